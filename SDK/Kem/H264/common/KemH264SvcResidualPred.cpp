/*
 * Carries the residual of a lower layer over to the macroblock being coded, as spatial samples
 * when the lower layer has half the size and as levels or weighted coefficients when the sizes
 * match. For half size, the decoder path turns one quadrant of the lower macroblock into samples
 * inside the lower planes, may add the residual from two layers down, and then up-samples the
 * quadrant into the slice context. That conversion overwrites levels with samples, so each
 * quadrant may go through it just once. The same-size functions read the lower planes without
 * changing them and update the current values in place.
 */
#include "H264/common/KemH264SvcResidualPred.h"

#include <cstring>

#include "H264/common/KemH264CodecKernels.h"
#include "H264/common/KemH264MbRecord.h"
#include "H264/common/KemH264Picture.h"
#include "H264/common/KemH264SliceContext.h"

namespace
{

// Eight times 2^(i/6), rounded to integers: six QP steps double the quantiser step, so the index
// is the QP difference mod 6 and whole sixes become a shift.
constexpr int32_t kRescaleFactor[6] = {8, 9, 10, 11, 13, 14};

// Forward-transform weights of a 4 × 4 block (sixty-fourths), raster order.
constexpr int32_t kForwardWeight[16] = {16, 20, 16, 20, 20, 25, 20, 25, 16, 20, 16, 20, 20, 25, 20, 25};

// Top-left sample of luma block k (8 × 8-quadrant order) inside its macroblock.
int32_t BlockX(uint32_t k)
{
    // Bit 0 of k moves 4 samples right and bit 2 moves 8. For k = 6 this gives 8 × 1 + 4 × 0 = 8.
    return int32_t(8 * ((k / 4) % 2) + 4 * (k % 2));
}
// Bit 1 of k moves 4 samples down and bit 3 moves 8. For k = 6 this gives 0 + 4 × 1 = 4, so block
// 6 starts at (8, 4).
int32_t BlockY(uint32_t k)
{
    return int32_t(8 * (k / 8) + 4 * ((k / 2) % 2));
}

// Relies on the order of the kind values: the intra kinds lie below KemH264MbKindInter. Skip needs
// its own comparison.
bool IsSkipOrIntra(const KemH264MbRecord& r)
{
    return r.kind == KemH264MbKindSkip || r.kind < KemH264MbKindInter;
}

// A macroblock without coded coefficients can still carry a residual that it predicts from its own
// lower layer, hence the second test.
bool HasResidual(const KemH264MbRecord& r)
{
    return r.codedBlockPattern != 0 || r.residualPredictionFlag != 0;
}

// One 4 × 4 block of a 16-bit plane into the spatial domain: optionally dequantised (keeping
// the DC value for chroma, whose DC the 2 × 2 transform handles), then inverse-transformed.
void ToSpatial(const int16_t* src, int32_t srcStride, int16_t* dst, int32_t dstStride, bool dequantise, int32_t qp,
               bool keepDc, KemH264CoeffBlockFunc inverse)
{
    // Working on a local copy lets src and dst be the same block, as QuadrantToSpatial passes
    // them; nothing is written to dst until the inverse transform is done.
    int16_t block[16];
    for (int32_t r = 0; r < 4; ++r)
    {
        std::memcpy(block + 4 * r, src + r * srcStride, 4 * sizeof(int16_t));
    }
    if (dequantise)
    {
        // Saved first because the dequantiser runs in place over all 16 values, including position
        // 0.
        const int16_t dc = block[0];
        KemH264CodecKernels.dequantize4x4(block, 4, block, 4, qp);
        if (keepDc)
        {
            block[0] = dc;
        }
    }
    int16_t out[16];
    inverse(block, 4, out, 4);
    for (int32_t r = 0; r < 4; ++r)
    {
        std::memcpy(dst + r * dstStride, out + 4 * r, 4 * sizeof(int16_t));
    }
}

// The quadrant (qx, qy) of macroblock r in a layer's 16-bit planes into the spatial domain, in
// place: four luma blocks and one block of U and of V.
void QuadrantToSpatial(KemH264Picture* planes, const KemH264MbRecord& r, int32_t qx, int32_t qy, bool dequantise,
                       KemH264CoeffBlockFunc inverse)
{
    // Block offsets are 8 samples per luma quadrant and 4 per chroma quadrant, added to the
    // macroblock's own place in the planes.
    int16_t* luma = planes->wideY[0] + r.reconLumaOffset + 8 * qy * planes->lumaStride + 8 * qx;
    for (int32_t b = 0; b < 4; ++b)
    {
        int16_t* block = luma + 4 * (b / 2) * planes->lumaStride + 4 * (b % 2);
        ToSpatial(block, planes->lumaStride, block, planes->lumaStride, dequantise, r.qp, false, inverse);
    }
    const int32_t chroma = r.reconChromaOffset + 4 * qy * planes->chromaStride + 4 * qx;
    ToSpatial(planes->wideU + chroma, planes->chromaStride, planes->wideU + chroma, planes->chromaStride, dequantise,
              r.qpChroma, true, inverse);
    ToSpatial(planes->wideV + chroma, planes->chromaStride, planes->wideV + chroma, planes->chromaStride, dequantise,
              r.qpChroma, true, inverse);
}

} // namespace

