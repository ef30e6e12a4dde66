// kem: own-translation-unit (its file-local names meet those of another file of the module)
// The call state machine: the states and their report, end reasons, the safety test of
// call-starting portal requests, ClearConferenceStatus, the manager's JoinConf and LeaveConf,
// the dispatch of the call's events, Logout and Cancel.
#include "app/AppLogic/AppLogicCall.h"

#include <cstdio>
#include <cstring>

#include "Os/KemLog.h"
#include "Os/KemMemory.h"
#include "Os/KemString.h"
#include "app/AppLogic/AppLogic.h"
#include "app/AppLogic/AppLogicAudioSettings.h"
#include "app/AppLogic/AppLogicCallInternal.h"
#include "app/AppLogic/AppLogicDevices.h"
#include "app/AppLogic/AppLogicOut.h"
#include "app/AppLogic/AppLogicSignInInternal.h"
#include "app/Config/AppConfiguration.h"
#include "app/Config/AppConfigurationProtected.h"
#include "app/Config/AppLog.h"
#include "app/Emcp/AppEmcpClient.h"
#include "app/Fecc/AppFecc.h"

// Drives one call from a manager or user event back to idle. The dispatchers at the end unpack a
// queued event and hand it to a handler that branches on the current state. That handler starts or
// stops a join, answer or leave whose end comes back as a further event. ClearConferenceStatus is
// the common way back to idle: it reports the end, resets the per-call fields and publishes the
// idle state near its end. State, flags and end reason are atomics, while callbackLock guards the
// deferred join slots and the texts that the getters copy out.
#define CALL_CAT AppLogCategory()

using applogic_account::Config;
using applogic_account::Copy;

