#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "Audio/KemAudioBuffer.h"
#include "Os/KemLog.h"
#include "Os/KemLogListener.h"
#include "Os/testing/KemTestAllocator.h"
#include "Os/testing/KemTestFiles.h"
#include "Os/testing/KemVirtualClock.h"

namespace
{
constexpr KemTime kMs = KEM_TIME_NS_PER_MS;

struct Fixture
{
    KemTestAllocator alloc;
    KemVirtualClock clock;
    KemAudioBuffer b;
    Fixture(uint32_t rate = 16000, uint32_t ch = 1)
    {
        EXPECT_NE(KemAudioBufferConstruct(&b, rate, 16, ch, alloc.get()), nullptr);
        KemAudioBufferSetClock(&b, clock.clock());
    }
    ~Fixture()
    {
        KemAudioBufferDestruct(&b);
        EXPECT_EQ(alloc.LiveBlocks(), 0u);
    }
    // A 20-ms frame of the given value stamped at media time t.
    bool Frame(KemTime mediaTime, int16_t value, uint32_t rate = 16000, uint32_t ch = 1)
    {
        std::vector<int16_t> s(rate / 50 * ch, value);
        KemAudioPcmBuffer pcm;
        KemAudioPcmBufferConstruct(&pcm, 16, rate, ch, alloc.get());
        KemAudioPcmBufferAllocate(&pcm, (uint32_t)s.size(), s.data());
        KemMediaFrame f;
        KemMediaFrameConstructPcm(&f, &pcm, mediaTime, 0, alloc.get());
        const bool ok = KemAudioBufferAddFrame(&b, &f);
        KemMediaFrameDestruct(&f);
        KemAudioPcmBufferDestruct(&pcm);
        return ok;
    }
    uint32_t LevelMs() { return KemAudioBufferGetSizeInMilliseconds(&b); }
};

TEST(KemAudioBuffer, ChargesTo70MsAndAgainWhenEmptied)
{
    Fixture f;
    std::vector<int16_t> out(160);
    KemTime t = 0;
    for (int i = 0; i < 3; ++i, t += 20 * kMs)
    {
        f.clock.Advance(20 * kMs);
        f.Frame(t, 1000);
        EXPECT_FALSE(KemAudioBufferGetSamples(&f.b, out.data(), 160)) << "charging at " << f.LevelMs();
    }
    EXPECT_GT(KemAudioBufferGetStats(&f.b)->under, 0);
    f.clock.Advance(20 * kMs);
    f.Frame(t, 1000);
    ASSERT_GE(f.LevelMs(), 70u);
    // Delivers until empty; the read that empties it sets the charge state.
    int reads = 0;
    while (KemAudioBufferGetSamples(&f.b, out.data(), 160))
        ++reads;
    EXPECT_EQ(f.LevelMs(), 0u);
    EXPECT_GE(reads, 7);
    t += 20 * kMs;
    f.clock.Advance(20 * kMs);
    f.Frame(t, 1000);
    EXPECT_FALSE(KemAudioBufferGetSamples(&f.b, out.data(), 160)) << "charging again";
}

// Skew by fill level for frames at the noise floor: the buffer is filled through the
// capture path (no skew), then a silent frame is added and its growth measured.
TEST(KemAudioBuffer, SkewByFillLevel)
{
    struct Case
    {
        uint32_t fillMs;
        int growthMs; // stored after the frame minus before
    } cases[] = {{0, 22}, {30, 22}, {40, 22}, {45, 24}, {60, 20}, {80, 18}, {95, 16}, {100, 0}, {150, 0}};
    for (const Case& c : cases)
    {
        Fixture f;
        std::vector<int16_t> fill(16 * c.fillMs, 0);
        if (c.fillMs)
        {
            ASSERT_TRUE(KemAudioBufferAddSamples(&f.b, fill.data(), (uint32_t)fill.size(), 16000, 1, 0, 0, false));
        }
        const uint32_t before = KemAudioBufferGetSize(&f.b);
        f.Frame(0, 0);
        const int growth = ((int)KemAudioBufferGetSize(&f.b) - (int)before) / 32;
        EXPECT_EQ(growth, c.growthMs) << "filled to " << c.fillMs << " ms";
        if (c.fillMs >= 100)
        {
            EXPECT_EQ(KemAudioBufferGetStats(&f.b)->over, 20 * kMs);
        }
    }
}

TEST(KemAudioBuffer, LongSpeechIsDroppedOnlyFromThe251stFrame)
{
    Fixture f;
    // Above every maximum threshold the jitter can set here (140 ms for no jitter).
    std::vector<int16_t> fill(16 * 200, 0);
    ASSERT_TRUE(KemAudioBufferAddSamples(&f.b, fill.data(), (uint32_t)fill.size(), 16000, 1, 0, 0, false));
    // The floor is learnt from one silent frame; then loud frames are speech.
    f.Frame(0, 0);
    std::vector<int16_t> out(320);
    KemTime t = 20 * kMs;
    for (int i = 1; i <= 251; ++i, t += 20 * kMs)
    {
        f.clock.Advance(20 * kMs);
        const KemTime overBefore = KemAudioBufferGetStats(&f.b)->over;
        f.Frame(t, 8000);
        const bool dropped = KemAudioBufferGetStats(&f.b)->over > overBefore;
        EXPECT_EQ(dropped, i == 251) << "speech frame " << i;
        KemAudioBufferGetSamples(&f.b, out.data(), 320); // keep the level steady
    }
}

TEST(KemAudioBuffer, JitterMovesTheThresholdsOnlyWhenItChanges)
{
    Fixture f;
    EXPECT_EQ(KemAudioBufferGetTargetSizeInMilliseconds(&f.b), 65u) << "50 .. 80 ms";
    KemTime t = 0;
    f.Frame(t, 0); // first frame: a jitter sample of 0, no thresholds yet
    EXPECT_EQ(f.b.targetDelay, 0);
    // The tracker's mean starts at 0, so the first three deviations of a window count as
    // outliers and leave the maximum alone; from the fourth on their mean moves it.
    struct Step
    {
        KemTime arrivalGap; // media spacing is 20 ms
        int repeat;
        KemTime wantTarget; // 0: only the bounds are checked
    } steps[] = {
        {20 * kMs, 1, 20 * kMs},   // no jitter: the minimum 20 ms
        {50 * kMs, 3, 20 * kMs},   // 30 ms late, three outliers
        {50 * kMs, 1, 30 * kMs},   // the fourth moves the maximum
        {20 * kMs, 2, 30 * kMs},   // unchanged maximum: thresholds stay
        {1020 * kMs, 1, 30 * kMs}, // a deviation of exactly one second is ignored
        {920 * kMs, 60, 400 * kMs}, // clamped to the maximum
    };
    for (const Step& s : steps)
        for (int r = 0; r < s.repeat; ++r)
        {
            t += 20 * kMs;
            f.clock.Advance(s.arrivalGap);
            const KemTime lowBefore = f.b.stats.low;
            const KemTime targetBefore = f.b.targetDelay;
            f.Frame(t, 0);
            if (r + 1 == s.repeat && s.wantTarget)
            {
                EXPECT_EQ(f.b.targetDelay, s.wantTarget) << s.arrivalGap / kMs;
            }
            if (f.b.targetDelay == targetBefore)
            {
                EXPECT_EQ(f.b.stats.low, lowBefore);
            }
            if (f.b.targetDelay == targetBefore)
            {
                EXPECT_EQ(f.b.stats.low, lowBefore) << "thresholds move only with the target";
            }
            EXPECT_GE(f.b.targetDelay, 20 * kMs);
            EXPECT_LE(f.b.targetDelay, 400 * kMs);
            EXPECT_LE(f.b.stats.high - f.b.stats.low, 3 * 100 * kMs) << "V at most a quarter of 400 ms";
            EXPECT_EQ(f.b.lowest, (uint32_t)(32 * f.b.stats.lowest / kMs));
        }
}

TEST(KemAudioBuffer, OrderChannelsPaddingAndTheRingLimit)
{
    {
        Fixture f;
        f.Frame(100 * kMs, 5);
        const uint32_t size = KemAudioBufferGetSize(&f.b);
        f.Frame(60 * kMs, 5); // out of order: dropped, but the sample number goes back
        EXPECT_EQ(KemAudioBufferGetSize(&f.b), size);
        EXPECT_EQ(f.b.lastSampleNumber, 960u);
    }
    {
        // Mono into stereo is duplicated; stereo into mono keeps the left channel.
        Fixture stereo(16000, 2);
        KemAudioBufferSetAdaptive(&stereo.b, false);
        std::vector<int16_t> mono{1, 2, 3, 4};
        ASSERT_TRUE(KemAudioBufferAddSamples(&stereo.b, mono.data(), 4, 16000, 1, 0, 0, false));
        std::vector<int16_t> out(8, 9);
        ASSERT_TRUE(KemAudioBufferGetSamples(&stereo.b, out.data(), 8));
        EXPECT_EQ(out, (std::vector<int16_t>{1, 1, 2, 2, 3, 3, 4, 4}));
        Fixture monoBuf(16000, 1);
        KemAudioBufferSetAdaptive(&monoBuf.b, false);
        std::vector<int16_t> lr{10, -10, 20, -20};
        ASSERT_TRUE(KemAudioBufferAddSamples(&monoBuf.b, lr.data(), 4, 16000, 2, 0, 0, false));
        std::vector<int16_t> one(2);
        ASSERT_TRUE(KemAudioBufferGetSamples(&monoBuf.b, one.data(), 2));
        EXPECT_EQ(one, (std::vector<int16_t>{10, 20}));
    }
    {
        // A read of more than is stored (outside charging) pads with silence.
        Fixture f;
        std::vector<int16_t> s(16 * 80, 7);
        ASSERT_TRUE(KemAudioBufferAddSamples(&f.b, s.data(), (uint32_t)s.size(), 16000, 1, 0, 0, false));
        std::vector<int16_t> out(16 * 100, 1);
        ASSERT_TRUE(KemAudioBufferGetSamples(&f.b, out.data(), (uint32_t)out.size()));
        EXPECT_EQ(out[16 * 80 - 1], 7);
        EXPECT_EQ(out[16 * 80], 0);
    }
    {
        // The ring holds two seconds; the writer never reaches the reader, and a full ring
        // drops the write, reports success and counts the dropped time as over.
        Fixture f;
        KemAudioBufferSetAdaptive(&f.b, false);
        std::vector<int16_t> s(16 * 500, 3);
        for (int i = 0; i < 3; ++i)
            ASSERT_TRUE(KemAudioBufferAddSamples(&f.b, s.data(), (uint32_t)s.size(), 16000, 1, 0, 0, false));
        std::vector<int16_t> out(16 * 700);
        ASSERT_TRUE(KemAudioBufferGetSamples(&f.b, out.data(), (uint32_t)out.size())); // reader at 700 ms
        ASSERT_TRUE(KemAudioBufferAddSamples(&f.b, s.data(), (uint32_t)s.size(), 16000, 1, 0, 0, false)); // to 2000
        EXPECT_EQ(KemAudioBufferGetSizeInMilliseconds(&f.b), 1300u);
        // Wrapping needs more room than the 700 ms before the reader: 500 fit, 700 do not.
        ASSERT_TRUE(KemAudioBufferAddSamples(&f.b, s.data(), (uint32_t)s.size(), 16000, 1, 0, 0, false));
        EXPECT_EQ(KemAudioBufferGetSizeInMilliseconds(&f.b), 1800u);
        std::vector<int16_t> fill(16 * 200, 4);
        EXPECT_TRUE(KemAudioBufferAddSamples(&f.b, fill.data(), (uint32_t)fill.size(), 16000, 1, 0, 0, false));
        EXPECT_EQ(KemAudioBufferGetSizeInMilliseconds(&f.b), 1800u) << "would reach the reader";
        EXPECT_EQ(KemAudioBufferGetStats(&f.b)->over, 200 * kMs);
        // Everything comes back in order across the wrap.
        std::vector<int16_t> all(16 * 1800);
        ASSERT_TRUE(KemAudioBufferGetSamples(&f.b, all.data(), (uint32_t)all.size()));
        for (int16_t v : all)
            ASSERT_EQ(v, 3);
    }
}

TEST(KemAudioBuffer, GapsCountSamplingInstantsAndStatsStayInNanoseconds)
{
    Fixture f(16000, 2);
    KemAudioBufferSetAdaptive(&f.b, false);
    // Consecutive stereo packets, numbered by sampling instant: no gap, so no fade-in blend.
    std::vector<int16_t> s(320 * 2, 1000);
    ASSERT_TRUE(KemAudioBufferAddSamples(&f.b, s.data(), 640, 16000, 2, 0, 0, false));
    ASSERT_TRUE(KemAudioBufferAddSamples(&f.b, s.data(), 640, 16000, 2, 320, 0, false));
    std::vector<int16_t> out(1280);
    ASSERT_TRUE(KemAudioBufferGetSamples(&f.b, out.data(), 1280));
    for (int16_t v : out)
        ASSERT_EQ(v, 1000);
    f.clock.Advance(250 * kMs);
    const KemAudioBufferStats* st = KemAudioBufferGetStats(&f.b);
    EXPECT_EQ(st->buf, 250 * kMs) << "empty buffer aged by 250 ms, in ns";
    EXPECT_EQ(st->total, 40 * kMs);
}

TEST(KemAudioBuffer, ConstructionFailuresLeaveNothingAndAddingAllocatesNothing)
{
    for (uint64_t n = 1;; ++n)
    {
        KemTestAllocator alloc;
        alloc.FailAt(n);
        KemAudioBuffer b;
        if (!KemAudioBufferConstruct(&b, 48000, 16, 2, alloc.get()))
        {
            EXPECT_EQ(alloc.LiveBlocks(), 0u) << n;
            ASSERT_LT(n, 20u);
            continue;
        }
        alloc.FailAt(0);
        std::vector<int16_t> s(441 * 2, 100), out(960);
        // A first call at a new rate builds the resampler's cache; after that nothing.
        KemAudioBufferAddSamples(&b, s.data(), (uint32_t)s.size(), 44100, 2, 0, 0, false);
        const uint64_t before = alloc.Allocations();
        for (int i = 0; i < 20; ++i)
        {
            KemAudioBufferAddSamples(&b, s.data(), (uint32_t)s.size(), 44100, 2, 0, 0, false);
            KemAudioBufferGetSamples(&b, out.data(), 960);
        }
        EXPECT_EQ(alloc.Allocations(), before);
        KemAudioBufferDestruct(&b);
        EXPECT_EQ(alloc.LiveBlocks(), 0u);
        break;
    }
    KemTestAllocator alloc;
    KemAudioBuffer b;
    EXPECT_EQ(KemAudioBufferConstruct(&b, 16000, 8, 1, alloc.get()), nullptr);
    EXPECT_EQ(KemAudioBufferConstruct(&b, 16000, 16, 9, alloc.get()), nullptr);
}
} // namespace

