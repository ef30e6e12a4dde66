/*
 * Routes requests and answers between the application's windows and the bridge, which works on its
 * own thread, and keeps the action state of the current call or join. Requests enter at OnRequest,
 * which may turn them over to the sign-in side, the settings side or a dialog before SendRequest
 * passes them to the bridge. Answers arrive at OnPlugInResponse, which picks a receiver by type.
 * Both travel as raw pointers, so whoever takes one last has to free it. Many windows are made on
 * first use and wired by signals. StartUp needs a fully built controller, and the destructor stops
 * the bridge before the windows go.
 */
#include "source/controller/ZDController.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDateTime>
#include <QDesktopServices>
#include <QMetaMethod>
#include <QSet>
#include <QUrl>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTimer>
#include <mutex>

#include "source/controller/ZDSamlBrowser.h"
#include "source/messages/ZDBridgeTexts.h"
#include "source/messages/ZDRequestResponseCall.h"
#include "source/messages/ZDRequestResponseConfiguration.h"
#include "source/messages/ZDRequestResponseInCall.h"
#include "source/messages/ZDRequestResponseMedia.h"
#include "source/messages/ZDRequestResponseRoomLink.h"
#include "source/messages/ZDRequestResponseSignIn.h"
#include "source/bridge/ZDZivraClientPlugIn.h"
#include "source/call/ZDCallWindow.h"
#include "source/call/ZDIncomingCallWindow.h"
#include "source/callstatus/ZDCallStatisticsWindow.h"
#include "source/callwindow/ZDCallWindowControlsHost.h"
#include "source/contacts/ZDRoomDetailsWindow.h"
#include "source/login/ZDRoomLinkWindows.h"
#include "source/os/ZDCertificateManager.h"
#include "source/os/ZDDesktopHelpers.h"
#include "source/os/ZDScreenAppShareManager.h"
#include <QAuthenticator>
#include <QNetworkProxy>
#include "source/contacts/ZDFavoritesWindow.h"
#include "source/customization/ZDCustomizationManager.h"
#include "source/login/ZDControllerLogin.h"
#include "source/login/ZDLoginWindow.h"
#include "source/settings/ZDControllerSettings.h"
#include "source/shell/ZDThreadSanitizer.h"
#include "source/shell/ZDLog.h"
#include "source/shell/ZDSettings.h"
#include "source/shell/ZDLanguage.h"
#include "source/controller/ZDStatusWindow.h"
#include "source/shell/ZDTranslation.h"
#include "source/widgets/ZDAlertWindows.h"
#include "source/settings/ZDSoftwareUpdateWindow.h"
#include "source/widgets/ZDMessageBox.h"
#include "source/widgets/ZDWorkingIndicationAndCancelWindow.h"

namespace {

// One mutex guards all three observer slots. Observers are called while it is held and it is not
// recursive, so an observer must not call a setter or anything that ends in NoteConsumer: its
// thread would wait for itself.
std::mutex& ObserverLock()
{
    static std::mutex lock;
    return lock;
}

// Returned by reference so that the setter can replace the stored function in place. Use it only
// with ObserverLock held. It starts empty, which is why the caller tests it before the call.
ZDController::ResponseObserver& Observer()
{
    static ZDController::ResponseObserver observer;
    return observer;
}

ZDController::RequestObserver& Requests()
{
    static ZDController::RequestObserver observer;
    return observer;
}

ZDController::ConsumerObserver& Consumers()
{
    static ZDController::ConsumerObserver observer;
    return observer;
}

}  // namespace

// One changeable instance for the whole process. A changed delay counts for timers started
// afterwards, but the join timer's interval is worked out in the controller's constructor, so
// minuteMs has to be set before the controller is made.
ZDControllerDelays& ZDGetControllerDelays()
{
    static ZDControllerDelays delays;
    return delays;
}

// An empty function switches observing off. Calls to the observer hold the same lock, so once this
// returns the previous observer is no longer running and what it captured may go.
void ZDController::SetResponseObserver(ResponseObserver observer)
{
    std::lock_guard<std::mutex> guard(ObserverLock());
    Observer() = std::move(observer);
}

void ZDController::SetRequestObserver(RequestObserver observer)
{
    std::lock_guard<std::mutex> guard(ObserverLock());
    Requests() = std::move(observer);
}

void ZDController::SetConsumerObserver(ConsumerObserver observer)
{
    std::lock_guard<std::mutex> guard(ObserverLock());
    Consumers() = std::move(observer);
}

// Tells the observer which receiver a message is about to go to. It has to be called before the
// message is handed over or deleted, because the observer gets the bare pointer and may read it.
void ZDController::NoteConsumer(const QString& consumer, const ZDRequestResponse* response)
{
    std::lock_guard<std::mutex> guard(ObserverLock());
    if (Consumers())
        Consumers()(consumer, response);
}

// The order matters: the settings and login controllers come first because the connections below
// name them, the bridge is started only after its signals are connected, and the call window comes
// last because it registers its video area with the running bridge.
ZDController::ZDController(QObject* parent) : QObject(parent)
{
    // A signal that crosses threads is queued, and Qt must know its argument types by name to copy
    // them into the event. Without these registrations Qt would drop such a call with a warning.
    qRegisterMetaType<ZDControllerActionState>("ZDControllerActionState");
    qRegisterMetaType<ZDControllerPortalState>("ZDControllerPortalState");
    qRegisterMetaType<ZDLanguage>("ZDLanguage");
    qRegisterMetaType<ZDRequestResponse*>("ZDRequestResponse*");
    // Without a parent: it lives on its own thread, and is stopped first at the end.
    settingsController = new ZDControllerSettings(this, nullptr);
    loginController = new ZDControllerLogin(this);
    loginController->ClearSession();
    // Contacts ask who is signed in (the own room, owned rooms) on the bridge thread and the GUI
    // thread; the login controller answers with copies taken under its lock.
    ZDContact::SetSignedInUser({[this] { return GetLastLoggedEntityId(); }, [this] { return GetLoginIdentity(); }});

    const QVariant timeouts = ZDSettingsReadValue(QStringLiteral("general"), QStringLiteral("TransitionalTimeouts"));
    // A missing setting means one minute. With minuteMs at 60000, a stored 3 gives a join timeout
    // of 180000 ms.
    const int minutes = timeouts.isValid() ? timeouts.toInt() : 1;
    joinTimer.reset(new QTimer);
    joinTimer->setSingleShot(true);
    joinTimer->setInterval(minutes * ZDGetControllerDelays().minuteMs);
    // The timeout runs the same slot as the joining window's button, so an expired join and one
    // the user cancels end in the same way.
    connect(joinTimer.data(), &QTimer::timeout, this, &ZDController::OnJoinConferenceCancel);

    // A window about to be shared is brought to the front by the desktop's X11 helper.
    ZDZivraClientPlugIn::SetWindowSwitcher([](uint32_t window) {
        ZDSwitchToWindow(window);
        return true;
    });
    // The bridge's connections are made before its thread and the client library start (below).
    bridge = new ZDZivraClientPlugIn(ZDZivraClientPlugIn::StartLater);

    // Made before the bridge's connection, so an observer sees a request before the bridge
    // thread may free it.
    connect(this, &ZDController::SendRequest, this, [](ZDRequestResponse* request) {
        // Handed to the bridge thread through Qt's queue, which ThreadSanitizer cannot see.
        ZD_TSAN_RELEASE(request);
        std::lock_guard<std::mutex> guard(ObserverLock());
        if (Requests())
            Requests()(request);
    }, Qt::DirectConnection);
    // The bridge handles this on its own thread, so the emit returns before the request is dealt
    // with. Code that emits SendRequest must not touch the request afterwards, as the bridge
    // thread may already have changed or freed it.
    connect(this, &ZDController::SendRequest, bridge, &ZDZCPBase::OnIncomingRequest);
    connect(bridge, &ZDZCPBase::SendPlugInResponse, this, &ZDController::OnPlugInResponse);
    connect(bridge, &ZDZivraClientPlugIn::KeyPressedOnVideoRenderWindow, this, &ZDController::OnKeyPressedOnVideoRenderWindow);
    connect(bridge, &ZDZivraClientPlugIn::VideoWindowKey, this, &ZDController::VideoWindowKey);
    connect(bridge, &ZDZCPBase::RetainLoggedEntityID, this, &ZDController::OnRetainLastLoggedEntityID);
    connect(bridge, &ZDZCPBase::SendPlugInRequest, this, &ZDController::OnRequest);
    // The bridge thread waits until the joining window is up.
    connect(bridge, &ZDZCPBase::ConferenceForming, this, &ZDController::OnConferenceForming, Qt::BlockingQueuedConnection);
    connect(bridge, &ZDZCPBase::ConferenceProgressing, this, &ZDController::OnConferenceProgressing);
    connect(bridge, &ZDZCPBase::ConferenceActive, this, &ZDController::OnConferenceActive);
    connect(bridge, &ZDZCPBase::ConferenceActiveAfterRetry, this, &ZDController::OnConferenceActiveAfterRetry);
    connect(bridge, &ZDZCPBase::ConferenceEnded, this, &ZDController::OnConferenceEnded);
    connect(bridge, &ZDZCPBase::SignedOut, this, &ZDController::OnSignedOut);
    connect(bridge, &ZDZCPBase::ServerSignOut, this, &ZDController::OnServerSignOut);
    connect(bridge, &ZDZivraClientPlugIn::IdleCallState, this, &ZDController::OnCallStateIdle);
    connect(this, &ZDController::CloseApp, QCoreApplication::instance(), &QCoreApplication::quit);
    connect(settingsController, &ZDControllerSettings::SendRequest, this, &ZDController::OnRequest);
    connect(loginController, &ZDControllerLogin::SigPortalStateChanged, this, &ZDController::OnPortalStateChanged);
    connect(loginController, &ZDControllerLogin::SigStartedInternalLogin, this, &ZDController::OnAutoLogInStarted);
    connect(loginController, &ZDControllerLogin::SigMenuStatusChanged, this, &ZDController::OnMenuStatusChanged);
    connect(loginController, &ZDControllerLogin::SigShowLoggingIn, this, &ZDController::OnShowLoggingIn);

    // Starts the bridge thread and the client library; a failed start throws from here.
    try {
        bridge->StartBridge();
    } catch (...) {
        // The destructor does not run for an object whose constructor throws, so the bridge has to
        // be deleted here before the exception goes on.
        delete bridge;
        bridge = nullptr;
        throw;
    }
    // After the start, because the new window hands its video area to the bridge at once.
    InitializeCallWindow();

    // The parts join to TAG_ZD_3_6_16_0002. The last one is text, so that its leading zeros stay.
    versionTag = QStringLiteral("TAG_ZD_%1_%2_%3_%4").arg(3).arg(6).arg(16).arg(QStringLiteral("0002"));
    lastUpdateCheck = ZDRequestResponse::Now();
    // True means that the favorites window's title needs no update. ShowFavoritesWindow clears it
    // when the window comes up before the identity is known, and SetLoginIdentity then redoes the
    // title and sets it again.
    favoritesTitleCurrent = true;
    // The window that comes to the front during a share counts as preselected when it is a
    // presentation application.
    ZDWindowChangeWatcher::SetPreselectedCheck([this](const QString& name) { return IsPresentationApplication(name, false); });
    shareSlots = QSharedPointer<ZDCallWindowShareSlots>::create([this] { BringToCallWindow(); });
    // Installed as the process-wide host. The destructor takes it out only if it is still the
    // current one, so that a host installed later by someone else stays.
    ZDCallWindowControlsHost::Install(shareSlots.data());
}

// Names are compared whole and with their case. The slide-show entry ends in a space, so
// "PowerPoint Slide Show " matches and the same text without the space does not.
bool ZDController::IsPresentationApplication(const QString& name, bool slideShow) const
{
    static const QSet<QString> presentations = {QStringLiteral("Microsoft PowerPoint"), QStringLiteral("Keynote")};
    static const QSet<QString> slideShows = {QStringLiteral("PowerPoint Slide Show "), QStringLiteral("Microsoft PowerPoint"),
                                             QStringLiteral("Keynote")};
    return (slideShow ? slideShows : presentations).contains(name);
}

ZDController::~ZDController()
{
    // The callbacks handed to other classes capture this object, so they are withdrawn before
    // anything they use is taken apart.
    ZDWindowChangeWatcher::SetPreselectedCheck(nullptr);
    if (ZDCallWindowControlsHost::Current() == shareSlots.data())
        ZDCallWindowControlsHost::Install(nullptr);
    // An empty pair replaces the two functions that ask the login controller, so contacts that
    // outlive the controller do not call into it.
    ZDContact::SetSignedInUser({});
    ZDPlatformServices().InstallSystemEventReceiver(nullptr);
    joinTimer->stop();
    // Its worker hands nothing on any more; what it already handed on is freed below.
    delete settingsController;
    settingsController = nullptr;
    if (bridge) {
        ZD_LOG(ZD_LOG_INFO, QStringLiteral("BEFRRE delete"));
        // The bridge's destructor stops the library, lets the events already queued on its
        // thread run and joins the thread.
        delete bridge;
        bridge = nullptr;
        ZD_LOG(ZD_LOG_INFO, QStringLiteral("after delete"));
    }
    // Answers the bridge sent before it stopped still wait in the queue: each is freed here,
    // unprocessed, instead of being dropped with this object.
    destroying = true;
    // Runs the queued calls whose receiver is this controller. The bridge must be gone by now or
    // it could queue more, and the windows must still be there, since other queued slots than the
    // two that free messages may touch them.
    QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
    // Deleting a null pointer does nothing, so windows that were not opened need no test.
    delete loginWindow;
    delete favoritesWindow;
    delete callWindow;
    delete pinEntryWindow;
    delete joiningWindow;
    delete wakeUpTimer;
    delete statusWindow;
    delete kioskWarning;
    delete networkLossWarning;
    delete configurationWindow;
    delete preferencesWindow;
    delete statisticsWindow;
    delete logFilterWindow;
    delete devSettingsWindow;
    delete webProxyWindow;
    delete softwareUpdateWindow.data();
    delete roomDetailsWindow;
    delete roomLinkWindow;
    delete roomLinkPinWindow;
    delete incomingCallWindow;
    delete loggingInWindow;
    delete progressWindow;
    delete samlWindow;
    delete deferredMessageBox;
    // These three are held by owning pointers, so a reset both deletes the window and clears the
    // pointer.
    selectCertificateWindow.reset();
    missedCallsWindow.reset();
    checkBoxMessage.reset();
}

// Has to follow the constructor: the requests go through OnRequest and need the bridge and the
// settings controller. The answers come back later through OnPlugInResponse, so their values are
// not yet there when this returns.
void ZDController::StartUp()
{
    auto* options = new ZDRequestResponseGetOrUpdateConfiguration;
    // Operation 4 brings the auto-answer choice and operation 1 the web proxy's data. With this
    // object as the owner, DispatchConfiguration keeps the values and frees the answer without
    // troubling a window.
    options->operation = 4;
    options->owner = this;
    OnRequest(options);
    auto* network = new ZDRequestResponseGetOrUpdateConfiguration;
    network->operation = 1;
    network->owner = this;
    OnRequest(network);
    auto* roomLinks = new ZDRequestResponsePromptForRoomLink;
    roomLinks->flag3 = true;
    OnRequest(roomLinks);
    OnRequest(new ZDRequestResponsePortalHistory);

    loginController->Startup();
    LoadTrustedCertificates();
    SubmitPendingGuestLink();
    // The computer's sleep and resume reach ZDIEventNotification.
    ZDPlatformServices().InstallSystemEventReceiver(this);
}

