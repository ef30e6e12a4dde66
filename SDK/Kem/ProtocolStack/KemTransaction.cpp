/*
 * Implements the state machine of one request/response exchange. An event picks its transition
 * from the current state, records the follow-up work in a local Actions value and leaves it to
 * Run, which acts on it after unlocking. Most endings go through End, which moves the transaction
 * to Done and marks it for removal; an acknowledged response instead goes to ResponseAcked and is
 * passed to the manager's clearing step. A timer belongs to the transaction only while t->timer
 * points to it, which is how a firing callback finds out that it has been cancelled. A reported
 * send starts the next timer, and that timer's expiry requests the next send.
 */
#include "ProtocolStack/KemTransaction.h"

#include <new>

#include "Os/KemLog.h"
#include "Os/KemTimer.h"
#include "ProtocolStack/KemProtocolStack.h"
#include "ProtocolStack/KemRemoteEntity.h"
#include "ProtocolStack/KemRemoteEntityInternal.h"
#include "ProtocolStack/KemTransactionManager.h"

namespace
{
constexpr KemTime kNsPerMs = 1000000;

// Used for log text only. The division drops the fraction, so 1,999,999 ns prints as 1 ms.
int Ms(KemTime t)
{
    return (int)(t / kNsPerMs);
}

// What an event leaves to do once the transaction lock is released.
struct Actions
{
    KemTimer* oldTimer = nullptr; // cancelled or replaced: stopped, destroyed and freed
    bool callback = false;        // the end callback of a client transaction
    // The function and its data are copied under the lock, so Run can make the call without
    // reading fields that another thread may change meanwhile.
    KemTransactionCallback callbackFunc = nullptr;
    void* callbackData = nullptr;
    // Borrowed from the caller of the event, so it is used only within that event's Run.
    const KemResponse* response = nullptr;
    bool resend = false;
    bool remove = false;
    bool clear = false;
    KemTime clearExpiry = 0;
};

const KemProtocolStackParams* Params(const KemTransaction* t)
{
    return t->manager->params;
}

// Pairs with the allocation in StartTimer: the same allocator and size must be used. Destroying a
// timer can wait for its running callback, so a timer that may be firing must not be freed with
// t's lock held.
void FreeTimer(KemTransactionManager* m, KemTimer* timer)
{
    KemTimerDestruct(timer);
    KemAllocatorDeallocate(m->timerAllocator, timer, (uint32_t)sizeof(KemTimer));
}

// Only logs. The state, the timer and the Actions stay as they were, so an event that arrives in
// the wrong state has no further effect unless its caller adds one.
void Unexpected(KemTransaction* t, const char* operation)
{
    KEM_LOG_WARNING(KemProtocolStackGetLogCategory(), "Unexpected state %d in %s. ID=%u. Mgr=%p", (int)t->state,
                    operation, t->id, (void*)t->manager);
}

// Detaches the current timer; it is destroyed once the lock is released.
void CancelTimer(KemTransaction* t, Actions* a)
{
    if (!t->timer)
        return;
    if (a->oldTimer)
        FreeTimer(t->manager, a->oldTimer); // never reached: an event cancels at most one timer
    a->oldTimer = t->timer;
    t->timer = nullptr;
}

// Ends the transaction (state 12, removed from the manager); a client transaction's
// callback runs with no response when withCallback is set.
void End(KemTransaction* t, Actions* a, bool withCallback)
{
    // Cancelling first means an ended transaction has no timer; a callback already under way finds
    // t->timer changed and gives up.
    CancelTimer(t, a);
    t->state = KemTransactionStateDone;
    a->remove = true;
    if (withCallback && t->isClient && t->callback)
    {
        a->callback = true;
        a->callbackFunc = t->callback;
        a->callbackData = t->userData;
        a->response = nullptr;
        t->callback = nullptr; // the end is reported once
    }
}

// Replaces the timer by a new one expiring at the absolute time. False when no timer could
// be had; the caller then ends the transaction rather than leave it without a deadline.
bool StartTimer(KemTransaction* t, KemTime at, Actions* a)
{
    KemTransactionManager* m = t->manager;
    void* block = KemAllocatorAllocate(m->timerAllocator, (uint32_t)sizeof(KemTimer));
    KemTimer* timer = nullptr;
    if (block)
    {
        timer = new (block) KemTimer();
        // If construction fails, the start is not attempted. The caller still holds t's lock here,
        // so a timer that fires at once has to wait in KemTransactionProcessTimer until t->timer
        // has been set below.
        if (!KemTimerConstruct(timer, &KemTransactionProcessTimer, t, m->timerManager) ||
            !KemTimerStartAbsolute(timer, at))
        {
            FreeTimer(m, timer);
            timer = nullptr;
        }
    }
    if (!timer)
    {
        KEM_LOG_ERROR(KemProtocolStackGetLogCategory(), "Could not start timer of transaction %u", t->id);
        return false;
    }
    // The old timer is given up only once the new one runs. On failure it stays attached, and the
    // End that callers then perform detaches it.
    CancelTimer(t, a);
    t->timer = timer;
    return true;
}

// Carries out what an event decided, and must be called without t's lock. The old timer goes
// first: its callback may be waiting for that lock, and destroying the timer waits for the
// callback. Removal goes last because it may drop the manager's reference, while the steps before
// it still use t.
void Run(KemTransaction* t, Actions* a)
{
    KemTransactionManager* m = t->manager;
    if (a->oldTimer)
        FreeTimer(m, a->oldTimer);
    if (a->callback)
        a->callbackFunc(t, a->response, a->callbackData);
    if (a->resend)
    {
        // The entity's send takes over the reference taken here.
        KemTransactionAddReference(t);
        m->resend(t, m->entity);
    }
    if (a->clear)
        KemTransactionManagerClearResponse(m, t, a->clearExpiry);
    if (a->remove)
        KemTransactionManagerRemoveTransaction(m, t);
}

// The hold timer of a response, or the end of the transaction when there is no hold.
void StartHold(KemTransaction* t, Actions* a)
{
    const KemProtocolStackParams* p = Params(t);
    CancelTimer(t, a);
    // The hold counts from creation, not from the answer: with a hold of 30 s, a response queued
    // after 4 s is held for another 26 s. A hold time of 0 only drops the application timer and
    // leaves the state alone; KemTransactionSent then ends the transaction once the response goes
    // out.
    if (p->responseHoldTime > 0 && !StartTimer(t, t->createdAt + p->responseHoldTime, a))
        End(t, a, false);
}

// The send schedule of a request (event Sent in states 0, 2, 4).
void ScheduleRequest(KemTransaction* t, Actions* a)
{
    KemTransactionManager* m = t->manager;
    const KemProtocolStackParams* p = Params(t);
    KemTime now = KemTransactionManagerNow(m);
    ++t->sendCount;
    // Later sends keep this value, because both the retransmission window and the measured
    // response time count from the first send.
    if (t->sendCount == 1)
        t->firstSentAt = now;
    KemTransactionManagerRequestSent(m, t->sendCount);
    const KemTime deadline = t->createdAt + p->requestTimeout;
    KemTime next = deadline;
    // With maxRetransmissions = 2, sends 1 and 2 schedule another try, while send 3 only waits for
    // the deadline. With 0, the single send waits for the deadline straight away.
    if (t->sendCount <= p->maxRetransmissions)
    {
        KemTime rto = KemTransactionManagerGetRetransTimeout(m, t->sendCount == 1);
        next = now + rto;
        // A retry that would fall outside the window or past the deadline is replaced by a final
        // wait. Example: first send at 0, window 20 s, deadline 60 s; a send at 19 s with a
        // timeout of 2 s gives 21 s, so the timer is set to 60 s instead.
        if (next > t->firstSentAt + p->retransWindow || next > deadline)
            next = deadline;
    }
    KEM_LOG_DEBUG(KemProtocolStackGetLogCategory(), "Send %u of request %u. Next timeout at %d ms", t->sendCount, t->id,
                  Ms(next - t->createdAt));
    t->state = KemTransactionStateSent;
    // A sent request without a timer could be neither retried nor timed out, so a failure here is
    // counted as a timeout and reported through the callback.
    if (!StartTimer(t, next, a))
    {
        KemTransactionManagerRequestTimedOut(m);
        End(t, a, true);
    }
}
} // namespace

