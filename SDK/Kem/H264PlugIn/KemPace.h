// KemPace (VEZO): the encoder plug-in's layer selection. From the limits a conference server
// sends for the source (resolution, frame rate, pixel rate and bandwidth ranges), the target
// bit rate of rate adaptation and graceful degradation's events it recommends which
// resolution, frame rate and operating mode the sending application should use, and tells the
// application through its callback.
//
// It keeps up to 3 resolution points x up to 2 frame-rate points, nine thresholds per point,
// and flips a threshold's state only when the compared value stayed on one side of it for
// most of a 20-second window. Nothing is evaluated before both the server parameters and the
// encoder parameters are known; after that KemPaceUpdate evaluates at most every 5 s.
//
// One KemPace is embedded in each encoder plug-in. Every operation takes the object's lock,
// which is recursive: the application callback runs with it held and may call back in (an
// operating mode applied from inside the callback reaches KemPaceSetEncoderParams). Time
// comes from the KemClock given at construction (a virtual one in tests).
#pragma once

#include <cstdint>

#include "Os/KemClock.h"
#include "Os/KemMutex.h"
#include "Os/KemOsTypes.h"

#define KEM_PACE_MAX_RES_POINTS 3
#define KEM_PACE_MAX_FPS_POINTS 2
#define KEM_PACE_NUM_THRESHOLDS 9

// The log category "KemH264SvcPace".
int KemPaceGetLogCategory();

// An operating mode: complexity, rate, scalability, each 0 Low, 1 Med, 2 High (the encoder
// configuration's operating-mode record has the same three words).
struct KemPaceOperatingMode
{
    uint32_t complexity;
    uint32_t rate;
    uint32_t scalability;
};

// The recommendation handed to the application.
struct KemPaceInfo
{
    uint8_t resolutionChange;
    uint8_t frameRateChange;
    uint8_t bitrateRangeChange;
    uint8_t operatingModeChange;
    uint32_t width; // recommended
    uint32_t height;
    uint32_t frameRate;
    KemPaceOperatingMode mode;
    uint32_t minBitrate; // bps
    uint32_t maxBitrate; // bps; always 0
    uint32_t inputWidth; // current input
    uint32_t inputHeight;
};

// Called on the thread of KemPaceUpdate with the lock held.
typedef void (*KemPaceCallback)(void* userData, const KemPaceInfo* info);

// One resolution point and its frame-rate points j.
struct KemPaceResolutionPoint
{
    uint32_t width; // even
    uint32_t height;
    uint32_t fps[KEM_PACE_MAX_FPS_POINTS];
    uint32_t layers[KEM_PACE_MAX_FPS_POINTS];    // chosen by the last evaluation, 0 = not allowed
    uint32_t maxLayers[KEM_PACE_MAX_FPS_POINTS]; // what the resolution allows
    KemPaceOperatingMode mode[KEM_PACE_MAX_FPS_POINTS];
    uint32_t threshold[KEM_PACE_MAX_FPS_POINTS][KEM_PACE_NUM_THRESHOLDS];
    uint8_t state[KEM_PACE_MAX_FPS_POINTS][KEM_PACE_NUM_THRESHOLDS]; // 1 = the value is over
    int64_t overTime[KEM_PACE_MAX_FPS_POINTS][KEM_PACE_NUM_THRESHOLDS]; // ns since the last evaluation
    uint32_t fpsIndex;
};

struct KemPace
{
    // Server limits as last stored; "valid" means neither 0 nor all bits set.
    uint32_t resMinWidth, resMinHeight, resMaxWidth, resMaxHeight;
    uint32_t frMin, frMax, prMin, prMax, bwMin, bwMax;
    uint8_t resMinValid, resMaxValid, frMinValid, frMaxValid, prMinValid, prMaxValid, bwMinValid, bwMaxValid;
    uint8_t serverParamsReceived;
    uint32_t lastServerParams[10]; // the values of the last call as given, to recognise a repeat

    uint32_t numResPoints; // 3, or 1 in single-resolution mode
    uint32_t numFpsPoints; // at most 2; 0 is evaluated as 1
    KemPaceResolutionPoint points[KEM_PACE_MAX_RES_POINTS];
    uint32_t currentPoint;
    uint32_t minOpIdx; // smallest point graceful degradation still allows

