// kem: own-translation-unit (its file-local names meet those of another file of the module)
// The bridge's OUT-event routing: every public and private OUT event of the client library
// becomes an answer, a notification, a bridge signal or a deferred action, on the bridge thread.
// The slots in ZDZivraClientPlugIn.cpp free each copy once after the route returned.
#include <QMetaMethod>
#include <QReadLocker>
#include <QTimer>
#include <cstring>

#include "source/messages/ZDBridgeRecords.h"
#include "source/messages/ZDBridgeTexts.h"
#include "source/bridge/ZDZivraClientPlugIn.h"
#include "source/shell/ZDLog.h"

namespace {

struct OutRow
{
    uint32_t event;
    const char* name;  // logged after "ZD <- "; null: the row logs its own text or nothing
};

// Public OUT events the bridge knows; any other number is logged as unknown.
constexpr OutRow kPublicOut[] = {
    {100, "ZIVRA_CLIENT_OUT_EVENT_USER_MESSAGE"},
    {200, "ZIVRA_CLIENT_OUT_EVENT_LOGIC_STARTED"},
    {300, "ZIVRA_CLIENT_OUT_EVENT_SIGN_IN"},
    {400, nullptr},
    {500, "ZIVRA_CLIENT_OUT_EVENT_APP_EXIT"},
    {600, "ZIVRA_CLIENT_OUT_EVENT_DEVICE_SELECT"},
    {601, "ZIVRA_CLIENT_OUT_EVENT_DEVICES_CHANGED"},
    {602, "ZIVRA_CLIENT_OUT_EVENT_DEVICE_SELECTION_CHANGED"},
    {603, "ZIVRA_CLIENT_OUT_EVENT_SELECTED_DEVICE_ON_OS_CHANGED"},
    {800, "ZIVRA_CLIENT_OUT_EVENT_CALLING"},
    {801, "ZIVRA_CLIENT_OUT_EVENT_CALL_PROGRESS"},
    {802, "ZIVRA_CLIENT_OUT_EVENT_END_CALLING"},
    {900, "ZIVRA_CLIENT_OUT_EVENT_JOINING"},
    {901, "ZIVRA_CLIENT_OUT_EVENT_JOIN_PROGRESS"},
    {1100, "ZIVRA_CLIENT_OUT_EVENT_END_PROCESSING"},
    {1200, "ZIVRA_CLIENT_OUT_EVENT_CONFERENCE_ACTIVE"},
    {1201, "ZIVRA_CLIENT_OUT_EVENT_CONFERENCE_ENDED"},
    {1202, "ZIVRA_CLIENT_OUT_EVENT_PARTICIPANTS_CHANGED"},
    {1203, "ZIVRA_CLIENT_OUT_EVENT_CONFERENCE_CLEARED"},
    {1204, "ZIVRA_CLIENT_OUT_EVENT_CONFERENCE_ACTIVE_AFTER_RETRY"},
    {1300, "ZIVRA_CLIENT_OUT_EVENT_INCOMING_CALL"},
    {1301, "ZIVRA_CLIENT_OUT_EVENT_END_INCOMING_CALL"},
    {1400, "ZIVRA_CLIENT_OUT_EVENT_PREVIEW"},
    {1500, nullptr},
    {1501, nullptr},
    {1502, nullptr},
    {1503, nullptr},
    {1504, nullptr},
    {1600, "ZIVRA_CLIENT_OUT_EVENT_ADD_SHARE"},
    {1601, "ZIVRA_CLIENT_OUT_EVENT_REMOVE_SHARE"},
    {1700, "ZIVRA_CLIENT_OUT_EVENT_RESIZE"},
    {1800, "ZIVRA_CLIENT_OUT_EVENT_PARTICIPANTS_LIMIT"},
    {2000, "ZIVRA_CLIENT_OUT_EVENT_KEYDOWN"},
    {2001, nullptr},
    {2002, "ZIVRA_CLIENT_OUT_EVENT_MOUSE_DOWN"},
    {2003, "ZIVRA_CLIENT_OUT_EVENT_MOUSE_UP"},
    {2004, nullptr},
    {2007, "ZIVRA_CLIENT_OUT_EVENT_FLOATING_WINDOW"},
    {2100, "ZIVRA_CLIENT_OUT_EVENT_FECC_LIST_UPDATED"},
    {2101, "ZIVRA_CLIENT_OUT_EVENT_CONTROL_CAMERA or FECC_STATUS_UPDATE"},
    {2102, "ZIVRA_CLIENT_OUT_EVENT_SET_PARTICIPANT_VIDEO_MODE_DONE"},
    {2103, nullptr},
    {2104, "ZIVRA_CLIENT_OUT_EVENT_CONTROL_CAMERA or FECC_STATUS_UPDATE"},
    {2300, "ZIVRA_CLIENT_OUT_EVENT_LOGIN"},
    {2302, nullptr},
    {2303, "ZIVRA_CLIENT_OUT_EVENT_SIGNED_IN"},
    {2304, "ZIVRA_CLIENT_OUT_EVENT_SIGNED_OUT"},
    {2305, "ZIVRA_CLIENT_OUT_EVENT_ROOM_LINK"},
    {2306, nullptr},
    {2500, "ZIVRA_CLIENT_OUT_EVENT_CALL_STATE"},
    {2600, "ZIVRA_CLIENT_OUT_EVENT_GROUP_CHAT"},
    {2601, "ZIVRA_CLIENT_OUT_EVENT_PRIVATE_CHAT"},
    {2700, nullptr},
    {2701, nullptr},
    {2800, "ZIVRA_CLIENT_OUT_EVENT_LECTURE_MODE_STAGE"},
    {2802, "ZIVRA_CLIENT_OUT_EVENT_LECTURE_MODE_PRESENTER_CHANGED"},
    {2803, "ZIVRA_CLIENT_OUT_EVENT_LECTURE_HAND_CLEARED"},
    {3000, "ZIVRA_CLIENT_OUT_EVENT_PORTAL_SERVICE"},
};

// Private OUT events with a row; 200300 and 200301 are dropped at the gate.
constexpr uint32_t kPrivateOut[] = {200600, 200900, 201000, 201100, 201700, 201900, 202001, 202002, 202100};

// Portal answers (private OUT 200900) by request type.
constexpr int32_t kSoapTypes[] = {1,  2,  4,  7,  12, 13, 15, 27, 28, 30, 32, 40, 41, 42, 43, 44, 45, 46, 47, 48, 49, 50, 51,
                                  52, 53, 54, 55, 56, 57, 58, 59, 61, 62, 70, 74, 75, 81};

const OutRow* FindPublic(uint32_t event)
{
    for (const OutRow& row : kPublicOut)
        if (row.event == event)
            return &row;
    return nullptr;
}

void Info(const QString& text)
{
    ZD_LOG(ZD_LOG_INFO, text);
}

}  // namespace

