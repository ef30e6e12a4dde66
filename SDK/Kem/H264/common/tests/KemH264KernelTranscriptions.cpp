/*
 * Scalar, sample-by-sample forms of H.264 macroblock kernels: interpolation, weighting,
 * transforms, quantisation, deblocking and 2:1 inter-layer up-sampling. The helpers in the unnamed
 * namespace hold the shared arithmetic, and the T functions add block loops, strides and narrowing
 * to the output type. A residual passes through the forward transform, quantiser, dequantiser and
 * inverse transform, whose tables, position classes and shifts have to agree with one another. No
 * state survives a call. Sizes, pointers and ranges are not checked, so the caller supplies the
 * readable margins that the filters need.
 */
#include "KemH264KernelTranscriptions.h"

#include <cstdlib>

#include "H264/common/KemH264MbRecord.h"

namespace
{
// Limits z to x … y. Callers must keep x <= y, as FilterLine does by passing −tC and tC with a tC
// that is not negative.
int32_t Clip3(int32_t x, int32_t y, int32_t z)
{
    return z < x ? x : (z > y ? y : z);
}
int32_t Clip1(int32_t x)
{
    return Clip3(0, 255, x);
}

// ===== 8.4.2.2.1: luma sample interpolation ==================================================

// The samples around one full-sample position G of a reference picture (Figure 8-4).
struct LumaNeighbourhood
{
    // Points into a larger plane that the caller owns. b needs columns −2 … 3 of its row, h needs
    // rows −2 … 3 of its column, and j needs the whole 6 × 6 square, so those samples must be
    // readable around every position evaluated.
    const uint8_t* g;
    int32_t stride;
    int32_t At(int32_t dx, int32_t dy) const { return g[dy * stride + dx]; }
    // Intermediate b1 of the row dy (between G and H of that row), h1 of the column dx.
    int32_t B1(int32_t dy) const
    {
        // E − 5F + 20G + 20H − 5I + J
        return At(-2, dy) - 5 * At(-1, dy) + 20 * At(0, dy) + 20 * At(1, dy) - 5 * At(2, dy) + At(3, dy);
    }
    int32_t H1(int32_t dx) const
    {
        // A − 5C + 20G + 20M − 5R + T
        return At(dx, -2) - 5 * At(dx, -1) + 20 * At(dx, 0) + 20 * At(dx, 1) - 5 * At(dx, 2) + At(dx, 3);
    }
    // The six taps sum to 32, hence + 16 and >> 5. The negative taps can overshoot: with G = H =
    // 255 and the other four samples 0, B1 is 10200 and the rounded value 319, which Clip1 brings
    // back to 255.
    int32_t b() const { return Clip1((B1(0) + 16) >> 5); }
    int32_t h() const { return Clip1((H1(0) + 16) >> 5); }
    // s is b taken one row lower, and m is h taken one column to the right. The quarter positions
    // nearer to those sides average with them.
    int32_t s() const { return Clip1((B1(1) + 16) >> 5); }
    int32_t m() const { return Clip1((H1(1) + 16) >> 5); }
    int32_t j() const
    {
        // j1 = aa − 5bb + 20b1 + 20s1 − 5gg + hh, from the horizontal intermediates of the rows
        // −2 … 3 (equal to the form over vertical intermediates).
        const int32_t j1 = B1(-2) - 5 * B1(-1) + 20 * B1(0) + 20 * B1(1) - 5 * B1(2) + B1(3);
        // Two passes of weight 32 give 1024, so rounding happens once, here, with 512 and a shift
        // of 10. Building j from b() and s() instead would round and clip too early and change the
        // result.
        return Clip1((j1 + 512) >> 10);
    }
};

int32_t LumaSample(const LumaNeighbourhood& n, int32_t xFrac, int32_t yFrac)
{
    // Read for every phase, so even the full-sample case needs one readable sample to the right
    // and one below.
    const int32_t G = n.At(0, 0), H = n.At(1, 0), M = n.At(0, 1);
    // Table 8-12.
    switch (xFrac * 4 + yFrac)
    {
    // Both fractions run from 0 to 3 in quarter samples, so xFrac = 2, yFrac = 1 selects case 9,
    // the mean of b and j. Quarter positions average two already rounded and clipped values, with
    // halves rounded up.
    case 0:
        return G;
    case 1: // d
        return (G + n.h() + 1) >> 1;
    case 2: // h
        return n.h();
    case 3: // n
        return (M + n.h() + 1) >> 1;
    case 4: // a
        return (G + n.b() + 1) >> 1;
    case 5: // e
        return (n.b() + n.h() + 1) >> 1;
    case 6: // i
        return (n.h() + n.j() + 1) >> 1;
    case 7: // p
        return (n.h() + n.s() + 1) >> 1;
    case 8: // b
        return n.b();
    case 9: // f
        return (n.b() + n.j() + 1) >> 1;
    case 10: // j
        return n.j();
    case 11: // q
        return (n.j() + n.s() + 1) >> 1;
    case 12: // c
        return (H + n.b() + 1) >> 1;
    case 13: // g
        return (n.b() + n.m() + 1) >> 1;
    case 14: // k
        return (n.j() + n.m() + 1) >> 1;
    default: // r
        return (n.m() + n.s() + 1) >> 1;
    }
}

// ===== 8.7.2.3 and 8.7.2.4: filtering of one line of samples ===============================

struct Line
{
    // Index 0 touches the edge and higher indices lie further from it. FilterEdges loads a line,
    // FilterLine changes it in place, and FilterEdges stores it back.
    int32_t p[4], q[4];
};

void FilterLine(Line& l, bool chromaEdgeFlag, int32_t bS, int32_t alpha, int32_t beta, int32_t tC0)
{
    // Copied before anything is written, because every formula below works on unfiltered samples
    // while l is being overwritten.
    const int32_t p0 = l.p[0], p1 = l.p[1], p2 = l.p[2], p3 = l.p[3];
    const int32_t q0 = l.q[0], q1 = l.q[1], q2 = l.q[2], q3 = l.q[3];
    // A step of alpha or more across the edge, or of beta or more next to it, counts as picture
    // content and stays untouched. The comparisons are strict, so an alpha or beta of 0 switches
    // the filter off.
    const bool filterSamplesFlag =
        bS != 0 && std::abs(p0 - q0) < alpha && std::abs(p1 - p0) < beta && std::abs(q1 - q0) < beta;
    if (!filterSamplesFlag)
        return;
    const bool chromaStyleFilteringFlag = chromaEdgeFlag; // 4:2:0
    // For chroma, p2 and q2 are the zeros stored by FilterEdges, so ap and aq carry no meaning
    // there. Each use below tests chromaStyleFilteringFlag first for that reason.
    const int32_t ap = std::abs(p2 - p0), aq = std::abs(q2 - q0);
    if (bS < 4)
    {
        const int32_t tC = chromaStyleFilteringFlag ? tC0 + 1 : tC0 + (ap < beta ? 1 : 0) + (aq < beta ? 1 : 0);
        // With p1 = p0 = 100, q0 = q1 = 108 the value is (32 − 8 + 4) >> 3 = 3. If tC0 = 1 and
        // both sides are smooth, tC is 3, so p0 becomes 103 and q0 becomes 105.
        const int32_t delta = Clip3(-tC, tC, ((((q0 - p0) * 4) + (p1 - q1) + 4) >> 3));
        l.p[0] = Clip1(p0 + delta);
        l.q[0] = Clip1(q0 - delta);
        // p1 moves toward the mean of p2 and the edge average, by at most tC0. The result stays
        // between p1 and that mean, so it needs no Clip1.
        if (!chromaStyleFilteringFlag && ap < beta)
            l.p[1] = p1 + Clip3(-tC0, tC0, (p2 + ((p0 + q0 + 1) >> 1) - (p1 << 1)) >> 1);
        if (!chromaStyleFilteringFlag && aq < beta)
            l.q[1] = q1 + Clip3(-tC0, tC0, (q2 + ((p0 + q0 + 1) >> 1) - (q1 << 1)) >> 1);
        return;
    }
    // Strength 4: the long filter needs a smooth side and a step below alpha / 4 + 2. With all p
    // at 100 and all q at 108, p0, p1 and p2 become 103, 102 and 101, a ramp toward the edge.
    // Otherwise only p0 changes.
    if (!chromaStyleFilteringFlag && ap < beta && std::abs(p0 - q0) < ((alpha >> 2) + 2))
    {
        l.p[0] = (p2 + 2 * p1 + 2 * p0 + 2 * q0 + q1 + 4) >> 3;
        l.p[1] = (p2 + p1 + p0 + q0 + 2) >> 2;
        l.p[2] = (2 * p3 + 3 * p2 + p1 + p0 + q0 + 4) >> 3;
    }
    else
        l.p[0] = (2 * p1 + p0 + q1 + 2) >> 2;
    // The q side is decided by aq alone, so one side can take the long filter while the other
    // takes the short one.
    if (!chromaStyleFilteringFlag && aq < beta && std::abs(p0 - q0) < ((alpha >> 2) + 2))
    {
        l.q[0] = (p1 + 2 * p0 + 2 * q0 + 2 * q1 + q2 + 4) >> 3;
        l.q[1] = (p0 + q0 + q1 + q2 + 2) >> 2;
        l.q[2] = (2 * q3 + 3 * q2 + q1 + q0 + p0 + 4) >> 3;
    }
    else
        l.q[0] = (2 * q1 + q0 + p1 + 2) >> 2;
}

// Filters every edge of a macroblock (luma: 4 edges of 16 lines; chroma: 2 edges of 8 lines) in
// order. verticalEdgeFlag: the edge is vertical (samples of a line run left to right).
void FilterEdges(uint8_t* s, int32_t stride, bool verticalEdgeFlag, bool chromaEdgeFlag, const uint8_t* alpha,
                 const uint8_t* beta, const uint8_t* tc0, const uint8_t* bS)
{
    const int32_t edges = chromaEdgeFlag ? 2 : 4, lines = chromaEdgeFlag ? 8 : 16;
    const int32_t sampleCount = chromaEdgeFlag ? 2 : 4; // p and q samples a line touches
    for (int32_t e = 0; e < edges; ++e)
        for (int32_t k = 0; k < lines; ++k)
        {
            // The luma segment whose strength applies: chroma edge e lies on luma edge 2e, and
            // chroma line k on luma lines 2k and 2k + 1.
            const int32_t lumaEdge = chromaEdgeFlag ? 2 * e : e;
            const int32_t segment = chromaEdgeFlag ? k / 2 : k / 4;
            const int32_t strength = bS[4 * lumaEdge + segment];
            const int32_t tC0 = tc0[4 * e + segment];
            Line l{};
            const auto at = [&](int32_t i) -> uint8_t& // i < 0: p(−i − 1), else q(i)
            {
                // Edges are 4 samples apart in luma and in chroma. For e = 0 the p samples lie
                // before s, so 4 luma or 2 chroma samples ahead of the block must be readable and
                // writable.
                const int32_t across = 4 * e + i;
                return verticalEdgeFlag ? s[k * stride + across] : s[across * stride + k];
            };
            for (int32_t i = 0; i < 4; ++i)
            {
                l.p[i] = i < sampleCount ? at(-i - 1) : 0;
                l.q[i] = i < sampleCount ? at(i) : 0;
            }
            // Entry 0 of alpha and beta serves edge 0, the macroblock's outer edge, and entry 1
            // serves all inner edges.
            FilterLine(l, chromaEdgeFlag, strength, alpha[e > 0], beta[e > 0], tC0);
            // Stored before the next edge is handled: in luma, the q samples that edge e has just
            // changed are the p samples of edge e + 1. Swapping the edge loop order would change
            // the picture.
            for (int32_t i = 0; i < sampleCount; ++i)
            {
                at(-i - 1) = uint8_t(l.p[i]);
                at(i) = uint8_t(l.q[i]);
            }
        }
}

// ===== 8.5.12 and 8.5.13 with flat scaling matrices ========================================

// normAdjust4x4(m, i, j) (8-315) and normAdjust8x8(m, i, j) (8-318) from the v tables.
int32_t NormAdjust4x4(int32_t m, int32_t i, int32_t j)
{
    // Rows follow qP % 6, columns the position class: both indices even, both odd, mixed. For m =
    // 0, position (0, 2) gives 10, (1, 3) gives 16 and (0, 1) gives 13.
    static const int32_t v[6][3] = {{10, 16, 13}, {11, 18, 14}, {13, 20, 16}, {14, 23, 18}, {16, 25, 20}, {18, 29, 23}};
    if (i % 2 == 0 && j % 2 == 0)
        return v[m][0];
    if (i % 2 == 1 && j % 2 == 1)
        return v[m][1];
    return v[m][2];
}
int32_t NormAdjust8x8(int32_t m, int32_t i, int32_t j)
{
    static const int32_t v[6][6] = {{20, 18, 32, 19, 25, 24}, {22, 19, 35, 21, 28, 26}, {26, 23, 42, 24, 33, 31},
                                    {28, 25, 45, 26, 35, 33}, {32, 28, 51, 30, 40, 38}, {36, 32, 58, 34, 46, 43}};
    if (i % 4 == 0 && j % 4 == 0)
        return v[m][0];
    if (i % 2 == 1 && j % 2 == 1)
        return v[m][1];
    if (i % 4 == 2 && j % 4 == 2)
        return v[m][2];
    if ((i % 4 == 0 && j % 2 == 1) || (i % 2 == 1 && j % 4 == 0))
        return v[m][3];
    if ((i % 4 == 0 && j % 4 == 2) || (i % 4 == 2 && j % 4 == 0))
        return v[m][4];
    // What remains is one index that is 2 modulo 4 with an odd one, such as (2, 1), which gives 24
    // for m = 0.
    return v[m][5];
}

// One row or column of the 8 × 8 inverse transform (8-329 … 8-352).
void Inverse8(const int64_t d[8], int64_t out[8])
{
    // Even inputs feed e0, e2, e4, e6 and odd inputs the other four; out[k] and out[7 − k] are
    // then the sum and difference of one pair. The right shifts drop low bits, so regrouping terms
    // can change results. An input of d[0] = 64 alone gives 64 in all eight outputs.
    const int64_t e0 = d[0] + d[4];
    const int64_t e1 = -d[3] + d[5] - d[7] - (d[7] >> 1);
    const int64_t e2 = d[0] - d[4];
    const int64_t e3 = d[1] + d[7] - d[3] - (d[3] >> 1);
    const int64_t e4 = (d[2] >> 1) - d[6];
    const int64_t e5 = -d[1] + d[7] + d[5] + (d[5] >> 1);
    const int64_t e6 = d[2] + (d[6] >> 1);
    const int64_t e7 = d[3] + d[5] + d[1] + (d[1] >> 1);
    const int64_t f0 = e0 + e6;
    const int64_t f1 = e1 + (e7 >> 2);
    const int64_t f2 = e2 + e4;
    const int64_t f3 = e3 + (e5 >> 2);
    const int64_t f4 = e2 - e4;
    const int64_t f5 = (e3 >> 2) - e5;
    const int64_t f6 = e0 - e6;
    const int64_t f7 = e7 - (e1 >> 2);
    out[0] = f0 + f7;
    out[1] = f2 + f5;
    out[2] = f4 + f3;
    out[3] = f6 + f1;
    out[4] = f6 - f1;
    out[5] = f4 - f3;
    out[6] = f2 - f5;
    out[7] = f0 - f7;
}

// ===== the encoder's forward path ==========================================================

// The quantisation multipliers by position class: 4 × 4 (both indices even, both odd, mixed).
int32_t Mf4(int32_t m, int32_t i, int32_t j)
{
    // Columns use the class order of NormAdjust4x4. A level quantised with one column is scaled
    // back with the same column there, so the two tables belong together.
    static const int32_t t[6][3] = {{13107, 5243, 8066}, {11916, 4660, 7490}, {10082, 4194, 6554},
                                    {9362, 3647, 5825},  {8192, 3355, 5243},  {7282, 2893, 4559}};
    return t[m][(i % 2 == 0 && j % 2 == 0) ? 0 : (i % 2 == 1 && j % 2 == 1) ? 1 : 2];
}
int32_t Mf8(int32_t m, int32_t i, int32_t j)
{
    static const int32_t t[6][6] = {
        {13107, 11428, 20972, 12222, 16777, 15481}, {11916, 10826, 19174, 11058, 14980, 14290},
        {10082, 8943, 15978, 9675, 12710, 11985},   {9362, 8228, 14913, 8931, 11984, 11259},
        {8192, 7346, 13159, 7740, 10486, 9777},     {7282, 6428, 11570, 6830, 9118, 8640}};
    // The tests and class numbers repeat those of NormAdjust8x8; a position put in another class
    // here would be scaled back with the wrong factor.
    int cls;
    if (i % 4 == 0 && j % 4 == 0)
        cls = 0;
    else if (i % 2 == 1 && j % 2 == 1)
        cls = 1;
    else if (i % 4 == 2 && j % 4 == 2)
        cls = 2;
    else if ((i % 4 == 0 && j % 2 == 1) || (i % 2 == 1 && j % 4 == 0))
        cls = 3;
    else if ((i % 4 == 0 && j % 4 == 2) || (i % 4 == 2 && j % 4 == 0))
        cls = 4;
    else
        cls = 5;
    return t[m][cls];
}

// sign(x) × ((|x| × mf + f) >> shift).
int16_t Level(int32_t x, int64_t mf, int64_t f, int32_t shift)
{
    // Works on the magnitude so that both signs round alike; shifting a negative product would
    // round it downward. Widening before abs keeps −32768 representable. Example: x = −100, mf =
    // 13107, shift = 19, f = 174762 gives 1485462 >> 19 = 2, returned as −2.
    const int64_t magnitude = ((std::abs(int64_t(x)) * mf + f) >> shift);
    return int16_t(x < 0 ? -magnitude : magnitude);
}

uint32_t Word(const int16_t* levels, int32_t stride, int32_t n)
{
    uint32_t count = 0;
    for (int32_t i = 0; i < n; ++i)
        for (int32_t j = 0; j < n; ++j)
            count += levels[i * stride + j] != 0;
    // The low seven bits hold the number of non-zero levels and bit 7 tells whether the first
    // level is non-zero. The count is at most 64, so the two cannot collide: a full 8 × 8 block
    // gives 64 + 128 = 192.
    return count | (levels[0] != 0 ? 128u : 0u);
}

// ===== G.8.6: positions of the dyadic resampling ==========================================

// The lower-layer position of enhancement sample x in sixteenths: (((x − offset) × scale + add)
// >> (shift − 4)) − delta, with the resampling variables of a layer pair whose scaled size is
// twice the reference size (levelIdc up to 30, phases 0, no offset).
int32_t RefPosition16(int32_t x, int32_t refSize, bool chroma)
{
    // For refSize 8, scale is 32768 and add is 18432, so x = 0 gives (18432 >> 12) − 8 = −4 and x
    // = 1 gives 4, in general 8x − 4. Callers split this with >> 4 and & 15: −4 becomes sample −1
    // with phase 12, so the first output sample refers to a position before the block.
    const int32_t scaledSize = 2 * refSize;
    const int32_t shift = 16;
    const int64_t scale = ((int64_t(refSize) << shift) + scaledSize / 2) / scaledSize;
    const int32_t refPhase = 0, phase = 0;
    const int64_t add =
        chroma ? (scaledSize / 2 + ((int64_t(refSize) * (refPhase + 2)) << (shift - 2))) / scaledSize +
                     (int64_t(1) << (shift - 5))
               : (scaledSize / 2 + (int64_t(refSize) << (shift - 1))) / scaledSize + (int64_t(1) << (shift - 5));
    const int32_t delta = chroma ? 4 * phase + 8 : 8;
    return int32_t(((int64_t(x) * scale + add) >> (shift - 4)) - delta);
}

// The 4-tap luma filter of the intra resampling by phase (Table G-9).
const int32_t kLumaFilter[16][4] = {{0, 32, 0, 0},    {-1, 32, 2, -1},  {-2, 31, 4, -1},  {-3, 30, 6, -1},
                                    {-3, 28, 8, -1},  {-4, 26, 11, -1}, {-4, 24, 14, -2}, {-3, 22, 16, -3},
                                    {-3, 19, 19, -3}, {-3, 16, 22, -3}, {-2, 14, 24, -4}, {-1, 11, 26, -4},
                                    {-1, 8, 28, -3},  {-1, 6, 30, -3},  {-1, 4, 31, -2},  {-1, 2, 32, -1}};

// Residual up-sampling of one N × N transform block (G.8.6.3): bilinear, reference positions
// clipped into the block.
template <int N> void UpsampleResidualBlock(const int16_t* src, int32_t ss, int16_t* dst, int32_t ds)
{
    for (int32_t y = 0; y < 2 * N; ++y)
        for (int32_t x = 0; x < 2 * N; ++x)
        {
            const int32_t xRef16 = RefPosition16(x, N, false), yRef16 = RefPosition16(y, N, false);
            const int32_t xRef = xRef16 >> 4, xPhase = xRef16 & 15;
            const int32_t yRef = yRef16 >> 4, yPhase = yRef16 & 15;
            // Clipping the coordinates keeps neighbouring transform blocks out of the result and
            // repeats the border sample. For x = 0 both r(−1) and r(0) read column 0, so the
            // weights 4 and 12 add up to a plain copy.
            const auto r = [&](int32_t xx, int32_t yy)
            { return int64_t(src[Clip3(0, N - 1, yy) * ss + Clip3(0, N - 1, xx)]); };
            const auto temp = [&](int32_t yy) { return (16 - xPhase) * r(xRef, yy) + xPhase * r(xRef + 1, yy); };
            // Each direction has weights summing to 16, 256 together, which the rounding by 128
            // and the shift by 8 remove.
            const int64_t sum = (16 - yPhase) * temp(yRef) + yPhase * temp(yRef + 1);
            dst[y * ds + x] = int16_t((sum + 128) >> 8);
        }
}

// Quadrant order index of the 4 × 4 block at (x, y) of a macroblock.
int32_t BlockIndex(int32_t x, int32_t y)
{
    // Blocks are numbered within a quadrant first, then by quadrant: (2, 1) gives 4 + 2 = 6 and
    // (3, 3) gives 15. Dividing the index by 4 yields the quadrant, which TInnerStrengths uses to
    // find the reference index.
    return 4 * (2 * (y / 2) + x / 2) + 2 * (y % 2) + x % 2;
}
} // namespace

