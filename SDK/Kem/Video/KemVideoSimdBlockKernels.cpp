// Vector block kernels: sums of differences, copies and residual arithmetic of the fixed-size
// blocks. The 4- and 8-wide tier works on the low 64 bits of SSE2 registers, so no MMX state is
// ever left behind; the 16-wide tier uses whole registers. Every kernel reproduces the portable
// kernel of its slot exactly, for every input (sums that could leave 16 bits are formed in
// 32-bit lanes, clipped additions saturate instead of wrapping).
#include "Video/KemVideoSimdBlockKernels.h"

#include <emmintrin.h>

#include <cstring>

namespace
{
// Reads exactly four bytes, so a block at the end of a buffer is not overrun. The memcpy makes any
// alignment and source type legal, and the move into the register clears the upper 96 bits, which
// leaves zeros in the upper half of a TwoRows4 result.
inline __m128i Load32(const void* p)
{
    int32_t v;
    std::memcpy(&v, p, sizeof(v));
    return _mm_cvtsi32_si128(v);
}
// Writes exactly four bytes, so the pixels to the right of a 4-wide block stay untouched.
inline void Store32(void* p, __m128i v)
{
    const int32_t x = _mm_cvtsi128_si32(v);
    std::memcpy(p, &x, sizeof(x));
}
// Sum of the four 32-bit lanes.
inline uint32_t HorizontalSum32(__m128i v)
{
    // Swapping the 64-bit halves and adding turns lanes 1, 2, 3, 4 into 4, 6, 4, 6; the next step
    // swaps neighbours and adds, leaving 10 in every lane, of which the lowest is returned.
    v = _mm_add_epi32(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(1, 0, 3, 2)));
    v = _mm_add_epi32(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(2, 3, 0, 1)));
    return uint32_t(_mm_cvtsi128_si32(v));
}
// Sum of the two 64-bit halves left by a byte sum of absolute differences.
inline uint32_t SadTotal(__m128i v)
{
    // Each half holds its sum in the low bits with zeros above, so 32-bit additions are enough: a
    // full 16 × 16 block reaches at most 256 × 255 = 65,280.
    return uint32_t(_mm_cvtsi128_si32(_mm_add_epi32(v, _mm_unpackhi_epi64(v, v))));
}
// Zero-extends the low eight bytes to 16-bit lanes and ignores the upper eight. Differences of two
// widened values lie in −255..255, so they are exact in signed 16 bits.
inline __m128i Widen(__m128i bytes)
{
    return _mm_unpacklo_epi8(bytes, _mm_setzero_si128());
}
// Squares of 8 16-bit differences, pair-summed into four 32-bit lanes.
inline __m128i SquaredDiff8(__m128i a, __m128i b)
{
    const __m128i d = _mm_sub_epi16(Widen(a), Widen(b));
    // Multiplying the differences by themselves also adds neighbouring products, so a lane
    // receives at most 2 × 255² = 130,050 per call, which needs the 32-bit width.
    return _mm_madd_epi16(d, d);
}

// ---- 64-bit lanes ---------------------------------------------------------------------

// Two 4-byte rows side by side in the low 64 bits.
inline __m128i TwoRows4(const uint8_t* p, int32_t stride)
{
    return _mm_unpacklo_epi32(Load32(p), Load32(p + stride));
}

// H must be even, because each step consumes two rows.
template <int H> uint32_t Sad4xH(const uint8_t* a, int32_t aStride, const uint8_t* b, int32_t bStride)
{
    __m128i sum = _mm_setzero_si128();
    for (int y = 0; y < H; y += 2, a += 2 * aStride, b += 2 * bStride)
        sum = _mm_add_epi32(sum, _mm_sad_epu8(TwoRows4(a, aStride), TwoRows4(b, bStride)));
    // Both rows sit in the low eight bytes, so the low half already carries the whole sum and no
    // folding of the halves is needed.
    return uint32_t(_mm_cvtsi128_si32(sum));
}

// Takes one row per step in the low half of the register. Reading only the low 32 bits at the end
// leaves the upper half out of the result.
template <int H> uint32_t Sad8xH(const uint8_t* a, int32_t aStride, const uint8_t* b, int32_t bStride)
{
    __m128i sum = _mm_setzero_si128();
    for (int y = 0; y < H; ++y, a += aStride, b += bStride)
        sum = _mm_add_epi32(sum, _mm_sad_epu8(Load64(a), Load64(b)));
    return uint32_t(_mm_cvtsi128_si32(sum));
}

