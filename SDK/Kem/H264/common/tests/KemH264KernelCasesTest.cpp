// The fixed cases of the codec kernels (deblocking, transforms and quantisation, interpolation
// and prediction, up-sampling): the worked values, the sweeps of every coefficient value through
// the quantisers, and the encoder's prediction from half-sample planes against interpolateLuma.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "H264/common/KemH264CodecCommon.h"
#include "H264/common/KemH264CodecKernels.h"
#include "H264/common/KemH264DeblockKernels.h"
#include "H264/common/KemH264InterpolationKernels.h"
#include "H264/common/KemH264MbRecord.h"
#include "H264/common/KemH264Picture.h"
#include "H264/common/KemH264TransformKernels.h"
#include "H264/common/KemH264UpsampleKernels.h"
#include "KemH264KernelTranscriptions.h"
#include "Os/KemAllocator.h"
#include "Video/KemAlignedAllocator.h"
#include "Video/KemVideoCommon.h"

namespace
{
// A 16 × 16 luma macroblock (or an 8 × 8 chroma block) with four samples of margin on every
// side, rows of `kStride` bytes.
struct MbArea
{
    static constexpr int32_t kStride = 32;
    std::array<uint8_t, kStride * 24> bytes{};
    uint8_t* mb() { return bytes.data() + 4 * kStride + 4; }
    uint8_t& at(int x, int y) { return mb()[y * kStride + x]; }
};

// ===== deblocking ==============================================================================

// Through the installed table (the portable kernels when the switch forces them).
const KemH264CodecKernelTable& Installed()
{
    KemH264CodecCommonInitializeKernels();
    return KemH264CodecKernels;
}

// All-zero strengths cost no sample access: the samples are a one-byte allocation, so under the
// address sanitizer the tests run with any read or write around it is reported.
TEST(KemH264DeblockKernels, AllStrengthsZeroTouchNoSample)
{
    const KemH264CodecKernelTable& k = Installed();
    const uint8_t alpha[2] = {255, 255}, beta[2] = {18, 18};
    uint8_t tc0[16], bS[16] = {};
    std::memset(tc0, 25, sizeof(tc0));
    std::vector<uint8_t> cell(1, 0x77);
    for (KemH264EdgeFilterFunc f : {k.filterLumaVerticalEdges, k.filterLumaHorizontalEdges, k.filterChromaVerticalEdges,
                                    k.filterChromaHorizontalEdges})
        f(cell.data(), 64, alpha, beta, tc0, bS);
    // An inter 16 × 16 macroblock without coefficients has all-zero inner strengths; with zero
    // strengths on its own edges as well, the luma kernels touch nothing.
    KemH264MbRecord mb{};
    mb.kind = KemH264MbKindInter;
    mb.mbTypeCode = KemH264PMbType16x16;
    mb.vectors[3] = KemH264Mv{40, -40}; // not compared: one motion for the whole macroblock
    for (int direction = 0; direction < 2; ++direction)
    {
        std::memset(bS, 9, sizeof(bS));
        std::memset(bS, 0, 4);
        k.innerEdgeStrengths(&mb, KemH264InnerEdgeBlocks[direction], KemH264InnerEdgePartitions[direction],
                             KemH264InnerEdgeSubBlocks[direction], direction, 1, bS + 4);
        EXPECT_EQ(std::vector<uint8_t>(bS, bS + 16), std::vector<uint8_t>(16, 0)) << "direction " << direction;
        (direction ? k.filterLumaVerticalEdges : k.filterLumaHorizontalEdges)(cell.data(), 64, alpha, beta, tc0, bS);
    }
    EXPECT_EQ(cell[0], 0x77);
}

// A line of eight samples across the macroblock's left edge: p3 … p0 at columns −4 … −1, q0 … q3
// at columns 0 … 3; the other edges of the macroblock carry strength 0.
struct EdgeLineCase
{
    const char* name;
    std::array<uint8_t, 8> line; // p3 p2 p1 p0 q0 q1 q2 q3
    uint8_t bS, alpha, beta, tc0;
    std::array<uint8_t, 8> expected;
};

TEST(KemH264DeblockKernels, LumaEdgeLines)
{
    const EdgeLineCase cases[] = {
        // The strong filter rewrites p0 … p2 and q0 … q2.
        {"bS 4, flat step",
         {100, 100, 100, 100, 110, 110, 110, 110},
         4,
         40,
         10,
         0,
         {100, 101, 103, 104, 106, 108, 109, 110}},
        // |p0 − q0| not below (α >> 2) + 2: the 3-tap form for p0 and q0 only.
        {"bS 4, step too high for the strong filter",
         {100, 100, 100, 100, 112, 112, 112, 112},
         4,
         40,
         10,
         0,
         {100, 100, 100, 103, 109, 112, 112, 112}},
        // tC0 0 with both sides flat: tC = 2, the step of 20 moves by 2 on each side.
        {"bS 1, tC0 0, both sides flat",
         {100, 100, 100, 100, 120, 120, 120, 120},
         1,
         40,
         10,
         0,
         {100, 100, 100, 102, 118, 120, 120, 120}},
        // Sides not flat: tC = tC0, p1 and q1 untouched.
        {"bS 2, rough sides",
         {100, 140, 100, 100, 120, 120, 90, 120},
         2,
         40,
         10,
         1,
         {100, 140, 100, 101, 119, 120, 90, 120}},
        // |p0 − q0| not below α: no filtering.
        {"step above alpha",
         {100, 100, 100, 100, 140, 140, 140, 140},
         3,
         40,
         10,
         5,
         {100, 100, 100, 100, 140, 140, 140, 140}},
        // Clipping at 0 and 255.
        {"extremes", {0, 0, 0, 0, 3, 255, 255, 255}, 4, 255, 18, 25, {0, 0, 0, 0, 3, 255, 255, 255}},
    };
    for (const EdgeLineCase& tc : cases)
    {
        SCOPED_TRACE(tc.name);
        MbArea area;
        for (int y = 0; y < 16; ++y)
            for (int x = -4; x < 4; ++x)
                area.at(x, y) = tc.line[size_t(x + 4)];
        const uint8_t alpha[2] = {tc.alpha, tc.alpha}, beta[2] = {tc.beta, tc.beta};
        uint8_t tc0[16], bS[16] = {};
        std::memset(tc0, tc.tc0, sizeof(tc0));
        std::memset(bS, tc.bS, 4);
        Installed().filterLumaVerticalEdges(area.mb(), MbArea::kStride, alpha, beta, tc0, bS);
        for (int y = 0; y < 16; ++y)
            for (int x = -4; x < 4; ++x)
                EXPECT_EQ(area.at(x, y), tc.expected[size_t(x + 4)]) << "row " << y << " column " << x;
        // The same line across the top edge.
        MbArea top;
        for (int x = 0; x < 16; ++x)
            for (int y = -4; y < 4; ++y)
                top.at(x, y) = tc.line[size_t(y + 4)];
        Installed().filterLumaHorizontalEdges(top.mb(), MbArea::kStride, alpha, beta, tc0, bS);
        for (int x = 0; x < 16; ++x)
            for (int y = -4; y < 4; ++y)
                EXPECT_EQ(top.at(x, y), tc.expected[size_t(y + 4)]) << "column " << x << " row " << y;
    }
}

TEST(KemH264DeblockKernels, ChromaEdgeOneUsesTheStrengthsOfLumaEdgeTwoAndTheSecondFourTc0)
{
    MbArea area;
    for (int y = 0; y < 8; ++y)
        for (int x = -4; x < 8; ++x)
            area.at(x, y) = x < 4 ? 100 : 120;
    const uint8_t alpha[2] = {0, 40}, beta[2] = {0, 10}; // edge 0 never passes
    uint8_t tc0[8] = {9, 9, 9, 9, 0, 1, 2, 3};
    uint8_t bS[16] = {};
    bS[8] = 1; // rows 0, 1
    bS[9] = 1; // rows 2, 3
    bS[10] = 0;
    bS[11] = 2;                        // rows 6, 7
    bS[4] = bS[5] = bS[6] = bS[7] = 4; // luma edge 1: no chroma edge
    Installed().filterChromaVerticalEdges(area.mb(), MbArea::kStride, alpha, beta, tc0, bS);
    // Δ = (4 × 20 + 0 + 4) >> 3 = 10, clipped to tC0 + 1.
    const int expectedMove[8] = {1, 1, 2, 2, 0, 0, 4, 4};
    for (int y = 0; y < 8; ++y)
    {
        EXPECT_EQ(area.at(3, y), 100 + expectedMove[y]) << y;
        EXPECT_EQ(area.at(4, y), 120 - expectedMove[y]) << y;
        EXPECT_EQ(area.at(2, y), 100) << "only p0 and q0 change";
        EXPECT_EQ(area.at(5, y), 120);
        EXPECT_EQ(area.at(-1, y), 100) << "edge 0 untouched";
    }
}

TEST(KemH264DeblockKernels, NonZeroBlocksSeeEveryPositionOfEveryBlock)
{
    KemH264CodecCommonInitializeKernels();
    for (int block = 0; block < 16; ++block)
        for (int position : {0, 5, 15})
            for (int16_t value : {int16_t(1), int16_t(-1), int16_t(-32768), int16_t(300), int16_t(-300)})
            {
                std::vector<int16_t> coefficients(20 * 16, 0);
                const int x = 4 * (block % 4) + position % 4, y = 4 * (block / 4) + position / 4;
                coefficients[size_t(y * 20 + x)] = value;
                uint8_t flags[16];
                std::memset(flags, 7, sizeof(flags));
                KemH264NonZeroBlocks4x4C(coefficients.data(), 20, flags);
                for (int k = 0; k < 16; ++k)
                    EXPECT_EQ(flags[k], k == block ? 1 : 0) << "block " << block << " position " << position;
                // The installed form: any non-zero byte marks a non-zero block.
                std::memset(flags, 7, sizeof(flags));
                KemH264CodecKernels.nonZeroBlocks4x4(coefficients.data(), 20, flags);
                for (int k = 0; k < 16; ++k)
                    EXPECT_EQ(flags[k] != 0, k == block) << "block " << block << " position " << position;
            }
}

// Inner edge strengths of a macroblock, in the order of the output (edge 1 segments 0 … 3, edge
// 2, edge 3).
struct StrengthCase
{
    const char* name;
    uint16_t kind;
    uint8_t mbTypeCode;
    int32_t strengthMode;
    std::vector<int> nonZeroBlocks; // 8 × 8-quadrant order
    std::array<uint8_t, 12> vertical, horizontal;
};

TEST(KemH264DeblockKernels, InnerEdgeStrengths)
{
    const std::array<uint8_t, 12> zeros{}, threes = {3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3};
    // Block (row 1, column 2) is block 6.
    const std::array<uint8_t, 12> around6Vertical = {0, 0, 0, 0, 0, 2, 0, 0, 0, 2, 0, 0};
    const std::array<uint8_t, 12> around6Horizontal = {0, 0, 2, 0, 0, 0, 2, 0, 0, 0, 0, 0};
    const std::array<uint8_t, 12> around6VerticalHalf = {0, 0, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0};
    const std::array<uint8_t, 12> around6HorizontalHalf = {0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0};
    const StrengthCase cases[] = {
        {"16x16 inter without coefficients", KemH264MbKindInter, 0, 0, {}, zeros, zeros},
        {"skip", KemH264MbKindSkip, 9, 1, {}, zeros, zeros},
        {"intra 4x4", KemH264MbKindIntra4x4, 0, 1, {}, threes, threes},
        {"intra 16x16", KemH264MbKindIntra16x16, 1, 0, {6}, threes, threes},
        {"I_BL, strength mode clear", KemH264MbKindIntraBaseLayer, 0, 0, {6}, threes, threes},
        {"I_BL, strength mode set", KemH264MbKindIntraBaseLayer, 0, 1, {6}, around6VerticalHalf, around6HorizontalHalf},
        // Residual prediction: the up-sampled residual of block (row 1, column 2) is part of the
        // record's non-zero flags for deblocking.
        {"inter with predicted residual in block 6", KemH264MbKindInter, 0, 0, {6}, around6Vertical, around6Horizontal},
        {"base mode inter with residual in block 6",
         KemH264MbKindInterBaseMode,
         0,
         1,
         {6},
         around6Vertical,
         around6Horizontal},
    };
    for (const StrengthCase& tc : cases)
    {
        SCOPED_TRACE(tc.name);
        KemH264MbRecord mb{};
        mb.kind = tc.kind;
        mb.mbTypeCode = tc.mbTypeCode;
        for (int b : tc.nonZeroBlocks)
            mb.deblockNonZero[b] = 1;
        uint8_t out[12];
        Installed().innerEdgeStrengths(&mb, KemH264InnerEdgeBlocks[1], KemH264InnerEdgePartitions[1],
                                       KemH264InnerEdgeSubBlocks[1], 1, tc.strengthMode, out);
        EXPECT_EQ(0, std::memcmp(out, tc.vertical.data(), 12)) << "vertical";
        Installed().innerEdgeStrengths(&mb, KemH264InnerEdgeBlocks[0], KemH264InnerEdgePartitions[0],
                                       KemH264InnerEdgeSubBlocks[0], 0, tc.strengthMode, out);
        EXPECT_EQ(0, std::memcmp(out, tc.horizontal.data(), 12)) << "horizontal";
    }
}

TEST(KemH264DeblockKernels, InnerEdgeStrengthsFromMotion)
{
    // Inter macroblocks without coefficients split in two: 8 × 16 (left and right halves) seen
    // across the vertical inner edge 2, 16 × 8 (top and bottom) across the horizontal one. Only
    // the edge between the partitions compares two motions.
    struct MotionCase
    {
        KemH264Mv first, second;
        uint8_t firstRef, secondRef;
        uint8_t expected;
    };
    const MotionCase cases[] = {
        {{0, 0}, {3, -3}, 0, 0, 0},         {{0, 0}, {4, 0}, 0, 0, 1}, {{0, 0}, {0, -4}, 0, 0, 1},
        {{5, 5}, {5, 5}, 0, 1, 1},          {{5, 5}, {5, 5}, 1, 1, 0}, {{-2048, 0}, {2047, 0}, 0, 0, 1},
        {{-32768, 0}, {32767, 0}, 0, 0, 1},
    };
    for (int direction = 0; direction < 2; ++direction)
        for (const MotionCase& tc : cases)
        {
            SCOPED_TRACE(testing::Message()
                         << "direction " << direction << " second (" << tc.second.x << "," << tc.second.y << ") refs "
                         << int(tc.firstRef) << "," << int(tc.secondRef));
            KemH264MbRecord mb{};
            mb.kind = KemH264MbKindInter;
            mb.mbTypeCode = direction ? KemH264PMbType8x16 : KemH264PMbType16x8;
            for (int q = 0; q < 4; ++q)
            {
                const bool second = direction ? q % 2 != 0 : q / 2 != 0;
                mb.refIdx[q] = second ? tc.secondRef : tc.firstRef;
                for (int k = 0; k < 4; ++k)
                    mb.vectors[4 * q + k] = second ? tc.second : tc.first;
            }
            uint8_t out[12];
            Installed().innerEdgeStrengths(&mb, KemH264InnerEdgeBlocks[direction],
                                           KemH264InnerEdgePartitions[direction], KemH264InnerEdgeSubBlocks[direction],
                                           direction, 0, out);
            for (int k = 0; k < 12; ++k)
                EXPECT_EQ(out[k], k / 4 == 1 ? tc.expected : 0) << "output " << k;
            // With the same motion in a 16 × 16 macroblock nothing is compared at all.
            mb.mbTypeCode = KemH264PMbType16x16;
            Installed().innerEdgeStrengths(&mb, KemH264InnerEdgeBlocks[direction],
                                           KemH264InnerEdgePartitions[direction], KemH264InnerEdgeSubBlocks[direction],
                                           direction, 0, out);
            for (int k = 0; k < 12; ++k)
                EXPECT_EQ(out[k], 0) << "output " << k;
        }
}

// A macroblock edge of strengths 3, 3, 3, 3 takes each segment's own tC0: a step of 20 between
// rough sides moves p0 and q0 by tC0 (clipped Δ), segment by segment; 4, 4, 4, 4 on the same
// samples uses the strong filter's 3-tap form on every line.
TEST(KemH264DeblockKernels, LumaMacroblockEdgeTakesEachSegmentsTc0)
{
    const KemH264CodecKernelTable& k = Installed();
    const std::array<uint8_t, 8> line = {100, 140, 100, 100, 120, 120, 90, 120}; // p3 … q3
    const uint8_t alpha[2] = {40, 0}, beta[2] = {10, 0};
    const uint8_t tc0[16] = {0, 1, 2, 5};
    for (int vertical = 0; vertical < 2; ++vertical)
        for (uint8_t strength : {uint8_t(3), uint8_t(4)})
        {
            SCOPED_TRACE(testing::Message() << (vertical ? "vertical" : "horizontal") << " bS " << int(strength));
            MbArea area;
            const auto at = [&](int across, int along) -> uint8_t&
            { return vertical ? area.at(across, along) : area.at(along, across); };
            for (int along = 0; along < 16; ++along)
                for (int across = -4; across < 4; ++across)
                    at(across, along) = line[size_t(across + 4)];
            uint8_t bS[16] = {};
            std::memset(bS, strength, 4);
            (vertical ? k.filterLumaVerticalEdges : k.filterLumaHorizontalEdges)(area.mb(), MbArea::kStride, alpha,
                                                                                 beta, tc0, bS);
            for (int along = 0; along < 16; ++along)
            {
                // Δ = (4 × 20 + (100 − 120) + 4) >> 3 = 8; tC = tC0 as neither side is flat.
                const int move = strength == 3 ? std::min(8, int(tc0[along / 4])) : 0;
                // The 3-tap forms: (2 × 100 + 100 + 120 + 2) >> 2 = 105, (2 × 120 + 120 + 100 + 2) >> 2 = 115.
                EXPECT_EQ(at(-1, along), strength == 3 ? 100 + move : 105) << along;
                EXPECT_EQ(at(0, along), strength == 3 ? 120 - move : 115) << along;
                EXPECT_EQ(at(-2, along), 100);
                EXPECT_EQ(at(1, along), 120);
            }
        }
}

// ===== transforms and quantisation ===========================================================

TEST(KemH264TransformKernels, QuantiserResultWords)
{
    // Through the table the start-up installs (portable when the switch forces it).
    KemH264CodecCommonInitializeKernels();
    const KemH264CodecKernelTable& k = KemH264CodecKernels;
    int16_t block[16] = {}, levels[16];
    uint32_t result = 99;
    k.quantize4x4(block, 4, levels, 4, 20, 1, &result);
    EXPECT_EQ(result, 0u);
    block[0] = 500;
    k.quantize4x4(block, 4, levels, 4, 20, 1, &result);
    EXPECT_EQ(result, 0x81u);
    block[0] = 0;
    block[15] = -500;
    k.quantize4x4(block, 4, levels, 4, 20, 1, &result);
    EXPECT_EQ(result, 1u);
    // qP 0, intra: (1 × 13107 + 10922) >> 15 = 0, (2 × 13107 + 10922) >> 15 = 1.
    block[15] = 0;
    block[0] = 1;
    k.quantize4x4(block, 4, levels, 4, 0, 1, &result);
    EXPECT_EQ(levels[0], 0);
    EXPECT_EQ(result, 0u);
    block[0] = 2;
    k.quantize4x4(block, 4, levels, 4, 0, 1, &result);
    EXPECT_EQ(levels[0], 1);
    block[0] = -2;
    k.quantize4x4(block, 4, levels, 4, 0, 1, &result);
    EXPECT_EQ(levels[0], -1) << "rounding is symmetric";
    // Every position of an 8 × 8 block non-zero: the count 64 needs the low seven bits.
    int16_t big[64], out[64];
    for (int16_t& v : big)
        v = 30000;
    k.quantize8x8(big, 8, out, 8, 0, 0, &result);
    EXPECT_EQ(result & KemH264QuantCountMask, 64u);
    EXPECT_EQ(result & KemH264QuantFirstNonZero, KemH264QuantFirstNonZero);
    EXPECT_EQ(result, 0xC0u);
}

// Every coefficient value through every quantiser at every QP and intra flag, against the
// formulas: a rounding offset or shift that is off decides single values only.
TEST(KemH264TransformKernels, QuantisersMatchTheirFormulasForEveryCoefficientValue)
{
    // Through the table the start-up installs (portable when the switch forces it).
    KemH264CodecCommonInitializeKernels();
    const KemH264CodecKernelTable& k = KemH264CodecKernels;
    std::vector<int16_t> values(65536);
    for (int v = -32768; v < 32768; ++v)
        values[size_t(v + 32768)] = int16_t(v);
    std::vector<int16_t> a(64), b(64);
    uint32_t ra = 0, rb = 0;
    int mismatches = 0;
    for (int32_t qP = 0; qP < 52 && mismatches < 5; ++qP)
        for (int32_t intra = 0; intra < 2; ++intra)
        {
            for (size_t i = 0; i < values.size(); i += 16)
            {
                k.quantize4x4(&values[i], 4, a.data(), 4, qP, intra, &ra);
                TQuantize4x4(&values[i], 4, b.data(), 4, qP, intra, &rb);
                mismatches += std::memcmp(a.data(), b.data(), 32) != 0 || ra != rb;
                k.quantizeChromaDc2x2(&values[i], a.data(), qP, intra, &ra);
                TQuantizeChromaDc(&values[i], b.data(), qP, intra, &rb);
                mismatches += std::memcmp(a.data(), b.data(), 8) != 0 || ra != rb;
                if (intra)
                {
                    k.quantizeLumaDc4x4(&values[i], 4, a.data(), 4, qP, &ra);
                    TQuantizeLumaDc(&values[i], 4, b.data(), 4, qP, &rb);
                    mismatches += std::memcmp(a.data(), b.data(), 32) != 0 || ra != rb;
                }
            }
            for (size_t i = 0; i < values.size(); i += 64)
            {
                k.quantize8x8(&values[i], 8, a.data(), 8, qP, intra, &ra);
                TQuantize8x8(&values[i], 8, b.data(), 8, qP, intra, &rb);
                mismatches += std::memcmp(a.data(), b.data(), 128) != 0 || ra != rb;
            }
            EXPECT_EQ(mismatches, 0) << "qP " << qP << " intra " << intra;
        }
}

TEST(KemH264TransformKernels, TransformQuantizeFlags)
{
    // Through the table the start-up installs (portable when the switch forces it).
    KemH264CodecCommonInitializeKernels();
    const KemH264CodecKernelTable& k = KemH264CodecKernels;
    // Luma: a residual only in block 5 (quadrant 1) sets bit 1 alone.
    std::vector<int16_t> luma(256, 0);
    uint8_t coded = 0xFF;
    k.transformQuantizeLuma16x16(luma.data(), 10, 1, &coded);
    EXPECT_EQ(coded, 0);
    luma[64 + 4 + 8] = 100; // quadrant 1, block 1 of it, row 1
    k.transformQuantizeLuma16x16(luma.data(), 10, 1, &coded);
    EXPECT_EQ(coded, 0x02);
    // Chroma: constant blocks leave only DC levels; the stale flags become 0.
    std::vector<int16_t> chroma(128, 0);
    for (int k = 0; k < 16; ++k)
    {
        chroma[size_t(k)] = 50;            // U block 0
        chroma[size_t(64 + 32 + k)] = -50; // V block 2
    }
    uint8_t uAc = 2, vAc = 2;
    k.transformQuantizeChroma(chroma.data(), 10, 0, &uAc, &vAc);
    EXPECT_NE(chroma[0], 0);
    EXPECT_NE(chroma[64 + 32], 0);
    EXPECT_EQ(uAc, 0);
    EXPECT_EQ(vAc, 0);
    // An AC level in one V block sets vAc to 2 only.
    std::fill(chroma.begin(), chroma.end(), int16_t(0));
    chroma[64 + 48 + 1] = 80;
    k.transformQuantizeChroma(chroma.data(), 10, 0, &uAc, &vAc);
    EXPECT_EQ(uAc, 0);
    EXPECT_EQ(vAc, 2);
}

TEST(KemH264TransformKernels, DropSmallChromaDc)
{
    // Through the table the start-up installs (portable when the switch forces it).
    KemH264CodecCommonInitializeKernels();
    const KemH264CodecKernelTable& k = KemH264CodecKernels;
    struct Case
    {
        std::array<int16_t, 8> in;
        uint8_t flagIn;
        std::array<int16_t, 8> out;
        uint8_t flagOut;
    };
    const Case cases[] = {
        {{1, 0, 0, 0, 0, -1, 1, 0}, 1, {0, 0, 0, 0, 0, -1, 1, 0}, 1}, // U cleared, V kept
        {{1, 0, 0, 0, 0, 0, 0, 0}, 1, {0, 0, 0, 0, 0, 0, 0, 0}, 0},   // both cleared
        {{1, 1, 0, 0, 0, 0, 0, 0}, 1, {1, 1, 0, 0, 0, 0, 0, 0}, 1},   // U kept, V cleared
        {{0, 0, -1, 0, 0, 0, 0, 1}, 2, {0, 0, 0, 0, 0, 0, 0, 0}, 0},  // −1 counts as 1
        {{2, 0, 0, 0, 0, 0, 0, 0}, 1, {2, 0, 0, 0, 0, 0, 0, 0}, 1},
        // Magnitudes whose 16-bit forms wrap: |−32768| and a sum of 4 × 32767 are still large.
        {{-32768, 0, 0, 0, 0, 1, 0, 0}, 1, {-32768, 0, 0, 0, 0, 0, 0, 0}, 1},
        {{0, 0, 0, 0, 32767, 32767, -32767, 32767}, 1, {0, 0, 0, 0, 32767, 32767, -32767, 32767}, 1},
    };
    for (const Case& tc : cases)
    {
        std::array<int16_t, 8> levels = tc.in;
        uint8_t flag = tc.flagIn;
        k.dropSmallChromaDc(levels.data(), &flag);
        EXPECT_EQ(levels, tc.out);
        EXPECT_EQ(flag, tc.flagOut);
    }
}

TEST(KemH264TransformKernels, DequantisationFactors)
{
    // Through the table the start-up installs (portable when the switch forces it).
    KemH264CodecCommonInitializeKernels();
    const KemH264CodecKernelTable& k = KemH264CodecKernels;
    int16_t ones[64], out[64];
    for (int16_t& v : ones)
        v = 1;
    k.dequantize4x4(ones, 4, out, 4, 0);
    EXPECT_EQ(std::vector<int16_t>(out, out + 8), (std::vector<int16_t>{10, 13, 10, 13, 13, 16, 13, 16}));
    k.dequantize4x4(ones, 4, out, 4, 51);
    EXPECT_EQ(std::vector<int16_t>(out, out + 8),
              (std::vector<int16_t>{3584, 4608, 3584, 4608, 4608, 5888, 4608, 5888}));
    k.dequantize8x8(ones, 8, out, 8, 0);
    // QP 0: (1 × (20, 19, 25, 19 …) + 2) >> 2.
    EXPECT_EQ(std::vector<int16_t>(out, out + 4), (std::vector<int16_t>{5, 5, 6, 5}));
    k.dequantize8x8(ones, 8, out, 8, 51);
    EXPECT_EQ(out[0], 1792); // (7168 + 2) >> 2
    EXPECT_EQ(std::vector<int16_t>(out + 16, out + 24),
              (std::vector<int16_t>{2240, 2112, 2880, 2112, 2240, 2112, 2880, 2112})); // row 2: 8960 … / 4
    // The factor 2^(QP / 6): six QPs up doubles every value.
    int16_t levels[64], at12[64], at18[64];
    for (int k = 0; k < 64; ++k)
        levels[k] = int16_t(k - 32);
    k.dequantize8x8(levels, 8, at12, 8, 12);
    k.dequantize8x8(levels, 8, at18, 8, 18);
    for (int k = 0; k < 64; ++k)
        EXPECT_EQ(at18[k], 2 * at12[k]) << k;
    // In place.
    std::memcpy(out, levels, sizeof(levels));
    k.dequantize8x8(out, 8, out, 8, 18);
    EXPECT_EQ(0, std::memcmp(out, at18, sizeof(out)));
}

TEST(KemH264TransformKernels, InverseTransformsOfADcCoefficient)
{
    KemH264CodecCommonInitializeKernels();
    for (int16_t d : {int16_t(64), int16_t(-64), int16_t(1000), int16_t(-1000), int16_t(31)})
    {
        int16_t block[64] = {}, out[64];
        block[0] = d;
        KemH264CodecKernels.inverseTransform8x8(block, 8, out, 8);
        for (int k = 0; k < 64; ++k)
            EXPECT_EQ(out[k], (d + 32) >> 6) << d;
        KemH264InvTransform4x4(block, 8, out, 4);
        for (int k = 0; k < 16; ++k)
            EXPECT_EQ(out[k], (d + 32) >> 6) << d;
    }
}

TEST(KemH264TransformKernels, InverseTransform4x4FormsMatchTheStandard)
{
    uint32_t seed = 12345;
    const auto next = [&]() { return seed = seed * 1103515245u + 12345u; };
    for (int iteration = 0; iteration < 2000; ++iteration)
    {
        int16_t c[16], transposed[16], a[16], b[16], t[16];
        for (int k = 0; k < 16; ++k)
        {
            const uint32_t r = next() >> 8;
            c[k] = int16_t(iteration % 4 == 0 ? ((r & 1) ? 32767 : -32768) : int32_t(r % 8192) - 4096);
        }
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 4; ++j)
                transposed[j * 4 + i] = c[i * 4 + j];
        KemH264InvTransform4x4(c, 4, a, 4);
        TInverse4x4(c, 4, b, 4);
        ASSERT_EQ(0, std::memcmp(a, b, sizeof(a))) << iteration;
        // Columns first on the transposed block gives the transposed residual.
        KemH264InvTransform4x4ColumnsFirst(transposed, 4, t, 4);
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 4; ++j)
                ASSERT_EQ(t[j * 4 + i], a[i * 4 + j]) << iteration;
    }
}

