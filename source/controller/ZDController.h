// ZDController: the one object through which the program's windows reach the client library. It
// lives on the GUI thread, owns the settings and login controllers, the bridge and every top-level
// window, keeps the action state (the GUI's view of the call) and passes on the login controller's
// portal state. Every request enters OnRequest, which logs it, handles a few kinds itself, refuses
// a call or join while one is being set up, and forwards the rest to the bridge thread (queued:
// the GUI thread never waits on the bridge). Answers come back through OnPlugInResponse.
#pragma once

#include <QObject>
#include <QDateTime>
#include <QPointer>
#include <QSharedPointer>
#include <QString>
#include <functional>

#include "source/login/ZDLoginHost.h"
#include "source/shell/ZDControllerStates.h"
#include "source/shell/ZDLanguage.h"
#include "source/shell/ZDPlatformServices.h"
#include "source/customization/ZDCustomizationManager.h"
#include "source/settings/ZDSettingsWindows.h"
#include "source/widgets/ZDMessageBox.h"

class QTimer;
class ZDCallStatisticsWindow;
class ZDCallWindow;
class ZDCallWindowShareSlots;
class ZDCheckBoxMessage;
class ZDConfigurationWindow;
class ZDConfigureLogStringWindow;
class ZDContact;
class ZDContactPinEntryWindow;
class ZDDevSettings;
class ZDIncomingCallWindow;
class ZDLoggingInWindow;
class ZDMissedCalls;
class ZDPreferencesWindow;
class ZDProgressWindow;
class ZDRequestResponseLogin;
class ZDRoomDetailsWindow;
class ZDRoomLinkAsGuest;
class ZDRoomLinkPin;
class ZDSelectCertificate;
class ZDWebProxyWindow;
class ZDControllerLogin;
class ZDControllerSettings;
class ZDFavoritesWindow;
class ZDLoginWindow;
class ZDMessageBox;
class ZDRequestResponse;
class ZDRequestResponseBuddyList;
class ZDRequestResponseCallJoinInvite;
class ZDRequestResponseGetOrUpdateConfiguration;
class ZDRequestResponseJoinLinkAsGuest;
class ZDRequestResponseJoinLinkAsUser;
class ZDRequestResponseSoftwareUpdate;
class ZDRequestResponsePromptForRoomLink;
class ZDWorkingIndicationAndCancelWindow;
class ZDKioskDeviceWarningWindow;
class ZDStatusWindow;
class ZDZivraClientPlugIn;


// Every fixed delay of the controller, in milliseconds, in one table a test may shorten (before
// it builds a controller).
struct ZDControllerDelays
{
    int minuteMs = 60000;           // the join time-out's unit ("TransitionalTimeouts" minutes, else 1)
    int favoritesAfterLeaveMs = 800;
    int deferredMessageMs = 10;
    int networkLossWarningMs = 10000;  // from a lost back end to the network-loss warning
    int wakeUpMs = 5000;               // from a resume to the end of "restoring from sleep"
    int kioskWarningMs = 6000;         // from a device lost in kiosk mode to its warning
    int startInstallMs = 1000;         // from a completed installer download to its start
};
ZDControllerDelays& ZDGetControllerDelays();

class ZDController : public QObject, public ZDISystemEventReceiver, public ZDLoginHost
{
    Q_OBJECT
    Q_PROPERTY(int actionState READ GetActionStateValue)
    Q_PROPERTY(int portalState READ GetPortalStateValue)
    Q_PROPERTY(int language READ GetLanguageValue)
    // Read by the favorites window (its title, typed addresses with the portal's dialling prefix).
    Q_PROPERTY(QString loginIdentity READ GetLoginIdentity)
    Q_PROPERTY(QString portalAddress READ GetPortalAddress)
    Q_PROPERTY(QString portalPrefix READ GetPortalInfoText)
    // Read by the favorites window's invitations (the own entity) and its update prompt.
    Q_PROPERTY(QString loggedEntityId READ GetLastLoggedEntityId)
    Q_PROPERTY(QString updateDownloadUrl READ GetPortalDownloadAddress)
    Q_PROPERTY(QString offeredVersion READ GetPortalVersionDotted)
    Q_PROPERTY(QString portalVersionText READ GetPortalVersionText)

public:
    // Builds the settings and login controllers, the join timer and the bridge (which starts the
    // client library: a failed start throws ZDGUIException out of here) and the call window.
    explicit ZDController(QObject* parent);
    ~ZDController() override;

