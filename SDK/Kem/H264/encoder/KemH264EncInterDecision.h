// KemH264EncInterDecision: the best inter prediction of one macroblock of a P picture, for a
// layer coded on its own: static and early-skip tests, 16 × 16 and 8 × 8 searches (with 4 × 4
// and, by the layer's non-square mode, 16 × 8, 8 × 16 and sub-8 × 8 rectangles), the merge of
// equal 8 × 8 results, sub-sample refinement of the chosen partitions and the final skip check.
// The result is written into the macroblock record (kind, mbTypeCode, sub-types, reference
// indices, vectors per 4 × 4 block) with its cost under the search's cost model.
#pragma once

#include <cstdint>

#include "H264/encoder/KemH264EncMotion.h"
#include "H264/common/KemH264MvPrediction.h"

// Luma SAD of the skip prediction below which a static or early-skip macroblock may be skipped,
// by QP 0 … 51.
extern const uint16_t KemH264SkipThreshold[52];

// Temporal class of the current picture from its type word and the temporal layering mode:
// 0 for type word 0; above mode 2, 1 for a multiple of 4, 2 for 2 mod 4, 3 for odd; else 2.
uint32_t KemH264SetTemporalClass(uint32_t typeWord, uint32_t layeringMode);

// Outcome of the static test.
enum KemH264StaticOutcome
{
    KemH264StaticNone = 0,         // not static: the decision goes on
    KemH264StaticSkip = 1,         // P_Skip with vector (0, 0)
    KemH264StaticZero16x16 = 2,    // 16 × 16, vector (0, 0), decision ends
    KemH264StaticZeroContinue = 3, // 16 × 16, vector (0, 0), the search goes on from there
    KemH264StaticSecondRef = 4     // 16 × 16, vector (0, 0) on reference 1, decision ends
};
// The static test of a macroblock from its analysis record: fully static with SAD below the
// QP's threshold, skipping allowed and a zero skip vector gives P_Skip; fully static otherwise
// 16 × 16 at zero (continuing when continueAfterStatic); zero motion asked on the second
// reference gives 16 × 16 at zero on reference 1. *cost = SAD + λ × bits(predictor) for the
// 16 × 16 outcomes (predictor: that of the reference used).
KemH264StaticOutcome KemH264EvaluateStaticMb(const KemH264MbAnalysis* analysis, uint32_t qp, uint32_t lambda,
                                             bool skipForbidden, KemH264Mv skipVector, KemH264Mv predictor,
                                             KemH264Mv predictorRef1, bool continueAfterStatic, uint32_t* cost);

// Early exit on the skip cost J and chroma cost: J < threshold, chroma < threshold / 4 + 1.
bool KemH264EarlySkip(uint32_t skipCost, uint32_t chromaCost, uint32_t qp, bool skipForbidden);

// The encoder's own skip test before any search when early exit is off (settings' fastSkip):
// the same test at half the thresholds, J < threshold / 2 and chroma < threshold / 8 + 1. At half
// the thresholds it left the rate and PSNR of fixed-QP streams as they were (within 0.01 dB at
// the same rate, bench/H264 SkipTestAtFixedQp), where the whole ones cost up to 0.07 dB.
bool KemH264FastSkip(uint32_t skipCost, uint32_t chromaCost, uint32_t qp, bool skipForbidden);

// The partition results the decision weighs (vectors in quarter samples, costs including λ).
struct KemH264InterChoice
{
    uint32_t mode; // KemH264PMbType*
    uint32_t best;
    uint32_t cost16;
    KemH264Mv mv16;
    uint32_t total8;
    KemH264Mv mv8[4];
    KemH264Mv pred8[4];
    uint32_t cost8[4];
    uint8_t ref8[4];
    uint8_t ref16;
    KemH264Mv mvRect[2]; // the halves of the chosen 16 × 8 or 8 × 16
    uint32_t costRect[2];
    uint8_t refRect[2];
    uint8_t subModes[4];
    KemH264Mv sub[4][4]; // vectors of split 8 × 8 blocks: 8 × 4 / 4 × 8 halves 0, 1, 4 × 4 0 … 3
};

