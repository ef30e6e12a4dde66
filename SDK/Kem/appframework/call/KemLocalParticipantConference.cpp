// The conference of a call: the client conference built when a conference call connects,
// its membership over the call's session, its events turned into the participant's
// callbacks and call states, and conference generic data.
#include <cstring>

#include "Cmcp/KemCmcpMembership.h"
#include "Os/KemLog.h"
#include "Client/KemClientMediaSessionSources.h"
#include "appframework/call/KemLocalParticipantInternal.h"

using namespace kem_local_participant;

namespace
{
// The cast works because base is the first member of KemLocalParticipantConferenceOwner: the
// address StartConference hands over, &lp->conferenceOwner.base, is also the address of the whole
// struct. Moving base would break every owner operation here.
KemLocalParticipant* Owner(KemClientConferenceOwner* o)
{
    return reinterpret_cast<KemLocalParticipantConferenceOwner*>(o)->owner;
}

KemLocalParticipant* Lp(void* userData)
{
    return static_cast<KemLocalParticipant*>(userData);
}

// The participant's current conference is c (under the lock).
bool IsCurrent(KemLocalParticipant* lp, KemClientConference* c)
{
    return lp->conference == c;
}

// The same, taking the lock.
bool IsCurrentConference(KemLocalParticipant* lp, KemClientConference* c)
{
    KemMutexGuard g(&lp->lock);
    return IsCurrent(lp, c);
}

// Builds the membership over the call's own session. Null when there is no cmcp stack, the call is
// not CONNECTED, or it has no session.
KemCmcpMembershipHandle* CreateMembership(KemClientConferenceOwner* o, KemClientConference*, const char* uri,
                                          KemCmcpMembershipListener* listener)
{
    KemLocalParticipant* lp = Owner(o);
    Guard in(lp);
    if (!in || !lp->signaling.cmcp)
        return nullptr;
    KemScipSessionHandle* s;
    {
        KemMutexGuard g(&lp->lock);
        if (lp->state != KemLocalParticipantConnected || !lp->session)
            return nullptr;
        s = lp->session;
        // The reference is taken under the lock, so the session stays valid after unlocking even
        // if another thread ends the call while the membership is being created.
        KemScipSessionAddReference(s);
    }
    KemCmcpMembershipHandle* m = KemCmcpSignalingStackCreateMembership(lp->signaling.cmcp, uri, s, listener, nullptr);
    KemScipSessionRelease(s);
    return m;
}

// Nothing to give back: CreateMembership has already dropped its session reference.
void MembershipReleased(KemClientConferenceOwner*, KemClientConference*) {}

// A participant event of the conference to one of the participant's callback slots.
typedef void (*ParticipantSlot)(KemLocalParticipant*, KemRemoteParticipant*, void*);
// Works on a local copy of the callback table and calls the slot without lp->lock, so the
// application may call back into the participant from it.
void ToParticipantSlot(KemClientConferenceOwner* o, KemRemoteParticipant* p, ParticipantSlot Callbacks::*slot)
{
    KemLocalParticipant* lp = Owner(o);
    Guard in(lp);
    Callbacks cb = GetCallbacks(lp);
    if (in && cb.*slot)
        (cb.*slot)(lp, p, lp->userData);
}

void ParticipantAdded(KemClientConferenceOwner* o, KemClientConference*, const KemClientConferenceParticipantChange* ch)
{
    ToParticipantSlot(o, ch->participant, &Callbacks::participantJoined);
}

void ParticipantRemoved(KemClientConferenceOwner* o, KemClientConference*,
                        const KemClientConferenceParticipantChange* ch)
{
    ToParticipantSlot(o, ch->participant, &Callbacks::participantLeft);
}

// Cannot go through ToParticipantSlot: this slot gets the whole change record, as a const void*
// that the application must read as a KemClientConferenceParticipantChange.
void ParticipantUpdated(KemClientConferenceOwner* o, KemClientConference*,
                        const KemClientConferenceParticipantChange* ch)
{
    KemLocalParticipant* lp = Owner(o);
    Guard in(lp);
    Callbacks cb = GetCallbacks(lp);
    if (in && cb.participantChanged)
        cb.participantChanged(lp, ch, lp->userData);
}

// A source event of the conference to one of the participant's callback slots.
typedef void (*SourceSlot)(KemLocalParticipant*, KemRemoteParticipant*, KemRemoteSource*, void*);
// The participant passed on is the source's own, so the source must still be attached to it when
// the event arrives, also for a removal.
void ToSourceSlot(KemClientConferenceOwner* o, KemRemoteSource* s, SourceSlot Callbacks::*slot)
{
    KemLocalParticipant* lp = Owner(o);
    Guard in(lp);
    Callbacks cb = GetCallbacks(lp);
    if (in && cb.*slot)
        (cb.*slot)(lp, s->participant, s, lp->userData);
}

// A member's source is reported once its receiver exists, and gone once the receiver is.
void SourceAdded(KemClientConferenceOwner* o, KemClientConference*, KemRemoteSource* s)
{
    KemLocalParticipant* lp = Owner(o);
    Guard in(lp);
    // When the receiver cannot be registered, the application is not told that the source was
    // added.
    if (in && RegisterRemoteSource(lp, s))
        ToSourceSlot(o, s, &Callbacks::remoteSourceAdded);
}

void SourceRemoved(KemClientConferenceOwner* o, KemClientConference*, KemRemoteSource* s)
{
    KemLocalParticipant* lp = Owner(o);
    Guard in(lp);
    if (!in)
        return;
    UnregisterRemoteSource(lp, s);
    ToSourceSlot(o, s, &Callbacks::remoteSourceRemoved);
}

void SourceUpdated(KemClientConferenceOwner* o, KemClientConference*, KemRemoteSource* s)
{
    ToSourceSlot(o, s, &Callbacks::remoteSourceChanged);
}

bool IsLocalUri(KemClientConferenceOwner* o, const KemUri* uri)
{
    // Called under the conference's lock: reads only what never changes during a call.
    KemLocalParticipant* lp = Owner(o);
    // Walking the list without lp->lock relies on KemLocalParticipantSetLocalUri refusing to
    // change it during a call. A match with one URI of the list is enough.
    for (const KemUri* u = lp->localUris.begin; u != lp->localUris.end; ++u)
        if (KemUriEqual(u, uri))
            return true;
    return false;
}

// Left empty on purpose of the table: the conference's request changes nothing about the local
// sources or their senders.
void DisableSenders(KemClientConferenceOwner*, KemClientConference*) {}

// The callback gets the participant and the data value kept with the source, not a source pointer,
// so the application has to recognise the source by that data.
void SourceDestroyed(KemClientConferenceOwner* o, KemRemoteParticipant* p, void* data)
{
    KemLocalParticipant* lp = Owner(o);
    Callbacks cb = GetCallbacks(lp);
    if (cb.remoteSourceDestroyed)
        cb.remoteSourceDestroyed(lp, p, data, lp->userData);
}

// Filled by position, so the order must match KemClientConferenceOwnerOps. The three participant
// operations share one signature, as do the three source operations; swapping two of them would
// still compile and report the wrong event.
const KemClientConferenceOwnerOps kOwnerOps = {CreateMembership, MembershipReleased, ParticipantAdded,
                                               ParticipantRemoved, ParticipantUpdated, SourceAdded,
                                               SourceRemoved,     SourceUpdated,      IsLocalUri,
                                               DisableSenders,    SourceDestroyed};

// Turns the join's outcome into callbacks or into the end of the call. A result for a conference
// that is no longer current, or that comes after the call left CONNECTED, is ignored.
void OnJoinResult(KemClientConference* c, uint32_t result, void* ud)
{
    KemLocalParticipant* lp = Lp(ud);
    Guard in(lp);
    if (!in)
        return;
    bool incoming;
    {
        KemMutexGuard g(&lp->lock);
        if (!IsCurrent(lp, c) || lp->state != KemLocalParticipantConnected)
            return;
        // The callbacks below run unlocked and may leave the call. This count puts off its
        // finalisation until OperationDone.
        ++lp->pending;
        incoming = lp->conferenceIncoming;
    }
    if (result == KemCmcpJoinJoined)
    {
        Callbacks cb = GetCallbacks(lp);
        // A conference that was joined reports callConnected with flag 1 and then
        // conferenceJoined; one that was answered reports only conferenceJoined from here.
        if (!incoming && cb.callConnected)
            cb.callConnected(lp, 1, lp->userData);
        if (cb.conferenceJoined)
            cb.conferenceJoined(lp, lp->userData);
    }
    else
    {
        KEM_LOG_INFO(Category(), "Conference join refused with result %u", result);
        // Disconnect runs while this operation's count is still held, so finalisation can happen
        // at the earliest in the OperationDone below.
        Disconnect(lp, true, KemLocalParticipantEndReasonOfJoinResult(result));
    }
    OperationDone(lp);
}

// Second half of leaving a conference: the session is terminated only after the conference has
// answered the leave. The result value is ignored, so a failed leave ends the session too.
void OnLeaveResult(KemClientConference* c, uint8_t, void* ud)
{
    KemLocalParticipant* lp = Lp(ud);
    Guard in(lp);
    if (!in)
        return;
    {
        KemMutexGuard g(&lp->lock);
        // leavePending lets one result through. A repeated one finds it 0 and returns, otherwise
        // the leave's single count would be given back twice.
        if (!IsCurrent(lp, c) || !lp->leavePending)
            return;
        // The leave's count turns into this operation's while the session is terminated.
        lp->leavePending = 0;
        KEM_LOG_INFO(Category(), "Conference leave completed, terminating the session");
    }
    TerminateSession(lp);
    // Gives back the count taken for the leave, which is why this method does not raise pending
    // itself. It must follow TerminateSession, or the call could be finalised before its session
    // is told to end.
    OperationDone(lp);
}

void OnTerminated(KemClientConference* c, uint32_t code, void* ud)
{
    KemLocalParticipant* lp = Lp(ud);
    Guard in(lp);
    if (!in || !IsCurrentConference(lp, c))
        return;
    // Maps the conference's code to an end reason: 0 gives 2, 2 gives 5, and the rest give 9, so
    // code 1 ends the call with reason 9.
    Disconnect(lp, true, code == 0 ? 2 : code == 2 ? 5 : 9);
}

void OnSelectionChanged(KemClientConference* c, KemRemoteParticipant* const* participants, const uint32_t* oldGen,
                        const uint32_t* newGen, uint32_t count, uint32_t total, void* ud)
{
    KemLocalParticipant* lp = Lp(ud);
    Guard in(lp);
    // The last call's conference is kept as previousConference for a while, so an event may come
    // from it; such an event must not be reported as the current call's.
    if (!in || !IsCurrentConference(lp, c))
        return;
    Callbacks cb = GetCallbacks(lp);
    if (cb.selectionChanged)
        cb.selectionChanged(lp, participants, oldGen, newGen, count, total, lp->userData);
}

// The protocol argument serves as the data id for the application; the unnamed argument after
// source is not used.
void OnGenericData(KemClientConference* c, const char* source, const char*, const char* protocol,
                   const char* content, void* ud)
{
    KemLocalParticipant* lp = Lp(ud);
    Guard in(lp);
    // The limits are inclusive: an id of 64 bytes and a body of 262144 bytes pass, one byte more
    // is dropped. A missing body is accepted, a missing id is not.
    if (!in || !protocol || strlen(protocol) > KEM_LOCAL_PARTICIPANT_MAX_DATA_ID ||
        (content && strlen(content) > KEM_LOCAL_PARTICIPANT_MAX_GENERIC_BODY))
    {
        KEM_LOG_WARNING(Category(), "Dropping conference generic data with a bad id or an oversized body");
        return;
    }
    if (!IsCurrentConference(lp, c))
        return;
    Callbacks cb = GetCallbacks(lp);
    // The application sees a null source id when the sender is absent or empty, and an empty
    // string in place of a null body, so it can read the text without a null check.
    if (cb.conferenceGenericData)
        cb.conferenceGenericData(lp, source && *source ? source : nullptr, protocol, content ? content : "",
                                 lp->userData);
}
} // namespace

