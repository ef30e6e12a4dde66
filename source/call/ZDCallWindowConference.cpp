// The call window's conference state and its two endings: the user's (EndConference) and the
// one the library reports (OnConferenceEndedInvoluntarily).
#include <QCoreApplication>
#include <QTimer>

#include "source/messages/ZDRequestResponseCall.h"
#include "source/messages/ZDRequestResponseMedia.h"
#include "source/call/ZDCallWindow.h"
#include "source/callwindow/ZDCallWindowControlsHost.h"
#include "source/callwindow/ZDFloatingToolbar.h"
#include "source/callwindow/ZDMuteStatusToolbar.h"
#include "source/customization/ZDCustomizationManager.h"
#include "source/shell/ZDLog.h"
#include "source/shell/ZDTranslation.h"
#include "source/widgets/ZDMessageBox.h"

// Takes a conference from joining to its end. SetActiveConference arms a 30 second timer while the
// join is forming; once active, it stops that timer, builds the toolbars, asks for the start
// status and layout, and keeps the display on. Both endings release the display again and set
// conferenceState to NONE, but only EndConference sends the leave request. When told to conclude,
// EndConference calls OnConferenceEndedInvoluntarily itself with LOCAL_END. There
// conferenceWasActive and leaveRequested decide whether the user gets a message.
void ZDCallWindow::SetActiveConference(ZDActiveConferenceState_ state, bool instantShare)
{
    // Stored before the switch, so whatever a case calls already sees the new state; an
    // unsupported value is stored as well and only logged.
    conferenceState = state;
    switch (state) {
    case ZD_CONFERENCE_ACTIVE_STATE_FORMING:
        conferenceFailsTimer->stop();
        conferenceFailsTimer->start(30000);
        ZD_LOG(ZD_LOG_INFO, QStringLiteral("Conference state: ZD_CONFERENCE_ACTIVE_STATE_FORMING"));
        break;
    case ZD_CONFERENCE_ACTIVE_STATE_TRUE: {
        ZD_LOG(ZD_LOG_INFO, QStringLiteral("Conference state: ZD_CONFERENCE_ACTIVE_STATE_TRUE"));
        // Read when the conference ends: a join that never got this far is concluded without
        // ShowMessageBox.
        conferenceWasActive = true;
        conferenceFailsTimer->stop();
        conferenceStartTime = ZDCallWindowNow();
        CreateFloatingToolbar();
        CreateMuteStatusToolbar();
        if (muteStatusToolbar) {
            muteStatusToolbar->setGeometry(muteStatusToolbar->GetMuteStatusToolbarRect(mapToGlobal(QPoint(0, 0)), size()));
            muteStatusToolbar->ShowToolbar(true, 0);
        }
        if (isVisible() && floatingToolbar)
            floatingToolbar->setGeometry(GetFloatingToolbarRect());
        emit SendRequest(new ZDRequestResponseConferenceStartStatus);
        // ApplyEventFilterRules sends this same request again when the window is minimised or
        // restored in an active conference.
        emit SendRequest(new ZDRequestResponseConferenceLayout(4));
        echoCheckTimer->stop();
        QTimer::singleShot(3000, this, &ZDCallWindow::OnShowFloatingToolbar);
        if (!instantShare)
            QTimer::singleShot(500, this, &ZDCallWindow::OnShowParticipants);
        if (floatingToolbar) {
            floatingToolbarWidth = floatingToolbar->width();
            floatingToolbarHeight = 59;
        }
        SuppressScreenSaver(true);
        ZD_LOG(ZD_LOG_INFO, QStringLiteral("We are in call so display should not turn OFF"));
        displayRequiredTimer->start();
        break;
    }
    case ZD_CONFERENCE_ACTIVE_STATE_FALSE:
        ZD_LOG(ZD_LOG_INFO, QStringLiteral("Conference state: ZD_CONFERENCE_ACTIVE_STATE_FALSE"));
        // Only the join timer stops here; the toolbars and the display timer stay until one of the
        // endings runs.
        conferenceFailsTimer->stop();
        break;
    default: ZD_LOG(ZD_LOG_WARNING, QStringLiteral("Conference state (unsupported): %1").arg(int(state))); break;
    }
}

