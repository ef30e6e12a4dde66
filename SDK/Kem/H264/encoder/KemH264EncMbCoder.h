// KemH264EncMbCoder: the encoder's per-macroblock coder, called by the slice loops
// (KemH264EncodeSliceMbsCavlc / KemH264EncodeSliceMbsCabac through KemH264MbCoder) for every
// macroblock of a slice. For a layer coded on its own (the AVC base layer) it decides between
// P_Skip, inter (motion search and mode decision) and intra (4 × 4, 16 × 16, chroma), codes the
// residual, writes the reconstruction into the layer's reconstructed picture and leaves in the
// macroblock record and in the slice context what the writers and the deblocking read. For a
// dyadic or same-resolution enhancement layer it starts from the record the inter-layer
// derivation left (KemH264DeriveMbFromLower) and uses base mode, inter-layer intra prediction
// from the up-sampled lower layer and residual prediction, counting each per picture.
//
// One coder belongs to one slice thread: the picture driver keeps one per slice context and
// fills the "picture" fields before the thread's first slice. Reads of other macroblocks go
// only to the left, top, top-right and top-left neighbours the availability map allows (the
// same slice), to the right and lower neighbours inside the thread's range, and to the lower
// layer, which is complete before this layer's slices start.
//
// What a coded macroblock leaves:
// - record: kind, mbTypeCode, subMbTypes, refIdx, vectors, vectorDiffs, intraModes,
//   chromaPredMode, transform8x8, codedBlockPattern, qp, qpChroma, baseModeFlag,
//   residualPredictionFlag, motionPredictionFlags; deblockNonZero of a macroblock with a
//   predicted residual (the writers count totalCoeff and deblockNonZero of the others);
// - slice context: the levels the writers read (lumaDc, lumaCoefficients, chromaDc,
//   chromaCoefficients), qpSum += qp;
// - recon: the macroblock's reconstructed samples (not deblocked);
// - residualOut / interLayerOut, when set: what an upper layer predicts from.
#pragma once

#include <cstdint>

#include "H264/encoder/KemH264EncInterDecision.h"
#include "H264/encoder/KemH264EncMacroblock.h"
#include "H264/encoder/KemH264EncMotion.h"
#include "H264/encoder/KemH264EncStageTimes.h"
#include "H264/common/KemH264SvcResidualPred.h"

struct KemH264EncSqLyrData;
struct KemH264MbRecord;
struct KemH264Picture;
struct KemH264SliceContext;

// The layer's coding choices (the encoder's layer configuration).
struct KemH264EncMbCoderSettings
{
    uint32_t intraCodingMode; // 0 full, 1 fast (modes from the source scan), 2 and more: no intra 4 × 4
    uint32_t intraSkipMode;   // 0 … 4: row of the intra-check thresholds
    uint32_t transformMode;   // 0 4 × 4, 1 8 × 8, 2 8 × 8 unless high frequencies, 3 both tried;
                              // the driver passes 0 when the PPS has no transform_8x8_mode_flag
    uint8_t staticSkip;       // static macroblocks (analysis) predicted directly, skipped when possible
    uint8_t skipForbidden;    // the slice may not use P_Skip
    uint8_t decimate;         // drop sparse small inter levels that cost more than they are worth
};

// What the coder used in the picture, reset by KemH264EncMbCoderStartPicture. Macroblocks taken
// back from a full slice are counted again when they are recoded.
struct KemH264EncMbCounts
{
    uint32_t skip;  // P_Skip
    uint32_t inter; // inter macroblocks that are not P_Skip
    uint32_t intra4x4;
    uint32_t intra16x16;
    uint32_t forcedIntra;        // coded intra because the refresh map asked for it
    uint32_t baseMode;           // enhancement: base_mode_flag 1 (I_BL included)
    uint32_t interLayerIntra;    // enhancement: I_BL, predicted from the up-sampled lower layer
    uint32_t residualPrediction; // enhancement: residual_prediction_flag 1
};

struct KemH264EncMbCoder
{
    // --- per picture, filled by the picture driver ----------------------------------------
    KemH264EncSqLyrData* layer; // records, availability map, sizes, PPS, lower / upper links
    // The thread's slice context (bitstream, levels, qpSum); its firstMb … lastMb, the thread's
    // range, bound the macroblocks to the right and below that an enhancement decision reads.
    KemH264SliceContext* slice;
    KemH264MotionSearchContext* search; // the thread's search context (KemH264MotionSearchSetUp per slice)
    const KemH264EncLayerSettings* searchSettings;
    const KemH264MotionLimits* limits;
    KemH264EncMbCoderSettings settings;
    const KemH264Picture* source; // the layer's source picture (record source offsets)
    KemH264Picture* recon;        // reconstruction (record recon offsets), bordered like references
    // List 0 entries 0 and 1 (P slices; [1] may be null): borders extended and the half-sample
    // planes filled (KemH264CodecKernels.halfSamplePlanes over the bordered picture), as the
    // motion search and the prediction read them.
    const KemH264Picture* references[2];
    KemH264MbAnalysis* analysis; // per macroblock, null without pre-analysis
    const uint8_t* refreshMap;   // per macroblock: non-zero codes it intra; null when off
    uint32_t sliceType;          // slice_type mod 5: 0 P, 2 I
    int32_t sliceQp;
    // The QP of macroblock mb (macroblock rate control), clipped to 0 … 51; null: the slice QP.
    int32_t (*mbQp)(void* mbQpContext, uint32_t mb);
    void* mbQpContext;