namespace
{

// Indexed directly by the numeric state, so the order must match the state values and the last
// entry must belong to APP_STATE_CLEANUP_RETRY, the upper bound that AppStateToString tests.
const char* const kStateNames[] = {
    "APP_STATE_IDLE",    "APP_STATE_ANSWERING", "APP_STATE_WAIT_CALLING",  "APP_STATE_CALLING",
    "APP_STATE_ACCEPTED", "APP_STATE_JOINING",  "APP_STATE_JOINED",        "APP_STATE_LEAVING",
    "APP_STATE_LEAVING_RETRY", "APP_STATE_CLEANUP", "APP_STATE_CLEANUP_RETRY"};

// Null when no manager client exists. Callers test the result, so each use of the manager has a
// defined path without one.
AppEmcpEndpoint* Endpoint(AppLogic* logic)
{
    return logic->account.emcp ? AppEmcpClientGetEndpoint(logic->account.emcp) : nullptr;
}

// Without a manager client (none made, or stopped) there is nobody to tell.
void ReportLeaveToManager(AppLogic* logic)
{
    if (Endpoint(logic) && !AppEmcpEndpointReportLeave(Endpoint(logic)))
        KEM_LOG_ERROR(CALL_CAT, "AppEmcpEndpointReportLeave() returned error");
}

// Takes over the record, which the caller must not touch afterwards. A null record is accepted and
// ignored.
void CloseJoinRecord(AppLogic* logic, AppEmcpEndpointJoinRequest* record)
{
    if (!record)
        return;
    if (AppEmcpEndpoint* endpoint = Endpoint(logic))
    {
        if (!AppEmcpEndpointJoinClose(endpoint, record))
            KEM_LOG_ERROR(CALL_CAT, "AppEmcpEndpointJoinResponse() returned error");
        return;
    }
    // No manager client any more (stopped): the record is released as its close would.
    KemStringDestruct(&record->conferenceId);
    // The strings are destructed one by one because the delete below frees the record itself and
    // not the text its KemString members may hold.
    KemStringDestruct(&record->routerAddress);
    KemStringDestruct(&record->routerId);
    KemStringDestruct(&record->displayName);
    delete record;
}

// Ends the caller's ownership of a leave record. Without an endpoint it is simply deleted and
// counts as closed, so the leave still goes ahead; a false result can come from the endpoint's
// close alone.
void CloseLeaveRecord(AppLogic* logic, AppEmcpEndpointLeaveRequest* record, bool* closed)
{
    *closed = true;
    if (AppEmcpEndpoint* endpoint = Endpoint(logic))
        *closed = AppEmcpEndpointLeaveClose(endpoint, record);
    else
        delete record;
}

// ---- deferred JoinConf: one 100 ms timer per waiting record ----

void OnDeferredJoinTimer(KemTimer*, void* data)
{
    AppLogicDeferredJoin* slot = static_cast<AppLogicDeferredJoin*>(data);
    AppLogic* logic = slot->logic;
    AppEmcpEndpointJoinRequest* record = nullptr;
    {
        // The record is taken out of the slot under the lock, so this callback becomes its one
        // owner and the slot is free for another request before the event is posted.
        KemMutexGuard hold(&logic->call.callbackLock);
        record = slot->record;
        slot->record = nullptr;
    }
    if (!record)
        return;
    // The payload is the pointer itself, not the record's contents. AppLogicCallOnEmcpEvent
    // accepts exactly this size and, once the post succeeds, the event's handler owns the record.
    if (!AppLogicOnEmcpEvent(AppEmcpEventJoin, &record, sizeof(record), logic))
    {
        // Posting failed (logged, user message 86 while started): nobody will take the record.
        KEM_LOG_DEBUG(CALL_CAT, "deferred join request released");
        CloseJoinRecord(logic, record);
    }
}

// Arms a slot for the record; false when every slot waits already or the timer fails.
bool DeferJoin(AppLogic* logic, AppEmcpEndpointJoinRequest* record)
{
    // On true the slot owns the record until its timer fires. On false the record still belongs to
    // the caller, who has to close it.
    AppLogicCall& call = logic->call;
    if (!call.timerManager)
        return false;
    for (AppLogicDeferredJoin& slot : call.deferred)
    {
        {
            // The lock covers just the test and the claim of the slot. It is released before the
            // timer calls below, since the timer callback takes the same lock.
            KemMutexGuard hold(&call.callbackLock);
            if (slot.record)
                continue;
            slot.record = record;
        }
        // Written before the timer starts, because the callback reads the logic pointer from the
        // slot.
        slot.logic = logic;
        // A slot's timer is constructed on first use and kept for later requests;
        // AppLogicCallDestruct uses the same flag to know which timers exist.
        if (!slot.timerBuilt)
        {
            if (!KemTimerConstruct(&slot.timer, &OnDeferredJoinTimer, &slot, call.timerManager))
            {
                KEM_LOG_ERROR(CALL_CAT, "KemTimerConstruct() returned error!");
                KemMutexGuard hold(&call.callbackLock);
                slot.record = nullptr;
                return false;
            }
            slot.timerBuilt = true;
        }
        if (!KemTimerStart(&slot.timer, 100 * KEM_TIME_NS_PER_MS))
        {
            KEM_LOG_ERROR(CALL_CAT, "KemTimerStart() returned KEM_FALSE!");
            // Gives the slot back without closing the record, which returns to the caller with the
            // false result. A record left here would block the slot and be closed a second time at
            // destruction.
            KemMutexGuard hold(&call.callbackLock);
            slot.record = nullptr;
            return false;
        }
        return true;
    }
    KEM_LOG_WARNING(CALL_CAT, "no room for another deferred join request");
    return false;
}

// Copies a text of the manager's command into a field of the call (terminator included in
// capacity); a longer text fails with its line.
bool CopyLimited(char* out, size_t capacity, const KemString* text, const char* failure)
{
    // A missing text is treated as empty and copies successfully.
    const char* value = text ? KemStringGetCStr(text) : "";
    // The terminator needs one byte: with a capacity of 64, a text of 63 characters fits and one
    // of 64 is refused. The field keeps its earlier content on refusal, as nothing is cut short.
    if (strlen(value) >= capacity)
    {
        KEM_LOG_ERROR(CALL_CAT, "%s", failure);
        return false;
    }
    Copy(out, capacity, value);
    return true;
}

} // namespace

namespace applogic_call
{

void SendUserMessage(AppLogic* logic, uint32_t type)
{
    AppLogicSendUserMessage(logic, type, 0);
}

void SendOutEmpty(AppLogic* logic, uint32_t event)
{
    AppLogicSendOutEvent(logic, event, nullptr, 0);
}

void SetRetryOn(AppLogic* logic, uint8_t on)
{
    logic->call.isRetryOn.store(on);
    KEM_LOG_INFO(CALL_CAT, "isRetryOn is %d", (int)on);
}

int32_t State(AppLogic* logic)
{
    return logic->callState.load(std::memory_order_relaxed);
}

const AppLogicCallFramework& Framework(AppLogic* logic)
{
    return logic->call.framework;
}

bool HasFramework(AppLogic* logic)
{
    // A framework may leave a hook unset. An unset query answers false here and in the helpers
    // below, and an unset stop does nothing.
    return Framework(logic).hasFramework && Framework(logic).hasFramework(logic);
}

bool HasParticipant(AppLogic* logic)
{
    return Framework(logic).hasParticipant && Framework(logic).hasParticipant(logic);
}

void StopMediaOf(AppLogic* logic)
{
    if (Framework(logic).stopMedia)
        Framework(logic).stopMedia(logic);
}

void StopReceivedMediaOf(AppLogic* logic)
{
    if (Framework(logic).stopReceivedMedia)
        Framework(logic).stopReceivedMedia(logic);
}

bool ParticipantLeave(AppLogic* logic)
{
    return Framework(logic).leave && Framework(logic).leave(logic);
}

// Posts the end of a call's work to the event queue as an internal event, so that the handling
// runs in AppLogicCallOnInternalEvent. If the queue refuses it, the user is told with message 86,
// but just while the client state is 3.
void PostEndEvent(AppLogic* logic, uint32_t event, const void* payload, uint32_t size)
{
    // Not through the entry gate: a stop still needs these ends while it waits for the call,
    // and it joins the call threads before it takes the queue down.
    if (!OnEvent(EVENT_SOURCE_INTERNAL, event, payload, size, logic))
    {
        KEM_LOG_ERROR(CALL_CAT, "OnEvent() returned error!");
        if (AppLogicGetClientState() == 3)
            SendUserMessage(logic, 86);
    }
}

} // namespace applogic_call

