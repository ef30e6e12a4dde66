/*
 * Keeps one process-wide allocator record whose functions forward to KemMemoryAllocate and
 * KemMemoryFree, next to the helpers that fill and zero such a record. A counted start and stop
 * brackets the run-time memory layer: the first start and the last stop do the work, the calls
 * between only count. The record itself is filled on first request, behind a ready flag and
 * g_defaultLock. Where both locks are needed, g_initLock is taken first.
 */
#include "Os/KemAllocator.h"

#include <atomic>
#include <mutex>

#include "Os/KemMemory.h"

namespace
{
KemAllocator g_default;
std::atomic<bool> g_defaultReady{false};
std::mutex g_defaultLock;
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
        // Back to 0, so the next caller tries KemMemoryInitialize again instead of being told that
        // memory is up.
        g_initCount = 0;
        return false;
    }
    KemAllocatorGetDefault();
    return true;
}

void KemDefaultAllocatorUninitialize()
{
    std::lock_guard<std::mutex> g(g_initLock);
    if (g_initCount == 0)
        return;
    if (--g_initCount == 0)
    {
        {
            std::lock_guard<std::mutex> d(g_defaultLock);
            // Lowered before the record is zeroed: a caller arriving now waits for g_defaultLock
            // and then refills the record.
            g_defaultReady.store(false, std::memory_order_release);
            KemDefaultAllocatorDestruct(&g_default);
        }
        KemMemoryUninitialize();
    }
}

KemAllocator* KemAllocatorGetDefault()
{
    // Usable even before start-up so that early callers and tests need no ceremony; the
    // first caller of any thread fills the record once.
    if (!g_defaultReady.load(std::memory_order_acquire))
    {
        std::lock_guard<std::mutex> d(g_defaultLock);
        // Another thread may have filled the record while this one waited; the mutex already
        // orders the data, so a relaxed load is enough.
        if (!g_defaultReady.load(std::memory_order_relaxed))
        {
            KemDefaultAllocatorConstruct(&g_default);
            // Pairs with the acquire load above: whoever sees true also sees the filled fields.
            g_defaultReady.store(true, std::memory_order_release);
        }
    }
    return &g_default;
}

KemAllocator* KemDefaultAllocatorGet()
{
    return KemAllocatorGetDefault();
}
