// Subscriptions and publications under failing allocations: creation walked with the N-th
// allocation failing leaves nothing behind; a subscribe or publish that cannot be built
// returns false, ends the object as the failure rules say and takes it out of the table.
#include <gtest/gtest.h>

#include "KemScipSubscriptionTestSupport.h"
#include "Os/testing/KemTestAllocator.h"

namespace
{
using namespace scip_subpub_test;

// Each loop arms the N-th allocation to fail, makes one call, disarms, and moves N up by one until
// the call succeeds. Every failing step of the call is therefore tried once, and the bound on N
// turns a call that never succeeds into a test failure instead of an endless loop.
TEST(KemScipSubPubAllocation, CreationAndFirstCommandFailCleanly)
{
    KemTestAllocator alloc;
    {
        Pair pair(alloc.get());
        KemRemoteEntity* remote = pair.RemoteOf(&pair.a());
        ASSERT_NE(remote, nullptr);
        KemVector_KemString resources;
        KemVector_KemStringConstructDefault(&resources, KemAllocatorGetDefault());
        KemString r;
        KemStringConstructCStr(&r, "scip:r@x", KemAllocatorGetDefault());
        KemVector_KemStringPushBack(&resources, &r);
        KemStringDestruct(&r);
        // Taken once the pair and the remote exist, so a failed create must give back exactly what
        // it took. The resources come from the default allocator and do not count.
        const size_t baseline = alloc.LiveBlocks();
        SubscriptionOwner sowner;
        PublicationOwner powner;

        KemScipSubscriptionHandle* sub = nullptr;
        for (uint64_t n = 1; n < 200 && !sub; ++n)
        {
            alloc.FailAt(n);
            sub = KemScipSubscriptionCreateWithRemote(&pair.a().stack, remote, "presence", &resources,
                                                      &sowner.base);
            // Disarmed before the checks and the cleanup, so that a failure still pending cannot
            // hit them.
            alloc.FailAt(0);
            if (!sub)
            {
                EXPECT_EQ(alloc.LiveBlocks(), baseline) << n;
                EXPECT_EQ(DialogCount(&pair.a().stack), 0u) << n;
            }
        }
        ASSERT_NE(sub, nullptr);
        KemScipSubscriptionClose(sub);
        KemScipSubscriptionRelease(sub);
        EXPECT_EQ(alloc.LiveBlocks(), baseline);

        KemScipPublicationHandle* pub = nullptr;
        for (uint64_t n = 1; n < 200 && !pub; ++n)
        {
            alloc.FailAt(n);
            pub = KemScipPublicationCreateWithRemote(&pair.a().stack, remote, &powner.base);
            alloc.FailAt(0);
            if (!pub)
            {
                EXPECT_EQ(alloc.LiveBlocks(), baseline) << n;
                EXPECT_EQ(DialogCount(&pair.a().stack), 0u) << n;
            }
        }
        ASSERT_NE(pub, nullptr);
        // No close here: the released publication stays in A's table, which is why the loops below
        // expect one dialog after a failure, not zero.
        KemScipPublicationRelease(pub);

        // Subscribe and publish that cannot be built or sent.
        bool sent = false;
        for (uint64_t n = 1; n < 400 && !sent; ++n)
        {
            // A failed subscribe closes its subscription for good, so each N needs a new one. It
            // is created while no failure is armed, so N counts only what the subscribe allocates.
            KemScipSubscriptionHandle* s = KemScipSubscriptionCreateWithRemote(
                &pair.a().stack, remote, "presence", &resources, &sowner.base);
            ASSERT_NE(s, nullptr);
            alloc.FailAt(n);
            sent = KemScipSubscriptionSubscribe(s);
            alloc.FailAt(0);
            if (!sent)
            {
                EXPECT_EQ(KemScipSubscriptionGetState(s), KemScipSubscriptionStateClosed) << n;
                EXPECT_EQ(DialogCount(&pair.a().stack), 1u) << n; // the publication above
            }
            KemScipSubscriptionClose(s);
            KemScipSubscriptionRelease(s);
            pair.Settle();
        }
        EXPECT_TRUE(sent);
        // One owner serves all the tries, so the empty string shows that a failed subscribe is
        // told by its return value and state alone, with no callback.
        EXPECT_EQ(sowner.Joined(), "");
        sent = false;
        Presence presence;
        for (uint64_t n = 1; n < 400 && !sent; ++n)
        {
            // A new owner for each try, so its lines hold this try's callback only.
            PublicationOwner o;
            KemScipPublicationHandle* p =
                KemScipPublicationCreateWithRemote(&pair.a().stack, remote, &o.base);
            ASSERT_NE(p, nullptr);
            alloc.FailAt(n);
            sent = KemScipPublicationPublish(p, &presence.p);
            alloc.FailAt(0);
            if (!sent)
            {
                // Unlike a subscribe, a publish that fails also calls its owner, with code 0.
                EXPECT_EQ(o.Joined(), "Terminated(0)") << n;
                EXPECT_EQ(DialogCount(&pair.a().stack), 1u) << n;
            }
            KemScipPublicationRelease(p);
            pair.Settle();
        }
        EXPECT_TRUE(sent);
        KemVector_KemStringDestruct(&resources);
        // Given back while the pair still lives; the pair goes at the closing brace, so the zero
        // below covers both stacks as well.
        KemRemoteEntityRemoveReference(remote);
    }
    EXPECT_EQ(alloc.LiveBlocks(), 0u);
    EXPECT_EQ(alloc.BadFrees(), 0u);
}
} // namespace