// Does nothing once the settings controller is gone.
void ZDController::ApplyOneTimeSettings(bool removeRunAtStartup, const QString& webProxyPassword, int enableAppShares)
{
    if (settingsController)
        settingsController->ApplyOneTimeSettings(removeRunAtStartup, webProxyPassword, enableAppShares);
}

// Going to sleep is only logged. On resume a signed-in session is shown as restoring, and a
// single-shot timer ends that state in OnWakeUpFromSleepDelay.
void ZDController::ZDIEventNotification(ZDISystemEventReceiverDefs::Notification_ notification)
{
    switch (notification) {
    case ZDISystemEventReceiverDefs::Sleeping:
        ZD_LOG(ZD_LOG_INFO, QStringLiteral("---Sleep monitor---System going to sleep -----------"));
        return;
    case ZDISystemEventReceiverDefs::Resumed:
        ZD_LOG(ZD_LOG_INFO, QStringLiteral("---Sleep monitor---System resuming from sleep -----------"));
        if (!IsLoggedIn()) {
            ZD_LOG(ZD_LOG_INFO, QStringLiteral("---Sleep monitor---Since we are not signed in, nothing to do to gray out"));
            return;
        }
        // The timer doubles as the mark of a wake-up in progress. A second resume report must stop
        // here: it would otherwise save the restoring state as the one before the sleep, and the
        // timer would then restore that.
        if (wakeUpTimer) {
            ZD_LOG(ZD_LOG_INFO, QStringLiteral("---Sleep monitor---Duplicate restart from sleep"));
            return;
        }
        wakeUpTimer = new QTimer(this);
        wakeUpTimer->setSingleShot(true);
        wakeUpTimer->setInterval(ZDGetControllerDelays().wakeUpMs);
        connect(wakeUpTimer.data(), &QTimer::timeout, this, &ZDController::OnWakeUpFromSleepDelay);
        wakeUpTimer->start();
        // Read before the state is replaced below, as the timer's slot needs the former value.
        portalBeforeSleep = GetPortalState();
        // The windows show the session as not usable until the wake-up settles.
        loginController->SetPortalState(ZD_CONTROLLER_PORTAL_STATE_RESTORING_FROM_SLEEP);
        return;
    }
}

void ZDController::OnWakeUpFromSleepDelay()
{
    ZD_LOG(ZD_LOG_INFO, QStringLiteral("---Sleep monitor---Wake up from sleep handling should be complete by now"));
    // The old state comes back only if nothing else has set one since. When the back end was
    // reported lost during the delay, for example, that newer state stays.
    if (GetPortalState() == ZD_CONTROLLER_PORTAL_STATE_RESTORING_FROM_SLEEP) {
        ZD_LOG(ZD_LOG_WARNING, QStringLiteral("---Sleep monitor---State continues to be restoring from sleep. So we will set it to older value"));
        loginController->SetPortalState(portalBeforeSleep);
    }
    // This slot runs from the timer's own signal, so the timer may only be deleted once control is
    // back in the event loop. Clearing the pointer lets the next resume start a new delay.
    if (wakeUpTimer)
        wakeUpTimer->deleteLater();
    wakeUpTimer = nullptr;
}

// Adds the certificates of a file beside the program to those already accepted and makes the
// result the default for connections set up later. If the file is missing the added list is empty
// and the existing certificates stay.
void ZDController::LoadTrustedCertificates()
{
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    QList<QSslCertificate> certificates = configuration.caCertificates();
    const QList<QSslCertificate> added =
        QSslCertificate::fromPath(QStringLiteral("%1/ca-certificates-base.crt").arg(QCoreApplication::applicationDirPath()),
                                  QSsl::Pem, QSslCertificate::PatternSyntax::FixedString);
    ZD_LOG(ZD_LOG_INFO, QStringLiteral("****SSl certificates old=%1, new=%2").arg(certificates.size()).arg(added.size()));
    certificates += added;
    configuration.setCaCertificates(certificates);
    configuration.setProtocol(QSsl::AnyProtocol);
    QSslConfiguration::setDefaultConfiguration(configuration);
}

void ZDController::SubmitPendingGuestLink()
{
    const QString stored = ZDSettingsReadValue(QString(), QStringLiteral("LinkOnRestart")).toString();
    if (stored.isEmpty())
        return;
    ZD_LOG(ZD_LOG_INFO, QStringLiteral("Pending guest room link=%1").arg(stored));
    // Cleared before the link is looked at, so it is tried once at most, and a link dropped below
    // does not come back at the next start.
    ZDSettingsWriteValue(QString(), QStringLiteral("LinkOnRestart"), QString());
    auto* request = new ZDRequestResponseJoinLinkAsGuest(stored);
    bool submit = false;
    if (!request->savedAt.isEmpty()) {
        const QDateTime saved = QDateTime::fromString(request->savedAt, Qt::TextDate);
        // Whole minutes elapsed; only a link saved 0 to 5 minutes ago is still the user's wish.
        // A time stamp in the future or one that does not read is dropped.
        if (saved.isValid()) {
            const qint64 minutes = saved.secsTo(ZDRequestResponse::Now()) / 60;
            // The minutes are cut to whole ones, so a link saved 359 seconds ago gives 5 and
            // passes, while 360 seconds gives 6 and fails. The first comparison is needed as well:
            // a time 30 seconds ahead gives -30 / 60 = 0 minutes.
            submit = saved <= ZDRequestResponse::Now() && minutes <= 5;
        }
    }
    if (submit) {
        // OnRequest takes the request over. A link that is not submitted stays with this method,
        // which deletes it.
        OnRequest(request);
    } else {
        ZD_LOG(ZD_LOG_INFO, QStringLiteral("Pending guest room link dropped (saved %1)").arg(request->savedAt));
        delete request;
    }
}

// These getters give null while the window does not exist. Don't keep the result:
// OnDestroyCallWindow, for one, replaces the call window after a conference.
ZDLoginWindow* ZDController::GetLoginWindow() const { return loginWindow; }
ZDFavoritesWindow* ZDController::GetFavoritesWindow() const { return favoritesWindow; }
ZDCallWindow* ZDController::GetCallWindow() const { return callWindow; }
ZDContactPinEntryWindow* ZDController::GetPinEntryWindow() const { return pinEntryWindow; }
ZDWorkingIndicationAndCancelWindow* ZDController::GetJoiningWindow() const { return joiningWindow; }
ZDStatusWindow* ZDController::GetStatusWindow() const { return statusWindow; }
ZDKioskDeviceWarningWindow* ZDController::GetKioskWarning() const { return kioskWarning; }
ZDKioskDeviceWarningWindow* ZDController::GetNetworkLossWarning() const { return networkLossWarning; }

int ZDController::GetJoinTimeoutMs() const
{
    return joinTimer->interval();
}

// Reads as no state at all without a login controller, so callers need no test of their own.
ZDControllerPortalState ZDController::GetPortalState() const
{
    return loginController ? loginController->GetPortalState() : ZD_CONTROLLER_PORTAL_STATE_NONE;
}

bool ZDController::IsLoggedIn() const
{
    return loginController && loginController->IsLoggedIn();
}

// True for 5 to 8 and for 11 to 14, so 9 and 10 count as neither signed in nor recovering. The
// test works on the numbers, which ties it to the order of ZDControllerPortalState.
bool ZDController::IsSignedInOrRecovering() const
{
    const int state = GetPortalState();
    return (state >= 5 && state <= 8) || (state >= 11 && state <= 14);
}

// The same test without 5 and 6. The recovering states 11 to 14 count here too, whatever kind of
// session they interrupted.
bool ZDController::IsExternalOrRecovering() const
{
    const int state = GetPortalState();
    return state == 7 || state == 8 || (state >= 11 && state <= 14);
}

QString ZDController::GetLoginIdentity() const { return loginController->GetLoginIdentity(); }
QString ZDController::GetLastLoggedEntityId() const { return loginController->GetLastLoggedEntityId(); }
QString ZDController::GetLoggedPortal() const { return loginController->GetLoggedPortal(); }
QString ZDController::GetPortalAddress() const { return loginController->GetPortalAddress(); }

// The resting state that a call or join falls back to when it ends, fails or is refused.
ZDControllerActionState ZDController::SignedInOrIdle() const
{
    return IsLoggedIn() ? ZD_CONTROLLER_ACTION_STATE_IDLE_SIGNED_IN : ZD_CONTROLLER_ACTION_STATE_IDLE_SIGNED_OUT;
}

// Remembered as well as passed on, because ShowLoginWindow gives the value to a login window made
// later.
void ZDController::SetTrayPresent(bool present)
{
    trayPresent = present;
    if (loginWindow)
        loginWindow->SetTrayPresent(present);
}

// The places are fixed: 0 share, 1 microphone, 2 camera, 3 speaker. OnConferenceActiveAfterRetry
// reads the first one and ShowRoomLinkPinWindow all four, so each new call or join has to
// overwrite them or it would inherit the choices of an earlier one.
void ZDController::CopyInstantShare(bool share, bool microphone, bool camera, bool speaker)
{
    instantShare[0] = share;
    instantShare[1] = microphone;
    instantShare[2] = camera;
    instantShare[3] = speaker;
}

// Takes ownership of the request: it is forwarded, kept by a handler or deleted, so the caller
// must not use it afterwards. A null request is ignored.
void ZDController::OnRequest(ZDRequestResponse* request)
{
    if (!request)
        return;
    // The bridge's own requests (SendPlugInRequest) come from its thread, which marked them.
    ZD_TSAN_ACQUIRE(request);
    // A configuration request the settings controller handed on just before it stopped.
    if (destroying) {
        delete request;
        return;
    }
    ZD_LOG(ZD_LOG_DEBUG, QStringLiteral("Incoming Request ID: %1 type: %2").arg(request->GetId()).arg(request->GetType()));
    switch (request->GetType()) {
    case ZD_REQUEST_TYPE_LOGIN: {
        // A smart-card sign-in waits for the user's certificate; the dialog sends it back here.
        auto* login = static_cast<ZDRequestResponseLogin*>(request);
        if (login->cacLogin && !login->certificateChosen) {
            ShowSelectCertificate(login);
            return;
        }
        // The login controller looks at the request before it is sent on, because after the emit
        // it belongs to the bridge thread.
        loginController->OnLoginRequest(login);
        emit SendRequest(request);
        return;
    }
    // Ends here without reaching the bridge: the size goes out as a signal and the request is
    // deleted.
    case ZD_REQUEST_TYPE_FRAMEWORK_RESIZE: {
        auto* resize = static_cast<ZDRequestResponseFrameworkResize*>(request);
        ZD_LOG(ZD_LOG_INFO, QStringLiteral("Controller received new framework size (w=%1 h=%2)").arg(resize->width).arg(resize->height));
        emit FrameworkResize(uint(resize->width), uint(resize->height));
        delete request;
        return;
    }
    case ZD_REQUEST_TYPE_LEAVE_CONFERENCE:
        CheckVersionAtCallEnd();
        emit SendRequest(request);
        // 0 is the lock state outside a conference, the same value that DispatchRoomLock reports
        // when there is no call.
        emit RoomLockStateChanged(0);
        // The slot looks for the favorites window again when the delay is over, since a sign-out
        // in the meantime may have deleted it.
        QTimer::singleShot(ZDGetControllerDelays().favoritesAfterLeaveMs, this, &ZDController::OnShowFavoritesWindow);
        return;
    case ZD_REQUEST_TYPE_CALL_JOIN_INVITE:
        HandleCallJoinInvite(static_cast<ZDRequestResponseCallJoinInvite*>(request));
        return;
    case ZD_REQUEST_TYPE_INCOMING_CALL:
        // Clears the choices of an earlier join. A share flag left from a room link would
        // otherwise be passed to the call window when this call becomes active.
        CopyInstantShare(false, false, false, false);
        HandleIncomingCallRequest(request);
        return;
    case ZD_REQUEST_TYPE_ACCEPT_OR_DECLINE_INCOMING_CALL:
        // Only answer 1 goes back to the resting state. With another answer the ringing state has
        // to stay, because OnConferenceActiveAfterRetry tells from it whether a direct call or a
        // room has begun.
        if (static_cast<ZDRequestResponseAcceptOrDeclineCall*>(request)->answer == 1)
            SetActionState(SignedInOrIdle());
        emit SendRequest(request);
        return;
    case ZD_REQUEST_TYPE_GET_OR_UPDATE_CONFIGURATION: {
        auto* configuration = static_cast<ZDRequestResponseGetOrUpdateConfiguration*>(request);
        // Marked on the settings controller's thread.
        ZD_TSAN_ACQUIRE(configuration);
        // What the settings controller sends comes through this method too. Its mark takes the
        // request on to the bridge, where without the mark it would be queued again. Once the
        // settings controller is gone, requests go to the bridge directly.
        if (settingsController && !configuration->fromSettingsController)
            settingsController->AddQueue(configuration);
        else
            emit SendRequest(request);
        return;
    }
    case ZD_REQUEST_TYPE_JOIN_LINK_AS_GUEST:
        HandleJoinLinkAsGuest(static_cast<ZDRequestResponseJoinLinkAsGuest*>(request));
        return;
    case ZD_REQUEST_TYPE_JOIN_LINK_AS_USER: {
        auto* link = static_cast<ZDRequestResponseJoinLinkAsUser*>(request);
        CopyInstantShare(link->instantShare, link->muteMicrophone, link->muteCamera, link->muteSpeaker);
        // Not signed in yet (and no SAML sign-in): sign in with the join's credentials first and
        // keep the join for the sign-in's answer.
        if (link->waitForLogin && !link->flag5 && !IsLoggedIn()) {
            // Copied first, because the link request belongs to the login controller after the
            // next call.
            const QString userName = link->userName, password = link->password, portal = link->portal;
            loginController->SetPendingLinkRequest(link);
            loginController->StartInternalLogin(userName, password, portal, false, true);
            return;
        }
        emit SendRequest(request);
        return;
    }
    default:
        emit SendRequest(request);
        return;
    }
}

