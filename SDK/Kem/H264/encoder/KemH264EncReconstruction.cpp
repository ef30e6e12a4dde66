/*
 * Rebuilds a macroblock's samples from its quantised levels: the levels are scaled, inverse
 * transformed to a residual and added, with clipping, to the prediction held in the macroblock
 * object. Inter macroblocks are coded and rebuilt in one call, or rebuilt from levels already
 * stored there, alone or accumulated onto a base layer's coefficients. The intra functions also
 * form the source difference, transform it and quantise it themselves. The macroblock object is
 * the shared state: predictions must be in it before a call, and levels, intra pattern flags and
 * reconstructed chroma DC values are left in it afterwards.
 */
#include "H264/encoder/KemH264EncReconstruction.h"

#include <emmintrin.h>

#include <cstring>

#include "H264/common/KemH264CodecKernels.h"
#include "H264/encoder/KemH264EncMacroblock.h"
#include "H264/encoder/KemH264EncResidual.h"
#include "H264/common/KemH264Reconstruction.h"
#include "H264/common/KemH264TransformKernels.h"
#include "Video/KemVideoKernelTable.h"

namespace
{
// Sample offset of luma block k (quadrant order) and of quadrant q in an area of `stride`.
inline int32_t BlockPixel(uint32_t k, int32_t stride)
{
    // The low bits of k pick the block inside its quadrant and the high bits pick the quadrant.
    // For k = 6, q is 1, so x = 8 + 0 and y = 0 + 4, which gives 8 + 4 * stride.
    const uint32_t q = k / 4;
    return int32_t(8 * (q % 2) + 4 * (k % 2)) + int32_t(8 * (q / 2) + 4 * ((k / 2) % 2)) * stride;
}
inline int32_t QuadrantPixel(uint32_t q, int32_t stride)
{
    // Quadrant 3 gives 8 + 8 * stride, the same place as luma block 12.
    return int32_t(8 * (q % 2)) + int32_t(8 * (q / 2)) * stride;
}
inline int32_t ChromaPixel(uint32_t j, int32_t stride)
{
    // The four 4 × 4 blocks of an 8 × 8 chroma plane in raster order; j = 2 gives 4 * stride.
    return int32_t(4 * (j % 2)) + int32_t(4 * (j / 2)) * stride;
}

// Most blocks at the usual QPs quantise to nothing or to a DC level alone: those are filled
// without the transform, with exactly what it gives ((d + 32) >> 6 in 32 bits everywhere for a
// lone DC d, zero for nothing).
inline uint64_t Row64(const int16_t* p)
{
    // The copy through memcpy permits any alignment and avoids an aliasing violation. On this
    // little-endian platform p[0] lands in the low 16 bits, which InverseTransform4x4 relies on to
    // mask out the DC.
    uint64_t v;
    std::memcpy(&v, p, sizeof(v));
    return v;
}
inline void FillRows4(int16_t* p, int32_t stride, int16_t value)
{
    // The cast to uint16_t must come before the widening, otherwise a negative value would
    // sign-extend and spoil the upper lanes. For -2 it gives 0xFFFE, and the product holds 0xFFFE
    // in all four lanes without a carry between them.
    const uint64_t v = uint64_t(uint16_t(value)) * 0x0001000100010001ull;
    for (int32_t y = 0; y < 4; ++y)
        std::memcpy(p + y * stride, &v, sizeof(v));
}
// The rows are combined with OR, so values of opposite sign cannot cancel as they would in a sum.
// The stride counts 16-bit values, not bytes.
inline bool Zero4x4(const int16_t* p, int32_t stride)
{
    return (Row64(p) | Row64(p + stride) | Row64(p + 2 * stride) | Row64(p + 3 * stride)) == 0;
}
// The 64 levels of an 8 × 8 quadrant (its four 4 × 4 blocks, stride 8) all zero.
inline bool ZeroQuadrant(const int16_t* levels)
{
    // The quadrant is 64 contiguous values, so 16 loads of four cover it without regard to rows.
    uint64_t any = 0;
    for (int32_t i = 0; i < 64; i += 4)
        any |= Row64(levels + i);
    return any == 0;
}
// Zeros in `rows` rows of 8 (or 16) values, one or two stores a row.
inline void FillZeroRows(int16_t* p, int32_t stride, int32_t width, int32_t rows)
{
    // Only a width of exactly 16 gets the second store; any other width clears 8 values a row. The
    // unaligned stores put no alignment demand on the caller's areas.
    const __m128i zero = _mm_setzero_si128();
    for (int32_t y = 0; y < rows; ++y)
    {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p + y * stride), zero);
        if (width == 16)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(p + y * stride + 8), zero);
    }
}
inline void FillZero8x8(int16_t* p, int32_t stride)
{
    FillZeroRows(p, stride, 8, 8);
}
// No level at all in n values (a multiple of 8).
inline bool ZeroLevels(const int16_t* p, int32_t n)
{
    __m128i any = _mm_setzero_si128();
    for (int32_t i = 0; i < n; i += 8)
        any = _mm_or_si128(any, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i)));
    // All 16 byte lanes must compare equal to zero for the mask to be 0xFFFF; one level in any of
    // the n values clears at least one bit.
    return _mm_movemask_epi8(_mm_cmpeq_epi8(any, _mm_setzero_si128())) == 0xFFFF;
}
// Uses the full transform only when a coefficient other than position 0 is present. The input is
// read completely before the fill writes anything, so the shortcut also works when scaled and
// residual are the same area, as the intra paths have it.
void InverseTransform4x4(const KemH264EncMacroblock* mb, const int16_t* scaled, int32_t scaledStride, int16_t* residual,
                         int32_t residualStride)
{
    // The mask drops only the DC in the low 16 bits of the first row; the other fifteen
    // coefficients decide.
    const uint64_t ac = (Row64(scaled) & ~uint64_t(0xFFFF)) | Row64(scaled + scaledStride) |
                        Row64(scaled + 2 * scaledStride) | Row64(scaled + 3 * scaledStride);
    // In the lone-DC case a value of 100 gives 132 >> 6 = 2 in all sixteen positions, and 31 gives
    // 63 >> 6 = 0. The sum is formed in 32 bits, so a DC near 32767 does not wrap when 32 is
    // added.
    if (ac != 0)
        mb->inverseTransform4x4(scaled, scaledStride, residual, residualStride);
    else
        FillRows4(residual, residualStride, int16_t((int32_t(scaled[0]) + 32) >> 6));
}
// 4 × 4 levels to scaled coefficients and residual; nothing to scale gives zeros in both.
void LevelsToResidual4x4(const KemH264EncMacroblock* mb, const int16_t* levels, int32_t levelStride, int16_t* scaled,
                         int32_t scaledStride, int16_t* residual, int32_t residualStride, int32_t qp, const int16_t* dc)
{
    // A separately coded DC does not appear in the levels, so a block without levels can still
    // have a residual. With dc pointing at 70, the residual is (70 + 32) >> 6 = 1 everywhere; with
    // a null dc it is 0.
    if (Zero4x4(levels, levelStride))
    {
        FillRows4(scaled, scaledStride, 0);
        if (dc)
            scaled[0] = *dc;
        // The residual is written last and computed from *dc, not from scaled[0]. Callers may pass
        // one area for both, and then this fill has to replace the coefficients. For the same
        // reason dc must not point into that area.
        FillRows4(residual, residualStride, int16_t(((dc ? int32_t(*dc) : 0) + 32) >> 6));
        return;
    }
    KemH264CodecKernels.dequantize4x4(levels, levelStride, scaled, scaledStride, qp);
    // The substitution has to follow the scaling, which writes position 0 from the block's own
    // level; that value is discarded when the DC is coded separately.
    if (dc)
        scaled[0] = *dc;
    InverseTransform4x4(mb, scaled, scaledStride, residual, residualStride);
}

