/*
 * Implements counted storage blocks and the views that read and write them. Share points an
 * existing view at another block or range, and Rehome gives a view a private copy; both keep one
 * count per view, and the block is freed when the last view lets go. Reads and writes are checked
 * so that neither a byte range nor the 32-bit bit position can wrap. The write functions do not
 * test for sharing, so KemDataBufferMakeUnique or a reserve call has to come first, or other views
 * of the block see the change.
 */
#include "Os/KemDataBuffer.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "Os/KemAssert.h"

static_assert(sizeof(KemDataBufferImpl) == 16, "the bytes follow a 16-byte header");

namespace
{
constexpr uint64_t kHeader = sizeof(KemDataBufferImpl);

uint64_t BlockBytes(uint32_t capacity)
{
    // Summed in 64 bits: capacity 4294967295 gives 4294967319, which 32 bits would wrap to 23 and
    // so slip under the allocator's size limit.
    return kHeader + capacity + KEM_DATA_BUFFER_SLACK;
}

void AddRef(KemDataBufferImpl* s)
{
    // Relaxed order is enough, since the caller already holds a reference that keeps the block
    // alive.
    if (s)
        s->refCount.fetch_add(1, std::memory_order_relaxed);
}

void Release(KemDataBufferImpl* s)
{
    // The thread that drops the last reference must see the other threads' accesses as finished
    // before it frees the block, hence acquire and release.
    if (s && s->refCount.fetch_sub(1, std::memory_order_acq_rel) == 1)
        KemDataBufferImplFree(s);
}

// Points the buffer at another block's bytes; the new reference is taken before the old
// one is dropped so that sharing the same block never frees it.
void Share(KemDataBuffer* b, KemDataBufferImpl* storage, uint8_t* data, uint32_t length)
{
    if (b->storage != storage)
    {
        AddRef(storage);
        Release(b->storage);
        b->storage = storage;
    }
    b->data = data;
    b->length = length;
    b->bitPos = 0;
}

uint32_t AdvanceBits(uint32_t bitPos, uint64_t n)
{
    uint64_t p = (uint64_t)bitPos + n;
    // Reads past the end still advance, so the position stops at the maximum instead of wrapping
    // back to the start of the data.
    return p > UINT32_MAX ? UINT32_MAX : (uint32_t)p;
}

// n (1 to 64) bits from the bit position, most significant first; bytes past the length
// contribute zeros and are never read.
uint64_t PeekBits(const KemDataBuffer* b, uint32_t n)
{
    uint64_t byte = b->bitPos / 8;
    uint32_t shift = b->bitPos % 8;
    uint32_t need = (shift + n + 7) / 8; // at most 9
    uint32_t avail = byte < b->length ? (uint32_t)std::min<uint64_t>(need, b->length - byte) : 0;
    // Nine bytes are 72 bits, as with n = 64 at shift 7, too many for a 64-bit accumulator.
    unsigned __int128 acc = 0;
    for (uint32_t i = 0; i < avail; ++i)
        acc = (acc << 8) | b->data[byte + i];
    // Missing bytes enter as zeros: with length 1, byte 0x03, position 6 and n = 4, acc becomes
    // 0x0300 and is shifted right by 16 - 6 - 4 = 6 to give 0xC.
    acc <<= 8 * (need - avail);
    uint64_t v = (uint64_t)(acc >> (need * 8 - shift - n));
    // Shifting by 64 would be undefined, so the full width skips the mask.
    return n == 64 ? v : v & ((1ull << n) - 1);
}

uint64_t ReadBitsChecked(KemDataBuffer* b, uint32_t n, uint32_t maxBits)
{
    if (n == 0 || n > maxBits)
        return 0;
    uint64_t v = PeekBits(b, n);
    b->bitPos = AdvanceBits(b->bitPos, n);
    return v;
}

// Writes the low n bits of value over a window of windowBytes bytes from the current byte.
bool WriteBitsWindow(KemDataBuffer* b, uint32_t value, uint32_t n, uint32_t maxBits, uint32_t windowBytes)
{
    if (n == 0 || n > maxBits)
        return false;
    uint64_t capacity = KemDataBufferGetCapacity(b);
    uint64_t end = (uint64_t)b->bitPos + n;
    if (end > capacity * 8 || end > UINT32_MAX)
        return false;
    uint64_t byte = b->bitPos / 8;
    uint32_t shift = b->bitPos % 8;
    uint32_t windowBits = windowBytes * 8;
    uint32_t keep = b->data[byte] & (uint32_t)(0xFF00u >> shift) & 0xFFu;
    // The kept bits go to the top of the window and the value right behind them: three bits 101 at
    // shift 6 in a two-byte window are shifted left by 16 - 6 - 3 = 7, giving 0x0280, so two bits
    // end the first byte and one starts the second.
    uint32_t w = (keep << (windowBits - 8)) | ((value & ((1u << n) - 1)) << (windowBits - shift - n));
    // The window can reach past the capacity although the bits fit; the bytes cut off there hold
    // only zeros.
    for (uint32_t i = 0; i < windowBytes && byte + i < capacity; ++i)
        b->data[byte + i] = (uint8_t)(w >> (windowBits - 8 * (i + 1)));
    b->bitPos = (uint32_t)end;
    // Set, not extended: writing in front of existing bytes shortens the buffer to the end of the
    // written bits.
    b->length = (uint32_t)((end + 7) / 8);
    return true;
}

bool CanReadBuffer(const KemDataBuffer* source, uint32_t n)
{
    if (source->bitPos % 8 != 0)
        return false;
    uint32_t byte = source->bitPos / 8;
    // The first test keeps the subtraction from wrapping when earlier reads moved the position
    // past the length.
    if (byte > source->length || source->length - byte < n)
        return false;
    return (uint64_t)source->bitPos + 8ull * n <= UINT32_MAX;
}

// Moves the buffer to a fresh block of capacity bytes that holds the first copy bytes of
// its data; everything else about the view is kept.
bool Rehome(KemDataBuffer* b, uint32_t capacity, uint32_t copy, KemAllocator* allocator)
{
    KemDataBufferImpl* block = KemDataBufferImplAllocate(capacity, allocator);
    if (!block)
        return false;
    uint8_t* bytes = KemDataBufferImplGetBytes(block);
    if (copy)
        memcpy(bytes, b->data, copy);
    // Released only after the copy, because data points into the old block.
    Release(b->storage);
    b->storage = block;
    b->data = bytes;
    return true;
}
} // namespace

