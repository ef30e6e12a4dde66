// The bandwidth calculation from tables: the long-term average, the threshold boundaries of
// each sensitivity level, the cut and its clamps and floors, the 0.5 s hold, probing and
// recovery, rates above 36 Mbit/s, and its log lines.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "Client/KemAbaAlgorithm.h"
#include "KemAbaTestSupport.h"

namespace
{
using aba_test::LogRecorder;

constexpr KemTime kMs = 1000000;
constexpr KemTime kT0 = 1000 * 1000 * kMs; // a time well after the state's zero times
constexpr int64_t kNoChange = -1;

// The new rate, or kNoChange when the calculation keeps the rate.
int64_t Calc(KemAbaAlgorithm* s, uint32_t measured, uint32_t old, KemTime now, KemTime dd, KemTime ad = 100 * kMs,
             uint32_t loss = 0, const char* role = nullptr)
{
    uint32_t out = 0xDEADBEEF;
    if (!KemAbaAlgorithmCalculateBandwidth(s, measured, old, "conn", &out, role, now, 0, dd, ad, loss))
        return kNoChange;
    return out;
}

TEST(KemAbaAlgorithm, FirstNineSamplesAverageByHalvingAndTheAverageHasAFloor)
{
    KemAbaAlgorithm s;
    KemAbaAlgorithmConstruct(&s);
    // Held rates (delay at the increase ceiling) so only the average moves.
    Calc(&s, 1000000, 1000000, kT0, 10 * kMs);
    EXPECT_EQ(s.longTermAverage, 500000);
    Calc(&s, 3000000, 1000000, kT0 + 10 * kMs, 10 * kMs);
    EXPECT_EQ(s.longTermAverage, 1750000);
    EXPECT_EQ(s.sampleCount, 2u);

    KemAbaAlgorithmReset(&s);
    Calc(&s, 1000, 1000, kT0, 10 * kMs);
    EXPECT_EQ(s.longTermAverage, 250000);

    // From the tenth sample on, the weight follows the time since the last sample: 1 s → 20.
    s.sampleCount = 9;
    s.longTermAverage = 2000000;
    s.lastSampleTime = kT0;
    Calc(&s, 1000000, 1000000, kT0 + 1000 * kMs, 10 * kMs);
    EXPECT_EQ(s.longTermAverage, (19 * 2000000 + 10 + 1000000) / 20);
}

TEST(KemAbaAlgorithm, ThresholdBoundariesPerLevel)
{
    enum Outcome
    {
        Lowered,
        Held,
        Raised
    };
    struct Case
    {
        int level;
        KemTime dd;
        Outcome outcome;
    } cases[] = {
        {0, 20 * kMs, Held},        {0, 20 * kMs + 1, Lowered},  {0, 10 * kMs, Held},
        {0, 10 * kMs - 1, Raised},  {0, -10 * kMs, Held},        {0, -10 * kMs + 1, Raised},
        {2, 80 * kMs, Held},        {2, 80 * kMs + 1, Lowered},  {2, 40 * kMs, Held},
        {2, 40 * kMs - 1, Raised},  {2, -80 * kMs, Held},        {2, -80 * kMs + 1, Raised},
        {1, 50 * kMs, Held},        {1, 50 * kMs + 1, Lowered},  {1, 25 * kMs - 1, Raised},
        {1, -50 * kMs, Held},       {3, 50 * kMs + 1, Lowered},  {3, 25 * kMs, Held},
        {-1, -50 * kMs + 1, Raised},
    };
    for (const Case& c : cases)
    {
        KemAbaAlgorithm s;
        KemAbaAlgorithmConstruct(&s);
        KemAbaAlgorithmSetThresholdLevel(&s, c.level);
        const int64_t r = Calc(&s, 1000000, 1000000, kT0, c.dd);
        const Outcome got = r == kNoChange ? Held : r < 1000000 ? Lowered : Raised;
        EXPECT_EQ(got, c.outcome) << "level " << c.level << " dd " << c.dd;
    }
}

TEST(KemAbaAlgorithm, ResetKeepsTheThresholds)
{
    KemAbaAlgorithm s;
    KemAbaAlgorithmConstruct(&s);
    KemAbaAlgorithmSetThresholdLevel(&s, 2);
    Calc(&s, 1000000, 1000000, kT0, 0);
    s.probePercent = 120;
    s.probing = 0;
    KemAbaAlgorithmReset(&s);
    EXPECT_EQ(s.congestionThreshold, 80 * kMs);
    EXPECT_EQ(s.increaseCeiling, 40 * kMs);
    EXPECT_EQ(s.decreaseFloor, 80 * kMs);
    EXPECT_EQ(s.sampleCount, 0u);
    EXPECT_EQ(s.lastChangeTime, 0);
    EXPECT_EQ(s.lastWasIncrease, 0);
    EXPECT_EQ(s.longTermAverage, 0);
    EXPECT_EQ(s.probePercent, 110u);
    EXPECT_EQ(s.probing, 1);
}

TEST(KemAbaAlgorithm, SetUpOperationsKeepWhatTheyShould)
{
    KemAbaAlgorithm s;
    ASSERT_EQ(KemAbaParametersInit(&s), &s);
    EXPECT_EQ(s.congestionThreshold, 20 * kMs);
    ASSERT_EQ(KemAbaSetDdtThresholds(&s, 2), &s);
    Calc(&s, 1000000, 1000000, kT0, 0);
    s.probePercent = 120;
    ASSERT_EQ(KemAbaParametersClear(&s), &s);
    EXPECT_EQ(s.sampleCount, 0u);
    EXPECT_EQ(s.longTermAverage, 0);
    EXPECT_EQ(s.probePercent, 120u);
    EXPECT_EQ(s.congestionThreshold, 80 * kMs);
    ASSERT_EQ(KemAbaStateInit(&s), &s);
    EXPECT_EQ(s.probePercent, 110u);
    EXPECT_EQ(s.congestionThreshold, 80 * kMs);
    EXPECT_EQ(s.increaseCeiling, 40 * kMs);
    EXPECT_EQ(s.decreaseFloor, 80 * kMs);
    KemAbaSetDdtThresholds(&s, 7);
    EXPECT_EQ(s.congestionThreshold, 50 * kMs);
    EXPECT_EQ(s.increaseCeiling, 25 * kMs);
    EXPECT_EQ(s.decreaseFloor, 50 * kMs);
}

TEST(KemAbaAlgorithm, CongestionCut)
{
    struct Case
    {
        const char* what;
        uint32_t measured, old;
        KemTime dd, ad;
        int64_t expected;
    } cases[] = {
        {"cut 44 % clamped to 25 %", 1000000, 1200000, 40 * kMs, 100 * kMs, 750000},
        {"small delay over 1 s: 5 %", 1000000, 1000000, 21 * kMs, 1000 * kMs, 950000},
        {"cut inside the band", 2000000, 1000000, 100 * kMs, 1000 * kMs, 890000},
        {"3 s arrival used as 1 s, delay not rescaled", 1000000, 1000000, 300 * kMs, 3000 * kMs, 750000},
        {"floor of 50,000", 60000, 60000, 40 * kMs, 100 * kMs, 50000},
        {"delay above the arrival difference", 1000000, 1000000, 5000 * kMs, 100 * kMs, 750000},
        // 200 Mbit/s × 25 does not fit in 32 bits.
        {"above 36 Mbit/s", 200000000, 200000000, 40 * kMs, 100 * kMs, 150000000},
        {"top of the 32-bit range", 0xFFFFFFFFu, 0xFFFFFFFFu, 21 * kMs, 1000 * kMs, 4080218931},
    };
    for (const Case& c : cases)
    {
        KemAbaAlgorithm s;
        KemAbaAlgorithmConstruct(&s);
        EXPECT_EQ(Calc(&s, c.measured, c.old, kT0, c.dd, c.ad), c.expected) << c.what;
    }
}

TEST(KemAbaAlgorithm, ZeroArrivalDifferenceOnCongestionIsLoggedAndTakenAsOneSecond)
{
    LogRecorder log(KemAbaGetLogCategory());
    KemAbaAlgorithm s;
    KemAbaAlgorithmConstruct(&s);
    EXPECT_EQ(Calc(&s, 1000000, 1000000, kT0, 100 * kMs, 0), 890000);
    EXPECT_EQ(log.Count("ERROR:average_arrival_difference is zero!!! Error in the ABA feedback message."), 1u);
}

TEST(KemAbaAlgorithm, HoldBetweenChanges)
{
    struct Step
    {
        KemTime at; // ms after the start
        KemTime dd;
        bool changes;
    };
    struct Case
    {
        const char* what;
        Step steps[3];
    } cases[] = {
        {"decreases at most every 0.5 s",
         {{0, 40 * kMs, true}, {300, 40 * kMs, false}, {501, 40 * kMs, true}}},
        {"a decrease right after an increase",
         {{0, 0, true}, {100, 40 * kMs, true}, {200, 40 * kMs, false}}},
        {"increases at most every 0.5 s",
         {{0, 0, true}, {500, 0, false}, {501, 0, true}}},
        {"an increase waits 0.5 s after a decrease",
         {{0, 40 * kMs, true}, {400, 0, false}, {600, 0, true}}},
    };
    for (const Case& c : cases)
    {
        KemAbaAlgorithm s;
        KemAbaAlgorithmConstruct(&s);
        for (const Step& st : c.steps)
            EXPECT_EQ(Calc(&s, 1000000, 1000000, kT0 + st.at * kMs, st.dd) != kNoChange, st.changes)
                << c.what << " at " << st.at << " ms";
    }
}

TEST(KemAbaAlgorithm, ProbingAndRecovery)
{
    struct Case
    {
        const char* what;
        uint32_t measured, old;
        int64_t average; // preset long-term average, with ten samples made one second ago
        int64_t expected;
        uint8_t probing;
    } cases[] = {
        // x = 1,100,000; min(1,200,000, max(x, 1,010,000)); min with max(1,200,000, old).
        {"probe by 10 %", 1000000, 1000000, 1010000, 1100000, 1},
        {"probe step at most 200,000", 3000000, 3000000, 0, 3200000, 1},
        {"probe kept at the old rate above 120 % of the measurement", 1000000, 3000000, 0, 3000000, 1},
        {"recover a quarter of the way to the average", 1000000, 1000000, 2000000, 1237500, 0},
        {"recovery at least 10,000 above the top", 1000000, 1500000, 1547368, 1510000, 0},
        // 40 Mbit/s × 110 does not fit in 32 bits: as 32-bit the probe stays at +10,000.
        {"probe above 36 Mbit/s", 40000000, 40000000, 0, 40200000, 1},
        {"recovery above 36 Mbit/s", 40000000, 40000000, 400000000, 125500000, 0},
        {"results stay within 32 bits", 0xFFFFFFFFu, 0xFFFFFFFFu, 0, 0xFFFFFFFF, 1},
    };
    for (const Case& c : cases)
    {
        KemAbaAlgorithm s;
        KemAbaAlgorithmConstruct(&s);
        s.sampleCount = 10;
        s.longTermAverage = c.average;
        s.lastSampleTime = kT0 - 1000 * kMs;
        EXPECT_EQ(Calc(&s, c.measured, c.old, kT0, 0), c.expected) << c.what;
        EXPECT_EQ(s.probing, c.probing) << c.what;
        EXPECT_EQ(s.lastWasIncrease, 1) << c.what;
    }
}

TEST(KemAbaAlgorithm, LogLinesByRole)
{
    LogRecorder log(KemAbaGetLogCategory());
    KemAbaAlgorithm s;
    KemAbaAlgorithmConstruct(&s);
    Calc(&s, 1000000, 1000000, kT0, 40 * kMs, 100 * kMs, 0x80000000u, "sender");
    EXPECT_EQ(log.Count("INFO:[conn sender]: Congestion : sample 1, avgDD 40 ms, measured BW 1000000 bps, old BW "
                        "1000000 bps, loss rate 0.500000: new BW 750000 bps, bw lowered by 25 percent"),
              1u);
    Calc(&s, 1000000, 1000000, kT0 + 600 * kMs, 0, 100 * kMs, 0, nullptr);
    EXPECT_EQ(log.Count("DEBUG:[conn ]: No congestion : sample 2, avgDD 0 ms, measured BW 1000000 bps, old BW 1000000 "
                        "bps, loss rate 0.000000: new BW 1100000 bps, avgLongTermBandwidth 1000000 bps, probing "),
              1u)
        << (log.Lines().empty() ? "" : log.Lines().back());
}
} // namespace