// Scans a 16 × 16 coefficient area. The flags come out in raster order, 4 * by + bx, not in the
// quadrant order of BlockIndex.
void TNonZeroBlocks(const int16_t* c, int32_t stride, uint8_t* flags)
{
    for (int32_t by = 0; by < 4; ++by)
        for (int32_t bx = 0; bx < 4; ++bx)
        {
            bool nonZero = false;
            for (int32_t y = 0; y < 4; ++y)
                for (int32_t x = 0; x < 4; ++x)
                    nonZero = nonZero || c[(4 * by + y) * stride + 4 * bx + x] != 0;
            flags[4 * by + bx] = nonZero ? 1 : 0;
        }
}

void THalfSamplePlanes(const uint8_t* src, uint8_t* h, uint8_t* v, uint8_t* c, int32_t stride, int32_t width,
                       int32_t height, int16_t*)
{
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x)
        {
            // Every output is computed from src alone, so the three planes must not overlap it.
            // The source needs 2 readable samples before and 3 after the area in both directions.
            const LumaNeighbourhood n{src + y * stride + x, stride};
            h[y * stride + x] = uint8_t(n.b());
            v[y * stride + x] = uint8_t(n.h());
            c[y * stride + x] = uint8_t(n.j());
        }
}

void TWeightLuma(const KemH264WeightTable* w, int32_t refIdx, uint8_t* block, int32_t stride)
{
    // Weights an 8 × 8 block in place. The offset is added after the shift, in sample units: logWD
    // = 5, w0 = 32, o0 = 3 turns 100 into (3200 + 16 >> 5) + 3 = 103. A denominator of 0 has its
    // own branch because the rounding term would shift by −1.
    const int32_t logWD = w->lumaLog2Denominator, w0 = w->lumaWeight[refIdx], o0 = w->lumaOffset[refIdx];
    for (int32_t y = 0; y < 8; ++y)
        for (int32_t x = 0; x < 8; ++x)
        {
            const int32_t predPartL0 = block[y * stride + x];
            block[y * stride + x] = uint8_t(logWD >= 1 ? Clip1(((predPartL0 * w0 + (1 << (logWD - 1))) >> logWD) + o0)
                                                       : Clip1(predPartL0 * w0 + o0));
        }
}

