#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "Audio/KemAudioSystemAutoGain.h"

namespace
{
struct Controller
{
    KemAudioSystemAutoGain g;
    Controller() { EXPECT_NE(KemAudioSystemAutoGainConstruct(&g), nullptr); }
    ~Controller() { KemAudioSystemAutoGainDestruct(&g); }
    // One frame of 160 samples (stereo when asked); amplitude a square wave has power a^2.
    int32_t Frame(int16_t amplitude, int32_t speech, uint32_t channels = 1)
    {
        std::vector<int16_t> f(160 * channels);
        for (size_t i = 0; i < f.size(); ++i)
            f[i] = (i / channels) % 2 ? amplitude : (int16_t)-amplitude;
        return KemAudioSystemAutoGainAnalyse(&g, f.data(), (uint32_t)f.size(), channels, speech);
    }
    // The caller's cycle for one frame at the given device volume; returns the new volume.
    int32_t Cycle(int16_t amplitude, int32_t speech, int32_t volume, int32_t* proposal = nullptr)
    {
        const int32_t p = Frame(amplitude, speech);
        if (proposal)
            *proposal = p;
        if (p == 0)
            return volume;
        KemAudioSystemAutoGainRecordVolume(&g, volume);
        const int32_t next = KemAudioSystemAutoGainNextVolume(&g, p);
        if (next != volume)
        {
            KemAudioSystemAutoGainRecordVolume(&g, next);
            KemAudioSystemAutoGainReset(&g, 1);
        }
        return next;
    }
};

TEST(KemAudioSystemAutoGain, ProposalsAndVolumes)
{
    // Quiet speech (power 50,000: amplitude 224) at volume 20: +7 gives 27; at 40 nothing
    // changes and a no-change decision is counted.
    struct Case
    {
        int16_t amplitude;
        int32_t volume, proposal, next;
    };
    const Case cases[] = {{224, 20, 7, 27},  {224, 40, 7, 40},  {400, 20, 5, 25},  {600, 28, 3, 31},
                          {800, 20, 0, 20},  {20, 20, 0, 20},   {224, 30, 7, 37}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.amplitude << " at " << c.volume);
        Controller k;
        int32_t proposal = 0;
        for (int i = 0; i < 10; ++i)
            EXPECT_EQ(k.Frame(c.amplitude, 1), 0) << i; // evaluated on frame 0 before any power
        for (int i = 10; i < 15; ++i)
            proposal = k.Frame(c.amplitude, 1);
        EXPECT_EQ(proposal, 0) << "frames 10 .. 14: only frame 10 is evaluated";
        Controller fresh;
        for (int i = 0; i < 11; ++i)
            proposal = fresh.Frame(c.amplitude, 1);
        EXPECT_EQ(proposal, c.proposal);
        KemAudioSystemAutoGainRecordVolume(&fresh.g, c.volume);
        EXPECT_EQ(KemAudioSystemAutoGainNextVolume(&fresh.g, proposal), c.next);
        EXPECT_EQ(fresh.g.noChangeCount, c.next == c.volume ? 1 : 0);
    }

    // Five clipped frames at volume 80: -4 gives 76.
    Controller clip;
    for (int i = 0; i < 5; ++i)
        clip.Frame(32767, 0);
    int32_t p = 0;
    for (int i = 5; i < 11; ++i)
        p = clip.Frame(100, 0);
    EXPECT_EQ(p, -4);
    KemAudioSystemAutoGainRecordVolume(&clip.g, 80);
    EXPECT_EQ(KemAudioSystemAutoGainNextVolume(&clip.g, p), 76);
    // A low volume is lifted to 12 even without a proposal; the upper end holds at 100.
    KemAudioSystemAutoGainRecordVolume(&clip.g, 8);
    EXPECT_EQ(KemAudioSystemAutoGainNextVolume(&clip.g, 0), 12);
    KemAudioSystemAutoGainRecordVolume(&clip.g, 9);
    EXPECT_EQ(KemAudioSystemAutoGainNextVolume(&clip.g, -4), 12);
    KemAudioSystemAutoGainRecordVolume(&clip.g, 28);
    EXPECT_EQ(KemAudioSystemAutoGainNextVolume(&clip.g, 7), 35);
    KemAudioSystemAutoGainRecordVolume(&clip.g, 71);
    EXPECT_EQ(KemAudioSystemAutoGainNextVolume(&clip.g, -4), 67);
    EXPECT_EQ(KemAudioSystemAutoGainGetLastVolume(&clip.g), 71);
}

