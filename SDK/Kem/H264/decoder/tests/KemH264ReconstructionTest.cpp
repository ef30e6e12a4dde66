// kem: own-translation-unit (defines the decoder kernel table other drivers check)
// Intra predictions on hand-worked neighbours, the DC scaling and transforms against the
// standard's own shift formulas, the order and neighbour helpers, the intra copy, and the
// residual clear in the kernel checker (SSE2 against portable, portable against the formula).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "H264/decoder/KemH264DecoderKernels.h"
#include "H264/common/KemH264IntraPrediction.h"
#include "H264/common/KemH264MbRecord.h"
#include "H264/common/KemH264Picture.h"
#include "H264/common/KemH264Reconstruction.h"
#include "H264/common/KemH264SliceContext.h"
#include "H264/decoder/tests/KemH264DecoderKernelCheck.h"

namespace
{
const char* const kTierNames[] = {"portable", "sse", "sse2", "avx2"};
bool TierAvailable(int tier)
{
    return KemH264CodecKernelTierAvailable(KemH264CodecKernelTier(tier));
}
void LoadTable(void* table, int maxTier)
{
    KemH264DecoderKernelTableLoad(static_cast<KemH264DecoderKernelTable*>(table), KemH264CodecKernelTier(maxTier));
}
} // namespace

const KemVideoCheckedTable* KemH264DecoderCheckedTable()
{
    static const KemVideoCheckedTable table = {"KemH264DecoderKernels",
                                               KemH264DecoderKernelSlotCount,
                                               KemH264CodecKernelTierCount,
                                               kTierNames,
                                               TierAvailable,
                                               LoadTable};
    return &table;
}

namespace
{
void TClearResidualBuffers(int16_t* luma, int16_t* cb, int16_t* cr, int32_t lumaStride, int32_t chromaStride)
{
    for (int32_t y = 0; y < 16; ++y)
        for (int32_t x = 0; x < 16; ++x)
            luma[y * lumaStride + x] = 0;
    for (int32_t y = 0; y < 8; ++y)
        for (int32_t x = 0; x < 8; ++x)
            cb[y * chromaStride + x] = cr[y * chromaStride + x] = 0;
}

// Random strides (also odd ones, so rows start unaligned); the guards and the gaps between rows
// must stay as they were.
void CheckClearResidualBuffers(KemVideoKernelFn r, KemVideoKernelFn t, KemVideoCheckContext& c)
{
    for (int i = 0; i < c.Iterations(); ++i)
    {
        const int32_t ls = 16 + c.random.Range(0, 9), cs = 8 + c.random.Range(0, 9);
        const size_t lumaBytes = size_t(16 * ls) * 2, chromaBytes = size_t(8 * cs) * 2;
        const uint64_t seed = c.random.Next();
        KemVideoCheckBuffer ref[3] = {{lumaBytes, seed}, {chromaBytes, seed + 1}, {chromaBytes, seed + 2}};
        KemVideoCheckBuffer got[3] = {{lumaBytes, seed}, {chromaBytes, seed + 1}, {chromaBytes, seed + 2}};
        KemVideoCheckContext::As<KemH264ClearResidualBuffersFunc>(r)(ref[0].data16(), ref[1].data16(), ref[2].data16(),
                                                                     ls, cs);
        KemVideoCheckContext::As<KemH264ClearResidualBuffersFunc>(t)(got[0].data16(), got[1].data16(), got[2].data16(),
                                                                     ls, cs);
        char text[48];
        std::snprintf(text, sizeof(text), "lumaStride=%d chromaStride=%d", ls, cs);
        c.SetCase(text);
        if (!c.CompareBuffers("luma", ref[0], got[0], 2 * ls, 16, 2 * ls) ||
            !c.CompareBuffers("cb", ref[1], got[1], 2 * cs, 8, 2 * cs) ||
            !c.CompareBuffers("cr", ref[2], got[2], 2 * cs, 8, 2 * cs))
            return;
    }
}

KEM_VIDEO_TABLE_SLOT_CHECK(KemH264DecoderKernelTable, KemH264DecoderCheckedTable(), clearResidualBuffers,
                           CheckClearResidualBuffers, TClearResidualBuffers);

template <int N> void TAddDc(uint8_t* block, int32_t stride, int32_t dc)
{
    for (int32_t y = 0; y < N; ++y)
        for (int32_t x = 0; x < N; ++x)
        {
            const int32_t v = block[y * stride + x] + dc;
            block[y * stride + x] = uint8_t(v < 0 ? 0 : (v > 255 ? 255 : v));
        }
}

// Random samples, odd strides, DCs of either sign up to and past ±255 (and 0); the bytes
// between rows and after the block must stay as they were.
template <int N> void CheckAddDc(KemVideoKernelFn r, KemVideoKernelFn t, KemVideoCheckContext& c)
{
    for (int i = 0; i < c.Iterations(); ++i)
    {
        const int32_t stride = N + c.random.Range(0, 9);
        const int32_t dc = i % 7 == 0 ? 0 : (i % 5 == 0 ? c.random.Range(-600, 600) : c.random.Range(-40, 40));
        const uint64_t seed = c.random.Next();
        KemVideoCheckBuffer ref(size_t(N * stride), seed), got(size_t(N * stride), seed);
        KemVideoCheckContext::As<KemH264AddDcFunc>(r)(ref.data(), stride, dc);
        KemVideoCheckContext::As<KemH264AddDcFunc>(t)(got.data(), stride, dc);
        char text[48];
        std::snprintf(text, sizeof(text), "stride=%d dc=%d", stride, dc);
        c.SetCase(text);
        if (!c.CompareBuffers("block", ref, got, stride, N, stride))
            return;
    }
}

KEM_VIDEO_TABLE_SLOT_CHECK(KemH264DecoderKernelTable, KemH264DecoderCheckedTable(), addDc4x4, CheckAddDc<4>, TAddDc<4>);
KEM_VIDEO_TABLE_SLOT_CHECK(KemH264DecoderKernelTable, KemH264DecoderCheckedTable(), addDc8x8, CheckAddDc<8>, TAddDc<8>);

// A 4 × 4 neighbourhood: above-left M, above A … H, left I … L, block samples 0.
struct Area4
{
    static constexpr int32_t kStride = 16;
    uint8_t s[kStride * 6] = {};
    Area4(uint8_t m, const uint8_t (&top)[8], const uint8_t (&left)[4])
    {
        s[kStride] = m;
        std::memcpy(&s[kStride + 1], top, 8);
        for (int y = 0; y < 4; ++y)
            s[(2 + y) * kStride] = left[y];
    }
    const uint8_t* block() const { return &s[2 * kStride + 1]; }
};
} // namespace

