/*
 * Feeds generated noise, constant levels and synthesized speech to the mixer, the saturating sum
 * and the playback limiter, and compares the output with values worked out here. A KemAudioMixer
 * keeps held-back samples and its gain from call to call, so most tests join the outputs of
 * several calls and compare them with the plain sums shifted by the delay. That delay is 5 ms: 80
 * samples at 16 kHz mono, 240 at 48 kHz mono. Where the sums fit 16 bits the match must be exact;
 * around an overload the expected gain is computed or bounded. The speech test needs external
 * tools and is skipped without them.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <random>
#include <vector>

#include "Audio/KemAudioMixer.h"
#include "Os/testing/KemTestFiles.h"

namespace
{
struct Mixer
{
    KemAudioMixer m;
    Mixer(uint32_t rate, uint32_t ch) { EXPECT_NE(KemAudioMixerConstruct(&m, rate, ch), nullptr); }
    ~Mixer() { KemAudioMixerDestruct(&m); }
    // The first stream's size is passed as the length of all, so the streams must be equally long
    // and there must be at least one. The length counts samples over all channels, not frames.
    std::vector<int16_t> Mix(const std::vector<std::vector<int16_t>>& in, uint32_t ch, uint32_t rate)
    {
        std::vector<const int16_t*> ptrs;
        for (const auto& v : in)
            ptrs.push_back(v.data());
        // The fill value makes samples that the mixer fails to write stand out from silence in the
        // comparisons.
        std::vector<int16_t> out(in[0].size(), 0x5555);
        EXPECT_TRUE(KemAudioMixerMix(&m, ptrs.data(), out.data(), (uint32_t)out.size(), (uint32_t)ptrs.size(), ch,
                                     rate));
        return out;
    }
};

// Each sample lies within plus or minus amplitude, so the caller decides through it whether count
// streams can overload. The same seed repeats the same streams.
std::vector<std::vector<int16_t>> Streams(size_t count, size_t samples, int amplitude, uint32_t seed)
{
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> d(-amplitude, amplitude);
    std::vector<std::vector<int16_t>> s(count, std::vector<int16_t>(samples));
    for (auto& v : s)
        for (auto& x : v)
            x = (int16_t)d(rng);
    return s;
}

TEST(KemAudioMixer, WithoutOverloadTheSumComesOutLateBitForBit)
{
    // The call sizes are chosen around the delay and the 10-ms length: 17 samples at 8 kHz are
    // fewer than the 40 held back, and 642 samples at 32 kHz are 321 stereo frames, one more than
    // 10 ms.
    struct Case
    {
        uint32_t rate, ch, streams, samplesPerCall;
    } cases[] = {{16000, 1, 1, 320}, {48000, 2, 8, 1920}, {44100, 1, 49, 441}, {8000, 1, 3, 17},
                 {48000, 8, 2, 8192 - 8192 % 8}, {32000, 2, 4, 642}};
    for (const Case& c : cases)
    {
        Mixer mixer(c.rate, c.ch);
        // The delay is used as an index into interleaved output, so it counts samples of all
        // channels.
        const uint32_t delay = mixer.m.delayLength;
        // Dividing full scale by the number of streams rules out overload: 49 streams reach at
        // most 668 each, 32732 together.
        const int amplitude = 32767 / (int)c.streams;
        std::vector<int16_t> sums, outs;
        for (int call = 0; call < 6; ++call)
        {
            auto in = Streams(c.streams, c.samplesPerCall, amplitude, call * 7 + c.streams);
            for (uint32_t i = 0; i < c.samplesPerCall; ++i)
            {
                int s = 0;
                for (auto& v : in)
                    s += v[i];
                sums.push_back((int16_t)s);
            }
            auto out = mixer.Mix(in, c.ch, c.rate);
            outs.insert(outs.end(), out.begin(), out.end());
        }
        for (uint32_t i = 0; i < delay && i < outs.size(); ++i)
            ASSERT_EQ(outs[i], 0) << "silence first";
        for (size_t i = delay; i < outs.size(); ++i)
            ASSERT_EQ(outs[i], sums[i - delay]) << c.rate << "/" << c.ch << " at " << i;
    }
}

// A constant level with one overloaded instant at frame f: the gain falls along the raised
// cosine to the needed gain at f and rises back, whether the ramp crosses a block or call.
TEST(KemAudioMixer, OverloadFollowsTheRaisedCosine)
{
    const uint32_t L = 80; // 16 kHz
    const int64_t one = 8388608;
    // Gains are fixed point with 8388608 (1 << 23) as 1.0. The needed gain for a sum of 40000 is
    // 6871737.96, cut to 6871737, and the products need 64 bits.
    const int64_t gmin = 32767 * one / 40000;
    const int64_t* table = KemAudioMixerRampTable(L);
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table[0], 0);
    EXPECT_EQ(table[L - 1], one);
    // The instants put the ramp in different places: 5 leaves fewer than L samples before it, 159
    // is the last sample before 160, and 620 lies 20 samples before the end of the second call, so
    // its recovery runs into the third.
    for (uint32_t at : {5u, 100u, 159u, 160u + 30u, 320u + 300u})
    {
        Mixer mixer(16000, 1);
        std::vector<int16_t> outs;
        for (int call = 0; call < 4; ++call)
        {
            // Two streams of 4000 give a steady sum of 8000, and at the chosen instant two of
            // 20000 give 40000.
            std::vector<std::vector<int16_t>> in(2, std::vector<int16_t>(320, 4000));
            for (uint32_t i = 0; i < 320; ++i)
                if (call * 320 + i == at)
                    in[0][i] = in[1][i] = 20000;
            auto out = mixer.Mix(in, 1, 16000);
            outs.insert(outs.end(), out.begin(), out.end());
        }
        for (uint32_t t = 0; t + L < outs.size(); ++t)
        {
            // t counts instants of the sum, which leave the mixer L samples later; hence the index
            // t + L below. The table runs from 0 at distance 0 to 1.0 at distance L - 1, so the
            // gain is back to 1.0 within L samples on either side.
            const int64_t dist = (int64_t)t - (int64_t)at;
            int64_t gain = one;
            if (dist == 0)
                gain = gmin;
            else if (std::llabs(dist) < (int64_t)L)
                gain = gmin + (one - gmin) * table[std::llabs(dist)] / one;
            const int64_t sum = dist == 0 ? 40000 : 8000;
            ASSERT_NEAR(outs[t + L], sum * gain / one, 1) << "overload at " << at << ", instant " << t;
        }
        // The needed gain is truncated, so the loudest sum lands one below full scale.
        EXPECT_EQ(outs[at + L], 32766) << at;
    }
}

TEST(KemAudioMixer, EdgesOfTheLimiter)
{
    {
        // -32768 is no overload.
        Mixer mixer(8000, 1);
        std::vector<std::vector<int16_t>> in{std::vector<int16_t>(80, -16384), std::vector<int16_t>(80, -16384)};
        // The first call starts with 40 samples of silence, so only the second, which returns
        // nothing but delayed sums, is checked.
        mixer.Mix(in, 1, 8000);
        auto out = mixer.Mix(in, 1, 8000);
        for (int16_t v : out)
            EXPECT_EQ(v, -32768);
    }
    {
        // One overloaded channel attenuates the other channel of the same instants equally.
        Mixer mixer(8000, 2);
        std::vector<std::vector<int16_t>> in(2, std::vector<int16_t>(160, 1000));
        // The left sum here is 60000, which needs a gain of about 0.546. The right channel's 2000
        // then falls to about 1092, inside the bounds tested below.
        in[0][2 * 40] = in[1][2 * 40] = 30000; // left at frame 40
        mixer.Mix(in, 2, 8000);
        auto out = mixer.Mix(std::vector<std::vector<int16_t>>(2, std::vector<int16_t>(160, 1000)), 2, 8000);
        EXPECT_EQ(out[0], 32766);           // frame 40, left, after the 40-frame delay
        EXPECT_LT(out[1], 2000 * 0.6);      // right, same instant: the same low gain
        EXPECT_GT(out[1], 2000 * 0.5);
    }
    {
        // A call shorter than the delay returns only delayed samples; a rate change restarts.
        Mixer mixer(16000, 1);
        std::vector<std::vector<int16_t>> in{std::vector<int16_t>(50, 123)};
        auto first = mixer.Mix(in, 1, 16000);
        EXPECT_EQ(first, std::vector<int16_t>(50, 0));
        auto second = mixer.Mix(in, 1, 16000);
        // The delay is 80 samples and the first call took 50, so the first 123 appears at index 30
        // of the second call.
        EXPECT_EQ(second[29], 0);
        EXPECT_EQ(second[30], 123);
        // Samples still held from 16 kHz are dropped: without the restart changed[0] would be 123.
        // The new delay is 40 samples.
        auto changed = mixer.Mix(in, 1, 8000);
        EXPECT_EQ(changed[0], 0);
        EXPECT_EQ(changed[39], 0);
        EXPECT_EQ(changed[40], 123);
    }
    {
        Mixer mixer(48000, 2);
        std::vector<int16_t> out(9000);
        // The only stream pointer is null, so these calls have to be refused before a sample is
        // read. Each breaks one rule alone: 8194 is a whole number of stereo frames, and 90 is a
        // whole number of 9-channel frames.
        const int16_t* none = nullptr;
        EXPECT_FALSE(KemAudioMixerMix(&mixer.m, &none, out.data(), 8194, 1, 2, 48000)) << "more than 8192";
        EXPECT_FALSE(KemAudioMixerMix(&mixer.m, &none, out.data(), 3, 1, 2, 48000)) << "half a frame";
        EXPECT_FALSE(KemAudioMixerMix(&mixer.m, &none, out.data(), 90, 1, 9, 48000));
        KemAudioMixer bad;
        EXPECT_EQ(KemAudioMixerConstruct(&bad, 48000, 0), nullptr);
    }
}

TEST(KemAudioMixer, OverloadedLongCallsStayInsideTheirArraysAnd16Bits)
{
    for (uint32_t ch = 1; ch <= 8; ++ch)
        for (uint32_t count : {ch * 1u, ch * 239u, ch * 480u, ch * 959u, 8192u - 8192u % ch})
        {
            Mixer mixer(48000, ch);
            for (int call = 0; call < 3; ++call)
            {
                auto in = Streams(49, count, 32767, ch * 100 + call);
                auto out = mixer.Mix(in, ch, 48000);
                ASSERT_EQ(out.size(), count);
            }
        }
}

TEST(KemAudioMixer, SummedBlocksGoThroughTheSameLimiter)
{
    // Both mixers must see the same sequence of calls, because each result depends on the samples
    // and gain kept from the call before.
    Mixer streams(16000, 2), summed(16000, 2);
    for (int call = 0; call < 4; ++call)
    {
        auto in = Streams(5, 640, 15000, 90 + call); // overloads now and then
        // The sums are 32-bit because five streams of up to 15000 can reach 75000; clipping them
        // here would hide the overload from the limiter.
        std::vector<int32_t> sums(640);
        for (size_t i = 0; i < 640; ++i)
            for (auto& v : in)
                sums[i] += v[i];
        auto want = streams.Mix(in, 2, 16000);
        std::vector<int16_t> got(640);
        ASSERT_TRUE(KemAudioMixerMixSummed(&summed.m, sums.data(), got.data(), 640, 2, 16000));
        EXPECT_EQ(got, want) << call;
    }
}

TEST(KemAudioMixSaturate, SumsAndSaturates)
{
    // 30000 twice exceeds the range and stops at 32767, while 5 and -7 give -2. The 9s in out show
    // that the final 0 was really written.
    std::vector<int16_t> a{30000, -30000, 5, 0}, b{30000, -30000, -7, 0}, out(4, 9);
    const int16_t* in[2] = {a.data(), b.data()};
    EXPECT_EQ(KemAudioMixSaturate(in, out.data(), 4, 2), 0);
    EXPECT_EQ(out, (std::vector<int16_t>{32767, -32768, -2, 0}));
    EXPECT_EQ(KemAudioMixSaturate(in, out.data(), 4, 0), 0);
    EXPECT_EQ(out[0], 32767) << "nothing written without inputs";
}

TEST(KemAudioPlaybackLimiter, VolumeCases)
{
    // Even at 100 percent full scale is lowered, 32767 to 23999, while 15999 passes unchanged.
    // Fractions are cut toward zero: 15001 at 50 is 7500.5 and gives 7500, and -15001 gives -7500.
    struct Case
    {
        uint64_t volume;
        int16_t in, out;
    } cases[] = {{100, 15999, 15999}, {100, -12345, -12345}, {50, 15001, 7500},   {50, -15001, -7500},
                 {100, 32767, 23999}, {200, 32767, 31999},   {100, -32768, -23999}, {0, 32767, 0},
                 {101, 10000, 11199}};
    for (const Case& c : cases)
    {
        KemAudioPlaybackLimiter l;
        // Initialize comes before Configure, and a new limiter is set up for each case, so nothing
        // carries over from the previous one.
        ASSERT_NE(KemAudioPlaybackLimiterInitialize(&l), nullptr);
        ASSERT_NE(KemAudioPlaybackLimiterConfigure(&l, c.volume, 1), nullptr);
        int16_t s = c.in;
        KemAudioPlaybackLimiterProcess(&s, &s, 1, &l);
        EXPECT_EQ(s, c.out) << c.volume << "% of " << c.in;
    }
    KemAudioPlaybackLimiter l;
    KemAudioPlaybackLimiterInitialize(&l);
    // Configure reports a refusal by returning null, here for a third argument of 3 and for a null
    // object.
    EXPECT_EQ(KemAudioPlaybackLimiterConfigure(&l, 100, 3), nullptr);
    EXPECT_EQ(KemAudioPlaybackLimiterConfigure(nullptr, 100, 1), nullptr);
    // The output never reaches -32768, and disabled it copies.
    KemAudioPlaybackLimiterConfigure(&l, 500, 2);
    std::vector<int16_t> loud(64, -32768), out(64);
    KemAudioPlaybackLimiterProcess(loud.data(), out.data(), 64, &l);
    for (int16_t v : out)
        EXPECT_GE(v, -32767);
    // Disable takes the address of the enabled flag, not the limiter. The input is all -32768, a
    // value the enabled limiter does not produce, so equality below proves a plain copy.
    KemAudioPlaybackLimiterDisable(&l.enabled);
    KemAudioPlaybackLimiterProcess(loud.data(), out.data(), 64, &l);
    EXPECT_EQ(out, loud);
    KemAudioPlaybackLimiterProcess(loud.data(), out.data(), 0, &l);
}
} // namespace

namespace
{
// The recording is made once and kept in a static; callers get a copy. On failure the static stays
// empty, so the result is empty and a later call tries again.
std::vector<int16_t> Speech()
{
    static std::vector<int16_t> speech;
    if (!speech.empty())
        return speech;
    KemTestTempDir dir("kemaudiomix");
    if (!dir.Ok())
        return speech;
    const std::string wav = dir.path + "/s.wav", raw = dir.path + "/s.raw";
    // sox runs only if espeak-ng succeeded. It converts to headerless signed 16-bit mono at 48
    // kHz, so the file can be read straight into int16_t, and -D turns dithering off.
    if (system(("espeak-ng -w " + wav + " \"Mixing many talkers at once must never clip the sound.\" 2>/dev/null")
                   .c_str()) == 0 &&
        system(("sox -D " + wav + " -r 48000 -e signed -b 16 -c 1 -t raw " + raw + " 2>/dev/null").c_str()) == 0)
    {
        if (FILE* f = fopen(raw.c_str(), "rb"))
        {
            // The buffer is sized for five seconds and then cut to the number of samples read;
            // anything longer is left out.
            speech.resize(48000 * 5);
            speech.resize(fread(speech.data(), 2, speech.size(), f));
            fclose(f);
        }
    }
    return speech;
}

// Streams of speech, each starting elsewhere in the recording; 20-ms calls at 48 kHz mono.
TEST(KemAudioMixer, SpeechStreams)
{
    if (system("sox --version >/dev/null 2>&1 && espeak-ng --version >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "sox or espeak-ng is not installed";
    const std::vector<int16_t> speech = Speech();
    // Besides asking for more than a second of sound, this stops the test on an empty recording,
    // whose size would be a zero divisor in the index below.
    ASSERT_GT(speech.size(), 48000u);
    for (int k : {1, 8, 49})
        for (bool quiet : {true, false})
        {
            Mixer mixer(48000, 1);
            std::vector<int16_t> sums, outs;
            bool overloaded = false;
            for (int call = 0; call < 100; ++call)
            {
                std::vector<std::vector<int16_t>> in(k, std::vector<int16_t>(960));
                for (int j = 0; j < k; ++j)
                    for (int i = 0; i < 960; ++i)
                    {
                        // Stream j starts j * 7919 samples into the recording, about 165 ms apart,
                        // and wraps at its end, so the talkers do not say the same thing at once.
                        const int16_t s = speech[((size_t)call * 960 + i + (size_t)j * 7919) % speech.size()];
                        // Dividing by k keeps the sum within 16 bits, which the quiet branch
                        // asserts: 49 streams reach at most 668 each.
                        in[j][i] = quiet ? (int16_t)(s / k) : s;
                    }
                for (int i = 0; i < 960; ++i)
                {
                    int sum = 0;
                    for (auto& v : in)
                        sum += v[i];
                    overloaded |= sum > 32767 || sum < -32768;
                    // The sums are stored clipped, so they are exact when quiet and serve as a
                    // ceiling for the limiter's output when loud.
                    sums.push_back((int16_t)std::max(-32768, std::min(32767, sum)));
                }
                auto out = mixer.Mix(in, 1, 48000);
                outs.insert(outs.end(), out.begin(), out.end());
            }
            if (quiet)
            {
                ASSERT_FALSE(overloaded);
                // 240 samples are the 5-ms delay at 48 kHz mono.
                for (size_t i = 240; i < outs.size(); ++i)
                    ASSERT_EQ(outs[i], sums[i - 240]) << k << " streams at " << i;
            }
            else if (overloaded)
            {
                // The limiter only ever lowers the level: never louder than the clipped sum.
                size_t softer = 0;
                for (size_t i = 240; i < outs.size(); ++i)
                {
                    ASSERT_LE(std::abs((int)outs[i]), std::abs((int)sums[i - 240]) + 1) << k << " streams at " << i;
                    // Counting strictly softer samples shows that the limiter acted; output equal
                    // to the clipped sum throughout would pass the bound above but fail here.
                    softer += std::abs((int)outs[i]) < std::abs((int)sums[i - 240]);
                }
                EXPECT_GT(softer, 0u) << k;
            }
        }
}
} // namespace