// Sorts by action: 1 places a call, 3 joins a room, 4 joins with a PIN already entered, and 2 and
// 5 return to the resting state before they are sent. The action state is set before the request
// leaves, so that a quick answer finds it in place.
void ZDController::HandleCallJoinInvite(ZDRequestResponseCallJoinInvite* request)
{
    // While a join is under way no other call or join starts. An invitation goes on: it is for
    // the conference being joined (the favorites window starts the user's own conference and
    // invites the selected members into it at once).
    if ((actionState == ZD_CONTROLLER_ACTION_STATE_JOINING_MY_ROOM || actionState == ZD_CONTROLLER_ACTION_STATE_JOINING_ROOM) &&
        request->action != 6) {
        ZD_LOG(ZD_LOG_WARNING, QStringLiteral("Can not call as the ZD state is %1").arg(int(actionState)));
        // The refusal takes the same way as an answer from the bridge, which also settles who
        // frees the request. For action 1 it reaches the favorites window with outcome 5, which is
        // not among the outcomes that reset the action state, so the join under way keeps its
        // state.
        request->outcome = 5;
        request->joinResult = 5;
        OnPlugInResponse(request);
        return;
    }
    CopyInstantShare(request->instantShare, request->muteMicrophone, request->muteCamera, request->muteSpeaker);
    switch (request->action) {
    case 1: {
        const ZDContact* callee = request->GetContact(0);
        // Legacy devices get a state of their own because OnCallStateIdle recovers from a failed
        // dialing only in that state. A missing contact counts as an ordinary callee.
        SetActionState(callee && callee->kind == ZDContact::KindLegacy ? ZD_CONTROLLER_ACTION_STATE_CALLING_LEGACY
                                                                           : ZD_CONTROLLER_ACTION_STATE_CALLING);
        emit SendRequest(request);
        return;
    }
    case 2:
    case 5:
        SetActionState(SignedInOrIdle());
        emit SendRequest(request);
        return;
    case 3:
    case 4: {
        const bool withPin = request->action == 4;
        if (withPin) {
            ZD_LOG(ZD_LOG_DEBUG, QStringLiteral("ZD_JCI_ACTION_TYPE_JOIN_WITH_PIN resubmitted to controller"));
            // Turned into a plain join so that the answer is treated as one in
            // DispatchCallJoinInvite. The local flag remembers that the PIN has been given, which
            // keeps the prompt below from opening again.
            request->action = 3;
        }
        const ZDContact* room = request->GetContact(0);
        // Without a room there is nothing to compare or to ask for. The old room's ID must go, or
        // the call window's panes would still be told of the earlier room.
        if (!room) {
            currentRoomId.clear();
            emit SendRequest(request);
            return;
        }
        currentRoomId = room->GetEntityID();
        ZD_LOG(ZD_LOG_INFO, (withPin ? QStringLiteral("Room Join with pin Request. ID=%1") : QStringLiteral("Room Join Request. ID=%1"))
                                .arg(currentRoomId));
        const QString self = GetLastLoggedEntityId();
        // The user's own room is joined without a PIN prompt even when it has one. The test for an
        // empty ID matters while nobody is signed in: a room without an owner would otherwise pass
        // as the user's own.
        if (!self.isEmpty() && room->GetOwnerID() == self) {
            SetActionState(ZD_CONTROLLER_ACTION_STATE_JOINING_MY_ROOM);
            emit SendRequest(request);
            return;
        }
        if (!withPin && room->IsRoom() && room->hasPIN) {
            // 2 is the result that stands for a needed PIN, so the prompt treats this case like
            // such an answer from the bridge. The resting state set next keeps the join timer from
            // running while the user types.
            request->joinResult = 2;
            SetActionState(SignedInOrIdle());
            ShowPinEntryWindow(request);
            return;
        }
        SetActionState(ZD_CONTROLLER_ACTION_STATE_JOINING_ROOM);
        emit SendRequest(request);
        return;
    }
    default:
        emit SendRequest(request);
        return;
    }
}

// Hands the request to the PIN window, which sends it back through OnRequest. The window is
// centered only when it is made, so it stays where the user moved it.
void ZDController::ShowPinEntryWindow(ZDRequestResponseCallJoinInvite* request)
{
    if (!request) {
        ZD_LOG(ZD_LOG_ERROR, QStringLiteral("NULL request"));
        return;
    }
    if (!pinEntryWindow) {
        pinEntryWindow = new ZDContactPinEntryWindow(nullptr, this);
        connect(pinEntryWindow.data(), &ZDContactPinEntryWindow::SendRequest, this, &ZDController::OnRequest);
        ZDWindowWidget::CenterOnScreen(pinEntryWindow);
    }
    // Read before SetRequest, after which the request is the window's. Any result other than 0
    // makes the window shake, including the 2 that HandleCallJoinInvite sets before the first
    // prompt.
    const bool failed = request->joinResult != 0;
    pinEntryWindow->SetRequest(request);
    pinEntryWindow->show();
    pinEntryWindow->raise();
    if (failed)
        pinEntryWindow->Shake(0);
}

// A resubmitted request carries no fresh link choices; it asks for the earlier session back after
// a failed link or an external conference. It therefore skips the update check and clears the
// share and mute choices.
void ZDController::HandleJoinLinkAsGuest(ZDRequestResponseJoinLinkAsGuest* request)
{
    const bool reissued = request->resubmitted != 0;
    if (ZDCustomizationManager::IsCheckForUpgradesEnabled() && !request->updateHandled) {
        if (!reissued) {
            // Stored before the update check, since an update may restart the program.
            // SubmitPendingGuestLink picks the link up at the next start if it is at most five
            // minutes old.
            ZDSettingsWriteValue(QString(), QStringLiteral("LinkOnRestart"), *request->Serialize());
            CheckVersionForGuest(request);
            return;
        }
        CopyInstantShare(false, false, false, false);
        emit SendRequest(request);
        return;
    }
    if (reissued)
        CopyInstantShare(false, false, false, false);
    else
        CopyInstantShare(request->instantShare, request->muteMicrophone, request->muteCamera, request->muteSpeaker);
    emit SendRequest(request);
}


// The join timer runs only in the two joining states: a real change stops it, and it starts again
// at the end if the new state is one of them. Without the stop, a conference already under way
// would be cancelled when the time is up.
void ZDController::SetActionState(ZDControllerActionState state)
{
    // Setting the same state again sends no signal and does not restart a running join timer.
    if (state == actionState) {
        ZD_LOG(ZD_LOG_DEBUG, QStringLiteral("Futile call. No real change in action state"));
        return;
    }
    ZD_LOG(ZD_LOG_INFO, QStringLiteral("Controller action state changed from: %1 to: %2").arg(int(actionState)).arg(int(state)));
    joinTimer->stop();
    const ZDControllerActionState old = actionState;
    if (old == ZD_CONTROLLER_ACTION_STATE_IN_EXTERNAL_CONFERENCE &&
        (state == ZD_CONTROLLER_ACTION_STATE_IDLE_SIGNED_OUT || state == ZD_CONTROLLER_ACTION_STATE_IDLE_SIGNED_IN)) {
        // Leaving a conference joined from outside asks for the session that was there before it,
        // by way of a guest request marked as resubmitted.
        ZD_LOG(ZD_LOG_INFO, QStringLiteral("External call ended..reissuing old session"));
        auto* reissue = new ZDRequestResponseJoinLinkAsGuest;
        reissue->resubmitted = 1;
        // Set before the request goes out, so that anything OnRequest does on the way finds the
        // new state and does not take this branch a second time.
        actionState = state;
        OnRequest(reissue);
    }
    actionState = state;
    emit ActionStateChanged(state);
    if (ZDIsInCallState(state)) {
        if (loginWindow)
            loginWindow->hide();
    }
    // If neither success nor failure arrives in time, the timer's slot cancels the conference and
    // returns to the resting state.
    if (state == ZD_CONTROLLER_ACTION_STATE_JOINING_MY_ROOM || state == ZD_CONTROLLER_ACTION_STATE_JOINING_ROOM)
        joinTimer->start();
}

// Hands a response to whichever window is connected to the signal, and with it the duty to free
// it. If nothing is connected it is freed here, unless the sender keeps it. After the call only a
// sender that marked the response as kept may still use it. The consumer's name serves the
// observer and the log alone.
template <typename Signal>
void ZDController::Deliver(const char* consumer, Signal signal, ZDRequestResponse* response)
{
    NoteConsumer(QLatin1String(consumer), response);
    if (isSignalConnected(QMetaMethod::fromSignal(signal))) {
        emit(this->*signal)(response);
        return;
    }
    // No such window yet: nobody would ever free the object.
    ZD_LOG(ZD_LOG_DEBUG, QStringLiteral("No %1 for response ID: %2 type: %3").arg(QLatin1String(consumer)).arg(response->GetId()).arg(response->GetType()));
    if (!response->IsKeptBySender())
        delete response;
}

namespace {

// Whether an object of a type whose fields the dispatch reads is of that type's class (a
// mismatch would make those reads go beyond the object).
bool HasTypeClass(const ZDRequestResponse* r)
{
    // A failed cast gives null, which reads as false; an object of a derived class passes. Add a
    // type here when the dispatch starts to use a static_cast for it.
    switch (r->GetType()) {
    case ZD_REQUEST_TYPE_CALL_JOIN_INVITE: return dynamic_cast<const ZDRequestResponseCallJoinInvite*>(r);
    case ZD_REQUEST_TYPE_GET_OR_UPDATE_CONFIGURATION: return dynamic_cast<const ZDRequestResponseGetOrUpdateConfiguration*>(r);
    case ZD_REQUEST_TYPE_GET_ATTENDEE_LIST: return dynamic_cast<const ZDRequestResponseGetAttendeesList*>(r);
    case ZD_REQUEST_TYPE_ROOM_LOCK: return dynamic_cast<const ZDRequestResponseRoomLock*>(r);
    case ZD_REQUEST_TYPE_JOIN_LINK_AS_GUEST: return dynamic_cast<const ZDRequestResponseJoinLinkAsGuest*>(r);
    case ZD_REQUEST_TYPE_JOIN_LINK_AS_USER: return dynamic_cast<const ZDRequestResponseJoinLinkAsUser*>(r);
    case ZD_REQUEST_TYPE_ROOM_LINK_NOTIFICATION: return dynamic_cast<const ZDRequestResponsePromptForRoomLink*>(r);
    case ZD_REQUEST_TYPE_INVITE_CONTENT: return dynamic_cast<const ZDRequestResponseInviteContent*>(r);
    case ZD_REQUEST_TYPE_DEVICE_CHANGED: return dynamic_cast<const ZDRequestResponseDeviceChanged*>(r);
    case ZD_REQUEST_TYPE_BACKEND_CONNECTIVITY_STATUS_CHANGE: return dynamic_cast<const ZDRequestResponseBackendConnectivityStatusChange*>(r);
    case ZD_REQUEST_TYPE_GET_CHANGE_PASSWORD_HTML_URL: return dynamic_cast<const ZDRequestResponseGetChangePasswordHtmlUrl*>(r);
    case ZD_REQUEST_TYPE_PORTAL_INFO: return dynamic_cast<const ZDRequestResponsePortalInfo*>(r);
    case ZD_REQUEST_TYPE_USER_MESSAGE: return dynamic_cast<const ZDRequestResponseUserMessage*>(r);
    default: return true;
    }
}

}  // namespace

// The observer hears of the response before it is deleted. The pointer is gone when this returns.
void ZDController::Unprocessed(ZDRequestResponse* response)
{
    ZD_LOG(ZD_LOG_WARNING, QStringLiteral("Incoming unprocessed response: %1 type: %2").arg(response->GetId()).arg(response->GetType()));
    NoteConsumer(QStringLiteral("unprocessed"), response);
    delete response;
}

