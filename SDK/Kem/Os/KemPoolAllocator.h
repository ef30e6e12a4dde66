// KemPoolAllocator: a fixed-block allocator that presents itself as an ordinary
// KemAllocator. Blocks of one size are carved from pages taken from a page allocator and
// handed out and taken back in constant time; freed blocks are reused oldest first: the
// pool's list in the order blocks reached it, and a thread's own blocks in the order it
// freed them. Each thread keeps per pool a batch of free blocks taken from the pool and a
// batch of blocks it gave back (each up to 256 blocks, or about 64 KB of large blocks, at
// least 32; the ready batch is refilled with 32 blocks first and twice as many each time the
// thread comes back for more, so it grows to the bursts the thread holds), which serve that thread again once its first batch
// is used up (unless some of its freed blocks already wait on the pool's list), and are
// otherwise handed over under the pool's lock in one go, so that threads sharing a pool
// rarely meet on its lock and a block stays on the core that freed it; blocks in another
// thread's batches count as in use until that thread next takes the lock for the pool or
// ends. Pages are given back by
// KemPoolAllocatorFreeUnusedPages, at destruct, and after a reconfiguration to another
// block size: pages of the old size are collected on a "PoolAllocGCThread" when wholly
// free, or as soon as their last block comes back (an old block is never handed out
// again). Every refusal is counted in 18 process-wide counters and logged in the category
// "KemPoolAllocator".
#pragma once

#include <cstdint>

#include "Os/KemAllocator.h"

// Indexes of the process-wide counters; KemPoolAllocatorStatAdd_ logs those from 4 on.
enum KemPoolAllocatorStat
{
    KemPoolStatBlockAllocated = 0,
    KemPoolStatBlockDeallocated = 1,
    KemPoolStatPageAllocated = 2,
    KemPoolStatPageDeallocated = 3,
    KemPoolStatBlockAllocationFailed = 4,
    KemPoolStatPageAllocationFailed = 5,
    KemPoolStatNotInitialized = 6,
    KemPoolStatAlreadyInitialized = 7,
    KemPoolStatInitializationFailed = 8,
    KemPoolStatInvalidConstructParameters = 9,
    KemPoolStatPageTooLarge = 10,
    KemPoolStatNullPoolAllocator = 11,
    KemPoolStatInvalidAllocatorType = 12,
    KemPoolStatInvalidAllocationSize = 13,
    KemPoolStatInvalidUserPointer = 14,
    KemPoolStatBlockAlreadyDeallocated = 15,
    KemPoolStatInvalidFreeBlockCounter = 16,
    KemPoolStatInvalidPageAllocator = 17,
    KemPoolStatCount = 18
};

// Module start: registers the log category and zeroes the counters. False (counted as
// "Already Initialized") when the module is already up.
bool KemPoolAllocatorInitialize();
// Module stop; counted as "Not Initialized" when the module was not up.
void KemPoolAllocatorUninitialize();
bool KemPoolAllocatorIsInitialized();

// Fills allocator so that it allocates blocks of up to blockSize bytes (at least 4) from a
// new pool whose pages of blocksPerPage blocks come from pageAllocator; the pool's own
// records come from controlAllocator. Both allocators are borrowed and must outlive the
// pool. Returns allocator, or null when the module is down, a size or count is 0, the
// page would exceed 32 bits or the page allocator's maximum, or the pool's record
// cannot be allocated. The page allocator must return 8-byte aligned memory.
KemAllocator* KemPoolAllocatorConstruct(KemAllocator* allocator, KemAllocator* pageAllocator,
                                        KemAllocator* controlAllocator, uint32_t blockSize, uint32_t blocksPerPage);
// Waits for a running collector, gives every page back and zeroes the allocator record.
// Blocks still handed out become invalid.
void KemPoolAllocatorDestruct(KemAllocator* allocator);
// Switches the pool to a new block size and page size; the allocator's maxSize follows.
// Blocks already handed out stay valid and go back to their own pages. Waits for the
// collector of an earlier reconfiguration first (it pauses 2 s after its pass). False for
// an invalid pool, a page that is too large, a size or count of 0, or when the pool's
// records cannot be allocated.
bool KemPoolAllocatorReconfigure(KemAllocator* allocator, uint32_t blockSize, uint32_t blocksPerPage);
// The calls below first give the calling thread's batches of the pool back, so they see
// everything this thread freed.
// Gives back every page whose blocks are all free; returns how many, -1 for an invalid pool.
int32_t KemPoolAllocatorFreeUnusedPages(KemAllocator* allocator);

// Pages of the current block size; -1 for an invalid pool.
int32_t KemPoolAllocatorGetPageCount(KemAllocator* allocator);
// Pages of the current block size whose every block is free; -1 for an invalid pool.
int32_t KemPoolAllocatorGetFreePageCount(KemAllocator* allocator);
// Blocks ready to be handed out; -1 for an invalid pool.
int32_t KemPoolAllocatorGetFreeBlockCount(KemAllocator* allocator);
// Pages held by all pools (allocated minus freed) and their bytes.
void KemPoolAllocatorGetPageTotals(uint32_t* pages, uint32_t* bytes);

// Logs the counters at DEBUG as a small table.
void KemPoolAllocatorLogStatistics();
// The value of counter index (0 for an index out of range).
uint64_t KemPoolAllocatorGetStatistic(int index);
// Counts one event of index; from index 4 on also logs the counter's name at ERROR.
void KemPoolAllocatorStatAdd_(int index);
// Logs a text at DEBUG in the pool category.
void KemPoolAllocatorLogBuf_(const char* text);
