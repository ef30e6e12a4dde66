/*
 * Three drivers walk macroblocks in raster order and send them through FilterMacroblock, differing
 * in the PassSettings they carry. FilterMacroblock takes the vertical edges and then the
 * horizontal ones: EdgeFiltered decides whether the outer edge takes part, a strength function
 * fills bS[0 … 3], and FilterDirection adds the inner strengths, looks up the thresholds and calls
 * the sample filters through the kernel table. Samples change in place, so a macroblock reads what
 * the filtering of its left and top neighbours left behind, and the order of the walk affects the
 * result.
 */
#include "H264/common/KemH264Deblock.h"

#include <cstdlib>

#include "H264/common/KemH264CodecKernels.h"
#include "H264/common/KemH264DeblockKernels.h"
#include "H264/common/KemH264MbRecord.h"
#include "H264/common/KemH264Picture.h"
#include "H264/common/KemH264Reconstruction.h"
#include "H264/common/KemH264SliceContext.h"

// Segment s pairs entry s of both rows, so the two blocks touch across the edge: on the left edge,
// segment 1 pairs the current macroblock's block 2 with the neighbour's block 7, both in the
// second block row.
const uint8_t KemH264MbEdgeBlocks[2][2][4] = {
    {{0, 1, 4, 5}, {10, 11, 14, 15}}, // top edge: the current macroblock's first row, the neighbour's last
    {{0, 2, 8, 10}, {5, 7, 13, 15}},  // left edge: the current macroblock's first column, the neighbour's last
};

// alpha′ and beta′ of indexA / indexB 0 … 51 (Table 8-16; below 16 both are 0).
const uint8_t KemH264DeblockAlpha[52] = {
    0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  4,   4,   5,   6,   7,   8,   9,   10,  12,  13,
    15, 17, 20, 22, 25, 28, 32, 36, 40, 45, 50, 56, 63, 71, 80, 90, 101, 113, 127, 144, 162, 182, 203, 226, 255, 255};
const uint8_t KemH264DeblockBeta[52] = {0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0, 2,  2,
                                        2,  3,  3,  3,  3,  4,  4,  4,  6,  6,  7,  7,  8,  8,  9,  9, 10, 10,
                                        11, 11, 12, 12, 13, 13, 14, 14, 15, 15, 16, 16, 17, 17, 18, 18};
// tC0 of indexA 0 … 51 for bS 1, 2, 3 (Table 8-17).
const uint8_t KemH264DeblockTc0[52][3] = {
    {0, 0, 0},  {0, 0, 0},   {0, 0, 0},   {0, 0, 0},   {0, 0, 0},    {0, 0, 0},    {0, 0, 0},   {0, 0, 0},  {0, 0, 0},
    {0, 0, 0},  {0, 0, 0},   {0, 0, 0},   {0, 0, 0},   {0, 0, 0},    {0, 0, 0},    {0, 0, 0},   {0, 0, 0},  {0, 0, 1},
    {0, 0, 1},  {0, 0, 1},   {0, 0, 1},   {0, 1, 1},   {0, 1, 1},    {1, 1, 1},    {1, 1, 1},   {1, 1, 1},  {1, 1, 1},
    {1, 1, 2},  {1, 1, 2},   {1, 1, 2},   {1, 1, 2},   {1, 2, 3},    {1, 2, 3},    {2, 2, 3},   {2, 2, 4},  {2, 3, 4},
    {2, 3, 4},  {3, 3, 5},   {3, 4, 6},   {3, 4, 6},   {4, 5, 7},    {4, 5, 8},    {4, 6, 9},   {5, 7, 10}, {6, 8, 11},
    {6, 8, 13}, {7, 10, 14}, {8, 11, 16}, {9, 12, 18}, {10, 13, 20}, {11, 15, 23}, {13, 17, 25}};

