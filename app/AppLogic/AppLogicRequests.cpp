// The request tables and their dispatch, and the small getters and setters.
#include "app/AppLogic/AppLogicRequests.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>

#include "Os/KemLog.h"
#include "Os/KemMemory.h"
#include "ProtocolStack/KemUri.h"
#include "ZivraClientEvents.h"
#include "ZivraClientRequests.h"
#include "app/AppLogic/AppLogic.h"
#include "app/AppLogic/AppLogicAccount.h"
#include "app/AppLogic/AppLogicAudioSettings.h"
#include "app/AppLogic/AppLogicConfiguration.h"
#include "app/AppLogic/AppLogicDevices.h"
#include "app/AppLogic/AppLogicFecc.h"
#include "app/AppLogic/AppLogicOut.h"
#include "app/Config/AppConfiguration.h"
#include "app/AppLogic/AppLogicShareExport.h"
#include "app/Config/AppLog.h"
#include "app/Config/AppLogicServices.h"
#include "app/Config/AppStrings.h"
#include "app/Fecc/AppFecc.h"
#include "app/PortalCache/ZivraClientPortalDataCache.h"
#include "app/PortalRequest/ZivraClientSoapPayloads.h"
#include "app/DeviceSelection/ZivraClientDeviceSelection.h"
#include "cpu/PlatformCpu.h"

// Answers the GUI's numbered requests, each of which reads or fills a record supplied by the
// caller. AppLogicOnGuiRequest finds the number in a sorted table, checks the declared size
// against the row's rule and calls the row's handler; request 199999 carries an envelope that goes
// through the same steps against a second, private table. The handlers rely on that size check and
// mostly write without testing the record again. They draw on the configuration, the media
// functions, atomics in the logic, and texts kept under account.lock or requests.lock.
#define APP_CAT AppLogCategory()

