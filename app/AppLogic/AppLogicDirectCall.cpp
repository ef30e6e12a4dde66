// kem: own-translation-unit (its file-local names meet those of another file of the module)
// Direct calls: the manager's invite, calling, reject and cancel, the user's answer and
// decline, and the wait-calling, calling and answering threads.
#include "app/AppLogic/AppLogicDirectCall.h"

#include <cstring>

#include "Os/KemLog.h"
#include "Os/KemString.h"
#include "app/AppLogic/AppLogic.h"
#include "app/AppLogic/AppLogicAudioSettings.h"
#include "app/AppLogic/AppLogicCallInternal.h"
#include "app/AppLogic/AppLogicOut.h"
#include "app/AppLogic/AppLogicSignInInternal.h"
#include "app/Config/AppConfiguration.h"
#include "app/Config/AppLog.h"
#include "app/Emcp/AppEmcpClient.h"

#define CALL_CAT AppLogCategory()

using applogic_account::Copy;
using applogic_account::LogName;
using applogic_call::SendOutEmpty;
using applogic_call::State;

namespace
{

AppEmcpEndpoint* Endpoint(AppLogic* logic)
{
    return logic->account.emcp ? AppEmcpClientGetEndpoint(logic->account.emcp) : nullptr;
}

AppLogicDirectCall& Direct(AppLogic* logic)
{
    return logic->call.direct;
}

// Reports an answer code; without a manager client there is nobody to tell (a failure).
bool ReportAnswer(AppLogic* logic, int32_t code)
{
    if (Endpoint(logic) && AppEmcpEndpointReportAnswer(Endpoint(logic), code))
        return true;
    KEM_LOG_ERROR(CALL_CAT, "AppEmcpEndpointReportAnswer() returned error");
    return false;
}

// The records go back to the manager client; without one (stopped) they are released as its
// close would. False when the client refused them.
bool CloseInvite(AppLogic* logic, AppEmcpEndpointInviteRequest* record)
{
    if (AppEmcpEndpoint* endpoint = Endpoint(logic))
        return AppEmcpEndpointInviteClose(endpoint, record);
    KemStringDestruct(&record->source);
    delete record;
    return true;
}

bool CloseCalling(AppLogic* logic, AppEmcpEndpointCallingRequest* record)
{
    if (AppEmcpEndpoint* endpoint = Endpoint(logic))
        return AppEmcpEndpointCallingClose(endpoint, record);
    KemStringDestruct(&record->target);
    delete record;
    return true;
}

bool CloseReject(AppLogic* logic, AppEmcpEndpointRejectRequest* record)
{
    if (AppEmcpEndpoint* endpoint = Endpoint(logic))
        return AppEmcpEndpointRejectClose(endpoint, record);
    delete record;
    return true;
}

bool CloseCancel(AppLogic* logic, AppEmcpEndpointCancelRequest* record)
{
    if (AppEmcpEndpoint* endpoint = Endpoint(logic))
        return AppEmcpEndpointCancelClose(endpoint, record);
    delete record;
    return true;
}

// ---- the three threads ----

void JoinThread(AppLogicDirectCallThread* t)
{
    if (!t->built)
        return;
    KemThreadJoin(&t->thread);
    KemThreadDestruct(&t->thread);
    t->built = false;
}

// Clears the flag: the thread ends at its next pass and is joined later.
void RequestStop(AppLogicDirectCallThread* t)
{
    t->running.store(0);
}

// Clears the flag and joins (a new start of the slot, the client stop).
void StopThread(AppLogicDirectCallThread* t)
{
    RequestStop(t);
    JoinThread(t);
}

// Marks the body's end; the last thing a body does.
int32_t Exit(AppLogicDirectCallThread* t)
{
    t->running.store(0);
    t->exited.store(1);
    return 0;
}

bool StartThread(AppLogicDirectCallThread* t, const char* name, KemThreadBody body, AppLogic* logic)
{
    StopThread(t);
    const int32_t priority = (KemThreadGetMinPriority() + KemThreadGetMaxPriority()) / 2;
    if (!KemThreadConstruct(&t->thread, name, priority, 0, body, logic))
    {
        KEM_LOG_ERROR(CALL_CAT, "KemThreadConstruct() returned error!");
        return false;
    }
    t->running.store(1);
    t->exited.store(0);
    ++t->generation;
    if (!KemThreadStart(&t->thread))
    {
        t->running.store(0);
        t->exited.store(1);
        KemThreadDestruct(&t->thread);
        KEM_LOG_ERROR(CALL_CAT, "KemThreadStart() returned error!");
        return false;
    }
    t->built = true;
    return true;
}

// Posts a thread's end event with its generation; a failure logs and, while the client is
// started, tells the GUI.
void PostThreadEnd(AppLogic* logic, uint32_t event, uint32_t generation, const char* failure)
{
    if (!OnEvent(EVENT_SOURCE_INTERNAL, event, &generation, sizeof(generation), logic))
    {
        KEM_LOG_ERROR(CALL_CAT, "%s", failure);
        if (AppLogicGetClientState() == 3)
            applogic_call::SendUserMessage(logic, 86);
    }
}

int32_t WaitCallingThreadEntry(KemThread*, void* data)
{
    AppLogic* logic = static_cast<AppLogic*>(data);
    AppLogicDirectCallThread& t = Direct(logic).waitCalling;
    const uint32_t generation = t.generation;
    if (!t.running.load())
        return Exit(&t);
    for (int pass = 0; pass < APP_DIRECT_CALL_WAIT_CALLING_PASSES; ++pass)
    {
        AppLogicSleep(KEM_TIME_NS_PER_S);
        if (State(logic) != APP_STATE_WAIT_CALLING || !t.running.load())
            return Exit(&t);
    }
    if (!OnEvent(EVENT_SOURCE_INTERNAL, APP_INTERNALEVENT_WAITCALLING_THREADEND_TIMEOUT, &generation,
                 sizeof(generation), logic))
        KEM_LOG_ERROR(CALL_CAT, "OnEvent() returned error!");
    return Exit(&t);
}

int32_t CallingThreadEntry(KemThread*, void* data)
{
    AppLogic* logic = static_cast<AppLogic*>(data);
    AppLogicDirectCallThread& t = Direct(logic).calling;
    const uint32_t generation = t.generation;
    for (int pass = 0; pass < APP_DIRECT_CALL_CALLING_PASSES && t.running.load() == 1; ++pass)
    {
        AppLogicSleep(KEM_TIME_NS_PER_S);
        if (State(logic) != APP_STATE_CALLING || t.running.load() != 1)
            break;
        SendOutEmpty(logic, ZIVRA_CLIENT_OUT_EVENT_CALL_PROGRESS);
    }
    SendOutEmpty(logic, ZIVRA_CLIENT_OUT_EVENT_END_CALLING);
    PostThreadEnd(logic, APP_INTERNALEVENT_CALLINGTHREADEND, generation,
                  "OnEvent() returned error on calling thread end");
    return Exit(&t);
}

int32_t AnswerThreadEntry(KemThread*, void* data)
{
    AppLogic* logic = static_cast<AppLogic*>(data);
    AppLogicDirectCall& d = Direct(logic);
    AppLogicDirectCallThread& t = d.answering;
    const uint32_t generation = t.generation;
    if (!t.running.load())
        return Exit(&t);
    const uint32_t passes = d.answerTimeoutSeconds.load();
    bool ranOut = true;
    for (uint32_t pass = 0; pass < passes; ++pass)
    {
        AppLogicSleep(KEM_TIME_NS_PER_S);
        if (State(logic) != APP_STATE_ANSWERING || !t.running.load())
        {
            ranOut = false;
            break;
        }
    }
    d.answerTimeoutSeconds.store(0);
    if (ranOut && State(logic) == APP_STATE_ANSWERING)
    {
        SendOutEmpty(logic, ZIVRA_CLIENT_OUT_EVENT_END_INCOMING_CALL);
        PostThreadEnd(logic, APP_INTERNALEVENT_ANSWERTHREADEND_TIMEOUT, generation, "OnEvent() returned error!");
    }
    return Exit(&t);
}

// ---- invites deferred while a leave or cleanup ends: one 100 ms timer per record ----

void OnDeferredInviteTimer(KemTimer*, void* data)
{
    AppLogicDeferredInvite* slot = static_cast<AppLogicDeferredInvite*>(data);
    AppLogic* logic = slot->logic;
    AppEmcpEndpointInviteRequest* record = nullptr;
    {
        KemMutexGuard hold(&logic->call.callbackLock);
        record = slot->record;
        slot->record = nullptr;
    }
    if (!record)
        return;
    if (!AppLogicOnEmcpEvent(AppEmcpEventInvite, &record, sizeof(record), logic))
    {
        // Posting failed (logged, user message 86 while started): nobody will take the record.
        KEM_LOG_ERROR(CALL_CAT, "OnEvent() returned error!");
        CloseInvite(logic, record);
    }
}

bool DeferInvite(AppLogic* logic, AppEmcpEndpointInviteRequest* record)
{
    AppLogicCall& call = logic->call;
    if (!call.timerManager)
        return false;
    for (AppLogicDeferredInvite& slot : call.direct.deferred)
    {
        {
            KemMutexGuard hold(&call.callbackLock);
            if (slot.record)
                continue;
            slot.record = record;
        }
        slot.logic = logic;
        bool armed =
            slot.timerBuilt || KemTimerConstruct(&slot.timer, &OnDeferredInviteTimer, &slot, call.timerManager);
        slot.timerBuilt = armed;
        armed = armed && KemTimerStart(&slot.timer, 100 * KEM_TIME_NS_PER_MS);
        if (!armed)
        {
            KEM_LOG_ERROR(CALL_CAT, "KemTimerStart() returned KEM_FALSE!");
            KemMutexGuard hold(&call.callbackLock);
            slot.record = nullptr;
        }
        return armed;
    }
    KEM_LOG_WARNING(CALL_CAT, "no room for another deferred invite");
    return false;
}

// Busy: the manager hears it and takes its record back.
void AnswerBusy(AppLogic* logic, AppEmcpEndpointInviteRequest* record)
{
    ReportAnswer(logic, APP_DIRECT_CALL_ANSWER_BUSY);
    if (!CloseInvite(logic, record))
        KEM_LOG_ERROR(CALL_CAT, "AppEmcpEndpointJoinResponse() returned error");
}

// Whether an end event comes from the thread's current start (an event without a generation,
// internal 31 from the portal, always does). One that does not was posted by a thread already
// joined when it was replaced.
bool Current(const AppLogicDirectCallThread& t, const void* payload, uint32_t size)
{
    uint32_t generation = 0;
    if (!payload || size != sizeof(generation))
        return true;
    memcpy(&generation, payload, sizeof(generation));
    return generation == t.generation;
}

// The end of the wait for the manager's calling indication (internal 30 and 31).
void EndWaitCalling(AppLogic* logic, uint32_t event, const void* payload, uint32_t size)
{
    if (!Current(Direct(logic).waitCalling, payload, size))
        return;
    // A time-out posted just before the calling indication was handled must not end the call
    // that indication started.
    if (State(logic) != APP_STATE_WAIT_CALLING)
        KEM_LOG_DEBUG(CALL_CAT, "wait for the call ended (%u) in state %s; nothing to do", event,
                      AppStateToString(State(logic)));
    StopWaitCalling(logic);
}

void CallingThreadEnd(AppLogic* logic, const void* payload, uint32_t size)
{
    if (!Current(Direct(logic).calling, payload, size))
        return;
    JoinThread(&Direct(logic).calling);
    Direct(logic).calling.running.store(0);
    if (State(logic) != APP_STATE_CALLING)
        return;
    if (Endpoint(logic) && !AppEmcpEndpointReportCancelCall(Endpoint(logic)))
        KEM_LOG_ERROR(CALL_CAT, "AppEmcpEndpointReportCancelCall() returned error");
    ClearConferenceStatus(logic);
}

void AnswerTimeout(AppLogic* logic, const void* payload, uint32_t size)
{
    if (!Current(Direct(logic).answering, payload, size))
        return;
    JoinThread(&Direct(logic).answering);
    Direct(logic).answering.running.store(0);
    if (State(logic) != APP_STATE_ANSWERING)
        return;
    KEM_LOG_INFO(CALL_CAT, "No response from user. Terminating call");
    ReportAnswer(logic, APP_DIRECT_CALL_ANSWER_NOT_ANSWERED);
    SetConferenceEndReason(logic, logic->call.isPointToPoint ? 90 : 83);
    ClearConferenceStatus(logic);
}

} // namespace

