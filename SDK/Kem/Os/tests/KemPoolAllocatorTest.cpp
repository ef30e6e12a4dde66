/*
 * Exercises a fixed-block pool allocator against instrumented page and control allocators, so page
 * sizes, block order, refusals and leaks show from outside. The fixture brings the thread registry
 * and pool module up before a test and down after it, then requires that both allocators have
 * nothing outstanding. The tests go through the generic allocate and deallocate calls and compare
 * addresses, free counts and module counters with worked-out numbers. Two tests also run worker
 * threads that stamp and verify their blocks, one of them while the pool changes its block size.
 * Pools must be destructed before teardown, or their memory counts as leaked.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <random>
#include <vector>

#include "Os/KemPoolAllocator.h"
#include "Os/KemThread.h"
#include "Os/testing/KemTestAllocator.h"
#include "Os/testing/KemTestWait.h"

namespace
{
// Counted once per page in the byte expectations: three blocks of stride 16 make a page of 3 * 16
// + 16 = 64 bytes.
constexpr uint32_t kPageHeader = 16;
constexpr uint32_t kBlockHeader = 8;

// The counters belong to the module, not to one pool, and start at 0 when the module is
// initialized. Since SetUp does that before each test, many tests compare with absolute values;
// those that loop over cases compare with a value read beforehand.
uint64_t StatOf(int index)
{
    return KemPoolAllocatorGetStatistic(index);
}

// Module up, the thread registry up, and separate page and control allocators that
// check every size and report leaks.
class KemPoolAllocatorTest : public ::testing::Test
{
protected:
    // The registry goes up before the pool module, and TearDown takes them down in the reverse
    // order.
    void SetUp() override
    {
        ASSERT_TRUE(KemThreadInitialize());
        ASSERT_TRUE(KemPoolAllocatorInitialize());
    }
    void TearDown() override
    {
        KemPoolAllocatorUninitialize();
        KemThreadUninitialize();
        // These checks come after both modules are down, so memory that a test's pools or the
        // modules still hold from these allocators is reported here.
        EXPECT_EQ(pages_.LiveBlocks(), 0u);
        EXPECT_EQ(control_.LiveBlocks(), 0u);
        EXPECT_EQ(pages_.BadFrees(), 0u);
        EXPECT_EQ(control_.BadFrees(), 0u);
    }
    // Returns the pool on success and null when construction is refused, so callers can test
    // either outcome. Control records come from control_, which keeps the byte count of pages_
    // equal to the pages alone.
    KemAllocator* Make(KemAllocator* pool, uint32_t blockSize, uint32_t blocksPerPage)
    {
        return KemPoolAllocatorConstruct(pool, pages_.get(), control_.get(), blockSize, blocksPerPage);
    }

    KemTestAllocator pages_;
    KemTestAllocator control_;
};
} // namespace

// The stride is the block size, at least 4, plus 8 bytes, rounded up to a multiple of 8. Size 1
// gives 4 + 8 = 12, hence 16; size 9 gives 17, hence 24; size 25 gives 33, hence 40. The largest
// request follows the block size and not the rounded stride, so size 9 leaves maxSize at 9.
TEST_F(KemPoolAllocatorTest, StrideAndMaximumFollowTheBlockSize)
{
    struct Case
    {
        uint32_t blockSize, stride, maxSize;
    };
    const Case cases[] = {{1, 16, 4}, {4, 16, 4}, {8, 16, 8}, {9, 24, 9}, {24, 32, 24}, {25, 40, 25}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.blockSize);
        KemAllocator pool;
        ASSERT_EQ(Make(&pool, c.blockSize, 3), &pool);
        EXPECT_EQ(pool.maxSize, c.maxSize);
        char* a = (char*)KemAllocatorAllocate(&pool, c.maxSize);
        // A 1-byte request still takes a whole block, so the distance from a to b is the stride
        // whatever size was asked for.
        char* b = (char*)KemAllocatorAllocate(&pool, 1);
        ASSERT_TRUE(a && b);
        EXPECT_EQ(b - a, (ptrdiff_t)c.stride);
        EXPECT_EQ((uintptr_t)a % 8, 0u);
        EXPECT_EQ(pages_.LiveBytes(), c.stride * 3 + kPageHeader);
        memset(a, 0xA5, c.maxSize);

        // The counter keeps growing over the cases in this loop, so the check is on the difference
        // of one.
        uint64_t refused = StatOf(KemPoolStatInvalidAllocationSize);
        EXPECT_EQ(KemAllocatorAllocate(&pool, c.maxSize + 1), nullptr);
        EXPECT_EQ(StatOf(KemPoolStatInvalidAllocationSize), refused + 1);

        KemAllocatorDeallocate(&pool, a, c.maxSize);
        KemAllocatorDeallocate(&pool, b, 1);
        KemPoolAllocatorDestruct(&pool);
        // Destruct clears the operations and the context in the caller's structure, which is how a
        // later call can tell that this is no longer a pool.
        EXPECT_EQ(pool.context, nullptr);
        EXPECT_EQ(pool.allocate, nullptr);
    }
}

// The free list is a queue: blocks are taken from the front and freed ones go to the back. A new
// page adds its blocks in ascending address order, here 32 bytes apart (24 + 8).
TEST_F(KemPoolAllocatorTest, FreshPageInAddressOrderAndFreedBlocksOldestFirst)
{
    KemAllocator pool;
    ASSERT_NE(Make(&pool, 24, 4), nullptr);
    char* b[4];
    for (auto& p : b)
        p = (char*)KemAllocatorAllocate(&pool, 24);
    ASSERT_EQ(pages_.LiveBlocks(), 1u);
    for (int i = 1; i < 4; ++i)
        EXPECT_EQ(b[i] - b[0], 32 * i);
    EXPECT_EQ(KemPoolAllocatorGetFreeBlockCount(&pool), 0);

    // The order 2, 0, 3 is neither ascending nor descending, so a stack or an address-sorted list
    // would fail the three checks below.
    KemAllocatorDeallocate(&pool, b[2], 24);
    KemAllocatorDeallocate(&pool, b[0], 24);
    KemAllocatorDeallocate(&pool, b[3], 24);
    EXPECT_EQ(KemAllocatorAllocate(&pool, 24), b[2]);
    EXPECT_EQ(KemAllocatorAllocate(&pool, 24), b[0]);
    EXPECT_EQ(KemAllocatorAllocate(&pool, 24), b[3]);
    // The free list is empty again: the next block comes from a second page.
    char* next = (char*)KemAllocatorAllocate(&pool, 24);
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(pages_.LiveBlocks(), 2u);
    EXPECT_EQ(KemPoolAllocatorGetPageCount(&pool), 2);
    for (char* p : b)
        KemAllocatorDeallocate(&pool, p, 24);
    KemAllocatorDeallocate(&pool, next, 24);
    KemPoolAllocatorDestruct(&pool);
}

// Many more blocks than a thread keeps at hand, freed in a scrambled order, come back in
// that order, whichever way they went (the thread's own batches or the pool's list).
TEST_F(KemPoolAllocatorTest, FreedBlocksComeBackInFreeOrderBeyondTheThreadsBatches)
{
    KemAllocator pool;
    // One page of 300 blocks covers the largest round, so the rounds never need a second page and
    // taking 300 blocks empties the pool completely.
    ASSERT_NE(Make(&pool, 16, 300), nullptr);
    for (int held : {1, 100, 290})
    {
        SCOPED_TRACE(held);
        std::vector<void*> blocks(held);
        for (auto& p : blocks)
            ASSERT_NE(p = KemAllocatorAllocate(&pool, 16), nullptr);
        // Seeding with the round's block count makes the shuffle the same on each run, so a
        // failure can be repeated.
        std::mt19937 rng(held);
        std::shuffle(blocks.begin(), blocks.end(), rng);
        for (void* p : blocks)
            KemAllocatorDeallocate(&pool, p, 16);
        std::vector<void*> again(300);
        for (auto& p : again)
            ASSERT_NE(p = KemAllocatorAllocate(&pool, 16), nullptr);
        // Taking all 300 blocks also yields those that were not handed out in the first step, 299
        // of them in the first round. Only the blocks freed in scrambled order are kept for the
        // comparison, so it does not matter where the others fall in between.
        std::vector<void*> freedAgain;
        for (void* p : again)
            if (std::find(blocks.begin(), blocks.end(), p) != blocks.end())
                freedAgain.push_back(p);
        EXPECT_EQ(freedAgain, blocks);
        for (void* p : again)
            KemAllocatorDeallocate(&pool, p, 16);
        EXPECT_EQ(StatOf(KemPoolStatBlockAllocated), StatOf(KemPoolStatBlockDeallocated));
        EXPECT_EQ(KemPoolAllocatorFreeUnusedPages(&pool), KemPoolAllocatorGetPageCount(&pool) == 0 ? 0 : 1);
    }
    KemPoolAllocatorDestruct(&pool);
}

TEST_F(KemPoolAllocatorTest, RefusedDeallocationsLeaveThePoolUnchanged)
{
    KemAllocator pool, other;
    ASSERT_NE(Make(&pool, 32, 4), nullptr);
    ASSERT_NE(Make(&other, 32, 4), nullptr);
    char* a = (char*)KemAllocatorAllocate(&pool, 32);
    char* b = (char*)KemAllocatorAllocate(&pool, 32);
    char* foreign = (char*)KemAllocatorAllocate(&other, 32);
    ASSERT_TRUE(a && b && foreign);
    // Gives the inside of b known contents, so the refusal of pointers into it below does not
    // depend on leftover bytes.
    memset(b, 0, 32);

    KemAllocatorDeallocate(&pool, a, 32);
    // Three blocks are free at this point: the two never handed out and a. The refused calls must
    // leave this number as it is.
    int32_t freeBlocks = KemPoolAllocatorGetFreeBlockCount(&pool);
    uint64_t deallocated = StatOf(KemPoolStatBlockDeallocated);

    // Second free of the same block.
    KemAllocatorDeallocate(&pool, a, 32);
    EXPECT_EQ(StatOf(KemPoolStatBlockAlreadyDeallocated), 1u);
    // Pointers into the middle of a block, and a block of another pool.
    KemAllocatorDeallocate(&pool, b + 8, 8);
    KemAllocatorDeallocate(&pool, b + 13, 8);
    KemAllocatorDeallocate(&pool, foreign, 32);
    EXPECT_EQ(StatOf(KemPoolStatInvalidUserPointer), 3u);

    EXPECT_EQ(KemPoolAllocatorGetFreeBlockCount(&pool), freeBlocks);
    EXPECT_EQ(StatOf(KemPoolStatBlockDeallocated), deallocated);
    // a comes back exactly once, and b is still in use.
    std::vector<char*> got;
    // Draining the free list shows what it really holds. If the second free had queued a again,
    // two callers would end up owning the same block.
    for (int i = 0; i < freeBlocks; ++i)
        got.push_back((char*)KemAllocatorAllocate(&pool, 32));
    EXPECT_EQ(std::count(got.begin(), got.end(), a), 1);
    EXPECT_EQ(std::count(got.begin(), got.end(), b), 0);
    EXPECT_EQ(KemPoolAllocatorGetFreeBlockCount(&pool), 0);

    // The real blocks still go back normally.
    for (char* p : got)
        KemAllocatorDeallocate(&pool, p, 32);
    KemAllocatorDeallocate(&pool, b, 32);
    KemAllocatorDeallocate(&other, foreign, 32);
    // The three drained blocks and b together fill the pool's single page, so that page now counts
    // as entirely free.
    EXPECT_EQ(KemPoolAllocatorGetFreePageCount(&pool), 1);
    KemAllocatorDeallocate(&pool, nullptr, 32); // null is ignored
    KemPoolAllocatorDestruct(&other);
    KemPoolAllocatorDestruct(&pool);
}

// Pool functions take a plain KemAllocator and so have to recognise their own kind. The two arrays
// are matched by index: the test allocator is refused for its type, the default allocator for
// having no pool behind it.
TEST_F(KemPoolAllocatorTest, OperationsOnSomethingElseThanAPoolAreRefused)
{
    KemTestAllocator plain;
    KemAllocator* notPools[] = {plain.get(), KemAllocatorGetDefault()};
    const int reasons[] = {KemPoolStatInvalidAllocatorType, KemPoolStatNullPoolAllocator};
    for (int i = 0; i < 2; ++i)
    {
        SCOPED_TRACE(i);
        KemAllocator* a = notPools[i];
        uint64_t before = StatOf(reasons[i]);
        EXPECT_EQ(KemPoolAllocatorGetPageCount(a), -1);
        EXPECT_EQ(KemPoolAllocatorGetFreePageCount(a), -1);
        EXPECT_EQ(KemPoolAllocatorGetFreeBlockCount(a), -1);
        EXPECT_EQ(KemPoolAllocatorFreeUnusedPages(a), -1);
        EXPECT_FALSE(KemPoolAllocatorReconfigure(a, 16, 4));
        KemPoolAllocatorDestruct(a); // refused, the allocator is untouched
        EXPECT_NE(a->allocate, nullptr);
        // Six calls were made on this allocator, the four queries, the reconfiguration and the
        // destruct, and each counts one refusal.
        EXPECT_EQ(StatOf(reasons[i]), before + 6);
    }
    // The refusals must also not have asked the allocator for memory on the way.
    EXPECT_EQ(plain.Allocations(), 0u);

    // A destroyed pool is no pool any more.
    KemAllocator pool;
    ASSERT_NE(Make(&pool, 16, 2), nullptr);
    KemPoolAllocatorDestruct(&pool);
    EXPECT_EQ(KemPoolAllocatorGetPageCount(&pool), -1);
}

// Checks calls made while the module is down. The pool is built before the shutdown on purpose, so
// that calls on an otherwise valid pool are refused as well.
TEST_F(KemPoolAllocatorTest, ModuleStateIsChecked)
{
    EXPECT_TRUE(KemPoolAllocatorIsInitialized());
    EXPECT_FALSE(KemPoolAllocatorInitialize());
    EXPECT_EQ(StatOf(KemPoolStatAlreadyInitialized), 1u);

    KemAllocator pool;
    ASSERT_NE(Make(&pool, 16, 2), nullptr);
    KemPoolAllocatorUninitialize();
    EXPECT_FALSE(KemPoolAllocatorIsInitialized());
    KemAllocator refused;
    EXPECT_EQ(Make(&refused, 16, 2), nullptr);
    EXPECT_EQ(KemPoolAllocatorGetPageCount(&pool), -1);
    EXPECT_FALSE(KemPoolAllocatorReconfigure(&pool, 32, 2));
    // The three are the construction, the page count query and the reconfiguration. Asking whether
    // the module is initialized is not counted.
    EXPECT_EQ(StatOf(KemPoolStatNotInitialized), 3u);
    KemPoolAllocatorUninitialize(); // down already: counted again
    EXPECT_EQ(StatOf(KemPoolStatNotInitialized), 4u);

    ASSERT_TRUE(KemPoolAllocatorInitialize()); // counters start again from 0
    EXPECT_EQ(StatOf(KemPoolStatNotInitialized), 0u);
    // The pool outlives the module restart and can still be destructed. Without this call its
    // control memory would fail the leak check in TearDown.
    KemPoolAllocatorDestruct(&pool);
}

TEST_F(KemPoolAllocatorTest, ConstructAndReconfigureRefuseBadGeometry)
{
    // The limit is 336 bytes. Eleven blocks need 16 + 32 * 11 = 368, and ten blocks of 25 bytes
    // need 16 + 40 * 10 = 416, so both are refused while the exact fit is accepted.
    pages_.SetMaxSize(16 + 32 * 10); // exactly ten 24-byte blocks
    KemAllocator pool;
    ASSERT_NE(Make(&pool, 24, 10), nullptr);
    KemAllocator refused;
    EXPECT_EQ(Make(&refused, 24, 11), nullptr);
    EXPECT_EQ(Make(&refused, 25, 10), nullptr);
    EXPECT_EQ(StatOf(KemPoolStatPageTooLarge), 2u);
    // With the allocator's limit out of the way, the next two refusals have to come from the size
    // arithmetic. 0xFFFFFFF0 + 8 still fits in 32 bits, but two such blocks do not; 0xFFFFFFFF + 8
    // does not fit even once.
    pages_.SetMaxSize(0xFFFFFFFFu);
    EXPECT_EQ(Make(&refused, 0xFFFFFFF0u, 2), nullptr); // page beyond 32 bits
    EXPECT_EQ(Make(&refused, 0xFFFFFFFFu, 1), nullptr); // stride beyond 32 bits
    EXPECT_EQ(StatOf(KemPoolStatPageTooLarge), 4u);
    EXPECT_EQ(Make(&refused, 0, 10), nullptr);
    EXPECT_EQ(Make(&refused, 16, 0), nullptr);
    EXPECT_EQ(KemPoolAllocatorConstruct(&refused, nullptr, control_.get(), 16, 2), nullptr);
    EXPECT_EQ(StatOf(KemPoolStatInvalidConstructParameters), 3u);

    // Refused reconfigurations leave the pool as it was.
    void* block = KemAllocatorAllocate(&pool, 24);
    pages_.SetMaxSize(16 + 32 * 10);
    EXPECT_FALSE(KemPoolAllocatorReconfigure(&pool, 25, 10));
    EXPECT_FALSE(KemPoolAllocatorReconfigure(&pool, 0, 10));
    EXPECT_FALSE(KemPoolAllocatorReconfigure(&pool, 16, 0));
    // Just the 25-byte attempt adds to this counter, taking it from 4 to 5; the zero arguments are
    // not counted as a page that is too large.
    EXPECT_EQ(StatOf(KemPoolStatPageTooLarge), 5u);
    EXPECT_EQ(pool.maxSize, 24u);
    EXPECT_EQ(KemPoolAllocatorGetFreeBlockCount(&pool), 9);
    KemAllocatorDeallocate(&pool, block, 24);
    KemPoolAllocatorDestruct(&pool);
}

TEST_F(KemPoolAllocatorTest, AllocationFailuresAreReportedAndLeaveNothingBehind)
{
    // Control allocator failing: nothing is built, nothing leaks.
    KemAllocator pool;
    // FailAt(1) makes the next request to that allocator fail, and only that one: further down,
    // the allocation right after a failed one succeeds.
    control_.FailAt(1);
    EXPECT_EQ(Make(&pool, 16, 4), nullptr);
    EXPECT_EQ(StatOf(KemPoolStatInitializationFailed), 1u);
    control_.SetMaxSize(8); // too small for the pool's record: never asked
    uint64_t calls = control_.Allocations();
    EXPECT_EQ(Make(&pool, 16, 4), nullptr);
    EXPECT_EQ(control_.Allocations(), calls);
    control_.SetMaxSize(0xFFFFFFFFu);

    ASSERT_NE(Make(&pool, 16, 4), nullptr);
    pages_.FailAt(1);
    EXPECT_EQ(KemAllocatorAllocate(&pool, 16), nullptr);
    // One failed page request counts twice, once for the page and once for the block that could
    // not be served from it. The pool stays usable, with no page recorded.
    EXPECT_EQ(StatOf(KemPoolStatPageAllocationFailed), 1u);
    EXPECT_EQ(StatOf(KemPoolStatBlockAllocationFailed), 1u);
    EXPECT_EQ(KemPoolAllocatorGetPageCount(&pool), 0);
    void* block = KemAllocatorAllocate(&pool, 16);
    ASSERT_NE(block, nullptr);

    // A reconfiguration whose records cannot be allocated changes nothing.
    for (uint64_t n = 1; n <= 2; ++n)
    {
        control_.FailAt(n);
        EXPECT_FALSE(KemPoolAllocatorReconfigure(&pool, 64, 4));
        EXPECT_EQ(pool.maxSize, 16u);
        EXPECT_EQ(KemPoolAllocatorGetFreeBlockCount(&pool), 3);
    }
    control_.FailAt(0);
    KemAllocatorDeallocate(&pool, block, 16);
    KemPoolAllocatorDestruct(&pool);
}

TEST_F(KemPoolAllocatorTest, CountersAndGivingBackUnusedPages)
{
    // These totals are not tied to one pool, so the test works with differences from the values
    // read here.
    uint32_t pagesBefore, bytesBefore;
    KemPoolAllocatorGetPageTotals(&pagesBefore, &bytesBefore);
    KemAllocator pool;
    ASSERT_NE(Make(&pool, 40, 4), nullptr); // stride 48, page 208 bytes
    std::vector<void*> blocks;
    for (int i = 0; i < 10; ++i)
        blocks.push_back(KemAllocatorAllocate(&pool, 40));
    // Ten blocks at four per page take three pages, that is twelve blocks with two left free.
    EXPECT_EQ(KemPoolAllocatorGetPageCount(&pool), 3);
    EXPECT_EQ(KemPoolAllocatorGetFreeBlockCount(&pool), 2);
    EXPECT_EQ(KemPoolAllocatorGetFreePageCount(&pool), 0);
    uint32_t pages, bytes;
    KemPoolAllocatorGetPageTotals(&pages, &bytes);
    EXPECT_EQ(pages - pagesBefore, 3u);
    EXPECT_EQ(bytes - bytesBefore, 3u * 208);
    EXPECT_EQ(StatOf(KemPoolStatBlockAllocated), 10u);
    EXPECT_EQ(StatOf(KemPoolStatPageAllocated), 3u);

    // Empty the first page (blocks 0-3) and one block of the second.
    for (int i : {1, 3, 0, 5, 2})
        KemAllocatorDeallocate(&pool, blocks[i], 40);
    EXPECT_EQ(KemPoolAllocatorGetFreePageCount(&pool), 1);
    // Two blocks were free before and five came back. Releasing the first page takes its four
    // blocks off the free list, which leaves 7 - 4 = 3.
    EXPECT_EQ(KemPoolAllocatorGetFreeBlockCount(&pool), 7);
    EXPECT_EQ(KemPoolAllocatorFreeUnusedPages(&pool), 1);
    EXPECT_EQ(KemPoolAllocatorGetPageCount(&pool), 2);
    EXPECT_EQ(KemPoolAllocatorGetFreeBlockCount(&pool), 3);
    EXPECT_EQ(KemPoolAllocatorFreeUnusedPages(&pool), 0);
    EXPECT_EQ(StatOf(KemPoolStatPageDeallocated), 1u);
    EXPECT_EQ(StatOf(KemPoolStatBlockDeallocated), 5u);
    KemPoolAllocatorGetPageTotals(&pages, &bytes);
    EXPECT_EQ(pages - pagesBefore, 2u);
    EXPECT_EQ(bytes - bytesBefore, 2u * 208);

    // The remaining free list keeps its order: the third page's unused tail, then block 5.
    char* tail = (char*)blocks[9];
    EXPECT_EQ(KemAllocatorAllocate(&pool, 40), tail + 48);
    EXPECT_EQ(KemAllocatorAllocate(&pool, 40), tail + 96);
    EXPECT_EQ(KemAllocatorAllocate(&pool, 40), blocks[5]);
    // The old pointers in these two entries went away with the first page. Reusing the entries
    // lets the loop below free the eight blocks now in use, which fill the two remaining pages.
    blocks[0] = tail + 48;
    blocks[1] = tail + 96;
    KemPoolAllocatorLogStatistics();
    for (int i : {0, 1, 4, 5, 6, 7, 8, 9})
        KemAllocatorDeallocate(&pool, blocks[i], 40);
    EXPECT_EQ(KemPoolAllocatorGetFreePageCount(&pool), 2);
    KemPoolAllocatorDestruct(&pool);
    KemPoolAllocatorGetPageTotals(&pages, &bytes);
    EXPECT_EQ(pages, pagesBefore);
    EXPECT_EQ(bytes, bytesBefore);
}

namespace
{
// Each worker allocates and frees at random, stamps every block it holds with its own
// pattern over the whole requested size, and checks the stamp before giving it back.
struct Worker
{
    // The pool, the counter and the flag are shared by the workers of a group; the other fields
    // are set separately for each.
    KemAllocator* pool;
    uint32_t size;
    int iterations;
    uint8_t pattern;
    std::atomic<int>* progress; // iterations done by all workers
    std::atomic<bool>* failed;
};

// Runs on each worker thread. A block handed to two workers at once would be overwritten with the
// other's pattern, and the check before the free can then notice it.
int32_t WorkerBody(KemThread*, void* user)
{
    Worker* w = (Worker*)user;
    std::mt19937 rng(w->pattern);
    std::vector<uint8_t*> held;
    for (int i = 0; i < w->iterations; ++i)
    {
        // With nothing held the worker must allocate, and with 64 blocks held it must free. In
        // between a random bit decides, so the number held keeps moving up and down.
        if (held.empty() || (held.size() < 64 && rng() % 2 == 0))
        {
            uint8_t* p = (uint8_t*)KemAllocatorAllocate(w->pool, w->size);
            if (!p)
            {
                *w->failed = true;
                break;
            }
            memset(p, w->pattern, w->size);
            held.push_back(p);
        }
        else
        {
            size_t k = rng() % held.size();
            uint8_t* p = held[k];
            for (uint32_t j = 0; j < w->size; ++j)
                if (p[j] != w->pattern)
                    *w->failed = true;
            KemAllocatorDeallocate(w->pool, p, w->size);
            // Moves the last entry into the gap, so removal needs no shifting; the order of held
            // does not matter.
            held[k] = held.back();
            held.pop_back();
        }
        w->progress->fetch_add(1);
    }
    // Gives back what is left, also after a failed allocation, so that the final free counts can
    // be complete.
    for (uint8_t* p : held)
        KemAllocatorDeallocate(w->pool, p, w->size);
    return 0;
}

struct WorkerGroup
{
    std::atomic<int> progress{0};
    std::atomic<bool> failed{false};
    std::vector<Worker> workers;
    std::vector<KemThread> threads;

    void Start(KemAllocator* pool, int count, uint32_t size, int iterations)
    {
        // Both vectors get their full size first, because the threads are given addresses of their
        // elements. Growing a vector later would move the elements and leave those pointers
        // dangling.
        workers.resize(count);
        threads.resize(count);
        for (int i = 0; i < count; ++i)
        {
            // Patterns start at 0x10 and differ by worker, and the same value seeds the worker's
            // random sequence.
            workers[i] = {pool, size, iterations, (uint8_t)(0x10 + i), &progress, &failed};
            ASSERT_NE(KemThreadConstruct(&threads[i], "pool worker", 0, 0, WorkerBody, &workers[i]), nullptr);
        }
        for (auto& t : threads)
            ASSERT_TRUE(KemThreadStart(&t));
    }
    // Destructing the threads serves as the join: the tests read the failure flag and destruct the
    // pool right afterwards, so the workers must have ended by the time this returns.
    void Join()
    {
        for (auto& t : threads)
            KemThreadDestruct(&t);
    }
};
} // namespace

TEST_F(KemPoolAllocatorTest, ThreadsAllocateAndFreeConcurrently)
{
    KemAllocator pool;
    ASSERT_NE(Make(&pool, 48, 16), nullptr);
    WorkerGroup group;
    group.Start(&pool, 8, 48, 20000);
    group.Join();
    EXPECT_FALSE(group.failed.load());
    int32_t pageCount = KemPoolAllocatorGetPageCount(&pool);
    // Counts must add up once the threads are gone: each page has its 16 blocks back, including
    // blocks a worker thread kept at hand.
    EXPECT_EQ(KemPoolAllocatorGetFreeBlockCount(&pool), pageCount * 16);
    EXPECT_EQ(KemPoolAllocatorGetFreePageCount(&pool), pageCount);
    KemPoolAllocatorDestruct(&pool);
}

TEST_F(KemPoolAllocatorTest, ReconfigureWithoutPagesStartsNoCollector)
{
    KemAllocator pool;
    ASSERT_NE(Make(&pool, 16, 4), nullptr);
    ASSERT_TRUE(KemPoolAllocatorReconfigure(&pool, 100, 3));
    EXPECT_EQ(pool.maxSize, 100u);
    char* p = (char*)KemAllocatorAllocate(&pool, 100);
    ASSERT_NE(p, nullptr);
    memset(p, 1, 100);
    // The page has the new geometry: 100 + 8 rounds up to 112, and three of those plus the header
    // make 352 bytes.
    EXPECT_EQ(pages_.LiveBytes(), 3u * 112 + kPageHeader);
    KemAllocatorDeallocate(&pool, p, 100);
    KemPoolAllocatorDestruct(&pool); // returns at once: there is no collector to wait for
}

// Reconfiguring a pool that holds pages starts the collector, which pauses 2 s after
// its pass; destruct waits for it. Both scenarios share this one test so the pauses overlap.
TEST_F(KemPoolAllocatorTest, ReconfigurationKeepsOldBlocksApartAndWorksUnderLoad)
{
    // Old blocks never serve the larger size.
    KemTestAllocator grownPages;
    KemAllocator grown;
    ASSERT_NE(KemPoolAllocatorConstruct(&grown, grownPages.get(), control_.get(), 16, 4), nullptr);
    char* a = (char*)KemAllocatorAllocate(&grown, 16);
    char* b = (char*)KemAllocatorAllocate(&grown, 16);
    ASSERT_TRUE(a && b);
    const uint64_t oldPageBytes = 4 * 24 + kPageHeader;

    // Under load: workers keep using a second pool while it is reconfigured.
    KemAllocator busy;
    ASSERT_NE(Make(&busy, 32, 8), nullptr);
    WorkerGroup group;
    // The workers ask for 24 bytes, which fits both the 32-byte blocks in use now and the 64-byte
    // blocks after the change.
    group.Start(&busy, 4, 24, 40000);

    ASSERT_TRUE(KemPoolAllocatorReconfigure(&grown, 256, 4));
    EXPECT_EQ(grown.maxSize, 256u);
    KemAllocatorDeallocate(&grown, a, 16);
    EXPECT_EQ(KemPoolAllocatorGetFreeBlockCount(&grown), 0); // a stayed off the new list
    std::vector<char*> big;
    // Twelve blocks fill exactly three new pages of four, so no new block stays free and the
    // counts below are exact.
    for (int i = 0; i < 12; ++i)
    {
        char* p = (char*)KemAllocatorAllocate(&grown, 256);
        ASSERT_NE(p, nullptr);
        EXPECT_NE(p, a);
        EXPECT_NE(p, b);
        memset(p, 0x5A, 256); // an old 24-byte slot here would overrun its page
        big.push_back(p);
    }
    EXPECT_EQ(KemPoolAllocatorGetPageCount(&grown), 3);
    // A new page takes 4 * 264 + 16 = 1072 bytes, three of them 3216. The old page of 112 bytes is
    // still there because b is in use.
    const uint64_t newPageBytes = 3 * (4 * 264 + kPageHeader);
    EXPECT_EQ(grownPages.LiveBytes(), newPageBytes + oldPageBytes);
    // b is the old page's last block in use: giving it back frees that page at once.
    KemAllocatorDeallocate(&grown, b, 16);
    EXPECT_EQ(grownPages.LiveBytes(), newPageBytes);
    EXPECT_EQ(KemPoolAllocatorGetFreeBlockCount(&grown), 0);

    // Reconfigure the busy pool once it has pages, then let the workers run on.
    EXPECT_TRUE(KemTestWaitUntil([&] { return group.progress.load() >= 2000 || group.failed.load(); }));
    ASSERT_TRUE(KemPoolAllocatorReconfigure(&busy, 64, 8));
    group.Join();
    EXPECT_FALSE(group.failed.load());
    // Workers free blocks of both sizes after the change. Zero counters mean that none of them was
    // taken for a foreign or an already freed block.
    EXPECT_EQ(StatOf(KemPoolStatInvalidUserPointer), 0u);
    EXPECT_EQ(StatOf(KemPoolStatBlockAlreadyDeallocated), 0u);
    EXPECT_EQ(StatOf(KemPoolStatInvalidFreeBlockCounter), 0u);

    for (char* p : big)
        KemAllocatorDeallocate(&grown, p, 256);
    KemPoolAllocatorDestruct(&grown);
    KemPoolAllocatorDestruct(&busy);
    EXPECT_EQ(grownPages.LiveBlocks(), 0u);
    EXPECT_EQ(grownPages.BadFrees(), 0u);
}