TEST(KemH264IntraPrediction, FourByFourModesOnWorkedNeighbours)
{
    const uint8_t top[8] = {10, 20, 30, 40, 50, 60, 70, 80}, left[4] = {110, 120, 130, 140};
    const Area4 area(100, top, left);
    struct Case
    {
        uint32_t mode, flags;
        int x, y;
        uint8_t expected;
    };
    const uint32_t all = 15, noTopRight = 15 & ~KemH264AvailableTopRight;
    const Case cases[] = {
        {0, all, 2, 3, 30},  // vertical
        {1, all, 2, 3, 140}, // horizontal
        {2, all, 1, 1, 75},  // DC of both sides: (100 + 500 + 4) >> 3
        {2, KemH264AvailableTop, 3, 0, 25},
        {2, KemH264AvailableLeft, 0, 2, 125},
        {2, 0, 2, 2, 128},
        {3, all, 0, 0, 20},        // diagonal down left
        {3, all, 3, 3, 78},        // (G + 3H + 2) >> 2
        {3, noTopRight, 3, 3, 40}, // E … H taken as D
        {4, all, 0, 0, 80},        // diagonal down right: (A + 2M + I + 2) >> 2
        {4, all, 1, 0, 35},
        {4, all, 0, 1, 110},
        {4, all, 3, 0, 30},
        {4, all, 0, 3, 130},
        {5, all, 0, 0, 55}, // vertical right
        {5, all, 0, 1, 80},
        {5, all, 0, 2, 110},
        {6, all, 0, 0, 105}, // horizontal down
        {6, all, 2, 0, 35},
        {7, all, 0, 0, 15}, // vertical left
        {7, all, 0, 1, 20},
        {7, all, 3, 3, 60},
        {7, noTopRight, 3, 3, 40},
        {8, all, 0, 0, 115}, // horizontal up
        {8, all, 1, 2, 138},
        {8, all, 3, 3, 140},
    };
    for (const Case& c : cases)
    {
        uint8_t out[4 * 8];
        std::memset(out, 0xEE, sizeof(out));
        ASSERT_EQ(KemH264PredictIntra4x4(area.block(), Area4::kStride, out, 8, c.flags, c.mode), 0u);
        EXPECT_EQ(out[c.y * 8 + c.x], c.expected)
            << "mode " << c.mode << " flags " << c.flags << " at " << c.x << "," << c.y;
        EXPECT_EQ(out[4], 0xEE) << "wrote past the row, mode " << c.mode;
    }
}

