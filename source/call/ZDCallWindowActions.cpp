// What the call window's toolbar buttons and drop-downs do: the clicks of the floating and
// lecture-status toolbars, the drop-down messages of every toolbar (levels, mutes, layout rows,
// share choices, the conference's shares to view), the speaker, microphone and camera mutes, and
// the layout answer with the suspension of the video while the window is minimised.
#include <QCoreApplication>
#include <QTimer>

#include "source/messages/ZDRequestResponseInCall.h"
#include "source/messages/ZDRequestResponseMedia.h"
#include "source/call/ZDCallWindow.h"
#include "source/call/ZDCallWindowShareState.h"
#include "source/callwindow/ZDCallWindowControlsHost.h"
#include "source/callwindow/ZDCallWindowToolbarDropDowns.h"
#include "source/callwindow/ZDFloatingToolbar.h"
#include "source/callwindow/ZDToolBarButtonDropDown.h"
#include "source/callwindow/ZDToolBarButtonDropDownItemList.h"
#include "source/shell/ZDLog.h"
#include "source/shell/ZDSettings.h"
#include "source/shell/ZDTranslation.h"

namespace {

// The layout settings are global keys (no group).
QVariant Setting(const char* key, const QVariant& fallback)
{
    // Only an invalid QVariant gives way to the fallback; a stored false or 0 is valid and comes
    // back unchanged.
    const QVariant value = ZDSettingsReadValue(QString(), QLatin1String(key));
    return value.isValid() ? value : fallback;
}

// Uses the same group and key form as Setting. Change one and the other must follow, or
// HandleGetLayout would no longer find the flags it stored itself.
void SetSetting(const char* key, const QVariant& value) { ZDSettingsWriteValue(QString(), QLatin1String(key), value); }

}  // namespace

