// kem: own-translation-unit (compiled with processor or optimisation options of its own, which must not reach other files)
#include "H264/encoder/KemH264EncMbCoding.h"

#include <immintrin.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "H264/encoder/KemH264EncIntraDecision.h"
#include "H264/encoder/KemH264EncMacroblock.h"
#include "H264/encoder/KemH264EncReconstruction.h"
#include "H264/encoder/KemH264EncoderKernels.h"
#include "H264/common/KemH264IntraPrediction.h"
#include "H264/common/KemH264MbRecord.h"
#include "H264/common/KemH264SliceContext.h"
#include "Video/KemVideoKernelTable.h"

// Chooses the intra luma coding of one macroblock and weighs intra against inter, using per-QP
// tables and SAD-based costs. Three interchangeable scans sort the sixteen 4 × 4 source blocks by
// flatness, and all of them finish in TakeBlock, so masks and counts are built one way.
// KemH264DecideIntraLuma reaches a scan through the kernel table, hands the masks to the 4 × 4
// mode search and the counts to the tests that drop 4 × 4 or narrow 16 × 16. The comparison
// functions are pure arithmetic on costs the caller supplies. Nothing is kept between calls;
// results go to the record, the work macroblock and the output pointers.
const uint32_t KemH264IntraCheckThreshold[5][52] = {
    {0},
    {307, 310, 313, 315,  318,  320,  321,  323,  325,  327,  329,  331,  333,  336,  340,  344, 349, 354,
     361, 369, 378, 388,  400,  414,  429,  447,  466,  489,  513,  541,  571,  605,  642,  682, 727, 775,
     828, 885, 947, 1014, 1086, 1164, 1248, 1338, 1434, 1536, 1646, 1763, 1888, 2020, 2160, 2309},
    {615,  621,  626,  631,  635,  639,  643,  646,  650,  654,  657,  662,  667,  673,  679,  688,  697,  708,
     722,  737,  755,  776,  800,  827,  858,  893,  933,  977,  1027, 1082, 1142, 1210, 1284, 1365, 1454, 1550,
     1656, 1770, 1894, 2028, 2173, 2329, 2496, 2675, 2867, 3073, 3292, 3526, 3775, 4040, 4321, 4619},
    {1229, 1241, 1252, 1261, 1270, 1278, 1285, 1292, 1299, 1307, 1314, 1323, 1333, 1345, 1358, 1375, 1394, 1416,
     1443, 1474, 1510, 1552, 1599, 1654, 1716, 1786, 1865, 1954, 2053, 2163, 2284, 2419, 2567, 2729, 2907, 3100,
     3311, 3540, 3788, 4056, 4345, 4657, 4991, 5350, 5734, 6145, 6584, 7052, 7550, 8079, 8641, 9237},
    {3758096383u, 3758096383u, 3758096383u, 3758096383u, 3758096383u, 3758096383u, 3758096383u, 3758096383u,
     3758096383u, 3758096383u, 3758096383u, 3758096383u, 3758096383u, 3758096383u, 3758096383u, 3758096383u,
     3758096383u, 3758096383u, 3758096383u, 3758096383u, 3758096383u, 3758096383u, 3758096383u, 3758096383u,
     3758096383u, 3758096383u, 3758096383u, 3758096383u, 3758096383u, 3758096383u, 3758096383u, 3758096383u,
     3758096383u, 3758096383u, 3758096383u, 3758096383u, 3758096383u, 3758096383u, 3758096383u, 3758096383u,
     3758096383u, 3758096383u, 3758096383u, 3758096383u, 3758096383u, 3758096383u, 3758096383u, 3758096383u,
     3758096383u, 3758096383u, 3758096383u, 3758096383u}};

// Compared strictly: at QP 26 an inter cost of 2729 is still weighed against intra, while 2730
// forces intra.
const uint16_t KemH264ForcedIntraThreshold[52] = {
    1232, 1270, 1310, 1350, 1392, 1435, 1480, 1526, 1573, 1622, 1673, 1725, 1778, 1834, 1891, 1949, 2010, 2072,
    2137, 2203, 2272, 2342, 2415, 2490, 2567, 2647, 2729, 2814, 2902, 2992, 3085, 3181, 3279, 3381, 3486, 3595,
    3706, 3822, 3940, 4063, 4189, 4319, 4453, 4592, 4735, 4882, 5033, 5190, 5351, 5517, 5689, 5865};

