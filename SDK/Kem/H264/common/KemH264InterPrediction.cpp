/*
 * Builds the inter prediction of P macroblocks from the reference pictures in list 0. The two
 * macroblock entry points differ in where the samples go, and both split the macroblock by its
 * type and pass each partition to one routine, which limits the vector, then fetches luma and both
 * chroma planes. The vector limits come from per-column and per-row tables in quarter samples,
 * which must be filled before the first prediction. Explicit weighting is a separate pass over the
 * finished prediction, so a caller runs it once, after the macroblock call succeeds and on the
 * same buffers.
 */
#include "H264/common/KemH264InterPrediction.h"

#include "H264/common/KemH264InterpolationKernels.h"
#include "H264/common/KemH264MbRecord.h"
#include "H264/common/KemH264Picture.h"
#include "H264/common/KemH264SliceContext.h"
#include "H264/common/KemH264Status.h"
#include "Video/KemVideoKernelTable.h"

#include <initializer_list>

namespace
{

int32_t Clamp(int32_t v, int32_t lo, int32_t hi)
{
    return v < lo ? lo : (v > hi ? hi : v);
}

// Where a macroblock's prediction goes. The pointers stand at the macroblock's top-left sample,
// not the partition's; PredictPartition adds the partition offset itself. Both chroma planes share
// one stride.
struct Destination
{
    uint8_t* luma;
    uint8_t* cb;
    uint8_t* cr;
    int32_t lumaStride;
    int32_t chromaStride;
};

// One partition at (x, y) luma samples inside the macroblock, width × height, with the vector
// of its first 4 × 4 block.
uint32_t PredictPartition(const KemH264InterPredLayer* layer, const KemH264SliceContext* context,
                          const KemH264MbRecord* mb, const Destination& dst, uint32_t refIdx, KemH264Mv mv, int32_t x,
                          int32_t y, int32_t width, int32_t height)
{
    // The bounds are tested before the list is indexed, and a missing picture fails like a bad
    // index. Nothing of this partition has been written at this point.
    if (refIdx >= context->refListSize[0] || refIdx >= 16 || !context->refList[0][refIdx])
        return KEM_H264_STATUS_INVALID_BITSTREAM;
    const KemH264Picture* ref = context->refList[0][refIdx];
    const uint32_t column = context->mbColumn, row = context->mbRow;
    // The table limits hold for the macroblock's corner, so a partition x samples further right
    // has them moved by 4 * x quarter samples. In column 2 the minimum is -200; at x = 8 it
    // becomes -232, or -58 samples, and 32 + 8 - 58 = -18, the same distance outside the picture
    // as for x = 0.
    const int32_t mvx = Clamp(mv.x, layer->mvMinX[column] - 4 * x, layer->mvMaxX[column] - 4 * x);
    const int32_t mvy = Clamp(mv.y, layer->mvMinY[row] - 4 * y, layer->mvMaxY[row] - 4 * y);

    // The macroblock's offset in the current picture also serves in the reference, so both
    // pictures must have the same strides and layout.
    const int32_t lumaAt = mb->reconLumaOffset + y * ref->lumaStride + x;
    if (width == 16 && height == 16)
    {
        // The reference rows the next macroblocks will likely read (four macroblocks on, at
        // this vector): a quarter of them per macroblock, so that by the time the decoder gets
        // there they are in the cache instead of being fetched row by row on demand. A hint
        // only: the address may lie past the picture's border, where nothing is read.
        const intptr_t lumaStride = ref->lumaStride, chromaStride = ref->chromaStride;
        // Columns 0 to 3 take luma rows 0, 4, 8 and 12 onwards, and the pattern repeats every four
        // columns. In chroma the same band selects pairs out of 8 rows.
        const intptr_t band = intptr_t(column & 3);
        // The address is computed on integers because forming a pointer outside the picture's
        // allocation is undefined even if it is never read.
        const uintptr_t luma = uintptr_t(ref->y) + uintptr_t(lumaAt + (mvy >> 2) * lumaStride + (mvx >> 2) + 64 +
                                                             band * 4 * lumaStride);
        for (intptr_t r = 0; r < 4; ++r)
            __builtin_prefetch(reinterpret_cast<const void*>(luma + uintptr_t(r * lumaStride)));
        // A luma quarter-sample vector counts eighths of a sample in the half-size chroma planes,
        // hence the shift by 3. The 32 samples ahead are again four macroblocks.
        const intptr_t chroma =
            mb->reconChromaOffset + (mvy >> 3) * chromaStride + (mvx >> 3) + 32 + band * 2 * chromaStride;
        for (const uint8_t* plane : {ref->u, ref->v})
            for (intptr_t r = 0; r < 2; ++r)
                __builtin_prefetch(reinterpret_cast<const void*>(uintptr_t(plane) + uintptr_t(chroma + r * chromaStride)));
    }
    // The source is the block's position without the vector; KemH264PredictLumaBlock adds the
    // whole-sample part.
    KemH264PredictLumaBlock(ref->y + lumaAt, ref->lumaStride, dst.luma + y * dst.lumaStride + x, dst.lumaStride, mvx,
                            mvy, width, height);
    const int32_t chromaAt = mb->reconChromaOffset + (y / 2) * ref->chromaStride + x / 2;
    const int32_t dstChromaAt = (y / 2) * dst.chromaStride + x / 2;
    KemH264PredictChromaBlock(ref->u + chromaAt, ref->chromaStride, dst.cb + dstChromaAt, dst.chromaStride, mvx, mvy,
                              width / 2, height / 2);
    KemH264PredictChromaBlock(ref->v + chromaAt, ref->chromaStride, dst.cr + dstChromaAt, dst.chromaStride, mvx, mvy,
                              width / 2, height / 2);
    return KEM_H264_STATUS_OK;
}

// True when weighting would change nothing: with logWD 5 and weight 32, (32 * s + 16) >> 5 gives s
// again.
bool IsIdentityWeight(int32_t weight, int32_t offset, int32_t logWD)
{
    return weight == (1 << logWD) && offset == 0;
}

} // namespace