namespace
{

const char kVersionTag[] = "$Name: TAG_ZC_3_5_13_0001 $";

// Asks the registered services afresh on each call, and is null when no getter is registered.
// Callers must be ready for null; the handlers here then answer with 0, an empty text or no
// change.
AppConfiguration* Config()
{
    AppLogicServices services = AppLogicServicesGet();
    return services.getConfiguration ? static_cast<AppConfiguration*>(services.getConfiguration(services.context))
                                     : nullptr;
}

// The bounded copy of every text field: at most width - 1 characters, always terminated.
void CopyText(void* field, size_t width, const char* text)
{
    if (!field || width == 0)
        return;
    char* out = static_cast<char*>(field);
    // The cut counts bytes: a width of 4 turns "abcdef" into "abc" and the terminator. A null text
    // gives an empty field, while a null field or a width of 0 is left alone.
    size_t n = text ? strnlen(text, width - 1) : 0;
    memcpy(out, text ? text : "", n);
    out[n] = '\0';
}

// Copies the bytes because the caller's record need not be aligned for a 32-bit word. Nothing is
// checked here: the row's size must cover offset + 4.
void PutWord(void* record, size_t offset, uint32_t value)
{
    memcpy(static_cast<uint8_t*>(record) + offset, &value, 4);
}

// Two separate relaxed reads, so this is a momentary answer. Handlers that need the participant
// itself ask the media functions as well.
bool InConference(AppLogic* logic)
{
    return logic->callState.load(std::memory_order_relaxed) == APP_STATE_JOINED &&
           logic->mediaFrameworkPresent.load(std::memory_order_relaxed);
}

// The handlers below treat 1 and 2 as a connected manager, and 2 alone as signed in, the state in
// which a display name is given out.
int32_t ManagerStatus()
{
    return AppLogicServicesGetManagerStatus();
}

// The path the manager connection registered over (1 direct, 2 the conference proxy, 3 a web
// proxy, 4 both; 0 while not registered), not the one the next attempt will try.
uint32_t ManagerPath(AppLogic* logic)
{
    return uint32_t(logic->account.emcpConnectionMode.load());
}

// The user ID of the sign-in parameters in use: a temporary sign-in's while one is active, else
// the configured one.
void UserIdInUse(AppLogic* logic, char* out, size_t size)
{
    // The size must be at least 1, as the first byte is written before any check and the bound
    // below subtracts 1 from it. A temporary sign-in with an empty name gives an empty text; it
    // does not fall back to the configured user.
    out[0] = '\0';
    {
        KemMutexGuard hold(&logic->account.lock);
        const ZivraClientInEventSignIn& r = logic->account.signInRecord;
        if (r.guest)
        {
            // Bounded by the smaller of the two buffers, so neither an unterminated source nor a
            // short output is overrun. For a 190-byte output and a larger source, at most 189
            // characters are copied.
            const size_t n = strnlen(r.userName, std::min(sizeof(r.userName), size) - 1);
            memcpy(out, r.userName, n);
            out[n] = '\0';
            return;
        }
    }
    // Reached after account.lock has been released, so the configuration is not read while holding
    // it.
    if (AppConfiguration* c = Config())
        AppConfigurationGetUserID(c, out, uint32_t(size));
}

// The display name the manager's bind gave while the endpoint is active, else empty.
void SignedInDisplayName(AppLogic* logic, char* out, size_t size)
{
    out[0] = '\0';
    // Tested before the lock is taken: a name left over from an earlier bind is not shown unless
    // the status is 2 now.
    if (ManagerStatus() != 2)
        return;
    KemMutexGuard hold(&logic->account.lock);
    CopyText(out, size, logic->account.boundDisplayName);
}

// The entity identifier (the first 129 characters of the saved self-account record) and the
// texts at offsets of that record; all empty while none is saved.
bool SelfAccountText(AppLogic* logic, size_t offset, size_t width, char* out)
{
    // The whole output is cleared first, so the text is terminated although at most width - 1
    // bytes are copied, and it is empty on failure. Example: the extension at offset 521 read into
    // 64 bytes gives at most 63 characters, from bytes 521 to 583.
    memset(out, 0, width);
    KemMutexGuard hold(&logic->account.lock);
    // The second condition keeps the read inside the saved record when an output field is wider
    // than what is left after the offset.
    if (!logic->account.selfAccountValid || offset + width > APP_SELF_ACCOUNT_SIZE)
        return false;
    const char* at = reinterpret_cast<const char*>(logic->account.selfAccountData) + offset;
    const size_t n = strnlen(at, width - 1);
    memcpy(out, at, n);
    return true;
}

// The self-account record is the portal's entity record.
static_assert(sizeof(ZivraClientEntity) == APP_SELF_ACCOUNT_SIZE && offsetof(ZivraClientEntity, extension) == 521 &&
                  offsetof(ZivraClientEntity, emailAddress) == 585 && offsetof(ZivraClientEntity, roomUrl) == 864,
              "the texts the current-user request copies");

// ---- public handlers ----

uint32_t GetConfiguration(AppLogic* logic, void* record, uint32_t size, uint32_t)
{
    return OnGuiGetConfigurationRequest(logic, record, size);
}

uint32_t SetConfiguration(AppLogic* logic, void* record, uint32_t size, uint32_t)
{
    return OnGuiSetConfigurationRequest(logic, record, size);
}

uint32_t GetEid(AppLogic* logic, void* record, uint32_t, uint32_t)
{
    // Clears the full 129 bytes that the row demands, so nothing the caller had in the record
    // stays behind the terminator.
    memset(record, 0, 129);
    CopyText(record, 129, logic->endpointId);
    return 0;
}

// An identifier set through the private SET_PID request wins over the account's own;
// AppLogicOwnParticipantId makes that choice.
uint32_t GetPid(AppLogic* logic, void* record, uint32_t, uint32_t)
{
    AppLogicOwnParticipantId(logic, static_cast<char*>(record), 129);
    return 0;
}

// The account's own reading: a guest's record while a guest sign-in is current, else the
// configuration; the proxies as the manager connection would use them.
uint32_t GetConnectivityInfo(AppLogic* logic, void* record, uint32_t size, uint32_t)
{
    return (uint32_t)AppLogicRequestGetConnectivityInfo(logic, record, size);
}

uint32_t GetPreviewMode(AppLogic*, void* record, uint32_t, uint32_t)
{
    AppConfiguration* c = Config();
    PutWord(record, 0, c ? AppConfigurationGetSelfViewPIPStatus(c) : 0);
    return 0;
}

// Both fields get their defaults before the configuration is asked, so without one the answer is
// "not secure" with an empty account name and still counts as success.
uint32_t GetSecureConnection(AppLogic*, void* record, uint32_t, uint32_t)
{
    ZivraClientRequestSecureConnection* r = static_cast<ZivraClientRequestSecureConnection*>(record);
    AppConfiguration* c = Config();
    r->secure = c && AppConfigurationGetEmcpSecured(c) ? 1 : 0;
    r->accountWithoutCertificate[0] = '\0';
    if (c)
        AppConfigurationGetAccountWithoutCertificate(c, r->accountWithoutCertificate,
                                                     sizeof r->accountWithoutCertificate);
    return 0;
}

// For numbers that are known but need no work here. The GUI gets 0 rather than the unsupported
// result an absent row would give, and the record is not touched.
uint32_t Nothing(AppLogic*, void*, uint32_t, uint32_t)
{
    return 0;
}

// The record is cleared once and its texts are filled independently of each other. Without a saved
// self-account, for example, the user ID and display name can be present while the other four stay
// empty.
uint32_t GetCurrentUser(AppLogic* logic, void* record, uint32_t, uint32_t)
{
    ZivraClientRequestCurrentUser* r = static_cast<ZivraClientRequestCurrentUser*>(record);
    memset(r, 0, sizeof *r);
    UserIdInUse(logic, r->userId, sizeof r->userId);
    SignedInDisplayName(logic, r->displayName, sizeof r->displayName);
    // The entity identifier, extension, e-mail address and room link of the self-account record.
    SelfAccountText(logic, offsetof(ZivraClientEntity, entityId), sizeof r->entityId, r->entityId);
    SelfAccountText(logic, offsetof(ZivraClientEntity, extension), sizeof r->extension, r->extension);
    SelfAccountText(logic, offsetof(ZivraClientEntity, emailAddress), sizeof r->emailAddress, r->emailAddress);
    SelfAccountText(logic, offsetof(ZivraClientEntity, roomUrl), sizeof r->roomUrl, r->roomUrl);
    return 0;
}

uint32_t GetParticipants(AppLogic* logic, void* record, uint32_t, uint32_t)
{
    auto* r = static_cast<ZivraClientRequestParticipants*>(record);
    // Set before the media call so that the caller finds an empty list when the answer is 1.
    r->count = 0;
    return AppLogicMediaGetParticipants(logic, r) ? 0 : 1; // 1: not in a conference
}

uint32_t GetVisibleStreams(AppLogic* logic, void* record, uint32_t, uint32_t)
{
    auto* r = static_cast<ZivraClientRequestParticipants*>(record);
    r->count = 0;
    return AppLogicMediaGetVisibleParticipants(logic, r) ? 0 : 1; // 1: not in a conference
}

// The host of the conference's router address (its media server) as the join gave it.
uint32_t GetCurrentSessionRouter(AppLogic* logic, void* record, uint32_t, uint32_t)
{
    char* out = static_cast<char*>(record);
    out[0] = '\0';
    // As large as the stored address, so the copy is not shortened before it is parsed.
    char address[sizeof(logic->call.conferenceAddress)];
    if (!AppLogicCallGetConferenceAddress(logic, address, sizeof(address)) || !address[0])
        return 1;
    // Once constructed, the URI owns its strings and must be destructed on the way out. The host
    // is copied before that, because the pointer taken from it ends with the URI.
    KemUri uri;
    if (!KemUriConstructCStr(&uri, address, logic->allocator))
        return 1;
    CopyText(out, 128, KemStringGetCStr(&uri.host));
    KemUriDestruct(&uri);
    // An address that parses but has no host counts as a failure, with an empty text in the
    // record.
    return out[0] ? 0 : 1;
}

// Up to three talkers the speaker plays, whatever the call's state.
uint32_t GetAudioActiveUsers(AppLogic* logic, void* record, uint32_t, uint32_t)
{
    AppLogicMediaGetAudioActiveUsers(logic, static_cast<ZivraClientRequestAudioActiveUsers*>(record));
    return 0;
}

// Gives the GUI the public number of the state, not the internal one; see AppLogicPublicCallState
// for the mapping.
uint32_t GetCallState(AppLogic* logic, void* record, uint32_t, uint32_t)
{
    PutWord(record, 0, AppLogicPublicCallState(logic->callState.load(std::memory_order_relaxed)));
    return 0;
}

// Raises a flag and starts nothing. The participant statistics handlers read it and pass it on as
// the wish for rates.
uint32_t StatisticsEnable(AppLogic* logic, void*, uint32_t, uint32_t)
{
    logic->requests.statisticsEnabled.store(true, std::memory_order_relaxed);
    return 0;
}

uint32_t StatisticsDisable(AppLogic* logic, void*, uint32_t, uint32_t)
{
    logic->requests.statisticsEnabled.store(false, std::memory_order_relaxed);
    return 0;
}

// The rate shaper's figures in groups of four: slots 0, 1 and 3 of each query's group, slot 2
// as the caller set it.
uint32_t GetRateShaperInfo(AppLogic* logic, void* record, uint32_t, uint32_t)
{
    // Kept in a local array so that a failed call leaves the caller's record as it was. Example
    // for the second query, i = 1: its three figures go to slots 4, 5 and 7, and slot 6 keeps the
    // caller's value.
    uint32_t figures[4][3];
    if (!AppLogicMediaGetRateShaperFigures(logic, figures))
        return 1; // not in a conference
    auto* r = static_cast<ZivraClientRequestRateShaperInfo*>(record);
    for (int i = 0; i < 4; ++i)
    {
        r->figures[4 * i] = figures[i][0];
        r->figures[4 * i + 1] = figures[i][1];
        r->figures[4 * i + 3] = figures[i][2];
    }
    return 0;
}

uint32_t GetVideoEncodeResolution(AppLogic* logic, void* record, uint32_t, uint32_t)
{
    // 1: no camera encoding
    return AppLogicMediaGetVideoEncodeResolution(logic, static_cast<ZivraClientRectangle*>(record)) ? 0 : 1;
}

uint32_t GetVideoFrameRateInfo(AppLogic* logic, void* record, uint32_t, uint32_t)
{
    auto* r = static_cast<ZivraClientRequestVideoFrameRateInfo*>(record);
    return AppLogicMediaGetVideoFrameRateInfo(logic, r->values) ? 0 : 1; // 1: no camera running
}

uint32_t GetBandwidthInfo(AppLogic* logic, void* record, uint32_t, uint32_t)
{
    // 1: not in a conference
    return AppLogicMediaGetBandwidthInfo(logic, static_cast<ZivraClientRequestBandwidthInfo*>(record)) ? 0 : 1;
}

uint32_t GetParticipantsLimit(AppLogic* logic, void* record, uint32_t, uint32_t)
{
    AppLogicMediaGetParticipantsLimit(logic, static_cast<ZivraClientRequestParticipantsLimit*>(record));
    return 0;
}

// Passes the media function's own code through. PrivateGetMediaInfoWord takes 1 from the same
// function to mean that there is nothing to copy.
uint32_t GetMediaInfo(AppLogic* logic, void* record, uint32_t, uint32_t)
{
    return AppLogicMediaGetMediaInfo(logic, static_cast<ZivraClientRequestMediaInfo*>(record));
}

// Reports a number stored elsewhere in the logic and measures nothing itself, unlike GetCpuUsage.
uint32_t GetCurrentCpuUtil(AppLogic* logic, void* record, uint32_t, uint32_t)
{
    PutWord(record, 0, logic->requests.cpuUtilization.load(std::memory_order_relaxed));
    return 0;
}

uint32_t GetParticipantInfo(AppLogic* logic, void* record, uint32_t, uint32_t)
{
    // Clears the known structure and not the declared size: the row accepts larger records, and
    // whatever follows the structure stays the caller's.
    memset(record, 0, sizeof(ZivraClientRequestParticipantInfo));
    // 1: not in a conference
    return AppLogicMediaGetParticipantInfo(logic, static_cast<ZivraClientRequestParticipantInfo*>(record)) ? 0 : 1;
}

uint32_t GetNumParticipants(AppLogic* logic, void* record, uint32_t, uint32_t)
{
    PutWord(record, 0, AppLogicMediaParticipantCount(logic)); // 0 outside a conference
    return 0;
}

// The index is input, the name and the found mark are output. An index past the list is no error:
// the request answers 0 with found at 0.
uint32_t GetParticipantNameAt(AppLogic* logic, void* record, uint32_t, uint32_t)
{
    auto* r = static_cast<ZivraClientRequestParticipantNameAt*>(record);
    r->found = AppLogicMediaParticipantNameAt(logic, r->index, r->name, sizeof(r->name)) ? 1 : 0;
    return 0;
}

// Here a missing participant gives the answer 1 as well as found at 0, unlike the name request.
// The rates are asked for when statistics are enabled.
uint32_t GetParticipantStatisticsAt(AppLogic* logic, void* record, uint32_t, uint32_t)
{
    auto* r = static_cast<ZivraClientRequestParticipantStatisticsAt*>(record);
    r->found = 0;
    if (!AppLogicMediaGetParticipantStatistics(logic, r->index,
                                               logic->requests.statisticsEnabled.load(std::memory_order_relaxed),
                                               &r->statistics))
        return 1; // not in a conference, or no such participant
    r->found = 1;
    return 0;
}

uint32_t GetParticipantNameList(AppLogic* logic, void* record, uint32_t, uint32_t)
{
    auto* r = static_cast<ZivraClientRequestParticipantNameList*>(record);
    // 1: no framework object or local participant
    return AppLogicMediaGetParticipantNameList(logic, r->startIndex, r->names, ZIVRA_CLIENT_PARTICIPANT_LIST_MAX,
                                               &r->count)
               ? 0
               : 1;
}

// Fills one page of the list from the caller's start index. Participants whose statistics cannot
// be read are skipped and their slot is used again, so the entries have no gaps but an entry's
// position does not tell its index. Example: start 10, total 13 and a failure at 11 give two
// entries, for 10 and 12, and a count of 2.
uint32_t GetParticipantStatisticsList(AppLogic* logic, void* record, uint32_t, uint32_t)
{
    auto* r = static_cast<ZivraClientRequestParticipantStatisticsList*>(record);
    // The total is a snapshot. A participant who leaves during the loop shows up as a failed read
    // below, not as a wrong entry.
    const uint32_t start = r->startIndex;
    const uint32_t total = AppLogicMediaParticipantCount(logic);
    if (!AppLogicMediaGetLocalParticipant(logic))
        return 1; // not in a conference
    const bool rates = logic->requests.statisticsEnabled.load(std::memory_order_relaxed);
    uint32_t count = 0;
    for (uint32_t i = start; i < total && count < ZIVRA_CLIENT_PARTICIPANT_LIST_MAX; ++i)
    {
        ZivraClientParticipantStatistics* entry = &r->statistics[count];
        // Cleared for each attempt, since a failed attempt may have left something in the slot
        // that the next participant takes over.
        memset(entry, 0, sizeof(*entry));
        if (AppLogicMediaGetParticipantStatistics(logic, i, rates, entry))
            ++count;
        else
            KEM_LOG_DEBUG(APP_CAT, "FillRemoteParticipantStatistics failed for index %u", i);
    }
    r->count = count;
    return 0;
}

uint32_t GetAudioEnergy(AppLogic* logic, void* record, uint32_t, uint32_t)
{
    ZivraClientRequestAudioEnergyInfo* r = static_cast<ZivraClientRequestAudioEnergyInfo*>(record);
    AppLogicMediaGetAudioEnergy(logic, &r->speakerEnergy, &r->microphoneEnergy);
    return 0;
}

// The record receives the pointer that the string lookup returns, not a copy of the text, so the
// caller must neither write to it nor free it.
uint32_t GetString(AppLogic*, void* record, uint32_t, uint32_t)
{
    ZivraClientRequestGetString* r = static_cast<ZivraClientRequestGetString*>(record);
    r->text = AppStringsGetString(r->identifier);
    return 0;
}

uint32_t GetEndpointStatus(AppLogic*, void* record, uint32_t, uint32_t)
{
    PutWord(record, 0, uint32_t(ManagerStatus()));
    return 0;
}

// Gives the same text to the hook twice, with 0 and then 1 as its second argument, and stops at
// the first refusal. A missing hook is reported like a bad text. The answer is 0 in each case, so
// a failure shows in the log and not in the result.
uint32_t SetLogLevelsAndCategories(AppLogic* logic, void* record, uint32_t, uint32_t)
{
    // The size check has already found a terminator inside the declared record, which is why the
    // text can be logged and passed on without a length.
    const char* text = static_cast<const char*>(record);
    KEM_LOG_INFO(APP_CAT, "setting log levels and categories to %s", text);
    AppLogicRequestHooks hooks = AppLogicGetRequestHooks(logic);
    if (!hooks.setLogLevels || !hooks.setLogLevels(hooks.context, 0, text))
    {
        KEM_LOG_ERROR(APP_CAT, "bad log level/category string!");
        return 0;
    }
    if (!hooks.setLogLevels(hooks.context, 1, text))
    {
        KEM_LOG_ERROR(APP_CAT, "bad log level/category string!");
        return 0;
    }
    char categories[201] = {};
    uint32_t length = hooks.getLogCategories ? hooks.getLogCategories(hooks.context, categories, sizeof categories) : 0;
    KEM_LOG_INFO(APP_CAT, "Log categories size = %ld, set to  %s", (long)length, categories);
    return 0;
}

// Answers 1 without touching the record, so the caller must not read counts from it.
uint32_t GetDockCounts(AppLogic*, void*, uint32_t, uint32_t)
{
    return 1;
}

uint32_t SetParticipantBorder(AppLogic*, void*, uint32_t, uint32_t)
{
    KEM_LOG_ERROR(APP_CAT, "ZIVRA_CLIENT_REQUEST_SET_PARTICIPANT_BORDER request is not supported in this version of "
                           "ZivraClient");
    return 4;
}

// Starts from an all-zero record and fills the proxy marks just for connections that are up.
// Example: manager path 4 sets both manager marks, path 1 sets neither.
uint32_t GetCommunicationStatus(AppLogic* logic, void* record, uint32_t, uint32_t)
{
    ZivraClientRequestCommunicationStatus* r = static_cast<ZivraClientRequestCommunicationStatus*>(record);
    memset(r, 0, sizeof *r);
    const int32_t status = ManagerStatus();
    r->managerUp = status == 1 || status == 2;
    if (r->managerUp)
    {
        // Paths 2 and 4 go through the conference proxy, 3 and 4 through a web proxy.
        const uint32_t path = ManagerPath(logic);
        r->managerThroughProxy = path == 2 || path == 4;
        r->managerThroughWebProxy = path == 3 || path == 4;
    }
    // The state alone is not enough: the local participant must exist too, because the media marks
    // below describe its connection.
    r->inConference = InConference(logic) && AppLogicMediaGetLocalParticipant(logic) ? 1 : 0;
    if (r->inConference)
    {
        r->mediaThroughProxy = AppLogicMediaViaZivraProxy(logic) ? 1 : 0;
        r->mediaThroughWebProxy = AppLogicMediaViaWebProxy(logic) ? 1 : 0;
    }
    return 0;
}

uint32_t SetBandwidthAdjustmentPeriod(AppLogic*, void*, uint32_t, uint32_t)
{
    KEM_LOG_ERROR(APP_CAT, "Unsupported function");
    return ZIVRA_CLIENT_REQUEST_RESULT_ADJUSTMENT_PERIOD_UNSUPPORTED;
}

// Measures the load since the previous request that could read the system times, so the length of
// the interval depends on how often the GUI asks. When the times cannot be read the answer is 0
// and the saved values stay for the next request.
uint32_t GetCpuUsage(AppLogic* logic, void* record, uint32_t, uint32_t)
{
    uint64_t idle = 0, total = 0;
    uint32_t usage = 0;
    if (PlatformCpuReadSystemTimes(&idle, &total))
    {
        AppLogicRequestState& s = logic->requests;
        // Keeps the previous times and the last answer together: two requests at once would
        // otherwise mix one's idle time with the other's total.
        std::lock_guard<std::mutex> guard(s.lock);
        usage = AppLogicCpuUsageBetween(s.cpuPreviousIdle, s.cpuPreviousTotal, idle, total, s.cpuLastUsage);
        s.cpuPreviousIdle = idle;
        s.cpuPreviousTotal = total;
        s.cpuLastUsage = usage;
    }
    PutWord(record, 0, usage);
    return 0;
}

// Already inside AppLogicOnGuiRequest's enter and leave pair, which therefore covers the private
// handler too.
uint32_t Private(AppLogic* logic, void* record, uint32_t, uint32_t)
{
    return OnGuiPrivateRequest(record, logic);
}

// ---- private handlers ----

uint32_t PrivateGetBwStatus(AppLogic*, void* record, uint32_t, uint32_t)
{
    // A constant answer that depends on no state.
    PutWord(record, 0, 1);
    return 0;
}

// The rate shaper's figures by columns: the first of each query in words 0-3, the second in
// 4-7, the third in 12-15; words 8-11 as the caller set them. Nothing outside a conference.
uint32_t PrivateGetRateShaperInfo(AppLogic* logic, void* record, uint32_t, uint32_t)
{
    // The same figures as the public request, turned from rows into columns. Example for i = 2:
    // the three figures go to words 2, 6 and 14, at bytes 8, 24 and 56 of the 64-byte record.
    uint32_t figures[4][3];
    if (!AppLogicMediaGetRateShaperFigures(logic, figures))
        return 0;
    for (uint32_t i = 0; i < 4; ++i)
    {
        PutWord(record, 4 * i, figures[i][0]);
        PutWord(record, 4 * (4 + i), figures[i][1]);
        PutWord(record, 4 * (12 + i), figures[i][2]);
    }
    return 0;
}

// ---- private call figures: written only in a conference (the local participant exists) ----

// Four rows (video, audio, application, all media) of available send and receive bandwidth and
// the row's send and receive rates, in kilobits per second.
uint32_t PrivateGetBandwidthInfo(AppLogic* logic, void* record, uint32_t, uint32_t)
{
    // Read into a local record first, so a request outside a conference leaves the caller's bytes
    // as they were and still answers 0.
    ZivraClientRequestBandwidthInfo b;
    if (!AppLogicMediaGetBandwidthInfo(logic, &b))
        return 0;
    const uint32_t send[4] = {b.sendVideo, b.sendAudio, b.sendApplication, b.sendTotal};
    const uint32_t receive[4] = {b.receiveVideo, b.receiveAudio, b.receiveApplication, b.receiveTotal};
    // Each row takes 16 bytes, which makes the 64 the table demands. The audio row, for example,
    // starts at byte 16, with its send rate at 24 and its receive rate at 28.
    for (uint32_t row = 0; row < 4; ++row)
    {
        PutWord(record, 16 * row, b.availableSend[row]);
        PutWord(record, 16 * row + 4, b.availableReceive[row]);
        PutWord(record, 16 * row + 8, send[row]);
        PutWord(record, 16 * row + 12, receive[row]);
    }
    return 0;
}

uint32_t PrivateGetVideoEncodeResolution(AppLogic* logic, void* record, uint32_t, uint32_t)
{
    // The private figure handlers share this pattern: the value goes to a local, and the record is
    // written after success. As the answer is 0 either way, a caller can recognise a missing value
    // by what it put in the record beforehand.
    ZivraClientRectangle r;
    if (AppLogicMediaGetLocalParticipant(logic) && AppLogicMediaGetVideoEncodeResolution(logic, &r))
        memcpy(record, &r, sizeof(r));
    return 0;
}

uint32_t PrivateGetVideoCaptureResolution(AppLogic* logic, void* record, uint32_t, uint32_t)
{
    ZivraClientRectangle r;
    if (AppLogicMediaGetVideoCaptureResolution(logic, &r))
        memcpy(record, &r, sizeof(r));
    return 0;
}

uint32_t PrivateGetVideoEncodeFrameRate(AppLogic* logic, void* record, uint32_t, uint32_t)
{
    uint32_t rate;
    if (AppLogicMediaGetVideoEncodeFrameRate(logic, &rate))
        PutWord(record, 0, rate);
    return 0;
}

uint32_t PrivateGetVideoEncoderLayers(AppLogic* logic, void* record, uint32_t, uint32_t)
{
    ZivraClientPrivateRequestEncoderLayers layers;
    if (AppLogicMediaGetEncoderLayerModes(logic, &layers.camera, &layers.share))
        memcpy(record, &layers, sizeof(layers));
    return 0;
}

// The camera's capture rate (300203) or its three rates (300206).
template <bool All> uint32_t PrivateGetVideoFrameRates(AppLogic* logic, void* record, uint32_t, uint32_t)
{
    // All three rates are fetched in both forms, and the template argument decides how much is
    // copied: 4 bytes for the first rate or 12 for the three. These are the sizes the two rows
    // demand, so the argument and the row must change together.
    uint32_t values[3];
    if (AppLogicMediaGetLocalParticipant(logic) && AppLogicMediaGetVideoFrameRateInfo(logic, values))
        memcpy(record, values, All ? sizeof(values) : 4);
    return 0;
}

// One word of GET_MEDIA_INFO's record: intra frames (0 while the camera gives no statistics),
// FIRs, NACKs, round trip.
template <size_t Offset> uint32_t PrivateGetMediaInfoWord(AppLogic* logic, void* record, uint32_t, uint32_t)
{
    // The whole record is read and one word of it copied. The table uses the offsets 0, 4, 8 and
    // 12, so a change to the layout of the public record would change what these four requests
    // return.
    ZivraClientRequestMediaInfo info;
    if (AppLogicMediaGetMediaInfo(logic, &info) != 1)
        memcpy(record, reinterpret_cast<const uint8_t*>(&info) + Offset, 4);
    return 0;
}

// The details of the participant at index: its URI and display name, then the conference's part
// from far-end camera control's participant map (flag 1 for the public request, 0 for the
// private one). False when there is none.
bool FillParticipantDetails(AppLogic* logic, uint32_t index, ZivraClientParticipantDetails* out, uint32_t flag)
{
    // The statistics serve as the source of the URI and the name, with the rates switched off
    // since they are not needed. The output is not touched until the participant has been found.
    ZivraClientParticipantStatistics st;
    memset(&st, 0, sizeof(st));
    if (!AppLogicMediaGetParticipantStatistics(logic, index, false, &st))
        return false;
    memset(out, 0, sizeof(*out));
    CopyText(out->uri, sizeof(out->uri), st.uri);
    CopyText(out->displayName, sizeof(out->displayName), st.displayName);
    // Comes last because it looks the participant up by the URI just copied, and because the
    // clearing above would wipe what it fills in.
    AppFeccFillParticipantsDetailsFromUri(out->uri, out, flag);
    return true;
}

// The index comes from the record itself. When there is no such participant the details keep the
// caller's content and the answer is still 0.
uint32_t GetParticipantDetailsAt(AppLogic* logic, void* record, uint32_t, uint32_t)
{
    auto* r = static_cast<ZivraClientRequestParticipantDetailsAt*>(record);
    FillParticipantDetails(logic, r->index, &r->details, 1);
    return 0;
}

// The index comes from the private envelope, so the record holds nothing but the details. They are
// built in a local and copied when complete.
uint32_t PrivateGetParticipantDetailsAt(AppLogic* logic, void* record, uint32_t, uint32_t index)
{
    ZivraClientParticipantDetails details;
    if (FillParticipantDetails(logic, index, &details, 0))
        memcpy(record, &details, sizeof(details));
    return 0;
}

// Cleared, then the participant's camera size from 0, 0.
uint32_t PrivateGetParticipantVideoResolutionAt(AppLogic* logic, void* record, uint32_t, uint32_t index)
{
    memset(record, 0, sizeof(ZivraClientRectangle));
    ZivraClientParticipantStatistics st;
    memset(&st, 0, sizeof(st));
    if (AppLogicMediaGetParticipantStatistics(logic, index, false, &st))
        memcpy(record, &st.videoResolution, sizeof(ZivraClientRectangle));
    return 0;
}

// The participant at the request's index: its URI or name as text, or one word of its receive
// figures; nothing when there is none.
template <int Field>
uint32_t PrivateGetParticipantFigureAt(AppLogic* logic, void* record, uint32_t size, uint32_t index)
{
    // One body for seven requests; the template argument picks the field and the table row sets
    // the matching size rule. A new field needs its own case, because any number without one falls
    // to the displayed frame rate.
    ZivraClientParticipantStatistics st;
    memset(&st, 0, sizeof(st));
    if (!AppLogicMediaGetParticipantStatistics(logic, index, false, &st))
        return 0;
    switch (Field)
    {
    case 0:
        // Text rows accept a declared size of 0, even with a null record, so the size is tested
        // before anything is written.
        if (size > 0)
            CopyText(record, size, st.uri);
        break;
    case 1:
        if (size > 0)
            CopyText(record, size, st.displayName);
        break;
    case 2:
        PutWord(record, 0, st.firsSent);
        break;
    case 3:
        PutWord(record, 0, st.nacksSent);
        break;
    case 4:
        PutWord(record, 0, st.videoFrameRateReceived);
        break;
    case 5:
        PutWord(record, 0, st.videoFrameRateDecoded);
        break;
    default:
        PutWord(record, 0, st.videoFrameRateDisplayed);
        break;
    }
    return 0;
}

// In a conference: the echo level of the suppressor (-99 without echo cancellation or microphone).
uint32_t PrivateGetAudioStats(AppLogic* logic, void* record, uint32_t, uint32_t)
{
    int32_t level;
    if (AppLogicMediaGetEchoLevel(logic, DeviceSelectionManagerEchoCancellationEnabled(), &level))
        memcpy(record, &level, 4);
    return 0;
}

// The statistics of the participant at the request's index, with the rates when statistics
// are on; nothing outside a conference or past the list.
uint32_t PrivateGetParticipantStatisticAt(AppLogic* logic, void* record, uint32_t, uint32_t index)
{
    ZivraClientParticipantStatistics statistics;
    memcpy(&statistics, record, sizeof(statistics)); // the resolution's corner is the caller's
    if (AppLogicMediaGetParticipantStatistics(
            logic, index, logic->requests.statisticsEnabled.load(std::memory_order_relaxed), &statistics))
        memcpy(record, &statistics, sizeof(statistics));
    return 0;
}

// ---- the portal data cache: a page (the record names the cache, the first index and the
// count) and the summary read on the caller's thread; the debug switch ----

uint32_t PrivateGetPortalDataCache(AppLogic* logic, void* record, uint32_t, uint32_t)
{
    PortalDataCacheRetrieveUserData(logic, static_cast<ZivraClientPrivateOutEventPortalDataCacheRetrieve_*>(record));
    return 0;
}

uint32_t PrivateSetPortalDataCacheDebug(AppLogic*, void*, uint32_t, uint32_t)
{
    // A toggle: each request flips the debug output, and the state logged is the one after the
    // flip. The request carries no value to set it to.
    KEM_LOG_INFO(APP_CAT, "Portal data cache debug output %s", PortalDataCacheToggleDebug() ? "on" : "off");
    return 0;
}

uint32_t PrivateGetPortalDataCacheSummary(AppLogic* logic, void* record, uint32_t, uint32_t)
{
    PortalDataCacheRetrieveCacheSummay(logic, static_cast<ZivraClientPortalCacheSummary*>(record));
    return 0;
}

// ---- what the manager and the GUI told of the user ----

// The portal address the GUI chose: stored when it differs from "Portal Address". Answers 1
// when it is stored or already is, 0 when it is empty, too long or cannot be stored.
uint32_t SetPortalAddress(AppLogic*, void* record, uint32_t size, uint32_t)
{
    // The results run opposite to most handlers: 1 is success and 0 is failure. An address equal
    // to the stored one counts as success without a write.
    const char* text = static_cast<const char*>(record);
    const size_t length = strnlen(text, size);
    if (length == 0)
    {
        KEM_LOG_WARNING(APP_CAT, "Failed to set portal address, it is empty");
        return 0;
    }
    char address[257];
    // The buffer of 257 bytes leaves room for 256 characters and the terminator. A longer address
    // is refused rather than cut, since a shortened address would name another place.
    if (length >= sizeof(address))
    {
        KEM_LOG_WARNING(APP_CAT, "Failed to set portal address, it is longer than %u characters",
                        (unsigned)sizeof(address) - 1);
        return 0;
    }
    memcpy(address, text, length);
    address[length] = '\0';
    KEM_LOG_INFO(APP_CAT, "Set portal address %s to configuration file.", address);
    AppConfiguration* c = Config();
    if (!c)
        return 0;
    // Starts empty, so if nothing is read the comparison fails and the address is stored: an empty
    // text cannot equal the address, which was checked above.
    char stored[257] = {};
    AppConfigurationGetPortalAddress(c, stored, sizeof(stored));
    if (strcmp(stored, address) == 0)
        return 1;
    return AppConfigurationSetPortalAddress(c, address) ? 1 : 0;
}

// The language number of the last BindUser (18: not in the table; 0 before any).
uint32_t GetLanguage(AppLogic* logic, void* record, uint32_t, uint32_t)
{
    PutWord(record, 0, logic->account.userLanguage.load());
    return 0;
}

// Flag 1 stores the tag (at most 19 characters, cut at a whole UTF-8 character); any other
// flag clears it.
uint32_t PrivateSetGuestTag(AppLogic* logic, void* record, uint32_t, uint32_t)
{
    // Builds the new tag in a zeroed local before taking the lock, so the lock covers a single
    // copy. A flag other than 1 leaves the local empty, which is what clears the stored tag.
    const auto* r = static_cast<const ZivraClientPrivateRequestSetGuestTag*>(record);
    char tag[sizeof(logic->requests.guestTag)] = {};
    if (r->flag == 1)
    {
        size_t n = strnlen(r->tag, sizeof(r->tag));
        if (n >= sizeof(tag))
        {
            // Steps back while the first byte to be dropped continues a character. Example with
            // the 20-byte buffer: when a two-byte character occupies bytes 18 and 19, n starts at
            // 19, finds a continuation byte, moves to 18 and stops at the lead byte, so 18 bytes
            // are kept and the character is dropped whole.
            n = sizeof(tag) - 1;
            while (n > 0 && (static_cast<uint8_t>(r->tag[n]) & 0xC0) == 0x80)
                --n;
        }
        memcpy(tag, r->tag, n);
    }
    std::lock_guard<std::mutex> hold(logic->requests.lock);
    // Copies the full buffer and not just the new text, so a shorter tag leaves no end of a longer
    // one behind.
    memcpy(logic->requests.guestTag, tag, sizeof(tag));
    return 0;
}

// Looks at the first byte alone and reduces any non-zero value to 1.
uint32_t PrivateSetEnableHelperPortRoomLink(AppLogic* logic, void* record, uint32_t, uint32_t)
{
    logic->account.helperPortRoomLinkEnabled.store(static_cast<const uint8_t*>(record)[0] ? 1 : 0);
    return 0;
}

uint32_t PrivateSetLoginType(AppLogic* logic, void* record, uint32_t, uint32_t)
{
    uint32_t type;
    memcpy(&type, record, 4);
    logic->account.loginType.store((int32_t)type);
    return 0;
}

// ---- the call's session ----

// The origin of the current session, and its name while JOINED (emptied otherwise).
uint32_t GetCurrentSessionDisplayInfo(AppLogic* logic, void* record, uint32_t, uint32_t)
{
    auto* r = static_cast<ZivraClientRequestSessionDisplayInfo*>(record);
    // The value reported when the call supplies no other. The kind is written to the record
    // whether or not the session is joined; the answer tells whether the name goes with it.
    uint32_t kind = 3;
    const bool joined = AppLogicCallGetSessionDisplayInfo(logic, &kind, r->text, sizeof(r->text));
    r->kind = kind;
    return joined ? 0 : 1;
}

// The caller's name into the whole declared size, while an incoming call rings.
uint32_t GetInvitingUser(AppLogic* logic, void* record, uint32_t size, uint32_t)
{
    // Fetched into a local as wide as the stored name, then cut to the caller's size. When no call
    // rings, the answer is 1 and the record is unchanged.
    char name[sizeof(logic->call.remotePartyName)];
    if (!AppLogicCallGetInvitingUser(logic, name, sizeof(name)))
        return 1;
    CopyText(record, size, name);
    return 0;
}

// Differs from the public request when no call rings: it writes "<None>" and answers 0, so the
// caller gets a text to show in both cases.
uint32_t PrivateGetInvitingUser(AppLogic* logic, void* record, uint32_t size, uint32_t)
{
    if (size == 0)
        return 0;
    char name[sizeof(logic->call.remotePartyName)];
    if (!AppLogicCallGetInvitingUser(logic, name, sizeof(name)))
        CopyText(name, sizeof(name), "<None>");
    CopyText(record, size, name);
    return 0;
}

uint32_t PrivateGetOnCallFlag(AppLogic* logic, void* record, uint32_t, uint32_t)
{
    static_cast<uint8_t*>(record)[0] = logic->call.onCall.load() ? 1 : 0;
    return 0;
}

// While a participant exists, its own marks; otherwise the manager connection's path (2 and 4
// go through the conference proxy, 3 and 4 through a web proxy).
uint32_t PrivateGetUsingProxy(AppLogic* logic, void* record, uint32_t, uint32_t)
{
    // Examples for the fallback: path 4 gives 1, while paths 1 and 3 give 0. One byte is written,
    // matching the row's minimum size.
    uint8_t value;
    if (AppLogicMediaGetLocalParticipant(logic))
        value = AppLogicMediaViaZivraProxy(logic) ? 1 : 0;
    else
    {
        const uint32_t path = ManagerPath(logic);
        value = path == 2 || path == 4 ? 1 : 0;
    }
    static_cast<uint8_t*>(record)[0] = value;
    return 0;
}

// The writes differ in width. With a participant, or with no web proxy, the whole word is set; for
// paths 3 and 4 just the first byte is, and the other three keep what the caller had there.
uint32_t PrivateGetWebProxyState(AppLogic* logic, void* record, uint32_t, uint32_t)
{
    if (AppLogicMediaGetLocalParticipant(logic))
        PutWord(record, 0, AppLogicMediaViaWebProxy(logic) ? 1 : 0);
    else
    {
        const uint32_t path = ManagerPath(logic);
        if (path == 3 || path == 4)
            static_cast<uint8_t*>(record)[0] = 1; // the byte alone, as the GUI reads it
        else
            PutWord(record, 0, 0);
    }
    return 0;
}

// Empty unless the manager status is 2, even if a user ID is configured. Once signed in, the bound
// display name is preferred, and the user ID stands in when that name is empty.
uint32_t PrivateGetCurrentUser(AppLogic* logic, void* record, uint32_t size, uint32_t)
{
    if (size == 0)
        return 0;
    char name[190] = {};
    if (ManagerStatus() == 2)
    {
        SignedInDisplayName(logic, name, sizeof name);
        if (!name[0])
            UserIdInUse(logic, name, sizeof name);
    }
    CopyText(record, size, name);
    return 0;
}

// The conference's router address as the join gave it (the statistics window pings its host);
// empty outside a conference.
uint32_t PrivateGetMediaServerIp(AppLogic* logic, void* record, uint32_t size, uint32_t)
{
    if (size == 0)
        return 0;
    char address[sizeof(logic->call.conferenceAddress)];
    AppLogicCallGetConferenceAddress(logic, address, sizeof(address));
    CopyText(record, size, address);
    return 0;
}

// The entity identifier of the saved self account and the name the user goes by: the display
// name the manager's bind gave, else the user ID in use.
uint32_t PrivateGetEntityInfo(AppLogic* logic, void* record, uint32_t, uint32_t)
{
    // Unlike PrivateGetCurrentUser, the fallback to the user ID does not depend on the manager
    // status, so a name can be returned before the sign-in is complete.
    auto* r = static_cast<ZivraClientPrivateRequestEntityInfo*>(record);
    SelfAccountText(logic, offsetof(ZivraClientEntity, entityId), sizeof r->entityId, r->entityId);
    char name[190];
    SignedInDisplayName(logic, name, sizeof name);
    if (!name[0])
        UserIdInUse(logic, name, sizeof name);
    CopyText(r->displayName, sizeof r->displayName, name);
    return 0;
}

// Stored joined as the HTTP stack names a certificate: "<reversed subject>;<number>".
uint32_t PrivateSetAuthenticationCertificate(AppLogic* logic, void* record, uint32_t, uint32_t)
{
    // Copied whole because the record need not be aligned for its number.
    ZivraClientPrivateRequestAuthenticationCertificate in;
    memcpy(&in, record, sizeof in);
    // The measured length goes into the format as a precision, so a subject that fills its field
    // without a terminator is not read past its end. A subject "CN=abc" with number 7 is stored as
    // "CN=abc;7"; a result too long for the buffer is cut by snprintf.
    const int n = int(strnlen(in.certificate, sizeof in.certificate - 1));
    std::lock_guard<std::mutex> guard(logic->requests.lock);
    snprintf(logic->requests.authenticationCertificate, sizeof logic->requests.authenticationCertificate, "%.*s;%u",
             n, in.certificate, in.number);
    return 0;
}

uint32_t PrivateGetCurrentLanguage(AppLogic*, void* record, uint32_t, uint32_t)
{
    AppConfiguration* c = Config();
    PutWord(record, 0, c ? AppConfigurationGetCurrentLanguage(c) : 0);
    return 0;
}

uint32_t PrivateSetCurrentLanguage(AppLogic* logic, void* record, uint32_t, uint32_t)
{
    // The record pointer is itself the number and must not be dereferenced: a pointer value of 3
    // means language 3. The row's rule NONE exists for this, as it accepts any pointer and size.
    const uint32_t language = uint32_t(reinterpret_cast<uintptr_t>(record));
    if (AppConfiguration* c = Config())
        AppConfigurationSetCurrentLanguage(c, language);
    // The choice is written to the configuration before the hook runs, so a hook that reads the
    // configuration already finds the new language. Without a hook the choice is just stored.
    AppLogicRequestHooks hooks = AppLogicGetRequestHooks(logic);
    if (hooks.switchLanguage)
        hooks.switchLanguage(hooks.context, language);
    return 0;
}

uint32_t PrivateGetPortalServerAddress(AppLogic*, void* record, uint32_t, uint32_t)
{
    // Leaves an empty text when there is no configuration. The 128 passed below is the least size
    // the row accepts, whatever larger size the caller declared.
    static_cast<char*>(record)[0] = '\0';
    if (AppConfiguration* c = Config())
        AppConfigurationGetPortalAddress(c, static_cast<char*>(record), 128);
    return 0;
}

uint32_t PrivateGetSignedInfo(AppLogic*, void* record, uint32_t, uint32_t)
{
    ZivraClientPrivateRequestSignedInfo* r = static_cast<ZivraClientPrivateRequestSignedInfo*>(record);
    AppConfiguration* c = Config();
    r->showDialPad = c && AppConfigurationGetShowDialpad(c) ? 1 : 0;
    r->showStartMeeting = c && AppConfigurationGetShowStartMeeting(c) ? 1 : 0;
    return 0;
}

uint32_t PrivateGetRcEnabled(AppLogic*, void* record, uint32_t, uint32_t)
{
    AppConfiguration* c = Config();
    *static_cast<uint8_t*>(record) = c && AppConfigurationGetRemoteControlInterface(c) ? 1 : 0;
    return 0;
}

uint32_t PrivateGetPlugins(AppLogic*, void* record, uint32_t, uint32_t)
{
    ZivraClientPrivateRequestGetPlugins* r = static_cast<ZivraClientPrivateRequestGetPlugins*>(record);
    // The row's size check covers the record but not the buffer it points to, so the pointer and
    // its size are tested here. The buffer belongs to the caller.
    if (!r->buffer || r->size == 0)
    {
        KEM_LOG_ERROR(APP_CAT, "Parameter size is invalid!");
        return 0;
    }
    AppConfiguration* c = Config();
    if (!c)
    {
        r->buffer[0] = '\0';
        return 0;
    }
    // Held during the copy because the text still belongs to the configuration, and another thread
    // could replace it while it is being read.
    KemMutexLock(&c->mutex);
    CopyText(r->buffer, r->size, KemStringGetCStr(&c->stringZivraClientPlugins));
    KemMutexUnlock(&c->mutex);
    return 0;
}

uint32_t PrivateGetVersion(AppLogic*, void* record, uint32_t, uint32_t)
{
    // The tag has 27 characters and fits the 32 bytes the row guarantees. A tag of more than 31
    // characters would be cut.
    CopyText(record, 32, kVersionTag);
    return 0;
}

// Overrides the participant identifier that AppLogicOwnParticipantId gives out. Setting an empty
// text ends the override, as that function tests the first character.
uint32_t PrivateSetPid(AppLogic* logic, void* record, uint32_t, uint32_t)
{
    std::lock_guard<std::mutex> guard(logic->requests.lock);
    CopyText(logic->requests.participantId, sizeof logic->requests.participantId, static_cast<const char*>(record));
    return 0;
}

uint32_t PrivateControlResourceMonitoring(AppLogic* logic, void* record, uint32_t, uint32_t)
{
    const ZivraClientPrivateRequestResourceMonitoring* r =
        static_cast<const ZivraClientPrivateRequestResourceMonitoring*>(record);
    AppLogicRequestState& s = logic->requests;
    bool changed = false;
    // The exchange stores the new value and returns the old one in a single step, so of two
    // requests with the same value at the same time one sees the change and logs it.
    if (s.resourceMonitoringCpu.exchange(r->cpu) != r->cpu)
    {
        KEM_LOG_DEBUG(APP_CAT, "Resource monitoring for CPU is modified to %d", r->cpu);
        changed = true;
    }
    if (s.resourceMonitoringReceive.exchange(r->receiveBandwidth) != r->receiveBandwidth)
    {
        KEM_LOG_DEBUG(APP_CAT, "Resource monitoring for RX BW is modified to %d", r->receiveBandwidth);
        changed = true;
    }
    (void)changed; // the renderer's monitoring is switched through the framework object
    return 0;
}

uint32_t PrivateGetAecAgcInformation(AppLogic* logic, void* record, uint32_t, uint32_t)
{
    // The cleared record also answers for what is not filled in below: without a configuration the
    // method is 0. The two switches come from the device selection, not from the configuration.
    ZivraClientPrivateRequestAecAgcInformation* r = static_cast<ZivraClientPrivateRequestAecAgcInformation*>(record);
    memset(r, 0, sizeof *r);
    if (AppConfiguration* c = Config())
        r->method = AppConfigurationGetAecAndAgcMethod(c);
    r->echoCancellation = DeviceSelectionManagerEchoCancellationEnabled() ? 1 : 0;
    r->gainControl = DeviceSelectionManagerAgcEnabled() ? 1 : 0;
    r->inConference = InConference(logic) ? 1 : 0;
    // The capturer's bytes stay 0 while the microphone is not active (no framework object).
    return 0;
}

uint32_t PrivateSetCallWindowAutoClean(AppLogic* logic, void* record, uint32_t, uint32_t)
{
    logic->requests.callWindowAutoClean.store(*static_cast<const uint8_t*>(record) != 0, std::memory_order_relaxed);
    return 0;
}

// ---- rows answered by the devices' handlers ----
#define APP_REQUEST_DEVICES(name, handler)                                                                             \
    uint32_t name(AppLogic* logic, void* record, uint32_t size, uint32_t)                                               \
    {                                                                                                                  \
        return (uint32_t)handler(logic, record, size);                                                                 \
    }
// These wrappers give the devices' and the account's handlers the signature the tables need. They
// drop the envelope's index and convert the result to the unsigned code the GUI receives.
APP_REQUEST_DEVICES(DevicesGetVolumeAudioIn, AppLogicRequestGetVolumeAudioIn)
APP_REQUEST_DEVICES(DevicesSetVolumeAudioIn, AppLogicRequestSetVolumeAudioIn)
APP_REQUEST_DEVICES(DevicesGetVolumeAudioOut, AppLogicRequestGetVolumeAudioOut)
APP_REQUEST_DEVICES(DevicesSetVolumeAudioOut, AppLogicRequestSetVolumeAudioOut)
APP_REQUEST_DEVICES(DevicesGetEchoRecommendation, AppLogicRequestGetEchoRecommendation)
APP_REQUEST_DEVICES(DevicesCheckRecommended, AppLogicRequestCheckRecommended)
APP_REQUEST_DEVICES(DevicesPrivateGetDevices, AppLogicRequestGetDevices)
APP_REQUEST_DEVICES(DevicesPrivateSetDevices, AppLogicRequestSetDevices)
#define APP_REQUEST_MUTE(name, number)                                                                                 \
    uint32_t name(AppLogic* logic, void* record, uint32_t size, uint32_t)                                               \
    {                                                                                                                  \
        return (uint32_t)AppLogicRequestGetMute(logic, number, record, size);                                          \
    }
APP_REQUEST_MUTE(DevicesGetMuteAudioIn, 101000)
APP_REQUEST_MUTE(DevicesGetMuteAudioOut, 101001)
APP_REQUEST_MUTE(DevicesGetMutedVideo, 101002)
APP_REQUEST_MUTE(DevicesGetMutedServerAudioIn, 101003)
APP_REQUEST_MUTE(DevicesGetMutedServerVideo, 101004)

uint32_t ShowStatistics(AppLogic* logic, void*, uint32_t, uint32_t)
{
    AppLogicMediaShowStatisticsWindow(logic);
    return 0;
}

uint32_t ShowAudioDebugWindow(AppLogic* logic, void*, uint32_t, uint32_t)
{
    AppLogicMediaShowAudioDebugWindow(logic);
    return 0;
}

// ---- rows answered by the account's handlers ----
APP_REQUEST_DEVICES(AccountGetPortalHistory, AppLogicRequestGetPortalHistory)
APP_REQUEST_DEVICES(AccountSetPortalHistory, AppLogicRequestSetPortalHistory)
APP_REQUEST_DEVICES(AccountGetWebProxySettingValid, AppLogicRequestGetWebProxySettingValid)
APP_REQUEST_DEVICES(AccountSetWebProxyUsernamePassword, AppLogicRequestSetWebProxyUsernamePassword)
APP_REQUEST_DEVICES(AccountGetPortalFeatures, AppLogicRequestGetPortalFeatures)
APP_REQUEST_DEVICES(AccountPrivateGetSelfAccountData, AppLogicRequestGetSelfAccountData)
APP_REQUEST_DEVICES(AccountPrivateSetEnableClientLink, AppLogicRequestSetEnableClientLink)
APP_REQUEST_DEVICES(AccountPrivateGetLectureModeStatus, AppLogicRequestGetLectureModeStatus)
APP_REQUEST_DEVICES(AccountPrivateIsApprovedDomain, AppLogicRequestIsApprovedDomain)
APP_REQUEST_DEVICES(AccountPrivateSaveApprovedDomain, AppLogicRequestSaveApprovedDomain)

constexpr AppRequestSizeRule EXACT = APP_REQUEST_SIZE_EXACT, AT_LEAST = APP_REQUEST_SIZE_AT_LEAST,
                             ANY = APP_REQUEST_SIZE_ANY, TEXT = APP_REQUEST_SIZE_TEXT,
                             NONE = APP_REQUEST_SIZE_NONE;

// Each macro supplies the first two members of a row. R(100200, "GET_EID") becomes 100200 and
// "ZIVRA_CLIENT_REQUEST_GET_EID", which is the name written to the log when the request arrives.
#define R(n, name) n, "ZIVRA_CLIENT_REQUEST_" name
#define P(n, name) n, "ZIVRA_CLIENT_PRIVATE_REQUEST_" name

// Sorted by number (the lookup is a binary search).
const AppRequestRow kPublic[] = {
    {R(100100, "GET_CONFIGURATION"), sizeof(ZivraClientRequestConfiguration), EXACT, GetConfiguration, false, nullptr},
    {R(100101, "SET_CONFIGURATION"), sizeof(ZivraClientRequestConfiguration), EXACT, SetConfiguration, true, nullptr},
    {R(100200, "GET_EID"), 129, EXACT, GetEid, false, nullptr},
    {R(100202, "GET_PID"), 129, EXACT, GetPid, false, nullptr},
    {R(100204, "GET_CONNECTIVITY_INFO"), sizeof(ZivraClientRequestConnectivityInfo), EXACT, GetConnectivityInfo, false,
     nullptr},
    {R(100300, "GET_VOLUME_AUDIO_IN"), 4, EXACT, DevicesGetVolumeAudioIn, false, nullptr},
    {R(100301, "SET_VOLUME_AUDIO_IN"), 4, EXACT, DevicesSetVolumeAudioIn, false, nullptr},
    {R(100302, "GET_VOLUME_AUDIO_OUT"), 4, EXACT, DevicesGetVolumeAudioOut, false, nullptr},
    {R(100303, "SET_VOLUME_AUDIO_OUT"), 4, EXACT, DevicesSetVolumeAudioOut, false, nullptr},
    {R(100400, "GET_SEND_MAX_KBPS"), 4, EXACT, AppLogicStatGetSendMaxKbps, false, nullptr},
    {R(100401, "SET_SEND_MAX_KBPS"), 4, EXACT, AppLogicStatSetSendMaxKbps, false, nullptr},
    {R(100402, "GET_RECV_MAX_KBPS"), 4, EXACT, AppLogicStatGetRecvMaxKbps, false, nullptr},
    {R(100403, "SET_RECV_MAX_KBPS"), 4, EXACT, AppLogicStatSetRecvMaxKbps, false, nullptr},
    {R(100500, "GET_WINDOW_SHARES"), sizeof(ZivraClientRequestWindowShares), EXACT, AppLogicShareGetWindowShares, false,
     nullptr},
    {R(100501, "SET_WINDOW_SHARES"), sizeof(ZivraClientRequestWindowShares), EXACT, AppLogicShareSetWindowShares, false,
     nullptr},
    {R(100502, "ENABLE_APP_SHARE"), 1, AT_LEAST, AppLogicShareEnableAppShare, false, nullptr},
    {R(100600, "SET_LABEL"), sizeof(ZivraClientRequestSetLabel), EXACT, AppLogicLayoutSetLabel, false, nullptr},
    {R(100605, "SET_PARTICIPANT_BORDER"), 0, ANY, SetParticipantBorder, false, nullptr},
    {R(100700, "GET_PORTAL_HISTORY"), sizeof(ZivraClientRequestPortalHistory), EXACT, AccountGetPortalHistory, false,
     nullptr},
    {R(100701, "SET_PORTAL_HISTORY"), sizeof(ZivraClientRequestPortalHistory), EXACT, AccountSetPortalHistory, false,
     nullptr},
    {R(100800, "SNAP_RESIZE"), sizeof(ZivraClientRequestSnapResize), AT_LEAST, AppLogicLayoutSnapResize, false, nullptr},
    {R(100801, "SETUP_CAMERA"), 0, ANY, AppLogicLayoutSetupCamera, false, nullptr},
    {R(100900, "GET_PREVIEW_MODE"), sizeof(ZivraClientRequestPreviewMode), EXACT, GetPreviewMode, false, nullptr},
    {R(101000, "GET_MUTE_AUDIO_IN"), 1, EXACT, DevicesGetMuteAudioIn, false, nullptr},
    {R(101001, "GET_MUTE_AUDIO_OUT"), 1, EXACT, DevicesGetMuteAudioOut, false, nullptr},
    {R(101002, "GET_MUTED_VIDEO"), 1, EXACT, DevicesGetMutedVideo, false, nullptr},
    {R(101003, "GET_MUTED_SERVER_AUDIO_IN"), 1, EXACT, DevicesGetMutedServerAudioIn, false, nullptr},
    {R(101004, "GET_MUTED_SERVER_VIDEO"), 1, EXACT, DevicesGetMutedServerVideo, false, nullptr},
    {R(101100, "GET_LANGUAGE"), 4, EXACT, GetLanguage, false, nullptr},
    {R(101200, "GET_SECURE_CONNECTION"), sizeof(ZivraClientRequestSecureConnection), EXACT, GetSecureConnection, false,
     nullptr},
    {R(101300, "GET_ECHO_RECOMMENDATION"), sizeof(ZivraClientRequestEchoRecommendation), EXACT,
     DevicesGetEchoRecommendation, false, nullptr},
    {R(101301, "CHECK_RECOMMENDED"), sizeof(ZivraClientRequestCheckRecommended), EXACT, DevicesCheckRecommended, false,
     nullptr},
    {R(101400, "GET_WEB_PROXY_SETTING_VALID"), 1, EXACT, AccountGetWebProxySettingValid, false, nullptr},
    {R(101401, "IS_WEBPROXY_SKIPPED"), 0, ANY, Nothing, false, nullptr},
    {R(101402, "SET_WEBPROXY_USERNAME_PASSWORD"), sizeof(ZivraClientRequestWebProxyCredentials), AT_LEAST,
     AccountSetWebProxyUsernamePassword, false, nullptr},
    {R(101500, "GET_CURRENT_USER"), sizeof(ZivraClientRequestCurrentUser), EXACT, GetCurrentUser, false, nullptr},
    {R(101501, "GET_CURRENT_SESSION_DISPLAY_INFO"), sizeof(ZivraClientRequestSessionDisplayInfo), EXACT,
     GetCurrentSessionDisplayInfo, false, nullptr},
    {R(101502, "GET_PARTICIPANTS_LIMIT"), sizeof(ZivraClientRequestParticipantsLimit), EXACT, GetParticipantsLimit,
     false, nullptr},
    {R(101503, "GET_PARTICIPANTS"), sizeof(ZivraClientRequestParticipants), EXACT, GetParticipants, false, nullptr},
    {R(101504, "GET_INVITING_USER"), 64, AT_LEAST, GetInvitingUser, false, nullptr},
    {R(101505, "GET_CURRENT_SESSION_ZIVRA_ROUTER"), 128, EXACT, GetCurrentSessionRouter, false, nullptr},
    {R(101506, "GET_FECC_LIST"), sizeof(ZivraClientFeccListRecord), EXACT, AppLogicRequestGetFeccList, false, nullptr},
    {R(101507, "GET_CONFERENCE_INFO"), 2, EXACT, AppLogicRequestGetConferenceInfo, false, nullptr},
    {R(101508, "GET_CALL_STATE"), 4, EXACT, GetCallState, false, nullptr},
    {R(101509, "GET_VISIBLE_STREAMS"), sizeof(ZivraClientRequestParticipants), EXACT, GetVisibleStreams, false,
     nullptr},
    {R(101600, "STATISTICS_ENABLE"), 0, ANY, StatisticsEnable, false, nullptr},
    {R(101601, "STATISTICS_DISABLE"), 0, ANY, StatisticsDisable, false, nullptr},
    {R(101602, "GET_BANDWIDTH_INFO"), sizeof(ZivraClientRequestBandwidthInfo), EXACT, GetBandwidthInfo, false,
     nullptr},
    {R(101603, "GET_VIDEO_ENCODE_RESOLUTION"), sizeof(ZivraClientRectangle), EXACT, GetVideoEncodeResolution, false,
     nullptr},
    {R(101604, "GET_VIDEO_FRAME_RATE_INFO"), sizeof(ZivraClientRequestVideoFrameRateInfo), EXACT, GetVideoFrameRateInfo,
     false, nullptr},
    {R(101605, "GET_MEDIA_INFO"), sizeof(ZivraClientRequestMediaInfo), EXACT, GetMediaInfo, false, nullptr},
    {R(101606, "GET_RATE_SHAPER_INFO"), sizeof(ZivraClientRequestRateShaperInfo), EXACT, GetRateShaperInfo, false,
     nullptr},
    {R(101607, "GET_CURRENT_CPU_UTIL"), 4, EXACT, GetCurrentCpuUtil, false, nullptr},
    {R(101608, "GET_PARTICIPANT_INFO"), sizeof(ZivraClientRequestParticipantInfo), AT_LEAST, GetParticipantInfo, false,
     nullptr},
    {R(101609, "GET_NUM_PARTICIPANTS"), 4, EXACT, GetNumParticipants, false, nullptr},
    {R(101610, "GET_PARTICIPANT_NAME_AT"), sizeof(ZivraClientRequestParticipantNameAt), EXACT, GetParticipantNameAt,
     false, nullptr},
    {R(101611, "GET_PARTICIPANT_STATISTICS_AT"), sizeof(ZivraClientRequestParticipantStatisticsAt), AT_LEAST,
     GetParticipantStatisticsAt, false, nullptr},
    {R(101612, "GET_PARTICIPANT_NAME_LIST"), sizeof(ZivraClientRequestParticipantNameList), EXACT,
     GetParticipantNameList, false, nullptr},
    {R(101613, "GET_PARTICIPANT_STATISTICS_LIST"), sizeof(ZivraClientRequestParticipantStatisticsList), EXACT,
     GetParticipantStatisticsList, false, nullptr},
    {R(101614, "GET_PARTICIPANT_DETAILS_AT"), sizeof(ZivraClientRequestParticipantDetailsAt), AT_LEAST,
     GetParticipantDetailsAt, false, nullptr},
    {R(101615, "GET_AUDIO_ACTIVE_USERS"), sizeof(ZivraClientRequestAudioActiveUsers), AT_LEAST, GetAudioActiveUsers,
     false, nullptr},
    {R(101616, "GET_AUDIO_ENERGY_INFO"), sizeof(ZivraClientRequestAudioEnergyInfo), AT_LEAST, GetAudioEnergy, false,
     nullptr},
    {R(101700, "GET_STRING"), sizeof(ZivraClientRequestGetString), EXACT, GetString, false, nullptr},
    {R(101800, "GET_ENDPOINT_STATUS"), 4, EXACT, GetEndpointStatus, false, nullptr},
    {R(101900, "SET_LAYOUT_RECT"), 16, EXACT, AppLogicLayoutSetLayoutRect, false, nullptr},
    {R(101901, "SET_GUI_WINDOW"), 4, AT_LEAST, AppLogicLayoutSetGuiWindow, false, nullptr},
    {R(102000, "SET_LOG_LEVELS_AND_CATEGORIES"), 0, TEXT, SetLogLevelsAndCategories, true, nullptr},
    {R(102100, "GET_DOCK_COUNTS"), 16, AT_LEAST, GetDockCounts, false, nullptr},
    {R(102200, "GET_WINDOWS_AND_DESKTOPS"), sizeof(ZivraClientRequestGetWindowsAndDesktops), AT_LEAST,
     AppLogicShareGetWindowsAndDesktops, false, nullptr},
    {R(102210, "GET_SHARABLE_WINDOW_WHITE_LIST"), sizeof(ZivraClientRequestWindowWhiteList), EXACT,
     AppLogicShareGetWhiteList, false, nullptr},
    {R(102211, "SET_SHARABLE_WINDOW_WHITE_LIST"), sizeof(ZivraClientRequestWindowWhiteList), EXACT,
     AppLogicShareSetWhiteList, false, nullptr},
    {R(102300, "SET_BACKGROUND"), 0, ANY, Nothing, true, nullptr},
    {R(102400, "SET_RENDERING_MODE"), 4, EXACT, AppLogicLayoutSetRenderingMode, false, nullptr},
    {102401, "", 0, ANY, Nothing, false, nullptr},
    {R(102500, "GET_ALARMS"), sizeof(ZivraClientRequestAlarms), AT_LEAST, AppLogicStatGetAlarms, false, nullptr},
    {R(102510, "GET_PORTAL_FEATURES"), sizeof(ZivraClientRequestPortalFeatures), AT_LEAST, AccountGetPortalFeatures, false,
     nullptr},
    {R(102515, "GET_LAYOUT"), sizeof(ZivraClientRequestLayout), AT_LEAST, AppLogicLayoutGetLayout, false, nullptr},
    {R(102520, "GET_WATCH_VIDEO_FRAME_FORMAT"), 4, AT_LEAST, AppLogicLayoutGetWatchFormat, false, nullptr},
    {R(102521, "SET_WATCH_VIDEO_FRAME_FORMAT"), 4, AT_LEAST, AppLogicLayoutSetWatchFormat, false, nullptr},
    {R(102525, "GET_COMMUNICATION_STATUS"), sizeof(ZivraClientRequestCommunicationStatus), EXACT,
     GetCommunicationStatus, false, nullptr},
    {R(102526, "SHOW_STATISTICS"), 0, ANY, ShowStatistics, false, nullptr},
    {R(102600, "SET_PORTAL_ADDRESS"), 0, TEXT, SetPortalAddress, false, nullptr},
    {R(102610, "SET_BANDWIDTH_ADJUSTMENT_PERIOD"), 0, ANY, SetBandwidthAdjustmentPeriod, false, nullptr},
    {R(102620, "GET_CPU_USAGE"), 4, AT_LEAST, GetCpuUsage, false, nullptr},
    {R(199999, "PRIVATE"), sizeof(ZivraClientRequestPrivate), AT_LEAST, Private, false, nullptr},
};

// Text rows (TEXT) take a text of any width the caller declares (0: nothing is written).
const AppRequestRow kPrivate[] = {
    {P(300100, "SET_GUI_WINDOW"), 4, AT_LEAST, AppLogicLayoutSetGuiWindow, false, nullptr},
    {P(300101, "SET_LAYOUT_RECT"), 16, AT_LEAST, AppLogicLayoutSetLayoutRect, false, nullptr},
    {P(300102, "SNAP_WINDOW_RESIZE"), sizeof(ZivraClientPrivateRequestSnapWindowResize), AT_LEAST,
     AppLogicLayoutPrivateSnapResize, false, nullptr},
    {P(300200, "GET_BW_STATUS"), 4, AT_LEAST, PrivateGetBwStatus, false, nullptr},
    {P(300201, "GET_BANDWIDTH_INFO"), 64, AT_LEAST, PrivateGetBandwidthInfo, false, nullptr},
    {P(300202, "GET_VIDEO_CAPTURE_RESOLUTION"), 16, AT_LEAST, PrivateGetVideoCaptureResolution, false, nullptr},
    {P(300203, "GET_VIDEO_CAPTURE_FRAME_RATE"), 4, AT_LEAST, PrivateGetVideoFrameRates<false>, false, nullptr},
    {P(300204, "GET_VIDEO_ENCODE_RESOLUTION"), 16, AT_LEAST, PrivateGetVideoEncodeResolution, false, nullptr},
    {P(300205, "GET_VIDEO_ENCODE_FRAME_RATE"), 4, AT_LEAST, PrivateGetVideoEncodeFrameRate, false, nullptr},
    {P(300206, "GET_VIDEO_FRAME_RATE_INFO"), 12, AT_LEAST, PrivateGetVideoFrameRates<true>, false, nullptr},
    {P(300207, "GET_NUM_IFRAMES"), 4, AT_LEAST, PrivateGetMediaInfoWord<0>, false, nullptr},
    {P(300208, "GET_NUM_FIRS"), 4, AT_LEAST, PrivateGetMediaInfoWord<4>, false, nullptr},
    {P(300209, "GET_NUM_NACKS"), 4, AT_LEAST, PrivateGetMediaInfoWord<8>, false, nullptr},
    {P(300210, "GET_MEDIA_RTT"), 4, AT_LEAST, PrivateGetMediaInfoWord<12>, false, nullptr},
    {P(300211, "GET_RATE_SHAPER_INFO"), 64, AT_LEAST, PrivateGetRateShaperInfo, false, nullptr},
    {P(300212, "GET_CURRENT_CPU_UTIL"), 4, AT_LEAST, GetCurrentCpuUtil, false, nullptr},
    {P(300300, "GET_CURRENT_USER"), 0, TEXT, PrivateGetCurrentUser, false, nullptr},
    {P(300400, "GET_LAYOUT"), 8, AT_LEAST, AppLogicLayoutPrivateGetLayout, false, nullptr},
    {P(300500, "GET_SEND_MAX_KBPS"), 4, AT_LEAST, AppLogicStatPrivateGetSendMaxKbps, false, nullptr},
    {P(300501, "SET_SEND_MAX_KBPS"), 4, AT_LEAST, AppLogicStatPrivateSetSendMaxKbps, false, nullptr},
    {P(300502, "GET_RECV_MAX_KBPS"), 4, AT_LEAST, AppLogicStatPrivateGetRecvMaxKbps, false, nullptr},
    {P(300503, "SET_RECV_MAX_KBPS"), 4, AT_LEAST, AppLogicStatPrivateSetRecvMaxKbps, false, nullptr},
    {P(300700, "STATISTICS_ENABLE"), 0, NONE, StatisticsEnable, false, nullptr},
    {P(300701, "STATISTICS_DISABLE"), 0, NONE, StatisticsDisable, false, nullptr},
    {P(300702, "GET_TOTAL_VIDEO_RESOLUTION"), 4, AT_LEAST, AppLogicStatGetTotalVideoResolution, false,
     nullptr},
    {P(300703, "GET_NUM_PARTICIPANTS"), 4, AT_LEAST, GetNumParticipants, false, nullptr},
    {P(300704, "GET_PARTICIPANT_URI_AT"), 0, TEXT, PrivateGetParticipantFigureAt<0>, false, nullptr},
    {P(300705, "GET_PARTICIPANT_NAME_AT"), 0, TEXT, PrivateGetParticipantFigureAt<1>, false, nullptr},
    {P(300706, "GET_PARTICIPANT_NUM_FIRS_AT"), 4, AT_LEAST, PrivateGetParticipantFigureAt<2>, false, nullptr},
    {P(300707, "GET_PARTICIPANT_NUM_NACKS_AT"), 4, AT_LEAST, PrivateGetParticipantFigureAt<3>, false, nullptr},
    {P(300708, "GET_PARTICIPANT_VIDEO_FRAME_RATE_AT"), 4, AT_LEAST, PrivateGetParticipantFigureAt<4>, false, nullptr},
    {P(300709, "GET_PARTICIPANT_VIDEO_DECODED_FRAME_RATE_AT"), 4, AT_LEAST, PrivateGetParticipantFigureAt<5>, false,
     nullptr},
    {P(300710, "GET_PARTICIPANT_VIDEO_DISPLAYED_FRAME_RATE_AT"), 4, AT_LEAST, PrivateGetParticipantFigureAt<6>, false,
     nullptr},
    {P(300711, "GET_PARTICIPANT_VIDEO_RESOLUTION_AT"), 16, AT_LEAST, PrivateGetParticipantVideoResolutionAt, false,
     nullptr},
    {P(300712, "GET_PARTICIPANT_VIDEO_KBITS_PER_SEC_RECV_AT"), 4, AT_LEAST, AppLogicStatGetVideoKbpsAt, false,
     nullptr},
    {P(300713, "GET_PARTICIPANT_AUDIO_KBITS_PER_SEC_RECV_AT"), 4, AT_LEAST, AppLogicStatGetAudioKbpsAt, false,
     nullptr},
    {P(300714, "GET_PARTICIPANT_STATISTIC_AT"), sizeof(ZivraClientParticipantStatistics), AT_LEAST,
     PrivateGetParticipantStatisticAt, false, nullptr},
    {P(300715, "GET_VIDEO_ENCODER_LAYERS"), 8, AT_LEAST, PrivateGetVideoEncoderLayers, false, nullptr},
    {P(300716, "GET_AUDIO_STATS"), 4, AT_LEAST, PrivateGetAudioStats, false, nullptr},
    {P(300717, "GET_PARTICIPANT_DETAILS_AT"), sizeof(ZivraClientParticipantDetails), AT_LEAST,
     PrivateGetParticipantDetailsAt, false, nullptr},
    {P(300718, "SET_GUEST_TAG"), sizeof(ZivraClientPrivateRequestSetGuestTag), AT_LEAST, PrivateSetGuestTag, false,
     nullptr},
    {P(300800, "GET_INVITING_USER"), 0, TEXT, PrivateGetInvitingUser, false, nullptr},
    {P(300900, "GET_OR_SET_WINDOW_SHARES"), sizeof(ZivraClientPrivateRequestWindowShares), AT_LEAST,
     AppLogicSharePrivateWindowShares, false, nullptr},
    {P(301000, "GET_NUM_DOCKED_WINDOWS"), 4, AT_LEAST, AppLogicLayoutGetNumDockedWindows, false, nullptr},
    {P(301100, "GET_MEDIA_SERVER_IP"), 0, TEXT, PrivateGetMediaServerIp, false, nullptr},
    {P(301200, "GET_ON_CALL_FLAG"), 1, AT_LEAST, PrivateGetOnCallFlag, false, nullptr},
    {P(301300, "GET_USING_PROXY"), 1, AT_LEAST, PrivateGetUsingProxy, false, nullptr},
    {P(301400, "GET_CURRENT_LANGUAGE"), 4, AT_LEAST, PrivateGetCurrentLanguage, false, nullptr},
    {P(301401, "SET_CURRENT_LANGUAGE"), 0, NONE, PrivateSetCurrentLanguage, false, nullptr},
    {P(301600, "GET_PORTAL_SERVER_ADDRESS"), 128, AT_LEAST, PrivateGetPortalServerAddress, false, nullptr},
    {P(301700, "GET_WEB_PROXY_STATE"), 4, AT_LEAST, PrivateGetWebProxyState, false, nullptr},
    {P(301800, "SHOW_AUDIO_DEBUG_WINDOW"), 0, NONE, ShowAudioDebugWindow, false, nullptr},
    {P(301900, "GET_SIGNED_INFO"), sizeof(ZivraClientPrivateRequestSignedInfo), AT_LEAST, PrivateGetSignedInfo, false,
     nullptr},
    {P(302000, "GET_AUDIO_ENERGY_INFO"), sizeof(ZivraClientRequestAudioEnergyInfo), AT_LEAST, GetAudioEnergy, false,
     nullptr},
    {P(302100, "GET_PORTAL_DATA_CACHE"), sizeof(ZivraClientPrivateOutEventPortalDataCacheRetrieve_), AT_LEAST,
     PrivateGetPortalDataCache, false, nullptr},
    {P(302101, "SET_PORTAL_DATA_CACHE_DEBUG"), 0, NONE, PrivateSetPortalDataCacheDebug, false, nullptr},
    {P(302102, "GET_PORTAL_DATA_CACHE_SUMMARY"), sizeof(ZivraClientPortalCacheSummary), AT_LEAST,
     PrivateGetPortalDataCacheSummary, false, nullptr},
    {P(302105, "GET_ENTITY_INFO"), sizeof(ZivraClientPrivateRequestEntityInfo), AT_LEAST, PrivateGetEntityInfo,
     false, nullptr},
    {P(302150, "GET_SELF_ACCOUNT_DATA"), sizeof(ZivraClientPrivateRequestSelfAccountData), EXACT,
     AccountPrivateGetSelfAccountData, false, nullptr},
    {P(302200, "GET_RC_ENABLED"), 1, AT_LEAST, PrivateGetRcEnabled, false, nullptr},
    {P(302204, "GET_PLUGINS"), sizeof(ZivraClientPrivateRequestGetPlugins), AT_LEAST, PrivateGetPlugins, false,
     nullptr},
    {P(302205, "GET_ZIVRA_CLIENT_VERSION"), 32, AT_LEAST, PrivateGetVersion, false, nullptr},
    {P(302300, "SET_PID"), 129, EXACT, PrivateSetPid, false, nullptr},
    {P(302400, "SET_ENABLE_CLIENT_LINK"), 1, AT_LEAST, AccountPrivateSetEnableClientLink, false, nullptr},
    {P(302401, "SET_ENABLE_HELPER_PORT_ROOM_LINK"), 1, AT_LEAST, PrivateSetEnableHelperPortRoomLink, false,
     nullptr},
    {P(302450, "GET_LECTURE_MODE_STATUS"), sizeof(ZivraClientPrivateRequestLectureModeStatus), AT_LEAST,
     AccountPrivateGetLectureModeStatus, false, nullptr},
    {P(302455, "CONTROL_RESOURCE_MONITORING"), sizeof(ZivraClientPrivateRequestResourceMonitoring), AT_LEAST,
     PrivateControlResourceMonitoring, false, nullptr},
    {P(302510, "GET_AEC_AGC_INFORMATION"), sizeof(ZivraClientPrivateRequestAecAgcInformation), AT_LEAST,
     PrivateGetAecAgcInformation, false, nullptr},
    {P(302520, "GET_DEVICES"), sizeof(ZivraClientDevicesWithState), AT_LEAST, DevicesPrivateGetDevices, false, nullptr},
    {P(302521, "SET_DEVICES"), sizeof(ZivraClientDevicesWithState), AT_LEAST, DevicesPrivateSetDevices, false, nullptr},
    {P(302524, "SET_CALL_WINDOW_AUTO_CLEAN"), 1, AT_LEAST, PrivateSetCallWindowAutoClean, false, nullptr},
    {P(302525, "SET_LOGIN_TYPE"), 4, AT_LEAST, PrivateSetLoginType, false, nullptr},
    {P(302526, "SET_AUTHENTICATION_CERTIFICATE"), sizeof(ZivraClientPrivateRequestAuthenticationCertificate), AT_LEAST,
     PrivateSetAuthenticationCertificate, false, nullptr},
    {P(307001, "IS_APPROVED_DOMAIN"), sizeof(ZivraClientPrivateRequestIsApprovedDomain), AT_LEAST,
     AccountPrivateIsApprovedDomain, false, nullptr},
    {P(307002, "SAVE_APPROVED_DOMAIN"), 0, TEXT, AccountPrivateSaveApprovedDomain, false, nullptr},
    {P(307003, "SET_VIRTUAL_CAMERA_BUFFER"), sizeof(ZivraClientPrivateRequestVirtualCameraBuffer), AT_LEAST,
     AppLogicShareSetVirtualCameraBuffer, false, nullptr},
    {P(350000, "SET_REMOTE_SHARE_ENABLED"), 0, ANY, Nothing, false, nullptr},
    {P(350001, "GET_CAMERA_STATUS"), 0, ANY, Nothing, false, nullptr},
    {P(350002, "SEND_KEYPRESS"), 0, ANY, Nothing, false, nullptr},
};
#undef R
#undef P

// Finds a row by binary search, so a table must stay in ascending order without repeated numbers;
// a row out of place can become impossible to find, with no error to tell of it. Example: 100201
// stops at the row of 100202, the numbers differ and the answer is null. The table's length is
// taken from the array type.
template <size_t N>
const AppRequestRow* Find(const AppRequestRow (&table)[N], int32_t number)
{
    const AppRequestRow* end = table + N;
    const AppRequestRow* row =
        std::lower_bound(table, end, number, [](const AppRequestRow& r, int32_t n) { return r.number < n; });
    return row != end && row->number == number ? row : nullptr;
}

// Rows whose wrong size is reported with a line of its own.
void LogBadSize(int32_t number)
{
    switch (number)
    {
    case ZIVRA_CLIENT_REQUEST_GET_STRING:
    case ZIVRA_CLIENT_REQUEST_GET_ENDPOINT_STATUS:
        KEM_LOG_ERROR(APP_CAT, "Parameter size is invalid!");
        break;
    case ZIVRA_CLIENT_REQUEST_GET_COMMUNICATION_STATUS:
        KEM_LOG_ERROR(APP_CAT, "OnGuiGetServerCommunicationStatus: Parameter size is invalid!");
        break;
    default:
        break;
    }
}

void LogReceived(const AppRequestRow* row)
{
    // A row with an empty name, such as 102401, is handled without a line in the log. The row's
    // info mark decides between the info and debug levels.
    if (row->name[0])
        KEM_LOG(row->info ? KemLogLevelInfo : KemLogLevelDebug, APP_CAT, "Received %s", row->name);
}

} // namespace

