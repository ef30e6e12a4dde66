// The renderer's per-frame resource check in virtual time: the 1-second bandwidth and 5-second
// CPU windows, the encode actions handed to the application, the speaker volume, and the
// placement of a single tile.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "Os/KemClock.h"
#include "Os/KemOsTypes.h"
#include "Os/testing/KemTestWait.h"
#include "Render/tests/KemWindowTesting.h"
#include "Audio/KemAudioPcmBuffer.h"
#include "appframework/KemAppRenderer.h"

namespace
{
class KemAppRendererResources : public ::testing::Test
{
  protected:
    static KemWindowTestDisplay* display_;
    static void SetUpTestSuite()
    {
        display_ = new KemWindowTestDisplay();
        display_->Start(1024, 768);
    }
    static void TearDownTestSuite()
    {
        display_->Stop();
        delete display_;
    }

    KemAppRenderer* r = nullptr;
    KemTime now = 1000 * KEM_TIME_NS_PER_S;
    KemClock clock{};
    std::vector<uint32_t> actions;
    bool refuse = false;

    void SetUp() override
    {
        KemClockConstruct(&clock, [](void* c) { return *static_cast<KemTime*>(c); }, &now);
        r = new KemAppRenderer();
        ASSERT_NE(KemAppRendererConstruct(r, 1024, 768, nullptr, 16, 0, nullptr, nullptr, nullptr, nullptr, nullptr,
                                          this, KemAllocatorGetDefault()),
                  nullptr);
        r->clock = &clock;
        KemAppRendererSetResourceCallback(r, [](KemAppRenderer*, const KemAppRendererCpuRecord* rec, void* ud) {
            auto* self = static_cast<KemAppRendererResources*>(ud);
            self->actions.push_back(rec->action);
            return self->refuse ? 0u : rec->action;
        });
        KemAppRendererResetCallState(r);
    }
    void TearDown() override
    {
        KemAppRendererDestruct(r);
        delete r;
    }
    void Advance(KemTime ms)
    {
        now += ms * KEM_TIME_NS_PER_MS;
        KemAppRendererCheckResources(r);
    }
};
KemWindowTestDisplay* KemAppRendererResources::display_ = nullptr;

TEST_F(KemAppRendererResources, EvaluatesOncePerPeriodAndAsksTheApplicationForEncodeCuts)
{
    KemAppRendererUpdateCpuUsage(r, 99);
    Advance(5000); // not more than the period yet
    EXPECT_EQ(r->ladder.highCount, 0u);
    Advance(1);
    EXPECT_EQ(r->ladder.highCount, 1u);
    for (int i = 0; i < 100; ++i)
        Advance(49); // per-frame checks inside the window change nothing
    EXPECT_EQ(r->ladder.highCount, 1u);
    // No dynamic windows: the decode steps pass and the encode steps act, one per evaluation.
    std::vector<uint32_t> steps;
    for (int i = 0; i < 4; ++i)
    {
        Advance(5001);
        steps.push_back(r->ladderStep);
    }
    EXPECT_EQ(steps, (std::vector<uint32_t>{8, 10, 11, 12}));
    EXPECT_EQ(actions, (std::vector<uint32_t>{1, 2, 3}));

    // Four low evaluations before the first undo, then two per undo, newest first.
    actions.clear();
    KemAppRendererUpdateCpuUsage(r, 0); // the average falls towards 0
    for (int i = 0; i < 8; ++i)
        KemAppRendererUpdateCpuUsage(r, 0);
    for (int i = 0; i < 3; ++i)
        Advance(5001);
    EXPECT_TRUE(actions.empty());
    Advance(5001);
    EXPECT_EQ(actions, (std::vector<uint32_t>{6}));
    refuse = true; // a refused undo stays where it is
    Advance(5001);
    Advance(5001);
    EXPECT_EQ(r->ladderStep, 10u);
    EXPECT_EQ(actions, (std::vector<uint32_t>{6, 5}));
    refuse = false;
    for (int i = 0; i < 4; ++i)
        Advance(5001);
    EXPECT_EQ(actions, (std::vector<uint32_t>{6, 5, 5, 4}));
    for (int i = 0; i < 2; ++i)
        Advance(5001);
    EXPECT_EQ(r->ladderStep, 1u);
    EXPECT_EQ(r->cpuState, static_cast<uint32_t>(KemAppRendererCpuStateNormal));
}

TEST_F(KemAppRendererResources, MonitoringSwitchesAndConfiguration)
{
    const uint32_t config[5] = {60, 70, 0, 1, 1};
    EXPECT_EQ(KemAppRendererSetCpuResourceManagerConfiguration(r, config), r->ladder.cores > 3 ? 70u : 60u);
    KemAppRendererControlResourceMonitoring(r, true, false);
    KemAppRendererUpdateCpuUsage(r, 99);
    for (int i = 0; i < 3; ++i)
        Advance(1001);
    EXPECT_TRUE(actions.empty());
    EXPECT_EQ(r->ladderStep, 1u);
    KemAppRendererControlResourceMonitoring(r, false, false);
    Advance(1001); // one reading of a one-second period is enough now
    EXPECT_EQ(actions, (std::vector<uint32_t>{1}));
    // Without a media session the estimate is unlimited and the average stays there.
    EXPECT_EQ(r->averageBandwidth, 100000000u);
}

TEST_F(KemAppRendererResources, SpeakerVolumeIsClamped)
{
    KemAppRendererSetSpeakerVolume(r, 250);
    EXPECT_EQ(KemAppRendererGetSpeakerVolume(r), 200u);
    KemAppRendererSetSpeakerVolume(r, 0);
    EXPECT_EQ(KemAppRendererGetSpeakerVolume(r), 0u);
    EXPECT_EQ(KemAppRendererGetSpeakerLevel(r), -100);
    EXPECT_EQ(KemAppRendererGetSpeaker(r), nullptr);
}
TEST_F(KemAppRendererResources, OneTileOnA1024x768ScreenIs720pCentred)
{
    KemRect client{}, outer{};
    KemWindowGetRects(&r->mainWindow, &client, &outer);
    ASSERT_EQ(client.right, 1024);
    ASSERT_EQ(client.bottom, 768);
    r->lists.tiles = 1;
    KemAppRendererRecalcLayout(r);
    EXPECT_TRUE(KemTestWaitUntil([&] {
        KemRect c{}, w{};
        KemWindowGetRects(&r->windows[0], &c, &w);
        return w.left == -128 && w.top == 24 && w.right == 1152 && w.bottom == 744;
    }));
    r->lists.tiles = 0;
}
// The playback thread runs the mixed-output callback while the application changes the volume.
class KemAppRendererMixedOutputThreads : public KemAppRendererResources
{
};

TEST_F(KemAppRendererMixedOutputThreads, CallbackRunsWhileTheVolumeChanges)
{
    std::vector<int16_t> samples(960);
    KemAudioPcmBuffer block{};
    block.bitsPerSample = 16;
    block.sampleCount = 960;
    block.samplingRate = 48000;
    block.channels = 2;
    block.samples.data = reinterpret_cast<uint8_t*>(samples.data());
    block.samples.length = 1920;
    std::atomic<bool> done{false};
    std::thread playback([&] {
        while (!done)
        {
            std::fill(samples.begin(), samples.end(), int16_t(1000));
            MixedDataCallback(nullptr, &block, r);
        }
    });
    for (uint32_t v = 0; v <= 250; ++v)
    {
        KemAppRendererSetSpeakerVolume(r, v);
        (void)KemAppRendererGetSpeakerLevel(r);
    }
    done = true;
    playback.join();
    // The last volume is stored as 200 %: the gain stage's 1.99 (truncated), on the block
    // played 10 ms before, as the activity detector hands blocks back one frame late.
    auto play = [&](int16_t value) {
        std::fill(samples.begin(), samples.end(), value);
        MixedDataCallback(nullptr, &block, r);
    };
    play(1000);
    play(-1000);
    EXPECT_EQ(samples[0], 1989);
    EXPECT_EQ(samples[959], 1989);
    KemAppRendererSetSpeakerVolume(r, 0);
    play(1000);
    play(1000);
    EXPECT_EQ(std::count(samples.begin(), samples.end(), int16_t(0)), 960);
}
} // namespace
