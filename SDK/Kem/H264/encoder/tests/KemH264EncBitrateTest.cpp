// The automatic QP cap and the division of the target rate among the layers.
#include <gtest/gtest.h>

#include <memory>

#include "H264/encoder/KemH264EncBitrate.h"
#include "H264/encoder/KemH264Encoder.h"
#include "H264/encoder/KemH264EncoderKernels.h"
#include "KemH264EncoderLog.h"

// Runs tables of rates and settings through the encoder's rate functions and compares the results
// with numbers worked out by hand. The QP cap, the temporal index and the base QP range are
// computed from plain arguments or small config structs. The split of the target needs an encoder
// record, which TwoLayers builds with two spatial layers. That calculation also writes default
// ratios back into the record, so the split test makes a new one for each case.
TEST(KemH264EncBitrate, AutoMaxQpStepsBetweenNominalAndHigh)
{
    // p is the position of the rate between the two models in percent: 600 lies 100 above nominal
    // in a range of 500, so p = 20 and the result is 37 + 7 = 44. With nominal equal to high that
    // range is zero, which the last row covers.
    struct Case
    {
        uint32_t rate, nominal, high, cap, qp;
    } cases[] = {
        {400, 500, 1000, 41, 48},  // below nominal: 48 whatever the cap
        {400, 500, 1000, 30, 48},
        {1000, 500, 1000, 41, 37}, // well above: base QP
        {1000, 500, 1000, 35, 35}, // ... under the cap
        {500, 500, 1000, 45, 45},  // at nominal: g = −12, no step passed, 37 + 14 capped at 45
        {500, 500, 1000, 60, 51},
        {600, 500, 1000, 60, 44},  // p = 20: g = 38, the first step under it is 36 (offset 7)
        {700, 500, 1000, 60, 38},  // p = 40: g = 88, first step under it is 77 (offset 1)
        {700, 700, 700, 41, 37},   // no range between the models: at nominal counts as above
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.rate) + " in " + std::to_string(c.nominal) + ".." + std::to_string(c.high));
        EXPECT_EQ(KemH264AutoMaxQp(c.rate, c.nominal, c.high, 37, c.cap), c.qp);
    }
}

namespace
{
// An encoder record with just what the assignment reads: two spatial layers of 88 × 72 and
// 176 × 144 at 30 fps (nominal 50 kbps each, 65 with the frame-rate margin).
std::unique_ptr<KemH264Encoder> TwoLayers(uint32_t target)
{
    auto e = std::make_unique<KemH264Encoder>();
    e->numSLyr = 2;
    e->frameRate = 30;
    e->targetBitrate = target;
    const uint32_t sizes[2][2] = {{88, 72}, {176, 144}};
    for (uint32_t s = 0; s < 2; ++s)
    {
        // With one quality layer per spatial layer, the tests need only index 0 of qLyrCfg and of
        // the second dimension of layerBitrate.
        e->sLyrCfg[s].numQLyr = 1;
        e->sLyrCfg[s].layerWidth = sizes[s][0];
        e->sLyrCfg[s].layerHeight = sizes[s][1];
    }
    return e;
}
} // namespace

// A ratio of 0 means the default, 100 for the base layer and 200 for the top, so 600 splits into
// 200 and 400. What a limit takes from the base goes to the top: a base limit of 150 gives 150 and
// 450. A top limit of 300 instead lowers the total to 300, split 100 and 200.
TEST(KemH264EncBitrate, TargetSplitsOverLayersWithinTheirLimits)
{
    struct Case
    {
        const char* name;
        uint32_t target, ratio0, ratio1, max0, max1;
        uint32_t rate0, rate1, share0, share1;
        bool raised;
    } cases[] = {
        {"default ratios", 600, 0, 0, 0, 0, 200, 400, 200, 400, false},
        {"top limit caps the total", 600, 0, 0, 0, 300, 100, 200, 200, 400, false},
        {"equal ratios", 600, 100, 100, 0, 0, 300, 300, 300, 300, false},
        {"base limit under nominal is raised", 600, 0, 0, 40, 0, 65, 535, 200, 400, true},
        {"base limit above its share leaves it", 600, 0, 0, 250, 0, 200, 400, 200, 400, false},
        {"base limit under its share", 600, 0, 0, 150, 0, 150, 450, 200, 400, false},
    };
    ASSERT_TRUE(KemH264EncoderInitialize()); // the log categories
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto e = TwoLayers(c.target);
        e->sLyrCfg[0].qLyrCfg[0].rc.bitrateRatio = c.ratio0;
        e->sLyrCfg[1].qLyrCfg[0].rc.bitrateRatio = c.ratio1;
        e->sLyrCfg[0].qLyrCfg[0].rc.maxBitrate = c.max0;
        e->sLyrCfg[1].qLyrCfg[0].rc.maxBitrate = c.max1;
        // Constructed before the calculation and anew for each case: the case that expects the
        // message is followed by two that expect none.
        KemH264EncoderLog log;
        KemH264LayerModelRates models{};
        KemH264EncoderCalculateBitrate_(e.get(), &models);
        EXPECT_EQ(e->layerBitrate[0][0], c.rate0);
        EXPECT_EQ(e->layerBitrate[1][0], c.rate1);
        // The share is the split before limits, so it stays 200 and 400 even where the top limit
        // cuts the rates to 100 and 200.
        EXPECT_EQ(e->layerShare[0][0], c.share0);
        EXPECT_EQ(e->layerShare[1][0], c.share1);
        EXPECT_EQ(e->sLyrCfg[0].qLyrCfg[0].rc.bitrateRatio, c.ratio0 ? c.ratio0 : 100u);
        EXPECT_EQ(e->sLyrCfg[1].qLyrCfg[0].rc.bitrateRatio, c.ratio1 ? c.ratio1 : 200u);
        EXPECT_EQ(models.nominal[0], 65u);
        EXPECT_EQ(models.high[1], 225u);
        EXPECT_EQ(log.Has("Target layer (sLyr 0) rate being limited to a bitrate value (40kbps) lower than the "
                          "nominal rate (65kbps), limit being increased to the nominal rate"),
                  c.raised);
    }
}