std::vector<uint32_t> ZDZivraClientPlugIn::RoutedOutEvents(bool isPrivate)
{
    std::vector<uint32_t> events;
    if (isPrivate)
        events.assign(std::begin(kPrivateOut), std::end(kPrivateOut));
    else
        for (const OutRow& row : kPublicOut)
            events.push_back(row.event);
    return events;
}

std::vector<int32_t> ZDZivraClientPlugIn::RoutedSoapTypes()
{
    return std::vector<int32_t>(std::begin(kSoapTypes), std::end(kSoapTypes));
}

void ZDZivraClientPlugIn::NotYetRouted(const char* area, uint32_t event)
{
    ZD_LOG(ZD_LOG_DEBUG, QStringLiteral("OUT event %1 is left to the %2 handlers").arg(event).arg(QLatin1String(area)));
}

bool ZDZivraClientPlugIn::HandleAlerts(uint32_t event)
{
    if (event != ZIVRA_CLIENT_OUT_EVENT_ALARM_RAISED && event != ZIVRA_CLIENT_OUT_EVENT_ALARMS_CLEARED)
        return false;
    Info(event == ZIVRA_CLIENT_OUT_EVENT_ALARM_RAISED ? QStringLiteral("Alarm(s) raised") : QStringLiteral("Alarm(s) cleared"));
    SwitchToUi(ZDPendingRequestsDefs::DoAlarmUpdate, nullptr, 0);
    return true;
}

