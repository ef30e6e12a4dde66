// The transaction manager on its own (no remote entity): lookups by number and side,
// remembered acknowledged numbers and their purge, shutdown, and allocation failures.
#include <gtest/gtest.h>

#include "Os/KemAllocator.h"
#include "Os/KemTimer.h"
#include "Os/testing/KemTestAllocator.h"
#include "Os/testing/KemVirtualClock.h"
#include "ProtocolStack/KemRemoteEntity.h"
#include "ProtocolStack/KemTransaction.h"
#include "ProtocolStack/KemTransactionManager.h"

namespace
{

constexpr KemTime kS = 1000000000;

class KemTransactionManagerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        KemProtocolStackUnreliableParamsConstructDefault(&params_);
        ASSERT_TRUE(KemTimerManagerConstruct(&timers_, 16, 1, KemAllocatorGetDefault()));
        KemTimerManagerSetClock(&timers_, clock_.clock());
    }
    void TearDown() override { KemTimerManagerDestruct(&timers_); }

    // One allocator fills all four allocator parameters, so a failing one reaches every kind of
    // allocation the manager separates. The result is null on failure.
    KemTransactionManager* Construct(KemTransactionManager* m, KemAllocator* a)
    {
        return KemTransactionManagerConstruct(m, &params_, &timers_, a, a, a, a, &Resend, nullptr);
    }

    // Stands for the entity's send: the text "goes out" and the reference is given back.
    static bool Resend(KemTransaction* t, void*)
    {
        // The callback is handed a reference with the transaction. Keeping it would leave the
        // transaction alive after the manager is done with it.
        KemTransactionRemoveReference(t);
        return true;
    }
    // Expects an end without a response, which is how a shutdown ends a request. The data pointer
    // is the test's counter.
    static void OnEnd(KemTransaction*, const KemResponse* response, void* data)
    {
        EXPECT_EQ(response, nullptr);
        ++*static_cast<int*>(data);
    }

    KemVirtualClock clock_;
    KemTimerManager timers_;
    KemProtocolStackParams params_;
};

TEST_F(KemTransactionManagerTest, LookupsBySideAndNumber)
{
    KemTransactionManager m;
    ASSERT_TRUE(Construct(&m, KemAllocatorGetDefault()));
    // The third argument picks the client side and the fourth asks for creation when the number is
    // not found. Number 1 can therefore exist once on each side.
    KemTransaction* client = KemTransactionManagerGetTransaction(&m, 1, true, true);
    ASSERT_NE(client, nullptr);
    EXPECT_EQ(KemTransactionGetState(client), (uint32_t)KemTransactionStateNewRequest);
    EXPECT_EQ(KemTransactionManagerGetTransaction(&m, 1, false, false), nullptr); // other side
    // A lookup that finds the transaction adds a reference, which is why three are given back
    // below for two transactions.
    KemTransaction* again = KemTransactionManagerGetTransaction(&m, 1, true, true);
    EXPECT_EQ(again, client);
    KemTransaction* server = KemTransactionManagerGetTransaction(&m, 1, false, true);
    ASSERT_NE(server, nullptr);
    EXPECT_NE(server, client);
    EXPECT_EQ(KemTransactionGetState(server), (uint32_t)KemTransactionStateNewReceived);
    EXPECT_EQ(KemTransactionManagerGetCount(&m, true), 1u);
    EXPECT_EQ(KemTransactionManagerGetCount(&m, false), 1u);
    KemTransactionRemoveReference(again);
    KemTransactionRemoveReference(client);
    KemTransactionRemoveReference(server);

    KemTransactionManagerShutdown(&m);
    // After shutdown even a lookup that asks for creation gets null, while the manager can still
    // be queried until it is destructed.
    EXPECT_EQ(KemTransactionManagerGetTransaction(&m, 2, true, true), nullptr);
    EXPECT_EQ(KemTransactionManagerGetTransaction(&m, 2, false, true), nullptr);
    EXPECT_EQ(KemTransactionManagerGetCount(&m, true), 0u);
    EXPECT_EQ(KemTransactionManagerGetCount(&m, false), 0u);
    KemTransactionManagerDestruct(&m);
}

