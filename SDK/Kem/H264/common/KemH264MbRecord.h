// KemH264MbRecord: what the codec keeps per macroblock of a coded layer, one record per
// macroblock in raster order, for the picture being coded or decoded: kind and partitioning,
// vectors, reference indices, QPs, intra modes, coded-block information and the facts the
// layer above needs for inter-layer prediction. The encoder and the decoder fill the records;
// this object fixes the record, its reset, and the derivation of an upper layer's records from
// the layer below (inter-layer prediction of macroblock type, partitioning, reference indices
// and vectors, for scalability types 0, same resolution, and 1, dyadic).
//
// 4 × 4 blocks of a macroblock are numbered in 8 × 8-quadrant order: block k = 4 × quadrant +
// position in the quadrant, quadrants and positions each in raster order.
#pragma once

#include <cstdint>

#include "H264/common/KemH264CodecKernels.h"

enum : uint16_t
{
    KemH264MbKindIntra4x4 = 0,
    KemH264MbKindIntra8x8 = 1,
    KemH264MbKindIntra16x16 = 2,
    KemH264MbKindIntraPcm = 3,
    KemH264MbKindIntraBaseLayer = 10, // I_BL: intra samples predicted from the layer below
    KemH264MbKindInter = 100,         // kinds from here up are inter
    KemH264MbKindSkip = 101,          // P_Skip
    KemH264MbKindInterBaseMode = 110  // inter, mode and motion taken from the layer below
};

// mb_type as coded for P macroblocks (mbTypeCode of an inter record).
enum : uint8_t
{
    KemH264PMbType16x16 = 0,
    KemH264PMbType16x8 = 1,
    KemH264PMbType8x16 = 2,
    KemH264PMbType8x8 = 3,
    KemH264PMbType8x8Ref0 = 4,
    KemH264PMbTypeSkip = 9
};

struct KemH264MbRecord
{
    // What the deblocking pass reads leads the record, in its first 120 bytes: a macroblock's
    // filtering and its neighbours' touch two cache lines of each record instead of five.
    uint16_t kind;              // KemH264MbKind*; below 100 intra
    uint8_t qp;                 // luma QP
    uint8_t qpChroma;           // chroma QP (KemH264ChromaQp of qp + chroma_qp_index_offset)
    KemH264Mv vectors[16];      // list-0 vector per 4 × 4 block, quarter samples
    uint8_t deblockNonZero[24]; // what deblocking reads; includes a predicted residual
    uint8_t refIdx[4];          // list-0 reference index per quadrant
    int32_t sourceLumaOffset;   // first luma sample in the source picture
    int32_t sourceChromaOffset; // first chroma sample in the source picture
    int32_t reconLumaOffset;    // the same in the reconstructed and reference pictures
    int32_t reconChromaOffset;
    uint8_t mbTypeCode;          // mb_type as coded (KemH264PMbType* for inter)
    uint8_t transform8x8;        // transform_size_8x8_flag
    uint8_t deblockingFilterIdc; // disable_deblocking_filter_idc of the coding slice (0, 2, 3)
    int8_t alphaOffset2;         // twice the deblocking offsets of the macroblock
    int8_t betaOffset2;
    uint8_t sliceIndex; // the slice that coded the macroblock
    uint8_t decoded;    // the macroblock's samples are reconstructed
    uint8_t filtered;   // the deblocking pass has filtered the macroblock

