/*
 * Keeps the application registered with ZivraManager through an EMCP endpoint client, passes the
 * manager's conference, ring and alert requests up and sends the endpoint's status and messages
 * down. Start, stop, send and most report calls copy their input into a queue event, and a single
 * thread handles the events in order. The endpoint client answers through a callback table, whose
 * functions move the state and raise events to the application. The client's lock guards state,
 * current endpoint client, path and link security; the endpoint's own lock guards the reported
 * status and the update flags. Request records raised with an event belong to the application
 * until it passes them to the matching close function.
 */
#include "AppEmcpClient.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <new>

#include "AppEmcpClientInternal.h"
#include "Os/KemLog.h"
#include "Cs/emcp/KemCsEmcp.h"

KEM_LOG_CATEGORY(AppEmcpClientGetLogCategory, "AppEmcpClient", "XML-based protocol with ZivraManager")
KEM_LOG_CATEGORY(AppWebProxyGetLogCategory, "AppWebProxy", "Web proxy use of the application")

namespace
{

// The kind decides what the payload holds: a pointer to a heap object for start and status report,
// the message bytes for an application message, and nothing for the rest. FreeEvent depends on
// this.
enum : uint32_t
{
    kEventStart = 0,
    kEventStop = 1,
    kEventDestroy = 2,
    kEventSendUpdate = 4,
    kEventStatusReport = 5,
    kEventSendAppMsg = 6,
};

// Times are in nanoseconds: 5 s before an unacknowledged update is sent again, 10 ms between
// attempts on a full queue, 25 ms per poll while stopping.
const KemTime kRetryDelay = 5000000000LL;
const KemTime kQueueRetry = 10000000LL;
const KemTime kExitPoll = 25000000LL;
// A pending Join's answer is awaited at most this many polls (1 s) by a stop.
const int kJoinAnswerPolls = 40;

int Cat()
{
    return AppEmcpClientGetLogCategory();
}

// Wall clock time can be set back while the client runs, so a difference of two readings may be
// negative; the up time in OnStartUpdates is held at 0 for that case.
KemTime WallMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// A queue item: its kind and a private copy of its payload.
struct QueueEvent
{
    uint32_t kind;
    // For start and status report the copy is of the pointer alone. The object behind it changes
    // hands with the event.
    void* payload;
    // Kept because the allocator wants the size back when the payload is released.
    uint32_t size;
};

// The data often points at a local variable of the caller, so the application has to read it
// before its callback returns.
void Raise(AppEmcpClient* c, uint32_t event, const void* data = nullptr, uint32_t size = 0)
{
    c->statusCallback(event, data, size, c->userData);
}

// The application receives the address of the record's pointer, not the record's address. From
// here on the record is the application's, to be released with its close function.
template <typename Record> void RaiseRecord(AppEmcpClient* c, uint32_t event, Record* record)
{
    Raise(c, event, &record, sizeof record);
}

bool InRegisteredSet(uint32_t state)
{
    return state == AppEmcpClientRegistered || state == AppEmcpClientUpdating;
}

// Raises an event only when the registered set is entered or left: Connecting to Registered raises
// Registered, Registered to Updating raises nothing, Updating to Exiting raises Unregistered. The
// old and new state are swapped under the lock, but the callback runs after it is released, so
// that the application may ask for the state from inside its callback.
void UpdateState(AppEmcpClient* c, uint32_t state)
{
    uint32_t was;
    bool quiet;
    {
        KemMutexGuard g(&c->lock);
        was = c->state;
        c->state = state;
        quiet = c->quietStop;
    }
    KEM_LOG_DEBUG(Cat(), "Moving state from %d to %d", int(was), int(state));
    // During a quiet stop the state still moves, since Stop polls it, but the application hears
    // neither of a registration that completes late nor of its end.
    if (quiet)
        return;
    if (InRegisteredSet(was) && !InRegisteredSet(state))
        Raise(c, AppEmcpEventUnregistered);
    else if (!InRegisteredSet(was) && InRegisteredSet(state))
        Raise(c, AppEmcpEventRegistered);
}

uint32_t State(AppEmcpClient* c)
{
    KemMutexGuard g(&c->lock);
    return c->state;
}

// On false nothing was queued and the event's own memory is gone, but an object that the payload
// points to still belongs to the caller, who must delete it. A zero size leaves the payload null,
// so an empty application message arrives with null bytes and length 0.
bool Push(AppEmcpClient* c, uint32_t kind, const void* payload, uint32_t size)
{
    QueueEvent* e = static_cast<QueueEvent*>(KemAllocatorAllocate(c->allocator, sizeof(QueueEvent)));
    if (!e)
    {
        KEM_LOG_ERROR(Cat(), "KemAllocatorAllocate() could not allocate event");
        return false;
    }
    e->kind = kind;
    e->payload = nullptr;
    e->size = 0;
    if (payload && size)
    {
        e->payload = KemAllocatorAllocate(c->allocator, size);
        if (!e->payload)
        {
            KemAllocatorDeallocate(c->allocator, e, sizeof(QueueEvent));
            KEM_LOG_ERROR(Cat(), "KemAllocatorAllocate() could not allocate data!");
            return false;
        }
        memcpy(e->payload, payload, size);
        e->size = size;
    }
    if (KemQueueTryPushRetrying(&c->queue, e, 3, kQueueRetry, Cat()))
        return true;
    if (e->payload)
        KemAllocatorDeallocate(c->allocator, e->payload, e->size);
    KemAllocatorDeallocate(c->allocator, e, sizeof(QueueEvent));
    return false;
}

// Releases an event whether or not it was handled. A handled start has had its pointer set to
// null, which delete accepts; a start dropped after the queue stopped still owns its item, and it
// is freed here. Status reports are freed in both cases, because StatusChange takes a copy.
void FreeEvent(AppEmcpClient* c, QueueEvent* e)
{
    if (e->kind == kEventStart && e->payload)
        delete *static_cast<AppEmcpStartItem**>(e->payload);
    if (e->kind == kEventStatusReport && e->payload)
    {
        EcmpEndpointStateInfo* info = *static_cast<EcmpEndpointStateInfo**>(e->payload);
        KemStringDestruct(&info->conferenceId);
        KemStringDestruct(&info->routerId);
        delete info;
    }
    if (e->payload)
        KemAllocatorDeallocate(c->allocator, e->payload, e->size);
    KemAllocatorDeallocate(c->allocator, e, sizeof(QueueEvent));
}

// The target must hold no constructed strings, as they would be overwritten. On failure no string
// is left constructed in it, so the caller has nothing to release.
bool StateInfoCopy(EcmpEndpointStateInfo* to, const EcmpEndpointStateInfo* from)
{
    if (!KemStringConstructCopy(&to->conferenceId, &from->conferenceId))
        return false;
    if (!KemStringConstructCopy(&to->routerId, &from->routerId))
    {
        KemStringDestruct(&to->conferenceId);
        return false;
    }
    to->ringing = from->ringing;
    to->alerting = from->alerting;
    to->lastRingCode = from->lastRingCode;
    to->lastAlertFlag = from->lastAlertFlag;
    return true;
}

// ---- endpoint updates -------------------------------------------------------------------------

void SendUpdate(AppEmcpClient* c, bool statusChange)
{
    // The endpoint's lock is held across the send, so the status that goes out cannot change
    // halfway and an ack waits until the flags are settled.
    AppEmcpEndpoint* ep = c->endpoint;
    KemMutexGuard g(&ep->lock);
    // Marked before the checks, so that a change refused below is not forgotten: OnStartUpdates
    // picks it up once updates begin, and OnEndpointChangedAck once the update under way is
    // acknowledged. Two changes during one update therefore lead to a single further send,
    // carrying the newest status.
    ep->updatePending = 1;
    if (!c->epClient || KemCsEpClientGetState(c->epClient) != KemCsEpClientUpdating)
    {
        KEM_LOG_DEBUG(Cat(), statusChange ? "Currently not updating. Ignoring Status change event"
                                          : "Currently not updating. Ignoring Send Update event");
        return;
    }
    if (ep->updateInFlight)
    {
        KEM_LOG_DEBUG(Cat(), statusChange ? "Received Status Change event while updating. Postponed"
                                          : "Received Send Update event while updating. Postponed");
        return;
    }
    // This send carries the current status, so a retry still waiting for an earlier one has
    // nothing left to do.
    KemTimerStop(&ep->retryTimer);
    ep->updateInFlight = 1;
    ep->updatePending = 0;
    const EcmpEndpointStateInfo& s = ep->state;
    if (!KemCsEpClientSendEndpointChanged(c->epClient, ep, &s.conferenceId, &s.routerId, s.ringing,
                                          AppEmcpMapLastRing(s.lastRingCode), s.alerting,
                                          s.lastAlertFlag == 1 ? int32_t(KEMCSEMCPPARSERLASTALERTREASONTYPE_Canceled) : 0))
    {
        // Nothing is under way after a refused send. The pending mark goes back so that the change
        // still counts as unsent.
        ep->updateInFlight = 0;
        ep->updatePending = 1;
        KEM_LOG_ERROR(Cat(), "KemCsEpClientSendEndpointChanged() returned error");
    }
}

void StatusChange(AppEmcpClient* c, const EcmpEndpointStateInfo* info)
{
    KEM_LOG_DEBUG(Cat(), "EMCP Status change event");
    {
        AppEmcpEndpoint* ep = c->endpoint;
        KemMutexGuard g(&ep->lock);
        // Copied before the old strings are destructed: when memory runs out the previous status
        // stays whole. The plain assignment then hands the copy's strings to the endpoint, which
        // is why the copy is not destructed.
        EcmpEndpointStateInfo copy;
        if (!StateInfoCopy(&copy, info))
        {
            KEM_LOG_ERROR(Cat(), "EcmpEndpointStateInfoConstructCopy returned error");
            return;
        }
        KemStringDestruct(&ep->state.conferenceId);
        KemStringDestruct(&ep->state.routerId);
        ep->state = copy;
    }
    // Called outside the block above, since SendUpdate takes the endpoint's lock itself.
    SendUpdate(c, true);
}

// Only queues an event, so the send itself runs on the client's thread. SendUpdate does not look
// at the pending mark, so the retry goes out even if no newer change was made.
void RetryTimerExpired(KemTimer*, void* data)
{
    auto* ep = static_cast<AppEmcpEndpoint*>(data);
    KEM_LOG_DEBUG(Cat(), "Endpoint retry time expired");
    Push(ep->client, kEventSendUpdate, nullptr, 0);
}

void SendAppMsg(AppEmcpClient* c, const uint8_t* bytes, uint32_t length)
{
    KEM_LOG_DEBUG(Cat(), "Received a Send App Msg event");
    // Checked when the event is handled and not when it was queued: a message posted while
    // registered is still dropped if the registration ended before its turn.
    if (!InRegisteredSet(State(c)) || !c->epClient)
    {
        KEM_LOG_WARNING(Cat(), "Trying to send App message while not registered. Message dropped");
        return;
    }
    KemDataBuffer data;
    if (!KemDataBufferConstruct(&data, length, c->allocator))
    {
        KEM_LOG_ERROR(Cat(), "KemDataBufferConstruct failed");
        return;
    }
    // An empty message has a null source, which memcpy must not be given even for zero bytes.
    if (length)
        memcpy(data.data, bytes, length);
    data.length = length;
    if (!KemCsEpClientSendAppEvent(c->epClient, c->endpoint, &data))
        KEM_LOG_ERROR(Cat(), "Failed to send application message");
    KemDataBufferDestruct(&data);
}

// ---- stop ---------------------------------------------------------------------------------

// Whether the endpoint client has sent its Join and waits for the answer.
bool EndpointJoining(AppEmcpClient* c)
{
    // Takes the endpoint client's lock, so it must not be called with the client's own lock held:
    // status reports arrive with these two taken in the opposite order.
    KemMutexGuard g(&c->epClient->lock);
    return c->epClient->state == KemCsEpClientJoining;
}

// Does nothing unless registered, as there is no registration to end. The state becomes Exiting
// before the call, so that an acknowledgement arriving at once, which sets Idle, is not
// overwritten. The application hears Unregistered at this point, before the manager has answered.
void Exit(AppEmcpClient* c)
{
    if (!InRegisteredSet(State(c)))
        return;
    UpdateState(c, AppEmcpClientExiting);
    KEM_LOG_DEBUG(Cat(), "Calling KemCsEpClientExit()");
    KemCsEpClientExit(c->epClient);
}

// Runs on the client's thread, or on the destroying thread once the client's thread has ended. A
// second stop finds no endpoint client and returns at once, so a destroy after a stop repeats
// nothing.
void Stop(AppEmcpClient* c)
{
    KEM_LOG_DEBUG(Cat(), "EMCP Client Stop event");
    if (!c->epClient)
        return;
    // A Join the manager has but not yet answered (a restart of the connection, a sign-out right
    // after it): its answer is awaited a little, so that the registration it makes is ended with
    // Exit instead of being left at the manager.
    if (EndpointJoining(c))
    {
        KEM_LOG_DEBUG(Cat(), "Waiting for the Join's answer before stopping");
        {
            // Set before the wait, so that a Join answered during it does not announce a
            // registration that is about to be ended.
            KemMutexGuard g(&c->lock);
            c->quietStop = true;
        }
        for (int i = 0; i < kJoinAnswerPolls && EndpointJoining(c); ++i)
            KemThreadSleep(kExitPoll);
    }
    Exit(c);
    // Waits at most 10 polls of 25 ms, so 250 ms, for Idle. A client that was still connecting
    // sent no Exit, and this wait then normally runs its full length.
    for (int i = 0; i < 10 && State(c) != AppEmcpClientIdle; ++i)
        KemThreadSleep(kExitPoll); // the ExitAck arrives on another thread
    KEM_LOG_DEBUG(Cat(), "Calling KemCsEpClientStop()");
    KemCsEpClientStop(c->epClient);
    KEM_LOG_DEBUG(Cat(), "Calling KemCsEpClientDestruct()");
    KemCsEpClient* ep;
    {
        // Detached under the lock but destructed outside it. From here on Owner rejects callbacks
        // of this endpoint client, and the getters see none.
        KemMutexGuard g(&c->lock);
        ep = c->epClient;
        c->epClient = nullptr;
    }
    KemCsEpClientDestruct(ep);
    KemAllocatorDeallocate(c->allocator, ep, sizeof *ep);
    {
        // An ack for the ended connection will not come, and a flag left set would postpone all
        // later updates. The pending mark is kept, so an unsent change goes out after the next
        // registration.
        KemMutexGuard g(&c->endpoint->lock);
        c->endpoint->updateInFlight = 0;
    }
    KemTimerStop(&c->endpoint->retryTimer);
    if (State(c) != AppEmcpClientIdle)
    {
        KEM_LOG_WARNING(Cat(), "Terminated EMCP connection without waiting for Exit ack");
        // Written directly and not through UpdateState, so giving up the wait raises no event.
        KemMutexGuard g(&c->lock);
        c->state = AppEmcpClientIdle;
    }
    else
        KEM_LOG_INFO(Cat(), "Connection to ZivraManager terminated");
    // The quiet mark is cleared last, so that it covers the whole stop and the next start reports
    // its events again.
    KemMutexGuard g(&c->lock);
    c->path = AppEmcpPathNone;
    c->linkSecurity = AppEmcpLinkNone;
    c->quietStop = false;
}

// Handles events one at a time until the queue is stopped and empty. Events popped after the stop
// come with another status: they are freed but not handled, so a start queued behind a destroy
// does not open a connection.
int32_t Thread(KemThread*, void* data)
{
    auto* c = static_cast<AppEmcpClient*>(data);
    for (;;)
    {
        void* item = nullptr;
        const KemQueueStatus status = KemQueuePop(&c->queue, &item);
        if (status == KemQueueStatusStoppedAndEmpty)
            return 0;
        if (status != KemQueueStatusOk && status != KemQueueStatusStopped)
        {
            KEM_LOG_ERROR(Cat(), "KemQueuePop() returned unknown status of %u!", unsigned(status));
            continue;
        }
        QueueEvent* e = static_cast<QueueEvent*>(item);
        if (status == KemQueueStatusOk)
        {
            switch (e->kind)
            {
            case kEventStart:
                // The handler deletes the item on all its paths, so the pointer is cleared
                // afterwards to keep FreeEvent from deleting it a second time.
                AppEmcpClientStartOnThread(c, *static_cast<AppEmcpStartItem**>(e->payload));
                *static_cast<AppEmcpStartItem**>(e->payload) = nullptr; // released by the handler
                break;
            case kEventStop:
                Stop(c);
                break;
            case kEventDestroy:
                Stop(c);
                // The queue is stopped from its own consumer. The loop goes on to drain what was
                // queued later and ends on StoppedAndEmpty.
                KemQueueStop(&c->queue);
                break;
            case kEventSendUpdate:
                KEM_LOG_DEBUG(Cat(), "EMCP Send Update event");
                SendUpdate(c, false);
                break;
            case kEventStatusReport:
                StatusChange(c, *static_cast<EcmpEndpointStateInfo**>(e->payload));
                break;
            case kEventSendAppMsg:
                SendAppMsg(c, static_cast<const uint8_t*>(e->payload), e->size);
                break;
            default:
                KEM_LOG_ERROR(Cat(), "Unknnown event type in EMCP Queue");
                break;
            }
        }
        FreeEvent(c, e);
    }
}

// ---- endpoint client callbacks ------------------------------------------------------------------

AppEmcpClient* Owner(KemCsEpClient* ep, void* userData, const char* badHandle)
{
    // Compares the caller with the current endpoint client, so a late callback of one that has
    // been stopped gets null. Callbacks that carry a transaction must still answer it in that
    // case.
    auto* c = static_cast<AppEmcpClient*>(userData);
    KemMutexGuard g(&c->lock);
    if (c->epClient != ep)
    {
        KEM_LOG_ERROR(Cat(), "%s", badHandle);
        return nullptr;
    }
    return c;
}

// Builds a record with new; null (logged) when memory runs out.
template <typename Record> Record* NewRecord(const char* name)
{
    Record* r = new (std::nothrow) Record();
    if (!r)
        KEM_LOG_ERROR(Cat(), "Error allocating %s", name);
    return r;
}

// A missing element becomes an empty string that is constructed all the same, so the close
// functions can destruct it without asking. After false, the target counts as not constructed.
bool CopyOrEmpty(KemString* to, const KemString* from, KemAllocator* a)
{
    const bool ok = from ? KemStringConstructCopy(to, from) != nullptr : KemStringConstructDefault(to, a) != nullptr;
    if (!ok)
        KEM_LOG_ERROR(Cat(), "KemStringConstructCopy() returned error");
    return ok;
}

void OnStartUpdates(KemCsEpClient* ep, void* ud)
{
    KEM_LOG_DEBUG(Cat(), "Received an EMCP Start Update event");
    AppEmcpClient* c = Owner(ep, ud, "Bad handle in EmcpStartUpdatesCB");
    if (!c)
        return;
    // The state moves first, so the application hears of the registration before a held-back
    // status is sent.
    UpdateState(c, AppEmcpClientUpdating);
    const KemTime up = WallMs() - c->startWallTime;
    KEM_LOG_DEBUG(Cat(), "Up time of AppEmcpClient is %d ms", int(up < 0 ? 0 : up));
    bool pending;
    {
        KemMutexGuard g(&c->endpoint->lock);
        // A status reported before the registration was only marked as pending. It is queued here
        // and not sent, which leaves the sending to the client's thread.
        pending = c->endpoint->updatePending != 0;
    }
    if (pending)
        Push(c, kEventSendUpdate, nullptr, 0);
}

void OnJoinConf(KemCsEpClient* ep, void* ud, KemCsEmcpTransaction t, const KemString* conference,
                const KemString* name, bool, const KemString* router, const KemString* address, const KemString*,
                const KemDataBuffer*)
{
    // The transaction is answered exactly once on each path: false for a stale handle or a lack of
    // memory, true once the application has the record.
    KEM_LOG_DEBUG(Cat(), "Received an EMCP Join Conf event");
    AppEmcpClient* c = Owner(ep, ud, "Bad handle in EmcpJoinConfCB");
    if (!c)
    {
        KemCsEpClientJoinConfResponse(ep, &t, false);
        return;
    }
    auto* r = NewRecord<AppEmcpEndpointJoinRequest>("AppEmcpEndpointJoinRequest");
    // An absent element is never read: the record holds empty texts for it.
    int built = 0;
    // The strings are built in the same order as the array below lists them, and built counts the
    // finished ones. If the router id fails, built is 2, and the conference id and router address
    // are destructed. A new string has to go into both places and into AppEmcpEndpointJoinClose.
    const bool ok = r && CopyOrEmpty(&r->conferenceId, conference, c->allocator) && ++built &&
                    CopyOrEmpty(&r->routerAddress, address, c->allocator) && ++built &&
                    CopyOrEmpty(&r->routerId, router, c->allocator) && ++built &&
                    CopyOrEmpty(&r->displayName, name, c->allocator) && ++built;
    if (!ok)
    {
        KemString* strings[] = {&r->conferenceId, &r->routerAddress, &r->routerId, &r->displayName};
        for (int i = 0; r && i < built; ++i)
            KemStringDestruct(strings[i]);
        delete r;
        KemCsEpClientJoinConfResponse(ep, &t, false);
        return;
    }
    // The application may have closed the record before this returns, so r is not touched
    // afterwards.
    RaiseRecord(c, AppEmcpEventJoin, r);
    KemCsEpClientJoinConfResponse(ep, &t, true);
}

void OnLeaveConf(KemCsEpClient* ep, void* ud)
{
    KEM_LOG_DEBUG(Cat(), "Received an EMCP Leave Conf event");
    AppEmcpClient* c = Owner(ep, ud, "Bad handle in EmcpLeaveConfCB");
    // No transaction comes with a leave, so when memory runs out there is nothing to answer and
    // the request is only logged.
    if (auto* r = c ? NewRecord<AppEmcpEndpointLeaveRequest>("AppEmcpEndpointLeaveRequest") : nullptr)
        RaiseRecord(c, AppEmcpEventLeave, r);
}

void OnStartRing(KemCsEpClient* ep, void* ud, KemCsEmcpTransaction t, const KemString* source, uint32_t duration,
                 const KemDataBuffer*)
{
    KEM_LOG_DEBUG(Cat(), "Received an EMCP Start Ring event");
    AppEmcpClient* c = Owner(ep, ud, "Bad handle in EmcpStartRingCB");
    auto* r = c ? NewRecord<AppEmcpEndpointInviteRequest>("AppEmcpEndpointInviteRequest") : nullptr;
    // A failed copy leaves no string behind, so the record is deleted without destructing it;
    // delete also accepts the null of a failed allocation.
    if (!r || !CopyOrEmpty(&r->source, source, c->allocator))
    {
        delete r;
        KemCsEpClientStartRingResponse(ep, &t, false);
        return;
    }
    r->duration = duration;
    RaiseRecord(c, AppEmcpEventInvite, r);
    KemCsEpClientStartRingResponse(ep, &t, true);
}

void OnStopRing(KemCsEpClient* ep, void* ud)
{
    KEM_LOG_DEBUG(Cat(), "Received an EMCP Stop Ring event");
    AppEmcpClient* c = Owner(ep, ud, "Bad handle in EmcpStopRingCB");
    if (auto* r = c ? NewRecord<AppEmcpEndpointCancelRequest>("AppEmcpEndpointCancelRequest") : nullptr)
        RaiseRecord(c, AppEmcpEventCancel, r);
}

void OnStartAlert(KemCsEpClient* ep, void* ud, KemCsEmcpTransaction t, const KemString* target,
                  const KemDataBuffer*)
{
    KEM_LOG_DEBUG(Cat(), "Received an EMCP Start Alert event");
    AppEmcpClient* c = Owner(ep, ud, "Bad handle in EmcpStartAlertCB");
    auto* r = c ? NewRecord<AppEmcpEndpointCallingRequest>("AppEmcpEndpointCallingRequest") : nullptr;
    if (!r || !CopyOrEmpty(&r->target, target, c->allocator))
    {
        delete r;
        KemCsEpClientStartAlertResponse(ep, &t, false);
        return;
    }
    RaiseRecord(c, AppEmcpEventCalling, r);
    KemCsEpClientStartAlertResponse(ep, &t, true);
}

void OnStopAlert(KemCsEpClient* ep, void* ud, uint32_t reason)
{
    KEM_LOG_DEBUG(Cat(), "Received an EMCP Stop Alert event");
    AppEmcpClient* c = Owner(ep, ud, "Bad handle in EmcpStopAlertCB");
    auto* r = c ? NewRecord<AppEmcpEndpointRejectRequest>("AppEmcpEndpointRejectRequest") : nullptr;
    if (!r)
        return;
    static const int32_t kCodes[] = {2, 3, 1, 4}; // NotAnswered, Rejected, System, Busy
    // Reason 0 becomes 2 and reason 3 becomes 4; from 4 up the result is 0, which also keeps the
    // index inside the table.
    r->rejectCode = reason < 4 ? kCodes[reason] : 0;
    RaiseRecord(c, AppEmcpEventReject, r);
}

// Fills the caller's outputs from the stored status, using the same mappings as SendUpdate so that
// a queried and a sent status agree. For a stale handle the outputs stay as they were.
void OnEndpointStatus(KemCsEpClient* ep, void* ud, KemString* conference, KemString* router, bool* ringing,
                      int32_t* lastRing, bool* alerting, int32_t* lastAlert)
{
    KEM_LOG_DEBUG(Cat(), "Received an EMCP Endpoint Status event");
    AppEmcpClient* c = Owner(ep, ud, "Bad handle in EmcpEndpointStatusCB");
    if (!c)
        return;
    KemMutexGuard g(&c->endpoint->lock);
    const EcmpEndpointStateInfo& s = c->endpoint->state;
    if (!KemStringAssign(conference, &s.conferenceId) || !KemStringAssign(router, &s.routerId))
    {
        KEM_LOG_ERROR(Cat(), "EcmpEndpointStateInfoConstructCopy returned error");
        return;
    }
    *ringing = s.ringing;
    *lastRing = AppEmcpMapLastRing(s.lastRingCode);
    *alerting = s.alerting;
    *lastAlert = s.lastAlertFlag == 1 ? int32_t(KEMCSEMCPPARSERLASTALERTREASONTYPE_Canceled) : 0;
}

void OnAppMsg(KemCsEpClient* ep, void* ud, KemCsEmcpTransaction t, const KemDataBuffer* payload)
{
    KEM_LOG_DEBUG(Cat(), "Received an EMCP App Msg event");
    AppEmcpClient* c = Owner(ep, ud, "Bad handle in EmcpAppMsgCB");
    // Stays false for a stale handle or when no callback was given, so the manager is told of the
    // refusal and not left waiting for an answer.
    bool accepted = false;
    if (c && !c->appMsgCallback)
        KEM_LOG_WARNING(Cat(), "Received AppMsg. No callback to process message");
    else if (c)
    {
        accepted = c->appMsgCallback(payload->data, payload->length, c->userData);
        if (accepted)
            KEM_LOG_DEBUG(Cat(), "AppMsg received by application");
        else
            KEM_LOG_WARNING(Cat(), "AppMsg was not successfully received by application");
    }
    KemCsEpClientAppMsgResponse(ep, &t, accepted, nullptr);
}

void OnEndpointChangedAck(KemCsEpClient* ep, void* ud, void*, bool received)
{
    KEM_LOG_DEBUG(Cat(), "Received an EMCP Endpoint changed event");
    AppEmcpClient* c = Owner(ep, ud, "Bad handle in EmcpEndpointChangedCB");
    if (!c)
        return;
    AppEmcpEndpoint* e = c->endpoint;
    bool resend = false;
    {
        KemMutexGuard g(&e->lock);
        // The update is over in either case. With an ack, a change made meanwhile is queued at
        // once; without one, the timer sends the status again after 5 s, pending or not. The push
        // is made after the lock is released, since it may wait on a full queue.
        e->updateInFlight = 0;
        if (received)
            resend = e->updatePending != 0;
        else if (!KemTimerStart(&e->retryTimer, kRetryDelay))
            KEM_LOG_ERROR(Cat(), "KemTimerStart() returned error");
    }
    if (resend)
        Push(c, kEventSendUpdate, nullptr, 0);
}

void OnAppEventAck(KemCsEpClient*, void*, void*, bool received, bool accepted)
{
    // Only logged: a lost or refused message is not sent again from here.
    if (received && accepted)
        KEM_LOG_DEBUG(Cat(), "Received an EMCP App Event event");
    else
        KEM_LOG_WARNING(Cat(), "Send of application message failed");
}

void OnStatusChanged(KemCsEpClient* ep, void* ud, uint32_t status, uint32_t state)
{
    KEM_LOG_DEBUG(Cat(), "Received an EMCP Endpoint changed event - EP client Status = %d and state = %d",
                  int(status), int(state));
    AppEmcpClient* c = static_cast<AppEmcpClient*>(ud);
    {
        KemMutexGuard g(&c->lock);
        // The endpoint client reports with its lock held, from its own construction on: a
        // report before it became current is its first, and still ours.
        if (c->epClient && c->epClient != ep)
        {
            KEM_LOG_ERROR(Cat(), "Bad handle in EmcpStatusChangedCB");
            return;
        }
    }
    // While joining, a lost contact means that the attempt failed: the application hears
    // ConnectFailed and the state stays as it is. After joining, the same status means that an
    // existing connection broke, so the cause is raised first and Unregistered follows from the
    // state change.
    const bool joining = state == KemCsEpClientJoining;
    // The first code is sent for a version mismatch, the second for a shutdown request and for
    // statuses above InternalError.
    const uint32_t errorCode[] = {2, 1};
    switch (status)
    {
    case KemCsEpClientStatusOK:
    {
        bool current;
        {
            KemMutexGuard g(&c->lock);
            current = c->epClient == ep;
        }
        // Fetched without the client's lock, then stored under it. It is stored before the state
        // moves, so an application that asks for the id from its Registered event finds it. Empty
        // text stands for no id.
        KemString id;
        const bool have = current && KemCsEpClientGetParticipantId(ep, &id) != nullptr;
        {
            KemMutexGuard g(&c->lock);
            snprintf(c->participantId, sizeof(c->participantId), "%s", have ? KemStringGetCStr(&id) : "");
        }
        if (have)
            KemStringDestruct(&id);
        UpdateState(c, AppEmcpClientRegistered);
        break;
    }
    case KemCsEpClientStatusContactLost:
    case KemCsEpClientStatusZmSysErr:
        if (joining)
            Raise(c, AppEmcpEventConnectFailed);
        else
        {
            Raise(c, AppEmcpEventNoConnectivity);
            UpdateState(c, AppEmcpClientConnecting);
        }
        break;
    case KemCsEpClientStatusNoComms:
        if (joining)
            Raise(c, AppEmcpEventConnectFailed);
        else
        {
            Raise(c, AppEmcpEventConnectionLost);
            UpdateState(c, AppEmcpClientConnecting);
        }
        break;
    case KemCsEpClientStatusLongAuthWait:
        break;
    case KemCsEpClientStatusBadVersion:
        Raise(c, AppEmcpEventError, &errorCode[0], sizeof errorCode[0]);
        break;
    case KemCsEpClientStatusExitAcked:
    case KemCsEpClientStatusExitFailed:
        // A failed exit ends in Idle just like an acknowledged one. This is the change that Stop
        // polls for.
        UpdateState(c, AppEmcpClientIdle);
        break;
    case KemCsEpClientStatusBadComms:
        if (joining)
            Raise(c, AppEmcpEventConnectFailed);
        else
        {
            Raise(c, AppEmcpEventProblem);
            UpdateState(c, AppEmcpClientIdle);
        }
        break;
    case KemCsEpClientStatusShutdownRequested:
        Raise(c, AppEmcpEventError, &errorCode[1], sizeof errorCode[1]);
        break;
    default:
        if (status > KemCsEpClientStatusInternalError)
            Raise(c, AppEmcpEventError, &errorCode[1], sizeof errorCode[1]);
        else
            Raise(c, AppEmcpEventProblem);
        break;
    }
}

// Filled by position, so the order must follow the struct's members. OnStartUpdates, OnLeaveConf
// and OnStopRing have the same signature, and the compiler would not notice two of them swapped.
const KemCsEpClientCallbacks kCallbacks = {OnStartUpdates, OnJoinConf,   OnLeaveConf,         OnStartRing,
                                           OnStopRing,     OnStartAlert, OnStopAlert,         OnEndpointStatus,
                                           OnAppMsg,       OnEndpointChangedAck, OnAppEventAck, OnStatusChanged};

// Builds a status with empty conference and router ids, so handling it replaces the ones that a
// join report stored. Once pushed, the object belongs to the event and FreeEvent releases it; if
// the push fails, it is released here.
bool Report(AppEmcpEndpoint* ep, int32_t lastRing, int32_t lastAlert)
{
    if (!ep)
        return false;
    AppEmcpClient* c = ep->client;
    auto* info = new (std::nothrow) EcmpEndpointStateInfo();
    if (!info || !KemStringConstructDefault(&info->conferenceId, c->allocator))
    {
        delete info;
        return false;
    }
    if (!KemStringConstructDefault(&info->routerId, c->allocator))
    {
        KemStringDestruct(&info->conferenceId);
        delete info;
        return false;
    }
    info->lastRingCode = lastRing;
    info->lastAlertFlag = lastAlert;
    if (Push(c, kEventStatusReport, &info, sizeof info))
        return true;
    KEM_LOG_ERROR(Cat(), "PushEventOnEmcpQueue() returned error");
    KemStringDestruct(&info->routerId);
    KemStringDestruct(&info->conferenceId);
    delete info;
    return false;
}

// The record is the holder's to give back even when its client is gone (stopped): it is
// released all the same, so a record handed over just before a stop is not lost.
template <typename Record> bool Close(AppEmcpEndpoint* endpoint, Record* record, void (*clear)(Record*))
{
    // The result tells whether an endpoint was given, not whether the record was released: with a
    // null endpoint the record is deleted and false is returned. The clear function destructs the
    // record's strings, and records without strings pass null.
    if (!record)
    {
        KEM_LOG_ERROR(Cat(), "NULL parameter error!");
        return false;
    }
    if (clear)
        clear(record);
    delete record;
    return endpoint != nullptr;
}

} // namespace

