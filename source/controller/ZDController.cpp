#include "source/controller/ZDController.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTimer>
#include <mutex>

#include "source/bridge/ZDZivraClientPlugIn.h"
#include "source/call/ZDCallWindow.h"
#include "source/contacts/ZDFavoritesWindow.h"
#include "source/customization/ZDCustomizationManager.h"
#include "source/login/ZDControllerLogin.h"
#include "source/login/ZDLoginWindow.h"
#include "source/settings/ZDControllerSettings.h"
#include "source/shell/ZDLog.h"
#include "source/shell/ZDSettings.h"
#include "source/widgets/ZDMessageBox.h"

namespace {

std::mutex& ObserverLock()
{
    static std::mutex lock;
    return lock;
}

ZDController::ResponseObserver& Observer()
{
    static ZDController::ResponseObserver observer;
    return observer;
}

}  // namespace

ZDControllerDelays& ZDGetControllerDelays()
{
    static ZDControllerDelays delays;
    return delays;
}

void ZDController::SetResponseObserver(ResponseObserver observer)
{
    std::lock_guard<std::mutex> guard(ObserverLock());
    Observer() = std::move(observer);
}

ZDController::ZDController(QObject* parent) : QObject(parent)
{
    qRegisterMetaType<ZDControllerActionState>("ZDControllerActionState");
    qRegisterMetaType<ZDControllerPortalState>("ZDControllerPortalState");
    qRegisterMetaType<ZDLanguage>("ZDLanguage");
    qRegisterMetaType<ZDRequestResponse*>("ZDRequestResponse*");
    settingsController = new ZDControllerSettings(this);
    loginController = new ZDControllerLogin(this);
    loginController->ClearSession();

    const QVariant timeouts = ZDSettingsReadValue(QStringLiteral("general"), QStringLiteral("TransitionalTimeouts"));
    const int minutes = timeouts.isValid() ? timeouts.toInt() : 1;
    joinTimer.reset(new QTimer);
    joinTimer->setSingleShot(true);
    joinTimer->setInterval(minutes * ZDGetControllerDelays().minuteMs);
    connect(joinTimer.data(), &QTimer::timeout, this, &ZDController::OnJoinConferenceCancel);

    // Starts the bridge thread and the client library; a failed start throws from here.
    bridge = new ZDZivraClientPlugIn;

    InitializeCallWindow();

    connect(this, &ZDController::SendRequest, bridge, &ZDZCPBase::OnIncomingRequest);
    connect(bridge, &ZDZCPBase::SendPlugInResponse, this, &ZDController::OnPlugInResponse);
    connect(bridge, &ZDZivraClientPlugIn::KeyPressedOnVideoRenderWindow, this, &ZDController::OnKeyPressedOnVideoRenderWindow);
    connect(bridge, &ZDZCPBase::RetainLoggedEntityID, this, &ZDController::OnRetainLastLoggedEntityID);
    connect(bridge, &ZDZCPBase::SendPlugInRequest, this, &ZDController::OnRequest);
    connect(this, &ZDController::CloseApp, QCoreApplication::instance(), &QCoreApplication::quit);
    connect(settingsController, &ZDControllerSettings::SendRequest, this, &ZDController::OnRequest);
    connect(loginController, &ZDControllerLogin::SigPortalStateChanged, this, &ZDController::OnPortalStateChanged);
    connect(loginController, &ZDControllerLogin::SigStartedInternalLogin, this, &ZDController::OnAutoLogInStarted);
    connect(loginController, &ZDControllerLogin::SigMenuStatusChanged, this, &ZDController::OnMenuStatusChanged);

    versionTag = QStringLiteral("TAG_ZD_%1_%2_%3_%4").arg(3).arg(6).arg(16).arg(QStringLiteral("0002"));
    favoritesTitleCurrent = true;
}

ZDController::~ZDController()
{
    joinTimer->stop();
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
    QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
    delete loginWindow;
    delete favoritesWindow;
    delete callWindow;
    delete pinEntryWindow;
}

void ZDController::NotYet(const char* what)
{
    ZD_LOG(ZD_LOG_INFO, QStringLiteral("%1 is not available in this version").arg(QLatin1String(what)));
}

void ZDController::StartUp()
{
    auto* options = new ZDRequestResponseGetOrUpdateConfiguration;
    options->operation = 4;
    OnRequest(options);
    auto* network = new ZDRequestResponseGetOrUpdateConfiguration;
    network->operation = 1;
    OnRequest(network);
    auto* roomLinks = new ZDRequestResponsePromptForRoomLink;
    roomLinks->flag3 = true;
    OnRequest(roomLinks);
    OnRequest(new ZDRequestResponsePortalHistory);

    loginController->Startup();
    LoadTrustedCertificates();
    SubmitPendingGuestLink();
    // The operating system's sleep and resume reach ZDIEventNotification once the platform
    // services deliver them.
}

