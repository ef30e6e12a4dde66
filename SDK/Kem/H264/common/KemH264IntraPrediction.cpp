// kem: own-translation-unit (its file-local names meet those of another file of the module)
#include "H264/common/KemH264IntraPrediction.h"

#include <emmintrin.h>

#include "H264/common/KemH264SliceContext.h"

#include <cstring>

namespace
{
// Only plane prediction needs this, as it extrapolates; the other modes form weighted averages of
// bytes, which stay within 0 … 255.
inline uint8_t Clip1(int32_t v)
{
    return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v);
}

inline bool Has(uint32_t flags, uint32_t bit)
{
    return (flags & bit) != 0;
}

// The rows of the 16 × 16 and chroma predictions are written eight bytes at a time: a sample
// repeated over a word, or the row above copied whole.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the chroma DC rows put the left block in the low bytes");
// v must fit in a byte, otherwise its upper bits carry into the neighbouring copies. 0x80 becomes
// 0x8080808080808080.
inline uint64_t Repeated(uint32_t v)
{
    return uint64_t(v) * 0x0101010101010101ull;
}
inline void Store8(uint8_t* out, uint64_t word)
{
    // memcpy lets the destination have any alignment.
    std::memcpy(out, &word, 8);
}
inline uint64_t Load8(const uint8_t* in)
{
    uint64_t word;
    std::memcpy(&word, in, 8);
    return word;
}
// Rows of `words` eight-byte words, each row the same.
template <int Words> inline void FillRows(uint8_t* out, int32_t outStride, int32_t rows, const uint64_t* row)
{
    for (int32_t y = 0; y < rows; ++y, out += outStride)
        for (int32_t w = 0; w < Words; ++w)
            Store8(out + 8 * w, row[w]);
}
// Rows of `words` words, row y each sample s[y × stride − 1].
template <int Words>
inline void FillRowsFromLeft(const uint8_t* s, int32_t stride, uint8_t* out, int32_t outStride, int32_t rows)
{
    for (int32_t y = 0; y < rows; ++y, out += outStride)
    {
        // Reads the column just left of the block, which the stores do not touch when out is the
        // block itself.
        const uint64_t word = Repeated(s[y * stride - 1]);
        for (int32_t w = 0; w < Words; ++w)
            Store8(out + 8 * w, word);
    }
}

// Neighbours of a 4 × 4 or 8 × 8 block as the directional modes read them: top[0] is the
// above-left sample p[-1, -1], top[1 + x] is p[x, -1] for x = 0 … 2N − 1, left[y] is p[-1, y].
template <int N> struct Neighbours
{
    // The corner is held once and both accessors return it for index −1, so a diagonal formula can
    // run from one side across the corner without a special case. There is no upper bound check:
    // the modes themselves must keep x below 2N and y below N.
    uint8_t top[2 * N + 1];
    uint8_t left[N];
    int32_t T(int32_t x) const { return x < 0 ? top[0] : top[x + 1]; } // x from -1
    int32_t L(int32_t y) const { return y < 0 ? top[0] : left[y]; }
};

inline int32_t Tap3(int32_t a, int32_t b, int32_t c)
{
    // The weights sum to 4, so three bytes give a byte: 10, 20 and 40 give 92 >> 2 = 23.
    return (a + 2 * b + c + 2) >> 2;
}
inline int32_t Tap2(int32_t a, int32_t b)
{
    return (a + b + 1) >> 1;
}

// Every sample of an N × N block from f(x, y); one loop per mode, so that the mode's formula is
// not chosen again for each sample.
template <int N, typename F> void FillBlock(uint8_t* out, int32_t outStride, F f)
{
    // The cast does not clip; f must already return a value in 0 … 255.
    for (int32_t y = 0; y < N; ++y)
        for (int32_t x = 0; x < N; ++x)
            out[y * outStride + x] = uint8_t(f(x, y));
}

