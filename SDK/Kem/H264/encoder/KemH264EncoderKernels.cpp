// kem: own-translation-unit (compiled with processor or optimisation options of its own, which must not reach other files)
#include "H264/encoder/KemH264EncoderKernels.h"

#include <immintrin.h>

#include <cstdint>
#include <cstring>

#include "H264/common/KemH264CodecCommon.h"
#include "H264/common/KemH264IntraPrediction.h"
#include "H264/common/KemH264SliceContext.h"
#include "H264/encoder/KemH264EncMacroblock.h"
#include "H264/encoder/KemH264EncMbCoding.h"
#include "H264/common/KemH264MbRecord.h"
#include "H264/common/KemH264TransformKernels.h"
#include "Os/KemInit.h"
#include "Os/KemLog.h"

// Holds the encoder's block arithmetic in portable, SSE2 and AVX2 forms and the table of function
// pointers through which a form is chosen. The table starts out filled with portable routines;
// initialisation then overwrites entries with the best tier that is permitted and available. The
// inverse transforms and the fast intra scan are only selected here, not implemented. An AVX2
// routine may hand shapes it does not cover to its SSE2 form, which in turn may fall back to the
// portable one. A macroblock copies its inverse transform pointer out of the table, so the table
// has to be loaded before macroblocks are set up.
KEM_LOG_CATEGORY(KemH264EncoderStsGetLogCategory, "KemH264EncoderSts",
                 "Background detection, general rate control, and graceful degradation related log")
KEM_LOG_CATEGORY(
    KemH264S0RateControlGetLogCategory, "KemH264S0RateControl",
    "Rate control related log for the enhancement layer (spatial- or SNR-wise) of the lowest temporal layer")
KEM_LOG_CATEGORY(KemH264EncoderSettingsGetLogCategory, "KemH264EncoderSettings", "Encoder settings related log")
KEM_LOG_CATEGORY(KemH264EncoderAppSharingGetLogCategory, "KemH264EncoderAppSharing", "App sharing encoder related log")

KemH264EncoderKernelTable KemH264EncoderKernels = {KemH264QuarterPelAverageC, KemH264InvTransform4x4,
                                                   KemH264InvTransform4x4ColumnsFirst, KemH264QuarterPelSadC,
                                                   KemH264ChromaResidualC, KemH264PredictIntraChroma,
                                                   KemH264ScanFastIntra, KemH264BlockAbsSumsC,
                                                   KemH264Intra4x4SadsC};

namespace
{
// Second step of the initialisation table. It reports success in every case, since falling back to
// portable kernels is not an error.
bool Start()
{
    KemH264EncoderStsGetLogCategory();
    KemH264S0RateControlGetLogCategory();
    KemH264EncoderSettingsGetLogCategory();
    KemH264EncoderAppSharingGetLogCategory();
    // With portable kernels forced the load is skipped, and the table keeps the portable routines
    // of its static initialiser.
    if (!KemH264CodecCommonPortableKernelsForced())
        KemH264EncoderKernelTableLoad(&KemH264EncoderKernels, KemH264CodecCommonKernelTier());
    // The averaging routine is also reachable through a pointer of its own outside the table. It
    // is copied after the load so that both paths run the same form.
    KemH264QuarterPelAverage = KemH264EncoderKernels.quarterPelAverage;
    return true;
}

// The codec common entry stands before Start because Start asks that module for the forced flag
// and the kernel tier. Start has nothing to undo, hence its null second member.
const KemInitTableEntry kTable[] = {
    {KemH264CodecCommonInitialize, KemH264CodecCommonUninitialize},
    {Start, nullptr},
};
// Shared by KemH264EncoderInitialize and KemH264EncoderUninitialize, which must pass the same
// counter for their calls to balance.
int g_counter = 0;
} // namespace

