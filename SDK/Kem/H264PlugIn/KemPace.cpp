/*
 * Turns server limits, the encoder's parameters and the target bit rate into a recommended
 * resolution, frame rate and operating mode. Setters feed values into a hysteresis that turns the
 * time spent above per-point thresholds into 0/1 states. KemPaceUpdate refreshes those inputs,
 * lets KemPaceServerResponse search the points with the states, and hands pending change flags to
 * the callback. Nothing is evaluated until VEZO is enabled and both server and encoder parameters
 * have arrived. The state lives in KemPace under one lock, which is taken again by nested calls
 * and so has to be recursive.
 */
#include "H264PlugIn/KemPace.h"

#include <cstring>

#include "H264/encoder/KemH264BitrateModel.h"
#include "Os/KemLog.h"

KEM_LOG_CATEGORY(KemPaceGetLogCategory, "KemH264SvcPace", "VEZO for H264 SVC encoder")

namespace
{

const KemTime kWindow = 20 * KEM_TIME_NS_PER_S;
const KemTime kOverTime = 18 * KEM_TIME_NS_PER_S;
const KemTime kUnderTime = 10 * KEM_TIME_NS_PER_S;
// Shortest time between two evaluations; KemPaceUpdate still delivers flags left pending in
// between.
const KemTime kResponseInterval = 5 * KEM_TIME_NS_PER_S;
// Doubles as the "not given" mark of the limits and as the ceiling at which Clamp32 saturates.
const uint32_t kInvalid = 0xFFFFFFFFu;

// Indexed like kThresholdNames. These states rule until a first window completes: 1 at index 5
// lets every point be considered, 1 at index 6 keeps the low-bit-rate mode off, and 1 at indexes 2
// and 3 keeps the bandwidth class at 0.
const uint8_t kInitialStates[KEM_PACE_NUM_THRESHOLDS] = {1, 0, 1, 1, 0, 1, 1, 1, 1};

const char* const kThresholdNames[KEM_PACE_NUM_THRESHOLDS] = {
    "PrMinToAllow1SL",
    "PrMinToForce3SL",
    "BwMinToForceAtLeast2SL",
    "BwMinToForce3SL",
    "BwMinToAllowLowBitrateMode",
    "TargetBitrateMaxInBpsForResolutionChange",
    "TargetBitrateMaxInBpsForLowBitrateMode",
    "TargetbitrateMinInBpsToAllow2SL",
    "TargetbitrateMinInBpsToAllow3SL",
};

// Spatial layers of a point by pixel-rate class d, target class g and bandwidth class f.
const uint8_t kLayerTable[3][3][3] = {
    {{1, 0, 0}, {2, 2, 0}, {2, 2, 3}},
    {{0, 0, 0}, {2, 2, 0}, {2, 2, 3}},
    {{0, 0, 0}, {0, 0, 0}, {3, 3, 3}},
};

// The recommended mode by spatial layers (1..3), normal and low bit rate.
const KemPaceOperatingMode kModes[3][2] = {
    {{2, 1, 0}, {2, 0, 0}},
    {{2, 2, 1}, {2, 0, 2}},
    {{2, 2, 2}, {2, 0, 2}},
};

const KemPaceOperatingMode kMedMode = {1, 1, 1};

#define PACE_LOG(...) KEM_LOG_INFO(KemPaceGetLogCategory(), __VA_ARGS__)

const char* ThresholdName(uint32_t k)
{
    return k < KEM_PACE_NUM_THRESHOLDS ? kThresholdNames[k] : "error";
}

// Zero counts as not given, just like all bits set, so a limit of zero cannot be expressed.
bool Valid(uint32_t v)
{
    return v != 0 && v != kInvalid;
}

KemTime Now(const KemPace* pace)
{
    return KemClockNow(&pace->clock);
}

// Frame-rate points the evaluation walks: at least one.
uint32_t FpsPoints(const KemPace* pace)
{
    return pace->numFpsPoints == 0 ? 1 : pace->numFpsPoints;
}

// Saturates instead of wrapping, so an oversized product stays a very high threshold rather than
// turning into a small one.
uint32_t Clamp32(uint64_t v)
{
    return v > kInvalid ? kInvalid : (uint32_t)v;
}

// The nominal model for one spatial layer in kbps, never below 50.
uint64_t Nominal(uint32_t w, uint32_t h, uint32_t f)
{
    uint32_t m = KemH264BitrateModelNominal(w, h, f, 1);
    return m < 50 ? 50 : m;
}

uint64_t AtLeast50k(uint64_t v)
{
    return v < 50000 ? 50000 : v;
}

// Threshold k of a point of w x h at f pictures per second at the given level.
uint32_t ThresholdValue(uint32_t k, uint32_t w, uint32_t h, uint32_t f, uint32_t level)
{
    // Widened before multiplying, because width x height x rate can exceed 32 bits.
    uint64_t pixelRate = (uint64_t)w * h * f;
    switch (k)
    {
    case 0:
        // Half the point's pixel rate: 1280x720 at 30 gives 27,648,000, so the threshold is
        // 13,824,000.
        return Clamp32(pixelRate / 2);
    case 1:
        // The one threshold that depends on the level. For 1280x720 at 30, level 0 gives
        // 1,728,000, level 1 gives 3,456,000 and level 2 gives 6,912,000, so a higher level puts
        // more PRmin values below it.
        return Clamp32(pixelRate >> (level == 1 ? 3 : level == 2 ? 2 : 4));
    case 2:
        return Clamp32(Nominal(w, h, f) * 1000);
    case 3:
    case 4:
        // Half the width and height, so these two thresholds compare with the rate of a picture a
        // quarter of the size; the factor 1000 turns kbps into bps.
        return Clamp32(Nominal(w / 2, h / 2, f) * 1000);
    case 5:
        // Cases 5 to 8 are shares of the nominal rate. With a nominal 1000 kbps they are 600,000,
        // 1,000,000, 900,000 and 1,080,000 bps. The floor matters for small points: 50 kbps times
        // 600 would be 30,000 and becomes 50,000.
        return Clamp32(AtLeast50k(Nominal(w, h, f) * 600));
    case 6:
        return Clamp32(AtLeast50k(Nominal(w, h, f) * 1000));
    case 7:
        return Clamp32(AtLeast50k(Nominal(w, h, f) * 900));
    default:
        return Clamp32((AtLeast50k(Nominal(w, h, f) * 900) * 120 + 50) / 100);
    }
}

// Recomputes the thresholds of point (i, j), threshold 4 only when withBwLowRate, logging
// every change; clears the over-times, resets mode and layers.
void ComputeThresholds(KemPace* pace, uint32_t i, uint32_t j, bool withBwLowRate)
{
    KemPaceResolutionPoint* p = &pace->points[i];
    for (uint32_t k = 0; k < KEM_PACE_NUM_THRESHOLDS; ++k)
    {
        if (k == 4 && !withBwLowRate)
            continue;
        uint32_t v = ThresholdValue(k, p->width, p->height, p->fps[j], pace->threshLevel);
        if (v != p->threshold[j][k])
            PACE_LOG("ThreshLevel being updated for op[%u]@%u fps histIdx[%s], %u -> %u", i, p->fps[j], ThresholdName(k),
                     p->threshold[j][k], v);
        p->threshold[j][k] = v;
        p->overTime[j][k] = 0;
    }
    // Clearing the layer record also ends the hold that EvaluatePoint gives a point whose last
    // result was three layers.
    p->mode[j] = kMedMode;
    p->layers[j] = 0;
}

// Covers the points and frame rates currently out of use too, so they start from known states when
// their number grows. It leaves the window start times alone; callers that need fresh windows also
// call ResetHysteresisLocked.
void RearmStates(KemPace* pace)
{
    for (KemPaceResolutionPoint& p : pace->points)
        for (uint32_t j = 0; j < KEM_PACE_MAX_FPS_POINTS; ++j)
        {
            memcpy(p.state[j], kInitialStates, sizeof(kInitialStates));
            memset(p.overTime[j], 0, sizeof(p.overTime[j]));
        }
}

// Accumulates, for thresholds kFirst..kLast, the time the old value spent over each point's
// threshold (or over fixed when non-zero), and at the end of each 20-second window sets the
// state from it: over for more than 18 s gives 1, 10 s or less gives 0, between keeps it.
void UpdateWithHysteresis(KemPace* pace, uint32_t oldValue, uint32_t newValue, uint32_t kFirst, uint32_t kLast,
                          uint32_t fixed, KemTime now)
{
    // An unchanged value inside the window needs no bookkeeping: lastSample stays put, so a later
    // call adds the whole stretch at once. Checking kFirst is enough because the thresholds of one
    // range are always stamped together.
    if (oldValue == newValue && pace->lastEvaluation[kFirst] != 0 && now - pace->lastEvaluation[kFirst] <= kWindow)
        return;
    bool touched = false;
    for (uint32_t k = kFirst; k <= kLast; ++k)
    {
        // A zero start time means no window is open. The first sample only opens one and adds no
        // time, as nothing is known about the period before it.
        if (pace->lastEvaluation[k] == 0)
        {
            touched = true;
            continue;
        }
        bool windowDone = now - pace->lastEvaluation[k] >= kWindow;
        touched = touched || windowDone;
        for (uint32_t i = 0; i < pace->numResPoints; ++i)
        {
            KemPaceResolutionPoint* p = &pace->points[i];
            for (uint32_t j = 0; j < FpsPoints(pace); ++j)
            {
                uint32_t t = fixed ? fixed : p->threshold[j][k];
                // The elapsed time is charged to the old value, which was in force during it; the
                // new value counts from now on. A value equal to the threshold is not over it.
                if (t < oldValue)
                    p->overTime[j][k] += now - pace->lastSample[k];
                if (!windowDone)
                    continue;
                // Calls may come late, so the part beyond 20 s is taken off before judging. If the
                // window closes after 25 s with the value over throughout, 25 - 5 = 20 s gives
                // state 1; with 14 s over, 14 - 5 = 9 s gives 0.
                p->overTime[j][k] -= now - pace->lastEvaluation[k] - kWindow;
                if (p->overTime[j][k] > kOverTime)
                {
                    p->state[j][k] = 1;
                    PACE_LOG("thresh op[%u]@%u fps histIdx[%s], over %u", i, p->fps[j], ThresholdName(k), t);
                }
                else if (p->overTime[j][k] <= kUnderTime)
                {
                    p->state[j][k] = 0;
                    PACE_LOG("thresh op[%u]@%u fps histIdx[%s], under %u", i, p->fps[j], ThresholdName(k), t);
                }
                p->overTime[j][k] = 0;
            }
        }
    }
    // Stamped in a separate pass because the loops above still read the old times for every point.
    // When one threshold of the range opens or closes a window, the whole range starts a new one.
    for (uint32_t k = kFirst; k <= kLast; ++k)
    {
        pace->lastSample[k] = now;
        if (touched)
            pace->lastEvaluation[k] = now;
    }
}

void UpdateMinPixelRate(KemPace* pace, uint32_t prMin)
{
    if (pace->enabled && Valid(prMin))
    {
        PACE_LOG("minPixelRate update %u -> %u", pace->prMin, prMin);
        // Has to run before prMin is overwritten, since the elapsed time belongs to the previous
        // limit. While VEZO is disabled the limit is still stored, but no time is accumulated.
        UpdateWithHysteresis(pace, pace->prMin, prMin, 0, 1, 0, Now(pace));
    }
    pace->prMin = prMin;
    pace->prMinValid = Valid(prMin);
}

// The previous value comes from hystBwMin and not from bwMin, because KemPaceSetServerParams has
// already replaced bwMin when it calls this.
void UpdateBwMin(KemPace* pace, uint32_t bwMin)
{
    if (!pace->enabled || !Valid(bwMin))
        return;
    PACE_LOG("BWmin update %u -> %u", pace->hystBwMin, bwMin);
    KemTime now = Now(pace);
    // Both calls need the same old value and the same time, so hystBwMin is replaced only after
    // the second one.
    UpdateWithHysteresis(pace, pace->hystBwMin, bwMin, 2, 3, 0, now);
    // The low-bit-rate threshold compares BWmin with the target: over while BWmin exceeds it.
    UpdateWithHysteresis(pace, pace->hystBwMin, bwMin, 4, 4, pace->targetBitrate, now);
    pace->hystBwMin = bwMin;
}

bool PointMatchesArea(const KemPaceResolutionPoint* p, uint64_t area)
{
    // Points are ordered from largest to smallest, so the first one that passes is the largest
    // that fits the area.
    return (uint64_t)p->width * p->height <= area;
}

// Evaluates frame-rate point j of resolution point i; returns the spatial layers allowed (0 =
// not allowed) and whether the low-bit-rate mode applies.
uint32_t EvaluatePoint(KemPace* pace, uint32_t i, uint32_t j, bool* lowBitrate)
{
    KemPaceResolutionPoint* p = &pace->points[i];
    const uint8_t* s = p->state[j];
    const uint32_t* t = p->threshold[j];
    uint64_t target = pace->targetBitrate;

    uint32_t d;
    // Class 2 selects the table row that yields three layers or nothing. It is entered as soon as
    // PRmin drops below threshold 1, but a point already at three layers leaves it only when state
    // 1 has become 1, which stops the layer count from flapping. Without a PRmin the class is 1.
    if (!pace->prMinValid)
        d = 1;
    else if (pace->prMin < t[1] || (p->layers[j] == 3 && s[1] == 0))
        d = 2;
    else
        d = s[0] == 1 ? 0 : 1;

    uint32_t f = 0;
    // Needs both a settled state and a high current target. With threshold 3 at 300,000 bps the
    // target must exceed 2,100,000 for class 2; with threshold 2 at 1,000,000 it must exceed
    // 3,000,000 for class 1. The 64-bit factors keep the products from wrapping.
    if (pace->bwMinValid)
    {
        if (s[3] == 0 && target > 7ull * t[3])
            f = 2;
        else if (s[2] == 0 && target > 3ull * t[2])
            f = 1;
    }

    *lowBitrate = false;
    // Bypasses the table, the layer cap and the check of state 5, and always allows the point with
    // one or two layers. As the search starts at the largest permitted point, that resolution is
    // kept while the target is low and layers give way instead.
    if (pace->layerCountOverride && s[6] == 0)
    {
        *lowBitrate = true;
        p->layers[j] = (d != 0 || (pace->bwMinValid && s[4] == 0)) ? 2 : 1;
        return p->layers[j];
    }

    uint32_t g;
    // Low target without pressure from the pixel-rate or bandwidth limits: zeroing both classes
    // selects table entry 0,0,0, which is a single layer.
    if (d == 0 && (!pace->bwMinValid || s[4] == 1) && s[6] == 0)
    {
        *lowBitrate = true;
        g = 0;
        f = 0;
    }
    else
        g = s[8] == 1 ? 2 : s[7] == 1 ? 1 : 0;

    // A point whose target has settled below threshold 5 is passed over, except the last one, so
    // that the smallest resolution in use is always looked at.
    bool considered = s[5] == 1 || i == pace->numResPoints - 1;
    uint32_t layers = 0;
    if (considered)
    {
        layers = kLayerTable[d][g][f];
        // The table knows nothing of the picture size, so its answer is limited here: a small
        // point that gets 3 from the table may come out with 1 or 2.
        if (layers > p->maxLayers[j])
            layers = p->maxLayers[j];
    }
    // A point not allowed keeps 2 in its record.
    p->layers[j] = layers ? layers : 2;
    // The returned 0 and the recorded 2 differ on purpose of use: the search relies on the former,
    // while KemPaceServerResponse reads the record and so falls back to a two-layer mode when no
    // point is allowed.
    return layers;
}

// Chooses the resolution and frame-rate point; false when none is allowed (the smallest
// resolution at the lowest frame rate then stands).
bool FindAllowedLayers(KemPace* pace, bool preferFrameRate, uint32_t* pointOut, uint32_t* fpsOut, bool* lowBitrate)
{
    uint32_t nRes = pace->numResPoints;
    uint32_t nFps = FpsPoints(pace);
    *pointOut = nRes - 1;
    *fpsOut = nFps - 1;
    *lowBitrate = false;
    // Points before minOpIdx are barred by graceful degradation. The limit to the last index keeps
    // at least one point in the search.
    uint32_t start = pace->minOpIdx < nRes - 1 ? pace->minOpIdx : nRes - 1;
    for (uint32_t i = 0; i < start; ++i)
        for (uint32_t j = 0; j < nFps; ++j)
        {
            PACE_LOG("not trying operating point[%u] framerate [%u] of resolution %u x %u", i, j, pace->points[i].width,
                     pace->points[i].height);
            pace->points[i].layers[j] = 0;
        }

    bool haveA = false;
    uint32_t aPoint = 0, aFps = 0, bPoint = 0, bFps = 0;
    bool aLow = false, bLow = false;
    for (uint32_t i = start; i < nRes; ++i)
    {
        bool found = false;
        uint32_t first = 0;
        bool firstLow = false;
        for (uint32_t j = 0; j < nFps; ++j)
        {
            bool low;
            // Every remaining combination is evaluated even after a match, because EvaluatePoint
            // also refreshes the layer record that the next evaluation depends on.
            uint32_t layers = EvaluatePoint(pace, i, j, &low);
            if (layers && !found)
            {
                found = true;
                first = j;
                firstLow = low;
            }
        }
        if (!found)
            continue;
        // Candidate A is the largest allowed resolution, candidate B the one with the highest
        // frame rate, ties going to the larger picture. If point 0 is allowed only at rate index 1
        // and point 1 at index 0, A is point 0 at the lower rate and B is point 1 at the full
        // rate.
        if (!haveA)
        {
            haveA = true;
            aPoint = bPoint = i;
            aFps = bFps = first;
            aLow = bLow = firstLow;
        }
        else if (first < bFps)
        {
            bPoint = i;
            bFps = first;
            bLow = firstLow;
        }
    }
    if (!haveA)
        return false;
    *pointOut = preferFrameRate ? bPoint : aPoint;
    *fpsOut = preferFrameRate ? bFps : aFps;
    *lowBitrate = preferFrameRate ? bLow : aLow;
    return true;
}

void ResetHysteresisLocked(KemPace* pace)
{
    PACE_LOG("VEZO histeresis being reset");
    // A zero time makes the next update open a new window. The 0/1 states survive, so decisions go
    // on unchanged until that window closes.
    memset(pace->lastEvaluation, 0, sizeof(pace->lastEvaluation));
    memset(pace->lastSample, 0, sizeof(pace->lastSample));
    for (KemPaceResolutionPoint& p : pace->points)
        memset(p.overTime, 0, sizeof(p.overTime));
}

void ClampIndexes(KemPace* pace)
{
    if (pace->currentPoint >= pace->numResPoints)
        pace->currentPoint = pace->numResPoints - 1;
    if (pace->minOpIdx >= pace->numResPoints)
        pace->minOpIdx = pace->numResPoints - 1;
    // All points are corrected, not just those in use, so an index is still valid when more points
    // come back.
    for (KemPaceResolutionPoint& p : pace->points)
        if (p.fpsIndex >= FpsPoints(pace))
            p.fpsIndex = 0;
}

} // namespace

