// The portal's version, login type and features, the banners, the authentication token, the
// user's name, the endpoint details report, the portal prefix, the password change, the
// logout of all other sessions and the change-password page address.
#include <atomic>
#include <cstdio>
#include <cstring>

#include "app/Portal/AppZcsoapClientInternal.h"

namespace
{

std::atomic<bool> g_lectureMode{true};

const char kGuestService[] = "ZivraPortalGuestService";

bool IsGuestService(const AppZcsoapClient* client)
{
    return strstr(client->servicePath, kGuestService) != nullptr;
}

bool IsOk(const KemString* ok)
{
    return ok && strcmp(KemStringGetCStr(ok), "OK") == 0;
}

// ---- portal version

struct VersionCall
{
    AppZcsoapPortalVersionRecord* record;
    const char* serviceName;
};

bool GenerateGetPortalVersionRequestHC(const AppZcsoapClient* client, const void* p, KemString* out)
{
    const auto* call = static_cast<const VersionCall*>(p);
    const bool guest = call->serviceName && strncmp(call->serviceName, kGuestService, 23) == 0;
    return AppZcsoapEmptyRequest(out, guest ? "gues" : "user", client->namespaceVersion, false,
                                 "GetPortalVersionRequest");
}

bool ParseGetPortalVersionResponse(AppZcsoapClient* client, const char* text, void* p)
{
    AppZcsoapPortalVersionRecord* r = static_cast<VersionCall*>(p)->record;
    return AppZcsoapReadAnswer(
        client, text, &ZcsoapResponsesGetGetPortalVersionResponse, "ZcsoapResponsesGetPortalVersionResponse",
        [&](const ZcsoapGetPortalVersionResponseParam* a)
        {
            APP_ZCSOAP_COPY(r->portalVersion, ZcsoapGetPortalVersionResponseParamGetPortalVersionCStr(a));
            return true;
        });
}

// ---- login type

bool GenerateGetLoginTypeRequestHCAnonymous(const AppZcsoapClient*, const void*, KemString* out)
{
    return AppZcsoapEmptyRequest(out, "gen", nullptr, false, "LogInTypeRequest");
}

bool ParseGetLoginTypeResponse(AppZcsoapClient* client, const char* text, void* p)
{
    auto* r = static_cast<AppZcsoapLoginTypeRecord*>(p);
    return AppZcsoapReadAnswer(client, text, &ZcsoapResponsesGetLogInTypeResponse,
                               "ZcsoapResponsesGetLogInTypeResponse",
                               [&](const ZcsoapLogInTypeResponseParam* a)
                               {
                                   switch (a->LogInType)
                                   {
                                   case ZCSOAPLOGINTYPE_FACEBOOK_OAUTH2_CLIENT:
                                       r->loginType = AppZcsoapLoginTypeFacebook;
                                       break;
                                   case ZCSOAPLOGINTYPE_SAML_BROWSER:
                                       r->loginType = AppZcsoapLoginTypeSaml;
                                       break;
                                   case ZCSOAPLOGINTYPE_CAC:
                                       r->loginType = AppZcsoapLoginTypeCac;
                                       break;
                                   default: // "PORTAL" and any text we do not know
                                       r->loginType = AppZcsoapLoginTypePortal;
                                       break;
                                   }
                                   APP_ZCSOAP_COPY(r->loginAddress, ZcsoapLogInTypeResponseParamGetUrlCStr(a));
                                   return true;
                               });
}

// ---- features

// The client feature number of a portal feature, 0 when it is not stored.
uint32_t ClientFeature(uint32_t portalFeature)
{
    switch (portalFeature)
    {
    case ZCSOAPPORTALFEATURENAMEENUM_ScheduledRoom2:
        return 1;
    case ZCSOAPPORTALFEATURENAMEENUM_Guest:
        return 2;
    case ZCSOAPPORTALFEATURENAMEENUM_IPCoutbound:
        return 3;
    case ZCSOAPPORTALFEATURENAMEENUM_IPCinbound:
        return 4;
    case ZCSOAPPORTALFEATURENAMEENUM_ModeratorURL:
        return 5;
    case ZCSOAPPORTALFEATURENAMEENUM_TlsTunneling:
        return 6;
    case ZCSOAPPORTALFEATURENAMEENUM_LoginBanner:
        return 7;
    case ZCSOAPPORTALFEATURENAMEENUM_WelcomeBanner:
        return 8;
    case ZCSOAPPORTALFEATURENAMEENUM_EndpointPrivateChat:
        return 9;
    case ZCSOAPPORTALFEATURENAMEENUM_EndpointPublicChat:
        return 10;
    case ZCSOAPPORTALFEATURENAMEENUM_CDR2_1:
        return 11;
    case ZCSOAPPORTALFEATURENAMEENUM_EndpointDetails:
        return 12;
    case ZCSOAPPORTALFEATURENAMEENUM_16TILES:
        return 13;
    case ZCSOAPPORTALFEATURENAMEENUM_HTMLChangePswd:
        return 14;
    case ZCSOAPPORTALFEATURENAMEENUM_RouterParticipantInformation:
        return 15;
    case ZCSOAPPORTALFEATURENAMEENUM_ModeratedConference:
        return 16;
    case ZCSOAPPORTALFEATURENAMEENUM_OpusAudio:
        return 17;
    default:
        return 0;
    }
}

bool GenerateGetPortalFeaturesRequestHC(const AppZcsoapClient* client, const void*, KemString* out)
{
    const bool guest = IsGuestService(client);
    return AppZcsoapEmptyRequest(out, guest ? "gues" : "v1", nullptr, !guest, "GetPortalFeaturesRequest");
}

bool ParseGetPortalFeaturesResponse(AppZcsoapClient* client, const char* text, void* p)
{
    auto* r = static_cast<AppZcsoapPortalFeaturesRecord*>(p);
    return AppZcsoapReadAnswer(client, text, &ZcsoapResponsesGetGetPortalFeaturesResponse,
                               "ZcsoapResponsesGetGetPortalFeaturesResponse",
                               [&](const ZcsoapGetPortalFeaturesResponseParam* a)
                               {
                                   uint32_t count = 0;
                                   for (const ZcsoapPortalFeatureParam* f = a->PortalFeature.begin;
                                        f != a->PortalFeature.end && count < APP_ZCSOAP_MAX_FEATURES; ++f)
                                   {
                                       const uint32_t number = ClientFeature(f->feature);
                                       if (number == 0)
                                           continue;
                                       r->features[count].feature = number;
                                       r->features[count].enabled = f->enable ? 1 : 0;
                                       ++count;
                                   }
                                   r->featureCount = count;
                                   return true;
                               });
}

// ---- banners

bool GenerateLoginAndWelcomeBannerRequestHC(const AppZcsoapClient*, const void*, KemString* out)
{
    return AppZcsoapBeginRequest(out, "v1", nullptr, true, nullptr) &&
           AppZcsoapAppendEmptyElement(out, "v1", "getLoginAndWelcomeBannerRequest") &&
           AppZcsoapEndRequest(out, " ", "v1", nullptr);
}

bool ParseGetLoginAndWelcomeBannerResponse(AppZcsoapClient* client, const char* text, void* p)
{
    auto* r = static_cast<AppZcsoapBannerRecord*>(p);
    return AppZcsoapReadAnswer(
        client, text, &ZcsoapResponsesGetGetLoginAndWelcomeBannerResponse,
        "ZcsoapResponsesGetGetLoginAndWelcomeBannerResponse",
        [&](const ZcsoapGetLoginAndWelcomeBannerResponseParam* a)
        {
            APP_ZCSOAP_COPY(r->loginBanner, ZcsoapGetLoginAndWelcomeBannerResponseParamGetLoginBannerTextCStr(a));
            const ZcsoapWelcomeBannerContentParam* w =
                ZcsoapGetLoginAndWelcomeBannerResponseParamGetWelcomeBannerContent(a);
            if (!w)
                return true;
            APP_ZCSOAP_COPY(r->welcomeBanner, ZcsoapWelcomeBannerContentParamGetWelcomeBannerTextCStr(w));
            APP_ZCSOAP_COPY(r->passwordExpiryDate,
                            ZcsoapWelcomeBannerContentParamGetWelcomeBannerPasswordExpiryDateCStr(w));
            uint32_t count = 0;
            for (const ZcsoapLoginAttemptParam* e = w->LoginAttempt.begin; e != w->LoginAttempt.end && count < 5;
                 ++e, ++count)
            {
                AppZcsoapLoginAttempt* to = &r->loginAttempts[count];
                APP_ZCSOAP_COPY(to->result, ZcsoapLoginAttemptParamGetResultCStr(e));
                APP_ZCSOAP_COPY(to->sourceAddress, ZcsoapLoginAttemptParamGetSourceIPAddressCStr(e));
                APP_ZCSOAP_COPY(to->attemptTime, ZcsoapLoginAttemptParamGetAttemptTimeCStr(e));
            }
            r->loginAttemptCount = count;
            return true;
        });
}

// ---- authentication token and user name

bool GenerateGenerateAuthTokenRequestDesktopHC(const AppZcsoapClient*, const void* p, KemString* out)
{
    const auto* r = static_cast<const AppZcsoapAuthTokenRecord*>(p);
    const char* prefix = r->loginType == AppZcsoapLoginTypeCac ? "cac" : "des";
    char validity[16];
    snprintf(validity, sizeof(validity), "%d", r->validityTime);
    return AppZcsoapBeginRequest(out, prefix, nullptr, false, "GenerateAuthTokenRequest") &&
           AppZcsoapAppendElement(out, " ", prefix, "validityTime", validity) &&
           AppZcsoapAppendElement(out, " ", prefix, "endpointId", r->eid) &&
           AppZcsoapEndRequest(out, " ", prefix, "GenerateAuthTokenRequest");
}

bool ParseGenerateAuthTokenResponse(AppZcsoapClient* client, const char* text, void* p)
{
    auto* r = static_cast<AppZcsoapAuthTokenRecord*>(p);
    return AppZcsoapReadAnswer(
        client, text, &ZcsoapResponsesGetGenerateAuthTokenResponse, "ZcsoapResponsesGetGenerateAuthTokenResponse",
        [&](const ZcsoapGenerateAuthTokenResponseParam* a)
        {
            APP_ZCSOAP_COPY(r->authToken, ZcsoapGenerateAuthTokenResponseParamGetAuthTokenCStr(a));
            return true;
        });
}

bool GenerateGetUserNameRequestHC(const AppZcsoapClient* client, const void* p, KemString* out)
{
    const auto* r = static_cast<const AppZcsoapUserNameRecord*>(p);
    return AppZcsoapEmptyRequest(out, r->loginType == AppZcsoapLoginTypeCac ? "cac" : "user", client->namespaceVersion,
                                 false, "GetUserNameRequest");
}

bool ParseGetUserNameResponse(AppZcsoapClient* client, const char* text, void* p)
{
    auto* r = static_cast<AppZcsoapUserNameRecord*>(p);
    return AppZcsoapReadAnswer(
        client, text, &ZcsoapResponsesGetGetUserNameResponse, "ZcsoapResponsesGetUserNameResponse",
        [&](const ZcsoapGetUserNameResponseParam* a)
        {
            APP_ZCSOAP_COPY(r->realUserName, ZcsoapGetUserNameResponseParamGetRealUserNameCStr(a));
            return true;
        });
}

// ---- endpoint details

bool GenerateSetEndpointDetailsRequestHC(const AppZcsoapClient* client, const void* p, KemString* out)
{
    const auto* r = static_cast<const AppZcsoapEndpointDetailsRecord*>(p);
    const bool guest = IsGuestService(client);
    const char* prefix = guest ? "gues" : "user";
    bool ok = AppZcsoapBeginRequest(out, prefix, guest ? nullptr : client->namespaceVersion, false,
                                    "SetEndpointDetailsRequest");
    if (ok && guest)
    {
        char guestId[16];
        snprintf(guestId, sizeof(guestId), "%u", r->guestId);
        ok = AppZcsoapAppendElement(out, " ", prefix, "guestID", guestId);
    }
    ok = ok && AppZcsoapAppendElement(out, " ", prefix, "EID", r->eid);
    if (ok && client->endpointDetailsSupported)
        ok = KemStringAppendFormatted(out, "<%s:EndpointFeature>\n", prefix) &&
             AppZcsoapAppendElement(out, "", prefix, "feature", "LectureMode") &&
             AppZcsoapAppendElement(out, "", prefix, "enable", g_lectureMode.load() ? "true" : "false") &&
             KemStringAppendFormatted(out, "</%s:EndpointFeature>\n", prefix);
    const struct
    {
        const char* element;
        const char* value;
    } application[] = {{"applicationName", r->applicationName},
                       {"applicationVersion", r->applicationVersion},
                       {"applicationOs", r->applicationOs},
                       {"deviceModel", r->deviceModel}};
    if (client->requestLevel == 2)
        for (const auto& a : application)
            if (ok && a.value[0])
                ok = AppZcsoapAppendElement(out, "", prefix, a.element, a.value);
    return ok && AppZcsoapEndRequest(out, "", prefix, "SetEndpointDetailsRequest");
}

bool ParseSetEndpointDetailsResponse(AppZcsoapClient* client, const char* text, void*)
{
    return AppZcsoapReadAnswer(client, text, &ZcsoapResponsesGetSetEndpointDetailsResponse,
                               "ZcsoapResponsesGetSetEndpointDetailsResponse",
                               [&](const ZcsoapSetEndpointDetailsResponseParam* a)
                               { return IsOk(ZcsoapSetEndpointDetailsResponseParamGetOK(a)); });
}

// ---- portal prefix, password, other sessions, change-password page

bool GenerateGetPortalPrefixRequestHC(const AppZcsoapClient*, const void*, KemString* out)
{
    return AppZcsoapEmptyRequest(out, "v1", nullptr, false, "PortalPrefixRequest");
}

bool ParseGetPortalPrefixResponse(AppZcsoapClient* client, const char* text, void* p)
{
    auto* r = static_cast<AppZcsoapPortalPrefixRecord*>(p);
    return AppZcsoapReadAnswer(
        client, text, &ZcsoapResponsesGetPortalPrefixResponse, "ZcsoapResponsesGetGetPortalPrefixResponse",
        [&](const ZcsoapPortalPrefixResponseParam* a)
        {
            APP_ZCSOAP_COPY(r->portalPrefix, ZcsoapPortalPrefixResponseParamGetPortalPrefixCStr(a));
            return true;
        });
}

bool GenerateUpdatePasswordRequestHC(const AppZcsoapClient*, const void* p, KemString* out)
{
    const auto* r = static_cast<const AppZcsoapUpdatePasswordRecord*>(p);
    return AppZcsoapBeginRequest(out, "user", nullptr, true, "UpdatePasswordRequest") &&
           AppZcsoapAppendElement(out, " ", "user", "password", r->newPassword) &&
           AppZcsoapEndRequest(out, " ", "user", "UpdatePasswordRequest");
}

bool ParseUpdatePasswordResponse(AppZcsoapClient* client, const char* text, void*)
{
    return AppZcsoapReadAnswer(
        client, text, &ZcsoapResponsesGetUpdatePasswordResponse, "ZcsoapResponsesGetUpdatePasswordResponse",
        [&](const ZcsoapUpdatePasswordResponseParam* a) { return IsOk(ZcsoapUpdatePasswordResponseParamGetOK(a)); });
}

bool GenerateLogoutAllOtherSessionsRequestHC(const AppZcsoapClient*, const void*, KemString* out)
{
    return AppZcsoapEmptyRequest(out, "v1", nullptr, false, "LogoutAllOtherSessionsRequest");
}

bool ParseLogoutAllOtherSessionsResponse(AppZcsoapClient* client, const char* text, void*)
{
    return AppZcsoapReadAnswer(client, text, &ZcsoapResponsesGetLogoutAllOtherSessionsResponse,
                               "ZcsoapResponsesGetLogoutAllOtherSessionsResponse",
                               [&](const ZcsoapLogoutAllOtherSessionsResponseParam* a)
                               { return IsOk(ZcsoapLogoutAllOtherSessionsResponseParamGetOK(a)); });
}

bool GenerateGetChangePasswordHtmlUrlWithTokenRequestHC(const AppZcsoapClient*, const void*, KemString* out)
{
    return AppZcsoapEmptyRequest(out, "v1", nullptr, true, "GetChangePasswordHtmlUrlWithTokenRequest");
}

bool ParseGetChangePasswordHtmlUrlWithTokenResponse(AppZcsoapClient* client, const char* text, void* p)
{
    auto* r = static_cast<AppZcsoapChangePasswordUrlRecord*>(p);
    return AppZcsoapReadAnswer(
        client, text, &ZcsoapResponsesGetGetChangePasswordHtmlUrlWithTokenResponse,
        "ZcsoapResponsesGetGetChangePasswordHtmlUrlWithTokenResponse",
        [&](const ZcsoapGetChangePasswordHtmlUrlWithTokenResponseParam* a)
        {
            const KemString* url =
                ZcsoapGetChangePasswordHtmlUrlWithTokenResponseParamGetChangePasswordHtmlUrlWithToken(a);
            if (!url)
                return false;
            if (r->hasAddress)
                KemStringDestruct(&r->address);
            r->hasAddress = KemStringConstructCopy(&r->address, url) != nullptr;
            if (!r->hasAddress)
                KEM_LOG_ERROR(AppZcsoapClientLogCategory(), "KemStringAssignCStr() returned error!");
            return r->hasAddress != 0;
        });
}

} // namespace

