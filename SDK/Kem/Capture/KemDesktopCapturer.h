// KemDesktopCapturer: one screen of the screen manager as a stream of "BGRA" frames for
// screen sharing. The screen's rectangle is followed while sharing: the capturer observes
// its KemScreen record, so a change the manager reports reaches the next cycle. Frames
// carry their own copy of the pixels. The capture thread exists between Start and Stop.
#pragma once

#include <cstdint>

#include "Capture/KemScreenManager.h"
#include "Capture/KemWindowCapturer.h"
#include "Os/KemMutex.h"
#include "Os/KemThread.h"
#include "Video/KemVideoFrame.h"

struct KemDesktopCapturer;
typedef void (*KemDesktopCapturerFrameCallback)(KemDesktopCapturer* capturer, KemVideoFrame* frame, void* userData);

#define KEM_DESKTOP_CAPTURE_CURSOR 1u

struct KemDesktopCapturer
{
    KemAllocator* allocator;
    uint8_t running; // the thread goes on while 1 (read under lock)
    KemTime frameInterval;
    KemDesktopCapturerFrameCallback frameCallback;
    uint32_t flags;
    KemScreen* screen; // null while stopped
    KemMutex lock;     // guards running, state and rect
    int32_t state;     // 0 running, 1 stopping, 2 stopped
    void* userData;
    KemCaptureRect rect; // the screen's rectangle as last reported
    // The manager erases a screen it reports removed: from then on the record is not touched.
    bool screenRemoved;
    char screenName[128]; // for the log lines of the capture thread and of Stop
    char screenId[128];
    KemThread thread;
};

int KemDesktopCapturerGetLogCategory();

KemDesktopCapturer* KemDesktopCapturerConstruct(KemDesktopCapturer* capturer, KemAllocator* allocator);
// Starts sharing screen (which the owner keeps alive until Stop returns, or until the
// manager reports it removed); waits (100 ms
// polls) while a stop is in progress; true when running (also when it already was).
bool KemDesktopCapturerStart(KemDesktopCapturer* capturer, KemScreen* screen,
                             KemDesktopCapturerFrameCallback frameCallback, uint32_t flags, KemTime frameInterval,
                             void* userData);
// Joins the capture thread: no frame callback runs after it.
void KemDesktopCapturerStop(KemDesktopCapturer* capturer);
void KemDesktopCapturerDestruct(KemDesktopCapturer* capturer);
KemScreen* KemDesktopCapturerGetScreen(KemDesktopCapturer* capturer);
int32_t KemDesktopCapturerGetState(KemDesktopCapturer* capturer);
void KemDesktopCapturerSetState(KemDesktopCapturer* capturer, int32_t state);
