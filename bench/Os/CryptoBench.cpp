// Crypto primitives over 1,200-byte packets (a typical media packet): our AES-128-CTR,
// SHA-1 and HMAC-SHA-1 at each processor tier beside OpenSSL on the same machine. At exit
// the throughput of each of ours is printed as a ratio of OpenSSL's. OpenSSL picks its own
// tier; to compare with its code without the SHA extensions run again with
// OPENSSL_ia32cap=":~0x20000000" (bit 64+29 masks them), and with its SSSE3 code with
// OPENSSL_ia32cap="~0x1000000000000000:~0x20000020" (AVX, AVX2 and SHA masked). Under load
// run with --benchmark_repetitions=5 or more and --benchmark_enable_random_interleaving=true:
// the ratios use the medians, and the repetitions of ours and OpenSSL's then alternate.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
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

// Bytes per second of each benchmark, measured around its loop. The ratio uses the median of
// the full-length runs (one per --benchmark_repetitions), so that one run slowed by other
// load on the machine does not decide it.
class Ratios
{
public:
    void Record(const char* name, int64_t iterations, double bytesPerSecond)
    {
        runs_[name].push_back({iterations, bytesPerSecond});
    }
    ~Ratios()
    {
        const char* mask = getenv("OPENSSL_ia32cap");
        printf("\nThroughput relative to OpenSSL (OPENSSL_ia32cap=%s), median of full-length runs:\n",
               mask ? mask : "unset");
        Print("AES-128-CTR table", "Aes128Ctr_Table", "Aes128Ctr_OpenSsl");
        Print("AES-128-CTR AES-NI", "Aes128Ctr_AesNi", "Aes128Ctr_OpenSsl");
        Print("SHA-1 portable", "Sha1_Portable", "Sha1_OpenSsl");
        Print("SHA-1 SSSE3", "Sha1_Ssse3", "Sha1_OpenSsl");
        Print("SHA-1 SHA extensions", "Sha1_ShaNi", "Sha1_OpenSsl");
        Print("SHA-1 installed", "Sha1_Installed", "Sha1_OpenSsl");
        Print("HMAC-SHA-1 portable", "HmacSha1_Portable", "HmacSha1_OpenSsl");
        Print("HMAC-SHA-1 SSSE3", "HmacSha1_Ssse3", "HmacSha1_OpenSsl");
        Print("HMAC-SHA-1 SHA extensions", "HmacSha1_ShaNi", "HmacSha1_OpenSsl");
        Print("HMAC-SHA-1 installed", "HmacSha1_Installed", "HmacSha1_OpenSsl");
    }

private:
    struct Run
    {
        int64_t iterations;
        double rate;
    };
    // Median rate of the runs with the most iterations (the shorter ones only sized the
    // loop); 0 with none.
    double Median(const char* name, size_t* count) const
    {
        *count = 0;
        auto found = runs_.find(name);
        if (found == runs_.end())
            return 0;
        int64_t most = 0;
        for (const Run& run : found->second)
            most = std::max(most, run.iterations);
        std::vector<double> rates;
        for (const Run& run : found->second)
            if (run.iterations == most)
                rates.push_back(run.rate);
        std::sort(rates.begin(), rates.end());
        size_t n = rates.size();
        *count = n;
        return n % 2 ? rates[n / 2] : (rates[n / 2 - 1] + rates[n / 2]) / 2;
    }
    void Print(const char* what, const char* ours, const char* reference) const
    {
        size_t n = 0, m = 0;
        double a = Median(ours, &n), b = Median(reference, &m);
        if (n > 0 && m > 0 && b > 0)
            printf("  %-26s %.2fx  (medians of %zu and %zu runs)\n", what, a / b, n, m);
    }
    std::map<std::string, std::vector<Run>> runs_;
};
Ratios g_ratios;

// Times the benchmark loop for the ratio table; the library's own figures are the ones shown.
class LoopTimer
{
public:
    LoopTimer(const char* name, benchmark::State& state)
        : name_(name), state_(state), start_(std::chrono::steady_clock::now())
    {
    }
    ~LoopTimer()
    {
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
        if (seconds > 0 && state_.iterations() > 0)
            g_ratios.Record(name_, (int64_t)state_.iterations(),
                            (double)state_.iterations() * kPacket / seconds);
    }

private:
    const char* name_;
    benchmark::State& state_;
    std::chrono::steady_clock::time_point start_;
};

std::vector<uint8_t> Pattern(size_t n)
{
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = (uint8_t)(i * 131 + 7);
    return v;
}

void AesCtr(benchmark::State& state, const char* name, const KemAesImplementation* impl)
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
    LoopTimer timer(name, state);
    for (auto _ : state)
    {
        counter[7]++; // a new packet index, as SRTP forms it
        impl->ctr(&schedule, counter, in.data(), out.data(), kPacket);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed((int64_t)state.iterations() * kPacket);
}