// Fills the vector limits for one dimension, with size in luma samples. A macroblock is 64 quarter
// samples, so a vector at the minimum puts block i at -18 and one at the maximum at size + 2,
// whatever i is. For size 64 and i = 2 the limits are -200 and 136, and 32 + 34 = 66. The six-tap
// luma filter reaches 2 samples before a block and 3 after it, so beyond these positions a
// 16-sample block reads nothing but border.
void KemH264MvClampTableCompute(int32_t* minVector, int32_t* maxVector, uint32_t mbCount, uint32_t size)
{
    for (uint32_t i = 0; i < mbCount; ++i)
    {
        minVector[i] = -64 * int32_t(i) - 72;
        maxVector[i] = 4 * int32_t(size) - 64 * int32_t(i) + 8;
    }
}

void KemH264CopyBlock(const uint8_t* src, int32_t srcStride, uint8_t* dst, int32_t dstStride, int32_t width,
                      int32_t height)
{
    // Sizes without a kernel of their own, such as 16 × 4 or 2 × 2, leave this null and go through
    // the general plane copy.
    KemVideoBlockCopyFunc copy = nullptr;
    if (width == 16)
        copy = height == 16 ? KemVideoKernels.copy16x16 : (height == 8 ? KemVideoKernels.copy16x8 : nullptr);
    else if (width == 8)
        copy = height == 16
                   ? KemVideoKernels.copy8x16
                   : (height == 8 ? KemVideoKernels.copy8x8 : (height == 4 ? KemVideoKernels.copy8x4 : nullptr));
    else if (width == 4)
        copy = height == 8 ? KemVideoKernels.copy4x8 : (height == 4 ? KemVideoKernels.copy4x4 : nullptr);
    if (copy)
        copy(src, srcStride, dst, dstStride);
    else
        KemVideoKernels.copyPlane(src, srcStride, dst, dstStride, width, height);
}