// The single way in for answers. Requests refused inside this class are passed here too, so they
// are freed and shown like answers from the bridge. The method takes ownership of what it gets.
void ZDController::OnPlugInResponse(ZDRequestResponse* response)
{
    if (!response)
        return;
    // Made on the bridge thread, which marked the hand-off.
    ZD_TSAN_ACQUIRE(response);
    if (destroying) {
        delete response;
        return;
    }
    {
        // The observer runs before the type checks, so it also sees answers that are then
        // rejected. The braces release the lock before the dispatch, because NoteConsumer takes
        // the same lock again on this thread.
        std::lock_guard<std::mutex> guard(ObserverLock());
        if (Observer())
            Observer()(response);
    }
    const int type = response->GetType();
    // A type below the first valid one suggests memory that was already given back, so the object
    // is neither used further nor deleted.
    if (type < ZD_REQUEST_TYPE_LOGIN) {
        ZD_LOG(ZD_LOG_WARNING, QStringLiteral("Bad request..we may have freed this (%1)").arg(quintptr(response), 0, 16));
        return;
    }
    // Checked once here, which lets the cases below use plain static casts for the types
    // HasTypeClass knows.
    if (!HasTypeClass(response)) {
        Unprocessed(response);
        return;
    }
    switch (type) {
    case ZD_REQUEST_TYPE_LOGIN:
        NoteConsumer(QStringLiteral("login controller"), response);
        loginController->HandleResponseLogin(response);
        return;
    case ZD_REQUEST_TYPE_GET_FAVORITE_CONTACTS:
        OnReceivedFirstTimeContacts(response);
        return;
    case ZD_REQUEST_TYPE_SEARCH_CONTACT:
        // Only a search marked for the call window leaves here. Any other one, or an object that
        // is no contact search, falls through to the favorites window.
        if (auto* search = dynamic_cast<ZDRequestResponseContactSearch*>(response); search && search->callWindow) {
            Deliver("call window", &ZDController::SendCallWindowResponse, response);
            return;
        }
        // The call window's own search comes with the call area; every search answer is the
        // favorites window's so far.
        [[fallthrough]];
    case ZD_REQUEST_TYPE_UPDATE_FAVORITE_CONTACTS:
    case ZD_REQUEST_TYPE_ADD_REMOVE_FAVORITES:
    case ZD_REQUEST_TYPE_SEARCH_ROOMS:
    case ZD_REQUEST_TYPE_GET_CONTACT_OWNER:
        Deliver("favorites window", &ZDController::SendfavoritesWindowResponse, response);
        return;
    case ZD_REQUEST_TYPE_START_MY_CONFERENCE: {
        if (!dynamic_cast<ZDRequestResponseStartMyConference*>(response)) {
            Unprocessed(response);
            return;
        }
        // The portal's refusal (reason 13) is the user's to see; a start refused here or ended
        // by the library goes back to idle in silence, as the tray shows it again.
        const bool refusedByPortal = response->GetStatus() == 2 && response->GetReason() == 13;
        if (response->GetStatus() == 2)
            SetActionState(SignedInOrIdle());
        NoteConsumer(QStringLiteral("controller"), response);
        delete response;
        if (startConferencePending) {
            ZD_LOG(ZD_LOG_DEBUG, QStringLiteral("Resetting latestStartConferenceRequest"));
            startConferencePending = false;
        }
        // Last on purpose: the box runs its own event loop, and by then the state is back at rest
        // and the pending mark is cleared, so a new start made meanwhile is not refused.
        if (refusedByPortal)
            RunMessageBox(*ZDJoinMeetingFailedText(1));
        return;
    }
    case ZD_REQUEST_TYPE_EVALUATE_RESIZE_SNAP:
    case ZD_REQUEST_TYPE_RESIZE_VIDEO:
    case ZD_REQUEST_TYPE_SET_PREVIEW_MODE:
    case ZD_REQUEST_TYPE_SET_VOLUME_OR_MUTE:
    case ZD_REQUEST_TYPE_QUERY_VOLUME_OR_MIC_GAIN:
    case ZD_REQUEST_TYPE_SET_CONFERENCE_LAYOUT:
    case ZD_REQUEST_TYPE_SCREEN_SHARING_ACTION:
    case ZD_REQUEST_TYPE_VIDEO_MOUSE_EVENT:
    case ZD_REQUEST_TYPE_ALARM_REPORTING:
    case ZD_REQUEST_TYPE_LOG_CONTROL:
    case ZD_REQUEST_TYPE_ATTENDEE_FECC:
    case ZD_REQUEST_TYPE_FECC:
    case ZD_REQUEST_TYPE_PIN:
    case ZD_REQUEST_TYPE_ATTENDEE_DATA:
    case 1035:  // no request of the bridge carries it; the call window is its receiver all the same
    case ZD_REQUEST_TYPE_DTMF:
    case ZD_REQUEST_TYPE_GROUP_CHAT_MESSAGE:
    case ZD_REQUEST_TYPE_PRIVATE_CHAT_MESSAGE:
    case ZD_REQUEST_TYPE_GET_ECHO_GAIN_INFO:
    case ZD_REQUEST_TYPE_SHARE_FLOATING_EVENT:
    case ZD_REQUEST_TYPE_LECTURE:
    case ZD_REQUEST_TYPE_VISIBLE_STREAMS:
    case ZD_REQUEST_TYPE_ACTIVE_USER_AUDIO:
        Deliver("call window", &ZDController::SendCallWindowResponse, response);
        return;
    case ZD_REQUEST_TYPE_LEAVE_CONFERENCE:
        ResetLastConference();
        Deliver("call window", &ZDController::SendCallWindowResponse, response);
        SetActionState(SignedInOrIdle());
        SetActionState(ZD_CONTROLLER_ACTION_STATE_IDLE_SIGNED_IN);
        return;
    case ZD_REQUEST_TYPE_CALL_JOIN_INVITE:
        DispatchCallJoinInvite(static_cast<ZDRequestResponseCallJoinInvite*>(response));
        return;
    case ZD_REQUEST_TYPE_GET_OR_UPDATE_CONFIGURATION:
        DispatchConfiguration(static_cast<ZDRequestResponseGetOrUpdateConfiguration*>(response));
        return;
    case ZD_REQUEST_TYPE_GET_CALL_STATISTICS:
        Deliver("statistics window", &ZDController::SendStatisticsWindowResponse, response);
        return;
    case ZD_REQUEST_TYPE_UPDATE_CONFERNCE_INFO:
        DispatchConferenceInfo(response);
        return;
    case ZD_REQUEST_TYPE_USER_MESSAGE:
        ShowStatusWindow(response);
        return;
    case ZD_REQUEST_TYPE_SOFTWARE_UPDATE:
        // HandleUpdateResponse only reads the response; it is freed here.
        HandleUpdateResponse(response);
        delete response;
        return;
    case ZD_REQUEST_TYPE_WEB_PROXY:
        Deliver("web-proxy window", &ZDController::SendWebProxyMessage, response);
        return;
    case ZD_REQUEST_TYPE_GET_ATTENDEE_LIST:
        if (static_cast<ZDRequestResponseGetAttendeesList*>(response)->source == 0) {
            // The list is read before it is delivered, since the window may free it.
            TakeOwnAttendeeId(response);
            Deliver("call window", &ZDController::SendCallWindowResponse, response);
        } else {
            Deliver("favorites window", &ZDController::SendfavoritesWindowResponse, response);
        }
        return;
    case ZD_REQUEST_TYPE_ECHO_CANCELLATION:
    case ZD_REQUEST_TYPE_PORTAL_PASSWORD:
        Deliver("configuration window", &ZDController::SendConfigurationWindowResponse, response);
        return;
    case ZD_REQUEST_TYPE_ROOM_LOCK:
        DispatchRoomLock(response);
        return;
    case ZD_REQUEST_TYPE_ROOM_URL_SETTING:
    case ZD_REQUEST_TYPE_ROOM_WEBCAST_URL_SETTING:
    case ZD_REQUEST_TYPE_ROOM_PIN:
    case ZD_REQUEST_TYPE_ROOM_WEBCAST_PIN:
    case ZD_REQUEST_TYPE_ROOM_MODERATOR_PIN:
    case ZD_REQUEST_TYPE_ROOM_MODERATOR_MODE:
        Deliver("room-details window", &ZDController::SendRoomDetailsWindowResponse, response);
        return;
    case ZD_REQUEST_TYPE_JOIN_LINK_AS_GUEST:
        DispatchJoinLinkAsGuest(static_cast<ZDRequestResponseJoinLinkAsGuest*>(response));
        return;
    case ZD_REQUEST_TYPE_JOIN_LINK_AS_USER:
        DispatchJoinLinkAsUser(static_cast<ZDRequestResponseJoinLinkAsUser*>(response));
        return;
    case ZD_REQUEST_TYPE_ROOM_LINK_NOTIFICATION:
        DispatchRoomLinkPrompt(static_cast<ZDRequestResponsePromptForRoomLink*>(response));
        return;
    case ZD_REQUEST_TYPE_INVITE_CONTENT:
        // The caller number tells who asked for the invitation's text: 1 and 4 the favorites
        // window, 2 the room details, 3 the call window. With 0 or an unknown number there is no
        // receiver, and the answer is freed as unprocessed.
        switch (static_cast<ZDRequestResponseInviteContent*>(response)->caller) {
        case 1:
        case 4: Deliver("favorites window", &ZDController::SendfavoritesWindowResponse, response); return;
        case 2: Deliver("room-details window", &ZDController::SendRoomDetailsWindowResponse, response); return;
        case 3: Deliver("call window", &ZDController::SendCallWindowResponse, response); return;
        case 0: ZD_LOG(ZD_LOG_ERROR, QStringLiteral("No Caller indicated for ZDRequestResponseInviteContent")); break;
        default: break;
        }
        Unprocessed(response);
        return;
    case ZD_REQUEST_TYPE_DEVICE_CHANGED:
        ZD_LOG(ZD_LOG_DEBUG, QStringLiteral("ZD_REQUEST_TYPE_DEVICE_CHANGED"));
        // Change 2 is the loss of a device and starts the warning; any other change takes a
        // warning down again.
        if (static_cast<ZDRequestResponseDeviceChanged*>(response)->change == 2)
            ShowKioskDeviceLostWarning(response);
        else
            HideKioskDeviceLostWarning();
        delete response;
        return;
    case ZD_REQUEST_TYPE_PORTAL_HISTORY:
        NoteConsumer(QStringLiteral("login controller"), response);
        loginController->HandlePortalHistory(response);
        return;
    case ZD_REQUEST_TYPE_QUIT:
        ZD_LOG(ZD_LOG_INFO, QStringLiteral("type quit"));
        NoteConsumer(QStringLiteral("controller"), response);
        // Freed before the signal goes out, since Terminate may begin to take the application
        // down.
        delete response;
        OnReadyToQuit();
        return;
    case ZD_REQUEST_TYPE_BACKEND_CONNECTIVITY_STATUS_CHANGE:
        // Several paths in there return early, so the response is freed here for all of them.
        DispatchBackendConnectivity(response);
        delete response;
        return;
    case ZD_REQUEST_TYPE_GET_CHANGE_PASSWORD_HTML_URL: {
        auto* page = static_cast<ZDRequestResponseGetChangePasswordHtmlUrl*>(response);
        if (page->forLoginWindow != 0) {
            Deliver("login window", &ZDController::SigSendResponseToLoginWindow, response);
            return;
        }
        NoteConsumer(QStringLiteral("browser"), response);
        // The address comes from the portal and ends in xdg-open: only a web page is opened.
        const QUrl url(page->passwordLink);
        if (url.isValid() && (url.scheme() == QLatin1String("https") || url.scheme() == QLatin1String("http"))) {
            QDesktopServices::openUrl(url);
        } else {
            // The user asked for the page: a portal that gave none is said so, not left silent.
            ZD_LOG(ZD_LOG_WARNING, QStringLiteral("The change-password page is not a web address; not opened"));
            RunMessageBox(ZDCustomizationManager::TranslateString("APP_STRINGS_ZUR_OLD_PORTAL"));
        }
        delete response;
        return;
    }
    case ZD_REQUEST_TYPE_PORTAL_INFO:
        // The text is copied out, so it stays available after the response is freed.
        portalInfoText = static_cast<ZDRequestResponsePortalInfo*>(response)->portalPrefix;
        NoteConsumer(QStringLiteral("controller"), response);
        delete response;
        return;
    case ZD_REQUEST_TYPE_PORTAL_LOGIN_TYPE:
        Deliver("login window", &ZDController::SigSendResponseToLoginWindow, response);
        return;
    default:
        // 1001, 1007, 1014, 1015, 1026, 1030, 1036, 1039, 1042, 1054, 1056, 1059, 1062, 1067,
        // 1068, 1072, 1073 and anything above 1077: logged and freed.
        Unprocessed(response);
        return;
    }
}

void ZDController::OnReceivedFirstTimeContacts(ZDRequestResponse* contacts)
{
    ZD_LOG(ZD_LOG_INFO, QStringLiteral("Manual Login Successful"));
    NoteConsumer(QStringLiteral("login controller"), contacts);
    // The favorites window takes its first list while the login controller brings it up.
    firstContacts = dynamic_cast<const ZDRequestResponseBuddyList*>(contacts);
    loginController->OnReceivedFirstTimeContacts(contacts);
    // Cleared at once: the login controller has taken the contacts over, so the pointer may no
    // longer be valid.
    firstContacts = nullptr;
}

void ZDController::ResetLastConference()
{
    currentRoomId.clear();
    ownAttendeeId.clear();
}

// Only hides the window; it is kept for the next prompt.
void ZDController::HidePinEntryWindow()
{
    if (pinEntryWindow && pinEntryWindow->isVisible())
        pinEntryWindow->hide();
}

// Blocks in an event loop of its own until the box is closed, and other slots of this class may
// run meanwhile. Callers therefore free their response and copy its text before they come here.
void ZDController::RunMessageBox(const QString& text)
{
    ZDMessageBox box;
    box.SetButtonMode(0);
    box.ShowMessage(text);
    box.exec();
}

// Splits the answer three ways: a join that failed is told to the user, a join that lacks the
// right PIN goes back to the PIN window, and everything else reaches the favorites window. The
// response is freed or handed on in each case.
void ZDController::DispatchCallJoinInvite(ZDRequestResponseCallJoinInvite* response)
{
    ZD_LOG(ZD_LOG_DEBUG, QStringLiteral("Reached with ZD_REQUEST_TYPE_CALL_JOIN_INVITE"));
    const bool join = response->action == 3;
    // Result 2 is left out here even if the status says failed, because the next branch gives the
    // user another try at the PIN.
    if (join && response->GetStatus() == 2 && response->joinResult != 2) {
        HidePinEntryWindow();
        SetActionState(SignedInOrIdle());
        // Taken before the delete, because the text depends on the response's result.
        const QString text = *ZDJoinMeetingFailedText(response->joinResult);
        delete response;
        RunMessageBox(text);
        return;
    }
    if (join && response->joinResult != 0) {
        SetActionState(SignedInOrIdle());
        if (response->joinResult == 2) {
            NoteConsumer(QStringLiteral("PIN entry window"), response);
            // The PIN window takes the same object over again. Since its result is 2, the window
            // shakes, and a new attempt can be made from it.
            ShowPinEntryWindow(response);
            return;
        }
        HidePinEntryWindow();
        const QString text = *ZDJoinMeetingFailedText(response->joinResult);
        delete response;
        RunMessageBox(text);
        return;
    }
    ZD_LOG(ZD_LOG_DEBUG, QStringLiteral("not ZD_JCI_ACTION_TYPE_JOIN or some error to be handled"));
    // The join went through or this is no join, so the marks of earlier tries are removed before
    // the window is hidden. It would show them at its next use otherwise.
    if (pinEntryWindow && pinEntryWindow->isVisible())
        pinEntryWindow->ClearErrors();
    HidePinEntryWindow();
    ZD_LOG(ZD_LOG_DEBUG, QStringLiteral("GetOutcomeType"));
    // Outcomes 1, 2 and 4 go back to the resting state. Others, such as the 5 of a call refused
    // during a join, leave the action state as it is.
    if (response->outcome == 1 || response->outcome == 2 || response->outcome == 4)
        SetActionState(SignedInOrIdle());
    ZD_LOG(ZD_LOG_DEBUG, QStringLiteral("Informing contact window"));
    Deliver("favorites window", &ZDController::SendfavoritesWindowResponse, response);
}

void ZDController::DispatchConfiguration(ZDRequestResponseGetOrUpdateConfiguration* response)
{
    // The settings controller sees each answer first, but the response still belongs to this
    // method, which goes on reading it below.
    if (settingsController)
        settingsController->HandleGetSetResponse(response);
    // True for the answers to StartUp's own requests, which no window waits for. A window's
    // request carries another owner.
    const bool ownedHere = response->owner == this;
    switch (response->operation) {
    case 1:
        // Kept for the embedded browser: ShowSamlWindow builds its proxy from these values. They
        // are updated whoever asked for the configuration.
        webProxy.enabled = response->useProxyServer;
        webProxy.host = response->proxyServerAddress;
        webProxy.port = response->proxyServerPort;
        webProxy.userName = response->webProxyUserName;
        webProxy.password = response->webProxyPassword;
        if (ownedHere) {
            NoteConsumer(QStringLiteral("controller"), response);
            delete response;
        } else {
            Deliver("configuration window", &ZDController::SendConfigurationWindowResponse, response);
        }
        return;
    case 4:
        autoAnswer = response->autoAnswer;
        if (ownedHere) {
            NoteConsumer(QStringLiteral("controller"), response);
            delete response;
            return;
        }
        // Both windows read it; it is freed here afterwards.
        response->SetKeptBySender(true);
        Deliver("call window", &ZDController::SendCallWindowResponse, response);
        // When the call window itself asked, the configuration window is left out.
        if (response->owner != callWindow.data())
            Deliver("configuration window", &ZDController::SendConfigurationWindowResponse, response);
        delete response;
        return;
    case 5:
    case 6: {
        // Device changes may open a window only during a call. Outside one the answer is freed and
        // open windows merely renew their lists.
        if (!IsInCall()) {
            ZD_LOG(ZD_LOG_INFO, response->operation == 5 ? QStringLiteral("Ignored ZD_REQUEST_RESPONSE_GOUC_REQ_TYPE_UPDATE_DEVICES")
                                                         : QStringLiteral("Ignored ZD_REQUEST_RESPONSE_GOUC_REQ_TYPE_NEED_TO_SELECT_DEVICES"));
            NoteConsumer(QStringLiteral("ignored"), response);
            delete response;
            // Nothing pops up outside a call, but a configuration window the user has open must
            // not go on listing a device that is gone (or miss one just plugged in).
            emit RefreshDeviceList();
            return;
        }
        bool open = true;
        if (response->operation == 6) {
            ZD_LOG(ZD_LOG_DEBUG, QStringLiteral("Need to setup devices. Popping up configuration Window"));
        } else {
            // Stays true for a kind of device not listed below, so an unknown kind opens nothing.
            bool selected = true;
            switch (response->changedDeviceKind) {
            case 1:
            case 2: selected = response->selectedCamera != -1 && response->selectedMicrophone != -1; break;
            case 3: selected = response->selectedSpeaker != -1; break;
            default: break;
            }
            // -1 means that no device is selected. A change of kind 3 with speaker -1 opens the
            // window unless the selection method is 2; with speaker 0 it stays closed, because a
            // device is still selected.
            open = !selected && response->deviceSelectionMethod != 2;
        }
        NoteConsumer(open ? QStringLiteral("configuration window devices") : QStringLiteral("controller"), response);
        if (open)
            OnShowConfigurationWindowWithDevices();
        delete response;
        // Sent after the window may have been made, so that a new configuration window is already
        // connected and gets it as well.
        emit RefreshDeviceList();
        return;
    }
    case 7:
        // ShowStatusWindow takes the response over, so it is not freed here.
        ShowStatusWindow(response);
        emit RefreshDeviceList();
        return;
    case 8:
        // The configuration window turns to its devices page when it is up (it comes with the
        // settings area).
        NoteConsumer(QStringLiteral("controller"), response);
        delete response;
        emit RefreshDeviceList();
        return;
    case 9:
        autoAnswer = response->autoAnswer;
        Deliver("configuration window", &ZDController::SendConfigurationWindowResponse, response);
        return;
    default:
        ZD_LOG(ZD_LOG_DEBUG, QStringLiteral("Sending configuration update response to config window"));
        Deliver("configuration window", &ZDController::SendConfigurationWindowResponse, response);
        return;
    }
}

void ZDController::DispatchConferenceInfo(ZDRequestResponse* response)
{
    auto* info = dynamic_cast<ZDRequestResponseUpdateConferenceInfo*>(response);
    // Kind 3 names the room that a link led to. The ID is kept for the call window's panes, and
    // the flag tells that the room is the user's own.
    if (info && info->kind == 3) {
        currentRoomId = info->text;
        ZD_LOG(ZD_LOG_INFO, QStringLiteral("Room Join as guest ID=%1").arg(currentRoomId));
        if (info->flag) {
            ZD_LOG(ZD_LOG_INFO, QStringLiteral("It is determined that I am joining my room from room link"));
            SetActionState(ZD_CONTROLLER_ACTION_STATE_JOINING_MY_ROOM);
        }
    } else if (info && info->kind == 4) {
        ZD_LOG(ZD_LOG_INFO, QStringLiteral("It is determined that I am joining my room from probably extension or I am moderator"));
        // Only the two states of a room are raised to their own-room counterpart, for example in a
        // room to in my room. In any other state the report changes nothing.
        if (actionState == ZD_CONTROLLER_ACTION_STATE_JOINING_ROOM)
            SetActionState(ZD_CONTROLLER_ACTION_STATE_JOINING_MY_ROOM);
        else if (actionState == ZD_CONTROLLER_ACTION_STATE_IN_ROOM)
            SetActionState(ZD_CONTROLLER_ACTION_STATE_IN_MY_ROOM);
    }
    // Delivered last, because the receiver may free it, and for objects of another class too.
    Deliver("call window", &ZDController::SendCallWindowResponse, response);
}