namespace
{
const uint8_t (&kAlpha)[52] = KemH264DeblockAlpha;
const uint8_t (&kBeta)[52] = KemH264DeblockBeta;
const uint8_t (&kTc0)[52][3] = KemH264DeblockTc0;

// Relies on the order of the kind values: the intra kinds, with KemH264MbKindIntraBaseLayer
// treated as one of them, lie below KemH264MbKindInter.
inline bool IsIntra(const KemH264MbRecord& mb)
{
    return mb.kind < KemH264MbKindInter;
}

// True when one vector and one refIdx stand for the whole macroblock, which lets the caller
// compare entry 0 once instead of going block by block.
inline bool OneMotion(const KemH264MbRecord& mb)
{
    return mb.mbTypeCode == KemH264PMbType16x16 || mb.mbTypeCode == KemH264PMbTypeSkip;
}

// Vectors are in quarter samples, so the limit of 4 is one full luma sample per component: an x of
// 6 against 2 differs, 5 against 2 does not.
inline bool VectorsDiffer(const KemH264Mv& a, const KemH264Mv& b)
{
    return std::abs(a.x - b.x) >= 4 || std::abs(a.y - b.y) >= 4;
}

// Strengths of an edge of the inter-layer pass: the current macroblock is intra.
void InterLayerEdgeStrengths(uint8_t* out, const KemH264MbRecord& q, const KemH264MbRecord& p, int32_t direction,
                             int32_t strengthMode)
{
    const uint8_t* qb = KemH264MbEdgeBlocks[direction][0];
    const uint8_t* pb = KemH264MbEdgeBlocks[direction][1];
    for (int32_t s = 0; s < 4; ++s)
    {
        // An inter neighbour takes no part in this pass, so strength 0 leaves both sides of the
        // edge untouched. Two I_BL macroblocks in strength mode get 1 or 0 from their
        // coefficients; the remaining intra pairs get the strongest filter.
        if (!IsIntra(p))
            out[s] = 0;
        else if (strengthMode && p.kind == KemH264MbKindIntraBaseLayer && q.kind == KemH264MbKindIntraBaseLayer)
            out[s] = (q.deblockNonZero[qb[s]] || p.deblockNonZero[pb[s]]) ? 1 : 0;
        else
            out[s] = 4;
    }
}

enum class Pass
{
    Normal,
    SliceBoundaries,
    InterLayer
};

struct PassSettings
{
    Pass pass;
    int32_t strengthMode;
    int32_t alphaOffset; // inter-layer pass only; the others use each macroblock's own offsets
    int32_t betaOffset;
    // Consulted by EdgeFiltered in the inter-layer pass; the drivers of the other two passes set
    // it to 0.
    int32_t interLayerIdc;
};

// Filters one direction of one macroblock (1: vertical edges, the left one first; 0: horizontal
// edges). bS[0 … 3] are the strengths of the macroblock edge (0 when it is not filtered).
void FilterDirection(KemH264Picture* picture, const KemH264MbRecord* records, uint32_t mbIndex, uint32_t neighbour,
                     bool hasNeighbour, uint8_t* bS, int32_t direction, const PassSettings& settings)
{
    const KemH264CodecKernelTable& k = KemH264CodecKernels;
    const KemH264MbRecord& q = records[mbIndex];

    // Inner edges.
    if (settings.pass == Pass::SliceBoundaries)
    {
        // The normal pass deals with the inner edges; zero strengths keep this pass from filtering
        // them a second time.
        for (int32_t i = 4; i < 16; ++i)
            bS[i] = 0;
    }
    else
    {
        // Writes the 12 strengths of inner edges 1 to 3 behind the four of the macroblock edge, so
        // bS[4 * edge + segment] addresses the whole direction.
        k.innerEdgeStrengths(&q, KemH264InnerEdgeBlocks[direction], KemH264InnerEdgePartitions[direction],
                             KemH264InnerEdgeSubBlocks[direction], direction, settings.strengthMode, bS + 4);
        // With the 8 × 8 transform, edges 1 and 3 run through the inside of a transform block and
        // are no block boundaries. Edge 2, bS[8 … 11], remains.
        if (q.transform8x8)
            for (int32_t s = 0; s < 4; ++s)
                bS[4 + s] = bS[12 + s] = 0;
    }
    bool any = false;
    for (int32_t i = 0; i < 16; ++i)
        any = any || bS[i] != 0;
    // Leaves before the threshold lookups and kernel calls when the direction has nothing to
    // filter, as in the slice-boundary pass when the neighbour is in the same slice.
    if (!any)
        return;

    const int32_t alphaOffset = settings.pass == Pass::InterLayer ? settings.alphaOffset : q.alphaOffset2;
    const int32_t betaOffset = settings.pass == Pass::InterLayer ? settings.betaOffset : q.betaOffset2;
    // Without a filtered neighbour the macroblock stands in for it, which avoids reading a record
    // outside the picture. The QP of the outer edge then has no effect, because bS[0 … 3] are 0.
    const KemH264MbRecord& p = records[hasNeighbour ? neighbour : mbIndex];

    // Luma: [0] the macroblock edge (average QP of the two sides), [1] the inner edges.
    const int32_t lumaQp[2] = {(p.qp + q.qp + 1) >> 1, q.qp};
    uint8_t alpha[2], beta[2], tc0[16];
    int32_t indexA[2];
    for (int32_t e = 0; e < 2; ++e)
    {
        // Worked example: QPs 30 and 27 average to (30 + 27 + 1) >> 1 = 29. With zero offsets,
        // index 29 gives alpha 22, beta 7 and, for bS 2, tC0 1.
        indexA[e] = KemH264DeblockIndex(lumaQp[e], alphaOffset);
        alpha[e] = kAlpha[indexA[e]];
        beta[e] = kBeta[KemH264DeblockIndex(lumaQp[e], betaOffset)];
    }
    for (int32_t i = 0; i < 16; ++i)
    {
        const uint8_t s = bS[i];
        // tC0 is defined for strengths 1 to 3, hence column s - 1. The kernels skip strength 0 and
        // filter strength 4 without tC0, so both store 0.
        tc0[i] = s >= 1 && s <= 3 ? kTc0[indexA[i < 4 ? 0 : 1]][s - 1] : 0;
    }
    uint8_t* luma = picture->y + q.reconLumaOffset;
    (direction == 1 ? k.filterLumaVerticalEdges : k.filterLumaHorizontalEdges)(luma, picture->lumaStride, alpha, beta,
                                                                               tc0, bS);

    // Chroma edges 0 and 4 of each plane lie on luma edges 0 and 2.
    bool chroma = false;
    // bS[4 … 7] and bS[12 … 15] do not count here: strengths on luma edges 1 and 3 alone give no
    // chroma work.
    for (int32_t s = 0; s < 4; ++s)
        chroma = chroma || bS[s] != 0 || bS[8 + s] != 0;
    if (!chroma)
        return;
    // The chroma QPs of the two sides are averaged, rather than a chroma QP being derived from the
    // averaged luma QP. alpha, beta and indexA are overwritten from here on, so this has to come
    // after the luma filter call.
    const int32_t chromaQp[2] = {(p.qpChroma + q.qpChroma + 1) >> 1, q.qpChroma};
    uint8_t tc0Chroma[8];
    for (int32_t e = 0; e < 2; ++e)
    {
        indexA[e] = KemH264DeblockIndex(chromaQp[e], alphaOffset);
        alpha[e] = kAlpha[indexA[e]];
        beta[e] = kBeta[KemH264DeblockIndex(chromaQp[e], betaOffset)];
        for (int32_t s = 0; s < 4; ++s)
        {
            // Chroma edge e takes the strengths of luma edge 2 * e, but tC0 is packed in fours: e
            // = 1, s = 2 reads bS[10] and writes tc0Chroma[6].
            const uint8_t st = bS[8 * e + s];
            tc0Chroma[4 * e + s] = st >= 1 && st <= 3 ? kTc0[indexA[e]][st - 1] : 0;
        }
    }
    // Both planes share the same thresholds. The whole bS array is passed, because the chroma
    // kernel picks entries 0 … 3 and 8 … 11 itself.
    const KemH264EdgeFilterFunc filter = direction == 1 ? k.filterChromaVerticalEdges : k.filterChromaHorizontalEdges;
    filter(picture->u + q.reconChromaOffset, picture->chromaStride, alpha, beta, tc0Chroma, bS);
    filter(picture->v + q.reconChromaOffset, picture->chromaStride, alpha, beta, tc0Chroma, bS);
}

// Whether the edge to the left (direction 1) or top (0) neighbour is filtered, and which
// neighbour it is.
bool EdgeFiltered(const KemH264MbRecord& q, const uint8_t* availability, uint32_t widthInMbs, uint32_t mbIndex,
                  int32_t direction, const PassSettings& settings, uint32_t* neighbour)
{
    // widthInMbs must not be 0 because of the modulo. In a picture 10 macroblocks wide, macroblock
    // 20 starts a row and has no left neighbour, while its top neighbour is 10. *neighbour is left
    // unwritten when no neighbour exists.
    const bool exists = direction == 1 ? mbIndex % widthInMbs != 0 : mbIndex >= widthInMbs;
    if (!exists)
        return false;
    *neighbour = direction == 1 ? mbIndex - 1 : mbIndex - widthInMbs;
    const bool sameSlice = (availability[mbIndex] & (direction == 1 ? KemH264AvailableLeft : KemH264AvailableTop)) != 0;
    switch (settings.pass)
    {
    case Pass::Normal:
        // idc 0 filters across slices; with idc 2 or 3 an edge to another slice stays as it is in
        // this pass.
        return q.deblockingFilterIdc == 0 || sameSlice;
    case Pass::SliceBoundaries:
        // The complement of the normal pass's answer for idc 3, so the two passes together cover
        // an edge once.
        return !sameSlice;
    case Pass::InterLayer:
        return settings.interLayerIdc == 0 || sameSlice;
    }
    return false;
}

void FilterMacroblock(KemH264Picture* picture, const KemH264MbRecord* records, const uint8_t* availability,
                      uint32_t widthInMbs, uint32_t mbIndex, const PassSettings& settings)
{
    const KemH264MbRecord& q = records[mbIndex];
    // Vertical edges go first because the horizontal filters must read samples the vertical ones
    // have already changed; swapping the two would give a different picture.
    for (int32_t direction = 1; direction >= 0; --direction)
    {
        // Cleared anew for each direction, so an outer edge that EdgeFiltered rejects keeps
        // strength 0.
        uint8_t bS[16] = {};
        uint32_t neighbour = 0;
        const bool hasNeighbour = EdgeFiltered(q, availability, widthInMbs, mbIndex, direction, settings, &neighbour);
        if (hasNeighbour)
        {
            if (settings.pass == Pass::InterLayer)
                InterLayerEdgeStrengths(bS, q, records[neighbour], direction, settings.strengthMode);
            else
                KemH264MacroblockEdgeStrengths(bS, &q, &records[neighbour], KemH264MbEdgeBlocks[direction][0],
                                               KemH264MbEdgeBlocks[direction][1], direction, settings.strengthMode);
        }
        FilterDirection(picture, records, mbIndex, neighbour, hasNeighbour, bS, direction, settings);
    }
}
} // namespace

