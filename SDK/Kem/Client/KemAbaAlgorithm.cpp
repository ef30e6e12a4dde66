/*
 * Turns one measurement after another into a decision to cut, raise or keep a rate. Each call
 * first folds the measured rate into a long-term average, then sorts the delay difference into
 * bands: above the congestion threshold the rate is cut, in a band around zero it may grow, and
 * elsewhere it stays. The average, the time of the last change and its direction carry over to the
 * next call, so the calls on one state must come one at a time and in time order.
 */
#include "Client/KemAbaAlgorithm.h"

#include <algorithm>

#include "Os/KemLog.h"

KEM_LOG_CATEGORY(KemAbaGetLogCategory, "KemAba", "Adaptive bandwidth estimation")

namespace
{
// 20 s is the time constant of the long-term average, and 4096 is the largest divisor it uses.
constexpr KemTime kMinElapsed = 4882812;       // 20 s / 4096
constexpr KemTime kHold = 500000000;           // between a decrease and the next change
constexpr KemTime kMaxArrival = 1000000000;    // arrival differences above 1 s count as 1 s
constexpr int64_t kMinAverage = 250000;
constexpr int64_t kMinCut = 50000;

uint32_t Clamp32(int64_t v)
{
    return v < 0 ? 0u : v > (int64_t)UINT32_MAX ? UINT32_MAX : (uint32_t)v;
}

// Leaves the thresholds untouched, so a fresh state is usable only after the constructor has set
// them as well. With lastChangeTime at 0, the first change has to wait until the clock is past
// kHold.
void Initial(KemAbaAlgorithm* s)
{
    s->sampleCount = 0;
    s->lastChangeTime = 0;
    s->lastWasIncrease = 0;
    s->longTermAverage = 0;
    s->probePercent = 110;
    s->probing = 1;
    s->lastDelayDifference = 0;
    s->lastSampleTime = 0;
}
} // namespace

KemAbaAlgorithm* KemAbaAlgorithmConstruct(KemAbaAlgorithm* s)
{
    Initial(s);
    KemAbaAlgorithmSetThresholdLevel(s, 0);
    return s;
}

void KemAbaAlgorithmDestruct(KemAbaAlgorithm* s)
{
    s->sampleCount = 0;
    s->lastChangeTime = 0;
    s->longTermAverage = 0;
    s->lastDelayDifference = 0;
    s->lastSampleTime = 0;
}

void KemAbaAlgorithmReset(KemAbaAlgorithm* s)
{
    Initial(s);
}

// The gap between increaseCeiling and congestionThreshold is a dead band that keeps the rate from
// swinging: at level 0, a delay difference of 15 ms neither raises nor cuts it.
void KemAbaAlgorithmSetThresholdLevel(KemAbaAlgorithm* s, int level)
{
    if (level == 0)
    {
        s->congestionThreshold = 20000000;
        s->increaseCeiling = 10000000;
        s->decreaseFloor = 10000000;
    }
    else if (level == 2)
    {
        s->congestionThreshold = 80000000;
        s->increaseCeiling = 40000000;
        s->decreaseFloor = 80000000;
    }
    else
    {
        s->congestionThreshold = 50000000;
        s->increaseCeiling = 25000000;
        s->decreaseFloor = 50000000;
    }
}

KemAbaAlgorithm* KemAbaParametersInit(KemAbaAlgorithm* s)
{
    return KemAbaAlgorithmConstruct(s);
}

KemAbaAlgorithm* KemAbaParametersClear(KemAbaAlgorithm* s)
{
    KemAbaAlgorithmDestruct(s);
    return s;
}

KemAbaAlgorithm* KemAbaStateInit(KemAbaAlgorithm* s)
{
    KemAbaAlgorithmReset(s);
    return s;
}

KemAbaAlgorithm* KemAbaSetDdtThresholds(KemAbaAlgorithm* s, int level)
{
    KemAbaAlgorithmSetThresholdLevel(s, level);
    return s;
}