// Nothing is added up to QP 2 and 5000 at QP 51, so in the fast mode intra 4 × 4 needs a growing
// lead over 16 × 16 as the QP rises.
const uint16_t KemH264Intra4x4FastBias[52] = {
    0,   0,   0,   3,   6,   8,    10,   11,   18,   20,   25,   26,   27,   28,   30,   33,  46,  49,
    59,  74,  80,  86,  110, 121,  146,  153,  179,  210,  224,  256,  296,  315,  375,  415, 473, 512,
    578, 620, 740, 778, 892, 1032, 1076, 1126, 1252, 1356, 1487, 1719, 1832, 2350, 3000, 5000};

namespace
{

// Each mask bit sits at its H.264 mode number. Vertical, horizontal and DC are 0, 1 and 2 for both
// 4 × 4 and 16 × 16 blocks.
constexpr uint16_t kVertical = 1 << 0;
constexpr uint16_t kHorizontal = 1 << 1;
constexpr uint16_t kDc = 1 << 2;
// Modes 3, 7 and 8: diagonal down-left, vertical-left and horizontal-up.
constexpr uint16_t kDownLeftFamily = (1 << 3) | (1 << 7) | (1 << 8);
// Modes 4, 5 and 6: diagonal down-right, vertical-right and horizontal-down.
constexpr uint16_t kDownRightFamily = (1 << 4) | (1 << 5) | (1 << 6);
constexpr uint16_t kAllNine = 511;

// The modes a block tries from its flatness: vertically and horizontally (each from two
// columns or two rows), and along the down-right (d1) and down-left (d2) diagonals (which count
// only when it is flat neither way); a table by the four flags (1 vertical, 2 horizontal, 4 d1,
// 8 d2), so that no branch depends on the samples.
constexpr uint16_t ModesOf(uint32_t flags)
{
    const bool v = flags & 1, h = flags & 2, d1 = flags & 4, d2 = flags & 8;
    // The order of the tests gives the straight directions precedence over the diagonals: flags 5
    // (vertical and d1) yield only vertical and DC.
    if (v && h)
        return kDc;
    if (v)
        return kVertical | kDc;
    if (h)
        return kHorizontal | kDc;
    // Both diagonals may be flat at once, and their families then add up: flags 12 give modes 2 to
    // 8, mask 508. An empty mask means no direction stood out, so nothing is ruled out.
    const uint16_t mask = uint16_t((d2 ? kDownLeftFamily | kDc : 0) | (d1 ? kDownRightFamily | kDc : 0));
    return mask != 0 ? mask : kAllNine;
}
constexpr uint16_t kModesByFlags[16] = {ModesOf(0),  ModesOf(1),  ModesOf(2),  ModesOf(3), ModesOf(4),  ModesOf(5),
                                        ModesOf(6),  ModesOf(7),  ModesOf(8),  ModesOf(9), ModesOf(10), ModesOf(11),
                                        ModesOf(12), ModesOf(13), ModesOf(14), ModesOf(15)};

// Adds to the counts without clearing them, so a scan must zero them before its first block. k is
// in 8 × 8-quadrant order, not raster order. A block flat both ways raises all three counts.
void TakeBlock(KemH264FastIntraScan* scan, uint32_t k, uint32_t flags)
{
    scan->modeMasks[k] = kModesByFlags[flags & 15];
    scan->flatBoth += (flags & 3) == 3 ? 1 : 0;
    scan->flatVertical += flags & 1;
    scan->flatHorizontal += (flags >> 1) & 1;
}
} // namespace

