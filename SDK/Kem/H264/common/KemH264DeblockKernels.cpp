/*
 * Plain C++ kernels for the sample-level deblocking work: luma and chroma edge filters, edge
 * strengths inside a macroblock, and a scan for non-zero 4 × 4 blocks. The public edge filters end
 * in FilterLuma or FilterChroma with the steps across and along the edge swapped, and those run a
 * one-line filter wherever the strength is not 0. alpha and beta hold two entries, the first for
 * the macroblock edge and the second for the inner edges. Samples change in place from the
 * macroblock edge inwards, so a later edge sees the earlier one's output.
 */
#include "H264/common/KemH264DeblockKernels.h"

#include <cstdlib>

#include "H264/common/KemH264MbRecord.h"

namespace
{
// |d| for d in -255..255 and Clip1 for -256..511, as lookup tables indexed around their zero.
struct Tables
{
    // 511 entries are 255 negative differences, 0 and 255 positive ones, the full range for two
    // 8-bit samples.
    uint8_t abs[511];
    uint8_t clip[768];
};
constexpr Tables MakeTables()
{
    Tables t{};
    for (int d = -255; d <= 255; ++d)
        t.abs[d + 255] = uint8_t(d < 0 ? -d : d);
    for (int v = -256; v < 512; ++v)
        t.clip[v + 256] = uint8_t(v < 0 ? 0 : v > 255 ? 255 : v);
    return t;
}
constexpr Tables kTables = MakeTables();

inline int32_t Abs(int32_t d)
{
    return kTables.abs[d + 255];
}
inline uint8_t Clip1(int32_t v)
{
    // The argument must lie in -256 … 511. Callers move a sample by at most tc; with tC0 up to 25
    // plus 2 that spans -27 to 282.
    return kTables.clip[v + 256];
}
inline int32_t Clip3(int32_t lo, int32_t hi, int32_t v)
{
    return v < lo ? lo : v > hi ? hi : v;
}

// One line of samples across a luma edge: p[-k * step] is p(k-1), p[(k - 1) * step] is q(k-1)
// with p pointing at q0.
void FilterLumaLine(uint8_t* q, int32_t step, int32_t bS, int32_t alpha, int32_t beta, int32_t tc0)
{
    const int32_t p0 = q[-step], p1 = q[-2 * step], p2 = q[-3 * step];
    const int32_t q0 = q[0], q1 = q[step], q2 = q[2 * step];
    // The three threshold tests as one sign: each difference minus its threshold is negative
    // when the test passes, so the AND of the three is negative only when all pass.
    if (((Abs(p0 - q0) - alpha) & (Abs(p1 - p0) - beta) & (Abs(q1 - q0) - beta)) >= 0)
        return;
    // ap and aq mark a side as smooth up to its third sample. That lets samples beyond p0 or q0
    // change too and, added as 0 or 1, widens the clip range tc.
    const bool ap = Abs(p2 - p0) < beta;
    const bool aq = Abs(q2 - q0) < beta;
    if (bS < 4)
    {
        const int32_t tc = tc0 + ap + aq;
        // Example with flat sides, p at 60, q at 68 and tC0 1: ap and aq hold, tc = 3 and delta =
        // (32 - 8 + 4) >> 3 = 3, so p0 becomes 63 and q0 becomes 65.
        const int32_t delta = Clip3(-tc, tc, (((q0 - p0) * 4) + (p1 - q1) + 4) >> 3);
        q[-step] = Clip1(p0 + delta);
        q[0] = Clip1(q0 - delta);
        // Works from the p0 and q0 read at the start, not the values just written. Before
        // clipping, the result is the rounded-down mean of p2 and the p0/q0 average; clipping
        // pulls it towards p1, so it stays in 0 … 255 without Clip1.
        if (ap)
            q[-2 * step] = uint8_t(p1 + Clip3(-tc0, tc0, (p2 + ((p0 + q0 + 1) >> 1) - 2 * p1) >> 1));
        if (aq)
            q[step] = uint8_t(q1 + Clip3(-tc0, tc0, (q2 + ((p0 + q0 + 1) >> 1) - 2 * q1) >> 1));
        return;
    }
    // A tighter limit than alpha: with alpha 20 the step between p0 and q0 must be below 7.
    // Otherwise just p0 and q0 change, by the short filter.
    const bool strong = Abs(p0 - q0) < ((alpha >> 2) + 2);
    if (ap && strong)
    {
        // p3 is read but not changed, so the strongest case needs four valid samples on a side and
        // rewrites three.
        const int32_t p3 = q[-4 * step];
        q[-step] = uint8_t((p2 + 2 * p1 + 2 * p0 + 2 * q0 + q1 + 4) >> 3);
        q[-2 * step] = uint8_t((p2 + p1 + p0 + q0 + 2) >> 2);
        q[-3 * step] = uint8_t((2 * p3 + 3 * p2 + p1 + p0 + q0 + 4) >> 3);
    }
    else
        q[-step] = uint8_t((2 * p1 + p0 + q1 + 2) >> 2);
    if (aq && strong)
    {
        const int32_t q3 = q[3 * step];
        q[0] = uint8_t((p1 + 2 * p0 + 2 * q0 + 2 * q1 + q2 + 4) >> 3);
        q[step] = uint8_t((p0 + q0 + q1 + q2 + 2) >> 2);
        q[2 * step] = uint8_t((2 * q3 + 3 * q2 + q1 + q0 + p0 + 4) >> 3);
    }
    else
        q[0] = uint8_t((2 * q1 + q0 + p1 + 2) >> 2);
}

void FilterChromaLine(uint8_t* q, int32_t step, int32_t bS, int32_t alpha, int32_t beta, int32_t tc0)
{
    const int32_t p0 = q[-step], p1 = q[-2 * step];
    const int32_t q0 = q[0], q1 = q[step];
    if (((Abs(p0 - q0) - alpha) & (Abs(p1 - p0) - beta) & (Abs(q1 - q0) - beta)) >= 0)
        return;
    if (bS < 4)
    {
        // Chroma has no ap or aq test; a fixed 1 takes their place in the clip range. p1 and q1
        // are read but not changed.
        const int32_t tc = tc0 + 1;
        const int32_t delta = Clip3(-tc, tc, (((q0 - p0) * 4) + (p1 - q1) + 4) >> 3);
        q[-step] = Clip1(p0 + delta);
        q[0] = Clip1(q0 - delta);
        return;
    }
    // Both results come from the copies taken at the top, so the second line does not see the
    // first one's output.
    q[-step] = uint8_t((2 * p1 + p0 + q1 + 2) >> 2);
    q[0] = uint8_t((2 * q1 + q0 + p1 + 2) >> 2);
}

// across: step between the samples of one line (1 for vertical edges, stride for horizontal);
// along: step from one line to the next.
void FilterLuma(uint8_t* samples, int32_t across, int32_t along, const uint8_t* alpha, const uint8_t* beta,
                const uint8_t* tc0, const uint8_t* bS)
{
    for (int edge = 0; edge < 4; ++edge)
    {
        const int32_t a = alpha[edge != 0], b = beta[edge != 0];
        uint8_t* q = samples + 4 * edge * across;
        for (int line = 0; line < 16; ++line)
        {
            const int32_t s = bS[4 * edge + line / 4];
            if (s != 0)
                FilterLumaLine(q + line * along, across, s, a, b, tc0[4 * edge + line / 4]);
        }
    }
}

void FilterChroma(uint8_t* samples, int32_t across, int32_t along, const uint8_t* alpha, const uint8_t* beta,
                  const uint8_t* tc0, const uint8_t* bS)
{
    for (int edge = 0; edge < 2; ++edge)
    {
        const int32_t a = alpha[edge != 0], b = beta[edge != 0];
        uint8_t* q = samples + 4 * edge * across;
        for (int line = 0; line < 8; ++line)
        {
            const int32_t s = bS[8 * edge + line / 2];
            if (s != 0)
                FilterChromaLine(q + line * along, across, s, a, b, tc0[4 * edge + line / 2]);
        }
    }
}
} // namespace

