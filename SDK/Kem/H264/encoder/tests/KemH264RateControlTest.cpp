// Rate control driven picture by picture with given bits and costs: the model's steps, the first
// picture, the buffer, the long-term average, the interval averages and the macroblock QP.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>
#include <vector>

#include "H264/encoder/KemH264EncSqLyrData.h"
#include "H264/encoder/KemH264GdState.h"
#include "H264/encoder/KemH264RateControl.h"
#include "H264/common/KemH264Status.h"

namespace
{
constexpr uint32_t kMbs = 396;

KemH264RcConfig Config(uint32_t method, int32_t structure, uint32_t kbps, uint32_t initQp)
{
    KemH264RcConfig cfg{};
    cfg.method = method;
    cfg.temporalStructure = structure;
    cfg.targetKbps = kbps;
    cfg.referenceKbps = 100;
    cfg.initQp = initQp;
    cfg.qp = initQp;
    cfg.intraQp = initQp;
    return cfg;
}

KemH264RcPicture Picture(uint32_t temporalId, int32_t cost, int32_t mbQp)
{
    KemH264RcPicture p{};
    p.temporalId = temporalId;
    p.numMbs = kMbs;
    p.costSum = (uint64_t)cost * kMbs;
    p.mbQpSum = (uint64_t)mbQp * kMbs;
    return p;
}

struct Fixture
{
    KemH264RateControl rc;
    KemH264GdState gd;
    Fixture(uint32_t method, int32_t structure, uint32_t kbps, uint32_t initQp)
    {
        const KemH264RcConfig cfg = Config(method, structure, kbps, initQp);
        KemRCConstruct(&rc, &cfg, 0);
        KemRCSetFrameRate(&rc, 25);
        KemH264GdStateInit(&gd, 1);
        gd.word = structure < 2 ? 1 : structure;
    }
};
} // namespace

TEST(KemH264RateControl, Q20Helpers)
{
    EXPECT_EQ(KemRCSqrtQ20(4 * KEM_RC_Q20_ONE), 2u * KEM_RC_Q20_ONE);
    EXPECT_NEAR(KemRCSqrtQ20(2 * KEM_RC_Q20_ONE), 1482910, 1);
    EXPECT_EQ(KemRCLog2Q20(1u << 18), 18 << 20);
    EXPECT_NEAR(KemRCLog2Q20(3u << 20), (int32_t)(21.5849625 * KEM_RC_Q20_ONE), 40);
    EXPECT_EQ(KemRCQstep(0), 16384u * 16);
    EXPECT_EQ(KemRCQstep(6), 32768u * 16);
    EXPECT_EQ(KemRCQstep(25), 18390ull * 16 << 4);
}

// Modes 1 and 2, equal costs, previous QP a multiple of 6 without carry: the QP moves by about
// 3·log2 of the bits-over-budget ratio, within the step limits.
TEST(KemH264RateControl, ModelStepsFromLastBits)
{
    struct Case
    {
        int32_t lastQp;
        int32_t bitsNum, bitsDen;
        int32_t gdTemporalLevel;
        int32_t expected;
    } cases[] = {
        {24, 1, 1, 0, 24}, {30, 1, 1, 0, 30},
        {24, 2, 1, 0, 27}, {30, 2, 1, 0, 33},
        {24, 10, 1, 0, 29}, // counted as 3 times at the GD lower limit
        {24, 10, 1, 1, 31}, // as 5 times otherwise
        {30, 1, 2, 0, 27},  // half the bits: −3
        {24, 1, 2, 0, 22},  // the same held to −2 at or below 27
        {18, 1, 8, 0, 16},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "qp " << c.lastQp << " bits ×" << c.bitsNum << "/" << c.bitsDen << " gd "
                                        << c.gdTemporalLevel);
        Fixture f(1, 0, 500, (uint32_t)c.lastQp);
        KemRCSetQpRange(&f.rc, 0, 51);
        f.rc.pictureCount = 1;
        f.gd.temporalLevel = c.gdTemporalLevel;
        ASSERT_EQ(KemRCBudgetSplit(&f.rc, &f.gd), (uint32_t)KEM_H264_STATUS_OK);
        ASSERT_EQ(f.rc.budget[0], 20000);
        f.rc.lastBits[0] = 20000 * c.bitsNum / c.bitsDen;
        const KemH264RcPicture pic = Picture(0, 250, 0);
        int32_t qp = -1;
        ASSERT_EQ(KemRCGetFrameQP(&f.rc, &pic, &f.gd, &qp), (uint32_t)KEM_H264_STATUS_OK);
        EXPECT_EQ(qp, c.expected);
        EXPECT_EQ(f.rc.modelQp, c.expected);
    }
}

