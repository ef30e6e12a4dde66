// KemH264Cabac: the CABAC machinery of the codec: the 298-context table with its fixed layout
// and its per-slice initialisation (shared by the decoder's macroblock parser and the
// encoder's CABAC writer), the arithmetic decoding engine, and the binarisation readers of the
// macroblock-layer syntax elements and of one residual block.
//
// Context layout (standard ctxIdx in brackets; frame-coded blocks only):
//   0-2 mb_skip_flag (11-13); 3-10 mb_type: I and EI slices (3-10), P and EP slices prefix and
//   intra suffix in 3-9 (14-20); 11-14 coded_block_pattern luma (73-76); 15-22 chroma (77-84);
//   23-26 mb_qp_delta (60-63); 27-29 transform_size_8x8_flag (399-401); 30-31 unused (68, 69);
//   32 prev_intra_pred_mode_flag (68); 33 rem_intra_pred_mode (69); 34-37 intra_chroma_pred_mode
//   (64-67); 38-43 ref_idx_l0 (54-59); 44-50 mvd_l0 horizontal (40-46); 51-57 vertical (47-53);
//   58-60 sub_mb_type of P slices (21-23); 61-80 coded_block_flag, four per block category;
//   81-156 significant_coeff_flag, 157-232 last_significant_coeff_flag, 233-291
//   coeff_abs_level_minus1, each by category in the order 0, 1, 2, 5, 3, 4; 292-294
//   base_mode_flag; 295 motion_prediction_flag_l0; 296-297 residual_prediction_flag.
//
// Block categories: 0 Intra_16x16 DC, 1 Intra_16x16 AC, 2 luma 4x4, 3 chroma DC, 4 chroma AC,
// 5 luma 8x8.
//
// The engine reads its bits from a KemH264Bitstream with the bit reader's rule: bits past the
// data read as zeros and the overrun stays visible (KemH264BitReaderOverrun). Every unbounded
// binarisation stops once the reader has overrun, so a damaged slice ends its loops at once.
#pragma once

#include <cstdint>

#include "H264/common/KemH264Bitstream.h"

enum : uint32_t
{
    KemH264CabacContextCount = 298,

    KemH264CabacCtxMbSkip = 0,
    KemH264CabacCtxMbType = 3,
    KemH264CabacCtxCbpLuma = 11,
    KemH264CabacCtxCbpChroma = 15,
    KemH264CabacCtxMbQpDelta = 23,
    KemH264CabacCtxTransform8x8 = 27,
    KemH264CabacCtxPrevIntraPredMode = 32,
    KemH264CabacCtxRemIntraPredMode = 33,
    KemH264CabacCtxIntraChromaPredMode = 34,
    KemH264CabacCtxRefIdx = 38,
    KemH264CabacCtxMvdX = 44,
    KemH264CabacCtxMvdY = 51,
    KemH264CabacCtxSubMbType = 58,
    KemH264CabacCtxCodedBlockFlag = 61, // + 4 × category
    KemH264CabacCtxBaseMode = 292,
    KemH264CabacCtxMotionPrediction = 295,
    KemH264CabacCtxResidualPrediction = 296 // 296 with base_mode_flag 1, 297 with 0
};

// Slice types as the decoder's slice header stores them.
enum : uint32_t
{
    KemH264SliceTypeP = 0,
    KemH264SliceTypeI = 2,
    KemH264SliceTypeEP = 10,
    KemH264SliceTypeEI = 12
};

// One context: pStateIdx (0 to 62; 63 is reserved for the terminating bin) and valMPS.
struct KemH264CabacContext
{
    uint16_t state;
    uint16_t mps;
};

// The arithmetic decoder's registers.
struct KemH264CabacEngine
{
    uint16_t range;  // codIRange
    uint16_t offset; // codIOffset
};

// rangeTabLPS by pStateIdx and (codIRange >> 6) & 3, and transIdxLPS, for decoder and encoder.
extern const uint8_t KemH264CabacRangeLps[64][4];
extern const uint8_t KemH264CabacTransLps[64];

// First context of each category's coded_block_flag, significant, last and level contexts
// (indexed by block category 0 to 5; category 5 has no coded_block_flag context in frames).
extern const uint16_t KemH264CabacSignificantBase[6];
extern const uint16_t KemH264CabacLastBase[6];
extern const uint16_t KemH264CabacLevelBase[6];
// Context increments of an 8x8 block's significant and last flags by scan position (frames).
extern const uint8_t KemH264CabacSignificant8x8Inc[63];
extern const uint8_t KemH264CabacLast8x8Inc[63];

