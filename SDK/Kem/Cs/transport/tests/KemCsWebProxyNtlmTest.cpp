#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Os/KemAllocator.h"
#include "Os/KemString.h"
#include "Os/testing/KemTestAllocator.h"
#include "Transport/KemBase64.h"
#include "Cs/transport/KemCsWebProxy.h"
#include "Cs/transport/KemCsWebProxyNtlm.h"

namespace
{

using Bytes = std::vector<uint8_t>;

Bytes FromHex(const char* hex)
{
    Bytes out;
    for (const char* p = hex; *p;)
    {
        if (*p == ' ')
        {
            ++p;
            continue;
        }
        unsigned v = 0;
        sscanf(p, "%2x", &v);
        out.push_back((uint8_t)v);
        p += 2;
    }
    return out;
}

Bytes Slice(const uint8_t* p, size_t n)
{
    return Bytes(p, p + n);
}

uint16_t Le16(const uint8_t* p)
{
    return (uint16_t)(p[0] | (p[1] << 8));
}
uint32_t Le32(const uint8_t* p)
{
    return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}

// The challenge message of the published NTLMv1 example: target "Server", flags
// 0xe2028233 (no extended session security), server challenge 0123456789abcdef.
const char* kChallengeV1 = "4e544c4d53535000 02000000 0c000c0038000000 33820 2e2 0123456789abcdef"
                           "0000000000000000 0000000000000000 0600701700 00000f 530065007200760065007200";

Bytes ChallengeV1()
{
    std::string hex;
    for (const char* p = kChallengeV1; *p; ++p)
        if (*p != ' ')
            hex += *p;
    return FromHex(hex.c_str());
}

Bytes ChallengeEss()
{
    Bytes c = ChallengeV1();
    c[22] |= 0x08; // flags |= 0x80000
    return c;
}

KemCsWebProxyNtlmChallenge Record(const Bytes& c)
{
    KemCsWebProxyNtlmChallenge r;
    EXPECT_TRUE(KemCsWebProxyNtlmGetChallenge(c.data(), (uint32_t)c.size(), &r));
    return r;
}

class KemCsWebProxyNtlmTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(KemCsWebProxyInitialize()); }
    static void TearDownTestSuite() { KemCsWebProxyUninitialize(); }

    void SetUp() override
    {
        if (!KemCsWebProxyNtlmAvailable())
            GTEST_SKIP() << "the crypto library's legacy provider (MD4, DES) is not available";
    }

    // Runs ConstructAuthenticate and returns the message bytes (empty on failure).
    Bytes Authenticate(const Bytes& challenge, const char* user, const char* password, const char* domain,
                       bool* ok = nullptr)
    {
        KemString c, u, p, d, out;
        KemStringConstructCStrLen(&c, reinterpret_cast<const char*>(challenge.data()), (uint32_t)challenge.size(),
                                  alloc_.get());
        KemStringConstructCStr(&u, user, alloc_.get());
        KemStringConstructCStr(&p, password, alloc_.get());
        KemStringConstructCStr(&d, domain, alloc_.get());
        bool result = KemCsWebProxyNtlmConstructAuthenticate(&out, &c, &u, &p, &d, alloc_.get());
        Bytes bytes;
        if (result)
        {
            bytes.assign(KemStringGetCStr(&out), KemStringGetCStr(&out) + KemStringGetLength(&out));
            KemStringDestruct(&out);
        }
        KemStringDestruct(&c);
        KemStringDestruct(&u);
        KemStringDestruct(&p);
        KemStringDestruct(&d);
        if (ok)
            *ok = result;
        EXPECT_EQ(alloc_.LiveBlocks(), 0u);
        EXPECT_EQ(alloc_.BadFrees(), 0u);
        return bytes;
    }

    KemTestAllocator alloc_;
};

