/*
 * Exercises the netif calls on both back ends: the system one for facts a host can be expected to
 * have, such as a loopback adapter, and the memory one where the test must control timing,
 * contents and failures. The back end and the memory tables are process-wide, so a test selects
 * the memory back end before filling it, and the fixture puts both back afterwards. Lists filled
 * by a successful call are freed by the test that asked for them.
 */
#include "netif/PlatformNetif.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstring>
#include <thread>

namespace
{

class PlatformNetifTest : public ::testing::Test
{
protected:
    // Runs even when an ASSERT ends the test early, so hosts, counters, a closed gate or the
    // memory back end do not leak into the next test.
    void TearDown() override
    {
        PlatformNetifMemoryReset();
        PlatformNetifSetBackend(PlatformNetifBackendSystem);
    }
};

PlatformNetifAddress V4(const char* text)
{
    PlatformNetifAddress a;
    memset(&a, 0, sizeof(a));
    a.family = PLATFORM_NETIF_FAMILY_INET;
    inet_pton(AF_INET, text, a.bytes);
    a.preferred = 1;
    return a;
}

TEST_F(PlatformNetifTest, SystemAdaptersHaveLoopbackWithItsAddress)
{
    PlatformNetifAdapterList list;
    ASSERT_TRUE(PlatformNetifGetAdapters(&list));
    bool found = false;
    for (uint32_t i = 0; i < list.count; ++i)
    {
        const PlatformNetifAdapter& a = list.adapters[i];
        // Strictly less checks two things at once: the index order and that no adapter is listed
        // twice.
        if (i > 0)
        {
            EXPECT_LT(list.adapters[i - 1].index, a.index);
        }
        if (a.ifType != PLATFORM_NETIF_IFTYPE_LOOPBACK)
            continue;
        EXPECT_TRUE(a.operational);
        for (uint32_t j = 0; j < a.addresses.count; ++j)
            if (a.addresses.addresses[j].family == PLATFORM_NETIF_FAMILY_INET &&
                memcmp(a.addresses.addresses[j].bytes, "\x7f\0\0\x01", 4) == 0)
                found = true;
    }
    EXPECT_TRUE(found);
    PlatformNetifFreeAdapters(&list);
}

TEST_F(PlatformNetifTest, SystemResolverMapsUnknownNamesAndFamilies)
{
    PlatformNetifAddressList out;
    const char* message = nullptr;
    // A numeric address needs no name server, so this works offline. The count of 1 matters
    // because getaddrinfo may return the same address once per socket type.
    EXPECT_EQ(PlatformNetifResolveOk, PlatformNetifResolve("127.0.0.1", PLATFORM_NETIF_FAMILY_INET, false, &out, &message));
    ASSERT_EQ(1u, out.count);
    EXPECT_EQ(0, memcmp(out.addresses[0].bytes, "\x7f\0\0\x01", 4));
    PlatformNetifFreeAddressList(&out);
    // 99 is none of the family numbers 0, 2 and 23. The message must be set on failure too, and
    // out is left empty, so nothing is freed.
    EXPECT_EQ(PlatformNetifResolveFamilyNotSupported, PlatformNetifResolve("127.0.0.1", 99, false, &out, &message));
    EXPECT_EQ(0u, out.count);
    EXPECT_NE(nullptr, message);
}

TEST_F(PlatformNetifTest, WatchWakesTimesOutAndReportsInjectedChanges)
{
    PlatformNetifSetBackend(PlatformNetifBackendMemory);
    PlatformNetifWatch* watch = PlatformNetifWatchOpen();
    ASSERT_NE(nullptr, watch);
    EXPECT_FALSE(PlatformNetifWatchHasSystemEvents(watch));
    EXPECT_EQ(PLATFORM_NETIF_WATCH_TIMEOUT, PlatformNetifWatchWait(watch, 0));

    PlatformNetifWatchWake(watch); // before the wait: kept for it
    // No time limit here: a lost wake-up would show as a hang, not as a failed comparison.
    EXPECT_EQ(PLATFORM_NETIF_WATCH_WOKEN, PlatformNetifWatchWait(watch, INT64_MAX));

    // The change may arrive before the wait starts or during it; both orders must give the same
    // bits. Equality with CHANGED also proves that the earlier wake-up was consumed.
    std::thread injector([] { PlatformNetifMemoryInjectChange(); });
    int bits = PlatformNetifWatchWait(watch, INT64_MAX);
    injector.join();
    EXPECT_EQ(PLATFORM_NETIF_WATCH_CHANGED, bits);
    EXPECT_EQ(PLATFORM_NETIF_WATCH_TIMEOUT, PlatformNetifWatchWait(watch, 0));
    PlatformNetifWatchClose(watch);
}

TEST_F(PlatformNetifTest, SystemWatchOpensWithoutPrivileges)
{
    PlatformNetifWatch* watch = PlatformNetifWatchOpen();
    ASSERT_NE(nullptr, watch);
    PlatformNetifWatchWake(watch);
    // Tests the one bit, since a real kernel message may arrive as well and make the result 3
    // (WOKEN and CHANGED).
    EXPECT_TRUE(PlatformNetifWatchWait(watch, INT64_MAX) & PLATFORM_NETIF_WATCH_WOKEN);
    PlatformNetifWatchClose(watch);
}

TEST_F(PlatformNetifTest, MemoryResolverGateHoldsUntilOpened)
{
    PlatformNetifSetBackend(PlatformNetifBackendMemory);
    PlatformNetifAddress a = V4("192.0.2.7");
    ASSERT_TRUE(PlatformNetifMemoryAddHost("h.example", &a));
    ASSERT_TRUE(PlatformNetifMemorySetHostStatus("down.example", PlatformNetifResolveTryAgain));
    // Close the gate before the threads start. Otherwise a resolution could pass straight through
    // and the wait for two held ones would never end.
    PlatformNetifMemorySetResolverHold(true);

    // Each thread writes only its own slot, and the joins order those writes before the checks.
    PlatformNetifResolveStatus status[2];
    uint32_t counts[2] = {};
    std::thread t1([&] {
        PlatformNetifAddressList out;
        status[0] = PlatformNetifResolve("h.example", PLATFORM_NETIF_FAMILY_UNSPEC, true, &out, nullptr);
        counts[0] = out.count;
        PlatformNetifFreeAddressList(&out);
    });
    std::thread t2([&] {
        PlatformNetifAddressList out;
        status[1] = PlatformNetifResolve("down.example", PLATFORM_NETIF_FAMILY_UNSPEC, true, &out, nullptr);
        counts[1] = out.count;
    });
    PlatformNetifMemoryWaitResolversHeld(2);
    // Opened only once both threads are known to be waiting, so the test really covers the release
    // of held resolutions.
    PlatformNetifMemorySetResolverHold(false);
    t1.join();
    t2.join();
    EXPECT_EQ(PlatformNetifResolveOk, status[0]);
    EXPECT_EQ(1u, counts[0]);
    EXPECT_EQ(PlatformNetifResolveTryAgain, status[1]);
    EXPECT_EQ(0u, counts[1]);

    PlatformNetifAddressList out;
    // The name exists but has only an IPv4 address: asking for IPv6 gives HostNotFound, not Ok
    // with an empty list.
    EXPECT_EQ(PlatformNetifResolveHostNotFound,
              PlatformNetifResolve("h.example", PLATFORM_NETIF_FAMILY_INET6, false, &out, nullptr));
    EXPECT_EQ(PlatformNetifResolveHostNotFound,
              PlatformNetifResolve("nobody.example", PLATFORM_NETIF_FAMILY_UNSPEC, false, &out, nullptr));
    // Two held resolutions plus the two lookups above; failed ones count as well.
    EXPECT_EQ(4u, PlatformNetifMemoryGetResolveCount());
}

TEST_F(PlatformNetifTest, MemoryAdaptersAreDeepCopiesAndCanFail)
{
    PlatformNetifSetBackend(PlatformNetifBackendMemory);
    PlatformNetifAddress addresses[2] = {V4("192.0.2.1"), V4("192.0.2.2")};
    PlatformNetifAdapter adapter;
    memset(&adapter, 0, sizeof(adapter));
    strcpy(adapter.name, "eth9");
    adapter.ifType = PLATFORM_NETIF_IFTYPE_ETHERNET;
    adapter.operational = 1;
    adapter.physicalLength = 6;
    adapter.addresses.count = 2;
    // The adapter only borrows this stack array, which is what makes the overwrite below a test of
    // the copy.
    adapter.addresses.addresses = addresses;
    ASSERT_TRUE(PlatformNetifMemorySetAdapters(&adapter, 1));
    addresses[0] = V4("10.9.9.9"); // the stand-in keeps its own copy

    PlatformNetifAdapterList list;
    ASSERT_TRUE(PlatformNetifGetAdapters(&list));
    ASSERT_EQ(1u, list.count);
    ASSERT_EQ(2u, list.adapters[0].addresses.count);
    EXPECT_EQ(0, memcmp(list.adapters[0].addresses.addresses[0].bytes, "\xc0\x00\x02\x01", 4));
    PlatformNetifFreeAdapters(&list);

    PlatformNetifMemorySetEnumerationFailure(true);
    EXPECT_FALSE(PlatformNetifGetAdapters(&list));
    EXPECT_EQ(0u, list.count);
    // One successful and one failed enumeration: failures are counted too.
    EXPECT_EQ(2u, PlatformNetifMemoryGetEnumerationCount());
}

} // namespace
