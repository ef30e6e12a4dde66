#include "Os/testing/KemTestWatchdog.h"

#include <gtest/gtest.h>

#include <thread>

namespace
{
__attribute__((noinline)) void StuckInTheCase()
{
    std::this_thread::sleep_for(std::chrono::seconds(60));
    asm volatile("" ::: "memory");
}
} // namespace

// A case that never ends is reported with the stack of the thread that is stuck, and ends.
TEST(KemTestWatchdogDeathTest, AStuckCaseShowsWhereItsThreadsStandAndEnds)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            KemTestWatchdog watchdog(std::chrono::seconds(1), "the stuck case");
            StuckInTheCase();
        },
        "the stuck case has not ended within 1 s.*StuckInTheCase");
}

// A case that ends in time is left alone.
TEST(KemTestWatchdog, ACaseThatEndsInTimeIsLeftAlone)
{
    const auto start = std::chrono::steady_clock::now();
    {
        KemTestWatchdog watchdog(std::chrono::seconds(30), "a quick case");
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}
