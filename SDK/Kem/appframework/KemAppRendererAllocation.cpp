// kem: own-translation-unit (its file-local names meet those of another file of the module)
#include "appframework/KemAppRendererAllocation.h"

#include <algorithm>

#include "Os/KemLog.h"
#include "appframework/call/KemClientUtils.h"

namespace
{
// Splits screen tiles, decode pixel rate and receive bandwidth among video windows, and derives
// how many remote streams can be viewed. The show request path fills pixel rates first, then
// bandwidth in proportion to them, and a change detector compares the result with the last
// accepted snapshot to decide whether to send. The decode path turns user, bandwidth and CPU rates
// into a single limit, then a stream count, then a participant limit, reporting changes through a
// callback. State between calls lives in the caller's KemAppRendererShowState and
// KemAppRendererDecodeLimits; the functions here take no locks.
#define LOG_CAT KemAppFrameworkGetLogCategory()

// Set on a request whose five values are restored from the last snapshot, so that the presence
// bits cover all of them.
constexpr uint32_t kPresenceAll =
    KemShowPresenceWindowSize | KemShowPresenceFramesPerSecond | KemShowPresencePixelRate | KemShowPresenceBandwidth;

uint32_t Clamp32(uint64_t v)
{
    return v > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(v);
}

// Rounds up, so a partly used stream counts as a whole one. The sum is done in 64 bits because a +
// b - 1 can exceed 32 bits. A zero divisor yields 0, which callers rely on when a per-stream rate
// is 0.
uint32_t CeilDiv(uint32_t a, uint32_t b)
{
    return b == 0 ? 0 : static_cast<uint32_t>((static_cast<uint64_t>(a) + b - 1) / b);
}

// Measures the difference against the mean of the two values, so the result is the same whichever
// is older. Integer division means the change must reach a full 10 percent: 100 against 110 gives
// 1000 / 105 = 9 and is ignored, while 100 against 111 gives 1100 / 105 = 10 and counts.
bool ChangedBeyondThreshold(uint64_t a, uint64_t b)
{
    if (a == b)
        return false;
    uint64_t mean = (a + b) / 2;
    if (mean == 0)
        return true; // the values sum to 1: any difference counts
    uint64_t diff = a > b ? a - b : b - a;
    return diff * 100 / mean > 9;
}

// Takes the five compared values out of a request. The presence bits are not part of the snapshot,
// so a difference in them alone is never seen as a change.
KemAppRendererShowSent SentOf(const KemShowParameters& r)
{
    KemAppRendererShowSent s;
    s.width = r.windowWidth;
    s.height = r.windowHeight;
    s.framesPerSecond = r.framesPerSecond;
    s.pixelRate = r.pixelRate;
    s.bandwidth = r.bandwidth;
    return s;
}

// A single zero among the five values makes the whole set invalid, and one invalid set stops the
// send for all participants.
bool Valid(const KemAppRendererShowSent& s)
{
    return s.width && s.height && s.framesPerSecond && s.pixelRate && s.bandwidth;
}

bool Equal(const KemAppRendererShowSent& a, const KemAppRendererShowSent& b)
{
    return a.width == b.width && a.height == b.height && a.framesPerSecond == b.framesPerSecond &&
           a.pixelRate == b.pixelRate && a.bandwidth == b.bandwidth;
}

#define SHOW_FMT "%4u x %4u, %2u fps, %u pixel rate, %u bps"
// The argument order must match SHOW_FMT. The parameter is expanded five times, so pass a plain
// variable and not an expression with side effects.
#define SHOW_ARGS(s) (s).width, (s).height, (s).framesPerSecond, (s).pixelRate, (s).bandwidth

const char* ReasonName(uint32_t reason)
{
    return reason == 1 ? "CPU" : reason == 2 ? "Bandwidth" : "User";
}

// "%u.%02u" of value / unit.
uint32_t Whole(uint32_t value, uint32_t unit)
{
    return value / unit;
}
// The remainder is scaled in 64 bits because it can overflow 32 bits when multiplied by 100. The
// result is truncated, so 250 with unit 100 prints as 2.50 and 299 with unit 300 as 0.99.
uint32_t Hundredths(uint32_t value, uint32_t unit)
{
    return static_cast<uint32_t>(static_cast<uint64_t>(value % unit) * 100 / unit);
}
} // namespace

