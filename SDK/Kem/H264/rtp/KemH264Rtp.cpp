// KemH264Rtp: packet kinds, STAP-A, FU-A and the intra test of the H.264 RTP payload format.
#include "H264/rtp/KemH264Rtp.h"

#include <cstring>

#include "Os/KemLog.h"

KEM_VECTOR_IMPLEMENT_IN(KemH264NalUnit, KemDataBuffer, "KemH264Rtp");

KEM_LOG_CATEGORY(KemH264PayloadGetLogCategory, "KemH264Payload", "H.264 Payload Formatting")

#define PAYLOAD_LOG_ERROR(...) KEM_LOG_ERROR(KemH264PayloadGetLogCategory(), __VA_ARGS__)
#define PAYLOAD_LOG_DEBUG(...) KEM_LOG_DEBUG(KemH264PayloadGetLogCategory(), __VA_ARGS__)

namespace
{
// The size field in front of each STAP-A unit is 16 bits wide, so a longer unit could not be
// described.
const uint32_t kMaxNalLength = 65535;

// Looks only at the low five bits, so F and NRI never change the result: 0x65 gives 5 and
// SINGLE_VCL, 0x67 gives 7 and SINGLE_NON_VCL, 0x78 gives 24 and STAP_A.
KemH264RtpPacketType TypeOfByte(uint8_t b)
{
    const uint8_t t = b & 0x1F;
    if (t == 0 || t == 31)
        return KEM_H264_RTP_PACKET_TYPE_NONE;
    if ((t >= 1 && t <= 5) || t == 20)
        return KEM_H264_RTP_PACKET_TYPE_SINGLE_VCL;
    // The cast is sound because 31 has already returned: t is 24 to 30 here, and each of these has
    // an enumerator.
    if (t >= 24)
        return (KemH264RtpPacketType)t;
    return KEM_H264_RTP_PACKET_TYPE_SINGLE_NON_VCL;
}

// The intra-or-parameter-set test on a NAL header byte h and the byte after it.
bool IsIntraOrParameterSet(uint8_t h, uint8_t b)
{
    switch (h & 0x1F)
    {
    case 5:
    case 7:
    case 8:
    case 13:
    case 15:
        return true;
    // These types carry an extension after the NAL header, and bit 0x40 of its first byte is
    // idr_flag. Callers pass 0 for b when that byte is not there, which makes the answer false.
    case 14:
    case 20:
    case 30:
        return (b & 0x40) != 0;
    default:
        return false;
    }
}

} // namespace

KemH264RtpPacketType KemH264RtpPacketTypeOfByte(uint8_t nalHeader)
{
    return TypeOfByte(nalHeader);
}

KemH264RtpPacketType KemH264RtpPacketGetType(const KemDataBuffer* payload)
{
    if (payload->length == 0)
        return KEM_H264_RTP_PACKET_TYPE_NONE;
    return TypeOfByte(payload->data[0]);
}

const char* KemH264RtpPacketTypeGetName(int type)
{
    switch (type)
    {
    case KEM_H264_RTP_PACKET_TYPE_SINGLE_VCL:
        return "single VCL NAL unit";
    case KEM_H264_RTP_PACKET_TYPE_SINGLE_NON_VCL:
        return "single non-VCL NAL unit";
    case KEM_H264_RTP_PACKET_TYPE_STAP_A:
        return "STAP-A";
    case KEM_H264_RTP_PACKET_TYPE_STAP_B:
        return "STAP-B";
    case KEM_H264_RTP_PACKET_TYPE_MTAP16:
        return "MTAP16";
    case KEM_H264_RTP_PACKET_TYPE_MTAP24:
        return "MTAP24";
    case KEM_H264_RTP_PACKET_TYPE_FU_A:
        return "FU-A";
    case KEM_H264_RTP_PACKET_TYPE_FU_B:
        return "FU-B";
    case KEM_H264_RTP_PACKET_TYPE_PACSI:
        return "PACSI";
    default:
        return "unknown H.264 packet type";
    }
}

