// Real threads on the measurement objects (also run under ThreadSanitizer): one rate
// tracker updated and read by eight threads while another thread constructs and destroys
// trackers; a frame history tracker added to and read from two threads; candidates updated
// while their ranker is destroyed.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "KemRateShaperTestSupport.h"
#include "RateShaper/KemEnergyRanker.h"
#include "RateShaper/KemMediaTools.h"
#include "RateShaper/KemRateTracker.h"

namespace
{
using namespace rate_shaper_test;

TEST(KemRateShaperConcurrency, TrackerUpdatedAndReadWhileOthersComeAndGo)
{
    VirtualNow now; // time stands still: every sample stays in the newest bucket
    // Each round starts with a fresh tracker, so the race between the first updates is run ten
    // times.
    for (int round = 0; round < 10; ++round)
    {
        KemRateTracker shared;
        KemRateTrackerConstruct(&shared, 60 * 1000000000ll, nullptr);
        // The workers spin on go, so they reach their first update nearly together; stop ends the
        // churning thread.
        std::atomic<bool> go{false}, stop{false};
        const uint32_t perThread = 200;
        std::vector<std::thread> threads;
        for (int t = 0; t < 8; ++t)
        {
            // t is captured by value because the loop variable changes while the thread runs. The
            // rest is captured by reference, so the threads must be joined before the round's
            // locals go away.
            threads.emplace_back([&, t] {
                while (!go.load())
                {
                }
                for (uint32_t i = 0; i < perThread; ++i)
                {
                    // Even threads only update, odd ones read three ways before each update. Both
                    // kinds add 200 samples of 1, which makes the expected total 8 * 200 = 1600.
                    if (t % 2 == 0)
                        KemRateTrackerUpdateNow(&shared, 1);
                    else
                    {
                        KemRateTrackerGetRate(&shared);
                        KemRateTrackerGetMaxSample(&shared, now.Now());
                        KemRateTrackerGetCollectedRate(&shared);
                        KemRateTrackerUpdateNow(&shared, 1);
                    }
                }
            });
        }
        threads.emplace_back([&] {
            while (!go.load())
            {
            }
            // x belongs to this thread alone; it is built and torn down over and over while the
            // others work on shared.
            while (!stop.load())
            {
                KemRateTracker x;
                KemRateTrackerConstruct(&x, 1000000000, nullptr);
                KemRateTrackerUpdateNow(&x, 3);
                KemRateTrackerGetRate(&x);
                KemRateTrackerDestruct(&x);
            }
        });
        go.store(true);
        // The workers are joined before stop is set, so trackers keep coming and going until the
        // last update is done.
        for (int t = 0; t < 8; ++t)
            threads[t].join();
        stop.store(true);
        threads.back().join();
        // Every sample counted, the racing first updates included.
        EXPECT_EQ(8u * perThread, KemRateTrackerGetTotal(&shared));
        KemRateTrackerDestruct(&shared);
    }
}

TEST(KemRateShaperConcurrency, FrameTrackersFromTwoThreads)
{
    KemFrameHistoryTracker h;
    ASSERT_TRUE(KemFrameHistoryTrackerConstruct(&h, KemAllocatorGetDefault()));
    KemFrameRateTracker f;
    ASSERT_TRUE(KemFrameRateTrackerConstruct(&f, nullptr));
    const KemTime base = 1000000000000ll;
    // Frame i is at i * 2 ms, so the run covers 6 s of virtual time and old frames are cleaned up
    // along the way. The key i / 3 repeats each key three times, which gives about 167 keys a
    // second, more than the rate tracker holds.
    std::thread writer([&] {
        for (uint32_t i = 0; i < 3000; ++i)
        {
            KemFrameHistoryTrackerAddFrame(&h, 1, i, nullptr, base + (KemTime)i * 2000000);
            KemFrameRateTrackerUpdateWithTime(&f, i / 3, base + (KemTime)i * 2000000);
        }
    });
    uint32_t found = 0;
    // The reader walks the same time line at its own pace, so it may be ahead of the writer or
    // behind it and the trackers can be handed times out of order.
    for (uint32_t i = 0; i < 3000; ++i)
    {
        KemMediaFrameInfo info;
        if (KemFrameHistoryTrackerGetFrameInfo(&h, 1, i, &info, base + (KemTime)i * 2000000))
            found += info.frameNumber == i;
        KemFrameRateTrackerGetFrameRateAtTime(&f, base + (KemTime)i * 2000000);
    }
    writer.join();
    // How many lookups hit depends on how the threads interleave, so there is no exact number to
    // expect.
    EXPECT_LE(found, 3000u);
    KemFrameRateTrackerDestruct(&f);
    KemFrameHistoryTrackerDestruct(&h);
}

TEST(KemRateShaperConcurrency, CandidatesUpdateWhileRankerIsDestroyed)
{
    for (int round = 0; round < 10; ++round)
    {
        auto* ranker = new KemEnergyRanker;
        KemEnergyRankerConstruct(ranker, nullptr);
        const int n = 6;
        std::vector<std::unique_ptr<KemEnergyRankerCandidate>> cs;
        for (int i = 0; i < n; ++i)
        {
            cs.emplace_back(new KemEnergyRankerCandidate);
            KemEnergyRankerCandidateConstruct(cs.back().get(), ranker, nullptr);
        }
        std::atomic<int> started{0};
        std::atomic<bool> stop{false};
        std::vector<std::thread> threads;
        for (int i = 0; i < n; ++i)
        {
            threads.emplace_back([&, i] {
                started.fetch_add(1);
                // The level stays between -10 and -54, inside int8_t: for i = 5 the start is -15
                // and the remainder takes off at most 39.
                int level = -10 - i;
                // Runs until stop is set and for at least 50 updates, so updates happen before,
                // during and after the ranker's destruction.
                for (int k = 0; !stop.load() || k < 50; ++k)
                {
                    uint8_t changed;
                    KemEnergyRankerCandidateUpdate(cs[i].get(), (int8_t)(level - (k * 7 + i * 13) % 40), &changed);
                }
            });
        }
        // Waits until every thread is running, so that the destruction meets live updates.
        while (started.load() < n)
        {
        }
        KemEnergyRankerDestruct(ranker);
        // Scribble over the destroyed ranker: a candidate still using it would be caught.
        delete ranker;
        stop.store(true);
        for (auto& t : threads)
            t.join();
        for (auto& c : cs)
        {
            // Destroying the ranker detaches its candidates: they lose the pointer, report rank
            // -1, and can still be updated and destructed.
            EXPECT_EQ(nullptr, c->ranker);
            EXPECT_EQ(-1, KemEnergyRankerCandidateGetRank(c.get()));
            KemEnergyRankerCandidateDestruct(c.get());
        }
    }
}
} // namespace
