// kem: own-translation-unit (its file-local names meet those of another file of the module)
#include <cstring>
#include <new>

#include "ProtocolStack/KemProtocolResult.h"
#include "Signaling/KemScelTranslation.h"
#include "Signaling/KemScipSessionDialogInternal.h"
#include "Transport/KemTransportManager.h"

using namespace kem_scip_session;

// Runs sessions on top of a signaling dialog: builds them for outgoing calls or arriving commands,
// sends their commands, and ends them. A host hooks into the signaling stack to create incoming
// sessions and maps target URIs to listeners, while callers hold a handle whose operations table
// leads back into the functions here. Sending operations choose the next state under the session
// lock, release it and pass a command body to the dialog; the reply then reaches an ack function,
// which settles the step or ends the session through DoTerminate. Counted sends keep a terminate
// from overtaking a command already decided. Releasing the last session reference runs Destroy.
struct KemScipSessionHostListener
{
    // Newest first, because KemScipSessionHostSetListener inserts at the head. The host's lock
    // guards the chain while sessions are being created and listeners changed.
    KemScipSessionHostListener* next;
    // An owned copy of the key, destructed with the record. It is unique in the list, since
    // setting a listener for a URI already present updates that record instead of adding one.
    KemString toUri;
    // Borrowed: removing the record or destructing the host leaves the listener object alone, so
    // its owner has to keep it alive. Not null for a record in the list, as setting null removes
    // the record.
    KemScipSessionListener* listener;
};

