// AppLogicAccount: the signed-in user as the application logic keeps it. Sign-in and sign-out
// (the portal log-in, a sign-in record handed in, the browser sign-in of the helper), the
// connection to the conference manager (status 0 inactive, 1 registered, 2 active; paths 1, 2,
// 3), the ZCAP requests the manager sends (BindUser with its challenge response, UnbindUser,
// MediaControl, LectureMode) with the bind-user monitor, the portal services that complete a
// sign-in (communication status, features, self account, token, history), and the helper's
// events with the approved web domains.
//
// Everything runs on the event thread except: the services the portal request threads call
// (login state, link wait, password, features; they read under `lock` or atomics), the
// bind-user monitor thread (waits on `bindMonitorSemaphore`), and the synchronous requests.
// Secrets (password, tokens, passphrase, challenge response) never reach a log line; the
// sign-out wipes every copy the logic holds.
#pragma once

#include <atomic>
#include <cstdint>

#include "Os/KemMutex.h"
#include "Os/KemSemaphore.h"
#include "Os/KemThread.h"
#include "Os/KemTime.h"
#include "ZivraClientEvents.h"
#include "ZivraClientRequests.h"

struct AppLogic;
struct AppConfiguration;
struct AppEmcpClient;
struct AppZcapClient;
struct AppZcapTransaction;
struct KemTimerManager;
struct AppLogicServices;

#define APP_PORTAL_FEATURE_SLOTS 18u
#define APP_SELF_ACCOUNT_SIZE 1164u

#pragma pack(push, 4)
// A portal feature list: count, then {feature number, enabled, padding} entries.
struct PortalFeatureEntry
{
    uint32_t feature;
    uint8_t enabled;
    uint8_t padding[3];
};
struct PortalFeatureList
{
    uint32_t count;
    PortalFeatureEntry entries[APP_PORTAL_FEATURE_SLOTS];
};
#pragma pack(pop)
static_assert(sizeof(PortalFeatureList) == 148, "PortalFeatureList is 148 bytes");

// A monitor or report thread and the logic it belongs to (posted back for the join).
struct AppLogicThreadRecord
{
    AppLogic* logic;
    KemThread* thread;
};

// The block of AppLogic this layer owns.
struct AppLogicAccount
{
    bool built = false;
    AppConfiguration* configuration = nullptr;
    KemMutex lock{}; // over the records request threads read: signInRecord, challengeResponse, features, prefix

    // sign-in
    std::atomic<int32_t> loginWaiterState{0};
    KemSemaphore loginWaiterSemaphore{};
    ZivraClientInEventSignIn signInRecord{};
    std::atomic<ZivraClientInEventSignIn*> browserSignInRecord{nullptr};
    uint8_t signedInThroughClient = 1;
    std::atomic<int32_t> loginType{1};
    uint8_t selfAccountValid = 0;
    uint8_t selfAccountData[APP_SELF_ACCOUNT_SIZE] = {};
    uint8_t offline = 0;
    uint8_t newGuestSignInPending = 0;

    // manager connection
    AppEmcpClient* emcp = nullptr;
    AppZcapClient* zcap = nullptr;
    std::atomic<int32_t> managerStatus{0};
    std::atomic<uint32_t> connectionPath{0}; // read by request threads
    uint8_t connectionPathChosen = 0;
    uint32_t emcpRetryCount = 0;
    std::atomic<int32_t> emcpConnectionMode{0};
    char participantId[128] = {};
    uint32_t heartbeatTimeout = 40;
    char runWebProxyUser[64] = {}; // web-proxy credentials for this run only
    char runWebProxyPassword[64] = {};

    // portal services
    uint8_t portalCommunicationUp = 0;
    char portalPrefix[17] = {};
    PortalFeatureList userPortalFeatures{};
    uint8_t userPortalFeaturesValid = 0;
    PortalFeatureList guestPortalFeatures{};
    uint8_t guestPortalFeaturesValid = 0;
    uint8_t opusStatus = 0;

    // ZCAP and lecture mode
    char challengeResponse[257] = {};
    char boundUserName[190] = {};
    char boundDisplayName[128] = {};
    std::atomic<uint32_t> userLanguage{0}; // read by GET_LANGUAGE on request threads
    int32_t maxSendBandwidth = -1;
    int32_t maxReceiveBandwidth = -1;
    uint8_t bindMonitorRunning = 0;
    std::atomic<int32_t> bindMonitorState{0};
    KemSemaphore bindMonitorSemaphore{};
    AppLogicThreadRecord* monitorRecord = nullptr; // the last monitor thread, joined at the next start or stop
    AppLogicThreadRecord* credentialReportRecord = nullptr; // the user-credential report, joined at its end or stop
    uint32_t threadCounter = 0;
    uint8_t lectureModeOn = 0;
    uint8_t lecturePresenting = 0;
    uint32_t lectureViewRequested = 3;
    uint32_t lectureViewApplied = 3;
    uint32_t lectureRestoreCount = 0;
    uint32_t lectureRestorePreferred = 1;
    uint32_t participantLimit = 0;
    char lecturePresenter[257] = {};
    uint8_t microphoneMutedByServer = 0;
    uint8_t videoMutedByServer = 0;
    uint8_t microphoneMuted = 0;
    uint8_t videoPrivacy = 0;