// The sending end through a link drop in virtual time: feedback every 0.5 s reports what the
// encoder sent (its share of the estimate, at most the 2.5 Mbit/s budget and the link), and a
// delay difference of 30 ms while the sender overruns the link. The link falls from 4 Mbit/s to
// 600 kbit/s for 10 s after 20 s and comes back. The estimate follows the drop within 3 s
// at once; the climb back takes the long-term average a quarter of the way at a time and then
// probes by 10 % of what was measured, so an encoder that fills its estimate is back at 9/10 of
// the start in about 9 s (not 3), while one that stays 15 % under it adds only 10 kbit/s a
// change once past the average and needs most of a minute.
TEST(KemAbaAlgorithm, ClimbBackAfterALinkDropFollowsWhatTheEncoderSends)
{
    struct Case
    {
        uint32_t fillPercent;
        double upToAtMost, upToAtLeast; // seconds to 9/10 of the start after the link came back
    } cases[] = {{100, 12, 3}, {85, 1e9, 20}};
    for (const Case& c : cases)
    {
        KemAbaAlgorithm s;
        KemAbaAlgorithmConstruct(&s);
        uint32_t rate = 2500000;
        const KemTime step = 501 * kMs, dropAt = 20000 * kMs, liftAt = 30000 * kMs, end = 90000 * kMs;
        uint32_t start = 0;
        double down = -1, up = -1;
        for (KemTime t = step; t < end; t += step)
        {
            const uint32_t link = t >= dropAt && t < liftAt ? 600000 : 4000000;
            const uint64_t wanted = std::min<uint64_t>((uint64_t)rate * c.fillPercent / 100, 2500000);
            const uint32_t sent = (uint32_t)std::min<uint64_t>(wanted, link);
            const KemTime dd = wanted > link ? 30 * kMs : 0;
            const int64_t r = Calc(&s, sent, rate, kT0 + t, dd);
            if (r != kNoChange)
                rate = (uint32_t)r;
            if (t < dropAt)
                start = rate;
            if (t >= dropAt && down < 0 && rate <= 750000)
                down = (double)(t - dropAt) / 1e9;
            if (t >= liftAt && up < 0 && rate >= start / 10 * 9)
                up = (double)(t - liftAt) / 1e9;
        }
        printf("ABA with an encoder filling %u %% of it: %u bit/s before the drop, at or below 750 kbit/s %.1f s "
               "after it, back at 9/10 %.1f s after the link came back (-1: not within 60 s; target 3 s)\n",
               c.fillPercent, start, down, up);
        EXPECT_GE(down, 0) << c.fillPercent;
        EXPECT_LE(down, 3.0) << c.fillPercent;
        if (c.upToAtMost < 1e9)
        {
            EXPECT_GE(up, c.upToAtLeast) << c.fillPercent;
            EXPECT_LE(up, c.upToAtMost) << c.fillPercent;
        }
        else
        {
            EXPECT_TRUE(up < 0 || up >= c.upToAtLeast) << c.fillPercent << ": " << up;
        }
    }
}
