// The portal's features at the end of a sign-in, the banners, the login type, the forgot- and
// change-password links, the portal prefix and the guest feature store. Bridge thread only,
// except the customization manager's flags, which the GUI thread reads.
#include <QReadLocker>
#include <QWriteLocker>
#include <cstring>

#include "source/messages/ZDBridgeRecords.h"
#include "source/messages/ZDBridgeTexts.h"
#include "source/bridge/ZDZivraClientPlugIn.h"
#include "source/customization/ZDCustomizationManager.h"
#include "source/shell/ZDLog.h"
#include "source/shell/ZDRequestId.h"
#include "source/shell/ZDSettings.h"

namespace {

// A portal request with the portal address (UTF-8, at most 256 bytes) from byte 8.
struct SoapWithAddress
{
    int32_t type;
    int32_t requestId;
    // Holds at most 256 bytes of text, so a NUL always follows. 4 + 4 + 260 gives the 268 bytes
    // checked below.
    char address[260];
};
static_assert(sizeof(SoapWithAddress) == 268, "portal request with an address");

// The record is zeroed first, which supplies the NUL after the address. Spaces around the address
// are dropped before it is measured.
SoapWithAddress WithAddress(int32_t type, const QString& address)
{
    SoapWithAddress record{};
    record.type = type;
    record.requestId = ZDGenerateRequestId();
    QByteArray bytes = address.trimmed().toUtf8();
    // Cut at a character boundary: if an address of 257 bytes ends in a two-byte character, n
    // starts at 256, finds the second half of that character there and drops to 255.
    int n = std::min(int(bytes.size()), 256);
    while (n > 0 && n < bytes.size() && (uchar(bytes[n]) & 0xC0) == 0x80)
        --n;
    std::memcpy(record.address, bytes.constData(), size_t(n));
    return record;
}

}  // namespace

// Portal "main" and feature "X" give the key "main-X". ReadGuestFeature builds its key in the same
// way, so the two have to change together.
void ZDStoreGuestFeature(const QString& portal, const QString& feature, bool value)
{
    ZDSettingsWriteValue(QStringLiteral("GuestFeatures"), QStringLiteral("%1-%2").arg(portal, feature), value);
}

// True means only that the event was accepted. The portal's answer arrives later in one of the
// handlers below, so callers must finish or withdraw their own waiting state when this returns
// false.
bool ZDZivraClientPlugIn::SendSoap(const void* record, uint32_t size)
{
    return ZivraClientSendEvent(ZIVRA_CLIENT_PRIVATE_IN_EVENT_ZCSOAP, record, size);
}

// Puts the flags back to what holds without an answer from the portal: both chats on, the rest of
// the flags set here off.
void ZDZivraClientPlugIn::ResetPortalFeatures()
{
    ZD_LOG(ZD_LOG_INFO, QStringLiteral("Portal features reset"));
    // HandlePluginMessage reads this flag after a wake-up: while it is false, the features are
    // requested again instead of being taken as known.
    ZDCustomizationManager::SetPortalFeaturesUpdated(false);
    PortalSupportsHtml5Moderator.store(false);
    ZDCustomizationManager::SetPrivateChatEnabledForPortal(true);
    ZDCustomizationManager::SetPublicChatEnabledForPortal(true);
    ZDCustomizationManager::Set16TilesEnabledForPortal(false);
    ZDCustomizationManager::SetScheduledRoomEnabledForPortal(false);
    ZDCustomizationManager::SetParticipantMuteControlEnabledForPortal(false);
    ZDCustomizationManager::SetRouterParticipantInformationEnabled(false);
    ZDCustomizationManager::SetWelcomeBannerEnabledForPortal(false);
    ZDCustomizationManager::SetLoginBannerEnabledForPortal(false);
}

