// The inter decision of a macroblock: thresholds, static and early-skip tests, merges, and the
// decision over real pictures.
#include <gtest/gtest.h>

#include <random>

#include "H264/encoder/KemH264EncInterDecision.h"
#include "H264/common/KemH264MvPrediction.h"
#include "H264/common/KemH264MvPred.h"
#include "H264/encoder/tests/KemH264MotionTestPictures.h"

namespace
{

TEST(KemH264EncInterDecision, StaticMacroblocks)
{
    const uint32_t lambda = 5;
    const KemH264Mv pred{4, 0};
    const KemH264Mv pred1{0, -8};
    struct Case
    {
        uint8_t staticBits;
        uint8_t secondRef;
        uint32_t sad;
        bool forbidden;
        KemH264Mv skip;
        bool continueSwitch;
        KemH264StaticOutcome outcome;
        uint32_t cost;
    };
    const Case cases[] = {
        {7, 0, 0, false, {0, 0}, false, KemH264StaticSkip, 0},
        {7, 0, 116, false, {0, 0}, false, KemH264StaticZero16x16, 116 + KemH264MvCost(lambda, 4, 0)},
        {7, 0, 115, false, {0, 0}, false, KemH264StaticSkip, 0},
        {7, 0, 0, true, {0, 0}, false, KemH264StaticZero16x16, KemH264MvCost(lambda, 4, 0)},
        {7, 0, 0, false, {1, 0}, false, KemH264StaticZero16x16, KemH264MvCost(lambda, 4, 0)},
        {7, 0, 200, false, {0, 0}, true, KemH264StaticZeroContinue, 200 + KemH264MvCost(lambda, 4, 0)},
        {3, 1, 50, false, {0, 0}, false, KemH264StaticSecondRef, 50 + KemH264MvCost(lambda, 0, -8)},
        {3, 0, 0, false, {0, 0}, false, KemH264StaticNone, 0},
    };
    for (const Case& c : cases)
    {
        KemH264MbAnalysis a{};
        a.staticBits = c.staticBits;
        a.zeroMotionSecondRef = c.secondRef;
        a.zeroSad = c.sad;
        uint32_t cost = 12345;
        EXPECT_EQ(KemH264EvaluateStaticMb(&a, 26, lambda, c.forbidden, c.skip, pred, pred1, c.continueSwitch, &cost),
                  c.outcome)
            << c.sad;
        EXPECT_EQ(cost, c.cost) << c.sad;
    }
}

TEST(KemH264EncInterDecision, EarlySkipThresholdsAndTemporalClass)
{
    EXPECT_EQ(KemH264SkipThreshold[0], 1);
    EXPECT_EQ(KemH264SkipThreshold[26], 116);
    EXPECT_EQ(KemH264SkipThreshold[48], 2876);
    EXPECT_EQ(KemH264SkipThreshold[51], 8800);
    struct Case
    {
        uint32_t j, chroma;
        bool forbidden, skip;
    };
    const Case cases[] = {{115, 29, false, true}, {115, 30, false, false}, {116, 0, false, false}, {0, 0, true, false}};
    for (const Case& c : cases)
    {
        EXPECT_EQ(KemH264EarlySkip(c.j, c.chroma, 26, c.forbidden), c.skip) << c.j << " " << c.chroma;
    }

    struct ClassCase
    {
        uint32_t typeWord, mode, cls;
    };
    const ClassCase classes[] = {{0, 4, 0}, {4, 3, 1}, {8, 4, 1}, {2, 3, 2}, {6, 4, 2},
                                 {1, 3, 3}, {7, 4, 3}, {4, 2, 2}, {1, 0, 2}, {0, 1, 0}};
    for (const ClassCase& c : classes)
    {
        EXPECT_EQ(KemH264SetTemporalClass(c.typeWord, c.mode), c.cls) << c.typeWord << " " << c.mode;
    }
}

TEST(KemH264EncInterDecision, MergesEqual8x8Results)
{
    const uint32_t lambda = 4;
    auto base = []
    {
        KemH264InterChoice c{};
        c.mode = KemH264PMbType8x8;
        c.mv16 = KemH264Mv{0, 0};
        c.cost16 = 900;
        c.total8 = 400;
        c.best = 400;
        for (uint32_t k = 0; k < 4; ++k)
        {
            c.cost8[k] = 90;
            c.pred8[k] = KemH264Mv{0, 0};
        }
        return c;
    };
    // Four equal vectors that differ from the 16 × 16 result become a 16 × 16 estimate.
    KemH264InterChoice c = base();
    for (KemH264Mv& v : c.mv8)
        v = KemH264Mv{8, 4};
    KemH264MergeEqual8x8Partitions(&c, lambda);
    const uint32_t bits = KemH264MvdBits(8) + KemH264MvdBits(4);
    EXPECT_EQ(c.mode, KemH264PMbType16x16);
    EXPECT_EQ(c.mv16.x, 8);
    EXPECT_EQ(c.best, 400 - lambda * (3 * bits + 8));
    EXPECT_EQ(c.cost16, c.best);

    // Equal to the 16 × 16 vector already: nothing changes.
    c = base();
    c.mv16 = KemH264Mv{8, 4};
    for (KemH264Mv& v : c.mv8)
        v = KemH264Mv{8, 4};
    KemH264MergeEqual8x8Partitions(&c, lambda);
    EXPECT_EQ(c.mode, KemH264PMbType8x8);
    EXPECT_EQ(c.best, 400u);

    // Top and bottom pairs: 16 × 8 with the partition costs net of the saved vector.
    c = base();
    c.mv8[0] = c.mv8[1] = KemH264Mv{4, 0};
    c.mv8[2] = c.mv8[3] = KemH264Mv{-4, 0};
    KemH264MergeEqual8x8Partitions(&c, lambda);
    const uint32_t b4 = KemH264MvdBits(4) + KemH264MvdBits(0);
    EXPECT_EQ(c.mode, KemH264PMbType16x8);
    EXPECT_EQ(c.best, 400 - lambda * (2 * b4 + 6));
    EXPECT_EQ(c.mvRect[1].x, -4);
    EXPECT_EQ(c.costRect[0], 180 - lambda * b4 - 2 * lambda);

    // Left and right pairs: 8 × 16.
    c = base();
    c.mv8[0] = c.mv8[2] = KemH264Mv{4, 0};
    c.mv8[1] = c.mv8[3] = KemH264Mv{0, 4};
    KemH264MergeEqual8x8Partitions(&c, lambda);
    EXPECT_EQ(c.mode, KemH264PMbType8x16);
    EXPECT_EQ(c.mvRect[1].y, 4);

    // Different references keep the blocks apart.
    c = base();
    for (KemH264Mv& v : c.mv8)
        v = KemH264Mv{8, 4};
    c.ref8[3] = 1;
    c.mv8[2] = KemH264Mv{0, 0};
    KemH264MergeEqual8x8Partitions(&c, lambda);
    EXPECT_EQ(c.mode, KemH264PMbType8x8);
}

struct DecisionRun
{
    KemH264MotionTestPictures pictures;
    KemH264EncLayerSettings settings{};
    KemH264MotionSearchContext context;
    KemH264MvNeighbours neighbours{};
    KemH264MbAnalysis analysis{};
    KemH264InterChoice choice{};
    uint32_t best = 0;

