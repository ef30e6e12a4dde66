#include "appframework/call/KemLocalParticipant.h"

#include <cstring>
#include <new>

#include "Client/KemClientMediaSession.h"
#include "Os/KemLog.h"
#include "Cmcp/KemCmcpStack.h"
#include "Signaling/KemScipSignalingStack.h"
#include "appframework/call/KemLocalParticipantInternal.h"

using namespace kem_local_participant;

namespace
{
const char* const kStateNames[] = {"IDLE",       "AUTHORIZING", "WAITLOCALANSWER", "DELAYANSWER",
                                   "CONNECTING", "CONNECTED",   "DISCONNECTING",   "TERMINATED"};

KemLocalParticipant* Of(KemScipSessionListener* l)
{
    return reinterpret_cast<KemLocalParticipantListener*>(l)->owner;
}

int LInitiated(KemScipSessionListener* l, KemScipSessionHandle* s, uint8_t focus, const KemVector_KemString* list)
{
    return KemLocalParticipantOnInitiated(Of(l), s, focus, list);
}
void LAccepted(KemScipSessionListener* l, KemScipSessionHandle* s)
{
    KemLocalParticipantOnEstablished(Of(l), s);
}
void LTerminated(KemScipSessionListener* l, KemScipSessionHandle* s, uint32_t reason)
{
    KemLocalParticipantOnTerminated(Of(l), s, reason);
}
void LTerminateCompleted(KemScipSessionListener* l, KemScipSessionHandle* s)
{
    KemLocalParticipantOnTerminateCompleted(Of(l), s);
}
void LRemoteUpdated(KemScipSessionListener* l, KemScipSessionHandle* s, bool offer)
{
    KemLocalParticipantOnRemoteUpdated(Of(l), s, offer);
}
void LUpdateCompleted(KemScipSessionListener*, KemScipSessionHandle*, bool) {}
void LShow(KemScipSessionListener* l, KemScipSessionHandle* s, uint32_t id, const KemShowParameters* p)
{
    KemLocalParticipantOnShowSource(Of(l), s, id, p);
}
void LHide(KemScipSessionListener* l, KemScipSessionHandle* s, uint32_t id)
{
    KemLocalParticipantOnHideSource(Of(l), s, id);
}
void LGeneric(KemScipSessionListener* l, KemScipSessionHandle* s, const char* protocol, const char* content,
              uint32_t length)
{
    KemLocalParticipantOnGenericData(Of(l), s, protocol, content, length);
}

const KemScipSessionListenerOps kListenerOps = {LInitiated, LAccepted, LTerminated, LTerminateCompleted,
                                                LRemoteUpdated, LUpdateCompleted, LShow, LHide, LGeneric};

// The display name (read under the lock) onto the session.
bool SetDisplayText(KemLocalParticipant* lp, KemScipSessionHandle* s)
{
    KemString name;
    KemStringConstructDefault(&name, lp->allocator);
    bool ok;
    {
        KemMutexGuard g(&lp->lock);
        ok = KemStringAssign(&name, &lp->displayName) != nullptr;
    }
    ok = ok && s->ops->SetDisplayText(s, KemStringGetCStr(&name));
    KemStringDestruct(&name);
    return ok;
}

void OfferDestruct(KemLocalParticipantCallOffer* o)
{
    KemUriDestruct(&o->callerUri);
    KemStringDestruct(&o->callerName);
    KemVector_KemStringDestruct(&o->list);
    if (o->session)
        KemScipSessionRelease(o->session);
}

// The listener registration of the explicit URI, or the default one; and the host's CMCP
// commands to the CMCP stack, so memberships over the host's sessions hear their answers.
void Register(KemLocalParticipant* lp, bool on)
{
    KemScipSessionHost* host = lp->signaling.host;
    if (!host)
        return;
    if (KemCmcpSignalingStack* cmcp = lp->signaling.cmcp)
    {
        bool ours;
        {
            KemMutexGuard g(&host->lock);
            ours = host->cmcpContext == cmcp;
        }
        if (on)
            KemScipSessionHostSetCmcpReceiver(host, KemCmcpSignalingStackCmcpReceiver, cmcp);
        else if (ours)
            KemScipSessionHostSetCmcpReceiver(host, nullptr, nullptr);
    }
    KemScipSessionListener* l = on ? &lp->listener.base : nullptr;
    if (lp->explicitUri)
    {
        KemString text;
        KemStringConstructDefault(&text, lp->allocator);
        if (KemUriToString(lp->localUris.begin, &text))
            KemScipSessionHostSetListener(host, KemStringGetCStr(&text), l);
        KemStringDestruct(&text);
    }
    else
        KemScipSessionHostSetDefaultListener(host, l);
}
} // namespace