// ===== interpolation and prediction ============================================================

TEST(KemH264InterpolationKernels, ChromaAtFractionZeroCopies)
{
    uint8_t src[10 * 10], dst[8 * 8];
    for (int k = 0; k < 100; ++k)
        src[k] = uint8_t(k * 29 + 3);
    for (int w : {2, 4, 8})
    {
        KemH264InterpolateChromaC(src, 10, dst, 8, 0, 0, w, w);
        for (int y = 0; y < w; ++y)
            for (int x = 0; x < w; ++x)
                EXPECT_EQ(dst[y * 8 + x], src[y * 10 + x]);
    }
}

// The installed form's routines per width (16 goes to the portable kernel) against the general
// formula, at the fractions where the weights degenerate and at (7, 7).
TEST(KemH264InterpolationKernels, ChromaFractionsAtEveryWidth)
{
    KemH264CodecCommonInitializeKernels();
    uint8_t src[20 * 20];
    for (int k = 0; k < 20 * 20; ++k)
        src[k] = uint8_t(k % 3 == 0 ? 255 : k * 37 + 11);
    struct Fraction
    {
        int x, y;
    };
    for (const Fraction f : {Fraction{0, 0}, Fraction{3, 0}, Fraction{0, 5}, Fraction{7, 7}})
        for (int w : {2, 4, 8, 16})
        {
            uint8_t got[16 * 16], want[16 * 16];
            std::memset(got, 0xA5, sizeof(got));
            std::memset(want, 0xA5, sizeof(want));
            KemH264CodecKernels.interpolateChroma(src, 20, got, 16, f.x, f.y, w, w / 2 + 1);
            TInterpolateChroma(src, 20, want, 16, f.x, f.y, w, w / 2 + 1);
            EXPECT_EQ(0, std::memcmp(got, want, sizeof(got))) << "w " << w << " frac " << f.x << "," << f.y;
        }
}

