// kem: own-translation-unit (its file-local names meet those of another file of the module)
// KemH264SvcRtp: SVC NAL unit header, PACSI and layer identifiers of H.264 RTP payloads.
#include "H264/rtp/KemH264SvcRtp.h"

#include <cstring>

#include "Os/KemLog.h"

// Converts the four-byte SVC NAL unit header and the PACSI that starts with it between records and
// bytes, and finds the layer identifiers of a received RTP payload. Reading moves a cursor through
// a KemDataBuffer and checks the remaining bits before taking them; the FromBuffer forms do this
// on a reader of their own, so the caller's cursor stays put. Writing first reserves room for the
// whole structure and then writes header, flags and contained units in wire order. The layer query
// takes a shorter path: it picks bits straight out of the payload bytes and builds no record.
// Failures come back as null or false, and an output record may by then be partly filled.
#define PAYLOAD_LOG_ERROR(...) KEM_LOG_ERROR(KemH264PayloadGetLogCategory(), __VA_ARGS__)

namespace
{
// The size in front of a contained unit is a 16-bit field, so a longer unit could not be
// described.
const uint32_t kMaxNalLength = 65535;

// Four bytes of NAL unit header and one of flags; y adds one byte of tl0PicIdx and two of
// idrPicId. Must agree with what WriteFixedFields writes, because the reservations are based on
// it.
uint32_t PacsiHeaderSize(const KemH264SvcPacsi* pacsi)
{
    return pacsi->y ? 8u : 5u;
}

// Makes the output unique with room for `bytes` more bytes after its cursor.
bool ReserveAfterCursor(KemDataBuffer* output, uint32_t bytes, KemAllocator* allocator)
{
    // A cursor inside a byte counts that byte as used: bitPos 12 gives (12 + 7) / 8 = 2, and 4
    // more bytes make 6. The sum is 64-bit so that the check below sees an overflow instead of a
    // wrapped small number.
    const uint64_t needed = (uint64_t)(output->bitPos + 7) / 8 + bytes;
    if (needed > 0xFFFFFFFFu)
        return false;
    // Never less than the present length, so that reserving with the cursor in the middle of the
    // data does not cut off what lies behind it.
    const uint32_t keep = needed > output->length ? (uint32_t)needed : output->length;
    // Capacity alone is not enough: writing into shared storage would change the bytes under the
    // other holders.
    if (KemDataBufferIsUnique(output) && KemDataBufferGetCapacity(output) >= keep)
        return true;
    return KemDataBufferReserve(output, keep, allocator);
}

// Writes the units as 16-bit size plus bytes, the form KemH264SvcPacsiRead takes apart. Reserves
// nothing itself, so the caller must have counted length + 2 for each unit. Lengths are not
// checked here; KemH264SvcPacsiInsertNal and the reader keep them within 1 to 65535.
bool WriteUnits(const KemVector_KemH264NalUnit* units, KemDataBuffer* output)
{
    for (uint32_t i = 0; i < KemVector_KemH264NalUnitSize(units); ++i)
    {
        const KemDataBuffer* nal = KemVector_KemH264NalUnitAt(units, i);
        if (!KemDataBufferWriteBits16(output, nal->length, 16) ||
            !KemDataBufferWriteBytes(output, nal->data, nal->length))
            return false;
    }
    return true;
}

// Layer identifiers from the first four bytes of a unit of type 14, 20 or 30, checked as
// KemH264SvcNalHeaderRead checks the header (extension flag set, both reserved bits set).
bool LayerIdsOfBytes(const uint8_t* p, uint32_t n, uint8_t* temporalId, uint8_t* dependencyId, uint8_t* qualityId,
                     bool* isPacsi)
{
    // The outputs are written only once the checks below have passed, so a false result leaves the
    // caller's values as they were. The aggregate walk and the 255 defaults build on this.
    if (n < 4)
        return false;
    // Example: bytes 6E 80 10 47 are type 14 with the extension flag set and both reserved bits
    // set; they give dependency id 1, quality id 0 and temporal id 0x47 >> 5 = 2.
    const uint8_t type = p[0] & 0x1F;
    if ((type != 14 && type != 20 && type != 30) || (p[1] & 0x80) == 0 || (p[3] & 3) != 3)
        return false;
    *dependencyId = (uint8_t)((p[2] >> 4) & 7);
    *qualityId = (uint8_t)(p[2] & 0xF);
    *temporalId = (uint8_t)(p[3] >> 5);
    *isPacsi = type == 30;
    return true;
}

// Ties a buffer to its scope, so that functions with several exits release its storage on each of
// them.
struct OwnedBuffer
{
    OwnedBuffer() { KemDataBufferConstruct(&buffer, 0, nullptr); }
    ~OwnedBuffer() { KemDataBufferDestruct(&buffer); }
    KemDataBuffer buffer;
};

// A value above max is refused rather than cut to the field's width, and the field keeps its old
// value.
bool SetField(uint8_t* field, uint8_t value, uint8_t max)
{
    if (value > max)
        return false;
    *field = value;
    return true;
}
} // namespace