// Sends two independent requests, one for the features and one for the prefix. The prefix is
// requested even if the first could not be sent.
void ZDZivraClientPlugIn::HandlePortalFeatures(bool notifyOnFailure)
{
    const int32_t features[2] = {54, 0};
    if (SendSoap(features, sizeof features)) {
        ZD_LOG(ZD_LOG_INFO, QStringLiteral("Get portal features sent"));
    } else {
        ZD_LOG(ZD_LOG_WARNING, QStringLiteral("Error portal features"));
        // Without a request there will be no answer to complete the sign-in, so it is completed
        // here. A retry passes false because its sign-in is already over.
        if (notifyOnFailure)
            OnNotifyOnSignedIn(nullptr, 0);
    }
    ZD_LOG(ZD_LOG_INFO, QStringLiteral("Requesting portal prefix"));
    const int32_t prefix[2] = {70, ZDGenerateRequestId()};
    SendSoap(prefix, sizeof prefix);
}

void ZDZivraClientPlugIn::OnRetryPortalFeatures()
{
    ZD_LOG(ZD_LOG_INFO, QStringLiteral("Ready to retry portal features"));
    // Tells OnGotPortalFeatures that the next answer belongs to a retry and must not complete a
    // sign-in a second time.
    portalFeaturesRetry = true;
    HandlePortalFeatures(false);
}

// Stores the portal's features and moves the sign-in on. After an error the defaults apply and the
// sign-in still completes, so a portal that cannot answer does not block it.
void ZDZivraClientPlugIn::OnGotPortalFeatures(const void* answer, uint32_t size)
{
    ZDSoapHead head;
    ZDReadSoapHead(answer, size, &head);
    // Read and cleared together, so the mark covers this one answer and not a later sign-in.
    const bool retry = portalFeaturesRetry;
    portalFeaturesRetry = false;
    if (head.error != 0) {
        ZD_LOG(ZD_LOG_INFO, QStringLiteral("Portal sends error while getting portal features"));
        if (pendingLoginRequest) {
            pendingLoginRequest->welcomeBannerEnabled = false;
            pendingLoginRequest->loginBannerEnabled = false;
        }
        // Done before the sign-in is completed, so whatever that sets off already finds the
        // defaults and not the flags of an earlier portal.
        ResetPortalFeatures();
        if (!retry)
            OnNotifyOnSignedIn(nullptr, 0);
        // Error 28 alone schedules another attempt. A retry that ends in 28 comes through here as
        // well and schedules the next one.
        if (head.error == 28) {
            ZD_LOG(ZD_LOG_INFO, QStringLiteral("We will retry portal feature after some time"));
            SwitchToUi(ZDPendingRequestsDefs::DoRetryPortalFeatures, nullptr, 0);
        }
        return;
    }
    ZD_LOG(ZD_LOG_INFO, QStringLiteral("Success calling portalfeatures"));
    using M = ZDCustomizationManager;
    M::SetPortalFeaturesUpdated(true);
    // The last argument equals the value ResetPortalFeatures gives the same flag, where it sets
    // one: true for the two chats, false for the others.
    PortalSupportsHtml5Moderator.store(ZDPortalFeatureEnabled(2, answer, size, false));
    M::SetPrivateChatEnabledForPortal(ZDPortalFeatureEnabled(3, answer, size, true));
    M::SetPublicChatEnabledForPortal(ZDPortalFeatureEnabled(4, answer, size, true));
    M::Set16TilesEnabledForPortal(ZDPortalFeatureEnabled(5, answer, size, false));
    M::SetScheduledRoomEnabledForPortal(ZDPortalFeatureEnabled(8, answer, size, false));
    M::SetRouterParticipantInformationEnabled(ZDPortalFeatureEnabled(6, answer, size, false));
    M::SetChangePasswordHtmlEnabledForPortal(ZDPortalFeatureEnabled(7, answer, size, false));
    M::SetWelcomeBannerEnabledForPortal(ZDPortalFeatureEnabled(1, answer, size, false));
    M::SetLoginBannerEnabledForPortal(ZDPortalFeatureEnabled(0, answer, size, false));
    // The sign-in this request belonged to was completed when it timed out.
    if (retry) {
        ZD_LOG(ZD_LOG_INFO, QStringLiteral("Portal features updated after a retry"));
        return;
    }
    // Has to follow the setters above, because it reads the two banner flags back from the
    // customization manager.
    OnAfterPortalFeatures();
}

