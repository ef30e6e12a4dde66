/*
 * Checks transport addresses through construction, text conversion, copying and destruction, both
 * with and without plug-in data. The fake transport keeps a heap string as plug-in data and counts
 * the live ones, while the bare transport has a table without functions. Tests that attach data
 * first install the fake's functions, and end by expecting the count to be back at zero, which
 * exposes a leaked or doubly released string. An allocator that can fail on demand does the same
 * for the foundation string.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "Os/KemAllocator.h"
#include "Os/testing/KemTestAllocator.h"
#include "Transport/KemTransportAddress.h"

namespace
{

// A transport whose address plug-in data is a heap string, with switchable failures.
struct FakeTransport
{
    // Must stay the first member: the callbacks receive a KemTransport pointer and cast it to
    // FakeTransport.
    KemTransport head;
    KemTransportPlugIn table;
    bool failCopy = false;
    // Plug-in strings currently owned by addresses. SetData and FakeCopy raise it, FakeDestruct
    // lowers it.
    int liveData = 0;
};

// Gives the destination its own duplicate of the string. The switchable failure returns before the
// count or the heap is touched, so a refused copy leaves nothing to undo.
bool FakeCopy(KemTransport* t, KemTransportAddress* destination, const KemTransportAddress*, void* data)
{
    FakeTransport* f = reinterpret_cast<FakeTransport*>(t);
    if (f->failCopy)
        return false;
    ++f->liveData;
    return KemTransportAddressSetPlugInData(destination, strdup(static_cast<const char*>(data)));
}

void FakeDestruct(KemTransport* t, KemTransportAddress*, void* data)
{
    --reinterpret_cast<FakeTransport*>(t)->liveData;
    // Pairs with the strdup in FakeCopy and SetData.
    free(data);
}

uint32_t FakeText(KemTransport*, const KemTransportAddress* address, char* buffer, uint32_t size)
{
    return (uint32_t)snprintf(buffer, size, "fake:%s", static_cast<const char*>(address->plugInData));
}

class KemTransportAddressTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Zeroing leaves each function entry null, so a test starts without plug-in behaviour
        // until it calls UsePlugInData.
        memset(&fake.table, 0, sizeof fake.table);
        fake.table.name = "Fake";
        fake.head.plugIn = &fake.table;
        memset(&bare.table, 0, sizeof bare.table);
        bare.table.name = "Bare";
        bare.head.plugIn = &bare.table;
    }

    // Call this before SetData. Without destructPlugInData installed, destroying an address would
    // not bring liveData back down.
    void UsePlugInData()
    {
        fake.table.copyPlugInData = FakeCopy;
        fake.table.destructPlugInData = FakeDestruct;
        fake.table.getAddressAsStr = FakeText;
    }

    void SetData(KemTransportAddress* a, const char* text)
    {
        // The string is attached directly and not through FakeCopy, so it is counted by hand to
        // balance the later decrement in FakeDestruct.
        ++fake.liveData;
        KemTransportAddressSetPlugInData(a, strdup(text));
    }

    FakeTransport fake;
    FakeTransport bare;
};

TEST_F(KemTransportAddressTest, DefaultsAndNumericConstruction)
{
    KemSocketAddress sa;
    ASSERT_NE(KemSocketAddressConstructFromString(&sa, "10.0.0.1:5060"), nullptr);
    KemTransportAddress a;
    ASSERT_NE(KemTransportAddressConstructFromSocketAddress(&a, &bare.head, &sa), nullptr);
    EXPECT_EQ(a.presence, 0x181u);
    EXPECT_EQ(a.portRangeLow, 0);
    EXPECT_EQ(a.portRangeHigh, 65535);
    EXPECT_EQ(a.state, KemTransportAddressStateValid);
    ASSERT_NE(KemTransportAddressGetSocketAddress(&a), nullptr);
    char text[64];
    // The result is the text length without the terminator: 8 for the host, 1 for the colon and 4
    // for the port make 13.
    EXPECT_EQ(KemTransportAddressGetAddressAsStr(&a, text, sizeof text), 13u);
    EXPECT_STREQ(text, "10.0.0.1:5060");
    KemTransportAddressDestruct(&a);

    const char v6[] = "[::1]:80";
    ASSERT_NE(KemTransportAddressConstructFromString(&a, &bare.head, v6, (uint32_t)strlen(v6)), nullptr);
    EXPECT_EQ(a.socketAddress.family, 23);
    KemTransportAddressDestruct(&a);

    // Null text of length 0 is accepted and gives an address without a socket address, whose text
    // is then empty. It still has to be destructed.
    ASSERT_NE(KemTransportAddressConstructFromString(&a, &bare.head, nullptr, 0), nullptr);
    EXPECT_EQ(KemTransportAddressGetSocketAddress(&a), nullptr);
    EXPECT_EQ(KemTransportAddressGetAddressAsStr(&a, text, sizeof text), 0u);
    EXPECT_STREQ(text, "");
    KemTransportAddressDestruct(&a);

    // All 11 characters must parse. The trailing x after the port rejects the whole string, so
    // there is no address to destruct.
    EXPECT_EQ(KemTransportAddressConstructFromString(&a, &bare.head, "1.2.3.4:80x", 11), nullptr);
}

TEST_F(KemTransportAddressTest, CopyCarriesEveryGroupAndPlugInData)
{
    UsePlugInData();
    KemTransportAddress a;
    KemTransportAddressConstructDefault(&a, &fake.head);
    KemSocketAddress sa;
    KemSocketAddressConstructFromString(&sa, "1.2.3.4:5");
    KemTransportAddressSetSocketAddress(&a, &sa);
    KemStringConstructCStr(&a.foundation, "candidate-1", KemAllocatorGetDefault());
    a.priority = 77;
    a.type = KemTransportAddressTypeRelay;
    a.connectionMode = KemTransportAddressConnectionModePassive;
    a.relatedAddress = sa;
    a.state = KemTransportAddressStatePending;
    // The fields above were assigned directly, so their presence bits are added by hand. The bits
    // already set are kept by the OR.
    a.presence |= KEM_TRANSPORT_ADDRESS_FOUNDATION | KEM_TRANSPORT_ADDRESS_PRIORITY | KEM_TRANSPORT_ADDRESS_TYPE |
                  KEM_TRANSPORT_ADDRESS_CONNECTION_MODE | KEM_TRANSPORT_ADDRESS_RELATED_ADDRESS;
    SetData(&a, "route-7");

    KemTransportAddress b;
    ASSERT_NE(KemTransportAddressConstructCopy(&b, &a), nullptr);
    EXPECT_EQ(b.presence, a.presence);
    EXPECT_TRUE(KemStringEqualCStr(&b.foundation, "candidate-1"));
    // Each address needs its own string, because both destructors free what they hold.
    EXPECT_NE(b.plugInData, a.plugInData);
    EXPECT_EQ(b.priority, 77u);
    EXPECT_EQ(b.state, KemTransportAddressStatePending);
    char text[64];
    KemTransportAddressGetAddressAsStr(&b, text, sizeof text);
    EXPECT_STREQ(text, "fake:route-7");
    // One string came from SetData and one from FakeCopy.
    EXPECT_EQ(fake.liveData, 2);
    KemTransportAddressDestruct(&b);
    KemTransportAddressDestruct(&a);
    EXPECT_EQ(fake.liveData, 0);
}

TEST_F(KemTransportAddressTest, FailedCopiesLeaveADestructibleDestination)
{
    UsePlugInData();
    KemTestAllocator allocator;
    KemTransportAddress a;
    KemTransportAddressConstructDefault(&a, &fake.head);
    // This string takes the single block that the test allocator still holds at the end. Its copy
    // draws on the same allocator, which is how the failure below reaches it.
    KemStringConstructCStr(&a.foundation, "f", allocator.get());
    a.presence |= KEM_TRANSPORT_ADDRESS_FOUNDATION;
    SetData(&a, "x");

    KemTransportAddress b;
    allocator.FailAt(1); // the foundation copy
    EXPECT_EQ(KemTransportAddressConstructCopy(&b, &a), nullptr);
    // With no presence bits left, the failed destination claims no fields, so destructing it is
    // harmless.
    EXPECT_EQ(b.presence, 0u);
    KemTransportAddressDestruct(&b);

    fake.failCopy = true; // the plug-in data copy
    // The foundation can be copied this time, so the failure must also release any copy already
    // made for b. The live block count of 1 below checks that.
    EXPECT_EQ(KemTransportAddressConstructCopy(&b, &a), nullptr);
    EXPECT_EQ(b.presence, 0u);
    KemTransportAddressDestruct(&b);
    EXPECT_EQ(allocator.LiveBlocks(), 1u); // only a's foundation
    KemTransportAddressDestruct(&a);
    EXPECT_EQ(allocator.LiveBlocks(), 0u);
    EXPECT_EQ(fake.liveData, 0);
}

TEST_F(KemTransportAddressTest, AttributeNames)
{
    int32_t v = 0;
    EXPECT_TRUE(KemTransportAddressConnectionModeFromName("SO", &v));
    EXPECT_EQ(v, 3);
    EXPECT_TRUE(KemTransportAddressConnectionModeFromName("Pass", &v));
    EXPECT_EQ(v, 2);
    // Names match as a whole: "Pass" is known, but the longer word is not accepted for starting
    // with it.
    EXPECT_FALSE(KemTransportAddressConnectionModeFromName("passive", &v));
    EXPECT_TRUE(KemTransportAddressTypeFromName("SRFLX", &v));
    EXPECT_EQ(v, 2);
    // A value outside the known range gives a placeholder text and not null. For states, 4 is
    // still a known value and 5 is already outside.
    EXPECT_STREQ(KemTransportAddressTypeGetName(7), "xxx-invalid-transport-address-type");
    EXPECT_STREQ(KemTransportAddressTypeGetName(4), "relay");
    EXPECT_STREQ(KemTransportAddressConnectionModeGetName(0), "xxx-invalid-transport-connection-mode");
    EXPECT_STREQ(KemTransportAddressStateGetName(4), "duplicate");
    EXPECT_STREQ(KemTransportAddressStateGetName(5), "xxx-invalid-transport-address-state");
}

TEST_F(KemTransportAddressTest, VectorCopiesElementsAndHasNoEquality)
{
    UsePlugInData();
    KemTransportAddress a;
    KemTransportAddressConstructDefault(&a, &fake.head);
    SetData(&a, "d");
    KemVector_KemTransportAddress v, w;
    KemVector_KemTransportAddressConstructDefault(&v, KemAllocatorGetDefault());
    KemVector_KemTransportAddressConstructDefault(&w, KemAllocatorGetDefault());
    // Two empty vectors are equal. Once both hold elements the comparison is false, even right
    // after an assignment, so it can't be used to check that contents match.
    EXPECT_TRUE(KemVector_KemTransportAddressEqual(&v, &w));
    for (int i = 0; i < 5; ++i)
        ASSERT_TRUE(KemVector_KemTransportAddressPushBack(&v, &a));
    // One string belongs to a and five to the vector's elements. Growth of the vector must not
    // leave extra copies behind.
    EXPECT_EQ(fake.liveData, 6);
    ASSERT_TRUE(KemVector_KemTransportAddressAssign(&w, &v));
    EXPECT_FALSE(KemVector_KemTransportAddressEqual(&v, &w));
    // Erasing has to release the removed element's string. With w's five copies the count goes
    // from 11 to 10 here, then to 6, 1 and 0 as v, w and a are destructed.
    KemVector_KemTransportAddressErase(&v, v.begin + 1);
    EXPECT_EQ(KemVector_KemTransportAddressSize(&v), 4u);
    KemVector_KemTransportAddressDestruct(&v);
    KemVector_KemTransportAddressDestruct(&w);
    KemTransportAddressDestruct(&a);
    EXPECT_EQ(fake.liveData, 0);
}

} // namespace