void KemH264ScanFastIntra(const uint8_t* source, int32_t stride, KemH264FastIntraScan* scan)
{
    scan->flatBoth = scan->flatVertical = scan->flatHorizontal = 0;
    for (uint32_t k = 0; k < 16; ++k)
    {
        // Turns quadrant order into a sample position: k = 6 gives row 4, column 8, the lower left
        // block of the top right quadrant.
        const uint8_t* b = source + (8 * int32_t(k / 8) + 4 * int32_t((k / 2) % 2)) * stride +
                           8 * int32_t((k / 4) % 2) + 4 * int32_t(k % 2);
        auto p = [&](int32_t x, int32_t y) -> int32_t { return b[y * stride + x]; };
        // Three times the first sample less the other three, so a constant line gives 0. A column
        // 100, 98, 99, 101 gives 300 − 298 = 2, which is flat. Differences of opposite sign
        // cancel: 100, 110, 100, 90 also gives 0.
        const int32_t v0 = std::abs(3 * p(0, 0) - p(0, 1) - p(0, 2) - p(0, 3));
        const int32_t v2 = std::abs(3 * p(2, 0) - p(2, 1) - p(2, 2) - p(2, 3));
        const int32_t h0 = std::abs(3 * p(0, 0) - p(1, 0) - p(2, 0) - p(3, 0));
        const int32_t h2 = std::abs(3 * p(0, 2) - p(1, 2) - p(2, 2) - p(3, 2));
        // Both sampled lines must be flat. Columns 1 and 3, and rows 1 and 3, are not measured for
        // these two flags.
        const bool vFlat = v0 < KemH264FlatnessThreshold && v2 < KemH264FlatnessThreshold;
        const bool hFlat = h0 < KemH264FlatnessThreshold && h2 < KemH264FlatnessThreshold;
        // Each diagonal is a single line, from the top left corner down right and from the top
        // right corner down left.
        const bool d1Flat = std::abs(3 * p(0, 0) - p(1, 1) - p(2, 2) - p(3, 3)) < KemH264FlatnessThreshold;
        const bool d2Flat = std::abs(3 * p(3, 0) - p(2, 1) - p(1, 2) - p(0, 3)) < KemH264FlatnessThreshold;
        TakeBlock(scan, k, uint32_t(vFlat) | uint32_t(hFlat) << 1 | uint32_t(d1Flat) << 2 | uint32_t(d2Flat) << 3);
    }
}

void KemH264ScanFastIntraSse2(const uint8_t* source, int32_t stride, KemH264FastIntraScan* scan)
{
    // Each measure at every column of a block row of four sample rows, in 16-bit lanes (|value|
    // at most 3 × 255); a block's measures sit at its first column (and, vertically, its third).
    // Bit 2c of a flatness word is column c of the half (eight columns, two blocks).
    const __m128i zero = _mm_setzero_si128(), limit = _mm_set1_epi16(KemH264FlatnessThreshold);
    // SSE2 has no 16-bit absolute value, so the larger of x and −x is used. The byte mask yields
    // two equal bits per 16-bit lane, which is why column c is found at bit 2c.
    const auto flat = [&](__m128i x) {
        const __m128i magnitude = _mm_max_epi16(x, _mm_sub_epi16(zero, x));
        return uint32_t(_mm_movemask_epi8(_mm_cmplt_epi16(magnitude, limit)));
    };
    const auto three = [](__m128i x) { return _mm_add_epi16(x, _mm_add_epi16(x, x)); };
    // Raster block index (4 × row + column) → its flatness flags.
    uint8_t flags[16];
    for (int32_t by = 0; by < 4; ++by)
    {
        __m128i rows[4];
        for (int32_t i = 0; i < 4; ++i)
            rows[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + (4 * by + i) * stride));
        for (int32_t half = 0; half < 2; ++half)
        {
            __m128i a[4];
            for (int32_t i = 0; i < 4; ++i)
                a[i] = half ? _mm_unpackhi_epi8(rows[i], zero) : _mm_unpacklo_epi8(rows[i], zero);
            // Shifting right by 2, 4 and 6 bytes brings columns c + 1, c + 2 and c + 3 into lane
            // c. Zeros enter at the top, so the last three lanes hold no valid measure; only lanes
            // 0 and 4 are read, and lane 4 needs nothing beyond lane 7.
            const auto along = [&](__m128i r) { // 3 p(c) − p(c + 1) − p(c + 2) − p(c + 3) in a row
                return _mm_sub_epi16(three(r), _mm_add_epi16(_mm_add_epi16(_mm_srli_si128(r, 2), _mm_srli_si128(r, 4)),
                                                             _mm_srli_si128(r, 6)));
            };
            const uint32_t v = flat(_mm_sub_epi16(three(a[0]), _mm_add_epi16(_mm_add_epi16(a[1], a[2]), a[3])));
            const uint32_t h0 = flat(along(a[0])), h2 = flat(along(a[2]));
            // Row i is shifted by i columns, so lane c gathers the samples going down and to the
            // right from column c.
            const uint32_t d1 = flat(_mm_sub_epi16(
                three(a[0]), _mm_add_epi16(_mm_add_epi16(_mm_srli_si128(a[1], 2), _mm_srli_si128(a[2], 4)),
                                           _mm_srli_si128(a[3], 6))));
            // The top row is shifted by three columns and each lower row by one less, so lane c
            // holds the diagonal from column c + 3 down to column c.
            const uint32_t d2 = flat(_mm_sub_epi16(
                three(_mm_srli_si128(a[0], 6)),
                _mm_add_epi16(_mm_add_epi16(_mm_srli_si128(a[1], 4), _mm_srli_si128(a[2], 2)), a[3])));
            for (int32_t j = 0; j < 2; ++j)
            {
                const int32_t block = 4 * by + 2 * half + j;
                // Block j starts at column 4j, hence bit 8j, and its third column lies 4 bits
                // higher: for j = 1, bits 8 and 12 stand for columns 4 and 6.
                const uint32_t first = 1u << (8 * j), third = 1u << (8 * j + 4);
                flags[block] = uint8_t(((v & first) && (v & third) ? 1 : 0) | ((h0 & first) && (h2 & first) ? 2 : 0) |
                                       (d1 & first ? 4 : 0) | (d2 & first ? 8 : 0));
            }
        }
    }
    scan->flatBoth = scan->flatVertical = scan->flatHorizontal = 0;
    for (uint32_t k = 0; k < 16; ++k)
    {
        // Converts quadrant order to the raster index used by flags: k = 2 reads entry 4 and k =
        // 12 reads entry 10. This waits until all four block rows are measured, because quadrant
        // order jumps between rows.
        const uint32_t block = 4 * (2 * (k / 8) + (k / 2) % 2) + 2 * ((k / 4) % 2) + k % 2;
        TakeBlock(scan, k, flags[block]);
    }
}

