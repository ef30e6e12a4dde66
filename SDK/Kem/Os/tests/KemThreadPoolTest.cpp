#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "Os/KemThread.h"
#include "Os/KemThreadPool.h"
#include "Os/testing/KemTestAllocator.h"
#include "Os/testing/KemTestWait.h"

namespace
{
// Jobs that report where they ran and can be held until the test lets them go.
struct Gate
{
    KemTestCondition cv; // its lock guards what follows
    int running = 0;
    int ran = 0;
    bool open = false;
    std::multiset<std::string> names;

    void WaitRunning(int n)
    {
        std::unique_lock<std::mutex> l(cv.mutex());
        EXPECT_TRUE(cv.WaitLocked(l, [&] { return running >= n; }));
    }
    void WaitRan(int n)
    {
        std::unique_lock<std::mutex> l(cv.mutex());
        EXPECT_TRUE(cv.WaitLocked(l, [&] { return ran >= n; }));
    }
    void Open()
    {
        std::lock_guard<std::mutex> g(cv.mutex());
        open = true;
        cv.Notify();
    }
};

// Holds until the gate opens.
void HeldJob(void* arg)
{
    auto* g = static_cast<Gate*>(arg);
    std::unique_lock<std::mutex> l(g->cv.mutex());
    g->names.insert(KemThreadGetCurrentName());
    ++g->running;
    g->cv.Notify();
    EXPECT_TRUE(g->cv.WaitLocked(l, [&] { return g->open; }));
    --g->running;
    ++g->ran;
    g->cv.Notify();
}

// Runs at once.
void QuickJob(void* arg)
{
    auto* g = static_cast<Gate*>(arg);
    std::lock_guard<std::mutex> l(g->cv.mutex());
    g->names.insert(KemThreadGetCurrentName());
    ++g->ran;
    g->cv.Notify();
}

// Holds until n jobs run at once: proves n distinct workers.
struct Barrier
{
    KemTestCondition cv; // its lock guards what follows
    int n;
    int arrived = 0;
    std::set<std::string> names;
};
void BarrierJob(void* arg)
{
    auto* b = static_cast<Barrier*>(arg);
    std::unique_lock<std::mutex> l(b->cv.mutex());
    b->names.insert(KemThreadGetCurrentName());
    ++b->arrived;
    b->cv.Notify();
    EXPECT_TRUE(b->cv.WaitLocked(l, [&] { return b->arrived >= b->n; }));
}

uint32_t LiveSlots(KemThreadPool* p)
{
    KemMutexGuard g(&p->lock);
    uint32_t n = 0;
    for (uint32_t i = 0; i < KemVector_KemVoidPtrSize(&p->slots); ++i)
        n += p->slots.begin[i] != nullptr;
    return n;
}

class KemThreadPoolTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(KemThreadInitialize()); }
    void TearDown() override
    {
        KemThreadUninitialize();
        EXPECT_EQ(alloc.LiveBlocks(), 0u);
        EXPECT_EQ(alloc.BadFrees(), 0u);
    }
    KemTestAllocator alloc;
};
} // namespace

TEST_F(KemThreadPoolTest, JobsRunOnThePoolsNamedWorkers)
{
    KemThreadPool pool;
    ASSERT_TRUE(KemThreadPoolConstruct(&pool, "HostServiceThreadPool", 0, 0, 3, 16, alloc.get()));
    EXPECT_EQ(KemThreadPoolGetNumThreads(&pool), 3u);
    Barrier b;
    b.n = 3;
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(KemThreadPoolExecute(&pool, BarrierJob, &b));
    {
        std::unique_lock<std::mutex> l(b.cv.mutex());
        EXPECT_TRUE(b.cv.WaitLocked(l, [&] { return b.arrived == 3; }));
    }
    KemThreadPoolDestruct(&pool);
    EXPECT_EQ(b.names, (std::set<std::string>{"HostServiceThreadPool-0", "HostServiceThreadPool-1",
                                              "HostServiceThreadPool-2"}));
}

TEST_F(KemThreadPoolTest, FullQueueRefusesAtOnceAndBlockingExecuteWaitsForRoom)
{
    KemThreadPool pool;
    ASSERT_TRUE(KemThreadPoolConstruct(&pool, "P", 0, 0, 1, 1, alloc.get()));
    Gate held, quick;
    ASSERT_TRUE(KemThreadPoolExecute(&pool, HeldJob, &held));
    held.WaitRunning(1);
    ASSERT_TRUE(KemThreadPoolExecute(&pool, QuickJob, &quick)); // fills the queue
    EXPECT_FALSE(KemThreadPoolExecute(&pool, QuickJob, &quick));
    EXPECT_FALSE(KemThreadPoolExecute(&pool, nullptr, &quick));

    std::atomic<bool> returned{false};
    std::thread pusher([&] {
        EXPECT_TRUE(KemThreadPoolExecuteBlocking(&pool, QuickJob, &quick));
        returned = true;
    });
    for (;;) // until the pusher waits for room
    {
        KemSemaphoreMutexGuard g(&pool.jobs.lock);
        if (pool.jobs.notFull.waiterCount == 1)
            break;
    }
    EXPECT_FALSE(returned.load());
    held.Open();
    pusher.join();
    quick.WaitRan(2);
    KemThreadPoolDestruct(&pool);
}

