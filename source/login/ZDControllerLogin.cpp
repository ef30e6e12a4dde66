/*
 * Runs the sign-in life of the client as a state machine over the portal state, acting on the rest
 * of the program through a host that may be null. Login answers enter at HandleResponseLogin,
 * which settles the certificate question and the banner before the external, automatic or manual
 * road takes over. Those roads store the user and portal and then call SetPortalState, which
 * adjusts the windows, emits the change and, once signed in, asks for the first contacts. The
 * contacts' arrival ends the sign-in: it uses up the kept login response and opens the favorites
 * window. One single-shot timer serves as fallback after startup and after a sign-out, and showing
 * the login window stops it. Response pointers change owner along the way, so most handlers end by
 * deleting, keeping or handing on what they were given.
 */
#include "source/login/ZDControllerLogin.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDialog>
#include <QVBoxLayout>

#include "source/messages/ZDBridgeTexts.h"
#include "source/messages/ZDRequestResponseCall.h"
#include "source/messages/ZDRequestResponseMedia.h"
#include "source/messages/ZDRequestResponseSignIn.h"
#include "source/customization/ZDCustomizationManager.h"
#include "source/login/ZDLoginBanner.h"
#include "source/login/ZDLoginInfoCache.h"
#include "source/login/ZDLoginWindow.h"
#include "source/shell/ZDLog.h"
#include "source/shell/ZDSettings.h"
#include "source/shell/ZDTranslation.h"
#include "source/widgets/ZDMessageBox.h"

// Hands out a reference to one static object, built by the lambda on the first call. The
// environment is therefore read once, and a caller that writes through the reference changes the
// delays for later callers too.
ZDLoginDelays& ZDGetLoginDelays()
{
    static ZDLoginDelays delays = [] {
        ZDLoginDelays initial;
        // Tests of the whole program shorten the waits a user would sit through; a value outside
        // 1 ms to the delay itself is not taken.
        const struct { const char* name; int ZDLoginDelays::*delay; } shortened[] = {
            {"ZD_LOGIN_FALLBACK_MS", &ZDLoginDelays::startupFallbackMs},
            {"ZD_LOGIN_SIGNED_OUT_MS", &ZDLoginDelays::signedOutMs},
            {"ZD_LOGIN_ATTEMPT_TIMEOUT_MS", &ZDLoginDelays::attemptTimeoutMs},
        };
        for (const auto& entry : shortened) {
            bool ok = false;
            const int value = qEnvironmentVariableIntValue(entry.name, &ok);
            // With a delay of 5000, a variable of 200 is taken, while 6000, 0 and -5 are ignored.
            // An unset variable or one that is not a number leaves ok false.
            if (ok && value > 0 && value <= initial.*entry.delay)
                initial.*entry.delay = value;
        }
        return initial;
    }();
    return delays;
}

namespace {

void Log(ZDLogLevel level, const QString& text)
{
    ZD_LOG(level, QStringLiteral("... Login... : %1)").arg(text));
}

void Log(const QString& text) { Log(ZD_LOG_INFO, text); }

// The action states that count as being in a call. They block the transitional portal states in
// IsLegalTransition and keep HandleExternalLogin from overwriting the action state.
bool IsCallState(int action) { return action == 3 || action == 5 || action == 7 || action == 10; }

// Works on the numeric values of ZDControllerPortalState, both ends included, so renumbering that
// enum changes what is matched here and in OnShowLoginWindowIfNotLoggedIn.
bool IsTransitionalState(int state) { return state >= 11 && state <= 14; }

}  // namespace

// Without an explicit host the controller object itself is tried. If it does not implement
// ZDLoginHost the cast gives null, which is why uses of host are guarded and requests nobody can
// take are deleted on the spot.
ZDControllerLogin::ZDControllerLogin(QObject* controllerObject, ZDLoginHost* loginHost)
    : QObject(controllerObject), controller(controllerObject),
      host(loginHost ? loginHost : dynamic_cast<ZDLoginHost*>(controllerObject))
{
    // Single shot: each RestartLoginTimer leads to at most one run of
    // OnShowLoginWindowIfNotLoggedIn.
    loginTimer.setSingleShot(true);
    connect(&loginTimer, &QTimer::timeout, this, &ZDControllerLogin::OnShowLoginWindowIfNotLoggedIn);
    SetPortalState(ZD_CONTROLLER_PORTAL_STATE_NONE, true);
}

ZDControllerLogin::~ZDControllerLogin()
{
    loginTimer.stop();
    // Null once the banner was acknowledged, and deleting null does nothing, so a dialog already
    // handed to deleteLater is not deleted a second time here.
    delete bannerDialog;
}

// ---- Portal states -----------------------------------------------------------------------------

AppMenuState::Options ZDControllerLogin::MenuStatusFor(ZDControllerPortalState state)
{
    // The values are read as bits by UpdateMenuStatus: 9 has bit 1 set and takes the signed-in
    // branch, 10 has bit 2 but not bit 1 and takes the external branch, and 0 has neither and
    // counts as signed out.
    if (state == ZD_CONTROLLER_PORTAL_STATE_LOGGED_IN || state == ZD_CONTROLLER_PORTAL_STATE_LOGGED_IN_SECURE)
        return AppMenuState::Options(9);
    if (state == ZD_CONTROLLER_PORTAL_STATE_EXTERNAL_LOGIN || state == ZD_CONTROLLER_PORTAL_STATE_EXTERNAL_LOGIN_SECURE)
        return AppMenuState::Options(10);
    return AppMenuState::Options(0);
}

