// kem: own-translation-unit (its file-local names meet those of another file of the module)
// Conference join: JOIN_SVCS, the join thread and its exits, the join timer, the retry through
// the conference proxy, the handlers of the join's end and the framework's join callbacks.
#include <cstdio>
#include <cstring>

#include "Os/KemLog.h"
#include "Os/KemString.h"
#include "ProtocolStack/KemUri.h"
#include "app/AppLogic/AppLogicAudioSettings.h"
#include "app/AppLogic/AppLogicCallInternal.h"
#include "app/AppLogic/AppLogicDevices.h"
#include "app/AppLogic/AppLogicMedia.h"
#include "app/AppLogic/AppLogicMediaInternal.h"
#include "app/AppLogic/AppLogicShareExport.h"
#include "appframework/call/KemLocalParticipant.h"
#include "ClientConference/KemClientConference.h"
#include "app/AppLogic/AppLogicOut.h"
#include "app/AppLogic/AppLogicSignInInternal.h"
#include "app/Config/AppConfiguration.h"
#include "app/Config/AppConfigurationProtected.h"
#include "app/Config/AppLog.h"
#include "app/Fecc/AppFecc.h"
#include "platform/netif/PlatformNetif.h"

#define CALL_CAT AppLogCategory()

using applogic_account::Config;
using applogic_account::Copy;
using namespace applogic_call;