const KemCsEpClientCallbacks* AppEmcpClientCallbacks()
{
    return &kCallbacks;
}

// ---- the start handler ----------------------------------------------------------------------

void AppEmcpClientStartOnThread(AppEmcpClient* c, AppEmcpStartItem* item)
{
    KEM_LOG_DEBUG(Cat(), "EMCP Client Start event");
    // A start while a connection exists is dropped without an event. To connect with other
    // settings, a stop has to be queued first.
    if (c->epClient)
    {
        delete item;
        return;
    }
    UpdateState(c, AppEmcpClientConnecting);
    if (item->hasZmId)
        KEM_LOG_INFO(Cat(), "Connecting to ZivraManager %s with ZM ID %s", item->managerAddress.c_str(),
                     item->zmId.c_str());
    else
        KEM_LOG_INFO(Cat(), "Connecting to ZivraManager %s with a null ZM ID (2.0.4 ZM)",
                     item->managerAddress.c_str());
    KEM_LOG_DEBUG(Cat(), "Using endpoint ID: %s", KemStringGetCStr(&c->epId));
    {
        KemMutexGuard g(&c->lock);
        c->path = AppEmcpPathDirect;
    }
    // An unusable choice takes the client back to Idle without ConnectFailed; the application sees
    // it in the state alone.
    const AppEmcpPathChoice choice = AppEmcpChoosePathOfItem(*item);
    if (!choice.valid)
    {
        {
            KemMutexGuard g(&c->lock);
            c->path = AppEmcpPathNone;
        }
        UpdateState(c, AppEmcpClientIdle);
        delete item;
        return;
    }
    item->preferredPath = choice.preferredPath;

    KemAllocator* a = c->allocator;
    // The proxy description below holds pointers to these strings, so they must live until the
    // endpoint client has been constructed and given its address.
    KemString webHost, webAuth, zpAddress, rpAddress, caList, zmId, managerAddress, sysVersion, locationTag,
        externalAddress;
    KemStringConstructCStr(&webHost, choice.webProxyHost, a);
    KemStringConstructCStr(&webAuth, item->webProxyAuth.c_str(), a);
    KemStringConstructCStr(&zpAddress, item->zivraProxyAddress.c_str(), a);
    KemStringConstructCStr(&rpAddress, item->reverseProxyAddress.c_str(), a);
    KemStringConstructCStr(&caList, item->caList.c_str(), a);
    KemStringConstructCStr(&zmId, item->zmId.c_str(), a);
    KemStringConstructCStr(&managerAddress, item->managerAddress.c_str(), a);
    KemStringConstructCStr(&sysVersion, item->sysVersion.c_str(), a);
    KemStringConstructCStr(&locationTag, item->locationTag.c_str(), a);
    KemStringConstructCStr(&externalAddress, item->externalAddress.c_str(), a);

    KEM_LOG_DEBUG(Cat(), "Trying ZP: %i, UseWP: %i", int(choice.useProxy), int(choice.useWebProxy));
    // Zeroed, so that a null address means "not used". The choice of log text further down tests
    // exactly that.
    KemCsProxyInfo proxy{};
    uint32_t path = AppEmcpPathDirect;
    if (choice.useWebProxy)
    {
        proxy.webProxy.address = &webHost;
        proxy.webProxy.port = choice.webProxyPort;
        // The port alone decides on TLS to the web proxy: 443 turns it on, 8080 leaves it off.
        proxy.webProxy.useTls = choice.webProxyPort == 443;
        proxy.webProxy.authInfo = item->webProxyAuth.empty() ? nullptr : &webAuth;
        path = AppEmcpPathWebProxy;
    }
    bool proxied = false;
    // Kind 1 uses the ZivraProxy and kind 2 the reverse proxy. With an empty address neither
    // branch is taken, and the path stays direct or web proxy although the choice asked for a
    // proxy.
    if (choice.useProxy && item->proxyKind == 1 && !item->zivraProxyAddress.empty())
    {
        proxy.zivraProxy.address = &zpAddress;
        proxy.zivraProxy.port = item->zivraProxyPort;
        proxy.zivraProxy.useTls = item->zivraProxyTls;
        proxied = true;
    }
    else if (choice.useProxy && item->proxyKind == 2 && !item->reverseProxyAddress.empty())
    {
        proxy.reverseProxy.address = &rpAddress;
        proxy.reverseProxy.port = item->reverseProxyPort;
        proxy.reverseProxy.useTls = item->reverseProxyTls;
        proxied = true;
    }
    if (proxied)
        path = choice.useWebProxy ? AppEmcpPathWebProxyAndProxy : AppEmcpPathProxy;

    // The proxy credentials never reach the log: the user name only, in its log-safe form.
    KemString user, safeUser;
    KemStringConstructCStr(&user, item->webProxyUser.c_str(), a);
    KemStringConstructDefault(&safeUser, a);
    // If the name cannot be masked, a question mark is logged in its place and not the clear text.
    if (!KemLogObfuscate(&user, &safeUser))
        KemStringAssignCStr(&safeUser, "?");
    const bool zp = proxy.zivraProxy.address != nullptr, rp = proxy.reverseProxy.address != nullptr;
    if (choice.useWebProxy && zp)
        KEM_LOG_INFO(Cat(), "Connecting to ZM through Web proxy %s:%d and ZivraProxy %s:%d. TLS for WebProxy = %d and "
                            "ZivraProxy = %d",
                     choice.webProxyHost, int(choice.webProxyPort), item->zivraProxyAddress.c_str(),
                     int(item->zivraProxyPort), int(proxy.webProxy.useTls), int(item->zivraProxyTls));
    else if (choice.useWebProxy && rp)
        KEM_LOG_INFO(Cat(), "Connecting to ZM through Web proxy %s:%d and ReverseProxy %s:%d. TLS for WebProxy = %d "
                            "and ReverseProxy = %d",
                     choice.webProxyHost, int(choice.webProxyPort), item->reverseProxyAddress.c_str(),
                     int(item->reverseProxyPort), int(proxy.webProxy.useTls), int(item->reverseProxyTls));
    else if (choice.useWebProxy)
        KEM_LOG_INFO(Cat(), "Connecting to ZM using WebProxy %s:%d. TLS for WebProxy = %d", choice.webProxyHost,
                     int(choice.webProxyPort), int(proxy.webProxy.useTls));
    else if (zp)
        KEM_LOG_INFO(Cat(), "Connecting to ZM using ZivraProxy %s:%d. TLS for ZivraProxy = %d",
                     item->zivraProxyAddress.c_str(), int(item->zivraProxyPort), int(item->zivraProxyTls));
    else if (rp)
        KEM_LOG_INFO(Cat(), "Connecting to ZM using ReverseProxy %s:%d. TLS for ReverseProxy = %d",
                     item->reverseProxyAddress.c_str(), int(item->reverseProxyPort), int(item->reverseProxyTls));
    else
        KEM_LOG_DEBUG(Cat(), "Connecting to ZM using direct path");
    if (choice.useWebProxy)
        KEM_LOG_DEBUG(AppWebProxyGetLogCategory(), "Connecting to ZM through Web proxy using webproxy user %s",
                      KemStringGetCStr(&safeUser));

    // The presence of a CA list switches TLS on, even when the certificate is not to be verified
    // and the list itself is not handed over.
    const bool tls = !item->caList.empty();
    bool started = false;
    const char* failure = "EP Client could not be started - KemCsEpClientConstruct failed";
    KemCsEpClient* ep = static_cast<KemCsEpClient*>(KemAllocatorAllocate(a, sizeof(KemCsEpClient)));
    if (!ep)
    {
        KEM_LOG_ERROR(Cat(), "KemAllocatorAllocate() returned error!");
        failure = nullptr;
    }
    else
    {
        KEM_LOG_DEBUG(Cat(), "Calling KemCsEpClientConstruct()");
        KemCsEmcpSetCompatibilityMode(item->compatibilityMode);
        KEM_LOG_INFO(Cat(), "... Tls debug: zivraProxyUseTls:%d", int(proxy.zivraProxy.useTls));
        {
            KemMutexGuard g(&c->lock);
            c->epClient = ep; // status reports during construction and start are this client's
        }
        // A failed construct is followed only by the release of the memory. Destruct is called
        // further down for failures after this point, when there is something to take apart.
        if (KemCsEpClientConstructOnTimerManager(ep, c->endpointTimerManager,
                                                 item->sysVersion.empty() ? nullptr : &sysVersion, &c->epId, nullptr,
                                                 item->locationTag.empty() ? nullptr : &locationTag,
                                                 item->externalAddress.empty() ? nullptr : &externalAddress, nullptr,
                                                 item->heartbeatTimeout, &proxy, item->precedence, tls, &kCallbacks,
                                                 c))
        {
            bool addressed;
            if (tls)
            {
                // Set before the address and the start, so that the first connection is already
                // made under these rules.
                KemCsEmcpClientSetVerifyManager(&ep->emcp, item->verify);
                KemCsEmcpClientSetVerifyManagerHostName(&ep->emcp, !item->verifyChainOnly);
                addressed = KemCsEpClientChangeZmAddressSecure(ep, item->hasZmId ? &zmId : nullptr, &managerAddress,
                                                               item->verify ? &caList : nullptr, nullptr, nullptr,
                                                               nullptr, false);
                failure = "Could not set secured ZivraManager address";
            }
            else
            {
                addressed = KemCsEpClientChangeZmAddress(ep, item->hasZmId ? &zmId : nullptr, &managerAddress);
                failure = "Could not set ZivraManager address";
            }
            if (addressed)
            {
                // No CA list gives Plain, a list without verification gives TlsUnverified, and a
                // list with verification gives TlsVerified.
                const uint32_t link = !tls ? AppEmcpLinkPlain
                                           : item->verify ? AppEmcpLinkTlsVerified : AppEmcpLinkTlsUnverified;
                if (link != AppEmcpLinkTlsVerified)
                    KEM_LOG_WARNING(Cat(), "The link to ZivraManager is %s: its answers are not authenticated.",
                                    link == AppEmcpLinkPlain ? "plain TCP" : "TLS without a verified certificate");
                {
                    // Path, link and start time are stored before the start, because callbacks can
                    // arrive before it returns: OnStartUpdates reads the start time, and the
                    // application may ask for the other two.
                    KemMutexGuard g(&c->lock);
                    c->path = path;
                    c->linkSecurity = link;
                }
                c->startWallTime = WallMs();
                started = KemCsEpClientStart(ep);
            }
            if (!started)
                KemCsEpClientDestruct(ep);
        }
        if (!started)
        {
            // Detached before the memory is released below. A pointer left here would also make
            // the next start drop its item.
            KemMutexGuard g(&c->lock);
            c->epClient = nullptr;
        }
    }
    KemString* strings[] = {&webHost,        &zpAddress,  &rpAddress,   &caList,          &zmId,
                            &managerAddress, &sysVersion, &locationTag, &externalAddress, &safeUser};
    for (KemString* s : strings)
        KemStringDestruct(s);
    // These two hold the web proxy's credentials, so their memory is wiped and not just released.
    KemStringDestructWiped(&webAuth);
    KemStringDestructWiped(&user);
    delete item;
    if (started)
        return;
    if (ep)
    {
        KEM_LOG_WARNING(Cat(), "%s", failure);
        KemAllocatorDeallocate(a, ep, sizeof(KemCsEpClient));
    }
    {
        KemMutexGuard g(&c->lock);
        c->path = AppEmcpPathNone;
        c->linkSecurity = AppEmcpLinkNone;
    }
    // The client is Idle before ConnectFailed is raised, so an application that starts again from
    // that event finds it ready.
    UpdateState(c, AppEmcpClientIdle);
    if (ep)
    {
        // The pause is spent on the client's thread, so queued events wait as well. An application
        // that restarts on each failure therefore tries at most about once a second.
        KemThreadSleep(1000000000LL);
        Raise(c, AppEmcpEventConnectFailed);
    }
}