void AppZcsoapSetLectureMode(bool on)
{
    g_lectureMode.store(on);
}

uint32_t AppZcsoapFeaturesToPayload(const AppZcsoapFeatureEntry* features, uint32_t count,
                                    AppZcsoapFeaturePayloadEntry* out)
{
    const uint32_t n = count < APP_ZCSOAP_MAX_FEATURES ? count : APP_ZCSOAP_MAX_FEATURES;
    for (uint32_t i = 0; i < n; ++i)
    {
        out[i].feature = features[i].feature;
        out[i].enabled = features[i].enabled;
    }
    return n;
}

const char* AppZcsoapFeatureLogName(uint32_t feature)
{
    static const char* const kNames[] = {"SCHEDULED_ROOM",
                                         "GUEST",
                                         "IPC_OUTBOUND",
                                         "IPC_INBOUND",
                                         "MODERATOR_URL",
                                         "TLS_TUNNELING",
                                         "LOGIN_BANNER",
                                         "WELCOME_BANNER",
                                         "PRIVATE_CHAT",
                                         "GROUP_CHAT",
                                         "CDR_VERSION_2_1",
                                         "ENDPOINT_DETAILS",
                                         "16_TILES",
                                         "HTML_CHANGE_PASSWORD",
                                         "ROUTER_PARTICIPANT_INFORMATION",
                                         "MODERATED_CONFERENCE",
                                         "OPUS_AUDIO"};
    return feature >= 1 && feature <= 17 ? kNames[feature - 1] : nullptr;
}