using namespace applogic_call;

bool AppLogicCallConstruct(AppLogic* logic)
{
    // Must succeed before any other function here takes callbackLock. The default framework is
    // installed at once, so the hooks can be queried before a specific one is set.
    AppLogicCall& call = logic->call;
    if (!KemMutexConstruct(&call.callbackLock))
        return false;
    call.lockBuilt = true;
    AppLogicCallSetFramework(logic, nullptr);
    return true;
}

void AppLogicCallDestruct(AppLogic* logic)
{
    AppLogicCall& call = logic->call;
    // Order matters: each slot's timer goes before its record is released, so the timer cannot be
    // armed on a closed record, and the lock is destroyed last because the timer callback uses it.
    AppLogicDirectCallDestruct(logic);
    for (AppLogicDeferredJoin& slot : call.deferred)
    {
        if (slot.timerBuilt)
            KemTimerDestruct(&slot.timer);
        slot.timerBuilt = false;
        // A join still waiting for its timer is closed here, since no event will carry it to
        // EmcpJoin any more.
        if (slot.record)
            CloseJoinRecord(logic, slot.record);
        slot.record = nullptr;
    }
    if (call.lockBuilt)
        KemMutexDestruct(&call.callbackLock);
    call.lockBuilt = false;
}

void AppLogicCallSetTimerManager(AppLogic* logic, KemTimerManager* timerManager)
{
    logic->call.timerManager = timerManager;
}

void AppLogicCallSetFramework(AppLogic* logic, const AppLogicCallFramework* framework)
{
    // The hook table is copied, so the caller's structure need not outlive this call. Null selects
    // the default table.
    logic->call.framework = framework ? *framework : *AppLogicCallDefaultFramework();
}

const char* AppStateToString(int32_t state)
{
    // Both bounds are tested because the state is signed; -1 or a value above the last state gives
    // "<Unknown>" and not a read outside the table.
    return state >= 0 && state <= APP_STATE_CLEANUP_RETRY ? kStateNames[state] : "<Unknown>";
}

void UpdateState(AppLogic* logic, int32_t state)
{
    // The new state is stored before the event goes out, so a receiver that asks for the state in
    // response finds the new one. The event carries the value mapped by AppLogicPublicCallState,
    // not the internal number.
    logic->callState.store(state, std::memory_order_relaxed);
    KEM_LOG_DEBUG(CALL_CAT, "Changing Call state to %s", AppStateToString(state));
    uint32_t value = AppLogicPublicCallState(state);
    AppLogicSendOutEvent(logic, ZIVRA_CLIENT_OUT_EVENT_CALL_STATE, &value, sizeof(value));
}

// Records why the call ends, for ClearConferenceStatus to report. It has to be called before that
// function, and it is refused in idle, where a stored reason would be reported at the end of the
// next call.
void SetConferenceEndReason(AppLogic* logic, uint32_t reason)
{
    if (State(logic) == APP_STATE_IDLE)
    {
        KEM_LOG_WARNING(CALL_CAT, "in idle state!");
        return;
    }
    uint32_t none = APP_CALL_END_REASON_NONE;
    // The first reason wins, as the exchange succeeds only while none is stored. If a manager's
    // leave stored 77 and a later step offers 46, the user still sees 77.
    logic->call.conferenceEndReason.compare_exchange_strong(none, reason);
}

// Tells whether a portal request may go out in the current state. The listed types are refused
// while a leave or a cleanup retry is under way; other types and a null record pass in any state.
bool LogicIsItSafeToEnterCallState(AppLogic* logic, const void* record)
{
    if (!record)
        return true;
    int32_t type = 0;
    // The type is the first four bytes of the record. Copying them avoids any assumption about the
    // alignment of the untyped pointer.
    memcpy(&type, record, sizeof(type));
    switch (type)
    {
    case 5:
    case 6:
    case 7:
    case 18:
    case 19:
    case 56:
    case 57:
    case 58:
        break;
    default:
        return true;
    }
    const int32_t state = State(logic);
    if (state == APP_STATE_LEAVING || state == APP_STATE_CLEANUP_RETRY)
    {
        KEM_LOG_ERROR(CALL_CAT, "Current state is %d and therefore we can not process request=%d", (int)state,
                      (int)type);
        return false;
    }
    return true;
}