// Averages two predictions that share one stride, rounding halves up. Each row is cut into steps
// of 16, then 8, then single samples, with x carried from loop to loop: a width of 28 takes one
// step of 16, one of 8 and four single samples.
void KemH264QuarterPelAverageSse2(const uint8_t* a, const uint8_t* b, int32_t srcStride, uint8_t* dst,
                                  int32_t dstStride, int32_t width, int32_t height)
{
    for (int32_t y = 0; y < height; ++y)
    {
        const uint8_t* ra = a + y * srcStride;
        const uint8_t* rb = b + y * srcStride;
        uint8_t* rd = dst + y * dstStride;
        int32_t x = 0;
        for (; x + 16 <= width; x += 16)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(rd + x),
                             _mm_avg_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(ra + x)),
                                          _mm_loadu_si128(reinterpret_cast<const __m128i*>(rb + x))));
        // These loads and stores touch exactly eight bytes, so nothing beyond the row's width is
        // read or overwritten.
        for (; x + 8 <= width; x += 8)
            _mm_storel_epi64(reinterpret_cast<__m128i*>(rd + x),
                             _mm_avg_epu8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(ra + x)),
                                          _mm_loadl_epi64(reinterpret_cast<const __m128i*>(rb + x))));
        // Same rounding as the register average: samples 1 and 2 give (1 + 2 + 1) >> 1 = 2. A
        // width of 4 is handled entirely here.
        for (; x < width; ++x)
            rd[x] = uint8_t((ra[x] + rb[x] + 1) >> 1);
    }
}

// The partition widths in registers (the bytes above a narrow row are zero in both operands, so
// they add nothing); any other width goes to the portable form.
uint32_t KemH264QuarterPelSadSse2(const uint8_t* src, int32_t srcStride, const uint8_t* a, const uint8_t* b,
                                  int32_t stride, int32_t width, int32_t height)
{
    __m128i sum = _mm_setzero_si128();
    // The SAD instruction leaves one sum per eight bytes, at most 8 * 255 = 2040, in the low bits
    // of each 64-bit half with zeros above. Adding in 32-bit lanes therefore loses nothing for any
    // realistic height.
    auto row = [&](__m128i s, __m128i x, __m128i y) { sum = _mm_add_epi32(sum, _mm_sad_epu8(s, _mm_avg_epu8(x, y))); };
    // Copying through an integer allows any alignment and reads only the four bytes of the row.
    auto load32 = [](const uint8_t* p)
    {
        int32_t v;
        std::memcpy(&v, p, sizeof(v));
        return _mm_cvtsi32_si128(v);
    };
    auto load64 = [](const uint8_t* p) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)); };
    auto load128 = [](const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); };
    switch (width)
    {
    case 16:
        for (int32_t y = 0; y < height; ++y, src += srcStride, a += stride, b += stride)
            row(load128(src), load128(a), load128(b));
        break;
    case 8:
        for (int32_t y = 0; y < height; ++y, src += srcStride, a += stride, b += stride)
            row(load64(src), load64(a), load64(b));
        break;
    case 4:
        for (int32_t y = 0; y < height; ++y, src += srcStride, a += stride, b += stride)
            row(load32(src), load32(a), load32(b));
        break;
    default:
        return KemH264QuarterPelSadC(src, srcStride, a, b, stride, width, height);
    }
    // The upper half holds the sum of bytes 8 to 15 and is zero for widths 4 and 8, so one
    // reduction serves all three widths.
    return uint32_t(_mm_cvtsi128_si32(_mm_add_epi32(sum, _mm_unpackhi_epi64(sum, sum))));
}

namespace
{
// Rows p and p + step in the two halves.
__attribute__((target("avx2"))) inline __m256i TwoRows(const uint8_t* p, int32_t step)
{
    // The intrinsic takes the address of the high half first, so row p ends up in the low half.
    // Source and both predictions go through the same helper, which keeps their rows paired.
    return _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(p + step), reinterpret_cast<const __m128i*>(p));
}

// Rows p, p + step, p + 2 step and p + 3 step of eight samples in the four quarters.
__attribute__((target("avx2"))) inline __m256i FourRows8(const uint8_t* p, int32_t step)
{
    uint64_t r[4];
    for (int i = 0; i < 4; ++i)
        std::memcpy(&r[i], p + i * step, sizeof r[i]);
    // Arguments run from the highest quarter to the lowest, which places row p in the lowest one.
    return _mm256_set_epi64x(int64_t(r[3]), int64_t(r[2]), int64_t(r[1]), int64_t(r[0]));
}
} // namespace

