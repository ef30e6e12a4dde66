// Crypto primitives over 1,200-byte packets (a typical media packet): our AES-128-CTR,
// SHA-1 and HMAC-SHA-1 at each processor tier beside OpenSSL on the same machine.
#include <benchmark/benchmark.h>

#include <cstring>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <vector>

#include "Os/KemAes.h"
#include "Os/KemHmacSha1.h"
#include "Os/KemRandom.h"
#include "Os/KemSha1.h"

namespace
{
constexpr size_t kPacket = 1200;

std::vector<uint8_t> Pattern(size_t n)
{
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = (uint8_t)(i * 131 + 7);
    return v;
}

void AesCtr(benchmark::State& state, const KemAesImplementation* impl)
{
    if (!impl)
    {
        state.SkipWithError("this processor has no AES instructions");
        return;
    }
    const auto key = Pattern(16), in = Pattern(kPacket);
    std::vector<uint8_t> out(kPacket);
    uint8_t counter[16] = {0};
    KemAesKey schedule;
    impl->setEncryptKey(&schedule, key.data(), 16);
    for (auto _ : state)
    {
        counter[7]++; // a new packet index, as SRTP forms it
        impl->ctr(&schedule, counter, in.data(), out.data(), kPacket);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed((int64_t)state.iterations() * kPacket);
}

void BM_Aes128Ctr_Table(benchmark::State& state) { AesCtr(state, KemAesGetTableImplementation()); }
void BM_Aes128Ctr_AesNi(benchmark::State& state) { AesCtr(state, KemAesGetAesNiImplementation()); }

void BM_Aes128Ctr_OpenSsl(benchmark::State& state)
{
    const auto key = Pattern(16), in = Pattern(kPacket);
    std::vector<uint8_t> out(kPacket);
    uint8_t counter[16] = {0};
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex(ctx, EVP_aes_128_ctr(), nullptr, key.data(), counter);
    for (auto _ : state)
    {
        counter[7]++;
        int n = 0;
        EVP_EncryptInit_ex(ctx, nullptr, nullptr, nullptr, counter); // new counter, same key
        EVP_EncryptUpdate(ctx, out.data(), &n, in.data(), (int)kPacket);
        benchmark::DoNotOptimize(out.data());
    }
    EVP_CIPHER_CTX_free(ctx);
    state.SetBytesProcessed((int64_t)state.iterations() * kPacket);
}

// A 1,200-byte message already padded (19 blocks), hashed with one block function.
void Sha1Blocks(benchmark::State& state, KemSha1BlockFunction block)
{
    if (!block)
    {
        state.SkipWithError("this processor has no SSSE3");
        return;
    }
    auto padded = Pattern(kPacket);
    padded.push_back(0x80);
    padded.resize(19 * 64 - 8, 0);
    const uint64_t bits = kPacket * 8;
    for (int i = 7; i >= 0; --i)
        padded.push_back((uint8_t)(bits >> (8 * i)));
    KemSha1 ctx;
    for (auto _ : state)
    {
        KemSha1Init(&ctx);
        block(&ctx, padded.data(), padded.size());
        benchmark::DoNotOptimize(ctx.state);
    }
    state.SetBytesProcessed((int64_t)state.iterations() * kPacket);
}

void BM_Sha1_Portable(benchmark::State& state) { Sha1Blocks(state, KemSha1GetPortableBlockFunction()); }
void BM_Sha1_Ssse3(benchmark::State& state) { Sha1Blocks(state, KemSha1GetSsse3BlockFunction()); }

void BM_Sha1_Installed(benchmark::State& state)
{
    KemCryptoInitialize();
    const auto in = Pattern(kPacket);
    uint8_t digest[20];
    for (auto _ : state)
    {
        KemSha1Digest(in.data(), kPacket, digest);
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed((int64_t)state.iterations() * kPacket);
    KemCryptoUninitialize();
}

void BM_Sha1_OpenSsl(benchmark::State& state)
{
    const auto in = Pattern(kPacket);
    uint8_t digest[20];
    unsigned n = 0;
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    for (auto _ : state)
    {
        EVP_DigestInit_ex(ctx, EVP_sha1(), nullptr);
        EVP_DigestUpdate(ctx, in.data(), kPacket);
        EVP_DigestFinal_ex(ctx, digest, &n);
        benchmark::DoNotOptimize(digest);
    }
    EVP_MD_CTX_free(ctx);
    state.SetBytesProcessed((int64_t)state.iterations() * kPacket);
}

void BM_HmacSha1_Installed(benchmark::State& state)
{
    KemCryptoInitialize();
    const auto key = Pattern(20), in = Pattern(kPacket);
    uint8_t tag[20];
    KemHmacSha1 hmac;
    KemHmacSha1Construct(&hmac, key.data(), key.size());
    for (auto _ : state)
    {
        KemHmacSha1Reset(&hmac);
        KemHmacSha1Update(&hmac, in.data(), kPacket);
        KemHmacSha1Final(&hmac, tag, 10);
        benchmark::DoNotOptimize(tag);
    }
    KemHmacSha1Destruct(&hmac);
    state.SetBytesProcessed((int64_t)state.iterations() * kPacket);
    KemCryptoUninitialize();
}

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
} // namespace

BENCHMARK(BM_Aes128Ctr_Table);
BENCHMARK(BM_Aes128Ctr_AesNi);
BENCHMARK(BM_Aes128Ctr_OpenSsl);
BENCHMARK(BM_Sha1_Portable);
BENCHMARK(BM_Sha1_Ssse3);
BENCHMARK(BM_Sha1_Installed);
BENCHMARK(BM_Sha1_OpenSsl);
BENCHMARK(BM_HmacSha1_Installed);
BENCHMARK(BM_HmacSha1_OpenSsl);