void TWeightChroma(const KemH264WeightTable* w, int32_t refIdx, uint8_t* cb, uint8_t* cr, int32_t stride)
{
    const int32_t logWD = w->chromaLog2Denominator;
    uint8_t* planes[2] = {cb, cr};
    for (int32_t iCbCr = 0; iCbCr < 2; ++iCbCr)
    {
        // Both components share one denominator but have their own weight and offset. The block is
        // 4 × 4 and is changed in place, as in TWeightLuma.
        const int32_t w0 = w->chromaWeight[refIdx][iCbCr], o0 = w->chromaOffset[refIdx][iCbCr];
        for (int32_t y = 0; y < 4; ++y)
            for (int32_t x = 0; x < 4; ++x)
            {
                uint8_t& s = planes[iCbCr][y * stride + x];
                s = uint8_t(logWD >= 1 ? Clip1(((s * w0 + (1 << (logWD - 1))) >> logWD) + o0) : Clip1(s * w0 + o0));
            }
    }
}

void TUpscaleMv(KemH264Mv* out, const KemH264Mv* in)
{
    // G.8.6.1 for a scaled size of exactly twice the reference size: each component doubled.
    for (int32_t b = 0; b < 16; ++b)
    {
        // Lower vector q fills entries 4q … 4q + 3, one quadrant in BlockIndex order. The arrays
        // must be separate: out[1] is written before in[1] is read.
        out[b].x = int16_t(in[b / 4].x * 2);
        out[b].y = int16_t(in[b / 4].y * 2);
    }
}

