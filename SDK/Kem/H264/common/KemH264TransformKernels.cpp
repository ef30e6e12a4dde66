/*
 * Turns 4 × 4 and 8 × 8 residual blocks into quantised levels and back, in plain integer
 * arithmetic. At compile time the short per-class constants are spread into raster-order tables,
 * so the loops index factor and coefficient by the same position. On the way down a block passes a
 * forward transform and then a quantiser; on the way back it passes a dequantiser and then an
 * inverse transform, whose closing (x + 32) >> 6 removes the remaining scale. The two macroblock
 * functions chain forward transform and quantiser in place. The constant tables are the only
 * shared state.
 */
#include "H264/common/KemH264TransformKernels.h"

#include <cstdlib>

namespace
{
// Multipliers and scale factors by position class. 4 × 4: both indices even, both odd, mixed.
constexpr int32_t kMf4[6][3] = {{13107, 5243, 8066}, {11916, 4660, 7490}, {10082, 4194, 6554},
                                {9362, 3647, 5825},  {8192, 3355, 5243},  {7282, 2893, 4559}};
constexpr int32_t kNorm4[6][3] = {{10, 16, 13}, {11, 18, 14}, {13, 20, 16}, {14, 23, 18}, {16, 25, 20}, {18, 29, 23}};
// 8 × 8 by the six classes of normAdjust8x8.
constexpr int32_t kMf8[6][6] = {{13107, 11428, 20972, 12222, 16777, 15481}, {11916, 10826, 19174, 11058, 14980, 14290},
                                {10082, 8943, 15978, 9675, 12710, 11985},   {9362, 8228, 14913, 8931, 11984, 11259},
                                {8192, 7346, 13159, 7740, 10486, 9777},     {7282, 6428, 11570, 6830, 9118, 8640}};
constexpr int32_t kNorm8[6][6] = {{20, 18, 32, 19, 25, 24}, {22, 19, 35, 21, 28, 26}, {26, 23, 42, 24, 33, 31},
                                  {28, 25, 45, 26, 35, 33}, {32, 28, 51, 30, 40, 38}, {36, 32, 58, 34, 46, 43}};

// Gives the column of kMf4 and kNorm4 for a position: (0, 0) gives 0 and (0, 1) gives 2, so at m =
// 0 their multipliers are 13107 and 8066.
constexpr int Class4(int i, int j)
{
    return (i % 2 == 0 && j % 2 == 0) ? 0 : (i % 2 == 1 && j % 2 == 1) ? 1 : 2;
}

// Gives the column of kMf8 and kNorm8. What falls through to 5 is an odd index paired with one
// that is 2 modulo 4: (1, 2) gives 5, while (1, 4) gives 3 and (2, 4) gives 4.
constexpr int Class8(int i, int j)
{
    return (i % 4 == 0 && j % 4 == 0)                                   ? 0
           : (i % 2 == 1 && j % 2 == 1)                                 ? 1
           : (i % 4 == 2 && j % 4 == 2)                                 ? 2
           : ((i % 4 == 0 && j % 2 == 1) || (i % 2 == 1 && j % 4 == 0)) ? 3
           : ((i % 4 == 0 && j % 4 == 2) || (i % 4 == 2 && j % 4 == 0)) ? 4
                                                                        : 5;
}

// One raster-order block per value of qP mod 6. The quotient qP / 6 enters later as a shift,
// because the quantiser step doubles every 6 qP.
template <typename T, int N> struct Table6
{
    T v[6][N * N];
};

constexpr Table6<int32_t, 4> MakeMf4()
{
    Table6<int32_t, 4> t{};
    for (int m = 0; m < 6; ++m)
        for (int k = 0; k < 16; ++k)
            t.v[m][k] = kMf4[m][Class4(k / 4, k % 4)];
    return t;
}
// The narrowing to 16 bits loses nothing, as the largest entry of kMf8 is 20972.
constexpr Table6<int16_t, 8> MakeMf8()
{
    Table6<int16_t, 8> t{};
    for (int m = 0; m < 6; ++m)
        for (int k = 0; k < 64; ++k)
            t.v[m][k] = int16_t(kMf8[m][Class8(k / 8, k % 8)]);
    return t;
}
constexpr Table6<int16_t, 8> MakeNorm8()
{
    Table6<int16_t, 8> t{};
    for (int m = 0; m < 6; ++m)
        for (int k = 0; k < 64; ++k)
            t.v[m][k] = int16_t(kNorm8[m][Class8(k / 8, k % 8)]);
    return t;
}
struct Dequant4
{
    int16_t v[52][16];
};
// Unlike the other tables this one has the shift by qP / 6 built in, hence a row for each of the
// 52 qP values. The largest factor, 23 << 8 = 5888 at qP 51, still fits 16 bits.
constexpr Dequant4 MakeDequant4()
{
    Dequant4 t{};
    for (int qp = 0; qp < 52; ++qp)
        for (int k = 0; k < 16; ++k)
            t.v[qp][k] = int16_t(kNorm4[qp % 6][Class4(k / 4, k % 4)] << (qp / 6));
    return t;
}

constexpr Table6<int32_t, 4> kMf4Table = MakeMf4();
constexpr Table6<int16_t, 8> kMf8Table = MakeMf8();
constexpr Table6<int16_t, 8> kNorm8Table = MakeNorm8();
constexpr Dequant4 kDequant4Table = MakeDequant4();

// Multiplying by the sign keeps the loops free of branches on the coefficient.
constexpr int32_t kSign[2] = {1, -1};

// Works on the magnitude so that rounding is symmetric about zero. An offset below half a step
// widens the zone that becomes 0: at qP 0 with mf 13107 and shift 15, x = 2 gives (26214 + 10922)
// >> 15 = 1 with the intra offset, but (26214 + 5461) >> 15 = 0 with the inter one.
inline int16_t QuantizeOne(int32_t x, uint32_t mf, uint32_t offset, int32_t shift)
{
    const int32_t negative = x < 0;
    // Callers pass 16-bit values, so the magnitude is at most 32768. Even times 20972 and with the
    // offset added, the unsigned product stays below 2^32.
    const uint32_t magnitude = uint32_t(negative ? -x : x);
    return int16_t(kSign[negative] * int32_t((magnitude * mf + offset) >> shift));
}

// first is the output array, so this has to run after the levels are written. Three non-zero
// levels including the DC give 0x83.
inline uint32_t ResultWord(const int16_t* first, uint32_t count)
{
    return count | (*first != 0 ? KemH264QuantFirstNonZero : 0u);
}

// One dimension of the forward 4 × 4 transform.
inline void Forward4(int32_t x0, int32_t x1, int32_t x2, int32_t x3, int32_t* y)
{
    // Sums feed the even outputs and differences the odd ones. Four inputs of 10 give 40, 0, 0, 0,
    // so two passes leave 16 × the block's mean at position 0.
    const int32_t s03 = x0 + x3, d03 = x0 - x3, s12 = x1 + x2, d12 = x1 - x2;
    y[0] = s03 + s12;
    y[1] = 2 * d03 + d12;
    y[2] = s03 - s12;
    y[3] = d03 - 2 * d12;
}

// One dimension of the forward 8 × 8 transform (arithmetic shifts).
inline void Forward8(const int32_t* p, int32_t* y)
{
    // The even outputs come from the sums a0 to a3, the odd ones from the differences a4 to a7.
    // Equal inputs give 8 × their value in y[0] and 0 elsewhere.
    const int32_t a0 = p[0] + p[7], a1 = p[1] + p[6], a2 = p[2] + p[5], a3 = p[3] + p[4];
    const int32_t a4 = p[0] - p[7], a5 = p[1] - p[6], a6 = p[2] - p[5], a7 = p[3] - p[4];
    const int32_t b0 = a0 + a3, b1 = a1 + a2, b2 = a0 - a3, b3 = a1 - a2;
    // a + (a >> 1) is 1.5 × a rounded down. The shifts drop bits, so regrouping these terms can
    // change the low bits of the result.
    const int32_t b4 = a5 + a6 + (a4 + (a4 >> 1));
    const int32_t b5 = a4 - a7 - (a6 + (a6 >> 1));
    const int32_t b6 = a4 + a7 - (a5 + (a5 >> 1));
    const int32_t b7 = a5 - a6 + (a7 + (a7 >> 1));
    y[0] = b0 + b1;
    y[4] = b0 - b1;
    y[2] = b2 + (b3 >> 1);
    y[6] = (b2 >> 1) - b3;
    y[1] = b4 + (b7 >> 2);
    y[7] = (b4 >> 2) - b7;
    y[3] = b5 + (b6 >> 2);
    y[5] = b6 - (b5 >> 2);
}

// One dimension of the inverse 8 × 8 transform of clause 8.5.13.2.
inline void Inverse8(const int32_t* d, int32_t* g)
{
    // The even inputs give e0, e2, e4 and e6, the odd inputs the rest. Shifts round down, so −(x
    // >> 1) is not (−x) >> 1: for x = 1 they are 0 and −1. The terms must keep this form or the
    // reconstruction stops matching the standard bit for bit.
    const int32_t e0 = d[0] + d[4];
    const int32_t e1 = -d[3] + d[5] - d[7] - (d[7] >> 1);
    const int32_t e2 = d[0] - d[4];
    const int32_t e3 = d[1] + d[7] - d[3] - (d[3] >> 1);
    const int32_t e4 = (d[2] >> 1) - d[6];
    const int32_t e5 = -d[1] + d[7] + d[5] + (d[5] >> 1);
    const int32_t e6 = d[2] + (d[6] >> 1);
    const int32_t e7 = d[3] + d[5] + d[1] + (d[1] >> 1);
    const int32_t f0 = e0 + e6, f1 = e1 + (e7 >> 2), f2 = e2 + e4, f3 = e3 + (e5 >> 2);
    const int32_t f4 = e2 - e4, f5 = (e3 >> 2) - e5, f6 = e0 - e6, f7 = e7 - (e1 >> 2);
    // Mirrored outputs g[i] and g[7 − i] are the sum and the difference of the same pair.
    g[0] = f0 + f7;
    g[1] = f2 + f5;
    g[2] = f4 + f3;
    g[3] = f6 + f1;
    g[4] = f6 - f1;
    g[5] = f4 - f3;
    g[6] = f2 - f5;
    g[7] = f0 - f7;
}

// One dimension of the inverse 4 × 4 transform of clause 8.5.12.2.
inline void Inverse4(int32_t d0, int32_t d1, int32_t d2, int32_t d3, int32_t* f)
{
    // Halving d1 and d3 drops their low bit, which is why rows then columns can differ in the last
    // bits from columns then rows.
    const int32_t e0 = d0 + d2, e1 = d0 - d2, e2 = (d1 >> 1) - d3, e3 = d1 + (d3 >> 1);
    f[0] = e0 + e3;
    f[1] = e1 + e2;
    f[2] = e1 - e2;
    f[3] = e0 - e3;
}

// Same arithmetic as KemH264Quantize4x4C, for the macroblock kernels: levels overwrite the
// coefficients, and the count comes without the DC bit.
void QuantizeBlock4x4(int16_t* block, int32_t stride, int32_t qP, int32_t isIntra, uint32_t* count)
{
    const int32_t shift = 15 + qP / 6;
    // A third of a step for intra and a sixth for inter, truncated: 10922 and 5461 at qP 0, where
    // the step is 2^15.
    const uint32_t offset = (1u << shift) / (isIntra ? 3u : 6u);
    const int32_t* mf = kMf4Table.v[qP % 6];
    uint32_t n = 0;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
        {
            int16_t& c = block[i * stride + j];
            c = QuantizeOne(c, uint32_t(mf[4 * i + j]), offset, shift);
            n += c != 0;
        }
    *count = n;
}
} // namespace

