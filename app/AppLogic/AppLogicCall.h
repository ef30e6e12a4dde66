// AppLogicCall: the call state machine of the application logic and the roads of a conference
// call: join (the manager's JoinConf or a direct router join), leave, cleanup, router
// disconnect and the forced end at client stop.
//
// The call state lives in AppLogic::callState (AppCallState); every change goes through
// UpdateState, which reports the public value as OUT 2500. Everything in this header runs on
// the event thread unless it says otherwise. The join thread ("AppLogicJoinThread"), the leave
// thread ("AppLogicLeaveThread") and the cleanup thread ("AppLogicCleanupThread") do the slow
// media work and report back with the internal events 0 to 5; the framework's callbacks (join
// acknowledgement and refusal, leave acknowledgement, remote disconnect, connectivity failure)
// run on framework threads and only set a flag and wake the waiting thread, or post callback
// event 0. A callback that finds no thread waiting (the join or leave ended, or the participant
// is being torn down) is dropped with a DEBUG line.
//
// The media framework's steps of a call (the framework object, the local participant, local
// media, the participant's join and leave, teardown) are reached through AppLogicCallFramework,
// a table that the media part of the logic fills and tests may replace.
#pragma once

#include <atomic>
#include <cstdint>

#include "Os/KemMutex.h"
#include "Os/KemThread.h"
#include "Os/KemTimer.h"
#include "app/AppLogic/AppLogicDirectCall.h"

struct AppLogic;
struct KemAppParticipant;
struct KemUri;
struct AppEmcpEndpointJoinRequest;
struct AppEmcpEndpointLeaveRequest;

// conferenceEndReason while no reason is stored.
#define APP_CALL_END_REASON_NONE 105u
// Re-posts of a deferred JoinConf before user message 104.
#define APP_CALL_JOIN_REPOST_LIMIT 60
// Deferred JoinConfs waiting for their re-post at one time.
#define APP_CALL_DEFERRED_JOINS 4

// The media framework's part of a call. Every entry takes the logic; a null entry counts as a
// failed step (or, for the questions, as "no").
struct AppLogicCallFramework
{
    // CreateKemAppObj: builds the framework object (renderer, capturer, resource monitor).
    bool (*createFramework)(AppLogic* logic);
    // CreateKemAppParticipant: the local participant with its stacks; proxyAddress/proxyPort
    // empty for a direct connection. The participant's callbacks must be the On* functions
    // below with the logic as their user data.
    bool (*createParticipant)(AppLogic* logic, const char* proxyAddress, const char* proxyPort,
                              const char* displayName, const char* userName);
    // StartMedia: local camera, microphone and speaker for the call.
    bool (*startMedia)(AppLogic* logic);
    // KemAppParticipantJoin / KemAppParticipantLeave on the local participant.
    bool (*join)(AppLogic* logic, const KemUri* conference);
    bool (*leave)(AppLogic* logic);
    // StopMedia (any thread that ends a call; nothing without a framework object).
    void (*stopMedia)(AppLogic* logic);
    // DestroyKemAppParticipant / DestroyKemAppObj.
    void (*destroyParticipant)(AppLogic* logic);
    void (*destroyFramework)(AppLogic* logic);
    bool (*hasFramework)(AppLogic* logic);
    bool (*hasParticipant)(AppLogic* logic);
    // KemAppRendererStopMedia: the renderer drops what the call still receives (going offline
    // in a call; the call's own end stops the rest).
    void (*stopReceivedMedia)(AppLogic* logic);
};

// A JoinConf waiting for its 100 ms re-post while a leave or cleanup ends.
struct AppLogicDeferredJoin
{
    AppLogic* logic;
    KemTimer timer;
    AppEmcpEndpointJoinRequest* record; // null: slot free
    bool timerBuilt;
};

// The per-call block of AppLogic (AppLogic::call).
struct AppLogicCall
{
    AppLogicCallFramework framework{};
    KemTimerManager* timerManager = nullptr; // join, leave and re-post timers

