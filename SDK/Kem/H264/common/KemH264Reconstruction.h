// KemH264Reconstruction: the small building blocks of macroblock reconstruction that the
// decoder's macroblock and layer code and the encoder's reconstruction share: scaling and
// inverse transforms of the luma and chroma DC coefficients (H.264 clauses 8.5.10 and 8.5.11,
// flat scaling), clearing of residual buffers, reordering of per-block values between block
// order and raster order, the constrained-intra neighbour rule, motion-vector replication and
// the copy of intra macroblocks that prepares a base layer for inter-layer intra prediction.
//
// Block order takes the 8 × 8 quadrants in raster order and the four 4 × 4 blocks of each
// quadrant in raster order; raster position r holds block-order entry KemH264RasterToBlock[r].
#pragma once

#include <cstdint>

#include "H264/common/KemH264CodecKernels.h"

struct KemH264MbRecord;
struct KemH264Picture;
struct KemH264SliceContext;

extern const uint8_t KemH264RasterToBlock[16];

// The DC scale of a QP 0 … 51: normAdjust4x4(QP mod 6, 0, 0) × 2^(QP / 6) (10 at QP 0, 3584 at 51).
int32_t KemH264DcScale(int32_t qp);

// H X H of a 4 × 4 block of DC values (H with the rows (1, 1, 1, 1), (1, 1, −1, −1),
// (1, −1, −1, 1), (1, −1, 1, −1)), exact in 32 bits, raster order.
void KemH264Hadamard4x4(const int16_t* src, int32_t srcStride, int32_t* out16);
// The 4 × 4 inverse Hadamard transform of the Intra 16 × 16 luma DC values, unscaled.
void KemH264InverseLumaDcTransform(const int16_t* src, int32_t srcStride, int16_t* dst, int32_t dstStride);
// dst = (src × DcScale(qp) + 2) >> 2 on the 16 values; after the transform above this is the
// luma DC scaling of clause 8.5.10 for every QP.
void KemH264ScaleLumaDc(const int16_t* src, int32_t srcStride, int16_t* dst, int32_t dstStride, int32_t qp);
// out[k] = the DC coefficient (first value) of chroma block k, the four blocks blockStride
// values apart.
void KemH264GatherChromaDc(const int16_t* blocks, int32_t blockStride, int16_t* out4);
// out[k] = in[k] × DcScale(chromaQp), 16-bit result, no shift.
void KemH264ScaleChromaDc(const int16_t* in4, int16_t* out4, int32_t chromaQp);
// The 2 × 2 transform of the scaled chroma DC values, each result shifted right by one:
// (a+b+c+d)>>1, (a−b+c−d)>>1, (a+b−c−d)>>1, (a−b−c+d)>>1 — clause 8.5.11.2 for 4:2:0.
void KemH264InverseChromaDcTransform(const int16_t* in4, int16_t* out4);

// Sets 16 rows of 16 luma values and 8 rows of 8 values of each chroma buffer to 0 (strides in
// 16-bit values). Portable and SSE2 forms; the decoder calls it through its kernel table.
void KemH264ClearResidualBuffersC(int16_t* luma, int16_t* cb, int16_t* cr, int32_t lumaStride, int32_t chromaStride);
void KemH264ClearResidualBuffersSse2(int16_t* luma, int16_t* cb, int16_t* cr, int32_t lumaStride, int32_t chromaStride);
// Zeroes the slice context's coefficient arrays of the current macroblock (luma, luma DC,
// chroma, chroma DC) before the next macroblock is parsed.
void KemH264ClearMacroblockResidual(KemH264SliceContext* context);

// With `toRaster` set, writes the block-order values of `in` in raster order; otherwise writes
// nothing.
void KemH264BlockOrderToRaster(uint8_t* out16, const uint8_t* in16, bool toRaster);
// Writes, for each 8 × 8 quadrant, the OR of its four 4 × 4 flags to all four of its positions.
// With `blockOrder` set input and output are in block order, otherwise both in raster order.
void KemH264MergeNonZeroFlags8x8(uint8_t* out16, const uint8_t* in16, bool blockOrder);

// Clears the availability bit of every existing neighbour (left, above, above right, above left)
// of the macroblock at `record` (in its layer's record array of widthInMbs per row) whose kind
// is above 9, so that neither inter macroblocks nor I_BL ones serve as intra references when
// constrained_intra_pred_flag is set. Returns the remaining flags.
uint32_t KemH264ConstrainedIntraNeighbours(const KemH264MbRecord* record, uint32_t widthInMbs, uint32_t flags);

// Copies vectors[0] into vectors[1 … 3].
void KemH264ReplicateMotionVector(KemH264Mv* vectors);
// Writes *source into destination[0 … 3].
void KemH264CopyMotionVector4(KemH264Mv* destination, const KemH264Mv* source);

// For each of the first `count` macroblocks of kind 10 or below, copies its 16 × 16 luma and
// both 8 × 8 chroma blocks at the record's reconstruction offsets from `source` to
// `destination` with the block-copy kernels. The two pictures share one geometry (strides), as
// the layers' bordered pictures do.
void KemH264CopyIntraMacroblocks(KemH264Picture* destination, const KemH264Picture* source,
                                 const KemH264MbRecord* records, uint32_t count);
