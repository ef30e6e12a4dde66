#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <thread>
#include <vector>

#include "Audio/KemAudioActivityDetector.h"
#include "Audio/KemAudioKernels.h"
#include "Audio/KemAudioOldAgc.h"
#include "Audio/testing/KemAudioTestSpeech.h"
#include "Os/KemLog.h"
#include "Os/testing/KemTestAllocator.h"

namespace
{
struct Agc
{
    KemAudioOldAgc a;
    bool ok;
    Agc(uint32_t rate, uint32_t channels, uint32_t frameLength, int32_t target = 77)
    {
        ok = KemAudioOldAgcConstruct(&a, rate, channels, frameLength, target) != nullptr;
        if (ok)
            KemAudioOldAgcEnable(&a);
    }
    ~Agc()
    {
        if (ok)
            KemAudioOldAgcDestruct(&a);
    }
    void Flags(int32_t v)
    {
        int32_t f[16];
        for (int32_t& x : f)
            x = v;
        KemAudioOldAgcSetVoiceActivity(&a, f);
    }
};

const uint32_t kRates[] = {48000, 44100, 32000, 24000, 22050, 16000, 11025, 8000};

TEST(KemAudioOldAgc, TablesHoldTheirExactValues)
{
    struct Row
    {
        uint32_t rate, lookAhead;
        uint64_t defaultStep, minimumStep;
    };
    const Row rows[] = {{48000, 240, 1073844845, 1073754701}, {44100, 220, 1073853956, 1073755840},
                        {32000, 160, 1073896359, 1073761140}, {24000, 120, 1073947876, 1073767578},
                        {22050, 110, 1073966100, 1073769856}, {16000, 80, 1074050916, 1073780456},
                        {11025, 55, 1074190422, 1073797889},  {8000, 40, 1074360097, 1073819089}};
    for (const Row& r : rows)
    {
        SCOPED_TRACE(r.rate);
        const uint64_t* steps = KemAudioOldAgcStepTable(r.rate);
        ASSERT_NE(steps, nullptr);
        EXPECT_EQ(steps[16], r.defaultStep);
        EXPECT_EQ(steps[8], r.minimumStep);
        for (int k = 0; k <= 16; ++k)
        {
            const long double s = 40.0L * std::pow(k / 16.0L, 3.0L);
            EXPECT_EQ(steps[k], (uint64_t)std::llroundl(1073741824.0L * std::pow(10.0L, s / (20.0L * r.rate))))
                << "entry " << k;
        }
        uint32_t L = 0;
        const uint32_t* ramp = KemAudioOldAgcRampTable(r.rate, &L);
        ASSERT_EQ(L, r.lookAhead);
        EXPECT_EQ(ramp[0], 0u);
        EXPECT_EQ(ramp[L - 1], 8388608u);
        for (uint32_t i = 1; i < L; ++i)
            EXPECT_GE(ramp[i], ramp[i - 1]);
        // Block of 10 ms and look-ahead of 5 ms as the constructed object holds them.
        Agc agc(r.rate, 2, r.lookAhead * 8);
        ASSERT_TRUE(agc.ok);
        EXPECT_EQ(agc.a.blockLength, 4 * r.lookAhead);
        EXPECT_EQ(agc.a.delayLength, 2 * r.lookAhead);
        EXPECT_EQ(agc.a.defaultStep, r.defaultStep);
        EXPECT_EQ(agc.a.downStep, (1ull << 60) / r.defaultStep);
    }
    const uint64_t thresholds[17] = {8388608,  8885667,  9412178,  9969877,  10560628, 11186393,
                                     11849228, 12551337, 13295046, 14082829, 14917285, 15801193,
                                     16737471, 17729230, 18779752, 19892526, 21071235};
    for (int k = 0; k < 17; ++k)
        EXPECT_EQ(KemAudioOldAgcRatioThresholds()[k], thresholds[k]);
    EXPECT_EQ(KemAudioOldAgcDecibelEntry(40), 6553600u);
    EXPECT_EQ(KemAudioOldAgcDecibelEntry(50), 20724303u);
    EXPECT_EQ(KemAudioOldAgcDecibelEntry(77), 463959349u);
    EXPECT_EQ(KemAudioOldAgcDecibelEntry(90), 2072430287u);
    EXPECT_EQ(KemAudioOldAgcSquareRootQ16(1), 65536u);
    EXPECT_EQ(KemAudioOldAgcSquareRootQ16(1000000), 65536000u);
    EXPECT_EQ(KemAudioOldAgcSquareRootQ16(1u << 30), 65536ull << 15);
    EXPECT_EQ(KemAudioOldAgcSquareRootQ16(0), 0u);

    // Target indices outside 40 .. 90 act as the nearest end.
    const std::pair<int32_t, int32_t> targets[] = {{-5, 40}, {20, 40}, {40, 40}, {77, 77}, {90, 90}, {120, 90}};
    for (auto t : targets)
    {
        Agc agc(16000, 1, 640, t.first);
        ASSERT_TRUE(agc.ok);
        EXPECT_EQ(agc.a.targetLevel, KemAudioOldAgcDecibelEntry(t.second)) << t.first;
    }
}

TEST(KemAudioOldAgc, RefusesWhatItCannotProcess)
{
    KemAudioOldAgc a;
    EXPECT_EQ(KemAudioOldAgcConstruct(&a, 12000, 1, 480, 77), nullptr);
    EXPECT_EQ(KemAudioOldAgcConstruct(&a, 96000, 1, 3840, 77), nullptr);
    EXPECT_EQ(KemAudioOldAgcConstruct(&a, 16000, 3, 480, 77), nullptr);
    EXPECT_EQ(KemAudioOldAgcConstruct(&a, 16000, 2, 321, 77), nullptr);
    EXPECT_EQ(KemAudioOldAgcConstruct(&a, 16000, 1, 0, 77), nullptr);
    // Null objects are ignored.
    KemAudioOldAgcEnable(nullptr);
    KemAudioOldAgcReset(nullptr);
    KemAudioOldAgcMute(nullptr);
    KemAudioOldAgcProcess(nullptr, nullptr);
    EXPECT_FALSE(KemAudioOldAgcIsEnabled(nullptr));

    // The module's start-up registers both gain controls' log categories.
    ASSERT_TRUE(KemAudioInitialize());
    EXPECT_GE(KemLogGetCategoryByName("KemAudioOldAgc"), 0);
    EXPECT_GE(KemLogGetCategoryByName("KemAudioAutoGain"), 0);
    KemAudioUninitialize();
}

// Every sample leaves exactly L x channels samples later (zeros first). Quiet input without
// voiced speech keeps the gain near 1.0, and random signs show the alignment. 44.1 kHz runs 1,760-sample
// blocks, and odd frame lengths (shorter than a block, shorter than the look-ahead, a
// longer last block) take the same path.
TEST(KemAudioOldAgc, OutputIsDelayedByTheLookAheadExactly)
{
    struct Case
    {
        uint32_t rate, channels, frame;
    };
    const Case cases[] = {{44100, 1, 1760}, {44100, 2, 3520}, {44100, 1, 1764}, {16000, 1, 640}, {16000, 2, 1280},
                          {48000, 2, 1920}, {8000, 1, 100},   {8000, 1, 30},    {32000, 2, 200},  {11025, 1, 441}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.rate << " Hz, " << c.channels << " ch, " << c.frame);
        Agc agc(c.rate, c.channels, c.frame);
        ASSERT_TRUE(agc.ok);
        agc.Flags(0);
        std::mt19937 rng(c.rate + c.frame);
        std::uniform_int_distribution<int> d(100, 300);
        std::bernoulli_distribution negative(0.5);
        std::vector<int16_t> in, out;
        for (int k = 0; k < 12; ++k)
        {
            std::vector<int16_t> frame(c.frame);
            for (int16_t& s : frame)
                s = (int16_t)(negative(rng) ? -d(rng) : d(rng));
            in.insert(in.end(), frame.begin(), frame.end());
            KemAudioOldAgcProcess(&agc.a, frame.data());
            out.insert(out.end(), frame.begin(), frame.end());
        }
        uint32_t L = 0;
        KemAudioOldAgcRampTable(c.rate, &L);
        const size_t delay = (size_t)L * c.channels;
        for (size_t i = 0; i < delay && i < out.size(); ++i)
            ASSERT_EQ(out[i], 0) << i;
        for (size_t i = delay; i < out.size(); ++i)
        {
            ASSERT_EQ(out[i] < 0, in[i - delay] < 0) << i;
            ASSERT_NEAR(std::abs(out[i]), std::abs(in[i - delay]), std::abs(in[i - delay]) / 5 + 1) << i;
        }
        EXPECT_LE(agc.a.gain, 8388608u) << "no voiced speech, no rise";
    }
}