    DecisionRun(int32_t dx, int32_t dy, uint32_t nonSquare) : pictures(dx, dy)
    {
        settings.meMethod = KemH264MeMethodFull;
        settings.searchRangeX = settings.searchRangeY = 8;
        settings.nonSquareMode = nonSquare;
        KemH264MotionSearchSetUp(&context, &settings);
        // Sentinels: a search that runs overwrites its cost slot.
        context.costs[KemH264Partition16x8][0] = 0xFFFFFFFF;
        context.costs[KemH264Partition8x16][0] = 0xFFFFFFFF;
        context.costs[KemH264Partition16x16][0] = 0xFFFFFFFF;
    }
    KemH264MbRecord& Run(uint32_t qp, bool withAnalysis)
    {
        KemH264InterMbInput in{};
        in.settings = &settings;
        in.limits = &pictures.limits;
        in.source = &pictures.source;
        in.references[0] = &pictures.reference;
        in.record = &pictures.records[5];
        in.neighbours = &neighbours;
        in.analysis = withAnalysis ? &analysis : nullptr;
        in.column = 1;
        in.row = 1;
        in.qp = qp;
        in.lambda = 4;
        EXPECT_EQ(KemH264DecideInterMb(&context, &in, &choice, &best), 0u);
        return pictures.records[5];
    }
};

TEST(KemH264EncInterDecision, StaticMacroblockIsSkippedWithoutSearch)
{
    DecisionRun run(0, 0, 1);
    run.analysis.staticBits = KemH264AnalysisStaticAll;
    run.analysis.zeroSad = 0;
    const KemH264MbRecord& r = run.Run(26, true);
    EXPECT_EQ(r.kind, KemH264MbKindSkip);
    EXPECT_EQ(r.mbTypeCode, KemH264PMbTypeSkip);
    EXPECT_EQ(run.context.costs[KemH264Partition16x16][0], 0xFFFFFFFFu);

    DecisionRun coded(0, 0, 1);
    coded.analysis.staticBits = KemH264AnalysisStaticAll;
    coded.analysis.zeroSad = 116;
    const KemH264MbRecord& c = coded.Run(26, true);
    EXPECT_EQ(c.kind, KemH264MbKindInter);
    EXPECT_EQ(c.mbTypeCode, KemH264PMbType16x16);
    EXPECT_EQ(c.vectors[0].x, 0);
    EXPECT_EQ(c.vectors[15].y, 0);
    EXPECT_EQ(coded.best, 116u + 4 * 2);
}

TEST(KemH264EncInterDecision, MovedContentIsCoded16x16)
{
    for (uint32_t nonSquare : {0u, 1u})
    {
        DecisionRun run(3, 2, nonSquare);
        const KemH264MbRecord& r = run.Run(26, false);
        EXPECT_EQ(r.kind, KemH264MbKindInter) << nonSquare;
        EXPECT_EQ(r.mbTypeCode, KemH264PMbType16x16) << nonSquare;
        for (const KemH264Mv& v : r.vectors)
        {
            EXPECT_EQ(v.x, 12);
            EXPECT_EQ(v.y, 8);
        }
        EXPECT_EQ(run.best, 4 + KemH264MvCost(4, 12, 8)) << nonSquare;
        const bool searched = run.context.costs[KemH264Partition16x8][0] != 0xFFFFFFFF ||
                              run.context.costs[KemH264Partition8x16][0] != 0xFFFFFFFF;
        // One motion for the whole macroblock: 16 × 16 beats the 8 × 8 total, which ends the
        // search before any rectangle.
        EXPECT_FALSE(searched) << nonSquare;
    }
}

TEST(KemH264EncInterDecision, NonSquareModeZeroNeverSearchesRectangles)
{
    // Two halves moving apart: the 8 × 8 results beat 16 × 16, which opens the non-square step.
    for (uint32_t nonSquare : {0u, 1u})
    {
        DecisionRun run(0, 0, nonSquare);
        auto& p = run.pictures;
        // Bottom half of macroblock 5 shows the reference moved by (−2, 1).
        for (int32_t y = 8; y < 16; ++y)
            for (int32_t x = 0; x < 16; ++x)
                p.source.y[p.records[5].sourceLumaOffset + y * p.kStride + x] =
                    p.reference.y[p.records[5].reconLumaOffset + (y + 1) * p.kStride + x - 2];
        const KemH264MbRecord& r = run.Run(26, false);
        const bool searched = run.context.costs[KemH264Partition16x8][0] != 0xFFFFFFFF ||
                              run.context.costs[KemH264Partition8x16][0] != 0xFFFFFFFF;
        EXPECT_EQ(searched, nonSquare != 0);
        // Either way the halves end with their own vectors (16 × 8 searched or merged).
        EXPECT_EQ(r.mbTypeCode, KemH264PMbType16x8) << nonSquare;
        EXPECT_EQ(r.vectors[0].x, 0);
        EXPECT_EQ(r.vectors[15].x, -8);
        EXPECT_EQ(r.vectors[15].y, 4);
    }
}

TEST(KemH264EncInterDecision, EarlyExitSkipsBeforeAnySearch)
{
    DecisionRun run(0, 0, 1);
    run.settings.earlyExit = 1;
    const KemH264MbRecord& r = run.Run(26, false);
    EXPECT_EQ(r.kind, KemH264MbKindSkip);
    EXPECT_EQ(run.best, 0u);
    EXPECT_EQ(run.context.costs[KemH264Partition16x16][0], 0xFFFFFFFFu);

    // Without the switch the search runs, and the zero vector found equals the skip vector:
    // 16 × 16 with the skip vector at the skip cost.
    DecisionRun searched(0, 0, 1);
    const KemH264MbRecord& s = searched.Run(26, false);
    EXPECT_NE(searched.context.costs[KemH264Partition16x16][0], 0xFFFFFFFFu);
    EXPECT_EQ(s.mbTypeCode, KemH264PMbType16x16);
    EXPECT_EQ(searched.best, 0u);
}

TEST(KemH264EncInterDecision, BlockWithFourMotionsSplitsInto4x4)
{
    // Block 0 of macroblock 5 shows four different motions, one per 4 × 4 block; the rest is
    // still. Non-square mode 2 also tries the 8 × 4 and 4 × 8 splits, which lose to 4 × 4.
    const int32_t motion[4][2] = {{1, 0}, {-1, 1}, {2, -1}, {0, 2}};
    for (uint32_t nonSquare : {0u, 2u})
    {
        DecisionRun run(0, 0, nonSquare);
        run.settings.search4x4 = 1;
        run.context.costs[KemH264Partition8x4][0] = 0xFFFFFFFF;
        auto& p = run.pictures;
        const int32_t base = p.records[5].sourceLumaOffset;
        for (uint32_t b = 0; b < 4; ++b)
            for (int32_t y = 0; y < 4; ++y)
                for (int32_t x = 0; x < 4; ++x)
                {
                    const int32_t at = base + (4 * int32_t(b / 2) + y) * p.kStride + 4 * int32_t(b % 2) + x;
                    p.source.y[at] = p.reference.y[at + motion[b][1] * p.kStride + motion[b][0]];
                }
        const KemH264MbRecord& r = run.Run(26, false);
        EXPECT_EQ(r.mbTypeCode, KemH264PMbType8x8Ref0) << nonSquare;
        EXPECT_EQ(r.subMbTypes[0], 3) << nonSquare;
        for (uint32_t b = 0; b < 4; ++b)
        {
            EXPECT_EQ(r.vectors[b].x, 4 * motion[b][0]) << nonSquare << " " << b;
            EXPECT_EQ(r.vectors[b].y, 4 * motion[b][1]) << nonSquare << " " << b;
        }
        EXPECT_EQ(r.subMbTypes[3], 0);
        EXPECT_EQ(r.vectors[15].x, 0);
        EXPECT_EQ(run.context.costs[KemH264Partition8x4][0] != 0xFFFFFFFF, nonSquare >= 2);
    }
}

TEST(KemH264EncInterDecision, HierarchicalStartFromPreAnalysis)
{
    // With no diamond steps the integer search stays at its start point, so only a start taken
    // from the pre-analysis reaches the motion; without that rate-control method it is missed.
    for (uint32_t rateControl : {2u, 0u})
    {
        DecisionRun run(3, 2, 0);
        run.settings.meMethod = KemH264MeMethodHme;
        run.settings.rateControlMethod = rateControl;
        KemH264MotionSearchSetUp(&run.context, &run.settings);
        run.context.state.diamondSteps = 0;
        const KemH264Mv found{3, 2};
        run.analysis.zeroSad = 5000;
        run.analysis.bestSad = 0;
        run.analysis.bestVector = &found;
        const KemH264MbRecord& r = run.Run(26, true);
        EXPECT_EQ(r.vectors[0].x, rateControl == 2 ? 12 : 0);
        EXPECT_EQ(r.vectors[0].y, rateControl == 2 ? 8 : 0);
    }
}

TEST(KemH264MvPrediction, MedianDirectionalAndSkipVectors)
{
    KemH264MbRecord left{}, top{}, topRight{}, current{};
    left.kind = top.kind = topRight.kind = KemH264MbKindInter;
    for (uint32_t k = 0; k < 16; ++k)
    {
        left.vectors[k] = KemH264Mv{10, 2};
        top.vectors[k] = KemH264Mv{-4, 6};
        topRight.vectors[k] = KemH264Mv{2, 20};
    }
    KemH264MvNeighbours n{&left, &top, &topRight, nullptr};
    KemH264Mv p = KemH264PredictMv(&current, &n, 0, 0, 4, 0, KemH264MvPredMedian, 0, false);
    EXPECT_EQ(p.x, 2);
    EXPECT_EQ(p.y, 6);
    // Only one neighbour on the same reference: its vector.
    top.refIdx[2] = top.refIdx[3] = 1;
    topRight.refIdx[2] = 1;
    p = KemH264PredictMv(&current, &n, 0, 0, 4, 0, KemH264MvPredMedian, 0, false);
    EXPECT_EQ(p.x, 10);
    top.refIdx[2] = top.refIdx[3] = 0;
    topRight.refIdx[2] = 0;
    // 16 × 8: the upper half takes B, the lower half A.
    p = KemH264PredictMv(&current, &n, 0, 0, 4, 0, KemH264MvPred16x8, 0, false);
    EXPECT_EQ(p.x, -4);
    p = KemH264PredictMv(&current, &n, 0, 2, 4, 0, KemH264MvPred16x8, 1, false);
    EXPECT_EQ(p.x, 10);
    // Neither B nor C: A.
    KemH264MvNeighbours onlyLeft{&left, nullptr, nullptr, nullptr};
    p = KemH264PredictMv(&current, &onlyLeft, 0, 0, 4, 0, KemH264MvPredMedian, 0, false);
    EXPECT_EQ(p.x, 10);
    EXPECT_EQ(p.y, 2);
    // The lower 8 × 4 half of block 0: C (block 2 of the macroblock) is never used, D is.
    current.vectors[KemH264BlockIndex(0, 0)] = KemH264Mv{100, 100};
    current.vectors[KemH264BlockIndex(1, 0)] = KemH264Mv{100, 100};
    current.vectors[KemH264BlockIndex(2, 0)] = KemH264Mv{-50, -50};
    p = KemH264PredictMv(&current, &n, 0, 1, 2, 0, KemH264MvPredMedian, 0, true);
    EXPECT_EQ(p.x, 10); // median(A 10, B 100, D 10)
    // Skip vector: zero without a left neighbour, or with a zero left vector on reference 0.
    EXPECT_EQ(KemH264PredictSkipMv(&current, &n).x, 2);
    KemH264MvNeighbours noLeft{nullptr, &top, &topRight, nullptr};
    EXPECT_EQ(KemH264PredictSkipMv(&current, &noLeft).x, 0);
    for (KemH264Mv& v : left.vectors)
        v = KemH264Mv{0, 0};
    EXPECT_EQ(KemH264PredictSkipMv(&current, &n).y, 0);
}

// The predictors that read the records in place (P_Skip's, the whole macroblock's) give what
// the loaded caches' predictors give, over random neighbourhoods: missing, intra, P_Skip and
// inter neighbours with few references and small vectors, so that matches, zero vectors and
// medians all occur.
TEST(KemH264MvPrediction, InPlacePredictorsMatchTheLoadedCaches)
{
    std::mt19937 random(82);
    auto pick = [&](int32_t n) { return int32_t(random() % uint32_t(n)); };
    KemH264MbRecord records[4], current{};
    const uint16_t kinds[4] = {KemH264MbKindIntra4x4, KemH264MbKindInter, KemH264MbKindSkip,
                               KemH264MbKindInterBaseMode};
    for (int32_t round = 0; round < 20000; ++round)
    {
        const KemH264MbRecord* present[4];
        for (int32_t i = 0; i < 4; ++i)
        {
            KemH264MbRecord& r = records[i];
            r = KemH264MbRecord{};
            r.kind = kinds[pick(4)];
            for (uint8_t& ref : r.refIdx)
                ref = uint8_t(pick(3));
            for (KemH264Mv& v : r.vectors)
                v = KemH264Mv{int16_t(pick(5) - 2), int16_t(pick(5) - 2)};
            present[i] = pick(4) == 0 ? nullptr : &r;
        }
        const KemH264MvNeighbours n{present[0], present[1], present[2], present[3]};
        KemH264MvPredictor loaded;
        KemH264MvPredictorLoad(&loaded, &n);
        const KemH264Mv skip = KemH264MvPredictorSkip(&loaded), skipInPlace = KemH264PredictSkipMv(&current, &n);
        ASSERT_TRUE(skip.x == skipInPlace.x && skip.y == skipInPlace.y) << "round " << round;
        for (int32_t refIdx = 0; refIdx < 3; ++refIdx)
        {
            KemH264Mv whole{0, 0};
            KemH264PredictPartitionMotionVectorOver(&loaded.caches, &current, 0, 3, refIdx, 0, 0, 3, &whole);
            const KemH264Mv fast = KemH264MvPredictorPredict(&loaded, &current, 0, 0, 4, refIdx, KemH264MvPredMedian, 0);
            ASSERT_TRUE(whole.x == fast.x && whole.y == fast.y) << "round " << round << " reference " << refIdx;
        }
    }
}

} // namespace