// Works in two passes: the first checks every unit and adds up the size, the second copies. A
// rejected unit therefore returns before output is touched. An empty vector yields a payload of
// just the header byte 0x18, which the walker reads as a clean end.
bool KemH264RtpPacketBuildStapA(const KemVector_KemH264NalUnit* nalUnits, KemDataBuffer* output,
                                KemAllocator* allocator)
{
    const uint32_t count = KemVector_KemH264NalUnitSize(nalUnits);
    // Starts at 1 for the STAP-A header byte. The sum is 64-bit so that many large units cannot
    // wrap it before the 32-bit limit is tested.
    uint64_t total = 1;
    uint8_t f = 0;
    uint8_t nri = 0;
    for (uint32_t i = 0; i < count; ++i)
    {
        const KemDataBuffer* nal = KemVector_KemH264NalUnitAt(nalUnits, i);
        if (nal->length == 0 || nal->length > kMaxNalLength)
        {
            PAYLOAD_LOG_ERROR("Bad NAL length %lu for NAL %d", (unsigned long)nal->length, (int)i);
            return false;
        }
        const uint8_t h = nal->data[0];
        const KemH264RtpPacketType kind = TypeOfByte(h);
        // Aggregates and fragments cannot be nested in a STAP-A, and types 0 and 31 are refused as
        // well.
        const bool accepted = kind == KEM_H264_RTP_PACKET_TYPE_SINGLE_VCL ||
                              kind == KEM_H264_RTP_PACKET_TYPE_SINGLE_NON_VCL ||
                              (kind == KEM_H264_RTP_PACKET_TYPE_PACSI && i == 0);
        if (!accepted)
        {
            PAYLOAD_LOG_ERROR("Bad NAL type %d (%d) for NAL unit %lu of STAP", (int)kind, (int)(h & 0x1F),
                              (unsigned long)i);
            return false;
        }
        f |= h & 0x80;
        // NRI is compared in place, without shifting: units starting 0x41 and 0x67 give 0x40, then
        // 0x60, so the packet's header byte becomes 0x60 | 24 = 0x78.
        if ((h & 0x60) > nri)
            nri = h & 0x60;
        // Two size bytes plus the unit: units of 3 and 5 bytes make 1 + 5 + 7 = 13.
        total += 2 + (uint64_t)nal->length;
    }
    if (total > 0xFFFFFFFFu || !KemDataBufferReserveDiscarding(output, (uint32_t)total, allocator))
        return false;
    // Reserve keeps a unique block that is already large enough: start over at byte 0.
    output->length = 0;
    output->bitPos = 0;
    uint8_t* out = output->data;
    *out++ = (uint8_t)(f | nri | 24);
    for (uint32_t i = 0; i < count; ++i)
    {
        const KemDataBuffer* nal = KemVector_KemH264NalUnitAt(nalUnits, i);
        *out++ = (uint8_t)(nal->length >> 8);
        *out++ = (uint8_t)nal->length;
        memcpy(out, nal->data, nal->length);
        out += nal->length;
    }
    output->length = (uint32_t)total;
    output->bitPos = (uint32_t)total * 8;
    return true;
}

// The reader's bit position is the only state between calls. The STAP-A header is checked only at
// bit 0, so a buffer just filled by the builder, whose position is at its end, must be rewound
// first.
bool KemH264RtpPacketGetNextNalFromStapA(KemDataBuffer* reader, KemDataBuffer* nal, bool* error)
{
    *error = false;
    if (reader->bitPos == 0)
    {
        if (reader->length == 0 || (reader->data[0] & 0x1F) != 24)
        {
            *error = true;
            return false;
        }
        reader->bitPos = 8;
    }
    const uint64_t remaining = KemDataBufferGetRemainingReadableBitCount(reader);
    // No room for another size field. Zero bits left is the regular end, while 8 bits left is a
    // stray byte and an error.
    if (remaining < 16)
    {
        *error = remaining != 0;
        return false;
    }
    const uint32_t size = KemDataBufferReadBits16(reader, 16);
    if (size == 0)
    {
        PAYLOAD_LOG_DEBUG("NAL is zero length");
        *error = true;
        return false;
    }
    // Counted after the size field was read, so it covers only bytes that can belong to units.
    const uint64_t remainingBytes = KemDataBufferGetRemainingReadableBitCount(reader) / 8;
    if (size > remainingBytes)
    {
        PAYLOAD_LOG_DEBUG("nal length too big for packet: nalLen %lu > remainingBytes %lu", (unsigned long)size,
                          (unsigned long)remainingBytes);
        *error = true;
        return false;
    }
    if (!KemDataBufferReadBufferAssign(nal, reader, size))
    {
        PAYLOAD_LOG_ERROR("Unable to construct databuffer for individual NAL");
        *error = true;
        return false;
    }
    return true;
}

