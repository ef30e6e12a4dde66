// What the per-picture entry decides before and after the layers are coded: frames adaptive
// frame rate drops on a still shared screen, the top layer's pre-filter, and the input-size
// requests graceful degradation sends to the application.
#include <gtest/gtest.h>

#include <vector>

#include "H264/encoder/KemH264EncoderEncode.h"
#include "KemH264EncoderRun.h"
#include "Os/testing/KemTestAllocator.h"

namespace
{

std::vector<uint8_t> NoiseFrame(uint32_t width, uint32_t height)
{
    std::vector<uint8_t> frame(width * height * 3 / 2);
    uint32_t x = 12345;
    for (uint8_t& v : frame)
    {
        x = x * 1103515245u + 12345u;
        v = uint8_t(x >> 24);
    }
    return frame;
}

struct Events
{
    std::vector<KemGdResolutionEvent> seen;
    static void Hook(void* user, const KemGdResolutionEvent* event)
    {
        static_cast<Events*>(user)->seen.push_back(*event);
    }
};

} // namespace

// A still shared screen at 30 pictures per second with a low rate of 15 codes every second
// frame (the first, an IDR, is never dropped); without adaptive frame rate, with a low rate at
// or above the input rate, or with 0 (no limit) every frame is coded.
TEST(KemH264EncoderEncodeSteps, AdaptiveFrameRateDropsFramesOfAStillScreen)
{
    struct Case
    {
        uint8_t afrEnable;
        uint32_t lowRate;
        uint32_t skipped; // of 5 pictures
    };
    const Case cases[] = {{1, 15, 2}, {1, 10, 3}, {1, 30, 0}, {1, 0, 0}, {0, 15, 0}};
    for (const Case& c : cases)
    {
        KemTestAllocator allocator;
        kemenc::EncoderRun run(176, 144, 1, 1);
        run.cfg.windowSharingMode = 1;
        run.cfg.afrEnable = c.afrEnable;
        run.cfg.afrMaxFrameRate = c.lowRate;
        ASSERT_TRUE(run.Open(allocator.get()));
        ASSERT_EQ(KemH264EncoderSetFrameRate(&run.encoder, 30), 0u);
        const std::vector<uint8_t> frame = NoiseFrame(176, 144);
        uint32_t reportedSkipped = 0;
        for (int i = 0; i < 5; ++i)
        {
            const uint32_t before = run.skipped;
            ASSERT_EQ(run.Encode(frame.data()), 0u);
            // A dropped frame is reported as dropped, a coded one as coded.
            EXPECT_EQ(KemH264EncoderGetPictureSkipped(&run.encoder), run.skipped - before) << "picture " << i;
            reportedSkipped += KemH264EncoderGetPictureSkipped(&run.encoder);
        }
        EXPECT_EQ(reportedSkipped, c.skipped);
        EXPECT_EQ(run.skipped, c.skipped) << "low rate " << c.lowRate << " enabled " << int(c.afrEnable);
        // Dropping is not graceful degradation's doing.
        EXPECT_EQ(KemH264EncoderGetGdPictureSkipped(&run.encoder), 0);
    }
}

// The top layer's pre-filter follows topLayerFilterMode (3 strong, 2 mild) only when it
// has more than 2024 macroblocks, and never on a still shared screen at the low rate.
TEST(KemH264EncoderEncodeSteps, TopLayerPreFilterFromTheConfiguration)
{
    struct Case
    {
        uint32_t width, height, mode;
        uint8_t stillShare;
        uint32_t preFilterMode;
    };
    const Case cases[] = {{832, 640, 3, 0, 2}, {832, 640, 2, 0, 1}, {176, 144, 3, 0, 0}, {832, 640, 3, 1, 0}};
    for (const Case& c : cases)
    {
        KemTestAllocator allocator;
        kemenc::EncoderRun run(c.width, c.height, 1, 1);
        run.keepReconstructions = false;
        run.cfg.topLayerFilterMode = c.mode;
        run.cfg.windowSharingMode = c.stillShare;
        run.cfg.afrEnable = c.stillShare;
        run.cfg.afrMaxFrameRate = 15;
        ASSERT_TRUE(run.Open(allocator.get()));
        const std::vector<uint8_t> frame = NoiseFrame(c.width, c.height);
        ASSERT_EQ(run.Encode(frame.data()), 0u);
        EXPECT_EQ(run.encoder.preprocessor->preFilterMode, c.preFilterMode)
            << c.width << "x" << c.height << " mode " << c.mode << " still share " << int(c.stillShare);
    }
}