// Unlike the absolute-difference sums, the squares of two rows spread over all four lanes: the
// first row fills lanes 0 and 1, the second lanes 2 and 3. Hence the full horizontal sum at the
// end.
uint32_t Ssd4x4(const uint8_t* a, int32_t aStride, const uint8_t* b, int32_t bStride)
{
    __m128i sum = _mm_setzero_si128();
    for (int y = 0; y < 4; y += 2, a += 2 * aStride, b += 2 * bStride)
        sum = _mm_add_epi32(sum, SquaredDiff8(TwoRows4(a, aStride), TwoRows4(b, bStride)));
    return HorizontalSum32(sum);
}

template <int H> void Copy4xH(const uint8_t* src, int32_t srcStride, uint8_t* dst, int32_t dstStride)
{
    for (int y = 0; y < H; ++y, src += srcStride, dst += dstStride)
        Store32(dst, Load32(src));
}

template <int H> void Copy8xH(const uint8_t* src, int32_t srcStride, uint8_t* dst, int32_t dstStride)
{
    for (int y = 0; y < H; ++y, src += srcStride, dst += dstStride)
        Store64(dst, Load64(src));
}

// The strides count 16-bit coefficients, not bytes, since they advance int16_t pointers; one
// 64-bit move carries a row of four.
void CopyCoeff4x4(const int16_t* src, int32_t srcStride, int16_t* dst, int32_t dstStride)
{
    for (int y = 0; y < 4; ++y, src += srcStride, dst += dstStride)
        Store64(dst, Load64(src));
}

void Diff4x4(const uint8_t* a, int32_t aStride, const uint8_t* b, int32_t bStride, int16_t* out, int32_t outStride)
{
    for (int y = 0; y < 4; ++y, a += aStride, b += bStride, out += outStride)
        Store64(out, _mm_sub_epi16(Widen(Load32(a)), Widen(Load32(b))));
}

// Computes a − b − r per sample. The second subtraction wraps modulo 65,536 instead of saturating:
// 0 − 255 − 32,767 = −33,022 is stored as 32,514.
void DiffMinusResidual4x4(const uint8_t* a, int32_t aStride, const uint8_t* b, int32_t bStride, const int16_t* r,
                          int32_t rStride, int16_t* out, int32_t outStride)
{
    for (int y = 0; y < 4; ++y, a += aStride, b += bStride, r += rStride, out += outStride)
        Store64(out, _mm_sub_epi16(_mm_sub_epi16(Widen(Load32(a)), Widen(Load32(b))), Load64(r)));
}

// The saturating 16-bit sum keeps the sign of the true sum, so packing with unsigned
// saturation clips exactly as the full-precision sum would.
void AddClip4x4(const uint8_t* pred, int32_t predStride, const int16_t* residual, int32_t residualStride,
                uint8_t* out, int32_t outStride)
{
    for (int y = 0; y < 4; ++y, pred += predStride, residual += residualStride, out += outStride)
    {
        // A prediction of 200 plus a residual of 32,700 saturates at 32,767 and is then clipped to
        // 255; a wrapping addition would give −32,636 and clip to 0. The lower bound cannot be
        // passed, because the prediction is never negative.
        const __m128i v = _mm_adds_epi16(Widen(Load32(pred)), Load64(residual));
        Store32(out, _mm_packus_epi16(v, v));
    }
}

// Plain coefficient sums wrap, unlike the clipped additions to pixels: 32,767 + 1 is stored as
// −32,768.
void AddCoeff4x4(const int16_t* a, int32_t aStride, const int16_t* b, int32_t bStride, int16_t* out,
                 int32_t outStride)
{
    for (int y = 0; y < 4; ++y, a += aStride, b += bStride, out += outStride)
        Store64(out, _mm_add_epi16(Load64(a), Load64(b)));
}

// ---- 128-bit lanes --------------------------------------------------------------------

uint32_t Sad8x16(const uint8_t* a, int32_t aStride, const uint8_t* b, int32_t bStride)
{
    __m128i sum = _mm_setzero_si128();
    for (int y = 0; y < 16; y += 2, a += 2 * aStride, b += 2 * bStride)
    {
        // Pairs two 8-byte rows in one register, which halves the number of difference sums. Both
        // halves now carry data, so the result has to go through SadTotal.
        const __m128i ra = _mm_unpacklo_epi64(Load64(a), Load64(a + aStride));
        const __m128i rb = _mm_unpacklo_epi64(Load64(b), Load64(b + bStride));
        sum = _mm_add_epi32(sum, _mm_sad_epu8(ra, rb));
    }
    return SadTotal(sum);
}

