// KemH264Deblock: the in-loop deblocking filter of H.264 clause 8.7, with the scalable-coding
// strength rules, run over the macroblocks of a reconstructed picture. For each macroblock the
// drivers derive the strengths of the macroblock's left and top edges, have the codec kernel
// table derive the inner-edge strengths (slot 17), compute alpha, beta and tC0 from the
// standard's tables and call the edge filters (slots 18 to 21). The decoder and the encoder's
// reference reconstruction both filter through these drivers, so both sides filter alike.
//
// Common arguments: the picture (its y, u and v planes and strides; each macroblock's samples
// are at its record's reconLumaOffset and reconChromaOffset), the macroblock records of the
// picture in raster order, the availability map (one byte per macroblock; bit 8: the left
// neighbour is in the same slice, bit 4: the top neighbour is), the width in macroblocks and
// the strength mode (set for a layer spatially scaled from the layer below: I_BL macroblocks
// then take the weaker strengths of their coefficients). Callers keep the macroblock ranges
// inside the records; a pass touches only its picture and, for the normal pass, the records'
// filtered marks.
#pragma once

#include <cstdint>

struct KemH264MbRecord;
struct KemH264Picture;

// Bordering 4 × 4 blocks (block order) of a macroblock edge, per direction (index 1 left edge,
// 0 top edge): [d][0] the current macroblock's blocks along the edge, [d][1] the neighbour's.
extern const uint8_t KemH264MbEdgeBlocks[2][2][4];

// The standard's thresholds: alpha′ and beta′ by indexA / indexB 0 … 51 (Table 8-16; below 16
// both are 0) and tC0 by indexA for bS 1, 2, 3 (Table 8-17).
extern const uint8_t KemH264DeblockAlpha[52];
extern const uint8_t KemH264DeblockBeta[52];
extern const uint8_t KemH264DeblockTc0[52][3];
// indexA or indexB of a QP and its slice's offset: clipped to 0 … 51.
inline int32_t KemH264DeblockIndex(int32_t qp, int32_t offset)
{
    const int32_t v = qp + offset;
    return v < 0 ? 0 : v > 51 ? 51 : v;
}

// Strengths of the four segments of the edge between the current macroblock and its left
// (direction 1) or top (direction 0) neighbour into out[0 … 3]; currentBlocks and
// neighbourBlocks are KemH264MbEdgeBlocks[direction][0] and [1].
void KemH264MacroblockEdgeStrengths(uint8_t* out, const KemH264MbRecord* current, const KemH264MbRecord* neighbour,
                                    const uint8_t* currentBlocks, const uint8_t* neighbourBlocks, int32_t direction,
                                    int32_t strengthMode);

// The normal pass over macroblocks firstMb … lastMb (inclusive) in raster order. A macroblock
// already marked filtered, or of a slice with disable_deblocking_filter_idc 1, is skipped;
// otherwise its filtered mark takes its decoded flag (a macroblock not yet decoded is filtered
// but stays unmarked) and its edges are filtered: edges to other slices only under idc 0.
void KemH264DeblockMacroblocks(KemH264Picture* picture, KemH264MbRecord* records, const uint8_t* availability,
                               uint32_t widthInMbs, uint32_t firstMb, uint32_t lastMb, int32_t strengthMode);

// The second stage of disable_deblocking_filter_idc 3, once per picture after the normal pass:
// for every macroblock of a slice with idc 3, its left and top edges to macroblocks of other
// slices. Inner edges and filtered marks are not touched.
void KemH264DeblockSliceBoundaries(KemH264Picture* picture, const KemH264MbRecord* records, const uint8_t* availability,
                                   uint32_t widthInMbs, uint32_t mbCount, int32_t strengthMode);

// The inter-layer pass that deblocks a base-layer picture before inter-layer intra prediction:
// intra macroblocks only (kind below 100), firstMb … lastMb inclusive. idc is
// disable_inter_layer_deblocking_filter_idc (1: nothing is filtered; 2 and 3: edges to other
// slices are skipped). alphaOffset and betaOffset are inter_layer_slice_alpha_c0_offset_div2 × 2
// and inter_layer_slice_beta_offset_div2 × 2, signed: indexA = Clip3(0, 51, qPav + alphaOffset).
void KemH264DeblockInterLayer(KemH264Picture* picture, const KemH264MbRecord* records, uint32_t widthInMbs,
                              const uint8_t* availability, uint32_t firstMb, uint32_t lastMb, int32_t idc,
                              int32_t alphaOffset, int32_t betaOffset, int32_t strengthMode);