bool AppLogicCallGetConferenceAddress(AppLogic* logic, char* out, size_t size)
{
    if (!out || size == 0)
        return false;
    // The output is emptied before the state test, so a caller that ignores a false result still
    // reads a terminated text.
    out[0] = '\0';
    if (logic->callState.load(std::memory_order_relaxed) != APP_STATE_JOINED)
        return false;
    KemMutexGuard hold(&logic->call.callbackLock);
    Copy(out, size, logic->call.conferenceAddress);
    return true;
}

// The kind is filled in even when the result is false; the text is filled just in the joined
// state. All output pointers must be valid and size at least 1, as nothing here tests them.
bool AppLogicCallGetSessionDisplayInfo(AppLogic* logic, uint32_t* kind, char* text, size_t size)
{
    *kind = (uint32_t)logic->call.callOrigin.load();
    text[0] = '\0';
    if (logic->callState.load(std::memory_order_relaxed) != APP_STATE_JOINED)
        return false;
    KemMutexGuard hold(&logic->call.callbackLock);
    Copy(text, size, logic->call.conferenceDisplayName);
    return true;
}

// The inviting party's name is available just while a call is being answered. In any other state
// the output is an empty text and the result false.
bool AppLogicCallGetInvitingUser(AppLogic* logic, char* out, size_t size)
{
    out[0] = '\0';
    if (logic->callState.load(std::memory_order_relaxed) != APP_STATE_ANSWERING)
        return false;
    KemMutexGuard hold(&logic->call.callbackLock);
    Copy(out, size, logic->call.remotePartyName);
    return true;
}

