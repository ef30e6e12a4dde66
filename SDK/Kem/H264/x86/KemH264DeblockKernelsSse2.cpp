#include "H264/x86/KemH264DeblockKernelsSse2.h"

#include <emmintrin.h>

#include <cstring>

#include "H264/common/KemH264MbRecord.h"
#include "H264/x86/KemH264DeblockLumaLines.h"

namespace
{
using namespace kemh264luma;

// ===== helpers =====================================================================================

inline __m128i Ones()
{
    return _mm_cmpeq_epi8(_mm_setzero_si128(), _mm_setzero_si128());
}

// Each of four bytes as two 16-bit lanes: one value per line of an 8-line chroma edge.
inline __m128i Spread4x2Words(const uint8_t* four)
{
    const __m128i x = _mm_unpacklo_epi8(_mm_cvtsi32_si128(int32_t(Word(four))), _mm_setzero_si128());
    return _mm_unpacklo_epi16(x, x);
}

inline __m128i AbsDiffU8(__m128i a, __m128i b)
{
    return _mm_or_si128(_mm_subs_epu8(a, b), _mm_subs_epu8(b, a));
}

// All ones in the bytes where d < t (unsigned).
inline __m128i BelowU8(__m128i d, __m128i t)
{
    return _mm_xor_si128(_mm_cmpeq_epi8(_mm_subs_epu8(t, d), _mm_setzero_si128()), Ones());
}

inline __m128i Select(__m128i mask, __m128i a, __m128i b)
{
    return _mm_or_si128(_mm_and_si128(mask, a), _mm_andnot_si128(mask, b));
}

inline __m128i Lo16(__m128i v)
{
    return _mm_unpacklo_epi8(v, _mm_setzero_si128());
}
inline __m128i Hi16(__m128i v)
{
    return _mm_unpackhi_epi8(v, _mm_setzero_si128());
}

inline __m128i Clamp16(__m128i v, __m128i limit)
{
    return _mm_max_epi16(_mm_min_epi16(v, limit), _mm_sub_epi16(_mm_setzero_si128(), limit));
}

// ===== luma ========================================================================================

// The normal filter (bS below 4) on eight lines held as 16-bit lanes; tc0 and the ap, aq
// masks in 16-bit lanes too. Returns p1', p0', q0', q1' (p1', q1' meaningful where ap, aq).
inline void NormalHalf(__m128i p2, __m128i p1, __m128i p0, __m128i q0, __m128i q1, __m128i q2, __m128i tc0, __m128i ap,
                       __m128i aq, __m128i out[4])
{
    // tc = tC0 + ap + aq: the masks are -1 where set.
    const __m128i tc = _mm_sub_epi16(_mm_sub_epi16(tc0, ap), aq);
    const __m128i four = _mm_set1_epi16(4);
    __m128i delta = _mm_add_epi16(_mm_add_epi16(_mm_slli_epi16(_mm_sub_epi16(q0, p0), 2), _mm_sub_epi16(p1, q1)), four);
    delta = Clamp16(_mm_srai_epi16(delta, 3), tc);
    const __m128i avg = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(p0, q0), _mm_set1_epi16(1)), 1);
    const __m128i dp = Clamp16(_mm_srai_epi16(_mm_sub_epi16(_mm_add_epi16(p2, avg), _mm_slli_epi16(p1, 1)), 1), tc0);
    const __m128i dq = Clamp16(_mm_srai_epi16(_mm_sub_epi16(_mm_add_epi16(q2, avg), _mm_slli_epi16(q1, 1)), 1), tc0);
    out[0] = _mm_add_epi16(p1, dp);
    out[1] = _mm_add_epi16(p0, delta);
    out[2] = _mm_sub_epi16(q0, delta);
    out[3] = _mm_add_epi16(q1, dq);
}

