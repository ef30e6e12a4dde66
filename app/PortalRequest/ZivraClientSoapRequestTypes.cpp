// kem: own-translation-unit (its file-local names meet those of another file of the module)
// The portal request types as one table: per type the operation record and how the input
// fills it, the portal operation with its log texts and retry, the payload builder and where
// the payload goes. Types that run a chain of operations have a handler of their own, which
// uses the same steps (RunOperation, Report) as the plain rows.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "Os/KemAllocator.h"
#include "Os/KemLog.h"
#include "Os/KemMemory.h"
#include "app/Config/AppConfiguration.h"
#include "app/Config/AppLog.h"
#include "app/Config/AppLogicServices.h"
#include "app/Portal/AppZcsoapConferenceOperations.h"
#include "app/Portal/AppZcsoapOperations.h"
#include "app/PortalRequest/ZivraClientSoapGuest.h"
#include "app/PortalRequest/ZivraClientSoapInterface.h"
#include "app/PortalRequest/ZivraClientSoapInterfaceInternal.h"
#include "app/PortalRequest/ZivraClientSoapSignIn.h"

namespace
{
// Reduces a number to a closed set: v comes back unchanged when it is in kept, otherwise the
// fallback does. The entity copy relies on this so that the payload holds the documented values
// alone. With kept {1, 2} and otherwise 3, the input 2 stays 2, while 0, 3 and 7 all become 3.
int32_t OneOf(int32_t v, std::initializer_list<int32_t> kept, int32_t otherwise)
{
    for (int32_t k : kept)
        if (k == v)
            return v;
    return otherwise;
}
} // namespace

// Turns the portal's entity record into the payload's entity field by field, because the two are
// separate types whose layouts need not agree. The four numbers with a documented closed set go
// through OneOf, texts go through ZivraClientSoapCopyField and flags are taken as they are. Both
// pointers must be valid, as neither is tested.
void ZivraClientSoapCopyEntity(ZivraClientEntity* d, const AppZcsoapEntity* s)
{
    // Clears the gaps between the fields as well as the fields. The entity is handed on as raw
    // bytes inside a payload of fixed size, and with this line the copy does not depend on the
    // caller having zeroed d.
    memset(d, 0, sizeof(*d));
    ZivraClientSoapCopyField(d->entityId, s->entityId);
    ZivraClientSoapCopyField(d->participantId, s->participantId);
    // A source type of 4 ends as 3 here like all others outside 1 and 2. Whoever needs to tell a
    // guest apart has to look at the source record, because the copied entity no longer shows it.
    d->entityType = OneOf(s->entityType, {1, 2}, 3);
    ZivraClientSoapCopyField(d->ownerId, s->ownerId);
    ZivraClientSoapCopyField(d->displayName, s->displayName);
    ZivraClientSoapCopyField(d->extension, s->extension);
    ZivraClientSoapCopyField(d->emailAddress, s->emailAddress);
    ZivraClientSoapCopyField(d->tenant, s->tenant);
    ZivraClientSoapCopyField(d->language, s->language);
    // 2 is missing from the list because it is the fallback as well: a 2 maps to 2 either way, and
    // so do 0 and 11.
    d->memberStatus = OneOf(s->memberStatus, {1, 3, 4, 5, 6, 7, 8, 9, 10}, 2);
    d->memberMode = OneOf(s->memberMode, {1, 2}, 3);
    d->canCallDirect = s->canCallDirect;
    d->canJoinMeeting = s->canJoinMeeting;
    d->roomStatus = OneOf(s->roomStatus, {1, 2}, 3);
    ZivraClientSoapCopyField(d->roomUrl, s->roomUrl);
    d->roomLocked = s->roomLocked;
    d->roomHasPin = s->roomHasPin;
    ZivraClientSoapCopyField(d->roomPin, s->roomPin);
    d->roomHasModeratorPin = s->roomHasModeratorPin;
    ZivraClientSoapCopyField(d->moderatorPin, s->moderatorPin);
    d->canControl = s->canControl;
    d->flag = s->flag;
    d->audio = s->audio;
    d->video = s->video;
    d->applicationShare = s->applicationShare;
}

// Copies at most ZIVRA_CLIENT_SOAP_MAX_ENTITIES entities and returns how many were written; the
// builders report that number as the payload's count. A count of 40 writes 32 and returns 32, and
// a count of 0 writes nothing. Entries behind the returned count are not touched.
uint32_t ZivraClientSoapCopyEntities(ZivraClientEntity* d, const AppZcsoapEntity* s, uint32_t count)
{
    if (count > ZIVRA_CLIENT_SOAP_MAX_ENTITIES)
        count = ZIVRA_CLIENT_SOAP_MAX_ENTITIES;
    for (uint32_t i = 0; i < count; ++i)
        ZivraClientSoapCopyEntity(&d[i], &s[i]);
    return count;
}

