#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "Audio/KemAudioAES.h"
#include "Audio/KemAudioAESKernels.h"
#include "Audio/KemAudioKernels.h"
#include "KemAudioSpeechSignals.h"
#include "Os/testing/KemLogCapture.h"
#include "Os/testing/KemTestAllocator.h"

namespace
{

struct Aes
{
    KemTestAllocator alloc;
    KemAudioAES aes;
    bool ok;
    Aes(uint32_t rate, uint32_t block = 0)
    {
        if (!block)
            block = rate * 40 / 1000;
        ok = KemAudioAESConstruct(&aes, block, rate, rate * 50 / 1000, alloc.get()) != nullptr;
    }
    ~Aes()
    {
        if (ok)
            KemAudioAESDestruct(&aes);
        EXPECT_EQ(alloc.LiveBlocks(), 0u);
        EXPECT_EQ(alloc.BadFrees(), 0u);
    }
};

TEST(KemAudioAES, SizesPerRateRefusalsAndFailedAllocations)
{
    struct Case
    {
        uint32_t rate, n, bands;
    } cases[] = {{8000, 256, 32},  {11025, 256, 32},  {16000, 512, 48},  {22050, 512, 48},
                 {24000, 512, 48}, {32000, 1024, 64}, {44100, 1024, 64}, {48000, 1024, 64}};
    for (const Case& c : cases)
    {
        Aes a(c.rate);
        ASSERT_TRUE(a.ok) << c.rate;
        EXPECT_EQ(a.aes.N, c.n) << c.rate;
        EXPECT_EQ(a.aes.Q, c.bands) << c.rate;
        EXPECT_FALSE(KemAudioAesIsAesOn(&a.aes));
        EXPECT_EQ(KemAudioAesGetEchoCoupling(&a.aes), -99.0f);
        KemAudioAesSetAesOn(&a.aes);
        EXPECT_EQ(KemAudioAesGetEchoCoupling(&a.aes), -80.0f);
    }
    KemTestAllocator alloc;
    KemAudioAES aes;
    EXPECT_EQ(KemAudioAESConstruct(&aes, 480, 12000, 600, alloc.get()), nullptr);
    EXPECT_EQ(KemAudioAESConstruct(&aes, 640, 16000, 800, nullptr), nullptr);
    EXPECT_EQ(KemAudioAESConstruct(&aes, 100, 16000, 800, alloc.get()), nullptr);
    EXPECT_EQ(alloc.LiveBlocks(), 0u);

    const uint64_t allocations = kem_test::WalkFailedAllocations<KemAudioAES>(
        [](KemAudioAES* x, KemAllocator* al) { return KemAudioAESConstruct(x, 1280, 32000, 1600, al) != nullptr; },
        [](KemAudioAES* x) { KemAudioAESDestruct(x); });
    EXPECT_GT(allocations, 3u);
}

TEST(KemAudioAES, NullArgumentsAreLoggedAndRefused)
{
    ASSERT_TRUE(KemAudioInitialize());
    kem_test::KemLogCapture log("error@KemAudioAec");
    Aes a(16000);
    ASSERT_TRUE(a.ok);
    std::vector<int16_t> block(640, 100);
    int32_t flags[4] = {1, 1, 1, 1};
    EXPECT_EQ(KemAudioAESRunEchoSuppressor(nullptr, block.data(), flags, flags, flags, block.data()), 0u);
    EXPECT_EQ(log.Count("Input AES is null."), 1u);
    EXPECT_EQ(KemAudioAESRunEchoSuppressor(&a.aes, block.data(), nullptr, flags, flags, block.data()), 0u);
    EXPECT_EQ(log.Count("Some or all of the input parameters are null."), 1u);
    KemAudioAESUpdateReferenceInformation(&a.aes, nullptr, 640, flags, flags, flags, 4, 16000, 1);
    EXPECT_EQ(log.Count("some or all of the input parameters are null."), 1u);
    EXPECT_FALSE(KemAudioAesIsAesOn(nullptr));
    EXPECT_EQ(KemAudioAesGetStreamNum(nullptr), 0u);
    EXPECT_EQ(KemAudioAesGetEchoCoupling(nullptr), -99.0f);
    KemAudioAesRemoveStream(&a.aes);
    EXPECT_EQ(KemAudioAesGetStreamNum(&a.aes), 0u);
    KemAudioAesAddStream(&a.aes);
    KemAudioAesAddStream(&a.aes);
    KemAudioAesRemoveStream(&a.aes);
    EXPECT_EQ(KemAudioAesGetStreamNum(&a.aes), 1u);
    KemAudioAESDestruct(nullptr);
}

// The far ring receives the left channel of stereo pieces, pieces of other rates converted to
// ours (a new rate sets the converter up again), and every sample of a piece longer than the
// far scratch.
TEST(KemAudioAES, ReferenceIntake)
{
    Aes a(16000);
    ASSERT_TRUE(a.ok);
    KemAudioAES& aes = a.aes;
    std::vector<int32_t> flags(400, 1);
    auto write = [&] { return aes.farWrite; };
    auto advanced = [&](uint32_t from) { return (write() + aes.R - from) % aes.R; };

    std::vector<int16_t> stereo(2 * 640);
    for (uint32_t i = 0; i < 640; ++i)
        stereo[2 * i] = (int16_t)(i * 7 - 2000), stereo[2 * i + 1] = (int16_t)(30000 - i);
    uint32_t from = write();
    KemAudioAESUpdateReferenceInformation(&aes, stereo.data(), 1280, flags.data(), flags.data(), flags.data(), 4, 16000,
                                          2);
    ASSERT_EQ(advanced(from), 640u);
    for (uint32_t i = 0; i < 640; ++i)
        ASSERT_EQ(aes.farRing[(from + i) % aes.R], (float)stereo[2 * i]) << i;
    EXPECT_EQ(aes.flagWrite, (aes.delayFrames - 1 + 4) % KEM_AES_FLAG_RING);

    // 30000 samples: more than twice the far scratch (20 blocks of 640).
    std::vector<int16_t> longPiece(30000, 1000);
    from = write();
    KemAudioAESUpdateReferenceInformation(&aes, longPiece.data(), 30000, flags.data(), flags.data(), flags.data(), 188,
                                          16000, 1);
    EXPECT_EQ(advanced(from), 30000u % aes.R);

    for (uint32_t rate : {44100u, 8000u, 44100u})
    {
        SCOPED_TRACE(rate);
        std::vector<int16_t> piece(rate / 25);
        from = write();
        KemAudioAESUpdateReferenceInformation(&aes, piece.data(), (uint32_t)piece.size(), flags.data(), flags.data(),
                                              flags.data(), 4, rate, 1);
        EXPECT_EQ(aes.referenceRate, rate);
        EXPECT_NEAR((double)advanced(from), 640.0, 2.0);
    }
}

// Every rate with the capture device's 40-ms block (rate / 1000 x 40: 1760 at 44.1 kHz), far
// pieces at other rates, in stereo and far longer than the far scratch, on zeros, full-scale
// square waves and noise: nothing is read or written past a buffer, and exactly the block
// length comes out.
TEST(KemAudioAES, HarshInputsAtEveryRate)
{
    const uint32_t rates[] = {8000, 11025, 16000, 22050, 24000, 32000, 44100, 48000};
    for (uint32_t rate : rates)
    {
        SCOPED_TRACE(rate);
        const uint32_t block = rate / 1000 * 40;
        Aes a(rate, block);
        ASSERT_TRUE(a.ok);
        KemAudioAesSetAesOn(&a.aes);
        std::mt19937 gen(rate);
        std::uniform_int_distribution<int> dist(-32768, 32767);
        std::vector<int16_t> in(block + 1, 0x5A5A), out(block + 1, 0x2B2B);
        // A far piece of 2 s of stereo at 48 kHz: 48 times the far scratch at 8 kHz.
        std::vector<int16_t> far(2 * 96000);
        std::vector<int32_t> farFlags(200, 1);
        int32_t flags[16];
        std::fill(flags, flags + 16, 1);
        for (int f = 0; f < 24; ++f)
        {
            const int kind = f / 8;
            for (size_t i = 0; i < far.size(); ++i)
                far[i] = kind == 0 ? 0 : kind == 1 ? ((i / 40) % 2 ? 32767 : -32768) : (int16_t)dist(gen);
            if (f % 6 == 0)
                KemAudioAESUpdateReferenceInformation(&a.aes, far.data(), (uint32_t)far.size(), farFlags.data(),
                                                      farFlags.data(), farFlags.data(), 200, 48000, 2);
            else
                KemAudioAESUpdateReferenceInformation(&a.aes, far.data(), block, farFlags.data(), farFlags.data(),
                                                      farFlags.data(), 4, rate, 1);
            for (uint32_t i = 0; i < block; ++i)
                in[i] = kind == 0 ? 0 : kind == 1 ? ((i / 30) % 2 ? 32767 : -32768) : (int16_t)dist(gen);
            const uint32_t delay = KemAudioAESRunEchoSuppressor(&a.aes, in.data(), flags, flags, flags, out.data());
            EXPECT_GE(delay, 10u);
            EXPECT_LE(delay, 300u);
            ASSERT_EQ(out[block], 0x2B2B);
            ASSERT_EQ(in[block], 0x5A5A);
            if (kind == 0)
            {
                // A silent far end teaches its tracker nothing; a silent microphone is tracked
                // (its floors fall towards it) and gets no comfort noise.
                EXPECT_EQ(a.aes.farNoiseFrames, 0u);
                EXPECT_GT(a.aes.nearNoiseFrames, 0u);
                for (uint32_t i = 0; i < block; ++i)
                    ASSERT_EQ(out[i], 0) << i;
            }
        }
        // In place.
        KemAudioAESRunEchoSuppressor(&a.aes, in.data(), flags, flags, flags, in.data());
        ASSERT_EQ(in[block], 0x5A5A);
    }
}

// When the far end stops handing pieces over, its record repeats its last frames and stays in
// step with the microphone's; when it hands over too much, the surplus is skipped.
TEST(KemAudioAES, FarRecordStaysInStepWithTheMicrophone)
{
    Aes a(16000);
    ASSERT_TRUE(a.ok);
    KemAudioAesSetAesOn(&a.aes);
    std::vector<int16_t> far(640), mic(640);
    for (size_t i = 0; i < 640; ++i)
        far[i] = (int16_t)(3000 * std::sin(i * 0.05)), mic[i] = (int16_t)(1000 * std::sin(i * 0.031));
    int32_t flags[4] = {1, 1, 1, 1};
    const KemAppCapturerAudioInfo& m = a.aes.micInfo;
    const KemAppCapturerAudioInfo& s = a.aes.spkInfo;
    // Far frames still to be skipped count as gone already.
    auto drift = [&]
    { return (int64_t)m.nearFrames - m.startK - ((int64_t)s.frames - m.startFarFrames) + (int64_t)s.skip; };
    auto block = [&](int pieces)
    {
        for (int p = 0; p < pieces; ++p)
            KemAudioAESUpdateReferenceInformation(&a.aes, far.data(), 640, flags, flags, flags, 4, 16000, 1);
        KemAudioAESRunEchoSuppressor(&a.aes, mic.data(), flags, flags, flags, mic.data());
    };
    for (int b = 0; b < 30; ++b)
        block(1);
    EXPECT_LE(std::abs(drift()), 4);
    for (int b = 0; b < 10; ++b)
        block(0);
    EXPECT_LE(std::abs(drift()), 8) << "repeated frames keep the far record going";
    for (int b = 0; b < 10; ++b)
        block(2);
    EXPECT_GT(s.skip, 0) << "the far end's surplus waits to be skipped";
    EXPECT_LE(std::abs(drift()), 8);
}

// 1760-sample blocks at 44.1 kHz are not whole 441-sample sub-blocks: every block still gives
// exactly 1760 samples, the stream one more sub-block late (2 S in all).
TEST(KemAudioAES, BlocksThatAreNotWholeSubBlocks)
{
    const uint32_t rate = 44100, s = 441, block = 1760;
    Aes a(rate, block);
    ASSERT_TRUE(a.ok);
    EXPECT_EQ(a.aes.K, 3u);
    KemAudioAesSetAesOn(&a.aes);
    std::vector<int16_t> in(block * 60), out(block * 60);
    for (size_t i = 0; i < in.size(); ++i)
        in[i] = (int16_t)(8000 * std::sin(2 * M_PI * 440.0 * i / rate) + 3000 * std::sin(2 * M_PI * 1250.0 * i / rate));
    int32_t flags[3] = {1, 1, 1};
    for (size_t f = 0; f < in.size(); f += block)
        KemAudioAESRunEchoSuppressor(&a.aes, in.data() + f, flags, flags, flags, out.data() + f);
    int32_t activity[4] = {7, 7, 7, 7};
    uint32_t n = 0;
    KemAudioAesGetFarEndActivity(&a.aes, activity, &n);
    EXPECT_EQ(n, 3u);
    EXPECT_EQ(activity[3], 7) << "never more than K values";
    const size_t from = block * 20, count = block * 30;
    const double atTwo = kem_test::Correlation(out, 2 * s, in, 0, from, from + count);
    EXPECT_GT(atTwo, 0.95);
    EXPECT_LT(kem_test::Correlation(out, s, in, 0, from, from + count), atTwo);
}

// Microphone = a gated 140-Hz harmonic far signal 120 ms late at -10 dB, with or without half
// a bit of hiss, then digital zero while the far end goes on. A floor learnt from the echo alone
// must fall again in its gaps, and nothing comes out of a silent microphone. The quiet rows'
// echo stays below the near-end detector, so every frame of it counts as background.
TEST(KemAudioAES, EchoOverSilenceAndOverHiss)
{
    struct Case
    {
        uint32_t rate;
        double amplitude; // of the fundamental; harmonic h has amplitude / h
        double hiss;      // standard deviation in LSB
        double minLost;   // echo removed, dB
    } cases[] = {{16000, 1000, 0.0, 20}, {16000, 1000, 0.5, 20}, {32000, 1000, 0.0, 20},
                 {32000, 1000, 0.5, 20}, {16000, 400, 0.0, 12},  {32000, 400, 0.0, 12}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.rate) + " Hz, amplitude " + std::to_string(c.amplitude) + ", hiss " +
                     std::to_string(c.hiss));
        const uint32_t rate = c.rate, s = rate / 100, block = 4 * s, echoLag = rate * 120 / 1000;
        const size_t echoEnd = (size_t)rate * 6, total = (size_t)rate * 8;
        std::vector<int16_t> far(total), mic(total, 0), out(total, 0);
        for (size_t i = 0; i < total; ++i)
        {
            // 400 ms on, 200 ms off, with 10-ms ramps.
            const double t = (double)(i % (rate * 6 / 10)) / rate;
            const double gate = t < 0.4 ? std::min({1.0, t / 0.01, (0.4 - t) / 0.01}) : 0.0;
            double v = 0.0;
            for (int h = 1; h <= 6; ++h)
                v += c.amplitude / h * std::sin(2 * M_PI * 140.0 * h * i / rate + h);
            far[i] = kem_test::Clip16(gate * v);
        }
        std::mt19937 gen(11);
        std::normal_distribution<double> hiss(0.0, c.hiss > 0 ? c.hiss : 1.0);
        for (size_t i = echoLag; i < echoEnd; ++i)
            mic[i] = kem_test::Clip16(far[i - echoLag] * 0.316 + (c.hiss > 0 ? hiss(gen) : 0.0));
        auto activity = [&](const std::vector<int16_t>& x, size_t from)
        { return kem_test::EnergyDb(x, from, from + s) > 10.0 * std::log10((double)s * 200.0 * 200.0); };

