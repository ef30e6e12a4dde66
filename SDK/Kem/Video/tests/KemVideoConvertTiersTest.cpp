// The vector conversion tiers: which slots each tier installs, the polyphase bank guard, and
// whole conversions through the driver giving the same bytes at every tier.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "Os/testing/KemTestAllocator.h"
#include "Video/KemMediaFormat.h"
#include "Video/KemVideoKernelTable.h"
#include "Video/KemYuv420Image.h"
#include "Video/KemYuv420ImageConvert.h"
#include "Video/testing/KemVideoKernelChecker.h"

namespace
{
KemVideoKernelTable Loaded(KemVideoKernelTier tier)
{
    KemVideoKernelTable t;
    KemVideoKernelTableLoad(&t, tier);
    return t;
}

// Equal entries mean that two tiers share one kernel for the slot. Different entries say nothing
// about the output bytes, which the later tests compare.
bool Same(const KemVideoKernelTable& a, const KemVideoKernelTable& b, int slot)
{
    return KemVideoKernelTableSlot(a, slot) == KemVideoKernelTableSlot(b, slot);
}

std::vector<uint8_t> Noise(size_t n, uint32_t seed)
{
    std::vector<uint8_t> v(n);
    KemVideoCheckRandom r(seed);
    r.Fill(v.data(), v.size());
    return v;
}
} // namespace

TEST(KemVideoConvertTiers, SseTwoWithoutSsseThreeKeepsTheSseTwoAndPortableSlots)
{
    // A processor with SSSE3 also has SSE2, so this one check covers both vector tables loaded
    // below.
    if (!KemVideoKernelTierAvailable(KemVideoKernelTierSsse3))
        GTEST_SKIP() << "no SSSE3";
    const KemVideoKernelTable portable = Loaded(KemVideoKernelTierPortable);
    const KemVideoKernelTable sse2 = Loaded(KemVideoKernelTierSse2);
    const KemVideoKernelTable ssse3 = Loaded(KemVideoKernelTierSsse3);
    // Conversion slots with an SSE2 form.
    for (int slot : {0, 1, 2, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27})
        EXPECT_FALSE(Same(portable, sse2, slot)) << "slot " << slot;
    // Slots without an SSE2 form keep the portable entry. Of these, 70, 71 and 73 change only at
    // SSSE3.
    for (int slot : {3, 4, 70, 71, 72, 73})
        EXPECT_TRUE(Same(portable, sse2, slot)) << "slot " << slot;
    // SSSE3 replaces exactly the de-interleaving, the packed-RGB to 4:2:0 and the packed-YUV
    // to 4:2:0 kernels and adds 70, 71, 73; 72 stays portable.
    const std::vector<int> replaced = {2, 7, 9, 11, 13, 15, 17, 18, 19, 21, 24};
    for (int slot : replaced)
        EXPECT_FALSE(Same(sse2, ssse3, slot)) << "slot " << slot;
    for (int slot : {70, 71, 73})
        EXPECT_FALSE(Same(sse2, ssse3, slot)) << "slot " << slot;
    // Looks at the slots outside the list, so a replacement nobody listed fails too. Slots 3 and 4
    // equal portable at SSE2 and SSE2 at SSSE3, so they are still portable there.
    for (int slot = 0; slot <= 27; ++slot)
    {
        if (std::find(replaced.begin(), replaced.end(), slot) == replaced.end())
        {
            EXPECT_TRUE(Same(sse2, ssse3, slot)) << "slot " << slot;
        }
    }
    EXPECT_TRUE(Same(portable, ssse3, 72));
    // A second load writes the same values.
    const KemVideoKernelTable again = Loaded(KemVideoKernelTierSsse3);
    // Loaded starts from an uninitialised local, so comparing raw bytes also requires the load to
    // write the whole table.
    EXPECT_EQ(0, std::memcmp(&again, &ssse3, sizeof(again)));
}