KemH264SvcNalHeader* KemH264SvcNalHeaderConstruct(KemH264SvcNalHeader* header)
{
    memset(header, 0, sizeof(*header));
    return header;
}

KemH264SvcNalHeader* KemH264SvcNalHeaderConstructCopy(KemH264SvcNalHeader* header, const KemH264SvcNalHeader* source)
{
    *header = *source;
    return header;
}

KemH264SvcNalHeader* KemH264SvcNalHeaderAssign(KemH264SvcNalHeader* header, const KemH264SvcNalHeader* source)
{
    *header = *source;
    return header;
}

// Reads 32 bits at the cursor in wire order, so the order of the reads is the format. Null when
// fewer bits remain, or when the extension flag or the two reserved bits are not set. The NAL unit
// type is not checked; callers that need a certain type must look at it themselves. After a
// failure the header can hold a mix of old and new fields, and the cursor may have moved.
KemH264SvcNalHeader* KemH264SvcNalHeaderRead(KemH264SvcNalHeader* header, KemDataBuffer* reader)
{
    if (KemDataBufferGetRemainingReadableBitCount(reader) < 32)
        return nullptr;
    header->forbiddenZeroBit = KemDataBufferReadBits(reader, 1);
    header->nri = KemDataBufferReadBits(reader, 2);
    header->nalUnitType = KemDataBufferReadBits(reader, 5);
    if (KemDataBufferReadBits(reader, 1) != 1)
        return nullptr;
    header->idrFlag = KemDataBufferReadBits(reader, 1);
    header->priorityId = KemDataBufferReadBits(reader, 6);
    header->noInterLayerPredFlag = KemDataBufferReadBits(reader, 1);
    header->dependencyId = KemDataBufferReadBits(reader, 3);
    header->qualityId = KemDataBufferReadBits(reader, 4);
    header->temporalId = KemDataBufferReadBits(reader, 3);
    header->useRefBasePicFlag = KemDataBufferReadBits(reader, 1);
    header->discardableFlag = KemDataBufferReadBits(reader, 1);
    header->outputFlag = KemDataBufferReadBits(reader, 1);
    if (KemDataBufferReadBits(reader, 2) != 3)
        return nullptr;
    return header;
}

KemH264SvcNalHeader* KemH264SvcNalHeaderReadFromBuffer(KemH264SvcNalHeader* header, const KemDataBuffer* buffer)
{
    // A copy has its own cursor, so the header can be inspected without consuming anything from
    // the caller's buffer.
    KemDataBuffer reader;
    KemDataBufferConstructCopy(&reader, buffer);
    KemH264SvcNalHeader* result = KemH264SvcNalHeaderRead(header, &reader);
    KemDataBufferDestruct(&reader);
    return result;
}

// Packs the fields into four bytes, setting the extension flag and both reserved bits that the
// reader insists on. Example: nri 3 and type 20 give first byte 0x60 | 0x14 = 0x74; temporal id 2
// with only the output flag gives fourth byte 0x40 | 0x04 | 0x03 = 0x47.
bool KemH264SvcNalHeaderWrite(const KemH264SvcNalHeader* h, KemDataBuffer* output, KemAllocator* allocator)
{
    if (!ReserveAfterCursor(output, 4, allocator))
        return false;
    // The masks keep an oversized value out of the neighbouring fields, but its upper bits are
    // lost; the setters below refuse such values beforehand.
    const uint32_t first = ((h->forbiddenZeroBit & 1u) << 7) | ((h->nri & 3u) << 5) | (h->nalUnitType & 0x1Fu);
    const uint32_t second = 0x80u | ((h->idrFlag & 1u) << 6) | (h->priorityId & 0x3Fu);
    const uint32_t third = ((h->noInterLayerPredFlag & 1u) << 7) | ((h->dependencyId & 7u) << 4) | (h->qualityId & 0xFu);
    const uint32_t fourth = ((h->temporalId & 7u) << 5) | ((h->useRefBasePicFlag & 1u) << 4) |
                            ((h->discardableFlag & 1u) << 3) | ((h->outputFlag & 1u) << 2) | 3u;
    return KemDataBufferWriteBits(output, first, 8) && KemDataBufferWriteBits(output, second, 8) &&
           KemDataBufferWriteBits(output, third, 8) && KemDataBufferWriteBits(output, fourth, 8);
}

