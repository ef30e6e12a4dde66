// KemWindow: a native video window and the frames shown in it.
//
// Every native window of the process lives on one thread, "KemWindow Message Loop", with a
// display connection of its own (KemWindowInitialize starts it); other threads ask it to
// create and change windows through synchronous requests, and the window's events reach its
// event callback on that thread. Frames submitted from any thread are queued by reference
// and drawn by the window's own "KemWindow Renderer" thread through its KemDirectXRenderer,
// paced to their time stamps, held back by a render delay for lip synchronisation, and
// placed by the scaling mode (natural size, fill, fit, integer zoom) with pan.
//
// Windows: top-level, children of another KemWindow (anchored to its right and bottom
// edges), children of another client's native window, and borderless pop-ups covering one
// monitor. The native id (hwnd) is the 32-bit X window id another toolkit can embed.
#pragma once

#include <atomic>
#include <cstdint>

#include "Os/KemAllocator.h"
#include "Os/KemClock.h"
#include "Os/KemMutex.h"
#include "Os/KemSemaphore.h"
#include "Os/KemString.h"
#include "Os/KemThread.h"
#include "Os/KemVector.h"
#include "Render/KemDirectXRenderer.h"
#include "Render/KemRect.h"
#include "Render/KemVideoLabel.h"
#include "Video/KemVideoFrame.h"
#include "Video/KemYuv420Image.h"

struct KemWindow;

// Window events (event number, record):
enum : uint32_t
{
    KemWindowEventSize = 0,    // KemWindowSizeEvent: the client size changed (top-level and pop-up windows)
    KemWindowEventSizing = 1,  // KemWindowSizingEvent: sizing mode 5, the new rectangle may be changed
    KemWindowEventClosed = 2,  // null: the native window was destroyed by the user or the system
    KemWindowEventKeyDown = 3, // KemWindowKeyEvent
    KemWindowEventKeyUp = 4,
    KemWindowEventMouseDown = 5, // KemWindowMouseEvent
    KemWindowEventMouseUp = 6,
    KemWindowEventMouseMove = 7,
    KemWindowEventMouseWheel = 8,
    KemWindowEventRedraw = 10, // null: exposed, or the window's timer expired
    KemWindowEventPosted = 12, // the posted value as the record pointer
};

struct KemWindowSizeEvent
{
    uint8_t final;     // 0 while an interactive resize goes on
    uint8_t maximized; // the manager maximised the window
};

struct KemWindowSizingEvent
{
    KemRect* rect;  // the new outer rectangle; the callback may change it
    uint32_t edge;  // 0 the width changed, 1 the height, 2 both
    int32_t minWidth;
    int32_t minHeight;
    int32_t maxWidth;
    int32_t maxHeight;
};

struct KemWindowKeyEvent
{
    uint32_t state;  // 0 down, 1 up
    uint32_t key;    // virtual-key code
    uint32_t repeat; // 1
};

struct KemWindowMouseEvent
{
    uint32_t action; // 0 down, 1 up, 2 move, 3 wheel
    uint32_t button; // 0 none, 1 left, 2 right, 3 middle
    uint32_t clicks; // 1 single, 2 double; 0 for up, move and wheel
    int32_t x;       // client coordinates
    int32_t y;
    uint8_t shift;
    uint8_t control;
    uint8_t alt;
    uint8_t reserved1;
    uint32_t reserved2;
    int32_t wheel; // notches, +1 away from the user; 0 for other actions
    uint32_t reserved3;
};

typedef void (*KemWindowEventCallback)(KemWindow* window, uint32_t event, void* record, void* userData);
typedef void (*KemWindowRenderResultCallback)(KemWindow* window, int32_t result);
// Where a frame goes: the renderer unless replaced (KemWindowSetRenderFunction).
typedef int32_t (*KemWindowRenderFunc)(void* context, KemWindow* window, const KemRect* destRect,
                                       const KemYuv420Image* picture);
typedef void (*KemWindowSleepFunc)(void* context, KemTime duration);

// Result of a synchronous submission whose frame was refused or dropped (never drawn).
#define KEM_WINDOW_RESULT_NOT_RENDERED 0

struct KemWindowFrameEntry
{
    KemYuv420Image image; // shares the picture's planes
    KemTime time;
    KemTime queuedAt; // the window's clock when submitted: the lip-sync hold counts from here
    uint32_t aspectNum;
    uint32_t aspectDen;
    uint8_t syncRender; // a submitter waits for this frame
    uint8_t dropped;    // discard instead of rendering
    uint8_t redraw;     // the last picture again: dropped by the next entry
};

