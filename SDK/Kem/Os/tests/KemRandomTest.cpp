#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <set>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "KemCryptoTestUtil.h"
#include "Os/KemAes.h"
#include "Os/KemRandom.h"
#include "Os/KemSha1.h"
#include "platform/random/PlatformRandom.h"
#include "tests/peers/KemPeerProcess.h"

using kemtest::Difference;
using Buffer = std::vector<uint8_t>;

namespace
{
// An independent CTR_DRBG (AES-128, derivation function) on OpenSSL's AES: V is a 128-bit
// big-endian counter incremented before each block; the derivation function chains with
// IVs i || zeros under the key 00 01 .. 0F; Update encrypts V+1 and V+2, XORs the provided
// data and takes key and V from the result.
class ReferenceDrbg
{
public:
    void Instantiate(const Buffer& entropy, const Buffer& nonce, const Buffer& personalization)
    {
        key_.assign(16, 0);
        v_.assign(16, 0);
        Update(Df(Cat({entropy, nonce, personalization})));
    }
    void Reseed(const Buffer& entropy, const Buffer& additional) { Update(Df(Cat({entropy, additional}))); }
    Buffer Generate(size_t n, const Buffer& additional = {})
    {
        Buffer mixed(32, 0);
        if (!additional.empty())
        {
            mixed = Df(additional);
            Update(mixed);
        }
        Buffer out;
        while (out.size() < n)
        {
            Increment();
            Buffer block = Encrypt(key_, v_);
            out.insert(out.end(), block.begin(), block.end());
        }
        out.resize(n);
        Update(mixed);
        return out;
    }

private:
    static Buffer Cat(std::initializer_list<Buffer> parts)
    {
        Buffer out;
        for (const Buffer& p : parts)
            out.insert(out.end(), p.begin(), p.end());
        return out;
    }
    static Buffer Encrypt(const Buffer& key, const Buffer& block)
    {
        Buffer out(32);
        int n = 0;
        EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
        EVP_EncryptInit_ex(ctx, EVP_aes_128_ecb(), nullptr, key.data(), nullptr);
        EVP_CIPHER_CTX_set_padding(ctx, 0);
        EVP_EncryptUpdate(ctx, out.data(), &n, block.data(), 16);
        EVP_CIPHER_CTX_free(ctx);
        out.resize(16);
        return out;
    }
    static void Be32(Buffer& b, uint32_t v)
    {
        for (int s = 24; s >= 0; s -= 8)
            b.push_back((uint8_t)(v >> s));
    }
    static Buffer Df(const Buffer& input)
    {
        Buffer s;
        Be32(s, (uint32_t)input.size());
        Be32(s, 32);
        s.insert(s.end(), input.begin(), input.end());
        s.push_back(0x80);
        while (s.size() % 16)
            s.push_back(0);
        Buffer k(16), temp;
        for (int i = 0; i < 16; ++i)
            k[i] = (uint8_t)i;
        for (uint32_t i = 0; i < 2; ++i)
        {
            Buffer iv;
            Be32(iv, i);
            iv.resize(16, 0);
            Buffer data = Cat({iv, s}), chain(16, 0);
            for (size_t off = 0; off < data.size(); off += 16)
            {
                for (int j = 0; j < 16; ++j)
                    chain[j] ^= data[off + j];
                chain = Encrypt(k, chain);
            }
            temp.insert(temp.end(), chain.begin(), chain.end());
        }
        Buffer key(temp.begin(), temp.begin() + 16), x(temp.begin() + 16, temp.end()), out;
        for (int i = 0; i < 2; ++i)
        {
            x = Encrypt(key, x);
            out.insert(out.end(), x.begin(), x.end());
        }
        return out;
    }
    void Increment()
    {
        for (int i = 15; i >= 0; --i)
            if (++v_[i] != 0)
                break;
    }
    void Update(const Buffer& provided)
    {
        Buffer temp;
        for (int i = 0; i < 2; ++i)
        {
            Increment();
            Buffer b = Encrypt(key_, v_);
            temp.insert(temp.end(), b.begin(), b.end());
        }
        for (int i = 0; i < 32; ++i)
            temp[i] ^= provided[i];
        key_.assign(temp.begin(), temp.begin() + 16);
        v_.assign(temp.begin() + 16, temp.end());
    }
    Buffer key_, v_;
};

// OpenSSL's own CTR_DRBG fed from a test source.
class OpenSslDrbg
{
public:
    OpenSslDrbg()
    {
        EVP_RAND* test = EVP_RAND_fetch(nullptr, "TEST-RAND", nullptr);
        EVP_RAND* ctr = EVP_RAND_fetch(nullptr, "CTR-DRBG", nullptr);
        parent_ = EVP_RAND_CTX_new(test, nullptr);
        unsigned strength = 256;
        OSSL_PARAM sp[2] = {OSSL_PARAM_construct_uint(OSSL_RAND_PARAM_STRENGTH, &strength), OSSL_PARAM_construct_end()};
        EVP_RAND_CTX_set_params(parent_, sp);
        EVP_RAND_instantiate(parent_, 256, 0, nullptr, 0, nullptr);
        drbg_ = EVP_RAND_CTX_new(ctr, parent_);
        int df = 1;
        OSSL_PARAM dp[3] = {OSSL_PARAM_construct_utf8_string(OSSL_DRBG_PARAM_CIPHER, (char*)"AES-128-CTR", 0),
                            OSSL_PARAM_construct_int(OSSL_DRBG_PARAM_USE_DF, &df), OSSL_PARAM_construct_end()};
        EVP_RAND_CTX_set_params(drbg_, dp);
        EVP_RAND_free(test);
        EVP_RAND_free(ctr);
    }
    ~OpenSslDrbg()
    {
        EVP_RAND_CTX_free(drbg_);
        EVP_RAND_CTX_free(parent_);
    }
    void SetEntropy(const Buffer& entropy, const Buffer* nonce)
    {
        OSSL_PARAM ps[3];
        int k = 0;
        ps[k++] = OSSL_PARAM_construct_octet_string(OSSL_RAND_PARAM_TEST_ENTROPY, (void*)entropy.data(), entropy.size());
        if (nonce)
            ps[k++] = OSSL_PARAM_construct_octet_string(OSSL_RAND_PARAM_TEST_NONCE, (void*)nonce->data(), nonce->size());
        ps[k] = OSSL_PARAM_construct_end();
        ASSERT_EQ(EVP_RAND_CTX_set_params(parent_, ps), 1);
    }
    bool Instantiate(const Buffer& personalization, bool pr)
    {
        // A non-null personalization keeps OpenSSL from adding its default one.
        static const unsigned char kNone[1] = {0};
        return EVP_RAND_instantiate(drbg_, 128, pr, personalization.empty() ? kNone : personalization.data(),
                                    personalization.size(), nullptr) == 1;
    }
    Buffer Generate(size_t n, bool pr, const Buffer& additional)
    {
        Buffer out(n);
        EXPECT_EQ(EVP_RAND_generate(drbg_, out.data(), n, 128, pr, additional.empty() ? nullptr : additional.data(),
                                    additional.size()),
                  1);
        return out;
    }

private:
    EVP_RAND_CTX* parent_;
    EVP_RAND_CTX* drbg_;
};

bool IsZero(const void* p, size_t n)
{
    const uint8_t* b = (const uint8_t*)p;
    return std::all_of(b, b + n, [](uint8_t x) { return x == 0; });
}

bool FailingSource(void*, uint8_t*, size_t) { return false; }

// Holds the random service for one test.
struct RandomService
{
    RandomService() { ok = KemRandomInitialize(); }
    ~RandomService()
    {
        if (ok)
            KemRandomUninitialize();
    }
    bool ok;
};
} // namespace