bool KemH264SvcNalHeaderSetNri(KemH264SvcNalHeader* header, uint8_t value)
{
    return SetField(&header->nri, value, 3);
}
bool KemH264SvcNalHeaderSetPriorityId(KemH264SvcNalHeader* header, uint8_t value)
{
    return SetField(&header->priorityId, value, 63);
}
bool KemH264SvcNalHeaderSetDependencyId(KemH264SvcNalHeader* header, uint8_t value)
{
    return SetField(&header->dependencyId, value, 7);
}
bool KemH264SvcNalHeaderSetQualityId(KemH264SvcNalHeader* header, uint8_t value)
{
    return SetField(&header->qualityId, value, 15);
}
bool KemH264SvcNalHeaderSetTemporalId(KemH264SvcNalHeader* header, uint8_t value)
{
    return SetField(&header->temporalId, value, 7);
}

// An empty PACSI without optional fields. Type 30 is set here because the writers emit the
// header's type as it stands, and the layer query recognises a PACSI by it.
KemH264SvcPacsi* KemH264SvcPacsiConstruct(KemH264SvcPacsi* pacsi, KemAllocator* allocator)
{
    KemH264SvcNalHeaderConstruct(&pacsi->header);
    pacsi->header.nalUnitType = 30;
    pacsi->x = pacsi->y = pacsi->a = pacsi->p = pacsi->c = pacsi->s = pacsi->e = 0;
    pacsi->tl0PicIdx = 0;
    pacsi->idrPicId = 0;
    KemVector_KemH264NalUnitConstructDefault(&pacsi->nalUnits, allocator);
    return pacsi;
}

void KemH264SvcPacsiDestruct(KemH264SvcPacsi* pacsi)
{
    KemVector_KemH264NalUnitDestruct(&pacsi->nalUnits);
}

KemH264SvcPacsi* KemH264SvcPacsiConstructCopy(KemH264SvcPacsi* pacsi, const KemH264SvcPacsi* source)
{
    // The list comes first as the one step that can fail; on null the remaining fields have not
    // been set.
    if (!KemVector_KemH264NalUnitConstructCopy(&pacsi->nalUnits, &source->nalUnits))
        return nullptr;
    pacsi->header = source->header;
    pacsi->x = source->x;
    pacsi->y = source->y;
    pacsi->a = source->a;
    pacsi->p = source->p;
    pacsi->c = source->c;
    pacsi->s = source->s;
    pacsi->e = source->e;
    pacsi->tl0PicIdx = source->tl0PicIdx;
    pacsi->idrPicId = source->idrPicId;
    return pacsi;
}

// The list is assigned before the plain fields, so a failure returns with the header and flags
// still at their old values.
bool KemH264SvcPacsiAssign(KemH264SvcPacsi* pacsi, const KemH264SvcPacsi* source)
{
    if (pacsi == source)
        return true;
    if (!KemVector_KemH264NalUnitAssign(&pacsi->nalUnits, &source->nalUnits))
        return false;
    pacsi->header = source->header;
    pacsi->x = source->x;
    pacsi->y = source->y;
    pacsi->a = source->a;
    pacsi->p = source->p;
    pacsi->c = source->c;
    pacsi->s = source->s;
    pacsi->e = source->e;
    pacsi->tl0PicIdx = source->tl0PicIdx;
    pacsi->idrPicId = source->idrPicId;
    return true;
}

