// KemH264MvPred: the neighbour caches of one macroblock of a P or EP slice and the motion-
// vector predictors that read them (16x16, partition and P_Skip). The slice loop loads the
// caches before each macroblock; the parsers and the P_Skip handling predict from them and
// write each new partition back, so that later partitions of the same macroblock see it. The
// CABAC loader also prepares every neighbour-dependent context increment.
//
// Motion-vector cache: 5 rows of 6 entries. Row 0: D (upper-left macroblock's last block), B
// for the four columns (upper macroblock's bottom row), C (upper-right macroblock's bottom-left
// block). Rows 1-4: A (left macroblock's right column) in column 0, the current macroblock's
// blocks in columns 1-4, nothing in column 5. Reference-index cache: 3 rows of 4, one entry per
// quadrant: row 0 D, B, B, C; rows 1-2 A, the current quadrants, −2. Reference values: an
// index, −1 for an intra neighbour (vector 0), −2 for a neighbour that is not available.
#pragma once

#include <cstdint>

#include "H264/common/KemH264CodecKernels.h"

struct KemH264MbRecord;

// Cache position of luma block b (8x8-quadrant order).
extern const uint8_t KemH264MvCachePosition[16];
// Reference-cache entry of quadrant q.
extern const uint8_t KemH264RefCachePosition[4];

struct KemH264NeighbourCaches
{
    KemH264Mv mv[30];
    int16_t ref[12];

    // CABAC only.
    KemH264Mv mvd[30];   // the neighbours' mvd_l0, laid out like mv
    int16_t refInc[12];  // ref_idx_l0, or 0 under base_mode_flag or motion_prediction_flag_l0
    uint8_t skipIncrement;          // A and B available and not P_Skip
    uint8_t mbTypeIncrement;        // A and B available and neither Intra_4x4 nor Intra_8x8
    uint8_t cbpConditionsA;         // condTerm of A for quadrant 0 (bit 0) and 2 (bit 1)
    uint8_t cbpConditionsB;         // condTerm of B for quadrant 0 (bit 0) and 1 (bit 1)
    uint8_t cbpChromaIncrement0;
    uint8_t cbpChromaIncrement1;    // including the + 4
    uint8_t chromaPredIncrement;
    uint8_t transform8x8Increment;  // A and B available with transform_size_8x8_flag
    uint8_t baseModeIncrement;      // A and B unavailable or with base_mode_flag 0
    // coded_block_flag of the neighbouring blocks: A's luma blocks 5, 7, 13, 15 and B's 10,
    // 11, 14, 15 (per row / column), A's and B's Cb and Cr AC blocks (per row / column), and
    // the DC flags (luma, Cb, Cr). 0xFF where the neighbour is not available (the parser turns
    // it into 1 for intra macroblocks and 0 for inter ones).
    uint8_t cbfLumaA[4];
    uint8_t cbfLumaB[4];
    uint8_t cbfChromaA[2][2];
    uint8_t cbfChromaB[2][2];
    uint8_t cbfDcA[3];
    uint8_t cbfDcB[3];
};

// Loader of CAVLC slices: the two caches of the macroblock `current` (in a layer's raster
// array of width widthInMbs) with availability byte `available` (8 left, 4 upper, 2
// upper-right, 1 upper-left). Neighbour records are read only where available.
void KemH264LoadNeighbourCaches(const KemH264MbRecord* current, uint8_t available, uint32_t widthInMbs,
                                KemH264NeighbourCaches* caches);
// The same loader given the four neighbouring records themselves (null where not available),
// for callers whose macroblocks do not lie in one raster array.
void KemH264LoadNeighbourCachesFromRecords(const KemH264MbRecord* left, const KemH264MbRecord* up,
                                           const KemH264MbRecord* upRight, const KemH264MbRecord* upLeft,
                                           KemH264NeighbourCaches* caches);
// Loader of CABAC slices: the same plus the mvd and reference-increment caches and every
// context increment listed in the record.
void KemH264LoadNeighbourCachesCabac(const KemH264MbRecord* current, uint8_t available, uint32_t widthInMbs,
                                     KemH264NeighbourCaches* caches);

// For the decoder, which works out the context increments itself and only for a macroblock
// that reads them: the motion part of KemH264LoadNeighbourCachesCabac alone (mv, ref, mvd and
// refInc, as that loader leaves them).
void KemH264LoadNeighbourMotionCachesCabac(const KemH264MbRecord* current, uint8_t available, uint32_t widthInMbs,
                                           KemH264NeighbourCaches* caches);

// Predictor of a 16x16 partition with reference index refIdx.
void KemH264PredictMotionVector(const KemH264NeighbourCaches* caches, int32_t refIdx, KemH264Mv* out);
// Predictor of a partition: shape 1 (16x8; partition 0 upper, 2 lower), 2 (8x16; 0 left, 1
// right) or 3 (a part of quadrant `partition`, whose first block is `block` 0 … 3 inside the
// quadrant); widthClass 3 for 16 samples, 1 for 8, 0 for 4.
void KemH264PredictPartitionMotionVector(const KemH264NeighbourCaches* caches, uint32_t shape, int32_t refIdx,
                                         uint32_t partition, uint32_t block, uint32_t widthClass, KemH264Mv* out);
// The same over the caches of the neighbours alone with the current macroblock's blocks 0 …
// before − 1 (8 × 8-quadrant order) laid over them, their vectors from current->vectors and their
// quadrants' references from current->refIdx: what the caches would hold after
// KemH264StorePartition of those blocks, read in place.
void KemH264PredictPartitionMotionVectorOver(const KemH264NeighbourCaches* caches, const KemH264MbRecord* current,
                                             uint32_t before, uint32_t shape, int32_t refIdx, uint32_t partition,
                                             uint32_t block, uint32_t widthClass, KemH264Mv* out);
// P_Skip predictor.
void KemH264PredictSkipMotionVector(const KemH264NeighbourCaches* caches, uint8_t available, KemH264Mv* out);

// Writes a partition into the caches: the vector into the cache positions of its blocks
// (blocks first … first + count − 1 of its rows, given as the top-left block b, width and
// height in blocks) and refIdx into the reference entries of the quadrants it covers.
void KemH264StorePartition(KemH264NeighbourCaches* caches, uint32_t block, uint32_t widthBlocks,
                           uint32_t heightBlocks, KemH264Mv mv, int32_t refIdx);