void KemH264MacroblockEdgeStrengths(uint8_t* out, const KemH264MbRecord* current, const KemH264MbRecord* neighbour,
                                    const uint8_t* currentBlocks, const uint8_t* neighbourBlocks, int32_t /*direction*/,
                                    int32_t strengthMode)
{
    const KemH264MbRecord& q = *current;
    const KemH264MbRecord& p = *neighbour;
    if (IsIntra(p) || IsIntra(q))
    {
        const bool pBl = p.kind == KemH264MbKindIntraBaseLayer, qBl = q.kind == KemH264MbKindIntraBaseLayer;
        for (int32_t s = 0; s < 4; ++s)
        {
            const uint8_t qb = currentBlocks[s], pb = neighbourBlocks[s];
            // 4 is the default for an edge with an intra side. In strength mode, two I_BL sides
            // give 1 or 0 by their coefficients, and I_BL against inter gives 2 or 1 by the inter
            // side's base residual; I_BL against another intra kind keeps 4.
            uint8_t v = 4;
            if (strengthMode && pBl && qBl)
                v = (q.deblockNonZero[qb] || p.deblockNonZero[pb]) ? 1 : 0;
            else if (strengthMode && qBl && !IsIntra(p))
                v = p.baseResidualNonZero[KemH264RasterToBlock[pb]] ? 2 : 1;
            else if (strengthMode && pBl && !IsIntra(q))
                v = q.baseResidualNonZero[KemH264RasterToBlock[qb]] ? 2 : 1;
            out[s] = v;
        }
        return;
    }
    // Both inter. KemH264RasterToBlock is its own inverse, so it also maps a block to its raster
    // position.
    for (int32_t s = 0; s < 4; ++s)
    {
        const uint8_t qb = currentBlocks[s], pb = neighbourBlocks[s];
        bool coded = q.deblockNonZero[qb] || p.deblockNonZero[pb];
        // With residualPredictionFlag set, residual from the base layer counts as coded even if
        // the block has no coefficients of its own. deblockNonZero is indexed in block order,
        // baseResidualNonZero in raster order, hence the mapping.
        coded = coded || (q.residualPredictionFlag && q.baseResidualNonZero[KemH264RasterToBlock[qb]]);
        coded = coded || (p.residualPredictionFlag && p.baseResidualNonZero[KemH264RasterToBlock[pb]]);
        out[s] = coded ? 2 : 0;
    }
    if (OneMotion(q) && OneMotion(p))
    {
        // Entry 0 speaks for the whole macroblock on both sides, so one comparison settles the
        // four segments. Those already at 2 keep it.
        if (VectorsDiffer(q.vectors[0], p.vectors[0]) || q.refIdx[0] != p.refIdx[0])
            for (int32_t s = 0; s < 4; ++s)
                if (out[s] < 2)
                    out[s] = 1;
        return;
    }
    for (int32_t s = 0; s < 4; ++s)
    {
        const uint8_t qb = currentBlocks[s], pb = neighbourBlocks[s];
        // Dividing the block number by 4 gives its 8 × 8 partition, the unit refIdx is kept in:
        // block 10 uses refIdx[2] and vectors[10].
        if (out[s] == 0 && (q.refIdx[qb / 4] != p.refIdx[pb / 4] || VectorsDiffer(q.vectors[qb], p.vectors[pb])))
            out[s] = 1;
    }
}

