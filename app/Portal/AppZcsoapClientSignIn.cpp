// kem: own-translation-unit (its file-local names meet those of another file of the module)
// Sign-in and endpoint linking: logIn (with and without the client type), linkEndpoint, the
// guest sign-in and linking, logout, and the flat copy of directory entries.
#include <cstdio>
#include <cstring>

#include "app/Portal/AppZcsoapClientInternal.h"

namespace
{

int Cat()
{
    return AppZcsoapClientLogCategory();
}

const char* SignInPrefix(int32_t serviceKind, const char* otherwise)
{
    return serviceKind == APP_ZCSOAP_SERVICE_KIND_CAC ? "cac" : otherwise;
}

// The optional application elements of the linking requests; the device model cut to 73.
bool AppendApplication(KemString* out, const char* prefix, const char* name, const char* version, const char* os,
                       const char* deviceModel)
{
    char model[74];
    const size_t n = strnlen(deviceModel, sizeof(model) - 1);
    memcpy(model, deviceModel, n);
    model[n] = '\0';
    const struct
    {
        const char* element;
        const char* value;
    } items[] = {
        {"applicationName", name}, {"applicationVersion", version}, {"applicationOs", os}, {"deviceModel", model}};
    for (const auto& i : items)
        if (i.value[0] && !AppZcsoapAppendElement(out, " ", prefix, i.element, i.value))
            return false;
    return true;
}

template <typename Record>
void CopyConnection(Record* record, const char* function, const KemString* zm, const KemString* proxy,
                    const KemString* reverse, const KemString* clientIp, const KemString* loctag)
{
    if (zm)
        APP_ZCSOAP_COPY(record->managerAddress, KemStringGetCStr(zm));
    else
        KEM_LOG_ERROR(Cat(), "KemStringAssignCStr() returned error for ZM address!");
    if (proxy)
    {
        APP_ZCSOAP_COPY(record->proxyAddress, KemStringGetCStr(proxy));
        record->proxyKind = AppZcsoapProxyKindProxy;
    }
    else
        KEM_LOG_INFO(Cat(), "No Zivra proxy address in %s response!", function);
    if (reverse)
    {
        APP_ZCSOAP_COPY(record->reverseProxyAddress, KemStringGetCStr(reverse));
        record->proxyKind = AppZcsoapProxyKindReverseProxy;
    }
    else
        KEM_LOG_INFO(Cat(), "No reverse proxy address in %s response!", function);
    if (clientIp)
        APP_ZCSOAP_COPY(record->clientExternalIp, KemStringGetCStr(clientIp));
    else
        KEM_LOG_INFO(Cat(), "No client external IP address in %s response!", function);
    if (loctag)
        APP_ZCSOAP_COPY(record->locationTag, KemStringGetCStr(loctag));
    else
        KEM_LOG_DEBUG(Cat(), "KemStringAssignCStr() returned error for end point location tag!");
}

template <typename Record> bool PaksPresent(Record* record, const KemString* pak2)
{
    APP_ZCSOAP_COPY(record->pak2, pak2 ? KemStringGetCStr(pak2) : "");
    if (!record->pak[0] && !record->pak2[0])
    {
        KEM_LOG_ERROR(Cat(), "Paks are empty - login can not procceed!");
        return false;
    }
    return true;
}

// ---- logIn

struct LogInCall
{
    AppZcsoapLogInRecord* record;
    bool withClientType;
};

bool GenerateLogInRequestHC(const AppZcsoapClient* client, const void* p, KemString* out)
{
    const LogInCall* call = static_cast<const LogInCall*>(p);
    const char* prefix = SignInPrefix(call->record->serviceKind, "user");
    if (!call->withClientType)
        return AppZcsoapBeginRequest(out, prefix, client->namespaceVersion, false, nullptr) &&
               AppZcsoapAppendEmptyElement(out, prefix, "LogInRequest") &&
               AppZcsoapEndRequest(out, "", prefix, nullptr);
    return AppZcsoapBeginRequest(out, prefix, client->namespaceVersion, false, "LogInRequest") &&
           AppZcsoapAppendElement(out, " ", prefix, "ClientType",
                                  AppZcsoapClientTypeLetter(call->record->clientType)) &&
           AppZcsoapEndRequest(out, " ", prefix, "LogInRequest");
}

bool ParseLogInResponse(AppZcsoapClient* client, const char* text, void* p)
{
    AppZcsoapLogInRecord* record = static_cast<const LogInCall*>(p)->record;
    return AppZcsoapReadAnswer(
        client, text, &ZcsoapResponsesGetLogInResponse, "ZcsoapResponsesGetLogInResponse",
        [&](const ZcsoapLogInResponseParam* a)
        {
            APP_ZCSOAP_COPY(record->pak, ZcsoapLogInResponseParamGetPakCStr(a));
            CopyConnection(record, "login", ZcsoapLogInResponseParamGetZmaddress(a),
                           ZcsoapLogInResponseParamGetProxyaddress(a), ZcsoapLogInResponseParamGetReverseProxy(a),
                           ZcsoapLogInResponseParamGetClientIPAddress(a), ZcsoapLogInResponseParamGetLoctag(a));
            return PaksPresent(record, ZcsoapLogInResponseParamGetPak2(a));
        });
}

// ---- linkEndpoint

bool GenerateLinkEndpointRequestHC(const AppZcsoapClient* client, const void* p, KemString* out)
{
    const auto* r = static_cast<const AppZcsoapLinkEndpointRecord*>(p);
    const char* prefix = SignInPrefix(r->serviceKind, "user");
    bool ok = AppZcsoapBeginRequest(out, prefix, client->namespaceVersion, false, "LinkEndpointRequest") &&
              AppZcsoapAppendElement(out, " ", prefix, "EID", r->eid) &&
              AppZcsoapAppendElement(out, " ", prefix, "clientType", AppZcsoapClientTypeLetter(r->clientType));
    if (ok && (client->requestLevel == 2 || r->serviceKind == APP_ZCSOAP_SERVICE_KIND_CAC))
        ok =
            AppendApplication(out, prefix, r->applicationName, r->applicationVersion, r->applicationOs, r->deviceModel);
    if (ok && r->pak2Flag == 1)
        ok = AppZcsoapAppendElement(out, " ", prefix, "pak2", "true");
    return ok && AppZcsoapEndRequest(out, "", prefix, "LinkEndpointRequest");
}

bool ParseLinkEndpointResponse(AppZcsoapClient* client, const char* text, void* p)
{
    auto* r = static_cast<AppZcsoapLinkEndpointRecord*>(p);
    return AppZcsoapReadAnswer(client, text, &ZcsoapResponsesGetLinkEndpointResponse,
                               "ZcsoapResponsesLinkEndpointResponse",
                               [&](const ZcsoapLinkEndpointResponseParam* a)
                               {
                                   AppZcsoapCopyEntity(&r->entity, &a->Entity);
                                   return true;
                               });
}

// ---- guest sign-in and linking

bool GenerateLogInGuestRequestHC(const AppZcsoapClient* client, const void* p, KemString* out)
{
    const auto* r = static_cast<const AppZcsoapLogInGuestRecord*>(p);
    return AppZcsoapBeginRequest(out, "gues", client->namespaceVersion, false, "LogInAsGuestRequest") &&
           AppZcsoapAppendElement(out, " ", "gues", "roomKey", r->roomKey) &&
           AppZcsoapAppendElement(out, " ", "gues", "guestName", r->guestName) &&
           AppZcsoapEndRequest(out, "", "gues", "LogInAsGuestRequest");
}

bool ParseLogInGuestResponse(AppZcsoapClient* client, const char* text, void* p)
{
    auto* r = static_cast<AppZcsoapLogInGuestRecord*>(p);
    return AppZcsoapReadAnswer(client, text, &ZcsoapResponsesGetLogInAsGuestResponse, "ZcsoapResponsesGetLogInResponse",
                               [&](const ZcsoapLogInGuestResponseParam* a)
                               {
                                   r->guestId = (uint32_t)a->guestID;
                                   r->locked = a->isLocked ? 1 : 0;
                                   r->hasPin = a->hasPin ? 1 : 0;
                                   APP_ZCSOAP_COPY(r->pak, ZcsoapLogInGuestResponseParamGetPakCStr(a));
                                   CopyConnection(r, "logInGuest", ZcsoapLogInGuestResponseParamGetZmaddress(a),
                                                  ZcsoapLogInGuestResponseParamGetProxyaddress(a),
                                                  ZcsoapLogInGuestResponseParamGetReverseProxy(a),
                                                  ZcsoapLogInGuestResponseParamGetClientIPAddress(a),
                                                  ZcsoapLogInGuestResponseParamGetLoctag(a));
                                   APP_ZCSOAP_COPY(r->userName, ZcsoapLogInGuestResponseParamGetUnCStr(a));
                                   return PaksPresent(r, ZcsoapLogInGuestResponseParamGetPak2(a));
                               });
}

bool GenerateLinkEndpointGuestRequestHC(const AppZcsoapClient* client, const void* p, KemString* out)
{
    const auto* r = static_cast<const AppZcsoapLinkEndpointGuestRecord*>(p);
    char guestId[16];
    snprintf(guestId, sizeof(guestId), "%u", r->guestId);
    bool ok = AppZcsoapBeginRequest(out, "gues", client->namespaceVersion, false, "LinkEndpointToGuestRequest") &&
              AppZcsoapAppendElement(out, " ", "gues", "guestID", guestId) &&
              AppZcsoapAppendElement(out, " ", "gues", "EID", r->eid) &&
              AppZcsoapAppendElement(out, " ", "gues", "zrIP", r->zrIp) &&
              AppZcsoapAppendElement(out, " ", "gues", "clientType", AppZcsoapClientTypeLetter(r->clientType));
    if (ok && client->requestLevel == 2)
        ok =
            AppendApplication(out, "gues", r->applicationName, r->applicationVersion, r->applicationOs, r->deviceModel);
    if (ok && r->pak2Flag == 1)
        ok = AppZcsoapAppendElement(out, " ", "gues", "pak2", "true");
    return ok && AppZcsoapEndRequest(out, "", "gues", "LinkEndpointToGuestRequest");
}

bool ParseLinkEndpointGuestResponse(AppZcsoapClient* client, const char* text, void* p)
{
    auto* r = static_cast<AppZcsoapLinkEndpointGuestRecord*>(p);
    return AppZcsoapReadAnswer(client, text, &ZcsoapResponsesGetLinkEndpointToGuestResponse,
                               "ZcsoapResponsesLinkEndpointResponse",
                               [&](const ZcsoapLinkEndpointGuesResponseParam* a)
                               {
                                   r->ok = strcmp(ZcsoapLinkEndpointGuesResponseParamGetOKCStr(a), "OK") == 0;
                                   return true;
                               });
}

// ---- logout

bool GenerateLogoutRequestHC(const AppZcsoapClient*, const void*, KemString* out)
{
    return AppZcsoapBeginRequest(out, "user", nullptr, false, nullptr) &&
           AppZcsoapAppendEmptyElement(out, "user", "LogOutRequest") && AppZcsoapEndRequest(out, "", "user", nullptr);
}

bool ParseLogoutResponse(AppZcsoapClient* client, const char* text, void*)
{
    return AppZcsoapReadAnswer(client, text, &ZcsoapResponsesGetLogOutResponse, "ZcsoapResponsesGetLogOutResponse",
                               [&](const ZcsoapLogOutResponseParam* a)
                               { return strcmp(ZcsoapLogOutResponseParamGetOKCStr(a), "OK") == 0; });
}

int32_t Lookup(const char* text, const char* const* texts, int32_t count, int32_t otherwise)
{
    for (int32_t i = 0; text && i < count; ++i)
        if (strcmp(text, texts[i]) == 0)
            return i + 1;
    return otherwise;
}

bool IsTrue(const uint8_t* flag)
{
    return flag && *flag;
}

} // namespace