    // helper
    std::atomic<uint8_t> clientLinkEnabled{0};
    std::atomic<uint8_t> helperPortRoomLinkEnabled{0};
};

// ---- lifecycle (AppLogicConstruct / AppLogicDestruct, the client start and stop) ----
bool AppLogicAccountConstruct(AppLogic* logic);
void AppLogicAccountDestruct(AppLogic* logic);
// Creates and starts the ZCAP client and the manager client on timerManager; the
// configuration is the client's settings record. False when either cannot be had.
bool AppLogicAccountStart(AppLogic* logic, AppConfiguration* configuration, KemTimerManager* timerManager);
// Ends the bind-user monitor, stops and frees the manager and ZCAP clients and waits for the
// portal request threads. Called after the event thread stopped.
void AppLogicAccountStop(AppLogic* logic);
// Fills the entries of the services table this layer answers (context = logic).
void AppLogicAccountFillServices(AppLogicServices* services, AppLogic* logic);

// ---- dispatch from the event thread ----
// The GUI's IN events of this layer; false when the number is not one of them.
bool AppLogicAccountOnInEvent(uint32_t event, const void* payload, uint32_t size, AppLogic* logic);
// Internal events of this layer; false when the number is not one of them.
bool AppLogicAccountOnInternalEvent(uint32_t event, const void* payload, uint32_t size, AppLogic* logic);
void OnEmcpEvent(uint32_t event, AppLogic* logic, const void* payload, uint32_t size);
// Gives the record of a manager command event (invite to leave) that nobody will handle back
// to the manager client, or releases it when the client is gone; other events: nothing.
void AppLogicCloseEmcpCommandRecord(AppLogic* logic, uint32_t event, const void* data, uint32_t size);
void OnZcapEvent(uint32_t event, AppLogic* logic, AppZcapTransaction* transaction);
void OnHelperEvent(int32_t event, AppLogic* logic, const void* payload, uint32_t size);

// ---- sign-in and sign-out ----
void OnGuiLogIn(AppLogic* logic, const ZivraClientInEventLogIn* record);
void LogicSignIn(AppLogic* logic, const ZivraClientInEventSignIn* record, uint32_t type);
void LogicSignOff(AppLogic* logic, bool newSignInFollows, bool noPortalLogout);
void OnGuiSetOffline(AppLogic* logic, uint8_t offline);
// IN ROOM_LINK / ROOM_LINK_EX: joins the room as the bound user (request 58) when the link is
// on the configured portal, else as a guest (request 57); refusals answer OUT 2305.
void OnGuiRoomLinkEx(AppLogic* logic, const ZivraClientInEventRoomLink* link);
// The automatic sign-in at the client start: with "Enable Auto LogIn" the manager connection
// starts on the stored settings (and OUT 202001 tells of it when the portal is recent enough);
// without it OUT 202002 cause 2. False when the logic is not started.
bool AppLogicInitiateAutoLogin(AppLogic* logic);
// Starts "UserCredentialReportThread_<n>": 6 s after the start, with no sign-in under way,
// OUT 202002 cause 0 (no portal, user or password stored) or 1 (portal version empty or
// older than 2.3); it ends early when the client stops, and is joined at its end event or at
// the account's stop.
void ReportUserCredentialToConnectToPortal(AppLogic* logic);
// The report's 25 ms step (tests replace it to run in virtual time); null: AppLogicSleep.
void AppLogicSetCredentialReportSleep(void (*sleep)(KemTime duration));
bool AppLogicSendEventSignedOutZivraClientThread(AppLogic* logic, uint32_t reason);
bool AppLogicIsGuestSignedIn(AppLogic* logic);
// The password in use (the guest record's or the stored one) into buffer.
void AppLogicGetPassword(AppLogic* logic, char* buffer, uint32_t size);
void UpdateProxyList(AppLogic* logic, const ZivraClientInEventSignIn* record);
void CheckAccountWithoutCertificate(AppLogic* logic, const char* userName, const char* portalAddress);

// ---- manager connection ----
void SubscribeEvent(AppLogic* logic, int32_t status);
void SetNextEmcpConnectionPath(AppLogic* logic);
bool LogicResetEmcp(AppLogic* logic);
bool LogicRestartEmcp(AppLogic* logic);
bool IsZivraProxyTlsEnabled(AppLogic* logic);
// The proxy in use: address (128), port (8), reverse port (8), reverse address (128), kind.
void AppLogicGetProxyForEmcp(AppLogic* logic, char* address, char* port, char* reversePort, char* reverseAddress,
                             uint32_t* kind);
