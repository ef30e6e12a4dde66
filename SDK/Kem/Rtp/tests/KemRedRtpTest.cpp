/*
 * Tests the RED payload format, in which older blocks of media travel ahead of the primary one.
 * Blocks go into a packet through AddBlock, are encoded to bytes and compared with hex texts, and
 * hand-written bytes are decoded and compared through Blocks. The last block is the primary: its
 * header is a single byte, while each block before it has a 4-byte header with offset and length.
 * The packet, its blocks and its output draw on one counting allocator, which TearDown checks for
 * leaks and which can be told to fail.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "Os/testing/KemTestAllocator.h"
#include "Rtp/KemRedRtp.h"
#include "Rtp/KemRtp.h"
#include "Rtp/testing/KemRtpTestSupport.h"
#include "Rtp/testing/KemUlpFecTestSupport.h"

using kem_rtp_test::BufferOf;
using kem_rtp_test::BytesOf;
using kem_rtp_test::Hex;
using kem_rtp_test::ToHex;

namespace
{

struct BlockSpec
{
    uint8_t pt;
    // Wider than the 14 bits on the wire, so that a row can hold 16384 and see it refused.
    uint16_t offset;
    std::string data;
};

class RedRtpTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(KemMediaInitialize());
        KemRedRtpPacketConstruct(&packet_, alloc_.get());
    }
    void TearDown() override
    {
        KemRedRtpPacketDestruct(&packet_);
        EXPECT_EQ(alloc_.LiveBlocks(), 0u);
        EXPECT_EQ(alloc_.BadFrees(), 0u);
        KemMediaUninitialize();
    }
    bool AddBlock(const BlockSpec& b)
    {
        // The local buffer is released right after the call, so the block has to keep the data
        // alive by itself.
        KemDataBuffer d = BufferOf(b.data, alloc_.get());
        const bool ok = KemRedRtpPacketAddBlock(&packet_, b.pt, b.offset, &d);
        KemDataBufferDestruct(&d);
        return ok;
    }
    std::vector<BlockSpec> Blocks() const
    {
        std::vector<BlockSpec> out;
        for (const KemRedRtpBlock* b = packet_.blocks.begin; b != packet_.blocks.end; ++b)
            out.push_back({b->payloadType, b->timestampOffset, BytesOf(&b->data)});
        return out;
    }

    KemTestAllocator alloc_;
    KemRedRtpPacket packet_;
};

// Has to stand in the namespace of BlockSpec, where the comparison of two vectors finds it by
// argument-dependent lookup.
bool operator==(const BlockSpec& a, const BlockSpec& b)
{
    return a.pt == b.pt && a.offset == b.offset && a.data == b.data;
}

TEST_F(RedRtpTest, WritesBlockHeadersAndData)
{
    struct Row
    {
        const char* name;
        std::vector<BlockSpec> blocks;
        uint32_t n;
        const char* expected; // hex; null: refused
        const char* log;
    };
    const std::string twenty(20, 'a'), other(20, 'b');
    // A redundant header is a set top bit with the payload type, then 14 bits of offset and 10
    // bits of length. For type 111, offset 960 and 20 bytes that is EF, then 960 * 1024 + 20 = 0F
    // 00 14. The primary's byte has the top bit clear (6F) and carries no length, so 1024 bytes
    // are fine there but one too many for a redundant block.
    const Row rows[] = {
        {"one redundant block", {{111, 960, twenty}, {111, 0, other}}, 2, "EF 0F 00 14 6F", nullptr},
        {"n beyond the blocks writes all", {{111, 960, twenty}, {111, 0, other}}, 9, "EF 0F 00 14 6F", nullptr},
        {"n picks the newest", {{100, 1, "x"}, {111, 960, twenty}, {111, 0, other}}, 2, "EF 0F 00 14 6F", nullptr},
        {"a single block", {{0, 5, "abc"}}, 1, "00", nullptr},
        {"largest fields",
         {{127, 16383, std::string(1023, 'r')}, {127, 0, std::string(1024, 'p')}},
         2,
         "FF FF FF FF 7F",
         nullptr},
        {"a redundant block of 1024 bytes",
         {{1, 1, std::string(1024, 'r')}, {2, 0, "p"}},
         2,
         nullptr,
         "exceeds its 10-bit length field"},
        {"an offset beyond 14 bits", {{1, 16384, "r"}, {2, 0, "p"}}, 2, nullptr, "exceeds its 14-bit field"},
        {"no block", {}, 3, nullptr, "has no block to write"},
        {"n of 0", {{1, 1, "r"}}, 0, nullptr, "has no block to write"},
    };
    for (const Row& r : rows)
    {
        SCOPED_TRACE(r.name);
        // A new capture for each row, so a message logged by an earlier row cannot satisfy this
        // one.
        kem_rtp_test::LogCapture log;
        KemRedRtpPacketClearBlocks(&packet_);
        std::string data;
        for (const BlockSpec& b : r.blocks)
            ASSERT_TRUE(AddBlock(b));
        // The newest n blocks are written, or all when there are fewer: 3 blocks with n = 2 start
        // at index 1, 2 blocks with n = 9 at index 0.
        const size_t count = r.blocks.size(), from = count - std::min<size_t>(r.n, count);
        for (size_t i = from; i < count; ++i)
            data += r.blocks[i].data;
        const KemDataBuffer* out = KemRedRtpEncodeToBuf(&packet_, r.n);
        if (!r.expected)
        {
            EXPECT_EQ(out, nullptr);
            EXPECT_TRUE(log.Contains(r.log)) << r.log;
            continue;
        }
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(ToHex(BytesOf(out)), ToHex(Hex(r.expected) + data));
        // What we write reads back as the blocks written (the primary's offset is not on the wire).
        KemRedRtpPacket back;
        // Decoding appends to the blocks already there, so the result is read into an empty packet
        // of its own.
        KemRedRtpPacketConstruct(&back, alloc_.get());
        ASSERT_TRUE(KemRedRtpDecodeFromBuf(&back, out));
        ASSERT_EQ(KemVector_KemRedRtpBlockSize(&back.blocks), count - from);
        for (size_t i = from; i < count; ++i)
        {
            KemRedRtpBlock* b = back.blocks.begin + (i - from);
            EXPECT_EQ(b->payloadType, r.blocks[i].pt);
            EXPECT_EQ(b->timestampOffset, i + 1 == count ? 0 : r.blocks[i].offset);
            EXPECT_EQ(BytesOf(&b->data), r.blocks[i].data);
        }
        KemRedRtpPacketDestruct(&back);
    }
}

TEST_F(RedRtpTest, OversizedBlocksAreRefusedAtConstruction)
{
    kem_rtp_test::LogCapture log;
    // The limit at adding is 1024 bytes for any block, since its place is not settled yet; the
    // tighter 1023 for redundant blocks is applied when encoding. The refused block leaves nothing
    // behind, so the size below is 1.
    EXPECT_FALSE(AddBlock({1, 0, std::string(1025, 'x')}));
    EXPECT_TRUE(log.Contains("RED Data size 1025 exceeds maximum 1024 bytes"));
    EXPECT_TRUE(AddBlock({1, 0, std::string(1024, 'x')}));
    EXPECT_EQ(KemVector_KemRedRtpBlockSize(&packet_.blocks), 1u);
}

TEST_F(RedRtpTest, AnEarlierPayloadIsNotOverwritten)
{
    ASSERT_TRUE(AddBlock({1, 0, "first"}));
    KemDataBuffer kept;
    // kept shares the storage of the packet's output. The next encoding must therefore take new
    // storage instead of writing over bytes that someone still holds.
    KemDataBufferConstructCopy(&kept, KemRedRtpEncodeToBuf(&packet_, 1)); // queued, cached...
    KemRedRtpPacketClearBlocks(&packet_);
    ASSERT_TRUE(AddBlock({2, 0, "later"}));
    const KemDataBuffer* out = KemRedRtpEncodeToBuf(&packet_, 1);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(BytesOf(out), "\x02later");
    // The literal is split because f is a hex digit: unsplit, the escape would swallow it and read
    // as the one byte 1F.
    EXPECT_EQ(BytesOf(&kept), "\x01"
                              "first");
    KemDataBufferDestruct(&kept);
    // Unshared storage that fits is reused.
    const uint8_t* storage = out->data;
    // With kept gone the packet is the sole holder of its output, so a second encoding of the same
    // size lands at the same address.
    EXPECT_EQ(KemRedRtpEncodeToBuf(&packet_, 1)->data, storage);
}

TEST_F(RedRtpTest, ReadsOnlyWhatThePayloadHolds)
{
    struct Row
    {
        const char* name;
        std::string bytes;
        bool ok;
        std::vector<BlockSpec> blocks;
        const char* log;
    };
    // The decoder counts down what is left, taking off each header and the data it claims. For the
    // two blocks that are too long together, 11 bytes - 4 - 2 - 4 leaves 1, less than the 2
    // claimed. For the single block of 30, the 21 left are the final header and 20 bytes of data.
    // A primary needs at least one byte of data, while a redundant block may be empty.
    const Row rows[] = {
        {"empty", "", false, {}, nullptr},
        {"one byte", Hex("00"), false, {}, nullptr},
        {"a final header and ten bytes", Hex("60") + "0123456789", true, {{0x60, 0, "0123456789"}}, nullptr},
        {"a redundant block and the primary",
         Hex("EF 0F 00 03 6F") + "abcpq",
         true,
         {{111, 960, "abc"}, {111, 0, "pq"}},
         nullptr},
        {"an empty redundant block", Hex("81 00 04 00 02") + "pq", true, {{1, 1, ""}, {2, 0, "pq"}}, nullptr},
        {"two redundant blocks",
         Hex("81 00 04 01 82 00 08 02 03") + "abbp",
         true,
         {{1, 1, "a"}, {2, 2, "bb"}, {3, 0, "p"}},
         nullptr},
        {"a block longer than what follows",
         Hex("81 00 00 1E 02") + std::string(20, 'x'),
         false,
         {},
         "RED Block payload size 30 exceeds remaining packet size 21"},
        {"blocks together longer than what follows",
         Hex("81 00 00 02 82 00 00 02 03") + "ab",
         false,
         {},
         "RED Block payload size 2 exceeds remaining packet size 1"},
        {"no room for the final header", Hex("81 00 00 01") + "a", false, {}, nullptr},
        {"no room for the primary's data", Hex("81 00 00 01 02") + "a", false, {}, nullptr},
        // A redundant header must have its 4 bytes: here 3, 2 and 1 are left.
        {"a cut redundant header (3)", Hex("81 00 00"), false, {}, nullptr},
        {"a cut redundant header (2)", Hex("81 00"), false, {}, nullptr},
        {"a cut second header", Hex("81 00 00 00 82 00"), false, {}, nullptr},
        {"headers to the end", Hex("81 00 00 00 82 00 00 00 83"), false, {}, nullptr},
        // The second header's 4 bytes are there, but the first block claims 2 of them.
        {"a redundant header in claimed data", Hex("81 00 00 02 82 00") + "ab", false, {}, nullptr},
    };
    for (const Row& r : rows)
    {
        SCOPED_TRACE(r.name);
        kem_rtp_test::LogCapture log;
        // Exactly the payload's bytes, so that the sanitizer sees a read past them.
        KemDataBuffer b;
        // Built empty and without an allocator, b only borrows the vector's bytes, so it is not
        // destructed.
        KemDataBufferConstruct(&b, 0, nullptr);
        std::vector<uint8_t> exact(r.bytes.begin(), r.bytes.end());
        b.data = exact.data();
        b.length = (uint32_t)exact.size();
        // A block the packet held before stays; the payload's own blocks follow it.
        ASSERT_TRUE(AddBlock({9, 9, "old"}));
        EXPECT_EQ(KemRedRtpDecodeFromBuf(&packet_, &b), r.ok);
        // A refused payload adds nothing, not even the blocks whose headers were read before the
        // error: only the old block remains.
        std::vector<BlockSpec> expected = {{9, 9, "old"}};
        if (r.ok)
            expected.insert(expected.end(), r.blocks.begin(), r.blocks.end());
        EXPECT_TRUE(Blocks() == expected);
        if (r.log)
        {
            EXPECT_TRUE(log.Contains(r.log)) << r.log;
        }
        // Empties the packet for the next row, while the bytes in exact are still alive.
        KemRedRtpPacketClearBlocks(&packet_);
    }
}

TEST_F(RedRtpTest, CopiesShareBlockData)
{
    ASSERT_TRUE(AddBlock({1, 2, "abc"}));
    ASSERT_TRUE(AddBlock({3, 0, "de"}));
    KemRedRtpPacket copy;
    ASSERT_TRUE(KemRedRtpPacketConstructCopy(&copy, &packet_));
    ASSERT_TRUE(KemVector_KemRedRtpBlockEqual(&copy.blocks, &packet_.blocks));
    // The same address shows that the copy refers to the data instead of duplicating it. Clearing
    // the copy must then leave the original's blocks intact, which the assignment below relies on.
    EXPECT_EQ(copy.blocks.begin[0].data.data, packet_.blocks.begin[0].data.data);
    KemRedRtpPacketClearBlocks(&copy);
    EXPECT_FALSE(KemVector_KemRedRtpBlockEqual(&copy.blocks, &packet_.blocks));
    ASSERT_TRUE(KemRedRtpPacketAssign(&copy, &packet_));
    EXPECT_TRUE(KemVector_KemRedRtpBlockEqual(&copy.blocks, &packet_.blocks));
    KemRedRtpPacketDestruct(&copy);
}

TEST_F(RedRtpTest, AllocationFailuresAreReported)
{
    const std::string payload = Hex("81 00 04 01 82 00 08 02 03") + "abbp";
    for (uint64_t n = 1;; ++n)
    {
        KemDataBuffer b = BufferOf(payload, alloc_.get());
        // Armed only after b is built, so that the failure falls in the decoder or the encoder. n
        // rises until both get through.
        alloc_.FailAt(n);
        const bool decoded = KemRedRtpDecodeFromBuf(&packet_, &b);
        const bool encoded = decoded && KemRedRtpEncodeToBuf(&packet_, 3) != nullptr;
        // Switched off before the next pass builds its buffer from the same allocator.
        alloc_.FailAt(0);
        if (!decoded)
        {
            // A decode that runs out of memory halfway must take back the blocks it had already
            // added.
            EXPECT_EQ(KemVector_KemRedRtpBlockSize(&packet_.blocks), 0u);
        }
        if (encoded)
        {
            // Writing all three blocks again gives the very bytes that were read, headers
            // included.
            EXPECT_EQ(BytesOf(&packet_.output), payload);
        }
        KemRedRtpPacketClearBlocks(&packet_);
        KemDataBufferDestruct(&b);
        if (encoded)
            break;
    }
}

} // namespace
