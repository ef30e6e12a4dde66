#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Cs/transport/KemCsZivraProxyMessage.h"

namespace
{

typedef std::vector<uint8_t> Bytes;

Bytes Of(const KemDataBuffer* b) { return Bytes(b->data, b->data + b->length); }

Bytes Header(uint32_t type, uint32_t param)
{
    Bytes h(16, 0);
    for (int i = 0; i < 4; ++i)
    {
        h[i] = (uint8_t)(type >> (24 - 8 * i));
        h[4 + i] = (uint8_t)(param >> (24 - 8 * i));
    }
    return h;
}

Bytes Cat(Bytes a, const std::string& s)
{
    a.insert(a.end(), s.begin(), s.end());
    return a;
}

struct Str
{
    KemString s;
    explicit Str(const char* text) { KemStringConstructCStr(&s, text, KemAllocatorGetDefault()); }
    ~Str() { KemStringDestruct(&s); }
};

TEST(KemCsZivraProxyMessageTest, BuildersGiveTheExactBytes)
{
    KemDataBuffer b;
    ASSERT_NE(CreateUdpCommandConstruct(&b, 5004), nullptr);
    EXPECT_EQ(Of(&b), (Bytes{0x00, 0x00, 0x07, 0xD4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, '5', '0', '0', '4'}));
    EXPECT_EQ(KemDataBufferGetCapacity(&b), 20u);
    KemDataBufferDestruct(&b);

    ASSERT_NE(ReplaceUdpCommandConstruct(&b, 0x1F90), nullptr);
    EXPECT_EQ(Of(&b), (Bytes{0x00, 0x00, 0x4E, 0x4A, 0x00, 0x00, 0x1F, 0x90, 0, 0, 0, 0, 0, 0, 0, 0}));
    KemDataBufferDestruct(&b);

    ASSERT_NE(PingCommandConstruct(&b, 3, true), nullptr);
    EXPECT_EQ(Of(&b), (Bytes{0x00, 0x00, 0x4E, 0x7B, 0x00, 0x00, 0x00, 0x03, 0, 0, 0, 0, 0, 0, 0, 0}));
    KemDataBufferDestruct(&b);
    ASSERT_NE(PingCommandConstruct(&b, 0xA1B2C3D4u, false), nullptr);
    EXPECT_EQ(Of(&b), Header(20097, 0xA1B2C3D4u));
    KemDataBufferDestruct(&b);

    ASSERT_NE(CreateUdpCommandConstruct(&b, 0), nullptr);
    EXPECT_EQ(Of(&b), Cat(Header(2004, 0), "0"));
    KemDataBufferDestruct(&b);
    ASSERT_NE(CreateUdpCommandConstruct(&b, 65535), nullptr);
    EXPECT_EQ(Of(&b), Cat(Header(2004, 0), "65535"));
    KemDataBufferDestruct(&b);

    ASSERT_NE(StartUdpCommandConstruct(&b), nullptr);
    EXPECT_EQ(Of(&b), Header(2005, 0));
    KemDataBufferDestruct(&b);

    Str target("example.org:443");
    ASSERT_NE(OpenTcpCommandConstruct(&b, &target.s), nullptr);
    EXPECT_EQ(Of(&b), Cat(Header(2001, 0), "example.org:443"));
    KemDataBufferDestruct(&b);

    ASSERT_NE(TcpDataConstruct(&b, "abc", 3, true), nullptr);
    EXPECT_EQ(Of(&b), Cat(Header(2002, 0), "abc"));
    KemDataBufferDestruct(&b);
    ASSERT_NE(TcpDataConstruct(&b, "abc", 3, false), nullptr);
    EXPECT_EQ(Of(&b), Cat(Header(20020, 0), "abc"));
    KemDataBufferDestruct(&b);

    Str dest("10.0.0.1:5000");
    ASSERT_NE(UdpDataConstruct(&b, "xy", 2, &dest.s), nullptr);
    EXPECT_EQ(Of(&b), Cat(Header(2007, 13), "10.0.0.1:5000xy"));
    KemDataBufferDestruct(&b);

    KemStreamFramerBuffer pieces[] = {{"ab", 2}, {nullptr, 5}, {"c", 0}, {"de", 2}};
    ASSERT_NE(UdpDataConstructFromBufs(&b, pieces, 4, &dest.s), nullptr);
    EXPECT_EQ(Of(&b), Cat(Header(2007, 13), "10.0.0.1:5000abde"));
    KemDataBufferDestruct(&b);
}

TEST(KemCsZivraProxyMessageTest, BuildersRefuseArgumentsOutsideTheRules)
{
    Str empty("");
    Str dest("10.0.0.1:5000");
    KemDataBuffer b;
    EXPECT_EQ(ReplaceUdpCommandConstruct(&b, 0), nullptr);
    KemDataBufferDestruct(&b);
    EXPECT_EQ(OpenTcpCommandConstruct(&b, &empty.s), nullptr);
    EXPECT_EQ(OpenTcpCommandConstruct(&b, nullptr), nullptr);
    EXPECT_EQ(TcpDataConstruct(&b, "a", 0, true), nullptr);
    EXPECT_EQ(TcpDataConstruct(&b, nullptr, 4, true), nullptr);
    EXPECT_EQ(UdpDataConstruct(&b, "a", 1, &empty.s), nullptr);
    EXPECT_EQ(UdpDataConstruct(&b, "a", 0, &dest.s), nullptr);
    EXPECT_EQ(UdpDataConstruct(&b, nullptr, 1, &dest.s), nullptr);
    KemStreamFramerBuffer nothing[] = {{nullptr, 3}, {"a", 0}};
    EXPECT_EQ(UdpDataConstructFromBufs(&b, nothing, 2, &dest.s), nullptr);
    EXPECT_EQ(UdpDataConstructFromBufs(&b, nothing, 0, &dest.s), nullptr);
    EXPECT_EQ(UdpDataConstructFromBufs(&b, nullptr, 1, &dest.s), nullptr);
    KemDataBufferDestruct(&b); // a refused buffer is empty
    EXPECT_EQ(StartUdpCommandConstruct(nullptr), nullptr);
    EXPECT_EQ(PingCommandConstruct(nullptr, 1, true), nullptr);
}

TEST(KemCsZivraProxyMessageTest, HeaderReaders)
{
    Bytes ping = Header(20092, 7);
    EXPECT_EQ(ZivraProxyMessageGetType(ping.data(), 16), 20092u);
    EXPECT_EQ(ZivraProxyMessageGetType(ping.data(), 15), 0u);
    EXPECT_EQ(ZivraProxyMessageGetType(nullptr, 16), 0u);
    uint32_t param = 0;
    EXPECT_TRUE(ZivraProxyGetMessageParam(ping.data(), 16, &param));
    EXPECT_EQ(param, 7u);
    EXPECT_FALSE(ZivraProxyGetMessageParam(ping.data(), 15, &param));

    Bytes data = Cat(Header(20020, 0), "hello");
    uint32_t n = 0;
    const uint8_t* p = ZivraProxyGetTcpData(data.data(), (uint32_t)data.size(), &n);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(std::string((const char*)p, n), "hello");
    EXPECT_EQ(ZivraProxyGetTcpData(data.data(), 16, &n), nullptr);

    Bytes created = Cat(Header(20040, 0), "192.0.2.1:40000");
    KemString text;
    ASSERT_TRUE(ZivraProxyGetUdpCreateSuccess(created.data(), (uint32_t)created.size(), &text));
    EXPECT_STREQ(KemStringGetCStr(&text), "192.0.2.1:40000");
    KemStringDestruct(&text);
    EXPECT_FALSE(ZivraProxyGetUdpCreateSuccess(created.data(), 16, &text));
    KemStringDestruct(&text);
}

TEST(KemCsZivraProxyMessageTest, UdpDataReader)
{
    struct Case
    {
        uint32_t announced;
        std::string payload;
        bool ok;
        std::string source;
        std::string datagram;
    } cases[] = {
        {13, "10.0.0.1:5000", false, "", ""},      // address but no datagram
        {13, "10.0.0.1:5000z", true, "10.0.0.1:5000", "z"},
        {15, "10.0.0.1:5000 xDATA", true, "10.0.0.1:5000", "DATA"},
        {0, "abc", true, "", "abc"},
        {4, "abc", false, "", ""},                 // announces more than there is
        {0xFFFFFFF0u, "abc", false, "", ""},       // would wrap a 32-bit sum
        {0xFFFFFFFFu, std::string(20, 'a'), false, "", ""},
    };
    for (const Case& c : cases)
    {
        Bytes m = Cat(Header(2007, c.announced), c.payload);
        KemString source;
        uint32_t n = 0;
        const uint8_t* d = ZivraProxyGetUdpData(m.data(), (uint32_t)m.size(), &n, &source);
        EXPECT_EQ(d != nullptr, c.ok) << c.payload;
        if (d)
        {
            EXPECT_EQ(std::string(KemStringGetCStr(&source)), c.source);
            EXPECT_EQ(std::string((const char*)d, n), c.datagram);
        }
        KemStringDestruct(&source);
    }
    KemString source;
    uint32_t n;
    Bytes shortMessage(15, 0);
    EXPECT_EQ(ZivraProxyGetUdpData(shortMessage.data(), 15, &n, &source), nullptr);
    KemStringDestruct(&source);
}

// What the client builds is read back by the readers.
TEST(KemCsZivraProxyMessageTest, BuiltUdpDataReadsBack)
{
    Str dest("[2001:db8::1]:7000");
    KemDataBuffer b;
    ASSERT_NE(UdpDataConstruct(&b, "\x00\x01\x02", 3, &dest.s), nullptr);
    KemString source;
    uint32_t n = 0;
    const uint8_t* d = ZivraProxyGetUdpData(b.data, b.length, &n, &source);
    ASSERT_NE(d, nullptr);
    EXPECT_STREQ(KemStringGetCStr(&source), "[2001:db8::1]:7000");
    EXPECT_EQ(Bytes(d, d + n), (Bytes{0, 1, 2}));
    KemStringDestruct(&source);
    KemDataBufferDestruct(&b);
}

} // namespace
