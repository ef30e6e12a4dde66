/*
 * Divides the smallest of three bandwidth limits among audio, video and data, and derives from
 * each share a target rate and an RTCP allowance. Audio is served first; video and data split the
 * remainder according to how long the data queue needs to drain. Queue delays then lower the
 * targets, and allowance that video will not use moves to data before the data target is computed,
 * so the order of the steps matters. Between calls only the caller's remembered data delay and the
 * process-wide log time persist.
 */
#include "Client/KemBandwidthReallocation.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "Os/KemLog.h"

KEM_LOG_CATEGORY(KemBandwidthReallocationGetLogCategory, "KemBandwidthReallocation", "Bandwidth reallocation")

namespace
{
constexpr uint32_t kVideo = KEM_BANDWIDTH_REALLOCATION_VIDEO;
constexpr uint32_t kAudio = KEM_BANDWIDTH_REALLOCATION_AUDIO;
constexpr uint32_t kData = KEM_BANDWIDTH_REALLOCATION_DATA;
constexpr uint32_t kTypes = KEM_BANDWIDTH_REALLOCATION_TYPES;
constexpr uint32_t kMinRtcp = 10000;
constexpr KemTime kLogSpacing = 500000000;

// One corner of a piecewise linear curve: b is a delay in percent of one second.
struct Point
{
    uint32_t b;
    uint32_t percent;
};
// Must stay sorted by rising b, because the interpolation subtracts unsigned values.
constexpr Point kPoints[] = {{1, 5}, {2, 10}, {5, 20}, {30, 30}, {50, 50}, {60, 60}, {90, 75}, {100, 100}};

// One process-wide time of the last status block, so several sessions do not flood the log.
std::atomic<KemTime> g_lastLog{0};

uint32_t Clamp32(uint64_t v)
{
    return v > UINT32_MAX ? UINT32_MAX : (uint32_t)v;
}
uint32_t Percent(uint64_t value, uint64_t percent)
{
    return Clamp32(value * percent / 100);
}
} // namespace

uint32_t KemBandwidthReallocationDelayToPercent(uint32_t delayMs)
{
    // Delays of one second or more all count as 100, the last point of the curve.
    const uint32_t b = (uint32_t)std::min<uint64_t>((uint64_t)delayMs * 100 / 1000, 100);
    if (b < 2)
        return 5;
    for (size_t i = 1; i < sizeof kPoints / sizeof kPoints[0]; ++i)
    {
        const Point& p0 = kPoints[i - 1];
        const Point& p1 = kPoints[i];
        // A delay of 150 ms gives b = 15, between the points 5 and 30: 20 + 10 * 10 / 25 = 24
        // percent.
        if (p1.b >= b)
            return p0.percent + (b - p0.b) * (p1.percent - p0.percent) / (p1.b - p0.b);
    }
    return 100;
}