// Initialises every context of a slice from sliceType (KemH264SliceType*), SliceQPY (clipped
// to 0 … 51) and cabac_init_idc (values above 2 count as 2). In EI slices contexts 295 to 297
// keep what they held. Writes only the table it is given.
void KemH264CabacInitContexts(KemH264CabacContext* contexts, uint32_t sliceType, int32_t sliceQp,
                              uint32_t cabacInitIdc);
// codIRange = 510, codIOffset = the next 9 bits.
void KemH264CabacInitEngine(KemH264CabacEngine* engine, KemH264Bitstream* bs);

// For the tests that replay the bins of real slices into the encoder: when set, called with
// every bin the engine decodes (kind 0 a decision with its context, 1 bypass, 2 terminate) and
// at each engine initialisation (kind 3, before its nine bits are read, no context). Null in
// normal use.
extern void (*KemH264CabacBinObserver)(void* user, uint32_t kind, const KemH264CabacContext* context, uint32_t bin,
                                       const KemH264Bitstream* bs);
extern void* KemH264CabacBinObserverUser;
// One bin decoded with a context, which it updates.
uint32_t KemH264CabacDecodeDecision(KemH264CabacEngine* engine, KemH264Bitstream* bs, KemH264CabacContext* context);
// One equiprobable bin.
uint32_t KemH264CabacDecodeBypass(KemH264CabacEngine* engine, KemH264Bitstream* bs);
// The terminating bin (end_of_slice_flag, the I_PCM bin of mb_type). After a 1 the reader has
// consumed the last bit of the arithmetic code word (at the end of a slice, the stop bit).
uint32_t KemH264CabacDecodeTerminate(KemH264CabacEngine* engine, KemH264Bitstream* bs);

// mb_type of an I or EI slice (0 I_NxN, 1 … 24 Intra_16x16, 25 I_PCM); `contexts` is the
// whole table, increment the number of available neighbours A, B that are not I_NxN.
uint32_t KemH264CabacReadMbTypeI(KemH264CabacEngine* engine, KemH264Bitstream* bs, KemH264CabacContext* contexts,
                                 uint32_t increment);
// mb_type of a P or EP slice: 0 … 3 inter (P_8x8ref0 is not coded with CABAC), 5 … 30 intra.
uint32_t KemH264CabacReadMbTypeP(KemH264CabacEngine* engine, KemH264Bitstream* bs, KemH264CabacContext* contexts);
// sub_mb_type of a P macroblock (0 … 3).
uint32_t KemH264CabacReadSubMbTypeP(KemH264CabacEngine* engine, KemH264Bitstream* bs, KemH264CabacContext* contexts);
// The four luma bits of coded_block_pattern. conditionsA and conditionsB hold the condTerm of
// the left and upper macroblock for the quadrant pairs they border: bit 0 for quadrant 0, bit 1
// for quadrant 2 (A) or 1 (B).
uint32_t KemH264CabacReadCbpLuma(KemH264CabacEngine* engine, KemH264Bitstream* bs, KemH264CabacContext* contexts,
                                 uint32_t conditionsA, uint32_t conditionsB);
// The chroma part of coded_block_pattern (0, 1 or 2); increment1 already holds the + 4.
uint32_t KemH264CabacReadCbpChroma(KemH264CabacEngine* engine, KemH264Bitstream* bs, KemH264CabacContext* contexts,
                                   uint32_t increment0, uint32_t increment1);
// mb_qp_delta into *delta; false (delta 0) when the value lies outside −26 … 25 or the reader
// overran: the unary code is not read past 52 bins.
bool KemH264CabacReadMbQpDelta(KemH264CabacEngine* engine, KemH264Bitstream* bs, KemH264CabacContext* contexts,
                               uint32_t increment, int32_t* delta);
// prev_intra_pred_mode_flag and rem_intra_pred_mode as one value: 128 when the flag is 1, the
// three-bit remainder otherwise.
uint32_t KemH264CabacReadIntraPredMode(KemH264CabacEngine* engine, KemH264Bitstream* bs,
                                       KemH264CabacContext* contexts);
// rem_intra_pred_mode alone (three bins, least significant first).
uint32_t KemH264CabacReadRemIntraPredMode(KemH264CabacEngine* engine, KemH264Bitstream* bs,
                                          KemH264CabacContext* contexts);
// intra_chroma_pred_mode (0 … 3).
uint32_t KemH264CabacReadIntraChromaPredMode(KemH264CabacEngine* engine, KemH264Bitstream* bs,
                                             KemH264CabacContext* contexts, uint32_t increment);