// Scaled chroma DC values d (levels × s(qp), plus the base coefficients when given) and the
// reconstructed ones r (the inverse 2 × 2 transform, each shifted right by one).
void ChromaDc(const int16_t* levels4, int32_t chromaQp, const int16_t* const* baseDc, int16_t* d, int16_t* r)
{
    KemH264ScaleChromaDc(levels4, d, chromaQp);
    // The base DC is added in the scaled domain, before the inverse transform, so r is the
    // reconstruction of the sum of both layers. d keeps the values from before that transform for
    // callers that store them as coefficients.
    if (baseDc)
        for (int32_t j = 0; j < 4; ++j)
            d[j] = int16_t(d[j] + *baseDc[j]);
    KemH264InverseChromaDcTransform(d, r);
}

// Luma levels of block k or quadrant q (transform8x8) to scaled coefficients at `scaled` and
// residual at `residual` (positions of the block in their areas).
void LumaBlockResidual(const KemH264EncMacroblock* mb, const int16_t* levels, uint32_t index, bool transform8x8,
                       int16_t* scaled, int32_t scaledStride, int16_t* residual, int32_t residualStride, int32_t qp)
{
    const KemH264CodecKernelTable& k = KemH264CodecKernels;
    if (transform8x8)
    {
        const int16_t* l = levels + 64 * index;
        // The quadrant has 8 values a row, so the offsets 0, 4, 32 and 36 are its four 4 × 4
        // corners; 32 is the start of row 4. Together the tests cover all 64 levels.
        if (Zero4x4(l, 8) && Zero4x4(l + 4, 8) && Zero4x4(l + 32, 8) && Zero4x4(l + 36, 8))
        {
            for (int32_t q = 0; q < 4; ++q)
            {
                const int32_t x = 4 * (q % 2), y = 4 * (q / 2);
                FillRows4(scaled + y * scaledStride + x, scaledStride, 0);
                FillRows4(residual + y * residualStride + x, residualStride, 0);
            }
            return;
        }
        // Scaling and transform work on separate areas here, so the scaled coefficients remain
        // available to the caller afterwards.
        k.dequantize8x8(l, 8, scaled, scaledStride, qp);
        k.inverseTransform8x8(scaled, scaledStride, residual, residualStride);
    }
    else
    {
        // Inter luma has no separately coded DC, hence the null: position 0 is scaled from its own
        // level like the rest.
        LevelsToResidual4x4(mb, levels + KemH264EncLumaBlockOffset(index), 8, scaled, scaledStride, residual,
                            residualStride, qp, nullptr);
    }
}

