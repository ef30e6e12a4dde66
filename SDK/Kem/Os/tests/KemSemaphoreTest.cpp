/*
 * Exercises the counting and binary semaphores, the mutex built on semaphores and the recursive
 * mutex, first from one thread and then under contention. Single-threaded tests read a semaphore's
 * count by draining it with zero time-outs, which also empties it. Threaded tests join their
 * threads before they read plain results or destruct the object, so neither can race with a thread
 * still at work. Several waits have no deadline, so a lost wake-up there shows as a hang and not
 * as a failed expectation.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "Os/KemCondition.h"
#include "Os/KemLog.h"
#include "Os/KemMutex.h"
#include "Os/KemSemaphore.h"
#include "Os/KemTime.h"

namespace
{
// Polls the semaphore until it refuses and returns how many counts it gave.
int Drain(KemSemaphore* s)
{
    int n = 0;
    // A zero time-out polls without blocking, so the loop ends at the first refusal. The result is
    // exact only while no other thread posts or takes.
    while (KemSemaphoreWaitTimed(s, 0))
        ++n;
    return n;
}
} // namespace

TEST(KemSemaphore, ConstructChecksInitialCount)
{
    KemSemaphore s;
    // Both values lie just outside the accepted range, one below zero and one above the maximum.
    EXPECT_EQ(KemSemaphoreConstruct(&s, -1), nullptr);
    EXPECT_EQ(KemSemaphoreConstruct(&s, KEM_SEMAPHORE_MAX_COUNT + 1), nullptr);
    ASSERT_EQ(KemSemaphoreConstruct(&s, 3), &s);
    EXPECT_EQ(Drain(&s), 3);
    KemSemaphoreDestruct(&s);
}

TEST(KemSemaphore, CountingSemaphoreKeepsItsMaximum)
{
    KemSemaphore s;
    // Starting one below the maximum leaves room for exactly one release: the first succeeds and
    // the second is refused.
    ASSERT_NE(KemSemaphoreConstruct(&s, KEM_SEMAPHORE_MAX_COUNT - 1), nullptr);
    EXPECT_TRUE(KemSemaphoreTryRelease(&s));
    EXPECT_FALSE(KemSemaphoreTryRelease(&s)); // at the maximum
    EXPECT_TRUE(KemSemaphorePost(&s));        // dropped, yet reported as done
    // The total shows that neither the refused release nor the dropped post changed the count.
    EXPECT_EQ(Drain(&s), KEM_SEMAPHORE_MAX_COUNT);
    KemSemaphoreDestruct(&s);
}

TEST(KemSemaphore, BinaryPostedTwiceWakesOnce)
{
    KemSemaphore s;
    ASSERT_NE(KemSemaphoreConstructBinary(&s), nullptr);
    EXPECT_FALSE(KemSemaphoreWaitTimed(&s, 0));
    EXPECT_TRUE(KemSemaphorePost(&s));
    EXPECT_TRUE(KemSemaphorePost(&s));
    EXPECT_TRUE(KemSemaphoreWaitTimed(&s, 0));
    // The second post left no extra count, and this wait really lasts a moment, so the timed path
    // is checked as well as the poll.
    EXPECT_FALSE(KemSemaphoreWaitTimed(&s, KEM_TIME_NS_PER_MS));
    KemSemaphoreDestruct(&s);
}

TEST(KemSemaphoreDeathTest, ReleaseBeyondMaximumIsABrokenInvariant)
{
    KemSemaphore s;
    ASSERT_NE(KemSemaphoreConstructBinary(&s), nullptr);
    KemSemaphoreRelease_(&s); // fills the one count
    // The death test runs the statement in a child process, so the parent's semaphore stays intact
    // and can be destructed below.
    EXPECT_DEATH(KemSemaphoreRelease_(&s), "Assertion failed: \\(ret\\), function KemSemaphoreRelease_");
    KemSemaphoreDestruct(&s);
}

// Time-outs that must not take anything on an empty semaphore (all return promptly).
TEST(KemSemaphore, ShortAndNegativeTimeoutsTimeOut)
{
    KemSemaphore s;
    ASSERT_NE(KemSemaphoreConstruct(&s, 0), nullptr);
    // Negative values down to INT64_MIN must act as already expired, not wrap round into a long
    // wait.
    for (KemTime t : {(KemTime)0, (KemTime)1, (KemTime)-1, (KemTime)-5 * KEM_TIME_NS_PER_S, INT64_MIN,
                      2 * KEM_TIME_NS_PER_MS})
        EXPECT_FALSE(KemSemaphoreWaitTimed(&s, t)) << t;
    KemTime now = KemTimeGetCurrentMonotonicTime();
    // These are absolute times on the monotonic clock: all but the one a millisecond ahead have
    // passed when the wait begins.
    for (KemTime d : {(KemTime)0, now - KEM_TIME_NS_PER_S, now, now + KEM_TIME_NS_PER_MS, INT64_MIN})
        EXPECT_FALSE(KemSemaphoreWaitUntil(&s, d)) << d;
    KemSemaphoreDestruct(&s);
}

TEST(KemSemaphore, PastDeadlineStillTakesAnAvailableCount)
{
    KemSemaphore s;
    ASSERT_NE(KemSemaphoreConstruct(&s, 2), nullptr);
    // Two counts serve the two expired deadlines; the third call, with the same deadline as the
    // first, fails only because the semaphore is empty.
    EXPECT_TRUE(KemSemaphoreWaitUntil(&s, 0));
    EXPECT_TRUE(KemSemaphoreWaitUntil(&s, KemTimeGetCurrentMonotonicTime() - KEM_TIME_NS_PER_S));
    EXPECT_FALSE(KemSemaphoreWaitUntil(&s, 0));
    KemSemaphoreDestruct(&s);
}

// Waits that must block until another thread posts: forever, beyond the longest finite
// wait, and long finite ones.
TEST(KemSemaphore, LongWaitsAreReleasedByAPostFromAnotherThread)
{
    struct Case
    {
        bool until;
        KemTime value;
    };
    // 4294967295000000 ns is 4294967295 ms, the largest value of an unsigned 32-bit millisecond
    // count; the entry above it is one nanosecond longer. Together they test both sides of that
    // boundary.
    const Case cases[] = {
        {false, INT64_MAX},
        {false, 4294967295000001LL},
        {false, 4294967295000000LL},
        {false, 3600 * KEM_TIME_NS_PER_S},
        {true, INT64_MAX},
        {true, -1}, // replaced by now + 1 hour
    };
    for (const Case& c : cases)
    {
        KemSemaphore s, waiting;
        ASSERT_NE(KemSemaphoreConstruct(&s, 0), nullptr);
        ASSERT_NE(KemSemaphoreConstruct(&waiting, 0), nullptr);
        std::atomic<bool> result{false};
        std::thread t([&] {
            KemSemaphorePost(&waiting);
            if (c.until)
                result = KemSemaphoreWaitUntil(
                    &s, c.value < 0 ? KemTimeGetCurrentMonotonicTime() + 3600 * KEM_TIME_NS_PER_S : c.value);
            else
                result = KemSemaphoreWaitTimed(&s, c.value);
        });
        // This shows that the thread has started, not that it already blocks on s. Either order
        // works, because a post made before the wait is kept as a count.
        KemSemaphoreWait(&waiting);
        KemSemaphorePost(&s);
        t.join();
        EXPECT_TRUE(result) << c.until << " " << c.value;
        // The single post was used up by the single wait.
        EXPECT_EQ(Drain(&s), 0);
        KemSemaphoreDestruct(&waiting);
        KemSemaphoreDestruct(&s);
    }
}

TEST(KemSemaphore, ManyThreadsTakeExactlyWhatWasPosted)
{
    KemSemaphore s;
    ASSERT_NE(KemSemaphoreConstruct(&s, 0), nullptr);
    constexpr int kThreads = 4, kPerThread = 2000;
    std::atomic<int> taken{0};
    std::vector<std::thread> takers;
    // Takers start before any poster, so they are likely to find the semaphore empty and block.
    for (int i = 0; i < kThreads; ++i)
        takers.emplace_back([&] {
            for (int k = 0; k < kPerThread; ++k)
            {
                KemSemaphoreWait(&s);
                ++taken;
            }
        });
    std::vector<std::thread> posters;
    for (int i = 0; i < kThreads; ++i)
        posters.emplace_back([&] {
            for (int k = 0; k < kPerThread; ++k)
                KemSemaphorePost(&s);
        });
    for (auto& t : posters)
        t.join();
    // Each taker leaves only after 2000 successful waits, so these joins return only if enough
    // posts got through.
    for (auto& t : takers)
        t.join();
    // 4 threads of 2000 make 8000 takes, and the empty drain shows that no wait succeeded without
    // using up a count.
    EXPECT_EQ(taken.load(), kThreads * kPerThread);
    EXPECT_EQ(Drain(&s), 0);
    KemSemaphoreDestruct(&s);
}

TEST(KemSemaphoreMutex, ExcludesAndCountsWithoutLoss)
{
    KemSemaphoreMutex m;
    ASSERT_EQ(KemSemaphoreMutexConstruct(&m), &m);
    EXPECT_EQ(m.urgentCount, 0);
    constexpr int kThreads = 4, kPerThread = 5000;
    int counter = 0;     // guarded by m
    int inside = 0;      // guarded by m
    bool overlap = false; // guarded by m
    std::vector<std::thread> ts;
    for (int i = 0; i < kThreads; ++i)
        ts.emplace_back([&] {
            for (int k = 0; k < kPerThread; ++k)
            {
                // The guard holds the mutex to the end of the loop body, so the decrement of
                // inside is covered as well.
                KemSemaphoreMutexGuard g(&m);
                if (++inside != 1)
                    overlap = true;
                ++counter;
                --inside;
            }
        });
    for (auto& t : ts)
        t.join();
    // The counter is a plain int, so two overlapping increments could lose one and leave it below
    // 20000.
    EXPECT_EQ(counter, kThreads * kPerThread);
    EXPECT_FALSE(overlap);
    KemSemaphoreMutexDestruct(&m);
}

TEST(KemMutex, IsRecursiveForItsOwner)
{
    KemMutex m;
    ASSERT_EQ(KemMutexConstruct(&m), &m);
    KemMutexLock(&m);
    // The owner's second lock nests, so two unlocks are needed before another thread can get in.
    EXPECT_TRUE(KemMutexTryLock(&m));
    bool otherGotIt = true;
    // The attempt needs a thread of its own, since the owner would succeed. Starting from true,
    // the flag turns false only if the call refused.
    std::thread([&] { otherGotIt = KemMutexTryLock(&m); }).join();
    EXPECT_FALSE(otherGotIt);
    KemMutexUnlock(&m);
    KemMutexUnlock(&m);
    std::thread([&] {
        otherGotIt = KemMutexTryLock(&m);
        // The thread that took the mutex must release it before it ends, so that the mutex is free
        // when destructed.
        if (otherGotIt)
            KemMutexUnlock(&m);
    }).join();
    EXPECT_TRUE(otherGotIt);
    KemMutexDestruct(&m);
}

TEST(KemMutex, CategoryIsRegisteredOnce)
{
    ASSERT_TRUE(KemMutexCategoriesInitialize());
    int c = KemMutexGetLogCategory();
    EXPECT_GE(c, 0);
    EXPECT_STREQ(KemLogGetCategoryName(c), "KemMutex");
    EXPECT_TRUE(KemMutexCategoriesInitialize());
    // A repeated initialization must keep the category number already handed out.
    EXPECT_EQ(KemMutexGetLogCategory(), c);
}
