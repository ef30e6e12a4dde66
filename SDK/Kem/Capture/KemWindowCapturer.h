// KemWindowCapturer: one top-level window of the desktop as a stream of "BGRA" frames for
// application sharing. It keeps capturing while the window moves, is resized, is partly
// covered (then the window's own pixels come from its Composite pixmap, or the covered
// parts are hatched) or pushed off the monitors, pauses while the window is minimised, and
// reports such changes through the window-event callback.
//
// The capture thread lives from construction to destruction and waits while stopped.
// Frames borrow the capture buffer: their pixels are valid only during the frame callback.
#pragma once

#include <cstdint>

#include "Os/KemAllocator.h"
#include "Os/KemCondition.h"
#include "Os/KemSemaphore.h"
#include "Os/KemTime.h"
#include "Video/KemVideoFrame.h"

struct KemWindowCapturer;
struct KemWindowCapturerX11;

typedef void (*KemWindowCapturerFrameCallback)(KemWindowCapturer* capturer, KemVideoFrame* frame, void* userData);
typedef void (*KemWindowCapturerEventCallback)(KemWindowCapturer* capturer, uint32_t event, uint32_t width,
                                               uint32_t height, void* userData);

// Window events.
#define KEM_WINDOW_EVENT_CHANGED 0   // new frame size in width and height
#define KEM_WINDOW_EVENT_GONE 1      // the window was closed; the capturer stops
#define KEM_WINDOW_EVENT_MINIMIZED 2 // no frames until restored
#define KEM_WINDOW_EVENT_RESTORED 3

// Flags.
#define KEM_WINDOW_CAPTURE_CURSOR 1u     // draw the pointer into the frames
#define KEM_WINDOW_CAPTURE_NO_PIXMAP 2u  // never read the window's own pixmap: hatch covered parts

struct KemWindowCapturer
{
    KemAllocator* allocator;
    KemSemaphoreMutex lock; // guards everything below but x11
    KemCondition startCondition;   // the thread waits on it while stopped
    KemCondition stoppedCondition; // Stop waits on it for the thread's answer
    int32_t state;                 // 0 running, 1 minimised, 2 stopping, 3 stopped
    uint8_t alive;                 // the thread ends when 0
    uint32_t window;               // 0 when the window has gone
    KemTime frameInterval;
    KemWindowCapturerFrameCallback frameCallback;
    KemWindowCapturerEventCallback windowEventCallback;
    uint32_t flags;
    void* userData;
    KemWindowCapturerX11* x11; // the thread's half
};

int KemWindowCapturerGetLogCategory();
int KemWindowOverlapGetLogCategory();

// Starts the capture thread; null on failure.
KemWindowCapturer* KemWindowCapturerConstruct(KemWindowCapturer* capturer, KemAllocator* allocator);
// Shares *window; waits (100 ms polls) while a stop is in progress. Always true; a running
// or minimised capturer is left as it is.
bool KemWindowCapturerStart(KemWindowCapturer* capturer, const uint32_t* window,
                            KemWindowCapturerFrameCallback frameCallback,
                            KemWindowCapturerEventCallback windowEventCallback, uint32_t flags, KemTime frameInterval,
                            void* userData);
// Returns once the thread has stopped: no frame callback runs after it.
void KemWindowCapturerStop(KemWindowCapturer* capturer);
void KemWindowCapturerDestruct(KemWindowCapturer* capturer);
int32_t KemWindowCapturerGetState(KemWindowCapturer* capturer);
void KemWindowCapturerExecuteCallback(KemWindowCapturer* capturer, KemVideoFrame* frame, void* userData);
void KemWindowCapturerSendEvent_(KemWindowCapturer* capturer, uint32_t event, uint32_t width, uint32_t height);

// The platform half (KemWindowCapturerX11.cpp).
bool KemWindowCapturerConstruct_(KemWindowCapturer* capturer);
void KemWindowCapturerDestruct_(KemWindowCapturer* capturer);

// ---------------------------------------------------------------------------------------
// Pixel helpers shared with the desktop capturer (rows of width * 4 bytes, B, G, R, X).

struct KemCaptureRect
{
    int32_t left;
    int32_t top;
    int32_t right;
    int32_t bottom;
};

// Blends a premultiplied ARGB pointer image whose hot spot is at (x, y) in root
// coordinates into a buffer showing area; any cursor size, clipped to the area.
void KemCaptureBlendCursor(uint8_t* buffer, const KemCaptureRect* area, int32_t x, int32_t y, int32_t hotX,
                           int32_t hotY, uint32_t width, uint32_t height, const uint32_t* pixels);
// Hatches the union of rects (buffer coordinates) grey on grey with a one-pixel black
// outline, as covered parts are shown when the window's own pixels are not read.
void KemCaptureHatch(uint8_t* buffer, uint32_t width, uint32_t height, const KemCaptureRect* rects, uint32_t count);
