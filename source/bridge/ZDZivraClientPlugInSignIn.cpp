// kem: own-translation-unit (its file-local names meet those of another file of the module)
// The bridge's sign-in: the login and logout requests, the smart-card certificate, the override
// for an unverified portal, the last sign-in in the GUI settings, the library's sign-in OUT
// events and the end of a sign-in. Bridge thread only.
//
// The login object a window sent is the bridge's until it goes back as the answer; the bridge
// forgets it at that moment (one object, one answer). The password never reaches the settings
// file: automatic sign-in rests on the portal's token and the library's protected store.
#include <QByteArray>
#include <cstring>

#include "source/messages/ZDBridgeRecords.h"
#include "source/bridge/ZDZivraClientPlugIn.h"
#include "source/customization/ZDCustomizationManager.h"
#include "source/shell/ZDLog.h"
#include "source/shell/ZDRequestId.h"
#include "source/shell/ZDSettings.h"

namespace {

// Copies the UTF-8 form of a text into a field, cut to width - 1 bytes on a character boundary
// so the field always keeps its NUL and never ends inside a character.
void PutText(char* field, size_t width, const QString& text)
{
    const QByteArray bytes = text.toUtf8();
    size_t n = std::min(size_t(bytes.size()), width - 1);
    while (n > 0 && n < size_t(bytes.size()) && (uchar(bytes[int(n)]) & 0xC0) == 0x80)
        --n;
    std::memcpy(field, bytes.constData(), n);
    field[n] = '\0';
}

template <class T>
void Wipe(T& record)
{
    volatile uint8_t* bytes = reinterpret_cast<volatile uint8_t*>(&record);
    for (size_t i = 0; i < sizeof record; ++i)
        bytes[i] = 0;
}

const QString kIsValidToken = QStringLiteral("IsValidToken");
const QString kLastUser = QStringLiteral("LastUser");
const QString kLastPortal = QStringLiteral("LastPortal");
const QString kLastPassword = QStringLiteral("LastPassword");

}  // namespace

const char kZDRetainedPasswordMark[] = "RetainedLoginPhraseMark%%4&!";

void ZDStoreLastLogin(bool validToken, const QString& user, const QString& portal, bool tokenOnly)
{
    ZDSettingsWriteValue(QString(), kIsValidToken, validToken);
    // An older version kept the password here, coded but readable by anyone with the file.
    if (ZDSettingsHasValue(QString(), kLastPassword))
        ZDSettingsRemoveValue(QString(), kLastPassword);
    if (tokenOnly)
        return;
    ZDSettingsWriteValue(QString(), kLastUser, user);
    ZDSettingsWriteValue(QString(), kLastPortal, portal);
}

void ZDZivraClientPlugIn::EmitLogin(bool stamp)
{
    ZDRequestResponseLogin* login = pendingLoginRequest;
    pendingLoginRequest = nullptr;
    if (!login)
        return;
    if (stamp)
        SendResponse(login);
    else
        EmitResponse(login);
}

void ZDZivraClientPlugIn::LoginRequest(ZDRequestResponseLogin* request)
{
    if (!request)
        return;
    ResetPortalFeatures();
    if (request->acceptUnverifiedCertificate) {
        ZD_LOG(ZD_LOG_INFO, QStringLiteral("Calling HandleLoginDespiteServerIdentityNotVerified"));
        HandleLoginDespiteServerIdentityNotVerified(request);
    }
    SetLoginRequestForCac(request);
    ZD_LOG(ZD_LOG_INFO, QStringLiteral("LoginRequest:(%1),(%2)").arg(request->GetPortal(), request->GetUserName()));

    ZivraClientInEventLogIn record{};
    PutText(record.portalAddress, sizeof record.portalAddress, request->GetPortal());
    PutText(record.userName, sizeof record.userName, request->GetUserName());
    PutText(record.password, sizeof record.password, request->GetPassword());
    record.clientKind = 2;
    ZivraClientSendEvent(ZIVRA_CLIENT_IN_EVENT_LOGIN, &record, sizeof record);
    Wipe(record);

    // A sign-in still waiting for its answer is answered now: its window would wait forever.
    if (pendingLoginRequest && pendingLoginRequest != request) {
        pendingLoginRequest->SetFailed(pendingLoginRequest->GetReason());
        EmitLogin(true);
    }
    pendingLoginRequest = request;
    // The typed password is overwritten where it lies before the mask takes its place.
    if (!request->password.isEmpty())
        request->password.fill(QChar(0));
    request->password = QStringLiteral("xxxxxx");
    loginState = 1;
}