void ZDZivraClientPlugIn::RouteOutEvent(uint32_t event, void* param, uint32_t size)
{
    const bool shuttingDown = shutdownState.load() != 0;
    if (shuttingDown && event != ZIVRA_CLIENT_OUT_EVENT_END_PROCESSING && event != ZIVRA_CLIENT_OUT_EVENT_APP_EXIT)
        return;
    if (!shuttingDown && HandleAlerts(event))
        return;
    if (hooksActive)
        ZivraClientPlugInHooksPostEvent(event, param, size, nullptr);

    const OutRow* row = FindPublic(event);
    if (!row) {
        ZD_LOG(ZD_LOG_WARNING, QStringLiteral("ZD <- Unknown ZIVRA_CLIENT_OUT_EVENT Code: %1").arg(event));
        return;
    }
    if (row->name)
        Info(QStringLiteral("ZD <- ") + QLatin1String(row->name));
    const int32_t first = ZDRecordWord(param, size, 0);

    switch (event) {
    case ZIVRA_CLIENT_OUT_EVENT_USER_MESSAGE: HandleUserMessage(param, size); break;
    case ZIVRA_CLIENT_OUT_EVENT_SIGN_IN: OnSignInOutEvent(param, size); break;
    case ZIVRA_CLIENT_OUT_EVENT_SUBSCRIBING: {
        const QString line = QStringLiteral("ZD <- ZIVRA_CLIENT_OUT_EVENT_SUBSCRIBING param = (%1)").arg(first);
        Info(line);
        ZD_LOG(ZD_LOG_DEBUG, line);
        auto* change = new ZDRequestResponseBackendConnectivityStatusChange(first >= 0 && first <= 2 ? first : 0);
        EmitResponse(change);
        SwitchToUi(ZDPendingRequestsDefs::DoSubscribing, param, size);
        break;
    }
    case ZIVRA_CLIENT_OUT_EVENT_APP_EXIT:
        shutdownState.store(1);
        OnShutdownProceed();
        break;
    case ZIVRA_CLIENT_OUT_EVENT_CALLING:
        if (calls->HasPendingCall())
            Info(QStringLiteral("Progress Steps %1").arg(first));
        break;
    case ZIVRA_CLIENT_OUT_EVENT_CALL_PROGRESS:
    case ZIVRA_CLIENT_OUT_EVENT_CONFERENCE_ENDED:
        break;
    case ZIVRA_CLIENT_OUT_EVENT_END_CALLING: calls->OnCallAccepted(); break;
    case ZIVRA_CLIENT_OUT_EVENT_JOINING:
        Info(QStringLiteral("Conference Forming. Progress Steps: %1").arg(first));
        calls->HoldStartStatus(false);
        emit ConferenceForming(first);
        break;
    case ZIVRA_CLIENT_OUT_EVENT_JOIN_PROGRESS: emit ConferenceProgressing(); break;
    case ZIVRA_CLIENT_OUT_EVENT_END_PROCESSING:
        calls->DropPendingStart();
        if (shuttingDown) {
            Info(QStringLiteral("ZIVRA_CLIENT_OUT_EVENT_END_PROCESSING received during shutdown time"));
            if (pendingRequests->Take(ZIVRA_CLIENT_OUT_EVENT_END_PROCESSING) && shutdownTimer) {
                shutdownTimer->stop();
                OnShutdownProceed();
            }
        }
        break;
    case ZIVRA_CLIENT_OUT_EVENT_CONFERENCE_ACTIVE: SwitchToUi(ZDPendingRequestsDefs::DoConferenceActive, param, size); break;
    case ZIVRA_CLIENT_OUT_EVENT_PARTICIPANTS_CHANGED: Info(QStringLiteral("---> Participants: %1").arg(first)); break;
    case ZIVRA_CLIENT_OUT_EVENT_CONFERENCE_CLEARED:
        calls->OnConferenceCleared();
        SwitchToUi(ZDPendingRequestsDefs::DoConferenceEnded, param, size);
        break;
    case ZIVRA_CLIENT_OUT_EVENT_END_INCOMING_CALL: {
        auto* call = new ZDRequestResponseIncomingCall;
        call->endReason = 2;
        emit SendPlugInRequest(call);
        break;
    }
    case ZIVRA_CLIENT_OUT_EVENT_PREVIEW: {
        static const char* const kModes[] = {": None", ": PIP", ": Dock", nullptr, ": Other"};
        if (first >= 0 && first <= 4 && kModes[first])
            Info(QStringLiteral("ZIVRA_CLIENT_OUT_EVENT_PREVIEW") + QLatin1String(kModes[first]));
        break;
    }
    case ZIVRA_CLIENT_OUT_EVENT_MUTED_AUDIO_IN:
    case ZIVRA_CLIENT_OUT_EVENT_MUTED_AUDIO_OUT:
    case ZIVRA_CLIENT_OUT_EVENT_MUTED_VIDEO:
    case ZIVRA_CLIENT_OUT_EVENT_MUTED_SERVER_AUDIO_IN:
    case ZIVRA_CLIENT_OUT_EVENT_MUTED_SERVER_VIDEO: {
        Info(QStringLiteral("ZD <- ZIVRA_CLIENT_OUT_EVENT_MUTED_AUDIO_OUT/IN OR MUTED_ZIVRA / "
                            "ZIVRA_CLIENT_OUT_EVENT_MUTED_SERVER_AUDIO_IN/ZIVRA_CLIENT_OUT_EVENT_MUTED_SERVER_VIDEO"));
        auto* mute = new ZDRequestResponseSetVolumeOrMute(ZDMuteKindOfOutEvent(int(event)), ZDRecordByte(param, size, 0) == 1 ? 1 : 0);
        mute->SetStatus(1);
        calls->RecordStartStatus(mute->kind, mute->value == 1);
        EmitResponse(mute);
        break;
    }
    case ZIVRA_CLIENT_OUT_EVENT_ADD_SHARE:
        Info(QStringLiteral("delayed handling of ZIVRA_CLIENT_OUT_EVENT_ADD_SHARE"));
        SwitchToUi(ZDPendingRequestsDefs::DoAddShare, param, size);
        break;
    case ZIVRA_CLIENT_OUT_EVENT_REMOVE_SHARE:
        Info(QStringLiteral("delayed handling of ZIVRA_CLIENT_OUT_EVENT_REMOVE_SHARE"));
        SwitchToUi(ZDPendingRequestsDefs::DoRemoveShare, param, size);
        break;
    case ZIVRA_CLIENT_OUT_EVENT_RESIZE: {
        if (!param || size < 8)
            break;
        const int32_t width = first, height = ZDRecordWord(param, size, 4);
        Info(QStringLiteral("Resized (%1, %2)").arg(width).arg(height));
        emit SendPlugInRequest(new ZDRequestResponseFrameworkResize(width, height));
        break;
    }
    case ZIVRA_CLIENT_OUT_EVENT_PARTICIPANTS_LIMIT:
        Info(QStringLiteral("---> Limit Participants %1 (CPU) %2 (Bandwidth)").arg(ZDRecordWord(param, size, 4)).arg(first));
        break;
    case ZIVRA_CLIENT_OUT_EVENT_KEYDOWN:
        emit KeyPressedOnVideoRenderWindow();
        emit VideoWindowKey(first, true);
        break;
    case ZIVRA_CLIENT_OUT_EVENT_KEYUP: emit VideoWindowKey(first, false); break;
    case ZIVRA_CLIENT_OUT_EVENT_MOUSE_DOWN:
    case ZIVRA_CLIENT_OUT_EVENT_MOUSE_UP:
    case ZIVRA_CLIENT_OUT_EVENT_VIDEO_WIDGET_MOUSE: {
        auto* mouse = new ZDRequestResponseVideoWidgetMouseEvent;
        mouse->mouseEvent = int(event - ZIVRA_CLIENT_OUT_EVENT_MOUSE_DOWN);
        mouse->x = ZDRecordWord(param, size, 8);
        mouse->y = ZDRecordWord(param, size, 12);
        if (event == ZIVRA_CLIENT_OUT_EVENT_MOUSE_DOWN)
            mouse->button = ZDRecordWord(param, size, 4);
        EmitResponse(mouse);
        break;
    }
    case ZIVRA_CLIENT_OUT_EVENT_FLOATING_WINDOW: SendResponse(new ZDRequestResponseShareFloatingEvent(first)); break;
    case ZIVRA_CLIENT_OUT_EVENT_CONFERENCE_INFO_UPDATE: {
        auto* info = new ZDRequestResponseUpdateConferenceInfo;
        if (first == 1 || first == 0) {
            Info(first == 1 ? QStringLiteral("ZD <- ZIVRA_CLIENT_OUT_EVENT_CONFERENCE_INFO_UPDATE (Recording)")
                            : QStringLiteral("ZD <- ZIVRA_CLIENT_OUT_EVENT_CONFERENCE_INFO_UPDATE (Webcasting)"));
            info->kind = first == 1 ? 0 : 1;
            info->flag = ZDRecordByte(param, size, 4) != 0;
        }
        EmitResponse(info);
        break;
    }
    case ZIVRA_CLIENT_OUT_EVENT_FECC_STATUS_UPDATE: {
        ZDRequestResponseAttendeeData* data = nullptr;
        if (first == 1)
            data = new ZDRequestResponseAttendeeHide;
        else if (first == 0)
            data = new ZDRequestResponseAttendeeConnection;
        if (data) {
            data->attendeeUri = ZDRecordText(param, size, 4, 257, false);
            EmitResponse(data);
        }
        break;
    }
    case ZIVRA_CLIENT_OUT_EVENT_LOGIN: OnLoginOutEvent(param, size); break;
    case ZIVRA_CLIENT_OUT_EVENT_LINKED: Info(QStringLiteral("ZD <- ZIVRA_CLIENT_OUT_EVENT_LINKE = %1").arg(first)); break;
    case ZIVRA_CLIENT_OUT_EVENT_SIGNED_IN: OnSignedInOutEvent(); break;
    case ZIVRA_CLIENT_OUT_EVENT_SIGNED_OUT:
        ResetPortalFeatures();
        OnSignedOutOutEvent(param, size);
        // The search and the own list belonged to the user who left: the search is dropped, the
        // list answered as failed (a time-out would otherwise hand a signed-out user's partial
        // list to the GUI as its first contacts).
        contacts->DropSearch();
        contacts->DropInitialBuddyRequest();
        break;
    case ZIVRA_CLIENT_OUT_EVENT_ROOM_LINK: roomLinks->OnRoomLinkResult(param, size); break;
    case ZIVRA_CLIENT_OUT_EVENT_CALL_STATE: HandleCallState(param, size); break;
    case ZIVRA_CLIENT_OUT_EVENT_LOGIC_STARTED: SetPreviewLabel(); break;
    case ZIVRA_CLIENT_OUT_EVENT_DEVICE_SELECT:
    case ZIVRA_CLIENT_OUT_EVENT_DEVICE_SELECTION_CHANGED:
    case ZIVRA_CLIENT_OUT_EVENT_SELECTED_DEVICE_ON_OS_CHANGED: OnDeviceReport(event, param, size); break;
    case ZIVRA_CLIENT_OUT_EVENT_DEVICES_CHANGED: SwitchToUi(ZDPendingRequestsDefs::DoDeviceChanged, param, size); break;
    case ZIVRA_CLIENT_OUT_EVENT_CONFERENCE_ACTIVE_AFTER_RETRY: calls->OnConferenceActiveAfterRetry(); break;
    case ZIVRA_CLIENT_OUT_EVENT_INCOMING_CALL: calls->OnIncomingCall(param, size); break;
    case ZIVRA_CLIENT_OUT_EVENT_FECC_LIST_UPDATED: {
        auto* fecc = new ZDRequestResponseFecc;
        fecc->operation = 0;
        fecc->count = first;
        EmitResponse(fecc);
        break;
    }
    case ZIVRA_CLIENT_OUT_EVENT_CONTROL_CAMERA: HandleCameraControlIn(param, size); break;
    case ZIVRA_CLIENT_OUT_EVENT_SET_PARTICIPANT_VIDEO_MODE_DONE: HandlePinResponse(param, size); break;
    case ZIVRA_CLIENT_OUT_EVENT_GROUP_CHAT:
    case ZIVRA_CLIENT_OUT_EVENT_PRIVATE_CHAT:
        if (param)
            HandleChatIn(event, param, size);
        break;
    case ZIVRA_CLIENT_OUT_EVENT_LECTURE_MODE_STAGE: lecture->HandleLectureStage(param, size); break;
    case ZIVRA_CLIENT_OUT_EVENT_LECTURE_MODE_PRESENTER_CHANGED: lecture->LectureModePresenterChanged(param, size); break;
    case ZIVRA_CLIENT_OUT_EVENT_LECTURE_HAND_CLEARED:
        Info(QStringLiteral("..... ZIVRA_CLIENT_OUT_EVENT_LECTURE_HAND_CLEARED "));
        lecture->HandCleared();
        break;
    case ZIVRA_CLIENT_OUT_EVENT_CLIENT_VERSION_ON_SERVER:
        Info(QStringLiteral("..... ZIVRA_CLIENT_OUT_EVENT_CLIENT_VERSION_ON_SERVER returns %1").arg(first));
        softwareUpdate->OnClientVersionOnServer(param, size);
        break;
    case ZIVRA_CLIENT_OUT_EVENT_PORTAL_SERVICE: OnOutEventPortalService(param, size); break;
    default: break;
    }
}

