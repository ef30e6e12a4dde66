// kem: own-translation-unit (its file-local names meet those of another file of the module)
#include "H264/encoder/KemH264EncResidual.h"

#include <cstdlib>
#include <cstring>

#include "H264/common/KemH264CodecKernels.h"
#include "H264/encoder/KemH264EncMacroblock.h"
#include "H264/encoder/KemH264EncoderKernels.h"
#include "H264/common/KemH264Reconstruction.h"
#include "H264/common/KemH264TransformKernels.h"
#include "Video/KemVideoKernelTable.h"

namespace
{
// Turns the difference between source samples and inter predictions of a macroblock into quantised
// levels inside the macroblock record. The residual step fills luma as four consecutive 8 × 8
// quadrants, chroma as eight consecutive 4 × 4 blocks, and a separate array of chroma block sums.
// Two routes then overwrite these areas in place: transform and quantisation as two calls in that
// order, or one call that does both, skips areas proven to vanish and can drop cheap levels. Each
// route starts from a fresh residual, so they must not be chained. Both end by setting the luma
// and chroma patterns.
const uint8_t kRunCost[6] = {3, 2, 2, 1, 1, 1};

// Offset of quadrant q in a luma area, and of its pixels in a 16-wide macroblock.
inline int32_t QuadrantPixel(int32_t q, int32_t stride)
{
    // For q = 3 and a stride of 16 this is 8 + 8 · 16 = 136, the first sample of the lower right
    // quadrant.
    return 8 * (q % 2) + 8 * (q / 2) * stride;
}
// Offset of chroma block j in an 8 × 8 plane.
inline int32_t ChromaPixel(int32_t j, int32_t stride)
{
    return 4 * (j % 2) + 4 * (j / 2) * stride;
}

// The standard's 2 × 2 transform of four DC values, in place, no scaling.
void ChromaDc2x2(int16_t* c)
{
    // All four inputs are copied before the first store, which is what makes the in-place form
    // work. The order is raster: (10, 6, 4, 2) becomes (22, 6, 10, 2).
    const int32_t a = c[0], b = c[1], d = c[2], e = c[3];
    c[0] = int16_t(a + b + d + e);
    c[1] = int16_t(a - b + d - e);
    c[2] = int16_t(a + b - d - e);
    c[3] = int16_t(a - b - d + e);
}

// The largest magnitude sum S of a 4 × 4 block that quantises to nothing at all at a QP, by
// [intra][qp]. A coefficient of the forward transform is at most m_u m_v S in magnitude (m = 1, 2,
// 1, 2 per row of the transform matrix), so its level is zero while m_u m_v mf S + offset stays
// below 2^shift; for such sums the transform's 16-bit intermediates (at most 4S) cannot wrap.
struct ZeroBounds
{
    uint16_t s[2][52];
    // The same for a chroma plane's four DC values d: each value of their 2 × 2 transform is at
    // most Σ |d| in magnitude, so its level is zero while mf(0) Σ |d| + offset stays below
    // 2^shift (the DC quantiser's).
    uint32_t dc[2][52];
};
const ZeroBounds& ZeroBlockBounds()
{
    // Built on the first call, initialised once even with several threads, and only read
    // afterwards.
    static const ZeroBounds bounds = []
    {
        ZeroBounds b{};
        const uint32_t m[4] = {1, 2, 1, 2};
        for (int32_t intra = 0; intra < 2; ++intra)
            for (int32_t qp = 0; qp < 52; ++qp)
            {
                const int32_t* mf = KemH264QuantMf4x4(qp % 6);
                uint64_t largest = 0;
                for (int32_t i = 0; i < 16; ++i)
                {
                    const uint64_t v = uint64_t(m[i / 4] * m[i % 4]) * uint64_t(mf[i]);
                    largest = v > largest ? v : largest;
                }
                const int32_t shift = 15 + qp / 6;
                const uint64_t offset = (uint64_t(1) << shift) / (intra ? 3u : 6u);
                // A level is zero as long as the scaled value plus offset is at most 2^shift − 1,
                // hence the − 1, and the division rounds down to stay on the sure side. With a
                // largest weight of 20972 at QP 24, inter: shift 19, offset 87381, so (524288 −
                // 87381 − 1) / 20972 gives a bound of 20.
                b.s[intra][qp] = uint16_t(((uint64_t(1) << shift) - offset - 1) / largest);
                const int32_t dcShift = 16 + qp / 6;
                // Twice the 4 × 4 offset, because the DC shift is one larger; the rounding
                // fraction thus stays a third for intra and a sixth for inter.
                const uint64_t dcOffset = 2 * ((uint64_t(1) << (15 + qp / 6)) / (intra ? 3u : 6u));
                b.dc[intra][qp] = uint32_t(((uint64_t(1) << dcShift) - dcOffset - 1) / uint64_t(mf[0]));
            }
        return b;
    }();
    return bounds;
}

// Every block of sums[0 … count − 1] within the bound.
inline bool AllWithin(const uint16_t* sums, uint32_t count, uint16_t bound)
{
    // The bound itself still passes, and a count of zero passes as well.
    uint16_t largest = 0;
    for (uint32_t i = 0; i < count; ++i)
        largest = sums[i] > largest ? sums[i] : largest;
    return largest <= bound;
}

// A level at positions 1 … 15 of a quantised block: the count differs from the DC flag.
inline bool HasAc(uint32_t result)
{
    // One non-zero level with the DC flag set compares 1 with 1, so there is no AC; one level
    // without the flag compares 1 with 0 and is AC.
    return (result & KemH264QuantCountMask) != ((result & KemH264QuantFirstNonZero) ? 1u : 0u);
}
} // namespace

