/*
 * Drives the framer through the operations installed in its base record and checks the packets it
 * delivers and the gather writes it produces. The fixture's framer and the one built by hand take
 * memory from a single test allocator, so the check at tear-down also covers buffers freed in the
 * middle of a parse. Two recording callbacks, one for each direction, copy what they are given so
 * that the tests can compare it afterwards.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Os/KemOs.h"
#include "Os/testing/KemTestAllocator.h"
#include "RtpStream/KemRtpStreamFramer.h"

namespace
{

struct Sink
{
    std::vector<std::string> packets;
    KemRtpStreamFramer* destroyOnFirst = nullptr;
};

void Deliver(KemStreamFramer*, const uint8_t* data, uint32_t length, bool complete, uintptr_t, void* ctx)
{
    auto* s = static_cast<Sink*>(ctx);
    EXPECT_TRUE(complete);
    // Copied at once, because the framer's buffer may be erased or freed as soon as the callback
    // returns.
    s->packets.emplace_back((const char*)data, length);
    if (s->destroyOnFirst)
    {
        KemRtpStreamFramerDestruct(s->destroyOnFirst);
        // Cleared so that a further delivery would be recorded as a second packet and not destruct
        // the framer twice.
        s->destroyOnFirst = nullptr;
    }
}

struct Sent
{
    std::vector<std::vector<std::string>> writes;
};

bool Send(void*, const KemStreamFramerBuffer* b, uint32_t count, void* ctx)
{
    auto* s = static_cast<Sent*>(ctx);
    std::vector<std::string> w;
    for (uint32_t i = 0; i < count; ++i)
        w.emplace_back((const char*)b[i].data, b[i].length);
    s->writes.push_back(w);
    return true;
}

class RtpStreamFramerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(KemOsInitialize());
        KemRtpStreamFramerConstruct(&framer_, alloc_.get());
    }
    void TearDown() override
    {
        KemRtpStreamFramerDestruct(&framer_);
        // Checked after the framer is destructed, when no block may be outstanding, including
        // those of a framer a test made itself.
        EXPECT_EQ(alloc_.LiveBlocks(), 0u);
        KemOsUninitialize();
    }
    bool Feed(const std::string& bytes)
    {
        return framer_.base.dataReceived(&framer_.base, framer_.base.context, (const uint8_t*)bytes.data(),
                                         (uint32_t)bytes.size(), 7, &Deliver, &sink_);
    }
    KemTestAllocator alloc_;
    KemRtpStreamFramer framer_;
    Sink sink_;
};

TEST_F(RtpStreamFramerTest, DeliversWholePacketsWhateverTheCuts)
{
    // The explicit lengths keep the embedded zero bytes. The stream is 11 + 2 + 256 = 269 bytes:
    // ABC, an empty packet that must not be delivered, DE, and a packet whose length 01 00 needs
    // both prefix bytes.
    const std::string stream = std::string("\x00\x03" "ABC" "\x00\x00" "\x00\x02" "DE", 11) + std::string("\x01\x00", 2) +
                               std::string(256, 'z');
    // A cut of 1 splits every prefix and packet, and a cut of 269 feeds the whole stream in one
    // call.
    for (size_t cut = 1; cut <= stream.size(); ++cut)
    {
        sink_.packets.clear();
        for (size_t p = 0; p < stream.size(); p += cut)
            ASSERT_TRUE(Feed(stream.substr(p, cut)));
        ASSERT_EQ(sink_.packets.size(), 3u) << cut;
        EXPECT_EQ(sink_.packets[0], "ABC");
        EXPECT_EQ(sink_.packets[1], "DE");
        EXPECT_EQ(sink_.packets[2], std::string(256, 'z'));
        EXPECT_EQ(framer_.packetLength, 0u);
    }
    sink_.packets.clear();
    ASSERT_TRUE(Feed(std::string("\x00\x03" "ABC" "\x00\x02" "D", 8)));
    EXPECT_EQ(sink_.packets.size(), 1u);
    // The second prefix has been consumed and D is buffered, so the framer remembers that it waits
    // for 2 bytes.
    EXPECT_EQ(framer_.packetLength, 2u);
    ASSERT_TRUE(Feed("E"));
    EXPECT_EQ(sink_.packets.back(), "DE");
}

TEST_F(RtpStreamFramerTest, DestroyInsideDeliveryEndsTheParse)
{
    KemRtpStreamFramer* f = static_cast<KemRtpStreamFramer*>(KemAllocatorAllocate(alloc_.get(), sizeof(KemRtpStreamFramer)));
    KemRtpStreamFramerConstruct(f, alloc_.get());
    sink_.destroyOnFirst = f;
    const std::string two = std::string("\x00\x01" "A" "\x00\x01" "B", 6);
    // The call still reports success, since the bytes were buffered before the parse was cut
    // short.
    EXPECT_TRUE(f->base.dataReceived(&f->base, f, (const uint8_t*)two.data(), 6, 0, &Deliver, &sink_));
    EXPECT_EQ(sink_.packets.size(), 1u);
    // Destruct released only the framer's buffers; the record itself belongs to the test.
    KemAllocatorDeallocate(alloc_.get(), f, sizeof(KemRtpStreamFramer));
}

void ResetOnDelivery(KemStreamFramer* framer, const uint8_t* data, uint32_t length, bool complete, uintptr_t extra,
                     void* ctx)
{
    Deliver(framer, data, length, complete, extra, ctx);
    // Reset comes after Deliver has copied the packet, because it drops the bytes that data points
    // to.
    framer->reset(framer, framer->context);
}

// A reset from inside a delivery drops the rest of the bytes and ends the parse; the framer
// then reads a new stream from its start.
TEST_F(RtpStreamFramerTest, ResetInsideDeliveryEndsTheParse)
{
    const std::string two = std::string("\x00\x01" "A" "\x00\x01" "B" "\x00", 7);
    ASSERT_TRUE(framer_.base.dataReceived(&framer_.base, &framer_, (const uint8_t*)two.data(), 7, 0, &ResetOnDelivery,
                                          &sink_));
    EXPECT_EQ(sink_.packets, std::vector<std::string>{"A"});
    EXPECT_EQ(KemStringGetLength(&framer_.received), 0u);
    // Had the trailing 00 survived the reset, the framer would read 00 00 and then 01 43, a length
    // of 323, and C would never arrive.
    ASSERT_TRUE(Feed(std::string("\x00\x01" "C", 3)));
    EXPECT_EQ(sink_.packets.back(), "C");
}

TEST_F(RtpStreamFramerTest, SendsPrefixAndPiecesInOneGatherWrite)
{
    Sent sent;
    std::string a(12, 'a'), b(100, 'b');
    KemStreamFramerBuffer two[2] = {{a.data(), 12}, {b.data(), 100}};
    ASSERT_TRUE(framer_.base.sendData(&framer_.base, &framer_, two, 2, true, &Send, &sent));
    ASSERT_EQ(sent.writes.size(), 1u);
    ASSERT_EQ(sent.writes[0].size(), 3u);
    // 12 + 100 = 112 = 0x70; the prefix does not count its own two bytes.
    EXPECT_EQ(sent.writes[0][0], std::string("\x00\x70", 2));
    // A piece kept, then the last piece.
    ASSERT_TRUE(framer_.base.sendData(&framer_.base, &framer_, two, 1, false, &Send, &sent));
    ASSERT_TRUE(framer_.base.sendData(&framer_.base, &framer_, two + 1, 1, true, &Send, &sent));
    ASSERT_EQ(sent.writes.size(), 2u);
    EXPECT_EQ(sent.writes[1], (std::vector<std::string>{std::string("\x00\x70", 2), a, b}));
    // 65535 bytes go out with FF FF; 65536 are refused.
    std::string big(65535, 'x');
    KemStreamFramerBuffer one = {big.data(), 65535};
    ASSERT_TRUE(framer_.base.sendData(&framer_.base, &framer_, &one, 1, true, &Send, &sent));
    EXPECT_EQ(sent.writes.back()[0], "\xFF\xFF");
    big.push_back('y');
    one.length = 65536;
    EXPECT_FALSE(framer_.base.sendData(&framer_.base, &framer_, &one, 1, true, &Send, &sent));
    // Still three writes: the refused packet did not reach the send callback.
    EXPECT_EQ(sent.writes.size(), 3u);
    // 16 pieces behind a kept one need an allocated list; 15 alone do not.
    std::vector<KemStreamFramerBuffer> pieces(16, KemStreamFramerBuffer{a.data(), 1});
    const uint64_t before = alloc_.Allocations();
    ASSERT_TRUE(framer_.base.sendData(&framer_.base, &framer_, pieces.data(), 15, true, &Send, &sent));
    // The prefix and 15 pieces fill the 16 stack entries exactly.
    EXPECT_EQ(alloc_.Allocations(), before);
    ASSERT_TRUE(framer_.base.sendData(&framer_.base, &framer_, pieces.data(), 1, false, &Send, &sent));
    ASSERT_TRUE(framer_.base.sendData(&framer_.base, &framer_, pieces.data(), 16, true, &Send, &sent));
    // One prefix, one kept piece and 16 new pieces make 18 entries, and 17 bytes of one each give
    // the prefix 00 11.
    EXPECT_EQ(sent.writes.back().size(), 18u);
    EXPECT_EQ(sent.writes.back()[0], std::string("\x00\x11", 2));
}

} // namespace