// The identifier set by request comes first, then the account's. The block ends before the second
// copy, so requests.lock is held just for the text it guards.
void AppLogicOwnParticipantId(AppLogic* logic, char* out, size_t size)
{
    {
        std::lock_guard<std::mutex> guard(logic->requests.lock);
        if (logic->requests.participantId[0])
        {
            CopyText(out, size, logic->requests.participantId);
            return;
        }
    }
    // Written by the event thread as the registration completes, before any call.
    CopyText(out, size, logic->account.participantId);
}

// Hands out the static table itself. It needs no release, and its order is the one Find depends
// on.
const AppRequestRow* AppLogicGetRequestTable(size_t* count)
{
    *count = sizeof kPublic / sizeof kPublic[0];
    return kPublic;
}

const AppRequestRow* AppLogicGetPrivateRequestTable(size_t* count)
{
    *count = sizeof kPrivate / sizeof kPrivate[0];
    return kPrivate;
}

// Decides whether a handler may run at all, which is why most handlers do not test their record.
// Example: GET_CALL_STATE is exact at 4 bytes and refuses 8, while GET_CPU_USAGE wants at least 4
// and accepts 8.
bool AppLogicRequestSizeAccepted(const AppRequestRow* row, const void* record, uint32_t size)
{
    switch (row->rule)
    {
    case APP_REQUEST_SIZE_EXACT:
        return record && size == row->size;
    case APP_REQUEST_SIZE_AT_LEAST:
        return record && size >= row->size && size > 0;
    case APP_REQUEST_SIZE_TEXT:
        // Text rows come in two kinds. A row whose handler reads the text must be listed here,
        // otherwise a text without a terminator would reach a handler that looks for its end.
        if (row->number == ZIVRA_CLIENT_REQUEST_SET_LOG_LEVELS_AND_CATEGORIES ||
            row->number == ZIVRA_CLIENT_REQUEST_SET_PORTAL_ADDRESS ||
            row->number == ZIVRA_CLIENT_PRIVATE_REQUEST_SAVE_APPROVED_DOMAIN)
            // A text the request reads: it must end inside the declared record.
            return record && size > 0 && memchr(record, 0, size) != nullptr;
        // For rows that write a text, a size of 0 passes even with a null record. Their handlers
        // must therefore return without writing when the size is 0.
        return size == 0 || record != nullptr;
    case APP_REQUEST_SIZE_ANY:
    case APP_REQUEST_SIZE_NONE:
        // Nothing has been checked for these rows: the record can be null or, as with
        // SET_CURRENT_LANGUAGE, not a pointer at all, so their handlers must not dereference it.
        return true;
    }
    return false;
}