// m indexes the table directly and must be 0 to 5. The pointer refers to constant static data, so
// it stays valid and is not to be freed.
const int32_t* KemH264QuantMf4x4(int32_t m)
{
    return kMf4Table.v[m];
}

const int16_t* KemH264QuantMf8x8(int32_t m)
{
    return kMf8Table.v[m];
}

// Takes the full qP, not its remainder modulo 6, because each row already contains the shift.
const int16_t* KemH264Dequant4x4(int32_t qP)
{
    return kDequant4Table.v[qP];
}

const int16_t* KemH264NormAdjust8x8(int32_t m)
{
    return kNorm8Table.v[m];
}

void KemH264ForwardTransform4x4C(const int16_t* src, int32_t srcStride, int16_t* dst, int32_t dstStride)
{
    // Only sums, differences and doublings: keeping 32-bit intermediates and storing the low
    // 16 bits gives exactly the 16-bit arithmetic of the vector forms.
    int32_t t[16];
    // The column pass reads the whole source into t before the row pass writes any output, which
    // lets dst be src. A pass grows values at most 6 times, so residuals within ±255 stay within
    // 36 × 255 = 9180 and the 16-bit stores lose nothing.
    for (int j = 0; j < 4; ++j)
    {
        int32_t y[4];
        Forward4(src[j], src[srcStride + j], src[2 * srcStride + j], src[3 * srcStride + j], y);
        for (int i = 0; i < 4; ++i)
            t[4 * i + j] = int16_t(y[i]);
    }
    for (int i = 0; i < 4; ++i)
    {
        int32_t y[4];
        Forward4(t[4 * i], t[4 * i + 1], t[4 * i + 2], t[4 * i + 3], y);
        for (int j = 0; j < 4; ++j)
            dst[i * dstStride + j] = int16_t(y[j]);
    }
}

