// kem: own-translation-unit (compiled with processor or optimisation options of its own, which must not reach other files)
#include "Rtp/KemXorKernel.h"

#include "Os/KemCpuInfo.h"
#include "Video/KemBufferXor.h"

#include <cstring>

#include <immintrin.h>

KemXorKernelFunc KemXorKernel = &KemXorBytes;

void KemXorBytes(uint8_t* destination, const uint8_t* source, uint32_t n)
{
    // 64 bytes per step through 16-byte vector values loaded and stored with memcpy (no
    // alignment or aliasing assumption); the compiler maps them to the baseline vector unit.
    typedef uint8_t Block __attribute__((vector_size(16)));
    uint32_t i = 0;
    for (; i + 64 <= n; i += 64)
    {
        Block d[4], s[4];
        memcpy(d, destination + i, 64);
        memcpy(s, source + i, 64);
        for (int k = 0; k < 4; ++k)
            d[k] ^= s[k];
        memcpy(destination + i, d, 64);
    }
    for (; i + 8 <= n; i += 8)
    {
        uint64_t d, s;
        memcpy(&d, destination + i, 8);
        memcpy(&s, source + i, 8);
        d ^= s;
        memcpy(destination + i, &d, 8);
    }
    for (; i < n; ++i)
        destination[i] ^= source[i];
}

// 64 bytes per step with 32-byte AVX2 loads and stores: the work is bound by stores, and AVX2
// stores twice the bytes of the baseline.
__attribute__((target("avx2"))) void KemXorBytesAvx2(uint8_t* destination, const uint8_t* source, uint32_t n)
{
    uint32_t i = 0;
    for (; i + 64 <= n; i += 64)
    {
        __m256i d0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(destination + i));
        __m256i d1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(destination + i + 32));
        const __m256i s0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(source + i));
        const __m256i s1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(source + i + 32));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(destination + i), _mm256_xor_si256(d0, s0));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(destination + i + 32), _mm256_xor_si256(d1, s1));
    }
    for (; i + 16 <= n; i += 16)
    {
        const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(destination + i));
        const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(destination + i), _mm_xor_si128(d, s));
    }
    for (; i < n; ++i)
        destination[i] ^= source[i];
}

bool KemXorKernelInstall()
{
    // Every form gives the same bytes; the widest stores the processor offers win.
    if (__builtin_cpu_supports("avx2"))
        KemXorKernel = &KemXorBytesAvx2;
    else if (KemCpuHasSse2())
        KemXorKernel = &KemBufferXorSse2;
    else
        KemXorKernel = &KemXorBytes;
    return true;
}
