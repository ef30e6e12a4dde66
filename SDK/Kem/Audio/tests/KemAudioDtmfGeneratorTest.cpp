/*
 * Checks the DTMF generator through the samples it writes: their spectrum, their number and what
 * happens to a block it has nothing for. Tones are queued first and then drawn out block by block,
 * so the tests choose tone lengths that end inside a block or exactly at its edge. A small wrapper
 * owns the allocator and the generator and hands out prefilled blocks, and a single-frequency
 * power measure tells which keypad frequencies a block holds.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <vector>

#include "Audio/KemAudioDtmfGenerator.h"
#include "Os/testing/KemTestAllocator.h"

namespace
{
struct Generator
{
    KemTestAllocator alloc;
    KemAudioDtmfGenerator g;
    Generator() { KemAudioDtmfGeneratorConstruct(&g, alloc.get()); }
    ~Generator() { KemAudioDtmfGeneratorDestruct(&g); }
    std::vector<int16_t> Block(uint32_t frames, uint32_t rate, uint32_t channels, bool* produced = nullptr)
    {
        // The fill value 1234 makes an untouched block differ from one in which silence was
        // written.
        std::vector<int16_t> b(frames * channels, 1234);
        bool ok = KemAudioDtmfGeneratorGenerate(&g, b.data(), frames, rate, channels);
        if (produced)
            *produced = ok;
        return b;
    }
};

// Goertzel power of one frequency over a mono block.
double Power(const std::vector<int16_t>& x, double frequency, double rate)
{
    double w = 2 * M_PI * frequency / rate, s1 = 0, s2 = 0;
    for (int16_t v : x)
    {
        double s = v + 2 * std::cos(w) * s1 - s2;
        s2 = s1;
        s1 = s;
    }
    // Squared magnitude from the last two states. For a sine of amplitude A over N samples it is
    // about (A * N / 2) squared, so values compare only between blocks of equal length.
    return s1 * s1 + s2 * s2 - 2 * std::cos(w) * s1 * s2;
}
} // namespace

TEST(KemAudioDtmfGenerator, SineStaysWithinThreeOfTheTrueSine)
{
    // The 16-bit phase spans one full turn, so this loop covers the whole input range; 16384 is a
    // quarter turn, where the true sine is 32767.
    for (uint32_t x = 0; x < 65536; ++x)
        ASSERT_NEAR(KemAudioDtmfSine((uint16_t)x), 32767.0 * std::sin(2 * M_PI * x / 65536.0), 3.0) << x;
}

TEST(KemAudioDtmfGenerator, DigitsMapToTheKeypad)
{
    const struct
    {
        char digit;
        int index;
    } cases[] = {{'0', 0}, {'9', 9}, {'A', 10}, {'a', 10}, {'d', 13}, {'*', 14}, {'#', 15}, {'x', -1}, {'E', -1}};
    for (const auto& c : cases)
        EXPECT_EQ(KemAudioDtmfDigitIndex(c.digit), c.index) << c.digit;
}

TEST(KemAudioDtmfGenerator, EachDigitCarriesItsTwoFrequencies)
{
    const struct
    {
        char digit;
        double low, high;
    } cases[] = {{'1', 697, 1209}, {'5', 770, 1336}, {'9', 852, 1477}, {'0', 941, 1336}, {'D', 941, 1633}};
    for (const auto& c : cases)
    {
        Generator t;
        ASSERT_TRUE(KemAudioDtmfGeneratorAddTone(&t.g, c.digit, 100, 8000));
        std::vector<int16_t> b = t.Block(800, 8000, 1);
        double low = Power(b, c.low, 8000), high = Power(b, c.high, 8000);
        // The high group is 2 dB louder; any other keypad frequency is far below both.
        EXPECT_GT(high, low) << c.digit;
        for (double other : {697.0, 770.0, 852.0, 941.0, 1209.0, 1336.0, 1477.0, 1633.0})
        {
            if (other != c.low && other != c.high)
            {
                // A factor of 100 in power is 20 dB. Over 800 samples at 8 kHz the measure
                // resolves about 10 Hz, while the closest keypad frequencies are 73 Hz apart.
                EXPECT_LT(Power(b, other, 8000), low / 100) << c.digit << " " << other;
            }
        }
    }
}

TEST(KemAudioDtmfGenerator, ToneLengthsAndBlocks)
{
    {
        Generator t; // 44100 Hz counts as 44 samples per millisecond
        ASSERT_TRUE(KemAudioDtmfGeneratorAddTone(&t.g, '5', 100, 44100));
        // 44100 / 1000 is cut to 44, and 100 ms of 44 samples make 4400 rather than 4410.
        EXPECT_EQ(t.g.head->remaining, 4400u);
    }
    Generator t;
    // 25 ms at 48 kHz are 1200 frames. Two blocks of 480 leave 240 for the third, which are its
    // first 480 interleaved stereo values; the other 480 must be written as silence.
    ASSERT_TRUE(KemAudioDtmfGeneratorAddTone(&t.g, '5', 25, 48000));
    EXPECT_EQ(KemAudioDtmfGeneratorIsActive(&t.g), 1);
    bool produced = false;
    std::vector<int16_t> first = t.Block(480, 48000, 2, &produced);
    EXPECT_TRUE(produced);
    t.Block(480, 48000, 2);
    std::vector<int16_t> third = t.Block(480, 48000, 2, &produced);
    EXPECT_TRUE(produced);
    int nonZeroTail = 0, nonZeroHead = 0;
    for (size_t i = 0; i < third.size(); ++i)
    {
        if (i % 2 == 0)
        {
            EXPECT_EQ(third[i], third[i + 1]) << "both channels carry the tone";
        }
        (i < 480 ? nonZeroHead : nonZeroTail) += third[i] != 0;
    }
    // The bound is below 480 because a sample of the tone may itself be zero.
    EXPECT_GT(nonZeroHead, 400);
    EXPECT_EQ(nonZeroTail, 0);
    EXPECT_EQ(KemAudioDtmfGeneratorIsActive(&t.g), 0);
    std::vector<int16_t> fourth = t.Block(480, 48000, 2, &produced);
    EXPECT_FALSE(produced);
    EXPECT_EQ(fourth, std::vector<int16_t>(960, 1234)) << "an idle generator leaves the block alone";
    EXPECT_EQ(first[0], 0) << "a tone starts at phase 0";
}

TEST(KemAudioDtmfGenerator, QueuedTonesPlayBackToBackEachFromPhaseZero)
{
    Generator t;
    ASSERT_TRUE(KemAudioDtmfGeneratorAddTone(&t.g, 'a', 10, 8000));
    ASSERT_TRUE(KemAudioDtmfGeneratorAddTone(&t.g, 'A', 10, 8000));
    ASSERT_TRUE(KemAudioDtmfGeneratorAddTone(&t.g, 'x', 10, 8000));
    // Each tone is 10 ms * 8 = 80 frames, exactly one block, so the second tone starts at the
    // first sample of the second block. The two calls run left to right, as separate declarators
    // do.
    std::vector<int16_t> one = t.Block(80, 8000, 1), two = t.Block(80, 8000, 1);
    EXPECT_EQ(one, two) << "'a' and 'A' are one tone, each restarting its phases";
    bool produced = false;
    EXPECT_EQ(t.Block(80, 8000, 1, &produced), std::vector<int16_t>(80, 0)) << "an unknown digit is silence";
    EXPECT_TRUE(produced);
    EXPECT_EQ(KemAudioDtmfGeneratorIsActive(&t.g), 0);
}

TEST(KemAudioDtmfGenerator, ContinuousToneUntilCleared)
{
    Generator t;
    ASSERT_TRUE(KemAudioDtmfGeneratorAddContinuousTone(&t.g, '#'));
    for (int i = 0; i < 50; ++i)
    {
        std::vector<int16_t> b = t.Block(320, 32000, 1);
        // With 320 samples, 1e9 corresponds to a sine of amplitude about 200, so the check proves
        // that the tone is present, not how loud it is.
        ASSERT_GT(Power(b, 1477, 32000), 1e9) << i;
    }
    EXPECT_EQ(KemAudioDtmfGeneratorIsActive(&t.g), 1);
    KemAudioDtmfGeneratorClear(&t.g);
    bool produced = true;
    t.Block(320, 32000, 1, &produced);
    EXPECT_FALSE(produced);
}

TEST(KemAudioDtmfGenerator, QueueGrowsInOrderAndAFailedGrowthQueuesNothing)
{
    Generator t;
    const char digits[] = "0123456789ABCD*#";
    for (int i = 0; i < 40; ++i) // past the first 32 slots
        ASSERT_TRUE(KemAudioDtmfGeneratorAddTone(&t.g, digits[i % 16], 1, 8000));
    // This queue never holds more than one tone, so it does not grow and gives the expected block
    // for each position of the long queue. One tone is 1 ms, or 8 frames.
    Generator ref;
    for (int i = 0; i < 40; ++i)
    {
        ASSERT_TRUE(KemAudioDtmfGeneratorAddTone(&ref.g, digits[i % 16], 1, 8000));
        ASSERT_EQ(t.Block(8, 8000, 1), ref.Block(8, 8000, 1)) << i;
    }
    Generator f;
    f.alloc.FailAt(1);
    EXPECT_FALSE(KemAudioDtmfGeneratorAddTone(&f.g, '1', 10, 8000));
    EXPECT_EQ(KemAudioDtmfGeneratorIsActive(&f.g), 0);
    // The same call now succeeds, so the failed allocation has left the generator usable.
    EXPECT_TRUE(KemAudioDtmfGeneratorAddTone(&f.g, '1', 10, 8000));
}