void KemH264ForwardTransform8x8C(const int16_t* src, int32_t srcStride, int16_t* dst, int32_t dstStride)
{
    int32_t t[64];
    for (int i = 0; i < 8; ++i)
    {
        int32_t p[8];
        for (int j = 0; j < 8; ++j)
            p[j] = src[i * srcStride + j];
        Forward8(p, t + 8 * i);
    }
    // Rows have to come first: the shifts in Forward8 make the low bits depend on the order. A
    // flat block of 255 reaches 64 × 255 = 16320, still inside 16 bits.
    for (int j = 0; j < 8; ++j)
    {
        int32_t p[8], y[8];
        for (int i = 0; i < 8; ++i)
            p[i] = t[8 * i + j];
        Forward8(p, y);
        for (int i = 0; i < 8; ++i)
            dst[i * dstStride + j] = int16_t(y[i]);
    }
}

void KemH264Quantize4x4C(const int16_t* src, int32_t srcStride, int16_t* dst, int32_t dstStride, int32_t qP,
                         int32_t isIntra, uint32_t* result)
{
    const int32_t shift = 15 + qP / 6;
    const uint32_t offset = (1u << shift) / (isIntra ? 3u : 6u);
    const int32_t* mf = kMf4Table.v[qP % 6];
    uint32_t count = 0;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
        {
            // The coefficient is read before its slot is written, so quantising in place works
            // when both strides are equal.
            const int16_t level = QuantizeOne(src[i * srcStride + j], uint32_t(mf[4 * i + j]), offset, shift);
            dst[i * dstStride + j] = level;
            count += level != 0;
        }
    *result = ResultWord(dst, count);
}

