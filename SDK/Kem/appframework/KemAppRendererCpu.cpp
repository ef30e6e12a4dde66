/*
 * Trades picture quality against processor load, and separately averages the receive bandwidth and
 * computes a target for probing it. Each KemAppRendererLadderApply compares the smoothed CPU
 * average with two thresholds and takes one more reduction, gives one back or holds. Progress
 * lives in the shared ladder: step says how far it has climbed, cuts how many streams or how much
 * each step has taken. ApplyCuts and SelectionCut later turn these into lower frame rates, smaller
 * windows and fewer streams, while encode changes go through the resource callback, which may
 * refuse them. Thresholds and usage must be set before an evaluation.
 */
#include "appframework/KemAppRendererCpu.h"

#include <algorithm>

#include "Os/KemLog.h"
#include "appframework/call/KemClientUtils.h"

namespace
{
#define LOG_CAT KemAppFrameworkGetLogCategory()

// 32400 pixels, both the size at which Scale stops shrinking a window and the test that lets the
// ladder skip steps 5 and 6.
constexpr uint32_t kSmallestPixels = 240 * 135;

// Runs the callback synchronously on a copy of the ladder's position, so the record shows what has
// been updated by then: decode cuts change before the call, encode cuts only after the application
// has agreed.
uint32_t Callback(KemAppRendererLadder* l, uint32_t action)
{
    if (!l->resourceCallback)
        return 0;
    KemAppRendererCpuRecord rec{};
    rec.state = l->state;
    rec.step = l->step;
    std::copy(l->cuts, l->cuts + 10, rec.cuts);
    rec.action = action;
    return l->resourceCallback(l->callbackContext, &rec);
}

// Asks the application to take an encode action; false without a callback or when refused.
bool EncodeAction(KemAppRendererLadder* l, uint32_t action)
{
    // Agreement means returning the very same action; any other value is a refusal. Callers change
    // their cut only on true, so an encode cut records what the application accepted.
    return l->resourceCallback && Callback(l, action) == action;
}

// Sets how fast a cut grows with the load: with top 8 and middle 4, an average of 96 gives 8, 92
// gives 4 and 85 gives 1.
uint32_t Band(uint32_t average, uint32_t top, uint32_t middle)
{
    return average >= 95 ? top : average >= 90 ? middle : 1;
}

// The comparison is strict, so a stream already at the limit gives a step nothing to do; with no
// streams the answer is false and the step is skipped.
bool AnyAbove(const KemAppRendererShowSent* s, uint32_t n, uint32_t fps)
{
    for (uint32_t k = 0; k < n; ++k)
        if (s[k].framesPerSecond > fps)
            return true;
    return false;
}

bool AnyLargerThanSmallest(const KemAppRendererShowSent* s, uint32_t n)
{
    for (uint32_t k = 0; k < n; ++k)
        if (static_cast<uint64_t>(s[k].width) * s[k].height > kSmallestPixels)
            return true;
    return false;
}

// Grows one decode cut by `by`, at most n, and tells the application. A cut already covering
// every stream cannot act: the ladder must move on rather than repeat a step that changes
// nothing (a stream scaled to 3/4 is still above the smallest size).
bool GrowCut(KemAppRendererLadder* l, KemAppRendererCut cut, uint32_t by, uint32_t n, const char* text)
{
    if (l->cuts[cut] >= n)
        return false;
    // With 10 streams, a cut of 8 and `by` 4 ends at 10, not 12; the next call then returns false
    // and the ladder moves on.
    l->cuts[cut] = std::min(l->cuts[cut] + by, n);
    KEM_LOG_INFO(LOG_CAT, text, n, l->cuts[cut]);
    Callback(l, KemAppRendererActionDecodeCutChanged);
    return true;
}

// One reduction of the high path: true when it acted.
bool TryStep(KemAppRendererLadder* l, uint32_t n, const KemAppRendererShowSent* s, uint32_t userMax)
{
    uint32_t avg = l->averageCpu;
    switch (l->step)
    {
    // The decode steps test the requests as last sent, so once a limit shows up there the step no
    // longer matches and yields to the next one.
    case 2:
        if (!AnyAbove(s, n, 30))
            return false;
        // This step covers every stream at once, without growing by Band; on the way back
        // ShrinkCut releases one stream at a time.
        l->cuts[KemAppRendererCutFps30] = n;
        KEM_LOG_INFO(LOG_CAT, "High CPU - Reducing the decode FPS to 30. Total = %d Cut = %d", n, n);
        Callback(l, KemAppRendererActionDecodeCutChanged);
        return true;
    case 3:
        if (!AnyAbove(s, n, 15))
            return false;
        return GrowCut(l, KemAppRendererCutFps15, Band(avg, 8, 4), n,
                "High CPU - Reducing the decode FPS to 15. Total = %d Cut = %d");
    case 4:
        if (!AnyAbove(s, n, 7))
            return false;
        return GrowCut(l, KemAppRendererCutFps7, Band(avg, 4, 2), n, "High CPU - Reducing the decode FPS to 7. Total = %d Cut = %d");
    case 5:
        if (!AnyLargerThanSmallest(s, n))
            return false;
        return GrowCut(l, KemAppRendererCutResolutionThreeFourth, Band(avg, 4, 2), n,
                "High CPU - Reducing the decode resolution to 3/4th. Total = %d Cut = %d");
    case 6:
        if (!AnyLargerThanSmallest(s, n))
            return false;
        return GrowCut(l, KemAppRendererCutResolutionHalf, Band(avg, 4, 2), n,
                "High CPU - Reducing the decode resolution to half. Total = %d Cut = %d");
    case 7:
    {
        // Four streams are kept here; going below that is left to step 9. The check also keeps n -
        // 4 below from wrapping.
        if (n <= 4)
            return false;
        uint32_t cut = l->cuts[KemAppRendererCutStreamsToFour];
        uint32_t a = (n > 8 && avg >= 90) ? 2 : 1;
        a = std::min(a, n - 4);
        // A user maximum lowered after cuts accumulated leaves no room: 0, not a wrapped count.
        int64_t room = static_cast<int64_t>(userMax) - 4 - cut;
        // With n 10, average 92, user maximum 10 and a cut of 5, a starts at 2, but only 10 - 4 -
        // 5 = 1 is left, so the cut becomes 6.
        if (static_cast<int64_t>(userMax) - 4 < static_cast<int64_t>(a) + cut)
            a = room > 0 ? static_cast<uint32_t>(room) : 0;
        if (a == 0)
            return false;
        l->cuts[KemAppRendererCutStreamsToFour] = cut + a;
        KEM_LOG_INFO(LOG_CAT, "High CPU - Reducing the decode stream to 4. Current = %d cut = %d", n, cut + a);
        Callback(l, KemAppRendererActionDecodeStreamsChanged);
        return true;
    }
    case 8:
        // Encode steps act once: the cut serves as a flag. If the application refuses, the cut
        // stays 0, the ladder climbs on, and Low later passes this step without asking to undo it.
        if (l->cuts[KemAppRendererCutEncodeFps] != 0 || !EncodeAction(l, KemAppRendererActionHalveEncodeFps))
            return false;
        ++l->cuts[KemAppRendererCutEncodeFps];
        KEM_LOG_INFO(LOG_CAT, "High CPU - Reducing the encode FPS to half");
        return true;
    case 9:
        // Three single cuts take the four streams left by step 7 down to one.
        if (n <= 1 || l->cuts[KemAppRendererCutStreamsToOne] >= 3)
            return false;
        ++l->cuts[KemAppRendererCutStreamsToOne];
        KEM_LOG_INFO(LOG_CAT, "High CPU - Reducing the decode stream to 1. Current = %d cut = %d", n,
                     l->cuts[KemAppRendererCutStreamsToOne]);
        Callback(l, KemAppRendererActionDecodeStreamsChanged);
        return true;
    case 10:
        if (l->cuts[KemAppRendererCutEncodeThreeFourth] != 0 ||
            !EncodeAction(l, KemAppRendererActionEncodeResolutionThreeFourth))
            return false;
        ++l->cuts[KemAppRendererCutEncodeThreeFourth];
        KEM_LOG_INFO(LOG_CAT, "High CPU - Reducing the encode resolution to 3/4th");
        return true;
    case 11:
        if (l->cuts[KemAppRendererCutEncodeHalf] != 0 || !EncodeAction(l, KemAppRendererActionEncodeResolutionHalf))
            return false;
        ++l->cuts[KemAppRendererCutEncodeHalf];
        KEM_LOG_INFO(LOG_CAT, "High CPU - Reducing the encode resolution to half");
        return true;
    default:
        return false;
    }
}

// The cut a ladder step grows (steps 2-11), so that it starts from 0 when the step is reached.
constexpr int kCutOfStep[13] = {-1,
                                -1,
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
                                -1};

// Handles a reading at or above the high threshold and makes at most one reduction per call. From
// Normal or Optimal it first needs consecutiveReadings high readings in a row; from High or Low it
// acts at once.
bool High(KemAppRendererLadder* l, uint32_t n, const KemAppRendererShowSent* s, uint32_t userMax)
{
    if (l->state == KemAppRendererCpuStateNormal || l->state == KemAppRendererCpuStateOptimal)
    {
        ++l->highCount;
        l->veryLowCount = 0;
        l->lowCount = 0;
        if (l->highCount < l->consecutiveReadings)
            return false;
        l->state = KemAppRendererCpuStateHigh;
    }
    else
        l->lowCount = 0;
    // Step 1 is the resting position without reductions, so the first reduction starts at step 2
    // with an empty cut.
    if (l->step == 1)
    {
        l->step = 2;
        l->cuts[KemAppRendererCutFps30] = 0;
    }
    while (l->step < 12)
    {
        if (TryStep(l, n, s, userMax))
            return true;
        // A step that cannot act is left within the same evaluation, so a high reading is not
        // wasted on it. Clearing the next cut keeps a count from an earlier climb from being taken
        // as progress; the cuts of the steps left behind stay, since Low needs them to come back
        // down.
        ++l->step;
        if (kCutOfStep[l->step] >= 0)
            l->cuts[kCutOfStep[l->step]] = 0;
    }
    if (!l->allDoneLogged)
    {
        // Step 12 has nothing more to reduce, and the flag keeps further high readings from
        // repeating the warning until the ladder is reset.
        l->allDoneLogged = true;
        KEM_LOG_WARNING(LOG_CAT, "High CPU usage all possible defined actions are completed");
    }
    return false;
}

// Lowers one decode cut by one; at 0 the ladder moves back to `previous`.
bool ShrinkCut(KemAppRendererLadder* l, KemAppRendererCut cut, uint32_t action, uint32_t previous, uint32_t n,
               const char* text)
{
    // An empty cut means the step had nothing to give back. False after moving the step lets Low
    // try the previous one in the same evaluation.
    if (l->cuts[cut] == 0)
    {
        l->step = previous;
        return false;
    }
    --l->cuts[cut];
    KEM_LOG_INFO(LOG_CAT, text, n, l->cuts[cut]);
    // The callback runs before the step moves, so when the last stream is released the record
    // still names this step, with a cut of 0.
    if (action)
        Callback(l, action);
    if (l->cuts[cut] == 0)
        l->step = previous;
    return true;
}

// Undoes an encode action; -1 when refused (the evaluation ends without change).
int UndoEncode(KemAppRendererLadder* l, KemAppRendererCut cut, uint32_t action, uint32_t previous, const char* text)
{
    if (l->cuts[cut] == 0)
    {
        l->step = previous;
        return 0;
    }
    // A refusal leaves both cut and step as they are, so the same undo is asked for again after
    // another run of low readings.
    if (!EncodeAction(l, action))
        return -1;
    l->cuts[cut] = 0;
    KEM_LOG_INFO(LOG_CAT, "%s", text);
    l->step = previous;
    return 1;
}

// Handles a reading below the low threshold and gives back at most one reduction per call, in the
// reverse order of High. Restoring is slower than reducing so that the load does not swing back
// and forth.
bool Low(KemAppRendererLadder* l, uint32_t n)
{
    l->highCount = 0;
    if (l->state == KemAppRendererCpuStateHigh || l->state == KemAppRendererCpuStateOptimal)
    {
        // Leaving High or Optimal takes twice the usual run. With consecutiveReadings 3, the first
        // restoration comes after 6 low readings and later ones after 3 each, because lowCount
        // restarts at 0 below.
        if (++l->lowCount < 2 * l->consecutiveReadings)
            return false;
        l->state = KemAppRendererCpuStateLow;
    }
    else if (l->state == KemAppRendererCpuStateLow)
    {
        if (++l->lowCount < l->consecutiveReadings)
            return false;
    }
    else
    {
        // In Normal nothing is left to undo, so each low reading instead lets one more stream be
        // raised by ApplyCuts, up to the number of streams.
        if (l->veryLowCount >= n)
            return false;
        ++l->veryLowCount;
        KEM_LOG_INFO(LOG_CAT, "Very Low CPU - Increasing the decode FPS to max. Total = %d increased = %d", n,
                     l->veryLowCount);
        return true;
    }
    l->lowCount = 0;
    // Whenever r is 0 the step has already moved back, so the loop ends at step 1 at the latest.
    while (l->step > 1)
    {
        int r = 0;
        switch (l->step)
        {
        // Step 12 has no cut of its own, so it is undone together with step 11 and both go back to
        // 10.
        case 12:
        case 11:
            r = UndoEncode(l, KemAppRendererCutEncodeHalf, KemAppRendererActionRestoreEncodeResolutionThreeFourth, 10,
                           "Low CPU - Increasing the encode resolution to 3/4th");
            break;
        case 10:
            r = UndoEncode(l, KemAppRendererCutEncodeThreeFourth, KemAppRendererActionRestoreEncodeResolutionFull, 9,
                           "Low CPU - Increasing the encode resolution to full");
            break;
        case 9:
            r = ShrinkCut(l, KemAppRendererCutStreamsToOne, KemAppRendererActionDecodeStreamsChanged, 8, n,
                          "Low CPU - Increasing the decode stream to 4. Current = %d cut = %d");
            break;
        case 8:
            r = UndoEncode(l, KemAppRendererCutEncodeFps, KemAppRendererActionRestoreEncodeFps, 7,
                           "Low CPU - Increasing the encode FPS to full");
            break;
        case 7:
            r = ShrinkCut(l, KemAppRendererCutStreamsToFour, KemAppRendererActionDecodeStreamsChanged, 6, n,
                          "Low CPU - Increasing the decode stream to user max. Current = %d cut = %d");
            break;
        case 6:
            r = ShrinkCut(l, KemAppRendererCutResolutionHalf, KemAppRendererActionDecodeCutChanged, 5, n,
                          "Low CPU - Increasing the decode resolution to 3/4th. Total = %d Cut = %d");
            break;
        case 5:
            r = ShrinkCut(l, KemAppRendererCutResolutionThreeFourth, KemAppRendererActionDecodeCutChanged, 4, n,
                          "Low CPU - Increasing the decode resolution to full. Total = %d Cut = %d");
            break;
        case 4:
            r = ShrinkCut(l, KemAppRendererCutFps7, KemAppRendererActionDecodeCutChanged, 3, n,
                          "Low CPU - Increasing the decode FPS to 15. Total = %d Cut = %d");
            break;
        case 3:
            r = ShrinkCut(l, KemAppRendererCutFps15, KemAppRendererActionDecodeCutChanged, 2, n,
                          "Low CPU - Increasing the decode FPS to 30. Total = %d Cut = %d");
            break;
        case 2:
            r = ShrinkCut(l, KemAppRendererCutFps30, KemAppRendererActionDecodeCutChanged, 1, n,
                          "Low CPU - Increasing the decode FPS to 60. Total = %d Cut = %d");
            // Step 1 is reached either by releasing the last stream or by finding the cut empty.
            // The state and step are both back at rest before the application hears that all
            // reductions are undone.
            if (l->step == 1)
            {
                l->state = KemAppRendererCpuStateNormal;
                Callback(l, KemAppRendererActionReductionsUndone);
            }
            break;
        }
        // 1 means a reduction was given back; -1, a refused encode action, ends the evaluation
        // with false instead of trying an earlier step.
        if (r != 0)
            return r > 0;
    }
    return false;
}

// Applies a frame-rate limit to at most `count` streams from the last backwards, counting only
// the ones it changes; the others get `othersMax` (0: untouched).
void LimitFps(KemShowParameters* r, uint32_t n, uint32_t count, uint32_t max, uint32_t othersMax)
{
    uint32_t changed = 0;
    for (uint32_t i = n; i-- > 0;)
    {
        // Streams at or below max do not use up count. With rates 30, 30, 30, 7, count 2 and max
        // 15, the last is passed over and the second and third drop to 15.
        if (changed < count && r[i].framesPerSecond > max)
        {
            r[i].framesPerSecond = max;
            r[i].presence |= KemShowPresenceFramesPerSecond;
            ++changed;
        }
        else if (othersMax && r[i].framesPerSecond > othersMax)
        {
            r[i].framesPerSecond = othersMax;
            r[i].presence |= KemShowPresenceFramesPerSecond;
        }
    }
}

// Shrinks a window in place and returns false if it is already at the smallest size. Products are
// taken in 64 bits so that large dimensions do not wrap.
bool Scale(KemShowParameters& r, uint32_t num, uint32_t den)
{
    if (static_cast<uint64_t>(r.windowWidth) * r.windowHeight <= kSmallestPixels)
        return false;
    uint32_t w = static_cast<uint32_t>(static_cast<uint64_t>(r.windowWidth) * num / den);
    uint32_t h = static_cast<uint32_t>(static_cast<uint64_t>(r.windowHeight) * num / den);
    // The result is held at 240 x 135 whatever the window's shape: half of 640 x 360 stays 320 x
    // 180, but half of 400 x 300 would be 30000 pixels and becomes 240 x 135.
    if (static_cast<uint64_t>(w) * h <= kSmallestPixels)
    {
        w = 240;
        h = 135;
    }
    r.windowWidth = w;
    r.windowHeight = h;
    r.presence |= KemShowPresenceWindowSize;
    return true;
}

// Scales at most `count` streams from the last backwards by num/den, the others by
// othersNum/othersDen (0: untouched).
void LimitSize(KemShowParameters* r, uint32_t n, uint32_t count, uint32_t num, uint32_t den, uint32_t othersNum,
               uint32_t othersDen)
{
    uint32_t changed = 0;
    for (uint32_t i = n; i-- > 0;)
    {
        // A window too small to scale does not use up count, and the second Scale leaves it alone
        // by the same size test.
        if (changed < count && Scale(r[i], num, den))
            ++changed;
        else if (othersNum)
            Scale(r[i], othersNum, othersDen);
    }
}
} // namespace

