/*
 * Draws one participant's row and runs its buttons for chat, camera control, muting and
 * disconnecting. SetupContent builds the buttons, and the Enable methods add or remove them later,
 * with xOffset as the place of the next one. Clicks leave the row as signals that carry the SCIP
 * id or the row itself. Camera control opens a separate pad window; padOpen holds its state for
 * this row and FeccPadOpen for the rows together, so opening, closing and destruction have to keep
 * the two in step.
 */
#include "source/panels/ZDControlsListViewAttendeeRowWidget.h"

#include <QFontMetrics>
#include <QGuiApplication>
#include <QPainter>
#include <QScreen>
#include <QTimer>

#include "source/customization/ZDCustomizationManager.h"
#include "source/shell/ZDLog.h"
#include "source/widgets/ZDImageWidget.h"
#include "source/widgets/ZDPlainText.h"

namespace {

// Buttons cover y 41 to 60: outside a row 40 high, inside one 70 high. The collapsed row thus
// hides them by clipping, without any hide call.
constexpr int kButtonY = 41;
constexpr int kButtonSide = 20;
// Pause between the closing of the pad and the signal that restores the pin.
constexpr int kRepinDelayMs = 100;
// Opened downward, the pad ends at gy + 163, so 166 keeps at least two pixel rows free above the
// screen's bottom edge.
constexpr int kPadRoomBelow = 166;

QString Text(const char* key)
{
    return ZDCustomizationManager::TranslateString(key);
}

// The text must hold a %1, which takes the number.
QString Offset(const char* what, int offset)
{
    return QString::fromLatin1(what).arg(offset);
}

}  // namespace

// The record is a copy, so changes made to the model afterwards do not reach the row; they have to
// come in through the Enable methods and SetLeftCall.
ZDControlsListViewAttendeeRowWidget::ZDControlsListViewAttendeeRowWidget(QWidget* parent, ZDAttendee record)
    : ZDControlsListViewBackgroundRowWidget(parent), attendee(record)
{
    SetPaintMode(ZD_PAINT_FLAT);
    SetFlatColor(QColor(255, 255, 255));
    SetFlatHoverColor(QColor(245, 245, 245));
    SetExpandable(true);
    SetCollapsedHeight(40);
    SetExpandedHeight(70);
}

ZDControlsListViewAttendeeRowWidget::~ZDControlsListViewAttendeeRowWidget()
{
    if (feccPad) {
        // Disconnected first, so that nothing the pad emits while it is deleted can run
        // OnFeccWidgetClosed on a row that is itself being destroyed.
        disconnect(feccPad, nullptr, this, nullptr);
        delete feccPad;
        feccPad = nullptr;
    }
    // A row that goes while its pad is open (it left at the next refresh, a search cleared the
    // list) must not leave every row of the program deaf to the pointer, nor camera control held.
    if (padOpen) {
        padOpen = false;
        FeccPadOpen = false;
        emit CameraControlState(nullptr);
    }
}

QSize ZDControlsListViewAttendeeRowWidget::sizeHint() const
{
    // The same height as the collapsed row.
    return QSize(120, 40);
}

// Places the pad around the global point gx, gy and reports the side in orientation (not null): 2
// below, 1 above. QRect counts both corners as inside, so either rectangle is 176 wide and 164
// high. On a screen 1080 high, gy 914 gives 1080, which is not greater, and the pad covers 914 to
// 1077; gy 915 turns it upward, to 737 to 900.
QRect ZDControlsListViewAttendeeRowWidget::PadGeometry(int gx, int gy, int screenHeight, int* orientation)
{
    if (gy + kPadRoomBelow > screenHeight) {
        *orientation = 1;
        return QRect(QPoint(gx - 32, gy - 178), QPoint(gx + 143, gy - 15));
    }
    *orientation = 2;
    return QRect(QPoint(gx - 32, gy), QPoint(gx + 143, gy + 163));
}

QPushButton* ZDControlsListViewAttendeeRowWidget::NewPushButton(const char* name)
{
    auto* button = new QPushButton(this);
    button->setFlat(true);
    button->setObjectName(QString::fromLatin1(name));
    PlaceButton(button);
    return button;
}

