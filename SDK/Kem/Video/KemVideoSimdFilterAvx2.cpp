// kem: own-translation-unit (compiled with processor options of its own, which must not reach other files)
// AVX2 form of the 2:1 down-scaling with the 4 × 4 filter (the encoder's lower layers): the
// SSE2 tier's arithmetic on 16 outputs per step, then its 8-output step, then the scalar formula
// for the outputs next to the edges. Like the SSE2 form it reads no sample the portable kernel
// does not read and keeps every sum in 16-bit lanes (at most 16352 before the shift).
#include <immintrin.h>

#include <cstddef>

#include "Video/KemVideoSimdKernels.h"

// Only the functions below use AVX2; the installer is reached only on processors that have it.
#include "Video/KemVideoAvx2Begin.h"

namespace
{
// The output at column x from the four source rows, the columns clamped to the plane.
int Filtered2Scalar(const uint8_t* const rows[4], int x, int lastCol)
{
    static const int kOuter[4] = {1, 2, 2, 1};
    static const int kInner[4] = {2, 11, 11, 2};
    int sum = 32;
    for (int j = 0; j < 4; ++j)
    {
        int c = 2 * x - 1 + j;
        c = c < 0 ? 0 : (c > lastCol ? lastCol : c);
        sum += kOuter[j] * (rows[0][c] + rows[3][c]) + kInner[j] * (rows[1][c] + rows[2][c]);
    }
    return sum >> 6;
}

// Per source column, A = r0 + r3 (outer rows) and B = r1 + r2 (inner rows), for the even and
// the odd bytes of a load at p in each row.
struct Columns256
{
    __m256i outerEven, innerEven, outerOdd, innerOdd;
};
struct Columns128
{
    __m128i outerEven, innerEven, outerOdd, innerOdd;
};

inline Columns256 Load256(const uint8_t* const rows[4], ptrdiff_t at)
{
    const __m256i evenMask = _mm256_set1_epi16(0x00FF);
    const __m256i r0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows[0] + at));
    const __m256i r1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows[1] + at));
    const __m256i r2 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows[2] + at));
    const __m256i r3 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rows[3] + at));
    return {_mm256_add_epi16(_mm256_and_si256(r0, evenMask), _mm256_and_si256(r3, evenMask)),
            _mm256_add_epi16(_mm256_and_si256(r1, evenMask), _mm256_and_si256(r2, evenMask)),
            _mm256_add_epi16(_mm256_srli_epi16(r0, 8), _mm256_srli_epi16(r3, 8)),
            _mm256_add_epi16(_mm256_srli_epi16(r1, 8), _mm256_srli_epi16(r2, 8))};
}
inline Columns128 Load128(const uint8_t* const rows[4], ptrdiff_t at)
{
    const __m128i evenMask = _mm_set1_epi16(0x00FF);
    const __m128i r0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[0] + at));
    const __m128i r1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[1] + at));
    const __m128i r2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[2] + at));
    const __m128i r3 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[3] + at));
    return {_mm_add_epi16(_mm_and_si128(r0, evenMask), _mm_and_si128(r3, evenMask)),
            _mm_add_epi16(_mm_and_si128(r1, evenMask), _mm_and_si128(r2, evenMask)),
            _mm_add_epi16(_mm_srli_epi16(r0, 8), _mm_srli_epi16(r3, 8)),
            _mm_add_epi16(_mm_srli_epi16(r1, 8), _mm_srli_epi16(r2, 8))};
}