namespace kem_local_participant
{
int Category()
{
    return KemClientMediaSessionGetLogCategory();
}

Callbacks GetCallbacks(KemLocalParticipant* lp)
{
    KemMutexGuard g(&lp->lock);
    return lp->callbacks;
}

bool Enter(KemLocalParticipant* lp)
{
    std::lock_guard<std::mutex> g(lp->quiesceLock);
    if (lp->closing)
        return false;
    ++lp->inside;
    return true;
}

void Leave(KemLocalParticipant* lp)
{
    std::lock_guard<std::mutex> g(lp->quiesceLock);
    if (--lp->inside == 0)
        lp->quiesced.notify_all();
}

void SetState(KemLocalParticipant* lp, uint32_t state)
{
    lp->state = state;
    KEM_LOG_INFO(Category(), "state = %s", KemLocalParticipantStateName(state));
}

void TakeCall(KemLocalParticipant* lp)
{
    std::unique_lock<std::mutex> g(lp->callLock);
    lp->callFree.wait(g, [lp] { return !lp->callTaken; });
    lp->callTaken = true;
}

void GiveCall(KemLocalParticipant* lp)
{
    std::lock_guard<std::mutex> g(lp->callLock);
    lp->callTaken = false;
    lp->callFree.notify_all();
}

void EnterDisconnecting(KemLocalParticipant* lp, bool setReason, uint32_t reason)
{
    SetState(lp, KemLocalParticipantDisconnecting);
    ++lp->pending;
    if (lp->conference)
    {
        lp->leavePending = 1;
        ++lp->pending;
    }
    if (lp->session)
    {
        lp->terminatePending = 1;
        ++lp->pending;
    }
    lp->endReasonSet = setReason;
    lp->endReason = setReason ? reason : 0;
}

bool Disconnect(KemLocalParticipant* lp, bool setReason, uint32_t reason)
{
    {
        KemMutexGuard g(&lp->lock);
        if (lp->state == KemLocalParticipantDisconnecting || lp->state == KemLocalParticipantTerminated ||
            lp->state == KemLocalParticipantIdle)
            return false;
        EnterDisconnecting(lp, setReason, reason);
    }
    Teardown(lp);
    return true;
}

void Teardown(KemLocalParticipant* lp)
{
    bool leaving;
    {
        KemMutexGuard g(&lp->lock);
        leaving = lp->leavePending;
    }
    if (leaving)
    {
        // The session is terminated when the conference's leave completes.
        if (LeaveConference(lp))
        {
            OperationDone(lp);
            return;
        }
        KemMutexGuard g(&lp->lock);
        ConsumeLeave(lp);
    }
    TerminateSession(lp);
    OperationDone(lp);
}

void ConsumeTerminate(KemLocalParticipant* lp)
{
    if (lp->terminatePending)
    {
        lp->terminatePending = 0;
        --lp->pending;
    }
}

void ConsumeLeave(KemLocalParticipant* lp)
{
    if (lp->leavePending)
    {
        lp->leavePending = 0;
        --lp->pending;
    }
}

bool EndIfLast(KemLocalParticipant* lp)
{
    if (lp->pending != 0 || lp->state != KemLocalParticipantDisconnecting)
        return false;
    SetState(lp, KemLocalParticipantTerminated);
    TakeCall(lp);
    return true;
}

void TerminateSession(KemLocalParticipant* lp)
{
    KemScipSessionHandle* s = nullptr;
    {
        KemMutexGuard g(&lp->lock);
        if (lp->session && lp->terminatePending)
        {
            s = lp->session;
            KemScipSessionAddReference(s);
        }
    }
    if (!s)
        return;
    if (!s->ops->Terminate(s))
    {
        KemMutexGuard g(&lp->lock);
        ConsumeTerminate(lp);
    }
    KemScipSessionRelease(s);
}

void OperationDone(KemLocalParticipant* lp)
{
    bool finalise = false;
    {
        KemMutexGuard g(&lp->lock);
        --lp->pending;
        finalise = EndIfLast(lp);
    }
    if (finalise)
        Finalise(lp);
}

void Finalise(KemLocalParticipant* lp)
{
    bool ended;
    uint32_t reason;
    {
        KemMutexGuard g(&lp->lock);
        ended = lp->endReasonSet;
        reason = lp->endReason;
        lp->endReasonSet = 0;
    }
    StopMedia(lp);
    Callbacks cb;
    {
        // The peer is taken and its leaving told under the report lock, the callbacks read with
        // it: after any report of its joining still under way (see SetUpPeer), and either before
        // a renderer detaches or after it has dropped its records of the peer itself.
        std::lock_guard<std::recursive_mutex> report(lp->peerReportLock);
        KemRemoteParticipant* peer;
        {
            KemMutexGuard g(&lp->lock);
            peer = lp->peer;
            lp->peer = nullptr;
            cb = lp->callbacks;
        }
        if (peer)
        {
            PeerUpdateSources(lp, peer, nullptr);
            if (cb.participantLeft)
                cb.participantLeft(lp, peer, lp->userData);
            KemRemoteParticipantTakeSources(peer, nullptr);
            KemRemoteParticipantRelease(peer);
        }
    }
    if (ended && cb.callEnded)
        cb.callEnded(lp, 0, reason, lp->userData);
    // The call's conference stays until the next finalisation: this may run on its own
    // dispatching thread, which could not wait for itself.
    KemClientConference* previous;
    {
        KemMutexGuard g(&lp->lock);
        previous = lp->previousConference;
        lp->previousConference = lp->conference;
        lp->conference = nullptr;
    }
    DestroyConference(lp, previous);
    KemScipSessionHandle* s;
    {
        KemMutexGuard g(&lp->lock);
        s = lp->session;
        lp->session = nullptr;
        lp->isConference = 0;
        lp->leavePending = lp->terminatePending = 0;
        SetState(lp, KemLocalParticipantIdle);
    }
    if (s)
        KemScipSessionRelease(s);
    GiveCall(lp);
}
} // namespace kem_local_participant

