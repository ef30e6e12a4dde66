// The frame interpolator: which picture pairs give a midpoint picture, what it holds, how slots
// are reused while consumers hold them, allocation failures; and the decoder kernel table's
// averaging kernel in the kernel checker (SSE2 against portable, portable against the formula).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "H264/decoder/KemH264DecoderKernels.h"
#include "H264/decoder/KemH264FrameInterpolator.h"
#include "H264/decoder/tests/KemH264DecoderKernelCheck.h"
#include "Os/testing/KemTestAllocator.h"
#include "Video/testing/KemVideoKernelChecker.h"

namespace
{
// ===== the decoder kernel table in the checker ================================================

const KemVideoCheckedTable& kDecoderTable = *KemH264DecoderCheckedTable();

// Each sample of the visible even-sized area is the rounded-up mean; nothing else is written.
void TAveragePicture(uint8_t* const dst[3], const int32_t dstStride[3], const uint8_t* const a[3],
                     const int32_t aStride[3], const uint8_t* const b[3], const int32_t bStride[3], int32_t width,
                     int32_t height)
{
    for (int32_t p = 0; p < 3; ++p)
    {
        // Odd sizes are rounded down to even for luma. A width of 5 gives 4 luma and 2 chroma
        // columns, and the fifth luma column is not written.
        const int32_t w = p == 0 ? width / 2 * 2 : width / 2;
        const int32_t h = p == 0 ? height / 2 * 2 : height / 2;
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x)
            {
                // The sum is taken in 32 bits, since 255 + 255 does not fit in a byte. Adding 1
                // before halving rounds up: 10 and 21 give 16.
                const int32_t sum = a[p][y * aStride[p] + x] + b[p][y * bStride[p] + x];
                dst[p][y * dstStride[p] + x] = uint8_t((sum + 1) / 2);
            }
    }
}

// Runs both kernels on the same random input, each into its own buffer, and compares the results.
// r and t must both have the averagePicture signature, as they are cast to it without a check.
void CheckAveragePicture(KemVideoKernelFn r, KemVideoKernelFn t, KemVideoCheckContext& c)
{
    for (int i = 0; i < c.Iterations(); ++i)
    {
        // Widths around the 32-sample vector step, odd sizes, strides with slack.
        const int32_t width = c.random.Range(1, 100), height = c.random.Range(1, 9);
        // Luma may have no slack at all, but the chroma strides are always at least 1. A width of
        // 1 has a chroma width of 0, and the row count further down divides by the stride.
        const int32_t stride[3] = {width + c.random.Range(0, 40), width / 2 + c.random.Range(1, 20),
                                   width / 2 + c.random.Range(1, 20)};
        std::vector<uint8_t> srcA[3], srcB[3];
        KemVideoCheckBuffer ref[3], got[3];
        const uint8_t* a[3];
        const uint8_t* b[3];
        uint8_t* dr[3];
        uint8_t* dg[3];
        for (int p = 0; p < 3; ++p)
        {
            // One chroma row more than the kernel should write. It makes a write past the last row
            // visible and keeps the buffer from being empty at a height of 1.
            const size_t rows = size_t(p == 0 ? height : height / 2 + 1);
            srcA[p].resize(rows * size_t(stride[p]));
            srcB[p].resize(rows * size_t(stride[p]));
            c.random.FillEdgy(srcA[p].data(), srcA[p].size());
            c.random.FillEdgy(srcB[p].data(), srcB[p].size());
            // Both outputs start with the same filling, so bytes that neither kernel writes
            // compare equal, and a stray write by one of them shows as a difference.
            const uint64_t seed = c.random.Next();
            ref[p].Reset(rows * size_t(stride[p]), seed);
            got[p].Reset(rows * size_t(stride[p]), seed);
            a[p] = srcA[p].data();
            b[p] = srcB[p].data();
            dr[p] = ref[p].data();
            dg[p] = got[p].data();
        }
        KemVideoCheckContext::As<KemH264AveragePictureFunc>(r)(dr, stride, a, stride, b, stride, width, height);
        KemVideoCheckContext::As<KemH264AveragePictureFunc>(t)(dg, stride, a, stride, b, stride, width, height);
        char text[64];
        std::snprintf(text, sizeof(text), "w=%d h=%d", width, height);
        c.SetCase(text);
        static const char* const kPlane[3] = {"Y", "U", "V"};
        // The compared width is the full stride, so the slack after each row is checked as well.
        // The case text is set before this, and the first plane that differs ends the check.
        for (int p = 0; p < 3; ++p)
            if (!c.CompareBuffers(kPlane[p], ref[p], got[p], stride[p], int32_t(ref[p].size()) / stride[p],
                                  stride[p]))
                return;
    }
}

