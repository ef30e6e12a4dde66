// Layer selection in virtual time: operating points, the 20-second hysteresis, server limits,
// the 5-second evaluation and the callback that re-enters.
#include <gtest/gtest.h>

#include "H264/encoder/KemH264BitrateModel.h"
#include "H264PlugIn/KemPace.h"
#include "Os/testing/KemLogCapture.h"
#include "Os/testing/KemVirtualClock.h"

namespace
{

const KemTime kS = KEM_TIME_NS_PER_S;

TEST(KemH264BitrateModel, NominalAndHighRates)
{
    struct Case
    {
        uint32_t w, h, f, n, nominal, high;
    } cases[] = {
        {1280, 720, 30, 1, 870, 1740},
        {1280, 720, 30, 3, 1150, 2300},
        {176, 144, 30, 1, 50, 225},
        // Below 30 pictures per second the rate drops by (30 - f) / 50 of itself.
        {640, 360, 15, 2, 198, 595},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << "@" << c.f << " n=" << c.n);
        EXPECT_EQ(KemH264BitrateModelNominal(c.w, c.h, c.f, c.n), c.nominal);
        EXPECT_EQ(KemH264BitrateModelHigh(c.w, c.h, c.f, c.n), c.high);
    }
    // 8K at 240 pictures per second: (f - 30) x r needs more than 32 bits.
    EXPECT_EQ(KemH264BitrateModelNominal(7680, 4320, 240, 3), 51254u);
}

class KemPaceTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        KemPaceGetLogCategory();
        ASSERT_EQ(KemPaceConstruct(&pace, clock.clock()), &pace);
    }
    void TearDown() override { KemPaceDestruct(&pace); }

    // Enabled, points built for 1280x720 at 30, the encoder running at that size with 3 layers.
    void StartCamera720p()
    {
        KemPaceSetEnabled(&pace, true);
        KemPaceSetMaxInputParams(&pace, 1280, 720, 30);
        KemPaceOperatingMode med = {1, 1, 1};
        KemPaceSetEncoderParams(&pace, 1280, 720, 30, 3, &med, false);
    }
    void ServerPrMin(uint32_t prMin)
    {
        KemPaceSetServerParams(&pace, 320, 180, 1280, 720, 15, 30, prMin, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu);
    }

    KemVirtualClock clock;
    KemPace pace;
};

TEST_F(KemPaceTest, OperatingPointsFollowTheMaximumInput)
{
    struct Case
    {
        uint32_t w, h, f;
        uint32_t pw[3], ph[3], fps[2], maxLayers[3];
    } cases[] = {
        {1280, 720, 30, {1280, 960, 640}, {720, 540, 360}, {30, 15}, {3, 3, 3}},
        {640, 360, 30, {640, 480, 320}, {360, 270, 180}, {30, 15}, {3, 2, 2}},
        // Odd sizes round down to even; a 15 fps input halves to 8.
        {642, 362, 15, {642, 480, 320}, {362, 270, 180}, {15, 8}, {3, 2, 2}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
        KemPaceSetMaxInputParams(&pace, c.w, c.h, c.f);
        for (uint32_t i = 0; i < 3; ++i)
        {
            EXPECT_EQ(pace.points[i].width, c.pw[i]);
            EXPECT_EQ(pace.points[i].height, c.ph[i]);
            EXPECT_EQ(pace.points[i].fps[0], c.fps[0]);
            EXPECT_EQ(pace.points[i].fps[1], c.fps[1]);
            EXPECT_EQ(pace.points[i].maxLayers[0], c.maxLayers[i]);
            EXPECT_EQ(pace.points[i].maxLayers[1], c.maxLayers[i]);
        }
    }
    // Thresholds of the full point at 30 fps.
    KemPaceSetMaxInputParams(&pace, 1280, 720, 30);
    const uint32_t* t = pace.points[0].threshold[0];
    EXPECT_EQ(t[0], 13824000u);
    EXPECT_EQ(t[1], 1728000u);
    EXPECT_EQ(t[2], 870000u);
    EXPECT_EQ(t[3], KemH264BitrateModelNominal(640, 360, 30, 1) * 1000);
    EXPECT_EQ(t[5], 522000u);
    EXPECT_EQ(t[6], 870000u);
    EXPECT_EQ(t[7], 783000u);
    EXPECT_EQ(t[8], (783000u * 120 + 50) / 100);
    // Level 2 raises only the force-3-layers pixel rate.
    KemPaceEncoderParamsUpdateThreshLevel(&pace, 2);
    EXPECT_EQ(pace.points[0].threshold[0][1], 6912000u);
    EXPECT_EQ(pace.points[0].threshold[0][0], 13824000u);
}

// PRmin goes low, then high at `overFrom` seconds, then low again at 20 s: the value was over
// both pixel-rate thresholds of the full point for 20 - overFrom of the 20 seconds.
TEST_F(KemPaceTest, HysteresisFlipsOnlyAfterMostOfTheWindow)
{
    struct Case
    {
        uint32_t overFrom;
        uint8_t allow1SL, force3SL; // states of thresholds 0 and 1 after the window (armed 1, 0)
    } cases[] = {
        {1, 1, 1},  // 19 s over: threshold 1 flips to 1
        {8, 1, 0},  // 12 s over: both keep their states
        {11, 0, 0}, // 9 s over: threshold 0 flips to 0
    };
    const uint32_t low = 1000000, high = 20000000;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "over for " << 20 - c.overFrom << " s");
        KemPaceDestruct(&pace);
        ASSERT_EQ(KemPaceConstruct(&pace, clock.clock()), &pace);
        StartCamera720p();
        KemTime start = clock.Now();
        ServerPrMin(low);
        clock.Set(start + c.overFrom * kS);
        ServerPrMin(high);
        EXPECT_EQ(pace.points[0].state[0][0], 1);
        EXPECT_EQ(pace.points[0].state[0][1], 0);
        clock.Set(start + 20 * kS);
        ServerPrMin(low);
        EXPECT_EQ(pace.points[0].state[0][0], c.allow1SL);
        EXPECT_EQ(pace.points[0].state[0][1], c.force3SL);
    }
}

