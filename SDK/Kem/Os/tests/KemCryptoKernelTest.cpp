// The kernel checker of the crypto primitives: every optimised form runs beside the
// portable form on the same random and edge inputs, at every tier this processor has;
// outputs and every piece of state the call may change are compared byte for byte.
#include <gtest/gtest.h>

#include <cstring>

#include "KemCryptoTestUtil.h"
#include "Os/KemAes.h"
#include "Os/KemSha1.h"

using kemtest::Difference;

namespace
{
// Key schedules must match in full, spare room included.
std::string ScheduleDifference(const KemAesKey& expected, const KemAesKey& actual)
{
    return Difference((const uint8_t*)&expected, (const uint8_t*)&actual, sizeof expected);
}

std::vector<size_t> CtrLengths(kemtest::Bytes& rnd)
{
    // Lengths sit at and around multiples of the 16-byte block, where a form working on several
    // blocks at once switches to its remainder handling. Zero must work too, and 4096 + 7 ends in
    // a partial block after a long run. The random lengths differ from call to call.
    std::vector<size_t> lengths = {0, 1, 5, 15, 16, 17, 31, 32, 63, 64, 65, 127, 128, 129, 255, 256, 1200, 4096 + 7};
    for (int i = 0; i < 20; ++i)
        lengths.push_back(rnd.Below(2000));
    return lengths;
}

// Counters of every kind: random, close below a 64-bit carry, close below the 128-bit wrap.
std::vector<std::vector<uint8_t>> Counters(kemtest::Bytes& rnd)
{
    std::vector<std::vector<uint8_t>> counters;
    for (int i = 0; i < 4; ++i)
        counters.push_back(rnd.Get(16));
    // The distance is how many steps are left before the low bytes are all ones, so the carry
    // comes on step distance + 1. With 3 the last byte runs FC, FD, FE, FF and then carries.
    // Distance 70 needs more than 71 blocks, which the lengths 1200 (75 blocks) and 4103 reach.
    for (int distance : {0, 1, 3, 7, 8, 9, 70})
    {
        auto c = rnd.Get(16);
        memset(c.data() + 8, 0xFF, 8);
        c[15] = (uint8_t)(0xFF - distance);
        counters.push_back(c);
        auto all = std::vector<uint8_t>(16, 0xFF);
        all[15] = (uint8_t)(0xFF - distance);
        counters.push_back(all);
    }
    return counters;
}
} // namespace

TEST(KemCryptoKernels, AesNiMatchesTheTableForm)
{
    const KemAesImplementation* ref = KemAesGetTableImplementation();
    const KemAesImplementation* opt = KemAesGetAesNiImplementation();
    if (!opt)
        GTEST_SKIP() << "this processor has no AES instructions";
    kemtest::Bytes rnd(7);
    for (uint32_t keyLength : {16u, 24u, 32u})
    {
        for (int k = 0; k < 8; ++k)
        {
            // All zeros, all ones, then six random keys; the fixed seed repeats the same inputs on
            // each run.
            auto key = k == 0 ? std::vector<uint8_t>(keyLength, 0) : k == 1 ? std::vector<uint8_t>(keyLength, 0xFF)
                                                                             : rnd.Get(keyLength);
            KemAesKey encRef, encOpt, decRef, decOpt;
            // The two structs start with opposite fills, so a byte that both forms leave unwritten
            // appears as 3C against C3.
            memset(&encRef, 0x3C, sizeof encRef);
            memset(&encOpt, 0xC3, sizeof encOpt);
            ASSERT_EQ(ref->setEncryptKey(&encRef, key.data(), keyLength), &encRef);
            ASSERT_EQ(opt->setEncryptKey(&encOpt, key.data(), keyLength), &encOpt);
            ASSERT_EQ(ScheduleDifference(encRef, encOpt), "") << "encryption schedule, key " << keyLength;
            // Each form expands its own encryption schedule. Those were just found equal, so a
            // difference here comes from the decryption step.
            ASSERT_EQ(ref->setDecryptKey(&decRef, &encRef), &decRef);
            ASSERT_EQ(opt->setDecryptKey(&decOpt, &encOpt), &decOpt);
            ASSERT_EQ(ScheduleDifference(decRef, decOpt), "") << "decryption schedule, key " << keyLength;

            for (int b = 0; b < 16; ++b)
            {
                auto in = rnd.Get(16);
                uint8_t outRef[16], outOpt[16];
                ASSERT_TRUE(ref->encryptBlock(&encRef, in.data(), outRef));
                ASSERT_TRUE(opt->encryptBlock(&encOpt, in.data(), outOpt));
                ASSERT_EQ(Difference(outRef, outOpt, 16), "") << "encrypt block, key " << keyLength;
                ASSERT_TRUE(ref->decryptBlock(&decRef, in.data(), outRef));
                // The input is copied into the output buffer first, because this call reads and
                // writes the same 16 bytes.
                memcpy(outOpt, in.data(), 16);
                ASSERT_TRUE(opt->decryptBlock(&decOpt, outOpt, outOpt)); // in place
                ASSERT_EQ(Difference(outRef, outOpt, 16), "") << "decrypt block, key " << keyLength;
            }

            for (const auto& counter : Counters(rnd))
            {
                for (size_t length : CtrLengths(rnd))
                {
                    const auto in = rnd.Get(length);
                    // The 16 spare bytes are part of the comparison, so a form that writes past
                    // the requested length is noticed.
                    std::vector<uint8_t> outRef(length + 16, 0xEE), outOpt(length + 16, 0xEE);
                    // Each form gets its own copy of the counter, leaving the original to compare
                    // with afterwards.
                    auto ctrRef = counter, ctrOpt = counter;
                    ASSERT_TRUE(ref->ctr(&encRef, ctrRef.data(), in.data(), outRef.data(), length));
                    ASSERT_TRUE(opt->ctr(&encOpt, ctrOpt.data(), in.data(), outOpt.data(), length));
                    ASSERT_EQ(Difference(outRef.data(), outOpt.data(), outRef.size()), "")
                        << "ctr, key " << keyLength << ", " << length << " bytes, counter "
                        << kemtest::ToHex(counter.data(), 16);
                    ASSERT_EQ(ctrOpt, counter) << "the counter block changed";
                    ASSERT_EQ(ScheduleDifference(encRef, encOpt), "") << "the schedule changed";

                    std::vector<uint8_t> inPlace = in; // same buffer for input and output
                    ASSERT_TRUE(opt->ctr(&encOpt, counter.data(), inPlace.data(), inPlace.data(), length));
                    ASSERT_EQ(Difference(outRef.data(), inPlace.data(), length), "") << "ctr in place";
                }
            }
        }
    }
}

