// The capturer's decisions about camera video: which option of a camera to open and how to
// crop it to 16:9, how many threads an encoder gets, which send bit rate a camera or share
// source gets, and how the encode size and rate follow the bandwidth suggestions of the
// encoder's rate control and the CPU actions the application derives from the renderer.
//
// The adaptation record holds the ratios, flags and rates that change at run time; its owner
// guards it with the capturer's state lock. Results leave through two functions the owner
// installs: the encoder's maximum input (size and rate) and the capturer's events.
#pragma once

#include <cstdint>

#include "Capture/KemVideoCapturer.h"
#include "H264PlugIn/KemPace.h"
#include "Os/KemMutex.h"
#include "Video/KemMediaFormat.h"
#include "Video/KemYuv420Image.h"

struct KemH264SvcEncoderPlugIn;

// True for the pixel formats a camera may deliver to the capturer, and for extra.
bool KemAppCapturerIsFormatSupported(const KemMediaFormat* format, const KemMediaFormat* extra);

// value x up / down kept even: up x ((value / 2) / down) x 2. With a zero side the value is
// returned unchanged (logged).
uint32_t GetCroppedDimention(uint32_t down, uint32_t up, uint32_t value);

// What the camera option choice decided.
struct KemAppCameraChoice
{
    KemVideoCapturerFormat option;
    uint32_t width, height;   // of the option (absolute)
    uint32_t optionRate;      // frames per second the option offers
    uint32_t cropWidth, cropHeight;
    uint32_t captureRate;     // requested from the camera
    uint32_t cpuRateLimit;    // frames per second the pixel budget allows at the crop size
    uint32_t encodeRate;
    uint32_t encodePeriod;    // every n-th captured frame is encoded
    uint32_t previewPeriod;   // every m-th is shown
};

// Scores every option against the pixel budget (pixels per second) and keeps the best;
// options of zero size, rate or budget share are skipped with a log line, and with strict an
// option the budget cannot run at its own rate is skipped. False when none fits.
bool KemAppCapturerChooseCameraOption(const char* cameraName, const KemVideoCapturerFormat* options, uint32_t count,
                                      uint32_t pixelBudget, uint32_t minEncodeRate, uint32_t maxPreviewRate,
                                      bool strict, KemAppCameraChoice* out);
// The same with the crop to aspectWidth:aspectHeight (the form above crops to 16:9).
bool KemAppCapturerChooseCameraOptionForAspect(const char* cameraName, const KemVideoCapturerFormat* options,
                                               uint32_t count, uint32_t pixelBudget, uint32_t minEncodeRate,
                                               uint32_t maxPreviewRate, bool strict, uint32_t aspectWidth,
                                               uint32_t aspectHeight, KemAppCameraChoice* out);

// Encoder threads: a share (kind 2) 2; a camera 1 up to 101376 crop pixels, 2 up to 480000,
// else 3; never more than limit (at least 1).
uint32_t KemAppCapturerEncodeThreads(uint32_t kind, uint32_t cropPixels, uint32_t limit);
// The send bit rate of a camera source with that crop, at most maxBitRate.
uint32_t KemAppCapturerCameraSendBitRate(uint32_t cropWidth, uint32_t cropHeight, uint32_t maxBitRate);
// The send bit rate of a share of that size: min(w x h / 2 + 100000, 800000).
uint32_t KemAppCapturerShareBitRate(uint32_t width, uint32_t height);

// Downsampling flags as the renderer reads them.
enum : uint32_t
{
    KemAppPaceFlagUplink = 2,
    KemAppPaceFlagHalfRate = 8,
    KemAppPaceFlagVezoMinimum = 16
};

struct KemAppVideoAdaptation
{
    // The camera's chosen crop and rates.
    uint32_t cropWidth, cropHeight;
    uint32_t captureRate;
    uint32_t cpuRateLimit;
    uint32_t encodeRate;
    uint32_t configuredEncodeRate;
    uint32_t encodePeriod, previewPeriod;
    uint8_t cpuHalfRate, bandwidthHalfRate;
    // Ratios: user, bandwidth (rate control), CPU, and the one applied (smaller of the last two).
    uint32_t userNum, userDen, bwNum, bwDen, cpuNum, cpuDen, appliedNum, appliedDen;
    int32_t lastCpuAction; // 9: none
    uint32_t averageSendBandwidth;
    uint32_t flags;
    uint8_t downsamplingAllowed;
    uint8_t running;  // the camera runs
    uint8_t hasEncoder;
    // Where results go (null: dropped). Both are called under the owner's lock: setMaxInput may
    // not call into the encoder (VEZO's callback holds the encoder's locks while it waits for
    // the owner's); without it the size waits in pending* for KemAppVideoPushEncoderInput.
    void (*setMaxInput)(void* context, uint32_t width, uint32_t height, uint32_t rate);
    void (*report)(void* context, int32_t event);
    void* context;