// Operation 0 reports the lock itself and goes to the call window; outside a call the favorites
// window gets the response whatever the operation. It is marked as kept, so that both deliveries
// leave it alone until it is freed at the end.
void ZDController::DispatchRoomLock(ZDRequestResponse* response)
{
    auto* lock = static_cast<ZDRequestResponseRoomLock*>(response);
    // Every window only reads it; it is freed here.
    response->SetKeptBySender(true);
    if (lock->operation == 0) {
        // 0 is no call, 1 an open room and 2 a locked one. Outside a call the lock field is not
        // looked at, so a locked room still gives 0.
        const int state = !IsInCall() ? 0 : lock->locked ? 2 : 1;
        emit RoomLockStateChanged(state);
        Deliver("call window", &ZDController::SendCallWindowResponse, response);
    }
    if (!IsInCall())
        Deliver("favorites window", &ZDController::SendfavoritesWindowResponse, response);
    delete response;
}

// The answer kind decides: 1 shows an error and asks for the earlier session back, 2 asks for the
// room's PIN, 3 asks for the proxy's credentials, and anything else is the login controller's.
// Each branch frees the response or hands it over.
void ZDController::DispatchJoinLinkAsGuest(ZDRequestResponseJoinLinkAsGuest* response)
{
    switch (ZDGuestJoinAnswerKind(response->linkError)) {
    case 1: {
        const QString text = *ZDGuestJoinErrorText(response->linkError);
        delete response;
        RunMessageBox(text);
        // Made only after the box is closed. The resubmitted mark takes it past the update check
        // in HandleJoinLinkAsGuest.
        auto* again = new ZDRequestResponseJoinLinkAsGuest;
        again->resubmitted = 1;
        OnRequest(again);
        return;
    }
    case 2: {
        // The prompt is built from the answer, and the guest's name is copied separately before
        // the answer goes, since the PIN window needs it beside the prompt.
        auto* prompt = new ZDRequestResponsePromptForRoomLink(*response);
        prompt->promptFlag = true;
        prompt->flag2 = true;
        const QString userName = response->guestName;
        delete response;
        ShowRoomLinkPinWindow(prompt, userName);
        return;
    }
    case 3:
        // The proxy window gets a copy of its own to send again later, so the answer itself can be
        // freed.
        ShowWebProxyWindow(new ZDRequestResponseJoinLinkAsGuest(*response));
        delete response;
        return;
    default:
        NoteConsumer(QStringLiteral("login controller"), response);
        loginController->HandleResponseGuestLink(response);
        return;
    }
}

// No earlier session is asked for after an error, unlike with the guest's answer. The empty name
// in the PIN branch makes ShowRoomLinkPinWindow fall back on the login controller's user name,
// unless the prompt is a guest's.
void ZDController::DispatchJoinLinkAsUser(ZDRequestResponseJoinLinkAsUser* response)
{
    switch (ZDGuestJoinAnswerKind(response->joinError)) {
    case 1: {
        const QString text = *ZDGuestJoinErrorText(response->joinError);
        delete response;
        RunMessageBox(text);
        return;
    }
    case 2: {
        auto* prompt = new ZDRequestResponsePromptForRoomLink(*response);
        prompt->promptFlag = true;
        delete response;
        ShowRoomLinkPinWindow(prompt, QString());
        return;
    }
    default:
        NoteConsumer(QStringLiteral("controller"), response);
        delete response;
        return;
    }
}

void ZDController::DispatchRoomLinkPrompt(ZDRequestResponsePromptForRoomLink* response)
{
    // A link without its portal or its room key cannot be joined: nothing to show.
    if (response->portal.trimmed().isEmpty() || response->roomKey.trimmed().isEmpty()) {
        ZD_LOG(ZD_LOG_WARNING, QStringLiteral("Room link without a portal or a room key ignored"));
        NoteConsumer(QStringLiteral("controller"), response);
        delete response;
        return;
    }
    if (IsInCall()) {
        // Freed before the box, which keeps running events until the user closes it.
        delete response;
        RunMessageBox(Tr("APP_STRINGS_LAL_CALL_ONGOING"));
        return;
    }
    bool samePortal = false;
    if (IsLoggedIn()) {
        const QString logged = GetLoggedPortal();
        const QString portal = response->portal;
        // Either address may contain the other, so one written with a prefix or a port still
        // matches the bare form. Both must be filled, because any text contains the empty one and
        // the portals would then seem to be the same.
        samePortal = !logged.isEmpty() && !portal.isEmpty() && (logged.contains(portal) || portal.contains(logged));
    }
    ShowRoomLinkWindow(response, samePortal);
}

// Turns the reports 0, 1 and 2 into the portal states lost, restoring and restored; other numbers
// are ignored. It only reads the response, which the caller frees.
void ZDController::DispatchBackendConnectivity(ZDRequestResponse* response)
{
    NoteConsumer(QStringLiteral("controller"), response);
    // Signed in, or already following the back end's connectivity: a lost back end goes
    // 11/12 and its return 13 (taken only in 5 and 6, a report after the first was dropped and
    // the back end's return never shown).
    const ZDControllerPortalState state = GetPortalState();
    if (!IsLoggedIn() && state != ZD_CONTROLLER_PORTAL_STATE_LOST_CONNECTIVITY &&
        state != ZD_CONTROLLER_PORTAL_STATE_RESTORING_CONNECTIVITY && state != ZD_CONTROLLER_PORTAL_STATE_RESTORED_CONNECTIVITY)
        return;
    const int status = static_cast<ZDRequestResponseBackendConnectivityStatusChange*>(response)->connectivity;
    switch (status) {
    case 0:
        ZD_LOG(ZD_LOG_WARNING, QStringLiteral("Lost backend connectivity."));
        loginController->SetPortalState(ZD_CONTROLLER_PORTAL_STATE_LOST_CONNECTIVITY);
        break;
    case 1:
        ZD_LOG(ZD_LOG_WARNING, QStringLiteral("Backend connectivity lost, re-connecting..."));
        loginController->SetPortalState(ZD_CONTROLLER_PORTAL_STATE_RESTORING_CONNECTIVITY);
        break;
    case 2:
        ZD_LOG(ZD_LOG_INFO, QStringLiteral("Re-established backend connectivity"));
        loginController->SetPortalState(ZD_CONTROLLER_PORTAL_STATE_RESTORED_CONNECTIVITY);
        // Leaves the method instead of the switch, because only a loss may lead to the warning
        // below.
        return;
    default:
        return;
    }
    // The warning is delayed so that a short loss passes unseen; the slot checks the state again.
    // Nothing is scheduled while no window of the application is active or a warning is already
    // marked as shown.
    if (!networkLossWarningShown && QApplication::activeWindow())
        QTimer::singleShot(ZDGetControllerDelays().networkLossWarningMs, this, &ZDController::OnTriggerNetworkLossWindow);
}

// Finds the user's own entry as the first attendee whose ID begins with the list's own prefix:
// with the prefix "ab", the ID "ab/2" matches and "AB/2" does not. The old ID is cleared first, so
// no match leaves it empty and not outdated.
void ZDController::TakeOwnAttendeeId(const ZDRequestResponse* response)
{
    const auto* list = static_cast<const ZDRequestResponseGetAttendeesList*>(response);
    ownAttendeeId.clear();
    for (const ZDAttendee& attendee : list->attendees) {
        if (attendee.scipId.startsWith(list->ownScipPrefix, Qt::CaseSensitive)) {
            ownAttendeeId = attendee.scipId;
            break;
        }
    }
}

// The window is made and connected before the delivery. Otherwise the first message would find no
// receiver and be freed by Deliver.
void ZDController::ShowStatusWindow(ZDRequestResponse* response)
{
    if (!statusWindow) {
        statusWindow = new ZDStatusWindow(nullptr, this);
        connect(this, &ZDController::SendStatusMessage, statusWindow.data(), &ZDStatusWindow::OnAppendMessage);
    }
    statusWindow->activateWindow();
    statusWindow->show();
    statusWindow->raise();
    Deliver("status window", &ZDController::SendStatusMessage, response);
}

// Takes the prompt over, copies what the window needs and deletes it. An existing window is filled
// again, so it shows the newest link.
void ZDController::ShowRoomLinkWindow(ZDRequestResponsePromptForRoomLink* prompt, bool samePortal)
{
    NoteConsumer(samePortal ? QStringLiteral("room-link window, same portal") : QStringLiteral("room-link window"), prompt);
    if (!roomLinkWindow) {
        roomLinkWindow = new ZDRoomLinkAsGuest(nullptr, this);
        connect(roomLinkWindow.data(), &ZDRoomLinkAsGuest::SendRequest, this, &ZDController::OnRequest);
    }
    roomLinkWindow->SetRoomLink(prompt->portal, prompt->roomKey, GetLoginIdentity(), loginController->GetUserName(), prompt->flag2);
    roomLinkWindow->SetAlreadyLoggedIn(samePortal);
    delete prompt;
    // The login window and the browser are put away, which leaves the link window as the one place
    // to go on from.
    if (loginWindow && loginWindow->isVisible())
        loginWindow->hide();
    CloseSamlWindow();
    BringUp(roomLinkWindow);
    // An existing PIN window is put back to its first prompt, since a new link starts without a
    // wrong PIN.
    if (roomLinkPinWindow)
        roomLinkPinWindow->SetFirstPrompt(true);
}

void ZDController::ShowRoomLinkPinWindow(ZDRequestResponsePromptForRoomLink* prompt, const QString& userName)
{
    NoteConsumer(QStringLiteral("room-link PIN window ") + userName, prompt);
    if (!roomLinkPinWindow) {
        roomLinkPinWindow = new ZDRoomLinkPin(nullptr, this);
        connect(roomLinkPinWindow.data(), &ZDRoomLinkPin::SendRequest, this, &ZDController::OnRequest);
    }
    const bool guest = prompt->fromLogin;
    // The name given by the caller wins. Without one, a guest's field stays empty, while a
    // signed-in user gets the name kept by the login controller.
    const QString shown = !userName.isEmpty() || guest ? userName : loginController->GetUserName();
    // The PIN window sends a new join request later, so it needs the share and mute choices made
    // with the first one.
    roomLinkPinWindow->SetLinkChoices(instantShare[0], instantShare[1], instantShare[2], instantShare[3]);
    roomLinkPinWindow->SetRoomLink(prompt->portal, prompt->roomKey, shown, guest, roomLinkWindow);
    delete prompt;
    BringUp(roomLinkPinWindow);
}

// Takes the request over. The first one goes in with the window's constructor, and the window
// hands it back through OnWebProxyWindowDone once the user has answered.
void ZDController::ShowWebProxyWindow(ZDRequestResponse* response)
{
    NoteConsumer(QStringLiteral("web-proxy window"), response);
    if (!webProxyWindow) {
        webProxyWindow = new ZDWebProxyWindow(nullptr, this, response);
        connect(webProxyWindow.data(), &ZDWebProxyWindow::SendRequest, this, &ZDController::OnRequest);
        connect(webProxyWindow.data(), &ZDWebProxyWindow::WebProxyWindowDone, this, &ZDController::OnWebProxyWindowDone);
        connect(this, &ZDController::SendWebProxyMessage, webProxyWindow.data(), &ZDWebProxyWindow::OnResult);
    } else {
        // Another request waiting for the same credentials: answered with the first.
        webProxyWindow->AddWaitingRequest(response);
    }
    BringUp(webProxyWindow);
}

void ZDController::ShowKioskDeviceLostWarning(ZDRequestResponse* response)
{
    NoteConsumer(QStringLiteral("kiosk warning"), response);
    if (!kioskWarning)
        kioskWarning = new ZDKioskDeviceWarningWindow;
    kioskWarning->SetMessage(Tr("APP_STRINGS_ZUR_KIOSK_DEVICE_LOST")
                                 .arg(static_cast<ZDRequestResponseDeviceChanged*>(response)->deviceName));
    // Once: a second loss must not make one click open the devices page twice.
    connect(kioskWarning.data(), &ZDKioskDeviceWarningWindow::GoToDevices, this, &ZDController::OnKioskWarningButtonClicked,
            Qt::UniqueConnection);
    // The warning itself is the timer's receiver. If the device returns and the warning is deleted
    // before the delay is over, the pending call goes with it and nothing appears.
    QTimer::singleShot(ZDGetControllerDelays().kioskWarningMs, kioskWarning.data(), &QWidget::show);
}

// Also reached from a click in the warning, so the deletion waits for the event loop. The pointer
// is cleared right away, and a new loss makes a new window.
void ZDController::HideKioskDeviceLostWarning()
{
    if (kioskWarning)
        kioskWarning->deleteLater();
    kioskWarning = nullptr;
}

// The warning goes first, so that it does not stay above the devices page.
void ZDController::OnKioskWarningButtonClicked()
{
    HideKioskDeviceLostWarning();
    OnShowConfigurationWindowWithDevices();
}


// Runs some time after the loss, so everything is checked again: a call may have started, the back
// end may be back, or an earlier timer may have opened the warning already.
void ZDController::OnTriggerNetworkLossWindow()
{
    if (IsInCall()) {
        ZD_LOG(ZD_LOG_INFO, QStringLiteral("I am in call and therefore I cant lose connectivity"));
        return;
    }
    const ZDControllerPortalState state = GetPortalState();
    if ((state != ZD_CONTROLLER_PORTAL_STATE_LOST_CONNECTIVITY && state != ZD_CONTROLLER_PORTAL_STATE_RESTORING_CONNECTIVITY) ||
        networkLossWarning)
        return;
    // Keeps DispatchBackendConnectivity from scheduling another warning. The slot for dismissing
    // clears it, either by the button or when the session is signed in again.
    networkLossWarningShown = true;
    networkLossWarning = new ZDKioskDeviceWarningWindow;
    networkLossWarning->SetMessage(ZDCustomizationManager::TranslateString("APP_STRINGS_ZUR_NETWORK_LOSS_WARNING"));
    networkLossWarning->SetDismissButton(Tr("OK"));
    connect(networkLossWarning.data(), &ZDKioskDeviceWarningWindow::Dismiss, this, &ZDController::OnNetworkConnectivityWarningDismiss);
    networkLossWarning->show();
}

// Only starts the shutdown. The request goes to the bridge, its answer comes back as the quit
// type, and OnReadyToQuit then sends Terminate.
void ZDController::OnShutdownStart()
{
    ZD_LOG(ZD_LOG_DEBUG, QStringLiteral("OnShutdownStart"));
    auto* quit = new ZDRequestResponseQuit(ZD_QUIT_ORDINARY, IsInCall());
    OnRequest(quit);
}


void ZDController::OnReadyToQuit()
{
    ZD_LOG(ZD_LOG_DEBUG, QStringLiteral("OnReadyToQuit"));
    emit Terminate();
}

