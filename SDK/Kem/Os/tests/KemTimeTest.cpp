#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <time.h>

#include "Os/KemClock.h"
#include "Os/KemTime.h"

TEST(KemTime, ClocksAreReadableAndMonotonicDoesNotGoBack)
{
    EXPECT_TRUE(KemTimeInitialize());
    KemTime a = KemTimeGetCurrentMonotonicTime();
    KemTime b = KemTimeGetCurrentMonotonicTime();
    EXPECT_LE(a, b);
    // The wall clock counts from 1970: any plausible now is past 2020-01-01.
    EXPECT_GT(KemTimeGetCurrentWallClockTime(), (KemTime)1577836800 * KEM_TIME_NS_PER_S);
}

TEST(KemTime, ElapsedMilliseconds)
{
    struct Case
    {
        KemTime later, earlier;
        uint32_t expected;
    };
    const Case cases[] = {
        {0, 0, 0},
        {1999999, 0, 1},                  // truncated, not rounded
        {5000000, 1000000, 4},
        {0, 1, 0},                        // earlier after later
        {-5 * KEM_TIME_NS_PER_MS, -9 * KEM_TIME_NS_PER_MS, 4},
        {INT64_MAX, INT64_MIN, 0xFFFFFFFFu}, // interval past 32 bits saturates
        {(KemTime)0xFFFFFFFF * KEM_TIME_NS_PER_MS, 0, 0xFFFFFFFFu},
    };
    for (const Case& c : cases)
        EXPECT_EQ(KemTimeElapsedMilliseconds(c.later, c.earlier), c.expected) << c.later << " - " << c.earlier;
}

class KemLocalTimeTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const char* tz = getenv("TZ");
        hadTz_ = tz != nullptr;
        if (tz)
            oldTz_ = tz;
        setenv("TZ", "UTC", 1);
        tzset();
    }
    void TearDown() override
    {
        if (hadTz_)
            setenv("TZ", oldTz_.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    bool hadTz_ = false;
    std::string oldTz_;
};

TEST_F(KemLocalTimeTest, BreaksTimeIntoFields)
{
    struct Case
    {
        KemTime time;
        KemLocalTime expected;
    };
    const Case cases[] = {
        {0, {1970, 1, 4, 1, 0, 0, 0, 0}},
        {1234567890123456789LL, {2009, 2, 5, 13, 23, 31, 30, 123}},
        {-1, {1970, 1, 4, 1, 0, 0, 0, 0}},        // below 100 ns truncates to the epoch
        {-100, {1969, 12, 3, 31, 23, 59, 59, 999}}, // one 100-ns step before it
    };
    for (const Case& c : cases)
    {
        KemLocalTime out;
        ASSERT_EQ(KemTimeToLocalSystemTime(c.time, &out), &out) << c.time;
        EXPECT_EQ(0, memcmp(&out, &c.expected, sizeof out)) << c.time << ": " << out.year << "-" << out.month << "-"
                                                             << out.day << " " << out.hour << ":" << out.minute
                                                             << ":" << out.second << "." << out.milliseconds;
    }
}

TEST_F(KemLocalTimeTest, FollowsTheTimeZone)
{
    setenv("TZ", "CET-1", 1);
    tzset();
    KemLocalTime out;
    ASSERT_NE(KemTimeToLocalSystemTime(0, &out), nullptr);
    EXPECT_EQ(out.hour, 1);
}

TEST_F(KemLocalTimeTest, ExtremesOfTheTimeTypeConvert)
{
    // Every KemTime lies after 1601, so only the calendar itself could refuse one.
    KemLocalTime out;
    ASSERT_NE(KemTimeToLocalSystemTime(INT64_MIN, &out), nullptr);
    KemLocalTime first = {1677, 9, 2, 21, 0, 12, 43, 145};
    EXPECT_EQ(0, memcmp(&out, &first, sizeof out));
    ASSERT_NE(KemTimeToLocalSystemTime(INT64_MAX, &out), nullptr);
    KemLocalTime last = {2262, 4, 5, 11, 23, 47, 16, 854};
    EXPECT_EQ(0, memcmp(&out, &last, sizeof out));
}

// The thread CPU clock counts what the reading thread ran: a thread that waits while another
// works gains next to nothing, the working thread at least what it spun for.
TEST(KemClock, ThreadCpuCountsOnlyTheReadersOwnRunning)
{
    const KemClock* cpu = KemClockGetThreadCpu();
    ASSERT_NE(cpu, nullptr);
    const KemTime spin = 30 * KEM_TIME_NS_PER_MS;
    std::mutex lock;
    std::condition_variable changed;
    bool done = false;
    KemTime workerCpu = 0;
    std::thread worker([&] {
        const KemTime start = KemClockNow(cpu);
        while (KemClockNow(cpu) - start < spin)
        {
        }
        std::lock_guard<std::mutex> guard(lock);
        workerCpu = KemClockNow(cpu) - start;
        done = true;
        changed.notify_one();
    });
    // Read once the worker is made: making a thread may cost its maker processor time of its own
    // (a sanitizer's start-up handshake yields in a loop until the new thread runs).
    const KemTime waiterBefore = KemClockNow(cpu);
    {
        std::unique_lock<std::mutex> guard(lock);
        changed.wait(guard, [&] { return done; });
    }
    const KemTime waited = KemClockNow(cpu) - waiterBefore;
    worker.join();
    EXPECT_GE(workerCpu, spin);
    EXPECT_GE(waited, 0);
    // The waiter slept through the worker's spin: a small part of it at most.
    EXPECT_LT(waited, spin / 2);
}