// The strong filter (bS 4) on eight lines as 16-bit lanes: the strong forms of p0 … p2 and q0 …
// q2 and the 3-tap forms of p0 and q0.
inline void StrongHalf(__m128i p3, __m128i p2, __m128i p1, __m128i p0, __m128i q0, __m128i q1, __m128i q2, __m128i q3,
                       __m128i out[8])
{
    const __m128i two = _mm_set1_epi16(2), four = _mm_set1_epi16(4);
    const __m128i p0q0 = _mm_add_epi16(p0, q0);
    // (p2 + 2p1 + 2p0 + 2q0 + q1 + 4) >> 3
    out[0] = _mm_srli_epi16(
        _mm_add_epi16(_mm_add_epi16(_mm_add_epi16(p2, q1), _mm_slli_epi16(_mm_add_epi16(p1, p0q0), 1)), four), 3);
    // (p2 + p1 + p0 + q0 + 2) >> 2
    out[1] = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(_mm_add_epi16(p2, p1), p0q0), two), 2);
    // (2p3 + 3p2 + p1 + p0 + q0 + 4) >> 3
    out[2] = _mm_srli_epi16(
        _mm_add_epi16(
            _mm_add_epi16(_mm_slli_epi16(_mm_add_epi16(p3, p2), 1), _mm_add_epi16(_mm_add_epi16(p2, p1), p0q0)), four),
        3);
    // (2p1 + p0 + q1 + 2) >> 2
    out[3] = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(_mm_slli_epi16(p1, 1), _mm_add_epi16(p0, q1)), two), 2);
    out[4] = _mm_srli_epi16(
        _mm_add_epi16(_mm_add_epi16(_mm_add_epi16(q2, p1), _mm_slli_epi16(_mm_add_epi16(q1, p0q0), 1)), four), 3);
    out[5] = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(_mm_add_epi16(q2, q1), p0q0), two), 2);
    out[6] = _mm_srli_epi16(
        _mm_add_epi16(
            _mm_add_epi16(_mm_slli_epi16(_mm_add_epi16(q3, q2), 1), _mm_add_epi16(_mm_add_epi16(q2, q1), p0q0)), four),
        3);
    out[7] = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(_mm_slli_epi16(q1, 1), _mm_add_epi16(q0, p1)), two), 2);
}

// Filters one luma edge of sixteen lines in place. The masks are formed on bytes; the sums in
// 16-bit lanes, packed back with unsigned saturation (the Clip1 of the normal filter; the strong
// filter's averages never leave 0 … 255). Returns false when no line passes the thresholds.
__attribute__((always_inline)) inline bool FilterLumaEdge(LumaLines& l, int32_t alpha, int32_t beta, const uint8_t* bS4, const uint8_t* tc04, bool strong)
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i a = _mm_set1_epi8(char(alpha)), b = _mm_set1_epi8(char(beta));
    const __m128i d0 = AbsDiffU8(l.p0, l.q0);
    __m128i filter = _mm_and_si128(BelowU8(d0, a), BelowU8(AbsDiffU8(l.p1, l.p0), b));
    filter = _mm_and_si128(filter, BelowU8(AbsDiffU8(l.q1, l.q0), b));
    filter = _mm_andnot_si128(_mm_cmpeq_epi8(Spread4x4(bS4), zero), filter);
    if (_mm_movemask_epi8(filter) == 0)
        return false;
    __m128i ap = BelowU8(AbsDiffU8(l.p2, l.p0), b);
    __m128i aq = BelowU8(AbsDiffU8(l.q2, l.q0), b);

    if (strong)
    {
        const __m128i near = BelowU8(d0, _mm_set1_epi8(char((alpha >> 2) + 2)));
        ap = _mm_and_si128(_mm_and_si128(ap, near), filter);
        aq = _mm_and_si128(_mm_and_si128(aq, near), filter);
        __m128i lo[8], hi[8];
        StrongHalf(Lo16(l.p3), Lo16(l.p2), Lo16(l.p1), Lo16(l.p0), Lo16(l.q0), Lo16(l.q1), Lo16(l.q2), Lo16(l.q3), lo);
        StrongHalf(Hi16(l.p3), Hi16(l.p2), Hi16(l.p1), Hi16(l.p0), Hi16(l.q0), Hi16(l.q1), Hi16(l.q2), Hi16(l.q3), hi);
        __m128i r[8];
        for (int k = 0; k < 8; ++k)
            r[k] = _mm_packus_epi16(lo[k], hi[k]);
        l.p0 = Select(filter, Select(ap, r[0], r[3]), l.p0);
        l.p1 = Select(ap, r[1], l.p1);
        l.p2 = Select(ap, r[2], l.p2);
        l.q0 = Select(filter, Select(aq, r[4], r[7]), l.q0);
        l.q1 = Select(aq, r[5], l.q1);
        l.q2 = Select(aq, r[6], l.q2);
        return true;
    }

    const __m128i tc0 = Spread4x4(tc04);
    __m128i lo[4], hi[4];
    NormalHalf(Lo16(l.p2), Lo16(l.p1), Lo16(l.p0), Lo16(l.q0), Lo16(l.q1), Lo16(l.q2), Lo16(tc0),
               _mm_unpacklo_epi8(ap, ap), _mm_unpacklo_epi8(aq, aq), lo);
    NormalHalf(Hi16(l.p2), Hi16(l.p1), Hi16(l.p0), Hi16(l.q0), Hi16(l.q1), Hi16(l.q2), Hi16(tc0),
               _mm_unpackhi_epi8(ap, ap), _mm_unpackhi_epi8(aq, aq), hi);
    ap = _mm_and_si128(ap, filter);
    aq = _mm_and_si128(aq, filter);
    l.p1 = Select(ap, _mm_packus_epi16(lo[0], hi[0]), l.p1);
    l.p0 = Select(filter, _mm_packus_epi16(lo[1], hi[1]), l.p0);
    l.q0 = Select(filter, _mm_packus_epi16(lo[2], hi[2]), l.q0);
    l.q1 = Select(aq, _mm_packus_epi16(lo[3], hi[3]), l.q1);
    return true;
}