KemDataBufferImpl* KemDataBufferImplAllocate(uint32_t capacity, KemAllocator* allocator)
{
    if (!allocator)
        return nullptr;
    uint64_t bytes = BlockBytes(capacity);
    if (bytes > allocator->maxSize)
        return nullptr;
    void* p = KemAllocatorAllocate(allocator, (uint32_t)bytes);
    if (!p)
        return nullptr;
    auto* block = new (p) KemDataBufferImpl;
    block->refCount.store(1, std::memory_order_relaxed);
    block->capacity = capacity;
    block->allocator = allocator;
    // Only the slack is cleared; the capacity bytes are left as the allocator returned them.
    memset(KemDataBufferImplGetBytes(block) + capacity, 0, KEM_DATA_BUFFER_SLACK);
    return block;
}

void KemDataBufferImplFree(KemDataBufferImpl* block)
{
    // Allocator and size are read before the header's lifetime ends; the size recomputed from
    // capacity equals the one requested.
    KemAllocator* allocator = block->allocator;
    uint32_t bytes = (uint32_t)BlockBytes(block->capacity);
    block->~KemDataBufferImpl();
    KemAllocatorDeallocate(allocator, block, bytes);
}

KemDataBuffer* KemDataBufferConstruct(KemDataBuffer* buffer, uint32_t capacity, KemAllocator* allocator)
{
    buffer->storage = nullptr;
    buffer->data = nullptr;
    buffer->length = 0;
    buffer->bitPos = 0;
    // The allocator is not touched on this path, so it may be null.
    if (capacity == 0)
        return buffer;
    KemDataBufferImpl* block = KemDataBufferImplAllocate(capacity, allocator);
    if (!block)
        return nullptr;
    buffer->storage = block;
    buffer->data = KemDataBufferImplGetBytes(block);
    return buffer;
}

