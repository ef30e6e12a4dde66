/*
 * Fills one layer's macroblock records from the layer below, resets or clears records, and looks
 * up chroma QPs. Both range functions reject types above 1, then walk macroblocks in raster order,
 * one indexing by upper position and the other by lower. For dyadic layers both end in
 * DyadicModes, which settles kind, partitioning and reference indices and tells its caller whether
 * vectors remain to be scaled. Lower records must be complete before a derivation reads them, and
 * a derivation overwrites only some fields of the upper record.
 */
#include "H264/common/KemH264MbRecord.h"

#include <emmintrin.h>

#include <cstddef>
#include <cstring>
#include <utility>

#include "H264/common/KemH264Status.h"

namespace
{

// Table 8-15 for qPI 0 … 51, extended 12 entries below with 0 and 12 above with 39.
struct ChromaQpTable
{
    // Entry i + 12 holds the value for i, so -12 … 63 maps to 0 … 75.
    uint8_t v[76];
};
constexpr ChromaQpTable MakeChromaQp()
{
    constexpr uint8_t kAbove29[22] = {29, 30, 31, 32, 32, 33, 34, 34, 35, 35, 36,
                                      36, 37, 37, 37, 38, 38, 38, 39, 39, 39, 39};
    ChromaQpTable t{};
    for (int i = -12; i < 64; ++i)
    {
        // Clipping comes before the lookup: -5 gives 0, 30 gives kAbove29[0] = 29, and 60 is
        // clipped to 51 and gives 39.
        const int qpi = i < 0 ? 0 : i > 51 ? 51 : i;
        t.v[i + 12] = uint8_t(qpi < 30 ? qpi : kAbove29[qpi - 30]);
    }
    return t;
}
constexpr ChromaQpTable kChromaQp = MakeChromaQp();

bool IsIntra(const KemH264MbRecord* mb)
{
    // Kind 10 counts as intra too, so a record derived over an intra macroblock is treated as
    // intra when it serves as the lower layer of a further derivation.
    return mb->kind < KemH264MbKindInter;
}

void PresetResidualPrediction(KemH264MbRecord* upper, const KemH264MbRecord* lower)
{
    // The lower flag is included so that a residual inherited from a still lower layer carries
    // upward even when the middle macroblock codes none itself.
    upper->residualPredictionFlag = lower->codedBlockPattern != 0 || lower->residualPredictionFlag != 0;
}

// Everything of the dyadic derivation except the vectors of an inter lower macroblock.
bool DyadicModes(KemH264MbRecord* upper, const KemH264MbRecord* lower, uint32_t q)
{
    upper->kind = KemH264MbKindIntraBaseLayer;
    upper->mbTypeCode = KemH264PMbType16x16;
    PresetResidualPrediction(upper, lower);
    if (IsIntra(lower))
    {
        upper->vectors[0].x = int16_t(2 * lower->vectors[4 * q].x);
        upper->vectors[0].y = int16_t(2 * lower->vectors[4 * q].y);
        return false;
    }
    upper->kind = KemH264MbKindInterBaseMode;
    // The whole upper macroblock lies over one lower quadrant, so that quadrant's reference index
    // goes to all four of its own.
    std::memset(upper->refIdx, lower->refIdx[q], sizeof(upper->refIdx));
    // With any other lower type the quadrant is not split further, so the 16 × 16 type set above
    // stands.
    if (lower->mbTypeCode == KemH264PMbType8x8 || lower->mbTypeCode == KemH264PMbType8x8Ref0)
    {
        // The lower 8 × 8 partition's split becomes the upper macroblock's partitioning.
        switch (lower->subMbTypes[q])
        {
        case 1:
            upper->mbTypeCode = KemH264PMbType16x8;
            break;
        case 2:
            upper->mbTypeCode = KemH264PMbType8x16;
            break;
        case 3:
            upper->mbTypeCode = KemH264PMbType8x8;
            // A lower 4 × 4 block doubles to 8 × 8, so the four upper quadrants are themselves
            // unsplit.
            std::memset(upper->subMbTypes, 0, sizeof(upper->subMbTypes));
            break;
        default:
            break;
        }
    }
    return true;
}

void DeriveDyadicMbNoKernel(KemH264MbRecord* topLeft, uint32_t upperWidthInMbs, const KemH264MbRecord* lower)
{
    for (uint32_t q = 0; q < 4; ++q)
    {
        KemH264MbRecord* upper = topLeft + (q / 2) * upperWidthInMbs + (q % 2);
        if (!DyadicModes(upper, lower, q))
            continue;
        for (int j = 0; j < 4; ++j)
            for (int k = 0; k < 4; ++k)
            {
                // Lower block j of the quadrant covers upper quadrant j, hence one source for four
                // k. For q = 2 and j = 1, lower block 9 with x = 3 gives x = 6 in upper blocks 4
                // to 7.
                upper->vectors[4 * j + k].x = int16_t(2 * lower->vectors[4 * q + j].x);
                upper->vectors[4 * j + k].y = int16_t(2 * lower->vectors[4 * q + j].y);
            }
    }
}
} // namespace