// Modes 0 to 8 of clause 8.3.1.2 (N = 4) and 8.3.2.2 (N = 8), which differ only in size.
template <int N>
uint32_t PredictDirectional(const Neighbours<N>& p, uint32_t flags, uint32_t mode, uint8_t* out, int32_t outStride)
{
    // Only the DC mode looks at flags. The others use p as it was filled, so a mode whose
    // neighbours are missing predicts from zeros without reporting an error.
    const int32_t last = 2 * N - 1; // the last sample above right
    switch (mode)
    {
    case 0:
        FillBlock<N>(out, outStride, [&](int32_t x, int32_t) { return p.T(x); });
        return 0;
    case 1:
        FillBlock<N>(out, outStride, [&](int32_t, int32_t y) { return p.L(y); });
        return 0;
    case 2:
    {
        int32_t sum = 0, count = 0;
        if (Has(flags, KemH264AvailableTop))
            for (int32_t i = 0; i < N; ++i, ++count)
                sum += p.T(i);
        if (Has(flags, KemH264AvailableLeft))
            for (int32_t i = 0; i < N; ++i, ++count)
                sum += p.L(i);
        // With one side of a 4 × 4 block and a sum of 401 this is (401 + 2) / 4 = 100. With
        // neither side it is mid-grey.
        const int32_t dc = count == 0 ? 128 : (sum + count / 2) / count; // count is N or 2N, a power of two
        FillBlock<N>(out, outStride, [&](int32_t, int32_t) { return dc; });
        return 0;
    }
    case 3:
        FillBlock<N>(out, outStride,
                     [&](int32_t x, int32_t y)
                     {
                         // The last sample would need T(2N), one past the row above right, so the
                         // final neighbour is counted three times instead.
                         return (x == N - 1 && y == N - 1) ? (p.T(last - 1) + 3 * p.T(last) + 2) >> 2
                                                           : Tap3(p.T(x + y), p.T(x + y + 1), p.T(x + y + 2));
                     });
        return 0;
    case 4:
        FillBlock<N>(out, outStride,
                     [&](int32_t x, int32_t y)
                     {
                         // Samples above the diagonal read the row above, those below it the left
                         // column. For x = 1, y = 0 the taps are T(−1), T(0) and T(1), starting at
                         // the corner.
                         if (x > y)
                             return Tap3(p.T(x - y - 2), p.T(x - y - 1), p.T(x - y));
                         if (x < y)
                             return Tap3(p.L(y - x - 2), p.L(y - x - 1), p.L(y - x));
                         return Tap3(p.T(0), p.T(-1), p.L(0));
                     });
        return 0;
    case 5:
        FillBlock<N>(out, outStride,
                     [&](int32_t x, int32_t y)
                     {
                         // z tells which edge the prediction direction meets. Even values from 0
                         // fall between two samples above, odd positive ones are centred on a
                         // sample, −1 is centred on the corner, and lower ones land on the left
                         // column: x = 0, y = 3 gives z = −3 and the taps L(2), L(1), L(0).
                         const int32_t z = 2 * x - y;
                         if (z >= 0 && (z & 1) == 0)
                             return Tap2(p.T(x - (y >> 1) - 1), p.T(x - (y >> 1)));
                         if (z > 0)
                             return Tap3(p.T(x - (y >> 1) - 2), p.T(x - (y >> 1) - 1), p.T(x - (y >> 1)));
                         if (z == -1)
                             return Tap3(p.L(0), p.L(-1), p.T(0));
                         return Tap3(p.L(y - 2 * x - 1), p.L(y - 2 * x - 2), p.L(y - 2 * x - 3));
                     });
        return 0;
    case 6:
        FillBlock<N>(out, outStride,
                     [&](int32_t x, int32_t y)
                     {
                         // Mode 5 mirrored: x and y change places, and so do the row above and the
                         // left column. A change to one mode has to be carried over to the other.
                         const int32_t z = 2 * y - x;
                         if (z >= 0 && (z & 1) == 0)
                             return Tap2(p.L(y - (x >> 1) - 1), p.L(y - (x >> 1)));
                         if (z > 0)
                             return Tap3(p.L(y - (x >> 1) - 2), p.L(y - (x >> 1) - 1), p.L(y - (x >> 1)));
                         if (z == -1)
                             return Tap3(p.L(0), p.L(-1), p.T(0));
                         return Tap3(p.T(x - 2 * y - 1), p.T(x - 2 * y - 2), p.T(x - 2 * y - 3));
                     });
        return 0;
    case 7:
        FillBlock<N>(out, outStride,
                     [&](int32_t x, int32_t y)
                     {
                         // Even rows take two-tap values and odd rows three-tap ones, moving one
                         // sample right every second row. The furthest index read is 3N / 2, that
                         // is 6 or 12, within the 2N samples held.
                         return (y & 1) == 0 ? Tap2(p.T(x + (y >> 1)), p.T(x + (y >> 1) + 1))
                                             : Tap3(p.T(x + (y >> 1)), p.T(x + (y >> 1) + 1), p.T(x + (y >> 1) + 2));
                     });
        return 0;
    case 8:
        FillBlock<N>(out, outStride,
                     [&](int32_t x, int32_t y)
                     {
                         // The limit, 5 for N = 4 and 13 for N = 8, marks where the left column
                         // runs out. Beyond it the last left sample is repeated; at it that sample
                         // counts three times. Below it the highest index read is N − 1, so the
                         // order of these tests keeps L within its array.
                         const int32_t z = x + 2 * y, limit = 2 * N - 3;
                         if (z > limit)
                             return p.L(N - 1);
                         if (z == limit)
                             return (p.L(N - 2) + 3 * p.L(N - 1) + 2) >> 2;
                         if ((z & 1) == 0)
                             return Tap2(p.L(y + (x >> 1)), p.L(y + (x >> 1) + 1));
                         return Tap3(p.L(y + (x >> 1)), p.L(y + (x >> 1) + 1), p.L(y + (x >> 1) + 2));
                     });
        return 0;
    default:
        // Nothing has been written to out at this point.
        return KemH264IntraUnknownMode;
    }
}