namespace kem_local_participant
{
const KemClientConferenceOwnerOps* ConferenceOwnerOps()
{
    return &kOwnerOps;
}

// Builds, configures, installs and then starts the conference. False means no memory, a failed
// construction or a refused start; a call that ended in the meantime counts as true.
bool StartConference(KemLocalParticipant* lp, const char* conferenceUri, bool incoming)
{
    void* block = KemAllocatorAllocate(lp->allocator, (uint32_t)sizeof(KemClientConference));
    if (!block)
        return false;
    KemClientConference* c = static_cast<KemClientConference*>(block);
    // After a failed construction only the raw block is freed; DestroyConference would run the
    // destructor on an object that was not built.
    if (!KemClientConferenceConstruct(c, conferenceUri, lp, &lp->conferenceOwner.base, lp->allocator))
    {
        KemAllocatorDeallocate(lp->allocator, block, (uint32_t)sizeof(KemClientConference));
        return false;
    }
    KemClientConferenceCallbacks cb = {};
    cb.onJoinResult = OnJoinResult;
    cb.onLeaveResult = OnLeaveResult;
    cb.onTerminated = OnTerminated;
    cb.onSelectionChanged = OnSelectionChanged;
    cb.onGenericData = OnGenericData;
    KemClientConferenceSetCallbacks(c, &cb);
    uint32_t places;
    {
        KemMutexGuard g(&lp->lock);
        // KemLocalParticipantSetSelectedParticipantCount reaches only an installed conference, so
        // a count chosen before this call has to be applied here.
        places = lp->selectedCount;
    }
    KemClientConferenceSetSelectedParticipantListSize(c, places);
    bool current;
    {
        KemMutexGuard g(&lp->lock);
        // The state is checked again because the lock was free while the conference was built.
        // Requiring lp->conference to be null keeps an installed conference from being overwritten
        // and lost.
        current = lp->state == KemLocalParticipantConnected && !lp->conference;
        if (current)
        {
            // Installed before the start, because the event handlers drop whatever comes from a
            // conference that is not current; a join result arriving during the start would
            // otherwise be lost.
            lp->conference = c;
            lp->conferenceIncoming = incoming;
        }
    }
    if (!current)
    {
        // The call ended meanwhile: nothing to follow.
        DestroyConference(lp, c);
        return true;
    }
    // When the start is refused, c stays installed as lp->conference and still belongs to the
    // participant, so the caller must not destroy it on false.
    return KemClientConferenceStart(c);
}

// Takes no pending count of its own, so the caller must hold one while the conference is used
// outside the lock. False when there is no conference or it refuses the leave; no leave result
// should then be waited for.
bool LeaveConference(KemLocalParticipant* lp)
{
    KemClientConference* c;
    {
        KemMutexGuard g(&lp->lock);
        c = lp->conference;
    }
    return c && KemClientConferenceLeave(c);
}

// Accepts null. The conference must come from lp->allocator with exactly this size, as
// StartConference allocates it, and no pointer to it may remain in lp.
void DestroyConference(KemLocalParticipant* lp, KemClientConference* c)
{
    if (!c)
        return;
    KemClientConferenceDestruct(c);
    KemAllocatorDeallocate(lp->allocator, c, (uint32_t)sizeof(KemClientConference));
}
} // namespace kem_local_participant

