/*
 * Transforms and scales DC coefficients, clears residual storage, reorders and merges per-block
 * flags, and copies motion vectors and intra macroblocks. The functions keep no state between
 * calls and work on the buffers and records they are passed. Luma and chroma DC take their factor
 * from the same place but round at different points, so the order of scaling and transform affects
 * the result.
 */
#include "H264/common/KemH264Reconstruction.h"

#include <emmintrin.h>

#include <cstring>

#include "H264/common/KemH264MbRecord.h"
#include "H264/common/KemH264Picture.h"
#include "H264/common/KemH264SliceContext.h"
#include "H264/common/KemH264TransformKernels.h"
#include "Video/KemVideoKernelTable.h"

// The index is a raster position and the value the matching block-order position: entry 2 is 4.
// The permutation is its own inverse, so it also serves the other direction.
const uint8_t KemH264RasterToBlock[16] = {0, 1, 4, 5, 2, 3, 6, 7, 8, 9, 12, 13, 10, 11, 14, 15};

// There is no normalisation: sixteen ones give 16 in out16[0] and 0 elsewhere. Sixteen 16-bit
// inputs sum to at most 524288 in magnitude, which is why the output is 32-bit.
void KemH264Hadamard4x4(const int16_t* src, int32_t srcStride, int32_t* out16)
{
    // H has the rows (1, 1, 1, 1), (1, 1, -1, -1), (1, -1, -1, 1), (1, -1, 1, -1); the product is
    // H X H, rows then columns.
    int32_t t[16];
    for (int32_t i = 0; i < 4; ++i)
    {
        const int16_t* r = src + i * srcStride;
        const int32_t a = r[0] + r[1], b = r[0] - r[1], c = r[2] + r[3], d = r[2] - r[3];
        t[4 * i + 0] = a + c;
        t[4 * i + 1] = a - c;
        t[4 * i + 2] = b - d;
        t[4 * i + 3] = b + d;
    }
    for (int32_t j = 0; j < 4; ++j)
    {
        const int32_t a = t[j] + t[4 + j], b = t[j] - t[4 + j], c = t[8 + j] + t[12 + j], d = t[8 + j] - t[12 + j];
        out16[j] = a + c;
        out16[4 + j] = a - c;
        out16[8 + j] = b - d;
        out16[12 + j] = b + d;
    }
}

int32_t KemH264DcScale(int32_t qp)
{
    return KemH264Dequant4x4(qp)[0];
}

// The transform is complete in f before dst is written, so dst may be src. Results are narrowed to
// 16 bits without saturation.
void KemH264InverseLumaDcTransform(const int16_t* src, int32_t srcStride, int16_t* dst, int32_t dstStride)
{
    int32_t f[16];
    KemH264Hadamard4x4(src, srcStride, f);
    for (int32_t i = 0; i < 4; ++i)
        for (int32_t j = 0; j < 4; ++j)
            dst[i * dstStride + j] = int16_t(f[4 * i + j]);
}

void KemH264ScaleLumaDc(const int16_t* src, int32_t srcStride, int16_t* dst, int32_t dstStride, int32_t qp)
{
    const int32_t s = KemH264DcScale(qp);
    // Adding 2 before the shift rounds to the nearest integer, with halves going up: with s = 10,
    // an input of 3 gives 32 >> 2 = 8 and -3 gives -28 >> 2 = -7.
    for (int32_t i = 0; i < 4; ++i)
        for (int32_t j = 0; j < 4; ++j)
            dst[i * dstStride + j] = int16_t((src[i * srcStride + j] * s + 2) >> 2);
}

// blockStride counts coefficients from one block's start to the next: 16 picks entries 0, 16, 32
// and 48.
void KemH264GatherChromaDc(const int16_t* blocks, int32_t blockStride, int16_t* out4)
{
    for (int32_t k = 0; k < 4; ++k)
        out4[k] = blocks[k * blockStride];
}

void KemH264ScaleChromaDc(const int16_t* in4, int16_t* out4, int32_t chromaQp)
{
    const int32_t s = KemH264DcScale(chromaQp);
    for (int32_t k = 0; k < 4; ++k)
        out4[k] = int16_t(in4[k] * s);
}

// The halving comes last, so scaling beforehand keeps the low bit: an input of 1 scaled by 10
// gives 5 in all four outputs, whereas transforming the unscaled 1 would give 0. All inputs are
// read first, so out4 may be in4.
void KemH264InverseChromaDcTransform(const int16_t* in4, int16_t* out4)
{
    const int32_t a = in4[0], b = in4[1], c = in4[2], d = in4[3];
    out4[0] = int16_t((a + b + c + d) >> 1);
    out4[1] = int16_t((a - b + c - d) >> 1);
    out4[2] = int16_t((a + b - c - d) >> 1);
    out4[3] = int16_t((a - b - c + d) >> 1);
}

void KemH264ClearResidualBuffersC(int16_t* luma, int16_t* cb, int16_t* cr, int32_t lumaStride, int32_t chromaStride)
{
    for (int32_t y = 0; y < 16; ++y)
        std::memset(luma + y * lumaStride, 0, 16 * sizeof(int16_t));
    for (int32_t y = 0; y < 8; ++y)
    {
        std::memset(cb + y * chromaStride, 0, 8 * sizeof(int16_t));
        std::memset(cr + y * chromaStride, 0, 8 * sizeof(int16_t));
    }
}

