// KemH264MotionSearch: the encoder's motion search for one partition of a macroblock: the
// per-slice-context search table (SAD per partition size, integer search, sub-sample refinement,
// iterative quarter-sample refinement, chosen by the layer's motion-estimation method), the
// integer diamond and full searches, the half- and quarter-sample refinements over a reference's
// half-sample planes, and the cost of a candidate.
//
// Cost of a candidate vector (quarter samples) against the predictor: SAD + λ × (L(mvx − px) +
// L(mvy − py)), L(v) the length of v's se(v) code. Integer searches work in whole samples and
// cost a position with its vector × 4. Every search replaces its best only with a strictly lower
// cost, so among equal costs the one tested first wins.
//
// The caller keeps every candidate inside the reference's border (the search windows and
// predictors of the macroblock coder are clamped to the picture's motion-vector limits).
#pragma once

#include <cstdint>

#include "H264/common/KemH264CodecKernels.h"

// Partition sizes, the index of the search table's SAD functions: 16 × 16, 16 × 8, 8 × 16, 8 × 8,
// 8 × 4, 4 × 8, 4 × 4 (the partition types of KemH264PartitionWidth / Height).
enum : uint32_t
{
    KemH264Partition16x16 = 0,
    KemH264Partition16x8 = 1,
    KemH264Partition8x16 = 2,
    KemH264Partition8x8 = 3,
    KemH264Partition8x4 = 4,
    KemH264Partition4x8 = 5,
    KemH264Partition4x4 = 6,
    KemH264PartitionCount = 7
};

// Motion-estimation methods of a layer.
enum : uint32_t
{
    KemH264MeMethodFull = 0,
    KemH264MeMethodDiamond = 1,
    KemH264MeMethodHme = 2
};

struct KemH264MeState;

typedef uint32_t (*KemH264MeSadFunc)(const uint8_t* src, int32_t srcStride, const uint8_t* ref, int32_t refStride);
// Integer search: the full search reads its window; the diamond search ignores it.
typedef uint32_t (*KemH264MeIntegerSearchFunc)(KemH264MeState* state, KemH264Mv predictor, KemH264Mv* bestOut,
                                               uint32_t partition, uint32_t lambda, KemH264Mv start, uint32_t bestCost,
                                               int32_t xMin, int32_t xMax, int32_t yMin, int32_t yMax);
// Sub-sample refinement around start (quarter samples) → best cost, best vector in *out.
typedef uint32_t (*KemH264MeSubPelFunc)(KemH264MeState* state, KemH264Mv start, KemH264Mv predictor, uint32_t partition,
                                        uint32_t lambda, uint32_t bestCost, KemH264Mv* out);
typedef uint32_t (*KemH264MeQuarterPelDiamondFunc)(KemH264MeState* state, KemH264Mv* start, uint32_t bestCost,
                                                   uint32_t partition, uint32_t lambda);

struct KemH264SearchTable
{
    KemH264MeSadFunc sad[KemH264PartitionCount];
    KemH264MeIntegerSearchFunc integerSearch;
    KemH264MeSubPelFunc subPelRefine;
    KemH264MeQuarterPelDiamondFunc quarterPelDiamond;
    KemH264CoeffBlockFunc inverseTransform4x4;
};

// What the searches read of the slice context for the partition being searched.
struct KemH264MeState
{
    const uint8_t* source; // the partition's top-left source sample
    int32_t sourceStride;
    // The reference's full-sample and horizontal, vertical and centre half-sample planes at the
    // partition's co-located position, sharing refStride (KemH264HalfSamplePlanesC's geometry).
    const uint8_t* planes[4];
    int32_t refStride;
    KemH264Mv predictor; // quarter samples
    uint32_t lambda;
    uint32_t diamondSteps; // large-diamond steps of the integer diamond search
    // Pattern refinement: half-sample and quarter-sample search on (non-zero) or off.
    // Grid refinement: the half-sample and quarter-sample ranges.
    uint32_t halfSample;
    uint32_t quarterSample;
    const KemH264SearchTable* table;
};

