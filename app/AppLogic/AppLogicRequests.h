// AppLogicRequests: the synchronous requests of the GUI and the plug-ins. A request runs on
// the caller's thread (the bridge thread, a plug-in's thread, or the event thread for the
// private configuration events) while the event thread keeps running; it takes only the
// locks of what it reads. One table describes every public and every private request:
// number, name, record size, size rule and handler. The dispatcher checks the declared size
// against the row before the handler sees the record, so no handler writes past what its
// caller declared.
//
// Results: 0 success, 1 not available now, 2 wrong declared size (or a null record where one
// is needed), 4 unknown or unsupported, 8 value not readable, plus the bits of the
// configuration set request (AppLogicConfiguration).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>

struct AppLogic;

// How a row checks the declared size of its record.
enum AppRequestSizeRule : uint8_t
{
    APP_REQUEST_SIZE_EXACT,   // exactly size bytes
    APP_REQUEST_SIZE_AT_LEAST, // size bytes or more
    APP_REQUEST_SIZE_ANY,      // anything, also no record at all (the handler reads nothing)
    APP_REQUEST_SIZE_TEXT,     // a text of any width: a record of 0 bytes, or a record of size bytes
    APP_REQUEST_SIZE_NONE,     // private only: no record (the pointer field may carry a value)
};

typedef uint32_t (*AppRequestHandler)(AppLogic* logic, void* record, uint32_t size, uint32_t index);

struct AppRequestRow
{
    int32_t number;
    const char* name; // "ZIVRA_CLIENT_REQUEST_..." or "ZIVRA_CLIENT_PRIVATE_REQUEST_..."; "" for 102401
    uint32_t size;    // the record's size (x86-64 layout)
    AppRequestSizeRule rule;
    AppRequestHandler handler;
    bool info;          // "Received" line at INFO instead of DEBUG
    const char* owner;  // null: handled here; else the topic whose handler the row waits for
};

// The two tables (count in *count). A row whose owner is set answers 1 through its stub until
// the integrator points it at the topic's handler.
const AppRequestRow* AppLogicGetRequestTable(size_t* count);
const AppRequestRow* AppLogicGetPrivateRequestTable(size_t* count);
// Whether a declared record (pointer, size) satisfies a row: false means result 2.
bool AppLogicRequestSizeAccepted(const AppRequestRow* row, const void* record, uint32_t size);

// What the requests need from the owner of the logic and from the topics that land later;
// every entry may be null (the request then does what the comment says).
struct AppLogicRequestHooks
{
    void* context;
    // Applies a log filter to listener 0 or 1 (null: refused); the resulting category list.
    bool (*setLogLevels)(void* context, uint32_t listener, const char* text);
    uint32_t (*getLogCategories)(void* context, char* buffer, uint32_t size);
    // Switches the string tables to a language (null: the language is only stored).
    bool (*switchLanguage)(void* context, uint32_t language);
    // The manager connection: restart it (idle) or reset its path choice (in a call).
    void (*restartManagerConnection)(void* context);
    void (*resetManagerPathChoice)(void* context);
    // The portal layer's marker that a web proxy is in use.
    void (*clearPortalWebProxyMarker)(void* context);
    // The audio-processing choice for the selected microphone (null: not applied).
    bool (*applyAudioSetting)(void* context, bool echoCancellation, bool gainControl);
    // Selects a device of a kind (1 speaker, 2 microphone, 3 camera) by its index in the
    // device selection's list (null: the device selection's own selection).
    bool (*selectDevice)(void* context, uint32_t kind, uint32_t index);
    // The logic's own entry for a device named name: its identifier (id, idSize) and the
    // microphone's voice-processing flag, and whether a camera is excluded; false without one
    // (null: the device selection's identifier, no flag, nothing excluded).
    bool (*findLocalDevice)(void* context, uint32_t kind, const char* name, char* id, uint32_t idSize,
                            uint8_t* voiceProcessing, bool* excluded);
};