// A costlier picture raises the QP by about 6·log2 of the cost ratio once the model trusts it
// (from the sixth picture on); the range clamp applies to the final QP but not the model QP.
TEST(KemH264RateControl, ComplexityAndRange)
{
    Fixture f(2, 0, 500, 24);
    KemRCSetQpRange(&f.rc, 15, 26);
    f.rc.pictureCount = 6;
    KemRCBudgetSplit(&f.rc, &f.gd);
    f.rc.lastBits[0] = f.rc.budget[0];
    f.rc.lastCost[0] = 250;
    const KemH264RcPicture pic = Picture(0, 500, 0);
    int32_t qp = 0;
    ASSERT_EQ(KemRCGetFrameQP(&f.rc, &pic, &f.gd, &qp), (uint32_t)KEM_H264_STATUS_OK);
    EXPECT_EQ(f.rc.modelQp, 30);
    EXPECT_EQ(qp, 26);
}

TEST(KemH264RateControl, FirstPictureAndIntra)
{
    struct Case
    {
        uint32_t kbps;
        uint8_t intra;
        uint32_t pictureCount;
        int32_t expected;
    } cases[] = {
        {50, 0, 0, 28},   // at or below the reference rate: initial QP + 4
        {100, 0, 0, 28},
        {300, 0, 0, 24},  // above it: the initial QP
        {300, 1, 3, 26},  // later intra pictures: 26, at least the last QP + 2
        {50, 1, 3, 28},   // + 4 at or below the reference rate
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.kbps << " kbps intra " << (int)c.intra << " count " << c.pictureCount);
        Fixture f(1, 0, c.kbps, 24);
        KemRCSetQpRange(&f.rc, 0, 51);
        f.rc.pictureCount = c.pictureCount;
        KemH264RcPicture pic = Picture(0, 250, 0);
        pic.intra = c.intra;
        int32_t qp = 0;
        ASSERT_EQ(KemRCGetFrameQP(&f.rc, &pic, &f.gd, &qp), (uint32_t)KEM_H264_STATUS_OK);
        EXPECT_EQ(qp, c.expected);
    }
}

// Skip-accounting mode: a later intra picture takes its QP from the buffer room and the picture
// size, at least the last QP + 2.
TEST(KemH264RateControl, SkipAccountingIntraQpFromRoom)
{
    struct Case
    {
        int32_t buffer; // room = 2 × 62,500 − buffer
        uint32_t numMbs;
        int32_t expected;
    } cases[] = {
        {0, 396, 24},      {0, 1200, 28},     {0, 3600, 30},    // 125,000 of room
        {120000, 396, 36}, {110000, 396, 32}, {110000, 3600, 36},
        {-700000, 396, 22}, // 825,000 of room: 20, held at the last QP + 2
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "buffer " << c.buffer << " mbs " << c.numMbs);
        Fixture f(3, 0, 500, 20);
        KemRCSetQpRange(&f.rc, 0, 51);
        f.rc.pictureCount = 3;
        f.rc.buffer = c.buffer;
        KemH264RcPicture pic = Picture(0, 250, 0);
        pic.intra = 1;
        pic.numMbs = c.numMbs;
        int32_t qp = 0;
        ASSERT_EQ(KemRCGetFrameQP(&f.rc, &pic, &f.gd, &qp), (uint32_t)KEM_H264_STATUS_OK);
        EXPECT_EQ(f.rc.bound, 62500);
        EXPECT_EQ(qp, c.expected);
    }
}