void ZDController::ZDIEventNotification(ZDISystemEventReceiverDefs::Notification_ notification)
{
    ZD_LOG(ZD_LOG_INFO, QStringLiteral("System event notification %1").arg(int(notification)));
}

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
    ZDSettingsWriteValue(QString(), QStringLiteral("LinkOnRestart"), QString());
    auto* request = new ZDRequestResponseJoinLinkAsGuest(stored);
    bool submit = false;
    if (!request->savedAt.isEmpty()) {
        const QDateTime saved = QDateTime::fromString(request->savedAt, Qt::TextDate);
        // Whole minutes elapsed; only a link saved 0 to 5 minutes ago is still the user's wish.
        // A time stamp in the future or one that does not read is dropped.
        if (saved.isValid()) {
            const qint64 minutes = saved.secsTo(ZDRequestResponse::Now()) / 60;
            submit = saved <= ZDRequestResponse::Now() && minutes <= 5;
        }
    }
    if (submit) {
        OnRequest(request);
    } else {
        ZD_LOG(ZD_LOG_INFO, QStringLiteral("Pending guest room link dropped (saved %1)").arg(request->savedAt));
        delete request;
    }
}

ZDLoginWindow* ZDController::GetLoginWindow() const { return loginWindow; }
ZDFavoritesWindow* ZDController::GetFavoritesWindow() const { return favoritesWindow; }
ZDCallWindow* ZDController::GetCallWindow() const { return callWindow; }
ZDMessageBox* ZDController::GetPinEntryWindow() const { return pinEntryWindow; }

int ZDController::GetJoinTimeoutMs() const
{
    return joinTimer->interval();
}

ZDControllerPortalState ZDController::GetPortalState() const
{
    return loginController ? loginController->GetPortalState() : ZD_CONTROLLER_PORTAL_STATE_NONE;
}

bool ZDController::IsLoggedIn() const
{
    return loginController && loginController->IsLoggedIn();
}

bool ZDController::IsSignedInOrRecovering() const
{
    const int state = GetPortalState();
    return (state >= 5 && state <= 8) || (state >= 11 && state <= 14);
}

bool ZDController::IsExternalOrRecovering() const
{
    const int state = GetPortalState();
    return state == 7 || state == 8 || (state >= 11 && state <= 14);
}

QString ZDController::GetLoginIdentity() const { return loginController->GetLoginIdentity(); }
QString ZDController::GetLastLoggedEntityId() const { return loginController->GetLastLoggedEntityId(); }
QString ZDController::GetLoggedPortal() const { return loginController->GetLoggedPortal(); }
QString ZDController::GetPortalAddress() const { return loginController->GetPortalAddress(); }

ZDControllerActionState ZDController::SignedInOrIdle() const
{
    return IsLoggedIn() ? ZD_CONTROLLER_ACTION_STATE_IDLE_SIGNED_IN : ZD_CONTROLLER_ACTION_STATE_IDLE_SIGNED_OUT;
}

void ZDController::SetTrayPresent(bool present)
{
    trayPresent = present;
    if (loginWindow)
        loginWindow->SetTrayPresent(present);
}

void ZDController::CopyInstantShare(bool share, bool microphone, bool camera, bool speaker)
{
    instantShare[0] = share;
    instantShare[1] = microphone;
    instantShare[2] = camera;
    instantShare[3] = speaker;
}

