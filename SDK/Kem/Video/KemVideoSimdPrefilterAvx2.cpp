// kem: own-translation-unit (compiled with processor options of its own, which must not reach other files)
// AVX2 forms of the encoder's macroblock pre-filters (comparison with the reference macroblock,
// temporal blending, snapping to the reference). The arithmetic is the SSE2 tier's, on two rows
// per register: luma rows y and y + 1 in the two 128-bit halves, and for the comparison the
// chroma blocks U and V side by side (U row y, V row y, U row y + 1, V row y + 1 in the four
// 64-bit lanes), so one pass serves both chroma planes and each lane's sum of absolute
// differences belongs to one plane.
#include <immintrin.h>

#include "Video/KemH264EncParams.h"
#include "Video/KemVideoSimdKernels.h"

// Only the functions below use AVX2; the installer is reached only on processors that have it.
#include "Video/KemVideoAvx2Begin.h"

namespace
{
inline __m256i LoadRows(const uint8_t* p, intptr_t stride)
{
    return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))),
                                   _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + stride)), 1);
}
inline void StoreRows(uint8_t* p, intptr_t stride, __m256i v)
{
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm256_castsi256_si128(v));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p + stride), _mm256_extracti128_si256(v, 1));
}
inline __m128i Load64(const uint8_t* p)
{
    return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
}
// Rows y and y + 1 of the U and V blocks: U y, V y, U y + 1, V y + 1.
inline __m256i LoadChromaRows(const uint8_t* u, const uint8_t* v, intptr_t stride)
{
    return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_unpacklo_epi64(Load64(u), Load64(v))),
                                   _mm_unpacklo_epi64(Load64(u + stride), Load64(v + stride)), 1);
}
inline void StoreChromaRows(uint8_t* u, uint8_t* v, intptr_t stride, __m256i rows)
{
    const __m128i first = _mm256_castsi256_si128(rows), second = _mm256_extracti128_si256(rows, 1);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(u), first);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(v), _mm_unpackhi_epi64(first, first));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(u + stride), second);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(v + stride), _mm_unpackhi_epi64(second, second));
}

// (A 16-wide sum of absolute differences on two rows per register measured slower than the
// SSE2 one in the motion search: the row pairs' inserts cost more than the halved sums save.)

// The four 64-bit lanes of a sum of absolute differences added up.
inline uint32_t Total(__m256i v)
{
    const __m128i s = _mm_add_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
    return uint32_t(_mm_cvtsi128_si32(_mm_add_epi32(s, _mm_unpackhi_epi64(s, s))));
}
inline __m256i AbsDiff(__m256i a, __m256i b)
{
    return _mm256_or_si256(_mm256_subs_epu8(a, b), _mm256_subs_epu8(b, a));
}
// 0xFF in the bytes whose difference d is at most the threshold t (unsigned).
inline __m256i AtMost(__m256i d, __m256i t)
{
    return _mm256_cmpeq_epi8(_mm256_subs_epu8(d, t), _mm256_setzero_si256());
}

// max(lo, min(hi, offset + s·weight / 128)) in 16-bit lanes (s·weight ≤ 65025).
inline __m256i WeightRows(__m256i s, __m256i weight, __m256i offset, __m256i lo, __m256i hi)
{
    const __m256i zero = _mm256_setzero_si256();
    __m256i a =
        _mm256_add_epi16(_mm256_srli_epi16(_mm256_mullo_epi16(_mm256_unpacklo_epi8(s, zero), weight), 7), offset);
    __m256i b =
        _mm256_add_epi16(_mm256_srli_epi16(_mm256_mullo_epi16(_mm256_unpackhi_epi8(s, zero), weight), 7), offset);
    a = _mm256_max_epi16(_mm256_min_epi16(a, hi), lo);
    b = _mm256_max_epi16(_mm256_min_epi16(b, hi), lo);
    return _mm256_packus_epi16(a, b);
}

// (7·cur + 9·ref + 8) >> 4 where the pair is close (mask set), else cur: the byte pairs
// (cur, ref) times (7, 9) summed in 16-bit lanes (at most 4080).
inline __m256i Blend(__m256i c, __m256i r, __m256i close)
{
    const __m256i weights = _mm256_set1_epi16(0x0907), eight = _mm256_set1_epi16(8);
    const __m256i lo =
        _mm256_srli_epi16(_mm256_add_epi16(_mm256_maddubs_epi16(_mm256_unpacklo_epi8(c, r), weights), eight), 4);
    const __m256i hi =
        _mm256_srli_epi16(_mm256_add_epi16(_mm256_maddubs_epi16(_mm256_unpackhi_epi8(c, r), weights), eight), 4);
    return _mm256_blendv_epi8(c, _mm256_packus_epi16(lo, hi), close);
}

