// kem: own-translation-unit (its file-local names meet those of another file of the module)
// Conference entry and calls, the directory and contacts, rooms, the client version, the
// browser access key and file downloads.
#include <cstdio>
#include <cstring>

#include "app/Portal/AppZcsoapClientInternal.h"
#include "app/Portal/AppZcsoapConferenceOperations.h"

namespace
{

int Cat()
{
    return AppZcsoapClientLogCategory();
}

bool AppendNumber(KemString* out, const char* indent, const char* prefix, const char* name, long long value)
{
    char text[24];
    snprintf(text, sizeof(text), "%lld", value);
    return AppZcsoapAppendElement(out, indent, prefix, name, text);
}

// A reference number goes only to portals that keep call records of the newer kind.
bool AppendReference(KemString* out, const AppZcsoapClient* client, const char* prefix, const char* reference)
{
    return !reference[0] || client->requestLevel != 2 ||
           AppZcsoapAppendElement(out, " ", prefix, "referenceNumber", reference);
}

// ---- Generators of the conference entry and call operations

bool GenerateJoinConferenceRequestHC(const AppZcsoapClient* client, const void* p, KemString* out)
{
    const auto* r = static_cast<const AppZcsoapJoinConferenceRecord*>(p);
    const char* element = "conferenceID";
    const char* value = r->conferenceId;
    if (!r->conferenceId[0] && r->extension[0])
    {
        element = "extension";
        value = r->extension;
    }
    bool ok = AppZcsoapBeginRequest(out, "user", client->namespaceVersion, false, "JoinConferenceRequest") &&
              AppZcsoapAppendElement(out, " ", "user", element, value);
    // The versioned interface names the PIN in upper case, the original one in lower case.
    if (ok && r->roomPin[0])
        ok = AppZcsoapAppendElement(out, " ", "user", client->namespaceVersion[0] ? "PIN" : "pin", r->roomPin);
    return ok && AppendReference(out, client, "user", r->referenceNumber) &&
           AppZcsoapEndRequest(out, " ", "user", "JoinConferenceRequest");
}

bool GenerateJoinIpcConferenceRequestHC(const AppZcsoapClient* client, const void* p, KemString* out)
{
    const auto* r = static_cast<const AppZcsoapJoinIpcConferenceRecord*>(p);
    bool ok = AppZcsoapBeginRequest(out, "user", client->namespaceVersion, false, "JoinIPCConferenceRequest") &&
              AppZcsoapAppendElement(out, " ", "user", "localPart", r->localPart) &&
              AppZcsoapAppendElement(out, " ", "user", "domain", r->domain);
    if (ok && r->roomPin[0])
        ok = AppZcsoapAppendElement(out, " ", "user", client->namespaceVersion[0] ? "PIN" : "pin", r->roomPin);
    return ok && AppendReference(out, client, "user", r->referenceNumber) &&
           AppZcsoapEndRequest(out, " ", "user", "JoinIPCConferenceRequest");
}

bool GenerateStartMyConferenceRequestHC(const AppZcsoapClient* client, const void* p, KemString* out)
{
    const auto* r = static_cast<const AppZcsoapStartMyConferenceRecord*>(p);
    if (!r->referenceNumber[0] || client->requestLevel != 2)
        return AppZcsoapEmptyRequest(out, "des", nullptr, false, "StartMyConferenceRequest");
    return AppZcsoapBeginRequest(out, "des", nullptr, false, "StartMyConferenceRequest") &&
           AppendReference(out, client, "des", r->referenceNumber) &&
           AppZcsoapEndRequest(out, " ", "des", "StartMyConferenceRequest");
}

bool GenerateJoinConferenceGuestRequestHC(const AppZcsoapClient* client, const void* p, KemString* out)
{
    const auto* r = static_cast<const AppZcsoapJoinConferenceGuestRecord*>(p);
    bool ok = AppZcsoapBeginRequest(out, "gues", client->namespaceVersion, false, "GuestJoinConferenceRequest") &&
              AppendNumber(out, " ", "gues", "guestID", r->guestId);
    if (ok && r->roomPin[0])
        ok = AppZcsoapAppendElement(out, " ", "gues", "pin", r->roomPin);
    return ok && AppendReference(out, client, "gues", r->referenceNumber) &&
           AppZcsoapEndRequest(out, " ", "gues", "GuestJoinConferenceRequest");
}

// The callee: an entity, or the address of a legacy device.
bool AppendCallee(KemString* out, const char* prefix, bool legacyInvite, const char* entityId, const char* invite)
{
    return legacyInvite ? AppZcsoapAppendElement(out, " ", prefix, "invite", invite)
                        : AppZcsoapAppendElement(out, " ", prefix, "entityID", entityId);
}

bool GenerateDirectCallRequestHC(const AppZcsoapClient*, const void* p, KemString* out)
{
    const auto* r = static_cast<const AppZcsoapDirectCallRecord*>(p);
    return AppZcsoapBeginRequest(out, "user", nullptr, false, "DirectCallRequest") &&
           AppendCallee(out, "user", r->entityType == AppZcsoapEntityLegacy && !r->entityId[0], r->entityId,
                        r->inviteText) &&
           AppZcsoapEndRequest(out, " ", "user", "DirectCallRequest");
}

bool GenerateInviteToConferenceRequestHC(const AppZcsoapClient* client, const void* p, KemString* out)
{
    const auto* r = static_cast<const AppZcsoapInviteToConferenceRecord*>(p);
    const char* prefix = client->namespaceVersion[0] ? "v1" : "user";
    return AppZcsoapBeginRequest(out, prefix, nullptr, false, "InviteToConferenceRequest") &&
           AppZcsoapAppendElement(out, " ", prefix, "conferenceID", r->conferenceId) &&
           AppendCallee(out, prefix, r->entityType == AppZcsoapEntityLegacy, r->entityId, r->inviteText) &&
           AppZcsoapEndRequest(out, " ", prefix, "InviteToConferenceRequest");
}

bool GenerateLeaveConferenceRequestHC(const AppZcsoapClient*, const void* p, KemString* out)
{
    const auto* r = static_cast<const AppZcsoapDropParticipantRecord*>(p);
    return AppZcsoapBeginRequest(out, "v1", nullptr, true, "LeaveConferenceRequest") &&
           AppZcsoapAppendElement(out, " ", "v1", "conferenceID", r->conferenceId) &&
           AppZcsoapAppendElement(out, " ", "v1", "participantID", r->participantId) &&
           AppZcsoapEndRequest(out, " ", "v1", "LeaveConferenceRequest");
}

bool GenerateGetParticipantsRequestHC(const AppZcsoapClient*, const void* p, KemString* out)
{
    const auto* r = static_cast<const AppZcsoapGetParticipantsRecord*>(p);
    return AppZcsoapBeginRequest(out, "v1", nullptr, true, "GetParticipantsRequest") &&
           AppZcsoapAppendElement(out, "  ", "v1", "conferenceID", r->conferenceId) &&
           KemStringAppendCStr(out, "  <v1:Filter>\n") && AppendNumber(out, "  ", "v1", "start", r->start) &&
           AppendNumber(out, "  ", "v1", "limit", r->limit) &&
           AppZcsoapAppendElement(out, "  ", "v1", "dir", r->descending ? "DESC" : "ASC") &&
           KemStringAppendCStr(out, "  </v1:Filter>\n") &&
           AppZcsoapEndRequest(out, "  ", "v1", "GetParticipantsRequest");
}

// ---- Readers of the conference entry and call operations

APP_ZCSOAP_ANY_READER(ParseJoinConferenceResponse, JoinConferenceResponse, "ZcsoapResponsesGetJoinConferenceResponse")
APP_ZCSOAP_ANY_READER(ParseJoinIpcConferenceResponse, JoinIPCConferenceResponse,
                      "ZcsoapResponsesGetJoinIpcConferenceResponse")
APP_ZCSOAP_ANY_READER(ParseDirectCallResponse, DirectCallResponse, "ZcsoapResponsesGetDirectCallResponse")
APP_ZCSOAP_ANY_READER(ParseDeleteRoomResponse, DeleteRoomResponse, "ZcsoapResponsesGetDeleteRoomResponse")

bool ParseStartMyConferenceResponse(AppZcsoapClient* client, const char* text, void* p)
{
    auto* r = static_cast<AppZcsoapStartMyConferenceRecord*>(p);
    return AppZcsoapReadAnswer(client, text, &ZcsoapResponsesGetStartMyConferenceResponse,
                               "ZcsoapResponsesGetStartMyConferenceResponse",
                               [&](const ZcsoapStartMyConferenceResponseParam* a)
                               {
                                   const char* status = ZcsoapStartMyConferenceResponseParamGetStatusCStr(a);
                                   if (!status || !status[0])
                                   {
                                       KEM_LOG_ERROR(Cat(), "KemStringAssignCStr() returned error!");
                                       return false;
                                   }
                                   APP_ZCSOAP_COPY(r->status, status);
                                   return true;
                               });
}

bool ParseJoinConferenceGuestResponse(AppZcsoapClient* client, const char* text, void* p)
{
    auto* r = static_cast<AppZcsoapJoinConferenceGuestRecord*>(p);
    return AppZcsoapReadAnswer(client, text, &ZcsoapResponsesGetGuestJoinConferenceResponse,
                               "ZcsoapResponsesGetGuestJoinConferenceResponse",
                               [&](const ZcsoapJoinConferenceGuestResponseParam* a)
                               {
                                   r->ok = AppZcsoapIsOk(ZcsoapJoinConferenceGuestResponseParamGetOK(a)) ? 1 : 0;
                                   return true;
                               });
}

// The list readers: total, and the entities copied (at most 32). For the two searches the
// count is bounded by the limit asked for; an answer without entities gives none.
template <typename Answer, typename Record>
bool ReadList(const Answer* a, Record* r, AppZcsoapEntity* entities, int32_t limit, bool bounded)
{
    uint32_t n = (uint32_t)a->total;
    r->total = n;
    if (bounded && (int64_t)n > (int64_t)limit)
        n = limit < 0 ? 0 : (uint32_t)limit;
    if (n != 0)
        n = a->Entity.begin != a->Entity.end ? AppZcsoapCopyEntityList(&a->Entity, entities) : 0;
    r->count = n;
    return true;
}

bool ParseGetParticipantsResponse(AppZcsoapClient* client, const char* text, void* p)
{
    auto* r = static_cast<AppZcsoapGetParticipantsRecord*>(p);
    return AppZcsoapReadAnswer(
        client, text, &ZcsoapResponsesGetGetParticipantsResponse, "ZcsoapResponsesGetGetParticipantsResponse",
        [&](const ZcsoapGetParticipantsResponseParam* a)
        {
            ReadList(a, r, r->participants, r->limit, true);
            r->recorderId = ZcsoapGetParticipantsResponseParamHasRecorderID(a) ? (uint32_t)a->recorderID : 0;
            return true;
        });
}

// ---- Directory and contacts

// The Filter group of the searches: sortBy, dir and query only when withOrder.
bool AppendFilter(KemString* out, int32_t start, int32_t limit, bool withOrder, int32_t sortByExtension,
                  int32_t descending, const char* query)
{
    bool ok = KemStringAppendCStr(out, "<user:Filter>\n") && AppendNumber(out, " ", "user", "start", start) &&
              AppendNumber(out, " ", "user", "limit", limit);
    if (ok && withOrder)
        ok = AppZcsoapAppendElement(out, " ", "user", "sortBy", sortByExtension ? "extension" : "name") &&
             AppZcsoapAppendElement(out, " ", "user", "dir", descending ? "DESC" : "ASC") &&
             AppZcsoapAppendElement(out, " ", "user", "query", query);
    return ok && KemStringAppendCStr(out, " </user:Filter>\n");
}

bool SearchRequest(const AppZcsoapClient* client, const AppZcsoapSearchRecord* r, const char* element, KemString* out)
{
    return AppZcsoapBeginRequest(out, "user", client->namespaceVersion, false, element) &&
           AppendFilter(out, r->start, r->limit, true, r->sortByExtension, r->descending, r->query) &&
           AppZcsoapEndRequest(out, " ", "user", element);
}

bool GenerateSearchRequestHC(const AppZcsoapClient* client, const void* p, KemString* out)
{
    return SearchRequest(client, static_cast<const AppZcsoapSearchRecord*>(p), "SearchRequest", out);
}

bool GenerateSearchMyContactsRequestHC(const AppZcsoapClient* client, const void* p, KemString* out)
{
    return SearchRequest(client, static_cast<const AppZcsoapSearchRecord*>(p), "SearchMyContactsRequest", out);
}

bool GenerateSearchByEntityIdRequestHC(const AppZcsoapClient* client, const void* p, KemString* out)
{
    const auto* r = static_cast<const AppZcsoapSearchByEntityIdRecord*>(p);
    return AppZcsoapBeginRequest(out, "user", client->namespaceVersion, false, "SearchByEntityIDRequest") &&
           AppZcsoapAppendElement(out, " ", "user", "entityID", r->entityId) &&
           AppendFilter(out, r->start, r->limit, r->withFilter == 1, r->sortByExtension, r->descending, r->query) &&
           AppZcsoapEndRequest(out, " ", "user", "SearchByEntityIDRequest");
}

bool GenerateGetEntityByEntityIdRequestHC(const AppZcsoapClient* client, const void* p, KemString* out)
{
    const auto* r = static_cast<const AppZcsoapGetEntityByEntityIdRecord*>(p);
    return AppZcsoapBeginRequest(out, "user", client->namespaceVersion, false, "GetEntityByEntityIDRequest") &&
           AppZcsoapAppendElement(out, " ", "user", "entityID", r->entityId) &&
           AppZcsoapEndRequest(out, " ", "user", "GetEntityByEntityIDRequest");
}

bool GenerateGetEntityByRoomKeyRequestHC(const AppZcsoapClient* client, const void* p, KemString* out)
{
    const auto* r = static_cast<const AppZcsoapGetEntityByRoomKeyRecord*>(p);
    return AppZcsoapBeginRequest(out, "user", client->namespaceVersion, false, "GetEntityByRoomKeyRequest") &&
           AppZcsoapAppendElement(out, " ", "user", "roomKey", r->roomKey) &&
           AppZcsoapEndRequest(out, " ", "user", "GetEntityByRoomKeyRequest");
}

bool GenerateMyAccountRequestHC(const AppZcsoapClient* client, const void*, KemString* out)
{
    return AppZcsoapEmptyRequest(out, "user", client->namespaceVersion, false, "MyAccountRequest");
}

bool ContactRequest(const void* p, const char* element, KemString* out)
{
    const auto* r = static_cast<const AppZcsoapContactRecord*>(p);
    return AppZcsoapBeginRequest(out, "user", nullptr, false, element) &&
           AppZcsoapAppendElement(out, " ", "user", "entityID", r->entityId) &&
           AppZcsoapEndRequest(out, "  ", "user", element);
}

bool GenerateAddToMyContactsRequestHC(const AppZcsoapClient*, const void* p, KemString* out)
{
    return ContactRequest(p, "AddToMyContactsRequest", out);
}

bool GenerateRemoveFromMyContactsRequestHC(const AppZcsoapClient*, const void* p, KemString* out)
{
    return ContactRequest(p, "RemoveFromMyContactsRequest", out);
}

bool ParseSearchResponse(AppZcsoapClient* client, const char* text, void* p)
{
    auto* r = static_cast<AppZcsoapSearchRecord*>(p);
    return AppZcsoapReadAnswer(client, text, &ZcsoapResponsesGetSearchResponse, "ZcsoapResponsesGetSearchResponse",
                               [&](const ZcsoapSearchResponseParam* a)
                               { return ReadList(a, r, r->entities, r->limit, true); });
}

bool ParseSearchMyContactsResponse(AppZcsoapClient* client, const char* text, void* p)
{
    auto* r = static_cast<AppZcsoapSearchRecord*>(p);
    return AppZcsoapReadAnswer(
        client, text, &ZcsoapResponsesGetSearchMyContactsResponse, "ZcsoapResponsesGetSearchMyContactsResponse",
        [&](const ZcsoapSearchMyContactsResponseParam* a) { return ReadList(a, r, r->entities, r->limit, true); });
}

bool ParseSearchByEntityIdResponse(AppZcsoapClient* client, const char* text, void* p)
{
    auto* r = static_cast<AppZcsoapSearchByEntityIdRecord*>(p);
    return AppZcsoapReadAnswer(
        client, text, &ZcsoapResponsesGetSearchByEntityIDResponse, "ZcsoapResponsesGetSearchByEntityIDResponse",
        [&](const ZcsoapSearchByEntityIDResponseParam* a) { return ReadList(a, r, r->entities, 0, false); });
}

bool ParseGetEntityByEntityIdResponse(AppZcsoapClient* client, const char* text, void* p)
{
    auto* r = static_cast<AppZcsoapGetEntityByEntityIdRecord*>(p);
    return AppZcsoapReadAnswer(
        client, text, &ZcsoapResponsesGetGetEntityByEntityIDResponse, "ZcsoapResponsesGetEntityByEntityIDResponse",
        [&](const ZcsoapGetEntityByEntityIDResponseParam* a) { return ReadList(a, r, r->entities, 0, false); });
}

bool ParseGetEntityByRoomKeyResponse(AppZcsoapClient* client, const char* text, void* p)
{
    auto* r = static_cast<AppZcsoapGetEntityByRoomKeyRecord*>(p);
    return AppZcsoapReadAnswer(client, text, &ZcsoapResponsesGetGetEntityByRoomKeyResponse,
                               "ZcsoapResponsesGetGetEntityByRoomKeyResponse",
                               [&](const ZcsoapGetEntityByRoomKeyResponseParam* a)
                               {
                                   AppZcsoapCopyEntity(&r->entity, &a->Entity);
                                   return true;
                               });
}

bool ParseMyAccountResponse(AppZcsoapClient* client, const char* text, void* p)
{
    auto* r = static_cast<AppZcsoapMyAccountRecord*>(p);
    return AppZcsoapReadAnswer(client, text, &ZcsoapResponsesGetMyAccountResponse,
                               "ZcsoapResponsesGetMyAccountResponse",
                               [&](const ZcsoapMyAccountResponseParam* a)
                               {
                                   AppZcsoapCopyEntity(&r->entity, &a->Entity);
                                   return true;
                               });
}

// ---- Rooms

bool GenerateCreateRoomRequestHC(const AppZcsoapClient*, const void* p, KemString* out)
{
    const auto* r = static_cast<const AppZcsoapCreateRoomRecord*>(p);
    return AppZcsoapBeginRequest(out, "user", nullptr, false, "CreateRoomRequest") &&
           AppZcsoapAppendElement(out, " ", "user", "name", r->name) &&
           AppZcsoapAppendElement(out, "  ", "user", "extension", r->extension) &&
           AppZcsoapEndRequest(out, " ", "user", "CreateRoomRequest");
}

bool RoomRequest(const char* version, const char* element, const char* roomId, const char* pinName, const char* pin,
                 const char* pinIndent, KemString* out)
{
    bool ok = AppZcsoapBeginRequest(out, "user", version, false, element) &&
              AppZcsoapAppendElement(out, " ", "user", "roomID", roomId);
    if (ok && pinName && pin[0])
        ok = AppZcsoapAppendElement(out, pinIndent, "user", pinName, pin);
    return ok && AppZcsoapEndRequest(out, " ", "user", element);
}

bool GenerateDeleteRoomRequestHC(const AppZcsoapClient*, const void* p, KemString* out)
{
    return RoomRequest(nullptr, "DeleteRoomRequest", static_cast<const AppZcsoapRoomRecord*>(p)->roomId, nullptr, "",
                       "", out);
}

bool GenerateCreateRoomPINRequestHC(const AppZcsoapClient*, const void* p, KemString* out)
{
    const auto* r = static_cast<const AppZcsoapRoomPinRecord*>(p);
    // The PIN element is sent even when empty: the portal then answers for itself.
    return AppZcsoapBeginRequest(out, "user", nullptr, false, "CreateRoomPINRequest") &&
           AppZcsoapAppendElement(out, " ", "user", "roomID", r->roomId) &&
           AppZcsoapAppendElement(out, "  ", "user", "PIN", r->pin) &&
           AppZcsoapEndRequest(out, " ", "user", "CreateRoomPINRequest");
}

bool GenerateRemoveRoomPINRequestHC(const AppZcsoapClient*, const void* p, KemString* out)
{
    return RoomRequest(nullptr, "RemoveRoomPINRequest", static_cast<const AppZcsoapRoomRecord*>(p)->roomId, nullptr, "",
                       "", out);
}

bool GenerateLockRoomRequestHC(const AppZcsoapClient* client, const void* p, KemString* out)
{
    const auto* r = static_cast<const AppZcsoapLockRoomRecord*>(p);
    return RoomRequest(client->namespaceVersion, "LockRoomRequest", r->roomId, "moderatorPIN", r->moderatorPin, " ",
                       out);
}

bool GenerateUnlockRoomRequestHC(const AppZcsoapClient* client, const void* p, KemString* out)
{
    const auto* r = static_cast<const AppZcsoapLockRoomRecord*>(p);
    return RoomRequest(client->namespaceVersion, "UnlockRoomRequest", r->roomId, "moderatorPIN", r->moderatorPin, " ",
                       out);
}

bool ParseCreateRoomResponse(AppZcsoapClient* client, const char* text, void* p)
{
    auto* r = static_cast<AppZcsoapCreateRoomRecord*>(p);
    return AppZcsoapReadAnswer(client, text, &ZcsoapResponsesGetCreateRoomResponse,
                               "ZcsoapResponsesGetCreateRoomResponse",
                               [&](const ZcsoapCreateRoomResponseParam* a)
                               {
                                   AppZcsoapCopyEntity(&r->room, &a->Entity);
                                   return true;
                               });
}

// ---- Client version and browser access key

struct ClientVersionCall
{
    AppZcsoapClientVersionRecord* record;
    const char* prefix;
};

bool GenerateClientVersionRequestHC(const AppZcsoapClient*, const void* p, KemString* out)
{
    const auto* call = static_cast<const ClientVersionCall*>(p);
    const char* letter = AppZcsoapClientTypeLetter(call->record->clientType);
    if (strcmp(letter, "ERROR!") == 0)
        return false;
    const char* x = call->prefix;
    return AppZcsoapBeginRequest(out, x, nullptr, false, nullptr) &&
           KemStringAppendFormatted(out,
                                    "<%s:ClientVersionRequest><%s:ClientType>%s</%s:ClientType></%s:"
                                    "ClientVersionRequest>\n",
                                    x, x, letter, x, x) &&
           AppZcsoapEndRequest(out, "", x, nullptr);
}

bool ParseClientVersionResponse(AppZcsoapClient* client, const char* text, void* p)
{
    AppZcsoapClientVersionRecord* r = static_cast<ClientVersionCall*>(p)->record;
    const bool ok = AppZcsoapReadAnswer(
        client, text, &ZcsoapResponsesGetClientVersionResponse, "ZcsoapResponsesGetClientVersionResponse",
        [&](const ZcsoapClientVersionResponseParam* a)
        {
            APP_ZCSOAP_COPY(r->currentTag, ZcsoapClientVersionResponseParamGetCurrentTagCStr(a));
            APP_ZCSOAP_COPY(r->installerUri, ZcsoapClientVersionResponseParamGetInstallerURICStr(a));
            return true;
        });
    if (!ok)
        KEM_LOG_ERROR(Cat(), "ParseClientVersionResponse() cannot parse response: \n%s", text ? text : "");
    return ok;
}

uint32_t ClientVersion(AppZcsoapClient* client, AppZcsoapClientVersionRecord* record, uint32_t* httpStatus,
                       const char* prefix)
{
    ClientVersionCall call = {record, prefix};
    AppZcsoapOperation op = {"getClientVersion",         "GenerateClientVersionRequestHC", "ParseClientVersionResponse",
                             AppZcsoapVariant::Standard, &GenerateClientVersionRequestHC,  &ParseClientVersionResponse};
    op.readFault = false;
    record->head.httpStatus = 0;
    const uint32_t outcome = AppZcsoapRun(client, op, &record->head, &call);
    if (httpStatus)
        *httpStatus = record->head.httpStatus;
    return outcome;
}

bool GenerateBrowserAccessKeyRequestHC(const AppZcsoapClient*, const void*, KemString* out)
{
    return AppZcsoapEmptyRequest(out, "des", nullptr, false, "BrowserAccessKeyRequest");
}

bool ParseBrowserAccessKeyResponse(AppZcsoapClient* client, const char* text, void* p)
{
    auto* r = static_cast<AppZcsoapBrowserAccessKeyRecord*>(p);
    return AppZcsoapReadAnswer(client, text, &ZcsoapResponsesGetBrowserAccessKeyResponse,
                               "ZcsoapResponsesGetBrowserAccessKeyResponse",
                               [&](const ZcsoapBrowserAccessKeyResponseParam* a)
                               {
                                   const char* key = ZcsoapBrowserAccessKeyResponseParamGetBrowserAccessKeyCStr(a);
                                   if (!key || !key[0])
                                   {
                                       KEM_LOG_ERROR(Cat(), "KemStringAssignCStr() returned error!");
                                       return false;
                                   }
                                   APP_ZCSOAP_COPY(r->browserAccessKey, key);
                                   return true;
                               });
}

// ---- File download

int DownloadProgress(void* userData, double total, double now, double, double)
{
    auto* r = static_cast<AppZcsoapFileDownloadRecord*>(userData);
    return r->progress(r->progressUserData, total, now);
}

// A failed download leaves nothing behind: what was written is not the file asked for.
void DiscardDownload(AppZcsoapFileDownloadRecord* record)
{
    if (record->outputFile)
    {
        fclose(record->outputFile);
        record->outputFile = nullptr;
    }
    if (record->filePath[0] && remove(record->filePath) != 0)
        KEM_LOG_ERROR(Cat(), "Could not remove the partial download %s", record->filePath);
}

} // namespace