ZDImageButton* ZDControlsListViewAttendeeRowWidget::NewImageButton(const char* name)
{
    auto* button = new ZDImageButton(this);
    button->setObjectName(QString::fromLatin1(name));
    PlaceButton(button);
    return button;
}

// Uses the current xOffset without advancing it. The caller adds the step after creation: 40 for
// chat and camera control, 30 for each meeting control.
void ZDControlsListViewAttendeeRowWidget::PlaceButton(QWidget* button)
{
    button->setGeometry(xOffset, kButtonY, kButtonSide, kButtonSide);
    button->setCursor(Qt::PointingHandCursor);
    // Qt keeps a child hidden when it is created under a parent that is already visible, so
    // buttons added later need this call.
    button->show();
}

// Expects a row without buttons, since the pointers are only set to null. The order of the Enable
// calls is the order from left to right. With chat and camera control both granted, chat lands at
// 60, the camera button at 100 and the meeting controls start at 140.
void ZDControlsListViewAttendeeRowWidget::SetupContent(bool canControlMeeting)
{
    // Without chat the start is 100 because EnableChat then takes 40 off: the camera button lands
    // at 60, the place chat would have had.
    const int start = attendee.chatAvailable ? 60 : 100;
    chatButton = nullptr;
    feccButton = nullptr;
    chatIndicationButton = nullptr;
    micButton = nullptr;
    camMuteButton = nullptr;
    disconnectButton = nullptr;
    xOffset = start;
    ZD_LOG(ZD_LOG_DEBUG, Offset(" initializing -- offset is now at %1", xOffset));
    EnableChat(attendee.chatAvailable);
    EnableFecc(attendee.canDoFecc);
    // Has to be read between these two calls, when chat and camera have taken their places and the
    // meeting controls have not yet moved the offset.
    controlOffset = xOffset;
    EnableControlMeeting(canControlMeeting);

    chatIndicationButton = new QPushButton(this);
    chatIndicationButton->setObjectName(QStringLiteral("AttendeeChatButton_p"));
    // Left of the contact icon and within the top 40 pixels, so it can be seen on a collapsed row
    // too.
    chatIndicationButton->setGeometry(20, 7, kButtonSide, kButtonSide);
    chatIndicationButton->setFlat(true);
    chatIndicationButton->hide();
    chatIndicationButton->setCursor(Qt::PointingHandCursor);
    chatIndicationButton->setToolTip(QString());
    connect(chatIndicationButton, &QPushButton::clicked, this,
            &ZDControlsListViewAttendeeRowWidget::OnPrivateChatIndicationClicked);

    xOffset = start;
    ZD_LOG(ZD_LOG_DEBUG, Offset(" initializing pvt chat init -- offset is now at %1", xOffset));
}

// A button appears only when the customization enables private chat, the row is another
// participant's and enable is true; chatAvailable records the request even if the button is
// withheld. Enabling again finds the button and moves nothing.
void ZDControlsListViewAttendeeRowWidget::EnableChat(bool enable)
{
    attendee.chatAvailable = enable;
    if (ZDCustomizationManager::IsPrivateChatEnabled() && !IsOwnRow() && enable) {
        if (!chatButton) {
            const QPoint global = mapToGlobal(QPoint(0, 0));
            ZD_LOG(ZD_LOG_DEBUG, QStringLiteral(" chat button: row at %1,%2 size %3x%4, offset %5")
                                     .arg(global.x()).arg(global.y()).arg(width()).arg(height()).arg(xOffset));
            chatButton = NewPushButton("AttendeeChatButton");
            chatButton->setToolTip(ZDPlainToolTip(Text("APP_STRINGS_ZUR_CALL_START_PRIVATE_CHAT_WITH").arg(attendee.displayName)));
            connect(chatButton, &QPushButton::clicked, this, &ZDControlsListViewAttendeeRowWidget::OnChatClicked);
            ZD_LOG(ZD_LOG_DEBUG, Offset(" creating chat button at %1", xOffset));
            xOffset += 40;
            ZD_LOG(ZD_LOG_DEBUG, Offset(" offset is now at %1", xOffset));
        }
    } else {
        // Deleting null does nothing, but the 40 comes off on every pass through this branch,
        // which the set-up's start of 100 relies on.
        delete chatButton.data();
        xOffset -= 40;
        ZD_LOG(ZD_LOG_DEBUG, Offset(" deleting chart button.offset is now at %1", xOffset));
    }
    repaint();
}