// ===== chroma ======================================================================================

// Filters one chroma edge of eight lines held as 16-bit lanes; returns false when no line passes.
bool FilterChromaEdge(__m128i p1, __m128i& p0, __m128i& q0, __m128i q1, int32_t alpha, int32_t beta, const uint8_t* bS4,
                      const uint8_t* tc04, bool strong)
{
    const __m128i zero = _mm_setzero_si128();
    const auto absDiff = [](__m128i x, __m128i y)
    {
        const __m128i d = _mm_sub_epi16(x, y);
        return _mm_max_epi16(d, _mm_sub_epi16(_mm_setzero_si128(), d));
    };
    const __m128i a = _mm_set1_epi16(int16_t(alpha)), b = _mm_set1_epi16(int16_t(beta));
    __m128i filter = _mm_and_si128(_mm_cmplt_epi16(absDiff(p0, q0), a), _mm_cmplt_epi16(absDiff(p1, p0), b));
    filter = _mm_and_si128(filter, _mm_cmplt_epi16(absDiff(q1, q0), b));
    filter = _mm_andnot_si128(_mm_cmpeq_epi16(Spread4x2Words(bS4), zero), filter);
    if (_mm_movemask_epi8(filter) == 0)
        return false;
    __m128i np0, nq0;
    if (strong)
    {
        const __m128i two = _mm_set1_epi16(2);
        np0 = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(_mm_slli_epi16(p1, 1), _mm_add_epi16(p0, q1)), two), 2);
        nq0 = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(_mm_slli_epi16(q1, 1), _mm_add_epi16(q0, p1)), two), 2);
    }
    else
    {
        const __m128i tc = _mm_add_epi16(Spread4x2Words(tc04), _mm_set1_epi16(1));
        __m128i delta = _mm_add_epi16(_mm_add_epi16(_mm_slli_epi16(_mm_sub_epi16(q0, p0), 2), _mm_sub_epi16(p1, q1)),
                                      _mm_set1_epi16(4));
        delta = Clamp16(_mm_srai_epi16(delta, 3), tc);
        np0 = _mm_add_epi16(p0, delta);
        nq0 = _mm_sub_epi16(q0, delta);
    }
    p0 = Select(filter, np0, p0);
    q0 = Select(filter, nq0, q0);
    return true;
}
} // namespace

// ===== slot 17 =====================================================================================

