// The room-link screens and the room PIN dialog. The controller makes each once, fills and shows
// it, and connects its SendRequest to its OnRequest; none of them talks to the bridge itself.
//
// ZDRoomLinkAsGuest: an opened room link (portal and room key). Guest mode (a display name),
// user mode (user name and password), already signed in to that portal (only Connect), and the
// authentication-failed mode after a refused sign-in started here. The camera, microphone and
// speaker choices for the connection ("callPref"/"cameraMute", "micMute", "speakerMute") and a
// share on connect. Builds a guest (1051) or user (1052) join, emits it and closes.
//
// ZDRoomLinkPin: the PIN a link join was answered for; the same join again (as guest or as user)
// with the PIN and the choices of the attempt that asked for it. A second answer for the same link
// shows the red prompt. Cancel of a guest link sends one reset.
//
// ZDContactPinEntryWindow: the PIN of a room joined from the contact lists. OK sends the join
// back with action 4 and the PIN; closing the window while it waits sends action 5. The dialog
// owns the join while it waits for the user, and hands it on when it emits it.
//
// The Connect button is a ZDImageButton: the popover button lives in the contacts area, above
// this module. Qt 6: QPropertyAnimation and QParallelAnimationGroup for the mode switch.
#pragma once

#include <QPointer>
#include <QSharedPointer>

#include "source/messages/ZDRequestResponseCall.h"
#include "source/login/ZDLoggingInWindow.h"
#include "source/login/ZDSelectCertificate.h"
#include "source/widgets/ZDWindowWidget.h"

class QCheckBox;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class ZDFancyGuestPlaceHolderLineEdit;
class ZDImageButton;
class ZDImageWidget;
class ZDLoginScreenReturnKeyHandler;
class ZDRequestResponse;
class ZDRequestResponseCallJoinInvite;
class ZDRequestResponseJoinLinkAsUser;

struct ZDRoomLinkAsGuestData
{
    QString portalAddress;
    QString loginIdentity;
    QString userName;
    QString roomKey;
    bool userMode = false;
    bool authFailed = false;
};

class ZDRoomLinkAsGuest : public ZDControlledWindowWidget
{
    Q_OBJECT

public:
    struct Form
    {
        QHBoxLayout* horizontalLayout = nullptr;
        QWidget* Content_GuestLogin = nullptr;
        QLabel* LabelEnterYourName = nullptr;
        ZDFancyGuestPlaceHolderLineEdit* usernameEdit = nullptr;
        QLabel* LabelWelcome = nullptr;
        QLabel* LoginModes = nullptr;
        ZDFancyGuestPlaceHolderLineEdit* passwordEdit = nullptr;
    };

    ZDRoomLinkAsGuest(QWidget* parent, QObject* controller);
    ~ZDRoomLinkAsGuest() override;

    // The link to show: the portal (the window's title), its room key, the identity and user name
    // the login controller keeps, and whether a sign-in started here was refused (keeps the user
    // mode and the password).
    void SetRoomLink(const QString& portal, const QString& roomKey, const QString& loginIdentity, const QString& userName,
                     bool authFailed);
    // The user is signed in to the very portal of the link.
    void SetAlreadyLoggedIn(bool value) { alreadyLoggedIn = value; }
    bool IsAlreadyLoggedIn() const { return alreadyLoggedIn; }
    // The user switches to user mode on a SAML portal: the browser opens the sign-in address and
    // the join as user goes out marked SAML at once.
    void JoinAsSamlUser();
    void LoadMutePreferences();
    void UpdateMuteButtons(bool keepFlags);
    void UpdateModeTexts();
    bool InputsComplete() const;

    const Form& GetForm() const { return *form; }
    const ZDRoomLinkAsGuestData& GetData() const { return *linkData; }
    ZDImageButton* GetConnectButton() const { return connectButton; }
    QCheckBox* GetShareCheckBox() const { return shareCheckBox; }
    ZDImageButton* GetCameraButton() const { return cameraButton; }
    ZDImageButton* GetMicButton() const { return micButton; }
    ZDImageButton* GetSpeakerButton() const { return speakerButton; }
    bool IsCameraMuted() const { return cameraMuted; }
    bool IsMicMuted() const { return micMuted; }
    bool IsSpeakerMuted() const { return speakerMuted; }
    bool IsErrorStyled() const { return errorStyled; }

    // Opens an address in the desktop's browser (tests replace it; null restores it). Only http
    // and https addresses are opened.
    using UrlOpener = bool (*)(const QUrl& url);
    static void SetUrlOpener(UrlOpener opener);

signals:
    void SendRequest(ZDRequestResponse* requestResponse);

public slots:
    void OnJoinClicked();
    void OnJoin(bool withInstantShare);
    void OnJoinAsUser(bool withInstantShare, bool waitForLogin);
    // The join the screen's mode asks for: as the signed-in user, as a user still to sign in, or
    // as a guest.
    void JoinInMode(bool withInstantShare);
    // A user join with the link, the typed credentials and the mute choices.
    ZDRequestResponseJoinLinkAsUser* NewUserJoin() const;
    void OnJoinPlusShare();
    void OnDataChanged();
    void onClickedLoginDetails();
    void OnLoginModesChanged();
    void OnPressedEnter();
    void OnTextEdited(QString string);
    void OnClickMuteCamera();
    void OnClickMuteMic();
    void OnClickMuteSpeaker();
    void OnShareCheckboxClicked();

protected:
    void showEvent(QShowEvent* event) override;
    // Logs "Room-link screen painted" at the first paint after each show.
    void paintEvent(QPaintEvent* event) override;
    void HandleLanguageChanged() override { RetranslateWindow(); }
    void RetranslateWindow();

private:
    void SetUpForm();
    ZDImageButton* MakeMuteButton(const char* objectName, void (ZDRoomLinkAsGuest::*slot)());
    QString Host() const;

