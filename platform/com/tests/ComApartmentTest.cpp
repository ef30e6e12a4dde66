#include <gtest/gtest.h>

#include <thread>

#include "com/ComApartment.h"

namespace
{
// Each case runs on a fresh thread: apartment state is per thread and outlives a test.
template <typename F> void OnFreshThread(F f)
{
    std::thread t(f);
    t.join();
}
} // namespace

TEST(ComApartment, RepeatedEntryCountsReferencesAndKeepsToken)
{
    OnFreshThread([] {
        uint64_t token = 99;
        EXPECT_EQ(ComApartmentGetContextToken(&token), COM_APARTMENT_NOT_INITIALIZED);
        EXPECT_EQ(token, 0u);
        EXPECT_EQ(ComApartmentInitialize(ComApartmentMultiThreaded), COM_APARTMENT_OK);
        uint64_t first = 0;
        ASSERT_EQ(ComApartmentGetContextToken(&first), COM_APARTMENT_OK);
        EXPECT_NE(first, 0u);
        EXPECT_EQ(ComApartmentInitialize(ComApartmentMultiThreaded), COM_APARTMENT_ALREADY);
        EXPECT_EQ(ComApartmentGetReferenceCount(), 2u);
        ComApartmentUninitialize();
        uint64_t same = 0;
        ComApartmentGetContextToken(&same);
        EXPECT_EQ(same, first);
        ComApartmentUninitialize();
        EXPECT_EQ(ComApartmentGetMode(), -1);
        EXPECT_EQ(ComApartmentGetContextToken(&token), COM_APARTMENT_NOT_INITIALIZED);
        // Leaving once more than entered is ignored.
        ComApartmentUninitialize();
        EXPECT_EQ(ComApartmentGetReferenceCount(), 0u);
        // A new apartment gets a new token.
        ASSERT_EQ(ComApartmentInitialize(ComApartmentSingleThreaded), COM_APARTMENT_OK);
        uint64_t second = 0;
        ComApartmentGetContextToken(&second);
        EXPECT_NE(second, first);
        ComApartmentUninitialize();
    });
}

TEST(ComApartment, ChangedModeAndBadModeTakeNoReference)
{
    OnFreshThread([] {
        ASSERT_EQ(ComApartmentInitialize(ComApartmentSingleThreaded), COM_APARTMENT_OK);
        EXPECT_EQ(ComApartmentInitialize(ComApartmentMultiThreaded), COM_APARTMENT_CHANGED_MODE);
        EXPECT_EQ(ComApartmentInitialize(7), COM_APARTMENT_INVALID_ARGUMENT);
        EXPECT_EQ(ComApartmentGetReferenceCount(), 1u);
        EXPECT_EQ(ComApartmentGetMode(), ComApartmentSingleThreaded);
        ComApartmentUninitialize();
        EXPECT_EQ(ComApartmentInitialize(7), COM_APARTMENT_INVALID_ARGUMENT);
        EXPECT_EQ(ComApartmentGetReferenceCount(), 0u);
    });
}

TEST(ComApartment, ThreadsHaveSeparateApartments)
{
    OnFreshThread([] {
        ASSERT_EQ(ComApartmentInitialize(ComApartmentSingleThreaded), COM_APARTMENT_OK);
        OnFreshThread([] { EXPECT_EQ(ComApartmentInitialize(ComApartmentMultiThreaded), COM_APARTMENT_OK);
                           ComApartmentUninitialize(); });
        EXPECT_EQ(ComApartmentGetMode(), ComApartmentSingleThreaded);
        ComApartmentUninitialize();
    });
}

TEST(ComApartment, InjectedFailureIsReturnedOnceAndChangesNothing)
{
    OnFreshThread([] {
        ComApartmentFailNextInitialize((ComApartmentStatus)0x8007000Eu);
        EXPECT_EQ(ComApartmentInitialize(ComApartmentMultiThreaded), (ComApartmentStatus)0x8007000Eu);
        EXPECT_EQ(ComApartmentGetReferenceCount(), 0u);
        EXPECT_EQ(ComApartmentInitialize(ComApartmentMultiThreaded), COM_APARTMENT_OK);
        ComApartmentUninitialize();
    });
}
