// KemAudioFileCapturer: plays a PCM WAVE file (the canonical 44-byte header) as a stream of
// "*PCM" frames of a fixed duration, as if a microphone delivered them: frame k falls at
// base + k x duration on the capturer's clock, so pacing errors do not add up. Optionally
// loops, scales by a gain in percent and waits before the first frame.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>

#include "Audio/KemMediaFrame.h"
#include "Os/KemAllocator.h"
#include "Os/KemClock.h"
#include "Os/KemMutex.h"
#include "Os/KemThread.h"

struct KemAudioFileCapturer;
typedef void (*KemAudioFileCapturerFrameCallback)(KemAudioFileCapturer* capturer, const KemMediaFrame* frame,
                                                  void* userData);
typedef void (*KemAudioFileCapturerEndCallback)(KemAudioFileCapturer* capturer, void* userData);

struct KemAudioFileCapturer
{
    KemAudioFileCapturerFrameCallback frameCallback;
    KemAudioFileCapturerEndCallback endOfFileCallback;
    void* userData;
    KemAllocator* allocator;
    FILE* file;
    std::atomic<bool> running;
    KemThread thread;
    bool threadMade;
    KemMutex lock; // running and state
    int32_t state; // 0 running, 1 stopping, 2 stopped
    int64_t frameDuration; // ms
    bool loop;
    char* path;
    uint32_t sampleRate, channels, bitsPerSample;
    uint32_t samplesPerFrame, bytesPerFrame;
    KemTime startTime;
    std::atomic<int32_t> gain; // percent
    uint32_t startDelay;       // ms
    const KemClock* clock;
};

KemAudioFileCapturer* KemAudioFileCapturerConstruct(KemAudioFileCapturer* c, KemAllocator* allocator);
void KemAudioFileCapturerDestruct(KemAudioFileCapturer* c);
// The clock the frames are paced on (default the monotonic one); only while stopped.
void KemAudioFileCapturerSetClock(KemAudioFileCapturer* c, const KemClock* clock);
// Opens the file and starts the thread "File Capturer". True at once when running. False
// when the header is refused, the duration is not positive or there is no frame callback.
bool KemAudioFileCapturerStart(KemAudioFileCapturer* c, const char* path, KemAudioFileCapturerFrameCallback frameCallback,
                               KemAudioFileCapturerEndCallback endCallback, int64_t frameDurationMs, bool loop,
                               uint32_t startDelayMs, void* userData);
void KemAudioFileCapturerStop(KemAudioFileCapturer* c);
void KemAudioFileCapturerSetGain(KemAudioFileCapturer* c, int32_t percent);
void KemAudioFileCapturerGetGain(KemAudioFileCapturer* c, int32_t* percent);
int32_t KemAudioFileCapturerGetState(KemAudioFileCapturer* c);
void KemAudioFileCapturerSetState(KemAudioFileCapturer* c, int32_t state);
bool KemAudioFileCapturerIsRunning(KemAudioFileCapturer* c);

// Opens path, checks its header (logging the reason of a refusal) and leaves the file at the
// first sample; fills the capturer's format and frame sizes. False, file closed, on refusal.
bool KemAudioBufferReadHeader(KemAudioFileCapturer* c, const char* path);

bool KemAudioFileCapturerInitialize();
void KemAudioFileCapturerUninitialize();
int KemAudioFileCapturerGetLogCategory();