struct KemWindow
{
    KemAllocator* allocator;
    uint32_t hwnd;       // X window id; 0 before creation and after destruction
    uint32_t parentHwnd; // native parent of a child window; 0 otherwise
    KemRect clientRect;  // (0, 0, width, height)
    KemRect windowRect;  // outer rectangle: screen coordinates, or the parent's client area for a child
    uint32_t scalingMode;
    KemMutex queueLock; // queue, lastFrame, destRect, layout, pan and size fields, renderDelay
    KemMutex syncLock;  // one synchronous submission at a time
    KemSemaphore wakeSemaphore;
    KemSemaphore renderedSemaphore;
    KemThread renderThread;
    std::atomic<bool> running; // false tells the render thread to end
    uint8_t backgroundColor[3]; // red, green, blue
    // Frame ring: capacity entries, head to tail.
    KemWindowFrameEntry* queue;
    uint32_t queueCapacity;
    uint32_t queueHead;
    uint32_t queueTail;
    std::atomic<uint32_t> queueCount; // read without the lock by the limits
    KemWindowFrameEntry lastFrame;
    KemRect destRect;
    uint8_t layoutValid;
    uint32_t videoWidth; // display size (pixel aspect applied)
    uint32_t videoHeight;
    uint32_t sizingMode;
    uint8_t inSizeMove;
    uint8_t sizeChangedInMove;
    uint8_t panAllowed;
    uint8_t overflow;
    int32_t panX;
    int32_t panY;
    int32_t dragX;
    int32_t dragY;
    uint32_t alignX; // 1 centred
    uint32_t alignY;
    uint32_t anchorFlags; // 4 follow the parent's right edge (8: stretch); 2 its bottom (1: stretch)
    KemWindow** children;
    uint32_t childCount;
    uint32_t childCapacity;
    KemWindow* parent;
    uint32_t cursorIndex; // the pointer shown: 0 the arrow, 1 the hand over a picture that can be dragged
    KemMutex labelLock;
    KemVector_KemVideoLabel labels;
    uint32_t conversionMode; // 0 by picture size, 1 always the high variant, 2 always the plain one
    KemWindowEventCallback eventCallback;
    void* userData;
    std::atomic<int32_t> lastRenderResult;
    std::atomic<int32_t> syncResult; // what the waiting synchronous submitter gets
    KemDirectXRenderer* renderer;
    KemDirectXWindowView rendererView; // what the renderer reads of this window
    uint32_t queueLimit; // without render delay: 3
    KemWindowRenderResultCallback renderResultCallback;
    uint32_t renderDelay; // milliseconds
    KemString name;
    // Where the render thread reads the time and how it sleeps (tests put virtual ones here),
    // and where frames go (the renderer by default).
    const KemClock* clock;
    KemWindowSleepFunc sleep;
    void* sleepContext;
    KemWindowRenderFunc render;
    void* renderContext;
    // Message-loop bookkeeping.
    uint32_t borderFlag;
    uint64_t lastPressTime;
    uint32_t lastPressButton;
    int32_t lastPressX;
    int32_t lastPressY;
    uint32_t timerInterval; // milliseconds, 0 = none
    KemTime timerDue;
    bool renderThreadStarted;
    std::atomic<int> stopState; // 0 running, 1 being ended (by the owner or a close), 2 ended
    // Message-loop thread only: the serials of the owner's latest unmap requests (their
    // notifications are no minimising); a top-level window unmapped otherwise is minimised
    // and reports a client area of 0 x 0 until it is mapped again.
    uint64_t ownerUnmaps[4];
    uint32_t ownerUnmapNext;
    uint8_t minimized;
    // Message-loop thread only: after leaving full screen the window takes the monitor's
    // rectangle once the manager has put back the old size (or at keepDue without it).
    uint8_t keepMonitorPending;
    KemRect keepMonitorRect;
    KemTime keepMonitorDue;
};

// Module start-up (counted): the message-loop thread and its display connection. False when
// the display cannot be reached or the thread cannot start.
bool KemWindowInitialize();
void KemWindowUninitialize();

// Constructors: null after a full destruction when the native window or the renderer cannot
// be made. The window is hidden until KemWindowShow.
KemWindow* KemWindowConstruct(KemWindow* window, const char* title, uint32_t width, uint32_t height,
                              KemWindowEventCallback callback, void* userData, KemAllocator* allocator);
struct KemWindowChildParams
{
    KemWindow* window;
    KemWindow* parent;
    KemRect rect; // in the parent's client area
    uint32_t anchorFlags;
    uint8_t border;
    KemWindowEventCallback callback;
    void* userData;
    KemAllocator* allocator;
};
KemWindow* KemWindowConstructChild(const KemWindowChildParams* params);
// A child of another client's window (*parentHandle, an X window id).
KemWindow* KemWindowConstructChildOfHandle(KemWindow* window, const uint32_t* parentHandle, const KemRect* rect,
                                           bool border, KemWindowEventCallback callback, void* userData,
                                           KemAllocator* allocator);
// A borderless pop-up covering the monitor of that index (enumeration order).
KemWindow* KemWindowConstructOnMonitor(KemWindow* window, uint32_t monitor, const char* title,
                                       KemWindowEventCallback callback, void* userData, KemAllocator* allocator);