// Two rows of sixteen or four rows of eight per step (every partition's height is a multiple of
// four); other shapes go to the SSE2 form.
__attribute__((target("avx2"))) uint32_t KemH264QuarterPelSadAvx2(const uint8_t* src, int32_t srcStride,
                                                                  const uint8_t* a, const uint8_t* b, int32_t stride,
                                                                  int32_t width, int32_t height)
{
    __m256i sum = _mm256_setzero_si256();
    // Two rows are consumed per step, so an odd height would read one row too many; such a block
    // takes the SSE2 path instead.
    if (width == 16 && (height & 1) == 0)
    {
        for (int32_t y = 0; y < height; y += 2, src += 2 * srcStride, a += 2 * stride, b += 2 * stride)
            sum = _mm256_add_epi64(sum, _mm256_sad_epu8(TwoRows(src, srcStride),
                                                        _mm256_avg_epu8(TwoRows(a, stride), TwoRows(b, stride))));
    }
    else if (width == 8 && (height & 3) == 0)
    {
        for (int32_t y = 0; y < height; y += 4, src += 4 * srcStride, a += 4 * stride, b += 4 * stride)
            sum = _mm256_add_epi64(sum, _mm256_sad_epu8(FourRows8(src, srcStride),
                                                        _mm256_avg_epu8(FourRows8(a, stride), FourRows8(b, stride))));
    }
    else
        return KemH264QuarterPelSadSse2(src, srcStride, a, b, stride, width, height);
    // Four 64-bit partial sums are folded to two and then to one. A 16 x 16 block reaches at most
    // 256 * 255 = 65280, so the cast to 32 bits is exact.
    const __m128i half = _mm_add_epi64(_mm256_castsi256_si128(sum), _mm256_extracti128_si256(sum, 1));
    return uint32_t(_mm_cvtsi128_si32(_mm_add_epi64(half, _mm_unpackhi_epi64(half, half))));
}

// Splits an 8 x 8 chroma difference into four 4 x 4 blocks of 16 consecutive values, ordered
// top-left, top-right, bottom-left, bottom-right. dc[i] receives the plain sum of block i's
// differences, computed from the same registers.
void KemH264ChromaResidualSse2(const uint8_t* source, int32_t sourceStride, const uint8_t* prediction,
                               int32_t predictionStride, int16_t* blocks, int16_t* dc)
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i ones = _mm_set1_epi16(1);
    for (int32_t half = 0; half < 2; ++half)
    {
        // Four rows of 8 differences: the low four of each row belong to the left block, the
        // high four to the right one.
        __m128i d[4];
        // The source and prediction pointers are not reset between halves: after four rows they
        // already stand at the lower two blocks.
        for (int32_t y = 0; y < 4; ++y, source += sourceStride, prediction += predictionStride)
            d[y] = _mm_sub_epi16(_mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(source)), zero),
                                 _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(prediction)), zero));
        // Each half fills two blocks of 16 values, so the lower pair begins at offset 32.
        int16_t* left = blocks + 32 * half;
        int16_t* right = left + 16;
        for (int32_t y = 0; y < 4; y += 2)
        {
            // Joining the low halves of rows y and y + 1 yields eight consecutive values of the
            // left block: positions 0 to 7 for y = 0 and 8 to 15 for y = 2.
            _mm_storeu_si128(reinterpret_cast<__m128i*>(left + 4 * y), _mm_unpacklo_epi64(d[y], d[y + 1]));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(right + 4 * y), _mm_unpackhi_epi64(d[y], d[y + 1]));
        }
        // Column sums stay within ±1020; pairs of them into 32-bit lanes: two lanes per block.
        const __m128i columns = _mm_add_epi16(_mm_add_epi16(d[0], d[1]), _mm_add_epi16(d[2], d[3]));
        const __m128i pairs = _mm_madd_epi16(columns, ones);
        // The 64-bit shift adds the second lane of a block to its first without mixing the blocks.
        // If every difference is 3, the columns are 12, the pairs 24 and the block sum 48.
        const __m128i sums = _mm_add_epi32(pairs, _mm_srli_epi64(pairs, 32));
        // A block sum lies within ±16 * 255 = ±4080, so narrowing to 16 bits is exact. The left
        // block's sum is in lane 0; the right block's is in lane 2, which the next line moves
        // down.
        dc[2 * half] = int16_t(_mm_cvtsi128_si32(sums));
        dc[2 * half + 1] = int16_t(_mm_cvtsi128_si32(_mm_unpackhi_epi64(sums, sums)));
    }
}

