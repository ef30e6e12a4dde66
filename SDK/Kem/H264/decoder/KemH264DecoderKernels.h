// KemH264DecoderKernels: the decoder's own kernel table (the kernels only the decoder uses;
// the shared ones live in KemH264CodecKernels) and the decoder module's start-up, which
// registers the "KemH264Decoder" log category and installs the vector forms the processor
// offers. Constant-initialised with the portable kernels, so it is usable before start-up;
// written only by the start-up, read without locks afterwards.
#pragma once

#include <cstdint>

#include "H264/common/KemH264CodecKernels.h"

// Averages two pictures of width × height into a third: every luma sample of each whole
// 2 × 2 block, and the co-sited Cb and Cr samples, become (a + b + 1) >> 1. An odd last row
// or column is left unchanged. Planes: index 0 luma, 1 Cb, 2 Cr; strides in bytes.
typedef void (*KemH264AveragePictureFunc)(uint8_t* const dst[3], const int32_t dstStride[3],
                                          const uint8_t* const a[3], const int32_t aStride[3],
                                          const uint8_t* const b[3], const int32_t bStride[3], int32_t width,
                                          int32_t height);
// Zeroes a macroblock's residual buffers: 16 rows of 16 luma values, 8 rows of 8 values of each
// chroma plane (strides in 16-bit values).
typedef void (*KemH264ClearResidualBuffersFunc)(int16_t* luma, int16_t* cb, int16_t* cr, int32_t lumaStride,
                                                int32_t chromaStride);

// Adds dc to every sample of a 4 × 4 (or 8 × 8) block, each sum clipped to 0 … 255: the
// reconstruction of a block whose only transform coefficient is its DC, whose residual is the
// same (DC + 32) >> 6 at every position. Stride in bytes; dc any value.
typedef void (*KemH264AddDcFunc)(uint8_t* block, int32_t stride, int32_t dc);

struct KemH264DecoderKernelTable
{
    KemH264AveragePictureFunc averagePicture;             // 0: the frame interpolator's picture average
    KemH264ClearResidualBuffersFunc clearResidualBuffers; // 1: KemH264ClearResidualBuffers*
    KemH264AddDcFunc addDc4x4;                            // 2: KemH264AddDc4x4*
    KemH264AddDcFunc addDc8x8;                            // 3: KemH264AddDc8x8*
};

enum : int32_t
{
    KemH264DecoderKernelSlotCount = 4
};
static_assert(sizeof(KemH264DecoderKernelTable) == KemH264DecoderKernelSlotCount * sizeof(void (*)()),
              "the decoder kernel table is exactly its function pointers");

// The process-wide table the decoder calls through.
extern KemH264DecoderKernelTable KemH264DecoderKernels;

// The portable and SSE2 forms of the averaging kernel.
void KemH264AveragePictureC(uint8_t* const dst[3], const int32_t dstStride[3], const uint8_t* const a[3],
                            const int32_t aStride[3], const uint8_t* const b[3], const int32_t bStride[3],
                            int32_t width, int32_t height);
void KemH264AveragePictureSse2(uint8_t* const dst[3], const int32_t dstStride[3], const uint8_t* const a[3],
                               const int32_t aStride[3], const uint8_t* const b[3], const int32_t bStride[3],
                               int32_t width, int32_t height);

// The portable and SSE2 forms of the DC-only block additions.
void KemH264AddDc4x4C(uint8_t* block, int32_t stride, int32_t dc);
void KemH264AddDc4x4Sse2(uint8_t* block, int32_t stride, int32_t dc);
void KemH264AddDc8x8C(uint8_t* block, int32_t stride, int32_t dc);
void KemH264AddDc8x8Sse2(uint8_t* block, int32_t stride, int32_t dc);

// Fills a table with the portable kernels, then the forms of every tier up to maxTier that
// the processor offers (tiers are those of the codec kernel table).
void KemH264DecoderKernelTableLoad(KemH264DecoderKernelTable* table, KemH264CodecKernelTier maxTier);

// The decoder module's start-up (counted): the core, video and codec modules, then the log
// category and the kernel selection (portable only when KEM_H264_PORTABLE_KERNELS is set).
bool KemH264DecoderInitialize();
void KemH264DecoderUninitialize();
// The kernel selection alone.
void KemH264DecoderSelectKernels();