// Plane p's chroma levels (16 values per block) to residual, with the reconstructed DC values r;
// the scaled coefficients go to `scaled` and position 0 of each block is left holding `after`
// (d or r, as the caller wants).
void ChromaPlaneResidual(const KemH264EncMacroblock* mb, const int16_t* levels64, const int16_t* r,
                         const int16_t* after, int16_t* scaled, int32_t scaledStride, int16_t* residual,
                         int32_t residualStride, int32_t qp, const uint8_t* prediction, uint8_t* out, int32_t outStride)
{
    for (uint32_t j = 0; j < 4; ++j)
    {
        int16_t* s = scaled + ChromaPixel(j, scaledStride);
        int16_t* res = residual + ChromaPixel(j, residualStride);
        // The transform needs the reconstructed DC r at position 0, whatever the caller wants to
        // find there later.
        LevelsToResidual4x4(mb, levels64 + 16 * j, 4, s, scaledStride, res, residualStride, qp, &r[j]);
        if (out)
            KemVideoKernels.addClip4x4(prediction + ChromaPixel(j, 8), 8, res, residualStride,
                                       out + ChromaPixel(j, outStride), outStride);
        // This store comes after the residual is finished. It also means that scaled and residual
        // must be different areas for this function, since in a shared one it would overwrite the
        // first residual sample of the block.
        s[0] = after[j];
    }
}

// The accumulation of this layer's luma levels onto the base coefficients, and the non-zero
// flags of the result in quadrant order.
void AccumulateLuma(const KemH264EncMacroblock* mb, const int16_t* baseY, int32_t baseStride, int16_t* accY,
                    int32_t accStride, int32_t qp, bool transform8x8, uint8_t* nonZeroFlags)
{
    const KemH264CodecKernelTable& k = KemH264CodecKernels;
    // Scaling writes the accumulator before the base is added to it, so the base coefficients must
    // lie in a different area from accY; with a shared one they would be lost before they are
    // read.
    for (uint32_t i = 0; i < (transform8x8 ? 4u : 16u); ++i)
    {
        if (transform8x8)
        {
            int16_t* acc = accY + QuadrantPixel(i, accStride);
            k.dequantize8x8(mb->interLuma + 64 * i, 8, acc, accStride, qp);
            KemVideoKernels.addCoeff8x8(acc, accStride, baseY + QuadrantPixel(i, baseStride), baseStride, acc,
                                        accStride);
        }
        else
        {
            int16_t* acc = accY + BlockPixel(i, accStride);
            k.dequantize4x4(mb->interLuma + KemH264EncLumaBlockOffset(i), 8, acc, accStride, qp);
            KemVideoKernels.addCoeff4x4(acc, accStride, baseY + BlockPixel(i, baseStride), baseStride, acc, accStride);
        }
    }
    uint8_t raster[16];
    // The flags are taken from the sum, not from this layer's levels: a block with no level of its
    // own still counts as non-zero when the base supplies coefficients, and one whose sum cancels
    // to zero does not.
    k.nonZeroBlocks4x4(accY, accStride, raster);
    uint8_t blockOrder[16];
    // Block 2 lies at the left edge of the second row, raster index 4, while raster index 2
    // belongs to block 4. The mapping swaps such pairs, so one table serves both directions.
    KemH264BlockOrderToRaster(blockOrder, raster, true); // the table is its own inverse
    // With the 8 × 8 transform the flags are merged only from flag layout 3 upwards; lower layouts
    // receive the plain per-block flags in both transform modes.
    if (transform8x8 && mb->flagLayout >= 3)
        KemH264MergeNonZeroFlags8x8(nonZeroFlags, blockOrder, true);
    else
        std::memcpy(nonZeroFlags, blockOrder, 16);
}

// Chroma accumulation of plane p: scaled levels plus the base block, the scaled DC values d
// (with the base DC) and the reconstructed ones r.
void AccumulateChroma(const KemH264EncMacroblock* mb, uint32_t p, const int16_t* base, int32_t baseStride, int16_t* acc,
                      int32_t accStride, int32_t qp, int16_t* d, int16_t* r)
{
    // The base DC values are passed as pointers because they are not contiguous: each sits at
    // position 0 of its 4 × 4 block.
    const int16_t* baseDc[4];
    for (uint32_t j = 0; j < 4; ++j)
        baseDc[j] = base + ChromaPixel(j, baseStride);
    ChromaDc(mb->interChromaDc + 4 * p, qp, baseDc, d, r);
    for (uint32_t j = 0; j < 4; ++j)
    {
        // Position 0 of the accumulated block is only provisional after this loop. The proper DC
        // went through ChromaDc, and the caller stores it there before the inverse transform.
        int16_t* a = acc + ChromaPixel(j, accStride);
        KemH264CodecKernels.dequantize4x4(mb->interChroma + 64 * p + 16 * j, 4, a, accStride, qp);
        KemVideoKernels.addCoeff4x4(a, accStride, base + ChromaPixel(j, baseStride), baseStride, a, accStride);
    }
}