// The external login states do not count, so the first contacts are not requested through
// OnReattemptFirstContacts for them.
bool ZDControllerLogin::IsLoggedIn() const
{
    return portalState == ZD_CONTROLLER_PORTAL_STATE_LOGGED_IN || portalState == ZD_CONTROLLER_PORTAL_STATE_LOGGED_IN_SECURE;
}

void ZDControllerLogin::SetPortalState(ZDControllerPortalState state) { SetPortalState(state, true); }

// Refuses a change to the same state, and a change to a state from 11 to 14 while the host reports
// a call. Without a host the call check is skipped.
bool ZDControllerLogin::IsLegalTransition(ZDControllerPortalState from, ZDControllerPortalState to) const
{
    if (to == from)
        return false;
    if (IsTransitionalState(to) && host && IsCallState(host->LoginHostActionState())) {
        Log(QStringLiteral("I can not be transitioning to : (%1) when I am in call").arg(int(to)));
        return false;
    }
    return true;
}

// The order of steps matters: the windows are adjusted from the old and new state, the contacts
// flag is cleared, the state is stored, the signal goes out, and the menu follows last because it
// is computed from the stored state. A refused change does none of this.
void ZDControllerLogin::SetPortalState(ZDControllerPortalState state, bool adjustLoggingInWindow)
{
    const ZDControllerPortalState old = portalState;
    if (!IsLegalTransition(old, state)) {
        Log(QStringLiteral("Futile call. No real change in portal state %1 ie %2").arg(int(state)).arg(QLatin1String(ZDPortalStateName(old))));
        // A repeated signed-in state lands here as no change. It is used as an occasion to ask for
        // the contacts again if none have arrived since the sign-in.
        if (IsLoggedIn() && !IsFirstContactsReceived()) {
            Log(QStringLiteral("A special scenario where we have not heard anything about the last request"));
            Log(QStringLiteral("Get the contacts - DoWeForceContactRefresh "));
            RequestFirstContacts();
        }
        return;
    }
    Log(QStringLiteral("Portal State changed from: (%1, %2) to (%3, %4)")
            .arg(int(old)).arg(QLatin1String(ZDPortalStateName(old))).arg(int(state)).arg(QLatin1String(ZDPortalStateName(state))));
    const bool signingIn = state == ZD_CONTROLLER_PORTAL_STATE_LOGGING_IN_MANUAL || state == ZD_CONTROLLER_PORTAL_STATE_LOGGING_IN_AUTO ||
                           state == ZD_CONTROLLER_PORTAL_STATE_LOGGING_IN_EXTERNAL;
    const bool wasSignedIn = old == ZD_CONTROLLER_PORTAL_STATE_LOGGED_IN || old == ZD_CONTROLLER_PORTAL_STATE_LOGGED_IN_SECURE;
    // Signing in from a signed-out state leaves the menu alone until the outcome is known. Signing
    // in while already signed in is not transitional: the menu status becomes 0 and the host is
    // told to close the signed-in windows.
    const bool transitional = IsTransitionalState(state) || (signingIn && !wasSignedIn);
    // Runs while portalState still holds the old value, so code reached from here that asks for
    // the state gets the old one.
    if (adjustLoggingInWindow)
        ShowLoggingInWindowIfRequired(old, state);
    if (state == ZD_CONTROLLER_PORTAL_STATE_LOGGED_IN || state == ZD_CONTROLLER_PORTAL_STATE_LOGGED_IN_SECURE) {
        // Must come before UpdateMenuStatus below, which asks for contacts only while this flag is
        // false. A flag left true from an earlier session would suppress the request, and the
        // favorites window would not be opened for this sign-in.
        QWriteLocker guard(&firstContactsLock);
        firstContactsReceived = false;
    }
    portalState = state;
    emit SigPortalStateChanged(state);
    if (!transitional) {
        UpdateMenuStatus();
        return;
    }
    Log(QStringLiteral("This is transitional call. Please dont change menu now"));
    if (state == ZD_CONTROLLER_PORTAL_STATE_RESTORING_FROM_SLEEP) {
        Log(QStringLiteral("Get the contacts - DoWeForceContactRefresh "));
        // Calls RequestFirstContacts directly, since OnReattemptFirstContacts would return at
        // once: the state just stored is not one of the signed-in ones.
        if (!IsFirstContactsReceived())
            RequestFirstContacts();
    }
}

// NONE and LOGGED_OUT replace the logging-in display with the login window, and LOGGING_IN_AUTO
// turns the display on. The remaining states, a failed login among them, leave the display as it
// is.
void ZDControllerLogin::ShowLoggingInWindowIfRequired(ZDControllerPortalState from, ZDControllerPortalState to)
{
    if (to == from)
        return;
    if (to == ZD_CONTROLLER_PORTAL_STATE_NONE || to == ZD_CONTROLLER_PORTAL_STATE_LOGGED_OUT) {
        HideLoggingInWindow();
        if (certificateQuestionOpen) {
            // The attempt under the question stays the login window's: its answer decides.
            Log(QStringLiteral("Certificate question open; the login window keeps its attempt"));
            return;
        }
        ShowLoginWindow(nullptr, ZDCustomizationManager::IsSamlAuthentication());
    } else if (to == ZD_CONTROLLER_PORTAL_STATE_LOGGING_IN_AUTO) {
        Log(QStringLiteral("We are logging in"));
        emit SigShowLoggingIn(true);
    } else {
        Log(QStringLiteral("We are ignoring this state change for hiding"));
    }
}

void ZDControllerLogin::HideLoggingInWindow()
{
    Log(QStringLiteral("Hiding logging in"));
    emit SigShowLoggingIn(false);
}

