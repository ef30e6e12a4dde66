// Residual up-sampling, level rescaling and the encoder's subtraction of lower coefficients.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "H264/common/KemH264CodecKernels.h"
#include "H264/common/KemH264MbRecord.h"
#include "H264/common/KemH264Picture.h"
#include "H264/common/KemH264SliceContext.h"
#include "H264/common/KemH264SvcResidualPred.h"
#include "H264/common/KemH264TransformKernels.h"
#include "H264/common/KemH264UpsampleKernels.h"

namespace
{

// The 16-bit planes of a layer of w × h macroblocks with its records.
struct Layer
{
    // The initialiser list sizes the planes and records from w and h, and members are initialised
    // in declaration order, so these two must stay declared ahead of the vectors.
    uint32_t w, h;
    // Counted in samples and equal to the plane width. Rows are packed without padding, so the
    // sample at (x, y) has index y * stride + x.
    int32_t lumaStride, chromaStride;
    std::vector<int16_t> y, u, v;
    std::vector<KemH264MbRecord> records;
    // Points into y, u and v. A copied Layer would still refer to the source's planes, and
    // resizing a vector would leave the pointers dangling.
    KemH264Picture picture;

    Layer(uint32_t widthInMbs, uint32_t heightInMbs)
        : w(widthInMbs), h(heightInMbs), lumaStride(int32_t(16 * widthInMbs)), chromaStride(int32_t(8 * widthInMbs)),
          y(size_t(256) * w * h), u(size_t(64) * w * h), v(size_t(64) * w * h), records(size_t(w) * h)
    {
        std::memset(&picture, 0, sizeof(picture));
        picture.wideY[0] = y.data();
        picture.wideU = u.data();
        picture.wideV = v.data();
        picture.lumaStride = lumaStride;
        picture.chromaStride = chromaStride;
        picture.isWide = 1;
        // Zeroed records have no coded block pattern and no residual prediction flag, so a
        // macroblock has no residual until a test gives it one. The planes start at zero too.
        std::memset(records.data(), 0, records.size() * sizeof(KemH264MbRecord));
        for (uint32_t i = 0; i < w * h; ++i)
        {
            records[i].kind = KemH264MbKindInter;
            records[i].qp = 26;
            records[i].qpChroma = 26;
            // Offsets are in samples from the plane start. Record 3 of a 2 × 2 layer is at column
            // 1, row 1: luma 16 + 16 * 32 = 528, chroma 8 + 8 * 16 = 136.
            records[i].reconLumaOffset = int32_t(16 * (i % w)) + int32_t(16 * (i / w)) * lumaStride;
            records[i].reconChromaOffset = int32_t(8 * (i % w)) + int32_t(8 * (i / w)) * chromaStride;
        }
    }
    void Fill(uint32_t seed)
    {
        std::mt19937 rng(seed);
        for (auto* plane : {&y, &u, &v})
        {
            for (int16_t& s : *plane)
            {
                // Gives values from -20 to 20. The remainder is made signed before the
                // subtraction, since an unsigned result below zero would wrap. One generator runs
                // through all three planes, and the same seed repeats the same content.
                s = int16_t(int32_t(rng() % 41) - 20);
            }
        }
    }
    // The result borrows the records, the picture and below, so this Layer and the lower info must
    // outlive it.
    KemH264SvcLowerLayerInfo Info(const KemH264SvcLowerLayerInfo* below = nullptr)
    {
        return KemH264SvcLowerLayerInfo{records.data(), w, h, &picture, below};
    }
};

std::unique_ptr<KemH264SliceContext> ContextAt(uint32_t column, uint32_t row)
{
    auto context = std::make_unique<KemH264SliceContext>();
    context->mbColumn = column;
    context->mbRow = row;
    // The same kernel the decoder tests call for their expected blocks, so the results can be
    // compared byte for byte.
    context->inverseTransform4x4 = KemH264InvTransform4x4;
    return context;
}

// Checks the scalar rescale first, then the two block forms built on the same rule. In the widest
// case 11 * 1000 * 2^17 >> 12 is 352000, whose low 16 bits are 24320.
TEST(KemH264SvcResidualPred, RescalesLevelsBetweenQps)
{
    struct Case
    {
        int16_t v;
        int32_t qpCurrent, qpLower;
        int16_t want;
    };
    // Six QP steps double or halve a level: 5 from QP 26 to 20 gives 10, from 20 to 26 gives 2.
    // Halves round down, so -3 becomes -2, not -1. One step scales by about 1.12, taking -7 to -8.
    const Case cases[] = {
        {5, 26, 26, 5}, {-17, 0, 0, -17}, {5, 20, 26, 10}, {5, 26, 20, 2}, {-3, 26, 20, -2}, {-7, 26, 27, -8},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(KemH264SvcRescaleLevel(c.v, c.qpCurrent, c.qpLower), c.want)
            << c.v << " " << c.qpCurrent << " " << c.qpLower;
    }
    // The widest QP gap scales by 11 << 17 before the shift: computed wide, kept to 16 bits.
    EXPECT_EQ(KemH264SvcRescaleLevel(1000, 0, 51), int16_t(uint16_t((int64_t(11) * 1000 * (1 << 17)) >> 12)));

    // The DC and coefficient forms apply the luma QPs to luma and the chroma QPs to chroma.
    Layer lower(1, 1);
    lower.Fill(1);
    auto context = ContextAt(0, 0);
    // The current QPs come first, then the lower ones, luma before chroma. Luma goes from 26 to 20
    // and doubles, while chroma stays at 30 and is copied unchanged, so swapped QPs would show.
    KemH264SvcPredictDcLevels(context.get(), lower.y.data(), lower.u.data(), lower.v.data(), lower.lumaStride,
                              lower.chromaStride, 20, 30, 26, 30);
    EXPECT_EQ(context->lumaDc[0], 2 * lower.y[0]);
    EXPECT_EQ(context->lumaDc[3], 2 * lower.y[4 * lower.lumaStride + 4]); // block 3 sits at (4, 4)
    EXPECT_EQ(context->lumaDc[4], 2 * lower.y[8]);                        // block 4 opens quadrant 1
    EXPECT_EQ(context->chromaDc[1][2], lower.v[4 * lower.chromaStride]);

    // Luma starts at 1 rather than 0 to show that the rescaled level is added to what is there and
    // doesn't replace it.
    std::vector<int16_t> luma(256, 1), cu(64, 0), cv(64, 0);
    KemH264SvcPredictCoefficientLevels(luma.data(), cu.data(), cv.data(), 16, 8, lower.y.data(), lower.u.data(),
                                       lower.v.data(), lower.lumaStride, lower.chromaStride, 26, 26, 32, 20);
    // A step of 37 moves through different rows and columns. Both luma planes have stride 16, so
    // one index serves both.
    for (int32_t i = 0; i < 256; i += 37)
    {
        EXPECT_EQ(luma[size_t(i)], 1 + 2 * lower.y[size_t(i)]) << i;
    }
    EXPECT_EQ(cu[9], KemH264SvcRescaleLevel(lower.u[size_t(lower.chromaStride + 1)], 26, 20));
}

TEST(KemH264SvcResidualPred, SubtractsWeightedLowerCoefficients)
{
    // The planes are zero apart from the coefficients written below, so every other position must
    // come through the subtraction unchanged.
    Layer lower(2, 1);
    auto context = ContextAt(1, 0);
    // Macroblock 1 has nonzero plane offsets, so reading from the start of the plane would miss
    // the coefficients.
    context->currentMb = 1;
    // Block 5 (quadrant 1, second block) sits at (12, 0) of macroblock 1.
    int16_t* block5 = lower.y.data() + lower.records[1].reconLumaOffset + 12;
    block5[0] = 4;                         // weight 16: (64 + 32) >> 6 = 1
    block5[lower.lumaStride + 1] = 4;      // weight 25: (100 + 32) >> 6 = 2
    block5[lower.lumaStride * 3 + 2] = -4; // weight 16, negative: (−64 + 32) >> 6 = −1
    int16_t* uBlock3 = lower.u.data() + lower.records[1].reconChromaOffset + 4 * lower.chromaStride + 4;
    uBlock3[0] = 3;  // chroma DC: (3 + 1) >> 1 = 2
    uBlock3[1] = 10; // chroma AC, weight 20: (200 + 32) >> 6 = 3
    // A uniform start makes each expected value 10 minus the weighted one: 10 - 1 = 9, 10 - 2 = 8
    // and 10 - (-1) = 11. Index 5 is row 1, column 1 and index 14 is row 3, column 2.
    for (auto& b : context->lumaCoefficients)
    {
        for (int16_t& c : b)
        {
            c = 10;
        }
    }
    context->chromaCoefficients[0][3][0] = 7;
    context->chromaCoefficients[0][3][1] = 7;
    // The DC is kept apart from the AC coefficients and has its own rounding: 9 - 2 = 7, while the
    // AC beside it becomes 7 - 3 = 4.
    context->chromaDc[0][3] = 9;
    KemH264SvcSubtractLowerCoefficients(&lower.picture, lower.records.data(), context.get());
    EXPECT_EQ(context->lumaCoefficients[5][0], 9);
    EXPECT_EQ(context->lumaCoefficients[5][5], 8);
    EXPECT_EQ(context->lumaCoefficients[5][14], 11);
    EXPECT_EQ(context->lumaCoefficients[4][0], 10);
    EXPECT_EQ(context->chromaDc[0][3], 7);
    EXPECT_EQ(context->chromaCoefficients[0][3][1], 4);
    EXPECT_EQ(context->chromaCoefficients[0][3][0], 7); // the DC lives in chromaDc
}

// The reference: the lower quadrant's blocks up-sampled one by one.
void ExpectUpsampledQuadrant(const Layer& lower, uint32_t lowerMb, uint32_t qx, uint32_t qy,
                             const KemH264SliceContext& context)
{
    const KemH264MbRecord& l = lower.records[lowerMb];
    // Packed 16 × 16 like the context's buffer. The 8 × 8 lower quadrant holds four 4 × 4 blocks,
    // each growing to 8 × 8.
    int16_t want[256];
    for (uint32_t b = 0; b < 4; ++b)
    {
        // With qx = 1, qy = 0 and b = 3, the source is row 4, column 12 of the lower macroblock
        // and the target is index 8 * 16 + 8 = 136.
        KemH264UpsampleResidual8C(lower.y.data() + l.reconLumaOffset + (8 * qy + 4 * (b / 2)) * lower.lumaStride +
                                      8 * qx + 4 * (b % 2),
                                  lower.lumaStride, want + 8 * (b / 2) * 16 + 8 * (b % 2), 16);
    }
    EXPECT_EQ(0, std::memcmp(want, context.residualPrediction, sizeof(want)));
    // A chroma quadrant is a single 4 × 4 block, so one call fills the whole 8 × 8 prediction.
    int16_t wantU[64];
    KemH264UpsampleResidual8C(lower.u.data() + l.reconChromaOffset + 4 * qy * lower.chromaStride + 4 * qx,
                              lower.chromaStride, wantU, 8);
    EXPECT_EQ(0, std::memcmp(wantU, context.chromaResidualPrediction[0], sizeof(wantU)));
}

TEST(KemH264SvcResidualPred, EncoderUsesOnlyLowerMacroblocksWithResidual)
{
    struct Case
    {
        uint16_t kind;
        uint8_t cbp;
        uint8_t residualPrediction;
        bool available;
    };
    // The skip kind wins over a nonzero pattern. Pattern 0x21 has only luma bit 0 set, yet
    // quadrant 1 is available, so the test is per macroblock, not per quadrant. The flag alone is
    // enough too, as the lower macroblock may have predicted its residual.
    const Case cases[] = {
        {KemH264MbKindSkip, 0x0F, 1, false}, // a P_Skip never gives residual prediction
        {KemH264MbKindInter, 0, 0, false},
        {KemH264MbKindInter, 0x21, 0, true},
        {KemH264MbKindInter, 0, 1, true},
    };
    for (const Case& c : cases)
    {
        Layer lower(2, 2);
        lower.Fill(5);
        lower.records[3].kind = c.kind;
        lower.records[3].codedBlockPattern = c.cbp;
        lower.records[3].residualPredictionFlag = c.residualPrediction;
        const KemH264SvcLowerLayerInfo info = lower.Info();
        // Halving the position gives lower column 1, row 1, which is index 3 in a layer two wide;
        // the remainders give the quadrant.
        auto context = ContextAt(3, 2); // quadrant (1, 0) of lower macroblock 3
        EXPECT_EQ(KemH264SvcResidualAvailable(&info, context.get()), c.available) << c.kind << " " << int(c.cbp);
        if (c.available)
        {
            // The encoder's lower planes are taken as spatial residual already, so they are
            // compared without dequantisation or a transform.
            ExpectUpsampledQuadrant(lower, 3, 1, 0, *context);
        }
    }
}

TEST(KemH264SvcResidualPred, DecoderBringsLowerQuadrantIntoSpatialDomainOnce)
{
    Layer lower(1, 1);
    lower.Fill(9);
    lower.records[0].codedBlockPattern = 0x2F;
    // Copied before the call, because the decoder path overwrites the lower planes in place.
    const std::vector<int16_t> levels = lower.y;
    const std::vector<int16_t> chromaLevels = lower.u;
    const KemH264SvcLowerLayerInfo info = lower.Info();

    auto context = ContextAt(0, 1); // quadrant (0, 1)
    ASSERT_TRUE(KemH264SvcPredictResidualMb(&info, context.get(), false, false, false));
    // Block at (0, 8) of the lower plane: dequantised at QP 26, inverse-transformed.
    int16_t block[16];
    for (int32_t r = 0; r < 4; ++r)
    {
        // Eight bytes are one row of four 16-bit levels.
        std::memcpy(block + 4 * r, levels.data() + (8 + r) * lower.lumaStride, 8);
    }
    KemH264Dequantize4x4C(block, 4, block, 4, 26);
    int16_t want[16];
    KemH264InvTransform4x4(block, 4, want, 4);
    for (int32_t r = 0; r < 4; ++r)
    {
        EXPECT_EQ(0, std::memcmp(want + 4 * r, lower.y.data() + (8 + r) * lower.lumaStride, 8)) << r;
    }
    // The chroma DC is not dequantised here.
    int16_t cblock[16];
    for (int32_t r = 0; r < 4; ++r)
    {
        std::memcpy(cblock + 4 * r, chromaLevels.data() + (4 + r) * lower.chromaStride, 8);
    }
    // Saved across the dequantisation, which scales all sixteen positions including the first.
    const int16_t dc = cblock[0];
    KemH264Dequantize4x4C(cblock, 4, cblock, 4, 26);
    cblock[0] = dc;
    KemH264InvTransform4x4(cblock, 4, want, 4);
    EXPECT_EQ(0, std::memcmp(want, lower.u.data() + 4 * lower.chromaStride, 8));
    // Other quadrants keep their levels; the prediction is the up-sampled spatial quadrant.
    EXPECT_EQ(0, std::memcmp(levels.data(), lower.y.data(), 16));
    // Reads the lower planes after the call, so the expected prediction is built from the
    // transformed samples, not the levels.
    ExpectUpsampledQuadrant(lower, 0, 0, 1, *context);

    // Nothing to predict from intra, skipped, or residual-free lower macroblocks.
    for (uint16_t kind : {uint16_t(KemH264MbKindIntra16x16), uint16_t(KemH264MbKindSkip)})
    {
        // The pattern is still 0x2F here, so the refusal comes from the kind alone.
        lower.records[0].kind = kind;
        EXPECT_FALSE(KemH264SvcPredictResidualMb(&info, context.get(), false, false, false));
    }
    lower.records[0].kind = KemH264MbKindInter;
    lower.records[0].codedBlockPattern = 0;
    EXPECT_FALSE(KemH264SvcPredictResidualMb(&info, context.get(), false, true, false));
}

TEST(KemH264SvcResidualPred, TwoLevelsAddTheLowestResidualOncePerQuadrant)
{
    // LL (1 × 1) under L (2 × 2) under the enhancement layer (4 × 4). L's macroblock 0 has no
    // coefficients of its own but predicts from LL; each of the four enhancement macroblocks over
    // it receives LL's residual, and LL's levels stay as they were.
    Layer lowest(1, 1);
    lowest.Fill(2);
    // Marks luma quadrant 0, the part of LL that lies under L's macroblock 0.
    lowest.records[0].codedBlockPattern = 0x01;
    const std::vector<int16_t> lowestLevels = lowest.y;
    // Left unfilled, so whatever its planes hold at the end came from LL.
    Layer lower(2, 2);
    lower.records[0].residualPredictionFlag = 1;
    const KemH264SvcLowerLayerInfo below = lowest.Info();
    const KemH264SvcLowerLayerInfo info = lower.Info(&below);

    // upperOnly turns the second level off.
    auto context = ContextAt(0, 0);
    // With the second level off, L's macroblock 0 has a flag but no coefficients, and there is
    // nothing to predict.
    EXPECT_FALSE(KemH264SvcPredictResidualMb(&info, context.get(), false, true, true));

    for (uint32_t q = 0; q < 4; ++q)
    {
        // Each call gets a fresh context but shares L's planes. A residual added again by a later
        // call would build up there and fail the final comparison.
        auto c = ContextAt(q % 2, q / 2);
        ASSERT_TRUE(KemH264SvcPredictResidualMb(&info, c.get(), false, true, false)) << q;
        ExpectUpsampledQuadrant(lower, 0, q % 2, q / 2, *c);
    }
    EXPECT_EQ(lowestLevels, lowest.y);
    // L's whole macroblock now holds LL's top-left quadrant up-sampled, exactly once.
    int16_t block[16];
    int16_t spatial[64];
    for (uint32_t b = 0; b < 4; ++b)
    {
        for (int32_t r = 0; r < 4; ++r)
        {
            // Rebuilds the expected samples from the saved levels. Block 3 starts at row 4, column
            // 4 of LL, and the result lands at the same place in the 8 × 8 spatial buffer.
            std::memcpy(block + 4 * r, lowestLevels.data() + (4 * (b / 2) + r) * lowest.lumaStride + 4 * (b % 2), 8);
        }
        KemH264Dequantize4x4C(block, 4, block, 4, 26);
        int16_t out[16];
        KemH264InvTransform4x4(block, 4, out, 4);
        for (int32_t r = 0; r < 4; ++r)
        {
            std::memcpy(spatial + (4 * (b / 2) + r) * 8 + 4 * (b % 2), out + 4 * r, 8);
        }
    }
    int16_t up[256];
    for (uint32_t b = 0; b < 4; ++b)
    {
        KemH264UpsampleResidual8C(spatial + 4 * (b / 2) * 8 + 4 * (b % 2), 8, up + 8 * (b / 2) * 16 + 8 * (b % 2), 16);
    }
    // Compared row by row because L's stride is 32 samples while the expected block is packed at
    // 16; 32 bytes are one row of 16 samples.
    for (int32_t r = 0; r < 16; ++r)
    {
        EXPECT_EQ(0, std::memcmp(up + 16 * r, lower.y.data() + r * lower.lumaStride, 32)) << r;
    }
}

} // namespace
