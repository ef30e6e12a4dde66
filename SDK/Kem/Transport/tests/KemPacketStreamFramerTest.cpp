#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Os/testing/KemTestAllocator.h"
#include "Transport/KemPacketStreamFramer.h"

namespace
{

std::string Header(uint32_t length, uint8_t flag)
{
    std::string h = {'\x4B', '\x45', '\x00', (char)flag, (char)(length >> 24), (char)(length >> 16),
                     (char)(length >> 8), (char)length};
    return h;
}

// One packet on the wire, cut into the given chunks (all but the last flagged "more").
std::string Encode(const std::vector<std::string>& chunks)
{
    std::string out;
    for (size_t i = 0; i < chunks.size(); ++i)
        out += Header((uint32_t)chunks[i].size(), i + 1 < chunks.size() ? 1 : 0) + chunks[i];
    return out;
}

std::string Join(const std::vector<std::string>& chunks)
{
    std::string out;
    for (auto& c : chunks)
        out += c;
    return out;
}

struct Piece
{
    std::string bytes;
    bool complete;
};

// Collects what the framer hands on; optionally destroys the framer on the n-th call.
struct Sink
{
    std::vector<Piece> pieces;
    KemPacketStreamFramer* destroyOnCall = nullptr;
    size_t destroyAt = 0;

    static void Deliver(KemStreamFramer*, const uint8_t* data, uint32_t length, bool complete, uintptr_t extra,
                        void* context)
    {
        auto* self = static_cast<Sink*>(context);
        EXPECT_EQ(extra, 0u);
        self->pieces.push_back({std::string(reinterpret_cast<const char*>(data), length), complete});
        if (self->destroyOnCall && self->pieces.size() == self->destroyAt)
            KemPacketStreamFramerDestruct(self->destroyOnCall);
    }

    // Packets rebuilt from partial pieces (a packet ends on a complete piece).
    std::vector<std::string> Packets() const
    {
        std::vector<std::string> out;
        std::string current;
        for (auto& p : pieces)
        {
            current += p.bytes;
            if (p.complete)
            {
                out.push_back(current);
                current.clear();
            }
        }
        return out;
    }
};

class PacketFramerTest : public ::testing::TestWithParam<bool> // completeOnly
{
protected:
    void SetUp() override { ASSERT_EQ(KemPacketStreamFramerConstruct(&f, GetParam(), alloc.get()), &f); }
    void TearDown() override
    {
        if (!destroyed)
            KemPacketStreamFramerDestruct(&f);
        EXPECT_EQ(alloc.LiveBlocks(), 0u);
        EXPECT_EQ(alloc.BadFrees(), 0u);
    }
    bool Feed(const std::string& bytes)
    {
        return KemStreamFramerDataReceived(KemPacketStreamFramerGetBase(&f),
                                           reinterpret_cast<const uint8_t*>(bytes.data()), (uint32_t)bytes.size(),
                                           0, &Sink::Deliver, &sink);
    }
    uint32_t Buffered() { return KemStringGetLength(&f.receiveBuffer); }

