// kem: own-translation-unit (its file-local names meet those of another file of the module)
#include "AudioDevice/KemAudioPlaybackDeviceCoreAudio.h"

#include <cstring>
#include <string>
#include <vector>

#include "Audio/KemAudioDelayTrace.h"
#include "AudioDevice/KemCoreAudio.h"
#include "Os/KemLog.h"

KEM_LOG_CATEGORY(KemAudioPlaybackDeviceCoreAudioGetLogCategory, "KemAudioPlaybackDeviceCoreAudio",
                 "Audio playback device for CoreAudio")

#define PA_LOG(level, ...) KEM_LOG(level, KemAudioPlaybackDeviceCoreAudioGetLogCategory(), __VA_ARGS__)

namespace
{
// The untyped backEnd holds a KemCoreAudioState only when the platform layer chose the sound
// server at module set-up; this cast relies on that choice staying the same for the device's whole
// life.
KemCoreAudioState* State(KemAudioPlaybackDevice* d) { return static_cast<KemCoreAudioState*>(d->backEnd); }
const char* Name(KemAudioPlaybackDevice* d) { return KemStringGetCStr(&d->name); }

// Body of the device's thread, started by KemAudioPlaybackDeviceCoreAudioStart once the stream is
// open. It mixes in 16 bits whatever the device's sample type is. It returns 1 only when it cannot
// get its buffer, and then reports the playback as ended, since nothing will be played.
int32_t PlaybackLoop(KemThread*, void* argument)
{
    auto* d = static_cast<KemAudioPlaybackDevice*>(argument);
    KemCoreAudioState* s = State(d);
    // block counts frames and count counts single samples: at 48000 Hz and two channels they are
    // 960 and 1920. The mix and the conversion take count, the write takes block.
    const uint32_t block = s->samplingRate * 20 / 1000;
    const uint32_t count = block * s->channels;
    const uint32_t sampleBytes = PlatformAudioBytesPerSample(s->sampleType);
    // One allocation serves both halves, first the 16-bit mix and then the converted samples. With
    // 1920 samples for a 32-bit device that is 3840 + 7680 = 11520 bytes, and the same figure has
    // to go back to the deallocation.
    const uint32_t bytes = count * (uint32_t)sizeof(int16_t) + count * sampleBytes;
    auto* storage = static_cast<int16_t*>(KemAllocatorAllocate(s->allocator, bytes));
    if (!storage)
    {
        PA_LOG(KemLogLevelError, "Unable to allocate buffer");
        KemAudioPlaybackDevicePlaybackEnded(d);
        return 1;
    }
    void* converted = storage + count;
    KemAudioDelayTrace server;
    KemAudioDelayTraceInit(&server, "speaker server");
    d->measuredRate.store(s->samplingRate);
    KemCoreAudioRaisePriority("Unable to set real time priority on audio playback thread: %d",
                              KemAudioPlaybackDeviceCoreAudioGetLogCategory());
    // KemCoreAudioStop asks the thread to stop before it interrupts the stream. A wait or write
    // that fails because of a stop therefore finds running already cleared, and is not taken for a
    // lost device here or below.
    while (s->thread.running.load() && PlatformAudioWaitReady(s->stream))
    {
        // A block the mix cannot fill is played as silence, so the device keeps its pace.
        if (!KemAudioPlaybackDeviceGetSamples(d, storage, count))
            memset(storage, 0, (size_t)count * sizeof(int16_t));
        KemCoreAudioFromS16(s->sampleType, storage, converted, count);
        if (!PlatformAudioWrite(s->stream, converted, block))
        {
            if (s->thread.running.load())
                PA_LOG(KemLogLevelWarning, "Failed to release buffer in audio playback thread: %x for %s", 1u,
                       Name(d));
            break;
        }
        // Measured right after the write, so the latency includes the block just handed over. A
        // negative latency means there is no reading, and it is left out of the trace.
        if (KemAudioDelayTraceWanted())
        {
            const int64_t held = PlatformAudioGetLatency(s->stream);
            if (held >= 0)
                KemAudioDelayTraceAdd(&server, KemClockNow(&d->clock), held);
        }
    }
    // Leaving while still running means the stream is gone (device removed): the owner sees
    // the device stopped; its stop still joins this thread.
    if (s->thread.running.load())
        KemAudioPlaybackDevicePlaybackEnded(d);
    KemAllocatorDeallocate(s->allocator, storage, bytes);
    return 0;
}
} // namespace

bool KemAudioPlaybackDeviceCoreAudioInitialize()
{
    // Without a log category the test ends before KemCoreAudioInitialize, so its count is not
    // raised.
    return KemAudioPlaybackDeviceCoreAudioGetLogCategory() >= 0 && KemCoreAudioInitialize();
}