namespace
{
// INT16_MIN has no positive 16-bit counterpart and counts as 32767, which is what the saturating
// register forms produce. Changing this in one form alone would make the tiers disagree.
inline uint32_t Magnitude(int16_t v)
{
    return v == INT16_MIN ? 32767u : uint32_t(v < 0 ? -v : v);
}
// Adds up a 4 x 4 block whose rows lie stride values apart. The 32-bit total cannot overflow (16 *
// 32767 = 524272) and is clamped once at the end.
inline uint16_t SumOf(const int16_t* block, int32_t stride)
{
    uint32_t sum = 0;
    for (int32_t y = 0; y < 4; ++y)
        for (int32_t x = 0; x < 4; ++x)
            sum += Magnitude(block[y * stride + x]);
    return uint16_t(sum < 65535 ? sum : 65535);
}
// min(|v|, 32767) in each 16-bit lane.
inline __m128i Magnitudes(__m128i v)
{
    // Zero minus v saturates, so -32768 becomes 32767; for -5 the larger of -5 and 5 is kept.
    return _mm_max_epi16(v, _mm_subs_epi16(_mm_setzero_si128(), v));
}
inline __m128i Load(const int16_t* p)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
} // namespace

// Writes 24 sums: 16 for luma, then 8 for chroma. This form fixes the layout and the order that
// the SSE2 and AVX2 forms reproduce.
void KemH264BlockAbsSumsC(const int16_t* luma, const int16_t* chroma, uint16_t* sums)
{
    // Luma is stored as four 8 x 8 quadrants of 64 values with rows of eight, and blocks are
    // numbered within each quadrant. Block 6 starts at 64 * 1 + 32 * 1 + 4 * 0 = 96, the
    // bottom-left block of the second quadrant.
    for (uint32_t k = 0; k < 16; ++k)
        sums[k] = SumOf(luma + 64 * (k / 4) + 32 * ((k / 2) % 2) + 4 * (k % 2), 8);
    // Chroma blocks are already contiguous, 16 values each, hence the stride of 4.
    for (uint32_t j = 0; j < 8; ++j)
        sums[16 + j] = SumOf(chroma + 16 * j, 4);
}

void KemH264BlockAbsSumsSse2(const int16_t* luma, const int16_t* chroma, uint16_t* sums)
{
    // Saturating sums of values of at most 32767 reach min(65535, the sum) in any order.
    for (uint32_t half = 0; half < 8; ++half)
    {
        // Four rows of 8 of a quadrant: the low four lanes belong to the left block, the high
        // four to the right one.
        const int16_t* rows = luma + 32 * half;
        const __m128i columns = _mm_adds_epu16(_mm_adds_epu16(Magnitudes(Load(rows)), Magnitudes(Load(rows + 8))),
                                               _mm_adds_epu16(Magnitudes(Load(rows + 16)), Magnitudes(Load(rows + 24))));
        // Shifting inside 64-bit halves folds each block's four columns while left and right stay
        // apart. Zeros are shifted in, so only lanes 0 and 4 end up with complete sums; the other
        // lanes hold partial ones and are ignored.
        const __m128i pairs = _mm_adds_epu16(columns, _mm_srli_epi64(columns, 32));
        const __m128i whole = _mm_adds_epu16(pairs, _mm_srli_epi64(pairs, 16));
        sums[2 * half] = uint16_t(_mm_extract_epi16(whole, 0));
        sums[2 * half + 1] = uint16_t(_mm_extract_epi16(whole, 4));
    }
    for (uint32_t j = 0; j < 8; ++j)
    {
        const __m128i eight = _mm_adds_epu16(Magnitudes(Load(chroma + 16 * j)), Magnitudes(Load(chroma + 16 * j + 8)));
        // Here the whole register belongs to one block, so the first fold can shift across all 128
        // bits.
        const __m128i four = _mm_adds_epu16(eight, _mm_srli_si128(eight, 8));
        const __m128i two = _mm_adds_epu16(four, _mm_srli_epi64(four, 32));
        sums[16 + j] = uint16_t(_mm_extract_epi16(_mm_adds_epu16(two, _mm_srli_epi64(two, 16)), 0));
    }
}

namespace
{
__attribute__((target("avx2"))) inline __m256i Magnitudes256(__m256i v)
{
    return _mm256_max_epi16(v, _mm256_subs_epi16(_mm256_setzero_si256(), v));
}
__attribute__((target("avx2"))) inline __m256i Load256(const int16_t* p)
{
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}
// Each group of four lanes summed into its first lane (saturating).
__attribute__((target("avx2"))) inline __m256i FoldFours(__m256i v)
{
    // Lanes 1, 2, 3, 4 become 4 and 6 in the first two lanes, and the second step leaves 10 in the
    // first. The remaining lanes hold leftovers that callers must not read.
    const __m256i pairs = _mm256_adds_epu16(v, _mm256_srli_epi64(v, 32));
    return _mm256_adds_epu16(pairs, _mm256_srli_epi64(pairs, 16));
}
} // namespace