KemPace* KemPaceConstruct(KemPace* pace, const KemClock* clock)
{
    if (!pace)
        return nullptr;
    // Leaves VEZO disabled, with every limit marked as not given. It must precede the construction
    // of the lock, which it would otherwise wipe out.
    memset(pace, 0, sizeof(*pace));
    pace->clock = clock ? *clock : *KemClockGetMonotonic();
    // Marks that no target has arrived yet; KemPaceUpdate then leaves the target's hysteresis
    // alone.
    pace->targetBitrate = kInvalid;
    pace->numResPoints = KEM_PACE_MAX_RES_POINTS;
    pace->numFpsPoints = KEM_PACE_MAX_FPS_POINTS;
    pace->encMode = kMedMode;
    pace->info.mode = kMedMode;
    for (KemPaceResolutionPoint& p : pace->points)
        for (KemPaceOperatingMode& m : p.mode)
            m = kMedMode;
    RearmStates(pace);
    if (!KemMutexConstruct(&pace->lock))
        return nullptr;
    return pace;
}

void KemPaceDestruct(KemPace* pace)
{
    if (pace)
        KemMutexDestruct(&pace->lock);
}

void KemPaceEncodeParamsResetHisteresis(KemPace* pace)
{
    KemMutexGuard g(&pace->lock);
    ResetHysteresisLocked(pace);
}