namespace
{
// Indexed by the numeric state, so the order must follow the state constants. The ten entries
// cover 0 to 9, with 8 reading "terminating"; a state inserted in the middle needs its name at the
// same place or the later ones are logged wrongly.
const char* const kStateNames[] = {"idle",
                                   "initiating",
                                   "wait remote accept",
                                   "authorizing",
                                   "wait local answer",
                                   "wait local accept",
                                   "delay accept",
                                   "active",
                                   "terminating",
                                   "terminated"};
// Serves both the incoming and the outgoing update state. The order differs from the session
// states: 2 is "wait local answer" here but "wait remote accept" above, so a value has to be
// looked up in its own table.
const char* const kUpdateStateNames[] = {"idle", "initiating", "wait local answer", "wait local accept",
                                         "wait remote accept"};
// Indexed by the termination reason, 0 to 10. The last entry, 10, names a terminate that ran its
// course and not a failure.
const char* const kReasonNames[] = {"connection failure", "no response",        "protocol violation",
                                    "unauthorized",       "remote busy",        "remote rejected",
                                    "remote terminated",  "session expired",    "misc local error",
                                    "misc remote error",  "terminate completed"};

// N is deduced from the array, so the bound follows a table that grows. With the ten state names,
// 9 gives "terminated" and 10 gives "unknown" instead of a read past the end.
template <typename T, size_t N> const char* Name(const T (&names)[N], uint32_t value)
{
    return value < N ? names[value] : "unknown";
}

// Steps back from the embedded handle to the session around it. This holds only for the handle
// member itself: a copied handle struct would yield a pointer to unrelated memory, and null is not
// caught.
KemScipSession* FromHandle(KemScipSessionHandle* h)
{
    return reinterpret_cast<KemScipSession*>(reinterpret_cast<char*>(h) - offsetof(KemScipSession, handle));
}

// The same step back as FromHandle, from the reference counter. The release callback is given
// nothing but the counter, so this is how Destroy finds the object to free.
KemScipSession* FromRef(KemRefCountedInit* r)
{
    return reinterpret_cast<KemScipSession*>(reinterpret_cast<char*>(r) - offsetof(KemScipSession, ref));
}

// Runs when the last session reference goes. The timer is taken down first because its callback
// works on the rest of the session, and the lock near the end because it guards the other members.
// Every member must be constructed by then, which is why Construct fills them all before its first
// step that can fail late.
void Destroy(KemRefCountedInit* header)
{
    KemScipSession* s = FromRef(header);
    KemTimerDestruct(&s->setupTimer);
    KemStringDestruct(&s->remoteEndpointId);
    KemStringDestruct(&s->localEndpointId);
    KemVector_KemProtocolIdentityDestruct(&s->localIdentities);
    KemVector_KemProtocolIdentityDestruct(&s->remoteIdentities);
    KemStringDestruct(&s->toUri);
    KemStringDestruct(&s->remoteUri);
    KemStringDestruct(&s->remoteDisplayText);
    KemStringDestruct(&s->localDisplayText);
    KemMediaCapabilitiesDestruct(&s->remoteCapabilities);
    KemMediaCapabilitiesDestruct(&s->localCapabilities);
    KemScipDialogDestruct(&s->dialog);
    KemSessionEntryGateClose(&s->gate);
    KemSessionEntryGateDestruct(&s->gate);
    KemMutexDestruct(&s->lock);
    // Copied out before the destructor runs, since the pointer lives in the very memory that is
    // about to be freed.
    KemAllocator* a = s->allocator;
    s->~KemScipSession();
    KemAllocatorDeallocate(a, s, sizeof *s);
}

// Called by the dialog when the periodic refresh does not get through. The session ends on this
// side with a report to the listener; DoTerminate sends no terminate command to the peer.
void RefreshFailed(KemScipDialog* dialog, KemRemoteEntity*)
{
    KemScipSession* s = FromDialog(dialog);
    KEM_LOG_WARNING(Category(),
                    "Session refresh failed for session [%u/%u/%s] towards %s, Terminating the session",
                    LocalNumber(s), RemoteNumber(s), Direction(s), RemoteName(s));
    DoTerminate(s, KemScipSessionReasonSessionExpired, true);
}

// An incoming session nobody took up leaves the table instead of staying there for good.
void SetupTimerExpired(KemTimer*, void* data)
{
    KemScipSession* s = static_cast<KemScipSession*>(data);
    KemMutexLock(&s->lock);
    // Both conditions count: a session that already has a listener is somebody's to finish, and
    // one past authorizing has been taken up by an answer or an accept. An outgoing session has
    // left idle once Initiate ran.
    const bool stuck = (s->state == KemScipSessionStateIdle || s->state == KemScipSessionStateAuthorizing) &&
                       s->listener == nullptr;
    KemMutexUnlock(&s->lock);
    if (!stuck)
        return;
    KEM_LOG_INFO(Category(), "Removing session [%u/%u/%s] from %s that was never set up", LocalNumber(s),
                 RemoteNumber(s), Direction(s), RemoteName(s));
    // No report, because the check above found no listener to tell. The lock was released before,
    // as DoTerminate takes it itself.
    DoTerminate(s, KemScipSessionReasonMiscLocalError, false);
}

// Declared ahead of its definition because Construct needs the address, while the table needs the
// operations. The table is filled by position, so its entries must stay in the member order of
// KemScipSessionOps.
extern const KemScipSessionOps kOps;
// Commands arriving on a session's dialog are handed to this callback. The record is static, so
// its address stays good for as long as a dialog refers to it.
const KemScipDialogCallbacks kDialogCallbacks = {&KemScipSessionProcessCommand};

// Builds the session with its dialog (one entry reference for the caller, who puts it into
// the table). Null, everything released, on failure.
KemScipSession* Construct(KemScipSessionHost* host, const char* remoteUri, KemRemoteEntity* remote,
                          KemScipSessionListener* listener)
{
    // The session takes its allocator and timer manager from the stack, not from the host's own
    // allocator. Destroy frees with the allocator stored in the session, so the two ends match.
    KemScipSignalingStack* stack = host->stack;
    KemAllocator* a = stack->allocator;
    void* block = KemAllocatorAllocate(a, sizeof(KemScipSession));
    if (!block)
        return nullptr;
    KemScipSession* s = new (block) KemScipSession;
    s->allocator = a;
    if (!KemMutexConstruct(&s->lock))
    {
        // Up to the dialog, each failure undoes by hand exactly what was built so far, in reverse
        // order. Destroy can't be used yet, because it would destruct strings, vectors and a timer
        // that do not exist.
        KemAllocatorDeallocate(a, block, sizeof(KemScipSession));
        return nullptr;
    }
    // The entry's link to the session; the entry drops it when its last reference goes.
    KemRefCountedInitConstruct(&s->ref, &Destroy);
    if (!KemSessionEntryGateConstruct(&s->gate, false, a))
    {
        KemMutexDestruct(&s->lock);
        KemAllocatorDeallocate(a, block, sizeof(KemScipSession));
        return nullptr;
    }
    // The handle carries pointers to the counter and the operations, so a caller can count
    // references and call operations knowing nothing of the session's layout.
    s->handle.ref = &s->ref;
    s->handle.ops = &kOps;
    s->handle.user = 0;
    // This is the turning point of the cleanup: once the dialog stands, it owns the link to the
    // session, and later failures go through its entry reference instead of the manual undo.
    if (!KemScipDialogConstruct(&s->dialog, &s->ref, remote, stack, &kDialogCallbacks))
    {
        KemSessionEntryGateClose(&s->gate);
        KemSessionEntryGateDestruct(&s->gate);
        KemMutexDestruct(&s->lock);
        KemAllocatorDeallocate(a, block, sizeof(KemScipSession));
        return nullptr;
    }
    // These members are all constructed before any further failure is looked at, because the
    // cleanup from here on runs Destroy, which destructs each of them without asking whether it
    // was set up.
    KemMediaCapabilitiesConstruct(&s->localCapabilities, a);
    KemMediaCapabilitiesConstruct(&s->remoteCapabilities, a);
    KemStringConstructDefault(&s->localDisplayText, a);
    KemStringConstructDefault(&s->remoteDisplayText, a);
    KemStringConstructDefault(&s->remoteUri, a);
    KemStringConstructDefault(&s->toUri, a);
    KemVector_KemProtocolIdentityConstructDefault(&s->remoteIdentities, a);
    KemVector_KemProtocolIdentityConstructDefault(&s->localIdentities, a);
    KemStringConstructDefault(&s->localEndpointId, a);
    KemStringConstructDefault(&s->remoteEndpointId, a);
    s->state = KemScipSessionStateIdle;
    s->incomingUpdateState = KemScipSessionUpdateIdle;
    s->outgoingUpdateState = KemScipSessionUpdateIdle;
    s->incomingReinitiate = 0;
    s->outgoingUpdate = 0;
    s->postponed = 0;
    s->deferredTerminate = 0;
    s->sendsInFlight = 0;
    s->terminateHeld = 0;
    // A session counts as incoming until Initiate has sent its command and clears the flag, so
    // Direction reports "incoming" for an outgoing session that has not yet got that far.
    s->incoming = 1;
    s->listener = listener;
    s->stack = stack;
    s->host = host;
    // If the URI assignment below fails, the timer's construction is skipped, yet Destroy still
    // destructs the timer. The zeros give it a defined content in that case instead of whatever
    // the allocation held.
    memset(&s->setupTimer, 0, sizeof s->setupTimer);
    // A null URI is stored as an empty string, so later readers such as RemoteName have a string
    // to work with.
    bool ok = KemStringAssignCStr(&s->remoteUri, remoteUri ? remoteUri : "") != nullptr &&
              KemTimerConstruct(&s->setupTimer, &SetupTimerExpired, s, stack->timerManager) != nullptr;
    if (ok)
    {
        // The refresh: an initiate without capabilities; its display text is the one of now.
        KemScipSessionInitiate refresh;
        KemScipCommandBody body;
        ok = KemScipSessionInitiateConstructCStr(&refresh, KemStringGetCStr(&s->localDisplayText), a) !=
             nullptr;
        if (ok)
        {
            // The same interval is passed to the dialog's refresher in StartRefresher, so the
            // lifetime announced to the peer and the pace of the refreshes are tied to one
            // constant.
            KemScipSessionInitiateSetExpires(&refresh, KEM_SCIP_SESSION_REFRESH_INTERVAL);
            ok = KemScipCommandBodyConstructSessionInitiate(&body, &refresh, a) != nullptr;
            if (ok)
            {
                ok = KemScipDialogSetRefreshCommand(&s->dialog, &body, &RefreshFailed);
                KemScipCommandBodyDestruct(&body);
            }
            KemScipSessionInitiateDestruct(&refresh);
        }
    }
    if (!ok)
    {
        // Drops the entry's only reference, which releases the session.
        KemScipDialogEntryRemoveReference(&s->dialog.entry);
        return nullptr;
    }
    return s;
}

// ---- commands this side sends --------------------------------------------------------

bool BuildLocalScel(KemScipSession* s, KemScelCapabilities* out, uint8_t* focus)
{
    // The conversion runs under the lock so that capabilities and focus come from one setting,
    // even if another thread calls SetLocalCapabilities. The focus is handed out separately
    // because the commands carry it as a flag of their own. It is written on failure too; out may
    // be used only after true.
    KemMutexGuard g(&s->lock);
    *focus = s->localCapabilities.focus;
    return KemScelCapabilitiesConstructFromGeneric(out, &s->localCapabilities, s->allocator) != nullptr;
}

// Sends body (taken over: destructed here) with response; true when handed to the dialog.
bool SendBody(KemScipSession* s, KemScipCommandBody* body, KemScipDialogResponseFunc response, void* data)
{
    // The body is gone after this call whether or not the send worked, so a caller must not
    // destruct it again. What it was built from, and any data for the response, remain the
    // caller's business when false comes back.
    const bool sent = KemScipDialogSendCommand(&s->dialog, body, response, data) != nullptr;
    KemScipCommandBodyDestruct(body);
    return sent;
}

// Reply to an answer. An accepted answer needs nothing more here; a missing reply ends the
// session, as no response or as a protocol violation depending on noResponse. A refusal ends it
// too, except while an incoming re-initiate is being handled.
void OnAnswerAck(KemScipDialog* dialog, const KemScipReply* reply, KemTransaction*, bool noResponse, void*)
{
    KemScipSession* s = FromDialog(dialog);
    uint32_t reason;
    if (!reply)
        reason = noResponse ? KemScipSessionReasonNoResponse : KemScipSessionReasonProtocolViolation;
    else if (reply->result == kOk)
        return;
    else
    {
        // The flag is copied under the lock and the lock released before DoTerminate, which takes
        // it again and calls the listener. Note that the exception covers a refusal only: without
        // any reply the session ends even during a re-initiate.
        KemMutexLock(&s->lock);
        const bool reinitiate = s->incomingReinitiate != 0;
        KemMutexUnlock(&s->lock);
        if (reinitiate)
            return; // a refused answer to a re-initiate leaves the session as it is
        reason = ReasonForResult(reply->result);
    }
    KEM_LOG_DEBUG(Category(), "Terminating session [%u/%u/%s] towards %s on answer nack", LocalNumber(s),
                  RemoteNumber(s), Direction(s), RemoteName(s));
    DoTerminate(s, reason, true);
}

// Reply to a re-initiate sent by SendReinitiate. A success leaves the outgoing markers set, since
// the exchange goes on with the remote answer. A refusal or a missing reply drops the attempt and
// keeps the session running as it was.
void OnReinitiateAck(KemScipDialog* dialog, const KemScipReply* reply, KemTransaction*, bool, void*)
{
    KemScipSession* s = FromDialog(dialog);
    if (reply && reply->result == kOk)
        return; // the answer is awaited
    KemMutexGuard g(&s->lock);
    // With the marker already cleared there is no attempt left to undo, and resetting the update
    // state again could disturb a later one.
    if (!s->outgoingUpdate)
        return;
    s->outgoingUpdate = 0;
    s->outgoingUpdateState = KemScipSessionUpdateIdle;
    if (!reply)
        KEM_LOG_INFO(Category(), "No response received for re-initiate from %s", RemoteName(s));
    else
        KEM_LOG_INFO(Category(), "Received an re-initiate-ack from %s", RemoteName(s));
}

// Reply to an update sent during setup. The pending marker is cleared even without a reply, so a
// lost update does not block later ones; the listener hears of it only if a reply came and the
// update was still pending.
void OnUpdateAck(KemScipDialog* dialog, const KemScipReply* reply, KemTransaction*, bool, void*)
{
    KemScipSession* s = FromDialog(dialog);
    if (reply)
        KEM_LOG_INFO(Category(), "Received an update-ack from %s", RemoteName(s));
    KemMutexLock(&s->lock);
    // Remembered before it is cleared, so that the decision to call the listener can be made after
    // the lock is released.
    const bool pending = s->outgoingUpdate != 0;
    if (pending)
    {
        s->outgoingUpdate = 0;
        s->outgoingUpdateState = KemScipSessionUpdateIdle;
    }
    KemMutexUnlock(&s->lock);
    if (!reply || !pending)
        return;
    // Called after the lock is released, like every other callback.
    CallListener(s,
                 [&](KemScipSessionListener* l)
                 {
                     KEM_LOG_INFO(Category(),
                                  "Calling RemoteUpdated with offer set to FALSE for %s in OnUpdateAck",
                                  RemoteName(s));
                     if (l->ops->RemoteUpdated)
                         l->ops->RemoteUpdated(l, &s->handle, false);
                 });
}

// Reply to an accept that SendAccept sent. Success changes no state, because the session was
// already set active before the accept left; anything else takes that back by ending the session.
void OnAcceptAck(KemScipDialog* dialog, const KemScipReply* reply, KemTransaction*, bool noResponse, void*)
{
    KemScipSession* s = FromDialog(dialog);
    uint32_t reason;
    if (reply && reply->result == kOk)
    {
        KEM_LOG_INFO(Category(), "Received an accept-ack from %s", RemoteName(s));
        return;
    }
    if (reply)
    {
        KEM_LOG_INFO(Category(), "Received an accept-nack from %s", RemoteName(s));
        reason = ReasonForResult(reply->result);
    }
    else
        reason = noResponse ? KemScipSessionReasonNoResponse : KemScipSessionReasonProtocolViolation;
    KEM_LOG_DEBUG(Category(), "Terminating session [%u/%u/%s] towards %s on accept nack", LocalNumber(s),
                  RemoteNumber(s), Direction(s), RemoteName(s));
    DoTerminate(s, reason, true);
}

// Reply to the initiate that opens a session. On success it learns the remote dialog number and
// starts refreshing; the state stays as it is, for the remote answer is still to come. A refusal,
// a missing reply or a terminate requested meanwhile ends the session.
void OnInitiateAck(KemScipDialog* dialog, const KemScipReply* reply, KemTransaction*, bool noResponse, void*)
{
    KemScipSession* s = FromDialog(dialog);
    KemMutexLock(&s->lock);
    // Terminate was called while the initiate was still unanswered. The state is checked along
    // with the flag, so a session that was stopped in between does not report a completed
    // terminate.
    const bool deferred = s->deferredTerminate && s->state == KemScipSessionStateTerminating;
    if (deferred)
        s->deferredTerminate = 0;
    KemMutexUnlock(&s->lock);
    uint32_t reason;
    bool report = true;
    if (deferred)
    {
        KEM_LOG_INFO(
            Category(),
            "Processing a deferred Terminate upon receiving initiate-ack for session [%u/%u/%s] from %s",
            LocalNumber(s), RemoteNumber(s), Direction(s), RemoteName(s));
        // The listener is told directly, whatever the reply says: from the caller's view the
        // terminate it asked for is done.
        CallListener(s,
                     [&](KemScipSessionListener* l)
                     {
                         if (l->ops->TerminateCompleted)
                             l->ops->TerminateCompleted(l, &s->handle);
                     });
        reason = KemScipSessionReasonConnectionFailure;
        // The state is still terminating, so DoTerminate with a report would call
        // TerminateCompleted a second time. The reason set beside it goes to the log only.
        report = false;
    }
    else if (reply && reply->result == kOk)
    {
        const KemProtocolDialogId* id = &reply->base.dialogId;
        // Without the peer's number, later commands could not be matched to its side of the
        // dialog, so a success lacking it is handled as a protocol violation.
        if (KemProtocolDialogIdHasRemote(id))
        {
            KemScipDialogSetRemoteNumber(&s->dialog, id->remote);
            StartRefresher(s);
            KEM_LOG_INFO(Category(), "Received an initiate-ack for session [%u/%u/%s] from %s",
                         LocalNumber(s), RemoteNumber(s), Direction(s), RemoteName(s));
            return;
        }
        reason = KemScipSessionReasonProtocolViolation;
    }
    else if (reply)
    {
        reason = ReasonForResult(reply->result);
        KEM_LOG_INFO(Category(), "Received an initiate-nack for session [%u/%u/%s] from %s", LocalNumber(s),
                     RemoteNumber(s), Direction(s), RemoteName(s));
    }
    else
        reason = noResponse ? KemScipSessionReasonNoResponse : KemScipSessionReasonProtocolViolation;
    KEM_LOG_DEBUG(Category(), "Terminating session [%u/%u/%s] towards %s on initiate nack", LocalNumber(s),
                  RemoteNumber(s), Direction(s), RemoteName(s));
    DoTerminate(s, reason, report);
}

// Reply to the terminate command. Its result is not looked at, and a missing reply counts as well:
// this side wanted to end, so the session is finished either way.
void OnTerminateAck(KemScipDialog* dialog, const KemScipReply*, KemTransaction*, bool, void*)
{
    KemScipSession* s = FromDialog(dialog);
    KemMutexLock(&s->lock);
    const uint32_t old = s->state;
    s->state = KemScipSessionStateTerminated;
    KemMutexUnlock(&s->lock);
    // Compared with the state before the change, so the completion and the removal run once. If
    // Stop or DoTerminate got there first, the old state is terminated and they have already done
    // this work.
    if (old != KemScipSessionStateTerminating)
        return;
    CallListener(s,
                 [&](KemScipSessionListener* l)
                 {
                     if (l->ops->TerminateCompleted)
                         l->ops->TerminateCompleted(l, &s->handle);
                 });
    KemScipDialogStopRefresher(&s->dialog);
    KemScipDialogRemoveFromStack(&s->dialog);
    KEM_LOG_INFO(Category(), "Received an terminate-ack for session [%u/%u/%s] from %s", LocalNumber(s),
                 RemoteNumber(s), Direction(s), RemoteName(s));
}

// Answers an initiate or re-initiate with the local capabilities, and with identities if some are
// set. The capabilities and the text are read under two separate locks, both released before the
// send. The result says only whether the dialog took the command; the peer's verdict arrives in
// OnAnswerAck.
bool SendAnswer(KemScipSession* s)
{
    KemAllocator* a = s->allocator;
    KemScelCapabilities caps;
    uint8_t focus = 0;
    if (!BuildLocalScel(s, &caps, &focus))
        return false;
    KemScipSessionAnswer answer;
    bool ok;
    {
        KemMutexGuard g(&s->lock);
        ok = KemScipSessionAnswerConstructCStr(&answer, KemStringGetCStr(&s->localDisplayText), a) != nullptr;
        if (ok && !KemVector_KemProtocolIdentityEmpty(&s->localIdentities))
            ok = KemScipSessionAnswerSetIdentity(&answer, &s->localIdentities) != nullptr;
    }
    ok = ok && KemScipSessionAnswerSetCapabilities(&answer, &caps) != nullptr;
    if (ok && focus)
        KemScipSessionAnswerSetFocusFlag(&answer, 1);
    // Left unconstructed when an earlier step failed. The chain of "ok &&" makes sure it is
    // neither sent nor destructed in that case, since SendBody alone disposes of it.
    KemScipCommandBody body;
    ok = ok && KemScipCommandBodyConstructSessionAnswer(&body, &answer, a) != nullptr;
    const bool sent = ok && SendBody(s, &body, &OnAnswerAck, nullptr);
    KemScipSessionAnswerDestruct(&answer);
    KemScelCapabilitiesDestruct(&caps);
    if (sent)
        KEM_LOG_INFO(Category(), "Sent an answer to %s", RemoteName(s));
    return sent;
}

// Offers new capabilities within a running session through another initiate command. Unlike the
// first initiate it carries no endpoint id, target or conference list. The caller has set
// outgoingUpdate before, so that OnReinitiateAck finds the marker even if the reply comes before
// this returns.
bool SendReinitiate(KemScipSession* s)
{
    KemAllocator* a = s->allocator;
    KemScelCapabilities caps;
    uint8_t focus = 0;
    if (!BuildLocalScel(s, &caps, &focus))
        return false;
    KemScipSessionInitiate initiate;
    bool ok;
    {
        KemMutexGuard g(&s->lock);
        ok = KemScipSessionInitiateConstructCStr(&initiate, KemStringGetCStr(&s->localDisplayText), a) !=
             nullptr;
    }
    ok = ok && KemScipSessionInitiateSetCapabilities(&initiate, &caps) != nullptr;
    if (ok && focus)
        KemScipSessionInitiateSetFocusFlag(&initiate, 1);
    KemScipCommandBody body;
    ok = ok && KemScipCommandBodyConstructSessionInitiate(&body, &initiate, a) != nullptr;
    const bool sent = ok && SendBody(s, &body, &OnReinitiateAck, nullptr);
    KemScipSessionInitiateDestruct(&initiate);
    KemScelCapabilitiesDestruct(&caps);
    if (sent)
        KEM_LOG_INFO(Category(), "Sent an initiate to %s", RemoteName(s));
    return sent;
}

// Announces changed capabilities while the session is still being set up. It carries neither
// display text nor a focus flag, so the focus value obtained along with the capabilities goes
// unused.
bool SendUpdate(KemScipSession* s)
{
    KemAllocator* a = s->allocator;
    KemScelCapabilities caps;
    uint8_t focus = 0;
    if (!BuildLocalScel(s, &caps, &focus))
        return false;
    KemScipSessionUpdate update;
    KemScipSessionUpdateConstruct(&update, a);
    bool ok = KemScipSessionUpdateSetCapabilities(&update, &caps) != nullptr;
    KemScipCommandBody body;
    ok = ok && KemScipCommandBodyConstructSessionUpdate(&body, &update, a) != nullptr;
    const bool sent = ok && SendBody(s, &body, &OnUpdateAck, nullptr);
    KemScipSessionUpdateDestruct(&update);
    KemScelCapabilitiesDestruct(&caps);
    if (sent)
        KEM_LOG_INFO(Category(), "Sent an update to %s", RemoteName(s));
    return sent;
}

// An accept carrying the local endpoint id; response may be null.
bool SendAcceptBody(KemScipSession* s, KemScipDialogResponseFunc response)
{
    KemAllocator* a = s->allocator;
    KemScipSessionAccept accept;
    KemScipSessionAcceptConstruct(&accept, a);
    bool ok;
    {
        KemMutexGuard g(&s->lock);
        // Read under the lock because SetLocalEndpointId can replace the string from another
        // thread; the send itself happens after the guard's block ends.
        ok = KemScipSessionAcceptSetEndpointId(&accept, &s->localEndpointId) != nullptr;
    }
    KemScipCommandBody body;
    ok = ok && KemScipCommandBodyConstructSessionAccept(&body, &accept, a) != nullptr;
    const bool sent = ok && SendBody(s, &body, response, nullptr);
    KemScipSessionAcceptDestruct(&accept);
    return sent;
}

// Carries a caller's callback across the wait for a reply. SendGeneric allocates it;
// OnGenericResult frees it, or SendGeneric itself if the command was not sent. The user data is
// passed through untouched and stays the caller's.
struct GenericResult
{
    KemScipSessionGenericResultFunc callback;
    void* userData;
};

void OnGenericResult(KemScipDialog* dialog, const KemScipReply* reply, KemTransaction*, bool, void* data)
{
    KemScipSession* s = FromDialog(dialog);
    GenericResult* record = static_cast<GenericResult*>(data);
    // Copied and freed before the callback runs, so nothing here depends on the record, or on the
    // session's allocator, after foreign code has had control.
    const GenericResult copy = *record;
    KemAllocatorDeallocate(s->allocator, record, sizeof *record);
    // A missing reply and a refusal look the same to the callback: both arrive as false.
    copy.callback(&s->handle, copy.userData, reply && reply->result == kOk);
}

// Sends free-form content under a protocol name. With a callback the outcome of the reply is
// delivered later; without one, true means just that the command was handed to the dialog. When
// this returns false after a callback was given, its record is freed here.
bool SendGeneric(KemScipSession* s, const char* protocol, const char* content,
                 KemScipSessionGenericResultFunc callback, void* userData)
{
    KemMutexLock(&s->lock);
    const uint32_t state = s->state;
    KemMutexUnlock(&s->lock);
    // There is no dialog with the peer to speak over before the initiate, and none worth using
    // once the end has begun. The remaining states, initiating included, let the command through.
    if (state == KemScipSessionStateIdle || state == KemScipSessionStateTerminating ||
        state == KemScipSessionStateTerminated || !protocol || !content)
        return false;
    KemAllocator* a = s->allocator;
    KemScipGenericCommand command;
    // Content comes before the protocol in this call, the reverse of this function's own parameter
    // order; both are plain C strings, so a swap would compile.
    if (!KemScipGenericCommandConstructCStr(&command, content, protocol, a))
        return false;
    KemScipCommandBody body;
    const bool built = KemScipCommandBodyConstructGenericCommand(&body, &command, a) != nullptr;
    KemScipGenericCommandDestruct(&command);
    if (!built)
        return false;
    if (!callback)
        return SendBody(s, &body, nullptr, nullptr);
    GenericResult* record = static_cast<GenericResult*>(KemAllocatorAllocate(a, sizeof(GenericResult)));
    if (!record)
    {
        // The body has not reached SendBody yet, so this path has to destruct it itself.
        KemScipCommandBodyDestruct(&body);
        return false;
    }
    record->callback = callback;
    record->userData = userData;
    const bool sent = SendBody(s, &body, &OnGenericResult, record);
    if (!sent)
        KemAllocatorDeallocate(a, record, sizeof(GenericResult));
    return sent;
}

// Asks the peer to show or hide one of its sources, by an initiate whose capabilities hold a
// single receive source. It leaves the update markers alone and registers no response, so the
// result tells whether the command was handed over, not whether the peer obeyed.
bool ShowHide(KemScipSession* s, const KemShowParameters* parameters, uint32_t sourceId, bool hide)
{
    KemAllocator* a = s->allocator;
    KemScipSessionInitiate initiate;
    {
        KemMutexGuard g(&s->lock);
        if (s->state != KemScipSessionStateActive)
            return false;
        if (!KemScipSessionInitiateConstructCStr(&initiate, KemStringGetCStr(&s->localDisplayText), a))
            return false;
        // Taken last in the locked block: the two early returns above then have no hold to give
        // back, and no terminate can slip in between the state check and the hold.
        HoldSendLocked(s);
    }
    KemScelReceiveSource source;
    KemScelReceiveSourceConstruct(&source, sourceId, a);
    bool ok = true;
    // Null parameters are allowed and leave the source without any; hiding uses this. The
    // converted copy exists only if the conversion succeeded, so its destruction sits inside that
    // branch.
    if (parameters)
    {
        KemProtocolShowParameters p;
        ok = KemShowParametersToProtocol(parameters, &p, a);
        if (ok)
        {
            ok = KemScelReceiveSourceSetParams(&source, &p) != nullptr;
            KemProtocolShowParametersDestruct(&p);
        }
    }
    if (hide)
        KemScelReceiveSourceSetEnabled(&source, 0);
    KemScelCapabilities caps;
    KemScelCapabilitiesConstructDefault(&caps, a);
    // The flag is set only after the source was really added, so the capabilities do not announce
    // a list that is missing its entry.
    ok = ok && KemVector_KemScelReceiveSourcePushBack(&caps.receiveSources, &source);
    if (ok)
        KemScelCapabilitiesSetHasReceiveSources(&caps, true);
    ok = ok && KemScipSessionInitiateSetCapabilities(&initiate, &caps) != nullptr;
    KemScipCommandBody body;
    ok = ok && KemScipCommandBodyConstructSessionInitiate(&body, &initiate, a) != nullptr;
    const bool sent = ok && SendBody(s, &body, nullptr, nullptr);
    // Must be reached on failures as well, which is why the steps above chain on ok instead of
    // returning early. A skipped release would leave the count above zero and hold back a later
    // terminate for good.
    ReleaseSend(s);
    KemScelCapabilitiesDestruct(&caps);
    KemScelReceiveSourceDestruct(&source);
    KemScipSessionInitiateDestruct(&initiate);
    if (sent)
        KEM_LOG_INFO(Category(), "Sent a show command to %s", RemoteName(s));
    return sent;
}

// ---- the operations table -----------------------------------------------------------

const KemScipSessionOps kOps = {
    &KemScipSessionSetLocalCapabilities,
    &KemScipSessionSetDisplayText,
    &KemScipSessionSetLocalUri,
    &KemScipSessionSetLocalIdentities,
    &KemScipSessionSetLocalEndpointId,
    &KemScipSessionGetRemoteCapabilities,
    &KemScipSessionGetRemoteDisplayText,
    &KemScipSessionGetRemoteUri,
    &KemScipSessionGetToUri,
    &KemScipSessionGetRemoteIdentities,
    &KemScipSessionGetRemoteEndpointId,
    &KemScipSessionInitiate_,
    &KemScipSessionAccept_,
    &KemScipSessionTerminate_,
    &KemScipSessionStop,
    &KemScipSessionAcceptUpdate,
    &KemScipSessionShowRemoteSource,
    &KemScipSessionHideRemoteSource,
    &KemScipSessionSendGenericCommand,
    &KemScipSessionSendGenericCommandWithResult,
};

// Common frame of the remote getters: read runs with the session lock held and should just copy.
// In idle it isn't called, so the output stays untouched and the getter returns false, as nothing
// has been exchanged with a peer yet.
template <typename F> bool ReadUnlessIdle(KemScipSessionHandle* h, F&& read)
{
    KemScipSession* s = FromHandle(h);
    KemMutexGuard g(&s->lock);
    return s->state != KemScipSessionStateIdle && read(s);
}
} // namespace