const char* KemLocalParticipantStateName(uint32_t state)
{
    return state < 8 ? kStateNames[state] : "?";
}

uint32_t KemLocalParticipantEndReasonOfTermination(uint32_t reason)
{
    switch (reason)
    {
    case KemScipSessionReasonProtocolViolation:
        return 1;
    case KemScipSessionReasonUnauthorized:
    case KemScipSessionReasonMiscRemoteError:
        return 2;
    case KemScipSessionReasonRemoteTerminated:
        return 3;
    case KemScipSessionReasonRemoteRejected:
    case KemScipSessionReasonSessionExpired:
        return 4;
    case KemScipSessionReasonMiscLocalError:
        return 5;
    default:
        return 9;
    }
}

uint32_t KemLocalParticipantEndReasonOfJoinResult(uint32_t result)
{
    switch (result)
    {
    case 1:
        return 2;
    case 3:
        return 4;
    case 4:
        return 6;
    case 5:
        return 7;
    default:
        return 9;
    }
}

KemLocalParticipant* KemLocalParticipantConstruct(KemLocalParticipant* lp, const char* displayName,
                                                  const KemLocalParticipantSignaling* signaling,
                                                  const KemUri* localUri,
                                                  const KemLocalParticipantMediaSettings* media, void* userData,
                                                  KemAllocator* allocator, uint32_t* status)
{
    uint32_t dummy;
    uint32_t& st = status ? *status : dummy;
    st = KemLocalParticipantConstructFailed;
    new (lp) KemLocalParticipant;
    lp->allocator = allocator;
    lp->rtpTap = nullptr;
    lp->rtpTapContext = nullptr;
    lp->signaling = signaling ? *signaling : KemLocalParticipantSignaling{nullptr, nullptr, nullptr, nullptr};
    KemVector_KemUriConstructDefault(&lp->localUris, allocator);
    lp->explicitUri = localUri != nullptr;
    bool ok = localUri ? KemVector_KemUriPushBack(&lp->localUris, localUri)
                       : (lp->signaling.host &&
                          KemScipSignalingStackGetListenerAddresses(lp->signaling.host->stack, &lp->localUris) &&
                          KemVector_KemUriSize(&lp->localUris) > 0);
    KemStringConstructDefault(&lp->displayName, allocator);
    KemStringConstructDefault(&lp->conferenceId, allocator);
    KemStringConstructDefault(&lp->endpointId, allocator);
    KemMutexConstruct(&lp->lock);
    KemVector_KemVoidPtrConstructDefault(&lp->localSources, allocator);
    KemVector_KemPair_KemString__KemStringConstructDefault(&lp->products, allocator);
    bool handlers = KemUnordered_KemString__KemVoidPtrConstruct(&lp->handlers, KemStringHashOp, 0, allocator,
                                                                allocator) != nullptr;
    bool peerIds = KemUnordered_KemString__KemVoidPtrConstruct(&lp->peerDataIds, KemStringHashOp, 0, allocator,
                                                               allocator) != nullptr;
    ok = ok && handlers && peerIds && KemStringAssignCStr(&lp->displayName, displayName ? displayName : "");
    lp->hasMedia = 0;
    if (ok && !ConstructMedia(lp, media))
    {
        KEM_LOG_ERROR(Category(), "The media session cannot be built");
        ok = false;
        st = KemLocalParticipantConstructMediaFailed;
    }
    if (ok)
    {
        // The endpoint id names this machine and the signalling port.
        if (lp->signaling.host)
            ok = GenerateLocalEndpointId_(allocator, &lp->endpointId, lp->signaling.host->stack);
        else
            ok = KemLocalParticipantEndpointIdFromInterfaces(allocator, &lp->endpointId, lp->localUris.begin->port);
    }
    lp->listener.base.ops = &kListenerOps;
    lp->listener.owner = lp;
    lp->state = KemLocalParticipantIdle;
    lp->session = nullptr;
    lp->peer = nullptr;
    lp->conference = lp->previousConference = nullptr;
    lp->conferenceIncoming = 0;
    lp->selectedCount = 0;
    lp->conferenceOwner.base.ops = ConferenceOwnerOps();
    lp->conferenceOwner.owner = lp;
    lp->nextSourceId = 1;
    lp->isConference = 0;
    lp->pending = 0;
    lp->leavePending = lp->terminatePending = lp->endReasonSet = 0;
    lp->endReason = 0;
    memset(&lp->callbacks, 0, sizeof lp->callbacks);
    lp->userData = userData;
    lp->renderer = nullptr;
    lp->rendererCallbacks = 0;
    lp->callTaken = false;
    lp->inside = 0;
    lp->closing = false;
    ok = ok && KemLocalParticipantAddProduct(lp, "ZivraTechnology", "2.1");
    if (!ok)
    {
        DestructMedia(lp);
        if (handlers)
            KemUnordered_KemString__KemVoidPtrDestruct(&lp->handlers);
        if (peerIds)
            KemUnordered_KemString__KemVoidPtrDestruct(&lp->peerDataIds);
        KemVector_KemPair_KemString__KemStringDestruct(&lp->products);
        KemVector_KemVoidPtrDestruct(&lp->localSources);
        KemMutexDestruct(&lp->lock);
        KemStringDestruct(&lp->endpointId);
        KemStringDestruct(&lp->conferenceId);
        KemStringDestruct(&lp->displayName);
        KemVector_KemUriDestruct(&lp->localUris);
        lp->~KemLocalParticipant();
        return nullptr;
    }
    Register(lp, true);
    st = KemLocalParticipantConstructOk;
    return lp;
}