void ParseInviteSource(const char* source, uint8_t* pointToPoint, char* name, uint32_t nameCapacity)
{
    if (!source)
        source = "";
    const char* rest = source;
    if (strncmp(source, "Conf:", 5) == 0)
    {
        *pointToPoint = 0;
        rest = source + 5;
    }
    else if (strncmp(source, "Call:", 5) == 0)
    {
        *pointToPoint = 1;
        rest = source + 5;
    }
    else
    {
        KEM_LOG_WARNING(CALL_CAT, "Invite source without qualifier. Assuming point-to-point call");
        *pointToPoint = 1;
    }
    if (rest != source)
        while (*rest == ' ' || *rest == '\t')
            ++rest;
    if (!name || nameCapacity == 0)
        return;
    const uint32_t capacity = nameCapacity < 129 ? nameCapacity : 129;
    Copy(name, capacity, rest);
}

bool StartWaitCalling(AppLogic* logic)
{
    return StartThread(&Direct(logic).waitCalling, "AppLogicWaitCallingThread", &WaitCallingThreadEntry, logic);
}

bool StartCalling(AppLogic* logic)
{
    if (StartThread(&Direct(logic).calling, "AppLogicCallingThread", &CallingThreadEntry, logic))
        return true;
    ClearConferenceStatus(logic);
    return false;
}