// The portal requests' web-proxy question for destination: fills the discovery client (an
// AppWpadClient) and the configured proxy with its credentials (an AppWpadWebProxyInfo);
// false when no method applies (the request goes direct).
bool AppLogicCollectPortalWebProxyConfiguration(AppLogic* logic, const char* destination, void* wpadClient,
                                                void* proxyInfo);
// A reverse or conference-proxy list entry split at its port separator (a scheme kept).
void AppLogicSplitProxyEntry(const char* entry, bool reverse, char* address, uint32_t addressSize, char* port,
                             uint32_t portSize);

// ---- ZCAP ----
// The challenge response of key (password) to challenge; empty when either is empty.
void BuildZcapChallengeResponse(const char* challenge, const char* key, char* out, uint32_t size);
// The default challenge and multiplier, settings of the application (cipher constants).
void AppLogicChallengeConstants(char challenge[12], uint8_t* multiplier);
void ProcessMediaCommand(AppLogic* logic, uint32_t command, uint32_t mediaType, uint32_t mediaSource);
void LogicSetLectureModeViews(AppLogic* logic, uint32_t view);
void LogicSetLectureModeMute(AppLogic* logic, uint32_t mute);
// The renderer's participant-removed callback in lecture mode with a presenter (framework
// thread): the presenter's leaving empties the presenter (OUT 2802) and posts the view without
// a presenter (internal event 27); this endpoint's own removal is only logged. uri: the removed
// participant's URI text.
void ParticipantDroppedInLectureModeWithPresenter(const char* uri, AppLogic* logic);
// Whether lecture mode is on with a presenter (under the account's lock).
bool AppLogicLectureModeWithPresenter(AppLogic* logic);
void LogicBindUserTimeout(AppLogic* logic);
// The monitor's wait (tests replace it to run in virtual time): true when released, false
// when the time ran out. Null restores the semaphore wait.
typedef bool (*AppLogicMonitorWaitFunc)(KemSemaphore* semaphore, KemTime timeout);
void AppLogicSetMonitorWait(AppLogicMonitorWaitFunc wait);

// ---- portal services ----
void LogicProcessPortalCommunicationStatus(AppLogic* logic, uint8_t status);
void LogicProcessSelfAccountData(AppLogic* logic, const uint8_t* record);
void LogicProcessUpdatePortalHistory(AppLogic* logic, const char* portalAddress, const char* userName);
void SetUserPortalFeatures(AppLogic* logic, const PortalFeatureList* list);
void SetGuestPortalFeatures(AppLogic* logic, const PortalFeatureList* list);
uint8_t GetPortalFeatureValue(AppLogic* logic, uint32_t feature, uint8_t fallback);
void RequestAuthenticationToken(AppLogic* logic);
// Whether the portal version text names an old portal (contains one of the given marks).
bool AppLogicPortalVersionHasAny(const char* version, const char* const* marks, uint32_t count);

// ---- helper and approved domains ----
bool IsDomainInApprovedList(AppLogic* logic, char* domain);
void IsApprovedDomain(AppLogic* logic, ZivraClientPrivateRequestIsApprovedDomain* record);
void SaveApprovedDomain(AppLogic* logic, const char* domain);

// ---- synchronous requests this layer answers (0 success, 2 wrong size) ----
int AppLogicRequestGetConnectivityInfo(AppLogic* logic, void* data, uint32_t size);
int AppLogicRequestIsApprovedDomain(AppLogic* logic, void* data, uint32_t size);
int AppLogicRequestSaveApprovedDomain(AppLogic* logic, void* data, uint32_t size);
int AppLogicRequestGetPortalFeatures(AppLogic* logic, void* data, uint32_t size);
int AppLogicRequestGetLectureModeStatus(AppLogic* logic, void* data, uint32_t size);
int AppLogicRequestSetEnableClientLink(AppLogic* logic, void* data, uint32_t size);
int AppLogicRequestGetPortalHistory(AppLogic* logic, void* data, uint32_t size);
int AppLogicRequestSetPortalHistory(AppLogic* logic, void* data, uint32_t size);
int AppLogicRequestGetSelfAccountData(AppLogic* logic, void* data, uint32_t size);
// GET_WEB_PROXY_SETTING_VALID: 1 when a usable web proxy with credentials is configured.
int AppLogicRequestGetWebProxySettingValid(AppLogic* logic, void* data, uint32_t size);
// SET_WEBPROXY_USERNAME_PASSWORD: stored (flag 1) or kept for this run only; never logged.
int AppLogicRequestSetWebProxyUsernamePassword(AppLogic* logic, void* data, uint32_t size);