TEST_F(KemTransactionManagerTest, AcknowledgedNumberIsIgnoredUntilItExpires)
{
    KemTransactionManager m;
    ASSERT_TRUE(Construct(&m, KemAllocatorGetDefault()));
    const KemTime created = clock_.Now();
    KemTransaction* t = KemTransactionManagerGetTransaction(&m, 5, false, true);
    ASSERT_TRUE(KemTransactionOnRcvdRequest(t));
    // Marks the response as sent, so that the ack on the next line has something to acknowledge.
    KemTransactionSent(t);
    KemTransactionOnRcvdResponseAck(t);
    EXPECT_EQ(KemTransactionGetState(t), (uint32_t)KemTransactionStateResponseAcked);
    KemTransactionRemoveReference(t);

    EXPECT_EQ(KemTransactionManagerGetTransaction(&m, 5, false, true), nullptr); // duplicate
    EXPECT_EQ(KemTransactionManagerGetTransaction(&m, 5, false, false), nullptr); // ack of it
    // The number still counts on the server side although both lookups above return null.
    EXPECT_EQ(KemTransactionManagerGetCount(&m, false), 1u);
    // Exactly 30 s after creation already counts as expired. Set moves the clock without executing
    // timers, so only the lookup can have dropped the number.
    clock_.Set(created + 30 * kS); // no timer run: the lookup itself purges
    KemTransaction* fresh = KemTransactionManagerGetTransaction(&m, 5, false, true);
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(KemTransactionManagerGetAckedCount(&m), 0u);
    KemTransactionRemoveReference(fresh);
    KemTransactionManagerShutdown(&m);
    KemTransactionManagerDestruct(&m);
}

TEST_F(KemTransactionManagerTest, ShutdownEndsEveryTransactionOnceAndForgetsAcknowledgedNumbers)
{
    KemTransactionManager m;
    ASSERT_TRUE(Construct(&m, KemAllocatorGetDefault()));
    int ends = 0;
    for (uint32_t id = 1; id <= 100; ++id) // more than one shutdown batch
    {
        KemTransaction* t = KemTransactionManagerGetTransaction(&m, id, true, true);
        // Set before the request counts as sent, so that no end can go by uncounted.
        KemTransactionSetCallback(t, &OnEnd, &ends);
        KemTransactionSent(t);
        KemTransactionRemoveReference(t);
    }
    // Client number 9 exists already; this is a separate transaction on the server side.
    KemTransaction* acked = KemTransactionManagerGetTransaction(&m, 9, false, true);
    KemTransactionOnRcvdRequest(acked);
    KemTransactionSent(acked);
    KemTransactionOnRcvdResponseAck(acked);
    KemTransactionRemoveReference(acked);
    // This reference is kept across the shutdown so that the final state can still be read from
    // valid memory.
    KemTransaction* held = KemTransactionManagerGetTransaction(&m, 10, false, true);
    KemTransactionOnRcvdRequest(held); // the application holds it

    KemTransactionManagerShutdown(&m); // returns: nothing is left
    EXPECT_EQ(ends, 100);
    EXPECT_EQ(KemTransactionGetState(held), (uint32_t)KemTransactionStateDone);
    KemTransactionRemoveReference(held);
    // Gives any timer left over from the transactions the chance to fire. A second end would raise
    // the count above 100.
    clock_.AdvanceAndExecute(&timers_, 60 * kS);
    EXPECT_EQ(ends, 100);
    KemTransactionManagerDestruct(&m);
}

TEST_F(KemTransactionManagerTest, ConstructionAndCreationUnderAllocationFailures)
{
    KemTestAllocator allocator;
    bool made = false;
    // Fails the first allocation, then the second and so on, until construction gets through. The
    // limit of 50 keeps a constructor that never succeeds from looping forever.
    for (uint64_t n = 1; n < 50 && !made; ++n)
    {
        KemTransactionManager m;
        allocator.FailAt(n);
        if (!Construct(&m, allocator.get()))
        {
            allocator.FailAt(0);
            // A failed construction has to give back whatever it had allocated, as no destruct
            // call follows it.
            EXPECT_EQ(allocator.LiveBlocks(), 0u) << "allocation " << n;
            continue;
        }
        // Creating transactions while allocations keep failing in turn.
        for (uint32_t id = 1; id <= 8; ++id)
        {
            // The failing allocation cycles through 2, 3, 1, 2, 3, 1, 2, 3 for numbers 1 to 8,
            // while even numbers go to the client side and odd ones to the server side. A null
            // result is accepted.
            allocator.FailAt(id % 3 + 1);
            KemTransaction* t = KemTransactionManagerGetTransaction(&m, id, id % 2 == 0, true);
            allocator.FailAt(0);
            if (t)
                KemTransactionRemoveReference(t);
        }
        allocator.FailAt(0);
        made = true;
        KemTransactionManagerShutdown(&m);
        KemTransactionManagerDestruct(&m);
    }
    // Without this check the test would pass even if every construction failed and the creation
    // loop never ran.
    EXPECT_TRUE(made);
    EXPECT_EQ(allocator.LiveBlocks(), 0u);
    EXPECT_EQ(allocator.BadFrees(), 0u);
}

} // namespace
