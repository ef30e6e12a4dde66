#include "Os/KemPoolAllocator.h"

#include <atomic>
#include <cstdio>
#include <cstring>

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
    KemMutex lock;
    uint32_t pageSize;
    uint32_t generation;
    PoolGeneration* retired;
};

std::atomic<uint64_t> g_stats[KemPoolStatCount];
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

void* PoolAllocate(KemAllocator* allocator, uint32_t size)
{
    PoolControl* pool = (PoolControl*)allocator->context;
    if (!pool)
    {
        Stat(KemPoolStatNullPoolAllocator);
        return nullptr;
    }
    KemMutexLock(&pool->lock);
    if (size > pool->maxBlockSize)
    {
        KemMutexUnlock(&pool->lock);
        Stat(KemPoolStatInvalidAllocationSize);
        return nullptr;
    }
    if (!pool->freeHead)
    {
        PoolPage* page = (PoolPage*)KemAllocatorAllocate(pool->pageAllocator, pool->pageSize);
        if (!page)
        {
            Stat(KemPoolStatPageAllocationFailed);
            KemMutexUnlock(&pool->lock);
            Stat(KemPoolStatBlockAllocationFailed);
            return nullptr;
        }
        page->next = nullptr;
        page->freeCount = pool->blocksPerPage;
        page->generation = pool->generation;
        if (pool->lastPage)
            pool->lastPage->next = page;
        else
            pool->firstPage = page;
        pool->lastPage = page;
        Stat(KemPoolStatPageAllocated);
        AddPageBytes(pool->pageSize);

        char* base = (char*)page + kPageHeaderSize;
        PoolBlock* previous = nullptr;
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
    }
    PoolBlock* block = pool->freeHead;
    pool->freeHead = NextFree(block);
    if (!pool->freeHead)
        pool->freeTail = nullptr;
    PoolPage* page = PageOf(block);
    bool badCount = page->freeCount == 0;
    if (!badCount)
        --page->freeCount;
    block->inUse = 1;
    KemMutexUnlock(&pool->lock);
    if (badCount)
        Stat(KemPoolStatInvalidFreeBlockCounter);
    Stat(KemPoolStatBlockAllocated);
    return block + 1;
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
    int events[3];
    int eventCount = 0;

    KemMutexLock(&pool->lock);
    uint32_t offset = block->offset;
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
        if (page->generation == pool->generation)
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
        Stat(KemPoolStatInvalidUserPointer);
        return;
    }
    if (size > maxBlockSize)
        events[eventCount++] = KemPoolStatInvalidAllocationSize; // reported; the block still goes back
    if (!block->inUse)
    {
        KemMutexUnlock(&pool->lock);
        for (int i = 0; i < eventCount; ++i)
            Stat(events[i]);
        Stat(KemPoolStatBlockAlreadyDeallocated);
        return;
    }
    block->inUse = 0;
    if (!generation)
    {
        NextFree(block) = nullptr;
        if (++page->freeCount > pool->blocksPerPage)
            events[eventCount++] = KemPoolStatInvalidFreeBlockCounter;
        if (pool->freeTail)
            NextFree(pool->freeTail) = block;
        else
            pool->freeHead = block;
        pool->freeTail = block;
    }
    else if (++page->freeCount >= generation->blocksPerPage)
    {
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
    }
    KemMutexUnlock(&pool->lock);
    for (int i = 0; i < eventCount; ++i)
        Stat(events[i]);
    Stat(KemPoolStatBlockDeallocated);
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
    for (auto& s : g_stats)
        s.store(0, std::memory_order_relaxed);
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
    pool->generation = g_nextGeneration.fetch_add(1);
    pool->retired = nullptr;
    return KemAllocatorConstruct(allocator, PoolAllocate, PoolDeallocate, maxBlockSize, pool);
}

void KemPoolAllocatorDestruct(KemAllocator* allocator)
{
    PoolControl* pool = Validate(allocator);
    if (!pool)
        return;
    StopCollector(pool);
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
        *retired = {pool->retired, pool->firstPage, pool->generation, pool->stride, pool->blocksPerPage,
                    pool->pageSize, pool->maxBlockSize};
        pool->retired = retired;
        retired = nullptr;
    }
    pool->maxBlockSize = maxBlockSize;
    pool->stride = stride;
    pool->blocksPerPage = blocksPerPage;
    pool->pageSize = pageSize;
    pool->generation = g_nextGeneration.fetch_add(1);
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
            snprintf(scratch, sizeof scratch, "%6u ", (unsigned)(uint32_t)g_stats[i].load(std::memory_order_relaxed));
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
    return g_stats[index].load(std::memory_order_relaxed);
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