// Dispatches one click by button id, and the accompanying state picks the direction. What a state
// means differs per button, so each case does its own comparison. An id without a case is logged
// and otherwise ignored.
void ZDCallWindow::OnButtonClicked(unsigned int buttonId, unsigned int state)
{
    ZD_LOG(ZD_LOG_INFO, QStringLiteral("User button clicked = %1 and state = %2").arg(buttonId).arg(state));
    // Both flags have to be set. With only one of them the cases below take their ordinary path
    // and leave the video box alone.
    const bool inWaitingRoom = lectureMode && waitingRoom;
    // In the waiting room the small video box stays at the lower right whatever the panes do.
    auto placeVideoBox = [this](const char* label) {
        // QRect built from two corner points includes both of them, so the box is 221 by 161
        // pixels. In a window of 1000 by 700 the corners are (779, 539) and (999, 699), which
        // touches the right and bottom edges.
        ResizeVideoWindow(QLatin1String(label), QRect(QPoint(width() - 221, height() - 161), QPoint(width() - 1, height() - 1)));
    };
    switch (buttonId) {
    case ZD_TB_CALL_WINDOW_BTN_PARTICIPANTS:
        if (inWaitingRoom) {
            placeVideoBox("ZD_TB_CALL_WINDOW_BTN_PARTICIPANTS");
            // QWidget::hide returns early for a widget already marked as explicitly hidden. With
            // the hidden mark cleared first, the hide below runs in full even then, so these two
            // lines must stay ahead of it.
            videoContent->setAttribute(Qt::WA_WState_ExplicitShowHide);
            videoContent->setAttribute(Qt::WA_WState_Hidden, false);
            videoContent->hide();
        }
        if (state == ZD_TB_CALL_WINDOW_BTN_STATE_PARTICIPANTS_ON)
            ShowParticipants();
        else
            HideParticipants(false);
        // The zero timer runs ShowVideoContentInWaitingRoom once control is back in the event
        // loop, that is after the pane change above has finished and not in the middle of it.
        if (inWaitingRoom)
            QTimer::singleShot(0, this, &ZDCallWindow::ShowVideoContentInWaitingRoom);
        break;
    case ZD_TB_CALL_WINDOW_BTN_CHAT:
        // Any state but CHAT_ON closes the pane. The false says that this is no disconnection;
        // with true HideChatPane would return without closing anything.
        if (state == ZD_TB_CALL_WINDOW_BTN_STATE_CHAT_ON)
            ShowChatPane();
        else
            HideChatPane(false);
        break;
    case ZD_TB_CALL_WINDOW_BTN_LAYOUT: SendLayoutRequest(state); break;
    case ZD_TB_CALL_WINDOW_BTN_FULLSCREEN:
        // The test runs the other way round from the pane buttons: any state except FULLSCREEN_OFF
        // turns full screen on.
        ActivateFullScreen(state != ZD_TB_CALL_WINDOW_BTN_STATE_FULLSCREEN_OFF);
        if (inWaitingRoom) {
            placeVideoBox("ZD_TB_CALL_WINDOW_BTN_FULLSCREEN");
            // The counterpart of the participants case. QWidget::show returns early for a widget
            // already marked as explicitly shown, so that mark is cleared to have the show below
            // run in full at the new place.
            videoContent->setAttribute(Qt::WA_WState_ExplicitShowHide, false);
            videoContent->setAttribute(Qt::WA_WState_Hidden, false);
            videoContent->show();
        }
        break;
    case ZD_TB_CALL_WINDOW_BTN_SHARE:
        if (floatingToolbar) {
            // The share list is requested only if the button is missing or its ToggleDropDown
            // returns false. Without a floating toolbar the click does nothing.
            ZDToolBarButton* share = floatingToolbar->GetButton(ZD_TB_CALL_WINDOW_BTN_SHARE);
            if (!share || !share->ToggleDropDown(true))
                RequestShareList(0);
        }
        break;
    case ZD_TB_CALL_WINDOW_BTN_TOGGLE_SHARE: ToggleViewShareList(); break;
    case ZD_TB_CALL_WINDOW_BTN_PREVIEW: SetPreviewMode(state); break;
    // For this button ON asks for the mute: VOLUME_ON passes true and any other state passes
    // false. The chat and participants buttons treat their ON state as the wish to show, so the
    // two groups can't share one rule.
    case ZD_TB_CALL_WINDOW_BTN_VOLUME: SetVolumeButtonMute(state == ZD_TB_CALL_WINDOW_BTN_STATE_VOLUME_ON); break;
    case ZD_TB_CALL_WINDOW_BTN_MIC_GAIN:
        // A click in the OFF_BY_SERVER state also passes true, so it sends a mute request and not
        // an attempt to unmute. States not named here, such as OFF_BY_USER_AND_SERVER, pass false.
        // The camera case follows the same pattern.
        SetMicButtonMute(state == ZD_TB_CALL_WINDOW_BTN_STATE_MIC_ON || state == ZD_TB_CALL_WINDOW_BTN_STATE_MIC_OFF_BY_SERVER);
        break;
    case ZD_TB_CALL_WINDOW_BTN_CAMERA:
        SetCameraButtonMute(state == ZD_TB_CALL_WINDOW_BTN_STATE_CAMERA_ON || state == ZD_TB_CALL_WINDOW_BTN_STATE_CAMERA_OFF_BY_SERVER);
        break;
    case ZD_TB_CALL_WINDOW_BTN_CONFIGURATION:
        emit ConfigurationWindowRequested();
        if (floatingToolbar && floatingToolbar->IsShown())
            floatingToolbar->HideToolbar(false);
        break;
    case ZD_TB_CALL_WINDOW_BTN_END_CALL: EndConference(true); break;
    case ZD_TB_CALL_WINDOW_BTN_RAISE_HAND:
        // Here the state is the wanted one: HAND_DOWN lowers the hand and any other value raises
        // it. The same state then goes to the tooltip, which has to agree with the request.
        SendRaiseHandRequest(state != ZD_TB_CALL_WINDOW_BTN_STATE_HAND_DOWN);
        UpdateRaiseHandTooltip(state);
        if (floatingToolbar)
            floatingToolbar->raise();
        break;
    case ZD_TB_CALL_WINDOW_BTN_LECTURE_STATUS:
        if (!lectureStatusToolbar || !lectureStatusToolbar->isVisible())
            break;
        if (inWaitingRoom) {
            ZD_LOG(ZD_LOG_DEBUG, QStringLiteral("Do no hide Lecture status toolbar iin a waiting room"));
            break;
        }
        ZD_LOG(ZD_LOG_DEBUG, QStringLiteral("Lecture status toolbar is visible so hiding"));
        // Hiding the toolbar and clearing lectureStatusToolbarWanted belong together; otherwise
        // the share state would still record the toolbar as wanted after the click had put it
        // away.
        lectureStatusToolbar->HideToolbar(false);
        shareState->lectureStatusToolbarWanted = false;
        break;
    default: break;
    }
}

