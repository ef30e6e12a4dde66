#include "Audio/KemAudioRFFT.h"

#include <cmath>
#include <cstring>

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

bool KemAudioRFFTForwardTransform(const KemAudioRFFT* fft, const float* input, uint32_t length, float* output)
{
    if (!fft || !input || !output || fft->length < 2 || length != fft->length)
    {
        RFFT_ERROR("input length and fft length don't match.");
        return false;
    }
    const uint32_t n = fft->length;
    const uint32_t* rev = fft->bitReversal;
    Complex w[KEM_AUDIO_RFFT_WORK_AREA];
    const float scale = fft->forwardScaling ? fft->scale : 1.0f;
    for (uint32_t k = 0; k < n / 2; ++k)
    {
        const float u = input[rev[2 * k]] * scale;
        const float v = input[rev[2 * k + 1]] * scale;
        w[2 * k] = {u + v, 0.0f};
        w[2 * k + 1] = {u - v, 0.0f};
    }
    uint32_t s = 1;
    for (uint32_t a = 4; a <= n; a *= 2, ++s)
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
        for (uint32_t g = 0; g < n; g += a)
        {
            const float x0 = w[g].re;
            const float y0 = w[g + h].re;
            w[g].re = x0 + y0;
            w[g + h].re = x0 - y0;
            for (uint32_t k = 1; k < q; ++k)
            {
                const Complex x = w[g + k];
                const Complex y = w[g + h + k];
                const Complex t = a == 8 ? Complex{kSqrtHalf, kSqrtHalf} : tw[k];
                const float tr = t.re * y.re + t.im * y.im;
                const float ti = t.re * y.im - t.im * y.re;
                w[g + k] = {x.re + tr, x.im + ti};
                w[g + h - k] = {x.re - tr, ti - x.im};
            }
            w[g + q].im = -w[g + h + q].re;
        }
    }
    output[0] = w[0].re;
    for (uint32_t k = 1; k < n / 2; ++k)
    {
        output[2 * k - 1] = w[k].re;
        output[2 * k] = w[k].im;
    }
    output[n - 1] = w[n / 2].re;
    return true;
}

bool KemAudioRFFTInverseTransform(const KemAudioRFFT* fft, const float* input, uint32_t length, float* output)
{
    if (!fft || !input || !output || fft->length < 2 || length != fft->length)
    {
        RFFT_ERROR("input length and fft length don't match.");
        return false;
    }
    const uint32_t n = fft->length;
    for (uint32_t s = 0; s < fft->stageCount; ++s)
        if (fft->inverseWkn[s].length != (1u << s))
        {
            RFFT_ERROR("problem with wkn length");
            return false;
        }
    const uint32_t* idx = fft->inverseIndex;
    const float c = fft->forwardScaling ? 1.0f : fft->scale;
    Complex w[KEM_AUDIO_RFFT_WORK_AREA];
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
        for (uint32_t g = 0; g < n; g += a)
            for (uint32_t k = 0; k < h; ++k)
            {
                const Complex y = w[g + h + k];
                Complex t;
                if (a == 4)
                    t = k == 0 ? y : Complex{y.im, -y.re}; // times -i
                else
                {
                    const Complex tk = tw[k];
                    t = {y.re * tk.re - y.im * tk.im, y.re * tk.im + y.im * tk.re};
                }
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
    }
    return true;
}
