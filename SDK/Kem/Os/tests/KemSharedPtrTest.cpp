/*
 * Exercises the reference counting behind KemSharedPtr and KemWeakPtr, which share one count block
 * taken from the given allocator. The use count decides when the deleter runs; the weak count
 * decides when the block is freed, with the strong owners together holding one weak reference. The
 * fixture passes CountingDeleter, which records its calls in a Tracked object, and checks after
 * each test that no block is left over. One test races copies and weak locks across threads, and a
 * death test covers a use count that drops below zero.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "Os/KemAssert.h"
#include "Os/KemSharedPtr.h"
#include "Os/testing/KemTestAllocator.h"

namespace
{
// Stands in for the owned object. It is never really freed, so its counters can still be read
// after the deleter has run.
struct Tracked
{
    int deletes = 0;
    KemAllocator* deletedWith = nullptr;
};

void CountingDeleter(void* object, KemAllocator* allocator)
{
    auto* t = static_cast<Tracked*>(object);
    ++t->deletes;
    t->deletedWith = allocator;
}

class KemSharedPtrTest : public ::testing::Test
{
protected:
    // Runs after each test body, so a count block that was leaked or wrongly freed fails the test
    // even where the body does not look.
    void TearDown() override
    {
        EXPECT_EQ(alloc.LiveBlocks(), 0u);
        EXPECT_EQ(alloc.BadFrees(), 0u);
    }
    KemTestAllocator alloc;
    Tracked obj;
};
} // namespace

TEST_F(KemSharedPtrTest, ConstructDestructRunsDeleterOnceAndFreesBlock)
{
    KemSharedPtr p;
    ASSERT_EQ(KemSharedPtrConstruct(&p, &obj, alloc.get(), CountingDeleter), &p);
    EXPECT_EQ(p.counts->useCount.load(), 1);
    EXPECT_EQ(p.counts->weakCount.load(), 1);
    // The tracked object is not allocated here, so these 8 bytes are the count block alone.
    EXPECT_EQ(alloc.LiveBytes(), 8u);
    KemSharedPtrDestruct(&p);
    EXPECT_EQ(obj.deletes, 1);
    EXPECT_EQ(obj.deletedWith, alloc.get());
    EXPECT_EQ(p.counts, nullptr);
    EXPECT_EQ(p.object, nullptr);
}

TEST_F(KemSharedPtrTest, AssignCountsCopiesAndReleasesTheOldObject)
{
    Tracked other;
    // Assign releases what its target held before, so c must start as a valid empty pointer.
    // Construct fills a and b without needing an earlier value.
    KemSharedPtr a, b, c = {};
    ASSERT_TRUE(KemSharedPtrConstruct(&a, &obj, alloc.get(), CountingDeleter));
    ASSERT_TRUE(KemSharedPtrConstruct(&b, &other, alloc.get(), CountingDeleter));

    KemSharedPtrAssign(&c, &a); // empty <- a
    EXPECT_EQ(a.counts->useCount.load(), 2);
    KemSharedPtrAssign(&c, &c); // self: nothing changes
    EXPECT_EQ(a.counts->useCount.load(), 2);
    KemSharedPtrAssign(&c, &a); // same block: nothing changes
    EXPECT_EQ(a.counts->useCount.load(), 2);

    KemSharedPtrAssign(&b, &a); // b's only reference goes: other is deleted
    EXPECT_EQ(other.deletes, 1);
    EXPECT_EQ(b.object, &obj);
    EXPECT_EQ(a.counts->useCount.load(), 3);

    KemSharedPtr empty = {};
    // Assigning an empty pointer is a release: the use count goes from 3 to 2, and a and b stay
    // owners.
    KemSharedPtrAssign(&c, &empty);
    EXPECT_EQ(c.counts, nullptr);
    EXPECT_EQ(a.counts->useCount.load(), 2);

    KemSharedPtrDestruct(&a);
    EXPECT_EQ(obj.deletes, 0);
    KemSharedPtrDestruct(&b);
    EXPECT_EQ(obj.deletes, 1);
}

TEST_F(KemSharedPtrTest, WeakLockFailsAfterExpiryAndKeepsBlockUntilWeakGoes)
{
    KemSharedPtr p;
    ASSERT_TRUE(KemSharedPtrConstruct(&p, &obj, alloc.get(), CountingDeleter));
    KemWeakPtr w;
    KemWeakPtrConstructFromShared(&w, &p);
    EXPECT_EQ(p.counts->weakCount.load(), 2);

    // Needs no initial value: Lock writes it as an output, and on failure leaves it empty, as
    // checked further down.
    KemSharedPtr locked;
    ASSERT_TRUE(KemWeakPtrLock(&w, &locked));
    EXPECT_EQ(locked.object, &obj);
    EXPECT_EQ(p.counts->useCount.load(), 2);
    KemSharedPtrDestruct(&locked);

    // The last strong owner goes: the use count drops from 1 to 0, which runs the deleter, and the
    // weak count drops from 2 to 1, which keeps the block alive so that w can still read the zero.
    KemSharedPtrRelease(&p);
    EXPECT_EQ(obj.deletes, 1);
    EXPECT_EQ(alloc.LiveBlocks(), 1u); // the count block waits for the weak pointer
    EXPECT_EQ(w.counts->useCount.load(), 0);
    EXPECT_EQ(w.counts->weakCount.load(), 1);
    // Once the use count has reached zero it must not rise again, or a lock would hand out a
    // deleted object.
    EXPECT_FALSE(KemSharedPtrTryIncrementUseCount(w.counts));
    EXPECT_FALSE(KemWeakPtrLock(&w, &locked));
    EXPECT_EQ(locked.counts, nullptr);

    KemWeakPtrDestruct(&w);
    EXPECT_EQ(alloc.LiveBlocks(), 0u);
    EXPECT_EQ(obj.deletes, 1);
}

TEST_F(KemSharedPtrTest, EmptyPointersAndSwap)
{
    KemSharedPtr e = {};
    KemSharedPtrRelease(&e);
    KemSharedPtrDestruct(&e);
    KemWeakPtr we;
    KemWeakPtrConstructFromShared(&we, &e);
    EXPECT_EQ(we.counts, nullptr);
    KemWeakPtrRelease(&we);
    KemSharedPtr s;
    EXPECT_FALSE(KemWeakPtrLock(&we, &s));
    EXPECT_FALSE(KemSharedPtrTryIncrementUseCount(nullptr));

    KemSharedPtr p;
    ASSERT_TRUE(KemSharedPtrConstruct(&p, &obj, alloc.get(), CountingDeleter));
    // Swap moves ownership without touching the counts, so from here e is the owner to destruct
    // and p is empty.
    EXPECT_TRUE(KemSharedPtrSwap(&p, &e));
    EXPECT_EQ(p.counts, nullptr);
    EXPECT_EQ(e.object, &obj);
    KemWeakPtr w1, w2 = {};
    KemWeakPtrConstructFromShared(&w1, &e);
    EXPECT_TRUE(KemWeakPtrSwap(&w1, &w2));
    EXPECT_EQ(w1.counts, nullptr);
    EXPECT_EQ(w2.object, &obj);
    KemSharedPtrDestruct(&e);
    KemWeakPtrDestruct(&w2);
    EXPECT_EQ(obj.deletes, 1);
}

TEST_F(KemSharedPtrTest, AllocationFailureLeavesObjectUntouched)
{
    // Makes the next allocation fail, which is the one for the count block. The object then still
    // belongs to the caller, so the deleter must not run.
    alloc.FailAt(1);
    KemSharedPtr p;
    EXPECT_EQ(KemSharedPtrConstruct(&p, &obj, alloc.get(), CountingDeleter), nullptr);
    EXPECT_EQ(p.counts, nullptr);
    KemSharedPtrDestruct(&p); // an empty pointer: no deleter
    EXPECT_EQ(obj.deletes, 0);
}

TEST_F(KemSharedPtrTest, ConcurrentCopiesAndWeakLocksDeleteExactlyOnce)
{
    for (int round = 0; round < 20; ++round)
    {
        Tracked t;
        KemSharedPtr root;
        ASSERT_TRUE(KemSharedPtrConstruct(&root, &t, alloc.get(), CountingDeleter));
        KemWeakPtr weak;
        KemWeakPtrConstructFromShared(&weak, &root);
        std::atomic<bool> go{false};
        std::atomic<int> lockedAfterDelete{0};
        std::vector<std::thread> threads;
        // Each thread gets a strong copy of its own, made before any thread starts, so the use
        // count stands at 5 including root.
        std::vector<KemSharedPtr> copies(4);
        for (auto& c : copies)
        {
            c = {};
            KemSharedPtrAssign(&c, &root);
        }
        for (int i = 0; i < 4; ++i)
            threads.emplace_back([&, i] {
                // Spinning on the flag lets the threads begin together, which makes their count
                // updates more likely to collide.
                while (!go.load())
                {
                }
                for (int k = 0; k < 200; ++k)
                {
                    KemSharedPtr s;
                    if (KemWeakPtrLock(&weak, &s))
                    {
                        // The deletes field is a plain int. It is read here while the lock keeps
                        // the object alive, and by the main thread only after the joins.
                        if (t.deletes != 0)
                            ++lockedAfterDelete;
                        KemSharedPtrDestruct(&s);
                    }
                }
                // A thread drops its copy only after its 200 locks, and the last of the four to do
                // so runs the deleter.
                KemSharedPtrDestruct(&copies[i]);
            });
        KemSharedPtrDestruct(&root);
        go = true;
        for (auto& th : threads)
            th.join();
        EXPECT_EQ(t.deletes, 1);
        EXPECT_EQ(lockedAfterDelete.load(), 0);
        // The threads lock through this weak pointer, so it may go only after they have been
        // joined. It frees the round's count block.
        KemWeakPtrDestruct(&weak);
    }
}

namespace
{
void ReleaseExpiredCount()
{
    KemSharedPtrCountBlock block;
    // With no strong owner left, one more release takes the use count from 0 to -1 and trips the
    // assertion before the null deleter is needed.
    block.useCount = 0;
    block.weakCount = 1;
    KemSharedPtr p = {&block, nullptr, nullptr, nullptr};
    KemSharedPtrRelease(&p);
}
} // namespace

TEST(KemSharedPtrDeathTest, ReleasingAnExpiredCountIsABrokenInvariant)
{
    // The death test runs the call in a child process and matches the pattern against its error
    // output, so the message has to contain both the condition and the function name.
    EXPECT_DEATH(ReleaseExpiredCount(), "newVal >= 0.*KemSharedPtrRefCountDecUseCount");
}
