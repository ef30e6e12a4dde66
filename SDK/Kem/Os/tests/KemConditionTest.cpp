#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "Os/KemCondition.h"
#include "Os/testing/KemTestWait.h"

namespace
{
class KemConditionTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_NE(KemSemaphoreMutexConstruct(&m), nullptr);
        ASSERT_NE(KemConditionConstruct(&c, &m), nullptr);
    }
    void TearDown() override
    {
        KemConditionDestruct(&c);
        KemSemaphoreMutexDestruct(&m);
    }
    // Returns holding the monitor once n threads sleep in KemConditionWait (a failure, still
    // holding it, when they never do).
    void LockWhenWaiting(int n)
    {
        bool held = false;
        EXPECT_TRUE(KemTestWaitUntil([&] {
            KemSemaphoreMutexLock(&m);
            held = c.waiterCount >= n;
            if (!held)
                KemSemaphoreMutexUnlock(&m);
            return held;
        })) << n << " waiters";
        if (!held)
            KemSemaphoreMutexLock(&m);
    }

    KemSemaphoreMutex m;
    KemCondition c;
};
} // namespace

TEST_F(KemConditionTest, NotifyWithoutWaiterReturnsAtOnce)
{
    KemSemaphoreMutexLock(&m);
    KemConditionNotify(&c);
    KemConditionNotifyAll(&c);
    KemConditionNotifyAllQuiet(&c);
    EXPECT_EQ(m.urgentCount, 0);
    EXPECT_EQ(c.waiterCount, 0);
    KemSemaphoreMutexUnlock(&m);
}

// The woken waiter runs its monitor section before the notifier continues, and sees the
// state exactly as the notifier left it.
TEST_F(KemConditionTest, NotifyHandsTheMonitorToTheWaiterAndWaitsForItBack)
{
    int state = 0;          // guarded by m
    int seenByWaiter = -1;  // guarded by m
    std::thread waiter([&] {
        KemSemaphoreMutexLock(&m);
        while (state == 0)
            KemConditionWait(&c);
        seenByWaiter = state;
        state = 2;
        KemSemaphoreMutexUnlock(&m);
    });
    LockWhenWaiting(1);
    state = 1;
    KemConditionNotify(&c);
    EXPECT_EQ(seenByWaiter, 1);
    EXPECT_EQ(state, 2); // the waiter's section already ran
    EXPECT_EQ(c.waiterCount, 0);
    EXPECT_EQ(m.urgentCount, 0);
    KemSemaphoreMutexUnlock(&m);
    waiter.join();
}

// A waiter that waits again hands the monitor back to the notifier just as an unlock does.
TEST_F(KemConditionTest, WaiterThatWaitsAgainReturnsTheMonitorToTheNotifier)
{
    int round = 0; // guarded by m
    std::thread waiter([&] {
        KemSemaphoreMutexLock(&m);
        for (int seen = 0; seen < 3;)
        {
            KemConditionWait(&c);
            seen = round;
        }
        KemSemaphoreMutexUnlock(&m);
    });
    for (int r = 1; r <= 3; ++r)
    {
        LockWhenWaiting(1);
        round = r;
        KemConditionNotify(&c);
        KemSemaphoreMutexUnlock(&m);
    }
    waiter.join();
    EXPECT_EQ(m.urgentCount, 0);
}

TEST_F(KemConditionTest, NotifyAllRunsEveryWaiterAloneBeforeReturning)
{
    constexpr int kWaiters = 3;
    bool go = false;      // guarded by m
    int done = 0;         // guarded by m
    int inside = 0;       // guarded by m
    bool overlap = false; // guarded by m
    std::vector<std::thread> ts;
    for (int i = 0; i < kWaiters; ++i)
        ts.emplace_back([&] {
            KemSemaphoreMutexLock(&m);
            while (!go)
                KemConditionWait(&c);
            if (++inside != 1)
                overlap = true;
            std::this_thread::yield();
            --inside;
            ++done;
            KemSemaphoreMutexUnlock(&m);
        });
    LockWhenWaiting(kWaiters);
    go = true;
    KemConditionNotifyAll(&c);
    EXPECT_EQ(done, kWaiters);
    EXPECT_FALSE(overlap);
    EXPECT_EQ(c.waiterCount, 0);
    KemSemaphoreMutexUnlock(&m);
    for (auto& t : ts)
        t.join();
}

// New entrants queue behind the lock while notifiers are handed the monitor first.
TEST_F(KemConditionTest, PingPongBetweenTwoThreadsKeepsStrictAlternation)
{
    constexpr int kRounds = 2000;
    KemCondition turnChanged;
    ASSERT_NE(KemConditionConstruct(&turnChanged, &m), nullptr);
    int turn = 0; // guarded by m: whose turn (0 or 1)
    std::vector<int> order;
    auto player = [&](int me) {
        KemSemaphoreMutexLock(&m);
        for (int i = 0; i < kRounds; ++i)
        {
            while (turn != me)
                KemConditionWait(&turnChanged);
            order.push_back(me);
            turn = 1 - me;
            KemConditionNotify(&turnChanged);
        }
        KemSemaphoreMutexUnlock(&m);
    };
    std::thread a(player, 0), b(player, 1);
    a.join();
    b.join();
    ASSERT_EQ(order.size(), 2u * kRounds);
    for (size_t i = 0; i < order.size(); ++i)
        ASSERT_EQ(order[i], (int)(i % 2));
    KemConditionDestruct(&turnChanged);
}