namespace
{
// The AVX2 scan's measures: |x| below the threshold, one bit pair per 16-bit lane.
__attribute__((target("avx2"))) inline uint32_t Flat256(__m256i x)
{
    // The comparison is written as threshold greater than magnitude, AVX2 having only the
    // greater-than form; equality counts as not flat, as in the other scans.
    return uint32_t(
        _mm256_movemask_epi8(_mm256_cmpgt_epi16(_mm256_set1_epi16(KemH264FlatnessThreshold), _mm256_abs_epi16(x))));
}
__attribute__((target("avx2"))) inline __m256i Three256(__m256i x)
{
    return _mm256_add_epi16(x, _mm256_add_epi16(x, x));
}
// 3 p(c) − p(c + 1) − p(c + 2) − p(c + 3) along a row, inside each 128-bit half.
__attribute__((target("avx2"))) inline __m256i Along256(__m256i r)
{
    // The 256-bit byte shift works on each 128-bit half separately. No 4 × 4 block straddles
    // columns 7 and 8, so no measure that is read needs a sample from the other half.
    return _mm256_sub_epi16(
        Three256(r),
        _mm256_add_epi16(_mm256_add_epi16(_mm256_srli_si256(r, 2), _mm256_srli_si256(r, 4)), _mm256_srli_si256(r, 6)));
}
} // namespace