// Checks nothing yet: offset 0 makes the first Next call test the header byte.
void KemH264StapAWalkerInit(KemH264StapAWalker* walker, const KemDataBuffer* payload)
{
    walker->data = payload->data;
    walker->length = payload->length;
    walker->offset = 0;
}

// Writes unit and size only when it returns true. For 78 00 02 67 42 00 01 68 the first call gives
// 2 bytes at index 3 and moves offset to 5, the second gives 1 byte at index 7 and moves it to 8,
// and the third finds nothing left and ends without error.
bool KemH264StapAWalkerNext(KemH264StapAWalker* walker, const uint8_t** unit, uint32_t* size, bool* error)
{
    *error = false;
    if (walker->offset == 0)
    {
        if (walker->length == 0 || (walker->data[0] & 0x1F) != 24)
        {
            *error = true;
            return false;
        }
        walker->offset = 1;
    }
    // Cannot wrap, because offset only advances past units already found to fit within length.
    const uint32_t remaining = walker->length - walker->offset;
    if (remaining < 2)
    {
        *error = remaining != 0;
        return false;
    }
    const uint8_t* at = walker->data + walker->offset;
    const uint32_t n = ((uint32_t)at[0] << 8) | at[1];
    if (n == 0)
    {
        PAYLOAD_LOG_DEBUG("NAL is zero length");
        *error = true;
        return false;
    }
    // Subtracting from remaining, which is at least 2 here, leaves out the size field just read.
    if (n > remaining - 2)
    {
        PAYLOAD_LOG_DEBUG("nal length too big for packet: nalLen %lu > remainingBytes %lu", (unsigned long)n,
                          (unsigned long)(remaining - 2));
        *error = true;
        return false;
    }
    *unit = at + 2;
    *size = n;
    // Advances only on success, so calling again after an error reports the same error.
    walker->offset += 2 + n;
    return true;
}

bool KemH264RtpPacketParseStapA(const KemDataBuffer* payload, KemVector_KemH264NalUnit* nalUnits)
{
    // Cleared before the checks so that the early returns leave the vector empty too.
    KemVector_KemH264NalUnitClear(nalUnits);
    if (payload->length == 0)
    {
        PAYLOAD_LOG_ERROR("Packet is zero length");
        return false;
    }
    if ((payload->data[0] & 0x1F) != 24)
    {
        PAYLOAD_LOG_ERROR("Packet is not a STAP-A");
        return false;
    }
    KemH264StapAWalker walker;
    KemH264StapAWalkerInit(&walker, payload);
    const uint8_t* unit = nullptr;
    uint32_t size = 0;
    bool error = false;
    while (KemH264StapAWalkerNext(&walker, &unit, &size, &error))
    {
        // A borrowed view of the payload's storage: the vector's copy takes its own reference.
        const KemDataBuffer view = {payload->storage, const_cast<uint8_t*>(unit), size, 0};
        if (!KemVector_KemH264NalUnitPushBack(nalUnits, &view))
        {
            PAYLOAD_LOG_ERROR("Unable to append NAL to NAL vector");
            error = true;
            break;
        }
    }
    if (error)
    {
        // The vector's size is the zero-based index of the failing unit, so it has to be logged
        // before the clear.
        PAYLOAD_LOG_ERROR("Error parsing STAP-A NAL %lu", (unsigned long)KemVector_KemH264NalUnitSize(nalUnits));
        KemVector_KemH264NalUnitClear(nalUnits);
        return false;
    }
    return true;
}

// The flags and the NAL header are written only on success. fragment must not be the payload
// buffer itself, since the payload's first two bytes are read after fragment is assigned.
bool KemH264RtpPacketParseFuA(const KemDataBuffer* payload, KemDataBuffer* fragment, bool* start, bool* end,
                              uint8_t* nalHeader)
{
    if (payload->length < 2)
    {
        PAYLOAD_LOG_ERROR("Packet is too short for a FU-A");
        return false;
    }
    if ((payload->data[0] & 0x1F) != 28)
    {
        PAYLOAD_LOG_ERROR("Packet is not a FU-A");
        return false;
    }
    // The view starts at data + 2 of the payload's own bytes, so it is always in range.
    KemDataBuffer whole;
    KemDataBufferConstructCopy(&whole, payload);
    const bool made = KemDataBufferAssignRange(fragment, &whole, 2, payload->length - 2) != nullptr;
    // Released before the result is tested, so that the failure path drops the temporary copy as
    // well.
    KemDataBufferDestruct(&whole);
    if (!made)
        return false;
    // F and NRI come from the first byte, the type from the second: 7C 85 gives S set, E clear and
    // NAL header 0x65.
    const uint8_t indicator = payload->data[0];
    const uint8_t header = payload->data[1];
    *start = (header & 0x80) != 0;
    *end = (header & 0x40) != 0;
    *nalHeader = (uint8_t)((indicator & 0xE0) | (header & 0x1F));
    return true;
}

