// Graceful degradation and adaptive frame rate driven picture by picture: temporal drop
// patterns, frame-rate scaling, the level counter, resolution signalling and the AFR switch.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "H264/encoder/KemH264GracefulDegradation_.h"

namespace
{
std::string Pattern(KemH264GdState* gd, int pictures)
{
    std::string s;
    for (int i = 0; i < pictures; ++i)
        s += KemGdNextPicture(gd) ? '-' : 'C';
    return s;
}

// A model-mode rate control whose last model QP is qp.
void ModelRc(KemH264RateControl* rc, int32_t qp)
{
    KemH264RcConfig cfg{};
    cfg.method = 1;
    KemRCConstruct(rc, &cfg, 0);
    rc->modelQp = qp;
}

struct HookLog
{
    std::vector<uint32_t> kinds;
    static void Hook(void* user, const KemGdResolutionEvent* e)
    {
        auto* self = static_cast<HookLog*>(user);
        self->kinds.push_back(e->kind);
        EXPECT_EQ(e->width, 1280u);
        EXPECT_EQ(e->height, 720u);
    }
};
} // namespace

TEST(KemH264GracefulDegradation, TemporalDropPatterns)
{
    struct Case
    {
        int32_t level;
        int32_t previous;
        const char* pattern;
    } cases[] = {
        {0, 0, "CCCCCCCCCCCC"},
        {1, 1, "-C-C-C-C-C-C"},
        {2, 2, "--C--C--C--C"},
        {3, 3, "---C---C---C"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.level);
        KemH264GdState gd;
        KemH264GdStateInit(&gd, 1);
        gd.temporalLevel = c.level;
        gd.previousTemporalLevel = c.previous;
        EXPECT_EQ(Pattern(&gd, 12), c.pattern);
        EXPECT_EQ(gd.flag, c.pattern[11] == '-' ? 1 : 0);
    }
    // Coming down from level 2 to 0, the pictures right after the last coded one still drop.
    KemH264GdState gd;
    KemH264GdStateInit(&gd, 1);
    gd.temporalLevel = 2;
    gd.previousTemporalLevel = 2;
    EXPECT_EQ(Pattern(&gd, 3), "--C");
    gd.temporalLevel = 0;
    EXPECT_EQ(Pattern(&gd, 3), "--C");
    gd.previousTemporalLevel = 0;
    EXPECT_EQ(Pattern(&gd, 3), "CCC");
}

TEST(KemH264GracefulDegradation, FrameRateScalingAndPeriod)
{
    struct Case
    {
        int32_t level;
        int32_t previous;
        int32_t rate;
        int32_t scaled;
        uint32_t period;
    } cases[] = {
        {0, 0, 30, 30, 1}, {1, 1, 30, 15, 2}, {2, 2, 30, 10, 3}, {3, 3, 30, 8, 4},
        {1, 1, 15, 8, 2},  {3, 3, 1, 1, 4},   {3, 1, 30, 8, 2},  {2, 0, 30, 10, 1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.level << "/" << c.previous << " at " << c.rate);
        KemH264GdState gd;
        KemH264GdStateInit(&gd, 1);
        gd.temporalLevel = c.level;
        gd.previousTemporalLevel = c.previous;
        EXPECT_EQ(KemGdScaleFrameRate(&gd, c.rate), c.scaled);
        EXPECT_EQ(KemGdSkipPeriod(&gd), c.period);
    }
}

TEST(KemH264GracefulDegradation, PictureType)
{
    struct Case
    {
        uint32_t referenceType;
        int32_t word;
        uint32_t period;
        uint32_t pictureCount;
        int32_t level;
        int32_t frameRate;
        uint32_t position;
        uint32_t expected;
        uint32_t positionAfter;
        int32_t wordAfter;
    } cases[] = {
        {0, 4, 2, 0, 0, 30, 1, 3, 1, 4},  // the layer's first picture
        {3, 4, 2, 5, 0, 30, 1, 3, 1, 4},  // reference type 3
        {2, 2, 2, 5, 0, 30, 2, 0, 2, 2},  // not structure 4
        {2, 4, 2, 5, 0, 30, 2, 1, 2, 4},  // the period's position
        {2, 4, 3, 5, 0, 30, 2, 2, 2, 4},  // another position: the reference type
        {2, 4, 2, 5, 2, 30, 1, 1, 2, 2},  // level 2 scales 30 to 10: odd position advanced
        {2, 4, 2, 5, 1, 30, 1, 2, 1, 4},  // 15 per second: unchanged
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "ref " << c.referenceType << " word " << c.word << " position "
                                        << c.position << " level " << c.level);
        KemH264GdState gd;
        KemH264GdStateInit(&gd, 1);
        gd.temporalLevel = c.level;
        uint32_t position = c.position;
        EXPECT_EQ(KemGdPictureType(&gd, c.referenceType, c.word, c.period, c.pictureCount, c.frameRate, &position),
                  c.expected);
        EXPECT_EQ(position, c.positionAfter);
        EXPECT_EQ(gd.word, c.wordAfter);
    }
}