// Copies the hooks, so the caller's structure may go afterwards, though what its context points to
// must live as long as the hooks are set. Null removes them all.
void AppLogicSetRequestHooks(AppLogic* logic, const AppLogicRequestHooks* hooks)
{
    std::lock_guard<std::mutex> guard(logic->requests.lock);
    logic->requests.hooks = hooks ? *hooks : AppLogicRequestHooks{};
}

// Returns a copy, which lets callers run a hook after the lock is released. A hook called under
// this non-recursive mutex would block for good if it came back to a function that takes the same
// lock.
AppLogicRequestHooks AppLogicGetRequestHooks(AppLogic* logic)
{
    std::lock_guard<std::mutex> guard(logic->requests.lock);
    return logic->requests.hooks;
}

void AppLogicRequestGetAuthenticationCertificate(AppLogic* logic, char* out, uint32_t size)
{
    if (!out || size == 0)
        return;
    std::lock_guard<std::mutex> hold(logic->requests.lock);
    CopyText(out, size, logic->requests.authenticationCertificate);
}

// The caller must supply all 20 bytes, because the whole buffer is copied whatever the length of
// the tag. The setter keeps at most 19 characters in a zeroed buffer, so the copy is terminated.
void AppLogicRequestGetGuestTag(AppLogic* logic, char out[20])
{
    std::lock_guard<std::mutex> hold(logic->requests.lock);
    memcpy(out, logic->requests.guestTag, sizeof(logic->requests.guestTag));
}

