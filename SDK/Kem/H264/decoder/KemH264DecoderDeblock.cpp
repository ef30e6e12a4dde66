#include "H264/decoder/KemH264DecoderDeblock.h"

#include <emmintrin.h>

#include <cstdlib>
#include <cstring>

#include "H264/common/KemH264CodecKernels.h"
#include "H264/common/KemH264Deblock.h"
#include "H264/common/KemH264DeblockKernels.h"
#include "H264/common/KemH264MbRecord.h"
#include "H264/common/KemH264Picture.h"
#include "H264/common/KemH264SliceContext.h"

namespace
{
// The standard's thresholds (Tables 8-16 and 8-17), shared with the common pass.
const uint8_t (&kAlpha)[52] = KemH264DeblockAlpha;
const uint8_t (&kBeta)[52] = KemH264DeblockBeta;
const uint8_t (&kTc0)[52][3] = KemH264DeblockTc0;

// tC0 of each of the 16 segments from their strengths: segment i takes the row of indexA
// `first` for i < 4 (lanes of `firstLanes`), else of `rest`; 0 for bS 0 and 4.
inline __m128i Tc0Of(__m128i bS, const uint8_t* first, const uint8_t* rest, __m128i firstLanes)
{
    __m128i tc0 = _mm_setzero_si128();
    for (int s = 0; s < 3; ++s)
    {
        const __m128i value = _mm_or_si128(_mm_and_si128(firstLanes, _mm_set1_epi8(char(first[s]))),
                                           _mm_andnot_si128(firstLanes, _mm_set1_epi8(char(rest[s]))));
        tc0 = _mm_or_si128(tc0, _mm_and_si128(_mm_cmpeq_epi8(bS, _mm_set1_epi8(char(s + 1))), value));
    }
    return tc0;
}

// Whether every inner edge of the macroblock has strength 0 whatever the direction and mode: an
// inter macroblock of one motion (16 × 16 or P_Skip) without a coded (or predicted) luma block,
// as the inner-edge strength kernels find it. The caller's strengths are 0 already.
inline bool InnerEdgesUnfiltered(const KemH264MbRecord& q)
{
    if (q.kind < KemH264MbKindInter || (q.mbTypeCode != KemH264PMbType16x16 && q.mbTypeCode != KemH264PMbTypeSkip))
        return false;
    uint64_t flags[2];
    memcpy(flags, q.deblockNonZero, sizeof flags);
    return (flags[0] | flags[1]) == 0;
}

inline bool VectorsDiffer(KemH264Mv a, KemH264Mv b)
{
    return std::abs(a.x - b.x) >= 4 || std::abs(a.y - b.y) >= 4;
}

inline bool OneMotion(const KemH264MbRecord& mb)
{
    return mb.mbTypeCode == KemH264PMbType16x16 || mb.mbTypeCode == KemH264PMbTypeSkip;
}

// The macroblock edge's four strengths as KemH264MacroblockEdgeStrengths gives them, in short for
// a single layer's macroblocks (no intra macroblock from the layer below, no residual predicted
// from it); any other pair through the shared form.
inline void MacroblockEdgeStrengths(uint8_t* bS, const KemH264MbRecord& q, const KemH264MbRecord& p, int32_t direction,
                                    int32_t strengthMode)
{
    const uint8_t* qb = KemH264MbEdgeBlocks[direction][0];
    const uint8_t* pb = KemH264MbEdgeBlocks[direction][1];
    if (q.residualPredictionFlag || p.residualPredictionFlag || q.kind == KemH264MbKindIntraBaseLayer ||
        p.kind == KemH264MbKindIntraBaseLayer)
    {
        KemH264MacroblockEdgeStrengths(bS, &q, &p, qb, pb, direction, strengthMode);
        return;
    }
    if (q.kind < KemH264MbKindInter || p.kind < KemH264MbKindInter)
    {
        memset(bS, 4, 4);
        return;
    }
    if (OneMotion(q) && OneMotion(p))
    {
        const uint8_t moved = VectorsDiffer(q.vectors[0], p.vectors[0]) || q.refIdx[0] != p.refIdx[0] ? 1 : 0;
        for (int32_t s = 0; s < 4; ++s)
            bS[s] = q.deblockNonZero[qb[s]] || p.deblockNonZero[pb[s]] ? 2 : moved;
        return;
    }
    for (int32_t s = 0; s < 4; ++s)
    {
        const uint32_t a = qb[s], b = pb[s];
        bS[s] = q.deblockNonZero[a] || p.deblockNonZero[b]
                    ? 2
                    : (q.refIdx[a / 4] != p.refIdx[b / 4] || VectorsDiffer(q.vectors[a], p.vectors[b]) ? 1 : 0);
    }
}

// One direction of one macroblock (1: vertical edges, 0: horizontal ones); bS[0 … 3] hold the
// macroblock edge's strengths (0 where it is not filtered).
void FilterDirection(KemH264Picture* picture, const KemH264MbRecord& q, const KemH264MbRecord& p, uint8_t* bS,
                     int32_t direction, int32_t strengthMode)
{
    const KemH264CodecKernelTable& k = KemH264CodecKernels;
    if (!InnerEdgesUnfiltered(q))
        k.innerEdgeStrengths(&q, KemH264InnerEdgeBlocks[direction], KemH264InnerEdgePartitions[direction],
                             KemH264InnerEdgeSubBlocks[direction], direction, strengthMode, bS + 4);
    __m128i strengths = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bS));
    if (q.transform8x8)
    {
        // Edges 1 and 3 (segments 4 … 7 and 12 … 15) lie inside the 8 × 8 transform blocks.
        strengths = _mm_and_si128(strengths, _mm_set_epi32(0, -1, 0, -1));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(bS), strengths);
    }
    const __m128i zero = _mm_setzero_si128();
    const int32_t unset = _mm_movemask_epi8(_mm_cmpeq_epi8(strengths, zero));
    if (unset == 0xFFFF)
        return;

    const int32_t alphaOffset = q.alphaOffset2, betaOffset = q.betaOffset2;
    const __m128i firstLanes = _mm_set_epi32(0, 0, 0, -1);

    // Luma: [0] the macroblock edge (average QP of the two sides), [1] the inner edges.
    const int32_t lumaQp[2] = {(p.qp + q.qp + 1) >> 1, q.qp};
    uint8_t alpha[2], beta[2];
    int32_t indexA[2];
    for (int32_t e = 0; e < 2; ++e)
    {
        indexA[e] = KemH264DeblockIndex(lumaQp[e], alphaOffset);
        alpha[e] = kAlpha[indexA[e]];
        beta[e] = kBeta[KemH264DeblockIndex(lumaQp[e], betaOffset)];
    }
    alignas(16) uint8_t tc0[16];
    _mm_store_si128(reinterpret_cast<__m128i*>(tc0), Tc0Of(strengths, kTc0[indexA[0]], kTc0[indexA[1]], firstLanes));
    uint8_t* luma = picture->y + q.reconLumaOffset;
    (direction == 1 ? k.filterLumaVerticalEdges : k.filterLumaHorizontalEdges)(luma, picture->lumaStride, alpha, beta,
                                                                               tc0, bS);

    // Chroma edges 0 and 4 of each plane lie on luma edges 0 and 2 (segments 0 … 3, 8 … 11).
    if ((unset & 0x0F0F) == 0x0F0F)
        return;
    const int32_t chromaQp[2] = {(p.qpChroma + q.qpChroma + 1) >> 1, q.qpChroma};
    for (int32_t e = 0; e < 2; ++e)
    {
        indexA[e] = KemH264DeblockIndex(chromaQp[e], alphaOffset);
        alpha[e] = kAlpha[indexA[e]];
        beta[e] = kBeta[KemH264DeblockIndex(chromaQp[e], betaOffset)];
    }
    // Segments 0 … 3 and 8 … 11 side by side: the chroma tC0 of edge 0 then edge 4.
    const __m128i chromaStrengths = _mm_unpacklo_epi32(strengths, _mm_srli_si128(strengths, 8));
    alignas(16) uint8_t tc0Chroma[16];
    _mm_store_si128(reinterpret_cast<__m128i*>(tc0Chroma),
                    Tc0Of(chromaStrengths, kTc0[indexA[0]], kTc0[indexA[1]], firstLanes));
    (direction == 1 ? k.filterChromaVerticalEdgePairs : k.filterChromaHorizontalEdgePairs)(
        picture->u + q.reconChromaOffset, picture->v + q.reconChromaOffset, picture->chromaStride, alpha, beta,
        tc0Chroma, bS);
}