void KemH264InnerEdgeStrengthsSse2(const KemH264MbRecord* mb, const uint8_t* /*blockTable*/,
                                   const uint8_t* /*partitionTable*/, const uint8_t* /*subBlockTable*/,
                                   int32_t direction, int32_t strengthMode, uint8_t* out12)
{
    if (mb->kind < KemH264MbKindIntraBaseLayer || (mb->kind == KemH264MbKindIntraBaseLayer && strengthMode == 0))
    {
        std::memset(out12, 3, 12);
        return;
    }
    const __m128i zero = _mm_setzero_si128();
    // The flags come in 8 × 8-quadrant order; as 16-bit pairs (one block row of a quadrant) the
    // order 0, 2, 1, 3 of each half makes them raster order, row by row.
    const __m128i quadrantOrder = _mm_loadu_si128(reinterpret_cast<const __m128i*>(mb->deblockNonZero));
    __m128i lines =
        _mm_shufflehi_epi16(_mm_shufflelo_epi16(quadrantOrder, _MM_SHUFFLE(3, 1, 2, 0)), _MM_SHUFFLE(3, 1, 2, 0));
    if (direction != 0)
    {
        // Vertical edges run along the columns: transpose the 4 × 4 flags to column order.
        const __m128i a = _mm_unpacklo_epi8(lines, _mm_srli_si128(lines, 4));
        const __m128i b = _mm_unpacklo_epi8(_mm_srli_si128(lines, 8), _mm_srli_si128(lines, 12));
        lines = _mm_unpacklo_epi16(a, b);
    }
    // Output k pairs line k and line k + 4 (the line before and after inner edge k / 4 + 1).
    const __m128i coded = _mm_xor_si128(_mm_cmpeq_epi8(_mm_or_si128(lines, _mm_srli_si128(lines, 4)), zero), Ones());
    const bool intraBaseLayer = mb->kind == KemH264MbKindIntraBaseLayer;
    __m128i strength = _mm_and_si128(coded, _mm_set1_epi8(intraBaseLayer ? 1 : 2));

    if (!intraBaseLayer && mb->mbTypeCode != KemH264PMbType16x16 && mb->mbTypeCode != KemH264PMbTypeSkip)
    {
        // Vectors by quadrant (four per register), then by block row.
        const __m128i* v = reinterpret_cast<const __m128i*>(mb->vectors);
        const __m128i v0 = _mm_loadu_si128(v), v1 = _mm_loadu_si128(v + 1);
        const __m128i v2 = _mm_loadu_si128(v + 2), v3 = _mm_loadu_si128(v + 3);
        const __m128i row[4] = {_mm_unpacklo_epi64(v0, v1), _mm_unpackhi_epi64(v0, v1), _mm_unpacklo_epi64(v2, v3),
                                _mm_unpackhi_epi64(v2, v3)};
        const __m128i three = _mm_set1_epi16(3), minusThree = _mm_set1_epi16(-3);
        // All ones in the 32-bit lanes whose vectors differ by 4 or more in a component.
        const auto differs = [&](__m128i x, __m128i y)
        {
            const __m128i d = _mm_subs_epi16(x, y);
            const __m128i far = _mm_or_si128(_mm_cmpgt_epi16(d, three), _mm_cmpgt_epi16(minusThree, d));
            return _mm_xor_si128(_mm_cmpeq_epi32(far, zero), Ones());
        };
        __m128i edge[3];
        int32_t refA, refB; // the two halves of the middle edge: quadrants 0 | 1 or 2, 1 or 2 | 3
        if (direction != 0)
        {
            __m128i m[4];
            for (int r = 0; r < 4; ++r)
                m[r] = differs(row[r], _mm_srli_si128(row[r], 4)); // lane c: columns c and c + 1
            const __m128i t0 = _mm_unpacklo_epi32(m[0], m[1]), t1 = _mm_unpacklo_epi32(m[2], m[3]);
            const __m128i t2 = _mm_unpackhi_epi32(m[0], m[1]), t3 = _mm_unpackhi_epi32(m[2], m[3]);
            edge[0] = _mm_unpacklo_epi64(t0, t1);
            edge[1] = _mm_unpackhi_epi64(t0, t1);
            edge[2] = _mm_unpacklo_epi64(t2, t3);
            refA = mb->refIdx[0] != mb->refIdx[1];
            refB = mb->refIdx[2] != mb->refIdx[3];
        }
        else
        {
            for (int e = 0; e < 3; ++e)
                edge[e] = differs(row[e], row[e + 1]);
            refA = mb->refIdx[0] != mb->refIdx[2];
            refB = mb->refIdx[1] != mb->refIdx[3];
        }
        edge[1] = _mm_or_si128(edge[1], _mm_set_epi32(-refB, -refB, -refA, -refA));
        const __m128i moved = _mm_packs_epi16(_mm_packs_epi32(edge[0], edge[1]), _mm_packs_epi32(edge[2], zero));
        strength = _mm_or_si128(strength, _mm_andnot_si128(coded, _mm_and_si128(moved, _mm_set1_epi8(1))));
    }
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out12), strength);
    const uint32_t last = uint32_t(_mm_cvtsi128_si32(_mm_srli_si128(strength, 8)));
    std::memcpy(out12 + 8, &last, 4);
}

// ===== slots 18 and 20 =============================================================================