bool StartAnswer(AppLogic* logic, uint32_t seconds)
{
    AppLogicDirectCallThread& t = Direct(logic).answering;
    // The time-out belongs to the new thread: it is set only once the last ring's thread, which
    // clears it as it ends, is gone.
    StopThread(&t);
    Direct(logic).answerTimeoutSeconds.store(seconds);
    return StartThread(&t, "AppLogicAnsweringThread", &AnswerThreadEntry, logic);
}

void StopCalling(AppLogic* logic)
{
    KEM_LOG_DEBUG(CALL_CAT, "Stopping calling thread");
    Direct(logic).calling.running.store(0);
}

void StopWaitCalling(AppLogic* logic)
{
    RequestStop(&Direct(logic).waitCalling);
    if (State(logic) != APP_STATE_WAIT_CALLING)
        return;
    UpdateState(logic, APP_STATE_IDLE);
    SendOutEmpty(logic, ZIVRA_CLIENT_OUT_EVENT_END_CALLING);
}

void StopAnswering(AppLogic* logic)
{
    RequestStop(&Direct(logic).answering);
}

void EnterWaitCalling(AppLogic* logic)
{
    if (State(logic) != APP_STATE_IDLE)
        return;
    UpdateState(logic, APP_STATE_WAIT_CALLING);
    logic->call.onCall.store(1);
    StartWaitCalling(logic);
}

