// KemAudioPlaybackDevice: one speaker, or the virtual "Same as system" device. The back end's
// render thread pulls the output with KemAudioPlaybackDeviceGetSamples, which takes a block
// from every active stream, adds the local DTMF tone, mixes through the look-ahead mixer and
// offers the mix to the mixed-data callback (the echo suppressor's far-end reference).
// Lock order: a stream's lock, then the device lock.
#pragma once

#include <atomic>
#include <cstdint>

#include "Audio/KemAudioDtmfGenerator.h"
#include "Audio/KemAudioMixer.h"
#include "Audio/KemAudioPcmBuffer.h"
#include "AudioDevice/KemAudioDeviceThread.h"
#include "AudioDevice/KemAudioPlaybackStream.h"
#include "Os/KemClock.h"
#include "Os/KemContainer.h"
#include "Os/KemList.h"
#include "Os/KemMutex.h"
#include "Os/KemString.h"
#include "Os/KemVector.h"

// The statistics of the active streams' buffers, one record each.
typedef KemElementOps<KemAudioBufferStats, &KemAudioBufferStatsConstructCopy, &KemAudioBufferStatsDestruct,
                      &KemAudioBufferStatsAssign, &KemAudioBufferStatsEqual, nullptr>
    KemAudioBufferStatsOps;
KEM_VECTOR_DECLARE(KemAudioBufferStats, KemAudioBufferStats, KemAudioBufferStatsOps);

// Mixing blocks: one per active stream and one for the tone.
#define KEM_AUDIO_PLAYBACK_MIX_BLOCKS 50
#define KEM_AUDIO_PLAYBACK_MAX_ACTIVE_STREAMS (KEM_AUDIO_PLAYBACK_MIX_BLOCKS - 1)
#define KEM_AUDIO_PLAYBACK_BLOCK_SAMPLES 8192

#define KEM_AUDIO_PLAYBACK_MODE_EXCLUSIVE 0
#define KEM_AUDIO_PLAYBACK_MODE_MIXED 1
#define KEM_AUDIO_PLAYBACK_MODE_DUCKED 2

typedef void (*KemAudioPlaybackMixedDataCallback)(KemAudioPlaybackDevice* device, KemAudioPcmBuffer* mixed,
                                                  void* userData);

struct KemAudioPlaybackDevice
{
    KemString physicalName;
    KemString name;
    KemString id;
    KemString physicalId;
    KemString manufacturer;
    void* userData;
    KemMutex lock;
    KemAllocator* allocator;
    bool started;
    KemVector_KemVoidPtr streams;     // every stream, in creation order
    void* backEnd;
    bool muted;
    uint32_t volume;
    uint32_t sampleRate;
    uint32_t bitsPerSample;
    uint32_t numChannels;
    int16_t* mixBlocks;               // KEM_AUDIO_PLAYBACK_MIX_BLOCKS x 8192 samples
    KemList_KemVoidPtr activeStreams; // in activation order
    uint32_t activeCount;
    KemAudioPlaybackMixedDataCallback mixedDataCallback;
    std::atomic<int32_t> state;
    KemAudioDeviceStopWait stopWait; // starts that wait for a stop on another thread
    KemAudioDtmfGenerator dtmf;
    KemTime lastGetTime, rateWindowStart;
    uint32_t rateWindowSamples;
    std::atomic<uint32_t> measuredRate;
    bool isVirtual;
    KemAudioMixer* mixer;
    KemAudioPcmBuffer mixed; // what the mixed-data callback is given, kept from construction
    KemClock clock;          // "now" of the diagnostics and of the streams' buffers
};

// Module set-up: the log categories and the platform layer. Counted.
bool KemAudioPlaybackDeviceInitialize();
void KemAudioPlaybackDeviceUninitialize();
int KemAudioPlaybackDeviceGetLogCategory();

KemAudioPlaybackDevice* KemAudioPlaybackDeviceConstruct(KemAudioPlaybackDevice* device, const char* name,
                                                        const char* id, const char* manufacturer, void* userData,
                                                        bool isVirtual, KemAllocator* allocator);
// Stops the device; its streams must have been destroyed.
void KemAudioPlaybackDeviceDestruct(KemAudioPlaybackDevice* device);
bool KemAudioPlaybackDeviceEqual(KemAudioPlaybackDevice* a, KemAudioPlaybackDevice* b);
// Replaces the clock of the diagnostics and of streams made afterwards; it must outlive them.
void KemAudioPlaybackDeviceSetClock(KemAudioPlaybackDevice* device, const KemClock* clock);

const KemString* KemAudioPlaybackDeviceGetName(KemAudioPlaybackDevice* device);
const KemString* KemAudioPlaybackDeviceGetPhysicalName(KemAudioPlaybackDevice* device);
const KemString* KemAudioPlaybackDeviceGetId(KemAudioPlaybackDevice* device);
const KemString* KemAudioPlaybackDeviceGetPhysicalId(KemAudioPlaybackDevice* device);
const KemString* KemAudioPlaybackDeviceGetManufacturer(KemAudioPlaybackDevice* device);
bool KemAudioPlaybackDeviceIsVirtual(KemAudioPlaybackDevice* device);
bool KemAudioPlaybackDeviceIsStarted(KemAudioPlaybackDevice* device);
// The back end's render thread ended on a failure (the device is gone): the device no
// longer counts as started; a stop, or the next start, releases what the start built.
void KemAudioPlaybackDevicePlaybackEnded(KemAudioPlaybackDevice* device);
int32_t KemAudioPlaybackDeviceGetState(KemAudioPlaybackDevice* device);
void KemAudioPlaybackDeviceSetState(KemAudioPlaybackDevice* device, int32_t state);
uint32_t KemAudioPlaybackDeviceGetSampleRate(KemAudioPlaybackDevice* device);
uint32_t KemAudioPlaybackDeviceGetNumChannels(KemAudioPlaybackDevice* device);
uint32_t KemAudioPlaybackDeviceGetBitsPerSample(KemAudioPlaybackDevice* device);
uint32_t KemAudioPlaybackDeviceGetMeasuredRate(KemAudioPlaybackDevice* device);