TEST(KemH264InterpolationKernels, LumaAtFractionZeroCopiesAndTheCentreClampTakesEffect)
{
    uint8_t src[24 * 24], dst[16 * 16], expected[16 * 16];
    for (int k = 0; k < 24 * 24; ++k)
        src[k] = uint8_t(k * 13);
    KemH264InterpolateLumaC(src + 2 * 24 + 2, 24, dst, 16, 0, 0, 16, 16);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
            EXPECT_EQ(dst[y * 16 + x], src[(y + 2) * 24 + x + 2]);
    // 255 in the rows weighted 1 and 20, 0 in the rows weighted −5: j saturates to 255.
    for (int y = 0; y < 24; ++y)
        for (int x = 0; x < 24; ++x)
        {
            const int r = (y - 2) % 6; // rows −2 … 3 around each output row 0 of the block
            src[y * 24 + x] = (r == 1 || r == 4) ? 0 : 255;
        }
    KemH264InterpolateLumaC(src + 4 * 24 + 4, 24, dst, 16, 2, 2, 1, 1);
    TInterpolateLuma(src + 4 * 24 + 4, 24, expected, 16, 2, 2, 1, 1);
    EXPECT_EQ(dst[0], expected[0]);
    EXPECT_EQ(dst[0], 255);
    // The installed form at every routine width (1 goes to the portable kernel).
    KemH264CodecCommonInitializeKernels();
    for (int w : {1, 4, 8, 16})
    {
        std::memset(dst, 0, sizeof(dst));
        KemH264CodecKernels.interpolateLuma(src + 4 * 24 + 4, 24, dst, 16, 2, 2, w, 1);
        for (int x = 0; x < w; ++x)
            EXPECT_EQ(dst[x], 255) << "w " << w << " x " << x;
    }
    // The half-sample planes' centre values as well (one row of 8: columns 2 to 4 meaningful).
    uint8_t h[24], v[24], c[24];
    int16_t rows[2 * 24 + 8];
    KemH264CodecKernels.halfSamplePlanes(src + 4 * 24 + 4, h, v, c, 24, 8, 1, rows + 2);
    for (int x = 2; x <= 4; ++x)
        EXPECT_EQ(c[x], 255) << "x " << x;
}