// Plane prediction of a size × size block (luma 16, chroma 8) with the slope factor of its kind.
uint32_t PredictPlane(const uint8_t* s, int32_t stride, uint8_t* out, int32_t outStride, int32_t size, int32_t factor)
{
    // Needs the row above, the left column and the corner. It takes no flags, so the caller must
    // have established that all three exist.
    const int32_t half = size / 2;
    const uint8_t* above = s - stride;
    int32_t h = 0, v = 0;
    for (int32_t i = 0; i < half; ++i)
    {
        // p[half - 2 - i, -1] reaches the above-left sample for i = half - 1.
        h += (i + 1) * (above[half + i] - above[half - 2 - i]);
        v += (i + 1) * (s[(half + i) * stride - 1] - s[(half - 2 - i) * stride - 1]);
    }
    // All neighbours have been read by here, before the first sample is written. For flat
    // neighbours of 100, h and v are 0 and a is 3200, so each sample is 3216 >> 5 = 100.
    const int32_t a = 16 * (s[(size - 1) * stride - 1] + above[size - 1]);
    // The factor scales the weighted differences to 1/32 sample per step. If the row above, corner
    // included, rises by 1 per column, h is 408 for size 16 and 60 for size 8; factors 5 and 34
    // both turn that into 2072 >> 6 = 32, one sample value per column.
    const int32_t b = (factor * h + 32) >> 6, c = (factor * v + 32) >> 6;
    for (int32_t y = 0; y < size; ++y)
        for (int32_t x = 0; x < size; ++x)
            out[y * outStride + x] = Clip1((a + b * (x - (half - 1)) + c * (y - (half - 1)) + 16) >> 5);
    return 0;
}
} // namespace

// Only mode 2 adapts to missing neighbours. Modes 0, 1 and 3 read theirs unconditionally, so their
// availability has to be settled before the call.
uint32_t KemH264PredictIntra16x16(const uint8_t* s, int32_t stride, uint8_t* out, int32_t outStride, uint32_t flags,
                                  uint32_t mode)
{
    switch (mode)
    {
    case 0:
    {
        // The row above is loaded once and then stored sixteen times.
        const uint64_t row[2] = {Load8(s - stride), Load8(s - stride + 8)};
        FillRows<2>(out, outStride, 16, row);
        return 0;
    }
    case 1:
        FillRowsFromLeft<2>(s, stride, out, outStride, 16);
        return 0;
    case 2:
    {
        // Each available side adds 16 samples and raises the shift by one: 4 for one side, 5 for
        // both. A shift still at 3 means that no side was there, which selects 128. With both
        // sides and a sum of 3200 the value is 3216 >> 5 = 100.
        int32_t sum = 0, shift = 3;
        if (Has(flags, KemH264AvailableTop))
        {
            for (int32_t x = 0; x < 16; ++x)
                sum += s[x - stride];
            ++shift;
        }
        if (Has(flags, KemH264AvailableLeft))
        {
            for (int32_t y = 0; y < 16; ++y)
                sum += s[y * stride - 1];
            ++shift;
        }
        const uint8_t dc = shift == 3 ? 128 : uint8_t((sum + (1 << (shift - 1))) >> shift);
        const uint64_t row[2] = {Repeated(dc), Repeated(dc)};
        FillRows<2>(out, outStride, 16, row);
        return 0;
    }
    case 3:
        return PredictPlane(s, stride, out, outStride, 16, 5);
    default:
        return KemH264IntraUnknownMode;
    }
}

