// The STUN stream framer: messages cut by their length field whatever the receive
// boundaries, malformed starts, flushing, sending, and destruction inside a delivery.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Stun/KemStunStreamFramer.h"

namespace
{

// Deliver reaches this through its context pointer. It is separate from the framer, so results can
// still be recorded and checked after the framer has been destructed.
struct Sink
{
    std::vector<std::string> packets;
    KemStunStreamFramer* destroyOnFirst = nullptr;
};

void Deliver(KemStreamFramer*, const uint8_t* data, uint32_t length, bool complete, uintptr_t extra, void* context)
{
    auto* s = static_cast<Sink*>(context);
    EXPECT_TRUE(complete);
    EXPECT_EQ(extra, 0u);
    s->packets.emplace_back(reinterpret_cast<const char*>(data), length);
    if (s->destroyOnFirst)
    {
        KemStunStreamFramerDestruct(s->destroyOnFirst);
        // Cleared so that a second delivery, if one came, would show up in packets instead of
        // destructing the framer twice.
        s->destroyOnFirst = nullptr;
    }
}

// Builds a 20-byte header plus bodyLength bytes of fill. The length sits at offsets 2 and 3, high
// byte first, and counts the body alone: 300 is 0x012C, so the bytes are 0x01 and 0x2C and the
// whole string is 320 bytes long.
std::string Message(uint16_t bodyLength, char fill, uint8_t first = 0x00)
{
    std::string m(20 + bodyLength, fill);
    m[0] = (char)first;
    m[1] = 0x01;
    m[2] = (char)(bodyLength >> 8);
    m[3] = (char)bodyLength;
    return m;
}

class KemStunStreamFramerTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_NE(KemStunStreamFramerConstruct(&framer, KemAllocatorGetDefault()), nullptr); }
    void TearDown() override
    {
        if (alive)
            KemStunStreamFramerDestruct(&framer);
    }
    bool Feed(const std::string& bytes)
    {
        return framer.baseFramer.dataReceived(&framer.baseFramer, framer.baseFramer.context,
                                              reinterpret_cast<const uint8_t*>(bytes.data()), (uint32_t)bytes.size(),
                                              7, &Deliver, &sink);
    }

    KemStunStreamFramer framer;
    Sink sink;
    // A test that destructs the framer itself sets this to false, which keeps TearDown from
    // destructing it again.
    bool alive = true;
};

TEST_F(KemStunStreamFramerTest, MessagesWhateverTheBoundaries)
{
    // 0x3F sets the six low bits of the first byte and leaves the top two clear, so it is the
    // largest first byte that still counts as a good start.
    std::string a = Message(8, 'a'), b = Message(0, 'b'), c = Message(300, 'c', 0x3F);
    ASSERT_TRUE(Feed(a + b));
    EXPECT_EQ(sink.packets, (std::vector<std::string>{a, b}));
    EXPECT_EQ(framer.buffer.length, 0u);
    // 3 bytes, then 20, then the rest: delivered once, on the third call; the size is kept.
    ASSERT_TRUE(Feed(c.substr(0, 3)));
    // Three bytes stop short of the second length byte at offset 3, so the size cannot be known
    // yet.
    EXPECT_EQ(framer.pendingSize, 0u);
    ASSERT_TRUE(Feed(c.substr(3, 20)));
    // With 23 bytes the header is complete: 20 + 300 = 320.
    EXPECT_EQ(framer.pendingSize, 320u);
    EXPECT_EQ(sink.packets.size(), 2u);
    ASSERT_TRUE(Feed(c.substr(23)));
    ASSERT_EQ(sink.packets.size(), 3u);
    EXPECT_EQ(sink.packets[2], c);
    // Byte by byte.
    std::string d = Message(12, 'd');
    for (char ch : d)
        ASSERT_TRUE(Feed(std::string(1, ch)));
    EXPECT_EQ(sink.packets.back(), d);
    EXPECT_EQ(sink.packets.size(), 4u);
}

TEST_F(KemStunStreamFramerTest, MalformedStartsFail)
{
    // Each value sets just one of the top two bits, so a check that tested only one of them would
    // fail here.
    for (uint8_t first : {0x80, 0x40})
    {
        KemStunStreamFramerReset(&framer.baseFramer, &framer);
        EXPECT_FALSE(Feed(Message(4, 'x', first))) << (int)first;
    }
    KemStunStreamFramerReset(&framer.baseFramer, &framer);
    // A good message followed by a bad start: the good one is delivered first.
    std::string good = Message(4, 'g');
    EXPECT_FALSE(Feed(good + Message(4, 'x', 0xC0)));
    EXPECT_EQ(sink.packets, std::vector<std::string>{good});
}

TEST_F(KemStunStreamFramerTest, EmptyCallFlushesOnlyWhatIsComplete)
{
    std::string a = Message(4, 'a');
    ASSERT_TRUE(Feed(a.substr(0, 10)));
    // Ten of the 24 bytes are held. The empty call must neither deliver nor drop them, because the
    // other 14 complete the message below.
    ASSERT_TRUE(Feed(""));
    EXPECT_TRUE(sink.packets.empty());
    ASSERT_TRUE(Feed(a.substr(10)));
    EXPECT_EQ(sink.packets.size(), 1u);
}

TEST_F(KemStunStreamFramerTest, DestructionInsideADeliveryEndsTheCall)
{
    sink.destroyOnFirst = &framer;
    // Both messages arrive in one call, so the framer is destructed while the second is still
    // waiting. The call must then stop and still return true.
    EXPECT_TRUE(Feed(Message(4, 'a') + Message(4, 'b')));
    EXPECT_EQ(sink.packets.size(), 1u);
    alive = false;
}

// Records the data pointers rather than the bytes, so a framer that copied or merged the buffers
// would fail the comparison.
bool RecordSend(void* context, const KemStreamFramerBuffer* buffers, uint32_t count, void* sendContext)
{
    auto* out = static_cast<std::vector<const void*>*>(sendContext);
    EXPECT_NE(context, nullptr);
    for (uint32_t i = 0; i < count; ++i)
        out->push_back(buffers[i].data);
    return true;
}

TEST_F(KemStunStreamFramerTest, SendingPassesTheBuffersUnchanged)
{
    const char x[] = "abc", y[] = "de";
    KemStreamFramerBuffer buffers[2] = {{x, 3}, {y, 2}};
    for (bool complete : {true, false})
    {
        std::vector<const void*> out;
        EXPECT_TRUE(framer.baseFramer.sendData(&framer.baseFramer, &framer, buffers, 2, complete, &RecordSend, &out));
        EXPECT_EQ(out, (std::vector<const void*>{x, y}));
    }
}

} // namespace