// The level counter moves by the model QP against the thresholds of the picture's temporal id;
// only temporal-id-0 pictures step the level.
TEST(KemH264GracefulDegradation, LevelCounter)
{
    struct Case
    {
        int32_t modelQp;
        uint32_t temporalId;
        std::vector<int32_t> counters; // after each picture
        int32_t spatial;
        int32_t temporal;
    } cases[] = {
        {45, 0, {1, 3, 1, 3}, 1, 1},      // above high: −2, a step at ≤ 0
        {40, 0, {2, 1, 3}, 1, 0},         // above middle: −1
        {30, 0, {3, 3, 3}, 0, 0},         // between low and middle: nothing
        {29, 0, {4, 5, 3}, 0, 0},         // below low: +1, a step back above 5 (nothing to undo)
        {45, 1, {1, -1, -3}, 0, 0},       // temporal id 1 counts but never steps
        {45, 3, {2, 1}, 0, 0},            // temporal id 3: 45 is only above its middle (40)
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "qp " << c.modelQp << " tid " << c.temporalId);
        KemH264GdState gd;
        KemH264GdStateInit(&gd, 1);
        KemH264RateControl rc;
        ModelRc(&rc, c.modelQp);
        for (size_t i = 0; i < c.counters.size(); ++i)
        {
            KemH264GdHistoryPush(&gd.history, 1);
            KemGdCalculateNextLevel_(&gd, 0, c.temporalId, &rc);
            EXPECT_EQ(gd.stepCounter, c.counters[i]) << "picture " << i;
        }
        EXPECT_EQ(gd.spatialLevel[0], c.spatial);
        EXPECT_EQ(gd.temporalLevel, c.temporal);
    }
    // Dropped pictures and enhancement layers leave the counter alone.
    KemH264GdState gd;
    KemH264GdStateInit(&gd, 2);
    KemH264RateControl rc;
    ModelRc(&rc, 50);
    KemH264GdHistoryPush(&gd.history, 0);
    KemGdCalculateNextLevel_(&gd, 0, 0, &rc);
    KemH264GdHistoryPush(&gd.history, 1);
    KemGdCalculateNextLevel_(&gd, 1, 0, &rc);
    EXPECT_EQ(gd.stepCounter, 3);
}