// Σ|p[2k] − p[2k+1]| of two 16-sample rows, in the low 16 bits of each 64-bit lane.
inline __m256i PairActivity(__m256i rows)
{
    return _mm256_sad_epu8(_mm256_and_si256(rows, _mm256_set1_epi16(0x00FF)), _mm256_srli_epi16(rows, 8));
}

// A byte threshold for the U lanes (0 and 2) and another for the V lanes (1 and 3).
inline __m256i PerPlane(uint8_t u, uint8_t v)
{
    const long long bytesU = (long long)(0x0101010101010101ull * u), bytesV = (long long)(0x0101010101010101ull * v);
    return _mm256_setr_epi64x(bytesU, bytesV, bytesU, bytesV);
}

// Σ of each row's samples, per 64-bit lane (the rows of a block as they were loaded).
template <int N> inline __m256i SumOfRows(const __m256i (&rows)[N])
{
    __m256i sum = _mm256_setzero_si256();
    for (int i = 0; i < N; ++i)
        sum = _mm256_add_epi32(sum, _mm256_sad_epu8(rows[i], _mm256_setzero_si256()));
    return sum;
}

// The rows' loop that luma and chroma share: per row register, the samples within `change` of
// the reference counted (each byte lane counts up to N unchanged samples), and the output row,
// blended where within `blend` when filtering, handed to store(i, row).
template <int N, typename Store>
inline __m256i CountAndStoreRows(bool filter, const __m256i (&cur)[N], const __m256i (&ref)[N], __m256i change,
                                 __m256i blend, Store store)
{
    __m256i unchanged = _mm256_setzero_si256();
    for (int i = 0; i < N; ++i)
    {
        const __m256i d = AbsDiff(cur[i], ref[i]);
        unchanged = _mm256_sub_epi8(unchanged, AtMost(d, change));
        store(i, filter ? Blend(cur[i], ref[i], AtMost(d, blend)) : cur[i]);
    }
    return unchanged;
}

// The U and V blocks at once: out gets them, blended when asked; the counts of their changed
// samples go to changedU and changedV.
void Chroma(bool filter, const KemMacroblockCompareParams* p, const uint8_t* curU, const uint8_t* curV,
            int32_t curStride, const uint8_t* refU, const uint8_t* refV, int32_t refStride, uint8_t* outU,
            uint8_t* outV, int32_t outStride, uint32_t* changedU, uint32_t* changedV)
{
    const __m256i zero = _mm256_setzero_si256();
    __m256i cur[4], ref[4];
    for (int i = 0; i < 4; ++i)
    {
        cur[i] = LoadChromaRows(curU + intptr_t(2 * i) * curStride, curV + intptr_t(2 * i) * curStride, curStride);
        ref[i] = LoadChromaRows(refU + intptr_t(2 * i) * refStride, refV + intptr_t(2 * i) * refStride, refStride);
    }
    const __m256i sumCur = SumOfRows(cur), sumRef = SumOfRows(ref);
    // Lanes 0 and 2 hold U's sums, 1 and 3 V's.
    const __m128i c = _mm_add_epi32(_mm256_castsi256_si128(sumCur), _mm256_extracti128_si256(sumCur, 1));
    const __m128i r = _mm_add_epi32(_mm256_castsi256_si128(sumRef), _mm256_extracti128_si256(sumRef, 1));
    const uint32_t scU = uint32_t(_mm_cvtsi128_si32(c)), scV = uint32_t(_mm_extract_epi32(c, 2));
    const uint32_t srU = uint32_t(_mm_cvtsi128_si32(r)), srV = uint32_t(_mm_extract_epi32(r, 2));
    const bool highU = (srU > scU ? srU - scU : scU - srU) > p->bkgChromaSadSplit;
    const bool highV = (srV > scV ? srV - scV : scV - srV) > p->bkgChromaSadSplit;
    const __m256i change = PerPlane(highU ? p->bkgSampleThresholdHigh : p->bkgSampleThresholdLow,
                                    highV ? p->bkgSampleThresholdHigh : p->bkgSampleThresholdLow);
    const __m256i blend = PerPlane(highU ? p->blendThresholdChromaHigh : p->blendThresholdChromaLow,
                                   highV ? p->blendThresholdChromaHigh : p->blendThresholdChromaLow);
    const __m256i unchanged = CountAndStoreRows(filter, cur, ref, change, blend,
                                                [=](int i, __m256i rows)
                                                {
                                                    StoreChromaRows(outU + intptr_t(2 * i) * outStride,
                                                                    outV + intptr_t(2 * i) * outStride, outStride,
                                                                    rows);
                                                });
    const __m256i counts = _mm256_sad_epu8(unchanged, zero);
    const __m128i n = _mm_add_epi32(_mm256_castsi256_si128(counts), _mm256_extracti128_si256(counts, 1));
    *changedU = 64 - uint32_t(_mm_cvtsi128_si32(n));
    *changedV = 64 - uint32_t(_mm_extract_epi32(n, 2));
}