TEST(KemH264IntraPrediction, LargeBlocksAndChroma)
{
    // A 16 × 16 block at (1, 1) of a 24-wide area; above-left sample and left column 12, above
    // row a ramp 20 + 8x; the plane mode follows the ramp.
    constexpr int32_t kStride = 24;
    std::vector<uint8_t> s(kStride * 18, 0);
    uint8_t* block = &s[kStride + 1];
    for (int32_t x = -1; x < 16; ++x)
        block[x - kStride] = uint8_t(20 + 8 * x);
    for (int32_t y = 0; y < 16; ++y)
        block[y * kStride - 1] = 12;
    uint8_t out[16 * 16];

    ASSERT_EQ(KemH264PredictIntra16x16(block, kStride, out, 16, 15, 3), 0u);
    for (int32_t x = 0; x < 16; ++x) // a = 16 × (12 + 140), b = 255, c = 0
        EXPECT_EQ(out[5 * 16 + x], (2448 + 255 * (x - 7)) >> 5) << x;
    EXPECT_EQ(out[7], 76);

    // DC: no neighbours 128; left only (16 × 12 + 8) >> 4; mode 4 unknown and nothing written.
    ASSERT_EQ(KemH264PredictIntra16x16(block, kStride, out, 16, 0, 2), 0u);
    EXPECT_EQ(out[255], 128);
    ASSERT_EQ(KemH264PredictIntra16x16(block, kStride, out, 16, KemH264AvailableLeft, 2), 0u);
    EXPECT_EQ(out[0], 12);
    std::memset(out, 0xEE, sizeof(out));
    EXPECT_EQ(KemH264PredictIntra16x16(block, kStride, out, 16, 15, 4), 32u);
    EXPECT_EQ(KemH264PredictIntra8x8(block, kStride, out, 16, 15, 9), 32u);
    EXPECT_EQ(KemH264PredictIntra4x4(block, kStride, out, 16, 15, 9), 32u);
    EXPECT_EQ(KemH264PredictIntraChroma(block, kStride, out, 16, 15, 4), 32u);
    EXPECT_EQ(out[0], 0xEE);

    // 8 × 8 reference filtering: the first sample above uses the above-left one only when it
    // exists; without the top-right neighbour the last above sample is repeated.
    uint8_t top[16], left[8];
    KemH264FilterIntra8x8Top(block, kStride, 15, top);
    EXPECT_EQ(top[0], 20);   // (12 + 2 × 20 + 28 + 2) >> 2
    EXPECT_EQ(top[15], 138); // (132 + 3 × 140 + 2) >> 2
    KemH264FilterIntra8x8Top(block, kStride, KemH264AvailableTop, top);
    EXPECT_EQ(top[0], 22); // (3 × 20 + 28 + 2) >> 2
    EXPECT_EQ(top[7], 74); // (68 + 2 × 76 + 76 + 2) >> 2
    EXPECT_EQ(top[15], 76);
    KemH264FilterIntra8x8Left(block, kStride, 15, left);
    EXPECT_EQ(left[0], 12);
    EXPECT_EQ(KemH264FilterIntra8x8Corner(block, kStride, 15), 14); // (20 + 2 × 12 + 12 + 2) >> 2
    // The vertical 8 × 8 mode copies the filtered row.
    KemH264FilterIntra8x8Top(block, kStride, 15, top);
    ASSERT_EQ(KemH264PredictIntra8x8(block, kStride, out, 16, 15, 0), 0u);
    EXPECT_EQ(0, std::memcmp(out + 7 * 16, top, 8));
    ASSERT_EQ(KemH264PredictIntra8x8(block, kStride, out, 16, KemH264AvailableLeft, 2), 0u);
    EXPECT_EQ(out[7 * 16 + 7], 12);

    // Chroma DC per 4 × 4 block: top 10 / 50, left 90 / 130.
    for (int32_t x = 0; x < 8; ++x)
        block[x - kStride] = x < 4 ? 10 : 50;
    for (int32_t y = 0; y < 8; ++y)
        block[y * kStride - 1] = y < 4 ? 90 : 130;
    struct
    {
        uint32_t flags;
        uint8_t expected[4]; // blocks top-left, top-right, bottom-left, bottom-right
    } const chroma[] = {
        {15, {50, 50, 130, 90}},
        {KemH264AvailableTop, {10, 50, 10, 50}},
        {KemH264AvailableLeft, {90, 90, 130, 130}},
        {0, {128, 128, 128, 128}},
    };
    for (const auto& c : chroma)
    {
        ASSERT_EQ(KemH264PredictIntraChroma(block, kStride, out, 8, c.flags, 0), 0u);
        for (int k = 0; k < 4; ++k)
            EXPECT_EQ(out[(k / 2) * 32 + (k % 2) * 4 + 9], c.expected[k]) << "flags " << c.flags << " block " << k;
    }
}