void AppLogicSendEventDirectCallFailedReport(AppLogic* logic)
{
    if (!OnEvent(EVENT_SOURCE_INTERNAL, APP_INTERNALEVENT_DIRECT_CALL_FAILED, nullptr, 0, logic))
        KEM_LOG_ERROR(CALL_CAT, "OnEvent() returned error!");
}

void EmcpInvite(AppLogic* logic, AppEmcpEndpointInviteRequest* record)
{
    if (!record)
        return;
    AppLogicCall& call = logic->call;
    AppLogicDirectCall& d = call.direct;
    const int32_t state = State(logic);
    if (state == APP_STATE_LEAVING || state == APP_STATE_CLEANUP)
    {
        // The last call is still ending: the invite waits for it on a 100 ms timer, a bounded
        // number of times, and never sleeps on the event thread.
        if (d.inviteRepostCount < APP_DIRECT_CALL_INVITE_REPOST_LIMIT)
        {
            ++d.inviteRepostCount;
            if (DeferInvite(logic, record))
                return;
        }
        KEM_LOG_WARNING(CALL_CAT, "Invite in state %s after %d re-posts; answered busy", AppStateToString(state),
                        (int)d.inviteRepostCount);
        d.inviteRepostCount = 0;
        AnswerBusy(logic, record);
        return;
    }
    d.inviteRepostCount = 0;
    if (state != APP_STATE_IDLE)
    {
        AnswerBusy(logic, record);
        return;
    }
    {
        // The caller's name before the state that shows it to the requests.
        KemMutexGuard hold(&call.callbackLock);
        ParseInviteSource(KemStringGetCStr(&record->source), &call.isPointToPoint, call.remotePartyName,
                          sizeof(call.remotePartyName));
    }
    // The last ring's answering thread may still be in its last pass: it ends before this ring
    // is in ANSWERING, where its end would take this ring for its own.
    StopThread(&d.answering);
    UpdateState(logic, APP_STATE_ANSWERING);
    AppConfiguration* c = applogic_account::Config(logic);
    const uint32_t seconds = c && AppConfigurationGetAutoAnswer(c) ? 0 : record->duration;
    d.answerTimeoutSeconds.store(0);
    if (!CloseInvite(logic, record))
    {
        KEM_LOG_ERROR(CALL_CAT, "AppEmcpEndpointJoinResponse() returned error");
        return;
    }
    call.callOrigin.store(2);
    {
        KemMutexGuard hold(&call.callbackLock);
        Copy(call.conferenceDisplayName, sizeof(call.conferenceDisplayName), call.remotePartyName);
    }
    ZivraClientOutEventIncomingCall out;
    memset(&out, 0, sizeof(out));
    Copy(out.callerName, sizeof(out.callerName), call.remotePartyName);
    out.pointToPoint = call.isPointToPoint;
    AppLogicSendOutEvent(logic, ZIVRA_CLIENT_OUT_EVENT_INCOMING_CALL, &out, sizeof(out));
    if (seconds != 0 && !StartAnswer(logic, seconds))
    {
        d.answerTimeoutSeconds.store(0);
        KEM_LOG_ERROR(CALL_CAT, "StartAnswer() returned error!");
    }
}

