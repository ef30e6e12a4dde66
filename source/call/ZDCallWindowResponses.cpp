// The answers and notifications of the running conference, dispatched by type. The window is the
// last consumer of each object unless its sender keeps it or another owner is named below.
#include <QLabel>
#include <QMutexLocker>

#include "source/messages/ZDRequestResponseCall.h"
#include "source/messages/ZDRequestResponseConfiguration.h"
#include "source/messages/ZDRequestResponseInCall.h"
#include "source/messages/ZDRequestResponseMedia.h"
#include "source/messages/ZDRequestResponseScreenSharing.h"
#include "source/call/ZDCallWindow.h"
#include "source/callwindow/ZDFloatingToolbar.h"
#include "source/callwindow/ZDMuteStatusToolbar.h"
#include "source/callwindow/ZDCallWindowWidget.h"
#include "source/callwindow/ZDToolBarButtonDropDown.h"
#include "source/customization/ZDCustomizationManager.h"
#include "source/shell/ZDLog.h"
#include "source/widgets/ZDImageWidget.h"
#include "source/widgets/ZDMessageBox.h"

namespace {

// The mute kinds of the volume-or-mute notification that move a toolbar button.
constexpr int kSpeakerByUser = 3;
// Mutes by the user and by the server are separate kinds, yet 4 and 6 move the same microphone
// button and 5 and 7 the same camera button. The button's state therefore has to remember both
// causes.
constexpr int kMicByUser = 4;
constexpr int kCameraByUser = 5;
constexpr int kMicByServer = 6;
constexpr int kCameraByServer = 7;

// Accepts null, and leaves an object alone if its sender keeps it.
void Free(ZDRequestResponse* response)
{
    if (response && !response->IsKeptBySender())
        delete response;
}

// Yields null for null and for an object of another class, so callers must test the result before
// reading any field.
template <typename T>
T* As(ZDRequestResponse* response)
{
    return dynamic_cast<T*>(response);
}

}  // namespace

// Works out a button's next state from the mute kind, the new value and the present state s.
// Microphone example: the user mutes, 17 to 18; the server mutes too, 18 to 20; the user unmutes,
// 20 to 19; the server unmutes, 19 to 17. The camera runs through 21 to 24 in the same way.
unsigned int ZDCallWindowMuteState(int kind, bool value, unsigned int s)
{
    // Per kind: {from, to} pairs for true, then for false.
    struct Move
    {
        unsigned int from, to;
    };
    // Each pair is compared with the original s and the first match returns, so moves never chain.
    // A state without a pair comes back unchanged: a second user mute at 18 stays at 18.
    auto apply = [s](std::initializer_list<Move> moves) {
        for (const Move& m : moves)
            if (m.from == s)
                return m.to;
        return s;
    };
    switch (kind) {
    // The speaker has just two states, so the value alone decides and s is not looked at.
    case kSpeakerByUser: return value ? ZD_TB_CALL_WINDOW_BTN_STATE_VOLUME_MUTE : ZD_TB_CALL_WINDOW_BTN_STATE_VOLUME_ON;
    case kMicByUser: return value ? apply({{17, 18}, {19, 20}}) : apply({{18, 17}, {20, 19}});
    case kCameraByUser: return value ? apply({{21, 22}, {23, 24}}) : apply({{22, 21}, {24, 23}});
    case kMicByServer: return value ? apply({{17, 19}, {18, 20}}) : apply({{19, 17}, {20, 18}});
    case kCameraByServer: return value ? apply({{21, 23}, {22, 24}}) : apply({{23, 21}, {24, 22}});
    default: return s;
    }
}