// The message is taken by value, so the share case may extend its indexes without changing the
// sender's copy. List selections need a second switch, because the same message type comes from
// the layout, share and toggle-share lists.
void ZDCallWindow::OnSendDropDownMessage(ZDToolBarButtonMessage message)
{
    ZD_LOG(ZD_LOG_DEBUG, QStringLiteral("OnSendDropDownMessage called"));
    // The kinds used in this class are 1 for the speaker level, 2 for the microphone level, 3 for
    // the speaker mute, 4 for the microphone mute and 5 for the camera mute.
    auto volumeOrMute = [this](int kind, int value) { emit SendRequest(new ZDRequestResponseSetVolumeOrMute(kind, value)); };
    // Queries have their own numbering: 1 is the microphone level and 2 the speaker level, the
    // reverse of the set requests, while 3 and 4 are the microphone and speaker energy. The two
    // sets must not be mixed.
    auto query = [this](int kind) { emit SendRequest(new ZDRequestResponseQueryMicVolumeGain(kind)); };
    switch (message.type) {
    case ZD_TB_MSG_CONFIGURE: emit ConfigurationWindowRequested(); break;
    case ZD_TB_MSG_SPEAKER_LEVEL: volumeOrMute(1, message.value); break;
    case ZD_TB_MSG_SPEAKER_MUTE: volumeOrMute(3, message.value); break;
    case ZD_TB_MSG_MIC_LEVEL:
        // One slider move sends two requests, the level first and then the mute. A value of 0
        // sends (2, 0) and (4, 1); a value of 12000 sends (2, 12000) and (4, 0).
        volumeOrMute(2, message.value);
        ZD_LOG(ZD_LOG_DEBUG, QStringLiteral("-=-=-=-=-=- MIC LEVEL: %1").arg(message.value));
        // A zero level mutes the microphone, any other level unmutes it.
        volumeOrMute(4, message.value == 0 ? 1 : 0);
        break;
    case ZD_TB_MSG_MIC_MUTE: volumeOrMute(4, message.value); break;
    case ZD_TB_MSG_QUERY_MIC_LEVEL:
        query(1);
        emit UpdateAutoAdjustMicrophoneLevel();
        break;
    case ZD_TB_MSG_QUERY_MIC_ENERGY: query(3); break;
    case ZD_TB_MSG_QUERY_SPEAKER_LEVEL: query(2); break;
    case ZD_TB_MSG_QUERY_SPEAKER_ENERGY: query(4); break;
    case ZD_TB_MSG_LIST_SELECTION:
        switch (message.buttonId) {
        case ZD_TB_CALL_WINDOW_BTN_LAYOUT: {
            auto* layout = new ZDRequestResponseConferenceLayout(3);
            // Row 0 keeps type 3 and the value -1, the same request that HandleGetLayout sends to
            // end a suspension. The other rows replace the -1 with a participant limit.
            layout->value = -1;
            if (message.value != 0) {
                const int limit = shareState->ParticipantLimitForRow(message.value);
                // A row whose limit is above 999 sends nothing: 999 still goes out, 1000 does not.
                // The request has not been handed over yet, so it must be deleted here. The break
                // leaves only the inner switch.
                if (limit > 999) {
                    delete layout;
                    break;
                }
                layout->subfunction = 2;
                layout->value = limit;
            }
            emit SendRequest(layout);
            break;
        }
        case ZD_TB_CALL_WINDOW_BTN_SHARE: {
            // Without a list item there is no share number to read, so the selection is opened
            // instead. The pointer passed on is to this method's own copy of the message, which is
            // gone once the method returns.
            if (!message.item) {
                InvokeScreenAppShare(kMultiShareSelect, false, &message);
                break;
            }
            const unsigned int share = message.item->data(Qt::UserRole).toUInt();
            if (IsThisSpecialShare(share)) {
                // The share number goes in front of the indexes already there and kMultiShareStart
                // takes its place as the first argument. Share 7 with indexes 2 and 4 arrives as
                // 7, 2, 4, so the receiver has to read the first entry as the share.
                message.indexes.prepend(int(share));
                InvokeScreenAppShare(kMultiShareStart, false, &message);
            } else {
                InvokeScreenAppShare(share, false, &message);
            }
            break;
        }
        case ZD_TB_CALL_WINDOW_BTN_TOGGLE_SHARE: {
            ZDToolBarButton* toggle = floatingToolbar ? floatingToolbar->GetButton(ZD_TB_CALL_WINDOW_BTN_TOGGLE_SHARE) : nullptr;
            auto* list = toggle ? qobject_cast<ZDCallWindowToolbarToggleShareDropDown*>(toggle->DropDown()) : nullptr;
            if (!list)
                break;
            // The last row is no participant and calls ViewShare without a name. In a list of four
            // rows, rows 0 to 2 look up a name and row 3 does not.
            if (message.value == list->List()->count() - 1)
                ViewShare(QString());
            else
                ViewShare(GetSharingParticipantNameForRow(message.value));
            break;
        }
        default: break;
        }
        break;
    default: break;
    }
}