// The base layer's QP at (or past) the top of its range for a few seconds asks the application
// once to downsample its input; the first picture says the size is kept, and a new
// configuration starts over with that.
TEST(KemH264EncoderEncodeSteps, BaseLayerQpAsksForAnotherInputSize)
{
    KemTestAllocator allocator;
    kemenc::EncoderRun run(176, 144, 1, 1);
    run.cfg.gdEnable = 0;
    run.layers[0].temporalMode = 0; // every picture at temporal index 0 counts
    run.layers[0].qLyrCfg[0].rc.autoQpRange = 0;
    ASSERT_EQ(KemH264EncRcCfgSetQp(&run.layers[0].qLyrCfg[0].rc, 41, 40, 41), 0u);
    ASSERT_TRUE(run.Open(allocator.get()));
    // One picture per second: the average follows the QP within a few pictures.
    ASSERT_EQ(KemH264EncoderSetFrameRate(&run.encoder, 1), 0u);
    ASSERT_EQ(KemH264EncoderSetTargetBitrate(&run.encoder, 1), 0u);
    Events events;
    KemH264EncoderRegisterGdCallbackLocked(&run.encoder, Events::Hook, &events);
    const std::vector<uint8_t> frame = NoiseFrame(176, 144);
    for (int i = 0; i < 10; ++i)
        ASSERT_EQ(run.Encode(frame.data()), 0u);
    // Far over its budget the QP is past its range (the ceiling gave way); the signal reads it
    // as the top of the range.
    ASSERT_GE(KemH264EncoderGetLayerQp(&run.encoder, 0), 41);
    ASSERT_EQ(events.seen.size(), 2u);
    EXPECT_EQ(events.seen[0].kind, 0u);
    EXPECT_EQ(events.seen[1].kind, 1u);
    EXPECT_EQ(events.seen[1].width, 176u);
    EXPECT_EQ(events.seen[1].height, 144u);

    KemH264EncCfg cfg;
    KemH264EncoderGetEncCfg(&run.encoder, &cfg);
    KemH264EncSLyrCfg layer = run.encoder.sLyrCfg[0];
    const KemH264EncSLyrCfg* list[] = {&layer, nullptr};
    uint8_t restarted = 0;
    ASSERT_EQ(KemH264EncoderSetEncCfgs(&run.encoder, &cfg, list, &restarted), 0u);
    ASSERT_EQ(run.Encode(frame.data()), 0u);
    ASSERT_EQ(events.seen.size(), 3u);
    EXPECT_EQ(events.seen[2].kind, 0u);
}

// A still picture: with background refresh, macroblocks the pre-processing has found as
// background for a while are coded below the picture's QP, so that the background sharpens;
// without it (or on a still shared screen at the low rate) and without the motion-boundary
// correction every macroblock takes the picture's QP.
TEST(KemH264EncoderEncodeSteps, BackgroundRefreshLowersTheQpOfStillMacroblocks)
{
    struct Case
    {
        uint32_t qpStep;
        uint8_t stillShare;
        bool lowered;
    };
    const Case cases[] = {{2, 0, true}, {0, 0, false}, {2, 1, false}};
    for (const Case& c : cases)
    {
        KemTestAllocator allocator;
        kemenc::EncoderRun run(176, 144, 1, 1);
        run.keepReconstructions = false;
        run.cfg.bkgRefresh.qpStep = c.qpStep;
        run.cfg.windowSharingMode = c.stillShare;
        run.cfg.afrEnable = c.stillShare;
        run.cfg.afrMaxFrameRate = 30;
        run.layers[0].qLyrCfg[0].subjImprove1Flag = 0;
        ASSERT_TRUE(run.Open(allocator.get()));
        // The picture's QP stays above the refresh's lowest QP, 25, however cheap the picture.
        ASSERT_EQ(KemH264EncoderSetQp(&run.encoder, 0, 0, 28, 33), 0u);
        const std::vector<uint8_t> frame = NoiseFrame(176, 144);
        uint32_t lowered = 0;
        for (int i = 0; i < 48; ++i)
        {
            // Once the blocks are background, their age stands for six key pictures of it (the
            // pre-processing adds one per key picture), instead of coding hundreds of pictures.
            if (i >= 32)
                for (uint32_t m = 0; m < 99; ++m)
                    run.encoder.preprocessor->layers[0].backgroundAge[m] = 6;
            ASSERT_EQ(run.Encode(frame.data()), 0u);
            const KemH264EncPictureLayer* sl = KemH264EncoderGetPictureLayer_(&run.encoder, 0);
            ASSERT_NE(sl, nullptr);
            const KemH264EncSqLyrData& l = run.encoder.layers[0]->data;
            for (uint32_t m = 0; m < l.numMbs; ++m)
                lowered += l.mbRecords[m].qp < sl->pictureQp ? 1 : 0;
        }
        EXPECT_EQ(lowered > 0, c.lowered) << "QP step " << c.qpStep << " still share " << int(c.stillShare) << ": "
                                          << lowered << " macroblocks below the picture's QP";
    }
}

