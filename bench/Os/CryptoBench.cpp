// Crypto primitives over 1,200-byte packets (a typical media packet): our AES-128-CTR,
// SHA-1 and HMAC-SHA-1 at each processor tier beside OpenSSL on the same machine. The VsOpenSsl
// rows give the throughput of each of ours as a share of OpenSSL's (vs_openssl, above 1: ours is
// faster), from interleaved batches of 2,000 packets (median and quartiles). Both sides set a
// new counter for every packet; at 1,200 bytes OpenSSL's set-up per packet (its context
// re-initialised through EVP) weighs on its rate, so the Aes128CtrBulk rows beside them run
// both on 64 KiB buffers (one counter set-up per 64 KiB, batches of the same bytes) and show
// the ciphers themselves. OpenSSL picks its own
// tier; to compare with its code without the SHA extensions run again with
// OPENSSL_ia32cap=":~0x20000000" (bit 64+29 masks them), and with its SSSE3 code with
// OPENSSL_ia32cap="~0x1000000000000000:~0x20000020" (AVX, AVX2 and SHA masked).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <vector>

#include "Os/KemAes.h"
#include "Os/KemHmacSha1.h"
#include "Os/KemRandom.h"
#include "Os/KemSha1.h"
#include "bench/common/KemBenchTiming.h"

namespace
{
constexpr size_t kPacket = 1200;
constexpr size_t kBulk = 65536; // the bulk rows' buffer

std::vector<uint8_t> Pattern(size_t n)
{
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = (uint8_t)(i * 131 + 7);
    return v;
}

void AesCtr(benchmark::State& state, const KemAesImplementation* impl, size_t bytes = kPacket)
{
    if (!impl)
    {
        state.SkipWithError("this processor has no AES instructions");
        return;
    }
    const auto key = Pattern(16), in = Pattern(bytes);
    std::vector<uint8_t> out(bytes);
    uint8_t counter[16] = {0};
    KemAesKey schedule;
    impl->setEncryptKey(&schedule, key.data(), 16);
    for (auto _ : state)
    {
        counter[7]++; // a new packet index, as SRTP forms it
        impl->ctr(&schedule, counter, in.data(), out.data(), bytes);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)bytes);
}

void BM_Aes128Ctr_Table(benchmark::State& state) { AesCtr(state, KemAesGetTableImplementation()); }
void BM_Aes128Ctr_AesNi(benchmark::State& state) { AesCtr(state, KemAesGetAesNiImplementation()); }
void BM_Aes128CtrBulk_AesNi(benchmark::State& state)
{
    AesCtr(state, KemAesGetAesNiImplementation(), kBulk);
}

void OpenSslCtr(benchmark::State& state, size_t bytes)
{
    const auto key = Pattern(16), in = Pattern(bytes);
    std::vector<uint8_t> out(bytes);
    uint8_t counter[16] = {0};
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex(ctx, EVP_aes_128_ctr(), nullptr, key.data(), counter);
    for (auto _ : state)
    {
        counter[7]++;
        int n = 0;
        EVP_EncryptInit_ex(ctx, nullptr, nullptr, nullptr, counter); // new counter, same key
        EVP_EncryptUpdate(ctx, out.data(), &n, in.data(), (int)bytes);
        benchmark::DoNotOptimize(out.data());
    }
    EVP_CIPHER_CTX_free(ctx);
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)bytes);
}
void BM_Aes128Ctr_OpenSsl(benchmark::State& state)
{
    OpenSslCtr(state, kPacket);
}
void BM_Aes128CtrBulk_OpenSsl(benchmark::State& state)
{
    OpenSslCtr(state, kBulk);
}

// The whole hash of a 1,200-byte message (update and final) with one block function
// installed; null runs the one the crypto module chose.
void Sha1With(benchmark::State& state, KemSha1BlockFunction block, bool tier)
{
    if (tier && !block)
    {
        state.SkipWithError("this processor lacks this tier");
        return;
    }
    if (tier && !KemSha1InstallBlockFunction(block))
    {
        state.SkipWithError("the tier failed its known-answer tests");
        return;
    }
    const auto in = Pattern(kPacket);
    uint8_t digest[20];
    {
            for (auto _ : state)
        {
            KemSha1Digest(in.data(), kPacket, digest);
            benchmark::DoNotOptimize(digest);
        }
    }
    state.SetBytesProcessed((int64_t)state.iterations() * kPacket);
    KemSha1Initialize(); // back to the chosen tier
}