void KemH264Quantize8x8C(const int16_t* src, int32_t srcStride, int16_t* dst, int32_t dstStride, int32_t qP,
                         int32_t isIntra, uint32_t* result)
{
    // One bit more than for 4 × 4 blocks, to match the scale of kMf8. The shift runs from 16 at qP
    // 0 to 24 at qP 51.
    const int32_t shift = 16 + qP / 6;
    const uint32_t offset = (1u << shift) / (isIntra ? 3u : 6u);
    const int16_t* mf = kMf8Table.v[qP % 6];
    uint32_t count = 0;
    for (int i = 0; i < 8; ++i)
        for (int j = 0; j < 8; ++j)
        {
            const int16_t level = QuantizeOne(src[i * srcStride + j], uint32_t(mf[8 * i + j]), offset, shift);
            dst[i * dstStride + j] = level;
            count += level != 0;
        }
    *result = ResultWord(dst, count);
}

void KemH264QuantizeLumaDc4x4C(const int16_t* src, int32_t srcStride, int16_t* dst, int32_t dstStride, int32_t qP,
                               uint32_t* result)
{
    const int32_t shift = 16 + qP / 6;
    // The doubling follows the truncating division: at qP 0 this is 2 × 10922 = 21844, where 2^16
    // / 3 would give 21845. Folding the two steps would change levels at the boundary.
    const uint32_t offset = 2 * ((1u << (15 + qP / 6)) / 3);
    // All 16 inputs are DC terms, so the multiplier of position 0 serves each of them. They must
    // arrive already transformed, as only quantisation happens here.
    const uint32_t mf = uint32_t(kMf4Table.v[qP % 6][0]);
    uint32_t count = 0;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
        {
            const int16_t level = QuantizeOne(src[i * srcStride + j], mf, offset, shift);
            dst[i * dstStride + j] = level;
            count += level != 0;
        }
    *result = ResultWord(dst, count);
}

