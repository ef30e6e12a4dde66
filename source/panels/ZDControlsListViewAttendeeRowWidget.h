// ZDControlsListViewAttendeeRowWidget: one participant in the call window's participants list.
// It paints a presence icon and the name (bold on the user's own row, with the Guest and Left
// markers), and, once the row has grown under the pointer, a strip of action buttons: private
// chat, camera control, and the moderator's microphone, camera and disconnect buttons. Every
// action leaves as a signal with the participant's SCIP id. The row owns the camera-control pad
// its camera button opens and re-pins a pinned participant 100 ms after the pad closes.
// GUI thread only.
#pragma once

#include <QPointer>
#include <QPushButton>

#include "source/messages/ZDAttendee.h"
#include "source/lists/ZDControlsListView.h"
#include "source/panels/ZDFECCWidget.h"

class ZDImageButton;

class ZDControlsListViewAttendeeRowWidget : public ZDControlsListViewBackgroundRowWidget
{
    Q_OBJECT

public:
    ZDControlsListViewAttendeeRowWidget(QWidget* parent, ZDAttendee attendee);
    // Deletes the pad; a pad still open is closed for the rest of the program first (the pad
    // flag lowered, CameraControlState with null, so camera control ends).
    ~ZDControlsListViewAttendeeRowWidget() override;

    // Before SetupContent: the local participant's SCIP id, which marks the user's own row.
    void SetLocalScipId(const QString& scipId) { localScipId = scipId; }
    // Creates the buttons, once.
    void SetupContent(bool canControlMeeting);
    void EnableFecc(bool enable);
    void EnableChat(bool enable);
    void EnableControlMeeting(bool enable);
    void ShowPrivateChatIndication(bool show);
    void SetLeftCall(bool left);
    void UpdateMicMuteButton(bool muted);
    void UpdateCamMuteButton(bool muted);
    void MarkPinned() { pinned = true; }
    void MarkUnpinned() { pinned = false; }
    bool IsPinned() const { return pinned; }
    ZDAttendee& Attendee() { return attendee; }
    bool IsMicMuted() const { return micMuted; }
    bool IsCamMuted() const { return camMuted; }
    bool IsOwnRow() const { return attendee.scipId == localScipId; }
    // The pad the camera button opened last (null before), and whether it is open.
    ZDFECCWidget* FeccPad() const { return feccPad; }
    bool IsFeccPadOpen() const { return padOpen; }
    // The geometry a pad opened from a button whose point (8, 17) lies at global (gx, gy) gets
    // on a screen of the given height, and the orientation that goes with it.
    static QRect PadGeometry(int gx, int gy, int screenHeight, int* orientation);

    QSize sizeHint() const override;

signals:
    void Pinned(ZDControlsListViewAttendeeRowWidget* row);
    void Unpinned(ZDControlsListViewAttendeeRowWidget* row);
    void Pinned(const QString& scipID);
    void FECCButtonPressed(ZDFeccWidgets::FECCButtonType buttonType, const QString& scipID);
    void PrivateChatClicked(const QString& displayName, const QString& scipID);
    // The row when its pad opens; null when it closes.
    void CameraControlState(ZDControlsListViewAttendeeRowWidget* row);
    void MicMuteClicked(const QString& scipID, bool muteStatus);
    void CamMuteClicked(const QString& scipID, bool muteStatus);
    void DisconnectParticipantClicked(const QString& scipID);

public slots:
    void OnPinClicked();
    void OnUnpinClicked();
    void OnFECCClicked();
    void OnChatClicked();
    void OnFeccWidgetClosed();
    void OnFECCButtonPressed(ZDFeccWidgets::FECCButtonType buttonType);
    void OnDelayedPin();
    void OnPrivateChatIndicationClicked();
    void OnMicMuteButtonClicked();
    void OnCamMuteButtonClicked();
    void OnDisconnectButtonClicked();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void OnResize(int width, int height) override;
    void UpdateHoverCursor(bool) override {}

private:
    QPushButton* NewPushButton(const char* name);
    ZDImageButton* NewImageButton(const char* name);
    void PlaceButton(QWidget* button);

    ZDAttendee attendee;
    QString localScipId;
    QPointer<QPushButton> chatButton;
    QPointer<QPushButton> feccButton;
    QPointer<QPushButton> chatIndicationButton;
    QPointer<ZDImageButton> micButton;
    QPointer<ZDImageButton> camMuteButton;
    QPointer<QPushButton> disconnectButton;
    ZDFECCWidget* feccPad = nullptr;  // a top-level window, owned
    bool padOpen = false;
    bool pinned = false;
    bool repinAfterPad = false;
    int xOffset = 0;
    int controlOffset = 60;  // where the set-up puts the moderator's buttons
    bool micMuted = false;
    bool camMuted = false;
    // The state each mute button's images show (-1: none set yet): every refresh of the list
    // re-applies the states, which mostly have not changed.
    int micImagesShow = -1;
    int camImagesShow = -1;
};