// Chooses the two thresholds and returns the high one. Few cores or a low score select the
// dual-core limit with a gap of 10 points, other machines the quad-core limit with a gap of 5;
// `initial` affects only the logging. A limit of 80 gives 80 and 70 in the first case, 80 and 75
// in the second. The gap is the band in which the ladder holds still.
uint32_t KemAppRendererLadderSetThresholds(KemAppRendererLadder* l, bool initial)
{
    if (l->cores <= 3)
    {
        l->high = l->highDualCore;
        // Held at 0 instead of wrapping; with a low threshold of 0 no average is below it, so
        // nothing is restored.
        l->low = l->high > 10 ? l->high - 10 : 0;
        if (initial)
            KEM_LOG_DEBUG(LOG_CAT, "Machine is declared as dual core for CPU usage initially. High =  %u%% and Low =  %u%%",
                          l->high, l->low);
        else
            KEM_LOG_INFO(LOG_CAT, "Machine is declared as dual core for CPU usage. High =  %u%% and Low =  %u%%", l->high,
                         l->low);
    }
    else if (l->cpuScore < l->cpuScoreThreshold)
    {
        l->high = l->highDualCore;
        l->low = l->high > 10 ? l->high - 10 : 0;
        if (initial)
            KEM_LOG_DEBUG(LOG_CAT,
                          "Machine is declared as dual core for CPU usage initially due to low CPU score (%d). High =  %u%% and Low =  %u%%",
                          static_cast<int>(l->cpuScore), l->high, l->low);
        else
            KEM_LOG_INFO(LOG_CAT,
                         "Machine is declared as dual core for CPU usage due to low cpu score (%d). High =  %u%% and Low =  %u%%",
                         static_cast<int>(l->cpuScore), l->high, l->low);
    }
    else
    {
        l->high = l->highQuadCore;
        l->low = l->high > 5 ? l->high - 5 : 0;
        if (initial)
            KEM_LOG_DEBUG(LOG_CAT,
                          "Machine is declared as quad core or better for CPU usage initially. High =  %u%% and Low =  %u%%",
                          l->high, l->low);
        else
            KEM_LOG_INFO(LOG_CAT, "Machine is declared as quad core or better for CPU usage. High =  %u%% and Low =  %u%%",
                         l->high, l->low);
    }
    return l->high;
}