// speakerMuted follows the click at once, without waiting for an answer. Unlike the microphone and
// camera versions, this one checks no server mute first.
void ZDCallWindow::SetVolumeButtonMute(bool mute)
{
    emit SendRequest(new ZDRequestResponseSetVolumeOrMute(3, mute));
    ZD_LOG(ZD_LOG_DEBUG, mute ? QStringLiteral("WE are trying to mute spkr") : QStringLiteral("WE are trying to unmute spkr"));
    speakerMuted = mute;
}

// The mute request at the end goes out with or without a floating toolbar. The toolbar is needed
// only for the slider and for the micMuted record.
void ZDCallWindow::SetMicButtonMute(bool mute)
{
    if (floatingToolbar) {
        ZDToolBarButton* mic = floatingToolbar->GetButton(ZD_TB_CALL_WINDOW_BTN_MIC_GAIN);
        auto* slider = mic ? qobject_cast<ZDToolBarButtonDropDownSliderAndConfig*>(mic->DropDown()) : nullptr;
        if (slider) {
            // Unmuting a microphone left at level 0 would still be silent: it gets the full level.
            if (!mute && slider->Level() < 1)
                emit SendRequest(new ZDRequestResponseSetVolumeOrMute(2, 32000));
            // Must stay after the level check above: once the slider has been set to 32000, a
            // microphone left at level 0 could no longer be recognised.
            slider->SetLevel(32000);
            slider->update();
        }
        ZDToolBarButtonProxy proxy;
        // The proxy's state is read only if the lookup succeeded. While the server holds the
        // microphone off, micMuted keeps its value, though the request below is still sent.
        if (GetToolbarButtonState(ZD_TB_CALL_WINDOW_BTN_MIC_GAIN, proxy) &&
            proxy.stateId != ZD_TB_CALL_WINDOW_BTN_STATE_MIC_OFF_BY_SERVER &&
            proxy.stateId != ZD_TB_CALL_WINDOW_BTN_STATE_MIC_OFF_BY_USER_AND_SERVER) {
            ZD_LOG(ZD_LOG_DEBUG, mute ? QStringLiteral("WE are trying to mute") : QStringLiteral("WE are trying to unmute"));
            micMuted = mute;
        }
    }
    emit SendRequest(new ZDRequestResponseSetVolumeOrMute(4, mute));
}

