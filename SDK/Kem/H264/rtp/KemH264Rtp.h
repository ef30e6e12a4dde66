// KemH264Rtp: the RTP payload format of H.264 (single NAL unit packets, STAP-A aggregation and
// FU-A fragmentation) as both the packetiser and the receive path use it. Stateless; every
// operation works on KemDataBuffer values. NAL units taken out of a packet are views sharing
// its storage; only the builders copy bytes, into a buffer reserved once at its exact size.
// Messages go to the log category "KemH264Payload".
#pragma once

#include <cstdint>

#include "Os/KemContainer.h"
#include "Os/KemDataBuffer.h"
#include "Os/KemVector.h"

int KemH264PayloadGetLogCategory();

// A list of NAL units; each element holds its own storage reference.
typedef KemElementOps<KemDataBuffer, &KemDataBufferConstructCopy, &KemDataBufferDestruct, &KemDataBufferAssign,
                      &KemDataBufferEqual, &KemDataBufferLess>
    KemH264NalUnitOps;
KEM_VECTOR_DECLARE(KemH264NalUnit, KemDataBuffer, KemH264NalUnitOps);

enum KemH264RtpPacketType
{
    KEM_H264_RTP_PACKET_TYPE_NONE = 0,
    KEM_H264_RTP_PACKET_TYPE_SINGLE_VCL = 1,
    KEM_H264_RTP_PACKET_TYPE_SINGLE_NON_VCL = 2,
    KEM_H264_RTP_PACKET_TYPE_STAP_A = 24,
    KEM_H264_RTP_PACKET_TYPE_STAP_B = 25,
    KEM_H264_RTP_PACKET_TYPE_MTAP16 = 26,
    KEM_H264_RTP_PACKET_TYPE_MTAP24 = 27,
    KEM_H264_RTP_PACKET_TYPE_FU_A = 28,
    KEM_H264_RTP_PACKET_TYPE_FU_B = 29,
    KEM_H264_RTP_PACKET_TYPE_PACSI = 30,
};

// The kind of a payload from the type of its first byte: NONE for an empty payload and types 0
// and 31, SINGLE_VCL for 1 to 5 and 20, the type itself for 24 to 30, SINGLE_NON_VCL otherwise.
KemH264RtpPacketType KemH264RtpPacketGetType(const KemDataBuffer* payload);
// The same from a NAL header byte (the first byte of a payload or of an aggregated unit).
KemH264RtpPacketType KemH264RtpPacketTypeOfByte(uint8_t nalHeader);
// Constant name text of a kind; "unknown H.264 packet type" for any other value.
const char* KemH264RtpPacketTypeGetName(int type);

// Builds a STAP-A of the units (each 1 to 65535 bytes, NAL types 1 to 23, a PACSI only first)
// into output, from byte 0. F is the OR of the units' F bits, NRI their largest NRI.
bool KemH264RtpPacketBuildStapA(const KemVector_KemH264NalUnit* nalUnits, KemDataBuffer* output,
                                KemAllocator* allocator);
// Iterator over a STAP-A whose reader starts at bit 0: true with the next unit as a view in
// nal (a constructed buffer). False at the end; *error tells a malformed payload from the clean
// end (no bits left).
bool KemH264RtpPacketGetNextNalFromStapA(KemDataBuffer* reader, KemDataBuffer* nal, bool* error);
// The same walk without views, for the receive path's per-packet tests: the walker points into
// the payload's bytes and takes no reference, so the payload must outlive it. Next gives the
// next unit's first byte and size; false at the end, with *error telling a malformed payload
// (not a STAP-A, a unit of size 0 or past the end, a stray byte) from the clean end. Malformed
// units are logged as by KemH264RtpPacketGetNextNalFromStapA.
struct KemH264StapAWalker
{
    const uint8_t* data;
    uint32_t length;
    uint32_t offset; // 0 before the STAP-A header byte was checked
};
void KemH264StapAWalkerInit(KemH264StapAWalker* walker, const KemDataBuffer* payload);
bool KemH264StapAWalkerNext(KemH264StapAWalker* walker, const uint8_t** unit, uint32_t* size, bool* error);

// Empties the vector, then fills it with every unit of the STAP-A in order. On any error the
// vector is left empty.
bool KemH264RtpPacketParseStapA(const KemDataBuffer* payload, KemVector_KemH264NalUnit* nalUnits);
// Fragment (a view of bytes 2 on), S and E bits and the reconstructed NAL header byte of an
// FU-A. The R bit is ignored.
bool KemH264RtpPacketParseFuA(const KemDataBuffer* payload, KemDataBuffer* fragment, bool* start, bool* end,
                              uint8_t* nalHeader);
// Builds an FU-A of NAL bytes [start, end) into output from byte 0 (the NAL header byte is never
// copied). S is set for start 0, E when the range runs to the end. A range covering the whole
// unit is refused: a single fragment must go as the NAL unit itself.
bool KemH264RtpPacketBuildFuA(const KemDataBuffer* nal, uint32_t start, uint32_t end, KemDataBuffer* output,
                              KemAllocator* allocator);
// True when the payload holds (or, for FU-A, belongs to) an IDR slice, SPS, PPS, SPS extension
// or subset SPS, or an SVC unit (types 14, 20, 30) with idr_flag set.
bool KemH264RtpPacketContainsIntraOrParameterSet(const KemDataBuffer* payload);