    Form* form;
    QSharedPointer<ZDRoomLinkAsGuestData> linkData;
    ZDImageWidget* logo = nullptr;
    ZDImageButton* connectButton = nullptr;
    bool errorStyled = false;
    bool alreadyLoggedIn = false;
    bool cameraMuted = false;
    bool micMuted = false;
    bool speakerMuted = false;
    ZDImageButton* cameraButton = nullptr;
    ZDImageButton* speakerButton = nullptr;
    ZDImageButton* micButton = nullptr;
    QCheckBox* shareCheckBox = nullptr;
    bool paintLogged = false;
};

struct ZDRoomLinkPinData
{
    QString portalAddress;
    QString name;
    QString roomKey;
    bool guest = false;
    bool firstPrompt = true;
};

class ZDRoomLinkPin : public ZDControlledWindowWidget
{
    Q_OBJECT

public:
    struct Form
    {
        QHBoxLayout* horizontalLayout = nullptr;
        QWidget* Content_GuestLogin = nullptr;
        QLabel* pinLabel = nullptr;
        ZDFancyGuestPlaceHolderLineEdit* pinEdit = nullptr;
    };

    ZDRoomLinkPin(QWidget* parent, QObject* controller);
    ~ZDRoomLinkPin() override;

    // The link the PIN is for: portal, room key, the guest's display name or the user name,
    // whether it was a guest join, and the window whose stored place the first prompt takes.
    void SetRoomLink(const QString& portal, const QString& roomKey, const QString& name, bool guest, QWidget* placement);
    // The choices of the join that asked for the PIN (the controller's last link-join choices).
    void SetLinkChoices(bool instantShare, bool muteMicrophone, bool muteCamera, bool muteSpeaker);
    void SetFirstPrompt(bool value) { pinData->firstPrompt = value; }
    bool IsFirstPrompt() const { return pinData->firstPrompt; }

    const Form& GetForm() const { return *form; }
    const ZDRoomLinkPinData& GetData() const { return *pinData; }
    ZDImageButton* GetDoneButton() const { return doneButton; }
    ZDImageButton* GetCancelButton() const { return cancelButton; }
    bool IsErrorStyled() const { return errorStyled; }

signals:
    void SendRequest(ZDRequestResponse* requestResponse);

public slots:
    void OnJoin();
    void OnClose();
    void OnTextEdited(QString string);
    void OnPressedEnter();

protected:
    void showEvent(QShowEvent* event) override;
    void HandleLanguageChanged() override { RetranslateWindow(); }
    void RetranslateWindow();

private:
    Form* form;
    ZDImageButton* cancelButton = nullptr;
    ZDImageButton* doneButton = nullptr;
    QSharedPointer<ZDRoomLinkPinData> pinData;
    bool errorStyled = false;
    bool choices[4] = {false, false, false, false};  // share, microphone, camera, speaker
};

class ZDContactPinEntryWindow : public ZDControlledWindowWidget
{
    Q_OBJECT

public:
    struct Form
    {
        QHBoxLayout* horizontalLayout = nullptr;
        QWidget* ClientArea = nullptr;
        QLabel* pinMessageLabel = nullptr;
        QPushButton* cancelButton = nullptr;
        QPushButton* okButton = nullptr;
        QWidget* Logo80x80 = nullptr;
        QLineEdit* lineEdit = nullptr;
        QLabel* roomPinLabel = nullptr;
    };

    ZDContactPinEntryWindow(QWidget* parent, QObject* controller);
    ~ZDContactPinEntryWindow() override;
    // Loads a join request: the dialog holds it until it emits it.
    void SetRequest(ZDRequestResponseCallJoinInvite* request);
    const ZDRequestResponseCallJoinInvite* GetRequest() const { return request; }
    const Form& GetForm() const { return *form; }
    int GetState() const { return state; }

signals:
    void SendRequest(ZDRequestResponse* requestResponse);

public slots:
    void OnReturnKeyPressed();
    void OnOk();
    void OnCancel();
    void ClearErrors();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    // Hands the request on: it is the receiver's from now on.
    void Emit();

    Form* form;
    QPointer<ZDRequestResponseCallJoinInvite> request;
    bool owned = false;
    ZDLoginScreenReturnKeyHandler* returnKeyFilter = nullptr;
    int state = 0;  // 0 waiting for a PIN, 1 PIN sent, 2 cancelled
    QString lastPromptRoomId;
};
