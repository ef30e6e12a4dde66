// Fuzz target of the SVC receive path: a decoder plug-in for one source ("H264" or "H264-SVC" by
// the first byte's low bit; a share source when its second bit is set) on a virtual clock gets a
// sequence of RTP packets through its decode entry, each a record of a sequence-number step
// (16 bits), a timestamp step (24 bits, signed), a payload size byte and the payload. Every
// packet feeds the packet tracker (STAP-A, PACSI and SEI readers); every cached packet goes
// through the decode scheduling, the H.264 decoder and picture output. The worker must drain,
// destruction return, the cache stay within its slots, and the sanitizers stay silent.
#include <atomic>
#include <cstdint>
#include <cstdlib>

#include "H264/rtp/KemH264SvcDecoderPlugInCommon.h"
#include "H264PlugIn/KemH264SvcDecoderPlugIn.h"
#include "Os/KemOs.h"

namespace
{
std::atomic<KemTime> g_now{1000000000};

KemTime Now(void*)
{
    return g_now.fetch_add(1000000);
}

void OnPacket(KemSvcDecoder* d, KemSvcDecoderCacheEntry* e, void* context)
{
    if (e && (e - d->cache < 0 || e - d->cache >= (ptrdiff_t)KEM_SVC_DECODER_CACHE_SIZE || !e->valid))
        abort();
    KemSvcDecoderSchedulePackets(d, e, context);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > 1 << 16)
        return 0;
    static bool started = KemOsInitialize() && KemH264SvcDecoderPlugInInitialize();
    (void)started;
    KemAllocator* allocator = KemAllocatorGetDefault();
    KemMediaSource source;
    KemMediaSourceConstruct(&source, (data[0] & 2) ? KemMediaTypeApplication : KemMediaTypeVideo, 3, allocator);
    KemMedia media;
    KemMediaConstruct(&media, 99, (data[0] & 1) ? "H264" : "H264-SVC", allocator);
    media.clockRate = 90000;
    KemClock clock;
    KemClockConstruct(&clock, &Now, nullptr);
    KemDecoderPlugInBase* base = KemH264SvcDecoderPlugInGetOps()->construct(&source, &media, nullptr, nullptr, allocator);
    if (!base)
        abort();
    KemH264SvcDecoderPlugIn* plugIn = reinterpret_cast<KemH264SvcDecoderPlugIn*>(base);
    KemSvcDecoder* decoder = KemH264SvcDecoderPlugInGetSvcDecoder(plugIn);
    KemSvcDecoderSetClock(decoder, &clock);
    KemSvcDecoderSetPacketHandler(decoder, &OnPacket, nullptr);
    size_t pos = 1;
    uint16_t seq = 0;
    uint32_t ts = 0;
    while (pos + 6 <= size)
    {
        seq = (uint16_t)(seq + ((data[pos] << 8) | data[pos + 1]));
        int32_t step = (int32_t)(((uint32_t)data[pos + 2] << 24) | ((uint32_t)data[pos + 3] << 16) |
                                 ((uint32_t)data[pos + 4] << 8)) >> 8;
        ts += (uint32_t)step * 16u;
        uint32_t n = data[pos + 5];
        pos += 6;
        if (n > size - pos)
            n = (uint32_t)(size - pos);
        KemRtpHeader header;
        KemRtpHeaderConstruct(&header, allocator);
        header.sequenceNumber = seq;
        header.timestamp = ts;
        KemMediaPayload map;
        KemMediaPayloadConstruct(&map, allocator);
        KemKeyedDataBuffer item;
        // The payload alone in a block of its size.
        KemKeyedDataBufferConstructBytes(&item, KEM_MEDIA_PAYLOAD_CODE_PACKET, data + pos, n, allocator);
        KemMediaPayloadInsert(&map, &item);
        KemKeyedDataBufferDestruct(&item);
        KemH264SvcDecoderPlugInDecode(plugIn, &header, &map);
        KemMediaPayloadDestruct(&map);
        KemRtpHeaderDestruct(&header);
        pos += n;
    }
    if (!KemDecoderPlugInRelease(base))
        abort();
    KemMediaDestruct(&media);
    KemMediaSourceDestruct(&source);
    return 0;
}
