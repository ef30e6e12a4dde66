// AppLogic: the one record of the client library's state while it runs, and the event
// machinery that serialises every change of it: events of six sources are copied on the
// poster's thread, queued (20 at most) and handled one at a time on "AppLogicEventThread".
// OUT events go to the owner's callback on the thread that produces them.
//
// Lifecycle: AppLogicConstruct, AppLogicStart (queue and event thread), AppLogicStop (waits
// for busy parts in 25 ms steps, at most 2 s each), AppLogicDestruct. Posting entries take
// events only while the process-wide client state is 3 (started).
#pragma once

#include <atomic>
#include <cstdint>

#include "Os/KemAllocator.h"
#include "Os/KemMutex.h"
#include "Os/KemOsTypes.h"
#include "Os/KemQueue.h"
#include "Os/KemSemaphore.h"
#include "Os/KemThread.h"
#include "app/AppLogic/AppLogicRequests.h"
#include "app/AppLogic/AppLogicAccount.h"
#include "app/AppLogic/AppLogicCall.h"
#include "app/AppLogic/AppLogicLayout.h"
#include "app/AppLogic/AppLogicMedia.h"
#include "app/AppLogic/AppLogicStat.h"
#include "app/AppLogic/AppLogicShare.h"
#include "app/AppLogic/AppLogicTones.h"

// Where a queued event comes from; the event thread dispatches by it.
enum AppEventSource
{
    EVENT_SOURCE_INTERNAL = 0, // worker threads and the logic itself
    EVENT_SOURCE_CALLBACK = 1, // media framework, device managers, network-interface monitor
    EVENT_SOURCE_EMCP = 2,
    EVENT_SOURCE_ZCAP = 3,
    EVENT_SOURCE_HELPER = 4,
    EVENT_SOURCE_GUI = 5,
};

// The internal events 0 to 38 (source 0).
enum AppInternalEvent
{
    APP_INTERNALEVENT_JOINTHREADEND_GOOD = 0,
    APP_INTERNALEVENT_JOINTHREADEND_BAD = 1,
    APP_INTERNALEVENT_JOINTHREADEND_RETRY = 2,
    APP_INTERNALEVENT_JOINTHREADEND_TIMEOUT = 3,
    APP_INTERNALEVENT_LEAVETHREADEND = 4,
    APP_INTERNALEVENT_CLEANUPTHREADEND = 5,
    APP_INTERNALEVENT_ANSWERTHREADEND_TIMEOUT = 6,
    APP_INTERNALEVENT_RETRY_SIGNIN = 7,
    APP_INTERNALEVENT_CALLINGTHREADEND = 8,
    APP_INTERNALEVENT_SOUNDTHREADEND = 9,
    APP_INTERNALEVENT_ZCSOAPTHREADEND = 10,
    APP_INTERNALEVENT_STARTFWTHREADEND = 11,
    APP_INTERNALEVENT_PORTALDATACACHE_THREADEND = 12,
    APP_INTERNALEVENT_SELF_ACCOUNT_DATA = 13,
    APP_INTERNALEVENT_USER_SIGNED_IN = 14,
    APP_INTERNALEVENT_USER_SIGNED_OUT = 15,
    APP_INTERNALEVENT_DEVSELCHGRPTTHREADEND = 16,
    APP_UPDATE_PORTAL_HISTORY = 17,
    APP_INTERNALEVENT_DELAYED_START_CAMERA = 18,
    APP_INTERNALEVENT_DELAYED_STOP_CAMERA = 19,
    APP_INTERNALEVENT_PORTAL_COMMUNICATION_STATUS = 20,
    APP_INTERNALEVENT_USER_CREDENTIAL_RPT_THREADEND = 21,
    APP_INTERNALEVENT_LINK_END_POINT_STATUS = 22,
    APP_INTERNALEVENT_RECONFIGURE_AND_RESTART_CAMERA = 23,
    APP_INTERNALEVENT_BIND_USER_MONITOR_THREADEND = 24,
    APP_INTERNALEVENT_AUDIO_RESTART_THREADEND = 25,
    APP_INTERNALEVENT_CPU_USAGE_IMPACT = 26,
    APP_INTERNALEVENT_LECTURE_MODE_CHANGE_VIEW = 27,
    APP_INTERNALEVENT_LECTURE_MODE_MUTE_STATUS = 28,
    APP_INTERNALEVENT_VIDEO_ENCODER_CREATED = 29,
    APP_INTERNALEVENT_WAITCALLING_THREADEND_TIMEOUT = 30,
    APP_INTERNALEVENT_DIRECT_CALL_FAILED = 31,
    APP_INTERNALEVENT_SETBACKGROUNDTHREADEND = 32,
    APP_INTERNALEVENT_BACKGROUND_TRANSCIENT_CALL = 33,
    APP_INTERNALEVENT_SCREEN_ADDED = 34,
    APP_INTERNALEVENT_SCREEN_REMOVED = 35,
    APP_INTERNALEVENT_SCREEN_CHANGED = 36,
    APP_INTERNALEVENT_RESTART_STATIC_WATCH_SOURCE = 37,
    APP_INTERNALEVENT_LEAVE_AND_RETRY = 38,
    APP_INTERNALEVENT_COUNT = 39
};