// The public entry for the GUI's requests. A null logic or a refused AppLogicEnter gives 1 before
// any lookup; after that the row, the size and the handler decide the result. The last argument of
// the handler, the index, is 0 here because private envelopes alone carry one.
uint32_t AppLogicOnGuiRequest(uint32_t request, void* param, uint32_t size, AppLogic* logic)
{
    if (!logic || !AppLogicEnter())
        return 1;
    uint32_t result;
    // A number above the signed range turns negative in the conversion, sorts before the first row
    // and is reported as unsupported like any other unknown number.
    const AppRequestRow* row = Find(kPublic, int32_t(request));
    if (!row)
    {
        KEM_LOG_WARNING(APP_CAT, "Got an unhandled ZivraClientRequest!");
        result = ZIVRA_CLIENT_REQUEST_RESULT_UNSUPPORTED;
    }
    else
    {
        LogReceived(row);
        if (!AppLogicRequestSizeAccepted(row, param, size))
        {
            LogBadSize(row->number);
            result = ZIVRA_CLIENT_REQUEST_RESULT_BAD_SIZE;
        }
        else
            result = row->handler(logic, param, size, 0);
    }
    // Matches the successful enter above. The branches store their result instead of returning, so
    // that each of them passes here; an early return would leave the count of entries unbalanced.
    AppLogicLeave();
    return result;
}