// ---- shared helpers ---------------------------------------------------------------------

KEM_LOG_CATEGORY(KemScipSessionDialogGetLogCategory, "KemScipSessionDialog", "SCIP Session Dialog")

namespace kem_scip_session
{
int Category()
{
    return KemScipSessionDialogGetLogCategory();
}

uint32_t LocalNumber(KemScipSession* s)
{
    return KemScipDialogGetLocalNumber(&s->dialog);
}

uint32_t RemoteNumber(KemScipSession* s)
{
    return KemScipDialogGetRemoteNumber(&s->dialog);
}

// Takes the session lock itself, unlike RemoteName below. The returned text is a literal and stays
// valid after the lock is released.
const char* Direction(KemScipSession* s)
{
    KemMutexGuard g(&s->lock);
    return s->incoming ? "incoming" : "outgoing";
}

// Returns the session's own buffer, not a copy, so the pointer is good only while the session
// exists and the URI is left unchanged.
const char* RemoteName(KemScipSession* s)
{
    return KemStringGetCStr(&s->remoteUri);
}

const char* StateName(uint32_t state)
{
    return Name(kStateNames, state);
}

// Turns a peer's refusal into a reason for the listener. The named results are tested first, so
// one that lies within the 4xx range still keeps its own reason. Otherwise 499 counts as a local
// error and 500 as a remote one.
uint32_t ReasonForResult(int32_t result)
{
    if (result == kPermissionDenied)
        return KemScipSessionReasonRemoteRejected;
    if (result == kShuttingDown)
        return KemScipSessionReasonRemoteTerminated;
    if (result == kBusy)
        return KemScipSessionReasonRemoteBusy;
    if (result >= 400 && result < 500)
        return KemScipSessionReasonMiscLocalError;
    return KemScipSessionReasonMiscRemoteError;
}

// Common end for failures and timeouts: marks the session terminated, tells the listener if asked,
// then stops the refresh and takes the dialog out of the stack. It takes the lock itself and sends
// nothing to the peer. The session's memory stays until its last reference goes.
void DoTerminate(KemScipSession* s, uint32_t reason, bool report)
{
    KemMutexLock(&s->lock);
    const uint32_t old = s->state;
    // Old state read and new state written under one lock, so of several threads ending the
    // session at once just one sees a state other than terminated and goes on.
    s->state = KemScipSessionStateTerminated;
    KemMutexUnlock(&s->lock);
    if (old == KemScipSessionStateTerminated)
        return; // a session ends once
    // A session that was already terminating gets TerminateCompleted and no reason; one ended from
    // another state gets Terminated with the reason. For example, a lost refresh in the active
    // state reports "session expired", the same in terminating merely reports completion.
    const bool completed = old == KemScipSessionStateTerminating;
    KEM_LOG_INFO(Category(), "Terminating session [%u/%u/%s] towards %s for the reason %s, %s to SDK [%s]",
                 LocalNumber(s), RemoteNumber(s), Direction(s), RemoteName(s), Name(kReasonNames, reason),
                 report ? "reporting" : "not reporting", completed ? "terminate completed" : "terminated");
    if (report)
    {
        CallListener(s,
                     [&](KemScipSessionListener* l)
                     {
                         if (completed && l->ops->TerminateCompleted)
                             l->ops->TerminateCompleted(l, &s->handle);
                         else if (!completed && l->ops->Terminated)
                             l->ops->Terminated(l, &s->handle, reason);
                     });
    }
    // Done after the listener call, so the dialog is still in the stack while the listener looks
    // at the session.
    KemScipDialogStopRefresher(&s->dialog);
    KemScipDialogRemoveFromStack(&s->dialog);
}

void StartRefresher(KemScipSession* s)
{
    // Start first, look at the state second. If the session ended before the start, the check sees
    // terminated and stops it here; if it ends after the check, DoTerminate or Stop does so.
    // Checking first would leave a gap in which neither stops it.
    KemScipDialogStartRefresher(&s->dialog, KEM_SCIP_SESSION_REFRESH_INTERVAL);
    // A session that ended meanwhile must not go on refreshing.
    KemMutexLock(&s->lock);
    const bool ended = s->state == KemScipSessionStateTerminated;
    KemMutexUnlock(&s->lock);
    if (ended)
        KemScipDialogStopRefresher(&s->dialog);
}

// Sends the accept that completes the setup. Callers have already set the state to active, so a
// failed send can't be left standing: the session ends with a connection failure and the listener
// is told.
bool SendAccept(KemScipSession* s)
{
    if (SendAcceptBody(s, &OnAcceptAck))
    {
        KEM_LOG_INFO(Category(), "Sent an accept to %s", RemoteName(s));
        return true;
    }
    KEM_LOG_DEBUG(Category(), "Terminating session [%u/%u/%s] towards %s as SendAccept failed",
                  LocalNumber(s), RemoteNumber(s), Direction(s), RemoteName(s));
    DoTerminate(s, KemScipSessionReasonConnectionFailure, true);
    return false;
}

// Brings the local capabilities to the peer with whichever command fits the state: an answer if
// one is owed, an update during setup, a re-initiate when active. The choice and the new state are
// fixed under the lock, the sending follows outside it. False means nothing suitable could be
// sent.
bool SendCapabilities(KemScipSession* s)
{
    bool reinitiate = false, answer = false, update = false, accept = false;
    KemMutexLock(&s->lock);
    switch (s->state)
    {
    case KemScipSessionStateActive:
        // The peer's own re-initiate waits for an answer, so the new capabilities go out as that
        // answer. Moving to wait local accept is what lets KemScipSessionAcceptUpdate act
        // afterwards.
        if (s->incomingReinitiate && s->incomingUpdateState == KemScipSessionUpdateWaitLocalAnswer)
        {
            KEM_LOG_DEBUG(Category(), "Incoming re-initiate pending; Sending an answer to %s", RemoteName(s));
            s->incomingUpdateState = KemScipSessionUpdateWaitLocalAccept;
            answer = true;
        }
        else if (s->outgoingUpdate)
        {
            KEM_LOG_DEBUG(
                Category(),
                "SetLocalCapabilities called while outgoing update pending;Postponing re-initiate towards %s",
                RemoteName(s));
            // One re-initiate at a time: the new capabilities are already stored, so it is enough
            // to note that they still have to go out. Nothing is sent in this call, and it returns
            // true. KemScipSessionAcceptUpdate picks the note up.
            s->postponed = 1;
        }
        else
        {
            KEM_LOG_DEBUG(Category(),
                          "SetLocalCapabilities called while no outgoing update pending;Starting a new "
                          "re-initiate to %s",
                          RemoteName(s));
            // Set before the send, because the reply may arrive on another thread before
            // SendReinitiate returns and has to find the markers.
            s->outgoingUpdateState = KemScipSessionUpdateInitiating;
            s->outgoingUpdate = 1;
            reinitiate = true;
        }
        break;
    case KemScipSessionStateWaitRemoteAccept:
    case KemScipSessionStateWaitLocalAccept:
        KEM_LOG_DEBUG(Category(),
                      "SetLocalCapabilities called while session was being setup;Sending an update to %s",
                      RemoteName(s));
        // An update is tracked by the outgoingUpdate marker alone and its state stays idle, as no
        // remote answer and accept follow; OnUpdateAck clears the marker.
        s->outgoingUpdateState = KemScipSessionUpdateIdle;
        s->outgoingUpdate = 1;
        update = true;
        break;
    // The peer's initiate has not been answered yet, so these capabilities are the answer. The
    // session then waits for KemScipSessionAccept_, which requires exactly the state set here.
    case KemScipSessionStateAuthorizing:
    case KemScipSessionStateWaitLocalAnswer:
        s->state = KemScipSessionStateWaitLocalAccept;
        answer = true;
        break;
    // The local side accepted before it had capabilities to answer with. Now both are due: the
    // answer goes first and the accept after it, and the session is active at once.
    case KemScipSessionStateDelayAccept:
        s->state = KemScipSessionStateActive;
        answer = true;
        accept = true;
        break;
    // Idle, initiating, terminating and terminated end up here. The stored capabilities are kept;
    // when idle, the later initiate picks them up.
    default:
        KEM_LOG_DEBUG(Category(), "SetLocalCapabilities called in an invalid state (%s);No action to %s",
                      StateName(s->state), RemoteName(s));
        KemMutexUnlock(&s->lock);
        return false;
    }
    // Counted in the same locked section that chose the command. Were the lock released in
    // between, a terminate could find a count of zero and leave before this command.
    HoldSendLocked(s);
    KemMutexUnlock(&s->lock);
    bool ok = true;
    if (reinitiate)
        ok = SendReinitiate(s);
    if (ok && answer)
        ok = SendAnswer(s);
    if (ok && update)
        ok = SendUpdate(s);
    // Follows only a sent answer. If this accept fails, SendAccept has ended the session itself,
    // and ReleaseSend below then finds a state other than terminating and sends no terminate.
    if (ok && accept)
        ok = SendAccept(s);
    if (!ok && (reinitiate || update))
    {
        // Only the markers this call set: an update of its own that did not leave.
        KemMutexGuard g(&s->lock);
        if (s->outgoingUpdateState == KemScipSessionUpdateInitiating)
            s->outgoingUpdateState = KemScipSessionUpdateIdle;
        s->outgoingUpdate = 0;
    }
    ReleaseSend(s);
    return ok;
}

// Translates received capabilities into the local form with the default transport manager. Null
// input or a failed translation is logged and gives false, with nothing in out to destruct. After
// true the caller owns out until it passes it to StoreRemoteCapabilities.
bool ConvertRemoteCapabilities(KemScipSession* s, const KemScelCapabilities* scel, uint8_t focus,
                               KemMediaCapabilities* out)
{
    if (!scel ||
        !KemMediaCapabilitiesConstructFromScel(out, scel, KemTransportManagerGetDefault(), s->allocator))
    {
        KEM_LOG_ERROR(Category(), "SessionCapabilities failed to construct: [%u/%u/%s] from %s",
                      LocalNumber(s), RemoteNumber(s), Direction(s), RemoteName(s));
        return false;
    }
    // The focus travels beside the capabilities, not inside them, so it is added after the
    // conversion.
    out->focus = focus;
    return true;
}

// Takes over the converted record. The bytes are copied, not the content, so the caller must not
// destruct converted afterwards: both would free the same memory.
void StoreRemoteCapabilities(KemScipSession* s, KemMediaCapabilities* converted)
{
    KemMutexGuard g(&s->lock);
    // The old content has to be released before it is overwritten, or the memory it owns would be
    // lost. The lock keeps a getter from reading between the two steps.
    KemMediaCapabilitiesDestruct(&s->remoteCapabilities);
    // The record holds no pointer into itself: taking it over is a plain copy.
    memcpy(static_cast<void*>(&s->remoteCapabilities), converted, sizeof *converted);
}
} // namespace kem_scip_session