// The SSE2 form's arithmetic on both halves of a block row at once: a row's sixteen samples
// widened to 16-bit lanes put its columns 0–7 in the low 128-bit half and 8–15 in the high one,
// and every shift works inside a half as the SSE2 form's does on its own register. Bits 0–15 of
// a flatness word are the low half's, 16–31 the high one's.
__attribute__((target("avx2"))) void KemH264ScanFastIntraAvx2(const uint8_t* source, int32_t stride,
                                                              KemH264FastIntraScan* scan)
{
    uint8_t flags[16];
    for (int32_t by = 0; by < 4; ++by)
    {
        // The widening load keeps the sixteen columns in order across both halves; a 256-bit
        // unpack would interleave within each half instead.
        __m256i a[4];
        for (int32_t i = 0; i < 4; ++i)
            a[i] =
                _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(source + (4 * by + i) * stride)));
        const uint32_t v =
            Flat256(_mm256_sub_epi16(Three256(a[0]), _mm256_add_epi16(_mm256_add_epi16(a[1], a[2]), a[3])));
        const uint32_t h0 = Flat256(Along256(a[0])), h2 = Flat256(Along256(a[2]));
        const uint32_t d1 = Flat256(_mm256_sub_epi16(
            Three256(a[0]), _mm256_add_epi16(_mm256_add_epi16(_mm256_srli_si256(a[1], 2), _mm256_srli_si256(a[2], 4)),
                                             _mm256_srli_si256(a[3], 6))));
        const uint32_t d2 = Flat256(_mm256_sub_epi16(
            Three256(_mm256_srli_si256(a[0], 6)),
            _mm256_add_epi16(_mm256_add_epi16(_mm256_srli_si256(a[1], 4), _mm256_srli_si256(a[2], 2)), a[3])));
        for (int32_t half = 0; half < 2; ++half)
            for (int32_t j = 0; j < 2; ++j)
            {
                const int32_t block = 4 * by + 2 * half + j;
                // The high half starts at bit 16: half 1 with j = 1 tests bits 24 and 28, columns
                // 12 and 14.
                const uint32_t first = 1u << (16 * half + 8 * j), third = 1u << (16 * half + 8 * j + 4);
                flags[block] = uint8_t(((v & first) && (v & third) ? 1 : 0) | ((h0 & first) && (h2 & first) ? 2 : 0) |
                                       (d1 & first ? 4 : 0) | (d2 & first ? 8 : 0));
            }
    }
    scan->flatBoth = scan->flatVertical = scan->flatHorizontal = 0;
    for (uint32_t k = 0; k < 16; ++k)
    {
        const uint32_t block = 4 * (2 * (k / 8) + (k / 2) % 2) + 2 * ((k / 4) % 2) + k % 2;
        TakeBlock(scan, k, flags[block]);
    }
}

// The scan is read only in mode 1, so the full mode may pass one that was never filled.
bool KemH264Intra4x4Evaluated(uint32_t intraCodingMode, const KemH264FastIntraScan* scan)
{
    if (intraCodingMode == 0)
    {
        return true;
    }
    if (intraCodingMode >= 2)
    {
        return false;
    }
    return scan->flatBoth < 12 && scan->flatVertical < 12 && scan->flatHorizontal < 12;
}

// Meant for a scan that failed KemH264Intra4x4Evaluated in the fast mode, so at least one count is
// 12 or more. The last return then stands for the horizontal case without testing it.
uint32_t KemH264RestrictIntra16x16(const KemH264FastIntraScan* scan, uint32_t* penaltySteps)
{
    ++*penaltySteps;
    // Must come before the vertical test: 12 blocks flat both ways are also 12 vertically flat
    // ones, and would otherwise allow vertical as well.
    if (scan->flatBoth >= 12)
    {
        return 1u << 2;
    }
    if (scan->flatVertical >= 12)
    {
        return (1u << 0) | (1u << 2);
    }
    return (1u << 1) | (1u << 2);
}

bool KemH264IntraCheckWanted(uint32_t intraSkipMode, uint32_t qp, uint32_t interCost, uint32_t chromaSad)
{
    // A skip mode above 4 uses the last row, whose huge values ordinary costs do not reach; row 0
    // is all zero, so any non-zero cost or SAD asks for the check. In mode 1 at QP 26 the
    // threshold is 466: an inter cost of 467 or a chroma SAD of 234 is enough. qp is not checked
    // and must be 0 to 51.
    const uint32_t threshold = KemH264IntraCheckThreshold[intraSkipMode < 5 ? intraSkipMode : 4][qp];
    return threshold < interCost || threshold / 2 < chromaSad;
}

uint32_t KemH264IntraMbCost(bool intra4x4, uint32_t mode16x16, uint32_t lumaCost, uint32_t chromaCost, uint32_t lambda)
{
    const uint32_t mbType = intra4x4 ? 5 : 6 + mode16x16;
    // An Exp-Golomb code takes one bit plus two for each halving of value + 1 down to 1. Type 5
    // goes 6, 3, 1 and costs 5 bits; type 7 goes 8, 4, 2, 1 and costs 7.
    uint32_t bits = 1;
    for (uint32_t v = mbType + 1; v > 1; v >>= 1)
    {
        bits += 2;
    }
    return lumaCost + lambda * bits + chromaCost;
}