// ---- module and lifecycle -------------------------------------------------------------------

bool AppEmcpClientInitialize()
{
    // Stops at the first failure, so the endpoint client module is initialized only once both log
    // categories exist.
    return AppEmcpClientGetLogCategory() >= 0 && AppWebProxyGetLogCategory() >= 0 && KemCsEpClientInitialize();
}

void AppEmcpClientUninitialize()
{
    KemCsEpClientUninitialize();
}

// Answer codes are numbered differently from the reject codes in OnStopAlert: here 2 means
// accepted and 4 not answered, there 2 means not answered and 4 busy. Unknown codes, and the 0 of
// a leave, give None.
int32_t AppEmcpMapLastRing(int32_t answerCode)
{
    switch (answerCode)
    {
    case 1:
        return KEMCSEMCPPARSERLASTRINGREASONTYPE_Busy;
    case 2:
        return KEMCSEMCPPARSERLASTRINGREASONTYPE_Accepted;
    case 3:
        return KEMCSEMCPPARSERLASTRINGREASONTYPE_Rejected;
    case 4:
        return KEMCSEMCPPARSERLASTRINGREASONTYPE_NotAnswered;
    default:
        return KEMCSEMCPPARSERLASTRINGREASONTYPE_None;
    }
}

AppEmcpClient* AppEmcpClientCreate(const char* epId, AppEmcpStatusCallback statusCallback,
                                   AppEmcpAppMsgCallback appMsgCallback, void* userData, KemTimerManager* timerService,
                                   KemAllocator* allocator)
{
    if (!allocator)
    {
        KEM_LOG_ERROR(Cat(), "NULL parameter error!");
        return nullptr;
    }
    auto* c = static_cast<AppEmcpClient*>(KemAllocatorAllocate(allocator, sizeof(AppEmcpClient)));
    if (!c)
    {
        KEM_LOG_ERROR(Cat(), "KemAllocatorAllocate returned NULL");
        return nullptr;
    }
    KEM_LOG_INFO(Cat(), "EMCP client construct with EP ID = %s", epId ? epId : "NULL");
    // The number tells how many parts were finished, and they are taken down in reverse. With 3,
    // the thread, the id, the lock and the memory go; with 0, the memory alone. A new part needs
    // its own level, and the numbers passed below must move with it.
    auto fail = [&](const char* text, int built) -> AppEmcpClient* {
        KEM_LOG_ERROR(Cat(), "%s", text);
        if (built >= 5)
        {
            KemTimerDestruct(&c->endpoint->retryTimer);
            KemStringDestruct(&c->endpoint->state.routerId);
            KemStringDestruct(&c->endpoint->state.conferenceId);
            KemMutexDestruct(&c->endpoint->lock);
            KemAllocatorDeallocate(allocator, c->endpoint, sizeof(AppEmcpEndpoint));
        }
        if (built >= 4)
            KemQueueDestruct(&c->queue);
        if (built >= 3)
            KemThreadDestruct(&c->thread);
        if (built >= 2)
            KemStringDestruct(&c->epId);
        if (built >= 1)
            KemMutexDestruct(&c->lock);
        KemAllocatorDeallocate(allocator, c, sizeof(AppEmcpClient));
        return nullptr;
    };
    if (!statusCallback || !timerService || !epId)
        return fail("NULL parameter error!", 0);
    // The allocator's memory has no constructor run on it, so each field is set by hand before
    // anything can read it.
    c->allocator = allocator;
    c->timerService = timerService;
    c->statusCallback = statusCallback;
    c->appMsgCallback = appMsgCallback;
    c->userData = userData;
    c->epClient = nullptr;
    c->state = AppEmcpClientIdle;
    c->quietStop = false;
    c->path = AppEmcpPathNone;
    c->linkSecurity = AppEmcpLinkNone;
    c->startWallTime = 0;
    c->endpointTimerManager = nullptr;
    c->participantId[0] = '\0';
    KemMutexConstruct(&c->lock);
    if (!KemStringConstructCStr(&c->epId, epId, allocator))
        return fail("KemStringConstructCStr() returned error!", 1);
    const int32_t priority = (KemThreadGetMinPriority() + KemThreadGetMaxPriority()) / 2;
    // Constructed here but started last, as its function uses the queue and the endpoint straight
    // away.
    if (!KemThreadConstruct(&c->thread, "EMCP", priority, 0, Thread, c))
        return fail("KemThreadConstruct() returned error!", 2);
    if (!KemQueueConstruct(&c->queue, 10, allocator))
        return fail("KemQueueConstruct() returned error", 3);
    c->endpoint = static_cast<AppEmcpEndpoint*>(KemAllocatorAllocate(allocator, sizeof(AppEmcpEndpoint)));
    if (!c->endpoint)
    {
        KEM_LOG_ERROR(Cat(), "KemAllocatorAllocate() returned error");
        return fail("AppEmcpEndpointCreate() returned error!", 4);
    }
    AppEmcpEndpoint* e = c->endpoint;
    e->client = c;
    e->updateInFlight = e->updatePending = 0;
    e->state.ringing = e->state.alerting = false;
    e->state.lastRingCode = e->state.lastAlertFlag = 0;
    KemMutexConstruct(&e->lock);
    KemStringConstructDefault(&e->state.conferenceId, allocator);
    KemStringConstructDefault(&e->state.routerId, allocator);
    if (!KemTimerConstruct(&e->retryTimer, RetryTimerExpired, e, timerService))
    {
        // The half-built endpoint is released here, so the level passed is 4 and not 5, which
        // would destruct its parts again.
        KEM_LOG_ERROR(Cat(), "KemTimerConstruct() returned error");
        KemStringDestruct(&e->state.routerId);
        KemStringDestruct(&e->state.conferenceId);
        KemMutexDestruct(&e->lock);
        KemAllocatorDeallocate(allocator, e, sizeof(AppEmcpEndpoint));
        return fail("AppEmcpEndpointCreate() returned error!", 4);
    }
    if (!KemThreadStart(&c->thread))
        return fail("KemThreadStart() returned error!", 5);
    return c;
}

