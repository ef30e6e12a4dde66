/*
 * Takes decoded frames for one sound source, scales them by the stream and device volumes and
 * queues them in a jitter buffer that the device's render thread empties. A frame's path is
 * KemAudioPlaybackStreamPlayAudioFrame, then activation on the device, then the buffer, and later
 * KemAudioPlaybackStreamGetSamples. Two locks are involved: the stream's own covers mute, volume
 * and the queuing of frames, while the device's covers the active flag. Where both are needed, the
 * stream lock is taken first.
 */
#include "AudioDevice/KemAudioPlaybackStream.h"

#include <cmath>
#include <cstdio>

#include "Audio/KemAudioKernels.h"
#include "AudioDevice/KemAudioPlaybackDevice.h"
#include "Os/KemLog.h"

KEM_LOG_CATEGORY(KemAudioPlaybackStreamGetLogCategory, "KemAudioPlaybackStream", "Audio Playback Stream logging")

#define PS_LOG(level, ...) KEM_LOG(level, KemAudioPlaybackStreamGetLogCategory(), __VA_ARGS__)

int32_t KemAudioPlaybackStreamLevelOffset(uint32_t v)
{
    // Zero has no logarithm, so silence gets a fixed -60 dB.
    if (v == 0)
        return -60;
    // Below 10 % the exact ratio; above, the upper end of the volume's ten-percent step.
    double ratio = v < 10 ? v / 100.0 : (double)((v - 1) / 10 + 1) / 10.0;
    // 5 % gives 0.05 and -26 dB. 55 % counts as 60 %, so 0.6 and -4 dB; 100 % gives 0 dB, and 150
    // % gives 1.5 and +4 dB.
    return (int32_t)std::lround(20.0 * std::log10(ratio));
}

// Builds the parts in order, and each failure takes down exactly what was built before it. A new
// stream is stopped, unmuted and at 100 %, and plays nothing until it is started.
KemAudioPlaybackStream* KemAudioPlaybackStreamConstruct(KemAudioPlaybackStream* s, void* owner,
                                                        KemAudioPlaybackDevice* device, KemAllocator* allocator)
{
    PS_LOG(KemLogLevelDebug, "Constructing audio stream for device for device %s.",
           KemStringGetCStr(&device->name));
    KemMutexConstruct(&s->lock);
    s->device = device;
    s->owner = owner;
    s->allocator = allocator;
    s->started.store(false);
    s->muted = false;
    s->volume = 100;
    s->active = false;
    if (!KemStringConstructDefault(&s->name, allocator))
    {
        KemMutexDestruct(&s->lock);
        return nullptr;
    }
    uint32_t rate, bits, channels;
    {
        // The three values are read together under the device lock so that they belong to one
        // format, then used after it is released.
        KemMutexGuard hold(&device->lock);
        rate = device->sampleRate;
        bits = device->bitsPerSample;
        channels = device->numChannels;
    }
    if (!KemAudioBufferConstruct(&s->buffer, rate, bits, channels, allocator))
    {
        KemStringDestruct(&s->name);
        KemMutexDestruct(&s->lock);
        return nullptr;
    }
    // The buffer runs on the device's clock, which is one more reason the device must outlive the
    // stream.
    KemAudioBufferSetClock(&s->buffer, &device->clock);
    snprintf(s->delayStage, sizeof(s->delayStage), "jitter buffer");
    KemAudioDelayTraceInit(&s->delayTrace, s->delayStage);
    return s;
}

void KemAudioPlaybackStreamDestruct(KemAudioPlaybackStream* s)
{
    PS_LOG(KemLogLevelDebug, "Destructing audio Stream %s.", KemStringGetCStr(&s->name));
    KemAudioBufferDestruct(&s->buffer);
    KemStringDestruct(&s->name);
    KemMutexDestruct(&s->lock);
}

bool KemAudioPlaybackStreamSetName(KemAudioPlaybackStream* s, const char* name)
{
    PS_LOG(KemLogLevelDebug, "Setting audio Stream name to %s.", name ? name : "");
    KemMutexGuard hold(&s->lock);
    // Rewrites the stage text in place; a name too long for the 64 bytes is cut. A null name
    // counts as empty.
    snprintf(s->delayStage, sizeof(s->delayStage), "jitter buffer %s", name ? name : "");
    return KemStringAssignCStr(&s->name, name ? name : "") && KemAudioBufferSetName(&s->buffer, name ? name : "");
}

const char* KemAudioPlaybackStreamGetName(KemAudioPlaybackStream* s) { return KemStringGetCStr(&s->name); }

// Starting and stopping only flip the flag. Samples already queued stay in the buffer; it is new
// frames that a stopped stream drops.
void KemAudioPlaybackStreamStart(KemAudioPlaybackStream* s) { s->started.store(true); }
void KemAudioPlaybackStreamStop(KemAudioPlaybackStream* s) { s->started.store(false); }
bool KemAudioPlaybackStreamIsStarted(KemAudioPlaybackStream* s) { return s->started.load(); }

void KemAudioPlaybackStreamMute(KemAudioPlaybackStream* s)
{
    KemMutexGuard hold(&s->lock);
    s->muted = true;
}

void KemAudioPlaybackStreamUnmute(KemAudioPlaybackStream* s)
{
    KemMutexGuard hold(&s->lock);
    s->muted = false;
}