TEST(KemRandomGenerator, AgreesWithOpenSslCtrDrbg)
{
    ASSERT_TRUE(KemCryptoIsInitialized());
    kemtest::Bytes rnd(3);
    for (int round = 0; round < 40; ++round)
    {
        const bool pr = round % 2, withPers = round % 3 == 0;
        const Buffer entropy = rnd.Get(16 + rnd.Below(110)), nonce = rnd.Get(8);
        const Buffer pers = withPers ? rnd.Get(1 + rnd.Below(100)) : Buffer{};
        OpenSslDrbg theirs;
        theirs.SetEntropy(entropy, &nonce);
        ASSERT_TRUE(theirs.Instantiate(pers, pr));
        KemRandomGenerator ours;
        ASSERT_EQ(KemRandomGeneratorInstantiateTest(&ours, entropy.data(), (uint32_t)entropy.size(), nonce.data(), 8,
                                                    pers.data(), (uint32_t)pers.size()),
                  &ours);
        for (int call = 0; call < 6; ++call)
        {
            const size_t n = call == 0 ? 500 : 1 + rnd.Below(500);
            const Buffer additional = call % 2 ? rnd.Get(1 + rnd.Below(100)) : Buffer{};
            Buffer prEntropy = rnd.Get(32);
            if (pr)
            {
                theirs.SetEntropy(prEntropy, nullptr);
                ASSERT_TRUE(KemRandomGeneratorSetTestEntropy(&ours, prEntropy.data(), 32));
            }
            Buffer expected = theirs.Generate(n, pr, additional), got(n);
            ASSERT_TRUE(KemRandomGeneratorGenerateEx(&ours, got.data(), (uint32_t)n, pr, additional.data(),
                                                     (uint32_t)additional.size()));
            ASSERT_EQ(Difference(expected.data(), got.data(), n), "") << "round " << round << ", call " << call;
        }
        KemRandomGeneratorUninstantiate(&ours);
        EXPECT_TRUE(IsZero(&ours, sizeof ours));
    }
    EXPECT_TRUE(KemRandomGeneratorSelfTest());
}