void AppEmcpClientDestroy(AppEmcpClient* c)
{
    if (!c)
        return;
    // Without room for the destroy event (no memory, a full queue) the queue is stopped instead:
    // the thread drops what is left and ends, and the connection is closed here once it is
    // gone. A destroy never leaves the thread running on a freed client.
    const bool posted = Push(c, kEventDestroy, nullptr, 0);
    if (!posted)
    {
        KEM_LOG_ERROR(Cat(), "PushEventOnEmcpQueue() returned error");
        KemQueueStop(&c->queue);
    }
    // Waits until the events queued before the destroy have been handled, including a start's
    // pause or a stop's polling. The thread cannot wait for itself, so a destroy must not come
    // from an event raised on it.
    KemThreadJoin(&c->thread);
    KemThreadDestruct(&c->thread);
    // The thread ended without handling a destroy event, so the connection is closed here, where
    // no other thread handles events any more.
    if (!posted)
        Stop(c);
    AppEmcpEndpoint* e = c->endpoint;
    // The timer's callback pushes to the queue, so the timer goes before the queue does.
    KemTimerStop(&e->retryTimer);
    KemTimerDestruct(&e->retryTimer);
    KemStringDestruct(&e->state.routerId);
    KemStringDestruct(&e->state.conferenceId);
    KemMutexDestruct(&e->lock);
    KemAllocatorDeallocate(c->allocator, e, sizeof(AppEmcpEndpoint));
    KemQueueDestruct(&c->queue);
    KemStringDestruct(&c->epId);
    KemMutexDestruct(&c->lock);
    KemAllocatorDeallocate(c->allocator, c, sizeof(AppEmcpClient));
}