namespace
{

TEST(KemH264EncInterDecisionPredicted, NeighbourMaskMarksEdgesThatMoveDifferently)
{
    struct Case
    {
        uint32_t side;   // 0 left, 1 right, 2 top, 3 bottom
        uint32_t bx, by; // a block of the facing edge's second half, or the first half
        KemH264Mv v;
        uint8_t mask;
    };
    const Case cases[] = {
        {0, 3, 0, {9, 0}, 0},   // below the threshold
        {0, 3, 0, {10, 0}, 1},  // upper half of the left edge
        {0, 3, 3, {0, -10}, 2}, // lower half
        {1, 0, 1, {5, 5}, 4},   // right neighbour, upper half
        {2, 3, 3, {-6, 4}, 32}, // top neighbour, right half
        {3, 0, 0, {0, 12}, 64}, // bottom neighbour, left half
        {2, 0, 2, {40, 0}, 0},  // not on the shared edge
    };
    for (const Case& c : cases)
    {
        KemH264MbRecord sides[4] = {};
        const KemH264MbRecord* records[4];
        for (uint32_t s = 0; s < 4; ++s)
        {
            sides[s].kind = KemH264MbKindInter;
            records[s] = &sides[s];
        }
        sides[c.side].vectors[KemH264BlockIndex(c.bx, c.by)] = c.v;
        const KemH264MbAnalysis* analyses[4] = {};
        EXPECT_EQ(KemH264NeighbourMotionMask(KemH264Mv{0, 0}, records, analyses), c.mask)
            << c.side << " " << c.bx << "," << c.by;
    }
    // A neighbour that carries a mask passes its facing bits on; an intra one counts for nothing.
    KemH264MbRecord left{}, top{};
    left.kind = KemH264MbKindInter;
    top.kind = KemH264MbKindIntra16x16;
    for (KemH264Mv& v : top.vectors)
        v = KemH264Mv{50, 50};
    KemH264MbAnalysis leftAnalysis{};
    leftAnalysis.neighbourMaskValid = 1;
    leftAnalysis.neighbourMask = 8; // its lower right edge
    const KemH264MbRecord* records[4] = {&left, nullptr, &top, nullptr};
    const KemH264MbAnalysis* analyses[4] = {&leftAnalysis, nullptr, nullptr, nullptr};
    EXPECT_EQ(KemH264NeighbourMotionMask(KemH264Mv{0, 0}, records, analyses), 2);
}

struct PredictedRun
{
    KemH264MotionTestPictures pictures{3, 2};
    KemH264EncLayerSettings settings{};
    KemH264MotionSearchContext context;
    KemH264MvNeighbours neighbours{};
    KemH264PredictedMbInput input{};
    uint32_t best = 0;