void TUpsampleResidual8(const int16_t* src, int32_t ss, int16_t* dst, int32_t ds)
{
    UpsampleResidualBlock<4>(src, ss, dst, ds);
}

void TUpsampleResidual16(const int16_t* src, int32_t ss, int16_t* dst, int32_t ds)
{
    UpsampleResidualBlock<8>(src, ss, dst, ds);
}

void TUpsampleIntra(KemH264IntraUpsample* out, const uint8_t* luma, const uint8_t* u, const uint8_t* v)
{
    // G.8.6.2, luma: the lower layer's 8 × 8 samples start at row and column 2 of the area.
    for (int32_t y = 0; y < 16; ++y)
        for (int32_t x = 0; x < 16; ++x)
        {
            const int32_t xRef16 = RefPosition16(x, 8, false), yRef16 = RefPosition16(y, 8, false);
            const int32_t xRef = xRef16 >> 4, xPhase = xRef16 & 15, yRef = yRef16 >> 4, yPhase = yRef16 & 15;
            // No clipping here, unlike UpsampleResidualBlock: positions run from −2 to 9, so rows
            // and columns 0 … 11 of the 16-wide area are read. The caller must have filled the
            // two-sample border around the 8 × 8 block.
            const auto r = [&](int32_t xx, int32_t yy) { return int32_t(luma[(yy + 2) * 16 + xx + 2]); };
            int32_t sum = 0;
            for (int32_t i = 0; i < 4; ++i)
            {
                int32_t temp = 0;
                for (int32_t k = 0; k < 4; ++k)
                    temp += kLumaFilter[xPhase][k] * r(xRef - 1 + k, yRef - 1 + i);
                sum += kLumaFilter[yPhase][i] * temp;
            }
            // Every row of kLumaFilter sums to 32, so both directions together weigh 1024. The
            // negative taps can push the result out of range, hence Clip1. At this 2:1 ratio only
            // phases 4 and 12 occur, and their rows mirror each other.
            out->luma[y * 16 + x] = uint8_t(Clip1((sum + 512) >> 10));
        }
    // Chroma: bilinear, the 4 × 4 lower samples at row and column 1.
    const uint8_t* planes[2] = {u, v};
    uint8_t* outs[2] = {out->u, out->v};
    for (int32_t p = 0; p < 2; ++p)
        for (int32_t y = 0; y < 8; ++y)
            for (int32_t x = 0; x < 8; ++x)
            {
                const int32_t xRef16 = RefPosition16(x, 4, true), yRef16 = RefPosition16(y, 4, true);
                const int32_t xRef = xRef16 >> 4, xPhase = xRef16 & 15, yRef = yRef16 >> 4, yPhase = yRef16 & 15;
                // Positions run from −1 to 4, so rows and columns 0 … 5 of the 8-wide area are
                // read, including a one-sample border that the caller provides.
                const auto r = [&](int32_t xx, int32_t yy) { return int32_t(planes[p][(yy + 1) * 8 + xx + 1]); };
                const auto temp = [&](int32_t yy) { return (16 - xPhase) * r(xRef, yy) + xPhase * r(xRef + 1, yy); };
                const int32_t sum = (16 - yPhase) * temp(yRef) + yPhase * temp(yRef + 1);
                outs[p][y * 8 + x] = uint8_t(Clip1((sum + 128) >> 8));
            }
}

