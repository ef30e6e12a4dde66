// kem: own-translation-unit (compiled with processor or optimisation options of its own, which must not reach other files)
// Vector forms of the bilinear scaler's two row loops. Weights 256 − f and f times samples
// stay ≤ 65,280, and a weighted pair plus the rounding term ≤ 65,408, so 16-bit lanes
// (multiplied low halves, logical shift) give the portable results exactly.
//
// Across a row, eight outputs at a time: when their left neighbours lie within 15 bytes of
// the first one (any scale-down to about 1/1.9 or any enlargement) and the 16 bytes from there
// lie inside the row, one load and two byte shuffles fetch both neighbours of each output;
// otherwise (or for the last outputs) the samples are fetched one by one.
#include <immintrin.h>

#include <algorithm>

#include "Video/KemVideoBilinearKernels.h"

namespace
{
inline void ColumnsOneByOne(const uint8_t* src, int32_t srcWidth, const int32_t* positions, uint8_t* dst,
                            int32_t count)
{
    for (int32_t x = 0; x < count; ++x)
    {
        const int32_t c = std::min(positions[x] >> 8, srcWidth - 1);
        const int32_t c1 = std::min(c + 1, srcWidth - 1);
        const int32_t f = positions[x] & 255;
        dst[x] = uint8_t(((256 - f) * src[c] + f * src[c1] + 128) >> 8);
    }
}

inline void RowsOneByOne(const uint8_t* above, const uint8_t* below, int32_t fraction, uint8_t* dst, int32_t from,
                         int32_t width)
{
    for (int32_t x = from; x < width; ++x)
        dst[x] = uint8_t(((256 - fraction) * above[x] + fraction * below[x] + 128) >> 8);
}

__attribute__((target("ssse3"))) void InterpolateColumnsSsse3(const uint8_t* src, int32_t srcWidth,
                                                              const int32_t* positions, uint8_t* dst, int32_t dstWidth)
{
    const __m128i zeroHigh = _mm_set1_epi16(int16_t(0x8000)); // the high byte of each lane reads as zero
    const __m128i one = _mm_set1_epi16(1), last = _mm_set1_epi16(14), zero = _mm_setzero_si128();
    const __m128i fractionMask = _mm_set1_epi32(255), full = _mm_set1_epi16(256), round = _mm_set1_epi16(128);
    int32_t x = 0;
    for (; x + 8 <= dstWidth; x += 8)
    {
        const int32_t base = positions[x] >> 8;
        if (base >= 0 && base <= srcWidth - 16)
        {
            const __m128i p0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(positions + x));
            const __m128i p1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(positions + x + 4));
            const __m128i b = _mm_set1_epi32(base);
            const __m128i offset =
                _mm_packs_epi32(_mm_sub_epi32(_mm_srai_epi32(p0, 8), b), _mm_sub_epi32(_mm_srai_epi32(p1, 8), b));
            if (_mm_movemask_epi8(_mm_or_si128(_mm_cmpgt_epi16(offset, last), _mm_cmplt_epi16(offset, zero))) == 0)
            {
                const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + base));
                const __m128i left = _mm_or_si128(offset, zeroHigh);
                const __m128i f = _mm_packs_epi32(_mm_and_si128(p0, fractionMask), _mm_and_si128(p1, fractionMask));
                const __m128i a = _mm_shuffle_epi8(s, left), c = _mm_shuffle_epi8(s, _mm_add_epi16(left, one));
                const __m128i h = _mm_srli_epi16(
                    _mm_add_epi16(_mm_add_epi16(_mm_mullo_epi16(a, _mm_sub_epi16(full, f)), _mm_mullo_epi16(c, f)),
                                  round),
                    8);
                _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + x), _mm_packus_epi16(h, h));
                continue;
            }
        }
        ColumnsOneByOne(src, srcWidth, positions + x, dst + x, 8);
    }
    ColumnsOneByOne(src, srcWidth, positions + x, dst + x, dstWidth - x);
}

__attribute__((target("ssse3"))) void InterpolateRowsSsse3(const uint8_t* above, const uint8_t* below,
                                                           int32_t fraction, uint8_t* dst, int32_t width)
{
    const __m128i wa = _mm_set1_epi16(int16_t(256 - fraction)), wb = _mm_set1_epi16(int16_t(fraction));
    const __m128i round = _mm_set1_epi16(128), zero = _mm_setzero_si128();
    int32_t x = 0;
    for (; x + 16 <= width; x += 16)
    {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(above + x));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(below + x));
        const __m128i lo = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(a, zero), wa),
                                                                      _mm_mullo_epi16(_mm_unpacklo_epi8(b, zero), wb)),
                                                        round),
                                          8);
        const __m128i hi = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(_mm_mullo_epi16(_mm_unpackhi_epi8(a, zero), wa),
                                                                      _mm_mullo_epi16(_mm_unpackhi_epi8(b, zero), wb)),
                                                        round),
                                          8);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + x), _mm_packus_epi16(lo, hi));
    }
    RowsOneByOne(above, below, fraction, dst, x, width);
}

__attribute__((target("avx2"))) void InterpolateRowsAvx2(const uint8_t* above, const uint8_t* below,
                                                         int32_t fraction, uint8_t* dst, int32_t width)
{
    const __m256i wa = _mm256_set1_epi16(int16_t(256 - fraction)), wb = _mm256_set1_epi16(int16_t(fraction));
    const __m256i round = _mm256_set1_epi16(128), zero = _mm256_setzero_si256();
    int32_t x = 0;
    // Unpacking and packing both work within 128-bit halves, so the bytes keep their order.
    for (; x + 32 <= width; x += 32)
    {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(above + x));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(below + x));
        const __m256i lo = _mm256_srli_epi16(
            _mm256_add_epi16(_mm256_add_epi16(_mm256_mullo_epi16(_mm256_unpacklo_epi8(a, zero), wa),
                                              _mm256_mullo_epi16(_mm256_unpacklo_epi8(b, zero), wb)),
                             round),
            8);
        const __m256i hi = _mm256_srli_epi16(
            _mm256_add_epi16(_mm256_add_epi16(_mm256_mullo_epi16(_mm256_unpackhi_epi8(a, zero), wa),
                                              _mm256_mullo_epi16(_mm256_unpackhi_epi8(b, zero), wb)),
                             round),
            8);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + x), _mm256_packus_epi16(lo, hi));
    }
    if (x < width)
        InterpolateRowsSsse3(above + x, below + x, fraction, dst + x, width - x);
}
} // namespace

void KemVideoInstallSsse3BilinearKernels(KemVideoBilinearKernelTable* table)
{
    table->interpolateColumns = InterpolateColumnsSsse3;
    table->interpolateRows = InterpolateRowsSsse3;
}

void KemVideoInstallAvx2BilinearKernels(KemVideoBilinearKernelTable* table)
{
    table->interpolateRows = InterpolateRowsAvx2;
}