// ---- names and show parameters ----------------------------------------------------------

const char* KemScipSessionStateToString(uint32_t state)
{
    return Name(kStateNames, state);
}

const char* KemScipSessionUpdateStateToString(uint32_t state)
{
    return Name(kUpdateStateNames, state);
}

const char* KemScipSessionTerminationReasonToString(uint32_t reason)
{
    return Name(kReasonNames, reason);
}

// Copies only the values whose presence bit is set, so the peer can tell an absent value from a
// zero. After true the caller has to destruct out; after false there is nothing left to destruct.
bool KemShowParametersToProtocol(const KemShowParameters* in, KemProtocolShowParameters* out,
                                 KemAllocator* allocator)
{
    if (!KemProtocolShowParametersConstruct(out, allocator))
        return false;
    // One bit for each optional group. A bit for a window size covers width and height together; a
    // value whose bit is missing is ignored even if it is not zero.
    const uint32_t p = in->presence;
    bool ok = true;
    if (p & KemShowParametersPreference)
        KemProtocolShowParametersSetPreference(out, in->preference);
    if (p & KemShowParametersWindowSize)
    {
        KemProtocolResolution r;
        KemProtocolResolutionConstruct(&r, (int32_t)in->windowWidth, (int32_t)in->windowHeight, allocator);
        ok = ok && KemProtocolShowParametersSetWindowSize(out, &r) != nullptr;
        // The local resolution is destructed whether or not it could be set; a failure is merely
        // remembered in ok, so the remaining fields run through and the cleanup stays in one place
        // at the end.
        KemProtocolResolutionDestruct(&r);
    }
    if (p & KemShowParametersFramesPerSecond)
        KemProtocolShowParametersSetFramesPerSec(out, in->framesPerSecond);
    if (p & KemShowParametersPixelRate)
        KemProtocolShowParametersSetPixelRate(out, in->pixelRate);
    if (p & KemShowParametersBandwidth)
        KemProtocolShowParametersSetBandwidth(out, in->bandwidth);
    if (p & KemShowParametersMinWindowSize)
    {
        KemProtocolResolution r;
        KemProtocolResolutionConstruct(&r, (int32_t)in->minWindowWidth, (int32_t)in->minWindowHeight,
                                       allocator);
        ok = ok && KemProtocolShowParametersSetMinWindowSize(out, &r) != nullptr;
        KemProtocolResolutionDestruct(&r);
    }
    if (p & KemShowParametersMinFramesPerSecond)
        KemProtocolShowParametersSetMinFramesPerSec(out, in->minFramesPerSecond);
    if (p & KemShowParametersMinPixelRate)
        KemProtocolShowParametersSetMinPixelRate(out, in->minPixelRate);
    if (p & KemShowParametersMinBandwidth)
        KemProtocolShowParametersSetMinBandwidth(out, in->minBandwidth);
    if (p & KemShowParametersTradeoff)
        KemProtocolShowParametersSetTemporalSpatialTradeoff(out, in->temporalSpatialTradeoff);
    // Undoes the construction above, which is why callers such as ShowHide destruct the result
    // only when the conversion returned true.
    if (!ok)
        KemProtocolShowParametersDestruct(out);
    return ok;
}

