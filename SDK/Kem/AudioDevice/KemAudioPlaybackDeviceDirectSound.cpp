// kem: own-translation-unit (its file-local names meet those of another file of the module)
#include "AudioDevice/KemAudioPlaybackDeviceDirectSound.h"

#include <cstring>

#include "AudioDevice/KemAudioCommonDirectSound.h"
#include "Os/KemLog.h"
#include "Os/KemTime.h"

#define DP_LOG(level, ...) KEM_LOG(level, KemAudioPlaybackDeviceGetLogCategory(), __VA_ARGS__)

namespace
{
KemAudioDirectSoundState* State(KemAudioPlaybackDevice* d)
{
    return static_cast<KemAudioDirectSoundState*>(d->backEnd);
}
const char* Name(KemAudioPlaybackDevice* d) { return KemStringGetCStr(&d->name); }

// Body of the device's thread. It polls: each round reads how many frames the card still holds and
// lets KemAudioPlaybackLeadNext choose between writing a block, clearing the queue and sleeping 5
// ms.
int32_t PlaybackLoop(KemThread*, void* argument)
{
    auto* d = static_cast<KemAudioPlaybackDevice*>(argument);
    KemAudioDirectSoundState* s = State(d);
    // Whole frames per millisecond, the unit for all the sizes below. 48000 Hz gives 48 and blocks
    // of 960 frames; 44100 Hz rounds down to 44, so a block there is 880 frames.
    const uint32_t perMs = d->sampleRate / 1000;
    const uint32_t frames = 20 * perMs;
    const uint32_t count = frames * d->numChannels;
    const uint32_t bytes = count * (uint32_t)sizeof(int16_t);
    d->measuredRate.store(d->sampleRate);
    auto* block = static_cast<int16_t*>(KemAllocatorAllocate(s->allocator, bytes));
    if (!block)
    {
        DP_LOG(KemLogLevelError, "Unable to allocate buffer");
        KemAudioPlaybackDevicePlaybackEnded(d);
        return 1;
    }
    // Both leads are in frames: 960 and 4800 at 48 frames per millisecond. They are set afresh on
    // each start, so a lead raised by earlier underruns does not carry over.
    s->minimumLead = 20 * perMs;
    s->maximumLead = 100 * perMs;
    while (s->thread.running.load())
    {
        int32_t queued = PlatformAlsaDelay(s->pcm);
        // The minimum lead goes in by address because this call can change it, with 5 ms as the
        // step (240 frames at 48 per millisecond). A negative queue length is passed on as it is
        // and stands for an underrun.
        KemAudioPlaybackLeadAction action = KemAudioPlaybackLeadNext(&s->minimumLead, s->maximumLead, 5 * perMs, queued);
        if (queued < 0)
        {
            // The card ran dry: from now on more is kept queued.
            DP_LOG(KemLogLevelWarning, "Playback pointer missed write pointer: dsDiff %d offsetDiff %d minBuff: %d", 0, 0,
                   perMs ? (int)(s->minimumLead / perMs) : 0);
            // The action was chosen before this drop, so the same round can still write a block
            // and need not wait for the next poll.
            PlatformAlsaDrop(s->pcm);
        }
        if (action == KemAudioPlaybackLeadWrite)
        {
            // A block the mix cannot fill is played as silence.
            if (!KemAudioPlaybackDeviceGetSamples(d, block, count))
                memset(block, 0, bytes);
            if (!PlatformAlsaWrite(s->pcm, block, frames))
            {
                // A write that fails during a stop is expected and ends the loop quietly.
                // Otherwise the device is lost, and the owner is told once before the thread
                // leaves.
                if (!s->thread.running.load())
                    break;
                DP_LOG(KemLogLevelError, "Unable to lock DirectSound buffer");
                KemAudioPlaybackDevicePlaybackEnded(d);
                break;
            }
        }
        else if (action == KemAudioPlaybackLeadClear)
        {
            // The length is logged in milliseconds: 9600 queued frames at 48 per millisecond read
            // as 200. The test on perMs avoids a division by zero for rates under 1000 Hz.
            DP_LOG(KemLogLevelWarning, "Player wraparound detected %d ms to play, clean entire buffer",
                   perMs ? (int)(queued / perMs) : 0);
            PlatformAlsaDrop(s->pcm);
        }
        else
            KemThreadSleep(5 * KEM_TIME_NS_PER_MS);
    }
    KemAllocatorDeallocate(s->allocator, block, bytes);
    return 0;
}
} // namespace

KemAudioPlaybackDevice* KemAudioPlaybackDeviceDirectSoundConstruct(KemAudioPlaybackDevice* d)
{
    // Only the state is made here; the card is not opened until the start. Null tells the caller
    // that the allocation failed.
    d->backEnd = KemAudioDirectSoundStateCreate(d->allocator);
    return d->backEnd ? d : nullptr;
}

void KemAudioPlaybackDeviceDirectSoundDestruct(KemAudioPlaybackDevice* d)
{
    KemAudioDirectSoundStateDestroy(State(d));
    // Cleared so that KemAudioPlaybackDeviceHasBackEnd_ answers false from here on.
    d->backEnd = nullptr;
}

bool KemAudioPlaybackDeviceDirectSoundStart(KemAudioPlaybackDevice* d)
{
    KemAudioDirectSoundState* s = State(d);
    int32_t error = 0;
    // The card is opened at exactly the device's rate and channel count. Nothing is written back
    // afterwards, and the loop computes its block from the same fields.
    s->pcm = PlatformAlsaOpen(PlatformAudioPlayback, KemStringGetCStr(&d->physicalId), d->sampleRate, d->numChannels,
                              &error);
    if (!s->pcm)
    {
        DP_LOG(KemLogLevelError, "Failed to create Direct Sound Playback Device %s", Name(d));
        DP_LOG(KemLogLevelError, "Direct Sound Playback Device construction failed for %s", Name(d));
        return false;
    }
    bool notMade = false;
    if (!KemAudioDirectSoundStartThread(s, "KemAudioPlaybackDevice", &PlaybackLoop, d, &notMade))
    {
        DP_LOG(KemLogLevelError,
               notMade ? "Failed to construct thread for audio playback device %s"
                       : "Failed to start new thread for audio playback device %s",
               Name(d));
        // The card is already open here, so a failed thread start goes through the same stop as a
        // running device.
        KemAudioDirectSoundStop(s);
        return false;
    }
    DP_LOG(KemLogLevelInfo, "Audio playback device '%s' has been started", Name(d));
    return true;
}

void KemAudioPlaybackDeviceDirectSoundStop(KemAudioPlaybackDevice* d)
{
    KemAudioDirectSoundState* s = State(d);
    // A device that was never started, or is already stopped, returns without a log line. An open
    // card alone is enough to go on.
    if (!s || (!s->thread.started && !s->pcm))
        return;
    KemAudioDirectSoundStop(s);
    DP_LOG(KemLogLevelInfo, "Audio playback device '%s' has been stopped", Name(d));
}