using V = AppZcsoapVariant;

// ---- Conference entry and calls

uint32_t AppZcsoapJoinConference(AppZcsoapClient* client, AppZcsoapJoinConferenceRecord* record)
{
    return AppZcsoapRunWithFault(client,
                                 APP_ZCSOAP_OPERATION("joinConferenceInput", GenerateJoinConferenceRequestHC,
                                                      ParseJoinConferenceResponse, AppZcsoapVariant::Detail),
                                 record);
}

uint32_t AppZcsoapJoinIpcConference(AppZcsoapClient* client, AppZcsoapJoinIpcConferenceRecord* record)
{
    return AppZcsoapRunWithFault(client,
                                 APP_ZCSOAP_OPERATION("joinIpcConferenceInput", GenerateJoinIpcConferenceRequestHC,
                                                      ParseJoinIpcConferenceResponse, AppZcsoapVariant::Detail),
                                 record);
}

APP_ZCSOAP_DEFINE(AppZcsoapStartMyConference, AppZcsoapStartMyConferenceRecord, "startMyConferenceInput",
                  GenerateStartMyConferenceRequestHC, ParseStartMyConferenceResponse, V::Standard)

uint32_t AppZcsoapJoinConferenceGuest(AppZcsoapClient* client, AppZcsoapJoinConferenceGuestRecord* record)
{
    AppZcsoapOperation op = APP_ZCSOAP_OPERATION("joinConferenceGuest", GenerateJoinConferenceGuestRequestHC,
                                                 ParseJoinConferenceGuestResponse, AppZcsoapVariant::Detail);
    // Success shows in the outcome and the OK flag; the result word tells only a refusal.
    op.resultOnFailureOnly = true;
    op.keepResultOnStackFailure = true;
    return AppZcsoapRunWithFault(client, op, record);
}

