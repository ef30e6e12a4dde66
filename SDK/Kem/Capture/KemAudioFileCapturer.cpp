/*
 * Reads a PCM WAVE file on a thread of its own and hands it to a callback as frames of fixed
 * duration, each at its due time. Start reads the header, derives the frame size and launches the
 * thread, which then reads, scales, wraps and delivers one frame per period. The atomic running
 * flag keeps the thread going, while state, guarded by the lock, orders Start and Stop against
 * each other. When the file ends the thread marks itself stopped but cannot join itself, so
 * threadMade stays set until the next Start or the Destruct joins it.
 */
#include "Capture/KemAudioFileCapturer.h"

#include <cstring>

#include "Audio/KemAudioKernels.h"
#include "Audio/KemAudioPcmBuffer.h"
#include "Audio/KemAudioResampler.h"
#include "Capture/KemCaptureFiles.h"
#include "Os/KemLog.h"
#include "Os/KemTime.h"

KEM_LOG_CATEGORY(KemAudioFileCapturerGetLogCategory, "KemLogAudioFileCapturer", "Reads audio frames from file.")

#define AF_LOG(level, ...) KEM_LOG(level, KemAudioFileCapturerGetLogCategory(), __VA_ARGS__)

namespace
{
// Running is the zero value, so a capturer that was merely zeroed would pass for running;
// Construct sets kStopped explicitly.
const int32_t kRunning = 0, kStopping = 1, kStopped = 2;

void CloseFile(KemAudioFileCapturer* c)
{
    if (c->file)
        fclose(c->file);
    // The null lets the several paths that close the file call this repeatedly, as closing the
    // same FILE twice is undefined.
    c->file = nullptr;
}

// One frame from the file, null at the end (handled here) or on a failure.
KemMediaFrame* CreateAudioFrame(KemAudioFileCapturer* c, KemTime time)
{
    uint8_t* bytes = static_cast<uint8_t*>(KemAllocatorAllocate(c->allocator, c->bytesPerFrame));
    if (!bytes)
    {
        AF_LOG(KemLogLevelError, "Audio Frame Create Failed!");
        return nullptr;
    }
    size_t got = fread(bytes, 1, c->bytesPerFrame, c->file);
    // Only whole frames are delivered: with 320 bytes per frame, a rest of 100 bytes at the end of
    // the file is dropped.
    if (got < c->bytesPerFrame)
    {
        KemAllocatorDeallocate(c->allocator, bytes, c->bytesPerFrame);
        // A read error that is not the end of the file leaves the file open and the capturer
        // running, so the next period tries again.
        if (feof(c->file))
        {
            if (c->loop)
            {
                clearerr(c->file);
                // Back to the first sample, past the header. This call still returns null, and the
                // next period delivers the start of the file.
                fseek(c->file, KEM_WAVE_HEADER_SIZE, SEEK_SET);
            }
            else
            {
                {
                    // The guard's scope ends before the callback, which can therefore query the
                    // state without meeting a lock its own thread holds. The callback runs on the
                    // capture thread, so it must not call Start or Destruct, which join that
                    // thread.
                    KemMutexGuard hold(&c->lock);
                    c->running.store(false);
                    c->state = kStopped;
                }
                CloseFile(c);
                if (c->endOfFileCallback)
                    c->endOfFileCallback(c, c->userData);
            }
        }
        AF_LOG(KemLogLevelError, "Audio Frame Create Failed!");
        return nullptr;
    }
    AF_LOG(KemLogLevelInfo, "PCMFrame %d %d %d", (int)c->bitsPerSample, (int)c->sampleRate, (int)c->channels);
    // Loaded once, so a gain changed meanwhile cannot split a frame.
    int32_t gain = c->gain.load();
    // At 100 percent the samples pass unchanged, and so do samples of other widths than 16 bits,
    // whatever the gain.
    if (gain != 100 && c->bitsPerSample == 16)
        KemAudioApplyVolume(reinterpret_cast<int16_t*>(bytes), reinterpret_cast<int16_t*>(bytes),
                            c->samplesPerFrame, gain);
    KemAudioPcmBuffer pcm;
    KemMediaFrame* frame = nullptr;
    if (KemAudioPcmBufferConstruct(&pcm, c->bitsPerSample, c->sampleRate, c->channels, c->allocator))
    {
        if (KemAudioPcmBufferAllocate(&pcm, c->samplesPerFrame, bytes))
        {
            frame = static_cast<KemMediaFrame*>(KemAllocatorAllocate(c->allocator, sizeof(KemMediaFrame)));
            // A frame whose construction failed is freed at once, so the caller gets either a
            // complete frame or null.
            if (frame && !KemMediaFrameConstructPcm(frame, &pcm, time, KemTimeGetCurrentWallClockTime(), c->allocator))
            {
                KemAllocatorDeallocate(c->allocator, frame, sizeof(KemMediaFrame));
                frame = nullptr;
            }
            if (frame && c->bitsPerSample == 16)
            {
                frame->levelPresent = 1;
                // Measured after the gain was applied, so the level describes the samples as
                // delivered.
                frame->level = KemAudioCalculateEnergy(reinterpret_cast<const int16_t*>(bytes), c->samplesPerFrame,
                                                       c->channels, true);
            }
        }
        KemAudioPcmBufferDestruct(&pcm);
    }
    KemAllocatorDeallocate(c->allocator, bytes, c->bytesPerFrame);
    if (!frame)
        AF_LOG(KemLogLevelError, "Audio Frame Create Failed!");
    return frame;
}

int32_t ThreadLoop(KemThread*, void* argument)
{
    auto* c = static_cast<KemAudioFileCapturer*>(argument);
    c->startTime = KemClockNow(c->clock);
    KemTime base = c->startTime;
    if (c->startDelay > 0)
    {
        // The delay moves the base of the schedule: with a delay of 500 ms and frames of 20 ms,
        // frames fall due 500, 520 and 540 ms after the start.
        base = c->startTime + (KemTime)c->startDelay * KEM_TIME_NS_PER_MS;
        KemCaptureWaitUntil(c->clock, base, &c->running);
    }
    KemTime elapsed = 0;
    while (c->running.load())
    {
        // Each frame carries the time it is due at.
        if (KemMediaFrame* frame = CreateAudioFrame(c, base + elapsed))
        {
            // The frame is destroyed right after the callback returns, so the callback must not
            // keep the pointer.
            c->frameCallback(c, frame, c->userData);
            AF_LOG(KemLogLevelDebug, "File capturer (non disk read) callback called");
            KemMediaFrameDestruct(frame);
            KemAllocatorDeallocate(c->allocator, frame, sizeof(KemMediaFrame));
        }
        // Advances even when no frame was made, so a failure leaves a gap and does not shift the
        // later frames.
        elapsed += c->frameDuration * KEM_TIME_NS_PER_MS;
        KemCaptureWaitUntil(c->clock, base + elapsed, &c->running);
    }
    return 0;
}
} // namespace