void KemAppRendererLadderUpdateCpuUsage(KemAppRendererLadder* l, uint32_t percent)
{
    // A new reading counts for a quarter: 80 after an average of 40 gives 50. An average of 0
    // means no history, so the reading is taken whole. The division truncates, so an average
    // climbing towards a steady 90 settles at 87.
    l->averageCpu = l->averageCpu == 0 ? percent : static_cast<uint32_t>((percent + 3ull * l->averageCpu) / 4);
}

// Evaluates the current average once and returns true when a reduction was made or given back.
// lastSent must hold an entry for each of the n streams, up to the request maximum.
bool KemAppRendererLadderApply(KemAppRendererLadder* l, uint32_t n, const KemAppRendererShowSent* lastSent,
                               uint32_t userMaxParticipants)
{
    n = std::min(n, KemAppRendererMaxShowRequests);
    KEM_LOG_INFO(LOG_CAT, "Average CPU utilization of machine is %u%%.", l->averageCpu);
    // The high threshold itself counts as high, the low one as optimal: with 80 and 70, 80
    // reduces, 70 to 79 hold and 69 restores.
    if (l->averageCpu >= l->high)
        return High(l, n, lastSent, userMaxParticipants);
    if (l->averageCpu < l->low)
        return Low(l, n);
    // A reading inside the band breaks every run, but step and cuts stay, so reductions already
    // made remain in force.
    l->veryLowCount = l->lowCount = l->highCount = 0;
    l->state = KemAppRendererCpuStateOptimal;
    KEM_LOG_INFO(LOG_CAT, "CPU utilization at optimal point Low = %u%% Current = %u%% and High = %u%% ", l->low,
                 l->averageCpu, l->high);
    return false;
}