namespace
{

// ---- Rows ----------------------------------------------------------------------------------

typedef uint32_t (*Operation)(AppZcsoapClient* client, void* record);
// Fills the part of a payload behind the head from the operation's record. It runs on memory that
// ZivraClientPrivateMakeSoapResponse has zeroed, so a builder may skip fields it has no value for.
// Both pointers are untyped, so the row naming a builder must also carry the matching record and
// payload sizes.
typedef void (*Builder)(void* payload, const void* record);

// Bits of Row::flags, joined with |, so the values must stay distinct powers of two. Type 12 has 1
// | 2 = 3: versioned service and a retry past the web proxy. Type 60 has 4 | 8 | 16 = 28. ViaProxy
// reads the two retry bits and RunOperation the other three.
enum : uint32_t
{
    kVersioned = 1,        // the versioned user service first
    kProxyRetry = 2,       // once more without the web proxy when the usage state says proxy
    kGuestProxyRetry = 4,  // likewise for a guest request that went through its proxy
    kKeepProxyState = 8,   // a direct success leaves the usage state alone
    kRetryFailureInfo = 16 // the failure without the proxy is logged at INFO
};

// Selects how Report hands a built payload on. Report tests PortalPrefix and ClientVersion by name
// and sends the rest down the common road, so a new value without a branch there would behave like
// Private. A report meant for the caller alone bypasses this choice.
enum class Path
{
    Private,       // the callback, else the private OUT event 200900
    PortalPrefix,  // the callback, else OUT 2710
    ClientVersion, // OUT 2306 only
    Own            // the handler reports (or not) by itself
};

// Log lines that RunOperation writes around an operation. failure and retryFailed serve as format
// strings with two int arguments, plug-in result and then HTTP status, so their placeholders must
// be %d in that order or be absent. The other three are printed as they stand.
struct Texts
{
    const char* start;       // INFO before the operation (null: none)
    const char* failure;     // ERROR after a failure, with plug-in result and HTTP status
    const char* retryOk;     // INFO after a success without the web proxy
    const char* retryFailed; // after a failure without the web proxy, with both again
    const char* success;     // INFO after a success (may take one text: the record's)
};

// One request type as data. Record size and fill are needed before the request runs, operation and
// handler while it runs, build, payloadSize and path for the report, and release at the very end.
// kRows initialises the members by position, so moving one here means changing the table with it.
struct Row
{
    int32_t type;
    // Size of the record that fill, operation and build all cast to. ZivraClientSoapTypeRecord
    // passes it out so that the record can be made before fill runs; a size below that of the type
    // they use would let them write past its end.
    uint32_t recordSize;
    ZivraClientSoapFill fill;
    // Null for types 8, 10, 53, 57, 58 and 72, whose handlers call the sign-in, guest or endpoint
    // functions instead. Such a row needs a handler, because RunOperation calls this pointer
    // without a test.
    Operation operation;
    Texts texts;
    uint32_t flags;
    // Null where a request reports by itself. ZivraClientPrivateMakeSoapResponse then writes
    // nothing and returns 0, and ZivraClientSoapReportRefusal gives up early.
    Builder build;
    // Report allocates this many bytes, and the response maker zeroes and returns the same number,
    // so it has to be the size of the very struct that build writes into.
    uint32_t payloadSize;
    Path path;
    ZivraClientSoapChainHandler handler; // null: run the operation and report
    void (*release)(void* record);       // frees what the operation left in the record
};

// Declared ahead of kRows because Report and RowOf look rows up, while the table needs the
// addresses of handlers that call those two.
const Row* FindRow(int32_t type);

// Adapts a typed portal operation to the untyped Operation pointer of a row. The function is a
// template argument, so a pair of record and function yields a plain function whose address the
// table can hold. Nothing checks that record really is an R; the row's recordSize and fill have to
// agree with it.
template <typename R, uint32_t (*F)(AppZcsoapClient*, R*)> uint32_t Call(AppZcsoapClient* client, void* record)
{
    return F(client, static_cast<R*>(record));
}
// The same adapter for operations with a third, pointer parameter, which is given null.
// RunOperation does not need it, because it takes plug-in result and HTTP status from the record's
// head after the call.
template <typename R, uint32_t (*F)(AppZcsoapClient*, R*, uint32_t*)>
uint32_t CallStatus(AppZcsoapClient* client, void* record)
{
    return F(client, static_cast<R*>(record), nullptr);
}

// ---- Record heads --------------------------------------------------------------------------

struct Head
{
    // ReadHead fills these from either record layout, so code that logs or builds from a Head need
    // not know in which order the record keeps its words.
    uint32_t type, pluginResult, httpStatus, tag;
};

// Tells which types have a record starting with AppZcsoapModerationHead: 35 and 38 give true, 34
// and 39 false. ReadHead and WriteHead both depend on it, so another type with that head has to be
// added here before its record is read.
bool ModerationOrder(uint32_t type) { return type >= 35 && type <= 38; }

// Reads the head of either layout. The request type is read through the ordinary head before the
// layout is known, which works only while both heads keep that word in the same place. The record
// must not be null and its type must already be set, since a wrong type picks the wrong order.
Head ReadHead(const void* record)
{
    const auto* h = static_cast<const AppZcsoapRecordHead*>(record);
    if (ModerationOrder(h->requestType))
    {
        const auto* m = static_cast<const AppZcsoapModerationHead*>(record);
        return {m->requestType, m->pluginResult, m->httpStatus, m->requestTag};
    }
    return {h->requestType, h->pluginResult, h->httpStatus, h->requestTag};
}

// Writes plug-in result, HTTP status and tag in the record's own order.
void WriteHead(void* record, uint32_t pluginResult, uint32_t httpStatus)
{
    // Just the two outcome words change; request type and tag stay as they are.
    // ZcSoapGetConferenceId uses this to put a failed look-up's outcome into a record whose exact
    // type it does not know.
    auto* h = static_cast<AppZcsoapRecordHead*>(record);
    if (ModerationOrder(h->requestType))
    {
        auto* m = static_cast<AppZcsoapModerationHead*>(record);
        m->pluginResult = pluginResult;
        m->httpStatus = httpStatus;
        return;
    }
    h->pluginResult = pluginResult;
    h->httpStatus = httpStatus;
}

// Builders send the record's result word through the shared mapping at the moment the payload is
// made. The record keeps the raw word, and handlers such as RunJoin (1024) and RunPortalPrefix
// compare that raw word, so mapping it earlier would upset their tests.
uint32_t Mapped(uint32_t result) { return ZivraClientPrivateMapResultCode(result); }

// No check stands behind this cast: the payload must have been allocated with the payloadSize of
// the row whose builder asks.
template <typename P> P* As(void* payload) { return static_cast<P*>(payload); }

// ---- Entities ------------------------------------------------------------------------------


uint32_t ZivraClientSoapCopyEntitiesWithGuestFlag(ZivraClientParticipant* d, const AppZcsoapEntity* s, uint32_t count)
{
    // The limit is that of ZivraClientSoapCopyEntities, but the plain array copy cannot be used
    // here. A participant entry takes 1,424 bytes and an entity 1,164, so a second entity written
    // by the plain copy would land inside the first entry.
    if (count > ZIVRA_CLIENT_SOAP_MAX_ENTITIES)
        count = ZIVRA_CLIENT_SOAP_MAX_ENTITIES;
    for (uint32_t i = 0; i < count; ++i)
    {
        ZivraClientSoapCopyEntity(&d[i].entity, &s[i]);
        // The entity copy does not reach this text, so it is emptied separately and reads as empty
        // even in memory nobody has zeroed.
        d[i].reserved[0] = 0;
        // The entity copy keeps the type as a number; a guest's type text is none of the three.
        d[i].guest = s[i].entityType == 4 ? 1 : 0;
    }
    return count;
}

// ---- Payload builders (the head is written already) -----------------------------------------

template <typename R> void BuildResult(void* p, const void* r)
{
    // Serves the types that answer with a single word. A record fits as R as soon as it has a
    // member named result, which is how rooms, contacts, recordings and participant controls come
    // to share it.
    As<ZivraClientSoapResultPayload>(p)->result = Mapped(static_cast<const R*>(r)->result);
}
// Used by the lock and unlock rows, 29 to 32. The reported word is worked out from plug-in result,
// HTTP status and result word together, where BuildResult maps the result word alone. The head is
// taken through ReadHead, just as the response maker takes it.
template <typename R> void BuildCombined(void* p, const void* r)
{
    const Head h = ReadHead(r);
    As<ZivraClientSoapResultPayload>(p)->result =
        ZivraClientSoapCombineResult(h.pluginResult, h.httpStatus, static_cast<const R*>(r)->result);
}
// Puts the record's faultKind, unmapped, beside the mapped result. Rows 5, 6 and 56 use it with
// two different records, so R must have both members.
template <typename R> void BuildJoin(void* p, const void* r)
{
    auto* out = As<ZivraClientSoapJoinPayload>(p);
    out->result = Mapped(static_cast<const R*>(r)->result);
    out->faultKind = static_cast<const R*>(r)->faultKind;
}
// Shared body of the three single-entity builders. The entity is passed separately because the
// records name it differently, entity or room. It is copied whatever the result says: a zeroed
// entity still arrives with the OneOf fallbacks, such as entityType 3 and memberStatus 2, so the
// receiver has to go by result.
template <typename R> void BuildEntity(void* p, const void* r, const AppZcsoapEntity& entity)
{
    auto* out = As<ZivraClientSoapEntityPayload>(p);
    out->result = Mapped(static_cast<const R*>(r)->result);
    ZivraClientSoapCopyEntity(&out->entity, &entity);
}
// For type 71, whose payload is the 16-byte head alone. The row cannot use null instead, because a
// null builder means that no payload is made at all.
void BuildHeadOnly(void*, const void*) {}
// The payload has no field for a result word, so its receiver has to judge success by the plug-in
// result and HTTP status in the head.
void BuildAccessKey(void* p, const void* r)
{
    ZivraClientSoapCopyField(As<ZivraClientSoapAccessKeyPayload>(p)->accessKey,
                             static_cast<const AppZcsoapBrowserAccessKeyRecord*>(r)->browserAccessKey);
}

// Fills the search payload from a record with total, result, entities and count; start is a
// parameter because one of its callers passes a fixed 0. total is passed on uncut while count is
// what was really copied. A total of 100 with 32 entries from start 0 tells the receiver that more
// can be asked for from 32 on.
template <typename R> void FillSearch(ZivraClientSoapSearchPayload* out, const R* r, uint32_t start)
{
    out->total = r->total;
    out->start = start;
    out->result = Mapped(r->result);
    out->count = ZivraClientSoapCopyEntities(out->entities, r->entities, r->count);
}

// There is no result word in this payload, so success shows in the head alone. Type 60 comes
// through here too, and Report then takes both texts from the finished payload for its public
// event.
void BuildClientVersion(void* p, const void* r)
{
    auto* out = As<ZivraClientSoapClientVersionPayload>(p);
    const auto* op = static_cast<const AppZcsoapClientVersionRecord*>(r);
    out->flag = op->flag ? 1 : 0;
    ZivraClientSoapCopyField(out->currentTag, op->currentTag);
    ZivraClientSoapCopyField(out->installerUri, op->installerUri);
}

// start is the offset that was asked for, taken back from the record, so that the receiver can
// tell which page it got.
void BuildSearch(void* p, const void* r)
{
    const auto* op = static_cast<const AppZcsoapSearchRecord*>(r);
    FillSearch(As<ZivraClientSoapSearchPayload>(p), op, (uint32_t)op->start);
}
void BuildSearchByEntityId(void* p, const void* r)
{
    const auto* op = static_cast<const AppZcsoapSearchByEntityIdRecord*>(r);
    FillSearch(As<ZivraClientSoapSearchPayload>(p), op, (uint32_t)op->start);
}
// A look-up by identifier has no paging, so start is reported as 0. The layout is that of a search
// all the same, which lets the receiver read types 12 to 17 in one way.
void BuildEntityByEntityId(void* p, const void* r)
{
    FillSearch(As<ZivraClientSoapSearchPayload>(p), static_cast<const AppZcsoapGetEntityByEntityIdRecord*>(r), 0);
}
void BuildMyAccount(void* p, const void* r)
{
    BuildEntity<AppZcsoapMyAccountRecord>(p, r, static_cast<const AppZcsoapMyAccountRecord*>(r)->entity);
}
void BuildCreateRoom(void* p, const void* r)
{
    BuildEntity<AppZcsoapCreateRoomRecord>(p, r, static_cast<const AppZcsoapCreateRoomRecord*>(r)->room);
}
void BuildEntityByRoomKey(void* p, const void* r)
{
    BuildEntity<AppZcsoapGetEntityByRoomKeyRecord>(p, r, static_cast<const AppZcsoapGetEntityByRoomKeyRecord*>(r)->entity);
}
// Builds the list for 24 and for 74. The details switch that separates them is set by
// FillParticipants and plays no part here. count is the number of entries copied, at most 32,
// while total is the portal's own figure.
void BuildParticipants(void* p, const void* r)
{
    auto* out = As<ZivraClientSoapParticipantsPayload>(p);
    const auto* op = static_cast<const AppZcsoapGetParticipantsRecord*>(r);
    out->total = op->total;
    out->start = (uint32_t)op->start;
    out->result = Mapped(op->result);
    out->count = ZivraClientSoapCopyEntitiesWithGuestFlag(out->participants, op->participants, op->count);
}
// The address is a KemString that belongs to the record and is there only while hasAddress is set,
// so the flag is tested before the text is read. ReleaseWebcastUrl destructs the string after the
// report, which is why the payload gets a copy and not the pointer. Without success, address and
// hasPin stay zero.
void BuildWebcastUrl(void* p, const void* r)
{
    auto* out = As<ZivraClientSoapAddressPinPayload>(p);
    const auto* op = static_cast<const AppZcsoapGetWebcastUrlRecord*>(r);
    out->result = Mapped(op->result);
    if (out->result != AppZcsoapResultSuccess)
        return;
    if (op->hasAddress)
        ZivraClientSoapCopy(out->address, sizeof(out->address), KemStringGetCStr(&op->address));
    out->hasPin = op->hasWebcastPin;
}
// This address is a fixed text inside the record, so the row needs no release step. It is copied
// without a look at the result, and the receiver has to check result before using it.
void BuildModeratorUrl(void* p, const void* r)
{
    auto* out = As<ZivraClientSoapAddressPinPayload>(p);
    const auto* op = static_cast<const AppZcsoapGetModeratorUrlRecord*>(r);
    out->result = Mapped(op->result);
    ZivraClientSoapCopyField(out->address, op->moderatorUrl);
    out->hasPin = op->hasModeratorPin;
}
// Unless the mapped result is success, the receiver gets the result and nothing else, so a failed
// request shows empty texts and not half-filled ones. The early return is enough for that because
// the payload arrives zeroed.
void BuildScheduledRoom(void* p, const void* r)
{
    auto* out = As<ZivraClientSoapScheduledRoomPayload>(p);
    const auto* op = static_cast<const AppZcsoapCreateScheduledRoomRecord*>(r);
    out->result = Mapped(op->result);
    if (out->result != AppZcsoapResultSuccess)
        return;
    ZivraClientSoapCopyField(out->extension, op->extension);
    ZivraClientSoapCopyField(out->pin, op->pin);
    ZivraClientSoapCopyField(out->inviteContent, op->inviteContent);
    ZivraClientSoapCopyField(out->inviteSubject, op->inviteSubject);
    ZivraClientSoapCopyField(out->roomUrl, op->roomUrl);
}
void BuildInviteContent(void* p, const void* r)
{
    auto* out = As<ZivraClientSoapInviteContentPayload>(p);
    const auto* op = static_cast<const AppZcsoapGetInviteContentRecord*>(r);
    out->result = Mapped(op->result);
    if (out->result != AppZcsoapResultSuccess)
        return;
    ZivraClientSoapCopyField(out->content, op->content);
    ZivraClientSoapCopyField(out->subject, op->subject);
}
void BuildConferenceId(void* p, const void* r)
{
    auto* out = As<ZivraClientSoapConferenceIdPayload>(p);
    const auto* op = static_cast<const AppZcsoapGetConferenceIdRecord*>(r);
    out->result = Mapped(op->result);
    if (out->result == AppZcsoapResultSuccess)
        ZivraClientSoapCopyField(out->conferenceId, op->conferenceId);
}
void BuildFeatures(void* p, const void* r)
{
    auto* out = As<ZivraClientPrivateSoapOutEventGetPortalFeatures_>(p);
    const auto* op = static_cast<const AppZcsoapPortalFeaturesRecord*>(r);
    out->result = Mapped(op->result);
    if (out->result != AppZcsoapResultSuccess)
        return;
    // The portal's count is cut to the size of the record's array before it bounds the loop. The
    // cut number is also the one reported, so featureCount agrees with the entries that were
    // filled.
    const uint32_t count = op->featureCount < APP_ZCSOAP_MAX_FEATURES ? op->featureCount : APP_ZCSOAP_MAX_FEATURES;
    out->featureCount = count;
    for (uint32_t i = 0; i < count; ++i)
    {
        uint32_t feature = op->features[i].feature;
        // Numbers 1 to 17 pass, while 0, 18 and higher are logged and replaced. A feature 25 is
        // reported as unknown with its own enabled flag; it keeps its place in the list instead of
        // being dropped, so the count stays right.
        if (feature < 1 || feature > 17)
        {
            KEM_LOG_ERROR(AppLogCategory(), "SOAP response has unexpected portal feature name = %d", (int)feature);
            feature = APP_ZCSOAP_FEATURE_UNKNOWN;
        }
        out->features[i].feature = feature;
        out->features[i].enabled = op->features[i].enabled;
    }
}
void BuildBanner(void* p, const void* r)
{
    auto* out = As<ZivraClientPrivateSoapOutEventLoginWelcomeBanner_>(p);
    const auto* op = static_cast<const AppZcsoapBannerRecord*>(r);
    out->result = Mapped(op->result);
    if (out->result != AppZcsoapResultSuccess)
        return;
    ZivraClientSoapCopyField(out->loginBanner, op->loginBanner);
    ZivraClientSoapCopyField(out->welcomeBanner, op->welcomeBanner);
    ZivraClientSoapCopyField(out->passwordExpiryDate, op->passwordExpiryDate);
    out->loginAttemptCount = op->loginAttemptCount;
    // All five slots are copied without regard to loginAttemptCount. A slot the portal did not
    // fill goes out as the record holds it, so the receiver goes by the count.
    for (int i = 0; i < 5; ++i)
    {
        ZivraClientSoapCopyField(out->loginAttempts[i].result, op->loginAttempts[i].result);
        ZivraClientSoapCopyField(out->loginAttempts[i].sourceAddress, op->loginAttempts[i].sourceAddress);
        ZivraClientSoapCopyField(out->loginAttempts[i].attemptTime, op->loginAttempts[i].attemptTime);
    }
}
// Sorts the portal's list of option and value pairs into named fields. The order of the pairs does
// not matter: a missing option leaves its field empty, an unknown one is passed over, and if an
// option comes twice the later value stands.
void BuildRoomAccess(void* p, const void* r)
{
    auto* out = As<ZivraClientSoapRoomAccessPayload>(p);
    const auto* op = static_cast<const AppZcsoapGetRoomAccessOptionsRecord*>(r);
    out->result = Mapped(op->result);
    if (out->result != AppZcsoapResultSuccess)
        return;
    // At most four pairs are read whatever number the portal gives: 6 becomes 4, 2 stays 2.
    const uint32_t count = op->optionCount < 4 ? op->optionCount : 4;
    for (uint32_t i = 0; i < count; ++i)
    {
        const char* v = op->options[i].value;
        switch (op->options[i].option)
        {
        case AppZcsoapAccessRoomUrl:
            ZivraClientSoapCopy(out->roomUrl, sizeof(out->roomUrl), v);
            break;
        case AppZcsoapAccessExtension:
            ZivraClientSoapCopy(out->extension, sizeof(out->extension), v);
            break;
        case AppZcsoapAccessPin:
            ZivraClientSoapCopy(out->pin, sizeof(out->pin), v);
            break;
        case AppZcsoapAccessDialInNumber:
            ZivraClientSoapCopy(out->dialInNumber, sizeof(out->dialInNumber), v);
            break;
        default:
            break;
        }
    }
}
void BuildRecorderId(void* p, const void* r)
{
    auto* out = As<ZivraClientSoapRecorderIdPayload>(p);
    const auto* op = static_cast<const AppZcsoapGetParticipantsRecord*>(r);
    out->result = Mapped(op->result);
    // The conference is named even after a failure, so the receiver knows which question was
    // answered. The recorder is filled on success alone; a 0 after a failure looks like a
    // conference without a recorder, so result has to be looked at first.
    ZivraClientSoapCopyField(out->conferenceId, op->conferenceId);
    if (out->result == AppZcsoapResultSuccess)
        out->recorderId = op->recorderId;
}
void BuildProfiles(void* p, const void* r)
{
    auto* out = As<ZivraClientSoapRecordingProfilesPayload>(p);
    const auto* op = static_cast<const AppZcsoapRecordingProfilesRecord*>(r);
    out->result = Mapped(op->result);
    if (op->result != AppZcsoapResultSuccess)
        return;
    // Cut to the payload's 16 places before the loop uses it: 20 profiles from the portal are
    // reported as 16, with the first 16 entries filled.
    out->profileCount = op->profileCount < 16 ? op->profileCount : 16;
    for (uint32_t i = 0; i < out->profileCount; ++i)
    {
        ZivraClientSoapCopyField(out->profiles[i].recorderPrefix, op->profiles[i].recorderPrefix);
        ZivraClientSoapCopyField(out->profiles[i].description, op->profiles[i].description);
    }
}
// Serves both ways of reporting type 70. A callback receives these bytes as they are; without one,
// Report lifts result and prefix out of them into the public event's struct.
void BuildPrefix(void* p, const void* r)
{
    auto* out = As<ZivraClientSoapPortalPrefixPayload>(p);
    const auto* op = static_cast<const AppZcsoapPortalPrefixRecord*>(r);
    out->result = Mapped(op->result);
    ZivraClientSoapCopyField(out->prefix, op->portalPrefix);
}
// The same ownership as with the webcast address: the KemString stays with the record until
// ReleaseChangePasswordUrl frees it, and the payload gets a copy. The text is empty when the
// request failed or brought no address.
void BuildTextPage(void* p, const void* r)
{
    auto* out = As<ZivraClientSoapTextPayload>(p);
    const auto* op = static_cast<const AppZcsoapChangePasswordUrlRecord*>(r);
    out->result = Mapped(op->result);
    if (op->result == AppZcsoapResultSuccess && op->hasAddress)
        ZivraClientSoapCopy(out->text, sizeof(out->text), KemStringGetCStr(&op->address));
}
// After RunLoginType, loginAddress is the address asked last, with an added scheme or a followed
// redirect in it, and not the text that was typed.
void BuildLoginType(void* p, const void* r)
{
    auto* out = As<ZivraClientPrivateSoapOutEventGetLoginType_>(p);
    const auto* op = static_cast<const AppZcsoapLoginTypeRecord*>(r);
    out->result = Mapped(op->result);
    ZivraClientSoapCopyField(out->loginAddress, op->loginAddress);
    out->loginType = op->loginType;
}
// Sends the switch position back from the record beside the result, so the receiver learns which
// way the request turned it without having to remember the request.
template <typename R> void BuildSwitch(void* p, const void* r)
{
    auto* out = As<ZivraClientSoapSwitchPayload>(p);
    out->on = static_cast<const R*>(r)->mute;
    out->result = Mapped(static_cast<const R*>(r)->result);
}

// The download record with what the request layer keeps beside the operation's record.
struct DownloadOperation
{
    // Has to stay the first member. The operation adapter, ReadHead and the response maker all
    // take a pointer to the whole DownloadOperation for a pointer to this record or to its head.
    AppZcsoapFileDownloadRecord op;
    // 1, 4 or 6, since ZivraClientSoapTypeRecord turns other actions away. 6 has the file opened
    // by FillDownload, and 4 does no more than raise the cancel mark.
    int32_t action;
    // Written by the progress callback (2) and by RunDownload (3, 4 or 5); BuildDownload copies
    // whatever stands here at the moment of a report.
    int32_t state;
    double progress;
    uint8_t created; // the file was made for this download (and only then removed after a failure)
    // Borrowed, not owned. Null tells the progress callback to stop the transfer.
    ZivraClientSoapRequest* request; // while the download runs
};

// Takes a snapshot of the record, so it serves the reports during the transfer as well as the
// final one. In the final report file is null, because RunDownload closes and clears it before it
// reports.
void BuildDownload(void* p, const void* r)
{
    auto* out = As<ZivraClientSoapDownloadPayload>(p);
    const auto* d = static_cast<const DownloadOperation*>(r);
    out->state = d->state;
    out->progress = d->progress;
    out->file = d->op.outputFile;
    ZivraClientSoapCopy(out->filePath, sizeof(out->filePath), d->op.filePath);
}

// Clears the flag together with the string, so a second call does nothing and cannot destruct the
// same string twice. ZivraClientSoapRunType calls it after the report, when the payload has long
// had its own copy.
void ReleaseWebcastUrl(void* r)
{
    auto* op = static_cast<AppZcsoapGetWebcastUrlRecord*>(r);
    if (op->hasAddress)
        KemStringDestruct(&op->address);
    op->hasAddress = 0;
}
// The counterpart for type 75, with the same pairing: the string may be destructed only while
// hasAddress is set, and the flag has to fall with it.
void ReleaseChangePasswordUrl(void* r)
{
    auto* op = static_cast<AppZcsoapChangePasswordUrlRecord*>(r);
    if (op->hasAddress)
        KemStringDestruct(&op->address);
    op->hasAddress = 0;
}

// ---- Fills ---------------------------------------------------------------------------------

template <typename R> R* Rec(void* record) { return static_cast<R*>(record); }

// Presets the result word of the records that have one at the usual place.
template <typename R> void Preset(void* record) { Rec<R>(record)->result = AppZcsoapResultFailure; }

// Clamps a page size to what one payload can hold: -5 becomes 0, 20 stays 20 and 500 becomes 32.
int32_t Limit(int32_t limit) { return limit < 0 ? 0 : (limit > 32 ? 32 : limit); }

void FillClientVersion(void* r, const ZivraClientPrivateSoapInEvent* in, const ZivraClientSoapRequest* request)
{
    auto* op = Rec<AppZcsoapClientVersionRecord>(r);
    const int32_t t = in->clientVersion.clientType;
    // Client types 0, 1 and 3 to 10 are kept and the rest becomes 2, so 11 and -1 both end as 2.
    // This value is the one that RunClientVersion gives to the application logic after a success.
    op->clientType = (t == 0 || t == 1 || (t >= 3 && t <= 10)) ? t : 2;
    op->flag = in->clientVersion.flag ? 1 : 0;
    // A guest request may name a portal of its own; when it names none, and for type 1, the
    // request's address is used. The second test sees the result of the first, so their order
    // matters. If both addresses are empty, RunClientVersion sends nothing.
    if (in->requestType == 60)
        ZivraClientSoapCopyField(op->portalAddress, in->clientVersion.portalAddress);
    if (!op->portalAddress[0])
        ZivraClientSoapCopy(op->portalAddress, sizeof(op->portalAddress), request->portalAddress);
}

// Takes address and path for all three actions but opens a file for action 6 alone. Because the
// file is opened at fill time, RunDownload can tell from outputFile whether there is anything to
// write to before it starts the transfer.
void FillDownload(void* r, const ZivraClientPrivateSoapInEvent* in, const ZivraClientSoapRequest*)
{
    auto* d = Rec<DownloadOperation>(r);
    d->action = in->download.action;
    ZivraClientSoapCopyField(d->op.url, in->download.url);
    ZivraClientSoapCopyField(d->op.filePath, in->download.filePath);
    if (d->action != 6)
        return;
    // The mode "wb" empties a file that already exists at the path. An empty path is not tried and
    // counts as a failure; RunDownload then skips the transfer and reports it as failed.
    d->op.outputFile = d->op.filePath[0] ? fopen(d->op.filePath, "wb") : nullptr;
    d->created = d->op.outputFile != nullptr;
    if (d->op.outputFile)
        KEM_LOG_INFO(AppLogCategory(), "create for download file succeeded");
    else
        KEM_LOG_ERROR(AppLogCategory(), "create for download file failed");
}

void FillJoin(void* r, const ZivraClientPrivateSoapInEvent* in, const ZivraClientSoapRequest*)
{
    auto* op = Rec<AppZcsoapJoinConferenceRecord>(r);
    // Preset before anything is sent, here and in the other fills, so that a request that never
    // gets an answer cannot be read as a success.
    op->result = AppZcsoapResultFailure;
    // Types 5 and 6 share the record but not the key. 6 brings a name and leaves conferenceId and
    // extension alone; RunByDisplayName writes conferenceId once the search has found the entity.
    if (in->requestType == 6)
    {
        ZivraClientSoapCopyField(op->displayName, in->joinByName.displayName);
        ZivraClientSoapCopyField(op->roomPin, in->joinByName.roomPin);
        ZivraClientSoapCopyField(op->referenceNumber, in->joinByName.referenceNumber);
        return;
    }
    ZivraClientSoapCopyField(op->conferenceId, in->join.conferenceId);
    ZivraClientSoapCopyField(op->extension, in->join.extension);
    ZivraClientSoapCopyField(op->roomPin, in->join.roomPin);
    ZivraClientSoapCopyField(op->referenceNumber, in->join.referenceNumber);
}

void FillStartMyConference(void* r, const ZivraClientPrivateSoapInEvent* in, const ZivraClientSoapRequest*)
{
    auto* op = Rec<AppZcsoapStartMyConferenceRecord>(r);
    op->result = AppZcsoapResultFailure;
    ZivraClientSoapCopyField(op->referenceNumber, in->startMyConference.referenceNumber);
}

void FillLogout(void* r, const ZivraClientPrivateSoapInEvent* in, const ZivraClientSoapRequest*)
{
    auto* op = Rec<ZivraClientSoapLogoutOperation>(r);
    ZivraClientSoapCopyField(op->authToken, in->logout.authToken);
    ZivraClientSoapCopyField(op->userName, in->logout.userName);
    // The preset goes to the result word of the inner record, because that is the one BuildLogout
    // reads; token and user name lie beside it in the wrapper.
    op->op.result = AppZcsoapResultFailure;
}

void FillBrowserLink(void* r, const ZivraClientPrivateSoapInEvent* in, const ZivraClientSoapRequest*)
{
    auto* op = Rec<ZivraClientSoapBrowserLinkOperation>(r);
    // Client type, endpoint and version go into the inner link record, which is all that
    // OperationBrowserLink passes to the portal call. The two texts are kept in the wrapper around
    // it.
    op->link.clientType = in->browserLink.clientType;
    ZivraClientSoapCopyField(op->link.eid, in->browserLink.endpointId);
    ZivraClientSoapCopyField(op->link.applicationVersion, in->browserLink.versionTag);
    ZivraClientSoapCopyField(op->text, in->browserLink.text);
    ZivraClientSoapCopyField(op->longText, in->browserLink.longText);
    op->link.result = AppZcsoapResultFailure;
}

// Serves rows 12, 16 and 17. It shares its name with the payload template further up; the table
// gets this one because the type of Row::fill selects the overload.
void FillSearch(void* r, const ZivraClientPrivateSoapInEvent* in, const ZivraClientSoapRequest*)
{
    auto* op = Rec<AppZcsoapSearchRecord>(r);
    op->start = in->search.start;
    op->limit = Limit(in->search.limit);
    op->sortByExtension = in->search.sortByExtension ? 1 : 0;
    op->descending = 0;
    ZivraClientSoapCopyField(op->query, in->search.query);
    op->result = AppZcsoapResultFailure;
}

// Types 13 and 14 (made as 13).
void FillSearchByEntityId(void* r, const ZivraClientPrivateSoapInEvent* in, const ZivraClientSoapRequest*)
{
    auto* op = Rec<AppZcsoapSearchByEntityIdRecord>(r);
    const bool mine = in->requestType == 14;
    // Row 13 does the work for 14 as well. The payload's head takes its type from the record, so
    // the answer to a request 14 carries 13.
    op->head.requestType = 13;
    if (mine)
    {
        // The user's own entity is asked of the application logic at this moment, not taken from
        // the input. Without an identifier the gap is logged and the request still goes on with
        // the empty text.
        const AppLogicServices s = AppLogicServicesGet();
        if (s.getSelfEntityId)
            s.getSelfEntityId(s.context, op->entityId, sizeof(op->entityId));
        if (!op->entityId[0])
            KEM_LOG_INFO(AppLogCategory(), "SearchByMyEntityId is not valid when entityID is null");
    }
    else
        ZivraClientSoapCopyField(op->entityId, in->search.entityId);
    op->withFilter = in->search.withFilter ? 1 : 0;
    // With a filter the caller's start, limit, order and query count. Without one the values are
    // fixed and differ by type: 13 asks for up to 32 entries with sortByExtension 0, 14 asks with
    // limit 0 and sortByExtension 1. No query is written in that case.
    if (op->withFilter)
    {
        op->start = in->search.start;
        op->limit = Limit(in->search.limit);
        op->sortByExtension = in->search.sortByExtension ? 1 : 0;
        ZivraClientSoapCopyField(op->query, in->search.query);
    }
    else
    {
        op->start = 0;
        op->limit = mine ? 0 : 32;
        op->sortByExtension = mine ? 1 : 0;
    }
    op->descending = 0;
    op->result = AppZcsoapResultFailure;
}

void FillEntityByEntityId(void* r, const ZivraClientPrivateSoapInEvent* in, const ZivraClientSoapRequest*)
{
    auto* op = Rec<AppZcsoapGetEntityByEntityIdRecord>(r);
    ZivraClientSoapCopyField(op->entityId, in->search.entityId);
    if (!op->entityId[0])
        KEM_LOG_INFO(AppLogCategory(), "SearchByMyEntityId is not valid when entityID is null");
    op->result = AppZcsoapResultFailure;
}

void FillDirectCall(void* r, const ZivraClientPrivateSoapInEvent* in, const ZivraClientSoapRequest*)
{
    auto* op = Rec<AppZcsoapDirectCallRecord>(r);
    op->result = AppZcsoapResultFailure;
    // Type 19 knows nothing but a name. Entity and entity type are left to RunByDisplayName, which
    // writes them into this record after its search.
    if (in->requestType == 19)
    {
        ZivraClientSoapCopyField(op->displayName, in->joinByName.displayName);
        return;
    }
    const int32_t t = in->call.entityType;
    // 1 and 3 are kept and all else becomes 2. The type has to be settled before the branch below,
    // because it decides where the identifier goes: for a legacy entity it is sent as inviteText,
    // otherwise as entityId.
    op->entityType = t == 1 || t == 3 ? t : 2;
    if (op->entityType == AppZcsoapEntityLegacy)
        ZivraClientSoapCopyField(op->inviteText, in->call.entityId);
    else
        ZivraClientSoapCopyField(op->entityId, in->call.entityId);
}

void FillContact(void* r, const ZivraClientPrivateSoapInEvent* in, const ZivraClientSoapRequest*)
{
    ZivraClientSoapCopyField(Rec<AppZcsoapContactRecord>(r)->entityId, in->call.entityId);
    Preset<AppZcsoapContactRecord>(r);
}

void FillInvite(void* r, const ZivraClientPrivateSoapInEvent* in, const ZivraClientSoapRequest*)
{
    auto* op = Rec<AppZcsoapInviteToConferenceRecord>(r);
    const int32_t t = in->call.entityType;
    // The rule of FillDirectCall again: an unknown type such as 0 or 9 is treated as 2, and the
    // one input field call.entityId lands in inviteText for a legacy entity and in entityId for
    // the rest.
    op->entityType = t == 1 || t == 3 ? t : 2;
    ZivraClientSoapCopyField(op->conferenceId, in->call.conferenceId);
    if (op->entityType == AppZcsoapEntityLegacy)
        ZivraClientSoapCopyField(op->inviteText, in->call.entityId);
    else
        ZivraClientSoapCopyField(op->entityId, in->call.entityId);
    op->result = AppZcsoapResultFailure;
}

void FillParticipants(void* r, const ZivraClientPrivateSoapInEvent* in, const ZivraClientSoapRequest*)
{
    auto* op = Rec<AppZcsoapGetParticipantsRecord>(r);
    ZivraClientSoapCopyField(op->conferenceId, in->participants.conferenceId);
    op->start = in->participants.start;
    op->limit = Limit(in->participants.limit);
    op->descending = 0;
    // The one thing that tells 24 and 74 apart in the record; their rows use the same operation
    // and the same builder.
    op->details = in->requestType == 74 ? 1 : 0;
    op->result = AppZcsoapResultFailure;
}

// Asks the participant list merely for the recorder number that comes with it, so a limit of 1 is
// enough and no page is fetched. conferenceId may be empty here, since RunConferenceOp then puts
// in the current conference.
void FillRecorderQuery(void* r, const ZivraClientPrivateSoapInEvent* in, const ZivraClientSoapRequest*)
{
    auto* op = Rec<AppZcsoapGetParticipantsRecord>(r);
    ZivraClientSoapCopyField(op->conferenceId, in->conference.conferenceId);
    op->start = 0;
    op->limit = 1;
    op->result = AppZcsoapResultFailure;
}

void FillCreateRoom(void* r, const ZivraClientPrivateSoapInEvent* in, const ZivraClientSoapRequest*)
{
    auto* op = Rec<AppZcsoapCreateRoomRecord>(r);
    ZivraClientSoapCopyField(op->name, in->createRoom.name);
    ZivraClientSoapCopyField(op->extension, in->createRoom.extension);
    op->result = AppZcsoapResultFailure;
}

// Rows 62 and 63 use this fill too, although their records are of other types. The cast holds only
// as long as roomId and result lie in those records where AppZcsoapRoomRecord has them, so a
// change to one of the three layouts has to keep these places.
void FillRoom(void* r, const ZivraClientPrivateSoapInEvent* in, const ZivraClientSoapRequest*)
{
    ZivraClientSoapCopyField(Rec<AppZcsoapRoomRecord>(r)->roomId, in->room.roomId);
    Preset<AppZcsoapRoomRecord>(r);
}

void FillRoomPin(void* r, const ZivraClientPrivateSoapInEvent* in, const ZivraClientSoapRequest*)
{
    auto* op = Rec<AppZcsoapRoomPinRecord>(r);
    ZivraClientSoapCopyField(op->roomId, in->room.roomId);
    ZivraClientSoapCopyField(op->pin, in->room.pin);
    op->result = AppZcsoapResultFailure;
}

void FillLock(void* r, const ZivraClientPrivateSoapInEvent* in, const ZivraClientSoapRequest*)
{
    auto* op = Rec<AppZcsoapLockRoomRecord>(r);
    // Types 29 and 31 leave roomId empty, and that emptiness makes RunLockByConference look up the
    // current conference. 30 and 32 name their room and run as plain rows.
    if (in->requestType == 30 || in->requestType == 32)
        ZivraClientSoapCopyField(op->roomId, in->room.roomId);
    ZivraClientSoapCopyField(op->moderatorPin, in->room.pin);
    op->result = AppZcsoapResultFailure;
}

void FillDrop(void* r, const ZivraClientPrivateSoapInEvent* in, const ZivraClientSoapRequest*)
{
    auto* op = Rec<AppZcsoapDropParticipantRecord>(r);
    ZivraClientSoapCopyField(op->conferenceId, in->control.conferenceId);
    ZivraClientSoapCopyField(op->participantId, in->control.participantId);
    op->result = AppZcsoapResultFailure;
}

// Types 35 to 38: their record keeps the tag before the plug-in result.
void FillParticipantControl(void* r, const ZivraClientPrivateSoapInEvent* in, const ZivraClientSoapRequest*)
{
    auto* op = Rec<AppZcsoapParticipantControlRecord>(r);
    // Tag and outcome words are written through the moderation head, the layout in which ReadHead
    // will look for them. Without these writes it would return whatever lies in those places. The
    // outcome starts as 0 and 200, the state before an answer.
    op->head.requestTag = in->requestTag;
    op->head.pluginResult = 0;
    op->head.httpStatus = 200;
    ZivraClientSoapCopyField(op->conferenceId, in->control.conferenceId);
    ZivraClientSoapCopyField(op->participantId, in->control.participantId);
    op->result = AppZcsoapResultFailure;
}

void FillPassword(void* r, const ZivraClientPrivateSoapInEvent* in, const ZivraClientSoapRequest*)
{
    ZivraClientSoapCopyField(Rec<AppZcsoapUpdatePasswordRecord>(r)->newPassword, in->password.newPassword);
    Preset<AppZcsoapUpdatePasswordRecord>(r);
}

void FillWebcastUrl(void* r, const ZivraClientPrivateSoapInEvent* in, const ZivraClientSoapRequest*)
{
    ZivraClientSoapCopyField(Rec<AppZcsoapGetWebcastUrlRecord>(r)->roomId, in->room.roomId);
    Preset<AppZcsoapGetWebcastUrlRecord>(r);
}

void FillScheduledRoom(void* r, const ZivraClientPrivateSoapInEvent* in, const ZivraClientSoapRequest*)
{
    Rec<AppZcsoapCreateScheduledRoomRecord>(r)->setPin = in->conference.on ? 1 : 0;
    Preset<AppZcsoapCreateScheduledRoomRecord>(r);
}

void FillInviteContent(void* r, const ZivraClientPrivateSoapInEvent* in, const ZivraClientSoapRequest*)
{
    auto* op = Rec<AppZcsoapGetInviteContentRecord>(r);
    ZivraClientSoapCopyField(op->roomId, in->room.roomId);
    // The own room is the portal's default: sent only for another room.
    char self[129] = "";
    const AppLogicServices s = AppLogicServicesGet();
    if (s.getSelfEntityId)
        s.getSelfEntityId(s.context, self, sizeof(self));
    // The comparison is exact. If the logic has no such service, or gives an empty identifier,
    // roomId is sent as it came in.
    if (self[0] && strcmp(self, op->roomId) == 0)
        op->roomId[0] = 0;
    op->result = AppZcsoapResultFailure;
}

void FillJoinIpc(void* r, const ZivraClientPrivateSoapInEvent* in, const ZivraClientSoapRequest*)
{
    auto* op = Rec<AppZcsoapJoinIpcConferenceRecord>(r);
    ZivraClientSoapCopyField(op->localPart, in->joinIpc.localPart);
    ZivraClientSoapCopyField(op->domain, in->joinIpc.domain);
    ZivraClientSoapCopyField(op->roomPin, in->joinIpc.roomPin);
    ZivraClientSoapCopyField(op->referenceNumber, in->joinIpc.referenceNumber);
    op->result = AppZcsoapResultFailure;
}

void FillRoomKey(void* r, const ZivraClientPrivateSoapInEvent* in, const ZivraClientSoapRequest*)
{
    auto* op = Rec<AppZcsoapGetEntityByRoomKeyRecord>(r);
    ZivraClientSoapCopyField(op->roomKey, in->roomKey.roomKey);
    if (!op->roomKey[0])
        KEM_LOG_INFO(AppLogCategory(), "GetEntityByRoomKey is not valid when roomKey is null");
    op->result = AppZcsoapResultFailure;
}

void FillStartRecording(void* r, const ZivraClientPrivateSoapInEvent* in, const ZivraClientSoapRequest*)
{
    auto* op = Rec<AppZcsoapStartRecordingRecord>(r);
    ZivraClientSoapCopyField(op->conferenceId, in->conference.conferenceId);
    ZivraClientSoapCopyField(op->recorderPrefix, in->conference.recorderPrefix);
    op->webcast = in->conference.webcast ? 1 : 0;
    ZivraClientSoapCopyField(op->moderatorPin, in->conference.moderatorPin);
    op->result = AppZcsoapResultFailure;
}

void FillRecordingControl(void* r, const ZivraClientPrivateSoapInEvent* in, const ZivraClientSoapRequest*)
{
    auto* op = Rec<AppZcsoapRecordingControlRecord>(r);
    ZivraClientSoapCopyField(op->conferenceId, in->conference.conferenceId);
    // 0 means that the caller did not name a recorder; RunRecordingControl then finds it out
    // before it sends the control.
    op->recorderId = in->conference.recorderId;
    ZivraClientSoapCopyField(op->moderatorPin, in->conference.moderatorPin);
    op->result = AppZcsoapResultFailure;
}

// Number and name of the guest come from the application logic, not from the request. Without the
// services the number is 0 and the name stays as the record had it.
void FillHand(void* r, const ZivraClientPrivateSoapInEvent* in, const ZivraClientSoapRequest*)
{
    auto* op = Rec<AppZcsoapLectureHandRecord>(r);
    op->raise = in->conference.on;
    const AppLogicServices s = AppLogicServicesGet();
    op->guestId = s.getGuestId ? (uint32_t)s.getGuestId(s.context) : 0;
    if (s.getGuestUserName)
        s.getGuestUserName(s.context, op->userName, sizeof(op->userName));
    op->result = AppZcsoapResultFailure;
}

void FillConferenceAll(void* r, const ZivraClientPrivateSoapInEvent* in, const ZivraClientSoapRequest*)
{
    auto* op = Rec<AppZcsoapConferenceAllRecord>(r);
    ZivraClientSoapCopyField(op->conferenceId, in->conference.conferenceId);
    ZivraClientSoapCopyField(op->moderatorPin, in->conference.moderatorPin);
    op->result = AppZcsoapResultFailure;
}

void FillConferenceAllControl(void* r, const ZivraClientPrivateSoapInEvent* in, const ZivraClientSoapRequest*)
{
    auto* op = Rec<AppZcsoapConferenceAllControlRecord>(r);
    // Taken over without turning it into 0 or 1. For 77 and 79 RunSwitchAll logs this value and
    // BuildSwitch sends it back to the receiver.
    op->mute = in->conference.on;
    ZivraClientSoapCopyField(op->conferenceId, in->conference.conferenceId);
    ZivraClientSoapCopyField(op->moderatorPin, in->conference.moderatorPin);
    op->result = AppZcsoapResultFailure;
}

void FillSilenceSpeaker(void* r, const ZivraClientPrivateSoapInEvent* in, const ZivraClientSoapRequest*)
{
    auto* op = Rec<AppZcsoapSilenceSpeakerRecord>(r);
    ZivraClientSoapCopyField(op->conferenceId, in->conference.conferenceId);
    // 82 and 84 address one participant; 83 and 85 mean all and leave participantId alone. The
    // identifier is a text in the request but a number in the record. It is read as decimal up to
    // the first character that is no digit: "17" and "17a" both give 17, and an empty text gives
    // 0.
    if (in->requestType == 82 || in->requestType == 84)
    {
        char number[129];
        ZivraClientSoapCopyField(number, in->conference.participantId);
        op->participantId = (int32_t)strtoul(number, nullptr, 10);
    }
    op->silenceState = in->conference.on;
    ZivraClientSoapCopyField(op->moderatorPin, in->conference.moderatorPin);
    op->result = AppZcsoapResultFailure;
}

void FillLoginType(void* r, const ZivraClientPrivateSoapInEvent* in, const ZivraClientSoapRequest*)
{
    auto* op = Rec<AppZcsoapLoginTypeRecord>(r);
    ZivraClientSoapCopyField(op->loginAddress, in->loginType.portalAddress);
    op->result = AppZcsoapResultFailure;
}

// For types without input of their own: it presets the result word of R and ignores the other two
// arguments. R has to be the record named in the same row.
template <typename R> void FillPreset(void* r, const ZivraClientPrivateSoapInEvent*, const ZivraClientSoapRequest*)
{
    Preset<R>(r);
}
// Type 4 takes nothing from the input and its payload carries no result word, so there is nothing
// to write.
void FillNothing(void*, const ZivraClientPrivateSoapInEvent*, const ZivraClientSoapRequest*) {}

void FillAuthToken(void* r, const ZivraClientPrivateSoapInEvent* in, const ZivraClientSoapRequest*)
{
    auto* op = Rec<AppZcsoapAuthTokenRecord>(r);
    ZivraClientSoapCopyField(op->eid, in->authToken.endpointId);
    op->result = AppZcsoapResultFailure;
}

void FillEndpointDetails(void* r, const ZivraClientPrivateSoapInEvent* in, const ZivraClientSoapRequest*)
{
    auto* op = Rec<AppZcsoapEndpointDetailsRecord>(r);
    ZivraClientSoapCopyField(op->eid, in->endpointDetails.endpointId);
    op->result = AppZcsoapResultFailure;
}

// Hands on the request as well as the client type, because the sign-in fill takes its values from
// both.
void FillLogIn(void* r, const ZivraClientPrivateSoapInEvent* in, const ZivraClientSoapRequest* request)
{
    ZivraClientSoapFillLogIn(Rec<AppZcsoapLogInOperation>(r), request, in->logIn.clientType);
}

// ---- Common steps --------------------------------------------------------------------------

bool ViaProxy(const Row& row, const ZivraClientSoapFrame& frame)
{
    // Decides whether a failed operation may be tried once more without the proxy. In request
    // class 2 the frame's guestProxy counts, otherwise the shared usage state. Type 54 has both
    // retry bits and can repeat in either case; type 12 has kProxyRetry alone and is not repeated
    // in class 2.
    if (frame.requestClass == 2)
        return (row.flags & kGuestProxyRetry) && frame.guestProxy == 1;
    return (row.flags & kProxyRetry) && ZivraClientSoapGetWebProxyUse() == 1;
}

// Runs the row's operation on the request's record with its texts and retry; its outcome.
uint32_t RunOperation(const Row& row, ZivraClientSoapRequest* request, const AppLogicServices& s,
                      AppZcsoapClient* client, const ZivraClientSoapFrame& frame)
{
    // Both attempts work on this one record, so a second attempt overwrites head and result of the
    // first, and the report shows the last one. A nonzero outcome of whatever kind counts as a
    // failure.
    void* record = request->operationRecord;
    // Has to come before the operation, because it changes the service path and namespace of the
    // client that the operation is about to use.
    if (row.flags & kVersioned)
        ZivraClientSoapUseVersionedService(client, s);
    if (row.texts.start)
        KEM_LOG_INFO(AppLogCategory(), "%s", row.texts.start);
    uint32_t outcome = row.operation(client, record);
    if (outcome == 0 && row.texts.success)
        KEM_LOG_INFO(AppLogCategory(), "%s", row.texts.success);
    if (outcome != 0)
    {
        // Taken through ReadHead because the participant controls keep these words in another
        // order than the other records.
        Head h = ReadHead(record);
        if (row.texts.failure)
            KEM_LOG_ERROR(AppLogCategory(), row.texts.failure, (int)h.pluginResult, (int)h.httpStatus);
        // Type 12 with the usage state at 1, step by step: the first call fails and is logged, the
        // proxy settings are emptied and the same operation runs again. If it now succeeds, the
        // usage state becomes 2, the retryOk line is written and 0 is returned. If not, the second
        // outcome is returned.
        if (ViaProxy(row, frame))
        {
            // Empty texts take the web proxy off this client. It is not put back here, so further
            // operations of the same request on this client go without it too.
            AppZcsoapClientSetWebProxy(client, "", "", "", "");
            outcome = row.operation(client, record);
            // The words read before belong to the first attempt; the log lines below need those of
            // the second.
            h = ReadHead(record);
            if (outcome == 0)
            {
                if (row.texts.success)
                    KEM_LOG_INFO(AppLogCategory(), "%s", row.texts.success);
                // With the state at 2, ViaProxy answers false for later requests outside class 2.
                // Types 54, 55 and 60 carry the bit and leave the state as they found it.
                if (!(row.flags & kKeepProxyState))
                    ZivraClientSoapSetWebProxyUse(2);
                if (row.texts.retryOk)
                    KEM_LOG_INFO(AppLogCategory(), "%s", row.texts.retryOk);
            }
            else if (row.texts.retryFailed && (row.flags & kRetryFailureInfo))
                KEM_LOG_INFO(AppLogCategory(), row.texts.retryFailed, (int)h.pluginResult, (int)h.httpStatus);
            else if (row.texts.retryFailed)
                KEM_LOG_ERROR(AppLogCategory(), row.texts.retryFailed, (int)h.pluginResult, (int)h.httpStatus);
        }
    }
    return outcome;
}

// Builds the payload of the record's type and hands it on by the row's path; toCallerOnly
// gives it to the completion callback alone.
void Report(const Row& row, const ZivraClientSoapRequest* request, const AppLogicServices& s,
            bool toCallerOnly = false)
{
    // The by-name handlers change the record's type (6 to 5, 19 to 18), and the response maker
    // goes by that type. The buffer must therefore be sized from the row of the record's type and
    // not from the row passed in, which is the fallback for the size and still decides the path.
    const Row* own = FindRow((int32_t)ReadHead(request->operationRecord).type);
    const Row& r = own ? *own : row;
    KemAllocator* allocator = KemAllocatorGetDefault();
    void* payload = KemAllocatorAllocate(allocator, r.payloadSize);
    if (!payload)
    {
        KEM_LOG_ERROR(AppLogCategory(), "KemAllocatorAllocate() returned error!");
        return;
    }
    // A size of 0 means that the record's type has no builder. All the branches below are then
    // skipped, nothing is reported, and just the wiping and freeing at the end remain.
    const uint32_t size = ZivraClientPrivateMakeSoapResponse(payload, request->operationRecord);
    if (toCallerOnly)
    {
        if (size)
            ZivraClientSoapReport(request, s, payload, size);
    }
    else if (size && row.path == Path::PortalPrefix && !request->callback)
    {
        // Without a callback the prefix goes out in the public layout, so result and prefix are
        // moved from the private payload into the event's own struct. It is cleared first because
        // it is passed as bytes with its full size, gaps included.
        ZivraClientOutEventPortalPrefix_ out;
        memset(&out, 0, sizeof(out));
        out.result = As<ZivraClientSoapPortalPrefixPayload>(payload)->result;
        ZivraClientSoapCopyField(out.prefix, As<ZivraClientSoapPortalPrefixPayload>(payload)->prefix);
        if (s.outEvent)
            s.outEvent(s.context, ZIVRA_CLIENT_OUT_EVENT_PORTAL_PREFIX, &out, sizeof(out));
    }
    else if (size && row.path == Path::ClientVersion)
    {
        const auto* p = As<ZivraClientSoapClientVersionPayload>(payload);
        ZivraClientOutEventClientVersionOnServer_ out;
        memset(&out, 0, sizeof(out));
        // The public event carries the plug-in result of the head, not a mapped result word. A
        // request without a portal address therefore arrives as 2006, the value RunClientVersion
        // sets.
        out.result = p->head.pluginResult;
        ZivraClientSoapCopyField(out.currentTag, p->currentTag);
        ZivraClientSoapCopy(out.installerUri, sizeof(out.installerUri), p->installerUri);
        if (s.outEvent)
            s.outEvent(s.context, ZIVRA_CLIENT_OUT_EVENT_CLIENT_VERSION_ON_SERVER, &out, sizeof(out));
    }
    else if (size)
        ZivraClientSoapReport(request, s, payload, size);
    // Payloads can hold PINs and access keys, so the bytes are wiped before the block goes back to
    // the allocator. Receivers have the payload for the length of the call and must copy what they
    // want to keep.
    KemMemoryWipe(payload, r.payloadSize);
    KemAllocatorDeallocate(allocator, payload, r.payloadSize);
}

uint32_t Outcome401(uint32_t outcome, const void* record)
{
    return outcome == 401 && ReadHead(record).httpStatus == 401 ? 401 : outcome;
}

// The plain row: operation, then report.
uint32_t RunPlain(const Row& row, ZivraClientSoapRequest* request, const AppLogicServices& s, AppZcsoapClient* client,
                  const ZivraClientSoapFrame& frame)
{
    // The report comes before the return, so handlers that follow up on the outcome, such as
    // RunDirectCall, RunJoin and RunContact, act after the receiver has been told.
    const uint32_t outcome = RunOperation(row, request, s, client, frame);
    Report(row, request, s);
    return outcome;
}

// Dereferences the row without a test, so the type must be in the table. ZivraClientSoapRunType
// has checked that before a handler runs, and the by-name handlers change the type to 5 or 18,
// which both have rows.
const Row& RowOf(const ZivraClientSoapRequest* request) { return *FindRow(request->requestType); }

// ---- Special handling ----------------------------------------------------------------------

// Client version (1) and guest client version (60).
uint32_t RunClientVersion(ZivraClientSoapRequest* request, const AppLogicServices& s, AppZcsoapClient* client,
                          const ZivraClientSoapFrame& frame)
{
    const Row& row = RowOf(request);
    auto* op = Rec<AppZcsoapClientVersionRecord>(request->operationRecord);
    const bool guest = request->requestType == 60;
    uint32_t outcome = AppZcsoapNotSent;
    // An empty address ends the request without a portal call but not silently: the outcome stays
    // AppZcsoapNotSent, the head gets plug-in result 2006, and the common report at the end still
    // goes out.
    if (!op->portalAddress[0])
    {
        KEM_LOG_WARNING(AppLogCategory(), guest ? "No portal address. Client guest version request not sent"
                                                : "No portal address. Client version request not sent");
        op->head.pluginResult = 2006;
    }
    else
    {
        char address[257];
        ZivraClientSoapCopyField(address, op->portalAddress);
        // Points the client at the record's address, which for type 60 can be another portal than
        // the request's own. It has to happen before RunOperation, which sends to whatever portal
        // the client is set to.
        AppZcsoapClientSetPortal(client, address, nullptr, nullptr, nullptr);
        KEM_LOG_INFO(AppLogCategory(), guest ? "Sending guestclient version request (Client type %d)"
                                             : "Sending client version request (Client type %d)",
                     (int)op->clientType);
        outcome = RunOperation(row, request, s, client, frame);
        if (outcome == 0)
        {
            KEM_LOG_INFO(AppLogCategory(),
                         guest ? "Client guest version response with version %s" : "Client version response with version %s",
                         op->currentTag);
            // Stored after an answer and not before, so a failed request leaves the known client
            // type alone. The value is the one FillClientVersion has normalised.
            if (s.setClientType)
                s.setClientType(s.context, op->clientType);
        }
    }
    Report(row, request, s);
    return outcome;
}

// The progress of a running download, reported with state 2; 1 asks to stop.
int ZivraClientSoapDownloadProgress(void* userData, double total, double received)
{
    // Called from inside the transfer with the DownloadOperation as user data. The services are
    // fetched anew because this pointer is all the callback gets. A missing request or logic, or a
    // raised cancel mark, stops the transfer before any report is made.
    auto* d = static_cast<DownloadOperation*>(userData);
    const AppLogicServices s = AppLogicServicesGet();
    if (!d || !d->request || !d->request->logic || (s.getDownloadCancel && s.getDownloadCancel(s.context)))
        return 1;
    d->state = 2;
    // A total of 0 or less, as for a size that is not known, gives 0 instead of a division by
    // zero. 25 received of 200 gives 12.5.
    d->progress = total > 0 ? received * 100.0 / total : 0.0;
    Report(RowOf(d->request), d->request, s);
    return 0;
}

uint32_t RunDownload(ZivraClientSoapRequest* request, const AppLogicServices& s, AppZcsoapClient* client,
                     const ZivraClientSoapFrame&)
{
    const Row& row = RowOf(request);
    auto* d = Rec<DownloadOperation>(request->operationRecord);
    // A cancel is a request of its own. It raises the mark that the progress callback of a running
    // download polls, and it reports nothing itself; the state 4 comes from the download that
    // stops.
    if (d->action == 4)
    {
        if (s.setDownloadCancel)
            s.setDownloadCancel(s.context, true);
        return 0;
    }
    // Lowered before the transfer, so that a cancel left over from an earlier download does not
    // stop this one at once. Lowering it any later could wipe out a cancel meant for this
    // download.
    if (s.setDownloadCancel)
        s.setDownloadCancel(s.context, false);
    // The callback needs the request to build its reports, so the link is set before the operation
    // starts. It is taken back after the final report, when no further progress may be reported.
    d->request = request;
    d->op.progress = &ZivraClientSoapDownloadProgress;
    d->op.progressUserData = d;
    KEM_LOG_INFO(AppLogCategory(), "Starting download of %s", d->op.url);
    uint32_t outcome = AppZcsoapNotSent;
    // Action 6 without an open file is not sent. The outcome stays AppZcsoapNotSent and the
    // branches below turn that into a failed download.
    if (d->action != 6 || d->op.outputFile)
        outcome = row.operation(client, d);
    // Read once and kept, so that the branches below agree even if the mark changes meanwhile. A
    // cancel that arrives when the transfer has just succeeded still counts as a cancel.
    const bool cancelled = s.getDownloadCancel && s.getDownloadCancel(s.context);
    if (outcome == 0 && !cancelled)
    {
        d->state = 3;
        KEM_LOG_INFO(AppLogCategory(), "Sucessfully downloaded %s", d->op.url);
    }
    else if (cancelled)
    {
        d->state = 4;
        // Replaces what the operation left in the head, so a cancelled download reports the same
        // plug-in result wherever the transfer was stopped.
        d->op.head.pluginResult = 42;
        KEM_LOG_INFO(AppLogCategory(), "Downloading cancelled");
    }
    else
    {
        d->state = 5;
        KEM_LOG_ERROR(AppLogCategory(), "Download of %s failed", d->op.url);
    }
    // The file is closed before the final report; one that did not arrive whole is removed.
    if (d->op.outputFile)
    {
        // fclose writes out what the stream still buffers, so a full disk may show up only here. A
        // download that looked complete then becomes state 5, while 4 and 5 stay as they are.
        if (fclose(d->op.outputFile) != 0 && d->state == 3)
        {
            d->state = 5;
            KEM_LOG_ERROR(AppLogCategory(), "Download of %s failed", d->op.url);
        }
        d->op.outputFile = nullptr;
    }
    // Comes after the close and concerns only a file that FillDownload opened itself. A path for
    // which no file was opened is left alone, whatever state the download ended in.
    if (d->created && d->state != 3)
        remove(d->op.filePath);
    // A success reads 100 even when no size was known and the callback could report nothing but 0.
    // After a failure or a cancel the last progress stands.
    d->progress = d->state == 3 ? 100.0 : d->progress;
    Report(row, request, s);
    d->request = nullptr;
    return Outcome401(outcome, d);
}

// One search for the name; the first entity whose display name equals it (ignoring case).
// *more: the portal holds entries beyond those returned.
uint32_t ZivraClientPrivateSoapSearchByDisplayName(AppZcsoapClient* client, const AppZcsoapRecordHead& head,
                                                   const char* name, AppZcsoapEntity* found, bool* matched,
                                                   bool* more, AppZcsoapRecordHead* outHead, uint32_t* result)
{
    // The search record holds a whole page of entities and is released again before the return.
    // matched, more, outHead and result are set on success and failure alike; found is written on
    // a match alone, so the caller has to look at matched first.
    KemAllocator* allocator = KemAllocatorGetDefault();
    auto* search = static_cast<AppZcsoapSearchRecord*>(KemAllocatorAllocate(allocator, sizeof(AppZcsoapSearchRecord)));
    *matched = false;
    *more = false;
    if (!search)
    {
        KEM_LOG_ERROR(AppLogCategory(), "KemAllocatorAllocate() returned error!");
        *result = AppZcsoapResultFailure;
        *outHead = head;
        // Without memory the search is given out as not sent, in the head and in the return value,
        // so the caller needs no separate case for it.
        outHead->pluginResult = AppZcsoapNotSent;
        return AppZcsoapNotSent;
    }
    memset(search, 0, sizeof(*search));
    // The head is copied for its tag, so the inner search runs under the tag of the outer request;
    // type, plug-in result and status are then set anew. start stays 0 from the clearing, so the
    // first page is searched.
    search->head = head;
    search->head.requestType = 12;
    search->head.pluginResult = 0;
    search->head.httpStatus = 200;
    search->limit = 32;
    ZivraClientSoapCopy(search->query, sizeof(search->query), name);
    search->result = AppZcsoapResultFailure;
    KEM_LOG_INFO(AppLogCategory(), "Sending SOAP Search request to get account data from display name");
    const uint32_t outcome = AppZcsoapSearchRequest(client, search);
    if (outcome != 0)
        KEM_LOG_ERROR(AppLogCategory(), "Search Request to get account data from display name failed with error = %d",
                      (int)outcome);
    else
    {
        // The count is cut to the array before the loop. The loop ends at the first match, so of
        // two equal names the one the portal lists first is taken; "Room A" matches "room a" but
        // not "Room A2". more compares the portal's total with what has been seen: 40 in total and
        // 32 returned from start 0 means that the name may still be among the other 8.
        const uint32_t count = search->count < APP_ZCSOAP_MAX_ENTITIES ? search->count : APP_ZCSOAP_MAX_ENTITIES;
        for (uint32_t i = 0; i < count && !*matched; ++i)
            if (strcasecmp(search->entities[i].displayName, name) == 0)
            {
                *found = search->entities[i];
                *matched = true;
            }
        *more = search->total > (uint32_t)search->start + search->count;
    }
    *outHead = search->head;
    *result = search->result;
    KemAllocatorDeallocate(allocator, search, sizeof(*search));
    return outcome;
}

// Tells the logic of a failed direct call by an internal event beside the reported payload. The
// handlers call it after their report, for a call that failed and also when no entity had the
// wanted name.
void PostDirectCallFailed(const AppLogicServices& s)
{
    if (s.sendInternalEvent)
        s.sendInternalEvent(s.context, APP_INTERNALEVENT_DIRECT_CALL_FAILED, nullptr, 0);
}

// Join by display name (6, reported as 5) and direct call by display name (19, as 18).
uint32_t RunByDisplayName(ZivraClientSoapRequest* request, const AppLogicServices& s, AppZcsoapClient* client)
{
    // Two portal calls in a row: a search for the display name, then the join or the call with the
    // entity it found. The search has a record of its own and hands back head, result and entity,
    // while the request's record carries the final answer.
    const bool join = request->requestType == 6;
    // This pointer and the next name the same memory. Just the one that fits the request's type
    // may be used, apart from the head that both records start with.
    auto* joinOp = Rec<AppZcsoapJoinConferenceRecord>(request->operationRecord);
    auto* callOp = Rec<AppZcsoapDirectCallRecord>(request->operationRecord);
    AppZcsoapRecordHead& recordHead = joinOp->head; // both records start with it
    // The records are packed: their result words are written in place, never bound by reference.
    auto setResult = [&](uint32_t v)
    {
        if (join)
            joinOp->result = v;
        else
            callOp->result = v;
    };
    auto getResult = [&] { return join ? joinOp->result : callOp->result; };
    char name[128];
    if (join)
        ZivraClientSoapCopyField(name, joinOp->displayName);
    else
        ZivraClientSoapCopyField(name, callOp->displayName);
    KemAllocator* allocator = KemAllocatorGetDefault();
    // The search frees its own record before it returns, so the found entity needs a block that
    // outlives it. If there is none, the search is skipped and the values set below stand: not
    // sent, with a failure as result.
    auto* entity = static_cast<AppZcsoapEntity*>(KemAllocatorAllocate(allocator, sizeof(AppZcsoapEntity)));
    bool matched = false, more = false;
    AppZcsoapRecordHead head = recordHead;
    head.pluginResult = AppZcsoapNotSent;
    uint32_t searchResult = AppZcsoapResultFailure;
    uint32_t outcome = AppZcsoapNotSent;
    if (entity)
        outcome = ZivraClientPrivateSoapSearchByDisplayName(client, recordHead, name, entity, &matched, &more, &head,
                                                            &searchResult);
    // Only the two outcome words are taken over. The head that comes back has the search's type
    // 12, and copying it whole would turn the answer into a search payload.
    recordHead.pluginResult = head.pluginResult;
    recordHead.httpStatus = head.httpStatus;
    setResult(searchResult);
    // From here on the record is answered as an ordinary join or direct call, so the type in the
    // payload's head and the payload's layout follow these numbers.
    recordHead.requestType = join ? 5 : 18;
    if (outcome != 0)
        KEM_LOG_ERROR(AppLogCategory(),
                      join ? "Search Request sent as part of join conference by name failed with plugin error = %d HTTP "
                             "response code = %d result = %d"
                           : "Search Request sent as part of direct call by name failed with plugin error = %d HTTP "
                             "status code = %d result = %d",
                      (int)head.pluginResult, (int)head.httpStatus, (int)searchResult);
    else if (!matched && more)
        setResult(AppZcsoapResultFailure);
    // A failed search keeps its own result word. After a good search without a match it depends on
    // more: with 40 entries in the portal and 32 seen the result was set to failure, because the
    // name may exist, while with 3 of 3 seen the success word becomes 1011.
    if (!matched)
    {
        // Nothing of that name: a successful search must not read as a successful join.
        if (getResult() == AppZcsoapResultSuccess)
            setResult(1011);
        if (entity)
            KemAllocatorDeallocate(allocator, entity, sizeof(AppZcsoapEntity));
        Report(*FindRow((int32_t)recordHead.requestType), request, s);
        if (!join)
            PostDirectCallFailed(s);
        return 0; // no sign-out step
    }
    // The record still holds the outcome of the search. Result, plug-in result and status go back
    // to their starting values, so that what is reported later comes from the second call.
    setResult(AppZcsoapResultFailure);
    recordHead.pluginResult = 0;
    recordHead.httpStatus = 200;
    uint32_t r;
    if (join)
    {
        // The found identifier goes in as the conference, the key that FillJoin did not fill for
        // type 6.
        ZivraClientSoapCopyField(joinOp->conferenceId, entity->entityId);
        KEM_LOG_INFO(AppLogCategory(), "Sending SOAP Join Conference request with entity ID corresponding to display name");
        r = AppZcsoapJoinConference(client, joinOp);
        if (r != 0)
            KEM_LOG_ERROR(AppLogCategory(), "Join Conference Request failed with plugin error = %d and HTTP status code =%d",
                          (int)recordHead.pluginResult, (int)recordHead.httpStatus);
    }
    else
    {
        ZivraClientSoapCopyField(callOp->entityId, entity->entityId);
        // FillDirectCall sets no entity type for 19, so it is given here: a call by name is sent
        // as a call to a member.
        callOp->entityType = AppZcsoapEntityMember;
        KEM_LOG_INFO(AppLogCategory(), "Sending SOAP direct call request with entity ID corresponding to display name");
        r = AppZcsoapDirectCallRequest(client, callOp);
        if (r != 0)
            KEM_LOG_ERROR(AppLogCategory(), "Join Conference Request failed with plugin error = %d and HTTP status code = %d",
                          (int)recordHead.pluginResult, (int)recordHead.httpStatus);
    }
    // The identifier is in the request's record by now, and nothing below reads the entity.
    KemAllocatorDeallocate(allocator, entity, sizeof(AppZcsoapEntity));
    Report(*FindRow((int32_t)recordHead.requestType), request, s);
    if (!join && r != 0)
        PostDirectCallFailed(s);
    return Outcome401(r, request->operationRecord);
}

uint32_t RunJoinByName(ZivraClientSoapRequest* request, const AppLogicServices& s, AppZcsoapClient* client,
                       const ZivraClientSoapFrame&)
{
    const uint32_t outcome = RunByDisplayName(request, s, client);
    // Makes the request follow its record, so code that looks at it after the handler sees 5. This
    // has to wait until the run is over, because RunByDisplayName tells join from call by the type
    // 6. ZivraClientSoapRunType keeps the row it found before, so its release step is still the
    // one of row 6.
    request->requestType = (int32_t)ReadHead(request->operationRecord).type;
    return outcome;
}
uint32_t RunCallByName(ZivraClientSoapRequest* request, const AppLogicServices& s, AppZcsoapClient* client,
                       const ZivraClientSoapFrame&)
{
    const uint32_t outcome = RunByDisplayName(request, s, client);
    // 19 becomes 18, the type that the record and the reported payload carry already.
    request->requestType = (int32_t)ReadHead(request->operationRecord).type;
    return outcome;
}

// Direct call (18): a failed call is reported to the logic as well.
uint32_t RunDirectCall(ZivraClientSoapRequest* request, const AppLogicServices& s, AppZcsoapClient* client,
                       const ZivraClientSoapFrame& frame)
{
    const uint32_t outcome = RunPlain(RowOf(request), request, s, client, frame);
    if (outcome != 0)
        PostDirectCallFailed(s);
    return Outcome401(outcome, request->operationRecord);
}

// Join (5): a join by extension the portal did not know may mean the prefix changed.
uint32_t RunJoin(ZivraClientSoapRequest* request, const AppLogicServices& s, AppZcsoapClient* client,
                 const ZivraClientSoapFrame& frame)
{
    auto* op = Rec<AppZcsoapJoinConferenceRecord>(request->operationRecord);
    const uint32_t outcome = RunPlain(RowOf(request), request, s, client, frame);
    // Four things must come together: a failed call, the result word 1024, no conference
    // identifier and an extension. A join by identifier says nothing about the prefix and is left
    // out.
    if (outcome != 0 && op->result == 1024 && !op->conferenceId[0] && op->extension[0])
    {
        char prefix[17] = "";
        if (s.getPortalPrefix)
            s.getPortalPrefix(s.context, prefix, sizeof(prefix));
        const size_t n = strnlen(prefix, 16);
        // Asks for a refresh when no prefix is known or when the extension starts with the known
        // one. With prefix "12" the extension "12345" leads to a refresh and "9945" does not.
        // Without a getPortalPrefix service the prefix is empty, which also leads to one.
        if ((n == 0 || strncmp(op->extension, prefix, n) == 0) && s.refreshPortalPrefix)
            s.refreshPortalPrefix(s.context);
    }
    return Outcome401(outcome, op);
}

// Contacts (21, 22): the my-contacts cache follows a success.
uint32_t RunContact(ZivraClientSoapRequest* request, const AppLogicServices& s, AppZcsoapClient* client,
                    const ZivraClientSoapFrame& frame)
{
    auto* op = Rec<AppZcsoapContactRecord>(request->operationRecord);
    const uint32_t outcome = RunPlain(RowOf(request), request, s, client, frame);
    // Goes by the record's result word, not by the outcome. The second argument is 1 for an added
    // contact (21) and 2 for a removed one (22).
    if (op->result == AppZcsoapResultSuccess && s.manageContactsCache)
        s.manageContactsCache(s.context, request->requestType == 21 ? 1 : 2, op->entityId);
    return Outcome401(outcome, op);
}

// The current conference's identifier: the logic's, else asked of the portal (stored then).
// 1000 with the identifier, or the lookup's result word (1001 for an empty answer); a failed
// lookup's head and result are copied into the request's record.
uint32_t ZcSoapGetConferenceId(AppZcsoapClient* client, const AppLogicServices& s, void* record, char* id,
                               uint32_t* recordResult)
{
    // id needs room for 129 bytes. It is emptied first, so that it holds an empty text after a
    // failure and the test below works even when the logic offers no such service.
    id[0] = 0;
    if (s.getConferenceId)
        s.getConferenceId(s.context, id, 129);
    if (id[0])
        return AppZcsoapResultSuccess;
    // A record for this inner request alone, built up from zero with the tag of the outer one. The
    // outer record is touched by WriteHead in the failure branch and nowhere else.
    AppZcsoapGetConferenceIdRecord ask;
    memset(&ask, 0, sizeof(ask));
    ask.head.requestType = 52;
    ask.head.httpStatus = 200;
    ask.head.requestTag = ReadHead(record).tag;
    ask.result = AppZcsoapResultFailure;
    KEM_LOG_INFO(AppLogCategory(), "Sending SOAP request to Get ConferenceID");
    if (AppZcsoapGetConferenceIdRequest(client, &ask) != 0)
    {
        KEM_LOG_ERROR(AppLogCategory(), "Get Conference ID Request failed with plugin error = %d and HTTP status code = %d",
                      (int)ask.head.pluginResult, (int)ask.head.httpStatus);
        // The look-up's outcome becomes that of the outer record, so the report shows why the
        // operation was not sent. The result word goes back through a pointer instead, because its
        // place differs from record to record.
        WriteHead(record, ask.head.pluginResult, ask.head.httpStatus);
        *recordResult = ask.result;
        // A failed call must not return success, since callers take id for valid as soon as they
        // see it and it is still empty here.
        return ask.result == AppZcsoapResultSuccess ? AppZcsoapResultFailure : ask.result;
    }
    // Ends the text by force, so that the test, the log line and the copies below stay inside the
    // array.
    ask.conferenceId[sizeof(ask.conferenceId) - 1] = 0;
    if (!ask.conferenceId[0])
    {
        *recordResult = AppZcsoapResultFailure;
        return AppZcsoapResultFailure;
    }
    // Kept by the logic, so that the next operation on this conference is answered at the top of
    // this function without a portal call.
    if (s.setConferenceId)
        s.setConferenceId(s.context, ask.conferenceId);
    KEM_LOG_INFO(AppLogCategory(), "Conference ID of this conference = %s", ask.conferenceId);
    ZivraClientSoapCopy(id, 129, ask.conferenceId);
    return AppZcsoapResultSuccess;
}

// The operations that act on the current conference when their record names none.
template <typename R, char (R::*Id)[129]>
uint32_t RunOnConference(ZivraClientSoapRequest* request, const AppLogicServices& s, AppZcsoapClient* client,
                         const ZivraClientSoapFrame& frame)
{
    auto* op = Rec<R>(request->operationRecord);
    // Id names the member that has to hold the conference: roomId in a lock record, conferenceId
    // in the others. When the caller filled it, no look-up is made and the request runs as a plain
    // row.
    char* conferenceId = op->*Id;
    const int32_t type = request->requestType;
    if (!conferenceId[0])
    {
        char id[129];
        uint32_t lookup = op->result;
        // Without a conference the operation is not sent. The record already has the look-up's
        // head, and with its result word added it is reported under the request's own type. 0 is
        // returned, so the failed look-up is not passed on as the operation's outcome.
        if (ZcSoapGetConferenceId(client, s, op, id, &lookup) != AppZcsoapResultSuccess)
        {
            op->result = lookup;
            Report(RowOf(request), request, s);
            return 0;
        }
        if (type == 31)
            KEM_LOG_INFO(AppLogCategory(), "Get ConferenceID provided conference id = %s", id);
        ZivraClientSoapCopy(conferenceId, 129, id);
        // Lock, unlock and the types 76 to 80 go to the user service, versioned where the portal
        // has it; 64 and 68 stay with the service the client already has. The service belongs to
        // the client, which the look-up used as well, so it is set after the look-up and before
        // the operation.
        if (type == 29 || type == 31 || (type >= 76 && type <= 80))
        {
            AppZcsoapClientSetService(client, "ZivraPortalUserService");
            ZivraClientSoapUseVersionedService(client, s);
        }
    }
    return Outcome401(RunPlain(RowOf(request), request, s, client, frame), request->operationRecord);
}

uint32_t RunLockByConference(ZivraClientSoapRequest* request, const AppLogicServices& s, AppZcsoapClient* client,
                             const ZivraClientSoapFrame& frame)
{
    return RunOnConference<AppZcsoapLockRoomRecord, &AppZcsoapLockRoomRecord::roomId>(request, s, client, frame);
}
// R must have a member conferenceId of exactly 129 characters. The template parameter of
// RunOnConference fixes that length, so a record with another size fails to compile instead of
// being overrun.
template <typename R>
uint32_t RunConferenceOp(ZivraClientSoapRequest* request, const AppLogicServices& s, AppZcsoapClient* client,
                         const ZivraClientSoapFrame& frame)
{
    return RunOnConference<R, &R::conferenceId>(request, s, client, frame);
}

// Recording control (65 to 67): the recorder is asked of the participants when not given.
uint32_t RunRecordingControl(ZivraClientSoapRequest* request, const AppLogicServices& s, AppZcsoapClient* client,
                             const ZivraClientSoapFrame& frame)
{
    // The control needs a conference and a recorder, and the recorder is asked for by conference,
    // so the order of the two steps is fixed. If either stays unknown, the request is reported and
    // 0 returned without the control being sent.
    auto* op = Rec<AppZcsoapRecordingControlRecord>(request->operationRecord);
    const Row& row = RowOf(request);
    if (!op->conferenceId[0])
    {
        char id[129];
        uint32_t lookup = op->result;
        const uint32_t found = ZcSoapGetConferenceId(client, s, op, id, &lookup);
        // lookup starts as the record's own word and changes only when the look-up fails. After a
        // success this line therefore writes back what was there, the failure preset by
        // FillRecordingControl.
        op->result = lookup;
        if (found != AppZcsoapResultSuccess)
        {
            Report(row, request, s);
            return 0;
        }
        ZivraClientSoapCopy(op->conferenceId, sizeof(op->conferenceId), id);
    }
    // 0 stands for no recorder in the request as well as in the portal's answer, so the same test
    // serves before and after the question.
    if (op->recorderId == 0)
    {
        KemAllocator* allocator = KemAllocatorGetDefault();
        auto* ask = static_cast<AppZcsoapGetParticipantsRecord*>(
            KemAllocatorAllocate(allocator, sizeof(AppZcsoapGetParticipantsRecord)));
        if (ask)
        {
            memset(ask, 0, sizeof(*ask));
            ask->head = op->head;
            // The copied head brings the tag along, and 68 marks the inner record as the recorder
            // question. The limit of 1 is that of FillRecorderQuery, for the same reason.
            ask->head.requestType = 68;
            ZivraClientSoapCopyField(ask->conferenceId, op->conferenceId);
            ask->limit = 1;
            ask->result = AppZcsoapResultFailure;
            KEM_LOG_INFO(AppLogCategory(), "Sending SOAP request to Get recorder ID");
            if (AppZcsoapGetParticipantsRequest(client, ask) != 0)
            {
                KEM_LOG_ERROR(AppLogCategory(), "Get recorder ID Request failed with plugin error = %d and HTTP status code = %d",
                              (int)ask->head.pluginResult, (int)ask->head.httpStatus);
                // The failed question becomes the outcome of the control request itself, so the
                // receiver sees the real cause in the report below.
                op->head.pluginResult = ask->head.pluginResult;
                op->head.httpStatus = ask->head.httpStatus;
                op->result = ask->result;
            }
            else
            {
                op->recorderId = (int32_t)ask->recorderId;
                KEM_LOG_INFO(AppLogCategory(), "Recorder ID of this conference = %d", (int)op->recorderId);
            }
            KemAllocatorDeallocate(allocator, ask, sizeof(*ask));
        }
        // Reached after a failed allocation, after a failed question, and after an answer that
        // names no recorder. In the last case the record still has its preset failure, so a
        // conference without a recording is not reported as a success.
        if (op->recorderId == 0)
        {
            Report(row, request, s);
            return 0;
        }
    }
    KEM_LOG_INFO(AppLogCategory(), "Sending SOAP control (%d) recording", (int)request->requestType);
    return Outcome401(RunPlain(row, request, s, client, frame), op);
}

// Mute or unmute the speaker of one participant or of all (82 to 85).
uint32_t RunSilenceSpeaker(ZivraClientSoapRequest* request, const AppLogicServices& s, AppZcsoapClient* client,
                           const ZivraClientSoapFrame&)
{
    auto* op = Rec<AppZcsoapSilenceSpeakerRecord>(request->operationRecord);
    const int32_t type = request->requestType;
    // Two words make the texts of all four types: 82 gives "Mute speaker", 83 "Mute all speaker",
    // 84 and 85 the same with "Unmute". The formats have no blank of their own around the second
    // word, so its blanks must stay inside these literals.
    const char* verb = type == 82 || type == 83 ? "Mute" : "Unmute";
    const char* all = type == 83 || type == 85 ? " all " : " ";
    if (!op->conferenceId[0])
    {
        char id[129];
        uint32_t lookup = op->result;
        const uint32_t found = ZcSoapGetConferenceId(client, s, op, id, &lookup);
        op->result = lookup;
        if (found != AppZcsoapResultSuccess)
        {
            KEM_LOG_ERROR(AppLogCategory(),
                          "%s%sspeaker request failed due to null conference id with plugin error = %d and HTTP status "
                          "code = %d",
                          verb, all, (int)op->head.pluginResult, (int)op->head.httpStatus);
            return 0;
        }
        ZivraClientSoapCopy(op->conferenceId, sizeof(op->conferenceId), id);
    }
    KEM_LOG_INFO(AppLogCategory(), "Sending SOAP %s%sspeaker request", verb, all);
    // Called straight from the row and not through RunOperation, because these rows have no texts,
    // no versioned service and no retry; the log lines are written here.
    const uint32_t outcome = RowOf(request).operation(client, op);
    if (outcome != 0)
        KEM_LOG_ERROR(AppLogCategory(), "%s%sspeaker request failed with plugin error = %d and HTTP status code = %d", verb,
                      all, (int)op->head.pluginResult, (int)op->head.httpStatus);
    Report(RowOf(request), request, s);
    return Outcome401(outcome, op);
}

// Server audio and video of all (77, 79): the start text names the switch.
uint32_t RunSwitchAll(ZivraClientSoapRequest* request, const AppLogicServices& s, AppZcsoapClient* client,
                      const ZivraClientSoapFrame& frame)
{
    auto* op = Rec<AppZcsoapConferenceAllControlRecord>(request->operationRecord);
    // Written here because RunOperation prints a start text without arguments and this one needs
    // the switch position. The rows 77 and 79 have a null start text for that reason, so the line
    // does not appear twice.
    KEM_LOG_INFO(AppLogCategory(),
                 request->requestType == 77 ? "Sending SOAP request to control(%d) audio server all participants"
                                            : "Sending SOAP request to control(%d) privacy server all participants",
                 (int)op->mute);
    return RunConferenceOp<AppZcsoapConferenceAllControlRecord>(request, s, client, frame);
}

// Portal features (54, 55): 55 is asked as 54 and reported as 55; the list is kept.
uint32_t RunPortalFeatures(ZivraClientSoapRequest* request, const AppLogicServices& s, AppZcsoapClient* client,
                           const ZivraClientSoapFrame& frame)
{
    auto* op = Rec<AppZcsoapPortalFeaturesRecord>(request->operationRecord);
    const uint32_t outcome = RunOperation(RowOf(request), request, s, client, frame);
    uint32_t count = op->featureCount;
    // The count matters after a success alone, as it is not used otherwise. It is cut because it
    // bounds the copy into the two arrays below; the record keeps its own number, and
    // BuildFeatures makes the same cut again for the payload.
    if (outcome == 0 && count > APP_ZCSOAP_MAX_FEATURES)
    {
        KEM_LOG_ERROR(AppLogCategory(), "GetPortalFeatures has too many features %d", (int)count);
        count = APP_ZCSOAP_MAX_FEATURES;
    }
    // An anonymous answer (55) is reported like the other but not stored, so the list the logic
    // keeps stays as it was.
    if (outcome == 0 && request->requestType != ZivraClientSoapPortalFeaturesAnonymous && s.setPortalFeatures)
    {
        uint32_t numbers[APP_ZCSOAP_MAX_FEATURES];
        uint8_t enabled[APP_ZCSOAP_MAX_FEATURES];
        for (uint32_t i = 0; i < count; ++i)
        {
            numbers[i] = op->features[i].feature;
            enabled[i] = op->features[i].enabled;
        }
        // The flag tells the logic whether the list came from the guest service, read off the
        // client's service path. A search inside the path finds the name behind a version prefix
        // too. The numbers are stored as the portal gave them, before BuildFeatures replaces
        // unknown ones in the payload.
        s.setPortalFeatures(s.context, strstr(client->servicePath, "ZivraPortalGuestService") != nullptr, count,
                            numbers, enabled);
    }
    Report(RowOf(request), request, s);
    return Outcome401(outcome, op);
}

// Portal prefix (70): a failure never reads as success.
uint32_t RunPortalPrefix(ZivraClientSoapRequest* request, const AppLogicServices& s, AppZcsoapClient* client,
                         const ZivraClientSoapFrame& frame)
{
    auto* op = Rec<AppZcsoapPortalPrefixRecord>(request->operationRecord);
    const uint32_t outcome = RunOperation(RowOf(request), request, s, client, frame);
    if (outcome != 0)
    {
        // The corrections build on one another. A failed call that claims success and has HTTP
        // status 500 first becomes a failure here and then 500 further down; with status 404 it
        // stays a failure. Swapping the two steps would leave the first case at plain failure.
        if (op->result == AppZcsoapResultSuccess)
            op->result = AppZcsoapResultFailure;
        if (op->faultKind == 0)
            op->faultKind = 3;
        if (op->head.httpStatus == 500 && op->result == AppZcsoapResultFailure)
            op->result = 500;
    }
    Report(RowOf(request), request, s);
    return Outcome401(outcome, op);
}

// Login type (81): follows an accepted redirect, and asks once more for an address typed
// without a scheme (asked over https: no plain-http wait for a bare host).
uint32_t RunLoginType(ZivraClientSoapRequest* request, const AppLogicServices& s, AppZcsoapClient* client,
                      const ZivraClientSoapFrame&)
{
    auto* op = Rec<AppZcsoapLoginTypeRecord>(request->operationRecord);
    char address[257];
    ZivraClientSoapCopyField(address, op->loginAddress);
    bool schemeless = ZivraClientSoapAddHttpsScheme(address, sizeof(address));
    bool sameAgain = schemeless; // the one more attempt of a schemeless address
    uint32_t outcome = AppZcsoapNotSent;
    // At most eight requests, so portals that redirect to one another cannot keep the loop going.
    // A success leaves at once. What leads to a further round is an accepted redirect, a switch
    // after a time-out, or the single repeat.
    for (int attempt = 0; attempt < 8; ++attempt)
    {
        // Set anew in each round, because a redirect or a switch changes the address. The record
        // gets the same text, so the payload later names the portal that was asked last.
        AppZcsoapClientSetPortal(client, address, "ZivraPortalGeneralService", "", "");
        ZivraClientSoapCopy(op->loginAddress, sizeof(op->loginAddress), address);
        // Reset before each request, so that a value left by a failed round does not carry over
        // into the next.
        op->loginType = 1;
        KEM_LOG_INFO(AppLogCategory(), attempt % 2 ? "Sending secure SOAP get Login type request"
                                                   : "Sending SOAP get Login type request");
        outcome = AppZcsoapLoginTypeRequest(client, op);
        if (outcome == 0)
            break;
        KEM_LOG_ERROR(AppLogCategory(), "Login type request failed with plugin error = %d and HTTP status code = %d",
                      (int)op->head.pluginResult, (int)op->head.httpStatus);
        const uint32_t status = op->head.httpStatus;
        // A missing target, or one that ZivraClientSoapAcceptHttpsRedirect does not accept for the
        // current address, ends the loop with the outcome of this round. The new address is built
        // in a buffer of its own, because the current one is still needed as input.
        if (status == 301 || status == 302)
        {
            char next[257];
            if (!op->redirectUrl[0] || !ZivraClientSoapAcceptHttpsRedirect(address, op->redirectUrl, next, sizeof(next)))
                break;
            ZivraClientSoapCopy(address, sizeof(address), next);
            continue;
        }
        // The time-out may show in the HTTP status or in the outcome. It earns another round only
        // for an address typed without a scheme, and clearing schemeless limits that to once.
        if (status == 408 || outcome == 408)
        {
            if (!schemeless || !ZivraClientSoapSwitchToHttps(address, sizeof(address)))
                break;
            schemeless = false;
            continue;
        }
        // Other failures get one repeat at the same address, and only if it was typed without a
        // scheme. A bare host that answers 503 twice is asked in round 0, loses sameAgain, is
        // asked again in round 1 and then leaves the loop.
        if (!sameAgain)
            break;
        sameAgain = false;
    }
    // Only a portal that answered says how to sign in: a failed look-up (an address still being
    // typed, a portal down) leaves the type an earlier answer gave.
    if (s.setLoginType && outcome == 0)
        s.setLoginType(s.context, op->loginType);
    Report(RowOf(request), request, s);
    return Outcome401(outcome, op);
}

// Raise or lower the hand (71).
uint32_t OperationHand(AppZcsoapClient* client, void* record)
{
    auto* op = Rec<AppZcsoapLectureHandRecord>(record);
    // Exactly 1 raises the hand; 0 and all other values lower it.
    return op->raise == 1 ? AppZcsoapLectureRaiseHand(client, op) : AppZcsoapLectureUnraiseHand(client, op);
}

// Browser-based link (11): the operation sends nothing and fails.
uint32_t OperationBrowserLink(AppZcsoapClient* client, void* record)
{
    auto* op = Rec<ZivraClientSoapBrowserLinkOperation>(record);
    return AppZcsoapBrowserBasedLinkEndpoint(client, &op->link, op->link.head.httpStatus);
}
// The generic BuildResult does not fit here, because the result word lies in the inner link
// record. BuildLogout exists for the same reason.
void BuildBrowserLink(void* p, const void* r)
{
    As<ZivraClientSoapResultPayload>(p)->result = Mapped(static_cast<const ZivraClientSoapBrowserLinkOperation*>(r)->link.result);
}

void BuildLogout(void* p, const void* r)
{
    As<ZivraClientSoapResultPayload>(p)->result = Mapped(static_cast<const ZivraClientSoapLogoutOperation*>(r)->op.result);
}

// Passes on the inner record alone; the token and the user name that FillLogout placed beside it
// are not part of the portal call.
uint32_t OperationLogout(AppZcsoapClient* client, void* record)
{
    return AppZcsoapLogoutRequest(client, &Rec<ZivraClientSoapLogoutOperation>(record)->op);
}

// The sign-in road's own handlers.
uint32_t RunLogIn(ZivraClientSoapRequest* request, const AppLogicServices& s, AppZcsoapClient* client,
                  const ZivraClientSoapFrame&)
{
    // The sign-in makes its own reports, and 0 goes back whatever came of it, even after a 401.
    ZivraClientSoapRunLogIn(request, s, client);
    return 0;
}
uint32_t RunAuthToken(ZivraClientSoapRequest* request, const AppLogicServices& s, AppZcsoapClient* client,
                      const ZivraClientSoapFrame&)
{
    ZivraClientSoapRunAuthToken(request, s, client);
    // The outcome is taken from the HTTP status left in the record: a 401 goes back to the caller,
    // and any other failure counts as 0. The relink and endpoint handlers do the same.
    return ReadHead(request->operationRecord).httpStatus == 401 ? 401 : 0;
}
uint32_t RunRelink(ZivraClientSoapRequest* request, const AppLogicServices& s, AppZcsoapClient* client,
                   const ZivraClientSoapFrame&)
{
    ZivraClientSoapRunRelink(request, s, client);
    return ReadHead(request->operationRecord).httpStatus == 401 ? 401 : 0;
}
// The guest road and the room link report on their own and never sign the user out.
uint32_t RunGuestLogIn(ZivraClientSoapRequest* request, const AppLogicServices& s, AppZcsoapClient* client,
                       const ZivraClientSoapFrame& frame)
{
    // Of the frame, the guest sign-in gets just a yes or no: whether guestProxy is exactly 1, the
    // test that ViaProxy uses too.
    ZivraClientSoapRunGuestLogIn(request, s, client, frame.guestProxy == 1);
    return 0;
}
uint32_t RunRoomLink(ZivraClientSoapRequest* request, const AppLogicServices& s, AppZcsoapClient* client,
                     const ZivraClientSoapFrame&)
{
    ZivraClientSoapRunRoomLink(request, s, client);
    return 0;
}
uint32_t RunEndpointDetails(ZivraClientSoapRequest* request, const AppLogicServices& s, AppZcsoapClient* client,
                            const ZivraClientSoapFrame& frame)
{
    ZivraClientSoapRunEndpointDetails(request, s, client, frame.requestClass == 1);
    return ReadHead(request->operationRecord).httpStatus == 401 ? 401 : 0;
}


// ---- The table -----------------------------------------------------------------------------

#define RECORD(R) sizeof(R)
// Shortens the address of the typed adapter. Both arguments must be plain names, since a comma
// inside a template argument would split it for the preprocessor. Operations with the third
// parameter spell out CallStatus instead.
#define OP(R, F) &Call<R, F>
#define NO_TEXTS {nullptr, nullptr, nullptr, nullptr, nullptr}
// For rows that never retry without the web proxy: the three later texts are null and RunOperation
// leaves those lines out. start may be null as well, as in rows 36 and 75.
#define TEXTS(start, failure) {start, failure, nullptr, nullptr, nullptr}

// This text and the failure texts below are passed to the logger as format strings by
// RunOperation, with plug-in result and HTTP status as two ints. A change to the number, order or
// kind of their placeholders has to be matched there.
const char* const kJoinFailure = "Join Conference Request failed with plugin error = %d and HTTP response code = %d";
const char* const kSearchStart = "Sending SOAP Search request";
const char* const kSearchFailure = "Search Request failed with plugin error = %d and HTTP status code = %d";
const char* const kContactsStart = "Sending SOAP Search My Contacts request";
const char* const kContactsFailure = "Search My Contacts Request failed with plugin error = %d and HTTP status code = %d";
const char* const kLockFailure = "Lock Room Request failed with plugin error = %d and HTTP status code = %d";
const char* const kUnlockFailure = "Unlock Room Request failed with plugin error = %d and HTTP status code = %d";
const char* const kParticipantsFailure = "Get Participants Request failed with plugin error = %d and HTTP status code = %d";
const char* const kFeaturesFailure = "GetPortalFeatures Request failed with plugin error = %d and HTTP status code = %d";

// The rows with a web-proxy retry need the two retry texts as well. A null at the end means that a
// success is not logged by itself.
const Texts kSearchTexts = {kSearchStart, kSearchFailure, "Search Request failed using web proxy and successful without web-proxy",
                            "Search Request failed without web proxy with plugin error = %d and HTTP status code = %d",
                            nullptr};
const Texts kContactsTexts = {kContactsStart, kContactsFailure,
                              "Search my contacts failed using web proxy and successful without web-proxy",
                              "Search My Contacts Request failed with no web proxy plugin error = %d and HTTP status code = %d",
                              nullptr};
// The same failure text serves both attempts, so two such lines for one request are the try
// through the proxy followed by the direct one.
const Texts kFeaturesTexts = {"Sending SOAP GetPortalFeatures request", kFeaturesFailure,
                              "GetPortalFeatures request faied using WebProxy and successful without webProxy",
                              kFeaturesFailure, nullptr};

using Search = AppZcsoapSearchRecord;
using Room = AppZcsoapRoomRecord;
using RoomPin = AppZcsoapRoomPinRecord;
using Lock = AppZcsoapLockRoomRecord;
using Control = AppZcsoapParticipantControlRecord;
using All = AppZcsoapConferenceAllRecord;
using AllControl = AppZcsoapConferenceAllControlRecord;
using Recording = AppZcsoapRecordingControlRecord;
using Silence = AppZcsoapSilenceSpeakerRecord;

// A row ties together things the compiler cannot check against each other: the record behind
// recordSize, fill, operation and build must be the same, and payloadSize must fit build. Rows
// with a null builder and size 0 have Path::Own, and their handlers report themselves. Types 3,
// 14, 34 and 39 have no row; 14 is served by row 13.
const Row kRows[] = {
    {1, RECORD(AppZcsoapClientVersionRecord), &FillClientVersion,
     &CallStatus<AppZcsoapClientVersionRecord, AppZcsoapGetClientVersion>,
     {nullptr, "Client version request failed with plugin error %d, HTTP response code %d",
      "Request version failed using web proxy and successful without web-proxy",
      "Request version failed using web proxy and with no web proxy.", nullptr},
     kProxyRetry | kRetryFailureInfo, &BuildClientVersion, sizeof(ZivraClientSoapClientVersionPayload), Path::Private,
     &RunClientVersion, nullptr},
    {2, RECORD(DownloadOperation), &FillDownload, &CallStatus<AppZcsoapFileDownloadRecord, AppZcsoapGetFileDownload>,
     NO_TEXTS, 0, &BuildDownload, sizeof(ZivraClientSoapDownloadPayload), Path::Private, &RunDownload, nullptr},
    {4, RECORD(AppZcsoapBrowserAccessKeyRecord), &FillNothing,
     &CallStatus<AppZcsoapBrowserAccessKeyRecord, AppZcsoapGetBrowserAccessKey>,
     {"Sending Browser Access Key request",
      "Browser Access Key request failed with plugin error %d, HTTP response code %d",
      "Browser Access Key Request failed using web proxy and successful without web-proxy",
      "Browser Access Key Request failed without web proxy with plugin error = %d and HTTP status code = %d",
      "Browser Access Key response received"},
     kProxyRetry, &BuildAccessKey, sizeof(ZivraClientSoapAccessKeyPayload), Path::Private, nullptr, nullptr},
    {5, RECORD(AppZcsoapJoinConferenceRecord), &FillJoin, OP(AppZcsoapJoinConferenceRecord, AppZcsoapJoinConference),
     TEXTS("Sending SOAP Join Conference request", kJoinFailure), kVersioned, &BuildJoin<AppZcsoapJoinConferenceRecord>,
     sizeof(ZivraClientSoapJoinPayload), Path::Private, &RunJoin, nullptr},
    {6, RECORD(AppZcsoapJoinConferenceRecord), &FillJoin, OP(AppZcsoapJoinConferenceRecord, AppZcsoapJoinConference),
     NO_TEXTS, kVersioned, &BuildJoin<AppZcsoapJoinConferenceRecord>, sizeof(ZivraClientSoapJoinPayload), Path::Private,
     &RunJoinByName, nullptr},
    {7, RECORD(AppZcsoapStartMyConferenceRecord), &FillStartMyConference,
     OP(AppZcsoapStartMyConferenceRecord, AppZcsoapStartMyConference),
     {"Sending start My Conference request",
      "start My Conference request failed with plugin error %d, HTTP response code %d",
      "start My Conference Request failed using web proxy and successful without web-proxy",
      "start My Conference Request failed without web proxy with plugin error = %d and HTTP status code = %d",
      "Start My Conference response received"},
     kProxyRetry, &BuildResult<AppZcsoapStartMyConferenceRecord>, sizeof(ZivraClientSoapResultPayload), Path::Private,
     nullptr, nullptr},
    {8, RECORD(AppZcsoapLogInOperation), &FillLogIn, nullptr, NO_TEXTS, 0, nullptr, 0, Path::Own, &RunLogIn, nullptr},
    {9, RECORD(ZivraClientSoapLogoutOperation), &FillLogout, &OperationLogout,
     TEXTS("Sending SOAP Logout request", "Logout Request failed with plugin error = %d and HTTP status code = %d"), 0,
     &BuildLogout, sizeof(ZivraClientSoapResultPayload), Path::Private, nullptr, nullptr},
    {10, RECORD(AppZcsoapLinkEndpointRecord), &FillPreset<AppZcsoapLinkEndpointRecord>, nullptr, NO_TEXTS, 0, nullptr,
     0, Path::Own, &RunRelink, nullptr},
    {11, RECORD(ZivraClientSoapBrowserLinkOperation), &FillBrowserLink, &OperationBrowserLink,
     TEXTS("Sending SOAP browser based link endpoint request",
           "browser based link endpoint Request failed with plugin error = %d and HTTP status code = %d"),
     kVersioned, &BuildBrowserLink, sizeof(ZivraClientSoapResultPayload), Path::Private, nullptr, nullptr},
    {12, RECORD(Search), &FillSearch, OP(Search, AppZcsoapSearchRequest), kSearchTexts, kVersioned | kProxyRetry,
     &BuildSearch, sizeof(ZivraClientSoapSearchPayload), Path::Private, nullptr, nullptr},
    {13, RECORD(AppZcsoapSearchByEntityIdRecord), &FillSearchByEntityId,
     OP(AppZcsoapSearchByEntityIdRecord, AppZcsoapSearchByEntityIdRequest),
     TEXTS("Sending SOAP Search by Entity ID request",
           "Search by Entity ID Request failed with plugin error = %d and HTTP status code = %d"),
     kVersioned, &BuildSearchByEntityId, sizeof(ZivraClientSoapSearchPayload), Path::Private, nullptr, nullptr},
    {15, RECORD(AppZcsoapGetEntityByEntityIdRecord), &FillEntityByEntityId,
     OP(AppZcsoapGetEntityByEntityIdRecord, AppZcsoapGetEntityByEntityIdRequest),
     TEXTS("Sending SOAP Get Entity by Entity ID request",
           "Get Entity by Entity ID Request failed with plugin error = %d and HTTP status code = %d"),
     kVersioned, &BuildEntityByEntityId, sizeof(ZivraClientSoapSearchPayload), Path::Private, nullptr, nullptr},
    {16, RECORD(Search), &FillSearch, OP(Search, AppZcsoapSearchMyContactsRequest), kContactsTexts,
     kVersioned | kProxyRetry, &BuildSearch, sizeof(ZivraClientSoapSearchPayload), Path::Private, nullptr, nullptr},
    {17, RECORD(Search), &FillSearch, OP(Search, AppZcsoapSearchMyContactsRequest), kContactsTexts,
     kVersioned | kProxyRetry, &BuildSearch, sizeof(ZivraClientSoapSearchPayload), Path::Private, nullptr, nullptr},
    {18, RECORD(AppZcsoapDirectCallRecord), &FillDirectCall, OP(AppZcsoapDirectCallRecord, AppZcsoapDirectCallRequest),
     TEXTS("Sending SOAP Direct Call request", "Direct Call Request failed with plugin error = %d and HTTP status code = %d"),
     0, &BuildResult<AppZcsoapDirectCallRecord>, sizeof(ZivraClientSoapResultPayload), Path::Private, &RunDirectCall,
     nullptr},
    {19, RECORD(AppZcsoapDirectCallRecord), &FillDirectCall, OP(AppZcsoapDirectCallRecord, AppZcsoapDirectCallRequest),
     NO_TEXTS, 0, &BuildResult<AppZcsoapDirectCallRecord>, sizeof(ZivraClientSoapResultPayload), Path::Private,
     &RunCallByName, nullptr},
    {20, RECORD(AppZcsoapMyAccountRecord), &FillPreset<AppZcsoapMyAccountRecord>,
     OP(AppZcsoapMyAccountRecord, AppZcsoapMyAccountRequest),
     {"Sending SOAP My Account request", "My account Request failed with plugin error = %d and HTTP status code = %d",
      "My account Request failed using web proxy and successful without web-proxy",
      "My account Request failed with no web proxy plugin error = %d and HTTP status code = %d",
      "Received successful respoinse to My Account request"},
     kVersioned | kProxyRetry, &BuildMyAccount, sizeof(ZivraClientSoapEntityPayload), Path::Private, nullptr, nullptr},
    {21, RECORD(AppZcsoapContactRecord), &FillContact, OP(AppZcsoapContactRecord, AppZcsoapAddToMyContactsRequest),
     TEXTS("Sending SOAP Add to My Contacts request",
           "Add to My Contacts Request failed with plugin error = %d and HTTP status code = %d"),
     0, &BuildResult<AppZcsoapContactRecord>, sizeof(ZivraClientSoapResultPayload), Path::Private, &RunContact, nullptr},
    {22, RECORD(AppZcsoapContactRecord), &FillContact, OP(AppZcsoapContactRecord, AppZcsoapRemoveFromMyContactsRequest),
     TEXTS("Sending SOAP Remove from My Contacts request",
           "Remove from My Contacts Request failed with plugin error = %d and HTTP status code = %d"),
     0, &BuildResult<AppZcsoapContactRecord>, sizeof(ZivraClientSoapResultPayload), Path::Private, &RunContact, nullptr},
    {23, RECORD(AppZcsoapInviteToConferenceRecord), &FillInvite,
     OP(AppZcsoapInviteToConferenceRecord, AppZcsoapInviteToConferenceRequest),
     TEXTS("Sending SOAP invite to conference request",
           "Invite to conference Request failed with plugin error = %d and HTTP status code = %d"),
     kVersioned, &BuildResult<AppZcsoapInviteToConferenceRecord>, sizeof(ZivraClientSoapResultPayload), Path::Private,
     nullptr, nullptr},
    {24, RECORD(AppZcsoapGetParticipantsRecord), &FillParticipants,
     OP(AppZcsoapGetParticipantsRecord, AppZcsoapGetParticipantsRequest),
     TEXTS("Sending SOAP Get Participants request", kParticipantsFailure), 0, &BuildParticipants,
     sizeof(ZivraClientSoapParticipantsPayload), Path::Private, nullptr, nullptr},
    {25, RECORD(AppZcsoapCreateRoomRecord), &FillCreateRoom, OP(AppZcsoapCreateRoomRecord, AppZcsoapCreateRoomRequest),
     TEXTS("Sending SOAP Create Room request", "Create Room Request failed with plugin error = %d and HTTP status code = %d"),
     0, &BuildCreateRoom, sizeof(ZivraClientSoapEntityPayload), Path::Private, nullptr, nullptr},
    {26, RECORD(Room), &FillRoom, OP(Room, AppZcsoapDeleteRoomRequest),
     TEXTS("Sending SOAP Delete Room request", "Delete Room Request failed with plugin error = %d and HTTP status code = %d"),
     0, &BuildResult<Room>, sizeof(ZivraClientSoapResultPayload), Path::Private, nullptr, nullptr},
    {27, RECORD(RoomPin), &FillRoomPin, OP(RoomPin, AppZcsoapCreateRoomPinRequest),
     TEXTS("Sending SOAP Create Room PIN request",
           "Create Room PIN Request failed with plugin error = %d and HTTP status code = %d"),
     0, &BuildResult<RoomPin>, sizeof(ZivraClientSoapResultPayload), Path::Private, nullptr, nullptr},
    {28, RECORD(Room), &FillRoom, OP(Room, AppZcsoapRemoveRoomPinRequest),
     TEXTS("Sending SOAP Remove Room PIN request",
           "Remove Room PIN Request failed with plugin error = %d and HTTP status code = %d"),
     0, &BuildResult<Room>, sizeof(ZivraClientSoapResultPayload), Path::Private, nullptr, nullptr},
    {29, RECORD(Lock), &FillLock, OP(Lock, AppZcsoapLockRoomRequest), TEXTS("Sending SOAP request to lock room", kLockFailure),
     0, &BuildCombined<Lock>, sizeof(ZivraClientSoapResultPayload), Path::Private, &RunLockByConference, nullptr},
    {30, RECORD(Lock), &FillLock, OP(Lock, AppZcsoapLockRoomRequest), TEXTS("Sending SOAP Lock Room request", kLockFailure),
     0, &BuildCombined<Lock>, sizeof(ZivraClientSoapResultPayload), Path::Private, nullptr, nullptr},
    {31, RECORD(Lock), &FillLock, OP(Lock, AppZcsoapUnlockRoomRequest),
     TEXTS("Sending SOAP request to unlock room", kUnlockFailure), 0, &BuildCombined<Lock>,
     sizeof(ZivraClientSoapResultPayload), Path::Private, &RunLockByConference, nullptr},
    {32, RECORD(Lock), &FillLock, OP(Lock, AppZcsoapUnlockRoomRequest), TEXTS("Sending SOAP Unlock Room request", kUnlockFailure),
     0, &BuildCombined<Lock>, sizeof(ZivraClientSoapResultPayload), Path::Private, nullptr, nullptr},
    {33, RECORD(AppZcsoapDropParticipantRecord), &FillDrop,
     OP(AppZcsoapDropParticipantRecord, AppZcsoapDropParticipantRequest),
     TEXTS("Sending SOAP drop participant from conference request",
           "Drop participant from conference Request failed with plugin error = %d and HTTP status code = %d"),
     0, &BuildResult<AppZcsoapDropParticipantRecord>, sizeof(ZivraClientSoapResultPayload), Path::Private, nullptr,
     nullptr},
    {35, RECORD(Control), &FillParticipantControl, OP(Control, AppZcsoapMuteAudioRequest),
     TEXTS("Sending SOAP Mute Audio request", "Mute Audio Request failed with plugin error = %d and HTTP status code = %d"),
     0, &BuildResult<Control>, sizeof(ZivraClientSoapResultPayload), Path::Private, nullptr, nullptr},
    {36, RECORD(Control), &FillParticipantControl, OP(Control, AppZcsoapUnmuteAudioRequest),
     TEXTS(nullptr, "Unmute Audio Request failed with plugin error = %d and HTTP status code = %d"), 0,
     &BuildResult<Control>, sizeof(ZivraClientSoapResultPayload), Path::Private, nullptr, nullptr},
    {37, RECORD(Control), &FillParticipantControl, OP(Control, AppZcsoapStartVideoRequest),
     TEXTS("Sending SOAP Start Video request", "Start Video Request failed with plugin error = %d and HTTP status code = %d"),
     0, &BuildResult<Control>, sizeof(ZivraClientSoapResultPayload), Path::Private, nullptr, nullptr},
    {38, RECORD(Control), &FillParticipantControl, OP(Control, AppZcsoapStopVideoRequest),
     TEXTS("Sending SOAP Stop Video request", "Stop Video Request failed with plugin error = %d and HTTP status code = %d"),
     0, &BuildResult<Control>, sizeof(ZivraClientSoapResultPayload), Path::Private, nullptr, nullptr},
    {40, RECORD(Room), &FillRoom, OP(Room, AppZcsoapCreateRoomUrlRequest),
     TEXTS("Sending SOAP Create Room Url request",
           "Create Room Url Request failed with plugin error = %d and HTTP status code = %d"),
     0, &BuildResult<Room>, sizeof(ZivraClientSoapResultPayload), Path::Private, nullptr, nullptr},
    {41, RECORD(Room), &FillRoom, OP(Room, AppZcsoapRemoveRoomUrlRequest),
     TEXTS("Sending SOAP Remove Room Url request",
           "Remove Room Url Request failed with plugin error = %d and HTTP status code = %d"),
     0, &BuildResult<Room>, sizeof(ZivraClientSoapResultPayload), Path::Private, nullptr, nullptr},
    {42, RECORD(AppZcsoapUpdatePasswordRecord), &FillPassword,
     OP(AppZcsoapUpdatePasswordRecord, AppZcsoapUpdatePasswordRequest),
     TEXTS("Sending SOAP Update password request",
           "Update password Request failed with plugin error = %d and HTTP status code = %d"),
     0, &BuildResult<AppZcsoapUpdatePasswordRecord>, sizeof(ZivraClientSoapResultPayload), Path::Private, nullptr,
     nullptr},
    {43, RECORD(Room), &FillRoom, OP(Room, AppZcsoapCreateWebcastUrlRequest),
     TEXTS("Sending SOAP Create Webcast Url request",
           "Create Webcast Url Request failed with plugin error = %d and HTTP status code = %d"),
     0, &BuildResult<Room>, sizeof(ZivraClientSoapResultPayload), Path::Private, nullptr, nullptr},
    {44, RECORD(Room), &FillRoom, OP(Room, AppZcsoapRemoveWebcastUrlRequest),
     TEXTS("Sending SOAP Remove Webcast Url request",
           "Remove Webcast Url Request failed with plugin error = %d and HTTP status code = %d"),
     0, &BuildResult<Room>, sizeof(ZivraClientSoapResultPayload), Path::Private, nullptr, nullptr},
    {45, RECORD(AppZcsoapGetWebcastUrlRecord), &FillWebcastUrl,
     OP(AppZcsoapGetWebcastUrlRecord, AppZcsoapGetWebcastUrlRequest),
     TEXTS("Sending SOAP Get Webcast Url request",
           "Get Webcast Url Request failed with plugin error = %d and HTTP status code = %d"),
     0, &BuildWebcastUrl, sizeof(ZivraClientSoapAddressPinPayload), Path::Private, nullptr, &ReleaseWebcastUrl},
    {46, RECORD(RoomPin), &FillRoomPin, OP(RoomPin, AppZcsoapCreateWebcastPinRequest),
     TEXTS("Sending SOAP Create Webcast Pin request",
           "Create Webcast Pin Request failed with plugin error = %d and HTTP status code = %d"),
     0, &BuildResult<RoomPin>, sizeof(ZivraClientSoapResultPayload), Path::Private, nullptr, nullptr},
    {47, RECORD(Room), &FillRoom, OP(Room, AppZcsoapRemoveWebcastPinRequest),
     TEXTS("Sending SOAP Remove Webcast Pin request",
           "Remove Webcast Pin Request failed with plugin error = %d and HTTP status code = %d"),
     0, &BuildResult<Room>, sizeof(ZivraClientSoapResultPayload), Path::Private, nullptr, nullptr},
    {48, RECORD(RoomPin), &FillRoomPin, OP(RoomPin, AppZcsoapCreateModeratorPinRequest),
     TEXTS("Sending SOAP Create Moderator Pin request",
           "Create Moderator Pin Request failed with plugin error = %d and HTTP status code = %d"),
     0, &BuildResult<RoomPin>, sizeof(ZivraClientSoapResultPayload), Path::Private, nullptr, nullptr},
    {49, RECORD(Room), &FillRoom, OP(Room, AppZcsoapRemoveModeratorPinRequest),
     TEXTS("Sending SOAP Remove Moderator Pin request",
           "Remove Moderator Pin Request failed with plugin error = %d and HTTP status code = %d"),
     0, &BuildResult<Room>, sizeof(ZivraClientSoapResultPayload), Path::Private, nullptr, nullptr},
    {50, RECORD(AppZcsoapCreateScheduledRoomRecord), &FillScheduledRoom,
     OP(AppZcsoapCreateScheduledRoomRecord, AppZcsoapCreateScheduledRoomRequest),
     TEXTS("Sending SOAP Create Scheduled Room request",
           "Create Scheduled Room Request failed with plugin error = %d and HTTP status code = %d"),
     0, &BuildScheduledRoom, sizeof(ZivraClientSoapScheduledRoomPayload), Path::Private, nullptr, nullptr},
    {51, RECORD(AppZcsoapGetInviteContentRecord), &FillInviteContent,
     OP(AppZcsoapGetInviteContentRecord, AppZcsoapGetInviteContentRequest),
     TEXTS("Sending SOAP Get Invite Content request",
           "Get Invite Content Request failed with plugin error = %d and HTTP status code = %d"),
     0, &BuildInviteContent, sizeof(ZivraClientSoapInviteContentPayload), Path::Private, nullptr, nullptr},
    {52, RECORD(AppZcsoapGetConferenceIdRecord), &FillPreset<AppZcsoapGetConferenceIdRecord>,
     OP(AppZcsoapGetConferenceIdRecord, AppZcsoapGetConferenceIdRequest),
     TEXTS("Sending SOAP Get ConferenceID request",
           "Get Conference ID Request failed with plugin error = %d and HTTP status code = %d"),
     0, &BuildConferenceId, sizeof(ZivraClientSoapConferenceIdPayload), Path::Private, nullptr, nullptr},
    {53, RECORD(AppZcsoapAuthTokenRecord), &FillAuthToken, nullptr, NO_TEXTS, 0, nullptr, 0, Path::Own, &RunAuthToken,
     nullptr},
    {54, RECORD(AppZcsoapPortalFeaturesRecord), &FillPreset<AppZcsoapPortalFeaturesRecord>,
     OP(AppZcsoapPortalFeaturesRecord, AppZcsoapGetPortalFeaturesRequest), kFeaturesTexts,
     kProxyRetry | kGuestProxyRetry | kKeepProxyState, &BuildFeatures,
     sizeof(ZivraClientPrivateSoapOutEventGetPortalFeatures_), Path::Private, &RunPortalFeatures, nullptr},
    {55, RECORD(AppZcsoapPortalFeaturesRecord), &FillPreset<AppZcsoapPortalFeaturesRecord>,
     OP(AppZcsoapPortalFeaturesRecord, AppZcsoapGetPortalFeaturesRequest), kFeaturesTexts,
     kProxyRetry | kGuestProxyRetry | kKeepProxyState, &BuildFeatures,
     sizeof(ZivraClientPrivateSoapOutEventGetPortalFeaturesAnonymous_), Path::Private, &RunPortalFeatures, nullptr},
    {56, RECORD(AppZcsoapJoinIpcConferenceRecord), &FillJoinIpc,
     OP(AppZcsoapJoinIpcConferenceRecord, AppZcsoapJoinIpcConference),
     TEXTS("Sending SOAP Join IPC Conference request",
           "Join IPC Conference Request failed with plugin error = %d and HTTP response code = %d"),
     kVersioned, &BuildJoin<AppZcsoapJoinIpcConferenceRecord>, sizeof(ZivraClientSoapJoinPayload), Path::Private,
     nullptr, nullptr},
    {57, RECORD(ZivraClientSoapGuestLogInOperation), &ZivraClientSoapFillGuestLogIn, nullptr, NO_TEXTS, 0, nullptr, 0,
     Path::Own, &RunGuestLogIn, nullptr},
    {58, RECORD(ZivraClientSoapRoomLinkOperation), &ZivraClientSoapFillRoomLink, nullptr, NO_TEXTS, 0, nullptr, 0,
     Path::Own, &RunRoomLink, nullptr},
    {59, RECORD(AppZcsoapGetEntityByRoomKeyRecord), &FillRoomKey,
     OP(AppZcsoapGetEntityByRoomKeyRecord, AppZcsoapGetEntityByRoomKey),
     TEXTS("Sending SOAP Get Entity by room key request",
           "Get Entity by RoomKey Request failed with plugin error = %d and HTTP status code = %d"),
     kVersioned, &BuildEntityByRoomKey, sizeof(ZivraClientSoapEntityPayload), Path::Private, nullptr, nullptr},
    {60, RECORD(AppZcsoapClientVersionRecord), &FillClientVersion,
     &CallStatus<AppZcsoapClientVersionRecord, AppZcsoapGetClientVersionAsGuest>,
     {nullptr, "Client guestclient version request failed with plugin error %d, HTTP response code %d",
      "Request guest version failed using web proxy and successful without web-proxy",
      "Request guest version failed using web proxy and with no web proxy.", nullptr},
     kGuestProxyRetry | kKeepProxyState | kRetryFailureInfo, &BuildClientVersion,
     sizeof(ZivraClientSoapClientVersionPayload), Path::ClientVersion, &RunClientVersion, nullptr},
    {61, RECORD(AppZcsoapBannerRecord), &FillPreset<AppZcsoapBannerRecord>,
     OP(AppZcsoapBannerRecord, AppZcsoapLoginWelcomeBannerRequest),
     TEXTS("Sending SOAP login welcome banner request",
           "login welcome banner Request failed with plugin error = %d and HTTP status code = %d"),
     0, &BuildBanner, sizeof(ZivraClientPrivateSoapOutEventLoginWelcomeBanner_), Path::Private, nullptr, nullptr},
    {62, RECORD(AppZcsoapGetModeratorUrlRecord), &FillRoom,
     OP(AppZcsoapGetModeratorUrlRecord, AppZcsoapGetModeratorURLRequest),
     TEXTS("Sending SOAP get moderator url", "Get moderator url Request failed with plugin error = %d and HTTP status code = %d"),
     0, &BuildModeratorUrl, sizeof(ZivraClientSoapAddressPinPayload), Path::Private, nullptr, nullptr},
    {63, RECORD(AppZcsoapGetRoomAccessOptionsRecord), &FillRoom,
     OP(AppZcsoapGetRoomAccessOptionsRecord, AppZcsoapGetRoomAccessOptionsRequest),
     TEXTS("Sending SOAP get room access options",
           "Get room access options Request failed with plugin error = %d and HTTP status code = %d"),
     0, &BuildRoomAccess, sizeof(ZivraClientSoapRoomAccessPayload), Path::Private, nullptr, nullptr},
    {64, RECORD(AppZcsoapStartRecordingRecord), &FillStartRecording,
     OP(AppZcsoapStartRecordingRecord, AppZcsoapStartRecordingRequest),
     TEXTS("Sending SOAP start recording", "Start recording request failed with plugin error = %d and HTTP status code = %d"),
     0, &BuildResult<AppZcsoapStartRecordingRecord>, sizeof(ZivraClientSoapResultPayload), Path::Private,
     &RunConferenceOp<AppZcsoapStartRecordingRecord>, nullptr},
    {65, RECORD(Recording), &FillRecordingControl, OP(Recording, AppZcsoapPauseRecordingRequest), NO_TEXTS, 0,
     &BuildResult<Recording>, sizeof(ZivraClientSoapResultPayload), Path::Private, &RunRecordingControl, nullptr},
    {66, RECORD(Recording), &FillRecordingControl, OP(Recording, AppZcsoapResumeRecordingRequest), NO_TEXTS, 0,
     &BuildResult<Recording>, sizeof(ZivraClientSoapResultPayload), Path::Private, &RunRecordingControl, nullptr},
    {67, RECORD(Recording), &FillRecordingControl, OP(Recording, AppZcsoapStopRecordingRequest), NO_TEXTS, 0,
     &BuildResult<Recording>, sizeof(ZivraClientSoapResultPayload), Path::Private, &RunRecordingControl, nullptr},
    {68, RECORD(AppZcsoapGetParticipantsRecord), &FillRecorderQuery,
     OP(AppZcsoapGetParticipantsRecord, AppZcsoapGetParticipantsRequest),
     TEXTS("Sending SOAP Get recording Id which is currently get participants", kParticipantsFailure), 0,
     &BuildRecorderId, sizeof(ZivraClientSoapRecorderIdPayload), Path::Private,
     &RunConferenceOp<AppZcsoapGetParticipantsRecord>, nullptr},
    {69, RECORD(AppZcsoapRecordingProfilesRecord), &FillPreset<AppZcsoapRecordingProfilesRecord>,
     OP(AppZcsoapRecordingProfilesRecord, AppZcsoapGetRecordingProfilesRequest),
     TEXTS("Sending SOAP Get recording profiles",
           "Get RecordingProfiles Request failed with plugin error = %d and HTTP status code = %d"),
     0, &BuildProfiles, sizeof(ZivraClientSoapRecordingProfilesPayload), Path::Private, nullptr, nullptr},
    {70, RECORD(AppZcsoapPortalPrefixRecord), &FillPreset<AppZcsoapPortalPrefixRecord>,
     OP(AppZcsoapPortalPrefixRecord, AppZcsoapGetPortalPrefixRequest),
     TEXTS("Sending SOAP GetPortalPrefix request",
           "GetPortalPrefix Request failed with plugin error = %d and HTTP status code = %d"),
     0, &BuildPrefix, sizeof(ZivraClientSoapPortalPrefixPayload), Path::PortalPrefix, &RunPortalPrefix, nullptr},
    {71, RECORD(AppZcsoapLectureHandRecord), &FillHand, &OperationHand,
     TEXTS("Sending SOAP LectureClearRaiseHand request",
           "LectureClearRaiseHand Request failed with plugin error = %d and HTTP status code = %d"),
     0, &BuildHeadOnly, sizeof(ZivraClientSoapPayloadHead), Path::Private, nullptr, nullptr},
    {72, RECORD(AppZcsoapEndpointDetailsRecord), &FillEndpointDetails, nullptr, NO_TEXTS, 0, nullptr, 0, Path::Own,
     &RunEndpointDetails, nullptr},
    {73, RECORD(AppZcsoapLogoutAllOtherSessionsRecord), &FillPreset<AppZcsoapLogoutAllOtherSessionsRecord>,
     OP(AppZcsoapLogoutAllOtherSessionsRecord, AppZcsoapLogoutAllOtherSessionsRequest),
     TEXTS("Sending SOAP LogoutAllOtherSessions request",
           "LogoutAllOtherSessions Request failed with plugin error = %d and HTTP status code = %d"),
     kVersioned, &BuildResult<AppZcsoapLogoutAllOtherSessionsRecord>, sizeof(ZivraClientSoapResultPayload),
     Path::Private, nullptr, nullptr},
    {74, RECORD(AppZcsoapGetParticipantsRecord), &FillParticipants,
     OP(AppZcsoapGetParticipantsRecord, AppZcsoapGetParticipantsRequest),
     TEXTS("Sending SOAP Get Participants Ex request",
           "Get Participants Ex Request failed with plugin error = %d and HTTP status code = %d"),
     0, &BuildParticipants, sizeof(ZivraClientSoapParticipantsPayload), Path::Private, nullptr, nullptr},
    {75, RECORD(AppZcsoapChangePasswordUrlRecord), &FillPreset<AppZcsoapChangePasswordUrlRecord>,
     OP(AppZcsoapChangePasswordUrlRecord, AppZcsoapGetChangePasswordHtmlUrlWithTokenRequest),
     TEXTS(nullptr, "Get ChangePasswordHtmlUrlWithToken Request failed with plugin error = %d and HTTP status code = %d"),
     0, &BuildTextPage, sizeof(ZivraClientSoapTextPayload), Path::Private, nullptr, &ReleaseChangePasswordUrl},
    {76, RECORD(All), &FillConferenceAll, OP(All, AppZcsoapDropAllRequest),
     TEXTS("Sending SOAP request to drop all participants",
           "Drop all participants request failed with plugin error = %d and HTTP status code = %d"),
     0, &BuildResult<All>, sizeof(ZivraClientSoapResultPayload), Path::Private, &RunConferenceOp<All>, nullptr},
    {77, RECORD(AllControl), &FillConferenceAllControl, OP(AllControl, AppZcsoapControlAudioServerAllRequest),
     TEXTS(nullptr, "Control audio server all request failed with plugin error = %d and HTTP status code = %d"), 0,
     &BuildSwitch<AllControl>, sizeof(ZivraClientSoapSwitchPayload), Path::Private, &RunSwitchAll, nullptr},
    {78, RECORD(All), &FillConferenceAll, OP(All, AppZcsoapMuteAudioClientAllRequest),
     TEXTS("Sending SOAP request to silence audio all",
           "Request to silence audio all request failed with plugin error = %d and HTTP status code = %d"),
     0, &BuildResult<All>, sizeof(ZivraClientSoapResultPayload), Path::Private, &RunConferenceOp<All>, nullptr},
    {79, RECORD(AllControl), &FillConferenceAllControl, OP(AllControl, AppZcsoapControlPrivacyServerAllRequest),
     TEXTS(nullptr, "Control privacy server all request failed with plugin error = %d and HTTP status code = %d"), 0,
     &BuildSwitch<AllControl>, sizeof(ZivraClientSoapSwitchPayload), Path::Private, &RunSwitchAll, nullptr},
    {80, RECORD(AllControl), &FillConferenceAllControl, OP(AllControl, AppZcsoapPrivacyOnClientAllRequest),
     TEXTS(nullptr,
           "Request to client privacy on for all request failed with plugin error = %d and HTTP status code = %d"),
     0, &BuildResult<AllControl>, sizeof(ZivraClientSoapResultPayload), Path::Private, &RunConferenceOp<AllControl>,
     nullptr},
    {81, RECORD(AppZcsoapLoginTypeRecord), &FillLoginType, OP(AppZcsoapLoginTypeRecord, AppZcsoapLoginTypeRequest),
     NO_TEXTS, 0, &BuildLoginType, sizeof(ZivraClientPrivateSoapOutEventGetLoginType_), Path::Private, &RunLoginType,
     nullptr},
    {82, RECORD(Silence), &FillSilenceSpeaker, OP(Silence, AppZcsoapSilenceSpeakerServerRequest), NO_TEXTS, 0,
     &BuildResult<Silence>, sizeof(ZivraClientSoapResultPayload), Path::Private, &RunSilenceSpeaker, nullptr},
    {83, RECORD(Silence), &FillSilenceSpeaker, OP(Silence, AppZcsoapSilenceSpeakerServerAllRequest), NO_TEXTS, 0,
     &BuildResult<Silence>, sizeof(ZivraClientSoapResultPayload), Path::Private, &RunSilenceSpeaker, nullptr},
    {84, RECORD(Silence), &FillSilenceSpeaker, OP(Silence, AppZcsoapSilenceSpeakerServerRequest), NO_TEXTS, 0,
     &BuildResult<Silence>, sizeof(ZivraClientSoapResultPayload), Path::Private, &RunSilenceSpeaker, nullptr},
    {85, RECORD(Silence), &FillSilenceSpeaker, OP(Silence, AppZcsoapSilenceSpeakerServerAllRequest), NO_TEXTS, 0,
     &BuildResult<Silence>, sizeof(ZivraClientSoapResultPayload), Path::Private, &RunSilenceSpeaker, nullptr},
};

#undef RECORD
#undef OP
#undef NO_TEXTS
#undef TEXTS

// Searches the table from the top and returns a pointer into it, which stays valid for the life of
// the program. The first row of a type wins, so a second one with the same number would never be
// reached. Types without a row give null, which callers other than RowOf and RunByDisplayName have
// to expect.
const Row* FindRow(int32_t type)
{
    for (const Row& row : kRows)
        if (row.type == type)
            return &row;
    return nullptr;
}

} // namespace