KemAudioFileCapturer* KemAudioFileCapturerConstruct(KemAudioFileCapturer* c, KemAllocator* allocator)
{
    c->frameCallback = nullptr;
    c->endOfFileCallback = nullptr;
    c->userData = nullptr;
    c->allocator = allocator;
    c->file = nullptr;
    c->running.store(false);
    c->threadMade = false;
    KemMutexConstruct(&c->lock);
    // The stopped state is what lets Start proceed and makes Stop return without touching a
    // thread.
    c->state = kStopped;
    c->frameDuration = 0;
    c->loop = false;
    c->path = nullptr;
    c->sampleRate = c->channels = c->bitsPerSample = c->samplesPerFrame = c->bytesPerFrame = 0;
    c->startTime = 0;
    c->gain.store(100);
    c->startDelay = 0;
    c->clock = KemClockGetMonotonic();
    return c;
}

void KemAudioFileCapturerDestruct(KemAudioFileCapturer* c)
{
    KemAudioFileCapturerStop(c);
    // A file that ended by itself leaves its thread to be joined here.
    if (c->threadMade)
    {
        KemThreadJoin(&c->thread);
        KemThreadDestruct(&c->thread);
        c->threadMade = false;
    }
    // Closed only after the join, since the thread reads from this file.
    CloseFile(c);
    free(c->path);
    c->path = nullptr;
    KemMutexDestruct(&c->lock);
}