// Drops all reductions without calling the application. The CPU average, the thresholds and the
// callback are kept.
void KemAppRendererLadderReset(KemAppRendererLadder* l)
{
    l->state = KemAppRendererCpuStateNormal;
    l->step = 1;
    l->highCount = l->lowCount = l->veryLowCount = 0;
    std::fill(l->cuts, l->cuts + 10, 0u);
    l->allDoneLogged = false;
}

// Writes the ladder's decode reductions into the requests in place. Sizes are scaled from the
// values found there, so the array must hold unreduced windows; a second call on the same array
// would shrink them again.
void KemAppRendererLadderApplyCuts(const KemAppRendererLadder* l, KemShowParameters* r, uint32_t n,
                                   bool highDecodeRateAllowed)
{
    n = std::min(n, KemAppRendererMaxShowRequests);
    // A cut can be larger than n when streams have left since it grew.
    auto cut = [&](KemAppRendererCut c) { return std::min(n, l->cuts[c]); };
    switch (l->step)
    {
    case 1:
    {
        uint32_t max = highDecodeRateAllowed ? 60 : 30;
        uint32_t raised = 0;
        // Works from the last stream backwards and counts only streams it raises, so those already
        // at the maximum do not use up veryLowCount.
        for (uint32_t i = n; i-- > 0 && raised < l->veryLowCount;)
            if (r[i].framesPerSecond < max)
            {
                r[i].framesPerSecond = max;
                r[i].presence |= KemShowPresenceFramesPerSecond;
                ++raised;
            }
        break;
    }
    case 2:
        LimitFps(r, n, cut(KemAppRendererCutFps30), 30, 0);
        break;
    case 3:
        // Step 3 comes after the 30 fps step, so streams outside the cut are still held to 30;
        // step 4 holds them to 15 in the same way.
        LimitFps(r, n, cut(KemAppRendererCutFps15), 15, 30);
        break;
    case 4:
        LimitFps(r, n, cut(KemAppRendererCutFps7), 7, 15);
        break;
    case 5:
        // From step 5 on the frame-rate steps are spent, so every stream is held to 7 fps and the
        // cut governs only the size.
        LimitFps(r, n, n, 7, 0);
        LimitSize(r, n, cut(KemAppRendererCutResolutionThreeFourth), 3, 4, 0, 0);
        break;
    case 6:
        LimitFps(r, n, n, 7, 0);
        LimitSize(r, n, cut(KemAppRendererCutResolutionHalf), 1, 2, 3, 4);
        // Each window is scaled once from its full size, to a half inside the cut or to three
        // quarters outside it, not by both in turn.
        break;
    default:
        LimitFps(r, n, n, 7, 0);
        LimitSize(r, n, n, 1, 2, 0, 0);
        break;
    }
}