int16_t KemH264SvcRescaleLevel(int16_t v, int32_t qpCurrent, int32_t qpLower)
{
    // The offset 54 keeps d positive, so / and % split it cleanly into sixes and a remainder. It
    // also makes equal QPs neutral: 54 gives factor 8 and shift 9, and 8 × 512 = 4096 cancels the
    // final >> 12. With qpLower 6 higher, d = 60 gives 8 × 1024, which doubles v.
    const int32_t d = qpLower - qpCurrent + 54; // 3 … 105 for QPs 0 … 51
    // Multiplies by a power of two instead of shifting left, since v may be negative. 64 bits are
    // needed: at d = 105 the factor alone is 11 × 2^17, which times a large v exceeds 32 bits.
    const int64_t scaled = (int64_t(kRescaleFactor[d % 6]) * v) * (int64_t(1) << (d / 6));
    // The shift rounds towards minus infinity, not zero: with qpLower one below qpCurrent (14 ×
    // 256 = 3584), v = 1 gives 0 but v = −1 gives −1.
    return int16_t(scaled >> 12);
}

void KemH264SvcUpsampleResidualMb(KemH264SliceContext* sliceContext, const KemH264Picture* lowerResidual,
                                  const KemH264MbRecord* lowerRecords, uint32_t lowerWidthInMbs)
{
    const uint32_t qx = sliceContext->mbColumn % 2;
    const uint32_t qy = sliceContext->mbRow % 2;
    // Precondition: the halved position lies inside the lower layer, because it indexes the
    // records directly.
    const KemH264MbRecord& l = lowerRecords[(sliceContext->mbRow / 2) * lowerWidthInMbs + sliceContext->mbColumn / 2];
    const int32_t ls = lowerResidual->lumaStride;
    const int16_t* luma = lowerResidual->wideY[0] + l.reconLumaOffset + int32_t(8 * qy) * ls + int32_t(8 * qx);
    for (int32_t b = 0; b < 4; ++b)
    {
        // Each 4 × 4 block grows to 8 × 8: block 3 is read at offset (4, 4) of the quadrant and
        // written at (8, 8) of the 16-wide prediction.
        KemH264CodecKernels.upsampleResidual8(luma + 4 * (b / 2) * ls + 4 * (b % 2), ls,
                                              sliceContext->residualPrediction + 8 * (b / 2) * 16 + 8 * (b % 2), 16);
    }
    const int32_t cs = lowerResidual->chromaStride;
    const int32_t chroma = l.reconChromaOffset + int32_t(4 * qy) * cs + int32_t(4 * qx);
    KemH264CodecKernels.upsampleResidual8(lowerResidual->wideU + chroma, cs, sliceContext->chromaResidualPrediction[0],
                                          8);
    KemH264CodecKernels.upsampleResidual8(lowerResidual->wideV + chroma, cs, sliceContext->chromaResidualPrediction[1],
                                          8);
}