// Every optimised SHA-1 block function against the portable one.
TEST(KemCryptoKernels, Sha1TiersMatchThePortableForm)
{
    KemSha1BlockFunction ref = KemSha1GetPortableBlockFunction();
    const struct
    {
        // A null block function means that this processor lacks the tier.
        const char* name;
        KemSha1BlockFunction block;
    } tiers[] = {{"SSSE3", KemSha1GetSsse3BlockFunction()}, {"SHA extensions", KemSha1GetShaNiBlockFunction()}};
    int checked = 0;
    for (const auto& tier : tiers)
    {
        if (!tier.block)
        {
            // Only this tier is passed over; GTEST_SKIP would return from the test and leave the
            // next one unchecked.
            printf("[ SKIPPED  ] SHA-1 %s: not on this processor\n", tier.name);
            continue;
        }
        SCOPED_TRACE(tier.name);
        ++checked;
        KemSha1BlockFunction opt = tier.block;
        // Seeded anew for each tier, so all tiers see the same inputs.
        kemtest::Bytes rnd(11);
        for (int iteration = 0; iteration < 500; ++iteration)
        {
            // The first three passes use 0, 1 and 2 blocks, later ones 1 to 24.
            size_t blocks = iteration < 3 ? (size_t)iteration : 1 + rnd.Below(24);
            size_t extra = rnd.Below(64); // a partial block must be left alone
            auto data =
                iteration == 3 ? std::vector<uint8_t>(64 * blocks + extra, 0xFF) : rnd.Get(64 * blocks + extra);
            KemSha1 a, b;
            // Random bytes fill the whole struct, not just the state, so that a stray write to
            // another field stands out.
            auto start = rnd.Get(sizeof a);
            memcpy(&a, start.data(), sizeof a);
            memcpy(&b, start.data(), sizeof b);
            // The full size is passed, partial block included; both functions have to ignore the
            // up to 63 bytes at the end.
            ref(&a, data.data(), data.size());
            opt(&b, data.data(), data.size());
            ASSERT_EQ(Difference((const uint8_t*)&a, (const uint8_t*)&b, sizeof a), "")
                << blocks << " blocks + " << extra << " bytes";
            // Only the chaining state may change.
            memcpy(b.state, start.data() + offsetof(KemSha1, state), sizeof b.state);
            // With the state put back to its starting bytes, the struct must equal the starting
            // bytes entirely. The other copy was equal to this one, so the result holds for both
            // forms.
            ASSERT_EQ(Difference(start.data(), (const uint8_t*)&b, sizeof b), "") << "bytes outside the state changed";
        }
        EXPECT_TRUE(KemSha1SelfTestBlockFunction(opt));
    }
    // The test counts as skipped only if not a single tier could run.
    if (checked == 0)
        GTEST_SKIP() << "this processor has no optimised SHA-1 tier";
}