// Tells how many streams to leave out of the selection. The cut of step 7 stays in force on later
// steps and that of step 9 is added to it: 6 and 2 give 8. The sum is held to the user maximum.
uint32_t KemAppRendererLadderSelectionCut(const KemAppRendererLadder* l, uint32_t userMaxParticipants)
{
    if (l->state == KemAppRendererCpuStateNormal || l->step < 7)
        return 0;
    uint64_t cut = l->cuts[KemAppRendererCutStreamsToFour];
    if (l->step >= 9)
        cut += l->cuts[KemAppRendererCutStreamsToOne];
    return static_cast<uint32_t>(std::min<uint64_t>(cut, userMaxParticipants));
}

// Feeds one bandwidth estimate into the average and returns true when the average changed. Later
// estimates weigh a quarter, with special handling when either side is the unlimited value.
bool KemAppRendererBandwidthAverageUpdate(KemAppRendererBandwidthAverage* a, uint32_t estimate)
{
    const uint64_t unlimited = KemAppRendererUnlimitedBandwidth;
    uint32_t before = a->averageBps;
    if (!a->firstEstimateTaken)
    {
        a->firstEstimateTaken = true;
        // The first estimate replaces the average outright, but only downwards; a higher one is
        // dropped, though it still counts as the first.
        if (estimate < a->averageBps)
        {
            a->averageBps = a->lastRequestBps = estimate;
            KEM_LOG_INFO(LOG_CAT, "ABA RCV BW = %u BPS AVG BW = %u BPS (AVG BW set to ABA RCV BW first time)", estimate,
                         a->averageBps);
            return true;
        }
    }
    else if (estimate == unlimited)
    {
        if (a->averageBps == unlimited)
        {
            KEM_LOG_DEBUG(LOG_CAT, "AVG RCV BW = %u BPS (Not changed)", a->averageBps);
            return false;
        }
        a->averageBps = static_cast<uint32_t>((3ull * a->averageBps + unlimited) / 4);
    }
    else if (a->averageBps == unlimited)
    {
        // 64-bit: an estimate near the 32-bit top must not wrap the average.
        uint64_t tenfold = 10ull * estimate;
        // Averaging with the unlimited value would leave the result far too high, so the average
        // drops straight to ten times the estimate when that is below it. From 10,000,000, another
        // estimate of 1,000,000 then gives 7,750,000.
        uint64_t v = tenfold < unlimited ? tenfold : (estimate + 3 * unlimited) / 4;
        a->averageBps = v > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(v);
    }
    else
        a->averageBps = static_cast<uint32_t>((estimate + 3ull * a->averageBps) / 4);
    if (a->averageBps != before)
    {
        KEM_LOG_DEBUG(LOG_CAT, "ABA RCV BW = %u BPS AVG BW = %u BPS (Changed)", estimate, a->averageBps);
        return true;
    }
    KEM_LOG_DEBUG(LOG_CAT, "AVG RCV BW = %u BPS", a->averageBps);
    return false;
}