// After a layer's QP ceiling gave way (its QP above the range's maximum of 37), the layer's
// rate control holds the rate with the QP: the counter falls only while the layer, of any
// spatial level, is still over its budget at QP 51 with its buffer full, and rises while it
// keeps to its budget or its QP has room again (below the low threshold raised by as much as
// the ceiling, 30 + 14); a layer within its range counts as before (the base layer by its model
// QP, the upper layers not at all).
TEST(KemH264GracefulDegradation, LevelCounterAfterTheCeilingGaveWay)
{
    struct Case
    {
        uint32_t spatial;
        int32_t qp, modelQp;
        int32_t buffer; // in per cent of the bound
        int32_t delta;
    } cases[] = {
        {0, 51, 51, 200, -2}, // over budget at 51 with the buffer full
        {1, 51, 51, 200, -2}, // an upper layer's overshoot counts as the base layer's
        {2, 51, 51, 200, -2}, // of any layer
        {1, 51, 51, 150, 0},  // over, the buffer not yet full
        {2, 46, 46, 50, 0},   // QP with room to spare above 44, over budget
        {1, 46, 46, 0, 1},    // keeping to its budget
        {0, 43, 43, 50, 1},   // QP below 44
        {1, 30, 45, 200, 0},  // an upper layer within its range does not count
        {0, 37, 45, 200, -2}, // the base layer within its range: above the high threshold
        {0, 37, 40, 0, -1},   // above the middle threshold
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "layer " << c.spatial << " qp " << c.qp << " model " << c.modelQp
                                        << " buffer " << c.buffer << " %");
        KemH264GdState gd;
        KemH264GdStateInit(&gd, 3);
        KemH264RateControl rc;
        ModelRc(&rc, c.modelQp);
        KemRCSetQpRange(&rc, 15, 37);
        rc.qp = c.qp;
        rc.buffer = rc.bound * c.buffer / 100;
        KemH264GdHistoryPush(&gd.history, 1);
        KemGdCalculateNextLevel_(&gd, c.spatial, 1, &rc); // temporal id 1: counts, never steps
        EXPECT_EQ(gd.stepCounter, 3 + c.delta);
    }
    // Two base-layer key pictures over budget at 51 degrade by one step; an enhancement picture
    // the degradation dropped (no rate control) leaves the counter alone.
    KemH264GdState gd;
    KemH264GdStateInit(&gd, 3);
    KemH264RateControl rc;
    ModelRc(&rc, 51);
    rc.qp = 51;
    rc.buffer = 2 * rc.bound;
    for (int i = 0; i < 2; ++i)
    {
        KemH264GdHistoryPush(&gd.history, 1);
        KemGdCalculateNextLevel_(&gd, 0, 0, &rc);
        KemGdCalculateNextLevel_(&gd, 1, 0, nullptr);
    }
    EXPECT_EQ(gd.temporalLevel + gd.spatialLevel[2], 1);
    EXPECT_EQ(gd.stepCounter, 3);
}

// With range 15..37 a steady 33 signals downsample once and a steady 32 never does; a steady 19
// signals upsample and 20 never does. The first call signals "maintain".
TEST(KemH264GracefulDegradation, ResolutionSignalling)
{
    struct Case
    {
        int32_t qp;
        bool dropped;
        std::vector<uint32_t> kinds;
    } cases[] = {
        {33, false, {0, 1}}, {32, false, {0}}, {19, false, {0, 2}},
        {20, false, {0}},    {37, false, {0, 1}}, {15, true, {0, 1}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "qp " << c.qp << " dropped " << c.dropped);
        KemGdResolutionState res;
        KemGdResolutionConstruct(&res);
        HookLog log;
        res.hook = &HookLog::Hook;
        res.userData = &log;
        for (int i = 0; i < 3000; ++i)
            KemGdResolutionChangeUpdate_(&res, c.dropped, 0, c.qp, 15, 37, 30, 1280, 720);
        EXPECT_EQ(log.kinds, c.kinds);
        EXPECT_EQ(res.firstCall, 0);
    }
    // Upper temporal layers and an empty range change nothing; without a hook the request is
    // still recorded and the first call stays pending.
    KemGdResolutionState res;
    KemGdResolutionConstruct(&res);
    for (int i = 0; i < 500; ++i)
    {
        KemGdResolutionChangeUpdate_(&res, false, 1, 37, 15, 37, 30, 1280, 720);
        KemGdResolutionChangeUpdate_(&res, false, 0, 37, 30, 30, 30, 1280, 720);
    }
    EXPECT_EQ(res.average, 50000u);
    for (int i = 0; i < 500; ++i)
        KemGdResolutionChangeUpdate_(&res, false, 0, 37, 15, 37, 30, 1280, 720);
    EXPECT_EQ(res.pending, 1u);
    EXPECT_EQ(res.firstCall, 1);

    // One picture moves the average by 1/n of the way, n = (frame rate x 211 + 38) / 39
    // pictures (a frame rate of 0 counts as 1): this window sets how long a climb back takes.
    struct Step
    {
        uint32_t frameRate;
        bool dropped;
        uint32_t average;
    } steps[] = {{30, false, 49693}, {30, true, 50306}, {12, false, 49230}, {1, false, 41666}, {0, false, 41666}};
    for (const Step& st : steps)
    {
        KemGdResolutionConstruct(&res);
        KemGdResolutionChangeUpdate_(&res, st.dropped, 0, 15, 15, 37, st.frameRate, 1280, 720);
        EXPECT_EQ(res.average, st.average) << "frame rate " << st.frameRate << " dropped " << st.dropped;
    }
}