uint8_t KemH264ChromaQp(int32_t qpPlusOffset)
{
    // Clamping keeps the index inside the table for any input.
    const int32_t i = qpPlusOffset < -12 ? -12 : qpPlusOffset > 63 ? 63 : qpPlusOffset;
    return kChromaQp.v[i + 12];
}

namespace
{
// Zeros at the 16-byte steps Steps... of a record, written as separate stores: a loop of them, or
// a memset, the compiler turns into a string store whose start-up costs more than the stores.
template <size_t... Steps> inline void ZeroBlocks(uint8_t* r, __m128i zero, std::index_sequence<Steps...>)
{
    (_mm_storeu_si128(reinterpret_cast<__m128i*>(r + 16 * Steps), zero), ...);
}
} // namespace

void KemH264MbRecordsReset(KemH264MbRecord* records, uint32_t count)
{
    // A whole picture's records are reset at its start: zeros in 16-byte stores (the last one
    // overlapping the one before it), the four position-bound offsets, which sit together, put
    // back in one store, then the kind and the mb_type.
    constexpr size_t kSize = sizeof(KemH264MbRecord), kOffsets = offsetof(KemH264MbRecord, sourceLumaOffset);
    // The tail store starts at kSize - 16, which must not fall before the record.
    static_assert(kSize >= 32, "a record spans two blocks at least");
    // The single 16-byte load and store must span exactly these four 32-bit fields; moving one of
    // them in the struct would lose its value or preserve a neighbour's.
    static_assert(offsetof(KemH264MbRecord, reconChromaOffset) == kOffsets + 12, "the offsets sit together");
    const __m128i zero = _mm_setzero_si128();
    for (uint32_t i = 0; i < count; ++i)
    {
        uint8_t* r = reinterpret_cast<uint8_t*>(&records[i]);
        // Must be read before the zero stores, which run over the offsets as well.
        const __m128i offsets = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r + kOffsets));
        ZeroBlocks(r, zero, std::make_index_sequence<kSize / 16>{});
        // Covers the bytes left when the size is no multiple of 16: for 300 bytes, 18 blocks reach
        // 288 and this store covers 284 to 299.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(r + kSize - 16), zero);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(r + kOffsets), offsets);
        records[i].kind = KemH264MbKindIntra16x16;
        records[i].mbTypeCode = 1;
    }
}

// Fields not listed here keep their values, among them kind, mbTypeCode, the QPs, the sample
// offsets, sliceIndex, lumaNonZero and motionPredictionFlags.
void KemH264MbRecordClearForRecode(KemH264MbRecord* r)
{
    std::memset(r->vectors, 0, sizeof(r->vectors));
    std::memset(r->vectorDiffs, 0, sizeof(r->vectorDiffs));
    std::memset(r->totalCoeff, 0, sizeof(r->totalCoeff));
    std::memset(r->deblockNonZero, 0, sizeof(r->deblockNonZero));
    std::memset(r->intraModes, 0, sizeof(r->intraModes));
    std::memset(r->subMbTypes, 0, sizeof(r->subMbTypes));
    std::memset(r->refIdx, 0, sizeof(r->refIdx));
    std::memset(r->cabacCodedBlockFlags, 0, sizeof(r->cabacCodedBlockFlags));
    r->codedBlockPattern = 0;
    r->mbQpDelta = 0;
    r->baseModeFlag = 0;
    r->residualPredictionFlag = 0;
    r->transform8x8 = 0;
    r->chromaPredMode = 0;
}

void KemH264DeriveSameResolution(KemH264MbRecord* upper, const KemH264MbRecord* lower)
{
    upper->kind = KemH264MbKindIntraBaseLayer;
    upper->mbTypeCode = lower->mbTypeCode;
    PresetResidualPrediction(upper, lower);
    std::memcpy(upper->refIdx, lower->refIdx, sizeof(upper->refIdx));
    // Vectors and reference indices are copied before the intra test, so they carry over from an
    // intra macroblock as well.
    std::memcpy(upper->vectors, lower->vectors, sizeof(upper->vectors));
    if (IsIntra(lower))
        return;
    upper->kind = KemH264MbKindInterBaseMode;
    // A skipped macroblock has no partitioning of its own to inherit, so the upper one becomes a
    // plain 16 × 16 and its subMbTypes stay untouched.
    if (lower->kind == KemH264MbKindSkip)
        upper->mbTypeCode = KemH264PMbType16x16;
    else
        std::memcpy(upper->subMbTypes, lower->subMbTypes, sizeof(upper->subMbTypes));
}

