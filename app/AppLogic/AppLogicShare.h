// AppLogicShare: the local share (one window, one screen or the external source the GUI feeds
// frame by frame), the remote shares of the conference and which one is watched, and the lists
// the GUI offers a share from: the shareable windows (X11 window ids), the screens (kept
// current from the screen manager's events) and the sharable-window white list.
//
// Threads: Share, Unshare and the external frames run on the event thread; the requests on the
// caller's; the renderer's share callbacks on a framework thread (they only read the
// participant identifier and send OUT events); the screen manager's callbacks on its thread
// (they post internal events 34-36; the removal of the shared screen also stops its share).
// Locks: the screen list under AppLogic::screenListLock; the shared screen's name and the
// external source under AppLogicShare::lock (taken after the media block's frameworkLock,
// never while screenListLock is held).
#pragma once

#include <atomic>
#include <cstdint>

#include <mutex>

struct AppLogic;
struct AppConfiguration;
struct KemLocalSource;
struct KemLocalParticipant;
struct KemScreenManager;
struct AppLogicShareExport;
struct ZivraClientRequestWindowShares_;

#define APP_LOGIC_SHARE_SCREENS_MAX 16u
#define APP_LOGIC_SHARE_NAME_SIZE 128u
#define APP_LOGIC_SHARE_SLOTS 40u        // slot 0 unused
#define APP_LOGIC_SHARE_URI_SIZE 257u
// The largest external frame taken (width x height), whatever its format.
#define APP_LOGIC_SHARE_FRAME_MAX_WIDTH 4096u
#define APP_LOGIC_SHARE_FRAME_MAX_HEIGHT 2560u

// One screen as the GUI is told of it (300 bytes in the record the GUI's list came from).
struct AppLogicShareScreen
{
    int32_t rect[4]; // left, top, right, bottom
    int32_t work[4];
    char name[APP_LOGIC_SHARE_NAME_SIZE];   // the name SHARE takes
    char device[APP_LOGIC_SHARE_NAME_SIZE]; // the device name
    uint32_t value1;                        // the screen's DPI, x and y
    uint32_t value2;
    uint8_t flag; // primary
};

// The share block of the logic (a member of AppLogic).
struct AppLogicShare
{
    std::mutex lock;
    std::atomic<bool> localShareActive{false};
    char sharedScreen[APP_LOGIC_SHARE_NAME_SIZE] = {}; // under lock; empty: none
    KemLocalSource* externalSource = nullptr;          // under lock
    std::atomic<bool> externalBuilt{false};
    // The screen list (under AppLogic::screenListLock).
    AppLogicShareScreen screens[APP_LOGIC_SHARE_SCREENS_MAX] = {};
    uint32_t screenCount = 0;
    std::atomic<bool> screenSupport{false}; // set after the screen manager started: its thread reads it
    // A screen event that could not be posted (queue full): the next list request reads again.
    std::atomic<bool> screenListStale{false};
    KemScreenManager* screenManager = nullptr;
    // What the GUI switched with ENABLE_APP_SHARE (in memory only; sharing is always available).
    std::atomic<bool> appShareEnabled{true};
    // The shared-memory export (AppLogicShareExport.h); null while off.
    std::atomic<AppLogicShareExport*> exporter{nullptr};
    std::atomic<uint32_t> exportWidth{1920};
    std::atomic<uint32_t> exportHeight{1080};
    uint32_t blankFrames = 0; // frames written blank since the conference started (sharedMemLock)
};

// ---- lifecycle (the client's start and stop) ----
// Builds the share lock; with screens true, constructs and starts the screen manager on the
// current display (screen support; without a display it stays off) and reads the screen list.
// exportOn: the shared-memory export is switched on (the start-up option; off by default).
bool AppLogicShareStart(AppLogic* logic, bool screens, bool exportOn);
// Ends the export and the screen manager; after AppLogicStop.
void AppLogicShareStop(AppLogic* logic);

