// KemVideoColorKernels: colour conversions called directly rather than through the kernel
// table, the Bayer demosaic, and the dither noise shared by every kernel that writes RGB or
// packed 4:2:2 from 4:2:0.
#pragma once

#include <cstdint>

#include "Os/KemAllocator.h"

// Nine coefficients: for the forward conversion Y (R, G, B), U (R, G, B), V (R, G, B); for
// the inverse conversion k0 … k8 (see KemI420ToRgbaWithMatrix).
struct KemVideoColorMatrix
{
    int32_t k[9];
};

// Packed B,G,R,X to 4:2:0 like the table's bgraToI420, with the caller's coefficients:
// Y = ((cR·R + cG·G + cB·B) >> 8) + 16, U and V likewise + 128, chroma from the averaged
// colour of each 2 × 2 block. Writes one luma column and row past an odd size.
void KemBgraToI420WithMatrix(uint8_t* dstY, int32_t dstYStride, uint8_t* dstU, int32_t dstUStride,
                             uint8_t* dstV, int32_t dstVStride, const uint8_t* src, int32_t srcStride,
                             int32_t width, int32_t height, const KemVideoColorMatrix* matrix);
// 4:2:0 to R,G,B,255 with t = (k0·Y) >> 8 and, with u = U − 128 and v = V − 128,
// R = t + ((k7·u + k8·v − 16·k6 + 128) >> 8), G = t + ((k4·u + k5·v − 16·k3 + 128) >> 8),
// B = t + ((k1·u + k2·v − 16·k0 + 128) >> 8), each clamped; dither as the table's kernels.
void KemI420ToRgbaWithMatrix(const uint8_t* srcY, int32_t srcYStride, const uint8_t* srcU, int32_t srcUStride,
                             const uint8_t* srcV, int32_t srcVStride, uint8_t* dst, int32_t dstStride,
                             int32_t width, int32_t height, const KemVideoColorMatrix* matrix,
                             int32_t ditherLevel);
// 4:2:0 to the "yuv2" layout Y0 U Y1 V: luma unchanged, chroma the signed byte
// (145·(C − 128)) >> 7 written into both rows of each block.
void KemI420ToYuv2(const uint8_t* srcY, int32_t srcYStride, const uint8_t* srcU, int32_t srcUStride,
                   const uint8_t* srcV, int32_t srcVStride, uint8_t* dst, int32_t dstStride, int32_t width,
                   int32_t height);

// Bayer mosaic ("BYR1": blue at even row and column, red at odd, odd) to 4:2:0 through a
// temporary B,G,R,255 picture of width × height × 4 bytes from the allocator. False, with
// nothing written, when the sizes are not positive or the buffer cannot be allocated.
bool KemBayerToYuv420(uint8_t* dstY, int32_t dstYStride, uint8_t* dstU, int32_t dstUStride, uint8_t* dstV,
                      int32_t dstVStride, const uint8_t* src, int32_t srcStride, uint32_t width,
                      int32_t height, KemAllocator* allocator);

// The dither noise: 16,384 values in −16 … 15, mean 0, standard deviation about 4, followed
// by its first 16 values once more (16,400 in all). Built once on first use.
enum : int32_t
{
    KemVideoDitherNoiseSize = 16384
};
const int16_t* KemVideoDitherNoise();

// Test hook: the three noise start values each dithering call draws (luma, U, V) are taken
// from starts instead of the random source; null restores the random source.
void KemVideoDitherSetFixedStarts(const uint32_t* starts);
// The luma, U and V noise starts of one dithered call, drawn as the portable kernels draw them
// (luma rounded down to a multiple of 8, chroma too when roundChromaStarts), so a vector
// kernel adds the same noise.
void KemVideoDitherDrawStarts(bool roundChromaStarts, uint32_t starts[3]);
