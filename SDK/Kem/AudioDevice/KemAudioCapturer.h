// KemAudioCapturer: one microphone, or the virtual "Same as system" device that follows the
// system's default. The back end (chosen once per process) runs the capture thread and hands
// raw chunks to KemAudioCapturerAddSamples; from there this object re-blocks them into frames
// of the requested format and packet interval, applies mute, volume and DTMF, measures the
// level and calls the frame callbacks on the capture thread.
// States: 0 started, 1 stopping, 2 stopped.
#pragma once

#include <atomic>
#include <cstdint>

#include "Audio/KemAudioBuffer.h"
#include "Audio/KemAudioDelayTrace.h"
#include "Audio/KemAudioDtmfGenerator.h"
#include "Audio/KemAudioPcmBuffer.h"
#include "Audio/KemMediaFrame.h"
#include "AudioDevice/KemAudioDeviceThread.h"
#include "Os/KemClock.h"
#include "Os/KemMutex.h"
#include "Os/KemString.h"

struct KemAudioCapturer;

typedef void (*KemAudioCapturerFrameCallback)(KemAudioCapturer* capturer, KemMediaFrame* frame, void* userData);
typedef bool (*KemAudioCapturerFeatureSetter)(KemAudioCapturer* capturer, bool on);
typedef bool (*KemAudioCapturerFeatureGetter)(KemAudioCapturer* capturer, bool* on);

#define KEM_AUDIO_CAPTURER_STATE_STARTED 0
#define KEM_AUDIO_CAPTURER_STATE_STOPPING 1
#define KEM_AUDIO_CAPTURER_STATE_STOPPED 2

struct KemAudioCapturerFeature
{
    uint32_t number; // 0 voice processing, 1 automatic gain control
    bool value;      // remembered; applied at each start
    KemAudioCapturerFeatureSetter set;
    KemAudioCapturerFeatureGetter get;
};

struct KemAudioCapturer
{
    KemMutex lock;
    KemAllocator* allocator;
    KemString physicalName;
    KemString name;
    KemString id;
    KemString physicalId;
    KemString manufacturer;
    bool started;
    KemAudioCapturerFrameCallback rawFrameCallback;
    KemAudioCapturerFrameCallback frameCallback;
    void* userData;
    uint32_t packetInterval;
    uint32_t volume;
    bool muted;
    uint32_t actualRate;
    uint32_t actualChannels;
    uint32_t requestedRate;
    uint32_t bitsPerSample;
    uint32_t requestedChannels;
    uint32_t ringSize;
    uint32_t ringIndex;
    KemMediaFrame* ring; // the frames handed out, each owning its samples
    uint32_t ringBuilt;  // frames of the ring constructed
    uint32_t frameBytes;
    uint32_t frameSamples;
    std::atomic<int32_t> state;
    KemAudioDeviceStopWait stopWait; // starts that wait for a stop on another thread
    KemTime frameTime;
    KemAudioDtmfGenerator dtmf;
    KemAudioBuffer buffer;
    KemTime lastAddTime;
    KemTime rateWindowStart;
    uint32_t rateWindowSamples;
    std::atomic<uint32_t> measuredRate;
    bool isVirtual;
    KemAudioCapturerFeature features[2];
    bool featuresSupported;
    KemClock clock;   // "now" of the diagnostics; the monotonic clock unless a test sets one
    void* backEnd;    // the back end's state
    KemAudioDelayTrace delayTrace; // a frame's age when it leaves the device; capture thread only
};

// Module set-up: the log category and the platform layer (back-end choice). Counted.
bool KemAudioCapturerInitialize();
void KemAudioCapturerUninitialize();
int KemAudioCapturerGetLogCategory();

// Null, with nothing left built, on failure. A virtual device is named "Same as system", id
// "0", manufacturer "Default OS device".
KemAudioCapturer* KemAudioCapturerConstruct(KemAudioCapturer* capturer, const char* name, const char* id,
                                            const char* manufacturer, void* userData, bool isVirtual,
                                            bool featuresSupported, KemAllocator* allocator);
