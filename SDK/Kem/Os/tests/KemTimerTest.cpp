/*
 * Tests timers and their manager in two settings. With a virtual clock, the test thread moves time
 * and runs execute itself, so firing times can be checked to the nanosecond. With real threads,
 * either a small event loop or a bare thread runs execute while other threads start, stop or
 * destruct a timer. Callbacks report back through the data pointer given at construction, so that
 * object has to outlive the timer's last firing. The fixtures build the manager on a counting
 * allocator and check at teardown that no block is left, which is why tests destruct their timers
 * before they end.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "Os/KemTimer.h"
#include "Os/testing/KemTestAllocator.h"
#include "Os/testing/KemTestWait.h"
#include "Os/testing/KemVirtualClock.h"

namespace
{
constexpr KemTime kMs = KEM_TIME_NS_PER_MS;
constexpr KemTime kSec = KEM_TIME_NS_PER_S;

// Records each firing with the virtual time it happened at.
struct Fired
{
    // Has to be set before a timer using Record fires, because Record dereferences it unchecked.
    KemVirtualClock* clock = nullptr;
    std::vector<std::pair<KemTimer*, KemTime>> log;
};

// Logs the clock's time during the callback, not the timer's expiry. The two match only when
// execute runs exactly at the expiry, so a late firing shows up as a wrong time.
void Record(KemTimer* timer, void* data)
{
    auto* f = static_cast<Fired*>(data);
    f->log.emplace_back(timer, f->clock->Now());
}

// Checks heap order and the blocks' own idea of where they are.
void ExpectHeapConsistent(KemTimerThread* tt)
{
    // The heap is read without the timer thread's lock, so call this only while no other thread
    // uses the manager. A failed ASSERT leaves just this helper, hence the ASSERT_NO_FATAL_FAILURE
    // around the calls.
    for (uint32_t i = 0; i < tt->heapSize; ++i)
    {
        ASSERT_EQ(tt->heap[i]->heapIndex, i);
        if (i > 0)
        {
            // The parent of entry i is (i - 1) / 2: entries 1 and 2 hang under 0, entry 5 under 2.
            // Equal expiries are allowed in either position.
            ASSERT_LE(tt->heap[(i - 1) / 2]->expiry, tt->heap[i]->expiry) << "at " << i;
        }
    }
}

class KemTimerVirtualTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // One timer thread, so every timer of this fixture lands in threads[0] and execute is
        // called with index 0.
        ASSERT_TRUE(KemTimerManagerConstruct(&mgr, 16, 1, alloc.get()));
        KemTimerManagerSetClock(&mgr, clock.clock());
        fired.clock = &clock;
    }
    void TearDown() override
    {
        // The manager's own thread array and heap count as live blocks, so it has to go before the
        // count is compared with zero.
        KemTimerManagerDestruct(&mgr);
        EXPECT_EQ(alloc.LiveBlocks(), 0u);
        EXPECT_EQ(alloc.BadFrees(), 0u);
    }
    KemTestAllocator alloc;
    KemVirtualClock clock;
    KemTimerManager mgr;
    Fired fired;
};
} // namespace

TEST_F(KemTimerVirtualTest, FiresOnceAtItsExpiryAndNotBefore)
{
    KemTimer t;
    ASSERT_TRUE(KemTimerConstruct(&t, Record, &fired, &mgr));
    // INT64_MAX is the result for "nothing pending".
    EXPECT_EQ(KemTimerManagerExecute(&mgr, 0), INT64_MAX);
    // A delay or an absolute time of 0 is refused, and the timer stays in state 1, as constructed.
    EXPECT_FALSE(KemTimerStart(&t, 0));
    EXPECT_FALSE(KemTimerStartAbsolute(&t, 0));
    EXPECT_EQ(t.state, 1u);

    const KemTime start = clock.Now();
    ASSERT_TRUE(KemTimerStart(&t, 3 * kSec));
    EXPECT_TRUE(KemTimerPending(&t));
    EXPECT_EQ(KemTimerManagerExecute(&mgr, 0), start + 3 * kSec);
    // One nanosecond short of the expiry: execute fires nothing and returns the same expiry again.
    clock.Advance(3 * kSec - 1);
    EXPECT_EQ(KemTimerManagerExecute(&mgr, 0), start + 3 * kSec);
    EXPECT_TRUE(fired.log.empty());
    clock.Advance(1);
    EXPECT_EQ(KemTimerManagerExecute(&mgr, 0), INT64_MAX);
    ASSERT_EQ(fired.log.size(), 1u);
    EXPECT_EQ(fired.log[0].second, start + 3 * kSec);
    EXPECT_FALSE(KemTimerPending(&t));
    EXPECT_EQ(t.state, 3u);
    EXPECT_FALSE(KemTimerIsRunningOnCurrentThread(&t));

    // Absolute start, then a restart that replaces the pending expiry.
    ASSERT_TRUE(KemTimerStartAbsolute(&t, clock.Now() + 10 * kSec));
    // The clock stands at start + 3 s, so this expiry is start + 4 s. Had the replaced one at
    // start + 13 s survived, the 20 s advance would log a third firing.
    ASSERT_TRUE(KemTimerStart(&t, 1 * kSec));
    clock.AdvanceAndExecute(&mgr, 20 * kSec);
    ASSERT_EQ(fired.log.size(), 2u);
    EXPECT_EQ(fired.log[1].second, start + 4 * kSec);
    KemTimerDestruct(&t);
    EXPECT_EQ(t.state, 0u);
    KemTimerDestruct(&t); // a destructed timer is left alone
}

TEST_F(KemTimerVirtualTest, EqualExpiriesFireInOneExecuteAndCallbacksCanBeReplaced)
{
    KemTimer a, b;
    KemTimerConstruct(&a, Record, &fired, &mgr);
    // Constructed without a callback; the start below supplies Record.
    KemTimerConstruct(&b, nullptr, &fired, &mgr);
    KemTime when = clock.Now() + 5 * kSec;
    ASSERT_TRUE(KemTimerStartAbsolute(&a, when));
    ASSERT_TRUE(KemTimerStartAbsoluteWithCallback(&b, when, Record));
    clock.Set(when);
    // A single execute call runs both due timers. Only the count is checked, as the order between
    // equal expiries is not part of the test.
    EXPECT_EQ(KemTimerManagerExecute(&mgr, 0), INT64_MAX);
    EXPECT_EQ(fired.log.size(), 2u);

    // A null callback keeps the installed one.
    ASSERT_TRUE(KemTimerStartWithCallback(&b, 1 * kSec, nullptr));
    clock.AdvanceAndExecute(&mgr, 1 * kSec);
    EXPECT_EQ(fired.log.size(), 3u);
    KemTimerDestruct(&a);
    KemTimerDestruct(&b);
}

namespace
{
// A retransmission timer: 500 ms doubling up to 4 s, seven sends, all in virtual time.
struct Retransmit
{
    KemVirtualClock* clock;
    KemTime interval = 500 * kMs;
    std::vector<KemTime> sends;
    bool isOwnThread = false;
};

void RetransmitFired(KemTimer* timer, void* data)
{
    auto* r = static_cast<Retransmit*>(data);
    // Has to be asked from inside the callback: once execute has returned, the answer is false.
    r->isOwnThread = KemTimerIsRunningOnCurrentThread(timer);
    r->sends.push_back(r->clock->Now());
    // The seventh send does not restart the timer, which lets the advance end with nothing
    // pending.
    if (r->sends.size() < 7)
    {
        // The waits become 0.5, 1, 2, 4, 4, 4 and 4 s. Each restart counts from the time of the
        // current send, so the sends fall at 0.5, 1.5, 3.5, 7.5, 11.5, 15.5 and 19.5 s.
        r->interval = std::min<KemTime>(r->interval * 2, 4 * kSec);
        ASSERT_TRUE(KemTimerStart(timer, r->interval));
    }
}
} // namespace

TEST_F(KemTimerVirtualTest, PeriodicRetransmissionInVirtualTime)
{
    Retransmit r;
    r.clock = &clock;
    KemTimer t;
    KemTimerConstruct(&t, RetransmitFired, &r, &mgr);
    const KemTime start = clock.Now();
    ASSERT_TRUE(KemTimerStart(&t, r.interval));
    // The expected offsets hold only because this call takes the clock from expiry to expiry; one
    // jump of 60 s would make the first send log start + 60 s.
    EXPECT_EQ(clock.AdvanceAndExecute(&mgr, 60 * kSec), INT64_MAX);
    const KemTime expected[] = {500 * kMs, 1500 * kMs, 3500 * kMs, 7500 * kMs, 11500 * kMs, 15500 * kMs, 19500 * kMs};
    ASSERT_EQ(r.sends.size(), 7u);
    for (size_t i = 0; i < 7; ++i)
        EXPECT_EQ(r.sends[i] - start, expected[i]) << i;
    EXPECT_TRUE(r.isOwnThread);
    EXPECT_FALSE(KemTimerPending(&t));
    KemTimerDestruct(&t);
}

namespace
{
struct SelfStop
{
    // Starts as true so that the expected false can only come from a stop call made in the
    // callback.
    bool stopResult = true;
    bool pendingAfterRestart = false;
    bool restart = false;
};

// A stop from within the callback cannot wait for that callback to end, so it returns at once with
// false. It still removes a restart made just before it.
void StopsItself(KemTimer* timer, void* data)
{
    auto* s = static_cast<SelfStop*>(data);
    if (s->restart)
    {
        KemTimerStart(timer, 1 * kSec);
        s->pendingAfterRestart = KemTimerPending(timer);
    }
    s->stopResult = KemTimerStop(timer);
}
} // namespace

TEST_F(KemTimerVirtualTest, CallbackStoppingItselfGetsFalseAndCancelsItsRestart)
{
    for (bool restart : {false, true})
    {
        SelfStop s;
        s.restart = restart;
        KemTimer t;
        KemTimerConstruct(&t, StopsItself, &s, &mgr);
        ASSERT_TRUE(KemTimerStart(&t, 1 * kSec));
        // If the cancelled restart stayed in the heap, the callback would run again one second
        // later. The INT64_MAX result and the empty heap below show that it is gone.
        EXPECT_EQ(clock.AdvanceAndExecute(&mgr, 10 * kSec), INT64_MAX) << restart;
        EXPECT_FALSE(s.stopResult);
        EXPECT_EQ(s.pendingAfterRestart, restart);
        EXPECT_EQ(t.state, 3u);
        EXPECT_FALSE(KemTimerPending(&t));
        EXPECT_EQ(mgr.threads[0].heapSize, 0u);
        KemTimerDestruct(&t);
    }
}

namespace
{
struct SelfDestruct
{
    KemTimerManager* mgr;
    int calls = 0;
    bool restartFirst = false;
};

void DestructsItself(KemTimer* timer, void* data)
{
    auto* s = static_cast<SelfDestruct*>(data);
    ++s->calls;
    if (s->restartFirst)
        KemTimerStart(timer, 1 * kMs);
    // Runs inside the timer's own callback, so it has to return without waiting for that callback.
    // It also has to drop the 1 ms restart, or the heap would keep an entry for a freed timer.
    KemTimerDestruct(timer);
    delete timer; // the execute loop must not touch it any more
}
} // namespace

TEST_F(KemTimerVirtualTest, CallbackMayDestructAndFreeItsTimer)
{
    for (bool restartFirst : {false, true})
    {
        SelfDestruct s{&mgr};
        s.restartFirst = restartFirst;
        // Owned by the callback, which deletes it. The test must not use t once the clock has been
        // advanced.
        auto* t = new KemTimer;
        KemTimerConstruct(t, DestructsItself, &s, &mgr);
        ASSERT_TRUE(KemTimerStart(t, 2 * kSec));
        EXPECT_EQ(clock.AdvanceAndExecute(&mgr, 10 * kSec), INT64_MAX);
        EXPECT_EQ(s.calls, 1);
    }
}

TEST_F(KemTimerVirtualTest, TenThousandPendingTimersStartStopAndRestart)
{
    constexpr int kCount = 10000;
    std::vector<KemTimer> timers(kCount);
    std::vector<KemTime> due(kCount);
    // The fixed seed gives the same delays on each run, so a failure can be repeated.
    std::mt19937 rng(12345);
    std::uniform_int_distribution<KemTime> delay(1, 60 * kSec);
    const KemTime start = clock.Now();
    for (int i = 0; i < kCount; ++i)
    {
        KemTimerConstruct(&timers[i], Record, &fired, &mgr);
        // Offsets from start. The clock does not move until the final advance, so the delays drawn
        // for restarts below are offsets from start as well.
        due[i] = delay(rng);
        ASSERT_TRUE(KemTimerStart(&timers[i], due[i]));
    }
    ASSERT_NO_FATAL_FAILURE(ExpectHeapConsistent(&mgr.threads[0]));
    EXPECT_EQ(mgr.threads[0].heapSize, (uint32_t)kCount);

    // Stop every third timer, restart every fifth (some of them stopped ones).
    for (int i = 0; i < kCount; i += 3)
    {
        ASSERT_TRUE(KemTimerStop(&timers[i]));
        // A negative entry means that no firing is expected: -1 for stopped, -2 later for already
        // fired.
        due[i] = -1;
    }
    // Multiples of 15 were stopped above and start afresh; the other multiples of 5 are restarted
    // while still pending, which moves their existing heap entry.
    for (int i = 0; i < kCount; i += 5)
    {
        due[i] = delay(rng);
        ASSERT_TRUE(KemTimerStart(&timers[i], due[i]));
    }
    ASSERT_NO_FATAL_FAILURE(ExpectHeapConsistent(&mgr.threads[0]));
    // Blocks reused on restart: one block per pending timer and the heap array.
    size_t pending = std::count_if(due.begin(), due.end(), [](KemTime d) { return d >= 0; });
    // 3334 timers were stopped and 667 of those started again, so 10000 - 3334 + 667 = 7333 are
    // pending and 7335 blocks are live.
    EXPECT_EQ(alloc.LiveBlocks(), pending + 2); // + thread array + heap array

    // One second more than the longest possible delay, so nothing can be left pending.
    EXPECT_EQ(clock.AdvanceAndExecute(&mgr, 61 * kSec), INT64_MAX);
    ASSERT_EQ(fired.log.size(), pending);
    for (size_t k = 0; k < fired.log.size(); ++k)
    {
        // The timers sit in one vector that is never resized, so the pointer difference is the
        // index into due.
        int i = (int)(fired.log[k].first - timers.data());
        // Also catches a timer firing twice: its entry is -2 by then, and the comparison with
        // start - 2 fails.
        EXPECT_EQ(fired.log[k].second, start + due[i]);
        if (k > 0)
        {
            EXPECT_LE(fired.log[k - 1].second, fired.log[k].second);
        }
        due[i] = -2; // fired once
    }
    EXPECT_TRUE(std::none_of(due.begin(), due.end(), [](KemTime d) { return d >= 0; }));
    for (auto& t : timers)
        KemTimerDestruct(&t);
}

namespace
{
struct Wakeups
{
    std::vector<KemTime> calls;
};
// Runs inside the start call, on the starting thread, which is why the tests can check the count
// right after a start. The value passed is the manager's earliest expiry, not necessarily that of
// the timer just started.
void OnWakeup(KemTimerManager*, void* data, KemTime earliest)
{
    static_cast<Wakeups*>(data)->calls.push_back(earliest);
}
struct StartOther
{
    KemTimer* other;
};
void StartsOther(KemTimer*, void* data)
{
    KemTimerStart(static_cast<StartOther*>(data)->other, 1 * kMs);
}
} // namespace

TEST_F(KemTimerVirtualTest, WakeupWhenEarliestChangesOrTheLoopSleepsForever)
{
    Wakeups w;
    ASSERT_TRUE(KemTimerManagerSetWakeupCallback(&mgr, 0, OnWakeup, &w));
    // The manager has one timer thread, so index 1 is out of range and refused.
    EXPECT_FALSE(KemTimerManagerSetWakeupCallback(&mgr, 1, OnWakeup, &w));
    KemTimer late, later, early, other;
    StartOther so{&other};
    KemTimerConstruct(&late, Record, &fired, &mgr);
    KemTimerConstruct(&later, Record, &fired, &mgr);
    KemTimerConstruct(&early, StartsOther, &so, &mgr);
    KemTimerConstruct(&other, Record, &fired, &mgr);
    const KemTime now = clock.Now();

    ASSERT_TRUE(KemTimerStart(&late, 10 * kSec)); // becomes the earliest
    ASSERT_EQ(w.calls.size(), 1u);
    EXPECT_EQ(w.calls[0], now + 10 * kSec);
    // The loop has not executed yet (its last sleep was infinite): a later timer wakes it too.
    ASSERT_TRUE(KemTimerStart(&later, 20 * kSec));
    ASSERT_EQ(w.calls.size(), 2u);
    EXPECT_EQ(w.calls[1], now + 10 * kSec);

    EXPECT_EQ(KemTimerManagerExecute(&mgr, 0), now + 10 * kSec); // the loop sleeps until 10 s
    ASSERT_TRUE(KemTimerStart(&later, 15 * kSec));                // not the earliest: no wake-up
    EXPECT_EQ(w.calls.size(), 2u);
    ASSERT_TRUE(KemTimerStart(&early, 1 * kSec)); // the new earliest
    ASSERT_EQ(w.calls.size(), 3u);
    EXPECT_EQ(w.calls[2], now + 1 * kSec);

    // early's callback starts other, which becomes the earliest, from inside execute:
    // the loop learns the next expiry from the execute result, not from a wake-up.
    clock.Advance(1 * kSec);
    EXPECT_EQ(KemTimerManagerExecute(&mgr, 0), now + 1 * kSec + 1 * kMs);
    EXPECT_EQ(w.calls.size(), 3u);
    EXPECT_TRUE(KemTimerPending(&other));
    for (KemTimer* t : {&late, &later, &early, &other})
        KemTimerDestruct(t);
}

// The virtual clock never goes back: a test that sets an earlier time is told so at once,
// instead of running on at a time it did not mean.
TEST(KemVirtualClockDeathTest, SettingAnEarlierTimeAborts)
{
    KemVirtualClock clock(KemVirtualClock::RealNow());
    const KemTime start = clock.Now();
    clock.Set(start); // the same time is no step back
    // A negative step is ignored, whereas Set with an earlier time aborts.
    clock.Advance(-5);
    EXPECT_EQ(clock.Now(), start);
    // The statement runs in a child process, so the abort does not end the test run.
    EXPECT_DEATH(clock.Set(start - 1), "KemVirtualClock: Set\\([0-9]+\\) is before the virtual now [0-9]+");
}

TEST(KemTimerManager, TimersAreBoundRoundRobinAndExecutedPerThread)
{
    KemTestAllocator alloc;
    KemVirtualClock clock;
    KemTimerManager mgr;
    // A manager with no timer threads is refused.
    EXPECT_EQ(KemTimerManagerConstruct(&mgr, 10, 0, alloc.get()), nullptr);
    ASSERT_TRUE(KemTimerManagerConstruct(&mgr, 10, 3, alloc.get()));
    KemTimerManagerSetClock(&mgr, clock.clock());
    EXPECT_EQ(KemTimerManagerGetCurrentTime(&mgr), clock.Now());
    EXPECT_EQ(KemTimerManagerGetAllocator(&mgr), alloc.get());
    EXPECT_EQ(mgr.threads[0].heapCapacity, 4u); // ceil(10 / 3)
    Fired fired;
    fired.clock = &clock;
    KemTimer t[4];
    // Four timers on three threads: the fourth wraps round to thread 0.
    for (int i = 0; i < 4; ++i)
    {
        KemTimerConstruct(&t[i], Record, &fired, &mgr);
        ASSERT_TRUE(KemTimerStart(&t[i], kSec));
    }
    EXPECT_EQ(t[0].thread, &mgr.threads[0]);
    EXPECT_EQ(t[1].thread, &mgr.threads[1]);
    EXPECT_EQ(t[2].thread, &mgr.threads[2]);
    EXPECT_EQ(t[3].thread, &mgr.threads[0]);
    clock.Advance(kSec);
    EXPECT_EQ(KemTimerManagerExecute(&mgr, 1), INT64_MAX);
    ASSERT_EQ(fired.log.size(), 1u);
    EXPECT_EQ(fired.log[0].first, &t[1]);
    // Thread 0 holds t[0] and t[3], so this one call takes the log from 1 entry to 3.
    EXPECT_EQ(KemTimerManagerExecute(&mgr, 0), INT64_MAX);
    EXPECT_EQ(fired.log.size(), 3u);
    // An index past the last thread is answered like an idle thread.
    EXPECT_EQ(KemTimerManagerExecute(&mgr, 7), INT64_MAX);
    for (auto& x : t)
        KemTimerDestruct(&x);
    // A null clock puts the monotonic clock back.
    KemTimerManagerSetClock(&mgr, nullptr);
    EXPECT_EQ(KemTimerManagerGetClock(&mgr)->now, KemClockGetMonotonic()->now);
    KemTimerManagerDestruct(&mgr);
    EXPECT_EQ(alloc.LiveBlocks(), 0u);
}

TEST(KemTimerManager, AllocationFailuresReleaseEverythingAndKeepTheTimer)
{
    KemTestAllocator alloc;
    KemTimerManager mgr;
    // Thread array, then one heap per timer thread.
    for (int n = 1; n <= 3; ++n)
    {
        // Counts from this call: n = 1 fails the thread array, 2 the first heap, 3 the second. In
        // the later cases the construct has to free what it already got.
        alloc.FailAt(n);
        EXPECT_EQ(KemTimerManagerConstruct(&mgr, 4, 2, alloc.get()), nullptr) << n;
        EXPECT_EQ(alloc.LiveBlocks(), 0u);
    }
    alloc.FailAt(0);
    ASSERT_TRUE(KemTimerManagerConstruct(&mgr, 2, 1, alloc.get()));
    KemVirtualClock clock;
    KemTimerManagerSetClock(&mgr, clock.clock());
    Fired fired;
    fired.clock = &clock;
    KemTimer t[3];
    for (auto& x : t)
        KemTimerConstruct(&x, Record, &fired, &mgr);

    alloc.FailAt(1); // the block
    EXPECT_FALSE(KemTimerStart(&t[0], kSec));
    EXPECT_EQ(t[0].state, 1u);
    EXPECT_FALSE(KemTimerPending(&t[0]));
    // The failure above hit one allocation only, and the refused start left the timer usable.
    ASSERT_TRUE(KemTimerStart(&t[0], kSec));
    ASSERT_TRUE(KemTimerStart(&t[1], 2 * kSec)); // heap of 2 is now full
    alloc.FailAt(1);                            // the heap cannot grow
    EXPECT_FALSE(KemTimerStart(&t[2], 3 * kSec));
    alloc.FailAt(1); // a restart reuses its block and needs no memory
    EXPECT_TRUE(KemTimerStart(&t[0], 4 * kSec));
    // The restart allocated nothing, so the armed failure is still waiting and would hit the next
    // start.
    alloc.FailAt(0);
    ASSERT_TRUE(KemTimerStart(&t[2], 3 * kSec)); // grows to 4
    EXPECT_EQ(mgr.threads[0].heapCapacity, 4u);
    // The expiries are now 2 s for t[1], 3 s for t[2] and 4 s for t[0], which gives the order
    // checked below.
    clock.AdvanceAndExecute(&mgr, 10 * kSec);
    ASSERT_EQ(fired.log.size(), 3u);
    EXPECT_EQ(fired.log[0].first, &t[1]);
    EXPECT_EQ(fired.log[1].first, &t[2]);
    EXPECT_EQ(fired.log[2].first, &t[0]);
    for (auto& x : t)
        KemTimerDestruct(&x);
    KemTimerManagerDestruct(&mgr);
    EXPECT_EQ(alloc.LiveBlocks(), 0u);
    EXPECT_EQ(alloc.BadFrees(), 0u);
}

// ---- real threads ----

namespace
{
// A minimal event loop: executes the manager, sleeps until the next expiry or a wake-up.
class Loop
{
public:
    // The callback is installed before the thread starts, so no timer start can slip past a loop
    // that is already sleeping. It passes this, so a Loop has to stay at one address.
    explicit Loop(KemTimerManager* mgr) : mgr_(mgr)
    {
        KemTimerManagerSetWakeupCallback(mgr_, 0, &Loop::Wake, this);
        thread_ = std::thread([this] { Run(); });
    }
    ~Loop()
    {
        {
            // Run holds this lock from testing its predicate until it sleeps. Setting the flag
            // without it could place the notify between the two, and the loop would sleep on.
            std::lock_guard<std::mutex> g(state_.mutex());
            stop_ = true;
        }
        cv_.notify_all();
        thread_.join();
        // Cleared only after the join, and before the object goes away, so that a later timer
        // start does not call into a dead Loop.
        KemTimerManagerSetWakeupCallback(mgr_, 0, nullptr, nullptr);
    }
    // Waits until the loop sleeps with the given next expiry.
    bool WaitSleepingUntil(KemTime next)
    {
        // The expiry is compared too, since sleeping_ alone could still describe the sleep before
        // the last start.
        return state_.Wait([&] { return sleeping_ && sleepUntil_ == next; });
    }
    std::thread::id id() const { return thread_.get_id(); }

private:
    // Runs on the thread that starts a timer. The wake-up may come while the loop is still in
    // execute, when nobody waits on cv_; woken_ keeps it, and the next wait returns at once.
    static void Wake(KemTimerManager*, void* self, KemTime)
    {
        auto* l = static_cast<Loop*>(self);
        std::lock_guard<std::mutex> g(l->state_.mutex());
        l->woken_ = true;
        l->cv_.notify_all();
    }
    void Run()
    {
        std::unique_lock<std::mutex> l(state_.mutex());
        while (!stop_)
        {
            // Wake takes this lock from other threads, so holding it through execute would block
            // their timer starts for as long as the callbacks run.
            l.unlock();
            KemTime next = KemTimerManagerExecute(mgr_, 0);
            l.lock();
            sleepUntil_ = next;
            sleeping_ = true;
            state_.Notify();
            auto pred = [&] { return woken_ || stop_; };
            // With nothing pending the sleep has no deadline. Otherwise the expiry is taken as a
            // steady_clock time, so this loop needs a manager on its default clock; virtual time
            // would give it a meaningless deadline.
            if (next == INT64_MAX)
                cv_.wait(l, pred);
            else
                cv_.wait_until(l, std::chrono::steady_clock::time_point(std::chrono::nanoseconds(next)), pred);
            sleeping_ = false;
            // Cleared under the lock and before the next execute: wake-ups up to here are covered
            // by that execute, and later ones set the flag again.
            woken_ = false;
        }
    }

    KemTimerManager* mgr_;
    KemTestCondition state_;    // its lock guards the loop's state; tests wait on it
    std::condition_variable cv_; // the loop's own sleep
    bool stop_ = false, woken_ = false, sleeping_ = false;
    KemTime sleepUntil_ = 0;
    std::thread thread_;
};

struct Signal
{
    KemTestCondition cv; // its lock guards what follows
    // Stays set, so a Wait that begins after the callback has run returns at once.
    bool set = false;
    std::thread::id ranOn;
    void Set()
    {
        std::lock_guard<std::mutex> g(cv.mutex());
        set = true;
        ranOn = std::this_thread::get_id();
        cv.Notify();
    }
    bool Wait()
    {
        std::unique_lock<std::mutex> l(cv.mutex());
        return cv.WaitLocked(l, [&] { return set; });
    }
};

void SetSignal(KemTimer*, void* data)
{
    static_cast<Signal*>(data)->Set();
}

class KemTimerThreadedTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(KemTimerManagerConstruct(&mgr, 16, 1, alloc.get())); }
    void TearDown() override
    {
        KemTimerManagerDestruct(&mgr);
        EXPECT_EQ(alloc.LiveBlocks(), 0u);
    }
    KemTestAllocator alloc;
    // For the cases that give it to mgr: declared before mgr, so it outlives every read.
    KemVirtualClock clock;
    KemTimerManager mgr;
};
} // namespace

TEST_F(KemTimerThreadedTest, EarlierTimerStartedFromAnotherThreadWakesTheWaitingLoop)
{
    Signal lateFired, earlyFired;
    KemTimer late, early;
    KemTimerConstruct(&late, SetSignal, &lateFired, &mgr);
    KemTimerConstruct(&early, SetSignal, &earlyFired, &mgr);
    {
        Loop loop(&mgr);
        // Makes sure the loop is really asleep without a deadline before late is started, so that
        // the start has to wake it.
        ASSERT_TRUE(loop.WaitSleepingUntil(INT64_MAX));
        ASSERT_TRUE(KemTimerStart(&late, 3600 * kSec));
        ASSERT_TRUE(loop.WaitSleepingUntil(late.currentBlock->expiry)); // waiting an hour

        std::thread starter([&] { ASSERT_TRUE(KemTimerStart(&early, 1 * kMs)); });
        starter.join();
        ASSERT_TRUE(earlyFired.Wait());
        // The starter thread only wakes the loop; the callback itself runs on the loop's thread.
        EXPECT_EQ(earlyFired.ranOn, loop.id());
        EXPECT_TRUE(KemTimerPending(&late));
    }
    // The loop has been joined, so early's callback has fully returned.
    EXPECT_FALSE(KemTimerPending(&early));
    EXPECT_FALSE(lateFired.set);
    KemTimerDestruct(&late);
    KemTimerDestruct(&early);
}

namespace
{
// A callback that holds the loop until the test lets it go.
struct Blocking
{
    KemTestCondition cv; // its lock guards what follows
    // returned is written after the lock is released. Tests therefore read it only after a stop,
    // destruct or start that had to wait for the callback.
    bool entered = false, release = false, returned = false;
    bool restartBeforeStop = false;
    // Starts as true, so a false proves that the second restart was tried and refused.
    bool secondRestart = true;
    bool restartInside = false;

    void WaitEntered()
    {
        std::unique_lock<std::mutex> l(cv.mutex());
        EXPECT_TRUE(cv.WaitLocked(l, [&] { return entered; }));
    }
    void Release()
    {
        std::lock_guard<std::mutex> g(cv.mutex());
        release = true;
        cv.Notify();
    }
};

void BlockingCallback(KemTimer* timer, void* data)
{
    auto* b = static_cast<Blocking*>(data);
    // Done before entered is announced, and the tests begin their stop only after that, so this
    // restart meets no stop in progress.
    if (b->restartInside)
        b->restartBeforeStop = KemTimerStart(timer, 1 * kSec);
    std::unique_lock<std::mutex> l(b->cv.mutex());
    b->entered = true;
    b->cv.Notify();
    EXPECT_TRUE(b->cv.WaitLocked(l, [&] { return b->release; }));
    l.unlock();
    if (b->restartInside)
        b->secondRestart = KemTimerStart(timer, 1 * kSec); // a stop is in progress now
    b->returned = true;
}

uint32_t StopCount(KemTimer* t)
{
    // Other threads change the count under this lock, so it is read under it as well.
    KemSemaphoreMutexGuard g(&t->thread->lock);
    return t->stopCount;
}

// Waits until another thread is inside KemTimerStop of t (it cannot leave before the callback).
void WaitForStopInProgress(KemTimer* t)
{
    EXPECT_TRUE(KemTestWaitUntil([&] { return StopCount(t) != 0; })) << "no stop came";
}
} // namespace

TEST_F(KemTimerThreadedTest, StopFromAnotherThreadWaitsForTheCallbackAndCancelsItsRestart)
{
    KemTimerManagerSetClock(&mgr, clock.clock());
    Blocking b;
    b.restartInside = true;
    KemTimer t;
    KemTimerConstruct(&t, BlockingCallback, &b, &mgr);
    ASSERT_TRUE(KemTimerStart(&t, 1 * kSec));
    clock.Advance(1 * kSec);
    // A single execute call stands in for the loop: it picks up the due timer and stays inside the
    // callback until Release.
    std::thread loop([&] { KemTimerManagerExecute(&mgr, 0); });
    b.WaitEntered();
    EXPECT_TRUE(b.restartBeforeStop); // not an early return: the loop thread is still running

    std::atomic<bool> stopReturned{false};
    bool stopResult = false;
    std::thread stopper([&] {
        stopResult = KemTimerStop(&t);
        stopReturned = true;
    });
    WaitForStopInProgress(&t);
    // The callback is still held, so a stop that had already returned would not have waited for
    // it.
    EXPECT_FALSE(stopReturned.load());
    b.Release();
    stopper.join();
    EXPECT_TRUE(b.returned);
    // The first restart was pending when the stop came, and a stop from another thread reports
    // true here, whereas a callback's stop of itself reports false.
    EXPECT_TRUE(stopResult);
    EXPECT_FALSE(b.secondRestart);
    // The stop waits for the callback, not for execute to return, so the heap is inspected only
    // after this join.
    loop.join();
    EXPECT_FALSE(KemTimerPending(&t));
    EXPECT_EQ(t.state, 3u);
    EXPECT_EQ(mgr.threads[0].heapSize, 0u); // the restart was cancelled
    KemTimerDestruct(&t);
}

TEST_F(KemTimerThreadedTest, DestructFromAnotherThreadReturnsAfterTheRunningCallback)
{
    KemTimerManagerSetClock(&mgr, clock.clock());
    Blocking b;
    auto* t = new KemTimer;
    KemTimerConstruct(t, BlockingCallback, &b, &mgr);
    ASSERT_TRUE(KemTimerStart(t, 1 * kSec));
    clock.Advance(1 * kSec);
    std::thread loop([&] { KemTimerManagerExecute(&mgr, 0); });
    b.WaitEntered();

    std::atomic<bool> destructReturned{false};
    std::thread destructor([&] {
        KemTimerDestruct(t);
        destructReturned = true;
        delete t; // the loop must be done with it
    });
    // Reads t, which is still alive because the destruct cannot finish while the callback is held.
    WaitForStopInProgress(t);
    EXPECT_FALSE(destructReturned.load());
    b.Release();
    destructor.join();
    EXPECT_TRUE(b.returned);
    // Execute may still be running after the timer has been deleted, which is the case this test
    // is about.
    loop.join();
}

TEST_F(KemTimerThreadedTest, RestartFromAnotherThreadWaitsForTheCallback)
{
    KemTimerManagerSetClock(&mgr, clock.clock());
    Blocking b;
    KemTimer t;
    KemTimerConstruct(&t, BlockingCallback, &b, &mgr);
    ASSERT_TRUE(KemTimerStart(&t, 1 * kSec));
    clock.Advance(1 * kSec);
    std::thread loop([&] { KemTimerManagerExecute(&mgr, 0); });
    b.WaitEntered();
    std::thread restarter([&] {
        // Waits inside the call until the callback has ended, then goes in. It is not refused, as
        // a restart made by the callback during a stop is.
        EXPECT_TRUE(KemTimerStart(&t, 5 * kSec));
        EXPECT_TRUE(b.returned); // the restart went in only after the callback
    });
    // The restarter is inside the start call or waiting on the done condition; either way
    // it cannot finish before the callback does.
    b.Release();
    restarter.join();
    loop.join();
    EXPECT_TRUE(KemTimerPending(&t));
    // The virtual clock has not moved since the callback began, so the expiry is exact however
    // long the restarter waited.
    EXPECT_EQ(t.currentBlock->expiry, clock.Now() + 5 * kSec);
    KemTimerDestruct(&t);
}