KemDataBuffer* KemDataBufferConstructCopy(KemDataBuffer* buffer, const KemDataBuffer* source)
{
    // The buffer's old fields are overwritten without a release, so it must not hold a reference;
    // KemDataBufferAssign is the form for a live buffer.
    AddRef(source->storage);
    buffer->storage = source->storage;
    buffer->data = source->data;
    buffer->length = source->length;
    buffer->bitPos = 0;
    return buffer;
}

void KemDataBufferDestruct(KemDataBuffer* buffer)
{
    Release(buffer->storage);
    // Cleared so that a second destruct finds no reference to drop.
    buffer->storage = nullptr;
    buffer->data = nullptr;
    buffer->length = 0;
    buffer->bitPos = 0;
}

KemDataBuffer* KemDataBufferAssign(KemDataBuffer* buffer, const KemDataBuffer* source)
{
    Share(buffer, source->storage, source->data, source->length);
    return buffer;
}

KemDataBuffer* KemDataBufferAssignRange(KemDataBuffer* buffer, const KemDataBuffer* source, uint32_t offset,
                                        uint32_t length)
{
    uint32_t available = KemDataBufferGetCapacity(source);
    // Compared by subtraction so that offset + length cannot wrap. The limit is the capacity, so
    // the view may cover bytes past the source's length.
    if (offset > available || length > available - offset)
        return nullptr;
    Share(buffer, source->storage, source->data ? source->data + offset : nullptr, length);
    return buffer;
}

uint32_t KemDataBufferGetCapacity(const KemDataBuffer* buffer)
{
    if (!buffer->storage)
        return 0;
    // Counted from data, not from the block's start: a view 30 bytes into a 100-byte block has 70.
    return (uint32_t)(KemDataBufferImplGetBytes(buffer->storage) + buffer->storage->capacity - buffer->data);
}

bool KemDataBufferSetLength(KemDataBuffer* buffer, uint32_t n)
{
    if (n > KemDataBufferGetCapacity(buffer))
        return false;
    buffer->length = n;
    return true;
}

bool KemDataBufferEqual(const KemDataBuffer* a, const KemDataBuffer* b)
{
    if (a->length != b->length)
        return false;
    // Length 0 is settled first, as data may then be null.
    return a->length == 0 || a->data == b->data || memcmp(a->data, b->data, a->length) == 0;
}

bool KemDataBufferLess(const KemDataBuffer* a, const KemDataBuffer* b)
{
    if (a->data != b->data)
    {
        uint32_t common = std::min(a->length, b->length);
        int c = common ? memcmp(a->data, b->data, common) : 0;
        if (c != 0)
            return c < 0;
    }
    return a->length < b->length;
}

bool KemDataBufferIsUnique(const KemDataBuffer* buffer)
{
    // The acquire load pairs with the decrement in Release: seeing 1 means former sharers have
    // finished with the bytes, so writing in place does not race with them.
    return !buffer->storage || buffer->storage->refCount.load(std::memory_order_acquire) == 1;
}

bool KemDataBufferMakeUnique(KemDataBuffer* buffer)
{
    if (KemDataBufferIsUnique(buffer))
        return true;
    uint32_t capacity = KemDataBufferGetCapacity(buffer);
    // Storage is not null here, since a buffer without it counts as unique. Bytes in front of data
    // are not carried over.
    return Rehome(buffer, capacity, capacity, buffer->storage->allocator);
}

bool KemDataBufferReserve(KemDataBuffer* buffer, uint32_t n, KemAllocator* allocator)
{
    // A shared block is replaced even when it is large enough.
    if (KemDataBufferIsUnique(buffer) && KemDataBufferGetCapacity(buffer) >= n)
        return true;
    // Never smaller than the bytes the buffer holds: they are all kept.
    return Rehome(buffer, std::max(n, buffer->length), buffer->length, allocator);
}

bool KemDataBufferReserveDiscarding(KemDataBuffer* buffer, uint32_t n, KemAllocator* allocator)
{
    if (KemDataBufferIsUnique(buffer) && KemDataBufferGetCapacity(buffer) >= n)
        return true;
    if (!Rehome(buffer, n, 0, allocator))
        return false;
    // Reset only after success, so a failed allocation leaves the old view intact.
    buffer->length = 0;
    buffer->bitPos = 0;
    return true;
}