uint32_t KemH264EncZeroBlockBound(int32_t qp, uint32_t intra)
{
    // The QP is clipped because the table has 52 entries per row, and any non-zero intra value
    // selects the second row.
    return ZeroBlockBounds().s[intra ? 1 : 0][KemH264Clip3(0, 51, qp)];
}

uint32_t KemH264EncZeroChromaDcBound(int32_t qp, uint32_t intra)
{
    return ZeroBlockBounds().dc[intra ? 1 : 0][KemH264Clip3(0, 51, qp)];
}

void KemH264ChromaResidualC(const uint8_t* source, int32_t sourceStride, const uint8_t* prediction,
                            int32_t predictionStride, int16_t* blocks, int16_t* dc)
{
    for (int32_t j = 0; j < 4; ++j)
    {
        const uint8_t* src = source + ChromaPixel(j, sourceStride);
        const uint8_t* pred = prediction + ChromaPixel(j, predictionStride);
        int16_t* out = blocks + 16 * j;
        int32_t sum = 0;
        for (int32_t y = 0; y < 4; ++y)
            for (int32_t x = 0; x < 4; ++x)
            {
                out[4 * y + x] = int16_t(src[y * sourceStride + x] - pred[y * predictionStride + x]);
                sum += out[4 * y + x];
            }
        // The sum of the 16 differences equals coefficient 0 of the block's 4 × 4 forward
        // transform, so the DC values are ready before any transform runs. It lies within 16 · 255
        // = 4080 either way and fits 16 bits.
        dc[j] = int16_t(sum);
    }
}

void KemH264EncResidual8x8WithBase(const uint8_t* source, int32_t sourceStride, const uint8_t* prediction,
                                   int32_t predictionStride, const int16_t* base, int32_t baseStride, int16_t* out,
                                   int32_t outStride)
{
    // What is left after both the prediction and the base residual: source 120, prediction 100 and
    // base 15 give 5. The reconstruction has to add the same base residual back.
    for (int32_t y = 0; y < 8; ++y)
        for (int32_t x = 0; x < 8; ++x)
            out[y * outStride + x] =
                int16_t(source[y * sourceStride + x] - prediction[y * predictionStride + x] - base[y * baseStride + x]);
}

void KemH264EncLumaDcTransform(const int16_t* in, int32_t inStride, int16_t* out, int32_t outStride)
{
    int32_t f[16];
    KemH264Hadamard4x4(in, inStride, f);
    for (int32_t i = 0; i < 4; ++i)
        for (int32_t j = 0; j < 4; ++j)
            out[i * outStride + j] = int16_t(int16_t(f[4 * i + j]) >> 1); // 16-bit arithmetic
}

