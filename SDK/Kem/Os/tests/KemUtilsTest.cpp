/*
 * Checks how a version tag is packed into one 32-bit number and that starts and stops are counted,
 * so the curves stay usable after the first of two stops.
 */
#include <gtest/gtest.h>

#include "Os/KemCurve.h"
#include "Os/KemUtils.h"

TEST(KemUtils, ParsesVersionTags)
{
    struct Case
    {
        const char* tag;
        bool ok;
        uint32_t version;
    };
    // Each part takes one byte from the top down: 2_1_5_16 gives 0x02010510, 1.2 leaves the low
    // two bytes zero, and 256 does not fit.
    const Case cases[] = {
        {"3.0.0.1", true, 0x03000001u}, {"$Name: RELEASE_2_1_5_16 $", true, 0x02010510u},
        {"1.2", true, 0x01020000u},     {"255.255.255.255", true, 0xFFFFFFFFu},
        {"256.0.0.0", false, 0},        {"", false, 0},
        {"$Name:  $", false, 0},
    };
    for (const Case& c : cases)
    {
        // The marker shows that a refused tag leaves the output untouched.
        uint32_t v = 0xDEADBEEF;
        EXPECT_EQ(KemUtilsParseVersionTag(c.tag, &v), c.ok) << c.tag;
        EXPECT_EQ(v, c.ok ? c.version : 0xDEADBEEF) << c.tag;
    }
}

TEST(KemUtils, CountedStartRecordsVersionAndBuildsCurves)
{
    ASSERT_TRUE(KemUtilsInitialize());
    ASSERT_TRUE(KemUtilsInitialize());
    EXPECT_EQ(KemUtilsGetVersion(), 0x03000001u);
    KemUtilsUninitialize();
    // Still up after the first of two stops.
    EXPECT_DOUBLE_EQ(KemCurveEvaluate(KemCurveGetSCurve(), 0.5), 0.5);
    KemUtilsUninitialize();
    KemUtilsUninitialize(); // unbalanced extra stop is harmless
    ASSERT_TRUE(KemUtilsInitialize());
    EXPECT_DOUBLE_EQ(KemCurveEvaluate(KemCurveGetQuadratic(), 1.0), 1.0);
    KemUtilsUninitialize();
}
