// KemH264DeblockKernels: the sample filtering of the in-loop deblocking filter (H.264 clause
// 8.7.2: 8.7.2.3 for bS < 4, 8.7.2.4 for bS 4) cut into per-macroblock kernels, the
// boundary strengths of a macroblock's inner edges, and the non-zero map of 4 × 4 blocks that
// feeds the bS 2 rule. The C functions are the portable kernels of slots 0 and 17 to 21 of
// KemH264CodecKernels; callers go through the table.
//
// Edge kernels take the macroblock's top-left sample (16 × 16 luma, or one 8 × 8 chroma
// plane) in a bordered picture, the stride, α and β pairs ([0] for the macroblock's own left or
// top edge, [1] for its inner edges), tC0 per 4-sample segment and bS[16] indexed 4 × edge +
// segment (edges numbered from the macroblock edge inwards). The caller derives α, β, tC0 and
// bS from the standard's tables and sets bS 0 wherever an edge is not filtered. A luma edge
// reads p3..q3 and writes p2..q2; a chroma edge reads p1..q1 and writes p0, q0.
#pragma once

#include <cstdint>

struct KemH264MbRecord;

// Slot 18: the vertical luma edges at columns 0, 4, 8, 12 in that order; row r of edge e takes
// bS[4e + r / 4] and tc0[4e + r / 4].
void KemH264FilterLumaVerticalEdgesC(uint8_t* samples, int32_t stride, const uint8_t* alpha, const uint8_t* beta,
                                     const uint8_t* tc0, const uint8_t* bS);
// Slot 20: the horizontal luma edges at rows 0, 4, 8, 12, columns left to right.
void KemH264FilterLumaHorizontalEdgesC(uint8_t* samples, int32_t stride, const uint8_t* alpha, const uint8_t* beta,
                                       const uint8_t* tc0, const uint8_t* bS);
// Slot 19: the chroma edges at columns 0 and 4 of one 8 × 8 plane; chroma edge k, row r takes
// bS[8k + r / 2] (the luma edge 2k) and tc0[4k + r / 2] (tc0 has 8 entries).
void KemH264FilterChromaVerticalEdgesC(uint8_t* samples, int32_t stride, const uint8_t* alpha, const uint8_t* beta,
                                       const uint8_t* tc0, const uint8_t* bS);
// Slot 21: the same for the chroma rows 0 and 4.
void KemH264FilterChromaHorizontalEdgesC(uint8_t* samples, int32_t stride, const uint8_t* alpha, const uint8_t* beta,
                                         const uint8_t* tc0, const uint8_t* bS);
// Slots 28 and 29: slots 19 and 21 on the U plane, then on the V plane.
void KemH264FilterChromaVerticalEdgePairsC(uint8_t* u, uint8_t* v, int32_t stride, const uint8_t* alpha,
                                           const uint8_t* beta, const uint8_t* tc0, const uint8_t* bS);
void KemH264FilterChromaHorizontalEdgePairsC(uint8_t* u, uint8_t* v, int32_t stride, const uint8_t* alpha,
                                             const uint8_t* beta, const uint8_t* tc0, const uint8_t* bS);

// Slot 0: flags[4 × blockRow + blockColumn] = 1 for every 4 × 4 block of the 16 × 16 array
// (stride in values) holding a non-zero value, 0 otherwise.
void KemH264NonZeroBlocks4x4C(const int16_t* coefficients, int32_t stride, uint8_t* flags);

// The block tables the deblocking driver passes to innerEdgeStrengths, one per direction
// (index 1 vertical edges, 0 horizontal): entry k is the p-side and entry k + 4 the q-side
// 4 × 4 block (8 × 8-quadrant order) of output k, with its 8 × 8 partition and sub-block.
extern const uint8_t KemH264InnerEdgeBlocks[2][16];
extern const uint8_t KemH264InnerEdgePartitions[2][16];
extern const uint8_t KemH264InnerEdgeSubBlocks[2][16];

// Slot 17: boundary strengths of the three inner edges of one direction (1 vertical edges, 0
// horizontal); out12[k] is segment k mod 4 of inner edge k / 4 + 1.
// 1. Kind below 10, or kind 10 (I_BL) with strengthMode 0: every strength is 3.
// 2. Otherwise 2 where the p- or q-side block has non-zero residual, else 0. The residual flags
//    are the record's deblockNonZero, which for a macroblock with residual prediction already
//    includes the up-sampled residual of the layer below.
// 3. Kind 10 with strengthMode set: the strengths are halved (1 beside a block with residual).
// 4. Unless mbTypeCode is 0 (one 16 × 16 partition) or 9 (P_Skip), a strength still 0 becomes 1
//    when the two blocks' reference indices differ or a vector component differs by 4 or more.
void KemH264InnerEdgeStrengthsC(const KemH264MbRecord* mb, const uint8_t* blockTable, const uint8_t* partitionTable,
                                const uint8_t* subBlockTable, int32_t direction, int32_t strengthMode, uint8_t* out12);