void ZDCallWindow::SetCameraButtonMute(bool mute)
{
    ZDToolBarButtonProxy proxy;
    // The same rule as for the microphone, but independent of the toolbar: cameraMuted changes
    // only while the server isn't holding the camera off, and the request goes out in every case.
    if (GetToolbarButtonState(ZD_TB_CALL_WINDOW_BTN_CAMERA, proxy) &&
        proxy.stateId != ZD_TB_CALL_WINDOW_BTN_STATE_CAMERA_OFF_BY_SERVER &&
        proxy.stateId != ZD_TB_CALL_WINDOW_BTN_STATE_CAMERA_OFF_BY_USER_AND_SERVER) {
        ZD_LOG(ZD_LOG_DEBUG, mute ? QStringLiteral("WE are trying to mute camera") : QStringLiteral("WE are trying to unmute camera"));
        cameraMuted = mute;
    }
    emit SendRequest(new ZDRequestResponseSetVolumeOrMute(5, mute));
}

void ZDCallWindow::OnUpdateAutoAdjustMicrophoneLevel()
{
    ZDToolBarButton* mic = floatingToolbar ? floatingToolbar->GetButton(ZD_TB_CALL_WINDOW_BTN_MIC_GAIN) : nullptr;
    auto* slider = mic ? qobject_cast<ZDToolBarButtonDropDownSliderAndConfig*>(mic->DropDown()) : nullptr;
    if (!slider)
        return;
    // The flag is inverted: with automatic adjustment on, the knob is hidden, as the level is then
    // not set by hand.
    const bool visible = !autoAdjustMicrophoneLevel;
    ZD_LOG(ZD_LOG_DEBUG, QStringLiteral("Is floating toolbar Mic Volume slider button visible(1=true.0=false)--> %1").arg(int(visible)));
    slider->SetKnobVisible(visible);
}

void ZDCallWindow::SendLayoutRequest(unsigned int layoutState)
{
    // LAYOUT_CENTRAL sends 0 and any other state sends 1. The value -1 is used where a request
    // carries no participant limit.
    auto* layout = new ZDRequestResponseConferenceLayout(layoutState == ZD_TB_CALL_WINDOW_BTN_STATE_LAYOUT_CENTRAL ? 0 : 1);
    layout->value = -1;
    emit SendRequest(layout);
}

// The number runs against the bool: raising sends 0 and lowering sends 1.
void ZDCallWindow::SendRaiseHandRequest(bool raise) { emit SendRequest(new ZDRequestResponseLecture(raise ? 0 : 1)); }

void ZDCallWindow::UpdateRaiseHandTooltip(unsigned int state)
{
    ZDToolBarButtonProxy proxy;
    GetToolbarButtonState(ZD_TB_CALL_WINDOW_BTN_RAISE_HAND, proxy);
    // The tip names what the next click does, not the present state, so a raised hand gets the
    // text for lowering it. A state other than these two leaves the proxy's state and tip as they
    // were.
    if (state == ZD_TB_CALL_WINDOW_BTN_STATE_HAND_RAISED) {
        proxy.stateId = state;
        proxy.toolTip = Tr("APP_STRINGS_ZUR_CALL_TB_TIP_LECTURE_UNRAISE_HAND");
    } else if (state == ZD_TB_CALL_WINDOW_BTN_STATE_HAND_DOWN) {
        proxy.stateId = state;
        proxy.toolTip = Tr("APP_STRINGS_ZUR_CALL_TB_TIP_LECTURE_RAISE_HAND");
    }
    SetToolbarButtonState(ZD_TB_CALL_WINDOW_BTN_RAISE_HAND, proxy);
}

void ZDCallWindow::ToggleViewShareList()
{
    if (ZDToolBarButton* toggle = floatingToolbar ? floatingToolbar->GetButton(ZD_TB_CALL_WINDOW_BTN_TOGGLE_SHARE) : nullptr)
        toggle->ToggleDropDown(false);
}