APP_ZCSOAP_DEFINE(AppZcsoapDirectCallRequest, AppZcsoapDirectCallRecord, "DirectCallRequest",
                  GenerateDirectCallRequestHC, ParseDirectCallResponse, V::Standard)

namespace
{
APP_ZCSOAP_OK_READER(ParseInviteToConferenceResponse, InviteToConferenceResponse,
                     "ZcsoapResponsesGetInviteToConferenceResponse")
APP_ZCSOAP_OK_READER(ParseLeaveConferenceResponse, LeaveConferenceResponse, "ZcsoapResponsesGetLeaveConferenceResponse")
APP_ZCSOAP_OK_READER(ParseAddToMyContactsResponse, AddToMyContactsResponse, "ZcsoapResponsesGetAddToMyContactsResponse")
APP_ZCSOAP_OK_READER(ParseRemoveFromMyContactsResponse, RemoveFromMyContactsResponse,
                     "ZcsoapResponsesGetRemoveFromMyContactsResponse")
APP_ZCSOAP_OK_READER(ParseCreateRoomPINResponse, CreateRoomPINResponse, "ZcsoapResponsesGetCreateRoomPINResponse")
APP_ZCSOAP_OK_READER(ParseRemoveRoomPINResponse, RemoveRoomPINResponse, "ZcsoapResponsesGetRemoveRoomPINResponse")
APP_ZCSOAP_OK_READER(ParseLockRoomResponse, LockRoomResponse, "ZcsoapResponsesGetLockRoomResponse")
APP_ZCSOAP_OK_READER(ParseUnlockRoomResponse, UnlockRoomResponse, "ZcsoapResponsesGetUnlockRoomResponse")
} // namespace