TEST_F(KemThreadPoolTest, ShrinkEndsWorkersAndGrowthReusesTheirSlots)
{
    KemThreadPool pool;
    ASSERT_TRUE(KemThreadPoolConstruct(&pool, "P", 0, 0, 4, 8, alloc.get()));
    ASSERT_TRUE(KemThreadPoolSetNumThreads(&pool, 1));
    EXPECT_EQ(KemThreadPoolGetNumThreads(&pool), 1u);
    EXPECT_EQ(pool.liveThreads, 1u);
    EXPECT_EQ(LiveSlots(&pool), 1u);
    EXPECT_EQ(KemVector_KemVoidPtrSize(&pool.slots), 4u);

    ASSERT_TRUE(KemThreadPoolSetNumThreads(&pool, 4));
    EXPECT_EQ(pool.liveThreads, 4u);
    EXPECT_EQ(LiveSlots(&pool), 4u);
    Barrier b;
    b.n = 4;
    for (int i = 0; i < 4; ++i)
        ASSERT_TRUE(KemThreadPoolExecute(&pool, BarrierJob, &b));
    {
        std::unique_lock<std::mutex> l(b.cv.mutex());
        EXPECT_TRUE(b.cv.WaitLocked(l, [&] { return b.arrived == 4; }));
    }
    EXPECT_EQ(b.names, (std::set<std::string>{"P-0", "P-1", "P-2", "P-3"}));

    ASSERT_TRUE(KemThreadPoolSetNumThreads(&pool, 6)); // the vector grows
    EXPECT_EQ(LiveSlots(&pool), 6u);
    EXPECT_TRUE(KemThreadPoolSetNumThreads(&pool, 6));
    KemThreadPoolDestruct(&pool);
}

TEST_F(KemThreadPoolTest, ZeroThreadsEndsEveryWorkerAndRefusesJobs)
{
    KemThreadPool pool;
    ASSERT_TRUE(KemThreadPoolConstruct(&pool, "P", 0, 0, 3, 4, alloc.get()));
    Gate g;
    for (int i = 0; i < 5; ++i) // queued ahead of the stop jobs: they all run
        ASSERT_TRUE(KemThreadPoolExecuteBlocking(&pool, QuickJob, &g));
    ASSERT_TRUE(KemThreadPoolSetNumThreads(&pool, 0));
    EXPECT_EQ(g.ran, 5);
    EXPECT_EQ(pool.liveThreads, 0u);
    EXPECT_EQ(LiveSlots(&pool), 0u);
    EXPECT_FALSE(KemThreadPoolExecute(&pool, QuickJob, &g));
    EXPECT_FALSE(KemThreadPoolExecuteBlocking(&pool, QuickJob, &g));
    ASSERT_TRUE(KemThreadPoolSetNumThreads(&pool, 1));
    EXPECT_TRUE(KemThreadPoolExecute(&pool, QuickJob, &g));
    g.WaitRan(6);
    KemThreadPoolDestruct(&pool);
}

TEST_F(KemThreadPoolTest, DestructDropsQueuedJobsWithoutRunningThem)
{
    KemThreadPool pool;
    ASSERT_TRUE(KemThreadPoolConstruct(&pool, "P", 0, 0, 1, 8, alloc.get()));
    Gate held, dropped;
    ASSERT_TRUE(KemThreadPoolExecute(&pool, HeldJob, &held));
    held.WaitRunning(1);
    for (int i = 0; i < 5; ++i)
        ASSERT_TRUE(KemThreadPoolExecute(&pool, QuickJob, &dropped));
    std::thread destructor([&] { KemThreadPoolDestruct(&pool); });
    // The running job is let go only once the queue is stopped.
    EXPECT_TRUE(KemTestWaitUntil([&] { return KemQueueIsStopped(&pool.jobs); }));
    held.Open();
    destructor.join();
    EXPECT_EQ(held.ran, 1);
    EXPECT_EQ(dropped.ran, 0);
}

TEST_F(KemThreadPoolTest, ConstructionFailuresReleaseEverything)
{
    // Name, queue ring, slot vector, then a worker record and argument per worker.
    KemThreadPool pool;
    int n = 1;
    for (;; ++n)
    {
        alloc.FailAt(n);
        if (KemThreadPoolConstruct(&pool, "P", 0, 0, 3, 4, alloc.get()))
            break;
        ASSERT_EQ(alloc.LiveBlocks(), 0u) << n;
        ASSERT_LT(n, 50);
    }
    EXPECT_EQ(n, 10);
    alloc.FailAt(0);
    Gate g;
    alloc.FailAt(1); // the job record
    EXPECT_FALSE(KemThreadPoolExecute(&pool, QuickJob, &g));
    alloc.FailAt(4); // slot vector, first worker and argument, then the second worker
    EXPECT_FALSE(KemThreadPoolSetNumThreads(&pool, 5));
    EXPECT_EQ(KemThreadPoolGetNumThreads(&pool), 4u); // counts the one that started
    EXPECT_EQ(pool.liveThreads, 4u);
    alloc.FailAt(1); // the first stop job: only the other three end workers
    EXPECT_FALSE(KemThreadPoolSetNumThreads(&pool, 0));
    EXPECT_EQ(pool.liveThreads, 1u);
    EXPECT_EQ(KemThreadPoolGetNumThreads(&pool), 1u); // the worker that got no stop job
    alloc.FailAt(0);
    // Neither failure leaves the count apart from the workers: this shrink ends the last
    // one instead of waiting for a worker that never existed.
    EXPECT_TRUE(KemThreadPoolSetNumThreads(&pool, 0));
    EXPECT_EQ(pool.liveThreads, 0u);
    KemThreadPoolDestruct(&pool);
    EXPECT_EQ(g.ran, 0);
}
