// KemAudioCommonDirectSound: what the back ends without a sound server (alsa-lib) share: their
// log category, registered by a counted set-up, and the per-device state of a started device.
#pragma once

#include <atomic>
#include <cstdint>

#include "AudioDevice/KemAudioDeviceThread.h"
#include "Os/KemAllocator.h"
#include "Os/KemThread.h"
#include "audio/PlatformAlsa.h"

bool KemAudioCommonDirectSoundInitialize();
void KemAudioCommonDirectSoundUninitialize();
// -1 while the module is not set up.
int KemAudioCommonDirectSoundGetLogCategory();

struct KemAudioDirectSoundState
{
    PlatformAlsaPcm* pcm;
    KemAudioDeviceThread thread;
    uint32_t minimumLead; // playback: frames kept queued; grows after underruns
    uint32_t maximumLead;
    KemAllocator* allocator;
};

// What the playback loop does next, from the frames queued on the card (-1 after an
// underrun, which raises the minimum lead by one step up to the maximum first): write 20 ms
// while less than the minimum lead is queued, drop everything when more than twice of it
// is, otherwise wait.
enum KemAudioPlaybackLeadAction
{
    KemAudioPlaybackLeadWrite = 0,
    KemAudioPlaybackLeadClear = 1,
    KemAudioPlaybackLeadWait = 2
};
KemAudioPlaybackLeadAction KemAudioPlaybackLeadNext(uint32_t* minimumLead, uint32_t maximumLead, uint32_t step,
                                                    int32_t queued);

KemAudioDirectSoundState* KemAudioDirectSoundStateCreate(KemAllocator* allocator);
void KemAudioDirectSoundStateDestroy(KemAudioDirectSoundState* state);
// Starts the device thread at the highest priority; notMade tells a thread that could not be
// made from one that would not start.
bool KemAudioDirectSoundStartThread(KemAudioDirectSoundState* state, const char* name, KemThreadBody body,
                                    void* device, bool* notMade);
// Ends the thread and closes the PCM; nothing to do when it never started.
void KemAudioDirectSoundStop(KemAudioDirectSoundState* state);