APP_ZCSOAP_DEFINE(AppZcsoapInviteToConferenceRequest, AppZcsoapInviteToConferenceRecord, "InviteToConferenceInput",
                  GenerateInviteToConferenceRequestHC, ParseInviteToConferenceResponse, V::Standard)

APP_ZCSOAP_DEFINE(AppZcsoapDropParticipantRequest, AppZcsoapDropParticipantRecord, "LeaveConferenceInput",
                  GenerateLeaveConferenceRequestHC, ParseLeaveConferenceResponse, V::Standard)

APP_ZCSOAP_DEFINE(AppZcsoapGetParticipantsRequest, AppZcsoapGetParticipantsRecord, "GetParticipantsRequest",
                  GenerateGetParticipantsRequestHC, ParseGetParticipantsResponse, V::Standard)

// ---- Directory and contacts

APP_ZCSOAP_DEFINE(AppZcsoapSearchRequest, AppZcsoapSearchRecord, "SearchRequest", GenerateSearchRequestHC,
                  ParseSearchResponse, V::Standard)

APP_ZCSOAP_DEFINE(AppZcsoapSearchMyContactsRequest, AppZcsoapSearchRecord, "SearchMyContactsRequest",
                  GenerateSearchMyContactsRequestHC, ParseSearchMyContactsResponse, V::Standard)

