// Video module start-up, the version text, and the encoder parameter records.
#include <gtest/gtest.h>

#include <cstring>

#include "Os/KemAllocator.h"
#include "Os/KemLog.h"
#include "Os/KemString.h"
#include "Video/KemH264EncParams.h"
#include "Video/KemVideoCommon.h"
#include "Video/KemVideoKernelTable.h"

namespace
{
// Checks the video module's start and stop, its version text and the H.264 encoder parameter
// records by calling their functions and reading the results back. The start-up test fixes the
// kernel tier before initialising, since the kernel table it then compares is a global filled by
// that call. The record tests build a record with its default constructor, change it through
// setters or copies, and look at both the fields that should have changed and those that should
// have kept their values.
TEST(KemVideoCommon, StartRegistersTheCategoriesOnceAndInstallsTheKernels)
{
    KemVideoKernelTableForceTier(KemVideoKernelTierPortable);
    ASSERT_TRUE(KemVideoCommonInitialize());
    const int common = KemVideoCommonGetLogCategory();
    const int buffer = KemVideoBufferGetLogCategory();
    ASSERT_GE(common, 0);
    ASSERT_GE(buffer, 0);
    EXPECT_STREQ(KemLogGetCategoryName(common), "KemVideoCommon");
    EXPECT_STREQ(KemLogGetCategoryDescription(common), "VideoCommon related log");
    EXPECT_STREQ(KemLogGetCategoryName(buffer), "KemVideoBuffer");
    EXPECT_STREQ(KemLogGetCategoryDescription(buffer), "Video Buffer logging");
    KemVideoKernelTable expected;
    // The expected table is loaded under the same forced tier as the installed one, although the
    // load asks for AVX2. It starts uninitialised, so the byte comparison holds only when the load
    // writes the whole record.
    KemVideoKernelTableLoad(&expected, KemVideoKernelTierAvx2);
    EXPECT_EQ(0, memcmp(&expected, &KemVideoKernels, sizeof(expected)));

    // The count is taken after the first start. A nested start, two stops and a fresh start must
    // leave both it and the category number as they were, so stopping does not unregister a
    // category and restarting does not add one.
    const int count = KemLogGetCategoryCount();
    ASSERT_TRUE(KemVideoCommonInitialize());
    KemVideoCommonUninitialize();
    KemVideoCommonUninitialize();
    ASSERT_TRUE(KemVideoCommonInitialize());
    EXPECT_EQ(KemVideoCommonGetLogCategory(), common);
    EXPECT_EQ(KemLogGetCategoryCount(), count);
    KemVideoCommonUninitialize();
}

TEST(KemVideoCommon, VersionText)
{
    KemAllocator allocator;
    KemDefaultAllocatorConstruct(&allocator);
    KemString text;
    // The text starts with a prefix so that the check tells appending from overwriting.
    ASSERT_TRUE(KemStringConstructCStr(&text, "7:", &allocator));
    ASSERT_TRUE(KemVideoCommonAppendVersion(&text));
    EXPECT_STREQ(KemStringGetCStr(&text), "7:2.1.5.16");
    // One byte per part, highest byte first: 02, 01, 05 and 10 hexadecimal read as 2.1.5.16.
    EXPECT_EQ(KemVideoCommonGetVersion(), 0x02010510u);
    struct Case
    {
        uint32_t version;
        const char* text;
    } cases[] = {{0x02010510u, "2.1.5.16"}, {0u, "0.0.0.0"}, {0xFFFEFDFCu, "255.254.253.252"}};
    for (const Case& c : cases)
    {
        // Emptied before each case because the call appends; otherwise the second case would read
        // 2.1.5.160.0.0.0.
        ASSERT_TRUE(KemStringAssignCStr(&text, ""));
        ASSERT_TRUE(KemVideoCommonAppendVersionNumber(&text, c.version));
        EXPECT_STREQ(KemStringGetCStr(&text), c.text);
    }
    KemStringDestruct(&text);
}

TEST(KemH264EncParams, RateControlDefaultsAndQpRefusals)
{
    KemH264EncRcCfg rc;
    // The fill pattern exposes a field the default constructor leaves unwritten: it would read
    // back as 0xAB bytes instead of its default.
    memset(&rc, 0xAB, sizeof(rc));
    ASSERT_EQ(KemH264EncRcCfgConstructDefault(&rc, 51), &rc);
    EXPECT_EQ(rc.rcMethod, 2u);
    EXPECT_EQ(rc.initQp, 40u);
    EXPECT_EQ(rc.minQp, 15u);
    EXPECT_EQ(rc.maxQp, 37u);
    EXPECT_EQ(rc.autoQpRange, 0);
    EXPECT_EQ(rc.atbaOn, 1);
    EXPECT_EQ(rc.tlBitShare0, 60u);
    EXPECT_EQ(rc.tlBitShare1, 20u);
    EXPECT_EQ(rc.tlBitShare2, 10u);
    EXPECT_EQ(rc.tlBitShare3, 60u);
    EXPECT_EQ(rc.bitrateRatio, 0u);
    EXPECT_EQ(rc.qpUpperBound, 51u);
    EXPECT_EQ(rc.maxBitrate, 0u);

    struct Case
    {
        // With an upper bound of 51, status 2 answers an initial or maximum value of 52 and a
        // minimum above the maximum (38 over 37). The initial value need not lie between the other
        // two: 2 with 30 to 40 is accepted.
        uint32_t init, min, max, status;
    } cases[] = {{40, 15, 37, 0}, {52, 15, 37, 2}, {40, 38, 37, 2}, {40, 15, 52, 2},
                 {0, 0, 0, 0},    {40, 20, 52, 2}, {51, 51, 51, 0}, {2, 30, 40, 0}};
    for (const Case& c : cases)
    {
        KemH264EncRcCfg r;
        KemH264EncRcCfgConstructDefault(&r, 51);
        // Known values go in first, so a refused call can be seen to leave all three fields at 30,
        // 20 and 45 instead of storing some of them.
        KemH264EncRcCfgSetQp(&r, 30, 20, 45);
        EXPECT_EQ(KemH264EncRcCfgSetQp(&r, c.init, c.min, c.max), c.status) << c.init << "/" << c.min << "/" << c.max;
        const bool stored = c.status == 0;
        EXPECT_EQ(KemH264EncRcCfgGetInitQp(&r), stored ? c.init : 30u);
        EXPECT_EQ(KemH264EncRcCfgGetMinQp(&r), stored ? c.min : 20u);
        EXPECT_EQ(KemH264EncRcCfgGetMaxQp(&r), stored ? c.max : 45u);
    }

    KemH264EncRcCfg copy;
    // Zeroed so that the non-zero values checked below can only have come from the assignment.
    memset(&copy, 0, sizeof(copy));
    KemH264EncRcCfgSetMaxBitrate(&rc, 900);
    KemH264EncRcCfgSetBitrateRatio(&rc, 150);
    EXPECT_EQ(KemH264EncRcCfgAssign(&copy, &rc), &copy);
    EXPECT_EQ(KemH264EncRcCfgGetMaxBitrate(&copy), 900u);
    EXPECT_EQ(KemH264EncRcCfgGetBitrateRatio(&copy), 150u);
    EXPECT_EQ(copy.qpUpperBound, 51u);
    EXPECT_EQ(copy.atbaOn, 1);
}

TEST(KemH264EncParams, MotionEstimationRecordCopiesItsTwoParts)
{
    KemH264EncMeCfg me;
    KemH264EncMeCfgConstructDefault(&me);
    EXPECT_EQ(me.method, 2u);
    EXPECT_EQ(me.accuracy, 2u);
    EXPECT_EQ(me.searchRangeX, 8u);
    EXPECT_EQ(me.nonSqBlockMode, 1u);
    EXPECT_EQ(me.toolFlagA, 1);
    EXPECT_EQ(me.toolFlagB, 0);
    EXPECT_EQ(me.hmeSparseY, 2u);
    EXPECT_EQ(me.hmeBottomRangeY, 8u);
    EXPECT_EQ(me.hmeNumLayers, 2u);
    EXPECT_EQ(me.hmeFlag, 1);
    EXPECT_EQ(me.me4x4, 0);

    KemH264EncMeCfg src;
    KemH264EncMeCfgConstructDefault(&src);
    KemH264EncMeCfgSetMethod(&src, 1);
    KemH264EncMeCfgSetSearchRange(&src, 16, 12);
    KemH264EncMeCfgSetToolFlagC(&src, 1);
    KemH264EncMeCfgSetHmeBottomRangeX(&src, 4);
    KemH264EncMeCfgSetHmeFlag(&src, 0);
    KemH264EncMeCfgSetMe4x4(&src, 1);
    // The destination starts with the defaults and the source differs in fields of both parts, so
    // each copy shows which fields it carries: the first brings the method, ranges and tool flag,
    // the second the bottom range of 4.
    KemH264EncMeCfg dst = me;
    EXPECT_EQ(KemH264EncSLyrComputeCfgCopy(&dst, &src), &dst);
    EXPECT_EQ(dst.method, 1u);
    EXPECT_EQ(dst.searchRangeY, 12u);
    EXPECT_EQ(dst.toolFlagC, 1);
    EXPECT_EQ(dst.hmeBottomRangeX, 8u) << "the search part only";
    KemH264EncSLyrComputeCfgTailCopy(&dst, &src);
    EXPECT_EQ(dst.hmeBottomRangeX, 4u);
    EXPECT_EQ(dst.hmeFlag, 1) << "set one by one, not copied with a part";
    EXPECT_EQ(dst.me4x4, 0);
}

TEST(KemH264EncParams, SmallRecordsAndQuality)
{
    KemH264EncBkgRefreshCfg b;
    KemH264EncBkgRefreshCfgConstructDefault(&b);
    EXPECT_EQ(b.qpStep, 1u);
    EXPECT_EQ(b.minQp, 25u);
    EXPECT_EQ(b.enable, 1);
    KemH264EncCfgWords w;
    // The second and third words land in qpStep and minQp, so the argument order here must follow
    // the record's field order.
    KemH264EncCfgWordsFill(&w, 1, 100, 16);
    EXPECT_EQ(KemH264EncCfgWordsCopy(&b, &w), &b);
    EXPECT_EQ(b.qpStep, 100u);
    EXPECT_EQ(b.minQp, 16u);

    KemMacroblockCompareParams p;
    KemH264EncPreprocessCfgConstructDefault(&p);
    // The record is not cleared beforehand, so the zero bytes in this table must be written by the
    // constructor as well.
    const uint8_t expected[28] = {1, 1, 1, 1, 0, 1, 64, 0, 10, 10, 2, 2, 0, 4, 0, 0,
                                  20, 0, 0, 0, 64, 0, 0, 0, 10, 2, 128, 0};
    EXPECT_EQ(0, memcmp(&p, expected, sizeof(expected))) << "the layout the pre-filter kernels read";

    struct Case
    {
        // The values sit on both sides of each step: 17 and 18, 22 and 23, 32 and 33. The largest
        // unsigned value must stay in the lowest quality and not be taken for a negative number.
        uint32_t qp, quality;
    } cases[] = {{0, 4}, {17, 4}, {18, 3}, {22, 3}, {23, 2}, {32, 2}, {33, 1}, {51, 1}, {0xFFFFFFFFu, 1}};
    for (const Case& c : cases)
        EXPECT_EQ(KemH264QualityFromQp(c.qp), c.quality) << c.qp;
}
} // namespace
