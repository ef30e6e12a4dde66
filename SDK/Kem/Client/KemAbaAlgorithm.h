// KemAbaAlgorithm: one direction's state of the adaptive bandwidth estimator and the pure
// calculation that turns one measurement (receive rate, smoothed delay and arrival
// differences, loss-event rate) into the rate to use next. The receiving end runs it to
// decide the rate it reports back; the sending end runs it on each report it receives.
// No lock: the ABA record (KemAba) that embeds two of these holds its lock around every call.
// Rate arithmetic is done in 64 bits and every rate handed out stays within 32 bits, so
// rates above 36 Mbit/s do not wrap.
#pragma once

#include <cstdint>

#include "Os/KemOsTypes.h"

struct KemAbaAlgorithm
{
    uint32_t sampleCount;        // calculations since construction or reset
    KemTime lastChangeTime;      // last calculation that returned "changed"
    uint8_t lastWasIncrease;     // the last reported decision came from the no-congestion branch
    KemTime congestionThreshold; // ns; a delay difference above it is congestion
    KemTime increaseCeiling;     // ns; without congestion, at or above it holds the rate
    KemTime decreaseFloor;       // ns; at or below its negative holds the rate
    int64_t longTermAverage;     // bps, smoothed measured rate
    uint32_t probePercent;       // growth in percent while probing
    uint8_t probing;             // 1 probing above the long-term average, 0 recovering towards it
    KemTime lastDelayDifference; // ns
    KemTime lastSampleTime;
};

// The initial values (thresholds of level 0); returns the state. Never fails.
KemAbaAlgorithm* KemAbaAlgorithmConstruct(KemAbaAlgorithm* state);
// Zeroes the counters.
void KemAbaAlgorithmDestruct(KemAbaAlgorithm* state);
// Back to the initial values except the three thresholds, so a reset keeps the level the
// application chose.
void KemAbaAlgorithmReset(KemAbaAlgorithm* state);
// Thresholds by sensitivity level (congestion / increase ceiling / decrease floor):
// 0 → 20/10/10 ms, 2 → 80/40/80 ms, any other → 50/25/50 ms.
void KemAbaAlgorithmSetThresholdLevel(KemAbaAlgorithm* state, int level);

// The same operations under the names the media session's set-up code uses; each returns
// the state. Init: every field to its initial value. Clear: zeroes the running counters,
// keeping the thresholds and the probe percentage. StateInit: a reset that keeps the
// thresholds. SetDdtThresholds: the thresholds by level, as KemAbaAlgorithmSetThresholdLevel.
KemAbaAlgorithm* KemAbaParametersInit(KemAbaAlgorithm* state);
KemAbaAlgorithm* KemAbaParametersClear(KemAbaAlgorithm* state);
KemAbaAlgorithm* KemAbaStateInit(KemAbaAlgorithm* state);
KemAbaAlgorithm* KemAbaSetDdtThresholds(KemAbaAlgorithm* state, int level);

// One measurement. measuredRate: rate measured by the stream's receiver; oldRate: the rate in
// force; name: connection name for the log; role: "sender" on the sending end, null or ""
// on the receiving end (its lines then go to DEBUG); holdDelay is not used; delayDifference
// and arrivalDifference in ns; lossRate: loss-event rate as value / 2^32.
// True when *newRate is the new rate in force; false when the rate stays (*newRate untouched).
bool KemAbaAlgorithmCalculateBandwidth(KemAbaAlgorithm* state, uint32_t measuredRate, uint32_t oldRate,
                                       const char* name, uint32_t* newRate, const char* role, KemTime now,
                                       uint32_t holdDelay, KemTime delayDifference, KemTime arrivalDifference,
                                       uint32_t lossRate);

// The category "KemAba" that the estimator logs in.
int KemAbaGetLogCategory();
