// kem: own-translation-unit (its file-local names meet those of another file of the module)
// SSE2 macroblock pre-filters of the encoder: brightness weighting, comparison with the
// reference macroblock, temporal blending and snapping to the reference. Thresholds are
// compared as unsigned bytes (subtract with unsigned saturation, test for zero), so every
// threshold from 0 to 255 gives the portable flags and samples.
#include "Video/KemVideoSimdBlockKernels.h"

#include <emmintrin.h>

#include "Video/KemH264EncParams.h"

namespace
{
// Each 64-bit half of v holds one partial sum, as _mm_sad_epu8 leaves them. The upper half is
// folded onto the lower and the low 32 bits are the total, so 300 and 200 give 500.
inline uint32_t SadTotal(__m128i v)
{
    return uint32_t(_mm_cvtsi128_si32(_mm_add_epi32(v, _mm_unpackhi_epi64(v, v))));
}
// One of the two saturating subtractions is zero in every lane, so the OR gives the absolute
// difference without widening to 16 bits: for 10 and 13 it is 0 | 3 = 3.
inline __m128i AbsDiff(__m128i a, __m128i b)
{
    return _mm_or_si128(_mm_subs_epu8(a, b), _mm_subs_epu8(b, a));
}
// 0xFF in the bytes whose difference d is above the threshold t (unsigned).
inline __m128i Above(__m128i d, __m128i t)
{
    // SSE2 has no unsigned byte comparison. d − t saturates to zero exactly when d ≤ t, and the
    // XOR turns that "not above" mask round. A difference equal to the threshold is therefore not
    // above it.
    return _mm_xor_si128(_mm_cmpeq_epi8(_mm_subs_epu8(d, t), _mm_setzero_si128()), _mm_set1_epi8(-1));
}

// One row of 16 (or 8, in the low half) samples: the weighting of the portable kernel,
// max(lo, min(hi, offset + s·weight / 128)), in 16-bit lanes (s·weight ≤ 65025).
inline __m128i WeightRow(__m128i s, __m128i weight, __m128i offset, __m128i lo, __m128i hi)
{
    const __m128i zero = _mm_setzero_si128();
    // The product needs all 16 bits, so the shift must be the logical one; an arithmetic shift
    // would turn products above 32767 negative. After it the largest lane is 508 + 255 = 763,
    // which the signed min and max below handle. A weight of 128 keeps the sample: 100·128 >> 7 =
    // 100, plus the offset.
    __m128i a = _mm_add_epi16(_mm_srli_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(s, zero), weight), 7), offset);
    __m128i b = _mm_add_epi16(_mm_srli_epi16(_mm_mullo_epi16(_mm_unpackhi_epi8(s, zero), weight), 7), offset);
    // The upper limit is applied first, so lo wins if the two limits cross. Both limits are bytes,
    // so the final pack never has to clip.
    a = _mm_max_epi16(_mm_min_epi16(a, hi), lo);
    b = _mm_max_epi16(_mm_min_epi16(b, hi), lo);
    return _mm_packus_epi16(a, b);
}

void WeightBlock16x16(const uint8_t* src, int32_t srcStride, uint8_t* dst, int32_t dstStride, uint8_t lo, uint8_t hi,
                      uint8_t offset, uint8_t weight)
{
    // Weight 0 means "no weighting": the block is copied and lo, hi and offset are ignored.
    // Through WeightRow it would become a flat block of the clamped offset.
    if (weight == 0)
    {
        for (int y = 0; y < 16; ++y, src += srcStride, dst += dstStride)
            Store128(dst, Load128(src));
        return;
    }
    const __m128i w = _mm_set1_epi16(weight), o = _mm_set1_epi16(offset);
    const __m128i l = _mm_set1_epi16(lo), h = _mm_set1_epi16(hi);
    for (int y = 0; y < 16; ++y, src += srcStride, dst += dstStride)
        Store128(dst, WeightRow(Load128(src), w, o, l, h));
}