void ZDZivraClientPlugIn::SetLoginRequestForCac(ZDRequestResponseLogin* request)
{
    if (!request->cacLogin || !request->certificateChosen || request->certificateName.isEmpty())
        return;
    // The window chose the smart-card form (a remembered portal, or its answer): the library
    // signs in that way even when its own look-up of the portal's type has not come back yet.
    int32_t smartCard = 4;
    if (SendPrivateRequest(ZIVRA_CLIENT_PRIVATE_REQUEST_SET_LOGIN_TYPE, &smartCard, sizeof smartCard) != 0)
        ZD_LOG(ZD_LOG_ERROR, QStringLiteral("Failed to set ZIVRA_CLIENT_PRIVATE_REQUEST_SET_LOGIN_TYPE"));
    ZivraClientPrivateRequestAuthenticationCertificate record{};
    PutText(record.certificate, sizeof record.certificate, request->certificateName);
    record.number = uint32_t(request->certificateIndex);
    if (SendPrivateRequest(ZIVRA_CLIENT_PRIVATE_REQUEST_SET_AUTHENTICATION_CERTIFICATE, &record, sizeof record) != 0)
        ZD_LOG(ZD_LOG_ERROR, QStringLiteral("Failed to set ZIVRA_CLIENT_PRIVATE_REQUEST_SET_AUTHENTICATION_CERTIFICATE"));
    request->userName.clear();
    request->password.clear();
}

void ZDZivraClientPlugIn::HandleLoginDespiteServerIdentityNotVerified(ZDRequestResponseLogin* request)
{
    auto* configuration = new ZivraClientRequestConfiguration{};
    if (ZivraClientSendRequest(ZIVRA_CLIENT_REQUEST_GET_CONFIGURATION, configuration, sizeof *configuration) != 0) {
        ZD_LOG(ZD_LOG_WARNING, QStringLiteral("Error ZIVRA_CLIENT_PRIVATE_REQUEST_GET_CONFIGURATION_EX  "));
    } else {
        // The same form the configuration reads back: "<portal>/services/;<user>".
        const QString account = QStringLiteral("%1/services/;%2").arg(request->GetPortal(), request->GetUserName());
        PutText(configuration->accountWithoutCertificate, sizeof configuration->accountWithoutCertificate, account);
        if (ZivraClientSendRequest(ZIVRA_CLIENT_REQUEST_SET_CONFIGURATION, configuration, sizeof *configuration) == 0)
            request->SetReason(0);
        else
            ZD_LOG(ZD_LOG_WARNING, QStringLiteral("Error ZIVRA_CLIENT_REQUEST_SET_CONFIGURATION  "));
    }
    // The record carries the stored passwords in clear.
    Wipe(*configuration);
    delete configuration;
}

void ZDZivraClientPlugIn::LogoutRequest(ZDRequestResponse* request)
{
    ZD_LOG(ZD_LOG_INFO, QStringLiteral("Sending logout request"));
    ZivraClientSendEvent(ZIVRA_CLIENT_IN_EVENT_SIGNOFF, nullptr, 0);
    ZDStoreLastLogin(false, QString(), QString(), false);
    delete request;
}