// True means that the start was queued, not that it connected; the outcome arrives through the
// status callback. The settings are turned into an item here, so bad input is refused at once.
bool AppEmcpClientStart(AppEmcpClient* c, const AppEmcpClientStartInfo* info)
{
    if (!c)
        return false;
    auto* item = new (std::nothrow) AppEmcpStartItem();
    if (!item)
    {
        KEM_LOG_ERROR(Cat(), "KemAllocatorAllocate() returned error");
        return false;
    }
    if (!AppEmcpBuildItem(info, item))
    {
        delete item;
        return false;
    }
    if (Push(c, kEventStart, &item, sizeof item))
        return true;
    KEM_LOG_ERROR(Cat(), "PushEventOnEmcpQueue() returned error");
    delete item;
    return false;
}

// Returns before the connection is closed. A caller that needs the end has to watch for Idle.
bool AppEmcpClientStop(AppEmcpClient* c)
{
    if (!c)
        return false;
    if (Push(c, kEventStop, nullptr, 0))
        return true;
    KEM_LOG_ERROR(Cat(), "PushEventOnEmcpQueue() returned error");
    return false;
}

// The endpoint is part of the client and is freed with it, so the pointer must not be used after a
// destroy.
AppEmcpEndpoint* AppEmcpClientGetEndpoint(AppEmcpClient* c)
{
    return c ? c->endpoint : nullptr;
}