void KemPaceSetServerParams(KemPace* pace, uint32_t resMinWidth, uint32_t resMinHeight, uint32_t resMaxWidth,
                            uint32_t resMaxHeight, uint32_t frMin, uint32_t frMax, uint32_t prMin, uint32_t prMax,
                            uint32_t bwMin, uint32_t bwMax)
{
    KemMutexGuard g(&pace->lock);
    const uint32_t values[10] = {resMinWidth, resMinHeight, resMaxWidth, resMaxHeight, frMin,
                                 frMax,       prMin,        prMax,       bwMin,        bwMax};
    // Repeated identical limits are dropped here; KemPaceUpdate resubmits the stored values
    // itself, so the windows keep moving without new messages.
    if (pace->serverParamsReceived && memcmp(values, pace->lastServerParams, sizeof(values)) == 0)
        return;
    memcpy(pace->lastServerParams, values, sizeof(values));
    PACE_LOG("\nPACE PARAM:\nRESmin = %ux%u  RESmax = %ux%u\nFRmin = %u  FRmax = %u\nPRmin = %u  PRmax = %u\nBWmin = %u  "
             "BWmax = %u\n",
             resMinWidth, resMinHeight, resMaxWidth, resMaxHeight, frMin, frMax, prMin, prMax, bwMin, bwMax);

    // Compared before the fields below are overwritten, otherwise no change would ever be seen.
    if ((Valid(bwMin) && bwMin != pace->bwMin) || (Valid(bwMax) && bwMax != pace->bwMax))
        pace->info.bitrateRangeChange = 1;
    UpdateMinPixelRate(pace, Valid(prMin) ? prMin : kInvalid);

    pace->resMinWidth = resMinWidth;
    pace->resMinHeight = resMinHeight;
    pace->resMinValid = Valid(resMinWidth) && Valid(resMinHeight);
    pace->resMaxWidth = resMaxWidth;
    pace->resMaxHeight = resMaxHeight;
    pace->resMaxValid = Valid(resMaxWidth) && Valid(resMaxHeight);
    pace->frMin = frMin;
    pace->frMinValid = Valid(frMin);
    pace->frMax = frMax;
    pace->frMaxValid = Valid(frMax);
    pace->prMax = prMax;
    pace->prMaxValid = Valid(prMax);
    pace->bwMax = bwMax;
    pace->bwMaxValid = Valid(bwMax);
    pace->bwMinValid = Valid(bwMin);
    // An invalid BWmin clears bwMinValid above but leaves the last good value in place, so its
    // return with the same number is not treated as a change.
    if (Valid(bwMin) && bwMin != pace->bwMin)
    {
        pace->bwMin = bwMin;
        UpdateBwMin(pace, bwMin);
    }
    pace->serverParamsReceived = 1;
}