    // Once, from the application's set-up: the first configuration, room-link and portal-history
    // requests, the login controller's start, the trusted certificates, a pending guest link.
    void StartUp();
    void SetActionState(ZDControllerActionState state);
    ZDControllerActionState GetActionState() const { return actionState; }
    ZDControllerPortalState GetPortalState() const;
    ZDLanguage GetLanguage() const { return language; }
    void SetLanguage(ZDLanguage value) { language = value; }
    bool IsInCall() const { return ZDIsInCallState(actionState); }
    bool IsLoggedIn() const;
    bool IsSignedInOrRecovering() const;
    bool IsExternalOrRecovering() const;

    QString GetLoginIdentity() const;
    QString GetLastLoggedEntityId() const;
    QString GetLoggedPortal() const;
    QString GetPortalAddress() const;
    QString GetVersionTag() const { return versionTag; }
    QString GetCurrentRoomId() const { return currentRoomId; }
    int GetJoinTimeoutMs() const;

    ZDControllerLogin* GetLoginController() const { return loginController; }
    ZDZivraClientPlugIn* GetBridge() const { return bridge; }
    ZDLoginWindow* GetLoginWindow() const;
    ZDFavoritesWindow* GetFavoritesWindow() const;
    ZDCallWindow* GetCallWindow() const;
    ZDContactPinEntryWindow* GetPinEntryWindow() const;
    ZDConfigurationWindow* GetConfigurationWindow() const;
    ZDIncomingCallWindow* GetIncomingCallWindow() const;
    ZDLoggingInWindow* GetLoggingInWindow() const;
    ZDRoomLinkAsGuest* GetRoomLinkWindow() const;
    ZDRoomLinkPin* GetRoomLinkPinWindow() const;
    ZDWebProxyWindow* GetWebProxyWindow() const;
    ZDProgressWindow* GetProgressWindow() const;
    // The embedded browser of the SAML sign-in, while it exists.
    QWidget* GetSamlWindow() const;