// Computes a raised bandwidth average that would make room for more video, or 0 when any condition
// for probing fails. It changes no state itself.
uint32_t KemAppRendererBandwidthProbeTarget(const KemAppRendererProbeInput& in)
{
    uint64_t audio10 = 10ull * in.audioReceiveRateBps;
    if (audio10 >= in.bandwidthPixelRate)
        return 0;
    uint32_t available = static_cast<uint32_t>(in.bandwidthPixelRate - audio10);
    // Equality means that bandwidth, after ten times the audio rate is set aside, is what sets the
    // decode limit; otherwise more bandwidth would not help.
    if (in.decodeLimit != available)
        return 0;
    uint32_t byRate = std::min(in.userPixelRate, in.cpuPixelRate) / KemAppRendererPixelRatePerStreamUser;
    // The user and CPU limits must both leave room for at least one more stream than is viewable
    // now.
    if (in.viewableCount >= byRate || in.viewableCount >= in.userMaxParticipants)
        return 0;
    if (static_cast<uint64_t>(in.remoteParticipants) != static_cast<uint64_t>(in.dynamicWindowsRequested) + 2)
        return 0;
    uint32_t m = available / KemAppRendererPixelRatePerStreamUser;
    // With m 3 and 50,000 bps of audio the target is 50,000 + 4 * 131000 + 32750 = 606,750. An m
    // of 0 is treated like 1, so at least two streams are counted.
    uint64_t target = in.audioReceiveRateBps + static_cast<uint64_t>(m < 2 ? 2 : m + 1) * 131000 + 32750;
    // The target must fit the 32-bit result and stay within the user's own bandwidth limit.
    if (target > UINT32_MAX || in.userBandwidthBps < target)
        return 0;
    KEM_LOG_INFO(LOG_CAT, "Bumping bandwidth average to %u BPS for probing", static_cast<uint32_t>(target));
    return static_cast<uint32_t>(target);
}
