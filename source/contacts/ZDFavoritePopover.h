// ZDFavoritePopover: the frameless translucent window that opens beside a row of the favorites
// list. Five kinds (my room, another's room, member, conference of several members, H.323/SIP
// endpoint) each with their buttons; the connection choices (camera, microphone, speaker off
// upon connection, stored under "callPref"), the share checkbox, the own room's lock with its
// spinner, the member's own rooms as extra buttons. It sends no request: every action leaves as
// a signal the favorites window turns into one. It closes on Esc, a focus change elsewhere, a
// click on any window frame, application deactivation or a resize of the favorites window.
// GUI thread only.
#pragma once

#include <QCheckBox>
#include <QPointer>
#include <QVector>

#include "source/messages/ZDAttendee.h"
#include "source/messages/ZDContact.h"
#include "source/widgets/ZDWindowWidget.h"

class QLabel;
class ZDContactsModel;
class ZDControlsListView;
class ZDFavoritesListViewContext;
class ZDImageButton;
class ZDPopoverButton;
class ZDTimer;

using ZDContacts = QVector<ZDContact>;

class ZDFavoritePopover : public ZDControlledWindowWidget
{
    Q_OBJECT

public:
    enum Kind
    {
        KindNone = -1,
        KindMyRoom = 0,
        KindRoom = 1,
        KindMember = 2,
        KindConference = 3,
        KindEndpoint = 4
    };

    // One contact (copied); favorites is the favorites window's list (rows found by entity ID).
    ZDFavoritePopover(ZDContact* contact, QObject* controller, bool forcedRoom, bool searchMode,
                      ZDFavoritesListViewContext* favorites = nullptr);
    // A multi-selection: only the available members are taken.
    ZDFavoritePopover(QVector<ZDContact>* contacts, QObject* controller, bool forcedRoom, bool searchMode,
                      ZDFavoritesListViewContext* favorites = nullptr);
    ~ZDFavoritePopover() override;

    QSize GetPopoverSize() const;
    // The top-left corner beside the row (leftMost and rightmost are the row's global edges),
    // within the available geometry of the screen under leftMost; stores the anchors.
    QPoint CalculatePosition(QPoint leftMost, QPoint rightmost, QSize size);
    static QString FormatPopoverText(QString text, const ZDContact* contact, bool plain);
    void DecorateRoomActionButton(ZDPopoverButton* button, const ZDContact* contact);
    void RepositionWidgets();
    void UpdateActionButtons();

    void AddUserInRoom(const ZDAttendee& attendee);
    void AddContactToList(const ZDContact& room);
    void UpdateContact(const ZDContact& contact);
    void UpdateRoomLockState(bool locked, const QString& roomID);

    int GetKind() const { return popoverKind; }
    const ZDContact* GetContact() const { return contacts.isEmpty() ? nullptr : &contacts.first(); }
    const ZDContacts& GetContacts() const { return contacts; }
    QPoint LeftMost() const { return leftMost; }
    QPoint RightMost() const { return rightmost; }
    QRect ContentRect() const { return contentRect; }
    bool IsArrowOnLeft() const { return arrowOnLeft; }
    bool IsRoomLocked() const { return roomLocked; }
    bool MuteCamera() const { return muteCamera; }
    bool MuteMic() const { return muteMic; }
    bool MuteSpeaker() const { return muteSpeaker; }
    int ParticipantCount() const { return participantCount; }
    ZDPopoverButton* MainButton() const { return mainButton; }
    ZDPopoverButton* SecondButton() const { return secondButton; }
    ZDImageButton* LockButton() const { return lockButton; }
    QWidget* ParticipantsWidget() const { return participantsWidget; }
    const QVector<ZDPopoverButton*>& OwnedRoomButtons() const { return ownedRoomButtons; }
    ZDContactsModel* Model() const { return model; }