TEST_F(KemCsWebProxyNtlmTest, NegotiateMessageIsFixed)
{
    const Bytes expected = FromHex("4e544c4d5353500001000000078208000000000020000000000000002000000000");
    for (int i = 0; i < 2; ++i)
    {
        KemString out;
        ASSERT_TRUE(KemCsWebProxyNtlmConstructNegotiate(&out, alloc_.get()));
        ASSERT_EQ(KemStringGetLength(&out), 32u);
        EXPECT_EQ(Slice(reinterpret_cast<const uint8_t*>(KemStringGetCStr(&out)), 32),
                  Bytes(expected.begin(), expected.begin() + 32));
        char text[64];
        KemBase64Encode(KemStringGetCStr(&out), 32, text);
        EXPECT_STREQ(text, "TlRMTVNTUAABAAAAB4IIAAAAAAAgAAAAAAAAACAAAAA=");
        KemStringDestruct(&out);
    }
}

TEST_F(KemCsWebProxyNtlmTest, NegotiateAllocationFailureLeavesNothing)
{
    KemString out;
    alloc_.FailAt(1);
    EXPECT_FALSE(KemCsWebProxyNtlmConstructNegotiate(&out, alloc_.get()));
    EXPECT_EQ(alloc_.LiveBlocks(), 0u);
}

// The one-way functions and responses of the published NTLMv1 examples.
TEST_F(KemCsWebProxyNtlmTest, PublishedVectors)
{
    uint8_t ntowf[16];
    ASSERT_TRUE(KemCsWebProxyNtlmGetNTOWFv1("Password", ntowf));
    EXPECT_EQ(Slice(ntowf, 16), FromHex("a4f49c406510bdcab6824ee7c30fd852"));

    KemCsWebProxyNtlmChallenge v1 = Record(ChallengeV1());
    uint8_t lm[24], nt[24];
    ASSERT_TRUE(KemCsWebProxyNtlmGetLMV1Resp("Password", &v1, lm, nt));
    EXPECT_EQ(Slice(lm, 24), FromHex("98def7b87f88aa5dafe2df779688a172def11c7d5ccdef13"));
    EXPECT_EQ(Slice(nt, 24), FromHex("67c43011f30298a2ad35ece64f16331c44bdbed927841f94"));

    KemCsWebProxyNtlmChallenge ess = Record(ChallengeEss());
    const uint8_t client[8] = {0xaa, 0xaa, 0xaa, 0xaa, 0xaa, 0xaa, 0xaa, 0xaa};
    ASSERT_TRUE(KemCsWebProxyNtlmComputeV1ExtendedResp("Password", &ess, client, lm, nt));
    EXPECT_EQ(Slice(lm, 24), FromHex("aaaaaaaaaaaaaaaa00000000000000000000000000000000"));
    EXPECT_EQ(Slice(nt, 24), FromHex("7537f803ae367128ca458204bde7caf81e97ed2683267232"));
}

TEST_F(KemCsWebProxyNtlmTest, DesKeysAndDesl)
{
    uint8_t key8[8];
    const uint8_t ones[7] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
    KemCreateDESKey(ones, key8);
    EXPECT_EQ(Slice(key8, 8), FromHex("fefefefefefefefe"));
    const uint8_t mixed[7] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd};
    KemCreateDESKey(mixed, key8);
    for (uint8_t b : key8)
        EXPECT_EQ(__builtin_popcount(b) & 1, 1) << "odd parity";
    EXPECT_EQ(Slice(key8, 8), FromHex("0191d0ad794cae9b"));

    uint8_t zero[21] = {0}, out[24];
    const uint8_t text[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_FALSE(KemDESLEncrypt(zero, out, text, 24)) << "weak first key";
    uint8_t key[21];
    memset(key, 0x5a, sizeof key);
    EXPECT_FALSE(KemDESLEncrypt(key, out, text, 8)) << "only 16 or 24";
    EXPECT_TRUE(KemDESLEncrypt(key, out, text, 16));
    memset(key + 7, 0, 14); // later weak keys are allowed
    EXPECT_TRUE(KemDESLEncrypt(key, out, text, 24));
}