// (7·cur + 9·ref + 8) >> 4 where the pair is close (mask set), else cur.
inline __m128i BlendHalf(__m128i c, __m128i r)
{
    // The factors add up to 16, so equal samples come out unchanged and the largest sum, 16·255 +
    // 8 = 4088, fits a lane. For c = 100 and r = 104 the result is (700 + 936 + 8) >> 4 = 102.
    return _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(_mm_mullo_epi16(c, _mm_set1_epi16(7)),
                                                      _mm_mullo_epi16(r, _mm_set1_epi16(9))),
                                        _mm_set1_epi16(8)),
                          4);
}
// The mix is computed for all 16 bytes and the mask then picks per byte. close must hold 0x00 or
// 0xFF in each byte, since any other value would merge bits of both sources.
inline __m128i Blend(__m128i c, __m128i r, __m128i close)
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i mixed = _mm_packus_epi16(BlendHalf(_mm_unpacklo_epi8(c, zero), _mm_unpacklo_epi8(r, zero)),
                                           BlendHalf(_mm_unpackhi_epi8(c, zero), _mm_unpackhi_epi8(r, zero)));
    return _mm_or_si128(_mm_and_si128(close, mixed), _mm_andnot_si128(close, c));
}

// Σ|p[2k] − p[2k+1]| of one 16-sample row, in the low 16 bits of each half.
inline __m128i PairActivity(__m128i row)
{
    // Even and odd samples are each spread into 16-bit lanes with a zero upper byte, so the
    // byte-wise SAD compares each sample with its right neighbour. A row starting 10, 12, 20, 15
    // adds 2 + 5. Pairs do not overlap, so the step from 12 to 20 is not counted.
    const __m128i even = _mm_and_si128(row, _mm_set1_epi16(0x00FF));
    const __m128i odd = _mm_srli_epi16(row, 8);
    return _mm_sad_epu8(even, odd);
}

uint32_t BlockSum8x8(const uint8_t* p, int32_t stride)
{
    __m128i sum = _mm_setzero_si128();
    // Two rows share one register, so four rounds cover the eight rows; the SAD against zero is
    // simply the sum of the bytes.
    for (int y = 0; y < 8; y += 2, p += 2 * stride)
        sum = _mm_add_epi32(sum, _mm_sad_epu8(_mm_unpacklo_epi64(Load64(p), Load64(p + stride)), _mm_setzero_si128()));
    return SadTotal(sum);
}

// Count of the changed samples of an 8 × 8 chroma block; out gets the block, blended when asked.
uint32_t Chroma(bool filter, const KemMacroblockCompareParams* p, const uint8_t* cur, int32_t curStride,
                const uint8_t* ref, int32_t refStride, uint8_t* out, int32_t outStride)
{
    // The block sums come first because they choose the thresholds and because the loop below
    // moves cur and ref. Sums of 1000 and 1300 with a split of 200 select the high pair; a
    // difference equal to the split keeps the low pair.
    const uint32_t sc = BlockSum8x8(cur, curStride), sr = BlockSum8x8(ref, refStride);
    const bool high = (sr > sc ? sr - sc : sc - sr) > p->bkgChromaSadSplit;
    const __m128i change = _mm_set1_epi8(char(high ? p->bkgSampleThresholdHigh : p->bkgSampleThresholdLow));
    const __m128i blend = _mm_set1_epi8(char(high ? p->blendThresholdChromaHigh : p->blendThresholdChromaLow));
    __m128i unchanged = _mm_setzero_si128();
    for (int y = 0; y < 8; ++y, cur += curStride, ref += refStride, out += outStride)
    {
        const __m128i c = Load64(cur), r = Load64(ref);
        const __m128i d = AbsDiff(c, r);
        // The comparison yields −1 for an unchanged sample, so subtracting it adds one to that
        // column's counter.
        unchanged = _mm_sub_epi8(unchanged, _mm_cmpeq_epi8(_mm_subs_epu8(d, change), _mm_setzero_si128()));
        // Blending has its own threshold and acts on the output alone; the count above uses the
        // unblended difference and is the same with or without the filter.
        Store64(out, filter ? Blend(c, r, _mm_cmpeq_epi8(_mm_subs_epu8(d, blend), _mm_setzero_si128())) : c);
    }
    // Only the low 8 lanes hold samples; each counts up to 8 unchanged rows.
    const uint32_t notChanged = uint32_t(_mm_cvtsi128_si32(_mm_sad_epu8(unchanged, _mm_setzero_si128())));
    return 64 - notChanged;
}