void EmcpCalling(AppLogic* logic, AppEmcpEndpointCallingRequest* record)
{
    if (!record)
    {
        KEM_LOG_ERROR(CALL_CAT, "EMCP Calling event received with no parameters");
        return;
    }
    AppLogicCall& call = logic->call;
    int32_t state = State(logic);
    if (state == APP_STATE_IDLE)
    {
        KEM_LOG_INFO(CALL_CAT, "Most likely the call was initiated from outside eg browser");
        UpdateState(logic, APP_STATE_WAIT_CALLING);
        state = APP_STATE_WAIT_CALLING;
    }
    switch (state)
    {
    case APP_STATE_WAIT_CALLING:
    {
        RequestStop(&call.direct.waitCalling);
        {
            KemMutexGuard hold(&call.callbackLock);
            Copy(call.calleeName, sizeof(call.calleeName), KemStringGetCStr(&record->target));
        }
        ZivraClientOutEventJoining out;
        memset(&out, 0, sizeof(out));
        out.steps = APP_DIRECT_CALL_PROGRESS_STEPS;
        Copy(out.name, sizeof(out.name), call.calleeName);
        AppLogicSendOutEvent(logic, ZIVRA_CLIENT_OUT_EVENT_CALLING, &out, sizeof(out));
        KEM_LOG_INFO(CALL_CAT, "EMCP Calling - Beginning to start progress indicator");
        call.isPointToPoint = 1;
        UpdateState(logic, APP_STATE_CALLING);
        call.callOrigin.store(1);
        call.onCall.store(1);
        {
            KemMutexGuard hold(&call.callbackLock);
            Copy(call.conferenceDisplayName, sizeof(call.conferenceDisplayName), call.calleeName);
        }
        if (!StartCalling(logic))
            SendOutEmpty(logic, ZIVRA_CLIENT_OUT_EVENT_END_CALLING);
        break;
    }
    case APP_STATE_JOINING:
        KEM_LOG_INFO(CALL_CAT, "Received EMCP calling request in state APP_STATE_JOINING - no other action allowed");
        break;
    case APP_STATE_JOINED:
        KEM_LOG_INFO(CALL_CAT, "Calling while in state APP_STATE_JOINED - no other action allowed");
        break;
    default:
        KEM_LOG_WARNING(CALL_CAT, "Reject called in state %s on a multipoint conference", AppStateToString(state));
        break;
    }
    if (!CloseCalling(logic, record))
        KEM_LOG_ERROR(CALL_CAT, "AppEmcpEndpointCallingResponse() returned error");
}

