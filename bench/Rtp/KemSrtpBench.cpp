// SRTP protect and unprotect of 160- and 1,200-byte RTP payloads through libsrtp2 with its own
// AES counter mode and HMAC-SHA1 (Debian's build: NSS underneath), and the same calls after
// the SRTP plug-in replaced them with the system's AES and HMAC-SHA-1, in one program. The
// kernel is switched between the two forms outside the timed loops (libsrtp shut down and
// started again). A third row per case protects through the plug-in's session operations
// (copy into the output buffer, statistics) on the replacements. The VsOwn rows give the time
// per packet of each replacement row as a ratio of libsrtp's own (x_own, below 1: the
// replacements are faster), from rounds of batches of 2,000 packets of both kernels in turn,
// alternating which goes first (median and quartiles).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <srtp2/srtp.h>

#include "Os/KemRandom.h"
#include "Rtp/KemSrtp.h"
#include "bench/common/KemBenchTiming.h"

namespace
{

// Beside each row: what its crypto runs on. Debian's libsrtp2 is built on NSS, so its "own"
// AES and HMAC-SHA1 are NSS's, called through libsrtp's NSS glue.
const char* KernelLabel(bool own)
{
    return own ? "libsrtp2's own crypto: Debian's build, on NSS" : "libsrtp2 on the system's AES and HMAC-SHA-1";
}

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

// The sending side's policy of AES_CM_128_HMAC_SHA1_80 or AES_CM_256_HMAC_SHA1_80 with key.
srtp_policy_t OutboundPolicy(bool aes256, uint8_t* key)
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
    policy.key = key;
    policy.window_size = 1024;
    policy.ssrc.type = ssrc_any_outbound;
    policy.allow_repeat_tx = 1;
    return policy;
}

// A sender and a receiver session of one policy with a random master key.
struct Pair
{
    srtp_t tx = nullptr;
    srtp_t rx = nullptr;
    uint8_t key[46];

    Pair(bool aes256)
    {
        KemRandomGetBytes(key, sizeof key);
        srtp_policy_t policy = OutboundPolicy(aes256, key);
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

void Protect(benchmark::State& state, Kernel kernel, bool aes256)
{
    UseKernel(kernel);
    const int payload = (int)state.range(0);
    Pair pair(aes256);
    uint8_t packet[1400];
    uint16_t seq = 0;
    for (auto _ : state)
    {
        FillPacket(packet, seq++, payload);
        int length = 12 + payload;
        if (srtp_protect(pair.tx, packet, &length) != srtp_err_status_ok)
            state.SkipWithError("protect failed");
        benchmark::DoNotOptimize(packet);
    }
    state.SetBytesProcessed(state.iterations() * payload);
    state.SetLabel(KernelLabel(kernel == Kernel::Own));
}

// Unprotects packets protected in batches outside the timed part; every packet is new to
// the receiver, as on the wire.
void Unprotect(benchmark::State& state, Kernel kernel, bool aes256)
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
        memcpy(work, wire[next].data(), (size_t)lengths[next]);
        int length = lengths[next++];
        if (srtp_unprotect(pair.rx, work, &length) != srtp_err_status_ok)
            state.SkipWithError("unprotect failed");
        benchmark::DoNotOptimize(work);
    }
    state.SetBytesProcessed(state.iterations() * payload);
    state.SetLabel(KernelLabel(kernel == Kernel::Own));
}

// The plug-in's own protect: header and payload gathered into the output buffer, libsrtp
// on the replacements, the packet counters.
class PlugInSender
{
public:
    explicit PlugInSender(bool aes256) : keys_(aes256)
    {
        SrtpFactoryConstruct(&factory_, KemAllocatorGetDefault());
        session_ = SrtpFactoryCreateSession(&factory_);
        // The session's own policy from a connection's settings would do the same; the bench
        // installs the policy directly to stay beside the raw rows.
        srtp_policy_t policy = OutboundPolicy(aes256, keys_.key);
        srtp_add_stream(session_->tx, &policy);
        KemDataBufferConstruct(&out_, 1500, KemAllocatorGetDefault());
    }
    ~PlugInSender()
    {
        KemDataBufferDestruct(&out_);
        SrtpFactoryDestroySession(&factory_, session_);
        SrtpFactoryDestruct(&factory_);
    }
    bool Protect(int payload)
    {
        FillPacket(packet_, seq_++, payload);
        const KemTransportBuffer parts[2] = {{packet_, 12}, {packet_ + 12, (uint32_t)payload}};
        const bool ok = session_->ops->encryptRtp(session_, parts, 2, &out_, KemAllocatorGetDefault());
        benchmark::DoNotOptimize(out_.data);
        return ok;
    }

private:
    Pair keys_;
    SrtpFactory factory_;
    SrtpSession* session_;
    KemDataBuffer out_;
    uint8_t packet_[1400];
    uint16_t seq_ = 0;
};

void PlugInProtect(benchmark::State& state, bool aes256)
{
    UseKernel(Kernel::Replacement);
    const int payload = (int)state.range(0);
    PlugInSender sender(aes256);
    for (auto _ : state)
        if (!sender.Protect(payload))
            state.SkipWithError("protect failed");
    state.SetBytesProcessed(state.iterations() * payload);
}