TEST(KemH264InterpolationKernels, WeightedPrediction)
{
    struct Case
    {
        uint16_t logWD;
        int16_t w, o;
        uint8_t in, out;
    };
    const Case cases[] = {
        {0, 1, 0, 77, 77},      {0, 1, 0, 255, 255},     {5, 32, 0, 77, 77},     {5, 32, 0, 0, 0},
        {0, -128, 127, 0, 127}, {0, -128, 127, 1, 0},    {0, -128, 127, 255, 0}, {1, 3, -128, 255, 255},
        {7, -1, 0, 255, 0},     {7, 127, 127, 255, 255},
    };
    // Through the table the start-up installs (portable when the switch forces it).
    KemH264CodecCommonInitializeKernels();
    for (const Case& tc : cases)
    {
        KemH264WeightTable weights{};
        weights.lumaLog2Denominator = tc.logWD;
        weights.chromaLog2Denominator = tc.logWD;
        weights.lumaWeight[3] = tc.w;
        weights.lumaOffset[3] = tc.o;
        weights.chromaWeight[3][1] = tc.w;
        weights.chromaOffset[3][1] = tc.o;
        uint8_t luma[8 * 8], cb[4 * 8], cr[4 * 8];
        std::memset(luma, tc.in, sizeof(luma));
        std::memset(cb, tc.in, sizeof(cb));
        std::memset(cr, tc.in, sizeof(cr));
        KemH264CodecKernels.weightLuma8x8(&weights, 3, luma, 8);
        KemH264CodecKernels.weightChroma4x4(&weights, 3, cb, cr, 8);
        EXPECT_EQ(luma[63], tc.out) << "logWD " << tc.logWD << " w " << tc.w << " o " << tc.o << " x " << int(tc.in);
        EXPECT_EQ(cr[3 * 8 + 3], tc.out);
        EXPECT_EQ(cr[3 * 8 + 4], tc.in) << "outside the 4 × 4 block";
        // Cb weight 0, offset 0 of reference 3.
        EXPECT_EQ(cb[0], tc.logWD >= 1 ? 0 : 0);
    }
}

