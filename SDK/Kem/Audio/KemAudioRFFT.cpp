// kem: own-translation-unit (its AVX2 functions are compiled for another processor than the rest of a unit)
#include "Audio/KemAudioRFFT.h"

#include <cmath>
#include <cstring>
#ifdef __SSE2__
#include <immintrin.h>
#endif

#include "Os/KemCpuInfo.h"
#include "Os/KemLog.h"

KEM_LOG_CATEGORY(KemAudioRfftGetLogCategory, "KemAudioRfft", "Real fast fourier transform module logging.")

#define RFFT_ERROR(...) KEM_LOG_ERROR(KemAudioRfftGetLogCategory(), __VA_ARGS__)

namespace
{
constexpr float kSqrtHalf = 0.70710677f;
constexpr float kTwoPi = 6.2831855f;

struct Complex
{
    float re, im;
};

template <typename T> T* AllocateArray(KemAllocator* allocator, uint32_t count)
{
    const uint64_t bytes = (uint64_t)count * sizeof(T);
    if (bytes == 0 || bytes > allocator->maxSize)
        return nullptr;
    return static_cast<T*>(KemAllocatorAllocate(allocator, (uint32_t)bytes));
}

template <typename T> void FreeArray(KemAllocator* allocator, T*& p, uint32_t count)
{
    if (p)
        KemAllocatorDeallocate(allocator, p, (uint32_t)(count * sizeof(T)));
    p = nullptr;
}

void DestructWknArray(KemAudioComplexArray* records, uint32_t count)
{
    if (!records)
        return;
    for (uint32_t s = 0; s < count; ++s)
        KemAudioComplexArrayDestruct(&records[s]);
}

void DeallocateObjects(KemAudioRFFT* fft)
{
    const uint32_t n = fft->length;
    const uint32_t l = fft->stageCount;
    FreeArray(fft->allocator, fft->bitReversal, n);
    FreeArray(fft->allocator, fft->inverseIndex, n);
    FreeArray(fft->allocator, fft->forwardWkn, l);
    FreeArray(fft->allocator, fft->inverseWkn, l);
}

bool AllocateObjects(KemAudioRFFT* fft)
{
    const uint32_t n = fft->length;
    const uint32_t l = fft->stageCount;
    fft->bitReversal = AllocateArray<uint32_t>(fft->allocator, n);
    fft->inverseIndex = AllocateArray<uint32_t>(fft->allocator, n);
    fft->forwardWkn = AllocateArray<KemAudioComplexArray>(fft->allocator, l);
    fft->inverseWkn = AllocateArray<KemAudioComplexArray>(fft->allocator, l);
    if (!fft->bitReversal || !fft->inverseIndex || !fft->forwardWkn || !fft->inverseWkn)
    {
        DeallocateObjects(fft);
        RFFT_ERROR("problem with allocate objects function inside fft object.\n");
        return false;
    }
    memset(fft->forwardWkn, 0, sizeof(KemAudioComplexArray) * l);
    memset(fft->inverseWkn, 0, sizeof(KemAudioComplexArray) * l);
    return true;
}

// One wkn array: (sign-folded cos, sin) for the forward array, (cos, -sin) for the inverse.
bool BuildWkn(KemAudioRFFT* fft, KemAudioComplexArray* records, Complex* scratch, bool forward)
{
    uint32_t built = 0;
    for (uint32_t a = 2; a <= fft->length; a *= 2, ++built)
    {
        for (uint32_t j = 0; j < a / 2; ++j)
        {
            const float theta = (float)j * kTwoPi / (float)a;
            const double c = std::cos((double)theta);
            const double s = std::sin((double)theta);
            scratch[j] = forward ? Complex{(float)std::fabs(c), (float)std::fabs(s)} : Complex{(float)c, (float)-s};
        }
        if (!KemAudioComplexArrayConstruct(&records[built], a / 2, fft->allocator))
        {
            RFFT_ERROR("problem with building wkn array");
            return false;
        }
        if (!KemAudioComplexArrayInsertComplexInput(&records[built], &scratch[0].re, a / 2))
        {
            RFFT_ERROR("problem with filling up wkn array");
            return false;
        }
    }
    if (built != fft->stageCount)
    {
        RFFT_ERROR("something went wrong with creating wkn's the numbers don't add up.");
        return false;
    }
    return true;
}

bool ConstructWknArray(KemAudioRFFT* fft)
{
    const uint32_t half = fft->length / 2;
    Complex* scratch = AllocateArray<Complex>(fft->allocator, half);
    if (!scratch)
    {
        RFFT_ERROR("problem with allocating inside construct wkn array");
        return false;
    }
    const bool ok = BuildWkn(fft, fft->forwardWkn, scratch, true) && BuildWkn(fft, fft->inverseWkn, scratch, false);
    FreeArray(fft->allocator, scratch, half);
    return ok;
}

void ConstructIndexTables(KemAudioRFFT* fft)
{
    const uint32_t n = fft->length;
    uint32_t* rev = fft->bitReversal;
    rev[0] = 0;
    for (uint32_t c = 1; c < n; c *= 2)
    {
        for (uint32_t i = 0; i < c; ++i)
            rev[i] *= 2;
        for (uint32_t i = 0; i < c; ++i)
            rev[c + i] = rev[i] + 1;
    }
    for (uint32_t i = 0; i < n; ++i)
        fft->inverseIndex[i] = (i & 1) ? 2 * n - 2 * rev[i] : 2 * rev[i];
}
} // namespace

