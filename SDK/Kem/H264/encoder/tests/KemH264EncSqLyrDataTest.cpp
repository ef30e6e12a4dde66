// Encoder layer context: the tables computed at construction, every construction path under
// the failing allocator, the optional buffers, the intra-refresh step and the after-picture
// update.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "H264/encoder/KemH264EncMotion.h"
#include "H264/encoder/KemH264EncSqLyrData.h"
#include "Os/testing/KemTestAllocator.h"

namespace
{
// A layer with its parameter sets, filled in as far as the constructor under test expects. data
// points at sps and pps in the same object, so a Layer can't be copied. The destructor releases
// the SPS only: each test destructs data itself, before it counts the live blocks.
struct Layer
{
    KemH264Sps sps;
    KemH264Pps pps;
    KemH264EncSqLyrData data{};
    Layer(uint32_t w, uint32_t h, uint32_t mode = 0, uint8_t maxRef = 2)
    {
        KemH264SpsConstruct(&sps, nullptr);
        sps.max_num_ref_frames = maxRef;
        KemH264PpsInitDefaults(&pps, 0, 0, false, 26, false);
        Reset(w, h, mode);
    }
    void Reset(uint32_t w, uint32_t h, uint32_t mode)
    {
        memset(&data, 0, sizeof(data));
        data.sps = &sps;
        data.pps = &pps;
        data.width = w;
        data.height = h;
        // Sizes are rounded up to whole macroblocks: 44 × 30 samples give 3 × 2.
        data.widthMbs = (uint16_t)((w + 15) / 16);
        data.heightMbs = (uint16_t)((h + 15) / 16);
        data.temporalLayeringMode = (int32_t)mode;
    }
    ~Layer() { KemH264SpsDestruct(&sps); }
};
} // namespace

// The low four bits stand for the left (8), above (4), above right (2) and above left (1)
// neighbours. 0x10 is set where there is a macroblock to the right and 0x20 where there is one
// below. In the 48 × 32 picture the middle of the lower row has all but the one below, which gives
// 0x1F.
TEST(KemH264EncSqLyrData, AvailabilityBytes)
{
    KemTestAllocator a;
    struct Case
    {
        uint32_t w, h;
        std::vector<uint8_t> bytes;
    };
    const Case cases[] = {{16, 16, {0x00}},
                          {32, 32, {0x30, 0x28, 0x16, 0x0D}},
                          {48, 32, {0x30, 0x38, 0x28, 0x16, 0x1F, 0x0D}}};
    for (const Case& c : cases)
    {
        Layer l(c.w, c.h);
        ASSERT_EQ(KemH264EncSqLyrDataConstruct(&l.data, 256, a.get()), &l.data);
        EXPECT_EQ(std::vector<uint8_t>(l.data.availability, l.data.availability + l.data.numMbs), c.bytes);
        EXPECT_EQ(l.data.header.nal.no_inter_layer_pred_flag, 1) << "the base layer";
        EXPECT_EQ(l.data.header.nal.output_flag, 1);
        KemH264EncSqLyrDataDestruct(&l.data);
    }
    EXPECT_EQ(a.LiveBlocks(), 0u);
}