TEST_F(KemCsWebProxyNtlmTest, ChallengeChecks)
{
    Bytes c = ChallengeV1();
    KemCsWebProxyNtlmChallenge r;
    EXPECT_FALSE(KemCsWebProxyNtlmGetChallenge(c.data(), 47, &r));
    Bytes bad = c;
    bad[3] = 'X';
    EXPECT_FALSE(KemCsWebProxyNtlmGetChallenge(bad.data(), (uint32_t)bad.size(), &r));
    bad = c;
    bad[8] = 3;
    EXPECT_FALSE(KemCsWebProxyNtlmGetChallenge(bad.data(), (uint32_t)bad.size(), &r));
    bad = c;
    bad[7] = 'x'; // the eighth signature byte is not compared
    EXPECT_TRUE(KemCsWebProxyNtlmGetChallenge(bad.data(), (uint32_t)bad.size(), &r));

    // A challenge with a target name and target information is accepted as is.
    bad = c;
    bad[40] = 4;
    ASSERT_TRUE(KemCsWebProxyNtlmGetChallenge(bad.data(), 48, &r));
    EXPECT_EQ(r.targetName.length, 12);
    EXPECT_EQ(r.targetInfo.length, 4);
    EXPECT_EQ(r.flags, 0xe2028233u);
    EXPECT_EQ(Slice(r.serverChallenge, 8), FromHex("0123456789abcdef"));
}

// The whole classic message for the published example, field by field.
TEST_F(KemCsWebProxyNtlmTest, AuthenticateMessageClassic)
{
    Bytes m = Authenticate(ChallengeV1(), "User", "Password", "Domain");
    ASSERT_EQ(m.size(), 132u);
    EXPECT_EQ(Slice(m.data(), 8), Slice(reinterpret_cast<const uint8_t*>("NTLMSSP"), 8));
    EXPECT_EQ(Le32(&m[8]), 3u);
    const struct
    {
        size_t at;
        uint16_t length;
        uint32_t offset;
    } fields[] = {{12, 24, 64}, {20, 24, 88}, {28, 12, 112}, {36, 8, 124}, {44, 0, 132}, {52, 0, 132}};
    for (const auto& f : fields)
    {
        EXPECT_EQ(Le16(&m[f.at]), f.length) << f.at;
        EXPECT_EQ(Le16(&m[f.at + 2]), f.length) << f.at;
        EXPECT_EQ(Le32(&m[f.at + 4]), f.offset) << f.at;
    }
    EXPECT_EQ(Le32(&m[60]), 0x88205u);
    EXPECT_EQ(Slice(&m[64], 24), FromHex("98def7b87f88aa5dafe2df779688a172def11c7d5ccdef13"));
    EXPECT_EQ(Slice(&m[88], 24), FromHex("67c43011f30298a2ad35ece64f16331c44bdbed927841f94"));
    EXPECT_EQ(Slice(&m[112], 12), FromHex("44006f006d00610069006e00"));
    EXPECT_EQ(Slice(&m[124], 8), FromHex("5500730065007200"));
}

TEST_F(KemCsWebProxyNtlmTest, AuthenticateMessageExtended)
{
    // 20 bytes: too long for the classic responses, fine for extended ones.
    const char* password = "Password-is-20-byte";
    Bytes m = Authenticate(ChallengeEss(), "User", password, "");
    ASSERT_EQ(m.size(), 120u);
    EXPECT_EQ(Le32(&m[60]), 0x88205u);
    // No domain: empty descriptor at 112, the user right there.
    EXPECT_EQ(Le16(&m[28]), 0);
    EXPECT_EQ(Le32(&m[32]), 112u);
    EXPECT_EQ(Le32(&m[40]), 112u);
    EXPECT_EQ(Slice(&m[72], 16), Bytes(16, 0));
    // The NT response is the one the client challenge in the LM response gives.
    KemCsWebProxyNtlmChallenge ess = Record(ChallengeEss());
    uint8_t lm[24], nt[24];
    ASSERT_TRUE(KemCsWebProxyNtlmComputeV1ExtendedResp(password, &ess, &m[64], lm, nt));
    EXPECT_EQ(Slice(&m[88], 24), Slice(nt, 24));
    // Two messages draw different client challenges.
    Bytes again = Authenticate(ChallengeEss(), "User", password, "");
    ASSERT_EQ(again.size(), 120u);
    EXPECT_NE(Slice(&again[64], 8), Slice(&m[64], 8));

    bool ok = true;
    Authenticate(ChallengeV1(), "User", password, "", &ok);
    EXPECT_FALSE(ok) << "over 14 bytes without extended session security";
}

