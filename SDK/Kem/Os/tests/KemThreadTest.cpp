#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <pthread.h>
#include <string>
#include <thread>
#include <vector>

#include "Os/KemComGuard.h"
#include "Os/KemThread.h"
#include "Os/KemTime.h"
#include "Os/testing/KemTestWait.h"
#include "com/ComApartment.h"

namespace
{
class KemThreadTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(KemThreadInitialize()); }
    void TearDown() override { KemThreadUninitialize(); }
};

int32_t ReturnUserValue(KemThread*, void* user)
{
    return *(int32_t*)user;
}

// What a body saw of itself while it ran.
struct Observation
{
    KemThread* current = nullptr;
    std::string currentName;
    char kernelName[32] = {};
    bool comInitialized = false;
    uint32_t id = 0;
};

int32_t Observe(KemThread* thread, void* user)
{
    auto* o = (Observation*)user;
    o->current = KemThreadGetCurrent();
    o->currentName = KemThreadGetCurrentName();
    pthread_getname_np(pthread_self(), o->kernelName, sizeof o->kernelName);
    o->comInitialized = KemComIsInitialized();
    o->id = thread->id;
    return 7;
}

} // namespace

TEST_F(KemThreadTest, NamedThreadRunsBodyAndJoinReturnsResult)
{
    Observation o;
    KemThread t;
    ASSERT_EQ(KemThreadConstruct(&t, "Socket/Timer loop", 0, 0, Observe, &o), &t);
    EXPECT_EQ(t.state, (uint32_t)KemThreadStateConstructed);
    EXPECT_NE(t.id, 0u);
    EXPECT_TRUE(KemThreadStart(&t));
    EXPECT_FALSE(KemThreadStart(&t)); // a second start is refused
    EXPECT_EQ(KemThreadJoin(&t), 7);
    EXPECT_EQ(t.state, (uint32_t)KemThreadStateJoined);
    EXPECT_EQ(KemThreadJoin(&t), 7); // joining again just reports the result
    EXPECT_FALSE(KemThreadStart(&t));
    KemThreadDestruct(&t);

    EXPECT_EQ(o.current, &t);
    EXPECT_EQ(o.currentName, "Socket/Timer loop");
    EXPECT_STREQ(o.kernelName, "Socket/Timer lo"); // the kernel keeps 15 characters
    EXPECT_TRUE(o.comInitialized);                 // every KemThread lives in an apartment
    EXPECT_EQ(o.id, t.id);
}

TEST_F(KemThreadTest, NamesAreCutTo31Characters)
{
    const char* forty = "0123456789012345678901234567890123456789";
    int32_t value = 0;
    KemThread t;
    ASSERT_NE(KemThreadConstruct(&t, forty, 0, 0, ReturnUserValue, &value), nullptr);
    EXPECT_EQ(std::string(KemThreadGetName(&t)), std::string(forty, 31));
    KemThreadDestruct(&t);
    EXPECT_STREQ(KemThreadGetName(nullptr), "unknown");
}

TEST_F(KemThreadTest, SystemThreadsHaveNoRecord)
{
    EXPECT_EQ(KemThreadGetCurrent(), nullptr);
    EXPECT_STREQ(KemThreadGetCurrentName(), "[System thread]");
    std::thread other([] {
        EXPECT_EQ(KemThreadGetCurrent(), nullptr);
        EXPECT_STREQ(KemThreadGetCurrentName(), "[System thread]");
    });
    other.join();
}

namespace
{
// A body that marks that it ran, then waits for the test to release it; it returns 1 when
// released, 0 when the release never came.
struct GateProbe
{
    KemTestEvent* release;
    std::atomic<bool> ran{false};
};

int32_t MarkRan(KemThread*, void* user)
{
    auto* p = (GateProbe*)user;
    p->ran = true;
    return p->release->Wait() ? 1 : 0;
}
} // namespace

TEST_F(KemThreadTest, ConstructedThreadWaitsForStart)
{
    KemTestEvent release;
    GateProbe probe{&release};
    KemThread t;
    ASSERT_NE(KemThreadConstruct(&t, "gated", 0, 0, MarkRan, &probe), nullptr);
    // The platform thread exists and has reported back, yet the body has not run.
    EXPECT_NE(t.id, 0u);
    sched_yield();
    EXPECT_FALSE(probe.ran.load());
    ASSERT_TRUE(KemThreadStart(&t));
    // The started body runs and then waits for the release.
    EXPECT_TRUE(KemTestWaitUntil([&] { return probe.ran.load(); }));
    release.Set();
    EXPECT_EQ(KemThreadJoin(&t), 1);
    EXPECT_TRUE(probe.ran.load());
    KemThreadDestruct(&t);
}