// Works in two passes, because the luma thresholds depend on the sums of the whole block: the
// first loads and sums both blocks, the second compares, blends and writes. Only luma is weighted;
// chroma goes to Chroma as it is. The result has bit 1 for unchanged luma, 2 for U, 4 for V and 16
// for a flat block.
uint8_t CompareOrFilter(bool filter, const KemMacroblockCompareParams* p, const uint8_t* curY, const uint8_t* curU,
                        const uint8_t* curV, int32_t curYStride, int32_t curChromaStride, const uint8_t* refY,
                        const uint8_t* refU, const uint8_t* refV, int32_t refYStride, int32_t refChromaStride,
                        uint8_t* outY, uint8_t* outU, uint8_t* outV, int32_t outYStride, int32_t outChromaStride,
                        uint32_t* dcDifferenceOut, uint8_t lo, uint8_t hi, uint8_t offset, uint8_t weight,
                        uint8_t* scratch)
{
    const __m128i zero = _mm_setzero_si128();
    __m128i cur[16];
    __m128i sumCur = zero, sumRef = zero;
    if (weight != 0)
    {
        const __m128i w = _mm_set1_epi16(weight), o = _mm_set1_epi16(offset);
        const __m128i l = _mm_set1_epi16(lo), h = _mm_set1_epi16(hi);
        for (int y = 0; y < 16; ++y)
        {
            cur[y] = WeightRow(Load128(curY + intptr_t(y) * curYStride), w, o, l, h);
            // scratch receives the weighted luma, 256 bytes at a pitch of 16. With weight 0 it is
            // not written, so its content then says nothing about this block.
            Store128(scratch + 16 * y, cur[y]);
        }
    }
    else
    {
        for (int y = 0; y < 16; ++y)
            cur[y] = Load128(curY + intptr_t(y) * curYStride);
    }
    __m128i ref[16];
    for (int y = 0; y < 16; ++y)
    {
        ref[y] = Load128(refY + intptr_t(y) * refYStride);
        sumCur = _mm_add_epi32(sumCur, _mm_sad_epu8(cur[y], zero));
        sumRef = _mm_add_epi32(sumRef, _mm_sad_epu8(ref[y], zero));
    }
    const uint32_t sc = SadTotal(sumCur), sr = SadTotal(sumRef);
    // The larger sum is reduced by the smaller because the values are unsigned. The difference of
    // the two luma sums is at most 256·255 = 65280.
    const uint32_t dc = sr > sc ? sr - sc : sc - sr;
    *dcDifferenceOut = dc;
    const bool lumaHigh = dc > p->bkgLumaSadSplit;
    const __m128i change = _mm_set1_epi8(char(lumaHigh ? p->bkgSampleThresholdHigh : p->bkgSampleThresholdLow));
    const __m128i blend = _mm_set1_epi8(char(lumaHigh ? p->blendThresholdLumaHigh : p->blendThresholdLumaLow));

    __m128i sad = zero, activity = zero, unchanged = zero;
    for (int y = 0; y < 16; ++y)
    {
        const __m128i c = cur[y], r = ref[y];
        const __m128i d = AbsDiff(c, r);
        // Measured on the current block after weighting and before blending, like the
        // changed-sample count, so filtering does not influence flag 1.
        sad = _mm_add_epi32(sad, _mm_sad_epu8(c, r));
        // Each byte lane counts up to 16 unchanged samples.
        unchanged = _mm_sub_epi8(unchanged, _mm_cmpeq_epi8(_mm_subs_epu8(d, change), zero));
        const __m128i o = filter ? Blend(c, r, _mm_cmpeq_epi8(_mm_subs_epu8(d, blend), zero)) : c;
        // Activity is taken from the written row, so in filter mode flag 16 describes the blended
        // block.
        activity = _mm_add_epi32(activity, PairActivity(o));
        Store128(outY + intptr_t(y) * outYStride, o);
    }
    // Sixteen counters of at most 16 give 256 for a fully unchanged block, hence zero changed
    // samples.
    const uint32_t changed = 256 - SadTotal(_mm_sad_epu8(unchanged, zero));
    const uint32_t changedU = Chroma(filter, p, curU, curChromaStride, refU, refChromaStride, outU, outChromaStride);
    const uint32_t changedV = Chroma(filter, p, curV, curChromaStride, refV, refChromaStride, outV, outChromaStride);

    uint8_t flags = 0;
    if (changed <= p->bkgMaxChangedPixels && SadTotal(sad) <= p->bkgMaxLumaSum)
        flags |= 1;
    // bkgMaxCbSum and bkgMaxCrSum are compared with counts of changed samples, from 0 to 64, and a
    // count equal to the limit still passes.
    if (changedU <= p->bkgMaxCbSum)
        flags |= 2;
    if (changedV <= p->bkgMaxCrSum)
        flags |= 4;
    // The test is strict: a threshold of 0 never sets the bit, even for a perfectly flat block.
    if (SadTotal(activity) < p->flatActivityThreshold)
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
    // Without the filter the outputs receive the current samples: weighted luma when weight is
    // set, and plain chroma.
    return CompareOrFilter(false, params, curY, curU, curV, curYStride, curChromaStride, refY, refU, refV, refYStride,
                           refChromaStride, outY, outU, outV, outYStride, outChromaStride, dcDifferenceOut, lo, hi,
                           offset, weight, scratch);
}