// Proposals come only on every fifth frame, also with stereo input measured on channel 0.
TEST(KemAudioSystemAutoGain, ProposesOnlyEveryFifthFrame)
{
    Controller k;
    for (int i = 0; i < 60; ++i)
    {
        const int32_t p = k.Frame(224, 1, 2);
        EXPECT_EQ(p, (i % 5 != 0 || i < 10) ? 0 : 7) << i;
    }
    EXPECT_EQ(KemAudioSystemAutoGainAnalyse(&k.g, nullptr, 10, 1, 1), 0);
    int16_t one = 5;
    EXPECT_EQ(KemAudioSystemAutoGainAnalyse(&k.g, &one, 0, 1, 1), 0);
    EXPECT_EQ(KemAudioSystemAutoGainAnalyse(&k.g, &one, 1, 0, 1), 0);
    EXPECT_EQ(KemAudioSystemAutoGainAnalyse(&k.g, &one, 1, 2, 1), 0);
    EXPECT_EQ(k.g.frameCount, 60);
    EXPECT_FALSE(KemAudioSystemAutoGainIsForced(&k.g));
}

// After a lowering, raises are held off until the -1 leaves the decision ring or 50 no-change
// decisions have accumulated; after a raise, a lowering waits for 25 no-change decisions.
TEST(KemAudioSystemAutoGain, RaisesAreHeldOffAfterALowering)
{
    Controller k;
    int32_t volume = 80;
    for (int i = 0; i < 5; ++i)
        volume = k.Cycle(32767, 0, volume);
    for (int i = 5; i < 11; ++i)
        volume = k.Cycle(100, 0, volume);
    ASSERT_EQ(volume, 76);
    // The user pulls the volume down; quiet speech follows at 20.
    volume = 20;
    int frames = 0;
    int32_t proposal = 0;
    while (volume == 20 && frames < 2000)
    {
        volume = k.Cycle(224, 1, volume, &proposal);
        if (proposal == 0)
        {
            KemAudioSystemAutoGainRecordVolume(&k.g, volume);
            KemAudioSystemAutoGainNextVolume(&k.g, 0); // the ring advances
        }
        ++frames;
    }
    EXPECT_EQ(volume, 27);
    // 49 more decisions push the -1 out of the ring (or 50 no-changes accumulate).
    EXPECT_GE(frames, 49);
    EXPECT_LT(frames, 60);

    // After that raise a clipping burst is not answered at once.
    Controller r;
    volume = 20;
    for (int i = 0; i < 11; ++i)
        volume = r.Cycle(224, 1, volume);
    ASSERT_EQ(volume, 27);
    KemAudioSystemAutoGainRecordVolume(&r.g, 80);
    for (int i = 0; i < 5; ++i)
        r.Frame(32767, 0);
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(r.Frame(100, 0), 0);
}

TEST(KemAudioSystemAutoGainThreads, SwitchesWhileAnalysing)
{
    Controller k;
    std::thread t([&] {
        for (int i = 0; i < 500; ++i)
        {
            (i % 2 ? KemAudioSystemAutoGainEnable : KemAudioSystemAutoGainDisable)(&k.g);
            (void)KemAudioSystemAutoGainIsEnabled(&k.g);
        }
    });
    for (int i = 0; i < 500; ++i)
        k.Cycle(224, 1, 20);
    t.join();
    KemAudioSystemAutoGainReset(&k.g, 0);
    EXPECT_FALSE(KemAudioSystemAutoGainIsEnabled(&k.g));
    EXPECT_EQ(k.g.frameCount, 0);
}
} // namespace