    KemTestAllocator alloc;
    KemPacketStreamFramer f;
    Sink sink;
    bool destroyed = false;
};

// The packets every round-trip case sends back to back.
const std::vector<std::vector<std::string>> kStream = {
    {"hello"},
    {"ab", "cde", "f"},       // three chunks
    {""},                     // empty packet
    {"xyz", ""},              // empty last chunk after a non-empty one
    {"", "", "q"},            // empty leading chunks
    {std::string(300, 'z')},  // crosses 256 in the length field
};

std::string StreamBytes()
{
    std::string all;
    for (auto& p : kStream)
        all += Encode(p);
    return all;
}

std::vector<std::string> StreamPackets()
{
    std::vector<std::string> out;
    for (auto& p : kStream)
        out.push_back(Join(p));
    return out;
}

TEST_P(PacketFramerTest, RoundTripSplitAtEveryByte)
{
    const std::string all = StreamBytes();
    for (size_t cut = 0; cut <= all.size(); ++cut)
    {
        sink.pieces.clear();
        ASSERT_TRUE(Feed(all.substr(0, cut)));
        ASSERT_TRUE(Feed(all.substr(cut)));
        EXPECT_EQ(sink.Packets(), StreamPackets()) << "cut at " << cut;
        EXPECT_EQ(Buffered(), 0u);
        if (GetParam())
        {
            for (auto& p : sink.pieces)
                EXPECT_TRUE(p.complete);
        }
    }
}

TEST_P(PacketFramerTest, RoundTripOneByteAtATime)
{
    const std::string all = StreamBytes();
    for (char c : all)
        ASSERT_TRUE(Feed(std::string(1, c)));
    EXPECT_EQ(sink.Packets(), StreamPackets());
    EXPECT_EQ(Buffered(), 0u);
}

TEST_P(PacketFramerTest, SevenHeaderBytesWaitForTheEighth)
{
    std::string p = Encode({"abc"});
    ASSERT_TRUE(Feed(p.substr(0, 7)));
    EXPECT_TRUE(sink.pieces.empty());
    EXPECT_EQ(Buffered(), 7u);
    ASSERT_TRUE(Feed(p.substr(7)));
    EXPECT_EQ(sink.Packets(), std::vector<std::string>{"abc"});
}

TEST_P(PacketFramerTest, ThreePacketsInOneReceive)
{
    ASSERT_TRUE(Feed(Encode({"one"}) + Encode({"two"}) + Encode({"three"})));
    EXPECT_EQ(sink.Packets(), (std::vector<std::string>{"one", "two", "three"}));
    EXPECT_EQ(Buffered(), 0u);
}

TEST_P(PacketFramerTest, TwoChunksInOneReceive)
{
    ASSERT_TRUE(Feed(Encode({"first-", "second"})));
    if (GetParam())
    {
        ASSERT_EQ(sink.pieces.size(), 1u);
        EXPECT_EQ(sink.pieces[0].bytes, "first-second");
    }
    else
    {
        ASSERT_EQ(sink.pieces.size(), 2u);
        EXPECT_EQ(sink.pieces[0].bytes, "first-");
        EXPECT_FALSE(sink.pieces[0].complete);
        EXPECT_EQ(sink.pieces[1].bytes, "second");
        EXPECT_TRUE(sink.pieces[1].complete);
    }
}

TEST_P(PacketFramerTest, PayloadInThreeReceives)
{
    std::string p = Encode({"aaaabbbbcccc"});
    ASSERT_TRUE(Feed(p.substr(0, 12)));
    ASSERT_TRUE(Feed(p.substr(12, 4)));
    ASSERT_TRUE(Feed(p.substr(16)));
    if (GetParam())
    {
        ASSERT_EQ(sink.pieces.size(), 1u);
        EXPECT_EQ(sink.pieces[0].bytes, "aaaabbbbcccc");
    }
    else
    {
        ASSERT_EQ(sink.pieces.size(), 3u);
        EXPECT_FALSE(sink.pieces[0].complete);
        EXPECT_FALSE(sink.pieces[1].complete);
        EXPECT_TRUE(sink.pieces[2].complete);
    }
}

TEST_P(PacketFramerTest, MalformedHeaderFailsUntilReset)
{
    struct Case
    {
        const char* what;
        size_t byte;
        char value;
    } cases[] = {{"first magic", 0, 'X'}, {"second magic", 1, 'X'}, {"zero byte", 2, 1}, {"flag 2", 3, 2}};
    for (auto& c : cases)
    {
        sink.pieces.clear();
        std::string bad = Encode({"bad"});
        bad[c.byte] = c.value;
        EXPECT_FALSE(Feed(Encode({"good"}) + bad)) << c.what;
        // What came before the bad header was delivered and dropped; the bad header stays.
        EXPECT_EQ(sink.Packets(), std::vector<std::string>{"good"}) << c.what;
        EXPECT_EQ(Buffered(), bad.size()) << c.what;
        EXPECT_FALSE(Feed(Encode({"later"}))) << c.what;
        KemPacketStreamFramerReset(&f.base, f.base.context);
        EXPECT_EQ(Buffered(), 0u);
        sink.pieces.clear();
        EXPECT_TRUE(Feed(Encode({"after reset"})));
        EXPECT_EQ(sink.Packets(), std::vector<std::string>{"after reset"});
    }
}

TEST_P(PacketFramerTest, PacketOverTheMaximumFailsAtItsHeader)
{
    KemPacketStreamFramerSetMaxPacketLength(&f, 100);
    ASSERT_TRUE(Feed(Encode({std::string(100, 'm')}))); // exactly the maximum passes
    ASSERT_EQ(sink.Packets().size(), 1u);

    // The announced length alone is refused; nothing of the payload has to arrive.
    EXPECT_FALSE(Feed(Header(101, 0)));
    EXPECT_EQ(Buffered(), 8u);
    EXPECT_FALSE(Feed("more bytes"));
    KemPacketStreamFramerReset(&f.base, f.base.context);

    // A packet whose chunks add up beyond the maximum (headers of later chunks count).
    sink.pieces.clear();
    std::string big = Encode({std::string(50, 'a'), std::string(50, 'b')});
    EXPECT_FALSE(Feed(big));
    KemPacketStreamFramerReset(&f.base, f.base.context);
    sink.pieces.clear();
    EXPECT_TRUE(Feed(Encode({std::string(46, 'a'), std::string(46, 'b')})));
    EXPECT_EQ(sink.Packets().back(), std::string(46, 'a') + std::string(46, 'b'));
}

TEST_P(PacketFramerTest, DefaultMaximumRefusesAFourGigabyteAnnouncement)
{
    EXPECT_FALSE(Feed(Header(0xFFFFFFFFu, 0) + "x"));
    EXPECT_TRUE(sink.pieces.empty());
    EXPECT_LE(alloc.LiveBytes(), 64u);
}

TEST_P(PacketFramerTest, DestroyInsideTheCallbackStopsDelivery)
{
    sink.destroyOnCall = &f;
    sink.destroyAt = 1;
    EXPECT_TRUE(Feed(Encode({"one"}) + Encode({"two"})));
    destroyed = true;
    ASSERT_EQ(sink.pieces.size(), 1u);
    EXPECT_EQ(sink.pieces[0].bytes, "one");
}

TEST_P(PacketFramerTest, AppendFailureDropsTheBytes)
{
    alloc.FailAt(1);
    EXPECT_FALSE(Feed(Encode({"lost"})));
    EXPECT_TRUE(sink.pieces.empty());
    EXPECT_EQ(Buffered(), 0u);
    EXPECT_TRUE(Feed(Encode({"kept"})));
    EXPECT_EQ(sink.Packets(), std::vector<std::string>{"kept"});
}

INSTANTIATE_TEST_SUITE_P(Modes, PacketFramerTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& i) { return i.param ? "CompleteOnly" : "Partial"; });