// Besides emitting the menu status this triggers work: the signed-in branch requests the first
// contacts if they are still missing, and the other two make the host close signed-in windows.
void ZDControllerLogin::UpdateMenuStatus()
{
    const AppMenuState::Options menu = MenuStatusFor(portalState);
    if (int(menu) & 1) {
        Log(QStringLiteral("Show loggedIn state"));
        OnReattemptFirstContacts();
    } else if (int(menu) & 2) {
        Log(QStringLiteral("Show external loggedin state"));
        if (host)
            host->LoginHostCloseSignedInWindows(false);
    } else {
        Log(QStringLiteral("Show loggedOut state"));
        if (host)
            host->LoginHostCloseSignedInWindows(true);
    }
    emit SigMenuStatusChanged(menu);
}

void ZDControllerLogin::ShowLoginWindow(ZDRequestResponseLogin* response, bool userDriven)
{
    // The timer exists to bring up this window, so showing it makes a pending run pointless. A
    // caller that wants the timer running afterwards has to start it after this call, as
    // HandleOffline does.
    loginTimer.stop();
    if (host)
        host->LoginHostShowLoginWindow(response, userDriven);
}

// There is only one login timer, so a new wait replaces the pending one: a sign-out during the
// startup wait leaves only the sign-out delay running.
void ZDControllerLogin::RestartLoginTimer(int milliseconds)
{
    loginTimer.stop();
    loginTimer.setInterval(milliseconds);
    loginTimer.start();
}

// ---- First contacts ----------------------------------------------------------------------------

void ZDControllerLogin::RequestFirstContacts()
{
    auto* request = new ZDRequestResponseBuddyList(ZD_REQUEST_TYPE_GET_FAVORITE_CONTACTS);
    // OnReceivedFirstTimeContacts adds one per failed answer and does not reset the count on
    // success. The request that follows the eleventh failure is marked to abandon the earlier one,
    // and counting starts again from 0.
    if (firstContactsFailures > 10) {
        firstContactsFailures = 0;
        request->abandonEarlierRequest = true;
    }
    if (host)
        host->LoginHostOnRequest(request);
    else
        delete request;
}

void ZDControllerLogin::OnReattemptFirstContacts()
{
    Log(QStringLiteral("OnReattemptFirstContacts"));
    // Checked again here because this also runs from delayed timers, and the user may have signed
    // out between the scheduling and the call.
    if (!IsLoggedIn()) {
        Log(QStringLiteral("Since we are NOT signed in, nothing to do"));
        return;
    }
    if (!IsFirstContactsReceived())
        RequestFirstContacts();
}

// Takes ownership of the response on both roads. A failure is counted and retried after a delay; a
// success finishes the sign-in by closing the login display and opening the favorites window.
void ZDControllerLogin::OnReceivedFirstTimeContacts(ZDRequestResponse* response)
{
    if (!response)
        return;
    if (response->GetStatus() != 1) {
        ++firstContactsFailures;
        ZD_LOG(ZD_LOG_WARNING, QStringLiteral("buddyListResponse error (%1)").arg(response->GetStatus()));
        QTimer::singleShot(ZDGetLoginDelays().firstContactsRetryMs, this, &ZDControllerLogin::OnReattemptFirstContacts);
        delete response;
        return;
    }
    const auto* list = dynamic_cast<const ZDRequestResponseBuddyList*>(response);
    Log(QStringLiteral("First time contacts have been received, size =  (%1)").arg(list ? list->GetContactCount() : 0));
    {
        QWriteLocker guard(&firstContactsLock);
        firstContactsReceived = true;
    }
    std::unique_ptr<ZDRequestResponseLogin> login;
    {
        QWriteLocker guard(&pendingResponseLock);
        // Moves the kept login out, so a later contacts answer finds none and does not ask for the
        // portal history again. The lock covers just the move: the host calls below may lead back
        // to GetPendingLoginResponse, which takes the same lock.
        login = std::move(pendingLoginResponse);
    }
    if (host) {
        if (ZDLoginWindow* window = host->LoginHostLoginWindow())
            window->hide();
        if (portalState != ZD_CONTROLLER_PORTAL_STATE_EXTERNAL_LOGIN && portalState != ZD_CONTROLLER_PORTAL_STATE_EXTERNAL_LOGIN_SECURE)
            host->LoginHostStopTrayAnimation();
    }
    HideLoggingInWindow();
    if (host) {
        // The login is owned by the local pointer and freed when this method returns, so the
        // pointer passed here is valid for the duration of the call only. It is null when no login
        // was kept.
        host->LoginHostShowFavoritesWindow(login.get());
        if (login && login->fromLoginWindow)
            host->LoginHostSendRequest(new ZDRequestResponsePortalHistory);
    }
    delete response;
}

// ---- Sign-in roads -----------------------------------------------------------------------------

void ZDControllerLogin::Startup()
{
    if (portalState == ZD_CONTROLLER_PORTAL_STATE_NONE || portalState == ZD_CONTROLLER_PORTAL_STATE_LOGGED_OUT) {
        ZD_LOG(ZD_LOG_INFO, QStringLiteral("Controller is still thinking logged out. May be I missed auto login"));
        if (host)
            host->LoginHostOnRequest(new ZDRequestResponsePluginMessage(0));
    }
    // Only the initial state moves on to automatic login. LOGGED_OUT is kept, though the fallback
    // timer below is started for it as well.
    if (portalState == ZD_CONTROLLER_PORTAL_STATE_NONE)
        SetPortalState(ZD_CONTROLLER_PORTAL_STATE_LOGGING_IN_AUTO, true);
    // Started after the state change. If no signed-in state is reached in time,
    // OnShowLoginWindowIfNotLoggedIn brings up the login window.
    RestartLoginTimer(ZDGetLoginDelays().startupFallbackMs);
}