QString ZDCallWindow::GetSharingParticipantNameForRow(int row)
{
    if (!floatingToolbar) {
        ZD_LOG(ZD_LOG_ERROR, QStringLiteral("Toolbar must be visible when this is called"));
        return QString();
    }
    ZDToolBarButton* toggle = floatingToolbar->GetButton(ZD_TB_CALL_WINDOW_BTN_TOGGLE_SHARE);
    auto* list = toggle ? qobject_cast<ZDCallWindowToolbarToggleShareDropDown*>(toggle->DropDown()) : nullptr;
    // A negative row is stopped here and QListWidget::item returns null past the end, so a bad row
    // gives a null name. The last row isn't treated specially; the caller has to sort it out
    // first.
    QListWidgetItem* item = list && row >= 0 ? list->List()->item(row) : nullptr;
    return item ? item->text() : QString();
}

// Records the limit and layout state first, then uses the answer to lift or start the video
// suspension, depending on whether the window is minimised. A null answer changes nothing.
void ZDCallWindow::HandleGetLayout(ZDRequestResponseConferenceLayout* layout)
{
    if (!layout)
        return;
    ZD_LOG(ZD_LOG_INFO, QStringLiteral("got layout"));
    shareState->participantLimit = layout->value;
    if (!floatingToolbar)
        CreateFloatingToolbar();
    floatingToolbarWidth = floatingToolbar->width();
    floatingToolbarHeight = 59;
    ZD_LOG(ZD_LOG_INFO, QStringLiteral("Recording floating toolbar size w=%1 h=%2").arg(floatingToolbarWidth).arg(floatingToolbarHeight));
    const unsigned int state = layout->flag ? ZD_TB_CALL_WINDOW_BTN_STATE_LAYOUT_CENTRAL : ZD_TB_CALL_WINDOW_BTN_STATE_LAYOUT_GRID;
    // The button on screen and the stored proxy hold separate copies of the state. Both are set,
    // so that they don't disagree about the layout.
    if (ZDToolBarButton* button = floatingToolbar->GetButton(ZD_TB_CALL_WINDOW_BTN_LAYOUT))
        button->SetState(state);
    auto it = buttonProxies.find(ZD_TB_CALL_WINDOW_BTN_LAYOUT);
    if (it != buttonProxies.end())
        it->stateId = state;
    ZDCallWindowControlsHost* host = ZDCallWindowControlsHost::Current();
    const QSharedPointer<ZDScreenAppShareManagerBase> multi = host ? host->GetMultiShareManager() : nullptr;
    // An existing multi-share manager makes a minimised window count as open: no suspension
    // starts, and one already in force is lifted. Without a controls host there is no manager, and
    // only the window state decides.
    if (!IsMinimized() || multi) {
        ZD_LOG(ZD_LOG_INFO, QStringLiteral("unminimized"));
        if (Setting("didWeSuspendVideo", false).toBool()) {
            ZD_LOG(ZD_LOG_INFO, QStringLiteral("we had optimized"));
            ZD_LOG(ZD_LOG_INFO, QStringLiteral("deoptimize"));
            auto* restore = new ZDRequestResponseConferenceLayout(3);
            restore->value = -1;
            emit SendRequest(restore);
            SetSetting("didWeSuspendVideo", false);
        }
        return;
    }
    ZD_LOG(ZD_LOG_INFO, QStringLiteral("is minimized"));
    // didWeSuspendVideo lets one minimising send one suspend request. Without it, a further answer
    // while still minimised would send another and overwrite the saved limit, for example a 9 with
    // the 0 that the suspension asked for.
    if (!Setting("didWeSuspendVideo", false).toBool()) {
        ZD_LOG(ZD_LOG_INFO, QStringLiteral("optimize"));
        SetSetting("didWeSuspendVideo", true);
        SetSetting("lastParticipantLimit", layout->value);
        SetSetting("lastDisplayPreferred", layout->flag);
        auto* suspend = new ZDRequestResponseConferenceLayout(2);
        suspend->value = 0;
        emit SendRequest(suspend);
    }
}