uint8_t CompareOrFilter(bool filter, const KemMacroblockCompareParams* p, const uint8_t* curY, const uint8_t* curU,
                        const uint8_t* curV, int32_t curYStride, int32_t curChromaStride, const uint8_t* refY,
                        const uint8_t* refU, const uint8_t* refV, int32_t refYStride, int32_t refChromaStride,
                        uint8_t* outY, uint8_t* outU, uint8_t* outV, int32_t outYStride, int32_t outChromaStride,
                        uint32_t* dcDifferenceOut, uint8_t lo, uint8_t hi, uint8_t offset, uint8_t weight,
                        uint8_t* scratch)
{
    const __m256i zero = _mm256_setzero_si256();
    __m256i cur[8], ref[8];
    if (weight != 0)
    {
        const __m256i w = _mm256_set1_epi16(weight), o = _mm256_set1_epi16(offset);
        const __m256i l = _mm256_set1_epi16(lo), h = _mm256_set1_epi16(hi);
        for (int i = 0; i < 8; ++i)
        {
            cur[i] = WeightRows(LoadRows(curY + intptr_t(2 * i) * curYStride, curYStride), w, o, l, h);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(scratch + 32 * i), cur[i]);
        }
    }
    else
    {
        for (int i = 0; i < 8; ++i)
            cur[i] = LoadRows(curY + intptr_t(2 * i) * curYStride, curYStride);
    }
    for (int i = 0; i < 8; ++i)
        ref[i] = LoadRows(refY + intptr_t(2 * i) * refYStride, refYStride);
    const uint32_t sc = Total(SumOfRows(cur)), sr = Total(SumOfRows(ref));
    const uint32_t dc = sr > sc ? sr - sc : sc - sr;
    *dcDifferenceOut = dc;
    const bool lumaHigh = dc > p->bkgLumaSadSplit;
    const __m256i change = _mm256_set1_epi8(char(lumaHigh ? p->bkgSampleThresholdHigh : p->bkgSampleThresholdLow));
    const __m256i blend = _mm256_set1_epi8(char(lumaHigh ? p->blendThresholdLumaHigh : p->blendThresholdLumaLow));

    __m256i sad = zero, activity = zero;
    const __m256i unchanged = CountAndStoreRows(filter, cur, ref, change, blend,
                                                [&](int i, __m256i rows)
                                                {
                                                    sad = _mm256_add_epi32(sad, _mm256_sad_epu8(cur[i], ref[i]));
                                                    activity = _mm256_add_epi32(activity, PairActivity(rows));
                                                    StoreRows(outY + intptr_t(2 * i) * outYStride, outYStride, rows);
                                                });
    const uint32_t changed = 256 - Total(_mm256_sad_epu8(unchanged, zero));
    uint32_t changedU, changedV;
    Chroma(filter, p, curU, curV, curChromaStride, refU, refV, refChromaStride, outU, outV, outChromaStride, &changedU,
           &changedV);

    uint8_t flags = 0;
    if (changed <= p->bkgMaxChangedPixels && Total(sad) <= p->bkgMaxLumaSum)
        flags |= 1;
    if (changedU <= p->bkgMaxCbSum)
        flags |= 2;
    if (changedV <= p->bkgMaxCrSum)
        flags |= 4;
    if (Total(activity) < p->flatActivityThreshold)
        flags |= 16;
    return flags;
}

uint8_t CompareMacroblock(const KemMacroblockCompareParams* params, const uint8_t* curY, const uint8_t* curU,
                          const uint8_t* curV, int32_t curYStride, int32_t curChromaStride, const uint8_t* refY,
                          const uint8_t* refU, const uint8_t* refV, int32_t refYStride, int32_t refChromaStride,
                          uint8_t* outY, uint8_t* outU, uint8_t* outV, int32_t outYStride, int32_t outChromaStride,
                          uint32_t* dcDifferenceOut, uint8_t lo, uint8_t hi, uint8_t offset, uint8_t weight,
                          uint8_t* scratch)
{
    return CompareOrFilter(false, params, curY, curU, curV, curYStride, curChromaStride, refY, refU, refV, refYStride,
                           refChromaStride, outY, outU, outV, outYStride, outChromaStride, dcDifferenceOut, lo, hi,
                           offset, weight, scratch);
}

