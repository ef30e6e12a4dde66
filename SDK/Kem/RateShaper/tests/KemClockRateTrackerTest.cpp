// Clock-rate tracker: the mean rate over the history, same-time samples, the window, a
// timestamp stepping back, clearing, and a failing first allocation.
#include <gtest/gtest.h>

#include "KemRateShaperTestSupport.h"
#include "Os/testing/KemTestAllocator.h"
#include "RateShaper/KemClockRateTracker.h"

namespace
{
using namespace rate_shaper_test;

::testing::Environment* const g_env = ::testing::AddGlobalTestEnvironment(new Environment);

const KemTime kFrame = 33333333; // ns between pictures at 30 per second
const KemTime T0 = 5 * KEM_TIME_NS_PER_S;

struct Tracker
{
    explicit Tracker(uint32_t window = 8, KemAllocator* a = KemAllocatorGetDefault())
    {
        KemClockRateTrackerConstruct(&t, window, a);
    }
    ~Tracker() { KemClockRateTrackerDestruct(&t); }
    // Asks, then records, as the picture output does.
    uint32_t Show(uint32_t ts, KemTime now)
    {
        uint32_t rate = KemClockRateTrackerGetRate(&t, ts, now);
        EXPECT_TRUE(KemClockRateTrackerUpdate(&t, ts, now));
        return rate;
    }
    KemClockRateTracker t;
};
} // namespace

TEST(KemClockRateTracker, MeanRateOverHistory)
{
    Tracker tr;
    EXPECT_EQ(0u, KemClockRateTrackerGetRate(&tr.t, 1234, T0)); // empty
    EXPECT_EQ(0u, tr.Show(0xFFFFF000u, T0));
    // 3000 samples every 33,333,333 ns, across the 32-bit wrap: 90000 within truncation.
    for (int i = 1; i < 12; ++i)
    {
        uint32_t rate = tr.Show(0xFFFFF000u + 3000u * i, T0 + kFrame * i);
        EXPECT_NEAR(90000.0, (double)rate, 1.0) << i;
    }
    // Nine updates with a window of eight keep the last eight.
    EXPECT_EQ(8u, KemDeque_KemClockRateTrackerSampleSize(&tr.t.samples));
    EXPECT_EQ(0xFFFFF000u + 3000u * 11, KemDeque_KemClockRateTrackerSampleBack(&tr.t.samples)->timestamp);
    EXPECT_EQ(0xFFFFF000u + 3000u * 4, KemDeque_KemClockRateTrackerSampleFront(&tr.t.samples)->timestamp);

    // Pictures arriving in a burst run far above the clock: each rate against the older
    // pictures grows.
    Tracker burst;
    burst.Show(0, T0);
    burst.Show(3000, T0 + kFrame);
    EXPECT_GT(burst.Show(9000, T0 + kFrame + 1000000), 180000u);
}

TEST(KemClockRateTracker, SameTimeSampleLeftOutWithWarning)
{
    LogRecorder log("KemRateTracker");
    Tracker tr;
    tr.Show(0, T0);
    tr.Show(3000, T0 + kFrame);
    // Against (0, T0) only: the sample at the same time says nothing.
    uint32_t rate = KemClockRateTrackerGetRate(&tr.t, 6000, T0 + kFrame);
    EXPECT_NEAR(180000.0, (double)rate, 1.0);
    ASSERT_EQ(1u, log.Count("WARNING:Clock rate tracker previous sample 3000 and current sample 6000 are both at "
                            "monotonic time 5.033333333 -- time resolution problem?"));
    // The same timestamp at the same time is no warning; nothing counted gives 0.
    Tracker one;
    one.Show(100, T0);
    log.Clear();
    EXPECT_EQ(0u, KemClockRateTrackerGetRate(&one.t, 100, T0));
    EXPECT_EQ(0u, log.Lines().size());
}

// A timestamp behind the stored ones (a restarted sender) used to give negative sample rates
// that an unsigned division turned into a huge rate, stopping display for several pictures.
TEST(KemClockRateTracker, BackwardStepClearsHistory)
{
    Tracker tr;
    for (int i = 0; i < 8; ++i)
        tr.Show(900000u + 3000u * i, T0 + kFrame * i);
    EXPECT_EQ(0u, tr.Show(1000, T0 + kFrame * 8));
    EXPECT_EQ(1u, KemDeque_KemClockRateTrackerSampleSize(&tr.t.samples));
    EXPECT_NEAR(90000.0, (double)tr.Show(4000, T0 + kFrame * 9), 1.0);
    // An update alone clears the same way.
    KemClockRateTrackerUpdate(&tr.t, 10, T0 + kFrame * 10);
    EXPECT_EQ(1u, KemDeque_KemClockRateTrackerSampleSize(&tr.t.samples));
    // A step that is really a forward wrap is no step back.
    Tracker wrap;
    wrap.Show(0xFFFFFFF0u, T0);
    EXPECT_NEAR(90000.0, (double)wrap.Show(0xFFFFFFF0u + 3000u, T0 + kFrame), 1.0);
}

TEST(KemClockRateTracker, ClearAndFailedStorage)
{
    Tracker tr;
    tr.Show(0, T0);
    tr.Show(3000, T0 + kFrame);
    KemClockRateTrackerClear(&tr.t);
    EXPECT_EQ(0u, KemClockRateTrackerGetRate(&tr.t, 6000, T0 + 2 * kFrame));

    KemTestAllocator alloc;
    {
        Tracker failing(8, alloc.get());
        alloc.FailAt(1);
        EXPECT_FALSE(KemClockRateTrackerUpdate(&failing.t, 0, T0));
        EXPECT_EQ(0u, KemDeque_KemClockRateTrackerSampleSize(&failing.t.samples));
        EXPECT_TRUE(KemClockRateTrackerUpdate(&failing.t, 0, T0));
    }
    EXPECT_EQ(0u, alloc.LiveBlocks());
}