// Runs from the constructor and again after a conference, when OnDestroyCallWindow replaces the
// window. Connections end with the old window, so all that it needs has to be wired here anew.
void ZDController::InitializeCallWindow()
{
    ZD_LOG(ZD_LOG_INFO, QStringLiteral("Initializing a new call window"));
    callWindow = new ZDCallWindow(nullptr, this);
    callWindow->RestoreWindowBounds();
    connect(this, &ZDController::FrameworkResize, callWindow, &ZDCallWindow::OnFrameworkResize);
    connect(callWindow, &ZDCallWindow::SendRequest, this, &ZDController::OnRequest);
    // The library reports the call in conference before the conference is active (when the
    // window is shown): the owner's room lock must reach the window that is to show it.
    if (bridge)
        connect(bridge, &ZDZivraClientPlugIn::UpdateLockRoomButton, callWindow, &ZDCallWindow::OnUpdateLockRoomButton,
                Qt::UniqueConnection);
    connect(this, &ZDController::hideToolBars, callWindow, &ZDCallWindow::OnHideToolbarsWhenConfigurationShown);
    connect(this, &ZDController::hideToolBarsOnContacts, callWindow, &ZDCallWindow::OnHideMuteToolbarsWhenWindowDeactivate);
    connect(callWindow, &ZDCallWindow::ConfigurationWindowRequested, this, &ZDController::OnShowConfigurationWindowWithDevices);
    connect(callWindow, &ZDCallWindow::ConfigurationWindowRequestedInCall, this, &ZDController::showConfigurationInCall);
    connect(callWindow, &ZDCallWindow::ShowMessageBox, this, &ZDController::OnShowMessageBox);
    connect(this, &ZDController::SendCallWindowResponse, callWindow, &ZDCallWindow::OnResponse);
    connect(this, &ZDController::LanguageChanged, callWindow, &ZDCallWindow::OnLanguageChanged);
    connect(this, &ZDController::KeyPressedOnVideoRenderWindow, callWindow, &ZDCallWindow::OnKeyPressedOnVideoRenderWindow);
    connect(this, &ZDController::VideoWindowKey, callWindow, &ZDCallWindow::OnVideoWindowKey);
    connect(callWindow, &ZDCallWindow::QuitRequested, this, &ZDController::OnShutdownStart);
    connect(callWindow, &ZDCallWindow::ConferenceFullScreenMode, this, &ZDController::OnConferenceFullScreenMode);
    connect(callWindow, &ZDCallWindow::DestroyedCallWindow, this, &ZDController::OnDestroyCallWindow);
    connect(callWindow, &ZDCallWindow::ShowCheckedMessage, this, [this](int operation, QString text, QString checkText) {
        OnShowCheckedMessage(ZDCheckBoxMessageDefs::Operation(operation), text, checkText, nullptr);
    });
    // A video area made again (its native window recreated) is registered again.
    connect(callWindow, &ZDCallWindow::VideoWindowChanged, this, [this](QWidget* video) {
        // A window being replaced can still report its video area before it is deleted. Only the
        // current window's area may be registered, or the library would draw into one that is
        // about to go.
        if (bridge && callWindow && video == callWindow->GetVideoWidget())
            bridge->RegisterCallWindow(video, callWindow->GetVideoRect());
    });
    // The library draws into the new window's video area from now on.
    if (bridge)
        bridge->RegisterCallWindow(callWindow->GetVideoWidget(), callWindow->GetVideoRect());
    // What the call window's panes ask of the controller: the joined room, the signed-in
    // identity (the chat's sender), the favorites offered for invitation (none for a guest).
    ZDCallWindow::PanesHost host;
    // These functions look the values up at each call. The favorites window is made and deleted
    // with the sign-in, so a pointer taken now would not last.
    host.joinedRoomEntityId = [this] { return GetCurrentRoomId(); };
    host.loginIdentity = [this] { return GetLoginIdentity(); };
    host.favoritesModel = [this]() -> ZDContactsModel* {
        ZDFavoritesWindow* favorites = GetFavoritesWindow();
        return favorites ? favorites->FavoritesModel() : nullptr;
    };
    callWindow->SetPanesHost(host);
}

// Counts as the user's wish, which shows the window even when the customization hides it.
void ZDController::OnShowLoginWindow()
{
    ZD_LOG(ZD_LOG_INFO, QStringLiteral("Show Login Window"));
    ShowLoginWindow(nullptr, true);
}

// The checks come in this order: a hidden login window stops a start the user did not make, a SAML
// sign-in goes to the browser instead, and only then is the window made. With a response the
// window shows its error, without one it is cleaned for a new sign-in.
void ZDController::ShowLoginWindow(ZDRequestResponseLogin* response, bool userDriven)
{
    if (!userDriven && ZDCustomizationManager::IsLoginWindowHidden()) {
        ZD_LOG(ZD_LOG_INFO, QStringLiteral("Login window is disabled and this is not a user driven login attempt.Need to "
                                           "reset registry key inorder to show window."));
        return;
    }
    if (ZDCustomizationManager::IsSamlAuthentication()) {
        ShowSamlWindow(ZDCustomizationManagerDefs::ZD_SAML_URL_LOGIN, userDriven);
        return;
    }
    // Noted before the window is made, because CleanUpForNextUse is told whether this is its first
    // use.
    const bool created = !loginWindow;
    if (created) {
        loginWindow = new ZDLoginWindow(nullptr, this);
        loginWindow->SetTrayPresent(trayPresent);
        connect(this, &ZDController::SigSendResponseToLoginWindow, loginWindow, &ZDLoginWindow::OnResponse);
        connect(loginWindow, &ZDLoginWindow::QuitRequested, this, &ZDController::OnShutdownStart);
        connect(this, &ZDController::LanguageChanged, loginWindow, &ZDLoginWindow::OnLanguageChanged);
        connect(loginWindow, &ZDLoginWindow::SendRequest, this, &ZDController::OnRequest);
        connect(loginWindow, &ZDLoginWindow::StartTrayIconLoginAnimation, this, &ZDController::StartTrayIconLoginAnimation);
        connect(loginWindow, &ZDLoginWindow::StopTrayIconLoginAnimation, this, &ZDController::StopTrayIconLoginAnimation);
    }
    // Tested after the window is made: with the feature off it exists and is connected, but it
    // stays hidden.
    if (!ZDCustomizationManager::IsFeatureEnabled(ZD_FEATURE_LOGIN_AND_CONTACTS))
        return;
    ZD_LOG(ZD_LOG_INFO, QStringLiteral("We are showing login window"));
    loginWindow->SetUserDriven(userDriven);
    ZDWindowWidget::BringToFront(loginWindow);
    HideLoggingInWindow();
    loginWindow->ResetInnerLayout();
    if (response)
        loginWindow->IndicateAnError(response);
    else
        loginWindow->CleanUpForNextUse(created);
    RaiseMessageBoxes();
}

void ZDController::OnShowFavoritesWindow()
{
    ZD_LOG(ZD_LOG_INFO, QStringLiteral("Show Contacts Window"));
    // This slot also runs from a timer after a call. It does not make the window, so after a
    // sign-out it simply returns.
    if (!ZDCustomizationManager::IsFeatureEnabled(ZD_FEATURE_LOGIN_AND_CONTACTS) || !favoritesWindow)
        return;
    favoritesWindow->SetClosedByUser(false);
    favoritesWindow->show();
    RaiseMessageBoxes();
}

// Makes the window if needed and fills it for the signed-in user. With respectUserClose, a window
// the user has closed stays closed; it still exists and keeps receiving responses.
void ZDController::ShowFavoritesWindow(ZDRequestResponseLogin* response, bool respectUserClose)
{
    // The window may come up before the identity is known. The mark makes SetLoginIdentity renew
    // the title when the identity arrives.
    if (GetLoginIdentity().isEmpty())
        favoritesTitleCurrent = false;
    if (!favoritesWindow) {
        favoritesWindow = new ZDFavoritesWindow(nullptr, this);
        connect(favoritesWindow, &ZDFavoritesWindow::SendRequest, this, &ZDController::OnRequest);
        connect(this, &ZDController::SendfavoritesWindowResponse, favoritesWindow, &ZDFavoritesWindow::OnResponse);
        connect(favoritesWindow, &ZDFavoritesWindow::ShowConfiguration, this, &ZDController::OnShowConfigurationWindow);
        connect(favoritesWindow, &ZDFavoritesWindow::ShowPreferences, this, &ZDController::OnShowPreferencesWindow);
        connect(favoritesWindow, &ZDFavoritesWindow::StartConference, this, &ZDController::OnStartConference);
        connect(this, &ZDController::LanguageChanged, favoritesWindow, &ZDFavoritesWindow::OnLanguageChanged);
        connect(favoritesWindow, &ZDFavoritesWindow::CheckForUpdates, this,
                qOverload<bool>(&ZDController::OnCheckForUpdate));
        connect(favoritesWindow, &ZDFavoritesWindow::ShowContactDetail, this, &ZDController::OnShowContactDetail);
        // Invitations and the update prompt.
        connect(favoritesWindow, &ZDFavoritesWindow::ShowCheckedMessage, this, &ZDController::OnShowCheckedMessage);
        connect(favoritesWindow, &ZDFavoritesWindow::ShowSoftwareUpdate, this, &ZDController::ShowFavoritesUpdateWindow);
        connect(favoritesWindow, &ZDFavoritesWindow::SkipUpdate, this, &ZDController::OnSkipUpdate);
    }
    favoritesWindow->SetReady(false);
    if (!ZDCustomizationManager::IsFeatureEnabled(ZD_FEATURE_LOGIN_AND_CONTACTS) ||
        (respectUserClose && favoritesWindow->IsClosedByUser())) {
        ZD_LOG(ZD_LOG_INFO, QStringLiteral("User closed fav show dont show"));
        return;
    }
    favoritesWindow->SetClosedByUser(false);
    // Filled before it is shown, so the previous user's data does not appear.
    favoritesWindow->SetUpForSignedInUser(response);
    favoritesWindow->show();
    RaiseMessageBoxes();
}

// Without force the window is only shown. With it the window is also restored from a minimized
// state and put in front of the others.
void ZDController::ShowFavoritesWindowForeground(bool force)
{
    if (!ZDCustomizationManager::IsFeatureEnabled(ZD_FEATURE_LOGIN_AND_CONTACTS) || !favoritesWindow)
        return;
    favoritesWindow->SetClosedByUser(false);
    favoritesWindow->show();
    if (force) {
        // In a call the toolbars belong to the call window, so they are hidden when another window
        // takes the front.
        if (IsInCall())
            emit hideToolBarsOnContacts();
        QApplication::setActiveWindow(favoritesWindow);
        favoritesWindow->showNormal();
        favoritesWindow->raise();
        favoritesWindow->activateWindow();
        ZDWindowWidget::ForceToTop(favoritesWindow);
    }
    RaiseMessageBoxes();
}

// The pointers are cleared because other methods test them. Deleting a window also ends its
// connections, so a late answer for it is freed in Deliver.
void ZDController::DeleteFavoritesWindows()
{
    delete favoritesWindow;
    favoritesWindow = nullptr;
    delete roomDetailsWindow;
    roomDetailsWindow = nullptr;
}

void ZDController::OnShowFavoritesWindowAndForceForeground()
{
    ZD_LOG(ZD_LOG_INFO, QStringLiteral("Show Contacts Window"));
    ShowFavoritesWindowForeground(true);
}

void ZDController::OnDestroyCallWindow()
{
    // The new window is registered with the bridge before the old one goes.
    ZDCallWindow* old = callWindow;
    // The new window connects to the same signal. With both connected, one response would reach
    // two receivers that each may free it.
    if (old)
        disconnect(this, &ZDController::SendCallWindowResponse, old, &ZDCallWindow::OnResponse);
    InitializeCallWindow();
    if (old) {
        old->PrepareForDestruction();
        // This can run from a signal of the old window itself, so it must outlive the current
        // call.
        old->deleteLater();
    }
}

void ZDController::ShowCallWindow()
{
    if (!callWindow) {
        ZD_LOG(ZD_LOG_FATAL, QStringLiteral("This should never be reached."));
        return;
    }
    // The window was connected when it was made; the unique connection keeps repeated shows from
    // making the slot run twice for one signal.
    connect(bridge, &ZDZivraClientPlugIn::UpdateLockRoomButton, callWindow, &ZDCallWindow::OnUpdateLockRoomButton,
            Qt::UniqueConnection);
    callWindow->show();
    callWindow->raise();
    callWindow->Initialize();
}

void ZDController::BringToCallWindow()
{
    if (!IsInCall() || !callWindow)
        return;
    // Clears only the minimized bit, so a maximized or full-screen window comes back as it was.
    callWindow->setWindowState(callWindow->windowState() & ~Qt::WindowMinimized);
    callWindow->activateWindow();
    callWindow->raise();
    if (!callWindow->IsSingleScreenShareMode())
        callWindow->ShowFloatingToolbar();
}

// The bridge thread is blocked until this returns, so nothing here may wait for the user or for an
// answer from the bridge. The window is shown and the slot ends.
void ZDController::OnConferenceForming(int)
{
    if (joiningWindow) {
        // A joining window left from an earlier conference goes before the new one is made.
        joiningWindow->deleteLater();
        joiningWindow = nullptr;
    }
    joiningWindow = new ZDWorkingIndicationAndCancelWindow;
    connect(joiningWindow.data(), &ZDWorkingIndicationAndCancelWindow::ButtonClicked, this, &ZDController::OnJoinConferenceCancel);
    joiningWindow->SetMessage(Tr("APP_STRINGS_LAL_JOINING"));
    ZDWindowWidget::CenterOnScreen(joiningWindow);
    joiningWindow->show();
}

void ZDController::OnConferenceProgressing() {}

void ZDController::OnConferenceActive(QString conferenceIndication, bool canControlMeeting)
{
    // Does the common work first, including showing the call window, and then adds the moderator's
    // right to control the meeting.
    OnConferenceActiveAfterRetry(conferenceIndication);
    if (callWindow)
        callWindow->SetCanControlMeeting(canControlMeeting);
}

// Takes down the joining and PIN windows, gives the call window its title and state before it is
// shown, and hides the favorites. Last it turns the waiting state into the matching in-call state.
void ZDController::OnConferenceActiveAfterRetry(QString conferenceIndication)
{
    if (joiningWindow) {
        joiningWindow->deleteLater();
        joiningWindow = nullptr;
    }
    HidePinEntryWindow();
    if (callWindow) {
        callWindow->SetConferenceTitle(QStringLiteral("%1 - %2").arg(*ZDCustomizationManager::GetProductName(), conferenceIndication));
        ZD_LOG(ZD_LOG_INFO, instantShare[0] ? QStringLiteral("#GUESTSHARE: Instant Screen sharing ACTIVE")
                                            : QStringLiteral("#GUESTSHARE: No Instant Screen sharing"));
        // Passes the share choice of the join that led here. CopyInstantShare has set it for this
        // join, so an earlier one has no effect.
        callWindow->SetActiveConference(ZD_CONFERENCE_ACTIVE_STATE_TRUE, instantShare[0]);
        ZDWindowWidget::BringToFront(callWindow);
        ShowCallWindow();
    } else {
        ZD_LOG(ZD_LOG_FATAL, QStringLiteral("This should never be reached."));
    }
    if (favoritesWindow)
        favoritesWindow->hide();
    switch (actionState) {
    // Coming straight from the signed-in resting state means that no call or join of this class
    // was under way, which makes it an external conference. When it ends, SetActionState asks for
    // the earlier session back.
    case ZD_CONTROLLER_ACTION_STATE_IDLE_SIGNED_IN: SetActionState(ZD_CONTROLLER_ACTION_STATE_IN_EXTERNAL_CONFERENCE); break;
    // The change also stops the join timer, which would otherwise cancel the conference that has
    // just begun.
    case ZD_CONTROLLER_ACTION_STATE_JOINING_MY_ROOM: SetActionState(ZD_CONTROLLER_ACTION_STATE_IN_MY_ROOM); break;
    case ZD_CONTROLLER_ACTION_STATE_CALLING:
    case ZD_CONTROLLER_ACTION_STATE_RINGING_CALL:
    case ZD_CONTROLLER_ACTION_STATE_CALLING_LEGACY: SetActionState(ZD_CONTROLLER_ACTION_STATE_IN_DIRECT_CALL); break;
    case ZD_CONTROLLER_ACTION_STATE_JOINING_ROOM:
    case ZD_CONTROLLER_ACTION_STATE_RINGING_INVITATION: SetActionState(ZD_CONTROLLER_ACTION_STATE_IN_ROOM); break;
    default: break;
    }
}