uint32_t KemH264PredictIntra4x4(const uint8_t* s, int32_t stride, uint8_t* out, int32_t outStride, uint32_t flags,
                                uint32_t mode)
{
    // An unknown mode is rejected before any neighbour is read.
    if (mode > 8)
        return KemH264IntraUnknownMode;
    // Zeroed so that a missing neighbour has a defined value instead of leftover stack contents.
    Neighbours<4> p = {};
    const uint8_t* above = s - stride;
    if (Has(flags, KemH264AvailableTop))
    {
        for (int32_t x = 0; x < 4; ++x)
            p.top[1 + x] = above[x];
        // Without the block above right, the last sample directly above is repeated four times.
        // This happens only if the row above exists; the above-right flag alone has no effect.
        for (int32_t x = 4; x < 8; ++x)
            p.top[1 + x] = Has(flags, KemH264AvailableTopRight) ? above[x] : above[3];
    }
    if (Has(flags, KemH264AvailableTopLeft))
        p.top[0] = above[-1];
    if (Has(flags, KemH264AvailableLeft))
        for (int32_t y = 0; y < 4; ++y)
            p.left[y] = s[y * stride - 1];
    return PredictDirectional<4>(p, flags, mode, out, outStride);
}

namespace
{
// The prepared values of a 4 × 4 block: E, the edge, at 0 … 12 (E[3 − y] = p[−1, y], E[4] =
// p[−1, −1], E[5 + x] = p[x, −1]); the two-tap filter of E[i] and E[i + 1] at 13 + i (i = 0 …
// 11); the three-tap filter centred on E[i] at 25 + i (i = 0 … 12, the ends repeating E[0] and
// E[12], which gives the corner formulas of modes 3 and 8); the DC value at 38.
constexpr uint8_t kEdgeAbove = 5, kEdgeLeft = 3, kTwoTap = 13, kThreeTap = 25, kDc = 38;
// The edge runs from the lowest left sample up to the corner and on to the right, so samples that
// a filter combines have consecutive indices. EdgeT(−1) and EdgeL(−1) both give 4, the corner.
constexpr uint8_t EdgeT(int32_t x)
{
    return uint8_t(kEdgeAbove + x);
}
constexpr uint8_t EdgeL(int32_t y)
{
    return uint8_t(kEdgeLeft - y);
}
constexpr uint8_t Centre(uint8_t e)
{
    // Centre(4), for example, is the three-tap value over the top left sample, the corner and the
    // first sample above.
    return uint8_t(kThreeTap + e);
}
constexpr uint8_t Pair(uint8_t a, uint8_t b)
{
    // The arguments must be neighbours on the edge, in either order, as the smaller index names
    // the filter. Pair(EdgeL(0), EdgeL(1)) is Pair(3, 2), stored at 13 + 2 = 15.
    return uint8_t(kTwoTap + (a < b ? a : b));
}

// The value each sample of each mode takes: the formulas of PredictDirectional<4> with every
// filter named by the edge samples it reads.
constexpr uint8_t Intra4x4Source(uint32_t mode, int32_t x, int32_t y)
{
    // Must stay in step with PredictDirectional<4>: the two are separate statements of the same
    // formulas, and nothing here compares them.
    switch (mode)
    {
    case 0:
        return EdgeT(x);
    case 1:
        return EdgeL(y);
    case 2:
        return kDc;
    case 3:
        // Centre(12) reads the repeated E[12], so that sample gets weight 3, as the corner formula
        // needs.
        return x == 3 && y == 3 ? Centre(12) : Centre(EdgeT(x + y + 1));
    case 4:
        return x > y ? Centre(EdgeT(x - y - 1)) : x < y ? Centre(EdgeL(y - x - 1)) : Centre(4);
    case 5:
    {
        // For x = 2, y = 1, z is 3 and k is 2, so the value is centred on EdgeT(1) and covers the
        // samples above at 0, 1 and 2.
        const int32_t z = 2 * x - y, k = x - (y >> 1);
        if (z >= 0 && (z & 1) == 0)
            return Pair(EdgeT(k - 1), EdgeT(k));
        if (z > 0)
            return Centre(EdgeT(k - 1));
        if (z == -1)
            return Centre(4);
        return Centre(EdgeL(y - 2 * x - 2));
    }
    case 6:
    {
        const int32_t z = 2 * y - x, k = y - (x >> 1);
        if (z >= 0 && (z & 1) == 0)
            return Pair(EdgeL(k - 1), EdgeL(k));
        if (z > 0)
            return Centre(EdgeL(k - 1));
        if (z == -1)
            return Centre(4);
        return Centre(EdgeT(x - 2 * y - 2));
    }
    case 7:
    {
        const int32_t k = x + (y >> 1);
        return (y & 1) == 0 ? Pair(EdgeT(k), EdgeT(k + 1)) : Centre(EdgeT(k + 1));
    }
    // Only mode 8 reaches this branch, since the table is built for modes 0 … 8.
    default:
    {
        const int32_t z = x + 2 * y, k = y + (x >> 1);
        // The constant 5 is 2N − 3 for N = 4. Past it the unfiltered lowest left sample is used,
        // and at it Centre(0), whose repeated E[0] supplies the triple weight.
        if (z > 5)
            return EdgeL(3);
        if (z == 5)
            return Centre(0);
        if ((z & 1) == 0)
            return Pair(EdgeL(k), EdgeL(k + 1));
        return Centre(EdgeL(k + 1));
    }
    }
}

// Evaluated at compile time, so prediction only follows indices. Entry [m][i] is for mode m and
// sample i in raster order: i = 6 is x = 2, y = 1.
struct Intra4x4Sources
{
    uint8_t at[9][16];
    constexpr Intra4x4Sources() : at()
    {
        for (uint32_t m = 0; m < 9; ++m)
            for (int32_t i = 0; i < 16; ++i)
                at[m][i] = Intra4x4Source(m, i % 4, i / 4);
    }
};
constexpr Intra4x4Sources kIntra4x4Sources;
} // namespace

