// kem: own-translation-unit (its file-local names meet those of another file of the module)
#include "Os/KemPoolAllocator.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <new>

#include "Os/KemLog.h"
#include "Os/KemMutex.h"
#include "Os/KemThread.h"

namespace
{
const char kTypeTag[17] = "KemPoolAllocator";

const char* const kStatNames[KemPoolStatCount] = {
    "Block allocated",
    "Block deallocated",
    "Page allocated",
    "Page deallocated",
    "Block allocation falied",
    "Page allocation falied",
    "Not Initialized",
    "Already Initialized",
    "Initialization Failed",
    "Invalid Construct Parameters",
    "Requested Page Is Too Large",
    "Null Pool Allocator Pointer",
    "Invalid Allocator Type",
    "Invalid Allocation Size",
    "Invalid user pointer",
    "Block is already deallocated",
    "Invalid free block counter",
    "Invalid page allocator",
};

// A page: this header, then the blocks back to back.
struct PoolPage
{
    PoolPage* next;
    uint32_t freeCount;
    uint32_t generation; // the geometry the page was carved with
};
static_assert(sizeof(PoolPage) == 16, "page header keeps blocks 8-byte aligned");

// A block: this header, then the user area. While the block is free the first word of
// the user area links to the next free block.
struct PoolBlock
{
    uint32_t offset; // of this header from its page's start
    uint8_t inUse;
    uint8_t magic[3];
};
static_assert(sizeof(PoolBlock) == 8, "block header is 8 bytes");

const uint8_t kBlockMagic[3] = {0x4B, 0x50, 0x42};
constexpr uint32_t kPageHeaderSize = sizeof(PoolPage);
constexpr uint32_t kCollectorPauseMs = 2000;

// Pages of an earlier geometry that still had blocks in use at a reconfiguration.
struct PoolGeneration
{
    PoolGeneration* next;
    PoolPage* pages;
    uint32_t id;
    uint32_t stride;
    uint32_t blocksPerPage;
    uint32_t pageSize;
    uint32_t maxBlockSize;
};

struct PoolControl
{
    char tag[17];
    PoolPage* firstPage;
    PoolPage* lastPage;
    uint32_t maxBlockSize;
    uint32_t stride;
    uint32_t blocksPerPage;
    KemAllocator* pageAllocator;
    KemAllocator* controlAllocator;
    PoolBlock* freeHead;
    PoolBlock* freeTail;
    KemThread* collector;
    uint32_t pageSize;
    // Read without the lock by the threads' caches to see a reconfiguration.
    std::atomic<uint32_t> generation;
    // Pages given back so far: a page a thread's cache has checked stays this pool's, of
    // its geometry, while this count is unchanged. Read without the lock.
    std::atomic<uint64_t> pagesFreed;
    PoolGeneration* retired;
    uint64_t id; // process-wide, never reused: a thread cache names its pool by address and id
    PoolControl* registryNext;
    PoolControl* registryPrev;
    // Keeps the lock's line apart from what the caches read on every call (the record
    // comes from the control allocator, 8-byte aligned, so no alignas).
    char pad[64];
    KemMutex lock;
};

// Each thread keeps, per pool it uses (a few at once), a batch of blocks taken from the
// pool's free list and a batch of blocks it gave back, so that most calls take no lock
// and touch no memory another thread writes. Cached blocks count as in use on their pages;
// the pool's own free list stays in the order the blocks were freed (oldest first), since
// the freed batch goes back to its tail before anything is taken from its head.
// A batch holds up to kCacheBlocks blocks, fewer for large blocks (about kCacheBytes of
// them, at least kMinCacheBlocks), so that bursts of a few hundred small blocks held by a
// thread never reach the lock, while large blocks do not sit idle by the megabyte.
constexpr uint32_t kCacheBlocks = 256;
constexpr uint32_t kMinCacheBlocks = 32;
constexpr uint32_t kCacheBytes = 64 * 1024;
constexpr uint32_t BatchFor(uint32_t stride)
{
    return kCacheBytes / stride >= kCacheBlocks ? kCacheBlocks
                                                 : (kCacheBytes / stride > kMinCacheBlocks ? kCacheBytes / stride
                                                                                           : kMinCacheBlocks);
}
constexpr int kCacheSlots = 4;
constexpr uint32_t kKnownPages = 8;

struct CacheSlot
{
    PoolControl* pool; // null: unused
    uint64_t poolId;
    // The geometry the fast checks use, as it was at the last locked call (generation 0:
    // none yet). Blocks of another generation always take the locked path.
    uint32_t generation;
    uint32_t maxBlockSize;
    uint32_t blocksPerPage;
    uint32_t span;          // stride * blocksPerPage
    uint64_t strideDivisor; // 2^64 / stride rounded up: offset * it <= it - 1 when stride divides offset
    uint32_t batch;         // blocks each batch holds at most, for this geometry
    // Blocks the next refill of the ready batch takes: kMinCacheBlocks at first, doubled by
    // every refill up to the batch. A thread that allocates and frees one block at a time
    // keeps cycling through a few lines; one that holds bursts grows its batches to them.
    uint32_t refill;
    uint32_t readyHead;
    uint32_t readyCount;
    uint32_t freedCount;
    // Blocks this thread gave back may still wait on the pool's list: its freed batch must
    // then not serve it before them. Cleared when a locked call finds the list used up.
    bool spilled;
    // Pages whose header a free on this thread found of the slot's geometry, while the
    // pool had freed pagesFreed pages: their header is not read again. It shares its line
    // with the first block, which another core may be writing.
    uint64_t pagesFreed;
    PoolPage* knownPages[kKnownPages];
    // The two batches: arrays of the thread cache's storage (the slots' hot fields stay on
    // a few lines together); a used-up ready batch and a full freed batch swap arrays.
    PoolBlock** ready;
    PoolBlock** freed;
};

struct ThreadCache
{
    ThreadCache* next;
    ThreadCache* prev;
    // Blocks allocated and deallocated by this thread, added to the process-wide counters
    // when read and when the thread ends. Written by this thread only.
    std::atomic<uint64_t> blocks[2];
    int nextVictim;
    bool evicted; // a slot was given back for another pool: new slots start spilled
    CacheSlot slots[kCacheSlots];
    PoolBlock* storage[kCacheSlots][2][kCacheBlocks];
};

std::atomic<uint64_t> g_stats[KemPoolStatCount];
// Live pools and thread caches. Lock order: registry, then a pool's lock.
pthread_mutex_t g_registryLock = PTHREAD_MUTEX_INITIALIZER;
PoolControl* g_pools = nullptr;
ThreadCache* g_caches = nullptr;
std::atomic<uint64_t> g_nextPoolId{1};
thread_local ThreadCache* t_cache = nullptr;
std::atomic<uint32_t> g_pageBytes{0};
std::atomic<bool> g_initialized{false};
int g_category = -1;
// Process-wide, so a page of one pool never matches a geometry of another.
std::atomic<uint32_t> g_nextGeneration{0x4B500001u};

void Stat(int index)
{
    KemPoolAllocatorStatAdd_(index);
}

void AddPageBytes(uint32_t bytes)
{
    g_pageBytes.fetch_add(bytes, std::memory_order_relaxed);
}

void SubtractPageBytes(uint32_t bytes)
{
    uint32_t old = g_pageBytes.load(std::memory_order_relaxed);
    while (!g_pageBytes.compare_exchange_weak(old, old > bytes ? old - bytes : 0, std::memory_order_relaxed))
    {
    }
}

PoolBlock*& NextFree(PoolBlock* block)
{
    return *(PoolBlock**)(block + 1);
}

PoolPage* PageOf(PoolBlock* block)
{
    return (PoolPage*)((char*)block - block->offset);
}

bool FitsGeometry(uint32_t offset, uint32_t stride, uint32_t blocksPerPage)
{
    return offset >= kPageHeaderSize && (offset - kPageHeaderSize) % stride == 0 &&
           (offset - kPageHeaderSize) / stride < blocksPerPage;
}

// Stride and page size in 64 bits; false when the page cannot be allocated in one piece.
bool ComputeGeometry(uint32_t blockSize, uint32_t blocksPerPage, const KemAllocator* pageAllocator,
                     uint32_t* stride, uint32_t* pageSize)
{
    uint64_t s = (uint64_t)blockSize + ((0u - blockSize) & 7u) + 8u;
    uint64_t page = s * blocksPerPage + kPageHeaderSize;
    if (page > 0xFFFFFFFFull || page > pageAllocator->maxSize)
        return false;
    *stride = (uint32_t)s;
    *pageSize = (uint32_t)page;
    return true;
}

// Every pool operation but allocation and deallocation starts here. The tag is checked
// before anything else of the record is read, so a foreign context is never followed.
PoolControl* Validate(KemAllocator* allocator)
{
    if (!g_initialized.load())
    {
        Stat(KemPoolStatNotInitialized);
        return nullptr;
    }
    if (!allocator || !allocator->context)
    {
        Stat(KemPoolStatNullPoolAllocator);
        return nullptr;
    }
    PoolControl* pool = (PoolControl*)allocator->context;
    if (memcmp(pool->tag, kTypeTag, sizeof kTypeTag) != 0)
    {
        Stat(KemPoolStatInvalidAllocatorType);
        return nullptr;
    }
    if (!pool->pageAllocator || !pool->pageAllocator->allocate)
    {
        Stat(KemPoolStatInvalidPageAllocator);
        return nullptr;
    }
    return pool;
}

void FreePage(PoolControl* pool, PoolPage* page, uint32_t pageSize)
{
    pool->pagesFreed.fetch_add(1, std::memory_order_relaxed);
    KemAllocatorDeallocate(pool->pageAllocator, page, pageSize);
    SubtractPageBytes(pageSize);
    Stat(KemPoolStatPageDeallocated);
}

// Frees the wholly free pages of a list of pages of one geometry; returns how many.
int32_t FreeEmptyPages(PoolControl* pool, PoolPage** first, PoolPage** last, uint32_t blocksPerPage,
                       uint32_t pageSize)
{
    int32_t freed = 0;
    PoolPage* previous = nullptr;
    PoolPage* page = *first;
    while (page)
    {
        PoolPage* next = page->next;
        if (page->freeCount == blocksPerPage)
        {
            if (previous)
                previous->next = next;
            else
                *first = next;
            FreePage(pool, page, pageSize);
            ++freed;
        }
        else
        {
            previous = page;
        }
        page = next;
    }
    if (last)
        *last = previous;
    return freed;
}

// Frees the wholly free pages of earlier geometries and forgets geometries left without pages.
int32_t CollectRetired(PoolControl* pool)
{
    int32_t freed = 0;
    PoolGeneration** link = &pool->retired;
    while (*link)
    {
        PoolGeneration* g = *link;
        freed += FreeEmptyPages(pool, &g->pages, nullptr, g->blocksPerPage, g->pageSize);
        if (!g->pages)
        {
            *link = g->next;
            KemAllocatorDeallocate(pool->controlAllocator, g, sizeof(PoolGeneration));
        }
        else
        {
            link = &g->next;
        }
    }
    return freed;
}

// Takes a block back into its page, under the lock: a block of the current geometry joins
// the free list (at its head when it comes from a cache's untouched batch, so the list
// keeps its order), a block of an older geometry only counts on its page, which goes once
// empty. Returns how many free counters went out of range.
int ReturnBlock(PoolControl* pool, PoolBlock* block, bool atHead)
{
    PoolPage* page = PageOf(block);
    if (page->generation == pool->generation.load(std::memory_order_relaxed))
    {
        int bad = ++page->freeCount > pool->blocksPerPage ? 1 : 0;
        if (atHead)
        {
            NextFree(block) = pool->freeHead;
            pool->freeHead = block;
            if (!pool->freeTail)
                pool->freeTail = block;
        }
        else
        {
            NextFree(block) = nullptr;
            if (pool->freeTail)
                NextFree(pool->freeTail) = block;
            else
                pool->freeHead = block;
            pool->freeTail = block;
        }
        return bad;
    }
    PoolGeneration* generation = nullptr;
    for (PoolGeneration* g = pool->retired; g && !generation; g = g->next)
        if (g->id == page->generation)
            generation = g;
    if (!generation || ++page->freeCount < generation->blocksPerPage)
        return 0;
    // A block of an older size never joins the free list: its page goes once empty.
    PoolPage** link = &generation->pages;
    while (*link && *link != page)
        link = &(*link)->next;
    if (*link)
    {
        *link = page->next;
        FreePage(pool, page, generation->pageSize);
    }
    if (!generation->pages)
    {
        PoolGeneration** g = &pool->retired;
        while (*g != generation)
            g = &(*g)->next;
        *g = generation->next;
        KemAllocatorDeallocate(pool->controlAllocator, generation, sizeof(PoolGeneration));
    }
    return 0;
}

// Gives a slot's blocks back to its pool, under the pool's lock: the freed batch to the
// tail, then the ready batch (the oldest free blocks) to the head, unless keepReady.
int FlushSlot(PoolControl* pool, CacheSlot* slot, bool keepReady)
{
    int bad = 0;
    if (slot->freedCount)
        slot->spilled = true;
    for (uint32_t i = 0; i < slot->freedCount; ++i)
        bad += ReturnBlock(pool, slot->freed[i], false);
    slot->freedCount = 0;
    if (keepReady)
        return bad;
    for (uint32_t i = slot->readyHead + slot->readyCount; i-- > slot->readyHead;)
        bad += ReturnBlock(pool, slot->ready[i], true);
    slot->readyHead = slot->readyCount = 0;
    return bad;
}

// Copies the pool's current geometry into the slot, under the pool's lock.
void SnapshotGeometry(PoolControl* pool, CacheSlot* slot)
{
    slot->generation = pool->generation.load(std::memory_order_relaxed);
    slot->maxBlockSize = pool->maxBlockSize;
    slot->blocksPerPage = pool->blocksPerPage;
    slot->span = pool->stride * pool->blocksPerPage;
    slot->strideDivisor = UINT64_MAX / pool->stride + 1;
    slot->batch = BatchFor(pool->stride);
    memset(slot->knownPages, 0, sizeof slot->knownPages);
}

inline PoolPage*& KnownPage(CacheSlot* slot, PoolPage* page)
{
    uintptr_t at = (uintptr_t)page;
    return slot->knownPages[((at >> 6) ^ (at >> 12)) % kKnownPages];
}

// The page's geometry is the slot's: from the thread's known pages, or by its header.
inline bool PageOfSlotGeometry(PoolControl* pool, CacheSlot* slot, PoolPage* page)
{
    uint64_t pagesFreed = pool->pagesFreed.load(std::memory_order_relaxed);
    PoolPage*& known = KnownPage(slot, page);
    if (known == page && slot->pagesFreed == pagesFreed)
        return true;
    if (page->generation != slot->generation)
        return false;
    if (slot->pagesFreed != pagesFreed)
    {
        memset(slot->knownPages, 0, sizeof slot->knownPages);
        slot->pagesFreed = pagesFreed;
    }
    known = page;
    return true;
}

void StatBad(int bad)
{
    for (int i = 0; i < bad; ++i)
        Stat(KemPoolStatInvalidFreeBlockCounter);
}

// Gives back the blocks of a slot whose pool may be gone: only a pool still registered
// under the slot's id is touched. Takes the registry lock.
void ReleaseSlot(CacheSlot* slot)
{
    if (!slot->pool)
        return;
    int bad = 0;
    pthread_mutex_lock(&g_registryLock);
    for (PoolControl* p = g_pools; p; p = p->registryNext)
    {
        if (p == slot->pool && p->id == slot->poolId)
        {
            KemMutexLock(&p->lock);
            bad = FlushSlot(p, slot, false);
            KemMutexUnlock(&p->lock);
            break;
        }
    }
    pthread_mutex_unlock(&g_registryLock);
    memset((void*)slot, 0, sizeof *slot);
    StatBad(bad);
}

// Ends the calling thread's cache: its blocks go back, its counts join the process's.
struct ThreadCacheOwner
{
    bool armed = false;
    ~ThreadCacheOwner()
    {
        ThreadCache* cache = t_cache;
        if (!cache)
            return;
        for (CacheSlot& slot : cache->slots)
            ReleaseSlot(&slot);
        pthread_mutex_lock(&g_registryLock);
        for (int i = 0; i < 2; ++i)
            g_stats[i].fetch_add(cache->blocks[i].load(std::memory_order_relaxed), std::memory_order_relaxed);
        if (cache->prev)
            cache->prev->next = cache->next;
        else
            g_caches = cache->next;
        if (cache->next)
            cache->next->prev = cache->prev;
        pthread_mutex_unlock(&g_registryLock);
        t_cache = nullptr;
        delete cache;
    }
};
thread_local ThreadCacheOwner t_cacheOwner;

ThreadCache* CurrentCache()
{
    ThreadCache* cache = t_cache;
    if (cache)
        return cache;
    cache = new (std::nothrow) ThreadCache();
    if (!cache)
        return nullptr; // the pool still works, one block per locked call
    t_cacheOwner.armed = true;
    pthread_mutex_lock(&g_registryLock);
    cache->next = g_caches;
    if (g_caches)
        g_caches->prev = cache;
    g_caches = cache;
    pthread_mutex_unlock(&g_registryLock);
    t_cache = cache;
    return cache;
}

// A slot of an earlier pool at the same address, destructed with its pages: forgotten.
__attribute__((noinline, cold)) CacheSlot* ForgetSlot(CacheSlot* slot)
{
    memset((void*)slot, 0, sizeof *slot);
    return nullptr;
}

// The calling thread's slot of pool, or null.
inline CacheSlot* FindSlot(PoolControl* pool)
{
    ThreadCache* cache = t_cache;
    if (!cache)
        return nullptr;
    for (CacheSlot& slot : cache->slots)
        if (slot.pool == pool)
        {
            if (__builtin_expect(slot.poolId == pool->id, 1))
                return &slot;
            return ForgetSlot(&slot);
        }
    return nullptr;
}

// The calling thread's slot of pool, claimed when there is none (another pool's slot is
// given back for it when all are taken); null when the thread has no cache. Called
// without the pool's lock.
CacheSlot* ClaimSlot(PoolControl* pool)
{
    CacheSlot* slot = FindSlot(pool);
    if (slot)
        return slot;
    ThreadCache* cache = CurrentCache();
    if (!cache)
        return nullptr;
    for (CacheSlot& s : cache->slots)
        if (!s.pool)
            slot = &s;
    if (!slot)
    {
        slot = &cache->slots[cache->nextVictim];
        cache->nextVictim = (cache->nextVictim + 1) % kCacheSlots;
        cache->evicted = true;
        ReleaseSlot(slot);
    }
    memset((void*)slot, 0, sizeof *slot);
    slot->ready = cache->storage[slot - cache->slots][0];
    slot->freed = cache->storage[slot - cache->slots][1];
    slot->pool = pool;
    slot->poolId = pool->id;
    slot->spilled = cache->evicted;
    return slot;
}

// Gives the calling thread's cached blocks of pool back before the pool is inspected or
// changed, so that a single thread sees exactly the pool's own free list.
void FlushOwnSlot(PoolControl* pool)
{
    CacheSlot* slot = FindSlot(pool);
    if (!slot)
        return;
    KemMutexLock(&pool->lock);
    int bad = FlushSlot(pool, slot, false);
    slot->generation = 0;
    KemMutexUnlock(&pool->lock);
    StatBad(bad);
}

inline void CountBlock(int index)
{
    ThreadCache* cache = t_cache;
    if (!cache)
    {
        Stat(index);
        return;
    }
    // Only this thread writes its counts: no locked read-modify-write needed.
    cache->blocks[index].store(cache->blocks[index].load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
}

// Carves a new page into the free list, under the lock; false (counted) when none comes.
bool AddPage(PoolControl* pool)
{
    PoolPage* page = (PoolPage*)KemAllocatorAllocate(pool->pageAllocator, pool->pageSize);
    if (!page)
    {
        Stat(KemPoolStatPageAllocationFailed);
        return false;
    }
    page->next = nullptr;
    page->freeCount = pool->blocksPerPage;
    page->generation = pool->generation.load(std::memory_order_relaxed);
    if (pool->lastPage)
        pool->lastPage->next = page;
    else
        pool->firstPage = page;
    pool->lastPage = page;
    Stat(KemPoolStatPageAllocated);
    AddPageBytes(pool->pageSize);

    char* base = (char*)page + kPageHeaderSize;
    PoolBlock* previous = pool->freeTail;
    for (uint32_t i = 0; i < pool->blocksPerPage; ++i)
    {
        PoolBlock* block = (PoolBlock*)(base + (size_t)i * pool->stride);
        block->offset = kPageHeaderSize + i * pool->stride;
        block->inUse = 0;
        memcpy(block->magic, kBlockMagic, sizeof kBlockMagic);
        NextFree(block) = nullptr;
        if (previous)
            NextFree(previous) = block;
        else
            pool->freeHead = block;
        previous = block;
    }
    pool->freeTail = previous;
    return true;
}

// Takes the free list's head block off, under the lock; adds 1 to *bad for a page whose
// free counter was already 0.
PoolBlock* TakeFree(PoolControl* pool, int* bad)
{
    PoolBlock* block = pool->freeHead;
    pool->freeHead = NextFree(block);
    if (!pool->freeHead)
        pool->freeTail = nullptr;
    PoolPage* page = PageOf(block);
    if (page->freeCount == 0)
        ++*bad;
    else
        --page->freeCount;
    return block;
}

// The blocks this thread gave back serve it again, oldest first, once its ready batch is
// used up: they are still in this core's cache, while the head of the pool's list holds
// blocks other threads wrote last (taking those moved every block's line and its page
// header between cores, and did so under the lock). Only for an empty ready batch and while
// none of the thread's freed blocks wait on the pool's list, so its blocks still come back
// in the order they were freed.
inline void ReuseFreed(CacheSlot* slot)
{
    PoolBlock** const used = slot->ready;
    slot->ready = slot->freed;
    slot->freed = used;
    slot->readyHead = 0;
    slot->readyCount = slot->freedCount;
    slot->freedCount = 0;
}

// The locked paths stay out of line, so the unlocked ones keep their few registers.
__attribute__((noinline)) void* AllocateLocked(PoolControl* pool, uint32_t size)
{
    CacheSlot* slot = ClaimSlot(pool);
    int bad = 0;
    KemMutexLock(&pool->lock);
    if (slot)
    {
        // Blocks of an older geometry go back to their pages, never out again.
        bool current = slot->generation == pool->generation.load(std::memory_order_relaxed);
        bad += FlushSlot(pool, slot, current);
    }
    if (size > pool->maxBlockSize)
    {
        KemMutexUnlock(&pool->lock);
        StatBad(bad);
        Stat(KemPoolStatInvalidAllocationSize);
        return nullptr;
    }
    PoolBlock* block = nullptr;
    if (slot && slot->readyCount)
    {
        block = slot->ready[slot->readyHead++];
        --slot->readyCount;
    }
    else
    {
        if (!pool->freeHead && !AddPage(pool))
        {
            KemMutexUnlock(&pool->lock);
            StatBad(bad);
            Stat(KemPoolStatBlockAllocationFailed);
            return nullptr;
        }
        block = TakeFree(pool, &bad);
        if (slot)
        {
            // A batch for the calls to come, from what is free (no new page for it).
            slot->readyHead = slot->readyCount = 0;
            const uint32_t batch = BatchFor(pool->stride);
            const uint32_t want = std::min(batch, std::max(slot->refill, kMinCacheBlocks));
            slot->refill = std::min(batch, 2 * want);
            while (pool->freeHead && slot->readyCount < want)
                slot->ready[slot->readyCount++] = TakeFree(pool, &bad);
            if (!pool->freeHead)
                slot->spilled = false;
        }
    }
    if (slot)
        SnapshotGeometry(pool, slot);
    block->inUse = 1;
    KemMutexUnlock(&pool->lock);
    StatBad(bad);
    CountBlock(KemPoolStatBlockAllocated);
    return block + 1;
}

void* PoolAllocate(KemAllocator* allocator, uint32_t size)
{
    PoolControl* pool = (PoolControl*)allocator->context;
    if (!pool)
    {
        Stat(KemPoolStatNullPoolAllocator);
        return nullptr;
    }
    CacheSlot* slot = FindSlot(pool);
    if (slot && (slot->readyCount || (slot->freedCount && !slot->spilled)) && size <= slot->maxBlockSize &&
        slot->generation == pool->generation.load(std::memory_order_relaxed))
    {
        if (!slot->readyCount)
            ReuseFreed(slot);
        PoolBlock* block = slot->ready[slot->readyHead++];
        --slot->readyCount;
        block->inUse = 1;
        CountBlock(KemPoolStatBlockAllocated);
        return block + 1;
    }
    return AllocateLocked(pool, size);
}

// Every check of a block given back, under the lock: it must be a block of some geometry
// the pool holds pages of, in use, and of a size that fits it.
__attribute__((noinline)) void DeallocateLocked(PoolControl* pool, PoolBlock* block, uint32_t size)
{
    int events[3];
    int eventCount = 0;

    CacheSlot* slot = FindSlot(pool);
    KemMutexLock(&pool->lock);
    int bad = slot ? FlushSlot(pool, slot, true) : 0;
    uint32_t offset = block->offset;
    const uint32_t current = pool->generation.load(std::memory_order_relaxed);
    // The offset must fit some geometry the pool holds pages of before the page is read.
    bool plausible = memcmp(block->magic, kBlockMagic, sizeof kBlockMagic) == 0;
    if (plausible && !FitsGeometry(offset, pool->stride, pool->blocksPerPage))
    {
        plausible = false;
        for (PoolGeneration* g = pool->retired; g && !plausible; g = g->next)
            plausible = FitsGeometry(offset, g->stride, g->blocksPerPage);
    }

    PoolPage* page = nullptr;
    PoolGeneration* generation = nullptr;
    bool valid = false;
    uint32_t maxBlockSize = pool->maxBlockSize;
    if (plausible)
    {
        page = (PoolPage*)((char*)block - offset);
        if (page->generation == current)
        {
            valid = FitsGeometry(offset, pool->stride, pool->blocksPerPage);
        }
        else
        {
            for (PoolGeneration* g = pool->retired; g; g = g->next)
                if (g->id == page->generation)
                    generation = g;
            valid = generation && FitsGeometry(offset, generation->stride, generation->blocksPerPage);
            if (generation)
                maxBlockSize = generation->maxBlockSize;
        }
    }
    if (!valid)
    {
        KemMutexUnlock(&pool->lock);
        StatBad(bad);
        Stat(KemPoolStatInvalidUserPointer);
        return;
    }
    if (size > maxBlockSize)
        events[eventCount++] = KemPoolStatInvalidAllocationSize; // reported; the block still goes back
    if (!block->inUse)
    {
        KemMutexUnlock(&pool->lock);
        StatBad(bad);
        for (int i = 0; i < eventCount; ++i)
            Stat(events[i]);
        Stat(KemPoolStatBlockAlreadyDeallocated);
        return;
    }
    block->inUse = 0;
    bad += ReturnBlock(pool, block, false);
    if (slot)
        slot->spilled = true;
    KemMutexUnlock(&pool->lock);
    StatBad(bad);
    for (int i = 0; i < eventCount; ++i)
        Stat(events[i]);
    CountBlock(KemPoolStatBlockDeallocated);
}

void PoolDeallocate(KemAllocator* allocator, void* user, uint32_t size)
{
    if (!user)
        return;
    PoolControl* pool = (PoolControl*)allocator->context;
    if (!pool)
    {
        Stat(KemPoolStatNullPoolAllocator);
        return;
    }
    if ((uintptr_t)user % 8 != 0)
    {
        Stat(KemPoolStatInvalidUserPointer); // no block starts there
        return;
    }
    PoolBlock* block = (PoolBlock*)user - 1;
    // The quick form of the locked checks, against the geometry this thread last saw: a
    // block header at a stride of its page, of that geometry, in use. Anything else, and a
    // full batch, takes the locked path.
    CacheSlot* slot = FindSlot(pool);
    if (slot && slot->generation && (slot->freedCount < slot->batch || (!slot->readyCount && !slot->spilled)) &&
        size <= slot->maxBlockSize &&
        memcmp(block->magic, kBlockMagic, sizeof kBlockMagic) == 0)
    {
        const uint32_t at = block->offset - kPageHeaderSize;
        if (block->offset >= kPageHeaderSize && at < slot->span && at * slot->strideDivisor <= slot->strideDivisor - 1 &&
            PageOfSlotGeometry(pool, slot, PageOf(block)) && block->inUse == 1)
        {
            block->inUse = 0;
            if (slot->freedCount == slot->batch)
                ReuseFreed(slot);
            slot->freed[slot->freedCount++] = block;
            CountBlock(KemPoolStatBlockDeallocated);
            return;
        }
    }
    DeallocateLocked(pool, block, size);
}

int32_t CollectorBody(KemThread*, void* user)
{
    PoolControl* pool = (PoolControl*)user;
    KemMutexLock(&pool->lock);
    CollectRetired(pool);
    KemMutexUnlock(&pool->lock);
    // Spaces reconfigurations apart: the next one waits for this thread.
    KemThreadSleep((KemTime)kCollectorPauseMs * KEM_TIME_NS_PER_MS);
    return 0;
}

void StopCollector(PoolControl* pool)
{
    if (!pool->collector)
        return;
    KemThreadDestruct(pool->collector);
    KemAllocatorDeallocate(pool->controlAllocator, pool->collector, sizeof(KemThread));
    pool->collector = nullptr;
}

void* ControlAllocate(KemAllocator* controlAllocator, uint32_t size)
{
    return size <= controlAllocator->maxSize ? KemAllocatorAllocate(controlAllocator, size) : nullptr;
}
} // namespace

bool KemPoolAllocatorInitialize()
{
    if (g_initialized.load())
    {
        Stat(KemPoolStatAlreadyInitialized);
        return false;
    }
    g_category = KemLogRegisterCategory("KemPoolAllocator", "Memory allocation using memory pools");
    pthread_mutex_lock(&g_registryLock);
    for (auto& s : g_stats)
        s.store(0, std::memory_order_relaxed);
    for (ThreadCache* c = g_caches; c; c = c->next)
        for (auto& s : c->blocks)
            s.store(0, std::memory_order_relaxed);
    pthread_mutex_unlock(&g_registryLock);
    g_initialized.store(true);
    return true;
}

void KemPoolAllocatorUninitialize()
{
    if (!g_initialized.exchange(false))
        Stat(KemPoolStatNotInitialized);
}

bool KemPoolAllocatorIsInitialized()
{
    return g_initialized.load();
}

KemAllocator* KemPoolAllocatorConstruct(KemAllocator* allocator, KemAllocator* pageAllocator,
                                        KemAllocator* controlAllocator, uint32_t blockSize, uint32_t blocksPerPage)
{
    if (!g_initialized.load())
    {
        Stat(KemPoolStatNotInitialized);
        return nullptr;
    }
    if (!allocator || !pageAllocator || !controlAllocator || !pageAllocator->allocate || !controlAllocator->allocate)
    {
        Stat(KemPoolStatInvalidConstructParameters);
        return nullptr;
    }
    uint32_t stride, pageSize;
    if (!ComputeGeometry(blockSize, blocksPerPage, pageAllocator, &stride, &pageSize))
    {
        Stat(KemPoolStatPageTooLarge);
        return nullptr;
    }
    if (blockSize == 0 || blocksPerPage == 0)
    {
        Stat(KemPoolStatInvalidConstructParameters);
        return nullptr;
    }
    uint32_t maxBlockSize = blockSize < 4 ? 4 : blockSize;

    PoolControl* pool = (PoolControl*)ControlAllocate(controlAllocator, sizeof(PoolControl));
    if (!pool || !KemMutexConstruct(&pool->lock))
    {
        if (pool)
            KemAllocatorDeallocate(controlAllocator, pool, sizeof(PoolControl));
        Stat(KemPoolStatInitializationFailed);
        return nullptr;
    }
    memcpy(pool->tag, kTypeTag, sizeof kTypeTag);
    pool->firstPage = pool->lastPage = nullptr;
    pool->maxBlockSize = maxBlockSize;
    pool->stride = stride;
    pool->blocksPerPage = blocksPerPage;
    pool->pageAllocator = pageAllocator;
    pool->controlAllocator = controlAllocator;
    pool->freeHead = pool->freeTail = nullptr;
    pool->collector = nullptr;
    pool->pageSize = pageSize;
    pool->generation.store(g_nextGeneration.fetch_add(1));
    pool->pagesFreed.store(0);
    pool->retired = nullptr;
    pool->id = g_nextPoolId.fetch_add(1);
    pthread_mutex_lock(&g_registryLock);
    pool->registryPrev = nullptr;
    pool->registryNext = g_pools;
    if (g_pools)
        g_pools->registryPrev = pool;
    g_pools = pool;
    pthread_mutex_unlock(&g_registryLock);
    return KemAllocatorConstruct(allocator, PoolAllocate, PoolDeallocate, maxBlockSize, pool);
}

void KemPoolAllocatorDestruct(KemAllocator* allocator)
{
    PoolControl* pool = Validate(allocator);
    if (!pool)
        return;
    StopCollector(pool);
    // Other threads' caches of this pool are forgotten, never followed, once it is unlisted.
    pthread_mutex_lock(&g_registryLock);
    if (pool->registryPrev)
        pool->registryPrev->registryNext = pool->registryNext;
    else
        g_pools = pool->registryNext;
    if (pool->registryNext)
        pool->registryNext->registryPrev = pool->registryPrev;
    pthread_mutex_unlock(&g_registryLock);
    if (CacheSlot* slot = FindSlot(pool))
        memset((void*)slot, 0, sizeof *slot);
    KemMutexLock(&pool->lock);
    PoolPage* page = pool->firstPage;
    while (page)
    {
        PoolPage* next = page->next;
        FreePage(pool, page, pool->pageSize);
        page = next;
    }
    while (pool->retired)
    {
        PoolGeneration* g = pool->retired;
        pool->retired = g->next;
        for (PoolPage* p = g->pages; p;)
        {
            PoolPage* next = p->next;
            FreePage(pool, p, g->pageSize);
            p = next;
        }
        KemAllocatorDeallocate(pool->controlAllocator, g, sizeof(PoolGeneration));
    }
    KemMutexUnlock(&pool->lock);
    KemMutexDestruct(&pool->lock);
    memset(pool->tag, 0, sizeof pool->tag);
    KemAllocatorDeallocate(pool->controlAllocator, pool, sizeof(PoolControl));
    KemAllocatorDestruct(allocator);
}

bool KemPoolAllocatorReconfigure(KemAllocator* allocator, uint32_t blockSize, uint32_t blocksPerPage)
{
    PoolControl* pool = Validate(allocator);
    if (!pool)
        return false;
    uint32_t stride, pageSize;
    if (!ComputeGeometry(blockSize, blocksPerPage, pool->pageAllocator, &stride, &pageSize))
    {
        Stat(KemPoolStatPageTooLarge);
        return false;
    }
    if (blockSize == 0 || blocksPerPage == 0)
    {
        Stat(KemPoolStatInvalidConstructParameters);
        return false;
    }
    StopCollector(pool);
    FlushOwnSlot(pool);

    PoolGeneration* retired = (PoolGeneration*)ControlAllocate(pool->controlAllocator, sizeof(PoolGeneration));
    KemThread* collector = (KemThread*)ControlAllocate(pool->controlAllocator, sizeof(KemThread));
    if (!retired || !collector)
    {
        if (retired)
            KemAllocatorDeallocate(pool->controlAllocator, retired, sizeof(PoolGeneration));
        if (collector)
            KemAllocatorDeallocate(pool->controlAllocator, collector, sizeof(KemThread));
        return false;
    }

    uint32_t maxBlockSize = blockSize < 4 ? 4 : blockSize;
    KemMutexLock(&pool->lock);
    if (pool->firstPage)
    {
        // The pages of the old size stay the pool's until their blocks are all back.
        *retired = {pool->retired, pool->firstPage, pool->generation.load(), pool->stride, pool->blocksPerPage,
                    pool->pageSize, pool->maxBlockSize};
        pool->retired = retired;
        retired = nullptr;
    }
    pool->maxBlockSize = maxBlockSize;
    pool->stride = stride;
    pool->blocksPerPage = blocksPerPage;
    pool->pageSize = pageSize;
    pool->generation.store(g_nextGeneration.fetch_add(1));
    pool->firstPage = pool->lastPage = nullptr;
    pool->freeHead = pool->freeTail = nullptr;
    allocator->maxSize = maxBlockSize;
    KemMutexUnlock(&pool->lock);

    if (retired)
    {
        // Nothing to collect.
        KemAllocatorDeallocate(pool->controlAllocator, retired, sizeof(PoolGeneration));
        KemAllocatorDeallocate(pool->controlAllocator, collector, sizeof(KemThread));
        return true;
    }
    int32_t priority = (KemThreadGetMinPriority() + KemThreadGetMaxPriority()) / 2;
    if (!KemThreadConstruct(collector, "PoolAllocGCThread", priority, 0, CollectorBody, pool))
    {
        // The old pages still go when their last block comes back, or at destruct.
        KemAllocatorDeallocate(pool->controlAllocator, collector, sizeof(KemThread));
        return true;
    }
    KemThreadStart(collector);
    pool->collector = collector;
    return true;
}

int32_t KemPoolAllocatorFreeUnusedPages(KemAllocator* allocator)
{
    PoolControl* pool = Validate(allocator);
    if (!pool)
        return -1;
    FlushOwnSlot(pool);
    KemMutexLock(&pool->lock);
    // First take the blocks of wholly free pages off the free list, keeping the order.
    PoolBlock* previous = nullptr;
    PoolBlock* block = pool->freeHead;
    while (block)
    {
        PoolBlock* next = NextFree(block);
        if (PageOf(block)->freeCount == pool->blocksPerPage)
        {
            if (previous)
                NextFree(previous) = next;
            else
                pool->freeHead = next;
        }
        else
        {
            previous = block;
        }
        block = next;
    }
    pool->freeTail = previous;
    int32_t freed = FreeEmptyPages(pool, &pool->firstPage, &pool->lastPage, pool->blocksPerPage, pool->pageSize);
    freed += CollectRetired(pool);
    KemMutexUnlock(&pool->lock);
    return freed;
}

namespace
{

// The pool's pages, or only those with every block free; -1 for no pool.
int32_t CountPages(KemAllocator* allocator, bool emptyOnly)
{
    PoolControl* pool = Validate(allocator);
    if (!pool)
        return -1;
    FlushOwnSlot(pool);
    KemMutexGuard g(&pool->lock);
    int32_t count = 0;
    for (PoolPage* p = pool->firstPage; p; p = p->next)
        if (!emptyOnly || p->freeCount == pool->blocksPerPage)
            ++count;
    return count;
}

} // namespace

int32_t KemPoolAllocatorGetPageCount(KemAllocator* allocator)
{
    return CountPages(allocator, false);
}

int32_t KemPoolAllocatorGetFreePageCount(KemAllocator* allocator)
{
    return CountPages(allocator, true);
}

int32_t KemPoolAllocatorGetFreeBlockCount(KemAllocator* allocator)
{
    PoolControl* pool = Validate(allocator);
    if (!pool)
        return -1;
    FlushOwnSlot(pool);
    KemMutexGuard g(&pool->lock);
    int32_t count = 0;
    for (PoolBlock* b = pool->freeHead; b; b = NextFree(b))
        ++count;
    return count;
}

void KemPoolAllocatorGetPageTotals(uint32_t* pages, uint32_t* bytes)
{
    if (pages)
        *pages = (uint32_t)g_stats[KemPoolStatPageAllocated].load(std::memory_order_relaxed) -
                 (uint32_t)g_stats[KemPoolStatPageDeallocated].load(std::memory_order_relaxed);
    if (bytes)
        *bytes = g_pageBytes.load(std::memory_order_relaxed);
}

void KemPoolAllocatorLogStatistics()
{
    char text[1024] = {};
    char scratch[256];
    auto append = [&text](const char* piece) {
        size_t used = strlen(text);
        size_t room = sizeof text - 1 - used;
        size_t n = strlen(piece);
        memcpy(text + used, piece, n < room ? n : room);
    };
    append("\nKEM Pool Allocator statistics\n");
    append("-------------------------------------------\n");
    for (int row = 0; row < KemPoolStatCount; row += 5)
    {
        snprintf(scratch, sizeof scratch, "%3u : ", (unsigned)row);
        append(scratch);
        for (int i = row; i < row + 5 && i < KemPoolStatCount; ++i)
        {
            snprintf(scratch, sizeof scratch, "%6u ", (unsigned)(uint32_t)KemPoolAllocatorGetStatistic(i));
            append(scratch);
        }
        append("\n");
    }
    KemPoolAllocatorLogBuf_(text);
}

uint64_t KemPoolAllocatorGetStatistic(int index)
{
    if (index < 0 || index >= KemPoolStatCount)
        return 0;
    uint64_t value = g_stats[index].load(std::memory_order_relaxed);
    if (index <= KemPoolStatBlockDeallocated)
    {
        pthread_mutex_lock(&g_registryLock);
        for (ThreadCache* c = g_caches; c; c = c->next)
            value += c->blocks[index].load(std::memory_order_relaxed);
        pthread_mutex_unlock(&g_registryLock);
    }
    return value;
}

void KemPoolAllocatorStatAdd_(int index)
{
    if (index < 0 || index >= KemPoolStatCount)
        return;
    // A plain load and store: a lost increment under contention is acceptable, a locked
    // read-modify-write on every block is not.
    g_stats[index].store(g_stats[index].load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    if (index >= KemPoolStatBlockAllocationFailed)
        KemLog(KemLogLevelError, g_category, __FILE__, __LINE__, "KemPoolAllocatorStatAdd_", "%s", kStatNames[index]);
}

void KemPoolAllocatorLogBuf_(const char* text)
{
    KemLog(KemLogLevelDebug, g_category, __FILE__, __LINE__, "KemPoolAllocatorLogBuf_", "%s", text);
}
