// KemCoreAudio: the back ends that speak to the desktop's sound server (or to the in-memory
// devices of the tests) through platform/audio: the process-wide choice of them, and what the
// capture and playback back ends share: the per-device state, the stream set-up at the
// device's own format, the device thread and the sample conversions.
#pragma once

#include <atomic>
#include <cstdint>

#include "Os/KemAllocator.h"
#include "AudioDevice/KemAudioDeviceThread.h"
#include "Os/KemThread.h"
#include "audio/PlatformAudio.h"

// Decided on the first call: false when ZIVRA_AUDIO_FRAMEWORK is "DirectSound" (any case) or
// no sound server answers. Logged once.
bool KemCoreAudioIsSupported();
// Makes the next KemCoreAudioIsSupported decide again (tests switching forms).
void KemCoreAudioForgetDecision();
// Counted set-up of the shared log category "KemAudioCommonCoreAudio".
bool KemCoreAudioInitialize();
void KemCoreAudioUninitialize();
int KemCoreAudioGetLogCategory();

#define KEM_CORE_AUDIO_FORMAT_PCM 1
#define KEM_CORE_AUDIO_FORMAT_FLOAT 3
// Largest block the loops convert at once (all channels).
#define KEM_CORE_AUDIO_BLOCK_SAMPLES 16000

struct KemCoreAudioState
{
    PlatformAudioStream* stream;
    KemAudioDeviceThread thread;
    uint32_t samplingRate, channels, bitsPerSample; // requested, then those used
    uint32_t formatTag;                             // KEM_CORE_AUDIO_FORMAT_*
    PlatformAudioSampleType sampleType;
    KemAllocator* allocator;
};

KemCoreAudioState* KemCoreAudioStateCreate(KemAllocator* allocator);
void KemCoreAudioStateDestroy(KemCoreAudioState* state);
// Opens the stream of the device (null or "0" for the server's default) at its own format;
// playback of 16-bit devices at the requested one. Logs its failures with the device's name.
bool KemCoreAudioOpen(KemCoreAudioState* state, PlatformAudioDirection direction, const char* physicalId,
                      const char* name, uint32_t rate, uint32_t channels, uint32_t bits, int category);
// Starts the device thread at the highest priority. False, stream closed, on failure;
// notMade tells a thread that could not be made from one that would not start.
bool KemCoreAudioStartThread(KemCoreAudioState* state, const char* threadName, KemThreadBody body, void* device,
                             bool* notMade);
// Ends the thread (interrupting its blocked read or write), closes the stream.
void KemCoreAudioStop(KemCoreAudioState* state);
// Tries real-time scheduling on the calling device thread; a refusal logs the warning and
// the thread runs on.
void KemCoreAudioRaisePriority(const char* warning, int category);

// Device samples to 16 bits: floats scaled by 32768 and saturated, 32-bit integers by their
// upper halves.
void KemCoreAudioToS16(PlatformAudioSampleType type, const void* source, int16_t* destination, uint32_t count);
// 16 bits to the device's samples.
void KemCoreAudioFromS16(PlatformAudioSampleType type, const int16_t* source, void* destination, uint32_t count);