void KemLocalParticipantDestruct(KemLocalParticipant* lp)
{
    Register(lp, false);
    // End the call the way a leave does, then force what is still outstanding.
    Disconnect(lp, true, 0);
    KemScipSessionHandle* s = nullptr;
    bool forced = false;
    {
        KemMutexGuard g(&lp->lock);
        if (lp->state == KemLocalParticipantDisconnecting)
        {
            ++lp->pending;
            forced = true;
            if (lp->session && lp->terminatePending)
            {
                s = lp->session;
                KemScipSessionAddReference(s);
            }
        }
    }
    if (forced)
    {
        KemClientConference* c = nullptr;
        {
            KemMutexGuard g(&lp->lock);
            if (lp->leavePending)
                c = lp->conference;
        }
        if (c)
        {
            // Its membership goes at once; no leave result follows.
            KemClientConferenceStop(c);
            KemMutexGuard g(&lp->lock);
            ConsumeLeave(lp);
        }
        if (s)
        {
            // After Stop no listener call starts; the outstanding termination is ours to consume.
            s->ops->Stop(s);
            KemScipSessionRelease(s);
            KemMutexGuard g(&lp->lock);
            ConsumeTerminate(lp);
        }
        OperationDone(lp);
    }
    // A finalisation on another thread ends with the call given back.
    TakeCall(lp);
    GiveCall(lp);
    {
        std::unique_lock<std::mutex> g(lp->quiesceLock);
        lp->closing = true;
        lp->quiesced.wait(g, [lp] { return lp->inside == 0; });
    }
    // Nothing runs in the object any more.
    DestroyConference(lp, lp->previousConference);
    DestroyConference(lp, lp->conference);
    lp->previousConference = lp->conference = nullptr;
    KemScipSessionHandle* left = lp->session;
    lp->session = nullptr;
    if (left)
    {
        left->ops->Stop(left);
        KemScipSessionRelease(left);
    }
    DestructMedia(lp);
    for (uint32_t i = 0; i < KemVector_KemVoidPtrSize(&lp->localSources); ++i)
        KemLocalSourceImplRemoveReference(static_cast<KemLocalSource*>(*KemVector_KemVoidPtrAt(&lp->localSources, i)));
    KemVector_KemVoidPtrDestruct(&lp->localSources);
    ClearHandlers(lp);
    KemUnordered_KemString__KemVoidPtrDestruct(&lp->handlers);
    KemUnordered_KemString__KemVoidPtrDestruct(&lp->peerDataIds);
    KemVector_KemPair_KemString__KemStringDestruct(&lp->products);
    KemStringDestruct(&lp->endpointId);
    KemStringDestruct(&lp->conferenceId);
    KemStringDestruct(&lp->displayName);
    KemMutexDestruct(&lp->lock);
    KemVector_KemUriDestruct(&lp->localUris);
    lp->~KemLocalParticipant();
}