uint32_t AppZcsoapLogIn(AppZcsoapClient* client, AppZcsoapLogInRecord* record, bool withClientType)
{
    LogInCall call = {record, withClientType};
    AppZcsoapOperation op = {"logIn",
                             "GenerateLogInRequestHC",
                             "ParseLogInResponse",
                             AppZcsoapVariant::Redirect,
                             &GenerateLogInRequestHC,
                             &ParseLogInResponse};
    op.redirect = record->redirectUrl;
    op.redirectSize = sizeof(record->redirectUrl);
    op.readFault = false;
    return AppZcsoapRun(client, op, &record->head, &call);
}

uint32_t AppZcsoapLinkEndpoint(AppZcsoapClient* client, AppZcsoapLinkEndpointRecord* record)
{
    AppZcsoapOperation op = {"linkEndpoint",
                             "GenerateLinkEndpointRequestHC",
                             "ParseLinkEndpointResponse",
                             AppZcsoapVariant::Standard,
                             &GenerateLinkEndpointRequestHC,
                             &ParseLinkEndpointResponse};
    op.result = &record->result;
    op.readFault = false;
    op.keepResultOnStackFailure = true;
    return AppZcsoapRun(client, op, &record->head, record);
}

uint32_t AppZcsoapBrowserBasedLinkEndpoint(AppZcsoapClient*, AppZcsoapLinkEndpointRecord*, uint32_t httpStatus)
{
    if (httpStatus != 200)
        KEM_LOG_ERROR(Cat(), "DoSoapRequest() returned HTTP code %i ", (int)httpStatus);
    return AppZcsoapNotSent;
}