uint8_t TemporalFilterMacroblock(const KemMacroblockCompareParams* params, const uint8_t* curY, const uint8_t* curU,
                                 const uint8_t* curV, int32_t curYStride, int32_t curChromaStride, const uint8_t* refY,
                                 const uint8_t* refU, const uint8_t* refV, int32_t refYStride, int32_t refChromaStride,
                                 uint8_t* outY, uint8_t* outU, uint8_t* outV, int32_t outYStride,
                                 int32_t outChromaStride, uint32_t* dcDifferenceOut, uint8_t lo, uint8_t hi,
                                 uint8_t offset, uint8_t weight, uint8_t* scratch)
{
    return CompareOrFilter(true, params, curY, curU, curV, curYStride, curChromaStride, refY, refU, refV, refYStride,
                           refChromaStride, outY, outU, outV, outYStride, outChromaStride, dcDifferenceOut, lo, hi,
                           offset, weight, scratch);
}

// Chroma rows y, y + 1 in the low half, y + 2, y + 3 in the high one.
inline __m256i LoadFourRows8(const uint8_t* p, intptr_t stride)
{
    return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_unpacklo_epi64(Load64(p), Load64(p + stride))),
                                   _mm_unpacklo_epi64(Load64(p + 2 * stride), Load64(p + 3 * stride)), 1);
}
// The reference's sample where the current one is within the threshold of it, else the
// current one (never: always the current one).
inline __m256i Snap(__m256i c, __m256i r, __m256i t, bool never)
{
    return never ? c : _mm256_blendv_epi8(c, r, AtMost(AbsDiff(c, r), t));
}

// Two luma rows per register, four chroma rows.
void SnapToReference(int32_t threshold, const uint8_t* curY, const uint8_t* curU, const uint8_t* curV,
                     int32_t curYStride, int32_t curChromaStride, const uint8_t* refY, const uint8_t* refU,
                     const uint8_t* refV, int32_t refYStride, int32_t refChromaStride, uint8_t* outY, uint8_t* outU,
                     uint8_t* outV, int32_t outYStride, int32_t outChromaStride, int32_t planeFlags)
{
    // A negative threshold snaps nothing, one of 255 or more everything.
    const bool never = threshold < 0;
    const __m256i t = _mm256_set1_epi8(char(never ? 0 : (threshold > 255 ? 255 : threshold)));
    if (planeFlags & 1)
        for (int y = 0; y < 16; y += 2)
            StoreRows(outY + intptr_t(y) * outYStride, outYStride,
                      Snap(LoadRows(curY + intptr_t(y) * curYStride, curYStride),
                           LoadRows(refY + intptr_t(y) * refYStride, refYStride), t, never));
    const uint8_t* cur[2] = {curU, curV};
    const uint8_t* ref[2] = {refU, refV};
    uint8_t* out[2] = {outU, outV};
    for (int plane = 0; plane < 2; ++plane)
    {
        if (!(planeFlags & (2 << plane)))
            continue;
        for (int y = 0; y < 8; y += 4)
        {
            const __m256i o =
                Snap(LoadFourRows8(cur[plane] + intptr_t(y) * curChromaStride, curChromaStride),
                     LoadFourRows8(ref[plane] + intptr_t(y) * refChromaStride, refChromaStride), t, never);
            uint8_t* d = out[plane] + intptr_t(y) * outChromaStride;
            const __m128i lo = _mm256_castsi256_si128(o), hi = _mm256_extracti128_si256(o, 1);
            _mm_storel_epi64(reinterpret_cast<__m128i*>(d), lo);
            _mm_storel_epi64(reinterpret_cast<__m128i*>(d + outChromaStride), _mm_unpackhi_epi64(lo, lo));
            _mm_storel_epi64(reinterpret_cast<__m128i*>(d + 2 * intptr_t(outChromaStride)), hi);
            _mm_storel_epi64(reinterpret_cast<__m128i*>(d + 3 * intptr_t(outChromaStride)), _mm_unpackhi_epi64(hi, hi));
        }
    }
}
} // namespace

void KemVideoInstallAvx2PrefilterKernels(KemVideoKernelTable* table)
{
    table->compareMacroblock = CompareMacroblock;
    table->temporalFilterMacroblock = TemporalFilterMacroblock;
    table->snapToReference = SnapToReference;
}

#include "Video/KemVideoAvx2End.h"