// The tables are indexed by macroblock column or row, and the limits shift by one macroblock per
// index. In quarter samples the lower limit is -64 * i - 72 and the upper one 4 * 352 - 64 * i +
// 8, so column 21 gives -1416 and 72. Full-sample limits allow 8 samples beyond the picture on
// either side.
TEST(KemH264EncSqLyrData, VectorLimitsAndSampleOffsets)
{
    KemTestAllocator a;
    Layer l(352, 288);
    ASSERT_TRUE(KemH264EncSqLyrDataConstruct(&l.data, 256, a.get()));
    EXPECT_EQ(l.data.minXQuarter[0], -72);
    EXPECT_EQ(l.data.maxXQuarter[0], 1416);
    EXPECT_EQ(l.data.minXQuarter[21], -1416);
    EXPECT_EQ(l.data.maxXQuarter[21], 72);
    EXPECT_EQ(l.data.minXFull[21], -16 * 21 - 8);
    EXPECT_EQ(l.data.maxXFull[21], 352 - 16 * 21 + 8);
    EXPECT_EQ(l.data.minYQuarter[17], -64 * 17 - 72);
    EXPECT_EQ(l.data.maxYQuarter[17], 4 * 288 - 64 * 17 + 8);
    const KemH264MbRecord& r = l.data.mbRecords[22 + 3]; // column 3, row 1
    // Lines of the reconstruction are 64 samples longer than the picture, 32 in chroma, so the
    // offset is 48 + 16 * 416 = 6704 in luma and 24 + 8 * 208 = 1688 in chroma.
    EXPECT_EQ(r.reconLumaOffset, 16 * 3 + 16 * (352 + 64));
    EXPECT_EQ(r.reconChromaOffset, 8 * 3 + 8 * (176 + 32));
    EXPECT_EQ(l.data.dpb.len, 5u) << "max_num_ref_frames 2 + 3";
    KemH264EncSqLyrDataDestruct(&l.data);
    EXPECT_EQ(a.LiveBlocks(), 0u);
}

// Each row is macroblock count, wanted step and resulting step, and every nonzero result shares no
// factor with its count. If the refresh phase moves by the count modulo the step, a common factor
// would leave out macroblocks: 396 with step 10 visits only the phases 6, 2, 8, 4 and 0. For 396
// the wanted 50, and then 51 and 52, share a factor, so 53 is taken.
TEST(KemH264EncSqLyrData, IntraRefreshStep)
{
    const uint32_t cases[][3] = {{396, 50, 53}, {3600, 50, 53}, {99, 50, 50}, {99, 0, 0},
                                 {1200, 640, 617}, {1199, 640, 640}, {396, 0, 0}, {1200, 610, 611}};
    for (const auto& c : cases)
        EXPECT_EQ(KemH264IntraRefreshStep(c[0], c[1]), c[2]) << c[0] << " " << c[1]; // 640 fails for 1200: 617
}

// Makes each allocation of the constructor fail in turn, until n is beyond the last one and
// construction succeeds. After every attempt, failed or not, the destructor has to leave no live
// block and no bad free.
TEST(KemH264EncSqLyrData, EveryConstructionPathUnderTheFailingAllocator)
{
    // Base layer alone, base layer under another, enhancement layer on top, temporal mode 4.
    struct Case
    {
        bool lower, upper;
        uint32_t mode;
        uint8_t maxRef;
    };
    const Case cases[] = {{false, false, 0, 2}, {false, true, 3, 2}, {true, false, 4, 4}, {true, true, 2, 1}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.lower) + std::to_string(c.upper) + " mode " + std::to_string(c.mode));
        KemTestAllocator a;
        KemH264EncSqLyrData other{};
        bool built = false;
        // The bound of 400 only keeps a constructor that never succeeds from looping for ever, and
        // the check of built after the loop reports that case.
        for (uint64_t n = 1; n < 400 && !built; ++n)
        {
            Layer l(44, 30, c.mode, c.maxRef); // cropped: 3 × 2 macroblocks
            l.data.lower = c.lower ? &other : nullptr;
            l.data.upper = c.upper ? &other : nullptr;
            a.FailAt(n);
            KemH264EncSqLyrData* r = KemH264EncSqLyrDataConstruct(&l.data, 256, a.get());
            // Failures are switched off again, so the injected one hits only the construction.
            a.FailAt(0);
            if (r)
            {
                built = true;
                // The neighbouring layers decide which pictures exist. A layer with others on both
                // sides has pictures A and D, without B or a base map. A layer on its own has A, B
                // and the base map.
                EXPECT_EQ(l.data.pictureA.lumaBase != nullptr, c.lower || !c.upper);
                EXPECT_EQ(l.data.pictureB.lumaBase != nullptr, !c.upper);
                EXPECT_EQ(l.data.pictureD.lumaBase != nullptr, c.upper);
                EXPECT_EQ(l.data.baseMap != nullptr, !c.lower);
                // The optional buffers and their failures.
                for (uint64_t m = 1; m < 400; ++m)
                {
                    // The same layer is tried again after each failure, so a failed attempt must
                    // leave it in a state from which the next can start.
                    a.FailAt(m);
                    bool ok = KemH264EncSqLyrDataAllocPyramid(&l.data, 2, 2, 4, 4, 2);
                    a.FailAt(0);
                    if (ok)
                        break;
                    EXPECT_EQ(l.data.hasPyramid, 0);
                }
                EXPECT_EQ(l.data.hasPyramid, 1);
                a.FailAt(1);
                EXPECT_FALSE(KemH264EncSqLyrDataAllocExtraPicture(&l.data));
                // The second allocation fails here, so the chain is left half built and has to be
                // undone.
                a.FailAt(2);
                EXPECT_FALSE(KemH264EncSqLyrDataAllocHalfResChain(&l.data, 2));
                a.FailAt(0);
                EXPECT_TRUE(KemH264EncSqLyrDataAllocExtraPicture(&l.data));
                EXPECT_EQ(l.data.extraPictureState, 2u);
                EXPECT_TRUE(KemH264EncSqLyrDataAllocHalfResChain(&l.data, 2));
                // The half width comes from the macroblock count, 8 * 3 = 24, and not from the
                // cropped width of 44.
                EXPECT_EQ(l.data.halfResChain->width, 8u * l.data.widthMbs);
            }
            // Also called after a failed construction, so it has to cope with a layer that is only
            // partly set up.
            EXPECT_EQ(KemH264EncSqLyrDataDestruct(&l.data), nullptr);
            EXPECT_EQ(a.LiveBlocks(), 0u) << n;
            EXPECT_EQ(a.BadFrees(), 0u) << n;
        }
        EXPECT_TRUE(built);
    }
    EXPECT_EQ(KemH264EncSqLyrDataDestruct(nullptr), nullptr);
}