TEST(KemRandomGenerator, FixedSeedFollowsTheCounterModeConstruction)
{
    kemtest::Bytes rnd(17);
    const Buffer entropy = rnd.Get(125), nonce = rnd.Get(8), pers = rnd.Get(100);
    ReferenceDrbg ref;
    ref.Instantiate(entropy, nonce, pers);
    KemRandomGenerator g;
    ASSERT_EQ(KemRandomGeneratorInstantiateTest(&g, entropy.data(), 125, nonce.data(), 8, pers.data(), 100), &g);
    EXPECT_EQ(g.reseedCounter, 1u);
    for (size_t n : {1, 15, 16, 17, 500})
    {
        Buffer got(n), expected = ref.Generate(n);
        ASSERT_TRUE(KemRandomGeneratorGenerate(&g, got.data(), (uint32_t)n));
        ASSERT_EQ(Difference(expected.data(), got.data(), n), "") << n << " bytes";
    }
    EXPECT_EQ(g.reseedCounter, 6u);

    // An explicit reseed with additional input.
    const Buffer reseedEntropy = rnd.Get(125), additional = rnd.Get(100);
    ASSERT_TRUE(KemRandomGeneratorSetTestEntropy(&g, reseedEntropy.data(), 125));
    ASSERT_TRUE(KemRandomGeneratorReseed(&g, additional.data(), 100));
    ref.Reseed(reseedEntropy, additional);
    EXPECT_EQ(g.reseedCounter, 1u);

    // Past 100,000 generate calls the next call reseeds by itself and succeeds.
    g.reseedCounter = KEM_RANDOM_RESEED_INTERVAL + 1;
    const Buffer dueEntropy = rnd.Get(48);
    ASSERT_TRUE(KemRandomGeneratorSetTestEntropy(&g, dueEntropy.data(), 48));
    ref.Reseed(dueEntropy, {});
    Buffer got(64), expected = ref.Generate(64);
    ASSERT_TRUE(KemRandomGeneratorGenerate(&g, got.data(), 64));
    EXPECT_EQ(Difference(expected.data(), got.data(), 64), "");
    EXPECT_EQ(g.reseedCounter, 2u);
    KemRandomGeneratorUninstantiate(&g);
}

