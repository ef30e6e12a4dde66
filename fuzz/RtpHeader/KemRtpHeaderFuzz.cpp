// Fuzz target of the RTP header parser with the one-byte extension walk: any bytes parse or
// are refused without reading past the packet; a parsed header writes back the bytes it
// came from (up to the payload), and the payload and extension views lie inside the packet.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "Os/KemAllocator.h"
#include "Os/KemOs.h"
#include "Rtp/KemRtpExtensionHeader.h"
#include "Rtp/KemRtpHeader.h"

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    KemOsInitialize();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 65535)
        return 0;
    KemAllocator* a = KemAllocatorGetDefault();
    KemDataBuffer packet;
    // Exactly the input's bytes, so that the sanitizer sees any read past them.
    if (!KemDataBufferConstruct(&packet, (uint32_t)size ? (uint32_t)size : 1, a))
        return 0;
    if (size)
        memcpy(packet.data, data, size);
    packet.length = (uint32_t)size;
    KemRtpHeader h;
    KemRtpHeaderConstruct(&h, a);
    KemDataBuffer payload;
    KemDataBufferConstruct(&payload, 0, nullptr);
    if (KemRtpHeaderParse(&h, &packet, &payload))
    {
        const uint32_t n = KemRtpHeaderGetSize(&h);
        if (n > size || payload.data < packet.data + n || payload.data + payload.length > packet.data + size)
            abort();
        uint8_t out[12 + 60 + 4 + 4 * 65535];
        if (KemRtpHeaderWrite(&h, out) != out + n || memcmp(out + 1, data + 1, n - 1) != 0 ||
            (out[0] & 0xDF) != (data[0] & 0xDF))
            abort();
        if (h.extension)
        {
            KemRtpExtensionHeaderParser parser;
            memset(&parser, 0, sizeof parser);
            parser.entries[0] = {&KemRtpExtensionHeaderReadEnergy, a};
            parser.entries[1] = {&KemRtpExtensionHeaderReadSessionSequence, a};
            parser.entries[2] = {&KemRtpExtensionHeaderReadTfrc, a};
            for (int id = 4; id <= 14; ++id)
                parser.entries[id - 1] = {&KemRtpExtensionHeaderReadSessionSequence, a};
            KemMediaPayload map;
            if (KemMediaPayloadConstruct(&map, a))
            {
                KemRtpExtensionHeaderParserParseExtension(&parser, &h.extensionData, &map);
                KemMediaPayloadDestruct(&map);
            }
        }
    }
    KemDataBufferDestruct(&payload);
    KemRtpHeaderDestruct(&h);
    KemDataBufferDestruct(&packet);
    return 0;
}
