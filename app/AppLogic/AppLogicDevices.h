// AppLogicDevices: the client's cameras, microphones and speakers. The logic attaches to the
// three process-wide device managers, keeps a cache of their lists for the GUI's requests,
// resolves the device-selection service's choice to a manager device and hands it to the
// media framework's device slots, applies the user's choices (by index, checked against the
// list), turns the managers' detector-thread callbacks into callback events on the event
// thread, and reports a lost device only after a grace period (a device unplugged and
// plugged back meanwhile is not reported at all).
//
// Threads: the manager callbacks run on the managers' detector threads and only detach a
// vanished device from the media slots and post; the handlers of callback events 1-5 and of
// internal event 16 run on the event thread; the requests and the user's selections run on
// the caller's thread. Each lost-device report runs on a thread of its own
// ("DeviceSelectionChangeReportThread_<n>") that waits in 25 ms steps of AppLogicSleep (a
// test replaces it to run the waits in virtual time).
//
// Locks: the cache lock (held while a kind's cache is rebuilt or copied), the removed-device
// table's lock, the media-slot lock (held while a slot is given or read); none is held while
// another of them is taken. The device-selection service and the managers guard their own.
//
// Low memory: a thread of its own ("AppLogicMemoryPressure") watches the system's memory
// pressure (platform/memory) and raises the private IN event 201300 when processes stall for
// memory; the event's handler cancels what is under way and tells the user. After a report the
// watch rests for a minute, so that one shortage is one report.
#pragma once

#include <atomic>
#include <cstdint>

#include "AudioDevice/KemAudioCapturerManager.h"
#include "AudioDevice/KemAudioPlaybackManager.h"
#include "Capture/KemVideoCapturerManager.h"
#include "Os/KemMutex.h"
#include "Os/KemThread.h"
#include "Os/KemThread.h"
#include "app/AppLogic/AppLogic.h"
#include "app/DeviceSelection/ZivraClientDeviceSelection.h"

struct AppConfiguration;
struct AppLogicReportBlock;

#define APP_DEVICE_SPEAKER 1u
#define APP_DEVICE_MICROPHONE 2u
#define APP_DEVICE_CAMERA 3u
#define APP_DEVICE_NONE 30u
#define APP_DEVICE_MAX 30u
#define APP_DEVICE_REMOVED_SLOTS 16u
#define APP_DEVICE_NAME_SIZE 128u

// Callback events (source 1) of the device managers.
enum AppCallbackEvent
{
    APP_CALLBACKEVENT_AUDIO_CAPTURER_MANAGER = 1,
    APP_CALLBACKEVENT_AUDIO_PLAYBACK_MANAGER = 2,
    APP_CALLBACKEVENT_VIDEO_CAPTURER_MANAGER = 3,
    APP_CALLBACKEVENT_OS_DEFAULT_DEVICE_SELECTION_CHANGED = 4,
    APP_CALLBACKEVENT_VIDEO_DEVICE_STATE_CHANGE = 5,
    APP_CALLBACKEVENT_NWTWORK_INTERFACE_MANAGER = 6,
};

// The records the callbacks post (the queue copies them).
struct AppCallbackDeviceManagerEvent
{
    KemDeviceManagerHandle* manager;
    uint32_t event; // 0 added, 1 removed
    void* device;   // only for logs: it may be gone when the event is handled
    char name[APP_DEVICE_NAME_SIZE];
    uint8_t usedForCall;
};
struct AppCallbackCameraState
{
    uint32_t state; // 0 suspended, 1 resumed
    void* camera;
    char name[APP_DEVICE_NAME_SIZE];
    uint8_t usedForCall;
};
struct AppCallbackOsDefaultDevice
{
    uint32_t kind;
    char name[APP_DEVICE_NAME_SIZE];
};

