// KemH264SvcResidualPred: reuse of the layer below's residual by an enhancement macroblock:
// residual up-sampling for a dyadic layer (encoder and decoder), rescaling of the lower
// layer's coefficient levels to the current QP for a layer of the same resolution (decoder),
// and, in the encoder, the subtraction of the lower layer's weighted coefficients from the
// current transformed residual before quantisation.
//
// A layer's residual lives in the 16-bit form of KemH264Picture (wideY[0], wideU, wideV), each
// 4 × 4 block at its place in the plane, first as coefficient levels and, once brought into the
// spatial domain, as residual samples. A macroblock record's reconLumaOffset and
// reconChromaOffset locate its macroblock in those planes.
#pragma once

#include <cstdint>

struct KemH264MbRecord;
struct KemH264Picture;
struct KemH264SliceContext;

// What an enhancement macroblock reads of the layer below it.
struct KemH264SvcLowerLayerInfo
{
    const KemH264MbRecord* records; // raster order, widthInMbs × heightInMbs
    uint32_t widthInMbs;
    uint32_t heightInMbs;
    KemH264Picture* residual; // the layer's 16-bit planes
    // The layer under this one (for two-level prediction), null when there is none.
    const KemH264SvcLowerLayerInfo* below;
};

// A lower level v rescaled from qpLower to qpCurrent: d = qpLower − qpCurrent + 54, (factor[d
// mod 6] × v << d / 6) >> 12 with factor (8, 9, 10, 11, 13, 14), kept to 16 bits. Equal QPs give v.
int16_t KemH264SvcRescaleLevel(int16_t v, int32_t qpCurrent, int32_t qpLower);

// Encoder, dyadic layer: false when the lower macroblock under the slice context's current
// macroblock is P_Skip or has neither coded coefficients nor residual prediction of its own;
// otherwise up-samples its residual (KemH264SvcUpsampleResidualMb) and returns true.
bool KemH264SvcResidualAvailable(const KemH264SvcLowerLayerInfo* lower, KemH264SliceContext* sliceContext);

// Up-samples the quadrant of the lower macroblock under the current macroblock (mbColumn,
// mbRow): its four 4 × 4 luma blocks into the four 8 × 8 quarters of
// sliceContext->residualPrediction and its one 4 × 4 block of U and of V into
// chromaResidualPrediction.
void KemH264SvcUpsampleResidualMb(KemH264SliceContext* sliceContext, const KemH264Picture* lowerResidual,
                                  const KemH264MbRecord* lowerRecords, uint32_t lowerWidthInMbs);

// Decoder, dyadic layer: forms the residual prediction of the current macroblock into the slice
// context (see KemH264SvcUpsampleResidualMb). The lower macroblock's quadrant is first brought
// into the spatial domain in the lower planes: inverse-transformed only when lowerTransformed is
// set and it predicts its own residual (its levels are then already scaled), else dequantised
// with its QPs and inverse-transformed; chroma DC values stay as they are. With twoLevels (and
// not upperOnly), the residual of the macroblock two layers down is brought into the spatial
// domain on a copy, up-sampled and added to (or, without own coefficients, copied into) the
// lower quadrant. False when there is nothing to predict: a skipped or intra lower macroblock,
// or one without coefficients and without a usable residual below it.
bool KemH264SvcPredictResidualMb(const KemH264SvcLowerLayerInfo* lower, KemH264SliceContext* sliceContext,
                                 bool lowerTransformed, bool twoLevels, bool upperOnly);

// Decoder, same resolution: adds the lower levels, rescaled, to 16 rows of 16 luma values (luma
// QPs) and to 8 rows of 8 values of U and of V (chroma QPs). Strides in elements.
void KemH264SvcPredictCoefficientLevels(int16_t* lumaCoeffs, int16_t* uCoeffs, int16_t* vCoeffs, int32_t lumaStride,
                                        int32_t chromaStride, const int16_t* lowerLuma, const int16_t* lowerU,
                                        const int16_t* lowerV, int32_t lowerLumaStride, int32_t lowerChromaStride,
                                        int32_t qpCurrent, int32_t qpChromaCurrent, int32_t qpLower,
                                        int32_t qpChromaLower);

// Decoder, same resolution, DC arrays: for each luma block k (8 × 8-quadrant order) the lower
// value at the block's top-left position in the luma plane is rescaled and added to
// sliceContext->lumaDc[k]; for each chroma block b (raster) the lower value at its top-left
// position in the U and V planes (stride chromaStride) is rescaled with the chroma QPs and added
// to chromaDc[0][b] and chromaDc[1][b].
void KemH264SvcPredictDcLevels(KemH264SliceContext* sliceContext, const int16_t* lowerLuma, const int16_t* lowerU,
                               const int16_t* lowerV, int32_t lowerLumaStride, int32_t chromaStride, int32_t qpCurrent,
                               int32_t qpChromaCurrent, int32_t qpLower, int32_t qpChromaLower);

// Encoder, same resolution: subtracts from the current macroblock's coefficients
// (sliceContext->lumaCoefficients, chromaCoefficients and chromaDc, blocks in raster order
// within each 4 × 4) the co-located lower values of lowerPicture's 16-bit planes at the current
// macroblock's record: c − ((lower × w + 32) >> 6) with w the forward-transform weight of the
// position (16, 20, 25), chroma AC the same, chroma DC dc − ((lower + 1) >> 1).
void KemH264SvcSubtractLowerCoefficients(const KemH264Picture* lowerPicture, const KemH264MbRecord* lowerRecords,
                                         KemH264SliceContext* sliceContext);
