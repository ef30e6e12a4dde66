// The horizontal 8-tap polyphase pass's plan of a run of outputs, shared by its vector forms:
// for each output its first tap (centre − 4) and coefficient row, stepped without a division
// per output; and for each group of 8 outputs whose taps all lie in 16 bytes of the row, the
// byte shuffles that gather tap pairs (t, t + 1) of the 8 outputs into one register each, with
// the matching coefficient pairs, so that four multiply-adds and three additions give the 8
// sums. Scalar code only; the kernels that use it choose their instruction sets.
#pragma once

#include <cstdint>

namespace KemVideoSimd
{
// True when the 16-bit pair sums and totals of the vector passes are exact for this bank:
// every row's coefficient magnitudes add up to at most 128, and the rounding term keeps the
// total inside the signed 16-bit range.
inline bool PolyphaseBankFits(const int8_t* coefficients, int32_t phases, int32_t taps, int32_t rounding,
                              int32_t shift)
{
    if (phases <= 0 || shift < 0 || shift > 31 || rounding < -127 || rounding > 127)
        return false;
    for (int32_t p = 0; p < phases; ++p)
    {
        int32_t sum = 0;
        for (int32_t t = 0; t < taps; ++t)
        {
            const int32_t k = coefficients[p * taps + t];
            sum += k < 0 ? -k : k;
        }
        if (sum > 128)
            return false;
    }
    return true;
}

struct RowTapCursor
{
    // centre(k) = ceil(k·srcWidth / dstWidth); rem = (k·srcWidth + dstWidth − 1) mod dstWidth.
    int64_t centre = 0, rem = 0, wholeStep = 0, partStep = 0, dstWidth = 0;
    int32_t phase = 0, phaseCount = 1;
    RowTapCursor(int32_t srcWidth, int32_t dstWidthIn, int32_t phases)
        : rem(dstWidthIn - 1), wholeStep(srcWidth / dstWidthIn), partStep(srcWidth % dstWidthIn),
          dstWidth(dstWidthIn), phaseCount(phases)
    {
    }
};

struct RowTapPlan
{
    static constexpr int32_t kRun = 256, kGroups = kRun / 8;
    int32_t count = 0;     // outputs of the run
    int32_t start[kRun];   // first tap of each output
    const int8_t* coef[kRun];
    int32_t groupBase[kGroups];
    bool shuffled[kGroups]; // the group's taps lie in the 16 bytes from groupBase, inside the row
    alignas(32) uint8_t mask[4][kGroups][16];
    alignas(32) int8_t weight[4][kGroups][16];

    void Fill(RowTapCursor& c, int32_t n, const int8_t* coefficients, int32_t srcWidth)
    {
        count = n;
        for (int32_t j = 0; j < n; ++j)
        {
            start[j] = int32_t(c.centre) - 4;
            coef[j] = coefficients + c.phase * 8;
            c.centre += c.wholeStep;
            c.rem += c.partStep;
            if (c.rem >= c.dstWidth)
            {
                c.rem -= c.dstWidth;
                ++c.centre;
            }
            if (++c.phase == c.phaseCount)
                c.phase = 0;
        }
        for (int32_t g = 0; g * 8 + 8 <= n; ++g)
        {
            const int32_t* s = start + 8 * g;
            const int32_t base = s[0];
            // The centres grow with k, so the first and last outputs bound the group.
            shuffled[g] = base >= 0 && base <= srcWidth - 16 && s[7] + 8 <= base + 16;
            groupBase[g] = base;
            if (!shuffled[g])
                continue;
            for (int p = 0; p < 4; ++p)
                for (int i = 0; i < 8; ++i)
                {
                    mask[p][g][2 * i] = uint8_t(s[i] - base + 2 * p);
                    mask[p][g][2 * i + 1] = uint8_t(s[i] - base + 2 * p + 1);
                    weight[p][g][2 * i] = coef[8 * g + i][2 * p];
                    weight[p][g][2 * i + 1] = coef[8 * g + i][2 * p + 1];
                }
        }
    }
};
} // namespace KemVideoSimd
