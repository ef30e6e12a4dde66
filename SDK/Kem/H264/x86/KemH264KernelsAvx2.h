// KemH264KernelsAvx2: the codec kernels of the AVX2 tier of KemH264CodecKernels, installed over
// the SSE2 tier where the processor and the operating system offer AVX2: the slots that
// lead the encoder's profile at 720p. Each equals its portable kernel for every input, as the
// SSE2 forms do; a region too narrow for 32-sample steps goes to the SSE2 form. Pointers need no
// alignment.
#pragma once

#include <cstdint>

// Slot 25: the same for the eight 4 × 4 chroma blocks (as KemH264TransformQuantizeChromaC).
void KemH264TransformQuantizeChromaAvx2(int16_t* blocks, int32_t qP, int32_t isIntra, uint8_t* uAc, uint8_t* vAc);

// Slot 23: chroma interpolation, eight-wide blocks two rows a step (as KemH264InterpolateChromaC).
void KemH264InterpolateChromaAvx2(const uint8_t* src, int32_t srcStride, uint8_t* dst, int32_t dstStride,
                                  int32_t xFrac, int32_t yFrac, int32_t width, int32_t height);

// Slot 1: the half-sample planes, 32 positions per step (as KemH264HalfSamplePlanesC).
void KemH264HalfSamplePlanesAvx2(const uint8_t* src, uint8_t* h, uint8_t* v, uint8_t* c, int32_t stride, int32_t width,
                                 int32_t height, int16_t* rowBuffer);

// Slot 24: the forward transform and quantisation of the sixteen 4 × 4 luma blocks, the four of
// an 8 × 8 quadrant at once (as KemH264TransformQuantizeLuma16x16C).
void KemH264TransformQuantizeLuma16x16Avx2(int16_t* blocks, int32_t qP, int32_t isIntra, uint8_t* codedQuadrants);

// Slot 27: luma interpolation of a 16- or 8-wide block, a row of sixteen positions or two rows of
// eight in one register (as KemH264InterpolateLumaC; another width, and the last row of an odd
// height of 8-wide rows, go to the SSE2 form).
void KemH264InterpolateLumaWideAvx2(const uint8_t* src, int32_t srcStride, uint8_t* dst, int32_t dstStride,
                                  int32_t xFrac, int32_t yFrac, int32_t width, int32_t height);

// Slots 18 and 20: the four vertical (horizontal) luma edges, sixteen lines in the 16-bit lanes of
// one register (as KemH264FilterLuma…EdgesSse2, whose transposes they share).
void KemH264FilterLumaVerticalEdgesAvx2(uint8_t* samples, int32_t stride, const uint8_t* alpha, const uint8_t* beta,
                                        const uint8_t* tc0, const uint8_t* bS);
void KemH264FilterLumaHorizontalEdgesAvx2(uint8_t* samples, int32_t stride, const uint8_t* alpha, const uint8_t* beta,
                                          const uint8_t* tc0, const uint8_t* bS);

// Slots 28 and 29: the chroma edges of the U and V planes at once, U's eight lines in the lower
// half of each register and V's in the upper (as KemH264FilterChroma…EdgePairsC).
void KemH264FilterChromaVerticalEdgePairsAvx2(uint8_t* u, uint8_t* v, int32_t stride, const uint8_t* alpha,
                                              const uint8_t* beta, const uint8_t* tc0, const uint8_t* bS);
void KemH264FilterChromaHorizontalEdgePairsAvx2(uint8_t* u, uint8_t* v, int32_t stride, const uint8_t* alpha,
                                                const uint8_t* beta, const uint8_t* tc0, const uint8_t* bS);
