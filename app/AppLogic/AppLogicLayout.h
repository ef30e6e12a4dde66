// AppLogicLayout: what the GUI tells the client about the window the conference is drawn in
// and how it is presented: the window handle (an X11 window id; a new one rebuilds the media
// framework object outside a call), the layout rectangle, the tiles and the preferred layout,
// the local label, the rendering mode, the pixel format of watched video and the background
// picture, which a thread of its own ("AppLogicSetBackgroundThread") converts and hands to the
// renderer.
//
// Threads: requests run on the caller's thread; `lock` and `rectLock` are taken last, never
// while another lock is wanted (the label is applied under the media block's build or framework
// lock); the GUI window changes under the media block's build lock. IN events run on the event
// thread; the background thread reads only its own copy of the picture and ends with internal
// event 32, whose handler joins it.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "Os/KemThread.h"

struct AppLogic;

#define APP_LAYOUT_LABEL_SIZE 33u
// A background picture may hold fewer pixels than this (8192 x 8192).
#define APP_LAYOUT_BACKGROUND_MAX_PIXELS (8192ull * 8192ull)
#define APP_LAYOUT_BACKGROUND_TRIES 10u

// The logic's layout block (a member of AppLogic).
struct AppLogicLayout
{
    std::mutex lock;     // label, rendering mode, watch format (taken after the media block's locks)
    std::mutex rectLock; // the logic's videoRect as the requests, RESIZE and the snap callback change it
    bool labelSet = false;
    char label[APP_LAYOUT_LABEL_SIZE] = {};
    uint32_t renderingMode = 0;
    uint32_t watchFormat = 0x42475241u; // "ARGB"
    std::atomic<uint8_t> preferredLayout{0};
    std::atomic<uint32_t> previewMode{0}; // the renderer's preview mode last set
    std::atomic<uint8_t> defaultRenderingOff{0};

    // the background picture: its own copy, handed to the thread
    KemThread backgroundThread{};
    std::atomic<bool> backgroundRunning{false};
    bool backgroundBuilt = false; // event thread only
    uint32_t backgroundFormat = 0;
    uint32_t backgroundWidth = 0, backgroundHeight = 0;
    uint8_t* backgroundPixels = nullptr;
    // pictures handed to the renderer (tests read it)
    std::atomic<uint32_t> backgroundsApplied{0};
};

// ---- pieces with rules of their own ----
// The bytes of a background picture of |width| x |height| pixels in its format ("24BG": 3 per
// pixel, any other: 4), or 0 when it is empty or not under 8192 x 8192 pixels.
uint64_t AppLogicBackgroundBytes(uint32_t format, int32_t width, int32_t height);
// The tiles as the GUI reads them: 32 stands for the default nine.
inline uint32_t AppLogicLayoutTilesForGui(uint32_t tiles)
{
    return tiles == 9 ? 32 : tiles;
}

// ---- requests (AppLogicRequests' rows) ----
uint32_t AppLogicLayoutSetGuiWindow(AppLogic* logic, void* record, uint32_t size, uint32_t index);
uint32_t AppLogicLayoutSetLayoutRect(AppLogic* logic, void* record, uint32_t size, uint32_t index);
uint32_t AppLogicLayoutGetLayout(AppLogic* logic, void* record, uint32_t size, uint32_t index);
uint32_t AppLogicLayoutPrivateGetLayout(AppLogic* logic, void* record, uint32_t size, uint32_t index);
uint32_t AppLogicLayoutSetLabel(AppLogic* logic, void* record, uint32_t size, uint32_t index);
uint32_t AppLogicLayoutSetRenderingMode(AppLogic* logic, void* record, uint32_t size, uint32_t index);
uint32_t AppLogicLayoutGetWatchFormat(AppLogic* logic, void* record, uint32_t size, uint32_t index);
// The renderer's displayed remote windows (1 without a media framework object).
uint32_t AppLogicLayoutGetNumDockedWindows(AppLogic* logic, void* record, uint32_t size, uint32_t index);
uint32_t AppLogicLayoutSetWatchFormat(AppLogic* logic, void* record, uint32_t size, uint32_t index);
// SNAP_RESIZE (public: 1 without a framework object) and the private SNAP_WINDOW_RESIZE: the
// renderer's snap computation rewrites the proposed size in the record.
uint32_t AppLogicLayoutSnapResize(AppLogic* logic, void* record, uint32_t size, uint32_t index);
uint32_t AppLogicLayoutPrivateSnapResize(AppLogic* logic, void* record, uint32_t size, uint32_t index);
// The renderer's snapped size (its thread): the stored rectangle follows it when set, and the
// GUI hears of it (OUT 1700).
struct KemAppRenderer;
void AppLogicLayoutSnapCallback(KemAppRenderer* renderer, uint32_t width, uint32_t height, void* logic);
// There is no camera settings dialog on this system: 4 (unsupported), logged.
uint32_t AppLogicLayoutSetupCamera(AppLogic* logic, void* record, uint32_t size, uint32_t index);

// ---- events ----
// IN 400 (self-view), 503, 800 (resize), 901 (preferred layout), private IN 200100 (layout)
// and 200600 (background picture), on the event thread; false for another number.
bool AppLogicLayoutOnInEvent(AppLogic* logic, uint32_t event, const void* payload, uint32_t size);
// Internal event 32: the background thread ended; joins it.
void AppLogicLayoutOnBackgroundThreadEnd(AppLogic* logic);
// The GUI's label as the renderer's local label (when one was set): at SET_LABEL and when the
// framework object is built.
void AppLogicLayoutApplyLabel(AppLogic* logic, KemAppRenderer* renderer);
// After a conference: the watch format back to "ARGB".
void AppLogicLayoutResetWatchFormat(AppLogic* logic);
// Joins a background thread still running and frees the picture (client stop).
void AppLogicLayoutStop(AppLogic* logic);