// Zeros change nothing, neither the samples nor the state; a disabled object passes frames
// untouched and undelayed.
TEST(KemAudioOldAgc, ZerosAndDisabledFramesChangeNothing)
{
    Agc agc(16000, 1, 640);
    ASSERT_TRUE(agc.ok);
    std::vector<int16_t> speech(640);
    for (size_t i = 0; i < speech.size(); ++i)
        speech[i] = (int16_t)(3000 * std::sin(i * 0.3));
    KemAudioOldAgcProcess(&agc.a, speech.data());
    KemAudioOldAgc before = agc.a;
    std::vector<int16_t> zeros(640, 0);
    KemAudioOldAgcProcess(&agc.a, zeros.data());
    EXPECT_EQ(agc.a.gain, before.gain);
    EXPECT_EQ(agc.a.countedBlocks, before.countedBlocks);
    EXPECT_EQ(agc.a.speechLevel, before.speechLevel);
    EXPECT_EQ(agc.a.backgroundLevel, before.backgroundLevel);
    EXPECT_EQ(agc.a.levelRatio, before.levelRatio);
    // The zeros pushed the held-back speech out; the next zeros come back as zeros.
    zeros.assign(640, 0);
    KemAudioOldAgcProcess(&agc.a, zeros.data());
    for (int16_t s : zeros)
        ASSERT_EQ(s, 0);

    KemAudioOldAgcDisable(&agc.a);
    std::vector<int16_t> copy = speech;
    KemAudioOldAgcProcess(&agc.a, copy.data());
    EXPECT_EQ(copy, speech);
}