bool KemH264PreferIntra(uint32_t interCost, uint32_t chromaSad, uint32_t chromaIntraCost, uint32_t intraCost,
                        uint32_t qp)
{
    // The sum is formed in 64 bits so that two large 32-bit costs cannot wrap and make inter look
    // cheap.
    uint64_t l = uint64_t(interCost) + chromaSad;
    if (interCost > KemH264ForcedIntraThreshold[qp] || uint64_t(4) * chromaIntraCost < chromaSad)
    {
        // No 32-bit intra cost exceeds this value, so the final comparison always picks intra.
        l = UINT32_MAX;
    }
    // A tie goes to intra.
    return l >= intraCost;
}

bool KemH264InterWinsWithoutLuma(uint32_t interCost, uint32_t chromaSad, uint32_t chromaIntraCost, uint32_t qp,
                                 uint32_t lambda)
{
    // The same condition that forces intra in KemH264PreferIntra. The two must stay alike, or this
    // shortcut would keep inter where the full comparison picks intra.
    if (interCost > KemH264ForcedIntraThreshold[qp] || uint64_t(4) * chromaIntraCost < chromaSad)
        return false;
    // Takes the luma cost as 0 and the type as 5 bits, the lower bound of KemH264IntraMbCost. With
    // λ = 5, an inter cost of 900 and SAD of 100 beat a chroma cost of 980, since 1000 < 1005. The
    // test is strict because a tie belongs to intra.
    return uint64_t(interCost) + chromaSad < uint64_t(chromaIntraCost) + 5 * uint64_t(lambda);
}

