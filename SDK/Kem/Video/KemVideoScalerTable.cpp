// kem: own-translation-unit (compiled with processor or optimisation options of its own, which must not reach other files)
// The windowed-sinc kernel the scaler's filter banks are sampled from. The values are
// reproduced exactly only when each sine and cosine is rounded to single precision, all else
// is computed in double precision and nothing is fused into multiply-adds; this file is
// compiled with -ffp-contract=off, and the pragma keeps that when it is built on its own.
#pragma GCC optimize("fp-contract=off")

#include <cmath>
#include <mutex>

#include "Video/KemVideoScaler.h"

namespace
{
constexpr uint32_t kEntries = 16384;

struct KernelTable
{
    int16_t t[kEntries];
    int16_t d[kEntries + 1];
};

KernelTable g_table;
std::once_flag g_built;

void Build()
{
    // Single-precision values of 2π, 4π, 6π, π and 0.83π.
    const double twoPi = (double)6.2831855f;
    const double fourPi = (double)12.566371f;
    const double sixPi = (double)18.849556f;
    const double pi = (double)3.1415927f;
    const double cutoffPi = (double)2.607522f;

    g_table.t[0] = 27197;
    double x = 0.0;
    for (uint32_t k = 1; k < kEntries; ++k)
    {
        x += 1.0 / 1024.0;
        const double c = 16.0 - x;
        // Four-term Blackman-Nuttall window over -16..16.
        const double w = 0.3635819 - 0.4891775 * (double)(float)std::cos(twoPi * c * 0.03125) +
                         0.1365995 * (double)(float)std::cos(fourPi * c * 0.03125) -
                         0.0106411 * (double)(float)std::cos(sixPi * c * 0.03125);
        const double s = (double)(float)std::sin(cutoffPi * x) / (x * pi);
        double v = s * w * 32768.0;
        if (v > 32767.0)
            v = 32767.0;
        g_table.t[k] = (int16_t)v;
    }
    for (uint32_t k = 0; k + 1 < kEntries; ++k)
        g_table.d[k] = (int16_t)(g_table.t[k + 1] - g_table.t[k]);
    g_table.d[kEntries - 1] = 0;
    g_table.d[kEntries] = 0;
}

const KernelTable& Table()
{
    std::call_once(g_built, Build);
    return g_table;
}
} // namespace

int16_t KemVideoScalerKernelAt(uint32_t k)
{
    return k < kEntries ? Table().t[k] : 0;
}

int8_t KemVideoScalerKernelLookup(uint32_t position)
{
    const KernelTable& table = Table();
    const uint32_t k = position >> 16;
    // Positions past the table lie beyond the window, where the kernel is 0.
    if (k >= kEntries)
        return 0;
    const int32_t f = (int32_t)(position & 0xFFFF);
    return (int8_t)((table.t[k] + ((table.d[k] * f) >> 16)) >> 10);
}