// Quiet voiced bursts never make the gain rise past 100.0, and a flood of unvoiced loud
// background pulls it down.
TEST(KemAudioOldAgc, GainStaysWithinItsBounds)
{
    Agc agc(8000, 1, 320);
    ASSERT_TRUE(agc.ok);
    std::mt19937 rng(5);
    std::uniform_int_distribution<int> loud(-20000, 20000);
    for (int k = 0; k < 1500; ++k)
    {
        agc.Flags(1);
        std::vector<int16_t> f(320);
        // Syllables of 200 ms at 400, pauses of 200 ms at 20.
        const double amplitude = (k / 5) % 2 ? 400 : 20;
        for (size_t i = 0; i < f.size(); ++i)
            f[i] = (int16_t)(amplitude * std::sin(0.3 * (double)(k * 320 + i)));
        KemAudioOldAgcProcess(&agc.a, f.data());
        ASSERT_LE(agc.a.gain, 838860800u);
    }
    const uint64_t raised = agc.a.gain;
    EXPECT_GT(raised, 8388608u);
    for (int k = 0; k < 100; ++k)
    {
        agc.Flags(0);
        std::vector<int16_t> f(320);
        for (int16_t& s : f)
            s = (int16_t)loud(rng);
        KemAudioOldAgcProcess(&agc.a, f.data());
        for (int16_t s : f)
            ASSERT_TRUE(s >= -32767);
    }
    EXPECT_LT(agc.a.gain, raised);
}