// Both output arrays must hold at least as many entries as the clamped screen count. With zero
// screens neither array is written. Otherwise the tile counts add up to the clamped number of
// tiles.
void KemAppRendererDistributeTiles(uint32_t tiles, uint32_t screens, uint32_t preferred, bool equalDistribution,
                                   uint32_t* tilesPerScreen, uint32_t* preferredPerScreen)
{
    tiles = std::min(tiles, KemAppRendererMaxWindows);
    screens = std::min(screens, KemAppRendererMaxWindows);
    if (screens == 0)
        return;
    // Cleared before the early returns, so every path leaves defined values; just the preferred
    // layout below overwrites one of them.
    for (uint32_t i = 0; i < screens; ++i)
        preferredPerScreen[i] = 0;
    // With enough screens each tile gets its own and the surplus screens get 0. This also
    // guarantees more tiles than screens for the layouts below.
    if (screens >= tiles)
    {
        for (uint32_t i = 0; i < screens; ++i)
            tilesPerScreen[i] = i < tiles ? 1 : 0;
        return;
    }
    // All screens but the last show one tile, and the last takes the rest. The single tiles are
    // counted as preferred ones first: 6 tiles on 3 screens with 4 preferred gives 1, 1, 4, and
    // the last screen holds 4 - 2 = 2 preferred.
    if (preferred != 0)
    {
        for (uint32_t i = 0; i + 1 < screens; ++i)
            tilesPerScreen[i] = 1;
        tilesPerScreen[screens - 1] = tiles - (screens - 1);
        preferredPerScreen[screens - 1] = preferred > screens - 1 ? preferred - (screens - 1) : 0;
        return;
    }
    if (equalDistribution)
    {
        // The rounding hands the surplus to the earliest screens, so counts differ by at most one:
        // 7 tiles on 3 screens gives 9/3, 8/3, 7/3, which is 3, 2, 2.
        for (uint32_t i = 0; i < screens; ++i)
            tilesPerScreen[i] = (tiles + screens - i - 1) / screens;
        return;
    }
    // Square grids on the first screens, the rest on the last one.
    uint32_t remaining = tiles;
    for (uint32_t i = 0; i < screens; ++i)
    {
        uint32_t r = screens - i;
        if (r == 1)
        {
            tilesPerScreen[i] = remaining;
            break;
        }
        uint32_t k = 1;
        // Grows the grid while the remaining tiles can nearly fill grids of the next size on all r
        // remaining screens; the 2 * k term is the allowed shortfall. For 7 tiles on 3 screens, 4
        // * 3 - 2 = 10 exceeds 7, so the first gets 1. Then 4 * 2 - 2 = 6 fits the 6 left, so the
        // second gets 4 and the last gets 2.
        while ((k + 1) * (k + 1) * r - 2 * k <= remaining)
            ++k;
        tilesPerScreen[i] = std::min(k * k, remaining);
        remaining -= tilesPerScreen[i];
    }
}

