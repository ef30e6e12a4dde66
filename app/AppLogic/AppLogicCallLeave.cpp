// Leave, cleanup and disconnect: the leave thread with its 30 s acknowledgement wait, the
// cleanup thread, the router's disconnect, the framework's leave callbacks and the forced end
// of a call when the client stops.
#include <cstring>

#include "Os/KemLog.h"
#include "app/AppLogic/AppLogicCallInternal.h"
#include "app/AppLogic/AppLogicOut.h"
#include "app/Config/AppLog.h"
#include "app/Fecc/AppFecc.h"
#include "memory/PlatformMemoryRelease.h"

#define CALL_CAT AppLogCategory()

using namespace applogic_call;

namespace applogic_call
{
void WakeJoinRefused(AppLogic* logic, const char* what);
}

namespace
{

const KemTime kLeaveAckWait = 30 * KEM_TIME_NS_PER_S;

bool Leaving(int32_t state)
{
    return state == APP_STATE_LEAVING || state == APP_STATE_LEAVING_RETRY;
}

// Sets a flag and wakes the leave thread, when one waits for its acknowledgement.
void WakeLeave(AppLogic* logic, std::atomic<uint8_t>& flag, const char* what)
{
    AppLogicCall& call = logic->call;
    KemMutexGuard hold(&call.callbackLock);
    if (!call.leaveWaiting)
    {
        KEM_LOG_DEBUG(CALL_CAT, "%s with no leave waiting; dropped", what);
        return;
    }
    flag.store(1);
    KemQueueTryPush(&logic->leaveQueue, nullptr);
}

void OnLeaveTimerExpiry(KemTimer*, void* data)
{
    AppLogic* logic = static_cast<AppLogic*>(data);
    KEM_LOG_INFO(CALL_CAT, "Leave timer expired");
    WakeLeave(logic, logic->call.leaveTimedOut, "leave timer");
}

void SetLeaveWaiting(AppLogic* logic, bool waiting)
{
    KemMutexGuard hold(&logic->call.callbackLock);
    logic->call.leaveWaiting = waiting;
}

int32_t LeaveThreadEntry(KemThread*, void* data)
{
    AppLogic* logic = static_cast<AppLogic*>(data);
    AppLogicCall& call = logic->call;
    // 1.
    StopMediaOf(logic);
    // 2.
    call.leaveAcked.store(0);
    call.leaveTimedOut.store(0);
    const bool wait = call.waitForLeaveAck.load() != 0;
    bool timerBuilt = false;
    if (wait)
    {
        SetLeaveWaiting(logic, true);
        if (!call.timerManager || !KemTimerConstruct(&call.leaveTimer, &OnLeaveTimerExpiry, logic, call.timerManager))
            KEM_LOG_ERROR(CALL_CAT, "KemTimerConstruct() returned error!");
        else
        {
            timerBuilt = true;
            if (!KemTimerStart(&call.leaveTimer, kLeaveAckWait))
                KEM_LOG_ERROR(CALL_CAT, "KemTimerStart() returned KEM_FALSE!");
        }
    }
    // 3.
    KEM_LOG_INFO(CALL_CAT, "Leaving conference");
    ParticipantLeave(logic);
    KEM_LOG_INFO(CALL_CAT, "returned from KemAppParticipantLeave()");
    // 4.
    if (wait)
    {
        void* item = nullptr;
        if (KemQueuePop(&logic->leaveQueue, &item) != KemQueueStatusOk)
            KEM_LOG_ERROR(CALL_CAT, "past KemQueuePop(), queue stopped prematurely!");
        if (!call.leaveAcked.load())
            KEM_LOG_WARNING(CALL_CAT, "past KemQueuePop(), no callback");
        SetLeaveWaiting(logic, false);
    }
    if (timerBuilt)
        KemTimerDestruct(&call.leaveTimer);
    // 5.
    PostEndEvent(logic, APP_INTERNALEVENT_LEAVETHREADEND, nullptr, 0);
    return 0;
}

int32_t CleanupThreadEntry(KemThread*, void* data)
{
    AppLogic* logic = static_cast<AppLogic*>(data);
    KEM_LOG_INFO(CALL_CAT, "Cleaning up conference");
    StopMediaOf(logic);
    PostEndEvent(logic, APP_INTERNALEVENT_CLEANUPTHREADEND, nullptr, 0);
    return 0;
}

bool StartWorker(AppLogic* logic, KemThread* thread, bool* built, std::atomic<uint8_t>* running, const char* name,
                 KemThreadBody entry)
{
    // The previous thread of this kind ended with its end event; it is joined here at the latest.
    if (*built)
    {
        KemThreadJoin(thread);
        KemThreadDestruct(thread);
        *built = false;
    }
    const int32_t priority = (KemThreadGetMinPriority() + KemThreadGetMaxPriority()) / 2;
    if (!KemThreadConstruct(thread, name, priority, 0, entry, logic))
    {
        KEM_LOG_ERROR(CALL_CAT, "KemThreadConstruct() returned error!");
        return false;
    }
    running->store(1);
    if (!KemThreadStart(thread))
    {
        running->store(0);
        KemThreadDestruct(thread);
        KEM_LOG_ERROR(CALL_CAT, "KemThreadStart() returned error!");
        return false;
    }
    *built = true;
    return true;
}

void JoinWorker(KemThread* thread, bool* built, std::atomic<uint8_t>* running)
{
    if (*built)
    {
        KemThreadJoin(thread);
        KemThreadDestruct(thread);
        *built = false;
    }
    running->store(0);
}

void ForgetCall(AppLogic* logic)
{
    AppLogicCall& call = logic->call;
    KemMutexGuard hold(&call.callbackLock);
    call.calleeName[0] = call.conferenceId[0] = call.conferenceDisplayName[0] = '\0';
}

} // namespace

