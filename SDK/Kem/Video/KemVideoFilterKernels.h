// KemVideoFilterKernels: the portable down-scaling, plane-filter and macroblock pre-filter
// kernels of the video kernel table (slots downscale2Filtered to snapToReference). They
// define the results every vector form of those slots must reproduce. Callers go through
// KemVideoKernels; the names are exported for the table loader and the kernel checker.
//
// Edge flags (hasRowAbove and the like) are non-zero when the block is part of a larger
// plane and the rows or columns just outside it may be read.
#pragma once

#include "Video/KemH264EncParams.h"
#include "Video/KemVideoKernelTable.h"

// 2:1 in both directions with the 4 × 4 filter (outer taps 1 2 2 1, inner 2 11 11 2, /64);
// columns outside the plane and, without their flag, rows above or below it are replaced by
// the nearest edge sample.
void KemVideoDownscale2FilteredC(const uint8_t* src, int32_t srcStride, uint8_t* dst, int32_t dstStride,
                                 int32_t dstWidth, int32_t dstHeight, int32_t hasRowAbove, int32_t hasRowBelow);
// 2:1, rounded mean of each 2 × 2.
void KemVideoDownscale2BoxC(const uint8_t* src, int32_t srcStride, uint8_t* dst, int32_t dstStride,
                            int32_t dstWidth, int32_t dstHeight);
// 4:1 with taps 1 3 3 1 vertically into scratch (dstHeight × 4·dstWidth bytes), then horizontally.
void KemVideoDownscale4C(const uint8_t* src, int32_t srcStride, uint8_t* dst, int32_t dstStride, uint8_t* scratch,
                         int32_t dstWidth, int32_t dstHeight);
// 4:3 in 3 × 3 output tiles from 4 × 4 source blocks; a partial last tile still writes (and
// reads) whole tiles, so the caller's planes have room for up to two columns and rows more.
void KemVideoDownscale4To3C(const uint8_t* src, int32_t srcStride, uint8_t* dst, int32_t dstStride,
                            int32_t dstWidth, int32_t dstHeight);

// 3 × 3 low-pass with softened borders; planes lower or narrower than 2 are copied.
void KemVideoSmoothPlaneC(const uint8_t* src, int32_t srcStride, int32_t width, int32_t height, uint8_t* dst,
                          int32_t dstStride, int32_t hasRowAbove, int32_t hasRowBelow);
// (8·centre + 8 neighbours + 8) >> 4; border columns and unflagged border rows copied.
void KemVideoSmooth3x3C(const uint8_t* src, int32_t srcStride, int32_t width, int32_t height, uint8_t* dst,
                        int32_t dstStride, int32_t hasRowAbove, int32_t hasRowBelow);
// Centre and its 24 neighbours mixed by weight 0..10; unflagged two-sample borders copied.
void KemVideoBlur5x5C(const uint8_t* src, int32_t srcStride, int32_t width, int32_t height, uint8_t* dst,
                      int32_t dstStride, int32_t ignored, int32_t hasColumnsLeft, int32_t hasColumnsRight,
                      int32_t hasRowsAbove, int32_t hasRowsBelow, int32_t weight);
// Source plus the Laplacian of a smoothed copy (in scratch) shifted right by shift, clipped.
// src and dst may be the same plane.
void KemVideoSharpenC(const uint8_t* src, int32_t srcStride, int32_t width, int32_t height, uint8_t* scratch,
                      int32_t scratchStride, uint8_t* dst, int32_t dstStride, int32_t shift);

// max(lo, min(hi, offset + src·weight / 128)) over 16 × 16; a plain copy when weight is 0.
void KemVideoWeightBlock16x16C(const uint8_t* src, int32_t srcStride, uint8_t* dst, int32_t dstStride, uint8_t lo,
                               uint8_t hi, uint8_t offset, uint8_t weight);
// Compares a macroblock with its reference and copies it to out; returns the flag byte
// (1 luma, 2 U, 4 V unchanged enough, 16 flat).
uint8_t KemVideoCompareMacroblockC(const KemMacroblockCompareParams* params, const uint8_t* curY,
                                   const uint8_t* curU, const uint8_t* curV, int32_t curYStride,
                                   int32_t curChromaStride, const uint8_t* refY, const uint8_t* refU,
                                   const uint8_t* refV, int32_t refYStride, int32_t refChromaStride, uint8_t* outY,
                                   uint8_t* outU, uint8_t* outV, int32_t outYStride, int32_t outChromaStride,
                                   uint32_t* dcDifferenceOut, uint8_t lo, uint8_t hi, uint8_t offset,
                                   uint8_t weight, uint8_t* scratch);
// The same measurement; out receives the macroblock blended towards the reference where the
// two differ little.
uint8_t KemVideoTemporalFilterMacroblockC(const KemMacroblockCompareParams* params, const uint8_t* curY,
                                          const uint8_t* curU, const uint8_t* curV, int32_t curYStride,
                                          int32_t curChromaStride, const uint8_t* refY, const uint8_t* refU,
                                          const uint8_t* refV, int32_t refYStride, int32_t refChromaStride,
                                          uint8_t* outY, uint8_t* outU, uint8_t* outV, int32_t outYStride,
                                          int32_t outChromaStride, uint32_t* dcDifferenceOut, uint8_t lo,
                                          uint8_t hi, uint8_t offset, uint8_t weight, uint8_t* scratch);
// Per plane selected by planeFlags (1 luma, 2 U, 4 V): the reference sample where the current
// one is within threshold of it, else the current one.
void KemVideoSnapToReferenceC(int32_t threshold, const uint8_t* curY, const uint8_t* curU, const uint8_t* curV,
                              int32_t curYStride, int32_t curChromaStride, const uint8_t* refY, const uint8_t* refU,
                              const uint8_t* refV, int32_t refYStride, int32_t refChromaStride, uint8_t* outY,
                              uint8_t* outU, uint8_t* outV, int32_t outYStride, int32_t outChromaStride,
                              int32_t planeFlags);
