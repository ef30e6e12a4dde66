// The encoder's configuration records: defaults, every refused value with its status, the
// operating modes, the compute profile rows and the dynamic compute adaptation.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "H264/encoder/KemH264EncCfg.h"
#include "H264/encoder/KemH264EncoderKernels.h"
#include "KemH264EncoderLog.h"
#include "Os/KemAllocator.h"

namespace
{
// Each test runs between its own initialize and uninitialize call. ASSERT_TRUE in SetUp makes
// googletest skip the test body when initialization fails, but TearDown still runs, so the
// uninitialize call also follows a failed start.
class KemH264EncCfgTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(KemH264EncoderInitialize()); }
    void TearDown() override { KemH264EncoderUninitialize(); }
};

// Returned by value, so every caller owns a separate record and can change it without affecting
// another test case.
KemH264EncCfg DefaultCfg()
{
    KemH264EncCfg c;
    KemH264EncCfgConstructDefault(&c);
    return c;
}

KemH264EncSLyrCfg DefaultSLyr()
{
    KemH264EncSLyrCfg s;
    KemH264EncSLyrCfgConstructDefault(&s);
    return s;
}
} // namespace

TEST_F(KemH264EncCfgTest, Defaults)
{
    KemH264EncCfg c = DefaultCfg();
    EXPECT_EQ(c.maxNumThreads, 1u);
    EXPECT_EQ(c.width, 352u);
    EXPECT_EQ(c.height, 288u);
    EXPECT_EQ(c.afrEnable, 1);
    EXPECT_EQ(c.computeMode, 1u);
    EXPECT_EQ(c.dynamicComputeCounter, 4u);
    EXPECT_EQ(c.codecVersion, 2u);
    EXPECT_EQ(c.topLayerFilterMode, 1u);
    EXPECT_EQ(c.sarWidth, 1);
    EXPECT_EQ(c.sarHeight, 1);
    EXPECT_EQ(c.gdEnable, 1);
    EXPECT_EQ(c.gdLowestTemporalLevel, 3u);
    EXPECT_EQ(c.afrMaxFrameRate, 120u);
    EXPECT_EQ(c.bkgRefresh.qpStep, 1u);
    EXPECT_EQ(c.bkgRefresh.minQp, 25u);
    EXPECT_EQ(c.preprocess.bkgDetectionLumaBlkThresh, 128);
    // Thresholds A and B rise with the index, while C is a flat 30 for all four entries, so it
    // needs no table.
    const uint32_t a[4] = {37, 37, 39, 40}, b[4] = {44, 44, 46, 48};
    for (int t = 0; t < 4; ++t)
    {
        EXPECT_EQ(c.gdQpThresholdA[t], a[t]);
        EXPECT_EQ(c.gdQpThresholdB[t], b[t]);
        EXPECT_EQ(c.gdQpThresholdC[t], 30u);
    }
    EXPECT_EQ(c.operatingMode.complexity, 1u);
    EXPECT_EQ(c.operatingMode.rate, 1u);
    EXPECT_EQ(c.operatingMode.scalability, 1u);

    // The refinement threshold is recomputed up to 320, beyond one byte.
    c.preprocess.bkgDetectionLumaBlkThresh = 320;
    // A one-byte field would wrap 320 to 64 (320 - 256), and this read-back would fail.
    EXPECT_EQ(c.preprocess.bkgDetectionLumaBlkThresh, 320);

    KemH264EncSLyrCfg s = DefaultSLyr();
    EXPECT_EQ(s.spatialRatio, 1u);
    EXPECT_EQ(s.numQLyr, 1);
    EXPECT_EQ(s.temporalMode, 4u);
    EXPECT_EQ(s.bkgRefineShift, 1u);
    // Walks the whole array although numQLyr is 1, so the entries of quality layers not yet in use
    // must hold the defaults too.
    for (const auto& q : s.qLyrCfg)
    {
        EXPECT_EQ(q.rc.rcMethod, 2u);
        EXPECT_EQ(q.rc.initQp, 40u);
        EXPECT_EQ(q.rc.minQp, 15u);
        EXPECT_EQ(q.rc.maxQp, 37u);
        EXPECT_EQ(q.rc.qpUpperBound, 51u);
        EXPECT_EQ(q.subjImprove1, 100u);
        EXPECT_EQ(q.subjImprove1DeltaQp, 16u);
        EXPECT_EQ(q.subjImprove1Flag, 1);
        EXPECT_EQ(q.subjImprove2, 1);
    }
    // Half-sample search only in temporal layer 3, range 8 in layers 2 and 3.
    const uint32_t accuracy[4] = {2, 2, 2, 1}, range[4] = {16, 16, 8, 8}, skip[4] = {1, 1, 2, 2};
    for (int t = 0; t < 4; ++t)
    {
        // The index goes into each failure message, as the checks below would otherwise look the
        // same for all four temporal layers.
        SCOPED_TRACE(t);
        EXPECT_EQ(s.tLyrCfg[t].me.accuracy, accuracy[t]);
        EXPECT_EQ(s.tLyrCfg[t].me.searchRangeX, range[t]);
        EXPECT_EQ(s.tLyrCfg[t].me.searchRangeY, range[t]);
        EXPECT_EQ(s.tLyrCfg[t].intraSkipMode, skip[t]);
        EXPECT_EQ(s.tLyrCfg[t].intraCodingMode, 1u);
        EXPECT_EQ(s.tLyrCfg[t].me.hmeBottomRangeX, 4u);
        EXPECT_EQ(s.tLyrCfg[t].me.nonSqBlockMode, 1u);
    }
    // The templates are not the same as the constructed layers: hmeBottomRangeX is 8 here, but 4
    // in the temporal layers checked above.
    EXPECT_EQ(KemH264EncQLyrCfgTemplate()->rc.bitrateRatio, 100u);
    EXPECT_EQ(KemH264EncTLyrCfgTemplate()->me.me4x4, 1);
    EXPECT_EQ(KemH264EncTLyrCfgTemplate()->me.hmeBottomRangeX, 8u);
}

