#include "Video/KemBufferXor.h"

#include <emmintrin.h>

#include <cstddef>

void KemBufferXorSse2(uint8_t* destination, const uint8_t* source, uint32_t length)
{
    // Bytes up to the first 16-byte boundary of the destination, which is written; the
    // source is read unaligned wherever it lies.
    uint32_t head = uint32_t((16 - (reinterpret_cast<uintptr_t>(destination) & 15)) & 15);
    if (head > length)
        head = length;
    uint32_t i = 0;
    for (; i < head; ++i)
        destination[i] ^= source[i];
    for (; length - i >= 64; i += 64)
    {
        __m128i* d = reinterpret_cast<__m128i*>(destination + i);
        const __m128i* s = reinterpret_cast<const __m128i*>(source + i);
        const __m128i s0 = _mm_loadu_si128(s), s1 = _mm_loadu_si128(s + 1);
        const __m128i s2 = _mm_loadu_si128(s + 2), s3 = _mm_loadu_si128(s + 3);
        _mm_store_si128(d, _mm_xor_si128(_mm_load_si128(d), s0));
        _mm_store_si128(d + 1, _mm_xor_si128(_mm_load_si128(d + 1), s1));
        _mm_store_si128(d + 2, _mm_xor_si128(_mm_load_si128(d + 2), s2));
        _mm_store_si128(d + 3, _mm_xor_si128(_mm_load_si128(d + 3), s3));
    }
    for (; length - i >= 16; i += 16)
    {
        __m128i* d = reinterpret_cast<__m128i*>(destination + i);
        _mm_store_si128(d, _mm_xor_si128(_mm_load_si128(d), _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + i))));
    }
    for (; i < length; ++i)
        destination[i] ^= source[i];
}
