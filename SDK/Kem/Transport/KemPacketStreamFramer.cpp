#include "Transport/KemPacketStreamFramer.h"

#include <cstring>

#include "Os/KemByteOrder.h"
#include "Os/KemLog.h"
#include "Transport/KemTransport.h"

namespace
{

int TransportCategory() { return KemTransportGetLogCategory(); }

const uint32_t kHeader = KEM_PACKET_STREAM_FRAMER_HEADER_SIZE;
const uint32_t kStackListEntries = 16; // header + up to 15 caller buffers without allocation

enum HeaderCheck
{
    HeaderOk,
    HeaderMalformed
};

// Reads the chunk header at p; the caller guarantees 8 bytes.
HeaderCheck ReadHeader(const uint8_t* p, bool* last, uint32_t* length)
{
    if (p[0] != 0x4B || p[1] != 0x45 || p[2] != 0x00 || p[3] > 1)
        return HeaderMalformed;
    *last = p[3] == 0;
    *length = KemReadBe32(p + 4);
    return HeaderOk;
}

#define LOG_MALFORMED() KEM_LOG_ERROR(TransportCategory(), "Malformed header on packet stream")
#define LOG_TOO_LARGE(size, max)                                                                                   \
    KEM_LOG_ERROR(TransportCategory(), "Packet of %llu bytes exceeds the maximum of %u on packet stream",          \
                  (unsigned long long)(size), (max))

uint8_t* BufferBytes(KemPacketStreamFramer* f)
{
    // A buffer that was never grown reads as the shared empty text; never written then.
    return reinterpret_cast<uint8_t*>(const_cast<char*>(KemStringGetCStr(&f->receiveBuffer)));
}

// Ends a parse: drops the consumed front, forgets the destroyed flag.
void FinishParse(KemPacketStreamFramer* f, uint32_t consumed)
{
    if (consumed > 0)
        KemStringErase(&f->receiveBuffer, 0, consumed);
    f->runningParse = nullptr;
}

bool ParsePartial(KemPacketStreamFramer* f, KemStreamFramerDeliverFunc deliver, void* deliverContext)
{
    bool destroyed = false;
    f->runningParse = &destroyed;
    const uint32_t total = KemStringGetLength(&f->receiveBuffer);
    uint8_t* bytes = BufferBytes(f);
    uint32_t p = 0;
    while (p < total || (f->remaining == 0 && f->packetOpen && f->lastChunk))
    {
        if (f->remaining == 0 && f->packetOpen && f->lastChunk)
        {
            // An empty last chunk still ends its packet, or the next packet would be glued to it.
            f->packetOpen = false;
            KemLog(KemLogLevelReceived, TransportCategory(), __FILE__, __LINE__, __func__,
                   "Calling callback for partial packet received, %lu bytes, complete=%s", 0ul, "TRUE");
            deliver(&f->base, bytes + p, 0, true, 0, deliverContext);
            if (destroyed)
                return true;
            continue;
        }
        if (f->remaining == 0)
        {
            if (total - p < kHeader)
                break;
            bool last = false;
            uint32_t length = 0;
            if (ReadHeader(bytes + p, &last, &length) != HeaderOk)
            {
                LOG_MALFORMED();
                FinishParse(f, p);
                return false;
            }
            uint64_t size = f->packetOpen ? f->packetBytes + kHeader + length : length;
            if (size > f->maxPacketLength)
            {
                LOG_TOO_LARGE(size, f->maxPacketLength);
                FinishParse(f, p);
                return false;
            }
            f->packetBytes = size;
            f->packetOpen = true;
            f->lastChunk = last;
            f->remaining = length;
            p += kHeader;
            continue;
        }
        uint32_t n = total - p < f->remaining ? total - p : f->remaining;
        f->remaining -= n;
        bool complete = f->lastChunk && f->remaining == 0;
        if (complete)
            f->packetOpen = false;
        KemLog(KemLogLevelReceived, TransportCategory(), __FILE__, __LINE__, __func__,
               "Calling callback for partial packet received, %lu bytes, complete=%s", (unsigned long)n,
               complete ? "TRUE" : "FALSE");
        deliver(&f->base, bytes + p, n, complete, 0, deliverContext);
        if (destroyed)
            return true;
        p += n;
    }
    FinishParse(f, p);
    return true;
}

bool ParseCompleteOnly(KemPacketStreamFramer* f, KemStreamFramerDeliverFunc deliver, void* deliverContext)
{
    bool destroyed = false;
    f->runningParse = &destroyed;
    const uint32_t total = KemStringGetLength(&f->receiveBuffer);
    uint8_t* bytes = BufferBytes(f);
    uint32_t s = 0;                  // start of the packet being assembled
    uint32_t p = f->scanPosition;    // next header to read (earlier ones of this packet were checked)
    uint64_t payload = f->packetBytes; // payload of the chunks before p
    for (;;)
    {
        if ((uint64_t)p + kHeader > total)
            break;
        bool last = false;
        uint32_t length = 0;
        if (ReadHeader(bytes + p, &last, &length) != HeaderOk)
        {
            LOG_MALFORMED();
            f->scanPosition = 0;
            f->packetBytes = 0;
            FinishParse(f, s);
            return false;
        }
        uint64_t end = (uint64_t)p + kHeader + length;
        uint64_t size = end - s - kHeader;
        if (size > f->maxPacketLength)
        {
            LOG_TOO_LARGE(size, f->maxPacketLength);
            f->scanPosition = p - s;
            f->packetBytes = payload;
            FinishParse(f, s);
            return false;
        }
        if (!last)
        {
            if (end > total)
                break; // p stays at this header; its payload is not counted yet
            payload += length;
            p = (uint32_t)end;
            continue;
        }
        if (end > total)
            break;
        // Whole packet in [s, end): move the payloads of later chunks right behind the first.
        uint32_t write = s + kHeader;
        uint32_t read = s;
        uint64_t packetPayload = payload + length;
        if (p != s)
        {
            // Walk the chunks again (all headers were checked on the way here).
            while (read < end)
            {
                uint32_t chunk = KemReadBe32(bytes + read + 4);
                if (read + kHeader != write)
                    memmove(bytes + write, bytes + read + kHeader, chunk);
                write += chunk;
                read += kHeader + chunk;
            }
        }
        KemLog(KemLogLevelReceived, TransportCategory(), __FILE__, __LINE__, __func__,
               "Calling callback for complete packet received, %lu bytes", (unsigned long)packetPayload);
        deliver(&f->base, bytes + s + kHeader, (uint32_t)packetPayload, true, 0, deliverContext);
        if (destroyed)
            return true;
        s = (uint32_t)end;
        p = s;
        payload = 0;
    }
    f->scanPosition = p - s;
    f->packetBytes = payload;
    FinishParse(f, s);
    return true;
}

bool ReceivePartial(KemStreamFramer* framer, void* context, const uint8_t* data, uint32_t length, uintptr_t extra,
                    KemStreamFramerDeliverFunc deliver, void* deliverContext)
{
    return KemPacketStreamFramerDataReceived(framer, context, data, length, extra, deliver, deliverContext);
}

bool ReceiveCompleteOnly(KemStreamFramer* framer, void* context, const uint8_t* data, uint32_t length,
                         uintptr_t extra, KemStreamFramerDeliverFunc deliver, void* deliverContext)
{
    return KemPacketStreamFramerDataReceived(framer, context, data, length, extra, deliver, deliverContext);
}

} // namespace