void ZDZivraClientPlugIn::SendFullLogin()
{
    ZD_LOG(ZD_LOG_INFO, QStringLiteral("... Login... : %1)").arg(QStringLiteral("ZDPendingRequestsDefs::DoFullLogin")));
    QString user, portal;
    if (ZDSettingsReadValue(QString(), kIsValidToken).toBool()) {
        ZD_LOG(ZD_LOG_INFO, QStringLiteral("Why are we here. We have a valid token"));
    } else if (storedLoginAllowed) {
        user = ZDSettingsReadValue(QString(), kLastUser).toString();
        portal = ZDSettingsReadValue(QString(), kLastPortal).toString();
        // No password is kept, so the stored sign-in cannot be replayed: the login window asks
        // for it, with the user and portal filled in.
        if (user.isEmpty() || portal.isEmpty())
            ZD_LOG(ZD_LOG_INFO, QStringLiteral("Probably first time as there is nothing saved"));
        else
            ZD_LOG(ZD_LOG_INFO, QStringLiteral("No stored password: the user signs in again"));
        storedLoginAllowed = false;
    } else {
        ZD_LOG(ZD_LOG_INFO, QStringLiteral("SendFullLogin is simply ignored and we ask the user to relogin as we know we cant auto login"));
    }
    if (ZDSettingsHasValue(QString(), kLastPassword))
        ZDSettingsRemoveValue(QString(), kLastPassword);
    if (!pendingLoginRequest)
        pendingLoginRequest = new ZDRequestResponseLogin(user, QString(), portal, true, true);
    pendingLoginRequest->SetFailed(15);
    EmitLogin(true);
}

ZDRequestResponseLogin* ZDZivraClientPlugIn::ObtainPortalDetails()
{
    ZD_LOG(ZD_LOG_INFO, QStringLiteral("Plug-in: ObtainPortalDetails"));
    ZivraClientRequestCurrentUser user{};
    if (ZivraClientSendRequest(ZIVRA_CLIENT_REQUEST_GET_CURRENT_USER, &user, sizeof user) != 0)
        return nullptr;
    ZivraClientRequestConnectivityInfo connectivity{};
    if (ZivraClientSendRequest(ZIVRA_CLIENT_REQUEST_GET_CONNECTIVITY_INFO, &connectivity, sizeof connectivity) != 0)
        return nullptr;
    auto* login = new ZDRequestResponseLogin(ZDRecordText(&user, sizeof user, 0, sizeof user.userId, false), QString(),
                                             ZDRecordText(&connectivity, sizeof connectivity, offsetof(ZivraClientRequestConnectivityInfo, portalAddress),
                                                          sizeof connectivity.portalAddress, true),
                                             false, true);
    login->secure = connectivity.managerSecured == 1;
    login->createdByBridge = true;
    login->ShowLoginOption = false;
    login->loginKind = 2;
    login->acceptUnverifiedCertificate = false;
    login->loginIdentity = ZDRecordText(&user, sizeof user, offsetof(ZivraClientRequestCurrentUser, displayName), sizeof user.displayName, true);
    auto* account = new ZivraClientPrivateRequestSelfAccountData{};
    if (SendPrivateRequest(ZIVRA_CLIENT_PRIVATE_REQUEST_GET_SELF_ACCOUNT_DATA, account, sizeof *account) == 0) {
        login->tenant = ZDRecordText(account->entity, sizeof account->entity, 713, 128, true);
        // The library's current user carries no display name: the account's own record does.
        if (login->loginIdentity.isEmpty() && account->present)
            login->loginIdentity = ZDRecordText(account->entity, sizeof account->entity, 393, 128, true);
    }
    delete account;
    return login;
}

void ZDZivraClientPlugIn::ObtainUserDetails(ZDRequestResponseLogin* login)
{
    char eid[129] = {};
    if (ZivraClientSendRequest(ZIVRA_CLIENT_REQUEST_GET_EID, eid, sizeof eid) == 0)
        login->endpointId = ZDRecordText(eid, sizeof eid, 0, sizeof eid, false);
    auto* account = new ZivraClientPrivateRequestSelfAccountData{};
    if (SendPrivateRequest(ZIVRA_CLIENT_PRIVATE_REQUEST_GET_SELF_ACCOUNT_DATA, account, sizeof *account) == 0) {
        login->tenant = ZDRecordText(account->entity, sizeof account->entity, 713, 128, false);
        login->loginIdentity = ZDRecordText(account->entity, sizeof account->entity, 393, 128, true);
    }
    delete account;
}