TEST(KemH264EncBitrate, TemporalIndexFollowsModeAndPosition)
{
    struct Case
    {
        uint32_t mode, type;
        uint32_t indices[4]; // frame counters 0 … 3
    } cases[] = {
        {0, 0, {0, 0, 0, 0}}, {1, 0, {0, 0, 0, 0}}, {2, 0, {0, 3, 0, 3}},
        {3, 0, {0, 3, 2, 3}}, {4, 0, {0, 3, 2, 3}}, {4, 1, {0, 0, 0, 0}}, {4, 3, {0, 0, 0, 0}},
    };
    // Counters start at 8, a multiple of the four listed positions, so the index must follow the
    // position within the pattern and not the raw counter.
    for (const Case& c : cases)
        for (uint32_t f = 0; f < 4; ++f)
            EXPECT_EQ(KemH264EncTemporalIndex(c.mode, c.type, f + 8), c.indices[f])
                << "mode " << c.mode << " type " << c.type << " counter " << f + 8;
}

// The stored nominal of 130 includes the frame-rate margin. Without frame rate preference the
// margin is taken off and the comparison is with 100, so rate 90 is below nominal and 100 is at
// it. With the preference 130 itself counts, so 129 already gives 48.
TEST(KemH264EncBitrate, BaseQpRangeAndDegradationThresholds)
{
    KemH264EncCfg cfg{};
    KemH264EncRcCfg rc{};
    rc.minQp = 20, rc.maxQp = 40, rc.qpUpperBound = 51, rc.autoQpRange = 1;
    struct Case
    {
        const char* name;
        uint8_t autoRange, fixed;
        uint32_t preference, rate, storedNominal, high;
        uint32_t minQp, maxQp;
    } cases[] = {
        {"configured", 0, 0, 0, 300, 130, 400, 20, 40},
        {"fixed for sharing", 1, 1, 0, 300, 130, 400, 20, 40},
        {"below nominal", 1, 0, 0, 90, 130, 400, 15, 48},   // nominal 100 without its margin
        {"well above, cap 41", 1, 0, 0, 400, 130, 400, 15, 37},
        {"at nominal, cap 41", 1, 0, 0, 100, 130, 400, 15, 41},
        {"at nominal, frame rate preferred, cap 45", 1, 0, 1, 130, 130, 400, 15, 45},
        {"below nominal, frame rate preferred", 1, 0, 1, 129, 130, 400, 15, 48},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        rc.autoQpRange = c.autoRange;
        cfg.gdFrameRatePreference = c.preference;
        cfg.gdAutoThresholds = 1;
        KemH264EncQpRange range{};
        KemH264EncGdThresholds gd{};
        KemH264EncBaseQpRange(&cfg, &rc, c.rate, c.storedNominal, c.high, c.fixed, &range, &gd);
        EXPECT_EQ(range.minQp, c.minQp);
        EXPECT_EQ(range.maxQp, c.maxQp);
        const uint32_t m = c.maxQp;
        for (uint32_t t = 0; t < 4; ++t)
        {
            // A rises only for the last two entries: a maximum of 48 gives 48, 48, 50 and 51, and
            // B, 7 higher, stops at 51 throughout.
            const uint32_t a = std::min(m + (t >= 2 ? t : 0), 51u);
            EXPECT_EQ(gd.a[t], a);
            EXPECT_EQ(gd.b[t], std::min(a + 7, 51u));
            EXPECT_EQ(gd.c[t], m - 7);
        }
    }

    // Configured rows: A and B bounded, C as it is.
    cfg.gdAutoThresholds = 0;
    // A bound of 45 cuts into both rows: A is 40, 42, 44, 46 and only its last entry is lowered, B
    // is 44, 46, 48, 50 and keeps only its first. C stays at 60 although that is above the bound.
    rc.qpUpperBound = 45;
    for (uint32_t t = 0; t < 4; ++t)
        cfg.gdQpThresholdA[t] = 40 + 2 * t, cfg.gdQpThresholdB[t] = 44 + 2 * t, cfg.gdQpThresholdC[t] = 60;
    KemH264EncQpRange range{};
    KemH264EncGdThresholds gd{};
    KemH264EncBaseQpRange(&cfg, &rc, 300, 130, 400, false, &range, &gd);
    EXPECT_EQ(gd.a[0], 40u);
    EXPECT_EQ(gd.a[3], 45u);
    EXPECT_EQ(gd.b[0], 44u);
    EXPECT_EQ(gd.b[1], 45u);
    EXPECT_EQ(gd.c[2], 60u);
}