uint32_t AppZcsoapGetPortalVersionRequest(AppZcsoapClient* client, AppZcsoapPortalVersionRecord* record,
                                          const char* serviceName)
{
    VersionCall call = {record, serviceName};
    AppZcsoapOperation op = {"GetPortalVersionRequest",          "GenerateGetPortalVersionRequestHC",
                             "ParseGetPortalVersionResponse",    AppZcsoapVariant::Redirect,
                             &GenerateGetPortalVersionRequestHC, &ParseGetPortalVersionResponse};
    op.result = &record->result;
    op.redirect = record->redirectUrl;
    op.redirectSize = sizeof(record->redirectUrl);
    const uint32_t outcome = AppZcsoapRun(client, op, &record->head, &call);
    if (outcome == 0 && record->portalVersion[0])
        AppZcsoapClientSetPortalVersion(client, record->portalVersion);
    return outcome;
}

uint32_t AppZcsoapLoginTypeRequest(AppZcsoapClient* client, AppZcsoapLoginTypeRecord* record)
{
    AppZcsoapOperation op = {
        "LogInTypeRequest",         "GenerateGetLoginTypeRequestHCAnonymous", "ParseGetLoginTypeResponse",
        AppZcsoapVariant::Redirect, &GenerateGetLoginTypeRequestHCAnonymous,  &ParseGetLoginTypeResponse};
    op.result = &record->result;
    op.redirect = record->redirectUrl;
    op.redirectSize = sizeof(record->redirectUrl);
    return AppZcsoapRun(client, op, &record->head, record);
}