    // --- inter-layer prediction (all null / 0 for a layer coded on its own) -------------------
    const KemH264SvcLowerLayerInfo* lower; // the lower layer's records and 16-bit residual planes
    const KemH264Picture* lowerIntra;      // the lower layer's inter-layer intra picture (bordered)
    uint32_t scalabilityType;              // 0 same resolution (I_BL from the lower samples as they are), 1 dyadic
    uint8_t interLayerIntra;               // I_BL allowed (the slice does not forbid intra from below)
    uint8_t constrainedIntraResampling;    // the slice's constrained_intra_resampling_flag
    uint8_t residualPrediction;            // residual prediction allowed (dyadic: the residual up-sampled,
                                           // same resolution: the lower coefficients refined)
    // Kept for a layer above: the residual (16-bit planes, wideY[0], wideU, wideV at the
    // record's recon offsets), or, when the layer above has this layer's size, the scaled
    // coefficients of each 4 × 4 block (chroma blocks with their scaled DC value at position 0),
    // which that layer refines; and the reconstruction of intra macroblocks (I_BL source of the
    // upper layer). Null when no layer above uses them.
    KemH264Picture* residualOut;
    KemH264Picture* interLayerOut;
    // Time per stage of this thread's macroblocks of a layer coded on its own; null: not timed.
    KemH264EncStageTimes* stageTimes;

    // --- the coder's own -------------------------------------------------------------------
    KemH264EncMacroblock work;
    KemH264InterChoice choice;
    KemH264EncMbCounts counts;
};

// Zeroes the coder and prepares its work record. The driver then fills the picture fields.
void KemH264EncMbCoderInit(KemH264EncMbCoder* coder);
// Clears the per-picture counts (after the picture fields are set, before the first slice).
void KemH264EncMbCoderStartPicture(KemH264EncMbCoder* coder);
// Per slice, on the slice's thread (coderContext a KemH264EncMbCoder, so that it serves as the
// driver's start-of-slice callback): takes slice_type (mod 5 is kept) and the slice QP, and
// for a P slice sets up the motion search (KemH264MotionSearchSetUp with searchSettings).
void KemH264EncMbCoderStartSlice(void* coderContext, uint32_t sliceType, int32_t sliceQp);

// A macroblock of a layer coded on its own (the slice context has started it with
// KemH264SliceContextStartMb). forceIntra: the refresh map's entry. Returns its cost.
uint32_t KemH264EncodeMb(KemH264EncMbCoder* coder, uint32_t mbIndex, bool forceIntra);
// A macroblock of a layer predicted from the layer below; its record holds the derivation from
// the lower layer (KemH264DeriveMbFromLower / KemH264DeriveUpperFromLower). Over a coded inter
// lower macroblock of the same size (4 × 4 transform, not P_Skip) an inter macroblock takes the
// lower scaled coefficients, weighted back to the forward transform's scale, off its transformed
// residual before quantisation, codes the 4 × 4 transform and reconstructs from the sum of both
// layers' coefficients (residualPredictionFlag 1). Returns its cost.
uint32_t KemH264EncodePredictedMb(KemH264EncMbCoder* coder, uint32_t mbIndex, bool forceIntra);
// P_Skip with the zero vector (prediction from reference 0 into the reconstruction), QP = the
// slice QP: the remainder of a slice cut short in a layer coded on its own. Returns 0.
uint32_t KemH264EncodeSkipMb(KemH264EncMbCoder* coder, uint32_t mbIndex);
// Everything inherited from the lower layer (base mode, no residual of its own; the lower
// residual up-sampled, or at the same size the lower coefficients inverse-transformed, when the
// lower macroblock has one), QP = the slice QP: the remainder of a cut enhancement slice.
// Returns 0.
uint32_t KemH264EncodeBaseModeMb(KemH264EncMbCoder* coder, uint32_t mbIndex);

// Enhancement-layer slices are expected with adaptive_base_mode_flag, adaptive_motion_prediction_flag
// and adaptive_residual_prediction_flag set (the coder chooses each flag per macroblock); a
// macroblock whose motion differs from the inherited one clears its motion-prediction flags.

// Transform mode 2: whether a macroblock coded with the 8 × 8 transform keeps it: no luma level,
// or at most 1 as the sum of the magnitudes at zig-zag positions 16 … 63 of its four 8 × 8 level
// blocks (mb->interLuma, quadrants in raster coefficient order); otherwise it is coded again with
// the 4 × 4 transform.
bool KemH264EncKeeps8x8Transform(const KemH264EncMacroblock* mb);

// KemH264MbCoder callbacks, coderContext a KemH264EncMbCoder: the layer's coder
// (KemH264EncodePredictedMb with a lower layer, else KemH264EncodeMb with the refresh map's
// entry), and the two remainder coders.
uint32_t KemH264EncMbCoderCode(void* coderContext, uint32_t mbIndex);
uint32_t KemH264EncMbCoderCodeSkip(void* coderContext, uint32_t mbIndex);
uint32_t KemH264EncMbCoderCodeBaseMode(void* coderContext, uint32_t mbIndex);