void KemH264PredictLumaBlock(const uint8_t* src, int32_t srcStride, uint8_t* dst, int32_t dstStride, int32_t mvx,
                             int32_t mvy, int32_t width, int32_t height)
{
    // The shift rounds down and the mask keeps the remainder positive, so negative vectors split
    // correctly: -5 becomes -2 whole samples plus 3 quarters, which is -1.25.
    const uint8_t* at = src + (mvy >> 2) * srcStride + (mvx >> 2);
    if ((mvx & 3) || (mvy & 3))
        (width == 16 || width == 8 ? KemH264CodecKernels.interpolateLumaWide : KemH264CodecKernels.interpolateLuma)(
            at, srcStride, dst, dstStride, mvx & 3, mvy & 3, width, height);
    else
        KemH264CopyWholeSamples(at, srcStride, dst, dstStride, width, height);
}

namespace
{
inline __attribute__((always_inline)) uint32_t PredictMacroblock(const KemH264InterPredLayer* layer,
                                                                 const KemH264SliceContext* context,
                                                                 const KemH264MbRecord* mb, const Destination& dst);
} // namespace

// Predicts a skipped macroblock straight into the layer's picture, since it has no residual to
// add, and any other type into the slice context's buffers with strides 16 and 8. A caller must
// therefore look for the samples according to the type.
uint32_t KemH264PredictInterMacroblock(const KemH264InterPredLayer* layer, KemH264SliceContext* context,
                                       KemH264MbRecord* mb)
{
    Destination dst;
    if (mb->mbTypeCode == KemH264PMbTypeSkip)
    {
        KemH264Picture* picture = layer->picture;
        dst = Destination{picture->y + mb->reconLumaOffset, picture->u + mb->reconChromaOffset,
                          picture->v + mb->reconChromaOffset, picture->lumaStride, picture->chromaStride};
        // Set before the prediction runs, so it stays set even if the reference turns out to be
        // invalid.
        mb->kind = KemH264MbKindSkip;
    }
    else
        dst = Destination{context->prediction, context->chromaPrediction[0], context->chromaPrediction[1], 16, 8};
    return PredictMacroblock(layer, context, mb, dst);
}

// Same prediction, but every type is written to the layer's picture and the context's prediction
// buffers stay untouched.
uint32_t KemH264PredictInterMacroblockInPicture(const KemH264InterPredLayer* layer, KemH264SliceContext* context,
                                                KemH264MbRecord* mb)
{
    KemH264Picture* picture = layer->picture;
    const Destination dst{picture->y + mb->reconLumaOffset, picture->u + mb->reconChromaOffset,
                          picture->v + mb->reconChromaOffset, picture->lumaStride, picture->chromaStride};
    if (mb->mbTypeCode == KemH264PMbTypeSkip)
        mb->kind = KemH264MbKindSkip;
    return PredictMacroblock(layer, context, mb, dst);
}

