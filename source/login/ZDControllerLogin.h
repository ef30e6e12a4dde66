// ZDControllerLogin: the sign-in side of the controller. It holds the portal state and runs every
// change of it through one transition step (which decides the logging-in and login windows, the
// tray menu's status and the first contacts request), the data of the current sign-in, the one
// timer of the sign-in roads, the sign-in answers (manual, automatic, external, guest), the
// certificate question, sign-out and the offline road, and the login banner dialog.
//
// GUI thread only; the session strings are read from other threads through the controller, each
// under a read-write lock of its own. Calls into the controller go through ZDLoginHost.
#pragma once

#include <QObject>
#include <QPointer>
#include <QReadWriteLock>
#include <QString>
#include <QTimer>

#include <memory>

#include "source/messages/ZDRequestResponseRoomLink.h"
#include "source/login/ZDLoginDelays.h"
#include "source/login/ZDLoginHost.h"
#include "source/shell/ZDControllerStates.h"

#include <QDialog>
class ZDLoginInfoCache;
class ZDRequestResponseJoinLinkAsUser;

class ZDControllerLogin : public QObject
{
    Q_OBJECT

public:
    // controller: the owning controller; host: its sign-in interface (taken from controller when
    // null).
    explicit ZDControllerLogin(QObject* controller, ZDLoginHost* host = nullptr);
    ~ZDControllerLogin() override;

    // Waits for an automatic sign-in: asks the bridge to repeat one it got before the GUI was
    // ready, shows the logging-in window and arms the fall-back to the login window.
    void Startup();

    ZDControllerPortalState GetPortalState() const { return portalState; }
    // The transition step, logging-in window adjusted.
    void SetPortalState(ZDControllerPortalState state);
    // Portal state 5 or 6.
    bool IsLoggedIn() const;
    // 9 for 5 and 6, 10 for 7 and 8, else 0.
    static AppMenuState::Options MenuStatusFor(ZDControllerPortalState state);
    void ShowLoginWindow(ZDRequestResponseLogin* response, bool userDriven);

    // A sign-in request on its way to the bridge.
    void OnLoginRequest(ZDRequestResponseLogin* request);
    // A join by link that waits for a sign-in: kept (owned) until the sign-in's answer; a new one
    // replaces it.
    void SetPendingLinkRequest(ZDRequestResponseJoinLinkAsUser* request);
    ZDRequestResponseJoinLinkAsUser* GetPendingLinkRequest() const { return pendingLink.get(); }
    // Signs in with a room link's credentials (state 2 without the logging-in window).
    void StartInternalLogin(const QString& userName, const QString& password, const QString& portal, bool fromLoginWindow,
                            bool autoLogin);

    // The answers the controller hands over; each is consumed here.
    void HandleResponseLogin(ZDRequestResponse* response);
    void OnReceivedFirstTimeContacts(ZDRequestResponse* response);
    void HandleResponseGuestLink(ZDRequestResponseJoinLinkAsGuest* response);
    void HandlePortalHistory(ZDRequestResponse* response);

    // Sign-out by the user, and the bridge's signed-out report.
    void OnSignOutRequested();
    void OnSignedOut();
    // Identity and user name become empty.
    void ClearSignInData();
    // Every session string becomes empty.
    void ClearSession();

    ZDLoginInfoCache* GetLoginInfoCache() const;
    QDialog* GetBannerDialog() const { return bannerDialog; }
    ZDRequestResponseLogin* GetPendingLoginResponse() const;
    bool IsFirstContactsReceived() const;

    QString GetLoginIdentity() const;
    void SetLoginIdentity(const QString& value);
    QString GetLastLoggedEntityId() const;
    // A new identifier asks for the first contacts again (200 ms later).
    void SetLastLoggedEntityId(const QString& value);
    QString GetLoggedPortal() const;
    void SetLoggedPortal(const QString& value);
    QString GetLastLoginPortal() const;
    void SetLastLoginPortal(const QString& value);
    QString GetPortalAddress() const { return GetLastLoginPortal(); }
    void SetPortalAddress(const QString& value) { SetLastLoginPortal(value); }
    // The user name of the current sign-in.
    QString GetUserName() const;
    void SetUserName(const QString& value);

    // The portal host of an address: the part after the first "//", else the address.
    static QString PortalHost(const QString& address);

signals:
    void SigSendResponseToLoginWindow(ZDRequestResponse* response);
    void SigPortalStateChanged(ZDControllerPortalState state);
    void SigStartedInternalLogin(QString server, QString user);
    void SigMenuStatusChanged(AppMenuState::Options options);
    void SigShowLoggingIn(bool show);

public slots:
    void OnShowLoginWindowIfNotLoggedIn();
    // After an involuntary sign-out: a box says so while still signed out.
    void OnShowSignedOutIfRequired();
    void OnReattemptFirstContacts();
    void OnBannerAcknowledge();

private:
    void SetPortalState(ZDControllerPortalState state, bool adjustLoggingInWindow);
    bool IsLegalTransition(ZDControllerPortalState from, ZDControllerPortalState to) const;
    void ShowLoggingInWindowIfRequired(ZDControllerPortalState from, ZDControllerPortalState to);
    void HideLoggingInWindow();
    void UpdateMenuStatus();
    void RequestFirstContacts();
    void RestartLoginTimer(int milliseconds);

    bool HandleSslCertificatePrompt(ZDRequestResponseLogin* response);
    void HandleLoginStarted();
    void HandleResponseForAutoLogin(ZDRequestResponseLogin* response);
    void HandleResponseForManualLogin(ZDRequestResponseLogin* response);
    void HandleExternalLogin(ZDRequestResponseLogin* response);
    void HideLoginWindows();
    void StoreLoginData(const ZDRequestResponseLogin* response);
    bool IsPortalChanged(const QString& address) const;
    void DropPendingJoinRequest();
    void HandleOffline();
    // The successful sign-in kept until the first contacts or the banner's acknowledge (owned).
    void KeepLoginResponse(ZDRequestResponseLogin* response);

    bool IsBannersEnabled(const ZDRequestResponseLogin* response) const;
    static bool DoWeAlwaysShowBanner();
    bool ShowLoginBanner(ZDRequestResponseLogin* response);

    QString Read(const QString& value, QReadWriteLock& fieldLock) const;
    void Write(QString& slot, const QString& value, QReadWriteLock& fieldLock);

    QObject* controller;
    ZDLoginHost* host;
    ZDControllerPortalState portalState = ZD_CONTROLLER_PORTAL_STATE_NONE;
    std::unique_ptr<ZDRequestResponseJoinLinkAsUser> pendingLink;

    mutable QReadWriteLock lastLoginPortalLock, userNameLock, entityIdLock, versionCheckLock, identityLock,
        pendingResponseLock, cacheLock, firstContactsLock;
    QString lastLoginPortal;
    QString userName;
    QString lastLoggedEntityId;
    bool loginVersionCheckDone = false;
    QString loggedPortal;
    QString loginIdentity;
    std::unique_ptr<ZDRequestResponseLogin> pendingLoginResponse;
    ZDLoginInfoCache* loginInfoCache = nullptr;
    int firstContactsFailures = 0;
    bool firstContactsReceived = false;
    QTimer loginTimer;
    QPointer<QDialog> bannerDialog;
    // The certificate question is on screen (its own event loop runs): the back end's sign-out
    // report that comes with the refusal must not ready the login window under it.
    bool certificateQuestionOpen = false;
};
