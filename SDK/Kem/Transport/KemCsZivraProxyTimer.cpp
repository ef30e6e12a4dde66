/*
 * Keeps a timer and the allocator it came from in one block, so that a timer can be given back
 * with nothing but its own pointer: creation stores the allocator behind the timer, and
 * destruction casts the pointer back to the block to find it.
 */
#include "Transport/KemCsZivraProxyTimer.h"

#include <cstddef>

namespace
{

struct TimerBlock
{
    KemTimer timer; // first: the timer pointer is the block pointer
    KemAllocator* allocator;
};
static_assert(offsetof(TimerBlock, timer) == 0, "the timer opens its block");

} // namespace

KemTimer* KemTimerCreate(KemTimerCallback callback, void* data, KemTimerManager* manager, KemAllocator* allocator)
{
    if (!callback || !data || !manager || !allocator)
        return nullptr;
    auto* block = static_cast<TimerBlock*>(KemAllocatorAllocate(allocator, sizeof(TimerBlock)));
    if (!block)
        return nullptr;
    block->timer = KemTimer();
    block->allocator = allocator;
    if (!KemTimerConstruct(&block->timer, callback, data, manager))
    {
        KemAllocatorDeallocate(allocator, block, sizeof *block);
        return nullptr;
    }
    return &block->timer;
}

void KemTimerDestroy(KemTimer* timer)
{
    if (!timer)
        return;
    auto* block = reinterpret_cast<TimerBlock*>(timer);
    // Copied out first, because the pointer lives in the block that is about to be freed.
    KemAllocator* allocator = block->allocator;
    KemTimerDestruct(&block->timer);
    KemAllocatorDeallocate(allocator, block, sizeof *block);
}
