// SRTP protect and unprotect of 160- and 1,200-byte RTP payloads through libsrtp2 with its own
// AES counter mode and HMAC-SHA1 (Debian's build: NSS underneath), and the same calls after
// the SRTP plug-in replaced them with the system's AES and HMAC-SHA-1, in one program. The
// kernel is switched between the two forms outside the timed loops (libsrtp shut down and
// started again). A third row per case protects through the plug-in's session operations
// (copy into the output buffer, statistics) on the replacements. At exit the time per packet
// of each replacement row is printed as a ratio of libsrtp's own (median of the full-length
// runs; under load run with --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true,
// so that the repetitions of both kernels alternate instead of running one after the other).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <srtp2/srtp.h>

#include "Os/KemRandom.h"
#include "Rtp/KemSrtp.h"

namespace
{

enum class Kernel
{
    None,
    Own,         // libsrtp's own types
    Replacement, // the plug-in's
};
Kernel g_kernel = Kernel::None;

void UseKernel(Kernel k)
{
    if (g_kernel == k)
        return;
    if (g_kernel == Kernel::Own)
        srtp_shutdown();
    else if (g_kernel == Kernel::Replacement)
        SrtpPlugInUninitialize();
    if (k == Kernel::Own)
        srtp_init();
    else
        SrtpPlugInInitialize();
    g_kernel = k;
}

class Times
{
public:
    void Record(const std::string& name, int64_t iterations, double nsPerPacket)
    {
        runs_[name].push_back({iterations, nsPerPacket});
    }
    ~Times()
    {
        printf("\nTime per packet of the replacement types relative to libsrtp2's own (median of full-length runs):\n");
        for (const char* policy : {"128_80", "256_80"})
            for (int size : {160, 1200})
                for (const char* op : {"Protect", "Unprotect", "PlugInProtect"})
                {
                    const std::string base = std::string(policy) + "/" + std::to_string(size);
                    const std::string ownName =
                        std::string(strcmp(op, "Unprotect") == 0 ? "Unprotect" : "Protect") + "_Own/" + base;
                    const std::string oursName = std::string(op) + "_Replacement/" + base;
                    const double own = Median(ownName), ours = Median(oursName);
                    if (own > 0 && ours > 0)
                        printf("  %-14s AES_CM_%s %5d bytes: %7.1f ns vs %7.1f ns  ratio %.2fx\n", op, policy, size,
                               ours, own, ours / own);
                }
    }

private:
    struct Run
    {
        int64_t iterations;
        double ns;
    };
    double Median(const std::string& name) const
    {
        auto found = runs_.find(name);
        if (found == runs_.end())
            return 0;
        int64_t most = 0;
        for (const Run& r : found->second)
            most = std::max(most, r.iterations);
        std::vector<double> v;
        for (const Run& r : found->second)
            if (r.iterations == most)
                v.push_back(r.ns);
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    }
    std::map<std::string, std::vector<Run>> runs_;
};
Times g_times;

// A sender and a receiver session of one policy with a random master key.
struct Pair
{
    srtp_t tx = nullptr;
    srtp_t rx = nullptr;
    uint8_t key[46];

