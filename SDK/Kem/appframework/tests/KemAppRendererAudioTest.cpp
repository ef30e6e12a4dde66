#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "appframework/KemAppRendererAudio.h"

namespace
{
TEST(KemAppRendererAudio, LipSyncVideoDelay)
{
    struct Case
    {
        uint32_t audio, video;
    } cases[] = {{0, 0}, {150, 0}, {151, 1}, {300, 150}, {450, 300}, {451, 300}, {5000, 300}};
    for (const Case& c : cases)
        EXPECT_EQ(KemAppRendererLipSyncVideoDelay(c.audio), c.video) << c.audio;
}

TEST(KemAppRendererAudio, GainTableFollowsTheDecibelsOfEachBand)
{
    EXPECT_EQ(KemAppRendererGainDecibels(0), -60);
    for (uint32_t g = 1; g <= 200; ++g)
    {
        double x = g < 10 ? g : 10.0 * ((g + 9) / 10);
        EXPECT_EQ(KemAppRendererGainDecibels(g), static_cast<int32_t>(std::lround(20 * std::log10(x / 100))))
            << "gain " << g;
    }
    EXPECT_EQ(KemAppRendererGainDecibels(15), -14);
    EXPECT_EQ(KemAppRendererGainDecibels(200), 6);
    // The level moves by the gain, stays at -96 when silent and never goes below it.
    EXPECT_EQ(KemAppRendererLevelAfterGain(-96, 50), -96);
    EXPECT_EQ(KemAppRendererLevelAfterGain(-30, 200), -24);
    EXPECT_EQ(KemAppRendererLevelAfterGain(-60, 0), -96);
}

TEST(KemAppRendererAudio, VolumeAndGain)
{
    EXPECT_EQ(KemAppRendererClampSpeakerVolume(250), 200u);
    EXPECT_EQ(KemAppRendererClampSpeakerVolume(0), 0u);
    // With the echo suppressor on, 200 % plays as 100 % of the device volume.
    EXPECT_EQ(KemAppRendererPlaybackGain(200, 80, true), 80u);
    EXPECT_EQ(KemAppRendererPlaybackGain(200, 80, false), 160u);
    std::vector<int16_t> s{1000, -1000, 30000, -30000, 0};
    KemAppRendererApplyGain(s.data(), static_cast<uint32_t>(s.size()), 200);
    EXPECT_EQ(s, (std::vector<int16_t>{2000, -2000, 32767, -32768, 0}));
    KemAppRendererApplyGain(s.data(), static_cast<uint32_t>(s.size()), 0);
    EXPECT_EQ(s, (std::vector<int16_t>(5, 0)));
}

TEST(KemAppRendererAudio, SmoothedLevelFallsSlowlyAndRisesFast)
{
    struct Case
    {
        int32_t level, smoothed, expect;
    } cases[] = {
        {-96, -20, -21},  // falls by at most 1 dB
        {-21, -20, -20},  // rounded quarter step
        {-96, -94, -95},  // a quarter of the way, rounded
        {-10, -60, -10},  // rises almost at once
        {-96, -100, -96}, // from the initial -100
    };
    for (const Case& c : cases)
        EXPECT_EQ(KemAppRendererSmoothLevel(c.level, c.smoothed), c.expect) << c.level << " " << c.smoothed;
}
} // namespace