uint32_t AppZcsoapGetPortalFeaturesRequest(AppZcsoapClient* client, AppZcsoapPortalFeaturesRecord* record)
{
    return AppZcsoapRunWithResult(client,
                                  {"GetPortalFeaturesRequest", "GenerateGetPortalFeaturesRequestHC",
                                   "ParseGetPortalFeaturesResponse", AppZcsoapVariant::Standard,
                                   &GenerateGetPortalFeaturesRequestHC, &ParseGetPortalFeaturesResponse},
                                  record);
}

uint32_t AppZcsoapLoginWelcomeBannerRequest(AppZcsoapClient* client, AppZcsoapBannerRecord* record)
{
    return AppZcsoapRunWithResult(client,
                                  {"GetPortalFeaturesRequest", "GenerateLoginAndWelcomeBannerRequestHC",
                                   "ParseGetLoginAndWelcomeBannerResponse", AppZcsoapVariant::Unchecked,
                                   &GenerateLoginAndWelcomeBannerRequestHC, &ParseGetLoginAndWelcomeBannerResponse},
                                  record);
}

uint32_t AppZcsoapGenerateAuthTokenRequest(AppZcsoapClient* client, AppZcsoapAuthTokenRecord* record)
{
    return AppZcsoapRunWithFault(client,
                                 {"GenerateAuthTokenRequest", "GenerateGenerateAuthTokenRequestDesktopHC",
                                  "ParseGenerateAuthTokenResponse", AppZcsoapVariant::Detail,
                                  &GenerateGenerateAuthTokenRequestDesktopHC, &ParseGenerateAuthTokenResponse},
                                 record);
}

