/*
 * Compares the growable bitset with a std::bitset of 512 bits that serves as the reference answer.
 * The fixture builds a bitset from a model, reads it back bit by bit and draws random models,
 * while one counting allocator backs the bitsets. Tests arm that allocator to fail, check that the
 * set kept its old contents, and then disarm it. Bitsets have to be destructed before a test ends,
 * because the teardown expects no live blocks.
 */
#include <gtest/gtest.h>

#include <bitset>
#include <random>

#include "Os/KemBitset.h"
#include "Os/testing/KemTestAllocator.h"

namespace
{

typedef std::bitset<512> Model;

class BitsetTest : public ::testing::Test
{
protected:
    // Constructs s itself, so s must not already own storage, and the caller destructs it. Words
    // are added only as set bits need them, so two models usually give bitsets of different
    // lengths.
    void Make(KemBitset* s, const Model& m)
    {
        KemBitsetConstruct(s, ta.get());
        for (uint32_t i = 0; i < 512; ++i)
        {
            if (m[i])
            {
                ASSERT_TRUE(KemBitsetSet(s, i));
            }
        }
    }
    Model Read(const KemBitset* s)
    {
        Model m;
        for (uint32_t i = 0; i < 512; ++i)
            m[i] = KemBitsetTest(s, i);
        // Bit 600 lies beyond the 512 bits used here; reading past the stored words must give
        // false.
        EXPECT_FALSE(KemBitsetTest(s, 600));
        return m;
    }
    Model Random(std::mt19937& rng, uint32_t limit)
    {
        Model m;
        // Density 0 gives an empty model, 1 sets each bit below limit, 2 about half of them and 3
        // about a third. The empty and full extremes therefore come up often.
        uint32_t density = rng() % 4;
        for (uint32_t i = 0; i < limit; ++i)
            m[i] = density && rng() % density == 0;
        return m;
    }
    void TearDown() override
    {
        EXPECT_EQ(0u, ta.LiveBlocks());
        EXPECT_EQ(0u, ta.BadFrees());
    }
    KemTestAllocator ta;
};

TEST_F(BitsetTest, GrowsOnlyWhenABitIsSet)
{
    KemBitset s;
    KemBitsetConstruct(&s, ta.get());
    EXPECT_FALSE(KemBitsetTest(&s, 100));
    // Clearing a bit that has no word yet is a no-op and must not allocate.
    KemBitsetClearBit(&s, 100);
    EXPECT_EQ(0u, KemVector_KemUint64Size(&s.words));
    EXPECT_EQ(0u, ta.Allocations());
    ASSERT_TRUE(KemBitsetSet(&s, 100));
    // Bit 100 sits in word 100 / 64 = 1, so words 0 and 1 are needed.
    EXPECT_EQ(2u, KemVector_KemUint64Size(&s.words));
    EXPECT_TRUE(KemBitsetTest(&s, 100));
    EXPECT_FALSE(KemBitsetTest(&s, 99));
    EXPECT_FALSE(KemBitsetIsEmpty(&s));
    KemBitsetClearBit(&s, 100);
    EXPECT_TRUE(KemBitsetIsEmpty(&s));
    // A set whose words are all zero equals the empty set.
    KemBitset e;
    KemBitsetConstruct(&e, ta.get());
    EXPECT_TRUE(KemBitsetEqual(&s, &e));
    EXPECT_TRUE(KemBitsetEqual(&e, &s));

    // The count starts at this call: the next allocation fails, although earlier ones were made.
    // FailAt(0) switches the failure off again.
    ta.FailAt(1);
    EXPECT_FALSE(KemBitsetSet(&s, 511));
    ta.FailAt(0);
    EXPECT_EQ(2u, KemVector_KemUint64Size(&s.words));
    EXPECT_FALSE(KemBitsetTest(&s, 511));

    KemBitset one;
    ASSERT_TRUE(KemBitsetConstructBit(&one, 63, ta.get()));
    EXPECT_EQ(1u, KemVector_KemUint64Size(&one.words));
    EXPECT_TRUE(KemBitsetTest(&one, 63));
    // Reserve takes a number of bits: 129 bits need three 64-bit words, as two hold only 128.
    ASSERT_TRUE(KemBitsetReserve(&one, 129));
    EXPECT_EQ(3u, KemVector_KemUint64Capacity(&one.words));
    for (KemBitset* x : {&s, &e, &one})
        KemBitsetDestruct(x);
}

TEST_F(BitsetTest, SetRangeMatchesBitByBit)
{
    // Ranges are half open, so {0, 0}, {5, 5} and the reversed {100, 99} set nothing. {63, 65}
    // crosses a word border, {0, 64} fills exactly one word and {1, 63} leaves both end bits of a
    // word clear.
    struct
    {
        uint32_t first, last;
    } cases[] = {{0, 0}, {5, 5}, {0, 1}, {0, 64}, {0, 512}, {63, 65}, {1, 63}, {64, 128}, {10, 300}, {511, 512}, {100, 99}};
    for (auto c : cases)
    {
        KemBitset s;
        KemBitsetConstruct(&s, ta.get());
        // Bit 3 is set beforehand to show that a range is merged into existing words and does not
        // overwrite them.
        ASSERT_TRUE(KemBitsetSet(&s, 3));
        ASSERT_TRUE(KemBitsetSetRange(&s, c.first, c.last));
        Model want;
        want[3] = true;
        for (uint32_t i = c.first; i < c.last; ++i)
            want[i] = true;
        EXPECT_EQ(want, Read(&s)) << c.first << ".." << c.last;
        KemBitsetDestruct(&s);
    }
    // A failed reservation changes nothing.
    KemBitset s;
    KemBitsetConstruct(&s, ta.get());
    ASSERT_TRUE(KemBitsetSet(&s, 3));
    ta.FailAt(1);
    EXPECT_FALSE(KemBitsetSetRange(&s, 0, 512));
    ta.FailAt(0);
    Model only3;
    only3[3] = true;
    EXPECT_EQ(only3, Read(&s));
    KemBitsetDestruct(&s);
}

TEST_F(BitsetTest, SetAlgebraMatchesAModel)
{
    std::mt19937 rng(11);
    for (int round = 0; round < 200; ++round)
    {
        // Separate limits let the operands differ in length, so the operations also meet words
        // that only one side has.
        Model a = Random(rng, 1 + rng() % 512), b = Random(rng, 1 + rng() % 512);
        KemBitset x, y;
        Make(&x, a);
        Make(&y, b);
        EXPECT_EQ((a & b) == b, KemBitsetContainsAll(&x, &y));
        EXPECT_EQ(a == b, KemBitsetEqual(&x, &y));
        EXPECT_EQ(a.none(), KemBitsetIsEmpty(&x));

        KemBitset u;
        ASSERT_TRUE(KemBitsetConstructCopy(&u, &x));
        ASSERT_TRUE(KemBitsetUnion(&u, &y));
        EXPECT_EQ(a | b, Read(&u));
        EXPECT_TRUE(KemBitsetContainsAll(&u, &y));
        // The operations change u in place, so it is reset to x before the next one.
        ASSERT_TRUE(KemBitsetAssign(&u, &x));
        KemBitsetSubtract(&u, &y);
        EXPECT_EQ(a & ~b, Read(&u));
        ASSERT_TRUE(KemBitsetAssign(&u, &x));
        KemBitsetIntersect(&u, &y);
        EXPECT_EQ(a & b, Read(&u));
        KemBitsetClear(&u);
        EXPECT_TRUE(KemBitsetIsEmpty(&u));
        for (KemBitset* s : {&x, &y, &u})
            KemBitsetDestruct(s);
    }
}

TEST_F(BitsetTest, UnionFailureLeavesTheSet)
{
    KemBitset x, y;
    KemBitsetConstructBit(&x, 1, ta.get());
    KemBitsetConstructBit(&y, 300, ta.get());
    // Bit 300 is in word 4, so x would have to grow from one word to five; the refused growth must
    // leave it untouched.
    ta.FailAt(1);
    EXPECT_FALSE(KemBitsetUnion(&x, &y));
    ta.FailAt(0);
    EXPECT_TRUE(KemBitsetTest(&x, 1));
    EXPECT_FALSE(KemBitsetTest(&x, 300));
    EXPECT_EQ(1u, KemVector_KemUint64Size(&x.words));
    KemBitsetDestruct(&x);
    KemBitsetDestruct(&y);
}

TEST_F(BitsetTest, UniformOutsideTheMask)
{
    // Registered categories 0-2 (the mask); the question is about 3..n-1.
    KemBitset mask;
    KemBitsetConstruct(&mask, ta.get());
    ASSERT_TRUE(KemBitsetSetRange(&mask, 0, 3));
    struct
    {
        std::vector<uint32_t> bits;
        uint32_t n;
        bool uniform;
    } cases[] = {
        {{}, 512, true},                 // none of them
        {{0, 1, 2}, 512, true},          // only masked positions
        {{5}, 512, false},               // some
        {{511}, 511, true},              // beyond n is not looked at
        {{}, 3, true},                   // nothing to look at
    };
    for (auto& c : cases)
    {
        KemBitset s;
        KemBitsetConstruct(&s, ta.get());
        for (uint32_t b : c.bits)
            ASSERT_TRUE(KemBitsetSet(&s, b));
        EXPECT_EQ(c.uniform, KemBitsetUniformOutside(&s, &mask, c.n));
        KemBitsetDestruct(&s);
    }
    // All of them, with and without the masked positions.
    for (uint32_t first : {0u, 3u})
    {
        KemBitset s;
        KemBitsetConstruct(&s, ta.get());
        ASSERT_TRUE(KemBitsetSetRange(&s, first, 512));
        EXPECT_TRUE(KemBitsetUniformOutside(&s, &mask, 512));
        // With bit 200 clear, 3..511 is mixed, but n = 200 looks only at 3..199, which are all
        // set.
        KemBitsetClearBit(&s, 200);
        EXPECT_FALSE(KemBitsetUniformOutside(&s, &mask, 512));
        EXPECT_TRUE(KemBitsetUniformOutside(&s, &mask, 200));
        KemBitsetDestruct(&s);
    }
    KemBitsetDestruct(&mask);
}

} // namespace
