// The decoder's configuration and decoded-image information records: defaults, limits and the
// texts logged when a value is refused.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "H264/common/KemH264CodecCommon.h"
#include "H264/decoder/KemH264DecoderConfig.h"
#include "Os/KemAllocator.h"
#include "Os/KemLog.h"
#include "Os/testing/KemLogCapture.h"

namespace
{
// The decoder's debug messages while it lives.
struct DebugCapture : kem_test::KemLogCapture
{
    // The base class gets its filter here and captures for as long as the object lives, so the
    // tests build one just before the calls whose messages they compare.
    DebugCapture() : kem_test::KemLogCapture("debug@KemH264Decoder") {}
};

// Each test runs between its own initialize and uninitialize of the codec's common part. SetUp
// also asks for the decoder's log category and drops the result, so that call has been made before
// a test builds its first DebugCapture.
class KemH264DecoderConfig : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(KemH264CodecCommonInitialize());
        KemH264DecoderGetLogCategory();
    }
    void TearDown() override { KemH264CodecCommonUninitialize(); }
};
} // namespace

TEST_F(KemH264DecoderConfig, DefaultsAndCopies)
{
    KemH264DecCfg cfg;
    ASSERT_EQ(KemH264DecCfgConstruct(&cfg), &cfg);
    EXPECT_EQ(KemH264DecCfgGetMaxThreads(&cfg), 1u);
    EXPECT_EQ(KemH264DecCfgGetMaxSLyrs(&cfg), 6u);
    EXPECT_EQ(KemH264DecCfgGetDecLoopMode(&cfg), 1u);
    EXPECT_EQ(KemH264DecCfgGetAnnexB(&cfg), 0u);
    EXPECT_EQ(KemH264DecCfgGetInterpolationType(&cfg), 0u);
    EXPECT_EQ(KemH264DecCfgGetMaxDRFrames(&cfg), 1u);

    // Each value differs from the default checked above, so a field that a copy or an assignment
    // left out would show up as its default or as garbage.
    KemH264DecCfgSetDecLoopMode(&cfg, 7);
    KemH264DecCfgSetAnnexB(&cfg, 1);
    KemH264DecCfgSetInterpolationType(&cfg, 3);
    KemH264DecCfgSetMaxThreads(&cfg, 4);
    KemH264DecCfgSetMaxSLyrs(&cfg, 2);
    KemH264DecCfgSetMaxDRFrames(&cfg, 5);
    // The two ways of copying start differently: `copy` is raw storage filled by the copy
    // constructor, while `assigned` must already hold a constructed record.
    KemH264DecCfg copy, assigned;
    ASSERT_EQ(KemH264DecCfgConstructCopy(&copy, &cfg), &copy);
    KemH264DecCfgConstruct(&assigned);
    ASSERT_EQ(KemH264DecCfgAssign(&assigned, &cfg), &assigned);
    for (const KemH264DecCfg* c : {&copy, &assigned})
    {
        EXPECT_EQ(KemH264DecCfgGetDecLoopMode(c), 7u);
        EXPECT_EQ(KemH264DecCfgGetAnnexB(c), 1u);
        EXPECT_EQ(KemH264DecCfgGetInterpolationType(c), 3u);
        EXPECT_EQ(KemH264DecCfgGetMaxThreads(c), 4u);
        EXPECT_EQ(KemH264DecCfgGetMaxSLyrs(c), 2u);
        EXPECT_EQ(KemH264DecCfgGetMaxDRFrames(c), 5u);
    }
    // A null source or target makes the copying calls return null, and a getter on a null record
    // returns 0 instead of the default, here 6.
    EXPECT_EQ(KemH264DecCfgConstructCopy(&copy, nullptr), nullptr);
    EXPECT_EQ(KemH264DecCfgAssign(nullptr, &cfg), nullptr);
    EXPECT_EQ(KemH264DecCfgGetMaxSLyrs(nullptr), 0u);
}

