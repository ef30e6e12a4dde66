// The receive-side trackers of the bandwidth estimator: the loss-event rate over session
// sequence numbers and the delay difference over send and arrival times, from tables;
// hostile "#SSQ"/"#TFR" streams for bounded work and arithmetic.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "KemRateShaperTestSupport.h"
#include "RateShaper/KemDelayDiffTracker.h"
#include "RateShaper/KemLossEventTracker.h"

namespace
{
using namespace rate_shaper_test;
const KemTime kMs = KEM_TIME_NS_PER_MS;

uint32_t Length(const KemLossEventTrackerInterval& i)
{
    return ((i.end - i.start) & 0xFFFFFF) + 1;
}
const KemLossEventTrackerInterval& Interval(const KemLossEventTracker& t, uint32_t back)
{
    return t.intervals[(t.currentInterval + 9 - back) % 9];
}

struct Loss
{
    KemLossEventTracker t;
    int newEvents = 0;
    Loss() { KemLossEventTrackerConstruct(&t); }
    bool Feed(uint32_t seq, KemTime at, uint32_t rtt = 50000)
    {
        bool flag = false;
        KemLossEventTrackerUpdate(&t, seq, rtt, at, &flag);
        newEvents += flag;
        return flag;
    }
};

TEST(KemLossEventTrackerTest, OneLossInHundredGivesOnePercent)
{
    Loss l;
    for (uint32_t s = 0; s <= 99; ++s)
        EXPECT_FALSE(l.Feed(s, 1000 * kMs + s * 10 * kMs));
    EXPECT_EQ(KemLossEventTrackerGetLossEventRate(&l.t), 0u);
    // 99 arrived at 1990 ms; 101, 102 wait behind the hole, 103 declares 100 lost.
    EXPECT_FALSE(l.Feed(101, 2010 * kMs));
    EXPECT_FALSE(l.Feed(102, 2020 * kMs));
    EXPECT_TRUE(l.Feed(103, 2030 * kMs));
    EXPECT_EQ(Interval(l.t, 0).start, 100u);
    EXPECT_EQ(Interval(l.t, 0).startTime, 1990 * kMs + 10 * kMs); // a quarter of the way from 99 to 103
    for (uint32_t s = 104; s <= 150; ++s)
        EXPECT_FALSE(l.Feed(s, 1000 * kMs + s * 10 * kMs));
    ASSERT_EQ(l.t.intervalCount, 2u);
    EXPECT_EQ(Interval(l.t, 1).start, 0u);
    EXPECT_EQ(Length(Interval(l.t, 1)), 100u);
    EXPECT_EQ(Length(Interval(l.t, 0)), 51u);
    EXPECT_EQ(KemLossEventTrackerGetLossEventRate(&l.t), 42949672u);
    EXPECT_EQ(l.newEvents, 1);
}

TEST(KemLossEventTrackerTest, ReorderingDuplicatesAndWrap)
{
    struct Case
    {
        const char* name;
        std::vector<uint32_t> seqs;
        uint32_t intervals;
        size_t ignored;
    };
    const Case cases[] = {
        {"late within three fills its hole", {0, 1, 2, 4, 3, 5, 6, 7}, 1, 0},
        {"two late ones", {0, 1, 4, 2, 3, 5, 6}, 1, 0},
        {"duplicate in the ring is left alone", {0, 1, 3, 3, 2, 4, 5, 6}, 1, 0},
        {"duplicate behind", {0, 1, 2, 3, 1, 4}, 1, 1},
        {"too late: lost already", {0, 1, 3, 4, 5, 2, 6}, 2, 1},
        {"24-bit wrap in order", {0xFFFFFE, 0xFFFFFF, 0, 1, 2}, 1, 0},
        {"loss across the wrap", {0xFFFFFE, 0, 1, 2, 3}, 2, 0},
        {"only the low 24 bits count", {0x1000005, 6, 0x7000007, 8}, 1, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        LogRecorder log("KemTfrcLoss");
        Loss l;
        KemTime at = 1000 * kMs;
        for (uint32_t s : c.seqs)
            l.Feed(s, at += 10 * kMs);
        EXPECT_EQ(l.t.intervalCount, c.intervals);
        EXPECT_EQ(log.Count("INFO:t="), c.ignored);
    }
}

TEST(KemLossEventTrackerTest, LossesFiveMsApartJoinOrSplitByEventRtt)
{
    const struct
    {
        uint32_t rtt;
        uint32_t intervals;
    } cases[] = {{50000, 2}, {1000, 3}};
    for (auto& c : cases)
    {
        Loss l;
        // One packet per millisecond; 10 and 15 are lost, so their interpolated times are 5 ms apart.
        for (uint32_t s = 0; s <= 30; ++s)
            if (s != 10 && s != 15)
                l.Feed(s, 1000 * kMs + s * kMs, c.rtt);
        EXPECT_EQ(l.t.intervalCount, c.intervals) << c.rtt;
        EXPECT_EQ(l.newEvents, (int)c.intervals - 1);
    }
}

TEST(KemLossEventTrackerTest, TenLossEventsKeepNineIntervals)
{
    Loss l;
    uint32_t s = 0;
    for (int e = 0; e < 10; ++e)
    {
        for (int i = 0; i < 20; ++i, ++s)
            l.Feed(s, 1000 * kMs + s * 100 * kMs, 1000);
        ++s; // lost
    }
    for (int i = 0; i < 5; ++i, ++s)
        l.Feed(s, 1000 * kMs + s * 100 * kMs, 1000);
    EXPECT_EQ(l.newEvents, 10);
    EXPECT_EQ(l.t.intervalCount, 9u);
    // Eight closed intervals of 21 and the open one: the rate is about 1 in 21.
    uint32_t rate = KemLossEventTrackerGetLossEventRate(&l.t);
    EXPECT_NEAR((double)rate / 4294967296.0, 1.0 / 21, 0.001);
}

// A jump above 65,535 ends the event and opens one interval for the run in constant time;
// the last two missing numbers stay holes and arrive late without a further loss.
TEST(KemLossEventTrackerTest, LargeGapOpensOneIntervalAtOnce)
{
    for (bool ringBusy : {false, true})
    {
        SCOPED_TRACE(ringBusy);
        LogRecorder log("KemTfrcLoss");
        Loss l;
        for (uint32_t s = 0; s < 10; ++s)
            l.Feed(s, 1000 * kMs + s * kMs);
        uint32_t latest = 9;
        if (ringBusy)
        {
            l.Feed(11, 1011 * kMs); // 10 is a hole in the ring
            latest = 11;
        }
        const uint32_t s = latest + 70000;
        EXPECT_TRUE(l.Feed(s, 2000 * kMs));
        EXPECT_EQ(log.Count("WARNING:Session sequence number gap of 70000 (> 65535)"), 1u);
        EXPECT_EQ(Interval(l.t, 0).start, latest + 1);
        EXPECT_EQ(Interval(l.t, 0).end, s - 3);
        EXPECT_EQ(l.t.recentCount, 3u);
        EXPECT_EQ(l.t.intervalCount, ringBusy ? 3u : 2u);
        l.Feed(s - 1, 2001 * kMs);
        l.Feed(s - 2, 2002 * kMs);
        l.Feed(s + 1, 2003 * kMs);
        EXPECT_EQ(l.t.recentCount, 0u);
        EXPECT_EQ(Interval(l.t, 0).end, s + 1);
        EXPECT_EQ(l.t.intervalCount, ringBusy ? 3u : 2u);
    }
}

// Hostile session sequence numbers: jumps up to 2^23 in both directions, duplicates and
// reordering. Every step is bounded (a linear walk over the gaps would take minutes) and the
// arithmetic stays in range under the sanitizers.
TEST(KemLossEventTrackerTest, HostileSequencesStayBounded)
{
    std::mt19937 rng(7);
    Loss l;
    uint32_t seq = 0;
    KemTime at = 1000 * kMs;
    for (int i = 0; i < 4000; ++i)
    {
        switch (rng() % 6)
        {
        case 0:
            seq += 1 + rng() % 0x800000; // up to 2^23
            break;
        case 1:
            seq -= rng() % 5; // duplicate or reordered
            break;
        case 2:
            seq += 60000 + rng() % 10000; // around the warning limit
            break;
        default:
            seq += 1 + rng() % 3;
        }
        at += (KemTime)(rng() % 3) * kMs;
        l.Feed(seq, rng() % 50 == 0 ? INT64_MAX - (KemTime)(rng() % 10) : at, rng());
        KemLossEventTrackerGetLossEventRate(&l.t);
    }
    EXPECT_LE(l.t.intervalCount, 9u);
    EXPECT_LE(l.t.recentCount, 3u);
}

// --- delay difference ---

struct Delay
{
    KemDelayDiffTracker t;
    KemTime t0 = 1000 * KEM_TIME_NS_PER_S;
    uint32_t s0 = 5000000;
    Delay() { EXPECT_TRUE(KemDelayDiffTrackerConstruct(&t, KemAllocatorGetDefault())); }
    ~Delay() { KemDelayDiffTrackerDestruct(&t); }
    // A packet arriving atMs after t0 whose one-way delay exceeds the first packet's by delayMs.
    bool Feed(int64_t atMs, int64_t delayMs = 0, const KemSocketListenerPacketInfo* info = nullptr)
    {
        uint32_t send = s0 + (uint32_t)((atMs - delayMs) * 1000);
        return KemDelayDiffTrackerCalculateDelayDiff(&t, send, "aba", t0 + atMs * kMs, info);
    }
    uint32_t Size() { return KemDeque_KemDelayDiffTrackerSampleSize(&t.samples); }
};

TEST(KemDelayDiffTrackerTest, WindowRules)
{
    {
        SCOPED_TRACE("first computation at the fifth packet 200 ms after the reference");
        Delay d;
        for (int ms : {0, 50, 100, 150})
            EXPECT_FALSE(d.Feed(ms));
        EXPECT_EQ(d.t.avgArrivalDiff, 1000000000);
        EXPECT_TRUE(d.Feed(200));
        EXPECT_EQ(d.t.avgArrivalDiff, (15 * 1000000000ll + 200 * kMs) >> 4);
        EXPECT_EQ(d.t.avgDelayDiff, 0);
    }
    {
        SCOPED_TRACE("5 ms spacing keeps every second packet, silently");
        LogRecorder log("KemDelayDiffTracker");
        Delay d;
        for (int ms = 0; ms < 100; ms += 5)
            d.Feed(ms);
        EXPECT_EQ(d.Size(), 10u);
        EXPECT_TRUE(log.Lines().empty());
    }
    {
        SCOPED_TRACE("60 ms of system delay discards the packet, also the first");
        LogRecorder log("KemDelayDiffTracker");
        Delay d;
        KemSocketListenerPacketInfo info{0, d.t0 - 60 * kMs, 0, 0};
        EXPECT_FALSE(d.Feed(0, 0, &info));
        EXPECT_EQ(d.Size(), 0u);
        EXPECT_EQ(log.Count("INFO:Packet discarded due to system delay of 60 ms"), 1u);
        info.firstSeen = INT64_MAX; // unknown: accepted
        EXPECT_FALSE(d.Feed(0, 0, &info));
        EXPECT_EQ(d.Size(), 1u);
    }
    {
        SCOPED_TRACE("out of order");
        LogRecorder log("KemDelayDiffTracker");
        Delay d;
        d.Feed(100);
        EXPECT_FALSE(d.Feed(50));
        EXPECT_EQ(log.Count("INFO:packet being discarded. OOO packet"), 1u);
    }
    {
        SCOPED_TRACE("a 3 s pause empties the window down to the new packet");
        Delay d;
        for (int ms = 0; ms <= 500; ms += 20)
            d.Feed(ms);
        EXPECT_FALSE(d.Feed(3500));
        EXPECT_EQ(d.Size(), 1u);
        EXPECT_EQ(d.t.avgDelayDiff, 1000000);
        d.Feed(3520);
        EXPECT_EQ(d.t.referenceArrival, d.t0 + 3500 * kMs);
    }
}

TEST(KemDelayDiffTrackerTest, SendTimeWrapsAcrossTheReference)
{
    Delay d;
    for (int ms : {0, 50, 100, 150})
        KemDelayDiffTrackerCalculateDelayDiff(&d.t, 0xFFFFFF00u, "aba", d.t0 + ms * kMs, nullptr);
    // 0xFFFFFF00 µs to 0x00000100 µs is +512 µs, not minus 71 minutes.
    ASSERT_TRUE(KemDelayDiffTrackerCalculateDelayDiff(&d.t, 0x00000100u, "aba", d.t0 + 200 * kMs, nullptr));
    EXPECT_EQ(d.t.avgDelayDiff, (200 * kMs - 512000) >> 4);
}

// Drives the clamped figure to exact values: the average is preset and the packet's delay
// equals it, so it stays; the window is made long so the first packet stays the reference.
TEST(KemDelayDiffTrackerTest, HeadOfLineBlockingLevels)
{
    struct Step
    {
        int ms;
        int delayMs;
        bool reportClamped;
        bool holbRunning;
    };
    const struct
    {
        int level;
        std::vector<Step> steps;
    } cases[] = {
        {1,
         {{300, 60, true, true},
          {400, 60, true, true},
          {450, 30, true, true}, // between recovery and trigger: nothing changes
          {500, 60, false, true}, // 200 ms counted from the first rise
          {600, 30, false, true},
          {700, 20, true, false}}},
        {2, {{300, 60, true, false}, {400, 90, true, true}, {700, 90, false, true}, {800, 39, true, false}}},
        {0, {{300, 0, false, false}, {400, 5, false, false}}},
    };
    for (auto& c : cases)
    {
        SCOPED_TRACE(c.level);
        Delay d;
        d.t.window = 0xFFFFFFFFu;
        KemDelayDiffTrackerSetLevel(&d.t, c.level);
        for (int ms : {0, 50, 100, 150})
            d.Feed(ms);
        ASSERT_TRUE(d.Feed(200));
        for (const Step& s : c.steps)
        {
            d.t.avgClampedDelayDiff = s.delayMs * kMs;
            ASSERT_TRUE(d.Feed(s.ms, s.delayMs));
            EXPECT_EQ(d.t.avgClampedDelayDiff, s.delayMs * kMs);
            EXPECT_EQ(d.t.reportClamped, s.reportClamped) << s.ms;
            EXPECT_EQ(d.t.holbSince != 0, s.holbRunning) << s.ms;
        }
    }
}

TEST(KemDelayDiffTrackerTest, ClampBandAndReset)
{
    for (bool reset : {false, true})
    {
        Delay d;
        if (reset)
            KemDelayDiffTrackerReset(&d.t); // widens the band to ±1 s
        d.t.window = 0xFFFFFFFFu;
        for (int ms : {0, 50, 100, 150})
            d.Feed(ms);
        ASSERT_TRUE(d.Feed(200, 400));
        EXPECT_EQ(d.t.avgDelayDiff, (400 * kMs) >> 4);
        EXPECT_EQ(d.t.avgClampedDelayDiff, ((reset ? 400 : 100) * kMs) >> 4);
    }
}

// Hostile "#TFR" send times (jumps, wraps, repeats) with local arrival times: every figure
// stays within its band and nothing overflows.
TEST(KemDelayDiffTrackerTest, HostileSendTimesStayInBand)
{
    std::mt19937 rng(11);
    Delay d;
    uint32_t send = rng();
    KemTime at = 0;
    for (int i = 0; i < 5000; ++i)
    {
        switch (rng() % 4)
        {
        case 0:
            send = rng();
            break;
        case 1:
            send -= rng() % 100000;
            break;
        default:
            send += rng() % 40000;
        }
        at += (KemTime)(rng() % 30) * kMs;
        KemDelayDiffTrackerCalculateDelayDiff(&d.t, send, nullptr, d.t0 + at, nullptr);
        ASSERT_LE(d.t.avgDelayDiff, 1000000000);
        ASSERT_GE(d.t.avgDelayDiff, -1000000000);
        ASSERT_LE(d.t.avgClampedDelayDiff, d.t.clampCeiling);
        ASSERT_GE(d.t.avgClampedDelayDiff, d.t.clampFloor);
        ASSERT_LE(d.Size(), 101u);
    }
}
} // namespace