// The reverse of the conversion above, and it can't fail, since all values are plain numbers. Each
// value is copied together with its presence bit; an input with just a pixel rate yields that one
// bit and zeros elsewhere.
void KemShowParametersFromProtocol(const KemProtocolShowParameters* in, KemShowParameters* out)
{
    // Needed because the presence bits are added with "|=" below, so they must start from zero.
    memset(out, 0, sizeof *out);
    if (KemProtocolShowParametersHasWindowSize(in))
    {
        out->presence |= KemShowParametersWindowSize;
        out->windowWidth = (uint32_t)in->windowSize.width;
        out->windowHeight = (uint32_t)in->windowSize.height;
    }
    if (KemProtocolShowParametersHasFramesPerSec(in))
    {
        out->presence |= KemShowParametersFramesPerSecond;
        out->framesPerSecond = in->framesPerSec;
    }
    if (KemProtocolShowParametersHasPixelRate(in))
    {
        out->presence |= KemShowParametersPixelRate;
        out->pixelRate = in->pixelRate;
    }
    if (KemProtocolShowParametersHasPreference(in))
    {
        out->presence |= KemShowParametersPreference;
        out->preference = in->preference;
    }
    if (KemProtocolShowParametersHasBandwidth(in))
    {
        out->presence |= KemShowParametersBandwidth;
        out->bandwidth = in->bandwidth;
    }
    if (KemProtocolShowParametersHasMinWindowSize(in))
    {
        out->presence |= KemShowParametersMinWindowSize;
        out->minWindowWidth = (uint32_t)in->minWindowSize.width;
        out->minWindowHeight = (uint32_t)in->minWindowSize.height;
    }
    if (KemProtocolShowParametersHasMinFramesPerSec(in))
    {
        out->presence |= KemShowParametersMinFramesPerSecond;
        out->minFramesPerSecond = in->minFramesPerSec;
    }
    if (KemProtocolShowParametersHasMinPixelRate(in))
    {
        out->presence |= KemShowParametersMinPixelRate;
        out->minPixelRate = in->minPixelRate;
    }
    if (KemProtocolShowParametersHasMinBandwidth(in))
    {
        out->presence |= KemShowParametersMinBandwidth;
        out->minBandwidth = in->minBandwidth;
    }
    if (KemProtocolShowParametersHasTemporalSpatialTradeoff(in))
    {
        out->presence |= KemShowParametersTradeoff;
        out->temporalSpatialTradeoff = in->temporalSpatialTradeoff;
    }
}

