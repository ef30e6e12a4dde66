/*
 * Checks the AES code at two levels: each implementation table this processor can run, and the
 * installed global entry points. Published vectors fix the expected bytes, edge cases cover
 * refused keys, cleared schedules and counter carries, and random inputs are compared with
 * OpenSSL. The tests on implementation tables loop over Tiers() and put the tier's name in most
 * failure messages. One test clears the global entry points and must install them again, because
 * other tests in the process use them.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <openssl/evp.h>

#include "KemCryptoTestUtil.h"
#include "Os/KemAes.h"
#include "Os/KemRandom.h"

using kemtest::Difference;
using kemtest::Hex;

namespace
{
// One implementation under test: its table of function pointers and the label that failure
// messages print.
struct Tier
{
    const char* name;
    const KemAesImplementation* impl;
};

// Every implementation this processor can run: the table form always, AES-NI when present.
std::vector<Tier> Tiers()
{
    std::vector<Tier> tiers = {{"table", KemAesGetTableImplementation()}};
    // A null result means the processor lacks AES-NI, so the loops then run on the table form
    // alone.
    if (KemAesGetAesNiImplementation())
        tiers.push_back({"aes-ni", KemAesGetAesNiImplementation()});
    return tiers;
}

// Key and expected ciphertext as hex text. The key size follows from the string: 32 digits give 16
// bytes, 48 give 24 and 64 give 32.
struct BlockCase
{
    const char* key;
    const char* ciphertext;
};

// FIPS 197 appendix C.1 to C.3 (plaintext 00112233445566778899aabbccddeeff).
const BlockCase kFips197[] = {
    {"000102030405060708090a0b0c0d0e0f", "69c4e0d86a7b0430d8cdb78070b4c55a"},
    {"000102030405060708090a0b0c0d0e0f1011121314151617", "dda97ca4864cdfe06eaf70a0ec0d7191"},
    {"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f", "8ea2b7ca516745bfeafc49904b496089"},
};

// SP 800-38A F.5.1, F.5.3, F.5.5 (counter f0f1...ff, the four-block plaintext below).
const char kCtrPlain[] = "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
                         "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710";
// Each ciphertext is 128 hex digits, so 64 bytes or four blocks, the same length as kCtrPlain.
const BlockCase kSp80038a[] = {
    {"2b7e151628aed2a6abf7158809cf4f3c", "874d6191b620e3261bef6864990db6ce9806f66b7970fdff8617187bb9fffdff"
                                         "5ae4df3edbd5d35e5b4f09020db03eab1e031dda2fbe03d1792170a0f3009cee"},
    {"8e73b0f7da0e6452c810f32b809079e562f8ead2522c6b7b",
     "1abc932417521ca24f2b0459fe7e6e0b090339ec0aa6faefd5ccc2c6f4ce8e94"
     "1e36b26bd1ebc670d1bd1d665620abf74f78a7f6d29809585a97daec58c6b050"},
    {"603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4",
     "601ec313775789a5b7a7f504bbf3d228f443e3ca4d62b59aca84e990cacaf5c5"
     "2b0930daa23de94ce87017ba2d84988ddfc9c58db67aada613c2dd08457941a6"},
};

// Any length other than 16 or 24 selects AES-256, so callers must pass only valid key lengths.
const EVP_CIPHER* EvpCtr(size_t keyLength)
{
    return keyLength == 16 ? EVP_aes_128_ctr() : keyLength == 24 ? EVP_aes_192_ctr() : EVP_aes_256_ctr();
}
const EVP_CIPHER* EvpEcb(size_t keyLength)
{
    return keyLength == 16 ? EVP_aes_128_ecb() : keyLength == 24 ? EVP_aes_192_ecb() : EVP_aes_256_ecb();
}

// Produces the reference result in one update and one final call. ECB callers pass a null iv since
// that mode has none; for CTR the iv is the initial counter block.
std::vector<uint8_t> OpenSslCrypt(const EVP_CIPHER* cipher, bool encrypt, const uint8_t* key, const uint8_t* iv,
                                  const std::vector<uint8_t>& in)
{
    // One spare block leaves room for what the update and final calls may write; the resize below
    // trims it to the bytes reported.
    std::vector<uint8_t> out(in.size() + 16);
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int n = 0, m = 0;
    // EXPECT is used because gtest's ASSERT macros cannot return from a function that has a
    // result.
    EXPECT_EQ(EVP_CipherInit_ex(ctx, cipher, nullptr, key, iv, encrypt ? 1 : 0), 1);
    // With padding on, encrypting one block in ECB would give 32 bytes, and decrypting a random
    // block would normally fail the padding check in the final call.
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    EXPECT_EQ(EVP_CipherUpdate(ctx, out.data(), &n, in.data(), (int)in.size()), 1);
    EXPECT_EQ(EVP_CipherFinal_ex(ctx, out.data() + n, &m), 1);
    EVP_CIPHER_CTX_free(ctx);
    out.resize((size_t)(n + m));
    return out;
}
} // namespace

// Runs each vector forwards and back on every tier, so an error in the decrypt schedule shows up
// apart from one in the encrypt schedule.
TEST(KemAes, PublishedVectorsOnEveryTier)
{
    const auto plain = Hex("00112233445566778899aabbccddeeff");
    // The last bytes are fe ff, so the second block already needs a carry: its counter ends in ff
    // 00.
    const auto counter = Hex("f0f1f2f3f4f5f6f7f8f9fafbfcfdfeff");
    const auto ctrPlain = Hex(kCtrPlain);
    for (const Tier& t : Tiers())
    {
        EXPECT_TRUE(KemAesSelfTestImplementation(t.impl)) << t.name;
        for (const BlockCase& c : kFips197)
        {
            const auto key = Hex(c.key), expected = Hex(c.ciphertext);
            KemAesKey enc, dec;
            uint8_t out[16], back[16];
            ASSERT_EQ(t.impl->setEncryptKey(&enc, key.data(), (uint32_t)key.size()), &enc);
            // AES uses one round key more than it has rounds: 16 bytes give 4 + 7 = 11, 24 give 13
            // and 32 give 15.
            EXPECT_EQ(enc.roundKeyCount, key.size() / 4 + 7);
            ASSERT_TRUE(t.impl->encryptBlock(&enc, plain.data(), out));
            EXPECT_EQ(Difference(expected.data(), out, 16), "") << t.name << " " << c.key;
            // The decrypt schedule is derived from the finished encrypt schedule, not from the raw
            // key, so enc must be set first.
            ASSERT_EQ(t.impl->setDecryptKey(&dec, &enc), &dec);
            ASSERT_TRUE(t.impl->decryptBlock(&dec, out, back));
            EXPECT_EQ(Difference(plain.data(), back, 16), "") << t.name << " " << c.key;
        }
        for (const BlockCase& c : kSp80038a)
        {
            const auto key = Hex(c.key), expected = Hex(c.ciphertext);
            KemAesKey enc;
            uint8_t out[64];
            ASSERT_EQ(t.impl->setEncryptKey(&enc, key.data(), (uint32_t)key.size()), &enc);
            ASSERT_TRUE(t.impl->ctr(&enc, counter.data(), ctrPlain.data(), out, 64));
            EXPECT_EQ(Difference(expected.data(), out, 64), "") << t.name << " " << c.key;
            // Counter mode XORs the same keystream both ways, so a second pass restores the
            // plaintext. It relies on the first call having left counter unchanged.
            ASSERT_TRUE(t.impl->ctr(&enc, counter.data(), out, out, 64)); // in place, back again
            EXPECT_EQ(Difference(ctrPlain.data(), out, 64), "") << t.name << " " << c.key;
        }
    }
}

TEST(KemAes, InstalledEntryPointsPassTheirSelfTest)
{
    // This test does not initialize the library itself; it needs that done before it runs.
    ASSERT_TRUE(KemCryptoIsInitialized());
    EXPECT_TRUE(KemAesSelfTest());
    uint8_t key[16] = {0}, block[16] = {0};
    KemAesKey enc;
    EXPECT_EQ(KemAesSetEncryptKey(&enc, key, 16), &enc);
    // Input and output are the same buffer, so this also covers encryption in place; only success
    // is checked, not the bytes.
    EXPECT_TRUE(KemAesEncryptBlock(&enc, block, block));
}

TEST(KemAes, BadKeysAndSchedulesAreRefused)
{
    for (const Tier& t : Tiers())
    {
        uint8_t key[32] = {1}, in[16] = {0}, out[16];
        KemAesKey enc, dec;
        // Lengths next to the valid 16 and 32, an empty key, and 8 and 20, which are whole words
        // but no AES key size.
        for (uint32_t length : {0u, 8u, 15u, 20u, 31u, 33u})
            EXPECT_EQ(t.impl->setEncryptKey(&enc, key, length), nullptr) << t.name << " " << length;
        EXPECT_EQ(t.impl->setEncryptKey(&enc, nullptr, 16), nullptr);

        ASSERT_EQ(t.impl->setEncryptKey(&enc, key, 16), &enc);
        // Zeroizing sets the round key count to 0, and this is what makes the later calls refuse
        // the schedule.
        KemAesKeyZeroize(&enc);
        EXPECT_EQ(enc.roundKeyCount, 0u);
        // A known fill pattern shows whether a refused call wrote to the output before failing.
        memset(out, 0xA5, sizeof out);
        EXPECT_FALSE(t.impl->encryptBlock(&enc, in, out)) << t.name;
        EXPECT_FALSE(t.impl->decryptBlock(&enc, in, out)) << t.name;
        EXPECT_FALSE(t.impl->ctr(&enc, in, in, out, 16)) << t.name;
        EXPECT_EQ(t.impl->setDecryptKey(&dec, &enc), nullptr) << t.name;
        for (uint8_t b : out)
            EXPECT_EQ(b, 0xA5); // nothing written
        // 12 lies between the valid counts 11 and 13, so a check for nonzero or for a range would
        // not be enough.
        enc.roundKeyCount = 12;
        EXPECT_FALSE(t.impl->encryptBlock(&enc, in, out)) << t.name;
    }
}

// Covers a partial block, the carry through the whole counter and an empty input.
TEST(KemAes, CounterModeEdges)
{
    for (const Tier& t : Tiers())
    {
        KemAesKey enc;
        const auto key = Hex("2b7e151628aed2a6abf7158809cf4f3c");
        ASSERT_EQ(t.impl->setEncryptKey(&enc, key.data(), 16), &enc);

        // Five bytes: five bytes of output, the caller's counter untouched.
        uint8_t counter[16], saved[16], in[5] = {1, 2, 3, 4, 5}, out[8] = {0};
        memset(counter, 0x11, 16);
        memcpy(saved, counter, 16);
        ASSERT_TRUE(t.impl->ctr(&enc, counter, in, out, 5));
        EXPECT_EQ(memcmp(counter, saved, 16), 0) << t.name;
        // out began as zeros and only five bytes were asked for, so a nonzero byte here means a
        // whole block was written.
        EXPECT_EQ(out[5] | out[6] | out[7], 0) << t.name;
        uint8_t stream[16];
        // The keystream of the first block is the encrypted counter itself, so encryptBlock gives
        // the bytes to compare with.
        ASSERT_TRUE(t.impl->encryptBlock(&enc, counter, stream));
        for (int i = 0; i < 5; ++i)
            EXPECT_EQ(out[i], in[i] ^ stream[i]) << t.name;

        // A counter of all ones carries to all zeros (128-bit increment) on every tier.
        uint8_t ones[16], zeros[16] = {0}, two[32] = {0}, pair[32];
        memset(ones, 0xFF, 16);
        // The plaintext is all zeros, so the output is the bare keystream, and its second half
        // must equal the encryption of the wrapped counter.
        ASSERT_TRUE(t.impl->ctr(&enc, ones, two, pair, 32));
        ASSERT_TRUE(t.impl->encryptBlock(&enc, zeros, stream));
        EXPECT_EQ(Difference(stream, pair + 16, 16), "") << t.name;

        // Null buffers are accepted when the length is 0.
        EXPECT_TRUE(t.impl->ctr(&enc, counter, nullptr, nullptr, 0)); // nothing to do
    }
}

TEST(KemAes, ClearedEntryPointsFailCleanly)
{
    // Affects the whole process. The checks up to the re-initialization are EXPECTs, so a failed
    // one does not leave the entry points cleared for later tests.
    KemAesUninitialize();
    KemAesKey enc;
    uint8_t key[16] = {0}, block[16] = {0}, out[16];
    memset(out, 0x5A, sizeof out);
    EXPECT_EQ(KemAesSetEncryptKey(&enc, key, 16), nullptr);
    EXPECT_FALSE(KemAesEncryptBlock(&enc, block, out));
    EXPECT_FALSE(KemAesDecryptBlock(&enc, block, out));
    EXPECT_EQ(KemAesSetDecryptKey(&enc, &enc), nullptr);
    EXPECT_FALSE(KemAesCtr(&enc, block, block, out, 16));
    EXPECT_FALSE(KemAesSelfTest());
    for (uint8_t b : out)
        EXPECT_EQ(b, 0x5A);
    ASSERT_TRUE(KemAesInitialize()); // back for the rest of the process
    EXPECT_TRUE(KemAesSelfTest());
}

// Random keys, blocks, counters and lengths against OpenSSL's EVP, byte for byte.
TEST(KemAes, AgreesWithOpenSsl)
{
    kemtest::Bytes rnd(20240601);
    for (const Tier& t : Tiers())
    {
        for (int iteration = 0; iteration < 300; ++iteration)
        {
            // Cycles through 16, 24 and 32 bytes: iteration 4 gives 16 + 8 * 1 = 24. Each size
            // gets 100 of the 300 rounds.
            const size_t keyLength = 16 + 8 * (iteration % 3);
            const auto key = rnd.Get(keyLength);
            KemAesKey enc, dec;
            ASSERT_EQ(t.impl->setEncryptKey(&enc, key.data(), (uint32_t)keyLength), &enc);
            ASSERT_EQ(t.impl->setDecryptKey(&dec, &enc), &dec);

            const auto block = rnd.Get(16);
            uint8_t ours[16];
            ASSERT_TRUE(t.impl->encryptBlock(&enc, block.data(), ours));
            auto theirs = OpenSslCrypt(EvpEcb(keyLength), true, key.data(), nullptr, block);
            ASSERT_EQ(Difference(theirs.data(), ours, 16), "") << t.name << " encrypt";
            // Decrypts the random block rather than the ciphertext just made, so decryption is
            // compared with OpenSSL independently of encryption.
            ASSERT_TRUE(t.impl->decryptBlock(&dec, block.data(), ours));
            theirs = OpenSslCrypt(EvpEcb(keyLength), false, key.data(), nullptr, block);
            ASSERT_EQ(Difference(theirs.data(), ours, 16), "") << t.name << " decrypt";

            auto counter = rnd.Get(16);
            // On iterations 5, 15, 25 and so on the lower eight bytes become ff..f0. Sixteen
            // blocks later they wrap to zero and carry into the upper half, which data longer than
            // 256 bytes reaches.
            if (iteration % 5 == 0) // near a 64-bit and a 128-bit carry
                memset(counter.data() + (iteration % 10 == 0 ? 0 : 8), 0xFF, 8), counter[15] = 0xF0;
            const auto data = rnd.Get(rnd.Below(1300));
            std::vector<uint8_t> out(data.size());
            ASSERT_TRUE(t.impl->ctr(&enc, counter.data(), data.data(), out.data(), data.size()));
            theirs = OpenSslCrypt(EvpCtr(keyLength), true, key.data(), counter.data(), data);
            ASSERT_EQ(Difference(theirs.data(), out.data(), out.size()), "")
                << t.name << " ctr, " << data.size() << " bytes, counter " << kemtest::ToHex(counter.data(), 16);
        }
    }
}
