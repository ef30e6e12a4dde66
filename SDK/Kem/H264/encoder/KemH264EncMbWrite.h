// KemH264EncMbWrite: the encoder's macroblock-layer writer of CAVLC slices (macroblock_layer(),
// its scalable-extension form, mb_skip_run), and the small context-selection functions the
// writers and the macroblock parsers share (coeff_token table from the neighbours' counts,
// CABAC increments of transform_size_8x8_flag, ref_idx_l0 and mvd_l0).
//
// The writer reads the macroblock's record (kind, mbTypeCode, modes, sub-types, reference
// indices, vector differences, pattern, QP, flags) and the levels the coding left in the
// slice context: lumaDc (stride 4), lumaCoefficients[k] per 4 × 4 block in quadrant order
// (stride 4; with transform_size_8x8_flag the four blocks of quadrant q hold the quadrant's
// 8 × 8 levels, stride 8, starting at lumaCoefficients[4q]), chromaDc (stride 2) and
// chromaCoefficients (stride 4). It writes the counts it coded back into the record.
#pragma once

#include <cstdint>

#include "H264/common/KemH264Bitstream.h"
#include "H264/common/KemH264CodecKernels.h"

struct KemH264EncSqLyrData;
struct KemH264MbRecord;
struct KemH264SliceContext;
struct KemH264SliceHeader;

// What a slice's macroblock writer carries from one macroblock to the next.
struct KemH264EncStageTimes;

struct KemH264EncSliceWriter
{
    KemH264SliceContext* context;     // levels, and the bitstream written to
    const KemH264SliceHeader* header; // the slice being written
    int32_t previousQp;               // QP_Y of the last coded macroblock (slice QP at the start)
    uint8_t previousQpChroma;
    KemH264EncStageTimes* stageTimes; // the macroblock loops time their writing here; null: not timed
};

// Writes macroblock mbIndex of the layer (records, PPS, NAL header) into the slice, with the
// macroblock's availability bits availability[mbIndex] (8 left, 4 upper). P_Skip in a P slice
// only takes the previous QPs, clears the record's coefficient counts and raises
// *pendingSkips; it returns 1. Any other macroblock of a P slice first writes mb_skip_run with
// *pendingSkips and clears it. *savedState gets the bitstream at the start of the macroblock
// (after a non-empty mb_skip_run), for a caller that takes the macroblock back. Returns the
// bits written, *residualBits those of residual(); 0 for an I_PCM macroblock, which this
// writer does not code (nothing written then).
uint32_t KemH264WriteMbCavlc(const KemH264EncSqLyrData* layer, KemH264EncSliceWriter* writer,
                             const uint8_t* availability, uint32_t mbIndex, uint32_t* residualBits,
                             KemH264Bitstream* savedState, uint32_t* pendingSkips);

// Whether the writers leave the record's deblocking flags as the coder set them: a predicted
// residual, or an inter or inter-layer intra macroblock of a layer predicted from the layer
// below, where a decoder takes the flags from the residual samples instead of the levels.
bool KemH264EncDeblockFlagsFromResidual(const KemH264EncSqLyrData* layer, const KemH264MbRecord* record);

// coeff_token table class 0 … 3 (nC below 2, 4, 8, or more) of block `block` (0 … 15 luma in
// quadrant order, 16 + 4p + j chroma AC of plane p, j raster) of the macroblock at
// records[current]: nA from the left and nB from the upper block (16 in an I_PCM macroblock),
// neighbour macroblocks read only where the availability bits allow (8 left, 4 upper); nC is
// their rounded mean when both exist.
uint32_t KemH264CavlcTableIndex(uint8_t availability, uint32_t leftMb, uint32_t upperMb, const KemH264MbRecord* records,
                                uint32_t current, uint32_t block);

// ctxIdxInc of transform_size_8x8_flag: available neighbours with the flag set, 0 … 2.
uint32_t KemH264CabacTransform8x8CtxInc(uint8_t availability, const KemH264MbRecord* left,
                                        const KemH264MbRecord* upper);
// ctxIdxInc of ref_idx_l0 over a cache with four entries per row: (left > 0) + 2 (upper > 0).
uint32_t KemH264CabacRefIdxCtxInc(const int16_t* cache, uint32_t index);
// ctxIdxInc of one mvd_l0 component (0 x, 1 y) over a six-wide cache: the sum of the left and
// upper absolute differences, 0 up to 2, 1 up to 32, else 2.
uint32_t KemH264CabacMvdCtxInc(const KemH264Mv* cache, uint32_t index, uint32_t component);