KemAudioComplexArray* KemAudioComplexArrayConstruct(KemAudioComplexArray* a, uint32_t length, KemAllocator* allocator)
{
    if (!a)
        return nullptr;
    memset(a, 0, sizeof(*a));
    if (!allocator)
        return nullptr;
    a->allocator = allocator;
    a->length = length;
    a->floatCount = 2 * length;
    a->data = AllocateArray<float>(allocator, a->floatCount);
    if (!a->data)
    {
        RFFT_ERROR("can't allocate complex array data.");
        RFFT_ERROR("can't allocate complex array objects.");
        memset(a, 0, sizeof(*a));
        return nullptr;
    }
    return a;
}

bool KemAudioComplexArrayInsertComplexInput(KemAudioComplexArray* a, const float* values, uint32_t length)
{
    if (!a || !a->data || length != a->length)
    {
        RFFT_ERROR("complex array input length doesn't match.");
        return false;
    }
    memcpy(a->data, values, sizeof(float) * a->floatCount);
    return true;
}

void KemAudioComplexArrayDestruct(KemAudioComplexArray* a)
{
    if (!a)
        return;
    if (a->data)
        FreeArray(a->allocator, a->data, a->floatCount);
    memset(a, 0, sizeof(*a));
}

KemAudioRFFT* KemAudioRFFTConstruct(KemAudioRFFT* fft, uint32_t n, KemAllocator* allocator)
{
    if (!fft)
        return nullptr;
    memset(fft, 0, sizeof(*fft));
    if ((n & (n - 1)) != 0)
    {
        RFFT_ERROR("input length should be a power of 2");
        return nullptr;
    }
    if (n > KEM_AUDIO_RFFT_WORK_AREA)
    {
        RFFT_ERROR("input length should be less than or equal to %u", KEM_AUDIO_RFFT_WORK_AREA);
        return nullptr;
    }
    // Shorter frames have no transform (the stage loops would never end).
    if (n < 2 || !allocator)
    {
        RFFT_ERROR("input length should be at least 2");
        return nullptr;
    }
    fft->length = n;
    fft->allocator = allocator;
    fft->scale = 1.0f / (float)n;
    for (uint32_t m = n; m > 1; m /= 2)
        ++fft->stageCount;
    if (!AllocateObjects(fft))
    {
        RFFT_ERROR("can't allocate fft objects");
        memset(fft, 0, sizeof(*fft));
        return nullptr;
    }
    if (!ConstructWknArray(fft))
    {
        RFFT_ERROR("can't construct wkn array.");
        RFFT_ERROR("can't construct fft objects.");
        KemAudioRFFTDestruct(fft);
        return nullptr;
    }
    ConstructIndexTables(fft);
    return fft;
}

void KemAudioRFFTDestruct(KemAudioRFFT* fft)
{
    if (!fft)
        return;
    DestructWknArray(fft->forwardWkn, fft->stageCount);
    DestructWknArray(fft->inverseWkn, fft->stageCount);
    if (fft->allocator)
        DeallocateObjects(fft);
    memset(fft, 0, sizeof(*fft));
}