TEST(KemH264RateControl, BudgetSplitByStructure)
{
    Fixture f(1, 4, 600, 30);
    f.rc.sharedFlag = 0;
    ASSERT_EQ(KemRCBudgetSplit(&f.rc, &f.gd), (uint32_t)KEM_H264_STATUS_OK);
    const int32_t group = 4 * 600000 / 25;
    EXPECT_NEAR(f.rc.budget[0], group * 0.6, 1);
    EXPECT_EQ(f.rc.budget[1], f.rc.budget[0]);
    EXPECT_NEAR(f.rc.budget[2], group * 0.2, 1);
    EXPECT_NEAR(f.rc.budget[3], group * 0.1, 1);
    EXPECT_EQ(f.rc.bound, 30000);

    f.gd.word = 2;
    KemRCBudgetSplit(&f.rc, &f.gd);
    EXPECT_NEAR(f.rc.budget[0], 2 * 600000 / 25 * 0.7, 1);
    EXPECT_EQ(f.rc.budget[3], 0);

    f.gd.word = 7;
    EXPECT_EQ(KemRCBudgetSplit(&f.rc, &f.gd), (uint32_t)KEM_H264_STATUS_INVALID_TEMPORAL_MODE);
    f.rc.temporalStructure = 5;
    int32_t qp = 0;
    const KemH264RcPicture pic = Picture(0, 250, 0);
    EXPECT_EQ(KemRCGetFrameQP(&f.rc, &pic, &f.gd, &qp), (uint32_t)KEM_H264_STATUS_INVALID_TEMPORAL_MODE);
}

// With graceful degradation off the encoder hands the rate control no degradation state: the
// budgets still follow the layer's temporal structure and a changed target, as with a state
// carrying the same structure word, for every temporal id.
TEST(KemH264RateControl, BudgetsWithoutDegradationFollowTheStructureAndTarget)
{
    for (const int32_t structure : {0, 2, 3, 4})
    {
        SCOPED_TRACE(structure);
        Fixture with(1, structure, 200, 30), without(1, structure, 200, 30);
        with.rc.sharedFlag = without.rc.sharedFlag = 0;
        for (const uint32_t kbps : {2400u, 600u})
        {
            with.rc.cfg.targetKbps = without.rc.cfg.targetKbps = kbps;
            for (uint32_t t = 0; t < 4; ++t)
            {
                const KemH264RcPicture pic = Picture(t, 250, 30);
                int32_t qpWith = 0, qpWithout = 0;
                ASSERT_EQ(KemRCGetFrameQP(&with.rc, &pic, &with.gd, &qpWith), (uint32_t)KEM_H264_STATUS_OK);
                ASSERT_EQ(KemRCGetFrameQP(&without.rc, &pic, nullptr, &qpWithout), (uint32_t)KEM_H264_STATUS_OK);
                for (int b = 0; b < 4; ++b)
                    EXPECT_EQ(without.rc.budget[b], with.rc.budget[b]) << kbps << " kbps, B" << b;
                EXPECT_EQ(without.rc.perFrameBits, with.rc.perFrameBits) << kbps << " kbps";
            }
        }
        if (structure == 4)
        {
            EXPECT_NEAR(without.rc.budget[2], 4 * 600000 / 25 * 0.2, 1) << "B2 follows the last target";
        }
    }
}

// Pictures at the minimum QP that spend less than their budget cannot bank a deficit: the next
// busy picture would otherwise be coded far below its budget's QP.
TEST(KemH264RateControl, BufferNeverNegativeAtMinimumQp)
{
    for (int32_t mbQp : {15, 20})
    {
        SCOPED_TRACE(mbQp);
        Fixture f(1, 0, 500, 20);
        KemRCSetQpRange(&f.rc, 15, 37);
        int32_t lowest = 0;
        for (int i = 0; i < 30; ++i)
        {
            const KemH264RcPicture pic = Picture(0, 250, mbQp);
            int32_t qp = 0;
            ASSERT_EQ(KemRCGetFrameQP(&f.rc, &pic, &f.gd, &qp), (uint32_t)KEM_H264_STATUS_OK);
            KemRCUpdateFrame_(&f.rc, &pic, 100, 0);
            lowest = std::min(lowest, f.rc.buffer);
            EXPECT_GE(f.rc.buffer, -f.rc.bound - f.rc.bound / 100);
        }
        if (mbQp == 15)
            EXPECT_EQ(lowest, 0);
        else
            EXPECT_LT(lowest, 0) << "above the minimum the deficit counts";
    }
}

