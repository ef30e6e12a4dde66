/*
 * Works out suppression gains, tracks the echo path and places comfort noise, one frequency bin at
 * a time. Each task has a scalar function for a single bin; the portable loops run it over the
 * range, while the SSE2 loops handle several bins per step and pass the leftovers to that same
 * scalar function. A formula therefore exists twice, and a change to one must be made in the other
 * with the same order of operations, or a bin's result would depend on its position. Nothing is
 * kept between calls except what the caller's arrays hold.
 */
#include "Audio/KemAudioAESKernels.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

// In the SSE2 forms std::min(a, b), which is b < a ? b : a, is _mm_min_ps(b, a), and
// std::max(a, b) is _mm_max_ps(b, a); choices are both sides worked out and one kept by a mask.

namespace
{
// Multiplies the far end's noise share u by two lifts: t for near noise above the echoed far
// noise, b for near power well above the expected echo. With farNoise 1, tail 100, near power 40
// times j and t = 1, u is 0.1, b is 0.5 * sqrt(40) = 3.16 and the gain is 0.316.
inline float Gain(const KemAudioAESGainInputs* in, uint32_t k)
{
    // The echo path is an amplitude ratio, so it is squared before it scales powers.
    const float c2 = in->echoPath[k] * in->echoPath[k];
    const float o = in->farNoise[k] * c2;
    // The test o > 0 keeps the division away from zero; a silent far end leaves the factor at 1.
    const float t = (in->nearNoise[k] > o && o > 0.0f) ? std::min(std::sqrt(in->nearNoise[k] / o), 10.0f) : 1.0f;
    // Older sub-blocks count for less, so the echo's decay still holds the gain down after the far
    // end stops.
    const float tail = in->farPower[0][k] + in->farPower[1][k] + 0.5f * in->farPower[2][k] + 0.1f * in->farPower[3][k];
    const float j = c2 * tail;
    const float np = in->nearPower[k];
    const float b = (10.0f * j < np && j > 0.0f) ? std::min(0.5f * std::sqrt(np / j), 10.0f) : 1.0f;
    const float u = std::min(std::sqrt(in->farNoise[k] / (tail + 1e-9f)), 1.0f);
    // 0.4472 is the root of 0.2: above it far noise exceeds a fifth of the tail, b is dropped, and
    // u is lifted so that it reaches 1 at about 0.707.
    const float g = u > 0.4472f ? u * 1.4142f * t : u * b * t;
    return std::max(0.0f, std::min(1.0f, g));
}

inline void UpdateEchoPath(float* echoPath, const float* nearPower, const float* farPower, uint32_t k)
{
    // The small addend keeps the ratio finite when the far power is zero.
    const float v = std::sqrt(nearPower[k] / (farPower[k] + 1e-13f));
    // From a path of 1, an estimate of 0.5 gives 0.9 at once, while an estimate of 2 gives just
    // 1.03.
    echoPath[k] = echoPath[k] > v ? 0.2f * v + 0.8f * echoPath[k] : 0.03f * v + 0.97f * echoPath[k];
}

// Bin k lies at 2k - 1 (real) and 2k (imaginary), so k must be at least 1; the values at index 0
// and 2 bins - 1 stay as they are.
inline void AddComfortNoise(float* x, const float* comfort, uint32_t k)
{
    const float cr = comfort[2 * k - 1], ci = comfort[2 * k];
    const float c = cr * cr + ci * ci;
    const float p = x[2 * k - 1] * x[2 * k - 1] + x[2 * k] * x[2 * k];
    if (c > p)
    {
        // The added power is d * d * c = c - p, the missing part if the phases are unrelated: with
        // c = 4 and p = 1, d is 0.866 and adds 3.
        const float d = std::min(std::sqrt(1.0f - p / (c + 1e-9f)), 1.0f);
        x[2 * k - 1] += d * cr, x[2 * k] += d * ci;
    }
}

#ifdef __SSE2__
inline __m128 Select(__m128 mask, __m128 yes, __m128 no)
{
    return _mm_or_ps(_mm_and_ps(mask, yes), _mm_andnot_ps(mask, no));
}
#endif
} // namespace

void KemAudioAESGainsPortable(const KemAudioAESGainInputs* in, uint32_t bins, float* gain)
{
    for (uint32_t k = 0; k < bins; ++k)
        gain[k] = Gain(in, k);
}

void KemAudioAESUpdateEchoPathPortable(float* echoPath, const float* nearPower, const float* farPower, uint32_t bins)
{
    for (uint32_t k = 0; k < bins; ++k)
        UpdateEchoPath(echoPath, nearPower, farPower, k);
}

void KemAudioAESAddComfortNoisePortable(float* x, const float* comfort, uint32_t bins, bool replace)
{
    // Without this, zero bins would make the unsigned copy length below wrap around.
    if (bins < 2)
        return;
    if (replace)
    {
        memcpy(x + 1, comfort + 1, (2 * bins - 2) * sizeof(float));
        return;
    }
    for (uint32_t k = 1; k < bins; ++k)
        AddComfortNoise(x, comfort, k);
}

