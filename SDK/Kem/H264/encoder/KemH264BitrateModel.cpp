#include "H264/encoder/KemH264BitrateModel.h"

namespace
{

// Piecewise-linear base rate in bps over x, the macroblocks per second at 30 pictures per
// second, then scaled by frame rate and layer count. Products go through 64 bits: a large
// picture at a high frame rate would wrap 32 bits.
uint32_t Model(uint32_t width, uint32_t height, uint32_t frameRate, uint32_t numSLyr, bool high)
{
    uint32_t x = (uint32_t)(((uint64_t)width * height * 30) >> 8);
    uint64_t r;
    if (x <= 2250)
        r = (high ? 230000u : 50000u) - ((2250 - x) / 1688) * 40000u;
    else if (x <= 9000)
        r = high ? 40ull * x + 140000 : 7ull * x + 37000;
    else if (x <= 11880)
        r = high ? 59ull * x - 30920 : 34ull * x - 203920;
    else if (x <= 36000)
        r = high ? 11ull * x + 554000 : 4ull * x + 176000;
    else if (x <= 108000)
        r = high ? 14ull * x + 488000 : 9ull * x + 28000;
    else
        r = high ? 14ull * x + 598000 : 6ull * x + 442000;

    uint64_t f = frameRate;
    if (f > 30)
        r += ((f - 30) * r + f / 2) / f;
    else if (f < 30)
        r -= ((30 - f) * r + 25) / 50;
    if (numSLyr > 2)
        r += (15 * r + 50) / 100;
    else if (numSLyr < 2)
        r -= (13 * r + 50) / 100;

    uint64_t floor = high ? 110000u : 50000u;
    if (r < floor)
        r = floor;
    r /= 1000;
    return r > 0xFFFFFFFFull ? 0xFFFFFFFFu : (uint32_t)r;
}

} // namespace

uint32_t KemH264BitrateModelNominal(uint32_t width, uint32_t height, uint32_t frameRate, uint32_t numSLyr)
{
    return Model(width, height, frameRate, numSLyr, false);
}

uint32_t KemH264BitrateModelHigh(uint32_t width, uint32_t height, uint32_t frameRate, uint32_t numSLyr)
{
    return Model(width, height, frameRate, numSLyr, true);
}