// The media framework's device slots: where a selected device goes. The framework object
// fills this table when it is built (the capturer's camera and microphone, the renderer's
// speaker); without it a selection is resolved but handed to nobody. Every entry is called
// without any of this module's locks held, except `current` and the detach calls from the
// detector threads, which hold the slot lock.
struct AppLogicMediaDevices
{
    void* context;
    // Give the capturer this camera (null: none) with its candidate formats.
    void (*setCamera)(void* context, KemVideoCapturer* camera, const KemVector_KemVideoCapturerFormat* formats,
                      bool restart);
    // Give the capturer this microphone (null: none); keepDevice: do not stop the old one
    // (it vanished).
    void (*setMicrophone)(void* context, KemAudioCapturer* microphone, bool keepDevice);
    // Give the renderer this speaker (null: none); false when it could not start.
    bool (*setSpeaker)(void* context, KemAudioPlaybackDevice* speaker, bool gone);
    // The device the framework uses now for a kind, or null.
    void* (*current)(void* context, uint32_t kind);
    // The capturer's three settings that follow the video preference.
    void (*setCaptureSettings)(void* context, uint32_t minimumFrameRate, bool cpuLimit, bool bandwidthDownsampling);
    // The renderer's playback volume in percent (0 to 200): the speaker volume the user sets.
    // The playback device's own volume stays at 100 %, since the renderer's gain is taken
    // times it and its streams apply it as well.
    void (*setSpeakerVolume)(void* context, uint32_t percent);
    uint32_t (*speakerVolume)(void* context);
};

// The selected microphone's audio processing: the operating system's AGC and echo
// cancellation as the capture device offers them (capability 0 not offered, 1 offered and
// fixed, 2 offered and changeable; a state read can fail), whether the microphone runs, and
// the client's own gain control and echo suppressor. The media framework fills it with the
// framework object; the landed device back ends offer no OS processing (capability 0).
struct AppLogicAudioProcessing
{
    void* context;
    uint32_t (*agcCapability)(void* context);
    bool (*getAgc)(void* context, bool* on);
    bool (*setAgc)(void* context, bool on);
    uint32_t (*aecCapability)(void* context);
    bool (*getAec)(void* context, bool* on);
    bool (*setAec)(void* context, bool on);
    bool (*microphoneStarted)(void* context);
    bool (*ownAgcOn)(void* context);
    void (*setOwnAgc)(void* context, bool on);
    bool (*suppressorOn)(void* context);
    // Off also resets the frequency-domain capture processor.
    void (*setSuppressor)(void* context, bool on);
};

// One waiting loss.
struct DeviceRemovedData
{
    bool inUse;
    uint32_t kind;
    char name[APP_DEVICE_NAME_SIZE];
    bool addedBack;
};

// The local device cache of one kind.
struct AppLogicDeviceCache
{
    uint32_t count;
    char names[APP_DEVICE_MAX][APP_DEVICE_NAME_SIZE];
    char ids[APP_DEVICE_MAX][APP_DEVICE_NAME_SIZE];
    char physical[APP_DEVICE_MAX][APP_DEVICE_NAME_SIZE]; // audio: the device behind the entry
    uint8_t disabled[APP_DEVICE_MAX];                      // cameras: always 0
};

struct AppLogicDevices
{
    AppLogic* logic;
    KemAllocator* allocator;
    AppConfiguration* configuration;
    KemAudioPlaybackManager speakers;
    KemAudioCapturerManager microphones;
    KemVideoCapturerManager cameras;
    bool attached[4]; // by kind
    // Before it is set, manager events are only logged.
    std::atomic<bool> initialised;

    KemMutex cacheLock;
    AppLogicDeviceCache cache[4]; // by kind, under cacheLock

    std::atomic<bool> selected[4]; // a device of the kind was handed to the media slots

    KemMutex mediaLock;
    AppLogicMediaDevices media; // under mediaLock
    bool mediaPresent;          // under mediaLock
    AppLogicAudioProcessing processing; // under mediaLock
    bool processingPresent;             // under mediaLock

    KemMutex removedLock;
    DeviceRemovedData removed[APP_DEVICE_REMOVED_SLOTS]; // under removedLock

    AppLogicReportBlock* reportBlocks; // not yet freed, under removedLock
    std::atomic<uint32_t> reportThreadsLive;
    std::atomic<uint64_t> eventsPosted;  // callback events queued by the callbacks
    std::atomic<uint64_t> eventsHandled; // and handled on the event thread
    std::atomic<bool> cameraRestartRunning;
    std::atomic<uint32_t> videoPreference;
    std::atomic<void*> cameraEncoder; // a room system's camera encoder (AppLogicCameraEncoder.h)
    std::atomic<bool> selfView;

