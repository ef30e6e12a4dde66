// KemH264DeblockKernelsSse2: the SSE2 forms of the deblocking slots 17 to 21 of
// KemH264CodecKernels. They take the arguments of the portable kernels (KemH264DeblockKernels.h)
// and give the same samples and strengths for every strength array a deblocking driver forms:
// bS 4 only on the macroblock edge and then on all four of its segments. Where a strength array
// breaks that rule the filters decide per edge, not per segment: the macroblock edge uses the
// strong filter only when its four strengths are all 4 (otherwise the normal filter with each
// segment's tC0), inner edges always use the normal filter. A macroblock, or an edge, whose
// strengths are all 0 costs no sample access. Pointers need no alignment.
#pragma once

#include <cstdint>

struct KemH264MbRecord;

// Slot 17: the inner-edge strengths of one direction, with the non-zero flags of the twelve
// block pairs gathered in the fixed order of KemH264InnerEdgeBlocks (the tables passed in are
// not read) and the motion tests of all twelve pairs at once. Vector differences are taken with
// 16-bit saturation, which keeps every |difference| >= 4 decision of the exact difference.
void KemH264InnerEdgeStrengthsSse2(const KemH264MbRecord* mb, const uint8_t* blockTable, const uint8_t* partitionTable,
                                   const uint8_t* subBlockTable, int32_t direction, int32_t strengthMode,
                                   uint8_t* out12);

// Slots 18 and 20: the four vertical (horizontal) luma edges, sixteen lines at once; vertical
// edges are transposed into registers and back. Writes at most p2 … q2 of each line.
void KemH264FilterLumaVerticalEdgesSse2(uint8_t* samples, int32_t stride, const uint8_t* alpha, const uint8_t* beta,
                                        const uint8_t* tc0, const uint8_t* bS);
void KemH264FilterLumaHorizontalEdgesSse2(uint8_t* samples, int32_t stride, const uint8_t* alpha, const uint8_t* beta,
                                          const uint8_t* tc0, const uint8_t* bS);

// Slots 19 and 21: the two vertical (horizontal) edges of one 8 × 8 chroma plane, eight lines
// at once in 16-bit lanes. Writes only p0 and q0 of each line.
void KemH264FilterChromaVerticalEdgesSse2(uint8_t* samples, int32_t stride, const uint8_t* alpha, const uint8_t* beta,
                                          const uint8_t* tc0, const uint8_t* bS);
void KemH264FilterChromaHorizontalEdgesSse2(uint8_t* samples, int32_t stride, const uint8_t* alpha, const uint8_t* beta,
                                            const uint8_t* tc0, const uint8_t* bS);

// Slots 28 and 29: the chroma edges above on the U plane, then on the V plane.
void KemH264FilterChromaVerticalEdgePairsSse2(uint8_t* u, uint8_t* v, int32_t stride, const uint8_t* alpha,
                                              const uint8_t* beta, const uint8_t* tc0, const uint8_t* bS);
void KemH264FilterChromaHorizontalEdgePairsSse2(uint8_t* u, uint8_t* v, int32_t stride, const uint8_t* alpha,
                                                const uint8_t* beta, const uint8_t* tc0, const uint8_t* bS);