KemTransaction* KemTransactionConstruct(KemTransaction* t, uint32_t id, bool isClient, KemTransactionManager* manager)
{
    if (!KemMutexConstruct(&t->lock))
        return nullptr;
    KemStringConstructDefault(&t->text, manager->allocator);
    // Space for the text is reserved up front so that running out of memory shows here, where the
    // lock and the string can still be undone and null returned.
    if (!KemStringReserve(&t->text, 255))
    {
        KemStringDestruct(&t->text);
        KemMutexDestruct(&t->lock);
        return nullptr;
    }
    t->id = id;
    t->isClient = isClient;
    t->state = isClient ? KemTransactionStateNewRequest : KemTransactionStateNewReceived;
    t->refs = 1;
    t->timer = nullptr;
    t->manager = manager;
    t->createdAt = KemTransactionManagerNow(manager);
    t->sendCount = 0;
    t->callback = nullptr;
    t->userData = nullptr;
    t->firstSentAt = 0;
    return t;
}

// Takes t's lock itself, so code that already holds it must not call this;
// KemTransactionProcessTimer raises refs directly for that reason.
void KemTransactionAddReference(KemTransaction* t)
{
    KemMutexLock(&t->lock);
    int32_t refs = ++t->refs;
    KemMutexUnlock(&t->lock);
    KEM_LOG_DEBUG(KemProtocolStackGetLogCategory(), "Transaction %u: refs = %d", t->id, refs);
}

