// Start-up of the codec core: counted, registers its category once, and leaves the kernel table
// complete whatever tier it installs.
#include <gtest/gtest.h>

#include <cstring>

#include "H264/common/KemH264CodecCommon.h"
#include "H264/common/KemH264CodecKernels.h"
#include "Os/KemLog.h"

TEST(KemH264CodecCommon, CountedStartRegistersTheCategoryAndFillsTheTable)
{
    ASSERT_TRUE(KemH264CodecCommonInitialize());
    ASSERT_TRUE(KemH264CodecCommonInitialize());
    const int category = KemH264CodecCommonGetLogCategory();
    ASSERT_GE(category, 0);
    EXPECT_EQ(KemLogGetCategoryByName("KemH264CodecCommon"), category);
    EXPECT_STREQ(KemLogGetCategoryDescription(category), "H264CodecCommon related log");
    KemH264CodecKernelTable expected;
    KemH264CodecKernelTableLoad(&expected, KemH264CodecCommonKernelTier());
    EXPECT_EQ(0, std::memcmp(&expected, &KemH264CodecKernels, sizeof(expected)));
    KemH264CodecCommonUninitialize();
    KemH264CodecCommonUninitialize();
    // A later start keeps the index and the table.
    ASSERT_TRUE(KemH264CodecCommonInitialize());
    EXPECT_EQ(KemH264CodecCommonGetLogCategory(), category);
    EXPECT_EQ(0, std::memcmp(&expected, &KemH264CodecKernels, sizeof(expected)));
    KemH264CodecCommonUninitialize();
}