bool ZivraClientSoapTypeRecord(const ZivraClientPrivateSoapInEvent* input, uint32_t* recordSize,
                               ZivraClientSoapFill* fill)
{
    // The row of 13 gives record and fill for 14 too. The input keeps its 14, and by that
    // FillSearchByEntityId knows to ask for the user's own entity.
    const int32_t type = input->requestType == 14 ? 13 : input->requestType;
    // The first step for a new request: it tells how large a record to make and which function
    // fills it. Both outputs are written on true alone, so after false they must not be used.
    const Row* row = FindRow(type);
    if (!row)
        return false;
    // A download that is neither a download nor its cancel is dropped.
    if (type == 2 && input->download.action != 1 && input->download.action != 4 && input->download.action != 6)
        return false;
    *recordSize = row->recordSize;
    *fill = row->fill;
    return true;
}

uint32_t ZivraClientSoapRunType(ZivraClientSoapRequest* request, const AppLogicServices& s, AppZcsoapClient* client,
                                const ZivraClientSoapFrame& frame)
{
    // The type is looked up in the request, not in the record. An unknown type is logged and
    // answered with 0, without a report.
    const Row* row = FindRow(request->requestType);
    if (!row)
    {
        KEM_LOG_INFO(AppLogCategory(), "Soap request %d is not handled", (int)request->requestType);
        return 0;
    }
    uint32_t outcome;
    // A handler takes over the whole course, its reports included. Without one the plain pair
    // runs, the operation and then its report.
    if (row->handler)
        outcome = row->handler(request, s, client, frame);
    else
        outcome = Outcome401(RunPlain(*row, request, s, client, frame), request->operationRecord);
    // Comes last, because the builders read the strings that are freed here. Rows 45 and 75 have
    // such a step and no handler, so their report has ended inside RunPlain by now.
    if (row->release)
        row->release(request->operationRecord);
    return outcome;
}