// Common body of the two accumulated reconstructions. It first sums coefficients over the layers
// and then transforms the sum. Without withBase, blocks are added to the prediction as soon as
// they are transformed; with it, output waits until the whole residual is complete and the base
// layer's sample residual has been added.
void AccumulatedCommon(const int16_t* baseY, const int16_t* baseCb, const int16_t* baseCr, int32_t baseStride,
                       int32_t baseChromaStride, int16_t* accY, int16_t* accCb, int16_t* accCr, int32_t accStride,
                       int32_t accChromaStride, int16_t* residualY, int16_t* residualCb, int16_t* residualCr,
                       int32_t residualStride, int32_t residualChromaStride, uint8_t* outY, uint8_t* outCb,
                       uint8_t* outCr, int32_t outStride, int32_t outChromaStride, KemH264EncMacroblock* mb,
                       int32_t lumaQp, int32_t chromaQp, uint32_t transform8x8, uint8_t* nonZeroFlags, bool withBase)
{
    const KemVideoKernelTable& v = KemVideoKernels;
    AccumulateLuma(mb, baseY, baseStride, accY, accStride, lumaQp, transform8x8 != 0, nonZeroFlags);
    for (uint32_t i = 0; i < (transform8x8 ? 4u : 16u); ++i)
    {
        if (transform8x8)
        {
            int16_t* res = residualY + QuadrantPixel(i, residualStride);
            KemH264CodecKernels.inverseTransform8x8(accY + QuadrantPixel(i, accStride), accStride, res, residualStride);
            if (!withBase)
                v.addClip8x8(mb->interLumaPrediction + QuadrantPixel(i, 16), 16, res, residualStride,
                             outY + QuadrantPixel(i, outStride), outStride);
        }
        else
        {
            int16_t* res = residualY + BlockPixel(i, residualStride);
            // The residual goes to its own area, so the accumulated coefficients in accY survive,
            // for example as the base of a further accumulation.
            InverseTransform4x4(mb, accY + BlockPixel(i, accStride), accStride, res, residualStride);
            if (!withBase)
                v.addClip4x4(mb->interLumaPrediction + BlockPixel(i, 16), 16, res, residualStride,
                             outY + BlockPixel(i, outStride), outStride);
        }
    }
    const int16_t* bases[2] = {baseCb, baseCr};
    int16_t* accs[2] = {accCb, accCr};
    int16_t* residuals[2] = {residualCb, residualCr};
    uint8_t* outs[2] = {outCb, outCr};
    for (uint32_t p = 0; p < 2; ++p)
    {
        int16_t d[4], r[4];
        AccumulateChroma(mb, p, bases[p], baseChromaStride, accs[p], accChromaStride, chromaQp, d, r);
        // The macroblock keeps four reconstructed DC values per plane, Cb at 0 to 3 and Cr at 4 to
        // 7.
        std::memcpy(mb->reconChromaDc + 4 * p, r, sizeof(r));
        for (uint32_t j = 0; j < 4; ++j)
        {
            int16_t* a = accs[p] + ChromaPixel(j, accChromaStride);
            int16_t* res = residuals[p] + ChromaPixel(j, residualChromaStride);
            // Replaces the provisional DC with the reconstructed one, which the inverse transform
            // expects at position 0.
            a[0] = r[j];
            InverseTransform4x4(mb, a, accChromaStride, res, residualChromaStride);
            if (!withBase)
            {
                v.addClip4x4(mb->interChromaPrediction[p] + ChromaPixel(j, 8), 8, res, residualChromaStride,
                             outs[p] + ChromaPixel(j, outChromaStride), outChromaStride);
                // Puts the scaled DC back once the residual is done, so the accumulated chroma
                // holds coefficients throughout. This happens only without withBase; with it,
                // position 0 keeps r[j].
                a[0] = d[j];
            }
        }
    }
    if (!withBase)
        return;
    // Both residuals are summed before the single clip. With prediction 250, own residual 10 and
    // base residual -20 the sample is 240; clipping after the first addition would give 255 - 20 =
    // 235.
    v.addCoeff16x16(residualY, residualStride, mb->baseLumaResidual, 16, residualY, residualStride);
    v.addClip16x16(mb->interLumaPrediction, 16, residualY, residualStride, outY, outStride);
    for (uint32_t p = 0; p < 2; ++p)
    {
        v.addCoeff8x8(residuals[p], residualChromaStride, mb->baseChromaResidual[p], 8, residuals[p],
                      residualChromaStride);
        v.addClip8x8(mb->interChromaPrediction[p], 8, residuals[p], residualChromaStride, outs[p], outChromaStride);
    }
}

// The 2 × 2 transform of four DC values in place, no scaling.
void ChromaDc2x2(int16_t* c)
{
    // All four inputs are read before the first store because the result replaces them. Values 10,
    // 6, 4, 0 become 20, 8, 12, 0: the sum, the horizontal difference, the vertical difference and
    // the diagonal one.
    const int32_t a = c[0], b = c[1], d = c[2], e = c[3];
    c[0] = int16_t(a + b + d + e);
    c[1] = int16_t(a - b + d - e);
    c[2] = int16_t(a + b - d - e);
    c[3] = int16_t(a - b - d + e);
}

// True when a level other than position 0 is non-zero. The count includes position 0, so its flag
// is taken off: a count of 1 with the flag set means DC only and gives false, while a count of 1
// without it gives true.
inline bool HasAc(uint32_t result)
{
    return (result & KemH264QuantCountMask) != ((result & KemH264QuantFirstNonZero) ? 1u : 0u);
}
} // namespace