// The old call window is told of the end and asked for its lecture mode before OnDestroyCallWindow
// replaces it; afterwards callWindow is the fresh one.
void ZDController::OnConferenceEnded(bool deliberateHangupByOtherParty)
{
    ZD_LOG(ZD_LOG_DEBUG, QStringLiteral("Reached OnConferenceEnded"));
    if (callWindow)
        callWindow->OnConferenceEndedInvoluntarily(deliberateHangupByOtherParty ? ZD_CALL_WINDOW_CONCLUSION_OTHER_PARTY_HANGUP
                                                                              : ZD_CALL_WINDOW_CONCLUSION_CALL_ENDED);
    emit RoomLockStateChanged(0);
    if (startConferencePending) {
        ZD_LOG(ZD_LOG_DEBUG, QStringLiteral("Resetting latestStartConferenceRequest"));
        startConferencePending = false;
    }
    // Also stops a running join timer, so a conference that ends while it forms is not cancelled a
    // second time.
    SetActionState(SignedInOrIdle());
    if (callWindow && !callWindow->IsLectureMode() && ZDCustomizationManager::IsFeatureEnabled(ZD_FEATURE_LOGIN_AND_CONTACTS) &&
        favoritesWindow)
        ZDWindowWidget::BringToFront(favoritesWindow);
    OnDestroyCallWindow();
    if (joiningWindow) {
        joiningWindow->deleteLater();
        joiningWindow = nullptr;
    }
}

// An idle report matters only for a call to a legacy device, which would stay in its calling state
// after a failed dialing. In other states the report is ignored.
void ZDController::OnCallStateIdle()
{
    ZD_LOG(ZD_LOG_INFO, QStringLiteral("Handling a call state=idle event"));
    if (actionState == ZD_CONTROLLER_ACTION_STATE_CALLING_LEGACY) {
        ZD_LOG(ZD_LOG_WARNING, QStringLiteral("Recovered from a failed direct dialing for legacy"));
        SetActionState(ZD_CONTROLLER_ACTION_STATE_IDLE_SIGNED_IN);
    }
}

void ZDController::OnSignedOut()
{
    loginController->OnSignedOut();
}

void ZDController::OnServerSignOut()
{
    const ZDControllerPortalState state = GetPortalState();
    // Someone who is already signed out, or whose sign-in failed, has nothing to be told.
    if (state == ZD_CONTROLLER_PORTAL_STATE_LOGGED_OUT || state == ZD_CONTROLLER_PORTAL_STATE_LOGGING_IN_FAILED ||
        state == ZD_CONTROLLER_PORTAL_STATE_NONE)
        return;
    RunMessageBox(ZDCustomizationManager::TranslateString("APP_STRINGS_ZUR_CONTROLLER_MSG_SIGNED_OUT"));
}

void ZDController::OnLanguageChanged(ZDLanguage value)
{
    // Ends here for the language in use, so windows that set it again cause no write and no round
    // of signals.
    if (value == language)
        return;
    language = value;
    ZDSettingsWriteValue(QStringLiteral("general"), QStringLiteral("language"), ZDLanguageToCode(value));
    // Sent first, so that a directly connected receiver has done its work before the windows redo
    // their texts on LanguageChanged.
    emit LanguageRequired(value);
    emit LanguageChanged(value);
}

// Runs both for the button and from OnPortalStateChanged, so there may be no window. The mark is
// cleared in either case, which lets the next loss warn again.
void ZDController::OnNetworkConnectivityWarningDismiss()
{
    if (networkLossWarning) {
        networkLossWarning->hide();
        networkLossWarning->deleteLater();
    }
    networkLossWarning = nullptr;
    networkLossWarningShown = false;
}

void ZDController::OnStartConference()
{
    ZD_LOG(ZD_LOG_INFO, QStringLiteral("Request to start conference"));
    // One start at a time. The mark is cleared by the answer to the start or by the end of a
    // conference.
    if (startConferencePending) {
        ZD_LOG(ZD_LOG_WARNING, QStringLiteral("Reauest to start conference submitted while another in progress"));
        return;
    }
    auto* request = new ZDRequestResponseStartMyConference;
    startConferencePending = true;
    if (actionState != ZD_CONTROLLER_ACTION_STATE_JOINING_MY_ROOM && actionState != ZD_CONTROLLER_ACTION_STATE_JOINING_ROOM) {
        SetActionState(ZD_CONTROLLER_ACTION_STATE_JOINING_MY_ROOM);
        OnRequest(request);
        return;
    }
    // A start during another join is refused without asking the bridge. The refused request still
    // takes the path of an answer, where it is freed and the pending mark is cleared.
    ZD_LOG(ZD_LOG_WARNING, QStringLiteral("Can not call as the ZD state is %1").arg(int(actionState)));
    request->SetStatus(2);
    OnPlugInResponse(request);
}
void ZDController::OnSignOutRequested()
{
    if (roomLinkWindow && roomLinkWindow->isVisible())
        roomLinkWindow->hide();
    if (ZDCustomizationManager::IsSamlAuthentication())
        ShowSamlWindow(ZDCustomizationManagerDefs::ZD_SAML_URL_LOGOUT, true);
    // Runs for a SAML sign-in too: the logout page ends the session in the browser, this call the
    // one in the application.
    loginController->OnSignOutRequested();
}
void ZDController::OnManageAccount()
{
    // The portal's own change-password page when it offers one (its address comes with a sign-in
    // token); otherwise its account page, reached with a browser access key.
    if (ZDCustomizationManager::IsChangePasswordHtmlEnabledForPortal()) {
        emit SendRequest(new ZDRequestResponseGetChangePasswordHtmlUrl);
        return;
    }
    auto* page = new ZDRequestResponsePortalURLNav(1);
    page->text1 = GetPortalAddress();
    emit SendRequest(page);
}

// Serves the joining window's button and the join timer. The bridge is told to cancel, and the
// change of state then stops the timer, so the slot does not run again for this join.
void ZDController::OnJoinConferenceCancel()
{
    emit SendRequest(new ZDRequestResponseCancelConference);
    SetActionState(SignedInOrIdle());
    if (joiningWindow) {
        joiningWindow->deleteLater();
        joiningWindow = nullptr;
    }
}

void ZDController::OnPortalStateChanged(ZDControllerPortalState state)
{
    // The range covers the signed-in states and relies on their order in the enumeration. Once the
    // session is there again, a warning about the lost network is out of date.
    if (state >= ZD_CONTROLLER_PORTAL_STATE_LOGGED_IN && state <= ZD_CONTROLLER_PORTAL_STATE_EXTERNAL_LOGIN_SECURE)
        OnNetworkConnectivityWarningDismiss();
    emit SigPortalStateChanged(state);
}

void ZDController::OnMenuStatusChanged(AppMenuState::Options options)
{
    emit SigMenuStatusChanged(options);
}

void ZDController::OnAutoLogInStarted(QString server, QString user)
{
    emit SigStartedInternalLogin(server, user);
}

// This ID is what HandleCallJoinInvite compares with a room's owner to recognize the user's own
// room.
void ZDController::OnRetainLastLoggedEntityID(QString entityId)
{
    loginController->SetLastLoggedEntityId(entityId);
}

void ZDController::OnKeyPressedOnVideoRenderWindow()
{
    emit KeyPressedOnVideoRenderWindow();
}

// ---- Windows made on first use and shown again ------------------------------------------------

void ZDController::BringUp(QWidget* window)
{
    // Shows and raises the window but does not restore a minimized one; BringUpNormal does that as
    // well.
    QApplication::setActiveWindow(window);
    window->show();
    window->raise();
}

void ZDController::BringUpNormal(QWidget* window)
{
    QApplication::setActiveWindow(window);
    window->activateWindow();
    window->showNormal();
    window->raise();
}

// Called after a window was shown, because it may have covered an open box that still waits for
// the user.
void ZDController::RaiseMessageBoxes()
{
    if (deferredMessageBox && deferredMessageBox->isVisible())
        deferredMessageBox->raise();
    if (checkBoxMessage && checkBoxMessage->isVisible())
        checkBoxMessage->raise();
}

void ZDController::OnShowConfigurationWindow()
{
    ShowConfigurationWindow();
}

void ZDController::ShowConfigurationWindow()
{
    // Made before the in-call test, because during a call showConfigurationInCall only brings up a
    // window that already exists.
    if (!configurationWindow) {
        configurationWindow = new ZDConfigurationWindow(nullptr, this);
        ZDConfigurationWindow* window = configurationWindow;
        connect(window, &ZDConfigurationWindow::SendRequest, this, &ZDController::OnRequest);
        connect(this, &ZDController::SendConfigurationWindowResponse, window, &ZDConfigurationWindow::OnResponse);
        connect(window, &ZDConfigurationWindow::ShowStatistics, this, &ZDController::OnShowStatisticsWindow);
        connect(window, &ZDConfigurationWindow::SigLogging, this, &ZDController::OnLoggingEvent);
        connect(this, &ZDController::RefreshDeviceList, window, &ZDConfigurationWindow::OnRefreshDevices);
        connect(window, &ZDConfigurationWindow::CheckForUpdates, this, qOverload<bool>(&ZDController::OnCheckForUpdate));
        connect(window, &ZDConfigurationWindow::LanguageChanged, this, &ZDController::OnLanguageChanged);
        connect(this, &ZDController::LanguageChanged, window, &ZDConfigurationWindow::OnLanguageChanged);
    }
    // In a call the call window first hides its toolbars, then asks for the window again.
    if (IsInCall()) {
        emit hideToolBars();
        return;
    }
    BringUpNormal(configurationWindow);
}

// The section is set in a call as well, where the window is not up yet; it opens on that page once
// the call window asks for it.
void ZDController::ShowConfigurationWindowAt(int section)
{
    ShowConfigurationWindow();
    configurationWindow->SetSection(section);
}

void ZDController::OnShowConfigurationWindowWithDevices()
{
    ShowConfigurationWindowAt(ZDConfigurationWindow::SectionDevices);
}

void ZDController::OnShowConfigurationWindowWithAbout()
{
    ShowConfigurationWindowAt(ZDConfigurationWindow::SectionAbout);
}

// The second half of the in-call path: the call window calls it after its toolbars are hidden. It
// shows the window made in ShowConfigurationWindow.
void ZDController::showConfigurationInCall()
{
    if (configurationWindow)
        BringUpNormal(configurationWindow);
}

void ZDController::OnShowPreferencesWindow()
{
    if (!preferencesWindow)
        preferencesWindow = new ZDPreferencesWindow(nullptr, this);
    BringUpNormal(preferencesWindow);
}

void ZDController::OnShowStatisticsWindow()
{
    ShowStatisticsWindow();
}

// Once the window is made its slot stays connected, so statistics answers reach it even while it
// is hidden. Before that, Deliver frees them.
void ZDController::ShowStatisticsWindow()
{
    if (!statisticsWindow) {
        statisticsWindow = new ZDCallStatisticsWindow(nullptr, this);
        connect(statisticsWindow.data(), &ZDCallStatisticsWindow::SendRequest, this, &ZDController::OnRequest);
        connect(this, &ZDController::SendStatisticsWindowResponse, statisticsWindow.data(), &ZDCallStatisticsWindow::OnResponse);
    }
    BringUp(statisticsWindow);
}

void ZDController::ShowConfigureLogFilterWindow()
{
    if (!logFilterWindow) {
        logFilterWindow = new ZDConfigureLogStringWindow(nullptr, this);
        connect(logFilterWindow.data(), &ZDConfigureLogStringWindow::SendRequest, this, &ZDController::OnRequest);
    }
    BringUp(logFilterWindow);
}

void ZDController::ShowDevSettingsWindow()
{
    if (!devSettingsWindow)
        devSettingsWindow = new ZDDevSettings(nullptr, this);
    BringUp(devSettingsWindow);
}

void ZDController::OnLoggingEvent(ZDLoggingOperation operation)
{
    switch (operation) {
    case ZD_LOGGING_OPERATION_LOG_FILTER: ShowConfigureLogFilterWindow(); break;
    // The log window is the bridge's, so it takes a request; the other operations open windows of
    // this class.
    case ZD_LOGGING_OPERATION_LOG_WINDOW: OnRequest(new ZDRequestResponseLogControl(1)); break;
    case ZD_LOGGING_OPERATION_DEVELOPER_SETTINGS: ShowDevSettingsWindow(); break;
    case ZD_LOGGING_OPERATION_MISSED_CALLS: ShowMissedCallsWindow(); break;
    default: break;
    }
}

// Takes the request over from the proxy window and passes it to exactly one of the two ways, as an
// answer or as a new request.
void ZDController::OnWebProxyWindowDone(ZDRequestResponse* request)
{
    if (!request)
        return;
    // Reason 5: shown for a sign-in the user did not send again, answered as it is.
    if (request->GetReason() == 5) {
        OnPlugInResponse(request);
    } else {
        // Sent again as a new attempt: the window's mark and the last failure are spent, so the
        // answer carries this attempt's own outcome (an unmapped failure would otherwise come
        // back as the proxy's again and reopen the window).
        request->SetReason(0);
        request->SetStatus(0);
        OnRequest(request);
    }
}

// A single window serves all contacts: a second call puts the new contact in place of the one
// shown.
void ZDController::OnShowContactDetail(ZDContact* contact)
{
    if (!roomDetailsWindow) {
        roomDetailsWindow = new ZDRoomDetailsWindow(nullptr, this);
        connect(roomDetailsWindow.data(), &ZDRoomDetailsWindow::SendRequest, this, &ZDController::OnRequest);
        connect(this, &ZDController::LanguageChanged, roomDetailsWindow.data(), &ZDRoomDetailsWindow::OnLanguageChanged);
        connect(this, &ZDController::SendRoomDetailsWindowResponse, roomDetailsWindow.data(), &ZDRoomDetailsWindow::OnResponse);
        connect(this, &ZDController::RefreshContact, roomDetailsWindow.data(), &ZDRoomDetailsWindow::OnRefreshContact);
    }
    roomDetailsWindow->SetContact(contact);
    BringUp(roomDetailsWindow);
}

void ZDController::OnInformContactSelectionChanged(ZDContact* contact)
{
    emit RefreshContact(contact);
}

void ZDController::ShowIncomingCallWindow(const QString& callerName, bool isDirect)
{
    if (!incomingCallWindow) {
        incomingCallWindow = new ZDIncomingCallWindow(nullptr, this);
        connect(incomingCallWindow.data(), &ZDIncomingCallWindow::SendRequest, this, &ZDController::OnRequest);
        connect(incomingCallWindow.data(), &ZDIncomingCallWindow::ShowMissedCalls, this, &ZDController::ShowMissedCallsWindow);
        connect(this, &ZDController::LanguageChanged, incomingCallWindow.data(), &ZDIncomingCallWindow::OnLanguageChanged);
    }
    // Filled before the auto-answer test, because the window handles the call in both cases, shown
    // or not.
    incomingCallWindow->SetIsDirect(isDirect);
    incomingCallWindow->SetCallerName(callerName);
    if (autoAnswer) {
        // Answered without the window; a sleeping display is woken for the call.
        incomingCallWindow->SetCallState(2);
        ZDWakeDisplay();
        return;
    }
    incomingCallWindow->show();
    incomingCallWindow->raise();
    ZDWindowWidget::CenterOnScreen(incomingCallWindow);
    // 1 is the ringing state, which HandleIncomingCallRequest looks for when the call ends
    // unanswered.
    incomingCallWindow->SetCallState(1);
}

