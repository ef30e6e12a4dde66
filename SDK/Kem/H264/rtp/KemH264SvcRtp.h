// KemH264SvcRtp: the scalable-video parts of the H.264 RTP payload format: the four-byte SVC NAL
// unit header (types 14, 20 and 30), the PACSI NAL unit and the layer identifiers of a payload.
// Stateless. The header and PACSI operations fail silently (null or false); their callers log.
// The writers append at the output's bit position after making its storage unique and large
// enough; the PACSI's contained NAL units are views sharing the storage they were read from.
#pragma once

#include <cstdint>

#include "H264/rtp/KemH264Rtp.h"

struct KemH264SvcNalHeader
{
    uint8_t forbiddenZeroBit;
    uint8_t nri;
    uint8_t nalUnitType;
    uint8_t idrFlag;
    uint8_t priorityId;
    uint8_t noInterLayerPredFlag;
    uint8_t dependencyId;
    uint8_t qualityId;
    uint8_t temporalId;
    uint8_t useRefBasePicFlag;
    uint8_t discardableFlag;
    uint8_t outputFlag;
};

// All fields 0.
KemH264SvcNalHeader* KemH264SvcNalHeaderConstruct(KemH264SvcNalHeader* header);
KemH264SvcNalHeader* KemH264SvcNalHeaderConstructCopy(KemH264SvcNalHeader* header, const KemH264SvcNalHeader* source);
KemH264SvcNalHeader* KemH264SvcNalHeaderAssign(KemH264SvcNalHeader* header, const KemH264SvcNalHeader* source);
// Reads 32 bits at the reader's cursor (any bit alignment). Null with fewer than 32 bits left, a
// svc_extension_flag of 0 or reserved bits not both 1.
KemH264SvcNalHeader* KemH264SvcNalHeaderRead(KemH264SvcNalHeader* header, KemDataBuffer* reader);
// The same from the buffer's first byte; the buffer's cursor does not move.
KemH264SvcNalHeader* KemH264SvcNalHeaderReadFromBuffer(KemH264SvcNalHeader* header, const KemDataBuffer* buffer);
// Appends the 32 bits (extension flag and reserved bits set) at the output's cursor.
bool KemH264SvcNalHeaderWrite(const KemH264SvcNalHeader* header, KemDataBuffer* output, KemAllocator* allocator);
// False, field unchanged, above 3, 63, 7, 15 and 7 respectively.
bool KemH264SvcNalHeaderSetNri(KemH264SvcNalHeader* header, uint8_t value);
bool KemH264SvcNalHeaderSetPriorityId(KemH264SvcNalHeader* header, uint8_t value);
bool KemH264SvcNalHeaderSetDependencyId(KemH264SvcNalHeader* header, uint8_t value);
bool KemH264SvcNalHeaderSetQualityId(KemH264SvcNalHeader* header, uint8_t value);
bool KemH264SvcNalHeaderSetTemporalId(KemH264SvcNalHeader* header, uint8_t value);

// Payload content scalability information. The T bit and DONC are skipped on reading and never
// written.
struct KemH264SvcPacsi
{
    KemH264SvcNalHeader header;
    uint8_t x;
    uint8_t y;
    uint8_t a;
    uint8_t p;
    uint8_t c;
    uint8_t s;
    uint8_t e;
    uint8_t tl0PicIdx;
    uint16_t idrPicId;
    KemVector_KemH264NalUnit nalUnits;
};

// Header all 0 with type 30, flags and indices 0, no NAL units.
KemH264SvcPacsi* KemH264SvcPacsiConstruct(KemH264SvcPacsi* pacsi, KemAllocator* allocator);
void KemH264SvcPacsiDestruct(KemH264SvcPacsi* pacsi);
// Copies fields and units (sharing the units' storage); null / false when the list cannot be copied.
KemH264SvcPacsi* KemH264SvcPacsiConstructCopy(KemH264SvcPacsi* pacsi, const KemH264SvcPacsi* source);
bool KemH264SvcPacsiAssign(KemH264SvcPacsi* pacsi, const KemH264SvcPacsi* source);
// The fixed fields at the reader's cursor (the header's type is not checked); null when short.
KemH264SvcPacsi* KemH264SvcPacsiReadHeader(KemH264SvcPacsi* pacsi, KemDataBuffer* reader);
KemH264SvcPacsi* KemH264SvcPacsiReadHeaderFromBuffer(KemH264SvcPacsi* pacsi, const KemDataBuffer* buffer);
// The fixed fields, then the contained units up to the exact end of the data; null on a zero or
// overlong size, stray bits, or a cursor off a byte. After a failure the unit list is empty.
KemH264SvcPacsi* KemH264SvcPacsiRead(KemH264SvcPacsi* pacsi, KemDataBuffer* reader, KemAllocator* allocator);
KemH264SvcPacsi* KemH264SvcPacsiReadFromBuffer(KemH264SvcPacsi* pacsi, const KemDataBuffer* buffer,
                                               KemAllocator* allocator);
// Appends the fixed fields: 8 bytes with y set, else 5.
bool KemH264SvcPacsiWriteHeader(const KemH264SvcPacsi* pacsi, KemDataBuffer* output, KemAllocator* allocator);
// The fixed fields, then each unit as a 16-bit size and its bytes.
bool KemH264SvcPacsiWrite(const KemH264SvcPacsi* pacsi, KemDataBuffer* output, KemAllocator* allocator);
// Inserts a unit of 1 to 65535 bytes before index, or at the end for a negative index; any other
// index fails.
bool KemH264SvcPacsiInsertNal(KemH264SvcPacsi* pacsi, const KemDataBuffer* nal, int16_t index);
// Removes the unit at index; an index past the end does nothing.
void KemH264SvcPacsiRemoveNal(KemH264SvcPacsi* pacsi, uint32_t index);

// Layer identifiers of one NAL unit of type 14, 20 or 30 at least 4 bytes long; false, nothing
// written, otherwise.
bool KemH264SvcRtpNalGetLayerIds(const KemDataBuffer* nal, uint8_t* temporalId, uint8_t* dependencyId,
                                 uint8_t* qualityId, bool* isPacsi);
// Layer identifiers of a payload (each output optional): a single type-20 unit, the minimum over
// a STAP-A's units (a leading PACSI decides alone), or the start fragment of an FU-A.
bool KemH264SvcRtpPacketGetLayerInfo(const KemDataBuffer* payload, uint8_t* temporalId, uint8_t* dependencyId,
                                     uint8_t* qualityId);