// Runs the second lookup for a request packed into an envelope. The envelope's own size was
// checked by the public row; what is checked here is the inner record it points to, with the size
// it declares. It does not enter the logic itself and relies on its caller for that.
uint32_t OnGuiPrivateRequest(const void* envelope, AppLogic* logic)
{
    ZivraClientRequestPrivate p;
    // Copied out, as the envelope need not be aligned. The inner record is still the caller's
    // memory, and answers are written straight into it.
    memcpy(&p, envelope, sizeof p);
    const AppRequestRow* row = Find(kPrivate, p.request);
    if (!row)
    {
        KEM_LOG_WARNING(APP_CAT, "Received ZIVRA_CLIENT_REQUEST_PRIVATE that is unknown!(requestType = %d)", p.request);
        return ZIVRA_CLIENT_REQUEST_RESULT_UNSUPPORTED;
    }
    LogReceived(row);
    if (!AppLogicRequestSizeAccepted(row, p.record, p.size))
        return ZIVRA_CLIENT_REQUEST_RESULT_BAD_SIZE;
    return row->handler(logic, p.record, p.size, p.index);
}

// Folds the internal states into six public numbers. The two retry states count as 3 along with
// joining, although their names speak of leaving and cleanup, and a state not listed, idle
// included, gives 0. A new internal state needs a case here or the GUI will see 0.
uint32_t AppLogicPublicCallState(int32_t state)
{
    switch (state)
    {
    case APP_STATE_ANSWERING:
        return 1;
    case APP_STATE_CALLING:
        return 2;
    case APP_STATE_ACCEPTED:
    case APP_STATE_JOINING:
    case APP_STATE_LEAVING_RETRY:
    case APP_STATE_CLEANUP_RETRY:
        return 3;
    case APP_STATE_JOINED:
        return 4;
    case APP_STATE_LEAVING:
    case APP_STATE_CLEANUP:
        return 5;
    default:
        return 0;
    }
}

