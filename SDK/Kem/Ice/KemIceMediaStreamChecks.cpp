// The checking side of the ICE media stream: candidate pairs and their counters, one check
// per pacing tick, responses and peer-reflexive candidates, nomination and selection,
// completion, keep-alive indications, the release of unselected paths, transaction ends,
// connection events of stream-transport pairs, and the mode for peers without ICE.
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "Ice/KemIceMediaStream.h"
#include "Ice/KemIceMediaStreamInternal.h"

using namespace KemIceStreamInternal;

#define CATEGORY KEM_ICE_CATEGORY

namespace
{

const char* RoleName(bool controlling)
{
    return controlling ? "controlling" : "controlled";
}

// Gives the component counter that goes with a pair state. Failed, None and AwaitingRequest have
// no counter here and yield nullptr, which ChangeCheckState skips. Pairs in those states therefore
// don't show in the counts that ChooseNextCheck and EvaluateChecking read.
uint32_t* CounterOf(KemIceComponent* comp, int32_t state)
{
    switch (state)
    {
    case KemIcePairFrozen:
        return &comp->frozenCount;
    case KemIcePairWaiting:
        return &comp->waitingCount;
    case KemIcePairInProgress:
        return &comp->inProgressCount;
    case KemIcePairSucceeded:
        return &comp->succeededCount;
    case KemIcePairNominating:
        return &comp->nominatingCount;
    case KemIcePairSelected:
        return &comp->selectedCount;
    default:
        return nullptr;
    }
}

// The three states of a pair whose check has passed. ChangeCheckState asks this for the old and
// the new state, so a move from Succeeded to Nominating takes one off succeededOrBetterCount and
// adds one back, while a move to Failed leaves it one lower.
bool SucceededOrBetter(int32_t state)
{
    return state == KemIcePairSucceeded || state == KemIcePairNominating || state == KemIcePairSelected;
}

bool IsLinkLocal(const KemSocketAddress* a)
{
    // Matches fe80::/10: the first byte must be 0xFE and the top two bits of the second must be
    // 10. A second byte of 0xBF gives 0x80 after the mask and matches; 0xC0 gives 0xC0 and does
    // not.
    return a->family == KEM_AF_INET6 && a->address[0] == 0xFE && (a->address[1] & 0xC0) == 0x80;
}

// The address a pair's checks go to: NAT64-synthesized for an IPv4 peer reached from IPv6,
// and a link-local peer takes the local scope.
bool BuildDestination(const KemIceCandidatePair* p, KemTransportAddress* out)
{
    // After a true return the caller owns out and must destruct it, as StartConnectivityCheck does
    // once the connection is open. After false there is nothing to destruct, because the NAT64
    // failure path below has already done so.
    if (!KemTransportAddressConstructCopy(out, &p->remote->address))
        return false;
    // A prefix length of zero means the peer is reached directly. AddCheck zeroes the pair and
    // copies in a prefix only when its caller passes one, which the callers here do for an IPv6
    // local and an IPv4 remote, so four address bytes are enough. The peer's port is carried over
    // unchanged.
    if (p->nat64Prefix.length)
    {
        KemIpAddress v4, v6;
        v4.family = KEM_AF_INET;
        memcpy(v4.address, p->remote->address.socketAddress.address, 4);
        if (!KemIpAddressSynthesizeNat64(&v6, &v4, &p->nat64Prefix))
        {
            KemTransportAddressDestruct(out);
            return false;
        }
        KemSocketAddress a;
        KemSocketAddressConstructFromIpAddress(&a, &v6, p->remote->address.socketAddress.port);
        KemTransportAddressSetSocketAddress(out, &a);
    }
    KemSocketAddress* d = &out->socketAddress;
    const KemSocketAddress* l = &p->local->address.socketAddress;
    // A link-local address means nothing without its interface, and the peer can't know the scope
    // number used on this host. The local candidate's scope is filled in only where the
    // destination has none, so a scope that is already set wins.
    if (IsLinkLocal(d) && d->scopeId == 0 && IsLinkLocal(l) && l->scopeId != 0)
        d->scopeId = l->scopeId;
    return true;
}

// Joins the two foundations as "local/remote" for log lines. The text is cut to size if it is too
// long, so it must not be used to identify a pair.
void PairName(char* text, size_t size, const KemIceCandidatePair* p)
{
    snprintf(text, size, "%s/%s", FoundationOf(&p->local->address), FoundationOf(&p->remote->address));
}

// Builds the STUN user name for a request to the peer, with the peer's fragment first: remote
// "abcd" and local "wxyz" give "abcd:wxyz". A constructed string is returned even when ok is
// false, so the caller destructs it on both paths.
KemString UserName(KemIceMediaStream* s, bool* ok)
{
    KemString name;
    *ok = KemStringConstructFormatted(&name, s->allocator, "%s:%s", KemStringGetCStr(&s->remoteFragment),
                                      KemStringGetCStr(&s->session->localUserFragment)) != nullptr;
    if (!*ok)
        KemStringConstructDefault(&name, s->allocator);
    return name;
}

// Sends the binding request of a check whose connection is up. StartConnectivityCheck calls it
// when the connection is usable at once, PairConnectComplete when a stream connection comes up
// later. The outcome arrives in CheckResponse or CheckRequestEnded; if nothing could be sent, the
// pair fails here, and FailPair also resets inFlight.
void CompleteConnectivityCheck(KemIceMediaStream* s, KemIceCandidatePair* p)
{
    p->inFlight = true;
    bool ok = false;
    KemString name = UserName(s, &ok);
    char pn[160];
    PairName(pn, sizeof pn, p);
    if (!ok)
    {
        KEM_LOG_ERROR(CATEGORY,
                      "Could not construct ICE username for connectivity check %s of component %lu of stream %p", pn,
                      (unsigned long)p->component, (void*)s);
        FailPair(s, p);
        KemStringDestruct(&name);
        return;
    }
    // The PRIORITY attribute carries the priority that this local candidate would have as a
    // peer-reflexive one, because the peer gives that value to a candidate it first learns from
    // this request. It is not the candidate's own priority.
    const uint32_t priority = PeerReflexivePriorityOf(s, p->local);
    int status = KemStunRequestNotSent;
    // Remembers the role this request claims, the same s->controlling that SendBindingRequest
    // reads for the role attribute. If a 487 answer comes back, CheckResponse compares the two to
    // see whether the stream has changed role in the meantime.
    p->requestControlling = s->controlling;
    if (SendBindingRequest(s, p->connection, &p->request, &p->local->endpoint, KemIceRequestCheck, &name,
                           &s->remotePassword, priority, true, false, true, &status))
    {
        if (KemLogMayWant(KemLogLevelDebug, CATEGORY))
        {
            AddressText a(&p->local->address), b(&p->remote->address);
            KEM_LOG_DEBUG(CATEGORY,
                          "Started ICE connectivity check %s (%s/%s, priority 0x%x/0x%x) of component %lu of stream "
                          "%p [%s]",
                          pn, a.text, b.text, p->local->address.priority, p->remote->address.priority,
                          (unsigned long)p->component, (void*)s, RoleName(s->controlling));
        }
    }
    else
    {
        if (status == KemStunRequestTransmissionFailed)
            KEM_LOG_INFO(CATEGORY,
                         "Could not send binding request to ICE peer for connectivity check %s of component %lu of "
                         "stream %p: network error",
                         pn, (unsigned long)p->component, (void*)s);
        else
            KEM_LOG_ERROR(CATEGORY,
                          "Could not send binding request to ICE peer for connectivity check %s of component %lu of "
                          "stream %p: status %d",
                          pn, (unsigned long)p->component, (void*)s, status);
        FailPair(s, p);
    }
    KemStringDestruct(&name);
}

// Nominates a pair by repeating its check with USE-CANDIDATE on the connection it already has. The
// pair must have a validPair, which is read without a test for the log name. The request slot is
// the one the first check used; CheckResponse emptied it before the pair became Succeeded.
void StartNomination(KemIceMediaStream* s, KemIceCandidatePair* p)
{
    bool ok = false;
    KemString name = UserName(s, &ok);
    char pn[160], base[160];
    PairName(pn, sizeof pn, p);
    snprintf(base, sizeof base, "%s/%s", FoundationOf(&p->validPair->local->address),
             FoundationOf(&p->remote->address));
    if (!ok)
    {
        KEM_LOG_ERROR(CATEGORY,
                      "Could not construct ICE username for nomination of %s (base %s) of component %lu of stream %p",
                      pn, base, (unsigned long)p->component, (void*)s);
        FailPair(s, p);
        KemStringDestruct(&name);
        return;
    }
    int status = KemStunRequestNotSent;
    // The pair becomes Nominating only once the request is out, and CheckResponse accepts a
    // nomination answer only in that state. With no connection left nothing is sent, status keeps
    // its first value KemStunRequestNotSent, and the pair fails.
    if (p->connection &&
        SendBindingRequest(s, p->connection, &p->request, &p->local->endpoint, KemIceRequestNomination, &name,
                           &s->remotePassword, PeerReflexivePriorityOf(s, p->local), true, true, true, &status))
    {
        p->inFlight = true;
        ChangeCheckState(s, p, KemIcePairNominating);
        if (KemLogMayWant(KemLogLevelDebug, CATEGORY))
        {
            AddressText a(&p->local->address), b(&p->remote->address), c(&p->validPair->local->address);
            KEM_LOG_DEBUG(CATEGORY,
                          "Started ICE nomination of %s (%s/%s, priority 0x%x/0x%x, base %s: %s/%s) of component %lu "
                          "of stream %p",
                          pn, a.text, b.text, p->local->address.priority, p->remote->address.priority, base, c.text,
                          b.text, (unsigned long)p->component, (void*)s);
        }
    }
    else
    {
        if (status == KemStunRequestTransmissionFailed)
            KEM_LOG_INFO(CATEGORY,
                         "Could not send binding request to ICE peer for nomination of %s (base %s) of component %lu "
                         "of stream %p: network error",
                         pn, base, (unsigned long)p->component, (void*)s);
        else
            KEM_LOG_ERROR(CATEGORY,
                          "Could not send binding request to ICE peer for nomination of %s (base %s) of component %lu "
                          "of stream %p: status %d",
                          pn, base, (unsigned long)p->component, (void*)s, status);
        FailPair(s, p);
    }
    KemStringDestruct(&name);
}

// Asks for the stream timer that ends the wait for better pairs. It acts only when no timer is
// wanted or pending, when each component has at least one valid pair, and when some component
// still has nothing nominating or selected. It merely records the wish and the delay in the
// stream; StreamTimerExpiry later nominates the best pair that has succeeded.
void MaybeStartNominationTimer(KemIceMediaStream* s)
{
    if (s->streamTimerWanted || KemTimerPending(&s->streamTimer))
        return;
    KemTime longest = 0;
    bool any = false;
    for (uint32_t c = 1; c <= s->componentCount; ++c)
    {
        KemIceComponent* comp = ComponentOf(s, c);
        if (Count(&comp->validList) == 0)
            return;
        if (comp->nominatingCount || comp->selectedCount)
            continue;
        any = true;
        for (uint32_t i = 0; i < Count(&comp->validList); ++i)
        {
            // After a successful check, time holds how long the check took. INT64_MAX is the value
            // AddCheck sets before any check has run, and letting it in would make the delay
            // overflow, so it is passed over.
            KemIceCandidatePair* producer = ItemAt<KemIceValidPair>(&comp->validList, i)->pair;
            if (producer && producer->time != INT64_MAX && producer->time > longest)
                longest = producer->time;
        }
    }
    if (!any)
        return;
    // The delay is twice the longest check, but at least two pacing intervals and at least 0.4 s,
    // in nanoseconds. A longest check of 30 ms gives 60 ms, which is raised to 400 ms; one of 350
    // ms with a 50 ms pacing interval gives 700 ms, logged as 0.700.
    KemTime delay = 2 * longest;
    if (delay < 2 * s->session->pacingInterval)
        delay = 2 * s->session->pacingInterval;
    if (delay < 400000000LL)
        delay = 400000000LL;
    KEM_LOG_DEBUG(CATEGORY,
                  "All components of stream %p have a confirmed check.  Setting nomination timer to go off in "
                  "%lld.%03ld s",
                  (void*)s, (long long)(delay / 1000000000LL), (long)(delay % 1000000000LL / 1000000));
    s->streamTimerWanted = true;
    s->streamTimerDelay = delay;
}

// The controlling agent's nomination for one component.
void Nominate(KemIceMediaStream* s, uint32_t component, bool succeededOnly)
{
    if (!s->controlling)
        return;
    KemIceComponent* comp = ComponentOf(s, component);
    KemIceCandidatePair* best = nullptr;
    // With succeededOnly false, pairs still being worked on compete too, so a good pair waits
    // while a better one is open. Say A has priority 10 and succeeded, and B has priority 20 and
    // is in progress: B is best, so nothing is nominated and the timer is considered. With
    // succeededOnly true, or once B has failed, A is nominated.
    for (uint32_t i = 0; i < Count(&comp->pairs); ++i)
    {
        auto* p = ItemAt<KemIceCandidatePair>(&comp->pairs, i);
        // One nominating or selected pair settles the component for now. Without this return, each
        // further finished check could start a second nomination next to the first.
        if (p->state == KemIcePairNominating || p->state == KemIcePairSelected)
            return;
        const bool eligible = succeededOnly ? p->state == KemIcePairSucceeded
                                            : p->state != KemIcePairFailed && p->state != KemIcePairNone;
        if (eligible && (!best || p->priority > best->priority))
            best = p;
    }
    // Two checks can end in the same valid pair, and the valid pair remembers the one that created
    // it. The nomination is sent through that producer, which may not be the best pair itself, so
    // the producer's own state is tested again before starting.
    KemIceValidPair* vp = best && best->state == KemIcePairSucceeded ? best->validPair : nullptr;
    if (vp && vp->pair)
    {
        KemIceCandidatePair* producer = vp->pair;
        if (producer->state != KemIcePairNominating && producer->state != KemIcePairSelected)
            StartNomination(s, producer);
    }
    else
        MaybeStartNominationTimer(s);
}

// Picks the pair for the next check across all components. Any Waiting pair comes before any
// Frozen one, and priority decides only within the same state: Waiting with priority 5 beats
// Frozen with priority 9. On equal priority the first one found stays. Returns nullptr when no
// pair is Frozen or Waiting.
KemIceCandidatePair* ChooseNextCheck(KemIceMediaStream* s)
{
    KemIceCandidatePair* best = nullptr;
    for (uint32_t c = 1; c <= s->componentCount; ++c)
    {
        KemIceComponent* comp = ComponentOf(s, c);
        if (!comp->frozenCount && !comp->waitingCount)
            continue;
        for (uint32_t i = 0; i < Count(&comp->pairs); ++i)
        {
            auto* p = ItemAt<KemIceCandidatePair>(&comp->pairs, i);
            if (p->state != KemIcePairFrozen && p->state != KemIcePairWaiting)
                continue;
            if (!best || (p->state == KemIcePairWaiting && best->state == KemIcePairFrozen) ||
                (p->state == best->state && p->priority > best->priority))
                best = p;
        }
    }
    return best;
}

// Reduces each component to its selected path once checking is complete. Pairs, valid pairs and
// candidates that the path doesn't use are taken out of the lists; with no selected pair, nothing
// is kept. StreamTimerExpiry runs it under the stream lock and calls FreeRetired after unlocking.
void Release(KemIceMediaStream* s)
{
    for (uint32_t c = 1; c <= s->componentCount; ++c)
    {
        KemIceComponent* comp = ComponentOf(s, c);
        comp->unselectedClosed = true;
        KemIceCandidatePair* sel = comp->selected;
        // The selected pair's valid pair may have been created by another pair's check. That
        // producer is kept as well, because the valid pair still points to it.
        KemIceCandidatePair* producer = sel && sel->validPair ? sel->validPair->pair : nullptr;
        // The index moves on only past a kept pair. Erasing shifts the next pair into position i,
        // so stepping on after an erase would skip it.
        for (uint32_t i = 0; i < Count(&comp->pairs);)
        {
            auto* p = ItemAt<KemIceCandidatePair>(&comp->pairs, i);
            if (p == sel || p == producer)
            {
                ++i;
                continue;
            }
            // The request is withdrawn first, then the connection is given up, and state None
            // comes last. None takes the pair out of the counters and clears comp->selected where
            // needed, and it tells a late KeepAliveExpiry or CheckRequestEnded to leave the pair
            // alone.
            StopCheck(s, p);
            ClosePairConnection(s, p);
            ChangeCheckState(s, p, KemIcePairNone);
            --comp->pairCount;
            KemVector_KemVoidPtrErase(&comp->pairs, KemVector_KemVoidPtrAt(&comp->pairs, i));
            // The pair is moved to retiredPairs and not destroyed here, since its keep-alive
            // callback may already have entered the pair's guard and be waiting for the lock held
            // now.
            if (!Push(&comp->retiredPairs, p))
                KEM_LOG_ERROR(CATEGORY, "Could not retire ICE candidate pair %p", (void*)p);
        }
        // Valid pairs that no longer belong to a kept pair.
        for (uint32_t i = 0; i < Count(&comp->validList);)
        {
            auto* vp = ItemAt<KemIceValidPair>(&comp->validList, i);
            if (sel && vp == sel->validPair)
            {
                ++i;
                continue;
            }
            if (producer && producer->validPair == vp)
            {
                ++i;
                continue;
            }
            // Valid pairs are freed on the spot, so the validPair pointer of a retired pair must
            // not be followed from here on. CheckRequestEnded respects this by returning on state
            // None before it reads that pointer.
            KemVector_KemVoidPtrErase(&comp->validList, KemVector_KemVoidPtrAt(&comp->validList, i));
            KemAllocatorDeallocate(s->allocator, vp, sizeof *vp);
        }
        // Up to three local candidates survive: the one the selected pair sends from, the one its
        // valid pair names, and the producer's. Behind a NAT the first is typically a host
        // candidate and the second the reflexive address the peer sees.
        KemIceLocalCandidate* keepLocal = sel ? sel->local : nullptr;
        KemIceLocalCandidate* keepValid = sel && sel->validPair ? sel->validPair->local : nullptr;
        KemIceLocalCandidate* keepProducer = producer ? producer->local : nullptr;
        for (uint32_t i = 0; i < Count(&comp->localCandidates);)
        {
            auto* l = ItemAt<KemIceLocalCandidate>(&comp->localCandidates, i);
            if (l == keepLocal || l == keepValid || l == keepProducer)
            {
                ++i;
                continue;
            }
            // The index is not advanced after this call, so the loop relies on
            // RetireLocalCandidate taking l out of localCandidates.
            RetireLocalCandidate(s, l);
        }
        KemIceRemoteCandidate* keepRemote = sel ? sel->remote : nullptr;
        for (uint32_t i = 0; i < Count(&comp->remoteCandidates);)
        {
            auto* r = ItemAt<KemIceRemoteCandidate>(&comp->remoteCandidates, i);
            if (r == keepRemote || (sel && sel->validPair && r == sel->validPair->remote))
            {
                ++i;
                continue;
            }
            KemVector_KemVoidPtrErase(&comp->remoteCandidates, KemVector_KemVoidPtrAt(&comp->remoteCandidates, i));
            // The default must not go on pointing at a candidate that has left the list. The
            // candidate itself is handed on to releasedRemoteCandidates, not freed here.
            if (comp->defaultRemote == r)
                comp->defaultRemote = nullptr;
            Push(&comp->releasedRemoteCandidates, r);
        }
    }
}

// Keeps the path of a checked pair open. It enters the stream's guard, then the pair's, and only
// then takes the lock, and it leaves in the reverse order. If either guard refuses entry, it
// returns without touching the lock or restarting the timer.
void KeepAliveExpiry(KemTimer*, void* data)
{
    auto* p = static_cast<KemIceCandidatePair*>(data);
    KemIceMediaStream* s = p->stream;
    if (!KemCallbackGuardEnter(&s->guard))
        return;
    if (!KemCallbackGuardEnter(&p->guard))
    {
        KemCallbackGuardLeave(&s->guard);
        return;
    }
    KemMutexLock(LockOf(s));
    if (p->state != KemIcePairNone && p->state != KemIcePairFailed && p->connection &&
        p->connectionKind != KemIceConnectionClosed)
    {
        // An indication goes out only if sent stayed false since the last expiry. With a 10 s
        // interval and the flag set at 3 s, the expiry at 10 s just clears it, and the one at 20 s
        // sends. A path can thus be quiet for nearly two intervals. A failed send is logged, and
        // the next expiry tries again.
        if (!p->sent)
        {
            KemStunMessage m;
            KemStunAttribute x;
            if (!KemStunMessageConstruct(&m, KEM_STUN_METHOD_BINDING, KEM_STUN_CLASS_INDICATION, s->allocator))
                KEM_LOG_ERROR(CATEGORY, "Could not construct STUN binding indication");
            else
            {
                if (!KemStunAttributeConstructXorMappedAddress(&x, &p->remote->address.socketAddress, &m.transactionId,
                                                               s->allocator))
                    KEM_LOG_ERROR(CATEGORY, "Could not construct STUN XOR-MAPPED-ADDRESS attribute");
                else
                {
                    if (!KemVector_KemStunAttributePushBack(&m.attributes, &x))
                        KEM_LOG_ERROR(CATEGORY, "Could not add STUN XOR-MAPPED-ADDRESS attribute to message");
                    else if (!KemStunEndpointSendIndication(&p->local->endpoint, &m, p->connection))
                        KEM_LOG_ERROR(CATEGORY, "Error sending STUN binding indication");
                    KemStunAttributeDestruct(&x);
                }
                KemStunMessageDestruct(&m);
            }
        }
        p->sent = false;
        // The timer is restarted only for a live pair with an open connection, so keep-alives end
        // by themselves once a pair is failed, retired or closed. A later successful check starts
        // them again in CheckResponse.
        KemTimerStart(&p->keepAliveTimer, s->session->keepAliveInterval);
    }
    KemMutexUnlock(LockOf(s));
    KemCallbackGuardLeave(&p->guard);
    KemCallbackGuardLeave(&s->guard);
}

// Default-candidate mode for one component.
bool ConnectDefaultCandidatesForComponent(KemIceMediaStream* s, uint32_t component)
{
    // StartChecking calls this for each component when the peer doesn't use ICE. One pair is
    // connected and selected without any binding request. True means connected or still waiting
    // for a connection; false makes StartChecking fail. Without a marked default, the first remote
    // candidate is used.
    KemIceComponent* comp = ComponentOf(s, component);
    if (Count(&comp->remoteCandidates) == 0)
        return false;
    KemIceRemoteCandidate* remote =
        comp->defaultRemote ? comp->defaultRemote : ItemAt<KemIceRemoteCandidate>(&comp->remoteCandidates, 0);
    KemIceLocalCandidate* local = comp->defaultLocal;
    if (!local || local->address.state != KemTransportAddressStateValid)
        return false;
    // A candidate without a socket of its own, such as a reflexive one, sends through its base.
    // From here on the base stands in for it, including in the transport and family tests below.
    if (local->base && !local->socket)
        local = local->base;
    if (!SameTransport(&local->address, &remote->address))
        return false;
    const KemIpPrefix* prefix = nullptr;
    // Different families can be bridged in one direction only, from an IPv6 local to an IPv4 peer
    // through NAT64. Just the first known prefix is tried, whereas FormPairsForLocalCandidate
    // makes a pair for each prefix.
    if (local->address.socketAddress.family != remote->address.socketAddress.family)
    {
        if (remote->address.socketAddress.family != KEM_AF_INET ||
            KemVector_KemIpPrefixSize(&local->nat64Prefixes) == 0)
            return false;
        prefix = KemVector_KemIpPrefixAt(&local->nat64Prefixes, 0);
    }
    // A passive candidate can't open a connection; the peer does. If the peer has connected
    // already, its pair stands in AwaitingRequest and is taken over as the default one. If not,
    // true is returned with no pair at all, and EvaluateChecking keeps the component open while it
    // waits.
    if (ModeOf(&local->address) == KemTransportAddressConnectionModePassive)
    {
        for (uint32_t i = 0; i < Count(&comp->pairs); ++i)
        {
            auto* p = ItemAt<KemIceCandidatePair>(&comp->pairs, i);
            if (p->local == local && p->state == KemIcePairAwaitingRequest && p->connection)
            {
                p->connectionKind = KemIceConnectionDefault;
                const uint32_t status = KemTransportConnectionGetStatus(p->connection->connection);
                if (status == KemTransportConnectionConnected)
                    return CompleteDefaultCandidatesForComponent(s, p);
                return status != KemTransportConnectionClosed;
            }
        }
        return true; // waits for the peer's connection
    }
    KemIceCandidatePair* p = AddCheck(s, local, remote, false, prefix);
    if (!p)
        return false;
    // This kind is what marks the pair as one without checks. PairConnectComplete and
    // StartConnectivityCheck both look at it and go to CompleteDefaultCandidatesForComponent
    // instead of sending a binding request.
    p->connectionKind = KemIceConnectionDefault;
    KemTransportAddress to;
    if (!BuildDestination(p, &to))
    {
        KEM_LOG_ERROR(CATEGORY,
                      "Could not get destination transport address for default-candidate pair of component "
                      "%lu of stream %p",
                      (unsigned long)component, (void*)s);
        FailPair(s, p);
        return false;
    }
    uint32_t status = 0;
    // A byte stream has no message boundaries, so stream transports get the pair's framer to
    // restore them. Datagrams keep their boundaries and pass nullptr. The framer lives inside the
    // pair, so the pair must outlast the connection.
    p->connection = KemStunEndpointOpenConnection(&local->endpoint, &to,
                                                  IsDatagram(&local->address) ? nullptr : &p->framer.base, p, &status);
    KemTransportAddressDestruct(&to);
    if (!p->connection)
    {
        KEM_LOG_ERROR(CATEGORY,
                      "Could not open connection to ICE Peer for default-candidate pair of component %lu of "
                      "stream %p",
                      (unsigned long)component, (void*)s);
        FailPair(s, p);
        return false;
    }
    if (comp->precedenceSet)
        KemTransportConnectionSetPrecedence(p->connection->connection, comp->precedence);
    if (status == KemTransportConnectionConnected)
        return CompleteDefaultCandidatesForComponent(s, p);
    // A connection still being set up counts as a good start; PairConnectComplete finishes or
    // fails the pair later. Any status other than connected or connecting fails it now.
    if (status == KemTransportConnectionConnecting)
        return true;
    FailPair(s, p);
    return false;
}

} // namespace

