/*
 * Checks a bounded, blocking pointer queue, first from one thread and then with blocked and
 * competing threads, and also a status name table and the construction of a stream framer. The
 * fixture owns one queue and an allocator that reports leaks; a test builds the queue with Make
 * and teardown destructs it if it still has a ring. Tests of blocking first wait until the threads
 * really sleep on the queue's condition, then push, pop or stop to release them. Stopping refuses
 * new items but lets stored ones drain, and the multi-threaded transfer relies on this to end its
 * consumers.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "Os/KemQueue.h"
#include "Os/KemStreamFramer.h"
#include "Os/testing/KemTestAllocator.h"
#include "Os/testing/KemTestWait.h"

namespace
{
// Turns a number into an item. The queue only carries the pointer value, and nothing here
// dereferences it.
void* Item(uintptr_t n)
{
    return (void*)n;
}

class KemQueueTest : public ::testing::Test
{
protected:
    void Make(uint32_t capacity) { ASSERT_EQ(KemQueueConstruct(&q, capacity, alloc.get()), &q); }
    void TearDown() override
    {
        // A null ring marks a queue that is not constructed, so tests that never build one, or
        // reset it, skip the destruct.
        if (q.ring)
            KemQueueDestruct(&q);
        EXPECT_EQ(alloc.LiveBlocks(), 0u);
        EXPECT_EQ(alloc.BadFrees(), 0u);
    }
    // Returns once n threads sleep on the condition (a failure when they never do).
    void WaitForWaiters(KemCondition* c, int n)
    {
        EXPECT_TRUE(KemTestWaitUntil([&] {
            // The count is read under the queue's own lock, the one its waiters go to sleep with,
            // so a thread that is counted has already given up the lock and is waiting.
            KemSemaphoreMutexLock(&q.lock);
            int w = c->waiterCount;
            KemSemaphoreMutexUnlock(&q.lock);
            return w >= n;
        })) << n << " waiters";
    }

    KemTestAllocator alloc;
    KemQueue q{};
};
} // namespace

TEST_F(KemQueueTest, ConstructFailuresReleaseEverything)
{
    EXPECT_EQ(KemQueueConstruct(&q, 0, alloc.get()), nullptr);
    EXPECT_EQ(KemQueueConstruct(&q, 4, nullptr), nullptr);
    // The limit allows four pointers, but a capacity of 4 needs five slots. For a capacity of
    // 0xFFFFFFFF the extra slot would wrap a 32-bit count to 0.
    alloc.SetMaxSize(4 * sizeof(void*));
    EXPECT_EQ(KemQueueConstruct(&q, 4, alloc.get()), nullptr); // ring of 5 slots too big
    EXPECT_EQ(KemQueueConstruct(&q, 0xFFFFFFFFu, alloc.get()), nullptr);
    alloc.SetMaxSize(0xFFFFFFFFu);
    alloc.FailAt(1);
    EXPECT_EQ(KemQueueConstruct(&q, 4, alloc.get()), nullptr);
    EXPECT_EQ(alloc.LiveBlocks(), 0u);
    // Leaves a null ring behind, so TearDown does not destruct a queue that was never built.
    q = KemQueue{};
}

TEST_F(KemQueueTest, CapacityOneHoldsOneItem)
{
    Make(1);
    EXPECT_EQ(KemQueueGetCapacity(&q), 1u);
    EXPECT_TRUE(KemQueueTryPush(&q, Item(1)));
    EXPECT_FALSE(KemQueueTryPush(&q, Item(2)));
    EXPECT_EQ(KemQueueGetCount(&q), 1u);
    void* out = nullptr;
    EXPECT_EQ(KemQueueTryPop(&q, &out), KemQueueStatusOk);
    EXPECT_EQ(out, Item(1));
    EXPECT_EQ(KemQueueGetCount(&q), 0u);
}

TEST_F(KemQueueTest, WrapsAroundInFifoOrder)
{
    Make(3);
    uintptr_t next = 1, expected = 1;
    for (int round = 0; round < 10; ++round)
    {
        // Pushes until the queue is full; the refused push does not advance next. The first round
        // stores 1, 2, 3 and removes 1, 2, the second adds 4, 5 and holds 3, 4, 5. One item always
        // stays behind, so the positions move on around the ring.
        while (KemQueueTryPush(&q, Item(next)))
            ++next;
        EXPECT_EQ(KemQueueGetCount(&q), 3u);
        void* peeked = nullptr;
        ASSERT_TRUE(KemQueuePeek(&q, &peeked));
        EXPECT_EQ(peeked, Item(expected));
        for (int k = 0; k < 2; ++k)
        {
            void* out = nullptr;
            ASSERT_EQ(KemQueuePop(&q, &out), KemQueueStatusOk);
            EXPECT_EQ(out, Item(expected++));
        }
    }
}

TEST_F(KemQueueTest, EmptyPopsLeaveTheOutItemAlone)
{
    Make(2);
    // A recognisable value, to show that calls which deliver no item do not write to the output.
    void* out = Item(77);
    EXPECT_EQ(KemQueueTryPop(&q, &out), KemQueueStatusEmpty);
    EXPECT_FALSE(KemQueuePeek(&q, &out));
    EXPECT_EQ(out, Item(77));
    KemQueueStop(&q);
    EXPECT_EQ(KemQueueTryPop(&q, &out), KemQueueStatusStoppedAndEmpty);
    EXPECT_EQ(KemQueuePop(&q, &out), KemQueueStatusStoppedAndEmpty);
    EXPECT_EQ(out, Item(77));
}

TEST_F(KemQueueTest, StoppedQueueRefusesPushesAndDrainsWithStoppedStatus)
{
    Make(4);
    ASSERT_TRUE(KemQueuePush(&q, Item(1)));
    ASSERT_TRUE(KemQueuePush(&q, Item(2)));
    KemQueueStop(&q);
    EXPECT_TRUE(KemQueueIsStopped(&q));
    EXPECT_FALSE(KemQueuePush(&q, Item(3)));
    EXPECT_FALSE(KemQueueTryPush(&q, Item(3)));
    void* out = nullptr;
    EXPECT_TRUE(KemQueuePeek(&q, &out));
    EXPECT_EQ(out, Item(1));
    // Stopped still delivers an item, while StoppedAndEmpty does not. A consumer that quit at the
    // first Stopped would lose the items left in the queue.
    EXPECT_EQ(KemQueuePop(&q, &out), KemQueueStatusStopped);
    EXPECT_EQ(out, Item(1));
    EXPECT_EQ(KemQueueTryPop(&q, &out), KemQueueStatusStopped);
    EXPECT_EQ(out, Item(2));
    EXPECT_EQ(KemQueuePop(&q, &out), KemQueueStatusStoppedAndEmpty);
}

TEST_F(KemQueueTest, StopReleasesBlockedPushersAndPoppers)
{
    // Poppers blocked on an empty queue.
    Make(1);
    std::vector<std::thread> poppers;
    std::atomic<int> stoppedEmpty{0};
    for (int i = 0; i < 3; ++i)
        poppers.emplace_back([&] {
            void* out = Item(9);
            if (KemQueuePop(&q, &out) == KemQueueStatusStoppedAndEmpty && out == Item(9))
                ++stoppedEmpty;
        });
    // Without this wait the stop could come before the poppers block, and the test would not cover
    // waking them.
    WaitForWaiters(&q.notEmpty, 3);
    KemQueueStop(&q);
    for (auto& t : poppers)
        t.join();
    EXPECT_EQ(stoppedEmpty.load(), 3);
    // The same queue object is built again below, so its ring has to be released first.
    KemQueueDestruct(&q);

    // Pushers blocked on a full queue: none of their items is stored.
    Make(1);
    ASSERT_TRUE(KemQueuePush(&q, Item(1)));
    std::vector<std::thread> pushers;
    std::atomic<int> refused{0};
    for (int i = 0; i < 3; ++i)
        pushers.emplace_back([&, i] {
            if (!KemQueuePush(&q, Item(10 + i)))
                ++refused;
        });
    WaitForWaiters(&q.notFull, 3);
    KemQueueStop(&q);
    for (auto& t : pushers)
        t.join();
    EXPECT_EQ(refused.load(), 3);
    // The item stored before the stop is still there, and the three refused ones, 10 to 12, left
    // no trace.
    EXPECT_EQ(KemQueueGetCount(&q), 1u);
    void* out = nullptr;
    EXPECT_EQ(KemQueuePop(&q, &out), KemQueueStatusStopped);
    EXPECT_EQ(out, Item(1));
}

// A pop hands the lock to the blocked pusher, whose item is stored before the pop returns.
TEST_F(KemQueueTest, PopHandsTheQueueToTheBlockedPusher)
{
    Make(1);
    ASSERT_TRUE(KemQueuePush(&q, Item(1)));
    std::thread pusher([&] { EXPECT_TRUE(KemQueuePush(&q, Item(2))); });
    WaitForWaiters(&q.notFull, 1);
    void* out = nullptr;
    ASSERT_EQ(KemQueuePop(&q, &out), KemQueueStatusOk);
    EXPECT_EQ(out, Item(1));
    // Read before the join: the count is 1 because the pusher has already stored its item in the
    // slot that the pop emptied.
    EXPECT_EQ(KemQueueGetCount(&q), 1u);
    pusher.join();
    ASSERT_EQ(KemQueueTryPop(&q, &out), KemQueueStatusOk);
    EXPECT_EQ(out, Item(2));
}

// Likewise a push hands the lock to the blocked popper, which has its item on return.
TEST_F(KemQueueTest, PushHandsTheItemToTheBlockedPopper)
{
    Make(2);
    // Atomic because the popper thread writes it and this thread reads it.
    std::atomic<void*> got{nullptr};
    std::thread popper([&] {
        void* out = nullptr;
        EXPECT_EQ(KemQueuePop(&q, &out), KemQueueStatusOk);
        got = out;
    });
    WaitForWaiters(&q.notEmpty, 1);
    ASSERT_TRUE(KemQueuePush(&q, Item(5)));
    EXPECT_EQ(KemQueueGetCount(&q), 0u); // already taken by the popper
    popper.join();
    EXPECT_EQ(got.load(), Item(5));
}

// Several producers and consumers: every item arrives exactly once, and each producer's
// items arrive in the order it pushed them.
class KemQueueTransfer : public KemQueueTest, public ::testing::WithParamInterface<uint32_t>
{
};

TEST_P(KemQueueTransfer, EveryItemArrivesOnceInProducerOrder)
{
    Make(GetParam());
    constexpr int kProducers = 3, kConsumers = 3, kPerProducer = 3000;
    std::vector<std::vector<uintptr_t>> received(kConsumers);
    std::vector<std::thread> ts;
    for (int c = 0; c < kConsumers; ++c)
        ts.emplace_back([&, c] {
            // Each consumer appends to its own list, so the lists need no lock. Items drained
            // after the stop arrive with the Stopped status, so the loop ends only when the queue
            // is empty too.
            void* out;
            while (KemQueuePop(&q, &out) != KemQueueStatusStoppedAndEmpty)
                received[c].push_back((uintptr_t)out);
        });
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p)
        producers.emplace_back([&, p] {
            for (uintptr_t k = 1; k <= kPerProducer; ++k)
                ASSERT_TRUE(KemQueuePush(&q, Item(((uintptr_t)p << 32) | k)));
        });
    // Producers must finish before the stop, since a stopped queue refuses pushes and their
    // assertions would fail.
    for (auto& t : producers)
        t.join();
    KemQueueStop(&q);
    for (auto& t : ts)
        t.join();

    std::vector<std::vector<bool>> seen(kProducers, std::vector<bool>(kPerProducer + 1, false));
    size_t total = 0;
    for (auto& list : received)
    {
        // Order can be checked only within one consumer's list, as the lists do not record how the
        // consumers took turns. Gaps are normal there, because other consumers took the items in
        // between.
        std::vector<uintptr_t> last(kProducers, 0);
        for (uintptr_t v : list)
        {
            uintptr_t p = v >> 32, k = v & 0xFFFFFFFFu;
            ASSERT_LT(p, (uintptr_t)kProducers);
            ASSERT_GT(k, last[p]) << "out of order within one consumer";
            last[p] = k;
            ASSERT_FALSE(seen[p][k]) << "delivered twice";
            seen[p][k] = true;
            ++total;
        }
    }
    // Together with the check for duplicates, a total of 9000 means that no item was lost.
    EXPECT_EQ(total, (size_t)kProducers * kPerProducer);
}

// With three threads on each side, a capacity of 1 makes them block often, while 64 lets items
// pile up.
INSTANTIATE_TEST_SUITE_P(Capacities, KemQueueTransfer, ::testing::Values(1u, 2u, 64u));

// Values just outside the table on both sides, 4 and -1, get the fallback text.
TEST(KemQueueStatusName, Table)
{
    const std::pair<int, const char*> cases[] = {
        {0, "OK"}, {1, "Stopped"}, {2, "Empty"}, {3, "Stopped and empty"}, {4, "Invalid queue status"},
        {-1, "Invalid queue status"}};
    for (auto& c : cases)
        EXPECT_STREQ(KemQueueStatusGetName(c.first), c.second);
}

TEST(KemStreamFramer, ConstructStoresTheOperations)
{
    struct Fake
    {
        static bool Receive(KemStreamFramer*, void*, const uint8_t*, uint32_t, uintptr_t,
                            KemStreamFramerDeliverFunc, void*)
        {
            return true;
        }
        static bool Send(KemStreamFramer*, void*, const KemStreamFramerBuffer*, uint32_t, bool,
                         KemStreamFramerSendFunc, void*)
        {
            return true;
        }
        static void Reset(KemStreamFramer*, void*) {}
    };
    KemStreamFramer f;
    int ctx = 0;
    ASSERT_EQ(KemStreamFramerConstruct(&f, Fake::Receive, Fake::Send, Fake::Reset, &ctx), &f);
    EXPECT_EQ(f.dataReceived, &Fake::Receive);
    EXPECT_EQ(f.sendData, &Fake::Send);
    EXPECT_EQ(f.reset, &Fake::Reset);
    EXPECT_EQ(f.context, &ctx);
    KemStreamFramerBaseDestruct(&f);
}