TEST(KemRandomGenerator, LimitsAndStates)
{
    KemRandomGenerator g;
    uint8_t big[600], pers[101] = {0};
    ASSERT_EQ(KemRandomGeneratorInstantiate(&g, nullptr, 0), &g);
    EXPECT_FALSE(g.testMode);
    EXPECT_EQ(g.reseedCounter, 2u); // the priming block counts as one generate
    EXPECT_FALSE(KemRandomGeneratorSetTestEntropy(&g, pers, 32));
    EXPECT_FALSE(KemRandomGeneratorGenerate(&g, big, 501));
    EXPECT_FALSE(KemRandomGeneratorGenerateEx(&g, big, 16, false, pers, 101));
    EXPECT_TRUE(g.instantiated); // refused arguments are not generator failures
    EXPECT_TRUE(KemRandomGeneratorGenerate(&g, big, 500));
    EXPECT_TRUE(KemRandomGeneratorGenerate(&g, big, 0));
    EXPECT_TRUE(KemRandomGeneratorGenerateEx(&g, big, 32, true, pers, 100)); // prediction resistance
    EXPECT_EQ(KemRandomGeneratorInstantiate(&g, pers, 101), nullptr);
    EXPECT_EQ(KemRandomGeneratorInstantiate(&g, nullptr, 5), nullptr);
    EXPECT_FALSE(KemRandomGeneratorGenerate(&g, big, 16)); // never instantiated after the refusal
    EXPECT_FALSE(KemRandomGeneratorReseed(&g, nullptr, 0));

    // Two normally seeded generators never agree.
    KemRandomGenerator a, b;
    uint8_t x[32], y[32];
    ASSERT_TRUE(KemRandomGeneratorInstantiate(&a, nullptr, 0) && KemRandomGeneratorInstantiate(&b, nullptr, 0));
    ASSERT_TRUE(KemRandomGeneratorGenerate(&a, x, 32) && KemRandomGeneratorGenerate(&b, y, 32));
    EXPECT_NE(memcmp(x, y, 32), 0);
    KemRandomGeneratorUninstantiate(&a);
    KemRandomGeneratorUninstantiate(&b);
}

TEST(KemRandomGenerator, RepeatedBlockFailsTheContinuousTest)
{
    KemRandomGenerator g;
    ASSERT_EQ(KemRandomGeneratorInstantiate(&g, nullptr, 0), &g);
    // Make the last block equal to the one that comes next.
    uint8_t next[16];
    memcpy(next, g.v, 16);
    for (int i = 15; i >= 0 && ++next[i] == 0; --i)
    {
    }
    ASSERT_TRUE(KemAesEncryptBlock(&g.key, next, g.previousBlock));
    uint8_t out[48];
    memset(out, 0xAB, sizeof out);
    EXPECT_FALSE(KemRandomGeneratorGenerate(&g, out, sizeof out));
    EXPECT_TRUE(IsZero(out, sizeof out)); // no partial output escapes
    EXPECT_TRUE(IsZero(&g, sizeof g));    // uninstantiated
    EXPECT_FALSE(KemRandomGeneratorGenerate(&g, out, 16));
}

TEST(KemRandomGenerator, EntropyFailures)
{
    KemRandomGenerator g;
    ASSERT_EQ(KemRandomGeneratorInstantiate(&g, nullptr, 0), &g);
    PlatformRandomSetSource(FailingSource, nullptr);
    EXPECT_FALSE(KemRandomGeneratorReseed(&g, nullptr, 0));
    EXPECT_TRUE(IsZero(&g, sizeof g)); // a failed reseed uninstantiates
    EXPECT_EQ(KemRandomGeneratorInstantiate(&g, nullptr, 0), nullptr);
    PlatformRandomSetSource(nullptr, nullptr);
    EXPECT_EQ(KemRandomGeneratorInstantiate(&g, nullptr, 0), &g);
    KemRandomGeneratorUninstantiate(&g);
}