TEST_F(KemCsWebProxyNtlmTest, RefusedInputs)
{
    bool ok = true;
    Authenticate(ChallengeV1(), "User", "", "", &ok);
    EXPECT_FALSE(ok) << "empty password, classic";
    Authenticate(ChallengeEss(), "User", "", "", &ok);
    EXPECT_FALSE(ok) << "empty password, extended";
    Authenticate(ChallengeEss(), "Us\xc3", "Password", "", &ok);
    EXPECT_FALSE(ok) << "malformed UTF-8 user";
    Authenticate(ChallengeEss(), "User", "Pass\xff", "", &ok);
    EXPECT_FALSE(ok) << "malformed UTF-8 password";
    Bytes shortChallenge = ChallengeV1();
    shortChallenge.resize(47);
    Authenticate(shortChallenge, "User", "Password", "", &ok);
    EXPECT_FALSE(ok);

    KemString s;
    KemStringConstructCStr(&s, "x", alloc_.get());
    KemString out;
    EXPECT_FALSE(KemCsWebProxyNtlmConstructAuthenticate(&out, &s, nullptr, &s, &s, alloc_.get()));
    EXPECT_FALSE(KemCsWebProxyNtlmConstructAuthenticate(&out, &s, &s, &s, &s, nullptr));
    KemStringDestruct(&s);
}

// Items must fit the 1088-byte message; one that does not fails the message.
TEST_F(KemCsWebProxyNtlmTest, CapacityBoundary)
{
    // 64 + 48 + 2 x 244 + 2 x 244 = 1088 exactly.
    bool ok = false;
    Bytes m = Authenticate(ChallengeEss(), std::string(244, 'u').c_str(), "Password", std::string(244, 'd').c_str(),
                           &ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(m.size(), 1088u);
    EXPECT_EQ(Le32(&m[44 + 4]), 1088u);
    Authenticate(ChallengeEss(), std::string(245, 'u').c_str(), "Password", std::string(244, 'd').c_str(), &ok);
    EXPECT_FALSE(ok);
    Authenticate(ChallengeEss(), "User", "Password", std::string(600, 'd').c_str(), &ok);
    EXPECT_FALSE(ok);
}

TEST_F(KemCsWebProxyNtlmTest, Utf8BecomesUtf16le)
{
    uint8_t out[32];
    uint32_t n = 0;
    ASSERT_TRUE(KemStrToUnicode(out, sizeof out, "J\xc3\xbcrgen\xe2\x82\xac\xf0\x9f\x98\x80", &n));
    EXPECT_EQ(Slice(out, n), FromHex("4a00fc00720067006500 6e00ac203dd800de"));
    EXPECT_FALSE(KemStrToUnicode(out, sizeof out, "", &n));
    EXPECT_FALSE(KemStrToUnicode(out, sizeof out, "\xc0\xaf", &n)) << "overlong";
    EXPECT_FALSE(KemStrToUnicode(out, sizeof out, "\xed\xa0\x80", &n)) << "surrogate";
    EXPECT_FALSE(KemStrToUnicode(out, sizeof out, "\xe2\x82", &n)) << "cut sequence";
    EXPECT_FALSE(KemStrToUnicode(out, 4, "abc", &n)) << "too large";

    uint8_t hash[16];
    EXPECT_TRUE(KemCsWebProxyNtlmGetNTOWFv1("Passw\xc3\xb6rt", hash));
    EXPECT_FALSE(KemCsWebProxyNtlmGetNTOWFv1("Passw\xf6rt", hash)) << "Latin-1 is not UTF-8";
}

TEST_F(KemCsWebProxyNtlmTest, SerializerRefusesSmallBuffer)
{
    KemCsWebProxyNtlmNegotiateImage image;
    KemCsWebProxyNtlmBuildNegotiate(&image);
    uint8_t out[32];
    uint32_t written = 0;
    EXPECT_FALSE(KemCsWebProxyNtlmSerializeNeg(&image, out, 31, &written));
    EXPECT_TRUE(KemCsWebProxyNtlmSerializeNeg(&image, out, 32, &written));
    EXPECT_EQ(written, 32u);
}

} // namespace