// A full-scale click at gain 30 is ramped down to the clip-free ratio and back over L - 1
// frames each side, also when the ramp-in reaches into the previous block or the previous
// frame's held-back end. Channel 1 is a constant that is never measured: it shows the
// limiter's factor frame by frame.
TEST(KemAudioOldAgc, ClickIsRampedOverTheLookAhead)
{
    const uint32_t rate = 16000, L = 80, block = 160;
    for (uint32_t clickFrame : {block + 80, block + 5, 0u + 3, 2 * block - 2})
    {
        SCOPED_TRACE(clickFrame);
        Agc agc(rate, 2, 4 * block * 2);
        ASSERT_TRUE(agc.ok);
        agc.Flags(0);
        std::vector<int16_t> frame(4 * block * 2), out;
        for (size_t i = 0; i < frame.size(); ++i)
            frame[i] = 500;
        agc.a.gain = 30ull << 23;
        KemAudioOldAgcProcess(&agc.a, frame.data());
        out.insert(out.end(), frame.begin(), frame.end());
        agc.a.gain = 30ull << 23;
        const uint64_t gainBefore = agc.a.gain;
        for (size_t i = 0; i < frame.size(); ++i)
            frame[i] = 500;
        frame[2 * clickFrame] = 32767;
        KemAudioOldAgcProcess(&agc.a, frame.data());
        out.insert(out.end(), frame.begin(), frame.end());
        // A clip at a block's end lowers the gain of the blocks after it instead.
        const bool atBlockEnd = clickFrame % block > block - L;
        if (!atBlockEnd)
        {
            EXPECT_GT(agc.a.gain, gainBefore * 9 / 10) << "a clip inside the frame only ducks around it";
        }
        for (size_t i = 0; i < frame.size(); ++i)
            frame[i] = 500;
        KemAudioOldAgcProcess(&agc.a, frame.data());
        out.insert(out.end(), frame.begin(), frame.end());

        const size_t c = 4 * block + clickFrame + L; // the click's frame in the output
        ASSERT_GE(out[2 * c], 32000);
        auto ch1 = [&](size_t f) { return (double)out[2 * f + 1]; };
        const double baseline = ch1(c - L - 5);
        EXPECT_GT(baseline, 10000);
        EXPECT_LT(ch1(c), 0.05 * baseline);
        // Untouched beyond L - 1 frames, smoothly down and back up inside.
        for (size_t f = std::max(c - 3 * L, (size_t)L + 2); f < c + L + 10 && f < out.size() / 2; ++f)
        {
            const size_t dist = f > c ? f - c : c - f;
            if (atBlockEnd && f > c)
                break;
            if (dist >= L - 1)
            {
                ASSERT_GT(ch1(f), 0.9 * baseline) << f;
            }
            else if (dist <= (L - 1) / 2)
            {
                ASSERT_LT(ch1(f), 0.6 * baseline) << f;
            }
            if (f > c - L && f <= c)
            {
                ASSERT_LE(ch1(f), ch1(f - 1) + 2) << f;
            }
            if (f > c && f < c + L)
            {
                ASSERT_GE(ch1(f), ch1(f - 1) - 2) << f;
            }
        }
        for (int16_t s : out)
            ASSERT_GE(s, -32767);
    }
}

// Voice flags are copied for the blocks of a frame and never past the sixteen held.
TEST(KemAudioOldAgc, VoiceActivityCopiesAtMostSixteenFlags)
{
    Agc agc(8000, 1, 80 * 40); // 40 blocks a frame
    ASSERT_TRUE(agc.ok);
    std::vector<int32_t> flags(40, 0);
    flags[15] = 7;
    KemAudioOldAgcSetVoiceActivity(&agc.a, flags.data());
    for (int i = 0; i < 15; ++i)
        EXPECT_EQ(agc.a.activityFlags[i], 0);
    EXPECT_EQ(agc.a.activityFlags[15], 1);
    std::vector<int16_t> frame(80 * 40, 1000);
    KemAudioOldAgcProcess(&agc.a, frame.data());

    Agc small(16000, 1, 320); // two blocks: three flags
    ASSERT_TRUE(small.ok);
    int32_t three[3] = {0, 0, 0};
    KemAudioOldAgcSetVoiceActivity(&small.a, three);
    EXPECT_EQ(small.a.activityFlags[2], 0);
    EXPECT_EQ(small.a.activityFlags[3], 1);
}

// Every rate, mono and stereo: zeros, full-scale squares and noise at high voiced gain.
TEST(KemAudioOldAgc, SurvivesHarshInputAtEveryRate)
{
    for (uint32_t rate : kRates)
        for (uint32_t channels : {1u, 2u})
        {
            const uint32_t frame = rate / 1000 * 40 * channels;
            Agc agc(rate, channels, frame);
            ASSERT_TRUE(agc.ok);
            std::mt19937 rng(rate);
            std::uniform_int_distribution<int> d(-32768, 32767);
            std::vector<int16_t> f(frame);
            for (int k = 0; k < 30; ++k)
            {
                agc.Flags(1);
                for (size_t i = 0; i < f.size(); ++i)
                    f[i] = k % 3 == 0 ? 0 : k % 3 == 1 ? ((i / 37) % 2 ? 32767 : -32768) : (int16_t)d(rng);
                if (k == 10)
                    agc.a.gain = 838860800;
                KemAudioOldAgcProcess(&agc.a, f.data());
            }
            KemAudioOldAgcReset(&agc.a);
            EXPECT_EQ(agc.a.gain, 8388608u);
            EXPECT_TRUE(KemAudioOldAgcIsEnabled(&agc.a));
        }
}