namespace
{

// The exits form a ladder that the end of JoinThreadEntry walks: LEFT turns into LEAVE, and every
// value but EXIT_NONE finishes by posting BAD. The right value depends on what the thread has
// built so far, so a new step must break with the exit that undoes the steps before it.
enum JoinExit
{
    EXIT_NONE,
    EXIT_FAIL,  // post BAD
    EXIT_DROP,  // participant destroyed, then FAIL
    EXIT_LEAVE, // media stopped, participant destroyed, then FAIL
    EXIT_LEFT,  // the conference left, then LEAVE
};

// A retry takes precedence over ANSWERING and sends an empty name. Otherwise an answered call
// reports the callee and a conference join its conference ID.
void ReportJoinStarted(AppLogic* logic)
{
    AppLogicCall& call = logic->call;
    ZivraClientOutEventJoining record;
    memset(&record, 0, sizeof(record));
    record.steps = 6;
    uint32_t event = ZIVRA_CLIENT_OUT_EVENT_JOINING;
    if (call.retryJoin.load())
        event = ZIVRA_CLIENT_OUT_EVENT_JOINING_RETRY;
    else if (State(logic) == APP_STATE_ANSWERING)
    {
        event = ZIVRA_CLIENT_OUT_EVENT_CALLING;
        Copy(record.name, sizeof(record.name), call.calleeName);
    }
    else
        Copy(record.name, sizeof(record.name), call.conferenceId);
    AppLogicSendOutEvent(logic, event, &record, sizeof(record));
}

// One progress step; false when the join is being aborted.
bool ReportJoinProgress(AppLogic* logic)
{
    AppLogicCall& call = logic->call;
    if (call.joinAbort.load())
        return false;
    uint32_t event = ZIVRA_CLIENT_OUT_EVENT_JOIN_PROGRESS;
    if (call.retryJoin.load())
        event = ZIVRA_CLIENT_OUT_EVENT_JOIN_RETRY_PROGRESS;
    else if (State(logic) == APP_STATE_ANSWERING)
        event = ZIVRA_CLIENT_OUT_EVENT_CALL_PROGRESS;
    SendOutEmpty(logic, event);
    return true;
}

// Tells the GUI that processing has ended. The failure exit of the join thread calls it whether or
// not the user cancelled, because a cancelled join and a failed one end on the same path.
void ReportCancelProcessed(AppLogic* logic)
{
    uint32_t value = 200;
    AppLogicSendOutEvent(logic, APP_LOGIC_OUT_END_PROCESSING, &value, sizeof(value));
}

// Sets a result flag and wakes the join thread, when one waits; otherwise the callback came
// after the join ended (or before it waited) and is dropped.
void WakeJoin(AppLogic* logic, std::atomic<uint8_t>& flag, const char* what)
{
    AppLogicCall& call = logic->call;
    // Testing joinWaiting and pushing under one lock ties this to SetJoinWaiting. Once the join
    // thread has stored false, a late callback can no longer leave a flag or a wake-up behind for
    // the next join.
    KemMutexGuard hold(&call.callbackLock);
    if (!call.joinWaiting)
    {
        KEM_LOG_DEBUG(CALL_CAT, "%s with no join waiting; dropped", what);
        return;
    }
    // The flag is stored before the push so that the woken thread, which learns nothing from the
    // null item, finds the reason already set.
    flag.store(1);
    KemQueueTryPush(&logic->joinQueue, nullptr);
}

// The timer gives no verdict itself. It raises joinTimedOut and wakes the thread just as a router
// answer would, and the thread then weighs the flags in its own order.
void OnJoinTimerExpiry(KemTimer*, void* data)
{
    AppLogic* logic = static_cast<AppLogic*>(data);
    KEM_LOG_WARNING(CALL_CAT, "Join timeout happened");
    WakeJoin(logic, logic->call.joinTimedOut, "join timer");
}

void SetJoinWaiting(AppLogic* logic, bool waiting)
{
    KemMutexGuard hold(&logic->call.callbackLock);
    logic->call.joinWaiting = waiting;
}

// The items are null wake-ups, so there is nothing to free. Leftovers do occur: the wait pops one
// item, while an answer, the timer and AbortJoin may each have pushed one. A leftover would end
// the next wait before an answer came.
void DrainJoinQueue(AppLogic* logic)
{
    void* item = nullptr;
    while (KemQueueTryPop(&logic->joinQueue, &item) == KemQueueStatusOk)
    {
    }
}

// Whether a web proxy carries the connection to the conference proxy at address: the settings'
// question for it, answered by web-proxy discovery (as the participant's stacks will ask).
bool WebProxyCarries(AppLogic* logic, const char* address)
{
    AppLogicParticipantWebProxy web;
    return AppLogicMediaFindWebProxy(logic, address, &web);
}

// The abort test before each step.
bool Aborted(AppLogic* logic)
{
    if (!logic->call.joinAbort.load())
        return false;
    KEM_LOG_INFO(CALL_CAT, "Call is abnormally terminated");
    return true;
}

// The abort branch of a progress report: the user's cancel sets userCancelled.
void NoteCancel(AppLogic* logic, uint8_t* userCancelled, const char* byUser, const char* otherwise)
{
    // The byte set here travels as the one-byte payload of the end event, where OnJoinThreadEnd
    // uses it to choose between keeping and leaving a call that was acknowledged after all.
    if (logic->call.joinAbortedByUser.load())
    {
        KEM_LOG_INFO(CALL_CAT, "%s", byUser);
        *userCancelled = 1;
    }
    else
        KEM_LOG_INFO(CALL_CAT, "%s", otherwise);
}

// Runs one join attempt from start to finish: choose direct or proxy connection, build the
// participant and media, send the join, wait for one answer, then post one of the events GOOD,
// BAD, RETRY or TIMEOUT. The do/while(false) lets each step break to a shared teardown below. With
// EXIT_NONE the participant and its media are left alive for the event thread, which either keeps
// the call or ends it; on the other exits this thread tears down what it built.
int32_t JoinThreadEntry(KemThread*, void* data)
{
    AppLogic* logic = static_cast<AppLogic*>(data);
    AppLogicCall& call = logic->call;
    const AppLogicCallFramework& fw = Framework(logic);
    AppConfiguration* c = Config(logic);
    char proxyAddress[128] = "";
    char proxyPort[8] = "";
    uint8_t userCancelled = 0;
    bool timerUsed = false, timerBuilt = false, joinSent = false, uriBuilt = false;
    KemUri uri;
    JoinExit exit = EXIT_NONE;
    uint32_t outcome = APP_INTERNALEVENT_JOINTHREADEND_BAD;

    do
    {
        // 1. (the mute options were applied when the join started)
        if (Aborted(logic))
        {
            exit = EXIT_FAIL;
            break;
        }
        AppLogicShareResetBlankFrames(logic);
        KEM_LOG_DEBUG(CALL_CAT, "nIgnoredSharedFramesCount reset in joinentry");
        // 2.
        ReportJoinStarted(logic);
        // 3. the conference proxy
        if (Aborted(logic))
        {
            exit = EXIT_FAIL;
            break;
        }
        bool useProxy = false;
        if (!call.directRouterJoin.load())
        {
            const bool known = GetCurrentZivraRouterProxyAddress(logic, proxyAddress, sizeof(proxyAddress), proxyPort,
                                                                 sizeof(proxyPort));
            // A known proxy is used at once on a retry or when proxyFirst is set. On a first
            // direct attempt it is only the fallback, and then the timer is armed unless bit
            // 0x2000 of the proxy settings is set. Since a retry with a known proxy uses it, and
            // one without cannot arm the timer, a retried join never leads to a second retry.
            useProxy = known && (call.retryJoin.load() || call.proxyFirst.load());
            const uint32_t bits = c ? AppConfigurationGetProxySettings(c) : 0;
            if (known && !useProxy && !(bits & 0x2000))
                timerUsed = true;
        }
        // The lookup fills the buffers even when the proxy is only a fallback. Emptying them is
        // what makes createParticipant connect directly.
        if (!useProxy)
            proxyAddress[0] = proxyPort[0] = '\0';
        call.useProxyForJoin.store(useProxy ? 1 : 0);
        // 4.
        if (Aborted(logic))
        {
            exit = EXIT_FAIL;
            break;
        }
        // Family 23 means the router's host resolved to IPv6 only. The retry is given up in that
        // case unless a web proxy carries the connection to the conference proxy. The cheap flags
        // are tested first, so the host is resolved only on a proxy retry.
        if (useProxy && call.retryJoin.load() && GetRouterAddressFamily(call.conferenceAddress) == 23 &&
            !WebProxyCarries(logic, proxyAddress))
        {
            KEM_LOG_INFO(CALL_CAT, "ZivraRouter has only IPV6 address. Will not retry using ZivraProxy");
            exit = EXIT_FAIL;
            break;
        }
        // 5.
        if (Aborted(logic))
        {
            exit = EXIT_FAIL;
            break;
        }
        if (!ReportJoinProgress(logic))
        {
            NoteCancel(logic, &userCancelled, "got user cancel before CreateKemAppObj()",
                       "Call is cancelled before CreateKemAppObj()");
            exit = EXIT_FAIL;
            break;
        }
        // 6.
        if (Aborted(logic))
        {
            exit = EXIT_FAIL;
            break;
        }
        // The framework object outlives a single attempt: none of this thread's exits destroys it,
        // and a later join reuses it. The participant, by contrast, is created anew for each
        // attempt.
        if (!HasFramework(logic) && !(fw.createFramework && fw.createFramework(logic)))
        {
            KEM_LOG_ERROR(CALL_CAT, "CreateKemAppObj() returned error!");
            exit = EXIT_FAIL;
            break;
        }
        // 7.
        if (Aborted(logic))
        {
            exit = EXIT_FAIL;
            break;
        }
        if (!(fw.createParticipant &&
              fw.createParticipant(logic, proxyAddress, proxyPort, call.joinDisplayName, call.joinUserName)))
        {
            KEM_LOG_ERROR(CALL_CAT, "CreateKemAppParticipant() returned error!");
            exit = EXIT_FAIL;
            break;
        }
        // 8.
        SetMaxSendReceiveBandWidth(logic);
        // 9. the conference-proxy alarm: raised when the proxy is used only as the fallback
        if (useProxy && !call.proxyFirst.load())
            RaiseAlarm(logic, 13, 1);
        else if (AppLogicAlarmRaised(logic, 13))
            ClearAlarm(logic, 13);
        // 10.
        if (Aborted(logic))
        {
            exit = EXIT_DROP;
            break;
        }
        if (!ReportJoinProgress(logic))
        {
            NoteCancel(logic, &userCancelled, "got user cancel after CreateKemAppObj()",
                       "Call is cancelled after CreateKemAppObj()");
            exit = EXIT_DROP;
            break;
        }
        // 11.
        if (Aborted(logic))
        {
            exit = EXIT_LEAVE;
            break;
        }
        // A media failure is only logged. The join goes on, so a client whose devices fail to
        // start can still enter the conference.
        if (!(fw.startMedia && fw.startMedia(logic)))
            KEM_LOG_ERROR(CALL_CAT, "StartMedia() returned error!");
        if (!ReportJoinProgress(logic))
        {
            NoteCancel(logic, &userCancelled, "got user cancel after StartMedia()", "Call is cancelled after StartMedia()");
            exit = EXIT_LEAVE;
            break;
        }
        // 12. from here the callbacks find the join waiting
        if (Aborted(logic))
        {
            exit = EXIT_LEAVE;
            break;
        }
        // The order matters: clear the flags, drain old wake-ups, then open the wait. Opening it
        // earlier could wipe out a fresh answer. An abort whose wake-up is drained here is not
        // lost, because AbortJoin sets joinAbort before it pushes and the tests that follow read
        // that flag.
        call.joinAcked.store(0);
        call.joinRefused.store(0);
        call.joinTimedOut.store(0);
        DrainJoinQueue(logic);
        SetJoinWaiting(logic, true);
        // 13.
        if (Aborted(logic))
        {
            exit = EXIT_LEAVE;
            break;
        }
        if (timerUsed)
        {
            if (!call.timerManager || !KemTimerConstruct(&call.joinTimer, &OnJoinTimerExpiry, logic, call.timerManager))
            {
                KEM_LOG_ERROR(CALL_CAT, "KemTimerConstruct() returned error!");
                SendUserMessage(logic, 42);
                exit = EXIT_LEAVE;
                break;
            }
            // Noted as soon as construction succeeds, so that a timer that then fails to start is
            // still destroyed on the way out.
            timerBuilt = true;
            // The wait is tripled when the video preference is 3: a configured 5 seconds becomes
            // 15. Without a configuration it is a plain 6 seconds. The timer starts before the
            // join is sent, so building the address counts against it.
            uint32_t seconds = c ? AppConfigurationGetJoinRetryTimer(c) : 6;
            if (c && AppConfigurationGetVideoPreferences(c) == 3)
                seconds *= 3;
            if (!KemTimerStart(&call.joinTimer, (KemTime)seconds * KEM_TIME_NS_PER_S))
            {
                KEM_LOG_ERROR(CALL_CAT, "KemTimerStart() returned KEM_FALSE!");
                SendUserMessage(logic, 42);
                exit = EXIT_LEAVE;
                break;
            }
        }
        // 14.
        if (Aborted(logic))
        {
            exit = EXIT_LEAVE;
            break;
        }
        if (!KemUriConstructCStr(&uri, call.conferenceAddress, logic->allocator))
        {
            KEM_LOG_ERROR(CALL_CAT, "KemUriConstructCStr() returned error!");
            SendUserMessage(logic, 42);
            exit = EXIT_LEAVE;
            break;
        }
        uriBuilt = true;
        // The conference address names only the router. The conference itself is selected by the
        // user part of the URI, which is filled in here.
        if (!KemStringAssignCStr(&uri.user, call.conferenceId))
        {
            KEM_LOG_ERROR(CALL_CAT, "KemStringAssignCStr() returned error!");
            SendUserMessage(logic, 42);
            exit = EXIT_LEAVE;
            break;
        }
        // 15.
        if (Aborted(logic))
        {
            exit = EXIT_LEAVE;
            break;
        }
        KEM_LOG_INFO(CALL_CAT, "joining conference at selected ZivraRouter");
        if (fw.join && fw.join(logic, &uri))
            joinSent = true;
        else
        {
            KEM_LOG_WARNING(CALL_CAT, "KemAppParticipantJoin failed");
            // A join that could not be sent is treated as a refusal, so it reaches the same retry
            // decision below. The flag also skips the blocking wait, since no router answer will
            // come, and joinSent stays false so that no leave is sent for it.
            call.joinRefused.store(1);
        }
        KEM_LOG_INFO(CALL_CAT, "returned from KemAppParticipantJoin()");
        // 16.
        if (Aborted(logic))
        {
            exit = EXIT_LEFT;
            break;
        }
        if (!ReportJoinProgress(logic))
        {
            NoteCancel(logic, &userCancelled, "got user cancel after KemAppParticipantJoin()",
                       "Call is cancelled after KemAppParticipantJoin()");
            ReportCancelProcessed(logic);
            exit = EXIT_LEFT;
            break;
        }
        // 17. the router's answer, the timer or an abort
        if (!call.joinRefused.load())
        {
            // Blocks until something is pushed. When no timer was armed, only a framework
            // callback, an abort or the stopping of the queue ends this wait, so a road that ends
            // a join must go through AbortJoin or stop the queue before it joins the thread.
            void* item = nullptr;
            KemQueueStatus status = KemQueuePop(&logic->joinQueue, &item);
            if (status != KemQueueStatusOk)
            {
                KEM_LOG_ERROR(CALL_CAT, "past KemQueuePop(), queue stopped prematurely!");
                SendUserMessage(logic, 42);
                exit = EXIT_LEFT;
                break;
            }
        }
        // 18.
        if (!ReportJoinProgress(logic))
        {
            if (!userCancelled)
                NoteCancel(logic, &userCancelled, "got user cancel after blocking KemQueuePop()",
                           "Call cancelled after blocking KemQueuePop()");
            ReportCancelProcessed(logic);
        }
        // 19.
        if (call.joinAcked.load())
            outcome = APP_INTERNALEVENT_JOINTHREADEND_GOOD;
        else if (userCancelled)
        {
            // Reached only without an acknowledgement, which is tested first. If the router
            // accepted the join just as the user cancelled, the outcome is GOOD with the cancel
            // byte set, and the event thread leaves the call properly.
            KEM_LOG_INFO(CALL_CAT, "Call request is cancelled by user.");
            exit = EXIT_LEFT;
        }
        else if (call.joinAbort.load())
        {
            KEM_LOG_INFO(CALL_CAT, "EMCP leave event or user signed out.");
            exit = EXIT_LEFT;
        }
        else if (call.joinRefused.load())
        {
            // An armed timer means that a proxy fallback exists, so the refusal becomes a retry.
            // Otherwise the refusal is final: reason 38 is stored unless an earlier reason is
            // already there, and the call is torn down.
            if (timerUsed)
                outcome = APP_INTERNALEVENT_JOINTHREADEND_RETRY;
            else
            {
                KEM_LOG_INFO(CALL_CAT, "JoinNAck() called!");
                SetConferenceEndReason(logic, 38);
                exit = EXIT_LEFT;
            }
        }
        else if (call.joinTimedOut.load())
            outcome = APP_INTERNALEVENT_JOINTHREADEND_TIMEOUT;
        else
        {
            KEM_LOG_ERROR(CALL_CAT, "past KemQueuePop(), no callbacks!");
            SendUserMessage(logic, 42);
            exit = EXIT_LEFT;
        }
    } while (false);

    // Closes the wait before the timer and participant are torn down. An expiry or callback that
    // arrives from here on is dropped in WakeJoin.
    SetJoinWaiting(logic, false);
    if (exit == EXIT_NONE)
    {
        // 20.
        if (uriBuilt)
            KemUriDestruct(&uri);
        if (timerBuilt)
            KemTimerDestruct(&call.joinTimer);
        // joinThreadRunning stays 1 on this path until the event thread has joined the thread, so
        // a StartJoin in between finds the join still in progress.
        PostEndEvent(logic, outcome, &userCancelled, 1);
        return 0;
    }
    if (exit == EXIT_LEFT)
    {
        // Only a join that was really sent has something to leave at the router.
        if (joinSent)
            ParticipantLeave(logic);
        exit = EXIT_LEAVE;
    }
    if (uriBuilt)
        KemUriDestruct(&uri);
    if (exit == EXIT_LEAVE)
    {
        if (timerBuilt)
            KemTimerDestruct(&call.joinTimer);
        timerBuilt = false;
        // LEAVING is shown while media stops, and then the former state is put back. JoinBad,
        // which handles the BAD event posted below, expects JOINING and sends user message 42 for
        // another state.
        const int32_t remembered = State(logic);
        UpdateState(logic, APP_STATE_LEAVING);
        StopMediaOf(logic);
        UpdateState(logic, remembered);
        if (fw.destroyParticipant)
            fw.destroyParticipant(logic);
    }
    else if (exit == EXIT_DROP && fw.destroyParticipant)
        fw.destroyParticipant(logic);
    if (timerBuilt)
        KemTimerDestruct(&call.joinTimer);
    // [fail]
    PostEndEvent(logic, APP_INTERNALEVENT_JOINTHREADEND_BAD, &userCancelled, 1);
    ReportCancelProcessed(logic);
    call.joinThreadRunning.store(0);
    return 0;
}

} // namespace