TEST_F(KemPaceTest, RepeatedServerParametersAreSilent)
{
    StartCamera720p();
    kem_test::KemLogCapture log("debug@KemH264SvcPace");
    KemPaceSetServerParams(&pace, 320, 180, 1280, 720, 15, 30, 5000000, 30000000, 400000, 2000000);
    EXPECT_EQ(log.Count("PACE PARAM"), 1u);
    EXPECT_EQ(log.Count("BWmin update 0 -> 400000"), 1u);
    EXPECT_EQ(pace.info.bitrateRangeChange, 1);
    pace.info.bitrateRangeChange = 0;
    log.Clear();
    clock.Advance(30 * kS);
    KemPaceSetServerParams(&pace, 320, 180, 1280, 720, 15, 30, 5000000, 30000000, 400000, 2000000);
    EXPECT_TRUE(log.Lines().empty());
    EXPECT_EQ(pace.info.bitrateRangeChange, 0);
    // Invalid values (0 and all bits set) are repeated silently too.
    KemPaceSetServerParams(&pace, 0, 0, 0, 0, 0, 0, 0, 0xFFFFFFFFu, 0xFFFFFFFFu, 0);
    log.Clear();
    KemPaceSetServerParams(&pace, 0, 0, 0, 0, 0, 0, 0, 0xFFFFFFFFu, 0xFFFFFFFFu, 0);
    EXPECT_TRUE(log.Lines().empty());
    EXPECT_FALSE(pace.bwMinValid);
    EXPECT_FALSE(pace.prMinValid);
}

TEST_F(KemPaceTest, EvaluatesAtMostEveryFiveSeconds)
{
    kem_test::KemLogCapture log("debug@KemH264SvcPace");
    StartCamera720p();
    KemPaceUpdate(&pace, nullptr, 0);
    EXPECT_EQ(log.Count("VEZO info has not yet been received from the server"), 1u);
    EXPECT_EQ(KemPaceGetLastResponseTime(&pace), 0);

    ServerPrMin(27648000);
    KemTime first = clock.Now();
    KemPaceUpdate(&pace, nullptr, 0);
    EXPECT_EQ(KemPaceGetLastResponseTime(&pace), first);
    clock.Advance(5 * kS);
    KemPaceUpdate(&pace, nullptr, 0);
    EXPECT_EQ(KemPaceGetLastResponseTime(&pace), first);
    clock.Advance(1);
    KemPaceUpdate(&pace, nullptr, 0);
    EXPECT_EQ(KemPaceGetLastResponseTime(&pace), clock.Now());
}

TEST_F(KemPaceTest, FrameRatePointCountIsBounded)
{
    kem_test::KemLogCapture log("debug@KemH264SvcPace");
    KemPaceSetMaxNumberOfFrameRatePoints(&pace, 5);
    EXPECT_EQ(pace.numFpsPoints, 2u);
    KemPaceSetMaxNumberOfFrameRatePoints(&pace, 1);
    EXPECT_EQ(pace.numFpsPoints, 1u);
    KemPaceSetMaxNumberOfFrameRatePoints(&pace, 3);
    EXPECT_EQ(pace.numFpsPoints, 2u);
    EXPECT_EQ(log.Count("maxNumberOfFrameRatePoints being updated from 2 to 1 fps"), 1u);
    EXPECT_EQ(log.Count("maxNumberOfFrameRatePoints being updated from 1 to 2 fps"), 1u);

    // No frame-rate point at all: the evaluation uses the first one.
    KemPaceSetMaxNumberOfFrameRatePoints(&pace, 0);
    EXPECT_EQ(pace.numFpsPoints, 0u);
    StartCamera720p();
    ServerPrMin(27648000);
    KemPaceUpdate(&pace, nullptr, 0);
    KemPaceInfo info;
    KemPaceGetInfo(&pace, &info);
    EXPECT_EQ(info.frameRate, 30u);
    EXPECT_EQ(info.width, 1280u);
}

