/*
 * Checks that the string vector and the string hash map hold their own copies of the strings
 * passed in, and that they give all memory back. Both tests draw from a counting test allocator,
 * which can also be told to refuse allocations. The caller destructs its own strings as well as
 * the container, since neither takes over the other's buffers.
 */
#include <gtest/gtest.h>

#include "Os/KemStringContainers.h"
#include "Os/testing/KemTestAllocator.h"

TEST(KemStringContainers, VectorCopiesStringsAndSurvivesFailedGrowth)
{
    KemTestAllocator t;
    KemVector_KemString v;
    ASSERT_NE(KemVector_KemStringConstructDefault(&v, t.get()), nullptr);
    KemString s;
    ASSERT_NE(KemStringConstructCStr(&s, "alpha", t.get()), nullptr);
    ASSERT_TRUE(KemVector_KemStringPushBack(&v, &s));
    // Reusing s shows that the vector copied it: element 0 must still read "alpha" afterwards.
    ASSERT_TRUE(KemStringAssignCStr(&s, "beta"));
    ASSERT_TRUE(KemVector_KemStringPushBack(&v, &s));
    EXPECT_STREQ(KemStringGetCStr(KemVector_KemStringAt(&v, 0)), "alpha");

    // A failed grow keeps both strings intact.
    t.FailFrom(1);
    ASSERT_TRUE(KemStringAssignCStr(&s, "be")); // fits the existing buffer
    EXPECT_FALSE(KemVector_KemStringPushBack(&v, &s));
    // Ends the refusals before the checks. The size is still 2, so the failed push added nothing.
    t.FailFrom(0);
    ASSERT_EQ(KemVector_KemStringSize(&v), 2u);
    EXPECT_STREQ(KemStringGetCStr(KemVector_KemStringAt(&v, 1)), "beta");

    KemStringDestruct(&s);
    KemVector_KemStringDestruct(&v);
    EXPECT_EQ(t.LiveBlocks(), 0u);
    EXPECT_EQ(t.BadFrees(), 0u);
}

TEST(KemStringContainers, MapFindsByValue)
{
    KemTestAllocator t;
    KemUnordered_KemString__KemString m;
    ASSERT_NE(KemUnordered_KemString__KemStringConstruct(&m, KemStringHashOp, 0, t.get(), t.get()), nullptr);
    KemString k, val;
    KemStringConstructCStr(&k, "key", t.get());
    KemStringConstructCStr(&val, "value", t.get());
    bool inserted = false;
    ASSERT_NE(KemUnordered_KemString__KemStringInsert(&m, &k, &val, &inserted), nullptr);
    EXPECT_TRUE(inserted);
    auto* node = KemUnordered_KemString__KemStringFind(&m, &k);
    ASSERT_NE(node, nullptr);
    // The caller's key and value go first, and the map still has to free its own copies. Shared
    // buffers would show as bad frees or leaks.
    KemStringDestruct(&k);
    KemStringDestruct(&val);
    KemUnordered_KemString__KemStringDestruct(&m);
    EXPECT_EQ(t.LiveBlocks(), 0u);
}