namespace
{
// Stops at the first partition that fails and returns its status; partitions before it have
// already been written to dst.
inline __attribute__((always_inline)) uint32_t PredictMacroblock(const KemH264InterPredLayer* layer,
                                                                 const KemH264SliceContext* context,
                                                                 const KemH264MbRecord* mb, const Destination& dst)
{
    // Vectors are stored by quadrant, four to each, while refIdx has one entry per quadrant.
    const KemH264Mv* v = mb->vectors;
    uint32_t status = KEM_H264_STATUS_OK;
    switch (mb->mbTypeCode)
    {
    case KemH264PMbType16x16:
    case KemH264PMbTypeSkip:
        return PredictPartition(layer, context, mb, dst, mb->refIdx[0], v[0], 0, 0, 16, 16);
    case KemH264PMbType16x8:
        status = PredictPartition(layer, context, mb, dst, mb->refIdx[0], v[0], 0, 0, 16, 8);
        // The lower half begins in quadrant 2, so its reference is refIdx[2] and its vector number
        // 4 * 2 = 8.
        if (status == KEM_H264_STATUS_OK)
            status = PredictPartition(layer, context, mb, dst, mb->refIdx[2], v[8], 0, 8, 16, 8);
        return status;
    case KemH264PMbType8x16:
        status = PredictPartition(layer, context, mb, dst, mb->refIdx[0], v[0], 0, 0, 8, 16);
        // The right half begins in quadrant 1, hence refIdx[1] and vector 4.
        if (status == KEM_H264_STATUS_OK)
            status = PredictPartition(layer, context, mb, dst, mb->refIdx[1], v[4], 8, 0, 8, 16);
        return status;
    case KemH264PMbType8x8:
    case KemH264PMbType8x8Ref0:
        // Sub-partitions in raster order inside each quadrant; the vector of a sub-partition is
        // that of its first 4 × 4 block (blocks numbered 4 × quadrant + raster position).
        for (uint32_t q = 0; q < 4; ++q)
        {
            const int32_t qx = int32_t(q & 1) * 8, qy = int32_t(q >> 1) * 8;
            const KemH264Mv* qv = v + 4 * q;
            // Both 8 × 8 types read the reference from the record, so its four entries must be
            // filled in for either.
            const uint32_t ref = mb->refIdx[q];
            switch (mb->subMbTypes[q])
            {
            case 0:
                status = PredictPartition(layer, context, mb, dst, ref, qv[0], qx, qy, 8, 8);
                break;
            case 1:
                status = PredictPartition(layer, context, mb, dst, ref, qv[0], qx, qy, 8, 4);
                if (status == KEM_H264_STATUS_OK)
                    status = PredictPartition(layer, context, mb, dst, ref, qv[2], qx, qy + 4, 8, 4);
                break;
            case 2:
                status = PredictPartition(layer, context, mb, dst, ref, qv[0], qx, qy, 4, 8);
                if (status == KEM_H264_STATUS_OK)
                    status = PredictPartition(layer, context, mb, dst, ref, qv[1], qx + 4, qy, 4, 8);
                break;
            case 3:
                // For quadrant 3 and k = 3 this takes vector 15 and the block at (12, 12).
                for (uint32_t k = 0; k < 4 && status == KEM_H264_STATUS_OK; ++k)
                    status = PredictPartition(layer, context, mb, dst, ref, qv[k], qx + int32_t(k & 1) * 4,
                                              qy + int32_t(k >> 1) * 4, 4, 4);
                break;
            default:
                return KEM_H264_STATUS_MOTION_COMPENSATION_ERROR;
            }
            if (status != KEM_H264_STATUS_OK)
                return status;
        }
        return KEM_H264_STATUS_OK;
    default:
        return KEM_H264_STATUS_MOTION_COMPENSATION_ERROR;
    }
}
} // namespace

// Weights a predicted macroblock in place, one quadrant at a time, which suffices because all
// sub-partitions of a quadrant share a reference. A second call on the same samples would weight
// them again.
void KemH264WeightInterMacroblock(const KemH264WeightTable* weights, const uint8_t refIdx[4], uint8_t* luma,
                                  int32_t lumaStride, uint8_t* cb, uint8_t* cr, int32_t chromaStride)
{
    for (uint32_t q = 0; q < 4; ++q)
    {
        const int32_t r = refIdx[q];
        // Such an index has no weights to look up, so the quadrant keeps its plain prediction.
        if (r >= 16)
            continue;
        const int32_t qx = int32_t(q & 1), qy = int32_t(q >> 1);
        if (!IsIdentityWeight(weights->lumaWeight[r], weights->lumaOffset[r], weights->lumaLog2Denominator))
            KemH264CodecKernels.weightLuma8x8(weights, r, luma + 8 * qy * lumaStride + 8 * qx, lumaStride);
        const int32_t logWD = weights->chromaLog2Denominator;
        // One kernel call handles both chroma planes, so it runs if either needs weighting; the
        // other plane's identity weight leaves its samples as they were.
        if (!IsIdentityWeight(weights->chromaWeight[r][0], weights->chromaOffset[r][0], logWD) ||
            !IsIdentityWeight(weights->chromaWeight[r][1], weights->chromaOffset[r][1], logWD))
        {
            const int32_t at = 4 * qy * chromaStride + 4 * qx;
            KemH264CodecKernels.weightChroma4x4(weights, r, cb + at, cr + at, chromaStride);
        }
    }
}
