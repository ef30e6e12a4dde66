// Random macroblocks for the macroblock-layer writers' read-back tests: records of every kind
// the writers code with levels consistent with their pattern, and the comparison of a written
// macroblock with the parser's reading of it.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>

#include "H264/common/KemH264MbRecord.h"
#include "KemH264MbLayerReader.h"

// Levels of one macroblock in the slice context's layout.
struct Levels
{
    // Used by Intra16x16 only, whose luma blocks then leave position 0 empty.
    int16_t lumaDc[16];
    int16_t luma[16][16];
    int16_t chromaDc[2][4];
    int16_t chroma[2][4][16];
};

// The magnitude is 1 in 70 % of draws, up to 4 in 20 %, up to 40 in 8 % and up to 2000 in 2 %. It
// is never 0, so every position RandomBlock picks really holds a level.
inline int16_t RandomLevel(std::mt19937& rng)
{
    const uint32_t r = rng() % 100;
    const int16_t magnitude = int16_t(r < 70 ? 1 : r < 90 ? 1 + rng() % 4 : r < 98 ? 1 + rng() % 40 : 1 + rng() % 2000);
    return rng() % 2 ? magnitude : int16_t(-magnitude);
}

// Fills positions first … count − 1 of a block sparsely (or leaves it empty).
inline void RandomBlock(std::mt19937& rng, int16_t* block, uint32_t count, uint32_t first)
{
    // Clears the positions below first too, and comes before the early return, so an empty block
    // is all zero.
    std::memset(block, 0, count * sizeof(int16_t));
    if (rng() % 4 == 0)
        return;
    const uint32_t density = 1 + rng() % 100;
    for (uint32_t i = first; i < count; ++i)
        if (rng() % 100 < density)
            block[i] = RandomLevel(rng);
}

// One stream configuration to draw macroblocks for. Slice types are taken modulo 5, so 0 and 5
// both mean a P slice.
struct Case
{
    const char* name;
    uint32_t sliceType;
    uint32_t numRefIdxActiveMinus1;
    bool transform8x8Mode;
    bool enhancement;
};

