// A test allocator on the run-time heap that fails the N-th allocation on demand and
// checks every deallocation: the block must be live and given back with its size.
// Tests run a construct path with N = 1, 2, 3 ... until it succeeds to prove that every
// failure path returns cleanly and leaks nothing.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Os/KemAllocator.h"

class KemTestAllocator
{
public:
    KemTestAllocator();
    ~KemTestAllocator();
    KemTestAllocator(const KemTestAllocator&) = delete;
    KemTestAllocator& operator=(const KemTestAllocator&) = delete;

    KemAllocator* get() { return &alloc_; }

    // The n-th allocation from now (1 = the next one) fails; 0 disables failure.
    void FailAt(uint64_t n);
    // Every allocation from the n-th on fails.
    void FailFrom(uint64_t n);
    void SetMaxSize(uint32_t maxSize) { alloc_.maxSize = maxSize; }
    // From now on only the calling thread's allocations are counted and can fail; the threads
    // beside it allocate uncounted (their blocks are still checked and live), so a count stays
    // the same whatever they do meanwhile.
    void CountOnlyThisThread()
    {
        std::lock_guard<std::mutex> g(lock_);
        countedThread_ = std::this_thread::get_id();
    }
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

    size_t LiveBlocks();
    uint64_t LiveBytes();
    uint64_t Allocations();
    // Deallocations of unknown blocks or with a size other than the allocated one.
    uint64_t BadFrees();

private:
    static void* Allocate(KemAllocator* a, uint32_t size);
    static void Deallocate(KemAllocator* a, void* block, uint32_t size);

    KemAllocator alloc_;
    std::mutex lock_;
    std::map<void*, uint32_t> live_;
    uint64_t calls_ = 0;
    uint64_t failAt_ = 0;
    uint64_t failFrom_ = 0;
    uint64_t badFrees_ = 0;
    std::thread::id countedThread_; // none: every thread's
    std::vector<std::string> secrets_;
    uint64_t secretsFreed_ = 0;
};