TEST_F(KemH264EncCfgTest, SettersRefuseOutOfRangeValuesAndKeepTheRecord)
{
    // One row is one call to a setter. The function pointer fixes a common signature, so setters
    // with further arguments are wrapped in lambdas; these capture nothing and therefore convert
    // to plain pointers.
    struct Case
    {
        const char* what;
        uint32_t (*set)(KemH264EncCfg*, uint32_t);
        uint32_t value;
        uint32_t status;
    };
    // Most limits come in pairs, the last accepted value beside the first refused one, such as 32
    // and 33 threads. In the two threshold rows the value is the array index and the threshold
    // stays 40; in the SAR rows it is the width. A zero SAR width gives status 2, not 1.
    const Case cases[] = {
        {"33 threads", KemH264EncCfgSetMaxNumThreads, 33, 1},
        {"0 threads", KemH264EncCfgSetMaxNumThreads, 0, 1},
        {"32 threads", KemH264EncCfgSetMaxNumThreads, 32, 0},
        {"QP step 21", KemH264EncCfgSetBkgRefreshQpStep, 21, 1},
        {"QP step 20", KemH264EncCfgSetBkgRefreshQpStep, 20, 0},
        {"minimum QP 51", KemH264EncCfgSetBkgRefreshMinQp, 51, 1},
        {"minimum QP 50", KemH264EncCfgSetBkgRefreshMinQp, 50, 0},
        {"lowest temporal level 4", KemH264EncCfgSetGdLowestTemporalLevel, 4, 1},
        {"lowest temporal level 2", KemH264EncCfgSetGdLowestTemporalLevel, 2, 0},
        {"AFR rate 121", KemH264EncCfgSetAfrMaxFrameRate, 121, 1},
        {"AFR rate 0", KemH264EncCfgSetAfrMaxFrameRate, 0, 0},
        {"GD threshold index 4", [](KemH264EncCfg* c, uint32_t v) { return KemH264EncCfgSetGdQpThresholdA(c, v, 40); },
         4, 1},
        {"GD threshold index 3", [](KemH264EncCfg* c, uint32_t v) { return KemH264EncCfgSetGdQpThresholdC(c, v, 40); },
         3, 0},
        {"SAR 0:1", [](KemH264EncCfg* c, uint32_t v) { return KemH264EncCfgSetSar(c, (uint16_t)v, 1); }, 0, 2},
        {"SAR 4:1", [](KemH264EncCfg* c, uint32_t v) { return KemH264EncCfgSetSar(c, (uint16_t)v, 1); }, 4, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // Built anew for each row, so an accepted value cannot carry over into the next
        // comparison.
        KemH264EncCfg cfg = DefaultCfg();
        KemH264EncCfg before = cfg;
        EXPECT_EQ(c.set(&cfg, c.value), c.status);
        // Byte comparison catches a change to any field, not just the one being set. The accepted
        // branch expects a difference, so a new row with status 0 must use a value other than the
        // default: temporal level 2 works because the default is 3, while 3 would fail.
        if (c.status != 0)
            EXPECT_EQ(std::memcmp(&cfg, &before, sizeof cfg), 0);
        else
            EXPECT_NE(std::memcmp(&cfg, &before, sizeof cfg), 0);
        // A null record gives 2 even in rows whose value alone would give 1, so the pointer
        // outranks the range.
        EXPECT_EQ(c.set(nullptr, c.value), 2u);
    }

    KemH264EncCfg cfg = DefaultCfg();
    // Unlike the setters above, this one reports status 1 and still writes: width 0 becomes 16,
    // and the valid height 100 is stored.
    EXPECT_EQ(KemH264EncCfgSetSize(&cfg, 0, 100), 1u);
    EXPECT_EQ(cfg.width, 16u);
    EXPECT_EQ(cfg.height, 100u);
    // Construct reports through its pointer: null for a zero width or 33 threads, otherwise the
    // address passed in. The last call leaves cfg as a 640 by 360 record, which the pre-processing
    // checks below reuse.
    EXPECT_EQ(KemH264EncCfgConstruct(&cfg, 1, 0, 100), nullptr);
    EXPECT_EQ(KemH264EncCfgConstruct(&cfg, 33, 64, 64), nullptr);
    EXPECT_EQ(KemH264EncCfgConstruct(&cfg, 2, 640, 360), &cfg);
    // Starting from 0 shows that the 1:1 ratio is really written to the outputs when the record is
    // null.
    uint16_t w = 0, h = 0;
    KemH264EncCfgGetSar(nullptr, &w, &h);
    EXPECT_EQ(w, 1);
    EXPECT_EQ(h, 1);

    KemH264EncSLyrCfg s = DefaultSLyr();
    // All these calls work on the same record, and the comparison after them covers the whole
    // series.
    EXPECT_EQ(KemH264EncSLyrCfgSetNumQLyr(&s, 3), 1u);
    EXPECT_EQ(KemH264EncSLyrCfgSetTemporalMode(&s, 5), 1u);
    EXPECT_EQ(KemH264EncSLyrCfgSetSpatialRatio(&s, 2), 1u);
    // Ratio 0 is accepted with status 0, yet the field reads 1 afterwards. That equals the
    // default, so this call does not disturb the final comparison.
    EXPECT_EQ(KemH264EncSLyrCfgSetSpatialRatio(&s, 0), 0u);
    EXPECT_EQ(s.spatialRatio, 1u);
    // The status tells which index was wrong: 7 for a quality layer index of 2, 8 for a temporal
    // layer index of 4. A null source with a valid index gives 1.
    EXPECT_EQ(KemH264EncSLyrCfgSetQLyrCfg(&s, 2, &s.qLyrCfg[0]), 7u);
    EXPECT_EQ(KemH264EncSLyrCfgSetQLyrCfg(&s, 1, nullptr), 1u);
    EXPECT_EQ(KemH264EncSLyrCfgSetTLyrCfg(&s, 4, &s.tLyrCfg[0]), 8u);
    EXPECT_EQ(KemH264EncQLyrCfgSetEntropyCodingMode(&s.qLyrCfg[0], 2), 1u);
    // The two records are constructed separately and compared byte by byte, padding included, so
    // the default constructor has to leave the same bytes each time.
    const KemH264EncSLyrCfg fresh = DefaultSLyr();
    EXPECT_EQ(std::memcmp(&s, &fresh, sizeof s), 0) << "refused values leave the record as it was";

    // The QP triple is set as a whole and bounded by qpUpperBound.
    KemH264EncRcCfg rc = s.qLyrCfg[0].rc;
    // The third argument 52 is above the bound of 51, and maxQp keeps its 37. In the next refused
    // call the second argument, 38, is above the third, 37. The bound itself, 51, is accepted.
    EXPECT_EQ(KemH264EncRcCfgSetQp(&rc, 40, 20, 52), 2u);
    EXPECT_EQ(rc.maxQp, 37u);
    EXPECT_EQ(KemH264EncRcCfgSetQp(&rc, 40, 38, 37), 2u);
    EXPECT_EQ(KemH264EncRcCfgSetQp(&rc, 40, 20, 51), 0u);
    EXPECT_EQ(rc.maxQp, 51u);

    // The pre-processing reset keeps the detection switch and the adaptive threshold.
    cfg.preprocess.bkgDetectionEnable = 0;
    cfg.preprocess.bkgDetectionLumaBlkThresh = 300;
    cfg.preprocess.bkgLumaSadSplit = 7;
    EXPECT_EQ(KemH264EncCfgResetPreprocess(&cfg), 0u);
    EXPECT_EQ(cfg.preprocess.bkgDetectionEnable, 0);
    EXPECT_EQ(cfg.preprocess.bkgDetectionLumaBlkThresh, 300);
    EXPECT_EQ(cfg.preprocess.bkgLumaSadSplit, 256);
}

TEST_F(KemH264EncCfgTest, OperatingModes)
{
    // The three settings c, r and s are the input; the other fields are the results expected in
    // the encoder record and in each spatial layer.
    struct Case
    {
        const char* what;
        uint32_t c, r, s;
        uint32_t layers, temporalMode, computeMode, constrainedIntra, gdLowestTemporal;
        uint32_t minQp, maxQp;
        uint32_t highProfile[2], entropy[2];
        uint8_t toolFlagB, lumaGain, bkgRefresh;
    };
    // The per-layer arrays are read only up to the layer count, so the second entry of the
    // one-layer row is filler. High profile falls on the last layer in use: index 0 with one
    // layer, index 1 with two.
    const Case cases[] = {
        {"Low Low Low", 0, 0, 0, 1, 2, 1, 2, 2, 20, 44, {1, 0}, {0, 0}, 0, 115, 0},
        {"Med Med Med", 1, 1, 1, 2, 4, 1, 1, 3, 15, 37, {0, 1}, {0, 0}, 0, 0, 1},
        {"High Low High", 2, 0, 2, 2, 4, 2, 2, 2, 20, 42, {0, 1}, {0, 1}, 1, 115, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        KemH264EncCfg cfg = DefaultCfg();
        KemH264EncSLyrCfg s[3] = {DefaultSLyr(), DefaultSLyr(), DefaultSLyr()};
        KemH264EncOperatingMode mode{c.c, c.r, c.s};
        // The count follows from the mode alone, before anything is applied. It is asserted
        // because it bounds the layer loop below.
        ASSERT_EQ(KemH264EncOperatingModeLayerCount(&mode), c.layers);
        // A new log for each row means the size check counts the messages of this one call.
        KemH264EncoderLog log;
        ASSERT_TRUE(KemH264EncCfgSetOperatingMode(&cfg, s, &mode));
        ASSERT_EQ(log.messages.size(), 1u);
        EXPECT_NE(log.messages[0].find("Changing the operating mode to :"), std::string::npos);
        EXPECT_EQ(cfg.computeMode, c.computeMode);
        EXPECT_EQ(cfg.constrainedIntraPredMode, c.constrainedIntra);
        EXPECT_EQ(cfg.gdLowestTemporalLevel, c.gdLowestTemporal);
        EXPECT_EQ(cfg.lumaGain, c.lumaGain);
        EXPECT_EQ(cfg.bkgRefresh.enable, c.bkgRefresh);
        EXPECT_EQ(cfg.operatingMode.scalability, c.s);
        for (uint32_t i = 0; i < c.layers; ++i)
        {
            SCOPED_TRACE(i);
            EXPECT_EQ(s[i].temporalMode, c.temporalMode);
            EXPECT_EQ(s[i].highProfile, c.highProfile[i]);
            EXPECT_EQ(s[i].qLyrCfg[0].entropyCodingMode, c.entropy[i]);
            EXPECT_EQ(s[i].qLyrCfg[0].rc.minQp, c.minQp);
            EXPECT_EQ(s[i].qLyrCfg[0].rc.maxQp, c.maxQp);
            // The initial QP stays 40 in every row, even where the mode's maxQp is 37.
            EXPECT_EQ(s[i].qLyrCfg[0].rc.initQp, 40u);
            for (int t = 0; t < 4; ++t)
            {
                // The two flags are complements: a row with toolFlagB 1 expects toolFlagA 0, and
                // the reverse.
                EXPECT_EQ(s[i].tLyrCfg[t].me.toolFlagB, c.toolFlagB);
                EXPECT_EQ(s[i].tLyrCfg[t].me.toolFlagA, 1 - c.toolFlagB);
            }
        }
    }

    // A setting of 3 is refused: nothing changes and nothing is logged.
    KemH264EncCfg cfg = DefaultCfg(), before = cfg;
    KemH264EncSLyrCfg s[3] = {DefaultSLyr(), DefaultSLyr(), DefaultSLyr()};
    // Only the middle setting is out of range, so one bad value is enough to refuse the whole
    // mode.
    KemH264EncOperatingMode bad{1, 3, 1};
    KemH264EncoderLog log;
    EXPECT_FALSE(KemH264EncCfgSetOperatingMode(&cfg, s, &bad));
    EXPECT_TRUE(log.messages.empty());
    EXPECT_EQ(std::memcmp(&cfg, &before, sizeof cfg), 0);
}

TEST_F(KemH264EncCfgTest, ComputeProfileRows)
{
    struct Row
    {
        uint32_t level, temporal;
        uint32_t intraSkip, intraCoding, accuracy, range, bottomRange;
        uint8_t me4x4, hmeFlag, toolFlagA, toolFlagC;
    };
    // The first row reads: level 0, temporal layer 0, intra skip 2, intra coding 1, accuracy 2,
    // range 16, bottom range 4, then the four flags. In these rows toolFlagC is 1 just for
    // temporal layers 2 and 3.
    const Row rows[] = {
        {0, 0, 2, 1, 2, 16, 4, 0, 1, 1, 0}, {0, 2, 3, 1, 0, 1, 4, 0, 0, 1, 1}, {0, 3, 3, 1, 0, 1, 4, 0, 0, 1, 1},
        {1, 1, 0, 1, 2, 16, 4, 0, 1, 1, 0}, {1, 2, 2, 1, 2, 8, 4, 0, 1, 1, 1}, {1, 3, 2, 1, 1, 8, 4, 0, 1, 1, 1},
        {2, 0, 0, 0, 2, 16, 8, 1, 1, 0, 0}, {2, 3, 0, 0, 2, 8, 8, 1, 1, 0, 1}, {3, 2, 0, 0, 2, 8, 8, 1, 1, 0, 1},
    };
    // Indexed by level, not by temporal layer: only level 0 gives a shift of 0.
    const uint32_t refineShift[4] = {0, 1, 1, 1};
    for (const Row& r : rows)
    {
        SCOPED_TRACE(testing::Message() << "level " << r.level << " temporal " << r.temporal);
        KemH264EncSLyrCfg s[2] = {DefaultSLyr(), DefaultSLyr()};
        // The default is one quality layer; two are needed for the entropy check on qLyrCfg[1]
        // below to concern a layer in use.
        s[0].numQLyr = 2;
        s[1].numQLyr = 2;
        ASSERT_EQ(KemH264EncSLyrCfgsApplyComputeLevel(r.level, s, 2), 0u);
        for (const auto& layer : s)
        {
            const KemH264EncTLyrCfg& t = layer.tLyrCfg[r.temporal];
            EXPECT_EQ(t.intraSkipMode, r.intraSkip);
            EXPECT_EQ(t.intraCodingMode, r.intraCoding);
            EXPECT_EQ(t.me.accuracy, r.accuracy);
            EXPECT_EQ(t.me.searchRangeX, r.range);
            EXPECT_EQ(t.me.hmeBottomRangeY, r.bottomRange);
            EXPECT_EQ(t.me.me4x4, r.me4x4);
            EXPECT_EQ(t.me.hmeFlag, r.hmeFlag);
            EXPECT_EQ(t.me.toolFlagA, r.toolFlagA);
            EXPECT_EQ(t.me.toolFlagC, r.toolFlagC);
            // The constructed default is 1, so a 0 here shows that the profile row replaced it.
            EXPECT_EQ(t.me.nonSqBlockMode, 0u);
            EXPECT_EQ(layer.bkgRefineShift, refineShift[r.level]);
        }
        // Level 2 alone uses CABAC: base quality layer 1 and both quality layers above.
        const bool cabac = r.level == 2;
        EXPECT_EQ(s[0].qLyrCfg[0].entropyCodingMode, 0u);
        EXPECT_EQ(s[0].qLyrCfg[1].entropyCodingMode, cabac ? 1u : 0u);
        EXPECT_EQ(s[1].qLyrCfg[0].entropyCodingMode, cabac ? 1u : 0u);
    }

    // Level 4 changes nothing.
    KemH264EncSLyrCfg s = DefaultSLyr(), before = s;
    // A level past the table is not an error: the status is 0 and the layer keeps every byte.
    EXPECT_EQ(KemH264EncSLyrCfgsApplyComputeLevel(4, &s, 1), 0u);
    EXPECT_EQ(std::memcmp(&s, &before, sizeof s), 0);

    KemH264EncCpuProfile profile;
    ASSERT_EQ(KemH264EncSLyrCfgsFromCpuProfile(2, 3, &profile), 0u);
    EXPECT_EQ(profile.word, 1u);
    EXPECT_EQ(profile.sLyrCfg[0].temporalMode, 1u);
    EXPECT_EQ(profile.sLyrCfg[0].highProfile, 0u);
    EXPECT_EQ(profile.sLyrCfg[2].highProfile, 1u);
    EXPECT_EQ(profile.sLyrCfg[0].qLyrCfg[0].rc.bitrateRatio, 100u);
    EXPECT_EQ(profile.sLyrCfg[1].qLyrCfg[0].rc.bitrateRatio, 200u);
    // The same profile is filled again on purpose: entry 1 must read temporal mode 4, the
    // constructed default, whatever the earlier call left in the record.
    ASSERT_EQ(KemH264EncSLyrCfgsFromCpuProfile(0, 1, &profile), 0u);
    EXPECT_EQ(profile.word, 0u);
    EXPECT_EQ(profile.sLyrCfg[1].temporalMode, 4u);

    // The builder over a null-terminated list: the last of several gets mode 4 and High
    // profile; three quality layers end it with a warning.
    KemH264EncSLyrCfg a = DefaultSLyr(), b = DefaultSLyr();
    // Both fields start at the opposite of the expected result, so the checks below prove they
    // were overwritten: High profile moves from a to b, and mode 2 becomes 4.
    a.highProfile = 1;
    b.temporalMode = 2;
    KemH264EncSLyrCfg* list[3] = {&a, &b, nullptr};
    EXPECT_EQ(KemH264EncoderEncSLyrCfgsGetCpuProfile(list, 2), 0u);
    EXPECT_EQ(a.highProfile, 0u);
    EXPECT_EQ(b.highProfile, 1u);
    EXPECT_EQ(b.temporalMode, 4u);
    EXPECT_EQ(b.qLyrCfg[0].entropyCodingMode, 1u);
    // Written straight into the field because the setter refuses 3. The log is created after the
    // first builder call, so it holds the warning alone.
    b.numQLyr = 3;
    KemH264EncoderLog log;
    EXPECT_EQ(KemH264EncoderEncSLyrCfgsGetCpuProfile(list, 1), 1u);
    ASSERT_EQ(log.messages.size(), 1u);
    EXPECT_EQ(log.messages[0], "sLyrCfg[1] numQLyr 3 is not supported, the encoder configuration can be invalid");
}

TEST_F(KemH264EncCfgTest, DynamicComputeAdaptation)
{
    // The two times sit on either side of the limit: 10000000 already counts as slow, and one less
    // counts as fast.
    const uint64_t slow = 10000000, fast = 9999999;
    KemH264EncCfg cfg = DefaultCfg();
    cfg.computeMode = 2;
    KemH264EncSLyrCfg base = DefaultSLyr();

    // Alternating pictures keep the counter between 3 and 5 and never move the level.
    for (int i = 0; i < 40; ++i)
    {
        // Each fast picture moves the counter one step from 4, and the slow one after it moves it
        // back, so no run builds up.
        EXPECT_FALSE(KemH264EncCfgStepDynamicCompute(&cfg, &base, i % 2 ? slow : fast));
        EXPECT_GE(cfg.dynamicComputeCounter, 3u);
        EXPECT_LE(cfg.dynamicComputeCounter, 5u);
        EXPECT_EQ(cfg.dynamicComputeLevel, 0u);
    }
    cfg.dynamicComputeCounter = 4;
    KemH264EncoderLog log;
    // From the middle value 4, three slow pictures only count. The fourth returns true, raises the
    // level to 1 and puts the counter back to 4.
    for (int i = 0; i < 3; ++i)
        EXPECT_FALSE(KemH264EncCfgStepDynamicCompute(&cfg, &base, slow));
    EXPECT_TRUE(KemH264EncCfgStepDynamicCompute(&cfg, &base, slow));
    EXPECT_EQ(cfg.dynamicComputeLevel, 1u);
    EXPECT_EQ(cfg.dynamicComputeCounter, 4u);
    ASSERT_EQ(log.messages.size(), 1u);
    EXPECT_EQ(log.messages[0], "Encoder Compute level: 1");
    // computeMode 2 rewrites the base layer from the level-1 row.
    const uint32_t skip1[4] = {1, 1, 2, 2}, coding1[4] = {0, 0, 1, 1};
    for (int t = 0; t < 4; ++t)
    {
        EXPECT_EQ(base.tLyrCfg[t].intraSkipMode, skip1[t]);
        EXPECT_EQ(base.tLyrCfg[t].intraCodingMode, coding1[t]);
        EXPECT_EQ(base.tLyrCfg[t].me.me4x4, 0);
        EXPECT_EQ(base.tLyrCfg[t].me.hmeBottomRangeX, 4u);
    }
    // The way back is symmetric: four fast pictures return to level 0. The base layer then has 4x4
    // search on and a bottom range of 8, as in the temporal layer template, not the constructed 4.
    for (int i = 0; i < 4; ++i)
        KemH264EncCfgStepDynamicCompute(&cfg, &base, fast);
    EXPECT_EQ(cfg.dynamicComputeLevel, 0u);
    EXPECT_EQ(base.tLyrCfg[0].me.me4x4, 1);
    EXPECT_EQ(base.tLyrCfg[0].me.hmeBottomRangeX, 8u);

    // At level 3 slow pictures keep the level and reset the counter every fourth, logging.
    cfg.dynamicComputeLevel = 3;
    cfg.dynamicComputeCounter = 4;
    log.messages.clear();
    // Eight slow pictures make two full runs of four, hence two messages. Every call returns false
    // because the level itself does not change.
    for (int i = 0; i < 8; ++i)
        EXPECT_FALSE(KemH264EncCfgStepDynamicCompute(&cfg, &base, slow));
    EXPECT_EQ(cfg.dynamicComputeLevel, 3u);
    EXPECT_EQ(log.messages.size(), 2u);

    // computeMode 1 still counts and logs but rewrites nothing.
    cfg.computeMode = 1;
    cfg.dynamicComputeLevel = 0;
    cfg.dynamicComputeCounter = 4;
    KemH264EncSLyrCfg untouched = DefaultSLyr();
    // The same four slow pictures raise the level to 1 as before, but the layer record must still
    // match a fresh one byte for byte.
    for (int i = 0; i < 4; ++i)
        KemH264EncCfgStepDynamicCompute(&cfg, &untouched, slow);
    EXPECT_EQ(cfg.dynamicComputeLevel, 1u);
    const KemH264EncSLyrCfg fresh = DefaultSLyr();
    EXPECT_EQ(std::memcmp(&untouched, &fresh, sizeof untouched), 0);
}
