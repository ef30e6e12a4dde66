// The answering side of the ICE media stream: validation of incoming Binding requests with
// their error codes, role conflicts, success responses, triggered checks and USE-CANDIDATE
// nominations, requests queued before checking starts, and connections accepted on passive
// candidates.
#include <cstdio>
#include <cstring>

#include "Ice/KemIceMediaStream.h"
#include "Ice/KemIceMediaStreamInternal.h"

using namespace KemIceStreamInternal;

#define CATEGORY KEM_ICE_CATEGORY

namespace
{

struct ParsedRequest
{
    const uint8_t* userName;
    uint32_t userNameLength;
    const uint8_t* remoteFragment;
    uint32_t remoteFragmentLength;
    bool hasPriority;
    uint32_t priority;
    bool useCandidate;
    bool hasRole;
    bool roleControlling;
    uint64_t tieBreaker;
};

struct Context
{
    KemIceMediaStream* s;
    KemIceLocalCandidate* c;
    KemStunConnection* connection;
    char source[KEM_SOCKET_ADDRESS_STRING_MAX + 64];
    char id[40];
};

void SendErrorResponse(Context* x, KemStunMessage* request, uint16_t code, const char* reason, KemStunAttribute* extra)
{
    KemIceMediaStream* s = x->s;
    KemStunAttribute error;
    if (!KemStunAttributeConstructErrorCode(&error, code, reason, reason ? strlen(reason) : 0, s->allocator))
    {
        KEM_LOG_ERROR(CATEGORY, "Error constructing STUN error code attribute");
        return;
    }
    KemStunMessage r;
    if (!KemStunMessageConstructResponse(&r, KEM_STUN_CLASS_ERROR_RESPONSE, request, s->allocator))
    {
        KEM_LOG_ERROR(CATEGORY, "Error constructing STUN error response");
        KemStunAttributeDestruct(&error);
        return;
    }
    bool ok = true;
    if (!KemVector_KemStunAttributePushBack(&r.attributes, &error))
    {
        KEM_LOG_ERROR(CATEGORY, "Error adding error code to STUN error response");
        ok = false;
    }
    if (ok && extra && !KemVector_KemStunAttributePushBack(&r.attributes, extra))
    {
        KEM_LOG_ERROR(CATEGORY, "Error adding extra response attributes to STUN error response");
        ok = false;
    }
    const KemString* key = &s->session->localPassword;
    if (ok && KemStringGetLength(key) &&
        !KemStunMessageAddMessageIntegrity(&r, KemStringGetCStr(key), KemStringGetLength(key), s->allocator))
    {
        KEM_LOG_ERROR(CATEGORY, "Error adding MESSAGE-INTEGRITY attribute to STUN error response");
        ok = false;
    }
    if (ok)
    {
        const char* text = reason ? reason : GetDefaultErrorReason(code);
        KEM_LOG_INFO(CATEGORY,
                     "IceMediaStream %p, IceCandidate %p: rejecting message from %s with transaction ID %s: %d %.*s.",
                     (void*)s, (void*)x->c, x->source, x->id, (int)code, (int)strlen(text), text);
        if (!KemStunEndpointSendResponse(&x->c->endpoint, &r, x->connection, false))
            KEM_LOG_ERROR(CATEGORY, "Error sending STUN error response");
    }
    KemStunMessageDestruct(&r);
    KemStunAttributeDestruct(&error);
}

bool SendBindingResponse(Context* x, KemStunMessage* request, const KemSocketAddress* mapped)
{
    KemIceMediaStream* s = x->s;
    KemStunMessage r;
    if (!KemStunMessageConstructResponse(&r, KEM_STUN_CLASS_SUCCESS_RESPONSE, request, s->allocator))
    {
        SendErrorResponse(x, request, 500, nullptr, nullptr);
        return false;
    }
    KemStunAttribute a;
    bool ok = KemStunAttributeConstructXorMappedAddress(&a, mapped, &request->transactionId, s->allocator) != nullptr;
    if (ok)
    {
        ok = KemVector_KemStunAttributePushBack(&r.attributes, &a);
        KemStunAttributeDestruct(&a);
    }
    const KemString* key = &s->session->localPassword;
    if (ok && KemStringGetLength(key))
        ok = KemStunMessageAddMessageIntegrity(&r, KemStringGetCStr(key), KemStringGetLength(key), s->allocator);
    if (!ok)
    {
        KemStunMessageDestruct(&r);
        SendErrorResponse(x, request, 500, nullptr, nullptr);
        return false;
    }
    ok = KemStunEndpointSendResponse(&x->c->endpoint, &r, x->connection, false);
    if (!ok)
        KEM_LOG_ERROR(CATEGORY, "Error sending STUN binding response");
    KemStunMessageDestruct(&r);
    return ok;
}

// Validates a request; false when it was refused (answered where due).
bool ParseConnectivityCheckRequest(Context* x, KemStunMessage* m, KemDataBuffer* packet, ParsedRequest* out)
{
    KemIceMediaStream* s = x->s;
    memset(out, 0, sizeof *out);
    const uint16_t cls = KemStunMessageGetClass(m);
    if (cls != KEM_STUN_CLASS_REQUEST)
    {
        KEM_LOG_INFO(CATEGORY,
                     "IceMediaStream %p, IceCandidate %p: message from %s with transaction ID %s is a %s, not a "
                     "request: ignoring.",
                     (void*)s, (void*)x->c, x->source, x->id, KemStunMessageGetClassName(cls));
        return false;
    }
    if (KemStunMessageGetMethod(m) != KEM_STUN_METHOD_BINDING)
    {
        SendErrorResponse(x, m, 400, "Unsupported request method", nullptr);
        return false;
    }
    bool hasIntegrity = false, unsupported = false, hasUserName = false;
    KemVector_KemStunAttributeType unknown;
    KemVector_KemStunAttributeTypeConstructDefault(&unknown, s->allocator);
    bool failed = false;
    const uint32_t n = KemVector_KemStunAttributeSize(&m->attributes);
    for (uint32_t i = 0; i < n && !hasIntegrity; ++i)
    {
        KemStunAttribute* a = KemVector_KemStunAttributeAt(&m->attributes, i);
        switch (a->type)
        {
        case KEM_STUN_ATTR_USERNAME:
            out->userName = a->value.data;
            out->userNameLength = a->value.length;
            hasUserName = true;
            break;
        case KEM_STUN_ATTR_MESSAGE_INTEGRITY:
            hasIntegrity = true;
            break;
        case KEM_STUN_ATTR_PRIORITY:
            if (out->hasPriority)
                KEM_LOG_INFO(CATEGORY,
                             "IceMediaStream %p, IceCandidate %p: message from %s with transaction ID %s has multiple "
                             "PRIORITY attributes.",
                             (void*)s, (void*)x->c, x->source, x->id);
            if (uint32_t* v = KemStunAttributeGetPriority(a))
            {
                out->priority = *v;
                out->hasPriority = true;
            }
            break;
        case KEM_STUN_ATTR_USE_CANDIDATE:
            if (out->useCandidate)
                KEM_LOG_INFO(CATEGORY,
                             "IceMediaStream %p, IceCandidate %p: message from %s with transaction ID %s has multiple "
                             "USE-CANDIDATE attributes.",
                             (void*)s, (void*)x->c, x->source, x->id);
            out->useCandidate = true;
            break;
        case KEM_STUN_ATTR_ICE_CONTROLLED:
        case KEM_STUN_ATTR_ICE_CONTROLLING:
            if (out->hasRole)
                KEM_LOG_INFO(CATEGORY,
                             "IceMediaStream %p, IceCandidate %p: message from %s with transaction ID %s has multiple "
                             "ICE role attributes.",
                             (void*)s, (void*)x->c, x->source, x->id);
            if (uint64_t* t = KemStunAttributeGetTieBreaker(a))
            {
                out->hasRole = true;
                out->roleControlling = a->type == KEM_STUN_ATTR_ICE_CONTROLLING;
                out->tieBreaker = *t;
            }
            break;
        default:
            if (!KemVector_KemStunAttributeTypePushBack(&unknown, &a->type))
                failed = true;
            else if (a->type < 0x8000)
            {
                KEM_LOG_INFO(CATEGORY,
                             "IceMediaStream %p, IceCandidate %p: message from %s with transaction ID %s has unknown "
                             "attribute %04x.",
                             (void*)s, (void*)x->c, x->source, x->id, (unsigned)a->type);
                unsupported = true;
            }
        }
    }
    if (failed)
    {
        KemVector_KemStunAttributeTypeDestruct(&unknown);
        SendErrorResponse(x, m, 500, nullptr, nullptr);
        return false;
    }
    if (unsupported)
    {
        // Only the comprehension-required types are listed.
        KemVector_KemStunAttributeType required;
        KemVector_KemStunAttributeTypeConstructDefault(&required, s->allocator);
        bool ok = true;
        for (uint32_t i = 0; i < KemVector_KemStunAttributeTypeSize(&unknown) && ok; ++i)
            if (*KemVector_KemStunAttributeTypeAt(&unknown, i) < 0x8000)
                ok = KemVector_KemStunAttributeTypePushBack(&required, KemVector_KemStunAttributeTypeAt(&unknown, i));
        KemStunAttribute list;
        if (ok && KemStunAttributeConstructUnknownAttributes(&list, &required, s->allocator))
        {
            SendErrorResponse(x, m, 420, "Unsupported attributes", &list);
            KemStunAttributeDestruct(&list);
        }
        else
            SendErrorResponse(x, m, 500, nullptr, nullptr);
        KemVector_KemStunAttributeTypeDestruct(&required);
        KemVector_KemStunAttributeTypeDestruct(&unknown);
        return false;
    }
    KemVector_KemStunAttributeTypeDestruct(&unknown);
    if (!hasUserName || out->userNameLength == 0)
    {
        SendErrorResponse(x, m, 401, "USERNAME required", nullptr);
        return false;
    }
    const uint8_t* colon = static_cast<const uint8_t*>(memchr(out->userName, ':', out->userNameLength));
    if (!colon)
    {
        SendErrorResponse(x, m, 436, "USERNAME missing colon (not a ufrag pair)", nullptr);
        return false;
    }
    const uint32_t localLength = (uint32_t)(colon - out->userName);
    const KemString* local = &s->session->localUserFragment;
    if (localLength != KemStringGetLength(local) || memcmp(out->userName, KemStringGetCStr(local), localLength) != 0)
    {
        SendErrorResponse(x, m, 436, "Incorrect local ufrag", nullptr);
        return false;
    }
    out->remoteFragment = colon + 1;
    out->remoteFragmentLength = out->userNameLength - localLength - 1;
    if (s->remoteStateSet &&
        (KemStringGetLength(&s->remoteFragment) == 0 ||
         !KemStringEqualCStrLen(&s->remoteFragment, reinterpret_cast<const char*>(out->remoteFragment),
                                out->remoteFragmentLength)))
    {
        SendErrorResponse(x, m, 436, "Incorrect remote ufrag", nullptr);
        return false;
    }
    if (!hasIntegrity)
    {
        SendErrorResponse(x, m, 401, "MESSAGE-INTEGRITY required", nullptr);
        return false;
    }
    const KemString* key = &s->session->localPassword;
    if (!KemStunMessageCheckMessageIntegrity(m, packet, KemStringGetCStr(key), KemStringGetLength(key)))
    {
        SendErrorResponse(x, m, 431, nullptr, nullptr);
        return false;
    }
    if (!out->hasPriority)
    {
        SendErrorResponse(x, m, 400, "Missing PRIORITY attribute", nullptr);
        return false;
    }
    return true;
}

void DoRequestActions(KemIceMediaStream* s, KemIceLocalCandidate* c, const KemTransportAddress* source,
                      uint32_t priority, bool useCandidate)
{
    KemIceComponent* comp = ComponentOf(s, c->component);
    if (comp->unselectedClosed)
    {
        KEM_LOG_INFO(CATEGORY,
                     "Not performing request actions for connectivity check received on local candidate %s of "
                     "component %lu of stream %p: unselected candidates already closed",
                     FoundationOf(&c->address), (unsigned long)c->component, (void*)s);
        return;
    }
    if (c->address.state != KemTransportAddressStateValid || c->retired)
    {
        KEM_LOG_INFO(CATEGORY,
                     "Not performing request actions for connectivity check received on local candidate %s of "
                     "component %lu of stream %p: local candidate is in state %s",
                     FoundationOf(&c->address), (unsigned long)c->component, (void*)s,
                     KemTransportAddressStateGetName(c->address.state));
        return;
    }
    KemIceRemoteCandidate* r = FindRemote(comp, source);
    if (!r)
    {
        r = AddRemotePeerReflexiveCandidate(s, c->component, source);
        if (!r)
        {
            KEM_LOG_ERROR(CATEGORY, "Unable to add remote peer-reflexive candidate");
            return;
        }
    }
    bool changed = false;
    if (!(r->address.presence & KEM_TRANSPORT_ADDRESS_PRIORITY))
    {
        r->address.priority = priority;
        r->address.presence |= KEM_TRANSPORT_ADDRESS_PRIORITY;
        changed = true;
    }
    else if (r->learned && r->address.priority != priority)
    {
        KEM_LOG_WARNING(CATEGORY, "Remote peer-reflexive candidate priority changed from %lu to %lu",
                        (unsigned long)r->address.priority, (unsigned long)priority);
        r->address.priority = priority;
        changed = true;
    }
    r->address.state = KemTransportAddressStateValid;
    KemIceCandidatePair* p = FindPair(comp, c, r);
    if (p)
    {
        if (changed)
            p->priority = PairPriorityOf(s, c, r);
    }
    else
    {
        p = AddCheck(s, c, r, true, nullptr);
        if (!p)
        {
            KEM_LOG_ERROR(CATEGORY, "Unable to add candidate check");
            return;
        }
    }
    char pn[160];
    snprintf(pn, sizeof pn, "%s/%s", FoundationOf(&c->address), FoundationOf(&r->address));
    // A datagram pair's closed connection is opened again by its check.
    if (p->connectionKind == KemIceConnectionClosed && !(IsDatagram(&c->address) && !p->connection))
    {
        FailPair(s, p);
        KEM_LOG_INFO(CATEGORY,
                     "Not starting connectivity check %s of component %lu of stream %p: connection already closed", pn,
                     (unsigned long)c->component, (void*)s);
        return;
    }
    if (comp->selected && comp->selected != p &&
        (p->state == KemIcePairFrozen || p->state == KemIcePairWaiting || p->state == KemIcePairAwaitingRequest ||
         p->state == KemIcePairFailed))
    {
        StopCheck(s, p);
        FailPair(s, p);
        KEM_LOG_INFO(CATEGORY,
                     "Not starting connectivity check %s of component %lu of stream %p: already have a selected pair",
                     pn, (unsigned long)c->component, (void*)s);
        return;
    }
    switch (p->state)
    {
    case KemIcePairInProgress:
        if (p->request.kind != KemIceRequestNone)
            KemStunEndpointRetransmitRequest(&c->endpoint, &p->request.transactionId);
        break;
    case KemIcePairFrozen:
    case KemIcePairAwaitingRequest:
    case KemIcePairFailed:
        ChangeCheckState(s, p, KemIcePairWaiting);
        StartConnectivityCheck(s, p);
        break;
    case KemIcePairWaiting:
        StartConnectivityCheck(s, p);
        break;
    default:
        break;
    }
    if (useCandidate)
    {
        if (s->controlling)
            KEM_LOG_WARNING(CATEGORY, "Received USE-CANDIDATE attribute when we're the controlling agent!");
        else
        {
            if (KemLogMayWant(KemLogLevelDebug, CATEGORY))
            {
                AddressText a(&c->address), b(&r->address);
                KEM_LOG_DEBUG(CATEGORY,
                              "Received USE-CANDIDATE nomination for connectivity check %s (%s/%s, priority "
                              "0x%x/0x%x) of component %lu of stream %p",
                              pn, a.text, b.text, c->address.priority, r->address.priority, (unsigned long)c->component,
                              (void*)s);
            }
            p->nominated = true;
            if (p->state == KemIcePairSucceeded)
                SelectNominatedPair(s, p);
        }
    }
}

bool QueuePendingRequestAction(KemIceMediaStream* s, KemIceLocalCandidate* c, const KemTransportAddress* source,
                               const ParsedRequest* r)
{
    auto* a = static_cast<KemIcePendingRequestAction*>(
        KemAllocatorAllocate(s->allocator, sizeof(KemIcePendingRequestAction)));
    if (!a)
    {
        KEM_LOG_ERROR(CATEGORY, "Unable to construct pending pair");
        return false;
    }
    if (!KemTransportAddressConstructCopy(&a->source, source))
    {
        KemAllocatorDeallocate(s->allocator, a, sizeof *a);
        KEM_LOG_ERROR(CATEGORY, "Unable to construct pending pair");
        return false;
    }
    if (!KemStringConstructCStrLen(&a->remoteFragment, reinterpret_cast<const char*>(r->remoteFragment),
                                   r->remoteFragmentLength, s->allocator))
    {
        KemTransportAddressDestruct(&a->source);
        KemAllocatorDeallocate(s->allocator, a, sizeof *a);
        KEM_LOG_ERROR(CATEGORY, "Unable to construct pending pair");
        return false;
    }
    a->local = c;
    a->priority = r->priority;
    a->useCandidate = r->useCandidate;
    if (!Push(&ComponentOf(s, c->component)->pendingActions, a))
    {
        DestroyPendingAction(s, a);
        KEM_LOG_ERROR(CATEGORY, "Unable to add pending pair");
        return false;
    }
    return true;
}

// The remote candidate of an accepted connection: known, or learned from its source.
KemIceRemoteCandidate* RemoteOfConnection(KemIceMediaStream* s, KemIceLocalCandidate* c, KemStunConnection* connection)
{
    KemTransportAddress source;
    if (!KemTransportConnectionGetRemoteAddress(connection->connection, &source))
    {
        KEM_LOG_ERROR(CATEGORY, "No remote IP address associated with transport");
        return nullptr;
    }
    if (!HasSocketAddress(&source))
    {
        KemTransportAddressDestruct(&source);
        KEM_LOG_ERROR(CATEGORY, "No remote IP address associated with transport");
        return nullptr;
    }
    if (ModeOf(&c->address) && !ModeOf(&source))
    {
        source.connectionMode = ModeOf(&c->address) == KemTransportAddressConnectionModeSimultaneous
                                    ? KemTransportAddressConnectionModeSimultaneous
                                    : KemTransportAddressConnectionModeActive;
        source.presence |= KEM_TRANSPORT_ADDRESS_CONNECTION_MODE;
    }
    KemIceComponent* comp = ComponentOf(s, c->component);
    KemIceRemoteCandidate* r = FindRemote(comp, &source);
    if (!r)
    {
        r = AddRemotePeerReflexiveCandidate(s, c->component, &source);
        if (!r)
            KEM_LOG_ERROR(CATEGORY, "Unable to add remote peer-reflexive candidate");
    }
    KemTransportAddressDestruct(&source);
    return r;
}

} // namespace