// Only reads the request; ownership stays with the caller. A silent automatic login changes the
// state without touching the logging-in display, while a manual one does not look at the silent
// flag.
void ZDControllerLogin::OnLoginRequest(ZDRequestResponseLogin* request)
{
    {
        QWriteLocker guard(&versionCheckLock);
        loginVersionCheckDone = false;
    }
    if (request->autoLogin)
        SetPortalState(ZD_CONTROLLER_PORTAL_STATE_LOGGING_IN_AUTO, !request->silent);
    else
        SetPortalState(ZD_CONTROLLER_PORTAL_STATE_LOGGING_IN_MANUAL, true);
}

void ZDControllerLogin::SetPendingLinkRequest(ZDRequestResponseJoinLinkAsUser* request)
{
    // Takes ownership and frees a link still waiting, so at most one join waits for a sign-in.
    pendingLink.reset(request);
}

void ZDControllerLogin::DropPendingJoinRequest()
{
    pendingLink.reset();
}

void ZDControllerLogin::StartInternalLogin(const QString& user, const QString& password, const QString& portal,
                                           bool fromLoginWindow, bool autoLogin)
{
    auto* request = new ZDRequestResponseLogin(user, password, portal, fromLoginWindow, autoLogin);
    request->silent = true;
    // Copied before the request is handed over, because it may no longer exist once the host has
    // taken it, and it is deleted below when there is no host. The signal at the end needs both
    // values.
    const QString server = request->GetPortal(), name = request->GetUserName();
    if (host) {
        host->LoginHostStartTrayAnimation();
        host->LoginHostOnRequest(request);
    } else {
        delete request;
    }
    emit SigStartedInternalLogin(server, name);
}

// Takes ownership of the answer. The order is fixed: certificate question, notice that an external
// login started, banner, then the road by kind. OnBannerAcknowledge sends the kept response
// through here a second time, so the pointer may already belong to pendingLoginResponse.
void ZDControllerLogin::HandleResponseLogin(ZDRequestResponse* base)
{
    auto* response = dynamic_cast<ZDRequestResponseLogin*>(base);
    if (!response) {
        delete base;
        return;
    }
    {
        QWriteLocker guard(&versionCheckLock);
        loginVersionCheckDone = false;
    }
    Log(QStringLiteral("Received login response"));
    // True means the response was sent again or deleted and must not be touched any more. False
    // lets it continue below as an ordinary failure.
    if (response->GetReason() == 6 && HandleSslCertificatePrompt(response))
        return;
    if (response->externalStage == 1) {
        HandleLoginStarted();
        // The kept response is owned by pendingLoginResponse; deleting it here would leave that
        // pointer dangling and free it twice later.
        if (response != GetPendingLoginResponse())
            delete response;
        return;
    }
    if (response->GetStatus() == 1) {
        SetLastLoginPortal(response->GetPortal());
        // A manual login shows an enabled banner regardless of the setting. An automatic one shows
        // it only when a join link waits or the setting asks for it: with the setting at 0 and no
        // link it goes straight on.
        const bool wanted = IsBannersEnabled(response) &&
                            (!response->autoLogin || pendingLink || DoWeAlwaysShowBanner());
        if (wanted && ShowLoginBanner(response))
            return;
    }
    if (response->externalStage == 2)
        HandleExternalLogin(response);
    else if (response->autoLogin)
        HandleResponseForAutoLogin(response);
    else
        HandleResponseForManualLogin(response);
}

// Returns true when the response was consumed by a new attempt, false when the caller still owns
// it and has to treat it as failed. A missing setting, or one other than 1, fails without asking.
bool ZDControllerLogin::HandleSslCertificatePrompt(ZDRequestResponseLogin* response)
{
    Log(QStringLiteral("HandleSslCertificatePrompt"));
    const QVariant setting = ZDSettingsReadValue(QStringLiteral("general"), QStringLiteral("ShowValidateCertificate"));
    if (!setting.isValid() || setting.toInt() != 1) {
        ZD_LOG(ZD_LOG_INFO, QStringLiteral("There is a certificate that we dont recognize. We are configured to fail"));
        return false;
    }
    ZDMessageBox box;
    box.SetButtonMode(1);
    box.ShowMessage(Tr("APP_STRINGS_SC_SERVER_CERTIFICATE_VERIFICATION_FAILED"));
    // exec keeps delivering events while the question is open, so a sign-out can arrive in the
    // middle. The flag then stops ShowLoggingInWindowIfRequired from bringing up the login window
    // over the attempt being asked about.
    certificateQuestionOpen = true;
    const int answer = box.exec();
    certificateQuestionOpen = false;
    if (answer != 1)
        return false;
    // The same attempt again, the server's certificate accepted this time; its answer is again the
    // login window's latest.
    response->acceptUnverifiedCertificate = true;
    // The answer object is reused as the request, so the old failure is wiped first. A reason of 6
    // left in place would look like another certificate failure.
    response->SetStatus(0);
    response->SetReason(0);
    if (host)
        host->LoginHostOnRequest(response);
    else
        delete response;
    return true;
}

void ZDControllerLogin::HandleLoginStarted()
{
    Log(QStringLiteral("HandleLoginStarted for external login"));
    SetPortalState(ZD_CONTROLLER_PORTAL_STATE_LOGGING_IN_EXTERNAL, true);
}