void ZivraClientSoapReportRefusal(ZivraClientSoapRequest* request, const AppLogicServices& s)
{
    // Tells a waiting caller that its request was not carried out. Without a callback nobody is
    // told, and types that report by themselves have no builder and are passed over. The row is
    // found by the record's type, which also selects the payload.
    const Row* row = request->callback ? FindRow((int32_t)ReadHead(request->operationRecord).type) : nullptr;
    if (!row || !row->build)
        return;
    auto* head = static_cast<AppZcsoapRecordHead*>(request->operationRecord);
    head->pluginResult = AppZcsoapNotSent;
    head->httpStatus = 0;
    // The last argument keeps the answer with the callback, so a refused request does not go out
    // as an event, whatever path its row has.
    Report(*row, request, s, true);
}

uint32_t ZivraClientPrivateMakeSoapResponse(void* payload, const void* record)
{
    // There is no length argument: payload must have room for the payloadSize of the record's
    // type, and Report looks up that same row before it allocates. The return value is the number
    // of bytes filled; on 0 the payload has not been touched.
    if (!payload || !record)
        return 0;
    const Head h = ReadHead(record);
    const Row* row = FindRow((int32_t)h.type);
    if (!row || !row->build)
    {
        KEM_LOG_INFO(AppLogCategory(), "Make Soap response for %d is not handled", (int)h.type);
        return 0;
    }
    // Comes before the head and the builder. Fields that a builder skips after a failure thus read
    // as 0 or as empty text, and no old bytes are left in the gaps between fields.
    memset(payload, 0, row->payloadSize);
    auto* head = static_cast<ZivraClientSoapPayloadHead*>(payload);
    head->requestType = (int32_t)h.type;
    head->pluginResult = (int32_t)h.pluginResult;
    head->httpStatus = (int32_t)h.httpStatus;
    head->requestTag = h.tag;
    row->build(payload, record);
    return row->payloadSize;
}