void TForward4x4(const int16_t* src, int32_t ss, int16_t* dst, int32_t ds)
{
    // Y = Cf X Cfᵀ, kept to 16 bits.
    static const int32_t Cf[4][4] = {{1, 1, 1, 1}, {2, 1, -1, -2}, {1, -1, -1, 1}, {1, -2, 2, -1}};
    // The source is copied and the whole result computed before dst is written, so a block can be
    // transformed in place, as TTransformQuantizeLuma does. A block of all ones gives 16 at (0, 0)
    // and 0 elsewhere.
    int64_t X[4][4], Y[4][4];
    for (int32_t i = 0; i < 4; ++i)
        for (int32_t j = 0; j < 4; ++j)
            X[i][j] = src[i * ss + j];
    for (int32_t i = 0; i < 4; ++i)
        for (int32_t j = 0; j < 4; ++j)
        {
            int64_t sum = 0;
            for (int32_t k = 0; k < 4; ++k)
                for (int32_t l = 0; l < 4; ++l)
                    sum += Cf[i][k] * X[k][l] * Cf[j][l];
            Y[i][j] = sum;
        }
    for (int32_t i = 0; i < 4; ++i)
        for (int32_t j = 0; j < 4; ++j)
            dst[i * ds + j] = int16_t(Y[i][j]);
}

