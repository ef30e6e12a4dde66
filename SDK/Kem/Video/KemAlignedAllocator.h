// KemAlignedAllocator: a KemAllocator whose blocks start on a chosen power-of-two
// boundary, carved out of blocks of a parent allocator. It sits behind every sample
// buffer of the video path (planes, video buffers, codec pictures). Each block is preceded
// inside its raw parent block by two 32-bit words: the size really asked of the parent and
// the distance from the raw block to the aligned block. So a block can be given back by its
// address alone (callers that no longer know the size pass 0), and the parent always gets
// back exactly the size it handed out.
#pragma once

#include "Os/KemAllocator.h"

struct KemAlignedAllocator
{
    KemAllocator base;    // allocate/deallocate below, maxSize all ones, context null
    KemAllocator* parent; // where the raw blocks come from; not owned
    uint8_t alignment;    // boundary in bytes, a power of two below 256
};

// Fills the base record, keeps the parent and the alignment (0 selects 16; a value that is
// not a power of two is refused with null). Returns the allocator.
KemAlignedAllocator* KemAlignedAllocatorConstruct(KemAlignedAllocator* allocator, uint8_t alignment,
                                                  KemAllocator* parent);
// Forgets the parent; every block must have been returned before.
void KemAlignedAllocatorDestruct(KemAlignedAllocator* allocator);

// An aligned block of at least size bytes, or null when the parent fails or the request
// with its header would not fit the parent's largest size.
void* KemAlignedAllocatorAllocate(KemAllocator* allocator, uint32_t size);
// Gives the block back to the parent with the size the parent handed out; the size argument
// is not needed (0 is fine). A null block is ignored.
void KemAlignedAllocatorDeallocate(KemAllocator* allocator, void* block, uint32_t size);