void ZDController::OnRequest(ZDRequestResponse* request)
{
    if (!request)
        return;
    ZD_LOG(ZD_LOG_DEBUG, QStringLiteral("Incoming Request ID: %1 type: %2").arg(request->GetId()).arg(request->GetType()));
    switch (request->GetType()) {
    case ZD_REQUEST_TYPE_LOGIN: {
        // The attempt shows as logging in until its answer (the certificate choice comes with the
        // login area).
        auto* login = static_cast<ZDRequestResponseLogin*>(request);
        loginController->SetPortalState(login->autoLogin ? ZD_CONTROLLER_PORTAL_STATE_LOGGING_IN_AUTO
                                                         : ZD_CONTROLLER_PORTAL_STATE_LOGGING_IN_MANUAL);
        emit SendRequest(request);
        return;
    }
    case ZD_REQUEST_TYPE_FRAMEWORK_RESIZE: {
        auto* resize = static_cast<ZDRequestResponseFrameworkResize*>(request);
        ZD_LOG(ZD_LOG_INFO, QStringLiteral("Controller received new framework size (w=%1 h=%2)").arg(resize->width).arg(resize->height));
        emit FrameworkResize(uint(resize->width), uint(resize->height));
        delete request;
        return;
    }
    case ZD_REQUEST_TYPE_LEAVE_CONFERENCE:
        emit SendRequest(request);
        emit RoomLockStateChanged(0);
        QTimer::singleShot(ZDGetControllerDelays().favoritesAfterLeaveMs, this, &ZDController::OnShowFavoritesWindow);
        return;
    case ZD_REQUEST_TYPE_CALL_JOIN_INVITE:
        HandleCallJoinInvite(static_cast<ZDRequestResponseCallJoinInvite*>(request));
        return;
    case ZD_REQUEST_TYPE_INCOMING_CALL:
        CopyInstantShare(false, false, false, false);
        NotYet("The incoming-call window");
        delete request;
        return;
    case ZD_REQUEST_TYPE_ACCEPT_OR_DECLINE_INCOMING_CALL:
        if (static_cast<ZDRequestResponseAcceptOrDeclineCall*>(request)->answer == 1)
            SetActionState(SignedInOrIdle());
        emit SendRequest(request);
        return;
    case ZD_REQUEST_TYPE_GET_OR_UPDATE_CONFIGURATION: {
        auto* configuration = static_cast<ZDRequestResponseGetOrUpdateConfiguration*>(request);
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
            const QString userName = link->userName, password = link->password, portal = link->portal;
            loginController->SetPendingLinkRequest(link);
            OnRequest(new ZDRequestResponseLogin(userName, password, portal, true, false));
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

void ZDController::HandleCallJoinInvite(ZDRequestResponseCallJoinInvite* request)
{
    if (actionState == ZD_CONTROLLER_ACTION_STATE_JOINING_MY_ROOM || actionState == ZD_CONTROLLER_ACTION_STATE_JOINING_ROOM) {
        ZD_LOG(ZD_LOG_WARNING, QStringLiteral("Can not call as the ZD state is %1").arg(int(actionState)));
        request->outcome = 5;
        request->joinResult = 5;
        OnPlugInResponse(request);
        return;
    }
    CopyInstantShare(request->instantShare, request->muteMicrophone, request->muteCamera, request->muteSpeaker);
    switch (request->action) {
    case 1: {
        const ZDContact* callee = request->GetContact(0);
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
            request->action = 3;
        }
        const ZDContact* room = request->GetContact(0);
        if (!room) {
            currentRoomId.clear();
            emit SendRequest(request);
            return;
        }
        currentRoomId = room->GetEntityID();
        ZD_LOG(ZD_LOG_INFO, (withPin ? QStringLiteral("Room Join with pin Request. ID=%1") : QStringLiteral("Room Join Request. ID=%1"))
                                .arg(currentRoomId));
        const QString self = GetLastLoggedEntityId();
        if (!self.isEmpty() && room->GetOwnerID() == self) {
            SetActionState(ZD_CONTROLLER_ACTION_STATE_JOINING_MY_ROOM);
            emit SendRequest(request);
            return;
        }
        if (!withPin && room->IsRoom() && room->hasPIN) {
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

void ZDController::ShowPinEntryWindow(ZDRequestResponseCallJoinInvite* request)
{
    // The room-PIN entry comes with the login area; until then the user learns why nothing joins.
    if (!pinEntryWindow)
        pinEntryWindow = new ZDMessageBox;
    pinEntryWindow->SetButtonMode(0);
    pinEntryWindow->ShowMessage(QStringLiteral("The room %1 is protected by a PIN.").arg(request->GetContact(0)->GetDisplayName()));
    pinEntryWindow->show();
    delete request;
}

void ZDController::HandleJoinLinkAsGuest(ZDRequestResponseJoinLinkAsGuest* request)
{
    const bool reissued = request->resubmitted != 0;
    if (ZDCustomizationManager::IsCheckForUpgradesEnabled() && !request->updateHandled) {
        if (!reissued) {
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

void ZDController::CheckVersionForGuest(ZDRequestResponseJoinLinkAsGuest* request)
{
    // The portal's version check comes with the software update; until then no update can
    // restart the program, so the stored link is not needed and the join goes on.
    ZDSettingsWriteValue(QString(), QStringLiteral("LinkOnRestart"), QString());
    auto* checked = new ZDRequestResponseJoinLinkAsGuest(*request);
    checked->updateHandled = true;
    checked->savedAt = request->savedAt;
    delete request;
    OnRequest(checked);
}

void ZDController::SetActionState(ZDControllerActionState state)
{
    if (state == actionState) {
        ZD_LOG(ZD_LOG_DEBUG, QStringLiteral("Futile call. No real change in action state"));
        return;
    }
    ZD_LOG(ZD_LOG_INFO, QStringLiteral("Controller action state changed from: %1 to: %2").arg(int(actionState)).arg(int(state)));
    joinTimer->stop();
    const ZDControllerActionState old = actionState;
    if (old == ZD_CONTROLLER_ACTION_STATE_IN_EXTERNAL_CONFERENCE &&
        (state == ZD_CONTROLLER_ACTION_STATE_IDLE_SIGNED_OUT || state == ZD_CONTROLLER_ACTION_STATE_IDLE_SIGNED_IN)) {
        ZD_LOG(ZD_LOG_INFO, QStringLiteral("External call ended..reissuing old session"));
        auto* reissue = new ZDRequestResponseJoinLinkAsGuest;
        reissue->resubmitted = 1;
        actionState = state;
        OnRequest(reissue);
    }
    actionState = state;
    emit ActionStateChanged(state);
    if (ZDIsInCallState(state)) {
        if (loginWindow)
            loginWindow->hide();
    }
    if (state == ZD_CONTROLLER_ACTION_STATE_JOINING_MY_ROOM || state == ZD_CONTROLLER_ACTION_STATE_JOINING_ROOM)
        joinTimer->start();
}

void ZDController::OnPlugInResponse(ZDRequestResponse* response)
{
    if (!response)
        return;
    if (destroying) {
        delete response;
        return;
    }
    {
        std::lock_guard<std::mutex> guard(ObserverLock());
        if (Observer())
            Observer()(response);
    }
    if (response->GetType() == ZD_REQUEST_TYPE_QUIT) {
        ZD_LOG(ZD_LOG_INFO, QStringLiteral("type quit"));
        delete response;
        OnReadyToQuit();
        return;
    }
    ZD_LOG(ZD_LOG_DEBUG, QStringLiteral("Unprocessed response (type=%1, id=%2)").arg(response->GetType()).arg(response->GetId()));
    delete response;
}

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

void ZDController::InitializeCallWindow()
{
    delete callWindow;
    callWindow = new ZDCallWindow(nullptr, this);
}

void ZDController::OnShowLoginWindow()
{
    if (!ZDCustomizationManager::IsFeatureEnabled(ZD_FEATURE_LOGIN_AND_CONTACTS))
        return;
    if (!loginWindow) {
        loginWindow = new ZDLoginWindow(nullptr, this);
        loginWindow->SetTrayPresent(trayPresent);
        connect(loginWindow, &ZDLoginWindow::QuitRequested, this, &ZDController::OnShutdownStart);
    }
    ZDWindowWidget::BringToFront(loginWindow);
}

void ZDController::OnShowFavoritesWindow()
{
    if (!ZDCustomizationManager::IsFeatureEnabled(ZD_FEATURE_LOGIN_AND_CONTACTS))
        return;
    if (!favoritesWindow)
        favoritesWindow = new ZDFavoritesWindow(nullptr, this);
    ZDWindowWidget::BringToFront(favoritesWindow);
}

void ZDController::OnShowFavoritesWindowAndForceForeground()
{
    OnShowFavoritesWindow();
    if (favoritesWindow)
        ZDWindowWidget::ForceToTop(favoritesWindow);
}

void ZDController::OnShowConfigurationWindow() { NotYet("The configuration window"); }
void ZDController::OnStartConference() { NotYet("Start My Meeting"); }
void ZDController::OnCheckForUpdate(bool) { NotYet("The software update"); }
void ZDController::OnSignOutRequested() { NotYet("Sign-out"); }
void ZDController::OnManageAccount() { NotYet("Manage Account"); }

void ZDController::OnJoinConferenceCancel()
{
    ZD_LOG(ZD_LOG_INFO, QStringLiteral("Join timed out"));
    SetActionState(SignedInOrIdle());
}

void ZDController::OnPortalStateChanged(ZDControllerPortalState state)
{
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

void ZDController::OnRetainLastLoggedEntityID(QString entityId)
{
    loginController->SetLastLoggedEntityId(entityId);
}

void ZDController::OnKeyPressedOnVideoRenderWindow()
{
    emit KeyPressedOnVideoRenderWindow();
}