namespace applogic_call
{

void JoinLeaveThread(AppLogic* logic)
{
    JoinWorker(&logic->call.leaveThread, &logic->call.leaveThreadBuilt, &logic->call.leaveThreadRunning);
}

void JoinCleanupThread(AppLogic* logic)
{
    JoinWorker(&logic->call.cleanupThread, &logic->call.cleanupThreadBuilt, &logic->call.cleanupThreadRunning);
}

} // namespace applogic_call

bool StartLeave(AppLogic* logic)
{
    AppLogicCall& call = logic->call;
    return StartWorker(logic, &call.leaveThread, &call.leaveThreadBuilt, &call.leaveThreadRunning,
                       "AppLogicLeaveThread", &LeaveThreadEntry);
}

bool StartCleanup(AppLogic* logic)
{
    AppLogicCall& call = logic->call;
    return StartWorker(logic, &call.cleanupThread, &call.cleanupThreadBuilt, &call.cleanupThreadRunning,
                       "AppLogicCleanupThread", &CleanupThreadEntry);
}

void Leave(AppLogic* logic)
{
    if (!HasFramework(logic) || !HasParticipant(logic) || State(logic) != APP_STATE_JOINED)
        return;
    KEM_LOG_INFO(CALL_CAT, "Leave called. Leaving conference");
    void* item = nullptr;
    while (KemQueueTryPop(&logic->leaveQueue, &item) == KemQueueStatusOk)
    {
    }
    AppFeccClearPinnedParticipant();
    UpdateState(logic, APP_STATE_LEAVING);
    StopStatistics(logic);
    ForgetCall(logic);
    logic->call.waitForLeaveAck.store(1);
    if (!StartLeave(logic))
    {
        KEM_LOG_ERROR(CALL_CAT, "StartLeave() returned error!");
        SendUserMessage(logic, 33);
        ClearConferenceStatus(logic);
    }
}

void LeaveDone(AppLogic* logic)
{
    const int32_t state = State(logic);
    if (!HasFramework(logic) || !HasParticipant(logic) || !Leaving(state))
    {
        SendUserMessage(logic, 33);
        ClearConferenceStatus(logic);
        return;
    }
    UpdateState(logic, state == APP_STATE_LEAVING ? APP_STATE_CLEANUP : APP_STATE_CLEANUP_RETRY);
    if (!StartCleanup(logic))
    {
        KEM_LOG_ERROR(CALL_CAT, "StartCleanup() returned error!");
        SendUserMessage(logic, 33);
        if (state == APP_STATE_LEAVING)
            SendOutEmpty(logic, ZIVRA_CLIENT_OUT_EVENT_CONFERENCE_ENDED);
        ClearConferenceStatus(logic);
    }
}

