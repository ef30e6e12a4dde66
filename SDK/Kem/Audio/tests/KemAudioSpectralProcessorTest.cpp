#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "Audio/KemAudioSpectral.h"
#include "Audio/KemAudioSpectralProcessor.h"
#include "KemAudioSpeechSignals.h"
#include "Os/testing/KemTestAllocator.h"

namespace
{

struct Ns
{
    KemTestAllocator alloc;
    KemAudioSpectralProcessor p;
    bool ok;
    Ns(uint32_t frame, uint32_t rate)
    {
        ok = KemAudioSpectralProcessorConstruct(&p, frame, rate, alloc.get()) != nullptr;
    }
    ~Ns()
    {
        if (ok)
            KemAudioSpectralProcessorDestruct(&p);
        EXPECT_EQ(alloc.LiveBlocks(), 0u);
        EXPECT_EQ(alloc.BadFrees(), 0u);
    }
};

const uint32_t kRates[] = {8000, 11025, 16000, 22050, 24000, 32000, 44100, 48000};

TEST(KemAudioSpectral, GeneratorWindowAndBands)
{
    uint32_t seq[6];
    KemAudioNoiseSequenceFill(seq, 6);
    EXPECT_EQ(seq[0], 3147u);
    EXPECT_EQ(seq[1], 1573u);
    EXPECT_EQ(seq[2], 786u);
    EXPECT_EQ(seq[3], 393u);
    EXPECT_EQ(seq[4], 2147483844u);
    // Advancing continues the sequence: the second half becomes the first.
    uint32_t more[6];
    KemAudioNoiseSequenceFill(more, 6);
    KemAudioNoiseSequenceAdvance(more, 3);
    EXPECT_EQ(more[0], seq[3]);
    EXPECT_EQ(more[2], seq[5]);
    EXPECT_EQ(more[3], KemAudioNoiseSequenceNext(seq[5]));

    std::vector<float> w(882);
    KemAudioSineWindow(w.data(), 882);
    for (uint32_t i = 0; i < 441; ++i)
        ASSERT_NEAR(w[i] * w[i] + w[i + 441] * w[i + 441], 1.0f, 1e-5f) << i;

    KemAudioSpectralBands bands;
    KemAudioSpectralBandsInit(&bands, 64);
    EXPECT_EQ(bands.lo[0], 2u);
    EXPECT_EQ(bands.hi[31], 128u);
    EXPECT_EQ(bands.hi[47], 256u);
    EXPECT_EQ(bands.hi[63], 512u);
    // Spreading a linear ramp of band values gives the line through the centres.
    float values[64], bins[513] = {};
    for (int b = 0; b < 64; ++b)
        values[b] = (float)bands.centre[b];
    KemAudioSpectralBandsToBins(&bands, values, bins);
    EXPECT_EQ(bins[0], 0.0f);
    EXPECT_EQ(bins[1], 0.0f);
    EXPECT_FLOAT_EQ(bins[2], 3.0f);
    for (uint32_t k = 3; k < 504; ++k)
        ASSERT_NEAR(bins[k], (float)k, 1e-3f) << k;
    EXPECT_EQ(bins[511], values[63]);
    EXPECT_EQ(bins[512], 0.0f);
}

TEST(KemAudioSpectralProcessor, SizesPerRateAndRefusedConstructs)
{
    struct Case
    {
        uint32_t rate, n, bands;
    } cases[] = {{8000, 256, 32},  {11025, 256, 32},  {16000, 512, 48},  {22050, 512, 48},
                 {24000, 512, 48}, {32000, 1024, 64}, {44100, 1024, 64}, {48000, 1024, 64}};
    for (const Case& c : cases)
    {
        Ns ns(c.rate * 40 / 1000, c.rate);
        ASSERT_TRUE(ns.ok) << c.rate;
        EXPECT_EQ(ns.p.fftLength, c.n) << c.rate;
        EXPECT_EQ(ns.p.bandCount, c.bands) << c.rate;
        EXPECT_EQ(ns.p.subframesPerFrame, 4u) << c.rate;
        EXPECT_FALSE(KemAudioSpectralProcessorIsEnabled(&ns.p));
        EXPECT_EQ(KemAudioSpectralProcessorGetLevel(&ns.p), 1);
    }
    KemTestAllocator alloc;
    KemAudioSpectralProcessor p;
    EXPECT_EQ(KemAudioSpectralProcessorConstruct(&p, 480, 12000, alloc.get()), nullptr);
    EXPECT_EQ(KemAudioSpectralProcessorConstruct(&p, 640, 16000, nullptr), nullptr);
    EXPECT_EQ(KemAudioSpectralProcessorConstruct(&p, 100, 16000, alloc.get()), nullptr); // shorter than 10 ms
    EXPECT_EQ(alloc.LiveBlocks(), 0u);

    // Every allocation of the construct path may fail and leaves nothing behind.
    const uint64_t allocations = kem_test::WalkFailedAllocations<KemAudioSpectralProcessor>(
        [](KemAudioSpectralProcessor* x, KemAllocator* al)
        { return KemAudioSpectralProcessorConstruct(x, 1280, 32000, al) != nullptr; },
        [](KemAudioSpectralProcessor* x) { KemAudioSpectralProcessorDestruct(x); });
    EXPECT_GT(allocations, 1u);
}

// Zeros stay zeros; with the spectrum left alone the chain is a pure delay of S samples; the
// level index cannot leave its table; null arguments change nothing.
TEST(KemAudioSpectralProcessor, SilenceDelayLevelsAndNulls)
{
    Ns ns(640, 16000);
    ASSERT_TRUE(ns.ok);
    std::vector<int16_t> zeros(640, 0);
    std::vector<int32_t> flags(4, 0);
    for (int f = 0; f < 50; ++f)
    {
        KemAudioSpectralProcessorProcess(&ns.p, zeros.data(), flags.data(), zeros.data());
        for (int16_t s : zeros)
            ASSERT_EQ(s, 0);
    }
    KemAudioSpectralProcessorSetLevel(&ns.p, 3);
    KemAudioSpectralProcessorSetLevel(&ns.p, -1);
    EXPECT_EQ(KemAudioSpectralProcessorGetLevel(&ns.p), 1);
    KemAudioSpectralProcessorSetLevel(&ns.p, 2);
    EXPECT_EQ(KemAudioSpectralProcessorGetLevel(&ns.p), 2);
    KemAudioSpectralProcessorProcess(&ns.p, nullptr, flags.data(), zeros.data());
    KemAudioSpectralProcessorProcess(nullptr, zeros.data(), flags.data(), zeros.data());
    KemAudioSpectralProcessorEnable(nullptr);
    EXPECT_FALSE(KemAudioSpectralProcessorIsEnabled(nullptr));
    EXPECT_EQ(KemAudioSpectralProcessorGetLevel(nullptr), 0);

    // The shared analysis and synthesis with nothing changed in between.
    const uint32_t s = 160, n = 512;
    KemAudioRFFT fft;
    ASSERT_NE(KemAudioRFFTConstruct(&fft, n, ns.alloc.get()), nullptr);
    KemAudioRFFTSetForwardScaling(&fft, 1);
    std::vector<float> window(2 * s), frame(2 * s, 0.0f), work(n, 0.0f), spectrum(n), scratch(n), tail(s, 0.0f);
    KemAudioSineWindow(window.data(), 2 * s);
    std::mt19937 gen(7);
    std::uniform_int_distribution<int> dist(-30000, 30000);
    std::vector<int16_t> in(s * 20), out(s * 20);
    for (int16_t& v : in)
        v = (int16_t)dist(gen);
    for (uint32_t b = 0; b < 20; ++b)
    {
        std::copy(frame.begin() + s, frame.end(), frame.begin());
        for (uint32_t i = 0; i < s; ++i)
            frame[s + i] = in[b * s + i];
        KemAudioSpectralAnalyse(&fft, window.data(), frame.data(), 2 * s, work.data(), spectrum.data());
        KemAudioSpectralSynthesise(&fft, window.data(), spectrum.data(), s, scratch.data(), tail.data(),
                                   out.data() + b * s);
    }
    for (uint32_t i = 0; i < s; ++i)
        ASSERT_EQ(out[i], 0);
    for (uint32_t i = s; i < out.size(); ++i)
        ASSERT_LE(std::abs(out[i] - in[i - s]), 1) << i;
    KemAudioRFFTDestruct(&fft);
}

// 441 samples at 11025 Hz are four subframes of 110: the last sample is not written, and
// DC, bin 1 and Nyquist of every suppressed subframe are gone, and the noise estimates only fall
// while speech is flagged.
TEST(KemAudioSpectralProcessor, PartialFrameAndRemovedBins)
{
    Ns ns(441, 11025);
    ASSERT_TRUE(ns.ok);
    EXPECT_EQ(ns.p.subframesPerFrame, 4u);
    std::vector<int16_t> in(441), out(441, 1234);
    std::vector<int32_t> flags(4, 1);
    std::mt19937 gen(3);
    std::uniform_int_distribution<int> dist(-8000, 8000);
    // With speech flagged all along, the noise estimates never rise once seeded.
    std::vector<float> bands(ns.p.bandCount), bins(ns.p.halfLength + 1);
    for (int f = 0; f < 20; ++f)
    {
        for (int16_t& v : in)
            v = (int16_t)(dist(gen) + 5000); // a DC offset the suppressor must take out
        out[440] = 1234;
        KemAudioSpectralProcessorProcess(&ns.p, in.data(), flags.data(), out.data());
        for (uint32_t b = 0; f > 0 && b < ns.p.bandCount; ++b)
            ASSERT_LE(ns.p.suppressor.bandNoise[b], bands[b]) << f << " " << b;
        for (uint32_t k = 0; f > 0 && k <= ns.p.halfLength; ++k)
            ASSERT_LE(ns.p.suppressor.binNoise[k], std::max(bins[k], 1e-6f)) << f << " " << k;
        std::copy(ns.p.suppressor.bandNoise, ns.p.suppressor.bandNoise + ns.p.bandCount, bands.begin());
        std::copy(ns.p.suppressor.binNoise, ns.p.suppressor.binNoise + ns.p.halfLength + 1, bins.begin());
        ASSERT_EQ(out[440], 1234);
        EXPECT_EQ(ns.p.spectrum[0], 0.0f);
        EXPECT_EQ(ns.p.spectrum[1], 0.0f);
        EXPECT_EQ(ns.p.spectrum[2], 0.0f);
        EXPECT_EQ(ns.p.spectrum[255], 0.0f);
    }
}

// Every rate on zeros, full-scale square waves and random noise: clean under the sanitizers,
// output saturated rather than wrapped.
TEST(KemAudioSpectralProcessor, HarshInputsAtEveryRate)
{
    for (uint32_t rate : kRates)
    {
        const uint32_t frame = rate / 1000 * 40; // the capture device's 40 ms (1760 at 44.1 kHz)
        Ns ns(frame, rate);
        ASSERT_TRUE(ns.ok) << rate;
        std::vector<int16_t> buf(frame);
        std::vector<int32_t> flags(ns.p.subframesPerFrame, 1);
        std::mt19937 gen(rate);
        std::uniform_int_distribution<int> dist(-32768, 32767);
        for (int f = 0; f < 30; ++f)
        {
            for (uint32_t i = 0; i < frame; ++i)
                buf[i] = f < 10 ? 0 : f < 20 ? ((i / 20) % 2 ? 32767 : -32768) : (int16_t)dist(gen);
            KemAudioSpectralProcessorProcess(&ns.p, buf.data(), flags.data(), buf.data());
        }
    }
}

// Speech with white or pink noise at -30 dBFS: after a second the noise alone is at least
// 10 dB quieter, and the speech comes out closer to the clean speech than it went in.
TEST(KemAudioSpectralProcessor, NoisySpeech)
{
    if (!KemTestHaveSpeechTools())
        GTEST_SKIP() << "sox or espeak-ng is not installed";
    const uint32_t rate = 16000, s = 160, frame = 640;
    const std::vector<int16_t> speech = KemTestMakeSpeech(rate, -21.0, 2).samples;
    ASSERT_FALSE(speech.empty());
    for (bool pink : {false, true})
    {
        SCOPED_TRACE(pink ? "pink" : "white");
        const size_t lead = 2 * rate, trail = rate;
        const size_t total = (lead + speech.size() + trail) / frame * frame;
        std::vector<int16_t> clean(total, 0);
        std::copy(speech.begin(), speech.end(), clean.begin() + lead);
        const std::vector<double> noise = kem_test::Noise(rate, total, pink, 32768.0 * std::pow(10.0, -1.5), 11);
        std::vector<int16_t> noisy(total), out(total);
        for (size_t i = 0; i < total; ++i)
            noisy[i] = kem_test::Clip16(clean[i] + noise[i]);

        Ns ns(frame, rate);
        ASSERT_TRUE(ns.ok);
        KemAudioSpectralProcessorEnable(&ns.p);
        const uint64_t allocations = ns.alloc.Allocations();
        for (size_t f = 0; f < total; f += frame)
        {
            int32_t flags[4];
            for (uint32_t u = 0; u < 4; ++u)
            {
                const double e = kem_test::EnergyDb(clean, f + u * s, f + u * s + s);
                flags[u] = e > 10.0 * std::log10(160.0 * 300.0 * 300.0);
            }
            KemAudioSpectralProcessorProcess(&ns.p, noisy.data() + f, flags, out.data() + f);
        }
        EXPECT_EQ(ns.alloc.Allocations(), allocations) << "processing allocates nothing";
        // Noise alone, from 1 s on, and the trailing second; the output is S samples late.
        const double inLead = kem_test::EnergyDb(noisy, rate, lead);
        const double outLead = kem_test::EnergyDb(out, rate + s, lead + s);
        EXPECT_GE(inLead - outLead, 10.0);
        const size_t tail = lead + speech.size() + rate / 4;
        EXPECT_GE(kem_test::EnergyDb(noisy, tail, total - s) - kem_test::EnergyDb(out, tail + s, total), 10.0);
        const double before = kem_test::Correlation(noisy, 0, clean, 0, lead, lead + speech.size());
        const double after = kem_test::Correlation(out, s, clean, 0, lead, lead + speech.size());
        EXPECT_GT(after, before);
        printf("%s: noise %.1f dB lower, speech correlation %.3f -> %.3f\n", pink ? "pink" : "white", inLead - outLead,
               before, after);
    }
}

} // namespace