void TForward8x8(const int16_t* src, int32_t ss, int16_t* dst, int32_t ds)
{
    // The codec's forward 8 × 8 transform, rows first, then columns.
    const auto pass = [](const int64_t p[8], int64_t y[8])
    {
        // Sums of mirrored inputs lead to the even outputs and differences to the odd ones. The
        // shifts drop low bits, so the order of the two passes is part of the result.
        const int64_t a0 = p[0] + p[7], a1 = p[1] + p[6], a2 = p[2] + p[5], a3 = p[3] + p[4];
        const int64_t a4 = p[0] - p[7], a5 = p[1] - p[6], a6 = p[2] - p[5], a7 = p[3] - p[4];
        const int64_t b0 = a0 + a3, b1 = a1 + a2, b2 = a0 - a3, b3 = a1 - a2;
        const int64_t b4 = a5 + a6 + (a4 >> 1) + a4;
        const int64_t b5 = a4 - a7 - (a6 >> 1) - a6;
        const int64_t b6 = a4 + a7 - (a5 >> 1) - a5;
        const int64_t b7 = a5 - a6 + (a7 >> 1) + a7;
        y[0] = b0 + b1;
        y[1] = b4 + (b7 >> 2);
        y[2] = b2 + (b3 >> 1);
        y[3] = b5 + (b6 >> 2);
        y[4] = b0 - b1;
        y[5] = b6 - (b5 >> 2);
        y[6] = (b2 >> 1) - b3;
        y[7] = (b4 >> 2) - b7;
    };
    // Holds the complete row pass before any output is stored, which lets src and dst be the same
    // block. A block of all ones ends up as 64 at (0, 0).
    int64_t rows[8][8];
    for (int32_t i = 0; i < 8; ++i)
    {
        int64_t p[8];
        for (int32_t j = 0; j < 8; ++j)
            p[j] = src[i * ss + j];
        pass(p, rows[i]);
    }
    for (int32_t j = 0; j < 8; ++j)
    {
        int64_t p[8], y[8];
        for (int32_t i = 0; i < 8; ++i)
            p[i] = rows[i][j];
        pass(p, y);
        for (int32_t i = 0; i < 8; ++i)
            dst[i * ds + j] = int16_t(y[i]);
    }
}

void TQuantize4x4(const int16_t* src, int32_t ss, int16_t* dst, int32_t ds, int32_t qP, int32_t intra, uint32_t* r)
{
    const int32_t S = 15 + qP / 6;
    // The rounding offset is a third of a step for intra and a sixth for inter, below one half, so
    // small coefficients fall to 0. At qP = 28 and position (0, 0), mf is 8192 and S is 19: the
    // smallest magnitude giving level 1 is 43 for intra and 54 for inter.
    const int64_t f = (int64_t(1) << S) / (intra ? 3 : 6);
    for (int32_t i = 0; i < 4; ++i)
        for (int32_t j = 0; j < 4; ++j)
            dst[i * ds + j] = Level(src[i * ss + j], Mf4(qP % 6, i, j), f, S);
    *r = Word(dst, ds, 4);
}

void TQuantize8x8(const int16_t* src, int32_t ss, int16_t* dst, int32_t ds, int32_t qP, int32_t intra, uint32_t* r)
{
    // The base shift is 16 rather than 15, to go with the scale of the Mf8 table and of the 8 × 8
    // transform.
    const int32_t S = 16 + qP / 6;
    const int64_t f = (int64_t(1) << S) / (intra ? 3 : 6);
    for (int32_t i = 0; i < 8; ++i)
        for (int32_t j = 0; j < 8; ++j)
            dst[i * ds + j] = Level(src[i * ss + j], Mf8(qP % 6, i, j), f, S);
    *r = Word(dst, ds, 8);
}

void TQuantizeLumaDc(const int16_t* src, int32_t ss, int16_t* dst, int32_t ds, int32_t qP, uint32_t* r)
{
    // All 16 inputs are DC values, so all use the multiplier of position (0, 0), with a shift one
    // larger than in TQuantize4x4. Dividing before doubling matters: at qP = 0 this gives 21844,
    // while 65536 / 3 would give 21845.
    const int64_t f = 2 * ((int64_t(1) << (15 + qP / 6)) / 3);
    for (int32_t i = 0; i < 4; ++i)
        for (int32_t j = 0; j < 4; ++j)
            dst[i * ds + j] = Level(src[i * ss + j], Mf4(qP % 6, 0, 0), f, 16 + qP / 6);
    *r = Word(dst, ds, 4);
}

void TQuantizeChromaDc(const int16_t* src, int16_t* dst, int32_t qP, int32_t intra, uint32_t* r)
{
    const int64_t f = (int64_t(1) << (15 + qP / 6)) / (intra ? 3 : 6);
    // The offset is doubled to match the shift, which is one larger than the exponent used for f.
    // The four levels lie next to each other and Word reads them as a 2 × 2 block.
    for (int32_t k = 0; k < 4; ++k)
        dst[k] = Level(src[k], Mf4(qP % 6, 0, 0), 2 * f, 16 + qP / 6);
    *r = Word(dst, 2, 2);
}