// The offset moves only when a button is really made or removed, so repeating the same value
// leaves the layout alone.
void ZDControlsListViewAttendeeRowWidget::EnableFecc(bool enable)
{
    attendee.canDoFecc = enable;
    if (enable && !feccButton) {
        feccButton = NewPushButton("AttendeeCamButton");
        feccButton->setToolTip(Text("APP_STRINGS_ZUR_CALL_START_CAMERA"));
        connect(feccButton, &QPushButton::clicked, this, &ZDControlsListViewAttendeeRowWidget::OnFECCClicked);
        ZD_LOG(ZD_LOG_DEBUG, Offset(" creating fecc button at %1", xOffset));
        xOffset += 40;
        ZD_LOG(ZD_LOG_DEBUG, Offset(" offset is now at %1", xOffset));
    } else if (!enable && feccButton) {
        // The member is not reset here; the null tests elsewhere count on a guarded pointer that
        // clears itself when its widget is deleted.
        delete feccButton.data();
        xOffset -= 40;
        ZD_LOG(ZD_LOG_DEBUG, Offset(" deleting fecc button.offset is now at %1", xOffset));
    }
    repaint();
}

// The user's own row gets no meeting controls, whatever enable says. Removal gives back 30 for
// each button that existed. Creation sets the three side by side from controlOffset: from 140 they
// stand at 140, 170 and 200.
void ZDControlsListViewAttendeeRowWidget::EnableControlMeeting(bool enable)
{
    if (IsOwnRow() || !enable) {
        if (micButton) {
            delete micButton.data();
            xOffset -= 30;
            ZD_LOG(ZD_LOG_DEBUG, Offset(" deleting mic button.offset is now at %1", xOffset));
        }
        if (camMuteButton) {
            delete camMuteButton.data();
            xOffset -= 30;
            ZD_LOG(ZD_LOG_DEBUG, Offset(" deleting cam button.offset is now at %1", xOffset));
        }
        if (disconnectButton) {
            delete disconnectButton.data();
            xOffset -= 30;
            ZD_LOG(ZD_LOG_DEBUG, Offset(" deleting disc button.offset is now at %1", xOffset));
        }
    } else {
        // Replaces buttons of an earlier call rather than stacking a second set over them.
        delete micButton.data();
        delete camMuteButton.data();
        delete disconnectButton.data();
        // Where the set-up puts them, also when control comes later (the set-up leaves the
        // offset at its start).
        xOffset = controlOffset;

        micButton = NewImageButton("AttendeeMicMuteButton");
        micButton->SetImages(QStringLiteral(":/images/ic_mic.png"), QStringLiteral(":/images/ic_mic_hi.png"));
        micButton->SetPressedImage(QStringLiteral(":/images/ic_mic_touch.png"));
        // Must match the images just set (0 unmuted, 1 muted), because UpdateMicMuteButton skips
        // its work when the number already agrees.
        micImagesShow = 0;
        connect(micButton, &ZDImageButton::clicked, this, &ZDControlsListViewAttendeeRowWidget::OnMicMuteButtonClicked);
        ZD_LOG(ZD_LOG_DEBUG, Offset(" Creating mic button at %1", xOffset));
        xOffset += 30;
        ZD_LOG(ZD_LOG_DEBUG, Offset(" offset is now at %1", xOffset));

        camMuteButton = NewImageButton("AttendeeCamMuteButton");
        camMuteButton->SetImages(QStringLiteral(":/images/ic_cam.png"), QStringLiteral(":/images/ic_cam_hi.png"));
        camMuteButton->SetPressedImage(QStringLiteral(":/images/ic_cam_touch.png"));
        camImagesShow = 0;
        connect(camMuteButton, &ZDImageButton::clicked, this, &ZDControlsListViewAttendeeRowWidget::OnCamMuteButtonClicked);
        ZD_LOG(ZD_LOG_DEBUG, Offset(" Creating cam button at %1", xOffset));
        xOffset += 30;
        ZD_LOG(ZD_LOG_DEBUG, Offset(" offset is now at %1", xOffset));

        disconnectButton = NewPushButton("AttendeeDisconnectButton");
        connect(disconnectButton, &QPushButton::clicked, this, &ZDControlsListViewAttendeeRowWidget::OnDisconnectButtonClicked);
        ZD_LOG(ZD_LOG_DEBUG, Offset(" Creating disconnect button at %1", xOffset));
        xOffset += 30;
        ZD_LOG(ZD_LOG_DEBUG, Offset(" offset is now at %1", xOffset));
    }
    repaint();
}