struct Recorder
{
    KemPace* pace;
    int calls = 0;
    KemPaceInfo seen{};
};

// The application applies the recommended mode from inside the callback, which comes back in
// on the same thread while the lock is held.
void ApplyMode(void* userData, const KemPaceInfo* info)
{
    Recorder* r = static_cast<Recorder*>(userData);
    ++r->calls;
    r->seen = *info;
    uint32_t layers = info->mode.scalability + 1;
    KemPaceSetEncoderParams(r->pace, info->width, info->height, info->frameRate, layers, &info->mode, true);
    KemPaceInfo again;
    KemPaceGetInfo(r->pace, &again);
    KemPaceSetStatistics(r->pace, true);
}

TEST_F(KemPaceTest, CallbackAppliesTheRecommendationFromInside)
{
    kem_test::KemLogCapture log("debug@KemH264SvcPace");
    Recorder rec{&pace};
    StartCamera720p();
    KemPaceSetCallback(&pace, &ApplyMode, &rec);
    // Pixel rate of the full input, no bandwidth limit: two layers at the full point.
    ServerPrMin(27648000);
    KemPaceUpdate(&pace, nullptr, 0);
    ASSERT_EQ(rec.calls, 1);
    EXPECT_EQ(rec.seen.operatingModeChange, 1);
    EXPECT_EQ(rec.seen.resolutionChange, 0);
    EXPECT_EQ(rec.seen.width, 1280u);
    EXPECT_EQ(rec.seen.height, 720u);
    EXPECT_EQ(rec.seen.frameRate, 30u);
    EXPECT_EQ(rec.seen.mode.complexity, 2u);
    EXPECT_EQ(rec.seen.mode.rate, 2u);
    EXPECT_EQ(rec.seen.mode.scalability, 1u);
    // No valid BWmin: no minimum bit rate is reported.
    EXPECT_EQ(rec.seen.bitrateRangeChange, 0);
    EXPECT_EQ(rec.seen.minBitrate, 0u);
    EXPECT_EQ(log.Count("Operating mode being changed to 221"), 1u);
    EXPECT_EQ(log.Count("PACE UPDATE: Number of Layers change to 2 recommended."), 1u);
    EXPECT_EQ(pace.encNumLayers, 2u);
    EXPECT_EQ(pace.info.operatingModeChange, 0);

    // The mode is in force now: the next evaluation recommends nothing new.
    clock.Advance(6 * kS);
    KemPaceUpdate(&pace, nullptr, 0);
    EXPECT_EQ(rec.calls, 1);

    // Graceful degradation asks for a smaller picture: the next evaluation moves down a point.
    KemPaceSetGdParams(&pace, 1, nullptr, nullptr);
    EXPECT_EQ(pace.minOpIdx, 1u);
    clock.Advance(6 * kS);
    KemPaceUpdate(&pace, nullptr, 0);
    ASSERT_EQ(rec.calls, 2);
    EXPECT_EQ(rec.seen.resolutionChange, 1);
    EXPECT_EQ(rec.seen.width, 960u);
    EXPECT_EQ(rec.seen.height, 540u);
    EXPECT_EQ(log.Count("Resolution change required from 1280x720 @30fps -> 960x540 @30fps"), 1u);
    KemPaceSetGdParams(&pace, 2, nullptr, nullptr);
    EXPECT_EQ(pace.minOpIdx, 0u);

    // A BWmin from the server: the minimum bit rate is BWmin x 100 / 80, rounded.
    KemPaceSetServerParams(&pace, 320, 180, 1280, 720, 15, 30, 27648000, 0xFFFFFFFFu, 400000, 0xFFFFFFFFu);
    clock.Advance(6 * kS);
    KemPaceUpdate(&pace, nullptr, 0);
    ASSERT_EQ(rec.calls, 3);
    EXPECT_EQ(rec.seen.bitrateRangeChange, 1);
    EXPECT_EQ(rec.seen.minBitrate, 500000u);
    EXPECT_EQ(log.Count("bitrate range has changed to be between 500000 bps and 4294967295 bps"), 1u);
}

} // namespace