// Takes ownership and frees the response kept before, so raw pointers from GetPendingLoginResponse
// must not be held across this call.
void ZDControllerLogin::KeepLoginResponse(ZDRequestResponseLogin* response)
{
    QWriteLocker guard(&pendingResponseLock);
    // After a banner the same object comes back here. Resetting the pointer to the object it
    // already owns would delete it and leave the pointer dangling.
    if (pendingLoginResponse.get() != response)
        pendingLoginResponse.reset(response);
}

// The result is not owned by the caller. The lock protects only the reading of the pointer; the
// object lives until another response is kept or the first contacts arrive.
ZDRequestResponseLogin* ZDControllerLogin::GetPendingLoginResponse() const
{
    QReadLocker guard(&pendingResponseLock);
    return pendingLoginResponse.get();
}

void ZDControllerLogin::StoreLoginData(const ZDRequestResponseLogin* response)
{
    if (host)
        host->LoginHostSetLoginIdentity(response->loginIdentity);
    else
        SetLoginIdentity(response->loginIdentity);
    SetUserName(response->GetUserName());
    // An empty portal is ignored by SetLoggedPortal, so the previous one stays in that case.
    SetLoggedPortal(response->GetPortal());
}

// Ownership depends on the outcome: a success is kept for the first contacts, a proxy failure goes
// to the proxy window, and the other failures are deleted here.
void ZDControllerLogin::HandleResponseForAutoLogin(ZDRequestResponseLogin* response)
{
    Log(QStringLiteral("HandleResponseForAutoLogin"));
    if (response->GetStatus() == 1) {
        if (response->external || response->loginKind == 2) {
            HandleExternalLogin(response);
            return;
        }
        // Kept and stored before the state changes, because SetPortalState already requests the
        // first contacts, whose answer uses up the kept response, and its signal may reach
        // listeners that read the user and portal.
        KeepLoginResponse(response);
        StoreLoginData(response);
        SetPortalState(response->secure ? ZD_CONTROLLER_PORTAL_STATE_LOGGED_IN_SECURE : ZD_CONTROLLER_PORTAL_STATE_LOGGED_IN, true);
        if (host)
            host->LoginHostSetActionState(1);
        // A waiting join link takes precedence: the method returns before the version check, so
        // that check is not made on this road.
        if (pendingLink) {
            // The bridge owns the join from here; it is sent once.
            if (host)
                host->LoginHostSendRequest(pendingLink.release());
            else
                pendingLink.reset();
            HideLoginWindows();
            return;
        }
        bool checkDone;
        {
            // The flag is read and set in one locked step, and the host is called after the lock
            // is released, so it can lead back into code that takes this lock.
            QWriteLocker guard(&versionCheckLock);
            checkDone = loginVersionCheckDone;
            loginVersionCheckDone = true;
        }
        if (!checkDone && host)
            host->LoginHostCheckVersionAtLogin();
        HideLoginWindows();
        return;
    }
    ZD_LOG(ZD_LOG_WARNING, QStringLiteral("Error in login=%1").arg(response->GetReason()));
    // The proxy window takes the response over. The portal state is not set to failed and a
    // waiting join link is kept, so a login that later succeeds can still send it.
    if (response->GetReason() == 4) {
        if (host)
            host->LoginHostShowWebProxyWindow(response);
        else
            delete response;
        return;
    }
    if (response->GetReason() == 1 && pendingLink) {
        // Copied from the link before DropPendingJoinRequest frees it. The user is offered the
        // room as a guest instead of seeing the login window, and the portal state is left as it
        // was.
        auto* prompt = new ZDRequestResponsePromptForRoomLink(*pendingLink);
        prompt->flag2 = true;
        DropPendingJoinRequest();
        delete response;
        if (host) {
            host->LoginHostShowRoomLinkAsGuest(prompt);
            host->LoginHostStopTrayAnimation();
        } else {
            delete prompt;
        }
        return;
    }
    DropPendingJoinRequest();
    ZD_LOG(ZD_LOG_WARNING, QStringLiteral("Logging in failed.Setting Portal state to %1").arg(QLatin1String(ZDPortalStateName(4))));
    SetPortalState(ZD_CONTROLLER_PORTAL_STATE_LOGGING_IN_FAILED, true);
    if (host)
        host->LoginHostStopTrayAnimation();
    loginTimer.stop();
    // The response is deleted right after, so the host can read it during this call but must not
    // hold on to it.
    ShowLoginWindow(response, false);
    delete response;
    if (host)
        host->LoginHostSendRequest(new ZDRequestResponsePortalHistory);
}

