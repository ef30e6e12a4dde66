// KemH264EncMotionFinal: the chosen motion of a P macroblock turned into what the bitstream
// carries and what the residual is computed from: vectors clamped into the legal area, each
// partition's predictor derived as the decoder derives it, vectors and differences per 4 × 4
// block in the macroblock record; the motion-compensated luma and chroma prediction; and the
// final prediction SADs recorded for the pre-analysis of later pictures, trailing the slice
// threads that code the picture.
#pragma once

#include <atomic>
#include <cstdint>

#include "H264/encoder/KemH264EncMotion.h"
#include "H264/common/KemH264MvPrediction.h"

struct KemH264MbRecord;
struct KemH264Picture;

// For each partition of the record's mode (mbTypeCode, subMbTypes): unless alreadyClamped,
// clamps its vector into the limits of (column, row), the upper limits narrowed by the
// partition's offset inside the macroblock (32 quarter samples per 8 × 8 step, 16 per 4 × 4
// step); derives its predictor (median, or directional for 16 × 8 and 8 × 16; the second half
// of an 8 × 4 split never uses its above-right neighbour) unless the quadrant's
// motionPredictionFlags entry is set, in which case the predictor stored in the record (vector
// minus difference) is kept; writes vector and difference to every 4 × 4 block it covers.
// P_Skip (kind 101): every block takes the skip vector, every difference is 0.
void KemH264FinalizeMbMotion(const KemH264MotionLimits* limits, uint32_t column, uint32_t row,
                             const KemH264MvNeighbours* neighbours, KemH264MbRecord* record, bool alreadyClamped);
// The same with the neighbours' predictor already loaded (KemH264MvPredictorLoad).
void KemH264FinalizeMbMotionWith(const KemH264MotionLimits* limits, uint32_t column, uint32_t row,
                                 const KemH264MvPredictor* predictor, KemH264MbRecord* record, bool alreadyClamped);

// Builds the macroblock's inter prediction: per partition the reference of its quadrant's
// reference index (references[0] or [1]), the vector (clamped first when clampVectors is set,
// always for P_Skip), luma from the half-sample planes, chroma from interpolated chroma samples at
// the same vector in eighth samples. Any 8 × 8 block split below 8 × 8 clears *allow8x8Transform.
void KemH264PredictInterMb(const KemH264MotionLimits* limits, uint32_t column, uint32_t row,
                           const KemH264Picture* const references[2], const KemH264MbRecord* record, uint8_t* lumaDst,
                           int32_t lumaStride, uint8_t* uDst, uint8_t* vDst, int32_t chromaStride, bool clampVectors,
                           uint8_t* allow8x8Transform);

// Records in `analysis` the SAD of each partition of the final mode (partitionSads in partition
// order) and their total, each at its clamped vector with the quarter bits dropped.
void KemH264RecordMbPredictionSad(KemH264MbAnalysis* analysis, KemH264MotionSearchContext* context,
                                  const KemH264MotionLimits* limits, uint32_t column, uint32_t row,
                                  const KemH264Picture* source, const KemH264Picture* reference,
                                  const KemH264MbRecord* record);

// Records the SADs of every macroblock from `next` on whose coding is complete: progress is the
// number of macroblocks of the picture completed in raster order (read with an acquire load, as
// the coding threads publish it). Stops at the first macroblock not yet coded and returns its
// index, where the next call resumes. With lowerWidthInMbs not 0 (a dyadic layer predicted from
// the layer below, widthInMbs twice it) `next` walks the lower layer's grid and each step
// records the 2 × 2 macroblocks over one lower macroblock once all four are coded.
uint32_t KemH264RecordCodedMbSads(const std::atomic<uint32_t>* progress, uint32_t next, uint32_t mbCount,
                                  uint32_t widthInMbs, KemH264MbAnalysis* analysis, KemH264MotionSearchContext* context,
                                  const KemH264MotionLimits* limits, const KemH264Picture* source,
                                  const KemH264Picture* reference, const KemH264MbRecord* records,
                                  uint32_t lowerWidthInMbs = 0);
