// The bit writer against the tests' own bit-by-bit writer, its byte-level cases and its
// refusal to store past the buffer.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "H264/common/KemH264BitWriter.h"
#include "KemH264TestBits.h"

namespace
{
// A buffer and the bitstream over it, ready for writing. The bitstream writes into the vector's
// own storage, so the vector must keep its size while bs is in use.
struct Writer
{
    std::vector<uint8_t> buffer;
    KemH264Bitstream bs;
    explicit Writer(uint32_t capacity, uint8_t fill = 0)
        : buffer(capacity, fill)
    {
        KemH264BitstreamInit(&bs, buffer.data(), capacity);
        KemH264BitstreamReset(&bs);
    }
};
} // namespace

TEST(KemH264BitWriter, MatchesBitByBitWriter)
{
    // Every width at every offset, values with stray high bits, over a dirty buffer.
    Writer w(8192, 0xFF);
    TestBits ref;
    uint32_t seed = 12345;
    for (int i = 0; i < 2000; ++i)
    {
        seed = seed * 1103515245u + 12345u;
        // Width 1 to 32, taken above the generator's low bits, which repeat with short periods.
        const uint32_t n = 1 + (seed >> 8) % 32;
        const uint32_t value = seed ^ (seed << 7);
        if (n <= 8 && (i & 1))
            ASSERT_EQ(KemH264BitstreamPutBitsInByte(&w.bs, value, n), n);
        else
            ASSERT_EQ(KemH264BitstreamPutBits(&w.bs, value, n), n);
        // The reference gets only the low n bits; a shift by 32 would be undefined, so the full
        // width is passed unmasked.
        ref.Bits(n == 32 ? value : value & ((1u << n) - 1), n);
    }
    ASSERT_EQ(w.bs.bitPosition, (uint32_t)ref.BitCount());
    // The byte and bit cursors must stay in step with the absolute position.
    EXPECT_EQ(w.bs.bytePosition, w.bs.bitPosition / 8);
    EXPECT_EQ((uint32_t)w.bs.bitOffset, w.bs.bitPosition % 8);
    const std::vector<uint8_t>& want = ref.Bytes();
    ASSERT_EQ(w.bs.size, want.size());
    EXPECT_EQ(0, memcmp(w.buffer.data(), want.data(), want.size()));
    EXPECT_FALSE(KemH264BitstreamWriteOverflowed(&w.bs));
}

TEST(KemH264BitWriter, ByteLevelCases)
{
    // 32 bits at offset 5 keep the five bits written and spread over five bytes.
    Writer w(8, 0xAA);
    KemH264BitstreamPutBits(&w.bs, 0x15, 5); // 10101
    EXPECT_EQ(KemH264BitstreamPutBits(&w.bs, 0xDEADBEEF, 32), 32u);
    // 10101 followed by the top bits 110 of 0xDE gives 0xAE; the last five bits, 01111, end as
    // 0x78 with the rest of that byte cleared.
    const uint8_t want[] = {0xAE, 0xF5, 0x6D, 0xF7, 0x78};
    EXPECT_EQ(0, memcmp(w.buffer.data(), want, 5));
    EXPECT_EQ(w.buffer[5], 0xAA) << "nothing past the last byte touched";

    struct Trailing
    {
        uint32_t offset;
        uint32_t bits;
        uint8_t byte;
    };
    // A one, then zeros up to the byte boundary: after 111 that adds 10000, giving 0xF0.
    const Trailing trailing[] = {{0, 8, 0x80}, {3, 5, 0xF0}, {7, 1, 0xFF}};
    for (const Trailing& t : trailing)
    {
        Writer tw(4, 0x55);
        if (t.offset)
            KemH264BitstreamPutBits(&tw.bs, 0xFF, t.offset);
        EXPECT_EQ(KemH264BitstreamPutTrailingBits(&tw.bs), t.bits) << t.offset;
        EXPECT_EQ(tw.buffer[0], t.byte) << t.offset;
        EXPECT_EQ(tw.bs.bitOffset, 0);
    }

    Writer nal(4);
    EXPECT_EQ(KemH264BitstreamPutNalHeader(&nal.bs, 0, 6), 8u);
    EXPECT_EQ(KemH264BitstreamPutNalHeader(&nal.bs, 3, 5), 8u);
    EXPECT_EQ(KemH264BitstreamPutNalHeader(&nal.bs, 0, 14), 8u);
    // The first argument sits above the five type bits: 3 << 5 | 5 is 0x65.
    const uint8_t nalWant[] = {0x06, 0x65, 0x0E};
    EXPECT_EQ(0, memcmp(nal.buffer.data(), nalWant, 3));

    // A refused width returns 0 and moves neither cursor nor data.
    Writer bad(4, 0x55);
    EXPECT_EQ(KemH264BitstreamPutBits(&bad.bs, 1, 0), 0u);
    EXPECT_EQ(KemH264BitstreamPutBits(&bad.bs, 1, 33), 0u);
    EXPECT_EQ(KemH264BitstreamPutBitsInByte(&bad.bs, 1, 9), 0u);
    EXPECT_EQ(bad.bs.bitPosition, 0u);
    EXPECT_EQ(bad.buffer[0], 0x55);
}

// A buffer of exactly its capacity on the heap: the sanitizer reports any store past it.
TEST(KemH264BitWriter, NeverStoresPastCapacity)
{
    for (uint32_t capacity : {1u, 3u, 5u})
    {
        SCOPED_TRACE(capacity);
        std::unique_ptr<uint8_t[]> data(new uint8_t[capacity]);
        KemH264Bitstream bs;
        KemH264BitstreamInit(&bs, data.get(), capacity);
        KemH264BitstreamReset(&bs);
        // Three bits first, so that the 32-bit writes straddle bytes.
        KemH264BitstreamPutBits(&bs, 0x7, 3);
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(KemH264BitstreamPutBits(&bs, 0xFFFFFFFF, 32), 32u);
        EXPECT_TRUE(KemH264BitstreamWriteOverflowed(&bs));
        EXPECT_EQ(bs.size, capacity);
        // The position counts dropped bits too, 3 + 3 × 32, while size stops at the capacity.
        EXPECT_EQ(bs.bitPosition, 99u);
        // A write that crosses the end still stores the part that fits.
        for (uint32_t i = 0; i < capacity; ++i)
            EXPECT_EQ(data[i], 0xFF);
    }
    // Exactly full is not an overflow.
    uint8_t two[2];
    KemH264Bitstream bs;
    KemH264BitstreamInit(&bs, two, 2);
    KemH264BitstreamReset(&bs);
    KemH264BitstreamPutBits(&bs, 0xABCD, 16);
    EXPECT_FALSE(KemH264BitstreamWriteOverflowed(&bs));
    KemH264BitstreamPutBits(&bs, 0, 1);
    EXPECT_TRUE(KemH264BitstreamWriteOverflowed(&bs));
}
