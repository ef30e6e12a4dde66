// A test allocator on the run-time heap that fails the N-th allocation on demand and
// checks every deallocation: the block must be live and given back with its size.
// Tests run a construct path with N = 1, 2, 3 ... until it succeeds to prove that every
// failure path returns cleanly and leaks nothing.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "Os/KemAllocator.h"

class KemTestAllocator
{
public:
    KemTestAllocator() { KemAllocatorConstruct(&alloc_, &Allocate, &Deallocate, 0xFFFFFFFFu, this); }
    ~KemTestAllocator() { KemAllocatorDestruct(&alloc_); }

    KemAllocator* get() { return &alloc_; }

    // The n-th allocation from now (1 = the next one) fails; 0 disables failure.
    void FailAt(uint64_t n)
    {
        std::lock_guard<std::mutex> g(lock_);
        failAt_ = n ? calls_ + n : 0;
    }
    // Every allocation from the n-th on fails.
    void FailFrom(uint64_t n)
    {
        std::lock_guard<std::mutex> g(lock_);
        failFrom_ = n ? calls_ + n : 0;
    }
    void SetMaxSize(uint32_t maxSize) { alloc_.maxSize = maxSize; }
    // Counts the given byte runs (e.g. a key, a password) found in blocks as they are freed:
    // what the heap keeps of a secret once its owner let it go.
    void WatchFreedBlocksFor(const std::vector<std::string>& secrets)
    {
        std::lock_guard<std::mutex> g(lock_);
        secrets_ = secrets;
        secretsFreed_ = 0;
    }
    uint64_t SecretsFreed()
    {
        std::lock_guard<std::mutex> g(lock_);
        return secretsFreed_;
    }

    size_t LiveBlocks()
    {
        std::lock_guard<std::mutex> g(lock_);
        return live_.size();
    }
    uint64_t LiveBytes()
    {
        std::lock_guard<std::mutex> g(lock_);
        uint64_t n = 0;
        for (auto& kv : live_)
            n += kv.second;
        return n;
    }
    uint64_t Allocations()
    {
        std::lock_guard<std::mutex> g(lock_);
        return calls_;
    }
    // Deallocations of unknown blocks or with a size other than the allocated one.
    uint64_t BadFrees()
    {
        std::lock_guard<std::mutex> g(lock_);
        return badFrees_;
    }

private:
    static void* Allocate(KemAllocator* a, uint32_t size)
    {
        auto* self = static_cast<KemTestAllocator*>(a->context);
        std::lock_guard<std::mutex> g(self->lock_);
        ++self->calls_;
        if ((self->failAt_ && self->calls_ == self->failAt_) || (self->failFrom_ && self->calls_ >= self->failFrom_))
            return nullptr;
        void* p = malloc(size ? size : 1);
        if (p)
            self->live_[p] = size;
        return p;
    }
    static void Deallocate(KemAllocator* a, void* block, uint32_t size)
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

    KemAllocator alloc_;
    std::mutex lock_;
    std::map<void*, uint32_t> live_;
    uint64_t calls_ = 0;
    uint64_t failAt_ = 0;
    uint64_t failFrom_ = 0;
    uint64_t badFrees_ = 0;
    std::vector<std::string> secrets_;
    uint64_t secretsFreed_ = 0;
};