// ---- Sending ----

struct Wire
{
    std::vector<std::string> entries;
    bool result = true;
    static bool Send(void* context, const KemStreamFramerBuffer* buffers, uint32_t count, void* sendContext)
    {
        auto* self = static_cast<Wire*>(sendContext);
        EXPECT_NE(context, nullptr);
        for (uint32_t i = 0; i < count; ++i)
            self->entries.emplace_back(static_cast<const char*>(buffers[i].data), buffers[i].length);
        return self->result;
    }
};

class PacketFramerSendTest : public ::testing::Test
{
protected:
    void SetUp() override { KemPacketStreamFramerConstruct(&f, false, alloc.get()); }
    void TearDown() override
    {
        KemPacketStreamFramerDestruct(&f);
        EXPECT_EQ(alloc.LiveBlocks(), 0u);
        EXPECT_EQ(alloc.BadFrees(), 0u);
    }
    KemTestAllocator alloc;
    KemPacketStreamFramer f;
    Wire wire;
};

TEST_F(PacketFramerSendTest, HeaderCarriesTotalAndFlag)
{
    std::string a(10, 'a'), c(5, 'c');
    KemStreamFramerBuffer buffers[] = {{a.data(), 10}, {"", 0}, {c.data(), 5}};
    for (bool complete : {true, false})
    {
        wire.entries.clear();
        ASSERT_TRUE(KemPacketStreamFramerSendData(&f.base, f.base.context, buffers, 3, complete, &Wire::Send,
                                                  &wire));
        ASSERT_EQ(wire.entries.size(), 4u);
        EXPECT_EQ(wire.entries[0], Header(15, complete ? 0 : 1));
        EXPECT_EQ(wire.entries[1] + wire.entries[2] + wire.entries[3], a + c);
    }
    EXPECT_EQ(alloc.Allocations(), 0u); // the list of four sits on the stack
}

