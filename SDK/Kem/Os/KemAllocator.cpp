#include "Os/KemAllocator.h"

#include <mutex>

#include "Os/KemMemory.h"

namespace
{
KemAllocator g_default;
std::mutex g_initLock;
int g_initCount = 0;

void* DefaultAllocate(KemAllocator*, uint32_t size)
{
    return KemMemoryAllocate(size);
}

void DefaultDeallocate(KemAllocator*, void* block, uint32_t)
{
    KemMemoryFree(block);
}
} // namespace

KemAllocator* KemAllocatorConstruct(KemAllocator* allocator, KemAllocateFunc allocate, KemDeallocateFunc deallocate,
                                    uint32_t maxSize, void* context)
{
    allocator->allocate = allocate;
    allocator->deallocate = deallocate;
    allocator->maxSize = maxSize;
    allocator->context = context;
    return allocator;
}

void KemAllocatorDestruct(KemAllocator* allocator)
{
    allocator->allocate = nullptr;
    allocator->deallocate = nullptr;
    allocator->maxSize = 0;
    allocator->context = nullptr;
}

KemAllocator* KemDefaultAllocatorConstruct(KemAllocator* allocator)
{
    return KemAllocatorConstruct(allocator, DefaultAllocate, DefaultDeallocate, 0xFFFFFFFFu, nullptr);
}

void KemDefaultAllocatorDestruct(KemAllocator* allocator)
{
    KemAllocatorDestruct(allocator);
}

bool KemDefaultAllocatorInitialize()
{
    std::lock_guard<std::mutex> g(g_initLock);
    if (g_initCount++ > 0)
        return true;
    if (!KemMemoryInitialize())
    {
        g_initCount = 0;
        return false;
    }
    KemDefaultAllocatorConstruct(&g_default);
    return true;
}

void KemDefaultAllocatorUninitialize()
{
    std::lock_guard<std::mutex> g(g_initLock);
    if (g_initCount == 0)
        return;
    if (--g_initCount == 0)
    {
        KemDefaultAllocatorDestruct(&g_default);
        KemMemoryUninitialize();
    }
}

KemAllocator* KemAllocatorGetDefault()
{
    // Usable even before start-up so that early callers and tests need no ceremony.
    if (!g_default.allocate)
        KemDefaultAllocatorConstruct(&g_default);
    return &g_default;
}

KemAllocator* KemDefaultAllocatorGet()
{
    return KemAllocatorGetDefault();
}