void KemH264FilterLumaVerticalEdgesSse2(uint8_t* samples, int32_t stride, const uint8_t* alpha, const uint8_t* beta,
                                        const uint8_t* tc0, const uint8_t* bS)
{
    FilterEdges<FilterLumaEdge, true>(samples, stride, alpha, beta, tc0, bS);
}

void KemH264FilterLumaHorizontalEdgesSse2(uint8_t* samples, int32_t stride, const uint8_t* alpha, const uint8_t* beta,
                                          const uint8_t* tc0, const uint8_t* bS)
{
    FilterEdges<FilterLumaEdge, false>(samples, stride, alpha, beta, tc0, bS);
}

// ===== slots 19 and 21 =============================================================================

void KemH264FilterChromaVerticalEdgesSse2(uint8_t* samples, int32_t stride, const uint8_t* alpha, const uint8_t* beta,
                                          const uint8_t* tc0, const uint8_t* bS)
{
    for (int e = 0; e < 2; ++e)
    {
        const uint32_t w = Word(bS + 8 * e);
        if (w == 0)
            continue;
        uint8_t* q = samples + 4 * e;
        // Eight rows of p1 p0 q0 q1 into one 16-bit register per position.
        __m128i a[4];
        for (int i = 0; i < 4; ++i)
            a[i] = _mm_unpacklo_epi8(_mm_cvtsi32_si128(int32_t(Word(q - 2 + 2 * i * stride))),
                                     _mm_cvtsi32_si128(int32_t(Word(q - 2 + (2 * i + 1) * stride))));
        const __m128i b0 = _mm_unpacklo_epi16(a[0], a[1]), b1 = _mm_unpacklo_epi16(a[2], a[3]);
        const __m128i c0 = _mm_unpacklo_epi32(b0, b1), c1 = _mm_unpackhi_epi32(b0, b1);
        __m128i p0 = Hi16(c0), q0 = Lo16(c1);
        if (!FilterChromaEdge(Lo16(c0), p0, q0, Hi16(c1), alpha[e], beta[e], bS + 8 * e, tc0 + 4 * e,
                              e == 0 && w == kAllFour))
            continue;
        // Row r's p0 and q0 as 16-bit lane r.
        uint8_t pairs[16];
        _mm_storeu_si128(reinterpret_cast<__m128i*>(pairs),
                         _mm_unpacklo_epi8(_mm_packus_epi16(p0, p0), _mm_packus_epi16(q0, q0)));
        for (int r = 0; r < 8; ++r)
            std::memcpy(q + r * stride - 1, pairs + 2 * r, 2);
    }
}

void KemH264FilterChromaHorizontalEdgesSse2(uint8_t* samples, int32_t stride, const uint8_t* alpha, const uint8_t* beta,
                                            const uint8_t* tc0, const uint8_t* bS)
{
    for (int e = 0; e < 2; ++e)
    {
        const uint32_t w = Word(bS + 8 * e);
        if (w == 0)
            continue;
        uint8_t* q = samples + 4 * e * stride;
        __m128i p0 = Lo16(Load64(q - stride)), q0 = Lo16(Load64(q));
        if (!FilterChromaEdge(Lo16(Load64(q - 2 * stride)), p0, q0, Lo16(Load64(q + stride)), alpha[e], beta[e],
                              bS + 8 * e, tc0 + 4 * e, e == 0 && w == kAllFour))
            continue;
        _mm_storel_epi64(reinterpret_cast<__m128i*>(q - stride), _mm_packus_epi16(p0, p0));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(q), _mm_packus_epi16(q0, q0));
    }
}

void KemH264FilterChromaVerticalEdgePairsSse2(uint8_t* u, uint8_t* v, int32_t stride, const uint8_t* alpha,
                                              const uint8_t* beta, const uint8_t* tc0, const uint8_t* bS)
{
    KemH264FilterChromaVerticalEdgesSse2(u, stride, alpha, beta, tc0, bS);
    KemH264FilterChromaVerticalEdgesSse2(v, stride, alpha, beta, tc0, bS);
}

void KemH264FilterChromaHorizontalEdgePairsSse2(uint8_t* u, uint8_t* v, int32_t stride, const uint8_t* alpha,
                                                const uint8_t* beta, const uint8_t* tc0, const uint8_t* bS)
{
    KemH264FilterChromaHorizontalEdgesSse2(u, stride, alpha, beta, tc0, bS);
    KemH264FilterChromaHorizontalEdgesSse2(v, stride, alpha, beta, tc0, bS);
}