void KemLocalParticipantSetCallbacks(KemLocalParticipant* lp, const KemLocalParticipantCallbacks* callbacks)
{
    KemMutexGuard g(&lp->lock);
    if (callbacks)
        lp->callbacks = *callbacks;
    else
        memset(&lp->callbacks, 0, sizeof lp->callbacks);
}

bool KemLocalParticipantSetLocalUri(KemLocalParticipant* lp, const KemUri* uri)
{
    if (!uri)
        return false;
    KemUri copy;
    if (!KemUriConstructCopy(&copy, uri))
        return false;
    Guard in(lp);
    bool idle = false, ok = false;
    if (in)
    {
        KemMutexGuard g(&lp->lock);
        idle = lp->state == KemLocalParticipantIdle;
    }
    if (idle)
    {
        // Calls read the URI without the lock: it changes only between calls. The host's
        // registration is changed without the lock (the host calls in with its own held).
        Register(lp, false);
        {
            KemMutexGuard g(&lp->lock);
            ok = KemUriAssign(lp->localUris.begin, &copy);
            if (ok)
                lp->explicitUri = 1;
        }
        Register(lp, true);
    }
    KemUriDestruct(&copy);
    return ok;
}

bool KemLocalParticipantSetDisplayName(KemLocalParticipant* lp, const char* name)
{
    KemMutexGuard g(&lp->lock);
    return KemStringAssignCStr(&lp->displayName, name ? name : "") != nullptr;
}