// Returns the logic to idle after a call of any kind. The steps depend on their order: messages
// are built before the names are wiped, the manager connection is dealt with before the
// direct-join flag is dropped, and the idle state is published near the end.
void ClearConferenceStatus(AppLogic* logic)
{
    AppLogicCall& call = logic->call;
    // Read once at the start, because the flag itself is cleared in step 6 while step 7 still has
    // to know whether this was a direct join.
    const bool direct = call.directRouterJoin.load() != 0;
    StopStatistics(logic);
    // 1. the manager and the GUI
    if (!direct)
        ReportLeaveToManager(logic);
    const uint32_t reason = call.conferenceEndReason.load();
    if (reason != APP_CALL_END_REASON_NONE)
    {
        AppLogicUserMessage message;
        memset(&message, 0, sizeof(message));
        message.messageType = reason;
        // Reason 47 names the called party and 46, 83 and 90 the remote party; the others go out
        // with an empty name. The names are wiped in step 2, so the message must be sent first.
        const char* text = reason == 47 ? call.calleeName
                           : (reason == 46 || reason == 83 || reason == 90) ? call.remotePartyName
                                                                           : "";
        Copy(message.partyName, sizeof(message.partyName), text);
        AppLogicSendOutEvent(logic, APP_LOGIC_OUT_USER_MESSAGE, &message, sizeof(message));
        SendOutEmpty(logic, ZIVRA_CLIENT_OUT_EVENT_CONFERENCE_ENDED);
        // Back to none, or the exchange in SetConferenceEndReason would reject the reason of the
        // next call.
        call.conferenceEndReason.store(APP_CALL_END_REASON_NONE);
    }
    // 2. the per-call fields
    {
        // The getters copy these texts under the same lock, so they see either the old text or an
        // empty one and not a half-changed field.
        KemMutexGuard hold(&call.callbackLock);
        call.remotePartyName[0] = call.calleeName[0] = call.conferenceId[0] = '\0';
        call.conferenceDisplayName[0] = call.routerId[0] = '\0';
        call.conferenceAddress[0] = '\0';
    }
    call.onCall.store(0);
    call.cameraPrivateAtJoin.store(0);
    call.microphoneMutedAtJoin.store(0);
    call.speakerMutedAtJoin.store(0);
    // The server's mutes belong to the call and are held twice, in the account and in the devices.
    // Both copies are reset so that they agree, and the next call starts without them.
    logic->account.microphoneMutedByServer = 0;
    logic->account.videoMutedByServer = 0;
    if (logic->devices)
    {
        logic->devices->microphoneMutedByServer = false;
        logic->devices->videoMutedByServer = false;
    }
    call.leaveThreadRunning.store(0);
    call.cleanupThreadRunning.store(0);
    SetRetryOn(logic, 0);
    call.callOrigin.store(3);
    call.isPointToPoint = 0;
    call.retryJoin.store(0);
    call.proxyFirst.store(0);
    call.useProxyForJoin.store(0);
    call.cameraRestartPending.store(0);
    AppLogicMediaClearStaticWatches(logic);
    AppLogicLayoutResetWatchFormat(logic);
    // 3. alarms: one report that all are gone
    uint32_t wereRaised;
    {
        std::lock_guard<std::mutex> hold(logic->media.alarmLock);
        // Fetching and clearing in one step under alarmLock gives a single answer to whether
        // anything was raised; the two events below go out once, however many alarms there were.
        wereRaised = logic->media.raisedAlarms.exchange(0);
        for (std::atomic<uint32_t>& value : logic->media.alarmValues)
            value.store(0);
    }
    if (wereRaised != 0)
    {
        SendOutEmpty(logic, ZIVRA_CLIENT_OUT_EVENT_ALARMS_CLEARED);
        SendOutEmpty(logic, ZIVRA_CLIENT_PRIVATE_OUT_EVENT_ALARMS_CLEARED);
    }
    // 5. the manager connection (not for a direct router join)
    AppLogicAccount& a = logic->account;
    bool managerReset = false;
    if (!direct)
    {
        // While the client goes offline or is not in state 3 the connection is not reset, since
        // step 7 may be about to stop it.
        const bool stopping = a.offline != 0 || AppLogicGetClientState() != 3;
        // A guest whose new sign-in is still pending is left alone here: that record belongs to
        // the session about to start, not to the one that ended.
        if (AppLogicIsGuestSignedIn(logic) && !a.newGuestSignInPending)
        {
            // The guest's session ends with its call: its sign-in record (credentials
            // included) and features go, and the stored user signs in again.
            {
                // The lock is confined to this block, so it is already released when the event is
                // sent and the stored user is signed in again.
                KemMutexGuard hold(&a.lock);
                KemMemoryWipe(&a.signInRecord, sizeof(a.signInRecord));
                a.guestPortalFeaturesValid = 0;
                memset(&a.guestPortalFeatures, 0, sizeof(a.guestPortalFeatures));
            }
            SendOutEmpty(logic, ZIVRA_CLIENT_PRIVATE_OUT_EVENT_GUEST_SESSION_ENDED);
            applogic_account::LogicReconnectSignedInUser(logic);
            if (!stopping && a.emcp && AppEmcpClientIsIdle(a.emcp))
            {
                // Set before the attempt and whatever its result, so that step 7 does not reset
                // the same connection a second time for changed interfaces.
                managerReset = true;
                if (!LogicResetEmcp(logic))
                    SendOutEmpty(logic, ZIVRA_CLIENT_PRIVATE_OUT_EVENT_MANAGER_RESTART_FAILED);
            }
        }
        else if (!stopping && logic->loginState.load() == 1 && a.emcp)
        {
            managerReset = true;
            if (!LogicResetEmcp(logic))
                KEM_LOG_WARNING(CALL_CAT, "LogicResetEmcp() returned error");
        }
    }
    // 6.
    call.directRouterJoin.store(0);
    call.joinAbortedByUser.store(0);
    call.joinAbort.store(0);
    // 7. a manager client marked for stopping (going offline) stops now; otherwise network
    // interfaces that changed during the call reset the connection now
    const bool interfacesChanged = logic->media.networkInterfacesChanged.exchange(false);
    if (a.offline && a.emcp)
        AppEmcpClientStop(a.emcp);
    else if (!direct && !managerReset && interfacesChanged && a.emcp && AppLogicGetClientState() == 3)
        LogicResetEmcp(logic);
    // 8. the lecture layout's restore values and the configured participant limit
    const uint32_t maximum = AppLogicMaxParticipantCount(logic);
    const uint32_t current = logic->media.participantLimit.load();
    // Limited to the present maximum: with a current limit of 10 and a maximum of 6, the restore
    // count is 6; with 4 and 6 it is 4. It must be read before the limit is overwritten below.
    a.lectureRestoreCount = current < maximum ? current : maximum;
    a.lectureRestorePreferred = 1;
    if (AppConfiguration* c = Config(logic))
    {
        // The configured tile count replaces whatever limit the call had, again capped at the
        // maximum. Without a configuration the limit stays as it was.
        const uint32_t tiles = AppConfigurationGetNumberOfTiles(c);
        logic->media.participantLimit.store(tiles < maximum ? tiles : maximum);
    }
    // 9. idle under the export lock, so no frame of the ended call is exported afterwards
    KemMutexLock(&logic->sharedMemLock);
    UpdateState(logic, APP_STATE_IDLE);
    KemMutexUnlock(&logic->sharedMemLock);
    // 10.
    SendOutEmpty(logic, ZIVRA_CLIENT_OUT_EVENT_CONFERENCE_CLEARED);
    KEM_LOG_INFO(CALL_CAT, "Conference status cleared");
}