// A bank whose row magnitudes pass 128 would saturate the vector pair sums (127·255 twice is
// 64,770); the vector passes then run the portable arithmetic, and a bank within 128 uses the
// vector path with the same bytes.
TEST(KemVideoConvertTiers, PolyphasePassesKeepThePortableBytesForEveryBank)
{
    if (!KemVideoKernelTierAvailable(KemVideoKernelTierSsse3))
        GTEST_SKIP() << "no SSSE3";
    const KemVideoKernelTable portable = Loaded(KemVideoKernelTierPortable);
    const KemVideoKernelTable ssse3 = Loaded(KemVideoKernelTierSsse3);
    // At full-scale pixels one pair gives 2 · 127 · 255 = 64,770, beyond the signed 16-bit limit
    // of 32,767.
    const int8_t wide[8] = {127, 127, 0, 0, 0, 0, 0, 0};
    const int8_t lanczos[8] = {-2, 6, -14, 74, 74, -14, 6, -2}; // magnitudes add up to 192 > 128
    const int8_t within[8] = {-1, 3, -8, 38, 38, -8, 3, -1};    // 100
    // Mostly 255, to push the sums towards their extremes. Every third byte varies (index 3 gives
    // 111, index 9 gives 333 mod 256 = 77), so a misplaced sample can show.
    std::vector<uint8_t> src(200 * 40, 255);
    for (size_t i = 0; i < src.size(); i += 3)
        src[i] = uint8_t(i * 37);
    for (const int8_t* bank : {wide, lanczos, within})
        for (int dstCount : {63, 64, 150})
        {
            // Both buffers start equal and are compared whole, so a stray write outside the scaled
            // area fails as well. They are not cleared between passes, so a mismatch in one pass
            // may show again in the next.
            std::vector<uint8_t> a(200 * 160, 0), b(200 * 160, 0);
            portable.scaleRows8Tap(src.data(), 200, 100, 40, a.data(), 200, dstCount, bank, 1, 32, 6);
            ssse3.scaleRows8Tap(src.data(), 200, 100, 40, b.data(), 200, dstCount, bank, 1, 32, 6);
            EXPECT_EQ(a, b) << "rows to " << dstCount;
            portable.scaleColumns8Tap(src.data(), 200, 37, 40, a.data(), 200, dstCount, bank, 1, 32, 6);
            ssse3.scaleColumns8Tap(src.data(), 200, 37, 40, b.data(), 200, dstCount, bank, 1, 32, 6);
            EXPECT_EQ(a, b) << "columns to " << dstCount;
            // bank + 2 picks the four middle coefficients. For lanczos they are -14, 74, 74, -14
            // with magnitudes adding up to 176, still past 128; for within they add up to 92.
            portable.scaleColumns4Tap(src.data(), 200, 37, 40, a.data(), 200, dstCount, bank + 2, 1, 32, 6);
            ssse3.scaleColumns4Tap(src.data(), 200, 37, 40, b.data(), 200, dstCount, bank + 2, 1, 32, 6);
            EXPECT_EQ(a, b) << "4-tap columns to " << dstCount;
        }
}