// Rebuilds an inter macroblock from the levels stored in mb, with no accumulation of coefficients.
// The scratch areas receive scaled coefficients and the residual areas the transformed result. The
// residualPrediction argument is a set of flags: one asks for the base layer's residual to be
// added, the others state that the caller will not read the scratch or the residual.
void KemH264EncReconstructMacroblock(int16_t* scratchY, int16_t* scratchCb, int16_t* scratchCr, int32_t scratchStride,
                                     int32_t scratchChromaStride, int16_t* residualY, int16_t* residualCb,
                                     int16_t* residualCr, int32_t residualStride, int32_t residualChromaStride,
                                     uint8_t* outY, uint8_t* outCb, uint8_t* outCr, int32_t outStride,
                                     int32_t outChromaStride, KemH264EncMacroblock* mb, int32_t lumaQp,
                                     int32_t chromaQp, uint32_t transform8x8, uint32_t residualPrediction)
{
    const KemVideoKernelTable& v = KemVideoKernels;
    const uint32_t flags = residualPrediction;
    residualPrediction = flags & KemH264EncReconstructResidualPrediction;
    // Most planes of a P picture's macroblocks quantise to nothing at all: zeros in both areas
    // (what the block paths give for no levels, in either transform; an area nobody reads is left
    // alone unless a predicted residual is added in it), zero DC values, and the prediction itself
    // as the reconstruction unless a predicted residual comes on top.
    const bool fillScaled = (flags & KemH264EncReconstructScaledUnread) == 0;
    // Residual prediction overrides the unread flag, because the base residual is added in place
    // and needs real zeros underneath it.
    const bool fillResidual = residualPrediction || (flags & KemH264EncReconstructResidualUnread) == 0;
    // The 256 levels are 16 blocks of 16 or 4 quadrants of 64, so one test serves both transforms.
    const bool lumaZero = ZeroLevels(mb->interLuma, 256);
    if (lumaZero)
    {
        if (fillScaled)
            FillZeroRows(scratchY, scratchStride, 16, 16);
        if (fillResidual)
            FillZeroRows(residualY, residualStride, 16, 16);
    }
    else if (transform8x8)
    {
        for (uint32_t q = 0; q < 4; ++q)
            LumaBlockResidual(mb, mb->interLuma, q, true, scratchY + QuadrantPixel(q, scratchStride), scratchStride,
                              residualY + QuadrantPixel(q, residualStride), residualStride, lumaQp);
    }
    else
    {
        // Most quadrants quantise to nothing: their four blocks are zeros in both areas, as the
        // block path gives them, filled at once.
        for (uint32_t q = 0; q < 4; ++q)
        {
            // Only the 4 × 4 path needs this test at quadrant level; with the 8 × 8 transform
            // LumaBlockResidual makes the equivalent check itself.
            if (ZeroQuadrant(mb->interLuma + 64 * q))
            {
                FillZero8x8(scratchY + QuadrantPixel(q, scratchStride), scratchStride);
                FillZero8x8(residualY + QuadrantPixel(q, residualStride), residualStride);
                continue;
            }
            for (uint32_t i = 4 * q; i < 4 * q + 4; ++i)
                LumaBlockResidual(mb, mb->interLuma, i, false, scratchY + BlockPixel(i, scratchStride), scratchStride,
                                  residualY + BlockPixel(i, residualStride), residualStride, lumaQp);
        }
    }
    int16_t* scratches[2] = {scratchCb, scratchCr};
    int16_t* residuals[2] = {residualCb, residualCr};
    uint8_t* outs[2] = {outCb, outCr};
    bool chromaZero[2];
    for (uint32_t p = 0; p < 2; ++p)
    {
        // A plane counts as empty only when its DC levels are zero as well, since DC levels alone
        // already give a residual that must be added.
        chromaZero[p] = Row64(mb->interChromaDc + 4 * p) == 0 && ZeroLevels(mb->interChroma + 64 * p, 64);
        if (chromaZero[p])
        {
            if (fillScaled)
                FillZeroRows(scratches[p], scratchChromaStride, 8, 8);
            if (fillResidual)
                FillZeroRows(residuals[p], residualChromaStride, 8, 8);
            // The stored DC values are cleared even when both areas are left alone; otherwise
            // values from an earlier use of the macroblock object would remain.
            std::memset(mb->reconChromaDc + 4 * p, 0, 4 * sizeof(int16_t));
            continue;
        }
        int16_t d[4];
        ChromaDc(mb->interChromaDc + 4 * p, chromaQp, nullptr, d, mb->reconChromaDc + 4 * p);
        // Passing d as the final value leaves the scaled DC in the scratch, while the residual is
        // built from the reconstructed DC. The null output postpones the addition to the
        // prediction until it is known whether a base residual joins it.
        ChromaPlaneResidual(mb, mb->interChroma + 64 * p, mb->reconChromaDc + 4 * p, d, scratches[p],
                            scratchChromaStride, residuals[p], residualChromaStride, chromaQp, nullptr, nullptr, 0);
    }
    if (residualPrediction)
    {
        // As in the accumulated case, the base residual has to be added before clipping. It also
        // makes the copy shortcut below unusable, because an empty plane may still receive a base
        // residual.
        v.addCoeff16x16(residualY, residualStride, mb->baseLumaResidual, 16, residualY, residualStride);
        v.addClip16x16(mb->interLumaPrediction, 16, residualY, residualStride, outY, outStride);
        for (uint32_t p = 0; p < 2; ++p)
        {
            v.addCoeff8x8(residuals[p], residualChromaStride, mb->baseChromaResidual[p], 8, residuals[p],
                          residualChromaStride);
            v.addClip8x8(mb->interChromaPrediction[p], 8, residuals[p], residualChromaStride, outs[p],
                         outChromaStride);
        }
        return;
    }
    // The copy is more than a shortcut: with the residual marked unread, an empty plane's residual
    // area was not filled, and adding it would bring stale values into the picture.
    if (lumaZero)
        v.copy16x16(mb->interLumaPrediction, 16, outY, outStride);
    else
        v.addClip16x16(mb->interLumaPrediction, 16, residualY, residualStride, outY, outStride);
    for (uint32_t p = 0; p < 2; ++p)
    {
        // The choice is made per plane, so Cb can be copied while Cr is added.
        if (chromaZero[p])
            v.copy8x8(mb->interChromaPrediction[p], 8, outs[p], outChromaStride);
        else
            v.addClip8x8(mb->interChromaPrediction[p], 8, residuals[p], residualChromaStride, outs[p],
                         outChromaStride);
    }
}