    uint8_t totalCoeff[24];           // non-zero coefficients per block: 16 luma, 4 U, 4 V (CAVLC nC)
    uint8_t lumaNonZero[16];          // non-zero flags of the coded luma residual
    uint8_t intraModes[16];           // 4 × 4 / 8 × 8 mode in the low 4 bits, coding hints in bits 6, 7;
                                      // entry 0 the 16 × 16 mode for intra 16 × 16
    uint8_t entropyBytes[2];          // per-macroblock bytes of the entropy coders
    uint8_t chromaPredMode;           // intra_chroma_pred_mode
    uint8_t subMbTypes[4];            // per quadrant: 0 8 × 8, 1 8 × 4, 2 4 × 8, 3 4 × 4
    uint8_t codedBlockPattern;        // luma pattern in bits 0-3, chroma (0-2) in bits 4-7
    KemH264Mv vectorDiffs[16];        // mvd per 4 × 4 block
    int8_t mbQpDelta;                 // mb_qp_delta
    uint8_t cabacCodedBlockFlags[27]; // coded_block_flag results of the CABAC coder
    uint8_t baseModeFlag;             // base_mode_flag
    uint8_t residualPredictionFlag;   // residual_prediction_flag (pre-set by the derivation)
    uint8_t motionPredictionFlags[4]; // motion_prediction_flag per quadrant
    uint8_t baseResidualNonZero[16];  // raster order: blocks of the layer below's residual with a non-zero value
};

// The chroma QP of H.264 Table 8-15 for qp + chroma_qp_index_offset, from -12 to 63 (clipped
// to 0 … 51 first).
uint8_t KemH264ChromaQp(int32_t qpPlusOffset);

// Sets every record to an intra 16 × 16 macroblock with nothing coded: kind 2, mbTypeCode 1,
// every other field 0 except the four sample offsets, which depend only on the position.
void KemH264MbRecordsReset(KemH264MbRecord* records, uint32_t count);
// Clears what coding a macroblock wrote (vectors, differences, coefficient counts, non-zero
// flags for deblocking, intra modes, sub-types, reference indices, pattern, mb_qp_delta, CABAC
// flags, base-mode and residual-prediction flags, transform size and chroma mode), for a
// macroblock taken back from a full slice.
void KemH264MbRecordClearForRecode(KemH264MbRecord* record);

// Same resolution (scalability type 0): the upper macroblock over `lower` takes its type,
// reference indices and vectors (kind 10 over an intra macroblock, 110 over an inter one).
void KemH264DeriveSameResolution(KemH264MbRecord* upper, const KemH264MbRecord* lower);
// Dyadic (type 1): the upper macroblock over quadrant q (0 … 3, raster) of `lower`; the vectors
// are doubled through the upscaleMotionVectors kernel.
void KemH264DeriveDyadicQuadrant(KemH264MbRecord* upper, const KemH264MbRecord* lower, uint32_t quadrant);
// Dyadic, driven from the lower macroblock: the four upper macroblocks over its quadrants,
// topLeft pointing at the upper macroblock (2x, 2y) in records of width upperWidthInMbs.
void KemH264DeriveDyadicMb(KemH264MbRecord* topLeft, uint32_t upperWidthInMbs, const KemH264MbRecord* lower);

// Derives the upper records firstMb … endMb − 1 (raster positions in the upper layer of
// widthInMbs × heightInMbs) from the lower layer. cropRight and cropBottom are the macroblock
// columns and rows at the right and bottom of the upper layer that the scaled lower layer does
// not cover; they are skipped (a negative offset skips nothing). The decoder passes the whole
// picture with the offsets of the scaled reference layer, the encoder one macroblock with zero
// offsets. Returns 0, or 42 "Unsupported spatial scalability type" for a type other than 0 and
// 1, changing nothing. Ranges and widths are the caller's to keep inside the arrays.
uint32_t KemH264DeriveMbFromLower(uint32_t scalabilityType, KemH264MbRecord* records,
                                  const KemH264MbRecord* lowerRecords, uint32_t firstMb, uint32_t endMb,
                                  int32_t cropRight, int32_t cropBottom, uint32_t widthInMbs, uint32_t heightInMbs,
                                  uint32_t lowerWidthInMbs);
// The same driven from the lower layer's range firstLowerMb … endLowerMb − 1 in raster order
// (type 1 fills the four upper macroblocks of each, the upper layer being twice as wide).
// Used by the encoder after all slices of a layer are coded. Returns 0 or 42 like above.
uint32_t KemH264DeriveUpperFromLower(uint32_t scalabilityType, const KemH264MbRecord* lowerRecords,
                                     KemH264MbRecord* upperRecords, uint32_t lowerWidthInMbs, uint32_t firstLowerMb,
                                     uint32_t endLowerMb);