uint64_t KemDataBufferGetRemainingReadableBitCount(const KemDataBuffer* buffer)
{
    uint64_t bits = (uint64_t)buffer->length * 8;
    return bits > buffer->bitPos ? bits - buffer->bitPos : 0;
}

uint64_t KemDataBufferGetRemainingWritableBitCount(const KemDataBuffer* b)
{
    uint64_t bitCapacity = (uint64_t)KemDataBufferGetCapacity(b) * 8;
    KEM_ASSERT(bitCapacity >= b->bitPos);
    return bitCapacity - b->bitPos;
}

bool KemDataBufferWriteBytes(KemDataBuffer* buffer, const void* bytes, uint32_t n)
{
    if (buffer->bitPos % 8 != 0)
        return false;
    uint64_t start = buffer->bitPos / 8;
    if (start + n > KemDataBufferGetCapacity(buffer) || (uint64_t)buffer->bitPos + 8ull * n > UINT32_MAX)
        return false;
    // The bytes may lie in the same block, which memmove permits; n = 0 skips the call because
    // bytes may be null.
    if (n)
        memmove(buffer->data + start, bytes, n);
    buffer->bitPos += 8 * n;
    // Overwriting earlier bytes keeps the length, unlike in the bit writers.
    buffer->length = std::max(buffer->length, (uint32_t)(start + n));
    return true;
}

void KemDataBufferWriteBuffer(KemDataBuffer* b, const KemDataBuffer* source)
{
    KEM_ASSERT(b->bitPos % 8 == 0);
    uint64_t srcBits = (uint64_t)source->length * 8;
    KEM_ASSERT(KemDataBufferGetRemainingWritableBitCount(b) >= srcBits);
    bool written = KemDataBufferWriteBytes(b, source->data, source->length);
    // This can fail even with enough room, when the new bit position would not fit 32 bits.
    KEM_ASSERT(written);
}

KemDataBuffer* KemDataBufferReadBuffer(KemDataBuffer* destination, KemDataBuffer* source, uint32_t n)
{
    if (!CanReadBuffer(source, n))
        return nullptr;
    // The destination may be raw memory; without the null, Share would release a garbage pointer.
    // It follows the check so that a refusal changes nothing.
    destination->storage = nullptr;
    return KemDataBufferReadBufferAssign(destination, source, n);
}

KemDataBuffer* KemDataBufferReadBufferAssign(KemDataBuffer* destination, KemDataBuffer* source, uint32_t n)
{
    if (!CanReadBuffer(source, n))
        return nullptr;
    uint8_t* data = source->data ? source->data + source->bitPos / 8 : nullptr;
    uint32_t nextBitPos = source->bitPos + 8 * n;
    Share(destination, source->storage, data, n);
    // If the destination is the source, it has become the view and keeps position 0. Otherwise a
    // source at bit 16 with n = 4 moves on to bit 48, and the view starts at its byte 2.
    if (destination != source)
        source->bitPos = nextBitPos;
    return destination;
}

uint8_t KemDataBufferReadBits(KemDataBuffer* buffer, uint32_t n)
{
    return (uint8_t)ReadBitsChecked(buffer, n, 8);
}

uint16_t KemDataBufferReadBits16(KemDataBuffer* buffer, uint32_t n)
{
    return (uint16_t)ReadBitsChecked(buffer, n, 16);
}

uint32_t KemDataBufferReadBits32(KemDataBuffer* buffer, uint32_t n)
{
    return (uint32_t)ReadBitsChecked(buffer, n, 32);
}

uint64_t KemDataBufferPeekBits64(const KemDataBuffer* buffer, uint32_t n)
{
    if (n == 0 || n > 64)
        return 0;
    return PeekBits(buffer, n);
}

bool KemDataBufferWriteBits(KemDataBuffer* buffer, uint32_t value, uint32_t n)
{
    // Eight bits at shift 7 end at bit 15, so two bytes hold them; sixteen end at bit 23 and need
    // three.
    return WriteBitsWindow(buffer, value, n, 8, 2);
}

bool KemDataBufferWriteBits16(KemDataBuffer* buffer, uint32_t value, uint32_t n)
{
    return WriteBitsWindow(buffer, value, n, 16, 3);
}