// ---- events (event thread) ----
// IN 600, 601, 602, 4010, 4011 and private 201600; false for another number.
bool AppLogicShareOnInEvent(AppLogic* logic, uint32_t event, const void* payload, uint32_t size);
// Internal events 34-36 (the screen list again; 35 carries the removed screen's name and ends
// its share when it is the shared one, OUT 2851); false for another number.
bool AppLogicShareOnInternalEvent(AppLogic* logic, uint32_t event, const void* payload, uint32_t size);
void Share(AppLogic* logic, const void* payload, uint32_t size);
void Unshare(AppLogic* logic);
void OnGuiSendShareFrame(AppLogic* logic, const void* payload, uint32_t size);
void EnableShareEvents(AppLogic* logic, bool on);
void UpdateLocalScreenList(AppLogic* logic);
// The participant of the call goes (the join, leave or cleanup thread): the external source is
// taken off it and destroyed, and the local share is forgotten.
void AppLogicShareOnParticipantGone(AppLogic* logic, KemLocalParticipant* participant);
// Stops the capturer's screen share under the screen manager's list lock (the screen record's
// guard); every stop of a screen share goes through here.
struct KemAppCapturer;
void AppLogicShareStopScreenCapture(AppLogic* logic, KemAppCapturer* capturer);
// The renderer's share callbacks for a framework object being built; they follow the
// share-events flag (IN 4010/4011) at each call, so the pair is never swapped under the renderer.
struct KemAppRenderer;
void AppLogicShareRegisterRendererCallbacks(AppLogic* logic, KemAppRenderer* renderer);

// ---- checks of outside input (pure) ----
// Whether a SEND_FRAME record of size bytes may be handed on: a known format, a width and
// height the format can have (even for the 4:2:0 and 4:2:2 layouts), at most 4096 x 2560, and
// the whole picture inside the record. False with the reason in *why.
bool AppLogicShareCheckFrame(const void* payload, uint32_t size, const char** why);
// True when the title contains an entry of the list as a substring (case sensitive).
bool LogicIsSharableWindowWhiteListed(void* logic, const char* title);

// ---- the watched remote share (pure; the renderer's list comes in as URIs and names) ----
struct AppLogicShareEntry
{
    const char* uri;
    const char* name;
};
// One step of GET/SET_WINDOW_SHARES over the list (at most 39 used): fills the record and
// writes into views[i] the view mode share i is switched to (0 off, 1 watched; -1 unchanged).
// set false: the get request. privateForm: the private request's variant.
void AppLogicShareWatchStep(const AppLogicShareEntry* shares, uint32_t count, bool set, uint32_t operation,
                            bool privateForm, char (*uris)[APP_LOGIC_SHARE_URI_SIZE],
                            char (*names)[APP_LOGIC_SHARE_URI_SIZE], uint32_t* shareCount, uint32_t* watched,
                            char* eventUri, uint32_t* toSelect, int32_t* views);

// ---- requests (caller's thread; the request table's rows) ----
uint32_t AppLogicShareGetWindowShares(AppLogic* logic, void* record, uint32_t size, uint32_t index);
uint32_t AppLogicShareSetWindowShares(AppLogic* logic, void* record, uint32_t size, uint32_t index);
uint32_t AppLogicSharePrivateWindowShares(AppLogic* logic, void* record, uint32_t size, uint32_t index);
uint32_t AppLogicShareEnableAppShare(AppLogic* logic, void* record, uint32_t size, uint32_t index);
uint32_t AppLogicShareGetWindowsAndDesktops(AppLogic* logic, void* record, uint32_t size, uint32_t index);
uint32_t AppLogicShareGetWhiteList(AppLogic* logic, void* record, uint32_t size, uint32_t index);
uint32_t AppLogicShareSetWhiteList(AppLogic* logic, void* record, uint32_t size, uint32_t index);