void KemAudioRFFTSetForwardScaling(KemAudioRFFT* fft, uint8_t flag)
{
    if (fft)
        fft->forwardScaling = flag;
}

namespace
{
// The transforms come in tiers of instructions: 0 portable, 1 SSE2, 2 AVX2. Every tier does the
// same operations on each value in the same order (a - b as a + (-b), which is the same
// result, and no fused multiply-add), so all give the same bits.
enum Tier
{
    kPortable = 0,
    kSse2 = 1,
    kAvx2 = 2,
};

bool TierAvailable(int tier)
{
#ifdef __SSE2__
    static const bool avx2 = KemCpuHasAvx2();
    return tier == kPortable || tier == kSse2 || (tier == kAvx2 && avx2);
#else
    return tier == kPortable;
#endif
}

int BestTier()
{
    static const int best = TierAvailable(kAvx2) ? kAvx2 : TierAvailable(kSse2) ? kSse2 : kPortable;
    return best;
}

// One butterfly of a forward stage: x at w[g + k], y at w[g + h + k], the results at w[g + k]
// and w[g + h - k].
inline void ForwardButterfly(Complex* w, uint32_t low, uint32_t mirror, uint32_t high, Complex t)
{
    const Complex x = w[low];
    const Complex y = w[high];
    const float tr = t.re * y.re + t.im * y.im;
    const float ti = t.re * y.im - t.im * y.re;
    w[low] = {x.re + tr, x.im + ti};
    w[mirror] = {x.re - tr, ti - x.im};
}

// A group's two real ends (its first value and the first of its upper half): their sum and
// difference.
inline void ForwardGroupEnds(Complex* w, uint32_t g, uint32_t h)
{
    const float x0 = w[g].re;
    const float y0 = w[g + h].re;
    w[g].re = x0 + y0;
    w[g + h].re = x0 - y0;
}

// One butterfly of an inverse stage with its twiddle applied: t = y tk.
inline Complex Twiddled(Complex y, Complex tk)
{
    return {y.re * tk.re - y.im * tk.im, y.re * tk.im + y.im * tk.re};
}

// The rest of an inverse butterfly, t the twiddled y: x + t and x - t back into w, or in the
// last stage their real parts times c out.
inline void InverseButterfly(Complex* w, uint32_t g, uint32_t h, uint32_t k, Complex t, bool last, float* output,
                             float c)
{
    const Complex x = w[g + k];
    if (last)
    {
        output[k] = c * (x.re + t.re);
        output[k + h] = c * (x.re - t.re);
    }
    else
    {
        w[g + k] = {x.re + t.re, x.im + t.im};
        w[g + h + k] = {x.re - t.re, x.im - t.im};
    }
}

#ifdef __SSE2__
// Sign masks of the imaginary and of the real parts of (re, im, re, im).
inline __m128 NegIm()
{
    return _mm_castsi128_ps(_mm_set_epi32(INT32_MIN, 0, INT32_MIN, 0));
}
inline __m128 NegRe()
{
    return _mm_castsi128_ps(_mm_set_epi32(0, INT32_MIN, 0, INT32_MIN));
}

// ForwardButterfly for k and k + 1 of a group.
inline void ForwardPair(Complex* w, const Complex* tw, uint32_t g, uint32_t h, uint32_t k)
{
    const __m128 x = _mm_loadu_ps(&w[g + k].re);
    const __m128 y = _mm_loadu_ps(&w[g + h + k].re);
    const __m128 t = _mm_loadu_ps(&tw[k].re);
    const __m128 tRe = _mm_shuffle_ps(t, t, _MM_SHUFFLE(2, 2, 0, 0));
    const __m128 tIm = _mm_shuffle_ps(t, t, _MM_SHUFFLE(3, 3, 1, 1));
    const __m128 ySwapped = _mm_shuffle_ps(y, y, _MM_SHUFFLE(2, 3, 0, 1));
    // (tr, ti): t.re y.re + t.im y.im, t.re y.im - t.im y.re.
    const __m128 r = _mm_add_ps(_mm_mul_ps(tRe, y), _mm_xor_ps(_mm_mul_ps(tIm, ySwapped), NegIm()));
    _mm_storeu_ps(&w[g + k].re, _mm_add_ps(x, r));
    // (x.re - tr, ti - x.im), stored in the mirrored order.
    const __m128 m = _mm_add_ps(_mm_xor_ps(x, NegIm()), _mm_xor_ps(r, NegRe()));
    _mm_storeu_ps(&w[g + h - k - 1].re, _mm_shuffle_ps(m, m, _MM_SHUFFLE(1, 0, 3, 2)));
}

#endif

// The butterflies of a group of 2 h values from k on (two at a time with pairs), then the
// imaginary part of its middle value.
inline void ForwardGroupRest(Complex* w, const Complex* tw, uint32_t g, uint32_t h, uint32_t k, bool pairs)
{
    const uint32_t q = h / 2;
#ifdef __SSE2__
    if (pairs)
        for (; k + 2 <= q; k += 2)
            ForwardPair(w, tw, g, h, k);
#else
    (void)pairs;
#endif
    for (; k < q; ++k)
        ForwardButterfly(w, g + k, g + h - k, g + h + k, tw[k]);
    w[g + q].im = -w[g + h + q].re;
}

#ifdef __SSE2__
// Twiddled for two values at a time (re, im, re, im).
inline __m128 TwiddledPair(__m128 y, __m128 tk)
{
    const __m128 yRe = _mm_shuffle_ps(y, y, _MM_SHUFFLE(2, 2, 0, 0));
    const __m128 yIm = _mm_shuffle_ps(y, y, _MM_SHUFFLE(3, 3, 1, 1));
    const __m128 tkSwapped = _mm_shuffle_ps(tk, tk, _MM_SHUFFLE(2, 3, 0, 1));
    return _mm_add_ps(_mm_mul_ps(yRe, tk), _mm_xor_ps(_mm_mul_ps(yIm, tkSwapped), NegRe()));
}

// A forward stage of groups of a >= 32 values, four butterflies at a time.
__attribute__((target("avx2"))) void ForwardStageAvx2(Complex* w, const Complex* tw, uint32_t n, uint32_t a)
{
    const uint32_t h = a / 2, q = a / 4;
    const __m256 negIm = _mm256_castsi256_ps(_mm256_set_epi32(INT32_MIN, 0, INT32_MIN, 0, INT32_MIN, 0, INT32_MIN, 0));
    const __m256 negRe = _mm256_castsi256_ps(_mm256_set_epi32(0, INT32_MIN, 0, INT32_MIN, 0, INT32_MIN, 0, INT32_MIN));
    for (uint32_t g = 0; g < n; g += a)
    {
        ForwardGroupEnds(w, g, h);
        uint32_t k = 1;
        for (; k + 4 <= q; k += 4)
        {
            const __m256 x = _mm256_loadu_ps(&w[g + k].re);
            const __m256 y = _mm256_loadu_ps(&w[g + h + k].re);
            const __m256 t = _mm256_loadu_ps(&tw[k].re);
            const __m256 tRe = _mm256_shuffle_ps(t, t, _MM_SHUFFLE(2, 2, 0, 0));
            const __m256 tIm = _mm256_shuffle_ps(t, t, _MM_SHUFFLE(3, 3, 1, 1));
            const __m256 ySwapped = _mm256_shuffle_ps(y, y, _MM_SHUFFLE(2, 3, 0, 1));
            const __m256 r = _mm256_add_ps(_mm256_mul_ps(tRe, y), _mm256_xor_ps(_mm256_mul_ps(tIm, ySwapped), negIm));
            _mm256_storeu_ps(&w[g + k].re, _mm256_add_ps(x, r));
            const __m256 m = _mm256_add_ps(_mm256_xor_ps(x, negIm), _mm256_xor_ps(r, negRe));
            // Four values reversed: the halves swapped, then the two values of each half.
            const __m256 halves = _mm256_permute2f128_ps(m, m, 0x01);
            _mm256_storeu_ps(&w[g + h - k - 3].re, _mm256_shuffle_ps(halves, halves, _MM_SHUFFLE(1, 0, 3, 2)));
        }
        ForwardGroupRest(w, tw, g, h, k, true);
    }
}

// A stage of the inverse over groups of a >= 8 values (half of one a multiple of four), four
// butterflies at a time; the last stage writes the real parts to output, times c.
__attribute__((target("avx2"))) void InverseStageAvx2(Complex* w, const Complex* tw, uint32_t n, uint32_t a,
                                                      float* output, float c)
{
    const uint32_t h = a / 2;
    const __m256 negRe = _mm256_castsi256_ps(_mm256_set_epi32(0, INT32_MIN, 0, INT32_MIN, 0, INT32_MIN, 0, INT32_MIN));
    const __m128 scale = _mm_set1_ps(c);
    for (uint32_t g = 0; g < n; g += a)
        for (uint32_t k = 0; k + 4 <= h; k += 4)
        {
            const __m256 y = _mm256_loadu_ps(&w[g + h + k].re);
            const __m256 tk = _mm256_loadu_ps(&tw[k].re);
            const __m256 yRe = _mm256_shuffle_ps(y, y, _MM_SHUFFLE(2, 2, 0, 0));
            const __m256 yIm = _mm256_shuffle_ps(y, y, _MM_SHUFFLE(3, 3, 1, 1));
            const __m256 tkSwapped = _mm256_shuffle_ps(tk, tk, _MM_SHUFFLE(2, 3, 0, 1));
            const __m256 t = _mm256_add_ps(_mm256_mul_ps(yRe, tk), _mm256_xor_ps(_mm256_mul_ps(yIm, tkSwapped), negRe));
            const __m256 x = _mm256_loadu_ps(&w[g + k].re);
            if (a == n)
            {
                // Only the real parts go out: lanes 0 and 2 of each half.
                const __m128 tRe =
                    _mm_shuffle_ps(_mm256_castps256_ps128(t), _mm256_extractf128_ps(t, 1), _MM_SHUFFLE(2, 0, 2, 0));
                const __m128 xRe =
                    _mm_shuffle_ps(_mm256_castps256_ps128(x), _mm256_extractf128_ps(x, 1), _MM_SHUFFLE(2, 0, 2, 0));
                _mm_storeu_ps(output + k, _mm_mul_ps(scale, _mm_add_ps(xRe, tRe)));
                _mm_storeu_ps(output + k + h, _mm_mul_ps(scale, _mm_sub_ps(xRe, tRe)));
            }
            else
            {
                _mm256_storeu_ps(&w[g + k].re, _mm256_add_ps(x, t));
                _mm256_storeu_ps(&w[g + h + k].re, _mm256_sub_ps(x, t));
            }
        }
}
#endif

// The stages of the forward transform over w in place from the one of groups of `first` values
// (4: all after the first).
bool ForwardStages(const KemAudioRFFT* fft, Complex* w, int tier, uint32_t first)
{
    const uint32_t n = fft->length;
    uint32_t s = 1;
    for (uint32_t a = 4; a < first; a *= 2)
        ++s;
    for (uint32_t a = first; a <= n; a *= 2, ++s)
    {
        const uint32_t h = a / 2;
        const uint32_t q = a / 4;
        const KemAudioComplexArray& rec = fft->forwardWkn[s];
        if (a >= 16 && rec.length != h)
        {
            RFFT_ERROR("problem with wkn length");
            return false;
        }
        const Complex* tw = reinterpret_cast<const Complex*>(rec.data);
#ifdef __SSE2__
        if (tier == kAvx2 && a >= 32)
        {
            ForwardStageAvx2(w, tw, n, a);
            continue;
        }
#endif
        for (uint32_t g = 0; g < n; g += a)
        {
            ForwardGroupEnds(w, g, h);
            uint32_t k = 1;
            if (a == 8)
                ForwardButterfly(w, g + 1, g + h - 1, g + h + 1, Complex{kSqrtHalf, kSqrtHalf}), k = q;
            ForwardGroupRest(w, tw, g, h, k, tier >= kSse2);
        }
    }
    return true;
}

// The arguments of a transform name a usable object and arrays of its length (logged when not).
bool Usable(const KemAudioRFFT* fft, const float* input, uint32_t length, const float* output)
{
    if (!fft || !input || !output || fft->length < 2 || length != fft->length)
    {
        RFFT_ERROR("input length and fft length don't match.");
        return false;
    }
    return true;
}

bool Forward(const KemAudioRFFT* fft, const float* input, uint32_t length, float* output, int tier)
{
    if (!Usable(fft, input, length, output))
        return false;
    const uint32_t n = fft->length;
    const uint32_t* rev = fft->bitReversal;
    alignas(32) Complex w[KEM_AUDIO_RFFT_WORK_AREA];
    const float scale = fft->forwardScaling ? fft->scale : 1.0f;
    uint32_t first = 4;
#ifdef __SSE2__
    if (tier >= kSse2 && n >= 8)
    {
        // The first stage and the one of groups of four together, four pairs (two groups) at a
        // time. An index with its lowest bit set reverses to its partner's plus N/2; pair j
        // gives s = u + v and d = u - v, and the group of pairs 0, 1 ends as (s0 + s1, 0),
        // (d0, -d1), (s0 - s1, 0), (d1, 0).
        const __m128 scaling = _mm_set1_ps(scale), zero = _mm_setzero_ps();
        const float* upper = input + n / 2;
        for (uint32_t k = 0; k < n / 2; k += 4)
        {
            const uint32_t r0 = rev[2 * k], r1 = rev[2 * k + 2], r2 = rev[2 * k + 4], r3 = rev[2 * k + 6];
            const __m128 u = _mm_mul_ps(_mm_set_ps(input[r3], input[r2], input[r1], input[r0]), scaling);
            const __m128 v = _mm_mul_ps(_mm_set_ps(upper[r3], upper[r2], upper[r1], upper[r0]), scaling);
            const __m128 sum = _mm_add_ps(u, v), difference = _mm_sub_ps(u, v);
            const __m128 even = _mm_shuffle_ps(sum, sum, _MM_SHUFFLE(2, 0, 2, 0));
            const __m128 odd = _mm_shuffle_ps(sum, sum, _MM_SHUFFLE(3, 1, 3, 1));
            // (s0 + s1, s0 - s1, s2 + s3, s2 - s3)
            const __m128 ends = _mm_unpacklo_ps(_mm_add_ps(even, odd), _mm_sub_ps(even, odd));
            const __m128 negated = _mm_xor_ps(difference, NegIm()); // (d0, -d1, d2, -d3)
            const __m128 low = _mm_unpacklo_ps(ends, zero), high = _mm_unpackhi_ps(ends, zero);
            const __m128 dLow = _mm_unpacklo_ps(difference, zero), dHigh = _mm_unpackhi_ps(difference, zero);
            _mm_store_ps(&w[2 * k].re, _mm_shuffle_ps(low, negated, _MM_SHUFFLE(1, 0, 1, 0)));
            _mm_store_ps(&w[2 * k + 2].re, _mm_shuffle_ps(low, dLow, _MM_SHUFFLE(3, 2, 3, 2)));
            _mm_store_ps(&w[2 * k + 4].re, _mm_shuffle_ps(high, negated, _MM_SHUFFLE(3, 2, 1, 0)));
            _mm_store_ps(&w[2 * k + 6].re, _mm_shuffle_ps(high, dHigh, _MM_SHUFFLE(3, 2, 3, 2)));
        }
        first = 8;
    }
    else
#endif
        for (uint32_t k = 0; k < n / 2; ++k)
        {
            const float u = input[rev[2 * k]] * scale;
            const float v = input[rev[2 * k + 1]] * scale;
            w[2 * k] = {u + v, 0.0f};
            w[2 * k + 1] = {u - v, 0.0f};
        }
    if (!ForwardStages(fft, w, tier, first))
        return false;
    output[0] = w[0].re;
    // Values 1 .. N/2 - 1 are already (re, im) pairs in order.
    memcpy(output + 1, &w[1].re, (n - 2) * sizeof(float));
    output[n - 1] = w[n / 2].re;
    return true;
}

bool Inverse(const KemAudioRFFT* fft, const float* input, uint32_t length, float* output, int tier)
{
    if (!Usable(fft, input, length, output))
        return false;
    const uint32_t n = fft->length;
    for (uint32_t s = 0; s < fft->stageCount; ++s)
        if (fft->inverseWkn[s].length != (1u << s))
        {
            RFFT_ERROR("problem with wkn length");
            return false;
        }
    const uint32_t* idx = fft->inverseIndex;
    const float c = fft->forwardScaling ? 1.0f : fft->scale;
    alignas(32) Complex w[KEM_AUDIO_RFFT_WORK_AREA];
    w[0] = {input[0] + input[n - 1], 0.0f};
    w[1] = {input[0] - input[n - 1], 0.0f};
    for (uint32_t m = 1; m < n / 2; ++m)
    {
        const uint32_t t0 = idx[2 * m];
        const uint32_t t1 = idx[2 * m + 1];
        const Complex x = {input[t0 - 1], -input[t0]};
        const Complex y = {input[t1 - 1], input[t1]};
        w[2 * m] = {x.re + y.re, x.im + y.im};
        w[2 * m + 1] = {x.re - y.re, x.im - y.im};
    }
    if (n == 2)
    {
        output[0] = c * w[0].re;
        output[1] = c * w[1].re;
        return true;
    }
    uint32_t s = 1;
    for (uint32_t a = 4; a <= n; a *= 2, ++s)
    {
        const uint32_t h = a / 2;
        const Complex* tw = reinterpret_cast<const Complex*>(fft->inverseWkn[s].data);
        const bool last = a == n;
#ifdef __SSE2__
        if (tier == kAvx2 && a >= 8)
        {
            InverseStageAvx2(w, tw, n, a, output, c);
            continue;
        }
#endif
        for (uint32_t g = 0; g < n; g += a)
        {
            uint32_t k = 0;
            if (a == 4)
                for (; k < h; ++k)
                {
                    const Complex y = w[g + h + k];
                    InverseButterfly(w, g, h, k, k == 0 ? y : Complex{y.im, -y.re}, last, output, c); // times -i
                }
#ifdef __SSE2__
            if (tier >= kSse2 && last)
            {
                const __m128 scale = _mm_set1_ps(c);
                for (; k + 4 <= h; k += 4)
                {
                    const __m128 t01 = TwiddledPair(_mm_loadu_ps(&w[g + h + k].re), _mm_loadu_ps(&tw[k].re));
                    const __m128 t23 = TwiddledPair(_mm_loadu_ps(&w[g + h + k + 2].re), _mm_loadu_ps(&tw[k + 2].re));
                    const __m128 tRe = _mm_shuffle_ps(t01, t23, _MM_SHUFFLE(2, 0, 2, 0));
                    const __m128 xRe = _mm_shuffle_ps(_mm_loadu_ps(&w[g + k].re), _mm_loadu_ps(&w[g + k + 2].re),
                                                      _MM_SHUFFLE(2, 0, 2, 0));
                    _mm_storeu_ps(output + k, _mm_mul_ps(scale, _mm_add_ps(xRe, tRe)));
                    _mm_storeu_ps(output + k + h, _mm_mul_ps(scale, _mm_sub_ps(xRe, tRe)));
                }
            }
            else if (tier >= kSse2)
                for (; k + 2 <= h; k += 2)
                {
                    const __m128 t = TwiddledPair(_mm_loadu_ps(&w[g + h + k].re), _mm_loadu_ps(&tw[k].re));
                    const __m128 x = _mm_loadu_ps(&w[g + k].re);
                    _mm_storeu_ps(&w[g + k].re, _mm_add_ps(x, t));
                    _mm_storeu_ps(&w[g + h + k].re, _mm_sub_ps(x, t));
                }
#endif
            for (; k < h; ++k)
                InverseButterfly(w, g, h, k, Twiddled(w[g + h + k], tw[k]), last, output, c);
        }
    }
    return true;
}
} // namespace

bool KemAudioRFFTForwardTransform(const KemAudioRFFT* fft, const float* input, uint32_t length, float* output)
{
    return Forward(fft, input, length, output, BestTier());
}

bool KemAudioRFFTInverseTransform(const KemAudioRFFT* fft, const float* input, uint32_t length, float* output)
{
    return Inverse(fft, input, length, output, BestTier());
}

bool KemAudioRFFTForwardTransformAtTier(const KemAudioRFFT* fft, const float* input, uint32_t length, float* output,
                                        int tier)
{
    return TierAvailable(tier) && Forward(fft, input, length, output, tier);
}

bool KemAudioRFFTInverseTransformAtTier(const KemAudioRFFT* fft, const float* input, uint32_t length, float* output,
                                        int tier)
{
    return TierAvailable(tier) && Inverse(fft, input, length, output, tier);
}
