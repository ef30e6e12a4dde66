// KemH264EncResidual: the forward half of the encoder's macroblock coding over the work record
// (KemH264EncMacroblock): the prediction residual (optionally less the layer below's residual),
// the forward transforms, quantisation, coded-block patterns and, for inter macroblocks, the
// decimation of sparse small levels whose coding costs more than they are worth. Either as three
// steps (residual, transform, quantise) or as the residual and one combined step.
#pragma once

#include <cstdint>

struct KemH264EncMacroblock;

// out = source − prediction − base residual over 8 × 8 (16-bit).
void KemH264EncResidual8x8WithBase(const uint8_t* source, int32_t sourceStride, const uint8_t* prediction,
                                   int32_t predictionStride, const int16_t* base, int32_t baseStride, int16_t* out,
                                   int32_t outStride);
// The forward intra 16 × 16 DC transform: (H X H) >> 1 of the 4 × 4 DC values in raster order of
// the blocks, in 16-bit arithmetic; in place allowed.
void KemH264EncLumaDcTransform(const int16_t* in, int32_t inStride, int16_t* out, int32_t outStride);
// Cost of coding the levels of `blocks` 4 × 4 blocks (1, or 4 read at offsets 0, 4, 32, 36 with
// stride 8): a level of magnitude 2 or more gives 255 at once; each level of magnitude 1 adds 3,
// 2, 2, 1, 1, 1 for 0 … 5 zeros before it in zig-zag order since the previous level of its
// block, 0 for more.
uint32_t KemH264EncCoefficientCost(const int16_t* levels, uint32_t blocks, int32_t stride);

// The inter areas: luma quadrants and chroma blocks of source − inter prediction (less the base
// residuals with residualPrediction), and each chroma block's sum as its DC value.
void KemH264EncComputeResidual(const uint8_t* luma, const uint8_t* cb, const uint8_t* cr, int32_t lumaStride,
                               int32_t chromaStride, KemH264EncMacroblock* mb, uint32_t residualPrediction);
// Forward transforms of the inter areas in place (8 × 8 per quadrant or 4 × 4 per block for luma,
// 4 × 4 for chroma) and the 2 × 2 transform of each plane's DC values.
void KemH264EncTransformResidual(KemH264EncMacroblock* mb, uint32_t transform8x8);
// Quantises the transformed inter areas and DC values and sets the luma and chroma patterns; at
// luma QP 17 and below a chroma pattern of 1 drops DC groups whose magnitudes add up to at most 1.
void KemH264EncQuantizeResidual(KemH264EncMacroblock* mb, int32_t lumaQp, int32_t chromaQp, uint32_t intra,
                                uint32_t transform8x8);
// The largest sum of magnitudes of a 4 × 4 residual block that quantises to nothing at QP qp
// (0 … 51), whatever the values: the one-step path below gives a luma area (4 × 4 transform) or
// the chroma area whose every block is within it zero levels without transforming it.
uint32_t KemH264EncZeroBlockBound(int32_t qp, uint32_t intra);
// The largest Σ |d| of a chroma plane's four DC values d that quantise to nothing after their
// 2 × 2 transform at QP qp: the one-step path gives such a plane zero DC levels without it.
uint32_t KemH264EncZeroChromaDcBound(int32_t qp, uint32_t intra);
// Transform and quantisation in one step from the residual, then, for an inter macroblock with
// `decimate` set: quadrants of cost 4 or less are zeroed, all of them when the luma total is 5 or
// less; a chroma plane whose AC cost is below 4 loses its levels. Patterns as above.
void KemH264EncTransformQuantizeResidual(KemH264EncMacroblock* mb, int32_t lumaQp, int32_t chromaQp, uint32_t intra,
                                         const uint8_t* transform8x8, uint32_t decimate);
