// KemH264EncSliceLoopCabac: the macroblock loop of a CABAC slice, with the contract of the
// CAVLC loop (KemH264EncSliceLoop.h): macroblocks from the slice's first one until the written
// bytes, the arithmetic coder's outstanding bits counted, reach the slice's limit or the
// thread's range ends; a macroblock that crosses the limit is taken back whole (bitstream,
// coder registers and contexts, QPs, QP sum, record) and starts the next slice; the first
// macroblock of a slice always stays.
//
// The slice data starts with cabac_alignment_one_bit and the coder's start for the slice; each
// kept macroblock but the last is followed by end_of_slice_flag 0, the last by 1 and the
// coder's flush, then zero bits to the byte boundary and one cabac_zero_word, which the escaped
// slice carries as 00 00 03 so that the NAL unit does not end in a zero byte.
#pragma once

#include <cstdint>

#include "H264/encoder/KemH264EncSliceLoop.h"

struct KemH264EncSqLyrData;
struct KemH264EncCabacWriter;

// Raw bytes of the largest macroblock the CABAC writer produces, rounded up: 384 coefficient
// positions of at most 16 decision bins (significance, last and the level prefix) and 32
// bypass bins (suffix and sign) each, a decision bin costing at most 7 bits (the smallest LPS
// range, 6, renormalises six times; the terminating bin seven), and sixteen vector differences
// of 16-bit components with the macroblock's other elements.
enum : uint32_t
{
    KemH264LargestCabacMbBytes = 8192
};

// Smallest buffer capacity for a CABAC slice limit of limitBytes: the limit plus the largest
// macroblock, escaped, plus the alignment, the flush and the cabac_zero_word.
uint32_t KemH264SliceBufferCapacityCabac(uint32_t limitBytes);

// Writes the macroblocks firstMb … lastMb (at most) of the slice whose header is already in
// writer->slice.context->bitstream, with writer->slice.previousQp the slice QP, escaping what
// it writes. *lastMbOut gets the last macroblock kept, *costOut the summed cost of the kept
// ones; the context's coded count grows by their number. Returns 0, or 11 (buffer too small,
// nothing written) when the bitstream's capacity is below KemH264SliceBufferCapacityCabac of
// the limit (or of the bytes already written, when the slice header went past it).
uint32_t KemH264EncodeSliceMbsCabac(const KemH264EncSqLyrData* layer, KemH264EncCabacWriter* writer,
                                    const uint8_t* availability, uint32_t firstMb, uint32_t lastMb, uint32_t limitBytes,
                                    KemH264MbCoder coder, void* coderContext, uint32_t* lastMbOut, uint32_t* costOut);
