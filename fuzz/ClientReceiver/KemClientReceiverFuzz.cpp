// Fuzz target of the client receiver: arbitrary RTP packets (headers with CSRCs and
// extensions, payloads), their extension elements read into the payload map, raw map items
// of any length, on the primary and the secondary SSRC, handed to a receiver whose decoder is
// installed (RTX and FEC payload types known), with sender reports and time conversions in
// between. Nothing reads past a buffer, every packet reaching the decoder is whole and
// carries the primary SSRC, and the receiver goes away cleanly.
//
// Input: records of a kind byte and a 16-bit length, then that many bytes (cut at the
// input's end). Kind bits: 0x01 the packet is on the secondary SSRC; 0x02 its map has no
// "#PKT"; 0x04 the first byte of the record is the length of a raw "#ENG" item taken from the
// bytes after it; 0x08 the record is a sender report (NTP time, RTP time, clock rate) instead;
// bits 5-7 pick the payload type (96 to 100, else the packet's own).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "Client/KemClientMediaSession.h"
#include "Client/KemClientReceiver.h"
#include "Client/KemDecoderPlugIn.h"
#include "Os/KemOs.h"
#include "RateShaper/KemRateShaperModule.h"
#include "Rtp/KemMediaPayload.h"
#include "Rtp/KemRtp.h"
#include "Rtp/KemRtpExtensionHeader.h"
#include "Rtp/KemRtpHeader.h"