    std::atomic<uint32_t> conferenceEndReason{APP_CALL_END_REASON_NONE};
    uint8_t isPointToPoint = 0;
    std::atomic<int32_t> callOrigin{3}; // 0 conference, 1 outgoing, 2 incoming, 3 none
    // set when an outgoing call starts, cleared with the conference status
    std::atomic<uint8_t> onCall{0};
    // The names below are written on the event thread under callbackLock (request threads copy
    // them under it).
    char remotePartyName[128] = {};
    char calleeName[190] = {};
    char conferenceId[190] = {};
    char conferenceDisplayName[382] = {};
    char routerId[64] = {};
    char conferenceAddress[128] = {};
    std::atomic<uint8_t> isRetryOn{0};
    std::atomic<uint8_t> directRouterJoin{0};

    // join options of the coming call
    std::atomic<uint8_t> cameraPrivateAtJoin{0};
    std::atomic<uint8_t> microphoneMutedAtJoin{0};
    std::atomic<uint8_t> speakerMutedAtJoin{0};
    // a camera restart postponed while joining (internal event 23 once joined)
    std::atomic<uint8_t> cameraRestartPending{0};

    // who joins (copied on the event thread when the join starts)
    char joinDisplayName[128] = {};
    char joinUserName[190] = {};

    // join
    KemThread joinThread{};
    bool joinThreadBuilt = false; // event thread only: a thread to join and destroy
    std::atomic<uint8_t> joinThreadRunning{0};
    std::atomic<uint8_t> joinAbort{0};
    std::atomic<uint8_t> joinAbortedByUser{0};
    std::atomic<uint8_t> joinAcked{0};
    std::atomic<uint8_t> joinRefused{0};
    std::atomic<uint8_t> joinTimedOut{0};
    std::atomic<uint8_t> retryJoin{0};
    std::atomic<uint8_t> proxyFirst{0};
    std::atomic<uint8_t> useProxyForJoin{0};
    KemTimer joinTimer{};

    // leave and cleanup
    KemThread leaveThread{};
    bool leaveThreadBuilt = false;
    std::atomic<uint8_t> leaveThreadRunning{0};
    KemThread cleanupThread{};
    bool cleanupThreadBuilt = false;
    std::atomic<uint8_t> cleanupThreadRunning{0};
    std::atomic<uint8_t> leaveAcked{0};
    std::atomic<uint8_t> leaveTimedOut{0};
    std::atomic<uint8_t> waitForLeaveAck{0};
    KemTimer leaveTimer{};

    // Whether a thread waits on the join or leave queue: the callbacks push only then, under
    // callbackLock, and drop (DEBUG) what comes after.
    // Also held while conferenceAddress is written and copied for a request.
    KemMutex callbackLock{};
    bool lockBuilt = false;
    bool joinWaiting = false;
    bool leaveWaiting = false;

    // deferred JoinConfs (re-posted by timer, never slept for on the event thread)
    AppLogicDeferredJoin deferred[APP_CALL_DEFERRED_JOINS]{};
    int32_t joinRepostCount = 0;

    // direct calls (AppLogicDirectCall.h)
    AppLogicDirectCall direct;
};

// ---- lifecycle ----
// AppLogicConstruct / AppLogicDestruct; false when the lock cannot be had.
bool AppLogicCallConstruct(AppLogic* logic);
void AppLogicCallDestruct(AppLogic* logic);
// The timer service of the call's timers (the transports' shared one); before the first call.
void AppLogicCallSetTimerManager(AppLogic* logic, KemTimerManager* timerManager);
// The framework table; null restores the media part's own table.
void AppLogicCallSetFramework(AppLogic* logic, const AppLogicCallFramework* framework);
// The media part's own table (filled by the media part of the logic).
const AppLogicCallFramework* AppLogicCallDefaultFramework();

// ---- the state ----
const char* AppStateToString(int32_t state);
// Stores the state, logs it and sends OUT 2500 with the public value. Any thread.
void UpdateState(AppLogic* logic, int32_t state);
// Stores the reason only while none is stored; nothing in IDLE.
void SetConferenceEndReason(AppLogic* logic, uint32_t reason);
// Ends any call and returns to IDLE (see the source for the ten steps).
void ClearConferenceStatus(AppLogic* logic);
// False for a call-starting portal request (types 5, 6, 7, 18, 19, 56, 57, 58) in LEAVING or
// CLEANUP_RETRY; record: a portal request record, whose first word is its type.
bool LogicIsItSafeToEnterCallState(AppLogic* logic, const void* record);