// The call states (the call state machine drives them).
enum AppCallState
{
    APP_STATE_IDLE = 0,
    APP_STATE_ANSWERING = 1,
    APP_STATE_WAIT_CALLING = 2,
    APP_STATE_CALLING = 3,
    APP_STATE_ACCEPTED = 4,
    APP_STATE_JOINING = 5,
    APP_STATE_JOINED = 6,
    APP_STATE_LEAVING = 7,
    APP_STATE_LEAVING_RETRY = 8,
    APP_STATE_CLEANUP = 9,
    APP_STATE_CLEANUP_RETRY = 10,
};

// The OUT callback: event, parameter (null with size 0 when none), size, user data.
typedef void (*AppLogicOutCallback)(uint32_t event, void* param, uint32_t size, void* data);

// One queued event; record and payload copy come from the logic's allocator.
struct AppLogicEvent
{
    uint32_t source;
    uint32_t event;
    void* payload; // owned copy, or null
    uint32_t size; // bytes of the copy
};

struct AppLogicRect
{
    int32_t left;
    int32_t top;
    int32_t right;
    int32_t bottom;
};

#define APP_LOGIC_QUEUE_CAPACITY 20u
#define APP_LOGIC_ENDPOINT_ID_SIZE 128
#define APP_LOGIC_WORKER_LOOPS 3
#define APP_LOGIC_DEVICE_MONITOR_SLOTS 16
#define APP_LOGIC_NETWORK_INTERFACE_SIZE 257

// The semaphore-driven worker loops (state 0 ended, 1 running, 2 stop requested).
struct AppLogicWorkerLoop
{
    std::atomic<int32_t> state{0};
    KemSemaphore semaphore;
};

struct AppLogicDevices;

struct AppLogic
{
    // core
    KemAllocator* allocator = nullptr;
    AppLogicOutCallback outEventCallback = nullptr;
    void* outEventData = nullptr;
    // Read across threads (sign-in, portal, helper); relaxed is enough: each is one word and
    // the event thread is the only writer.
    std::atomic<int32_t> callState{APP_STATE_IDLE};
    std::atomic<int32_t> loginState{1};
    // Changed by every sign-in the GUI starts and by a sign-out while one runs: the request
    // thread of a given-up attempt reports nothing and signs nobody in.
    std::atomic<uint32_t> loginAttempt{0};

    // event machinery
    KemQueue eventQueue{};
    bool queueConstructed = false;
    std::atomic<bool> started{false};
    std::atomic<bool> running{false};
    KemThread eventThread{};
    bool threadConstructed = false;
    std::atomic<uint32_t> currentSource{0};
    std::atomic<uint32_t> currentEvent{0};

    // worker threads' hand-over queues (capacity 1 each)
    KemQueue joinQueue{};
    KemQueue leaveQueue{};
    std::atomic<bool> tonePlaying{false};
    AppLogicWorkerLoop workerLoops[APP_LOGIC_WORKER_LOOPS];
    // 1 while the CPU-usage log thread runs; a stop request sets 2.
    std::atomic<int32_t> cpuUsageLogState{0};

    // identity
    char endpointId[APP_LOGIC_ENDPOINT_ID_SIZE] = {};
    uint32_t guiWindow = 0;
    AppLogicRect videoRect{};
    bool roomSystem = false;

    // locks of the objects other threads read
    KemMutex speakerControlLock{};
    KemMutex screenListLock{};
    KemMutex deviceMonitorLock{};
    void* deviceMonitorSlots[APP_LOGIC_DEVICE_MONITOR_SLOTS] = {};
    KemMutex participantMappingLock{};
    KemMutex localDeviceListLock{};
    KemMutex portalDataCacheLock{};
    KemMutex sourceWatchLock{};
    KemMutex sharedMemLock{};
    uint32_t locksBuilt = 0;

    // state kept by the IN events of this layer
    std::atomic<uint32_t> requestedParticipantsLimit{0};
    uint8_t sharedMemBackground[2][3] = {{16, 32, 64}, {136, 165, 225}}; // under sharedMemLock
    char networkInterface[APP_LOGIC_NETWORK_INTERFACE_SIZE] = {};      // under localDeviceListLock
    std::atomic<uint32_t> monitorCount{1};
    std::atomic<bool> shareEventsEnabled{true};
    std::atomic<bool> mediaFrameworkPresent{false};
    std::atomic<bool> externalVideoSourcePresent{false};

    // synchronous requests and the configuration record (AppLogicRequests.h)
    AppLogicRequestState requests;
    // cameras, microphones and speakers (AppLogicDevices.h); null until their start
    AppLogicDevices* devices = nullptr;
    // the signed-in user, the manager connection, ZCAP and the helper (AppLogicAccount.h)
    AppLogicAccount account;
    // the call in progress: state machine, join, leave and cleanup (AppLogicCall.h)
    AppLogicCall call;
    AppLogicSound sound; // the sound thread's slot (AppLogicTones.h)
    // the media framework object, valid local addresses and participant limits (AppLogicMedia.h)
    AppLogicMedia media;
    // the statistics thread of a joined conference and its figures (AppLogicStat.h)
    AppLogicStatistics stats;
    // the GUI's window, layout and presentation choices (AppLogicLayout.h)
    AppLogicLayout layout;
    // the local share, the screen list and the shared-memory export (AppLogicShare.h)
    AppLogicShare share;
};