void KemH264DeblockMacroblocks(KemH264Picture* picture, KemH264MbRecord* records, const uint8_t* availability,
                               uint32_t widthInMbs, uint32_t firstMb, uint32_t lastMb, int32_t strengthMode)
{
    const PassSettings settings = {Pass::Normal, strengthMode, 0, 0, 0};
    for (uint32_t mb = firstMb; mb <= lastMb; ++mb)
    {
        KemH264MbRecord& r = records[mb];
        // The mark keeps overlapping or repeated calls from filtering a macroblock twice, which
        // would smooth its edges again.
        if (r.filtered || r.deblockingFilterIdc == 1)
            continue;
        r.filtered = r.decoded;
        FilterMacroblock(picture, records, availability, widthInMbs, mb, settings);
    }
}

void KemH264DeblockSliceBoundaries(KemH264Picture* picture, const KemH264MbRecord* records, const uint8_t* availability,
                                   uint32_t widthInMbs, uint32_t mbCount, int32_t strengthMode)
{
    const PassSettings settings = {Pass::SliceBoundaries, strengthMode, 0, 0, 0};
    // mbCount is a count, not a last index as in the other two drivers, and 0 leaves the picture
    // untouched. Macroblocks with idc 0 had these edges filtered in the normal pass; those with
    // idc 2 keep them unfiltered.
    for (uint32_t mb = 0; mb < mbCount; ++mb)
        if (records[mb].deblockingFilterIdc == 3)
            FilterMacroblock(picture, records, availability, widthInMbs, mb, settings);
}

void KemH264DeblockInterLayer(KemH264Picture* picture, const KemH264MbRecord* records, uint32_t widthInMbs,
                              const uint8_t* availability, uint32_t firstMb, uint32_t lastMb, int32_t idc,
                              int32_t alphaOffset, int32_t betaOffset, int32_t strengthMode)
{
    if (idc == 1)
        return;
    // The call's idc and offsets govern the whole range; the records' own offsets and
    // deblockingFilterIdc are not consulted.
    const PassSettings settings = {Pass::InterLayer, strengthMode, alphaOffset, betaOffset, idc};
    // The filtered marks are neither read nor set here, so a repeated call would filter the same
    // samples again.
    for (uint32_t mb = firstMb; mb <= lastMb; ++mb)
        if (IsIntra(records[mb]))
            FilterMacroblock(picture, records, availability, widthInMbs, mb, settings);
}