    bool hideArrow = false;

signals:
    void RemoveFromContacts(ZDContact* contact);
    void DisplayRoomDetails(ZDContact* contact);
    void PopoverClosed();
    void InviteByEmail(QString entityID);
    void RoomLock(QString entityID);
    void RotateIconBack();
    void lockStatusChanged(bool roomLocked, ZDContact* contact);
    void InviteToRoom(ZDContacts* contacts, bool muteCamera, bool muteMic, bool muteSpeaker, bool shareScreen);
    void JoinRoomInstantShare(ZDContact* contact, bool muteCamera, bool muteMic, bool muteSpeaker);
    void JoinRoom(ZDContact* contact, bool muteCamera, bool muteMic, bool muteSpeaker, bool shareScreen);
    void CallDirect(ZDContact* contact, bool muteCamera, bool muteMic, bool muteSpeaker, bool shareScreen);

public slots:
    void OnClickedRoomDetails();
    void OnClickedInviteByEmail();
    void OnClickedRemoveFromContacts();
    void OnClickedCallDirect();
    void OnClickedJoinRoom();
    void OnClickedJoinIPCRoom();
    void OnClickedInviteToRoom();
    void OnPopoverRoomClicked(ZDContact* contact);
    void OnClickedRoomLock();
    void OnClickedJoinRoomWithInstantShare();
    void OnMemberRoomsUpdated() {}
    void OnClickMuteCamera();
    void OnClickMuteMic();
    void OnClickMuteSpeaker();
    void OnRotationTimeout();
    void OnShareCheckboxClicked();
    void OnClickedWithInternalContact(ZDContact* contact);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void HandlePortalStateChanged(ZDControllerPortalState) override { UpdateActionButtons(); }
    void HandleActionStateChanged(ZDControllerActionState) override { UpdateActionButtons(); }

private:
    void Construct(QObject* controller, ZDFavoritesListViewContext* favorites);
    // The arrow that points at the row, in the popover's coordinates (empty when hidden).
    QPolygon Arrow() const;
    // Without a compositor the transparent margins would show black: the window is cut to
    // the panel and its arrow. With one, no mask.
    void UpdateShape();
    void BuildContent();
    void BuildConference();
    void BuildEndpoint();
    void BuildMyRoom();
    void BuildMember();
    void BuildRoom();
    ZDPopoverButton* MakeButton(int x, int y, const char* key, const ZDContact* contact);
    ZDImageButton* MakeImageButton(const char* name, const QString& stem, const char* tip);
    void MakeRemoveButton();
    void MakeShareCheckbox();
    void LoadStoredChoices();
    void RefreshMuteButtons(bool load);
    void SetLockImages(bool locked);
    bool ShareFlag() const;
    bool IsUnavailablePortal() const;
    void ClosePopover();

    int popoverKind = KindNone;
    ZDContacts contacts;
    bool arrowOnLeft = false;
    QRect contentRect;
    ZDPopoverButton* mainButton = nullptr;
    QLabel* firstLabel = nullptr;
    QLabel* secondLabel = nullptr;
    ZDPopoverButton* secondButton = nullptr;
    ZDImageButton* removeButton = nullptr;
    ZDImageButton* roomDetailsButton = nullptr;
    ZDImageButton* inviteButton = nullptr;
    ZDImageButton* lockButton = nullptr;
    ZDImageButton* cameraButton = nullptr;
    ZDImageButton* speakerButton = nullptr;
    ZDImageButton* micButton = nullptr;
    ZDControlsListView* listView = nullptr;
    ZDFavoritesListViewContext* listContext = nullptr;
    QPointer<ZDFavoritesListViewContext> favoritesList;
    ZDContactsModel* model = nullptr;
    QWidget* participantsWidget = nullptr;
    ZDTimer* rotationTimer = nullptr;
    ZDTimer* guardTimer = nullptr;
    int participantCount = 0;
    bool roomLocked = false;
    bool forcedRoom = false;
    QCheckBox* shareCheckbox = nullptr;
    bool searchMode = false;
    bool muteCamera = false;
    bool muteMic = false;
    bool muteSpeaker = false;
    QVector<ZDPopoverButton*> ownedRoomButtons;
    QPoint leftMost;
    QPoint rightmost;
    bool closing = false;
};
