// The tiers that install the block, filter and pre-filter kernels, fixed cases of the vector
// forms at the edges of their arithmetic, and the SSE2 buffer XOR against the byte loop.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "Video/KemBufferXor.h"
#include "Video/KemH264EncParams.h"
#include "Video/KemVideoKernelTable.h"
#include "Video/testing/KemVideoKernelChecker.h"

namespace
{
// Slots 28 to 69 replaced at the 64-bit-lane tier; every other block, filter and pre-filter
// slot is replaced only when SSE2 is there.
bool InstalledWithSse(int slot)
{
    // These are positions in KemVideoKernelTable, counted in function pointers. Inserting or
    // moving a field ahead of them shifts the numbers, here and in the slot conditions of the test
    // below.
    static const int kSlots[] = {28, 29, 30, 31, 36, 39, 40, 41, 42, 44, 46, 49, 51, 52, 55};
    for (int s : kSlots)
        if (s == slot)
            return true;
    return false;
}

TEST(KemVideoBlockTiers, EachTierReplacesExactlyItsBlockFilterAndPrefilterSlots)
{
    KemVideoKernelTable portable, previous;
    KemVideoKernelTableLoad(&portable, KemVideoKernelTierPortable);
    // Holds the table of the last offered tier, starting with the portable one.
    previous = portable;
    for (int tier = KemVideoKernelTierSse; tier < KemVideoKernelTierCount; ++tier)
    {
        if (!KemVideoKernelTierAvailable(KemVideoKernelTier(tier)))
            continue;
        KemVideoKernelTable table;
        KemVideoKernelTableLoad(&table, KemVideoKernelTier(tier));
        for (int slot = 28; slot <= 69; ++slot)
        {
            // Compares function addresses, not results: a slot counts as replaced when the loader
            // stored a different function in it.
            const bool replaced =
                KemVideoKernelTableSlot(table, slot) != KemVideoKernelTableSlot(portable, slot);
            // At the SSE tier only the listed slots may differ from the portable table, so slot 32
            // must still be portable there. From SSE2 up, all slots in the range must differ.
            const bool expected = tier >= KemVideoKernelTierSse2 || InstalledWithSse(slot);
            EXPECT_EQ(expected, replaced) << "tier " << tier << " slot " << slot;
            // SSSE3 brings nothing of its own for these slots; AVX2 only the 16 × 8 and 16 × 16
            // sums of absolute differences, the filtered 2:1 down-scaling and the macroblock
            // comparison, temporal filter and snapping.
            if (tier >= KemVideoKernelTierSsse3)
            {
                // At SSSE3 this is false for every slot, so the whole range must equal the
                // previous tier's. At AVX2 it holds for 33, 34, 58 and 67 to 69.
                const bool avx2Slot =
                    tier == KemVideoKernelTierAvx2 && (slot == 33 || slot == 34 || slot == 58 || slot >= 67);
                // Checks both directions: a slot AVX2 owns must have changed since the previous
                // tier, and any other must not have.
                EXPECT_EQ(!avx2Slot, KemVideoKernelTableSlot(previous, slot) == KemVideoKernelTableSlot(table, slot))
                    << "tier " << tier << " slot " << slot;
            }
        }
        // Updated only after all slots are compared, so that each tier is measured against the
        // offered tier before it. Skipped tiers don't reach this line.
        previous = table;
    }
}

// The arithmetic edges named for the vector forms, run at every offered tier.
TEST(KemVideoBlockTiers, VectorFormsKeepThePortableResultsAtTheArithmeticEdges)
{
    // Starts at the portable tier, so the constants below are checked against the portable kernels
    // as well as the vector forms.
    for (int tier = 0; tier < KemVideoKernelTierCount; ++tier)
    {
        if (!KemVideoKernelTierAvailable(KemVideoKernelTier(tier)))
            continue;
        SCOPED_TRACE(tier);
        KemVideoKernelTable t;
        KemVideoKernelTableLoad(&t, KemVideoKernelTier(tier));
        // Room for 16 rows at the widest stride, 19, plus a starting offset of up to 3. The odd
        // offsets and strides used below keep changing the alignment from row to row.
        std::vector<uint8_t> zeros(16 * 19 + 3, 0), full(16 * 19 + 3, 255);
        // The largest possible sum, 256 · 255 = 65280, still fits 16 unsigned bits but not 16
        // signed ones. The squared form reaches 256 · 65025 = 16646400.
        EXPECT_EQ(65280u, t.sad16x16(zeros.data() + 3, 19, full.data() + 1, 17));
        EXPECT_EQ(16646400u, t.ssd16x16(zeros.data() + 1, 19, full.data() + 3, 18));
        EXPECT_EQ(32640u, t.sad8x16(zeros.data(), 16, full.data() + 5, 9));

        // Residuals at the ends of their range: the sums leave 16 bits.
        std::vector<int16_t> residual(16 * 16, 32767);
        // Each sample contributes 0 − 255 − 32767 in magnitude, or 33022, which is already beyond
        // a signed 16-bit lane before anything is summed.
        EXPECT_EQ(256u * (32767u + 255u), t.sadWithResidual16x16(zeros.data(), 16, full.data(), 16, residual.data(), 16));
        std::fill(residual.begin(), residual.end(), int16_t(-32768));
        // The opposite end: 255 − 0 + 32768 = 33023 per sample.
        EXPECT_EQ(256u * (32768u + 255u), t.sadWithResidual16x16(full.data(), 16, zeros.data(), 16, residual.data(), 16));
        uint8_t out[16 * 16];
        // 0 − 32768 must clip to 0. This also clears the whole of out, so the 255 expected after
        // the 8 × 8 call can only come from that call.
        t.addClip16x16(zeros.data(), 16, residual.data(), 16, out, 16);
        EXPECT_EQ(0, out[0]);
        std::fill(residual.begin(), residual.end(), int16_t(32767));
        // 255 + 32767 = 33022 would turn negative in wrapping 16-bit arithmetic and clip to 0
        // instead of 255. The index checked is the block's last sample, row 7, column 7.
        t.addClip8x8(full.data(), 16, residual.data(), 16, out, 16);
        EXPECT_EQ(255, out[7 * 16 + 7]);
        t.addClip4x4(full.data(), 16, residual.data(), 16, out, 16);
        EXPECT_EQ(255, out[3 * 16 + 3]);

        int16_t a[64], b[64], sum[64];
        std::fill(a, a + 64, int16_t(32767));
        std::fill(b, b + 64, int16_t(1));
        // Coefficients wrap instead of saturating: 32767 + 1 must give −32768, so a saturating add
        // would fail here.
        t.addCoeff8x8(a, 8, b, 8, sum, 8);
        EXPECT_EQ(-32768, sum[63]);

        // A change threshold of 127 and above compares unsigned: a difference of 255 counts
        // as changed below it and as close at 255.
        KemMacroblockCompareParams p;
        // Clears the fields not set below, so the outcome rests on these limits and on the
        // thresholds set in each pass.
        std::memset(&p, 0, sizeof(p));
        p.bkgMaxChangedPixels = 255;
        p.bkgMaxCbSum = 63;
        p.bkgMaxCrSum = 63;
        p.bkgMaxLumaSum = 0xFFFFFFFFu;
        p.bkgLumaSadSplit = 0xFFFF;
        p.bkgChromaSadSplit = 0xFFFF;
        uint8_t cy[256], cu[64], cv[64], ry[256], ru[64], rv[64], oy[256], ou[64], ov[64], scratch[256];
        for (int i = 0; i < 256; ++i)
        {
            // Luma alternates between +255 and −255, so a form that takes the difference in one
            // direction only would see half the samples as equal. U differs upward by 255 and V
            // downward by 200 − 60 = 140.
            cy[i] = (i & 1) ? 255 : 0;
            ry[i] = (i & 1) ? 0 : 255;
        }
        std::fill(cu, cu + 64, 0);
        std::fill(ru, ru + 64, 255);
        std::fill(cv, cv + 64, 200);
        std::fill(rv, rv + 64, 60);
        // 126 to 128 straddle the signed byte limit, where a signed comparison would read 140 as
        // −116 and 255 as −1. 200 lies above V's difference only, and 254 and 255 straddle that of
        // luma and U.
        for (int threshold : {126, 127, 128, 200, 254, 255})
        {
            SCOPED_TRACE(threshold);
            p.bkgSampleThresholdLow = uint8_t(threshold);
            p.blendThresholdLumaLow = uint8_t(threshold);
            p.blendThresholdChromaLow = uint8_t(threshold);
            uint32_t dc = 0;
            // The low three bits are expected to be set for the planes found close: 0 at threshold
            // 128, 4 (V alone) at 200, and 7 at 255.
            const uint8_t flags = t.compareMacroblock(&p, cy, cu, cv, 16, 8, ry, ru, rv, 16, 8, oy, ou, ov, 16, 8, &dc,
                                                      0, 255, 0, 0, scratch);
            // Luma and U differ by 255 everywhere, V by 140.
            EXPECT_EQ((threshold >= 255 ? 3 : 0) | (threshold >= 140 ? 4 : 0), flags & 7);
            // Where the difference is within the threshold, the output is 7/16 current plus 9/16
            // reference, rounded: luma gives (2295 + 8) >> 4 = 143 and V gives (1400 + 540 + 8) >>
            // 4 = 121. Otherwise the current sample, 0 or 200, is kept.
            t.temporalFilterMacroblock(&p, cy, cu, cv, 16, 8, ry, ru, rv, 16, 8, oy, ou, ov, 16, 8, &dc, 0, 255, 0, 0,
                                       scratch);
            EXPECT_EQ(threshold >= 255 ? (7 * 0 + 9 * 255 + 8) >> 4 : 0, oy[0]);
            EXPECT_EQ(threshold >= 140 ? (7 * 200 + 9 * 60 + 8) >> 4 : 200, ov[0]);
            // Snapping doesn't blend: a close sample takes the reference value, 255 for luma and
            // 60 for V, and any other keeps the current one.
            t.snapToReference(threshold, cy, cu, cv, 16, 8, ry, ru, rv, 16, 8, oy, ou, ov, 16, 8, 7);
            EXPECT_EQ(threshold >= 255 ? 255 : 0, oy[0]);
            EXPECT_EQ(threshold >= 140 ? 60 : 200, ov[0]);
        }
    }
}

// Planes allocated to their last byte (the last row ends the allocation), so the sanitizer
// build reports any read or write beyond the storage a kernel is given.
struct TightPlane
{
    std::vector<uint8_t> bytes;
    int32_t stride;
    TightPlane(int32_t rowBytes, int32_t rows, int32_t slack, uint8_t seed) : stride(rowBytes + slack)
    {
        // The last row gets no slack: 8 bytes by 3 rows with slack 5 has stride 13 and 2 · 13 + 8
        // = 34 bytes, not 39. With no rows one byte is still allocated, so data() has storage to
        // point to.
        bytes.resize(rows > 0 ? size_t(stride) * size_t(rows - 1) + size_t(rowBytes) : 1);
        for (size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = uint8_t(i * 37 + seed);
    }
    uint8_t* data() { return bytes.data(); }
};

// Nothing is compared here. The test passes when the kernels run to the end, and an access outside
// a plane is reported only by a build with the address sanitizer.
TEST(KemVideoBlockTiers, FiltersTouchNothingOutsideTheirPlanes)
{
    for (int tier = 0; tier < KemVideoKernelTierCount; ++tier)
    {
        if (!KemVideoKernelTierAvailable(KemVideoKernelTier(tier)))
            continue;
        KemVideoKernelTable t;
        KemVideoKernelTableLoad(&t, KemVideoKernelTier(tier));
        // The widths sit on and beside multiples of 8, 16, 32, 64 and 128, and below 8, so full
        // vectors, tails and rows too short for a vector all occur. Slack 0 packs the rows; slack
        // 5 changes their alignment.
        for (int32_t w : {1, 2, 3, 7, 8, 9, 15, 16, 17, 23, 24, 25, 31, 32, 33, 63, 64, 65, 127, 128, 129})
            for (int32_t slack : {0, 5})
            {
                SCOPED_TRACE(testing::Message() << "tier " << tier << " width " << w << " slack " << slack);
                const int32_t h = 6;
                {
                    // The source is exactly twice the output in both directions, so the filtered
                    // form must also keep its reads inside at the last column and row.
                    TightPlane src(2 * w, 2 * h, slack, 1), dst(w, h, slack, 2);
                    t.downscale2Box(src.data(), src.stride, dst.data(), dst.stride, w, h);
                    t.downscale2Filtered(src.data(), src.stride, dst.data(), dst.stride, w, h, 0, 0);
                }
                {
                    // The scratch area is one run of 4 · w · h bytes, so a kernel that needs more
                    // than that overruns it.
                    TightPlane src(4 * w, 4 * h, slack, 3), dst(w, h, slack, 4), scratch(4 * w * h, 1, 0, 5);
                    t.downscale4(src.data(), src.stride, dst.data(), dst.stride, scratch.data(), w, h);
                }
                {
                    // Whole tiles: the destination holds every tile the size starts.
                    const int32_t tiles = (w + 2) / 3;
                    // A tile turns 4 × 4 samples into 3 × 3, and the tile count rounds up: w = 7
                    // starts 3 tiles, so the source is 12 wide and the output 9. The height of 6
                    // is two rows of tiles, hence 8 source rows.
                    TightPlane src(4 * tiles, 4 * 2, slack, 6), dst(3 * tiles, 3 * 2, slack, 7);
                    t.downscale4To3(src.data(), src.stride, dst.data(), dst.stride, w, h);
                }
                // With 1 to 3 rows the plane is shorter than a 5 × 5 window, so the blur must cope
                // with missing rows on both sides.
                for (int32_t rows : {1, 2, 3, h})
                {
                    TightPlane src(w, rows, slack, 8), dst(w, rows, slack, 9), scratch(w, rows, slack, 10);
                    t.smoothPlane(src.data(), src.stride, w, rows, dst.data(), dst.stride, 0, 0);
                    t.blur5x5(src.data(), src.stride, w, rows, dst.data(), dst.stride, 0, 0, 0, 0, 0, 7);
                    // The 3 × 3 smoothing and the sharpening are called only for planes of at
                    // least 2 × 2; smaller sizes are not covered here.
                    if (rows >= 2 && w >= 2)
                    {
                        t.smooth3x3(src.data(), src.stride, w, rows, dst.data(), dst.stride, 0, 0);
                        t.sharpen(src.data(), src.stride, w, rows, scratch.data(), scratch.stride, dst.data(),
                                  dst.stride, 2);
                    }
                }
            }
        // Macroblocks: 16-wide luma and 8-wide chroma rows that end their buffers.
        KemMacroblockCompareParams p;
        std::memset(&p, 0, sizeof(p));
        // With slack 0 the strides equal the row widths, 16 and 8, so the last row of each plane
        // ends its allocation exactly.
        TightPlane cy(16, 16, 0, 1), cu(8, 8, 0, 2), cv(8, 8, 0, 3), ry(16, 16, 0, 4), ru(8, 8, 0, 5),
            rv(8, 8, 0, 6), oy(16, 16, 0, 7), ou(8, 8, 0, 8), ov(8, 8, 0, 9), scratch(256, 1, 0, 10);
        uint32_t dc = 0;
        for (uint8_t weight : {0, 130})
        {
            t.compareMacroblock(&p, cy.data(), cu.data(), cv.data(), 16, 8, ry.data(), ru.data(), rv.data(), 16, 8,
                                oy.data(), ou.data(), ov.data(), 16, 8, &dc, 0, 255, 0, weight, scratch.data());
            t.temporalFilterMacroblock(&p, cy.data(), cu.data(), cv.data(), 16, 8, ry.data(), ru.data(), rv.data(),
                                       16, 8, oy.data(), ou.data(), ov.data(), 16, 8, &dc, 0, 255, 0, weight,
                                       scratch.data());
            t.weightBlock16x16(cy.data(), 16, oy.data(), 16, 0, 255, 3, weight);
        }
        // Takes no weight, so it runs once per tier, outside the loop over weights.
        t.snapToReference(4, cy.data(), cu.data(), cv.data(), 16, 8, ry.data(), ru.data(), rv.data(), 16, 8, oy.data(),
                          ou.data(), ov.data(), 16, 8, 7);
    }
}

TEST(KemBufferXor, Sse2FormEqualsTheByteLoopAtEveryOffset)
{
    KemVideoCheckRandom random(0xF0C5);
    // Lengths on and beside 16 and 64 bytes cover whole blocks and leftover tails; 0 must leave
    // the buffer unchanged.
    for (uint32_t length : {0u, 1u, 15u, 16u, 17u, 63u, 64u, 65u, 1500u})
        for (int dstOffset = 0; dstOffset < 16; ++dstOffset)
            for (int srcOffset = 0; srcOffset < 16; ++srcOffset)
            {
                // The 16-byte alignment makes each offset the exact misalignment, so the loops
                // cover all 256 pairings. The extra 64 bytes leave at least 49 behind the longest
                // range, even at offset 15.
                alignas(16) uint8_t dst[1500 + 64], src[1500 + 64], expected[1500 + 64];
                random.Fill(dst, sizeof(dst));
                random.Fill(src, sizeof(src));
                // The copy must be taken before the XOR under test changes dst. The whole arrays
                // are compared afterwards, so a write before or after the range fails as well.
                std::memcpy(expected, dst, sizeof(dst));
                for (uint32_t i = 0; i < length; ++i)
                    expected[dstOffset + i] ^= src[srcOffset + i];
                KemBufferXorSse2(dst + dstOffset, src + srcOffset, length);
                ASSERT_EQ(0, std::memcmp(expected, dst, sizeof(dst)))
                    << "length " << length << " offsets " << dstOffset << "/" << srcOffset;
            }
}

TEST(KemBufferXor, Sse2FormOfABufferWithItselfIsZero)
{
    for (uint32_t length : {0u, 1u, 15u, 16u, 17u, 1500u})
        for (int offset = 0; offset < 16; ++offset)
        {
            alignas(16) uint8_t buffer[1500 + 32];
            std::memset(buffer, 0xA5, sizeof(buffer));
            // Source and destination are the same bytes, so each block must be read from both
            // before it is stored. Partial overlap is not exercised.
            KemBufferXorSse2(buffer + offset, buffer + offset, length);
            // Walks the whole buffer: bytes inside the range must be 0 and all others must still
            // hold 0xA5, which catches both a short run and an overrun.
            for (size_t i = 0; i < sizeof(buffer); ++i)
                ASSERT_EQ(i >= size_t(offset) && i < offset + length ? 0 : 0xA5, buffer[i])
                    << "length " << length << " offset " << offset << " byte " << i;
        }
}
} // namespace