void KemBandwidthReallocationCalculate(const KemBandwidthReallocationInput* in, uint32_t* rememberedDataDelay,
                                       KemBandwidthReallocationResult* out)
{
    std::memset(out, 0, sizeof *out);
    uint32_t maxRate[kTypes];
    uint32_t sources[kTypes];
    for (uint32_t i = 0; i < kTypes; ++i)
    {
        const KemBandwidthReallocationType& t = in->types[i];
        sources[i] = t.sources;
        // A type without a connection or without sources gets a maximum of 0, which also keeps its
        // audio share and its initial target at 0.
        maxRate[i] = t.hasConnection && t.sources ? t.maxRate : 0;
        out->target[i] = maxRate[i];
    }

    const uint32_t total = std::min(std::min(in->maxBw, in->availBw), in->remoteBw);
    // On this return applied stays 0, the allocations are 0 and the targets hold the maximum
    // rates.
    if (total == 0)
    {
        KEM_LOG_INFO(KemBandwidthReallocationGetLogCategory(),
                     "No bandwidth is available for reallocation: max %u, remote %u, avail %u", in->maxBw,
                     in->remoteBw, in->availBw);
        return;
    }

    uint32_t* alloc = out->alloc;
    uint32_t rem;
    if (sources[kAudio] > 0)
    {
        const KemBandwidthReallocationType& a = in->types[kAudio];
        // Audio gets its full range or its minimum, nothing in between. The minimum may exceed
        // total, in which case nothing remains for the others.
        alloc[kAudio] = a.rangeMax <= total ? a.rangeMax : a.rangeMin;
        alloc[kAudio] = std::min(alloc[kAudio], maxRate[kAudio]);
        rem = alloc[kAudio] < total ? total - alloc[kAudio] : 0;
    }
    else
    {
        if (sources[kVideo] == 0 && sources[kData] == 0)
            return;
        rem = total;
    }

    const uint32_t videoMin = in->types[kVideo].rangeMin;
    uint32_t quality = 0;
    if (sources[kVideo] > 0 && sources[kData] == 0)
    {
        alloc[kVideo] = rem;
    }
    else if (sources[kVideo] == 0 && sources[kData] > 0)
    {
        alloc[kData] = rem;
    }
    else if (sources[kVideo] > 0 && sources[kData] > 0)
    {
        // Too little even for the video minimum: a fixed split of one fifth to data and four
        // fifths to video, leaving the remembered delay as it was.
        if (rem < videoMin)
        {
            alloc[kData] = rem / 5;
            alloc[kVideo] = Clamp32((uint64_t)rem * 4 / 5);
        }
        else
        {
            quality = in->dataQuality;
            uint32_t d = in->dataDrainTime;
            // An empty data queue does not drop the data share at once: the remembered delay
            // halves on each call, for example 400, 200, 100, until it reaches 0.
            if (d == 0)
                d = Percent(*rememberedDataDelay, 50);
            uint32_t pct;
            if (d == 0)
                pct = 0;
            else if (d == KEM_BANDWIDTH_REALLOCATION_DELAY_INFINITE || quality < 3)
                pct = 100;
            else
                pct = KemBandwidthReallocationDelayToPercent(d);
            // The data share moves between nothing and 40 % of rem as the data queue grows.
            const uint64_t spare = (uint64_t)rem - (uint64_t)rem * 60 / 100;
            // With rem 1,000,000 and a drain time of 400 ms, pct is 40 and spare 400,000, so video
            // gets 840,000 and data 160,000.
            alloc[kVideo] = Clamp32((uint64_t)rem - spare * pct / 100);
            *rememberedDataDelay = d;
            // When video takes all of rem, data still gets 1000 on top of it, so its share is not
            // 0.
            alloc[kData] = alloc[kVideo] < rem ? rem - alloc[kVideo] : 1000;
        }
    }

    // Summed before video allowance moves to data below; used only in the log block.
    uint64_t totalAlloc = 0;
    for (uint32_t i = 0; i < kTypes; ++i)
        totalAlloc += alloc[i];

    uint32_t videoDelay = 0;
    uint32_t delayThresh = 0;
    if (sources[kVideo] > 0)
    {
        uint32_t t = maxRate[kVideo];
        if (videoMin < maxRate[kVideo])
        {
            const uint32_t fps = in->videoFrameRate;
            if (fps >= 2 && fps <= 99)
            {
                // Three frame intervals of queued video are tolerated, up to 250 ms: 30 fps gives
                // 33 * 3 = 99 ms, 10 fps gives 250 ms. Outside 2 to 99 fps the threshold stays 0.
                delayThresh = std::min<uint32_t>((1000 / fps) * 30 / 10, 250);
                out->videoDelayThreshold = delayThresh;
            }
            videoDelay = in->videoDrainTime;
            if (videoDelay > delayThresh)
            {
                // The target falls linearly with the delay and reaches 0 at six times the
                // threshold. At 30 fps the span is 594 ms, so a delay of 297 ms leaves half of the
                // allocation.
                const uint64_t span = delayThresh != 0 ? (uint64_t)delayThresh * 6 : 250;
                const uint64_t x = std::min<uint64_t>((uint64_t)videoDelay * 100 / span, 100);
                t = std::min(Clamp32((100 - x) * alloc[kVideo] / 100), maxRate[kVideo]);
            }
        }
        t = std::min(t, alloc[kVideo]);
        // The minimum holds only while the queue is short; with 50 ms or more queued, the target
        // may fall below it so that the queue can drain.
        if (t < videoMin && videoDelay < 50)
            t = videoMin;
        out->target[kVideo] = t;
        const uint32_t withMargin = Percent(t, 110);
        // The 10 percent margin leaves video room to overshoot its target. With rem 2,000,000, a
        // video share of 1,680,000 and a target of 1,000,000, video keeps 1,100,000 and data gets
        // 900,000. The video share never exceeds rem, so the subtraction cannot wrap.
        if (sources[kData] > 0 && t != 0 && videoDelay < 50 && withMargin < alloc[kVideo])
        {
            // The video allowance it will not use goes to data.
            alloc[kVideo] = withMargin;
            alloc[kData] = rem - alloc[kVideo];
        }
    }

    uint32_t dataDelay = 0;
    if (sources[kData] > 0)
    {
        dataDelay = in->dataHeadAge;
        const uint32_t dataMin = in->types[kData].rangeMin;
        // quality is nonzero only if video and data both have sources and rem covers the video
        // minimum, so the 40 percent rule applies only there.
        uint32_t t = quality == 1 ? Percent(rem, 40) : alloc[kData];
        t = std::min(t, maxRate[kData]);
        // Above 1000 ms the curve already yields 100 percent, so the data target becomes 0 until
        // the head of the queue is younger.
        if (dataDelay > 1000)
            t = Clamp32((uint64_t)(100 - KemBandwidthReallocationDelayToPercent(dataDelay)) * t / 100);
        if (t < dataMin && dataDelay < 500)
            t = dataMin;
        out->target[kData] = t;
    }

    uint64_t rtcpSum[kTypes] = {};
    uint64_t totalRtcp = 0;
    uint32_t rtcpOwn[kTypes] = {};
    for (uint32_t i = 0; i < kTypes; ++i)
    {
        const KemBandwidthReallocationType& ty = in->types[i];
        if (!ty.hasConnection)
            continue;
        // RTCP gets 5 percent of the larger of the send and receive rates, but at most a fifth of
        // a nonzero allocation: 100,000 allocated and 1,000,000 received give 50,000, capped to
        // 20,000.
        uint32_t rtcp = std::max(alloc[i], ty.receiveBitRate) / 20;
        if (alloc[i] != 0)
            rtcp = std::min(rtcp, alloc[i] / 5);
        rtcpOwn[i] = rtcp;
        // Types that share a connection add up under the type that owns it; an out-of-range value
        // makes the type its own owner.
        const uint32_t owner = ty.connectionType < kTypes ? ty.connectionType : i;
        rtcpSum[owner] += rtcp;
        totalRtcp += rtcp;
        // Takes the sum gathered so far, so among types on one connection the highest index holds
        // the full amount. The 10,000 floor is not part of totalRtcp.
        out->rtcpBandwidth[i] = std::max(Clamp32(rtcpSum[owner]), kMinRtcp);
    }
    out->totalRtcp = Clamp32(totalRtcp);
    out->videoDelay = videoDelay;
    out->dataDelay = dataDelay;
    out->applied = 1;

    // The result is complete here, so returning early skips only the log. If several threads pass
    // the time check together, the exchange lets just one of them write the block.
    KemTime last = g_lastLog.load(std::memory_order_relaxed);
    if (in->now - last < kLogSpacing || !g_lastLog.compare_exchange_strong(last, in->now))
        return;
    uint32_t tx[kTypes] = {};
    uint32_t enc[kTypes] = {};
    uint64_t encSum = 0;
    for (uint32_t i = 0; i < kTypes; ++i)
    {
        if (in->types[i].hasConnection && sources[i])
        {
            tx[i] = in->types[i].sentRate;
            enc[i] = in->types[i].encodedRate;
            encSum += enc[i];
        }
    }
    const uint32_t* tar = out->target;
    KEM_LOG_INFO(KemBandwidthReallocationGetLogCategory(),
                 "\nAudio: tx-br %5u, alloc %5u, rtcpBw %5u, enc-br %5u (tar %5u, max %5u), sources %u"
                 "\nVideo: tx-br %5u, alloc %5u, rtcpBw %5u, enc-br %5u (tar %5u, max %5u), sources %u, delay %4u, "
                 "delayThresh %u, fps %u"
                 "\nData : tx-br %5u, alloc %5u, rtcpBw %5u, enc-br %5u (tar %5u, max %5u), sources %u, delay %4u"
                 "\nTotal: tx-br %5u, alloc %5u, rtcpBw %5u, enc-br %5u, maxBw %5u, remoteBw %5u, availBw %6u",
                 tx[kAudio] / 1000, alloc[kAudio] / 1000, rtcpOwn[kAudio] / 1000, enc[kAudio] / 1000,
                 tar[kAudio] / 1000, maxRate[kAudio] / 1000, sources[kAudio], tx[kVideo] / 1000,
                 alloc[kVideo] / 1000, rtcpOwn[kVideo] / 1000, enc[kVideo] / 1000, tar[kVideo] / 1000,
                 maxRate[kVideo] / 1000, sources[kVideo], videoDelay, delayThresh, in->videoFrameRate,
                 tx[kData] / 1000, alloc[kData] / 1000, rtcpOwn[kData] / 1000, enc[kData] / 1000, tar[kData] / 1000,
                 maxRate[kData] / 1000, sources[kData], dataDelay, in->totalSentRate / 1000,
                 Clamp32(totalAlloc / 1000), out->totalRtcp / 1000, Clamp32(encSum / 1000), in->maxBw / 1000,
                 in->remoteBw / 1000, in->availBw / 1000);
}
