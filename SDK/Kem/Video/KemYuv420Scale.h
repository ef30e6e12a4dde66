// KemYuv420Scale: resizing of 4:2:0 pictures through the kernel table: the fixed-ratio
// down-scalers for exactly 2:1, 4:1 and 4:3 in both directions, bilinear interpolation in
// 8.8 fixed point for every other ratio.
#pragma once

#include <cstdint>

#include "Os/KemAllocator.h"
#include "Video/KemYuv420Image.h"

// Scales the three planes (chroma at half the sizes, each plane with its own stride). The
// 4:1 kernel takes a srcWidth × dstHeight scratch buffer and the bilinear path its index
// tables from the allocator. False, with nothing written, when a size is not positive or
// that allocation fails.
bool KemYuv420ScaleBilinear(const uint8_t* srcY, int32_t srcYStride, const uint8_t* srcU, int32_t srcUStride,
                            const uint8_t* srcV, int32_t srcVStride, int32_t srcWidth, int32_t srcHeight,
                            uint8_t* dstY, int32_t dstYStride, uint8_t* dstU, int32_t dstUStride,
                            uint8_t* dstV, int32_t dstVStride, int32_t dstWidth, int32_t dstHeight,
                            KemAllocator* allocator);

// Constructs a dstWidth × dstHeight image and fills it with KemYuv420ScaleBilinear. Null,
// with nothing left allocated, on failure.
KemYuv420Image* KemYuv420ImageConstructScaled(KemYuv420Image* image, int32_t dstWidth, int32_t dstHeight,
                                              const uint8_t* srcY, int32_t srcYStride, const uint8_t* srcU,
                                              int32_t srcUStride, const uint8_t* srcV, int32_t srcVStride,
                                              int32_t srcWidth, int32_t srcHeight, KemAllocator* reserved,
                                              KemAllocator* allocator);