// With camera control, fixed columns replace the places given at creation; without it the meeting
// controls stay where xOffset put them. The new size is not used, and buttons that do not exist
// are skipped.
void ZDControlsListViewAttendeeRowWidget::OnResize(int, int)
{
    if (attendee.canDoFecc) {
        const struct
        {
            QWidget* button;
            int x;
        } places[] = {{feccButton, 100}, {micButton, 130}, {camMuteButton, 160}, {disconnectButton, 190}};
        for (const auto& place : places)
            if (place.button)
                place.button->move(place.x, kButtonY);
    }
    if (!IsOwnRow() && chatButton)
        chatButton->move(70, kButtonY);
}

// Does nothing before SetupContent has made the button. The tooltip is written at each showing,
// with the name the record holds then.
void ZDControlsListViewAttendeeRowWidget::ShowPrivateChatIndication(bool show)
{
    if (!chatIndicationButton)
        return;
    chatIndicationButton->setVisible(show);
    if (show)
        chatIndicationButton->setToolTip(
            ZDPlainToolTip(Text("APP_STRINGS_ZUR_CALL_INCOMING_PRIVATE_CHAT_FROM").arg(attendee.displayName)));
}

// The buttons are hidden rather than deleted, so xOffset stays valid and SetLeftCall(false) brings
// them back. The repaint is needed because icon, name colour and suffix are chosen from leftCall
// while painting.
void ZDControlsListViewAttendeeRowWidget::SetLeftCall(bool left)
{
    attendee.leftCall = left;
    if (chatButton)
        chatButton->setVisible(!left);
    if (feccButton)
        feccButton->setVisible(!left);
    repaint();
}

// Returns early when the button already shows this state, so repeated reports cost no image change
// or repaint.
void ZDControlsListViewAttendeeRowWidget::UpdateMicMuteButton(bool muted)
{
    if (!micButton || micImagesShow == int(muted))
        return;
    micImagesShow = int(muted);
    if (muted) {
        micButton->SetImages(QStringLiteral(":/images/ic_mic_mute.png"), QStringLiteral(":/images/ic_mic_mute_hi.png"));
        micButton->SetPressedImage(QStringLiteral(":/images/ic_mic_mute_touch.png"));
    } else {
        micButton->SetImages(QStringLiteral(":/images/ic_mic.png"), QStringLiteral(":/images/ic_mic_hi.png"));
        micButton->SetPressedImage(QStringLiteral(":/images/ic_mic_touch.png"));
    }
    micButton->update();
}

// Works like the microphone's counterpart, with camImagesShow as the memory of what is shown.
void ZDControlsListViewAttendeeRowWidget::UpdateCamMuteButton(bool muted)
{
    if (!camMuteButton || camImagesShow == int(muted))
        return;
    camImagesShow = int(muted);
    if (muted) {
        camMuteButton->SetImages(QStringLiteral(":/images/ic_cam_off.png"), QStringLiteral(":/images/ic_cam_off_hi.png"));
        camMuteButton->SetPressedImage(QStringLiteral(":/images/ic_cam_off_touch.png"));
    } else {
        camMuteButton->SetImages(QStringLiteral(":/images/ic_cam.png"), QStringLiteral(":/images/ic_cam_hi.png"));
        camMuteButton->SetPressedImage(QStringLiteral(":/images/ic_cam_touch.png"));
    }
    camMuteButton->update();
}

