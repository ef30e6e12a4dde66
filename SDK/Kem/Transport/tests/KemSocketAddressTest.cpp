/*
 * Checks how socket addresses and bare IP addresses are read from text, printed, compared,
 * converted to system records and classified, mostly through tables of inputs and expected
 * results. Small helpers turn text into an address and back, so a case can be judged by the text
 * that comes out. Families appear as plain numbers, 2 for IPv4 and 23 for IPv6. A bare address
 * carries no port and is wrapped in a socket address where that printer is wanted. The closing
 * tests place an IPv4 address inside an IPv6 prefix and compare the resulting bytes.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "Os/KemAllocator.h"
#include "Transport/KemSocketAddress.h"

namespace
{

std::string WithPort(const KemSocketAddress& a)
{
    // The longest IPv6 text has 45 characters, and brackets, colon and five port digits add 8, so
    // 80 leaves room for the terminator and no result is cut.
    char text[80];
    KemSocketAddressToStringWithPort(&a, text, sizeof text);
    return text;
}

std::string Plain(const KemSocketAddress& a)
{
    char text[64];
    KemSocketAddressToString(&a, text, sizeof text);
    return text;
}

KemSocketAddress Parse(const char* text)
{
    KemSocketAddress a;
    // The non-zero fill exposes a field the parser fails to write: a forgotten scope would read
    // 0xABABABAB, where most cases expect 0.
    memset(&a, 0xAB, sizeof a);
    // ASSERT macros need a function returning void, so a failed parse is only recorded here and
    // the caller goes on with whatever the address then holds.
    EXPECT_NE(KemSocketAddressConstructFromString(&a, text), nullptr) << text;
    return a;
}

TEST(KemSocketAddressParse, GoodTextsGiveFamilyPortScopeAndPrintBack)
{
    struct Case
    {
        const char* text;
        int32_t family;
        uint16_t port;
        uint32_t scope;
        const char* printed;
    } cases[] = {
        {"10.0.0.1:5060", 2, 5060, 0, "10.0.0.1:5060"},
        {"10.0.0.1 80", 2, 80, 0, "10.0.0.1:80"},
        {"[fe80::1%12]:443", 23, 443, 12, "[fe80::1]:443"},
        {"[::1]:0", 23, 0, 0, "[::1]:0"},
        {"255.255.255.255:65535", 2, 65535, 0, "255.255.255.255:65535"},
        {"[2001:DB8::A]:1", 23, 1, 0, "[2001:db8::a]:1"},
        {"[::ffff:10.1.2.3]:9", 23, 9, 0, "[::ffff:10.1.2.3]:9"},
        {"[1:2:3:4:5:6:7:8]:7", 23, 7, 0, "[1:2:3:4:5:6:7:8]:7"},
        {"[1:2:3:4:5:6:1.2.3.4]:7", 23, 7, 0, "[1:2:3:4:5:6:102:304]:7"},
    };
    for (const Case& c : cases)
    {
        KemSocketAddress a = Parse(c.text);
        EXPECT_EQ(a.family, c.family) << c.text;
        EXPECT_EQ(a.port, c.port) << c.text;
        EXPECT_EQ(a.scopeId, c.scope) << c.text;
        EXPECT_EQ(WithPort(a), c.printed) << c.text;
    }
}

TEST(KemSocketAddressParse, BadTextsFail)
{
    // Several entries sit just past a limit: 256 in an IPv4 part, port 65536, a scope too large
    // for 32 bits. In 1:2:3:4:5:6:7::8 the eight groups leave the gap nothing to stand for.
    // Brackets go with IPv6 only, and nothing may precede the address or follow the port.
    const char* bad[] = {
        "10.0.0.256:1", "1.2.3.4.5:1", "1.2.3.4:65536", "1.2.3.4:", "1.2.3.4", "1.2.3:80", "1.2.3.4:x",
        "1.2.3.4:80x", "1.2.3.4:123456", "[1.2.3.4]:80", "[::1:80", "[::1]", "[::1]80", "1::2::3",
        "[1:2:3:4:5:6:7:8:9]:1", "[12345::]:1", "[:1]:1", "[fe80::1%]:1", "[fe80::1%x]:1",
        "[fe80::1%99999999999]:1", "[1:2:3:4:5:6:7::8]:1", "[0000000000000000000000000000000000::1]:1", "", " 1.2.3.4:1",
        "1.2.3.0004:1",
    };
    for (const char* text : bad)
    {
        KemSocketAddress a;
        EXPECT_EQ(KemSocketAddressConstructFromString(&a, text), nullptr) << text;
    }
}

TEST(KemSocketAddressParse, PrefixParseReportsEndAndHonoursLength)
{
    const char text[] = "192.168.1.2:8080;rest";
    KemSocketAddress a;
    const char* end = nullptr;
    ASSERT_NE(KemSocketAddressParse(&a, text, (uint32_t)strlen(text), &end), nullptr);
    // Eleven address characters, the colon and four port digits make 16, so the end pointer rests
    // on the semicolon.
    EXPECT_EQ(end, text + 16);
    EXPECT_EQ(a.port, 8080);
    // A length that cuts the port short is honoured; nothing past it is read.
    ASSERT_NE(KemSocketAddressConstructFromStringLen(&a, text, 14), nullptr);
    // Length 14 leaves two port digits, hence 80. Length 12 stops right after the colon, and a
    // port without digits is refused.
    EXPECT_EQ(a.port, 80);
    EXPECT_EQ(KemSocketAddressConstructFromStringLen(&a, text, 12), nullptr);
    // The unbracketed IPv6 form has no room for a port.
    EXPECT_EQ(KemSocketAddressConstructFromString(&a, "::1:80"), nullptr);
}

TEST(KemSocketAddressText, Ipv6CompressionFollowsTheLongestFirstZeroRun)
{
    struct Case
    {
        const char* in;
        // In 0:0:1:0:0:0:1:0 the zero runs have lengths 2, 3 and 1, so the run of three becomes
        // the gap. With two runs of equal length the first one wins, and a single zero group is
        // shortened as well.
        const char* out;
    } cases[] = {
        {"2001:db8:0:0:1:0:0:1", "2001:db8::1:0:0:1"},
        {"2001:db8:0:1:1:1:1:1", "2001:db8::1:1:1:1:1"},
        {"::ffff:10.1.2.3", "::ffff:10.1.2.3"},
        {"::1.2.3.4", "::1.2.3.4"},
        {"0:0:0:0:0:0:0:0", "::"},
        {"::1", "::1"},
        {"1::", "1::"},
        {"0:0:1:0:0:0:1:0", "0:0:1::1:0"},
        {"FFFF:0:0:0:0:0:0:FFFF", "ffff::ffff"},
    };
    for (const Case& c : cases)
    {
        KemIpAddress ip;
        ASSERT_NE(KemIpAddressConstructFromString(&ip, c.in), nullptr) << c.in;
        KemSocketAddress a;
        // The port is needed only to build the address; the printer used next leaves it out, so
        // the same expected text serves both printers.
        KemSocketAddressConstructFromIpAddress(&a, &ip, 1);
        EXPECT_EQ(Plain(a), c.out) << c.in;
        KemString s;
        KemStringConstructDefault(&s, KemAllocatorGetDefault());
        ASSERT_TRUE(KemIpAddressAppendToString(&ip, &s));
        EXPECT_STREQ(KemStringGetCStr(&s), c.out);
        KemStringDestruct(&s);
        // The printed form parses back to the same bytes.
        KemIpAddress back;
        ASSERT_NE(KemIpAddressConstructFromString(&back, c.out), nullptr) << c.out;
        EXPECT_EQ(0, memcmp(back.address, ip.address, 16)) << c.out;
    }
}

// Bare address literals as the resolver's short cut reads them: leading zeros are decimal,
// four digits in an IPv4 part or five in an IPv6 group are refused, a trailing gap is kept.
TEST(KemIpAddressText, LiteralsAreReadWithoutTheResolver)
{
    struct Case
    {
        const char* in;
        const char* out; // null: refused
    } cases[] = {
        {"01.02.03.04", "1.2.3.4"},
        {"010.0.0.1", "10.0.0.1"},
        {"1.2.3.0001", nullptr},
        {"1.2.3", nullptr},
        {"1.2.3.4.5", nullptr},
        {"256.1.1.1", nullptr},
        {"12345::1", nullptr},
        {"1:2:3:4:5:6:7:8", "1:2:3:4:5:6:7:8"},
        {"1:2:3:4:5:6:7:8:9", nullptr},
        {"1::2::3", nullptr},
        {"::", "::"},
        {"1:2::", "1:2::"},
        {"1:2:3:4:5:6:1.2.3.4", "1:2:3:4:5:6:102:304"},
    };
    for (const Case& c : cases)
    {
        KemIpAddress ip;
        KemIpAddress* parsed = KemIpAddressConstructFromString(&ip, c.in);
        // A refused text ends its case here, because nothing is known about the contents of ip
        // after a failed parse.
        if (!c.out)
        {
            EXPECT_EQ(parsed, nullptr) << c.in;
            continue;
        }
        ASSERT_NE(parsed, nullptr) << c.in;
        KemString s;
        KemStringConstructDefault(&s, KemAllocatorGetDefault());
        ASSERT_TRUE(KemIpAddressAppendToString(&ip, &s));
        EXPECT_STREQ(KemStringGetCStr(&s), c.out) << c.in;
        KemStringDestruct(&s);
    }
}

TEST(KemSocketAddressText, OutputIsCutLikeSnprintf)
{
    KemSocketAddress a = Parse("[2001:db8::1]:443");
    char small[6];
    // The return value is the full length, 13 characters for the bracketed address and 4 for :443,
    // although only five and a terminator fit. A caller can thus detect the cut, or measure first
    // with a null buffer of size 0.
    EXPECT_EQ(KemSocketAddressToStringWithPort(&a, small, sizeof small), 17u);
    EXPECT_STREQ(small, "[2001");
    EXPECT_EQ(KemSocketAddressToStringWithPort(&a, nullptr, 0), 17u);
}

TEST(KemSocketAddress, EqualityIgnoresScopeAndUnusedBytes)
{
    KemSocketAddress a = Parse("[fe80::1%3]:5");
    KemSocketAddress b = Parse("[fe80::1%4]:5");
    EXPECT_TRUE(KemSocketAddressEqual(&a, &b));
    b.port = 6;
    EXPECT_FALSE(KemSocketAddressEqual(&a, &b));
    KemSocketAddress c = Parse("1.2.3.4:5");
    KemSocketAddress d = c;
    // An IPv4 address uses the first four bytes only. The other twelve now differ between c and d,
    // so a comparison over all 16 would call them unequal.
    memset(d.address + 4, 0x55, 12);
    EXPECT_TRUE(KemSocketAddressEqual(&c, &d));
    EXPECT_FALSE(KemSocketAddressEqual(&a, &c));
}

TEST(KemSocketAddress, SystemRecordsRoundTrip)
{
    // 4660 is 0x1234, whose two bytes differ, so a port stored in the wrong byte order would put
    // 0x34 where 0x12 is expected.
    for (const char* text : {"10.1.2.3:4660", "[fe80::1234%7]:65000"})
    {
        KemSocketAddress a = Parse(text);
        uint8_t record[28];
        uint32_t length = sizeof record;
        ASSERT_NE(KemSocketAddressToSockaddr(&a, record, &length), nullptr);
        // The length goes in as the capacity of the record and comes out as the bytes used, which
        // depends on the family.
        EXPECT_EQ(length, a.family == 2 ? 16u : 28u);
        EXPECT_EQ(record[2], a.port >> 8); // network order
        KemSocketAddress back;
        ASSERT_NE(KemSocketAddressConstructFromSockaddr(&back, record), nullptr);
        EXPECT_TRUE(KemSocketAddressEqual(&a, &back));
        // Needs its own check, since the equality test above ignores the scope.
        EXPECT_EQ(back.scopeId, a.scopeId);
    }
    KemSocketAddress v6 = Parse("[::1]:1");
    uint8_t record[28];
    // One byte below the 28 that an IPv6 record takes, so the conversion must refuse it.
    uint32_t shortLength = 27;
    EXPECT_EQ(KemSocketAddressToSockaddr(&v6, record, &shortLength), nullptr);
    // Linux numbers IPv6 as 10, but these records use 23, so a record with the kernel's own number
    // is not accepted.
    uint16_t other = 10;
    memcpy(record, &other, 2);
    KemSocketAddress back;
    EXPECT_EQ(KemSocketAddressConstructFromSockaddr(&back, record), nullptr);
}

bool IsUnspecified(const char* text)
{
    KemSocketAddress a = Parse(text);
    return KemSocketAddressIsUnspecified(&a);
}

bool IsLoopback(const char* text)
{
    KemSocketAddress a = Parse(text);
    return KemSocketAddressIsLoopback(&a);
}

TEST(KemSocketAddress, ClassifiesSpecialAddresses)
{
    EXPECT_TRUE(IsUnspecified("0.0.0.0:1"));
    EXPECT_TRUE(IsUnspecified("[::]:1"));
    EXPECT_TRUE(IsLoopback("127.9.9.9:1"));
    EXPECT_TRUE(IsLoopback("[::1]:1"));
    EXPECT_FALSE(IsLoopback("[::2]:1"));
    KemIpAddress ip;
    ASSERT_NE(KemIpAddressConstructFromString(&ip, "::ffff:1.2.3.4"), nullptr);
    EXPECT_TRUE(KemIpAddressIsV4Mapped(&ip));
    ASSERT_NE(KemIpAddressConstructFromString(&ip, "::fffe:1.2.3.4"), nullptr);
    EXPECT_FALSE(KemIpAddressIsV4Mapped(&ip));
}

// RFC 6052 section 2.4 table: 192.0.2.33 in each prefix length.
TEST(KemIpAddressNat64, SynthesisMatchesTheRfcExamples)
{
    struct Case
    {
        const char* prefix;
        int32_t length;
        const char* expected;
    } cases[] = {
        {"2001:db8::", 32, "2001:db8:c000:221::"},
        {"2001:db8:100::", 40, "2001:db8:1c0:2:21::"},
        {"2001:db8:122::", 48, "2001:db8:122:c000:2:2100::"},
        {"2001:db8:122:300::", 56, "2001:db8:122:3c0:0:221::"},
        {"2001:db8:122:344::", 64, "2001:db8:122:344:c0:2:2100:0"},
        {"2001:db8:122:344::", 96, "2001:db8:122:344::192.0.2.33"},
        {"64:ff9b::", 96, "64:ff9b::192.0.2.33"},
    };
    KemIpAddress v4;
    ASSERT_NE(KemIpAddressConstructFromString(&v4, "192.0.2.33"), nullptr);
    for (const Case& c : cases)
    {
        KemIpPrefix prefix;
        KemIpAddress p;
        ASSERT_NE(KemIpAddressConstructFromString(&p, c.prefix), nullptr);
        prefix.family = p.family;
        memcpy(prefix.address, p.address, 16);
        prefix.length = c.length;
        KemIpAddress out, expected;
        ASSERT_NE(KemIpAddressSynthesizeNat64(&out, &v4, &prefix), nullptr) << c.prefix << "/" << c.length;
        ASSERT_NE(KemIpAddressConstructFromString(&expected, c.expected), nullptr);
        EXPECT_EQ(0, memcmp(out.address, expected.address, 16)) << c.prefix << "/" << c.length;
    }
}

TEST(KemIpAddressNat64, RefusesBadPrefixesAndFamilies)
{
    KemIpAddress v4, v6, out;
    ASSERT_NE(KemIpAddressConstructFromString(&v4, "192.0.2.33"), nullptr);
    ASSERT_NE(KemIpAddressConstructFromString(&v6, "2001:db8::"), nullptr);
    KemIpPrefix prefix;
    prefix.family = 23;
    memcpy(prefix.address, v6.address, 16);
    prefix.length = 33;
    EXPECT_EQ(KemIpAddressSynthesizeNat64(&out, &v4, &prefix), nullptr);
    // From here on the previous defect is undone before the next is introduced, so that each
    // refusal has one cause.
    prefix.length = 96;
    EXPECT_EQ(KemIpAddressSynthesizeNat64(&out, &v6, &prefix), nullptr); // not an IPv4 address
    prefix.address[8] = 1;                                              // the reserved octet set
    EXPECT_EQ(KemIpAddressSynthesizeNat64(&out, &v4, &prefix), nullptr);
    prefix.address[8] = 0;
    prefix.address[13] = 7; // a prefix byte where an IPv4 byte goes
    EXPECT_EQ(KemIpAddressSynthesizeNat64(&out, &v4, &prefix), nullptr);
    // With the bytes back in order, the IPv4 family of the prefix is the one thing left to refuse.
    prefix.family = 2;
    prefix.address[13] = 0;
    EXPECT_EQ(KemIpAddressSynthesizeNat64(&out, &v4, &prefix), nullptr);
}

} // namespace