void EmcpReject(AppEmcpEndpointRejectRequest* record, AppLogic* logic)
{
    if (!record)
    {
        KEM_LOG_ERROR(CALL_CAT, "EMCP Rejected (StopAlert) event received with no parameters");
        return;
    }
    const int32_t reason = record->rejectCode;
    if (!CloseReject(logic, record))
    {
        KEM_LOG_ERROR(CALL_CAT, "AppEmcpEndpointRejectResponse() returned error");
        return;
    }
    AppLogicCall& call = logic->call;
    const int32_t state = State(logic);
    if (state == APP_STATE_WAIT_CALLING)
    {
        RequestStop(&call.direct.waitCalling);
        UpdateState(logic, APP_STATE_IDLE);
        return;
    }
    if (state != APP_STATE_CALLING)
    {
        KEM_LOG_WARNING(CALL_CAT, "AppLogic - EmcpReject() Not currently in APP_STATE_CALLING, expecting to be in "
                                  "this state.  No action taken.");
        return;
    }
    if (Endpoint(logic) && !AppEmcpEndpointReportLeave(Endpoint(logic)))
        KEM_LOG_ERROR(CALL_CAT, "AppEmcpEndpointReportLeave() returned error");
    call.direct.calling.running.store(0);
    LogName callee(call.calleeName);
    AppLogicUserMessage message;
    memset(&message, 0, sizeof(message));
    if (reason == 2)
    {
        KEM_LOG_INFO(CALL_CAT, "Initiated call to <%s> was not answered", callee.text);
        message.messageType = 37;
        Copy(message.partyName, sizeof(message.partyName), call.calleeName);
    }
    else if (reason == 3)
    {
        KEM_LOG_INFO(CALL_CAT, "Initiated call to <%s> was declined", callee.text);
        message.messageType = 47;
        Copy(message.partyName, sizeof(message.partyName), call.calleeName);
    }
    else
    {
        KEM_LOG_INFO(CALL_CAT, "Initiated call to <%s> failed", callee.text);
        message.messageType = 32;
    }
    AppLogicSendOutEvent(logic, APP_LOGIC_OUT_USER_MESSAGE, &message, sizeof(message));
    // The message is the end report: the clearing sends no second one.
    call.conferenceEndReason.store(APP_CALL_END_REASON_NONE);
    ClearConferenceStatus(logic);
}

void EmcpCancel(AppEmcpEndpointCancelRequest* record, AppLogic* logic)
{
    if (!record)
    {
        KEM_LOG_ERROR(CALL_CAT, "Leave called with no parameters");
        return;
    }
    if (!CloseCancel(logic, record))
    {
        KEM_LOG_ERROR(CALL_CAT, "AppEmcpEndpointLeaveResponse() returned error");
        return;
    }
    const int32_t state = State(logic);
    if (state == APP_STATE_ANSWERING || state == APP_STATE_ACCEPTED)
    {
        KEM_LOG_WARNING(CALL_CAT, "Leave while in state APP_STATE_ANSWERING or APP_STATE_ACCEPTED. Ending call");
        SendOutEmpty(logic, ZIVRA_CLIENT_OUT_EVENT_END_INCOMING_CALL);
        SetConferenceEndReason(logic, 46);
        ClearConferenceStatus(logic);
        return;
    }
    KEM_LOG_WARNING(CALL_CAT, "Reject called in state %s", AppStateToString(state));
}