APP_ZCSOAP_DEFINE(AppZcsoapSearchByEntityIdRequest, AppZcsoapSearchByEntityIdRecord, "SearchByEntityIDRequest",
                  GenerateSearchByEntityIdRequestHC, ParseSearchByEntityIdResponse, V::Standard)

APP_ZCSOAP_DEFINE(AppZcsoapGetEntityByEntityIdRequest, AppZcsoapGetEntityByEntityIdRecord, "GetEntityByEntityIDRequest",
                  GenerateGetEntityByEntityIdRequestHC, ParseGetEntityByEntityIdResponse, V::Standard)

uint32_t AppZcsoapGetEntityByRoomKey(AppZcsoapClient* client, AppZcsoapGetEntityByRoomKeyRecord* record)
{
    AppZcsoapOperation op = APP_ZCSOAP_OPERATION("getEntityByRoomKey", GenerateGetEntityByRoomKeyRequestHC,
                                                 ParseGetEntityByRoomKeyResponse, AppZcsoapVariant::Detail);
    op.keepResultOnStackFailure = true;
    return AppZcsoapRunWithFault(client, op, record);
}

APP_ZCSOAP_DEFINE(AppZcsoapMyAccountRequest, AppZcsoapMyAccountRecord, "MyAccountRequest", GenerateMyAccountRequestHC,
                  ParseMyAccountResponse, V::Standard)