// A random macroblock for the case: record fields and levels consistent with its pattern.
inline void RandomMb(std::mt19937& rng, const Case& c, KemH264MbRecord& r, Levels& lv)
{
    const bool pSlice = c.sliceType % 5 == 0;
    std::memset(&lv, 0, sizeof lv);
    KemH264MbRecordClearForRecode(&r);
    r.baseModeFlag = 0;
    r.qp = uint8_t(rng() % 52);
    r.qpChroma = KemH264ChromaQp(r.qp);
    // One draw decides the kind. In a P slice 0–14 is skip, 15–34 base mode in an enhancement
    // layer, the rest below 50 intra, and 50–99 inter. Other slices have no skip or inter: 0–34 is
    // base mode in an enhancement layer, everything else intra.
    const uint32_t pick = rng() % 100;
    if (pSlice && pick < 15)
    {
        r.kind = KemH264MbKindSkip;
        return;
    }
    if (c.enhancement && pick < 35)
    {
        r.baseModeFlag = 1;
        r.kind = pSlice && rng() % 3 ? KemH264MbKindInterBaseMode : KemH264MbKindIntraBaseLayer;
    }
    else if (!pSlice || pick < 50)
    {
        const uint32_t k = rng() % 3;
        // Without the 8x8 transform mode k = 2 falls back to Intra4x4, so Intra8x8 appears only
        // where the stream allows it.
        r.kind = k == 0 ? KemH264MbKindIntra16x16 : KemH264MbKindIntra4x4;
        r.transform8x8 = k == 2 && c.transform8x8Mode;
        if (r.transform8x8)
            r.kind = KemH264MbKindIntra8x8;
        r.chromaPredMode = uint8_t(rng() % 4);
        for (uint8_t& m : r.intraModes)
            m = rng() % 3 ? uint8_t(0x80) : uint8_t(rng() % 8);
        // Must follow the loop: Intra16x16 keeps its single mode, 0 to 3, in entry 0.
        if (r.kind == KemH264MbKindIntra16x16)
            r.intraModes[0] = uint8_t(rng() % 4);
    }
    else
    {
        r.kind = KemH264MbKindInter;
        // Code 4 implies reference 0 for all four quadrants, so it is drawn only when more than
        // one reference is active.
        r.mbTypeCode = uint8_t(rng() % (c.numRefIdxActiveMinus1 ? 5 : 4));
        for (uint32_t q = 0; q < 4; ++q)
        {
            r.subMbTypes[q] = r.mbTypeCode >= 3 ? uint8_t(rng() % 4) : 0;
            r.refIdx[q] = r.mbTypeCode == 4 ? 0 : uint8_t(rng() % (c.numRefIdxActiveMinus1 + 1));
            r.motionPredictionFlags[q] = c.enhancement ? uint8_t(rng() % 2) : 0;
        }
        for (KemH264Mv& d : r.vectorDiffs)
        {
            // One difference in ten spans ±3000, the others ±64; the modulus 2 · range + 1
            // includes both ends.
            const int32_t range = rng() % 10 ? 64 : 3000;
            d.x = int16_t(int32_t(rng() % uint32_t(2 * range + 1)) - range);
            d.y = int16_t(int32_t(rng() % uint32_t(2 * range + 1)) - range);
        }
    }
    if (c.enhancement && r.kind >= KemH264MbKindInter)
        r.residualPredictionFlag = uint8_t(rng() % 2);

    const bool i16 = r.kind == KemH264MbKindIntra16x16;
    // Intra16x16 can signal only all or none of the luma quadrants, hence 15 or 0.
    const uint32_t luma = i16 ? (rng() % 2 ? 15 : 0) : rng() % 16;
    const uint32_t chroma = rng() % 3;
    // Luma quadrants take bits 0–3 and chroma bits 4–5: luma 5 with chroma 2 gives 37.
    r.codedBlockPattern = uint8_t(luma | chroma << 4);
    // The 8x8 transform may not cross a partition edge, so every quadrant must be undivided, and
    // the flag is drawn only when luma is coded.
    const bool all8x8 =
        r.mbTypeCode < 3 || (!r.subMbTypes[0] && !r.subMbTypes[1] && !r.subMbTypes[2] && !r.subMbTypes[3]);
    if (luma && c.transform8x8Mode && (r.baseModeFlag || (r.kind == KemH264MbKindInter && all8x8)))
        r.transform8x8 = uint8_t(rng() % 2);
    // Drawn even when the luma pattern is 0, because Intra16x16 codes its DC block regardless.
    if (i16)
        RandomBlock(rng, lv.lumaDc, 16, 0);
    for (uint32_t q = 0; q < 4; ++q)
        if ((luma >> q) & 1)
        {
            // An 8x8 block spans four consecutive luma entries: quadrant 2 runs from luma[8]
            // through luma[11].
            if (r.transform8x8)
                RandomBlock(rng, &lv.luma[0][0] + 64 * q, 64, 0);
            else
                for (uint32_t b = 0; b < 4; ++b)
                    RandomBlock(rng, lv.luma[4 * q + b], 16, i16 ? 1 : 0);
        }
    for (uint32_t p = 0; p < 2; ++p)
    {
        if (chroma)
            RandomBlock(rng, lv.chromaDc[p], 4, 0);
        for (uint32_t j = 0; chroma == 2 && j < 4; ++j)
            RandomBlock(rng, lv.chroma[p][j], 16, 1);
    }
}

