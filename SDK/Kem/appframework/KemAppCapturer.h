// KemAppCapturer: the local capture side of the client, kept across calls. This part holds the
// object and window and screen sharing: each kind has its own state (0 idle, 1 starting,
// 2 running, 3 stopping), its own capturer (built at its first start) and rate, and both feed
// a share record whose frames go to the attached local participant's media session as the
// application-share source.
//
// Threads: starts and stops on application threads; samples and the window-closed event on the
// capturers' threads. States change under the state lock; the slow work (capturer start and
// stop, source add and remove) runs outside it, so a window closing during a stop finds the
// state 3 and only reports event 2.
#pragma once

#include <cstdint>

#include "Capture/KemDesktopCapturer.h"
#include "Capture/KemWindowCapturer.h"
#include "Os/KemMutex.h"
#include "appframework/KemAppParticipant.h"

struct KemAppCapturer;

// Events to the application (event, record or null, user data).
enum : int32_t
{
    KemAppCapturerEventSharedWindowClosed = 2
};
typedef void (*KemAppCapturerEventFunc)(KemAppCapturer* capturer, int32_t event, const void* record, void* userData);

// One running share.
struct KemAppShare
{
    KemAppCapturer* capturer;
    KemLocalSource* source; // media type 2, one reference
    void* encoder;          // the share encoder once created, else null
    uint32_t lastWidth, lastHeight;
};

struct KemAppCapturer
{
    KemMutex stateLock;
    KemWindowCapturer windowCapturer;
    KemDesktopCapturer desktopCapturer;
    uint8_t windowCapturerBuilt, desktopCapturerBuilt;
    int32_t windowShareState, screenShareState;
    uint8_t shareEncoderExpected;
    uint32_t windowShareRate;  // frames per second, 3
    uint32_t desktopShareRate; // 2
    KemAppShare* windowShare;
    KemAppShare* screenShare;
    KemAppParticipantHandle* participant; // null while no call
    KemLocalParticipant* localParticipant;
    KemAppCapturerEventFunc eventCallback;
    void* userData;
    KemAllocator* allocator;
};

// An idle capturer; false when its lock cannot be made.
bool KemAppCapturerConstruct(KemAppCapturer* c, KemAllocator* allocator);
// Stops both shares and frees everything.
void KemAppCapturerDestruct(KemAppCapturer* c);
void KemAppCapturerSetEventCallback(KemAppCapturer* c, KemAppCapturerEventFunc f, void* userData);
// Attaches to a call's participant (null detaches); shares need one.
void KemAppCapturerAttachParticipant(KemAppCapturer* c, KemAppParticipantHandle* participant);

// True when the share runs; false (logged, state 0) when it is not idle, no participant is
// attached, or the source or the capturer cannot be started.
bool KemAppCapturerStartWindowShare(KemAppCapturer* c, uint32_t window, const char* name);
void KemAppCapturerStopWindowShare(KemAppCapturer* c);
bool KemAppCapturerStartScreenShare(KemAppCapturer* c, void* unused, KemScreen* screen);
void KemAppCapturerStopScreenShare(KemAppCapturer* c);
// 1 to 30 frames per second; other and unchanged values are ignored. From the next start.
void KemAppCapturerSetWindowShareFps(KemAppCapturer* c, uint32_t rate);
void KemAppCapturerSetDesktopShareFps(KemAppCapturer* c, uint32_t rate);
int32_t KemAppCapturerGetWindowShareState(KemAppCapturer* c);
int32_t KemAppCapturerGetScreenShareState(KemAppCapturer* c);

// A share frame of that size: a new size sets the share's send bit rate and warns when it is
// too big to encode. Returns the bit rate in force.
uint32_t KemAppCapturerShareFrameSize(KemAppShare* share, uint32_t width, uint32_t height);
// The size of the last frame of the running window (or screen) share; false when none runs.
bool KemAppCapturerGetShareSize(KemAppCapturer* c, bool window, uint32_t* width, uint32_t* height);