// Whether the macroblock's own luma blocks are all without residual and its motion one: its inner
// edges then have strength 0 in both directions (InnerEdgesUnfiltered without the kind test).
inline bool QuietInside(const KemH264MbRecord& q)
{
    uint64_t flags[2];
    memcpy(flags, q.deblockNonZero, sizeof flags);
    return q.kind >= KemH264MbKindInter && OneMotion(q) && !q.residualPredictionFlag && (flags[0] | flags[1]) == 0;
}

// For a quiet macroblock q (QuietInside): whether its edge to the inter neighbour p in direction
// `direction` has strength 0 on all four segments, as MacroblockEdgeStrengths would find it.
inline bool QuietEdge(const KemH264MbRecord& q, const KemH264MbRecord& p, int32_t direction)
{
    if (p.kind < KemH264MbKindInter || p.residualPredictionFlag)
        return false;
    const uint8_t* pb = KemH264MbEdgeBlocks[direction][1];
    const uint8_t* nz = p.deblockNonZero;
    if (nz[pb[0]] | nz[pb[1]] | nz[pb[2]] | nz[pb[3]])
        return false;
    if (OneMotion(p))
        return q.refIdx[0] == p.refIdx[0] && !VectorsDiffer(q.vectors[0], p.vectors[0]);
    const uint8_t* qb = KemH264MbEdgeBlocks[direction][0];
    for (int32_t s = 0; s < 4; ++s)
        if (q.refIdx[qb[s] / 4] != p.refIdx[pb[s] / 4] || VectorsDiffer(q.vectors[qb[s]], p.vectors[pb[s]]))
            return false;
    return true;
}