void KemAudioFileCapturerSetClock(KemAudioFileCapturer* c, const KemClock* clock)
{
    // The thread reads this pointer without the lock.
    c->clock = clock ? clock : KemClockGetMonotonic();
}

// The frame duration must be set before the call, because the frame size follows from it. An
// already open file must be closed first, as its handle is overwritten. The capturer's fields
// change only once all checks have passed.
bool KemAudioBufferReadHeader(KemAudioFileCapturer* c, const char* path)
{
    FILE* f = fopen(path, "rb");
    if (!f)
    {
        AF_LOG(KemLogLevelError, "Unable to open  file %s", path);
        return false;
    }
    uint8_t header[KEM_WAVE_HEADER_SIZE];
    size_t got = fread(header, 1, sizeof header, f);
    uint64_t fileSize = 0;
    // The size is taken from the end of the file; if seeking or telling fails it stays 0.
    if (fseek(f, 0, SEEK_END) == 0)
    {
        long end = ftell(f);
        fileSize = end > 0 ? (uint64_t)end : 0;
    }
    KemWaveHeader h;
    char message[160];
    // A non-zero result is a refusal, with its reason in message.
    if (KemWaveHeaderParse(header, got, fileSize, &h, message, sizeof message))
    {
        AF_LOG(KemLogLevelError, "%s", message);
        fclose(f);
        return false;
    }
    // Measuring the size left the position at the end, so it is set back to the first sample.
    fseek(f, KEM_WAVE_HEADER_SIZE, SEEK_SET);
    AF_LOG(KemLogLevelInfo, "wave fileSize %dk", (int)(h.riffSize / 1024));
    AF_LOG(KemLogLevelInfo, "waveHeaderSize %d", KEM_WAVE_HEADER_SIZE);
    AF_LOG(KemLogLevelDebug, "Number Of Channels = %d", h.channels);
    AF_LOG(KemLogLevelDebug, "Sample Rate = %d", (int)h.sampleRate);
    AF_LOG(KemLogLevelDebug, "Byte Rate = %d", (int)h.byteRate);
    AF_LOG(KemLogLevelDebug, "Block Align = %d", h.blockAlign);
    AF_LOG(KemLogLevelDebug, "Bits Per Sample = %d", h.bitsPerSample);
    AF_LOG(KemLogLevelDebug, "Data Size = %d", (int)h.dataSize);
    // Samples are counted over all channels: 2 channels x 20 ms x 48000 Hz / 1000 = 1920 samples,
    // or 3840 bytes at 16 bits. Dividing last loses less: 10 ms of mono at 22050 Hz is 220
    // samples.
    uint64_t samples = (uint64_t)h.channels * (uint64_t)c->frameDuration * h.sampleRate / 1000;
    uint64_t bytes = samples * h.bitsPerSample / 8;
    // A duration too short for one sample would give empty frames; the upper limit of 64 MiB keeps
    // the byte count within uint32_t.
    if (samples == 0 || bytes > 64u * 1024 * 1024)
    {
        AF_LOG(KemLogLevelError, "Frames of %lld ms cannot be cut from this file", (long long)c->frameDuration);
        fclose(f);
        return false;
    }
    // From here the capturer owns the file and CloseFile closes it.
    c->file = f;
    c->sampleRate = h.sampleRate;
    c->channels = h.channels;
    c->bitsPerSample = h.bitsPerSample;
    c->samplesPerFrame = (uint32_t)samples;
    c->bytesPerFrame = (uint32_t)bytes;
    AF_LOG(KemLogLevelInfo, "%lld %d %d %d", (long long)c->frameDuration, (int)c->sampleRate, (int)c->channels,
           (int)c->bitsPerSample);
    AF_LOG(KemLogLevelInfo, "bytesPerFrame %lu", (unsigned long)c->bytesPerFrame);
    return true;
}