// ---- lifecycle ----
// Builds the record in place (the storage is the caller's). Null, with everything undone and
// the failing step logged, when a lock, a queue or a semaphore cannot be had.
AppLogic* AppLogicConstruct(AppLogic* logic, AppLogicOutCallback callback, void* data, uint32_t guiWindow,
                            const AppLogicRect* rect, KemAllocator* allocator);
// Makes the event queue and starts the event thread; true at once when started.
bool AppLogicStart(AppLogic* logic, const char* endpointId);
// Stops the event thread after its current event and waits for the worker loops; true.
bool AppLogicStop(AppLogic* logic);
void AppLogicDestruct(AppLogic* logic);

// ---- posting ----
// Copies the payload and queues the event: three tries 10 ms apart; false when the logic is
// not started, memory runs out or the queue stays full (the contents are logged).
bool OnEvent(uint32_t source, uint32_t event, const void* payload, uint32_t size, AppLogic* logic);
void DumpQueueInfo(AppLogic* logic);
// The posting entries of the other components: only in client state 3; a failed post is
// logged and reported as OUT 100 type 86 on the calling thread.
bool AppLogicOnGuiEvent(uint32_t event, const void* payload, uint32_t size, AppLogic* logic);
bool AppLogicOnEmcpEvent(uint32_t event, const void* payload, uint32_t size, AppLogic* logic);
bool AppLogicOnZcapEvent(uint32_t event, uint32_t value, AppLogic* logic);
bool AppLogicPostHelperEvent(int32_t event, const void* payload, uint32_t size, AppLogic* logic);
bool AppLogicPostInternalEvent(uint32_t event, const void* payload, uint32_t size, AppLogic* logic);
bool AppLogicPostCallbackEvent(uint32_t event, const void* payload, uint32_t size, AppLogic* logic);
// Calls the OUT callback on the calling thread.
void AppLogicSendOutEvent(AppLogic* logic, uint32_t event, const void* param, uint32_t size);
// OUT 100 {type, detail} through the callback.
void AppLogicSendUserMessage(AppLogic* logic, uint32_t type, uint32_t detail);
// A synchronous request on the calling thread (AppLogicRequests.h).
uint32_t AppLogicOnGuiRequest(uint32_t request, void* param, uint32_t size, AppLogic* logic);

// ---- the IN events' records ----
// Whether an IN event's record is long enough: the fixed record of the event, and for the
// picture records their pixels after the head. False (WARNING with the number and sizes) when
// short.
bool AppLogicCheckInEventSize(uint32_t event, const void* data, uint32_t size);
// Dispatch of the GUI's events on the event thread (OnGuiEvent's ranges).
void OnGuiEvent(uint32_t event, AppLogic* logic, const void* payload, uint32_t size);
void OnInEvent(const void* payload, uint32_t size, uint32_t event, AppLogic* logic);
void OnPrivateInEvent(const void* payload, uint32_t size, uint32_t event, AppLogic* logic);
void OnInternalEvent(const void* payload, uint32_t size, uint32_t event, AppLogic* logic);
// "Received %s" name of an internal event, "<Unknown>" outside 0..38.
const char* AppLogicInternalEventName(uint32_t event);
// Diagnostic name of a source, "unknown" outside 0..5.
const char* AppLogicSourceName(uint32_t source);

// The public SET_MONITORS record {count, first, second} as the monitor pair the renderer gets:
// count 2 with {0,1} or {1,0} keeps them, count 2 otherwise gives {0,1}, any other count one
// monitor (*count 1).
void AppLogicConvertMonitors(uint32_t count, uint32_t first, uint32_t second, uint32_t* outCount,
                             uint32_t* outFirst, uint32_t* outSecond);
// The two stamps a raw frame carries: wall clock in 100 ns units since 1601 and the monotonic
// counter in nanoseconds (CLOCK_MONOTONIC).
void AppLogicRawFrameTimestamps(int64_t* wallClock, int64_t* monotonic);

// ---- process-wide client state (0 uninitialised ... 4 stopping) ----
int32_t AppLogicGetClientState();
void AppLogicSetClientState(int32_t state);
// An entry from another thread: true (counted in) only while the state is 3; every true is
// paired with AppLogicLeave. A stop waits until no entry is inside.
bool AppLogicEnter();
void AppLogicLeave();

// ---- the logic's own waits, replaceable by tests (null restores the real sleep) ----
typedef void (*AppLogicSleepFunc)(KemTime duration);
void AppLogicSetSleepFunction(AppLogicSleepFunc sleep);
void AppLogicSleep(KemTime duration);

// Log categories: "App" (AppConfig's), "AppEvents" for the IN events' receipt lines.
int AppEventsLogCategory();
int AppStatsLogCategory();