// Merge of equal 8 × 8 results: four equal vectors and references become a 16 × 16 estimate
// (unless equal to the 16 × 16 vector), equal top and bottom pairs a 16 × 8, equal left and right
// pairs an 8 × 16, each taken when its estimate is below choice->best.
void KemH264MergeEqual8x8Partitions(KemH264InterChoice* choice, uint32_t lambda);

// Everything the decision of one macroblock reads.
struct KemH264InterMbInput
{
    const KemH264EncLayerSettings* settings;
    const KemH264MotionLimits* limits;
    const KemH264Picture* source;
    const KemH264Picture* references[2];
    KemH264MbRecord* record;
    const KemH264MvNeighbours* neighbours;
    const KemH264MbAnalysis* analysis; // may be null: nothing static, no pre-analysis
    uint32_t column;
    uint32_t row;
    uint32_t qp;
    uint32_t lambda;
    bool skipForbidden; // the slice does not allow skipping in this layer
};

// The decision for a layer coded on its own. Writes the record's kind (101 for P_Skip, else
// 100), mbTypeCode, subMbTypes, refIdx and vectors, and the best cost in *bestCost. Returns 0.
uint32_t KemH264DecideInterMb(KemH264MotionSearchContext* context, const KemH264InterMbInput* input,
                              KemH264InterChoice* choice, uint32_t* bestCost);

// --- layers predicted from the layer below ----------------------------------------------------

// Neighbour mask of a macroblock with one vector `own` (threshold 10 quarter samples in |dx| +
// |dy|): bits 0 / 1 the left neighbour's vectors along the upper / lower half of the shared edge
// differ, bits 2, 3 the right neighbour, bits 4 / 5 the top neighbour (left / right half), bits
// 6, 7 the bottom one. A neighbour whose analysis already holds a mask passes its facing bits on.
// records / analyses: left, right, top, bottom (null when not available).
uint8_t KemH264NeighbourMotionMask(KemH264Mv own, const KemH264MbRecord* const records[4],
                                   const KemH264MbAnalysis* const analyses[4]);

// What the predicted-layer decision reads beyond the base decision's input.
struct KemH264PredictedMbInput
{
    KemH264InterMbInput base;
    const KemH264MbRecord* sides[4]; // left, right, top, bottom neighbours (null when missing)
    const KemH264MbAnalysis* sideAnalyses[4];
    const KemH264MbRecord* lowerColocated; // the lower layer's macroblock, null without a lower layer
    KemH264MbAnalysis* ownAnalysis;        // receives the mask; may be null
    bool pictureAllowsNeighbourSearch;
    bool interLayerPrediction;   // the layer uses inter-layer prediction
    bool lowerRefinesSubSamples; // the lower layer refines to sub-sample positions
};

// SAD of a block (search partition type) at a vector with its quarter bits dropped.
uint32_t KemH264MotionBlockCost(KemH264MotionSearchContext* context, const KemH264InterMbInput* in, uint32_t type,
                                uint32_t ox, uint32_t oy, KemH264Mv vector);

// The decision for a layer predicted from the layer below: the record holds the inherited mode
// and motion. With an inherited P_Skip or 16 × 16 whose neighbours move differently (mask, when
// the neighbour search is on and the picture allows it) and a macroblock not static, the four
// 8 × 8 blocks are searched from the neighbours' vectors and merged back when equal; otherwise
// the inherited motion is kept (clamped) and costed, and refined locally when inter-layer
// prediction refines to sub-samples. baseModeFlag stays set only when neither the mode nor any
// vector changed. Writes the record and *bestCost; returns 0.
uint32_t KemH264DecideInterMbPredicted(KemH264MotionSearchContext* context, const KemH264PredictedMbInput* input,
                                       uint32_t* bestCost);
