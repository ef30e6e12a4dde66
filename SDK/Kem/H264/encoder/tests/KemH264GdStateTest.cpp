// Graceful-degradation steps, setters and the frame-history ring.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "H264/encoder/KemH264EncAuxCfg.h"
#include "H264/encoder/KemH264GdState.h"
#include "H264/common/KemH264Status.h"

namespace
{
// Drives the degradation record directly, with no encoder around it: KemH264GdStateInit fills a
// record, then steps, setters or history pushes change it and its fields are compared with fixed
// tables. The steps build on one another, so a table row holds the state after the calls before it
// as well as its own. The frame history is a ring inside the same record and is tested through its
// indices and its count. The last test is separate and covers the defaults and the copy of the
// auxiliary encoder configuration.
struct Levels
{
    int32_t spatial0;
    int32_t spatial1;
    int32_t temporal;
    // Enabled flags of spatial layer 1, indexed by temporal layer. Level n switches off the top n
    // of the four, so level 1 gives {1, 1, 1, 0} and level 2 gives {1, 1, 0, 0}.
    uint8_t mask1[4];
};

// The step number goes into the failure trace. Callers pass 10 + i for steps up, so that these can
// be told from steps down.
void expectLevels(const KemH264GdState& gd, const Levels& want, int step)
{
    SCOPED_TRACE(step);
    EXPECT_EQ(gd.spatialLevel[0], want.spatial0);
    EXPECT_EQ(gd.spatialLevel[1], want.spatial1);
    EXPECT_EQ(gd.temporalLevel, want.temporal);
    EXPECT_EQ(0, memcmp(gd.temporalLayerEnabled[1], want.mask1, 4));
    const uint8_t all[4] = {1, 1, 1, 1};
    EXPECT_EQ(0, memcmp(gd.temporalLayerEnabled[0], all, 4)) << "the base layer's mask never changes";
}
} // namespace

TEST(KemH264GdState, InitialValues)
{
    KemH264GdState gd;
    // Garbage in the record makes a field that the initialisation leaves unwritten show up, even
    // where 0 is the expected value.
    memset(&gd, 0xA5, sizeof(gd));
    KemH264GdStateInit(&gd, 2);
    EXPECT_EQ(gd.numSpatialLayers, 2u);
    // Goes through the whole record although two layers were asked for: the defaults are filled in
    // beyond the layer count.
    for (int l = 0; l < KEM_H264_GD_MAX_SPATIAL_LAYERS; ++l)
    {
        EXPECT_EQ(gd.spatialLevel[l], 0);
        EXPECT_EQ(gd.lowestSpatialLevel[l], 1);
        EXPECT_EQ(gd.highestSpatialLevel[l], 0);
        for (int t = 0; t < 4; ++t)
            EXPECT_EQ(gd.temporalLayerEnabled[l][t], 1);
    }
    EXPECT_EQ(gd.lowestTemporalLevel, 3);
    EXPECT_EQ(gd.stepCounter, 3);
    EXPECT_EQ(gd.word, 4);
    EXPECT_EQ(gd.timeWord, 50000u);
    EXPECT_EQ(gd.enabled, 1);
    EXPECT_EQ(gd.callback, nullptr);
    // These arrays have four entries whatever the number of spatial layers.
    const uint32_t dec1[] = {37, 37, 39, 40}, dec2[] = {44, 44, 46, 48};
    for (int l = 0; l < 4; ++l)
    {
        EXPECT_EQ(gd.decreaseThreshold1[l], dec1[l]);
        EXPECT_EQ(gd.decreaseThreshold2[l], dec2[l]);
        EXPECT_EQ(gd.increaseThreshold[l], 30u);
    }
    for (uint8_t e : gd.history.entries)
        EXPECT_EQ(e, 1);
    // Equal indices mean an empty ring, although its slots already hold 1.
    EXPECT_EQ(gd.history.oldest, 0);
    EXPECT_EQ(gd.history.newest, 0);
}

