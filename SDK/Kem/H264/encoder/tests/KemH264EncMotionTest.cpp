// The search context around the motion-search kernels: candidates, start points, windows,
// partition searches, the skip cost and the pre-analysis refinement.
#include <gtest/gtest.h>

#include "H264/encoder/KemH264EncMotion.h"
#include "H264/encoder/tests/KemH264MotionTestPictures.h"

namespace
{

KemH264EncLayerSettings Settings(uint32_t method, uint32_t range, uint32_t accuracy)
{
    KemH264EncLayerSettings s{};
    s.meMethod = method;
    s.searchRangeX = range;
    s.searchRangeY = range;
    s.meAccuracy = accuracy;
    return s;
}

TEST(KemH264EncMotion, CandidatesSkipZeroPredictorAndDuplicates)
{
    KemH264MotionTestPictures pictures;
    KemH264MotionSearchContext context;
    const KemH264EncLayerSettings settings = Settings(KemH264MeMethodFull, 16, 2);
    KemH264MotionSearchSetUp(&context, &settings);
    EXPECT_EQ(context.averageRange, 16);
    EXPECT_TRUE(context.halfSampleRefine && context.quarterSampleRefine);

    const KemH264Mv predictor{6, -5};
    struct Case
    {
        KemH264Mv add;
        uint32_t count;
        KemH264Mv last;
    };
    const Case cases[] = {
        {{0, 0}, 0, {0, 0}},           // the zero vector
        {{6, -5}, 0, {0, 0}},          // the predictor
        {{9, 4}, 1, {2, 1}},           // to full samples
        {{10, 5}, 1, {2, 1}},          // the same full-sample vector again
        {{-7, 0}, 2, {-2, 0}},         // arithmetic shift
        {{4000, -4000}, 3, {16, -32}}, // clamped into the column's and row's limits first
    };
    for (const Case& c : cases)
    {
        KemH264MotionSearchAddCandidate(&context, &pictures.limits, predictor, c.add, 3, 1);
        ASSERT_EQ(context.candidateCount, c.count) << c.add.x << "," << c.add.y;
        if (c.count > 0)
        {
            EXPECT_EQ(context.candidates[c.count - 1].x, c.last.x);
            EXPECT_EQ(context.candidates[c.count - 1].y, c.last.y);
        }
    }
    // No refinement at all with a zero range.
    const KemH264EncLayerSettings still = Settings(KemH264MeMethodDiamond, 0, 2);
    KemH264MotionSearchSetUp(&context, &still);
    EXPECT_FALSE(context.halfSampleRefine || context.quarterSampleRefine);
}

TEST(KemH264EncMotion, TruncatedStartPointTriesSmallNegativePredictor)
{
    // The best position is one sample up: reached from predictor (2, −2) only by the truncated
    // variant, which takes it as (0, −1).
    KemH264MotionTestPictures pictures(0, -1);
    KemH264MotionSearchContext context;
    const KemH264EncLayerSettings settings = Settings(KemH264MeMethodFull, 8, 0);
    KemH264MotionSearchSetUp(&context, &settings);
    KemH264MotionSearchSetSource(&context, &pictures.source, &pictures.records[5], 0, 0);
    KemH264MotionSearchSetReference(&context, &pictures.reference, &pictures.records[5], 0, 0);
    const KemH264Mv predictor{2, -2};
    KemH264Mv start{};
    KemH264MotionSearchStartPoint(&context, &pictures.limits, 1, 1, predictor, &start, KemH264Partition16x16, 4);
    EXPECT_EQ(start.x, 0);
    EXPECT_EQ(start.y, 0);
    const uint32_t cost = KemH264MotionSearchStartPointTruncated(&context, &pictures.limits, 1, 1, predictor, &start,
                                                                 KemH264Partition16x16, 4);
    EXPECT_EQ(start.x, 0);
    EXPECT_EQ(start.y, -1);
    EXPECT_EQ(cost, 4 * (KemH264MvdBits(2) + KemH264MvdBits(-2 & 3)));

    // A predictor far beyond ±1535 quarter samples (wide pictures) is costed by its code length.
    EXPECT_EQ(KemH264MvdBits(1535), 23u);
    EXPECT_EQ(KemH264MvdBits(-1535), 23u);
    EXPECT_EQ(KemH264MvCost(4, 0, -4000), 4 * (1 + 25u)); // se(v) of −4000: codeNum 8000, 25 bits
}

TEST(KemH264EncMotion, FullSearchWindowStopsAtPictureLimits)
{
    KemH264MotionTestPictures pictures;
    KemH264MotionSearchContext context;
    const KemH264EncLayerSettings full = Settings(KemH264MeMethodFull, 24, 0);
    KemH264MotionSearchSetUp(&context, &full);
    struct Case
    {
        uint32_t column, ox, w;
        KemH264Mv start;
        int32_t minX, maxX;
    };
    // Column 3 of a 64-sample picture with a reach of 16: a block must end by 32 samples past the
    // macroblock's first sample and may start 64 before it.
    const Case cases[] = {
        {3, 0, 16, {0, 0}, -24, 16}, {3, 8, 8, {0, 0}, -24, 16},   {3, 0, 16, {5, 0}, -24, 11},
        {0, 0, 16, {0, 0}, -16, 24}, {0, 0, 16, {-4, 0}, -12, 24},
    };
    for (const Case& c : cases)
    {
        int32_t window[4];
        KemH264MotionSearchWindow(&context, &pictures.limits, c.column, 0, c.ox, 0, c.w, 16, c.start, window);
        EXPECT_EQ(window[0], c.minX) << c.column << " " << c.ox << " " << c.start.x;
        EXPECT_EQ(window[1], c.maxX) << c.column << " " << c.ox << " " << c.start.x;
    }
    const KemH264EncLayerSettings diamond = Settings(KemH264MeMethodDiamond, 24, 0);
    KemH264MotionSearchSetUp(&context, &diamond);
    int32_t window[4];
    KemH264MotionSearchWindow(&context, &pictures.limits, 3, 0, 0, 0, 16, 16, KemH264Mv{5, 0}, window);
    EXPECT_EQ(window[1], 24);
}

TEST(KemH264EncMotion, PartitionSearchFindsDisplacement)
{
    KemH264MotionTestPictures pictures(3, 2);
    for (uint32_t method : {uint32_t(KemH264MeMethodFull), uint32_t(KemH264MeMethodDiamond)})
    {
        KemH264MotionSearchContext context;
        const KemH264EncLayerSettings settings = Settings(method, 8, 0);
        KemH264MotionSearchSetUp(&context, &settings);
        KemH264MotionSearchClearCandidates(&context);
        // A candidate near the answer lets the diamond start close to it.
        KemH264MotionSearchAddCandidate(&context, &pictures.limits, KemH264Mv{0, 0}, KemH264Mv{8, 8}, 1, 1);
        const uint32_t cost =
            KemH264MotionSearchPartition(&context, &pictures.limits, &pictures.source, &pictures.reference,
                                         &pictures.records[5], 1, 1, KemH264Partition16x16, 0, KemH264Mv{0, 0}, 4);
        EXPECT_EQ(context.vectors[KemH264Partition16x16][0].x, 12) << method;
        EXPECT_EQ(context.vectors[KemH264Partition16x16][0].y, 8) << method;
        EXPECT_EQ(cost, KemH264MvCost(4, 12, 8)) << method;
        EXPECT_EQ(context.costs[KemH264Partition16x16][0], cost);

        // Block 3 of the 8 × 8 partition searches its own quarter of the macroblock.
        KemH264MotionSearchPartition(&context, &pictures.limits, &pictures.source, &pictures.reference,
                                     &pictures.records[5], 1, 1, KemH264Partition8x8, 3, KemH264Mv{12, 8}, 4);
        EXPECT_EQ(context.vectors[KemH264Partition8x8][3].x, 12);
        EXPECT_EQ(context.vectors[KemH264Partition8x8][3].y, 8);
    }
}

TEST(KemH264EncMotion, SkipCostAndAnalysisRefinement)
{
    KemH264MotionTestPictures still;
    uint32_t chroma = 99;
    EXPECT_EQ(KemH264SkipCost(&still.limits, 1, 1, &still.source, &still.reference, &still.records[5], KemH264Mv{0, 0},
                              true, &chroma),
              0u);
    EXPECT_EQ(chroma, 0u);
    EXPECT_GT(KemH264SkipCost(&still.limits, 1, 1, &still.source, &still.reference, &still.records[5], KemH264Mv{6, 2},
                              true, &chroma),
              0u);
    EXPECT_GT(chroma, 0u);
    KemH264SkipCost(&still.limits, 1, 1, &still.source, &still.reference, &still.records[5], KemH264Mv{6, 2}, false,
                    &chroma);
    EXPECT_EQ(chroma, 0u);

    // Moved by (3, 2): the skip prediction at (12, 8) is the source.
    KemH264MotionTestPictures moved(3, 2);
    EXPECT_EQ(KemH264SkipCost(&moved.limits, 1, 1, &moved.source, &moved.reference, &moved.records[5], KemH264Mv{12, 8},
                              false, &chroma),
              0u);

    // A predicted vector of (12, 8) finds SAD 0; (2, 1) lies inside 0 … 3 and is
    // not tried; a fully static macroblock is left alone.
    KemH264MotionSearchContext context;
    const KemH264EncLayerSettings settings = Settings(KemH264MeMethodFull, 8, 0);
    KemH264MotionSearchSetUp(&context, &settings);
    KemH264MbAnalysis analysis[16] = {};
    KemH264Mv predicted[16] = {};
    KemH264Mv refined[16] = {};
    for (uint32_t i = 4; i < 8; ++i)
    {
        analysis[i].zeroSad = 1000;
        predicted[i] = KemH264Mv{12, 8};
    }
    predicted[5] = KemH264Mv{2, 1};
    analysis[6].staticBits = KemH264AnalysisStaticAll;
    analysis[6].bestSad = 77;
    const uint64_t sum = KemH264MotionAnalysisRefine(&context, &moved.limits, &moved.source, &moved.reference,
                                                     moved.records, analysis, predicted, refined, 4, 4, 7);
    EXPECT_EQ(analysis[4].bestSad, 0u);
    ASSERT_EQ(analysis[4].bestVector, &refined[4]);
    EXPECT_EQ(refined[4].x, 3);
    EXPECT_EQ(refined[4].y, 2);
    EXPECT_EQ(analysis[5].bestSad, 1000u);
    EXPECT_EQ(analysis[5].bestVector, nullptr);
    EXPECT_EQ(analysis[6].bestSad, 77u);
    EXPECT_EQ(sum, 1000u + analysis[7].bestSad);
}

} // namespace