void BM_Sha1_Portable(benchmark::State& state)
{
    Sha1With(state, KemSha1GetPortableBlockFunction(), true);
}
void BM_Sha1_Ssse3(benchmark::State& state) { Sha1With(state, KemSha1GetSsse3BlockFunction(), true); }
void BM_Sha1_ShaNi(benchmark::State& state) { Sha1With(state, KemSha1GetShaNiBlockFunction(), true); }
void BM_Sha1_Installed(benchmark::State& state) { Sha1With(state, nullptr, false); }

void BM_Sha1_OpenSsl(benchmark::State& state)
{
    const auto in = Pattern(kPacket);
    uint8_t digest[20];
    unsigned n = 0;
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_MD* sha1 = EVP_MD_fetch(nullptr, "SHA1", nullptr); // fetched once, as a caller would
    for (auto _ : state)
    {
        EVP_DigestInit_ex(ctx, sha1, nullptr);
        EVP_DigestUpdate(ctx, in.data(), kPacket);
        EVP_DigestFinal_ex(ctx, digest, &n);
        benchmark::DoNotOptimize(digest);
    }
    EVP_MD_free(sha1);
    EVP_MD_CTX_free(ctx);
    state.SetBytesProcessed((int64_t)state.iterations() * kPacket);
}

// HMAC-SHA-1 of a 1,200-byte message with an 80-bit tag, as SRTP computes it: reset,
// update, final on a keyed context.
void HmacSha1With(benchmark::State& state, KemSha1BlockFunction block, bool tier)
{
    if (tier && !block)
    {
        state.SkipWithError("this processor lacks this tier");
        return;
    }
    if (tier && !KemSha1InstallBlockFunction(block))
    {
        state.SkipWithError("the tier failed its known-answer tests");
        return;
    }
    const auto key = Pattern(20), in = Pattern(kPacket);
    uint8_t tag[20];
    KemHmacSha1 hmac;
    KemHmacSha1Construct(&hmac, key.data(), key.size());
    {
            for (auto _ : state)
        {
            KemHmacSha1Reset(&hmac);
            KemHmacSha1Update(&hmac, in.data(), kPacket);
            KemHmacSha1Final(&hmac, tag, 10);
            benchmark::DoNotOptimize(tag);
        }
    }
    KemHmacSha1Destruct(&hmac);
    state.SetBytesProcessed((int64_t)state.iterations() * kPacket);
    KemSha1Initialize();
}

void BM_HmacSha1_Portable(benchmark::State& state)
{
    HmacSha1With(state, KemSha1GetPortableBlockFunction(), true);
}
void BM_HmacSha1_Ssse3(benchmark::State& state)
{
    HmacSha1With(state, KemSha1GetSsse3BlockFunction(), true);
}
void BM_HmacSha1_ShaNi(benchmark::State& state)
{
    HmacSha1With(state, KemSha1GetShaNiBlockFunction(), true);
}
void BM_HmacSha1_Installed(benchmark::State& state) { HmacSha1With(state, nullptr, false); }

void BM_HmacSha1_OpenSsl(benchmark::State& state)
{
    const auto key = Pattern(20), in = Pattern(kPacket);
    uint8_t tag[20];
    size_t n = 0;
    EVP_MAC* mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    EVP_MAC_CTX* ctx = EVP_MAC_CTX_new(mac);
    OSSL_PARAM params[2] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, (char*)"SHA1", 0),
                            OSSL_PARAM_construct_end()};
    EVP_MAC_init(ctx, key.data(), key.size(), params);
    for (auto _ : state)
    {
        EVP_MAC_init(ctx, nullptr, 0, nullptr); // same key, new message
        EVP_MAC_update(ctx, in.data(), kPacket);
        EVP_MAC_final(ctx, tag, &n, sizeof tag);
        benchmark::DoNotOptimize(tag);
    }
    EVP_MAC_CTX_free(ctx);
    EVP_MAC_free(mac);
    state.SetBytesProcessed((int64_t)state.iterations() * kPacket);
}

// One 1,200-byte packet of a primitive at a time (a 64 KiB buffer for the bulk cipher), for
// the interleaved ratios: ours with the AES implementation or SHA-1 tier the row names, and
// OpenSSL's with its own choice.
enum class Primitive
{
    Aes128Ctr,
    Aes128CtrBulk,
    Sha1,
    HmacSha1,
};

