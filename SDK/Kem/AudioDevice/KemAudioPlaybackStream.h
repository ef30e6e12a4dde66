// KemAudioPlaybackStream: one sound source playing on a speaker (a remote participant, a
// ring tone). Decoded frames go into its own jitter buffer; the device's render thread takes
// them out while the stream is active (from its first accepted frame until its buffer runs
// dry).
#pragma once

#include <atomic>
#include <cstdint>

#include "Audio/KemAudioBuffer.h"
#include "Audio/KemAudioDelayTrace.h"
#include "Audio/KemMediaFrame.h"
#include "Os/KemMutex.h"
#include "Os/KemString.h"

struct KemAudioPlaybackDevice;

struct KemAudioPlaybackStream
{
    KemMutex lock;
    KemAudioPlaybackDevice* device;
    void* owner;
    KemAllocator* allocator;
    KemAudioBuffer buffer;
    std::atomic<bool> started; // also set by the device under its own lock

    bool muted;
    uint32_t volume; // percent, not clamped
    bool active;     // in the device's active list; guarded by the device lock
    KemString name;
    KemAudioDelayTrace delayTrace; // what the buffer holds after each frame; under the lock
    char delayStage[64];           // the trace's stage: "jitter buffer" and the stream's name
};

int KemAudioPlaybackStreamGetLogCategory();

// The buffer takes the device's current format. Null, nothing left built, on failure.
KemAudioPlaybackStream* KemAudioPlaybackStreamConstruct(KemAudioPlaybackStream* stream, void* owner,
                                                        KemAudioPlaybackDevice* device, KemAllocator* allocator);
void KemAudioPlaybackStreamDestruct(KemAudioPlaybackStream* stream);
bool KemAudioPlaybackStreamSetName(KemAudioPlaybackStream* stream, const char* name);
const char* KemAudioPlaybackStreamGetName(KemAudioPlaybackStream* stream);
void KemAudioPlaybackStreamStart(KemAudioPlaybackStream* stream);
void KemAudioPlaybackStreamStop(KemAudioPlaybackStream* stream);
bool KemAudioPlaybackStreamIsStarted(KemAudioPlaybackStream* stream);
void KemAudioPlaybackStreamMute(KemAudioPlaybackStream* stream);
void KemAudioPlaybackStreamUnmute(KemAudioPlaybackStream* stream);
bool KemAudioPlaybackStreamIsMuted(KemAudioPlaybackStream* stream);
void KemAudioPlaybackStreamSetVolume(KemAudioPlaybackStream* stream, uint32_t percent);
uint32_t KemAudioPlaybackStreamGetVolume(KemAudioPlaybackStream* stream);
KemAudioPlaybackDevice* KemAudioPlaybackStreamGetDevice(KemAudioPlaybackStream* stream);
void* KemAudioPlaybackStreamGetOwner(KemAudioPlaybackStream* stream);
bool KemAudioPlaybackStreamIsActive(KemAudioPlaybackStream* stream);
void KemAudioPlaybackStreamSetActiveStatus(KemAudioPlaybackStream* stream, bool active);
// What the buffer holds, and the delay it aims at, in nanoseconds.
KemTime KemAudioPlaybackStreamGetBufferedTime(KemAudioPlaybackStream* stream);
KemTime KemAudioPlaybackStreamGetTargetDelay(KemAudioPlaybackStream* stream);
bool KemAudioPlaybackStreamGetSamples(KemAudioPlaybackStream* stream, int16_t* samples, uint32_t count);
// Queues a decoded "*PCM" frame (false for another format). A stopped or muted stream, or
// one on a muted device, drops it and answers true. The stream and device volumes scale the
// samples in place and correct the frame's level. False with the overflow warning when the
// buffer is full or the device already mixes as many streams as it can.
bool KemAudioPlaybackStreamPlayAudioFrame(KemAudioPlaybackStream* stream, KemMediaFrame* frame);
// The level correction of an effective volume in percent, in dB.
int32_t KemAudioPlaybackStreamLevelOffset(uint32_t effectiveVolume);