uint32_t KemLocalParticipantGetState(KemLocalParticipant* lp)
{
    KemMutexGuard g(&lp->lock);
    return lp->state;
}

bool KemLocalParticipantIsConference(KemLocalParticipant* lp, uint8_t* isConference)
{
    KemMutexGuard g(&lp->lock);
    if (lp->state != KemLocalParticipantConnected)
        return false;
    if (isConference)
        *isConference = lp->isConference;
    return true;
}

KemRemoteParticipant* KemLocalParticipantGetPeer(KemLocalParticipant* lp)
{
    KemMutexGuard g(&lp->lock);
    if (lp->state != KemLocalParticipantConnected || !lp->peer)
        return nullptr;
    KemRemoteParticipantAddReference(lp->peer);
    return lp->peer;
}

uint32_t KemLocalParticipantJoin(KemLocalParticipant* lp, const KemUri* target)
{
    Guard in(lp);
    if (!in)
        return 1;
    bool named;
    {
        KemMutexGuard g(&lp->lock);
        if (lp->state != KemLocalParticipantIdle)
            return 1;
        SetState(lp, KemLocalParticipantConnecting);
        // Never the last call's conference: without memory for the new name, no call.
        named = KemStringAssign(&lp->conferenceId, &target->user);
        if (!named)
            KemStringClear(&lp->conferenceId);
    }
    uint32_t result = 0;
    KemString uri;
    KemStringConstructDefault(&uri, lp->allocator);
    KemScipSessionHandle* s = nullptr;
    if (!named)
        result = 2;
    else if (!PrepareMedia(lp))
        result = 4;
    else if (KemUriToString(target, &uri))
        s = lp->signaling.createSession
                ? lp->signaling.createSession(lp->signaling.context, KemStringGetCStr(&uri), &lp->listener.base)
                : lp->signaling.host ? KemScipSessionCreate(lp->signaling.host, KemStringGetCStr(&uri), nullptr,
                                                            &lp->listener.base)
                                     : nullptr;
    KemStringDestruct(&uri);
    if (result == 0 && !s)
        result = 2;
    else if (s)
    {
        {
            KemMutexGuard g(&lp->lock);
            lp->session = s; // the creation reference
        }
        KemLocalParticipantPushCapabilities(lp);
        bool ok = SetDisplayText(lp, s) &&
                  (!lp->explicitUri || s->ops->SetLocalUri(s, lp->localUris.begin)) &&
                  s->ops->SetLocalEndpointId(s, KemStringGetCStr(&lp->endpointId));
        if (!ok || !s->ops->Initiate(s, nullptr))
            result = 3;
    }
    if (result != 0)
    {
        bool teardown = false;
        {
            KemMutexGuard g(&lp->lock);
            if (lp->state == KemLocalParticipantConnecting)
            {
                EnterDisconnecting(lp, false, 0);
                teardown = true;
            }
        }
        if (teardown)
            Teardown(lp);
    }
    return result;
}

