// KemVideoCapturer: one camera, independent of the operating system. Holds its name, id and
// description, the sorted list of capture formats its back end reports, the format it
// captures, the start/stop state machine and the callbacks through which frames and
// suspension notices reach the application. The back end (KemVideoCapturerDirectShow, on
// V4L2 here) fills the formats at construction and runs the capture between start and stop.
#pragma once

#include <cstdint>

#include "Os/KemMutex.h"
#include "Os/KemString.h"
#include "Os/KemVector.h"
#include "Video/KemMediaFormat.h"
#include "Video/KemVideoFrame.h"

#define KEM_VIDEO_CAPTURER_DEFAULT_INTERVAL 33333333LL
// A requested interval below this cannot be expressed to a driver (and would divide by zero).
#define KEM_VIDEO_CAPTURER_MIN_INTERVAL 100LL

// One capture format (capability).
struct KemVideoCapturerFormat
{
    KemMediaFormat format;
    uint32_t width;
    uint32_t height;
    KemTime frameInterval; // ns
};

// An interval of 0 stores 33,333,333 ns. Never fails.
KemVideoCapturerFormat* KemVideoCapturerFormatConstruct(KemVideoCapturerFormat* f, const KemMediaFormat* format,
                                                        uint32_t width, uint32_t height, KemTime frameInterval);
bool KemVideoCapturerFormatEqual(const KemVideoCapturerFormat* a, const KemVideoCapturerFormat* b);
// Height, then width ascending, then interval descending, then the media format.
bool KemVideoCapturerFormatLess(const KemVideoCapturerFormat* a, const KemVideoCapturerFormat* b);
// 1e9 / interval.
int64_t KemVideoCapturerFormatGetFrameRate(const KemVideoCapturerFormat* f);

typedef KemElementOps<KemVideoCapturerFormat, nullptr, nullptr, nullptr, KemVideoCapturerFormatEqual,
                      KemVideoCapturerFormatLess>
    KemVideoCapturerFormatOps;
KEM_VECTOR_DECLARE(KemVideoCapturerFormat, KemVideoCapturerFormat, KemVideoCapturerFormatOps);

struct KemVideoCapturer;
typedef void (*KemVideoCapturerFrameCallback)(KemVideoCapturer* device, const KemVideoFrame* frame, void* appData);
typedef void (*KemVideoCapturerSuspendCallback)(KemVideoCapturer* device, void* userData);

enum
{
    KemVideoCapturerStateStarted = 0,
    KemVideoCapturerStateStopping = 1,
    KemVideoCapturerStateStopped = 2,
};

struct KemVideoCapturer
{
    KemMutex deviceLock;   // state, running, formats, current format, application data
    KemMutex callbackLock; // the frame callback and both suspension callbacks
    int32_t state;
    bool running;
    bool inFrameCallback;
    bool inSuspendedCallback;
    bool inUnsuspendedCallback;
    KemString name;
    KemString id;
    KemString description;
    KemVector_KemVideoCapturerFormat formats;
    void* backEnd; // the back end's running capture; null while none runs
    KemAllocator* allocator;
    KemVideoCapturerFrameCallback frameCallback;
    void* appData;
    KemVideoCapturerSuspendCallback suspendedCallback;
    void* suspendedUserData;
    KemVideoCapturerSuspendCallback unsuspendedCallback;
    void* unsuspendedUserData;
    KemVideoCapturerFormat currentFormat;
};

// Copies the texts, asks the back end for the formats (sorted, duplicates dropped) and
// logs them. Null, nothing left allocated, when a copy or the back end fails.
KemVideoCapturer* KemVideoCapturerConstructWithImplementation(KemVideoCapturer* device, const char* name,
                                                              const char* id, const char* description,
                                                              int32_t implementation, KemAllocator* allocator);
KemVideoCapturer* KemVideoCapturerConstruct(KemVideoCapturer* device, const char* name, const char* id,
                                            const char* description, KemAllocator* allocator);
// Copies the identity, formats, current format, application data and callbacks under the
// source's lock. A copy is a stopped camera of its own: the source's running capture stays
// the source's (a V4L2 stream has one owner). Null or false on failure (assignment leaves
// the device unchanged then).
KemVideoCapturer* KemVideoCapturerConstructCopy(KemVideoCapturer* device, KemVideoCapturer* source);
bool KemVideoCapturerAssign(KemVideoCapturer* device, KemVideoCapturer* source);
// Stops, waits for running suspension callbacks, releases everything.
void KemVideoCapturerDestruct(KemVideoCapturer* device);