// Turns two readings of running totals into a percentage. Example: idle goes from 1000 to 1300 and
// the total from 4000 to 5000, so the span is 1000, the idle part 300 and the answer 100 - 30 =
// 70. The division rounds the idle share down, so the load is rounded up: 1 idle of 3 gives 67.
uint32_t AppLogicCpuUsageBetween(uint64_t previousIdle, uint64_t previousTotal, uint64_t idle, uint64_t total,
                                 uint32_t previousAnswer)
{
    // Covers two readings within the same tick, which would divide by zero below, and a total that
    // went backwards, where the unsigned difference would be huge. The last answer is repeated
    // instead.
    if (total <= previousTotal)
        return previousAnswer;
    const uint64_t span = total - previousTotal;
    // Keeps the result between 0 and 100: an idle time that went backwards counts as none, and one
    // that grew by more than the total is limited to the span.
    const uint64_t idleSpan = idle > previousIdle ? std::min(idle - previousIdle, span) : 0;
    return uint32_t(100 - idleSpan * 100 / span);
}

// Handles the event form of reading and writing the configuration, where the record follows a
// 4-byte word at the start of the payload. An event other than GET_CONFIGURATION is taken as a
// write. A payload too short for both parts is not processed, but it is still wiped.
void AppLogicOnPrivateConfigurationEvent(AppLogic* logic, uint32_t event, void* payload, uint32_t size)
{
    const uint32_t recordSize = sizeof(ZivraClientRequestConfiguration);
    if (payload && size >= 4 + recordSize)
    {
        uint8_t* record = static_cast<uint8_t*>(payload) + 4;
        if (event == ZIVRA_CLIENT_PRIVATE_IN_EVENT_GET_CONFIGURATION)
        {
            // Goes through the public entry, so the lookup, the size check and the enter and leave
            // pair apply as for a direct request. The record is filled in place, and the payload
            // then goes back as the answer with its leading word unchanged.
            AppLogicOnGuiRequest(ZIVRA_CLIENT_REQUEST_GET_CONFIGURATION, record, recordSize, logic);
            // Sent whatever the request returned; the result code is not passed to the receiver.
            AppLogicSendOutEvent(logic, ZIVRA_CLIENT_PRIVATE_OUT_EVENT_CONFIGURATION, payload, 4 + recordSize);
        }
        else
            AppLogicOnGuiRequest(ZIVRA_CLIENT_REQUEST_SET_CONFIGURATION, record, recordSize, logic);
    }
    // The copy carried the passwords.
    if (payload)
        KemMemoryWipe(payload, size);
}