TEST_F(KemThreadTest, NeverStartedThreadNeitherRunsNorBlocks)
{
    KemTestEvent release;
    release.Set();
    GateProbe probe{&release};
    KemThread t;
    ASSERT_NE(KemThreadConstruct(&t, "idle", 0, 0, MarkRan, &probe), nullptr);
    EXPECT_EQ(KemThreadJoin(&t), 0);
    EXPECT_EQ(t.state, (uint32_t)KemThreadStateConstructed);
    KemThreadDestruct(&t); // releases the waiting platform thread
    EXPECT_FALSE(probe.ran.load());
}

namespace
{
struct HandlerLog
{
    std::mutex m;
    std::vector<std::pair<int, KemThread*>> calls; // (handler number, thread)
    std::vector<std::string> names;
};
HandlerLog* g_log = nullptr;

void HandlerOne(KemThread* t, void* key)
{
    std::lock_guard<std::mutex> g(g_log->m);
    g_log->calls.push_back({1, t});
    g_log->names.push_back(std::string(KemThreadGetName(KemThreadGetCurrent())) + "/" + (const char*)key);
}

void HandlerTwo(KemThread* t, void*)
{
    std::lock_guard<std::mutex> g(g_log->m);
    g_log->calls.push_back({2, t});
}

// Removes itself and registers HandlerTwo: allowed because handlers run outside the lock.
void HandlerRewires(KemThread* t, void* key)
{
    KemThreadRemoveExitHandler(HandlerRewires, key);
    KemThreadAddExitHandler(HandlerTwo, key);
    std::lock_guard<std::mutex> g(g_log->m);
    g_log->calls.push_back({3, t});
}

int32_t Nothing(KemThread*, void*)
{
    return 0;
}
} // namespace

TEST_F(KemThreadTest, ExitHandlersRunOnTheEndingThreadInRegistrationOrder)
{
    HandlerLog log;
    g_log = &log;
    static char keyA[] = "a", keyB[] = "b";
    ASSERT_TRUE(KemThreadAddExitHandler(HandlerOne, keyA));
    ASSERT_TRUE(KemThreadAddExitHandler(HandlerTwo, keyA));
    ASSERT_TRUE(KemThreadAddExitHandler(HandlerOne, keyB));
    ASSERT_TRUE(KemThreadAddExitHandler(HandlerOne, keyA)); // same pair: kept once

    KemThread t;
    ASSERT_NE(KemThreadConstruct(&t, "ending", 0, 0, Nothing, nullptr), nullptr);
    ASSERT_TRUE(KemThreadStart(&t));
    KemThreadJoin(&t);
    KemThreadDestruct(&t);
    ASSERT_EQ(log.calls.size(), 3u);
    EXPECT_EQ(log.calls[0], std::make_pair(1, &t));
    EXPECT_EQ(log.calls[1], std::make_pair(2, &t));
    EXPECT_EQ(log.calls[2], std::make_pair(1, &t));
    EXPECT_EQ(log.names, (std::vector<std::string>{"ending/a", "ending/b"}));

    EXPECT_TRUE(KemThreadRemoveExitHandler(HandlerOne, keyA));
    EXPECT_FALSE(KemThreadRemoveExitHandler(HandlerOne, keyA));
    EXPECT_TRUE(KemThreadRemoveExitHandler(HandlerTwo, keyA));
    EXPECT_TRUE(KemThreadRemoveExitHandler(HandlerOne, keyB));

    // A handler that changes the list during the run.
    log.calls.clear();
    ASSERT_TRUE(KemThreadAddExitHandler(HandlerRewires, keyA));
    for (int round = 0; round < 2; ++round)
    {
        ASSERT_NE(KemThreadConstruct(&t, "rewire", 0, 0, Nothing, nullptr), nullptr);
        ASSERT_TRUE(KemThreadStart(&t));
        KemThreadDestruct(&t);
    }
    ASSERT_EQ(log.calls.size(), 2u);
    EXPECT_EQ(log.calls[0].first, 3);
    EXPECT_EQ(log.calls[1].first, 2);
    // HandlerTwo stays registered; the last uninitialise frees it (the sanitizer checks).
    g_log = nullptr;
}