void KemTransactionRemoveReference(KemTransaction* t)
{
    KemMutexLock(&t->lock);
    int32_t refs = --t->refs;
    // The timer is detached under the lock but destroyed after unlocking, since its callback may
    // be waiting for the same lock.
    KemTimer* timer = refs == 0 ? t->timer : nullptr;
    if (refs == 0)
        t->timer = nullptr;
    KemMutexUnlock(&t->lock);
    KEM_LOG_DEBUG(KemProtocolStackGetLogCategory(), "Transaction %u: refs = %d", t->id, refs);
    if (refs != 0)
        return;
    KemTransactionManager* m = t->manager;
    // This must come before the lock is destroyed: a callback that is still running uses the lock
    // until the timer's destruction has waited for it.
    if (timer)
        FreeTimer(m, timer);
    KemStringDestruct(&t->text);
    KemMutexDestruct(&t->lock);
    KemAllocatorDeallocate(m->transactionAllocator, t, (uint32_t)sizeof(KemTransaction));
}

uint32_t KemTransactionGetId(const KemTransaction* t)
{
    return t->id;
}

uint32_t KemTransactionGetState(KemTransaction* t)
{
    KemMutexGuard g(&t->lock);
    return t->state;
}

// Has to be called before the transaction ends. End takes the callback once, and one installed
// after that is not called.
void KemTransactionSetCallback(KemTransaction* t, KemTransactionCallback callback, void* userData)
{
    KemMutexGuard g(&t->lock);
    t->callback = callback;
    t->userData = userData;
}

