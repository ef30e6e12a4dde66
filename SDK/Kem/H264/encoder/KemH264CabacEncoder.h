// KemH264CabacEncoder: the arithmetic encoding engine of CABAC slices and the binarisations of
// every syntax element the encoder writes with it. The contexts and their per-slice
// initialisation are the shared table of KemH264Cabac.h; every routine here takes the context
// (or the first context) of its syntax element and codes exactly the bins the readers of
// KemH264Cabac.h read back.
//
// Output goes to the writer's buffer at its cursor in 32-bit words, with the bit writer's rule:
// nothing is stored at or past capacity while the cursor still advances, so the slice writer
// sizes its buffer and looks at KemH264BitstreamWriteOverflowed once at the end of the slice.
// The cursor lags the code word by `outstanding` bits until the flush.
#pragma once

#include <cstdint>

#include "H264/common/KemH264Bitstream.h"
#include "H264/common/KemH264Cabac.h"

// The code word is kept exactly rather than bit by bit: `low` holds codILow in its 10-bit window
// and above it every code bit produced since the last finished word, so a renormalisation is one
// shift. Each 32 finished bits become a word; words go to the writer once no carry can reach
// them any more (the last word that is not all ones, and the all-ones words after it, wait).
struct KemH264CabacEncoder
{
    uint64_t low;         // codILow (10 bits) with the code bits not yet in a word above it
    uint32_t range;       // codIRange, 9 significant bits
    uint32_t outstanding; // code bits produced and not yet in the writer (held words and low's)
    uint32_t limit;       // value of outstanding at which low holds a full word
    uint32_t held;        // last finished word that is not all ones: a carry may still reach it
    uint32_t ones;        // all-ones words after it, written once their carry is known
    uint32_t hasHeld;     // held is valid
    uint32_t firstBit;    // 0 until the first word is formed (the first bit is never written)
};

// Engine ----------------------------------------------------------------------------------------

// range 510, low 0, nothing outstanding, first bit pending.
void KemH264CabacEncoderInit(KemH264CabacEncoder* engine);
// Makes a word of the top 32 code bits once `outstanding` reaches `limit`; the inline bin
// routines below call it, once per 32 code bits.
void KemH264CabacEncoderEmit(KemH264CabacEncoder* engine, KemH264Bitstream* bs);

// Renormalisation by `shift` doublings at once.
inline void KemH264CabacEncoderShift(KemH264CabacEncoder* engine, KemH264Bitstream* bs, uint32_t shift)
{
    engine->low <<= shift;
    engine->range <<= shift;
    engine->outstanding += shift;
    if (__builtin_expect(engine->outstanding >= engine->limit, 0))
        KemH264CabacEncoderEmit(engine, bs);
}

// One bin coded with a context, which it updates.
inline void KemH264CabacEncodeDecision(KemH264CabacEncoder* engine, KemH264Bitstream* bs, KemH264CabacContext* context,
                                       uint32_t bin)
{
    const uint32_t state = context->state & 63;
    const uint32_t lps = KemH264CabacRangeLps[state][(engine->range >> 6) & 3];
    uint32_t range = engine->range - lps;
    if ((bin & 1) != context->mps)
    {
        engine->low += range;
        range = lps;
        context->mps = (uint16_t)(context->mps ^ (state == 0));
        context->state = KemH264CabacTransLps[state];
    }
    else
    {
        context->state = (uint16_t)(state + (state < 62));
    }
    // range is at least 6: the doublings back to 9 bits are its leading zeros past 23.
    engine->range = range;
    KemH264CabacEncoderShift(engine, bs, (uint32_t)__builtin_clz(range) - 23);
}

// One equiprobable bin.
inline void KemH264CabacEncodeBypass(KemH264CabacEncoder* engine, KemH264Bitstream* bs, uint32_t bin)
{
    engine->low = (engine->low << 1) + (engine->range & (0u - (bin & 1)));
    if (__builtin_expect(++engine->outstanding >= engine->limit, 0))
        KemH264CabacEncoderEmit(engine, bs);
}

// n equiprobable bins at once (n <= 16), the bits of value most significant first: n bypass
// bins add range × value to low shifted by n.
inline void KemH264CabacEncodeBypassBins(KemH264CabacEncoder* engine, KemH264Bitstream* bs, uint32_t value, uint32_t n)
{
    engine->low = (engine->low << n) + (uint64_t)engine->range * (value & ((1u << n) - 1));
    engine->outstanding += n;
    if (__builtin_expect(engine->outstanding >= engine->limit, 0))
        KemH264CabacEncoderEmit(engine, bs);
}

// The terminating bin (end_of_slice_flag, bin 1 of an intra mb_type). After a 1 the caller
// flushes.
void KemH264CabacEncodeTerminate(KemH264CabacEncoder* engine, KemH264Bitstream* bs, uint32_t bin);
// Ends the code word after a terminating 1: the last bits of low, the final 1 (which is the
// rbsp_stop_one_bit) and zero bits up to the byte boundary. Every held bit is then written.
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
