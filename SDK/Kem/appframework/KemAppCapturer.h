// KemAppCapturer: the local capture side of the client, kept across calls. It owns the
// selected camera with its self-view preview, the selected microphone with its processing
// chain and the audio encoder thread, and window and screen sharing. Camera, preview,
// microphone, microphone sending and each share have a state (0 idle, 1 starting, 2 running,
// 3 stopping). Camera and preview share one capture device: it starts with whichever starts
// first and stops when the second stops. Shares each have their own capturer (built at its
// first start) and rate, and feed a share record whose frames go to the attached local
// participant's media session as the application-share source.
//
// Threads: starts and stops on application threads; samples and the window-closed event on the
// capturers' threads; captured audio on the microphone's thread, sent audio on the
// "AudioEncoderThread". Lock order: camera-switch lock, encoder lock, state lock,
// microphone-switch lock, chain lock. States change under the state lock; the slow work (capturer start and
// stop, source add and remove) runs outside it, so a window closing during a stop finds the
// state 3 and only reports event 2.
#pragma once

#include <cstdint>

#include <atomic>

#include "Audio/KemAudioActivityDetector.h"
#include "Audio/KemAudioDelayTrace.h"
#include "Audio/KemAudioDtmfGenerator.h"
#include "Audio/KemAudioOldAgc.h"
#include "Audio/KemAudioSpectralProcessor.h"
#include "Audio/KemAudioSystemAutoGain.h"
#include "AudioDevice/KemAudioCapturer.h"
#include "Capture/KemDesktopCapturer.h"
#include "Capture/KemVideoCapturer.h"
#include "Capture/KemWindowCapturer.h"
#include "H264PlugIn/KemH264SvcEncoderPlugIn.h"
#include "Os/KemClock.h"
#include "Os/KemMutex.h"
#include "Os/KemQueue.h"
#include "Os/KemThread.h"
#include "appframework/KemAppCapturerVideo.h"
#include "appframework/KemAppParticipant.h"

struct KemAppCapturer;

// Events to the application (event, record or null, user data).
enum : int32_t
{
    KemAppCapturerEventCaptureConfigured = 0, // record: KemAppCaptureConfiguration
    KemAppCapturerEventEncodeParameters = 1,  // record: KemAppEncodeParameters
    KemAppCapturerEventSharedWindowClosed = 2
};

struct KemAppCaptureConfiguration
{
    uint32_t width, height, rate;
    KemMediaFormat format;
};

struct KemAppEncodeParameters
{
    uint32_t width, height, rate; // rate halved while a half-rate flag is set
    uint32_t upSquared, downSquared; // the applied ratio, squared
    uint32_t layers;
    uint8_t cpuHalfRate, bandwidthHalfRate;
};

struct KemAppRenderer;
struct KemAppCapturer;
struct KemResourceMonitor;
struct KemAppFramePool;

// The selected camera's record, the device's application data.
struct KemAppCameraContext
{
    KemAppCapturer* capturer;
    KemLocalSource* source; // media type 0, one reference; null while no call
    KemAppCameraChoice choice;
    KemAppVideoAdaptation adaptation; // state lock
    uint8_t adaptationBuilt;
    KemTime rateWindowStart;          // the capture rate over whole seconds; the camera's thread only
    uint32_t rateWindowFrames;
    std::atomic<uint32_t> measuredRate; // read by the statistics
    uint32_t droppedFrames;           // refused by the frame-intake step
    uint32_t framesToEncoder;         // pictures the media session took for the encoder (state lock)
    uint8_t freeze;
    uint8_t hasLastImage;
    KemYuv420Image lastImage; // sent again while frozen
};

// The selected microphone's record.
struct KemAppMicrophoneContext
{
    KemAppCapturer* capturer;
    KemLocalSource* source; // media type 1, one reference; null while no call
    uint32_t rate, channels, bitsPerSample, packetInterval;
};