bool KemAudioFileCapturerStart(KemAudioFileCapturer* c, const char* path, KemAudioFileCapturerFrameCallback frameCallback,
                               KemAudioFileCapturerEndCallback endCallback, int64_t frameDurationMs, bool loop,
                               uint32_t startDelayMs, void* userData)
{
    // While running, the new path, callbacks and duration are ignored.
    if (c->running.load())
        return true;
    KemCaptureWaitWhileStopping(&c->lock, &c->state, KemAudioFileCapturerGetLogCategory());
    if (!frameCallback || !path || frameDurationMs <= 0)
    {
        AF_LOG(KemLogLevelError, "Audio file capturer needs a file, a frame callback and a positive frame duration");
        return false;
    }
    KemMutexGuard hold(&c->lock);
    // Checked again under the lock, as another Start may have got in since the test above.
    if (c->state != kStopped)
        return true;
    // A file that ended by itself left its thread behind.
    if (c->threadMade)
    {
        // The old thread sets kStopped before it closes its file, so the join has to come before a
        // new file is opened.
        KemThreadJoin(&c->thread);
        KemThreadDestruct(&c->thread);
        c->threadMade = false;
    }
    CloseFile(c);
    c->frameCallback = frameCallback;
    c->endOfFileCallback = endCallback;
    c->userData = userData;
    // Set ahead of the header check, which computes the frame size from it.
    c->frameDuration = frameDurationMs;
    c->loop = loop;
    c->startDelay = startDelayMs;
    free(c->path);
    c->path = strdup(path);
    if (!c->path || !KemAudioBufferReadHeader(c, path))
    {
        c->state = kStopped;
        return false;
    }
    // Set before the thread exists, because ThreadLoop ends as soon as it finds the flag false.
    c->running.store(true);
    c->state = kRunning;
    int32_t middle = (KemThreadGetMinPriority() + KemThreadGetMaxPriority()) / 2;
    if (!KemThreadConstruct(&c->thread, "File Capturer", middle, 0, &ThreadLoop, c))
    {
        AF_LOG(KemLogLevelError, "THREAD FAILED %p", (void*)c);
        c->running.store(false);
        c->state = kStopped;
        CloseFile(c);
        return false;
    }
    c->threadMade = true;
    if (!KemThreadStart(&c->thread))
    {
        AF_LOG(KemLogLevelError, "THREAD FAILED %p", (void*)c);
        // The thread never ran, so it is destructed without a join, and threadMade is cleared to
        // keep later calls from joining it.
        KemThreadDestruct(&c->thread);
        c->threadMade = false;
        c->running.store(false);
        c->state = kStopped;
        CloseFile(c);
        return false;
    }
    return true;
}

void KemAudioFileCapturerStop(KemAudioFileCapturer* c)
{
    {
        KemMutexGuard hold(&c->lock);
        // Only the call that finds the capturer running does the work; a second Stop returns at
        // once, without waiting for the first.
        if (c->state != kRunning)
            return;
        c->running.store(false);
        // The lock is released for the join, since the thread takes it at the end of the file and
        // both would otherwise wait forever. Meanwhile this state holds back a new Start.
        c->state = kStopping;
    }
    if (c->threadMade)
    {
        // Joins the capture thread, so Stop must not be called from the frame callback.
        KemThreadJoin(&c->thread);
        KemThreadDestruct(&c->thread);
        c->threadMade = false;
    }
    free(c->path);
    c->path = nullptr;
    KemMutexGuard hold(&c->lock);
    c->state = kStopped;
    // Closed under the same lock that sets the state, so a waiting Start cannot open its file
    // before this one is closed.
    CloseFile(c);
}

void KemAudioFileCapturerSetGain(KemAudioFileCapturer* c, int32_t percent) { c->gain.store(percent); }
void KemAudioFileCapturerGetGain(KemAudioFileCapturer* c, int32_t* percent) { *percent = c->gain.load(); }

int32_t KemAudioFileCapturerGetState(KemAudioFileCapturer* c)
{
    KemMutexGuard hold(&c->lock);
    return c->state;
}

void KemAudioFileCapturerSetState(KemAudioFileCapturer* c, int32_t state)
{
    KemMutexGuard hold(&c->lock);
    // Changes the reported state alone; the running flag and the thread stay as they are.
    c->state = state;
}

// Turns false as soon as Stop begins, before the state reaches stopped.
bool KemAudioFileCapturerIsRunning(KemAudioFileCapturer* c) { return c->running.load(); }

bool KemAudioFileCapturerInitialize() { return KemAudioFileCapturerGetLogCategory() >= 0; }
void KemAudioFileCapturerUninitialize() {}