// Writes a pixel rate into each request and sets its presence bit, leaving other bits alone. The
// window sizes must already be filled in when an unequal split is wanted, because the first two
// areas decide the weight.
void KemAppRendererCalcPixelRate(KemShowParameters* requests, uint32_t n, uint32_t budget, bool unequal,
                                 bool unlimited, bool highDecodeRateAllowed)
{
    n = std::min(n, KemAppRendererMaxShowRequests);
    // Unlimited mode ignores the budget and also the 1080p cap applied further down.
    if (unlimited)
    {
        for (uint32_t k = 0; k < n; ++k)
        {
            requests[k].presence |= KemShowPresencePixelRate;
            requests[k].pixelRate = UINT32_MAX;
        }
        return;
    }
    // Must come before the division by n.
    if (n == 0)
        return;
    KEM_LOG_INFO(LOG_CAT, "Allocate pixel rate %u pixels/sec for %u windows. CPU = %u pixels/sec", budget, n, budget);
    uint32_t equal = budget / n;
    uint32_t first = equal, others = equal;
    if (unequal && n > 1)
    {
        uint64_t area0 = static_cast<uint64_t>(requests[0].windowWidth) * requests[0].windowHeight;
        uint64_t area1 = static_cast<uint64_t>(requests[1].windowWidth) * requests[1].windowHeight;
        if (area0 == 0)
            KEM_LOG_WARNING(LOG_CAT, "Invalid window size at index 0 %u x %u - setting equal pixelrate %u",
                            requests[0].windowWidth, requests[0].windowHeight, equal);
        else if (area1 == 0)
            KEM_LOG_WARNING(LOG_CAT, "Invalid window size at index 1 %u x %u - setting equal pixelrate %u",
                            requests[1].windowWidth, requests[1].windowHeight, equal);
        else
        {
            // At least 1: a smaller first window must not be left with no pixel rate at all.
            uint64_t r = std::max<uint64_t>(1, std::min<uint64_t>(area0 / area1, 4));
            // The first window weighs r and each other window weighs 1, so the weights sum to r -
            // 1 + n. With a 1280x720 window followed by 640x360, r is 4; three windows and a
            // budget of 600 give 4 * 600 / 6 = 400 for the first and 100 for each other. Window
            // areas after the second are not looked at.
            first = Clamp32(r * budget / (r - 1 + n));
            others = static_cast<uint32_t>(budget / (r - 1 + n));
        }
    }
    for (uint32_t k = 0; k < n; ++k)
    {
        uint32_t share = k == 0 ? first : others;
        // The cap is applied per window after the split, and what it cuts off is not handed to the
        // other windows.
        if (!highDecodeRateAllowed)
            share = std::min(share, KemAppRendererPixelRate1080p);
        requests[k].presence |= KemShowPresencePixelRate;
        requests[k].pixelRate = share;
    }
}

// Run this after the pixel rates are set, since they are the weights of the split. The total is
// the smaller of a tenth of the user pixel rate and the average receive bandwidth, with audio
// taken off before sharing.
void KemAppRendererCalcBandwidthForEachWindow(KemShowParameters* requests, uint32_t n, uint32_t userPixelRate,
                                              uint32_t averageReceiveBandwidthBps, uint32_t audioReceiveRateBps,
                                              uint32_t minimumBandwidthPerWindowBps)
{
    n = std::min(n, KemAppRendererMaxShowRequests);
    uint32_t total = std::min(userPixelRate / 10, averageReceiveBandwidthBps);
    KEM_LOG_INFO(LOG_CAT, "Allocate bandwidth %u bps less %u audio for %u windows. User = %u bps Avg Bw = %u bps",
                 total, audioReceiveRateBps, n, userPixelRate / 10, averageReceiveBandwidthBps);
    uint64_t sum = 0;
    for (uint32_t k = 0; k < n; ++k)
        sum += requests[k].pixelRate;
    for (uint32_t k = 0; k < n; ++k)
    {
        uint32_t share = 0;
        // Adding sum / 2 rounds to the nearest value. With a total of 1000000, audio at 100000 and
        // pixel rates 400 and 100, the shares are 720000 and 180000. When the pixel rates sum to 0
        // or audio uses up the total, the share stays 0; the test also keeps the subtraction from
        // wrapping.
        if (sum != 0 && audioReceiveRateBps < total)
            share = Clamp32((static_cast<uint64_t>(total - audioReceiveRateBps) * requests[k].pixelRate + sum / 2) / sum);
        requests[k].presence |= KemShowPresenceBandwidth;
        // The minimum is a floor for each window, so the results together can exceed the total.
        requests[k].bandwidth = std::max(share, minimumBandwidthPerWindowBps);
    }
}

bool KemAppRendererShowValueChanged(uint32_t a, uint32_t b)
{
    return ChangedBeyondThreshold(a, b);
}