namespace applogic_call
{

// joinThreadBuilt and joinThreadRunning answer different questions: a thread that took its failure
// exit has cleared the running flag itself but must still be joined and destroyed. The call blocks
// until the thread function returns and does no harm when no thread was built.
void JoinJoinThread(AppLogic* logic)
{
    AppLogicCall& call = logic->call;
    if (call.joinThreadBuilt)
    {
        KemThreadJoin(&call.joinThread);
        KemThreadDestruct(&call.joinThread);
        call.joinThreadBuilt = false;
    }
    call.joinThreadRunning.store(0);
}

// Joins the thread first, so that nothing else touches the participant while the next road is
// chosen. GOOD enters the conference, or leaves it again if the user cancelled, and BAD clears the
// call. RETRY and TIMEOUT go through a teardown to RetryJoin.
void OnJoinThreadEnd(AppLogic* logic, uint32_t event, bool userCancelled)
{
    AppLogicCall& call = logic->call;
    JoinJoinThread(logic);
    switch (event)
    {
    case APP_INTERNALEVENT_JOINTHREADEND_GOOD:
        if (userCancelled)
            EndJoin(logic, false, true);
        else
            JoinGood(logic);
        break;
    case APP_INTERNALEVENT_JOINTHREADEND_BAD:
        JoinBad(logic);
        break;
    default:
        // An abort may arrive after the thread has posted its event. Testing joinAbort again here
        // keeps a cancelled join from being retried. After a timeout the router may still hold the
        // request, so EndJoin leaves first; after a refusal a cleanup is enough.
        if (userCancelled || call.joinAbort.load())
            JoinBad(logic);
        else
            EndJoin(logic, true, event == APP_INTERNALEVENT_JOINTHREADEND_TIMEOUT);
        break;
    }
    call.joinAbort.store(0);
}

void OnLeaveAndRetry(AppLogic* logic)
{
    // Posted from JOINED by the connectivity callback; by the time it is handled the call may
    // have left JOINED (a leave, a disconnect, a retry whose join thread runs again): a stale
    // request would start a second road beside the one in progress.
    const int32_t state = State(logic);
    if (state != APP_STATE_JOINED)
    {
        KEM_LOG_INFO(CALL_CAT, "in state %s - nothing to do", AppStateToString(state));
        return;
    }
    EndJoin(logic, true, true);
}

} // namespace applogic_call

