/*
 * Provides volume scaling and a ring-buffer dot product in portable and SSE2 forms, together with
 * the audio module's start-up and a table-based logarithm. Start-up registers the log categories
 * first and then switches the shared kernel slots to SSE2 if the processor has it. The SSE2
 * kernels hand leftover samples or multichannel input to the portable ones, so a change to the
 * arithmetic of one form has to be made in both.
 */
#include "Audio/KemAudioKernels.h"

#include <emmintrin.h>

#include <cmath>
#include <cstring>

#include "Os/KemCpuInfo.h"
#include "Os/KemInit.h"
#include "Os/KemLog.h"
#include "Os/KemOs.h"
#include "Os/KemUtils.h"
#include "Audio/KemAudioBuffer.h"
#include "Audio/KemAudioDelayTrace.h"
#include "Audio/KemAudioAES.h"
#include "Audio/KemAudioOldAgc.h"
#include "Audio/KemAudioSystemAutoGain.h"
#include "Audio/KemAudioRFFT.h"
#include "Audio/KemAudioTables.h"

KEM_LOG_CATEGORY(KemAudioGetLogCategory, "KemAudio", "Audio processing")

namespace
{
const KemAudioKernelSlots kPortable = {KemAudioApplyVolumeGeneric, KemAudioResamplerDotProductGeneric};
const KemAudioKernelSlots kSse2 = {KemAudioApplyVolumeSse2, KemAudioResamplerDotProductSse2};

// Leading zero bits of k as an 8-bit value.
struct LeadingZeros
{
    uint8_t v[256];
    // Filled at compile time: 0 gives 8, 1 gives 7, and 128 or more gives 0.
    constexpr LeadingZeros() : v()
    {
        for (int k = 0; k < 256; ++k)
        {
            int z = 8;
            for (int b = k; b; b >>= 1)
                --z;
            v[k] = (uint8_t)z;
        }
    }
};
constexpr LeadingZeros kLeadingZeros;


inline int16_t Saturate16(int32_t v)
{
    return (int16_t)(v > 32767 ? 32767 : (v < -32768 ? -32768 : v));
}
} // namespace

KemAudioKernelSlots g_kemAudioKernels = kPortable;

namespace
{
bool RegisterAndInstall()
{
    // A negative category from one of these calls fails the step before the kernel slots are
    // touched.
    if (KemAudioGetLogCategory() < 0 || KemAudioRfftGetLogCategory() < 0 || KemAudioBufferGetLogCategory() < 0 ||
        KemAudioOldAgcGetLogCategory() < 0 || KemAudioSystemAutoGainGetLogCategory() < 0 ||
        KemAudioAecGetLogCategory() < 0 || KemAudioDelayTraceGetLogCategory() < 0)
        return false;
    if (KemCpuHasSse2())
        g_kemAudioKernels = kSse2;
    return true;
}

// The log's row stands before the row that registers categories with it. The last row has no undo
// function, so its entry does not put the portable kernels back.
const KemInitTableEntry kInitTable[] = {
    {KemUtilsInitialize, KemUtilsUninitialize},
    {KemLogInitialize, KemLogUninitialize},
    {KemOsInitialize, KemOsUninitialize},
    {RegisterAndInstall, nullptr},
};
// Start-up and shutdown must share this counter and the same table for their calls to balance.
int g_initCounter = 0;
} // namespace

bool KemAudioInitialize()
{
    return KemInitTableInitializeCounted(kInitTable, sizeof(kInitTable) / sizeof(kInitTable[0]), &g_initCounter);
}

void KemAudioUninitialize()
{
    KemInitTableUninitializeCounted(kInitTable, sizeof(kInitTable) / sizeof(kInitTable[0]), &g_initCounter);
}

const KemAudioKernelSlots* KemAudioKernelTier(int tier)
{
    if (tier == 0)
        return &kPortable;
    // The processor is asked again here, so the answer does not depend on whether start-up has
    // installed the SSE2 kernels.
    if (tier == 1 && KemCpuHasSse2())
        return &kSse2;
    return nullptr;
}

void KemAudioApplyVolume(const int16_t* input, int16_t* output, uint32_t count, int32_t volume)
{
    g_kemAudioKernels.applyVolume(input, output, count, volume);
}