// Returns whether the requests should be sent, and updates the stored snapshots on the way. The
// requests are in-out: in the threshold path, values with too small a change are replaced by the
// stored ones. Request k is compared with snapshot k, so the order of participants must stay
// stable between calls.
bool KemAppRendererIsShowParamModified(KemAppRendererShowState* state, KemShowParameters* requests, uint32_t count,
                                       bool force, uint32_t averageBandwidthBps)
{
    count = std::min(count, KemAppRendererMaxWindows);
    bool anyInvalid = false;
    bool answer = false;
    // Used as a loop condition after k < count, so it runs just for indexes really requested. The
    // first index past the snapshot array ends the loop and also blocks the send.
    auto indexValid = [&](uint32_t k) {
        if (k < KemAppRendererMaxShowRequests)
            return true;
        KEM_LOG_WARNING(LOG_CAT, "Participant index is too big %u", k);
        anyInvalid = true;
        return false;
    };
    // The first call with requests stores the snapshots as they are, even invalid ones, to have a
    // baseline for later comparisons. It asks for a send when force is set, or through forceSend
    // below. With no requests the state stays uninitialised.
    if (!state->initialised)
    {
        if (count != 0)
        {
            state->initialised = true;
            for (uint32_t k = 0; k < count && indexValid(k); ++k)
            {
                KemAppRendererShowSent s = SentOf(requests[k]);
                state->lastSent[k] = s;
                if (Valid(s))
                    KEM_LOG_INFO(LOG_CAT, "Participant %u show paramaters set to: " SHOW_FMT, k, SHOW_ARGS(s));
                else
                {
                    KEM_LOG_WARNING(LOG_CAT, "Participant %u has invalid show paramaters: " SHOW_FMT, k, SHOW_ARGS(s));
                    anyInvalid = true;
                }
            }
        }
        answer = force;
        if (force)
            state->lastRequestBandwidth = averageBandwidthBps;
    }
    else if (force)
    {
        // A forced call skips the threshold test. An invalid new set does not overwrite the stored
        // one.
        for (uint32_t k = 0; k < count && indexValid(k); ++k)
        {
            KemAppRendererShowSent s = SentOf(requests[k]);
            KemAppRendererShowSent& old = state->lastSent[k];
            if (Equal(s, old))
                KEM_LOG_INFO(LOG_CAT, "Participant %u show paramaters remain unchanged: " SHOW_FMT, k, SHOW_ARGS(s));
            else if (Valid(s))
            {
                KEM_LOG_INFO(LOG_CAT, "Participant %u: " SHOW_FMT " is modified to " SHOW_FMT, k, SHOW_ARGS(old),
                             SHOW_ARGS(s));
                old = s;
            }
            else
            {
                KEM_LOG_WARNING(LOG_CAT,
                                "Participant %u: %4u x %4u, %2u fps, %u pixel rate %u bps is retained as new " SHOW_FMT
                                " is invalid",
                                k, SHOW_ARGS(old), SHOW_ARGS(s));
                anyInvalid = true;
            }
        }
        state->lastRequestBandwidth = averageBandwidthBps;
        answer = true;
    }
    else
    {
        uint32_t prev = state->lastRequestBandwidth;
        // Absolute difference, written so that the unsigned subtraction cannot wrap.
        uint32_t moved = averageBandwidthBps > prev ? averageBandwidthBps - prev : prev - averageBandwidthBps;
        if (moved < 50000)
        {
            for (uint32_t k = 0; k < count && indexValid(k); ++k)
            {
                KemAppRendererShowSent s = SentOf(requests[k]);
                KemAppRendererShowSent& old = state->lastSent[k];
                // Size and frame rate are compared as one product, pixels per second. Halving the
                // width while doubling the frame rate therefore counts as no change, provided the
                // pixel rate and bandwidth also stay within the threshold.
                bool changed =
                    ChangedBeyondThreshold(static_cast<uint64_t>(s.width) * s.height * s.framesPerSecond,
                                           static_cast<uint64_t>(old.width) * old.height * old.framesPerSecond) ||
                    ChangedBeyondThreshold(s.pixelRate, old.pixelRate) ||
                    ChangedBeyondThreshold(s.bandwidth, old.bandwidth);
                if (changed && Valid(s))
                {
                    KEM_LOG_INFO(LOG_CAT,
                                 "Participant %u show param change is above threshold: " SHOW_FMT
                                 " is modified to " SHOW_FMT,
                                 k, SHOW_ARGS(old), SHOW_ARGS(s));
                    old = s;
                    state->lastRequestBandwidth = averageBandwidthBps;
                    answer = true;
                }
                else if (changed)
                {
                    KEM_LOG_WARNING(LOG_CAT,
                                    "Participant %u show param: old is (" SHOW_FMT ") retained as new (" SHOW_FMT
                                    ") is invalid",
                                    k, SHOW_ARGS(old), SHOW_ARGS(s));
                    anyInvalid = true;
                }
                else
                {
                    KEM_LOG_DEBUG(LOG_CAT,
                                  "Participant %u show params are below threshold and kept unchanged: " SHOW_FMT, k,
                                  SHOW_ARGS(old));
                    // If another participant triggers a send, this one goes out with the values
                    // accepted earlier, so small drifts do not leak into the request. Since the
                    // snapshot stays put, slow drift adds up against it until it passes the
                    // threshold.
                    requests[k].windowWidth = old.width;
                    requests[k].windowHeight = old.height;
                    requests[k].framesPerSecond = old.framesPerSecond;
                    requests[k].pixelRate = old.pixelRate;
                    requests[k].bandwidth = old.bandwidth;
                    requests[k].presence |= kPresenceAll;
                    if (!Valid(old))
                        anyInvalid = true;
                }
            }
        }
        else
        {
            KEM_LOG_INFO(LOG_CAT,
                         "Show param will be sent to router due to change in average recv bw. Previous = %u and new = %u",
                         prev, averageBandwidthBps);
            // A bandwidth move of 50000 or more refreshes each valid snapshot and asks for a send,
            // however small the change per participant.
            state->lastRequestBandwidth = averageBandwidthBps;
            for (uint32_t k = 0; k < count && indexValid(k); ++k)
            {
                KemAppRendererShowSent s = SentOf(requests[k]);
                KemAppRendererShowSent& old = state->lastSent[k];
                if (Valid(s))
                {
                    KEM_LOG_INFO(LOG_CAT, "Participant %u show param: old is (" SHOW_FMT ") and new is(" SHOW_FMT ")", k,
                                 SHOW_ARGS(old), SHOW_ARGS(s));
                    old = s;
                }
                else
                {
                    KEM_LOG_WARNING(LOG_CAT,
                                    "Participant %u show param: old is (" SHOW_FMT ") retained as new (" SHOW_FMT
                                    ") is invalid",
                                    k, SHOW_ARGS(old), SHOW_ARGS(s));
                    anyInvalid = true;
                }
            }
            answer = true;
        }
    }
    // One-shot flag: it is cleared as soon as it is read here.
    if (state->forceSend)
    {
        state->forceSend = false;
        answer = true;
    }
    // Kept last so that an invalid set overrides force, forceSend and detected changes alike.
    if (anyInvalid)
    {
        KEM_LOG_WARNING(LOG_CAT, "Invalid show param found. Show will not be sent to router.");
        answer = false;
    }
    return answer;
}