// Handles the manager's request to join. On each path the record is either closed once or handed
// to a deferral slot, so it must not be used after those calls. A request that is not followed by
// a running join is answered with a leave report.
void EmcpJoin(AppLogic* logic, AppEmcpEndpointJoinRequest* record)
{
    AppLogicCall& call = logic->call;
    KEM_LOG_INFO(CALL_CAT, "Received conference join request");
    if (!record)
    {
        KEM_LOG_ERROR(CALL_CAT, "called with empty request!");
        return;
    }
    const int32_t state = State(logic);
    switch (state)
    {
    // A join is accepted from idle and from the states in which an own call is waiting, calling or
    // accepted; for these the conference is the expected next step.
    case APP_STATE_IDLE:
    case APP_STATE_CALLING:
    case APP_STATE_ACCEPTED:
    case APP_STATE_WAIT_CALLING:
        break;
    case APP_STATE_LEAVING:
    case APP_STATE_CLEANUP:
        KEM_LOG_WARNING(CALL_CAT, "Unexpected state of %s!", AppStateToString(state));
        // Tested before the increment, so counts from 0 up to and including the limit are
        // deferred. The next request in these states resets the count, shows message 104 and is
        // dropped.
        if (call.joinRepostCount <= APP_CALL_JOIN_REPOST_LIMIT)
        {
            ++call.joinRepostCount;
            // Re-posted by a 100 ms timer: the event thread goes on serving the leave.
            if (DeferJoin(logic, record))
            {
                ReportLeaveToManager(logic);
                return;
            }
            // No slot or timer was available, so ownership stayed here and the request is dropped.
            // The count keeps its increment.
            CloseJoinRecord(logic, record);
        }
        else
        {
            call.joinRepostCount = 0;
            KEM_LOG_WARNING(CALL_CAT, "We are stopping any further retries to prevent flooding the network!. But "
                                      "client needs to restart");
            SendUserMessage(logic, 104);
            CloseJoinRecord(logic, record);
        }
        ReportLeaveToManager(logic);
        return;
    default:
        // Covers the states not listed above, such as joining or joined: a second conference is
        // refused with message 51 and the running call is left untouched.
        KEM_LOG_WARNING(CALL_CAT, "Unexpected state of %s!", AppStateToString(state));
        SendUserMessage(logic, 51);
        CloseJoinRecord(logic, record);
        ReportLeaveToManager(logic);
        call.joinRepostCount = 0;
        return;
    }
    call.joinRepostCount = 0;
    if (state == APP_STATE_WAIT_CALLING)
        KEM_LOG_INFO(CALL_CAT, "stopping the wait for the call");
    // From here on the state is no longer idle, so an end reason can be recorded, and each failure
    // below has to pass through ClearConferenceStatus to get back to idle.
    UpdateState(logic, APP_STATE_JOINING);
    bool ok;
    {
        KemMutexGuard hold(&call.callbackLock);
        ok = CopyLimited(call.conferenceAddress, sizeof(call.conferenceAddress), &record->routerAddress,
                         "Server URL too long");
    }
    // The chain stops at the first text that is too long, so one failure line is logged and the
    // join is abandoned as a whole.
    ok = ok && CopyLimited(call.routerId, sizeof(call.routerId), &record->routerId, "Router ID too long") &&
              CopyLimited(call.conferenceId, sizeof(call.conferenceId), &record->conferenceId,
                          "Conference ID too long");
    // Uses the strings inside the record, so it has to run before the close below. Later code
    // reads the copies in the call. A failed report is logged and does not stop the join.
    if (ok && Endpoint(logic) && !AppEmcpEndpointReportJoin(Endpoint(logic), &record->conferenceId, &record->routerId))
        KEM_LOG_ERROR(CALL_CAT, "AppEmcpEndpointReportJoin() returned error");
    CloseJoinRecord(logic, record);
    if (ok)
    {
        // A conference shows its ID as the display name and sets origin 0. A point-to-point call
        // keeps the name and origin it already has.
        if (!call.isPointToPoint)
        {
            call.callOrigin.store(0);
            KemMutexGuard hold(&call.callbackLock);
            Copy(call.conferenceDisplayName, sizeof(call.conferenceDisplayName), call.conferenceId);
        }
        applogic_account::LogName safeId(call.conferenceId);
        KEM_LOG_INFO(CALL_CAT, "Request to join conference %s at router %s using address %s", safeId.text,
                     call.routerId, call.conferenceAddress);
        AppConfiguration* c = Config(logic);
        // Bit 0 of the proxy settings decides: a value of 3 tries the proxy first, a value of 2
        // does not, and neither does a missing configuration.
        call.proxyFirst.store(c && (AppConfigurationGetProxySettings(c) & 0x1) ? 1 : 0);
        call.retryJoin.store(0);
        if (StartJoin(logic))
            return;
        KEM_LOG_ERROR(CALL_CAT, "StartJoin() returned error!");
        SendUserMessage(logic, 42);
    }
    // Reached when a text was too long or StartJoin failed; both leave the state at joining, which
    // this resets to idle.
    ClearConferenceStatus(logic);
    ReportLeaveToManager(logic);
}