bool StartJoin(AppLogic* logic)
{
    AppLogicCall& call = logic->call;
    if (call.joinThreadRunning.load())
    {
        KEM_LOG_WARNING(CALL_CAT, "join thread already started!");
        return true;
    }
    // A thread that ended on its own failure exit is joined before the next one.
    JoinJoinThread(logic);
    // The mute options of the coming call and who joins, set before the thread reads them.
    if (logic->devices)
        SetMuteOptionsFromGlobalSettings(logic);
    // Running pre-call tests end before the call takes the devices.
    AppLogicStopPreCallTests(logic, true);
    {
        // The names are copied under the account lock into the call's own buffers, so the join
        // thread can read them later without that lock.
        KemMutexGuard hold(&logic->account.lock);
        Copy(call.joinDisplayName, sizeof(call.joinDisplayName), logic->account.boundDisplayName);
        Copy(call.joinUserName, sizeof(call.joinUserName), logic->account.boundUserName);
    }
    // The middle of the platform's range: limits of 1 and 99 give 50.
    const int32_t priority = (KemThreadGetMinPriority() + KemThreadGetMaxPriority()) / 2;
    if (!KemThreadConstruct(&call.joinThread, "AppLogicJoinThread", priority, 0, &JoinThreadEntry, logic))
    {
        KEM_LOG_ERROR(CALL_CAT, "KemThreadConstruct() returned error!");
        return false;
    }
    // Both flags are set before the thread starts. An old abort must not stop the new join, and a
    // thread that fails at once clears joinThreadRunning itself, which a store after the start
    // could overwrite with 1.
    call.joinAbort.store(0);
    call.joinThreadRunning.store(1);
    if (!KemThreadStart(&call.joinThread))
    {
        call.joinThreadRunning.store(0);
        KemThreadDestruct(&call.joinThread);
        KEM_LOG_ERROR(CALL_CAT, "KemThreadStart() returned error!");
        return false;
    }
    call.joinThreadBuilt = true;
    return true;
}