TEST_F(KemThreadTest, SystemThreadsRunNoExitHandlers)
{
    HandlerLog log;
    g_log = &log;
    static char key[] = "k";
    ASSERT_TRUE(KemThreadAddExitHandler(HandlerTwo, key));
    std::thread([] {}).join();
    EXPECT_TRUE(log.calls.empty());
    KemThreadRemoveExitHandler(HandlerTwo, key);
    g_log = nullptr;
}

TEST_F(KemThreadTest, PriorityScaleAndPlatformMapping)
{
    ASSERT_EQ(KemThreadGetMinPriority(), -3);
    ASSERT_EQ(KemThreadGetMaxPriority(), 3);
    struct Case
    {
        int32_t priority, platform;
    };
    const Case cases[] = {{3, 15}, {-3, -15}, {1, 1}, {0, 0}, {-1, -1}, {2, 2}};
    for (const Case& c : cases)
        EXPECT_EQ(KemThreadGetPlatformPriority(c.priority), c.platform) << c.priority;

    // Every priority of the scale gives a running thread, whether or not the system grants it.
    for (int32_t p = KemThreadGetMinPriority(); p <= KemThreadGetMaxPriority(); ++p)
    {
        int32_t value = p + 100;
        KemThread t;
        ASSERT_NE(KemThreadConstruct(&t, "prio", p, 0, ReturnUserValue, &value), nullptr);
        EXPECT_EQ(t.priority, p);
        ASSERT_TRUE(KemThreadStart(&t));
        EXPECT_EQ(KemThreadJoin(&t), p + 100);
        KemThreadDestruct(&t);
    }
}

TEST_F(KemThreadTest, ThreadWhoseApartmentFailsEndsWithoutBodyOrHandlers)
{
    HandlerLog log;
    g_log = &log;
    static char key[] = "k";
    ASSERT_TRUE(KemThreadAddExitHandler(HandlerTwo, key));
    int32_t value = 5;
    KemThread t;
    ASSERT_NE(KemThreadConstruct(&t, "no apartment", 0, 0, ReturnUserValue, &value), nullptr);
    ComApartmentFailNextInitialize((ComApartmentStatus)0x8007000Eu);
    ASSERT_TRUE(KemThreadStart(&t));
    EXPECT_EQ(KemThreadJoin(&t), 0);
    KemThreadDestruct(&t);
    EXPECT_TRUE(log.calls.empty());
    KemThreadRemoveExitHandler(HandlerTwo, key);
    g_log = nullptr;
}

TEST(KemThreadSleep, PassedDeadlinesAndShortSleepsOnlyYield)
{
    // Each of these returns: the sleeps run on a thread of their own and the test waits for
    // it, so a sleep that never ends (a deadline in the past or a negative span read as a
    // huge one) fails here instead of hanging the run.
    struct Progress
    {
        std::atomic<int> returned{0};
        std::atomic<KemTime> deadline{0}, woke{0};
    };
    // Shared, so that a sleeper left behind on failure never touches a finished frame.
    auto progress = std::make_shared<Progress>();
    std::thread sleeper([progress] {
        std::atomic<int>& returned = progress->returned;
        const KemTime now = KemTimeGetCurrentMonotonicTime();
        KemThreadSleepUntil(now - KEM_TIME_NS_PER_S);
        ++returned;
        KemThreadSleepUntil(INT64_MIN);
        ++returned;
        KemThreadSleepUntil(now);
        ++returned;
        KemThreadSleep(0);
        ++returned;
        KemThreadSleep(-5);
        ++returned;
        KemThreadSleep(INT64_MIN);
        ++returned;
        KemThreadSleep(999999); // under one millisecond truncates to a yield
        ++returned;
        KemThreadSleep(KEM_TIME_NS_PER_MS);
        ++returned;
        progress->deadline = KemTimeGetCurrentMonotonicTime() + KEM_TIME_NS_PER_MS;
        KemThreadSleepUntil(progress->deadline);
        progress->woke = KemTimeGetCurrentMonotonicTime();
        ++returned;
    });
    const bool all = KemTestWaitUntil([&] { return progress->returned.load() == 9; });
    EXPECT_TRUE(all) << "sleep number " << progress->returned.load() + 1 << " did not return";
    if (!all)
        sleeper.detach(); // still asleep: the executable ends with the failure
    else
        sleeper.join();
    // A sleep until a time still ahead sleeps (spans are cut to whole milliseconds, so it
    // may wake up to one millisecond before the deadline, never earlier).
    if (all)
    {
        EXPECT_GE(progress->woke.load(), progress->deadline.load() - KEM_TIME_NS_PER_MS);
    }
}