void ZDZivraClientPlugIn::HandleUserMessage(const void* param, uint32_t size)
{
    const int32_t type = ZDRecordWord(param, size, 0, -1);
    auto notify = [this](int kind) { EmitResponse(new ZDRequestResponseUserMessage(kind, 0)); };
    auto incoming = [this](int state) {
        auto* call = new ZDRequestResponseIncomingCall;
        call->callState = state;
        emit SendPlugInRequest(call);
    };
    const bool pendingCall = calls->HasPendingCall();
    switch (type) {
    case 34: Info(QStringLiteral("Video internal error")); notify(0); break;
    case 35: ZD_LOG(ZD_LOG_WARNING, QStringLiteral("Video internal error")); notify(1); break;
    case 37:
        if (pendingCall) {
            Info(QStringLiteral("ZD <- Callee not answered"));
            calls->SetPendingCallOutcome(2);
        }
        break;
    case 47:
        if (pendingCall) {
            Info(QStringLiteral("ZD <- Callee declined"));
            calls->SetPendingCallOutcome(1);
        }
        break;
    case 39:
        if (!pendingCall) {
            Info(QStringLiteral("Other party has ended the call"));
            calls->HungUpByOtherParty();
            ZivraClientSendEvent(ZIVRA_CLIENT_IN_EVENT_LEAVE, nullptr, 0);
        }
        break;
    case 46: Info(QStringLiteral("ZD <- called cancelled")); incoming(3); break;
    case 77:
    case 78:
    case 80:
        if (!pendingCall) {
            Info(QStringLiteral("disconnected from conference, or lost server connection"));
            ZivraClientSendEvent(ZIVRA_CLIENT_IN_EVENT_LEAVE, nullptr, 0);
        }
        break;
    case 83:
    case 90: Info(QStringLiteral("ZD <- incoming call timed out")); incoming(4); break;
    case 101: ZD_LOG(ZD_LOG_WARNING, QStringLiteral("ZIVRA_CLIENT_USER_MESSAGE_TYPE_BAD_STUN_SERVER")); notify(2); break;
    case 102: ZD_LOG(ZD_LOG_WARNING, QStringLiteral("ZIVRA_CLIENT_USER_MESSAGE_TYPE_NO_NW_INTERFACES")); notify(3); break;
    case 103: ZD_LOG(ZD_LOG_WARNING, QStringLiteral("ZIVRA_CLIENT_USER_MESSAGE_TYPE_FAILED_OPEN_MEDIA_CONNECTION")); notify(4); break;
    case 104: {
        const int port = ZDRecordWord(param, size, 4);
        ZD_LOG(ZD_LOG_WARNING, QStringLiteral("ZIVRA_CLIENT_USER_MESSAGE_TYPE_HELPER_PORT_HELD %1").arg(port));
        EmitResponse(new ZDRequestResponseUserMessage(5, port));
        break;
    }
    default: ZD_LOG(ZD_LOG_WARNING, QStringLiteral("ZD <- unprocessed USER_MESSAGE type: %1").arg(type)); break;
    }
}