// The ceiling of the next picture's QP: the range's maximum, unless the model asks for more
// while the layer runs over its budget (or its last picture was coded above the maximum, so that
// it comes down by the model's steps instead of in one jump); then 51.
TEST(KemH264RateControl, QpCeiling)
{
    struct Case
    {
        uint32_t mode;
        int32_t modelQp, buffer; // buffer in per cent of the bound
        uint8_t aboveRange;
        int32_t expected;
    } cases[] = {
        {2, 45, 10, 0, 51},  // over budget, the model above the maximum
        {1, 45, 10, 0, 51},  // the same in mode 1
        {2, 45, 0, 0, 37},   // on budget: the range holds
        {2, 45, -50, 0, 37}, // under budget
        {2, 37, 150, 0, 37}, // over budget, but the model within the range
        {2, 40, -50, 1, 51}, // under budget, the last picture above the maximum: down by steps
        {2, 36, -50, 1, 37}, // the model back within the range
        {3, 45, 50, 0, 37},  // skip accounting: over budget only beyond the bound
        {3, 45, 150, 0, 51}, // and beyond it
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << " model " << c.modelQp << " buffer " << c.buffer
                                        << " % above " << int(c.aboveRange));
        Fixture f(c.mode, 0, 500, 30);
        KemRCSetQpRange(&f.rc, 15, 37);
        f.rc.modelQp = c.modelQp;
        f.rc.buffer = f.rc.bound * c.buffer / 100;
        f.rc.aboveRange = c.aboveRange;
        EXPECT_EQ(KemRCQpCeiling(&f.rc), c.expected);
    }
}

// A synthetic sequence four times over its budget at every QP: the QP climbs past the range's
// maximum of 37 up to 51 and no further; then pictures far under budget bring it back into the
// range by the model's steps (never more than 6 down at once: 5 of the step limit above 27 and
// 1 of the buffer below its lower bound); at the budget it stays there.
TEST(KemH264RateControl, CeilingGivesWayWhileOverBudget)
{
    Fixture f(2, 0, 500, 30);
    KemRCSetQpRange(&f.rc, 15, 37);
    std::vector<int32_t> qps;
    const auto code = [&](int32_t bitsNum, int32_t bitsDen)
    {
        int32_t qp = 0;
        const KemH264RcPicture probe = Picture(0, 250, 0);
        ASSERT_EQ(KemRCGetFrameQP(&f.rc, &probe, &f.gd, &qp), (uint32_t)KEM_H264_STATUS_OK);
        const KemH264RcPicture coded = Picture(0, 250, qp);
        KemRCUpdateFrame_(&f.rc, &coded, (uint32_t)(f.rc.budget[0] * bitsNum / bitsDen), 0);
        qps.push_back(qp);
    };
    for (int i = 0; i < 20; ++i)
        code(4, 1);
    EXPECT_EQ(*std::max_element(qps.begin(), qps.end()), 51);
    EXPECT_EQ(qps.back(), 51);
    EXPECT_EQ(f.rc.buffer, 2 * f.rc.bound) << "the buffer full at its bound";
    // The range held by the old rule would have kept every picture at 37 or below.
    EXPECT_GT(std::count_if(qps.begin(), qps.end(), [](int32_t q) { return q > 37; }), 10);
    qps.clear();
    for (int i = 0; i < 20; ++i)
        code(1, 8);
    for (size_t i = 1; i < qps.size(); ++i)
        EXPECT_GE(qps[i], qps[i - 1] - 6) << "picture " << i;
    EXPECT_LE(qps.back(), 37);
    qps.clear();
    for (int i = 0; i < 10; ++i)
        code(1, 1);
    EXPECT_LE(*std::max_element(qps.begin(), qps.end()), 37) << "on budget the range's maximum holds";
}