void ZDControllerLogin::HandleResponseForManualLogin(ZDRequestResponseLogin* response)
{
    Log(QStringLiteral("HandleResponseForManualLogin"));
    ZDLoginWindow* window = host ? host->LoginHostLoginWindow() : nullptr;
    // Only failures are dropped this way. With attempt 12 as the window's latest, a failure of
    // attempt 11 is ignored, but a late success of 11 still signs the user in.
    if (response->GetStatus() != 1 && response->fromLoginWindow && window && window->GetLatestLoginRequestId() != response->GetId()) {
        // The window gave this attempt up (cancel, time-out, a newer attempt): its late failure
        // changes neither the state nor the status line the user already saw.
        Log(QStringLiteral("Failure of an abandoned sign-in attempt ignored"));
        delete response;
        return;
    }
    if (response->GetStatus() == 1) {
        StoreLoginData(response);
        // From here pendingLoginResponse owns the successful response, which is why the end of
        // this method deletes failures only.
        KeepLoginResponse(response);
        SetPortalState(response->secure ? ZD_CONTROLLER_PORTAL_STATE_LOGGED_IN_SECURE : ZD_CONTROLLER_PORTAL_STATE_LOGGED_IN, true);
        if (host)
            host->LoginHostSetActionState(1);
        bool checkDone;
        {
            QWriteLocker guard(&versionCheckLock);
            checkDone = loginVersionCheckDone;
            loginVersionCheckDone = true;
        }
        if (!checkDone && host)
            host->LoginHostCheckVersionAtLogin();
        if (host)
            host->LoginHostHideRoomLinkAsGuest();
    } else {
        ZD_LOG(ZD_LOG_INFO, QStringLiteral("Error in login=%1").arg(response->GetReason()));
        // The web-proxy window keeps a copy: the login window consumes this one. The login
        // window's attempt ends with this failure; the copy the proxy window sends again is no
        // longer that attempt, so its answer is not dropped as an abandoned attempt's.
        if (response->GetReason() == 4 && host) {
            auto* waiting = new ZDRequestResponseLogin(*response);
            waiting->fromLoginWindow = false;
            host->LoginHostShowWebProxyWindow(waiting);
        }
        ZD_LOG(ZD_LOG_WARNING, QStringLiteral("Logging in failed.Setting Portal state to %1").arg(QLatin1String(ZDPortalStateName(4))));
        SetPortalState(ZD_CONTROLLER_PORTAL_STATE_LOGGING_IN_FAILED, true);
        loginTimer.stop();
        // The response is still needed after this call, as the login window receives it again
        // below. It must therefore survive the showing of the window.
        ShowLoginWindow(response, true);
    }
    // The login window is the last consumer of a failure; without one nothing else would free it.
    if (host && host->LoginHostLoginWindow())
        host->LoginHostSendResponseToLoginWindow(response);
    else if (response->GetStatus() != 1)
        delete response;
}

// Three outcomes: the signed-in user's connection came back, nothing changed, or another login is
// adopted. In each the response is deleted at the end unless it is the kept one.
void ZDControllerLogin::HandleExternalLogin(ZDRequestResponseLogin* response)
{
    Log(QStringLiteral("HandleExternalLogin"));
    // The manager connection of a signed-in session came back (a call's end resets it): the
    // library registers the same user at the same portal again. That is the session restored,
    // not a sign-in by another program: the signed-in windows (and a call notice) stay.
    const auto server = [](const QString& address) { return PortalHost(address).section(QLatin1Char('/'), 0, 0).toLower(); };
    // Compares host names only, in lower case and without scheme or path, so scheme//Host/a and
    // host/b match. The test for an empty user name is needed because two empty names compare
    // equal and would pass as the same user.
    if (IsTransitionalState(portalState) && server(response->portal) == server(GetLoggedPortal()) &&
        response->GetUserName().compare(GetUserName(), Qt::CaseInsensitive) == 0 && !GetUserName().isEmpty()) {
        Log(QStringLiteral("Connection of the signed-in user restored"));
        // Entering a signed-in state clears the contacts flag, so the first contacts are requested
        // afresh after the reconnection.
        SetPortalState(response->secure ? ZD_CONTROLLER_PORTAL_STATE_LOGGED_IN_SECURE : ZD_CONTROLLER_PORTAL_STATE_LOGGED_IN, true);
        if (response != GetPendingLoginResponse())
            delete response;
        return;
    }
    const ZDControllerPortalState target =
        response->secure ? ZD_CONTROLLER_PORTAL_STATE_EXTERNAL_LOGIN_SECURE : ZD_CONTROLLER_PORTAL_STATE_EXTERNAL_LOGIN;
    // Both must be unchanged to be ignored: a switch from the plain to the secure external state
    // at the same portal is still carried out.
    if (!IsPortalChanged(response->portal) && portalState == target) {
        Log(QStringLiteral("Ignore since portal and state have not changed (%1)").arg(response->portal));
    } else {
        if (host)
            host->LoginHostSetLoginIdentity(response->loginIdentity);
        SetLoggedPortal(response->portal);
        Log(QStringLiteral("Updated sername for external login (%1)").arg(response->portal));
        SetPortalState(target, true);
        // During a call the host's action state is left alone, as setting it to 1 would overwrite
        // the call state.
        if (host && IsCallState(host->LoginHostActionState()))
            ZD_LOG(ZD_LOG_INFO, QStringLiteral("Already in call state"));
        else if (host)
            host->LoginHostSetActionState(1);
    }
    if (response != GetPendingLoginResponse())
        delete response;
}

// Consumes the answer. When the portal is unchanged the guest name is not stored either. Otherwise
// name and portal are set before the state, so listeners to the state change already read the new
// values.
void ZDControllerLogin::HandleResponseGuestLink(ZDRequestResponseJoinLinkAsGuest* answer)
{
    if (!answer)
        return;
    if (!IsPortalChanged(answer->portal)) {
        Log(QStringLiteral("Ignore since portal has not changed (%1)").arg(answer->portal));
    } else {
        if (host)
            host->LoginHostSetLoginIdentity(answer->guestName);
        else
            SetLoginIdentity(answer->guestName);
        SetUserName(answer->guestName);
        SetLoggedPortal(answer->portal);
        Log(QStringLiteral("Updated credentials for client guest link (%1, %2)").arg(answer->guestName, answer->portal));
        SetPortalState(ZD_CONTROLLER_PORTAL_STATE_EXTERNAL_LOGIN, true);
    }
    delete answer;
}