void KemH264FilterLumaVerticalEdgesC(uint8_t* samples, int32_t stride, const uint8_t* alpha, const uint8_t* beta,
                                     const uint8_t* tc0, const uint8_t* bS)
{
    // A vertical edge is crossed horizontally: samples across it are 1 apart and lines are stride
    // apart. The horizontal variants swap the two steps.
    FilterLuma(samples, 1, stride, alpha, beta, tc0, bS);
}

void KemH264FilterLumaHorizontalEdgesC(uint8_t* samples, int32_t stride, const uint8_t* alpha, const uint8_t* beta,
                                       const uint8_t* tc0, const uint8_t* bS)
{
    FilterLuma(samples, stride, 1, alpha, beta, tc0, bS);
}

void KemH264FilterChromaVerticalEdgesC(uint8_t* samples, int32_t stride, const uint8_t* alpha, const uint8_t* beta,
                                       const uint8_t* tc0, const uint8_t* bS)
{
    FilterChroma(samples, 1, stride, alpha, beta, tc0, bS);
}

void KemH264FilterChromaHorizontalEdgesC(uint8_t* samples, int32_t stride, const uint8_t* alpha, const uint8_t* beta,
                                         const uint8_t* tc0, const uint8_t* bS)
{
    FilterChroma(samples, stride, 1, alpha, beta, tc0, bS);
}

// flags receives 0 or 1 per block in raster order, not block order: block row 1, column 2 starts
// at coefficients + 4 * stride + 8 and sets flags[6]. stride counts int16_t elements, not bytes.
void KemH264NonZeroBlocks4x4C(const int16_t* coefficients, int32_t stride, uint8_t* flags)
{
    for (int blockRow = 0; blockRow < 4; ++blockRow)
        for (int blockColumn = 0; blockColumn < 4; ++blockColumn)
        {
            const int16_t* block = coefficients + 4 * blockRow * stride + 4 * blockColumn;
            int16_t any = 0;
            // OR keeps a set bit from whichever coefficient has one, where a sum of positive and
            // negative values could cancel to 0.
            for (int i = 0; i < 4; ++i)
                any = int16_t(any | block[i * stride] | block[i * stride + 1] | block[i * stride + 2] |
                              block[i * stride + 3]);
            flags[4 * blockRow + blockColumn] = any != 0;
        }
}