// Picks the tightest of the user, bandwidth and CPU limits and hands it on with the matching
// per-stream rates. Returns false when the limit is unchanged and force is not set.
bool KemAppRendererCalcDecodeLimits(KemAppRendererDecodeLimits* l, bool force)
{
    // Ten pixels are counted per bit, the same ratio the bandwidth split uses when it divides the
    // user pixel rate by 10. Audio is taken from the user and bandwidth rates but not from the CPU
    // rate, and the differences stop at 0.
    uint32_t audio = Clamp32(10ull * l->audioReceiveRateBps);
    uint32_t user = l->userPixelRate > audio ? l->userPixelRate - audio : 0;
    uint32_t bandwidth = l->bandwidthPixelRate > audio ? l->bandwidthPixelRate - audio : 0;
    uint32_t cpu = l->cpuPixelRate;
    uint32_t perStream = l->cpuPixelRatePerStream;
    // The optimistic cost of a stream is 80 percent of the CPU cost. A cost of 3456000 becomes
    // 2764800, so a CPU rate of 13824000 counts as 5 streams where the full cost gives 4.
    uint32_t cpu80 = static_cast<uint32_t>(static_cast<uint64_t>(perStream) * 80 / 100);
    uint32_t cpuStreams = CeilDiv(cpu, cpu80);
    uint32_t userStreams = CeilDiv(user, KemAppRendererPixelRatePerStreamMin);
    uint32_t limit = user, reason = 0;
    // A lower rate alone is not enough: the CPU must also allow fewer streams than the user
    // setting. Otherwise the user limit and reason 0 stand.
    if (cpu < user && cpuStreams < userStreams)
    {
        limit = cpu;
        reason = 1;
    }
    uint32_t bandwidthStreams = CeilDiv(bandwidth, KemAppRendererPixelRatePerStreamMin);
    // Here limit is already the CPU or the user rate, so bandwidth wins by undercutting the
    // current choice in rate and both others in stream count.
    if (bandwidth < limit && bandwidthStreams < userStreams && bandwidthStreams < cpuStreams)
    {
        limit = bandwidth;
        reason = 2;
    }
    if (reason == 1)
        return KemAppRendererUpdateDecodeStreamCount(l, cpu80, limit, perStream, reason, force);
    return KemAppRendererUpdateDecodeStreamCount(l, KemAppRendererPixelRatePerStreamMin, limit,
                                                 KemAppRendererPixelRatePerStreamUser, reason, force);
}

