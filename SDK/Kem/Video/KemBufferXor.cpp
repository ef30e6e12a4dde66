#include "Video/KemBufferXor.h"

#include <emmintrin.h>

#include <cstddef>

namespace
{
inline __m128i LoadU(const uint8_t* p)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
} // namespace

void KemBufferXorSse2(uint8_t* destination, const uint8_t* source, uint32_t length)
{
    if (length < 16)
    {
        for (uint32_t i = 0; i < length; ++i)
            destination[i] ^= source[i];
        return;
    }
    // The first and the last 16 bytes are combined unaligned from the original bytes and
    // stored after the aligned middle, which may cover part of them with the same values;
    // the middle is aligned on the destination, which is written, and reads the source
    // wherever it lies.
    const __m128i first = _mm_xor_si128(LoadU(destination), LoadU(source));
    const __m128i last = _mm_xor_si128(LoadU(destination + length - 16), LoadU(source + length - 16));
    uint32_t i = uint32_t((16 - (reinterpret_cast<uintptr_t>(destination) & 15)) & 15);
    for (; length - i >= 64; i += 64)
    {
        __m128i* d = reinterpret_cast<__m128i*>(destination + i);
        const uint8_t* s = source + i;
        const __m128i s0 = LoadU(s), s1 = LoadU(s + 16), s2 = LoadU(s + 32), s3 = LoadU(s + 48);
        _mm_store_si128(d, _mm_xor_si128(_mm_load_si128(d), s0));
        _mm_store_si128(d + 1, _mm_xor_si128(_mm_load_si128(d + 1), s1));
        _mm_store_si128(d + 2, _mm_xor_si128(_mm_load_si128(d + 2), s2));
        _mm_store_si128(d + 3, _mm_xor_si128(_mm_load_si128(d + 3), s3));
    }
    for (; length - i >= 16; i += 16)
    {
        __m128i* d = reinterpret_cast<__m128i*>(destination + i);
        _mm_store_si128(d, _mm_xor_si128(_mm_load_si128(d), LoadU(source + i)));
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(destination), first);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(destination + length - 16), last);
}