void EmcpLeave(AppLogic* logic, AppEmcpEndpointLeaveRequest* record)
{
    KEM_LOG_INFO(CALL_CAT, "Received request to leave conference");
    if (!record)
    {
        KEM_LOG_ERROR(CALL_CAT, "called with empty request!");
        return;
    }
    bool closed = false;
    // The record is closed before the state is looked at, so the manager gets its answer even in a
    // state where there is nothing to leave.
    CloseLeaveRecord(logic, record, &closed);
    if (!closed)
    {
        KEM_LOG_ERROR(CALL_CAT, "AppEmcpEndpointLeaveResponse() returned error!");
        return;
    }
    const int32_t state = State(logic);
    // Picked before the switch because ClearConferenceStatus resets the point-to-point flag: 39
    // for a point-to-point call, 77 for a conference.
    const uint32_t reason = logic->call.isPointToPoint ? 39 : 77;
    switch (state)
    {
    case APP_STATE_ANSWERING:
    case APP_STATE_ACCEPTED:
        KEM_LOG_WARNING(CALL_CAT, "in state %s, will end call", AppStateToString(state));
        SendOutEmpty(logic, ZIVRA_CLIENT_OUT_EVENT_END_INCOMING_CALL);
        // Must come before the clearing, which sends the stored reason and needs the remote
        // party's name for 46.
        SetConferenceEndReason(logic, 46);
        ClearConferenceStatus(logic);
        break;
    case APP_STATE_JOINING:
        KEM_LOG_INFO(CALL_CAT, "in state %s, will stop join", AppStateToString(state));
        SetConferenceEndReason(logic, reason);
        AbortJoin(logic);
        break;
    case APP_STATE_JOINED:
        KEM_LOG_INFO(CALL_CAT, "in state %s, will wait for remote disconnect from router", AppStateToString(state));
        // The call is not left here. The reason is kept until the router's disconnect arrives
        // through AppLogicCallOnCallbackEvent and the call ends from there.
        SetConferenceEndReason(logic, reason);
        AppFeccClearPinnedParticipant();
        break;
    default:
        KEM_LOG_ERROR(CALL_CAT, "in unexpected state %s", AppStateToString(state));
        break;
    }
}

// Ends whatever the call is doing because the user signs out. Unlike AppLogicCallCancel it also
// ends an incoming call that is being answered or was accepted, and it does not touch the
// aborted-by-user flag.
void AppLogicCallLogout(AppLogic* logic)
{
    const int32_t state = State(logic);
    const char* name = AppStateToString(state);
    switch (state)
    {
    case APP_STATE_ANSWERING:
    case APP_STATE_ACCEPTED:
        KEM_LOG_INFO(CALL_CAT, "in state %s, will end call", name);
        SendOutEmpty(logic, ZIVRA_CLIENT_OUT_EVENT_END_INCOMING_CALL);
        // Answering is stopped while the state still says so; the clearing that follows sets it to
        // idle.
        StopAnswering(logic);
        ClearConferenceStatus(logic);
        break;
    case APP_STATE_WAIT_CALLING:
        StopWaitCalling(logic);
        break;
    case APP_STATE_CALLING:
        KEM_LOG_INFO(CALL_CAT, "in state %s, will stop calling", name);
        StopCalling(logic);
        break;
    case APP_STATE_JOINING:
        KEM_LOG_INFO(CALL_CAT, "in state %s, will stop join", name);
        AbortJoin(logic);
        break;
    case APP_STATE_JOINED:
        KEM_LOG_INFO(CALL_CAT, "in state %s, will leave", name);
        Leave(logic);
        break;
    default:
        KEM_LOG_WARNING(CALL_CAT, "in state %s, will do nothing", name);
        break;
    }
}