TEST(KemH264RateControl, LongTermAverageSteersFilterLevel)
{
    Fixture f(1, 0, 500, 30);
    f.rc.autoFilter = 1;
    const KemH264RcPicture pic = Picture(0, 250, 40);
    std::vector<int32_t> raisedAt;
    for (int i = 0; i < 600; ++i)
    {
        const int32_t before = f.rc.filterLevel;
        f.rc.modelQp = 40;
        KemRCUpdateFrame_(&f.rc, &pic, 20000, 0);
        if (f.rc.filterLevel != before)
        {
            raisedAt.push_back(i);
            EXPECT_EQ(f.rc.ltAverage, 31 * 1024);
        }
    }
    ASSERT_EQ(raisedAt.size(), 2u) << "raised twice and never a third time";
    EXPECT_EQ(f.rc.filterLevel, 2);
    EXPECT_GT(f.rc.ltAverage, 32 * 1024);

    int steps = 0;
    for (int i = 0; i < 2000 && f.rc.filterLevel > 0; ++i)
    {
        const int32_t before = f.rc.filterLevel;
        f.rc.modelQp = 20;
        KemRCUpdateFrame_(&f.rc, &pic, 20000, 0);
        steps += f.rc.filterLevel != before;
    }
    EXPECT_EQ(f.rc.filterLevel, 0);
    EXPECT_EQ(steps, 2);

    // Enhancement layers and upper temporal layers leave it alone.
    Fixture g(1, 0, 500, 30);
    g.rc.autoFilter = 1;
    g.rc.cfg.layerIndex = 1;
    for (int i = 0; i < 300; ++i)
    {
        g.rc.modelQp = 45;
        KemRCUpdateFrame_(&g.rc, &pic, 20000, 0);
    }
    EXPECT_EQ(g.rc.filterLevel, 0);
}

// Four temporal layers: the interval closes every 60 pictures with one average per layer.
TEST(KemH264RateControl, IntervalAveragesEverySixtyPictures)
{
    Fixture f(0, 4, 500, 30);
    f.rc.cfg.tl2QpOffset = 2;
    f.rc.cfg.tl3QpOffset = 4;
    const uint32_t ids[8] = {0, 3, 2, 3, 1, 3, 2, 3};
    for (int round = 0; round < 2; ++round)
    {
        for (int i = 0; i < 60; ++i)
        {
            EXPECT_EQ(f.rc.intervalPictures, (uint32_t)i);
            KemH264RcPicture pic = Picture(ids[i % 8], 250, 0);
            pic.intra = i == 0 && round == 0;
            int32_t qp = 0;
            ASSERT_EQ(KemRCGetFrameQP(&f.rc, &pic, &f.gd, &qp), (uint32_t)KEM_H264_STATUS_OK);
        }
        EXPECT_EQ(f.rc.intervalPictures, 0u);
        EXPECT_EQ(f.rc.intervalAverage[0], 30);
        EXPECT_EQ(f.rc.intervalAverage[1], 30);
        EXPECT_EQ(f.rc.intervalAverage[2], 32);
        EXPECT_EQ(f.rc.intervalAverage[3], 34);
        for (int t = 0; t < 4; ++t)
            EXPECT_EQ(f.rc.qpCount[t], 0);
    }
}

