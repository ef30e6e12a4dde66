/*
 * Checks the KemSha1 and KemHmacSha1 functions against fixed digests and against OpenSSL, which
 * the two OpenSsl helpers call as an independent reference. A hash context goes through Init, then
 * Update any number of times, then Final, after which it refuses work until Init runs again. An
 * HMAC context takes its key in Construct; Final ends one message and Reset readies the same key
 * for the next, until Destruct wipes it. Hashing also depends on library-wide state, which one
 * test switches off and has to switch on again for the tests after it.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "KemCryptoTestUtil.h"
#include "Os/KemHmacSha1.h"
#include "Os/KemRandom.h"
#include "Os/KemSha1.h"

using kemtest::Difference;
using kemtest::Hex;

namespace
{
std::vector<uint8_t> OpenSslSha1(const std::vector<uint8_t>& data)
{
    std::vector<uint8_t> out(20);
    unsigned n = 0;
    // EXPECT rather than ASSERT, because the fatal GoogleTest macros need a function that returns
    // void.
    EXPECT_EQ(EVP_Digest(data.data(), data.size(), out.data(), &n, EVP_sha1(), nullptr), 1);
    return out;
}

std::vector<uint8_t> OpenSslHmac(const std::vector<uint8_t>& key, const std::vector<uint8_t>& data)
{
    std::vector<uint8_t> out(20);
    unsigned n = 0;
    // data() of an empty vector may be null, and OpenSSL's HMAC functions can take a null key to
    // mean that no key was given. A real address with length 0 states an empty key plainly.
    static const uint8_t kEmpty[1] = {0};
    HMAC(EVP_sha1(), key.empty() ? kEmpty : key.data(), (int)key.size(), data.data(), data.size(), out.data(), &n);
    return out;
}

// Compares whole objects byte by byte, so a wiped context has to be zero throughout except for
// position. That field must be -1, the same mark a finished context carries, and it is what makes
// later calls refuse.
bool IsZeroized(const KemSha1& c)
{
    KemSha1 z;
    memset(&z, 0, sizeof z);
    z.position = -1;
    return memcmp(&c, &z, sizeof z) == 0;
}

std::vector<uint8_t> Text(const char* s) { return std::vector<uint8_t>(s, s + strlen(s)); }
} // namespace

TEST(KemSha1, PublishedVectors)
{
    // The digests below depend on the library having been initialised before the test starts; stop
    // here rather than report wrong digests.
    ASSERT_TRUE(KemCryptoIsInitialized());
    struct Case
    {
        const char* text;
        // How often text is fed to the same context: 10 bytes times 100000 hashes one million
        // letters without holding them in memory. The empty text makes one Update of length 0,
        // which must succeed.
        int repeat;
        const char* digest;
    } cases[] = {
        {"abc", 1, "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", 1, "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
        {"aaaaaaaaaa", 100000, "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
        {"", 1, "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
    };
    for (const Case& c : cases)
    {
        KemSha1 ctx;
        uint8_t digest[20];
        KemSha1Init(&ctx);
        for (int i = 0; i < c.repeat; ++i)
            ASSERT_TRUE(KemSha1Update(&ctx, c.text, strlen(c.text)));
        ASSERT_TRUE(KemSha1Final(&ctx, digest));
        EXPECT_EQ(Difference(Hex(c.digest).data(), digest, 20), "") << c.text;
    }
    EXPECT_TRUE(KemSha1SelfTest());
}

// Every length around the padding boundaries, fed in random pieces, against OpenSSL.
TEST(KemSha1, AgreesWithOpenSslForAnyLengthAndSplit)
{
    // The constant seed is meant to give the same data on each run, so a failing length can be
    // reproduced.
    kemtest::Bytes rnd(99);
    for (size_t length = 0; length < 300; ++length)
    {
        const auto data = rnd.Get(length);
        KemSha1 ctx;
        KemSha1Init(&ctx);
        size_t done = 0;
        while (done < length)
        {
            // The 1 added keeps the loop moving, and the bound, the smaller of the bytes left and
            // 130, keeps a piece inside the data. Pieces up to 130 bytes can span more than two
            // 64-byte blocks in one call. Length 0 skips the loop, so Final then runs without an
            // Update.
            size_t piece = 1 + rnd.Below(length - done < 130 ? length - done : 130);
            ASSERT_TRUE(KemSha1Update(&ctx, data.data() + done, piece));
            done += piece;
        }
        uint8_t digest[20], oneShot[20];
        ASSERT_TRUE(KemSha1Final(&ctx, digest));
        ASSERT_TRUE(KemSha1Digest(data.data(), length, oneShot));
        ASSERT_EQ(Difference(OpenSslSha1(data).data(), digest, 20), "") << length << " bytes";
        ASSERT_EQ(Difference(digest, oneShot, 20), "") << length << " bytes";
    }
}

TEST(KemSha1, FinishedZeroisedAndOverlongContextsRefuse)
{
    KemSha1 ctx;
    uint8_t digest[20];
    KemSha1Init(&ctx);
    ASSERT_TRUE(KemSha1Update(&ctx, "abc", 3));
    ASSERT_TRUE(KemSha1Final(&ctx, digest));
    EXPECT_EQ(ctx.position, -1);
    EXPECT_FALSE(KemSha1Update(&ctx, "abc", 3));
    EXPECT_FALSE(KemSha1Final(&ctx, digest));
    // Init revives a finished context, whatever its earlier state.
    KemSha1Init(&ctx);
    EXPECT_TRUE(KemSha1Update(&ctx, "abc", 3));

    KemSha1Zeroize(&ctx);
    EXPECT_TRUE(IsZeroized(ctx));
    EXPECT_FALSE(KemSha1Update(&ctx, "a", 1));

    // The bit count may reach 2^64 - 1 but never pass it; a refused update changes nothing.
    KemSha1Init(&ctx);
    // The count is in bits, held as two 32-bit halves. Low starts at 0xFFFFFFD8: five bytes add 40
    // and would reach 2^64, so they are refused, while four bytes add 32 and land exactly on
    // 0xFFFFFFF8. From there even one more byte is too much, but an empty update still passes.
    ctx.countLow = 0xFFFFFFF8u - 8 * 4;
    ctx.countHigh = 0xFFFFFFFFu;
    KemSha1 before;
    KemSha1Copy(&before, &ctx);
    EXPECT_FALSE(KemSha1Update(&ctx, "abcde", 5));
    EXPECT_EQ(memcmp(&before, &ctx, sizeof ctx), 0);
    EXPECT_TRUE(KemSha1Update(&ctx, "abcd", 4));
    EXPECT_TRUE(KemSha1Update(&ctx, "", 0));
    EXPECT_EQ(ctx.countLow, 0xFFFFFFF8u);
    EXPECT_FALSE(KemSha1Update(&ctx, "a", 1));

    // With the library state gone, a context that has just been through Init must still refuse
    // data, and so must the one-shot digest and the self test.
    KemSha1Uninitialize();
    KemSha1Init(&ctx);
    EXPECT_FALSE(KemSha1Update(&ctx, "a", 1));
    EXPECT_FALSE(KemSha1Digest("a", 1, digest));
    EXPECT_FALSE(KemSha1SelfTest());
    // Puts the shared state back; later tests in this process would fail without it.
    ASSERT_TRUE(KemSha1Initialize());
}

TEST(KemHmacSha1, Rfc2202)
{
    struct Case
    {
        std::vector<uint8_t> key, data;
        const char* tag;
    } cases[] = {
        {std::vector<uint8_t>(20, 0x0B), Text("Hi There"), "b617318655057264e28bc0b6fb378c8ef146be00"},
        {Text("Jefe"), Text("what do ya want for nothing?"), "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
        {std::vector<uint8_t>(20, 0xAA), std::vector<uint8_t>(50, 0xDD), "125d7342b9ac11cd91a39af48aa17b4f63f175d3"},
        {Hex("0102030405060708090a0b0c0d0e0f10111213141516171819"), std::vector<uint8_t>(50, 0xCD),
         "4c9007f4026250c6bc8414f9bf50c86c2d7235da"},
        {std::vector<uint8_t>(20, 0x0C), Text("Test With Truncation"), "4c1a03424b55e07fe7f27be1d58bb9324a9a5a04"},
        {std::vector<uint8_t>(80, 0xAA), Text("Test Using Larger Than Block-Size Key - Hash Key First"),
         "aa4ae5e15272d00e95705637ce8a3b55ed402112"},
        {std::vector<uint8_t>(80, 0xAA),
         Text("Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data"),
         "e8e99d0f45237d786d6bbaa7965c7808bbff1a91"},
    };
    for (const Case& c : cases)
    {
        KemHmacSha1 h;
        uint8_t tag[20];
        ASSERT_EQ(KemHmacSha1Construct(&h, c.key.data(), c.key.size()), &h);
        ASSERT_TRUE(KemHmacSha1Update(&h, c.data.data(), c.data.size()));
        ASSERT_TRUE(KemHmacSha1Final(&h, tag, 20));
        EXPECT_EQ(Difference(Hex(c.tag).data(), tag, 20), "") << c.tag;

        // Truncated tags are the leading bytes (RFC 2202 case 5 uses 12).
        uint8_t shortTag[20];
        // The fill value shows where writing stops: byte 12, the first one past the short tag,
        // must still be 0x77.
        memset(shortTag, 0x77, sizeof shortTag);
        // Reset takes no key. It must return to the state just after Construct, so the same
        // message gives the same tag again.
        ASSERT_TRUE(KemHmacSha1Reset(&h));
        ASSERT_TRUE(KemHmacSha1Update(&h, c.data.data(), c.data.size()));
        ASSERT_TRUE(KemHmacSha1Final(&h, shortTag, 12));
        EXPECT_EQ(memcmp(shortTag, tag, 12), 0);
        EXPECT_EQ(shortTag[12], 0x77);

        KemHmacSha1Destruct(&h);
        // The three contexts hold state derived from the key, so Destruct has to wipe each of
        // them, not just work.
        EXPECT_TRUE(IsZeroized(h.work) && IsZeroized(h.inner) && IsZeroized(h.outer));
    }
    EXPECT_TRUE(KemHmacSha1SelfTest());
}

// Keys of every length around the block size (64 is used as is, 65 is hashed first) and
// messages in pieces, against OpenSSL's HMAC; one keyed context serves many messages.
TEST(KemHmacSha1, AgreesWithOpenSslAndServesManyMessages)
{
    kemtest::Bytes rnd(5);
    for (size_t keyLength : {0, 1, 19, 20, 63, 64, 65, 100, 200})
    {
        const auto key = rnd.Get(keyLength);
        KemHmacSha1 h;
        // A null key is accepted together with length 0; with a nonzero length it is refused, as
        // RefusalsLeaveOutputAlone checks.
        ASSERT_EQ(KemHmacSha1Construct(&h, keyLength ? key.data() : nullptr, keyLength), &h);
        for (int message = 0; message < 20; ++message)
        {
            const auto data = rnd.Get(rnd.Below(400));
            // Splits the message at a random point. The first piece may be empty, which must not
            // disturb the tag.
            size_t half = data.empty() ? 0 : rnd.Below(data.size());
            ASSERT_TRUE(KemHmacSha1Update(&h, data.data(), half));
            ASSERT_TRUE(KemHmacSha1Update(&h, data.data() + half, data.size() - half));
            uint8_t tag[20];
            ASSERT_TRUE(KemHmacSha1Final(&h, tag, 20));
            ASSERT_EQ(Difference(OpenSslHmac(key, data).data(), tag, 20), "")
                << "key " << keyLength << ", message " << data.size();
            EXPECT_FALSE(KemHmacSha1Update(&h, "x", 1)); // finished until reset
            ASSERT_TRUE(KemHmacSha1Reset(&h));
        }
        KemHmacSha1Destruct(&h);
    }
}

TEST(KemHmacSha1, RefusalsLeaveOutputAlone)
{
    KemHmacSha1 h;
    // Larger than the 20-byte tag, so that a wrongly accepted request for 21 bytes would write
    // inside the array and show up as a changed 0x55.
    uint8_t tag[24];
    memset(tag, 0x55, sizeof tag);
    EXPECT_EQ(KemHmacSha1Construct(&h, nullptr, 4), nullptr); // a length without a key
    EXPECT_TRUE(IsZeroized(h.work) && IsZeroized(h.inner) && IsZeroized(h.outer));
    ASSERT_EQ(KemHmacSha1Construct(&h, (const uint8_t*)"key", 3), &h);
    EXPECT_FALSE(KemHmacSha1Final(&h, tag, 21));
    for (uint8_t b : tag)
        EXPECT_EQ(b, 0x55);
    EXPECT_TRUE(KemHmacSha1Final(&h, tag, 20)); // the refused final did not finish the message
    // A final that only ends the message: null output and length 0 copy nothing.
    ASSERT_TRUE(KemHmacSha1Reset(&h));
    ASSERT_TRUE(KemHmacSha1Update(&h, "x", 1));
    EXPECT_TRUE(KemHmacSha1Final(&h, nullptr, 0));
    EXPECT_FALSE(KemHmacSha1Update(&h, "x", 1)); // finished
    EXPECT_FALSE(KemHmacSha1Final(&h, nullptr, 1));
    KemHmacSha1Destruct(&h);
    // Reset cannot revive a destructed context, because the keyed state it would start from has
    // been wiped.
    EXPECT_FALSE(KemHmacSha1Reset(&h));
    EXPECT_FALSE(KemHmacSha1Update(&h, "x", 1));
    EXPECT_FALSE(KemHmacSha1Final(&h, tag, 20));
}
