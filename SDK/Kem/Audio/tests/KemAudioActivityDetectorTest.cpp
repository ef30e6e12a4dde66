/*
 * Checks the activity detector from its parts up to whole recordings. The filters, the lag search,
 * the Levinson recursion and the square root are called directly and compared with
 * double-precision models or exact integers. The other tests drive the public construct, process
 * and destruct calls, which keep partial frames between calls and write the stream back in place
 * 10 ms late. The last test scores the flags on synthetic speech against labels taken from the
 * clean signal and against the WebRTC voice detector.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include <webrtc/modules/audio_processing/include/audio_processing.h>
#include <webrtc/modules/interface/module_common_types.h>

#include "Audio/KemAudioActivityDetector.h"
#include "Audio/testing/KemAudioTestSpeech.h"
#include "Os/testing/KemTestAllocator.h"

namespace
{
// Owns one detector together with the allocator it draws from. The allocator is declared first, so
// it outlives the detector object, and the destructor body runs while both still exist.
struct Detector
{
    KemTestAllocator alloc;
    std::unique_ptr<KemAudioActivityDetector> d{new KemAudioActivityDetector};
    bool ok;
    Detector(uint32_t rate, uint32_t channels)
    {
        // The length passed is one 10 ms frame counted over all channels, for example 480 x 2 =
        // 960 at 48 kHz stereo. Callers must check ok before they use d.
        ok = KemAudioActivityDetectorConstruct(d.get(), rate, channels, rate / 100 * channels, alloc.get()) != nullptr;
    }
    ~Detector()
    {
        // Only a constructed detector is destructed, but the leak check also covers a construction
        // that failed.
        if (ok)
            KemAudioActivityDetectorDestruct(d.get());
        EXPECT_EQ(alloc.LiveBlocks(), 0u);
    }
    // Runs the stream in calls of block samples; collects the flags of every subframe.
    void Run(std::vector<int16_t>& stream, size_t block, std::vector<uint8_t>* flag1 = nullptr,
             std::vector<uint8_t>* flag2 = nullptr, std::vector<uint8_t>* flag3 = nullptr)
    {
        // A tail shorter than one block is never passed on. The stream is overwritten with the
        // delayed output, so callers that need the input afterwards must keep a copy.
        for (size_t at = 0; at + block <= stream.size(); at += block)
        {
            int32_t level = -96;
            uint8_t activity = 1, voiced = 1;
            const uint32_t n =
                KemAudioActivityDetectorProcess(d.get(), stream.data() + at, (uint32_t)block, &level, &activity, &voiced);
            // The flag arrays are indexed from zero in each call, so the n valid entries have to
            // be copied out before the next block.
            for (uint32_t k = 0; k < n; ++k)
            {
                if (flag1)
                    flag1->push_back(d->activityFlags[k]);
                if (flag2)
                    flag2->push_back(d->voicedFlags[k]);
                if (flag3)
                    flag3->push_back(d->extendedFlags[k]);
            }
        }
    }
};

// A double-precision biquad cascade with the same coefficients.
std::vector<double> HighPassReference(const std::vector<double>& x)
{
    // Each row holds b2, b1, b0, a2, a1 scaled by 2^29, with a0 taken as 1. In the first two rows
    // b0 is 536,870,912, exactly 1.0.
    const double c[3][5] = {{536938432, -1073809279, 536870912, 511339616, -1043558527},
                            {536803040, -1073673919, 536870912, 469877248, -1002280191},
                            {447465824, -894931327, 447465504, 447399136, -979901823}};
    std::vector<double> y = x;
    for (auto& s : c)
    {
        // Each section starts from zero history, which matches an analysis state that has just
        // been reset.
        double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
        for (double& v : y)
        {
            const double out = (s[0] * x2 + s[1] * x1 + s[2] * v - s[3] * y2 - s[4] * y1) / 536870912.0;
            // The older sample must be moved before the newer one replaces it. Writing the result
            // back into v makes it the input of the next section.
            x2 = x1, x1 = v, y2 = y1, y1 = out;
            v = out;
        }
    }
    return y;
}

// Feeds impulses and a step through the two filter stages. Each signal is split over several
// calls, so history lost between calls would show as an error from the second call on.
TEST(KemAudioActivityDetector, HighPassAndDecimatorOnImpulses)
{
    KemAudioActivityAnalysis a;
    KemAudioActivityAnalysisReset(&a);
    std::vector<int16_t> in(240, 0), out(240);
    in[0] = 1000;
    for (int k = 0; k < 3; ++k)
        KemAudioActivityDetectorHighPass(&a, in.data() + 80 * k, out.data() + 80 * k);
    // The third section's b0 is not 1.0: 1000 x 447,465,504 / 2^29 truncated.
    EXPECT_EQ(out[0], 833);
    std::vector<double> x(240, 0.0);
    x[0] = 1000;
    const std::vector<double> ref = HighPassReference(x);
    // The model keeps fractions while the output is whole numbers, hence a tolerance of two units.
    for (int i = 0; i < 240; ++i)
        ASSERT_NEAR(out[i], ref[i], 2.0) << i;
    // No DC: a step settles to zero.
    KemAudioActivityAnalysisReset(&a);
    // The numerators of the three sections sum to 65, 33 and 1 on the 2^29 scale, so a constant is
    // almost fully cancelled. The 40 calls give 3,200 samples for the start transient to die away
    // before the last one is checked.
    std::vector<int16_t> step(80, 10000), stepOut(80);
    for (int k = 0; k < 40; ++k)
        KemAudioActivityDetectorHighPass(&a, step.data(), stepOut.data());
    EXPECT_LE(std::abs(stepOut[79]), 2);

    KemAudioActivityAnalysisReset(&a);
    // The decimator turns 80 input samples into 20, so two calls fill the 40 outputs.
    std::vector<int64_t> impulse(160, 0), dec(40);
    impulse[0] = 10000;
    KemAudioActivityDetectorDecimate(&a, impulse.data(), dec.data());
    KemAudioActivityDetectorDecimate(&a, impulse.data() + 80, dec.data() + 20);
    // w(n) = x(n) + 2.2875 w(n-1) - 1.956 w(n-2) + 0.596 w(n-3); every fourth w(n) + w(n-3)
    // - 0.3115 (w(n-1) + w(n-2)).
    std::vector<double> w(160, 0.0);
    for (int n = 0; n < 160; ++n)
    {
        // Terms before the first sample count as zero, as after a reset.
        auto at = [&](int k) { return k >= 0 ? w[k] : 0.0; };
        w[n] = (double)impulse[n] -
               (1050119504.0 * at(n - 2) - 1228092211.0 * at(n - 1) - 319921377.0 * at(n - 3)) / 536870912.0;
    }
    for (int k = 0; k < 40; ++k)
    {
        // Each output uses the last four values of w, so the first is due at n = 3. With w =
        // 10000, 22875, 32766.6 and 36169 it comes to 46169 - 0.3115 x 55641.6, about 28,836,
        // where the integer code gives 28,837.
        const int n = 4 * k + 3;
        const double expected = w[n] + w[n - 3] - 334482137.0 * (w[n - 1] + w[n - 2]) / 1073741824.0;
        // Truncation errors of one unit ride through the recursion's gain.
        ASSERT_NEAR((double)dec[k], expected, 30.0) << k;
    }
    // The integer recursion's own first outputs.
    const int64_t first[6] = {28837, 20292, -10764, 3043, 4109, -4043};
    // These must match exactly. A change in rounding or in the order of shifts could stay inside
    // the tolerance of 30 above but would show here.
    for (int k = 0; k < 6; ++k)
        EXPECT_EQ(dec[k], first[k]) << k;
}

TEST(KemAudioActivityDetector, LagSearchPrefersTheLowestLagOnTies)
{
    // A period of 10: lags 10, 20 and 30 correlate equally.
    std::vector<int64_t> h(200);
    // Five samples of 100, then five of -100. Shifted by a whole period, all 100 products are 100
    // x 100, which gives the 1,000,000 expected below.
    for (size_t i = 0; i < h.size(); ++i)
        h[i] = (i % 10) < 5 ? 100 : -100;
    int64_t c = 0;
    EXPECT_EQ(KemAudioActivityDetectorLagSearch(h.data(), 60, 100, 8, 35, &c), 10);
    EXPECT_EQ(c, 100 * 100 * 100);
    // Starting at 11 leaves lag 10 out of the range, so the first of the equal maxima is now 20. A
    // later lag must be strictly better to replace an earlier one.
    EXPECT_EQ(KemAudioActivityDetectorLagSearch(h.data(), 60, 100, 11, 35, &c), 20);
    // Nothing above -32,768: the first lag stays, with -32,768.
    std::vector<int64_t> alternating(200);
    for (size_t i = 0; i < alternating.size(); ++i)
        alternating[i] = i % 2 ? 1000 : -1000;
    // The only lag allowed is odd, so each product is -1,000,000 and the sum of -100,000,000 never
    // beats the starting maximum.
    EXPECT_EQ(KemAudioActivityDetectorLagSearch(alternating.data(), 60, 100, 21, 21, &c), 21);
    EXPECT_EQ(c, -32768);
    std::vector<int64_t> zeros(200, 0);
    // Zero does beat the starting maximum, so the first lag sets the result to 0 and the later
    // ones only tie with it.
    EXPECT_EQ(KemAudioActivityDetectorLagSearch(zeros.data(), 60, 100, 5, 30, &c), 5);
    EXPECT_EQ(c, 0);
}

// Results are on a 2^16 scale: f[0] is the fixed -1.0 and f[1] onwards are the predictor
// coefficients. The reflection limit 16,775,538 is 0.9999 on a 2^24 scale, and the shift by 8
// converts between the two.
TEST(KemAudioActivityDetector, LevinsonLimitsAndKnownFilters)
{
    int64_t f[11];
    // Fully correlated: the first reflection coefficient hits the limit.
    const int64_t flat[11] = {1000000, 1000000, 1000000, 1000000, 1000000, 1000000,
                              1000000, 1000000, 1000000, 1000000, 1000000};
    KemAudioActivityDetectorLevinson(flat, 1, f);
    EXPECT_EQ(f[0], -65536);
    EXPECT_EQ(f[1], 16775538 >> 8);
    // At order 10 the error left after the limit stays positive and the filter finite.
    KemAudioActivityDetectorLevinson(flat, 10, f);
    // The bound is 20.0 on the 2^16 scale; it catches a runaway recursion without fixing exact
    // values.
    for (int j = 1; j <= 10; ++j)
        EXPECT_LE(std::abs(f[j]), 20 * 65536) << j;
    // Anti-correlated: the negative limit.
    const int64_t alternating[3] = {1000000, -1000000, 1000000};
    KemAudioActivityDetectorLevinson(alternating, 1, f);
    // The minus applies before the shift, and the shift rounds down: this is -65,530, while the
    // positive limit gives 65,529.
    EXPECT_EQ(f[1], -16775538 >> 8);
    // White: no prediction. No energy: no prediction and no division by zero.
    const int64_t white[11] = {1000000};
    // Only r(0) is set; the remaining entries are zero by initialisation.
    KemAudioActivityDetectorLevinson(white, 10, f);
    for (int j = 1; j <= 10; ++j)
        EXPECT_EQ(f[j], 0);
    const int64_t none[11] = {0};
    KemAudioActivityDetectorLevinson(none, 10, f);
    EXPECT_EQ(f[0], -65536);
    for (int j = 1; j <= 10; ++j)
        EXPECT_EQ(f[j], 0);
    // First order: r(k) = 0.5^k gives a(1) = 0.5 and nothing after.
    int64_t ar1[9];
    // Starting from 2^24 keeps every halving exact down to r(8) = 65,536, so any deviation comes
    // from the recursion itself.
    for (int k = 0; k <= 8; ++k)
        ar1[k] = (int64_t)(16777216.0 * std::pow(0.5, k));
    KemAudioActivityDetectorLevinson(ar1, 8, f);
    EXPECT_NEAR(f[1], 32768, 2);
    for (int j = 2; j <= 8; ++j)
        EXPECT_NEAR(f[j], 0, 2) << j;
    EXPECT_EQ(KemAudioActivityDetectorSquareRoot(1), 1u);
    EXPECT_EQ(KemAudioActivityDetectorSquareRoot(1000000), 1000u);
    // The argument needs more than 32 bits, so a root that narrowed its input would fail here.
    EXPECT_EQ(KemAudioActivityDetectorSquareRoot(1ull << 40), 1ull << 20);
}

// Silence or input within +-29 is not analysed: flags 0, level -96, the stream 10 ms late.
TEST(KemAudioActivityDetector, QuietInputIsNotAnalysed)
{
    for (uint32_t rate : {8000u, 16000u, 44100u})
    {
        SCOPED_TRACE(rate);
        Detector det(rate, 1);
        ASSERT_TRUE(det.ok);
        std::mt19937 rng(rate);
        std::uniform_int_distribution<int> d(-29, 29);
        const uint32_t frame = rate / 100;
        std::vector<int16_t> in(frame * 4), buffer;
        for (int16_t& s : in)
            s = (int16_t)d(rng);
        // Processing overwrites its buffer, so the original is kept to check the delay. The
        // outputs below start at values the call has to change.
        buffer = in;
        int32_t level = 5;
        uint8_t activity = 1, voiced = 1;
        EXPECT_EQ(KemAudioActivityDetectorProcess(det.d.get(), buffer.data(), (uint32_t)buffer.size(), &level, &activity,
                                                  &voiced),
                  4u);
        EXPECT_EQ(level, -96);
        EXPECT_EQ(activity, 0);
        EXPECT_EQ(voiced, 0);
        // The counter advances only for analysed subframes, so zero shows that all four were
        // passed over.
        EXPECT_EQ(det.d->a.subframeCounter, 0);
        for (uint32_t k = 0; k < 4; ++k)
            EXPECT_EQ(det.d->activityFlags[k] + det.d->voicedFlags[k] + det.d->extendedFlags[k], 0);
        // The first frame out is the delay line's initial silence. After it the input returns
        // unchanged: at 8 kHz buffer[80] is in[0].
        for (uint32_t i = 0; i < frame; ++i)
            ASSERT_EQ(buffer[i], 0);
        for (uint32_t i = frame; i < buffer.size(); ++i)
            ASSERT_EQ(buffer[i], in[i - frame]);
        // A partial frame is kept for the next call; the level is left alone.
        std::vector<int16_t> part(frame / 2, 0);
        // No subframe completes in this call, so the level must keep this marker value.
        level = 7;
        EXPECT_EQ(KemAudioActivityDetectorProcess(det.d.get(), part.data(), (uint32_t)part.size(), &level, &activity,
                                                  &voiced),
                  0u);
        EXPECT_EQ(level, 7);
    }
}

// The flag arrays hold every subframe of the longest call; longer calls are refused.
TEST(KemAudioActivityDetector, LongestCallFitsTheFlagArrays)
{
    Detector det(8000, 1);
    ASSERT_TRUE(det.ok);
    std::mt19937 rng(1);
    std::uniform_int_distribution<int> d(-8000, 8000);
    std::vector<int16_t> in(8192);
    for (int16_t& s : in)
        s = (int16_t)d(rng);
    std::vector<int16_t> head(79, 500);
    // Leaves 79 samples waiting, one short of a frame, which is the worst case for the next call:
    // 79 + 8192 = 8271 samples hold 103 frames of 80. Null result pointers are accepted.
    EXPECT_EQ(KemAudioActivityDetectorProcess(det.d.get(), head.data(), 79, nullptr, nullptr, nullptr), 0u);
    EXPECT_EQ(KemAudioActivityDetectorProcess(det.d.get(), in.data(), 8192, nullptr, nullptr, nullptr), 103u);
    EXPECT_LE(det.d->subframeCount, det.d->maxSubframes);
    std::vector<int16_t> big(8193, 100);
    // A refused call returns 0 and leaves the buffer as it was.
    EXPECT_EQ(KemAudioActivityDetectorProcess(det.d.get(), big.data(), 8193, nullptr, nullptr, nullptr), 0u);
    EXPECT_EQ(big[0], 100);

    Detector stereo(48000, 2);
    ASSERT_TRUE(stereo.ok);
    std::vector<int16_t> s(8192, 1000);
    // A stereo frame at 48 kHz is 960 samples, so 8190 give 8 frames and leave 510 waiting. The
    // next 8191 would complete more frames if accepted, so the 0 shows that an odd count is
    // refused for two channels.
    EXPECT_EQ(KemAudioActivityDetectorProcess(stereo.d.get(), s.data(), 8190, nullptr, nullptr, nullptr), 8u);
    EXPECT_EQ(KemAudioActivityDetectorProcess(stereo.d.get(), s.data(), 8191, nullptr, nullptr, nullptr), 0u);
}

// The first subframe never runs the detectors, the first two carry no flags, and nothing is
// voiced during the first six, however loud the input.
TEST(KemAudioActivityDetector, FirstSubframeRules)
{
    Detector det(8000, 1);
    ASSERT_TRUE(det.ok);
    std::vector<int16_t> tone(80 * 8);
    // A 200 Hz tone with a slowly varying amplitude, peaking at up to 15,600, far above the level
    // that counts as quiet.
    for (size_t i = 0; i < tone.size(); ++i)
        tone[i] = (int16_t)(12000 * std::sin(2 * M_PI * 200 * i / 8000.0) * (1 + 0.3 * std::sin(i * 0.01)));
    std::vector<uint8_t> f1, f2, f3;
    det.Run(tone, 80, &f1, &f2, &f3);
    ASSERT_EQ(f1.size(), 8u);
    for (int k = 0; k < 2; ++k)
        EXPECT_EQ(f1[k] + f2[k] + f3[k], 0) << k;
    // Only the voiced flag is held back this long; the other two are free from the third subframe
    // on.
    for (int k = 0; k < 6; ++k)
        EXPECT_EQ(f2[k], 0) << k;
}

TEST(KemAudioActivityDetector, ConstructPathsAndBadFormats)
{
    KemAudioActivityDetector* d = new KemAudioActivityDetector;
    // Moves the failing allocation one step further on each pass until construction no longer
    // reaches it. Every earlier pass must fail without leaving a block behind, and the same object
    // is reused straight after each failure.
    for (uint32_t rate : {8000u, 44100u})
        for (uint64_t n = 1;; ++n)
        {
            KemTestAllocator alloc;
            alloc.FailAt(n);
            if (KemAudioActivityDetectorConstruct(d, rate, 1, rate / 100, alloc.get()))
            {
                KemAudioActivityDetectorDestruct(d);
                EXPECT_EQ(alloc.LiveBlocks(), 0u);
                break;
            }
            ASSERT_EQ(alloc.LiveBlocks(), 0u) << n;
            // Ends the test if construction never succeeds, as the loop has no other upper limit.
            ASSERT_LT(n, 50u);
        }
    KemTestAllocator alloc;
    EXPECT_EQ(KemAudioActivityDetectorConstruct(d, 96000, 1, 960, alloc.get()), nullptr);
    EXPECT_EQ(KemAudioActivityDetectorConstruct(d, 16000, 0, 160, alloc.get()), nullptr);
    EXPECT_EQ(KemAudioActivityDetectorConstruct(d, 16000, 2, 161, alloc.get()), nullptr);
    // At this rate 10 ms is 220.5 samples per channel, so 441 is the rounded stereo length but not
    // a whole number of sample pairs.
    EXPECT_EQ(KemAudioActivityDetectorConstruct(d, 22050, 2, 441, alloc.get()), nullptr) << "half a frame";
    EXPECT_EQ(KemAudioActivityDetectorConstruct(d, 16000, 1, 0, alloc.get()), nullptr);
    EXPECT_EQ(KemAudioActivityDetectorConstruct(d, 16000, 1, 160, nullptr), nullptr);
    ASSERT_NE(KemAudioActivityDetectorConstruct32k(d, alloc.get()), nullptr);
    // The fixed form expects 10 ms of mono at 32 kHz.
    EXPECT_EQ(d->inputFrameLength, 320u);
    KemAudioActivityDetectorDestruct(d);
    EXPECT_EQ(alloc.LiveBlocks(), 0u);
    delete d;
}

// Every rate, mono and stereo: zeros, full-scale squares and noise; 44.1 kHz also in the
// capture device's 1,760-sample blocks. Processing allocates nothing.
TEST(KemAudioActivityDetector, SurvivesHarshInputAtEveryRate)
{
    for (uint32_t rate : {8000u, 11025u, 16000u, 22050u, 24000u, 32000u, 44100u, 48000u})
        for (uint32_t channels : {1u, 2u})
        {
            SCOPED_TRACE(testing::Message() << rate << " Hz " << channels);
            Detector det(rate, channels);
            ASSERT_TRUE(det.ok);
            // Taken after construction, so anything processing allocates would raise the count
            // checked at the end.
            const uint64_t allocations = det.alloc.Allocations();
            // At 44.1 kHz a block is just under four frames of 441, so frames straddle the calls.
            // The other rates get exactly 40 ms.
            const size_t block = rate == 44100 ? 1760 * channels : rate / 25 * channels;
            std::mt19937 rng(rate + channels);
            std::uniform_int_distribution<int> d(-32768, 32767);
            std::vector<int16_t> stream(block * 12);
            for (size_t i = 0; i < stream.size(); ++i)
            {
                // Splits the stream into thirds: silence, a square wave that flips every 29
                // samples, then noise over the full range.
                const size_t part = i * 3 / stream.size();
                stream[i] = part == 0 ? 0 : part == 1 ? ((i / 29) % 2 ? 32767 : -32768) : (int16_t)d(rng);
            }
            det.Run(stream, block);
            // The silent third is not analysed, so 16 of the 48 subframes do not count. At 44.1
            // kHz 47 frames complete and 15 of them are fully silent, which leaves 32 again.
            EXPECT_EQ(det.d->a.subframeCounter, 32) << "two thirds of 48 subframes";
            EXPECT_EQ(det.alloc.Allocations(), allocations);
        }
}

// Holds 0 or 1 for each 10 ms frame, so entries can be added up directly. A frame may belong to
// neither class, such as a quiet one inside an utterance or one in the first 100 ms of a pause.
struct Truth
{
    std::vector<int> inWord;  // frames inside words
    std::vector<int> inPause; // frames more than 100 ms past a pause's start
};

// 10-ms frames: inside words where the clean speech is within 20 dB of its utterance's
// loudest frame; pauses from 100 ms after an utterance's end to the next one's start.
Truth Label(const KemTestSpeech& s)
{
    Truth t;
    const size_t frame = s.rate / 100, frames = s.samples.size() / frame;
    t.inWord.assign(frames, 0);
    t.inPause.assign(frames, 0);
    for (size_t u = 0; u < s.utterances.size(); ++u)
    {
        // Converts sample positions to frame numbers; e is the first frame past the utterance.
        const size_t b = s.utterances[u].first / frame, e = s.utterances[u].second / frame;
        double peak = 0;
        for (size_t f = b; f < e; ++f)
            peak = std::max(peak, KemTestRms(&s.samples[f * frame], frame));
        // A tenth of the peak amplitude is 20 dB. The comparison is strict, so an utterance of
        // pure zeros marks nothing.
        for (size_t f = b; f < e; ++f)
            t.inWord[f] = KemTestRms(&s.samples[f * frame], frame) > peak * 0.1;
        const size_t next = u + 1 < s.utterances.size() ? s.utterances[u + 1].first / frame : frames;
        // With an utterance ending at frame 200 and the next starting at 250, frames 210 to 249
        // are marked. A gap of ten frames or fewer marks none, and the last pause runs to the end
        // of the stream.
        for (size_t f = e + 10; f < next; ++f)
            t.inPause[f] = 1;
    }
    return t;
}

// Spoken sentences in two voices with pauses and pink noise 30 dB below the speech, at 16 kHz
// in 40-ms blocks and (long form) at 44.1 kHz in the capture device's 1,760-sample blocks.
TEST(KemAudioActivityDetector, SpeechWithPausesAndNoise)
{
    if (!KemTestHaveSpeechTools())
        GTEST_SKIP() << "sox or espeak-ng is not installed";
    for (uint32_t rate : KemTestSpeechRates())
    {
        SCOPED_TRACE(rate);
        // The division has to come first: 44100 / 1000 is 44, and 44 x 40 gives the 1,760 samples
        // of the capture device. At 16 kHz the result is 640.
        const uint32_t frame = rate / 100, block = rate / 1000 * 40;
        KemTestSpeech speech = KemTestMakeSpeech(rate, -20.0);
        ASSERT_GT(speech.samples.size(), (size_t)rate * 5);
        const std::vector<int16_t> noise = KemTestPinkNoise(rate, speech.samples.size(), -50.0);
        ASSERT_EQ(noise.size(), speech.samples.size());
        std::vector<int16_t> mixed(speech.samples.size());
        // The sum is formed as int and clamped before it is narrowed, so a loud peak saturates
        // instead of wrapping round.
        for (size_t i = 0; i < mixed.size(); ++i)
            mixed[i] = (int16_t)std::max(-32768, std::min(32767, speech.samples[i] + noise[i]));
        // The labels come from the clean speech, since the added noise would blur the quiet
        // frames.
        const Truth truth = Label(speech);

        Detector det(rate, 1);
        ASSERT_TRUE(det.ok);
        // The detector gets a copy because it overwrites its input, and the reference below still
        // needs the untouched mix.
        std::vector<int16_t> stream = mixed;
        stream.resize(stream.size() / block * block);
        std::vector<uint8_t> f1;
        det.Run(stream, block, &f1);

        // The reference: libwebrtc-audio-processing's voice detection on the same 10-ms
        // frames (it takes 8, 16, 32 and 48 kHz: 44.1 kHz goes in as 48 kHz frames of 441).
        std::unique_ptr<webrtc::AudioProcessing> apm(webrtc::AudioProcessing::Create());
        ASSERT_EQ(apm->voice_detection()->Enable(true), 0);
        std::vector<uint8_t> reference;
        for (size_t at = 0; at + frame <= stream.size(); at += frame)
        {
            webrtc::AudioFrame af;
            af.sample_rate_hz_ = rate == 44100 ? 48000 : rate;
            af.num_channels_ = 1;
            // At 44.1 kHz the 441 real samples are followed by 39 zeros from the memset, which
            // fills the 480 that a 48 kHz frame requires.
            af.samples_per_channel_ = rate == 44100 ? 480 : frame;
            memset(af.data_, 0, sizeof(af.data_));
            memcpy(af.data_, &mixed[at], frame * sizeof(int16_t));
            ASSERT_EQ(apm->ProcessStream(&af), 0);
            reference.push_back(apm->voice_detection()->stream_has_voice());
        }

        size_t words = 0, wordsSet = 0, pauses = 0, pausesClear = 0, agree = 0;
        const size_t frames = std::min(f1.size(), reference.size());
        for (size_t f = 0; f < frames; ++f)
        {
            // Flag f is taken to describe input frame f, although the audio itself leaves the
            // detector one frame later.
            words += truth.inWord[f];
            wordsSet += truth.inWord[f] && f1[f];
            pauses += truth.inPause[f];
            pausesClear += truth.inPause[f] && !f1[f];
            // Counts over all frames, labelled or not. Equality needs the flag to be exactly 0 or
            // 1; another nonzero value would pass the word count but not this one.
            agree += f1[f] == reference[f];
        }
        // If no word or pause frames were found, the rate is 0 / 0, and the resulting NaN fails
        // the checks below instead of passing unnoticed.
        const double wordRate = (double)wordsSet / words, pauseRate = (double)pausesClear / pauses,
                     agreement = (double)agree / frames;
        printf("activity at %u Hz: %.1f %% of %zu word frames set, %.1f %% of %zu pause frames clear, %.1f %% "
               "agreement with the reference over %zu frames\n",
               rate, 100 * wordRate, words, 100 * pauseRate, pauses, 100 * agreement, frames);
        EXPECT_GE(wordRate, 0.90);
        EXPECT_GE(pauseRate, 0.95);
        EXPECT_GE(agreement, 0.85);
    }
}
} // namespace
