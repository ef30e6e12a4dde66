// Lecture mode as the call window shows it, driven by the bridge's lecture notifications alone
// (0 listen, 1 stop, 2 present, 3 presenter changed, 4/5 hand raised/cleared, 6 may speak): the
// flags, the waiting room, the lecture-status toolbar with its texts and toasts, the raise-hand
// button on every toolbar through the button store.
#include <QCoreApplication>
#include <QFont>
#include <QTimer>

#include "source/messages/ZDRequestResponseInCall.h"
#include "source/call/ZDCallWindow.h"
#include "source/call/ZDCallWindowShareState.h"
#include "source/callwindow/ZDFloatingToolbar.h"
#include "source/callwindow/ZDToolBarButtonDivider.h"
#include "source/panels/ZDAttendeesModel.h"
#include "source/shell/ZDLog.h"
#include "source/shell/ZDTranslation.h"

bool ZDCallWindow::LectureStatusToolbarWanted() const { return shareState->lectureStatusToolbarWanted; }

void ZDCallWindow::CreateLectureStatusToolbar()
{
    lectureStatusToolbar = new ZDFloatingToolbar(this, 617, 59, false, true);
    lectureStatusToolbar->setObjectName(QStringLiteral("lectureStatusToolbar"));
    ZDLectureStatusButton* status = lectureStatusToolbar->AddLectureStatusButton(
        ZD_TB_CALL_WINDOW_BTN_LECTURE_STATUS, 29, QString(), QStringLiteral(":images/toolbar/toast_bg.png"),
        QStringLiteral(":images/toolbar/toast_bg.png"));
    status->AddState(30, QStringLiteral(":images/toolbar/toast_bg.png"), QStringLiteral(":images/toolbar/toast_bg.png"));
    // The states 31-35 show the same background with their own texts.
    for (unsigned int state = 31; state <= 35; ++state)
        status->AddState(state, QStringLiteral(":images/toolbar/toast_bg.png"), QStringLiteral(":images/toolbar/toast_bg.png"));
    status->setAttribute(Qt::WA_OpaquePaintEvent);
    ProcessToolbarButtonProxy(status);
    UpdateLectureStatusText();
    connect(lectureStatusToolbar.data(), &ZDFloatingToolbar::ButtonClicked, this, &ZDCallWindow::OnButtonClicked);
    connect(lectureStatusToolbar.data(), &ZDFloatingToolbar::FloatingToolbarHidden, this,
            &ZDCallWindow::OnLectureStatusToolbarHidden);
}

bool ZDCallWindow::PlaceLectureStatusToolbar()
{
    if (!lectureStatusToolbar) {
        CreateLectureStatusToolbar();
        if (isVisible() && lectureStatusToolbar)
            lectureStatusToolbar->setGeometry(GetLectureStatusToolbarRect());
    }
    return !lectureStatusToolbar.isNull();
}

void ZDCallWindow::SetLectureStatus(unsigned int state)
{
    ZDToolBarButtonProxy proxy;
    if (GetToolbarButtonState(ZD_TB_CALL_WINDOW_BTN_LECTURE_STATUS, proxy)) {
        proxy.stateId = state;
        SetToolbarButtonState(ZD_TB_CALL_WINDOW_BTN_LECTURE_STATUS, proxy);
    }
    UpdateLectureStatusText();
}

void ZDCallWindow::PrepareForLectureMode()
{
    HideChatPane(false);
    // The shared window identifier belongs to sharing; it has nothing to forget here yet.
    ZDToolBarButtonProxy proxy;
    if (GetToolbarButtonState(ZD_TB_CALL_WINDOW_BTN_PARTICIPANTS, proxy)) {
        proxy.badgeCount = 0;
        SetToolbarButtonState(ZD_TB_CALL_WINDOW_BTN_PARTICIPANTS, proxy);
    }
}