// Sends under the first local URI as the source. Arguments are checked before the call's state, so
// a null body gives 3 even when no conference runs, while an empty body is allowed.
uint32_t KemLocalParticipantSendConferenceGenericData(KemLocalParticipant* lp, KemRemoteParticipant* destination,
                                                      const char* dataId, const char* body)
{
    Guard in(lp);
    if (!in)
        return 2;
    if (!dataId || !*dataId || strlen(dataId) > KEM_LOCAL_PARTICIPANT_MAX_DATA_ID || !body ||
        strlen(body) > KEM_LOCAL_PARTICIPANT_MAX_GENERIC_BODY)
        return 3;
    KemClientConference* c;
    {
        KemMutexGuard g(&lp->lock);
        if (lp->state != KemLocalParticipantConnected || !lp->conference)
            return 2;
        c = lp->conference;
        ++lp->pending;
    }
    KemString source, dest;
    KemStringConstructDefault(&source, lp->allocator);
    KemStringConstructDefault(&dest, lp->allocator);
    // The chain stops at the first failure: if a URI cannot be written out, nothing is sent and
    // the result is 3. Both strings are destructed on either path.
    bool ok = KemUriToString(lp->localUris.begin, &source) &&
              (!destination || KemUriToString(&destination->uri, &dest)) &&
              KemClientConferenceSendGenericData(c, KemStringGetCStr(&source),
                                                 destination ? KemStringGetCStr(&dest) : nullptr, dataId, body);
    KemStringDestruct(&source);
    KemStringDestruct(&dest);
    OperationDone(lp);
    return ok ? 0 : 3;
}