bool ZDZivraClientPlugIn::IsConectionSecure()
{
    ZD_LOG(ZD_LOG_INFO, QStringLiteral("Plug-in: IsConectionSecure"));
    ZivraClientRequestConnectivityInfo connectivity{};
    return ZivraClientSendRequest(ZIVRA_CLIENT_REQUEST_GET_CONNECTIVITY_INFO, &connectivity, sizeof connectivity) == 0 &&
           connectivity.managerSecured == 1;
}

bool ZDZivraClientPlugIn::IsGuest()
{
    ZD_LOG(ZD_LOG_INFO, QStringLiteral("Plug-in: IsGuest"));
    ZivraClientRequestConnectivityInfo connectivity{};
    return ZivraClientSendRequest(ZIVRA_CLIENT_REQUEST_GET_CONNECTIVITY_INFO, &connectivity, sizeof connectivity) == 0 &&
           connectivity.temporarySignIn == 1;
}

void ZDZivraClientPlugIn::FillLoginIdentity(ZDRequestResponseLogin* login)
{
    char eid[129] = {};
    if (ZivraClientSendRequest(ZIVRA_CLIENT_REQUEST_GET_EID, eid, sizeof eid) == 0)
        login->endpointId = ZDRecordText(eid, sizeof eid, 0, sizeof eid, false);
    ZivraClientRequestCurrentUser user{};
    if (ZivraClientSendRequest(ZIVRA_CLIENT_REQUEST_GET_CURRENT_USER, &user, sizeof user) == 0) {
        login->userName = ZDRecordText(&user, sizeof user, 0, sizeof user.userId, false);
        login->loginIdentity = ZDRecordText(&user, sizeof user, offsetof(ZivraClientRequestCurrentUser, displayName), sizeof user.displayName, true);
    }
    if (login->loginIdentity.isEmpty()) {
        // The library's current user carries no display name: the account's own record does.
        auto* account = new ZivraClientPrivateRequestSelfAccountData{};
        if (SendPrivateRequest(ZIVRA_CLIENT_PRIVATE_REQUEST_GET_SELF_ACCOUNT_DATA, account, sizeof *account) == 0 && account->present)
            login->loginIdentity = ZDRecordText(account->entity, sizeof account->entity, 393, 128, true);
        delete account;
    }
}

void ZDZivraClientPlugIn::HandlePortalPassword(const QString& password)
{
    if (password.isEmpty() || password == QLatin1String(kZDRetainedPasswordMark))
        return;
    // The sign-in record carries UTF-8: the new password must reach the portal in the same bytes.
    uint8_t record[268] = {};
    const int32_t type = 42, id = ZDGenerateRequestId();
    std::memcpy(record, &type, 4);
    std::memcpy(record + 4, &id, 4);
    PutText(reinterpret_cast<char*>(record + 8), 257, password);
    if (SendSoap(record, sizeof record))
        ZD_LOG(ZD_LOG_INFO, QStringLiteral("Password update request sent"));
    else
        ZD_LOG(ZD_LOG_INFO, QStringLiteral("Failed to update password"));
    Wipe(record);
}

void ZDZivraClientPlugIn::OnPortalPasswordAnswer(const void* answer, uint32_t size)
{
    ZDSoapHead head;
    ZDReadSoapHead(answer, size, &head);
    auto* password = new ZDRequestResponsePortalPassword;
    if (head.error != 0)
        password->SetReason(11);
    password->password = QLatin1String(kZDRetainedPasswordMark);
    SendResponse(password);
}

// ---- OUT events of a sign-in ----

void ZDZivraClientPlugIn::OnLoginOutEvent(const void* param, uint32_t size)
{
    ZD_LOG(ZD_LOG_INFO, QStringLiteral("ZIVRA_CLIENT_OUT_EVENT_LOGIN event intercepted."));
    if (!param || size < 4 || !pendingLoginRequest)
        return;
    const int32_t result = ZDRecordWord(param, size, 0);
    if (result == 0)
        return;
    pendingLoginRequest->SetStatus(2);
    pendingLoginRequest->SetReason(ZDLoginReasonOf(result, pendingLoginRequest->GetReason()));
    if (result == 60)
        pendingLoginRequest->PortalService = ZDRecordText(param, size, 4, 257, false);
    ZD_LOG(ZD_LOG_INFO, QStringLiteral("... Login... : %1)").arg(QStringLiteral("Login credentials rejected. Reason=%1").arg(result)));
    loginState = 2;
    EmitLogin(true);
}

