// KemH264DecoderNalUnits: the first steps of decoding an access unit buffer, one NAL unit at a
// time: taking a free slice context of the decoder (made on demand up to MaxThreads), reading
// the next NAL unit of the buffer into the context's own buffer as its RBSP, with the SVC
// header extension, and the layer index the unit decodes into. All of it runs under the
// decoder mutex.
#pragma once

#include <cstdint>

#include "H264/common/KemH264Bitstream.h"
#include "H264/common/KemH264Nal.h"

struct KemH264Decoder;
struct KemH264SliceContext;

enum : uint32_t
{
    KemH264DecoderMaxInput = 100000, // bytes of one Decode call and of one context buffer
    KemH264DecoderRbspSlack = 500    // bytes after an RBSP set to 0x01 for the parsers' look-ahead
};

// The first free slice context (a missing one among the first MaxThreads is made now), marked
// busy: 0 with *index; 51 "Maximum number of threads reached" when all MaxThreads are busy or
// a new context cannot be made.
uint32_t KemH264DecoderTakeSliceContext(KemH264Decoder* decoder, uint32_t* index);
// Marks the context free again.
void KemH264DecoderReleaseSliceContext(KemH264Decoder* decoder, uint32_t index);

// One NAL unit as the decoder reads it.
struct KemH264DecoderNalUnit
{
    KemH264NalHeader header; // all zero but nal_ref_idc and nal_unit_type for non-SVC types
    KemH264Bitstream rbsp;   // over the context's buffer; the reader is on the first byte after
                             // the header (after the SVC extension for types 14 and 20)
    bool more;               // another NAL unit follows in the input
};

// Reads the next NAL unit of `input` (the whole buffer of inputLength bytes, the reader on the
// unit) into the context's buffer: 11 "Buffer too small" when inputLength + 500 exceeds 100000
// or the buffer cannot grow; 20, 21 from the NAL unit reading (00 00 02 in the payload is 21);
// 34 when the RBSP and its slack would not fit; 33 when a type 14 or 20 unit is shorter than its
// SVC extension. The 500 bytes after the RBSP are set to 0x01.
uint32_t KemH264DecoderReadNalUnit(KemH264Decoder* decoder, KemH264SliceContext* context, KemH264Bitstream* input,
                                   uint32_t inputLength, KemH264DecoderNalUnit* unit);

// KemH264ExtractRbsp's result (status, RBSP, reader position, nextStartCode) found by looking
// only at the places where two zero bytes meet and copying the runs between them whole.
uint32_t KemH264DecoderExtractRbsp(KemH264Bitstream* bs, KemH264Bitstream* rbsp, bool* nextStartCode);

// The layer index of a slice or prefix NAL unit: without a DQ table from a scalability SEI
// message, the base (dependency_id and quality_id 0) is layer 0 and any other unit the layer
// after those completed in the current mode (layers arrive in order); with one, the position
// of 16 × dependency_id + quality_id in the list of its temporal_id (255 when absent).
uint32_t KemH264DecoderLayerIndex(const KemH264Decoder* decoder, const KemH264NalHeader* header, bool drMode);