    // The camera's encoder and what it still has to be told.
    KemH264SvcEncoderPlugIn* encoder;
    uint8_t inputPending;
    uint32_t pendingWidth, pendingHeight, pendingRate;
    uint32_t baseLayerBwLimit; // bits per second, 93000
    KemMutex* lock;            // the owner's lock (the capturer's state lock); null: none

    // Rate shaping: captured frames, the last one-second bandwidth sample, and where the send
    // bandwidth is read (available bandwidth, audio send bit rate; false: no call attached).
    uint32_t frameCounter;
    KemTime lastBandwidthSample;
    uint32_t maxPreviewRate;
    bool (*sendBandwidth)(void* context, uint32_t* available, uint32_t* audio);

    // VEZO's last recommendation while the owner's lock was busy (guarded by paceLock, which is
    // never held across another call).
    KemMutex paceLock;
    uint8_t pacePending;
    KemPaceInfo pendingPace;
    // The base layer's bit-rate limit VEZO asked for (kilobits per second, 0 none), applied
    // outside the encoder's locks.
    uint8_t baseLimitPending;
    uint32_t pendingBaseLimitKbps;
};

// Ratios 1/1, no flags, no action, 250000 bps, periods 1, from a choice (null: zero sizes).
// It builds the VEZO lock: each Init pairs with one KemAppVideoAdaptationDestruct.
void KemAppVideoAdaptationInit(KemAppVideoAdaptation* a, const KemAppCameraChoice* choice);
void KemAppVideoAdaptationDestruct(KemAppVideoAdaptation* a);
// The applied ratio from the CPU and bandwidth ratios; event 1 when it changed.
void KemAppVideoAdaptationSetDownsamplingLevel(KemAppVideoAdaptation* a);
// Pushes the encode size (crop x user x applied) and rate (halved while a half rate is set)
// to the encoder; false (logged) without a running camera or an encoder.
bool KemAppVideoAdaptationUpdateEncoder(KemAppVideoAdaptation* a);
// CPU action 1 (half rate), 2 (3/4 size), 3 (1/2 size), 4 (full rate), 5 (full size) or
// 6 (back to 3/4 size); true when something changed. A camera that does not run: false.
bool KemAppVideoAdaptationCpuAction(KemAppVideoAdaptation* a, int32_t action);
// A suggested height (and the height the rate control believes is encoded); the bandwidth
// ratio becomes 3/4 or 1/2 when that is strictly closest, else 1/1.
void KemAppVideoAdaptationOnSuggestedHeight(KemAppVideoAdaptation* a, int32_t suggested, int32_t current,
                                            uint32_t availableBandwidth, uint32_t minimumBandwidth);
// A suggested encode rate: halves the rate for bandwidth or restores it.
void KemAppVideoAdaptationOnSuggestedRate(KemAppVideoAdaptation* a, uint32_t suggested);
// The current encode size and rate.
void KemAppVideoAdaptationEncodeSize(const KemAppVideoAdaptation* a, uint32_t* width, uint32_t* height,
                                     uint32_t* rate);