// Decides whether the sign-in has to wait for banners. Where no banner request goes out,
// OnNotifyOnSignedIn is called at once; otherwise completion is left until the banners have been
// asked for. HandlePluginMessage also enters here when the features are already known.
void ZDZivraClientPlugIn::OnAfterPortalFeatures()
{
    if (!pendingLoginRequest) {
        ZD_LOG(ZD_LOG_INFO, QStringLiteral("unset login request"));
        OnNotifyOnSignedIn(nullptr, 0);
        return;
    }
    pendingLoginRequest->welcomeBannerEnabled = ZDCustomizationManager::IsWelcomeBannerEnabledForPortal();
    pendingLoginRequest->loginBannerEnabled = ZDCustomizationManager::IsLoginBannerEnabledForPortal();
    ZD_LOG(ZD_LOG_INFO, QStringLiteral("welcome banner =%1").arg(int(pendingLoginRequest->welcomeBannerEnabled)));
    ZD_LOG(ZD_LOG_INFO, QStringLiteral("login banner = %1").arg(int(pendingLoginRequest->loginBannerEnabled)));
    // One enabled banner is enough to send the request, as a single request asks for both.
    if (!pendingLoginRequest->welcomeBannerEnabled && !pendingLoginRequest->loginBannerEnabled) {
        ZD_LOG(ZD_LOG_INFO, QStringLiteral("banner features are not enabled"));
        OnNotifyOnSignedIn(nullptr, 0);
        return;
    }
    const int32_t banners[2] = {61, 0};
    if (SendSoap(banners, sizeof banners)) {
        ZD_LOG(ZD_LOG_INFO, QStringLiteral("Get Login and Welcome banners sent"));
    } else {
        ZD_LOG(ZD_LOG_WARNING, QStringLiteral("Error Login and Welcome banners"));
        OnNotifyOnSignedIn(nullptr, 0);
    }
}

void ZDZivraClientPlugIn::HandlePortalLoginType(ZDRequestResponsePortalType* request)
{
    GetPortalType(request, true);
}

void ZDZivraClientPlugIn::GetPortalType(ZDRequestResponsePortalType* request, bool sendToGui)
{
    if (!request)
        return;
    // Remembered here because OnHandleLoginType gets only the portal's answer and could not tell
    // whether the GUI or the library is to have the result.
    sendLoginTypeToGui = sendToGui;
    // Built before the delete, as it takes the portal address from the request. The GUI gets its
    // answer in a new object.
    const SoapWithAddress record = WithAddress(81, request->portal);
    delete request;
    if (!SendSoap(&record, sizeof record))
        ZD_LOG(ZD_LOG_WARNING, QStringLiteral("ZivraClientPrivateSoapInEventGetLoginType  : Failed  - may be old portal"));
}

