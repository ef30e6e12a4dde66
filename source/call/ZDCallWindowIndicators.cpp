// The call window's status indicators and their full-screen copies, the alarm reports and list,
// the participants' entry and exit tones, and the ends of the lecture-status toasts.
#include <QCoreApplication>
#include <QGuiApplication>
#include <QCursor>
#include <QLabel>
#include <QScreen>
#include <QWindow>

#include "source/messages/ZDRequestResponseInCall.h"
#include "source/messages/ZDRequestResponseMedia.h"
#include "source/call/ZDCallWindow.h"
#include "source/call/ZDCallWindowShareState.h"
#include "source/callstatus/ZDCallWindowAlarmsListWidget.h"
#include "source/callwindow/ZDCallWindowWidget.h"
#include "source/callwindow/ZDFloatingToolbar.h"
#include "source/shell/ZDLog.h"
#include "source/shell/ZDSounds.h"
#include "source/shell/ZDTranslation.h"

namespace {

struct FullScreenCopy
{
    const char* image;
    const char* toolTip;
    int rightOffset;
};

// Secure, recording, webcasting, alarm (the alarm's image is chosen by its level).
constexpr FullScreenCopy kCopies[4] = {
    {":images/call_icon_secure.png", "APP_STRINGS_CASWST_USING_SECURE_CONNECTION", 50},
    {":images/call_icon_recording.png", "APP_STRINGS_MWBT_CONFERENCE_RECORDING", 90},
    {":images/call_icon_webcasting.png", "APP_STRINGS_MWBT_CONFERENCE_WEBCASTING", 130},
    {":images/call_icon_alarm_orange_large.png", "APP_STRINGS_ZUR_CALL_CLICK_FOR_ACTIVE_ALARMS", 170},
};

}  // namespace

ZDCallWindowWidget* ZDCallWindow::GetStatusWidget(const char* container) const
{
    const QString name = QLatin1String(container);
    for (ZDCallWindowWidget* w : {secureWidget, recordingWidget, webcastWidget, alertWidget})
        if (w->parentWidget() && w->parentWidget()->objectName() == name)
            return w;
    return nullptr;
}

ZDCallWindowWidget* ZDCallWindow::GetFullScreenIndicator(int index) const
{
    return index >= 0 && index < 4 ? fullScreenIndicators[index].data() : nullptr;
}

void ZDCallWindow::ReplaceFullScreenIndicator(int index, const QString& image, int blinkInterval)
{
    RemoveFullScreenIndicator(index);
    auto* copy = new ZDCallWindowWidget(image, Tr(kCopies[index].toolTip), nullptr,
                                        blinkInterval, false);
    copy->setObjectName(QStringLiteral("fullScreenIndicator%1").arg(index));
    copy->setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    if (index == 3)
        connect(copy, &ZDCallWindowWidget::Clicked, this, &ZDCallWindow::OnAlarmWidgetClick);
    fullScreenIndicators[index] = copy;
    // A transient of the call window: the window manager keeps it above the full-screen window.
    copy->winId();
    if (QWindow* handle = copy->windowHandle())
        handle->setTransientParent(window()->windowHandle());
    copy->move(mapToGlobal(QPoint(width() - kCopies[index].rightOffset, height() - 40)));
    copy->show();
    copy->raise();
}

// The shown copies follow the window's size; an open chat pane moves them left by its width.
void ZDCallWindow::PlaceFullScreenStatusIcons()
{
    const int shift = chatPaneShown ? 300 : 0;
    for (int i = 0; i < 4; ++i) {
        ZDCallWindowWidget* copy = fullScreenIndicators[i].data();
        if (copy && copy->isVisible())
            copy->move(mapToGlobal(QPoint(width() - kCopies[i].rightOffset - shift, height() - 40)));
    }
}

void ZDCallWindow::RemoveFullScreenIndicator(int index)
{
    if (!fullScreenIndicators[index])
        return;
    if (index == 3 && alarmsList)
        alarmsList->hide();
    fullScreenIndicators[index]->hide();
    fullScreenIndicators[index]->deleteLater();
    fullScreenIndicators[index] = nullptr;
}

void ZDCallWindow::ToggleFullScreenSecured(bool on)
{
    on ? ReplaceFullScreenIndicator(0, QLatin1String(kCopies[0].image), 0) : RemoveFullScreenIndicator(0);
}

void ZDCallWindow::ToggleFullScreenRecording(bool on)
{
    on ? ReplaceFullScreenIndicator(1, QLatin1String(kCopies[1].image), 0) : RemoveFullScreenIndicator(1);
}

void ZDCallWindow::ToggleFullScreenWebcasting(bool on)
{
    on ? ReplaceFullScreenIndicator(2, QLatin1String(kCopies[2].image), 0) : RemoveFullScreenIndicator(2);
}

void ZDCallWindow::ToggleFullScreenAlarm(bool on)
{
    const QString image = criticalAlarmShown ? QStringLiteral(":images/call_icon_alarm_red_large.png")
                                             : QStringLiteral(":images/call_icon_alarm_orange_large.png");
    on ? ReplaceFullScreenIndicator(3, image, 400) : RemoveFullScreenIndicator(3);
}

void ZDCallWindow::ClearFullScreenIndicators()
{
    for (int i = 0; i < 4; ++i)
        RemoveFullScreenIndicator(i);
    secure = recording = webcasting = false;
    warningAlarmShown = criticalAlarmShown = false;
}