// Decides by type who handles the response and who frees it. A case that breaks leaves the object
// to the end of the function, freed there or released as unused; a case that returns has already
// settled what happens to it. A new case must follow one of these two ways.
void ZDCallWindow::OnResponse(ZDRequestResponse* response)
{
    if (!response)
        return;
    // Each handler reads the object as the class its type promises; an object of another class
    // under a known type is not read at all.
    bool handled = true;
    switch (response->GetType()) {
    case ZD_REQUEST_TYPE_RESIZE_VIDEO:
        ZD_LOG(ZD_LOG_DEBUG, QStringLiteral("Received: ZD_REQUEST_TYPE_RESIZE_VIDEO"));
        if (response->GetStatus() == 1)
            update();
        break;
    case ZD_REQUEST_TYPE_LEAVE_CONFERENCE:
        ZD_LOG(ZD_LOG_DEBUG, QStringLiteral("Received: ZD_REQUEST_TYPE_LEAVE_CONFERENCE"));
        // The response is freed before the signal, and nothing follows the signal but the return,
        // so a receiver may tear the window down.
        resizedOnce = false;
        Free(response);
        emit DestroyedCallWindow();
        return;
    case ZD_REQUEST_TYPE_SET_VOLUME_OR_MUTE:
        if (auto* mute = As<ZDRequestResponseSetVolumeOrMute>(response))
            HandleMuteNotification(mute);
        else
            handled = false;
        break;
    case ZD_REQUEST_TYPE_QUERY_VOLUME_OR_MIC_GAIN:
        if (auto* level = As<ZDRequestResponseQueryMicVolumeGain>(response))
            HandleLevelAnswer(level);
        else
            handled = false;
        break;
    case ZD_REQUEST_TYPE_GET_OR_UPDATE_CONFIGURATION:
        if (auto* settings = As<ZDRequestResponseGetOrUpdateConfiguration>(response)) {
            HandleCallSettings(settings);
            // Must not reach the Free at the end: HandleCallSettings frees the object only if this
            // window asked for it.
            return;
        }
        handled = false;
        break;
    case ZD_REQUEST_TYPE_SET_CONFERENCE_LAYOUT:
        if (auto* layout = As<ZDRequestResponseConferenceLayout>(response)) {
            ZD_LOG(ZD_LOG_INFO, QStringLiteral("Received: ZD_REQUEST_TYPE_SET_CONFERENCE_LAYOUT %1").arg(layout->subfunction));
            // Other subfunctions are logged and freed without further effect.
            if (layout->subfunction == 4)
                HandleGetLayout(layout);
        } else {
            handled = false;
        }
        break;
    case ZD_REQUEST_TYPE_SCREEN_SHARING_ACTION:
        if (auto* share = As<ZDRequestResponseScreenSharingAction>(response))
            ProcessIncomingshareRequest(share);
        else
            handled = false;
        break;
    case ZD_REQUEST_TYPE_VIDEO_MOUSE_EVENT:
        ZD_LOG(ZD_LOG_DEBUG, QStringLiteral("Received: ZD_REQUEST_TYPE_VIDEO_MOUSE_EVENT"));
        if (auto* event = As<ZDRequestResponseVideoWidgetMouseEvent>(response)) {
            // Event 2 is passed on as a mouse move and event 0 closes the open toolbar drop-downs;
            // other values are ignored.
            if (event->mouseEvent == 2)
                OnVideoMouseMove(event);
            else if (event->mouseEvent == 0)
                CloseToolbarDropDowns(1);
        } else {
            handled = false;
        }
        break;
    case ZD_REQUEST_TYPE_UPDATE_CONFERNCE_INFO:
        ZD_LOG(ZD_LOG_DEBUG, QStringLiteral("Received: ZD_REQUEST_TYPE_UPDATE_CONFERNCE_INFO"));
        if (auto* info = As<ZDRequestResponseUpdateConferenceInfo>(response))
            HandleConferenceInfo(info);
        else
            handled = false;
        break;
    case ZD_REQUEST_TYPE_ALARM_REPORTING:
        if (auto* report = As<ZDRequestResponseAlarmReporting>(response))
            ProcessIncomingAlarmUpdate(report);
        else
            handled = false;
        break;
    case ZD_REQUEST_TYPE_GET_ATTENDEE_LIST:
        if (auto* list = As<ZDRequestResponseGetAttendeesList>(response)) {
            HandleParticipantList(list);
            // HandleParticipantList has already disposed of the list, so a break here would touch
            // it again.
            return;
        }
        handled = false;
        break;
    case ZD_REQUEST_TYPE_ROOM_LOCK:
        // The controller frees this one after the window.
        if (auto* lock = As<ZDRequestResponseRoomLock>(response))
            if (lock->operation == 0) {
                // Only operation 0 changes the state: 2 stands for locked and 1 for unlocked.
                roomLockState = lock->locked ? 2 : 1;
                UpdateRoomLockState(lock->locked);
            }
        return;
    case ZD_REQUEST_TYPE_INVITE_CONTENT:
        if (auto* content = As<ZDRequestResponseInviteContent>(response))
            HandleInviteContent(content);
        else
            handled = false;
        break;
    case ZD_REQUEST_TYPE_ACTIVE_USER_AUDIO:
        if (auto* speakers = As<ZDRequestResponseActiveUserAudio>(response))
            UpdateActiveSpeakers(speakers);
        else
            handled = false;
        break;
    default:
        // True means that the panes took the response over, so it must not be touched here again.
        if (HandlePanesResponse(response))
            return;
        // The sharing answers wait for their panes; anything else
        // the controller routes here has no other consumer either: nothing is left behind.
        handled = false;
        break;
    }
    if (!handled) {
        // Reached for unknown types and for objects whose class does not fit their type.
        ZDReleaseUnusedResponse(QStringLiteral("call window"), response);
        return;
    }
    Free(response);
}

