// The audio kernel slots through the kernel checker's harness: each tier's kernel against
// the portable one on the same random inputs, guard bytes around every output included.
#include <gtest/gtest.h>

#include <string>

#include "Audio/KemAudioKernels.h"
#include "Video/testing/KemVideoKernelChecker.h"

namespace
{
// The seeds, lengths and volume are drawn afresh in each pass, and the first mismatch ends the
// check. Buffer sizes are in bytes, so a count of 16-bit samples is doubled wherever a buffer is
// made or compared.
void CheckVolume(KemVideoKernelFn reference, KemVideoKernelFn candidate, KemVideoCheckContext& ctx)
{
    auto ref = ctx.As<KemAudioApplyVolumeFn>(reference);
    auto cand = ctx.As<KemAudioApplyVolumeFn>(candidate);
    for (int i = 0; i < ctx.Iterations(); ++i)
    {
        const uint32_t count = (uint32_t)ctx.random.Range(0, 300);
        // 100 leaves a sample as it is, so volumes up to 512 drive many samples into saturation:
        // 20000 at 200 would be 40000 and has to stop at 32767.
        const int32_t volume = ctx.random.Range(0, 512);
        const bool inPlace = ctx.random.Coin();
        const uint64_t seed = ctx.random.Next();
        KemVideoCheckBuffer input(count * 2, seed);
        ctx.random.FillEdgy(input.data(), count * 2);
        // Both outputs start from the same seed, so bytes that neither kernel writes still compare
        // equal.
        KemVideoCheckBuffer a(count * 2, seed + 1), b(count * 2, seed + 1);
        // Each kernel works on its own copy of the input here. With a shared buffer the candidate
        // would read samples that the reference had already scaled.
        if (inPlace)
        {
            a = input;
            b = input;
            ref(a.data16(), a.data16(), count, volume);
            cand(b.data16(), b.data16(), count, volume);
        }
        else
        {
            ref(input.data16(), a.data16(), count, volume);
            cand(input.data16(), b.data16(), count, volume);
        }
        // The case text is set before the comparison so that a mismatch can be reported with its
        // parameters; ReportsAWrongKernel looks for "volume=" in that report.
        ctx.SetCase("count=" + std::to_string(count) + " volume=" + std::to_string(volume) +
                    (inPlace ? " in place" : ""));
        if (!ctx.CompareBuffers("samples", a, b, (int32_t)count * 2, 1, (int32_t)count * 2))
            return;
    }
}

void CheckDotProduct(KemVideoKernelFn reference, KemVideoKernelFn candidate, KemVideoCheckContext& ctx)
{
    auto ref = ctx.As<KemAudioDotProductFn>(reference);
    auto cand = ctx.As<KemAudioDotProductFn>(candidate);
    for (int i = 0; i < ctx.Iterations(); ++i)
    {
        const int32_t channels = ctx.random.Range(1, 8);
        // The ring never exceeds 1024 samples over all channels: 3 channels allow at most 341
        // frames, which is 1023 samples.
        const int32_t length = ctx.random.Range(1, 1024 / channels);
        const int32_t position = ctx.random.Range(0, length - 1);
        KemVideoCheckBuffer ring((size_t)length * channels * 2, ctx.random.Next());
        KemVideoCheckBuffer taps((size_t)length * 2, ctx.random.Next());
        ctx.random.FillEdgy(ring.data(), ring.size());
        const uint64_t seed = ctx.random.Next();
        // 16 bytes hold eight 16-bit results, one for each of the most channels drawn above.
        KemVideoCheckBuffer a(16, seed), b(16, seed);
        ref(channels, length, position, ring.data16(), taps.data16(), a.data16());
        cand(channels, length, position, ring.data16(), taps.data16(), b.data16());
        ctx.SetCase("channels=" + std::to_string(channels) + " length=" + std::to_string(length) +
                    " position=" + std::to_string(position));
        if (!ctx.CompareBuffers("output", a, b, channels * 2, 1, channels * 2))
            return;
    }
}

TEST(KemAudioKernelChecker, EveryTierMatchesThePortableKernels)
{
    const KemVideoSlotCheck checks[] = {{"applyVolume", 0, CheckVolume, nullptr, nullptr},
                                        {"dotProduct", 1, CheckDotProduct, nullptr, nullptr}};
    const KemAudioKernelSlots* portable = KemAudioKernelTier(0);
    // Tier 0 is the reference, so comparison starts at tier 1 and ends at the first null tier.
    for (int tier = 1; KemAudioKernelTier(tier); ++tier)
    {
        const KemAudioKernelSlots* t = KemAudioKernelTier(tier);
        // refs, cands and checks share the index s, so a new slot has to take the same place in
        // all three.
        const KemVideoKernelFn refs[] = {KemVideoToKernelFn(portable->applyVolume),
                                         KemVideoToKernelFn(portable->dotProduct)};
        const KemVideoKernelFn cands[] = {KemVideoToKernelFn(t->applyVolume), KemVideoToKernelFn(t->dotProduct)};
        for (int s = 0; s < 2; ++s)
        {
            const KemVideoCheckResult r = KemVideoCheckPair(checks[s], refs[s], cands[s], 400, 40 + tier * 2 + s);
            EXPECT_EQ(r.failures, 0) << "tier " << tier << " " << checks[s].name << "\n" << r.report;
            // A check that ran nothing would also have zero failures, so the number of checks is
            // tested too.
            EXPECT_GT(r.checksRun, 0);
        }
    }
}

// The harness itself sees a wrong kernel: a volume kernel that rounds instead of truncating.
void RoundingVolume(const int16_t* in, int16_t* out, uint32_t count, int32_t volume)
{
    for (uint32_t i = 0; i < count; ++i)
    {
        // Adding 50 with the sample's sign rounds halves away from zero. A sample of 1 at volume
        // 50 gives (50 + 50) / 100 = 1, where truncation gives 0.
        const int32_t v = (in[i] * volume + (in[i] >= 0 ? 50 : -50)) / 100;
        out[i] = (int16_t)(v > 32767 ? 32767 : (v < -32768 ? -32768 : v));
    }
}

TEST(KemAudioKernelChecker, ReportsAWrongKernel)
{
    const KemVideoSlotCheck check{"applyVolume", 0, CheckVolume, nullptr, nullptr};
    const KemVideoCheckResult r = KemVideoCheckPair(check, KemVideoToKernelFn(KemAudioApplyVolumeGeneric),
                                                    KemVideoToKernelFn(RoundingVolume), 50, 7);
    EXPECT_GT(r.failures, 0);
    EXPECT_NE(r.report.find("volume="), std::string::npos) << r.report;
}
} // namespace