// Stops an outgoing, joining or joined call. An incoming call in the answering or accepted state
// falls to the default branch and is left as it is.
void AppLogicCallCancel(AppLogic* logic, bool byUser)
{
    const int32_t state = State(logic);
    const char* name = AppStateToString(state);
    switch (state)
    {
    case APP_STATE_IDLE:
        // With no call in progress there can still be a guest session to end.
        // ClearConferenceStatus does that as part of its manager step, unless a new guest sign-in
        // is pending.
        if (AppLogicIsGuestSignedIn(logic))
        {
            ClearConferenceStatus(logic);
            KEM_LOG_INFO(CALL_CAT, "Cancel in state %s. Guest login cancelled", name);
        }
        else
            KEM_LOG_INFO(CALL_CAT, "Cancel in state %s and no valid guest login to cancel", name);
        break;
    case APP_STATE_WAIT_CALLING:
        StopWaitCalling(logic);
        break;
    case APP_STATE_CALLING:
        KEM_LOG_INFO(CALL_CAT, "in state %s, will end call", name);
        // Stored before the stop, so that the code ending the call can already tell a user's
        // cancel from another one. ClearConferenceStatus resets it.
        logic->call.joinAbortedByUser.store(byUser ? 1 : 0);
        StopCalling(logic);
        break;
    case APP_STATE_JOINING:
        KEM_LOG_INFO(CALL_CAT, "in state %s, will stop join", name);
        logic->call.joinAbortedByUser.store(byUser ? 1 : 0);
        AbortJoin(logic);
        break;
    case APP_STATE_JOINED:
        KEM_LOG_INFO(CALL_CAT, "in state %s, will leave", name);
        logic->call.joinAbortedByUser.store(byUser ? 1 : 0);
        Leave(logic);
        break;
    default:
        KEM_LOG_WARNING(CALL_CAT, "in state %s - nothing to do", name);
        break;
    }
}

bool AppLogicCallOnEmcpEvent(AppLogic* logic, uint32_t event, const void* payload, uint32_t size)
{
    // Direct calls get the first look at the event; what they do not take is handled here if it is
    // a join or leave, and otherwise left to the caller through the false result.
    if (AppLogicDirectCallOnEmcpEvent(logic, event, payload, size))
        return true;
    if (event != AppEmcpEventJoin && event != AppEmcpEventLeave)
        return false;
    void* record = nullptr;
    // The payload must be exactly one pointer. Any other size leaves the record null, which the
    // handlers log and ignore, and the event still counts as handled.
    if (payload && size == sizeof(record))
        memcpy(&record, payload, sizeof(record));
    if (event == AppEmcpEventJoin)
        EmcpJoin(logic, static_cast<AppEmcpEndpointJoinRequest*>(record));
    else
        EmcpLeave(logic, static_cast<AppEmcpEndpointLeaveRequest*>(record));
    return true;
}

bool AppLogicCallOnCallbackEvent(AppLogic* logic, uint32_t event, const void* payload, uint32_t size)
{
    // Event 0 is the one handled here, as a remote disconnect. A payload shorter than four bytes
    // gives kind 0, and the disconnect is processed all the same.
    if (event != 0)
        return false;
    uint32_t kind = 0;
    if (payload && size >= sizeof(kind))
        memcpy(&kind, payload, sizeof(kind));
    RemoteDisconnect(logic, kind);
    return true;
}

// True means that the event belonged to the call, not that the action succeeded; false lets the
// caller offer it elsewhere.
bool AppLogicCallOnInEvent(AppLogic* logic, uint32_t event, const void* payload, uint32_t size)
{
    switch (event)
    {
    case ZIVRA_CLIENT_IN_EVENT_LEAVE:
        Leave(logic);
        return true;
    case ZIVRA_CLIENT_IN_EVENT_ANSWER:
        EmcpAnswer(logic);
        return true;
    case ZIVRA_CLIENT_PRIVATE_IN_EVENT_JOIN_SVCS:
        JoinSvcs(logic, payload, size);
        return true;
    default:
        return false;
    }
}

bool AppLogicCallOnInternalEvent(AppLogic* logic, uint32_t event, const void* payload, uint32_t size)
{
    switch (event)
    {
    case APP_INTERNALEVENT_JOINTHREADEND_GOOD:
    case APP_INTERNALEVENT_JOINTHREADEND_BAD:
    case APP_INTERNALEVENT_JOINTHREADEND_RETRY:
    case APP_INTERNALEVENT_JOINTHREADEND_TIMEOUT:
    {
        // The first payload byte, when there is one, tells whether the user cancelled the join; an
        // empty payload counts as not cancelled.
        const bool userCancelled = payload && size >= 1 && static_cast<const uint8_t*>(payload)[0] != 0;
        OnJoinThreadEnd(logic, event, userCancelled);
        return true;
    }
    case APP_INTERNALEVENT_LEAVETHREADEND:
        // The finished thread is joined before LeaveDone goes on, so the thread no longer runs
        // while the call is taken further. The cleanup case below keeps the same order.
        JoinLeaveThread(logic);
        LeaveDone(logic);
        return true;
    case APP_INTERNALEVENT_CLEANUPTHREADEND:
        JoinCleanupThread(logic);
        CleanupDone(logic);
        return true;
    case APP_INTERNALEVENT_LEAVE_AND_RETRY:
        OnLeaveAndRetry(logic);
        return true;
    default:
        return AppLogicDirectCallOnInternalEvent(logic, event, payload, size);
    }
}