void Downscale2Filtered(const uint8_t* src, int32_t srcStride, uint8_t* dst, int32_t dstStride, int32_t dstWidth,
                        int32_t dstHeight, int32_t hasRowAbove, int32_t hasRowBelow)
{
    const int lastCol = 2 * dstWidth - 1;
    const int lastRow = 2 * dstHeight - 1;
    for (int y = 0; y < dstHeight; ++y)
    {
        const uint8_t* rows[4];
        for (int i = 0; i < 4; ++i)
        {
            int r = 2 * y - 1 + i;
            if (r < 0 && !hasRowAbove)
                r = 0;
            if (r > lastRow && !hasRowBelow)
                r = lastRow;
            rows[i] = src + ptrdiff_t(r) * srcStride;
        }
        uint8_t* out = dst + ptrdiff_t(y) * dstStride;
        if (dstWidth > 0)
            out[0] = uint8_t(Filtered2Scalar(rows, 0, lastCol));
        int x = 1;
        // 16 outputs read the source columns 2x − 1 to 2x + 32, inside the plane while
        // x + 16 < dstWidth: the load from 2x − 1 gives, per output, the left outer (even
        // bytes) and left inner (odd bytes) columns, the one from 2x + 1 the right inner and
        // right outer ones.
        for (; x + 16 < dstWidth; x += 16)
        {
            const Columns256 l = Load256(rows, 2 * x - 1), r = Load256(rows, 2 * x + 1);
            const __m256i eleven = _mm256_set1_epi16(11);
            const __m256i a1 = _mm256_add_epi16(l.outerEven, _mm256_add_epi16(l.innerEven, l.innerEven));
            const __m256i b1 =
                _mm256_add_epi16(_mm256_add_epi16(l.outerOdd, l.outerOdd), _mm256_mullo_epi16(l.innerOdd, eleven));
            const __m256i b2 =
                _mm256_add_epi16(_mm256_add_epi16(r.outerEven, r.outerEven), _mm256_mullo_epi16(r.innerEven, eleven));
            const __m256i a2 = _mm256_add_epi16(r.outerOdd, _mm256_add_epi16(r.innerOdd, r.innerOdd));
            __m256i sum = _mm256_add_epi16(_mm256_add_epi16(a1, a2), _mm256_add_epi16(b1, b2));
            sum = _mm256_srli_epi16(_mm256_add_epi16(sum, _mm256_set1_epi16(32)), 6);
            // Outputs 0–7 in the low half, 8–15 in the high one: packed, then the two low
            // quarters brought together.
            const __m256i packed = _mm256_permute4x64_epi64(_mm256_packus_epi16(sum, sum), 0x08);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), _mm256_castsi256_si128(packed));
        }
        for (; x + 8 < dstWidth; x += 8)
        {
            const Columns128 l = Load128(rows, 2 * x - 1), r = Load128(rows, 2 * x + 1);
            const __m128i eleven = _mm_set1_epi16(11);
            const __m128i a1 = _mm_add_epi16(l.outerEven, _mm_add_epi16(l.innerEven, l.innerEven));
            const __m128i b1 =
                _mm_add_epi16(_mm_add_epi16(l.outerOdd, l.outerOdd), _mm_mullo_epi16(l.innerOdd, eleven));
            const __m128i b2 =
                _mm_add_epi16(_mm_add_epi16(r.outerEven, r.outerEven), _mm_mullo_epi16(r.innerEven, eleven));
            const __m128i a2 = _mm_add_epi16(r.outerOdd, _mm_add_epi16(r.innerOdd, r.innerOdd));
            __m128i sum = _mm_add_epi16(_mm_add_epi16(a1, a2), _mm_add_epi16(b1, b2));
            sum = _mm_srli_epi16(_mm_add_epi16(sum, _mm_set1_epi16(32)), 6);
            _mm_storel_epi64(reinterpret_cast<__m128i*>(out + x), _mm_packus_epi16(sum, sum));
        }
        for (; x < dstWidth; ++x)
            out[x] = uint8_t(Filtered2Scalar(rows, x, lastCol));
    }
}
} // namespace

void KemVideoInstallAvx2FilterKernels(KemVideoKernelTable* table)
{
    table->downscale2Filtered = Downscale2Filtered;
}

#include "Video/KemVideoAvx2End.h"