bool KemH264SvcResidualAvailable(const KemH264SvcLowerLayerInfo* lower, KemH264SliceContext* sliceContext)
{
    const KemH264MbRecord& l =
        lower->records[(sliceContext->mbRow / 2) * lower->widthInMbs + sliceContext->mbColumn / 2];
    // An intra macroblock with coefficients passes here, unlike in KemH264SvcPredictResidualMb. On
    // false the prediction arrays keep their old contents, so the caller must not use them.
    if (l.kind == KemH264MbKindSkip || !HasResidual(l))
    {
        return false;
    }
    // No transform is run on this path, so the lower planes must already hold spatial residual
    // samples.
    KemH264SvcUpsampleResidualMb(sliceContext, lower->residual, lower->records, lower->widthInMbs);
    return true;
}

bool KemH264SvcPredictResidualMb(const KemH264SvcLowerLayerInfo* lower, KemH264SliceContext* sliceContext,
                                 bool lowerTransformed, bool twoLevels, bool upperOnly)
{
    const uint32_t lx = sliceContext->mbColumn / 2;
    const uint32_t ly = sliceContext->mbRow / 2;
    const int32_t qx = int32_t(sliceContext->mbColumn % 2);
    const int32_t qy = int32_t(sliceContext->mbRow % 2);
    const KemH264MbRecord& l = lower->records[ly * lower->widthInMbs + lx];
    // Must come before any conversion: a rejected macroblock leaves both the lower planes and the
    // slice context untouched.
    if (IsSkipOrIntra(l) || !HasResidual(l))
    {
        return false;
    }
    KemH264Picture* planes = lower->residual;
    const bool hasCoefficients = l.codedBlockPattern != 0;
    if (hasCoefficients)
    {
        // Dequantisation is left out only if both flags hold. The call rewrites the lower planes,
        // so repeating it for the same macroblock would transform samples as if they were
        // coefficients.
        QuadrantToSpatial(planes, l, qx, qy, !(lowerTransformed && l.residualPredictionFlag),
                          sliceContext->inverseTransform4x4);
    }

    bool fromBelow = false;
    const KemH264SvcLowerLayerInfo* below = lower->below;
    // The third layer contributes only where the lower macroblock predicts its own residual from
    // it.
    if (twoLevels && !upperOnly && below != nullptr && l.residualPredictionFlag)
    {
        const uint32_t llx = lx / 2;
        const uint32_t lly = ly / 2;
        const KemH264MbRecord& ll = below->records[lly * below->widthInMbs + llx];
        if (!IsSkipOrIntra(ll) && HasResidual(ll))
        {
            // The quadrant of LL under L, brought into the spatial domain on a copy: the four
            // enhancement macroblocks over L each read it, so the lower planes stay as they are.
            const int32_t lqx = int32_t(lx % 2);
            // Positions halve once per layer: enhancement column 13 lies over lower column 6
            // (quadrant 1), which lies over column 3 (quadrant 0) two layers down.
            const int32_t lqy = int32_t(ly % 2);
            const KemH264Picture* bp = below->residual;
            const bool dequantise = !(lowerTransformed && ll.residualPredictionFlag);
            int16_t lumaCopy[8 * 8];
            int16_t chromaCopy[2][4 * 4];
            const int16_t* bl = bp->wideY[0] + ll.reconLumaOffset + 8 * lqy * bp->lumaStride + 8 * lqx;
            for (int32_t b = 0; b < 4; ++b)
            {
                ToSpatial(bl + 4 * (b / 2) * bp->lumaStride + 4 * (b % 2), bp->lumaStride,
                          lumaCopy + 4 * (b / 2) * 8 + 4 * (b % 2), 8, dequantise, ll.qp, false,
                          sliceContext->inverseTransform4x4);
            }
            const int32_t bc = ll.reconChromaOffset + 4 * lqy * bp->chromaStride + 4 * lqx;
            ToSpatial(bp->wideU + bc, bp->chromaStride, chromaCopy[0], 4, dequantise, ll.qpChroma, true,
                      sliceContext->inverseTransform4x4);
            ToSpatial(bp->wideV + bc, bp->chromaStride, chromaCopy[1], 4, dequantise, ll.qpChroma, true,
                      sliceContext->inverseTransform4x4);

            // Up-sampled, it covers all of L; only the current quadrant is added, so that each
            // quadrant of L receives it once.
            int16_t* lumaUp = sliceContext->residualPrediction;
            // The slice context's prediction arrays serve as scratch space here. The final
            // up-sampling overwrites them, so the needed quadrant must be added to the lower
            // planes before that.
            for (int32_t b = 0; b < 4; ++b)
            {
                KemH264CodecKernels.upsampleResidual8(lumaCopy + 4 * (b / 2) * 8 + 4 * (b % 2), 8,
                                                      lumaUp + 8 * (b / 2) * 16 + 8 * (b % 2), 16);
            }
            int16_t* dst = planes->wideY[0] + l.reconLumaOffset + 8 * qy * planes->lumaStride + 8 * qx;
            for (int32_t y = 0; y < 8; ++y)
            {
                for (int32_t x = 0; x < 8; ++x)
                {
                    // Picks the current quadrant out of the 16 × 16 result: for qx = 1, qy = 0,
                    // sample (3, 2) is read from column 11 of row 2.
                    const int16_t add = lumaUp[(8 * qy + y) * 16 + 8 * qx + x];
                    int16_t& d = dst[y * planes->lumaStride + x];
                    // Without own coefficients the quadrant was not converted above, so its old
                    // contents must be replaced, not added to.
                    d = hasCoefficients ? int16_t(d + add) : add;
                }
            }
            for (int32_t c = 0; c < 2; ++c)
            {
                int16_t* chromaUp = sliceContext->chromaResidualPrediction[c];
                KemH264CodecKernels.upsampleResidual8(chromaCopy[c], 4, chromaUp, 8);
                int16_t* cd = (c == 0 ? planes->wideU : planes->wideV) + l.reconChromaOffset +
                              4 * qy * planes->chromaStride + 4 * qx;
                for (int32_t y = 0; y < 4; ++y)
                {
                    for (int32_t x = 0; x < 4; ++x)
                    {
                        const int16_t add = chromaUp[(4 * qy + y) * 8 + 4 * qx + x];
                        int16_t& d = cd[y * planes->chromaStride + x];
                        d = hasCoefficients ? int16_t(d + add) : add;
                    }
                }
            }
            fromBelow = true;
        }
    }
    // Reached with both false when the lower macroblock has just its prediction flag set and the
    // layer below gave nothing; the quadrant then holds no residual to up-sample.
    if (!hasCoefficients && !fromBelow)
    {
        return false;
    }
    // Has to run last, as it reads the quadrant that the steps above completed.
    KemH264SvcUpsampleResidualMb(sliceContext, planes, lower->records, lower->widthInMbs);
    return true;
}

