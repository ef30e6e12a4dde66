/*
 * Checks how a vector of strings is flattened into one registry multi-string, where each text
 * keeps its NUL and one more NUL ends the list. The size argument goes in as the buffer's capacity
 * and comes back as the bytes needed or written. The counting allocator shows at the end that
 * nothing is left allocated.
 */
#include <gtest/gtest.h>

#include <string>

#include "Os/testing/KemTestAllocator.h"
#include "app/Config/AppRegistryUtils.h"

TEST(ListOfStringToReg, FlattensIntoAMultiString)
{
    KemTestAllocator alloc;
    KemString s[3];
    ASSERT_TRUE(KemStringConstructCStr(&s[0], "alpha", alloc.get()));
    KemStringConstructDefault(&s[1], alloc.get()); // no buffer: only its NUL
    ASSERT_TRUE(KemStringConstructCStr(&s[2], "be", alloc.get()));
    KemVector_KemString v;
    ASSERT_TRUE(KemVector_KemStringConstructRange(&v, s, s + 3, alloc.get()));
    // The length is given because the text holds NULs: 5+1 for "alpha", 1 for the empty string,
    // 2+1 for "be" and 1 for the end make 11.
    const std::string expected("alpha\0\0be\0\0", 11);

    // Asking for the size first.
    uint32_t size = 0;
    EXPECT_FALSE(ListOfStringToReg(&v, nullptr, &size));
    EXPECT_EQ(size, expected.size());

    char buffer[32];
    memset(buffer, 'X', sizeof buffer);
    size = 10; // one short: nothing is written
    EXPECT_FALSE(ListOfStringToReg(&v, buffer, &size));
    EXPECT_EQ(size, 11u);
    EXPECT_EQ(buffer[0], 'X');

    size = sizeof buffer;
    ASSERT_TRUE(ListOfStringToReg(&v, buffer, &size));
    EXPECT_EQ(size, 11u);
    EXPECT_EQ(std::string(buffer, size), expected);
    EXPECT_EQ(buffer[11], 'X'); // nothing past the value

    for (KemString& x : s)
        KemStringDestruct(&x);
    KemVector_KemStringDestruct(&v);
    EXPECT_EQ(alloc.LiveBlocks(), 0u);
}

TEST(ListOfStringToReg, EmptyListAndBadArguments)
{
    KemTestAllocator alloc;
    KemVector_KemString empty;
    KemVector_KemStringConstructDefault(&empty, alloc.get());
    char buffer[4] = {'X', 'X', 'X', 'X'};
    uint32_t size = sizeof buffer;
    // An empty list still has the closing NUL, so one byte is written and the size drops from 4 to
    // 1.
    ASSERT_TRUE(ListOfStringToReg(&empty, buffer, &size));
    EXPECT_EQ(size, 1u);
    EXPECT_EQ(buffer[0], 0);
    EXPECT_EQ(buffer[1], 'X');

    EXPECT_FALSE(ListOfStringToReg(nullptr, buffer, &size));
    EXPECT_FALSE(ListOfStringToReg(&empty, buffer, nullptr));
    KemVector_KemStringDestruct(&empty);
}