void ZDZivraClientPlugIn::HandleCallState(const void* param, uint32_t size)
{
    static const char* const kStates[] = {"Idle", "Ringing", "Calling", "Joining", "In Conference", "Disconnecting"};
    const int32_t state = ZDRecordWord(param, size, 0, -1);
    if (state < 0 || state > 5)
        return;
    Info(QStringLiteral("ZIVRA_CLIENT_OUT_EVENT_CALL_STATE: ") + QLatin1String(kStates[state]));
    if (state == ZIVRA_CLIENT_CALL_STATE_IDLE)
        emit IdleCallState();
    else if (state == ZIVRA_CLIENT_CALL_STATE_IN_CONFERENCE)
        calls->OnCallStateInConference();
}

void ZDZivraClientPlugIn::OnOutEventPortalService(const void* param, uint32_t size)
{
    const int32_t service = ZDRecordWord(param, size, 0, -1);
    const int32_t result = ZDRecordWord(param, size, 4);
    switch (service) {
    case ZIVRA_CLIENT_SERVICE_TYPE_DIRECT_CALL:
        Info(QStringLiteral("ZD <- ZIVRA_CLIENT_OUT_EVENT_PORTAL_SERVICE(ZIVRA_CLIENT_SERVICE_TYPE_DIRECT_CALL)"));
        ZD_LOG(ZD_LOG_DEBUG, QStringLiteral("ZIVRA_CLIENT_OUT_EVENT_PORTAL_SERVICE/ZIVRA_CLIENT_SERVICE_TYPE_DIRECT_CALL result: %1").arg(result));
        calls->OnDirectCallResult(result);
        break;
    case ZIVRA_CLIENT_SERVICE_SEARCH:
        Info(QStringLiteral("ZD <- ZIVRA_CLIENT_OUT_EVENT_PORTAL_SERVICE(ZIVRA_CLIENT_SERVICE_SEARCH)"));
        rooms->SendRoomLockState(param, size);
        break;
    case ZIVRA_CLIENT_SERVICE_INVITE_TO_CONFERENCE:
    case ZIVRA_CLIENT_SERVICE_DROP_PARTICIPANT: break;
    case ZIVRA_CLIENT_SERVICE_JOIN_CONFERENCE:
        // The join's own answer follows the head: the portal's result, then its error kind.
        calls->OnJoinNotification(ZDRecordWord(param, size, 16), ZDRecordWord(param, size, 20));
        break;
    default: ZD_LOG(ZD_LOG_WARNING, QStringLiteral("ZD <- ZIVRA_CLIENT_OUT_EVENT_PORTAL_SERVICE(UNKNOWN EVENT)")); break;
    }
}

