// KemH264MbParse: the macroblock layer of CAVLC and CABAC slices (macroblock_layer(),
// mb_pred(), sub_mb_pred(), residual(), and their scalable-extension forms), and the parse half
// of the slice-data loops (mb_skip_run or mb_skip_flag, P_Skip motion, end of slice) that the
// access-unit decoding reuses. The parsers fill the macroblock records, write coefficient
// levels into the context's destinations and compute final motion vectors on the way.
//
// Supported: P, EP, I and EI slices of frame macroblocks, 4:2:0, 8-bit, list 0; Intra_4x4,
// Intra_8x8, Intra_16x16, I_PCM, P_L0_16x16, 16x8, 8x16, P_8x8, P_8x8ref0 and the four P
// sub-macroblock types; base_mode_flag, motion_prediction_flag_l0 and residual_prediction_flag.
//
// Outside input is bounded where it would index a table: an intra mb_type above 25 (30 in P
// slices), an mb_qp_delta outside −26 … 25, a reference index above the slice's count, a CAVLC
// level_prefix longer than 8-bit video allows (levels beyond 16 bits), and every unbounded
// binarisation that runs past the slice data fail the macroblock.
#pragma once

#include <cstdint>

#include "H264/common/KemH264Bitstream.h"
#include "H264/common/KemH264Cabac.h"
#include "H264/decoder/KemH264DecSyntax.h"
#include "H264/common/KemH264MvPred.h"

struct KemH264MbRecord;

// A reader of residual_block_cabac(), with the arguments of KemH264ResidualBlockCabac.
typedef uint32_t (*KemH264ResidualBlockCabacReader)(KemH264CabacEngine* engine, KemH264Bitstream* bs,
                                                    KemH264CabacContext* contexts, uint32_t category,
                                                    uint32_t codedBlockFlagIncrement, int16_t* destination,
                                                    uint32_t stride, uint32_t first, uint32_t last, uint32_t* count);

struct KemH264MbParseContext
{
    KemH264Bitstream* bs;             // the slice's RBSP, at the first bit of slice data
    const KemH264DecSliceHeader* header; // of the slice being parsed
    const KemH264DecPps* pps;
    KemH264MbRecord* records; // the layer picture's records in raster order
    uint32_t widthInMbs;
    uint32_t heightInMbs;
    bool enhancement;  // the layer is a spatial or quality enhancement: Annex G syntax
    bool hasBaseLayer; // base_mode_flag and residual_prediction_flag may be 1
    int32_t qp;        // QP_Y, updated by mb_qp_delta
    uint8_t available; // availability byte of the current macroblock (8 left, 4 up, 2 up-right, 1 up-left)
    uint8_t sliceIndex;

    KemH264NeighbourCaches caches;
    KemH264CabacEngine engine;
    KemH264CabacContext contexts[KemH264CabacContextCount];
    bool qpDeltaIncrement; // CABAC: the previous macroblock of the slice counts for mb_qp_delta

    // Coefficient destinations, 16-bit, raster order: the Intra_16x16 DC (stride 4), luma
    // (stride lumaStride), the chroma DC pairs (stride 2) and Cb, Cr (stride chromaStride).
    // KemH264MbParseContextInit points them at the context's own buffers; a layer with an
    // upper layer points luma and chroma into its inter-layer residual planes instead. The
    // slice loop clears them before each coded macroblock (KemH264MbParseClearCoefficients).
    // I_PCM samples always go to ownLuma and ownChroma (strides 16 and 8), with both coders.
    int16_t* lumaDc;
    int16_t* luma;
    uint32_t lumaStride;
    int16_t* chromaDc[2];
    int16_t* chroma[2];
    uint32_t chromaStride;
    int16_t ownLumaDc[16];
    int16_t ownLuma[256];
    int16_t ownChromaDc[2][4];
    int16_t ownChroma[2][64];

    uint32_t longestLevelPrefix; // the longest CAVLC level_prefix read (for the tests)
    // The CABAC residual block reader; null (as KemH264MbParseContextInit leaves it) reads with
    // KemH264ResidualBlockCabac. The tests put variants here to see what the stream makes of them.
    KemH264ResidualBlockCabacReader residualBlockCabac;