void KemPaceSetMaxInputParams(KemPace* pace, uint32_t width, uint32_t height, uint32_t frameRate)
{
    KemMutexGuard g(&pace->lock);
    pace->maxWidth = width;
    pace->maxHeight = height;
    pace->maxFrameRate = frameRate;
    PACE_LOG("Max input parameters are being set: widthxheightxfps = %d/%d/%d", (int)width, (int)height, (int)frameRate);

    // Read before the loop replaces the point sizes, for the comparison further down.
    uint32_t oldWidth = pace->points[pace->currentPoint].width;
    uint32_t oldHeight = pace->points[pace->currentPoint].height;
    for (uint32_t i = 0; i < KEM_PACE_MAX_RES_POINTS; ++i)
    {
        KemPaceResolutionPoint* p = &pace->points[i];
        // Points are 4/4, 3/4 and 2/4 of the input, rounded down to even numbers: 1280x720 gives
        // 1280x720, 960x540 and 640x360.
        p->width = (uint32_t)((((uint64_t)(4 - i) * width) >> 2) & ~1ull);
        p->height = (uint32_t)((((uint64_t)(4 - i) * height) >> 2) & ~1ull);
        // Both frame-rate points are kept ready, so a later change of their number finds them.
        p->fps[0] = frameRate;
        // Half the rate, rounded up: 30 gives 15 and 15 gives 8, so a rate of 1 does not become 0.
        p->fps[1] = (uint32_t)(((uint64_t)frameRate + 1) / 2);
        uint64_t area = (uint64_t)p->width * p->height;
        for (uint32_t j = 0; j < KEM_PACE_MAX_FPS_POINTS; ++j)
        {
            ComputeThresholds(pace, i, j, true);
            // Layer cap by area: 640x360 is exactly 230,400 and may have three layers, 320x180 is
            // 57,600 and may have two, anything smaller has one.
            p->maxLayers[j] = area <= 57599 ? 1 : area >= 230400 ? 3 : 2;
        }
    }

    const KemPaceResolutionPoint* full = &pace->points[0];
    // On the first call the old size is zero, so no change is reported and just the input size is
    // filled in.
    if ((oldWidth || oldHeight) && (oldWidth != full->width || oldHeight != full->height))
        pace->info.resolutionChange = 1;
    else
    {
        pace->info.inputWidth = full->width;
        pace->info.inputHeight = full->height;
    }

    // The encoder's place in the list must be found again among the new points. This takes the
    // lock a second time on the same thread; the null mode keeps the known one.
    if (pace->encoderParamsKnown && pace->encWidth && pace->encHeight)
        KemPaceSetEncoderParams(pace, pace->encWidth, pace->encHeight, pace->encFrameRate, pace->encNumLayers, nullptr,
                                true);
    else
        pace->currentPoint = 0;

    pace->maxInputKnown = 1;
    // Times and states gathered against the old thresholds mean nothing for the new ones.
    ResetHysteresisLocked(pace);
    RearmStates(pace);
}