// The sample count, average and last sample time are updated before any return, so a false result
// still changes the state. lossRate appears only in the log lines and has no influence on the
// rate.
bool KemAbaAlgorithmCalculateBandwidth(KemAbaAlgorithm* s, uint32_t measuredRate, uint32_t oldRate, const char* name,
                                       uint32_t* newRate, const char* role, KemTime now, uint32_t /*holdDelay*/,
                                       KemTime delayDifference, KemTime arrivalDifference, uint32_t lossRate)
{
    const KemLogLevel level = role && *role ? KemLogLevelInfo : KemLogLevelDebug;
    const char* nameText = name ? name : "";
    const char* roleText = role ? role : "";
    const int64_t measured = measuredRate;
    const int64_t old = oldRate;

    KemTime elapsed = now - s->lastSampleTime;
    // A clock that stood still or ran backwards would otherwise give a zero or negative divisor
    // below.
    if (elapsed <= 0)
        elapsed = kMinElapsed;

    const uint32_t lossMillionths = (uint32_t)(((uint64_t)lossRate * 1000000u) >> 32);
    const uint32_t lossWhole = lossMillionths == 1000000u ? 1u : 0u;
    const uint32_t lossFraction = lossMillionths == 1000000u ? 0u : lossMillionths;

    s->sampleCount += 1;
    // The average starts at 0, so halving the distance on each of the first nine samples brings it
    // close to the measured rate quickly; the slow filter would take many seconds.
    if (s->sampleCount < 10)
    {
        s->longTermAverage = (s->longTermAverage + measured) >> 1;
    }
    else
    {
        // Weights the sample by the time it covers: 500 ms since the last one gives n = 40, so the
        // average moves 1/40 of the way to r. The lower bound of 2 keeps half of the old average
        // even after a long pause.
        const int64_t n = elapsed < kMinElapsed ? 4096 : std::max<int64_t>(20000000000LL / elapsed, 2);
        int64_t r = measured;
        // After an increase, the sample counts with at most the rate in force, so a short burst
        // above it does not lift the average.
        if (s->lastWasIncrease)
            r = std::min(old, measured * 120 / 100);
        s->longTermAverage = ((n - 1) * s->longTermAverage + n / 2 + r) / n;
    }
    s->longTermAverage = std::max<int64_t>(s->longTermAverage, kMinAverage);

    s->lastDelayDifference = delayDifference;
    s->lastSampleTime = now;

    if (arrivalDifference > kMaxArrival)
        arrivalDifference = kMaxArrival;

    if (delayDifference > s->congestionThreshold)
    {
        if (arrivalDifference == 0)
        {
            KEM_LOG_ERROR(KemAbaGetLogCategory(),
                          "average_arrival_difference is zero!!! Error in the ABA feedback message.");
            arrivalDifference = kMaxArrival;
        }
        // A whole arrival difference or more of delay is past the clamp already; the split keeps
        // the product in range. A negative arrival difference is no measurement: smallest cut.
        int64_t cut = 5;
        // A delay difference of 30 ms over an arrival difference of 200 ms gives 30 * 110 / 200 =
        // 16 percent.
        if (arrivalDifference > 0)
            cut = delayDifference / arrivalDifference >= 1 ? 25 : delayDifference * 110 / arrivalDifference;
        cut = std::min<int64_t>(std::max<int64_t>(cut, 5), 25);
        // Cutting from the smaller rate makes the cut effective even when the sender was not using
        // its full allowance: measured 1,000,000 and old 1,200,000 with a cut of 16 give 840,000.
        const int64_t base = std::min(measured, old);
        const int64_t rate = std::max(base - base * cut / 100, kMinCut);
        // Only a second decrease has to wait; a cut straight after an increase goes through at
        // once.
        if (now - s->lastChangeTime <= kHold && !s->lastWasIncrease)
            return false;
        KEM_LOG(level, KemAbaGetLogCategory(),
                "[%s %s%s]: Congestion : sample %u, avgDD %d ms, measured BW %u bps, old BW %u bps, loss rate "
                "%u.%06u: new BW %u bps, bw lowered by %d percent",
                nameText, roleText, "", s->sampleCount, (int)(delayDifference / 1000000), measuredRate, oldRate,
                lossWhole, lossFraction, Clamp32(rate), (int)cut);
        *newRate = Clamp32(rate);
        s->lastChangeTime = now;
        s->lastWasIncrease = 0;
        return true;
    }

    if (delayDifference >= s->increaseCeiling)
        return false;
    if (delayDifference <= -s->decreaseFloor)
        return false;
    const int64_t top = std::max(measured, old);
    // Done before the hold check, so a high measured rate is remembered even when no increase is
    // allowed yet.
    s->longTermAverage = std::max(s->longTermAverage, measured);
    const KemTime sinceChange = now - s->lastChangeTime;
    if (sinceChange < 0 || sinceChange <= kHold)
        return false;
    // The 10,000 bps margin makes a rate just below the average count as having reached it.
    s->probing = old + 10000 >= s->longTermAverage ? 1 : 0;
    int64_t g;
    if (s->probing)
    {
        const int64_t x = std::min(measured * s->probePercent / 100, old * s->probePercent / 100);
        // Growth is at least 10,000 bps and at most 200,000 bps per step, but never beyond 120
        // percent of the measured rate unless old is already higher. With measured and old both
        // 1,000,000 the result is 1,100,000; with old 2,000,000 and measured 1,000,000 it stays at
        // 2,000,000, because unused bandwidth proves nothing.
        g = std::min(old + 200000, std::max(x, top + 10000));
        g = std::min(g, std::max((measured * 120 + 50) / 100, old));
    }
    else
    {
        // Closes a quarter of the gap: old and measured 1,000,000 with an average of 2,000,000
        // give 1,250,000.
        g = old + (s->longTermAverage - old) / 4;
        g = std::max(g, top + 10000);
    }
    const uint32_t result = Clamp32(g);
    if (result != oldRate)
        KEM_LOG(level, KemAbaGetLogCategory(),
                "[%s %s%s]: No congestion : sample %u, avgDD %d ms, measured BW %u bps, old BW %u bps, loss rate "
                "%u.%06u: new BW %u bps, avgLongTermBandwidth %d bps, %s ",
                nameText, roleText, "", s->sampleCount, (int)(delayDifference / 1000000), measuredRate, oldRate,
                lossWhole, lossFraction, result, (int)std::min<int64_t>(s->longTermAverage, INT32_MAX),
                s->probing ? "probing" : "recovery");
    *newRate = result;
    // Set even when the result equals oldRate, so an unchanged rate also restarts the hold time
    // and counts as an increase.
    s->lastChangeTime = now;
    s->lastWasIncrease = 1;
    return true;
}