void ZDZivraClientPlugIn::OnHandleLoginType(const void* answer, uint32_t size)
{
    // Taken and cleared at once, so an answer to a later request is not sent to the GUI by
    // mistake.
    const bool toGui = sendLoginTypeToGui;
    sendLoginTypeToGui = false;
    // The address field starts at 20 and is 257 bytes wide, ending at 277; the login type follows
    // at 280, the next multiple of four.
    const int32_t reported = ZDRecordWord(answer, size, 280);
    // Stays 1 if the answer carries an error, so the GUI is given a usable login type in that case
    // too.
    int loginType = 1;
    if (ZDRecordWord(answer, size, 4) != 0) {
        ZD_LOG(ZD_LOG_INFO, QStringLiteral("PortalLogintype = defaulting to LoginTypePortal"));
    } else {
        ZD_LOG(ZD_LOG_INFO, QStringLiteral("PortalLogintype = (%1) ").arg(reported));
        loginType = ZDLoginTypeOf(reported);
    }
    if (toGui) {
        auto* type = new ZDRequestResponsePortalType(ZDRecordText(answer, size, 20, 257, true));
        type->SetLoginType(loginType);
        SendResponse(type);
    } else {
        // The library gets the number as the portal reported it, while the GUI gets the value
        // mapped by ZDLoginTypeOf.
        int32_t value = reported;
        SendPrivateRequest(ZIVRA_CLIENT_PRIVATE_REQUEST_SET_LOGIN_TYPE, &value, sizeof value);
    }
}

// forLoginWindow selects the page: 0 asks for the change-password address of the signed-in user, 1
// for the forgot-password link. The request passes to the method called; with other values it is
// freed here.
void ZDZivraClientPlugIn::HandleGetChangePasswordHtmlUrl(ZDRequestResponseGetChangePasswordHtmlUrl* request)
{
    if (!request)
        return;
    if (request->forLoginWindow == 0)
        HandleGetModeratorUrl(request);
    else if (request->forLoginWindow == 1)
        HandleGetResetPasswordUrl(request);
    else
        delete request;
}

void ZDZivraClientPlugIn::HandleGetModeratorUrl(ZDRequestResponseGetChangePasswordHtmlUrl* request)
{
    const int32_t record[2] = {75, ZDGenerateRequestId()};
    if (SendSoap(record, sizeof record))
        ZD_LOG(ZD_LOG_INFO, QStringLiteral("request made = GetChangePasswordHtmlUrlWithToken "));
    else
        ZD_LOG(ZD_LOG_INFO, QStringLiteral("GetChangePasswordHtmlUrlWithToken  : Failed "));
    // The address arrives in a new object; this one has no receiver waiting on it.
    delete request;
}

// Asks the portal without a sign-in which forgot-password page it supports. If that cannot be
// sent, the older link is returned straight away.
void ZDZivraClientPlugIn::HandleGetResetPasswordUrl(ZDRequestResponseGetChangePasswordHtmlUrl* request)
{
    const SoapWithAddress record = WithAddress(55, request->portalUrl);
    {
        QWriteLocker guard(&pendingResetPasswordUrlLock);
        // A copy is stored, since the original is freed or sent back below. It is stored before
        // sending, so that even an immediate answer finds it.
        pendingResetPasswordUrl = QSharedPointer<ZDRequestResponseGetChangePasswordHtmlUrl>::create(*request);
    }
    if (SendSoap(&record, sizeof record)) {
        ZD_LOG(ZD_LOG_INFO, QStringLiteral("waiting for ZIVRA_CLIENT_PRIVATE_SOAP_GET_PORTALFEATURES_ANONYMOUS"));
        delete request;
        return;
    }
    ZD_LOG(ZD_LOG_WARNING, QStringLiteral("ZIVRA_CLIENT_PRIVATE_SOAP_GET_PORTALFEATURES_ANONYMOUS  : Failed  - may be old portal"));
    {
        QWriteLocker guard(&pendingResetPasswordUrlLock);
        // Withdrawn because the caller is answered below; an answer arriving later then finds
        // nothing waiting and is ignored.
        pendingResetPasswordUrl.reset();
    }
    request->passwordLink = ZDFlexForgotPasswordLink(request->portalUrl);
    SendResponse(request);
}