APP_ZCSOAP_DEFINE(AppZcsoapAddToMyContactsRequest, AppZcsoapContactRecord, "AddToMyContactsRequest",
                  GenerateAddToMyContactsRequestHC, ParseAddToMyContactsResponse, V::Standard)

APP_ZCSOAP_DEFINE(AppZcsoapRemoveFromMyContactsRequest, AppZcsoapContactRecord, "RemoveFromMyContactsRequest",
                  GenerateRemoveFromMyContactsRequestHC, ParseRemoveFromMyContactsResponse, V::Standard)

// ---- Rooms

APP_ZCSOAP_DEFINE(AppZcsoapCreateRoomRequest, AppZcsoapCreateRoomRecord, "CreateRoomRequest",
                  GenerateCreateRoomRequestHC, ParseCreateRoomResponse, V::Standard)

APP_ZCSOAP_DEFINE(AppZcsoapDeleteRoomRequest, AppZcsoapRoomRecord, "DeleteRoomRequest", GenerateDeleteRoomRequestHC,
                  ParseDeleteRoomResponse, V::Standard)

APP_ZCSOAP_DEFINE(AppZcsoapCreateRoomPinRequest, AppZcsoapRoomPinRecord, "CreateRoomPINRequest",
                  GenerateCreateRoomPINRequestHC, ParseCreateRoomPINResponse, V::Standard)