#ifdef __SSE2__
void KemAudioAESGainsSse2(const KemAudioAESGainInputs* in, uint32_t bins, float* gain)
{
    const __m128 zero = _mm_setzero_ps(), one = _mm_set1_ps(1.0f), ten = _mm_set1_ps(10.0f);
    const __m128 half = _mm_set1_ps(0.5f), tenth = _mm_set1_ps(0.1f), tiny = _mm_set1_ps(1e-9f);
    const __m128 knee = _mm_set1_ps(0.4472f), lift = _mm_set1_ps(1.4142f);
    uint32_t k = 0;
    for (; k + 4 <= bins; k += 4)
    {
        const __m128 e = _mm_loadu_ps(in->echoPath + k);
        const __m128 farNoise = _mm_loadu_ps(in->farNoise + k);
        const __m128 nearNoise = _mm_loadu_ps(in->nearNoise + k);
        const __m128 c2 = _mm_mul_ps(e, e);
        const __m128 o = _mm_mul_ps(farNoise, c2);
        const __m128 tOn = _mm_and_ps(_mm_cmpgt_ps(nearNoise, o), _mm_cmpgt_ps(o, zero));
        // Lanes that fail the test may hold an infinity or NaN from the division; the mask
        // discards them.
        const __m128 t = Select(tOn, _mm_min_ps(ten, _mm_sqrt_ps(_mm_div_ps(nearNoise, o))), one);
        const __m128 tail = _mm_add_ps(
            _mm_add_ps(_mm_add_ps(_mm_loadu_ps(in->farPower[0] + k), _mm_loadu_ps(in->farPower[1] + k)),
                       _mm_mul_ps(half, _mm_loadu_ps(in->farPower[2] + k))),
            _mm_mul_ps(tenth, _mm_loadu_ps(in->farPower[3] + k)));
        const __m128 j = _mm_mul_ps(c2, tail);
        const __m128 np = _mm_loadu_ps(in->nearPower + k);
        const __m128 bOn = _mm_and_ps(_mm_cmplt_ps(_mm_mul_ps(ten, j), np), _mm_cmpgt_ps(j, zero));
        const __m128 b = Select(bOn, _mm_min_ps(ten, _mm_mul_ps(half, _mm_sqrt_ps(_mm_div_ps(np, j)))), one);
        const __m128 u = _mm_min_ps(one, _mm_sqrt_ps(_mm_div_ps(farNoise, _mm_add_ps(tail, tiny))));
        const __m128 g = Select(_mm_cmpgt_ps(u, knee), _mm_mul_ps(_mm_mul_ps(u, lift), t),
                                _mm_mul_ps(_mm_mul_ps(u, b), t));
        _mm_storeu_ps(gain + k, _mm_max_ps(_mm_min_ps(g, one), zero));
    }
    for (; k < bins; ++k)
        gain[k] = Gain(in, k);
}

void KemAudioAESUpdateEchoPathSse2(float* echoPath, const float* nearPower, const float* farPower, uint32_t bins)
{
    const __m128 tiny = _mm_set1_ps(1e-13f);
    const __m128 fastNew = _mm_set1_ps(0.2f), fastOld = _mm_set1_ps(0.8f);
    const __m128 slowNew = _mm_set1_ps(0.03f), slowOld = _mm_set1_ps(0.97f);
    uint32_t k = 0;
    for (; k + 4 <= bins; k += 4)
    {
        const __m128 v = _mm_sqrt_ps(_mm_div_ps(_mm_loadu_ps(nearPower + k), _mm_add_ps(_mm_loadu_ps(farPower + k), tiny)));
        const __m128 e = _mm_loadu_ps(echoPath + k);
        const __m128 down = _mm_add_ps(_mm_mul_ps(fastNew, v), _mm_mul_ps(fastOld, e));
        const __m128 up = _mm_add_ps(_mm_mul_ps(slowNew, v), _mm_mul_ps(slowOld, e));
        _mm_storeu_ps(echoPath + k, Select(_mm_cmpgt_ps(e, v), down, up));
    }
    for (; k < bins; ++k)
        UpdateEchoPath(echoPath, nearPower, farPower, k);
}

void KemAudioAESAddComfortNoiseSse2(float* x, const float* comfort, uint32_t bins, bool replace)
{
    if (bins < 2 || replace)
    {
        KemAudioAESAddComfortNoisePortable(x, comfort, bins, replace);
        return;
    }
    const __m128 one = _mm_set1_ps(1.0f), tiny = _mm_set1_ps(1e-9f);
    uint32_t k = 1;
    // Two bins at a time: (re, im, re, im) from x[2k - 1]; each bin's power in both its lanes.
    for (; k + 2 <= bins; k += 2)
    {
        const __m128 cv = _mm_loadu_ps(comfort + 2 * k - 1);
        const __m128 xv = _mm_loadu_ps(x + 2 * k - 1);
        const __m128 cs = _mm_mul_ps(cv, cv), xs = _mm_mul_ps(xv, xv);
        // The shuffle swaps the squares within each pair, so both lanes of a bin get the same sum.
        const __m128 c = _mm_add_ps(cs, _mm_shuffle_ps(cs, cs, _MM_SHUFFLE(2, 3, 0, 1)));
        const __m128 p = _mm_add_ps(xs, _mm_shuffle_ps(xs, xs, _MM_SHUFFLE(2, 3, 0, 1)));
        // Where p exceeds c the root is NaN, and the selection below keeps the old value.
        const __m128 d = _mm_min_ps(one, _mm_sqrt_ps(_mm_sub_ps(one, _mm_div_ps(p, _mm_add_ps(c, tiny)))));
        _mm_storeu_ps(x + 2 * k - 1, Select(_mm_cmpgt_ps(c, p), _mm_add_ps(xv, _mm_mul_ps(d, cv)), xv));
    }
    for (; k < bins; ++k)
        AddComfortNoise(x, comfort, k);
}
#endif