        Aes a(rate);
        ASSERT_TRUE(a.ok);
        KemAudioAesSetAesOn(&a.aes);
        for (size_t f = 0; f < total; f += block)
        {
            int32_t ff[4], nf[4];
            for (uint32_t u = 0; u < 4; ++u)
                ff[u] = activity(far, f + u * s), nf[u] = activity(mic, f + u * s);
            KemAudioAESUpdateReferenceInformation(&a.aes, far.data() + f, block, ff, ff, ff, 4, rate, 1);
            KemAudioAESRunEchoSuppressor(&a.aes, mic.data() + f, nf, nf, nf, out.data() + f);
        }
        // From 3 s on the echo loses at least 20 dB (the output is S samples late).
        const double lost = kem_test::EnergyDb(mic, 3 * rate, echoEnd) - kem_test::EnergyDb(out, 3 * rate + s, echoEnd + s);
        EXPECT_GE(lost, c.minLost);
        // A silent microphone gives silence, 200 ms after its last sample, below -80 dBFS.
        const size_t from = echoEnd + rate / 5;
        const double rms = std::sqrt(std::pow(10.0, kem_test::EnergyDb(out, from, total) / 10.0) / (double)(total - from));
        EXPECT_LT(20.0 * std::log10(rms / 32768.0 + 1e-12), -80.0) << "output RMS " << rms;
        printf("%u Hz, amplitude %.0f, hiss %.1f: echo lost %.1f dB, output RMS on silence %.2f\n", rate, c.amplitude,
               c.hiss, lost, rms);
    }
}

