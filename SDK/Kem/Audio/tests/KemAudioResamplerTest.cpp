/*
 * Drives the audio resampler through its C interface and checks its output together with its
 * internal fields: filter sizes, ring contents, statistics and allocation counts. An object built
 * without priming takes its rates and channel count from the first accepted process call, so the
 * tests convert something before reading derived fields. Sample history carries over from call to
 * call, which makes block sizes and call order part of what is tested. The last tests turn to the
 * stored sinc tables, the energy and decibel kernels, and the sinc table shared with the video
 * scaler.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "Audio/KemAudioKernels.h"
#include "Audio/KemAudioResampler.h"
#include "Audio/KemAudioTables.h"
#include "Os/testing/KemTestAllocator.h"
#include "Video/KemVideoScaler.h"

namespace
{
// The destructor body runs before the members are destroyed, so the allocator is still alive when
// the resampler gives its memory back. A quality of -1 selects the current default.
struct Resampler
{
    KemTestAllocator alloc;
    KemAudioResampler r;
    explicit Resampler(int32_t quality = -1) { EXPECT_NE(KemAudioResamplerConstructWithQuality(&r, quality, alloc.get()), nullptr); }
    ~Resampler() { KemAudioResamplerDestruct(&r); }
    std::vector<int16_t> Run(const std::vector<int16_t>& in, uint32_t from, uint32_t to, int32_t ch)
    {
        const uint32_t frames = (uint32_t)in.size() / ch;
        // The product is taken in 64 bits because frames times rate can pass 32 bits: 100000
        // frames at 48000 already do. For 441 mono frames from 44100 to 48000 this gives 480 + 2 +
        // 16 = 498 samples of room.
        std::vector<int16_t> out(((uint64_t)frames * to / from + 2) * ch + 16);
        uint32_t bytes = 0;
        EXPECT_TRUE(KemAudioResamplerProcess(&r, in.data(), from, out.data(), to, &bytes, frames, 2, ch));
        // The byte count covers all channels, so halving it gives 16-bit samples, not frames.
        out.resize(bytes / 2);
        return out;
    }
};

TEST(KemAudioResampler, TapsCacheRowsAndOutputCounts)
{
    struct Case
    {
        uint32_t from, to;
        // The expected phases are the smallest power of two not below the output rate in lowest
        // terms: 44100 to 48000 is 147/160 and gives 256, 16000 to 48000 is 1/3 and gives 4.
        int32_t taps, phases, paddedTaps;
        uint32_t frames; // per call, in steady state
        uint32_t outputs;
    } cases[] = {
        {48000, 16000, 113, 1, 128, 480, 160},
        {16000, 48000, 38, 4, 64, 160, 480},
        {44100, 48000, 38, 256, 64, 441, 480},
        {96000, 48000, 75, 1, 128, 960, 480}, // as 32000 to 16000
    };
    for (const Case& c : cases)
    {
        Resampler s;
        // Fills the history first, so the start-up delay does not lower the counts taken below.
        std::vector<int16_t> warm(4800, 0);
        s.Run(warm, c.from, c.to, 1);
        EXPECT_EQ(s.r.taps, c.taps) << c.from << "->" << c.to;
        EXPECT_EQ(s.r.phases, c.phases) << c.from << "->" << c.to;
        EXPECT_EQ(s.r.paddedTaps, c.paddedTaps) << c.from << "->" << c.to;
        size_t total = 0;
        for (int call = 0; call < 20; ++call)
            total += s.Run(std::vector<int16_t>(c.frames, 100), c.from, c.to, 1).size();
        EXPECT_NEAR((double)total, 20.0 * c.outputs, 1) << c.from << "->" << c.to;
        // A rational ratio computes each cache row once.
        EXPECT_LE(s.r.stats[KemAudioResamplerStatComputations], c.phases) << c.from << "->" << c.to;
    }
}

// The ratio is kept but not brought to lowest terms: 65536 and 8000 share a factor of 64 yet are
// only halved, and 48000 to 16000 stays as it is.
TEST(KemAudioResampler, RateReduction)
{
    struct Case
    {
        uint32_t in, out, wantIn, wantOut;
    } cases[] = {{96000, 48000, 32000, 16000}, {48000, 16000, 48000, 16000}, {192000, 44100, 48000, 11025},
                 {65536, 8000, 32768, 4000}};
    for (const Case& c : cases)
    {
        uint32_t in = c.in, out = c.out;
        KemAudioResamplerReduceRates(&in, &out);
        EXPECT_EQ(in, c.wantIn) << c.in;
        EXPECT_EQ(out, c.wantOut) << c.in;
    }
}

TEST(KemAudioResampler, EqualRatesAreAPureDelay)
{
    for (int32_t ch : {1, 2})
    {
        Resampler s;
        std::vector<int16_t> in(1000 * ch);
        // The cast keeps the low 16 bits. As 7919 is odd, no value repeats within 65536 samples,
        // so output shifted by even one sample would not match.
        for (size_t i = 0; i < in.size(); ++i)
            in[i] = (int16_t)(i * 7919 - 30000);
        // Split over calls of varying size, including one longer than the ring.
        std::vector<int16_t> out;
        size_t at = 0;
        for (uint32_t frames : {5u, 100u, 1u, 700u, 194u})
        {
            std::vector<int16_t> part(in.begin() + at * ch, in.begin() + (at + frames) * ch);
            auto o = s.Run(part, 16000, 16000, ch);
            out.insert(out.end(), o.begin(), o.end());
            at += frames;
        }
        const int32_t delay = s.r.half; // frames consumed before the first output
        // This must stop the test on a mismatch, because the comparison below walks the input for
        // as many samples as the output has. The missing frames are the newest ones, still held in
        // the ring.
        ASSERT_EQ(out.size(), in.size() - (size_t)delay * ch);
        // Output j is input j: the stream comes back unchanged, taps - half frames behind.
        EXPECT_TRUE(std::equal(out.begin(), out.end(), in.begin())) << ch;
    }
}

TEST(KemAudioResampler, ContainersOf32BitsGive480FramesPerCall)
{
    KemTestAllocator alloc;
    KemAudioResampler r;
    ASSERT_NE(KemAudioResamplerConstructPrimed(&r, 16000, 48000, 4, 1, alloc.get()), nullptr);
    std::vector<int32_t> in(160), out(600);
    for (int call = 0; call < 50; ++call)
    {
        // The shift is done on an unsigned value, so negative samples keep their bit pattern: -1
        // becomes 0xFFFF0000.
        for (int i = 0; i < 160; ++i)
            in[i] = (int32_t)((uint32_t)(uint16_t)(int16_t)(8000 * std::sin((call * 160 + i) * 0.05)) << 16);
        uint32_t bytes = 0;
        ASSERT_TRUE(KemAudioResamplerProcess(&r, in.data(), 16000, out.data(), 48000, &bytes, 160, 4, 1));
        // Holds from call 0 on: the primed construction leaves no short first block, unlike the
        // unprimed delay in the equal-rates test.
        EXPECT_EQ(bytes, 480u * 4) << call;
        for (int i = 0; i < 480; ++i)
            ASSERT_EQ(out[i] & 0xFFFF, 0) << "audio is in the upper half";
    }
    KemAudioResamplerDestruct(&r);
    EXPECT_EQ(alloc.LiveBlocks(), 0u);
}

TEST(KemAudioResampler, RefusedCalls)
{
    Resampler s;
    std::vector<int16_t> in(320, 0), out(2000);
    // A value other than zero, to show that a refused call writes the count.
    uint32_t bytes = 99;
    // Nine channels fail the set-up; the next call may still set up.
    EXPECT_FALSE(KemAudioResamplerProcess(&s.r, in.data(), 16000, out.data(), 48000, &bytes, 10, 2, 9));
    EXPECT_EQ(bytes, 0u);
    EXPECT_FALSE(s.r.initialised);
    ASSERT_TRUE(KemAudioResamplerProcess(&s.r, in.data(), 16000, out.data(), 48000, &bytes, 160, 2, 2));
    for (uint32_t width : {1u, 3u, 6u, 8u})
        EXPECT_FALSE(KemAudioResamplerProcess(&s.r, in.data(), 16000, out.data(), 48000, &bytes, 10, width, 2)) << width;
    // The accepted call fixed two channels, so a mono call on the same object is refused.
    EXPECT_FALSE(KemAudioResamplerProcess(&s.r, in.data(), 16000, out.data(), 48000, &bytes, 10, 2, 1));
    EXPECT_FALSE(KemAudioResamplerProcess(&s.r, in.data(), 0, out.data(), 48000, &bytes, 10, 2, 2));
    // A down-sampling by 48 needs more than 1024 taps.
    Resampler steep;
    // Taps grow by about 37.5 per step of reduction (75 for 2, 113 for 3), so 48 would need about
    // 1800. With zero frames passed, the refusal comes from the set-up and not from the data.
    EXPECT_FALSE(KemAudioResamplerProcess(&steep.r, in.data(), 48000, out.data(), 1000, &bytes, 0, 2, 1));
    EXPECT_FALSE(steep.r.initialised);
}

TEST(KemAudioResampler, RateChangeKeepsHistoryAndCopiesConvertAlike)
{
    Resampler a;
    std::vector<int16_t> tone(4800);
    for (size_t i = 0; i < tone.size(); ++i)
        tone[i] = (int16_t)(10000 * std::sin(i * 0.07));
    a.Run(tone, 48000, 16000, 1);
    a.Run(tone, 48000, 32000, 1); // the ring shrinks/grows, keeping the newest frames
    KemAudioResampler b;
    // The copy has to be taken before the next run, which moves the source's history and position
    // on.
    ASSERT_NE(KemAudioResamplerConstructCopy(&b, &a.r), nullptr);
    auto outA = a.Run(tone, 48000, 44100, 1);
    std::vector<int16_t> outB(outA.size() + 16);
    uint32_t bytes = 0;
    ASSERT_TRUE(KemAudioResamplerProcess(&b, tone.data(), 48000, outB.data(), 44100, &bytes, 4800, 2, 1));
    outB.resize(bytes / 2);
    EXPECT_EQ(outA, outB);
    KemAudioResamplerDestruct(&b);
}

// The filter reads the n frames from the oldest one as one stretch of the ring's second copy:
// every way the ring changes (set-up, input, growing, shrinking, equal rates, copying) must
// leave both copies equal, or the output is computed from stale samples.
TEST(KemAudioResampler, RingCopiesStayEqual)
{
    auto mirrored = [](const KemAudioResampler& r) {
        // One copy is taps times channels samples long, and the second starts right behind it. The
        // n > 0 test keeps a ring that was never set up from passing as equal.
        const int32_t n = r.taps * r.channels;
        return n > 0 && std::memcmp(r.ring, r.ring + n, sizeof(int16_t) * (size_t)n) == 0;
    };
    // The first three steps take the ring from 38 taps to 113 and back to 38, so it both grows and
    // shrinks.
    const uint32_t steps[][2] = {{16000, 48000}, {48000, 16000}, {44100, 48000}, {48000, 48000}, {8000, 48000}};
    for (int32_t ch : {1, 2, 8})
    {
        Resampler a;
        // Blocks shorter than the ring, so each change is seen before new input covers it.
        std::vector<int16_t> tone(12 * ch);
        for (size_t i = 0; i < tone.size(); ++i)
            tone[i] = (int16_t)(9000 * std::sin(i * 0.05) + i + 1);
        for (const auto& step : steps)
        {
            a.Run(tone, step[0], step[1], ch);
            EXPECT_TRUE(mirrored(a.r)) << ch << " channels, " << step[0] << "->" << step[1];
        }
        KemAudioResampler b;
        ASSERT_NE(KemAudioResamplerConstructCopy(&b, &a.r), nullptr);
        EXPECT_TRUE(mirrored(b)) << ch << " channels, copy";
        KemAudioResamplerDestruct(&b);
    }
}

TEST(KemAudioResampler, ConstructionFailuresLeaveNothing)
{
    EXPECT_EQ(KemAudioResamplerConstruct(nullptr, nullptr), nullptr);
    KemAudioResampler r;
    EXPECT_EQ(KemAudioResamplerConstruct(&r, nullptr), nullptr);
    // Fails the n-th allocation, with a fresh allocator each round so that counting restarts,
    // until construction gets through.
    for (uint64_t n = 1;; ++n)
    {
        KemTestAllocator alloc;
        alloc.FailAt(n);
        KemAudioResampler* p = KemAudioResamplerConstructPrimed(&r, 44100, 48000, 2, 2, alloc.get());
        if (p)
        {
            const uint64_t before = alloc.Allocations();
            std::vector<int16_t> in(882, 5), out(2000);
            uint32_t bytes = 0;
            for (int i = 0; i < 10; ++i)
                ASSERT_TRUE(KemAudioResamplerProcess(&r, in.data(), 44100, out.data(), 48000, &bytes, 441, 2, 2));
            EXPECT_EQ(alloc.Allocations(), before) << "no allocation while converting";
            KemAudioResamplerDestruct(&r);
        }
        // Checked on both paths: after a failed construction with no destruct call, and after a
        // normal destruct.
        EXPECT_EQ(alloc.LiveBlocks(), 0u) << n;
        EXPECT_EQ(alloc.BadFrees(), 0u);
        if (p)
            break;
        // Bounds the loop, which would otherwise run forever if construction kept failing.
        ASSERT_LT(n, 10u);
    }
}

TEST(KemAudioResampler, DefaultQuality)
{
    EXPECT_EQ(KemAudioResamplerGetDefaultQuality(), 15);
    // The setter returns the value in force afterwards, so the refused 16 and -2 both report the
    // unchanged 15.
    EXPECT_EQ(KemAudioResamplerSetDefaultQuality(16), 15);
    EXPECT_EQ(KemAudioResamplerSetDefaultQuality(-2), 15);
    EXPECT_EQ(KemAudioResamplerSetDefaultQuality(3), 3);
    Resampler s;
    s.Run(std::vector<int16_t>(160), 16000, 48000, 1);
    EXPECT_EQ(s.r.zeroCrossings, 4);
    // The default is shared by the whole process. Other tests expect the tap counts of quality 15,
    // so it must be put back.
    EXPECT_EQ(KemAudioResamplerSetDefaultQuality(15), 15);
    EXPECT_EQ(KemAudioResamplerGetQuality(nullptr), -1);
    Resampler high(40);
    EXPECT_EQ(KemAudioResamplerGetQuality(&high.r), 15);
}

TEST(KemAudioResampler, StoredSincTablesFollowTheirRule)
{
    for (int q = 0; q < 16; ++q)
    {
        const int len = 512 * (q + 1);
        const int16_t* t = kKemAudioSincTables[q];
        EXPECT_EQ(t[0], 32767);
        if (q > 0)
        {
            EXPECT_EQ(t[512], 0);
        }
        // Starts at 1 because the sinc formula would divide zero by zero at the centre.
        for (int j = 1; j < len; j += 13)
        {
            const double x = j / 512.0, a = M_PI * j / len;
            // A Blackman-Harris window centred on j = 0, hence the plus signs: the coefficients
            // add up to 1 at the centre and fall to 0.00006 at the table's end.
            const double w = 0.35875 + 0.48829 * cos(a) + 0.14128 * cos(2 * a) + 0.01168 * cos(3 * a);
            EXPECT_NEAR(t[j], 32767 * sin(M_PI * x) / (M_PI * x) * w, 2) << q << " " << j;
        }
    }
}

TEST(KemAudioLevel, Energy)
{
    std::vector<int16_t> silence(160, 0), ones(160, 1), square(160);
    for (int i = 0; i < 160; ++i)
        square[i] = i & 1 ? 32767 : -32767;
    // The energy is the mean square, and the count covers all channels: one sample for two
    // channels is no whole frame and gives 0, as do zero channels.
    struct Case
    {
        const std::vector<int16_t>* samples;
        uint32_t count, channels;
        int32_t energy, db;
    } cases[] = {
        {&silence, 160, 1, 0, -96}, {&ones, 160, 1, 1, -95},   {&square, 160, 1, 1073676289, -6},
        {&square, 160, 2, 1073676289, -6}, {&ones, 1, 2, 0, -96}, {&ones, 160, 0, 0, -96},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(KemAudioCalculateEnergy(c.samples->data(), c.count, c.channels, false), c.energy);
        EXPECT_EQ(KemAudioCalculateEnergy(c.samples->data(), c.count, c.channels, true), c.db);
    }
    // The loudest channel counts.
    std::vector<int16_t> stereo(200);
    for (int i = 0; i < 100; ++i)
    {
        stereo[2 * i] = 10;
        stereo[2 * i + 1] = 1000;
    }
    // The result is 1000 squared, not the mean over both channels, which would be 500050.
    EXPECT_EQ(KemAudioCalculateEnergy(stereo.data(), 200, 2, false), 1000000);
    EXPECT_EQ(KemAudioEnergyToDecibels(1000000), -36);
    // Every step of the scale: the largest k <= 91 whose power does not exceed the energy.
    for (int k = 0; k <= 91; ++k)
    {
        const int32_t e = (int32_t)std::lround(std::pow(10.0, k / 10.0));
        int want = k;
        // Rounding makes low steps coincide: 10^0 and 10^0.1 both round to 1, so energy 1 belongs
        // to step 1 and reads -95.
        while (want < 91 && std::lround(std::pow(10.0, (want + 1) / 10.0)) <= e)
            ++want;
        EXPECT_EQ(KemAudioEnergyToDecibels(e), want - 96) << k;
    }
    // The scale stops at step 91, so the largest energy gives -5 although it exceeds 10^9.3.
    EXPECT_EQ(KemAudioEnergyToDecibels(2147483647), -5);
}

TEST(KemAudioLevel, SincTableIsTheScalersOne)
{
    EXPECT_TRUE(KemSincTableInitialize());
    // A repeated call must also report success.
    EXPECT_TRUE(KemSincTableInitialize());
    EXPECT_EQ(KemVideoScalerKernelAt(0), 27197);
}
} // namespace