// Carries a mute change to each place that shows it: the stored button state first, then the
// screen share and floating toolbars where they exist, and last the muted flags behind the status
// indicators. The notification is only read; OnResponse frees it.
void ZDCallWindow::HandleMuteNotification(const ZDRequestResponseSetVolumeOrMute* n)
{
    const int kind = n->kind;
    const bool value = n->value != 0;
    ZD_LOG(ZD_LOG_INFO, QStringLiteral("Received: ZD_REQUEST_TYPE_SET_VOLUME_OR_MUTE notification for %1 and value=%2")
                            .arg(kind)
                            .arg(n->value));
    unsigned int id;
    switch (kind) {
    case kSpeakerByUser: id = ZD_TB_CALL_WINDOW_BTN_VOLUME; break;
    case kMicByUser:
    case kMicByServer: id = ZD_TB_CALL_WINDOW_BTN_MIC_GAIN; break;
    case kCameraByUser:
    case kCameraByServer: id = ZD_TB_CALL_WINDOW_BTN_CAMERA; break;
    default: return;
    }
    ZDToolBarButtonProxy proxy;
    // Without a stored state there is nothing to move from, so a notification that comes before
    // the button exists has no effect.
    if (!GetToolbarButtonState(id, proxy)) {
        if (kind == kMicByUser)
            ZD_LOG(ZD_LOG_ERROR, QStringLiteral("Can't locate button proxy: ZD_TB_CALL_WINDOW_BTN_MIC_GAIN"));
        else if (kind == kCameraByUser)
            ZD_LOG(ZD_LOG_INFO, QStringLiteral("Received: SET_MUTE_VIDEO notification too early"));
        else if (kind == kCameraByServer)
            ZD_LOG(ZD_LOG_INFO, QStringLiteral("Received: SET_MUTE_SERVER_VIDEO_IN notification too early"));
        return;
    }
    // The next state depends on the stored one, which is why it is computed once and the same
    // result is given to all toolbars.
    const unsigned int state = ZDCallWindowMuteState(kind, value, proxy.stateId);
    proxy.stateId = state;
    SetToolbarButtonState(id, proxy);
    if (kind == kMicByUser && muteStatusToolbar)
        muteStatusToolbar->setGeometry(muteStatusToolbar->GetMuteStatusToolbarRect(mapToGlobal(QPoint(0, 0)), size()));
    if (screenShareToolbar)
        if (ZDToolBarButton* button = screenShareToolbar->GetButton(id))
            button->SetState(state);
    ZDToolBarButton* button = floatingToolbar ? floatingToolbar->GetButton(id) : nullptr;
    if (button)
        button->SetState(state);
    else
        ZD_LOG(ZD_LOG_ERROR, kind == kSpeakerByUser ? QStringLiteral("can't retrieve volume toolbar button!")
                                                    : QStringLiteral("can't retrieve mic toolbar button!"));
    if (muteStatusToolbar) {
        bool set = false;
        switch (kind) {
        case kSpeakerByUser:
            speakerMuted = state != ZD_TB_CALL_WINDOW_BTN_STATE_VOLUME_ON;
            set = true;
            break;
        case kMicByUser:
            // If the server's mute is still in force, the user's own switch does not change
            // whether the microphone is muted. Going from 19 to 20, for example, leaves micMuted
            // as the server's notification set it, and the indicators are not rebuilt.
            if (state == ZD_TB_CALL_WINDOW_BTN_STATE_MIC_OFF_BY_SERVER ||
                state == ZD_TB_CALL_WINDOW_BTN_STATE_MIC_OFF_BY_USER_AND_SERVER)
                break;
            [[fallthrough]];
        case kMicByServer:
            // Anything but the plain on state counts as muted, whoever caused it.
            micMuted = state != ZD_TB_CALL_WINDOW_BTN_STATE_MIC_ON;
            set = true;
            break;
        case kCameraByUser:
            // The same rule as for the microphone: under a server mute, the user's switch leaves
            // cameraMuted alone.
            if (state == ZD_TB_CALL_WINDOW_BTN_STATE_CAMERA_OFF_BY_SERVER ||
                state == ZD_TB_CALL_WINDOW_BTN_STATE_CAMERA_OFF_BY_USER_AND_SERVER)
                break;
            [[fallthrough]];
        case kCameraByServer:
            cameraMuted = state != ZD_TB_CALL_WINDOW_BTN_STATE_CAMERA_ON;
            set = true;
            break;
        default: break;
        }
        // The fade-out rebuilds the indicators from the flags (OnMuteStatusToolbarHidden).
        if (set)
            muteStatusToolbar->HideToolbar(true);
    }
}