TEST(KemH264InterpolationKernels, HalfSamplePlanesAreExactInEveryColumn)
{
    const int32_t stride = 40, w = 8, h = 1;
    std::vector<uint8_t> src(size_t(stride * 8)), planes[3], expected[3];
    for (size_t k = 0; k < src.size(); ++k)
        src[k] = uint8_t((k * 7919) >> 3);
    for (int p = 0; p < 3; ++p)
    {
        planes[p].assign(size_t(stride * 2), 0);
        expected[p].assign(size_t(stride * 2), 0);
    }
    std::vector<int16_t> rows(size_t(2 * stride + 8));
    const uint8_t* region = src.data() + 3 * stride + 4;
    KemH264HalfSamplePlanesC(region, planes[0].data(), planes[1].data(), planes[2].data(), stride, w, h,
                             rows.data() + 2);
    THalfSamplePlanes(region, expected[0].data(), expected[1].data(), expected[2].data(), stride, w, h, nullptr);
    for (int p = 0; p < 3; ++p)
        EXPECT_EQ(planes[p], expected[p]) << "plane " << p;
}

// The encoder's prediction from the half-sample planes of a bordered reference equals the
// decoder's interpolation at every quarter-sample position, for every partition size.
TEST(KemH264InterpolationKernels, PredictionFromHalfSamplePlanesEqualsInterpolateLuma)
{
    ASSERT_TRUE(KemVideoCommonInitialize());
    KemAlignedAllocator allocator;
    ASSERT_NE(KemAlignedAllocatorConstruct(&allocator, 16, KemAllocatorGetDefault()), nullptr);
    KemH264Picture picture;
    ASSERT_NE(KemH264PictureBufferAlloc(&picture, 64, 48, true, true, &allocator), nullptr);
    uint32_t seed = 99;
    for (uint32_t y = 0; y < picture.height; ++y)
        for (uint32_t x = 0; x < picture.width; ++x)
        {
            seed = seed * 1664525u + 1013904223u;
            const uint32_t r = seed >> 24;
            picture.y[y * picture.lumaStride + x] = uint8_t(r < 40 ? 0 : r > 215 ? 255 : r);
        }
    KemH264PictureExtendBorders(&picture);
    // The planes over the luma area extended by 28 samples on every side, in two bands.
    const int32_t stride = picture.lumaStride;
    std::vector<int16_t> rows(size_t(2 * stride + 8));
    const int32_t top = -28, bottom = int32_t(picture.height) + 28, mid = 24;
    for (const auto& band : {std::make_pair(top, mid), std::make_pair(mid, bottom)})
    {
        const int32_t offset = band.first * stride - 28;
        KemH264CodecKernels.halfSamplePlanes(picture.y + offset, picture.halfSample[0] + offset,
                                             picture.halfSample[1] + offset, picture.halfSample[2] + offset, stride,
                                             int32_t(picture.width) + 56, band.second - band.first, rows.data() + 2);
    }
    int checked = 0;
    for (int partition = 0; partition < 7; ++partition)
        for (int32_t mvy = -40; mvy <= 40; mvy += 5)
            for (int32_t mvx = -36; mvx <= 36; mvx += 3)
                for (int32_t bx : {0, 16, 48})
                {
                    const int32_t by = 16;
                    const int32_t w = KemH264PartitionWidth[partition], h = KemH264PartitionHeight[partition];
                    const int32_t origin = by * stride + bx;
                    const uint8_t* planes[4] = {picture.y + origin, picture.halfSample[0] + origin,
                                                picture.halfSample[1] + origin, picture.halfSample[2] + origin};
                    uint8_t predicted[16 * 16], interpolated[16 * 16];
                    KemH264PredictLumaFromHalfSamplePlanes(planes, stride, KemH264Mv{int16_t(mvx), int16_t(mvy)},
                                                           predicted, 16, partition);
                    const uint8_t* at = picture.y + origin + (mvy >> 2) * stride + (mvx >> 2);
                    if ((mvx & 3) == 0 && (mvy & 3) == 0)
                        TInterpolateLuma(at, stride, interpolated, 16, 0, 0, w, h);
                    else
                        KemH264CodecKernels.interpolateLuma(at, stride, interpolated, 16, mvx & 3, mvy & 3, w, h);
                    for (int32_t y = 0; y < h; ++y)
                        ASSERT_EQ(0, std::memcmp(predicted + 16 * y, interpolated + 16 * y, size_t(w)))
                            << "partition " << partition << " mv (" << mvx << "," << mvy << ") x " << bx << " row "
                            << y;
                    ++checked;
                }
    EXPECT_GT(checked, 7 * 17 * 25 * 3 - 1);
    KemH264PictureBufferFree(&picture);
    KemAlignedAllocatorDestruct(&allocator);
    KemVideoCommonUninitialize();
}

