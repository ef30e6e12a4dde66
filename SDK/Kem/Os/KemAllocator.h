// KemAllocator: the allocator every object that owns memory is given at construction.
// All of the object's memory comes from it and goes back to it with the size that was
// asked for, so allocators never store block sizes. The allocator is borrowed: an object
// never destroys the allocator it was given.
#pragma once

#include <cstdint>

struct KemAllocator;

typedef void* (*KemAllocateFunc)(KemAllocator* allocator, uint32_t size);
typedef void (*KemDeallocateFunc)(KemAllocator* allocator, void* block, uint32_t size);

struct KemAllocator
{
    KemAllocateFunc allocate;     // returns a block of at least size bytes, or null
    KemDeallocateFunc deallocate; // size is always the size the block was allocated with
    uint32_t maxSize;             // largest single request accepted; callers test it first
    void* context;                // the allocator's own state
};

// Fills the four fields and returns the allocator.
KemAllocator* KemAllocatorConstruct(KemAllocator* allocator, KemAllocateFunc allocate, KemDeallocateFunc deallocate,
                                    uint32_t maxSize, void* context);
// Zeroes all four fields.
void KemAllocatorDestruct(KemAllocator* allocator);

// Calls slot 1; null when the allocator cannot serve the request.
inline void* KemAllocatorAllocate(KemAllocator* allocator, uint32_t size)
{
    return allocator->allocate(allocator, size);
}
// Calls slot 2 with the size the block was allocated with; a null block is never passed.
inline void KemAllocatorDeallocate(KemAllocator* allocator, void* block, uint32_t size)
{
    allocator->deallocate(allocator, block, size);
}

// The process-wide default allocator on the run-time heap (maximum size 0xFFFFFFFF,
// context null). Valid between the first KemDefaultAllocatorInitialize and the last
// KemDefaultAllocatorUninitialize; both entry points return the same object.
KemAllocator* KemAllocatorGetDefault();
KemAllocator* KemDefaultAllocatorGet();

// Counted start and stop of the default allocator (run by the OS-layer start-up).
bool KemDefaultAllocatorInitialize();
void KemDefaultAllocatorUninitialize();

// Fills a caller's record exactly like the default allocator / zeroes it.
KemAllocator* KemDefaultAllocatorConstruct(KemAllocator* allocator);
void KemDefaultAllocatorDestruct(KemAllocator* allocator);