    Pair(bool aes256)
    {
        srtp_policy_t policy;
        memset(&policy, 0, sizeof policy);
        if (aes256)
        {
            srtp_crypto_policy_set_aes_cm_256_hmac_sha1_80(&policy.rtp);
            srtp_crypto_policy_set_aes_cm_256_hmac_sha1_80(&policy.rtcp);
        }
        else
        {
            srtp_crypto_policy_set_rtp_default(&policy.rtp);
            srtp_crypto_policy_set_rtcp_default(&policy.rtcp);
        }
        KemRandomGetBytes(key, sizeof key);
        policy.key = key;
        policy.window_size = 1024;
        policy.ssrc.type = ssrc_any_outbound;
        policy.allow_repeat_tx = 1;
        srtp_create(&tx, &policy);
        policy.ssrc.type = ssrc_any_inbound;
        policy.allow_repeat_tx = 0;
        srtp_create(&rx, &policy);
    }
    ~Pair()
    {
        srtp_dealloc(tx);
        srtp_dealloc(rx);
    }
};

void FillPacket(uint8_t* p, uint16_t seq, int payload)
{
    p[0] = 0x80;
    p[1] = 0x60;
    p[2] = (uint8_t)(seq >> 8);
    p[3] = (uint8_t)seq;
    memset(p + 4, 0, 4);
    p[8] = 0x12, p[9] = 0x34, p[10] = 0x56, p[11] = 0x78;
    for (int i = 0; i < payload; ++i)
        p[12 + i] = (uint8_t)(i * 31 + seq);
}

void Protect(benchmark::State& state, const char* name, Kernel kernel, bool aes256)
{
    UseKernel(kernel);
    const int payload = (int)state.range(0);
    Pair pair(aes256);
    uint8_t packet[1400];
    uint16_t seq = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state)
    {
        FillPacket(packet, seq++, payload);
        int length = 12 + payload;
        if (srtp_protect(pair.tx, packet, &length) != srtp_err_status_ok)
            state.SkipWithError("protect failed");
        benchmark::DoNotOptimize(packet);
    }
    const double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
    g_times.Record(std::string(name) + "/" + std::to_string(payload), state.iterations(),
                   ns / (double)state.iterations());
    state.SetBytesProcessed(state.iterations() * payload);
}

// Unprotects packets protected in batches outside the timed part; every packet is new to
// the receiver, as on the wire.
void Unprotect(benchmark::State& state, const char* name, Kernel kernel, bool aes256)
{
    UseKernel(kernel);
    const int payload = (int)state.range(0);
    Pair pair(aes256);
    constexpr int kBatch = 2048;
    std::vector<std::vector<uint8_t>> wire(kBatch, std::vector<uint8_t>(1400));
    std::vector<int> lengths(kBatch);
    uint8_t work[1400];
    uint16_t seq = 0;
    int next = kBatch;
    double ns = 0;
    for (auto _ : state)
    {
        if (next == kBatch)
        {
            state.PauseTiming();
            for (int i = 0; i < kBatch; ++i)
            {
                FillPacket(wire[i].data(), seq++, payload);
                lengths[i] = 12 + payload;
                srtp_protect(pair.tx, wire[i].data(), &lengths[i]);
            }
            next = 0;
            state.ResumeTiming();
        }
        const auto start = std::chrono::steady_clock::now();
        memcpy(work, wire[next].data(), (size_t)lengths[next]);
        int length = lengths[next++];
        if (srtp_unprotect(pair.rx, work, &length) != srtp_err_status_ok)
            state.SkipWithError("unprotect failed");
        benchmark::DoNotOptimize(work);
        ns += std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
    }
    g_times.Record(std::string(name) + "/" + std::to_string(payload), state.iterations(),
                   ns / (double)state.iterations());
    state.SetBytesProcessed(state.iterations() * payload);
}

// The plug-in's own protect: header and payload gathered into the output buffer, libsrtp
// on the replacements, the packet counters.
void PlugInProtect(benchmark::State& state, const char* name, bool aes256)
{
    UseKernel(Kernel::Replacement);
    const int payload = (int)state.range(0);
    SrtpFactory factory;
    SrtpFactoryConstruct(&factory, KemAllocatorGetDefault());
    SrtpSession* session = SrtpFactoryCreateSession(&factory);
    // The session's own policy from a connection's settings would do the same; the bench
    // installs the policy directly to stay beside the raw rows.
    Pair keys(aes256);
    srtp_policy_t policy;
    memset(&policy, 0, sizeof policy);
    if (aes256)
    {
        srtp_crypto_policy_set_aes_cm_256_hmac_sha1_80(&policy.rtp);
        srtp_crypto_policy_set_aes_cm_256_hmac_sha1_80(&policy.rtcp);
    }
    else
    {
        srtp_crypto_policy_set_rtp_default(&policy.rtp);
        srtp_crypto_policy_set_rtcp_default(&policy.rtcp);
    }
    policy.key = keys.key;
    policy.ssrc.type = ssrc_any_outbound;
    policy.window_size = 1024;
    policy.allow_repeat_tx = 1;
    srtp_add_stream(session->tx, &policy);
    KemDataBuffer out;
    KemDataBufferConstruct(&out, 1500, KemAllocatorGetDefault());
    uint8_t packet[1400];
    uint16_t seq = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state)
    {
        FillPacket(packet, seq++, payload);
        const KemTransportBuffer parts[2] = {{packet, 12}, {packet + 12, (uint32_t)payload}};
        if (!session->ops->encryptRtp(session, parts, 2, &out, KemAllocatorGetDefault()))
            state.SkipWithError("protect failed");
        benchmark::DoNotOptimize(out.data);
    }
    const double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
    g_times.Record(std::string(name) + "/" + std::to_string(payload), state.iterations(),
                   ns / (double)state.iterations());
    state.SetBytesProcessed(state.iterations() * payload);
    KemDataBufferDestruct(&out);
    SrtpFactoryDestroySession(&factory, session);
    SrtpFactoryDestruct(&factory);
}