void ZDZivraClientPlugIn::OnSignInOutEvent(const void* param, uint32_t size)
{
    ZD_LOG(ZD_LOG_INFO, QStringLiteral("ZIVRA_CLIENT_OUT_EVENT_SIGN_IN event intercepted."));
    if (!param || size < 16)
        return;
    const bool guest = ZDRecordByte(param, size, 4) == 1;
    ZD_LOG(ZD_LOG_INFO, QStringLiteral("ZIVRA_CLIENT_OUT_EVENT_SIGN_IN: guest login (%1)").arg(int(ZDRecordByte(param, size, 4))));
    if (!pendingLoginRequest) {
        pendingLoginRequest = new ZDRequestResponseLogin(QString(), QString(), QString(), false, true);
        pendingLoginRequest->createdByBridge = true;
        pendingLoginRequest->SetStatus(1);
    }
    pendingLoginRequest->ShowLoginOption = ZDRecordByte(param, size, 6) == 1;
    pendingLoginRequest->loginKind = ZDRecordWord(param, size, 8);
    pendingLoginRequest->external = guest;
    if (guest) {
        guestSignIn = true;
        HandlePortalFeatures(false);
    }
    if (!pendingLoginRequest->createdByBridge) {
        ObtainUserDetails(pendingLoginRequest);
        pendingLoginRequest->secure = ZDRecordByte(param, size, 12) != 0;
    }
}

void ZDZivraClientPlugIn::OnSubscribing(const QSharedPointer<ZDPendingResponse>& item)
{
    const int32_t status = item ? ZDRecordWord(item->data, uint32_t(item->size), 0, -1) : -1;
    if (status != 2) {
        ZD_LOG(ZD_LOG_INFO, QStringLiteral("Received (endpointStatus=%1)").arg(status));
        return;
    }
    if (pendingLoginRequest && !pendingLoginRequest->external) {
        ZD_LOG(ZD_LOG_INFO, QStringLiteral("Ignoring subscribing request as it is a valid login request from genuine login =%1")
                                .arg(pendingLoginRequest->GetUserName()));
        return;
    }
    ZDRequestResponseLogin* login = ObtainPortalDetails();
    if (!login)
        return;
    login->ShowLoginOption = true;
    login->loginKind = 2;
    login->external = true;
    login->SetStatus(1);
    login->externalStage = 2;
    ZD_LOG(ZD_LOG_INFO, QStringLiteral("OnSubscribing External login detected (user=%1)  (server=%2) \n\t\t(ShowLoginOption=%3) (PortalService=%4)")
                            .arg(login->GetUserName(), login->GetPortal())
                            .arg(int(login->ShowLoginOption))
                            .arg(login->PortalService));
    ZD_LOG(ZD_LOG_INFO, QStringLiteral("Getting version features before returning to user"));
    if (!pendingLoginRequest)
        pendingLoginRequest = new ZDRequestResponseLogin(*login);
    SendResponse(login);
}

void ZDZivraClientPlugIn::OnExternalLoginStarted(const QSharedPointer<ZDPendingResponse>& item)
{
    const void* param = item ? item->data : nullptr;
    const uint32_t size = item ? uint32_t(item->size) : 0;
    if (!param)
        return;
    if (ZDRecordWord(param, size, 0) != 0 && ZDRecordByte(param, size, 389) == 0) {
        ZD_LOG(ZD_LOG_INFO, QStringLiteral("currently nothing to do in this situation"));
        return;
    }
    storedLoginAllowed = true;
    ZDRequestResponseLogin* login = ObtainPortalDetails();
    if (!login)
        return;
    login->ShowLoginOption = true;
    login->loginKind = 2;
    login->external = true;
    login->SetStatus(1);
    login->userName = ZDRecordText(param, size, 261, 128, true);
    login->portal = ZDRecordText(param, size, 4, 257, true);
    login->externalStage = 1;
    if (pendingLoginRequest)
        pendingLoginRequest->portal = login->portal;
    ZD_LOG(ZD_LOG_INFO, QStringLiteral("login process has somehow started for (user=%1)  (server=%2) \n\t\t(ShowLoginOption=%3) (PortalService=%4)")
                            .arg(login->GetUserName(), login->GetPortal())
                            .arg(int(login->ShowLoginOption))
                            .arg(login->PortalService));
    SendResponse(login);
}

