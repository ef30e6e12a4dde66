// Signals for the echo and noise suppressor tests beside the spoken sentences of
// KemAudioTestSpeech.h: white or pink noise of an RMS, the measures the tests judge the output
// by, and the walk of a construct path over failing allocations.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "Audio/testing/KemAudioTestSpeech.h"
#include "Os/testing/KemTestAllocator.h"

#include <gtest/gtest.h>

namespace kem_test
{

// White (uniform, repeatable) or pink (from sox) noise of the RMS.
inline std::vector<double> Noise(uint32_t rate, size_t count, bool pink, double rms, uint32_t seed)
{
    std::vector<double> out(count, 0.0);
    if (pink)
    {
        const std::vector<int16_t> p = KemTestPinkNoise(rate, count, -20.0);
        for (size_t i = 0; i < count && i < p.size(); ++i)
            out[i] = p[i];
    }
    else
    {
        std::mt19937 gen(seed);
        std::uniform_real_distribution<double> u(-1.0, 1.0);
        for (double& v : out)
            v = u(gen);
    }
    double sum = 1e-9;
    for (double v : out)
        sum += v * v;
    const double gain = rms / std::sqrt(sum / (double)count);
    for (double& v : out)
        v *= gain;
    return out;
}

inline int16_t Clip16(double v)
{
    return (int16_t)std::max(-32768.0, std::min(32767.0, std::round(v)));
}

// Energy of a[from, to) in dB (relative; 0 for silence is -inf-safe).
inline double EnergyDb(const std::vector<int16_t>& a, size_t from, size_t to)
{
    double sum = 1e-9;
    for (size_t i = from; i < to && i < a.size(); ++i)
        sum += (double)a[i] * a[i];
    return 10.0 * std::log10(sum);
}

// Normalised correlation of a[i + lagA] and b[i + lagB] over i in [from, to).
inline double Correlation(const std::vector<int16_t>& a, size_t lagA, const std::vector<int16_t>& b, size_t lagB,
                          size_t from, size_t to)
{
    double ab = 0, aa = 1e-9, bb = 1e-9;
    for (size_t i = from; i < to && i + lagA < a.size() && i + lagB < b.size(); ++i)
    {
        const double x = a[i + lagA], y = b[i + lagB];
        ab += x * y, aa += x * x, bb += y * y;
    }
    return ab / std::sqrt(aa * bb);
}

// Constructs a T with the n-th allocation failing, n = 1, 2, ... until it succeeds: every failure
// must leave nothing allocated. Returns the n that succeeded.
template <typename T, typename Construct, typename Destruct>
uint64_t WalkFailedAllocations(Construct construct, Destruct destruct)
{
    for (uint64_t n = 1;; ++n)
    {
        KemTestAllocator failing;
        failing.FailAt(n);
        T object;
        if (construct(&object, failing.get()))
        {
            destruct(&object);
            EXPECT_EQ(failing.LiveBlocks(), 0u);
            return n;
        }
        EXPECT_EQ(failing.LiveBlocks(), 0u) << n;
    }
}

} // namespace kem_test