// Four groups of four blocks, by block row or block column. Entry k + 4 is the block across the
// edge from entry k: for vertical edges, k = 0 pairs blocks 0 and 1.
const uint8_t KemH264InnerEdgeBlocks[2][16] = {
    {0, 1, 4, 5, 2, 3, 6, 7, 8, 9, 12, 13, 10, 11, 14, 15}, // horizontal edges
    {0, 2, 8, 10, 1, 3, 9, 11, 4, 6, 12, 14, 5, 7, 13, 15}, // vertical edges
};
// The block numbers above divided by 4; the sub-block table holds the remainders. 4 * partition +
// sub-block gives the block back, as in 4 * 2 + 1 = 9.
const uint8_t KemH264InnerEdgePartitions[2][16] = {
    {0, 0, 1, 1, 0, 0, 1, 1, 2, 2, 3, 3, 2, 2, 3, 3},
    {0, 0, 2, 2, 0, 0, 2, 2, 1, 1, 3, 3, 1, 1, 3, 3},
};
const uint8_t KemH264InnerEdgeSubBlocks[2][16] = {
    {0, 1, 0, 1, 2, 3, 2, 3, 0, 1, 0, 1, 2, 3, 2, 3},
    {0, 2, 0, 2, 1, 3, 1, 3, 0, 2, 0, 2, 1, 3, 1, 3},
};

void KemH264InnerEdgeStrengthsC(const KemH264MbRecord* mb, const uint8_t* blockTable, const uint8_t* partitionTable,
                                const uint8_t* subBlockTable, int32_t /*direction*/, int32_t strengthMode,
                                uint8_t* out12)
{
    // Intra kinds below I_BL, and I_BL outside strength mode, get 3 whatever their coefficients
    // are.
    if (mb->kind < KemH264MbKindIntraBaseLayer || (mb->kind == KemH264MbKindIntraBaseLayer && strengthMode == 0))
    {
        for (int k = 0; k < 12; ++k)
            out12[k] = 3;
        return;
    }
    for (int k = 0; k < 12; ++k)
    {
        // k runs over three inner edges of four segments, so k + 4 reaches at most 15, the last
        // table entry.
        const uint8_t p = blockTable[k], q = blockTable[k + 4];
        out12[k] = (mb->deblockNonZero[p] != 0 || mb->deblockNonZero[q] != 0) ? 2 : 0;
    }
    if (mb->kind == KemH264MbKindIntraBaseLayer)
    {
        // Halving turns 2 into 1 and leaves 0, which gives I_BL its weaker strengths. Motion is
        // not compared for it.
        for (int k = 0; k < 12; ++k)
            out12[k] = uint8_t(out12[k] >> 1);
        return;
    }
    // For these two type codes the coefficient strengths are final; no vectors are compared inside
    // the macroblock.
    if (mb->mbTypeCode == 0 || mb->mbTypeCode == 9)
        return;
    for (int k = 0; k < 12; ++k)
    {
        if (out12[k] != 0)
            continue;
        const int pp = partitionTable[k], qp = partitionTable[k + 4];
        const KemH264Mv& a = mb->vectors[4 * pp + subBlockTable[k]];
        const KemH264Mv& b = mb->vectors[4 * qp + subBlockTable[k + 4]];
        // Same rule as at macroblock edges: another refIdx, or a vector component one full luma
        // sample or more apart, gives 1.
        if (mb->refIdx[pp] != mb->refIdx[qp] || std::abs(a.x - b.x) >= 4 || std::abs(a.y - b.y) >= 4)
            out12[k] = 1;
    }
}

void KemH264FilterChromaVerticalEdgePairsC(uint8_t* u, uint8_t* v, int32_t stride, const uint8_t* alpha,
                                           const uint8_t* beta, const uint8_t* tc0, const uint8_t* bS)
{
    // Both planes are filtered with the same thresholds and strengths, and they must share one
    // stride.
    KemH264FilterChromaVerticalEdgesC(u, stride, alpha, beta, tc0, bS);
    KemH264FilterChromaVerticalEdgesC(v, stride, alpha, beta, tc0, bS);
}

void KemH264FilterChromaHorizontalEdgePairsC(uint8_t* u, uint8_t* v, int32_t stride, const uint8_t* alpha,
                                             const uint8_t* beta, const uint8_t* tc0, const uint8_t* bS)
{
    KemH264FilterChromaHorizontalEdgesC(u, stride, alpha, beta, tc0, bS);
    KemH264FilterChromaHorizontalEdgesC(v, stride, alpha, beta, tc0, bS);
}
