// Sessions under failing allocations: every construction step and every command an
// operation builds is walked with the N-th allocation failing; each failure leaves nothing
// behind (no block, no dialog in the table, no callback) and is reported as a failure.
#include <gtest/gtest.h>

#include "KemScipSessionTestSupport.h"

using namespace scip_session_test;

namespace
{

TEST(KemScipSessionAllocation, CreateFailsCleanlyAtEveryStep)
{
    KemTestAllocator alloc;
    {
        TunnelPair pair(alloc.get());
        KemRemoteEntity* remote = KemProtocolStackGetOrCreateRemoteByTunnel(&pair.a().stack.protocolStack,
                                                                            pair.b().name.c_str(), &pair);
        ASSERT_NE(remote, nullptr);
        const size_t baseline = alloc.LiveBlocks();
        RecordingListener l;
        KemScipSessionHandle* s = nullptr;
        uint64_t n = 1;
        for (; n < 200 && !s; ++n)
        {
            alloc.FailAt(n);
            s = KemScipSessionCreateWithRemote(&pair.a().host, pair.b().name.c_str(), remote, &l.base);
            alloc.FailAt(0);
            if (!s)
            {
                EXPECT_EQ(alloc.LiveBlocks(), baseline) << n;
                EXPECT_EQ(DialogCount(&pair.a().stack), 0u) << n;
            }
        }
        ASSERT_NE(s, nullptr);
        EXPECT_GT(n, 2u);
        EXPECT_EQ(DialogCount(&pair.a().stack), 1u);
        KemScipSessionStop(s);
        KemScipSessionRelease(s);
        EXPECT_EQ(alloc.LiveBlocks(), baseline);
        KemRemoteEntityRemoveReference(remote);
        EXPECT_TRUE(l.Lines().empty());
    }
    EXPECT_EQ(alloc.BadFrees(), 0u);
}

TEST(KemScipSessionAllocation, InitiateThatCannotBeBuiltEndsTheSessionUnreported)
{
    KemTestAllocator alloc;
    {
        TunnelPair pair(alloc.get());
        RecordingListener lb;
        KemScipSessionHostSetDefaultListener(&pair.b().host, &lb.base);
        bool sent = false;
        for (uint64_t n = 1; n < 400 && !sent; ++n)
        {
            RecordingListener la;
            KemScipSessionHandle* s = pair.Create(&pair.a(), &la);
            ASSERT_NE(s, nullptr);
            Caps c(5);
            KemScipSessionSetLocalCapabilities(s, &c.c);
            alloc.FailAt(n);
            sent = KemScipSessionInitiate_(s, nullptr);
            alloc.FailAt(0);
            if (!sent)
            {
                EXPECT_EQ(KemScipSessionGetState(s), KemScipSessionStateTerminated) << n;
                EXPECT_EQ(DialogCount(&pair.a().stack), 0u) << n;
                EXPECT_TRUE(la.Lines().empty()) << n;
            }
            KemScipSessionStop(s);
            KemScipSessionRelease(s);
            pair.Settle();
        }
        EXPECT_TRUE(sent);
        if (lb.session)
            KemScipSessionStop(lb.session);
    }
    EXPECT_EQ(alloc.LiveBlocks(), 0u);
    EXPECT_EQ(alloc.BadFrees(), 0u);
}

} // namespace
