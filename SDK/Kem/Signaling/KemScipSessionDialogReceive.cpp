// kem: own-translation-unit (its file-local names meet those of another file of the module)
// Commands the peer sends on a session.
#include <cstring>

#include "Signaling/KemScelTranslation.h"
#include "Signaling/KemScipSessionDialogInternal.h"
#include "Transport/KemTransportManager.h"

using namespace kem_scip_session;

namespace
{
// Offer is true for a re-initiate, which the owner still has to answer, and false for an answer or
// an update, which only report new remote capabilities. Callers store the new capabilities first,
// so the listener finds them in place.
void CallRemoteUpdated(KemScipSession* s, bool offer)
{
    // The callback runs inside the entry gate but after CallListener has released the session
    // lock, so the listener can call back into the session without this thread still holding it.
    // Without a listener, nothing happens.
    CallListener(s,
                 [&](KemScipSessionListener* l)
                 {
                     KEM_LOG_INFO(Category(), "Calling RemoteUpdated with offer set to %s for %s",
                                  offer ? "TRUE" : "FALSE", RemoteName(s));
                     if (l->ops->RemoteUpdated)
                         l->ops->RemoteUpdated(l, &s->handle, offer);
                 });
}

// Turns a nonzero return of the owner's Initiated callback into the result of the reply. For
// example 2 becomes 520 and 5 becomes 521, while a value without a case, such as 3, becomes 500.
// Zero means accepted and must not be passed in, since it would also give 500.
int32_t ResultOfInitiated(int rc)
{
    switch (rc)
    {
    case 1:
        return kPermissionDenied;
    case 2:
        return kBusy;
    case 5:
        return kGlare;
    case 6:
        return kNoCryptoSupport;
    default:
        return kServerError;
    }
}

// A re-initiate that only asks this side to show or hide sources.
void ProcessShow(KemScipSession* s, const KemScelCapabilities* caps)
{
    KEM_LOG_DEBUG(Category(), "Received a show command from %s", RemoteName(s));
    // One callback per source, in the order received. Neither the session's state nor the update
    // states change here, and the reply is not touched.
    for (const KemScelReceiveSource* r = caps->receiveSources.begin; r != caps->receiveSources.end; ++r)
    {
        // Hiding needs the enabled field to be present and false. A source that leaves the field
        // out counts as a request to show it.
        const bool hide = KemScelReceiveSourceHasEnabled(r) && !r->enabled;
        if (hide)
        {
            CallListener(s,
                         [&](KemScipSessionListener* l)
                         {
                             if (l->ops->SourceHideRequested)
                                 l->ops->SourceHideRequested(l, &s->handle, r->sourceId);
                         });
            continue;
        }
        KemShowParameters p;
        // The listener gets p only when the source carried parameters and null otherwise, so it
        // can tell absent parameters from zero ones. p lives for this pass of the loop, so a
        // listener that needs the values later must copy them.
        memset(&p, 0, sizeof p);
        const bool hasParams = KemScelReceiveSourceHasParams(r);
        if (hasParams)
            KemShowParametersFromProtocol(&r->params, &p);
        CallListener(s,
                     [&](KemScipSessionListener* l)
                     {
                         if (l->ops->SourceShowRequested)
                             l->ops->SourceShowRequested(l, &s->handle, r->sourceId,
                                                         hasParams ? &p : nullptr);
                     });
    }
}

// Stores what a new initiate tells of the peer. False when memory runs out.
bool StorePeer(KemScipSession* s, const char* from, const KemScipSessionInitiate* init)
{
    // Held to the end, so other holders of the lock do not see the new name next to the old
    // identities. After the first failed assignment the remaining ones are skipped, but fields
    // already written keep their new values.
    KemMutexGuard g(&s->lock);
    bool ok = KemStringAssign(&s->remoteDisplayText, &init->displayText) != nullptr &&
              KemStringAssignCStr(&s->remoteUri, from ? from : "") != nullptr;
    // Without a "to" in the initiate, toUri keeps the value it had.
    if (ok && KemScipSessionInitiateHasTo(init))
        ok = KemStringAssign(&s->toUri, &init->to) != nullptr;
    // Cleared whether or not the initiate has identities, and even after a failure above, so
    // identities stored earlier are not attributed to this peer.
    KemVector_KemProtocolIdentityClear(&s->remoteIdentities);
    if (ok && KemScipSessionInitiateHasIdentity(init))
        ok = KemVector_KemProtocolIdentityAssign(&s->remoteIdentities, &init->identity);
    // A peer that names no endpoint is known by its sender address instead, or by an empty string
    // when from is null.
    if (ok)
        ok = KemScipSessionInitiateHasEndpointId(init)
                 ? KemStringAssign(&s->remoteEndpointId, &init->endpointId) != nullptr
                 : KemStringAssignCStr(&s->remoteEndpointId, from ? from : "") != nullptr;
    return ok;
}

// Works in three steps: classify the initiate under the session lock, act on its kind, then, for a
// new session, find the owner and ask it. reply->result is written only on refusal or failure; on
// success it stays as the caller set it, so it must come in already holding the success value.
void ProcessInitiate(KemScipSession* s, const char* from, const KemScipSessionInitiate* init,
                     KemScipReply* reply)
{
    const KemScelCapabilities* caps =
        KemScipSessionInitiateHasCapabilities(init) ? &init->capabilities : nullptr;
    const uint8_t focus = KemScipSessionInitiateHasFocusFlag(init) ? init->focusFlag : 0;
    // Starts as refused. The branches that leave it so also set result, and the check after the
    // lock returns on that, so the switch below never sees kRefused.
    enum
    {
        kNew,
        kReinitiate,
        kRefresh,
        kRefused
    } kind = kRefused;
    int32_t result = kOk;
    {
        KemMutexGuard g(&s->lock);
        const uint32_t st = s->state;
        // State and the presence of capabilities decide together. With capabilities, idle means a
        // new session and active a re-initiate; any other state is refused. Without them, it is a
        // refresh once the session is past authorizing and not ending. So an active session
        // without capabilities is refreshed, while an idle one without them gets 407.
        if (st == KemScipSessionStateIdle && caps)
        {
            kind = kNew;
            KEM_LOG_INFO(Category(), "Received a new initiate for session [%u/%u/%s] from %s", LocalNumber(s),
                         RemoteNumber(s), Direction(s), from ? from : "");
        }
        else if (st == KemScipSessionStateActive && caps)
            kind = kReinitiate;
        else if (!caps && st != KemScipSessionStateIdle && st != KemScipSessionStateAuthorizing &&
                 st != KemScipSessionStateTerminating && st != KemScipSessionStateTerminated)
        {
            kind = kRefresh;
            KEM_LOG_INFO(Category(), "Received a refresh initiate from %s", RemoteName(s));
        }
        else if (st == KemScipSessionStateTerminating)
        {
            // Reached with or without capabilities, since the branches above exclude the
            // terminating state. A terminated session falls through to the last branch and gets
            // 407 instead.
            result = kShuttingDown;
            KEM_LOG_INFO(Category(), "Received an initiate from %s while shutting down", RemoteName(s));
        }
        else
        {
            result = kInvalidState;
            KEM_LOG_INFO(Category(), "Received an initiate from %s in invalid state (%s)", RemoteName(s),
                         StateName(st));
        }
    }
    if (result != kOk)
    {
        reply->result = result;
        return;
    }
    switch (kind)
    {
    case kNew:
    {
        // Constructed by ConvertRemoteCapabilities when that succeeds, then taken over by
        // StoreRemoteCapabilities. That is why neither the failure path nor the success path
        // destructs it here.
        KemMediaCapabilities converted;
        if (!ConvertRemoteCapabilities(s, caps, focus, &converted))
        {
            KEM_LOG_ERROR(Category(), "Received invalid capabilities in initiate from %s", from ? from : "");
            reply->result = kProtocolViolation;
            return;
        }
        StoreRemoteCapabilities(s, &converted);
        if (!StorePeer(s, from, init))
        {
            reply->result = kServerError;
            return;
        }
        // The state leaves idle only after the capabilities and the peer's data are stored, so
        // both failure returns above leave it unchanged. The steps after the Initiated callback
        // test for this state.
        KemMutexGuard g(&s->lock);
        s->state = KemScipSessionStateAuthorizing;
        break;
    }
    case kReinitiate:
    {
        // A non-empty list of receive sources makes this a show command: the description is not
        // converted, no update begins and RemoteUpdated is not called. An empty list is treated
        // like an absent one and goes on as an ordinary re-initiate.
        if (KemScelCapabilitiesHasReceiveSources(caps) &&
            caps->receiveSources.begin != caps->receiveSources.end)
        {
            ProcessShow(s, caps);
            return;
        }
        KemMediaCapabilities converted;
        if (!ConvertRemoteCapabilities(s, caps, focus, &converted))
        {
            KemMutexGuard g(&s->lock);
            KEM_LOG_ERROR(Category(), "Received invalid capabilities in update state (%s) from %s",
                          KemScipSessionUpdateStateToString(s->incomingUpdateState), RemoteName(s));
            reply->result = kProtocolViolation;
            return;
        }
        // Checked before storing: a refused second re-initiate must not replace the
        // capabilities of the one being answered.
        KemMutexLock(&s->lock);
        // The check, both marks and the store happen in one hold of the lock, so two re-initiates
        // arriving together cannot both pass. The second finds the marks set and gets 421.
        if (s->incomingUpdateState == KemScipSessionUpdateIdle && !s->incomingReinitiate)
        {
            s->incomingUpdateState = KemScipSessionUpdateWaitLocalAnswer;
            s->incomingReinitiate = 1;
            KEM_LOG_DEBUG(Category(), "Received a re-initiate from %s", RemoteName(s));
            StoreRemoteCapabilities(s, &converted);
            KemMutexUnlock(&s->lock);
        }
        else
        {
            KEM_LOG_ERROR(Category(), "Received an re-initiate in an invalid in update state (%s) from %s",
                          KemScipSessionUpdateStateToString(s->incomingUpdateState), RemoteName(s));
            KemMutexUnlock(&s->lock);
            // Nobody took converted over on this path, so it has to be destructed here. The
            // accepted path must not do so, because StoreRemoteCapabilities owns the contents by
            // then.
            KemMediaCapabilitiesDestruct(&converted);
            reply->result = kUpdateInProgress;
            return;
        }
        break;
    }
    // Only kRefresh gets here. It changes no session state and is not reported to the listener.
    default: // refresh
        KemScipDialogMarkTraffic(&s->dialog);
        KEM_LOG_INFO(Category(), "Received a refresh initiate from %s", RemoteName(s));
        return;
    }
    // What is left after the switch is a new session or a re-initiate that was taken up. A
    // re-initiate already has its owner, so the lookup below is for new sessions.
    if (kind == kReinitiate)
    {
        CallRemoteUpdated(s, true);
        return;
    }
    // A new session: its owner is the listener of the initiate's "to", else the default one.
    KemScipSessionHost* host = s->host;
    const char* to = KemScipSessionInitiateHasTo(init) ? KemStringGetCStr(&init->to) : nullptr;
    const KemVector_KemString* conferences =
        KemScipSessionInitiateHasConferenceList(init) ? &init->conferenceList : nullptr;
    // Held from the lookup until Initiated returns, with the session lock taken inside it. The
    // order is therefore host lock first, then session lock; code that took them the other way
    // round could deadlock with this.
    KemMutexLock(&host->lock);
    KemScipSessionListener* listener = KemScipSessionHostFindListener(host, to);
    int rc = 0;
    if (listener)
    {
        {
            // A narrow scope: the listener must be set before Initiated runs, but the session lock
            // has to be free again during that callback, which may accept, answer or end the
            // session.
            KemMutexGuard g(&s->lock);
            s->listener = listener;
        }
        // Called directly, not through CallListener and its entry gate. An owner without an
        // Initiated function counts as having accepted, with rc 0.
        rc = listener->ops && listener->ops->Initiated
                 ? listener->ops->Initiated(listener, &s->handle, focus, conferences)
                 : 0;
    }
    KemMutexUnlock(&host->lock);
    if (!listener)
    {
        reply->result = kMiscClientError;
        return;
    }
    if (rc != 0)
    {
        reply->result = ResultOfInitiated(rc);
        KEM_LOG_DEBUG(Category(), "Initiated callback returned failure for %s, terminating session",
                      RemoteName(s));
        // Read afresh because the callback may have moved the state. The dialog is removed from
        // the stack here only if the session is still authorizing or in delay accept; in other
        // states, for example when the owner has already ended it, the removal is skipped.
        KemMutexLock(&s->lock);
        const uint32_t st = s->state;
        KemMutexUnlock(&s->lock);
        if (st == KemScipSessionStateAuthorizing || st == KemScipSessionStateDelayAccept)
            KemScipDialogRemoveFromStack(&s->dialog);
        return;
    }
    {
        // An owner that accepted before giving its capabilities stays in delay accept: the
        // accept may only follow the answer, which SetLocalCapabilities sends with it.
        KemMutexGuard g(&s->lock);
        // Likewise, when the owner already gave its answer or ended the session inside the
        // callback, the state is no longer authorizing and must not be set back.
        if (s->state == KemScipSessionStateAuthorizing)
            s->state = KemScipSessionStateWaitLocalAnswer;
    }
    // Reached only by a new session whose owner accepted it. The callback may have ended the
    // session, a case StartRefresher checks for itself.
    StartRefresher(s);
}

// Decides under the lock what the answer belongs to, then does the callbacks and the conversion
// without it. reply->result is written once at the end, for success as well.
void ProcessAnswer(KemScipSession* s, const KemScipSessionAnswer* answer, KemScipReply* reply)
{
    int32_t result = kOk;
    bool deferred = false;
    {
        KemMutexGuard g(&s->lock);
        // A running re-initiate comes first: while it is marked, the answer is judged by the
        // outgoing update state alone and the session's own state is not looked at.
        if (s->outgoingUpdate)
        {
            if (s->outgoingUpdateState == KemScipSessionUpdateInitiating)
            {
                s->outgoingUpdateState = KemScipSessionUpdateWaitRemoteAccept;
                KEM_LOG_INFO(Category(), "Received answer for the re-initiate from %s", RemoteName(s));
            }
            else
            {
                result = kInvalidState;
                KEM_LOG_ERROR(
                    Category(),
                    "Received answer for the re-initiate in an invalid out update state (%s) from %s",
                    KemScipSessionUpdateStateToString(s->outgoingUpdateState), RemoteName(s));
            }
        }
        else if (s->deferredTerminate && s->state == KemScipSessionStateTerminating)
        {
            KEM_LOG_INFO(Category(), "Processing a deferred Terminate upon receiving an answer from %s",
                         RemoteName(s));
            // Cleared under the lock, so a further answer does not carry out the held terminate
            // again. The result 502 tells the peer that the session is going away and also skips
            // the capability handling below.
            s->deferredTerminate = 0;
            deferred = true;
            result = kShuttingDown;
        }
        else if (s->state == KemScipSessionStateInitiating)
        {
            s->state = KemScipSessionStateWaitRemoteAccept;
            KEM_LOG_INFO(Category(), "Received answer for the initiate from %s", RemoteName(s));
        }
        else
        {
            result = kBusy;
            KEM_LOG_ERROR(Category(), "Received answer for the initiate in an invalid state (%s) from %s",
                          StateName(s->state), RemoteName(s));
        }
    }
    if (deferred)
    {
        // The owner learns of the end through TerminateCompleted, so DoTerminate is then called
        // with report off; otherwise it would be told twice.
        CallListener(s,
                     [&](KemScipSessionListener* l)
                     {
                         if (l->ops->TerminateCompleted)
                             l->ops->TerminateCompleted(l, &s->handle);
                     });
        KEM_LOG_DEBUG(Category(),
                      "Processing a deferred terminate for session [%u/%u/%s] towards %s on answer",
                      LocalNumber(s), RemoteNumber(s), Direction(s), RemoteName(s));
        // The session may be gone after this. Since result is 502 here, the block below that uses
        // s is skipped and just the reply is written.
        DoTerminate(s, KemScipSessionReasonConnectionFailure, false);
    }
    if (result == kOk)
    {
        const KemScelCapabilities* caps =
            KemScipSessionAnswerHasCapabilities(answer) ? &answer->capabilities : nullptr;
        const uint8_t focus = KemScipSessionAnswerHasFocusFlag(answer) ? answer->focusFlag : 0;
        KemMediaCapabilities converted;
        if (ConvertRemoteCapabilities(s, caps, focus, &converted))
        {
            StoreRemoteCapabilities(s, &converted);
            {
                KemMutexGuard g(&s->lock);
                KemStringAssign(&s->remoteDisplayText, &answer->displayText);
                // Cleared first, so an answer without identities leaves none behind from the
                // initiate or an earlier answer.
                KemVector_KemProtocolIdentityClear(&s->remoteIdentities);
                if (KemScipSessionAnswerHasIdentity(answer))
                    KemVector_KemProtocolIdentityAssign(&s->remoteIdentities, &answer->identity);
            }
            CallRemoteUpdated(s, false);
        }
        else
        {
            result = kProtocolViolation;
            KEM_LOG_ERROR(Category(), "Received invalid capabilities in answer from %s", RemoteName(s));
        }
    }
    reply->result = result;
}

// An accept completes either a re-initiate or the initiate itself, and the listener gets the
// matching callback: UpdateCompleted with true, or Accepted. The state is settled under the lock
// and the callbacks follow without it.
void ProcessAccept(KemScipSession* s, const KemScipSessionAccept* accept, KemScipReply* reply)
{
    int32_t result = kOk;
    bool updateCompleted = false;
    bool postponed = false;
    {
        KemMutexGuard g(&s->lock);
        // Needs a marked update that is also in progress. If the update state is idle, the accept
        // is judged by the session state, as one for the initiate.
        if (s->outgoingUpdate && s->outgoingUpdateState != KemScipSessionUpdateIdle)
        {
            if (s->outgoingUpdateState == KemScipSessionUpdateWaitRemoteAccept)
            {
                s->outgoingUpdateState = KemScipSessionUpdateIdle;
                s->outgoingUpdate = 0;
                // Taken and cleared in the same hold of the lock that frees the outgoing update,
                // so the postponed re-initiate is picked up by one accept and sent once.
                postponed = s->postponed != 0;
                s->postponed = 0;
                updateCompleted = true;
                KEM_LOG_INFO(Category(), "Received accept for the re-initiate from %s", RemoteName(s));
            }
            else
            {
                result = kInvalidState;
                KEM_LOG_ERROR(
                    Category(),
                    "Received accept for the re-initiate in an invalid out update state (%s) from %s",
                    KemScipSessionUpdateStateToString(s->outgoingUpdateState), RemoteName(s));
            }
        }
        else if (s->state == KemScipSessionStateWaitRemoteAccept)
        {
            s->state = KemScipSessionStateActive;
            KEM_LOG_INFO(Category(), "Received accept for the initiate from %s", RemoteName(s));
        }
        else
        {
            result = kInvalidState;
            KEM_LOG_ERROR(Category(), "Received accept for the initiate in an invalid state (%s) from %s",
                          StateName(s->state), RemoteName(s));
        }
        // A refused accept, or one without an endpoint, leaves the known endpoint as it is.
        if (result == kOk && KemScipSessionAcceptHasEndpointId(accept))
            KemStringAssign(&s->remoteEndpointId, &accept->endpointId);
    }
    reply->result = result;
    if (result == kOk)
    {
        CallListener(s,
                     [&](KemScipSessionListener* l)
                     {
                         // The second test repeats updateCompleted on purpose of its effect: a
                         // listener without UpdateCompleted must not get Accepted for a mere
                         // re-initiate.
                         if (updateCompleted && l->ops->UpdateCompleted)
                             l->ops->UpdateCompleted(l, &s->handle, true);
                         else if (!updateCompleted && l->ops->Accepted)
                             l->ops->Accepted(l, &s->handle);
                     });
    }
    // Set only by a completed re-initiate. Sending comes after the callback, so the owner hears
    // that the first update is complete before the next one starts, and outside the lock held
    // above.
    if (postponed)
    {
        KEM_LOG_DEBUG(Category(), "Doing the post-poned re-initiate to %s", RemoteName(s));
        SendCapabilities(s);
    }
}

// A rejected re-initiate ends just that update and the session goes on; a rejected initiate ends
// the session. Both count only while waiting for the remote accept, which follows the answer, so a
// reject that comes before the answer gets 407.
void ProcessReject(KemScipSession* s, KemScipReply* reply)
{
    int32_t result = kOk;
    bool reinitiate = false;
    {
        KemMutexGuard g(&s->lock);
        if (s->outgoingUpdate)
        {
            if (s->outgoingUpdateState == KemScipSessionUpdateWaitRemoteAccept)
            {
                s->outgoingUpdateState = KemScipSessionUpdateIdle;
                s->outgoingUpdate = 0;
                reinitiate = true;
                KEM_LOG_INFO(Category(), "Received reject for the re-initiate from %s", RemoteName(s));
            }
            else
            {
                result = kInvalidState;
                KEM_LOG_ERROR(
                    Category(),
                    "Received reject for the re-initiate in an invalid out update state (%s) from %s",
                    KemScipSessionUpdateStateToString(s->outgoingUpdateState), RemoteName(s));
            }
        }
        else if (s->state == KemScipSessionStateWaitRemoteAccept)
            KEM_LOG_INFO(Category(), "Received reject for the initiate from %s, Terminating the session",
                         RemoteName(s));
        else
        {
            result = kInvalidState;
            KEM_LOG_ERROR(Category(), "Received reject for the initiate in an invalid state (%s) from %s",
                          StateName(s->state), RemoteName(s));
        }
    }
    // Written before the callback and before DoTerminate, after which nothing here touches the
    // session any more.
    reply->result = result;
    if (result != kOk)
        return;
    if (reinitiate)
    {
        CallListener(s,
                     [&](KemScipSessionListener* l)
                     {
                         if (l->ops->UpdateCompleted)
                             l->ops->UpdateCompleted(l, &s->handle, false);
                     });
        return;
    }
    KEM_LOG_DEBUG(Category(), "Terminating session [%u/%u/%s] towards %s on session reject", LocalNumber(s),
                  RemoteNumber(s), Direction(s), RemoteName(s));
    DoTerminate(s, KemScipSessionReasonRemoteRejected, true);
}

void ProcessTerminate(KemScipSession* s, KemScipReply* reply)
{
    // The lock covers only the read. Should another thread end the session before DoTerminate is
    // reached, that function still ends it just once.
    KemMutexLock(&s->lock);
    const uint32_t st = s->state;
    KemMutexUnlock(&s->lock);
    if (st != KemScipSessionStateTerminating && st != KemScipSessionStateTerminated)
    {
        KEM_LOG_INFO(Category(), "Received terminate for session [%u/%u/%s] from %s, Terminating the session",
                     LocalNumber(s), RemoteNumber(s), Direction(s), RemoteName(s));
        DoTerminate(s, KemScipSessionReasonRemoteTerminated, true);
    }
    // Uses the state from before DoTerminate: an active session ended by this command gives 200,
    // as does one already terminating, and only a repeated terminate on a finished session gives
    // 404.
    reply->result = st == KemScipSessionStateTerminated ? kUnknownDialog : kOk;
}

void ProcessUpdate(KemScipSession* s, const KemScipSessionUpdate* update, KemScipReply* reply)
{
    KemMutexLock(&s->lock);
    const uint32_t st = s->state;
    KemMutexUnlock(&s->lock);
    // An update belongs to the time before the session is active. In an active session, new
    // capabilities come as a re-initiate instead, and an update gets 405.
    if (st != KemScipSessionStateWaitRemoteAccept && st != KemScipSessionStateAuthorizing &&
        st != KemScipSessionStateWaitLocalAccept)
    {
        reply->result = kDialogTerminating;
        KEM_LOG_ERROR(Category(), "Received update in an invalid state (%s) from %s", StateName(st),
                      RemoteName(s));
        return;
    }
    const KemScelCapabilities* caps =
        KemScipSessionUpdateHasCapabilities(update) ? &update->capabilities : nullptr;
    KemMediaCapabilities converted;
    // An update without capabilities leaves the stored ones in place; the listener is still called
    // and the peer gets 200.
    if (caps && KemMediaCapabilitiesConstructFromScel(&converted, caps, KemTransportManagerGetDefault(),
                                                      s->allocator))
        StoreRemoteCapabilities(s, &converted); // an update carries no focus flag: focus 0
    CallRemoteUpdated(s, false);
    reply->result = kOk;
}

// Commands of the protocol "CMCP", compared exactly and with case, go to the one receiver of the
// host; others go to the session's listener. There is no reply parameter, so the result stays as
// the caller set it.
void ProcessGeneric(KemScipSession* s, const KemScipGenericCommand* command)
{
    const char* protocol = KemStringGetCStr(&command->protocol);
    if (strcmp(protocol, "CMCP") == 0)
    {
        KemScipSessionHost* host = s->host;
        // Function and context are copied as a pair under the lock, so they match even if they are
        // replaced meanwhile. The call comes after the unlock, so the receiver does not run under
        // the host lock.
        KemMutexLock(&host->lock);
        KemScipSessionCmcpFunc receiver = host->cmcp;
        void* context = host->cmcpContext;
        KemMutexUnlock(&host->lock);
        // Without a receiver the command is dropped; it is not offered to the listener.
        if (receiver)
            receiver(context, &s->handle, KemStringGetCStr(&command->content), command->content.length);
        return;
    }
    CallListener(s,
                 [&](KemScipSessionListener* l)
                 {
                     // The protocol and content pointers lead into the received command, so a
                     // listener should copy what it wants to keep after returning. The length goes
                     // along, so content holding zero bytes is not cut short.
                     if (l->ops->GenericCommandReceived)
                         l->ops->GenericCommandReceived(l, &s->handle, protocol,
                                                        KemStringGetCStr(&command->content),
                                                        command->content.length);
                 });
}
} // namespace