// Ties the averagePicture slot to its check and to the plain formula. The formula run below
// expects as many checks as the table has slots.
KEM_VIDEO_TABLE_SLOT_CHECK(KemH264DecoderKernelTable, &kDecoderTable, averagePicture, CheckAveragePicture,
                           TAveragePicture);

// ===== interpolator fixtures ===================================================================

struct Picture
{
    KemYuv420Image image;
    KemH264DecodedImageInfo info;
    // Fills each plane with one value: Y gets value, U value + 1 and V value + 2, so a mix-up of
    // planes would change the averages.
    Picture(KemAllocator* allocator, uint32_t width, uint32_t height, uint8_t value, uint32_t timestamp)
    {
        EXPECT_NE(KemYuv420ImageConstruct(&image, width, height, nullptr, allocator), nullptr);
        for (int p = 0; p < 3; ++p)
        {
            const uint32_t w = p == 0 ? width : width / 2, h = p == 0 ? height : height / 2;
            uint8_t* data = p == 0 ? KemYuv420ImageGetY(&image) : p == 1 ? KemYuv420ImageGetU(&image)
                                                                         : KemYuv420ImageGetV(&image);
            const int32_t stride = p == 0 ? KemYuv420ImageGetYStride(&image)
                                   : p == 1 ? KemYuv420ImageGetUStride(&image)
                                            : KemYuv420ImageGetVStride(&image);
            // Row by row, because the stride may be larger than the width. Only visible samples
            // are set.
            for (uint32_t y = 0; y < h; ++y)
                std::memset(data + y * stride, value + p, w);
        }
        KemH264DecodedImageInfoConstruct(&info, timestamp, 0, 1, 1);
    }
    ~Picture() { KemYuv420ImageDestruct(&image); }
};

// Gives each test a fresh interpolator on a counting allocator. Images that a test gets from
// GetFrame must be destructed in its body, because TearDown expects no live blocks.
class KemH264FrameInterpolatorTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(KemH264DecoderInitialize());
        ASSERT_NE(KemH264FrameInterpolatorConstruct(&interp, alloc.get()), nullptr);
    }
    void TearDown() override
    {
        // The interpolator goes first: it holds slots from the allocator, so the counts mean
        // something only afterwards. The decoder library is shut down last, in the reverse order
        // of SetUp.
        KemH264FrameInterpolatorDestruct(&interp);
        EXPECT_EQ(alloc.LiveBlocks(), 0u);
        EXPECT_EQ(alloc.BadFrees(), 0u);
        KemH264DecoderUninitialize();
    }
    // Adds a picture; returns whether an interpolated one became pending.
    bool Add(uint32_t width, uint32_t height, uint8_t value, uint32_t timestamp)
    {
        // The picture is destructed when Add returns, so the interpolator must itself keep
        // whatever it needs for the next pair.
        Picture pic(alloc.get(), width, height, value, timestamp);
        EXPECT_EQ(KemH264FrameInterpolatorAddFrame(&interp, &pic.image, &pic.info), 0u);
        return KemH264FrameInterpolatorGetPending(&interp) == 1;
    }

    KemTestAllocator alloc;
    KemH264FrameInterpolator interp;
};
} // namespace

TEST(KemH264DecoderKernelCheck, AveragingMatchesPortableAtEveryTierAndTheFormula)
{
    const KemVideoCheckResult tiers = KemVideoCheckTableTiers(&kDecoderTable);
    // A run without checks would also report no failures, so the count is tested too.
    EXPECT_GT(tiers.checksRun, 0);
    EXPECT_EQ(tiers.failures, 0) << tiers.report;
    const KemVideoCheckResult formula = KemVideoCheckTableTranscriptions(&kDecoderTable, 200);
    EXPECT_EQ(formula.checksRun, KemH264DecoderKernelSlotCount);
    EXPECT_EQ(formula.failures, 0) << formula.report;
}