bool KemStreamFramerDataReceived(KemStreamFramer* framer, const uint8_t* data, uint32_t length, uintptr_t extra,
                                 KemStreamFramerDeliverFunc deliver, void* deliverContext)
{
    return framer->dataReceived(framer, framer->context, data, length, extra, deliver, deliverContext);
}

bool KemStreamFramerSendBuffer(KemStreamFramer* framer, const void* data, uint32_t length, bool complete,
                               KemStreamFramerSendFunc send, void* sendContext)
{
    KemStreamFramerBuffer one = {data, length};
    return framer->sendData(framer, framer->context, &one, 1, complete, send, sendContext);
}

KemPacketStreamFramer* KemPacketStreamFramerConstruct(KemPacketStreamFramer* framer, bool completeOnly,
                                                      KemAllocator* allocator)
{
    KemStringConstructDefault(&framer->receiveBuffer, allocator);
    KemStreamFramerConstruct(&framer->base, completeOnly ? &ReceiveCompleteOnly : &ReceivePartial,
                             &KemPacketStreamFramerSendData, &KemPacketStreamFramerReset, framer);
    framer->remaining = 0;
    framer->runningParse = nullptr;
    framer->lastChunk = false;
    framer->packetOpen = false;
    framer->maxPacketLength = KEM_PACKET_STREAM_FRAMER_DEFAULT_MAX_PACKET;
    framer->packetBytes = 0;
    framer->scanPosition = 0;
    return framer;
}