bool KemAudioPlaybackStreamIsMuted(KemAudioPlaybackStream* s)
{
    KemMutexGuard hold(&s->lock);
    return s->muted;
}

void KemAudioPlaybackStreamSetVolume(KemAudioPlaybackStream* s, uint32_t percent)
{
    KemMutexGuard hold(&s->lock);
    s->volume = percent;
}

uint32_t KemAudioPlaybackStreamGetVolume(KemAudioPlaybackStream* s)
{
    KemMutexGuard hold(&s->lock);
    return s->volume;
}

KemAudioPlaybackDevice* KemAudioPlaybackStreamGetDevice(KemAudioPlaybackStream* s) { return s->device; }
void* KemAudioPlaybackStreamGetOwner(KemAudioPlaybackStream* s) { return s->owner; }

bool KemAudioPlaybackStreamIsActive(KemAudioPlaybackStream* s)
{
    // The device lock and not the stream's, because the device changes this flag.
    // KemAudioPlaybackStreamPlayAudioFrame calls this while holding the stream lock, so that lock
    // must not be taken here.
    KemMutexGuard hold(&s->device->lock);
    return s->active;
}

// Takes no lock itself: the caller must hold the device lock that guards the flag.
void KemAudioPlaybackStreamSetActiveStatus(KemAudioPlaybackStream* s, bool active)
{
    PS_LOG(KemLogLevelDebug, "Setting stream %s to %s", KemStringGetCStr(&s->name), active ? "active" : "inactive");
    s->active = active;
}

KemTime KemAudioPlaybackStreamGetBufferedTime(KemAudioPlaybackStream* s)
{
    return (KemTime)KemAudioBufferGetSizeInMilliseconds(&s->buffer) * KEM_TIME_NS_PER_MS;
}

KemTime KemAudioPlaybackStreamGetTargetDelay(KemAudioPlaybackStream* s)
{
    return (KemTime)KemAudioBufferGetTargetSizeInMilliseconds(&s->buffer) * KEM_TIME_NS_PER_MS;
}

bool KemAudioPlaybackStreamGetSamples(KemAudioPlaybackStream* s, int16_t* samples, uint32_t count)
{
    // Works without the stream lock. KemAudioPlaybackStreamPlayAudioFrame holds that lock while it
    // takes the device's, so a caller here under the device lock would take the two in the
    // opposite order and could deadlock.
    return KemAudioBufferGetSamples(&s->buffer, samples, count);
}

bool KemAudioPlaybackStreamPlayAudioFrame(KemAudioPlaybackStream* s, KemMediaFrame* frame)
{
    if (!frame || !KemMediaFrameIsPcm(frame))
        return false;
    KemMutexGuard hold(&s->lock);
    KemAudioPlaybackDevice* d = s->device;
    uint32_t deviceVolume;
    bool deviceMuted, deviceStarted;
    {
        // The device's state is copied and its lock released at once, because
        // KemAudioPlaybackStreamIsActive in the warning below takes the same lock again.
        KemMutexGuard holdDevice(&d->lock);
        deviceVolume = d->volume;
        deviceMuted = d->muted;
        deviceStarted = d->started;
    }
    if (!s->started.load() || s->muted || deviceMuted)
        return true;
    // Both volumes are percentages, so 80 and 50 give 40. The product is formed in 64 bits because
    // neither is clamped here and a large pair could wrap. At exactly 100 the samples and the
    // level stay untouched.
    uint32_t effective = (uint32_t)((uint64_t)s->volume * deviceVolume / 100);
    if (effective != 100)
    {
        KemAudioPcmBuffer* pcm = KemMediaFrameGetPcmBuffer(frame);
        // The frame's samples may be shared with its sender; scale a copy of our own.
        if (pcm && KemAudioPcmBufferGetSampleCount(pcm) && KemAudioPcmBufferMakeUnique(pcm))
            KemAudioApplyVolume(KemAudioPcmBufferGetSamples(pcm), KemAudioPcmBufferGetSamples(pcm),
                                KemAudioPcmBufferGetSampleCount(pcm), (int32_t)(effective > INT32_MAX ? INT32_MAX : effective));
        // With an effective 40 % the offset is -8 dB, so a level of -20 becomes -28. The floor is
        // -96: a level of -90 at volume 0 would be -150 and is raised to it.
        int32_t level = frame->level + KemAudioPlaybackStreamLevelOffset(effective);
        frame->level = level < -96 ? -96 : level;
        frame->levelPresent = 1;
    }
    // Activation comes first, so a frame is not queued on a stream that the device refuses to mix.
    bool accepted = KemAudioPlaybackDeviceActivateStream(d, s) && KemAudioBufferAddFrame(&s->buffer, frame);
    if (accepted && KemAudioDelayTraceWanted())
        KemAudioDelayTraceAdd(&s->delayTrace, KemClockNow(&d->clock),
                              (KemTime)KemAudioBufferGetSizeInMilliseconds(&s->buffer) * KEM_TIME_NS_PER_MS);
    if (!accepted)
        PS_LOG(KemLogLevelWarning, "Audio Stream %s overflow. Steam status is %s. Device %s is %s.",
               KemStringGetCStr(&s->name), KemAudioPlaybackStreamIsActive(s) ? "active" : "inactive",
               KemStringGetCStr(&d->name), deviceStarted ? "started" : "stopped");
    return accepted;
}