void KemTransactionWaitConnected(KemTransaction* t)
{
    Actions a;
    KemMutexLock(&t->lock);
    switch (t->state)
    {
    case KemTransactionStateNewRequest:
    case KemTransactionStateResend:
        t->state = KemTransactionStateWaitConnect;
        // The wait for a connection uses up the request's own time: the deadline counts from
        // creation, so reconnecting for a resend does not extend it.
        if (!StartTimer(t, t->createdAt + Params(t)->requestTimeout, &a))
            End(t, &a, true);
        break;
    case KemTransactionStateWaitApp:
        t->state = KemTransactionStateResponseWaitConnect;
        StartHold(t, &a);
        break;
    case KemTransactionStateResponseResend:
        // The hold timer started with the first attempt keeps running, so a resend that has to
        // wait for a connection gets no extra time.
        t->state = KemTransactionStateResponseWaitConnect;
        break;
    default:
        Unexpected(t, "KemTransactionWaitConnected");
        break;
    }
    KemMutexUnlock(&t->lock);
    Run(t, &a);
}

void KemTransactionQueued(KemTransaction* t)
{
    Actions a;
    KemMutexLock(&t->lock);
    switch (t->state)
    {
    case KemTransactionStateNewRequest:
    case KemTransactionStateResend:
        t->state = KemTransactionStateQueued;
        break;
    case KemTransactionStateWaitApp:
        t->state = KemTransactionStateResponseQueued;
        // Replaces the application timer, which would otherwise report a missing answer although
        // the response is already queued.
        StartHold(t, &a);
        break;
    case KemTransactionStateResponseResend:
        t->state = KemTransactionStateResponseQueued;
        break;
    default:
        Unexpected(t, "KemTransactionQueued");
        break;
    }
    KemMutexUnlock(&t->lock);
    Run(t, &a);
}

void KemTransactionSent(KemTransaction* t)
{
    Actions a;
    KemMutexLock(&t->lock);
    switch (t->state)
    {
    case KemTransactionStateNewRequest:
    case KemTransactionStateQueued:
    case KemTransactionStateResend:
        ScheduleRequest(t, &a);
        break;
    case KemTransactionStateWaitApp:
    case KemTransactionStateResponseQueued:
    case KemTransactionStateResponseResend:
    {
        const KemProtocolStackParams* p = Params(t);
        ++t->sendCount;
        KemTransactionManagerResponseSent(t->manager, t->sendCount);
        const KemTime holdEnd = t->createdAt + p->responseHoldTime;
        // A response is kept for repeated requests only while its hold lasts. With no hold time,
        // or when it goes out after the hold has passed, the transaction ends as soon as it is
        // sent.
        if (p->responseHoldTime > 0 && KemTransactionManagerNow(t->manager) < holdEnd)
        {
            bool timed = true;
            // Only a response sent straight from WaitApp still has the application timer to
            // replace. Queued and resent ones already run on the hold timer, so with a hold of 30
            // s a resend at 10 s still expires 30 s after creation.
            if (t->state == KemTransactionStateWaitApp)
                timed = StartTimer(t, holdEnd, &a);
            else if (!t->timer)
                timed = false; // the hold timer could not be had when the response was queued
            if (timed)
                t->state = KemTransactionStateResponseSent;
            else
                End(t, &a, false);
        }
        else
        {
            End(t, &a, false);
        }
        break;
    }
    default:
        Unexpected(t, "KemTransactionSent");
        break;
    }
    KemMutexUnlock(&t->lock);
    Run(t, &a);
}

void KemTransactionSendFailed(KemTransaction* t)
{
    Actions a;
    KemMutexLock(&t->lock);
    switch (t->state)
    {
    case KemTransactionStateNewRequest:
        KemTransactionManagerRequestSendFailed(t->manager);
        End(t, &a, false); // the sender learns it from its failed send call
        break;
    case KemTransactionStateQueued:
    case KemTransactionStateResend:
        // Unlike a new request, this one has already left its sender's call, so the callback is
        // the only way to report the failure.
        KemTransactionManagerRequestSendFailed(t->manager);
        End(t, &a, true);
        break;
    case KemTransactionStateWaitApp:
    case KemTransactionStateResponseQueued:
    case KemTransactionStateResponseResend:
        KemTransactionManagerResponseSendFailed(t->manager);
        End(t, &a, false);
        break;
    default:
        Unexpected(t, "KemTransactionSendFailed");
        break;
    }
    KemMutexUnlock(&t->lock);
    Run(t, &a);
}