    explicit PredictedRun(KemH264Mv inherited)
    {
        settings.meMethod = KemH264MeMethodFull;
        settings.searchRangeX = settings.searchRangeY = 8;
        KemH264MotionSearchSetUp(&context, &settings);
        KemH264MbRecord& r = pictures.records[5];
        r.mbTypeCode = KemH264PMbType16x16;
        r.baseModeFlag = 1;
        std::memset(r.motionPredictionFlags, 1, 4);
        for (KemH264Mv& v : r.vectors)
            v = inherited;
        KemH264InterMbInput& in = input.base;
        in.settings = &settings;
        in.limits = &pictures.limits;
        in.source = &pictures.source;
        in.references[0] = &pictures.reference;
        in.record = &r;
        in.neighbours = &neighbours;
        in.column = 1;
        in.row = 1;
        in.qp = 26;
        in.lambda = 4;
    }
    KemH264MbRecord& Run()
    {
        EXPECT_EQ(KemH264DecideInterMbPredicted(&context, &input, &best), 0u);
        return pictures.records[5];
    }
};

TEST(KemH264EncInterDecisionPredicted, InheritedMotionIsKeptOrRefinedLocally)
{
    // Kept: the cost is the SAD with the quarter bits dropped; the macroblock stays predicted.
    PredictedRun kept(KemH264Mv{13, 9});
    const KemH264MbRecord& r = kept.Run();
    EXPECT_EQ(kept.best, 0u);
    EXPECT_EQ(r.vectors[7].x, 13);
    EXPECT_EQ(r.baseModeFlag, 1);
    EXPECT_EQ(r.motionPredictionFlags[0], 0);
    EXPECT_EQ(r.vectorDiffs[0].x, 13);

    // Refined: a vector one sample off moves to the true motion and leaves base mode.
    PredictedRun refined(KemH264Mv{16, 8});
    refined.settings.meAccuracy = 2;
    KemH264MotionSearchSetUp(&refined.context, &refined.settings);
    refined.input.interLayerPrediction = true;
    refined.input.lowerRefinesSubSamples = true;
    const KemH264MbRecord& m = refined.Run();
    EXPECT_EQ(m.vectors[0].x, 12);
    EXPECT_EQ(m.vectors[15].y, 8);
    EXPECT_EQ(m.baseModeFlag, 0);
}

TEST(KemH264EncInterDecisionPredicted, NeighboursMovingDifferentlyStartA8x8Search)
{
    // Inherited zero motion, the left neighbour moves with the content: the blocks find the
    // motion from its vector, agree, and merge back into 16 × 16.
    PredictedRun run(KemH264Mv{0, 0});
    run.settings.neighbourSearch = 1;
    run.input.pictureAllowsNeighbourSearch = true;
    KemH264MbRecord& left = run.pictures.records[4];
    for (KemH264Mv& v : left.vectors)
        v = KemH264Mv{12, 8};
    run.input.sides[0] = &left;
    KemH264MbAnalysis own{};
    run.input.ownAnalysis = &own;
    const KemH264MbRecord& r = run.Run();
    EXPECT_EQ(own.neighbourMask, 3);
    EXPECT_EQ(r.mbTypeCode, KemH264PMbType16x16);
    for (const KemH264Mv& v : r.vectors)
    {
        EXPECT_EQ(v.x, 12);
        EXPECT_EQ(v.y, 8);
    }
    EXPECT_EQ(r.baseModeFlag, 0);

    // The same with the neighbour search switched off keeps the inherited motion.
    PredictedRun off(KemH264Mv{0, 0});
    off.input.pictureAllowsNeighbourSearch = true;
    off.input.sides[0] = &off.pictures.records[4];
    EXPECT_EQ(off.Run().vectors[0].x, 0);
    EXPECT_EQ(off.pictures.records[5].baseModeFlag, 1);
}

} // namespace
