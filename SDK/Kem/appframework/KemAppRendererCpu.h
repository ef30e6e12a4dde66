// The renderer's CPU and receive-bandwidth adaptation. A ladder of reductions (decode frame
// rate, decode resolution, decoded stream count, and through the application the encode frame
// rate and resolution) is climbed one step per evaluation while the smoothed CPU load stays
// high, and undone in reverse, one step per evaluation, once it has stayed low. The cuts it
// accumulates are applied to the show requests as the last step of every allocation. The
// records here are embedded in the renderer and guarded by its resource lock.
#pragma once

#include <cstdint>

#include "appframework/KemAppRendererAllocation.h"

// The record handed to the application's resource callback: fifteen 32-bit words.
struct KemAppRendererCpuRecord
{
    uint32_t state;
    uint32_t step;
    uint32_t reserved[2];
    uint32_t cuts[10];
    uint32_t action;
};
static_assert(sizeof(KemAppRendererCpuRecord) == 15 * 4, "fifteen words");

// Actions of the record. For 1-6 the callback returns the action when the application takes it.
enum : uint32_t
{
    KemAppRendererActionHalveEncodeFps = 1,
    KemAppRendererActionEncodeResolutionThreeFourth = 2,
    KemAppRendererActionEncodeResolutionHalf = 3,
    KemAppRendererActionRestoreEncodeFps = 4,
    KemAppRendererActionRestoreEncodeResolutionFull = 5,
    KemAppRendererActionRestoreEncodeResolutionThreeFourth = 6,
    KemAppRendererActionDecodeStreamsChanged = 7,
    KemAppRendererActionDecodeCutChanged = 8,
    // Every reduction is undone (the ladder is back at rest); the application clears what it
    // raised for them.
    KemAppRendererActionReductionsUndone = 9,
};

// Indices of the cuts, in the record's order.
enum KemAppRendererCut : uint32_t
{
    KemAppRendererCutFps30,
    KemAppRendererCutFps15,
    KemAppRendererCutFps7,
    KemAppRendererCutResolutionThreeFourth,
    KemAppRendererCutResolutionHalf,
    KemAppRendererCutStreamsToFour,
    KemAppRendererCutEncodeFps,
    KemAppRendererCutStreamsToOne,
    KemAppRendererCutEncodeThreeFourth,
    KemAppRendererCutEncodeHalf,
};

enum : uint32_t
{
    KemAppRendererCpuStateNormal = 1,
    KemAppRendererCpuStateHigh = 2,
    KemAppRendererCpuStateLow = 3,
    KemAppRendererCpuStateOptimal = 4,
};

struct KemAppRendererLadder
{
    // Configuration.
    uint32_t highDualCore = 85;
    uint32_t highQuadCore = 90;
    uint32_t cpuScoreThreshold = 10000;
    uint32_t periodSeconds = 5;
    uint32_t consecutiveReadings = 2;
    uint32_t cores = 2;
    uint32_t cpuScore = 0;
    // State.
    uint32_t averageCpu = 0;
    uint32_t high = 85, low = 75;
    uint32_t state = KemAppRendererCpuStateNormal;
    uint32_t highCount = 0, lowCount = 0, veryLowCount = 0;
    uint32_t step = 1;
    uint32_t cuts[10] = {};
    bool allDoneLogged = false;
    // The application's resource callback; none makes every encode step fail.
    uint32_t (*resourceCallback)(void* context, const KemAppRendererCpuRecord* record) = nullptr;
    void* callbackContext = nullptr;
};

// Recomputes the active thresholds from the cores, the score and the configuration; `initial`
// selects the construction-time log lines. Returns the active high threshold.
uint32_t KemAppRendererLadderSetThresholds(KemAppRendererLadder* ladder, bool initial);
// Folds one machine CPU sample (percent) into the smoothed average.
void KemAppRendererLadderUpdateCpuUsage(KemAppRendererLadder* ladder, uint32_t percent);
// One evaluation. `lastSent` are the last requests sent for the n dynamic windows. True when
// anything changed.
bool KemAppRendererLadderApply(KemAppRendererLadder* ladder, uint32_t n, const KemAppRendererShowSent* lastSent,
                               uint32_t userMaxParticipants);
// Back to rest (construction, end of a call).
void KemAppRendererLadderReset(KemAppRendererLadder* ladder);
// Applies the ladder's cuts to the first n show requests; `highDecodeRateAllowed` raises the
// very-low-load frame rate to 60.
void KemAppRendererLadderApplyCuts(const KemAppRendererLadder* ladder, KemShowParameters* requests, uint32_t n,
                                   bool highDecodeRateAllowed);
// How many fewer participants to ask the router to select, at most the user maximum.
uint32_t KemAppRendererLadderSelectionCut(const KemAppRendererLadder* ladder, uint32_t userMaxParticipants);

// The smoothed receive bandwidth (bit/s) from the media session's estimates.
struct KemAppRendererBandwidthAverage
{
    uint32_t averageBps = KemAppRendererUnlimitedBandwidth;
    uint32_t lastRequestBps = 0; // the bandwidth at the last show request sent
    bool firstEstimateTaken = false;
};
// Folds one estimate (bit/s; 100,000,000 = unlimited) in; true when the average moved.
bool KemAppRendererBandwidthAverageUpdate(KemAppRendererBandwidthAverage* avg, uint32_t estimateBps);

// The probing target (bit/s) for a new camera source, or 0 when no probe is due. The pixel
// rates are the renderer's; the bandwidth pixel rate is ten times the average bandwidth.
struct KemAppRendererProbeInput
{
    uint32_t audioReceiveRateBps = 0;
    uint32_t bandwidthPixelRate = 0;
    uint32_t decodeLimit = 0;
    uint32_t viewableCount = 0;
    uint32_t userPixelRate = 0;
    uint32_t cpuPixelRate = 0;
    uint32_t userMaxParticipants = 16;
    uint32_t remoteParticipants = 0;
    uint32_t dynamicWindowsRequested = 0;
    uint32_t userBandwidthBps = 0;
};
uint32_t KemAppRendererBandwidthProbeTarget(const KemAppRendererProbeInput& in);