// One macroblock at column `column`; `hasTop` tells that a row lies above it.
void FilterMacroblock(KemH264Picture* picture, const KemH264MbRecord* records, const uint8_t* availability,
                      uint32_t widthInMbs, uint32_t mbIndex, uint32_t column, bool hasTop, int32_t strengthMode)
{
    const KemH264MbRecord& q = records[mbIndex];
    const bool anyIdc = q.deblockingFilterIdc == 0;
    const uint8_t sides = availability[mbIndex];
    const bool leftFiltered = column != 0 && (anyIdc || (sides & KemH264AvailableLeft) != 0);
    const bool topFiltered = hasTop && (anyIdc || (sides & KemH264AvailableTop) != 0);
    // A macroblock of one motion without residual beside neighbours of its motion without residual
    // at the shared edges has nothing to filter: most of the macroblocks of a quiet inter picture.
    if (QuietInside(q) && (!leftFiltered || QuietEdge(q, records[mbIndex - 1], 1)) &&
        (!topFiltered || QuietEdge(q, records[mbIndex - widthInMbs], 0)))
        return;
    for (int32_t direction = 1; direction >= 0; --direction)
    {
        alignas(16) uint8_t bS[16] = {};
        const uint32_t neighbour = direction == 1 ? mbIndex - 1 : mbIndex - widthInMbs;
        const bool filtered = direction == 1 ? leftFiltered : topFiltered;
        if (filtered)
            MacroblockEdgeStrengths(bS, q, records[neighbour], direction, strengthMode);
        FilterDirection(picture, q, records[filtered ? neighbour : mbIndex], bS, direction, strengthMode);
    }
}
} // namespace

void KemH264DecoderDeblockMacroblocks(KemH264Picture* picture, KemH264MbRecord* records, const uint8_t* availability,
                                      uint32_t widthInMbs, uint32_t firstMb, uint32_t lastMb, int32_t strengthMode)
{
    uint32_t column = firstMb % widthInMbs;
    for (uint32_t mb = firstMb; mb <= lastMb; ++mb, column = column + 1 == widthInMbs ? 0 : column + 1)
    {
        KemH264MbRecord& r = records[mb];
        if (r.filtered || r.deblockingFilterIdc == 1)
            continue;
        r.filtered = r.decoded;
        FilterMacroblock(picture, records, availability, widthInMbs, mb, column, mb >= widthInMbs, strengthMode);
    }
}
