/*
 * Exercises a reference-counted byte buffer that is read and written through a bit position.
 * Several buffers can share one block, each with its own start, length and position. The tests
 * follow three rules: reads stop at the length, writes stop at the capacity, and the block is
 * freed when its last sharer is destructed. Blocks come from a counting test allocator that can be
 * told to fail, and the fixture checks its counts after each test, so a test has to destruct the
 * buffers that hold a block. Bits run from the top of a byte down.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "Os/KemDataBuffer.h"
#include "Os/testing/KemTestAllocator.h"

namespace
{
// gtest builds a new fixture for each test, so the allocator's counts, forced failures and size
// limit start afresh and do not carry over from one test to the next.
class KemDataBufferTest : public ::testing::Test
{
protected:
    void TearDown() override
    {
        // A buffer left undestructed shows up here as a live block, and a block released twice as
        // a bad free, so the tests need no leak checks of their own.
        EXPECT_EQ(alloc.LiveBlocks(), 0u);
        EXPECT_EQ(alloc.BadFrees(), 0u);
    }
    // A buffer of the given bytes (length = their count) in a block of the given capacity.
    void Fill(KemDataBuffer* b, std::vector<uint8_t> bytes, uint32_t capacity = 0)
    {
        // A capacity of 0 stands for "just the bytes", so this helper cannot ask for an explicit
        // zero capacity. A failed ASSERT here leaves only the helper; the calling test runs on.
        ASSERT_NE(KemDataBufferConstruct(b, capacity ? capacity : (uint32_t)bytes.size(), alloc.get()), nullptr);
        ASSERT_TRUE(KemDataBufferWriteBytes(b, bytes.data(), (uint32_t)bytes.size()));
        // Writing moves the position to the end of the bytes, so it is rewound for reads to start
        // at the first one.
        b->bitPos = 0;
    }
    // Reads through storage, so it must not be used on a buffer constructed with capacity 0, whose
    // storage is null.
    int32_t Refs(const KemDataBuffer& b) { return b.storage->refCount.load(); }

    KemTestAllocator alloc;
};
} // namespace

TEST_F(KemDataBufferTest, EmptyBuffersCompareEqual)
{
    KemDataBuffer a, b;
    // Capacity 0 succeeds without allocating: storage stays null, and a buffer without storage
    // counts as unique.
    ASSERT_EQ(KemDataBufferConstruct(&a, 0, alloc.get()), &a);
    EXPECT_EQ(a.storage, nullptr);
    EXPECT_EQ(KemDataBufferGetCapacity(&a), 0u);
    EXPECT_TRUE(KemDataBufferIsUnique(&a));
    ASSERT_NE(KemDataBufferConstruct(&b, 16, alloc.get()), nullptr);
    EXPECT_TRUE(KemDataBufferEqual(&a, &b));
    EXPECT_FALSE(KemDataBufferLess(&a, &b));
    // Only b adds to this sum: 16 bytes of capacity, 16 of header and the slack. Buffer a
    // contributes nothing.
    EXPECT_EQ(alloc.LiveBytes(), 16u + 16u + KEM_DATA_BUFFER_SLACK);
    KemDataBufferDestruct(&a);
    KemDataBufferDestruct(&b);
}

TEST_F(KemDataBufferTest, ConstructFailsCleanly)
{
    KemDataBuffer b;
    // Makes the next allocation fail, once. The successful construct at the end of this test shows
    // that later requests are served again.
    alloc.FailAt(1);
    EXPECT_EQ(KemDataBufferConstruct(&b, 10, alloc.get()), nullptr);
    // Header and slack on top of the largest capacity must not wrap to a small block.
    EXPECT_EQ(KemDataBufferConstruct(&b, 0xFFFFFFFFu, alloc.get()), nullptr);
    EXPECT_EQ(KemDataBufferConstruct(&b, 0xFFFFFFFFu - 20, alloc.get()), nullptr);
    alloc.SetMaxSize(100);
    // A capacity of 76 just fits the 100-byte limit, leaving 24 bytes for header and slack; 77 is
    // one byte too many.
    EXPECT_EQ(KemDataBufferConstruct(&b, 77, alloc.get()), nullptr);
    ASSERT_NE(KemDataBufferConstruct(&b, 76, alloc.get()), nullptr);
    KemDataBufferDestruct(&b);
}

TEST_F(KemDataBufferTest, CopiesAndAssignsShareTheStorage)
{
    KemDataBuffer a, b, c;
    Fill(&a, {1, 2, 3, 4});
    a.bitPos = 8;
    // The copy shares the block and takes over the length, but starts reading at bit 0 although a
    // stands at bit 8.
    KemDataBufferConstructCopy(&b, &a);
    EXPECT_EQ(b.storage, a.storage);
    EXPECT_EQ(b.bitPos, 0u);
    EXPECT_EQ(Refs(a), 2);
    EXPECT_FALSE(KemDataBufferIsUnique(&a));
    KemDataBufferAssign(&b, &a); // same storage: no count change
    EXPECT_EQ(Refs(a), 2);
    Fill(&c, {9});
    KemDataBufferAssign(&c, &a); // c's own block is freed
    EXPECT_EQ(Refs(a), 3);
    // The block that held {9} lost its only reference in the assignment, so the one shared by a, b
    // and c is all that remains.
    EXPECT_EQ(alloc.LiveBlocks(), 1u);
    KemDataBufferAssign(&a, &a);
    EXPECT_EQ(Refs(a), 3);
    KemDataBufferDestruct(&a);
    KemDataBufferDestruct(&b);
    // Two of three references are gone, so c is the sole owner and can still use the block that
    // was first constructed through a.
    EXPECT_TRUE(KemDataBufferIsUnique(&c));
    EXPECT_EQ(c.length, 4u);
    KemDataBufferDestruct(&c);
}

// A range is checked against the capacity of the source (10 here), not its length (4), so a view
// may cover bytes that were never written.
TEST_F(KemDataBufferTest, AssignRangeStaysWithinTheCapacity)
{
    KemDataBuffer src, view;
    Fill(&src, {1, 2, 3, 4}, 10);
    ASSERT_NE(KemDataBufferConstruct(&view, 0, alloc.get()), nullptr);
    struct Case
    {
        uint32_t offset, length;
        bool ok;
    };
    // An empty range at the very end (10, 0) is fine, but one starting past it (11, 0) is not. For
    // 0xFFFFFFFF + 2 a 32-bit sum would wrap to 1 and look in range, so the check must not rely on
    // that sum.
    const Case cases[] = {{0, 10, true},  {2, 8, true},           {10, 0, true},          {11, 0, false},
                          {2, 9, false},  {0, 0xFFFFFFFFu, false}, {0xFFFFFFFFu, 2, false}, {3, 1, true}};
    for (const Case& c : cases)
    {
        KemDataBuffer* r = KemDataBufferAssignRange(&view, &src, c.offset, c.length);
        EXPECT_EQ(r != nullptr, c.ok) << c.offset << "+" << c.length;
        if (r)
        {
            EXPECT_EQ(view.data, src.data + c.offset);
            EXPECT_EQ(view.length, c.length);
            // A view's capacity runs from its own start to the end of the block: offset 2 leaves 8
            // of 10.
            EXPECT_EQ(KemDataBufferGetCapacity(&view), 10 - c.offset);
        }
    }
    EXPECT_EQ(view.data[0], 4); // the last good case
    // The view was reassigned many times, yet holds one reference: each success gives up the
    // previous one and refusals take none.
    EXPECT_EQ(Refs(src), 2);
    KemDataBufferDestruct(&src);
    KemDataBufferDestruct(&view);
}

TEST_F(KemDataBufferTest, SetLengthUpToTheCapacity)
{
    KemDataBuffer b;
    ASSERT_NE(KemDataBufferConstruct(&b, 8, alloc.get()), nullptr);
    // The length may be raised to the full capacity without writing anything first. A refused
    // length leaves the old one in place.
    EXPECT_TRUE(KemDataBufferSetLength(&b, 8));
    EXPECT_FALSE(KemDataBufferSetLength(&b, 9));
    EXPECT_EQ(b.length, 8u);
    KemDataBufferDestruct(&b);
}

TEST_F(KemDataBufferTest, EqualAndLessOrderBytes)
{
    struct Case
    {
        std::vector<uint8_t> a, b;
        bool equal, less, greater;
    };
    // Bytes are compared in order and the length decides only when one buffer is a prefix of the
    // other. In the third case 0x80 against 0x7F settles it at the first byte, though the first
    // buffer is the shorter; as signed chars the order would flip.
    const Case cases[] = {
        {{0x61, 0x62}, {0x61, 0x62, 0x63}, false, true, false},
        {{0x61, 0x62}, {0x61, 0x62}, true, false, false},
        {{0x80}, {0x7F, 0xFF}, false, false, true}, // unsigned bytes
        {{0x01, 0x02}, {0x01, 0x03}, false, true, false},
    };
    for (const Case& c : cases)
    {
        KemDataBuffer a, b;
        Fill(&a, c.a);
        Fill(&b, c.b);
        EXPECT_EQ(KemDataBufferEqual(&a, &b), c.equal);
        EXPECT_EQ(KemDataBufferLess(&a, &b), c.less);
        EXPECT_EQ(KemDataBufferLess(&b, &a), c.greater);
        KemDataBufferDestruct(&a);
        KemDataBufferDestruct(&b);
    }
    // Views of the same bytes: the shorter is less.
    KemDataBuffer a, b;
    Fill(&a, {5, 6, 7});
    KemDataBufferConstructCopy(&b, &a);
    // The length belongs to the buffer and not to the shared block, so shortening b leaves a at
    // three bytes.
    b.length = 2;
    EXPECT_TRUE(KemDataBufferLess(&b, &a));
    EXPECT_FALSE(KemDataBufferLess(&a, &b));
    KemDataBufferDestruct(&a);
    KemDataBufferDestruct(&b);
}

TEST_F(KemDataBufferTest, MakeUniqueCopiesSharedBytesAndKeepsTheView)
{
    KemDataBuffer a, b;
    Fill(&a, {1, 2, 3, 4, 5, 6}, 8);
    ASSERT_NE(KemDataBufferConstruct(&b, 0, alloc.get()), nullptr);
    // b now starts at a's byte 2 with length 3, so its capacity is 8 - 2 = 6. The unique copy made
    // below has to keep all of this, the bit position included.
    ASSERT_NE(KemDataBufferAssignRange(&b, &a, 2, 3), nullptr);
    b.bitPos = 5;
    // No allocator is passed to MakeUnique, yet this failure reaches it: the copy comes from the
    // allocator the block was made with. When that fails, b goes on sharing the old block.
    alloc.FailAt(1);
    EXPECT_FALSE(KemDataBufferMakeUnique(&b));
    EXPECT_EQ(b.storage, a.storage);
    ASSERT_TRUE(KemDataBufferMakeUnique(&b));
    EXPECT_NE(b.storage, a.storage);
    // By moving to its own block b gave up its reference, which makes a unique again.
    EXPECT_TRUE(KemDataBufferIsUnique(&a));
    EXPECT_EQ(b.length, 3u);
    EXPECT_EQ(b.bitPos, 5u);
    EXPECT_EQ(KemDataBufferGetCapacity(&b), 6u);
    EXPECT_EQ(memcmp(b.data, "\x03\x04\x05", 3), 0);
    b.data[0] = 0xEE;
    EXPECT_EQ(a.data[2], 3); // the other sharer is untouched
    EXPECT_TRUE(KemDataBufferMakeUnique(&b));
    KemDataBufferDestruct(&a);
    KemDataBufferDestruct(&b);
}

TEST_F(KemDataBufferTest, ReserveKeepsTheBytesAndNeverShrinksBelowTheLength)
{
    KemDataBuffer a, b;
    Fill(&a, {1, 2, 3, 4, 5, 6, 7, 8});
    // Compared after the next call to show that a unique buffer with enough room is left alone,
    // without a new allocation.
    size_t before = alloc.Allocations();
    EXPECT_TRUE(KemDataBufferReserve(&a, 8, alloc.get())); // unique and big enough
    EXPECT_EQ(alloc.Allocations(), before);
    KemDataBufferConstructCopy(&b, &a);
    // Shared, and asked for less than it holds: all 8 bytes are kept.
    ASSERT_TRUE(KemDataBufferReserve(&b, 2, alloc.get()));
    EXPECT_NE(b.storage, a.storage);
    EXPECT_EQ(b.length, 8u);
    EXPECT_GE(KemDataBufferGetCapacity(&b), 8u);
    EXPECT_TRUE(KemDataBufferEqual(&a, &b));
    alloc.FailAt(1);
    EXPECT_FALSE(KemDataBufferReserve(&b, 100, alloc.get()));
    EXPECT_EQ(KemDataBufferGetCapacity(&b), 8u);
    // The forced failure was used up by the call before, so this refusal comes from the null
    // allocator alone. b keeps its 8 bytes in both cases.
    EXPECT_FALSE(KemDataBufferReserve(&b, 100, nullptr));
    ASSERT_TRUE(KemDataBufferReserve(&b, 100, alloc.get()));
    EXPECT_EQ(KemDataBufferGetCapacity(&b), 100u);
    EXPECT_TRUE(KemDataBufferEqual(&a, &b));
    KemDataBufferDestruct(&a);
    KemDataBufferDestruct(&b);
}

TEST_F(KemDataBufferTest, ReserveDiscardingLeavesOtherSharersAlone)
{
    KemDataBuffer a, b;
    Fill(&a, {1, 2, 3});
    KemDataBufferConstructCopy(&b, &a);
    b.bitPos = 8;
    // Two bytes would fit in the current block, but a shares it, so b gets one of its own. Length
    // and position drop to 0, as the old bytes are not carried over.
    ASSERT_TRUE(KemDataBufferReserveDiscarding(&b, 2, alloc.get()));
    EXPECT_EQ(b.length, 0u);
    EXPECT_EQ(b.bitPos, 0u);
    EXPECT_NE(b.storage, a.storage);
    EXPECT_EQ(a.length, 3u);
    EXPECT_EQ(a.data[2], 3);
    EXPECT_TRUE(KemDataBufferIsUnique(&a));
    KemDataBufferDestruct(&a);
    KemDataBufferDestruct(&b);
}

TEST_F(KemDataBufferTest, ReadBufferMakesViewsThatOutliveTheSource)
{
    KemDataBuffer src, head, body;
    Fill(&src, {1, 2, 3, 4, 5});
    // The count is in bytes. The call constructs head as a view of {1, 2} on the same block and
    // moves src on by 16 bits.
    ASSERT_NE(KemDataBufferReadBuffer(&head, &src, 2), nullptr);
    EXPECT_EQ(src.bitPos, 16u);
    ASSERT_NE(KemDataBufferReadBuffer(&body, &src, 3), nullptr);
    EXPECT_EQ(KemDataBufferGetRemainingReadableBitCount(&src), 0u);
    KemDataBuffer none;
    // The refused read takes no reference, which is why none is not destructed below.
    EXPECT_EQ(KemDataBufferReadBuffer(&none, &src, 1), nullptr);
    KemDataBufferDestruct(&src);
    EXPECT_EQ(body.data[2], 5);
    // Only head and body still hold the block. src released its reference, and that did not free
    // the bytes they see.
    EXPECT_EQ(Refs(body), 2);
    // This form takes a buffer that is already constructed and replaces its view, where ReadBuffer
    // constructs a new one. head moves from {1, 2} to body's first byte, 3.
    ASSERT_NE(KemDataBufferReadBufferAssign(&head, &body, 1), nullptr);
    EXPECT_EQ(head.data[0], 3);
    KemDataBufferDestruct(&head);
    KemDataBufferDestruct(&body);
}

TEST_F(KemDataBufferTest, ReadBufferRefusesBadPositionsAndCounts)
{
    KemDataBuffer src, out;
    // Length 4 in a block of 16 shows which limit counts: {0, 5} and {64, 1} lie inside the
    // capacity but beyond the length, so both are refused.
    Fill(&src, {1, 2, 3, 4}, 16);
    struct Case
    {
        uint32_t bitPos, n;
    };
    // Off a byte; more than is left; a position already past the length (read too far).
    for (Case c : {Case{4, 1}, Case{8, 4}, Case{0, 5}, Case{40, 0}, Case{64, 1}, Case{0, 0xFFFFFFFFu}})
    {
        src.bitPos = c.bitPos;
        EXPECT_EQ(KemDataBufferReadBuffer(&out, &src, c.n), nullptr) << c.bitPos << " " << c.n;
        // A refused read leaves the position where it was, so the caller can still use it.
        EXPECT_EQ(src.bitPos, c.bitPos);
    }
    EXPECT_EQ(Refs(src), 1);
    KemDataBufferDestruct(&src);
}

TEST_F(KemDataBufferTest, ReadsOfKnownBits)
{
    KemDataBuffer b;
    Fill(&b, {0xAB, 0xCD});
    b.bitPos = 4;
    // The bytes are 1010 1011 1100 1101. Skipping four bits leaves 1011 1100 1101, which is 0xBCD;
    // the result is right-aligned.
    EXPECT_EQ(KemDataBufferReadBits16(&b, 12), 0xBCD);
    EXPECT_EQ(b.bitPos, 16u);
    b.bitPos = 0;
    EXPECT_EQ(KemDataBufferReadBits(&b, 1), 1);
    // After the first bit the next eight are 0101 0111, so the read spans both bytes. The last
    // seven, 100 1101, give 0x4D.
    EXPECT_EQ(KemDataBufferReadBits(&b, 8), 0x57);
    EXPECT_EQ(KemDataBufferReadBits32(&b, 7), 0x4D);
    EXPECT_EQ(KemDataBufferGetRemainingReadableBitCount(&b), 0u);
    // n out of range: nothing happens.
    b.bitPos = 0;
    EXPECT_EQ(KemDataBufferReadBits(&b, 9), 0);
    EXPECT_EQ(KemDataBufferReadBits(&b, 0), 0);
    EXPECT_EQ(KemDataBufferPeekBits64(&b, 65), 0u);
    EXPECT_EQ(b.bitPos, 0u);
    KemDataBufferDestruct(&b);
}

TEST_F(KemDataBufferTest, WritesOfKnownBits)
{
    KemDataBuffer b;
    ASSERT_NE(KemDataBufferConstruct(&b, 4, alloc.get()), nullptr);
    // Starting from all ones makes visible which bits a write clears besides those it sets.
    memset(b.data, 0xFF, 4);
    ASSERT_TRUE(KemDataBufferWriteBits(&b, 5, 3));
    // 5 is 101 in three bits and goes to the top of the byte; the five bits below are cleared.
    // Writes therefore have to run front to back, as patching bits in the middle would wipe what
    // follows them.
    EXPECT_EQ(b.data[0], 0xA0);
    EXPECT_EQ(b.data[1], 0x00); // the following byte is overwritten too
    EXPECT_EQ(b.bitPos, 3u);
    EXPECT_EQ(b.length, 1u);
    ASSERT_TRUE(KemDataBufferWriteBits16(&b, 0xFFFF, 13)); // value beyond n bits is masked
    // The 13 ones fill the low five bits of byte 0 (101 11111 = 0xBF) and all of byte 1. They end
    // at bit 16, so the length is 2.
    EXPECT_EQ(b.data[0], 0xBF);
    EXPECT_EQ(b.data[1], 0xFF);
    EXPECT_EQ(b.data[2], 0x00);
    EXPECT_EQ(b.length, 2u);
    // The accepted widths are 1 to 8 here and 1 to 16 for WriteBits16; other widths are refused.
    EXPECT_FALSE(KemDataBufferWriteBits(&b, 1, 0));
    EXPECT_FALSE(KemDataBufferWriteBits(&b, 1, 9));
    EXPECT_FALSE(KemDataBufferWriteBits16(&b, 1, 17));
    KemDataBufferDestruct(&b);
}

// Reads never look past the length: bits there read as zeros even when the block holds
// other bytes right behind the view, and wherever the position has run to.
TEST_F(KemDataBufferTest, ReadsPastTheLengthSeeZerosNotNeighbours)
{
    KemDataBuffer block, view;
    Fill(&block, std::vector<uint8_t>(16, 0xFF));
    ASSERT_NE(KemDataBufferConstruct(&view, 0, alloc.get()), nullptr);
    ASSERT_NE(KemDataBufferAssignRange(&view, &block, 4, 2), nullptr);
    view.bitPos = 12;
    // The view has 16 bits and four of them remain at position 12. They come out as the top four
    // ones, and the other 60 bits are zeros although the block holds 0xFF there.
    EXPECT_EQ(KemDataBufferPeekBits64(&view, 64), 0xF000000000000000ull);
    EXPECT_EQ(KemDataBufferReadBits32(&view, 32), 0xF0000000u);
    // The position advances by the full 32 bits, past the length, which lets a caller detect that
    // it has read too far. The remaining count then stays at 0 instead of going negative.
    EXPECT_EQ(view.bitPos, 44u);
    EXPECT_EQ(KemDataBufferGetRemainingReadableBitCount(&view), 0u);
    // 16 is exactly the end of the view. From 0xFFFFFFF0 a 32-bit advance would wrap to 16 without
    // saturation.
    for (uint32_t pos : {16u, 17u, 200u, 0xFFFFFFF0u, 0xFFFFFFFFu})
    {
        view.bitPos = pos;
        EXPECT_EQ(KemDataBufferPeekBits64(&view, 64), 0u) << pos;
        EXPECT_EQ(KemDataBufferReadBits32(&view, 32), 0u) << pos;
        EXPECT_GE(view.bitPos, pos); // saturates instead of wrapping
    }
    // A buffer with null storage must also read as zeros. It holds no block, so the leak check
    // does not need it destructed.
    KemDataBuffer empty;
    ASSERT_NE(KemDataBufferConstruct(&empty, 0, alloc.get()), nullptr);
    EXPECT_EQ(KemDataBufferReadBits(&empty, 8), 0);
    EXPECT_EQ(KemDataBufferPeekBits64(&empty, 64), 0u);
    KemDataBufferDestruct(&block);
    KemDataBufferDestruct(&view);
}

// Writes stay within the capacity: a view's write never reaches the bytes behind it.
TEST_F(KemDataBufferTest, WritesBeyondTheCapacityAreRefused)
{
    KemDataBuffer b;
    ASSERT_NE(KemDataBufferConstruct(&b, 2, alloc.get()), nullptr);
    ASSERT_TRUE(KemDataBufferWriteBits16(&b, 0x3FFF, 14));
    // 14 of 16 bits are used, so three more do not fit. The write is refused as a whole, and the
    // position stays at 14.
    EXPECT_FALSE(KemDataBufferWriteBits(&b, 7, 3));
    EXPECT_FALSE(KemDataBufferWriteBits16(&b, 7, 3));
    EXPECT_EQ(b.bitPos, 14u);
    ASSERT_TRUE(KemDataBufferWriteBits(&b, 2, 2)); // exactly fills the last byte
    EXPECT_EQ(b.data[1], 0xFE);
    EXPECT_EQ(b.length, 2u);
    // At 0xFFFFFFFF, adding one bit in 32 bits gives 0, which would look like a fit at the start
    // of the buffer.
    for (uint32_t pos : {17u, 100u, 0xFFFFFFFFu})
    {
        b.bitPos = pos;
        EXPECT_FALSE(KemDataBufferWriteBits(&b, 1, 1));
        EXPECT_FALSE(KemDataBufferWriteBits16(&b, 1, 1));
    }
    b.bitPos = 4;
    EXPECT_FALSE(KemDataBufferWriteBytes(&b, "x", 1)); // off a byte
    b.bitPos = 8;
    EXPECT_FALSE(KemDataBufferWriteBytes(&b, "xy", 2));
    EXPECT_TRUE(KemDataBufferWriteBytes(&b, "x", 1));
    EXPECT_EQ(b.length, 2u);
    KemDataBufferDestruct(&b);

    // Bits ending in the last byte leave the block's slack untouched.
    KemDataBuffer tail;
    ASSERT_NE(KemDataBufferConstruct(&tail, 3, alloc.get()), nullptr);
    // The slack lies directly behind the three bytes of capacity, in the same allocation.
    uint8_t* slack = KemDataBufferImplGetBytes(tail.storage) + 3;
    memset(tail.data, 0, 3);
    memset(slack, 0xAA, KEM_DATA_BUFFER_SLACK);
    // Seven bits from position 17 end at bit 24, exactly the capacity. Here there is no following
    // byte to clear, so the slack must keep its pattern.
    tail.bitPos = 17;
    EXPECT_TRUE(KemDataBufferWriteBits16(&tail, 0x7F, 7));
    EXPECT_EQ(tail.data[2], 0x7F);
    for (uint32_t i = 0; i < KEM_DATA_BUFFER_SLACK; ++i)
        EXPECT_EQ(slack[i], 0xAA) << i;
    KemDataBufferDestruct(&tail);
}

TEST_F(KemDataBufferTest, WriteBytesInTheMiddleKeepsTheLength)
{
    KemDataBuffer b;
    Fill(&b, {1, 2, 3, 4}, 6);
    b.bitPos = 8;
    ASSERT_TRUE(KemDataBufferWriteBytes(&b, "\x09\x09", 2));
    EXPECT_EQ(b.length, 4u); // not 6: the bytes overwrote existing ones
    EXPECT_EQ(b.bitPos, 24u);
    // Starts at byte 3 and ends at byte 6. The length grows only when a write ends beyond it, here
    // from 4 to 6, which is the full capacity.
    ASSERT_TRUE(KemDataBufferWriteBytes(&b, "\x07\x07\x07", 3));
    EXPECT_EQ(b.length, 6u);
    EXPECT_EQ(memcmp(b.data, "\x01\x09\x09\x07\x07\x07", 6), 0);
    KemDataBufferDestruct(&b);
}

TEST_F(KemDataBufferTest, WriteBufferAppendsBytes)
{
    KemDataBuffer dst, src;
    ASSERT_NE(KemDataBufferConstruct(&dst, 8, alloc.get()), nullptr);
    Fill(&src, {1, 2, 3});
    KemDataBufferWriteBuffer(&dst, &src);
    // The second call appends the same three bytes again, so writing does not use up src. Six
    // bytes make 48 of 64 bits, leaving 16.
    KemDataBufferWriteBuffer(&dst, &src);
    EXPECT_EQ(dst.length, 6u);
    EXPECT_EQ(dst.bitPos, 48u);
    EXPECT_EQ(KemDataBufferGetRemainingWritableBitCount(&dst), 16u);
    EXPECT_EQ(memcmp(dst.data, "\x01\x02\x03\x01\x02\x03", 6), 0);
    KemDataBufferDestruct(&dst);
    KemDataBufferDestruct(&src);
}

// EXPECT_DEATH runs its statement in a child process, so both buffers are still intact here
// afterwards and are destructed as usual. The patterns are regular expressions, hence the escaped
// parentheses.
TEST(KemDataBufferDeathTest, WriteBufferMisuseIsABrokenInvariant)
{
    KemTestAllocator alloc;
    KemDataBuffer dst, src;
    ASSERT_NE(KemDataBufferConstruct(&dst, 4, alloc.get()), nullptr);
    ASSERT_NE(KemDataBufferConstruct(&src, 8, alloc.get()), nullptr);
    ASSERT_TRUE(KemDataBufferSetLength(&src, 8));
    EXPECT_DEATH(KemDataBufferWriteBuffer(&dst, &src),
                 "Assertion failed: \\(KemDataBufferGetRemainingWritableBitCount\\(b\\) >= srcBits\\)");
    // The 64 source bits do not fit here either, so this also pins the order of the checks: byte
    // alignment comes first.
    dst.bitPos = 3;
    EXPECT_DEATH(KemDataBufferWriteBuffer(&dst, &src), "Assertion failed: \\(b->bitPos % 8 == 0\\)");
    // Bit 40 lies beyond the 32 bits of capacity. The writable count asserts on this, while the
    // readable count returns 0 for a position past the length.
    dst.bitPos = 40;
    EXPECT_DEATH(KemDataBufferGetRemainingWritableBitCount(&dst), "Assertion failed: \\(bitCapacity >= b->bitPos\\)");
    KemDataBufferDestruct(&dst);
    KemDataBufferDestruct(&src);
}

// Random sequences of writes of every width read back identically through every reader,
// checked against a plain bit vector.
TEST_F(KemDataBufferTest, RandomBitRoundTripsMatchAReferenceModel)
{
    // A fixed seed repeats the same sequence on each run, so a failing round can be reproduced.
    std::mt19937 rng(12345);
    for (int round = 0; round < 200; ++round)
    {
        KemDataBuffer b;
        uint32_t capacity = 1 + rng() % 40;
        ASSERT_NE(KemDataBufferConstruct(&b, capacity, alloc.get()), nullptr);
        std::vector<bool> bits;
        // Writes until one is refused, which must happen exactly when the model says that the bits
        // no longer fit.
        for (;;)
        {
            bool wide = rng() % 2;
            uint32_t n = 1 + rng() % (wide ? 16 : 8);
            uint32_t value = rng();
            bool fits = bits.size() + n <= capacity * 8u;
            bool ok = wide ? KemDataBufferWriteBits16(&b, value, n) : KemDataBufferWriteBits(&b, value, n);
            ASSERT_EQ(ok, fits);
            if (!ok)
                break;
            for (int i = (int)n - 1; i >= 0; --i)
                bits.push_back((value >> i) & 1);
        }
        // The refused write at the end of the loop must have moved neither position nor length.
        // With 11 bits written the length is 2.
        ASSERT_EQ(b.bitPos, bits.size());
        ASSERT_EQ(b.length, (bits.size() + 7) / 8);
        // Builds the expected value from the model, highest bit first, with zeros for positions
        // past the written bits.
        auto expect = [&](size_t pos, uint32_t n) {
            uint64_t v = 0;
            for (uint32_t i = 0; i < n; ++i)
                v = (v << 1) | (pos + i < bits.size() ? bits[pos + i] : 0);
            return v;
        };
        b.bitPos = 0;
        while (b.bitPos < bits.size())
        {
            size_t pos = b.bitPos;
            uint32_t kind = rng() % 4;
            uint32_t n = 1 + rng() % (kind == 0 ? 8 : kind == 1 ? 16 : kind == 2 ? 32 : 64);
            uint64_t got;
            if (kind == 0)
                got = KemDataBufferReadBits(&b, n);
            else if (kind == 1)
                got = KemDataBufferReadBits16(&b, n);
            else if (kind == 2)
                got = KemDataBufferReadBits32(&b, n);
            else
            {
                got = KemDataBufferPeekBits64(&b, n);
                // Peeking does not move the position, so the test does, or the loop would not get
                // on.
                b.bitPos += n;
            }
            // Bits beyond the written ones but within the last byte are the writer's zeros.
            ASSERT_EQ(got, expect(pos, n)) << "round " << round << " pos " << pos << " n " << n;
        }
        KemDataBufferDestruct(&b);
    }
}

TEST_F(KemDataBufferTest, SharedStorageReleasedOnManyThreadsIsFreedOnce)
{
    for (int round = 0; round < 50; ++round)
    {
        KemDataBuffer origin;
        Fill(&origin, {1, 2, 3, 4});
        constexpr int kThreads = 4;
        std::vector<KemDataBuffer> copies(kThreads);
        // All copies are made before a thread starts, so each thread works on a reference it
        // already owns.
        for (auto& c : copies)
            KemDataBufferConstructCopy(&c, &origin);
        std::vector<std::thread> ts;
        for (int i = 0; i < kThreads; ++i)
            ts.emplace_back([&, i] {
                KemDataBuffer local;
                for (int k = 0; k < 100; ++k)
                {
                    // Each thread touches only its own copy and its local buffer, but all of them
                    // change the one shared count at the same time.
                    KemDataBufferConstructCopy(&local, &copies[i]);
                    EXPECT_EQ(local.data[3], 4);
                    KemDataBufferDestruct(&local);
                }
                KemDataBufferDestruct(&copies[i]);
            });
        // Runs while the threads are still working, so the last release, the one that frees the
        // block, may come from any of the five.
        KemDataBufferDestruct(&origin);
        // The threads refer to copies and alloc, so they have to finish before the count is read
        // and copies goes out of scope.
        for (auto& t : ts)
            t.join();
        EXPECT_EQ(alloc.LiveBlocks(), 0u);
    }
}