__attribute__((target("avx2"))) void KemH264BlockAbsSumsAvx2(const int16_t* luma, const int16_t* chroma,
                                                              uint16_t* sums)
{
    // The aligned store used below requires this 32-byte alignment.
    alignas(32) uint16_t lanes[16];
    for (uint32_t q = 0; q < 4; ++q)
    {
        // Two rows of 8 per register: rows 0 + 2 and 1 + 3 of the quadrant's top half, then of
        // its bottom half; the halves' 128-bit lanes added give the top blocks' four columns (left
        // block, right block) beside the bottom blocks'.
        const int16_t* p = luma + 64 * q;
        const __m256i top = _mm256_adds_epu16(Magnitudes256(Load256(p)), Magnitudes256(Load256(p + 16)));
        const __m256i bottom = _mm256_adds_epu16(Magnitudes256(Load256(p + 32)), Magnitudes256(Load256(p + 48)));
        // Selector 0x20 pairs the low halves of top and bottom, 0x31 their high halves. Their sum
        // has the top blocks' columns in the low half and the bottom blocks' in the high half.
        const __m256i columns = _mm256_adds_epu16(_mm256_permute2x128_si256(top, bottom, 0x20),
                                                  _mm256_permute2x128_si256(top, bottom, 0x31));
        _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), FoldFours(columns));
        // Lanes 0, 4, 8 and 12 are top-left, top-right, bottom-left and bottom-right, the same
        // numbering as in the portable form.
        sums[4 * q] = lanes[0];
        sums[4 * q + 1] = lanes[4];
        sums[4 * q + 2] = lanes[8];
        sums[4 * q + 3] = lanes[12];
    }
    for (uint32_t j = 0; j < 8; j += 2)
    {
        // Two blocks: their 16 values folded to 8 side by side, then to 4 and to one.
        const __m256i a = Magnitudes256(Load256(chroma + 16 * j)), b = Magnitudes256(Load256(chroma + 16 * j + 16));
        const __m256i eights = _mm256_adds_epu16(_mm256_permute2x128_si256(a, b, 0x20),
                                                 _mm256_permute2x128_si256(a, b, 0x31));
        // This byte shift works within each 128-bit half, so block j stays in the low half and
        // block j + 1 in the high half. Their sums come out in lanes 0 and 8.
        _mm256_store_si256(reinterpret_cast<__m256i*>(lanes),
                           FoldFours(_mm256_adds_epu16(eights, _mm256_srli_si256(eights, 8))));
        sums[16 + j] = lanes[0];
        sums[16 + j + 1] = lanes[8];
    }
}

namespace
{
inline void FillRow8(uint8_t* out, uint64_t value)
{
    std::memcpy(out, &value, sizeof(value));
}
// Multiplying a sample by this constant repeats it in all eight bytes: 0x5A becomes
// 0x5A5A5A5A5A5A5A5A.
constexpr uint64_t kByteLanes = 0x0101010101010101ull;
} // namespace