namespace
{
// Runs fn on the call's conference while CONNECTED with one, holding a pending count so that
// the conference outlives the call into it; false (nothing sent) otherwise.
template <class F>
bool WithConference(KemLocalParticipant* lp, F fn)
{
    Guard in(lp);
    if (!in)
        return false;
    KemClientConference* c;
    {
        KemMutexGuard g(&lp->lock);
        if (lp->state != KemLocalParticipantConnected || !lp->conference)
            return false;
        c = lp->conference;
        ++lp->pending;
    }
    bool ok = fn(c);
    // If the call began to end while fn ran, this may be the last count and finalise the call, so
    // c must not be touched afterwards.
    OperationDone(lp);
    return ok;
}
} // namespace

bool KemLocalParticipantSetSelectionMode(KemLocalParticipant* lp, uint32_t mode)
{
    return WithConference(lp, [mode](KemClientConference* c) {
        KemClientConferenceSetSelfViewLoopbackPolicy(c, mode == 1 || mode == 2 ? mode : 0);
        // True says only that the policy was handed to a connected conference, not that the far
        // end applied it.
        return true;
    });
}

bool KemLocalParticipantSetConferenceFlag(KemLocalParticipant* lp, uint32_t flag)
{
    return WithConference(lp, [flag](KemClientConference* c) {
        KemClientConferenceSetPolicyFlag(c, flag);
        return true;
    });
}