// Returns what follows the first double slash, up to a second one if there is one, and the whole
// text when there is none. The path is kept: scheme//host/a gives host/a.
QString ZDControllerLogin::PortalHost(const QString& address)
{
    const QStringList parts = address.split(QStringLiteral("//"));
    if (parts.isEmpty())
        return QString();
    return parts.size() == 1 ? address : parts[1];
}

// An exact comparison that ignores only the scheme: a different path, or the same host in other
// letter case, counts as a changed portal. This is stricter than the comparison
// HandleExternalLogin makes for a restored connection.
bool ZDControllerLogin::IsPortalChanged(const QString& address) const
{
    return PortalHost(address) != PortalHost(GetLoggedPortal());
}

void ZDControllerLogin::OnShowLoginWindowIfNotLoggedIn()
{
    const int state = portalState;
    // States 5 to 8 and 11 to 14 need no login window. In any other state the wait is over and the
    // state falls back to NONE.
    if ((state >= 5 && state <= 8) || IsTransitionalState(state)) {
        Log(QStringLiteral("Relax. We are already logged in"));
        return;
    }
    Log(QStringLiteral("No indication from backend that we are logged in. So let us take care of it"));
    SetPortalState(ZD_CONTROLLER_PORTAL_STATE_NONE, true);
    loginTimer.stop();
    // Needed in addition to the state change: when the state already was NONE, SetPortalState
    // returns early and shows no window.
    ShowLoginWindow(nullptr, false);
}

void ZDControllerLogin::HideLoginWindows()
{
    if (!host)
        return;
    ZDLoginWindow* window = host->LoginHostLoginWindow();
    // A login window the user asked for stays open; only one the program brought up by itself is
    // hidden.
    if (window && !window->IsUserDriven())
        window->hide();
    host->LoginHostCloseSamlWindow();
}

void ZDControllerLogin::HandlePortalHistory(ZDRequestResponse* response)
{
    auto* history = dynamic_cast<ZDRequestResponsePortalHistory*>(response);
    if (history) {
        // Built before the response is deleted below. An answer of another type leaves the current
        // cache in place, and the login window's server list is refilled in both cases.
        auto* cache = new ZDLoginInfoCache(history, this);
        QWriteLocker guard(&cacheLock);
        // The older cache stays a child of this object: a login window may still hold its entries.
        loginInfoCache = cache;
    }
    delete response;
    if (host)
        if (ZDLoginWindow* window = host->LoginHostLoginWindow())
            window->PopulateServerCombo();
}

ZDLoginInfoCache* ZDControllerLogin::GetLoginInfoCache() const
{
    // The lock covers only the pointer. The result stays usable after a newer cache replaces it,
    // since replaced caches live as long as this object.
    QReadLocker guard(&cacheLock);
    return loginInfoCache;
}

// ---- Sign-out and offline ----------------------------------------------------------------------

void ZDControllerLogin::OnSignOutRequested()
{
    ZD_LOG(ZD_LOG_INFO, QStringLiteral("sign-out requested"));
    // The logout request below is sent whether or not this change of state is accepted.
    SetPortalState(ZD_CONTROLLER_PORTAL_STATE_LOGGING_OUT, true);
    if (host)
        host->LoginHostSendRequest(new ZDRequestResponse(ZD_REQUEST_TYPE_LOGOUT));
    {
        QWriteLocker guard(&versionCheckLock);
        loginVersionCheckDone = false;
    }
    QWriteLocker guard(&firstContactsLock);
    firstContactsReceived = false;
}

void ZDControllerLogin::OnSignedOut()
{
    ZD_LOG(ZD_LOG_INFO, QStringLiteral("signed-out received from ZCP"));
    {
        QWriteLocker guard(&versionCheckLock);
        loginVersionCheckDone = false;
    }
    HandleOffline();
}

void ZDControllerLogin::HandleOffline()
{
    // Read before the change to LOGGED_OUT, after which IsLoggedIn would return false and the
    // delay would not be started.
    const bool wasSignedIn = IsLoggedIn();
    SetPortalState(ZD_CONTROLLER_PORTAL_STATE_LOGGED_OUT, true);
    // Cleared after the state change, so listeners to its signal still see the user who was signed
    // in. The logged portal is left in place; only ClearSession removes it.
    ClearSignInData();
    if (wasSignedIn) {
        ZD_LOG(ZD_LOG_INFO, QStringLiteral("Signedout message to be shown after delay"));
        // Has to follow SetPortalState, which shows the login window on the way to LOGGED_OUT and
        // thereby stops this timer.
        RestartLoginTimer(ZDGetLoginDelays().signedOutMs);
    }
    if (host)
        host->LoginHostSetActionState(0);
}

void ZDControllerLogin::OnShowSignedOutIfRequired()
{
    // A sign-in begun in the meantime has moved the state on, and the message would then be out of
    // date.
    if (portalState != ZD_CONTROLLER_PORTAL_STATE_NONE && portalState != ZD_CONTROLLER_PORTAL_STATE_LOGGED_OUT) {
        ZD_LOG(ZD_LOG_INFO, QStringLiteral("We have changed state to %1").arg(int(portalState)));
        return;
    }
    ZD_LOG(ZD_LOG_INFO, QStringLiteral("Involuntarily signed out (perhaps due to a same-user sign in from elsewhere)"));
    ZDMessageBox box;
    box.SetButtonMode(0);
    box.ShowMessage(ZDCustomizationManager::TranslateString("APP_STRINGS_ZUR_CONTROLLER_MSG_SIGNED_OUT"));
    box.exec();
}

void ZDControllerLogin::ClearSignInData()
{
    Write(loginIdentity, QString(), identityLock);
    Write(userName, QString(), userNameLock);
}