    // The decoding loops' work around each macroblock of KemH264ParseSliceData: beforeMb runs
    // before the macroblock's record is touched, afterMb once it is read (P_Skip motion
    // included). A non-zero status of either ends the slice and is what the walk returns.
    // Null (as KemH264MbParseContextInit leaves them) in the parse-only walk.
    uint32_t (*beforeMb)(void* user, uint32_t mbAddr);
    uint32_t (*afterMb)(void* user, uint32_t mbAddr);
    void* mbUser;
};

// Zeroes the context and points the coefficient destinations at its own buffers.
void KemH264MbParseContextInit(KemH264MbParseContext* context);
// Zeroes the coefficient destinations of one macroblock.
void KemH264MbParseClearCoefficients(KemH264MbParseContext* context);

// One coded macroblock of a CAVLC slice at mbAddr: returns the bits read (≥ 1; for I_PCM the
// alignment bits plus 3072), or 0 after a logged failure.
uint32_t KemGetMbDataCavlc(KemH264MbParseContext* context, uint32_t mbAddr);
// One coded macroblock of a CABAC slice: 1, for I_PCM the alignment bits plus 3072, or 0.
uint32_t KemGetMbDataCabac(KemH264MbParseContext* context, uint32_t mbAddr);

// coeff_token with table class 0 (0 ≤ nC < 2), 1 (2 ≤ nC < 4), 2 (4 ≤ nC < 8), 3 (8 ≤ nC) or
// 4 (chroma DC): the code length, 0 for an invalid code.
uint32_t KemH264ReadCoeffToken(uint32_t tableClass, KemH264Bitstream* bs, uint32_t* totalCoeff,
                               uint32_t* trailingOnes);
// residual_block_cavlc(): levels to destination[y × stride + x] of scan positions first …
// last (4x4 zig-zag, 2x2 raster with tableClass 4, or with interleaved the 8x8 zig-zag at 4 ×
// k + blockInQuadrant); *totalCoeff gets TotalCoeff. Returns the bits read, 0 for an invalid
// code. *longestPrefix keeps the longest level_prefix seen.
uint32_t KemH264ResidualBlockCavlc(KemH264Bitstream* bs, int16_t* destination, uint32_t stride, uint32_t first,
                                   uint32_t last, uint32_t tableClass, uint8_t* totalCoeff, bool interleaved,
                                   uint32_t blockInQuadrant, uint32_t* longestPrefix);

// The same with every look bounded by the end of the data, the form KemH264ResidualBlockCavlc
// takes for a block near the end (far from it, it reads through a held cursor and compile-time
// tables); the tests hold the two against each other. No observer is called.
uint32_t KemH264ResidualBlockCavlcChecked(KemH264Bitstream* bs, int16_t* destination, uint32_t stride, uint32_t first,
                                          uint32_t last, uint32_t tableClass, uint8_t* totalCoeff, bool interleaved,
                                          uint32_t blockInQuadrant, uint32_t* longestPrefix);

// A residual block as residual_block_cavlc() read it: the bits it took and where its levels went.
struct KemH264CavlcBlockRead
{
    const KemH264Bitstream* bs;
    uint32_t startBit, endBit;
    const int16_t* destination;
    uint32_t stride, first, last, tableClass;
    uint8_t totalCoeff;
    bool interleaved;
    uint32_t blockInQuadrant;
};
// For the tests that hold the encoder's writer against real streams: when set, called after
// every block read without error. Null in normal use.
extern void (*KemH264CavlcBlockObserver)(const KemH264CavlcBlockRead* block, void* user);
extern void* KemH264CavlcBlockObserverUser;

// The slice-data loop's parse half for the slice whose header is context->header: every
// macroblock from first_mb_in_slice on (mb_skip_run or mb_skip_flag, P_Skip motion, each coded
// macroblock through its parser, end_of_slice_flag or the end of the RBSP). For CABAC the
// reader must stand on cabac_alignment_one_bit or the first bit of data. Records of the
// slice's macroblocks are written with sliceIndex; availability follows from slice
// membership. *mbCount gets the number of macroblocks of the slice. Returns 0 or 33 "Invalid
// bitstream" (a macroblock failed, the data ran out, or the slice ran past the picture), or
// the status of a macroblock hook; *mbCount then counts the macroblocks finished before it.
uint32_t KemH264ParseSliceData(KemH264MbParseContext* context, uint32_t* mbCount);