// Here the base layer contributes through its coefficients alone. The clipped output is written
// block by block, and accCb and accCr end with scaled DC values at position 0 of their blocks.
void KemH264EncReconstructAccumulated(const int16_t* baseY, const int16_t* baseCb, const int16_t* baseCr,
                                      int32_t baseStride, int32_t baseChromaStride, int16_t* accY, int16_t* accCb,
                                      int16_t* accCr, int32_t accStride, int32_t accChromaStride, int16_t* residualY,
                                      int16_t* residualCb, int16_t* residualCr, int32_t residualStride,
                                      int32_t residualChromaStride, uint8_t* outY, uint8_t* outCb, uint8_t* outCr,
                                      int32_t outStride, int32_t outChromaStride, KemH264EncMacroblock* mb,
                                      int32_t lumaQp, int32_t chromaQp, uint32_t transform8x8, uint8_t* nonZeroFlags)
{
    AccumulatedCommon(baseY, baseCb, baseCr, baseStride, baseChromaStride, accY, accCb, accCr, accStride,
                      accChromaStride, residualY, residualCb, residualCr, residualStride, residualChromaStride, outY,
                      outCb, outCr, outStride, outChromaStride, mb, lumaQp, chromaQp, transform8x8, nonZeroFlags,
                      false);
}

// Here the base layer contributes twice: its coefficients are accumulated before the transform,
// and the base residuals stored in mb are added to the transformed result before clipping. accCb
// and accCr end with reconstructed DC values at position 0 of their blocks.
void KemH264EncReconstructAccumulatedWithBase(const int16_t* baseY, const int16_t* baseCb, const int16_t* baseCr,
                                              int32_t baseStride, int32_t baseChromaStride, int16_t* accY,
                                              int16_t* accCb, int16_t* accCr, int32_t accStride,
                                              int32_t accChromaStride, int16_t* residualY, int16_t* residualCb,
                                              int16_t* residualCr, int32_t residualStride, int32_t residualChromaStride,
                                              uint8_t* outY, uint8_t* outCb, uint8_t* outCr, int32_t outStride,
                                              int32_t outChromaStride, KemH264EncMacroblock* mb, int32_t lumaQp,
                                              int32_t chromaQp, uint32_t transform8x8, uint8_t* nonZeroFlags)
{
    AccumulatedCommon(baseY, baseCb, baseCr, baseStride, baseChromaStride, accY, accCb, accCr, accStride,
                      accChromaStride, residualY, residualCb, residualCr, residualStride, residualChromaStride, outY,
                      outCb, outCr, outStride, outChromaStride, mb, lumaQp, chromaQp, transform8x8, nonZeroFlags, true);
}

// Codes an inter macroblock against the prediction already stored in mb and, on request, rebuilds
// it at once. Residual, transform and quantisation must run in this order, since reconstruction
// reads the levels they leave in mb.
void KemH264EncCodeInterMacroblock(const uint8_t* sourceY, const uint8_t* sourceCb, const uint8_t* sourceCr,
                                   int32_t sourceStride, int32_t sourceChromaStride, int16_t* scratchY,
                                   int16_t* scratchCb, int16_t* scratchCr, int32_t scratchStride,
                                   int32_t scratchChromaStride, int16_t* residualY, int16_t* residualCb,
                                   int16_t* residualCr, int32_t residualStride, int32_t residualChromaStride,
                                   uint8_t* outY, uint8_t* outCb, uint8_t* outCr, int32_t outStride,
                                   int32_t outChromaStride, KemH264EncMacroblock* mb, int32_t lumaQp, int32_t chromaQp,
                                   uint32_t intra, const uint8_t* transform8x8, uint32_t decimate, uint32_t reconstruct)
{
    KemH264EncComputeResidual(sourceY, sourceCb, sourceCr, sourceStride, sourceChromaStride, mb, 0);
    KemH264EncTransformQuantizeResidual(mb, lumaQp, chromaQp, intra, transform8x8, decimate);
    // Without reconstruction the scratch, residual and output areas are not written here, nor are
    // the reconstructed DC values in mb; only the coding results are produced.
    if (!reconstruct)
        return;
    const bool t8 = *transform8x8 != 0;
    for (uint32_t i = 0; i < (t8 ? 4u : 16u); ++i)
    {
        const int32_t s = t8 ? QuadrantPixel(i, scratchStride) : BlockPixel(i, scratchStride);
        const int32_t r = t8 ? QuadrantPixel(i, residualStride) : BlockPixel(i, residualStride);
        const int32_t o = t8 ? QuadrantPixel(i, outStride) : BlockPixel(i, outStride);
        const int32_t pr = t8 ? QuadrantPixel(i, 16) : BlockPixel(i, 16);
        // A block is rebuilt completely before the next one starts. The same index addresses four
        // areas with different strides, which is why four offsets are computed.
        LumaBlockResidual(mb, mb->interLuma, i, t8, scratchY + s, scratchStride, residualY + r, residualStride, lumaQp);
        (t8 ? KemVideoKernels.addClip8x8 : KemVideoKernels.addClip4x4)(mb->interLumaPrediction + pr, 16, residualY + r,
                                                                       residualStride, outY + o, outStride);
    }
    int16_t* scratches[2] = {scratchCb, scratchCr};
    int16_t* residuals[2] = {residualCb, residualCr};
    uint8_t* outs[2] = {outCb, outCr};
    for (uint32_t p = 0; p < 2; ++p)
    {
        int16_t d[4];
        ChromaDc(mb->interChromaDc + 4 * p, chromaQp, nullptr, d, mb->reconChromaDc + 4 * p);
        // With an output given, the helper adds the prediction itself. Scratch and residual must
        // be separate areas here, because it stores the scaled DC in the scratch after the
        // transform.
        ChromaPlaneResidual(mb, mb->interChroma + 64 * p, mb->reconChromaDc + 4 * p, d, scratches[p],
                            scratchChromaStride, residuals[p], residualChromaStride, chromaQp,
                            mb->interChromaPrediction[p], outs[p], outChromaStride);
    }
}