void ZivraClientSoapUseVersionedService(AppZcsoapClient* client, const AppLogicServices& s)
{
    // Without a configuration the text stays empty. It then contains neither marker, so a portal
    // of unknown version is treated as one with the versioned service.
    char version[256] = "";
    if (void* config = s.getConfiguration ? s.getConfiguration(s.context) : nullptr)
        AppConfigurationGetPortalVersion(static_cast<AppConfiguration*>(config), version, sizeof(version));
    // A version text with 2.0. or 2.1. in it leaves the client's path and namespace as they are;
    // 2.2.4 or 3.0.1 goes on to the versioned service.
    if (strstr(version, "2.1.") || strstr(version, "2.0."))
        return;
    // The prefix is put on only if it is missing, so calling this twice for one client does not
    // stack it.
    if (strncmp(client->servicePath, "v1_1/", 5) != 0)
    {
        char path[sizeof(client->servicePath)] = "v1_1/";
        // Six bytes are held back, five for the prefix and one for the end of the text, so a path
        // that is too long is cut and the copy stays inside the array. "ZivraPortalUserService"
        // with its 22 characters becomes a text of 27.
        const size_t n = strnlen(client->servicePath, sizeof(path) - 6);
        memcpy(path + 5, client->servicePath, n);
        path[5 + n] = 0;
        // The new path was put together in a local buffer because its source lies in the client,
        // which this call changes.
        AppZcsoapClientSetService(client, path);
    }
    // Set even when the path had its prefix already, so that path and namespace name the same
    // version whenever this line is reached.
    AppZcsoapClientSetNamespaceVersion(client, "v1_1");
}