uint8_t TemporalFilterMacroblock(const KemMacroblockCompareParams* params, const uint8_t* curY, const uint8_t* curU,
                                 const uint8_t* curV, int32_t curYStride, int32_t curChromaStride,
                                 const uint8_t* refY, const uint8_t* refU, const uint8_t* refV, int32_t refYStride,
                                 int32_t refChromaStride, uint8_t* outY, uint8_t* outU, uint8_t* outV,
                                 int32_t outYStride, int32_t outChromaStride, uint32_t* dcDifferenceOut, uint8_t lo,
                                 uint8_t hi, uint8_t offset, uint8_t weight, uint8_t* scratch)
{
    return CompareOrFilter(true, params, curY, curU, curV, curYStride, curChromaStride, refY, refU, refV, refYStride,
                           refChromaStride, outY, outU, outV, outYStride, outChromaStride, dcDifferenceOut, lo, hi,
                           offset, weight, scratch);
}

void SnapToReference(int32_t threshold, const uint8_t* curY, const uint8_t* curU, const uint8_t* curV,
                     int32_t curYStride, int32_t curChromaStride, const uint8_t* refY, const uint8_t* refU,
                     const uint8_t* refV, int32_t refYStride, int32_t refChromaStride, uint8_t* outY, uint8_t* outU,
                     uint8_t* outV, int32_t outYStride, int32_t outChromaStride, int32_t planeFlags)
{
    // A negative threshold snaps nothing, one of 255 or more everything.
    const __m128i none = _mm_set1_epi8(-1);
    const bool never = threshold < 0;
    // The threshold is clamped before it is narrowed to a byte; 256 would otherwise wrap to 0 and
    // snap almost nothing.
    const __m128i t = _mm_set1_epi8(char(never ? 0 : (threshold > 255 ? 255 : threshold)));
    auto keepCur = [&](__m128i c, __m128i r) {
        // The mask selects samples to keep. A difference equal to the threshold is not above it,
        // so that sample takes the reference value.
        return never ? none : Above(AbsDiff(c, r), t);
    };
    if (planeFlags & 1)
        for (int y = 0; y < 16; ++y)
        {
            const __m128i c = Load128(curY + intptr_t(y) * curYStride), r = Load128(refY + intptr_t(y) * refYStride);
            const __m128i keep = keepCur(c, r);
            Store128(outY + intptr_t(y) * outYStride, _mm_or_si128(_mm_and_si128(keep, c), _mm_andnot_si128(keep, r)));
        }
    const uint8_t* cur[2] = {curU, curV};
    const uint8_t* ref[2] = {refU, refV};
    uint8_t* out[2] = {outU, outV};
    for (int plane = 0; plane < 2; ++plane)
    {
        // Bit 2 stands for U and bit 4 for V, the values CompareOrFilter returns for them. The
        // output of a plane whose bit is clear is not written at all.
        if (!(planeFlags & (2 << plane)))
            continue;
        for (int y = 0; y < 8; ++y)
        {
            const __m128i c = Load64(cur[plane] + intptr_t(y) * curChromaStride);
            const __m128i r = Load64(ref[plane] + intptr_t(y) * refChromaStride);
            const __m128i keep = keepCur(c, r);
            Store64(out[plane] + intptr_t(y) * outChromaStride,
                    _mm_or_si128(_mm_and_si128(keep, c), _mm_andnot_si128(keep, r)));
        }
    }
}
} // namespace

// Replaces four entries and leaves the rest of the table as it was. Call it only on a processor
// with SSE2.
void KemVideoInstallSse2PrefilterKernels(KemVideoKernelTable* table)
{
    table->weightBlock16x16 = WeightBlock16x16;
    table->compareMacroblock = CompareMacroblock;
    table->temporalFilterMacroblock = TemporalFilterMacroblock;
    table->snapToReference = SnapToReference;
}
