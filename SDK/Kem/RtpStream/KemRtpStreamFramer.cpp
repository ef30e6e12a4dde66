/*
 * Turns a received byte stream into packets and outgoing packets into prefixed gather writes.
 * Received bytes gather in one string; each receive call parses it from the start, delivers the
 * complete packets and erases what was consumed, while a length already read is remembered in
 * packetLength. Outgoing pieces wait in a second string until the completing call. Destruct and
 * Reset may run in the middle of a parse, which learns of it through a flag on its own stack.
 */
#include "RtpStream/KemRtpStreamFramer.h"

#include "Os/KemByteOrder.h"
#include "Os/KemLog.h"
#include "Transport/KemTransport.h"

namespace
{

// Prefix plus up to 15 pieces go out without allocating the list.
const uint32_t kStackEntries = 16;

void ParseCompleteOnly(KemRtpStreamFramer* f, KemStreamFramerDeliverFunc deliver, void* deliverContext)
{
    // The flag lives in this stack frame, not in the framer, so it can still be read after deliver
    // has destroyed the framer.
    bool destroyed = false;
    f->runningParse = &destroyed;
    const uint32_t total = KemStringGetLength(&f->received);
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(KemStringGetCStr(&f->received));
    uint32_t p = 0;
    while (p < total)
    {
        if (f->packetLength == 0)
        {
            if (total - p < 2)
                break;
            f->packetLength = KemReadBe16(bytes + p);
            // The prefix is consumed even when its packet is incomplete. With 00 03 41 42
            // received, p stops at 2 with packetLength 3; 41 42 stay buffered and a later 43
            // completes the packet.
            p += 2;
            continue;
        }
        if (total - p < f->packetLength)
            break;
        KemLog(KemLogLevelReceived, KemTransportGetLogCategory(), __FILE__, __LINE__, __func__,
               "Calling callback for complete packet received, %lu bytes", (unsigned long)f->packetLength);
        deliver(&f->base, bytes + p, f->packetLength, true, 0, deliverContext);
        if (destroyed)
            return;
        p += f->packetLength;
        f->packetLength = 0;
    }
    // Erasing once after the loop keeps bytes and p valid from one delivery to the next.
    if (p > 0)
        KemStringErase(&f->received, 0, p);
    f->runningParse = nullptr;
}

} // namespace

KemRtpStreamFramer* KemRtpStreamFramerConstruct(KemRtpStreamFramer* framer, KemAllocator* allocator)
{
    KemStreamFramerConstruct(&framer->base, &KemRtpStreamFramerReceive, &KemRtpStreamFramerSend,
                             &KemRtpStreamFramerReset, framer);
    KemStringConstructDefault(&framer->pendingSend, allocator);
    KemStringConstructDefault(&framer->received, allocator);
    framer->packetLength = 0;
    framer->runningParse = nullptr;
    return framer;
}

void KemRtpStreamFramerDestruct(KemRtpStreamFramer* framer)
{
    if (framer->runningParse)
        *framer->runningParse = true;
    framer->runningParse = nullptr;
    KemStringDestruct(&framer->pendingSend);
    KemStringDestruct(&framer->received);
    KemStreamFramerBaseDestruct(&framer->base);
}

bool KemRtpStreamFramerReceive(KemStreamFramer*, void* context, const uint8_t* data, uint32_t length, uintptr_t,
                               KemStreamFramerDeliverFunc deliver, void* deliverContext)
{
    auto* f = static_cast<KemRtpStreamFramer*>(context);
    if (length && !KemStringAppendCStrLen(&f->received, reinterpret_cast<const char*>(data), length))
        return false;
    ParseCompleteOnly(f, deliver, deliverContext);
    return true;
}

bool KemRtpStreamFramerSend(KemStreamFramer*, void* context, const KemStreamFramerBuffer* buffers, uint32_t count,
                            bool complete, KemStreamFramerSendFunc send, void* sendContext)
{
    auto* f = static_cast<KemRtpStreamFramer*>(context);
    if (!complete)
    {
        for (uint32_t i = 0; i < count; ++i)
        {
            if (buffers[i].length &&
                !KemStringAppendCStrLen(&f->pendingSend, static_cast<const char*>(buffers[i].data), buffers[i].length))
            {
                // A packet that lacks a piece cannot be sent, so the earlier pieces are dropped
                // too and the caller starts the packet again.
                KemStringClear(&f->pendingSend);
                return false;
            }
        }
        return true;
    }
    const uint32_t pending = KemStringGetLength(&f->pendingSend);
    // Summed in 64 bits so that large 32-bit lengths cannot wrap round to a total that passes the
    // size check.
    uint64_t total = pending;
    for (uint32_t i = 0; i < count; ++i)
        total += buffers[i].length;
    bool ok = false;
    if (total <= KEM_RTP_STREAM_FRAMER_MAX_PACKET)
    {
        uint8_t prefix[2];
        KemWriteBe16(prefix, (uint32_t)total);
        // Kept bytes take one entry however many pieces they came from. With kept bytes, 15 new
        // pieces make 17 entries, one more than the stack list holds.
        const uint32_t entries = 1 + (pending ? 1 : 0) + count;
        KemStreamFramerBuffer onStack[kStackEntries];
        KemStreamFramerBuffer* list = onStack;
        KemAllocator* allocator = f->pendingSend.allocator;
        const uint64_t listBytes = (uint64_t)entries * sizeof(KemStreamFramerBuffer);
        if (entries > kStackEntries)
        {
            list = listBytes <= allocator->maxSize
                       ? static_cast<KemStreamFramerBuffer*>(KemAllocatorAllocate(allocator, (uint32_t)listBytes))
                       : nullptr;
        }
        if (list)
        {
            uint32_t n = 0;
            list[n++] = {prefix, 2};
            if (pending)
                list[n++] = {KemStringGetCStr(&f->pendingSend), pending};
            for (uint32_t i = 0; i < count; ++i)
                list[n++] = buffers[i];
            // The entries point at the local prefix and into pendingSend, so they hold only during
            // this call; the list and the kept bytes go right after it.
            ok = send(context, list, n, sendContext);
            if (list != onStack)
                KemAllocatorDeallocate(allocator, list, (uint32_t)listBytes);
        }
    }
    else
    {
        KEM_LOG_ERROR(KemTransportGetLogCategory(), "RTP packet of %llu bytes is too long for stream framing",
                      (unsigned long long)total);
    }
    KemStringClear(&f->pendingSend);
    return ok;
}

void KemRtpStreamFramerReset(KemStreamFramer*, void* context)
{
    auto* f = static_cast<KemRtpStreamFramer*>(context);
    KemStringClear(&f->received);
    KemStringClear(&f->pendingSend);
    // A length left over would make the first bytes of the next stream count as packet data
    // instead of a prefix.
    f->packetLength = 0;
    // A reset from inside a delivery ends the running parse: the bytes it walks are gone.
    if (f->runningParse)
        *f->runningParse = true;
    // The stopped parse returns without clearing this pointer, and its flag goes out of scope with
    // it.
    f->runningParse = nullptr;
}
