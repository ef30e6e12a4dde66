// KemH264CabacEncoder: the arithmetic encoding engine of CABAC slices and the binarisations of
// every syntax element the encoder writes with it. The contexts and their per-slice
// initialisation are the shared table of KemH264Cabac.h; every routine here takes the context
// (or the first context) of its syntax element and codes exactly the bins the readers of
// KemH264Cabac.h read back.
//
// Output goes through the bit writer (KemH264BitstreamPutBits) at the writer's cursor. The
// routines do not check the writer's capacity: the slice writer sizes its buffer and looks at
// KemH264BitstreamWriteOverflowed once at the end of the slice.
#pragma once

#include <cstdint>

#include "H264/KemH264Bitstream.h"
#include "H264/KemH264Cabac.h"

struct KemH264CabacEncoder
{
    uint16_t range;       // codIRange, 9 significant bits
    uint16_t low;         // codILow, 10 significant bits
    uint32_t outstanding; // bits waiting for the carry to be resolved
    uint32_t firstBit;    // 0 until the first bit has been produced (that bit is never written)
};

// Engine ----------------------------------------------------------------------------------------

// range 510, low 0, nothing outstanding, first bit pending.
void KemH264CabacEncoderInit(KemH264CabacEncoder* engine);
// One resolved bit followed by the outstanding bits, all equal to 1 - bit; the first bit after
// initialisation is dropped.
void KemH264CabacPutBit(KemH264CabacEncoder* engine, KemH264Bitstream* bs, uint32_t bit);
// One bin coded with a context, which it updates.
void KemH264CabacEncodeDecision(KemH264CabacEncoder* engine, KemH264Bitstream* bs, KemH264CabacContext* context,
                                uint32_t bin);
// One equiprobable bin.
void KemH264CabacEncodeBypass(KemH264CabacEncoder* engine, KemH264Bitstream* bs, uint32_t bin);
// The terminating bin (end_of_slice_flag, bin 1 of an intra mb_type). After a 1 the caller
// flushes.
void KemH264CabacEncodeTerminate(KemH264CabacEncoder* engine, KemH264Bitstream* bs, uint32_t bin);
// Ends the code word after a terminating 1: the last bits of low, the final 1 (which is the
// rbsp_stop_one_bit) and zero bits up to the byte boundary.
void KemH264CabacEncoderFlush(KemH264CabacEncoder* engine, KemH264Bitstream* bs);

// Binarisations ---------------------------------------------------------------------------------
// `base` is the first context of the syntax element in the shared table (the KemH264CabacCtx*
// offsets); increments are the caller's ctxIdxInc of bin 0.

// mb_type of an I slice, 0 (I_NxN) or 1 … 24 (Intra_16x16); base KemH264CabacCtxMbType.
void KemH264CabacWriteMbTypeI(KemH264CabacEncoder* engine, KemH264Bitstream* bs, KemH264CabacContext* base,
                              uint32_t increment, uint32_t mbType);
// mb_type of a P slice: 0 … 3 inter (4 is written as 3), 5 … 29 intra; base KemH264CabacCtxMbType.
void KemH264CabacWriteMbTypeP(KemH264CabacEncoder* engine, KemH264Bitstream* bs, KemH264CabacContext* base,
                              uint32_t mbType);
// sub_mb_type of a P macroblock, 0 … 3; base KemH264CabacCtxSubMbType.
void KemH264CabacWriteSubMbTypeP(KemH264CabacEncoder* engine, KemH264Bitstream* bs, KemH264CabacContext* base,
                                 uint32_t subMbType);
// The four luma bits of coded_block_pattern; conditionsA/B hold the neighbouring macroblocks'
// condTermFlag for quadrants 0 and 2 (A) and 0 and 1 (B), bit 0 first, as the reader takes them.
void KemH264CabacWriteCbpLuma(KemH264CabacEncoder* engine, KemH264Bitstream* bs, KemH264CabacContext* base,
                              uint32_t conditionsA, uint32_t conditionsB, uint32_t pattern);
// The chroma part of coded_block_pattern, 0 … 2; increment1 already holds the + 4.
void KemH264CabacWriteCbpChroma(KemH264CabacEncoder* engine, KemH264Bitstream* bs, KemH264CabacContext* base,
                                uint32_t increment0, uint32_t increment1, uint32_t value);
// mb_qp_delta; base KemH264CabacCtxMbQpDelta, increment 0 or 1.
void KemH264CabacWriteMbQpDelta(KemH264CabacEncoder* engine, KemH264Bitstream* bs, KemH264CabacContext* base,
                                uint32_t increment, int32_t delta);
// rem_intra4x4_pred_mode / rem_intra8x8_pred_mode (0 … 7, least significant bin first).
void KemH264CabacWriteRemIntraPredMode(KemH264CabacEncoder* engine, KemH264Bitstream* bs, KemH264CabacContext* base,
                                       uint32_t value);
// intra_chroma_pred_mode 0 … 3; base KemH264CabacCtxIntraChromaPredMode.
void KemH264CabacWriteIntraChromaPredMode(KemH264CabacEncoder* engine, KemH264Bitstream* bs, KemH264CabacContext* base,
                                          uint32_t increment, uint32_t mode);
// ref_idx_l0 (unary); base KemH264CabacCtxRefIdx, increment 0 … 3.
void KemH264CabacWriteRefIdx(KemH264CabacEncoder* engine, KemH264Bitstream* bs, KemH264CabacContext* base,
                             uint32_t increment, uint32_t value);
// One mvd_l0 component; base KemH264CabacCtxMvdX or KemH264CabacCtxMvdY, increment 0 … 2.
void KemH264CabacWriteMvd(KemH264CabacEncoder* engine, KemH264Bitstream* bs, KemH264CabacContext* base,
                          uint32_t increment, int32_t mvd);

// residual_block_cabac() of one block. levels[y × stride + x] holds the block in raster order:
// last 63 takes the 8x8 zig-zag scan (and writes no coded_block_flag), last 3 the 2x2 order,
// any other last the 4x4 zig-zag scan from `first`. codedBlockFlagBase + codedBlockFlagIncrement
// is the coded_block_flag context. *totalCoeff receives the number of non-zero levels.
// Returns 0 for a block without levels, 1 otherwise.
uint32_t KemH264CabacWriteResidualBlock(KemH264CabacEncoder* engine, KemH264Bitstream* bs,
                                        KemH264CabacContext* codedBlockFlagBase, uint32_t codedBlockFlagIncrement,
                                        KemH264CabacContext* significantBase, KemH264CabacContext* lastBase,
                                        KemH264CabacContext* levelBase, const int16_t* levels, uint32_t stride,
                                        uint32_t first, uint32_t last, uint8_t* totalCoeff);
