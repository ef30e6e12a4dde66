// Shared helpers of the vector plane and colour kernels: aligned/unaligned loads chosen per
// call, the portable kernels the vector ones finish their left-over columns and rows with,
// and the bottom-up normalisation of packed sources.
#pragma once

#include <emmintrin.h>

#include <cstdint>

#include "Video/KemVideoKernelTable.h"

namespace KemVideoSimd
{
// Forward colour matrices of the packed-RGB conversions: Y = ((yr·R + yg·G + yb·B) >> 8) + 16,
// U and V likewise (+ 128).
struct Forward
{
    int16_t yr, yg, yb, ur, ug, ub, vr, vg, vb;
};
constexpr Forward kBt601 = {66, 129, 25, -38, -74, 112, 112, -94, -18};
constexpr Forward kBt709 = {47, 157, 16, -26, -87, 112, 112, -102, -10};

// The portable kernels of slots 0 to 27 and 70 to 73 (loaded once).
const KemVideoKernelTable& Portable();

template <bool A> inline __m128i Load(const uint8_t* p)
{
    return A ? _mm_load_si128(reinterpret_cast<const __m128i*>(p))
             : _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
template <bool A> inline void Store(uint8_t* p, __m128i v)
{
    if (A)
        _mm_store_si128(reinterpret_cast<__m128i*>(p), v);
    else
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
}
inline __m128i Load8(const uint8_t* p)
{
    return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
}
inline void Store8(uint8_t* p, __m128i v)
{
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v);
}

// True when every pointer and stride given is a multiple of 16.
inline bool On16(uintptr_t bits)
{
    return (bits & 15) == 0;
}
inline uintptr_t Bits(const void* p)
{
    return reinterpret_cast<uintptr_t>(p);
}
inline uintptr_t Bits(int32_t s)
{
    return uintptr_t(intptr_t(s));
}

// A bottom-up source (negative height) walked from its last row with the negated stride.
inline void Upright(const uint8_t*& src, int32_t& stride, int32_t& height)
{
    if (height < 0)
    {
        height = -height;
        src += intptr_t(height - 1) * stride;
        stride = -stride;
    }
}
// Left-over columns (from an even column) and the last odd row through the portable kernel;
// bpp is the source's bytes per pixel.
inline void ToI420Rest(KemVideoToI420Func portable, uint8_t* dY, int32_t dYs, uint8_t* dU, int32_t dUs, uint8_t* dV,
                       int32_t dVs, const uint8_t* src, int32_t ss, int32_t width, int32_t height, int32_t done,
                       int32_t bpp)
{
    const int32_t pairRows = height & ~1;
    if (done < width && pairRows > 0)
        portable(dY + done, dYs, dU + done / 2, dUs, dV + done / 2, dVs, src + intptr_t(done) * bpp, ss,
                 width - done, pairRows);
    if (height & 1)
        portable(dY + intptr_t(pairRows) * dYs, dYs, dU + intptr_t(pairRows / 2) * dUs, dUs,
                 dV + intptr_t(pairRows / 2) * dVs, dVs, src + intptr_t(pairRows) * ss, ss, width, 1);
}

// The "M420" picture's whole 32-column steps: each group of three source lines holds two luma
// rows and one interleaved chroma row, which Split (the file's 32 bytes → even and odd bytes,
// SSE2 or SSSE3) takes apart into U and V.
template <bool A, void (*Split)(const uint8_t*, __m128i&, __m128i&)>
inline void M420Rows(uint8_t* dY, int32_t dYs, uint8_t* dU, int32_t dUs, uint8_t* dV, int32_t dVs,
                     const uint8_t* src, int32_t ss, int32_t groups, int32_t done)
{
    const int32_t line = ss / 3;
    for (int32_t g = 0; g < groups; ++g)
    {
        const uint8_t* s = src + intptr_t(g) * ss;
        uint8_t* y0 = dY + intptr_t(2 * g) * dYs;
        uint8_t* u = dU + intptr_t(g) * dUs;
        uint8_t* v = dV + intptr_t(g) * dVs;
        for (int32_t x = 0; x < done; x += 32)
        {
            Store<A>(y0 + x, Load<A>(s + x));
            Store<A>(y0 + x + 16, Load<A>(s + x + 16));
            Store<A>(y0 + dYs + x, Load<A>(s + line + x));
            Store<A>(y0 + dYs + x + 16, Load<A>(s + line + x + 16));
            __m128i e, o;
            Split(s + 2 * intptr_t(line) + x, e, o);
            Store<A>(u + x / 2, e);
            Store<A>(v + x / 2, o);
        }
    }
}
} // namespace KemVideoSimd