TEST(KemH264GdState, OneLayerStepsDownThenUp)
{
    KemH264GdState gd;
    // The default lowest spatial level is 1, so the first step uses up the layer's spatial room.
    // The next three take the temporal level to its limit of 3, and the fifth finds nothing left
    // to lower.
    KemH264GdStateInit(&gd, 1);
    // Layer 0 takes level 1 with its mask untouched, then the temporal level climbs to 3 and stays.
    const Levels down[] = {{1, 0, 0, {1, 1, 1, 1}}, {1, 0, 1, {1, 1, 1, 1}}, {1, 0, 2, {1, 1, 1, 1}},
                           {1, 0, 3, {1, 1, 1, 1}}, {1, 0, 3, {1, 1, 1, 1}}};
    for (int i = 0; i < 5; ++i)
    {
        KemH264GdStepDown(&gd);
        expectLevels(gd, down[i], i);
    }
    // Steps up only lower the temporal level; the base layer's spatial level is left where it is.
    const Levels up[] = {{1, 0, 2, {1, 1, 1, 1}}, {1, 0, 1, {1, 1, 1, 1}}, {1, 0, 0, {1, 1, 1, 1}},
                         {1, 0, 0, {1, 1, 1, 1}}};
    for (int i = 0; i < 4; ++i)
    {
        KemH264GdStepUp(&gd);
        expectLevels(gd, up[i], 10 + i);
    }
}

TEST(KemH264GdState, TwoLayersAlternateSpatialAndTemporalSteps)
{
    KemH264GdState gd;
    KemH264GdStateInit(&gd, 2);
    // Raises the limit from its default of 1 to 2, which gives layer 1 two spatial steps before
    // each temporal one. The tables below hold for this limit alone.
    ASSERT_EQ(KemH264GdSetLowestSpatialLevel(&gd, 1, 2), KEM_H264_STATUS_OK);
    const Levels down[] = {
        {0, 1, 0, {1, 1, 1, 0}}, // layer 1 loses temporal layer 3
        {0, 2, 0, {1, 1, 0, 0}}, // then temporal layer 2
        {0, 0, 1, {1, 1, 1, 1}}, // at its lowest: the stream's temporal level rises, layer 1 back to its highest
        {0, 1, 1, {1, 1, 1, 0}},
        {0, 2, 1, {1, 1, 0, 0}},
        {0, 0, 2, {1, 1, 1, 1}},
    };
    for (int i = 0; i < 6; ++i)
    {
        KemH264GdStepDown(&gd);
        expectLevels(gd, down[i], i);
    }
    // Starts from the last row above, temporal level 2 with layer 1 at level 0, and walks the same
    // states backwards.
    const Levels up[] = {
        {0, 2, 1, {1, 1, 0, 0}}, // all at their highest: temporal level falls, layer 1 to its lowest
        {0, 1, 1, {1, 1, 1, 0}},
        {0, 0, 1, {1, 1, 1, 1}},
        {0, 2, 0, {1, 1, 0, 0}},
        {0, 1, 0, {1, 1, 1, 0}},
        {0, 0, 0, {1, 1, 1, 1}},
        {0, 0, 0, {1, 1, 1, 1}}, // full quality: nothing changes
    };
    for (int i = 0; i < 7; ++i)
    {
        KemH264GdStepUp(&gd);
        expectLevels(gd, up[i], 10 + i);
    }
}