// Results of the frame-intake step.
enum KemAppFrameIntakeResult : uint32_t
{
    KemAppFrameIntakeOk = 0,
    KemAppFrameIntakeBadSize = 1,       // zero size, a pitch below the width, or an odd width of a paired format
    KemAppFrameIntakeShort = 2,         // fewer bytes than the format, pitch and size need
    KemAppFrameIntakeUnknownFormat = 3, // not a camera format the step converts
    KemAppFrameIntakeBadRatio = 4,      // not 1/1, 3/4, 1/2 or 1/4
    KemAppFrameIntakeFailed = 5         // the conversion could not allocate
};
// The bytes a camera frame of that format, pitch (pixels of the first plane) and size (height
// negative: bottom-up) occupies; 0 for a format the step does not convert.
uint64_t KemAppCapturerFrameBytes(const KemMediaFormat* format, int32_t pitchPixels, int32_t width, int32_t height);
// One camera frame to the encoder's input: cropped, centred, to at most cropWidth x cropHeight
// (left offset even), converted to 4:2:0 and scaled by num/den. Frames that are short,
// badly sized or of another format are refused (logged) and out is left unconstructed;
// on 0 out is constructed and the caller destructs it.
uint32_t KemAppCapturerFrameIntake(const KemMediaFormat* format, const uint8_t* data, size_t length,
                                   int32_t pitchPixels, int32_t width, int32_t height, uint32_t cropWidth,
                                   uint32_t cropHeight, uint32_t num, uint32_t den, KemYuv420Image* out,
                                   KemAllocator* allocator);

// ---- Encoder configuration and VEZO ----------------------------------------------------------

// The capturer's encoder settings (the application's camera profile).
struct KemAppVideoEncoderSettings
{
    uint32_t encodeThreads;         // the capturer's limit
    uint8_t vezoDisabled;
    uint32_t operatingMode[3];      // the application passes 2, 1, 1
    uint8_t lowRateHd;
    uint32_t minPixelRateThreshold; // 0 low, 1 medium, 2 high
    uint32_t frameRatePreference;   // 1 high, else default
    // Called after every configuration (encoder, true for a share, user data).
    void (*encoderConfigured)(void* userData, KemH264SvcEncoderPlugIn* encoder, bool share);
    void* userData;
};
// Threads as given (at least 1), mode 2/1/1, threshold low, preference high, the rest off.
void KemAppVideoEncoderSettingsInit(KemAppVideoEncoderSettings* s, uint32_t encodeThreads);

// Configures a camera (kind 0: a the camera's adaptation, its encoder set to e) or a share
// (kind 2: a unused) encoder: threads, layer preset 2, the share's standby cleared; for the
// camera the encode rate, VEZO and its operating mode, low-rate HD, the threshold, the
// downsampling limits and the frame-rate preference, then with more than 50000 crop pixels
// KemAppVideoOnPaceInfo as VEZO's callback (data a) and VEZO's maximum input. Logged.
void ConfigureVideoEncoder(const KemAppVideoEncoderSettings* s, KemAppVideoAdaptation* a,
                           KemH264SvcEncoderPlugIn* e, uint32_t kind, uint32_t cropPixels);

// VEZO's callback (data: the camera's KemAppVideoAdaptation), on the encoder thread with the
// encoder's locks held: the resolution and rate suggestions move the bandwidth ratio and
// half rate under the owner's lock (taken only if it is free at once, else they wait for the
// camera's thread: the owner may be waiting for the encoder), the operating mode goes to the
// encoder (which applies it after the update), and the base layer's bit-rate limit waits for
// the camera's thread (writing the encoder's configuration needs locks taken before these).
void KemAppVideoOnPaceInfo(void* adaptation, const KemPaceInfo* info);

// Pushes a size and rate the adaptation left pending to the encoder's VEZO maximum input; call
// without the owner's lock. False when nothing was pending or there is no encoder.
bool KemAppVideoPushEncoderInput(KemAppVideoAdaptation* a);
// Leaves a size and rate for the next KemAppVideoPushEncoderInput (under a's lock).
void KemAppVideoSetPendingInput(KemAppVideoAdaptation* a, uint32_t width, uint32_t height, uint32_t rate);

// A suggestion VEZO made while the owner's lock was busy, applied under that lock, and a base
// layer limit it asked for, written to the encoder (rate shaping does both on the camera's
// thread). False when none waited.
bool KemAppVideoApplyPendingPace(KemAppVideoAdaptation* a);

// True when the captured frame about to be counted is one the encode period converts.
bool KemAppVideoIsEncodeFrame(const KemAppVideoAdaptation* a);
// After every captured frame, on the camera's thread (without the owner's lock: it writes
// single words): counts the frame; once a second (with a camera running and a call attached)
// averages the video send bandwidth A = (9A + max(0, available - audio)) / 10; every
// 2 x capture rate frames re-derives the encode and preview periods from the measured capture
// rate; then applies a VEZO suggestion that waited.
void KemAppVideoRateShape(KemAppVideoAdaptation* a, KemTime now, uint32_t measuredCaptureRate);