    // The encoder as last reported.
    uint32_t encWidth, encHeight, encFrameRate, encNumLayers;
    KemPaceOperatingMode encMode;
    uint8_t encoderParamsKnown;
    uint8_t statistics;

    uint32_t maxWidth, maxHeight, maxFrameRate;
    uint8_t maxInputKnown;

    uint32_t threshLevel;
    uint32_t requestedThreshLevel;
    uint32_t targetBitrate; // bps; all bits set until the first one
    uint32_t hystBwMin;     // the BWmin last fed to the hysteresis

    KemTime lastEvaluation[KEM_PACE_NUM_THRESHOLDS]; // 0 = never
    KemTime lastSample[KEM_PACE_NUM_THRESHOLDS];
    KemTime lastResponse;

    uint8_t enabled;
    uint8_t singleResolution;
    uint8_t layerCountOverride;
    uint8_t lowBitrate; // the low-bit-rate flag of the point last chosen

    KemPaceCallback callback;
    void* userData;
    KemPaceInfo info;

    KemClock clock;
    KemMutex lock;
};

// Disabled, target bit rate all bits set, 3 resolution and 2 frame-rate points, every state
// armed. clock null: the monotonic clock. Null when the lock cannot be made.
KemPace* KemPaceConstruct(KemPace* pace, const KemClock* clock);
void KemPaceDestruct(KemPace* pace);

// Server limits; a repeat of the last call's values does nothing and logs nothing.
void KemPaceSetServerParams(KemPace* pace, uint32_t resMinWidth, uint32_t resMinHeight, uint32_t resMaxWidth,
                            uint32_t resMaxHeight, uint32_t frMin, uint32_t frMax, uint32_t prMin, uint32_t prMax,
                            uint32_t bwMin, uint32_t bwMax);
// The application's maximum input; builds the operating points (full, three quarters, half).
void KemPaceSetMaxInputParams(KemPace* pace, uint32_t width, uint32_t height, uint32_t frameRate);
// What the encoder is configured for; mode may be null. 0 while disabled (the values are
// stored all the same), else 1.
int KemPaceSetEncoderParams(KemPace* pace, uint32_t width, uint32_t height, uint32_t frameRate, uint32_t numLayers,
                            const KemPaceOperatingMode* mode, bool resetHysteresis);
// New target bit rate (bps) from rate adaptation; always false.
bool KemPaceEncoderParamsUpdateTargetBitrate(KemPace* pace, uint32_t bps);
// Recomputes the thresholds for another level (0, 1 or 2).
void KemPaceEncoderParamsUpdateThreshLevel(KemPace* pace, uint32_t level);
// The level the application asks for; the response reads it.
void KemPaceSetRequestedThreshLevel(KemPace* pace, uint32_t level);
// Values of 3 and more become 2.
void KemPaceSetMaxNumberOfFrameRatePoints(KemPace* pace, uint32_t count);
// Graceful degradation's event: 1 downsample, 2 upsample; the per-layer values are not used.
void KemPaceSetGdParams(KemPace* pace, uint32_t kind, const uint32_t* values1, const uint32_t* values2);
// After every coded picture: evaluates when more than 5 s passed since the last evaluation,
// then hands a changed recommendation to the callback.
void KemPaceUpdate(KemPace* pace, const uint32_t* layerBitrates, uint32_t numLayers);
// The evaluation; the caller holds the lock.
void KemPaceServerResponse(KemPace* pace);
// Clears every evaluation time and over-time.
void KemPaceEncodeParamsResetHisteresis(KemPace* pace);

// Plain setters and getters under the lock. Enabling a disabled object resets the hysteresis
// and re-arms the states.
void KemPaceSetEnabled(KemPace* pace, bool enabled);
void KemPaceSetSingleResolutionMode(KemPace* pace, bool single);
void KemPaceSetLayerCountOverride(KemPace* pace, bool on);
void KemPaceSetCallback(KemPace* pace, KemPaceCallback callback, void* userData);
void KemPaceSetStatistics(KemPace* pace, bool received);
void KemPaceSetMeasuredFrameRate(KemPace* pace, uint32_t frameRate);
// A copy of the recommendation.
void KemPaceGetInfo(KemPace* pace, KemPaceInfo* info);
// Time of the last evaluation, 0 before the first.
KemTime KemPaceGetLastResponseTime(KemPace* pace);