    // Windows the login controller and the answers ask for.
    void ShowLoginWindow(ZDRequestResponseLogin* response, bool userDriven);
    void HideLoginWindow();
    void CloseSamlWindow();
    void ShowSamlWindow(ZDCustomizationManagerDefs::SamlUrl_ url, bool forceNew);
    void ShowLoggingInWindow();
    void HideLoggingInWindow();
    // Takes the request.
    void ShowSelectCertificate(ZDRequestResponseLogin* request);
    void ShowMissedCallsWindow();
    void ShowFavoritesWindow(ZDRequestResponseLogin* response, bool respectUserClose);
    void ShowFavoritesWindowForeground(bool force);
    void DeleteFavoritesWindows();
    void ShowIncomingCallWindow(const QString& callerName, bool isDirect);
    // An incoming call's notification (1014): kind 1 rings, kind 2 ended, reasons 3 and 4 the
    // caller cancelled or it timed out; the object is freed.
    void HandleIncomingCallRequest(ZDRequestResponse* request);
    void ShowProgressWindow(const QString& title);
    void ShowCallWindow();
    void BringToCallWindow();
    void SetLoginIdentity(const QString& identity);
    bool IsFavoritesTitleCurrent() const { return favoritesTitleCurrent; }
    // Lets the SAML browser pass a TLS error (tests only; the program never sets it).
    static void SetSamlCertificateErrorsFatal(bool fatal);
    ZDWorkingIndicationAndCancelWindow* GetJoiningWindow() const;
    bool IsNetworkLossWarningShown() const { return networkLossWarningShown; }
    ZDStatusWindow* GetStatusWindow() const;
    ZDKioskDeviceWarningWindow* GetKioskWarning() const;
    ZDKioskDeviceWarningWindow* GetNetworkLossWarning() const;
    // Without a tray the login window minimises instead of hiding, and keeps Quit in its menu.
    void SetTrayPresent(bool present);
    // Whether a name is one of the presentation applications ("Microsoft PowerPoint", "Keynote"),
    // with slideShow also the slide-show window's "PowerPoint Slide Show " (trailing blank
    // included). The window-change watcher asks it, without slideShow, while the controller is.
    bool IsPresentationApplication(const QString& name, bool slideShow) const;
    // Where the software update saved the installer it downloaded.
    void SetDownloadedInstallerPath(const QString& path) { downloadedInstallerPath = path; }
    QString GetDownloadedInstallerPath() const { return downloadedInstallerPath; }
    // The software update (ZDControllerUpdate.cpp). After a sign-in: an automatic check.
    void CheckVersionAtLogin();
    // At the end of a call: an automatic check while signed in, unless one was made less than 24
    // hours ago (the last check time is the controller's construction on ZDRequestResponse::Now).
    void CheckVersionAtCallEnd();
    bool DidWeCheckUpgradeRecently() const;
    // Keeps the update window (guarded); an earlier one still open is deleted.
    void SetSoftwareUpdateWindow(QObject* window);
    QObject* GetSoftwareUpdateWindow() const { return softwareUpdateWindow; }
    // What the last good version answer said: the dotted portal version, the download address.
    QString GetPortalVersionDotted() const { return portalVersionDotted; }
    QString GetPortalDownloadAddress() const { return portalDownloadAddress; }
    QString GetPortalVersionText() const { return portalVersionReceived; }
    // The update window for an offer the favorites window found newer (its Not Now goes back to
    // that window).
    void ShowFavoritesUpdateWindow(const QString& offeredVersion, const QString& downloadUrl, bool newer, bool answering);
    // Sleep and resume; the conference and sign-in reactions come with the session events.
    void ZDIEventNotification(ZDISystemEventReceiverDefs::Notification_ notification) override;

    // Tests: sees every request the controller sends to the bridge, before the bridge has it.
    using RequestObserver = std::function<void(const ZDRequestResponse*)>;
    static void SetRequestObserver(RequestObserver observer);
    // Tests: sees every answer OnPlugInResponse receives, before it is handled.
    using ResponseObserver = std::function<void(const ZDRequestResponse*)>;
    static void SetResponseObserver(ResponseObserver observer);
    // Tests: told where OnPlugInResponse hands each object ("call window", "login controller",
    // "unprocessed", ...), before it is handed on.
    using ConsumerObserver = std::function<void(const QString& consumer, const ZDRequestResponse*)>;
    static void SetConsumerObserver(ConsumerObserver observer);