void CleanupDone(AppLogic* logic)
{
    const AppLogicCallFramework& fw = Framework(logic);
    if (logic->requests.callWindowAutoClean.load(std::memory_order_relaxed))
    {
        KEM_LOG_INFO(CALL_CAT, "Executing DestroyKemAppObj()");
        if (fw.destroyFramework)
            fw.destroyFramework(logic);
        KEM_LOG_INFO(CALL_CAT, "returned from DestroyKemAppObj()");
    }
    else
    {
        KEM_LOG_INFO(CALL_CAT, "Executing DestroyKemAppParticipant()");
        if (fw.destroyParticipant)
            fw.destroyParticipant(logic);
        KEM_LOG_INFO(CALL_CAT, "returned from DestroyKemAppParticipant()");
    }
    // What the call's media freed goes back to the system, not kept for the next call.
    PlatformMemoryReleaseFreed();
    const int32_t state = State(logic);
    switch (state)
    {
    case APP_STATE_CLEANUP:
        ClearConferenceStatus(logic);
        SendOutEmpty(logic, ZIVRA_CLIENT_OUT_EVENT_CONFERENCE_ENDED);
        break;
    case APP_STATE_CLEANUP_RETRY:
        RetryJoin(logic);
        break;
    default:
        SendUserMessage(logic, 33);
        if (state == APP_STATE_LEAVING_RETRY)
            RetryJoin(logic);
        else
            ClearConferenceStatus(logic);
        break;
    }
}

void RemoteDisconnect(AppLogic* logic, uint32_t kind)
{
    KEM_LOG_INFO(CALL_CAT, "Disconnected from ZivraRouter");
    if (!HasFramework(logic) || !HasParticipant(logic) || State(logic) != APP_STATE_JOINED)
        return;
    StopStatistics(logic);
    uint32_t reason = 80;
    switch (kind)
    {
    case 0:
        KEM_LOG_INFO(CALL_CAT, "Disconnected by server");
        reason = logic->call.isPointToPoint ? 39 : 80;
        break;
    case 1:
    case 2:
        KEM_LOG_ERROR(CALL_CAT, "Connection to server lost");
        reason = 78;
        break;
    default:
        KEM_LOG_ERROR(CALL_CAT, "Disconnected");
        break;
    }
    SetConferenceEndReason(logic, reason);
    AppFeccClearPinnedParticipant();
    UpdateState(logic, APP_STATE_CLEANUP);
    ForgetCall(logic);
    if (!StartCleanup(logic))
    {
        KEM_LOG_ERROR(CALL_CAT, "StartCleanup() returned error!");
        SendUserMessage(logic, 33);
        ClearConferenceStatus(logic);
    }
}

void OnLeaveAck(KemAppParticipant**, void* userData)
{
    AppLogic* logic = static_cast<AppLogic*>(userData);
    KEM_LOG_INFO(CALL_CAT, "got leave completed callback");
    if (Leaving(State(logic)))
        WakeLeave(logic, logic->call.leaveAcked, "leave completed callback");
}

void OnRemoteDisconnect(KemAppParticipant**, uint8_t kind, void* userData)
{
    AppLogic* logic = static_cast<AppLogic*>(userData);
    KEM_LOG_INFO(CALL_CAT, "Got connection failed callback");
    const int32_t state = State(logic);
    if (state == APP_STATE_JOINING)
        WakeJoinRefused(logic, "connection failed callback");
    else if (Leaving(state))
        WakeLeave(logic, logic->call.leaveAcked, "connection failed callback");
    else
    {
        const uint32_t value = kind;
        AppLogicPostCallbackEvent(0, &value, sizeof(value), logic);
    }
}