void ZDCallWindow::OnActiveConferenceFails()
{
    ZD_LOG(ZD_LOG_INFO, QStringLiteral("We have failed to join the conference: "));
    // LOCAL_END emits no ShowMessageBox, so the box below is the only one the user sees for a
    // failed join.
    EndConference(true);
    emit DestroyedCallWindow();
    // The controller deletes this window through the event loop; it stays valid while the box
    // runs its own loop.
    ZDMessageBox box;
    box.SetButtonMode(0);
    box.ShowMessage(ZDCustomizationManager::TranslateString("APP_STRINGS_ZUR_CALL_MSG_ACTIVATE_CONF_FAILED"));
    box.exec();
}

void ZDCallWindow::OnConclusionScreenComplete() { ZD_LOG(ZD_LOG_DEBUG, QStringLiteral("Reached")); }

void ZDCallWindow::EndConference(bool hideAndConclude)
{
    ZD_LOG(ZD_LOG_INFO, QStringLiteral("Conference is ending"));
    activeUsersTimer->stop();
    if (floatingToolbar)
        floatingToolbar->HideToolbar(false);
    HideAndDeleteLater(screenShareToolbar, true);
    ClearFullScreenIndicators();
    SuppressScreenSaver(false);
    displayRequiredTimer->stop();
    // closeEvent leaves only while the state is not NONE, so a close after this does not send a
    // second leave.
    conferenceState = ZD_CONFERENCE_ACTIVE_STATE_NONE;
    conferenceFailsTimer->stop();
    if (moveWindowTimer->isActive())
        moveWindowTimer->stop();
    auto* layout = new ZDRequestResponseConferenceLayout(2);
    // Set before the emit, because a directly connected receiver handles the request before emit
    // returns.
    layout->value = -1;
    emit SendRequest(layout);
    emit SendRequest(new ZDRequestResponseLeaveConference);
    leaveRequested = true;
    if (hideAndConclude) {
        // The window has to be hidden here: after an active conference the LOCAL_END case returns
        // before reaching the hide at the end of OnConferenceEndedInvoluntarily.
        if (isVisible())
            hide();
        OnConferenceEndedInvoluntarily(ZD_CALL_WINDOW_CONCLUSION_LOCAL_END);
    }
}

// Can run twice for a conference the user leaves, first from EndConference and then when the
// library reports its end, so the cleanup must bear repeating.
void ZDCallWindow::OnConferenceEndedInvoluntarily(ZDCallWindowConclusionType_ type)
{
    ZD_LOG(ZD_LOG_INFO, QStringLiteral("Conference termination: conclusionType = %1").arg(int(type)));
    activeUsersTimer->stop();
    displayRequiredTimer->stop();
    ClearFullScreenIndicators();
    HideAndDeleteLater(floatingToolbar, true);
    HideAndDeleteLater(lectureStatusToolbar, true);
    HideAndDeleteLater(screenShareToolbar, true);
    QPointer<ZDFloatingToolbar> mute(muteStatusToolbar.data());
    HideAndDeleteLater(mute, true);
    // The helper was given a local copy, so the member is cleared by hand; otherwise
    // OnMoveWindowTimerTimeout could show a toolbar that is waiting to be deleted.
    muteStatusToolbar = nullptr;
    singleScreenShareMode = false;
    conferenceState = ZD_CONFERENCE_ACTIVE_STATE_NONE;
    // The far end or the server ended the call: the screen saver may run again here too.
    SuppressScreenSaver(false);
    // The library's end after the user's own leave answers that leave: no message.
    if (leaveRequested && type != ZD_CALL_WINDOW_CONCLUSION_LOCAL_END) {
        ZD_LOG(ZD_LOG_INFO, QStringLiteral("The conference ended after the leave was asked for"));
        hide();
        return;
    }
    if (conferenceWasActive) {
        switch (type) {
        case ZD_CALL_WINDOW_CONCLUSION_LOCAL_END: return;
        case ZD_CALL_WINDOW_CONCLUSION_CALL_ENDED:
            emit ShowMessageBox(Tr("APP_STRINGS_ZUR_CALL_MSG_CALL_ENDED"));
            break;
        case ZD_CALL_WINDOW_CONCLUSION_OTHER_PARTY_HANGUP:
            emit ShowMessageBox(Tr("APP_STRINGS_OTHER_PARTY_HANGUP"));
            break;
        default: emit ShowMessageBox(QString()); break;
        }
    }
    hide();
}