// Codes and rebuilds a single block. The caller must have put the prediction for this block in mb,
// and as H.264 predicts from reconstructed neighbours, the blocks have to be processed in coding
// order so that out already holds those neighbours.
void KemH264EncCodeIntra4x4Block(const uint8_t* source, int32_t sourceStride, int16_t* residual, int32_t residualStride,
                                 uint8_t* out, int32_t outStride, KemH264EncMacroblock* mb, int32_t lumaQp,
                                 uint32_t block)
{
    const KemH264CodecKernelTable& k = KemH264CodecKernels;
    // The block's level storage is also the working area: the difference, the transform and the
    // quantisation replace one another in it, and the levels are what remains.
    int16_t* levels = mb->intraLuma + KemH264EncLumaBlockOffset(block);
    KemVideoKernels.diff4x4(source, sourceStride, mb->intra4x4Prediction[block], 4, levels, 8);
    uint32_t result = 0;
    k.forwardTransform4x4(levels, 8, levels, 8);
    k.quantize4x4(levels, 8, levels, 8, lumaQp, 1, &result);
    // One bit per quadrant; block 13 sets bit 3, value 8. The bits are only added here, so the
    // caller has to clear the pattern before the first block of a macroblock.
    if ((result & KemH264QuantCountMask) != 0)
        mb->intraLumaPattern |= uint8_t(1u << (block / 4));
    // The residual area holds the scaled coefficients on the way and ends with the residual alone.
    LevelsToResidual4x4(mb, levels, 8, residual, residualStride, residual, residualStride, lumaQp, nullptr);
    KemVideoKernels.addClip4x4(mb->intra4x4Prediction[block], 4, residual, residualStride, out, outStride);
}

// Codes a luma macroblock with one 16 × 16 prediction. The sixteen block DCs are taken out,
// transformed and quantised as a 4 × 4 matrix of their own, and handed back to the blocks for
// reconstruction. Since the prediction covers the whole macroblock, no block depends on the output
// of another.
void KemH264EncCodeIntra16x16(const uint8_t* source, int32_t sourceStride, int16_t* residual, int32_t residualStride,
                              uint8_t* out, int32_t outStride, KemH264EncMacroblock* mb, int32_t lumaQp)
{
    const KemH264CodecKernelTable& k = KemH264CodecKernels;
    for (uint32_t q = 0; q < 4; ++q)
    {
        KemVideoKernels.diff8x8(source + QuadrantPixel(q, sourceStride), sourceStride,
                                mb->intra16x16Prediction + QuadrantPixel(q, 16), 16, mb->intraLuma + 64 * q, 8);
        for (uint32_t b = 0; b < 4; ++b)
        {
            const uint32_t block = 4 * q + b;
            const int16_t* v = mb->intraLuma + KemH264EncLumaBlockOffset(block);
            // The DC of the 4 × 4 forward transform equals the sum of the sixteen differences. It
            // has to be taken now, because the transform and quantisation below overwrite them. At
            // most it is 16 * 255 = 4080, which fits in 16 bits.
            int32_t sum = 0;
            for (int32_t y = 0; y < 4; ++y)
                for (int32_t x = 0; x < 4; ++x)
                    sum += v[8 * y + x];
            mb->lumaDc[KemH264RasterToBlock[block]] = int16_t(sum);
        }
    }
    // For this macroblock type H.264 signals luma AC levels for all quadrants or for none, so the
    // pattern ends as 0 or 15. A single block with an AC level is enough for 15; DC levels do not
    // count, as they are coded apart.
    mb->intraLumaPattern = 0;
    uint32_t result = 0;
    for (uint32_t block = 0; block < 16; ++block)
    {
        int16_t* levels = mb->intraLuma + KemH264EncLumaBlockOffset(block);
        k.forwardTransform4x4(levels, 8, levels, 8);
        k.quantize4x4(levels, 8, levels, 8, lumaQp, 1, &result);
        if (HasAc(result))
            mb->intraLumaPattern = 15;
    }
    // The DC matrix is transformed and quantised in place, so mb->lumaDc ends up holding the DC
    // levels.
    KemH264EncLumaDcTransform(mb->lumaDc, 4, mb->lumaDc, 4);
    k.quantizeLumaDc4x4(mb->lumaDc, 4, mb->lumaDc, 4, lumaQp, &result);
    int16_t dc[16];
    // The inverse works in a local copy to keep those levels intact. As the standard has it for
    // luma DC, the inverse transform comes before the scaling.
    KemH264InverseLumaDcTransform(mb->lumaDc, 4, dc, 4);
    KemH264ScaleLumaDc(dc, 4, dc, 4, lumaQp);
    for (uint32_t block = 0; block < 16; ++block)
    {
        int16_t* res = residual + BlockPixel(block, residualStride);
        // The same map that placed the sums in the matrix finds each block's DC again. It replaces
        // whatever level quantisation left at position 0, and a block without any level still gets
        // its flat residual.
        LevelsToResidual4x4(mb, mb->intraLuma + KemH264EncLumaBlockOffset(block), 8, res, residualStride, res,
                            residualStride, lumaQp, &dc[KemH264RasterToBlock[block]]);
        KemVideoKernels.addClip4x4(mb->intra16x16Prediction + BlockPixel(block, 16), 16, res, residualStride,
                                   out + BlockPixel(block, outStride), outStride);
    }
}

