// KemH264EncReconstruction: the inverse half of the encoder's macroblock coding. From the levels
// of the work record (KemH264EncMacroblock) it rebuilds the residual exactly as a decoder does
// (inverse scaling and transforms, the chroma DC and the intra 16 × 16 luma DC paths), adds the
// layer below's residual for inter-layer residual prediction or accumulates a lower quality
// layer's scaled coefficients, and writes the reconstructed samples; and it codes and at once
// reconstructs intra 4 × 4 blocks, intra 16 × 16 luma, intra chroma and inter macroblocks.
//
// Areas are given per plane (luma, Cb, Cr) with one stride for luma and one for both chroma
// planes, in 16-bit values for scratch, accumulation and residual areas and in bytes for the
// output samples (the reconstructed picture at the macroblock). Scratch areas receive the scaled
// coefficients; residual areas the residual. Nothing allocates or fails.
#pragma once

#include <cstdint>

struct KemH264EncMacroblock;

// Flags of KemH264EncReconstructMacroblock's last argument.
enum : uint32_t
{
    KemH264EncReconstructResidualPrediction = 1, // the base residuals are added
    // Nobody reads the scaled coefficients (the residual) afterwards: a plane without levels
    // leaves that area as it was instead of filling it with zeros.
    KemH264EncReconstructScaledUnread = 2,
    KemH264EncReconstructResidualUnread = 4,
};
// The inter levels to residual (with the base residuals added when residualPrediction, a set of
// the flags above, asks for it) and the reconstruction with the inter predictions; afterwards the
// scratch holds the complete scaled coefficients (the chroma blocks' scaled DC values at their
// position 0).
void KemH264EncReconstructMacroblock(int16_t* scratchY, int16_t* scratchCb, int16_t* scratchCr, int32_t scratchStride,
                                     int32_t scratchChromaStride, int16_t* residualY, int16_t* residualCb,
                                     int16_t* residualCr, int32_t residualStride, int32_t residualChromaStride,
                                     uint8_t* outY, uint8_t* outCb, uint8_t* outCr, int32_t outStride,
                                     int32_t outChromaStride, KemH264EncMacroblock* mb, int32_t lumaQp,
                                     int32_t chromaQp, uint32_t transform8x8, uint32_t residualPrediction);

// A quality layer refining the layer below in the transform domain: this layer's scaled levels
// plus the base planes' coefficients into the accumulation areas, the 16 non-zero flags of the
// accumulated luma (quadrant order; merged per quadrant for an 8 × 8-transform macroblock whose
// record's flagLayout is 3 or more), then residual and reconstruction with the inter predictions.
// Each chroma accumulation block keeps its scaled DC value at position 0.
void KemH264EncReconstructAccumulated(const int16_t* baseY, const int16_t* baseCb, const int16_t* baseCr,
                                      int32_t baseStride, int32_t baseChromaStride, int16_t* accY, int16_t* accCb,
                                      int16_t* accCr, int32_t accStride, int32_t accChromaStride, int16_t* residualY,
                                      int16_t* residualCb, int16_t* residualCr, int32_t residualStride,
                                      int32_t residualChromaStride, uint8_t* outY, uint8_t* outCb, uint8_t* outCr,
                                      int32_t outStride, int32_t outChromaStride, KemH264EncMacroblock* mb,
                                      int32_t lumaQp, int32_t chromaQp, uint32_t transform8x8, uint8_t* nonZeroFlags);
// The same with the record's base-layer residuals added to the whole macroblock's residual
// before reconstruction; each chroma accumulation block keeps its reconstructed DC value.
void KemH264EncReconstructAccumulatedWithBase(const int16_t* baseY, const int16_t* baseCb, const int16_t* baseCr,
                                              int32_t baseStride, int32_t baseChromaStride, int16_t* accY,
                                              int16_t* accCb, int16_t* accCr, int32_t accStride,
                                              int32_t accChromaStride, int16_t* residualY, int16_t* residualCb,
                                              int16_t* residualCr, int32_t residualStride, int32_t residualChromaStride,
                                              uint8_t* outY, uint8_t* outCb, uint8_t* outCr, int32_t outStride,
                                              int32_t outChromaStride, KemH264EncMacroblock* mb, int32_t lumaQp,
                                              int32_t chromaQp, uint32_t transform8x8, uint8_t* nonZeroFlags);

// Residual, transform, quantisation and decimation of an inter macroblock
// (KemH264EncTransformQuantizeResidual), then, with `reconstruct` set, its reconstruction block
// by block; with it clear the scratch, residual and output areas are not touched.
void KemH264EncCodeInterMacroblock(const uint8_t* sourceY, const uint8_t* sourceCb, const uint8_t* sourceCr,
                                   int32_t sourceStride, int32_t sourceChromaStride, int16_t* scratchY,
                                   int16_t* scratchCb, int16_t* scratchCr, int32_t scratchStride,
                                   int32_t scratchChromaStride, int16_t* residualY, int16_t* residualCb,
                                   int16_t* residualCr, int32_t residualStride, int32_t residualChromaStride,
                                   uint8_t* outY, uint8_t* outCb, uint8_t* outCr, int32_t outStride,
                                   int32_t outChromaStride, KemH264EncMacroblock* mb, int32_t lumaQp, int32_t chromaQp,
                                   uint32_t intra, const uint8_t* transform8x8, uint32_t decimate,
                                   uint32_t reconstruct);
// Intra 4 × 4 block k (quadrant order) with the record's prediction k: residual, transform,
// quantisation (bit k / 4 of the intra luma pattern for a level), and reconstruction into out.
void KemH264EncCodeIntra4x4Block(const uint8_t* source, int32_t sourceStride, int16_t* residual, int32_t residualStride,
                                 uint8_t* out, int32_t outStride, KemH264EncMacroblock* mb, int32_t lumaQp,
                                 uint32_t block);
// Intra 16 × 16 luma with the record's prediction: AC levels (intra luma pattern 15 when any),
// the DC transform and quantisation, reconstruction through the luma DC path.
void KemH264EncCodeIntra16x16(const uint8_t* source, int32_t sourceStride, int16_t* residual, int32_t residualStride,
                              uint8_t* out, int32_t outStride, KemH264EncMacroblock* mb, int32_t lumaQp);
// Intra chroma with the record's predictions: levels, DC levels, intra chroma pattern (2 for AC
// levels, 1 for DC levels only), reconstruction.
void KemH264EncCodeIntraChroma(const uint8_t* sourceCb, const uint8_t* sourceCr, int32_t sourceStride,
                               int16_t* residualCb, int16_t* residualCr, int32_t residualStride, uint8_t* outCb,
                               uint8_t* outCr, int32_t outStride, KemH264EncMacroblock* mb, int32_t chromaQp);