// Reads the header, the flags byte and the optional fields, leaving the cursor at the first
// contained unit's size. The list of units is not touched. The type is not compared with 30.
KemH264SvcPacsi* KemH264SvcPacsiReadHeader(KemH264SvcPacsi* pacsi, KemDataBuffer* reader)
{
    if (!KemH264SvcNalHeaderRead(&pacsi->header, reader))
        return nullptr;
    if (KemDataBufferGetRemainingReadableBitCount(reader) < 8)
        return nullptr;
    pacsi->x = KemDataBufferReadBits(reader, 1);
    pacsi->y = KemDataBufferReadBits(reader, 1);
    // Kept only locally: it tells whether two more bytes must be skipped, and the record has no
    // field for it.
    const uint8_t t = KemDataBufferReadBits(reader, 1);
    pacsi->a = KemDataBufferReadBits(reader, 1);
    pacsi->p = KemDataBufferReadBits(reader, 1);
    pacsi->c = KemDataBufferReadBits(reader, 1);
    pacsi->s = KemDataBufferReadBits(reader, 1);
    pacsi->e = KemDataBufferReadBits(reader, 1);
    // Cleared first, so that a reused record does not show the values of an earlier PACSI when y
    // is 0.
    pacsi->tl0PicIdx = 0;
    pacsi->idrPicId = 0;
    if (pacsi->y)
    {
        if (KemDataBufferGetRemainingReadableBitCount(reader) < 24)
            return nullptr;
        pacsi->tl0PicIdx = KemDataBufferReadBits(reader, 8);
        pacsi->idrPicId = KemDataBufferReadBits16(reader, 16);
    }
    if (t)
    {
        // DONC: decoding order is not used by this receiver.
        if (KemDataBufferGetRemainingReadableBitCount(reader) < 16)
            return nullptr;
        // The value is dropped, but the cursor must pass it, or its two bytes would be taken for
        // the size of the first unit.
        KemDataBufferReadBits16(reader, 16);
    }
    return pacsi;
}

KemH264SvcPacsi* KemH264SvcPacsiReadHeaderFromBuffer(KemH264SvcPacsi* pacsi, const KemDataBuffer* buffer)
{
    OwnedBuffer reader;
    KemDataBufferAssign(&reader.buffer, buffer);
    return KemH264SvcPacsiReadHeader(pacsi, &reader.buffer);
}

// Reads the header and then size-prefixed units until the input is used up. It is all or nothing
// for the list: one bad unit empties it again. The header and flags keep whatever was read. The
// record must already be constructed, since its list is destructed first. A PACSI with no units is
// accepted.
KemH264SvcPacsi* KemH264SvcPacsiRead(KemH264SvcPacsi* pacsi, KemDataBuffer* reader, KemAllocator* allocator)
{
    // A fresh list from the given allocator; it stays constructed (empty) on failure so that the
    // record can still be destructed.
    KemVector_KemH264NalUnitDestruct(&pacsi->nalUnits);
    KemVector_KemH264NalUnitConstructDefault(&pacsi->nalUnits, allocator);
    if (!KemH264SvcPacsiReadHeader(pacsi, reader))
        return nullptr;
    OwnedBuffer nal;
    bool ok = true;
    // Fewer than 16 bits cannot hold another size. With units of 3 and 5 bytes the loop consumes 2
    // + 3 + 2 + 5 = 12 bytes and then stops.
    while (KemDataBufferGetRemainingReadableBitCount(reader) >= 16)
    {
        const uint32_t size = KemDataBufferReadBits16(reader, 16);
        // The size is compared with the whole bytes left before anything is taken, so a size
        // reaching past the end fails here.
        if (size == 0 || size > KemDataBufferGetRemainingReadableBitCount(reader) / 8 ||
            !KemDataBufferReadBufferAssign(&nal.buffer, reader, size) ||
            !KemVector_KemH264NalUnitPushBack(&pacsi->nalUnits, &nal.buffer))
        {
            ok = false;
            break;
        }
    }
    // Leftover bits, such as a single trailing byte, mean the sizes did not add up to the input,
    // so the units already read are not trusted either.
    if (ok && KemDataBufferGetRemainingReadableBitCount(reader) != 0)
        ok = false;
    if (!ok)
    {
        KemVector_KemH264NalUnitDestruct(&pacsi->nalUnits);
        KemVector_KemH264NalUnitConstructDefault(&pacsi->nalUnits, allocator);
        return nullptr;
    }
    return pacsi;
}