// Bits of the se(v) code of v: 2 × floor(log2(codeNum + 1)) + 1, codeNum 2|v| − 1 for v > 0,
// 2|v| otherwise. Any 32-bit difference: vectors clamped in wide pictures differ from their
// predictor by thousands of quarter samples. Inline: every search position costs two.
// The differences −1535 … 1535 (all but the widest pictures' clamped vectors) are looked up.
struct KemH264MvdBitsLookup
{
    uint8_t bits[3071]; // L(v) at v + 1535
};
extern const KemH264MvdBitsLookup KemH264MvdBitsTable;
constexpr uint32_t KemH264MvdBitsByFormula(int32_t v)
{
    const uint64_t codeNum = v > 0 ? 2 * uint64_t(v) - 1 : 2 * uint64_t(-int64_t(v));
    return 2 * uint32_t(63 - __builtin_clzll(codeNum + 1)) + 1;
}
inline uint32_t KemH264MvdBits(int32_t v)
{
    const uint32_t at = uint32_t(v) + 1535u;
    return at < 3071u ? KemH264MvdBitsTable.bits[at] : KemH264MvdBitsByFormula(v);
}
// λ × (L(dx) + L(dy)), the motion part of a candidate's cost.
inline uint32_t KemH264MvCost(uint32_t lambda, int32_t dx, int32_t dy)
{
    return lambda * (KemH264MvdBits(dx) + KemH264MvdBits(dy));
}

// Fills the search table for a motion-estimation method: the video kernel table's SAD kernels,
// the full search and grid refinement for method 0, the diamond search and pattern refinement
// otherwise, the quarter-sample diamond, and the encoder kernel table's inverse transform.
void KemH264EncSliceSearchInit(KemH264SearchTable* table, uint32_t meMethod);

// Integer diamond search from start (whole samples) with the incoming best cost (that of start
// when the caller has it, else a large value) → best cost, best vector (whole samples) in
// *bestOut. Up to state->diamondSteps large-diamond steps, then, when that number is not 0, the
// small diamond.
uint32_t KemH264MeDiamondSearch(KemH264MeState* state, KemH264Mv predictor, KemH264Mv* bestOut, uint32_t partition,
                                uint32_t lambda, KemH264Mv start, uint32_t bestCost);
// Every whole-sample position start + (x, y), x in [xMin, xMax] (outer loop), y in [yMin, yMax].
uint32_t KemH264MeFullSearch(KemH264MeState* state, KemH264Mv predictor, KemH264Mv* bestOut, uint32_t partition,
                             uint32_t lambda, KemH264Mv start, uint32_t bestCost, int32_t xMin, int32_t xMax,
                             int32_t yMin, int32_t yMax);
// Pattern refinement around start (quarter samples): the half-sample cross and two diagonals,
// then the quarter-sample ones, as state->halfSample and quarterSample allow.
uint32_t KemH264MeSubPelPattern(KemH264MeState* state, KemH264Mv start, KemH264Mv predictor, uint32_t partition,
                                uint32_t lambda, uint32_t bestCost, KemH264Mv* out);
// Grid refinement: every offset of −2 × halfSample … 2 × halfSample in steps of 2 (x outer), then
// −quarterSample … quarterSample in steps of 1 around the best so found.
uint32_t KemH264MeSubPelGrid(KemH264MeState* state, KemH264Mv start, KemH264Mv* out, uint32_t bestCost,
                             int32_t predictorX, int32_t predictorY, uint32_t partition, uint32_t lambda);
// Up to 8 steps over the quarter-sample neighbours left, right, up, down (not back where the
// step came from), costed against state->predictor; stops when the centre stays best. *start is
// updated.
uint32_t KemH264MeQuarterPelDiamond(KemH264MeState* state, KemH264Mv* start, uint32_t bestCost, uint32_t partition,
                                    uint32_t lambda);
// Cost of one candidate (quarter samples); when lower than *best it becomes the best and the
// candidate is stored in *outX, *outY → 1, else 0. The two names differ only in the caller's
// intent.
uint32_t KemH264MeCostHalfPel(KemH264MeState* state, uint32_t* best, uint32_t partition, uint32_t lambda,
                              KemH264Mv predictor, KemH264Mv candidate, int32_t* outX, int32_t* outY);
uint32_t KemH264MeCostQuarterPel(KemH264MeState* state, uint32_t* best, uint32_t partition, uint32_t lambda,
                                 KemH264Mv predictor, KemH264Mv candidate, int32_t* outX, int32_t* outY);
// SAD of the partition at a quarter-sample vector: one plane read in place when both components
// are even, otherwise against the average of the two planes of the position, formed in registers
// (the encoder kernel table's quarterPelSad) rather than stored.
uint32_t KemH264MeSubPelSad(KemH264MeState* state, uint32_t partition, KemH264Mv candidate);