// Microphone = near speech + far speech 120 ms late at -10 dB, at 16 and 32 kHz.
TEST(KemAudioAES, EchoOfSpeech)
{
    if (!KemTestHaveSpeechTools())
        GTEST_SKIP() << "sox or espeak-ng is not installed";
    for (uint32_t rate : {16000u, 32000u})
    {
        SCOPED_TRACE(rate);
        const uint32_t s = rate / 100, block = 4 * s, echoLag = rate * 120 / 1000;
        // The first two sentences (two voices) for the far end, the third for the near end.
        const KemTestSpeech spoken = KemTestMakeSpeech(rate, -15.0, 3);
        ASSERT_EQ(spoken.utterances.size(), 3u);
        const std::vector<int16_t> farSpeech(spoken.samples.begin(),
                                             spoken.samples.begin() + spoken.utterances[1].second);
        const std::vector<int16_t> nearSpeech(spoken.samples.begin() + spoken.utterances[2].first,
                                              spoken.samples.begin() + spoken.utterances[2].second);
        ASSERT_FALSE(farSpeech.empty());
        ASSERT_FALSE(nearSpeech.empty());
        // Far alone, then half a second of quiet, then the near end alone.
        const size_t nearStart = farSpeech.size() + echoLag + rate / 2;
        const size_t total = (nearStart + nearSpeech.size() + rate / 2) / block * block + block;
        std::vector<int16_t> far(total, 0), nearClean(total, 0), mic(total, 0), out(total, 0);
        std::copy(farSpeech.begin(), farSpeech.end(), far.begin());
        std::copy(nearSpeech.begin(), nearSpeech.end(), nearClean.begin() + nearStart);
        std::mt19937 gen(5);
        std::normal_distribution<double> hiss(0.0, 3.0);
        for (size_t i = 0; i < total; ++i)
        {
            const double echo = i >= echoLag ? far[i - echoLag] * std::pow(10.0, -0.5) : 0.0;
            mic[i] = kem_test::Clip16(nearClean[i] + echo + hiss(gen));
        }
        auto activity = [&](const std::vector<int16_t>& x, size_t from)
        { return kem_test::EnergyDb(x, from, from + s) > 10.0 * std::log10((double)s * 200.0 * 200.0); };

        Aes a(rate);
        ASSERT_TRUE(a.ok);
        EXPECT_EQ(KemAudioAesGetEchoCoupling(&a.aes), -99.0f);
        KemAudioAesSetAesOn(&a.aes);
        const uint64_t allocations = a.alloc.Allocations();
        uint32_t delay = 0;
        bool everyGainOne = true, edgesZero = true;
        size_t nearOnlyBlocks = 0;
        for (size_t f = 0; f < total; f += block)
        {
            int32_t ff[4], nf[4];
            for (uint32_t u = 0; u < 4; ++u)
                ff[u] = activity(far, f + u * s), nf[u] = activity(mic, f + u * s);
            KemAudioAESUpdateReferenceInformation(&a.aes, far.data() + f, block, ff, ff, ff, 4, rate, 1);
            delay = KemAudioAESRunEchoSuppressor(&a.aes, mic.data() + f, nf, nf, nf, out.data() + f);
            if (f == (size_t)rate * 3 / block * block)
            {
                EXPECT_NEAR((double)delay, 120.0, 10.0) << "after 3 s";
            }
            if (a.aes.nearEndOnly)
            {
                ++nearOnlyBlocks;
                for (uint32_t k = 2; k < a.aes.halfN; ++k)
                    everyGainOne = everyGainOne && a.aes.gain[k] == 1.0f;
            }
            edgesZero = edgesZero && a.aes.nearSpectrum[0] == 0.0f && a.aes.nearSpectrum[1] == 0.0f &&
                        a.aes.nearSpectrum[2] == 0.0f && a.aes.nearSpectrum[a.aes.N - 1] == 0.0f;
        }
        EXPECT_NEAR((double)delay, 120.0, 10.0);
        EXPECT_EQ(a.alloc.Allocations(), allocations) << "processing allocates nothing";
        EXPECT_GT(nearOnlyBlocks, 10u);
        EXPECT_TRUE(everyGainOne);
        EXPECT_TRUE(edgesZero);

        // Far alone after 3 s: the echo loses at least 20 dB (the output is S samples late).
        const size_t farFrom = 3 * rate, farTo = farSpeech.size() + echoLag;
        const double lost = kem_test::EnergyDb(mic, farFrom, farTo) - kem_test::EnergyDb(out, farFrom + s, farTo + s);
        EXPECT_GE(lost, 20.0);
        const double corr = kem_test::Correlation(out, nearStart + s, nearClean, nearStart, 0, nearSpeech.size());
        EXPECT_GE(corr, 0.9);
        const float coupling = KemAudioAesGetEchoCoupling(&a.aes);
        const float expected = a.aes.micInfo.couplingEstimates >= 7 ? 10.0f * log10f(a.aes.micInfo.coupling) : -80.0f;
        EXPECT_FLOAT_EQ(coupling, expected);
        printf("%u Hz: delay %u ms, echo lost %.1f dB, near correlation %.3f, coupling %.1f dB (%u estimates)\n", rate,
               delay, lost, corr, coupling, a.aes.micInfo.couplingEstimates);
        KemAudioAesSetAesOff(&a.aes);
        EXPECT_EQ(KemAudioAesGetEchoCoupling(&a.aes), -99.0f);
    }
}