KemH264SvcPacsi* KemH264SvcPacsiReadFromBuffer(KemH264SvcPacsi* pacsi, const KemDataBuffer* buffer,
                                               KemAllocator* allocator)
{
    OwnedBuffer reader;
    KemDataBufferAssign(&reader.buffer, buffer);
    return KemH264SvcPacsiRead(pacsi, &reader.buffer, allocator);
}

namespace
{
// The byte of flags and, with y, the three bytes behind it. Bit 5, where the reader looks for the
// DONC flag, stays 0, so a PACSI that was read with a DONC is written without one. Example: only y
// and s set give 0x40 | 0x02 = 0x42.
bool WriteFixedFields(const KemH264SvcPacsi* pacsi, KemDataBuffer* output)
{
    const uint32_t flags = ((pacsi->x & 1u) << 7) | ((pacsi->y & 1u) << 6) | ((pacsi->a & 1u) << 4) |
                           ((pacsi->p & 1u) << 3) | ((pacsi->c & 1u) << 2) | ((pacsi->s & 1u) << 1) |
                           (pacsi->e & 1u);
    if (!KemDataBufferWriteBits(output, flags, 8))
        return false;
    if (pacsi->y)
        return KemDataBufferWriteBits(output, pacsi->tl0PicIdx, 8) &&
               KemDataBufferWriteBits16(output, pacsi->idrPicId, 16);
    return true;
}
} // namespace

// Reserves the full fixed part at once, since WriteFixedFields does no reserving of its own. The
// contained units are left out even when the list has some.
bool KemH264SvcPacsiWriteHeader(const KemH264SvcPacsi* pacsi, KemDataBuffer* output, KemAllocator* allocator)
{
    return ReserveAfterCursor(output, PacsiHeaderSize(pacsi), allocator) &&
           KemH264SvcNalHeaderWrite(&pacsi->header, output, allocator) && WriteFixedFields(pacsi, output);
}

bool KemH264SvcPacsiWrite(const KemH264SvcPacsi* pacsi, KemDataBuffer* output, KemAllocator* allocator)
{
    // Summed in 64 bits and checked before the cast, so a huge list fails instead of reserving too
    // little. Example: y set and units of 10 and 20 bytes give 8 + 12 + 22 = 42.
    uint64_t size = PacsiHeaderSize(pacsi);
    for (uint32_t i = 0; i < KemVector_KemH264NalUnitSize(&pacsi->nalUnits); ++i)
        size += 2 + (uint64_t)KemVector_KemH264NalUnitAt(&pacsi->nalUnits, i)->length;
    return size <= 0xFFFFFFFFu && ReserveAfterCursor(output, (uint32_t)size, allocator) &&
           KemH264SvcNalHeaderWrite(&pacsi->header, output, allocator) && WriteFixedFields(pacsi, output) &&
           WriteUnits(&pacsi->nalUnits, output);
}

// Puts a unit into the list, at the end for a negative index. The order matters, as the units are
// written in list order.
bool KemH264SvcPacsiInsertNal(KemH264SvcPacsi* pacsi, const KemDataBuffer* nal, int16_t index)
{
    // An empty unit would be written as a size of 0, which no reader accepts.
    if (nal->length == 0 || nal->length > kMaxNalLength)
        return false;
    const uint32_t count = KemVector_KemH264NalUnitSize(&pacsi->nalUnits);
    if (index < 0)
        return KemVector_KemH264NalUnitPushBack(&pacsi->nalUnits, nal);
    // An index equal to the count is refused too, so appending, also to an empty list, needs a
    // negative index. With two units, 0 and 1 are accepted and 2 is not.
    if ((uint32_t)index >= count)
        return false;
    return KemVector_KemH264NalUnitInsert(&pacsi->nalUnits, KemVector_KemH264NalUnitAt(&pacsi->nalUnits, index),
                                          nal) != nullptr;
}

void KemH264SvcPacsiRemoveNal(KemH264SvcPacsi* pacsi, uint32_t index)
{
    KemDataBuffer* nal = KemVector_KemH264NalUnitAt(&pacsi->nalUnits, index);
    // A lookup that finds no unit gives null, and the list then stays as it is.
    if (nal)
        KemVector_KemH264NalUnitErase(&pacsi->nalUnits, nal);
}