TEST(KemH264GracefulDegradation, BufferDrainForDroppedPicture)
{
    KemH264GdState gd;
    KemH264GdStateInit(&gd, 2);
    KemH264RateControl rc0, rc1;
    KemH264RcConfig cfg{};
    cfg.method = 1;
    cfg.targetKbps = 300;
    KemRCConstruct(&rc0, &cfg, 0);
    KemRCConstruct(&rc1, &cfg, 0);
    rc0.buffer = 25000;
    rc1.buffer = -14000;
    KemH264RateControl* layers[2] = {&rc0, &rc1};
    const uint32_t kbps[2] = {300, 300};
    gd.temporalLevel = 1;
    gd.previousTemporalLevel = 0;
    KemGdDrainDroppedPicture(&gd, layers, 2, 30, kbps);
    EXPECT_EQ(rc0.buffer, 15000);
    EXPECT_EQ(rc1.buffer, -15150) << "not below 1.01 × the lower bound";
    gd.previousTemporalLevel = 1; // level 1 held: the pattern already accounts for it
    KemGdDrainDroppedPicture(&gd, layers, 2, 30, kbps);
    EXPECT_EQ(rc0.buffer, 15000);
}

TEST(KemH264GracefulDegradation, AdaptiveFrameRate)
{
    KemH264AfrState afr;
    KemAfrConstruct(&afr);
    EXPECT_EQ(afr.mode, 0u);
    EXPECT_EQ(afr.currentFrameRate, 120u);

    // Low frame rate: 30 in, 15 allowed: every second frame is skipped; a low rate at or above
    // the input rate, or 0 (no limit), skips nothing.
    std::string s;
    for (int i = 0; i < 6; ++i)
        s += KemAfrGetSkipFrame_(&afr, 30, 15) ? '-' : 'C';
    EXPECT_EQ(s, "-C-C-C");
    for (uint32_t low : {30u, 60u, 0u})
        for (int i = 0; i < 4; ++i)
            EXPECT_FALSE(KemAfrGetSkipFrame_(&afr, 30, low)) << low;

    // Five moving pictures switch to the high rate (at the next frame); four do not.
    const uint32_t topMbs = 3600, baseMbs = 225;
    for (int i = 0; i < 4; ++i)
        KemAfrUpdateFpsMode_(&afr, 100, topMbs, 300 * baseMbs, baseMbs, 30, 900);
    KemAfrUpdateFpsMode_(&afr, 3600, topMbs, 0, baseMbs, 30, 0);
    for (int i = 0; i < 4; ++i)
        KemAfrUpdateFpsMode_(&afr, 100, topMbs, 300 * baseMbs, baseMbs, 30, 900);
    EXPECT_EQ(afr.switchPending, 0);
    KemAfrUpdateFpsMode_(&afr, 100, topMbs, 300 * baseMbs, baseMbs, 30, 900);
    EXPECT_EQ(afr.switchPending, 1);
    EXPECT_EQ(afr.currentFrameRate, 30u);
    EXPECT_FALSE(KemAfrGetSkipFrame_(&afr, 30, 15));
    EXPECT_EQ(afr.mode, 1u);
    for (int i = 0; i < 4; ++i)
        EXPECT_FALSE(KemAfrGetSkipFrame_(&afr, 30, 15));

    // Nine still pictures then a moving one keep the high rate; ten still ones switch back.
    for (int i = 0; i < 9; ++i)
        KemAfrUpdateFpsMode_(&afr, topMbs, topMbs, 100, baseMbs, 30, 256);
    KemAfrUpdateFpsMode_(&afr, topMbs, topMbs, 100, baseMbs, 30, 257);
    EXPECT_EQ(afr.switchPending, 0);
    for (int i = 0; i < 10; ++i)
        KemAfrUpdateFpsMode_(&afr, topMbs, topMbs, 100, baseMbs, 30, 256);
    EXPECT_EQ(afr.switchPending, 1);
    EXPECT_EQ(afr.currentFrameRate, 15u);
    s.clear();
    for (int i = 0; i < 4; ++i)
        s += KemAfrGetSkipFrame_(&afr, 30, 15) ? '-' : 'C';
    EXPECT_EQ(afr.mode, 0u);
    EXPECT_EQ(s, "-C-C");
}