// Entry point for commands received on a dialog. The dialog must be the one embedded in a
// KemScipSession, because FromDialog finds the session by subtracting the member's offset from the
// pointer.
void KemScipSessionProcessCommand(KemScipDialog* dialog, const char* from, const KemScipCommand* command,
                                  KemScipReply* reply)
{
    KemScipSession* s = FromDialog(dialog);
    // Done before the command is looked at, so even a refused or unknown command counts as traffic
    // from the peer.
    KemScipDialogMarkTraffic(dialog);
    const KemScipCommandBody* body = &command->body;
    switch (body->kind)
    {
    case KEMSCIPCOMMANDBODY_sessionInitiate:
        ProcessInitiate(s, from, &body->value.sessionInitiate, reply);
        break;
    case KEMSCIPCOMMANDBODY_sessionAnswer:
        ProcessAnswer(s, &body->value.sessionAnswer, reply);
        break;
    case KEMSCIPCOMMANDBODY_sessionAccept:
        ProcessAccept(s, &body->value.sessionAccept, reply);
        break;
    case KEMSCIPCOMMANDBODY_sessionReject:
        ProcessReject(s, reply);
        break;
    case KEMSCIPCOMMANDBODY_sessionTerminate:
        ProcessTerminate(s, reply);
        break;
    case KEMSCIPCOMMANDBODY_sessionUpdate:
        ProcessUpdate(s, &body->value.sessionUpdate, reply);
        break;
    case KEMSCIPCOMMANDBODY_genericCommand:
        ProcessGeneric(s, &body->value.genericCommand);
        break;
    default:
        reply->result = kMiscClientError;
        break;
    }
}