TEST_F(KemH264DecoderConfig, LimitsKeepClampOrStore)
{
    struct Case
    {
        void (*set)(KemH264DecCfg*, uint32_t);
        uint32_t (*get)(const KemH264DecCfg*);
        uint32_t value;
        // Threads and layers keep the old value when refused: 33 threads leaves 2. DR frames are
        // clamped instead: 9 becomes 6, and that is logged too.
        uint32_t stored; // field after the call, starting from 2
        const char* log; // null: nothing logged
    } cases[] = {
        {KemH264DecCfgSetMaxThreads, KemH264DecCfgGetMaxThreads, 32, 32, nullptr},
        {KemH264DecCfgSetMaxThreads, KemH264DecCfgGetMaxThreads, 33, 2, "Unsupported number of threads 33"},
        {KemH264DecCfgSetMaxSLyrs, KemH264DecCfgGetMaxSLyrs, 6, 6, nullptr},
        {KemH264DecCfgSetMaxSLyrs, KemH264DecCfgGetMaxSLyrs, 7, 2, "Unsupported number of DQ layers 7"},
        {KemH264DecCfgSetMaxDRFrames, KemH264DecCfgGetMaxDRFrames, 6, 6, nullptr},
        {KemH264DecCfgSetMaxDRFrames, KemH264DecCfgGetMaxDRFrames, 9, 6,
         "Number of maximum DR Frames too large; setting to the maximum possible value!"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.value);
        KemH264DecCfg cfg;
        KemH264DecCfgConstruct(&cfg);
        // Starting from 2, which is neither a default (1, 6, 1) nor a limit (32, 6, 6), tells a
        // kept value from a reset or clamped one.
        c.set(&cfg, 2);
        // Built after the first set, so the lines compared belong to the call under test alone.
        DebugCapture capture;
        c.set(&cfg, c.value);
        EXPECT_EQ(c.get(&cfg), c.stored);
        if (c.log == nullptr)
            EXPECT_TRUE(capture.Lines().empty());
        else
            EXPECT_EQ(capture.Lines(), std::vector<std::string>{c.log});
    }
}

TEST_F(KemH264DecoderConfig, ImageInfoQpsAndNullRecords)
{
    KemH264DecodedImageInfo info;
    ASSERT_EQ(KemH264DecodedImageInfoConstructDefault(&info), &info);
    EXPECT_EQ(KemH264DecodedImageInfoGetDisplay(&info), 1u);
    // 255 stands for no QP. The loop goes up to 6, one past the last layer that can be set, and
    // the getter answers 255 there as well.
    for (uint32_t layer = 0; layer <= 6; ++layer)
        EXPECT_EQ(KemH264DecodedImageInfoGetQp(&info, layer), 255u);

    EXPECT_EQ(KemH264DecodedImageInfoSetQp(&info, 5, 30), 0u);
    {
        // Layer 6 is the first index refused, with status 9 and one message. The inner scope ends
        // this capture before the one further down begins.
        DebugCapture capture;
        EXPECT_EQ(KemH264DecodedImageInfoSetQp(&info, 6, 30), 9u);
        EXPECT_EQ(capture.Lines(), std::vector<std::string>{"Invalid dependency/quality layer"});
    }
    // A timestamp that needs all 32 bits: a narrower field would lose its upper part.
    EXPECT_EQ(KemH264DecodedImageInfoSetTimestamp(&info, 0xFFFFFFF0u), 0u);
    EXPECT_EQ(KemH264DecodedImageInfoSetInterpolated(&info, 1), 0u);
    EXPECT_EQ(KemH264DecodedImageInfoSetConcealed(&info, 1), 0u);
    EXPECT_EQ(KemH264DecodedImageInfoSetDisplay(&info, 0), 0u);

    KemH264DecodedImageInfo copy;
    ASSERT_EQ(KemH264DecodedImageInfoConstructCopy(&copy, &info), &copy);
    EXPECT_EQ(KemH264DecodedImageInfoGetTimestamp(&copy), 0xFFFFFFF0u);
    EXPECT_EQ(KemH264DecodedImageInfoGetInterpolated(&copy), 1u);
    EXPECT_EQ(KemH264DecodedImageInfoGetConcealed(&copy), 1u);
    EXPECT_EQ(KemH264DecodedImageInfoGetDisplay(&copy), 0u);
    EXPECT_EQ(KemH264DecodedImageInfoGetQp(&copy, 5), 30u);
    // Setting layer 5 has left its neighbour unset.
    EXPECT_EQ(KemH264DecodedImageInfoGetQp(&copy, 4), 255u);

    // Destruct puts the defaults back, so the record can still be read: timestamp 0, display 1, QP
    // 255.
    KemH264DecodedImageInfoDestruct(&copy);
    EXPECT_EQ(KemH264DecodedImageInfoGetTimestamp(&copy), 0u);
    EXPECT_EQ(KemH264DecodedImageInfoGetDisplay(&copy), 1u);
    EXPECT_EQ(KemH264DecodedImageInfoGetQp(&copy, 5), 255u);

    DebugCapture capture;
    EXPECT_EQ(KemH264DecodedImageInfoSetQp(nullptr, 0, 1), 2u);
    EXPECT_EQ(KemH264DecodedImageInfoSetTimestamp(nullptr, 1), 2u);
    EXPECT_EQ(KemH264DecodedImageInfoGetQp(nullptr, 0), 255u);
    EXPECT_EQ(KemH264DecodedImageInfoAssign(&info, nullptr), nullptr);
    // Four null calls give four messages, one each. The count is needed because the loop below
    // would also pass on an empty list.
    EXPECT_EQ(capture.Lines().size(), 4u);
    for (const std::string& m : capture.Lines())
        EXPECT_EQ(m, "Invalid decoder");
}