    // What the answers taught the controller.
    QString GetOwnAttendeeId() const { return ownAttendeeId; }
    bool GetAutoAnswer() const { return autoAnswer; }
    QString GetPortalInfoText() const { return portalInfoText; }
    bool IsWebProxyEnabled() const { return webProxy.enabled; }

signals:
    void SendRequest(ZDRequestResponse* request);
    // One per window that answers reach: each is connected to that window's OnResponse when the
    // window is made, and the window frees the object.
    void SigSendResponseToLoginWindow(ZDRequestResponse* response);
    void SendCallWindowResponse(ZDRequestResponse* response);
    void SendfavoritesWindowResponse(ZDRequestResponse* response);
    void SendConfigurationWindowResponse(ZDRequestResponse* response);
    void SendStatisticsWindowResponse(ZDRequestResponse* response);
    void SendStatusMessage(ZDRequestResponse* response);
    void SendWebProxyMessage(ZDRequestResponse* response);
    void SendRoomDetailsWindowResponse(ZDRequestResponse* response);
    void SendConfigureLogFilterWindowResponse(ZDRequestResponse* response);
    void RefreshDeviceList();
    void Terminate();
    void SigMenuStatusChanged(AppMenuState::Options options);
    void StartTrayIconLoginAnimation();
    void StopTrayIconLoginAnimation();
    void SigStartedInternalLogin(QString server, QString user);
    void FrameworkResize(uint width, uint height);
    void SigPortalStateChanged(ZDControllerPortalState state);
    void ActionStateChanged(ZDControllerActionState state);
    void RoomLockStateChanged(int state);
    void LanguageRequired(ZDLanguage language);
    void LanguageChanged(ZDLanguage language);
    void CheckForUpdates(bool isManualCheck);
    void CloseApp();
    void KeyPressedOnVideoRenderWindow();
    void VideoWindowKey(int key, bool down);
    void hideToolBars();
    void hideToolBarsOnContacts();
    void RefreshContact(ZDContact* contact);
    void SendProgressWindowUpdate(int percent);
    void HideProgressWindow(int reason);

public slots:
    void OnShowLoginWindow();
    void OnShowConfigurationWindow();
    void OnShowPreferencesWindow();
    void OnShowConfigurationWindowWithDevices();
    void OnShowConfigurationWindowWithAbout();
    void OnShowStatisticsWindow();
    void showConfigurationInCall();
    void OnLoggingEvent(ZDLoggingOperation operation);
    void OnWebProxyWindowDone(ZDRequestResponse* request);
    void OnShowContactDetail(ZDContact* contact);
    void OnInformContactSelectionChanged(ZDContact* contact);
    void OnShowMessageBox(QString text);
    void OnShowMessageBoxSlot();
    void OnShowCheckedMessage(ZDCheckBoxMessageDefs::Operation operation, QString text, QString checkText,
                              ZDRequestResponse* request);
    void OnShowLoggingIn(bool doIShow);
    void OnProgressCancelled();
    void OnConferenceFullScreenMode(bool) {}
    void OnShowFavoritesWindow();
    void OnShowFavoritesWindowAndForceForeground();
    void OnStartConference();
    void OnCheckForUpdate(bool isManualCheck);
    void OnCheckForUpdate();
    // The update window's Install: the progress window, then the download into the private
    // update folder (ZDUpdateFolder).
    void OnUpdateStartDownload(bool isGuest);
    // The update window's Not Now, and a check that lets a waiting guest link go: with isGuest
    // the link stored in "LinkOnRestart" is forwarded (marked as checked) and the setting emptied.
    void OnSkipUpdate(bool isGuest);
    void OnRequest(ZDRequestResponse* request);
    void OnPlugInResponse(ZDRequestResponse* response);
    // The customization's one-time values, handed to the settings controller (-1: sharing unchanged).
    void ApplyOneTimeSettings(bool removeRunAtStartup, const QString& webProxyPassword, int enableAppShares);
    void OnReceivedFirstTimeContacts(ZDRequestResponse* contacts);
    void OnTriggerNetworkLossWindow();
    void OnSignOutRequested();
    void OnSignedOut();
    void OnConferenceForming(int numSteps);
    void OnConferenceProgressing();
    void OnConferenceActive(QString conferenceIndication, bool canControlMeeting);
    void OnConferenceActiveAfterRetry(QString conferenceIndication);
    void OnConferenceEnded(bool deliberateHangupByOtherParty);
    void OnCallStateIdle();
    void OnServerSignOut();
    void OnLanguageChanged(ZDLanguage language);
    void OnNetworkConnectivityWarningDismiss();
    void OnWakeUpFromSleepDelay();
    void OnDestroyCallWindow();
    void OnKioskWarningButtonClicked();
    void OnManageAccount();
    void OnShutdownStart();
    // The software update's installer start, a second after its download completed: the
    // downloaded installer runs only when its signature passes, and the program then quits for
    // it; otherwise the user is told, and the program goes on.
    void OnStartInstall();
    void OnReadyToQuit();
    void InitializeCallWindow();
    void OnJoinConferenceCancel();
    void OnPortalStateChanged(ZDControllerPortalState state);
    void OnMenuStatusChanged(AppMenuState::Options options);
    void OnAutoLogInStarted(QString server, QString user);
    void OnRetainLastLoggedEntityID(QString entityId);
    void OnKeyPressedOnVideoRenderWindow();

private:
    int GetActionStateValue() const { return actionState; }
    int GetPortalStateValue() const { return GetPortalState(); }
    // What the sign-in side asks of the controller.
    void LoginHostOnRequest(ZDRequestResponse* request) override { OnRequest(request); }
    void LoginHostSendRequest(ZDRequestResponse* request) override { emit SendRequest(request); }
    void LoginHostShowLoginWindow(ZDRequestResponseLogin* response, bool userDriven) override;
    ZDLoginWindow* LoginHostLoginWindow() const override;
    void LoginHostSendResponseToLoginWindow(ZDRequestResponse* response) override;
    void LoginHostSetLoginIdentity(const QString& identity) override { SetLoginIdentity(identity); }
    int LoginHostActionState() const override { return actionState; }
    void LoginHostSetActionState(int state) override { SetActionState(ZDControllerActionState(state)); }
    void LoginHostCheckVersionAtLogin() override;
    void LoginHostStartTrayAnimation() override { emit StartTrayIconLoginAnimation(); }
    void LoginHostStopTrayAnimation() override { emit StopTrayIconLoginAnimation(); }
    void LoginHostShowWebProxyWindow(ZDRequestResponse* response) override { ShowWebProxyWindow(response); }
    void LoginHostShowRoomLinkAsGuest(ZDRequestResponsePromptForRoomLink* prompt) override;
    void LoginHostHideRoomLinkAsGuest() override;
    void LoginHostCloseSamlWindow() override { CloseSamlWindow(); }
    void LoginHostCloseSignedInWindows(bool signedOut) override;
    void LoginHostShowFavoritesWindow(ZDRequestResponseLogin* response) override;
    ZDLoginInfoCache* LoginHostLoginInfoCache() const override;
    void LoginHostSetUserName(const QString& userName) override;
    int GetLanguageValue() const { return language; }
    ZDControllerActionState SignedInOrIdle() const;
    void HandleCallJoinInvite(ZDRequestResponseCallJoinInvite* request);
    void HandleJoinLinkAsGuest(ZDRequestResponseJoinLinkAsGuest* request);
    void CopyInstantShare(bool share, bool microphone, bool camera, bool speaker);
    void ShowPinEntryWindow(ZDRequestResponseCallJoinInvite* request);
    void CheckVersionForGuest(ZDRequestResponseJoinLinkAsGuest* request);
    void SubmitPendingGuestLink();
    void LoadTrustedCertificates();
    // Response dispatch: each hands the object on or frees it.
    template <typename Signal>
    void Deliver(const char* consumer, Signal signal, ZDRequestResponse* response);
    void NoteConsumer(const QString& consumer, const ZDRequestResponse* response);
    void Unprocessed(ZDRequestResponse* response);
    void DispatchCallJoinInvite(ZDRequestResponseCallJoinInvite* response);
    void DispatchConfiguration(ZDRequestResponseGetOrUpdateConfiguration* response);
    void DispatchConferenceInfo(ZDRequestResponse* response);
    void DispatchRoomLock(ZDRequestResponse* response);
    void DispatchJoinLinkAsGuest(ZDRequestResponseJoinLinkAsGuest* response);
    void DispatchJoinLinkAsUser(ZDRequestResponseJoinLinkAsUser* response);
    void DispatchRoomLinkPrompt(ZDRequestResponsePromptForRoomLink* response);
    void DispatchBackendConnectivity(ZDRequestResponse* response);
    void TakeOwnAttendeeId(const ZDRequestResponse* response);
    void ResetLastConference();
    void HidePinEntryWindow();
    // A modal box with one OK button; returns when the user closed it.
    void RunMessageBox(const QString& text);
    void ShowStatusWindow(ZDRequestResponse* response);
    void ShowConfigurationWindow();
    void ShowConfigurationWindowAt(int section);
    void ShowStatisticsWindow();
    void ShowConfigureLogFilterWindow();
    void ShowDevSettingsWindow();
    void RaiseMessageBoxes();
    static void BringUp(QWidget* window);
    static void BringUpNormal(QWidget* window);
    void ShowRoomLinkWindow(ZDRequestResponsePromptForRoomLink* prompt, bool samePortal);
    void ShowRoomLinkPinWindow(ZDRequestResponsePromptForRoomLink* prompt, const QString& userName);
    void ShowWebProxyWindow(ZDRequestResponse* response);
    void ShowKioskDeviceLostWarning(ZDRequestResponse* response);
    void HideKioskDeviceLostWarning();
    void HandleUpdateResponse(ZDRequestResponse* response);
    void ShowSoftwareUpdateWindow(ZDRequestResponseSoftwareUpdate* response);
    void ForwardStoredGuestLink();
    // Checks the installer's signature (always) and starts it; true when it was started.
    bool InstallUpdate(const QString& path);

