/*
 * Gathers stream bytes in one buffer and hands out the complete STUN messages at its start,
 * keeping a partial tail for the next call. Received data is appended first; then a parse loop
 * walks the buffer by offset, reads a size from the length field and stops when fewer bytes are
 * there. The pending size outlives a call, so a waiting message's header is not read again. A flag
 * on the loop's stack, reached through the framer, tells the loop that a delivery destroyed the
 * framer.
 */
#include "Stun/KemStunStreamFramer.h"

#include "Os/KemAssert.h"
#include "Os/KemByteOrder.h"
#include "Os/KemLog.h"
#include "Stun/KemStunMessage.h"
#include "Transport/KemTransport.h"

namespace
{

// Delivers the complete messages at the buffer's start; false for a malformed stream.
bool ParsePackets(KemStunStreamFramer* f, KemStreamFramerDeliverFunc deliver, void* context)
{
    KEM_ASSERT(f->destructed == nullptr);
    bool destroyed = false;
    f->destructed = &destroyed;
    uint32_t offset = 0;
    while (offset < f->buffer.length)
    {
        const uint8_t* at = reinterpret_cast<const uint8_t*>(f->buffer.data) + offset;
        const uint32_t left = f->buffer.length - offset;
        if (f->pendingSize == 0)
        {
            // Type and length fill the first 4 bytes, enough to know the size: a length field of
            // 24 gives 20 + 24 = 44.
            if (left < 4)
                break;
            if (at[0] & 0xC0)
            {
                KEM_LOG_ERROR(KemTransportGetLogCategory(), "Malformed packet on STUN packet stream");
                f->destructed = nullptr;
                return false;
            }
            f->pendingSize = KEM_STUN_HEADER_SIZE + (uint32_t)KemReadBe16(at + 2);
        }
        if (left < f->pendingSize)
            break;
        KEM_LOG_RECEIVED(KemStunGetLogCategory(), "Calling callback for complete packet received, %lu bytes",
                         (unsigned long)f->pendingSize);
        deliver(&f->baseFramer, at, f->pendingSize, true, 0, context);
        // The loop must leave here before it uses f again, even to clear the flag pointer, which
        // the destructor has already done.
        if (destroyed)
            return true;
        offset += f->pendingSize;
        f->pendingSize = 0;
    }
    // Delivered bytes go in one erase after the loop: at points into the buffer, and erasing per
    // message would move the remaining bytes each time.
    if (offset)
        KemStringErase(&f->buffer, 0, offset);
    f->destructed = nullptr;
    return true;
}

} // namespace

KemStunStreamFramer* KemStunStreamFramerConstruct(KemStunStreamFramer* framer, KemAllocator* allocator)
{
    if (!KemStringConstructDefault(&framer->buffer, allocator))
        return nullptr;
    framer->pendingSize = 0;
    framer->destructed = nullptr;
    KemStreamFramerConstruct(&framer->baseFramer, &KemStunStreamFramerDataReceived, &KemStunStreamFramerSendData,
                             &KemStunStreamFramerReset, framer);
    return framer;
}

void KemStunStreamFramerDestruct(KemStunStreamFramer* framer)
{
    if (framer->destructed)
    {
        *framer->destructed = true;
        framer->destructed = nullptr;
    }
    KemStreamFramerBaseDestruct(&framer->baseFramer);
    KemStringDestruct(&framer->buffer);
}

bool KemStunStreamFramerDataReceived(KemStreamFramer* base, void* framer, const uint8_t* data, uint32_t length,
                                     uintptr_t, KemStreamFramerDeliverFunc deliver, void* context)
{
    auto* f = static_cast<KemStunStreamFramer*>(framer);
    KEM_ASSERT(base == &f->baseFramer);
    if (length && !KemStringAppendCStrLen(&f->buffer, reinterpret_cast<const char*>(data), length))
        return false;
    return ParsePackets(f, deliver, context);
}

bool KemStunStreamFramerSendData(KemStreamFramer* base, void* framer, const KemStreamFramerBuffer* buffers,
                                 uint32_t count, bool, KemStreamFramerSendFunc send, void* context)
{
    auto* f = static_cast<KemStunStreamFramer*>(framer);
    KEM_ASSERT(base == &f->baseFramer);
    return send(framer, buffers, count, context);
}

void KemStunStreamFramerReset(KemStreamFramer* base, void* framer)
{
    auto* f = static_cast<KemStunStreamFramer*>(framer);
    KEM_ASSERT(base == &f->baseFramer);
    KemStringClear(&f->buffer);
    f->pendingSize = 0;
    f->destructed = nullptr;
}
