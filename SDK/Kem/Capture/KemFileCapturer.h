// KemFileCapturer: plays a file of raw video frames (records of a header line and the frame's
// bytes, see KemCaptureFiles.h) as KemVideoFrames at the interval the records give. A file
// that fits the preload is played from memory in a loop; a longer one from disk, a buffer
// thread keeping a queue of frames filled while the playback thread takes from it.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>

#include "Os/KemAllocator.h"
#include "Os/KemClock.h"
#include "Os/KemDeque.h"
#include "Os/KemMutex.h"
#include "Os/KemThread.h"
#include "Video/KemVideoFrame.h"

struct KemFileCapturer;
typedef void (*KemFileCapturerFrameCallback)(KemFileCapturer* capturer, const KemVideoFrame* frame, void* userData);
struct KemFileCapturerWait;

struct KemFileCapturer
{
    KemFileCapturerFrameCallback frameCallback;
    void* userData;
    KemAllocator* allocator;
    FILE* file;
    std::atomic<bool> running;
    KemThread playbackThread; // "File Capturer"
    KemThread bufferThread;   // "File Capturer Buffer", disk mode only
    KemThread* playback;      // null when not made
    KemThread* buffer;
    KemMutex lock; // running and state
    int32_t state; // 0 running, 1 stopping, 2 stopped
    std::atomic<KemTime> frameInterval;
    KemDeque_KemVoidPtr frames; // KemVideoFrame*; guarded by the wait's lock
    int32_t preloadCount;
    bool diskMode;
    uint32_t bufferTarget;
    KemFileCapturerWait* wait; // the queue's lock and its wake-ups
    const KemClock* clock;
};

// Null when out of memory.
KemFileCapturer* KemFileCapturerConstruct(KemFileCapturer* c, KemAllocator* allocator);
void KemFileCapturerDestruct(KemFileCapturer* c);
// The clock the frames are paced on (default the monotonic one); only while stopped.
void KemFileCapturerSetClock(KemFileCapturer* c, const KemClock* clock);
// Opens the file and preloads up to preloadCount records (negative: all); reaching the end
// plays from memory, else from disk. True at once when running; false when the file cannot
// be opened, a preloaded record is refused before the end, or nothing could be read.
bool KemFileCapturerStart(KemFileCapturer* c, const char* path, int32_t preloadCount,
                          KemFileCapturerFrameCallback callback, void* userData);
void KemFileCapturerStop(KemFileCapturer* c);
int32_t KemFileCapturerGetState(KemFileCapturer* c);
void KemFileCapturerSetState(KemFileCapturer* c, int32_t state);
bool KemFileCapturerIsRunning(KemFileCapturer* c);
// The first record's description; false when it is not playable.
bool KemFileCapturerGetFileInfo(const char* path, KemTime* interval, int32_t* height, int32_t* width,
                                KemMediaFormat* format);
// Only while stopped. Delivers every frame of the file once, in order, with times 0; false when the file cannot
// be opened or a record is refused before the end.
bool KemFileCapturerReadAll(KemFileCapturer* c, const char* path, KemFileCapturerFrameCallback callback,
                            void* userData);

bool KemFileCapturerInitialize();
void KemFileCapturerUninitialize();
int KemFileCapturerGetLogCategory();