    ZDLanguage language = ZD_LANGUAGE_EN;
    QPointer<ZDLoginWindow> loginWindow;
    QPointer<ZDFavoritesWindow> favoritesWindow;
    QPointer<ZDCallWindow> callWindow;
    QPointer<ZDContactPinEntryWindow> pinEntryWindow;
    QPointer<ZDConfigurationWindow> configurationWindow;
    QPointer<ZDPreferencesWindow> preferencesWindow;
    QPointer<ZDCallStatisticsWindow> statisticsWindow;
    QPointer<ZDConfigureLogStringWindow> logFilterWindow;
    QPointer<ZDDevSettings> devSettingsWindow;
    QPointer<ZDWebProxyWindow> webProxyWindow;
    QPointer<ZDRoomDetailsWindow> roomDetailsWindow;
    QPointer<ZDRoomLinkAsGuest> roomLinkWindow;
    QPointer<ZDRoomLinkPin> roomLinkPinWindow;
    QPointer<ZDIncomingCallWindow> incomingCallWindow;
    QPointer<ZDLoggingInWindow> loggingInWindow;
    QPointer<ZDProgressWindow> progressWindow;
    QString downloadedInstallerPath;
    // The software update's state.
    QString updateDownloadAddress;
    QString portalDownloadAddress;
    QString portalVersionReceived;
    QString portalVersionDotted;
    QDateTime lastUpdateCheck;
    bool manualUpdateCheck = false;
    int lastDownloadPercent = -1;  // the last progress logged
    QPointer<QObject> softwareUpdateWindow;
    QPointer<QWidget> samlWindow;
    QSharedPointer<ZDSelectCertificate> selectCertificateWindow;
    QSharedPointer<ZDMissedCalls> missedCallsWindow;
    QSharedPointer<ZDCheckBoxMessage> checkBoxMessage;
    // The second message box (deferred messages from the call window) and its text.
    QPointer<ZDMessageBox> deferredMessageBox;
    QString deferredMessageText;
    QString versionTag;
    QString currentRoomId;
    bool favoritesTitleCurrent = true;
    ZDZivraClientPlugIn* bridge = nullptr;
    ZDControllerActionState actionState = ZD_CONTROLLER_ACTION_STATE_IDLE_SIGNED_OUT;
    ZDControllerLogin* loginController = nullptr;
    ZDControllerSettings* settingsController = nullptr;
    QSharedPointer<QTimer> joinTimer;
    bool trayPresent = true;
    bool destroying = false;
    // Instant-share options of the last join or link: share the screen, mute microphone, camera, speaker.
    bool instantShare[4] = {false, false, false, false};
    QString ownAttendeeId;
    bool autoAnswer = false;
    QString portalInfoText;
    // The first contacts while the login controller handles them (not owned).
    const ZDRequestResponseBuddyList* firstContacts = nullptr;
    struct
    {
        bool enabled = false;
        QString host;
        int port = 0;
        QString userName;
        QString password;
    } webProxy;
    bool networkLossWarningShown = false;
    QPointer<ZDWorkingIndicationAndCancelWindow> joiningWindow;
    QPointer<ZDStatusWindow> statusWindow;
    QPointer<ZDKioskDeviceWarningWindow> kioskWarning;
    QPointer<ZDKioskDeviceWarningWindow> networkLossWarning;
    QPointer<QTimer> wakeUpTimer;
    ZDControllerPortalState portalBeforeSleep = ZD_CONTROLLER_PORTAL_STATE_NONE;
    // A start-my-conference request waits for its answer.
    bool startConferencePending = false;
    // The call window's share-source slots (the last share list, the multi-application share),
    // installed as the call-window controls' host while the controller exists.
    QSharedPointer<ZDCallWindowShareSlots> shareSlots;
};