void ZDZivraClientPlugIn::OnSignedInOutEvent()
{
    ZD_LOG(ZD_LOG_INFO, QStringLiteral("ZIVRA_CLIENT_OUT_EVENT_SIGNED_IN event intercepted."));
    if (!pendingLoginRequest) {
        ZD_LOG(ZD_LOG_INFO, QStringLiteral("No pending request. Must be autologin"));
        return;
    }
    roomLinks->ResumeSamlLinkJoin();
    storedLoginAllowed = false;
    if (pendingLoginRequest->createdByBridge) {
        FillLoginIdentity(pendingLoginRequest);
        pendingLoginRequest->secure = IsConectionSecure();
        return;
    }
    loginState = 4;
    pendingLoginRequest->SetStatus(1);
}

void ZDZivraClientPlugIn::OnSignedOutOutEvent(const void* param, uint32_t size)
{
    ZD_LOG(ZD_LOG_INFO, QStringLiteral("ZIVRA_CLIENT_OUT_SIGNED_OUT event intercepted."));
    const int32_t type = ZDRecordWord(param, size, 0, -1);
    const int32_t error = ZDRecordWord(param, size, 4);
    ZD_LOG(ZD_LOG_INFO, QStringLiteral("Signed out event received with error %1").arg(error));
    if (type == 0 && pendingLoginRequest) {
        ZivraClientOutEventLogIn result{};
        result.result = error == 60 ? 60 : (error == 408 || error == 6) ? 408 : 401;
        OnLoginOutEvent(&result, sizeof result);
    } else if (type == 2 && loginState == 4) {
        emit ServerSignOut();
    }
    // Signed out: a later server sign-out belongs to a later sign-in.
    if (loginState == 4)
        loginState = 0;
    emit SignedOut();
}

void ZDZivraClientPlugIn::OnReceivedAutoLoginStatus(const void* param, uint32_t size)
{
    const int complete = ZDRecordByte(param, size, 0) != 0 ? 1 : 0;
    const int token = ZDRecordByte(param, size, 1) == 1 ? 1 : 0;
    ZD_LOG(ZD_LOG_INFO, QStringLiteral("  OnReceivedAutoLoginStatus (status=%1) and (useToken=%2)").arg(complete).arg(token));
    if (!param || size < 2 || !complete)
        OnReceivedAutoLoginStatusIncomplete();
    else if (token)
        OnReceivedAutoLoginStatusCompleteWithToken();
    else
        OnReceivedAutoLoginStatusCompleteWithoutToken();
}

void ZDZivraClientPlugIn::OnReceivedAutoLoginStatusIncomplete()
{
    ZD_LOG(ZD_LOG_INFO, QStringLiteral("Please move ahead with manual sign in as we received ZIVRA_CLIENT_PRIVATE_OUT_EVENT_NO_LOGIN_CREDENTIAL"));
    ZDStoreLastLogin(false, QString(), QString(), true);
    SwitchToUi(ZDPendingRequestsDefs::DoFullLogin, nullptr, 0);
}

void ZDZivraClientPlugIn::OnReceivedAutoLoginStatusCompleteWithToken()
{
    const QString portal = pendingLoginRequest ? pendingLoginRequest->GetPortal() : QStringLiteral("unknown");
    ZD_LOG(ZD_LOG_INFO, QStringLiteral("Valid token. We are working with newer version of portal"));
    autoLoginStatus = 4;
    storedLoginAllowed = false;
    ZDStoreLastLogin(true, QString(), portal, false);
    SwitchToUi(ZDPendingRequestsDefs::DoPortalFeatures, nullptr, 0);
}

