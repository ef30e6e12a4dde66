// Fuzz target of received H.264 RTP payloads: classification, the STAP-A walk and split, FU-A
// parsing, the intra test, PACSI reading and layer identifiers, over a payload in a block of its own size. Split units must lie
// inside the payload and cover it exactly; a split STAP-A must build back to the same bytes.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "H264/rtp/KemH264SvcRtp.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 1 << 16)
        return 0;
    KemAllocator* allocator = KemAllocatorGetDefault();
    KemDataBuffer payload;
    if (!KemDataBufferConstruct(&payload, (uint32_t)size, allocator))
        return 0;
    if (size && !KemDataBufferWriteBytes(&payload, data, (uint32_t)size))
        abort();
    payload.bitPos = 0;

    const KemH264RtpPacketType kind = KemH264RtpPacketGetType(&payload);
    if (KemH264RtpPacketTypeGetName(kind) == nullptr)
        abort();
    (void)KemH264RtpPacketContainsIntraOrParameterSet(&payload);

    KemVector_KemH264NalUnit units;
    KemVector_KemH264NalUnitConstructDefault(&units, allocator);
    if (KemH264RtpPacketParseStapA(&payload, &units))
    {
        uint64_t covered = 1;
        for (uint32_t i = 0; i < KemVector_KemH264NalUnitSize(&units); ++i)
        {
            const KemDataBuffer* nal = KemVector_KemH264NalUnitAt(&units, i);
            if (nal->length == 0 || nal->data < payload.data + covered + 2 ||
                nal->data + nal->length > payload.data + size)
                abort();
            covered += 2 + nal->length;
        }
        if (covered != size)
            abort();
        KemDataBuffer rebuilt;
        KemDataBufferConstruct(&rebuilt, 0, allocator);
        // Units of other types (a PACSI not first, aggregates) are refused by the builder.
        if (KemH264RtpPacketBuildStapA(&units, &rebuilt, allocator) && (rebuilt.length != size ||
            memcmp(rebuilt.data + 1, payload.data + 1, size - 1) != 0 || (rebuilt.data[0] & 0x1F) != 24))
            abort();
        KemDataBufferDestruct(&rebuilt);
    }
    else if (KemVector_KemH264NalUnitSize(&units) != 0)
        abort();
    KemVector_KemH264NalUnitDestruct(&units);

    KemDataBuffer fragment;
    KemDataBufferConstruct(&fragment, 0, allocator);
    bool start = false, end = false;
    uint8_t header = 0;
    if (KemH264RtpPacketParseFuA(&payload, &fragment, &start, &end, &header))
    {
        if (size < 2 || fragment.length != size - 2 || fragment.data != payload.data + 2)
            abort();
    }
    KemDataBufferDestruct(&fragment);

    uint8_t t = 0, d = 0, q = 0;
    if (KemH264SvcRtpPacketGetLayerInfo(&payload, &t, &d, &q) && (t > 7 || d > 7 || q > 15))
        abort();
    KemH264SvcPacsi pacsi;
    KemH264SvcPacsiConstruct(&pacsi, allocator);
    if (KemH264SvcPacsiReadFromBuffer(&pacsi, &payload, allocator))
    {
        // Read units lie inside the payload; what was read writes back to a PACSI that reads the same.
        for (uint32_t i = 0; i < KemVector_KemH264NalUnitSize(&pacsi.nalUnits); ++i)
        {
            const KemDataBuffer* nal = KemVector_KemH264NalUnitAt(&pacsi.nalUnits, i);
            if (nal->length == 0 || nal->data < payload.data || nal->data + nal->length > payload.data + size)
                abort();
        }
        KemDataBuffer written;
        KemDataBufferConstruct(&written, 0, allocator);
        KemH264SvcPacsi again;
        KemH264SvcPacsiConstruct(&again, allocator);
        if (!KemH264SvcPacsiWrite(&pacsi, &written, allocator) ||
            !KemH264SvcPacsiReadFromBuffer(&again, &written, allocator) ||
            KemVector_KemH264NalUnitSize(&again.nalUnits) != KemVector_KemH264NalUnitSize(&pacsi.nalUnits) ||
            again.tl0PicIdx != pacsi.tl0PicIdx || again.idrPicId != pacsi.idrPicId)
            abort();
        KemH264SvcPacsiDestruct(&again);
        KemDataBufferDestruct(&written);
    }
    KemH264SvcPacsiDestruct(&pacsi);
    KemDataBufferDestruct(&payload);
    return 0;
}