// Speech at -40 dBFS over a -70 dBFS noise floor through the capture chain (the detector's
// voiced flags drive the gain): after 10 s the 90th percentile of the 10-ms RMS lies within
// 3 dB of the target, unclipped. 16 kHz, and 44.1 kHz in 1,760-sample blocks in the long form.
TEST(KemAudioOldAgc, QuietSpeechReachesTheTarget)
{
    if (!KemTestHaveSpeechTools())
        GTEST_SKIP() << "sox or espeak-ng is not installed";
    for (uint32_t rate : KemTestSpeechRates())
    {
        SCOPED_TRACE(rate);
        KemTestSpeech speech = KemTestMakeSpeech(rate, -40.0, 8);
        ASSERT_GT(speech.samples.size(), (size_t)rate * 15);
        // A microphone's noise floor in the pauses: it is what the background tracker settles
        // on (over digital silence it would settle on the speech's own quiet tails).
        const std::vector<int16_t> floor = KemTestPinkNoise(rate, speech.samples.size(), -70.0);
        ASSERT_EQ(floor.size(), speech.samples.size());
        for (size_t i = 0; i < floor.size(); ++i)
            speech.samples[i] = (int16_t)std::max(-32768, std::min(32767, speech.samples[i] + floor[i]));
        // The capture device's 40-ms block: rate div 1000 per ms.
        const uint32_t block = rate / 1000 * 40;
        KemTestAllocator alloc;
        KemAudioActivityDetector detector;
        ASSERT_NE(KemAudioActivityDetectorConstruct(&detector, rate, 1, rate / 100, alloc.get()), nullptr);
        Agc agc(rate, 1, block);
        ASSERT_TRUE(agc.ok);
        std::vector<int16_t> out;
        for (size_t at = 0; at + block <= speech.samples.size(); at += block)
        {
            std::vector<int16_t> b(speech.samples.begin() + at, speech.samples.begin() + at + block);
            const uint32_t n = KemAudioActivityDetectorProcess(&detector, b.data(), block, nullptr, nullptr, nullptr);
            int32_t flags[16] = {0};
            for (uint32_t k = 0; k < n && k < 16; ++k)
                flags[k] = detector.voicedFlags[k];
            KemAudioOldAgcSetVoiceActivity(&agc.a, flags);
            KemAudioOldAgcProcess(&agc.a, b.data());
            out.insert(out.end(), b.begin(), b.end());
        }
        KemAudioActivityDetectorDestruct(&detector);
        const size_t frame = rate / 100;
        std::vector<double> rms;
        for (size_t f = 10 * 100; (f + 1) * frame <= out.size(); ++f)
            rms.push_back(KemTestRms(&out[f * frame], frame));
        std::sort(rms.begin(), rms.end());
        const double p90 = rms[rms.size() * 9 / 10];
        printf("gain control at %u Hz: p90 of the 10-ms RMS after 10 s %.0f (target 7079), gain %.2f\n", rate, p90,
               agc.a.gain / 8388608.0);
        EXPECT_NEAR(20 * std::log10(p90 / 7079.46), 0.0, 3.0);
        for (int16_t s : out)
            ASSERT_TRUE(s > -32767 && s < 32767);
    }
}

// Switches and the mute flag from other threads while frames are processed.
TEST(KemAudioOldAgcThreads, SwitchesBetweenFrames)
{
    Agc agc(16000, 1, 640);
    ASSERT_TRUE(agc.ok);
    std::thread switcher([&] {
        for (int i = 0; i < 200; ++i)
        {
            (i % 2 ? KemAudioOldAgcEnable : KemAudioOldAgcDisable)(&agc.a);
            (i % 3 ? KemAudioOldAgcMute : KemAudioOldAgcUnmute)(&agc.a);
            (void)KemAudioOldAgcIsMuted(&agc.a);
        }
    });
    std::vector<int16_t> f(640);
    for (int k = 0; k < 200; ++k)
    {
        for (size_t i = 0; i < f.size(); ++i)
            f[i] = (int16_t)(2000 * std::sin(0.05 * (double)(k * 640 + i)));
        agc.Flags(1);
        KemAudioOldAgcProcess(&agc.a, f.data());
    }
    switcher.join();
}
} // namespace