void ZDCallWindow::OnLectureMode(ZDRequestResponseLecture* response)
{
    if (!response)
        return;
    using namespace ZDRequestResponseLectureDefs;
    const int w = width();
    const int h = height();
    switch (response->notification) {
    case LISTEN: {
        shareState->lectureStatusToolbarWanted = true;
        lectureMode = true;
        PrepareForLectureMode();
        if (waitingRoom)
            ResizeVideoWindow(QStringLiteral("OnLectureMode"), QRect(w - 221, h - 161, 221, 161));
        if (!lectureStatusToolbar && isVisible()) {
            CreateLectureStatusToolbar();
            lectureStatusToolbar->setGeometry(GetLectureStatusToolbarRect());
        }
        if (floatingToolbar)
            floatingToolbar->HideToolbar(false);
        if (lectureStatusToolbar) {
            UpdateLectureStatusText();
            shareState->lectureStatusToolbarWanted = true;
        }
        auto* timer = new QTimer(this);
        timer->setSingleShot(true);
        timer->setInterval(2000);
        connect(timer, &QTimer::timeout, this, &ZDCallWindow::ShowFloatingToolbar);
        connect(timer, &QTimer::timeout, timer, &QObject::deleteLater);
        if (screenShareToolbar) {
            screenShareToolbar->HideToolbar(false);
            show();
        }
        timer->start();
        ZD_LOG(ZD_LOG_INFO, QStringLiteral("Created lecturemode toolbar "));
        SetLectureStatus(33);
        toastSuppressed = false;
        break;
    }
    case LECTURE_STOPPED:
        shareState->lectureStatusToolbarWanted = false;
        presenter = lectureMode = waitingRoom = false;
        UpdateGeometryOfVideoContent(false);
        if (!PlaceLectureStatusToolbar())
            break;
        SetLectureStatus(32);
        lectureStatusToolbar->setGeometry(GetLectureStatusToolbarRect());
        break;
    case PRESENT:
        presenter = true;
        waitingRoom = false;
        UpdateGeometryOfVideoContent(false);
        if (!PlaceLectureStatusToolbar())
            break;
        SetLectureStatus(35);
        lectureStatusToolbar->setGeometry(GetLectureStatusToolbarRect());
        break;
    case PRESENTER_CHANGED: {
        presenter = false;
        if (!PlaceLectureStatusToolbar())
            break;
        ZDToolBarButtonProxy proxy;
        if (!GetToolbarButtonState(ZD_TB_CALL_WINDOW_BTN_LECTURE_STATUS, proxy))
            break;
        if (!response->text.isEmpty()) {
            proxy.stateId = 31;
            waitingRoom = false;
        } else {
            proxy.stateId = 34;
            waitingRoom = true;
        }
        if (waitingRoom) {
            UpdateSelfViewPipOption();
            ZD_LOG(ZD_LOG_INFO, QStringLiteral("Entering waiting room."));
            ForceHide(videoContent);
            SetupVideoContentInWaitingRoomMode(true);
            videoContent->show();
            QTimer::singleShot(500, this, &ZDCallWindow::ShowVideoContentInWaitingRoom);
        } else {
            ZD_LOG(ZD_LOG_INFO, QStringLiteral("Exiting waiting room."));
            UpdateGeometryOfVideoContent(false);
        }
        SetToolbarButtonState(ZD_TB_CALL_WINDOW_BTN_LECTURE_STATUS, proxy);
        UpdateLectureStatusText();
        break;
    }
    case ALLOWED_TO_SPEAK:
        if (!PlaceLectureStatusToolbar())
            break;
        SetLectureStatus(30);
        lectureStatusToolbar->setGeometry(GetLectureStatusToolbarRect());
        if (!IsMinimized())
            lectureStatusToolbar->ShowToolbar(true, 5);
        shareState->lectureStatusToolbarWanted = true;
        break;
    case HAND_RAISED:
    case HAND_CLEARED: {
        ZDToolBarButtonProxy proxy;
        if (GetToolbarButtonState(ZD_TB_CALL_WINDOW_BTN_RAISE_HAND, proxy)) {
            const bool raised = response->notification == HAND_RAISED;
            proxy.stateId = raised ? ZD_TB_CALL_WINDOW_BTN_STATE_HAND_RAISED : ZD_TB_CALL_WINDOW_BTN_STATE_HAND_DOWN;
            proxy.toolTip = raised ? Tr("APP_STRINGS_ZUR_CALL_TB_TIP_LECTURE_UNRAISE_HAND")
                                   : Tr("APP_STRINGS_ZUR_CALL_TB_TIP_LECTURE_RAISE_HAND");
            SetToolbarButtonState(ZD_TB_CALL_WINDOW_BTN_RAISE_HAND, proxy);
        }
        break;
    }
    default: break;
    }
    delete response;
}

void ZDCallWindow::UpdateLectureStatusText()
{
    if (!lectureStatusToolbar)
        return;
    ZDToolBarButtonProxy proxy;
    if (!GetToolbarButtonState(ZD_TB_CALL_WINDOW_BTN_LECTURE_STATUS, proxy))
        return;
    ZDToolBarButton* button = lectureStatusToolbar->GetButton(ZD_TB_CALL_WINDOW_BTN_LECTURE_STATUS);
    if (!button)
        return;
    auto toast = [this](int milliseconds, void (ZDCallWindow::*slot)()) {
        auto* timer = new QTimer(this);
        timer->setSingleShot(true);
        timer->setInterval(milliseconds);
        connect(timer, &QTimer::timeout, this, slot);
        connect(timer, &QTimer::timeout, timer, &QObject::deleteLater);
        timer->start();
    };
    switch (proxy.stateId) {
    case 30:
        if (!toastSuppressed)
            button->SetText(Tr("APP_STRINGS_ZUR_MICROPHONE_UNMUTED"));
        stateAfterToast = 30;
        break;
    case 31:
        if (!toastSuppressed) {
            button->SetText(Tr("APP_STRINGS_ZUR_CONF_PRESENTER_HAS_CHANGED"));
            toast(5000, &ZDCallWindow::OnToastTimeout);
        }
        break;
    case 33:
        stateAfterToast = 33;
        button->SetText(waitingRoom ? Tr("APP_STRINGS_ZUR_CONF_WAITING_PRESENTER") : Tr("APP_STRINGS_ZUR_CONF_PRESENTER_MODE"));
        break;
    case 34:
        if (!toastSuppressed)
            button->SetText(Tr("APP_STRINGS_ZUR_CONF_WAITING_PRESENTER"));
        break;
    case 32:
    case 35:
        if (!toastSuppressed) {
            button->SetText(Tr("APP_STRINGS_ZUR_CONF_NO_LONGER_IN_PRESENTER_MODE"));
            toast(2000, &ZDCallWindow::OnToast2Timeout);
            toastSuppressed = true;
        }
        break;
    default: break;
    }
    button->setStyleSheet(QStringLiteral("color: #535353"));
    QFont font(QStringLiteral("Avenir LT Com"));
    font.setPixelSize(15);
    font.setWeight(QFont::Thin);
    font.setStyleStrategy(QFont::PreferAntialias);
    button->setFont(font);
    SetToolbarButtonState(ZD_TB_CALL_WINDOW_BTN_LECTURE_STATUS, proxy);
}
