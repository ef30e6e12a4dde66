// KemH264EncSliceLoop: the macroblock loop of a CAVLC slice: codes and writes macroblocks from
// the slice's first one until the written bytes reach the slice's limit or the thread's range
// ends. A macroblock that crosses the limit is taken back (bitstream, skip run, QP and record
// as before it) and starts the next slice; the first macroblock of a slice always stays, so a
// slice never comes out empty and a range always advances. The buffer must hold the limit plus
// the largest macroblock the writer can produce, escaped, so that the kept macroblock fits.
#pragma once

#include <cstdint>

struct KemH264EncSqLyrData;
struct KemH264EncSliceWriter;

// Raw bytes of the largest macroblock the CAVLC writer produces (every block with 16 escaped
// levels and the longest codes, sixteen 16-bit vector differences), rounded up.
enum : uint32_t
{
    KemH264LargestCavlcMbBytes = 2560
};

// Smallest buffer capacity for a slice limit of limitBytes: the limit plus the largest
// macroblock with room for emulation prevention bytes (one per two bytes at most) and the
// trailing skip run and stop bit.
uint32_t KemH264SliceBufferCapacity(uint32_t limitBytes);

// Codes macroblock mb (records, levels of the slice context, the QP sum of the slice context);
// returns its cost.
typedef uint32_t (*KemH264MbCoder)(void* coderContext, uint32_t mb);

// Writes the macroblocks firstMb … lastMb (at most) of the slice whose header is already in
// writer->context->bitstream, then any pending skip run and the trailing bits, escaping what it
// writes. *lastMbOut gets the last macroblock kept, *costOut the summed cost of the kept ones;
// the context's coded count grows by their number. Returns 0, or 11 (buffer too small, nothing
// written) when the bitstream's capacity is below KemH264SliceBufferCapacity of the limit (or
// of the bytes already written, when the slice header went past it).
uint32_t KemH264EncodeSliceMbsCavlc(const KemH264EncSqLyrData* layer, KemH264EncSliceWriter* writer,
                                    const uint8_t* availability, uint32_t firstMb, uint32_t lastMb, uint32_t limitBytes,
                                    KemH264MbCoder coder, void* coderContext, uint32_t* lastMbOut, uint32_t* costOut);
