/*
 * Exercises the per-thread counting map and the two gates built on it, which count the threads
 * inside an object and let a closer wait for them. Semaphore signals park a thread inside a gate,
 * and polling helpers hold a test back until a close is under way, so the interleavings do not
 * depend on sleeps. The gates differ when the closer is itself inside: the callback guard returns
 * at once, while the session entry gate still waits for the other threads. Further tests free the
 * object straight after the close.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "Os/KemCallbackGuard.h"
#include "Os/KemSemaphore.h"
#include "Os/KemSessionEntryGate.h"
#include "Os/testing/KemTestAllocator.h"
#include "Os/testing/KemTestWait.h"

namespace
{
// One-shot signal between test threads.
struct Signal
{
    // Starting at 0 makes Wait block until a Post. A Post that comes first is kept, so the order
    // in which the two threads arrive does not matter.
    Signal() { KemSemaphoreConstruct(&s, 0); }
    ~Signal() { KemSemaphoreDestruct(&s); }
    void Post() { KemSemaphorePost(&s); }
    void Wait() { KemSemaphoreWait(&s); }
    KemSemaphore s;
};

// Returns once a thread sleeps in KemCallbackGuardClose.
void WaitForCloser(KemCallbackGuard* g)
{
    // Polls the waiter count under the guard's own lock, since the closer changes it there. A
    // count above 0 shows that the closer is really blocked, so a later check that it has not
    // returned means something.
    EXPECT_TRUE(KemTestWaitUntil([&] {
        KemSemaphoreMutexLock(&g->lock);
        int w = g->closed.waiterCount;
        KemSemaphoreMutexUnlock(&g->lock);
        return w > 0;
    })) << "no thread came to close the guard";
}

// Returns once a thread sleeps in KemSessionEntryGateClose.
void WaitForGateCloser(KemSessionEntryGate* g)
{
    // Looks at the state and not at a waiter count: Closing, read under the gate's lock, shows
    // that a close has begun and has not yet reached Closed.
    EXPECT_TRUE(KemTestWaitUntil([&] {
        KemMutexLock(&g->lock);
        bool closing = g->state == KemSessionEntryGateClosing;
        KemMutexUnlock(&g->lock);
        return closing;
    })) << "no thread came to close the gate";
}
} // namespace

TEST(KemThreadCountMap, InsertFindEraseAcrossGrowth)
{
    KemTestAllocator alloc;
    KemThreadCountMap m;
    ASSERT_NE(KemThreadCountMapConstruct(&m, 0, alloc.get()), nullptr);
    // Ids that share home slots exercise the probe runs and the shifts on erase.
    std::vector<uint32_t> ids;
    // Yields ids such as 65, 130, 192 and 257, up to 19200. None is 0, which matters because a
    // slot whose thread is 0 counts as free.
    for (uint32_t i = 1; i <= 300; ++i)
        ids.push_back(i * 64 + (i % 3));
    for (uint32_t id : ids)
    {
        int32_t* c = KemThreadCountMapFindOrInsert(&m, id, (int32_t)id);
        ASSERT_NE(c, nullptr);
        // The initial value applies only when the id is new; a second call must return the stored
        // count and ignore the -1.
        EXPECT_EQ(*KemThreadCountMapFindOrInsert(&m, id, -1), (int32_t)id); // kept
    }
    EXPECT_EQ(m.size, ids.size());
    // Removes the 150 ids at even indexes. The 150 others must still be found below, even where an
    // erased neighbour was part of their probe run.
    for (size_t i = 0; i < ids.size(); i += 2)
        EXPECT_TRUE(KemThreadCountMapErase(&m, ids[i]));
    EXPECT_FALSE(KemThreadCountMapErase(&m, ids[0]));
    for (size_t i = 0; i < ids.size(); ++i)
    {
        int32_t* c = KemThreadCountMapFind(&m, ids[i]);
        if (i % 2)
        {
            ASSERT_NE(c, nullptr) << ids[i];
            EXPECT_EQ(*c, (int32_t)ids[i]);
        }
        else
            EXPECT_EQ(c, nullptr) << ids[i];
    }
    // Id 0 must be reported as absent and not matched against a free slot.
    EXPECT_EQ(KemThreadCountMapFind(&m, 0), nullptr);
    KemThreadCountMapDestruct(&m);
    EXPECT_EQ(alloc.LiveBlocks(), 0u);
    EXPECT_EQ(alloc.BadFrees(), 0u);
}

TEST(KemThreadCountMap, FailedGrowthKeepsTheMap)
{
    KemTestAllocator alloc;
    KemThreadCountMap m;
    ASSERT_NE(KemThreadCountMapConstruct(&m, 0, alloc.get()), nullptr);
    // From here on no allocation succeeds, so inserts work only until the map has to grow. The
    // loop stops at the first refused id, which is why size must be id - 1 and the refused id must
    // not be found.
    alloc.FailFrom(1);
    uint32_t id = 1;
    while (KemThreadCountMapFindOrInsert(&m, id, 1))
        ++id;
    EXPECT_EQ(m.size, id - 1);
    for (uint32_t k = 1; k < id; ++k)
        EXPECT_NE(KemThreadCountMapFind(&m, k), nullptr);
    EXPECT_EQ(KemThreadCountMapFind(&m, id), nullptr);
    KemThreadCountMapDestruct(&m);
    EXPECT_EQ(alloc.LiveBlocks(), 0u);
}

class KemCallbackGuardTest : public ::testing::Test
{
protected:
    // A successful construct returns the pointer it was given, so comparing with &g covers both
    // success and identity.
    void SetUp() override { ASSERT_EQ(KemCallbackGuardConstruct(&g, alloc.get()), &g); }
    void TearDown() override
    {
        // The destruct comes before the counts are read, because the guard still owns its map
        // storage until then.
        KemCallbackGuardDestruct(&g);
        EXPECT_EQ(alloc.LiveBlocks(), 0u);
        EXPECT_EQ(alloc.BadFrees(), 0u);
    }

    KemTestAllocator alloc;
    KemCallbackGuard g;
};

TEST(KemCallbackGuardConstruct, FailureReleasesEverything)
{
    KemTestAllocator alloc;
    KemCallbackGuard g;
    alloc.FailAt(1);
    // No destruct follows a failed construct here, so the constructor has to give back whatever it
    // had obtained.
    EXPECT_EQ(KemCallbackGuardConstruct(&g, alloc.get()), nullptr);
    EXPECT_EQ(KemCallbackGuardConstruct(&g, nullptr), nullptr);
    EXPECT_EQ(alloc.LiveBlocks(), 0u);
}

TEST_F(KemCallbackGuardTest, NestedEntriesOfOneThreadNeverUseTheMap)
{
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(KemCallbackGuardEnter(&g));
    EXPECT_TRUE(KemCallbackGuardIsInside(&g));
    // insideCount totals the entries of all threads, while firstEntrantCount holds those of the
    // thread that came in first. With one thread nested three deep both are 3 and no map entry is
    // needed.
    EXPECT_EQ(g.insideCount, 3);
    EXPECT_EQ(g.firstEntrantCount, 3);
    for (int i = 0; i < 3; ++i)
        KemCallbackGuardLeave(&g);
    EXPECT_EQ(g.insideCount, 0);
    EXPECT_EQ(g.threads.size, 0u);
    EXPECT_FALSE(KemCallbackGuardIsInside(&g));
    // The count has to stay at 0; if it went to -1, a later entry would bring it back to 0 and a
    // close would not wait for that thread.
    KemCallbackGuardLeave(&g); // unmatched: ignored
    EXPECT_EQ(g.insideCount, 0);
    KemCallbackGuardClose(&g); // nobody inside: returns at once
    EXPECT_TRUE(KemCallbackGuardIsClosing(&g));
}

TEST_F(KemCallbackGuardTest, CloseFromInsideReturnsAtOnceWhileAnotherThreadIsInside)
{
    Signal otherInside, releaseOther;
    std::atomic<bool> otherIsInside{false};
    std::thread other([&] {
        ASSERT_TRUE(KemCallbackGuardEnter(&g));
        // Asked on the thread itself, because the answer depends on which thread calls.
        otherIsInside = KemCallbackGuardIsInside(&g);
        otherInside.Post();
        releaseOther.Wait();
        KemCallbackGuardLeave(&g);
    });
    otherInside.Wait();
    EXPECT_TRUE(otherIsInside);
    // The other thread already holds the first-entrant place, so this one is counted in the map.
    ASSERT_TRUE(KemCallbackGuardEnter(&g)); // second thread inside: goes into the map
    EXPECT_EQ(g.threads.size, 1u);
    KemCallbackGuardClose(&g); // inside: does not wait for the other thread
    EXPECT_TRUE(KemCallbackGuardIsClosing(&g));
    EXPECT_FALSE(KemCallbackGuardEnter(&g)); // even nested entries are refused now
    // Starts as true, so the check below passes only if the new thread ran and was refused.
    std::atomic<bool> lateEnter{true};
    std::thread([&] { lateEnter = KemCallbackGuardEnter(&g); }).join();
    EXPECT_FALSE(lateEnter);
    // Leaving still has to work while the guard is closing; it also removes this thread's map
    // entry.
    KemCallbackGuardLeave(&g);
    EXPECT_EQ(g.threads.size, 0u);
    releaseOther.Post();
    other.join();
    EXPECT_EQ(g.insideCount, 0);
    // Opening undoes the close, so entries are accepted again.
    KemCallbackGuardOpen(&g);
    EXPECT_FALSE(KemCallbackGuardIsClosing(&g));
    EXPECT_TRUE(KemCallbackGuardEnter(&g));
    KemCallbackGuardLeave(&g);
}

TEST_F(KemCallbackGuardTest, CloseFromOutsideWaitsForTheLastLeave)
{
    Signal inside, release;
    std::thread callback([&] {
        ASSERT_TRUE(KemCallbackGuardEnter(&g));
        // Two entries mean the first leave only lowers the count from 2 to 1; the closer may wake
        // after the second one.
        ASSERT_TRUE(KemCallbackGuardEnter(&g)); // nested
        inside.Post();
        release.Wait();
        KemCallbackGuardLeave(&g);
        KemCallbackGuardLeave(&g);
    });
    inside.Wait();
    std::atomic<bool> closed{false};
    std::thread closer([&] {
        KemCallbackGuardClose(&g);
        closed = true;
    });
    // Without this wait, closed could be false merely because the closer had not started yet.
    WaitForCloser(&g);
    EXPECT_FALSE(closed);
    release.Post();
    closer.join();
    EXPECT_TRUE(closed);
    EXPECT_EQ(g.insideCount, 0);
    // The closer can return while this thread is still finishing its last leave, so it is joined
    // before the signals and the guard go away.
    callback.join();
}

TEST_F(KemCallbackGuardTest, OpenEndsAWaitingCloseEvenWithThreadsInside)
{
    Signal inside, release;
    std::thread callback([&] {
        ASSERT_TRUE(KemCallbackGuardEnter(&g));
        inside.Post();
        release.Wait();
        KemCallbackGuardLeave(&g);
    });
    inside.Wait();
    std::thread closer([&] { KemCallbackGuardClose(&g); });
    WaitForCloser(&g);
    KemCallbackGuardOpen(&g);
    // The release is posted only after this join, so nothing but the open can have ended the wait.
    closer.join(); // returned although the callback is still inside
    EXPECT_EQ(g.insideCount, 1);
    release.Post();
    callback.join();
}

// A leave that empties the guard while it is not closing wakes nobody and needs no closer.
TEST_F(KemCallbackGuardTest, ManyThreadsEnterAndLeaveConsistently)
{
    constexpr int kThreads = 6, kRounds = 2000;
    std::vector<std::thread> ts;
    for (int i = 0; i < kThreads; ++i)
        ts.emplace_back([&] {
            // Six threads make 2000 rounds of two entries, 24000 in all, and compete for the
            // first-entrant place. Entries thus move between that place and the map, and both
            // counts must end at 0.
            for (int k = 0; k < kRounds; ++k)
            {
                ASSERT_TRUE(KemCallbackGuardEnter(&g));
                ASSERT_TRUE(KemCallbackGuardEnter(&g));
                ASSERT_TRUE(KemCallbackGuardIsInside(&g));
                KemCallbackGuardLeave(&g);
                KemCallbackGuardLeave(&g);
            }
        });
    for (auto& t : ts)
        t.join();
    EXPECT_EQ(g.insideCount, 0);
    EXPECT_EQ(g.threads.size, 0u);
}

namespace
{
// An object that receives callbacks on other threads and is torn down by its owner.
struct Receiver
{
    // Receiver neither constructs nor destructs its guard; the test does both, and the destruct
    // has to come before the memory is freed.
    KemCallbackGuard guard;
    std::atomic<int> calls{0};
    std::atomic<bool> destroyed{false};
    std::atomic<bool> calledAfterDestroy{false};
    bool destroyPending = false; // set from inside a callback

    // What a deliverer does for each event; false once the receiver refuses callbacks.
    bool Deliver()
    {
        if (!KemCallbackGuardEnter(&guard))
            return false;
        // Checked between enter and leave, where a finished close guarantees that no other thread
        // can be.
        if (destroyed)
            calledAfterDestroy = true;
        ++calls;
        KemCallbackGuardLeave(&guard);
        return true;
    }
};
} // namespace

// Destroying while callbacks run on other threads waits for them and none runs afterwards.
TEST(KemCallbackGuardDestroy, DestroyWhileCallbacksRunWaitsAndNeverCallsBackAfterwards)
{
    KemTestAllocator alloc;
    auto r = std::make_unique<Receiver>();
    ASSERT_NE(KemCallbackGuardConstruct(&r->guard, alloc.get()), nullptr);
    constexpr int kDeliverers = 4;
    Signal started;
    std::vector<std::thread> ts;
    std::atomic<int> refused{0};
    for (int i = 0; i < kDeliverers; ++i)
        ts.emplace_back([&] {
            bool first = true;
            // Each thread delivers until it is refused and signals after its first delivery. The
            // four waits below therefore mean that every deliverer has got through at least once
            // before the close.
            while (r->Deliver())
                if (first)
                {
                    first = false;
                    started.Post();
                }
            ++refused;
        });
    for (int i = 0; i < kDeliverers; ++i)
        started.Wait();
    KemCallbackGuardClose(&r->guard);
    EXPECT_EQ(r->guard.insideCount, 0);
    // The counter is raised only between enter and leave, so once the close has returned it can no
    // longer change, although the deliverers are still running.
    int callsAtClose = r->calls;
    r->destroyed = true;
    for (auto& t : ts)
        t.join();
    EXPECT_EQ(refused.load(), kDeliverers);
    EXPECT_EQ(r->calls.load(), callsAtClose);
    EXPECT_FALSE(r->calledAfterDestroy);
    // Comes after the joins, because a deliverer calls enter once more to learn that it is refused
    // and needs a live guard for that.
    KemCallbackGuardDestruct(&r->guard);
    EXPECT_EQ(alloc.LiveBlocks(), 0u);
}

// The owner frees the object right after the close; the last leaver, handed out of its
// notify by the closer, must be done with the guard by then (the sanitizer would see it).
TEST(KemCallbackGuardDestroy, ObjectCanBeFreedAsSoonAsCloseReturns)
{
    KemTestAllocator alloc;
    auto* r = new Receiver;
    ASSERT_NE(KemCallbackGuardConstruct(&r->guard, alloc.get()), nullptr);
    Signal inside;
    std::thread callback([&, r] {
        ASSERT_TRUE(KemCallbackGuardEnter(&r->guard));
        inside.Post();
        // Makes the closer sleep first, so that the leave below is the one that has to wake it.
        WaitForCloser(&r->guard);
        KemCallbackGuardLeave(&r->guard); // last touch of the receiver by this thread
    });
    inside.Wait();
    KemCallbackGuardClose(&r->guard);
    KemCallbackGuardDestruct(&r->guard);
    // Deleted before the join on purpose: any access by the leaver after waking the closer would
    // hit freed memory.
    delete r;
    callback.join();
    EXPECT_EQ(alloc.LiveBlocks(), 0u);
}

// Destroyed from inside its own callback: the close does not wait for itself, the
// callback finishes, and the object is released when the callback returns.
TEST(KemCallbackGuardDestroy, DestroyFromInsideItsOwnCallbackIsReleasedOnReturn)
{
    KemTestAllocator alloc;
    auto* r = new Receiver;
    ASSERT_NE(KemCallbackGuardConstruct(&r->guard, alloc.get()), nullptr);
    std::atomic<bool> freed{false};
    std::thread deliverer([&, r] {
        ASSERT_TRUE(KemCallbackGuardEnter(&r->guard));
        // The callback asks for its own destruction.
        if (KemCallbackGuardIsInside(&r->guard))
        {
            KemCallbackGuardClose(&r->guard);
            // A plain bool is enough, because the thread that sets it is also the one that reads
            // it.
            r->destroyPending = true;
        }
        EXPECT_FALSE(KemCallbackGuardEnter(&r->guard)); // nothing new gets in
        // The refused enter added nothing, so one leave balances the count. It has to come before
        // the destruct, as it still uses the guard.
        KemCallbackGuardLeave(&r->guard);
        if (r->destroyPending)
        {
            KemCallbackGuardDestruct(&r->guard);
            delete r;
            freed = true;
        }
    });
    deliverer.join();
    EXPECT_TRUE(freed);
    EXPECT_EQ(alloc.LiveBlocks(), 0u);
}

class KemSessionEntryGateTest : public ::testing::Test
{
protected:
    void Make(bool dropAtZero) { ASSERT_EQ(KemSessionEntryGateConstruct(&g, dropAtZero, alloc.get()), &g); }
    void TearDown() override
    {
        // Destructs whatever g holds, so each test using this fixture calls Make first.
        KemSessionEntryGateDestruct(&g);
        EXPECT_EQ(alloc.LiveBlocks(), 0u);
        EXPECT_EQ(alloc.BadFrees(), 0u);
    }

    KemTestAllocator alloc;
    KemSessionEntryGate g{};
};

TEST(KemSessionEntryGateConstruct, RejectsNullsAndReleasesOnFailure)
{
    KemTestAllocator alloc;
    KemSessionEntryGate g;
    EXPECT_EQ(KemSessionEntryGateConstruct(nullptr, true, alloc.get()), nullptr);
    EXPECT_EQ(KemSessionEntryGateConstruct(&g, true, nullptr), nullptr);
    alloc.FailAt(1);
    EXPECT_EQ(KemSessionEntryGateConstruct(&g, true, alloc.get()), nullptr);
    EXPECT_EQ(alloc.LiveBlocks(), 0u);
    KemSessionEntryGateDestruct(nullptr);
}

TEST_F(KemSessionEntryGateTest, CloserWithTwoEntriesWaitsForTheOtherThreadOnly)
{
    Make(true);
    ASSERT_TRUE(KemSessionEntryGateEnter(&g));
    // This thread holds two entries and the other one, three in all. The close has to wait until
    // only the closer's own two remain, as waiting for 0 would block on itself.
    ASSERT_TRUE(KemSessionEntryGateEnter(&g));
    Signal inside, release;
    std::thread other([&] {
        ASSERT_TRUE(KemSessionEntryGateEnter(&g));
        inside.Post();
        release.Wait();
        KemSessionEntryGateLeave(&g);
    });
    inside.Wait();
    std::atomic<bool> closed{false};
    // The main thread is blocked inside the close, so a third thread has to see the closing state
    // and let the other one go.
    std::thread closerWatch([&] {
        WaitForGateCloser(&g);
        EXPECT_FALSE(closed);
        release.Post();
    });
    EXPECT_TRUE(KemSessionEntryGateClose(&g));
    closed = true;
    closerWatch.join();
    other.join();
    EXPECT_EQ(g.state, KemSessionEntryGateClosed);
    EXPECT_EQ(g.insideCount, 2); // the closer's own entries stay counted
    EXPECT_EQ(g.closerOwnCount, 2);
    // Only the call that performs the close gets true; a repeated one gets false. The closer's two
    // entries can still be left afterwards.
    EXPECT_FALSE(KemSessionEntryGateClose(&g));
    EXPECT_FALSE(KemSessionEntryGateEnter(&g));
    KemSessionEntryGateLeave(&g);
    KemSessionEntryGateLeave(&g);
    EXPECT_EQ(g.insideCount, 0);
    EXPECT_EQ(g.threads.size, 0u); // dropped at zero
}

TEST_F(KemSessionEntryGateTest, WithoutDropAtZeroEveryThreadKeepsAnEntry)
{
    Make(false);
    for (int i = 0; i < 3; ++i)
        std::thread([&] {
            ASSERT_TRUE(KemSessionEntryGateEnter(&g));
            KemSessionEntryGateLeave(&g);
            // The thread's entry is kept with count 0, so this leave does find it and still must
            // not take it to -1.
            KemSessionEntryGateLeave(&g); // unmatched: ignored
        }).join();
    EXPECT_EQ(g.threads.size, 3u);
    EXPECT_EQ(g.insideCount, 0);
    for (uint32_t i = 0; i < g.threads.slotCount; ++i)
    {
        // A nonzero thread marks a slot in use. The three used ones stay in the map with count 0,
        // unlike with drop at zero.
        if (g.threads.slots[i].thread)
        {
            EXPECT_EQ(g.threads.slots[i].count, 0);
        }
    }
    EXPECT_TRUE(KemSessionEntryGateClose(&g)); // nobody inside: at once
}

TEST_F(KemSessionEntryGateTest, CloseFromOutsideWaitsForEntryPointsOnAllThreads)
{
    Make(true);
    constexpr int kThreads = 4;
    std::atomic<int> calls{0};
    std::atomic<bool> closed{false};
    std::atomic<bool> calledAfterClose{false};
    Signal started;
    std::vector<std::thread> ts;
    for (int i = 0; i < kThreads; ++i)
        ts.emplace_back([&] {
            bool first = true;
            while (KemSessionEntryGateEnter(&g))
            {
                // closed is set only after the close returns, so seeing it from inside would mean
                // that an entry got past the gate.
                if (closed)
                    calledAfterClose = true;
                ++calls;
                if (first)
                {
                    first = false;
                    started.Post();
                }
                KemSessionEntryGateLeave(&g);
            }
        });
    for (int i = 0; i < kThreads; ++i)
        started.Wait();
    EXPECT_TRUE(KemSessionEntryGateClose(&g));
    closed = true;
    EXPECT_EQ(g.insideCount, 0);
    int atClose = calls;
    for (auto& t : ts)
        t.join();
    EXPECT_EQ(calls.load(), atClose);
    EXPECT_FALSE(calledAfterClose);
}

// The gate may be destructed as soon as the close returns: the leaver's wake-up is its last touch.
TEST(KemSessionEntryGateDestroy, GateCanBeFreedAsSoonAsCloseReturns)
{
    KemTestAllocator alloc;
    auto* g = new KemSessionEntryGate;
    ASSERT_NE(KemSessionEntryGateConstruct(g, true, alloc.get()), nullptr);
    Signal inside;
    std::thread entry([&, g] {
        ASSERT_TRUE(KemSessionEntryGateEnter(g));
        inside.Post();
        // Holds the leave back until the close is in progress, so the closer depends on it to
        // finish.
        WaitForGateCloser(g);
        KemSessionEntryGateLeave(g);
    });
    inside.Wait();
    EXPECT_TRUE(KemSessionEntryGateClose(g));
    // Runs while the entry thread may not have ended yet; only its use of the gate has to be over.
    KemSessionEntryGateDestruct(g);
    delete g;
    entry.join();
    EXPECT_EQ(alloc.LiveBlocks(), 0u);
}