namespace
{
// Records what the rate control callback was given. The rate control carries its address as the
// state pointer.
struct Calls
{
    int updates = 0;
    uint32_t lastBits = 0;
};
void Update(void* state, uint32_t, uint32_t bits, uint32_t)
{
    auto* c = (Calls*)state;
    ++c->updates;
    c->lastBits = bits;
}
uint8_t Motion(void*, const KemH264EncSqLyrData*, uint32_t mb, uint32_t threshold)
{
    // Depends on both arguments, so the map shows which threshold it was made with: 1 gives 1, 0,
    // 1, 0 and 0 would give 0, 1, 0, 1.
    return (uint8_t)((mb + threshold) & 1);
}
} // namespace

TEST(KemH264EncSqLyrData, AfterPicture)
{
    KemTestAllocator a;
    Layer l(32, 32);
    ASSERT_TRUE(KemH264EncSqLyrDataConstruct(&l.data, 256, a.get()));
    Calls calls;
    KemH264LayerRateControl rc{1, 0, 0, &calls};
    KemH264LayerCallbacks cb{Update, Motion, nullptr};

    // Ten pictures reach the callback, but the picture counter stops at 8.
    for (int i = 0; i < 10; ++i)
        ASSERT_EQ(KemH264EncSqLyrDataAfterPicture(&rc, &l.data, 0, 1000 + i, 20, &cb), 0u);
    EXPECT_EQ(calls.updates, 10);
    EXPECT_EQ(calls.lastBits, 1009u);
    EXPECT_EQ(rc.codedPictures, 8u);
    EXPECT_EQ(std::vector<uint8_t>(l.data.motionDiscontinuity, l.data.motionDiscontinuity + 4),
              (std::vector<uint8_t>{0, 0, 0, 0})) << "motion test off";

    // From here on the motion callback fills one map entry per macroblock, unless the picture
    // flags forbid it.
    l.data.motionTest = 1;
    l.data.motionThreshold = 1;
    ASSERT_EQ(KemH264EncSqLyrDataAfterPicture(&rc, &l.data, 4, 0, 0, &cb), 0u);
    EXPECT_EQ(std::vector<uint8_t>(l.data.motionDiscontinuity, l.data.motionDiscontinuity + 4),
              (std::vector<uint8_t>{1, 0, 1, 0}));
    // Pictures with flag bit 0 or 1 leave the map alone.
    l.data.motionThreshold = 0;
    // Threshold 0 would turn entry 0 to 0, so the 1 found there proves that the map was not
    // rewritten.
    ASSERT_EQ(KemH264EncSqLyrDataAfterPicture(&rc, &l.data, 2, 0, 0, &cb), 0u);
    EXPECT_EQ(l.data.motionDiscontinuity[0], 1);

    // A mode that isn't supported must be refused before any state changes: the flags stay 77
    // though 0 was passed, and the counter stays 3.
    KemH264LayerRateControl unsupported{4, 77, 3, &calls};
    EXPECT_EQ(KemH264EncSqLyrDataAfterPicture(&unsupported, &l.data, 0, 5, 5, &cb),
              (uint32_t)KEM_H264_STATUS_UNSUPPORTED_RATE_CONTROL);
    EXPECT_EQ(unsupported.pictureFlags, 77u) << "nothing changed";
    EXPECT_EQ(unsupported.codedPictures, 3u);
    EXPECT_EQ(l.data.motionDiscontinuity[0], 1);

    // With rate control off the picture flags are still stored, but the update callback isn't
    // called.
    KemH264LayerRateControl off{0, 0, 0, &calls};
    int before = calls.updates;
    EXPECT_EQ(KemH264EncSqLyrDataAfterPicture(&off, &l.data, 9, 5, 5, &cb), 0u);
    EXPECT_EQ(calls.updates, before);
    EXPECT_EQ(off.pictureFlags, 9u);
    KemH264EncSqLyrDataDestruct(&l.data);
    EXPECT_EQ(a.LiveBlocks(), 0u);
}