// Asks the join thread to stop but does not wait for it; its end arrives as an internal event. The
// wake-up is pushed even when the thread is not waiting yet, so an abort between the last flag
// test and the blocking pop still ends that pop at once. joinAbortedByUser is left to the caller.
void AbortJoin(AppLogic* logic)
{
    AppLogicCall& call = logic->call;
    if (!call.joinThreadRunning.load())
        return;
    KemMutexGuard hold(&call.callbackLock);
    call.joinAbort.store(1);
    KemQueueTryPush(&logic->joinQueue, nullptr);
}

void JoinSvcs(AppLogic* logic, const void* payload, uint32_t size)
{
    AppLogicCall& call = logic->call;
    KEM_LOG_INFO(CALL_CAT, "Entered");
    const int32_t state = State(logic);
    if (state != APP_STATE_IDLE)
    {
        KEM_LOG_WARNING(CALL_CAT, "Unexpected state of %s!", AppStateToString(state));
        // The comparison relies on the numeric order of the states: those from WAIT_CALLING to
        // ACCEPTED give message 52, the others 51.
        SendUserMessage(logic, state >= APP_STATE_WAIT_CALLING && state <= APP_STATE_ACCEPTED ? 52 : 51);
        return;
    }
    if (!payload || size < sizeof(ZivraClientPrivateInEventJoinSvcs))
        return;
    ZivraClientPrivateInEventJoinSvcs record;
    // Works on a copy because the text fields need a forced terminator, and the payload is const.
    memcpy(&record, payload, sizeof(record));
    record.routerHost[sizeof(record.routerHost) - 1] = '\0';
    record.routerPort[sizeof(record.routerPort) - 1] = '\0';
    record.conferenceId[sizeof(record.conferenceId) - 1] = '\0';
    // JOINING must be set before the thread runs: OnJoinAck and OnJoinNAck wake it only in that
    // state, and JoinGood requires it.
    UpdateState(logic, APP_STATE_JOINING);
    // Makes the join thread skip the proxy lookup. With it go the timer and the retry, so a
    // refused direct join ends the call.
    call.directRouterJoin.store(1);
    if (AppConfiguration* c = Config(logic))
        AppConfigurationSetEmcpSecured(c, record.tls ? 1 : 0);
    bool ok = true;
    int n;
    {
        KemMutexGuard hold(&call.callbackLock);
        n = snprintf(call.conferenceAddress, sizeof(call.conferenceAddress), "scip:%s:%s;transport=%s",
                     record.routerHost, record.routerPort, record.tls ? "TLS" : "TCP");
    }
    // snprintf returns the length it needed, so a cut address is caught here. The fixed text takes
    // 20 characters: with a 4-digit port, a host of 103 gives 127 and fits, while 104 gives 128
    // and the join fails.
    if (n < 0 || (size_t)n >= sizeof(call.conferenceAddress))
    {
        KEM_LOG_ERROR(CALL_CAT, "KemStringConstructFormatted() returned error!");
        ok = false;
    }
    if (ok)
    {
        Copy(call.conferenceId, sizeof(call.conferenceId), record.conferenceId);
        KEM_LOG_INFO(CALL_CAT, "Request to join conference %s on SVCS with address %s",
                     applogic_account::LogName(call.conferenceId).text, call.conferenceAddress);
        call.proxyFirst.store(0);
        call.retryJoin.store(0);
        ok = StartJoin(logic);
        if (!ok)
            KEM_LOG_ERROR(CALL_CAT, "StartJoin() returned error!");
    }
    if (!ok)
    {
        SendUserMessage(logic, 42);
        ClearConferenceStatus(logic);
    }
}