// A reference to the table, not a copy, so users of the indices and KemH264PredictIntra4x4FromEdge
// read the same data.
const uint8_t (&KemH264Intra4x4EdgeIndices)[9][16] = kIntra4x4Sources.at;

// Run this once per block, after its neighbours are reconstructed; KemH264PredictIntra4x4FromEdge
// can then form any number of modes from the result without reading the picture again.
void KemH264PrepareIntra4x4Edge(const uint8_t* s, int32_t stride, uint32_t flags, KemH264Intra4x4Edge* edge)
{
    // The neighbours as KemH264PredictIntra4x4 gathers them (0 where missing).
    int32_t e[15] = {}; // e[1 + i] = E[i], e[0] = E[0] and e[14] = E[12] repeated
    const uint8_t* above = s - stride;
    const bool top = Has(flags, KemH264AvailableTop), left = Has(flags, KemH264AvailableLeft);
    if (top)
        for (int32_t x = 0; x < 8; ++x)
            e[1 + kEdgeAbove + x] = x < 4 || Has(flags, KemH264AvailableTopRight) ? above[x] : above[3];
    if (Has(flags, KemH264AvailableTopLeft))
        e[1 + 4] = above[-1];
    if (left)
        for (int32_t y = 0; y < 4; ++y)
            e[1 + kEdgeLeft - y] = s[y * stride - 1];
    // Must follow the gathering above, since it duplicates the final end values. The padding lets
    // the three-tap loop treat both ends like any other sample.
    e[0] = e[1];
    e[14] = e[13];
    uint8_t* v = edge->values;
    for (int32_t i = 0; i < 13; ++i)
        v[i] = uint8_t(e[1 + i]);
    for (int32_t i = 0; i < 12; ++i)
        v[kTwoTap + i] = uint8_t(Tap2(e[1 + i], e[2 + i]));
    // Centre i uses e[i] to e[i + 2], so the thirteen passes cover exactly the fifteen padded
    // entries.
    for (int32_t i = 0; i < 13; ++i)
        v[kThreeTap + i] = uint8_t(Tap3(e[i], e[1 + i], e[2 + i]));
    int32_t sum = 0, count = 0;
    if (top)
    {
        // Only the four samples directly above count towards the DC; those above right are left
        // out.
        sum += e[1 + 5] + e[1 + 6] + e[1 + 7] + e[1 + 8];
        count += 4;
    }
    if (left)
    {
        sum += e[1 + 0] + e[1 + 1] + e[1 + 2] + e[1 + 3];
        count += 4;
    }
    v[kDc] = uint8_t(count == 0 ? 128 : (sum + count / 2) / count);
    // Index 38 is the highest any table entry refers to; this byte is set so that it does not keep
    // an earlier value.
    v[39] = 0;
}