namespace KemIceStreamInternal
{

void DestroyPendingAction(KemIceMediaStream* s, KemIcePendingRequestAction* a)
{
    KemStringDestruct(&a->remoteFragment);
    KemTransportAddressDestruct(&a->source);
    KemAllocatorDeallocate(s->allocator, a, sizeof *a);
}

void ConnectivityCheckMessageReceived(KemIceMediaStream* s, KemIceLocalCandidate* c, KemStunMessage* message,
                                      KemDataBuffer* packet, KemStunConnection* connection)
{
    if (KemStunMessageGetClass(message) == KEM_STUN_CLASS_INDICATION)
        return; // the peer's keep-alives end here
    if (!s->session->offerAnswerKnown)
        KEM_LOG_WARNING(CATEGORY, "Connectivity check request received before Offer/Answer state set");
    Context x{s, c, connection, {0}, {0}};
    if (KemLogMayWant(KemLogLevelInfo, CATEGORY))
    {
        KemTransportConnectionGetRemoteAddressAsStr(connection->connection, x.source, sizeof x.source);
        KemStunMessagePrintTransactionId(&message->transactionId, x.id, sizeof x.id);
    }
    ParsedRequest r;
    if (!ParseConnectivityCheckRequest(&x, message, packet, &r))
        return;
    KemTransportAddress source;
    if (!KemTransportConnectionGetRemoteAddress(connection->connection, &source))
    {
        SendErrorResponse(&x, message, 400, "No remote IP address associated with transport", nullptr);
        return;
    }
    if (!HasSocketAddress(&source))
    {
        KemTransportAddressDestruct(&source);
        SendErrorResponse(&x, message, 400, "No remote IP address associated with transport", nullptr);
        return;
    }
    if (r.hasRole && s->session->offerAnswerKnown && r.roleControlling == s->controlling)
    {
        if (s->session->tieBreaker >= r.tieBreaker)
        {
            KemTransportAddressDestruct(&source);
            SendErrorResponse(&x, message, 487, nullptr, nullptr);
            return;
        }
        s->controlling = !r.roleControlling;
        s->roleSettled = true;
        KEM_LOG_DEBUG(CATEGORY, "Role conflict: switching to %s role", s->controlling ? "controlling" : "controlled");
    }
    if (SendBindingResponse(&x, message, &source.socketAddress))
    {
        if (ModeOf(&c->address) && !ModeOf(&source))
        {
            source.connectionMode = ModeOf(&c->address) == KemTransportAddressConnectionModeSimultaneous
                                        ? KemTransportAddressConnectionModeSimultaneous
                                        : KemTransportAddressConnectionModeActive;
            source.presence |= KEM_TRANSPORT_ADDRESS_CONNECTION_MODE;
        }
        if (s->checkingState != KemIceStateStartUp)
            DoRequestActions(s, c, &source, r.priority, r.useCandidate);
        else
            QueuePendingRequestAction(s, c, &source, &r);
    }
    KemTransportAddressDestruct(&source);
}

void ProcessPendingTriggeredChecks(KemIceMediaStream* s)
{
    for (uint32_t comp = 1; comp <= s->componentCount; ++comp)
    {
        KemIceComponent* component = ComponentOf(s, comp);
        while (Count(&component->pendingActions))
        {
            auto* a = ItemAt<KemIcePendingRequestAction>(&component->pendingActions, 0);
            KemVector_KemVoidPtrErase(&component->pendingActions,
                                      KemVector_KemVoidPtrAt(&component->pendingActions, 0));
            if (KemStringEqual(&a->remoteFragment, &s->remoteFragment))
                DoRequestActions(s, a->local, &a->source, a->priority, a->useCandidate);
            else
                KEM_LOG_DEBUG(
                    CATEGORY,
                    "Ignoring triggered check: STUN remote uFrag was \"%.*s\", signaled remote uFrag is \"%s\".",
                    (int)KemStringGetLength(&a->remoteFragment), KemStringGetCStr(&a->remoteFragment),
                    KemStringGetCStr(&s->remoteFragment));
            DestroyPendingAction(s, a);
        }
    }
}

void* NewConnection(KemIceMediaStream* s, KemIceLocalCandidate* c, KemStunConnection* connection)
{
    const bool defaultMode = s->remoteStateSet && !s->remoteUsesIce;
    if (!s->session->offerAnswerKnown)
    {
        KEM_LOG_WARNING(CATEGORY, defaultMode ? "Default connection received before Offer/Answer state set"
                                              : "Connectivity check connection received before Offer/Answer state set");
        return nullptr;
    }
    KemIceComponent* comp = ComponentOf(s, c->component);
    if (defaultMode)
    {
        // Without ICE only the default remote candidate's host may become the media path.
        KemIceRemoteCandidate* d = comp->defaultRemote;
        if (!d && Count(&comp->remoteCandidates))
            d = ItemAt<KemIceRemoteCandidate>(&comp->remoteCandidates, 0);
        KemTransportAddress source;
        bool fromDefault = false;
        if (KemTransportConnectionGetRemoteAddress(connection->connection, &source))
        {
            fromDefault = d && HasSocketAddress(&source) && HasSocketAddress(&d->address) &&
                          source.socketAddress.family == d->address.socketAddress.family &&
                          memcmp(source.socketAddress.address, d->address.socketAddress.address,
                                 source.socketAddress.family == KEM_AF_INET ? 4 : 16) == 0;
            if (!fromDefault)
            {
                AddressText a(&source);
                KEM_LOG_WARNING(CATEGORY,
                                "Refusing default connection from %s for component %lu of stream %p: not from the "
                                "default remote candidate's address",
                                a.text, (unsigned long)c->component, (void*)s);
            }
            KemTransportAddressDestruct(&source);
        }
        else
            KEM_LOG_ERROR(CATEGORY, "No remote IP address associated with transport");
        if (!fromDefault)
            return nullptr;
    }
    KemIceRemoteCandidate* r = RemoteOfConnection(s, c, connection);
    if (!r)
        return nullptr;
    if (!defaultMode)
        r->address.state = KemTransportAddressStatePending;
    KemIceCandidatePair* p = FindPair(comp, c, r);
    if (!p)
        p = AddCheck(s, c, r, true, nullptr);
    if (!p)
    {
        KEM_LOG_ERROR(CATEGORY, "Unable to add candidate check");
        return nullptr;
    }
    if (p->connection)
        ClosePairConnection(s, p); // a reconnect replaces the old connection
    p->connection = connection;
    p->connectionKind = KemIceConnectionCheck;
    p->inFlight = !defaultMode;
    if (!KemStunEndpointSetConnectionFramer(&c->endpoint, connection, &p->framer.base))
    {
        KEM_LOG_ERROR(CATEGORY, "Unable to set connection framer");
        p->connection = nullptr;
        FailPair(s, p);
        return nullptr;
    }
    if (comp->precedenceSet)
        KemTransportConnectionSetPrecedence(connection->connection, comp->precedence);
    AddressText a(&r->address);
    if (defaultMode)
    {
        KEM_LOG_DEBUG(CATEGORY, "New connection from %s for default connection of component %lu of stream %p", a.text,
                      (unsigned long)c->component, (void*)s);
        if (s->checkingState == KemIceStateRunning && !CompleteDefaultCandidatesForComponent(s, p))
        {
            p->connection = nullptr;
            FailPair(s, p);
            return nullptr;
        }
        if (s->checkingState != KemIceStateRunning && p->state != KemIcePairAwaitingRequest)
            ChangeCheckState(s, p, KemIcePairAwaitingRequest);
    }
    else
        KEM_LOG_DEBUG(CATEGORY, "New connection from %s for check %s/%s of component %lu of stream %p", a.text,
                      FoundationOf(&c->address), FoundationOf(&r->address), (unsigned long)c->component, (void*)s);
    return p;
}

} // namespace KemIceStreamInternal