// Codes and rebuilds both chroma planes from the predictions in mb. The pattern ends as 0 for no
// levels, 1 for DC levels only and 2 when any block has an AC level.
void KemH264EncCodeIntraChroma(const uint8_t* sourceCb, const uint8_t* sourceCr, int32_t sourceStride,
                               int16_t* residualCb, int16_t* residualCr, int32_t residualStride, uint8_t* outCb,
                               uint8_t* outCr, int32_t outStride, KemH264EncMacroblock* mb, int32_t chromaQp)
{
    const KemH264CodecKernelTable& k = KemH264CodecKernels;
    const uint8_t* sources[2] = {sourceCb, sourceCr};
    int16_t* residuals[2] = {residualCb, residualCr};
    uint8_t* outs[2] = {outCb, outCr};
    std::memset(mb->intraChromaDc, 0, sizeof(mb->intraChromaDc));
    mb->intraChromaPattern = 0;
    uint32_t result = 0;
    for (uint32_t p = 0; p < 2; ++p)
        for (uint32_t j = 0; j < 4; ++j)
        {
            int16_t* block = mb->intraChroma + 64 * p + 16 * j;
            KemVideoKernels.diff4x4(sources[p] + ChromaPixel(j, sourceStride), sourceStride,
                                    mb->intraChromaPrediction[p] + ChromaPixel(j, 8), 8, block, 4);
            // As for intra 16 × 16 luma, the sum is the block's DC and must be read before the
            // transform replaces the differences. With sums up to 4080, the 2 × 2 transform
            // reaches at most 16320 and stays within 16 bits.
            int32_t sum = 0;
            for (int32_t i = 0; i < 16; ++i)
                sum += block[i];
            mb->intraChromaDc[4 * p + j] = int16_t(sum);
            k.forwardTransform4x4(block, 4, block, 4);
            k.quantize4x4(block, 4, block, 4, chromaQp, 1, &result);
            // Both planes share one pattern, so an AC level in either of them sets 2 for the pair.
            if (HasAc(result))
                mb->intraChromaPattern = 2;
        }
    // The DC pass runs after all blocks of both planes, so that the pattern already shows whether
    // AC levels exist; a DC level may raise 0 to 1 but must not lower 2.
    for (uint32_t p = 0; p < 2; ++p)
    {
        int16_t* dc = mb->intraChromaDc + 4 * p;
        ChromaDc2x2(dc);
        k.quantizeChromaDc2x2(dc, dc, chromaQp, 1, &result);
        if (mb->intraChromaPattern == 0 && (result & KemH264QuantCountMask) != 0)
            mb->intraChromaPattern = 1;
    }
    for (uint32_t p = 0; p < 2; ++p)
    {
        int16_t d[4];
        // The scaled values in d are dropped here. Only the reconstructed ones are used, since
        // coefficients and residual share one area and no scaled coefficients are kept.
        ChromaDc(mb->intraChromaDc + 4 * p, chromaQp, nullptr, d, mb->reconChromaDc + 4 * p);
        // The residual area serves as the scratch; position 0 is the residual's own afterwards.
        for (uint32_t j = 0; j < 4; ++j)
        {
            int16_t* res = residuals[p] + ChromaPixel(j, residualStride);
            LevelsToResidual4x4(mb, mb->intraChroma + 64 * p + 16 * j, 4, res, residualStride, res, residualStride,
                                chromaQp, &mb->reconChromaDc[4 * p + j]);
            KemVideoKernels.addClip4x4(mb->intraChromaPrediction[p] + ChromaPixel(j, 8), 8, res, residualStride,
                                       outs[p] + ChromaPixel(j, outStride), outStride);
        }
    }
}