// Prices intra 4 × 4 first and 16 × 16 second, then keeps the cheaper. In the full mode the 4 × 4
// pass overwrites the macroblock's area of recon even when 16 × 16 wins, so recon is not final on
// return. The 16 × 16 prediction is unaffected, as it uses only samples outside the macroblock.
void KemH264DecideIntraLuma(KemH264SliceContext* sliceContext, KemH264EncMacroblock* mb, const uint8_t* source,
                            int32_t sourceStride, uint8_t* recon, int32_t reconStride, KemH264MbRecord* record,
                            uint32_t widthInMbs, uint8_t mbFlags, uint32_t intraCodingMode, uint32_t qp, uint32_t* cost,
                            uint16_t* kind)
{
    const uint32_t lambda = KemH264EncLambda[qp];
    KemH264FastIntraScan scan{};
    // Without a scan, every block must be free to try all nine modes.
    for (uint16_t& m : scan.modeMasks)
    {
        m = 511;
    }
    const bool fast = intraCodingMode == 1;
    if (fast)
    {
        KemH264EncoderKernels.scanFastIntra(source, sourceStride, &scan);
    }
    // Each step takes a quarter off the 16 × 16 cost that is returned: 1000 becomes 750 with one
    // step and 500 with two. At most two steps can occur here, so the subtraction cannot go below
    // zero.
    uint32_t penalty = 0;
    uint32_t allowed16 = 15;
    // Stays at the maximum when 4 × 4 is not evaluated, which makes it lose the final comparison.
    uint32_t total4 = UINT32_MAX;
    bool oneModeEverywhere = false;
    if (KemH264Intra4x4Evaluated(intraCodingMode, &scan))
    {
        uint64_t total = 24 * uint64_t(lambda) + (fast ? KemH264Intra4x4FastBias[qp] : 0);
        uint32_t counts[3] = {};
        int16_t residual[16];
        for (uint32_t k = 0; k < 16; ++k)
        {
            const int32_t bx = 8 * int32_t((k / 4) % 2) + 4 * int32_t(k % 2);
            const int32_t by = 8 * int32_t(k / 8) + 4 * int32_t((k / 2) % 2);
            const uint8_t* src = source + by * sourceStride + bx;
            const uint8_t flags = sliceContext->blockAvailability[k];
            // The prediction draws on modes already stored for neighbouring blocks, including
            // earlier blocks of this loop. Blocks must therefore run in coding order, with each
            // mode written to the record before the next block.
            const uint8_t predicted = KemH264PredictIntra4x4Mode(record, k, widthInMbs, flags);
            uint32_t blockCost = 0;
            uint8_t mode = 0;
            // The fast mode predicts from source samples; the full mode from the reconstruction.
            const uint8_t* neighbours = fast ? src : recon + by * reconStride + bx;
            const int32_t neighbourStride = fast ? sourceStride : reconStride;
            KemH264EncChooseIntra4x4Mode(src, sourceStride, neighbours, neighbourStride, flags, lambda, &blockCost,
                                         &mode, mb->intra4x4Prediction[k], predicted, scan.modeMasks[k]);
            // The low bits hold the mode, 0x80 marks it equal to the predicted one and 0x40 marks
            // it greater, where H.264 codes the remaining mode as mode − 1. With 2 predicted, mode
            // 2 is stored as 0x82, mode 5 as 0x45 and mode 1 as 0x01.
            record->intraModes[k] = uint8_t(mode | (mode == predicted ? 0x80 : 0) | (predicted < mode ? 0x40 : 0));
            if (!fast)
            {
                // Coded at once because later blocks predict from these reconstructed samples. The
                // fast mode reads source neighbours instead and codes no block in this loop.
                KemH264EncCodeIntra4x4Block(src, sourceStride, residual, 4, recon + by * reconStride + bx, reconStride,
                                            mb, int32_t(qp), k);
            }
            total += blockCost;
            if (mode <= 2)
            {
                ++counts[mode];
            }
        }
        total4 = total > UINT32_MAX ? UINT32_MAX : uint32_t(total);
        // True when all sixteen blocks chose vertical, all horizontal or all DC; 4 × 4 is then
        // turned down whatever its cost.
        oneModeEverywhere = counts[0] == 16 || counts[1] == 16 || counts[2] == 16;
    }
    else if (fast)
    {
        allowed16 = KemH264RestrictIntra16x16(&scan, &penalty);
    }
    // With neither a left nor a top neighbour the returned 16 × 16 cost drops by one more step.
    if ((mbFlags & (KemH264AvailableLeft | KemH264AvailableTop)) == 0)
    {
        ++penalty;
    }
    uint32_t cost16 = 0;
    uint8_t mode16 = 0;
    if (allowed16 == 15)
    {
        KemH264EncChooseIntra16x16Mode(source, sourceStride, recon, reconStride, mbFlags, lambda, &cost16, &mode16,
                                       mb->intra16x16Prediction, allowed16);
    }
    else
    {
        // A restricted set tries only its own modes (the general chooser always tries the mode
        // of the first available neighbour), in the chooser's order, the first best kept.
        cost16 = UINT32_MAX;
        const bool top = (mbFlags & KemH264AvailableTop) != 0;
        const bool left = (mbFlags & KemH264AvailableLeft) != 0;
        uint8_t prediction[256];
        for (uint8_t mode : {uint8_t(0), uint8_t(1), uint8_t(2)})
        {
            // DC needs no neighbour and is in every restricted set, so at least one mode is tried
            // and cost16 does not stay at the maximum.
            if ((allowed16 & (1u << mode)) == 0 || (mode == 0 && !top) || (mode == 1 && !left))
            {
                continue;
            }
            KemH264PredictIntra16x16(recon, reconStride, prediction, 16, mbFlags, mode);
            // The cost here is the plain SAD, with no λ term for the mode.
            const uint32_t sad = KemVideoKernels.sad16x16(source, sourceStride, prediction, 16);
            if (sad < cost16)
            {
                cost16 = sad;
                mode16 = mode;
                // Copied on each improvement so that the stored prediction still belongs to mode16
                // after a later, worse mode has been tried.
                std::memcpy(mb->intra16x16Prediction, prediction, sizeof(prediction));
            }
        }
    }
    // Compares against the 16 × 16 cost before any penalty step is taken off, and a tie goes to 16
    // × 16. When 4 × 4 wins, the modes written in the loop stay in the record.
    if (total4 < cost16 && !oneModeEverywhere)
    {
        *cost = total4;
        *kind = KemH264MbKindIntra4x4;
        return;
    }
    *cost = cost16 - (cost16 / 4) * penalty;
    *kind = KemH264MbKindIntra16x16;
    // Replaces the entry the 4 × 4 pass wrote for block 0. The other fifteen may still hold 4 × 4
    // candidates, so only entry 0 has meaning for this kind.
    record->intraModes[0] = mode16;
}
