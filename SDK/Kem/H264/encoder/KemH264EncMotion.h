// KemH264EncMotion: what surrounds the encoder's motion-search kernels (KemH264MotionSearch) for
// one macroblock of a P picture: the per-slice-thread search context, the vector limits of a
// layer, the candidate start vectors, the start point, the search windows, the per-partition
// searches, the cost of the skip mode and the pre-analysis refinement. The inter mode decision
// (KemH264EncInterDecision) combines the partition results.
//
// Cost model: cost = SAD + λ × (bits(mvd x) + bits(mvd y)), mvd the vector minus its predictor in
// quarter samples, bits the se(v) length (KemH264MvdBits, any difference).
#pragma once

#include <cstdint>
#include <vector>

#include "H264/common/KemH264CodecKernels.h"
#include "H264/encoder/KemH264MotionSearch.h"
#include "H264/common/KemH264MvPrediction.h"

struct KemH264MbRecord;
struct KemH264Picture;

// Vector limits of a layer: per macroblock column the horizontal and per row the vertical
// range of vectors (quarter samples), and the lowest and highest block positions (full samples,
// relative to the macroblock's first sample: a block may start at lowest and must end at or
// before highest).
struct KemH264MotionLimits
{
    const int16_t* minX;
    const int16_t* maxX;
    const int16_t* minY;
    const int16_t* maxY;
    const int32_t* lowestX;
    const int32_t* highestX;
    const int32_t* lowestY;
    const int32_t* highestY;
};

// Fills the limits of one direction for mbCount macroblocks over a picture size of `size`
// samples, letting a 16-sample block reach `reach` samples beyond each edge (the reference border
// minus what interpolation reads around a block).
void KemH264MotionLimitsCompute(int16_t* minVector, int16_t* maxVector, int32_t* lowest, int32_t* highest,
                                uint32_t mbCount, uint32_t size, uint32_t reach);

// The limit tables of a layer of widthMbs × heightMbs macroblocks over width × height samples
// (reach 16), with the view the coders take.
struct KemH264MotionLimitTables
{
    std::vector<int16_t> minX, maxX, minY, maxY;
    std::vector<int32_t> lowX, highX, lowY, highY;
    KemH264MotionLimits limits;
};
void KemH264MotionLimitTablesBuild(KemH264MotionLimitTables* tables, uint32_t widthMbs, uint32_t heightMbs,
                                   uint32_t width, uint32_t height);

// A vector clamped into the limits of the macroblock at (column, row).
KemH264Mv KemH264MotionClamp(const KemH264MotionLimits* limits, uint32_t column, uint32_t row, KemH264Mv v);

// What the layer asks of the search (held with the layer context).
struct KemH264EncLayerSettings
{
    uint32_t meMethod;          // KemH264MeMethod*
    uint32_t rateControlMethod; // 2 and 3 use the hierarchical pre-analysis costs
    uint32_t nonSquareMode;     // 0: 16 × 8 and 8 × 16 only by merging; 1; 2 and more: sub-8 × 8 rectangles too
    uint32_t searchRangeX;      // full samples
    uint32_t searchRangeY;
    uint32_t meAccuracy; // 0 full, 1 half, 2 quarter sample
    uint8_t search4x4;
    uint8_t earlyExit;
    uint8_t fastSkip; // without early exit: the skip test at half its thresholds before any search
    uint8_t continueAfterStatic;
    uint8_t neighbourSearch;
};

// The pre-analysis record of one macroblock.
enum : uint8_t
{
    KemH264AnalysisStaticAll = 7 // the three static bits
};
struct KemH264MbAnalysis
{
    uint32_t zeroSad;            // SAD at the zero vector
    uint32_t bestSad;            // the best pre-analysis SAD (zeroSad when none better)
    const KemH264Mv* bestVector; // the vector of bestSad (full samples), null for the zero vector
    uint8_t staticBits;
    uint8_t zeroMotionSecondRef; // the analysis asks for zero motion on the second reference
    uint8_t neighbourMask;
    uint8_t neighbourMaskValid; // neighbourMask has been computed for this picture
    uint8_t hasHierarchical;    // hierarchical[] holds the hierarchical search's four vectors
    KemH264Mv hierarchical[4];  // quarter samples
    uint32_t partitionSads[16]; // the final prediction's SAD per partition
    uint32_t totalSad;
};

// The motion-search context of one slice thread, reset per picture.
struct KemH264MotionSearchContext
{
    KemH264MeState state; // source, reference planes, strides, predictor, λ, kernels
    KemH264SearchTable table;
    uint32_t method;
    int32_t rangeX; // full samples
    int32_t rangeY;
    int32_t averageRange;
    uint8_t halfSampleRefine;
    uint8_t quarterSampleRefine;
    uint32_t candidateCount;
    KemH264Mv candidates[5]; // full samples
    KemH264Mv predictor;     // quarter samples
    KemH264Mv skipVector;
    // The neighbours' vector predictor KemH264DecideInterMb loaded for the macroblock it decided
    // last (the caller finalises that macroblock's motion with it).
    KemH264MvPredictor neighbourPredictor;
    // Per partition type (KemH264Partition*) and partition index: vectors (quarter samples),
    // costs and reference choices. Indices: 16 × 8 and 8 × 16 halves 0, 1; 8 × 8 blocks 0 … 3;
    // 8 × 4 and 4 × 8 halves 2 × block + half; 4 × 4 4 × block + position.
    KemH264Mv vectors[KemH264PartitionCount][16];
    uint32_t costs[KemH264PartitionCount][16];
    uint8_t referenceChoices[KemH264PartitionCount][16];
};

