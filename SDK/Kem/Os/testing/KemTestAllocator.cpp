/*
 * Implements an allocator on malloc that numbers the counted allocations, fails chosen ones and
 * keeps each live block with its size in a map. The static callbacks find their object through the
 * allocator's context, and one mutex guards the counters and the map, so several threads may
 * allocate at once. Deallocation looks the block up, counts mismatches and searches the bytes for
 * watched secrets before freeing.
 */
#include "Os/testing/KemTestAllocator.h"

#include <cstdlib>

KemTestAllocator::KemTestAllocator()
{
    KemAllocatorConstruct(&alloc_, &Allocate, &Deallocate, 0xFFFFFFFFu, this);
}

KemTestAllocator::~KemTestAllocator()
{
    KemAllocatorDestruct(&alloc_);
}

void KemTestAllocator::FailAt(uint64_t n)
{
    std::lock_guard<std::mutex> g(lock_);
    // Stored as an absolute call number: with calls_ at 7, FailAt(1) stores 8, which the next
    // counted allocation reaches.
    failAt_ = n ? calls_ + n : 0;
}

void KemTestAllocator::FailFrom(uint64_t n)
{
    std::lock_guard<std::mutex> g(lock_);
    failFrom_ = n ? calls_ + n : 0;
}

size_t KemTestAllocator::LiveBlocks()
{
    std::lock_guard<std::mutex> g(lock_);
    return live_.size();
}

uint64_t KemTestAllocator::LiveBytes()
{
    std::lock_guard<std::mutex> g(lock_);
    uint64_t n = 0;
    for (auto& kv : live_)
        n += kv.second;
    return n;
}

uint64_t KemTestAllocator::Allocations()
{
    std::lock_guard<std::mutex> g(lock_);
    return calls_;
}

uint64_t KemTestAllocator::BadFrees()
{
    std::lock_guard<std::mutex> g(lock_);
    return badFrees_;
}

void* KemTestAllocator::Allocate(KemAllocator* a, uint32_t size)
{
    auto* self = static_cast<KemTestAllocator*>(a->context);
    std::lock_guard<std::mutex> g(self->lock_);
    const bool counted =
        self->countedThread_ == std::thread::id() || self->countedThread_ == std::this_thread::get_id();
    if (counted)
    {
        // Failed calls are counted too, so failAt_ matches once while failFrom_ keeps matching.
        ++self->calls_;
        if ((self->failAt_ && self->calls_ == self->failAt_) || (self->failFrom_ && self->calls_ >= self->failFrom_))
            return nullptr;
    }
    // malloc(0) may return null, which would look like a failure; the map still records 0, the
    // size the caller must give back.
    void* p = malloc(size ? size : 1);
    if (p)
        self->live_[p] = size;
    return p;
}

void KemTestAllocator::Deallocate(KemAllocator* a, void* block, uint32_t size)
{
    auto* self = static_cast<KemTestAllocator*>(a->context);
    std::lock_guard<std::mutex> g(self->lock_);
    auto it = self->live_.find(block);
    if (it == self->live_.end() || it->second != size)
    {
        ++self->badFrees_;
        if (it == self->live_.end())
            return; // never free what we did not hand out
    }
    self->live_.erase(it);
    const std::string bytes(static_cast<const char*>(block), size);
    for (const std::string& secret : self->secrets_)
        if (!secret.empty() && bytes.find(secret) != std::string::npos)
            ++self->secretsFreed_;
    free(block);
}
