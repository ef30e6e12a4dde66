// Meeting control from the call window: the moderator's requests for participants (1072), the
// portal's meeting-control page (1039), the room lock (1043) with its spinner and 2000 ms guard,
// pinning (1033), DTMF (1037) and far-end camera control (1031, 1036). Also the answers of the
// panes that OnResponse leaves to them, among them the camera-control list's change (1032).
#include <QCoreApplication>
#include <QTimer>

#include "source/messages/ZDRequestResponseCall.h"
#include "source/messages/ZDRequestResponseInCall.h"
#include "source/messages/ZDRequestResponseSignIn.h"
#include "source/call/ZDCallWindow.h"
#include "source/panels/ZDControlsListViewAttendeesContext.h"
#include "source/shell/ZDLog.h"
#include "source/shell/ZDTranslation.h"
#include "source/widgets/ZDImageWidget.h"

bool ZDCallWindow::HandlePanesResponse(ZDRequestResponse* response)
{
    switch (response->GetType()) {
    case ZD_REQUEST_TYPE_LECTURE:
        if (auto* lecture = dynamic_cast<ZDRequestResponseLecture*>(response)) {
            OnLectureMode(lecture);
            return true;
        }
        return false;
    case ZD_REQUEST_TYPE_VISIBLE_STREAMS:
        if (auto* visible = dynamic_cast<ZDRequestResponseVisibleStreams*>(response)) {
            OnUpdateVisibleParticipants(visible);
            return true;
        }
        return false;
    case ZD_REQUEST_TYPE_GROUP_CHAT_MESSAGE:
        if (auto* chat = dynamic_cast<ZDRequestResponseGroupChatMessage*>(response)) {
            OnGroupChat(chat);
            return true;
        }
        return false;
    case ZD_REQUEST_TYPE_PRIVATE_CHAT_MESSAGE:
        if (auto* chat = dynamic_cast<ZDRequestResponsePrivateChatMessage*>(response)) {
            OnPrivateChat(chat);
            return true;
        }
        return false;
    case ZD_REQUEST_TYPE_PIN:
        UpdatePinStatus(response);
        if (!response->IsKeptBySender())
            delete response;
        return true;
    case ZD_REQUEST_TYPE_SEARCH_CONTACT:
        if (auto* search = dynamic_cast<ZDRequestResponseContactSearch*>(response)) {
            ProcessSearchResults(search);
            return true;
        }
        return false;
    case ZD_REQUEST_TYPE_FECC:
        // The list of steerable cameras changed: the participant rows (their camera buttons) are
        // asked for again half a second later.
        if (auto* fecc = dynamic_cast<ZDRequestResponseFecc*>(response)) {
            if (fecc->operation == 0)
                QTimer::singleShot(500, this, &ZDCallWindow::OnFeccRefresh);
            if (!response->IsKeptBySender())
                delete response;
            return true;
        }
        return false;
    default: return false;
    }
}

void ZDCallWindow::OnControlMeetingMicMute(QString uniqueId, bool muteStatus)
{
    ZD_LOG(ZD_LOG_DEBUG, muteStatus ? QStringLiteral("Sending request to Mute participant")
                                    : QStringLiteral("Sending request to Unmute participant"));
    auto* control = new ZDRequestResponseControlMeeting(muteStatus ? 0 : 1);
    control->participantId = uniqueId;
    emit SendRequest(control);
}

void ZDCallWindow::OnControlMeetingCameraMute(QString uniqueId, bool muteStatus)
{
    ZD_LOG(ZD_LOG_DEBUG, muteStatus ? QStringLiteral("Sending request to Mute participant")
                                    : QStringLiteral("Sending request to Unmute participant"));
    auto* control = new ZDRequestResponseControlMeeting(muteStatus ? 2 : 3);
    control->participantId = uniqueId;
    emit SendRequest(control);
}

void ZDCallWindow::OnControlMeetingDisconnectParticipant(QString uniqueId)
{
    ZD_LOG(ZD_LOG_DEBUG, QStringLiteral("Sending request to Disconnect participant"));
    auto* control = new ZDRequestResponseControlMeeting(4);
    control->participantId = uniqueId;
    emit SendRequest(control);
}

void ZDCallWindow::OnControlMeetingClicked()
{
    ZD_LOG(ZD_LOG_INFO, QStringLiteral("Control Meeting Clicked"));
    emit SendRequest(new ZDRequestResponsePortalURLNav(0));
}

void ZDCallWindow::OnAttendeePinned(QString scipID)
{
    auto* pin = new ZDRequestResponsePin(0);
    pin->attendeeUri = scipID;
    emit SendRequest(pin);
}

void ZDCallWindow::OnAttendeeUnPinned(QString scipID)
{
    auto* pin = new ZDRequestResponsePin(1);
    pin->attendeeUri = scipID;
    emit SendRequest(pin);
}

void ZDCallWindow::UpdatePinStatus(ZDRequestResponse* answer)
{
    auto* pin = dynamic_cast<ZDRequestResponsePin*>(answer);
    if (!pin) {
        ZD_LOG(ZD_LOG_ERROR, QStringLiteral("Pin/Unpin Update Response is NULL"));
        return;
    }
    if (pin->GetStatus() != 1) {
        ZD_LOG(ZD_LOG_ERROR, QStringLiteral("Pin/Unpin failed."));
        return;
    }
    if (pin->flag == 0)
        emit AttendeePinnedConformation(pin->attendeeUri);
    else if (pin->flag == 1)
        emit AttendeeUnPinnedConformation(pin->attendeeUri);
}

