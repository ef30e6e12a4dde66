#pragma once

#include <emmintrin.h>

#include <cstdint>

// The luma samples of one quarter-sample position (4 × yFrac + xFrac) of H.264's interpolation,
// from the whole samples G (whole(rowsDown, columnsRight): those of the row or rows at
// g + rowsDown × stride + columnsRight), the horizontal half samples b (b(rowsDown)), the vertical
// half samples h (h(columnsRight)) and the centre samples j (j()), each position averaging the
// two the standard names for it. Shared by the vector forms, which differ only in how wide a row
// they load and how many rows go into one register.
template <typename Whole, typename B, typename H, typename J>
__attribute__((always_inline)) inline __m128i KemH264LumaQuarterSample(int32_t position, Whole whole, B b, H h, J j)
{
    switch (position)
    {
    case 0: // G
        return whole(0, 0);
    case 1: // a
        return _mm_avg_epu8(whole(0, 0), b(0));
    case 2: // b
        return b(0);
    case 3: // c
        return _mm_avg_epu8(whole(0, 1), b(0));
    case 4: // d
        return _mm_avg_epu8(whole(0, 0), h(0));
    case 5: // e
        return _mm_avg_epu8(b(0), h(0));
    case 6: // f
        return _mm_avg_epu8(b(0), j());
    case 7: // g
        return _mm_avg_epu8(b(0), h(1));
    case 8: // h
        return h(0);
    case 9: // i
        return _mm_avg_epu8(h(0), j());
    case 10: // j
        return j();
    case 11: // k
        return _mm_avg_epu8(j(), h(1));
    case 12: // n
        return _mm_avg_epu8(whole(1, 0), h(0));
    case 13: // p
        return _mm_avg_epu8(h(0), b(1));
    case 14: // q
        return _mm_avg_epu8(j(), b(1));
    default: // r
        return _mm_avg_epu8(h(1), b(1));
    }
}