void ZDZivraClientPlugIn::OnHandleAnonymousPortalFeatures(const void* answer, uint32_t size)
{
    QSharedPointer<ZDRequestResponseGetChangePasswordHtmlUrl> waiting;
    {
        QReadLocker guard(&pendingResetPasswordUrlLock);
        // Only the shared pointer is copied under the lock. The object stays alive through this
        // copy while the link is built without holding it.
        waiting = pendingResetPasswordUrl;
    }
    if (!waiting) {
        ZD_LOG(ZD_LOG_INFO, QStringLiteral("uninitiated AnonymousPortalFeatures"));
        return;
    }
    // A new object is made for the response because the waiting one belongs to its shared pointers
    // and must not be handed to SendResponse.
    auto* link = new ZDRequestResponseGetChangePasswordHtmlUrl(*waiting);
    // Starts from the older link and replaces it only if the answer has no error and feature 7 is
    // enabled, so the GUI gets a link in each case.
    link->passwordLink = ZDFlexForgotPasswordLink(link->portalUrl);
    if (ZDRecordWord(answer, size, 4) == 0) {
        ZD_LOG(ZD_LOG_INFO, QStringLiteral("Portal supports AnonymousPortalFeatures request"));
        ZD_LOG(ZD_LOG_INFO, QStringLiteral("Success calling portalfeatures"));
        if (ZDPortalFeatureEnabled(7, answer, size, false)) {
            ZD_LOG(ZD_LOG_INFO, QStringLiteral("Portal supports html5 forgot password link"));
            link->passwordLink = ZDForgotPasswordLink(link->portalUrl);
        }
    }
    {
        QWriteLocker guard(&pendingResetPasswordUrlLock);
        // From here a second answer is treated as uninitiated, so one request gives one response.
        pendingResetPasswordUrl.reset();
    }
    SendResponse(link);
}

// Sends one page object whatever the outcome: either with the link set, or with reason 12 and no
// link filled in.
void ZDZivraClientPlugIn::OnChangePasswordUrl(const void* answer, uint32_t size)
{
    ZDSoapHead head;
    ZDReadSoapHead(answer, size, &head);
    ZD_LOG(ZD_LOG_INFO, QStringLiteral("ZIVRA_CLIENT_PRIVATE_SOAP_GET_CHANGE_PASSWORD_HTML_URL_WITH_TOKEN -- error: %1  requestid: %2")
                            .arg(head.error)
                            .arg(head.requestId));
    auto* page = new ZDRequestResponseGetChangePasswordHtmlUrl;
    const QString address = ZDRecordText(answer, size, 20, 257, false);
    if (head.error != 0) {
        ZD_LOG(ZD_LOG_INFO, QStringLiteral("error with ZIVRA_CLIENT_PRIVATE_SOAP_GET_CHANGE_PASSWORD_HTML_URL_WITH_TOKEN :%1").arg(head.error));
        page->SetReason(12);
    } else if (!ZDIsWebLink(address)) {
        // The GUI opens this address in a browser: only a web address is offered.
        ZD_LOG(ZD_LOG_WARNING, QStringLiteral("Change password page is not a web address: %1").arg(ZDAddressForLog(address)));
        page->SetReason(12);
    } else {
        // The address carries a bearer token: the log shows where it points, never the token.
        ZD_LOG(ZD_LOG_INFO, QStringLiteral("HTML5 change passwd URL is :%1").arg(ZDAddressForLog(address)));
        page->passwordLink = address;
    }
    SendResponse(page);
}

void ZDZivraClientPlugIn::OnPortalPrefix(const void* answer, uint32_t size)
{
    ZDSoapHead head;
    ZDReadSoapHead(answer, size, &head);
    auto* info = new ZDRequestResponsePortalInfo;
    if (head.error != 0) {
        ZD_LOG(ZD_LOG_WARNING, QStringLiteral("get portal prefix failed"));
        // Cleared so that the prefix of a portal used before is not taken for this one's. The GUI
        // is then sent an empty prefix.
        storedPortalPrefix.clear();
    } else {
        // A width of 17 allows 16 characters and the closing NUL.
        storedPortalPrefix = ZDRecordText(answer, size, 20, 17, false);
    }
    info->portalPrefix = storedPortalPrefix;
    SendResponse(info);
}