namespace
{

constexpr uint32_t kPrimary = 0x11111111;
constexpr uint32_t kSecondary = 0x22222222;

struct Decoder
{
    KemDecoderPlugInBase base;
    uint64_t sum;
};

void Destruct(KemDecoderPlugInBase* decoder)
{
    KemAllocator* allocator = decoder->allocator;
    KemDecoderPlugInBaseDestruct(decoder);
    KemAllocatorDeallocate(allocator, decoder, sizeof(Decoder));
}

// Reads every byte it is given, and asks the receiver for what decoders ask.
void Decode(KemDecoderPlugInBase* base, const KemRtpHeader* header, const KemMediaPayload* payload)
{
    if (header->ssrc != kPrimary)
        abort();
    Decoder* decoder = reinterpret_cast<Decoder*>(base);
    std::vector<uint8_t> out(KemRtpHeaderGetSize(header));
    if (KemRtpHeaderWrite(header, out.data()) != out.data() + out.size())
        abort();
    const KemKeyedDataBuffer* packet = KemMediaPayloadFind(payload, KEM_MEDIA_PAYLOAD_CODE_PACKET);
    if (!packet)
        abort();
    for (uint32_t i = 0; i < packet->data.length; ++i)
        decoder->sum += packet->data.data[i];
    if (header->marker)
        KemDecoderPlugInSendNack(base, (uint16_t)(header->sequenceNumber - 1));
    decoder->sum += (uint64_t)KemDecoderPlugInGetElapsedTime(base, header->timestamp);
    decoder->sum += (uint64_t)KemDecoderPlugInTimestampToTime(base, header->timestamp);
}

uint32_t Window(KemDecoderPlugInBase*)
{
    return 1024;
}

KemDecoderPlugIn g_table;

// The session record a receiver needs without a media connection.
struct Session
{
    alignas(KemClientMediaSession) unsigned char storage[sizeof(KemClientMediaSession)];
    KemClientMediaSession* Get() { return reinterpret_cast<KemClientMediaSession*>(storage); }
};

uint32_t Read(const uint8_t* p, uint32_t n)
{
    uint32_t v = 0;
    for (uint32_t i = 0; i < n; ++i)
        v = v << 8 | p[i];
    return v;
}

void Packet(KemClientReceiver* receiver, KemRtpExtensionHeaderParser* parser, uint8_t kind, const uint8_t* data,
            uint32_t length)
{
    KemMediaPayload map;
    if (!KemMediaPayloadConstruct(&map, KemAllocatorGetDefault()))
        return;
    if ((kind & 0x04) && length > 0)
    {
        const uint32_t n = data[0] < length - 1 ? data[0] : length - 1;
        KemKeyedDataBuffer item;
        if (KemKeyedDataBufferConstructBytes(&item, KEM_MEDIA_PAYLOAD_CODE_ENERGY, data + 1, n,
                                             KemAllocatorGetDefault()))
        {
            KemMediaPayloadInsert(&map, &item);
            KemKeyedDataBufferDestruct(&item);
        }
        data += n + 1;
        length -= n + 1;
    }
    KemDataBuffer bytes;
    KemRtpHeader header;
    KemDataBuffer payload;
    KemRtpHeaderConstruct(&header, KemAllocatorGetDefault());
    KemDataBufferConstruct(&payload, 0, KemAllocatorGetDefault());
    if (KemDataBufferConstruct(&bytes, length ? length : 1, KemAllocatorGetDefault()))
    {
        KemDataBufferWriteBytes(&bytes, data, length);
        if (KemRtpHeaderParse(&header, &bytes, &payload))
        {
            header.ssrc = (kind & 0x01) ? kSecondary : kPrimary;
            const uint32_t pick = kind >> 5;
            if (pick < 5)
                header.payloadType = (uint8_t)(96 + pick);
            if (header.extension && header.extensionProfile == 0xBEDE)
                KemRtpExtensionHeaderParserParseExtension(parser, &header.extensionData, &map);
            if (!(kind & 0x02))
            {
                KemKeyedDataBuffer item;
                KemKeyedDataBufferConstructShared(&item, KEM_MEDIA_PAYLOAD_CODE_PACKET, &payload);
                KemMediaPayloadInsert(&map, &item);
                KemKeyedDataBufferDestruct(&item);
            }
            KemClientReceiverReceivePacket(receiver, &header, &map);
        }
        KemDataBufferDestruct(&bytes);
    }
    KemDataBufferDestruct(&payload);
    KemRtpHeaderDestruct(&header);
    KemMediaPayloadDestruct(&map);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    KemOsInitialize();
    KemRateShaperInitialize();
    KemClientMediaSessionInitialize();
    KemMediaInitialize();
    KemDecoderPlugInConstruct(
        &g_table, nullptr, &Destruct, &Decode, nullptr, [](KemDecoderPlugInBase*) -> uint32_t { return 1; },
        [](KemDecoderPlugInBase*) {}, &Window);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    KemAllocator* allocator = KemAllocatorGetDefault();
    Session session;
    std::memset(static_cast<void*>(session.storage), 0, sizeof session.storage);
    KemClientMediaSession* s = session.Get();
    if (!KemSessionEntryGateConstruct(&s->gate, true, allocator))
        return 0;
    if (!KemEnergyRankerConstruct(&s->remoteEnergyRanker, allocator))
    {
        KemSessionEntryGateDestruct(&s->gate);
        return 0;
    }
    KemMediaSource source;
    KemMediaSourceConstruct(&source, 0, kPrimary, allocator);
    source.secondaryId = kSecondary;
    source.hasSecondaryId = 1;
    void* block = KemAllocatorAllocate(allocator, sizeof(KemClientReceiver));
    KemClientReceiver* receiver =
        block ? KemClientReceiverConstruct(static_cast<KemClientReceiver*>(block), &source, s, nullptr, allocator)
              : nullptr;
    KemMediaSourceDestruct(&source);
    if (!receiver)
    {
        if (block)
            KemAllocatorDeallocate(allocator, block, sizeof(KemClientReceiver));
        KemEnergyRankerDestruct(&s->remoteEnergyRanker);
        KemSessionEntryGateDestruct(&s->gate);
        return 0;
    }
    // The decoder of payload type 96, with RTX on 97 and FEC on 98.
    Decoder* decoder = static_cast<Decoder*>(KemAllocatorAllocate(allocator, sizeof(Decoder)));
    KemMedia codec;
    if (decoder && KemMediaConstruct(&codec, 96, "FUZZ", allocator))
    {
        codec.clockRate = size > 0 && data[0] == 0 ? 0 : 90000;
        if (KemDecoderPlugInBaseConstruct(&decoder->base, &g_table, &codec, receiver, allocator))
        {
            decoder->sum = 0;
            receiver->decoder = &decoder->base;
            receiver->decoderPayloadType = 96;
            receiver->rtxPayloadType = 97;
            receiver->fecPayloadType = 98;
        }
        else
            KemAllocatorDeallocate(allocator, decoder, sizeof(Decoder));
        KemMediaDestruct(&codec);
    }
    else if (decoder)
        KemAllocatorDeallocate(allocator, decoder, sizeof(Decoder));

    KemRtpExtensionHeaderParser parser;
    std::memset(&parser, 0, sizeof parser);
    parser.entries[5] = {&KemRtpExtensionHeaderReadTfrc, allocator};
    parser.entries[6] = {&KemRtpExtensionHeaderReadSessionSequence, allocator};
    parser.entries[7] = {&KemRtpExtensionHeaderReadEnergy, allocator};

    size_t at = 0;
    while (at + 3 <= size)
    {
        const uint8_t kind = data[at];
        uint32_t length = Read(data + at + 1, 2);
        at += 3;
        if (length > size - at)
            length = (uint32_t)(size - at);
        const uint8_t* record = data + at;
        at += length;
        if (kind & 0x08)
        {
            if (length < 16)
                continue;
            KemRtcpSr report{};
            report.ntpTimestamp = (uint64_t)Read(record, 4) << 32 | Read(record + 4, 4);
            report.rtpTimestamp = Read(record + 8, 4);
            KemClientReceiverProcessSenderReport(receiver, &report);
            const uint32_t clockRate = Read(record + 12, 4);
            KemClientReceiverTimestampToTime(receiver, clockRate);
            KemClientReceiverGetElapsedTime(receiver, report.rtpTimestamp, clockRate);
            continue;
        }
        Packet(receiver, &parser, kind, record, length);
    }
    KemClientReceiverStatistics statistics;
    KemClientReceiverGetStatistics(receiver, &statistics);
    if (!KemClientReceiverRelease(receiver))
        abort();
    KemEnergyRankerDestruct(&s->remoteEnergyRanker);
    KemSessionEntryGateDestruct(&s->gate);
    return 0;
}