void ZDZivraClientPlugIn::OnReceivedAutoLoginStatusCompleteWithoutToken()
{
    ZD_LOG(ZD_LOG_INFO, QStringLiteral("No valid token. We are working with older version of portal"));
    if (!pendingLoginRequest) {
        ZD_LOG(ZD_LOG_WARNING, QStringLiteral("We have logged in but no saved credentials. "));
        OnReceivedAutoLoginStatusIncomplete();
        return;
    }
    ZDStoreLastLogin(false, pendingLoginRequest->GetUserName(), pendingLoginRequest->GetPortal(), false);
    SwitchToUi(ZDPendingRequestsDefs::DoPortalFeatures, nullptr, 0);
}

void ZDZivraClientPlugIn::RunPortalFeatures()
{
    if (!pendingLoginRequest)
        pendingLoginRequest = ObtainPortalDetails();
    HandlePortalFeatures(true);
}

void ZDZivraClientPlugIn::OnNotifyOnSignedIn(const void* banner, uint32_t size)
{
    if (!pendingLoginRequest) {
        ZD_LOG(ZD_LOG_WARNING, QStringLiteral("login details are null"));
        return;
    }
    ZDRequestResponseLogin* login = pendingLoginRequest;
    // A sign-in the library made on its own (on a stored token) registered before the portal had
    // given the user's account, so its name was not known then: it is now.
    if (login->createdByBridge && login->loginIdentity.isEmpty())
        FillLoginIdentity(login);
    login->ShowLoginOption = true;
    login->loginKind = 3;
    login->external = false;
    login->externalStage = 0;
    login->SetStatus(1);
    if (banner && size >= kZDBannerAnswerSize && ZDRecordWord(banner, size, 4180) != 1001) {
        login->SetWelcomeBanner(QSharedPointer<ZDRequestResponseLoginWelcomeBanner>::create(banner, size));
    } else {
        login->loginBannerEnabled = false;
        login->welcomeBannerEnabled = false;
    }
    storedLoginAllowed = false;
    // A list asked for before this sign-in belongs to the last one.
    contacts->DropInitialBuddyRequest();
    ZD_LOG(ZD_LOG_INFO, QStringLiteral("Autologin detected (user=%1)  (server=%2) \n\t\t(ShowLoginOption=%3) (PortalService=%4))")
                            .arg(login->GetUserName(), login->GetPortal())
                            .arg(int(login->ShowLoginOption))
                            .arg(login->PortalService));
    EmitLogin(false);
}

void ZDZivraClientPlugIn::GenerateAutoLoginAnswer()
{
    ZDRequestResponseLogin* login = ObtainPortalDetails();
    if (!login)
        return;
    login->createdByBridge = true;
    const QStringList mine = login->GetPortal().split(QLatin1Char('/'));
    const QStringList held = pendingLoginRequest ? pendingLoginRequest->GetPortal().split(QLatin1Char('/')) : QStringList();
    login->PortalService = (mine.size() >= 3 && held.size() >= 3 && mine[2] == held[2]) ? QStringLiteral("1") : QStringLiteral("2");
    login->SetStatus(1);
    ZD_LOG(ZD_LOG_INFO, QStringLiteral("... Login... : generating in auto login as we  got a call from outside detected (user=%1)  (server=%2) \n\t\t(ShowLoginOption=%3) (PortalService=%4)))")
             .arg(login->GetUserName(), login->GetPortal())
             .arg(int(login->ShowLoginOption))
             .arg(login->PortalService));
    SendResponse(login);
}

void ZDZivraClientPlugIn::DropSignInForGuestJoin()
{
    // The object is the bridge's, so it is freed, not dropped (its window gives up on its own
    // time-out).
    if (!pendingLoginRequest)
        return;
    ZD_LOG(ZD_LOG_INFO, QStringLiteral("The sign-in in progress gives way to the guest join"));
    delete pendingLoginRequest;
    pendingLoginRequest = nullptr;
}