// ---- Interleaved ratios ------------------------------------------------------------------------

constexpr int kBatch = 2000; // packets per batch of an interleaved ratio

enum class Op
{
    Protect,
    Unprotect,
    PlugInProtect,
};

// Seconds kBatch packets take through op on the kernel; the kernel is switched and the
// sessions (and, to unprotect, the protected packets) are made outside the clock.
double Batch(Op op, Kernel kernel, bool aes256, int payload)
{
    UseKernel(kernel);
    uint8_t packet[1400];
    if (op == Op::PlugInProtect)
    {
        PlugInSender sender(aes256);
        return KemBenchSeconds([&] {
            for (int i = 0; i < kBatch; ++i)
                sender.Protect(payload);
        });
    }
    Pair pair(aes256);
    if (op == Op::Protect)
        return KemBenchSeconds([&] {
            for (int i = 0; i < kBatch; ++i)
            {
                FillPacket(packet, (uint16_t)i, payload);
                int length = 12 + payload;
                srtp_protect(pair.tx, packet, &length);
                benchmark::DoNotOptimize(packet);
            }
        });
    std::vector<std::vector<uint8_t>> wire(kBatch, std::vector<uint8_t>(1400));
    std::vector<int> lengths(kBatch);
    for (int i = 0; i < kBatch; ++i)
    {
        FillPacket(wire[i].data(), (uint16_t)i, payload);
        lengths[i] = 12 + payload;
        srtp_protect(pair.tx, wire[i].data(), &lengths[i]);
    }
    return KemBenchSeconds([&] {
        for (int i = 0; i < kBatch; ++i)
        {
            memcpy(packet, wire[i].data(), (size_t)lengths[i]);
            int length = lengths[i];
            srtp_unprotect(pair.rx, packet, &length);
            benchmark::DoNotOptimize(packet);
        }
    });
}

// x_own: the time per packet of op on the replacements over libsrtp's own protect or
// unprotect, from 11 rounds of interleaved batches (median and quartiles).
void VsOwn(benchmark::State& state, Op op, bool aes256)
{
    const int payload = (int)state.range(0);
    const Op reference = op == Op::Unprotect ? Op::Unprotect : Op::Protect;
    KemBenchRatio ratio;
    for (auto _ : state)
        ratio = KemBenchInterleavedRatio(
            11, [&] { return Batch(reference, Kernel::Own, aes256, payload); },
            [&] { return Batch(op, Kernel::Replacement, aes256, payload); });
    KemBenchReportRatio(state, "x_own", ratio);
    state.SetLabel("reference: libsrtp2's own crypto (Debian's build, on NSS)");
}

// libsrtp's own types first, all of them, before any replacement is installed.
BENCHMARK_CAPTURE(Protect, Own_128, Kernel::Own, false)->Name("Protect_Own/128_80")->Arg(160)->Arg(1200);
BENCHMARK_CAPTURE(Unprotect, Own_128, Kernel::Own, false)->Name("Unprotect_Own/128_80")->Arg(160)->Arg(1200);
BENCHMARK_CAPTURE(Protect, Own_256, Kernel::Own, true)->Name("Protect_Own/256_80")->Arg(160)->Arg(1200);
BENCHMARK_CAPTURE(Unprotect, Own_256, Kernel::Own, true)->Name("Unprotect_Own/256_80")->Arg(160)->Arg(1200);
BENCHMARK_CAPTURE(Protect, Replacement_128, Kernel::Replacement, false)
    ->Name("Protect_Replacement/128_80")
    ->Arg(160)
    ->Arg(1200);
BENCHMARK_CAPTURE(Unprotect, Replacement_128, Kernel::Replacement, false)
    ->Name("Unprotect_Replacement/128_80")
    ->Arg(160)
    ->Arg(1200);
BENCHMARK_CAPTURE(Protect, Replacement_256, Kernel::Replacement, true)
    ->Name("Protect_Replacement/256_80")
    ->Arg(160)
    ->Arg(1200);
BENCHMARK_CAPTURE(Unprotect, Replacement_256, Kernel::Replacement, true)
    ->Name("Unprotect_Replacement/256_80")
    ->Arg(160)
    ->Arg(1200);
BENCHMARK_CAPTURE(PlugInProtect, Replacement_128, false)->Name("PlugInProtect_Replacement/128_80")->Arg(160)->Arg(1200);
BENCHMARK_CAPTURE(PlugInProtect, Replacement_256, true)->Name("PlugInProtect_Replacement/256_80")->Arg(160)->Arg(1200);

#define KEM_VS_OWN(name, ...) \
    BENCHMARK_CAPTURE(VsOwn, name, __VA_ARGS__)->Arg(160)->Arg(1200)->Iterations(1)->Unit(benchmark::kMillisecond)
KEM_VS_OWN(Protect_128_80, Op::Protect, false);
KEM_VS_OWN(Unprotect_128_80, Op::Unprotect, false);
KEM_VS_OWN(PlugInProtect_128_80, Op::PlugInProtect, false);
KEM_VS_OWN(Protect_256_80, Op::Protect, true);
KEM_VS_OWN(Unprotect_256_80, Op::Unprotect, true);
KEM_VS_OWN(PlugInProtect_256_80, Op::PlugInProtect, true);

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