void KemPacketStreamFramerDestruct(KemPacketStreamFramer* framer)
{
    if (framer->runningParse)
    {
        *framer->runningParse = true;
        framer->runningParse = nullptr;
    }
    KemStreamFramerBaseDestruct(&framer->base);
    KemStringDestruct(&framer->receiveBuffer);
}

void KemPacketStreamFramerSetMaxPacketLength(KemPacketStreamFramer* framer, uint32_t maxLength)
{
    framer->maxPacketLength = maxLength;
}

bool KemPacketStreamFramerDataReceived(KemStreamFramer* framer, void* context, const uint8_t* data,
                                       uint32_t length, uintptr_t, KemStreamFramerDeliverFunc deliver,
                                       void* deliverContext)
{
    auto* f = static_cast<KemPacketStreamFramer*>(context);
    (void)framer;
    if (length > 0 && !KemStringAppendCStrLen(&f->receiveBuffer, reinterpret_cast<const char*>(data), length))
        return false;
    if (f->base.dataReceived == &ReceiveCompleteOnly)
        return ParseCompleteOnly(f, deliver, deliverContext);
    return ParsePartial(f, deliver, deliverContext);
}

bool KemPacketStreamFramerSendData(KemStreamFramer*, void* context, const KemStreamFramerBuffer* buffers,
                                   uint32_t count, bool complete, KemStreamFramerSendFunc send, void* sendContext)
{
    auto* f = static_cast<KemPacketStreamFramer*>(context);
    uint64_t total = 0;
    for (uint32_t i = 0; i < count; ++i)
        total += buffers[i].length;
    if (total > 0xFFFFFFFFull)
    {
        KEM_LOG_ERROR(TransportCategory(), "Packet of %llu bytes is too large for one chunk",
                      (unsigned long long)total);
        return false;
    }
    uint8_t header[kHeader] = {0x4B, 0x45, 0x00, (uint8_t)(complete ? 0 : 1)};
    KemWriteBe32(header + 4, (uint32_t)total);

    KemStreamFramerBuffer onStack[kStackListEntries];
    KemStreamFramerBuffer* list = onStack;
    KemAllocator* allocator = f->receiveBuffer.allocator;
    uint64_t listBytes = ((uint64_t)count + 1) * sizeof(KemStreamFramerBuffer);
    if (count + 1ull > kStackListEntries)
    {
        if (listBytes > allocator->maxSize)
            return false;
        list = static_cast<KemStreamFramerBuffer*>(KemAllocatorAllocate(allocator, (uint32_t)listBytes));
        if (!list)
            return false;
    }
    list[0].data = header;
    list[0].length = kHeader;
    for (uint32_t i = 0; i < count; ++i)
        list[i + 1] = buffers[i];
    bool ok = send(context, list, count + 1, sendContext);
    if (list != onStack)
        KemAllocatorDeallocate(allocator, list, (uint32_t)listBytes);
    return ok;
}

void KemPacketStreamFramerReset(KemStreamFramer*, void* context)
{
    auto* f = static_cast<KemPacketStreamFramer*>(context);
    KemStringClear(&f->receiveBuffer);
    f->remaining = 0;
    f->runningParse = nullptr;
    f->lastChunk = false;
    f->packetOpen = false;
    f->packetBytes = 0;
    f->scanPosition = 0;
}