TEST(KemH264GdState, LevelSetters)
{
    KemH264GdState gd;
    KemH264GdStateInit(&gd, 2);
    // Raising the highest level to 1 pulls the current level up from 0 and cuts the mask at once,
    // without a step.
    EXPECT_EQ(KemH264GdSetHighestSpatialLevel(&gd, 1, 1), KEM_H264_STATUS_OK);
    expectLevels(gd, {0, 1, 0, {1, 1, 1, 0}}, 0);
    EXPECT_EQ(gd.highestSpatialLevel[1], 1);
    // The same highest level again leaves a changed current level alone.
    gd.spatialLevel[1] = 2;
    EXPECT_EQ(KemH264GdSetHighestSpatialLevel(&gd, 1, 1), KEM_H264_STATUS_OK);
    EXPECT_EQ(gd.spatialLevel[1], 2);
    EXPECT_EQ(KemH264GdSetHighestSpatialLevel(&gd, 0, 2), KEM_H264_STATUS_OK);
    // Layer 1 keeps the mask of level 1 although its level was set to 2 by hand: setting layer 0
    // does not rebuild it.
    expectLevels(gd, {2, 2, 0, {1, 1, 1, 0}}, 1);

    // A larger number means lower quality. Tightening the limit to 2 pulls a current level of 3
    // down to 2, while widening it to 3 leaves a current level of 1 alone.
    gd.temporalLevel = 3;
    EXPECT_EQ(KemH264GdSetLowestTemporalLevel(&gd, 2), KEM_H264_STATUS_OK);
    EXPECT_EQ(gd.temporalLevel, 2);
    EXPECT_EQ(gd.lowestTemporalLevel, 2);
    gd.temporalLevel = 1;
    EXPECT_EQ(KemH264GdSetLowestTemporalLevel(&gd, 3), KEM_H264_STATUS_OK);
    EXPECT_EQ(gd.temporalLevel, 1);

    // Layers beyond the record are refused and nothing is written.
    KemH264GdState before = gd;
    // The record has six spatial layers but four thresholds of a kind, so 6 and 4 are the first
    // indices out of range.
    EXPECT_EQ(KemH264GdSetHighestSpatialLevel(&gd, 6, 1), KEM_H264_STATUS_INVALID_SPATIAL_LAYER);
    EXPECT_EQ(KemH264GdSetLowestSpatialLevel(&gd, 6, 1), KEM_H264_STATUS_INVALID_SPATIAL_LAYER);
    EXPECT_EQ(KemH264GdSetDecreaseThreshold1(&gd, 4, 30), KEM_H264_STATUS_INVALID_SPATIAL_LAYER);
    EXPECT_EQ(KemH264GdSetDecreaseThreshold2(&gd, 4, 30), KEM_H264_STATUS_INVALID_SPATIAL_LAYER);
    EXPECT_EQ(KemH264GdSetIncreaseThreshold(&gd, 4, 30), KEM_H264_STATUS_INVALID_SPATIAL_LAYER);
    EXPECT_EQ(0, memcmp(&before, &gd, sizeof(gd)));
}

TEST(KemH264GdState, ThresholdsAreClamped)
{
    struct Case
    {
        uint32_t value, dec, inc;
    };
    // Decrease thresholds are held in 1 to 50 and increase thresholds in 1 to 49: 60 becomes 50
    // and 49, and 0 becomes 1 in both.
    const Case cases[] = {{0, 1, 1}, {1, 1, 1}, {35, 35, 35}, {49, 49, 49}, {50, 50, 49}, {60, 50, 49}};
    KemH264GdState gd;
    KemH264GdStateInit(&gd, 4);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.value);
        // The three setters use different indices, so a write to the wrong slot leaves the
        // expected one at its old value.
        EXPECT_EQ(KemH264GdSetDecreaseThreshold1(&gd, 3, c.value), KEM_H264_STATUS_OK);
        EXPECT_EQ(KemH264GdSetDecreaseThreshold2(&gd, 2, c.value), KEM_H264_STATUS_OK);
        EXPECT_EQ(KemH264GdSetIncreaseThreshold(&gd, 1, c.value), KEM_H264_STATUS_OK);
        EXPECT_EQ(gd.decreaseThreshold1[3], c.dec);
        EXPECT_EQ(gd.decreaseThreshold2[2], c.dec);
        EXPECT_EQ(gd.increaseThreshold[1], c.inc);
    }
}

TEST(KemH264GdState, ResetAndDestruct)
{
    KemH264GdState gd;
    KemH264GdStateInit(&gd, 3);
    int user = 0;
    gd.callback = [](void*) {};
    gd.callbackUserData = &user;
    gd.word2 = 7;
    // With the levels still at 0 the masks would be all ones already, and the check after the
    // reset would prove nothing.
    KemH264GdSetHighestSpatialLevel(&gd, 2, 2);
    gd.stepCounter = -1;
    KemH264GdResetTemporalMasks(&gd);
    for (int t = 0; t < 4; ++t)
        EXPECT_EQ(gd.temporalLayerEnabled[2][t], 1);
    // The reset also returns the step counter to its initial 3.
    EXPECT_EQ(gd.stepCounter, 3);
    KemH264GdStateDestruct(&gd);
    EXPECT_EQ(gd.callback, nullptr);
    EXPECT_EQ(gd.callbackUserData, nullptr);
    EXPECT_EQ(gd.word2, 0u);
}

// A layer count beyond the record steps on its last layer instead of past it.
TEST(KemH264GdState, LayerCountBeyondRecordStaysInside)
{
    KemH264GdState gd;
    KemH264GdStateInit(&gd, 40);
    KemH264GdStepDown(&gd);
    EXPECT_EQ(gd.spatialLevel[5], 1);
    EXPECT_EQ(gd.temporalLayerEnabled[5][3], 0);
    KemH264GdStepUp(&gd);
    EXPECT_EQ(gd.spatialLevel[5], 0);
}