// Clears the same samples as the C version, eight per store: two stores for a luma row, one for a
// chroma row. The unaligned stores put no demand on the pointers or strides.
void KemH264ClearResidualBuffersSse2(int16_t* luma, int16_t* cb, int16_t* cr, int32_t lumaStride, int32_t chromaStride)
{
    const __m128i zero = _mm_setzero_si128();
    for (int32_t y = 0; y < 16; ++y)
    {
        __m128i* row = reinterpret_cast<__m128i*>(luma + y * lumaStride);
        _mm_storeu_si128(row, zero);
        _mm_storeu_si128(row + 1, zero);
    }
    for (int32_t y = 0; y < 8; ++y)
    {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(cb + y * chromaStride), zero);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(cr + y * chromaStride), zero);
    }
}

// The sizeof expressions cover the coefficients only while these members are arrays; a pointer
// member would have just its own size cleared.
void KemH264ClearMacroblockResidual(KemH264SliceContext* context)
{
    std::memset(context->lumaCoefficients, 0, sizeof(context->lumaCoefficients));
    std::memset(context->lumaDc, 0, sizeof(context->lumaDc));
    std::memset(context->chromaCoefficients, 0, sizeof(context->chromaCoefficients));
    std::memset(context->chromaDc, 0, sizeof(context->chromaDc));
}

// Without toRaster, out16 is not written at all. The buffers must not overlap, because out16[2] is
// stored before in16[2] is read for out16[4].
void KemH264BlockOrderToRaster(uint8_t* out16, const uint8_t* in16, bool toRaster)
{
    if (!toRaster)
        return;
    for (int32_t r = 0; r < 16; ++r)
        out16[r] = in16[KemH264RasterToBlock[r]];
}

void KemH264MergeNonZeroFlags8x8(uint8_t* out16, const uint8_t* in16, bool blockOrder)
{
    // Collecting into merged first allows out16 to be in16. In raster order, position 6 belongs to
    // quadrant 0 * 2 + 2 / 2 = 1 and position 13 to 1 * 2 + 1 / 2 = 2. Values are joined bitwise,
    // so 1 and 2 give 3: only zero or nonzero is meaningful.
    uint8_t merged[4] = {};
    // Position p of the input belongs to quadrant p / 4 (block order) or to the quadrant of its
    // raster row and column.
    for (int32_t p = 0; p < 16; ++p)
        merged[blockOrder ? p / 4 : (p / 8) * 2 + (p % 4) / 2] |= in16[p];
    for (int32_t p = 0; p < 16; ++p)
        out16[p] = merged[blockOrder ? p / 4 : (p / 8) * 2 + (p % 4) / 2];
}

uint32_t KemH264ConstrainedIntraNeighbours(const KemH264MbRecord* record, uint32_t widthInMbs, uint32_t flags)
{
    // The width is made signed before negation, so that the offsets point backwards: for 20
    // macroblocks a row, top right is -19 and top left -21.
    const ptrdiff_t w = ptrdiff_t(widthInMbs);
    struct
    {
        uint32_t bit;
        ptrdiff_t offset;
    } const neighbours[4] = {{KemH264AvailableLeft, -1},
                             {KemH264AvailableTop, -w},
                             {KemH264AvailableTopRight, -w + 1},
                             {KemH264AvailableTopLeft, -w - 1}};
    // A record is read only if its flag is set, which keeps the lookup inside the array at picture
    // edges as long as the caller's flags are right. Bits are only cleared here, never added.
    for (const auto& n : neighbours)
        if ((flags & n.bit) != 0 && record[n.offset].kind > 9)
            flags &= ~n.bit;
    return flags;
}

void KemH264ReplicateMotionVector(KemH264Mv* vectors)
{
    vectors[1] = vectors[2] = vectors[3] = vectors[0];
}

void KemH264CopyMotionVector4(KemH264Mv* destination, const KemH264Mv* source)
{
    // The vector is read once beforehand, so source may be one of the four destinations.
    const KemH264Mv v = *source;
    for (int32_t i = 0; i < 4; ++i)
        destination[i] = v;
}

void KemH264CopyIntraMacroblocks(KemH264Picture* destination, const KemH264Picture* source,
                                 const KemH264MbRecord* records, uint32_t count)
{
    const KemVideoKernelTable& k = KemVideoKernels;
    for (uint32_t i = 0; i < count; ++i)
    {
        const KemH264MbRecord& mb = records[i];
        // Kinds above this bound are skipped, leaving the destination samples as they were. One
        // offset serves both pictures, so both need the layout the offsets were computed for.
        if (mb.kind > KemH264MbKindIntraBaseLayer)
            continue;
        k.copy16x16(source->y + mb.reconLumaOffset, source->lumaStride, destination->y + mb.reconLumaOffset,
                    destination->lumaStride);
        k.copy8x8(source->u + mb.reconChromaOffset, source->chromaStride, destination->u + mb.reconChromaOffset,
                  destination->chromaStride);
        k.copy8x8(source->v + mb.reconChromaOffset, source->chromaStride, destination->v + mb.reconChromaOffset,
                  destination->chromaStride);
    }
}