void BM_Aes128Ctr_Table(benchmark::State& state) { AesCtr(state, "Aes128Ctr_Table", KemAesGetTableImplementation()); }
void BM_Aes128Ctr_AesNi(benchmark::State& state) { AesCtr(state, "Aes128Ctr_AesNi", KemAesGetAesNiImplementation()); }

void BM_Aes128Ctr_OpenSsl(benchmark::State& state)
{
    const auto key = Pattern(16), in = Pattern(kPacket);
    std::vector<uint8_t> out(kPacket);
    uint8_t counter[16] = {0};
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex(ctx, EVP_aes_128_ctr(), nullptr, key.data(), counter);
    {
        LoopTimer timer("Aes128Ctr_OpenSsl", state);
        for (auto _ : state)
        {
            counter[7]++;
            int n = 0;
            EVP_EncryptInit_ex(ctx, nullptr, nullptr, nullptr, counter); // new counter, same key
            EVP_EncryptUpdate(ctx, out.data(), &n, in.data(), (int)kPacket);
            benchmark::DoNotOptimize(out.data());
        }
    }
    EVP_CIPHER_CTX_free(ctx);
    state.SetBytesProcessed((int64_t)state.iterations() * kPacket);
}

// The whole hash of a 1,200-byte message (update and final) with one block function
// installed; null runs the one the crypto module chose.
void Sha1With(benchmark::State& state, const char* name, KemSha1BlockFunction block, bool tier)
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
        LoopTimer timer(name, state);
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
    Sha1With(state, "Sha1_Portable", KemSha1GetPortableBlockFunction(), true);
}
void BM_Sha1_Ssse3(benchmark::State& state) { Sha1With(state, "Sha1_Ssse3", KemSha1GetSsse3BlockFunction(), true); }
void BM_Sha1_ShaNi(benchmark::State& state) { Sha1With(state, "Sha1_ShaNi", KemSha1GetShaNiBlockFunction(), true); }
void BM_Sha1_Installed(benchmark::State& state) { Sha1With(state, "Sha1_Installed", nullptr, false); }

void BM_Sha1_OpenSsl(benchmark::State& state)
{
    const auto in = Pattern(kPacket);
    uint8_t digest[20];
    unsigned n = 0;
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    EVP_MD* sha1 = EVP_MD_fetch(nullptr, "SHA1", nullptr); // fetched once, as a caller would
    {
        LoopTimer timer("Sha1_OpenSsl", state);
        for (auto _ : state)
        {
            EVP_DigestInit_ex(ctx, sha1, nullptr);
            EVP_DigestUpdate(ctx, in.data(), kPacket);
            EVP_DigestFinal_ex(ctx, digest, &n);
            benchmark::DoNotOptimize(digest);
        }
    }
    EVP_MD_free(sha1);
    EVP_MD_CTX_free(ctx);
    state.SetBytesProcessed((int64_t)state.iterations() * kPacket);
}

// HMAC-SHA-1 of a 1,200-byte message with an 80-bit tag, as SRTP computes it: reset,
// update, final on a keyed context.
void HmacSha1With(benchmark::State& state, const char* name, KemSha1BlockFunction block, bool tier)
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
        LoopTimer timer(name, state);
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
    HmacSha1With(state, "HmacSha1_Portable", KemSha1GetPortableBlockFunction(), true);
}
void BM_HmacSha1_Ssse3(benchmark::State& state)
{
    HmacSha1With(state, "HmacSha1_Ssse3", KemSha1GetSsse3BlockFunction(), true);
}
void BM_HmacSha1_ShaNi(benchmark::State& state)
{
    HmacSha1With(state, "HmacSha1_ShaNi", KemSha1GetShaNiBlockFunction(), true);
}
void BM_HmacSha1_Installed(benchmark::State& state) { HmacSha1With(state, "HmacSha1_Installed", nullptr, false); }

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
    {
        LoopTimer timer("HmacSha1_OpenSsl", state);
        for (auto _ : state)
        {
            EVP_MAC_init(ctx, nullptr, 0, nullptr); // same key, new message
            EVP_MAC_update(ctx, in.data(), kPacket);
            EVP_MAC_final(ctx, tag, &n, sizeof tag);
            benchmark::DoNotOptimize(tag);
        }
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
BENCHMARK(BM_Sha1_ShaNi);
BENCHMARK(BM_Sha1_Installed);
BENCHMARK(BM_Sha1_OpenSsl);
BENCHMARK(BM_HmacSha1_Portable);
BENCHMARK(BM_HmacSha1_Ssse3);
BENCHMARK(BM_HmacSha1_ShaNi);
BENCHMARK(BM_HmacSha1_Installed);
BENCHMARK(BM_HmacSha1_OpenSsl);