// Writes sixteen consecutive bytes, four per row with no gap, so out has no stride.
void KemH264PredictIntra4x4FromEdge(const KemH264Intra4x4Edge* edge, uint32_t mode, uint8_t* out)
{
    // Gathered in two registers and stored in one piece: a reader of the whole block (the mode
    // decision's SAD) then takes it from the store instead of waiting for sixteen byte stores.
    const uint8_t* at = kIntra4x4Sources.at[mode < 9 ? mode : 2];
    uint64_t low = 0, high = 0;
    for (int32_t i = 0; i < 8; ++i)
    {
        // Sample i goes to byte i of its word, lowest first, which puts the samples in raster
        // order once stored. Sample 5 occupies bits 40 to 47 of the low word.
        low |= uint64_t(edge->values[at[i]]) << (8 * i);
        high |= uint64_t(edge->values[at[8 + i]]) << (8 * i);
    }
    // The intrinsic takes the high half first; the store accepts an out of any alignment.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_set_epi64x(int64_t(high), int64_t(low)));
}

// Call only when the row above exists, as its first eight samples are read without a test. It
// writes sixteen values, with or without the block above right.
void KemH264FilterIntra8x8Top(const uint8_t* s, int32_t stride, uint32_t flags, uint8_t* out16)
{
    const uint8_t* above = s - stride;
    int32_t p[17]; // p[0] = p[-1, -1] (when it exists), p[1 + x] = p[x, -1]
    // If above[7] is repeated, out16[8] to out16[15] all equal it, because filtering equal samples
    // changes nothing.
    for (int32_t x = 0; x < 16; ++x)
        p[1 + x] = x < 8 || Has(flags, KemH264AvailableTopRight) ? above[x] : above[7];
    p[0] = Has(flags, KemH264AvailableTopLeft) ? above[-1] : 0;
    // Without a corner the first sample takes over its weight, giving 3 : 1 instead of 1 : 2 : 1.
    out16[0] = uint8_t(Has(flags, KemH264AvailableTopLeft) ? Tap3(p[0], p[1], p[2]) : (3 * p[1] + p[2] + 2) >> 2);
    // p is shifted by one, so the centre tap p[x + 1] is the sample above column x.
    for (int32_t x = 1; x < 15; ++x)
        out16[x] = uint8_t(Tap3(p[x], p[x + 1], p[x + 2]));
    out16[15] = uint8_t((p[15] + 3 * p[16] + 2) >> 2);
}

// Requires the left column to exist. The raw samples are collected first, so each result is
// filtered from unfiltered neighbours.
void KemH264FilterIntra8x8Left(const uint8_t* s, int32_t stride, uint32_t flags, uint8_t* out8)
{
    int32_t p[8];
    for (int32_t y = 0; y < 8; ++y)
        p[y] = s[y * stride - 1];
    // The corner is read from the picture only when its flag is set; otherwise the top sample
    // counts three times.
    out8[0] =
        uint8_t(Has(flags, KemH264AvailableTopLeft) ? Tap3(s[-stride - 1], p[0], p[1]) : (3 * p[0] + p[1] + 2) >> 2);
    for (int32_t y = 1; y < 7; ++y)
        out8[y] = uint8_t(Tap3(p[y - 1], p[y], p[y + 1]));
    out8[7] = uint8_t((p[6] + 3 * p[7] + 2) >> 2);
}