void ZDController::HandleIncomingCallRequest(ZDRequestResponse* request)
{
    auto* call = dynamic_cast<ZDRequestResponseIncomingCall*>(request);
    // An object of another class is freed and logged; nothing is shown for it.
    if (!call) {
        ZD_LOG(ZD_LOG_ERROR, QStringLiteral("Received NULL incomingCallRequest"));
        delete request;
        return;
    }
    // The bridge's endReason is the notification's kind (1 rings, 2 ended), its callState the
    // reason (3 cancelled by the caller, 4 timed out).
    const int kind = call->endReason;
    const int reason = call->callState;
    if (kind == 1) {
        // A message box left open would stay in front of the ringing call.
        if (deferredMessageBox && deferredMessageBox->isVisible())
            deferredMessageBox->close();
        ShowIncomingCallWindow(call->callerName, call->directCall);
        if (call->directCall) {
            ZD_LOG(ZD_LOG_INFO, QStringLiteral(">> Direct P2P Call"));
            SetActionState(ZD_CONTROLLER_ACTION_STATE_RINGING_CALL);
        } else {
            ZD_LOG(ZD_LOG_INFO, QStringLiteral(">> Direct invitation to room"));
            SetActionState(ZD_CONTROLLER_ACTION_STATE_RINGING_INVITATION);
        }
    } else if (kind == 2 || reason == 3 || reason == 4) {
        // Only for a call nobody answered: while it rings, or (the library reports the end of
        // the ring before its reason) right after its end. An answered or declined call's end,
        // or a repeated report, leaves the window and the call's state alone.
        const int state = incomingCallWindow ? incomingCallWindow->GetCallState() : 0;
        // An example: the call rings in state 1, a report of kind 2 sets 5, and a later one with
        // reason 3 is still taken and sets 3. A repeat of either report finds state 3 and changes
        // nothing.
        if (state == 1 || (state == 5 && kind != 2)) {
            incomingCallWindow->SetCallState(kind == 2 ? 5 : reason);
            SetActionState(SignedInOrIdle());
        } else {
            ZD_LOG(ZD_LOG_INFO, QStringLiteral("Incoming call report %1/%2 while nothing rings").arg(kind).arg(reason));
        }
    }
    // The texts were copied into the window, so the request ends here for all kinds of report.
    delete call;
}

// A new window for each offer, which deletes itself when it is closed. Its skip and download
// choices come back to this class, and "not now" goes to the favorites window if there is one.
void ZDController::ShowFavoritesUpdateWindow(const QString& offeredVersion, const QString& downloadUrl, bool newer, bool answering)
{
    auto* window = new ZDSoftwareUpdateWindow(nullptr, offeredVersion, downloadUrl, newer, false, answering);
    window->setAttribute(Qt::WA_DeleteOnClose);
    connect(window, &ZDSoftwareUpdateWindow::InstallUpdatate, this, &ZDController::OnUpdateStartDownload);
    connect(window, &ZDSoftwareUpdateWindow::SkipUpdate, this, &ZDController::OnSkipUpdate);
    if (favoritesWindow)
        connect(window, &ZDSoftwareUpdateWindow::NotNowOnUpgrade, favoritesWindow, &ZDFavoritesWindow::OnNotNowOnUpgrade);
    SetSoftwareUpdateWindow(window);
    window->show();
    window->activateWindow();
    window->raise();
}

void ZDController::ShowLoggingInWindow()
{
    // The same customization that hides the login window also hides this one, so an automatic
    // sign-in stays invisible.
    if (ZDCustomizationManager::IsLoginWindowHidden()) {
        ZD_LOG(ZD_LOG_INFO,
               QStringLiteral("Logging in window is disabled.Need to reset registry key inorder to show window."));
        return;
    }
    if (!loggingInWindow) {
        loggingInWindow = new ZDLoggingInWindow(nullptr, this);
        connect(loggingInWindow.data(), &ZDLoggingInWindow::SigShowLoginWindow, this, &ZDController::OnShowLoginWindow);
        connect(loggingInWindow.data(), &ZDLoggingInWindow::SendRequest, this, &ZDController::OnRequest);
    }
    ZD_LOG(ZD_LOG_INFO, QStringLiteral("Showing logging in"));
    loggingInWindow->show();
}

void ZDController::HideLoggingInWindow()
{
    ZD_LOG(ZD_LOG_INFO, QStringLiteral("Hiding logging in"));
    if (loggingInWindow)
        loggingInWindow->hide();
}

void ZDController::OnShowLoggingIn(bool doIShow)
{
    if (doIShow)
        ShowLoggingInWindow();
    else
        HideLoggingInWindow();
}

void ZDController::ShowSelectCertificate(ZDRequestResponseLogin* request)
{
    // A newer sign-in replaces the dialog of an older one. The dialog holds the request until the
    // user has chosen, then sends it back through OnRequest.
    selectCertificateWindow.reset(new ZDSelectCertificate(nullptr, this, request));
    connect(selectCertificateWindow.data(), &ZDSelectCertificate::SendRequest, this, &ZDController::OnRequest);
    ZD_LOG(ZD_LOG_INFO, QStringLiteral("Showing ShowSelectCertificate"));
    BringUp(selectCertificateWindow.data());
}

void ZDController::ShowMissedCallsWindow()
{
    if (missedCallsWindow)
        missedCallsWindow->hide();
    // Made anew at each call, unlike the windows that are kept and shown again; the reset deletes
    // the previous one.
    missedCallsWindow.reset(new ZDMissedCalls(nullptr, this));
    connect(missedCallsWindow.data(), &ZDMissedCalls::SendRequest, this, &ZDController::OnRequest);
    missedCallsWindow->show();
    missedCallsWindow->raise();
}

// The window is reused, so the closing signal sets it back to 0; it would start with the last
// value of an earlier run otherwise.
void ZDController::ShowProgressWindow(const QString& title)
{
    if (!progressWindow) {
        progressWindow = new ZDProgressWindow(nullptr, this);
        connect(this, &ZDController::SendProgressWindowUpdate, progressWindow.data(), &ZDProgressWindow::OnProgressUpdate);
        connect(this, &ZDController::HideProgressWindow, progressWindow.data(), &ZDProgressWindow::OnHide);
        connect(progressWindow.data(), &ZDProgressWindow::CancelPressed, this, &ZDController::OnProgressCancelled);
    }
    QApplication::setActiveWindow(progressWindow);
    progressWindow->title = title;
    progressWindow->show();
    progressWindow->raise();
    emit SendProgressWindowUpdate(0);
}


// Also closes the embedded browser, which takes the login window's place with a SAML sign-in.
void ZDController::HideLoginWindow()
{
    ZD_LOG(ZD_LOG_INFO, QStringLiteral("Hide login window"));
    if (loginWindow)
        loginWindow->hide();
    CloseSamlWindow();
}

void ZDController::SetLoginIdentity(const QString& identity)
{
    loginController->SetLoginIdentity(identity);
    // The title is redone only if the window came up before the identity was known. An empty
    // identity leaves the mark as it is, so the next real one still counts.
    if (!identity.isEmpty() && !favoritesTitleCurrent) {
        favoritesTitleCurrent = true;
        if (favoritesWindow)
            favoritesWindow->UpdateWindowTitle();
    }
}

// ---- Message boxes ----------------------------------------------------------------------------

void ZDController::OnShowMessageBox(QString text)
{
    // There is one stored text: a second call before the delay is over replaces it, and both
    // timers then show the newer one.
    deferredMessageText = text;
    QTimer::singleShot(ZDGetControllerDelays().deferredMessageMs, this, &ZDController::OnShowMessageBoxSlot);
}

void ZDController::OnShowMessageBoxSlot()
{
    // The box is kept for later messages. It is closed from HandleIncomingCallRequest when a call
    // comes in, which also ends the exec below.
    if (!deferredMessageBox)
        deferredMessageBox = new ZDMessageBox;
    deferredMessageBox->SetButtonMode(0);
    deferredMessageBox->ShowMessage(deferredMessageText);
    deferredMessageBox->raise();
    deferredMessageBox->exec();
}

// Takes the request over. It is sent on for operation 0, whether or not the box was shown, and
// deleted for the others. The result of the box is not used here.
void ZDController::OnShowCheckedMessage(ZDCheckBoxMessageDefs::Operation operation, QString text, QString checkText,
                                        ZDRequestResponse* request)
{
    const QString key = operation != 0 ? QStringLiteral("DoNotPromptMultipleShares")
                                       : QStringLiteral("DoNotPromptScheduledRoomWarning");
    const QVariant value = ZDSettingsReadValue(QStringLiteral("general"), key);
    // Despite the keys' names, the box appears when the value is missing or 1; a stored 0
    // suppresses it.
    if (!value.isValid() || value.toInt() == 1) {
        if (checkBoxMessage)
            checkBoxMessage->hide();
        checkBoxMessage.reset(new ZDCheckBoxMessage(operation, text, checkText));
        checkBoxMessage->exec();
    }
    if (operation == 0 && request)
        OnRequest(request);
    else
        delete request;
}

// ---- Embedded browser for the SAML sign-in ----------------------------------------------------

namespace {

// Held in a function so that it exists on first use. The browser's hook reads it at each
// certificate error, so a change also counts for a browser that is already open.
bool& SamlCertificateErrorsFatal()
{
    static bool fatal = true;
    return fatal;
}

}  // namespace

void ZDController::SetSamlCertificateErrorsFatal(bool fatal)
{
    SamlCertificateErrorsFatal() = fatal;
}

// Without forceNew an existing browser is shown again at the page it has reached. Otherwise it is
// closed and a new one starts at the sign-in or logout address.
void ZDController::ShowSamlWindow(ZDCustomizationManagerDefs::SamlUrl_ url, bool forceNew)
{
    if (!ZDCustomizationManager::IsSamlAuthentication())
        return;
    ZD_LOG(ZD_LOG_INFO, QStringLiteral("Showing embedded browser for saml login window"));
    if (!forceNew && samlWindow) {
        samlWindow->show();
        HideLoggingInWindow();
        return;
    }
    CloseSamlWindow();
    if (webProxy.enabled) {
        ZD_LOG(ZD_LOG_INFO, QStringLiteral("Proxy settings enabled for SAML window"));
        QNetworkProxy proxy(QNetworkProxy::HttpProxy, webProxy.host, quint16(webProxy.port));
        if (!webProxy.userName.isEmpty())
            proxy.setUser(webProxy.userName);
        if (!webProxy.password.isEmpty())
            proxy.setPassword(webProxy.password);
        // This sets the proxy for the whole application, so other Qt connections that use the
        // default proxy follow it too.
        QNetworkProxy::setApplicationProxy(proxy);
    }
    ZDSamlBrowserHooks hooks;
    // A proxy that asks for credentials gets the configured ones (once per request).
    hooks.proxyAuthentication = [this](QAuthenticator* authenticator) {
        if (!webProxy.userName.isEmpty()) {
            authenticator->setUser(webProxy.userName);
            authenticator->setPassword(webProxy.password);
        }
    };
    // A certificate the browser cannot verify stops the page: the user would otherwise type the
    // credentials into whoever stands in the path.
    hooks.rejectCertificate = [](const QString& description, const QUrl& address) {
        ZD_LOG(ZD_LOG_WARNING, QStringLiteral("****SSl error**** %1 for %2").arg(description, address.toString()));
        return SamlCertificateErrorsFatal();
    };
    QString error;
    // Gives null and a text when the browser cannot be loaded. The user then gets a deferred
    // message and no window is kept.
    samlWindow = ZDSamlBrowserCreate(hooks, &error);
    if (!samlWindow) {
        ZD_LOG(ZD_LOG_ERROR, QStringLiteral("The embedded browser for the saml login window cannot be loaded: %1").arg(error));
        OnShowMessageBox(ZDCustomizationManager::TranslateString("APP_STRINGS_ZUR_SAML_BROWSER_MISSING"));
        return;
    }
    ZD_LOG(ZD_LOG_INFO, QStringLiteral("New Saml window made visible"));
    samlWindow->setObjectName(QStringLiteral("ZDSamlWindow"));
    // The window must survive being closed by the user, because samlWindow goes on pointing to it.
    // CloseSamlWindow does the deleting.
    samlWindow->setAttribute(Qt::WA_DeleteOnClose, false);
    // The address is set by the property's name, so this class needs only a plain widget and not
    // the browser's own type.
    samlWindow->setProperty("url", QUrl(*ZDCustomizationManager::GetSamlLogoutUrl(url)));
    samlWindow->show();
    HideLoggingInWindow();
}

// May be called without a browser. The deletion waits for the event loop, while the cleared
// pointer lets ShowSamlWindow make a new one at once.
void ZDController::CloseSamlWindow()
{
    if (!samlWindow)
        return;
    samlWindow->hide();
    samlWindow->deleteLater();
    samlWindow = nullptr;
}

// ---- Getters --------------------------------------------------------------------------------

ZDConfigurationWindow* ZDController::GetConfigurationWindow() const { return configurationWindow; }
// Like the getters above, these give null until the window has been made.
ZDIncomingCallWindow* ZDController::GetIncomingCallWindow() const { return incomingCallWindow; }
ZDLoggingInWindow* ZDController::GetLoggingInWindow() const { return loggingInWindow; }
ZDRoomLinkAsGuest* ZDController::GetRoomLinkWindow() const { return roomLinkWindow; }
ZDRoomLinkPin* ZDController::GetRoomLinkPinWindow() const { return roomLinkPinWindow; }
ZDWebProxyWindow* ZDController::GetWebProxyWindow() const { return webProxyWindow; }
ZDProgressWindow* ZDController::GetProgressWindow() const { return progressWindow; }
QWidget* ZDController::GetSamlWindow() const { return samlWindow; }

// ---- The sign-in side's calls -------------------------------------------------------------------

void ZDController::LoginHostShowLoginWindow(ZDRequestResponseLogin* response, bool userDriven)
{
    ShowLoginWindow(response, userDriven);
}

ZDLoginWindow* ZDController::LoginHostLoginWindow() const { return loginWindow; }

ZDLoginInfoCache* ZDController::LoginHostLoginInfoCache() const
{
    return loginController ? loginController->GetLoginInfoCache() : nullptr;
}

void ZDController::LoginHostSetUserName(const QString& userName)
{
    if (loginController)
        loginController->SetUserName(userName);
}

void ZDController::LoginHostSendResponseToLoginWindow(ZDRequestResponse* response)
{
    NoteConsumer(QStringLiteral("login window"), response);
    emit SigSendResponseToLoginWindow(response);
}


void ZDController::LoginHostShowRoomLinkAsGuest(ZDRequestResponsePromptForRoomLink* prompt)
{
    // Not the same portal by definition here: the sign-in side asks for this window without an
    // existing session to compare with.
    ShowRoomLinkWindow(prompt, false);
}

void ZDController::LoginHostHideRoomLinkAsGuest()
{
    if (roomLinkWindow)
        roomLinkWindow->hide();
}

void ZDController::LoginHostCloseSignedInWindows(bool)
{
    // These windows show the signed-in user's data, so they are deleted and not just hidden; the
    // next sign-in makes new ones.
    DeleteFavoritesWindows();
}

void ZDController::LoginHostShowFavoritesWindow(ZDRequestResponseLogin* response)
{
    // The window has to exist before it can take the list. A favorites window the user closed
    // stays closed but is still filled.
    ShowFavoritesWindow(response, true);
    // The list is set only while OnReceivedFirstTimeContacts is running. When the window is
    // brought up at another time, there is nothing to fill in.
    if (favoritesWindow && firstContacts)
        favoritesWindow->ProcessInitialFavorites(firstContacts);
}
