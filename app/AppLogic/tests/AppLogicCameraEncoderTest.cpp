// The encoder callback on a real H.264 SVC encoder plug-in: what it sets is read back from
// the encoder.
#include <gtest/gtest.h>

#include "H264/encoder/KemH264EncoderKernels.h"
#include "MediaDescription/KemMedia.h"
#include "MediaDescription/KemMediaSource.h"
#include "Os/KemOs.h"
#include "RateShaper/KemRateShaperModule.h"
#include "app/AppLogic/AppLogicCameraEncoder.h"

namespace
{

// Runs EncoderCallbackWith on a real SVC encoder plug-in and judges it by the configuration the
// encoder holds afterwards. The fixture builds the plug-in and a started logic object; ThreeLayers
// then loads a known three-layer configuration, the test calls the callback with hand-made inputs,
// and Layers and Cfg read the result back. The callback changes the encoder in place, so
// ThreeLayers must run before each call or a case would start from the previous one's result. The
// last test leaves the encoder alone and checks that the created event depends on the client
// state.
void NoOut(uint32_t, void*, uint32_t, void*) {}

class AppLogicCameraEncoder : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(KemOsInitialize());
        ASSERT_TRUE(KemRateShaperInitialize());
        ASSERT_TRUE(KemH264EncoderInitialize());
        KemMediaSourceConstruct(&source_, KemMediaTypeVideo, 4321, KemAllocatorGetDefault());
        KemMediaConstruct(&codec_, 96, "H264-SVC", KemAllocatorGetDefault());
        codec_.clockRate = 90000;
        base_ = KemH264SvcEncoderPlugInGetOperations()->construct(&source_, &codec_, nullptr, nullptr,
                                                                   KemAllocatorGetDefault());
        ASSERT_NE(base_, nullptr);
        p_ = reinterpret_cast<KemH264SvcEncoderPlugIn*>(base_);
        ASSERT_NE(AppLogicConstruct(&logic_, &NoOut, nullptr, 0, nullptr, KemAllocatorGetDefault()), nullptr);
        AppLogicSetClientState(3);
        ASSERT_TRUE(AppLogicStart(&logic_, "endpoint"));
    }
    void TearDown() override
    {
        AppLogicSetClientState(4);
        AppLogicStop(&logic_);
        AppLogicDestruct(&logic_);
        AppLogicSetClientState(0);
        // gtest runs TearDown even after a fatal failure in SetUp, so the plug-in may be null
        // here.
        if (base_)
            KemEncoderPlugInRelease(base_);
        // Both were handed to the plug-in's constructor by address, so they are destructed only
        // after its release.
        KemMediaDestruct(&codec_);
        KemMediaSourceDestruct(&source_);
        KemH264EncoderUninitialize();
        KemRateShaperUninitialize();
        KemOsUninitialize();
    }
    // The encoder configured as a capturer would for HD with three layers.
    void ThreeLayers(uint32_t threads)
    {
        KemH264EncCfg cfg;
        ASSERT_NE(KemH264EncCfgConstruct(&cfg, threads, 1280, 720), nullptr);
        KemH264EncSLyrCfg slyr[3];
        // The null entry ends the list, as no count is passed with it.
        KemH264EncSLyrCfg* list[4] = {&slyr[0], &slyr[1], &slyr[2], nullptr};
        for (auto& s : slyr)
            KemH264EncSLyrCfgConstruct(&s, 1);
        ASSERT_TRUE(KemH264SvcEncoderPlugInSetParams(p_, &cfg, list));
        ASSERT_EQ(Layers(), 3u);
    }
    uint32_t Layers()
    {
        KemH264EncSLyrCfg slyr[8];
        // Room for eight layers; the ninth entry stays null as the end mark.
        KemH264EncSLyrCfg* list[9] = {};
        for (int i = 0; i < 8; ++i)
            list[i] = &slyr[i];
        return KemH264EncoderGetSLyrCfgs(&p_->encoder, list);
    }
    KemH264EncCfg Cfg()
    {
        KemH264EncCfg cfg;
        KemH264EncoderGetEncCfg(&p_->encoder, &cfg);
        return cfg;
    }
    KemMediaSource source_;
    KemMedia codec_;
    KemEncoderPlugInBase* base_ = nullptr;
    KemH264SvcEncoderPlugIn* p_ = nullptr;
    AppLogic logic_{};
};

TEST_F(AppLogicCameraEncoder, DesktopKeepsTwoLayersAndSetsTheFifthWord)
{
    ThreeLayers(3);
    // Zero beforehand, so the 1 expected below can only come from the callback.
    ASSERT_EQ(Cfg().constrainedIntraPredMode, 0u);
    const AppLogicEncoderInputs desktop{false, 16, true};
    EncoderCallbackWith(&logic_, p_, false, &desktop);
    EXPECT_EQ(Layers(), 2u);
    EXPECT_EQ(Cfg().constrainedIntraPredMode, 1u);
    EXPECT_EQ(Cfg().maxNumThreads, 3u) << "threads are left alone on the desktop";
    EXPECT_EQ(Cfg().width, 1280u);
    EXPECT_EQ(AppLogicGetCameraEncoder(&logic_), nullptr);
}

TEST_F(AppLogicCameraEncoder, RoomSystemsChooseThreadsAndKeepTheirLayers)
{
    // ThreeLayers sets 3 threads, a number no case expects, so a callback that left them alone
    // would fail. Four cores with hyper-threading give 5 like eight without, and two with it give
    // 2 like four without.
    const struct
    {
        uint32_t cores;
        bool hyperThreading;
        uint32_t threads;
    } cases[] = {{4, false, 2}, {4, true, 5}, {8, false, 5}, {2, true, 2}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.cores);
        ThreeLayers(3);
        const AppLogicEncoderInputs room{true, c.cores, c.hyperThreading};
        EncoderCallbackWith(&logic_, p_, false, &room);
        EXPECT_EQ(Cfg().maxNumThreads, c.threads);
        EXPECT_EQ(Layers(), 3u);
        EXPECT_EQ(Cfg().constrainedIntraPredMode, 1u);
    }
    // A share's encoder: layers and word, not the threads.
    ThreeLayers(3);
    // The table above gives 5 threads for these inputs; the third argument, true for a share,
    // keeps the 3.
    const AppLogicEncoderInputs room{true, 8, false};
    EncoderCallbackWith(&logic_, p_, true, &room);
    EXPECT_EQ(Cfg().maxNumThreads, 3u);
}

TEST_F(AppLogicCameraEncoder, TheCreatedEventLeavesOnlyWhileStarted)
{
    EXPECT_TRUE(AppLogicSendEventVideoEncoderCreated(&logic_));
    // The logic itself has not been stopped; the changed client state alone makes the send fail.
    AppLogicSetClientState(1);
    EXPECT_FALSE(AppLogicSendEventVideoEncoderCreated(&logic_));
    AppLogicSetClientState(3);
}

} // namespace