// While graceful degradation codes one picture in two, three or four, a coded picture's budget
// is the target over the rate pictures are coded at (30, 15, 10 and 8 per second), not over the
// input rate; the accounting of skipped pictures keeps the input rate. The caller's word of
// each layer reaches the layer's rate control.
TEST(KemH264EncoderEncodeSteps, DegradedPicturesCarryTheDroppedOnesBudget)
{
    const int32_t codedRates[4] = {30, 15, 10, 8};
    for (int32_t level = 0; level < 4; ++level)
    {
        SCOPED_TRACE(level);
        KemTestAllocator allocator;
        kemenc::EncoderRun run(176, 144, 1, 1);
        run.keepReconstructions = false;
        run.layers[0].temporalMode = 0; // one budget per picture
        ASSERT_TRUE(run.Open(allocator.get()));
        ASSERT_EQ(KemH264EncoderSetFrameRate(&run.encoder, 30), 0u);
        ASSERT_EQ(KemH264EncoderSetTargetBitrate(&run.encoder, 300), 0u);
        const std::vector<uint8_t> frame = NoiseFrame(176, 144);
        const uint32_t words[1] = {0x5A5A0000u + uint32_t(level)};
        ASSERT_EQ(run.Encode(frame.data(), 0, words), 0u);
        EXPECT_EQ(run.encoder.layers[0]->rc->word, words[0]);
        // The next picture the level lets through.
        run.encoder.gd->temporalLevel = run.encoder.gd->previousTemporalLevel = level;
        const uint32_t coded = uint32_t(run.sent.size());
        for (int i = 0; i < 4 && run.sent.size() == coded; ++i)
            ASSERT_EQ(run.Encode(frame.data()), 0u);
        ASSERT_GT(run.sent.size(), coded);
        const KemH264RateControl* rc = run.encoder.layers[0]->rc;
        EXPECT_EQ(rc->frameRate, codedRates[level]);
        EXPECT_EQ(rc->perFrameBits, rc->target / codedRates[level]);
        EXPECT_EQ(rc->skipFrameBase, 30);
        EXPECT_EQ(rc->word, 0u); // no words with this picture
    }
}

// With one temporal layer (temporal modes 0 and 1) as with four, the rate control chooses every
// picture's QP within the configured range: the initial QP of 40 is brought down to the
// maximum of 37 from the first picture on.
TEST(KemH264EncoderEncodeSteps, PictureQpStaysInTheConfiguredRange)
{
    for (const uint32_t temporalMode : {0u, 1u, 4u})
    {
        SCOPED_TRACE(temporalMode);
        KemTestAllocator allocator;
        kemenc::EncoderRun run(176, 144, 1, 1);
        run.keepReconstructions = false;
        run.layers[0].temporalMode = temporalMode;
        ASSERT_EQ(KemH264EncRcCfgSetQp(&run.layers[0].qLyrCfg[0].rc, 40, 20, 37), 0u);
        ASSERT_TRUE(run.Open(allocator.get()));
        ASSERT_EQ(KemH264EncoderSetFrameRate(&run.encoder, 30), 0u);
        ASSERT_EQ(KemH264EncoderSetTargetBitrate(&run.encoder, 5000), 0u);
        const std::vector<uint8_t> frame = NoiseFrame(176, 144);
        std::vector<uint32_t> qps;
        for (int i = 0; i < 6; ++i)
        {
            ASSERT_EQ(run.Encode(frame.data()), 0u);
            qps.push_back(KemH264EncoderGetLayerQp(&run.encoder, 0));
        }
        for (size_t i = 0; i < qps.size(); ++i)
        {
            EXPECT_LE(qps[i], 37u) << "picture " << i;
            EXPECT_GE(qps[i], 20u) << "picture " << i;
        }
        // A rate far above what the noise needs at 37 moves the QP down.
        EXPECT_LT(qps.back(), 37u);
    }
}