// Ends the render thread, closes the native window (no event 2) and frees everything.
void KemWindowDestruct(KemWindow* window);

// Queues a frame (null: the last one again, for an exposed window: needless, and true, while a
// picture is queued, and dropped by the next one). False when refused (queue limits, a stopped
// window, a picture that cannot be converted); the caller keeps its frame in every case.
bool KemWindowRenderVideoFrame(KemWindow* window, const KemVideoFrame* frame);
// The same, waiting until the frame was drawn: the renderer's result, or
// KEM_WINDOW_RESULT_NOT_RENDERED at once when refused and as soon as it is dropped.
int32_t KemWindowRenderVideoFrameSync(KemWindow* window, const KemVideoFrame* frame);
// The frame goes to rect as it is (no layout, pan or resizing).
bool KemWindowRenderVideoFrameToRect(KemWindow* window, const KemVideoFrame* frame, const KemRect* rect);
int32_t KemWindowRenderVideoFrameToRectSync(KemWindow* window, const KemVideoFrame* frame, const KemRect* rect);
// Drops every queued frame and shows the background (and labels) only.
bool KemWindowClear(KemWindow* window);
int32_t KemWindowClearSync(KemWindow* window);
// Render delay in milliseconds (0 = none); queued frames older than the newest by more than
// the new delay are dropped. Always true.
bool KemWindowSetRenderDelay(KemWindow* window, uint32_t milliseconds);

void KemWindowSetScalingMode(KemWindow* window, uint32_t mode);
void KemWindowSetSizingMode(KemWindow* window, uint32_t mode);
// Colour-conversion variant handed to the renderer: 0 by picture size, 1 high, 2 plain.
void KemWindowSetFilterMode(KemWindow* window, uint32_t mode);
void KemWindowSetParent(KemWindow* window, KemWindow* parent);
void KemWindowSetParentHandle(KemWindow* window, const uint32_t* parentHandle);
void KemWindowSetClientSize(KemWindow* window, uint32_t width, uint32_t height);
// The client and outer rectangles as the window loop last saw them (either may be null); for
// threads other than the loop, which writes them.
void KemWindowGetRects(KemWindow* window, KemRect* client, KemRect* outer);
bool KemWindowAddLabel(KemWindow* window, const KemVideoLabel* label);
void KemWindowClearLabels(KemWindow* window);
bool KemWindowSetLabels(KemWindow* window, const KemVideoLabel* labels, uint32_t count);
bool KemWindowSetName(KemWindow* window, const char* name);
void KemWindowSetBackgroundColor(KemWindow* window, const uint8_t rgb[3]);
bool KemWindowSetRenderResultCallback(KemWindow* window, KemWindowRenderResultCallback callback);
uint32_t KemWindowGetPixelScale(KemWindow* window);
// The render thread's clock and sleep (null: the monotonic clock, KemThreadSleep) and the
// function frames are drawn with (null: the renderer). Set before frames are submitted.
void KemWindowSetTiming(KemWindow* window, const KemClock* clock, KemWindowSleepFunc sleep, void* sleepContext);
void KemWindowSetRenderFunction(KemWindow* window, KemWindowRenderFunc render, void* context);

// Native-window operations (run on the message-loop thread).
void KemWindowMove(KemWindow* window, const KemRect* rect, bool repaint);
void KemWindowShow(KemWindow* window);
void KemWindowHide(KemWindow* window);
void KemWindowRaise(KemWindow* window);
void KemWindowSetBorder(KemWindow* window, bool border);
void KemWindowSetTitle(KemWindow* window, const char* title);
bool KemWindowSetVsync(KemWindow* window, bool on);
bool KemWindowSetCpuColorConversion(KemWindow* window, bool on);
// Event 12 with value as its record; synchronous waits until the callback ran.
bool KemWindowPostEvent(KemWindow* window, uintptr_t value, bool synchronous);
// Event 10 every interval milliseconds (0 or KemWindowKillTimer stops it).
void KemWindowSetTimer(KemWindow* window, uint32_t milliseconds);
void KemWindowKillTimer(KemWindow* window);
void KemWindowSetFullScreen(KemWindow* window, bool on);

// Monitors, from the screen manager.
uint32_t KemWindowGetMonitorCount();
bool KemWindowGetMonitorRect(uint32_t index, KemRect* rect);
// The monitor whose interior holds the rectangle's centre; 0 when none does.
uint32_t KemWindowGetMonitorOfRect(const KemRect* rect);

// The virtual-key code of an X key symbol; 0 for a key without one.
uint32_t KemWindowVirtualKey(uint32_t keysym);
// Sizing mode 3: the outer rectangle adjusted to the video aspect (edge as in
// KemWindowSizingEvent); nonClientWidth/Height = outer minus client size.
void KemWindowKeepAspectOnSizing(KemWindow* window, KemRect* rect, uint32_t edge, int32_t nonClientWidth,
                                 int32_t nonClientHeight);