void KemLocalParticipantReject(KemLocalParticipant* lp)
{
    Guard in(lp);
    if (!in)
        return;
    {
        KemMutexGuard g(&lp->lock);
        if (lp->state != KemLocalParticipantAuthorizing && lp->state != KemLocalParticipantWaitLocalAnswer)
            return;
        bool insideOffer = lp->state == KemLocalParticipantAuthorizing;
        EnterDisconnecting(lp, false, 0);
        // Inside the incoming-call callback the refusal goes back as the offer's result,
        // and the session ends itself: there is no termination to wait for.
        if (insideOffer)
            ConsumeTerminate(lp);
    }
    Teardown(lp);
}

bool KemLocalParticipantLeave(KemLocalParticipant* lp)
{
    Guard in(lp);
    return in && Disconnect(lp, true, 0);
}

int KemLocalParticipantOnInitiated(KemLocalParticipant* lp, KemScipSessionHandle* s, uint8_t focus,
                                   const KemVector_KemString* list)
{
    Guard in(lp);
    if (!in)
        return 2;
    {
        KemMutexGuard g(&lp->lock);
        if (lp->state != KemLocalParticipantIdle)
            return 2;
        SetState(lp, KemLocalParticipantAuthorizing);
        ++lp->pending;
        lp->isConference = focus;
        KemScipSessionAddReference(s);
        lp->session = s;
    }
    KemLocalParticipantCallOffer offer;
    KemStringConstructDefault(&offer.callerName, lp->allocator);
    KemVector_KemStringConstructDefault(&offer.list, lp->allocator);
    KemString uri;
    KemStringConstructDefault(&uri, lp->allocator);
    s->ops->GetRemoteUri(s, &uri);
    if (!KemUriConstructCStr(&offer.callerUri, KemStringGetCStr(&uri), lp->allocator))
        KemUriConstruct(&offer.callerUri, "scip", nullptr, "", 0, lp->allocator);
    KemStringDestruct(&uri);
    s->ops->GetRemoteDisplayText(s, &offer.callerName);
    if (list)
        KemVector_KemStringAssign(&offer.list, list);
    KemScipSessionAddReference(s);
    offer.session = s;
    offer.word = 0;

    Callbacks cb = GetCallbacks(lp);
    if (cb.incomingCall)
        cb.incomingCall(lp, &offer, focus, lp->userData);

    int result = 0;
    bool delayed = false;
    {
        KemMutexGuard g(&lp->lock);
        if (lp->state == KemLocalParticipantAuthorizing)
            SetState(lp, KemLocalParticipantWaitLocalAnswer);
        else if (lp->state == KemLocalParticipantDelayAnswer)
            delayed = true;
        else
            result = 1;
    }
    if (result == 0)
    {
        ApplyRemoteCapabilities(lp, s, false, true);
        SetDisplayText(lp, s);
        s->ops->SetLocalEndpointId(s, KemStringGetCStr(&lp->endpointId));
        KemLocalParticipantPushCapabilities(lp);
        if (delayed)
            KemLocalParticipantAnswer(lp, &offer);
    }
    OperationDone(lp);
    OfferDestruct(&offer);
    return result;
}

bool KemLocalParticipantAnswer(KemLocalParticipant* lp, const KemLocalParticipantCallOffer* offer)
{
    Guard in(lp);
    if (!in || !offer)
        return false;
    KemScipSessionHandle* s;
    {
        KemMutexGuard g(&lp->lock);
        if (!lp->session || lp->session != offer->session)
            return false;
        if (lp->state == KemLocalParticipantAuthorizing)
        {
            SetState(lp, KemLocalParticipantDelayAnswer);
            return true;
        }
        if (lp->state != KemLocalParticipantWaitLocalAnswer && lp->state != KemLocalParticipantDelayAnswer)
            return true;
        SetState(lp, KemLocalParticipantConnected);
        ++lp->pending;
        s = lp->session;
        KemScipSessionAddReference(s);
    }
    bool ok = s->ops->Accept(s);
    uint8_t conference;
    {
        KemMutexGuard g(&lp->lock);
        conference = lp->isConference;
    }
    // A conference call is followed by the conference's own objects; a point-to-point call
    // by its peer.
    if (ok && conference && KemVector_KemStringSize(&offer->list) > 0)
        ok = StartConference(lp, KemStringGetCStr(offer->list.begin), true);
    else if (ok && !conference)
        ok = SetUpPeer(lp, s);
    KemScipSessionRelease(s);
    if (!ok)
        Disconnect(lp, true, 9);
    OperationDone(lp);
    return ok;
}