void KemH264DeriveDyadicQuadrant(KemH264MbRecord* upper, const KemH264MbRecord* lower, uint32_t quadrant)
{
    // The kernel receives the quadrant's four consecutive vectors, which block numbering by
    // quadrant makes possible, and runs only over an inter macroblock.
    if (DyadicModes(upper, lower, quadrant))
        KemH264CodecKernels.upscaleMotionVectors(upper->vectors, lower->vectors + 4 * quadrant);
}

void KemH264DeriveDyadicMb(KemH264MbRecord* topLeft, uint32_t upperWidthInMbs, const KemH264MbRecord* lower)
{
    DeriveDyadicMbNoKernel(topLeft, upperWidthInMbs, lower);
}

uint32_t KemH264DeriveMbFromLower(uint32_t scalabilityType, KemH264MbRecord* records,
                                  const KemH264MbRecord* lowerRecords, uint32_t firstMb, uint32_t endMb,
                                  int32_t cropRight, int32_t cropBottom, uint32_t widthInMbs, uint32_t heightInMbs,
                                  uint32_t lowerWidthInMbs)
{
    // Tested before the range, so an unsupported type is reported even when there is nothing to
    // derive.
    if (scalabilityType > 1)
        return KEM_H264_STATUS_UNSUPPORTED_SPATIAL_SCALABILITY;
    if (endMb <= firstMb || widthInMbs == 0)
        return 0;
    // Columns and rows past the scaled lower layer have no lower macroblock.
    const int64_t lastColumn = int64_t(widthInMbs) - 1 - (cropRight > 0 ? cropRight : 0);
    // Signed 64-bit arithmetic lets a crop as large as the layer go negative, so nothing is
    // derived. A width of 10 with cropRight 2 gives last column 7, skipping 8 and 9.
    const int64_t lastRow = int64_t(heightInMbs) - 1 - (cropBottom > 0 ? cropBottom : 0);
    for (uint32_t mb = firstMb; mb < endMb; ++mb)
    {
        const uint32_t x = mb % widthInMbs, y = mb / widthInMbs;
        // Rows only grow in raster order, so nothing later can be covered; a column past the edge
        // skips just that macroblock, since the next row may be covered again.
        if (int64_t(y) > lastRow)
            break;
        if (int64_t(x) > lastColumn)
            continue;
        if (scalabilityType == 0)
            KemH264DeriveSameResolution(records + mb, lowerRecords + y * lowerWidthInMbs + x);
        else
            KemH264DeriveDyadicQuadrant(records + mb, lowerRecords + (y / 2) * lowerWidthInMbs + x / 2,
                                        2 * (y % 2) + (x % 2));
    }
    return 0;
}

uint32_t KemH264DeriveUpperFromLower(uint32_t scalabilityType, const KemH264MbRecord* lowerRecords,
                                     KemH264MbRecord* upperRecords, uint32_t lowerWidthInMbs, uint32_t firstLowerMb,
                                     uint32_t endLowerMb)
{
    if (scalabilityType > 1)
        return KEM_H264_STATUS_UNSUPPORTED_SPATIAL_SCALABILITY;
    if (lowerWidthInMbs == 0)
        return 0;
    for (uint32_t mb = firstLowerMb; mb < endLowerMb; ++mb)
    {
        if (scalabilityType == 0)
        {
            // The same index serves both layers, which therefore need equal widths in macroblocks.
            KemH264DeriveSameResolution(upperRecords + mb, lowerRecords + mb);
            continue;
        }
        const uint32_t x = mb % lowerWidthInMbs, y = mb / lowerWidthInMbs;
        const uint32_t upperWidth = 2 * lowerWidthInMbs;
        // With a lower width of 10, lower (3, 2) starts at upper (6, 4), index 4 × 20 + 6 = 86. No
        // cropping applies here, so the upper array needs room for all four macroblocks over each
        // lower one.
        KemH264DeriveDyadicMb(upperRecords + 2 * y * upperWidth + 2 * x, upperWidth, lowerRecords + mb);
    }
    return 0;
}