APP_ZCSOAP_DEFINE(AppZcsoapRemoveRoomPinRequest, AppZcsoapRoomRecord, "RemoveRoomPINRequest",
                  GenerateRemoveRoomPINRequestHC, ParseRemoveRoomPINResponse, V::Standard)

APP_ZCSOAP_DEFINE(AppZcsoapLockRoomRequest, AppZcsoapLockRoomRecord, "LockRoomRequest", GenerateLockRoomRequestHC,
                  ParseLockRoomResponse, V::Standard)

APP_ZCSOAP_DEFINE(AppZcsoapUnlockRoomRequest, AppZcsoapLockRoomRecord, "UnlockRoomRequest", GenerateUnlockRoomRequestHC,
                  ParseUnlockRoomResponse, V::Standard)

// ---- Client version, browser access key, download

uint32_t AppZcsoapGetClientVersion(AppZcsoapClient* client, AppZcsoapClientVersionRecord* record, uint32_t* httpStatus)
{
    return ClientVersion(client, record, httpStatus, "lic");
}

uint32_t AppZcsoapGetClientVersionAsGuest(AppZcsoapClient* client, AppZcsoapClientVersionRecord* record,
                                          uint32_t* httpStatus)
{
    return ClientVersion(client, record, httpStatus, "gues");
}