TEST_F(PacketFramerSendTest, SixteenBuffersUseTheAllocator)
{
    std::vector<KemStreamFramerBuffer> buffers(16, KemStreamFramerBuffer{"x", 1});
    ASSERT_TRUE(KemPacketStreamFramerSendData(&f.base, f.base.context, buffers.data(), 16, true, &Wire::Send,
                                              &wire));
    EXPECT_EQ(wire.entries.size(), 17u);
    EXPECT_EQ(wire.entries[0], Header(16, 0));
    EXPECT_EQ(alloc.Allocations(), 1u);

    wire.entries.clear();
    alloc.FailAt(1);
    EXPECT_FALSE(KemPacketStreamFramerSendData(&f.base, f.base.context, buffers.data(), 16, true, &Wire::Send,
                                               &wire));
    EXPECT_TRUE(wire.entries.empty());
}

TEST_F(PacketFramerSendTest, SendBufferAndFailingSendFunction)
{
    wire.result = false;
    EXPECT_FALSE(KemStreamFramerSendBuffer(&f.base, "abc", 3, true, &Wire::Send, &wire));
    ASSERT_EQ(wire.entries.size(), 2u);
    EXPECT_EQ(wire.entries[0], Header(3, 0));
    EXPECT_EQ(wire.entries[1], "abc");
}

TEST_F(PacketFramerSendTest, TotalBeyondThirtyTwoBitsIsRefused)
{
    // Lengths only; the send function is never reached, so no byte is read.
    static const char dummy = 0;
    KemStreamFramerBuffer buffers[] = {{&dummy, 0x80000000u}, {&dummy, 0x80000000u}};
    EXPECT_FALSE(KemPacketStreamFramerSendData(&f.base, f.base.context, buffers, 2, true, &Wire::Send, &wire));
    EXPECT_TRUE(wire.entries.empty());
}

// What the framer writes, it reads back.
TEST_F(PacketFramerSendTest, WrittenPacketsParse)
{
    for (const char* text : {"", "a", "<packet/>"})
        ASSERT_TRUE(KemStreamFramerSendBuffer(&f.base, text, (uint32_t)strlen(text), true, &Wire::Send, &wire));
    std::string bytes;
    for (auto& e : wire.entries)
        bytes += e;
    KemPacketStreamFramer reader;
    KemPacketStreamFramerConstruct(&reader, true, alloc.get());
    Sink sink;
    ASSERT_TRUE(KemStreamFramerDataReceived(&reader.base, reinterpret_cast<const uint8_t*>(bytes.data()),
                                            (uint32_t)bytes.size(), 0, &Sink::Deliver, &sink));
    EXPECT_EQ(sink.Packets(), (std::vector<std::string>{"", "a", "<packet/>"}));
    KemPacketStreamFramerDestruct(&reader);
}

} // namespace