// ---- host ---------------------------------------------------------------------------------

KemScipSessionHost* KemScipSessionHostConstruct(KemScipSessionHost* host, KemScipSignalingStack* stack,
                                                KemAllocator* allocator)
{
    if (!KemMutexConstruct(&host->lock))
        return nullptr;
    host->stack = stack;
    host->defaultListener = nullptr;
    host->listeners = nullptr;
    host->cmcp = nullptr;
    host->cmcpContext = nullptr;
    // The starting value for incoming sessions; KemScipSessionHostSetSetupTimeout can change it
    // later.
    host->setupTimeout = KEM_SCIP_SESSION_SETUP_TIMEOUT;
    host->allocator = allocator;
    // Registered last: from here on an arriving command can create a session at any moment, and
    // that reads the stack and timeout set above.
    KemScipSignalingStackSetIncomingSession(stack, &KemScipSessionCreateIncoming, host);
    return host;
}

void KemScipSessionHostDestruct(KemScipSessionHost* host)
{
    // The hook goes first, so that no new incoming session is started with a host whose list and
    // lock are being taken apart. The host must be destructed while its stack still exists.
    KemScipSignalingStackSetIncomingSession(host->stack, nullptr, nullptr);
    while (host->listeners)
    {
        KemScipSessionHostListener* n = host->listeners;
        host->listeners = n->next;
        KemStringDestruct(&n->toUri);
        KemAllocatorDeallocate(host->allocator, n, sizeof *n);
    }
    KemMutexDestruct(&host->lock);
}

void KemScipSessionHostSetDefaultListener(KemScipSessionHost* host, KemScipSessionListener* listener)
{
    KemMutexGuard g(&host->lock);
    host->defaultListener = listener;
}

// Adds, replaces or removes the listener for a target URI; a null listener removes. URIs are
// compared byte by byte, so two spellings of one address are two entries. False means a null URI
// or no memory.
bool KemScipSessionHostSetListener(KemScipSessionHost* host, const char* toUri,
                                   KemScipSessionListener* listener)
{
    if (!toUri)
        return false;
    KemMutexGuard g(&host->lock);
    // Walks pointers to the links instead of the records, so unlinking the first record works like
    // any other: "*p" is then the host's head pointer itself.
    for (KemScipSessionHostListener** p = &host->listeners; *p; p = &(*p)->next)
    {
        if (strcmp(KemStringGetCStr(&(*p)->toUri), toUri) != 0)
            continue;
        if (listener)
        {
            (*p)->listener = listener;
            return true;
        }
        KemScipSessionHostListener* gone = *p;
        *p = gone->next;
        KemStringDestruct(&gone->toUri);
        KemAllocatorDeallocate(host->allocator, gone, sizeof *gone);
        return true;
    }
    // Removing what is not there counts as done.
    if (!listener)
        return true;
    KemScipSessionHostListener* n = static_cast<KemScipSessionHostListener*>(
        KemAllocatorAllocate(host->allocator, sizeof(KemScipSessionHostListener)));
    if (!n)
        return false;
    if (!KemStringConstructCStr(&n->toUri, toUri, host->allocator))
    {
        KemAllocatorDeallocate(host->allocator, n, sizeof *n);
        return false;
    }
    n->listener = listener;
    // The record is linked in only when complete, so a failed allocation or string copy leaves the
    // list as it was.
    n->next = host->listeners;
    host->listeners = n;
    return true;
}

// The function and its context are stored under one lock, so that a reader holding the same lock
// gets a matching pair.
void KemScipSessionHostSetCmcpReceiver(KemScipSessionHost* host, KemScipSessionCmcpFunc receiver,
                                       void* context)
{
    KemMutexGuard g(&host->lock);
    host->cmcp = receiver;
    host->cmcpContext = context;
}

// Applies to incoming sessions created afterwards. A timer already running keeps the timeout it
// was started with.
void KemScipSessionHostSetSetupTimeout(KemScipSessionHost* host, KemTime timeout)
{
    KemMutexGuard g(&host->lock);
    host->setupTimeout = timeout;
}

// Exact match first, then the default listener, which also serves a null URI. The result may be
// null if no default is set, and it is a borrowed pointer: the lock no longer protects it after
// the return.
KemScipSessionListener* KemScipSessionHostFindListener(KemScipSessionHost* host, const char* toUri)
{
    KemMutexGuard g(&host->lock);
    if (toUri)
    {
        for (KemScipSessionHostListener* n = host->listeners; n; n = n->next)
            if (strcmp(KemStringGetCStr(&n->toUri), toUri) == 0)
                return n->listener;
    }
    return host->defaultListener;
}

// ---- creation -----------------------------------------------------------------------------

KemScipSessionHandle* KemScipSessionCreateWithRemote(KemScipSessionHost* host, const char* remoteUri,
                                                     KemRemoteEntity* remote,
                                                     KemScipSessionListener* listener)
{
    if (!host || !remote)
        return nullptr;
    KemScipSession* s = Construct(host, remoteUri, remote, listener);
    if (!s)
        return nullptr;
    // The dialog must be in the table before the handle is given out. If that fails, dropping the
    // one entry reference releases the whole session.
    if (!KemScipDialogAddToStack(&s->dialog))
    {
        KemScipDialogEntryRemoveReference(&s->dialog.entry);
        return nullptr;
    }
    // Two counts are at work. The session gains a reference for the caller beside the one the
    // dialog entry holds; after that, Construct's entry reference can go, as the table holds its
    // own. In this order the session is referenced throughout.
    KemRefCountedInitAddReference(&s->ref);              // the caller's
    KemScipDialogEntryRemoveReference(&s->dialog.entry); // the table's remains
    return &s->handle;
}

KemScipSessionHandle* KemScipSessionCreate(KemScipSessionHost* host, const char* remoteUri,
                                           const KemTransportAddress* peerAddress,
                                           KemScipSessionListener* listener)
{
    if (!host || !remoteUri)
        return nullptr;
    KemUri uri;
    if (!KemUriConstructCStr(&uri, remoteUri, host->allocator))
        return nullptr;
    // The remote entity comes with a reference that has to be given back below, whether or not the
    // session could be created. The URI object serves the lookup alone; the session stores the
    // caller's text.
    KemRemoteEntity* remote = KemScipSignalingStackGetRemoteByUri(peerAddress, &uri, host->stack);
    KemUriDestruct(&uri);
    if (!remote)
        return nullptr;
    KemScipSessionHandle* h = KemScipSessionCreateWithRemote(host, remoteUri, remote, listener);
    KemRemoteEntityRemoveReference(remote);
    return h;
}

KemScipDialogEntry* KemScipSessionCreateIncoming(KemScipSignalingStack*, KemRemoteEntity* remote,
                                                 const KemScipCommand*, void* userData)
{
    KemScipSessionHost* host = static_cast<KemScipSessionHost*>(userData);
    // No listener yet: it is left null until the session is taken up, and SetupTimerExpired relies
    // on that to recognise a session nobody wanted.
    KemScipSession* s = Construct(host, KemRemoteEntityGetUri(remote), remote, nullptr);
    if (!s)
        return nullptr;
    if (!KemScipDialogAddToStack(&s->dialog))
    {
        KemScipDialogEntryRemoveReference(&s->dialog.entry);
        return nullptr;
    }
    // Just the timeout is read under the host's lock, and it is released before the timer starts,
    // so the two locks are not nested here.
    KemMutexLock(&host->lock);
    const KemTime timeout = host->setupTimeout;
    KemMutexUnlock(&host->lock);
    // Started for incoming sessions here, not in Construct, since a session created by the local
    // side has an owner who can release it.
    KemTimerStart(&s->setupTimer, timeout);
    return &s->dialog.entry; // the caller's reference is the one construct gave
}

// Expects a valid handle, unlike the release below, which accepts null. Each added reference needs
// its own KemScipSessionRelease.
void KemScipSessionAddReference(KemScipSessionHandle* session)
{
    KemRefCountedInitAddReference(session->ref);
}

void KemScipSessionRelease(KemScipSessionHandle* session)
{
    if (session)
        KemRefCountedInitRelease(session->ref);
}

// Gives other parts of the module the session behind a public handle. No reference is added, so
// the result is good for as long as the caller's own reference.
KemScipSession* KemScipSessionFromHandle(KemScipSessionHandle* s)
{
    return FromHandle(s);
}