bool KemLocalParticipantSetShowParameters(KemLocalParticipant* lp, const uint32_t* ids, const uint8_t* activeFlags,
                                          bool defaultActive, const KemShowParameters* parameters, uint32_t count,
                                          bool includeUnused)
{
    // Capturing by reference is fine because WithConference runs the lambda before it returns; the
    // caller's arrays need to stay valid only for the duration of this call.
    return WithConference(lp, [&](KemClientConference* c) {
        return KemClientConferenceRequestVideo(c, ids, activeFlags, defaultActive, parameters, count, includeUnused);
    });
}

bool KemLocalParticipantSetConferenceMode(KemLocalParticipant* lp, uint32_t value)
{
    return WithConference(lp, [value](KemClientConference* c) { return KemClientConferenceSetAudioSelection(c, value); });
}

// The count is stored in whatever state the call is in and outlives it, since StartConference
// reads it for each new conference.
void KemLocalParticipantSetSelectedParticipantCount(KemLocalParticipant* lp, uint32_t count)
{
    Guard in(lp);
    if (!in)
        return;
    KemClientConference* c = nullptr;
    {
        KemMutexGuard g(&lp->lock);
        lp->selectedCount = count;
        // The pending count is raised only when there is a conference to tell, and c being set
        // marks that, so OperationDone below matches it exactly.
        if (lp->state == KemLocalParticipantConnected && lp->conference)
        {
            c = lp->conference;
            ++lp->pending;
        }
    }
    if (c)
    {
        KemClientConferenceSetSelectedParticipantListSize(c, count);
        OperationDone(lp);
    }
}