namespace
{
// OnRcvdResponseAck, also the delivery report of a tunnel for a response.
void Acknowledged(KemTransaction* t, Actions* a)
{
    KemTransactionManagerResponseAcked(t->manager);
    // The timer must go, or its expiry would count this response as not acknowledged.
    CancelTimer(t, a);
    t->state = KemTransactionStateResponseAcked;
    // The transaction is not marked for removal here. While it is in ResponseAcked, a repeated
    // request only logs a warning and returns false, so the application does not get it twice. The
    // expiry passed on is creation plus hold time: created at 1 s with a hold of 30 s gives 31 s.
    a->clear = true;
    a->clearExpiry = t->createdAt + Params(t)->responseHoldTime;
}
} // namespace

void KemTransactionSendAcked(KemTransaction* t, bool delivered)
{
    Actions a;
    KemMutexLock(&t->lock);
    switch (t->state)
    {
    case KemTransactionStateQueued:
    case KemTransactionStateSent:
    case KemTransactionStateResend:
        // Successful delivery changes nothing for a request, which still needs its response. Only
        // a failed delivery ends it early.
        if (!delivered)
        {
            KemTransactionManagerRequestSendFailed(t->manager);
            End(t, &a, true);
        }
        break;
    case KemTransactionStateResponseQueued:
    case KemTransactionStateResponseSent:
    case KemTransactionStateResponseResend:
        Acknowledged(t, &a);
        break;
    // A delivery report may come after the response has already ended the request, so this is
    // normal and not logged.
    case KemTransactionStateDone:
        break;
    default:
        Unexpected(t, "KemTransactionSendAcked");
        break;
    }
    KemMutexUnlock(&t->lock);
    Run(t, &a);
}

void KemTransactionOnConnectComplete(KemTransaction* t, bool success)
{
    Actions a;
    KemMutexLock(&t->lock);
    switch (t->state)
    {
    case KemTransactionStateNewRequest:
    case KemTransactionStateWaitConnect:
        // The connect deadline is dropped; the send that follows sets a new timer through
        // ScheduleRequest.
        CancelTimer(t, &a);
        if (success)
        {
            t->state = KemTransactionStateResend;
            a.resend = true;
        }
        else
        {
            End(t, &a, true);
        }
        break;
    case KemTransactionStateResponseWaitConnect:
        // The hold timer is left running in both outcomes. If connecting fails while it runs, the
        // transaction stays in this state until the timer ends it or an acknowledgement arrives;
        // without a timer nothing would end it, so it ends at once.
        if (success)
        {
            t->state = KemTransactionStateResponseResend;
            a.resend = true;
        }
        else if (Params(t)->responseHoldTime == 0 || !t->timer)
        {
            End(t, &a, false);
        }
        break;
    default:
        Unexpected(t, "KemTransactionOnConnectComplete");
        break;
    }
    KemMutexUnlock(&t->lock);
    Run(t, &a);
}