// Predicts an 8 x 8 chroma block from the row above s and the column to its left. Only mode 0
// consults flags; modes 1 to 3 read their neighbours unconditionally, so the caller must pick them
// only where those samples exist. Returns 0 on success.
uint32_t KemH264PredictIntraChromaSse2(const uint8_t* s, int32_t stride, uint8_t* out, int32_t outStride,
                                       uint32_t flags, uint32_t mode)
{
    const uint8_t* above = s - stride;
    switch (mode)
    {
    case 0:
    {
        const bool top = (flags & KemH264AvailableTop) != 0, left = (flags & KemH264AvailableLeft) != 0;
        int32_t sumTop[2] = {0, 0}, sumLeft[2] = {0, 0};
        if (top)
        {
            // Each half of the row above summed alone: the SAD of its four bytes against zero.
            const __m128i row = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(above));
            const __m128i halves = _mm_sad_epu8(_mm_unpacklo_epi32(row, _mm_setzero_si128()),
                                                _mm_setzero_si128());
            sumTop[0] = _mm_cvtsi128_si32(halves);
            sumTop[1] = _mm_cvtsi128_si32(_mm_unpackhi_epi64(halves, halves));
        }
        if (left)
            for (int32_t i = 0; i < 4; ++i)
            {
                // Entry 0 covers the left samples of rows 0 to 3, entry 1 those of rows 4 to 7,
                // matching the block row index by used below.
                sumLeft[0] += s[i * stride - 1];
                sumLeft[1] += s[(4 + i) * stride - 1];
            }
        // The diagonal blocks use both sides; the top-right block prefers the samples above it,
        // the bottom-left block those to its left.
        uint64_t dc[2][2];
        for (int32_t by = 0; by < 2; ++by)
            for (int32_t bx = 0; bx < 2; ++bx)
            {
                const int32_t t = sumTop[bx], l = sumLeft[by];
                int32_t v;
                // With four samples of 100 above and four of 120 to the left, t = 400 and l = 480
                // give (400 + 480 + 4) >> 3 = 110. With the top alone the result is (400 + 2) >> 2
                // = 100, and with neither side it is 128.
                if (bx == by)
                    v = top && left ? (t + l + 4) >> 3 : top ? (t + 2) >> 2 : left ? (l + 2) >> 2 : 128;
                else if (bx == 1)
                    v = top ? (t + 2) >> 2 : left ? (l + 2) >> 2 : 128;
                else
                    v = left ? (l + 2) >> 2 : top ? (t + 2) >> 2 : 128;
                // v is at most 255, so the product fits in 32 bits. The 64-bit type is needed for
                // the shift by 32 that places the right block's samples.
                dc[by][bx] = uint64_t(v) * 0x01010101u;
            }
        for (int32_t by = 0; by < 2; ++by)
        {
            // On this little-endian platform the low 32 bits are stored first and so become the
            // left four samples.
            const uint64_t row = dc[by][0] | dc[by][1] << 32;
            for (int32_t y = 0; y < 4; ++y)
                FillRow8(out + (4 * by + y) * outStride, row);
        }
        return 0;
    }
    case 1:
        for (int32_t y = 0; y < 8; ++y)
            FillRow8(out + y * outStride, s[y * stride - 1] * kByteLanes);
        return 0;
    case 2:
    {
        uint64_t row;
        std::memcpy(&row, above, sizeof(row));
        for (int32_t y = 0; y < 8; ++y)
            FillRow8(out + y * outStride, row);
        return 0;
    }
    case 3:
    {
        int32_t h = 0, v = 0;
        // At i = 3 both differences reach index -1, which is the corner sample above and to the
        // left. Mode 3 thus needs the corner as well as both edges.
        for (int32_t i = 0; i < 4; ++i)
        {
            h += (i + 1) * (above[4 + i] - above[2 - i]);
            v += (i + 1) * (s[(4 + i) * stride - 1] - s[(2 - i) * stride - 1]);
        }
        const int32_t a = 16 * (s[7 * stride - 1] + above[7]);
        // b and c are the horizontal and vertical slopes in 1/32 of a sample. A row above that
        // rises by 2 per sample gives h = 120 and b = (34 * 120 + 32) >> 6 = 64, which is 2 after
        // the final shift by 5.
        const int32_t b = (34 * h + 32) >> 6, c = (34 * v + 32) >> 6;
        // a + 16 + b (x − 3) + c (y − 3) lies within [−10840, 19016]: 16-bit lanes hold it.
        __m128i row = _mm_add_epi16(_mm_set1_epi16(int16_t(a + 16 - 3 * c)),
                                    _mm_mullo_epi16(_mm_set1_epi16(int16_t(b)), _mm_setr_epi16(-3, -2, -1, 0, 1, 2, 3, 4)));
        const __m128i step = _mm_set1_epi16(int16_t(c));
        // The row register starts at y = 0 and gains c per row, which replaces a multiplication
        // for each sample.
        for (int32_t y = 0; y < 8; ++y, row = _mm_add_epi16(row, step))
        {
            // The arithmetic shift keeps negative values negative, so the unsigned pack can clamp
            // to 0..255: -40 becomes -2 and then 0.
            const __m128i shifted = _mm_srai_epi16(row, 5);
            _mm_storel_epi64(reinterpret_cast<__m128i*>(out + y * outStride), _mm_packus_epi16(shifted, shifted));
        }
        return 0;
    }
    default:
        // An unknown mode is reported before anything has been written to out.
        return KemH264IntraUnknownMode;
    }
}

