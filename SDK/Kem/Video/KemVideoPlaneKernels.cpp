// kem: own-translation-unit (its file-local names meet those of another file of the module)
// Portable plane kernels: copy, row-pair average, chroma split, mirror, rotation, in-place
// flip and the polyphase scaling rows and columns.
#include <algorithm>
#include <cstring>

#include "Video/KemVideoPortableKernels.h"

namespace
{
// Filter taps may be negative, so a weighted sum can land below 0 or above 255. A bare cast would
// wrap it, turning 260 into 4 instead of 255.
inline uint8_t Clamp255(int32_t v)
{
    return uint8_t(v < 0 ? 0 : (v > 255 ? 255 : v));
}

void CopyPlane(const uint8_t* src, int32_t srcStride, uint8_t* dst, int32_t dstStride, int32_t width,
               int32_t height)
{
    // A negative width would become a huge size_t in memmove.
    if (width <= 0)
        return;
    // memmove tolerates a source row that overlaps its own destination row. Widening y before the
    // multiplication keeps large offsets out of 32-bit overflow and lets strides be negative.
    for (int32_t y = 0; y < height; ++y)
        std::memmove(dst + intptr_t(y) * dstStride, src + intptr_t(y) * srcStride, size_t(width));
}

// Reads 2 · height source rows. Halves round up: samples 10 and 13 give (10 + 13 + 1) >> 1 = 12.
void AverageRowPairs(const uint8_t* src, int32_t srcStride, uint8_t* dst, int32_t dstStride, int32_t width,
                     int32_t height)
{
    for (int32_t y = 0; y < height; ++y)
    {
        const uint8_t* a = src + intptr_t(2 * y) * srcStride;
        const uint8_t* b = a + srcStride;
        uint8_t* d = dst + intptr_t(y) * dstStride;
        for (int32_t x = 0; x < width; ++x)
            d[x] = uint8_t((a[x] + b[x] + 1) >> 1);
    }
}

// Width counts byte pairs, so a source row holds 2 · width bytes. The first byte of each pair goes
// to dstA and the second to dstB. With Mirror and a width of 4, pair 0 lands in column 3 and pair
// 3 in column 0.
template <bool Mirror>
void SplitUvRows(const uint8_t* src, int32_t srcStride, uint8_t* dstA, int32_t dstAStride, uint8_t* dstB,
                 int32_t dstBStride, int32_t width, int32_t height)
{
    for (int32_t y = 0; y < height; ++y)
    {
        const uint8_t* s = src + intptr_t(y) * srcStride;
        uint8_t* a = dstA + intptr_t(y) * dstAStride;
        uint8_t* b = dstB + intptr_t(y) * dstBStride;
        for (int32_t i = 0; i < width; ++i)
        {
            const int32_t o = Mirror ? width - 1 - i : i;
            a[o] = s[2 * i];
            b[o] = s[2 * i + 1];
        }
    }
}

// Source and destination rows must be distinct: the first write goes to the last column, which in
// place would destroy a sample not yet read.
void MirrorPlane(const uint8_t* src, int32_t srcStride, uint8_t* dst, int32_t dstStride, int32_t width,
                 int32_t height)
{
    for (int32_t y = 0; y < height; ++y)
    {
        const uint8_t* s = src + intptr_t(y) * srcStride;
        uint8_t* d = dst + intptr_t(y) * dstStride;
        for (int32_t i = 0; i < width; ++i)
            d[width - 1 - i] = s[i];
    }
}

// Destination address of source sample (x, y) of a width × height plane turned clockwise.
inline uint8_t* RotatedAt(uint8_t* dst, int32_t dstStride, int32_t width, int32_t height, int32_t x,
                          int32_t y, int32_t angle)
{
    // For 90 and 270 the result is height samples wide and width rows tall. In a 4 × 2 plane
    // turned by 90, sample (0, 0) goes to row 0, column 1, and sample (3, 1) to row 3, column 0.
    switch (angle)
    {
    case 90:
        return dst + intptr_t(x) * dstStride + (height - 1 - y);
    case 180:
        return dst + intptr_t(height - 1 - y) * dstStride + (width - 1 - x);
    case 270:
        return dst + intptr_t(width - 1 - x) * dstStride + y;
    default:
        return dst + intptr_t(y) * dstStride + x;
    }
}

// An angle other than 90, 180 or 270 means a plain copy, skipped when source and destination are
// the same pointer. The real turns need separate planes, because they write samples to places
// whose old contents may still have to be read.
void RotatePlane(const uint8_t* src, int32_t srcStride, uint8_t* dst, int32_t dstStride, int32_t width,
                 int32_t height, int32_t angle)
{
    if (angle != 90 && angle != 180 && angle != 270)
    {
        if (src != dst)
            CopyPlane(src, srcStride, dst, dstStride, width, height);
        return;
    }
    for (int32_t y = 0; y < height; ++y)
    {
        const uint8_t* s = src + intptr_t(y) * srcStride;
        for (int32_t x = 0; x < width; ++x)
            *RotatedAt(dst, dstStride, width, height, x, y, angle) = s[x];
    }
}

// Width counts pairs, as in SplitUvRows, which also serves the angles that need no turn. Both
// outputs share the same rotated geometry but keep their own strides.
void SplitUvRotate(const uint8_t* src, int32_t srcStride, uint8_t* dstA, int32_t dstAStride, uint8_t* dstB,
                   int32_t dstBStride, int32_t width, int32_t height, int32_t angle)
{
    if (angle != 90 && angle != 180 && angle != 270)
    {
        SplitUvRows<false>(src, srcStride, dstA, dstAStride, dstB, dstBStride, width, height);
        return;
    }
    for (int32_t y = 0; y < height; ++y)
    {
        const uint8_t* s = src + intptr_t(y) * srcStride;
        for (int32_t x = 0; x < width; ++x)
        {
            *RotatedAt(dstA, dstAStride, width, height, x, y, angle) = s[2 * x];
            *RotatedAt(dstB, dstBStride, width, height, x, y, angle) = s[2 * x + 1];
        }
    }
}

// Exchanges rows from both ends towards the middle, so no scratch row is needed. With an odd count
// the middle row stays put: 5 rows take 2 swaps.
void SwapRows(uint8_t* plane, int32_t stride, int32_t width, int32_t rows)
{
    for (int32_t r = 0; r < rows / 2; ++r)
    {
        uint8_t* a = plane + intptr_t(r) * stride;
        uint8_t* b = plane + intptr_t(rows - 1 - r) * stride;
        for (int32_t x = 0; x < width; ++x)
            std::swap(a[x], b[x]);
    }
}

void FlipI420(uint8_t* y, int32_t yStride, uint8_t* u, int32_t uStride, uint8_t* v, int32_t vStride,
              int32_t width, int32_t height)
{
    SwapRows(y, yStride, width, height);
    SwapRows(u, uStride, width / 2, height / 2);
    SwapRows(v, vStride, width / 2, height / 2);
}

// Output k is centred on source index ceil(k · srcCount / dstCount); taps cover
// centre − taps/2 … centre + taps/2 − 1, clamped to the source.
template <int Taps>
void ScaleRows(const uint8_t* src, int32_t srcStride, int32_t srcWidth, int32_t rows, uint8_t* dst,
               int32_t dstStride, int32_t dstWidth, const int8_t* coefficients, int32_t phaseCount,
               int32_t rounding, int32_t shift)
{
    // A zero dstWidth or phaseCount would divide by zero below, and an empty source would leave no
    // index to clamp to.
    if (srcWidth <= 0 || dstWidth <= 0 || phaseCount <= 0)
        return;
    for (int32_t r = 0; r < rows; ++r)
    {
        const uint8_t* s = src + intptr_t(r) * srcStride;
        uint8_t* d = dst + intptr_t(r) * dstStride;
        int64_t acc = 0; // k · srcWidth, walked incrementally
        for (int32_t k = 0; k < dstWidth; ++k, acc += srcWidth)
        {
            // Adding dstWidth − 1 makes the division round up. For 3 samples scaled to 2, output 1
            // has acc = 3 and centre (3 + 1) / 2 = 2, the ceiling of 1.5.
            const int32_t centre = int32_t((acc + dstWidth - 1) / dstWidth);
            // The position between source samples repeats every phaseCount outputs, so the
            // coefficient rows are reused in a cycle.
            const int8_t* c = coefficients + (k % phaseCount) * Taps;
            int32_t sum = 0;
            for (int32_t t = 0; t < Taps; ++t)
            {
                // Taps beyond either end repeat the edge sample, so nothing outside the row is
                // read.
                const int32_t i = std::min(std::max(centre - Taps / 2 + t, 0), srcWidth - 1);
                sum += c[t] * s[i];
            }
            // The caller picks rounding and shift to match the coefficient total. With a total of
            // 64, rounding 32 and shift 6, a flat area of 100 gives (6400 + 32) >> 6 = 100.
            d[k] = Clamp255((sum + rounding) >> shift);
        }
    }
}

// The vertical twin of ScaleRows, with the same centre, phase and clamping rules applied to rows.
// The source rows are resolved once per output row, which keeps clamping out of the pixel loop.
template <int Taps>
void ScaleColumns(const uint8_t* src, int32_t srcStride, int32_t width, int32_t srcHeight, uint8_t* dst,
                  int32_t dstStride, int32_t dstHeight, const int8_t* coefficients, int32_t phaseCount,
                  int32_t rounding, int32_t shift)
{
    if (srcHeight <= 0 || dstHeight <= 0 || phaseCount <= 0)
        return;
    int64_t acc = 0;
    for (int32_t k = 0; k < dstHeight; ++k, acc += srcHeight)
    {
        const int32_t centre = int32_t((acc + dstHeight - 1) / dstHeight);
        const int8_t* c = coefficients + (k % phaseCount) * Taps;
        const uint8_t* rowsAt[Taps];
        for (int32_t t = 0; t < Taps; ++t)
            rowsAt[t] =
                src + intptr_t(std::min(std::max(centre - Taps / 2 + t, 0), srcHeight - 1)) * srcStride;
        uint8_t* d = dst + intptr_t(k) * dstStride;
        for (int32_t x = 0; x < width; ++x)
        {
            int32_t sum = 0;
            for (int32_t t = 0; t < Taps; ++t)
                sum += c[t] * rowsAt[t][x];
            d[x] = Clamp255((sum + rounding) >> shift);
        }
    }
}
} // namespace

// Sets just the slots implemented here. KemVideoKernelTableLoad runs it before the processor
// tiers, so their kernels can replace these; calling it on a loaded table would put the portable
// ones back.
void KemVideoLoadPortablePlaneKernels(KemVideoKernelTable* table)
{
    table->copyPlane = CopyPlane;
    table->averageRowPairs = AverageRowPairs;
    table->splitUv = SplitUvRows<false>;
    table->mirrorPlane = MirrorPlane;
    table->splitUvMirror = SplitUvRows<true>;
    table->rotatePlane = RotatePlane;
    table->splitUvRotate = SplitUvRotate;
    table->flipI420 = FlipI420;
    table->scaleRows8Tap = ScaleRows<8>;
    table->scaleColumns8Tap = ScaleColumns<8>;
    table->scaleRows4Tap = ScaleRows<4>;
    table->scaleColumns4Tap = ScaleColumns<4>;
}
