// KemVideoScaler: resizes 8-bit planes with separable polyphase filters. A scaler holds one
// horizontal and one vertical bank of 8-bit coefficient rows (2 × halfTaps taps each, every
// row summing to 64), built once per pair of sizes from a windowed-sinc kernel, and runs the
// polyphase kernels of the video kernel table with them. The 4:2:0 scaling routines below
// construct one per call. A scaler belongs to one caller; the process-wide kernel table the
// banks are sampled from is built once, under a once-only guard, on first use.
#pragma once

#include <cstdint>

#include "Os/KemAllocator.h"
#include "Video/KemAlignedAllocator.h"

struct KemYuv420Image;

// One filter bank: phases rows of 2 × halfTaps signed coefficients.
struct KemVideoScalerFilter
{
    KemAllocator* allocator; // where the coefficient rows came from
    uint32_t phases;         // distinct output phases, at most 1024
    int8_t* coefficients;
};

struct KemVideoScaler
{
    KemAllocator* allocator;              // the caller's; the intermediate plane comes from it
    KemAlignedAllocator alignedAllocator; // 16-byte aligned over allocator; the banks come from it
    uint32_t srcWidth;
    uint32_t srcHeight;
    uint32_t dstWidth;
    uint32_t dstHeight;
    uint32_t halfTaps; // 2 (4-tap filters) or 4 (8-tap filters)
    uint8_t* buffer;   // intermediate plane of a two-pass scale, or null
    uint32_t bufferSize;
    KemVideoScalerFilter horizontalFilter; // srcWidth → dstWidth
    KemVideoScalerFilter verticalFilter;   // srcHeight → dstHeight
};

// Builds both banks and the intermediate plane for srcWidth × srcHeight → dstWidth ×
// dstHeight. Null, with nothing left allocated, when halfTaps is neither 2 nor 4, a size is
// 0, either direction needs more than 1024 phases (1920 → 1081, for example) or an
// allocation fails; otherwise the scaler.
KemVideoScaler* KemVideoScalerConstruct(KemVideoScaler* scaler, uint32_t srcWidth, uint32_t srcHeight,
                                        uint32_t dstWidth, uint32_t dstHeight, uint32_t halfTaps,
                                        KemAllocator* allocator);
// Frees the banks and the intermediate plane and clears the record.
void KemVideoScalerDestruct(KemVideoScaler* scaler);

// Scales one plane. The sizes may differ from the constructed ones with the same ratios (the
// chroma planes of a scaler built for the luma sizes pass half sizes). False, with nothing
// written, when a two-pass scale would need a larger intermediate plane than the scaler
// holds (sizes larger than the constructed ones); otherwise true.
bool KemVideoScalerScalePlane(KemVideoScaler* scaler, const uint8_t* src, int32_t srcPitch, uint32_t srcWidth,
                              uint32_t srcHeight, uint8_t* dst, int32_t dstPitch, uint32_t dstWidth,
                              uint32_t dstHeight);

// Builds one bank from srcSize to dstSize with coefficient rows from allocator; the filter,
// or null when a size is 0, more than 1024 phases would be needed or the allocation fails.
KemVideoScalerFilter* KemVideoScalerFilterBuild(KemVideoScalerFilter* filter, uint32_t srcSize, uint32_t dstSize,
                                                uint32_t halfTaps, KemAllocator* allocator);
// Gives a bank's rows back and clears it.
void KemVideoScalerFilterFree(KemVideoScalerFilter* filter, uint32_t halfTaps);
// The intermediate plane: none when one direction keeps its size; dstWidth × srcHeight bytes
// when the height shrinks, else srcWidth × dstHeight. False when the allocation fails.
bool KemVideoScalerAllocateBuffer(KemVideoScaler* scaler);
void KemVideoScalerFreeBuffer(KemVideoScaler* scaler);

// The kernel the banks are sampled from: entry k of 16384 (x = k / 1024, values scaled by
// 32768), and the interpolated lookup at a position with 16 fractional bits.
int16_t KemVideoScalerKernelAt(uint32_t k);
int8_t KemVideoScalerKernelLookup(uint32_t position);

// 4:2:0 scaling of three planes (chroma at half sizes). False unless all four sizes are
// non-zero and even; exactly 2:1 uses the 2:1 filtered down-scaler, equal sizes copy, every
// other ratio runs a scaler with 8-tap filters built for this call. False when the scaler
// cannot be built.
bool KemYuv420ScalePolyphase(const uint8_t* srcY, int32_t srcYStride, const uint8_t* srcU, int32_t srcUStride,
                             const uint8_t* srcV, int32_t srcVStride, uint32_t srcWidth, uint32_t srcHeight,
                             uint8_t* dstY, int32_t dstYStride, uint8_t* dstU, int32_t dstUStride, uint8_t* dstV,
                             int32_t dstVStride, uint32_t dstWidth, uint32_t dstHeight, KemAllocator* allocator);
// KemYuv420ScalePolyphase from the source image's size to the destination image's, which
// must have its storage.
bool KemYuv420ImageScale(const KemYuv420Image* src, KemYuv420Image* dst, KemAllocator* allocator);
// The same on sub-rectangles of plane triples (luma at x + y × stride, chroma at x / 2 +
// (y / 2) × stride); false for a negative offset or size.
bool KemYuv420ImageScaleRect(const uint8_t* srcY, int32_t srcYStride, const uint8_t* srcU, int32_t srcUStride,
                             const uint8_t* srcV, int32_t srcVStride, int32_t x, int32_t y, int32_t width,
                             int32_t height, uint8_t* dstY, int32_t dstYStride, uint8_t* dstU, int32_t dstUStride,
                             uint8_t* dstV, int32_t dstVStride, int32_t dstX, int32_t dstY0, int32_t dstWidth,
                             int32_t dstHeight, KemAllocator* allocator);