uint32_t AppZcsoapGetUserNameRequest(AppZcsoapClient* client, AppZcsoapUserNameRecord* record)
{
    return AppZcsoapRunWithResult(client,
                                  {"GetUserNameRequest", "GenerateGetUserNameRequestHC", "ParseGetUserNameResponse",
                                   AppZcsoapVariant::Standard, &GenerateGetUserNameRequestHC,
                                   &ParseGetUserNameResponse},
                                  record);
}

uint32_t AppZcsoapSetEndpointDetails(AppZcsoapClient* client, AppZcsoapEndpointDetailsRecord* record)
{
    return AppZcsoapRunWithFault(client,
                                 {"SetEndpointDetails", "GenerateSetEndpointDetailsRequestHC",
                                  "ParseSetEndpointDetailsResponse", AppZcsoapVariant::Detail,
                                  &GenerateSetEndpointDetailsRequestHC, &ParseSetEndpointDetailsResponse},
                                 record);
}

uint32_t AppZcsoapGetPortalPrefixRequest(AppZcsoapClient* client, AppZcsoapPortalPrefixRecord* record)
{
    return AppZcsoapRunWithFault(client,
                                 {"GetPortalPrefixRequest", "GenerateGetPortalPrefixRequestHC",
                                  "ParseGetPortalPrefixResponse", AppZcsoapVariant::Detail,
                                  &GenerateGetPortalPrefixRequestHC, &ParseGetPortalPrefixResponse},
                                 record);
}

