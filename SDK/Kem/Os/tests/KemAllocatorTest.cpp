/*
 * Checks three allocation layers: the default allocator's life cycle, the test allocator's planned
 * failures, and what happens when the heap itself refuses a request. The test allocator counts
 * blocks and compares sizes on free. The heap test installs a global handler, so it removes it
 * again before shutdown.
 */
#include <gtest/gtest.h>

#include "Os/KemAllocator.h"
#include "Os/KemMemory.h"
#include "Os/testing/KemTestAllocator.h"

TEST(KemAllocator, DefaultAllocatorServesAndFrees)
{
    ASSERT_TRUE(KemDefaultAllocatorInitialize());
    KemAllocator* a = KemAllocatorGetDefault();
    EXPECT_EQ(a, KemDefaultAllocatorGet());
    EXPECT_EQ(a->maxSize, 0xFFFFFFFFu);
    EXPECT_EQ(a->context, nullptr);
    void* p = KemAllocatorAllocate(a, 100);
    ASSERT_NE(p, nullptr);
    KemAllocatorDeallocate(a, p, 100);
    KemDefaultAllocatorUninitialize();
}

TEST(KemAllocator, TestAllocatorFailsOnDemandAndChecksSizes)
{
    KemTestAllocator t;
    // Only the second allocation fails: a is served, the next call gives null, and b is served
    // again, which leaves two live blocks.
    t.FailAt(2);
    void* a = KemAllocatorAllocate(t.get(), 8);
    EXPECT_NE(a, nullptr);
    EXPECT_EQ(KemAllocatorAllocate(t.get(), 8), nullptr);
    void* b = KemAllocatorAllocate(t.get(), 16);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(t.LiveBlocks(), 2u);
    KemAllocatorDeallocate(t.get(), a, 8);
    // The mismatch is counted, yet the block is still released, so LiveBlocks drops to 0.
    KemAllocatorDeallocate(t.get(), b, 15); // wrong size is noticed
    EXPECT_EQ(t.BadFrees(), 1u);
    EXPECT_EQ(t.LiveBlocks(), 0u);
}

namespace
{
int g_handlerCalls = 0;
bool RefuseOnce(size_t)
{
    ++g_handlerCalls;
    return false;
}
} // namespace

TEST(KemMemory, OutOfMemoryHandlerIsAskedOnceAndNullReturned)
{
    ASSERT_TRUE(KemMemoryInitialize());
    g_handlerCalls = 0;
    KemMemorySetOutOfMemoryHandler(RefuseOnce);
    // More than the address space can hold: the heap refuses, the handler gives up.
    void* p = KemMemoryAllocate(SIZE_MAX / 2);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(g_handlerCalls, 1);
    KemMemorySetOutOfMemoryHandler(nullptr);
    KemMemoryUninitialize();
}