uint32_t KemH264EncCoefficientCost(const int16_t* levels, uint32_t blocks, int32_t stride)
{
    // Starts of the four 4 × 4 blocks in an 8-wide quadrant (32 is four rows of 8). With more than
    // one block the stride must therefore be 8 and the count at most 4.
    static const int32_t kBlockOffsets[4] = {0, 4, 32, 36};
    uint32_t cost = 0;
    for (uint32_t b = 0; b < blocks; ++b)
    {
        const int16_t* block = levels + (blocks == 1 ? 0 : kBlockOffsets[b]);
        uint32_t run = 0;
        for (int32_t i = 0; i < 16; ++i)
        {
            const uint8_t p = KemH264ZigZag4x4[i];
            const int32_t v = block[(p / 4) * stride + p % 4];
            if (v == 0)
            {
                ++run;
                continue;
            }
            if (std::abs(v) >= 2)
                return 255;
            // The cost depends on the zeros before the level in zigzag order, and isolated late
            // levels are cheapest. Levels of ±1 at scan positions 0 and 3 cost 3 + 1 · kRunCost[2]
            // = 5; after six or more zeros a level costs nothing. Trailing zeros do not count.
            cost += run < 6 ? kRunCost[run] : 0;
            run = 0;
        }
    }
    return cost;
}

void KemH264EncComputeResidual(const uint8_t* luma, const uint8_t* cb, const uint8_t* cr, int32_t lumaStride,
                               int32_t chromaStride, KemH264EncMacroblock* mb, uint32_t residualPrediction)
{
    const KemVideoKernelTable& k = KemVideoKernels;
    for (int32_t q = 0; q < 4; ++q)
    {
        // Source and prediction are addressed as whole planes, while the result goes to
        // consecutive 64-value quadrants with a stride of 8. The later steps rely on that layout,
        // for example to clear a quadrant with one memset.
        const uint8_t* src = luma + QuadrantPixel(q, lumaStride);
        const uint8_t* pred = mb->interLumaPrediction + QuadrantPixel(q, 16);
        if (residualPrediction)
            KemH264EncResidual8x8WithBase(src, lumaStride, pred, 16, mb->baseLumaResidual + QuadrantPixel(q, 16), 16,
                                          mb->interLuma + 64 * q, 8);
        else
            k.diff8x8(src, lumaStride, pred, 16, mb->interLuma + 64 * q, 8);
    }
    const uint8_t* planes[2] = {cb, cr};
    if (!residualPrediction)
    {
        for (int32_t p = 0; p < 2; ++p)
            KemH264EncoderKernels.chromaResidual(planes[p], chromaStride, mb->interChromaPrediction[p], 8,
                                                 mb->interChroma + 64 * p, mb->interChromaDc + 4 * p);
        return;
    }
    for (int32_t p = 0; p < 2; ++p)
        for (int32_t j = 0; j < 4; ++j)
        {
            const uint8_t* src = planes[p] + ChromaPixel(j, chromaStride);
            const uint8_t* pred = mb->interChromaPrediction[p] + ChromaPixel(j, 8);
            int16_t* out = mb->interChroma + 64 * p + 16 * j;
            k.diffMinusResidual4x4(src, chromaStride, pred, 8, mb->baseChromaResidual[p] + ChromaPixel(j, 8), 8, out,
                                   4);
            // The DC value is summed from the residual already reduced by the base, so that it
            // matches the block that gets transformed.
            int32_t sum = 0;
            for (int32_t i = 0; i < 16; ++i)
                sum += out[i];
            mb->interChromaDc[4 * p + j] = int16_t(sum);
        }
}

void KemH264EncTransformResidual(KemH264EncMacroblock* mb, uint32_t transform8x8)
{
    const KemH264CodecKernelTable& k = KemH264CodecKernels;
    for (int32_t q = 0; q < 4; ++q)
    {
        int16_t* quadrant = mb->interLuma + 64 * q;
        if (transform8x8)
            k.forwardTransform8x8(quadrant, 8, quadrant, 8);
        else
            for (int32_t b = 0; b < 4; ++b)
            {
                int16_t* block = mb->interLuma + KemH264EncLumaBlockOffset(uint32_t(4 * q + b));
                k.forwardTransform4x4(block, 8, block, 8);
            }
    }
    for (int32_t b = 0; b < 8; ++b)
        k.forwardTransform4x4(mb->interChroma + 16 * b, 4, mb->interChroma + 16 * b, 4);
    // The block sums gathered with the residual get their second transform here, so the quantising
    // call that follows applies no transform to them.
    ChromaDc2x2(mb->interChromaDc);
    ChromaDc2x2(mb->interChromaDc + 4);
}