// Both Registered and Updating count. While Exiting, this and the connecting and idle queries are
// all false.
bool AppEmcpClientIsRegistered(AppEmcpClient* c)
{
    return c && InRegisteredSet(State(c));
}

bool AppEmcpClientIsConnecting(AppEmcpClient* c)
{
    return c && State(c) == AppEmcpClientConnecting;
}

bool AppEmcpClientIsIdle(AppEmcpClient* c)
{
    return c && State(c) == AppEmcpClientIdle;
}

uint32_t AppEmcpClientGetConnectionPath(AppEmcpClient* c)
{
    if (!c)
        return AppEmcpPathNone;
    KemMutexGuard g(&c->lock);
    return c->path;
}

uint32_t AppEmcpClientGetLinkSecurity(AppEmcpClient* c)
{
    if (!c)
        return AppEmcpLinkNone;
    KemMutexGuard g(&c->lock);
    return c->linkSecurity;
}

// On success the text is constructed in out, so the caller must destruct it. On null, out was not
// constructed and must not be destructed.
KemString* AppEmcpClientGetParticipantId(AppEmcpClient* c, KemString* out)
{
    if (!c)
        return nullptr;
    // Not through the endpoint client: it reports to this client with its own lock held, so
    // taking its lock under this one could deadlock.
    KemMutexGuard g(&c->lock);
    return c->epClient && c->participantId[0] ? KemStringConstructCStr(out, c->participantId, c->allocator) : nullptr;
}

