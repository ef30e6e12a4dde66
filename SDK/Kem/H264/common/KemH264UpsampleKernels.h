// KemH264UpsampleKernels: the three up-sampling operations of SVC inter-layer prediction for
// the codec's only spatial ratio, 2 (dyadic, zero phase offsets): motion-vector scaling (Annex
// G, G.8.6.1), residual up-sampling inside one transform block (G.8.6.3) and intra-sample
// up-sampling (G.8.6.2). Every enhancement sample lies a quarter of a base sample before or
// after a base sample, in both directions. The C functions are the portable kernels of slots 4
// to 7 of KemH264CodecKernels; callers go through the table.
#pragma once

#include <cstdint>

#include "H264/common/KemH264CodecKernels.h"

// Slot 4: out[4i … 4i + 3] = 2 × in[i] (both components, low 16 bits kept) for i = 0 … 3: each
// vector of a lower 8 × 8 partition, doubled, covers one upper 8 × 8 quadrant.
void KemH264UpscaleMotionVectorsC(KemH264Mv* out16, const KemH264Mv* in4);
// Slot 5: one 4 × 4 block of 16-bit residual to 8 × 8, using no sample outside the block:
// (9a + 3b + 3c + d + 8) >> 4 inside, (3a + b + 2) >> 2 along the block's first and last output
// rows and columns, the corners copied.
void KemH264UpsampleResidual8C(const int16_t* src, int32_t srcStride, int16_t* dst, int32_t dstStride);
// Slot 6: the same for one 8 × 8 block (8 × 8 transform) to 16 × 16.
void KemH264UpsampleResidual16C(const int16_t* src, int32_t srcStride, int16_t* dst, int32_t dstStride);
// Slot 7: up-samples the lower-layer samples co-located with one enhancement macroblock. luma
// points at a 12 × 12 area of stride 16 (the 8 × 8 lower samples at rows and columns 2 … 9 with
// two samples around them); u and v at 6 × 6 areas of stride 8 (the 4 × 4 lower samples at rows
// and columns 1 … 4). Luma: 4-tap filters (−1, 8, 28, −3) and (−3, 28, 8, −1), vertical pass
// first into 16-bit intermediates, then (x + 512) >> 10 clipped; chroma: bilinear (4, 12) and
// (12, 4) in each direction, (x + 128) >> 8. Writes out->luma, out->u and out->v.
void KemH264UpsampleIntraDyadicC(KemH264IntraUpsample* out, const uint8_t* luma, const uint8_t* u, const uint8_t* v);