// With a fixed seed the service's output is the generator's, cut into 500-byte pools:
// this shows when the pool is refilled, when requests bypass it and what is discarded.
TEST(KemRandom, PoolWithFixedSeed)
{
    RandomService service;
    ASSERT_TRUE(service.ok);
    kemtest::Bytes rnd(23);
    const Buffer entropy = rnd.Get(32), nonce = rnd.Get(8);
    ASSERT_TRUE(KemRandomInstantiateTest(entropy.data(), 32, nonce.data(), 8));
    ReferenceDrbg ref;
    ref.Instantiate(entropy, nonce, {});

    // The first 4 bytes fill the pool; 124 more requests of 4 bytes empty it.
    Buffer pool = ref.Generate(500), got(500);
    for (size_t i = 0; i < 125; ++i)
        ASSERT_TRUE(KemRandomGetBytes(got.data() + 4 * i, 4));
    ASSERT_EQ(Difference(pool.data(), got.data(), 500), "");
    // The next one refills.
    pool = ref.Generate(500);
    ASSERT_TRUE(KemRandomGetBytes(got.data(), 4));
    ASSERT_EQ(Difference(pool.data(), got.data(), 4), "");

    // 1,200 bytes: 500 + 500 straight from the generator, the last 200 from the pool
    // (496 unread bytes are enough, so no refill).
    Buffer expected = ref.Generate(500), second = ref.Generate(500);
    expected.insert(expected.end(), second.begin(), second.end());
    expected.insert(expected.end(), pool.begin() + 4, pool.begin() + 204);
    got.assign(1200, 0);
    ASSERT_TRUE(KemRandomGetBytes(got.data(), 1200));
    ASSERT_EQ(Difference(expected.data(), got.data(), 1200), "");

    // 46 bytes leave 250 unread; a request of 300 discards them and refills.
    ASSERT_TRUE(KemRandomGetBytes(got.data(), 46));
    ASSERT_EQ(Difference(pool.data() + 204, got.data(), 46), "");
    pool = ref.Generate(500);
    ASSERT_TRUE(KemRandomGetBytes(got.data(), 300));
    ASSERT_EQ(Difference(pool.data(), got.data(), 300), "");

    uint8_t untouched = 0x42;
    EXPECT_TRUE(KemRandomGetBytes(&untouched, 0));
    EXPECT_EQ(untouched, 0x42);
    EXPECT_TRUE(KemRandomGetBytesCallback(nullptr, got.data(), 200)); // the last 200 of the pool
    EXPECT_EQ(Difference(pool.data() + 300, got.data(), 200), "");
    ASSERT_TRUE(KemRandomInstantiateTest(nullptr, 0, nullptr, 0)); // back to system seeding
}

TEST(KemRandom, CountedStartAndFailedStart)
{
    uint8_t b[8];
    EXPECT_FALSE(KemRandomGetBytes(b, sizeof b)); // not running
    PlatformRandomSetSource(FailingSource, nullptr);
    EXPECT_FALSE(KemRandomInitialize());
    PlatformRandomSetSource(nullptr, nullptr);
    EXPECT_FALSE(KemRandomGetBytes(b, sizeof b)); // the failed start left nothing running
    ASSERT_TRUE(KemRandomInitialize());           // and the next call starts from scratch
    ASSERT_TRUE(KemRandomInitialize());
    EXPECT_TRUE(KemRandomGetBytes(b, sizeof b));
    KemRandomUninitialize();
    EXPECT_TRUE(KemRandomGetBytes(b, sizeof b));
    KemRandomUninitialize();
    EXPECT_FALSE(KemRandomGetBytes(b, sizeof b));
    KemRandomUninitialize(); // unbalanced extra call is harmless
    EXPECT_FALSE(KemRandomInstantiateTest(nullptr, 0, nullptr, 0));
}

TEST(KemRandom, ManyThreadsDrawDistinctBytes)
{
    RandomService service;
    ASSERT_TRUE(service.ok);
    constexpr int kThreads = 8, kDraws = 1500;
    std::vector<std::vector<Buffer>> heads(kThreads);
    std::vector<int> failures(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t, &heads, &failures] {
            kemtest::Bytes sizes(1000 + t);
            for (int i = 0; i < kDraws; ++i)
            {
                Buffer b(16 + sizes.Below(1300));
                if (!KemRandomGetBytes(b.data(), b.size()))
                    ++failures[t];
                heads[t].emplace_back(b.begin(), b.begin() + 16);
            }
        });
    for (auto& th : threads)
        th.join();
    std::set<Buffer> seen;
    for (int t = 0; t < kThreads; ++t)
    {
        EXPECT_EQ(failures[t], 0);
        for (const Buffer& h : heads[t])
            EXPECT_TRUE(seen.insert(h).second) << "a 16-byte draw came out twice";
    }
}

// Draws length bytes in a forked child and hands them back through a pipe; empty when
// the child failed to draw or to report.
Buffer DrawInChild(size_t length)
{
    std::string drawn;
    const int status = KemPeerRunForked(
        [&](std::string* out) {
            Buffer b(length);
            if (!KemRandomGetBytes(b.data(), b.size()))
                return 1;
            out->assign(b.begin(), b.end());
            return 0;
        },
        &drawn);
    if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return {};
    return Buffer(drawn.begin(), drawn.end());
}

