/*
 * Tests the ring-buffer deque that KEM_DEQUE_DEFINE generates for an element type, once with
 * pointers and once with 16-byte samples. One slot always stays empty, so a ring of 32 slots holds
 * 31 elements and the next push has to double it. The tests drive wrapping, growth, refused growth
 * and reserving, and compare the result with a std::deque or with an earlier snapshot. Each deque
 * gets its memory from a counting test allocator, which must show no live blocks after the
 * destruct.
 */
#include <gtest/gtest.h>

#include <deque>
#include <random>

#include "Os/KemDeque.h"
#include "Os/testing/KemTestAllocator.h"

// A deque of 16-byte time samples, declared as a later module would.
struct TestSample
{
    int64_t a;
    int64_t b;
};
// Generates the KemDeque_TestSample type and the functions named after it, which ReserveAndSamples
// uses.
KEM_DEQUE_DEFINE(TestSample, TestSample);

namespace
{

// Copies the elements front to back by index, so two rings compare equal whatever slot their
// contents start at.
std::deque<void*> Contents(const KemDeque_KemVoidPtr* d)
{
    std::deque<void*> out;
    for (uint32_t i = 0; i < KemDeque_KemVoidPtrSize(d); ++i)
        out.push_back(*KemDeque_KemVoidPtrAt(d, i));
    return out;
}

void* P(uintptr_t i)
{
    // Gives a distinct, non-null value for each index (0 becomes 8, 1 becomes 16). The pointers
    // are only compared, never followed.
    return (void*)(i * 8 + 8);
}

TEST(KemDeque, StartsWith32SlotsAndDoublesKeepingOrder)
{
    KemTestAllocator ta;
    KemDeque_KemVoidPtr d;
    KemDeque_KemVoidPtrConstructDefault(&d, ta.get());
    // Constructing allocates nothing; the 32 slots come with the first push.
    EXPECT_EQ(0u, ta.Allocations());
    EXPECT_EQ(nullptr, KemDeque_KemVoidPtrFront(&d));
    EXPECT_FALSE(KemDeque_KemVoidPtrPopFront(&d));
    // Wrap the ring before it fills so that the doubling has to unwrap it.
    for (uintptr_t i = 0; i < 20; ++i)
        ASSERT_TRUE(KemDeque_KemVoidPtrPushBackValue(&d, P(i)));
    EXPECT_EQ(32u, KemDeque_KemVoidPtrSlots(&d));
    void* v = nullptr;
    // Taking 15 of 20 leaves five elements from slot 15 on. The 26 pushes that follow run past
    // slot 31 and go on at the start of the ring.
    for (uintptr_t i = 0; i < 15; ++i)
    {
        ASSERT_TRUE(KemDeque_KemVoidPtrTakeFront(&d, &v));
        EXPECT_EQ(P(i), v);
    }
    for (uintptr_t i = 20; i < 46; ++i) // 5 + 26 = 31 held: full
        ASSERT_TRUE(KemDeque_KemVoidPtrPushBackValue(&d, P(i)));
    EXPECT_EQ(32u, KemDeque_KemVoidPtrSlots(&d));
    EXPECT_EQ(31u, KemDeque_KemVoidPtrSize(&d));
    // The 32nd element would take the last free slot, so the ring doubles first. The order has to
    // survive although the contents were in two pieces.
    ASSERT_TRUE(KemDeque_KemVoidPtrPushBackValue(&d, P(46)));
    EXPECT_EQ(64u, KemDeque_KemVoidPtrSlots(&d));
    std::deque<void*> want;
    for (uintptr_t i = 15; i <= 46; ++i)
        want.push_back(P(i));
    EXPECT_EQ(want, Contents(&d));
    EXPECT_EQ(P(15), *KemDeque_KemVoidPtrFront(&d));
    EXPECT_EQ(P(46), *KemDeque_KemVoidPtrBack(&d));
    // Indexes run from 0 to 31 now, and one past the end gives null.
    EXPECT_EQ(nullptr, KemDeque_KemVoidPtrAt(&d, 32));
    KemDeque_KemVoidPtrDestruct(&d);
    EXPECT_EQ(0u, ta.LiveBlocks());
    EXPECT_EQ(0u, ta.BadFrees());
}

TEST(KemDeque, BothEndsMatchAModel)
{
    KemTestAllocator ta;
    KemDeque_KemVoidPtr d;
    KemDeque_KemVoidPtrConstructDefault(&d, ta.get());
    std::deque<void*> model;
    std::mt19937 rng(3);
    for (uintptr_t step = 0; step < 5000; ++step)
    {
        // Bias toward pushing early and popping late so the ring grows and drains.
        bool push = rng() % 100 < (step < 2500 ? 65u : 35u);
        bool front = rng() % 2;
        if (push)
        {
            // Each step pushes a different value, so an element that ends up in the wrong place
            // cannot go unnoticed.
            void* p = P(step);
            ASSERT_TRUE(front ? KemDeque_KemVoidPtrPushFront(&d, &p) : KemDeque_KemVoidPtrPushBack(&d, &p));
            front ? model.push_front(p) : model.push_back(p);
        }
        else
        {
            // On an empty deque the pop must return false at either end and change nothing.
            EXPECT_EQ(!model.empty(), front ? KemDeque_KemVoidPtrPopFront(&d) : KemDeque_KemVoidPtrPopBack(&d));
            if (!model.empty())
                front ? model.pop_front() : model.pop_back();
        }
        ASSERT_EQ(model.size(), KemDeque_KemVoidPtrSize(&d));
        if (!model.empty())
        {
            EXPECT_EQ(model.front(), *KemDeque_KemVoidPtrFront(&d));
            EXPECT_EQ(model.back(), *KemDeque_KemVoidPtrBack(&d));
        }
        // Size and both ends are compared at each step, the whole contents only at every 250th.
        if (step % 250 == 0)
        {
            ASSERT_EQ(model, Contents(&d));
        }
    }
    KemDeque_KemVoidPtrClear(&d);
    EXPECT_TRUE(KemDeque_KemVoidPtrEmpty(&d));
    KemDeque_KemVoidPtrDestruct(&d);
    EXPECT_EQ(0u, ta.LiveBlocks());
}

TEST(KemDeque, GrowthFailureLeavesItUnchanged)
{
    KemTestAllocator ta;
    KemDeque_KemVoidPtr d;
    KemDeque_KemVoidPtrConstructDefault(&d, ta.get());
    // The very first push has to allocate, so this failure must leave a deque with no slots at
    // all.
    ta.FailAt(1);
    EXPECT_FALSE(KemDeque_KemVoidPtrPushBackValue(&d, P(0)));
    EXPECT_TRUE(KemDeque_KemVoidPtrEmpty(&d));
    EXPECT_EQ(0u, KemDeque_KemVoidPtrSlots(&d));
    // 31 elements fill the 32 slots, so the next push at either end has to grow.
    for (uintptr_t i = 0; i < 31; ++i)
        ASSERT_TRUE(KemDeque_KemVoidPtrPushBackValue(&d, P(i)));
    auto before = Contents(&d);
    // Keeps failing from the next allocation on. Both pushes below ask for memory, so a single
    // forced failure would not cover the second.
    ta.FailFrom(1);
    void* p = P(99);
    EXPECT_FALSE(KemDeque_KemVoidPtrPushFront(&d, &p));
    EXPECT_FALSE(KemDeque_KemVoidPtrPushBack(&d, &p));
    ta.FailFrom(0);
    EXPECT_EQ(before, Contents(&d));
    EXPECT_EQ(32u, KemDeque_KemVoidPtrSlots(&d));
    // A maximum size below the doubled storage refuses without asking.
    ta.SetMaxSize(32 * sizeof(void*));
    // The count must not change, which shows that the size limit is checked before the allocator
    // is called.
    uint64_t calls = ta.Allocations();
    EXPECT_FALSE(KemDeque_KemVoidPtrPushBack(&d, &p));
    EXPECT_EQ(calls, ta.Allocations());
    EXPECT_EQ(before, Contents(&d));
    KemDeque_KemVoidPtrDestruct(&d);
    EXPECT_EQ(0u, ta.LiveBlocks());
}

TEST(KemDeque, ReserveAndSamples)
{
    KemTestAllocator ta;
    KemDeque_TestSample d;
    KemDeque_TestSampleConstructDefault(&d, ta.get());
    // The argument counts slots, not elements, and is used as given: the ring gets 101 slots and
    // is not rounded to 128.
    ASSERT_TRUE(KemDeque_TestSampleReserve(&d, 101)); // holds 100
    for (int64_t i = 0; i < 100; ++i)
    {
        TestSample s = {i, -i};
        ASSERT_TRUE(KemDeque_TestSamplePushBack(&d, &s));
    }
    EXPECT_EQ(101u, KemDeque_TestSampleSlots(&d));
    TestSample s = {100, -100};
    // The 101st sample does not fit into 101 slots, so the ring doubles to 202.
    ASSERT_TRUE(KemDeque_TestSamplePushBack(&d, &s));
    EXPECT_EQ(202u, KemDeque_TestSampleSlots(&d));
    EXPECT_EQ(0, KemDeque_TestSampleFront(&d)->a);
    EXPECT_EQ(-100, KemDeque_TestSampleBack(&d)->b);
    KemDeque_TestSampleDestruct(&d);

    KemDeque_KemVoidPtr p;
    KemDeque_KemVoidPtrConstructDefault(&p, ta.get());
    for (uintptr_t i = 0; i < 5; ++i)
        ASSERT_TRUE(KemDeque_KemVoidPtrPushBackValue(&p, P(i)));
    // The slot count must be greater than the number of elements held, because of the empty slot.
    // A refusal leaves the contents as they were.
    EXPECT_FALSE(KemRingBufferPointerReserve(&p, 5)); // cannot hold 5 in 5 slots
    EXPECT_TRUE(KemRingBufferPointerReserve(&p, 64));
    EXPECT_EQ(64u, KemDeque_KemVoidPtrSlots(&p));
    EXPECT_EQ(P(0), *KemDeque_KemVoidPtrFront(&p));
    EXPECT_EQ(5u, KemDeque_KemVoidPtrSize(&p));
    KemDeque_KemVoidPtrDestruct(&p);
    EXPECT_EQ(0u, ta.LiveBlocks());
    EXPECT_EQ(0u, ta.BadFrees());
}

} // namespace