// The router address the join was given, while the call is JOINED (copied under the call's
// lock: the event thread writes it at a join and clears it at the end); false otherwise.
bool AppLogicCallGetConferenceAddress(AppLogic* logic, char* out, size_t size);
// GET_CURRENT_SESSION_DISPLAY_INFO: the call's origin (0 conference, 1 outgoing, 2 incoming,
// 3 none) and, while JOINED, its display name (emptied otherwise); false outside a conference.
bool AppLogicCallGetSessionDisplayInfo(AppLogic* logic, uint32_t* kind, char* text, size_t size);
// The caller's name of the incoming call while ANSWERING; false (out emptied) otherwise.
bool AppLogicCallGetInvitingUser(AppLogic* logic, char* out, size_t size);

// ---- dispatch from the event thread; false when the number is not the call's ----
bool AppLogicCallOnInternalEvent(AppLogic* logic, uint32_t event, const void* payload, uint32_t size);
// EMCP events 14 (JoinConf) and 15 (LeaveConf) with their record pointer as payload.
bool AppLogicCallOnEmcpEvent(AppLogic* logic, uint32_t event, const void* payload, uint32_t size);
// Callback event 0 (remote disconnect, 4-byte kind).
bool AppLogicCallOnCallbackEvent(AppLogic* logic, uint32_t event, const void* payload, uint32_t size);
// IN 201 LEAVE and private IN 200800 JOIN_SVCS.
bool AppLogicCallOnInEvent(AppLogic* logic, uint32_t event, const void* payload, uint32_t size);

// ---- roads ----
void EmcpJoin(AppLogic* logic, AppEmcpEndpointJoinRequest* record);
void EmcpLeave(AppLogic* logic, AppEmcpEndpointLeaveRequest* record);
// JOIN_SVCS record: host (257), port text (6), conference ID (257), TLS flag (1).
void JoinSvcs(AppLogic* logic, const void* record, uint32_t size);
bool StartJoin(AppLogic* logic);
void AbortJoin(AppLogic* logic);
void JoinGood(AppLogic* logic);
void JoinBad(AppLogic* logic);
void EndJoin(AppLogic* logic, bool retry, bool leaveFirst);
void RetryJoin(AppLogic* logic);
void Leave(AppLogic* logic);
bool StartLeave(AppLogic* logic);
bool StartCleanup(AppLogic* logic);
void LeaveDone(AppLogic* logic);
void CleanupDone(AppLogic* logic);
// kind: 0 by the server, 1 and 2 connection lost, other a plain disconnect.
void RemoteDisconnect(AppLogic* logic, uint32_t kind);
// Ends whatever call runs (sign-out, going offline, a new sign-in); byUser marks a join abort
// as the user's. Cancel is IN 200's handler.
void AppLogicCallLogout(AppLogic* logic);
void AppLogicCallCancel(AppLogic* logic, bool byUser);

// ---- client stop (the stopping thread) ----
void ForceTerminatecall(AppLogic* logic);
void ForceTerminateActivecall(AppLogic* logic);
// After the event thread ended: stops and joins the call's threads, stops media and clears a
// call still going; drops deferred JoinConfs and their timers.
void AppLogicCallStop(AppLogic* logic);

// ---- framework callbacks (framework threads; userData is the AppLogic) ----
void OnJoinAck(KemAppParticipant** handle, void* userData);
void OnJoinNAck(KemAppParticipant** handle, void* userData);
void OnLeaveAck(KemAppParticipant** handle, void* userData);
void OnRemoteDisconnect(KemAppParticipant** handle, uint8_t kind, void* userData);
void OnRtpSessionConnectivityCheckFailed(KemAppParticipant** handle, int32_t value, void* userData);

// ---- for tests ----
// The address family of the conference address's host: 24 both, 23 IPv6 only, else 2.
int32_t GetRouterAddressFamily(const char* address);
// The conference-proxy address and port for the current conference address; false for none.
bool GetCurrentZivraRouterProxyAddress(AppLogic* logic, char* address, uint32_t addressSize, char* port,
                                       uint32_t portSize);