void KemH264EncQuantizeResidual(KemH264EncMacroblock* mb, int32_t lumaQp, int32_t chromaQp, uint32_t intra,
                                uint32_t transform8x8)
{
    const KemH264CodecKernelTable& k = KemH264CodecKernels;
    uint32_t result = 0;
    // The pattern is rebuilt from zero, one bit per quadrant. The masks 127 and 31 below are wide
    // enough for counts up to 64 and 16 levels.
    mb->interLumaPattern = 0;
    for (uint32_t q = 0; q < 4; ++q)
    {
        if (transform8x8)
        {
            int16_t* quadrant = mb->interLuma + 64 * q;
            k.quantize8x8(quadrant, 8, quadrant, 8, lumaQp, int32_t(intra), &result);
            if ((result & 127) != 0)
                mb->interLumaPattern |= uint8_t(1u << q);
            continue;
        }
        for (uint32_t b = 0; b < 4; ++b)
        {
            int16_t* block = mb->interLuma + KemH264EncLumaBlockOffset(4 * q + b);
            k.quantize4x4(block, 8, block, 8, lumaQp, int32_t(intra), &result);
            if ((result & 31) != 0)
                mb->interLumaPattern |= uint8_t(1u << q);
        }
    }
    mb->chromaPattern = 0;
    for (int32_t b = 0; b < 8; ++b)
    {
        int16_t* block = mb->interChroma + 16 * b;
        k.quantize4x4(block, 4, block, 4, chromaQp, int32_t(intra), &result);
        // Position 0 is left out of the test because the chroma DC is quantised separately from
        // interChromaDc; a block with only that level must not raise the pattern to 2.
        if (HasAc(result))
            mb->chromaPattern = 2;
    }
    for (int32_t p = 0; p < 2; ++p)
    {
        int16_t* dc = mb->interChromaDc + 4 * p;
        k.quantizeChromaDc2x2(dc, dc, chromaQp, int32_t(intra), &result);
        // DC levels only raise the pattern from 0 to 1; with AC present it stays 2.
        if (mb->chromaPattern == 0 && (result & KemH264QuantCountMask) != 0)
            mb->chromaPattern = 1;
    }
    // The condition uses the luma QP although the levels are chroma. The pattern is passed by
    // pointer, so the call can change it too.
    if (lumaQp <= 17 && mb->chromaPattern == 1)
        k.dropSmallChromaDc(mb->interChromaDc, &mb->chromaPattern);
}