int ZDCallWindow::EnergyToPercent(int energy)
{
    // Bounded before the conversion: a value far outside the meter's range must not overflow.
    return int(qBound(0.0, double(energy) * -100.0 / 96.0, 100.0));
}

void ZDCallWindow::HandleLevelAnswer(const ZDRequestResponseQueryMicVolumeGain* answer)
{
    if (!floatingToolbar)
        return;
    unsigned int id;
    // Odd kinds belong to the microphone and even ones to the speaker. Kinds 1 and 2 carry the
    // level that is set, 3 and 4 the measured energy.
    switch (answer->kind) {
    case 1:
    case 3: id = ZD_TB_CALL_WINDOW_BTN_MIC_GAIN; break;
    case 2:
    case 4: id = ZD_TB_CALL_WINDOW_BTN_VOLUME; break;
    default: return;
    }
    ZDToolBarButton* button = floatingToolbar->GetButton(id);
    if (!button) {
        ZD_LOG(ZD_LOG_ERROR, QStringLiteral("can't retrieve mic or volume toolbar button!"));
        return;
    }
    // The cast gives null if the button has no drop-down or one of another class; the answer is
    // then ignored.
    auto* dropDown = qobject_cast<ZDToolBarButtonDropDownSliderAndConfig*>(button->DropDown());
    if (!dropDown)
        return;
    if (answer->kind >= 3) {
        dropDown->SetEnergy(EnergyToPercent(answer->value));
        dropDown->update();
    } else {
        ZD_LOG(ZD_LOG_INFO, QStringLiteral("{MIC-BTN}: GAIN Setting Received: %1").arg(answer->value));
        dropDown->SetLevel(answer->value);
    }
}

void ZDCallWindow::HandleCallSettings(ZDRequestResponseGetOrUpdateConfiguration* settings)
{
    // Another requester's answer is only read: it stays with its requester.
    const bool mine = settings->owner == this;
    // The values are taken over whoever asked for them, so a change made by another requester
    // reaches the call as well.
    HandleFullScreenSettings(settings);
    playParticipantTones = settings->entryTone;
    autoAdjustMicrophoneLevel = settings->autoGainControl;
    emit UpdateAutoAdjustMicrophoneLevel();
    if (mine) {
        // The pending pointer is cleared before the object is freed, so it cannot be left pointing
        // at freed memory.
        if (settings == pendingConfigurationRequest.data())
            pendingConfigurationRequest = nullptr;
        Free(settings);
    }
}

