// KemH264InterpolationKernels: fractional-sample prediction of the codec. The decoder
// interpolates every block on demand (H.264 clause 8.4.2.2: 6-tap quarter-sample luma,
// bilinear eighth-sample chroma) and weights it explicitly (clause 8.4.2.3.2); the encoder
// computes the three half-sample planes of each reference picture once and predicts any
// quarter-sample position by copying one plane or averaging two, which gives exactly the
// samples of clause 8.4.2.2.1. The C functions are the portable kernels of slots 1, 2, 3, 22
// and 23 of KemH264CodecKernels; callers go through the table.
#pragma once

#include <cstdint>
#include <cstring>
#include <type_traits>

#include "H264/common/KemH264CodecKernels.h"

// A whole-sample prediction block (width 16, 8, 4 or 2) copied row by row in place: the copy is
// a load and a store per row, cheaper than a call through a kernel table.
inline __attribute__((always_inline)) void KemH264CopyWholeSamples(const uint8_t* src, int32_t srcStride,
                                                                   uint8_t* dst, int32_t dstStride, int32_t width,
                                                                   int32_t height)
{
    auto rows = [&](auto w)
    {
        for (int32_t y = 0; y < height; ++y, src += srcStride, dst += dstStride)
            std::memcpy(dst, src, decltype(w)::value);
    };
    switch (width)
    {
    case 16:
        return rows(std::integral_constant<int, 16>{});
    case 8:
        return rows(std::integral_constant<int, 8>{});
    case 4:
        return rows(std::integral_constant<int, 4>{});
    default:
        return rows(std::integral_constant<int, 2>{});
    }
}

// Slot 22: the luma interpolation of clause 8.4.2.2.1 for a width × height block whose integer
// position is src, quarter-sample fractions xFrac, yFrac in 0 … 3 (0, 0 copies; callers copy
// integer positions themselves). Reads 2 samples before and 3 after the block in each direction.
void KemH264InterpolateLumaC(const uint8_t* src, int32_t srcStride, uint8_t* dst, int32_t dstStride, int32_t xFrac,
                             int32_t yFrac, int32_t width, int32_t height);
// Slot 23: ((8 − xF)(8 − yF)A + xF(8 − yF)B + (8 − xF)yF C + xF yF D + 32) >> 6 per sample (clause
// 8.4.2.2.2), eighth-sample fractions 0 … 7. Reads one sample after the block in each direction.
void KemH264InterpolateChromaC(const uint8_t* src, int32_t srcStride, uint8_t* dst, int32_t dstStride, int32_t xFrac,
                               int32_t yFrac, int32_t width, int32_t height);

// Slot 1: the half-sample planes of width × height positions starting at src, all four planes
// sharing `stride`: H(x, y) = sample b between (x, y) and (x + 1, y), V(x, y) = sample h between
// (x, y) and (x, y + 1), C(x, y) = sample j at the centre of the four. Reads src from 2 before to
// 3 after the region in each direction. rowBuffer holds the 16-bit vertical intermediates of a
// row: indices -2 … width + 2 of its first row are used (the caller provides two rows of
// `stride` values, usable from index -2 to width + 2). Every C value of the region is exact.
void KemH264HalfSamplePlanesC(const uint8_t* src, uint8_t* h, uint8_t* v, uint8_t* c, int32_t stride, int32_t width,
                              int32_t height, int16_t* rowBuffer);

// Slot 2: explicit weighted prediction of an 8 × 8 luma block in place with the weight and offset
// of refIdx (0 … 15): Clip1(((x·w + 2^(logWD − 1)) >> logWD) + o), or Clip1(x·w + o) when logWD = 0.
void KemH264WeightLuma8x8C(const KemH264WeightTable* weights, int32_t refIdx, uint8_t* block, int32_t stride);
// Slot 3: the same for one 4 × 4 block of each chroma plane, with the chroma denominator.
void KemH264WeightChroma4x4C(const KemH264WeightTable* weights, int32_t refIdx, uint8_t* cb, uint8_t* cr,
                             int32_t stride);

// The encoder's block average dst = (a + b + 1) >> 1, the two sources sharing one stride.
typedef void (*KemH264AverageBlocksFunc)(const uint8_t* a, const uint8_t* b, int32_t srcStride, uint8_t* dst,
                                         int32_t dstStride, int32_t width, int32_t height);
void KemH264QuarterPelAverageC(const uint8_t* a, const uint8_t* b, int32_t srcStride, uint8_t* dst, int32_t dstStride,
                               int32_t width, int32_t height);
// The motion search's cost of a quarter-sample candidate without forming it: the SAD of the
// block at src against (a + b + 1) >> 1, a and b sharing one stride.
typedef uint32_t (*KemH264AverageSadFunc)(const uint8_t* src, int32_t srcStride, const uint8_t* a, const uint8_t* b,
                                          int32_t stride, int32_t width, int32_t height);
uint32_t KemH264QuarterPelSadC(const uint8_t* src, int32_t srcStride, const uint8_t* a, const uint8_t* b,
                               int32_t stride, int32_t width, int32_t height);
// The average the luma prediction below uses: the portable form from load; the encoder's
// start-up may install a vector form (same results) before any encoder thread runs.
extern KemH264AverageBlocksFunc KemH264QuarterPelAverage;

// The half-sample planes (0 full, 1 H, 2 V, 3 C) a luma prediction at quarter-sample vector mv
// reads, at the block's co-located pointers: one plane (*a, returns false) at whole- and
// half-sample positions, else the two whose average it is (*a and *b, returns true).
bool KemH264HalfSamplePlanesAt(const uint8_t* const* planes, int32_t stride, KemH264Mv mv, const uint8_t** a,
                               const uint8_t** b);

// Width and height of partition types 0 … 6: 16 × 16, 16 × 8, 8 × 16, 8 × 8, 8 × 4, 4 × 8, 4 × 4.
extern const uint8_t KemH264PartitionWidth[7];
extern const uint8_t KemH264PartitionHeight[7];

// Decoder chroma prediction: interpolateChroma at plane + (mvy >> 3) × stride + (mvx >> 3) with
// the fractions mvx & 7, mvy & 7 (the luma quarter-sample vector read in eighth chroma samples);
// a whole-sample block is copied in place.
void KemH264PredictChromaBlock(const uint8_t* plane, int32_t stride, uint8_t* dst, int32_t dstStride, int32_t mvx,
                               int32_t mvy, int32_t width, int32_t height);

// Encoder luma prediction of one partition from the four planes of a reference (0 full, 1 H,
// 2 V, 3 C, each at the partition's integer position, sharing `stride`) for the quarter-sample
// vector mv: a copy of one plane when neither component has its quarter bit set, otherwise the
// rounded-up average of the two planes of the quarter position. Equals interpolateLuma.
void KemH264PredictLumaFromHalfSamplePlanes(const uint8_t* const* planes, int32_t stride, KemH264Mv mv, uint8_t* dst,
                                            int32_t dstStride, int32_t partitionType);