void KemH264QuantizeChromaDc2x2C(const int16_t* src, int16_t* dst, int32_t qP, int32_t isIntra, uint32_t* result)
{
    const int32_t shift = 16 + qP / 6;
    // Also doubled after the division: at qP 0 it is 21844 for intra and 10922 for inter.
    const uint32_t offset = 2 * ((1u << (15 + qP / 6)) / (isIntra ? 3u : 6u));
    const uint32_t mf = uint32_t(kMf4Table.v[qP % 6][0]);
    uint32_t count = 0;
    for (int k = 0; k < 4; ++k)
    {
        dst[k] = QuantizeOne(src[k], mf, offset, shift);
        count += dst[k] != 0;
    }
    *result = ResultWord(dst, count);
}

void KemH264Dequantize4x4C(const int16_t* src, int32_t srcStride, int16_t* dst, int32_t dstStride, int32_t qP)
{
    // The row carries the shift, so a single product is enough: at qP 28 position 0 holds 16 << 4
    // = 256, and level 3 becomes 768.
    const int16_t* factor = kDequant4Table.v[qP];
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            dst[i * dstStride + j] = int16_t(int32_t(src[i * srcStride + j]) * factor[4 * i + j]);
}

void KemH264Dequantize8x8C(const int16_t* src, int32_t srcStride, int16_t* dst, int32_t dstStride, int32_t qP)
{
    const int16_t* norm = kNorm8Table.v[qP % 6];
    // The + 2 rounds the division by 4 and matters only below qP 12; from there the shifted factor
    // is a multiple of 4. At qP 0 a DC level of 3 gives (3 × 20 + 2) >> 2 = 15.
    const int32_t scale = qP / 6;
    for (int i = 0; i < 8; ++i)
        for (int j = 0; j < 8; ++j)
            dst[i * dstStride + j] =
                int16_t((int32_t(src[i * srcStride + j]) * (int32_t(norm[8 * i + j]) << scale) + 2) >> 2);
}

void KemH264InverseTransform8x8C(const int16_t* src, int32_t srcStride, int16_t* dst, int32_t dstStride)
{
    int32_t t[64];
    for (int i = 0; i < 8; ++i)
    {
        int32_t d[8];
        for (int j = 0; j < 8; ++j)
            d[j] = src[i * srcStride + j];
        Inverse8(d, t + 8 * i);
    }
    // The scale is removed only after both passes, so t keeps the unrounded row results. A lone DC
    // of 640 spreads to 640 everywhere and gives (640 + 32) >> 6 = 10.
    for (int j = 0; j < 8; ++j)
    {
        int32_t d[8], g[8];
        for (int i = 0; i < 8; ++i)
            d[i] = t[8 * i + j];
        Inverse8(d, g);
        for (int i = 0; i < 8; ++i)
            dst[i * dstStride + j] = int16_t((g[i] + 32) >> 6);
    }
}

