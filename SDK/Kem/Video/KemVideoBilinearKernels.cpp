/*
 * Provides the portable row loops of the bilinear scaler and fills the table through which they
 * are called. Loading first sets both portable kernels, then lets each permitted and available
 * tier overwrite slots, so the highest tier that supplies a slot wins.
 */
#include "Video/KemVideoBilinearKernels.h"

#include <algorithm>

namespace
{
void InterpolateColumns(const uint8_t* src, int32_t srcWidth, const int32_t* positions, uint8_t* dst,
                        int32_t dstWidth)
{
    for (int32_t x = 0; x < dstWidth; ++x)
    {
        // Position 384 means column 1.5: c = 1 and f = 128, so neighbours 10 and 20 give 3968 >> 8
        // = 15. Clamping repeats the last column past the right edge.
        const int32_t c = std::min(positions[x] >> 8, srcWidth - 1);
        const int32_t c1 = std::min(c + 1, srcWidth - 1);
        const int32_t f = positions[x] & 255;
        dst[x] = uint8_t(((256 - f) * src[c] + f * src[c1] + 128) >> 8);
    }
}

void InterpolateRows(const uint8_t* above, const uint8_t* below, int32_t fraction, uint8_t* dst, int32_t width)
{
    for (int32_t x = 0; x < width; ++x)
        dst[x] = uint8_t(((256 - fraction) * above[x] + fraction * below[x] + 128) >> 8);
}
} // namespace

// Constant-initialised, so the portable kernels are in place before any code runs.
KemVideoBilinearKernelTable KemVideoBilinearKernels = {InterpolateColumns, InterpolateRows};

void KemVideoBilinearKernelTableLoad(KemVideoBilinearKernelTable* table, KemVideoKernelTier maxTier)
{
    table->interpolateColumns = InterpolateColumns;
    table->interpolateRows = InterpolateRows;
    if (maxTier >= KemVideoKernelTierSsse3 && KemVideoKernelTierAvailable(KemVideoKernelTierSsse3))
        KemVideoInstallSsse3BilinearKernels(table);
    if (maxTier >= KemVideoKernelTierAvx2 && KemVideoKernelTierAvailable(KemVideoKernelTierAvx2))
        KemVideoInstallAvx2BilinearKernels(table);
}