int KemPaceSetEncoderParams(KemPace* pace, uint32_t width, uint32_t height, uint32_t frameRate, uint32_t numLayers,
                            const KemPaceOperatingMode* mode, bool resetHysteresis)
{
    KemMutexGuard g(&pace->lock);
    pace->encFrameRate = frameRate;
    pace->encoderParamsKnown = 1;
    pace->encWidth = width;
    pace->encHeight = height;
    if (mode)
    {
        pace->encMode = *mode;
        pace->info.mode = *mode;
    }
    // While disabled, the size, rate and mode are remembered, but no point is matched and the
    // layer count is not taken over.
    if (!pace->enabled)
        return 0;

    bool matched = false;
    for (uint32_t i = 0; i < pace->numResPoints && !matched; ++i)
    {
        KemPaceResolutionPoint* p = &pace->points[i];
        if (p->width != width || p->height != height)
            continue;
        matched = true;
        pace->currentPoint = i;
        bool fpsMatched = false;
        for (uint32_t j = 0; j < FpsPoints(pace) && !fpsMatched; ++j)
        {
            // The encoder may run up to 4 fps below a point: a 30 fps point accepts 26 to 30, but
            // not 31.
            int64_t diff = (int64_t)p->fps[j] - frameRate;
            if (diff >= 0 && diff < 5)
            {
                p->fpsIndex = j;
                fpsMatched = true;
            }
        }
        if (!fpsMatched)
        {
            p->fpsIndex = 0;
            PACE_LOG("Frame rate mismatch, measured = %dfps, and input configuration @[0] = %dfps", (int)frameRate,
                     (int)p->fps[0]);
        }
    }

    pace->encNumLayers = numLayers;
    if (resetHysteresis)
        ResetHysteresisLocked(pace);

    // An unlisted size moves the current point only when statistics are on; otherwise the previous
    // point stays.
    if (!matched && pace->statistics)
    {
        PACE_LOG("resolution not in the list of supported resolutions. resolution = %dx%d", (int)width, (int)height);
        uint64_t area = (uint64_t)width * height;
        uint32_t i = 0;
        // Stops at the last point, so the index stays in range even when all are larger. 1000x700
        // is 700,000 pixels; against 1280x720 and 960x540 it lands on the second.
        while (i < pace->numResPoints - 1 && !PointMatchesArea(&pace->points[i], area))
            ++i;
        pace->currentPoint = i;
        KemPaceResolutionPoint* p = &pace->points[i];
        p->fpsIndex = 0;
        bool fpsMatched = false;
        for (uint32_t j = 0; j < FpsPoints(pace) && !fpsMatched; ++j)
            if (p->fps[j] <= frameRate)
            {
                p->fpsIndex = j;
                fpsMatched = true;
            }
        if (!fpsMatched)
            PACE_LOG("Frame rate mismatch, measured = %dfps, and input configuration @[0] = %dfps", (int)frameRate,
                     (int)p->fps[0]);
        PACE_LOG("Current resolution/frame rate matches closest to the configuration. Resolution=%dx%d @%dfps, input "
                 "resolultion/framerate = %dx%d @%dfps, num SLs = %d",
                 (int)p->width, (int)p->height, (int)p->fps[p->fpsIndex], (int)width, (int)height, (int)frameRate,
                 (int)numLayers);
    }
    return 1;
}

