/*
 * Exercises generated vectors of numbers, log entries and allocated strings: their growth,
 * editing, comparison, sorting, swapping and precondition checks. The failure cases run an
 * operation again and again while a later allocation fails each time, and check that nothing has
 * changed or leaked until the operation succeeds. Vectors are built into raw memory by a Construct
 * call and give their storage back in Destruct. Tests on the string fixture have its allocator
 * counted in TearDown, while the others bring their own.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "KemContainerTestTypes.h"
#include "Os/KemVector.h"

// A later module declares its own family with one line, exactly like this.
KEM_VECTOR_DEFINE_IN(TestText, TestText, TestTextOps, "KemTest");

namespace
{

std::vector<std::string> Contents(const KemVector_TestText* v)
{
    // Copies the texts, so a snapshot stays valid when the vector moves its storage or frees its
    // elements.
    std::vector<std::string> out;
    for (TestText* p = v->begin; p != v->end; ++p)
        out.emplace_back(p->data);
    return out;
}

std::vector<uint32_t> Contents(const KemVector_KemUint* v)
{
    return std::vector<uint32_t>(v->begin, v->end);
}

class TextVector : public ::testing::Test
{
protected:
    // Builds v from raw memory, so it must not hold storage already. Pushing one text at a time
    // lets the capacity double as it goes: three texts end with room for 4, five with room for 8.
    void Fill(KemVector_TestText* v, std::initializer_list<const char*> texts)
    {
        KemVector_TestTextConstructDefault(v, ta.get());
        for (const char* s : texts)
        {
            TextHolder h(s, ta.get());
            ASSERT_TRUE(KemVector_TestTextPushBack(v, &h.t));
        }
    }

    // Runs op with the n-th allocation from now failing, n = 1, 2, ... until it succeeds.
    // Every failed run must leave the vector's contents and capacity as they were and
    // give back whatever it took.
    template <class Op>
    void WalkFailures(KemVector_TestText* v, Op op)
    {
        // The last pass carries the operation out, so one call changes the vector exactly once and
        // the next one starts from the result.
        for (uint64_t n = 1;; ++n)
        {
            auto before = Contents(v);
            uint32_t capacity = KemVector_TestTextCapacity(v);
            size_t blocks = ta.LiveBlocks();
            ta.FailAt(n);
            bool ok = op();
            ta.FailAt(0);
            if (ok)
                break;
            EXPECT_EQ(before, Contents(v)) << "failure " << n;
            EXPECT_EQ(capacity, KemVector_TestTextCapacity(v)) << "failure " << n;
            EXPECT_EQ(blocks, ta.LiveBlocks()) << "failure " << n;
            ASSERT_LT(n, 1000u);
        }
        EXPECT_EQ(0u, ta.BadFrees());
    }

    void TearDown() override
    {
        EXPECT_EQ(0u, ta.LiveBlocks());
        EXPECT_EQ(0u, ta.BadFrees());
    }

    KemTestAllocator ta;
};

TEST(KemVectorGrowth, CapacityRules)
{
    KemTestAllocator ta;
    KemVector_KemUint v;
    KemVector_KemUintConstructDefault(&v, ta.get());
    uint32_t x = 7;
    ASSERT_TRUE(KemVector_KemUintPushBack(&v, &x));
    // One element in an empty vector gives 2 x 1 = 2. The third push finds the vector full and
    // takes the larger of twice the capacity and the needed size, max(4, 3) = 4.
    EXPECT_EQ(2u, KemVector_KemUintCapacity(&v));
    ASSERT_TRUE(KemVector_KemUintPushBack(&v, &x));
    ASSERT_TRUE(KemVector_KemUintPushBack(&v, &x));
    EXPECT_EQ(4u, KemVector_KemUintCapacity(&v));
    // Index 3 lies within the capacity of 4 but past the size of 3, and the size is what counts.
    EXPECT_EQ(nullptr, KemVector_KemUintAt(&v, 3));
    EXPECT_EQ(v.begin + 2, KemVector_KemUintAt(&v, 2));
    KemVector_KemUintDestruct(&v);

    // InsertN: 2 x n into an empty vector; max(2 x capacity, size + n) otherwise.
    KemVector_KemUintConstructDefault(&v, ta.get());
    ASSERT_TRUE(KemVector_KemUintInsertN(&v, v.end, 5, &x));
    EXPECT_EQ(10u, KemVector_KemUintCapacity(&v));
    KemVector_KemUintDestruct(&v);

    KemVector_KemUintConstructDefault(&v, ta.get());
    ASSERT_TRUE(KemVector_KemUintReserve(&v, 4));
    ASSERT_TRUE(KemVector_KemUintInsertN(&v, v.end, 3, &x));
    ASSERT_TRUE(KemVector_KemUintInsertN(&v, v.begin, 5, &x));
    EXPECT_EQ(8u, KemVector_KemUintSize(&v));
    EXPECT_EQ(8u, KemVector_KemUintCapacity(&v));
    KemVector_KemUintDestruct(&v);

    // Resize from 3 to 5 reserves 8.
    KemVector_KemUintConstructN(&v, 3, &x, ta.get());
    EXPECT_EQ(3u, KemVector_KemUintCapacity(&v));
    uint32_t y = 9;
    // The InsertN rule would give max(6, 5) = 6 here, so Resize grows by a rule of its own. Only
    // the added places take the value y.
    ASSERT_TRUE(KemVector_KemUintResize(&v, 5, &y));
    EXPECT_EQ(8u, KemVector_KemUintCapacity(&v));
    EXPECT_EQ((std::vector<uint32_t>{7, 7, 7, 9, 9}), Contents(&v));
    ASSERT_TRUE(KemVector_KemUintResize(&v, 1, &y));
    EXPECT_EQ((std::vector<uint32_t>{7}), Contents(&v));
    EXPECT_EQ(8u, KemVector_KemUintCapacity(&v));
    KemVector_KemUintDestruct(&v);
    EXPECT_EQ(0u, ta.LiveBlocks());
    EXPECT_EQ(0u, ta.BadFrees());
}

TEST(KemVectorGrowth, MaximumSizeIsNeverExceeded)
{
    KemTestAllocator ta;
    ta.SetMaxSize(3 * sizeof(uint32_t));
    KemVector_KemUint v;
    KemVector_KemUintConstructDefault(&v, ta.get());
    EXPECT_EQ(3u, KemVector_KemUintMaxSize(&v));
    uint32_t x = 1;
    ASSERT_TRUE(KemVector_KemUintPushBack(&v, &x));
    ASSERT_TRUE(KemVector_KemUintPushBack(&v, &x));
    // Doubling from 2 would ask for 4, above the limit of 3, and the push is refused before the
    // allocator is called. It does not fall back to exactly 3: the caller has to reserve that,
    // after which the push needs no growth.
    uint64_t calls = ta.Allocations();
    EXPECT_FALSE(KemVector_KemUintPushBack(&v, &x)); // would need 4 elements
    EXPECT_EQ(calls, ta.Allocations());
    EXPECT_EQ(2u, KemVector_KemUintSize(&v));
    EXPECT_TRUE(KemVector_KemUintReserve(&v, 3));
    EXPECT_TRUE(KemVector_KemUintPushBack(&v, &x));
    KemVector_KemUintDestruct(&v);
    EXPECT_EQ(nullptr, KemVector_KemUintConstructN(&v, 4, &x, ta.get()));
    // A count whose byte size overflows 32 bits is refused too.
    KemTestAllocator big;
    KemVector_KemUint w;
    EXPECT_EQ(nullptr, KemVector_KemUintConstructN(&w, 0x40000000u, &x, big.get()));
    EXPECT_EQ(0u, big.Allocations());
}

TEST(KemVectorEdit, InsertEraseAndAliasing)
{
    KemTestAllocator ta;
    KemVector_KemUint v;
    uint32_t init[] = {1, 2, 3, 4};
    ASSERT_TRUE(KemVector_KemUintConstructRange(&v, init, init + 4, ta.get()));
    EXPECT_EQ(4u, KemVector_KemUintCapacity(&v));

    // Inserting an element of the vector into itself while it grows.
    uint32_t* p = KemVector_KemUintInsert(&v, v.begin + 1, v.begin + 3);
    // The inserted value lives in the old storage, so it has to be copied before that is freed.
    // The returned pointer is into the new storage, and pointers taken earlier are stale.
    ASSERT_NE(nullptr, p);
    EXPECT_EQ(v.begin + 1, p);
    EXPECT_EQ((std::vector<uint32_t>{1, 4, 2, 3, 4}), Contents(&v));
    // ... and while it has room.
    ASSERT_TRUE(KemVector_KemUintInsertN(&v, v.begin, 2, v.begin + 4));
    // Moving the tail up by two puts a 2 where the source 4 stood, so the value has to be taken
    // before the shift.
    EXPECT_EQ((std::vector<uint32_t>{4, 4, 1, 4, 2, 3, 4}), Contents(&v));
    // A range from the vector itself.
    ASSERT_TRUE(KemVector_KemUintInsertRange(&v, v.begin + 1, v.begin + 4, v.end));
    // The source is 2, 3, 4 at the end of the vector. 7 + 3 elements exceed the capacity of 8, so
    // the range is read from storage that is being replaced.
    EXPECT_EQ((std::vector<uint32_t>{4, 2, 3, 4, 4, 1, 4, 2, 3, 4}), Contents(&v));

    EXPECT_EQ(v.begin + 2, KemVector_KemUintErase(&v, v.begin + 2));
    EXPECT_EQ((std::vector<uint32_t>{4, 2, 4, 4, 1, 4, 2, 3, 4}), Contents(&v));
    EXPECT_EQ(v.begin + 1, KemVector_KemUintEraseRange(&v, v.begin + 1, v.begin + 1));
    EXPECT_EQ(9u, KemVector_KemUintSize(&v));
    EXPECT_EQ(v.begin + 1, KemVector_KemUintEraseRange(&v, v.begin + 1, v.begin + 6));
    EXPECT_EQ((std::vector<uint32_t>{4, 2, 3, 4}), Contents(&v));
    EXPECT_EQ(4u, *KemVector_KemUintBack(&v));
    KemVector_KemUintPopBack(&v);
    EXPECT_EQ(3u, *KemVector_KemUintBack(&v));
    KemVector_KemUintClear(&v);
    EXPECT_TRUE(KemVector_KemUintEmpty(&v));
    EXPECT_NE(nullptr, v.begin); // the storage stays
    KemVector_KemUintDestruct(&v);
    EXPECT_EQ(0u, ta.LiveBlocks());
}

TEST(KemVectorCompare, EqualAndLess)
{
    KemTestAllocator ta;
    struct Case
    {
        // The first differing element decides, so {2} is not less than {1, 9} despite being
        // shorter. If one vector is the start of the other, the shorter one is less.
        std::vector<uint32_t> a, b;
        bool equal, less;
    } cases[] = {
        {{}, {}, true, false},        {{1}, {}, false, false},      {{}, {1}, false, true},
        {{1, 2}, {1, 2}, true, false}, {{1, 2}, {1, 3}, false, true}, {{1, 2}, {1, 2, 0}, false, true},
        {{2}, {1, 9}, false, false},
    };
    for (const Case& c : cases)
    {
        KemVector_KemUint a, b;
        KemVector_KemUintConstructRange(&a, c.a.data(), c.a.data() + c.a.size(), ta.get());
        KemVector_KemUintConstructRange(&b, c.b.data(), c.b.data() + c.b.size(), ta.get());
        EXPECT_EQ(c.equal, KemVector_KemUintEqual(&a, &b));
        EXPECT_EQ(c.less, KemVector_KemUintLess(&a, &b));
        KemVector_KemUintDestruct(&a);
        KemVector_KemUintDestruct(&b);
    }
    EXPECT_EQ(0u, ta.LiveBlocks());
}

TEST(KemVectorSort, CategoryEntriesByNameWithoutCase)
{
    KemTestAllocator ta;
    std::mt19937 rng(42);
    for (int round = 0; round < 50; ++round)
    {
        // Several names differ only in case, and up to 39 draws from 14 names repeat them, so ties
        // are common. The check below accepts tied entries in any order.
        static const char* names[] = {"KemOs",    "kemos",   "KemLog", "Apple", "apple2", "Zeta", "kemqueue",
                                      "KemQueue", "KemTimer", "a",      "",      "B",      "b",    "KemMutex"};
        KemVector_KemLogCategoryEntry v;
        KemVector_KemLogCategoryEntryConstructDefault(&v, ta.get());
        size_t count = rng() % 40;
        for (size_t i = 0; i < count; ++i)
        {
            KemLogCategoryEntry e = {names[rng() % 14], (int32_t)i};
            ASSERT_TRUE(KemVector_KemLogCategoryEntryPushBack(&v, &e));
        }
        KemVector_KemLogCategoryEntrySort(&v);
        ASSERT_EQ(count, KemVector_KemLogCategoryEntrySize(&v));
        for (KemLogCategoryEntry* p = v.begin; p + 1 < v.end; ++p)
            EXPECT_LE(strcasecmp(p[0].name, p[1].name), 0);
        KemVector_KemLogCategoryEntryDestruct(&v);
    }
    // The numbers 0 and 1 differ and yet the entries are equal: only the name is compared, without
    // case.
    KemLogCategoryEntry a = {"KEMOS", 0}, b = {"kemos", 1};
    EXPECT_TRUE(KemLogCategoryEntryEqual(&a, &b));
}

TEST_F(TextVector, RemovePushUniqueContains)
{
    KemVector_TestText v;
    Fill(&v, {"a", "b", "a", "c"});
    TextHolder a("a", ta.get()), z("z", ta.get());
    EXPECT_TRUE(KemVector_TestTextContains(&v, &a.t));
    // Remove takes out the first match only: the a at index 0 goes and the one at index 2 stays.
    // An absent text gives false.
    EXPECT_TRUE(KemVector_TestTextRemove(&v, &a.t));
    EXPECT_EQ((std::vector<std::string>{"b", "a", "c"}), Contents(&v));
    EXPECT_FALSE(KemVector_TestTextRemove(&v, &z.t));
    // With true, a text already present is not added and the call still reports success, so the
    // result does not tell whether the vector grew. With false it is appended as a duplicate.
    EXPECT_TRUE(KemVector_TestTextPushBackUnique(&v, &a.t, true));
    EXPECT_EQ(3u, KemVector_TestTextSize(&v));
    EXPECT_TRUE(KemVector_TestTextPushBackUnique(&v, &a.t, false));
    EXPECT_EQ((std::vector<std::string>{"b", "a", "c", "a"}), Contents(&v));
    KemVector_TestTextDestruct(&v);
}

TEST_F(TextVector, GrowingOperationsFailCleanly)
{
    KemVector_TestText v;
    Fill(&v, {"one", "two", "three"}); // capacity 4
    TextHolder x("x", ta.get());

    WalkFailures(&v, [&] { return KemVector_TestTextPushBack(&v, &x.t); });   // fits
    WalkFailures(&v, [&] { return KemVector_TestTextPushBack(&v, &x.t); });   // grows to 8
    // The sixth text fits into the capacity of 8. A copy that fails while the vector stays in its
    // storage must not leave shifted elements behind.
    WalkFailures(&v, [&] { return KemVector_TestTextInsert(&v, v.begin + 1, &x.t) != nullptr; });
    // 6 more make 12, past the 8 there is room for, and the repeated text is itself an element of
    // the vector. The lambdas work out their positions anew on each pass, since v.begin is read
    // inside them.
    WalkFailures(&v, [&] { return KemVector_TestTextInsertN(&v, v.begin, 6, v.begin + 2); });
    EXPECT_EQ(12u, KemVector_TestTextSize(&v));
    WalkFailures(&v, [&] { return KemVector_TestTextInsertRange(&v, v.begin + 3, v.begin, v.begin + 5); });
    WalkFailures(&v, [&] { return KemVector_TestTextReserve(&v, 100); });
    WalkFailures(&v, [&] { return KemVector_TestTextResize(&v, 120, &x.t); });
    EXPECT_EQ(120u, KemVector_TestTextSize(&v));
    KemVector_TestTextDestruct(&v);

    // Construction: null on failure, nothing left behind.
    KemVector_TestText src;
    Fill(&src, {"p", "q", "r"});
    for (uint64_t n = 1;; ++n)
    {
        KemVector_TestText copy;
        size_t blocks = ta.LiveBlocks();
        ta.FailAt(n);
        bool ok = KemVector_TestTextConstructCopy(&copy, &src) != nullptr;
        ta.FailAt(0);
        if (ok)
        {
            EXPECT_TRUE(KemVector_TestTextEqual(&copy, &src));
            KemVector_TestTextDestruct(&copy);
            break;
        }
        EXPECT_EQ(blocks, ta.LiveBlocks());
    }
    for (uint64_t n = 1;; ++n)
    {
        KemVector_TestText many;
        size_t blocks = ta.LiveBlocks();
        ta.FailAt(n);
        bool ok = KemVector_TestTextConstructN(&many, 4, src.begin, ta.get()) != nullptr;
        ta.FailAt(0);
        if (ok)
        {
            EXPECT_EQ(4u, KemVector_TestTextSize(&many));
            KemVector_TestTextDestruct(&many);
            break;
        }
        EXPECT_EQ(blocks, ta.LiveBlocks());
    }
    KemVector_TestTextDestruct(&src);
}

TEST_F(TextVector, AssignBothWays)
{
    KemVector_TestText v, big, small;
    Fill(&v, {"a"});
    Fill(&big, {"1", "2", "3", "4", "5"});
    Fill(&small, {"x", "y"});
    // Room too small: new storage of exactly the source's size; failures change nothing.
    WalkFailures(&v, [&] { return KemVector_TestTextAssign(&v, &big); });
    EXPECT_EQ(Contents(&big), Contents(&v));
    // 5 is the size of big, whose own capacity is 8.
    EXPECT_EQ(5u, KemVector_TestTextCapacity(&v));
    // Room enough: the capacity is kept.
    WalkFailures(&v, [&] { return KemVector_TestTextAssign(&v, &small); });
    EXPECT_EQ(Contents(&small), Contents(&v));
    EXPECT_EQ(5u, KemVector_TestTextCapacity(&v));
    WalkFailures(&v, [&] { return KemVector_TestTextAssign(&v, &big); });
    EXPECT_EQ(Contents(&big), Contents(&v));
    // Plain elements are assigned in place.
    KemVector_KemUint p, q;
    uint32_t init[] = {1, 2, 3};
    KemVector_KemUintConstructRange(&p, init, init + 3, ta.get());
    KemVector_KemUintConstructRange(&q, init + 1, init + 3, ta.get());
    uint32_t* storage = p.begin;
    ASSERT_TRUE(KemVector_KemUintAssign(&p, &q));
    EXPECT_EQ(storage, p.begin);
    EXPECT_EQ((std::vector<uint32_t>{2, 3}), Contents(&p));
    KemVector_KemUintDestruct(&p);
    KemVector_KemUintDestruct(&q);
    EXPECT_TRUE(KemVector_TestTextAssign(&v, &v));
    EXPECT_EQ(Contents(&big), Contents(&v));
    KemVector_TestTextDestruct(&v);
    KemVector_TestTextDestruct(&big);
    KemVector_TestTextDestruct(&small);
}

TEST_F(TextVector, SwapSameAndDifferentAllocators)
{
    KemVector_TestText a, b;
    Fill(&a, {"a1", "a2", "a3"});
    Fill(&b, {"b1"});
    TestText* aStorage = a.begin;
    ASSERT_TRUE(KemVector_TestTextSwap(&a, &b));
    // With one allocator the storage itself changes hands: the same address turns up in the other
    // vector.
    EXPECT_EQ(aStorage, b.begin);
    EXPECT_EQ((std::vector<std::string>{"b1"}), Contents(&a));

    // Different allocators: each side keeps storage from its own allocator.
    KemTestAllocator other;
    KemVector_TestText c;
    KemVector_TestTextConstructDefault(&c, other.get());
    {
        TextHolder c1("c1", other.get());
        ASSERT_TRUE(KemVector_TestTextPushBack(&c, &c1.t));
    }
    size_t otherBlocks = other.LiveBlocks();
    for (uint64_t n = 1;; ++n)
    {
        auto before = Contents(&b);
        // Each side needs new copies from its own allocator, so both are set to fail at the same
        // n; either failure has to leave both vectors as they were.
        ta.FailAt(n);
        other.FailAt(n);
        bool ok = KemVector_TestTextSwap(&b, &c);
        ta.FailAt(0);
        other.FailAt(0);
        if (ok)
            break;
        EXPECT_EQ(before, Contents(&b));
        EXPECT_EQ((std::vector<std::string>{"c1"}), Contents(&c));
        EXPECT_EQ(otherBlocks, other.LiveBlocks());
    }
    EXPECT_EQ((std::vector<std::string>{"c1"}), Contents(&b));
    EXPECT_EQ((std::vector<std::string>{"a1", "a2", "a3"}), Contents(&c));
    // The contents changed sides but the allocators did not, so each vector still frees through
    // the one it was built with.
    EXPECT_EQ(ta.get(), b.allocator);
    EXPECT_EQ(other.get(), c.allocator);
    KemVector_TestTextDestruct(&a);
    KemVector_TestTextDestruct(&b);
    KemVector_TestTextDestruct(&c);
    EXPECT_EQ(0u, other.LiveBlocks());
    EXPECT_EQ(0u, other.BadFrees());
}

using KemVectorDeathTest = ::testing::Test;

TEST(KemVectorDeathTest, BrokenPreconditionsNameTheInstance)
{
    KemTestAllocator ta;
    KemVector_KemUint v;
    uint32_t init[] = {1, 2, 3};
    KemVector_KemUintConstructRange(&v, init, init + 3, ta.get());
    uint32_t x = 0;
    // The statement runs in a child process, so its death leaves v intact for the following cases.
    // End is refused because Erase needs an element there, whereas Insert also accepts end itself.
    EXPECT_DEATH(KemVector_KemUintErase(&v, v.end),
                 "Assertion failed: \\(\\(pos >= x->begin\\) && \\(pos < x->end\\)\\), function "
                 "KemVector_KemUintErase, file KemVector, line");
    EXPECT_DEATH(KemVector_KemUintInsert(&v, v.end + 1, &x),
                 "\\(\\(pos >= x->begin\\) && \\(pos <= x->end\\)\\), function KemVector_KemUintInsert");
    EXPECT_DEATH(KemVector_KemUintInsertN(&v, v.begin - 1, 1, &x), "function KemVector_KemUintInsertN");
    EXPECT_DEATH(KemVector_KemUintEraseRange(&v, v.begin + 2, v.begin + 1),
                 "\\(first <= last\\), function KemVector_KemUintEraseRange");
    EXPECT_DEATH(KemVector_KemUintEraseRange(&v, v.begin + 1, v.end + 1),
                 "\\(\\(first >= x->begin\\) && \\(first <= x->end\\) && \\(last >= x->begin\\) && "
                 "\\(last <= x->end\\)\\)");
    EXPECT_DEATH(KemVector_KemUintInsertRange(&v, v.begin, init + 2, init), "function KemVector_KemUintInsertRange");
    KemVector_KemUint e;
    KemVector_KemUintConstructDefault(&e, ta.get());
    EXPECT_DEATH(KemVector_KemUintPopBack(&e), "function KemVector_KemUintPopBack");
    KemVector_TestText t;
    KemVector_TestTextConstructDefault(&t, ta.get());
    // In an empty vector begin equals end, so there is nothing to erase. The file name in the
    // message is the last argument of the family's macro line, here KemTest.
    EXPECT_DEATH(KemVector_TestTextErase(&t, t.begin), "function KemVector_TestTextErase, file KemTest");
    KemVector_KemUintDestruct(&v);
}

} // namespace