// Runs when the join thread reports GOOD. The state is checked again because it may have changed
// between the posting of the event and its handling. JOINED comes first, then the mute notices,
// statistics and camera control, and last the event that makes the conference active for the GUI.
void JoinGood(AppLogic* logic)
{
    AppLogicCall& call = logic->call;
    if (!HasFramework(logic) || !HasParticipant(logic) || State(logic) != APP_STATE_JOINING)
    {
        SendUserMessage(logic, 42);
        ClearConferenceStatus(logic);
        return;
    }
    // 1.
    UpdateState(logic, APP_STATE_JOINED);
    // exchange takes the postponed restart exactly once, so a later join does not repeat it.
    if (call.cameraRestartPending.exchange(0))
        AppLogicPostInternalEvent(APP_INTERNALEVENT_RECONFIGURE_AND_RESTART_CAMERA, nullptr, 0, logic);
    KEM_LOG_INFO(CALL_CAT, "Now in conference");
    // 2. the join options as the GUI sees them
    struct Muted
    {
        uint8_t muted;
        uint8_t zero[3];
        uint32_t word;
    };
    // Each notice is 8 bytes: the flag, three explicit zero bytes and a zero word. Naming the
    // three bytes keeps uninitialised padding out of the record.
    auto send = [logic](uint32_t event) {
        Muted record{1, {0, 0, 0}, 0};
        AppLogicSendOutEvent(logic, event, &record, sizeof(record));
    };
    const AppLogicAccount& a = logic->account;
    // Mutes by the user and mutes by the server are reported separately, and both can be sent for
    // the same microphone or camera.
    const bool micMuted = call.microphoneMutedAtJoin.load() || (logic->devices && logic->devices->microphoneMutedByUser);
    if (a.microphoneMutedByServer)
        send(ZIVRA_CLIENT_OUT_EVENT_MUTED_SERVER_AUDIO_IN);
    if (micMuted)
    {
        KEM_LOG_DEBUG(CALL_CAT, "sending ZIVRA_CLIENT_OUT_EVENT_MUTED_AUDIO_IN");
        send(ZIVRA_CLIENT_OUT_EVENT_MUTED_AUDIO_IN);
    }
    if (call.cameraPrivateAtJoin.load() || (logic->devices && logic->devices->cameraMuted))
        send(ZIVRA_CLIENT_OUT_EVENT_MUTED_VIDEO);
    if (a.videoMutedByServer)
        send(ZIVRA_CLIENT_OUT_EVENT_MUTED_SERVER_VIDEO);
    if (call.speakerMutedAtJoin.load() || (logic->devices && logic->devices->speakerMuted))
        send(ZIVRA_CLIENT_OUT_EVENT_MUTED_AUDIO_OUT);
    // 3.
    KEM_LOG_DEBUG(CALL_CAT, "No pending lecture mode command");
    // 4.
    if (!StartStatistics(logic))
        KEM_LOG_ERROR(CALL_CAT, "StartStatistics() returned error!");
    AppFeccSubscribeNotifyFeccEvent();
    AppConfiguration* c = Config(logic);
    KEM_LOG_INFO(CALL_CAT, "Display name is tuned %s",
                 c && AppConfigurationGetShowConfParticipantName(c) ? "on" : "off");
    // 5.
    if (call.isRetryOn.load())
    {
        KEM_LOG_INFO(CALL_CAT, "ZIVRA_CLIENT_OUT_EVENT_CONFERENCE_ACTIVE suppressed");
        SendOutEmpty(logic, ZIVRA_CLIENT_OUT_EVENT_CONFERENCE_ACTIVE_AFTER_RETRY);
    }
    else
        SendOutEmpty(logic, ZIVRA_CLIENT_OUT_EVENT_CONFERENCE_ACTIVE);
}

