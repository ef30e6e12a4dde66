// KemSharedPtr shares ownership of one object among holders on any threads; KemWeakPtr
// observes the object without keeping it alive and can be locked into a KemSharedPtr
// while the object still exists. Both records are the same four words: the count block
// (use count, weak count), the object, the allocator that owns the count block, and the
// deleter that destroys the object when the last shared pointer goes. The weak count is
// the number of weak pointers plus one while the use count is positive, so the count
// block outlives the object for as long as a weak pointer refers to it.
// A zeroed record is an empty pointer. Each record is used by one thread at a time; the
// counts are interlocked, so copies of one object may live on different threads.
#pragma once

#include <atomic>
#include <cstdint>

#include "Os/KemAllocator.h"

struct KemSharedPtrCountBlock
{
    std::atomic<int32_t> useCount;
    std::atomic<int32_t> weakCount;
};
static_assert(sizeof(KemSharedPtrCountBlock) == 8, "the count block is two 32-bit counts");

// Destroys the object; called once, when the use count reaches 0.
typedef void (*KemSharedPtrDeleter)(void* object, KemAllocator* allocator);

struct KemSharedPtr
{
    KemSharedPtrCountBlock* counts; // null for an empty pointer
    void* object;
    KemAllocator* allocator; // owns the count block only
    KemSharedPtrDeleter deleter;
};

struct KemWeakPtr
{
    KemSharedPtrCountBlock* counts;
    void* object;
    KemAllocator* allocator;
    KemSharedPtrDeleter deleter;
};

// Takes ownership of object: allocates the count block with both counts 1. Returns the
// pointer, or null (pointer left empty, object untouched) when the block cannot be allocated.
KemSharedPtr* KemSharedPtrConstruct(KemSharedPtr* pointer, void* object, KemAllocator* allocator,
                                    KemSharedPtrDeleter deleter);
// Makes pointer a copy of source, dropping what pointer held before; returns pointer.
// Both must be constructed (an empty record counts). Assigning a pointer to itself is harmless.
KemSharedPtr* KemSharedPtrAssign(KemSharedPtr* pointer, const KemSharedPtr* source);
// Drops one use: at 0 the deleter runs, and the count block goes with the last weak
// reference. The fields are left as they are; an empty pointer does nothing.
void KemSharedPtrRelease(KemSharedPtr* pointer);
// KemSharedPtrRelease, then zeroes the four fields.
void KemSharedPtrDestruct(KemSharedPtr* pointer);
// Exchanges the four fields; always true.
bool KemSharedPtrSwap(KemSharedPtr* a, KemSharedPtr* b);
// The lock step of a weak pointer: increments the use count only while it is positive.
// False when the object is already gone (or counts is null).
bool KemSharedPtrTryIncrementUseCount(KemSharedPtrCountBlock* counts);

// Makes weak observe what shared holds (an empty shared pointer gives an empty weak one).
KemWeakPtr* KemWeakPtrConstructFromShared(KemWeakPtr* weak, const KemSharedPtr* shared);
// Drops the weak reference; frees the count block when it was the last reference of any
// kind. The fields are left as they are; an empty pointer does nothing.
void KemWeakPtrRelease(KemWeakPtr* weak);
// KemWeakPtrRelease, then zeroes the four fields.
void KemWeakPtrDestruct(KemWeakPtr* weak);
// Exchanges the four fields; always true.
bool KemWeakPtrSwap(KemWeakPtr* a, KemWeakPtr* b);
// Constructs shared as a new owner of the observed object. False (shared left empty) when
// the object has already been destroyed or weak is empty; shared must not hold anything.
bool KemWeakPtrLock(const KemWeakPtr* weak, KemSharedPtr* shared);