// At 90 ticks per millisecond, a gap from 2340 up to but not including 3600 gives a picture. The
// cases sit on both edges: 2339 and 3600 are refused, 2340 and 3599 accepted.
TEST_F(KemH264FrameInterpolatorTest, TimestampGapsDecideTheMidpointPicture)
{
    struct Case
    {
        uint32_t first, second;
        bool interpolated;
        // The first timestamp plus half the gap, rounded up: 90000 + (3003 + 1) / 2 = 91502. The
        // sum wraps at 32 bits, so 0xFFFFFF00 + 1502 is 1246.
        uint32_t midpoint;
    } cases[] = {
        {90000, 93003, true, 91502},         // 29.97 frames per second
        {0xFFFFF000u, 0xFFFFF000u + 3003, true, 0xFFFFF000u + 1502},
        {0xFFFFFF00u, 3003 - 256, true, 0xFFFFFF00u + 1502}, // across the wrap
        {1000, 1000 + 2340, true, 1000 + 1170}, // 26 ms
        {1000, 1000 + 3599, true, 1000 + 1800}, // just under 40 ms
        {1000, 1000 + 2339, false, 0},
        {1000, 1000 + 3600, false, 0},          // 25 frames per second
        {1000, 1000 + 1500, false, 0},          // 60 frames per second
        {93003, 90000, false, 0},               // backwards
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.second);
        // All cases share one interpolator. Without this, a case's first picture could pair with
        // the last picture of the case before.
        KemH264FrameInterpolatorClearPrevious(&interp);
        EXPECT_FALSE(Add(48, 32, 10, c.first));
        // Fatal, because the checks below read a picture that exists only if one became pending.
        ASSERT_EQ(Add(48, 32, 21, c.second), c.interpolated);
        if (!c.interpolated)
            continue;
        KemYuv420Image out;
        KemYuv420ImageConstructDefault(&out, alloc.get());
        KemH264DecodedImageInfo info;
        KemH264DecodedImageInfoConstructDefault(&info);
        EXPECT_EQ(KemH264FrameInterpolatorGetFrame(&interp, &out, &info), 0u);
        // Fetching the picture also takes it off the pending state.
        EXPECT_EQ(KemH264FrameInterpolatorGetPending(&interp), 0u);
        EXPECT_EQ(info.timestamp, c.midpoint);
        EXPECT_EQ(info.interpolated, 1u);
        EXPECT_EQ(info.concealed, 0u);
        EXPECT_EQ(info.display, 1u);
        // Fatal, because the sample reads below rely on a picture of the full size.
        ASSERT_EQ(KemYuv420ImageGetWidth(&out), 48u);
        // (10 + 21 + 1) / 2 = 16 for luma, 17 and 18 for the chroma planes.
        EXPECT_EQ(KemYuv420ImageGetY(&out)[31 * KemYuv420ImageGetYStride(&out) + 47], 16);
        // The last sample of the 24 by 16 U plane: (11 + 22 + 1) / 2 = 17. For V it is (12 + 23 +
        // 1) / 2 = 18.
        EXPECT_EQ(KemYuv420ImageGetU(&out)[15 * KemYuv420ImageGetUStride(&out) + 23], 17);
        EXPECT_EQ(KemYuv420ImageGetV(&out)[0], 18);
        KemYuv420ImageDestruct(&out);
    }
}

// The timestamps are 3003 apart throughout, a gap that normally gives a picture, so only the
// change of size can be the reason for none.
TEST_F(KemH264FrameInterpolatorTest, SizeChangeForgetsThePreviousAndThePendingPicture)
{
    EXPECT_FALSE(Add(32, 16, 0, 0));
    EXPECT_TRUE(Add(32, 16, 0, 3003));
    // The pending picture of the old size is gone with its slot.
    EXPECT_FALSE(Add(64, 32, 0, 6006));
    KemYuv420Image out;
    KemYuv420ImageConstructDefault(&out, alloc.get());
    KemH264DecodedImageInfo info;
    KemH264DecodedImageInfoConstructDefault(&info);
    // With nothing pending the call still succeeds and leaves the image empty, so a caller cannot
    // tell from the status whether it got a picture.
    EXPECT_EQ(KemH264FrameInterpolatorGetFrame(&interp, &out, &info), 0u);
    EXPECT_EQ(KemYuv420ImageGetWidth(&out), 0u);
    // The first picture of the new size was remembered, so the second one already pairs with it.
    EXPECT_TRUE(Add(64, 32, 0, 9009));
    KemYuv420ImageDestruct(&out);
}