uint32_t AppZcsoapUpdatePasswordRequest(AppZcsoapClient* client, AppZcsoapUpdatePasswordRecord* record)
{
    return AppZcsoapRunWithResult(client,
                                  {"UpdatePasswordRequest", "GenerateUpdatePasswordRequestHC",
                                   "ParseUpdatePasswordResponse", AppZcsoapVariant::Standard,
                                   &GenerateUpdatePasswordRequestHC, &ParseUpdatePasswordResponse},
                                  record);
}

uint32_t AppZcsoapLogoutAllOtherSessionsRequest(AppZcsoapClient* client, AppZcsoapLogoutAllOtherSessionsRecord* record)
{
    return AppZcsoapRunWithResult(client,
                                  {"LogoutAllOtherSessionsRequest", "GenerateLogoutAllOtherSessionsRequestHC",
                                   "ParseLogoutAllOtherSessionsResponse", AppZcsoapVariant::Standard,
                                   &GenerateLogoutAllOtherSessionsRequestHC, &ParseLogoutAllOtherSessionsResponse},
                                  record);
}

uint32_t AppZcsoapGetChangePasswordHtmlUrlWithTokenRequest(AppZcsoapClient* client,
                                                           AppZcsoapChangePasswordUrlRecord* record)
{
    return AppZcsoapRunWithResult(
        client,
        {"GetChangePasswordHtmlUrlWithTokenRequest", "GenerateGetChangePasswordHtmlUrlWithTokenRequestHC",
         "ParseGetChangePasswordHtmlUrlWithTokenResponse", AppZcsoapVariant::Standard,
         &GenerateGetChangePasswordHtmlUrlWithTokenRequestHC, &ParseGetChangePasswordHtmlUrlWithTokenResponse},
        record);
}