void EmcpAnswer(AppLogic* logic)
{
    if (State(logic) != APP_STATE_ANSWERING)
    {
        KEM_LOG_WARNING(CALL_CAT, "Answer in state %s ignored", AppStateToString(State(logic)));
        return;
    }
    SetMuteOptionsFromGlobalSettings(logic);
    if (!ReportAnswer(logic, APP_DIRECT_CALL_ANSWER_ACCEPTED))
        return;
    LogName caller(logic->call.remotePartyName);
    KEM_LOG_INFO(CALL_CAT, "Response sent to server: fromUserID = %s", caller.text);
    UpdateState(logic, APP_STATE_ACCEPTED);
    // The ringtone ends at its next frame now that the call no longer rings.
    AppLogicTonesWaitForSoundThread(logic);
}

void EmcpDecline(AppLogic* logic)
{
    if (State(logic) != APP_STATE_ANSWERING)
    {
        KEM_LOG_WARNING(CALL_CAT, "Decline in state %s ignored", AppStateToString(State(logic)));
        return;
    }
    if (!ReportAnswer(logic, APP_DIRECT_CALL_ANSWER_DECLINED))
        return;
    LogName caller(logic->call.remotePartyName);
    KEM_LOG_INFO(CALL_CAT, "Declined call from user %s", caller.text);
    ClearConferenceStatus(logic);
}

bool AppLogicDirectCallOnEmcpEvent(AppLogic* logic, uint32_t event, const void* payload, uint32_t size)
{
    if (event < AppEmcpEventInvite || event > AppEmcpEventCancel)
        return false;
    void* record = nullptr;
    if (payload && size == sizeof(record))
        memcpy(&record, payload, sizeof(record));
    switch (event)
    {
    case AppEmcpEventInvite:
        EmcpInvite(logic, static_cast<AppEmcpEndpointInviteRequest*>(record));
        break;
    case AppEmcpEventCalling:
        EmcpCalling(logic, static_cast<AppEmcpEndpointCallingRequest*>(record));
        break;
    case AppEmcpEventReject:
        EmcpReject(static_cast<AppEmcpEndpointRejectRequest*>(record), logic);
        break;
    default:
        EmcpCancel(static_cast<AppEmcpEndpointCancelRequest*>(record), logic);
        break;
    }
    return true;
}

bool AppLogicDirectCallOnInternalEvent(AppLogic* logic, uint32_t event, const void* payload, uint32_t size)
{
    switch (event)
    {
    case APP_INTERNALEVENT_ANSWERTHREADEND_TIMEOUT:
        AnswerTimeout(logic, payload, size);
        return true;
    case APP_INTERNALEVENT_CALLINGTHREADEND:
        CallingThreadEnd(logic, payload, size);
        return true;
    case APP_INTERNALEVENT_WAITCALLING_THREADEND_TIMEOUT:
    case APP_INTERNALEVENT_DIRECT_CALL_FAILED:
        EndWaitCalling(logic, event, payload, size);
        return true;
    default:
        return false;
    }
}

void AppLogicDirectCallStop(AppLogic* logic)
{
    AppLogicDirectCall& d = Direct(logic);
    StopThread(&d.waitCalling);
    StopThread(&d.calling);
    StopThread(&d.answering);
    for (AppLogicDeferredInvite& slot : d.deferred)
        if (slot.timerBuilt)
        {
            KemTimerDestruct(&slot.timer);
            slot.timerBuilt = false;
        }
}

void AppLogicDirectCallDestruct(AppLogic* logic)
{
    AppLogicDirectCallStop(logic);
    for (AppLogicDeferredInvite& slot : Direct(logic).deferred)
    {
        if (slot.record)
            CloseInvite(logic, slot.record);
        slot.record = nullptr;
    }
}