// Starts with the caller's size and interval (0: 30 frames per second) and pixel format
// (null: the first supported one). True when started or already running (nothing changes
// then). False when there is no format, the interval is below 100 ns, or the back end fails.
bool KemVideoCapturerStart(KemVideoCapturer* device, uint32_t width, uint32_t height, const KemMediaFormat* format,
                           KemTime frameInterval, KemVideoCapturerFrameCallback callback, void* appData);
// No frame reaches the callback once this begins; returns after the back end stopped.
void KemVideoCapturerStop(KemVideoCapturer* device);
// Called by the back end for each frame (borrowed for the call). Always true.
bool KemVideoCapturerDeliverFrame(KemVideoCapturer* device, const KemVideoFrame* frame);
bool KemVideoCapturerRegisterSuspendedCallback(KemVideoCapturer* device, KemVideoCapturerSuspendCallback cb,
                                               void* userData);
bool KemVideoCapturerRegisterUnsuspendedCallback(KemVideoCapturer* device, KemVideoCapturerSuspendCallback cb,
                                                 void* userData);
bool KemVideoCapturerNotifySuspended(KemVideoCapturer* device);
bool KemVideoCapturerNotifyUnsuspended(KemVideoCapturer* device);

const KemString* KemVideoCapturerGetName(const KemVideoCapturer* device);
const KemString* KemVideoCapturerGetId(const KemVideoCapturer* device);
const KemString* KemVideoCapturerGetDescription(const KemVideoCapturer* device);
uint32_t KemVideoCapturerGetNumFormats(KemVideoCapturer* device);
// Null when index is not below the count.
const KemVideoCapturerFormat* KemVideoCapturerGetFormat(KemVideoCapturer* device, uint32_t index);
// Copies the list into formats; false when the copy fails.
bool KemVideoCapturerGetFormats(KemVideoCapturer* device, KemVector_KemVideoCapturerFormat* formats);
const KemVideoCapturerFormat* KemVideoCapturerGetCurrentFormat(KemVideoCapturer* device);
bool KemVideoCapturerSetCurrentFormat(KemVideoCapturer* device, const KemVideoCapturerFormat* format);
uint32_t KemVideoCapturerGetFrameRate(KemVideoCapturer* device);
KemTime KemVideoCapturerGetFrameInterval(KemVideoCapturer* device);
bool KemVideoCapturerIsStarted(KemVideoCapturer* device);
int32_t KemVideoCapturerGetState(KemVideoCapturer* device);
void KemVideoCapturerSetState(KemVideoCapturer* device, int32_t state);
void KemVideoCapturerSetAppData(KemVideoCapturer* device, void* appData);
void* KemVideoCapturerGetAppData(KemVideoCapturer* device);
bool KemVideoCapturerIsCapturing(KemVideoCapturer* device);
// Cameras here have no settings dialog of their own: always false. Their settings are the
// driver's controls below, which the camera settings window of the renderer lists.
bool KemVideoCapturerShowSettingsDialog(KemVideoCapturer* device, void* parentWindow);
bool KemVideoCapturerShowSettingsDialogOnDesktop(KemVideoCapturer* device);

// One setting of a camera as its driver offers it (brightness, contrast, white balance...):
// a range of integers, or on/off.
#define KEM_VIDEO_CAPTURER_CONTROLS_MAX 32
struct KemVideoCapturerControl
{
    uint32_t id; // the driver's control id
    char name[32];
    bool onOff;  // a switch (0 or 1) rather than a range
    int32_t minimum;
    int32_t maximum;
    int32_t step;
    int32_t defaultValue;
    int32_t value;
};
// The settings of the camera with this id (a capturer's id, so that a settings window needs no
// capturer that may go meanwhile): its integer and on/off controls that can be read and
// written now (not disabled, inactive, read-only or write-only), at most max, in the driver's
// order. The count; 0 when the camera is not there or offers none.
uint32_t KemVideoCapturerGetControls(const char* id, KemVideoCapturerControl* controls, uint32_t max);
// Sets one control of the camera; kept (may be null) receives the value the driver kept, which
// it may have clamped or rounded to its step. False when the camera is gone or refuses.
bool KemVideoCapturerSetControl(const char* id, uint32_t control, int32_t value, int32_t* kept);
bool KemVideoCapturerIsExcluded(KemVideoCapturer* device);
bool KemVideoCapturerEqual(const KemVideoCapturer* a, const KemVideoCapturer* b);

// Module start-up: registers the "KemVideoCapturer" category and starts the back end.
// False when the category cannot be registered.
bool KemVideoCapturerInitialize();
void KemVideoCapturerUninitialize();

// The module's category; -1 until registered.
int KemVideoCapturerGetLogCategory();