bool KemTransactionOnRcvdResponse(KemTransaction* t, const KemResponse* response)
{
    Actions a;
    bool ack = false;
    KemMutexLock(&t->lock);
    KemTransactionManager* m = t->manager;
    switch (t->state)
    {
    case KemTransactionStateNewRequest:
        // Answered before its send was reported: sent once with a round-trip of 0.
        KemTransactionManagerRequestSent(m, 1);
        KemTransactionManagerResponseReceived(m, true, 0);
        End(t, &a, true);
        // Must follow End, which sets the response to null. In the other order the callback would
        // report a failure.
        a.response = response;
        ack = Params(t)->maxRetransmissions != 0;
        break;
    case KemTransactionStateWaitConnect:
    case KemTransactionStateQueued:
    case KemTransactionStateSent:
    case KemTransactionStateResend:
    {
        KemTime now = KemTransactionManagerNow(m);
        // Never sent (a number a previous exchange used): no sample, timed from creation.
        KemTime start = t->sendCount > 0 ? t->firstSentAt : t->createdAt;
        KemTime rtt = now - start;
        // The time is marked as a clean sample only after a single send. If a request went out at
        // 0 and 500 ms and the answer came at 600 ms, the round trip could be 600 or 100 ms, and
        // nothing here tells which.
        KemTransactionManagerResponseReceived(m, t->sendCount == 1, rtt);
        if (rtt > Params(t)->slowResponse)
        {
            KemTransactionStatistics s;
            KemTransactionManagerGetStatistics(m, &s);
            KEM_LOG_WARNING(KemProtocolStackGetLogCategory(),
                            "Request %u: Response took %d ms. Requests sent/ok/failed = %u/%u/%u. Avg response time = "
                            "%d ms. Deviation = %d ms.",
                            t->id, Ms(rtt), s.requestsSent, s.responsesReceived, s.requestSendFailures,
                            Ms(s.rttAverage), Ms(s.rttDeviation));
        }
        End(t, &a, true);
        a.response = response;
        // A duplicate response finds the state Done and returns false, so only the response that
        // ends the request asks for an acknowledgement.
        ack = Params(t)->maxRetransmissions != 0;
        break;
    }
    default:
        Unexpected(t, "KemTransactionOnRcvdResponse");
        break;
    }
    KemMutexUnlock(&t->lock);
    Run(t, &a);
    return ack;
}

void KemTransactionOnRcvdResponseAck(KemTransaction* t)
{
    Actions a;
    KemMutexLock(&t->lock);
    switch (t->state)
    {
    case KemTransactionStateResponseWaitConnect:
    case KemTransactionStateResponseQueued:
    case KemTransactionStateResponseSent:
    case KemTransactionStateResponseResend:
        Acknowledged(t, &a);
        break;
    default:
        Unexpected(t, "KemTransactionOnRcvdResponseAck");
        break;
    }
    KemMutexUnlock(&t->lock);
    Run(t, &a);
}

bool KemTransactionOnRcvdRequest(KemTransaction* t)
{
    Actions a;
    bool isNew = false;
    KemMutexLock(&t->lock);
    switch (t->state)
    {
    case KemTransactionStateNewReceived:
        KemTransactionManagerRequestReceived(t->manager);
        t->state = KemTransactionStateWaitApp;
        // This deadline counts from now, when the request is passed on, and not from creation. If
        // no timer can be had, the transaction ends and false is returned, so the application
        // never sees a request that has no time limit.
        if (StartTimer(t, KemTransactionManagerNow(t->manager) + Params(t)->appResponseTimeout, &a))
            isNew = true;
        else
            End(t, &a, false);
        break;
    case KemTransactionStateResponseSent:
        // A repeated request means the peer may have missed the response, so it is sent again. A
        // repeat that arrives during WaitApp only logs a warning, which keeps the application from
        // handling the request twice.
        t->state = KemTransactionStateResponseResend;
        a.resend = true;
        break;
    default:
        Unexpected(t, "KemTransactionOnRcvdRequest");
        break;
    }
    KemMutexUnlock(&t->lock);
    Run(t, &a);
    return isNew;
}

void KemTransactionDecline(KemTransaction* t)
{
    Actions a;
    KemMutexLock(&t->lock);
    // In other states the call does nothing and logs nothing, for instance when a response has
    // already been queued or the application timer has ended the transaction.
    if (t->state == KemTransactionStateWaitApp)
    {
        KemTransactionManagerRequestIgnored(t->manager);
        End(t, &a, false);
    }
    KemMutexUnlock(&t->lock);
    Run(t, &a);
}

