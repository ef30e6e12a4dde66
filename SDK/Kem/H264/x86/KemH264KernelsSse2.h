// KemH264KernelsSse2: the codec kernels of the SSE2 tier of KemH264CodecKernels: residual
// reconstruction, inter-layer up-sampling, inter prediction (KemH264InterpolationKernelsSse2.cpp),
// transforms and quantisation (KemH264QuantizeKernelsSse2.cpp); the deblocking ones are in
// KemH264DeblockKernelsSse2.h. Each equals its portable kernel for every input a conforming
// stream or the encoder gives it; where the two may differ outside that range the function says
// so. Pointers need no alignment; source and destination may be the same block.
#pragma once

#include <cstdint>

// Slot 0: flags[k] = 1 when 4 × 4 block k (raster order) of the 16 × 16 array is non-zero.
void KemH264NonZeroBlocks4x4Sse2(const int16_t* coefficients, int32_t stride, uint8_t* flags);

// The 4 × 4 inverse transform (KemH264InvTransform4x4) and its form for blocks stored
// transposed (KemH264InvTransform4x4ColumnsFirst), in 32-bit lanes: equal to them for any input.
// Not codec table slots: the encoder's table and the slice contexts choose them.
void KemH264InvTransform4x4Sse2(const int16_t* src, int32_t srcStride, int16_t* dst, int32_t dstStride);
void KemH264InvTransform4x4ColumnsFirstSse2(const int16_t* src, int32_t srcStride, int16_t* dst, int32_t dstStride);

// Slot 14: dst = src × KemH264Dequant4x4(qP), keeping the low 16 bits (as the portable kernel).
void KemH264Dequantize4x4Sse2(const int16_t* src, int32_t srcStride, int16_t* dst, int32_t dstStride, int32_t qP);

// Slot 15: the 8 × 8 inverse transform, both passes in 32-bit lanes like the portable kernel, so
// the two agree for any coefficients (even all ±32767 give results inside 16 bits).
void KemH264InverseTransform8x8Sse2(const int16_t* src, int32_t srcStride, int16_t* dst, int32_t dstStride);

// Slot 16: (src × factor + 2) >> 2 in 32 bits, saturated to −32768..32767 where the portable
// kernel keeps the low 16 bits (levels no conforming stream carries).
void KemH264Dequantize8x8Sse2(const int16_t* src, int32_t srcStride, int16_t* dst, int32_t dstStride, int32_t qP);

struct KemH264Mv;
struct KemH264IntraUpsample;

// Slot 4: out16[4g … 4g + 3] = 2 × in4[g], each component's low 16 bits.
void KemH264UpscaleMotionVectorsSse2(KemH264Mv* out16, const KemH264Mv* in4);

// Slots 5 and 6: residual up-sampling 4 × 4 to 8 × 8 and 8 × 8 to 16 × 16, in 32-bit lanes, so
// exact for any 16-bit residual.
void KemH264UpsampleResidual8Sse2(const int16_t* src, int32_t srcStride, int16_t* dst, int32_t dstStride);
void KemH264UpsampleResidual16Sse2(const int16_t* src, int32_t srcStride, int16_t* dst, int32_t dstStride);

// Slot 7: dyadic intra up-sampling of one macroblock. Reads whole 16-byte luma window rows and
// 8-byte chroma window rows (the windows' own strides); fills out->intermediate as the portable
// kernel does.
void KemH264UpsampleIntraDyadicSse2(KemH264IntraUpsample* out, const uint8_t* luma, const uint8_t* u, const uint8_t* v);

struct KemH264WeightTable;

// Slot 2: explicit weighted prediction of an 8 × 8 luma block in place, in saturating 16-bit
// lanes: exact for weights and offsets in −128..127 and the default weight 2^logWD.
void KemH264WeightLuma8x8Sse2(const KemH264WeightTable* weights, int32_t refIdx, uint8_t* block, int32_t stride);

// Slot 22: luma quarter-sample interpolation; widths 4, 8 and 16 have vector routines (the
// centre sample summed exactly in 32-bit lanes), every other width goes to the portable kernel.
void KemH264InterpolateLumaSse2(const uint8_t* src, int32_t srcStride, uint8_t* dst, int32_t dstStride, int32_t xFrac,
                                int32_t yFrac, int32_t width, int32_t height);

// Slot 23: chroma eighth-sample interpolation; widths 2, 4 and 8 have vector routines, every
// other width goes to the portable kernel.
void KemH264InterpolateChromaSse2(const uint8_t* src, int32_t srcStride, uint8_t* dst, int32_t dstStride, int32_t xFrac,
                                  int32_t yFrac, int32_t width, int32_t height);

// Slot 1: the three half-sample planes of a region whose width is a multiple of 8, eight
// positions at a time; every centre value is exact (the edge columns too), the scratch unused.
void KemH264HalfSamplePlanesSse2(const uint8_t* src, uint8_t* h, uint8_t* v, uint8_t* c, int32_t stride, int32_t width,
                                 int32_t height, int16_t* rowBuffer);

// Slots 9, 11, 12 and 13: the quantisers (KemH264QuantizeKernelsSse2.cpp), exact in 32-bit lanes
// and so equal to the portable kernels for any coefficients, result words included.
void KemH264Quantize4x4Sse2(const int16_t* src, int32_t srcStride, int16_t* dst, int32_t dstStride, int32_t qP,
                            int32_t isIntra, uint32_t* result);
void KemH264Quantize8x8Sse2(const int16_t* src, int32_t srcStride, int16_t* dst, int32_t dstStride, int32_t qP,
                            int32_t isIntra, uint32_t* result);
void KemH264QuantizeLumaDc4x4Sse2(const int16_t* src, int32_t srcStride, int16_t* dst, int32_t dstStride, int32_t qP,
                                  uint32_t* result);
void KemH264QuantizeChromaDc2x2Sse2(const int16_t* src, int16_t* dst, int32_t qP, int32_t isIntra, uint32_t* result);

// Slot 10: the forward 8 × 8 transform in 32-bit lanes, the low 16 bits stored as the portable
// kernel does.
void KemH264ForwardTransform8x8Sse2(const int16_t* src, int32_t srcStride, int16_t* dst, int32_t dstStride);

// Slots 24 and 25 (KemH264QuantizeKernelsSse2.cpp): the macroblock-wide transform and
// quantisation of luma and chroma.
void KemH264TransformQuantizeLuma16x16Sse2(int16_t* blocks, int32_t qP, int32_t isIntra, uint8_t* codedQuadrants);
void KemH264TransformQuantizeChromaSse2(int16_t* blocks, int32_t qP, int32_t isIntra, uint8_t* uAc, uint8_t* vAc);

// Slot 26 (KemH264QuantizeKernelsSse2.cpp): both chroma DC planes' sums of magnitudes at once,
// saturated (so exact for any levels); writes the levels only when a plane is cleared.
void KemH264DropSmallChromaDcSse2(int16_t* dcLevels, uint8_t* chromaFlag);