// The thread that hands captured audio to the media session, so the microphone's thread never
// waits on an encoder.
struct KemAppAudioEncoderThread
{
    KemAllocator* allocator;
    KemThread thread;
    KemQueue queue; // of KemAppAudioEvent*, 10 deep
    KemLocalSource** source;
    KemAppCapturer* capturer;
    KemAudioDelayTrace delayTrace; // from the queue to the packet sent
};
typedef void (*KemAppCapturerEventFunc)(KemAppCapturer* capturer, int32_t event, const void* record, void* userData);

// One running share.
struct KemAppShare
{
    KemAppCapturer* capturer;
    KemLocalSource* source; // media type 2, one reference
    void* encoder;          // the share encoder once created, else null
    uint32_t lastWidth, lastHeight;
};

struct KemAppCapturer
{
    KemMutex stateLock;
    KemMutex encoderLock; // held while a camera frame goes to the encoder and while the camera stops
    KemMutex cameraSwitchLock;
    KemMutex microphoneSwitchLock;
    KemMutex chainLock; // the microphone chain's objects while a frame runs through them; taken last
    KemWindowCapturer windowCapturer;
    KemDesktopCapturer desktopCapturer;
    uint8_t windowCapturerBuilt, desktopCapturerBuilt;
    int32_t windowShareState, screenShareState;
    uint8_t shareEncoderExpected;
    uint32_t windowShareRate;  // frames per second, 3
    uint32_t desktopShareRate; // 2
    KemAppShare* windowShare;
    KemAppShare* screenShare;
    KemAppParticipantHandle* participant; // null while no call
    KemLocalParticipant* localParticipant;
    KemAppCapturerEventFunc eventCallback;
    void* userData;
    KemAllocator* allocator;
    KemResourceMonitor* resourceMonitor; // borrowed; null: no CPU budget
    const KemClock* clock;               // the monotonic clock; tests give a virtual one

    // Camera and preview.
    uint32_t aspectWidth, aspectHeight;      // 16:9
    uint32_t maxEncodePixelRate;             // pixels per second
    uint32_t cpuEncodePixelRate;             // all ones without a budget
    uint8_t useCpuLimit;
    uint32_t minEncodeRate, maxPreviewRate;  // 0, 30
    uint8_t downsamplingAllowed;             // 1: the encoder may lower size and rate on its own
    uint32_t maxEncodeRate;                  // the user's, frames per second: 300
    uint32_t maxVideoSendBitRate;            // the user's, bits per second; all ones: none
    uint8_t noUserSendLimit;                 // 1 while the user gave no limit
    uint32_t baseLayerBwLimit;               // bits per second: 93000
    KemAppFramePool* framePool;              // converted camera frames; made by the first camera
    KemVideoCapturer* camera;
    KemAppCameraContext* cameraContext;
    int32_t cameraState, previewState;
    uint8_t cameraSwitching;
    KemAppRenderer* previewRenderer;
    uint32_t deviceStarts; // capture device starts, for diagnostics
    KemAppVideoEncoderSettings videoEncoder;
    KemH264SvcEncoderFrameReport lastEncoderReport; // the camera encoder's, after every picture (state lock)
    KemH264SvcEncoderFrameReport lastShareEncoderReport; // the share encoder's; cleared when it goes (state lock)

    // Microphone.
    KemAudioCapturer* microphone;
    KemAppMicrophoneContext* microphoneContext;
    int32_t microphoneState, microphoneSendState;
    uint8_t muteRequest;
    std::atomic<int32_t> audioLevelOff;
    std::atomic<int32_t> microphoneLevel; // smoothed dB, -100 at start
    KemAudioDtmfGenerator dtmf;
    // Borrowed from the participant; the capture thread reads it inside chainLock, so a detach that
    // clears it and then passes through chainLock knows no frame uses it any more.
    std::atomic<KemAudioAES*> echoSuppressor;
    KemAudioActivityDetector* activityDetector;
    KemAudioOldAgc* agc;
    KemAudioSpectralProcessor* spectral;
    KemAudioSystemAutoGain* systemGain;
    uint32_t chainRate, chainChannels, agcFrameLength; // what the chain objects were built for
    KemAppAudioEncoderThread* audioThread;
};

