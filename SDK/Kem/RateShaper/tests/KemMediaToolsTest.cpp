// Frame-rate and frame history trackers in virtual time, the closeness test, and every
// construct path under a failing allocator.
#include <gtest/gtest.h>

#include <vector>

#include "KemRateShaperTestSupport.h"
#include "Os/testing/KemTestAllocator.h"
#include "RateShaper/KemMediaTools.h"

namespace
{
using namespace rate_shaper_test;

// Times are counted in nanoseconds, so 1,000,000 is one millisecond and kS one second.
const KemTime kMs = 1000000;
const KemTime kS = 1000000000;
// Test times are offsets from this base of 1000 s, so subtracting the 1 s or 2.5 s age limits from
// any of them stays well above zero.
const KemTime T = 1000 * kS;

struct Record
{
    uint32_t key;
    KemTime t; // offset from T
};

struct RateCase
{
    const char* name;
    std::vector<Record> records;
    KemTime queryAt; // offset from T
    uint32_t expect;
    // Entries left in the ring after the query, checked apart from the rate because the query
    // itself prunes what is too old.
    uint32_t countAfter;
};

// Gives keys 1000, 1001 and so on, the first at offset 0 and the last at (n - 1) * spacing:
// Distinct(30, 34 ms) ends at 986 ms and Distinct(121, 8 ms) at 960 ms, both inside one second.
std::vector<Record> Distinct(uint32_t n, KemTime spacing)
{
    std::vector<Record> r;
    for (uint32_t i = 0; i < n; ++i)
        r.push_back({1000 + i, (KemTime)i * spacing});
    return r;
}

TEST(KemFrameRateTracker, CasesInVirtualTime)
{
    // In the fourth case key 7 is seen at 0 and again at 1500 ms but keeps time 0, so the query at
    // 1500 ms drops it and only key 8 from 1400 ms counts. In the fifth all 121 keys are less than
    // a second old, and the expected 120 is the size of the ring. The last case fixes the limit:
    // an entry exactly 1 s old still counts.
    const std::vector<RateCase> cases = {
        {"repeated keys are counted once", {{1, 0}, {1, 10 * kMs}, {1, 20 * kMs}, {2, 40 * kMs}, {2, 60 * kMs}, {3, 100 * kMs}},
         100 * kMs, 3, 3},
        {"thirty keys over 990 ms", Distinct(30, 34 * kMs), 29 * 34 * kMs, 30, 30},
        {"1.1 s after the last one the ring is empty", Distinct(30, 34 * kMs), 29 * 34 * kMs + 1100 * kMs, 0, 0},
        {"a key seen 1.5 s ago keeps its first time and is pruned", {{7, 0}, {8, 1400 * kMs}, {7, 1500 * kMs}},
         1500 * kMs, 1, 1},
        {"121 keys in a second: the first is overwritten", Distinct(121, 8 * kMs), 120 * 8 * kMs, 120, 120},
        {"exactly one second old still counts", {{1, 0}, {2, 500 * kMs}}, kS, 2, 2},
    };
    LogRecorder log("KemFrameRateTracker");
    for (const RateCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        log.Clear();
        KemFrameRateTracker x;
        ASSERT_TRUE(KemFrameRateTrackerConstruct(&x, nullptr));
        // A repeated key also returns true; it is ignored, not refused.
        for (const Record& r : c.records)
            EXPECT_TRUE(KemFrameRateTrackerUpdateWithTime(&x, r.key, T + r.t));
        EXPECT_EQ(c.expect, KemFrameRateTrackerGetFrameRateAtTime(&x, T + c.queryAt));
        EXPECT_EQ(c.countAfter, x.count);
        EXPECT_EQ(0u, log.Count("ERROR:"));
        KemFrameRateTrackerDestruct(&x);
    }
}

TEST(KemFrameRateTracker, NowFreeAllocateAndCopy)
{
    // Stands in for the clock behind the calls that take no time argument.
    VirtualNow now;
    KemFrameRateTracker x;
    ASSERT_TRUE(KemFrameRateTrackerConstruct(&x, nullptr));
    EXPECT_TRUE(KemFrameRateTrackerUpdate(&x, 1));
    now.Advance(500 * kMs);
    EXPECT_TRUE(KemFrameRateTrackerUpdate(&x, 2));
    EXPECT_EQ(2u, KemFrameRateTrackerGetFrameRate(&x));

    KemFrameRateTracker copy;
    ASSERT_TRUE(KemFrameRateTrackerConstructCopy(&copy, &x));
    // Now at 1100 ms: key 1 is 1.1 s old and drops out, key 2 is 600 ms old and stays. Asking the
    // copy shows that it brought the entries and their times along.
    now.Advance(600 * kMs);
    EXPECT_EQ(1u, KemFrameRateTrackerGetFrameRate(&copy));
    KemFrameRateTrackerDestruct(&copy);

    // Free gives back the ring but leaves the tracker constructed: updates are refused and the
    // rate reads 0 until Allocate supplies a new ring.
    KemFrameRateTrackerFree(&x);
    EXPECT_FALSE(KemFrameRateTrackerUpdate(&x, 3));
    EXPECT_EQ(0u, KemFrameRateTrackerGetFrameRate(&x));
    KemFrameRateTracker empty;
    ASSERT_TRUE(KemFrameRateTrackerConstructCopy(&empty, &x)); // a source without ring
    EXPECT_EQ(nullptr, empty.buffer);
    KemFrameRateTrackerDestruct(&empty);
    EXPECT_TRUE(KemFrameRateTrackerAllocate(&x));
    // A tracker that already has a ring refuses a second one.
    EXPECT_FALSE(KemFrameRateTrackerAllocate(&x));
    EXPECT_TRUE(KemFrameRateTrackerUpdate(&x, 3));
    // Key 2 would still be only 600 ms old here, so a rate of 1 shows that the old entries went
    // with the freed ring.
    EXPECT_EQ(1u, KemFrameRateTrackerGetFrameRate(&x));
    KemFrameRateTrackerDestruct(&x);
}

TEST(KemMediaTools, ValuesAreClose)
{
    // The limit is a tenth of the larger value, in either argument order: 100 and 90 are close,
    // 100 and 89 are not. Very small values get a margin of 1, so 0 and 1 are close although a
    // tenth of 1 rounds to 0.
    struct
    {
        uint32_t a, b;
        bool close;
    } const cases[] = {{100, 90, true}, {100, 89, false}, {90, 100, true}, {89, 100, false},
                       {0, 0, true},    {0, 1, true}, {0, 2, false},    {7, 7, true},    {1000000, 900000, true}};
    for (const auto& c : cases)
        EXPECT_EQ(c.close, KemMediaToolsValuesAreClose(c.a, c.b)) << c.a << " " << c.b;
}

TEST(KemFrameHistoryTracker, AddLookUpAndPrune)
{
    LogRecorder log("KemFrameTracker");
    KemFrameHistoryTracker x;
    ASSERT_TRUE(KemFrameHistoryTrackerConstruct(&x, KemAllocatorGetDefault()));
    const uint32_t data[3] = {11, 22, 33};
    const uint32_t other[3] = {1, 2, 3};
    EXPECT_TRUE(KemFrameHistoryTrackerAddFrame(&x, 5, 7, data, T));
    // Adding a held pair succeeds but changes nothing: the lookups below still find the first data
    // (22 at index 1) and the first time, T.
    EXPECT_TRUE(KemFrameHistoryTrackerAddFrame(&x, 5, 7, other, T + 1 * kMs)); // already held
    // A frame is identified by both numbers, so 5:8 and 6:7 are new next to 5:7 and the size
    // becomes 3.
    EXPECT_TRUE(KemFrameHistoryTrackerAddFrame(&x, 5, 8, other, T + 2 * kMs));
    EXPECT_TRUE(KemFrameHistoryTrackerAddFrame(&x, 6, 7, other, T + 2 * kMs));
    EXPECT_EQ(3u, KemFrameHistoryTrackerGetSize(&x));
    EXPECT_EQ(1u, log.Count("DEBUG:frame 5:7 already in Frame tracker, not added"));

    uint32_t out[3] = {};
    EXPECT_TRUE(KemFrameHistoryTrackerHasFrame(&x, 5, 7, out, T + 10 * kMs));
    EXPECT_EQ(22u, out[1]);
    EXPECT_FALSE(KemFrameHistoryTrackerHasFrame(&x, 5, 9, out, T + 10 * kMs));
    KemMediaFrameInfo info = {};
    ASSERT_TRUE(KemFrameHistoryTrackerGetFrameInfo(&x, 5, 7, &info, T + 10 * kMs));
    EXPECT_EQ(5u, info.key);
    EXPECT_EQ(7u, info.frameNumber);
    EXPECT_EQ(T, info.time);
    EXPECT_EQ(33u, info.data[2]);

    // Clean-ups at most once a second: the one at T + 2 s finds nothing old; at T + 2.9 s
    // the frames are older than 2.5 s but no clean-up is due; at T + 3 s they go.
    EXPECT_TRUE(KemFrameHistoryTrackerHasFrame(&x, 5, 7, nullptr, T + 2 * kS));
    EXPECT_TRUE(KemFrameHistoryTrackerHasFrame(&x, 5, 7, nullptr, T + 2900 * kMs));
    // The lookup runs the clean-up before it searches, so this call removes all three frames and
    // then misses 5:7. The next call finds the map already empty, which is why exactly three
    // removals are logged.
    EXPECT_FALSE(KemFrameHistoryTrackerHasFrame(&x, 5, 7, nullptr, T + 3 * kS));
    EXPECT_FALSE(KemFrameHistoryTrackerGetFrameInfo(&x, 6, 7, &info, T + 3 * kS));
    EXPECT_EQ(0u, KemFrameHistoryTrackerGetSize(&x));
    EXPECT_EQ(3u, log.Count("DEBUG:Removing outdated frame "));
    KemFrameHistoryTrackerDestruct(&x);
}

TEST(KemFrameHistoryTracker, CopyAssignAndMapAssign)
{
    KemFrameHistoryTracker a, b;
    ASSERT_TRUE(KemFrameHistoryTrackerConstruct(&a, KemAllocatorGetDefault()));
    for (uint32_t i = 0; i < 300; ++i) // more than one pool page
        ASSERT_TRUE(KemFrameHistoryTrackerAddFrame(&a, i % 4, i, nullptr, T));
    // The copy is built in raw storage; b must not have been constructed before.
    ASSERT_TRUE(KemFrameHistoryTrackerConstructCopy(&b, &a));
    EXPECT_EQ(300u, KemFrameHistoryTrackerGetSize(&b));
    EXPECT_EQ(a.lastCleanUpTime, b.lastCleanUpTime);
    // 299 % 4 is 3, so 3:299 is the last pair added.
    EXPECT_TRUE(KemFrameHistoryTrackerHasFrame(&b, 3, 299, nullptr, T));
    LogRecorder log("KemFrameTracker");
    // MapAssign only fills an empty map and refuses here because a holds 300 frames, while Assign
    // below replaces the old content.
    EXPECT_FALSE(KemFrameHistoryTrackerMapAssign(&a, &b));
    EXPECT_EQ(1u, log.Count("ERROR:Frame Track map is not empty"));
    // Frame 9 was stored under key 1 (9 % 4), so 9:9 is a new pair and b grows to 301.
    KemFrameHistoryTrackerAddFrame(&b, 9, 9, nullptr, T);
    ASSERT_TRUE(KemFrameHistoryTrackerAssign(&a, &b));
    EXPECT_EQ(301u, KemFrameHistoryTrackerGetSize(&a));
    KemFrameHistoryTrackerDestruct(&a);
    KemFrameHistoryTrackerDestruct(&b);
}

// Each walk makes the n-th allocation fail, with n growing until the operation needs fewer than n
// allocations and succeeds. The ASSERT_LT in each loop stops a walk that would never get there.
TEST(KemMediaTools, FailingAllocatorWalks)
{
    KemTestAllocator a;
    // Frame-rate tracker construction.
    for (uint64_t n = 1;; ++n)
    {
        a.FailAt(n);
        KemFrameRateTracker x;
        if (KemFrameRateTrackerConstruct(&x, a.get()))
        {
            // Zero turns the failure off.
            a.FailAt(0);
            KemFrameRateTracker copy;
            a.FailAt(1);
            EXPECT_EQ(nullptr, KemFrameRateTrackerConstructCopy(&copy, &x));
            a.FailAt(0);
            KemFrameRateTrackerFree(&x);
            a.FailAt(1);
            EXPECT_FALSE(KemFrameRateTrackerAllocate(&x));
            // An armed failure strikes once, so this second attempt succeeds without disarming.
            EXPECT_TRUE(KemFrameRateTrackerAllocate(&x));
            KemFrameRateTrackerDestruct(&x);
            break;
        }
        ASSERT_LT(n, 10u);
    }
    EXPECT_EQ(0u, a.LiveBlocks());
    // History tracker construction, copy and adding frames.
    KemFrameHistoryTracker src;
    a.FailAt(0);
    ASSERT_TRUE(KemFrameHistoryTrackerConstruct(&src, KemAllocatorGetDefault()));
    for (uint32_t i = 0; i < 5; ++i)
        KemFrameHistoryTrackerAddFrame(&src, 1, i, nullptr, T);
    for (uint64_t n = 1;; ++n)
    {
        a.FailAt(n);
        KemFrameHistoryTracker x;
        if (KemFrameHistoryTrackerConstruct(&x, a.get()))
        {
            // Only a successful construction is destructed; a failed one must already have
            // returned its blocks, as the check below demands.
            KemFrameHistoryTrackerDestruct(&x);
            break;
        }
        EXPECT_EQ(0u, a.LiveBlocks());
        ASSERT_LT(n, 10u);
    }
    for (uint64_t n = 1;; ++n)
    {
        a.FailAt(0);
        KemFrameHistoryTracker x;
        ASSERT_TRUE(KemFrameHistoryTrackerConstruct(&x, a.get()));
        a.FailAt(n);
        bool all = true;
        // The add stands to the left of &&, so the remaining frames are still tried after one has
        // failed.
        for (uint32_t i = 0; i < 5; ++i)
            all = KemFrameHistoryTrackerAddFrame(&x, 1, i, nullptr, T) && all;
        a.FailAt(0);
        // A failed add adds nothing; the others are held.
        uint32_t held = KemFrameHistoryTrackerGetSize(&x);
        EXPECT_EQ(all, held == 5u);
        // Copies of the source onto the failing allocator.
        KemFrameHistoryTracker y;
        a.FailAt(n);
        // The copy takes its allocator from the source, so the failing one is lent to src for this
        // call only. It must be put back before src is destructed, because the blocks of src came
        // from the default allocator.
        src.allocator = a.get();
        KemFrameHistoryTracker* got = KemFrameHistoryTrackerConstructCopy(&y, &src);
        src.allocator = KemAllocatorGetDefault();
        a.FailAt(0);
        if (got)
        {
            EXPECT_EQ(5u, KemFrameHistoryTrackerGetSize(&y));
            KemFrameHistoryTrackerDestruct(&y);
        }
        KemFrameHistoryTrackerDestruct(&x);
        EXPECT_EQ(0u, a.LiveBlocks());
        // The walk ends only when neither the five adds nor the copy met the failure.
        if (all && got)
            break;
        ASSERT_LT(n, 20u);
    }
    KemFrameHistoryTrackerDestruct(&src);
    EXPECT_EQ(0u, a.BadFrees());
}
} // namespace