// ref_idx_l0 (unary; stops at 32 bins or an overrun, so at most 32).
uint32_t KemH264CabacReadRefIdx(KemH264CabacEngine* engine, KemH264Bitstream* bs, KemH264CabacContext* contexts,
                                uint32_t increment);
// One mvd_l0 component; base is KemH264CabacCtxMvdX or KemH264CabacCtxMvdY, increment 0 … 2.
// The Exp-Golomb suffix stops at an overrun; the value is clamped to 16 bits.
int32_t KemH264CabacReadMvd(KemH264CabacEngine* engine, KemH264Bitstream* bs, KemH264CabacContext* contexts,
                            uint32_t base, uint32_t increment);

// residual_block_cabac() of a block of `category`. codedBlockFlagIncrement is condTermA + 2 ×
// condTermB (unused for category 5, which has no coded_block_flag). Levels go to
// destination[y × stride + x] at the (x, y) of scan positions first … last: the 4x4 frame
// zig-zag scan (last 15), the 2x2 raster order (category 3, last 3) or the 8x8 frame zig-zag
// scan (category 5, last 63). *count receives the number of levels stored. Returns the
// coded_block_flag (1 for category 5). Levels beyond 16 bits are clamped.
uint32_t KemH264ResidualBlockCabac(KemH264CabacEngine* engine, KemH264Bitstream* bs, KemH264CabacContext* contexts,
                                   uint32_t category, uint32_t codedBlockFlagIncrement, int16_t* destination,
                                   uint32_t stride, uint32_t first, uint32_t last, uint32_t* count);

// For the decoder: the residual blocks of a macroblock read one after another with the
// arithmetic decoder's registers and the bits ahead of the cursor held in the reader between
// them, instead of going back to the engine record and the cursor after every block. Begin
// takes the engine and the cursor; Read reads one block as KemH264ResidualBlockCabac does
// (the same bins, levels, counts, contexts and result); End gives the engine and the cursor
// the values the block-by-block reading would have left. Between Begin and End nothing else
// may read the engine or the cursor. With a bin observer set, a cursor past 0xF0000000 bits or
// an offset at or above the range (only damage leaves it there), Read reads each block through
// KemH264ResidualBlockCabac at the cursor itself.
struct KemH264CabacResidualReader
{
    KemH264CabacEngine* engine;
    KemH264Bitstream* bs;
    const uint8_t* data;
    uint64_t value;  // the offset followed by `ahead` bits not yet taken
    uint32_t size;   // bytes of data
    uint32_t range;  // codIRange
    int32_t ahead;   // bits loaded after the offset
    uint32_t loaded; // bits of the data loaded into value
    bool held;       // false: every block read at the cursor
};
void KemH264CabacResidualBegin(KemH264CabacResidualReader* reader, KemH264CabacEngine* engine, KemH264Bitstream* bs);
uint32_t KemH264CabacResidualRead(KemH264CabacResidualReader* reader, KemH264CabacContext* contexts,
                                  uint32_t category, uint32_t codedBlockFlagIncrement, int16_t* destination,
                                  uint32_t stride, uint32_t first, uint32_t last, uint32_t* count);
void KemH264CabacResidualEnd(KemH264CabacResidualReader* reader);

// The macroblock layer's other elements through the same reader, between Begin and End: each as
// its cursor function above reads it (the same bins, contexts and result), with the registers
// held; at the cursor itself when the reader does not hold them.
uint32_t KemH264CabacHeldDecision(KemH264CabacResidualReader* reader, KemH264CabacContext* context);
uint32_t KemH264CabacHeldReadRefIdx(KemH264CabacResidualReader* reader, KemH264CabacContext* contexts,
                                    uint32_t increment);
int32_t KemH264CabacHeldReadMvd(KemH264CabacResidualReader* reader, KemH264CabacContext* contexts, uint32_t base,
                                uint32_t increment);
uint32_t KemH264CabacHeldReadCbpLuma(KemH264CabacResidualReader* reader, KemH264CabacContext* contexts,
                                     uint32_t conditionsA, uint32_t conditionsB);
uint32_t KemH264CabacHeldReadCbpChroma(KemH264CabacResidualReader* reader, KemH264CabacContext* contexts,
                                       uint32_t increment0, uint32_t increment1);
bool KemH264CabacHeldReadMbQpDelta(KemH264CabacResidualReader* reader, KemH264CabacContext* contexts,
                                   uint32_t increment, int32_t* delta);
uint32_t KemH264CabacHeldReadIntraPredMode(KemH264CabacResidualReader* reader, KemH264CabacContext* contexts);
uint32_t KemH264CabacHeldReadIntraChromaPredMode(KemH264CabacResidualReader* reader, KemH264CabacContext* contexts,
                                                 uint32_t increment);