size_t PacketBytes(Primitive p)
{
    return p == Primitive::Aes128CtrBulk ? kBulk : kPacket;
}

class OursPacket
{
public:
    OursPacket(Primitive p, const KemAesImplementation* aes)
        : p_(p), aes_(aes), key_(Pattern(20)), in_(Pattern(PacketBytes(p))), out_(PacketBytes(p))
    {
        if (aes_)
            aes_->setEncryptKey(&schedule_, key_.data(), 16);
        KemHmacSha1Construct(&hmac_, key_.data(), key_.size());
    }
    ~OursPacket() { KemHmacSha1Destruct(&hmac_); }
    void Run()
    {
        switch (p_)
        {
        case Primitive::Aes128Ctr:
        case Primitive::Aes128CtrBulk:
            counter_[7]++;
            aes_->ctr(&schedule_, counter_, in_.data(), out_.data(), in_.size());
            break;
        case Primitive::Sha1:
            KemSha1Digest(in_.data(), kPacket, out_.data());
            break;
        case Primitive::HmacSha1:
            KemHmacSha1Reset(&hmac_);
            KemHmacSha1Update(&hmac_, in_.data(), kPacket);
            KemHmacSha1Final(&hmac_, out_.data(), 10);
            break;
        }
        benchmark::DoNotOptimize(out_.data());
    }

private:
    Primitive p_;
    const KemAesImplementation* aes_;
    std::vector<uint8_t> key_, in_, out_;
    uint8_t counter_[16] = {0};
    KemAesKey schedule_;
    KemHmacSha1 hmac_;
};

class OpenSslPacket
{
public:
    explicit OpenSslPacket(Primitive p) : p_(p), key_(Pattern(20)), in_(Pattern(PacketBytes(p))), out_(PacketBytes(p))
    {
        cipher_ = EVP_CIPHER_CTX_new();
        EVP_EncryptInit_ex(cipher_, EVP_aes_128_ctr(), nullptr, key_.data(), counter_);
        digest_ = EVP_MD_CTX_new();
        sha1_ = EVP_MD_fetch(nullptr, "SHA1", nullptr);
        mac_ = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
        macContext_ = EVP_MAC_CTX_new(mac_);
        OSSL_PARAM params[2] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, (char*)"SHA1", 0),
                                OSSL_PARAM_construct_end()};
        EVP_MAC_init(macContext_, key_.data(), key_.size(), params);
    }
    ~OpenSslPacket()
    {
        EVP_MAC_CTX_free(macContext_);
        EVP_MAC_free(mac_);
        EVP_MD_free(sha1_);
        EVP_MD_CTX_free(digest_);
        EVP_CIPHER_CTX_free(cipher_);
    }
    void Run()
    {
        int n = 0;
        unsigned digestLength = 0;
        size_t tagLength = 0;
        switch (p_)
        {
        case Primitive::Aes128Ctr:
        case Primitive::Aes128CtrBulk:
            counter_[7]++;
            EVP_EncryptInit_ex(cipher_, nullptr, nullptr, nullptr, counter_);
            EVP_EncryptUpdate(cipher_, out_.data(), &n, in_.data(), (int)in_.size());
            break;
        case Primitive::Sha1:
            EVP_DigestInit_ex(digest_, sha1_, nullptr);
            EVP_DigestUpdate(digest_, in_.data(), kPacket);
            EVP_DigestFinal_ex(digest_, out_.data(), &digestLength);
            break;
        case Primitive::HmacSha1:
            EVP_MAC_init(macContext_, nullptr, 0, nullptr);
            EVP_MAC_update(macContext_, in_.data(), kPacket);
            EVP_MAC_final(macContext_, out_.data(), &tagLength, 20);
            break;
        }
        benchmark::DoNotOptimize(out_.data());
    }

private:
    Primitive p_;
    std::vector<uint8_t> key_, in_, out_;
    uint8_t counter_[16] = {0};
    EVP_CIPHER_CTX* cipher_;
    EVP_MD_CTX* digest_;
    EVP_MD* sha1_;
    EVP_MAC* mac_;
    EVP_MAC_CTX* macContext_;
};