TEST(KemH264Reconstruction, DcScalingMatchesTheStandardShiftsAtEveryQp)
{
    EXPECT_EQ(KemH264DcScale(0), 10);
    EXPECT_EQ(KemH264DcScale(51), 3584);
    static const int32_t kNorm[6] = {10, 11, 13, 14, 16, 18};
    uint32_t seed = 7;
    auto next = [&seed]()
    {
        seed = seed * 1664525u + 1013878223u;
        return int32_t(seed >> 16);
    };
    for (int32_t qp = 0; qp <= 51; ++qp)
    {
        const int32_t levelScale = 16 * kNorm[qp % 6], qp6 = qp / 6;
        // Luma: levels small enough that every result fits in 16 bits.
        int16_t c[16], f[16], got[16];
        for (int16_t& v : c)
            v = int16_t(next() % 9 - 4);
        KemH264InverseLumaDcTransform(c, 4, f, 4);
        KemH264ScaleLumaDc(f, 4, got, 4, qp);
        for (int i = 0; i < 16; ++i)
        {
            const int32_t expected =
                qp >= 36 ? f[i] * levelScale * (1 << (qp6 - 6)) : (f[i] * levelScale + (1 << (5 - qp6))) >> (6 - qp6);
            ASSERT_EQ(got[i], expected) << "qp " << qp << " position " << i;
        }
        // Chroma: ((f × LevelScale) << (qp / 6)) >> 5 of the 2 × 2 transform.
        int16_t blocks[64] = {}, dc[4], scaled[4], out[4];
        for (int k = 0; k < 4; ++k)
            blocks[16 * k] = int16_t(next() % 5 - 2);
        KemH264GatherChromaDc(blocks, 16, dc);
        KemH264ScaleChromaDc(dc, scaled, qp);
        KemH264InverseChromaDcTransform(scaled, out);
        const int32_t t[4] = {dc[0] + dc[1] + dc[2] + dc[3], dc[0] - dc[1] + dc[2] - dc[3],
                              dc[0] + dc[1] - dc[2] - dc[3], dc[0] - dc[1] - dc[2] + dc[3]};
        for (int k = 0; k < 4; ++k)
            ASSERT_EQ(out[k], (t[k] * levelScale * (1 << qp6)) >> 5) << "qp " << qp << " chroma " << k;
    }
    // The transform's matrix: a lone value in row 0, column 1 gives the second row of H in every
    // row; one in row 1, column 0 gives it in every column.
    int16_t lone[16] = {}, h[16];
    lone[1] = 1;
    KemH264InverseLumaDcTransform(lone, 4, h, 4);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(std::vector<int16_t>(h + 4 * i, h + 4 * i + 4), std::vector<int16_t>({1, 1, -1, -1})) << i;
    lone[1] = 0;
    lone[4] = 1;
    KemH264InverseLumaDcTransform(lone, 4, h, 4);
    EXPECT_EQ(std::vector<int16_t>(h, h + 16),
              std::vector<int16_t>({1, 1, 1, 1, 1, 1, 1, 1, -1, -1, -1, -1, -1, -1, -1, -1}));

    const int16_t one[4] = {1, 0, 0, 0};
    int16_t s[4], o[4];
    KemH264ScaleChromaDc(one, s, 0);
    KemH264InverseChromaDcTransform(s, o);
    EXPECT_EQ(std::vector<int16_t>(o, o + 4), std::vector<int16_t>({5, 5, 5, 5}));
}