uint32_t AppZcsoapGetBrowserAccessKey(AppZcsoapClient* client, AppZcsoapBrowserAccessKeyRecord* record,
                                      uint32_t* httpStatus)
{
    AppZcsoapOperation op = APP_ZCSOAP_OPERATION("getBrowserAccessKey", GenerateBrowserAccessKeyRequestHC,
                                                 ParseBrowserAccessKeyResponse, AppZcsoapVariant::Standard);
    op.readFault = false;
    record->head.httpStatus = 0;
    const uint32_t outcome = AppZcsoapRun(client, op, &record->head, record);
    if (httpStatus)
        *httpStatus = record->head.httpStatus;
    return outcome;
}

uint32_t AppZcsoapGetFileDownload(AppZcsoapClient* client, AppZcsoapFileDownloadRecord* record, uint32_t* httpStatus)
{
    uint32_t status = 0;
    const uint32_t result = DoHttpPluginSoapFileDownloadRequest(
        client, record->url, &status, record->progress ? &DownloadProgress : nullptr, record, record->outputFile);
    record->head.pluginResult = result;
    record->head.httpStatus = status;
    if (httpStatus)
        *httpStatus = status;
    uint32_t outcome = result;
    if (status != 200)
    {
        record->head.pluginResult = AppZcsoapOtherStatus;
        KEM_LOG_ERROR(Cat(), "DoSoapRequest() returned HTTP code %i ", (int)status);
        outcome = status != 0 ? status : (result != 0 ? result : AppZcsoapNotSent);
    }
    else if (result == 0 && (!record->outputFile || fflush(record->outputFile) != 0 || ferror(record->outputFile)))
    {
        // Everything arrived but did not reach the disk.
        KEM_LOG_ERROR(Cat(), "Could not write the download to %s", record->filePath);
        outcome = AppZcsoapNotSent;
    }
    if (outcome != 0)
        DiscardDownload(record);
    return outcome;
}