bool AppEmcpEndpointInviteClose(AppEmcpEndpoint* e, AppEmcpEndpointInviteRequest* r)
{
    return Close<AppEmcpEndpointInviteRequest>(e, r, [](AppEmcpEndpointInviteRequest* x) {
        KemStringDestruct(&x->source);
    });
}

bool AppEmcpEndpointCallingClose(AppEmcpEndpoint* e, AppEmcpEndpointCallingRequest* r)
{
    return Close<AppEmcpEndpointCallingRequest>(e, r, [](AppEmcpEndpointCallingRequest* x) {
        KemStringDestruct(&x->target);
    });
}

bool AppEmcpEndpointRejectClose(AppEmcpEndpoint* e, AppEmcpEndpointRejectRequest* r)
{
    return Close<AppEmcpEndpointRejectRequest>(e, r, nullptr);
}

bool AppEmcpEndpointCancelClose(AppEmcpEndpoint* e, AppEmcpEndpointCancelRequest* r)
{
    return Close<AppEmcpEndpointCancelRequest>(e, r, nullptr);
}

bool AppEmcpEndpointJoinClose(AppEmcpEndpoint* e, AppEmcpEndpointJoinRequest* r)
{
    // Releases the four strings that OnJoinConf built; the reject, cancel and leave records have
    // none to release.
    return Close<AppEmcpEndpointJoinRequest>(e, r, [](AppEmcpEndpointJoinRequest* x) {
        KemStringDestruct(&x->conferenceId);
        KemStringDestruct(&x->routerAddress);
        KemStringDestruct(&x->routerId);
        KemStringDestruct(&x->displayName);
    });
}