void JoinBad(AppLogic* logic)
{
    if (State(logic) != APP_STATE_JOINING)
        SendUserMessage(logic, 42);
    ClearConferenceStatus(logic);
}

// Ends a join on one of two roads. With a live participant in JOINING it starts the leave thread
// or the cleanup thread, and the state chosen here, with or without _RETRY, records whether a new
// join is to follow. If a thread cannot be started, the call is cleared at once so that it does
// not stay in a passing state.
void EndJoin(AppLogic* logic, bool retry, bool leaveFirst)
{
    AppLogicCall& call = logic->call;
    if (HasFramework(logic) && HasParticipant(logic) && State(logic) == APP_STATE_JOINING)
    {
        if (leaveFirst)
        {
            void* item = nullptr;
            // Old wake-ups must go before the leave starts, or its wait for the acknowledgement
            // could end at once.
            while (KemQueueTryPop(&logic->leaveQueue, &item) == KemQueueStatusOk)
            {
            }
            UpdateState(logic, retry ? APP_STATE_LEAVING_RETRY : APP_STATE_LEAVING);
            call.waitForLeaveAck.store(retry ? 0 : 1);
            if (!StartLeave(logic))
            {
                KEM_LOG_ERROR(CALL_CAT, "StartLeave() returned error!");
                SendUserMessage(logic, 33);
                ClearConferenceStatus(logic);
            }
            return;
        }
        UpdateState(logic, retry ? APP_STATE_CLEANUP_RETRY : APP_STATE_CLEANUP);
        if (!StartCleanup(logic))
        {
            KEM_LOG_ERROR(CALL_CAT, "StartCleanup() returned error!");
            SendUserMessage(logic, 33);
            ClearConferenceStatus(logic);
        }
        return;
    }
    // Also the road of OnLeaveAndRetry, which arrives in JOINED. leaveFirst has no effect here:
    // the call goes straight to cleanup under LEAVING_RETRY. Statistics are stopped because
    // JoinGood had started them.
    SendUserMessage(logic, 33);
    if (!retry)
    {
        ClearConferenceStatus(logic);
        return;
    }
    UpdateState(logic, APP_STATE_LEAVING_RETRY);
    SetRetryOn(logic, 1);
    StopStatistics(logic);
    if (!StartCleanup(logic))
    {
        KEM_LOG_ERROR(CALL_CAT, "StartCleanup() returned error!");
        SendUserMessage(logic, 33);
        ClearConferenceStatus(logic);
    }
}

// Second half of a retry, after the old participant's teardown. It accepts only the two _RETRY
// states, so a call that was cleared meanwhile is not revived. The conference address and ID still
// stored from the first attempt are used again.
void RetryJoin(AppLogic* logic)
{
    AppLogicCall& call = logic->call;
    const int32_t state = State(logic);
    if (state != APP_STATE_LEAVING_RETRY && state != APP_STATE_CLEANUP_RETRY)
    {
        SendUserMessage(logic, 33);
        ClearConferenceStatus(logic);
        return;
    }
    UpdateState(logic, APP_STATE_JOINING);
    // The conference becomes active again after a retry (OUT 1204 in place of 1200).
    SetRetryOn(logic, 1);
    // Set before StartJoin because the new thread reads it to pick the proxy and the retry
    // variants of the GUI events.
    call.retryJoin.store(1);
    if (!StartJoin(logic))
    {
        KEM_LOG_ERROR(CALL_CAT, "StartJoin() returned error!");
        SendUserMessage(logic, 33);
        ClearConferenceStatus(logic);
    }
}