void KemH264SvcPredictCoefficientLevels(int16_t* lumaCoeffs, int16_t* uCoeffs, int16_t* vCoeffs, int32_t lumaStride,
                                        int32_t chromaStride, const int16_t* lowerLuma, const int16_t* lowerU,
                                        const int16_t* lowerV, int32_t lowerLumaStride, int32_t lowerChromaStride,
                                        int32_t qpCurrent, int32_t qpChromaCurrent, int32_t qpLower,
                                        int32_t qpChromaLower)
{
    for (int32_t y = 0; y < 16; ++y)
    {
        for (int32_t x = 0; x < 16; ++x)
        {
            int16_t& c = lumaCoeffs[y * lumaStride + x];
            // Works position by position, so the current and lower values must share the same
            // layout. The sum is cut to 16 bits without clamping.
            c = int16_t(c + KemH264SvcRescaleLevel(lowerLuma[y * lowerLumaStride + x], qpCurrent, qpLower));
        }
    }
    for (int32_t y = 0; y < 8; ++y)
    {
        for (int32_t x = 0; x < 8; ++x)
        {
            int16_t& u = uCoeffs[y * chromaStride + x];
            u = int16_t(u + KemH264SvcRescaleLevel(lowerU[y * lowerChromaStride + x], qpChromaCurrent, qpChromaLower));
            int16_t& v = vCoeffs[y * chromaStride + x];
            v = int16_t(v + KemH264SvcRescaleLevel(lowerV[y * lowerChromaStride + x], qpChromaCurrent, qpChromaLower));
        }
    }
}