// The candidate cost reads the source with its stride and the reference at (x, y) from the
// reference position with the reference's own stride, through the kernel slot asked for.
TEST(KemH264EncSqLyrData, SearchCandidateCost)
{
    // The two strides differ, so using one in place of the other would give a wrong sum.
    constexpr int32_t kSrcStride = 24, kRefStride = 80;
    std::vector<uint8_t> source(16 * kSrcStride), reference(48 * kRefStride);
    for (size_t i = 0; i < source.size(); ++i)
        source[i] = (uint8_t)(i * 37 % 251);
    for (size_t i = 0; i < reference.size(); ++i)
        reference[i] = (uint8_t)(i * 91 % 239);
    KemH264MotionSearchContext context{};
    KemH264EncSliceSearchInit(&context.table, KemH264MeMethodFull);
    context.state.source = source.data();
    context.state.sourceStride = kSrcStride;
    // Position (0, 0) lies 16 rows down and 16 samples in, which leaves room for the negative
    // offsets. The lowest block starts at y = 9 and ends in row 16 + 9 + 15 = 40 of 48.
    context.state.planes[0] = reference.data() + 16 * kRefStride + 16;
    context.state.refStride = kRefStride;
    struct Case
    {
        int32_t x, y;
        uint32_t kernel, w, h;
    };
    // w and h serve only the expected sum below and must match the block size of the kernel named
    // beside them.
    for (const Case& c : {Case{0, 0, KemH264Partition4x4, 4, 4}, Case{-3, 5, KemH264Partition4x4, 4, 4},
                          Case{7, -16, KemH264Partition8x8, 8, 8}, Case{-16, 9, KemH264Partition16x16, 16, 16},
                          Case{2, 1, KemH264Partition8x4, 8, 4}})
    {
        // The sum of absolute differences, computed plainly. For (-3, 5) the reference block
        // starts at row 21, column 13, which is 21 * 80 + 13 = 1693 in the array.
        uint32_t expected = 0;
        const uint8_t* ref = context.state.planes[0] + c.y * kRefStride + c.x;
        for (uint32_t y = 0; y < c.h; ++y)
            for (uint32_t x = 0; x < c.w; ++x)
                expected += (uint32_t)abs(source[y * kSrcStride + x] - ref[y * kRefStride + x]);
        EXPECT_EQ(KemH264SearchCandidateCost(&context, c.x, c.y, c.kernel), expected) << c.x << "," << c.y;
    }
}