void KemLocalParticipantGetRemoteParticipants(KemLocalParticipant* lp, KemVector_KemVoidPtr* out)
{
    Guard in(lp);
    if (!in)
        return;
    KemClientConference* c = nullptr;
    {
        KemMutexGuard g(&lp->lock);
        if (lp->state != KemLocalParticipantConnected)
            return;
        if (lp->peer)
        {
            void* v = lp->peer;
            // The reference is added only once the pointer is stored; after a failed push nobody
            // would release it. The participant's own reference keeps the peer alive meanwhile, as
            // the lock is held.
            if (KemVector_KemVoidPtrPushBack(out, &v))
                KemRemoteParticipantAddReference(lp->peer);
            return;
        }
        c = lp->conference;
        if (!c)
            return;
        ++lp->pending; // keeps the conference while it is asked
    }
    KemClientConferenceGetRemoteParticipants(c, out);
    OperationDone(lp);
}

// Members may come and go between two calls, so counting index up until null can skip or repeat
// one. GetRemoteParticipants collects them in a single request instead.
KemRemoteParticipant* KemLocalParticipantGetRemoteParticipantAt(KemLocalParticipant* lp, uint32_t index)
{
    Guard in(lp);
    if (!in)
        return nullptr;
    KemClientConference* c = nullptr;
    {
        KemMutexGuard g(&lp->lock);
        if (lp->state != KemLocalParticipantConnected)
            return nullptr;
        if (lp->peer)
        {
            // A point-to-point call has a single entry: index 0 is the peer, index 1 and above
            // give null.
            if (index != 0)
                return nullptr;
            KemRemoteParticipantAddReference(lp->peer);
            return lp->peer;
        }
        c = lp->conference;
        if (!c)
            return nullptr;
        ++lp->pending; // keeps the conference while it is asked
    }
    KemRemoteParticipant* p = KemClientConferenceGetRemoteParticipantAt(c, index);
    OperationDone(lp);
    return p;
}

// Does not look at the call's state: the caller's reference must keep p alive, and a member's
// conference must still exist because its lock is used.
void KemLocalParticipantGetRemoteSources(KemLocalParticipant* lp, KemRemoteParticipant* p, KemVector_KemVoidPtr* out)
{
    if (!p)
        return;
    // A member's conference lock wins even when lp is given; lp's lock serves only a participant
    // without a conference. With neither, the list cannot be read consistently and nothing is
    // appended.
    KemMutex* lock = p->conference ? &p->conference->lock : lp ? &lp->lock : nullptr;
    if (!lock)
        return;
    KemMutexGuard g(lock);
    for (uint32_t i = 0; i < KemVector_KemVoidPtrSize(&p->sources); ++i)
    {
        void* s = *KemVector_KemVoidPtrAt(&p->sources, i);
        // Referenced while the lock is still held, so a source cannot be removed and released
        // between being copied and being counted. A source that does not fit is left out and the
        // loop goes on.
        if (KemVector_KemVoidPtrPushBack(out, &s))
            KemRemoteSourceAddReference(static_cast<KemRemoteSource*>(s));
    }
}