// An idle capturer; false when its locks or tone generator cannot be made.
bool KemAppCapturerConstruct(KemAppCapturer* c, KemAllocator* allocator);
// The capturer as the application builds it: aspect (both non-zero) and maximum encode pixel
// rate; VEZO's operating mode (three values) and its off switch, taken when mode is given; the
// resource monitor (null: no CPU budget, one encode thread) sets the CPU encode pixel rate,
// encode share x (encode budget / 100), and the encode threads, its usable cores up to 5; the
// event callback with its user data; and a participant (null: none) attached at once. False
// (logged) on a zero aspect or when the idle capturer cannot be made.
bool KemAppCapturerConstruct(KemAppCapturer* c, uint32_t aspectWidth, uint32_t aspectHeight, uint32_t maxPixelRate,
                             const uint32_t* vezoMode, bool vezoDisabled, KemResourceMonitor* monitor,
                             KemAppCapturerEventFunc callback, KemAppParticipantHandle* participant, void* userData,
                             KemAllocator* allocator);
// Stops camera, preview, microphone and both shares, unselects the devices, frees everything.
void KemAppCapturerDestruct(KemAppCapturer* c);
void KemAppCapturerSetEventCallback(KemAppCapturer* c, KemAppCapturerEventFunc f, void* userData);
// Attaches to a call's participant: takes its echo suppressor and makes the local sources of
// the selected camera and microphone. Null detaches (the sources are released). False when a
// participant is already attached, or none is to detach.
bool KemAppCapturerAttachParticipant(KemAppCapturer* c, KemAppParticipantHandle* participant);
// The same as attaching null.
bool KemAppCapturerDetachParticipant(KemAppCapturer* c);

// True when the share runs; false (logged, state 0) when it is not idle, no participant is
// attached, or the source or the capturer cannot be started.
bool KemAppCapturerStartWindowShare(KemAppCapturer* c, uint32_t window, const char* name);
void KemAppCapturerStopWindowShare(KemAppCapturer* c);
bool KemAppCapturerStartScreenShare(KemAppCapturer* c, void* unused, KemScreen* screen);
void KemAppCapturerStopScreenShare(KemAppCapturer* c);
// 1 to 30 frames per second; other and unchanged values are ignored. From the next start.
void KemAppCapturerSetWindowShareFps(KemAppCapturer* c, uint32_t rate);
void KemAppCapturerSetDesktopShareFps(KemAppCapturer* c, uint32_t rate);
int32_t KemAppCapturerGetWindowShareState(KemAppCapturer* c);
int32_t KemAppCapturerGetScreenShareState(KemAppCapturer* c);

// A share frame of that size: a new size sets the share's send bit rate and warns when it is
// too big to encode. Returns the bit rate in force.
uint32_t KemAppCapturerShareFrameSize(KemAppShare* share, uint32_t width, uint32_t height);
// The size of the last frame of the running window (or screen) share; false when none runs.
bool KemAppCapturerGetShareSize(KemAppCapturer* c, bool window, uint32_t* width, uint32_t* height);

// ---- Camera and preview --------------------------------------------------------------------

// Selects a camera (null: none) and chooses its option from options (null: the camera's own
// list). Selecting the current camera does nothing. A running camera or preview moves to the
// new camera. False, with no camera selected, when no option fits.
bool KemAppCapturerSetCamera(KemAppCapturer* c, KemVideoCapturer* camera, const KemVideoCapturerFormat* options,
                             uint32_t count, bool strict);