    // Mutes and volumes.
    std::atomic<bool> microphoneMutedByUser;
    std::atomic<bool> microphoneMutedByServer;
    std::atomic<bool> speakerMuted;
    std::atomic<bool> cameraMuted;
    std::atomic<bool> videoMutedByServer;
    std::atomic<bool> preCallTest;
    std::atomic<bool> masterVolumeRaised;
    std::atomic<uint32_t> savedMasterVolume;

    // The memory-pressure watch and its thread (started when the system offers pressure
    // information); the flag ends the thread.
    struct PlatformMemoryPressure* memoryWatch;
    KemThread memoryWatchThread;
    bool memoryWatchStarted;
    std::atomic<bool> memoryWatchRunning;
    std::atomic<uint32_t> lowMemoryReports; // IN 201300 raised by the watch
};

// ---- lifecycle ----
// Binds the device-selection service to the configuration, attaches the three managers with
// this module's callbacks (each is optional: a manager that cannot start is logged and its
// kind stays empty), brings the service's lists in line with the managers'
// (UpdateDeviceSelectionManager), and sets the initialisation-complete flag. False only when
// the record cannot be made.
bool AppLogicDevicesStart(AppLogic* logic, AppConfiguration* configuration);
// The memory-pressure watch: started by AppLogicDevicesStart (nothing when the system has no
// pressure information, logged), ended and joined by AppLogicDevicesStop.
void AppLogicMemoryPressureStart(AppLogic* logic);
void AppLogicMemoryPressureStop(AppLogic* logic);
// Detaches the managers and releases the record; report threads end at their next step
// (the client is no longer started) and are joined by the event thread or here.
void AppLogicDevicesStop(AppLogic* logic);
// Installs (or, with null, removes) the media framework's slots and its audio processing.
void AppLogicDevicesSetMedia(AppLogic* logic, const AppLogicMediaDevices* media);
void AppLogicDevicesSetAudioProcessing(AppLogic* logic, const AppLogicAudioProcessing* processing);
// The renderer's playback volume through the media slots: false (nothing set, or *percent
// untouched) without a framework or a slot.
bool AppLogicDevicesSetSpeakerVolume(AppLogic* logic, uint32_t percent);
bool AppLogicDevicesGetSpeakerVolume(AppLogic* logic, uint32_t* percent);

// ---- lists and selection ----
// Fills list (whose kind the caller set) from the kind's manager; returns 0, or 2 when size
// is not that of the list.
uint32_t GetDevicesFromManager(AppLogic* logic, SdkDeviceList* list, uint32_t size);
void LogicRefreshLocalDeviceList(AppLogic* logic, uint32_t kind);
// A copy of the kind's cache (count 0 for an unknown kind).
void AppLogicDevicesCopyCache(AppLogic* logic, uint32_t kind, AppLogicDeviceCache* out);
uint32_t LogicSelectDevice(AppLogic* logic, uint32_t kind);
uint32_t GetSDKDeviceIndexByDeviceNameAndId(AppLogic* logic, uint32_t kind, const char* name, const char* id);
// The manager's device name at index into out (size bytes); false when there is none.
bool GetSDKDeviceNameAtIndex(AppLogic* logic, uint32_t kind, uint32_t index, char* out, uint32_t size);
uint32_t SelectCamera(AppLogic* logic);
uint32_t SelectMic(AppLogic* logic);
uint32_t SelectSpeaker(AppLogic* logic);
uint32_t SelectAndConfigureCameraWithOptimumCapabilities(AppLogic* logic, bool restart);
void LogicReconfigureAndRestartCamera(AppLogic* logic);
// The user's selection (index -1 for none); each returns the manager index selected or 30.
uint32_t SetVideoCaptureDevice(AppLogic* logic, int32_t index);
uint32_t SetAudioCaptureDevice(AppLogic* logic, int32_t index, bool notInDatabase);
uint32_t SetAudioPlaybackDevice(AppLogic* logic, int32_t index);
bool LogicAuditDeviceList(AppLogic* logic, uint32_t kind, SdkDeviceList* list);
void UpdateDeviceSelectionManager(AppLogic* logic);
bool AppLogicDevicesKindSelected(AppLogic* logic, uint32_t kind);
// Converts stored device lists of the older format (camera, microphone, speaker; the
// echo-cancellation setting re-evaluated once when an audio list was converted).
void AppLogicValidateDeviceList(AppLogic* logic);