// Per picture: installs the kernels of the layer's method (full search, or diamond for diamond
// and hierarchical), the ranges and averageRange = (rangeX + rangeY + 1) / 2, and the refinement
// switches from the accuracy (none when the range is 0 by 0).
void KemH264MotionSearchSetUp(KemH264MotionSearchContext* context, const KemH264EncLayerSettings* settings);
// Points the source at offset (x, y) inside the macroblock of `record` in `source`.
void KemH264MotionSearchSetSource(KemH264MotionSearchContext* context, const KemH264Picture* source,
                                  const KemH264MbRecord* record, uint32_t x, uint32_t y);
// Points the reference planes (full sample and the three half-sample planes) at offset (x, y) of
// the co-located macroblock in `reference`.
void KemH264MotionSearchSetReference(KemH264MotionSearchContext* context, const KemH264Picture* reference,
                                     const KemH264MbRecord* record, uint32_t x, uint32_t y);

// Empties the candidate list.
void KemH264MotionSearchClearCandidates(KemH264MotionSearchContext* context);
// Adds a candidate (quarter samples): ignored when zero or equal to the predictor; otherwise
// clamped, converted to full samples (>> 2) and appended unless already held or the list is full.
void KemH264MotionSearchAddCandidate(KemH264MotionSearchContext* context, const KemH264MotionLimits* limits,
                                     KemH264Mv predictor, KemH264Mv vector, uint32_t column, uint32_t row);

// The start vector (full samples) of a partition search and its cost: the zero vector, the
// predictor when a component's magnitude exceeds 3 (clamped, rounded (v + 2) >> 2), then the
// candidates; the lowest cost wins, ties keep the earlier.
uint32_t KemH264MotionSearchStartPoint(KemH264MotionSearchContext* context, const KemH264MotionLimits* limits,
                                       uint32_t column, uint32_t row, KemH264Mv predictor, KemH264Mv* result,
                                       uint32_t partition, uint32_t lambda);
// The same for a predicted layer: the predictor is tried when a component is negative or above
// 3, converted by a plain shift right by 2.
uint32_t KemH264MotionSearchStartPointTruncated(KemH264MotionSearchContext* context, const KemH264MotionLimits* limits,
                                                uint32_t column, uint32_t row, KemH264Mv predictor, KemH264Mv* result,
                                                uint32_t partition, uint32_t lambda);
// 16 × 16 start point from the pre-analysis: the zero-vector SAD and the best analysed vector
// with its SAD come from the record instead of being computed; candidates as above.
uint32_t KemH264MotionSearchStartPointFromAnalysis(KemH264MotionSearchContext* context,
                                                   const KemH264MotionLimits* limits, uint32_t column, uint32_t row,
                                                   const KemH264MbAnalysis* analysis, KemH264Mv predictor,
                                                   KemH264Mv* result, uint32_t lambda);

// Window of offsets around start (full samples) for a block at (ox, oy) of size w × h: for the
// full search the range narrowed by the column's and row's block positions, for other methods
// the plain range. window = {minX, maxX, minY, maxY}.
void KemH264MotionSearchWindow(const KemH264MotionSearchContext* context, const KemH264MotionLimits* limits,
                               uint32_t column, uint32_t row, uint32_t ox, uint32_t oy, uint32_t w, uint32_t h,
                               KemH264Mv start, int32_t window[4]);

// One partition search: source and reference at the partition (offset (ox, oy) inside the
// macroblock of `record`), start point over the candidates, integer search in the window; the
// vector (× 4, quarter samples), its cost and reference choice 0 are stored under (partition
// type, index). With an analysis record (16 × 16 only) the start point comes from the
// pre-analysis (KemH264MotionSearchStartPointFromAnalysis). Returns the cost.
uint32_t KemH264MotionSearchPartition(KemH264MotionSearchContext* context, const KemH264MotionLimits* limits,
                                      const KemH264Picture* source, const KemH264Picture* reference,
                                      const KemH264MbRecord* record, uint32_t column, uint32_t row,
                                      uint32_t partitionType, uint32_t index, KemH264Mv predictor, uint32_t lambda,
                                      const KemH264MbAnalysis* analysis = nullptr);

// Cost of P_Skip: luma predicted at the skip vector (clamped) from the half-sample planes, its
// 16 × 16 SAD against the source; with withChroma the sum of both 8 × 8 chroma SADs in
// *chromaCost, else 0.
uint32_t KemH264SkipCost(const KemH264MotionLimits* limits, uint32_t column, uint32_t row, const KemH264Picture* source,
                         const KemH264Picture* reference, const KemH264MbRecord* record, KemH264Mv skipVector,
                         bool withChroma, uint32_t* chromaCost);

// Pre-analysis over macroblocks first … last of a picture: for each one not fully static, from
// its zero-vector SAD, the full-sample SAD at its predicted vector (clamped; quarter samples,
// predicted[i]) when a component lies outside 0 … 3, kept with its vector when lower. Returns the
// sum of the kept SADs.
uint64_t KemH264MotionAnalysisRefine(KemH264MotionSearchContext* context, const KemH264MotionLimits* limits,
                                     const KemH264Picture* source, const KemH264Picture* reference,
                                     const KemH264MbRecord* records, KemH264MbAnalysis* analysis,
                                     const KemH264Mv* predicted, KemH264Mv* refinedVectors, uint32_t widthInMbs,
                                     uint32_t first, uint32_t last);