TEST(KemH264InterpolationKernels, AVectorTwentySamplesLeftOfThePictureReadsOnlyTheBorder)
{
    ASSERT_TRUE(KemVideoCommonInitialize());
    KemAlignedAllocator allocator;
    ASSERT_NE(KemAlignedAllocatorConstruct(&allocator, 16, KemAllocatorGetDefault()), nullptr);
    KemH264Picture picture;
    ASSERT_NE(KemH264PictureBufferAlloc(&picture, 32, 32, false, true, &allocator), nullptr);
    for (uint32_t y = 0; y < 32; ++y)
        for (uint32_t x = 0; x < 32; ++x)
            picture.y[y * picture.lumaStride + x] = uint8_t(y * 8 + x * 3);
    KemH264PictureExtendBorders(&picture);
    // A 16 × 16 block at (0, 8) with the vector (−20.75, 0.5): columns −23 … −2 are read.
    uint8_t first[256], second[256];
    const int32_t mvx = -83, mvy = 2;
    const uint8_t* at = picture.y + 8 * picture.lumaStride + (mvx >> 2) + (mvy >> 2) * picture.lumaStride;
    KemH264CodecKernels.interpolateLuma(at, picture.lumaStride, first, 16, mvx & 3, mvy & 3, 16, 16);
    // Changing every sample of the picture itself (not its border) changes nothing.
    for (uint32_t y = 0; y < 32; ++y)
        std::memset(picture.y + y * picture.lumaStride, 0x77, 32);
    KemH264CodecKernels.interpolateLuma(at, picture.lumaStride, second, 16, mvx & 3, mvy & 3, 16, 16);
    EXPECT_EQ(0, std::memcmp(first, second, sizeof(first)));
    // The border repeats column 0, so each row interpolates vertically between rows of it.
    EXPECT_EQ(first[0], uint8_t((8 * 8 + 8 * 9 + 1) / 2));
    KemH264PictureBufferFree(&picture);
    KemAlignedAllocatorDestruct(&allocator);
    KemVideoCommonUninitialize();
}

