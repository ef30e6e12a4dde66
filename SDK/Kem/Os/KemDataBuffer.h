// KemDataBuffer: the byte and bit buffer of the library. A buffer is a view (data,
// length) onto a reference-counted storage block plus a bit position for sequential
// reading or writing. Copies and slices share the storage, so passing a received packet
// through several layers costs a reference count, not a copy; a writer first makes its
// buffer unique. Buffers themselves are not locked; buffers sharing one block may live
// on different threads, since only the count is shared and it changes atomically.
//
// The bit readers and writers serve bit-packed headers of outside input and are bounded:
// bits past the length read as 0, and a write that would not fit the capacity is refused.
// Bits are numbered from the most significant bit of the byte at data (network order).
#pragma once

#include <atomic>
#include <cstdint>

#include "Os/KemAllocator.h"

// Storage block: this header, capacity bytes, then 8 bytes of zeroed slack that belong
// to no buffer.
struct KemDataBufferImpl
{
    std::atomic<int32_t> refCount;
    uint32_t capacity;
    KemAllocator* allocator; // where the block came from and goes back to
};

#define KEM_DATA_BUFFER_SLACK 8u

struct KemDataBuffer
{
    KemDataBufferImpl* storage; // null for an empty buffer
    uint8_t* data;              // into the storage's bytes
    uint32_t length;            // bytes; never more than the capacity
    uint32_t bitPos;            // bits from data
};

// A storage block with reference count 1, or null when the allocator cannot serve it
// (or header, capacity and slack exceed its largest request).
KemDataBufferImpl* KemDataBufferImplAllocate(uint32_t capacity, KemAllocator* allocator);
// Gives the block back to its allocator; called when the count reaches 0.
void KemDataBufferImplFree(KemDataBufferImpl* block);
// The first byte of the block.
inline uint8_t* KemDataBufferImplGetBytes(KemDataBufferImpl* block)
{
    return reinterpret_cast<uint8_t*>(block + 1);
}

// Capacity 0: an empty buffer without storage. Otherwise a new block with data at its
// first byte, length 0 and bit position 0. Null when the block cannot be allocated.
KemDataBuffer* KemDataBufferConstruct(KemDataBuffer* buffer, uint32_t capacity, KemAllocator* allocator);
// Shares the source's storage, data and length; bit position 0. Returns the buffer.
KemDataBuffer* KemDataBufferConstructCopy(KemDataBuffer* buffer, const KemDataBuffer* source);
// Drops the buffer's reference (freeing the block at 0) and empties the buffer.
void KemDataBufferDestruct(KemDataBuffer* buffer);
// Shares the source's storage, data and length; bit position 0. Returns the buffer.
KemDataBuffer* KemDataBufferAssign(KemDataBuffer* buffer, const KemDataBuffer* source);
// A view of length bytes from offset within the source's capacity (its data to the end of
// its storage). Null, and nothing changed, when the range does not fit.
KemDataBuffer* KemDataBufferAssignRange(KemDataBuffer* buffer, const KemDataBuffer* source, uint32_t offset,
                                        uint32_t length);

// Bytes from data to the end of the storage's bytes; 0 without storage.
uint32_t KemDataBufferGetCapacity(const KemDataBuffer* buffer);
// True, and length = n, when n fits the capacity; false otherwise.
bool KemDataBufferSetLength(KemDataBuffer* buffer, uint32_t n);
// Same length and the same bytes.
bool KemDataBufferEqual(const KemDataBuffer* a, const KemDataBuffer* b);
// Byte-wise unsigned order; on a common prefix (or the same data) the shorter is less.
bool KemDataBufferLess(const KemDataBuffer* a, const KemDataBuffer* b);
// True without storage or when no other buffer shares the storage.
bool KemDataBufferIsUnique(const KemDataBuffer* buffer);
// Makes the buffer the only user of its bytes: a new block (from the old block's
// allocator) receives all capacity bytes from data on; length and bit position kept.
// False, buffer unchanged, when the allocation fails.
bool KemDataBufferMakeUnique(KemDataBuffer* buffer);
// Makes the buffer unique with a capacity of at least n: a new block of n bytes (at least
// the length) from the allocator receives the first length bytes; length and bit position
// kept. False, buffer unchanged, when the allocation fails or the allocator is null.
bool KemDataBufferReserve(KemDataBuffer* buffer, uint32_t n, KemAllocator* allocator);
// Like KemDataBufferReserve, but when a new block is needed the old contents are dropped:
// length 0 and bit position 0.
bool KemDataBufferReserveDiscarding(KemDataBuffer* buffer, uint32_t n, KemAllocator* allocator);

// Bits left to read: length x 8 - bit position, 0 when negative.
uint64_t KemDataBufferGetRemainingReadableBitCount(const KemDataBuffer* buffer);
// Bits left to write: capacity x 8 - bit position. Asserts that the position lies within the capacity.
uint64_t KemDataBufferGetRemainingWritableBitCount(const KemDataBuffer* b);

// Copies n bytes to data + bit position / 8, advances the bit position by 8n and extends
// the length to cover them. False, nothing written, when the bit position is not on a
// byte or the bytes do not fit the capacity.
bool KemDataBufferWriteBytes(KemDataBuffer* buffer, const void* bytes, uint32_t n);
// Writes the source's bytes; a bit position off a byte or too little room is a broken
// invariant (assertion).
void KemDataBufferWriteBuffer(KemDataBuffer* b, const KemDataBuffer* source);
// Constructs destination as a view of the next n bytes of source (sharing its storage,
// bit position 0) and advances the source's bit position by 8n. Null, nothing changed,
// when the source's bit position is not on a byte or fewer than n bytes are left to read.
KemDataBuffer* KemDataBufferReadBuffer(KemDataBuffer* destination, KemDataBuffer* source, uint32_t n);
// The same on an already constructed destination, whose old storage reference is dropped.
KemDataBuffer* KemDataBufferReadBufferAssign(KemDataBuffer* destination, KemDataBuffer* source, uint32_t n);

// The next n bits (1 to 8, 16, 32) as an unsigned value, most significant first, and
// advance the bit position by n. Bits past the length read as 0 (check the remaining
// readable count to tell them apart); n out of range returns 0 and changes nothing.
uint8_t KemDataBufferReadBits(KemDataBuffer* buffer, uint32_t n);
uint16_t KemDataBufferReadBits16(KemDataBuffer* buffer, uint32_t n);
uint32_t KemDataBufferReadBits32(KemDataBuffer* buffer, uint32_t n);
// The next n bits (1 to 64) without advancing; the same rules.
uint64_t KemDataBufferPeekBits64(const KemDataBuffer* buffer, uint32_t n);
// Writes the low n bits (1 to 8, or 1 to 16) of value at the bit position, most
// significant first. Bits of the current byte before the position are kept, the rest of
// it and the next byte (two bytes for the 16-bit form), where they lie within the
// capacity, are overwritten with the written bits and zeros. The bit position advances by
// n and the length becomes ceil(bit position / 8). False, nothing changed, when n is out
// of range or the bits do not fit the capacity.
bool KemDataBufferWriteBits(KemDataBuffer* buffer, uint32_t value, uint32_t n);
bool KemDataBufferWriteBits16(KemDataBuffer* buffer, uint32_t value, uint32_t n);