// vs_openssl: ours' throughput as a share of OpenSSL's, from 15 rounds of interleaved batches
// of 2,000 packets (of as many bytes in 64 KiB buffers for the bulk cipher). aes gives the AES
// implementation; block, with tier, the SHA-1 tier (without, the one the crypto module chose).
void VsOpenSsl(benchmark::State& state, Primitive p, const KemAesImplementation* (*aes)(),
               KemSha1BlockFunction (*block)(), bool tier)
{
    const KemAesImplementation* implementation = aes ? aes() : nullptr;
    if ((p == Primitive::Aes128Ctr || p == Primitive::Aes128CtrBulk) && !implementation)
        return state.SkipWithError("this processor has no AES instructions");
    if (tier && !block())
        return state.SkipWithError("this processor lacks this tier");
    if (tier && !KemSha1InstallBlockFunction(block()))
        return state.SkipWithError("the tier failed its known-answer tests");
    {
        OursPacket ours(p, implementation);
        OpenSslPacket theirs(p);
        const int packets = (int)(2000 * kPacket / PacketBytes(p));
        auto batch = [packets](auto& side)
        {
            return KemBenchSeconds(
                [&]
                {
                    for (int i = 0; i < packets; ++i)
                        side.Run();
                });
        };
        KemBenchRatio ratio;
        for (auto _ : state)
            ratio = KemBenchInterleavedRatio(15, [&] { return batch(theirs); }, [&] { return batch(ours); });
        KemBenchReportRatio(state, "vs_openssl", ratio, true);
    }
    KemSha1Initialize(); // back to the chosen tier
}

#define KEM_VS_OPENSSL(name, ...) \
    BENCHMARK_CAPTURE(VsOpenSsl, name, __VA_ARGS__)->Iterations(1)->Unit(benchmark::kMillisecond)
KEM_VS_OPENSSL(Aes128Ctr_Table, Primitive::Aes128Ctr, KemAesGetTableImplementation, nullptr, false);
KEM_VS_OPENSSL(Aes128Ctr_AesNi, Primitive::Aes128Ctr, KemAesGetAesNiImplementation, nullptr, false);
KEM_VS_OPENSSL(Aes128CtrBulk_AesNi, Primitive::Aes128CtrBulk, KemAesGetAesNiImplementation, nullptr, false);
KEM_VS_OPENSSL(Sha1_Portable, Primitive::Sha1, nullptr, KemSha1GetPortableBlockFunction, true);
KEM_VS_OPENSSL(Sha1_Ssse3, Primitive::Sha1, nullptr, KemSha1GetSsse3BlockFunction, true);
KEM_VS_OPENSSL(Sha1_ShaNi, Primitive::Sha1, nullptr, KemSha1GetShaNiBlockFunction, true);
KEM_VS_OPENSSL(Sha1_Installed, Primitive::Sha1, nullptr, nullptr, false);
KEM_VS_OPENSSL(HmacSha1_Portable, Primitive::HmacSha1, nullptr, KemSha1GetPortableBlockFunction, true);
KEM_VS_OPENSSL(HmacSha1_Ssse3, Primitive::HmacSha1, nullptr, KemSha1GetSsse3BlockFunction, true);
KEM_VS_OPENSSL(HmacSha1_ShaNi, Primitive::HmacSha1, nullptr, KemSha1GetShaNiBlockFunction, true);
KEM_VS_OPENSSL(HmacSha1_Installed, Primitive::HmacSha1, nullptr, nullptr, false);
} // namespace

BENCHMARK(BM_Aes128Ctr_Table);
BENCHMARK(BM_Aes128Ctr_AesNi);
BENCHMARK(BM_Aes128Ctr_OpenSsl);
BENCHMARK(BM_Aes128CtrBulk_AesNi);
BENCHMARK(BM_Aes128CtrBulk_OpenSsl);
BENCHMARK(BM_Sha1_Portable);
BENCHMARK(BM_Sha1_Ssse3);
BENCHMARK(BM_Sha1_ShaNi);
BENCHMARK(BM_Sha1_Installed);
BENCHMARK(BM_Sha1_OpenSsl);
BENCHMARK(BM_HmacSha1_Portable);
BENCHMARK(BM_HmacSha1_Ssse3);
BENCHMARK(BM_HmacSha1_ShaNi);
BENCHMARK(BM_HmacSha1_Installed);
BENCHMARK(BM_HmacSha1_OpenSsl);