void KemH264TransformQuantizeLuma16x16C(int16_t* blocks, int32_t qP, int32_t isIntra, uint8_t* codedQuadrants)
{
    uint8_t coded = 0;
    for (int k = 0; k < 16; ++k)
    {
        // Block k starts 64 values on per quadrant, 32 (four rows of 8) for a lower block and 4
        // for a right one: k = 7 gives 64 + 32 + 4 = 100.
        int16_t* block = blocks + 64 * (k / 4) + 32 * ((k / 2) % 2) + 4 * (k % 2);
        KemH264ForwardTransform4x4C(block, 8, block, 8);
        uint32_t count = 0;
        QuantizeBlock4x4(block, 8, qP, isIntra, &count);
        // The DC level counts too, so a quadrant with nothing but a DC is marked.
        if (count != 0)
            coded = uint8_t(coded | (1u << (k / 4)));
    }
    *codedQuadrants = coded;
}

void KemH264TransformQuantizeChromaC(int16_t* blocks, int32_t qP, int32_t isIntra, uint8_t* uAc, uint8_t* vAc)
{
    bool ac[2] = {false, false};
    for (int k = 0; k < 8; ++k)
    {
        int16_t* block = blocks + 16 * k;
        // Position 0 is transformed and quantised with the rest, so the unquantised DC values are
        // gone after this call.
        KemH264ForwardTransform4x4C(block, 4, block, 4);
        uint32_t count = 0;
        QuantizeBlock4x4(block, 4, qP, isIntra, &count);
        // block[0] is a level by now. A lone DC gives 1 > 1, which is false; any other non-zero
        // level lifts the count above the DC's share.
        if (count > uint32_t(block[0] != 0))
            ac[k / 4] = true;
    }
    *uAc = ac[0] ? 2 : 0;
    *vAc = ac[1] ? 2 : 0;
}

void KemH264DropSmallChromaDcC(int16_t* dcLevels, uint8_t* chromaFlag)
{
    int cleared = 0;
    for (int plane = 0; plane < 2; ++plane)
    {
        int16_t* level = dcLevels + 4 * plane;
        const int32_t sum = std::abs(int32_t(level[0])) + std::abs(int32_t(level[1])) + std::abs(int32_t(level[2])) +
                            std::abs(int32_t(level[3]));
        // Levels 0, −1, 0, 0 add up to 1 and are dropped; 1, −1, 0, 0 add up to 2 and stay. A
        // plane that was already zero counts as cleared.
        if (sum < 2)
        {
            level[0] = level[1] = level[2] = level[3] = 0;
            ++cleared;
        }
    }
    // If either plane keeps its levels, the flag keeps the value it came with.
    if (cleared == 2)
        *chromaFlag = 0;
}

void KemH264InvTransform4x4(const int16_t* src, int32_t srcStride, int16_t* dst, int32_t dstStride)
{
    // Closes the loop with the forward path: a flat residual of 10 has a DC of 160, which intra qP
    // 0 quantises to 64 and dequantises to 640, and (640 + 32) >> 6 is 10 again at each position.
    int32_t t[16];
    for (int i = 0; i < 4; ++i)
        Inverse4(src[i * srcStride], src[i * srcStride + 1], src[i * srcStride + 2], src[i * srcStride + 3], t + 4 * i);
    for (int j = 0; j < 4; ++j)
    {
        int32_t g[4];
        Inverse4(t[j], t[4 + j], t[8 + j], t[12 + j], g);
        for (int i = 0; i < 4; ++i)
            dst[i * dstStride + j] = int16_t((g[i] + 32) >> 6);
    }
}

void KemH264InvTransform4x4ColumnsFirst(const int16_t* src, int32_t srcStride, int16_t* dst, int32_t dstStride)
{
    // Swapping the passes along with the layout makes each shift act on the same values as in
    // KemH264InvTransform4x4, so the results agree bit for bit after transposing.
    int32_t t[16];
    for (int j = 0; j < 4; ++j)
    {
        int32_t f[4];
        Inverse4(src[j], src[srcStride + j], src[2 * srcStride + j], src[3 * srcStride + j], f);
        for (int i = 0; i < 4; ++i)
            t[4 * i + j] = f[i];
    }
    for (int i = 0; i < 4; ++i)
    {
        int32_t g[4];
        Inverse4(t[4 * i], t[4 * i + 1], t[4 * i + 2], t[4 * i + 3], g);
        for (int j = 0; j < 4; ++j)
            dst[i * dstStride + j] = int16_t((g[j] + 32) >> 6);
    }
}