void KemH264EncTransformQuantizeResidual(KemH264EncMacroblock* mb, int32_t lumaQp, int32_t chromaQp, uint32_t intra,
                                         const uint8_t* transform8x8, uint32_t decimate)
{
    const KemH264CodecKernelTable& k = KemH264CodecKernels;
    uint32_t result = 0;
    // At the usual QPs most residual blocks are provably quantised to nothing by their magnitude
    // sums alone: such an area gets its zero levels without the transform and quantisation.
    uint16_t sums[24];
    // The sums must be taken while the areas still hold the residual: entries 0 to 15 are luma
    // blocks, 16 to 23 chroma blocks.
    KemH264EncoderKernels.blockAbsSums(mb->interLuma, mb->interChroma, sums);
    const ZeroBounds& bounds = ZeroBlockBounds();
    const int32_t kind = intra ? 1 : 0;
    // The bounds are derived for the 4 × 4 transform, so an 8 × 8-transform macroblock never takes
    // this shortcut. All 16 blocks must pass; a single one above the bound sends the whole luma
    // through the kernel.
    if (!*transform8x8 && AllWithin(sums, 16, bounds.s[kind][KemH264Clip3(0, 51, lumaQp)]))
    {
        std::memset(mb->interLuma, 0, sizeof(mb->interLuma));
        mb->interLumaPattern = 0;
    }
    else if (*transform8x8)
    {
        mb->interLumaPattern = 0;
        for (uint32_t q = 0; q < 4; ++q)
        {
            int16_t* quadrant = mb->interLuma + 64 * q;
            k.forwardTransform8x8(quadrant, 8, quadrant, 8);
            k.quantize8x8(quadrant, 8, quadrant, 8, lumaQp, int32_t(intra), &result);
            if ((result & 127) != 0)
                mb->interLumaPattern |= uint8_t(1u << q);
        }
    }
    else
        k.transformQuantizeLuma16x16(mb->interLuma, lumaQp, int32_t(intra), &mb->interLumaPattern);
    uint8_t cbFlag = 0, crFlag = 0;
    // Clearing these blocks says nothing about the DC values, which live in their own array and
    // are tested plane by plane below.
    if (AllWithin(sums + 16, 8, bounds.s[kind][KemH264Clip3(0, 51, chromaQp)]))
        std::memset(mb->interChroma, 0, sizeof(mb->interChroma));
    else
        k.transformQuantizeChroma(mb->interChroma, chromaQp, int32_t(intra), &cbFlag, &crFlag);
    bool anyDc = false;
    const uint32_t dcBound = bounds.dc[kind][KemH264Clip3(0, 51, chromaQp)];
    for (int32_t p = 0; p < 2; ++p)
    {
        int16_t* dc = mb->interChromaDc + 4 * p;
        // The test runs on the untransformed sums, as the bound requires. A plane within it gets
        // zero levels and leaves anyDc alone.
        if (uint32_t(std::abs(dc[0]) + std::abs(dc[1]) + std::abs(dc[2]) + std::abs(dc[3])) <= dcBound)
        {
            std::memset(dc, 0, 4 * sizeof(int16_t));
            continue;
        }
        ChromaDc2x2(dc);
        k.quantizeChromaDc2x2(dc, dc, chromaQp, int32_t(intra), &result);
        anyDc = anyDc || (result & KemH264QuantCountMask) != 0;
    }

    if (!intra && decimate)
    {
        uint32_t total = 0;
        for (uint32_t q = 0; q < 4; ++q)
        {
            if ((mb->interLumaPattern & (1u << q)) == 0)
                continue;
            int16_t* quadrant = mb->interLuma + 64 * q;
            const uint32_t cost = KemH264EncCoefficientCost(quadrant, 4, 8);
            // A quadrant whose only level is a ±1 at scan position 0 costs 3 and is cleared.
            if (cost <= 4)
            {
                std::memset(quadrant, 0, 64 * sizeof(int16_t));
                mb->interLumaPattern &= uint8_t(~(1u << q));
            }
            total += cost;
        }
        // The total includes quadrants already cleared above. A lone quadrant of cost 5 survives
        // the first test but is cleared here; with a second quadrant of cost 1 the total is 6 and
        // the first one stays.
        if (total <= 5)
        {
            for (uint32_t q = 0; q < 4; ++q)
                if (mb->interLumaPattern & (1u << q))
                    std::memset(mb->interLuma + 64 * q, 0, 64 * sizeof(int16_t));
            mb->interLumaPattern = 0;
        }
        if (cbFlag == 2 || crFlag == 2)
        {
            uint8_t* flags[2] = {&cbFlag, &crFlag};
            for (int32_t p = 0; p < 2; ++p)
            {
                int16_t* plane = mb->interChroma + 64 * p;
                uint32_t cost = 0;
                for (int32_t b = 0; b < 4; ++b)
                    cost += KemH264EncCoefficientCost(plane + 16 * b, 1, 4);
                // Each plane is judged by the sum over its four blocks. A single ±1 at scan
                // position 1 costs 2 and the plane is cleared; another at position 2 adds 3, and
                // the plane is kept.
                if (cost < 4)
                {
                    std::memset(plane, 0, 64 * sizeof(int16_t));
                    *flags[p] = 0;
                }
            }
        }
    }
    // Formed after the decimation, so a macroblock that lost its AC levels but still has DC levels
    // falls back to 1 instead of 0.
    mb->chromaPattern = uint8_t(cbFlag | crFlag);
    if (mb->chromaPattern == 0)
        mb->chromaPattern = anyDc ? 1 : 0;
    if (lumaQp <= 17 && mb->chromaPattern == 1)
        k.dropSmallChromaDc(mb->interChromaDc, &mb->chromaPattern);
}