// The left and right eight columns accumulate in separate halves of the register, joined only
// after the last row.
template <int H> uint32_t Sad16xH(const uint8_t* a, int32_t aStride, const uint8_t* b, int32_t bStride)
{
    __m128i sum = _mm_setzero_si128();
    for (int y = 0; y < H; ++y, a += aStride, b += bStride)
        sum = _mm_add_epi32(sum, _mm_sad_epu8(Load128(a), Load128(b)));
    return SadTotal(sum);
}

// |pred + residual − cur| in 32-bit lanes: the residual may take the sum outside 16 bits.
uint32_t SadWithResidual16x16(const uint8_t* cur, int32_t curStride, const uint8_t* pred, int32_t predStride,
                              const int16_t* residual, int32_t residualStride)
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i ones = _mm_set1_epi16(1);
    __m128i sum = zero;
    for (int y = 0; y < 16; ++y, cur += curStride, pred += predStride, residual += residualStride)
    {
        const __m128i c = Load128(cur);
        const __m128i p = Load128(pred);
        // Prediction minus current pixel comes first, since it fits 16 bits exactly; only adding
        // the residual can leave that range.
        const __m128i e[2] = {_mm_sub_epi16(_mm_unpacklo_epi8(p, zero), _mm_unpacklo_epi8(c, zero)),
                              _mm_sub_epi16(_mm_unpackhi_epi8(p, zero), _mm_unpackhi_epi8(c, zero))};
        for (int half = 0; half < 2; ++half)
        {
            const __m128i r = Load128(residual + 8 * half);
            // Interleaving residual and difference and multiplying by ones yields r + e in 32-bit
            // lanes. For r = 32,767 and e = 255 that is 33,022, which a 16-bit addition would wrap
            // to a negative number.
            const __m128i d[2] = {_mm_madd_epi16(_mm_unpacklo_epi16(r, e[half]), ones),
                                  _mm_madd_epi16(_mm_unpackhi_epi16(r, e[half]), ones)};
            for (const __m128i& v : d)
            {
                // The shift gives 0 for positive values and −1 for negative ones, so the
                // exclusive-or and subtraction form the absolute value: −5 becomes 4, then 5.
                const __m128i sign = _mm_srai_epi32(v, 31);
                sum = _mm_add_epi32(sum, _mm_sub_epi32(_mm_xor_si128(v, sign), sign));
            }
        }
    }
    // No term exceeds 33,023, so 256 of them stay below 8.5 million and the 32-bit lanes cannot
    // overflow.
    return HorizontalSum32(sum);
}

uint32_t Ssd8x8(const uint8_t* a, int32_t aStride, const uint8_t* b, int32_t bStride)
{
    __m128i sum = _mm_setzero_si128();
    for (int y = 0; y < 8; ++y, a += aStride, b += bStride)
        sum = _mm_add_epi32(sum, SquaredDiff8(Load64(a), Load64(b)));
    return HorizontalSum32(sum);
}

uint32_t Ssd16x16(const uint8_t* a, int32_t aStride, const uint8_t* b, int32_t bStride)
{
    const __m128i zero = _mm_setzero_si128();
    __m128i sum = zero;
    for (int y = 0; y < 16; ++y, a += aStride, b += bStride)
    {
        const __m128i ra = Load128(a);
        const __m128i rb = Load128(b);
        const __m128i lo = _mm_sub_epi16(_mm_unpacklo_epi8(ra, zero), _mm_unpacklo_epi8(rb, zero));
        const __m128i hi = _mm_sub_epi16(_mm_unpackhi_epi8(ra, zero), _mm_unpackhi_epi8(rb, zero));
        // Each row adds four squares to every lane. Over 16 rows a lane stays at or below 64 ×
        // 65,025 = 4,161,600, and the block total at or below 16,646,400.
        sum = _mm_add_epi32(sum, _mm_add_epi32(_mm_madd_epi16(lo, lo), _mm_madd_epi16(hi, hi)));
    }
    return HorizontalSum32(sum);
}

template <int H> void Copy16xH(const uint8_t* src, int32_t srcStride, uint8_t* dst, int32_t dstStride)
{
    for (int y = 0; y < H; ++y, src += srcStride, dst += dstStride)
        Store128(dst, Load128(src));
}

// W must be a multiple of 8, because the inner loop moves eight coefficients at a time: one
// register per row for 8, two for 16. Strides count coefficients.
template <int W> void CopyCoeffWxW(const int16_t* src, int32_t srcStride, int16_t* dst, int32_t dstStride)
{
    for (int y = 0; y < W; ++y, src += srcStride, dst += dstStride)
        for (int x = 0; x < W; x += 8)
            Store128(dst + x, Load128(src + x));
}