void ZDControlsListViewAttendeeRowWidget::OnPinClicked()
{
    emit Pinned(this);
}

void ZDControlsListViewAttendeeRowWidget::OnUnpinClicked()
{
    emit Unpinned(this);
}

void ZDControlsListViewAttendeeRowWidget::OnFECCClicked()
{
    // Read before the signal goes out, so it is the pin state at the click even if a receiver
    // changes the pin.
    repinAfterPad = pinned;
    emit CameraControlState(this);
    // Tested after the signal, as a receiver could have withdrawn camera control and with it the
    // button.
    if (!feccButton)
        return;
    // A point near the lower edge of the 20-pixel button, in screen coordinates, because the pad
    // is placed on the screen and not in the row.
    const QPoint global = feccButton->mapToGlobal(QPoint(8, 17));
    QScreen* screen = QGuiApplication::primaryScreen();
    // Without a screen the height is 0, and PadGeometry then chooses the upward side for any gy
    // above -166.
    const int screenHeight = screen ? screen->geometry().height() : 0;
    int orientation = 2;
    const QRect place = PadGeometry(global.x(), global.y(), screenHeight, &orientation);
    if (feccPad) {
        // An earlier pad is cut off before deletion; otherwise its closing could run
        // OnFeccWidgetClosed and undo the state set below.
        disconnect(feccPad, nullptr, this, nullptr);
        delete feccPad;
    }
    // Created without a parent, so the row's destructor has to delete it.
    feccPad = new ZDFECCWidget(orientation);
    feccPad->setGeometry(place);
    connect(feccPad, &ZDFECCWidget::OnClosed, this, &ZDControlsListViewAttendeeRowWidget::OnFeccWidgetClosed);
    connect(feccPad, &ZDFECCWidget::FECCButtonPressed, this, &ZDControlsListViewAttendeeRowWidget::OnFECCButtonPressed);
    feccPad->show();
    feccPad->raise();
    feccPad->activateWindow();
    // Marks this row as the one that raised the shared flag, which the closing slot and the
    // destructor check before lowering it.
    padOpen = true;
    FeccPadOpen = true;
    setMouseTracking(true);
}

void ZDControlsListViewAttendeeRowWidget::OnFeccWidgetClosed()
{
    // Kept aside because padOpen is cleared before the signal, while the shared flag is lowered
    // only after it.
    const bool wasOpen = padOpen;
    padOpen = false;
    emit CameraControlState(nullptr);
    // Only the row whose pad raised the flag lowers it.
    if (wasOpen)
        FeccPadOpen = false;
    setMouseTracking(false);
    // With the row as context object, Qt drops the call if the row is destroyed within the 100 ms.
    if (repinAfterPad)
        QTimer::singleShot(kRepinDelayMs, this, &ZDControlsListViewAttendeeRowWidget::OnDelayedPin);
}

void ZDControlsListViewAttendeeRowWidget::OnFECCButtonPressed(ZDFeccWidgets::FECCButtonType buttonType)
{
    // The pad reports just the button; the row adds whose camera is meant.
    emit FECCButtonPressed(buttonType, attendee.scipId);
}

void ZDControlsListViewAttendeeRowWidget::OnDelayedPin()
{
    ZD_LOG(ZD_LOG_DEBUG, QStringLiteral("Delayed pin"));
    // The request is used up before the signal, so a pin is restored only after a new click has
    // noted one.
    repinAfterPad = false;
    emit Pinned(this);
}

void ZDControlsListViewAttendeeRowWidget::OnPrivateChatIndicationClicked()
{
    OnChatClicked();
}

void ZDControlsListViewAttendeeRowWidget::OnChatClicked()
{
    // The indication button leads here as well, so a row without a chat button ends in a warning
    // and its indication stays visible.
    if (!chatButton) {
        ZD_LOG(ZD_LOG_WARNING, QStringLiteral("Private chat notification for an invalid user"));
        return;
    }
    const QPoint global = chatButton->mapToGlobal(QPoint(0, 0));
    ZD_LOG(ZD_LOG_DEBUG, QStringLiteral(" chat clicked: button at %1,%2, row %3x%4")
                             .arg(global.x()).arg(global.y()).arg(width()).arg(height()));
    emit PrivateChatClicked(attendee.displayName, attendee.scipId);
    if (chatIndicationButton)
        chatIndicationButton->hide();
}