void Protect_Own_128(benchmark::State& s)
{
    Protect(s, "Protect_Own/128_80", Kernel::Own, false);
}
void Protect_Own_256(benchmark::State& s)
{
    Protect(s, "Protect_Own/256_80", Kernel::Own, true);
}
void Unprotect_Own_128(benchmark::State& s)
{
    Unprotect(s, "Unprotect_Own/128_80", Kernel::Own, false);
}
void Unprotect_Own_256(benchmark::State& s)
{
    Unprotect(s, "Unprotect_Own/256_80", Kernel::Own, true);
}
void Protect_Replacement_128(benchmark::State& s)
{
    Protect(s, "Protect_Replacement/128_80", Kernel::Replacement, false);
}
void Protect_Replacement_256(benchmark::State& s)
{
    Protect(s, "Protect_Replacement/256_80", Kernel::Replacement, true);
}
void Unprotect_Replacement_128(benchmark::State& s)
{
    Unprotect(s, "Unprotect_Replacement/128_80", Kernel::Replacement, false);
}
void Unprotect_Replacement_256(benchmark::State& s)
{
    Unprotect(s, "Unprotect_Replacement/256_80", Kernel::Replacement, true);
}
void PlugInProtect_Replacement_128(benchmark::State& s)
{
    PlugInProtect(s, "PlugInProtect_Replacement/128_80", false);
}
void PlugInProtect_Replacement_256(benchmark::State& s)
{
    PlugInProtect(s, "PlugInProtect_Replacement/256_80", true);
}

// libsrtp's own types first, all of them, before any replacement is installed.
BENCHMARK(Protect_Own_128)->Name("Protect_Own/128_80")->Arg(160)->Arg(1200);
BENCHMARK(Unprotect_Own_128)->Name("Unprotect_Own/128_80")->Arg(160)->Arg(1200);
BENCHMARK(Protect_Own_256)->Name("Protect_Own/256_80")->Arg(160)->Arg(1200);
BENCHMARK(Unprotect_Own_256)->Name("Unprotect_Own/256_80")->Arg(160)->Arg(1200);
BENCHMARK(Protect_Replacement_128)->Name("Protect_Replacement/128_80")->Arg(160)->Arg(1200);
BENCHMARK(Unprotect_Replacement_128)->Name("Unprotect_Replacement/128_80")->Arg(160)->Arg(1200);
BENCHMARK(Protect_Replacement_256)->Name("Protect_Replacement/256_80")->Arg(160)->Arg(1200);
BENCHMARK(Unprotect_Replacement_256)->Name("Unprotect_Replacement/256_80")->Arg(160)->Arg(1200);
BENCHMARK(PlugInProtect_Replacement_128)->Name("PlugInProtect_Replacement/128_80")->Arg(160)->Arg(1200);
BENCHMARK(PlugInProtect_Replacement_256)->Name("PlugInProtect_Replacement/256_80")->Arg(160)->Arg(1200);

} // namespace

int main(int argc, char** argv)
{
    KemRandomInitialize();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (g_kernel == Kernel::Own)
        srtp_shutdown();
    else if (g_kernel == Kernel::Replacement)
        SrtpPlugInUninitialize();
    KemRandomUninitialize();
    return 0;
}