// For the configuration record: select the entry `index` of the device-selection service's
// list of the kind (-1 or 30: none). An index that is neither an entry nor none is refused
// with `refusedBit` and nothing changes; a selection that does not take (a device was asked
// for and none is selected afterwards) answers `failedBit`. 0 on success.
uint32_t AppLogicDevicesSelectByIndex(AppLogic* logic, uint32_t kind, int32_t index, uint32_t refusedBit,
                                      uint32_t failedBit);

// ---- requests (caller's thread; a record shorter than needed answers 2 untouched) ----
int AppLogicRequestGetDevices(AppLogic* logic, void* data, uint32_t size);
int AppLogicRequestSetDevices(AppLogic* logic, void* data, uint32_t size);

// ---- events ----
// The callback events of the device managers (source 1, 1 to 5); false for another number.
bool AppLogicDevicesOnCallbackEvent(AppLogic* logic, uint32_t event, const void* payload, uint32_t size);
// Internal event 16: joins the report thread and frees its block.
void AppLogicDevicesOnReportThreadEnd(AppLogic* logic, const void* payload, uint32_t size);
// The IN events of devices and audio settings (500, 501, 502, 1101, 1200, 201300, 201502);
// false for another number.
bool AppLogicDevicesOnInEvent(AppLogic* logic, uint32_t event, const void* payload, uint32_t size);
// Private IN 201502 and 201300.
void OnGuiRestartDeviceManagerSpeaker(AppLogic* logic);
void HandleLowMemory(AppLogic* logic);
// The callbacks given to the managers (detector threads).
void OnAudioCapturerManagerEvent(KemDeviceManagerHandle* manager, uint32_t event, void* device, void* data);
void OnAudioPlaybackManagerEvent(KemDeviceManagerHandle* manager, uint32_t event, void* device, void* data);
void OnVideoCapturerManagerEvent(KemDeviceManagerHandle* manager, uint32_t event, void* device, void* data);
void OnVideoCapturerManagerCameraSuspended(KemVideoCapturer* camera, void* data);
void OnVideoCapturerManagerCameraUnsuspended(KemVideoCapturer* camera, void* data);
bool ZivraClientReportOSDefaultDeviceChange(AppLogic* logic, const char* name, uint32_t kind);
// The network-interface monitor's callback (data: the AppLogic): posts callback event 6,
// whose handler belongs to the media framework's callbacks.
void OnNetworkInterfaceChangedCb(void* data);

// The removed-device table.
void AddDeviceRemovedData(AppLogic* logic, uint32_t kind, const char* name, bool* entered);
bool UpdateDeviceRemovedDataWithDeviceAddedBack(AppLogic* logic, uint32_t kind, const char* name);
bool SendDeviceChangedEvent(AppLogic* logic, uint32_t kind, const char* name);
void ReportDeviceChangeAndSelectionChange(AppLogic* logic, uint32_t kind, const char* name, bool usedForCall);
void ReportKioskDeviceChange(AppLogic* logic, const char* name, uint32_t kind, uint32_t change);
// Whether every callback event posted so far has been handled (for tests).
bool AppLogicDevicesEventsHandled(AppLogic* logic);
// Lost-device report threads started and not yet past their last wait (for tests).
uint32_t AppLogicDevicesReportThreadsLive(AppLogic* logic);
// Report blocks not yet joined and freed (for tests).
uint32_t AppLogicDevicesReportBlocksPending(AppLogic* logic);

// Log name of a kind: "speaker", "microphone", "camera", or "unknown".
const char* AppLogicDeviceKindName(uint32_t kind);