void KemLocalParticipantOnEstablished(KemLocalParticipant* lp, KemScipSessionHandle* s)
{
    Guard in(lp);
    if (!in)
        return;
    {
        KemMutexGuard g(&lp->lock);
        if (lp->state != KemLocalParticipantConnecting || lp->session != s)
            return;
        ++lp->pending;
    }
    // The far end's capabilities are in force before the call counts as connected.
    ApplyRemoteCapabilities(lp, s, false, false);
    uint8_t conference;
    bool connected = false, withId = false;
    {
        KemMutexGuard g(&lp->lock);
        if (lp->state == KemLocalParticipantConnecting)
        {
            SetState(lp, KemLocalParticipantConnected);
            connected = true;
        }
        conference = lp->isConference;
        withId = KemStringGetLength(&lp->conferenceId) > 0;
    }
    if (connected && conference && withId)
    {
        // Connected is reported with the conference's join result.
        KemString uri;
        KemStringConstructDefault(&uri, lp->allocator);
        bool ok = (s->ops->GetToUri(s, &uri) && KemStringGetLength(&uri) > 0) ||
                  (s->ops->GetRemoteUri(s, &uri) && KemStringGetLength(&uri) > 0);
        if (!ok || !StartConference(lp, KemStringGetCStr(&uri), false))
            Disconnect(lp, true, 9);
        KemStringDestruct(&uri);
    }
    else if (connected)
    {
        Callbacks cb = GetCallbacks(lp);
        if (cb.callConnected)
            cb.callConnected(lp, conference, lp->userData);
        if (!conference && !SetUpPeer(lp, s))
            Disconnect(lp, true, 9);
    }
    OperationDone(lp);
}

void KemLocalParticipantOnTerminated(KemLocalParticipant* lp, KemScipSessionHandle* s, uint32_t reason)
{
    Guard in(lp);
    if (!in)
        return;
    {
        KemMutexGuard g(&lp->lock);
        if (lp->session != s || lp->state == KemLocalParticipantDisconnecting ||
            lp->state == KemLocalParticipantTerminated || lp->state == KemLocalParticipantIdle)
            return;
        // The session is over: there is nothing left to terminate.
        EnterDisconnecting(lp, true, KemLocalParticipantEndReasonOfTermination(reason));
        ConsumeTerminate(lp);
    }
    Teardown(lp);
}

void KemLocalParticipantOnTerminateCompleted(KemLocalParticipant* lp, KemScipSessionHandle* s)
{
    Guard in(lp);
    if (!in)
        return;
    bool finalise = false;
    {
        KemMutexGuard g(&lp->lock);
        if (lp->session != s || !lp->terminatePending)
            return;
        ConsumeTerminate(lp);
        finalise = EndIfLast(lp);
    }
    if (finalise)
        Finalise(lp);
}

void KemLocalParticipantOnRemoteUpdated(KemLocalParticipant* lp, KemScipSessionHandle* s, bool offer)
{
    Guard in(lp);
    if (!in)
        return;
    {
        KemMutexGuard g(&lp->lock);
        if (lp->session != s || lp->state == KemLocalParticipantIdle ||
            lp->state == KemLocalParticipantDisconnecting || lp->state == KemLocalParticipantTerminated)
            return;
        ++lp->pending;
    }
    ApplyRemoteCapabilities(lp, s, true, false);
    if (offer)
    {
        KemLocalParticipantPushCapabilities(lp);
        s->ops->AcceptUpdate(s, true);
    }
    OperationDone(lp);
}