TEST(KemH264GdHistory, RingHoldsAtMost94Entries)
{
    KemH264GdState gd;
    KemH264GdStateInit(&gd, 1);
    for (int i = 0; i < 95; ++i)
        KemH264GdHistoryPush(&gd.history, 1);
    // The 95th push drops the first entry: newest is 95 and oldest 1. Adding 96 keeps the
    // difference from going negative once newest has wrapped below oldest.
    EXPECT_EQ((gd.history.newest - gd.history.oldest + 96) % 96, 94);
    // Going round many times keeps the indices in the ring and the count at 94.
    for (int i = 0; i < 500; ++i)
        KemH264GdHistoryPush(&gd.history, (uint8_t)(i % 3));
    // After 595 pushes newest stands at 595 mod 96 = 19 and oldest at 21, so 19 - 21 + 96 again
    // gives 94.
    EXPECT_GE(gd.history.newest, 0);
    EXPECT_LT(gd.history.newest, 96);
    EXPECT_EQ((gd.history.newest - gd.history.oldest + 96) % 96, 94);
}

TEST(KemH264GdHistory, CountNonZeroLooksBeforeTheTwoNewest)
{
    struct Case
    {
        std::vector<uint8_t> pushes; // newest last
        uint32_t n;
        uint32_t want;
    };
    const Case cases[] = {
        {{1, 0, 0, 1, 1}, 3, 1}, // examines 0, 0, 1
        {{1, 0, 0, 1, 1}, 0, 0},
        {{1, 0, 0, 1, 1}, 6, 6}, // fewer entries than asked for
        {{0, 0, 1, 1, 0, 0}, 2, 2}, // the two newest zeros are not examined
        {{0, 0, 0, 0}, 2, 0},
    };
    for (const Case& c : cases)
    {
        KemH264GdState gd;
        KemH264GdStateInit(&gd, 1);
        for (uint8_t v : c.pushes)
            KemH264GdHistoryPush(&gd.history, v);
        // When too few entries are held the result is n itself, as if they were all non-zero: five
        // pushes cannot serve n = 6, so 6 comes back.
        EXPECT_EQ(KemH264GdHistoryCountNonZero(&gd, c.n), c.want) << "n " << c.n;
    }

    // Across the wrap at slot 0: the examined entries sit in slots 95, 94 and 0.
    KemH264GdState gd;
    KemH264GdStateInit(&gd, 1);
    for (int i = 0; i < 96 + 2; ++i)
        KemH264GdHistoryPush(&gd.history, 1);
    ASSERT_EQ(gd.history.newest, 2);
    gd.history.entries[95] = 0;
    gd.history.entries[0] = 0;
    // Slots 2 and 1 are the two newest and are passed over. Slots 0 and 95 hold 0 and slot 94
    // holds 1, which makes 1.
    EXPECT_EQ(KemH264GdHistoryCountNonZero(&gd, 3), 1u);
}

TEST(KemH264EncAuxCfg, DefaultsCopyAndStaticMbSwitch)
{
    KemH264EncAuxCfg cfg;
    memset(&cfg, 0, sizeof(cfg));
    KemH264EncAuxCfgConstructDefault(&cfg);
    EXPECT_EQ(KemH264EncAuxCfgGetStaticMbHandling(&cfg), 1);
    EXPECT_EQ(cfg.bkgLumaSadSplit, 256);
    EXPECT_EQ(cfg.bkgChromaSadSplit, 64);
    EXPECT_EQ(cfg.bkgMaxLumaSum, 1024u);
    EXPECT_EQ(cfg.flatActivityThreshold, 64u);
    EXPECT_EQ(cfg.bkgDetectionLumaBlkThresh, 128);

    cfg.bkgDetectionEnable = 0;
    cfg.temporalFilterStrength = 77;
    KemH264EncAuxCfg copy;
    // Prefilled with a pattern unlike the source, so that bytes the copy skips fail the
    // comparison.
    memset(&copy, 0xFF, sizeof(copy));
    EXPECT_EQ(KemH264EncAuxCfgCopy(&copy, &cfg), &copy);
    EXPECT_EQ(0, memcmp(&copy, &cfg, sizeof(cfg)));
    EXPECT_EQ(KemH264EncAuxCfgGetStaticMbHandling(&copy), 0);
    KemH264EncAuxCfgHook();
}