// For a 10-byte unit starting 0x65, the range [0, 6) gives 7C 85 plus 5 bytes, and [6, 10) gives
// 7C 45 plus 4 bytes. output must be a separate buffer from nal, because nal is read after output
// has been reset.
bool KemH264RtpPacketBuildFuA(const KemDataBuffer* nal, uint32_t start, uint32_t end, KemDataBuffer* output,
                              KemAllocator* allocator)
{
    // Byte 0 is skipped because its bits travel in the two FU-A bytes.
    const uint32_t from = start > 1 ? start : 1;
    // A fragment needs at least one byte after the header byte and must lie inside the unit; a
    // single fragment covering the whole unit would never be ended (S and E cannot both be set).
    if (end > nal->length || from >= end || (start == 0 && end == nal->length))
        return false;
    const uint32_t size = 2 + (end - from);
    if (!KemDataBufferReserveDiscarding(output, size, allocator))
        return false;
    output->length = 0;
    output->bitPos = 0;
    const uint8_t h = nal->data[0];
    uint8_t* out = output->data;
    out[0] = (uint8_t)((h & 0xE0) | 28);
    out[1] = (uint8_t)((start == 0 ? 0x80 : 0) | (start != 0 && end == nal->length ? 0x40 : 0) | (h & 0x1F));
    memcpy(out + 2, nal->data + from, end - from);
    output->length = size;
    output->bitPos = size * 8;
    return true;
}

bool KemH264RtpPacketContainsIntraOrParameterSet(const KemDataBuffer* payload)
{
    if (payload->length == 0)
        return false;
    const KemH264RtpPacketType kind = KemH264RtpPacketGetType(payload);
    switch (kind)
    {
    case KEM_H264_RTP_PACKET_TYPE_SINGLE_VCL:
    case KEM_H264_RTP_PACKET_TYPE_SINGLE_NON_VCL:
        return IsIntraOrParameterSet(payload->data[0], payload->length > 1 ? payload->data[1] : 0);
    case KEM_H264_RTP_PACKET_TYPE_STAP_A:
    {
        KemH264StapAWalker walker;
        KemH264StapAWalkerInit(&walker, payload);
        const uint8_t* unit = nullptr;
        uint32_t size = 0;
        bool error = false;
        while (KemH264StapAWalkerNext(&walker, &unit, &size, &error))
        {
            // Next never returns an empty unit, so unit[0] is readable. The first match ends the
            // walk, leaving later units unchecked.
            if (IsIntraOrParameterSet(unit[0], size > 1 ? unit[1] : 0))
                return true;
        }
        if (error)
            PAYLOAD_LOG_ERROR("Error parsing STAP-A");
        return false;
    }
    case KEM_H264_RTP_PACKET_TYPE_FU_A:
    {
        // What KemH264RtpPacketParseFuA reads, straight from the bytes.
        if (payload->length < 2)
        {
            PAYLOAD_LOG_ERROR("Packet is too short for a FU-A");
            PAYLOAD_LOG_ERROR("Error parsing FU-A");
            return false;
        }
        // The type is that of the fragmented unit, so every fragment of an IDR slice counts, not
        // just the first: 7C 05 gives 0x65.
        const uint8_t header = (uint8_t)((payload->data[0] & 0xE0) | (payload->data[1] & 0x1F));
        const bool start = (payload->data[1] & 0x80) != 0;
        // Only the start fragment has the byte that followed the NAL header at index 2. Later
        // fragments hold data from inside the unit there, so types 14, 20 and 30 are recognised by
        // their start fragment alone.
        const uint8_t next = start && payload->length > 2 ? payload->data[2] : 0;
        return IsIntraOrParameterSet(header, next);
    }
    // A bare PACSI payload ends here too. Type 30 reaches the intra test only inside a STAP-A or
    // FU-A.
    default:
        PAYLOAD_LOG_ERROR("Unsupported NAL unit type %d", (int)kind);
        return false;
    }
}