// A forked child holds a copy of the service's state; from a fixed seed, parent and
// children must still hand out different bytes, whether the pool was partly used, empty,
// or the request is served straight from the generator. The parent's own stream is not
// disturbed by its children.
TEST(KemRandom, ForkedChildrenReseedBeforeTheirFirstOutput)
{
    RandomService service;
    ASSERT_TRUE(service.ok);
    struct Case
    {
        const char* what;
        size_t before, request;
    } cases[] = {{"pool partly used", 4, 16}, {"pool empty", 0, 32}, {"larger than the pool", 4, 1200}};
    kemtest::Bytes rnd(41);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        const Buffer entropy = rnd.Get(32), nonce = rnd.Get(8);
        ASSERT_TRUE(KemRandomInstantiateTest(entropy.data(), 32, nonce.data(), 8));
        ReferenceDrbg ref;
        ref.Instantiate(entropy, nonce, {});
        Buffer pool = ref.Generate(500), head(c.before);
        if (c.before)
        {
            ASSERT_TRUE(KemRandomGetBytes(head.data(), head.size()));
        }
        const Buffer first = DrawInChild(c.request), second = DrawInChild(c.request);
        ASSERT_EQ(first.size(), c.request);
        ASSERT_EQ(second.size(), c.request);
        Buffer own(c.request);
        ASSERT_TRUE(KemRandomGetBytes(own.data(), own.size()));
        EXPECT_NE(first, own);
        EXPECT_NE(second, own);
        EXPECT_NE(first, second);
        // The parent goes on exactly as if it had never forked.
        Buffer expected;
        if (c.request > KEM_RANDOM_POOL_SIZE)
        {
            expected = ref.Generate(500);
            Buffer more = ref.Generate(500);
            expected.insert(expected.end(), more.begin(), more.end());
            expected.insert(expected.end(), pool.begin() + c.before, pool.begin() + c.before + 200);
        }
        else
            expected.assign(pool.begin() + c.before, pool.begin() + c.before + c.request);
        EXPECT_EQ(Difference(expected.data(), own.data(), own.size()), "");
    }
    ASSERT_TRUE(KemRandomInstantiateTest(nullptr, 0, nullptr, 0)); // back to system seeding
}

TEST(KemCrypto, CountedModuleAndItsFailures)
{
    ASSERT_TRUE(KemCryptoIsInitialized()); // started with the process
    // Each start taken is one release owed: two more starts leave the module up after two releases.
    ASSERT_TRUE(KemCryptoInitialize());
    ASSERT_TRUE(KemCryptoInitialize());
    KemCryptoUninitialize();
    KemCryptoUninitialize();
    EXPECT_TRUE(KemCryptoIsInitialized());
    EXPECT_TRUE(KemCryptoSelfTest());
    EXPECT_FALSE(KemCryptoTestOption(1));

    // Take back the starts the process holds (its own and those of start-up objects of other
    // modules, however the linker ordered them), then fail a fresh start on the entropy source.
    int held = 0;
    while (KemCryptoIsInitialized() && held < 64)
    {
        KemCryptoUninitialize();
        ++held;
    }
    ASSERT_FALSE(KemCryptoIsInitialized());
    EXPECT_GE(held, 1);
    KemAesKey enc;
    uint8_t key[16] = {0};
    EXPECT_EQ(KemAesSetEncryptKey(&enc, key, 16), nullptr);
    EXPECT_FALSE(KemCryptoSelfTest());
    EXPECT_FALSE(KemCryptoTestOption(1));
    KemRandomGenerator g;
    EXPECT_EQ(KemRandomGeneratorInstantiate(&g, nullptr, 0), nullptr); // no nonce source while down
    PlatformRandomSetSource(FailingSource, nullptr);
    EXPECT_FALSE(KemCryptoInitialize());
    EXPECT_FALSE(KemCryptoIsInitialized());
    EXPECT_EQ(KemAesSetEncryptKey(&enc, key, 16), nullptr); // undone: primitives disabled
    EXPECT_FALSE(KemSha1Digest("a", 1, key));
    PlatformRandomSetSource(nullptr, nullptr);
    ASSERT_TRUE(KemCryptoInitialize());
    EXPECT_EQ(KemAesSetEncryptKey(&enc, key, 16), &enc);
    // The holders' releases at exit find the count they left.
    for (int i = 1; i < held; ++i)
        ASSERT_TRUE(KemCryptoInitialize());
}