uint32_t AppZcsoapLogInGuest(AppZcsoapClient* client, AppZcsoapLogInGuestRecord* record)
{
    AppZcsoapOperation op = {"logInGuest",
                             "GenerateLogInRequestHC",
                             "ParseLogInGuestResponse",
                             AppZcsoapVariant::Detail,
                             &GenerateLogInGuestRequestHC,
                             &ParseLogInGuestResponse};
    op.result = &record->result;
    op.faultKind = &record->faultKind;
    op.resultOnFailureOnly = true;
    return AppZcsoapRun(client, op, &record->head, record);
}

uint32_t AppZcsoapLinkEndpointGuest(AppZcsoapClient* client, AppZcsoapLinkEndpointGuestRecord* record)
{
    AppZcsoapOperation op = {
        "linkEndpointGuest",      "GenerateLinkEndpointGuestRequestHC", "ParseLinkEndpointGuestResponse",
        AppZcsoapVariant::Detail, &GenerateLinkEndpointGuestRequestHC,  &ParseLinkEndpointGuestResponse};
    op.result = &record->result;
    op.faultKind = &record->faultKind;
    op.resultOnFailureOnly = true;
    return AppZcsoapRun(client, op, &record->head, record);
}

uint32_t AppZcsoapLogoutRequest(AppZcsoapClient* client, AppZcsoapLogoutRecord* record)
{
    return AppZcsoapRunWithResult(client,
                                  {"LogoutRequest", "GenerateLogoutRequestHC", "ParseLogoutResponse",
                                   AppZcsoapVariant::Standard, &GenerateLogoutRequestHC, &ParseLogoutResponse},
                                  record);
}

