// The contacts area's room-details and missed-calls windows.
//
// ZDRoomDetailsWindow: the fixed 314 x 559 window in which the user manages a room's settings on
// the portal: the room and webcast links (created, removed after a question, copied to the
// clipboard) and the room, moderator and webcast PINs (digits only, at most 10, at least 3 when
// not empty; an emptied field is sent as a removal). A PIN the portal shows masked (all "@") is
// never sent back. Every portal operation is a room-setting request (1044-1048) or an invitation
// request (1055, caller 2) handed to the controller; the answers come back through OnResponse,
// which frees them. The controller makes the window once and hands it a room each time. The
// controller is read through its property loginIdentity ("My Room" goes to the portal under it).
//
// ZDMissedCalls: the list of missed calls and invitations ("ZDMissedCalls/missedcalls", entries
// separated by ";", newest first, as the incoming-call window writes them), read once when the
// window is made, and Clear All. GUI thread only.
#pragma once

#include <QPointer>
#include <QSharedPointer>

#include "source/messages/ZDContact.h"
#include "source/widgets/ZDWindowWidget.h"

class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class ZDImageButton;
class ZDIntValidator;
class ZDRequestResponse;
class ZDRequestResponseInviteContent;
class ZDRequestResponseRoomSetting;

// A Yes/No question (ZDMessageBox in mode 1), run modally; true for Yes.
bool ZDAskYesNo(const QString& text);

class ZDRoomDetailsWindow : public ZDControlledWindowWidget
{
    Q_OBJECT

public:
    ZDRoomDetailsWindow(QWidget* parent, QObject* controller);
    ~ZDRoomDetailsWindow() override;
    // Keeps a copy of the room shown (none for null); another room first empties the fields.
    void SetContact(const ZDContact* contact);
    // The room shown, or an empty contact.
    const ZDContact& GetContact() const;
    QString GetRoomEntityId() const { return roomEntityID; }
    QString GetSavedSettings() const { return savedSettings; }
    // "RoomPin=%1;ModeratorPin=%2;WebcastPin=%3;" of the three PIN texts.
    static QString PinSettings(const QString& room, const QString& moderator, const QString& webcast);
    // A PIN text made only of "@": the portal's mask of an existing PIN.
    static bool IsMaskedPin(const QString& pin);

    // For tests: the form.
    QLineEdit* RoomPinEdit() const { return roomPinEdit; }
    QLineEdit* ModeratorPinEdit() const { return moderatorPinEdit; }
    QLineEdit* WebcastPinEdit() const { return webcastPinEdit; }
    QLineEdit* RoomLinkEdit() const { return roomLinkEdit; }
    QLineEdit* WebcastLinkEdit() const { return webcastLinkEdit; }
    ZDImageButton* SaveButton() const { return saveButton; }
    ZDImageButton* CancelButton() const { return cancelButton; }
    ZDImageButton* RoomLinkCreateButton() const { return roomLinkCreateButton; }
    ZDImageButton* RoomLinkRemoveButton() const { return roomLinkRemoveButton; }
    ZDImageButton* RoomLinkCopyButton() const { return roomLinkCopyButton; }
    ZDImageButton* WebcastLinkCreateButton() const { return webcastLinkCreateButton; }
    ZDImageButton* WebcastLinkRemoveButton() const { return webcastLinkRemoveButton; }
    ZDImageButton* WebcastLinkCopyButton() const { return webcastLinkCopyButton; }

public slots:
    void OnResponse(ZDRequestResponse* response);
    // A contact changed elsewhere: another room (or none) closes the window.
    void OnRefreshContact(ZDContact* contact);
    void OnClickedClose();
    void OnApplyClicked();
    void OnSaveClicked();
    void OnCreateRoomLink();
    void OnRemoveRoomLink();
    void OnCopyRoomLink();
    void OnEmailInvite();
    void OnCreateWebcastLink();
    void OnRemoveWebcastLink();
    void OnCopyWebcastLink();
    void OnDataChanged();

signals:
    void SendRequest(ZDRequestResponse* request);

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void HandleLanguageChanged() override;

private:
    void SetupUi();
    void RetranslateUi();
    void Refresh();
    void ClearFields();
    void SetLinkButtons(bool room, bool enabled);
    void SendPinChanges();
    QString RoomName() const;
    void SendLinkRequest(ZDRequestResponseRoomSetting* request, int operation);
    void ShowLink(QLineEdit* edit, ZDImageButton* copy, ZDImageButton* remove, const QString& value);
    void ShowPin(QLineEdit* edit, const QString& value);
    void HandleInviteContent(ZDRequestResponseInviteContent* content);
    ZDImageButton* MakeButton(const QRect& geometry, const QString& normal, const QString& tap, const QString& disabled);

    QWidget* content = nullptr;
    QLabel* roomPinLabel = nullptr;
    QLabel* roomLinkLabel = nullptr;
    QLabel* webcastPinLabel = nullptr;
    QLabel* webcastLinkLabel = nullptr;
    QLabel* moderatorPinLabel = nullptr;
    QLineEdit* roomPinEdit = nullptr;
    QLineEdit* roomLinkEdit = nullptr;
    QLineEdit* webcastPinEdit = nullptr;
    QLineEdit* webcastLinkEdit = nullptr;
    QLineEdit* moderatorPinEdit = nullptr;
    ZDImageButton* roomLinkRemoveButton = nullptr;
    ZDImageButton* webcastLinkRemoveButton = nullptr;
    ZDImageButton* roomLinkCreateButton = nullptr;
    ZDImageButton* webcastLinkCreateButton = nullptr;
    ZDImageButton* roomLinkCopyButton = nullptr;
    ZDImageButton* webcastLinkCopyButton = nullptr;
    ZDImageButton* cancelButton = nullptr;
    ZDImageButton* saveButton = nullptr;
    QSharedPointer<ZDContact> contact;
    QString savedSettings;
    QString roomEntityID;
    QSharedPointer<ZDIntValidator> pinValidator;
    QPointer<QObject> controllerObject;
};

class ZDMissedCalls : public ZDControlledWindowWidget
{
    Q_OBJECT

public:
    ZDMissedCalls(QWidget* parent, QObject* controller);
    // Fills the list from the settings (an empty or missing text gives one empty row).
    void LoadList();
    QListWidget* ListWidget() const { return listWidget; }
    QPushButton* ClearButton() const { return clearButton; }

public slots:
    void clearMissedCallsList();

signals:
    void SendRequest(ZDRequestResponse* request);

private:
    QListWidget* listWidget = nullptr;
    QPushButton* clearButton = nullptr;
};
