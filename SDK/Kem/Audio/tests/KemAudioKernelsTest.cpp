/*
 * Holds the volume and dot-product kernels of the available tiers, the fixed-point logarithm and
 * the module's start-up to rules written out in plain C++. Kernel results must match bit for bit;
 * only the logarithm between powers of two gets a tolerance. In the volume sweep tier 0 is checked
 * against VolumeRule at sampled points and then serves as reference for the other tiers, while
 * DotRule judges every tier directly. These tests call through the tier tables, so only the last
 * one needs KemAudioInitialize, which fills g_kemAudioKernels.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "Audio/KemAudioKernels.h"
#include "Audio/KemAudioTables.h"

namespace
{
// A plain transcription of the volume rule, to check the portable kernel against.
int16_t VolumeRule(int16_t s, int32_t volume)
{
    // The division truncates toward zero, so -199 at 50 is -9950 / 100 = -99. Clamping comes
    // before the cast, which would otherwise wrap 40000 to a negative sample.
    int64_t v = (int64_t)s * volume / 100;
    return (int16_t)(v > 32767 ? 32767 : (v < -32768 ? -32768 : v));
}

std::vector<const KemAudioKernelSlots*> Tiers()
{
    std::vector<const KemAudioKernelSlots*> tiers;
    // The t == 0 clause lets the loop pass a null tier 0 and still look at tier 1; after that the
    // first null ends it. Tables keep their tier order, which the tests that take tiers[0] as
    // reference rely on.
    for (int t = 0; KemAudioKernelTier(t) || t == 0; ++t)
        if (KemAudioKernelTier(t))
            tiers.push_back(KemAudioKernelTier(t));
    return tiers;
}

TEST(KemAudioKernels, VolumeCasesHoldAtEveryTier)
{
    struct Case
    {
        int16_t in;
        int32_t volume;
        int16_t out;
    } cases[] = {{12345, 100, 12345}, {-32768, 100, -32768}, {20000, 200, 32767}, {-20000, 200, -32768},
                 {-1, 33, 0},         {1, 99, 0},           {-199, 50, -99},     {32767, 0, 0}};
    for (const KemAudioKernelSlots* tier : Tiers())
        for (const Case& c : cases)
        {
            // Nine samples so the vector path and its scalar tail both see the value.
            std::vector<int16_t> in(9, c.in), out(9, 7);
            // The output was filled with 7, which no case expects, so a sample left unwritten
            // fails.
            tier->applyVolume(in.data(), out.data(), 9, c.volume);
            for (int16_t v : out)
                EXPECT_EQ(v, c.out) << c.in << " at " << c.volume << "%";
        }
}

TEST(KemAudioKernels, VolumeTiersAgreeForEverySampleAndVolume)
{
    std::vector<int16_t> in(65536), ref(65536), out(65536);
    for (int i = 0; i < 65536; ++i)
        in[i] = (int16_t)(i - 32768);
    const auto tiers = Tiers();
    for (int32_t volume = 0; volume <= 512; ++volume)
    {
        tiers[0]->applyVolume(in.data(), ref.data(), 65536, volume);
        // The slower rule is applied at nine volumes, 0 to 512 in steps of 64, and to every 97th
        // sample. The tiers below are compared on all samples at all volumes.
        if (volume % 64 == 0)
        {
            for (int i = 0; i < 65536; i += 97)
                ASSERT_EQ(ref[i], VolumeRule(in[i], volume)) << in[i] << " at " << volume;
        }
        for (size_t t = 1; t < tiers.size(); ++t)
        {
            tiers[t]->applyVolume(in.data(), out.data(), 65536, volume);
            for (int i = 0; i < 65536; ++i)
                ASSERT_EQ(out[i], ref[i]) << "tier " << t << " sample " << in[i] << " volume " << volume;
        }
    }
    // In place.
    std::vector<int16_t> inplace = in;
    tiers.back()->applyVolume(inplace.data(), inplace.data(), 65536, 150);
    tiers[0]->applyVolume(in.data(), ref.data(), 65536, 150);
    EXPECT_EQ(inplace, ref);
}

// The rule written out: ring frame (p + j) mod L times coefficient j, 32-bit wrapping sum.
void DotRule(int32_t ch, int32_t len, int32_t pos, const int16_t* ring, const int16_t* h, int16_t* out)
{
    for (int32_t c = 0; c < ch; ++c)
    {
        // The sum is unsigned because signed overflow is undefined in C++, while unsigned
        // arithmetic wraps as the rule demands.
        uint32_t acc = 0;
        for (int32_t j = 0; j < len; ++j)
            acc += (uint32_t)((int32_t)h[j] * ring[((pos + j) % len) * ch + c]);
        // 16384 is half of 1 << 15 and rounds the shift. The cast keeps the low 16 bits without
        // clamping: one product of -32768 by -32768 yields 32768, which comes out as -32768.
        out[c] = (int16_t)(((int32_t)(acc + 16384u)) >> 15);
    }
}

TEST(KemAudioKernels, DotProductTiersAgreeOnRandomRings)
{
    std::mt19937 rng(40);
    std::uniform_int_distribution<int> sample(-32768, 32767);
    const auto tiers = Tiers();
    for (int32_t ch = 1; ch <= 8; ++ch)
        for (int32_t len : {1, 2, 7, 8, 9, 15, 16, 17, 38, 113, 1024 / ch})
            for (int round = 0; round < 6; ++round)
            {
                // Rounds 0 and 1 pin the position to the first and the last frame: the first reads
                // the ring straight through, the last wraps after one tap.
                const int32_t pos = round == 0 ? 0 : (round == 1 ? len - 1 : (int32_t)(rng() % len));
                std::vector<int16_t> ring(len * ch), h(len);
                // Some rounds use extreme values so the 32-bit sum wraps.
                for (auto& v : ring)
                    v = round == 5 ? -32768 : (int16_t)sample(rng);
                for (auto& v : h)
                    v = round == 5 ? -32768 : (int16_t)sample(rng);
                int16_t want[8], got[8];
                DotRule(ch, len, pos, ring.data(), h.data(), want);
                for (const KemAudioKernelSlots* tier : tiers)
                {
                    tier->dotProduct(ch, len, pos, ring.data(), h.data(), got);
                    for (int32_t c = 0; c < ch; ++c)
                        ASSERT_EQ(got[c], want[c]) << "ch " << ch << " len " << len << " pos " << pos;
                }
            }
}

TEST(KemAudioKernels, DotProductSingleTapAtRingPosition)
{
    for (const KemAudioKernelSlots* tier : Tiers())
        for (int16_t s : {(int16_t)-32768, (int16_t)-3, (int16_t)1, (int16_t)12345, (int16_t)32767})
        {
            // Only tap 0 is nonzero, so only ring[13] may contribute; a wrong offset would pick up
            // a 999. The tap is just under 1.0, so 32767 comes out as 32766.
            std::vector<int16_t> ring(40, 999), h(40, 0);
            ring[13] = s;
            h[0] = 32767;
            int16_t out = 0;
            tier->dotProduct(1, 40, 13, ring.data(), h.data(), &out);
            EXPECT_EQ(out, (int16_t)((32767 * s + 16384) >> 15));
        }
}

TEST(KemAudioKernels, Log2Q15)
{
    // The result is (log2(x) - 15) * 32768, so 16384 gives -32768 and 1 gives -15 * 32768 =
    // -491520. Inputs from 32768 up give 0, and 0, which has no logarithm, gives -16 * 32768.
    struct Case
    {
        uint32_t x;
        int32_t want;
    } cases[] = {{32768, 0}, {65535, 0}, {16384, -32768}, {1, -491520}, {0, -524288}, {2, -458752}, {2048, -131072}};
    for (const Case& c : cases)
        EXPECT_EQ(KemAudioLog2Q15((uint16_t)c.x), c.want) << c.x;
    // Between the powers of two the table stays within a few units of the exact value.
    for (uint32_t x = 1; x < 32768; x += 7)
        EXPECT_NEAR(KemAudioLog2Q15((uint16_t)x), (std::log2((double)x) - 15) * 32768, 4) << x;
    // These entries are log2(1 + i / 256) * 32768 rounded to nearest: for i = 1 that is 184.3, for
    // i = 3 it is 550.8.
    EXPECT_EQ(kKemAudioLog2Mantissa[1], 184);
    EXPECT_EQ(kKemAudioLog2Mantissa[3], 551);
    EXPECT_EQ(kKemAudioLog2Mantissa[255], 32676);
}

TEST(KemAudioKernels, InitializeInstallsAnExistingTier)
{
    EXPECT_TRUE(KemAudioInitialize());
    // The expected choice is tier 1 where it exists, otherwise tier 0.
    const KemAudioKernelSlots* best = KemAudioKernelTier(1) ? KemAudioKernelTier(1) : KemAudioKernelTier(0);
    EXPECT_EQ(g_kemAudioKernels.applyVolume, best->applyVolume);
    EXPECT_EQ(g_kemAudioKernels.dotProduct, best->dotProduct);
    KemAudioUninitialize();
}
} // namespace