bool KemPaceEncoderParamsUpdateTargetBitrate(KemPace* pace, uint32_t bps)
{
    KemMutexGuard g(&pace->lock);
    if (!pace->enabled)
        return false;
    KemTime now = Now(pace);
    if (bps == pace->targetBitrate && pace->lastEvaluation[5] != 0 && now - pace->lastEvaluation[5] <= kWindow)
        return false;
    PACE_LOG("targetBitrate update %u -> %u", pace->targetBitrate, bps);
    // The replacement for a zero rate serves just the hysteresis call; the field below receives
    // the rate as given, zero included.
    uint32_t value = bps;
    if (value == 0)
        value = pace->targetBitrate;
    if (value == 0)
        value = pace->points[pace->currentPoint].threshold[0][8];
    // Passes the stored rate as the old value, so it must come before the assignment.
    UpdateWithHysteresis(pace, pace->targetBitrate, value, 5, 8, 0, now);
    pace->targetBitrate = bps;
    return false;
}

void KemPaceEncoderParamsUpdateThreshLevel(KemPace* pace, uint32_t level)
{
    KemMutexGuard g(&pace->lock);
    if (level == pace->threshLevel)
        return;
    PACE_LOG("ThreshLevel being updated %u -> %u", pace->threshLevel, level);
    pace->threshLevel = level;
    for (uint32_t i = 0; i < pace->numResPoints; ++i)
    {
        PACE_LOG("op resolution = %ux%u", pace->points[i].width, pace->points[i].height);
        // Threshold states are kept, so the new level influences them when the next window closes;
        // the comparison of PRmin with threshold 1 in EvaluatePoint uses it at once.
        for (uint32_t j = 0; j < FpsPoints(pace); ++j)
            ComputeThresholds(pace, i, j, false);
    }
}