// Works on a bare NAL unit without moving its cursor. Unlike in KemH264SvcRtpPacketGetLayerInfo,
// the output pointers must not be null.
bool KemH264SvcRtpNalGetLayerIds(const KemDataBuffer* nal, uint8_t* temporalId, uint8_t* dependencyId,
                                 uint8_t* qualityId, bool* isPacsi)
{
    return LayerIdsOfBytes(nal->data, nal->length, temporalId, dependencyId, qualityId, isPacsi);
}

// Gives the layer identifiers of a payload, by packet kind. Callers may pass null for identifiers
// they do not need. False means that no identifiers could be determined, which is also the normal
// answer for plain H.264 slices, parameter sets on their own and later fragments; the outputs are
// then not to be used.
bool KemH264SvcRtpPacketGetLayerInfo(const KemDataBuffer* payload, uint8_t* temporalId, uint8_t* dependencyId,
                                     uint8_t* qualityId)
{
    uint8_t localT = 255, localD = 255, localQ = 255;
    // Null outputs are pointed at locals, so that the code below can write without testing them.
    uint8_t* t = temporalId ? temporalId : &localT;
    uint8_t* d = dependencyId ? dependencyId : &localD;
    uint8_t* q = qualityId ? qualityId : &localQ;
    bool isPacsi = false;
    const KemH264RtpPacketType kind = KemH264RtpPacketGetType(payload);
    switch (kind)
    {
    case KEM_H264_RTP_PACKET_TYPE_SINGLE_VCL:
        return KemH264SvcRtpNalGetLayerIds(payload, t, d, q, &isPacsi);
    case KEM_H264_RTP_PACKET_TYPE_SINGLE_NON_VCL:
        return false;
    case KEM_H264_RTP_PACKET_TYPE_STAP_A:
    {
        // Walked in place: the receive path asks this of every packet.
        *t = *d = *q = 255;
        KemH264StapAWalker walker;
        KemH264StapAWalkerInit(&walker, payload);
        const uint8_t* unit = nullptr;
        uint32_t size = 0;
        bool error = false;
        bool found = false;
        // index also counts units without identifiers, because continue still runs the increment.
        // A PACSI behind an SPS is therefore not leading and merely takes part in the minimum.
        for (uint32_t index = 0; KemH264StapAWalkerNext(&walker, &unit, &size, &error); ++index)
        {
            uint8_t ut = 0, ud = 0, uq = 0;
            if (!LayerIdsOfBytes(unit, size, &ut, &ud, &uq, &isPacsi))
                continue;
            // The minimum is taken per identifier, so the result may match no single unit: (T, D,
            // Q) of (2, 0, 1) and (1, 1, 0) give (1, 0, 0).
            found = true;
            *t = ut < *t ? ut : *t;
            *d = ud < *d ? ud : *d;
            *q = uq < *q ? uq : *q;
            // A leading PACSI describes the whole aggregate.
            if (index == 0 && isPacsi)
                return true;
        }
        // The walk ends in the same way at the end and at a malformed unit; only this flag tells
        // them apart. The outputs may already hold minima of the units before the error.
        if (error)
        {
            PAYLOAD_LOG_ERROR("Error parsing STAP-A");
            return false;
        }
        return found;
    }
    case KEM_H264_RTP_PACKET_TYPE_FU_A:
    {
        // What KemH264RtpPacketParseFuA reads, straight from the bytes: the start fragment's
        // first three bytes under the reconstructed NAL header byte.
        if (payload->length < 2)
        {
            PAYLOAD_LOG_ERROR("Packet is too short for a FU-A");
            PAYLOAD_LOG_ERROR("Error parsing FU-A");
            return false;
        }
        const uint8_t* p = payload->data;
        // Only the fragment with the start bit carries the unit's extension bytes, so later
        // fragments give false without a log entry. Two FU bytes and three of the unit make 5
        // bytes the shortest usable payload.
        if ((p[1] & 0x80) == 0 || payload->length - 2 < 3)
            return false;
        // The upper three bits come from the first byte and the type from the second: 0x7C and
        // 0x94 give 0x60 | 0x14 = 0x74, a unit of type 20.
        const uint8_t bytes[4] = {(uint8_t)((p[0] & 0xE0) | (p[1] & 0x1F)), p[2], p[3], p[4]};
        return LayerIdsOfBytes(bytes, 4, t, d, q, &isPacsi);
    }
    default:
        PAYLOAD_LOG_ERROR("Unsupported NAL unit type %d", (int)kind);
        return false;
    }
}