void OnRtpSessionConnectivityCheckFailed(KemAppParticipant**, int32_t, void* userData)
{
    AppLogic* logic = static_cast<AppLogic*>(userData);
    const int32_t state = State(logic);
    if (state == APP_STATE_JOINING)
    {
        KEM_LOG_INFO(CALL_CAT, "Got RTP session connectivity check failed callback while joining");
        WakeJoinRefused(logic, "connectivity check failed callback");
        return;
    }
    KEM_LOG_INFO(CALL_CAT, "Got RTP session connectivity check failed callback is state %d", (int)state);
    if (state == APP_STATE_JOINED && !AppLogicPostInternalEvent(APP_INTERNALEVENT_LEAVE_AND_RETRY, nullptr, 0, logic))
        KEM_LOG_WARNING(CALL_CAT, "Failed to send LEAVE and retry internal request");
}

void ForceTerminateActivecall(AppLogic* logic)
{
    StopMediaOf(logic);
    logic->call.leaveAcked.store(0);
    logic->call.leaveTimedOut.store(0);
    KEM_LOG_INFO(CALL_CAT, "Force terminating conference");
    ParticipantLeave(logic);
    KEM_LOG_INFO(CALL_CAT, "returned from KemAppParticipantLeave()");
}

void ForceTerminatecall(AppLogic* logic)
{
    AppLogicCall& call = logic->call;
    const int32_t state = State(logic);
    const char* name = AppStateToString(state);
    switch (state)
    {
    case APP_STATE_CALLING:
        KEM_LOG_INFO(CALL_CAT, "in state %s, will terminate call", name);
        call.joinAbortedByUser.store(1);
        break;
    case APP_STATE_JOINING:
        KEM_LOG_INFO(CALL_CAT, "in state %s, will terminate join", name);
        call.joinAbortedByUser.store(1);
        // Woken now rather than left blocked until the stop's wait runs out.
        AbortJoin(logic);
        break;
    case APP_STATE_JOINED:
        KEM_LOG_INFO(CALL_CAT, "in state %s, will terminate call", name);
        ForceTerminateActivecall(logic);
        break;
    case APP_STATE_LEAVING:
        KEM_LOG_WARNING(CALL_CAT, "in state %s, will wait for call to terminate", name);
        for (int i = 0; i < 10 && State(logic) != APP_STATE_IDLE; ++i)
        {
            KEM_LOG_INFO(CALL_CAT, "Leave timer ignored");
            {
                KemMutexGuard hold(&call.callbackLock);
                if (call.leaveWaiting)
                    KemQueueTryPush(&logic->leaveQueue, nullptr);
            }
            KEM_LOG_INFO(CALL_CAT, "in state %s, waiting one second!", AppStateToString(State(logic)));
            // in 25 ms steps, so a leave that ends early ends the wait early
            for (int step = 0; step < 40 && State(logic) != APP_STATE_IDLE; ++step)
                AppLogicSleep(25 * KEM_TIME_NS_PER_MS);
        }
        KEM_LOG_INFO(CALL_CAT, "in state %s, therefore coming out of loop", AppStateToString(State(logic)));
        break;
    default:
        KEM_LOG_WARNING(CALL_CAT, "in state %s, will terminate call", name);
        break;
    }
}

void AppLogicCallStop(AppLogic* logic)
{
    AppLogicCall& call = logic->call;
    // The event thread has ended: nothing handles the threads' end events any more.
    AppLogicDirectCallStop(logic);
    if (call.joinThreadRunning.load())
    {
        call.joinAbortedByUser.store(1);
        AbortJoin(logic);
    }
    JoinJoinThread(logic);
    {
        KemMutexGuard hold(&call.callbackLock);
        if (call.leaveWaiting)
            KemQueueTryPush(&logic->leaveQueue, nullptr);
    }
    JoinLeaveThread(logic);
    JoinCleanupThread(logic);
    if (State(logic) != APP_STATE_IDLE)
    {
        StopMediaOf(logic);
        if (Framework(logic).destroyParticipant && HasParticipant(logic))
            Framework(logic).destroyParticipant(logic);
        ClearConferenceStatus(logic);
    }
    // JoinConfs still waiting for their re-post go back to the manager client.
    for (AppLogicDeferredJoin& slot : call.deferred)
        if (slot.timerBuilt)
        {
            KemTimerDestruct(&slot.timer);
            slot.timerBuilt = false;
        }
}