void KemH264SvcPredictDcLevels(KemH264SliceContext* sliceContext, const int16_t* lowerLuma, const int16_t* lowerU,
                               const int16_t* lowerV, int32_t lowerLumaStride, int32_t chromaStride, int32_t qpCurrent,
                               int32_t qpChromaCurrent, int32_t qpLower, int32_t qpChromaLower)
{
    for (uint32_t k = 0; k < 16; ++k)
    {
        // lumaDc is indexed in quadrant order while the plane is raster, so k must be mapped: k =
        // 6 reads row 4, column 8.
        const int16_t lower = lowerLuma[BlockY(k) * lowerLumaStride + BlockX(k)];
        sliceContext->lumaDc[k] = int16_t(sliceContext->lumaDc[k] + KemH264SvcRescaleLevel(lower, qpCurrent, qpLower));
    }
    for (int32_t b = 0; b < 4; ++b)
    {
        // Chroma needs no such mapping, its four blocks being in raster order: b = 3 reads row 4,
        // column 4.
        const int32_t at = 4 * (b / 2) * chromaStride + 4 * (b % 2);
        int16_t& u = sliceContext->chromaDc[0][b];
        u = int16_t(u + KemH264SvcRescaleLevel(lowerU[at], qpChromaCurrent, qpChromaLower));
        int16_t& v = sliceContext->chromaDc[1][b];
        v = int16_t(v + KemH264SvcRescaleLevel(lowerV[at], qpChromaCurrent, qpChromaLower));
    }
}

void KemH264SvcSubtractLowerCoefficients(const KemH264Picture* lowerPicture, const KemH264MbRecord* lowerRecords,
                                         KemH264SliceContext* sliceContext)
{
    // Both layers have the same macroblock grid here, so the current index is used unhalved.
    const KemH264MbRecord& l = lowerRecords[sliceContext->currentMb];
    const int32_t ls = lowerPicture->lumaStride;
    const int16_t* luma = lowerPicture->wideY[0] + l.reconLumaOffset;
    for (uint32_t k = 0; k < 16; ++k)
    {
        const int16_t* block = luma + BlockY(k) * ls + BlockX(k);
        for (int32_t i = 0; i < 16; ++i)
        {
            int16_t& c = sliceContext->lumaCoefficients[k][i];
            // Adding 32 before the shift rounds to nearest. A lower value of 10 takes 3 off at i =
            // 0 (192 >> 6) and 4 off at i = 5 (282 >> 6).
            c = int16_t(c - ((block[(i / 4) * ls + i % 4] * kForwardWeight[i] + 32) >> 6));
        }
    }
    const int32_t cs = lowerPicture->chromaStride;
    for (int32_t plane = 0; plane < 2; ++plane)
    {
        const int16_t* chroma = (plane == 0 ? lowerPicture->wideU : lowerPicture->wideV) + l.reconChromaOffset;
        for (int32_t b = 0; b < 4; ++b)
        {
            const int16_t* block = chroma + 4 * (b / 2) * cs + 4 * (b % 2);
            int16_t* current = sliceContext->chromaCoefficients[plane][b];
            // Starts at 1 because chroma DC is kept apart in chromaDc and is adjusted below with
            // its own scale.
            for (int32_t i = 1; i < 16; ++i)
            {
                current[i] = int16_t(current[i] - ((block[(i / 4) * cs + i % 4] * kForwardWeight[i] + 32) >> 6));
            }
            int16_t& dc = sliceContext->chromaDc[plane][b];
            // Halves with rounding up: a lower value of 5 subtracts 3, and −5 subtracts −2.
            dc = int16_t(dc - ((block[0] + 1) >> 1));
        }
    }
}
