// KemH264EncMbWriteCabac: the encoder's macroblock-layer writer of CABAC slices (mb_skip_flag,
// macroblock_layer() and its scalable-extension form), over the arithmetic encoder of
// KemH264CabacEncoder and the shared context table of KemH264Cabac.
//
// Every neighbour-dependent context increment comes from the decoder's CABAC cache loader
// (KemH264LoadNeighbourCachesCabac) over the layer's records, so the writer and the parser
// choose contexts in one way. For that the writer leaves each record as the parser would
// leave it: coded_block_flag results, vector differences spread over every block of their
// partition, reference indices and motion-prediction flags over every quadrant of their
// partition, and the fields of a skipped or empty macroblock cleared.
//
// Levels are read from the slice context in the layout KemH264EncMbWrite.h describes. Residual
// blocks are always coded over the whole scan (the decoder's CABAC parser reads no partial
// scans); a slice whose scan_idx_end lies below scan_idx_start codes no residual at all.
#pragma once

#include <cstdint>

#include "H264/common/KemH264Cabac.h"
#include "H264/encoder/KemH264CabacEncoder.h"
#include "H264/encoder/KemH264EncMbWrite.h"
#include "H264/common/KemH264MvPred.h"

// What a CABAC slice's macroblock writer carries from one macroblock to the next.
struct KemH264EncCabacWriter
{
    KemH264EncSliceWriter slice; // context, header, previous QPs
    KemH264CabacEncoder engine;
    KemH264CabacContext contexts[KemH264CabacContextCount];
    uint8_t qpDeltaIncrement;      // the previous macroblock wrote a non-zero mb_qp_delta
    KemH264NeighbourCaches caches; // of the macroblock being written
};

// Starts the slice data: contexts initialised for the header's slice type (an enhancement
// layer's P and I slices count as EP and EI), cabac_init_idc and the slice QP, which is
// writer->slice.previousQp; a fresh engine. The caller has written cabac_alignment_one_bit.
void KemH264EncCabacWriterStart(KemH264EncCabacWriter* writer, bool enhancement);

// Bits the writer has produced so far: the bitstream's plus the outstanding ones.
uint32_t KemH264EncCabacWriterBits(const KemH264EncCabacWriter* writer);

// Writes macroblock mbIndex of the layer with availability bits availability[mbIndex]. In P
// and EP slices mb_skip_flag comes first; a P_Skip macroblock takes the previous QPs, has its
// coded fields cleared and returns 0. Otherwise returns the bits the macroblock cost on the
// arithmetic coder, *residualBits those of residual(). An I_PCM macroblock is not coded by this
// writer: nothing is written and 0 returned. end_of_slice_flag is the slice loop's.
uint32_t KemH264WriteMbCabac(const KemH264EncSqLyrData* layer, KemH264EncCabacWriter* writer,
                             const uint8_t* availability, uint32_t mbIndex, uint32_t* residualBits);