namespace
{
// 60 s of 20-ms speech frames arriving with seeded jitter of 0 to 150 ms, read every 20 ms:
// every sample that went in is played, dropped (over, out of order), still stored, or was
// added or removed by stretching, shrinking and blending.
TEST(KemAudioBuffer, SixtySecondsOfJitteredSpeechAreAccountedFor)
{
    if (system("sox --version >/dev/null 2>&1 && espeak-ng --version >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "sox or espeak-ng is not installed";
    KemTestTempDir dir("kemaudiojitter");
    ASSERT_TRUE(dir.Ok());
    const std::string wav = dir.path + "/s.wav", raw = dir.path + "/s.raw";
    ASSERT_EQ(system(("espeak-ng -w " + wav +
                      " \"Jitter buffers keep the sound steady while packets arrive late or early. "
                      "Silence between the words lets the buffer stretch and shrink.\" 2>/dev/null")
                         .c_str()),
              0);
    ASSERT_EQ(system(("sox -D " + wav + " -r 16000 -e signed -b 16 -c 1 -t raw " + raw + " 2>/dev/null").c_str()), 0);
    FILE* file = fopen(raw.c_str(), "rb");
    ASSERT_NE(file, nullptr);
    std::vector<int16_t> speech(16000 * 30);
    speech.resize(fread(speech.data(), 2, speech.size(), file));
    fclose(file);
    ASSERT_GT(speech.size(), 16000u);

    Fixture f;
    const int frames = 3000;
    std::mt19937 rng(104);
    std::uniform_int_distribution<int> jitterMs(0, 150);
    std::vector<std::pair<KemTime, int>> arrivals; // (arrival, frame index)
    for (int i = 0; i < frames; ++i)
        arrivals.push_back({(KemTime)i * 20 * kMs + jitterMs(rng) * kMs, i});
    std::stable_sort(arrivals.begin(), arrivals.end());
    const KemTime start = f.clock.Now();
    uint64_t input = 0, outOfOrder = 0, delivered = 0;
    uint32_t lastNumber = 0;
    size_t next = 0;
    std::vector<int16_t> out(320), frame(320);
    for (KemTime t = 0; t <= (KemTime)(frames + 10) * 20 * kMs; t += kMs)
    {
        f.clock.Set(start + t);
        while (next < arrivals.size() && arrivals[next].first <= t)
        {
            const int i = arrivals[next++].second;
            for (int k = 0; k < 320; ++k)
                frame[k] = speech[((size_t)i * 320 + k) % speech.size()];
            KemAudioPcmBuffer pcm;
            KemAudioPcmBufferConstruct(&pcm, 16, 16000, 1, f.alloc.get());
            KemAudioPcmBufferAllocate(&pcm, 320, frame.data());
            KemMediaFrame mf;
            KemMediaFrameConstructPcm(&mf, &pcm, (KemTime)i * 20 * kMs + 1, 0, f.alloc.get());
            const uint32_t number = (uint32_t)i * 320;
            if (number < lastNumber)
                outOfOrder += 320;
            lastNumber = number;
            input += 320;
            ASSERT_TRUE(KemAudioBufferAddFrame(&f.b, &mf));
            KemMediaFrameDestruct(&mf);
            KemAudioPcmBufferDestruct(&pcm);
        }
        if (t % (20 * kMs) == 0)
        {
            const uint32_t before = KemAudioBufferGetSize(&f.b);
            if (KemAudioBufferGetSamples(&f.b, out.data(), 320))
                delivered += (before - KemAudioBufferGetSize(&f.b)) / 2;
        }
    }
    const KemAudioBufferStats* st = KemAudioBufferGetStats(&f.b);
    const uint64_t over = (uint64_t)(st->over * 16 / kMs);
    const int64_t in = (int64_t)input - (int64_t)outOfOrder - (int64_t)over + (int64_t)f.b.stretchedSamples -
                       (int64_t)f.b.shrunkSamples - (int64_t)f.b.blendedSamples;
    const int64_t outSide = (int64_t)delivered + KemAudioBufferGetSize(&f.b) / 2;
    EXPECT_NEAR((double)in, (double)outSide, 320) << "input " << input << " out of order " << outOfOrder << " over "
                                                  << over << " stretched " << f.b.stretchedSamples << " shrunk "
                                                  << f.b.shrunkSamples << " blended " << f.b.blendedSamples;
    printf("in %llu, out of order %llu, over %llu, stretched %llu, shrunk %llu, blended %llu, played %llu\n",
           (unsigned long long)input, (unsigned long long)outOfOrder, (unsigned long long)over,
           (unsigned long long)f.b.stretchedSamples, (unsigned long long)f.b.shrunkSamples,
           (unsigned long long)f.b.blendedSamples, (unsigned long long)delivered);
    EXPECT_GT(delivered, input / 2) << "most of the speech is played";
    EXPECT_GE(f.b.targetDelay, 20 * kMs);
    EXPECT_LE(f.b.targetDelay, 400 * kMs);
}
} // namespace

namespace
{
TEST(KemAudioBuffer, CopiesKeepTheirOwnRing)
{
    for (uint64_t n = 1;; ++n)
    {
        Fixture f(16000, 1);
        KemAudioBufferSetAdaptive(&f.b, false);
        KemAudioBufferSetName(&f.b, "Audio Capturer");
        std::vector<int16_t> s(1600, 11);
        ASSERT_TRUE(KemAudioBufferAddSamples(&f.b, s.data(), 1600, 16000, 1, 0, 0, false));
        f.alloc.FailAt(n);
        KemAudioBuffer copy;
        if (!KemAudioBufferConstructCopy(&copy, &f.b))
        {
            ASSERT_LT(n, 20u);
            continue;
        }
        f.alloc.FailAt(0);
        EXPECT_STREQ(KemAudioBufferGetName(&copy), "Audio Capturer");
        EXPECT_EQ(KemAudioBufferGetSize(&copy), 3200u);
        // Writing into one leaves the other's samples alone.
        std::vector<int16_t> other(1600, -5), out(1600);
        ASSERT_TRUE(KemAudioBufferAddSamples(&copy, other.data(), 1600, 16000, 1, 0, 0, false));
        ASSERT_TRUE(KemAudioBufferGetSamples(&f.b, out.data(), 1600));
        EXPECT_EQ(out, s);
        ASSERT_TRUE(KemAudioBufferAddSamples(&f.b, other.data(), 1600, 16000, 1, 0, 0, false));
        ASSERT_NE(KemAudioBufferAssign(&copy, &f.b), nullptr);
        ASSERT_TRUE(KemAudioBufferGetSamples(&copy, out.data(), 1600));
        EXPECT_EQ(out, other);
        // The statistics record is copied, compared and destroyed on its own.
        KemAudioBufferStats a, b;
        ASSERT_NE(KemAudioBufferStatsConstructCopy(&a, KemAudioBufferGetStats(&copy)), nullptr);
        KemAudioBufferStatsConstruct(&b, f.alloc.get());
        EXPECT_FALSE(KemAudioBufferStatsEqual(&a, &b));
        ASSERT_NE(KemAudioBufferStatsAssign(&b, &a), nullptr);
        EXPECT_TRUE(KemAudioBufferStatsEqual(&a, &b));
        EXPECT_STREQ(KemStringGetCStr(&b.name), "Audio Capturer");
        b.over += 1;
        EXPECT_FALSE(KemAudioBufferStatsEqual(&a, &b));
        KemAudioBufferStatsDestruct(&a);
        KemAudioBufferStatsDestruct(&b);
        KemAudioBufferDestruct(&copy);
        break;
    }
}
} // namespace
