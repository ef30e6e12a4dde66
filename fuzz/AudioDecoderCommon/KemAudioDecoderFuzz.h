// The body shared by the fuzz targets of the audio decoder plug-ins: arbitrary RTP headers and
// payload maps handed to a decoder built from its table. Nothing reads past a buffer, nothing
// hangs, and the decoder goes away cleanly.
//
// Input: one byte choosing the description (rate from a short list by bits 0-2, two channels
// when bit 3 is set), then records of a flag byte, a 16-bit sequence number, a 32-bit timestamp
// and a length byte, then that many payload bytes (cut at the input's end). Flag bits: 0x01 the
// map has no "#PKT"; 0x02 the map carries an extra item of the same bytes under another code.
#pragma once

#include <cstddef>
#include <cstdint>

#include "AudioPlugIn/KemAudioPlugIn.h"
#include "Os/KemAllocator.h"
#include "Os/KemByteOrder.h"

inline int KemAudioDecoderFuzz(const KemDecoderPlugIn* table, const char* name, const uint8_t* data, size_t size)
{
    static const uint32_t kRates[8] = {8000, 16000, 32000, 48000, 12000, 24000, 44100, 0};
    if (size < 1)
        return 0;
    KemAllocator* allocator = KemAllocatorGetDefault();
    KemMedia media;
    if (!KemMediaConstruct(&media, 96, name, allocator))
        return 0;
    media.clockRate = kRates[data[0] & 7];
    media.channels = (data[0] & 8) ? 2 : 1;
    KemMediaSource source{};
    KemDecoderPlugInBase* decoder = table->construct(&source, &media, nullptr, nullptr, allocator);
    size_t at = 1;
    while (decoder && at + 8 <= size)
    {
        const uint8_t flags = data[at];
        KemRtpHeader header{};
        header.sequenceNumber = KemReadBe16(data + at + 1);
        header.timestamp = KemReadBe32(data + at + 3);
        size_t length = data[at + 7];
        at += 8;
        if (length > size - at)
            length = size - at;
        KemMediaPayload map;
        KemMediaPayloadConstruct(&map, allocator);
        KemKeyedDataBuffer item;
        if (!(flags & 1) && KemKeyedDataBufferConstructBytes(&item, KEM_MEDIA_PAYLOAD_CODE_PACKET, data + at,
                                                             (uint32_t)length, allocator))
        {
            KemMediaPayloadInsert(&map, &item);
            KemKeyedDataBufferDestruct(&item);
        }
        if ((flags & 2) && KemKeyedDataBufferConstructBytes(&item, KEM_MEDIA_PAYLOAD_CODE_ENERGY, data + at,
                                                            (uint32_t)length, allocator))
        {
            KemMediaPayloadInsert(&map, &item);
            KemKeyedDataBufferDestruct(&item);
        }
        table->decodePacket(decoder, &header, &map);
        KemMediaPayloadDestruct(&map);
        at += length;
    }
    if (decoder)
        KemDecoderPlugInRelease(decoder);
    KemMediaDestruct(&media);
    return 0;
}