TEST(KemH264RateControl, MacroblockQp)
{
    Fixture f(1, 0, 500, 30);
    KemRCSetQpRange(&f.rc, 15, 37);
    f.rc.currentTargetBits = 20000;
    KemH264RcMbConfig cfg{1, 25, 1, 1, 100, 0};
    struct Case
    {
        int32_t age;
        uint8_t motion;
        uint8_t intra;
        int32_t expectedQp;
        int32_t expectedAge;
    } cases[] = {
        {0, 0, 0, 30, 0},      // not background: the frame QP
        {1, 0, 0, 30, 14},     // just became background: not below the frame QP yet
        {-30, 0, 0, 25, -29},  // background a while: down to the refresh minimum, the sign kept
        {100, 0, 0, 30, 100},  // an offset past the minimum: the frame QP, the age kept
        {0, 1, 0, 26, 0},      // motion boundary: the softer table
        {30, 1, 0, 25, 29},    // both: the smaller
        {30, 1, 1, 25, 0},     // intra: refresh only, and the age restarts
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "age " << c.age << " motion " << (int)c.motion << " intra " << (int)c.intra);
        uint8_t flags = 7 | 16;
        int32_t age = c.age;
        const KemH264RcMacroblock mb{&flags, &age, c.motion};
        EXPECT_EQ(KemRCMacroblockQp(&f.rc, &cfg, 30, 0, c.intra, &mb), c.expectedQp);
        EXPECT_EQ(age, c.expectedAge);
        EXPECT_EQ(flags, 7 | 16);
    }
    // The offset table: 0 at index 0, 51 from 216 on.
    EXPECT_EQ(KemRCRefreshOffset(0), 0);
    EXPECT_EQ(KemRCRefreshOffset(2), 1);
    EXPECT_EQ(KemRCRefreshOffset(215), 50);
    EXPECT_EQ(KemRCRefreshOffset(220), 51);
    // Refresh disabled clears the flat flag; fixed-QP layers keep the frame QP.
    cfg.refreshEnable = 0;
    uint8_t flags = 7 | 16;
    int32_t age = 0;
    const KemH264RcMacroblock mb{&flags, &age, 0};
    KemRCMacroblockQp(&f.rc, &cfg, 30, 0, 0, &mb);
    EXPECT_EQ(flags, 7);
    f.rc.mode = 0;
    age = 100;
    EXPECT_EQ(KemRCMacroblockQp(&f.rc, &cfg, 30, 0, 0, &mb), 30);
}

// The motion test of the centre of a 3 x 3 layer: a discontinuity next to a still neighbour.
TEST(KemH264RateControl, NeighbourMotionTest)
{
    struct Case
    {
        const char* what;
        KemH264Mv centre;
        KemH264Mv left;
        uint16_t leftKind;
        uint16_t centreKind;
        uint8_t leftAvailable;
        uint8_t expected;
    } cases[] = {
        {"all alike", {4, 0}, {4, 0}, 100, 100, 1, 0},
        {"moving next to still", {8, 0}, {0, 0}, 101, 100, 1, 1},
        {"just under the threshold", {3, 0}, {0, 0}, 100, 100, 1, 0},
        {"moving next to moving otherwise", {8, 0}, {20, 0}, 100, 100, 1, 0},
        {"still neighbour intra", {8, 0}, {0, 0}, 2, 100, 1, 0},
        {"still neighbour not available", {8, 0}, {0, 0}, 100, 100, 0, 0},
        {"centre intra", {8, 0}, {0, 0}, 100, 2, 1, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        std::vector<KemH264MbRecord> records(9);
        std::vector<uint8_t> availability(9, 0);
        for (uint32_t mb = 0; mb < 9; ++mb)
        {
            records[mb].kind = 100;
            for (KemH264Mv& v : records[mb].vectors)
                v = c.centre;
        }
        records[4].kind = c.centreKind;
        records[3].kind = c.leftKind;
        for (KemH264Mv& v : records[3].vectors)
            v = c.left;
        availability[4] = KemH264LayerNeighbourRight | KemH264LayerNeighbourUpper | KemH264LayerNeighbourLower |
                          (c.leftAvailable ? KemH264LayerNeighbourLeft : 0);
        KemH264EncSqLyrData layer{};
        layer.mbRecords = records.data();
        layer.availability = availability.data();
        layer.widthMbs = 3;
        layer.heightMbs = 3;
        layer.numMbs = 9;
        EXPECT_EQ(KemRCNeighbourMotion(nullptr, &layer, 4, 4), c.expected);
    }
}

// Slice threads share the refresh counter; every macroblock advances it exactly once.
TEST(KemH264RateControlThreads, RefreshCounterSharedBySliceThreads)
{
    Fixture f(1, 0, 500, 30);
    KemRCSetQpRange(&f.rc, 15, 37);
    const KemH264RcMbConfig cfg{1, 25, 1, 0, 0, 0};
    const int kThreads = 4, kPerThread = 2501;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < kPerThread; ++i)
            {
                uint8_t flags = 0;
                int32_t age = 0;
                const KemH264RcMacroblock mb{&flags, &age, 0};
                KemRCMacroblockQp(&f.rc, &cfg, 30, 0, 0, &mb);
            }
        });
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(f.rc.refreshCounter.load(), (uint32_t)(kThreads * kPerThread % 38));
}
