#include "Video/KemAlignedAllocator.h"

#include <cstring>

namespace
{
// Two words below the aligned block: [raw size][distance].
constexpr uint32_t kHeaderBytes = 8;
} // namespace

KemAlignedAllocator* KemAlignedAllocatorConstruct(KemAlignedAllocator* allocator, uint8_t alignment,
                                                  KemAllocator* parent)
{
    if (allocator == nullptr || parent == nullptr)
        return nullptr;
    if (alignment == 0)
        alignment = 16;
    if ((alignment & (alignment - 1)) != 0)
        return nullptr;
    KemAllocatorConstruct(&allocator->base, KemAlignedAllocatorAllocate, KemAlignedAllocatorDeallocate,
                          0xFFFFFFFFu, nullptr);
    allocator->parent = parent;
    allocator->alignment = alignment;
    return allocator;
}

void KemAlignedAllocatorDestruct(KemAlignedAllocator* allocator)
{
    if (allocator != nullptr)
        allocator->parent = nullptr;
}

void* KemAlignedAllocatorAllocate(KemAllocator* base, uint32_t size)
{
    KemAlignedAllocator* self = reinterpret_cast<KemAlignedAllocator*>(base);
    const uint64_t alignment = self->alignment;
    const uint64_t rawSize = uint64_t(size) + alignment + kHeaderBytes;
    if (rawSize > self->parent->maxSize)
        return nullptr;
    uint8_t* raw = static_cast<uint8_t*>(KemAllocatorAllocate(self->parent, uint32_t(rawSize)));
    if (raw == nullptr)
        return nullptr;
    // The first multiple of the alignment strictly above the header: the distance lies
    // between header + 1 and header + alignment, so size bytes always fit behind it.
    const uintptr_t p = reinterpret_cast<uintptr_t>(raw) + kHeaderBytes;
    const uintptr_t aligned = p - (p % alignment) + alignment;
    uint8_t* block = reinterpret_cast<uint8_t*>(aligned);
    const uint32_t words[2] = {uint32_t(rawSize), uint32_t(aligned - reinterpret_cast<uintptr_t>(raw))};
    std::memcpy(block - kHeaderBytes, words, sizeof(words));
    return block;
}

void KemAlignedAllocatorDeallocate(KemAllocator* base, void* block, uint32_t /*size*/)
{
    if (block == nullptr)
        return;
    KemAlignedAllocator* self = reinterpret_cast<KemAlignedAllocator*>(base);
    uint32_t words[2];
    std::memcpy(words, static_cast<uint8_t*>(block) - kHeaderBytes, sizeof(words));
    KemAllocatorDeallocate(self->parent, static_cast<uint8_t*>(block) - words[1], words[0]);
}