// The logic's state that belongs to the requests (one block of struct AppLogic).
struct AppLogicRequestState
{
    std::mutex lock; // participantId, hooks, the CPU usage figures
    char participantId[128] = {};
    AppLogicRequestHooks hooks{};
    std::atomic<bool> statisticsEnabled{false};
    std::atomic<bool> callWindowAutoClean{false};
    std::atomic<uint8_t> resourceMonitoringCpu{0};
    std::atomic<uint8_t> resourceMonitoringReceive{0};
    // The CPU alarm logic's utilisation figure.
    std::atomic<uint32_t> cpuUtilization{0};
    // The manager's bind-user maxima in bits per second (no maximum until then).
    std::atomic<uint32_t> maxSendBandwidth{0xFFFFFFFFu};
    std::atomic<uint32_t> maxReceiveBandwidth{0xFFFFFFFFu};
    // GET_CPU_USAGE's previous reading and answer.
    uint64_t cpuPreviousIdle = 0;
    uint64_t cpuPreviousTotal = 0;
    uint32_t cpuLastUsage = 0;
    // SET_GUEST_TAG: the tag a guest's display name carries (at most 19 characters, empty when
    // none), under lock.
    char guestTag[20] = {};
    // SET_AUTHENTICATION_CERTIFICATE: the certificate the user chose for a smart-card sign-in,
    // as the HTTP stack names it ("<reversed subject>;<number>"), empty when none; under lock.
    char authenticationCertificate[512 + 12] = {};
};

// The guest tag into out (20 bytes; empty when none is set).
void AppLogicRequestGetGuestTag(AppLogic* logic, char out[20]);
// The user's own participant identifier (GET_PID): the one the embedding application set
// (private SET_PID), else the one of the manager's registration; empty before either.
void AppLogicOwnParticipantId(AppLogic* logic, char* out, size_t size);
// The sign-in certificate the GUI chose into out (always terminated; empty when none).
void AppLogicRequestGetAuthenticationCertificate(AppLogic* logic, char* out, uint32_t size);

// The public request entry: the dispatcher of every public request and, through 199999, of
// the private ones. Only while the client is started (1 otherwise).
uint32_t AppLogicOnGuiRequest(uint32_t request, void* param, uint32_t size, AppLogic* logic);
// The private dispatcher (reached through 199999 after the envelope's own check): 0, 1 for a
// row whose topic has not landed, 2 for a wrong record size, 4 for an unknown number.
uint32_t OnGuiPrivateRequest(const void* envelope, AppLogic* logic);

// Installs the hooks (copied; null clears them).
void AppLogicSetRequestHooks(AppLogic* logic, const AppLogicRequestHooks* hooks);
AppLogicRequestHooks AppLogicGetRequestHooks(AppLogic* logic);

// The private IN events GET_CONFIGURATION (200700, answered by OUT 200800 with the whole
// block) and SET_CONFIGURATION (200701) on the event thread; payload is the event's copy
// (a word, then the configuration record), wiped when done.
void AppLogicOnPrivateConfigurationEvent(AppLogic* logic, uint32_t event, void* payload, uint32_t size);

// ---- pieces with rules of their own ----
// The public call state of an internal one.
uint32_t AppLogicPublicCallState(int32_t state);
// CPU usage in percent between two readings of idle and total time; with no time between
// them (equal totals, or a total that went back) the previous answer.
uint32_t AppLogicCpuUsageBetween(uint64_t previousIdle, uint64_t previousTotal, uint64_t idle, uint64_t total,
                                 uint32_t previousAnswer);
// The label of a camera: "name (vvvv:pppp)" from "vid_"/"pid_" in the device path, else
// from the USB parent of its V4L2 node in sysfs (idVendor, idProduct); false, with "" in
// out, for a camera without a name or path or without a USB parent.
bool AppLogicCameraLabel(const char* name, const char* path, char* out, size_t size);
// The root the camera labels prefix to "/sys/..." ("" or null: the real system).
void AppLogicSetSysfsRoot(const char* root);