// Stops the device first.
void KemAudioCapturerDestruct(KemAudioCapturer* capturer);
// Copies of a stopped device's settings, strings and features; null when the source is started.
KemAudioCapturer* KemAudioCapturerConstructCopy(KemAudioCapturer* capturer, KemAudioCapturer* source);
KemAudioCapturer* KemAudioCapturerAssign(KemAudioCapturer* capturer, KemAudioCapturer* source);
// Same id and name.
bool KemAudioCapturerEqual(KemAudioCapturer* a, KemAudioCapturer* b);
// Replaces the diagnostics' clock (tests give a virtual one); it must outlive the device.
void KemAudioCapturerSetClock(KemAudioCapturer* capturer, const KemClock* clock);

const KemString* KemAudioCapturerGetName(KemAudioCapturer* capturer);
const KemString* KemAudioCapturerGetId(KemAudioCapturer* capturer);
const KemString* KemAudioCapturerGetPhysicalName(KemAudioCapturer* capturer);
const KemString* KemAudioCapturerGetPhysicalId(KemAudioCapturer* capturer);
const KemString* KemAudioCapturerGetManufacturer(KemAudioCapturer* capturer);
bool KemAudioCapturerIsVirtual(KemAudioCapturer* capturer);
bool KemAudioCapturerIsStarted(KemAudioCapturer* capturer);
int32_t KemAudioCapturerGetState(KemAudioCapturer* capturer);
void KemAudioCapturerSetState(KemAudioCapturer* capturer, int32_t state);
uint32_t KemAudioCapturerGetSampleRate(KemAudioCapturer* capturer);
uint32_t KemAudioCapturerGetNumChannels(KemAudioCapturer* capturer);
uint32_t KemAudioCapturerGetBitsPerSample(KemAudioCapturer* capturer);
uint32_t KemAudioCapturerGetPacketInterval(KemAudioCapturer* capturer);
void* KemAudioCapturerGetUserData(KemAudioCapturer* capturer);
void KemAudioCapturerSetUserData(KemAudioCapturer* capturer, void* userData);
// Samples per second per channel over the last finished 10-s window; 0 before one.
uint32_t KemAudioCapturerGetMeasuredRate(KemAudioCapturer* capturer);

// Starts capture of frames of packetInterval ms in the given format. False, device stopped,
// on bad arguments or when the back end cannot start. A started device returns true as it is.
bool KemAudioCapturerStart(KemAudioCapturer* capturer, KemAudioCapturerFrameCallback frameCallback,
                           uint32_t sampleRate, uint32_t numChannels, uint32_t bitsPerSample, uint32_t packetInterval,
                           void* userData);
// Clears both callbacks; stops the back end when started. After it returns no callback runs.
void KemAudioCapturerStop(KemAudioCapturer* capturer);
void KemAudioCapturerSetRawFrameCallback(KemAudioCapturer* capturer, KemAudioCapturerFrameCallback callback);
void KemAudioCapturerMute(KemAudioCapturer* capturer);
void KemAudioCapturerUnmute(KemAudioCapturer* capturer);
bool KemAudioCapturerIsMuted(KemAudioCapturer* capturer);
// Percent, at most 100.
void KemAudioCapturerSetVolume(KemAudioCapturer* capturer, uint32_t percent);
uint32_t KemAudioCapturerGetVolume(KemAudioCapturer* capturer);
bool KemAudioCapturerPlayDtmf(KemAudioCapturer* capturer, char digit, uint32_t durationMs);
bool KemAudioCapturerStartDtmf(KemAudioCapturer* capturer, char digit);
void KemAudioCapturerStopDtmf(KemAudioCapturer* capturer);

// The system's volume of the device, in percent. A device without one answers supported =
// false; then Set and Get fail.
bool KemAudioCapturerIsMasterVolumeSupported(KemAudioCapturer* capturer, bool* supported);
bool KemAudioCapturerIsMasterVolumeChangeable(KemAudioCapturer* capturer, bool* changeable);
bool KemAudioCapturerSetMasterVolume(KemAudioCapturer* capturer, uint32_t level);
bool KemAudioCapturerGetMasterVolume(KemAudioCapturer* capturer, uint32_t* level);