bool ZDZivraClientPlugIn::ReadGuestFeature(const QString& portal, const QString& feature, bool fallback)
{
    const QVariant value = ZDSettingsReadValue(QStringLiteral("GuestFeatures"), QStringLiteral("%1-%2").arg(portal, feature));
    // The fallback applies only when nothing is stored; a stored false is returned as false even
    // if the fallback is true.
    return value.isValid() ? value.toBool() : fallback;
}

void ZDZivraClientPlugIn::WriteGuestFeature(const QString& portal, const QString& feature, bool value)
{
    ZDStoreGuestFeature(portal, feature, value);
}

// Applies what an earlier guest visit to this portal left in the settings. Chat without a stored
// value is off here, whereas ResetPortalFeatures turns it on.
void ZDZivraClientPlugIn::ApplyStoredGuestFeatures(const QString& portal)
{
    using M = ZDCustomizationManager;
    // These values come from the settings and not from a portal's answer, so the features still
    // count as not received.
    M::SetPortalFeaturesUpdated(false);
    PortalSupportsHtml5Moderator.store(ReadGuestFeature(portal, QStringLiteral("PortalSupportsHtml5Moderator"), false));
    M::SetPrivateChatEnabledForPortal(ReadGuestFeature(portal, QStringLiteral("PrivateChatEnabledForPortal"), false));
    M::SetPublicChatEnabledForPortal(ReadGuestFeature(portal, QStringLiteral("PublicChatEnabledForPortal"), false));
    M::Set16TilesEnabledForPortal(false);
    M::SetScheduledRoomEnabledForPortal(false);
    M::SetWelcomeBannerEnabledForPortal(false);
    M::SetLoginBannerEnabledForPortal(false);
}

void ZDZivraClientPlugIn::OnGotPortalFeaturesForGuest(const void* answer, uint32_t size)
{
    // Cleared before the answer is checked, so an error ends the guest state just as a success
    // does.
    guestSignIn = false;
    ZDSoapHead head;
    // An answer too short to read is treated like an error from the portal: the defaults apply and
    // nothing is stored.
    if (!ZDReadSoapHead(answer, size, &head) || head.error != 0) {
        ZD_LOG(ZD_LOG_INFO, QStringLiteral("Portal does not support version request"));
        ResetPortalFeatures();
        return;
    }
    ZD_LOG(ZD_LOG_INFO, QStringLiteral("Success calling portalfeatures"));
    using M = ZDCustomizationManager;
    // Held in variables because each value is used twice: for the current flags and for the
    // settings below.
    const bool privateChat = ZDPortalFeatureEnabled(3, answer, size, true);
    const bool publicChat = ZDPortalFeatureEnabled(4, answer, size, true);
    M::SetPrivateChatEnabledForPortal(privateChat);
    M::SetPublicChatEnabledForPortal(publicChat);
    M::Set16TilesEnabledForPortal(ZDPortalFeatureEnabled(5, answer, size, false));
    M::SetScheduledRoomEnabledForPortal(ZDPortalFeatureEnabled(8, answer, size, false));
    // Off for a guest whatever the portal answered, unlike in OnGotPortalFeatures, which takes it
    // from feature 6.
    M::SetRouterParticipantInformationEnabled(false);
    const QString portal = roomLinks->TakeGuestLinkPortal();
    // With no portal from a guest link there is no key to store under. Otherwise both chat flags
    // are saved under the names ApplyStoredGuestFeatures reads.
    if (!portal.isEmpty()) {
        WriteGuestFeature(portal, QStringLiteral("PrivateChatEnabledForPortal"), privateChat);
        WriteGuestFeature(portal, QStringLiteral("PublicChatEnabledForPortal"), publicChat);
    }
}