namespace
{
enum SourceRequest
{
    kShow = 0,
    kRelease = 1,
    kHide = 2
};

// Finds the route under the lock and sends the request outside it. Exactly one of s and c is set
// past the lock: s for the peer's source, c for a conference member's.
bool RouteSourceRequest(KemLocalParticipant* lp, KemRemoteSource* source, SourceRequest kind,
                        const KemShowParameters* parameters)
{
    Guard in(lp);
    if (!in || !source)
        return false;
    KemClientConference* c = nullptr;
    KemScipSessionHandle* s = nullptr;
    {
        KemMutexGuard g(&lp->lock);
        if (lp->state != KemLocalParticipantConnected)
            return false;
        // Comparing with the current peer and conference also refuses a source the application
        // kept from an earlier call, which matches neither.
        if (source->participant && source->participant == lp->peer && lp->session)
        {
            s = lp->session;
            KemScipSessionAddReference(s);
        }
        else if (lp->conference && source->participant && source->participant->conference == lp->conference)
            c = lp->conference;
        else
            return false;
        ++lp->pending;
    }
    const uint32_t id = source->source.id;
    bool ok = false;
    // Only a release drops the local decoder, and does so before the far end is asked, so the
    // decoder is gone even when the request is then refused. A hide leaves it in place.
    if (kind == kRelease && lp->hasMedia)
        KemClientMediaSessionRemoveDecoder(&lp->media, id);
    // For the peer, releasing source 7 removes decoder 7 and then sends HideRemoteSource with id
    // 7. A kHide request matches neither branch, so nothing is sent and ok stays false.
    if (s)
    {
        if (kind == kShow)
            ok = s->ops->ShowRemoteSource(s, id, parameters);
        else if (kind == kRelease)
            ok = s->ops->HideRemoteSource(s, id);
        KemScipSessionRelease(s);
    }
    else if (kind == kShow)
        ok = KemClientConferenceRequestSource(c, id, parameters);
    else if (kind == kRelease)
        ok = KemClientConferenceTurnSourceOff(c, id);
    else
        ok = KemClientConferenceShutOffSource(c, id);
    OperationDone(lp);
    return ok;
}
} // namespace

bool KemLocalParticipantRequestRemoteSource(KemLocalParticipant* lp, KemRemoteSource* source,
                                            const KemShowParameters* parameters)
{
    return RouteSourceRequest(lp, source, kShow, parameters);
}

bool KemLocalParticipantReleaseRemoteSource(KemLocalParticipant* lp, KemRemoteSource* source)
{
    // The null parameters are not read: only kShow passes them on.
    return RouteSourceRequest(lp, source, kRelease, nullptr);
}

bool KemLocalParticipantHideRemoteSource(KemLocalParticipant* lp, KemRemoteSource* source)
{
    return RouteSourceRequest(lp, source, kHide, nullptr);
}

KemRemoteParticipant* KemLocalParticipantGetRemoteParticipantByUri(KemLocalParticipant* lp, const KemUri* uri)
{
    Guard in(lp);
    if (!in)
        return nullptr;
    KemClientConference* c;
    {
        KemMutexGuard g(&lp->lock);
        if (lp->state != KemLocalParticipantConnected)
            return nullptr;
        if (lp->peer)
        {
            // With a peer there is no conference to search, so a different URI ends the lookup at
            // once.
            if (!KemUriEqual(&lp->peer->uri, uri))
                return nullptr;
            KemRemoteParticipantAddReference(lp->peer);
            return lp->peer;
        }
        c = lp->conference;
        if (!c)
            return nullptr;
        ++lp->pending;
    }
    KemRemoteParticipant* found = nullptr;
    // found starts as null, and that is what the caller gets when no member matches; the call's
    // own result is not needed.
    KemClientConferenceFindRemoteParticipant(c, &found, uri);
    OperationDone(lp);
    return found;
}

bool KemLocalParticipantGetConferenceName(KemLocalParticipant* lp, char* buffer, size_t size)
{
    Guard in(lp);
    if (!in || !buffer || !size)
        return false;
    // No pending count is taken here. Holding the lock through the copy is what keeps
    // lp->conference from being replaced while its string is read. On false the buffer is left as
    // it was.
    KemMutexGuard g(&lp->lock);
    if (lp->state != KemLocalParticipantConnected || !lp->conference)
        return false;
    // The name is fixed when the conference is built.
    KemCStrLCopy(buffer, KemStringGetCStr(&lp->conference->conferenceUri), size);
    return true;
}