// The system's own echo cancellation and gain control on the device (remembered while stopped).
bool KemAudioCapturerSetVoiceProcessing(KemAudioCapturer* capturer, bool on);
bool KemAudioCapturerGetVoiceProcessing(KemAudioCapturer* capturer, bool* on);
bool KemAudioCapturerSetAutoGain(KemAudioCapturer* capturer, bool on);
bool KemAudioCapturerGetAutoGain(KemAudioCapturer* capturer, bool* on);
bool KemAudioCapturerIsVoiceProcessingSupported(KemAudioCapturer* capturer, bool* supported);
bool KemAudioCapturerIsVoiceProcessingChangeable(KemAudioCapturer* capturer, bool* changeable);
bool KemAudioCapturerIsAutoGainSupported(KemAudioCapturer* capturer, bool* supported);
bool KemAudioCapturerIsAutoGainChangeable(KemAudioCapturer* capturer, bool* changeable);

// Back-end side: count interleaved 16-bit samples in the actual format, captureTime the
// wall-clock time of the first one. Runs on the capture thread.
bool KemAudioCapturerAddSamples(KemAudioCapturer* capturer, const int16_t* samples, uint32_t count,
                                KemTime captureTime);
// The back end's capture thread ended on a failure (the device is gone): the device no
// longer counts as started; a stop, or the next start, releases what the start built.
void KemAudioCapturerCaptureEnded(KemAudioCapturer* capturer);
// Rebinds the virtual device to the physical device that is now the system's default.
bool KemAudioCapturerSwitchVirtualDevice(KemAudioCapturer* virtualCapturer, KemAudioCapturer* target);

// The platform layer, one implementation per back end (chosen at module set-up).
bool KemAudioCapturerInitialize_();
void KemAudioCapturerUninitialize_();
KemAudioCapturer* KemAudioCapturerConstruct_(KemAudioCapturer* capturer, void* argument);
void KemAudioCapturerDestruct_(KemAudioCapturer* capturer);
bool KemAudioCapturerStart_(KemAudioCapturer* capturer);
bool KemAudioCapturerStop_(KemAudioCapturer* capturer);
bool KemAudioCapturerIsMasterVolumeSupported_(KemAudioCapturer* capturer, bool* supported);
bool KemAudioCapturerIsMasterVolumeChangeable_(KemAudioCapturer* capturer, bool* changeable);
bool KemAudioCapturerSetMasterVolume_(KemAudioCapturer* capturer, uint32_t level);
bool KemAudioCapturerGetMasterVolume_(KemAudioCapturer* capturer, uint32_t* level);
bool KemAudioCapturerSwitchVirtualDevice_(KemAudioCapturer* virtualCapturer, KemAudioCapturer* target);
KemAudioCapturer* KemAudioCapturerConstructCopy_(KemAudioCapturer* capturer, KemAudioCapturer* source);
KemAudioCapturer* KemAudioCapturerAssign_(KemAudioCapturer* capturer, KemAudioCapturer* source);
bool KemAudioCapturerIsVoiceProcessingSupported_(KemAudioCapturer* capturer, bool* supported);
bool KemAudioCapturerIsVoiceProcessingChangeable_(KemAudioCapturer* capturer, bool* changeable);
bool KemAudioCapturerIsAutoGainSupported_(KemAudioCapturer* capturer, bool* supported);
bool KemAudioCapturerIsAutoGainChangeable_(KemAudioCapturer* capturer, bool* changeable);
bool KemAudioCapturerSetVoiceProcessing_(KemAudioCapturer* capturer, bool on);
bool KemAudioCapturerGetVoiceProcessing_(KemAudioCapturer* capturer, bool* on);
bool KemAudioCapturerSetAutoGain_(KemAudioCapturer* capturer, bool on);
bool KemAudioCapturerGetAutoGain_(KemAudioCapturer* capturer, bool* on);