// Computes the SAD of one 4 x 4 source block for each mode whose bit is set in modes. Entries of
// sads for modes not requested keep their old contents, so the caller must not compare them.
void KemH264Intra4x4SadsC(const KemH264Intra4x4Edge* edge, const uint8_t* source, int32_t sourceStride,
                          uint32_t modes, uint16_t* sads)
{
    for (uint32_t m = 0; m < 9; ++m)
    {
        if ((modes >> m & 1) == 0)
            continue;
        // A mode is just 16 indices into the edge's values, one per sample in row order. No
        // filtering happens here, so every value a requested mode refers to must already be in the
        // edge.
        const uint8_t* at = KemH264Intra4x4EdgeIndices[m];
        uint32_t sad = 0;
        for (int32_t i = 0; i < 16; ++i)
        {
            const int32_t d = int32_t(source[(i >> 2) * sourceStride + (i & 3)]) - int32_t(edge->values[at[i]]);
            sad += uint32_t(d < 0 ? -d : d);
        }
        // At most 16 * 255 = 4080, so 16 bits suffice.
        sads[m] = uint16_t(sad);
    }
}

namespace
{
// The 4 × 4 source block's rows in one register.
inline __m128i SourceBlock4x4(const uint8_t* source, int32_t stride)
{
    // Gathering the rows back to back gives byte i the sample at row i >> 2, column i & 3, the
    // order of the mode index tables.
    uint32_t rows[4];
    for (int32_t y = 0; y < 4; ++y)
        std::memcpy(&rows[y], source + y * stride, 4);
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows));
}
inline uint16_t SadSum(__m128i sums)
{
    // The two partial sums sit in 16-bit lanes 0 and 4, one for each eight bytes.
    return uint16_t(_mm_cvtsi128_si32(sums) + _mm_extract_epi16(sums, 4));
}
} // namespace

void KemH264Intra4x4SadsSse2(const KemH264Intra4x4Edge* edge, const uint8_t* source, int32_t sourceStride,
                             uint32_t modes, uint16_t* sads)
{
    const __m128i block = SourceBlock4x4(source, sourceStride);
    for (uint32_t m = 0; m < 9; ++m)
    {
        if ((modes >> m & 1) == 0)
            continue;
        const uint8_t* at = KemH264Intra4x4EdgeIndices[m];
        // The prediction is assembled in two 64-bit integers, sample i in byte i of low and sample
        // 8 + i in byte i of high, to line up with the source block.
        uint64_t low = 0, high = 0;
        for (int32_t i = 0; i < 8; ++i)
        {
            low |= uint64_t(edge->values[at[i]]) << (8 * i);
            high |= uint64_t(edge->values[at[8 + i]]) << (8 * i);
        }
        sads[m] = SadSum(_mm_sad_epu8(block, _mm_set_epi64x(int64_t(high), int64_t(low))));
    }
}

// The edge's 40 values in three registers; each index picks its byte from all three by its low
// four bits and keeps the one of its sixteen.
__attribute__((target("avx2"))) void KemH264Intra4x4SadsAvx2(const KemH264Intra4x4Edge* edge, const uint8_t* source,
                                                             int32_t sourceStride, uint32_t modes, uint16_t* sads)
{
    const __m128i block = SourceBlock4x4(source, sourceStride);
    const __m128i v0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(edge->values));
    const __m128i v1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(edge->values + 16));
    // Only eight bytes are loaded, because the values end at index 39.
    const __m128i v2 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(edge->values + 32));
    const __m128i fifteen = _mm_set1_epi8(15), thirtyOne = _mm_set1_epi8(31);
    for (uint32_t m = 0; m < 9; ++m)
    {
        if ((modes >> m & 1) == 0)
            continue;
        const __m128i at = _mm_loadu_si128(reinterpret_cast<const __m128i*>(KemH264Intra4x4EdgeIndices[m]));
        // The shuffle uses only the low four bits of an index below 128. For index 20 both
        // shuffles take byte 4, and as 20 > 15 the one from v1 is kept, which is value 20.
        __m128i prediction = _mm_blendv_epi8(_mm_shuffle_epi8(v0, at), _mm_shuffle_epi8(v1, at),
                                             _mm_cmpgt_epi8(at, fifteen));
        // This blend has to come second, because indices above 31 also pass the test against 15.
        // Index 35 takes byte 3 of v2, which is value 32 + 3.
        prediction = _mm_blendv_epi8(prediction, _mm_shuffle_epi8(v2, at), _mm_cmpgt_epi8(at, thirtyOne));
        sads[m] = SadSum(_mm_sad_epu8(block, prediction));
    }
}