void KemPaceSetRequestedThreshLevel(KemPace* pace, uint32_t level)
{
    KemMutexGuard g(&pace->lock);
    // Separate from threshLevel: this one selects the search preference and the bit-rate margin in
    // KemPaceServerResponse, not the thresholds.
    pace->requestedThreshLevel = level;
}

void KemPaceSetMaxNumberOfFrameRatePoints(KemPace* pace, uint32_t count)
{
    KemMutexGuard g(&pace->lock);
    // Larger counts would index past the points' arrays. Zero is stored as it is and read as one
    // through FpsPoints.
    if (count >= 3)
        count = KEM_PACE_MAX_FPS_POINTS;
    if (count != pace->numFpsPoints)
        PACE_LOG("maxNumberOfFrameRatePoints being updated from %u to %u fps", pace->numFpsPoints, count);
    pace->numFpsPoints = count;
    ClampIndexes(pace);
}

void KemPaceSetGdParams(KemPace* pace, uint32_t kind, const uint32_t*, const uint32_t*)
{
    KemMutexGuard g(&pace->lock);
    if (kind == 1)
    {
        if (pace->currentPoint < pace->numResPoints - 1)
        {
            // Bars the current resolution and everything larger from the search. With the current
            // point at 0 the search starts at 1, and repeating the event from the same point
            // changes nothing.
            pace->minOpIdx = pace->currentPoint + 1;
            PACE_LOG("GD (Downsample)- increasing the minOpIdx to %u", pace->minOpIdx);
        }
        else
            pace->minOpIdx = pace->numResPoints - 1;
    }
    else if (kind == 2 && pace->minOpIdx > 0)
    {
        // Recovery lifts the bar one point at a time.
        --pace->minOpIdx;
        PACE_LOG("GD (Upsample)- decreasing the minOpIdx to %u", pace->minOpIdx);
    }
}

// Takes no lock itself; KemPaceUpdate calls it with the lock held. The early returns leave
// lastResponse alone, so the next update tries again without waiting out the interval.
void KemPaceServerResponse(KemPace* pace)
{
    if (!pace->serverParamsReceived)
    {
        PACE_LOG("Not processing VEZO; VEZO info has not yet been received from the server");
        return;
    }
    if (!pace->encoderParamsKnown)
    {
        PACE_LOG("Not processing VEZO; VEZO input parameters have not yet been set from the application");
        return;
    }
    uint32_t pointIndex, fpsIndex;
    bool lowBitrate;
    bool allowed = FindAllowedLayers(pace, pace->requestedThreshLevel == 2, &pointIndex, &fpsIndex, &lowBitrate);
    pace->lowBitrate = lowBitrate;
    pace->lastResponse = Now(pace);

    KemPaceInfo* info = &pace->info;
    if (pace->bwMinValid)
    {
        // Adds a margin to BWmin according to the requested level. For 900,000 bps, level 1 gives
        // 1,000,000, level 2 keeps 900,000 and other levels give 1,125,000. The product with 100
        // needs 64 bits.
        uint64_t bw = pace->bwMin;
        uint64_t minRate = pace->requestedThreshLevel == 1   ? (bw * 100 + 40) / 90
                           : pace->requestedThreshLevel == 2 ? bw
                                                             : (bw * 100 + 30) / 80;
        uint32_t rate = Clamp32(minRate < 50000 ? 50000 : minRate);
        if (rate != info->minBitrate)
            info->bitrateRangeChange = 1;
        info->minBitrate = rate;
    }
    else
        info->bitrateRangeChange = 0;

    const KemPaceResolutionPoint* p = &pace->points[pointIndex];
    info->inputWidth = pace->encWidth;
    info->inputHeight = pace->encHeight;
    info->width = p->width;
    info->height = p->height;
    info->frameRate = p->fps[fpsIndex];
    // Signed, as either rate may be the larger. Against 30 fps, an encoder at 26 raises nothing,
    // one at 25 does.
    int64_t fpsDiff = (int64_t)info->frameRate - pace->encFrameRate;
    if (fpsDiff > 4 || fpsDiff < -4)
        info->frameRateChange = 1;

    if (!allowed)
        PACE_LOG("No suitable mode has been found that satisfies all conditions decision is made to use the "
                 "best-effort mode");
    if (p->width != pace->encWidth || p->height != pace->encHeight)
    {
        info->resolutionChange = 1;
        PACE_LOG("Resolution change required from %dx%d @%dfps -> %dx%d @%dfps", (int)pace->encWidth,
                 (int)pace->encHeight, (int)pace->encFrameRate, (int)p->width, (int)p->height, (int)info->frameRate);
    }

    uint32_t layers = p->layers[fpsIndex];
    // The layer count indexes kModes below, so it must stay within 1 to 3.
    if (layers < 1)
        layers = 1;
    if (layers > 3)
        layers = 3;
    const KemPaceOperatingMode* mode = &kModes[layers - 1][lowBitrate ? 1 : 0];
    // Complexity is left out of the comparison: a mode differing in that setting alone raises no
    // change.
    if (layers == pace->encNumLayers && mode->rate == pace->encMode.rate &&
        mode->scalability == pace->encMode.scalability)
        return;
    info->mode = *mode;
    info->operatingModeChange = 1;
    PACE_LOG("Operating mode being changed to %d%d%d", (int)mode->complexity, (int)mode->rate, (int)mode->scalability);
}

