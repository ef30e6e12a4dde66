// Direct transcriptions of the processes the codec kernels implement, written in the terms of
// the H.264 text (clause 8.4.2.2 interpolation, 8.4.2.3.2 explicit weighting, 8.5.12 and 8.5.13
// scaling and transforms with flat matrices, 8.7.2 edge filtering, the dyadic case of G.8.6
// up-sampling) or, for the encoder's own forward path, of the codec's formulas. Each has the
// argument list of its kernel slot, so the kernel checker can run it in place of a kernel.
#pragma once

#include <cstdint>

#include "H264/common/KemH264CodecKernels.h"

void TNonZeroBlocks(const int16_t* c, int32_t stride, uint8_t* flags);
void THalfSamplePlanes(const uint8_t* src, uint8_t* h, uint8_t* v, uint8_t* c, int32_t stride, int32_t width,
                       int32_t height, int16_t* rowBuffer);
void TWeightLuma(const KemH264WeightTable* w, int32_t refIdx, uint8_t* block, int32_t stride);
void TWeightChroma(const KemH264WeightTable* w, int32_t refIdx, uint8_t* cb, uint8_t* cr, int32_t stride);
void TUpscaleMv(KemH264Mv* out, const KemH264Mv* in);
void TUpsampleResidual8(const int16_t* src, int32_t ss, int16_t* dst, int32_t ds);
void TUpsampleResidual16(const int16_t* src, int32_t ss, int16_t* dst, int32_t ds);
void TUpsampleIntra(KemH264IntraUpsample* out, const uint8_t* luma, const uint8_t* u, const uint8_t* v);
void TForward4x4(const int16_t* src, int32_t ss, int16_t* dst, int32_t ds);
void TForward8x8(const int16_t* src, int32_t ss, int16_t* dst, int32_t ds);
void TQuantize4x4(const int16_t* src, int32_t ss, int16_t* dst, int32_t ds, int32_t qP, int32_t intra, uint32_t* r);
void TQuantize8x8(const int16_t* src, int32_t ss, int16_t* dst, int32_t ds, int32_t qP, int32_t intra, uint32_t* r);
void TQuantizeLumaDc(const int16_t* src, int32_t ss, int16_t* dst, int32_t ds, int32_t qP, uint32_t* r);
void TQuantizeChromaDc(const int16_t* src, int16_t* dst, int32_t qP, int32_t intra, uint32_t* r);
void TDequantize4x4(const int16_t* src, int32_t ss, int16_t* dst, int32_t ds, int32_t qP);
void TInverse8x8(const int16_t* src, int32_t ss, int16_t* dst, int32_t ds);
void TDequantize8x8(const int16_t* src, int32_t ss, int16_t* dst, int32_t ds, int32_t qP);
void TInnerStrengths(const KemH264MbRecord* mb, const uint8_t* blocks, const uint8_t* partitions,
                     const uint8_t* subBlocks, int32_t direction, int32_t strengthMode, uint8_t* out);
void TFilterLumaV(uint8_t* s, int32_t stride, const uint8_t* alpha, const uint8_t* beta, const uint8_t* tc0,
                  const uint8_t* bS);
void TFilterLumaH(uint8_t* s, int32_t stride, const uint8_t* alpha, const uint8_t* beta, const uint8_t* tc0,
                  const uint8_t* bS);
void TFilterChromaV(uint8_t* s, int32_t stride, const uint8_t* alpha, const uint8_t* beta, const uint8_t* tc0,
                    const uint8_t* bS);
void TFilterChromaH(uint8_t* s, int32_t stride, const uint8_t* alpha, const uint8_t* beta, const uint8_t* tc0,
                    const uint8_t* bS);
void TInterpolateLuma(const uint8_t* src, int32_t ss, uint8_t* dst, int32_t ds, int32_t xFrac, int32_t yFrac, int32_t w,
                      int32_t h);
void TInterpolateChroma(const uint8_t* src, int32_t ss, uint8_t* dst, int32_t ds, int32_t xFrac, int32_t yFrac,
                        int32_t w, int32_t h);
void TTransformQuantizeLuma(int16_t* blocks, int32_t qP, int32_t intra, uint8_t* coded);
void TTransformQuantizeChroma(int16_t* blocks, int32_t qP, int32_t intra, uint8_t* uAc, uint8_t* vAc);
void TDropSmallChromaDc(int16_t* dc, uint8_t* flag);
// The 4 × 4 inverse transform of clause 8.5.12.2 (rows, then columns, then (x + 32) >> 6).
void TInverse4x4(const int16_t* src, int32_t ss, int16_t* dst, int32_t ds);