// ---- operations -----------------------------------------------------------------------------

bool KemScipSessionSetLocalCapabilities(KemScipSessionHandle* h, const KemMediaCapabilities* capabilities)
{
    KemScipSession* s = FromHandle(h);
    // Null is refused before the stored capabilities are touched, and a failed copy returns before
    // anything is sent.
    if (!capabilities)
        return false;
    {
        KemMutexGuard g(&s->lock);
        if (!KemMediaCapabilitiesAssign(&s->localCapabilities, capabilities))
            return false;
    }
    // Called after the guard's block, as it takes the lock itself. In idle the capabilities are
    // stored for the later initiate, yet the result is false because there is nothing to send.
    return SendCapabilities(s);
}

// Stores the text for commands built from now on; nothing is sent. Null clears it. The refresh
// command was built in Construct, so a change made here does not reach it.
bool KemScipSessionSetDisplayText(KemScipSessionHandle* h, const char* text)
{
    KemScipSession* s = FromHandle(h);
    KemMutexGuard g(&s->lock);
    return KemStringAssignCStr(&s->localDisplayText, text ? text : "") != nullptr;
}

bool KemScipSessionSetLocalUri(KemScipSessionHandle* h, const KemUri* uri)
{
    KemScipSession* s = FromHandle(h);
    KemString text;
    KemStringConstructDefault(&text, s->allocator);
    // The URI is turned into text before the lock is taken, so the lock covers just the change to
    // the dialog. A null URI gives false and leaves the dialog alone.
    bool ok = uri && KemUriToString(uri, &text);
    if (ok)
    {
        KemMutexGuard g(&s->lock);
        ok = KemScipDialogSetFromUri(&s->dialog, KemStringGetCStr(&text));
    }
    KemStringDestruct(&text);
    return ok;
}

bool KemScipSessionSetLocalIdentities(KemScipSessionHandle* h,
                                      const KemVector_KemProtocolIdentity* identities)
{
    KemScipSession* s = FromHandle(h);
    KemMutexGuard g(&s->lock);
    // Null means no identities, which is a valid setting, so it succeeds. With the list empty,
    // initiates and answers leave the identity out.
    if (!identities)
    {
        KemVector_KemProtocolIdentityClear(&s->localIdentities);
        return true;
    }
    return KemVector_KemProtocolIdentityAssign(&s->localIdentities, identities);
}

bool KemScipSessionSetLocalEndpointId(KemScipSessionHandle* h, const char* endpointId)
{
    KemScipSession* s = FromHandle(h);
    KemMutexGuard g(&s->lock);
    return KemStringAssignCStr(&s->localEndpointId, endpointId ? endpointId : "") != nullptr;
}

bool KemScipSessionGetRemoteCapabilities(KemScipSessionHandle* h, KemMediaCapabilities* out)
{
    return ReadUnlessIdle(h,
                          [&](KemScipSession* s)
                          {
                              // Stricter than the other getters: the capabilities are refused once
                              // the session has ended, whereas texts, URIs and identities can
                              // still be read then.
                              return s->state != KemScipSessionStateTerminated &&
                                     KemMediaCapabilitiesAssign(out, &s->remoteCapabilities) != nullptr;
                          });
}

bool KemScipSessionGetRemoteDisplayText(KemScipSessionHandle* h, KemString* out)
{
    return ReadUnlessIdle(h, [&](KemScipSession* s)
                          { return KemStringAssign(out, &s->remoteDisplayText) != nullptr; });
}

bool KemScipSessionGetRemoteUri(KemScipSessionHandle* h, KemString* out)
{
    return ReadUnlessIdle(h,
                          [&](KemScipSession* s) { return KemStringAssign(out, &s->remoteUri) != nullptr; });
}

bool KemScipSessionGetToUri(KemScipSessionHandle* h, KemString* out)
{
    return ReadUnlessIdle(h, [&](KemScipSession* s) { return KemStringAssign(out, &s->toUri) != nullptr; });
}

bool KemScipSessionGetRemoteIdentities(KemScipSessionHandle* h, KemVector_KemProtocolIdentity* out)
{
    return ReadUnlessIdle(h, [&](KemScipSession* s)
                          { return KemVector_KemProtocolIdentityAssign(out, &s->remoteIdentities); });
}

bool KemScipSessionGetRemoteEndpointId(KemScipSessionHandle* h, KemString* out)
{
    return ReadUnlessIdle(h,
                          [&](KemScipSession* s)
                          {
                              // A peer that named no endpoint id is identified by its URI, so the
                              // caller gets a usable value in both cases and can't tell which one
                              // it was.
                              const KemString* id =
                                  s->remoteEndpointId.length != 0 ? &s->remoteEndpointId : &s->remoteUri;
                              return KemStringAssign(out, id) != nullptr;
                          });
}

// Opens an outgoing session: builds the initiate from the stored local settings and the remote
// URI, then sends it. It works once, from idle. True means the command is on its way; the outcome
// comes through OnInitiateAck. The conference list is optional and may be null.
bool KemScipSessionInitiate_(KemScipSessionHandle* h, const KemVector_KemString* conferenceList)
{
    KemScipSession* s = FromHandle(h);
    // The answer may come, end the session and take its owner's reference (a refused join) on
    // the stack's thread before this call is done with it: this call holds one of its own.
    KemScipSessionAddReference(h);
    // Gives the reference back on each way out. It is declared before the lock guards, so it is
    // destructed after them; the other way round, the last release could destroy the mutex while a
    // guard still holds it.
    struct Held
    {
        KemScipSessionHandle* h;
        ~Held() { KemScipSessionRelease(h); }
    } held{h};
    KemAllocator* a = s->allocator;
    KemScipCommandBody body;
    bool built = false;
    {
        KemMutexGuard g(&s->lock);
        // Any other state means the session was already started or ended, and a second initiate on
        // the same dialog is refused without changing anything.
        if (s->state != KemScipSessionStateIdle)
        {
            KEM_LOG_DEBUG(
                Category(),
                "Initiate() called in an invalid state (%s);No action for session [%u/%u/%s] towards %s",
                StateName(s->state), LocalNumber(s), RemoteNumber(s), Direction(s), RemoteName(s));
            return false;
        }
        KemScipSessionInitiate initiate;
        KemScelCapabilities caps;
        if (KemScipSessionInitiateConstructCStr(&initiate, KemStringGetCStr(&s->localDisplayText), a))
        {
            built = KemScipSessionInitiateSetEndpointId(&initiate, &s->localEndpointId) &&
                    KemScipSessionInitiateSetTo(&initiate, &s->remoteUri);
            // The capabilities are destructed inside this branch, because they exist only if their
            // construction succeeded.
            if (built && KemScelCapabilitiesConstructFromGeneric(&caps, &s->localCapabilities, a))
            {
                built = KemScipSessionInitiateSetCapabilities(&initiate, &caps) != nullptr;
                KemScelCapabilitiesDestruct(&caps);
            }
            else
                built = false;
            if (built && conferenceList)
                built = KemScipSessionInitiateSetConferenceList(&initiate, conferenceList) != nullptr;
            KemScipSessionInitiateSetFocusFlag(&initiate, s->localCapabilities.focus ? 1 : 0);
            if (built && !KemVector_KemProtocolIdentityEmpty(&s->localIdentities))
                built = KemScipSessionInitiateSetIdentity(&initiate, &s->localIdentities) != nullptr;
            built = built && KemScipCommandBodyConstructSessionInitiate(&body, &initiate, a) != nullptr;
            KemScipSessionInitiateDestruct(&initiate);
        }
        // Set even if building failed, so a second call can't start over; the failure path below
        // then moves on to terminated. Setting it before the send matters too, since the reply may
        // come before SendBody returns.
        s->state = KemScipSessionStateInitiating;
    }
    const bool sent = built && SendBody(s, &body, &OnInitiateAck, nullptr);
    if (sent)
    {
        {
            KemMutexGuard g(&s->lock);
            s->incoming = 0;
        }
        KEM_LOG_INFO(Category(), "Sending a new initiate for session [%u/%u/%s] to %s", LocalNumber(s),
                     RemoteNumber(s), Direction(s), RemoteName(s));
        return true;
    }
    KEM_LOG_DEBUG(Category(), "Terminating session [%u/%u/%s] towards %s on SendInitiate failed",
                  LocalNumber(s), RemoteNumber(s), Direction(s), RemoteName(s));
    // No report, since the caller learns of the failure from the return value. The reason appears
    // in the log only.
    DoTerminate(s, KemScipSessionReasonNoResponse, false);
    return false;
}

// Accepts an incoming session. If the answer is already out, the accept follows at once; if not,
// the wish is remembered and SendCapabilities sends answer and accept together. In other states it
// returns false and changes nothing.
bool KemScipSessionAccept_(KemScipSessionHandle* h)
{
    KemScipSession* s = FromHandle(h);
    KemMutexLock(&s->lock);
    if (s->state == KemScipSessionStateWaitLocalAccept)
    {
        // Changed under the lock before sending, so a second accept finds the session active and
        // is refused instead of sending twice.
        s->state = KemScipSessionStateActive;
        KemMutexUnlock(&s->lock);
        return SendAccept(s);
    }
    if (s->state == KemScipSessionStateAuthorizing)
    {
        // Nothing is sent yet, so true means the accept was noted. The next SetLocalCapabilities
        // turns it into an answer followed by an accept.
        s->state = KemScipSessionStateDelayAccept;
        KemMutexUnlock(&s->lock);
        return true;
    }
    KemMutexUnlock(&s->lock);
    return false;
}