// Turns the limit into a viewable stream count. The result true means the count was recomputed,
// not that it changed; false means the limit was the same and force was not set.
bool KemAppRendererUpdateDecodeStreamCount(KemAppRendererDecodeLimits* l, uint32_t minimum, uint32_t limit,
                                           uint32_t perStream, uint32_t reason, bool force)
{
    const char* name = ReasonName(reason);
    // Ensures room for one stream at the minimum rate.
    limit = std::max(limit, minimum);
    if (limit == l->decodeLimit && !force)
    {
        KEM_LOG_DEBUG(LOG_CAT, "No change in max video decode limit = %u pix/sec. (%s limit)", limit, name);
        return false;
    }
    l->decodeLimit = limit;
    KEM_LOG_INFO(LOG_CAT, "Decode limit = %u pix/sec. (%s limit)", limit, name);
    uint32_t old = l->viewableCount;
    // The cautious count uses the full per-stream rate and rounds down, but never goes below
    // minDecodeStreams. The test guards against a per-stream rate of 0.
    uint32_t actual = std::max(perStream ? limit / perStream : 0, l->minDecodeStreams);
    // Before the first computation old is UINT32_MAX, so the cap old + 1 is 0: the count then
    // grows by at most one per computation.
    uint32_t conservative = std::min(CeilDiv(limit, minimum), old + 1);
    uint32_t count;
    // Small counts climb step by step: with old 2, actual 3 and room for 5 at the minimum rate,
    // conservative is min(5, 3) = 3 and the count becomes 3. When actual is 4 or more the last
    // branch takes it directly, so old 1 and actual 6 gives 6 at once.
    if (old < conservative && old < 4 && actual < 4)
    {
        count = std::min(conservative, 4u);
        if (count < 4)
            KEM_LOG_INFO(LOG_CAT, "Increasing number of viewable participants to %u based conservative calculation. Actual = %u",
                         count, actual);
        else
            KEM_LOG_INFO(LOG_CAT,
                         "Increasing number of viewable participants to max (%u) based conservative calculation. Actual = %u & Conservative = %u",
                         count, actual, conservative);
    }
    else if (actual < old && actual <= 3)
    {
        // A drop is softened by using the conservative count, capped at 4. With old 6, actual 2
        // and room for 5 at the minimum rate, the count becomes 4 and not 2.
        count = conservative > 4 ? 4 : conservative;
        KEM_LOG_INFO(LOG_CAT,
                     "Setting the number of viewable participants to %u using conservative calculation. Actual = %u, Conservative = %u, & old = %u",
                     count, actual, conservative, old);
    }
    else
        count = actual;
    // An unchanged count skips the callback and also the participant limit update.
    if (count == old)
    {
        KEM_LOG_DEBUG(LOG_CAT, "No change in max viewable participant limit = %u. (%s limit)", count, name);
        return true;
    }
    KEM_LOG_INFO(LOG_CAT,
                 "Decoding capacity is limited by %s to %u.%02u 360p@30 = %u.%02u 540p@30 = %u.%02u 720p@30 = %u.%02u 1080p@30 (%u pix/sec). New viewable decode streams count = %u and previous = %u ",
                 name, Whole(limit, KemAppRendererPixelRate360p), Hundredths(limit, KemAppRendererPixelRate360p),
                 Whole(limit, KemAppRendererPixelRate540p), Hundredths(limit, KemAppRendererPixelRate540p),
                 Whole(limit, KemAppRendererPixelRate720p), Hundredths(limit, KemAppRendererPixelRate720p),
                 Whole(limit, KemAppRendererPixelRate1080p), Hundredths(limit, KemAppRendererPixelRate1080p), limit,
                 count, old);
    // The second argument tells the two notifications apart: 1 for the viewable count, 0 for the
    // participant limit. During this callback viewableCount still holds the previous count.
    if (l->decodeLimitCallback)
        l->decodeLimitCallback(l->callbackContext, 1, count, reason);
    KEM_LOG_INFO(LOG_CAT, "Sending update to application - Limit = %u and reason = %u", count, reason);
    // Must be stored before the next call, which reads it.
    l->viewableCount = count;
    KemAppRendererUpdateParticipantLimit(l);
    return true;
}