// Every table format through the driver (crops, bottom-up sources, rotations) at the portable,
// SSE2 and SSSE3 tiers: the same image bytes.
TEST(KemVideoConvertTiers, DriverConversionsAreByteIdenticalAtEveryTier)
{
    KemTestAllocator allocator;
    struct Case
    {
        int w, h, cropW, cropH, cropX, cropY;
    };
    // Odd crop sizes and offsets reach the row ends and the chroma rounding that even sizes would
    // miss.
    const Case cases[] = {{64, 48, 64, 48, 0, 0}, {130, 35, 97, 33, 3, 1}, {66, 34, 65, 33, -1, -1},
                          {160, 120, 128, 96, 16, 8}};
    // Room for the largest case, 160x120, at four bytes a pixel, plus 4096 spare bytes. All
    // formats and tiers read this same buffer.
    const std::vector<uint8_t> source = Noise(size_t(160) * 120 * 4 + 4096, 7);
    // Portable goes first because results[0] is the reference. Tiers and results share their
    // index, which the failure message relies on.
    std::vector<KemVideoKernelTier> tiers = {KemVideoKernelTierPortable};
    for (KemVideoKernelTier t : {KemVideoKernelTierSse2, KemVideoKernelTierSsse3, KemVideoKernelTierAvx2})
        if (KemVideoKernelTierAvailable(t))
            tiers.push_back(t);
    int compared = 0;
    for (int f = 0; f < int(KemVideoFormatCount); ++f)
    {
        // The fifth byte stays zero, so the four copied characters form a terminated string.
        char code[5] = {};
        std::memcpy(code, KemVideoFormatTable + 4 * f, 4);
        if (std::string(code) == "*420")
            continue; // a source image, not a buffer
        const KemMediaFormat format{KemMediaFormatCode(reinterpret_cast<const char(&)[5]>(code))};
        for (const Case& c : cases)
            for (int sign : {1, -1})
                for (int rotation : {0, 90, 180, 270})
                {
                    std::vector<std::vector<uint8_t>> results;
                    for (KemVideoKernelTier tier : tiers)
                    {
                        // The choice outlives this iteration, so it has to be made before each
                        // conversion and undone after the loops.
                        KemVideoKernelTableForceTier(tier);
                        KemYuv420Image image;
                        std::vector<uint8_t> out;
                        // A failed conversion leaves out empty, so the tiers must also agree on
                        // which conversions fail.
                        if (KemYuv420ImageConstructUsingMediaFormatEx(&image, &format, source.data(), c.w, c.w,
                                                                      sign * c.h, c.cropW, c.cropH, c.cropX,
                                                                      c.cropY, 100, 0, 0, rotation, nullptr,
                                                                      allocator.get()))
                        {
                            // Read from the image because a rotation by 90 or 270 swaps the sides
                            // of the crop.
                            const int w = int(KemYuv420ImageGetWidth(&image)),
                                      h = int(KemYuv420ImageGetHeight(&image));
                            // Copies only the visible part of each row, so padding between width
                            // and stride never enters the comparison.
                            const auto add = [&](const uint8_t* p, int stride, int rw, int rh)
                            {
                                for (int r = 0; r < rh; ++r)
                                    out.insert(out.end(), p + intptr_t(r) * stride, p + intptr_t(r) * stride + rw);
                            };
                            add(KemYuv420ImageGetY(&image), KemYuv420ImageGetYStride(&image), w, h);
                            // Chroma rounds up: a 97x33 picture has 49x17 chroma samples.
                            add(KemYuv420ImageGetU(&image), KemYuv420ImageGetUStride(&image), (w + 1) / 2,
                                (h + 1) / 2);
                            add(KemYuv420ImageGetV(&image), KemYuv420ImageGetVStride(&image), (w + 1) / 2,
                                (h + 1) / 2);
                            // The planes belong to the image, so this must follow the copying.
                            KemYuv420ImageDestruct(&image);
                            // Marks success, so that a converted result is never empty.
                            out.push_back(1);
                        }
                        results.push_back(out);
                    }
                    for (size_t t = 1; t < results.size(); ++t)
                        EXPECT_TRUE(results[t] == results[0])
                            << code << " " << c.w << "x" << sign * c.h << " crop " << c.cropW << "x" << c.cropH
                            << " rotation " << rotation << " tier " << int(tiers[t]);
                    // Counts a combination once, however many tiers ran, and only if the portable
                    // conversion succeeded.
                    compared += results[0].empty() ? 0 : 1;
                }
    }
    // Chooses the kernels anew, so the last forced tier does not carry over into later tests.
    KemVideoCommonInitializeKernels();
    // Guards against a pass in which only empty results were compared. A format has 4 · 2 · 4 = 32
    // combinations, so more than 100 needs at least four formats that convert.
    EXPECT_GT(compared, 100);
}