KemVideoCapturer* KemAppCapturerGetCamera(KemAppCapturer* c);
// Starts sending camera video; true when running already. False without a camera, with the
// preview starting or stopping, or when the source or the device cannot start.
bool KemAppCapturerStartCamera(KemAppCapturer* c);
void KemAppCapturerStopCamera(KemAppCapturer* c);
bool KemAppCapturerStartPreview(KemAppCapturer* c, KemAppRenderer* renderer);
void KemAppCapturerStopPreview(KemAppCapturer* c);
int32_t KemAppCapturerGetCameraState(KemAppCapturer* c);
int32_t KemAppCapturerGetPreviewState(KemAppCapturer* c);
void KemAppCapturerSetFreezeImage(KemAppCapturer* c, bool freeze);

struct KemAppCameraStatistics
{
    uint32_t sendBitRate;         // bits per second the media session accepted over the last second
    uint32_t captureRate;         // frames per second from the camera over the last whole second
    uint32_t configuredFrameRate; // the encoder's, 0 while it codes nothing
    uint32_t encodedFrameRate;    // coded pictures per second
    uint32_t frames;              // pictures handed to the encoder
};
// False unless the camera runs and is not being switched; the figures of a part not there
// yet (sender, encoder) stay 0.
bool KemAppCapturerGetCameraStatistics(KemAppCapturer* c, KemAppCameraStatistics* out);
// Events 0 (with withCapture) and 1 for the camera context.
void KemAppCapturerReportEncodeParameters(KemAppCapturer* c, KemAppCameraContext* ctx, bool withCapture);
// The block size of the frame pool for a capture size: both sides rounded up to 64, plus 64.
uint32_t KemAppCapturerFramePoolBlockSize(uint32_t captureWidth, uint32_t captureHeight);
// What converted camera frames are allocated from (the capturer's allocator before the first
// camera). Frames may outlive the capturer: the pool goes with its last block.
KemAllocator* KemAppCapturerFrameAllocator(KemAppCapturer* c);

// ---- Adaptation at the capturer ------------------------------------------------------------

// CPU action 1 to 6 on the running camera; true when something changed. Refusals are logged.
bool KemAppCapturerSetCpuChangeEncodeRecommendation(KemAppCapturer* c, int32_t action);
// The downsampling flags (KemAppPaceFlag*) of the camera; 0 without one.
uint32_t KemAppCapturerGetPaceFlags(KemAppCapturer* c);
// Encode width, height, rate, the applied ratio squared and the layers; false without a camera.
bool KemAppCapturerGetEncodeParameters(KemAppCapturer* c, KemAppEncodeParameters* out);
// The size the camera captures at (the chosen option's width and height, before cropping);
// false, both 0, without a camera.
bool KemAppCapturerGetCaptureSize(KemAppCapturer* c, uint32_t* width, uint32_t* height);
// Pushes the encode size and rate to the camera's encoder; false (logged) without a running
// camera or an encoder.
bool KemAppCapturerUpdateEncoderParamaters(KemAppCapturer* c);
// The send bit rate of a camera source of that crop, capped by the user's limit, stored in the
// source and set in the media session. Returns the rate.
uint32_t KemAppCapturerApplySendBitRate(uint32_t height, uint32_t width, KemAppCapturer* c, KemLocalSource* source);
// User limits: the maximum encode rate (frames per second) and send bit rate (all ones: none).
void KemAppCapturerSetMaxEncodeRate_(KemAppCapturer* c, uint32_t rate);
void KemAppCapturerSetMaxVideoSendBitRate_(KemAppCapturer* c, uint32_t bitsPerSecond);
void KemAppCapturerSetSendLimitAbsent(KemAppCapturer* c, bool absent);
void KemAppCapturerSetEncoderBaseBaseLayerBwLimit(KemAppCapturer* c, uint32_t bitsPerSecond);
// Camera profile setters; they apply from the next camera selection or encoder.
void KemAppCapturerSetMinEncodeRate(KemAppCapturer* c, uint32_t rate);
void KemAppCapturerSetUseCpuLimit(KemAppCapturer* c, bool use);
void KemAppCapturerSetDownsamplingAllowed(KemAppCapturer* c, bool allowed);
// 0 low, 1 medium, 2 high; larger values are ignored.
void KemAppCapturerSetMinPixelRateThreshold(KemAppCapturer* c, uint32_t level);
void KemAppCapturerSetFrameRatePreference(KemAppCapturer* c, uint32_t preference);
void KemAppCapturerSetEncoderConfiguredCallback(KemAppCapturer* c,
                                                void (*f)(void* userData, KemH264SvcEncoderPlugIn* encoder, bool share),
                                                void* userData);

