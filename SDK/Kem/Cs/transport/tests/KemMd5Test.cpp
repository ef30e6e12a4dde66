/*
 * Checks the KemMd5 functions against published digests, against OpenSSL, and at the edges of a
 * context's life. The one-shot KemMd5Digest is run on fixed texts, while the streaming tests
 * follow the order Init, Update, Final and compare digests as lowercase hex. Two tests also read
 * or set the context's fields directly, so they depend on its layout: position, the a to d state
 * words and the two halves of the bit count.
 */
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "Cs/transport/KemMd5.h"

namespace
{

// Writes the high four bits of a byte first, so 0xd4 becomes "d4", the order in which digests are
// usually printed.
std::string Hex(const uint8_t* bytes, size_t n)
{
    static const char* digits = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i)
    {
        s += digits[bytes[i] >> 4];
        s += digits[bytes[i] & 15];
    }
    return s;
}

TEST(KemMd5, Rfc1321Suite)
{
    const struct
    {
        std::string text;
        const char* digest;
    } cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto& c : cases)
    {
        uint8_t digest[KEM_MD5_DIGEST_SIZE];
        ASSERT_TRUE(KemMd5Digest(c.text.data(), c.text.size(), digest));
        EXPECT_EQ(Hex(digest, sizeof digest), c.digest) << '"' << c.text << '"';
    }
}

// Every length around the padding boundaries, fed in random pieces, against OpenSSL.
TEST(KemMd5, ChunkedUpdatesMatchOpenSsl)
{
    // The fixed seed makes data and piece sizes the same on each run, so a failing length can be
    // reproduced.
    std::mt19937 rng(1321);
    for (size_t length = 0; length < 300; ++length)
    {
        std::vector<uint8_t> data(length);
        for (auto& b : data)
            b = (uint8_t)rng();
        uint8_t expected[16];
        unsigned int size = 0;
        ASSERT_EQ(EVP_Digest(data.data(), data.size(), expected, &size, EVP_md5(), nullptr), 1);

        KemMd5Context ctx;
        KemMd5Init(&ctx);
        size_t done = 0;
        while (done < length)
        {
            // A piece is 0 to 69 bytes, so the loop also makes empty updates and updates longer
            // than one 64-byte MD5 block.
            size_t piece = std::min<size_t>(length - done, rng() % 70);
            ASSERT_TRUE(KemMd5Update(&ctx, data.data() + done, piece));
            done += piece;
        }
        // A copied context carries on to the same digest.
        KemMd5Context copy;
        // The copy must be taken before KemMd5Final, because a finished context refuses further
        // work.
        KemMd5Copy(&copy, &ctx);
        uint8_t digest[16], copyDigest[16];
        ASSERT_TRUE(KemMd5Final(&ctx, digest));
        ASSERT_TRUE(KemMd5Final(&copy, copyDigest));
        EXPECT_EQ(Hex(digest, 16), Hex(expected, 16)) << "length " << length;
        EXPECT_EQ(Hex(copyDigest, 16), Hex(expected, 16));
    }
}

TEST(KemMd5, FinishedOrClearedContextRefusesWork)
{
    KemMd5Context ctx;
    KemMd5Init(&ctx);
    uint8_t digest[16];
    ASSERT_TRUE(KemMd5Final(&ctx, digest));
    EXPECT_FALSE(KemMd5Update(&ctx, "x", 1));
    EXPECT_FALSE(KemMd5Final(&ctx, digest));

    KemMd5Init(&ctx);
    ASSERT_TRUE(KemMd5Update(&ctx, "abc", 3));
    KemMd5Clear(&ctx);
    EXPECT_EQ(ctx.position, -1);
    // The OR is zero only if all six fields are zero.
    EXPECT_EQ(ctx.a | ctx.b | ctx.c | ctx.d | ctx.countLow | ctx.countHigh, 0u);
    EXPECT_FALSE(KemMd5Update(&ctx, "x", 1));
    EXPECT_FALSE(KemMd5Final(&ctx, digest));
}

TEST(KemMd5, BitCountOverflowIsRefused)
{
    KemMd5Context ctx;
    KemMd5Init(&ctx);
    ctx.countLow = 0xFFFFFFF7u; // room for exactly one more byte
    ctx.countHigh = 0xFFFFFFFFu;
    // The two halves form a 64-bit count of bits. Two bytes add 16 and would wrap it past
    // 0xFFFFFFFFFFFFFFFF, while one byte adds 8 and lands exactly on that maximum, leaving no room
    // for the last update below.
    EXPECT_FALSE(KemMd5Update(&ctx, "xy", 2));
    EXPECT_EQ(ctx.countLow, 0xFFFFFFF7u); // unchanged
    EXPECT_TRUE(KemMd5Update(&ctx, "x", 1));
    EXPECT_FALSE(KemMd5Update(&ctx, "x", 1));
}

} // namespace