TEST_F(KemH264FrameInterpolatorTest, HeldSlotsGrowToTenThenTheOldestIsCopiedOnWrite)
{
    std::vector<KemYuv420Image> held(11);
    uint32_t timestamp = 0;
    EXPECT_FALSE(Add(32, 16, 0, timestamp));
    for (size_t i = 0; i < held.size(); ++i)
    {
        timestamp += 3000;
        // The inputs are 0, 2, 4 and so on up to 22, so each midpoint has a luma value of its own,
        // 1, 3, 5 up to 21, and a reused buffer can be recognised.
        ASSERT_TRUE(Add(32, 16, uint8_t(2 * (i + 1)), timestamp));
        KemYuv420ImageConstructDefault(&held[i], alloc.get());
        KemH264DecodedImageInfo info;
        KemH264DecodedImageInfoConstructDefault(&info);
        KemH264FrameInterpolatorGetFrame(&interp, &held[i], &info);
        EXPECT_EQ(info.timestamp, timestamp - 1500);
        // Four slots are there from the first picture. As every picture stays held, the fifth
        // needs a fifth slot, and so on up to ten; the eleventh adds none.
        EXPECT_EQ(interp.slotCount, std::min<uint32_t>(std::max<uint32_t>(4, uint32_t(i + 1)), 10));
    }
    // The eleventh went to the oldest slot (picture 0's); its consumer still sees its own.
    EXPECT_EQ(interp.currentSlot, 0u);
    EXPECT_EQ(KemYuv420ImageGetY(&held[0])[0], 1);  // (0 + 2 + 1) / 2
    EXPECT_EQ(KemYuv420ImageGetY(&held[10])[0], 21); // (20 + 22 + 1) / 2
    EXPECT_NE(KemYuv420ImageGetY(&held[0]), KemYuv420ImageGetY(&held[10]));
    // Releases the consumers' hold on the slots before TearDown counts blocks.
    for (KemYuv420Image& image : held)
        KemYuv420ImageDestruct(&image);
}

TEST(KemH264FrameInterpolator, ConstructionFailsCleanlyAtEveryAllocation)
{
    // Fails the first allocation, then the second, and so on, until n is past the last one
    // construction makes. Only an interpolator that was built is destructed; a failed one must
    // have freed its blocks itself.
    for (uint64_t n = 1;; ++n)
    {
        KemTestAllocator alloc;
        alloc.FailAt(n);
        KemH264FrameInterpolator interp;
        if (KemH264FrameInterpolatorConstruct(&interp, alloc.get()) != nullptr)
        {
            KemH264FrameInterpolatorDestruct(&interp);
            EXPECT_EQ(alloc.LiveBlocks(), 0u);
            break;
        }
        EXPECT_EQ(alloc.LiveBlocks(), 0u) << "failing allocation " << n;
        ASSERT_LT(n, 20u);
    }
}

TEST_F(KemH264FrameInterpolatorTest, SlotFailureSkipsOnePictureAndRecovers)
{
    EXPECT_FALSE(Add(32, 16, 0, 0));
    EXPECT_TRUE(Add(32, 16, 0, 3003));
    {
        // Slot images for the new size cannot be built: no picture, but it still counts as previous.
        Picture pic(alloc.get(), 48, 16, 0, 6006);
        // The picture is built before the failures begin, since it uses the same allocator.
        // FailFrom(0) switches them off again.
        alloc.FailFrom(1);
        // Success is returned even so: a missing midpoint picture is not an error for the caller.
        // The old slots are gone, and with them the pending picture from the pair before.
        EXPECT_EQ(KemH264FrameInterpolatorAddFrame(&interp, &pic.image, &pic.info), 0u);
        alloc.FailFrom(0);
        EXPECT_EQ(interp.slotCount, 0u);
        EXPECT_EQ(KemH264FrameInterpolatorGetPending(&interp), 0u);
    }
    // The next picture rebuilds the slots, which forgets the previous one.
    EXPECT_FALSE(Add(48, 16, 0, 9009));
    // The picture at 9009 now counts as the previous one, so interpolation is running again one
    // picture after the failure.
    EXPECT_TRUE(Add(48, 16, 0, 12012));
}