void ZDControllerLogin::ClearSession()
{
    ClearSignInData();
    Write(lastLoggedEntityId, QString(), entityIdLock);
    Write(lastLoginPortal, QString(), lastLoginPortalLock);
    // Cleared directly because SetLoggedPortal ignores an empty value.
    loggedPortal.clear();
}

// ---- Banners -----------------------------------------------------------------------------------

bool ZDControllerLogin::IsBannersEnabled(const ZDRequestResponseLogin* response) const
{
    // Set by OnBannerAcknowledge before it sends the response round again; without this test the
    // same banner could come up endlessly.
    if (response->bannerAcknowledged) {
        Log(QStringLiteral("User has already acknowledged"));
        return false;
    }
    if (response->GetStatus() == 1 && (response->loginBannerEnabled || response->welcomeBannerEnabled)) {
        Log(QStringLiteral("Banner enabled from response"));
        return true;
    }
    Log(QStringLiteral("Banner is disabled"));
    return false;
}

bool ZDControllerLogin::DoWeAlwaysShowBanner()
{
    const QVariant setting = ZDSettingsReadValue(QStringLiteral("general"), QStringLiteral("DoWeAlwaysShowBanner"));
    // A missing setting counts as yes. A value that does not read as a number becomes 0 and counts
    // as no.
    return !setting.isValid() || setting.toInt() == 1;
}

// True means the response has been taken, either kept until the banner is acknowledged or deleted,
// so the caller must stop using it.
bool ZDControllerLogin::ShowLoginBanner(ZDRequestResponseLogin* response)
{
    if (!response->loginBannerEnabled && !response->welcomeBannerEnabled)
        return false;
    HideLoggingInWindow();
    if (!bannerDialog) {
        bannerDialog = ZDBuildLoginBannerDialog(*response, this, SLOT(OnBannerAcknowledge()));
        // The kept response is what OnBannerAcknowledge resumes with, so it has to be stored
        // before the dialog is shown.
        KeepLoginResponse(response);
        HideLoggingInWindow();
    } else if (response != GetPendingLoginResponse()) {
        // The open dialog keeps the sign-in it was made for.
        delete response;
    }
    bannerDialog->show();
    return true;
}

void ZDControllerLogin::OnBannerAcknowledge()
{
    if (bannerDialog) {
        bannerDialog->close();
        // This slot is triggered from the dialog itself, so deleting it at once would destroy it
        // while its own code is still running. The pointer is nulled so that the next banner
        // builds a new dialog.
        bannerDialog->deleteLater();
        bannerDialog = nullptr;
    }
    ZDRequestResponseLogin* response = GetPendingLoginResponse();
    if (!response) {
        ZD_LOG(ZD_LOG_WARNING, QStringLiteral("No saved login to resume after acknowledge"));
        return;
    }
    response->loginBannerEnabled = false;
    response->welcomeBannerEnabled = false;
    response->bannerAcknowledged = true;
    // Sends the same object through the normal road again. It is still owned by
    // pendingLoginResponse, which is why the handlers compare with that pointer before they
    // delete.
    HandleResponseLogin(response);
}

// ---- Guarded fields ----------------------------------------------------------------------------

QString ZDControllerLogin::Read(const QString& value, QReadWriteLock& fieldLock) const
{
    // The returned copy is made while the lock is held, so the caller can use it without locking.
    // Value and lock must be the matching pair, as nothing here checks that.
    QReadLocker guard(&fieldLock);
    return value;
}

void ZDControllerLogin::Write(QString& slot, const QString& value, QReadWriteLock& fieldLock)
{
    QWriteLocker guard(&fieldLock);
    slot = value;
}

bool ZDControllerLogin::IsFirstContactsReceived() const
{
    QReadLocker guard(&firstContactsLock);
    return firstContactsReceived;
}

QString ZDControllerLogin::GetLoginIdentity() const { return Read(loginIdentity, identityLock); }
void ZDControllerLogin::SetLoginIdentity(const QString& value) { Write(loginIdentity, value, identityLock); }
QString ZDControllerLogin::GetLastLoggedEntityId() const { return Read(lastLoggedEntityId, entityIdLock); }

void ZDControllerLogin::SetLastLoggedEntityId(const QString& value)
{
    const QString old = GetLastLoggedEntityId();
    Write(lastLoggedEntityId, value, entityIdLock);
    // A new id, an empty one included, schedules another try for the first contacts; the same id
    // does nothing. ClearSession writes the field directly and so schedules none.
    if (value != old)
        QTimer::singleShot(ZDGetLoginDelays().entityIdRetryMs, this, &ZDControllerLogin::OnReattemptFirstContacts);
}

QString ZDControllerLogin::GetLoggedPortal() const { return loggedPortal; }

void ZDControllerLogin::SetLoggedPortal(const QString& value)
{
    // An empty value never erases the portal, so an answer that carries none leaves the known one
    // standing for IsPortalChanged.
    if (value.isEmpty())
        return;
    Log(QStringLiteral("SetLoggedPortal to %1").arg(value));
    loggedPortal = value;
}

QString ZDControllerLogin::GetLastLoginPortal() const { return Read(lastLoginPortal, lastLoginPortalLock); }
void ZDControllerLogin::SetLastLoginPortal(const QString& value) { Write(lastLoginPortal, value, lastLoginPortalLock); }
QString ZDControllerLogin::GetUserName() const { return Read(userName, userNameLock); }
void ZDControllerLogin::SetUserName(const QString& value) { Write(userName, value, userNameLock); }
