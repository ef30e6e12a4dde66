// Fuzz target of the ULP FEC payload reader and the receiver: a stream of media packets
// and FEC payloads of one SSRC, in any order, with window changes. Nothing reads past a
// buffer; a read FEC payload's level-0 payload lies inside the bytes it came from; every
// recovered packet's header writes and its payload reads within their sizes.
//
// Input: byte 0 the window size; then records of a kind byte (bit 0: FEC payload, else an
// RTP packet; bit 1: instead resize the window to the 16-bit length modulo 600), a 16-bit
// length and that many bytes (cut at the input's end).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Os/KemAllocator.h"
#include "Rtp/KemRtp.h"
#include "Rtp/KemRtpHeader.h"
#include "Rtp/KemUlpFecReceiver.h"
#include "Rtp/KemUlpFecRtp.h"

namespace
{

void OnRecovered(KemUlpFecReceiver*, void* sum, const KemRtpHeader* header, const KemDataBuffer* payload)
{
    std::vector<uint8_t> out(KemRtpHeaderGetSize(header));
    if (KemRtpHeaderWrite(header, out.data()) != out.data() + out.size())
        abort();
    uint32_t s = 0;
    for (uint32_t i = 0; i < payload->length; ++i)
        s += payload->data[i];
    *static_cast<uint32_t*>(sum) += s + out.back();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    KemMediaInitialize();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > 1 << 20)
        return 0;
    KemAllocator* a = KemAllocatorGetDefault();
    uint32_t sum = 0;
    KemUlpFecReceiver receiver;
    if (!KemUlpFecReceiverConstruct(&receiver, 0x11223344, data[0], &OnRecovered, &sum, a))
        return 0;
    for (size_t pos = 1; pos + 3 <= size;)
    {
        const uint8_t kind = data[pos];
        uint32_t length = (uint32_t)data[pos + 1] << 8 | data[pos + 2];
        pos += 3;
        if (kind & 2)
        {
            KemUlpFecReceiverSetFecWindow(&receiver, length % 600);
            continue;
        }
        if (length > size - pos)
            length = (uint32_t)(size - pos);
        // Exactly the record's bytes, so that the sanitizer sees any read past them.
        KemDataBuffer bytes;
        if (!KemDataBufferConstruct(&bytes, length ? length : 1, a))
            break;
        if (length)
            memcpy(bytes.data, data + pos, length);
        bytes.length = length;
        pos += length;
        if (kind & 1)
        {
            KemUlpFecPacket packet;
            if (KemUlpFecPacketConstructFromPayload(&packet, &bytes, a))
            {
                if (packet.payload.length && (packet.payload.data < bytes.data ||
                                              packet.payload.data + packet.payload.length > bytes.data + length))
                    abort();
                KemUlpFecPacketDestruct(&packet);
            }
            KemUlpFecReceiverFecPacketReceived(&receiver, &bytes);
        }
        else
        {
            KemRtpHeader header;
            KemRtpHeaderConstruct(&header, a);
            KemDataBuffer payload;
            KemDataBufferConstruct(&payload, 0, nullptr);
            if (KemRtpHeaderParseNoTime(&header, &bytes, &payload))
            {
                // The payload as the sender's FEC covered it: padding included.
                const uint32_t h = KemRtpHeaderGetSize(&header);
                KemDataBufferAssignRange(&payload, &bytes, h, length - h);
                KemUlpFecReceiverMediaPacketReceived(&receiver, &header, &payload);
            }
            KemDataBufferDestruct(&payload);
            KemRtpHeaderDestruct(&header);
        }
        KemDataBufferDestruct(&bytes);
    }
    KemUlpFecReceiverDestruct(&receiver);
    return (int)(sum & 0);
}