namespace KemIceStreamInternal
{

// Moves a pair to a new state and keeps the component's counters, its selected pointer and its
// route in step. State must be changed through here once a pair is in the list: a direct write
// would leave the counts wrong, and EvaluateChecking might then finish too early or not at all.
// Setting the state a pair already has does nothing.
void ChangeCheckState(KemIceMediaStream* s, KemIceCandidatePair* p, int32_t state)
{
    KemIceComponent* comp = ComponentOf(s, p->component);
    const int32_t old = p->state;
    if (old == state)
        return;
    if (uint32_t* n = CounterOf(comp, old))
        --*n;
    if (SucceededOrBetter(old))
        --comp->succeededOrBetterCount;
    if (old == KemIcePairSelected && comp->selected == p)
    {
        comp->selected = nullptr;
        KEM_LOG_DEBUG(CATEGORY, "Changing state of selected pair %p (%s/%s) of component %lu of ice stream %p to %d",
                      (void*)p, FoundationOf(&p->local->address), FoundationOf(&p->remote->address),
                      (unsigned long)p->component, (void*)s, (int)state);
    }
    p->state = state;
    if (uint32_t* n = CounterOf(comp, state))
        ++*n;
    if (SucceededOrBetter(state))
        ++comp->succeededOrBetterCount;
    if (state == KemIcePairSelected)
        comp->selected = p;
    // The route is updated last, when comp->selected already has its new value. It happens on
    // entering and on leaving Selected, because both change which connection carries the
    // component's traffic.
    if (state == KemIcePairSelected || old == KemIcePairSelected)
        UpdateRoute(s, comp);
}

// The offerer's priority is passed first on both sides, so both ends compute the same value. With
// local 100 and remote 50, the offerer passes (100, 50); the answerer has local 50 and remote 100
// and also passes (100, 50). The order follows who offered, not s->controlling, so a role change
// doesn't reorder pairs. A missing remote priority counts as 0.
uint64_t PairPriorityOf(KemIceMediaStream* s, const KemIceLocalCandidate* l, const KemIceRemoteCandidate* r)
{
    const uint32_t g = l->address.priority;
    const uint32_t d = (r->address.presence & KEM_TRANSPORT_ADDRESS_PRIORITY) ? r->address.priority : 0;
    return s->session->localOfferer ? KemIceComputePairPriority(g, d) : KemIceComputePairPriority(d, g);
}

KemIceCandidatePair* FindPair(KemIceComponent* comp, const KemIceLocalCandidate* l, const KemIceRemoteCandidate* r)
{
    for (uint32_t i = 0; i < Count(&comp->pairs); ++i)
    {
        auto* p = ItemAt<KemIceCandidatePair>(&comp->pairs, i);
        if (p->local == l && p->remote == r)
            return p;
    }
    return nullptr;
}

// Creates a pair, chooses its first state and puts it on the component's check list. A triggered
// pair comes from the peer's activity, others from matching candidates. prefix may be null and is
// copied into the pair. Returns nullptr on failure, with the counters unchanged and the half-built
// pair freed.
KemIceCandidatePair* AddCheck(KemIceMediaStream* s, KemIceLocalCandidate* l, KemIceRemoteCandidate* r, bool triggered,
                              const KemIpPrefix* prefix)
{
    KemIceComponent* comp = ComponentOf(s, l->component);
    int32_t state;
    if (triggered)
    {
        // Once checking is complete or the component has a selected pair, a triggered pair is
        // created as Failed: it is on record, but ChooseNextCheck won't pick it. A remote whose
        // address is still pending must first send its request; otherwise the pair may be checked
        // at the next chance.
        if (s->checkingState == KemIceStateComplete || comp->selected)
            state = KemIcePairFailed;
        else
            state = r->address.state == KemTransportAddressStatePending ? KemIcePairAwaitingRequest : KemIcePairWaiting;
    }
    else if (!(r->address.presence & KEM_TRANSPORT_ADDRESS_FOUNDATION))
        state = KemIcePairFrozen;
    else
    {
        const char* lf = FoundationOf(&l->address);
        const char* rf = FoundationOf(&r->address);
        // Only the first pair with a given pair of foundations starts as Waiting; the others stay
        // Frozen until it has shown that such a path works. If component 1 already has a pair
        // "1/1", a "1/1" pair of component 2 starts Frozen, and UnfreezeFoundationPair releases it
        // later. A remote foundation beginning with '!' is not compared with lower components.
        bool fresh = KemIceMultimediaSessionIsFoundationPairNew(s->session, &s->base, lf, rf);
        if (fresh && rf[0] != '!')
            for (uint32_t c = 1; c < l->component && fresh; ++c)
            {
                KemIceComponent* lower = ComponentOf(s, c);
                for (uint32_t i = 0; i < Count(&lower->pairs); ++i)
                {
                    auto* o = ItemAt<KemIceCandidatePair>(&lower->pairs, i);
                    if (strcmp(FoundationOf(&o->local->address), lf) == 0 &&
                        strcmp(FoundationOf(&o->remote->address), rf) == 0)
                    {
                        fresh = false;
                        break;
                    }
                }
            }
        state = fresh ? KemIcePairWaiting : KemIcePairFrozen;
    }
    auto* p = static_cast<KemIceCandidatePair*>(KemAllocatorAllocate(s->allocator, sizeof(KemIceCandidatePair)));
    if (!p)
    {
        KEM_LOG_ERROR(CATEGORY, "Could not construct ICE candidate pair");
        return nullptr;
    }
    // The zero fill supplies defaults that later code relies on, among them the null connection
    // and validPair, and the prefix length 0 by which BuildDestination knows that no NAT64 address
    // is needed.
    memset(static_cast<void*>(p), 0, sizeof *p);
    if (!KemCallbackGuardConstruct(&p->guard, s->allocator))
    {
        KemAllocatorDeallocate(s->allocator, p, sizeof *p);
        KEM_LOG_ERROR(CATEGORY, "Could not construct ICE candidate pair");
        return nullptr;
    }
    p->component = l->component;
    p->priority = PairPriorityOf(s, l, r);
    // The pair stays at None, which has no counter, until it is registered and listed. The final
    // ChangeCheckState then counts it exactly once, and the failure path has no counter to undo.
    p->state = KemIcePairNone;
    p->time = INT64_MAX;
    p->local = l;
    p->remote = r;
    p->stream = s;
    p->nat64Prefix.family = KEM_AF_INET6;
    if (prefix)
        p->nat64Prefix = *prefix;
    SlotInit(&p->request, p);
    KemRtpStreamFramerConstruct(&p->framer, s->allocator);
    KemTimerConstruct(&p->keepAliveTimer, &KeepAliveExpiry, p, s->session->timerService);
    // All members are constructed before this point, because DestroyPair takes them all apart if
    // registration or the push fails.
    if (!SlotRegister(s, &p->request) || !Push(&comp->pairs, p))
    {
        KEM_LOG_ERROR(CATEGORY, "Could not insert ICE candidate pair into check list");
        DestroyPair(s, p);
        return nullptr;
    }
    ++comp->pairCount;
    ChangeCheckState(s, p, state);
    return p;
}

// Pairs one local candidate with its component's remote candidates. With nat64Only set,
// same-family pairs are left out and only those through a NAT64 prefix are added. False means a
// pair could not be created; a candidate that is not to be paired counts as success.
bool FormPairsForLocalCandidate(KemIceMediaStream* s, KemIceLocalCandidate* l, bool nat64Only)
{
    // Reflexive candidates are not paired, since their checks would leave from the base and repeat
    // the base's own pairs. A passive candidate opens no connections, so its pairs arise when the
    // peer connects.
    const int32_t type = l->address.type;
    if (l->address.state != KemTransportAddressStateValid || type == KemTransportAddressTypeServerReflexive ||
        type == KemTransportAddressTypePeerReflexive || ModeOf(&l->address) == KemTransportAddressConnectionModePassive)
        return true;
    KemIceComponent* comp = ComponentOf(s, l->component);
    for (uint32_t i = 0; i < Count(&comp->remoteCandidates); ++i)
    {
        auto* r = ItemAt<KemIceRemoteCandidate>(&comp->remoteCandidates, i);
        if (!SameTransport(&l->address, &r->address) || r->learned || !HasSocketAddress(&r->address))
            continue;
        // A loopback address reaches only its own host, so it is paired with another loopback
        // address or not at all.
        if (IsLoopback(&l->address) != IsLoopback(&r->address))
            continue;
        // Mode 0 on both sides is the case without connection modes. Otherwise one side must be
        // active where the other is passive, or both must be simultaneous; two active ends, for
        // instance, would have nobody listening.
        const int32_t lm = ModeOf(&l->address), rm = ModeOf(&r->address);
        const bool modesFit =
            (lm == 0 && rm == 0) ||
            (lm == KemTransportAddressConnectionModeActive && rm == KemTransportAddressConnectionModePassive) ||
            (lm == KemTransportAddressConnectionModePassive && rm == KemTransportAddressConnectionModeActive) ||
            (lm == KemTransportAddressConnectionModeSimultaneous &&
             rm == KemTransportAddressConnectionModeSimultaneous);
        if (!modesFit)
            continue;
        const int32_t lf = l->address.socketAddress.family, rf = r->address.socketAddress.family;
        // An IPv6 local and an IPv4 remote give one pair for each NAT64 prefix, so two prefixes
        // mean two pairs and no prefix means none. An IPv4 local gets no pair with an IPv6 remote.
        if (lf == rf)
        {
            if (!nat64Only && !AddCheck(s, l, r, false, nullptr))
                return false;
        }
        else if (lf == KEM_AF_INET6 && rf == KEM_AF_INET)
            for (uint32_t k = 0; k < KemVector_KemIpPrefixSize(&l->nat64Prefixes); ++k)
                if (!AddCheck(s, l, r, false, KemVector_KemIpPrefixAt(&l->nat64Prefixes, k)))
                    return false;
    }
    return true;
}

// The counterpart of FormPairsForLocalCandidate: it pairs one remote candidate with the
// component's valid local ones. With recompute set, a pair that already exists only gets its
// priority worked out again, so a candidate whose data changed doesn't gain a duplicate.
bool PairNewRemoteCandidate(KemIceMediaStream* s, KemIceRemoteCandidate* r, bool recompute)
{
    KemIceComponent* comp = ComponentOf(s, r->component);
    for (uint32_t i = 0; i < Count(&comp->localCandidates); ++i)
    {
        auto* l = ItemAt<KemIceLocalCandidate>(&comp->localCandidates, i);
        if (l->address.state != KemTransportAddressStateValid ||
            l->address.type == KemTransportAddressTypeServerReflexive ||
            l->address.type == KemTransportAddressTypePeerReflexive || !SameTransport(&l->address, &r->address))
            continue;
        if (recompute)
            if (KemIceCandidatePair* p = FindPair(comp, l, r))
            {
                p->priority = PairPriorityOf(s, l, r);
                continue;
            }
        const int32_t lf = l->address.socketAddress.family, rf = r->address.socketAddress.family;
        if (lf == rf)
        {
            if (!AddCheck(s, l, r, false, nullptr))
                return false;
        }
        else if (lf == KEM_AF_INET6 && rf == KEM_AF_INET)
            for (uint32_t k = 0; k < KemVector_KemIpPrefixSize(&l->nat64Prefixes); ++k)
                if (!AddCheck(s, l, r, false, KemVector_KemIpPrefixAt(&l->nat64Prefixes, k)))
                    return false;
    }
    return true;
}

// Gives up the pair's connection but leaves its state alone. The connection goes to DeferClose,
// unlike in DestroyPair, which closes it directly. Calling this again does no harm, as the pointer
// is already null. For the selected pair the route is refreshed, since it can no longer use this
// connection.
void ClosePairConnection(KemIceMediaStream* s, KemIceCandidatePair* p)
{
    if (p->connection)
        DeferClose(s, &p->local->endpoint, p->connection);
    p->connection = nullptr;
    p->connectionKind = KemIceConnectionClosed;
    p->inFlight = false;
    KemIceComponent* comp = ComponentOf(s, p->component);
    if (comp->selected == p)
        UpdateRoute(s, comp);
}

// The common end for a pair that can't be used. A pair in None stays there, so a retired one isn't
// brought back as Failed. Whether it was selected must be read before the state changes. In that
// case its component number, stored in the pointer itself, joins closedComponents to be reported.
void FailPair(KemIceMediaStream* s, KemIceCandidatePair* p)
{
    const bool wasSelected = p->state == KemIcePairSelected;
    if (p->state != KemIcePairNone)
        ChangeCheckState(s, p, KemIcePairFailed);
    ClosePairConnection(s, p);
    if (wasSelected)
        Push(&s->closedComponents, (void*)(uintptr_t)p->component);
}

// Withdraws a pending request and marks the connection as closed, but doesn't give the connection
// up. Callers go on to ClosePairConnection or FailPair for that.
void StopCheck(KemIceMediaStream*, KemIceCandidatePair* p)
{
    if (p->request.kind != KemIceRequestNone)
    {
        KemDataBuffer id;
        // The ID is copied because the stop can call CheckRequestEnded before it returns, and that
        // empties the very slot the ID is stored in.
        KemDataBufferConstructCopy(&id, &p->request.transactionId);
        // The endpoint reports the stop at once (CheckRequestEnded), or it no longer knows
        // the transaction and the slot is emptied here.
        if (!KemStunEndpointStopRequest(&p->local->endpoint, &id))
            SlotClear(&p->request);
        KemDataBufferDestruct(&id);
    }
    p->connectionKind = KemIceConnectionClosed;
    p->inFlight = false;
}

// Starts or repeats the check of one pair. It opens a connection or reuses the present one, sets
// the pair to InProgress and sends the request if the connection is up. While a stream connection
// is still being set up, nothing is sent; PairConnectComplete does that later. Each failure on the
// way ends in FailPair.
void StartConnectivityCheck(KemIceMediaStream* s, KemIceCandidatePair* p)
{
    char pn[160];
    PairName(pn, sizeof pn, p);
    // A failed datagram pair's closed connection costs nothing to open again, so a triggered
    // check can still run on it; a closed stream connection stays closed.
    if (p->connectionKind == KemIceConnectionClosed && IsDatagram(&p->local->address) && !p->connection)
        p->connectionKind = KemIceConnectionNone;
    if (p->connectionKind == KemIceConnectionClosed)
    {
        FailPair(s, p);
        KEM_LOG_INFO(CATEGORY,
                     "Not starting connectivity check %s of component %lu of stream %p: connection already closed", pn,
                     (unsigned long)p->component, (void*)s);
        return;
    }
    uint32_t status;
    KemIceComponent* comp = ComponentOf(s, p->component);
    if (!p->connection)
    {
        p->connectionKind = KemIceConnectionCheck;
        KemTransportAddress to;
        if (!BuildDestination(p, &to))
        {
            KEM_LOG_ERROR(CATEGORY,
                          "Could not get destination transport address (to set scope ID) for connectivity check %s of "
                          "component %lu of stream %p",
                          pn, (unsigned long)p->component, (void*)s);
            FailPair(s, p);
            return;
        }
        status = 0;
        p->connection = KemStunEndpointOpenConnection(
            &p->local->endpoint, &to, IsDatagram(&p->local->address) ? nullptr : &p->framer.base, p, &status);
        KemTransportAddressDestruct(&to);
        if (!p->connection)
        {
            KEM_LOG_ERROR(
                CATEGORY,
                "Could not open connection to ICE Peer for connectivity check %s of component %lu of stream %p", pn,
                (unsigned long)p->component, (void*)s);
            FailPair(s, p);
            return;
        }
        if (comp->precedenceSet)
            KemTransportConnectionSetPrecedence(p->connection->connection, comp->precedence);
    }
    else
        status = KemTransportConnectionGetStatus(p->connection->connection);
    // InProgress has to be set before the request goes out, because CheckResponse ignores answers
    // for a pair in any other state. The old conflict mark is cleared so that a past 487 can't
    // keep EvaluateChecking waiting. time now holds the starting moment; CheckResponse turns it
    // into a duration.
    ChangeCheckState(s, p, KemIcePairInProgress);
    p->roleConflict = false;
    p->time = Now(s);
    if (status == KemTransportConnectionConnected)
    {
        // A pair of the mode without ICE is counted as Frozen or Waiting while it connects, so
        // ChooseNextCheck can pick it. It is then completed without a binding request.
        if (p->connectionKind == KemIceConnectionDefault)
            CompleteDefaultCandidatesForComponent(s, p);
        else
            CompleteConnectivityCheck(s, p);
    }
    else if (status == KemTransportConnectionConnecting)
        KEM_LOG_DEBUG(CATEGORY,
                      "Connection in progress to ICE Peer for connectivity check %s of component %lu of stream %p", pn,
                      (unsigned long)p->component, (void*)s);
    else
    {
        FailPair(s, p);
        KEM_LOG_INFO(CATEGORY, "Connection failed to ICE Peer for connectivity check %s of component %lu of stream %p",
                     pn, (unsigned long)p->component, (void*)s);
    }
}

// Builds and sends one binding request; the flags choose the attributes. After the first failure
// the remaining steps are skipped, but the message is still destructed at the end. If status is
// still KemStunRequestNotSent on a false return, the request may have failed before reaching the
// endpoint. On success the slot holds the transaction until its answer or end.
bool SendBindingRequest(KemIceMediaStream* s, KemStunConnection* connection, KemIceRequestSlot* slot,
                        KemStunEndpoint* endpoint, int32_t kind, const KemString* userName, const KemString* key,
                        uint32_t priority, bool withPriority, bool withUseCandidate, bool withRole, int* status)
{
    *status = KemStunRequestNotSent;
    KemStunMessage m;
    if (!KemStunMessageConstruct(&m, KEM_STUN_METHOD_BINDING, KEM_STUN_CLASS_REQUEST, s->allocator))
    {
        KEM_LOG_ERROR(CATEGORY, "Could not construct STUN binding request");
        return false;
    }
    bool ok = true;
    KemStunAttribute a;
    if (ok && userName)
    {
        if (!KemStunAttributeConstructGeneric_(&a, KEM_STUN_ATTR_USERNAME, KemStringGetCStr(userName),
                                               KemStringGetLength(userName), s->allocator))
        {
            KEM_LOG_ERROR(CATEGORY, "Could not construct STUN USERNAME attribute");
            ok = false;
        }
        else
        {
            if (!KemVector_KemStunAttributePushBack(&m.attributes, &a))
            {
                KEM_LOG_ERROR(CATEGORY, "Could not add STUN USERNAME attribute to message");
                ok = false;
            }
            KemStunAttributeDestruct(&a);
        }
    }
    if (ok && withPriority)
    {
        if (!KemStunAttributeConstructPriority(&a, priority, s->allocator))
        {
            KEM_LOG_ERROR(CATEGORY, "Could not construct STUN PRIORITY attribute");
            ok = false;
        }
        else
        {
            if (!KemVector_KemStunAttributePushBack(&m.attributes, &a))
            {
                KEM_LOG_ERROR(CATEGORY, "Could not add STUN PRIORITY attribute to message");
                ok = false;
            }
            KemStunAttributeDestruct(&a);
        }
    }
    if (ok && withUseCandidate)
    {
        // USE-CANDIDATE is a bare flag: its presence is the message, so its length is zero.
        if (!KemStunAttributeConstructGeneric_(&a, KEM_STUN_ATTR_USE_CANDIDATE, "", 0, s->allocator))
        {
            KEM_LOG_ERROR(CATEGORY, "Could not construct STUN USE-CANDIDATE attribute");
            ok = false;
        }
        else
        {
            if (!KemVector_KemStunAttributePushBack(&m.attributes, &a))
            {
                KEM_LOG_ERROR(CATEGORY, "Could not add STUN USE-CANDIDATE attribute to message");
                ok = false;
            }
            KemStunAttributeDestruct(&a);
        }
    }
    if (ok && withRole)
    {
        // The role attribute carries the session's tie-breaker. If both agents claim the same
        // role, comparing the two values decides which one has to switch.
        const bool built = s->controlling
                               ? KemStunAttributeConstructIceControlling(&a, s->session->tieBreaker, s->allocator)
                               : KemStunAttributeConstructIceControlled(&a, s->session->tieBreaker, s->allocator);
        if (!built)
        {
            KEM_LOG_ERROR(CATEGORY, s->controlling ? "Could not construct STUN ICE-CONTROLLING attribute"
                                                   : "Could not construct STUN ICE-CONTROLLED attribute");
            ok = false;
        }
        else
        {
            if (!KemVector_KemStunAttributePushBack(&m.attributes, &a))
            {
                KEM_LOG_ERROR(CATEGORY, "Could not add STUN ICE role attribute to message");
                ok = false;
            }
            KemStunAttributeDestruct(&a);
        }
    }
    // MESSAGE-INTEGRITY has to come after the other attributes, because its hash covers what
    // stands before it. With a null or empty key it is left out, and the endpoint is given no key
    // either.
    const bool keyed = key && KemStringGetLength(key) > 0;
    if (ok && keyed &&
        !KemStunMessageAddMessageIntegrity(&m, KemStringGetCStr(key), KemStringGetLength(key), s->allocator))
    {
        KEM_LOG_ERROR(CATEGORY, "Could not add STUN MESSAGE-INTEGRITY attribute to message");
        ok = false;
    }
    // The slot is filled before sending, so that an outcome reported during the send already finds
    // its kind and transaction ID. If the send fails, the slot is emptied again, leaving nothing
    // for StopCheck to withdraw.
    if (ok && !SlotSet(slot, kind, &m.transactionId))
    {
        KEM_LOG_ERROR(CATEGORY, "Could not set STUN transaction ID");
        ok = false;
    }
    if (ok)
    {
        ok = KemStunEndpointSendRequest(endpoint, &m, connection, keyed ? KemStringGetCStr(key) : nullptr,
                                        keyed ? KemStringGetLength(key) : 0, slot, status);
        if (!ok)
            SlotClear(slot);
    }
    KemStunMessageDestruct(&m);
    return ok;
}

// Accepts only a success response to a binding request that contains a mapped address. mapped may
// have been written even when the result is false, so callers must use it only after true. If
// several mapped addresses are present, the last one counts.
bool ParseBindingResponse(KemStunMessage* message, KemSocketAddress* mapped)
{
    if (KemStunMessageGetMethod(message) != KEM_STUN_METHOD_BINDING)
    {
        KEM_LOG_WARNING(CATEGORY, "Received response not a binding response");
        return false;
    }
    const uint16_t cls = KemStunMessageGetClass(message);
    const uint32_t n = KemVector_KemStunAttributeSize(&message->attributes);
    if (cls == KEM_STUN_CLASS_ERROR_RESPONSE)
    {
        for (uint32_t i = 0; i < n; ++i)
        {
            KemStunAttribute* a = KemVector_KemStunAttributeAt(&message->attributes, i);
            if (KemStunError* e = KemStunAttributeGetError(a))
            {
                // The reason phrase is a buffer with a length and need not end in a zero byte,
                // hence the %.*s format.
                KEM_LOG_WARNING(CATEGORY, "Received STUN error response: %d %.*s.", (int)e->code, (int)e->reason.length,
                                (const char*)e->reason.data);
                return false;
            }
        }
        KEM_LOG_WARNING(CATEGORY, "Received STUN error response with no error code attribute");
        return false;
    }
    if (cls != KEM_STUN_CLASS_SUCCESS_RESPONSE)
    {
        KEM_LOG_WARNING(CATEGORY, "Received response's STUN message class 0x%04x not SuccessResponse or ErrorResponse",
                        (unsigned)cls);
        return false;
    }
    bool found = false;
    for (uint32_t i = 0; i < n; ++i)
    {
        KemStunAttribute* a = KemVector_KemStunAttributeAt(&message->attributes, i);
        switch (a->type)
        {
        case KEM_STUN_ATTR_MAPPED_ADDRESS:
        case KEM_STUN_ATTR_XOR_MAPPED_ADDRESS:
            if (found)
                KEM_LOG_WARNING(CATEGORY, "Received response had multiple mapped addresses");
            *mapped = *KemStunAttributeGetSocketAddress(a);
            found = true;
            break;
        case 2:
        case 3:
        case 4:
        case 5:
        case 8:
        case 10:
            break;
        default:
            // STUN attribute types below 0x8000 must be understood by the receiver, so an unknown
            // one spoils the whole response: 0x7FFF is refused, while 0x8000 is skipped.
            if (a->type < 0x8000)
            {
                KEM_LOG_WARNING(CATEGORY,
                                "Received binding response included unsupported non-optional attribute 0x%04x",
                                (unsigned)a->type);
                return false;
            }
        }
    }
    if (!found)
    {
        KEM_LOG_WARNING(CATEGORY, "Received response did not contain a mapped addresses");
        return false;
    }
    return true;
}

// Handles the answer to a pair's request, either a check or a nomination. A good check answer adds
// to the valid list and makes the pair Succeeded; a good nomination answer selects it. A bad
// answer to either fails the pair, apart from a role conflict that is already settled.
void CheckResponse(KemIceMediaStream* s, KemIceCandidatePair* p, KemStunMessage* message, KemStunConnection* connection,
                   bool nomination)
{
    // The transaction is over whatever the answer says. The slot must be empty before a retry or a
    // nomination fills it again.
    SlotClear(&p->request);
    p->inFlight = false;
    char pn[160];
    PairName(pn, sizeof pn, p);
    if (nomination)
    {
        // A late answer is dropped here. The pair may have failed or been stopped since the
        // request went out, and an old answer must not revive it.
        if (p->state != KemIcePairNominating)
            return;
        char base[160];
        snprintf(base, sizeof base, "%s/%s", FoundationOf(&p->validPair->local->address),
                 FoundationOf(&p->remote->address));
        KemSocketAddress mapped;
        bool ok = ParseBindingResponse(message, &mapped);
        // The check proved a path with one particular mapped address. If the nomination shows
        // another, the NAT mapping has changed and the proven path is no longer the one in use, so
        // the nomination counts as failed.
        if (ok && !KemSocketAddressEqual(&mapped, &p->validPair->local->address.socketAddress))
        {
            AddressText a(&mapped), b(&p->validPair->local->address.socketAddress);
            KEM_LOG_WARNING(CATEGORY,
                            "Mapped address %s in nomination response does not match previous mapped address %s for "
                            "connectivity check %s of component %lu of stream %p",
                            a.text, b.text, pn, (unsigned long)p->component, (void*)s);
            ok = false;
        }
        if (!ok)
        {
            FailPair(s, p);
            KEM_LOG_DEBUG(CATEGORY, "ICE nomination for %s (base %s) of component %lu of stream %p failed", pn, base,
                          (unsigned long)p->component, (void*)s);
            return;
        }
        SelectNominatedPair(s, p);
        KEM_LOG_DEBUG(CATEGORY, "ICE nomination for %s (base %s) of component %lu of stream %p successful", pn, base,
                      (unsigned long)p->component, (void*)s);
        const char* lf = FoundationOf(&p->local->address);
        const char* rf = FoundationOf(&p->remote->address);
        UnfreezeFoundationPair(&s->base, lf, rf);
        // Other streams are unfrozen only when the components before the last have valid pairs.
        // With two components only component 1 is looked at; with one the loop doesn't run and the
        // condition holds at once.
        bool allButLast = true;
        for (uint32_t c = 1; c < s->componentCount; ++c)
            if (Count(&ComponentOf(s, c)->validList) == 0)
                allButLast = false;
        if (allButLast)
            KemIceMultimediaSessionUnfreezeFoundationPair(s->session, &s->base, lf, rf);
        return;
    }
    if (p->state != KemIcePairInProgress)
        return;
    if (KemStunMessageGetClass(message) == KEM_STUN_CLASS_ERROR_RESPONSE)
        if (KemStunAttribute* e = KemStunMessageFindAttribute(message, KEM_STUN_ATTR_ERROR_CODE))
            if (KemStunAttributeGetError(e) && KemStunAttributeGetError(e)->code == 487)
            {
                if (p->requestControlling != s->controlling)
                {
                    // The conflict was settled while this check was out (the peer's own check made
                    // this stream change its role, and may already have nominated the pair): the
                    // refusal answers the old role, so the check is made again in the new one
                    // rather than failing a pair the peer waits on.
                    KEM_LOG_DEBUG(CATEGORY,
                                  "Role conflict answer to connectivity check %s of component %lu of stream %p sent "
                                  "as %s: checking again as %s",
                                  pn, (unsigned long)p->component, (void*)s, RoleName(p->requestControlling),
                                  RoleName(s->controlling));
                    // The pair steps back to Waiting and is started anew. Its connection is still
                    // open and is reused, and requestControlling will then record the new role.
                    ChangeCheckState(s, p, KemIcePairWaiting);
                    StartConnectivityCheck(s, p);
                    return;
                }
                // The role is still the one the request claimed, so the conflict is open. The
                // error response makes ParseBindingResponse return false below and the pair fails,
                // but this mark lets EvaluateChecking keep the component open instead of counting
                // it as lost.
                p->roleConflict = true;
            }
    bool ok = true;
    if (p->local->address.state != KemTransportAddressStateValid)
    {
        KEM_LOG_INFO(CATEGORY,
                     "Not processing ICE connectivity check response %s of component %lu of stream %p: local "
                     "candidate is in state %s",
                     pn, (unsigned long)p->component, (void*)s,
                     KemTransportAddressStateGetName(p->local->address.state));
        ok = false;
    }
    if (ok)
    {
        // The answer must come from the address the request was sent to; otherwise the path isn't
        // the same in both directions and can't be used as a valid pair. The nesting makes sure
        // that each address is destructed only if it was obtained.
        KemTransportAddress from, to;
        if (!KemTransportConnectionGetRemoteAddress(connection->connection, &from))
        {
            KEM_LOG_ERROR(CATEGORY, "Could not get remote address for ICE connectivity check response");
            ok = false;
        }
        else
        {
            if (!p->connection || !KemTransportConnectionGetRemoteAddress(p->connection->connection, &to))
            {
                KEM_LOG_ERROR(CATEGORY, "Could not get dest address for ICE connectivity check response");
                ok = false;
            }
            else
            {
                if (!HasSocketAddress(&from))
                {
                    KEM_LOG_ERROR(CATEGORY, "Could not get remote socket address for ICE connectivity check response");
                    ok = false;
                }
                else if (!HasSocketAddress(&to))
                {
                    KEM_LOG_ERROR(CATEGORY, "Could not get dest socket address for ICE connectivity check response");
                    ok = false;
                }
                else if (!KemSocketAddressEqual(&from.socketAddress, &to.socketAddress))
                {
                    AddressText a(&from), b(&to);
                    KEM_LOG_ERROR(CATEGORY,
                                  "Source of connectivity check response %s does not match destination of request %s",
                                  a.text, b.text);
                    ok = false;
                }
                KemTransportAddressDestruct(&to);
            }
            KemTransportAddressDestruct(&from);
        }
    }
    KemSocketAddress mapped;
    if (ok && !ParseBindingResponse(message, &mapped))
        ok = false;
    KemIceLocalCandidate* local = p->local;
    KemIceComponent* comp = ComponentOf(s, p->component);
    // A mapped address other than the local one shows a NAT on the way, such as a host candidate
    // on port 5000 that the peer sees on port 6000. A known local candidate with that address is
    // preferred; if there is none, a new peer-reflexive candidate is added.
    if (ok && !KemSocketAddressEqual(&mapped, &p->local->address.socketAddress))
    {
        local = nullptr;
        for (uint32_t i = 0; i < Count(&comp->localCandidates); ++i)
        {
            auto* l = ItemAt<KemIceLocalCandidate>(&comp->localCandidates, i);
            if (l->address.state == KemTransportAddressStateValid && SameTransport(&l->address, &p->local->address) &&
                HasSocketAddress(&l->address) && KemSocketAddressEqual(&l->address.socketAddress, &mapped))
            {
                local = l;
                break;
            }
        }
        if (!local)
        {
            local = AddLocalPeerReflexiveCandidate(s, p->local, &mapped, p->remote);
            if (!local)
            {
                KEM_LOG_ERROR(CATEGORY, "Unable to add new peer-reflexive candidate");
                ok = false;
            }
        }
    }
    KemIceValidPair* vp = nullptr;
    if (ok)
    {
        // Another check may already have produced this combination of local and remote. The entry
        // is then shared and goes on naming its first producer, which is why Nominate and Release
        // go through vp->pair.
        for (uint32_t i = 0; i < Count(&comp->validList); ++i)
        {
            auto* v = ItemAt<KemIceValidPair>(&comp->validList, i);
            if (v->local == local && v->remote == p->remote)
                vp = v;
        }
        if (!vp)
        {
            vp = static_cast<KemIceValidPair*>(KemAllocatorAllocate(s->allocator, sizeof(KemIceValidPair)));
            if (vp)
            {
                // The priority is computed from the mapped local candidate, so it can differ from
                // that of the pair that was checked.
                vp->priority = PairPriorityOf(s, local, p->remote);
                vp->pair = p;
                vp->local = local;
                vp->remote = p->remote;
                if (!Push(&comp->validList, vp))
                {
                    KemAllocatorDeallocate(s->allocator, vp, sizeof *vp);
                    vp = nullptr;
                }
            }
            if (!vp)
            {
                KEM_LOG_ERROR(CATEGORY, "Could not insert ICE valid pair into valid list");
                ok = false;
            }
        }
    }
    if (!ok)
    {
        FailPair(s, p);
        KEM_LOG_DEBUG(CATEGORY, "ICE connectivity check %s of component %lu of stream %p failed", pn,
                      (unsigned long)p->component, (void*)s);
        return;
    }
    p->validPair = vp;
    ChangeCheckState(s, p, KemIcePairSucceeded);
    // time changes from a starting moment to the length of the check, which
    // MaybeStartNominationTimer uses for its delay. A clock that stepped back would give a
    // negative length, so that becomes 0.
    const KemTime took = Now(s) - p->time;
    p->time = took < 0 ? 0 : took;
    // A keep-alive callback running now (it waits for the lock) restarts the timer itself.
    if (!KemTimerPending(&p->keepAliveTimer))
        KemTimerStart(&p->keepAliveTimer, s->session->keepAliveInterval);
    if (KemLogMayWant(KemLogLevelDebug, CATEGORY))
    {
        AddressText a(&p->local->address), b(&p->remote->address);
        KEM_LOG_DEBUG(CATEGORY,
                      "ICE connectivity check %s (%s/%s, priority 0x%x/0x%x) of component %lu of stream %p successful "
                      "(check took %lld.%03ld s)",
                      pn, a.text, b.text, p->local->address.priority, p->remote->address.priority,
                      (unsigned long)p->component, (void*)s, (long long)(p->time / 1000000000LL),
                      (long)(p->time % 1000000000LL / 1000000));
    }
    // If the pair was marked as nominated before its check had passed, the selection is made now,
    // since only a pair with a proven path may be selected this way.
    if (p->nominated)
        SelectNominatedPair(s, p);
}

// Makes p the component's selected pair unless the present one has a higher priority. With 200
// selected, a nominated 100 changes nothing, while 300 takes over and the old pair goes back to
// Succeeded. On equal priority the newcomer wins. The component's unfinished checks are then
// stopped.
void SelectNominatedPair(KemIceMediaStream* s, KemIceCandidatePair* p)
{
    KemIceComponent* comp = ComponentOf(s, p->component);
    if (comp->selected == p)
        return;
    if (comp->selected && comp->selected->priority > p->priority)
        return;
    if (KemIceCandidatePair* old = comp->selected)
        ChangeCheckState(s, old, KemIcePairSucceeded);
    ChangeCheckState(s, p, KemIcePairSelected);
    // The selected path becomes the default candidates.
    KemIceLocalCandidate* local = p->validPair ? p->validPair->local : p->local;
    // The mark is taken from the old default before it is set on the new one. Both may be the same
    // candidate, and the other order would then leave it without the mark.
    if (comp->defaultLocal)
        comp->defaultLocal->address.presence &= ~KEM_TRANSPORT_ADDRESS_ICE_DEFAULT;
    local->address.presence |= KEM_TRANSPORT_ADDRESS_ICE_DEFAULT;
    comp->defaultLocal = local;
    if (comp->defaultRemote)
        comp->defaultRemote->address.presence &= ~KEM_TRANSPORT_ADDRESS_ICE_DEFAULT;
    p->remote->address.presence |= KEM_TRANSPORT_ADDRESS_ICE_DEFAULT;
    comp->defaultRemote = p->remote;
    char pn[160];
    PairName(pn, sizeof pn, p);
    if (KemLogMayWant(KemLogLevelDebug, CATEGORY))
    {
        AddressText a(&p->local->address), b(&p->remote->address), c(&local->address);
        KEM_LOG_DEBUG(CATEGORY,
                      "Nominated pair %s (%s/%s, priority 0x%x/0x%x, base %s/%s: %s/%s) of component %lu of stream %p "
                      "selected",
                      pn, a.text, b.text, p->local->address.priority, p->remote->address.priority,
                      FoundationOf(&local->address), FoundationOf(&p->remote->address), c.text, b.text,
                      (unsigned long)p->component, (void*)s);
    }
    for (uint32_t i = 0; i < Count(&comp->pairs); ++i)
    {
        auto* o = ItemAt<KemIceCandidatePair>(&comp->pairs, i);
        // Left alone, the counted ones among these pairs would keep EvaluateChecking from
        // completing the stream. Succeeded pairs are not touched here; Release removes them later.
        if (o->state == KemIcePairFrozen || o->state == KemIcePairWaiting || o->state == KemIcePairAwaitingRequest ||
            o->state == KemIcePairInProgress)
        {
            char on[160];
            PairName(on, sizeof on, o);
            KEM_LOG_DEBUG(CATEGORY, "Stopping ICE connectivity check %s of component %lu of stream %p", on,
                          (unsigned long)o->component, (void*)s);
            StopCheck(s, o);
            // For a request in progress, the stop may already have failed the pair through
            // CheckRequestEnded. Pairs without a request still have to be failed here.
            if (o->state != KemIcePairFailed)
                FailPair(s, o);
        }
    }
}

// Run after an event that may have changed which pair is best, such as a failed check. It waits
// for better open pairs, and does nothing unless ICE checking is running and the component number
// lies between 1 and componentCount.
void RegularNomination(KemIceMediaStream* s, uint32_t component)
{
    if (s->checkingState == KemIceStateRunning && s->remoteUsesIce && component >= 1 && component <= s->componentCount)
        Nominate(s, component, false);
}

// Nominates the best succeeded pair of each component without waiting for better ones. The lock is
// released before EvaluateChecking, which takes it itself.
void NominateNow(KemIceMediaStream* s)
{
    KemMutexLock(LockOf(s));
    if (s->checkingState == KemIceStateRunning && s->controlling)
        for (uint32_t c = 1; c <= s->componentCount; ++c)
            Nominate(s, c, true);
    KemMutexUnlock(LockOf(s));
    AfterUnlock(s);
    EvaluateChecking(s);
}

// Decides whether checking is over and, if so, reports it. Each component is open, selected or
// lost, and completion needs all of them to be no longer open. Outside the Running state it does
// nothing, so it can be called after any event. It must be called without the stream lock.
void EvaluateChecking(KemIceMediaStream* s)
{
    KemMutexLock(LockOf(s));
    if (s->checkingState != KemIceStateRunning)
    {
        KemMutexUnlock(LockOf(s));
        return;
    }
    bool allDone = true, success = true;
    for (uint32_t c = 1; c <= s->componentCount; ++c)
    {
        KemIceComponent* comp = ComponentOf(s, c);
        if (comp->frozenCount || comp->waitingCount || comp->inProgressCount)
        {
            allDone = false;
            continue;
        }
        if (comp->selected)
            continue;
        // A succeeded pair may still be nominated, and gathering may still bring new candidates to
        // pair, so in both cases it is too early to call the component lost.
        if (comp->succeededCount || comp->nominatingCount || s->gatheringState == KemIceStateRunning)
        {
            allDone = false;
            continue;
        }
        bool conflict = false;
        for (uint32_t i = 0; i < Count(&comp->pairs) && !conflict; ++i)
        {
            auto* p = ItemAt<KemIceCandidatePair>(&comp->pairs, i);
            conflict = p->state == KemIcePairFailed && p->roleConflict;
        }
        if (conflict)
        {
            allDone = false;
            continue;
        }
        // Without ICE, a passive default candidate waits for the peer's connection.
        if (!s->remoteUsesIce && comp->defaultLocal &&
            ModeOf(&comp->defaultLocal->address) == KemTransportAddressConnectionModePassive)
        {
            bool failed = false;
            for (uint32_t i = 0; i < Count(&comp->pairs); ++i)
                if (ItemAt<KemIceCandidatePair>(&comp->pairs, i)->state == KemIcePairFailed)
                    failed = true;
            if (!failed)
            {
                allDone = false;
                continue;
            }
        }
        // A lost component spoils the overall result but doesn't end checking early. If component
        // 1 is lost while component 2 is in progress, nothing is reported yet; when component 2
        // gets its selected pair, the callback runs with success false.
        success = false;
    }
    KemIceMediaStreamCheckingFunc callback = nullptr;
    void* data = nullptr;
    if (allDone)
    {
        // The callback is taken out of the stream and the state set to Complete under the lock, so
        // a second caller finds nothing left to report. The call itself is made after unlocking,
        // so the user's code doesn't run under the lock.
        callback = s->checkingCallback;
        data = s->checkingData;
        s->checkingCallback = nullptr;
        s->checkingData = nullptr;
        s->checkingState = KemIceStateComplete;
        // The stream timer is used a second time. When it expires in the Complete state,
        // StreamTimerExpiry runs Release, so unselected paths stay usable for releaseDelay after
        // completion.
        s->streamTimerWanted = true;
        s->streamTimerDelay = s->session->releaseDelay;
    }
    KemMutexUnlock(LockOf(s));
    if (!allDone)
        return;
    AfterUnlock(s);
    RefreshMarks(s);
    KemIceMultimediaSessionSetStreamInFoundationSet(s->session, &s->base, false);
    KemIceMultimediaSessionCompareSelectedFoundations(s->session, &s->base);
    if (callback)
        callback(s, success, data);
}

// Starts at most one check per call, which is what spreads the checks out in time. The cast is
// right only as long as base is the first member of KemIceMediaStream. The guard stays entered
// until the work after the lock is done.
void CheckingStep(KemIceSessionStream* base)
{
    auto* s = reinterpret_cast<KemIceMediaStream*>(base);
    if (!KemCallbackGuardEnter(&s->guard))
        return;
    KemMutexLock(LockOf(s));
    if (s->checkingState == KemIceStateRunning)
        if (KemIceCandidatePair* p = ChooseNextCheck(s))
            StartConnectivityCheck(s, p);
    KemMutexUnlock(LockOf(s));
    AfterUnlock(s);
    RefreshMarks(s);
    EvaluateChecking(s);
    KemCallbackGuardLeave(&s->guard);
}

// Begins checking, once, after gathering was started and the remote state was set. For an ICE peer
// it forms the pairs and starts the first check; for others it connects the default candidates. A
// true result means only that checking has begun; success is reported through callback.
bool StartChecking(KemIceMediaStream* s, KemIceMediaStreamCheckingFunc callback, void* data)
{
    KemMutexLock(LockOf(s));
    bool result = false;
    if (s->checkingState != KemIceStateStartUp)
        KEM_LOG_ERROR(CATEGORY, "Start connectivity checking called when not in startup state.");
    else if (s->gatheringState == KemIceStateStartUp)
        KEM_LOG_ERROR(CATEGORY, "Start connectivity checking called before address gathering was started.");
    else if (!s->remoteStateSet)
        KEM_LOG_ERROR(CATEGORY, "Start connectivity checking called when no remote ICE state");
    else
    {
        s->checkingCallback = callback;
        s->checkingData = data;
        if (s->remoteUsesIce)
        {
            s->checkingState = KemIceStateRunning;
            KemIceMultimediaSessionSetStreamInFoundationSet(s->session, &s->base, true);
            result = true;
            for (uint32_t c = 1; c <= s->componentCount && result; ++c)
            {
                KemIceComponent* comp = ComponentOf(s, c);
                for (uint32_t i = 0; i < Count(&comp->localCandidates) && result; ++i)
                    result =
                        FormPairsForLocalCandidate(s, ItemAt<KemIceLocalCandidate>(&comp->localCandidates, i), false);
            }
            if (result)
            {
                ProcessPendingTriggeredChecks(s);
                // The first check starts here rather than at the next CheckingStep, which saves
                // one pacing interval.
                if (KemIceCandidatePair* p = ChooseNextCheck(s))
                    StartConnectivityCheck(s, p);
            }
        }
        else
        {
            result = true;
            for (uint32_t c = 1; c <= s->componentCount && result; ++c)
                result = ConnectDefaultCandidatesForComponent(s, c);
            // Without ICE the stream becomes Running only when each component could be started;
            // EvaluateChecking ignores it until then.
            if (result)
                s->checkingState = KemIceStateRunning;
        }
    }
    KemMutexUnlock(LockOf(s));
    AfterUnlock(s);
    RefreshMarks(s);
    // Default connections may be up by now, in which case this call completes the stream and the
    // callback runs before StartChecking returns.
    EvaluateChecking(s);
    return result;
}

// Called when a request ends without an answer. A retired pair, in None, is left as it is. A
// nomination that ends this way always fails the pair. A check fails it on a timeout or error, but
// on a stop only if the pair is still InProgress.
void CheckRequestEnded(KemIceMediaStream* s, KemIceCandidatePair* p, int status, bool nomination)
{
    SlotClear(&p->request);
    p->inFlight = false;
    if (p->state == KemIcePairNone)
        return;
    const bool stopped = status == KemStunRequestStopped || status == KemStunRequestEndpointDestroyed;
    char pn[160];
    PairName(pn, sizeof pn, p);
    if (nomination)
    {
        FailPair(s, p);
        KEM_LOG_DEBUG(CATEGORY, "ICE nomination for %s (base %s/%s) of component %lu of stream %p failed", pn,
                      p->validPair ? FoundationOf(&p->validPair->local->address) : "",
                      FoundationOf(&p->remote->address), (unsigned long)p->component, (void*)s);
        return;
    }
    if (p->state == KemIcePairInProgress || !stopped)
        FailPair(s, p);
    KEM_LOG_DEBUG(CATEGORY, "ICE connectivity check %s of component %lu of stream %p %s", pn,
                  (unsigned long)p->component, (void*)s, stopped ? "stopped" : "failed");
    // A real failure may leave a lower, succeeded pair as the best one, so nomination is tried
    // again. After a stop this is skipped, because the code that asked for the stop is still at
    // work on the pairs.
    if (!stopped)
        RegularNomination(s, p->component);
}

// Reports that a pair's connection came up or failed. The request is sent only if the pair is
// still InProgress, as it may have failed or been stopped while connecting. Nomination is tried
// afterwards because a failed pair no longer holds back a lower one that succeeded.
void PairConnectComplete(KemIceMediaStream* s, KemIceCandidatePair* p, bool success)
{
    char pn[160];
    PairName(pn, sizeof pn, p);
    if (p->connectionKind == KemIceConnectionDefault)
    {
        if (success)
            CompleteDefaultCandidatesForComponent(s, p);
        else
        {
            FailPair(s, p);
            KEM_LOG_INFO(CATEGORY, "Connection failed to ICE Peer for default connection of component %lu of stream %p",
                         (unsigned long)p->component, (void*)s);
        }
        return;
    }
    if (success)
    {
        if (p->state == KemIcePairInProgress)
            CompleteConnectivityCheck(s, p);
    }
    else
    {
        FailPair(s, p);
        KEM_LOG_INFO(CATEGORY, "Connection failed to ICE Peer for connectivity check %s of component %lu of stream %p",
                     pn, (unsigned long)p->component, (void*)s);
    }
    RegularNomination(s, p->component);
}

// The connection of a pair has closed. A pair without ICE keeps its state and only loses its
// connection, so its component has to be reported here if it was selected. An ICE pair has its
// request stopped and then fails, after which another succeeded pair may be nominated.
void PairConnectionClosed(KemIceMediaStream* s, KemIceCandidatePair* p)
{
    const bool wasSelected = p->state == KemIcePairSelected;
    if (p->connectionKind == KemIceConnectionDefault)
    {
        ClosePairConnection(s, p);
        if (wasSelected)
            Push(&s->closedComponents, (void*)(uintptr_t)p->component);
        return;
    }
    char pn[160];
    PairName(pn, sizeof pn, p);
    KEM_LOG_DEBUG(CATEGORY, "Connection closed from ICE Peer for candidate pair %s of component %lu of stream %p", pn,
                  (unsigned long)p->component, (void*)s);
    StopCheck(s, p);
    FailPair(s, p); // reports a selected pair's component
    RegularNomination(s, p->component);
}

// Completes a pair without ICE as soon as its connection is up. No response supplies a mapped
// address, so the valid pair repeats the pair's own candidates. It passes through Succeeded and is
// selected at once. Returns false if memory runs out, before the pair's state is changed.
bool CompleteDefaultCandidatesForComponent(KemIceMediaStream* s, KemIceCandidatePair* p)
{
    KemIceComponent* comp = ComponentOf(s, p->component);
    KemIceValidPair* vp = static_cast<KemIceValidPair*>(KemAllocatorAllocate(s->allocator, sizeof(KemIceValidPair)));
    if (!vp)
        return false;
    vp->priority = p->priority;
    vp->pair = p;
    vp->local = p->local;
    vp->remote = p->remote;
    if (!Push(&comp->validList, vp))
    {
        KemAllocatorDeallocate(s->allocator, vp, sizeof *vp);
        return false;
    }
    p->validPair = vp;
    if (p->state != KemIcePairSucceeded)
        ChangeCheckState(s, p, KemIcePairSucceeded);
    SelectNominatedPair(s, p);
    KEM_LOG_DEBUG(CATEGORY,
                  "Established connection to ICE Peer for default-candidate pair of component %lu of stream %p",
                  (unsigned long)p->component, (void*)s);
    return true;
}

// One timer serves two purposes, told apart by the stream's state. While checks run, it ends the
// wait for better pairs, and a controlling agent nominates the best succeeded pair of each
// component. After completion it releases the unselected paths.
void StreamTimerExpiry(KemTimer*, void* data)
{
    auto* s = static_cast<KemIceMediaStream*>(data);
    if (!KemCallbackGuardEnter(&s->guard))
        return;
    KemMutexLock(LockOf(s));
    if (s->checkingState == KemIceStateRunning)
    {
        if (s->controlling)
            for (uint32_t c = 1; c <= s->componentCount; ++c)
                Nominate(s, c, true);
    }
    else if (s->checkingState == KemIceStateComplete)
        Release(s);
    KemMutexUnlock(LockOf(s));
    // Pairs retired by Release are freed only after the unlock, because a keep-alive callback
    // waiting for that lock still uses its pair.
    FreeRetired(s);
    AfterUnlock(s);
    RefreshMarks(s);
    EvaluateChecking(s);
    KemCallbackGuardLeave(&s->guard);
}

// Takes a pair apart and frees it. The slot is unregistered and the guard closed first, to cut off
// late callbacks; the framer goes after the connection that was opened with it. No list or counter
// is touched, so the pair must already be out of the check list, or never have entered it, as when
// AddCheck fails.
void DestroyPair(KemIceMediaStream* s, KemIceCandidatePair* p)
{
    SlotUnregister(s, &p->request);
    KemCallbackGuardClose(&p->guard);
    KemTimerDestruct(&p->keepAliveTimer);
    if (p->connection)
    {
        KemStunEndpointCloseConnection(&p->local->endpoint, p->connection);
        p->connection = nullptr;
    }
    KemRtpStreamFramerDestruct(&p->framer);
    SlotClear(&p->request);
    KemDataBufferDestruct(&p->request.transactionId);
    KemCallbackGuardDestruct(&p->guard);
    KemAllocatorDeallocate(s->allocator, p, sizeof *p);
}

// Tells whether this stream has a pair with the given foundations while it is checking. The state
// of the pair doesn't matter, so a failed one counts too. Remote foundations beginning with '!'
// don't match. No lock is taken here.
bool HasCheckWithFoundations(KemIceSessionStream* base, const char* local, const char* remote)
{
    auto* s = reinterpret_cast<KemIceMediaStream*>(base);
    if (s->checkingState != KemIceStateRunning)
        return false;
    for (uint32_t c = 1; c <= s->componentCount; ++c)
    {
        KemIceComponent* comp = ComponentOf(s, c);
        for (uint32_t i = 0; i < Count(&comp->pairs); ++i)
        {
            auto* p = ItemAt<KemIceCandidatePair>(&comp->pairs, i);
            const char* rf = FoundationOf(&p->remote->address);
            if (rf[0] != '!' && strcmp(FoundationOf(&p->local->address), local) == 0 && strcmp(rf, remote) == 0)
                return true;
        }
    }
    return false;
}

// Moves Frozen pairs with these two foundations to Waiting in all components, so that
// ChooseNextCheck takes them before those still Frozen. Pairs in other states stay as they are. It
// takes no lock itself; CheckResponse calls it directly in the middle of handling an answer.
void UnfreezeFoundationPair(KemIceSessionStream* base, const char* local, const char* remote)
{
    auto* s = reinterpret_cast<KemIceMediaStream*>(base);
    for (uint32_t c = 1; c <= s->componentCount; ++c)
    {
        KemIceComponent* comp = ComponentOf(s, c);
        for (uint32_t i = 0; i < Count(&comp->pairs); ++i)
        {
            auto* p = ItemAt<KemIceCandidatePair>(&comp->pairs, i);
            if (p->state == KemIcePairFrozen && strcmp(FoundationOf(&p->local->address), local) == 0 &&
                strcmp(FoundationOf(&p->remote->address), remote) == 0)
                ChangeCheckState(s, p, KemIcePairWaiting);
        }
    }
}

} // namespace KemIceStreamInternal

// Gives the address the pair's checks are sent to, which can differ from the remote candidate's
// own through NAT64 or a scope. The caller destructs out after a true return only.
bool KemIceCandidatePairGetDestination(const KemIceCandidatePair* pair, KemTransportAddress* out)
{
    return BuildDestination(pair, out);
}

bool KemIceMediaStreamStartConnectivityChecking(KemIceMediaStream* stream, KemIceMediaStreamCheckingFunc callback,
                                                void* data)
{
    return StartChecking(stream, callback, data);
}