namespace
{
// Sends the terminate of a session in state 8; a failure ends it without report.
bool SendTerminate(KemScipSession* s)
{
    KemScipSessionTerminate terminate;
    KemScipSessionTerminateConstruct(&terminate, s->allocator);
    KemScipCommandBody body;
    // If building the body fails, SendBody isn't reached, so there is no body to clean up on that
    // path.
    const bool sent = KemScipCommandBodyConstructSessionTerminate(&body, &terminate, s->allocator) &&
                      SendBody(s, &body, &OnTerminateAck, nullptr);
    KemScipSessionTerminateDestruct(&terminate);
    if (sent)
    {
        KEM_LOG_INFO(Category(), "Sent an terminate for session [%u/%u/%s] to %s", LocalNumber(s),
                     RemoteNumber(s), Direction(s), RemoteName(s));
        return true;
    }
    KEM_LOG_ERROR(Category(), "Failed to send terminate to %s in invalid state (%s)", RemoteName(s),
                  StateName(KemScipSessionStateTerminating));
    // The caller gets false, or, for a terminate that was held back, nobody waits for the result;
    // either way the listener isn't called. The state leaves terminating, so no ack is waited for
    // that could not come.
    DoTerminate(s, KemScipSessionReasonTerminateCompleted, false);
    return false;
}
} // namespace

namespace kem_scip_session
{
// Counts a command that is decided but not yet sent. The session lock must be held, and the call
// belongs in the same locked section as the state check; every hold needs one ReleaseSend.
void HoldSendLocked(KemScipSession* s)
{
    ++s->sendsInFlight;
}

// Gives back one hold and sends a terminate that was waiting for it. It takes the lock itself, so
// it must be called without it, and after the command has been handed to the dialog.
void ReleaseSend(KemScipSession* s)
{
    bool terminate = false;
    {
        KemMutexGuard g(&s->lock);
        // With two sends under way the count goes 2, 1, 0, and just the last one acts. Clearing
        // the marker under the lock keeps the terminate from being sent twice.
        if (--s->sendsInFlight == 0 && s->terminateHeld)
        {
            // Unless the session was stopped meanwhile.
            terminate = s->state == KemScipSessionStateTerminating;
            s->terminateHeld = 0;
        }
    }
    // Sent outside the lock, by the thread whose command was in the way and not by the one that
    // called Terminate.
    if (terminate)
        SendTerminate(s);
}
} // namespace kem_scip_session

// Starts the orderly end. Depending on the state the terminate command goes out now, waits for a
// command being sent, or is replaced by the pending reply to the initiate. True means the end is
// under way; TerminateCompleted tells when it is done.
bool KemScipSessionTerminate_(KemScipSessionHandle* h)
{
    KemScipSession* s = FromHandle(h);
    KemMutexLock(&s->lock);
    const uint32_t state = s->state;
    if (state == KemScipSessionStateInitiating)
    {
        // The peer's dialog number isn't known until it replies, so nothing is sent now.
        // OnInitiateAck finds this flag, reports the completion and removes the session.
        s->deferredTerminate = 1;
        s->state = KemScipSessionStateTerminating;
        KemMutexUnlock(&s->lock);
        KEM_LOG_INFO(Category(), "Terminate() deferred for session [%u/%u/%s] towards %s", LocalNumber(s),
                     RemoteNumber(s), Direction(s), RemoteName(s));
        return true;
    }
    // Nothing was started, or the end is already on its way. Returning here leaves the state
    // alone, so a repeated call does not send a second terminate.
    if (state == KemScipSessionStateIdle || state == KemScipSessionStateTerminating ||
        state == KemScipSessionStateTerminated)
    {
        KemMutexUnlock(&s->lock);
        KEM_LOG_DEBUG(Category(),
                      "Terminate() called for session [%u/%u/%s] towards %s in invalid state (%s)",
                      LocalNumber(s), RemoteNumber(s), Direction(s), RemoteName(s), StateName(state));
        return false;
    }
    // Set before the count is looked at: once the lock is released, operations that require the
    // active state refuse new commands, so the count can run down to zero.
    s->state = KemScipSessionStateTerminating;
    if (s->sendsInFlight)
    {
        // Another thread decided a command before this terminate and is sending it: the
        // terminate follows it (ReleaseSend) instead of overtaking it.
        s->terminateHeld = 1;
        KemMutexUnlock(&s->lock);
        KEM_LOG_DEBUG(Category(), "Terminate for session [%u/%u/%s] towards %s follows the command on its way",
                      LocalNumber(s), RemoteNumber(s), Direction(s), RemoteName(s));
        return true;
    }
    KemMutexUnlock(&s->lock);
    return SendTerminate(s);
}

// Ends the session at once and silently: the peer gets no terminate and the listener no callback.
// It is meant for an owner who is done with the session and no longer wants to hear from it.
void KemScipSessionStop(KemScipSessionHandle* h)
{
    KemScipSession* s = FromHandle(h);
    // Closed before the lock is taken and not under it, so that this thread does not hold the
    // session lock during whatever closing the gate involves.
    KemSessionEntryGateClose(&s->gate);
    KemMutexLock(&s->lock);
    const uint32_t old = s->state;
    s->state = KemScipSessionStateTerminated;
    // Cleared even if the session has already ended, as the early return comes later. A listener
    // that is about to go away is thus forgotten in either case.
    s->listener = nullptr;
    KemMutexUnlock(&s->lock);
    if (old == KemScipSessionStateTerminated)
        return;
    KemScipDialogStopRefresher(&s->dialog);
    KemScipDialogRemoveFromStack(&s->dialog);
    KEM_LOG_INFO(Category(), "Stopped the session towards %s", RemoteName(s));
}

// Completes or refuses the peer's re-initiate after the local answer went out. It also starts a
// re-initiate of this side that had to wait. The result tells whether the accept or reject was
// sent; the session stays active either way.
bool KemScipSessionAcceptUpdate(KemScipSessionHandle* h, bool accept)
{
    KemScipSession* s = FromHandle(h);
    bool postponed = false;
    {
        KemMutexGuard g(&s->lock);
        // Requires that SendCapabilities has answered first, since that sets the wait local accept
        // state. A second call finds the markers cleared and returns false.
        if (!s->incomingReinitiate || s->incomingUpdateState != KemScipSessionUpdateWaitLocalAccept)
            return false;
        // Copied before it is cleared, because the postponed re-initiate can start only after the
        // accept or reject is out.
        postponed = s->postponed != 0;
        s->incomingUpdateState = KemScipSessionUpdateIdle;
        s->incomingReinitiate = 0;
        s->postponed = 0;
        HoldSendLocked(s);
    }
    bool sent;
    if (accept)
    {
        // Without a response function a refused or unanswered accept goes unnoticed here; with
        // OnAcceptAck it would end the running session.
        sent = SendAcceptBody(s, nullptr);
        if (sent)
            KEM_LOG_INFO(Category(), "Accepting the re-initiate towards %s", RemoteName(s));
    }
    else
    {
        KemScipSessionReject reject;
        KemScipSessionRejectConstruct(&reject, s->allocator);
        KemScipCommandBody body;
        sent = KemScipCommandBodyConstructSessionReject(&body, &reject, s->allocator) &&
               SendBody(s, &body, nullptr, nullptr);
        KemScipSessionRejectDestruct(&reject);
        if (sent)
            KEM_LOG_INFO(Category(), "Rejecting the re-initiate towards %s", RemoteName(s));
    }
    ReleaseSend(s);
    // Comes after ReleaseSend, so a terminate that waited has already gone out and
    // SendCapabilities then finds an unsuitable state. Its result is dropped: the return value
    // speaks for the peer's re-initiate. If an own update is still pending, the wish is postponed
    // once more.
    if (postponed)
    {
        KEM_LOG_INFO(Category(), "Doing the post-poned re-initiate towards %s", RemoteName(s));
        SendCapabilities(s);
    }
    return sent;
}

// Parameters may be null, which asks for the source without any wishes as to size or rate. Works
// in the active state only.
bool KemScipSessionShowRemoteSource(KemScipSessionHandle* h, uint32_t sourceId,
                                    const KemShowParameters* parameters)
{
    return ShowHide(FromHandle(h), parameters, sourceId, false);
}

bool KemScipSessionHideRemoteSource(KemScipSessionHandle* h, uint32_t sourceId)
{
    return ShowHide(FromHandle(h), nullptr, sourceId, true);
}

bool KemScipSessionSendGenericCommand(KemScipSessionHandle* h, const char* protocol, const char* content)
{
    return SendGeneric(FromHandle(h), protocol, content, nullptr, nullptr);
}

bool KemScipSessionSendGenericCommandWithResult(KemScipSessionHandle* h, const char* protocol,
                                                const char* content, void*,
                                                KemScipSessionGenericResultFunc callback, void* userData)
{
    // A caller asking for a result must supply somewhere to deliver it; the variant above is the
    // one for sending without. The unnamed pointer argument is accepted but has no effect.
    if (!callback)
        return false;
    return SendGeneric(FromHandle(h), protocol, content, callback, userData);
}

// A snapshot: the state may have moved on by the time the caller looks at it, so it suits display
// and logging, while the operations check the state again under the lock.
uint32_t KemScipSessionGetState(KemScipSessionHandle* h)
{
    KemScipSession* s = FromHandle(h);
    KemMutexGuard g(&s->lock);
    return s->state;
}

uint32_t KemScipSessionGetIncomingUpdateState(KemScipSessionHandle* h)
{
    KemScipSession* s = FromHandle(h);
    KemMutexGuard g(&s->lock);
    return s->incomingUpdateState;
}

uint32_t KemScipSessionGetOutgoingUpdateState(KemScipSessionHandle* h)
{
    KemScipSession* s = FromHandle(h);
    KemMutexGuard g(&s->lock);
    return s->outgoingUpdateState;
}

// Points into the session and adds no reference, so the caller's session reference must outlast
// its use.
KemScipDialog* KemScipSessionGetDialog(KemScipSessionHandle* h)
{
    return &FromHandle(h)->dialog;
}