bool AppEmcpEndpointLeaveClose(AppEmcpEndpoint* e, AppEmcpEndpointLeaveRequest* r)
{
    return Close<AppEmcpEndpointLeaveRequest>(e, r, nullptr);
}

// The result points into the record and ends with it, so it has to be copied if it is needed after
// the close.
const KemString* AppEmcpEndpointJoinGetRouterAddress(const AppEmcpEndpointJoinRequest* r)
{
    return r ? &r->routerAddress : nullptr;
}

const KemString* AppEmcpEndpointJoinGetRouterId(const AppEmcpEndpointJoinRequest* r)
{
    return r ? &r->routerId : nullptr;
}

// Writes the status in place, without the queue and without sending an update. The manager learns
// of it from the next update or when it asks for the status. Ring and alert results of an earlier
// call are cleared.
bool AppEmcpEndpointReportJoin(AppEmcpEndpoint* e, const KemString* conferenceId, const KemString* routerId)
{
    if (!e)
        return false;
    KemMutexGuard g(&e->lock);
    KemStringAssign(&e->state.conferenceId, conferenceId);
    KemStringAssign(&e->state.routerId, routerId);
    e->state.ringing = e->state.alerting = false;
    e->state.lastRingCode = e->state.lastAlertFlag = 0;
    return true;
}

bool AppEmcpEndpointReportAnswer(AppEmcpEndpoint* e, int32_t answerCode)
{
    return Report(e, answerCode, 0);
}

// The alert flag 1 is what SendUpdate and OnEndpointStatus turn into Canceled; other values are
// sent as 0.
bool AppEmcpEndpointReportCancelCall(AppEmcpEndpoint* e)
{
    return Report(e, 0, 1);
}

// Both codes are 0 and the ids empty, so the update describes an endpoint in no conference.
bool AppEmcpEndpointReportLeave(AppEmcpEndpoint* e)
{
    return Report(e, 0, 0);
}

// The bytes are copied, so the caller may reuse its buffer on return. True means queued: the
// message is still dropped if the client is not registered when its turn comes.
bool AppEmcpEndpointSendMessage(AppEmcpEndpoint* e, const uint8_t* bytes, uint32_t length)
{
    if (!e)
        return false;
    if (Push(e->client, kEventSendAppMsg, bytes, length))
        return true;
    KEM_LOG_ERROR(Cat(), "PushEventOnEmcpQueue() returned error");
    return false;
}