TEST(KemH264InterpolationKernels, ChromaPredictionSplitsTheVectorIntoIntegerAndEighths)
{
    uint8_t plane[32 * 32], dst[4 * 4], expected[4 * 4];
    for (int k = 0; k < 32 * 32; ++k)
        plane[k] = uint8_t(k * 11 + (k >> 5));
    const uint8_t* centre = plane + 16 * 32 + 16;
    for (int32_t mvx : {-13, -8, -1, 0, 5, 17})
        for (int32_t mvy : {-9, 0, 3, 8})
        {
            KemH264PredictChromaBlock(centre, 32, dst, 4, mvx, mvy, 4, 4);
            // −13 = −2 × 8 + 3: two samples left, three eighths right.
            const int32_t ix = mvx >= 0 ? mvx / 8 : -((-mvx + 7) / 8), iy = mvy >= 0 ? mvy / 8 : -((-mvy + 7) / 8);
            TInterpolateChroma(centre + iy * 32 + ix, 32, expected, 4, mvx - 8 * ix, mvy - 8 * iy, 4, 4);
            EXPECT_EQ(0, std::memcmp(dst, expected, sizeof(dst))) << mvx << "," << mvy;
        }
}

// ===== up-sampling ============================================================================

TEST(KemH264UpsampleKernels, ResidualCases)
{
    KemH264CodecCommonInitializeKernels(); // the installed forms
    for (int16_t v : {int16_t(-255), int16_t(0), int16_t(255), int16_t(-32768), int16_t(32767)})
    {
        int16_t in4[16], in8[64], out8[64], out16[256];
        std::fill(in4, in4 + 16, v);
        std::fill(in8, in8 + 64, v);
        KemH264CodecKernels.upsampleResidual8(in4, 4, out8, 8);
        KemH264CodecKernels.upsampleResidual16(in8, 8, out16, 16);
        for (int16_t o : out8)
            EXPECT_EQ(o, v);
        for (int16_t o : out16)
            EXPECT_EQ(o, v);
    }
    int16_t ramp[16], out[64];
    for (int k = 0; k < 16; ++k)
        ramp[k] = int16_t(4 * (k % 4));
    KemH264CodecKernels.upsampleResidual8(ramp, 4, out, 8);
    for (int row = 0; row < 8; ++row)
        EXPECT_EQ(std::vector<int16_t>(out + 8 * row, out + 8 * row + 8),
                  (std::vector<int16_t>{0, 1, 3, 5, 7, 9, 11, 12}));
    int16_t single[16] = {16};
    KemH264CodecKernels.upsampleResidual8(single, 4, out, 8);
    EXPECT_EQ(std::vector<int16_t>(out, out + 8), (std::vector<int16_t>{16, 12, 4, 0, 0, 0, 0, 0}));
    EXPECT_EQ(std::vector<int16_t>(out + 8, out + 16), (std::vector<int16_t>{12, 9, 3, 0, 0, 0, 0, 0}));
    for (int row = 3; row < 8; ++row)
        for (int col = 0; col < 8; ++col)
            EXPECT_EQ(out[row * 8 + col], 0) << "never beyond row 2";
}