// False, device stopped, on bad arguments or a back-end failure; a started device answers true.
bool KemAudioPlaybackDeviceStart(KemAudioPlaybackDevice* device, uint32_t sampleRate, uint32_t numChannels,
                                 uint32_t bitsPerSample, void* userData);
void KemAudioPlaybackDeviceStop(KemAudioPlaybackDevice* device);
// Muting empties the active streams' buffers.
void KemAudioPlaybackDeviceMute(KemAudioPlaybackDevice* device);
void KemAudioPlaybackDeviceUnmute(KemAudioPlaybackDevice* device);
bool KemAudioPlaybackDeviceIsMuted(KemAudioPlaybackDevice* device);
// Percent, at most 500.
void KemAudioPlaybackDeviceSetVolume(KemAudioPlaybackDevice* device, uint32_t percent);
uint32_t KemAudioPlaybackDeviceGetVolume(KemAudioPlaybackDevice* device);
void KemAudioPlaybackDeviceSetMixedDataCallback(KemAudioPlaybackDevice* device,
                                                KemAudioPlaybackMixedDataCallback callback);
bool KemAudioPlaybackDevicePlayDtmf(KemAudioPlaybackDevice* device, char digit, uint32_t durationMs);
bool KemAudioPlaybackDeviceStartDtmf(KemAudioPlaybackDevice* device, char digit);
void KemAudioPlaybackDeviceStopDtmf(KemAudioPlaybackDevice* device);
bool KemAudioPlaybackDeviceGetMode(KemAudioPlaybackDevice* device, uint32_t* mode);
bool KemAudioPlaybackDeviceSetMode(KemAudioPlaybackDevice* device, uint32_t mode);
// The program ShowSettings starts (no shell, no arguments); "pavucontrol" unless set.
void KemAudioPlaybackDeviceSetSettingsProgram(const char* program);
// Starts the sound settings program; false when it cannot be started.
bool KemAudioPlaybackDeviceShowSettings();

// Streams. AddStream makes a stopped stream; DestroyStream stops, unlinks and frees it.
KemAudioPlaybackStream* KemAudioPlaybackDeviceAddStream(KemAudioPlaybackDevice* device, void* owner);
bool KemAudioPlaybackDeviceDestroyStream(KemAudioPlaybackDevice* device, KemAudioPlaybackStream* stream);
void KemAudioPlaybackDeviceDestroyAllStreams(KemAudioPlaybackDevice* device);
uint32_t KemAudioPlaybackDeviceGetNumStreams(KemAudioPlaybackDevice* device);
KemAudioPlaybackStream* KemAudioPlaybackDeviceGetStreamAt(KemAudioPlaybackDevice* device, uint32_t index);
// Appends a copy of the statistics of each active stream, in activation order. False when
// the vector cannot grow.
bool KemAudioPlaybackDeviceGetBufferStats(KemAudioPlaybackDevice* device, KemVector_KemAudioBufferStats* stats);
// False when the device already mixes its most streams (the stream stays inactive).
bool KemAudioPlaybackDeviceActivateStream(KemAudioPlaybackDevice* device, KemAudioPlaybackStream* stream);

// Render thread: count interleaved samples (at most 8192) of the mix.
bool KemAudioPlaybackDeviceGetSamples(KemAudioPlaybackDevice* device, int16_t* samples, uint32_t count);
bool KemAudioPlaybackDeviceSwitchVirtualDevice(KemAudioPlaybackDevice* virtualDevice, KemAudioPlaybackDevice* target);

// The platform layer.
bool KemAudioPlaybackDeviceInitialize_();
void KemAudioPlaybackDeviceUninitialize_();
KemAudioPlaybackDevice* KemAudioPlaybackDeviceConstruct_(KemAudioPlaybackDevice* device);
void KemAudioPlaybackDeviceDestruct_(KemAudioPlaybackDevice* device);
bool KemAudioPlaybackDeviceStart_(KemAudioPlaybackDevice* device);
void KemAudioPlaybackDeviceStop_(KemAudioPlaybackDevice* device);
bool KemAudioPlaybackDeviceSwitchVirtualDevice_(KemAudioPlaybackDevice* device, KemAudioPlaybackDevice* target);
bool KemAudioPlaybackDeviceGetMode_(KemAudioPlaybackDevice* device, uint32_t* mode);
bool KemAudioPlaybackDeviceSetMode_(KemAudioPlaybackDevice* device, uint32_t mode);
bool KemAudioPlaybackDeviceHasBackEnd_(KemAudioPlaybackDevice* device);
bool KemAudioPlaybackDeviceShowSettings_();