// The participant limit is the smaller of the user's maximum and the viewable count. The
// application is told just when it differs from the stored limit.
void KemAppRendererUpdateParticipantLimit(KemAppRendererDecodeLimits* l)
{
    uint32_t limit = l->userMaxParticipants, reason = 0;
    if (l->viewableCount < limit)
    {
        limit = l->viewableCount;
        // The reason is worked out afresh from the stored rates, without the audio deduction, and
        // matters when the viewable count is the smaller one. The scarcer of CPU and bandwidth is
        // named if it is also below the user rate; otherwise the reason stays 0.
        if (l->cpuPixelRate < l->bandwidthPixelRate)
            reason = l->cpuPixelRate < l->userPixelRate ? 1 : 0;
        else
            reason = l->bandwidthPixelRate < l->userPixelRate ? 2 : 0;
    }
    if (limit == l->participantLimit)
    {
        KEM_LOG_DEBUG(LOG_CAT, "No change in max participant limit %u. (%s limit)", limit, ReasonName(reason));
        return;
    }
    l->participantLimit = limit;
    KEM_LOG_INFO(LOG_CAT, "Current participant limit is set to %u. (%s limit)", limit, ReasonName(reason));
    if (l->decodeLimitCallback)
        l->decodeLimitCallback(l->callbackContext, 0, limit, reason);
    KEM_LOG_INFO(LOG_CAT, "Send update to application Limit = %u and reason = %u", limit, reason);
}

// Limited bandwidth takes precedence over the encode rate. The share surcharges compound: 3456000
// with both a screen and an application share becomes 4492800 and then 4942080. The factors are
// applied as integers, and the largest product still fits in 32 bits.
uint32_t KemAppRendererCpuPixelRatePerStream(uint32_t encodePixelRate, bool limitedBandwidth, bool screenShare,
                                             bool applicationShare)
{
    uint32_t perStream;
    if (limitedBandwidth)
        perStream = 3456000;
    else if (encodePixelRate >= KemAppRendererPixelRate1080p)
        perStream = 13824000;
    else if (encodePixelRate >= KemAppRendererPixelRate720p)
        perStream = 6912000;
    else if (encodePixelRate < KemAppRendererPixelRate360p)
        perStream = 2764800;
    else
        perStream = 3456000;
    if (screenShare)
        perStream = perStream * 13 / 10;
    if (applicationShare)
        perStream = perStream * 11 / 10;
    return perStream;
}

uint32_t KemAppRendererCalcSelectedParticipantCount(const KemAppRendererSelectionInput& in)
{
    // Summed in 64 bits so that large counts cannot wrap; if they use up the limit, the result
    // starts at 0.
    uint64_t taken = static_cast<uint64_t>(in.pinnedCount) + in.cpuCut;
    uint32_t n = in.participantLimit > taken ? static_cast<uint32_t>(in.participantLimit - taken) : 0;
    // Records that a local tile took the last slot, as opposed to pins or the CPU cut having left
    // none.
    bool lostToTile = false;
    if (in.selfViewTile && n != 0)
    {
        --n;
        lostToTile = n == 0;
    }
    if (in.dockedShare && n != 0)
    {
        --n;
        lostToTile = n == 0;
    }
    // Small layouts keep one selected participant when a tile took the last slot. With a limit and
    // user maximum of 2, self-view and docked share reduce 2 to 1 to 0, and the count is put back
    // to 1. If pinned participants had used both slots, it stays 0.
    if ((in.userMaxParticipants == 1 || in.userMaxParticipants == 2) && n == 0 && lostToTile)
    {
        n = 1;
        KEM_LOG_INFO(LOG_CAT,
                     "Setting dynamic selection to %zu due to low number of selected participants and have self-view = %u or docked share = %u",
                     static_cast<size_t>(n), in.selfViewTile ? 1u : 0u, in.dockedShare ? 1u : 0u);
    }
    n = std::min(n, in.userMaxParticipants);
    KEM_LOG_INFO(LOG_CAT, "Requesting selected N = %zu to ZivraRouter. CPU based cut = %u & Pinned = %d",
                 static_cast<size_t>(n), in.cpuCut, static_cast<int>(in.pinnedCount));
    return n;
}