void OnJoinAck(KemAppParticipant**, void* userData)
{
    AppLogic* logic = static_cast<AppLogic*>(userData);
    KEM_LOG_INFO(CALL_CAT, "got connect callback");
    // The self-view loopback policy of the conference just joined.
    KemLocalParticipant* local = AppLogicMediaGetLocalParticipant(logic);
    // Applied before the join thread is woken, so the policy is in place when the call becomes
    // JOINED. Without a configuration the value is 2.
    if (local && local->conference)
    {
        AppConfiguration* c = Config(logic);
        KemClientConferenceSetSelfViewLoopbackPolicy(local->conference, c ? AppConfigurationGetSelfViewLoopbackPolicy(c) : 2);
    }
    // While the join thread tears down, it shows LEAVING, so a late acknowledgement is ignored
    // here even before WakeJoin tests joinWaiting.
    if (State(logic) == APP_STATE_JOINING)
        WakeJoin(logic, logic->call.joinAcked, "connect callback");
}

void OnJoinNAck(KemAppParticipant**, void* userData)
{
    AppLogic* logic = static_cast<AppLogic*>(userData);
    KEM_LOG_INFO(CALL_CAT, "got connect failed callback");
    if (State(logic) == APP_STATE_JOINING)
        WakeJoin(logic, logic->call.joinRefused, "connect failed callback");
}

namespace applogic_call
{
// The join's wake-up from the leave callbacks while joining.
void WakeJoinRefused(AppLogic* logic, const char* what)
{
    // A leave callback during a join counts as a refusal, so it too leads to a proxy retry if the
    // timer was armed and to the final end if not.
    WakeJoin(logic, logic->call.joinRefused, what);
}
} // namespace applogic_call

// Finds the proxy in one of two ways. For a portal version containing "2.1.", such as "2.1.0", the
// EMCP proxy is asked for and counts only when its kind is 1 and its address is not empty. For
// other versions, the router's own host on port 443 serves as the proxy. The result is trustworthy
// only when true is returned, as the buffers may hold text otherwise.
bool GetCurrentZivraRouterProxyAddress(AppLogic* logic, char* address, uint32_t addressSize, char* port,
                                       uint32_t portSize)
{
    address[0] = port[0] = '\0';
    AppConfiguration* c = Config(logic);
    char version[257] = "";
    {
        // A guest's portal version comes from the sign-in record, guarded by the account lock. The
        // configuration is asked only when that leaves the version empty.
        KemMutexGuard hold(&logic->account.lock);
        if (logic->account.signInRecord.guest)
            Copy(version, sizeof(version), logic->account.signInRecord.portalVersion);
    }
    if (!version[0] && c)
        AppConfigurationGetPortalVersion(c, version, sizeof(version));
    if (strstr(version, "2.1."))
    {
        char reversePort[8], reverseAddress[128];
        uint32_t kind = 0;
        AppLogicGetProxyForEmcp(logic, address, port, reversePort, reverseAddress, &kind);
        return kind == 1 && address[0];
    }
    const char* conference = logic->call.conferenceAddress;
    KemUri uri;
    if (!KemUriConstructCStr(&uri, conference, logic->allocator))
    {
        KEM_LOG_ERROR(CALL_CAT, "KemUriConstruct failed");
        return false;
    }
    const char* host = KemStringGetCStr(&uri.host);
    // Strictly less leaves room for the terminator: a 128-byte buffer takes a host of up to 127
    // characters. An empty host fails as well.
    bool ok = strlen(host) < addressSize && strlen(host) < 128 && host[0];
    if (!ok)
        KEM_LOG_ERROR(CALL_CAT, "Router hostname %s too long", host);
    else
    {
        Copy(address, addressSize, host);
        Copy(port, portSize, "443");
    }
    // host points into the URI, so the copy and the log line must come before this.
    KemUriDestruct(&uri);
    return ok;
}

// Resolves the host and reports which address families it has. Addresses of 5 characters or fewer
// hold nothing after "scip:" and give 2, as does a failed lookup, so an unresolved router never
// counts as IPv6 only.
int32_t GetRouterAddressFamily(const char* address)
{
    if (!address || strlen(address) <= 5)
        return 2;
    char text[129];
    Copy(text, sizeof(text), address);
    // The parameters go first, since a host without a port would otherwise keep them:
    // "scip:host;transport=TCP" becomes "scip:host", and "scip:host:5060;transport=TCP" loses its
    // port in the next step.
    if (char* semicolon = strchr(text, ';'))
        *semicolon = '\0';
    // "scip:" then the host, up to its port (a bracketed IPv6 host keeps its colons)
    char* host = text + 5;
    if (host[0] == '[')
    {
        ++host;
        if (char* end = strchr(host, ']'))
            *end = '\0';
    }
    else if (char* colon = strchr(host, ':'))
        *colon = '\0';
    PlatformNetifAddressList list{};
    if (!host[0] || PlatformNetifResolve(host, PLATFORM_NETIF_FAMILY_UNSPEC, false, &list, nullptr) !=
                        PlatformNetifResolveOk)
        return 2;
    bool v4 = false, v6 = false;
    // The whole list is scanned because both families may be present: IPv4 and IPv6 together give
    // 24, IPv6 alone 23, IPv4 alone or neither 2.
    for (uint32_t i = 0; i < list.count; ++i)
    {
        v4 = v4 || list.addresses[i].family == PLATFORM_NETIF_FAMILY_INET;
        v6 = v6 || list.addresses[i].family == PLATFORM_NETIF_FAMILY_INET6;
    }
    PlatformNetifFreeAddressList(&list);
    return v4 && v6 ? 24 : v6 ? 23 : 2;
}