void ZDControlsListViewAttendeeRowWidget::OnMicMuteButtonClicked()
{
    // Flipped before the signal, so receivers get the new state: a click at false sends true, and
    // the picture has changed by then.
    micMuted = !micMuted;
    UpdateMicMuteButton(micMuted);
    emit MicMuteClicked(attendee.scipId, micMuted);
}

void ZDControlsListViewAttendeeRowWidget::OnCamMuteButtonClicked()
{
    camMuted = !camMuted;
    UpdateCamMuteButton(camMuted);
    emit CamMuteClicked(attendee.scipId, camMuted);
}

void ZDControlsListViewAttendeeRowWidget::OnDisconnectButtonClicked()
{
    emit DisconnectParticipantClicked(attendee.scipId);
}

// The empty override leaves the press accepted, whereas QWidget's own handler would ignore it and
// pass it on to the parent.
void ZDControlsListViewAttendeeRowWidget::mousePressEvent(QMouseEvent*) {}

void ZDControlsListViewAttendeeRowWidget::mouseMoveEvent(QMouseEvent*)
{
    // With tracking on, moves arrive without a pressed button. The first one that finds the row
    // not hovering sets the hover state and ends the tracking.
    if (!IsHovering()) {
        SetHovering(true);
        setMouseTracking(false);
    }
}

void ZDControlsListViewAttendeeRowWidget::paintEvent(QPaintEvent* event)
{
    // The base class paints first, so that icon, name and separator lie on top of its background.
    ZDControlsListViewBackgroundRowWidget::paintEvent(event);
    QPainter painter(this);
    painter.save();

    ZDImage icon(attendee.leftCall ? QStringLiteral(":/images/FavoritesWindow-4-2014/list_contact_offline.png")
                                   : QStringLiteral(":/images/FavoritesWindow-4-2014/list_contact_available.png"));
    icon.draw(&painter, QRect(QPoint(40, 7), QPoint(64, 31)), 1.0);

    QFont font(QStringLiteral("Avenir LT Com"));
    font.setPixelSize(16);
    font.setWeight(IsOwnRow() ? QFont::Bold : QFont::Thin);
    font.setStyleStrategy(QFont::PreferAntialias);
    painter.setFont(font);

    painter.setPen(QColor(83, 83, 83));
    QString text;
    // The guest marker goes before the name and the left-the-call marker after it, so a long name
    // can push the latter into the elided part.
    if (attendee.guest) {
        ZD_LOG(ZD_LOG_DEBUG, QStringLiteral(" Attendee %1 is guest.").arg(attendee.displayName));
        text += QStringLiteral(" (") + Text("APP_STRINGS_ZUR_GUEST") + QStringLiteral(") ");
    }
    text += attendee.displayName;
    if (attendee.leftCall) {
        text += QStringLiteral(" (") + Text("APP_STRINGS_ZUR_LEFT_THE_CALL") + QStringLiteral(")");
        painter.setPen(QColor(200, 200, 200));
    }
    // Measured with the font set above. The text starts at x 70, so a row 300 wide leaves 230
    // pixels before the ellipsis.
    const QString shown = painter.fontMetrics().elidedText(text, Qt::ElideRight, width() - 70);
    // Without alignment flags the text sits at the top of the rectangle, so the name stays in
    // place when the row expands.
    painter.drawText(QRect(QPoint(70, 13), QPoint(width() - 1, height() + 7)), Qt::TextSingleLine, shown);

    painter.setPen(QColor(234, 234, 234));
    // Two adjacent lines form a separator two pixels thick on the row's last rows: y 38 and 39 at
    // height 40.
    painter.drawLine(0, height() - 2, width(), height() - 2);
    painter.drawLine(0, height() - 1, width(), height() - 1);
    painter.restore();
}