void ZDZivraClientPlugIn::RoutePrivateOutEvent(uint32_t event, void* param, uint32_t size)
{
    if (shutdownState.load() != 0 || event == ZIVRA_CLIENT_PRIVATE_OUT_EVENT_ALARM_RAISED ||
        event == ZIVRA_CLIENT_PRIVATE_OUT_EVENT_ALARMS_CLEARED || !param)
        return;
    if (hooksActive)
        ZivraClientPlugInHooksPostEvent(event, param, size, nullptr);
    switch (event) {
    case ZIVRA_CLIENT_PRIVATE_OUT_EVENT_PARTICIPANTS_CHANGED: {
        Info(QStringLiteral("ZD <- ZIVRA_CLIENT_PRIVATE_OUT_EVENT_PARTICIPANTS_CHANGED"));
        auto* info = new ZDRequestResponseUpdateConferenceInfo;
        info->kind = 2;
        info->value = ZDRecordWord(param, size, 0);
        EmitResponse(info);
        break;
    }
    case ZIVRA_CLIENT_PRIVATE_OUT_EVENT_ZCSOAP: RouteSoapAnswer(param, size); break;
    case ZIVRA_CLIENT_PRIVATE_OUT_EVENT_PORTAL_DATA_CACHE: {
        const int32_t kind = ZDRecordWord(param, size, 0);
        static const char* const kKinds[] = {nullptr, "START", "COMPLETED", "RETRIEVE", nullptr, nullptr, nullptr, "stop"};
        const char* name = kind >= 0 && kind <= 7 ? kKinds[kind] : nullptr;
        Info(QStringLiteral("ZIVRA_CLIENT_PRIVATE_OUT_EVENT_PORTAL_DATA_CACHE %1").arg(kind));
        if (name) {
            Info(QLatin1String(name));
            contacts->OnDataCacheEvent(param, size);
        } else {
            Info(QStringLiteral("DEFAULT"));
            Info(QStringLiteral("Unprocessed ZIVRA_CLIENT_PRIVATE_OUT_EVENT_PORTAL_DATA_CACHE: %1  %2").arg(kind).arg(ZDRecordWord(param, size, 8)));
        }
        break;
    }
    case ZIVRA_CLIENT_PRIVATE_OUT_EVENT_SOUND_PLAYED:
        Info(QStringLiteral("Sound played"));
        Info(QStringLiteral("Sound played %1").arg(ZDRecordWord(param, size, 0)));
        break;
    case ZIVRA_CLIENT_PRIVATE_OUT_EVENT_GUEST_CONFERENCE_BEGIN_PROMPT: {
        Info(QStringLiteral("ZD <- ZIVRA_CLIENT_PRIVATE_OUT_EVENT_GUEST_CONFERENCE_BEGIN_PROMPT"));
        auto* prompt = new ZDRequestResponsePromptForRoomLink;
        prompt->portal = ZDRecordText(param, size, 1, 257, true);
        prompt->roomKey = ZDRecordText(param, size, 258, 128, true);
        Info(QStringLiteral("Guest confernece  portal: %1, and key=%2").arg(prompt->portal, prompt->roomKey));
        prompt->promptFlag = ZDRecordByte(param, size, 0) == 1;
        SendResponse(prompt);
        break;
    }
    case ZIVRA_CLIENT_OUT_EVENT_PORTAL_COMMUNICATION_STATUS:
        Info(QStringLiteral("ZD <- ZIVRA_CLIENT_OUT_EVENT_PORTAL_COMMUNICATION_STATUS"));
        OnReceivedAutoLoginStatus(param, size);
        break;
    case ZIVRA_CLIENT_PRIVATE_OUT_EVENT_LOGIN_STARTED:
        Info(QStringLiteral("ZD <- ZIVRA_CLIENT_PRIVATE_OUT_EVENT_LOGIN_STARTED"));
        SwitchToUi(ZDPendingRequestsDefs::DoExternalLoginStarted, param, size);
        break;
    case ZIVRA_CLIENT_PRIVATE_OUT_EVENT_NO_LOGIN_CREDENTIAL:
        Info(QStringLiteral("ZD <- ZIVRA_CLIENT_PRIVATE_OUT_EVENT_NO_LOGIN_CREDENTIAL"));
        autoLoginStatus = 2;
        OnReceivedAutoLoginStatusIncomplete();
        break;
    case ZIVRA_CLIENT_PRIVATE_OUT_EVENT_KIOSK_DEVICE_STATE_CHANGED:
        Info(QStringLiteral("ZD <- ZIVRA_CLIENT_PRIVATE_OUT_EVENT_KIOSK_DEVICE_STATE_CHANGED"));
        SendResponse(new ZDRequestResponseDeviceChanged(param, size));
        break;
    default: ZD_LOG(ZD_LOG_WARNING, QStringLiteral("Unprocessed private OUT event: %1").arg(event)); break;
    }
}

