// KemAudioCommonDirectSound: what the back ends without a sound server (alsa-lib) share: their
// log category, registered by a counted set-up, and the per-device state of a started device.
#pragma once

#include <atomic>
#include <cstdint>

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
    KemThread thread;
    bool threadStarted;
    std::atomic<bool> running;
    uint32_t minimumLead; // playback: frames kept queued; grows after underruns
    uint32_t maximumLead;
    KemAllocator* allocator;
};

KemAudioDirectSoundState* KemAudioDirectSoundStateCreate(KemAllocator* allocator);
void KemAudioDirectSoundStateDestroy(KemAudioDirectSoundState* state);
// Starts the device thread at the highest priority.
bool KemAudioDirectSoundStartThread(KemAudioDirectSoundState* state, const char* name, KemThreadBody body,
                                    void* device);
// Ends the thread and closes the PCM; nothing to do when it never started.
void KemAudioDirectSoundStop(KemAudioDirectSoundState* state);