#ifdef __SSE2__
// The suppressor's SSE2 loops must give the portable loops' bits exactly, on every side of each
// of their choices: powers drawn over many decades with exact zeros and ties among them, so that
// every comparison falls both ways and the lanes of a vector disagree.
TEST(KemAudioAES, VectorKernelsGiveThePortableBits)
{
    std::mt19937 rng(29);
    std::uniform_real_distribution<float> decades(-12.0f, 9.0f);
    std::uniform_int_distribution<int> pick(0, 9);
    auto value = [&] {
        const int p = pick(rng);
        return p == 0 ? 0.0f : p == 1 ? 1.0f : std::pow(10.0f, decades(rng));
    };
    for (uint32_t bins : {1u, 2u, 3u, 129u, 257u, 513u})
        for (int round = 0; round < 40; ++round)
        {
            std::vector<float> path(bins), farNoise(bins), nearNoise(bins), nearPower(bins), far[4];
            for (auto& f : far)
            {
                f.resize(bins);
                for (float& v : f)
                    v = value();
            }
            for (uint32_t k = 0; k < bins; ++k)
            {
                nearPower[k] = value();
                // Ties: the path at the value it moves to, the near noise at the echo's.
                path[k] = pick(rng) < 2 ? std::sqrt(nearPower[k] / (far[0][k] + 1e-13f)) : std::sqrt(value());
                farNoise[k] = value();
                nearNoise[k] = pick(rng) < 2 ? farNoise[k] * (path[k] * path[k]) : value();
            }
            const KemAudioAESGainInputs in = {path.data(),
                                              farNoise.data(),
                                              nearNoise.data(),
                                              {far[0].data(), far[1].data(), far[2].data(), far[3].data()},
                                              nearPower.data()};
            std::vector<float> portable(bins), vector(bins);
            KemAudioAESGainsPortable(&in, bins, portable.data());
            KemAudioAESGainsSse2(&in, bins, vector.data());
            ASSERT_EQ(memcmp(portable.data(), vector.data(), bins * sizeof(float)), 0) << "gains " << bins;

            std::vector<float> pathPortable = path, pathVector = path;
            KemAudioAESUpdateEchoPathPortable(pathPortable.data(), nearPower.data(), far[0].data(), bins);
            KemAudioAESUpdateEchoPathSse2(pathVector.data(), nearPower.data(), far[0].data(), bins);
            ASSERT_EQ(memcmp(pathPortable.data(), pathVector.data(), bins * sizeof(float)), 0) << "path " << bins;

            // Packed spectra of 2 bins floats; the comfort noise stronger in some bins, weaker
            // or equal in others.
            std::vector<float> x(2 * bins), comfort(2 * bins);
            for (uint32_t i = 0; i < 2 * bins; ++i)
            {
                const float sign = pick(rng) < 5 ? -1.0f : 1.0f;
                x[i] = sign * std::sqrt(value());
                comfort[i] = pick(rng) < 2 ? x[i] : std::sqrt(value());
            }
            for (bool replace : {false, true})
            {
                std::vector<float> xPortable = x, xVector = x;
                KemAudioAESAddComfortNoisePortable(xPortable.data(), comfort.data(), bins, replace);
                KemAudioAESAddComfortNoiseSse2(xVector.data(), comfort.data(), bins, replace);
                ASSERT_EQ(memcmp(xPortable.data(), xVector.data(), 2 * bins * sizeof(float)), 0)
                    << "comfort " << bins << " " << replace;
            }
        }
}
#endif
} // namespace
