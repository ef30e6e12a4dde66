/*
 * Checks that the default loop puts its TCP and UDP transports into the default transport manager
 * and takes them out again. The manager module is started before each test and stopped after it,
 * because the loop registers with that manager. One test hands a name to another transport and
 * back, and the other makes construction fail at successive allocations and at a taken name,
 * expecting no blocks or names to remain.
 */
#include <gtest/gtest.h>

#include "Os/testing/KemTestAllocator.h"
#include "Transport/KemTransportManager.h"
#include "Transport/KemTransportManagerDefaultLoop.h"

namespace
{

class KemTransportDefaultLoopTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(KemTransportManagerInitialize());
        // Fetched after the start, since the module builds the default manager.
        m = KemTransportManagerGetDefault();
    }
    void TearDown() override { KemTransportManagerUninitialize(); }
    KemTransportManager* m = nullptr;
};

TEST_F(KemTransportDefaultLoopTest, DefaultTransportsAreRegisteredAndCanBeSwapped)
{
    ASSERT_TRUE(KemTransportDefaultLoopInitialize());
    KemTransportDefaultLoop* d = KemTransportDefaultLoopGet();
    EXPECT_EQ(d->state, 1);
    KemTransport* tcp = KemTransportManagerGetTransport(m, "TCP");
    KemTransport* udp = KemTransportManagerGetTransport(m, "UDP");
    EXPECT_EQ(tcp, KemTcpTransportGetTransport(&d->tcp));
    EXPECT_EQ(udp, KemUdpTransportGetTransport(&d->udp));
    EXPECT_TRUE(KemTcpTransportIsTcp(tcp));
    EXPECT_TRUE(KemUdpTransportIsUdp(udp));
    EXPECT_FALSE(KemUdpTransportIsUdp(tcp));

    // Another transport named "TCP" takes over the name, then gives it back.
    KemTransportPlugIn table;
    KemTransportPlugInConstruct(&table, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                "TCP", true, false, false);
    KemTransport proxy = {&table};
    // The default transport has to leave first, because the manager refuses a second transport
    // under a name in use.
    KemTransportUnregisterDefaultTcp();
    ASSERT_TRUE(KemTransportManagerRegisterTransport(m, &proxy));
    EXPECT_EQ(KemTransportManagerGetTransport(m, "TCP"), &proxy);
    EXPECT_FALSE(KemTransportRegisterDefaultTcp()); // the name is taken
    // The proxy is a local object that the manager knows by pointer, so it must be unregistered
    // before the test ends. This also frees the name for the default transport.
    KemTransportManagerUnregisterTransport(m, &proxy);
    EXPECT_TRUE(KemTransportRegisterDefaultTcp());
    EXPECT_EQ(KemTransportManagerGetTransport(m, "TCP"), tcp);

    KemTransportUnregisterDefaultUdp();
    EXPECT_EQ(KemTransportManagerGetTransport(m, "UDP"), nullptr);
    EXPECT_TRUE(KemTransportRegisterDefaultUdp());

    KemTransportDefaultLoopUninitialize();
    EXPECT_EQ(d->state, 0);
    EXPECT_EQ(KemTransportManagerGetTransport(m, "TCP"), nullptr);
    EXPECT_EQ(KemTransportManagerGetTransport(m, "UDP"), nullptr);
}

TEST_F(KemTransportDefaultLoopTest, EveryConstructionFailureUndoesItsSteps)
{
    KemTestAllocator alloc;
    KemTransportDefaultLoop record;
    for (uint64_t n = 1;; ++n)
    {
        ASSERT_LT(n, 50u);
        alloc.FailAt(n);
        const uint64_t before = alloc.Allocations();
        if (KemTransportDefaultLoopConstruct(alloc.get(), &record))
        {
            // Success is only right if the failure point was not reached. If allocation n had
            // failed and construction still succeeded, at least n attempts would have been
            // counted.
            EXPECT_LT(alloc.Allocations() - before, n);
            KemTransportDefaultLoopDestruct(&record);
            break;
        }
        // A failed construction must leave the record in its stopped state and both names free, or
        // the next round could not register them.
        EXPECT_EQ(record.state, 0);
        EXPECT_EQ(alloc.LiveBlocks(), 0u);
        EXPECT_EQ(KemTransportManagerGetTransport(m, "TCP"), nullptr);
        EXPECT_EQ(KemTransportManagerGetTransport(m, "UDP"), nullptr);
    }
    EXPECT_EQ(alloc.LiveBlocks(), 0u);
    // A name already taken fails the construction too and leaves the other name free.
    KemTransportPlugIn table;
    KemTransportPlugInConstruct(&table, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                "UDP", false, true, true);
    KemTransport other = {&table};
    ASSERT_TRUE(KemTransportManagerRegisterTransport(m, &other));
    // Fails on the name and not on memory, so this reaches the undo path that follows a refused
    // registration. The UDP entry must still be the other transport afterwards.
    EXPECT_EQ(KemTransportDefaultLoopConstruct(alloc.get(), &record), nullptr);
    EXPECT_EQ(KemTransportManagerGetTransport(m, "TCP"), nullptr);
    EXPECT_EQ(KemTransportManagerGetTransport(m, "UDP"), &other);
    KemTransportManagerUnregisterTransport(m, &other);
    EXPECT_EQ(alloc.LiveBlocks(), 0u);
}

} // namespace