TEST(KemH264UpsampleKernels, MotionVectors)
{
    KemH264CodecCommonInitializeKernels(); // the installed forms
    const KemH264Mv in[4] = {{-3, 5}, {-2048, 2047}, {0, 0}, {16383, -16384}};
    KemH264Mv out[16];
    KemH264CodecKernels.upscaleMotionVectors(out, in);
    const KemH264Mv expected[4] = {{-6, 10}, {-4096, 4094}, {0, 0}, {32766, -32768}};
    for (int k = 0; k < 16; ++k)
    {
        EXPECT_EQ(out[k].x, expected[k / 4].x) << k;
        EXPECT_EQ(out[k].y, expected[k / 4].y) << k;
    }
}

TEST(KemH264UpsampleKernels, IntraCases)
{
    KemH264CodecCommonInitializeKernels(); // the installed forms
    uint8_t luma[16 * 12], u[8 * 6], v[8 * 6];
    KemH264IntraUpsample out;
    std::memset(luma, 200, sizeof(luma));
    std::memset(u, 200, sizeof(u));
    std::memset(v, 200, sizeof(v));
    KemH264CodecKernels.upsampleIntraDyadic(&out, luma, u, v);
    for (uint8_t s : out.luma)
        EXPECT_EQ(s, 200);
    for (uint8_t s : out.u)
        EXPECT_EQ(s, 200);
    // A single 255 at lower position (3, 3): the negative lobes of the filter are clipped to 0.
    std::memset(luma, 0, sizeof(luma));
    luma[(3 + 2) * 16 + 3 + 2] = 255;
    KemH264CodecKernels.upsampleIntraDyadic(&out, luma, u, v);
    KemH264IntraUpsample expected;
    TUpsampleIntra(&expected, luma, u, v);
    EXPECT_EQ(0, std::memcmp(out.luma, expected.luma, sizeof(out.luma)));
    EXPECT_EQ(out.luma[6 * 16 + 6], (28 * 28 * 255 + 512) >> 10);
    EXPECT_EQ(out.luma[6 * 16 + 2], 0) << "−1 × 28 × 255 clipped";
    // Chroma checkerboard of 0 and 255: bilinear weights stay within the sample range.
    for (int k = 0; k < 48; ++k)
        u[k] = v[k] = ((k % 8) + (k / 8)) % 2 ? 255 : 0;
    KemH264CodecKernels.upsampleIntraDyadic(&out, luma, u, v);
    TUpsampleIntra(&expected, luma, u, v);
    EXPECT_EQ(0, std::memcmp(out.u, expected.u, sizeof(out.u)));
    EXPECT_EQ(0, std::memcmp(out.v, expected.v, sizeof(out.v)));
}
} // namespace
