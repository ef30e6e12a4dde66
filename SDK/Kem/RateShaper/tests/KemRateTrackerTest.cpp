// Rate tracker in virtual time: window edges, bucket advance and the full-ring drop, time
// going backwards, collected rate, the largest sample, the lifecycle and failing allocations.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "KemRateShaperTestSupport.h"
#include "Os/testing/KemTestAllocator.h"
#include "RateShaper/KemNtpTime.h"
#include "RateShaper/KemRateTracker.h"

namespace
{
using namespace rate_shaper_test;

::testing::Environment* const g_env = ::testing::AddGlobalTestEnvironment(new Environment);

const KemTime kMs = 1000000;
const KemTime kS = 1000000000;
const KemTime T = 1000 * kS;

enum Op
{
    Update,        // amount at t
    UpdateGetRate, // amount at t, expect the returned rate
    Rate,          // expect the rate at t
    Average,       // expect the average sample at t
    Max,           // expect the largest sample at t
    Collected,     // virtual now = t, expect the collected rate
    Total,         // expect the total held (no clean-up)
    Buckets        // expect the number of buckets in use
};

struct Step
{
    Op op;
    KemTime t; // offset from T
    uint32_t value;
    uint32_t expect;
};

struct Case
{
    const char* name;
    KemTime window;
    std::vector<Step> steps;
    size_t backwardsLogs; // INFO "Time has gone backwards" lines expected
};

std::vector<Step> FullRing()
{
    // 51 samples 21 ms apart in a 1 s window (buckets of 20 ms): the 51st opens a bucket on
    // the oldest, which is dropped at once with its amount.
    std::vector<Step> s;
    for (uint32_t k = 0; k < 50; ++k)
        s.push_back({Update, (KemTime)k * 21 * kMs, k + 1, 0});
    s.push_back({Buckets, 0, 0, 50});
    s.push_back({Total, 0, 0, 1275});
    s.push_back({Update, 50 * 21 * kMs, 51, 0});
    s.push_back({Buckets, 0, 0, 50});
    s.push_back({Total, 0, 0, 1275 - 1 + 51});
    return s;
}

std::vector<Step> RingGoesRound()
{
    // A sample of 1 every 30 ms, 200 of them, each read back at once: a bucket per sample,
    // the ring goes round four times while the oldest leave the window one by one, and every
    // second holds the last 34 samples once there are so many.
    std::vector<Step> s;
    for (uint32_t k = 0; k < 200; ++k)
        s.push_back({UpdateGetRate, (KemTime)k * 30 * kMs, 1, std::min<uint32_t>(k + 1, 34)});
    s.push_back({Rate, 199 * 30 * kMs, 0, 34});
    return s;
}

const std::vector<Case>& Cases()
{
    static const std::vector<Case> cases = {
        {"a sample counts from t to t + 1 s inclusive",
         kS,
         {{Update, 0, 1000, 0},
          {Rate, 0, 0, 1000},
          {Rate, kS, 0, 1000},
          {Rate, kS + 1, 0, 0},
          {Buckets, 0, 0, 0},
          {Total, 0, 0, 0}},
         0},
        {"the divisor is the full window; the collected rate uses the span",
         kS,
         {{Update, 0, 50, 0}, {Update, 100 * kMs, 50, 0}, {Rate, 100 * kMs, 0, 100}, {Collected, 100 * kMs, 0, 1000}},
         0},
        {"a sample more than a bucket width after the bucket's start opens the next",
         kS,
         {{Update, 0, 1, 0}, {Update, 20 * kMs, 1, 0}, {Buckets, 0, 0, 1}, {Update, 41 * kMs, 1, 0}, {Buckets, 0, 0, 2}},
         0},
        {"a full ring drops its oldest bucket", kS, FullRing(), 0},
        {"the ring wraps after its fiftieth bucket", kS, RingGoesRound(), 0},
        {"an oldest bucket leaves the window as a whole",
         kS,
         {{Update, 0, 10, 0},
          {Update, 10 * kMs, 10, 0},
          {Update, 500 * kMs, 30, 0},
          {Rate, kS, 0, 50},
          {Rate, kS + 1, 0, 30},
          {Average, kS + 1, 0, 30}},
         0},
        {"a query earlier than the newest sample evicts nothing",
         kS,
         {{Update, 0, 100, 0}, {Update, 900 * kMs, 100, 0}, {Rate, 0, 0, 200}, {Rate, 1900 * kMs, 0, 100}},
         0},
        {"time going back by more than a bucket width is logged, the sample counted",
         kS,
         {{Update, 100 * kMs, 1, 0},
          {Update, 95 * kMs, 1, 0},
          {Update, 70 * kMs, 1, 0},
          {Total, 0, 0, 3},
          {Rate, 100 * kMs, 0, 3}},
         1},
        {"update and get rate with a first sample in a 2 s window", 2 * kS, {{UpdateGetRate, 0, 4000, 2000}}, 0},
        {"the newest bucket counts for the largest sample; average over the samples",
         kS,
         {{Update, 0, 5, 0},
          {Max, 0, 0, 5},
          {Update, 1 * kMs, 9, 0},
          {Update, 30 * kMs, 4, 0},
          {Max, 30 * kMs, 0, 9},
          {Average, 30 * kMs, 0, 6},
          {Update, 1020 * kMs, 3, 0},
          {Max, 1020 * kMs, 0, 4}},
         0},
    };
    return cases;
}

TEST(KemRateTracker, CasesInVirtualTime)
{
    LogRecorder log("KemRateTracker");
    for (const Case& c : Cases())
    {
        SCOPED_TRACE(c.name);
        VirtualNow now;
        now.clock().Set(T);
        log.Clear();
        KemRateTracker x;
        KemRateTrackerConstruct(&x, c.window, KemAllocatorGetDefault());
        for (size_t i = 0; i < c.steps.size(); ++i)
        {
            const Step& s = c.steps[i];
            SCOPED_TRACE("step " + std::to_string(i));
            switch (s.op)
            {
            case Update:
                EXPECT_EQ(0u, KemRateTrackerUpdate(&x, s.value, T + s.t));
                break;
            case UpdateGetRate:
                EXPECT_EQ(s.expect, KemRateTrackerUpdateAndGetRate(&x, s.value, T + s.t));
                break;
            case Rate:
                EXPECT_EQ(s.expect, KemRateTrackerGetRateAtTime(&x, T + s.t));
                break;
            case Average:
                EXPECT_EQ(s.expect, KemRateTrackerGetAverageSample(&x, T + s.t));
                break;
            case Max:
                EXPECT_EQ(s.expect, KemRateTrackerGetMaxSample(&x, T + s.t));
                break;
            case Collected:
                now.clock().Set(T + s.t);
                EXPECT_EQ(s.expect, KemRateTrackerGetCollectedRate(&x));
                break;
            case Total:
                EXPECT_EQ(s.expect, KemRateTrackerGetTotal(&x));
                break;
            case Buckets:
                EXPECT_EQ(s.expect, x.bucketCount.load());
                break;
            }
        }
        EXPECT_EQ(c.backwardsLogs, log.Count("INFO:Time has gone backwards by "));
        KemRateTrackerDestruct(&x);
    }
    // The 25 ms step back of the backwards case reads as whole and thousandths of ms.
    bool found = false;
    VirtualNow now;
    log.Clear();
    KemRateTracker x;
    KemRateTrackerConstruct(&x, kS, nullptr);
    KemRateTrackerUpdate(&x, 1, T + 100 * kMs);
    KemRateTrackerUpdate(&x, 1, T + 100 * kMs - 25 * kMs - 250000);
    for (auto& l : log.Lines())
        found |= l == "INFO:Time has gone backwards by 25.250 ms";
    EXPECT_TRUE(found);
    KemRateTrackerDestruct(&x);
}

TEST(KemRateTracker, IdleTrackerOwnsNothingAndReportsZero)
{
    VirtualNow now;
    KemRateTracker x;
    KemRateTrackerConstruct(&x, kS, nullptr);
    EXPECT_EQ(nullptr, x.sampleBucket);
    EXPECT_EQ(0u, KemRateTrackerGetRate(&x));
    EXPECT_EQ(0u, KemRateTrackerGetMaxSample(&x, now.Now()));
    EXPECT_EQ(0u, KemRateTrackerGetAverageSample(&x, now.Now()));
    EXPECT_EQ(0u, KemRateTrackerGetCollectedRate(&x));
    EXPECT_FALSE(KemRateTrackerAllocate(&x)); // never used
    EXPECT_EQ(kS, KemRateTrackerGetWindow(&x));
    KemRateTrackerDestruct(&x);
}

TEST(KemRateTracker, FreeAllocateResetCopyAndDestruct)
{
    VirtualNow now;
    LogRecorder log("KemRateTracker");
    KemRateTracker x;
    KemRateTrackerConstruct(&x, kS, nullptr);
    KemRateTrackerUpdateNow(&x, 10);
    EXPECT_EQ(10u, KemRateTrackerGetRate(&x));

    KemRateTracker copy;
    ASSERT_TRUE(KemRateTrackerConstructCopy(&copy, &x));
    EXPECT_EQ(10u, KemRateTrackerGetRate(&copy));
    KemRateTrackerDestruct(&copy);

    KemRateTrackerFree(&x, false);
    EXPECT_EQ(0u, KemRateTrackerUpdateNow(&x, 10));
    EXPECT_EQ(1u, log.Count("WARNING:Failed to update Rate Tracker: buffer is not allocated"));
    EXPECT_EQ(0u, KemRateTrackerGetRate(&x));
    EXPECT_TRUE(KemRateTrackerAllocate(&x));
    EXPECT_FALSE(KemRateTrackerAllocate(&x));
    EXPECT_EQ(1u, log.Count("WARNING:Double memory allocation attempt"));
    KemRateTrackerUpdateNow(&x, 7);
    EXPECT_EQ(7u, KemRateTrackerGetRate(&x));
    KemRateTrackerReset(&x);
    EXPECT_EQ(0u, KemRateTrackerGetRate(&x));
    KemRateTrackerUpdateNow(&x, 3);
    EXPECT_EQ(3u, KemRateTrackerGetRate(&x));

    KemRateTrackerDestruct(&x);
    EXPECT_EQ(0u, KemRateTrackerGetRate(&x));
    EXPECT_EQ(0u, KemRateTrackerUpdateNow(&x, 3));
    EXPECT_EQ(nullptr, x.sampleBucket);
}

TEST(KemRateTracker, FailingAllocatorWalk)
{
    VirtualNow now;
    KemTestAllocator a;
    // The first update allocates the ring; a failed one counts nothing and the next tries again.
    KemRateTracker x;
    KemRateTrackerConstruct(&x, kS, a.get());
    a.FailAt(1);
    EXPECT_EQ(0u, KemRateTrackerUpdateAndGetRate(&x, 5, now.Now()));
    EXPECT_EQ(0u, KemRateTrackerGetTotal(&x));
    EXPECT_EQ(5u, KemRateTrackerUpdateAndGetRate(&x, 5, now.Now()));
    // A copy of a used tracker allocates its own ring.
    for (uint64_t n = 1;; ++n)
    {
        a.FailAt(n);
        KemRateTracker copy;
        if (KemRateTrackerConstructCopy(&copy, &x))
        {
            EXPECT_EQ(5u, KemRateTrackerGetRate(&copy));
            KemRateTrackerDestruct(&copy);
            break;
        }
        ASSERT_LT(n, 10u);
    }
    a.FailAt(0);
    KemRateTrackerDestruct(&x);
    EXPECT_EQ(0u, a.LiveBlocks());
    EXPECT_EQ(0u, a.BadFrees());
}

TEST(KemNtpTime, ToTime)
{
    struct
    {
        uint64_t seconds;
        uint64_t fraction;
        KemTime expect;
    } const cases[] = {
        {2208988800ull, 1ull << 31, 500000000},
        {2208988800ull, 1, 0},
        {2208988800ull, 0, 0},
        {2208988801ull, 0, 1000000000},
        {2208988799ull, 0, -1000000000},
        {0, 0, -2208988800ll * 1000000000ll},
        // The largest fraction is 999,999,999.77 ns: rounded down.
        {2208988800ull, 0xFFFFFFFFull, 999999999},
        {0xFFFFFFFFull, 0xFFFFFFFFull, (0xFFFFFFFFll - 2208988800ll) * 1000000000ll + 999999999},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.expect, KemNtpTimeToTime((c.seconds << 32) | c.fraction)) << c.seconds << " " << c.fraction;
}
} // namespace
