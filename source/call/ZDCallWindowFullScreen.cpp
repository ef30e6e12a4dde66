// Full screen: entered through the window manager (showFullScreen, the EWMH full-screen state)
// with the geometry and the maximised state saved, the status bar collapsed and the indicators'
// full-screen copies shown; left with all of it restored. Stays-on-top is removed through the
// window handle (QWindow::setFlags): QWidget::setWindowFlags would make the X windows again and
// lose the renderer's windows inside VideoContent.
#include <QCoreApplication>
#include <QShortcut>
#include <QTimer>
#include <QWindow>

#include "source/messages/ZDRequestResponseConfiguration.h"
#include "source/call/ZDCallWindow.h"
#include "source/callwindow/ZDCallWindowWidget.h"
#include "source/callwindow/ZDFloatingToolbar.h"
#include "source/shell/ZDLog.h"

void ZDCallWindow::HandleFullScreenSettings(const ZDRequestResponseGetOrUpdateConfiguration* settings)
{
    playParticipantTones = settings->entryTone;
    fullScreenAtStart = settings->fullScreenVideo;
    if (isVisible() && fullScreenAtStart)
        QTimer::singleShot(1500, this, &ZDCallWindow::OnChangeScreenSize);
}

void ZDCallWindow::OnChangeScreenSize()
{
    ZD_LOG(ZD_LOG_INFO, QStringLiteral("********** OnChangeScreenSize"));
    ActivateFullScreen(fullScreenAtStart);
}

void ZDCallWindow::ActivateFullScreen(bool on)
{
    ZDToolBarButtonProxy proxy;
    if (!GetToolbarButtonState(ZD_TB_CALL_WINDOW_BTN_FULLSCREEN, proxy))
        return;
    fullScreen = on;
    if (auto* escape = findChild<QShortcut*>(QStringLiteral("leaveFullScreenShortcut")))
        escape->setEnabled(on);
    if (InWaitingRoom())
        ForceHide(videoContent);
    unsigned int state;
    if (on) {
        state = ZD_TB_CALL_WINDOW_BTN_STATE_FULLSCREEN_ON;
        savedGeometry = QSharedPointer<QByteArray>::create(saveGeometry());
        statusBar->setMinimumHeight(0);
        statusBar->setMaximumHeight(0);
        ZD_LOG(ZD_LOG_INFO, QStringLiteral("Activating Full screen"));
        wasMaximized = isMaximized();
        showFullScreen();
        if (secure) {
            ZD_LOG(ZD_LOG_INFO, QStringLiteral("Toggling full screen secured icon ON"));
            ToggleFullScreenSecured(true);
        }
        if (recording)
            ToggleFullScreenRecording(true);
        if (webcasting)
            ToggleFullScreenWebcasting(true);
        if (warningAlarmShown || criticalAlarmShown)
            ToggleFullScreenAlarm(true);
        if (chatPaneShown)
            PlaceFullScreenStatusIcons();
        activateWindow();
    } else {
        ZD_LOG(ZD_LOG_INFO, QStringLiteral("Returning from Full screen"));
        state = ZD_TB_CALL_WINDOW_BTN_STATE_FULLSCREEN_OFF;
        // A window maximised before goes back by showMaximized alone: restoring the saved
        // geometry as well asks the window manager for a second state change while it still
        // leaves full screen, which it may drop (the window then stays full screen).
        if (savedGeometry && !wasMaximized)
            restoreGeometry(*savedGeometry);
        if (secure) {
            ZD_LOG(ZD_LOG_INFO, QStringLiteral("Toggling full screen secured icon off"));
            ToggleFullScreenSecured(false);
        }
        if (recording)
            ToggleFullScreenRecording(false);
        if (webcasting)
            ToggleFullScreenWebcasting(false);
        if (warningAlarmShown || criticalAlarmShown) {
            if (alarmsList)
                alarmsList->hide();
            ToggleFullScreenAlarm(false);
            alertWidget->SetImage(criticalAlarmShown ? QStringLiteral(":images/call_icon_alarm_red.png")
                                                     : QStringLiteral(":images/call_icon_alarm_orange.png"));
            alertWidget->show();
        }
        // Through the window handle: the widgets' native windows stay as they are.
        if (QWindow* handle = windowHandle())
            if (handle->flags() & Qt::WindowStaysOnTopHint)
                handle->setFlags(handle->flags() & ~Qt::WindowStaysOnTopHint);
        statusBar->setMinimumHeight(20);
        statusBar->setMaximumHeight(20);
        if (wasMaximized)
            showMaximized();
        else
            showNormal();
    }
    emit ConferenceFullScreenMode(on);
    QCoreApplication::processEvents();
    if (waitingRoom) {
        RefreshBackgroundImageWidget();
        OnUpdateParticipantPanesHeights();
        AdjustVideoFeedToCurrentVideoRect();
    }
    proxy.stateId = state;
    SetToolbarButtonState(ZD_TB_CALL_WINDOW_BTN_FULLSCREEN, proxy);
    if (floatingToolbar) {
        if (ZDToolBarButton* button = floatingToolbar->GetButton(ZD_TB_CALL_WINDOW_BTN_FULLSCREEN))
            button->SetState(state);
        else
            ZD_LOG(ZD_LOG_ERROR, QStringLiteral("Can't locate button: ZD_TB_CALL_WINDOW_BTN_FULLSCREEN"));
    }
}

void ZDCallWindow::processOSXFullScreenChange()
{
    if (isFullScreen()) {
        if (floatingToolbar && floatingToolbar->IsShown()) {
            floatingToolbar->HideToolbar(false);
            ZD_LOG(ZD_LOG_DEBUG, QStringLiteral("Toggle OS X Full Screen:  HIDE TOOLBAR"));
        }
        QTimer::singleShot(2000, this, &ZDCallWindow::OnFloatingToolbarEndSuspension);
        statusBar->hide();
        ZD_LOG(ZD_LOG_INFO, QStringLiteral("Activating OS X Full screen"));
        if (secure)
            ToggleFullScreenSecured(true);
        if (recording)
            ToggleFullScreenRecording(true);
        if (webcasting)
            ToggleFullScreenWebcasting(true);
        if (warningAlarmShown || criticalAlarmShown)
            ToggleFullScreenAlarm(true);
    } else {
        ZD_LOG(ZD_LOG_INFO, QStringLiteral("Returning from OS  Full screen"));
        if (secure)
            ToggleFullScreenSecured(false);
        if (recording)
            ToggleFullScreenRecording(false);
        if (webcasting)
            ToggleFullScreenWebcasting(false);
        if (warningAlarmShown || criticalAlarmShown) {
            if (alarmsList)
                alarmsList->hide();
            ToggleFullScreenAlarm(false);
        }
        statusBar->show();
    }
    if (waitingRoom) {
        QTimer::singleShot(100, this, &ZDCallWindow::ShowVideoContentInWaitingRoom);
        RefreshBackgroundImageWidget();
    }
}
