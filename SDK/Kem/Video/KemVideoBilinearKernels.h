// KemVideoBilinearKernels: the two row loops of the 8.8 fixed-point bilinear scaler of
// KemYuv420ScaleBilinear, as a small table of their own loaded at the same processor tiers as
// KemVideoKernels (KemVideoKernelTableForceTier and the module start-up load both). The
// interpolation is separable: each needed source row is interpolated across once, and each
// output row blends two such rows, which gives exactly the bytes of blending two source rows
// per output sample. The portable kernel of a slot defines its result; kernels keep no state,
// never allocate and never fail.
#pragma once

#include <cstdint>

#include "Video/KemVideoKernelTable.h"

// dst[x] = ((256 − f) · src[c] + f · src[c1] + 128) >> 8 for x in [0, dstWidth), with
// c = min(positions[x] >> 8, srcWidth − 1), c1 = min(c + 1, srcWidth − 1), f = positions[x] & 255.
// positions are non-negative; srcWidth ≥ 1.
typedef void (*KemVideoBilinearColumnsFunc)(const uint8_t* src, int32_t srcWidth, const int32_t* positions,
                                            uint8_t* dst, int32_t dstWidth);
// dst[x] = ((256 − fraction) · above[x] + fraction · below[x] + 128) >> 8, fraction in [0, 255].
typedef void (*KemVideoBilinearRowsFunc)(const uint8_t* above, const uint8_t* below, int32_t fraction, uint8_t* dst,
                                         int32_t width);

struct KemVideoBilinearKernelTable
{
    KemVideoBilinearColumnsFunc interpolateColumns; // 0
    KemVideoBilinearRowsFunc interpolateRows;       // 1
};

enum : int32_t
{
    KemVideoBilinearKernelSlotCount = 2
};
static_assert(sizeof(KemVideoBilinearKernelTable) == KemVideoBilinearKernelSlotCount * sizeof(void (*)()),
              "the bilinear table is exactly its function pointers");

// The process-wide table the bilinear scaler calls (portable from program load).
extern KemVideoBilinearKernelTable KemVideoBilinearKernels;

// Fills a table with the portable kernels, then the vector kernels of every tier up to maxTier
// that the processor offers (as KemVideoKernelTableLoad does for the main table).
void KemVideoBilinearKernelTableLoad(KemVideoBilinearKernelTable* table, KemVideoKernelTier maxTier);

// The vector forms (KemVideoSimdBilinear.cpp): SSSE3 installs both slots, AVX2 the row blend.
void KemVideoInstallSsse3BilinearKernels(KemVideoBilinearKernelTable* table);
void KemVideoInstallAvx2BilinearKernels(KemVideoBilinearKernelTable* table);