void ZDCallWindow::GetCallSettings()
{
    ZD_LOG(ZD_LOG_DEBUG, QStringLiteral("Requesting call settings"));
    auto* request = new ZDRequestResponseGetOrUpdateConfiguration;
    request->operation = 4;
    // Marks the answer as this window's own; HandleCallSettings compares the owner to decide
    // whether to free it.
    request->owner = this;
    // The pointer and the ID are stored before the signal, because a directly connected receiver
    // may answer, or dispose of the request, before emit returns.
    pendingConfigurationRequest = request;
    pendingConfigurationId = request->GetId();
    emit SendRequest(request);
}

void ZDCallWindow::HandleConferenceInfo(const ZDRequestResponseUpdateConferenceInfo* info)
{
    // Kinds 0 and 1 use only the flag and kind 2 only the value; unknown kinds are ignored.
    switch (info->kind) {
    case 0: SetRecordingState(info->flag); break;
    case 1: SetWebcastingState(info->flag); break;
    case 2: ParticipantsChanged(info->value); break;
    default: break;
    }
}

void ZDCallWindow::SetRecordingState(bool on)
{
    recordingWidget->setVisible(on);
    recording = on;
    // Full screen is told separately, since the change can come while it is already on.
    if (fullScreen)
        ToggleFullScreenRecording(on);
}

void ZDCallWindow::SetWebcastingState(bool on)
{
    webcastWidget->setVisible(on);
    webcasting = on;
    if (fullScreen)
        ToggleFullScreenWebcasting(on);
}

void ZDCallWindow::HandleParticipantList(ZDRequestResponseGetAttendeesList* list)
{
    // The lock is held until the function returns, so UpdateAttendees and all it calls run under
    // it. Code there should not call ParticipantCount, which takes the same lock.
    QMutexLocker locker(&participantListLock);
    participants = list->attendees;
    UpdateAttendees(list);
    // Comes last because the list is still read by UpdateAttendees.
    Free(list);
}

int ZDCallWindow::ParticipantCount() const
{
    // The lock keeps the count from being read while HandleParticipantList replaces the list.
    QMutexLocker locker(&participantListLock);
    return participants.size();
}

void ZDCallWindow::HandleInviteContent(const ZDRequestResponseInviteContent* content)
{
    ZD_LOG(ZD_LOG_DEBUG, QStringLiteral("About to send invite"));
    if (content->GetErrorCode() != 0) {
        ZDMessageBox box;
        box.SetButtonMode(0);
        box.ShowMessage(ZDCustomizationManager::TranslateString("APP_STRINGS_ZUR_OLD_PORTAL"));
        // exec blocks in its own event loop until the box is closed. The content stays valid
        // meanwhile, as OnResponse frees it only after this handler returns.
        box.exec();
        return;
    }
    if (!OpenMailInvite(content->subject, content->body))
        ZD_LOG(ZD_LOG_WARNING, QStringLiteral("Error inviting"));
}

// Fills the three speaker places from the answer. A place without a user or with an empty name is
// blanked and its button hidden, and a null answer clears all three.
void ZDCallWindow::UpdateActiveSpeakers(const ZDRequestResponseActiveUserAudio* answer)
{
    QStringList before, after, names;
    for (int i = 0; i < 3; ++i) {
        const QPair<QString, int>* user = answer ? answer->GetUser(i) : nullptr;
        const bool shown = user && !user->first.isEmpty();
        // The label text is taken before and after the update, so the comparison below needs no
        // separate record of the last speakers. A mere change of order also counts as a change.
        before << activeSpeakerLabels[i]->text();
        activeSpeakerLabels[i]->setText(shown ? user->first : QString());
        activeSpeakerButtons[i]->setVisible(shown);
        after << activeSpeakerLabels[i]->text();
        if (shown)
            names << user->first;
    }
    // Once per change, not per answer (two a second while the pane shows).
    if (after != before)
        ZD_LOG(ZD_LOG_INFO, QStringLiteral("Active speakers: %1").arg(names.join(QStringLiteral(", "))));
}
