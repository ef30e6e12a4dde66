// The bit reader: the Part's cases (u(n) across five bytes, ue/se/te values, more_rbsp_data),
// Exp-Golomb codes up to 31 leading zeros and their refusals, and reads over random bytes run to
// and past the end of exact-size heap buffers (AddressSanitizer sees any byte read beyond).
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <vector>

#include "H264/common/KemH264BitReader.h"
#include "KemH264TestBits.h"

namespace
{
// The bytes in a heap block of exactly their size.
struct ExactBuffer
{
    explicit ExactBuffer(const std::vector<uint8_t>& bytes)
        : size(bytes.size()), data(new uint8_t[bytes.size() ? bytes.size() : 1])
    {
        std::copy(bytes.begin(), bytes.end(), data.get());
        // The reader gets the true size, also for empty input, where the block is one byte because
        // the allocation above never asks for less.
        KemH264BitstreamInit(&bs, data.get(), (uint32_t)size);
    }
    size_t size;
    std::unique_ptr<uint8_t[]> data;
    KemH264Bitstream bs;
};

// The reader keeps its position twice, as a bit count and as byte plus bit offset, and both have
// to agree: 37 bits are byte 4, offset 5.
void ExpectCursor(const KemH264Bitstream& bs, uint32_t bits)
{
    EXPECT_EQ(bs.bitPosition, bits);
    EXPECT_EQ(bs.bytePosition, bits / 8);
    EXPECT_EQ(bs.bitOffset, (int32_t)(bits % 8));
}

TEST(KemH264BitReaderTest, ReadBitsFromZeroToThirtyTwo)
{
    ExactBuffer b({0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC});
    // A width of 0 is a valid read: it yields 0 and leaves the cursor alone.
    EXPECT_EQ(KemH264BitReaderReadBits(&b.bs, 0), 0u);
    ExpectCursor(b.bs, 0);
    KemH264BitReaderSkipBits(&b.bs, 5);
    // 0x123456789ABC from bit 5: the 32 bits straddle five bytes.
    uint64_t all = 0x123456789ABCull;
    // Of 48 bits, 5 are skipped and 32 taken, so 11 remain below them and are shifted out; the
    // cast drops the 5 above. The result is 0x468ACF13.
    EXPECT_EQ(KemH264BitReaderPeekBits(&b.bs, 32), (uint32_t)(all >> (48 - 5 - 32)));
    ExpectCursor(b.bs, 5);
    EXPECT_EQ(KemH264BitReaderReadBits(&b.bs, 32), (uint32_t)(all >> (48 - 5 - 32)));
    ExpectCursor(b.bs, 37);
    // The last 11 bits bring the cursor to 48, exactly the end, which is not yet an overrun.
    EXPECT_EQ(KemH264BitReaderReadBits(&b.bs, 11), (uint32_t)(all & 0x7FF));
    ExpectCursor(b.bs, 48);
    EXPECT_FALSE(KemH264BitReaderOverrun(&b.bs));
    EXPECT_EQ(KemH264BitReaderBitsLeft(&b.bs), 0u);
}

TEST(KemH264BitReaderTest, ReadsPastTheEndYieldZerosAndReportTheOverrun)
{
    ExactBuffer b({0xFF, 0xFF});
    EXPECT_EQ(KemH264BitReaderReadBits(&b.bs, 12), 0xFFFu);
    EXPECT_EQ(KemH264BitReaderReadBits(&b.bs, 8), 0xF0u); // 4 data bits, 4 zero bits beyond
    EXPECT_TRUE(KemH264BitReaderOverrun(&b.bs));
    EXPECT_EQ(KemH264BitReaderReadBits(&b.bs, 32), 0u);
    // The cursor keeps counting beyond the 16 data bits, 12 + 8 + 32 = 52, and the bits left stay
    // at 0 instead of wrapping below it.
    ExpectCursor(b.bs, 52);
    EXPECT_EQ(KemH264BitReaderBitsLeft(&b.bs), 0u);

    ExactBuffer empty({});
    EXPECT_EQ(KemH264BitReaderReadBit(&empty.bs), 0u);
    EXPECT_TRUE(KemH264BitReaderOverrun(&empty.bs));
    EXPECT_FALSE(KemH264BitReaderMoreRbspData(&empty.bs));
}

// A code spelled as '0' and '1' characters, the value it decodes to and its length in bits.
struct UeCase
{
    const char* bits;
    uint32_t value;
    uint32_t consumed;
};

std::vector<uint8_t> FromBitString(const char* bits)
{
    TestBits t;
    for (const char* p = bits; *p; ++p)
        t.Bit(*p == '1');
    t.Bits(0xFFFF, 16); // data after the code so that nothing below runs past the end
    return t.Bytes();
}

TEST(KemH264BitReaderTest, ExpGolombValuesAndLengths)
{
    // n zeros, a 1 and an n-bit suffix decode to 2^n - 1 + suffix. For 00111 that is 3 + 3 = 6 in
    // five bits, for 000011111 it is 15 + 15 = 30 in nine.
    const UeCase cases[] = {{"1", 0, 1},     {"010", 1, 3},     {"011", 2, 3},       {"00100", 3, 5},
                            {"00111", 6, 5}, {"0001000", 7, 7}, {"000011111", 30, 9}};
    for (const UeCase& c : cases)
    {
        ExactBuffer b(FromBitString(c.bits));
        // Starts at a value no case expects, so a reader that left its result unwritten would
        // fail. Each width gets a fresh buffer because a read moves the cursor.
        uint16_t v16 = 0xFFFF;
        EXPECT_EQ(KemH264BitReaderReadUe(&b.bs, &v16), c.consumed) << c.bits;
        EXPECT_EQ(v16, c.value) << c.bits;
        ExpectCursor(b.bs, c.consumed);
        ExactBuffer b8(FromBitString(c.bits));
        uint8_t v8 = 0xFF;
        EXPECT_EQ(KemH264BitstreamReadUe(&b8.bs, &v8), c.consumed);
        EXPECT_EQ(v8, c.value);
        ExactBuffer b32(FromBitString(c.bits));
        uint32_t v32 = 0xFFFFFFFF;
        EXPECT_EQ(KemH264BitstreamReadUe32(&b32.bs, &v32), c.consumed);
        EXPECT_EQ(v32, c.value);
    }
}

// Each Exp-Golomb reader against codes at the edge of its result type: the largest value that
// fits is decoded, the next one is refused (0 bits, value 0) instead of keeping its low bits.
TEST(KemH264BitReaderTest, ExpGolombReadersRefuseValuesThatDoNotFit)
{
    struct Case
    {
        const char* reader;
        uint64_t value;
        bool accepted;
    };
    // 65535 is the one 16-bit value whose code needs 16 leading zeros, as 65535 + 1 is 2^16, so a
    // limit of 15 zeros would lose it. 131071 + 17 is 131088, whose low 16 bits are 16: a reader
    // that merely truncated would return that. For 32 bits, 0x7FFFFFFF is the smallest value with
    // 31 zeros and 0xFFFFFFFE the largest.
    const Case cases[] = {
        {"ue8", 255, true},
        {"ue8", 256, false},
        {"ue16", 65534, true},
        {"ue16", 65535, true},
        {"ue16", 65536, false},
        {"ue16", 131071 + 17, false},
        {"ue32", 0xFFFFFFFEull, true},
        {"ue32", 0x7FFFFFFFull, true},
        {"ue32", 0xFFFFFFFFull, false},
    };
    for (const Case& c : cases)
    {
        TestBits t;
        t.Ue(c.value).Bits(0xFFFF, 16);
        ExactBuffer b(t.Bytes());
        uint32_t consumed = 0;
        uint64_t got = 0;
        std::string r = c.reader;
        if (r == "ue8")
        {
            // Starts at 7 in all three branches, so the 0 expected after a refusal shows that the
            // reader wrote it.
            uint8_t v = 7;
            consumed = KemH264BitstreamReadUe(&b.bs, &v);
            got = v;
        }
        else if (r == "ue16")
        {
            uint16_t v = 7;
            consumed = KemH264BitReaderReadUe(&b.bs, &v);
            got = v;
        }
        else
        {
            uint32_t v = 7;
            consumed = KemH264BitstreamReadUe32(&b.bs, &v);
            got = v;
        }
        if (c.accepted)
        {
            // The 16 filler bits after the code are not part of its length.
            EXPECT_EQ(consumed, t.BitCount() - 16) << r << " " << c.value;
            EXPECT_EQ(got, c.value) << r << " " << c.value;
        }
        else
        {
            EXPECT_EQ(consumed, 0u) << r << " " << c.value;
            EXPECT_EQ(got, 0u) << r << " " << c.value;
        }
    }
}

TEST(KemH264BitReaderTest, ThirtyOneLeadingZerosDecodeAndThirtyTwoAreRefused)
{
    TestBits t;
    // Two codes of 31 zeros, a 1 and 31 suffix bits, 63 bits each: 0x7FFFFFFF + 0x7FFFFFFF gives
    // 0xFFFFFFFE, and suffix 0 gives 0x7FFFFFFF. Then come 32 zeros with set bits behind them, so
    // that the refusal stems from the length of the prefix and not from the end of the data.
    t.Prefix(31, 0x7FFFFFFF).Prefix(31, 0).Bits(0, 32).Bit(1).Bits(0xFFFFFFFF, 32);
    ExactBuffer b(t.Bytes());
    uint32_t v = 0;
    EXPECT_EQ(KemH264BitstreamReadUe32(&b.bs, &v), 63u);
    EXPECT_EQ(v, 0xFFFFFFFEu);
    EXPECT_EQ(KemH264BitstreamReadUe32(&b.bs, &v), 63u);
    EXPECT_EQ(v, 0x7FFFFFFFu);
    EXPECT_EQ(KemH264BitstreamReadUe32(&b.bs, &v), 0u);
    EXPECT_EQ(v, 0u);
    ExpectCursor(b.bs, 126 + 32); // the 32 zeros are consumed
    EXPECT_FALSE(KemH264BitReaderOverrun(&b.bs));

    // 17 zeros, a 1 and 17 bits: the Part's 16-bit reader kept the value modulo 65536; it is
    // now refused as too large.
    TestBits s;
    // The value is 131071 + 5 = 131076, which modulo 65536 would be 4.
    s.Prefix(17, 5).Bits(0, 8);
    ExactBuffer b16(s.Bytes());
    uint16_t v16 = 1;
    EXPECT_EQ(KemH264BitReaderReadUe(&b16.bs, &v16), 0u);
    EXPECT_EQ(v16, 0u);
}

TEST(KemH264BitReaderTest, SignedAndTruncatedExpGolomb)
{
    TestBits t;
    // Signed codes map odd k to (k + 1) / 2 and even k to -k / 2, so 1, 2, 3, 4, 0 come back as 1,
    // -1, 2, -2, 0.
    for (uint32_t k : {1, 2, 3, 4, 0})
        t.Ue(k);
    t.Bit(0).Bit(1).Ue(5).Bits(0xFF, 8);
    ExactBuffer b(t.Bytes());
    int8_t s = 0;
    const int expected[] = {1, -1, 2, -2, 0};
    for (int e : expected)
    {
        EXPECT_GT(KemH264BitReaderReadSe(&b.bs, &s), 0u);
        EXPECT_EQ(s, e);
    }
    uint8_t te = 9;
    // The second argument is the largest value the element can take. For 1 and 0 the reader takes
    // a single inverted bit; for 5 it reads an ordinary ue(v), here five bits long.
    EXPECT_EQ(KemH264BitReaderReadTe(&b.bs, 1, &te), 1u); // bit 0 -> 1
    EXPECT_EQ(te, 1);
    EXPECT_EQ(KemH264BitReaderReadTe(&b.bs, 0, &te), 1u); // bit 1 -> 0
    EXPECT_EQ(te, 0);
    EXPECT_EQ(KemH264BitReaderReadTe(&b.bs, 5, &te), 5u); // ue(v)
    EXPECT_EQ(te, 5);

    // Range edges of the signed readers.
    struct Case
    {
        int64_t value;
        int which; // 8, 16, 32
        bool accepted;
    };
    // The limit is the signed result, not the unsigned code number: -128 has code number 256 and
    // still fits 8 bits. At 32 bits the range is not symmetric: -2147483647 has code number 2^32 -
    // 2, the last one with a code, so -2147483648 is refused although an int32_t could hold it.
    const Case cases[] = {{127, 8, true},          {-128, 8, true},           {128, 8, false},
                          {-129, 8, false},        {32767, 16, true},         {-32768, 16, true},
                          {32768, 16, false},      {-32769, 16, false},       {2147483647, 32, true},
                          {-2147483647, 32, true}, {-2147483648ll, 32, false}};
    for (const Case& c : cases)
    {
        TestBits u;
        u.Se(c.value).Bits(0xFF, 8);
        ExactBuffer r(u.Bytes());
        uint32_t consumed;
        int64_t got;
        if (c.which == 8)
        {
            // Left unset in each branch, since the reader has to store 0 even when it refuses the
            // code.
            int8_t v;
            consumed = KemH264BitReaderReadSe(&r.bs, &v);
            got = v;
        }
        else if (c.which == 16)
        {
            int16_t v;
            consumed = KemH264BitstreamReadSe16(&r.bs, &v);
            got = v;
        }
        else
        {
            int32_t v;
            consumed = KemH264BitstreamReadSe32(&r.bs, &v);
            got = v;
        }
        EXPECT_EQ(consumed != 0, c.accepted) << c.value << " " << c.which;
        EXPECT_EQ(got, c.accepted ? c.value : 0) << c.value << " " << c.which;
    }
}

TEST(KemH264BitReaderTest, ExpGolombRunningIntoTheEndReportsTheOverrun)
{
    // A prefix that the data ends inside: zeros beyond the end make it too long.
    ExactBuffer zeros({0x00, 0x00});
    uint32_t v = 5;
    EXPECT_EQ(KemH264BitstreamReadUe32(&zeros.bs, &v), 0u);
    EXPECT_TRUE(KemH264BitReaderOverrun(&zeros.bs));
    // A suffix that the data ends inside: decoded with zero bits, overrun reported.
    ExactBuffer suffix({0x00, 0x01});
    // 15 zeros and the 1 use up both bytes, and the 15 suffix bits all lie beyond. The return
    // value looks like success, so a caller has to test the overrun as well.
    EXPECT_EQ(KemH264BitstreamReadUe32(&suffix.bs, &v), 31u);
    EXPECT_TRUE(KemH264BitReaderOverrun(&suffix.bs));
    // A code ending on the last bit is no overrun.
    ExactBuffer exact({0x01, 0xFF});
    EXPECT_EQ(KemH264BitstreamReadUe32(&exact.bs, &v), 15u);
    EXPECT_EQ(v, 254u); // 7 zeros, 1, 1111111
    // The code took 15 of the 16 bits. Reading the last one puts the cursor on the end without an
    // overrun; the read after it reports one.
    uint32_t last = KemH264BitReaderReadBit(&exact.bs);
    EXPECT_EQ(last, 1u);
    EXPECT_FALSE(KemH264BitReaderOverrun(&exact.bs));
    KemH264BitReaderReadBit(&exact.bs);
    EXPECT_TRUE(KemH264BitReaderOverrun(&exact.bs));
}

TEST(KemH264BitReaderTest, MoreRbspData)
{
    struct Case
    {
        std::vector<uint8_t> bytes;
        uint32_t skip;
        bool expected;
    };
    // True while something precedes the stop bit, the last 1 in the data: 0x41 at bit 1 still has
    // the 1 in bit 7 ahead, 0x40 at bit 1 stands on the stop bit itself. A zero byte at the end
    // makes the answer true, as {0x80, 0x00} shows, so trailing zero bytes have to be dropped
    // beforehand. At or past the end the answer is false.
    const Case cases[] = {
        {{0x80}, 0, false},      {{0xC0}, 0, true},  {{0x80, 0x00}, 0, true}, {{0x5A, 0x80}, 8, false},
        {{0x5A, 0x80}, 7, true}, {{0x01}, 7, false}, {{0x03}, 6, true},       {{0x41}, 1, true},
        {{0x40}, 1, false},      {{0x40}, 8, false}, {{0x40}, 9, false},
    };
    for (const Case& c : cases)
    {
        ExactBuffer b(c.bytes);
        KemH264BitReaderSkipBits(&b.bs, c.skip);
        EXPECT_EQ(KemH264BitReaderMoreRbspData(&b.bs), c.expected) << (int)c.bytes[0] << " at " << c.skip;
    }
}

TEST(KemH264BitReaderTest, TrailingBitsReachTheNextByte)
{
    ExactBuffer b({0xAA, 0x80, 0x00});
    // On a byte boundary a whole byte is skipped, not nothing, and 0xAA shows that the bits
    // themselves are not checked. The cursor then goes 8, 11, 16, 23, 24.
    EXPECT_EQ(KemH264BitstreamSkipTrailingBits(&b.bs), 8u);
    KemH264BitReaderSkipBits(&b.bs, 3);
    EXPECT_EQ(KemH264BitstreamSkipTrailingBits(&b.bs), 5u);
    KemH264BitReaderSkipBits(&b.bs, 7);
    EXPECT_EQ(KemH264BitstreamSkipTrailingBits(&b.bs), 1u);
    ExpectCursor(b.bs, 24);
}

// Random reads of every kind over random bytes, run well past the end: nothing outside the
// exact-size buffer is touched, the overrun is reported once the cursor passes the data, and
// the cursor fields always agree.
TEST(KemH264BitReaderTest, RandomReadsNeverLeaveTheBuffer)
{
    // A fixed seed repeats the same sequence on every run, so a failure can be reproduced.
    std::mt19937 rng(1234);
    for (int round = 0; round < 400; ++round)
    {
        // 0 to 11 bytes, at most 88 bits, which 40 steps usually exhaust; the extra zero bytes
        // below make long Exp-Golomb prefixes common.
        std::vector<uint8_t> bytes(rng() % 12);
        for (auto& x : bytes)
            x = (uint8_t)(rng() % 4 == 0 ? 0 : rng());
        ExactBuffer b(bytes);
        for (int step = 0; step < 40; ++step)
        {
            uint32_t before = b.bs.bitPosition;
            switch (rng() % 8)
            {
            case 0:
                // Widths 0 to 32, both ends included.
                KemH264BitReaderReadBits(&b.bs, rng() % 33);
                break;
            case 1:
            {
                uint16_t v;
                KemH264BitReaderReadUe(&b.bs, &v);
                break;
            }
            case 2:
            {
                int8_t v;
                KemH264BitReaderReadSe(&b.bs, &v);
                break;
            }
            case 3:
            {
                uint32_t v;
                KemH264BitstreamReadUe32(&b.bs, &v);
                break;
            }
            case 4:
            {
                int32_t v;
                KemH264BitstreamReadSe32(&b.bs, &v);
                break;
            }
            case 5:
            {
                uint8_t v;
                KemH264BitReaderReadTe(&b.bs, rng() % 3, &v);
                break;
            }
            case 6:
                KemH264BitReaderMoreRbspData(&b.bs);
                KemH264BitReaderPeekBits(&b.bs, 32);
                break;
            default:
                KemH264BitstreamSkipTrailingBits(&b.bs);
                break;
            }
            // Equality is allowed because a read of width 0 and a peek do not move the cursor.
            ASSERT_GE(b.bs.bitPosition, before);
            ASSERT_EQ(b.bs.bytePosition, b.bs.bitPosition / 8);
            ASSERT_EQ((uint32_t)b.bs.bitOffset, b.bs.bitPosition % 8);
            // Strictly greater, so a cursor exactly on the end is no overrun: with 11 bytes, 88 is
            // fine and 89 is not. An empty buffer overruns at bit 1.
            ASSERT_EQ(KemH264BitReaderOverrun(&b.bs), b.bs.bitPosition > bytes.size() * 8);
        }
    }
}

TEST(KemH264BitReaderTest, CursorSaturatesInsteadOfWrapping)
{
    ExactBuffer b({0xFF});
    // Set by hand, as reading this far would take four billion bits. Adding 32 would wrap to 16, a
    // position near the start; the reader has to stop at 0xFFFFFFFF instead. The other two fields
    // are set to match, with offset 0 because the position is a multiple of 8.
    b.bs.bitPosition = 0xFFFFFFF0u;
    b.bs.bytePosition = b.bs.bitPosition / 8;
    b.bs.bitOffset = 0;
    KemH264BitReaderReadBits(&b.bs, 32);
    EXPECT_EQ(b.bs.bitPosition, 0xFFFFFFFFu);
    EXPECT_TRUE(KemH264BitReaderOverrun(&b.bs));
    // A saturated cursor still counts as past the end, so later reads go on yielding zeros.
    EXPECT_EQ(KemH264BitReaderReadBits(&b.bs, 8), 0u);
}
} // namespace