void Diff8x8(const uint8_t* a, int32_t aStride, const uint8_t* b, int32_t bStride, int16_t* out, int32_t outStride)
{
    for (int y = 0; y < 8; ++y, a += aStride, b += bStride, out += outStride)
        Store128(out, _mm_sub_epi16(Widen(Load64(a)), Widen(Load64(b))));
}

void AddClip8x8(const uint8_t* pred, int32_t predStride, const int16_t* residual, int32_t residualStride,
                uint8_t* out, int32_t outStride)
{
    for (int y = 0; y < 8; ++y, pred += predStride, residual += residualStride, out += outStride)
    {
        // Saturates before packing for the same reason as AddClip4x4. The packed bytes appear
        // twice, and only the low eight are stored.
        const __m128i v = _mm_adds_epi16(Widen(Load64(pred)), Load128(residual));
        Store64(out, _mm_packus_epi16(v, v));
    }
}

void AddClip16x16(const uint8_t* pred, int32_t predStride, const int16_t* residual, int32_t residualStride,
                  uint8_t* out, int32_t outStride)
{
    const __m128i zero = _mm_setzero_si128();
    for (int y = 0; y < 16; ++y, pred += predStride, residual += residualStride, out += outStride)
    {
        const __m128i p = Load128(pred);
        const __m128i lo = _mm_adds_epi16(_mm_unpacklo_epi8(p, zero), Load128(residual));
        const __m128i hi = _mm_adds_epi16(_mm_unpackhi_epi8(p, zero), Load128(residual + 8));
        // The pack places lo in the first eight bytes and hi in the last eight, which restores the
        // column order split by the unpacking.
        Store128(out, _mm_packus_epi16(lo, hi));
    }
}

// Adds W × W coefficients with wrapping 16-bit arithmetic, in the same steps of eight as
// CopyCoeffWxW, so W must again be a multiple of 8.
template <int W>
void AddCoeffWxW(const int16_t* a, int32_t aStride, const int16_t* b, int32_t bStride, int16_t* out,
                 int32_t outStride)
{
    for (int y = 0; y < W; ++y, a += aStride, b += bStride, out += outStride)
        for (int x = 0; x < W; x += 8)
            Store128(out + x, _mm_add_epi16(Load128(a + x), Load128(b + x)));
}
} // namespace

// Overwrites only the slots named here and leaves the rest of the table as it was, so the caller
// must supply valid entries for the others.
void KemVideoInstallSseBlockKernels(KemVideoKernelTable* table)
{
    table->sad4x4 = Sad4xH<4>;
    table->sad8x4 = Sad8xH<4>;
    table->sad4x8 = Sad4xH<8>;
    table->sad8x8 = Sad8xH<8>;
    table->ssd4x4 = Ssd4x4;
    table->copy4x4 = Copy4xH<4>;
    table->copy8x4 = Copy8xH<4>;
    table->copy4x8 = Copy4xH<8>;
    table->copy8x8 = Copy8xH<8>;
    table->copy8x16 = Copy8xH<16>;
    table->copyCoeff4x4 = CopyCoeff4x4;
    table->diff4x4 = Diff4x4;
    table->diffMinusResidual4x4 = DiffMinusResidual4x4;
    table->addClip4x4 = AddClip4x4;
    table->addCoeff4x4 = AddCoeff4x4;
}

// Assigns none of the slots that KemVideoInstallSseBlockKernels sets directly. It does share
// sad16x8 and sad16x16 with KemVideoInstallAvx2BlockKernels, so that installer has to run later
// for its wider forms to stay in place.
void KemVideoInstallSse2BlockKernels(KemVideoKernelTable* table)
{
    table->sad8x16 = Sad8x16;
    table->sad16x8 = Sad16xH<8>;
    table->sad16x16 = Sad16xH<16>;
    table->sadWithResidual16x16 = SadWithResidual16x16;
    table->ssd8x8 = Ssd8x8;
    table->ssd16x16 = Ssd16x16;
    table->copy16x8 = Copy16xH<8>;
    table->copy16x16 = Copy16xH<16>;
    table->copyCoeff8x8 = CopyCoeffWxW<8>;
    table->copyCoeff16x16 = CopyCoeffWxW<16>;
    table->diff8x8 = Diff8x8;
    table->addClip8x8 = AddClip8x8;
    table->addClip16x16 = AddClip16x16;
    table->addCoeff8x8 = AddCoeffWxW<8>;
    table->addCoeff16x16 = AddCoeffWxW<16>;
    // The same table is passed on to the filter and prefilter installers, so one call to this
    // function covers all three groups.
    KemVideoInstallSse2FilterKernels(table);
    KemVideoInstallSse2PrefilterKernels(table);
}