void ZDZivraClientPlugIn::RouteSoapAnswer(void* param, uint32_t size)
{
    ZDSoapHead head;
    if (!ZDReadSoapHead(param, size, &head))
        return;
    ZD_LOG(ZD_LOG_DEBUG, QStringLiteral("ZIVRA_CLIENT_PRIVATE_OUT_EVENT_ZCSOAP requestType:(%1)").arg(head.type));
    const uint32_t least = ZDSoapAnswerSize(head.type);
    if (size < least) {
        ZD_LOG(ZD_LOG_ERROR, QStringLiteral("ZIVRA_CLIENT_PRIVATE_OUT_EVENT_ZCSOAP:(%1) answer of %2 bytes, %3 expected")
                                 .arg(head.type).arg(size).arg(least));
        return;
    }
    switch (head.type) {
    case 42: OnPortalPasswordAnswer(param, size); break;
    case 53: Info(QStringLiteral("The now disfunctional ZIVRA_CLIENT_PRIVATE_SOAP_GENERATE_AUTHTOKEN")); break;
    case 54:
        if (guestSignIn)
            OnGotPortalFeaturesForGuest(param, size);
        else
            OnGotPortalFeatures(param, size);
        break;
    case 55: OnHandleAnonymousPortalFeatures(param, size); break;
    case 61: OnNotifyOnSignedIn(param, size); break;
    case 70: OnPortalPrefix(param, size); break;
    case 75: OnChangePasswordUrl(param, size); break;
    case 81:
        Info(QStringLiteral("LoginType=%1").arg(ZDRecordWord(param, size, 280)));
        OnHandleLoginType(param, size);
        break;
    case 4: case 62: rooms->OnPortalPageAnswer(param, size); break;
    case 1: softwareUpdate->OnClientVersionAnswer(param, size); break;
    case 2: softwareUpdate->OnDownloadReport(param, size); break;
    case 52: calls->OnConferenceIdAnswer(param, size); break;
    case 56: calls->OnJoinOtherPortalAnswer(param, size); break;
    case 7: calls->OnStartMyConferenceAnswer(param, size); break;
    case 12: case 13: case 15: case 27: case 28: case 30: case 32: case 40: case 41: case 43: case 44: case 45: case 46:
    case 47: case 48: case 49: case 50: case 51: rooms->OnRoomSoapAnswer(param, size); break;
    case 57: roomLinks->OnGuestLinkAnswer(param, size); break;
    case 58: roomLinks->OnJoinWithRoomKeyAnswer(param, size); break;
    case 59: roomLinks->OnEntityByRoomKeyAnswer(param, size); break;
    case 74: OnGetAttendeesList(param, size); break;
    default:
        Info(QStringLiteral("Unprocessed ZIVRA_CLIENT_PRIVATE_OUT_EVENT_ZCSOAP:(%1) error: (%2) status(%3)")
                 .arg(head.type).arg(head.error).arg(head.status));
        break;
    }
}