void ZDCallWindow::ProcessIncomingAlarmUpdate(const ZDRequestResponseAlarmReporting* report)
{
    if (!report) {
        ZD_LOG(ZD_LOG_ERROR, QStringLiteral("Null alarmUpdate object"));
        return;
    }
    const int level = ZDHighestAlarmLevel(report->alarms);
    if (level > 0) {
        const bool critical = level >= 2;
        if (fullScreen) {
            ReplaceFullScreenIndicator(3,
                                       critical ? QStringLiteral(":images/call_icon_alarm_red_large.png")
                                                : QStringLiteral(":images/call_icon_alarm_orange_large.png"),
                                       400);
            fullScreenIndicators[3]->Blink(7);
        } else {
            alertWidget->SetImage(critical ? QStringLiteral(":images/call_icon_alarm_red.png")
                                           : QStringLiteral(":images/call_icon_alarm_orange.png"));
            alertWidget->show();
            alertWidget->Blink(7);
        }
        (critical ? criticalAlarmShown : warningAlarmShown) = true;
        alarms = report->alarms;
        if (auto* list = qobject_cast<ZDCallWindowAlarmsListWidget*>(alarmsList.data()))
            list->SetAlarms(alarms);
        return;
    }
    if (!warningAlarmShown && !criticalAlarmShown)
        return;
    if (fullScreen)
        RemoveFullScreenIndicator(3);
    else
        alertWidget->hide();
    warningAlarmShown = criticalAlarmShown = false;
}

void ZDCallWindow::OnAlarmWidgetClick()
{
    auto* list = qobject_cast<ZDCallWindowAlarmsListWidget*>(alarmsList.data());
    if (!list)
        return;
    // The list's rows: one per alarm of the last report, filled afresh at each opening; the
    // drop-down keeps 20 pixels below its rows for its pointer (without them the rows are laid
    // out 20 pixels short and scrolled away).
    list->List()->clear();
    list->Setup(0);
    list->resize(list->width(), list->height() + 20);
    QWidget* anchor = fullScreen && fullScreenIndicators[3] ? static_cast<QWidget*>(fullScreenIndicators[3].data())
                                                             : static_cast<QWidget*>(alertWidget);
    const QPoint p = anchor->mapToGlobal(QPoint(anchor->width() / 2, 0));
    list->SetArrowOffset(0);
    QRect r(QPoint(int(p.x() - list->width() * 0.5 - 1), 0), list->size());
    r.moveBottom(p.y() - 1);
    list->move(r.topLeft());
    QScreen* screen = QGuiApplication::screenAt(QCursor::pos());
    const QRect a = screen ? screen->availableGeometry() : QRect();
    if (!a.isNull() && !a.contains(r)) {
        const int c = int(r.left() + r.width() * 0.5);
        if (r.width() > a.width()) {
            if (list->KeepOnScreen()) {
                r.setLeft(a.left());
                r.setRight(a.right());
            }
        } else if (r.left() < a.left()) {
            r.moveLeft(a.left());
        } else if (r.right() > a.right()) {
            r.moveRight(a.right());
        }
        if (r.top() < a.top() && list->KeepOnScreen())
            r.setTop(a.top());
        // The pointer still points at the indicator.
        list->SetArrowOffset(c - r.width() / 2 - r.left());
        list->setGeometry(r);
    }
    list->show();
    list->raise();
}

void ZDCallWindow::ParticipantsChanged(int count)
{
    const unsigned int now = unsigned(count);
    if (playParticipantTones) {
        const char* tone = nullptr;
        if (now > lastParticipantCount && lastParticipantCount != 0)
            tone = "/entryTone.wav";
        else if (now < lastParticipantCount && now != 0)
            tone = "/exitTone.wav";
        if (tone) {
            auto* sound = new ZDRequestResponsePlaySound(ZDSoundResourcePath() + QLatin1String(tone), 0);
            if (!sound->Load()) {
                ZD_LOG(ZD_LOG_WARNING, QStringLiteral("Ignoring sound request = %1").arg(sound->GetId()));
                delete sound;
            } else {
                ZD_LOG(ZD_LOG_DEBUG, QStringLiteral(" .......ZD_PLAY_SOUND .req=(%1) allocated! and id=(%2)")
                                         .arg(quintptr(sound), 0, 16)
                                         .arg(sound->GetId()));
                emit SendRequest(sound);
            }
        }
    }
    lastParticipantCount = now;
    emit SendRequest(new ZDRequestResponseGetAttendeesList);
}

void ZDCallWindow::OnToastTimeout()
{
    // The toast's end returns the lecture status to the state it interrupted.
    if (!lectureStatusToolbar)
        return;
    ZDToolBarButtonProxy proxy;
    if (GetToolbarButtonState(ZD_TB_CALL_WINDOW_BTN_LECTURE_STATUS, proxy)) {
        proxy.stateId = stateAfterToast;
        SetToolbarButtonState(ZD_TB_CALL_WINDOW_BTN_LECTURE_STATUS, proxy);
    }
    UpdateLectureStatusText();
    // The hide rebuilds the toolbar (OnLectureStatusToolbarHidden): the new one is placed and shown.
    lectureStatusToolbar->HideToolbar(false);
    if (!lectureStatusToolbar)
        return;
    lectureStatusToolbar->setGeometry(GetLectureStatusToolbarRect());
    if (!IsMinimized())
        lectureStatusToolbar->ShowToolbar(true, 5);
}

void ZDCallWindow::OnToast2Timeout()
{
    if (floatingToolbar) {
        QPointer<ZDFloatingToolbar> old = floatingToolbar;
        HideAndDeleteLater(old, true);
        floatingToolbar = nullptr;
    }
    if (lectureStatusToolbar)
        lectureStatusToolbar->HideToolbar(false);
    lectureMode = false;
    shareState->lectureStatusToolbarWanted = false;
    CreateFloatingToolbar();
    if (!IsMinimized() && floatingToolbar) {
        floatingToolbar->setGeometry(GetFloatingToolbarRect());
        floatingToolbar->ShowToolbar(true, 5);
    }
}