// Copies the pointer into the macroblock, so a later reload of the table does not reach
// macroblocks already set up.
void KemH264EncSelectInverseTransform(KemH264EncMacroblock* mb, bool columnsFirst)
{
    mb->inverseTransform4x4 = columnsFirst ? KemH264EncoderKernels.inverseTransform4x4ColumnsFirst
                                           : KemH264EncoderKernels.inverseTransform4x4;
}

// Fills the table in ascending tiers, each overwriting the entries it improves on. maxTier is an
// upper limit: a tier is used only if it is within the limit and also reported as available.
void KemH264EncoderKernelTableLoad(KemH264EncoderKernelTable* table, KemH264CodecKernelTier maxTier)
{
    // Every entry is first set to its portable form, so the result does not depend on what the
    // table held before.
    table->quarterPelAverage = KemH264QuarterPelAverageC;
    table->inverseTransform4x4 = KemH264InvTransform4x4;
    table->inverseTransform4x4ColumnsFirst = KemH264InvTransform4x4ColumnsFirst;
    table->quarterPelSad = KemH264QuarterPelSadC;
    table->chromaResidual = KemH264ChromaResidualC;
    table->predictIntraChroma = KemH264PredictIntraChroma;
    table->scanFastIntra = KemH264ScanFastIntra;
    table->blockAbsSums = KemH264BlockAbsSumsC;
    table->intra4x4Sads = KemH264Intra4x4SadsC;
    if (maxTier >= KemH264CodecKernelTierSse2 && KemH264CodecKernelTierAvailable(KemH264CodecKernelTierSse2))
    {
        table->quarterPelAverage = KemH264QuarterPelAverageSse2;
        table->inverseTransform4x4 = KemH264InvTransform4x4Sse2;
        table->inverseTransform4x4ColumnsFirst = KemH264InvTransform4x4ColumnsFirstSse2;
        table->quarterPelSad = KemH264QuarterPelSadSse2;
        table->chromaResidual = KemH264ChromaResidualSse2;
        table->predictIntraChroma = KemH264PredictIntraChromaSse2;
        table->scanFastIntra = KemH264ScanFastIntraSse2;
        table->blockAbsSums = KemH264BlockAbsSumsSse2;
        table->intra4x4Sads = KemH264Intra4x4SadsSse2;
    }
    // Entries without an AVX2 form, such as the averaging and the inverse transforms, keep what
    // the previous step chose.
    if (maxTier >= KemH264CodecKernelTierAvx2 && KemH264CodecKernelTierAvailable(KemH264CodecKernelTierAvx2))
    {
        table->quarterPelSad = KemH264QuarterPelSadAvx2;
        table->scanFastIntra = KemH264ScanFastIntraAvx2;
        table->blockAbsSums = KemH264BlockAbsSumsAvx2;
        table->intra4x4Sads = KemH264Intra4x4SadsAvx2;
    }
}

// Calls are counted through g_counter, and each one is meant to be matched by a
// KemH264EncoderUninitialize call.
bool KemH264EncoderInitialize()
{
    return KemInitTableInitializeCounted(kTable, sizeof(kTable) / sizeof(kTable[0]), &g_counter);
}

void KemH264EncoderUninitialize()
{
    KemInitTableUninitializeCounted(kTable, sizeof(kTable) / sizeof(kTable[0]), &g_counter);
}

// Stores in each macroblock record where its samples begin in the reconstruction planes. records
// must hold widthInMbs * heightInMbs entries in row order, and the offsets are valid only for the
// strides given here.
void KemH264MbAddressTableInit(uint32_t widthInMbs, uint32_t heightInMbs, KemH264MbRecord* records, int32_t lumaStride,
                               int32_t chromaStride)
{
    for (uint32_t y = 0; y < heightInMbs; ++y)
        for (uint32_t x = 0; x < widthInMbs; ++x)
        {
            KemH264MbRecord& r = records[y * widthInMbs + x];
            // For x = 2, y = 1 and a luma stride of 64 the offset is 32 + 16 * 64 = 1056; with a
            // chroma stride of 32 the chroma offset is 16 + 8 * 32 = 272. The casts keep the
            // product signed.
            r.reconLumaOffset = int32_t(16 * x) + int32_t(16 * y) * lumaStride;
            r.reconChromaOffset = int32_t(8 * x) + int32_t(8 * y) * chromaStride;
        }
}