void KemAudioApplyVolumeGeneric(const int16_t* input, int16_t* output, uint32_t count, int32_t volume)
{
    // The product is formed in 64 bits, as a 32-bit one could overflow for large volumes. 20000 at
    // 200 % gives 40000 and is stored as 32767; -5 at 50 % gives -2, cut towards zero.
    for (uint32_t i = 0; i < count; ++i)
        output[i] = Saturate16((int32_t)(((int64_t)input[i] * volume) / 100));
}

void KemAudioApplyVolumeSse2(const int16_t* input, int16_t* output, uint32_t count, int32_t volume)
{
    // The volume is taken as a signed 16-bit value, as the multiply is 16 x 16 -> 32 bits;
    // products then stay exact in single precision for every volume up to 512 %.
    const __m128i v = _mm_set1_epi16((int16_t)volume);
    const __m128 hundred = _mm_set1_ps(100.0f);
    uint32_t i = 0;
    for (; i + 8 <= count; i += 8)
    {
        const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(input + i));
        // The low and high halves of the eight products are computed separately, then interleaved
        // into two vectors of four 32-bit products.
        const __m128i lo16 = _mm_mullo_epi16(s, v);
        const __m128i hi16 = _mm_mulhi_epi16(s, v);
        const __m128i p0 = _mm_unpacklo_epi16(lo16, hi16);
        const __m128i p1 = _mm_unpackhi_epi16(lo16, hi16);
        // Truncation matches the portable integer division. For products up to 2^24 the quotient
        // stays below 2^18, where floats lie at most 1/64 apart. The rounding error of at most
        // 1/128 is smaller than the 1/100 that separates a fractional quotient from the next whole
        // number.
        const __m128i q0 = _mm_cvttps_epi32(_mm_div_ps(_mm_cvtepi32_ps(p0), hundred));
        const __m128i q1 = _mm_cvttps_epi32(_mm_div_ps(_mm_cvtepi32_ps(p1), hundred));
        // The pack saturates to 16 bits as the portable kernel does. Each group is loaded before
        // it is stored, which keeps in-place scaling correct.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(output + i), _mm_packs_epi32(q0, q1));
    }
    // The portable kernel finishes the last 0 to 7 samples: a count of 20 leaves it 4.
    KemAudioApplyVolumeGeneric(input + i, output + i, count - i, volume);
}

KEM_KERNEL_NO_COVERAGE void KemAudioResamplerDotProductGeneric(int32_t channels, int32_t ringLength, int32_t position, const int16_t* ring,
                                        const int16_t* coefficients, int16_t* output)
{
    if (channels == 1)
    {
        // One channel: two plain stretches the compiler can vectorise; the sum wraps the same
        // way whatever the order of its terms.
        uint32_t acc = 0;
        // Coefficient 0 belongs to the oldest frame. With a ring of 4 and position 3, the first
        // stretch pairs coefficient 0 with ring[3], and the second pairs coefficients 1 to 3 with
        // ring[0] to ring[2].
        const int32_t first = ringLength - position;
        for (int32_t j = 0; j < first; ++j)
            acc += (uint32_t)((int32_t)coefficients[j] * ring[position + j]);
        for (int32_t j = 0; j < position; ++j)
            acc += (uint32_t)((int32_t)coefficients[first + j] * ring[j]);
        output[0] = (int16_t)(uint16_t)(((int32_t)(acc + 16384u)) >> 15);
        return;
    }
    for (int32_t c = 0; c < channels; ++c)
    {
        uint32_t acc = 0; // wraps like the 32-bit accumulator it stands for
        int32_t j = 0;
        for (int32_t f = position; f < ringLength; ++f, ++j)
            acc += (uint32_t)((int32_t)coefficients[j] * ring[f * channels + c]);
        for (int32_t f = 0; f < position; ++f, ++j)
            acc += (uint32_t)((int32_t)coefficients[j] * ring[f * channels + c]);
        // Adding 16384 rounds the Q15 sum to nearest. The result is not saturated: a sum of 2^30
        // becomes 32768 and is stored as -32768.
        output[c] = (int16_t)(uint16_t)(((int32_t)(acc + 16384u)) >> 15);
    }
}

