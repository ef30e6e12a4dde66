/*
 * Runs real timer loops and checks which named worker thread fires each timer. A timer's callback
 * writes the current thread's name into its Fired and then sets the event, so a test waits on the
 * event before it reads the name. The last test moves an allocation failure through construction
 * until an attempt succeeds.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>

#include "Os/KemAllocator.h"
#include "Os/KemThread.h"
#include "Os/KemTime.h"
#include "Os/testing/KemTestAllocator.h"
#include "Transport/KemTimerLoop.h"
#include "Transport/testing/KemTransportTestSupport.h"

namespace
{

struct Fired
{
    KemTestEvent event;
    std::string thread;
};

void Record(KemTimer*, void* data)
{
    Fired* f = static_cast<Fired*>(data);
    // The name is stored before Set, so a thread that returns from Wait reads a finished string.
    f->thread = KemThreadGetCurrentName();
    f->event.Set();
}

TEST(KemTimerLoop, WorkerIsNamedAfterTheLoopAndWakesForAnEarlierTimer)
{
    KemTimerLoop loop;
    ASSERT_NE(KemTimerLoopConstruct(&loop, "EpClient Timer Manager", 0, 1, KemAllocatorGetDefault()), nullptr);
    EXPECT_EQ(loop.workerCount, 1u);
    EXPECT_STREQ(loop.workers[0].thread.name, "EpClient Timer Manager-0");
    KemTimerManager* manager = KemTimerLoopGetTimerManager(&loop);
    EXPECT_EQ((void*)manager, (void*)&loop);
    Fired far, near;
    KemTimer farTimer, nearTimer;
    KemTimerConstruct(&farTimer, Record, &far, manager);
    KemTimerConstruct(&nearTimer, Record, &near, manager);
    ASSERT_TRUE(KemTimerStart(&farTimer, 5 * KEM_TIME_NS_PER_S));
    // The worker sleeps towards the far expiry once it has run the manager.
    ASSERT_TRUE(KemTestWaitUntil([&] {
        KemSemaphoreMutexGuard g(&manager->threads[0].lock);
        return manager->threads[0].lastSleepUntil != INT64_MAX;
    }));
    // The only worker is already sleeping towards the 5 s expiry, so this 10 ms timer has to wake
    // it. Without the wake both timers would be due by then, and far would no longer be reliably
    // unset below.
    ASSERT_TRUE(KemTimerStart(&nearTimer, 10 * KEM_TIME_NS_PER_MS));
    ASSERT_TRUE(near.event.Wait());
    EXPECT_EQ(near.thread, "EpClient Timer Manager-0");
    EXPECT_FALSE(far.event.IsSet());
    KemTimerDestruct(&nearTimer);
    KemTimerDestruct(&farTimer);
    KemTimerLoopStop(&loop);
    EXPECT_EQ(loop.workers[0].state, KemTimerLoopThreadStopped);
    KemTimerLoopDestruct(&loop); // after a stop: no second join
}

TEST(KemTimerLoop, TimersSpreadOverEveryWorker)
{
    KemTimerLoop loop;
    ASSERT_NE(KemTimerLoopConstruct(&loop, "Timers", 0, 3, KemAllocatorGetDefault()), nullptr);
    Fired fired[3];
    KemTimer timers[3];
    for (int i = 0; i < 3; ++i)
    {
        KemTimerConstruct(&timers[i], Record, &fired[i], KemTimerLoopGetTimerManager(&loop));
        ASSERT_TRUE(KemTimerStart(&timers[i], KEM_TIME_NS_PER_MS));
    }
    for (int i = 0; i < 3; ++i)
    {
        ASSERT_TRUE(fired[i].event.Wait());
        // Timers go to workers in turn: with three workers, timer 2 must fire on "Timers-2".
        EXPECT_EQ(fired[i].thread, "Timers-" + std::to_string(i));
        KemTimerDestruct(&timers[i]);
    }
    KemTimerLoopDestruct(&loop);
}

TEST(KemTimerLoop, FailedConstructionLeavesNothingBehind)
{
    KemTestAllocator allocator;
    KemTimerLoop loop;
    // n is the allocation that fails. Each failed attempt must free what it had built, and the
    // bound of 50 stops a construction that never succeeds.
    for (uint64_t n = 1;; ++n)
    {
        allocator.FailAt(n);
        if (KemTimerLoopConstruct(&loop, "Timers", 0, 2, allocator.get()))
            break;
        ASSERT_EQ(allocator.LiveBlocks(), 0u);
        ASSERT_LT(n, 50u);
    }
    allocator.FailAt(0);
    KemTimerLoopDestruct(&loop);
    EXPECT_EQ(allocator.LiveBlocks(), 0u);
    EXPECT_EQ(allocator.BadFrees(), 0u);
    EXPECT_EQ(KemTimerLoopConstruct(&loop, "None", 0, 0, KemAllocatorGetDefault()), nullptr);
}

} // namespace