void TDequantize4x4(const int16_t* src, int32_t ss, int16_t* dst, int32_t ds, int32_t qP)
{
    // 8.5.12.1 with weightScale4x4 = Flat_4x4_16: LevelScale4x4 = 16 × normAdjust4x4.
    for (int32_t i = 0; i < 4; ++i)
        for (int32_t j = 0; j < 4; ++j)
        {
            const int64_t c = src[i * ss + j];
            const int64_t levelScale = 16 * NormAdjust4x4(qP % 6, i, j);
            // From qP = 24 on, the scaling is a whole power of two; below that it is a rounded
            // right shift. Multiplying avoids shifting a negative value left. Level 6 at (0, 0)
            // with qP = 0 gives (960 + 8) >> 4 = 60, and TInverse4x4 turns that into 1 at every
            // sample.
            const int64_t d = qP >= 24 ? c * levelScale * (int64_t(1) << (qP / 6 - 4))
                                       : (c * levelScale + (int64_t(1) << (3 - qP / 6))) >> (4 - qP / 6);
            dst[i * ds + j] = int16_t(d);
        }
}

void TDequantize8x8(const int16_t* src, int32_t ss, int16_t* dst, int32_t ds, int32_t qP)
{
    // 8.5.13.1 with Flat_8x8_16: LevelScale8x8 = 16 × normAdjust8x8.
    for (int32_t i = 0; i < 8; ++i)
        for (int32_t j = 0; j < 8; ++j)
        {
            const int64_t c = src[i * ss + j];
            const int64_t levelScale = 16 * NormAdjust8x8(qP % 6, i, j);
            // The switch is at 36, where qP / 6 reaches 6, because the 8 × 8 norm carries two more
            // bits than the 4 × 4 one. Level 13 at (0, 0) with qP = 0 gives (4160 + 32) >> 6 = 65.
            const int64_t d = qP >= 36 ? c * levelScale * (int64_t(1) << (qP / 6 - 6))
                                       : (c * levelScale + (int64_t(1) << (5 - qP / 6))) >> (6 - qP / 6);
            dst[i * ds + j] = int16_t(d);
        }
}

void TInverse8x8(const int16_t* src, int32_t ss, int16_t* dst, int32_t ds)
{
    int64_t g[8][8], m[8][8];
    for (int32_t i = 0; i < 8; ++i)
    {
        int64_t d[8];
        for (int32_t j = 0; j < 8; ++j)
            d[j] = src[i * ss + j];
        // Rows first, then columns, at full precision; the scale of 64 is removed just once at the
        // end. Rounding between the passes would change the output.
        Inverse8(d, g[i]);
    }
    for (int32_t j = 0; j < 8; ++j)
    {
        int64_t col[8], out[8];
        for (int32_t i = 0; i < 8; ++i)
            col[i] = g[i][j];
        Inverse8(col, out);
        for (int32_t i = 0; i < 8; ++i)
            m[i][j] = out[i];
    }
    for (int32_t i = 0; i < 8; ++i)
        for (int32_t j = 0; j < 8; ++j)
            dst[i * ds + j] = int16_t((m[i][j] + 32) >> 6);
}

void TInverse4x4(const int16_t* src, int32_t ss, int16_t* dst, int32_t ds)
{
    int64_t f[4][4], h[4][4];
    for (int32_t i = 0; i < 4; ++i)
    {
        const int64_t d0 = src[i * ss], d1 = src[i * ss + 1], d2 = src[i * ss + 2], d3 = src[i * ss + 3];
        // Halving d1 or d3 drops a low bit, so the row pass has to come before the column pass to
        // reproduce the same values. Nothing is written to dst until both are done, so in-place
        // use works.
        const int64_t e0 = d0 + d2, e1 = d0 - d2, e2 = (d1 >> 1) - d3, e3 = d1 + (d3 >> 1);
        f[i][0] = e0 + e3;
        f[i][1] = e1 + e2;
        f[i][2] = e1 - e2;
        f[i][3] = e0 - e3;
    }
    for (int32_t j = 0; j < 4; ++j)
    {
        const int64_t g0 = f[0][j] + f[2][j], g1 = f[0][j] - f[2][j];
        const int64_t g2 = (f[1][j] >> 1) - f[3][j], g3 = f[1][j] + (f[3][j] >> 1);
        h[0][j] = g0 + g3;
        h[1][j] = g1 + g2;
        h[2][j] = g1 - g2;
        h[3][j] = g0 - g3;
    }
    for (int32_t i = 0; i < 4; ++i)
        for (int32_t j = 0; j < 4; ++j)
            dst[i * ds + j] = int16_t((h[i][j] + 32) >> 6);
}

void TInnerStrengths(const KemH264MbRecord* mb, const uint8_t*, const uint8_t*, const uint8_t*, int32_t direction,
                     int32_t strengthMode, uint8_t* out)
{
    // 8.7.2.1 for the inner edges of one macroblock (p and q in the same macroblock, frame
    // coding), with the scalable rule for an intra macroblock predicted from the layer below.
    for (int32_t e = 1; e <= 3; ++e)
        for (int32_t s = 0; s < 4; ++s)
        {
            // The 4 × 4 blocks holding p0 and q0 of the segment.
            const int32_t px = direction ? e - 1 : s, py = direction ? s : e - 1;
            // A non-zero direction steps along x, so p lies left of q and the edge is vertical; 0
            // puts p above q, for horizontal edges. With direction 1, e = 2, s = 1, p is block (1,
            // 1), index 3, and q is block (2, 1), index 6.
            const int32_t qx = direction ? e : s, qy = direction ? s : e;
            const int32_t p = BlockIndex(px, py), q = BlockIndex(qx, qy);
            // Relies on the order of the kinds: every intra kind must have a value below
            // KemH264MbKindInter.
            const bool intra = mb->kind < KemH264MbKindInter;
            const bool coefficients = mb->deblockNonZero[p] != 0 || mb->deblockNonZero[q] != 0;
            int32_t bS;
            if (intra && (mb->kind != KemH264MbKindIntraBaseLayer || strengthMode == 0))
                bS = 3;
            else if (intra) // I_BL with the strength mode: 1 beside residual, else 0
                bS = coefficients ? 1 : 0;
            else if (coefficients)
                bS = 2;
            else
            {
                const KemH264Mv& a = mb->vectors[p];
                const KemH264Mv& b = mb->vectors[q];
                // There is one reference index per quadrant, so this can be true only for e = 2,
                // the edge between quadrants. Edges 1 and 3 have p and q in the same one.
                const bool differentReferences = mb->refIdx[p / 4] != mb->refIdx[q / 4];
                // Vectors are in quarter samples, so a difference of 4 in either component is one
                // full luma sample.
                bS = (differentReferences || std::abs(a.x - b.x) >= 4 || std::abs(a.y - b.y) >= 4) ? 1 : 0;
            }
            // Row 0 of out is inner edge 1. FilterEdges expects edge 0 in row 0 of its bS, so
            // these 12 values belong 4 entries further on in that table.
            out[4 * (e - 1) + s] = uint8_t(bS);
        }
}