namespace
{
// Adds the products of n coefficient and sample pairs to the lanes of sum. A stretch of eight
// or more ends with one load of its last eight pairs, the lanes already counted masked out of
// the coefficients; only a stretch shorter than eight is summed one pair at a time (returned).
inline uint32_t DotSse2(const int16_t* a, const int16_t* b, int32_t n, __m128i& sum)
{
    int32_t i = 0;
    __m128i sum2 = _mm_setzero_si128();
    for (; i + 16 <= n; i += 16)
    {
        const __m128i x0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i));
        const __m128i y0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
        const __m128i x1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i + 8));
        const __m128i y1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i + 8));
        sum = _mm_add_epi32(sum, _mm_madd_epi16(x0, y0));
        sum2 = _mm_add_epi32(sum2, _mm_madd_epi16(x1, y1));
    }
    if (i + 8 <= n)
    {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i));
        const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
        sum2 = _mm_add_epi32(sum2, _mm_madd_epi16(x, y));
        i += 8;
    }
    sum = _mm_add_epi32(sum, sum2);
    const int32_t rest = n - i;
    if (rest == 0)
        return 0;
    if (n >= 8)
    {
        // Lanes 0 .. 7 - rest of the last eight pairs were counted above.
        alignas(16) static const int16_t kKeep[16] = {0, 0, 0, 0, 0, 0, 0, 0, -1, -1, -1, -1, -1, -1, -1, -1};
        // Example with n = 21: 16 pairs are done and rest is 5, so the load covers pairs 13 to 20.
        // The mask starts at kKeep + 5, whose three zero lanes drop pairs 13 to 15. Masking one
        // factor is enough to make a product zero.
        const __m128i keep = _mm_loadu_si128(reinterpret_cast<const __m128i*>(kKeep + rest));
        const __m128i x = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a + n - 8)), keep);
        const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + n - 8));
        sum = _mm_add_epi32(sum, _mm_madd_epi16(x, y));
        return 0;
    }
    // With fewer than eight pairs, a load that ends at the last pair would begin before the
    // arrays.
    uint32_t tail = 0;
    for (; i < n; ++i)
        tail += (uint32_t)((int32_t)a[i] * b[i]);
    return tail;
}
} // namespace

void KemAudioResamplerDotProductSse2(int32_t channels, int32_t ringLength, int32_t position, const int16_t* ring,
                                     const int16_t* coefficients, int16_t* output)
{
    // The vector loop needs adjacent samples of one channel, which an interleaved ring does not
    // offer.
    if (channels != 1)
    {
        KemAudioResamplerDotProductGeneric(channels, ringLength, position, ring, coefficients, output);
        return;
    }
    // _mm_madd_epi16 wraps only for (-32768)^2 * 2, the same wrap the 32-bit sum makes; both
    // stretches share one set of lanes and one final reduction.
    __m128i sum = _mm_setzero_si128();
    uint32_t acc = DotSse2(coefficients, ring + position, ringLength - position, sum);
    acc += DotSse2(coefficients + (ringLength - position), ring, position, sum);
    // The first shuffle adds the upper two lanes to the lower two, and the second adds neighbours,
    // which leaves the full sum in lane 0.
    sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, 0x4E));
    sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, 0xB1));
    acc += (uint32_t)_mm_cvtsi128_si32(sum);
    output[0] = (int16_t)(uint16_t)(((int32_t)(acc + 16384u)) >> 15);
}

int32_t KemAudioLog2Q15(uint16_t x)
{
    int32_t z = kLeadingZeros.v[x >> 8];
    if (z == 8)
        z += kLeadingZeros.v[x & 255];
    // The shift puts the leading one at bit 14. The mask below drops it, leaving eight bits as
    // table index and six for interpolation: x = 24576 has z = 1, k = 128 and f = 0. Inputs from
    // 32768 up have z = 0 and are treated as full scale.
    const uint16_t n = z == 0 ? 0 : (uint16_t)(x << (z - 1));
    const int32_t k = (n >> 6) & 255;
    const int32_t f = n & 63;
    // k reaches 255 and entry k + 1 is read too, so the table needs 257 entries.
    const int32_t y = kKemAudioLog2Mantissa[k] +
                      ((((int32_t)kKemAudioLog2Mantissa[k + 1] - kKemAudioLog2Mantissa[k]) * f + 32) >> 6);
    return y - 32768 * z;
}