// The frame interval the device is opened with for a capture rate and option.
KemTime KemAppCapturerCameraFrameInterval(uint32_t captureRate, uint32_t optionHeight, uint32_t optionRate);
// Hands one camera picture to the encoder of the camera's source under the encoder lock; false
// when the camera does not run, has no source or the media session refuses it.
bool KemAppCapturerHandCameraFrame(KemAppCapturer* c, KemYuv420Image* image, KemTime sampleTime,
                                   KemTime wallClockTime);
// The camera device's frame callback (appData: the camera context).
void KemAppCapturerProcessVideoSample(KemVideoCapturer* device, const KemVideoFrame* frame, void* appData);

// ---- Microphone ----------------------------------------------------------------------------

// Samples of one capture block at a rate: whole milliseconds of 40 ms, as the device delivers them.
uint32_t KemAppCapturerAudioBlockSamples(uint32_t rate);
// The encoder of the microphone's source works at this rate and channel count: a running
// microphone restarts with them when they differ, a stopped one starts with them.
void KemAppCapturerOnAudioEncoderCreated(KemAppCapturer* c, uint32_t rate, uint32_t channels);
// Selects a microphone (null: none); a running microphone moves to the new one.
bool KemAppCapturerSetMicrophone(KemAppCapturer* c, KemAudioCapturer* microphone, bool keepDevice);
KemAudioCapturer* KemAppCapturerGetMicrophone(KemAppCapturer* c);
// Capture, processing and sending. Without a call: true, and the microphone stays idle.
bool KemAppCapturerStartAudio(KemAppCapturer* c);
// Capture and processing without sending.
bool KemAppCapturerStartMicrophoneForTest(KemAppCapturer* c);
void KemAppCapturerStopMicrophone(KemAppCapturer* c, bool keepDevice);
// Mute stops only the sending: the device keeps capturing.
bool KemAppCapturerMuteMicrophone(KemAppCapturer* c);
bool KemAppCapturerUnmuteMicrophone(KemAppCapturer* c);
int32_t KemAppCapturerGetMicrophoneState(KemAppCapturer* c);
int32_t KemAppCapturerGetMicrophoneSendState(KemAppCapturer* c);
int32_t KemAppCapturerGetMicrophoneLevel(KemAppCapturer* c);
void KemAppCapturerSetAudioLevelOff(KemAppCapturer* c, int32_t value);
// Queues a tone of milliseconds into the microphone signal; false without a microphone.
bool KemAppCapturerSendDtmfTone(KemAppCapturer* c, char tone, uint32_t milliseconds);
// The level after a frame of level x: falls by at most 1 dB a frame (never below -96) and
// rises almost at once.
int32_t KemAppCapturerSmoothLevel(int32_t level, int32_t x);
// The microphone device's frame callback (userData: the capturer).
void KemAppCapturerProcessAudio(KemAudioCapturer* device, KemMediaFrame* frame, void* userData);
// Queues a copy of the frame (sharing its samples) for the audio encoder thread; false when
// it cannot be queued after two tries.
bool KemAppSendAudioFrame(KemMediaFrame* frame, KemAppCapturer* c);
bool KemAudioEncodeThreadStart(KemAppCapturer* c, KemLocalSource** source);
void KemAudioEncodeThreadStop(KemAppCapturer* c);
// The system's volume of the microphone, 0 to 100: that of the sound server's source where
// there is one; elsewhere not supported (false).
bool KemAppGetMicrophoneMasterVolume(KemAudioCapturer* microphone, uint32_t* volume);
bool KemAppSetMicrophoneMasterVolume(KemAudioCapturer* microphone, uint32_t volume);