void ZDCallWindow::OnLockRoomClicked()
{
    auto* lock = findChild<ZDImageButton*>(QStringLiteral("LockRoomButton"));
    delete rotationTimer.data();
    delete lockGuardTimer.data();
    rotationTimer = new QTimer(this);
    rotationTimer->setInterval(75);
    connect(rotationTimer.data(), &QTimer::timeout, lock, &ZDImageButton::OnLoaderImageRotation);
    connect(this, &ZDCallWindow::RotateIconBack, lock, &ZDImageButton::OnResetImageRotation, Qt::UniqueConnection);
    rotationTimer->start();
    lockGuardTimer = new QTimer(this);
    lockGuardTimer->setSingleShot(true);
    lockGuardTimer->setInterval(2000);
    connect(lockGuardTimer.data(), &QTimer::timeout, this, &ZDCallWindow::OnRotationTimeout);
    lockGuardTimer->start();
    lock->setEnabled(false);
    const bool lockIt = roomLockState == 1;
    auto* request = new ZDRequestResponseRoomLock;
    request->operation = 1;
    request->locked = lockIt;
    emit SendRequest(request);
    UpdateRoomLockState(lockIt);
}

void ZDCallWindow::OnRotationTimeout()
{
    if (rotationTimer)
        rotationTimer->stop();
    emit RotateIconBack();
    if (lockGuardTimer)
        lockGuardTimer->stop();
    findChild<ZDImageButton*>(QStringLiteral("LockRoomButton"))->setEnabled(true);
}

void ZDCallWindow::OnUpdateLockRoomButton(int state)
{
    meetingActionState = state;
    auto* lock = findChild<ZDImageButton*>(QStringLiteral("LockRoomButton"));
    lock->setVisible(state == 3);
    lock->setEnabled(state == 3);
    auto* query = new ZDRequestResponseRoomLock;
    query->operation = 0;
    emit SendRequest(query);
}

void ZDCallWindow::UpdateRoomLockState(bool locked)
{
    auto* lock = findChild<ZDImageButton*>(QStringLiteral("LockRoomButton"));
    const QString image = locked ? QStringLiteral(":/images/btn_lock_on.png") : QStringLiteral(":/images/btn_lock_off.png");
    ZD_LOG(ZD_LOG_DEBUG, locked ? QStringLiteral("Conference is Locked") : QStringLiteral("Conference is Unlocked"));
    lock->SetImages(image, image);
    lock->SetPressedImage(image);
    lock->setToolTip(locked ? Tr("APP_STRINGS_ZUR_UNLOCK_ROOM") : Tr("APP_STRINGS_ZUR_LOCK_ROOM"));
    lock->repaint();
}

void ZDCallWindow::OnDTMFClicked()
{
    auto* keypad = new ZDDTMFWidget(nullptr);
    keypad->setObjectName(QStringLiteral("dtmfKeypad"));
    // The earlier keypad goes with the new one: one keypad per call window.
    delete dtmfKeypad.data();
    dtmfKeypad = keypad;
    auto* button = findChild<QWidget*>(QStringLiteral("DTMFButton"));
    const QPoint p = button->mapToGlobal(QPoint(0, 20));
    keypad->setGeometry(QRect(QPoint(p.x() + 9, p.y() - 207), QPoint(p.x() + 148, p.y() - 11)));
    keypad->show();
    keypad->raise();
    keypad->activateWindow();
    connect(keypad, &ZDDTMFWidget::DTMFButtonPressed, this, &ZDCallWindow::OnDTMFButtonPressed);
    connect(this, &QObject::destroyed, keypad, &QObject::deleteLater);
}

void ZDCallWindow::OnDTMFButtonPressed(ZDDTMFWidgets::DTMFButtonType button)
{
    char tone;
    if (button >= ZDDTMFWidgets::ZD_DTMF_BUTTON_0 && button <= ZDDTMFWidgets::ZD_DTMF_BUTTON_9)
        tone = char('0' + int(button));
    else if (button == ZDDTMFWidgets::ZD_DTMF_BUTTON_POUND)
        tone = '#';
    else if (button == ZDDTMFWidgets::ZD_DTMF_BUTTON_STAR)
        tone = '*';
    else
        return;
    emit SendRequest(new ZDRequestResponseDtmf(tone));
}

void ZDCallWindow::OnFECCButtonPressed(ZDFeccWidgets::FECCButtonType button, QString scipID)
{
    ZD_LOG(ZD_LOG_INFO, QStringLiteral("FECC Button Pressed"));
    // The pad's up, down, right, left, zoom in, zoom out to the library's camera actions.
    static const int kActions[] = {2, 3, 0, 1, 4, 5};
    const int index = int(button);
    if (index < 0 || index >= int(sizeof kActions / sizeof kActions[0]))
        return;
    auto* fecc = new ZDRequestResponseAttendeeFecc(kActions[index]);
    fecc->attendeeUri = scipID;
    emit SendRequest(fecc);
}

void ZDCallWindow::OnCameraControlState(QString scipID)
{
    auto* control = new ZDRequestResponseAttendeeFeccControl(1);
    control->attendeeUri = scipID;
    emit SendRequest(control);
}

void ZDCallWindow::OnFeccRefresh() { ParticipantsChanged(int(lastParticipantCount)); }
