// Macroblock records: reset, clearing for a recode, the chroma QP table, and the derivation of an
// upper layer's records from the layer below as tables of cases.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "H264/common/KemH264MbRecord.h"
#include "H264/common/KemH264Status.h"

namespace
{
KemH264MbRecord Filled(uint8_t byte)
{
    KemH264MbRecord r;
    std::memset(&r, byte, sizeof(r));
    return r;
}

TEST(KemH264MbRecord, ResetKeepsOnlyTheOffsets)
{
    std::vector<KemH264MbRecord> records(3, Filled(0xA7));
    records[1].sourceLumaOffset = 1234;
    records[1].reconChromaOffset = -56;
    KemH264MbRecordsReset(records.data(), 2);
    for (int i = 0; i < 2; ++i)
    {
        KemH264MbRecord expected;
        std::memset(&expected, 0, sizeof(expected));
        expected.kind = KemH264MbKindIntra16x16;
        expected.mbTypeCode = 1;
        expected.sourceLumaOffset = records[size_t(i)].sourceLumaOffset;
        expected.sourceChromaOffset = records[size_t(i)].sourceChromaOffset;
        expected.reconLumaOffset = records[size_t(i)].reconLumaOffset;
        expected.reconChromaOffset = records[size_t(i)].reconChromaOffset;
        EXPECT_EQ(0, std::memcmp(&records[size_t(i)], &expected, sizeof(expected))) << i;
    }
    EXPECT_EQ(records[1].sourceLumaOffset, 1234);
    EXPECT_EQ(records[1].reconChromaOffset, -56);
    const KemH264MbRecord untouched = Filled(0xA7);
    EXPECT_EQ(0, std::memcmp(&records[2], &untouched, sizeof(untouched))) << "count respected";
}

TEST(KemH264MbRecord, ClearForRecodeClearsWhatCodingWrote)
{
    KemH264MbRecord r = Filled(0x3C);
    KemH264MbRecordClearForRecode(&r);
    for (const KemH264Mv& v : r.vectors)
        EXPECT_EQ(v.x | v.y, 0);
    for (const KemH264Mv& v : r.vectorDiffs)
        EXPECT_EQ(v.x | v.y, 0);
    for (int k = 0; k < 24; ++k)
        EXPECT_EQ(r.totalCoeff[k] | r.deblockNonZero[k], 0);
    for (int k = 0; k < 16; ++k)
        EXPECT_EQ(r.intraModes[k], 0);
    for (int k = 0; k < 4; ++k)
        EXPECT_EQ(r.subMbTypes[k] | r.refIdx[k], 0);
    for (uint8_t f : r.cabacCodedBlockFlags)
        EXPECT_EQ(f, 0);
    EXPECT_EQ(r.codedBlockPattern | r.mbQpDelta | r.baseModeFlag | r.residualPredictionFlag | r.transform8x8 |
                  r.chromaPredMode,
              0);
    // What the position or the slice gives stays.
    EXPECT_EQ(r.kind, 0x3C3C);
    EXPECT_EQ(r.qp, 0x3C);
    EXPECT_EQ(r.sliceIndex, 0x3C);
    EXPECT_EQ(r.reconLumaOffset, 0x3C3C3C3C);
    EXPECT_EQ(r.lumaNonZero[0], 0x3C);
    EXPECT_EQ(r.motionPredictionFlags[0], 0x3C);
}

TEST(KemH264MbRecord, ChromaQpTable)
{
    const struct
    {
        int32_t in;
        uint8_t out;
    } cases[] = {{-12, 0}, {-1, 0},  {0, 0},   {29, 29}, {30, 29}, {34, 32},
                 {39, 35}, {45, 38}, {48, 39}, {51, 39}, {52, 39}, {63, 39}};
    for (const auto& c : cases)
        EXPECT_EQ(KemH264ChromaQp(c.in), c.out) << c.in;
}

// ===== derivation ==================================================================================

// A lower macroblock as a coder leaves it.
struct Lower
{
    uint16_t kind;
    uint8_t mbTypeCode;
    uint8_t subMbTypes[4];
    uint8_t codedBlockPattern;
    uint8_t residualPredictionFlag;
};

KemH264MbRecord MakeLower(const Lower& l)
{
    KemH264MbRecord r;
    KemH264MbRecordsReset(&r, 1);
    r.kind = l.kind;
    r.mbTypeCode = l.mbTypeCode;
    std::memcpy(r.subMbTypes, l.subMbTypes, 4);
    r.codedBlockPattern = l.codedBlockPattern;
    r.residualPredictionFlag = l.residualPredictionFlag;
    for (int k = 0; k < 16; ++k)
        r.vectors[k] = KemH264Mv{int16_t(10 * k - 75), int16_t(3 - 7 * k)};
    for (int q = 0; q < 4; ++q)
        r.refIdx[q] = uint8_t(q + 1);
    return r;
}

TEST(KemH264MbRecord, SameResolutionDerivation)
{
    struct Case
    {
        const char* name;
        Lower lower;
        uint16_t kind;
        uint8_t mbTypeCode;
        bool subTypesCopied;
        uint8_t residualPrediction;
    };
    const Case cases[] = {
        {"P_Skip", {KemH264MbKindSkip, 9, {0, 0, 0, 0}, 0, 0}, KemH264MbKindInterBaseMode, 0, false, 0},
        {"P 8x8 with residual", {KemH264MbKindInter, 3, {0, 1, 2, 3}, 0x12, 0}, KemH264MbKindInterBaseMode, 3, true, 1},
        {"P 16x8 predicting residual",
         {KemH264MbKindInter, 1, {0, 0, 0, 0}, 0, 1},
         KemH264MbKindInterBaseMode,
         1,
         true,
         1},
        {"base mode over base mode",
         {KemH264MbKindInterBaseMode, 2, {0, 0, 0, 0}, 0, 0},
         KemH264MbKindInterBaseMode,
         2,
         true,
         0},
        {"intra 4x4", {KemH264MbKindIntra4x4, 0, {0, 0, 0, 0}, 0x05, 0}, KemH264MbKindIntraBaseLayer, 0, false, 1},
        {"I_BL", {KemH264MbKindIntraBaseLayer, 0, {0, 0, 0, 0}, 0, 0}, KemH264MbKindIntraBaseLayer, 0, false, 0},
    };
    for (const Case& tc : cases)
    {
        SCOPED_TRACE(tc.name);
        const KemH264MbRecord lower = MakeLower(tc.lower);
        KemH264MbRecord upper;
        KemH264MbRecordsReset(&upper, 1);
        upper.subMbTypes[2] = 7; // shows whether the sub-types were copied
        KemH264DeriveSameResolution(&upper, &lower);
        EXPECT_EQ(upper.kind, tc.kind);
        EXPECT_EQ(upper.mbTypeCode, tc.mbTypeCode);
        EXPECT_EQ(upper.residualPredictionFlag, tc.residualPrediction);
        EXPECT_EQ(0, std::memcmp(upper.vectors, lower.vectors, sizeof(upper.vectors)));
        EXPECT_EQ(0, std::memcmp(upper.refIdx, lower.refIdx, sizeof(upper.refIdx)));
        EXPECT_EQ(upper.subMbTypes[2], tc.subTypesCopied ? lower.subMbTypes[2] : 7);
    }
}

TEST(KemH264MbRecord, DyadicQuadrantDerivation)
{
    struct Case
    {
        const char* name;
        Lower lower;
        uint32_t quadrant;
        uint16_t kind;
        uint8_t mbTypeCode;
        bool subTypesCleared;
        uint8_t residualPrediction;
    };
    const Case cases[] = {
        // Quadrant 2 split 4 × 4: the upper macroblock below-left is 8 × 8 with four 8 × 8 sub-blocks.
        {"8x8, quadrant split 4x4",
         {KemH264MbKindInter, 3, {0, 1, 3, 2}, 0, 0},
         2,
         KemH264MbKindInterBaseMode,
         3,
         true,
         0},
        {"8x8, quadrant split 8x4",
         {KemH264MbKindInter, 3, {0, 1, 3, 2}, 0, 0},
         1,
         KemH264MbKindInterBaseMode,
         1,
         false,
         0},
        {"8x8ref0, quadrant split 4x8",
         {KemH264MbKindInter, 4, {0, 1, 3, 2}, 0x20, 0},
         3,
         KemH264MbKindInterBaseMode,
         2,
         false,
         1},
        {"8x8, quadrant whole",
         {KemH264MbKindInter, 3, {0, 1, 3, 2}, 0, 0},
         0,
         KemH264MbKindInterBaseMode,
         0,
         false,
         0},
        {"16x8", {KemH264MbKindInter, 1, {3, 3, 3, 3}, 0, 0}, 3, KemH264MbKindInterBaseMode, 0, false, 0},
        {"P_Skip", {KemH264MbKindSkip, 9, {0, 0, 0, 0}, 0, 1}, 1, KemH264MbKindInterBaseMode, 0, false, 1},
        {"intra 16x16 with residual",
         {KemH264MbKindIntra16x16, 1, {0, 0, 0, 0}, 0x01, 0},
         3,
         KemH264MbKindIntraBaseLayer,
         0,
         false,
         1},
        {"I_PCM", {KemH264MbKindIntraPcm, 25, {0, 0, 0, 0}, 0, 0}, 0, KemH264MbKindIntraBaseLayer, 0, false, 0},
    };
    for (const Case& tc : cases)
    {
        SCOPED_TRACE(tc.name);
        const KemH264MbRecord lower = MakeLower(tc.lower);
        KemH264MbRecord upper;
        KemH264MbRecordsReset(&upper, 1);
        std::memset(upper.subMbTypes, 9, sizeof(upper.subMbTypes));
        KemH264DeriveDyadicQuadrant(&upper, &lower, tc.quadrant);
        EXPECT_EQ(upper.kind, tc.kind);
        EXPECT_EQ(upper.mbTypeCode, tc.mbTypeCode);
        EXPECT_EQ(upper.residualPredictionFlag, tc.residualPrediction);
        EXPECT_EQ(upper.subMbTypes[0], tc.subTypesCleared ? 0 : 9);
        const KemH264Mv* base = lower.vectors + 4 * tc.quadrant;
        if (tc.kind == KemH264MbKindInterBaseMode)
        {
            for (int k = 0; k < 16; ++k)
            {
                EXPECT_EQ(upper.vectors[k].x, 2 * base[k / 4].x) << k;
                EXPECT_EQ(upper.vectors[k].y, 2 * base[k / 4].y) << k;
            }
            for (int q = 0; q < 4; ++q)
                EXPECT_EQ(upper.refIdx[q], lower.refIdx[tc.quadrant]);
        }
        else
        {
            EXPECT_EQ(upper.vectors[0].x, 2 * base[0].x);
            EXPECT_EQ(upper.vectors[0].y, 2 * base[0].y);
            EXPECT_EQ(upper.vectors[1].x | upper.vectors[1].y, 0);
        }
    }
}

// A lower layer of 3 × 2 macroblocks with a mixture of kinds, its upper layer 6 × 4.
std::vector<KemH264MbRecord> LowerLayer()
{
    const Lower kinds[6] = {
        {KemH264MbKindInter, 3, {0, 1, 2, 3}, 0x01, 0}, {KemH264MbKindSkip, 9, {0, 0, 0, 0}, 0, 0},
        {KemH264MbKindIntra4x4, 0, {0, 0, 0, 0}, 0, 0}, {KemH264MbKindInter, 2, {0, 0, 0, 0}, 0, 1},
        {KemH264MbKindInter, 4, {3, 3, 1, 0}, 0, 0},    {KemH264MbKindIntra16x16, 1, {0, 0, 0, 0}, 0x21, 0},
    };
    std::vector<KemH264MbRecord> records;
    for (const Lower& l : kinds)
    {
        records.push_back(MakeLower(l));
        for (KemH264Mv& v : records.back().vectors)
            v.x = int16_t(v.x + 100 * int(records.size()));
    }
    return records;
}

std::vector<KemH264MbRecord> FreshUpper(size_t count)
{
    std::vector<KemH264MbRecord> upper(count);
    for (size_t i = 0; i < count; ++i)
    {
        std::memset(&upper[i], 0, sizeof(KemH264MbRecord));
        upper[i].reconLumaOffset = int32_t(i);
    }
    KemH264MbRecordsReset(upper.data(), uint32_t(count));
    return upper;
}

TEST(KemH264MbRecord, DerivationOfAWholeDyadicLayerEitherWay)
{
    const std::vector<KemH264MbRecord> lower = LowerLayer();
    std::vector<KemH264MbRecord> fromUpper = FreshUpper(24), fromLower = FreshUpper(24), perMb = FreshUpper(24);
    EXPECT_EQ(KemH264DeriveMbFromLower(1, fromUpper.data(), lower.data(), 0, 24, 0, 0, 6, 4, 3), 0u);
    EXPECT_EQ(KemH264DeriveUpperFromLower(1, lower.data(), fromLower.data(), 3, 0, 6), 0u);
    for (uint32_t mb = 0; mb < 24; ++mb)
        EXPECT_EQ(KemH264DeriveMbFromLower(1, perMb.data(), lower.data(), mb, mb + 1, 0, 0, 6, 4, 3), 0u);
    for (size_t i = 0; i < 24; ++i)
    {
        EXPECT_EQ(0, std::memcmp(&fromUpper[i], &fromLower[i], sizeof(KemH264MbRecord))) << "upper mb " << i;
        EXPECT_EQ(0, std::memcmp(&fromUpper[i], &perMb[i], sizeof(KemH264MbRecord))) << "upper mb " << i;
    }
    // Upper (3, 1) lies over quadrant 3 of lower (1, 0), the P_Skip; upper (4, 2) over quadrant 0 of
    // lower (2, 1), the intra 16 × 16.
    EXPECT_EQ(fromUpper[1 * 6 + 3].kind, KemH264MbKindInterBaseMode);
    EXPECT_EQ(fromUpper[1 * 6 + 3].vectors[5].x, 2 * lower[1].vectors[13].x);
    EXPECT_EQ(fromUpper[2 * 6 + 4].kind, KemH264MbKindIntraBaseLayer);
    EXPECT_EQ(fromUpper[2 * 6 + 4].residualPredictionFlag, 1);
    // Lower (1, 1), 8 × 8 ref0 with quadrants split (4 × 4, 4 × 4, 8 × 4, 8 × 8).
    EXPECT_EQ(fromUpper[2 * 6 + 2].mbTypeCode, KemH264PMbType8x8);
    EXPECT_EQ(fromUpper[3 * 6 + 2].mbTypeCode, KemH264PMbType16x8);
    EXPECT_EQ(fromUpper[3 * 6 + 3].mbTypeCode, KemH264PMbType16x16);
    // Every intra lower macroblock gives four I_BL macroblocks.
    for (uint32_t y : {0u, 1u})
        for (uint32_t x : {4u, 5u})
            EXPECT_EQ(fromUpper[y * 6 + x].kind, KemH264MbKindIntraBaseLayer);
}

TEST(KemH264MbRecord, DerivationOfASameResolutionLayer)
{
    const std::vector<KemH264MbRecord> lower = LowerLayer();
    std::vector<KemH264MbRecord> a = FreshUpper(6), b = FreshUpper(6);
    EXPECT_EQ(KemH264DeriveMbFromLower(0, a.data(), lower.data(), 0, 6, 0, 0, 3, 2, 3), 0u);
    EXPECT_EQ(KemH264DeriveUpperFromLower(0, lower.data(), b.data(), 3, 0, 6), 0u);
    for (size_t i = 0; i < 6; ++i)
    {
        KemH264MbRecord expected = FreshUpper(6)[i];
        KemH264DeriveSameResolution(&expected, &lower[i]);
        EXPECT_EQ(0, std::memcmp(&a[i], &expected, sizeof(expected))) << i;
        EXPECT_EQ(0, std::memcmp(&b[i], &expected, sizeof(expected))) << i;
    }
}

// The range walk: which upper macroblocks of a 6 × 4 layer a call derives.
TEST(KemH264MbRecord, RangesAndCroppedEdges)
{
    struct Case
    {
        const char* name;
        uint32_t firstMb, endMb;
        int32_t cropRight, cropBottom;
        const char* derived; // one character per macroblock, rows of 6
    };
    const Case cases[] = {
        {"whole picture", 0, 24, 0, 0,
         "xxxxxx"
         "xxxxxx"
         "xxxxxx"
         "xxxxxx"},
        {"one macroblock", 9, 10, 0, 0,
         "......"
         "...x.."
         "......"
         "......"},
        {"a range over two rows", 4, 9, 0, 0,
         "....xx"
         "xxx..."
         "......"
         "......"},
        {"right and bottom not covered", 0, 24, 2, 1,
         "xxxx.."
         "xxxx.."
         "xxxx.."
         "......"},
        {"negative offsets skip nothing", 0, 24, -1, -3,
         "xxxxxx"
         "xxxxxx"
         "xxxxxx"
         "xxxxxx"},
        {"empty range", 5, 5, 0, 0,
         "......"
         "......"
         "......"
         "......"},
    };
    const std::vector<KemH264MbRecord> lower = LowerLayer();
    for (const Case& tc : cases)
    {
        SCOPED_TRACE(tc.name);
        std::vector<KemH264MbRecord> upper = FreshUpper(24);
        const std::vector<KemH264MbRecord> fresh = upper;
        ASSERT_EQ(KemH264DeriveMbFromLower(1, upper.data(), lower.data(), tc.firstMb, tc.endMb, tc.cropRight,
                                           tc.cropBottom, 6, 4, 3),
                  0u);
        std::string derived;
        for (size_t i = 0; i < 24; ++i)
            derived += std::memcmp(&upper[i], &fresh[i], sizeof(KemH264MbRecord)) ? 'x' : '.';
        EXPECT_EQ(derived, tc.derived);
    }
}

TEST(KemH264MbRecord, ScalabilityTypeTwoIsRefusedAndChangesNothing)
{
    const std::vector<KemH264MbRecord> lower = LowerLayer();
    for (uint32_t type : {2u, 3u, 0xFFFFFFFFu})
    {
        std::vector<KemH264MbRecord> upper = FreshUpper(24);
        const std::vector<KemH264MbRecord> fresh = upper;
        EXPECT_EQ(KemH264DeriveMbFromLower(type, upper.data(), lower.data(), 0, 24, 0, 0, 6, 4, 3),
                  uint32_t(KEM_H264_STATUS_UNSUPPORTED_SPATIAL_SCALABILITY));
        EXPECT_EQ(KemH264DeriveUpperFromLower(type, lower.data(), upper.data(), 3, 0, 6),
                  uint32_t(KEM_H264_STATUS_UNSUPPORTED_SPATIAL_SCALABILITY));
        EXPECT_EQ(0, std::memcmp(upper.data(), fresh.data(), 24 * sizeof(KemH264MbRecord)));
    }
}
} // namespace
