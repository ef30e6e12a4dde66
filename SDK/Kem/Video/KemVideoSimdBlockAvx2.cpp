// kem: own-translation-unit (compiled with processor options of its own, which must not reach other files)
// AVX2 forms of the motion search's 16-wide sums of absolute differences: two 16-byte rows per
// 256-bit register (the upper row in the low lane). Byte sums of absolute differences are exact,
// so every sum equals the portable one. (Four 8-byte rows per register cost more instructions
// than the SSE2 8 × 8 form, which stays.)
#include <immintrin.h>

#include "Video/KemVideoSimdKernels.h"

// Only the functions below use AVX2; the installer is reached only on processors that have it.
#include "Video/KemVideoAvx2Begin.h"

// Named apart from the SSE2 block kernels, which a combined build puts in the same unit.
namespace
{
namespace blockavx2
{
inline __m256i TwoRows16(const uint8_t* p, int32_t stride)
{
    const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + stride));
    return _mm256_inserti128_si256(_mm256_castsi128_si256(low), high, 1);
}

// Sum of the four 64-bit sums a byte sum of absolute differences leaves.
inline uint32_t SadTotal(__m256i v)
{
    const __m128i s = _mm_add_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
    return uint32_t(_mm_cvtsi128_si32(_mm_add_epi32(s, _mm_unpackhi_epi64(s, s))));
}

template <int H> uint32_t Sad16xH(const uint8_t* a, int32_t aStride, const uint8_t* b, int32_t bStride)
{
    __m256i sum = _mm256_sad_epu8(TwoRows16(a, aStride), TwoRows16(b, bStride));
#pragma GCC unroll 8
    for (int y = 2; y < H; y += 2)
    {
        a += 2 * aStride;
        b += 2 * bStride;
        sum = _mm256_add_epi32(sum, _mm256_sad_epu8(TwoRows16(a, aStride), TwoRows16(b, bStride)));
    }
    return SadTotal(sum);
}
} // namespace blockavx2
} // namespace

void KemVideoInstallAvx2BlockKernels(KemVideoKernelTable* table)
{
    table->sad16x8 = blockavx2::Sad16xH<8>;
    table->sad16x16 = blockavx2::Sad16xH<16>;
}

#include "Video/KemVideoAvx2End.h"