void TFilterLumaV(uint8_t* s, int32_t stride, const uint8_t* alpha, const uint8_t* beta, const uint8_t* tc0,
                  const uint8_t* bS)
{
    // The flags are vertical edge, then chroma. The four wrappers differ only in these two, and V
    // and H name the direction of the edge, not the direction in which samples are filtered.
    FilterEdges(s, stride, true, false, alpha, beta, tc0, bS);
}

void TFilterLumaH(uint8_t* s, int32_t stride, const uint8_t* alpha, const uint8_t* beta, const uint8_t* tc0,
                  const uint8_t* bS)
{
    FilterEdges(s, stride, false, false, alpha, beta, tc0, bS);
}

void TFilterChromaV(uint8_t* s, int32_t stride, const uint8_t* alpha, const uint8_t* beta, const uint8_t* tc0,
                    const uint8_t* bS)
{
    FilterEdges(s, stride, true, true, alpha, beta, tc0, bS);
}

void TFilterChromaH(uint8_t* s, int32_t stride, const uint8_t* alpha, const uint8_t* beta, const uint8_t* tc0,
                    const uint8_t* bS)
{
    FilterEdges(s, stride, false, true, alpha, beta, tc0, bS);
}

void TInterpolateLuma(const uint8_t* src, int32_t ss, uint8_t* dst, int32_t ds, int32_t xFrac, int32_t yFrac, int32_t w,
                      int32_t h)
{
    // Every sample is derived from src, so dst must not overlap it. The source needs the margins
    // described at LumaNeighbourhood, whose extent depends on the phase.
    for (int32_t yL = 0; yL < h; ++yL)
        for (int32_t xL = 0; xL < w; ++xL)
            dst[yL * ds + xL] = uint8_t(LumaSample(LumaNeighbourhood{src + yL * ss + xL, ss}, xFrac, yFrac));
}

void TInterpolateChroma(const uint8_t* src, int32_t ss, uint8_t* dst, int32_t ds, int32_t xFracC, int32_t yFracC,
                        int32_t w, int32_t h)
{
    for (int32_t yC = 0; yC < h; ++yC)
        for (int32_t xC = 0; xC < w; ++xC)
        {
            // Column w and row h are read even when a fraction is 0, so one extra sample to the
            // right and below must be readable.
            const int32_t A = src[yC * ss + xC], B = src[yC * ss + xC + 1];
            const int32_t C = src[(yC + 1) * ss + xC], D = src[(yC + 1) * ss + xC + 1];
            // Fractions are in eighths and the four weights sum to 64. With xFracC = 4, yFracC =
            // 0, A = 10, B = 13 the result is (320 + 416 + 32) >> 6 = 12.
            dst[yC * ds + xC] = uint8_t(((8 - xFracC) * (8 - yFracC) * A + xFracC * (8 - yFracC) * B +
                                         (8 - xFracC) * yFracC * C + xFracC * yFracC * D + 32) >>
                                        6);
        }
}

void TTransformQuantizeLuma(int16_t* blocks, int32_t qP, int32_t intra, uint8_t* coded)
{
    *coded = 0;
    for (int32_t k = 0; k < 16; ++k)
    {
        // Block k of quadrant k / 4 at its raster position inside the quadrant.
        int16_t* block = blocks + 64 * (k / 4) + 8 * 4 * ((k % 4) / 2) + 4 * (k % 2);
        // Each quadrant is stored as 64 consecutive values with a row stride of 8. Block 6 is
        // quadrant 1, lower left, and starts at 64 + 32 = 96.
        uint32_t word = 0;
        TForward4x4(block, 8, block, 8);
        TQuantize4x4(block, 8, block, 8, qP, intra, &word);
        // The low seven bits are the level count from Word, so one non-zero level in any of its
        // four blocks sets the quadrant's bit in coded.
        if ((word & 127) != 0)
            *coded = uint8_t(*coded | (1 << (k / 4)));
    }
}

void TTransformQuantizeChroma(int16_t* blocks, int32_t qP, int32_t intra, uint8_t* uAc, uint8_t* vAc)
{
    uint8_t* flags[2] = {uAc, vAc};
    for (int32_t plane = 0; plane < 2; ++plane)
    {
        bool ac = false;
        for (int32_t b = 0; b < 4; ++b)
        {
            // Unlike luma, each 4 × 4 block is 16 consecutive values with a stride of 4; the
            // second plane starts at 64.
            int16_t* block = blocks + 64 * plane + 16 * b;
            uint32_t word = 0;
            TForward4x4(block, 4, block, 4);
            TQuantize4x4(block, 4, block, 4, qP, intra, &word);
            // Starts at 1 to leave out the DC level, which the count in word includes. A plane
            // with only DC levels therefore reports 0, and one with any other level reports 2.
            for (int32_t k = 1; k < 16; ++k)
                ac = ac || block[k] != 0;
        }
        *flags[plane] = ac ? 2 : 0;
    }
}

void TDropSmallChromaDc(int16_t* dc, uint8_t* flag)
{
    int32_t zeroed = 0;
    for (int32_t plane = 0; plane < 2; ++plane)
    {
        int32_t sum = 0;
        for (int32_t k = 0; k < 4; ++k)
            sum += std::abs(int32_t(dc[4 * plane + k]));
        // A plane whose levels add up to a magnitude of 0 or 1 is cleared: {0, −1, 0, 0} goes, {1,
        // −1, 0, 0} stays because magnitudes are summed.
        if (sum <= 1)
        {
            for (int32_t k = 0; k < 4; ++k)
                dc[4 * plane + k] = 0;
            ++zeroed;
        }
    }
    // The flag covers both planes, so it is cleared only when neither has levels left; otherwise
    // it keeps the caller's value.
    if (zeroed == 2)
        *flag = 0;
}