// The corner sample is read before any test, so the caller must check that it exists, as
// KemH264PredictIntra8x8 does.
uint8_t KemH264FilterIntra8x8Corner(const uint8_t* s, int32_t stride, uint32_t flags)
{
    const int32_t corner = s[-stride - 1];
    const bool top = Has(flags, KemH264AvailableTop), left = Has(flags, KemH264AvailableLeft);
    if (top && left)
        return uint8_t(Tap3(s[-stride], corner, s[-1]));
    // With one side missing the corner takes that side's weight as well. With both missing it is
    // returned unfiltered.
    if (top)
        return uint8_t((3 * corner + s[-stride] + 2) >> 2);
    if (left)
        return uint8_t((3 * corner + s[-1] + 2) >> 2);
    return uint8_t(corner);
}

uint32_t KemH264PredictIntra8x8(const uint8_t* s, int32_t stride, uint8_t* out, int32_t outStride, uint32_t flags,
                                uint32_t mode)
{
    if (mode > 8)
        return KemH264IntraUnknownMode;
    // Entries whose neighbours are missing stay 0. The three filters below all read raw picture
    // samples, not each other's output, so their order does not matter.
    Neighbours<8> p = {};
    if (Has(flags, KemH264AvailableTop))
        KemH264FilterIntra8x8Top(s, stride, flags, p.top + 1);
    if (Has(flags, KemH264AvailableLeft))
        KemH264FilterIntra8x8Left(s, stride, flags, p.left);
    if (Has(flags, KemH264AvailableTopLeft))
        p.top[0] = KemH264FilterIntra8x8Corner(s, stride, flags);
    // From here the 8 × 8 modes use the 4 × 4 formulas, only on filtered neighbours.
    return PredictDirectional<8>(p, flags, mode, out, outStride);
}

// The mode numbers differ from those of KemH264PredictIntra16x16: here 0 is DC, 1 horizontal, 2
// vertical and 3 plane. Again only DC consults the flags.
uint32_t KemH264PredictIntraChroma(const uint8_t* s, int32_t stride, uint8_t* out, int32_t outStride, uint32_t flags,
                                   uint32_t mode)
{
    switch (mode)
    {
    case 0:
    {
        const bool top = Has(flags, KemH264AvailableTop), left = Has(flags, KemH264AvailableLeft);
        // Each 4 × 4 quadrant gets its own DC, and the two quadrants of a row are written together
        // as one word.
        for (int32_t by = 0; by < 2; ++by)
        {
            uint32_t dcs[2];
            for (int32_t bx = 0; bx < 2; ++bx)
            {
                // The sums cover only the four samples above this quadrant's columns and the four
                // left of its rows. With sums of 400 and 480 a diagonal quadrant gets 884 >> 3 =
                // 110, while the top-right one uses 402 >> 2 = 100 and the bottom-left one 482 >>
                // 2 = 120.
                int32_t sumTop = 0, sumLeft = 0;
                for (int32_t i = 0; i < 4; ++i)
                {
                    if (top)
                        sumTop += s[4 * bx + i - stride];
                    if (left)
                        sumLeft += s[(4 * by + i) * stride - 1];
                }
                int32_t dc = 128;
                // The diagonal blocks use both sides; the top-right block prefers the samples
                // above it, the bottom-left block those to its left.
                if (bx == by)
                    dc = top && left ? (sumTop + sumLeft + 4) >> 3
                         : top       ? (sumTop + 2) >> 2
                         : left      ? (sumLeft + 2) >> 2
                                     : 128;
                else if (bx == 1)
                    dc = top ? (sumTop + 2) >> 2 : left ? (sumLeft + 2) >> 2 : 128;
                else
                    dc = left ? (sumLeft + 2) >> 2 : top ? (sumTop + 2) >> 2 : 128;
                dcs[bx] = uint32_t(dc);
            }
            // Little-endian: the left block's DC in the word's low four bytes.
            const uint64_t row = (uint64_t(dcs[0]) * 0x01010101u) | (uint64_t(dcs[1] * 0x01010101u) << 32);
            // by = 1 starts four rows further down, so the two passes fill all eight rows.
            FillRows<1>(out + 4 * by * outStride, outStride, 4, &row);
        }
        return 0;
    }
    case 1:
        FillRowsFromLeft<1>(s, stride, out, outStride, 8);
        return 0;
    case 2:
    {
        // One word covers the whole chroma width, so a single load is enough.
        const uint64_t row = Load8(s - stride);
        FillRows<1>(out, outStride, 8, &row);
        return 0;
    }
    case 3:
        return PredictPlane(s, stride, out, outStride, 8, 34);
    default:
        return KemH264IntraUnknownMode;
    }
}