void KemPaceUpdate(KemPace* pace, const uint32_t*, uint32_t)
{
    KemMutexGuard g(&pace->lock);
    if (!pace->enabled)
        return;
    KemTime now = Now(pace);
    if (pace->lastResponse == 0 || now - pace->lastResponse > kResponseInterval)
    {
        // Feeding the unchanged values back in is what advances and closes their windows while no
        // new input arrives.
        UpdateMinPixelRate(pace, pace->prMin);
        if (pace->bwMinValid)
            UpdateBwMin(pace, pace->bwMin);
        if (pace->targetBitrate != kInvalid) // none received yet
            KemPaceEncoderParamsUpdateTargetBitrate(pace, pace->targetBitrate);
        KemPaceServerResponse(pace);
    }

    KemPaceInfo* info = &pace->info;
    // Copied before the callback so that only the kinds of change it was told about are cleared;
    // another kind raised during the call stays pending.
    bool resolution = info->resolutionChange, frameRate = info->frameRateChange;
    bool bitrate = info->bitrateRangeChange, mode = info->operatingModeChange;
    // Without a callback the flags are kept and are delivered once one has been registered.
    if (!(resolution || frameRate || bitrate || mode) || !pace->callback)
        return;
    // Runs with the lock held, so it may call into VEZO again on this thread, while other threads
    // wait until it returns.
    pace->callback(pace->userData, info);
    if (resolution)
    {
        PACE_LOG("\nPACE UPDATE: Resolution change to %u x %u recommended.", info->width, info->height);
        info->resolutionChange = 0;
    }
    if (frameRate)
    {
        PACE_LOG("\nPACE UPDATE: Frame rate change to %u recommended.", info->frameRate);
        info->frameRateChange = 0;
    }
    if (mode)
    {
        PACE_LOG("\nPACE UPDATE: Number of Layers change to %u recommended.", info->mode.scalability + 1);
        info->operatingModeChange = 0;
    }
    if (bitrate)
    {
        PACE_LOG("\nPACE UPDATE: bitrate range has changed to be between %u bps and %u bps.\nInput minBw = %u bps, "
                 "maxBw = %u",
                 info->minBitrate, info->maxBitrate ? info->maxBitrate : kInvalid, pace->bwMin, pace->bwMax);
        info->bitrateRangeChange = 0;
    }
}

void KemPaceSetEnabled(KemPace* pace, bool enabled)
{
    KemMutexGuard g(&pace->lock);
    // Only the step from off to on starts afresh; enabling again while already enabled must not
    // throw away a running window.
    if (enabled && !pace->enabled)
    {
        ResetHysteresisLocked(pace);
        RearmStates(pace);
    }
    pace->enabled = enabled;
}

void KemPaceSetSingleResolutionMode(KemPace* pace, bool single)
{
    KemMutexGuard g(&pace->lock);
    pace->singleResolution = single;
    // With one point, the full-size one is also the last, so EvaluatePoint considers it however
    // low the target is.
    pace->numResPoints = single ? 1 : KEM_PACE_MAX_RES_POINTS;
    ClampIndexes(pace);
}

void KemPaceSetLayerCountOverride(KemPace* pace, bool on)
{
    KemMutexGuard g(&pace->lock);
    pace->layerCountOverride = on;
}

void KemPaceSetCallback(KemPace* pace, KemPaceCallback callback, void* userData)
{
    KemMutexGuard g(&pace->lock);
    // Set together under the lock, so an update cannot pair a new callback with the old data.
    pace->callback = callback;
    pace->userData = userData;
}

void KemPaceSetStatistics(KemPace* pace, bool received)
{
    KemMutexGuard g(&pace->lock);
    pace->statistics = received;
}

void KemPaceSetMeasuredFrameRate(KemPace* pace, uint32_t frameRate)
{
    KemMutexGuard g(&pace->lock);
    // Replaces the rate that the next evaluation compares with its recommendation; the matched
    // point and its rate index stay as they were.
    pace->encFrameRate = frameRate;
}

void KemPaceGetInfo(KemPace* pace, KemPaceInfo* info)
{
    KemMutexGuard g(&pace->lock);
    *info = pace->info;
}

KemTime KemPaceGetLastResponseTime(KemPace* pace)
{
    KemMutexGuard g(&pace->lock);
    return pace->lastResponse;
}