// The parser's reading of a written macroblock against what was written: record fields,
// partitions and every level.
inline void ExpectMacroblockReadBack(const KemH264MbRecord& r, const Levels& lv, const ReadMbLayer& m)
{
    const KemH264MbRecord& g = m.record;
    // A fatal failure returns from this function only; the calling test carries on.
    ASSERT_EQ(r.kind == KemH264MbKindSkip, m.skipped);
    EXPECT_EQ(r.qp, g.qp);
    if (m.skipped)
        return;
    EXPECT_EQ(r.kind, g.kind);
    EXPECT_EQ(r.codedBlockPattern, g.codedBlockPattern);
    EXPECT_EQ(r.transform8x8, g.transform8x8);
    EXPECT_EQ(r.baseModeFlag, g.baseModeFlag);
    // RandomMb draws no counts, so r.totalCoeff has to be filled in before this comparison.
    for (uint32_t i = 0; i < 24; ++i)
        EXPECT_EQ(r.totalCoeff[i], g.totalCoeff[i]) << "block " << i;
    if (r.kind < KemH264MbKindInter && !r.baseModeFlag)
    {
        EXPECT_EQ(r.chromaPredMode, g.chromaPredMode);
    }
    if (r.kind >= KemH264MbKindInter)
    {
        EXPECT_EQ(r.residualPredictionFlag, g.residualPredictionFlag);
    }
    if (r.kind == KemH264MbKindInter)
    {
        EXPECT_EQ(r.mbTypeCode, g.mbTypeCode);
        const uint32_t shape = r.mbTypeCode >= 3 ? 3 : r.mbTypeCode;
        // Indexed by shape, these visit the first slot of each partition: shape 1 visits 0 and 2,
        // shape 2 visits 0 and 1, shape 3 all four. The sub-partition loop below reuses them, so
        // slot 2 with sub type 1 compares vector differences 8 and 10.
        const uint32_t end[4] = {1, 4, 2, 4}, step[4] = {1, 2, 1, 1};
        for (uint32_t slot = 0; slot < end[shape]; slot += step[shape])
        {
            EXPECT_EQ(r.motionPredictionFlags[slot], g.motionPredictionFlags[slot]);
            if (!r.motionPredictionFlags[slot])
            {
                EXPECT_EQ(r.refIdx[slot], g.refIdx[slot]) << "slot " << slot;
            }
            const uint32_t sub = r.mbTypeCode >= 3 ? r.subMbTypes[slot] : 0;
            if (r.mbTypeCode >= 3)
            {
                EXPECT_EQ(sub, g.subMbTypes[slot]);
            }
            for (uint32_t b = 0; b < (r.mbTypeCode >= 3 ? end[sub] : 1); b += r.mbTypeCode >= 3 ? step[sub] : 1)
            {
                EXPECT_EQ(r.vectorDiffs[4 * slot + b].x, g.vectorDiffs[4 * slot + b].x);
                EXPECT_EQ(r.vectorDiffs[4 * slot + b].y, g.vectorDiffs[4 * slot + b].y);
            }
        }
    }
    const bool i16 = r.kind == KemH264MbKindIntra16x16 && !r.baseModeFlag;
    for (uint32_t i = 0; i16 && i < 16; ++i)
        EXPECT_EQ(lv.lumaDc[i], m.lumaDc[i]) << "DC " << i;
    for (uint32_t k = 0; k < 16; ++k)
    {
        // Turns block order into a 4x4 block position: k = 6 lies in quadrant 1 at bx = 2, by = 1.
        // Its level i = 5 (x = 1, y = 1) is read from m.luma[89].
        const uint32_t q = k / 4, bx = 2 * (q % 2) + k % 2, by = 2 * (q / 2) + (k / 2) % 2;
        for (uint32_t i = i16 ? 1 : 0; i < 16; ++i)
        {
            const uint32_t x = i % 4, y = i / 4;
            // Quadrants without a pattern bit must read back as 0. With the 8x8 transform the
            // quadrant is an 8-wide raster, so k = 6, i = 5 is entry 41 of quadrant 1.
            const int16_t want = !((r.codedBlockPattern >> q) & 1) ? 0
                                 : r.transform8x8
                                     ? (&lv.luma[0][0] + 64 * q)[8 * (4 * ((k / 2) % 2) + y) + 4 * (k % 2) + x]
                                     : lv.luma[k][i];
            ASSERT_EQ(want, m.luma[(4 * by + y) * 16 + 4 * bx + x]) << "block " << k << " at " << i;
        }
    }
    for (uint32_t p = 0; p < 2; ++p)
    {
        // Needs no pattern check: RandomMb leaves these at 0 when chroma is not coded.
        for (uint32_t i = 0; i < 4; ++i)
            EXPECT_EQ(lv.chromaDc[p][i], m.chromaDc[p][i]);
        // Position 0 belongs to the DC block and is skipped. The parser's plane is 8 wide: j = 3,
        // i = 6 is entry 46.
        for (uint32_t j = 0; j < 4; ++j)
            for (uint32_t i = 1; i < 16; ++i)
                // Below chroma pattern 2 no AC level is coded (nor moved to the slice context).
                ASSERT_EQ((r.codedBlockPattern >> 4) >= 2 ? lv.chroma[p][j][i] : 0,
                          m.chroma[p][(4 * (j / 2) + i / 4) * 8 + 4 * (j % 2) + i % 4]);
    }
}