TEST(KemH264Reconstruction, OrderAndNeighbourHelpers)
{
    uint8_t in[16], out[16];
    for (int i = 0; i < 16; ++i)
        in[i] = uint8_t(i);
    std::memset(out, 0xAA, sizeof(out));
    KemH264BlockOrderToRaster(out, in, false);
    EXPECT_EQ(out[3], 0xAA);
    KemH264BlockOrderToRaster(out, in, true);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 16),
              std::vector<uint8_t>({0, 1, 4, 5, 2, 3, 6, 7, 8, 9, 12, 13, 10, 11, 14, 15}));

    uint8_t flags[16] = {};
    flags[5] = 1; // raster row 1, column 1: quadrant 0
    KemH264MergeNonZeroFlags8x8(out, flags, false);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 16),
              std::vector<uint8_t>({1, 1, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    KemH264MergeNonZeroFlags8x8(out, flags, true); // block 5 is in quadrant 1
    EXPECT_EQ(std::vector<uint8_t>(out, out + 16),
              std::vector<uint8_t>({0, 0, 0, 0, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0}));

    // 3 × 2 macroblocks; the current one is (1, 1). Left I_BL, above intra, above right inter,
    // above left intra 4 × 4.
    std::vector<KemH264MbRecord> mbs(6);
    KemH264MbRecordsReset(mbs.data(), 6);
    mbs[3].kind = KemH264MbKindIntraBaseLayer;
    mbs[2].kind = KemH264MbKindInter;
    mbs[0].kind = KemH264MbKindIntra4x4;
    EXPECT_EQ(KemH264ConstrainedIntraNeighbours(&mbs[4], 3, 15),
              uint32_t(KemH264AvailableTop | KemH264AvailableTopLeft));
    // Neighbours that are not flagged are not read: the first record of the array has none.
    std::vector<KemH264MbRecord> one(1);
    EXPECT_EQ(KemH264ConstrainedIntraNeighbours(&one[0], 1, 0), 0u);

    KemH264Mv v[4] = {{-3, 7}, {1, 1}, {2, 2}, {3, 3}};
    KemH264ReplicateMotionVector(v);
    KemH264Mv w[5] = {};
    KemH264CopyMotionVector4(w, &v[0]);
    for (int i = 0; i < 4; ++i)
        EXPECT_TRUE(v[i].x == -3 && v[i].y == 7 && w[i].x == -3 && w[i].y == 7) << i;
    EXPECT_EQ(w[4].x, 0);
}

TEST(KemH264Reconstruction, IntraCopyTakesIntraAndIBlMacroblocksOnly)
{
    // 3 × 1 macroblocks: intra, inter, I_BL.
    constexpr uint32_t kW = 48, kH = 16;
    std::vector<uint8_t> planes[2][3];
    KemH264Picture pics[2];
    for (int p = 0; p < 2; ++p)
    {
        KemH264PictureWrapUnpadded(&pics[p], kW, kH);
        planes[p][0].assign(kW * kH, uint8_t(p ? 0 : 200));
        planes[p][1].assign(kW * kH / 4, uint8_t(p ? 0 : 100));
        planes[p][2].assign(kW * kH / 4, uint8_t(p ? 0 : 50));
        pics[p].y = planes[p][0].data();
        pics[p].u = planes[p][1].data();
        pics[p].v = planes[p][2].data();
    }
    KemH264MbRecord mbs[3];
    KemH264MbRecordsReset(mbs, 3);
    for (int i = 0; i < 3; ++i)
    {
        mbs[i].reconLumaOffset = 16 * i;
        mbs[i].reconChromaOffset = 8 * i;
    }
    mbs[1].kind = KemH264MbKindInter;
    mbs[2].kind = KemH264MbKindIntraBaseLayer;
    KemH264CopyIntraMacroblocks(&pics[1], &pics[0], mbs, 3);
    for (uint32_t x = 0; x < kW; ++x)
    {
        const bool copied = x < 16 || x >= 32;
        EXPECT_EQ(planes[1][0][15 * kW + x], copied ? 200 : 0) << x;
        EXPECT_EQ(planes[1][2][7 * kW / 2 + x / 2], copied ? 50 : 0) << x;
    }
}

TEST(KemH264DecoderKernelCheck, ResidualClearMatchesPortableAtEveryTierAndTheFormula)
{
    const KemVideoCheckResult tiers = KemVideoCheckTableTiers(KemH264DecoderCheckedTable());
    EXPECT_EQ(tiers.failures, 0) << tiers.report;
    const KemVideoCheckResult formula = KemVideoCheckTableTranscriptions(KemH264DecoderCheckedTable(), 50);
    EXPECT_EQ(formula.failures, 0) << formula.report;

    // The slice context's coefficient arrays start the next macroblock at zero.
    KemH264SliceContext context;
    std::memset(&context, 0x5A, sizeof(context));
    KemH264ClearMacroblockResidual(&context);
    EXPECT_EQ(context.lumaCoefficients[15][15], 0);
    EXPECT_EQ(context.chromaCoefficients[1][3][15], 0);
    EXPECT_EQ(context.chromaDc[1][3], 0);
    EXPECT_EQ(context.lumaDc[15], 0);
}