void KemTransactionOnManagerShutdown(KemTransaction* t)
{
    Actions a;
    KemMutexLock(&t->lock);
    switch (t->state)
    {
    case KemTransactionStateWaitConnect:
    case KemTransactionStateQueued:
    case KemTransactionStateSent:
    case KemTransactionStateResend:
        End(t, &a, true);
        break;
    default:
        Unexpected(t, "KemTransactionOnManagerShutdown");
        // A transaction that is already Done has its removal requested by the event that ended it,
        // so it is not ended a second time. Other unlisted states end here without a callback.
        if (t->state != KemTransactionStateDone)
            End(t, &a, false);
        break;
    }
    KemMutexUnlock(&t->lock);
    Run(t, &a);
}

void KemTransactionProcessTimer(KemTimer* timer, void* data)
{
    KemTransaction* t = static_cast<KemTransaction*>(data);
    Actions a;
    // While t->timer is this timer, whoever cancels it (the manager's shutdown before the
    // entity is destroyed, or the last release of t) waits for this callback, so t and its
    // entity are alive. Once the timer is given up nobody waits: the entity is held first,
    // without t's lock (the stack's lock comes before it), and t itself too.
    KemMutexLock(&t->lock);
    KemRemoteEntity* entity = timer == t->timer ? t->manager->entity : nullptr;
    KemMutexUnlock(&t->lock);
    if (entity && !KemRemoteEntityHoldForTimer(entity))
        return; // being destroyed: its manager's shutdown ends t and destroys the timer
    KemMutexLock(&t->lock);
    // Checked again because the lock was released while the entity was being held, and another
    // thread may have cancelled or replaced the timer in that gap.
    if (timer != t->timer)
    {
        // Cancelled or replaced while firing: its canceller destroys it.
        KemMutexUnlock(&t->lock);
        if (entity)
            KemRemoteEntityReleaseFromTimer(entity);
        return;
    }
    // Cleared before the transition so that End or StartTimer finds no current timer and does not
    // queue this one to be freed a second time.
    t->timer = nullptr;
    ++t->refs; // released after Run, which may take t out of the manager
    FreeTimer(t->manager, timer); // from inside its own callback: no wait
    KemTransactionManager* m = t->manager;
    switch (t->state)
    {
    case KemTransactionStateWaitConnect:
        KEM_LOG_INFO(KemProtocolStackGetLogCategory(), "Connect failed for request %u", t->id);
        End(t, &a, true);
        break;
    case KemTransactionStateSent:
        // The timer in this state marks either a retry or the final deadline, and the clock tells
        // them apart. With creation at 0 and a timeout of 60 s, expiry at 2 s resends and expiry
        // at 60 s fails the request.
        if (KemTransactionManagerNow(m) >= t->createdAt + Params(t)->requestTimeout)
        {
            KEM_LOG_INFO(KemProtocolStackGetLogCategory(), "No response received for request %u", t->id);
            KemTransactionManagerRequestTimedOut(m);
            End(t, &a, true);
        }
        else
        {
            t->state = KemTransactionStateResend;
            a.resend = true;
        }
        break;
    case KemTransactionStateWaitApp:
        KEM_LOG_ERROR(KemProtocolStackGetLogCategory(), "Application did not respond to request %u", t->id);
        KemTransactionManagerNoAppResponse(m);
        End(t, &a, false);
        break;
    case KemTransactionStateResponseWaitConnect:
    case KemTransactionStateResponseQueued:
    case KemTransactionStateResponseSent:
    case KemTransactionStateResponseResend:
        // A response that never went out cannot have been acknowledged, so it is left out of that
        // count.
        if (t->sendCount > 0)
            KemTransactionManagerResponseNotAcked(m);
        End(t, &a, false);
        break;
    default:
        Unexpected(t, "KemTransactionProcessTimer");
        break;
    }
    KemMutexUnlock(&t->lock);
    Run(t, &a);
    // The entity is released last because freeing t still uses the allocators of its manager,
    // which the entity's hold keeps alive.
    KemTransactionRemoveReference(t);
    if (entity)
        KemRemoteEntityReleaseFromTimer(entity);
}