int32_t AppZcsoapParseMemberStatus(const char* text)
{
    static const char* const kTexts[] = {"Online",   "Offline",       "Busy",         "BusyInOwnRoom",
                                         "Ringing",  "RingAccepted",  "RingRejected", "RingNoAnswer",
                                         "Alerting", "AlertCancelled"};
    return Lookup(text, kTexts, 10, 2);
}

int32_t AppZcsoapParseMemberMode(const char* text)
{
    static const char* const kTexts[] = {"Available", "Away", "DoNotDisturb"};
    return Lookup(text, kTexts, 3, 1);
}

int32_t AppZcsoapParseEntityType(const char* text)
{
    static const char* const kTexts[] = {"Member", "Room", "Legacy"};
    return Lookup(text, kTexts, 3, 4);
}

int32_t AppZcsoapParseRoomStatus(const char* text)
{
    static const char* const kTexts[] = {"Empty", "Full", "Occupied"};
    return Lookup(text, kTexts, 3, 1);
}

void AppZcsoapCopyEntity(AppZcsoapEntity* d, const ZcsoapEntityParam* s)
{
    if (!d || !s)
        return;
    APP_ZCSOAP_COPY(d->entityId, ZcsoapEntityParamGetEntityIDCStr(s));
    if (ZcsoapEntityParamHasParticipantID(s))
        APP_ZCSOAP_COPY(d->participantId, ZcsoapEntityParamGetParticipantIDCStr(s));
    d->entityType = AppZcsoapParseEntityType(ZcsoapEntityParamGetEntityTypeCStr(s));
    if (ZcsoapEntityParamHasOwnerID(s))
        APP_ZCSOAP_COPY(d->ownerId, ZcsoapEntityParamGetOwnerIDCStr(s));
    APP_ZCSOAP_COPY(d->displayName, ZcsoapEntityParamGetDisplayNameCStr(s));
    APP_ZCSOAP_COPY(d->extension, ZcsoapEntityParamGetExtensionCStr(s));
    if (ZcsoapEntityParamHasEmailAddress(s))
        APP_ZCSOAP_COPY(d->emailAddress, ZcsoapEntityParamGetEmailAddressCStr(s));
    if (ZcsoapEntityParamHasTenant(s))
        APP_ZCSOAP_COPY(d->tenant, ZcsoapEntityParamGetTenantCStr(s));
    if (ZcsoapEntityParamHasLanguage(s))
        APP_ZCSOAP_COPY(d->language, ZcsoapEntityParamGetLanguageCStr(s));
    if (ZcsoapEntityParamHasMemberStatus(s))
        d->memberStatus = AppZcsoapParseMemberStatus(ZcsoapEntityParamGetMemberStatusCStr(s));
    if (ZcsoapEntityParamHasMemberMode(s))
        d->memberMode = AppZcsoapParseMemberMode(ZcsoapEntityParamGetMemberModeCStr(s));
    // An absent capability counts as granted.
    d->canCallDirect = ZcsoapEntityParamHasCanCallDirect(s) ? IsTrue(ZcsoapEntityParamGetCanCallDirect(s)) : 1;
    d->canJoinMeeting = ZcsoapEntityParamHasCanJoinMeeting(s) ? IsTrue(ZcsoapEntityParamGetCanJoinMeeting(s)) : 1;
    if (ZcsoapEntityParamHasRoomStatus(s))
        d->roomStatus = AppZcsoapParseRoomStatus(ZcsoapEntityParamGetRoomStatusCStr(s));
    const ZcsoapRoomModeParam* mode = ZcsoapEntityParamGetRoomMode(s);
    if (mode)
    {
        if (ZcsoapRoomModeParamHasRoomURL(mode))
            APP_ZCSOAP_COPY(d->roomUrl, ZcsoapRoomModeParamGetRoomURLCStr(mode));
        d->roomLocked = IsTrue(ZcsoapRoomModeParamGetIsLocked(mode));
        d->roomHasPin = ZcsoapRoomModeParamHasHasPINFlag(mode) ? IsTrue(ZcsoapRoomModeParamGetHasPINFlag(mode))
                                                               : IsTrue(ZcsoapRoomModeParamGetHasPinFlag(mode));
        if (ZcsoapRoomModeParamHasRoomPIN(mode))
            APP_ZCSOAP_COPY(d->roomPin, ZcsoapRoomModeParamGetRoomPINCStr(mode));
        d->roomHasModeratorPin = IsTrue(ZcsoapRoomModeParamGetHasModeratorPINFlag(mode));
        if (ZcsoapRoomModeParamHasModeratorPIN(mode))
            APP_ZCSOAP_COPY(d->moderatorPin, ZcsoapRoomModeParamGetModeratorPINCStr(mode));
    }
    d->canControl = ZcsoapEntityParamHasCanControl(s) ? IsTrue(ZcsoapEntityParamGetCanControl(s)) : 1;
    d->flag = 0;
    d->audio = ZcsoapEntityParamHasAudio(s) ? IsTrue(ZcsoapEntityParamGetAudio(s)) : 1;
    d->video = ZcsoapEntityParamHasVideo(s) ? IsTrue(ZcsoapEntityParamGetVideo(s)) : 1;
    d->applicationShare = ZcsoapEntityParamHasAppshare(s) ? IsTrue(ZcsoapEntityParamGetAppshare(s)) : 1;
}

uint32_t AppZcsoapCopyEntityList(const KemVector_ZcsoapEntityParam* source, AppZcsoapEntity* destination)
{
    uint32_t copied = 0;
    for (const ZcsoapEntityParam* e = source->begin; e != source->end && copied < 32; ++e)
        AppZcsoapCopyEntity(&destination[copied++], e);
    return copied;
}