void KemAudioPlaybackDeviceCoreAudioUninitialize() { KemCoreAudioUninitialize(); }

bool KemAudioPlaybackDeviceCoreAudioStart(KemAudioPlaybackDevice* d)
{
    KemCoreAudioState* s = State(d);
    if (!KemCoreAudioOpen(s, PlatformAudioPlayback, KemStringGetCStr(&d->physicalId), Name(d), d->sampleRate,
                          d->numChannels, d->bitsPerSample, KemAudioPlaybackDeviceCoreAudioGetLogCategory()))
    {
        PA_LOG(KemLogLevelError, "Core Audio PlaybackDevice construction failed for %s", Name(d));
        return false;
    }
    // KemCoreAudioOpen may have settled on another rate or channel count than requested. They are
    // copied back before the thread starts, because the mix has to be in the format the loop
    // writes, and streams built later size their buffers from these fields.
    d->sampleRate = s->samplingRate;
    d->numChannels = s->channels;
    bool notMade = false;
    if (!KemCoreAudioStartThread(s, "KemAudioPlaybackDevice", &PlaybackLoop, d, &notMade))
    {
        PA_LOG(KemLogLevelError,
               notMade ? "Failed to construct thread for audio playback device %s"
                       : "Failed to start new thread for audio playback device %s",
               Name(d));
        // The stream is already open at this point, so a thread that did not start still needs the
        // full stop to close it.
        KemCoreAudioStop(s);
        return false;
    }
    PA_LOG(KemLogLevelInfo, "Audio playback device '%s' has been started", Name(d));
    return true;
}

void KemAudioPlaybackDeviceCoreAudioStop(KemAudioPlaybackDevice* d)
{
    KemCoreAudioState* s = State(d);
    // Either one is reason enough to go on: a loop that ended by itself leaves the stream open and
    // its thread still to be joined.
    if (!s || (!s->thread.started && !s->stream))
        return;
    KemCoreAudioStop(s);
    PA_LOG(KemLogLevelInfo, "Audio playback device '%s' has been stopped", Name(d));
}

bool KemAudioPlaybackDeviceCoreAudioSwitchVirtualDevice(KemAudioPlaybackDevice* v, KemAudioPlaybackDevice* target)
{
    uint32_t rate, channels, bits;
    void* userData;
    {
        // The format and the listener are copied out because the restart further down needs them,
        // and the lock cannot be held across the stop in between.
        KemMutexGuard hold(&v->lock);
        rate = v->sampleRate;
        channels = v->numChannels;
        bits = v->bitsPerSample;
        userData = v->userData;
    }
    // Which streams were stopped, to leave exactly those stopped again.
    std::vector<void*> stopped;
    {
        KemMutexGuard hold(&v->lock);
        uint32_t n = KemVector_KemVoidPtrSize(&v->streams);
        for (uint32_t i = 0; i < n; ++i)
        {
            auto* s = static_cast<KemAudioPlaybackStream*>(*KemVector_KemVoidPtrAt(&v->streams, i));
            if (!s->started.load())
                stopped.push_back(s);
        }
    }
    // The render thread takes the device lock: it is not held while the device stops.
    KemAudioPlaybackDeviceStop(v);
    {
        // The ids change only between the stop and the start, when no render thread is using the
        // device. The virtual device keeps its own name and takes over just the target's physical
        // id and name.
        KemMutexGuard hold(&v->lock);
        if (!KemStringAssign(&v->physicalId, &target->physicalId) ||
            !KemStringAssign(&v->physicalName, &target->physicalName))
            return false;
        // The streams stay with their users; only what was queued for the old device goes.
        uint32_t n = KemVector_KemVoidPtrSize(&v->streams);
        for (uint32_t i = 0; i < n; ++i)
            KemAudioBufferReset(&static_cast<KemAudioPlaybackStream*>(*KemVector_KemVoidPtrAt(&v->streams, i))->buffer);
    }
    bool ok = KemAudioPlaybackDeviceStart(v, rate, channels, bits, userData);
    {
        KemMutexGuard hold(&v->lock);
        // The restart may have set started on every stream, so the noted ones are cleared again,
        // even after a failed start. The lock was released in between and a stream may have been
        // destroyed since; its pointer is only compared with the list, and followed only when it
        // is still there.
        for (void* s : stopped)
            if (KemVector_KemVoidPtrContains(&v->streams, &s))
                static_cast<KemAudioPlaybackStream*>(s)->started.store(false);
    }
    if (!ok)
        PA_LOG(KemLogLevelError, "Failed to start virtual audio playback device (name: %s, id: %s)", Name(target),
               KemStringGetCStr(&target->physicalId));
    return ok;
}
