// The application framework's utilities beside the references they stand in for, in one run:
// - the log-safe form of personal texts beside OpenSSL's HMAC with SHA-1 and hex digits on
//   the same texts and key (aim: at most 1.2 x OpenSSL's time);
// - the string maps (prime-bucket unordered map, AVL ordered map) beside std::unordered_map
//   and std::map of std::string, inserting then finding 10 to 100,000 pairs (aim: 1.5 x);
// - the resource monitor's decode pixel budget beside the pixels per second the project's own
//   H.264 decoder reaches on a 720p x264 stream on this machine (counters "budget px/s",
//   "decoder px/s" and their ratio).
#include <benchmark/benchmark.h>

#include <map>
#include <openssl/hmac.h>
#include <string>
#include <unordered_map>
#include <vector>

#include "H264/common/KemH264CodecKernels.h"
#include "H264/decoder/KemH264Decoder.h"
#include "H264/decoder/KemH264DecoderDecode.h"
#include "H264/decoder/KemH264DecoderKernels.h"
#include "KemH264BenchStreams.h"
#include "Os/KemLog.h"
#include "Os/KemOs.h"
#include "Os/testing/KemLogTesting.h"
#include "appframework/call/KemClientUtils.h"
#include "appframework/call/KemResourceMonitor.h"

namespace
{
const char kKey[] = "bench-obfuscation-key";

std::vector<std::string> Texts()
{
    return {"alice@example.com", "Bob Builder", "proxy-user-17", "scip:carol@conference.example.net:5060",
            "A somewhat longer display name with spaces, accents and punctuation"};
}

void Start()
{
    static const bool started = [] {
        KemOsInitialize();
        KemLogTestingSetObfuscationKey((const uint8_t*)kKey, sizeof kKey - 1);
        KemLogSetObfuscationMode(1);
        return true;
    }();
    (void)started;
}

void BM_LogSafeForm(benchmark::State& state)
{
    Start();
    auto texts = Texts();
    char out[64];
    for (auto _ : state)
        for (auto& t : texts)
        {
            KemClientUtilsGetUnreadableCharInCharOut(t.c_str(), out, sizeof out, KemAllocatorGetDefault());
            benchmark::DoNotOptimize(out);
        }
    state.SetItemsProcessed(state.iterations() * texts.size());
}

void BM_OpensslHmacSha1Hex(benchmark::State& state)
{
    auto texts = Texts();
    char out[64];
    static const char hex[] = "0123456789abcdef";
    for (auto _ : state)
        for (auto& t : texts)
        {
            unsigned char digest[20];
            unsigned int length = 0;
            HMAC(EVP_sha1(), kKey, sizeof kKey - 1, (const unsigned char*)t.data(), t.size(), digest, &length);
            for (unsigned i = 0; i < length; ++i)
            {
                out[2 * i] = hex[digest[i] >> 4];
                out[2 * i + 1] = hex[digest[i] & 15];
            }
            out[40] = 0;
            benchmark::DoNotOptimize(out);
        }
    state.SetItemsProcessed(state.iterations() * texts.size());
}

std::vector<std::string> Keys(size_t n)
{
    std::vector<std::string> keys;
    keys.reserve(n);
    for (size_t i = 0; i < n; ++i)
        keys.push_back("participant-" + std::to_string(i * 2654435761u % 1000003u));
    return keys;
}

// The two string maps of the utilities behind one interface.
struct KemUnorderedOps
{
    KemUnordered_KemString__KemString m;
    explicit KemUnorderedOps(KemAllocator* a) { KemUnordered_KemString__KemStringConstruct(&m, KemStringHashOp, 0, a, a); }
    ~KemUnorderedOps() { KemUnordered_KemString__KemStringDestruct(&m); }
    void Insert(const KemString* k) { KemUnordered_KemString__KemStringInsert(&m, k, k, nullptr); }
    const void* Find(const KemString* k) { return KemUnordered_KemString__KemStringFind(&m, k); }
};
struct KemOrderedOps
{
    KemMap_KemString_KemString m;
    explicit KemOrderedOps(KemAllocator* a) { KemMap_KemString_KemStringConstruct(&m, a); }
    ~KemOrderedOps() { KemMap_KemString_KemStringDestruct(&m); }
    void Insert(const KemString* k) { KemMap_KemString_KemStringInsert(&m, k, k, nullptr); }
    const void* Find(const KemString* k) { return KemMap_KemString_KemStringFind(&m, k); }
};

template <class Map>
void BM_KemStringMap(benchmark::State& state)
{
    Start();
    auto keys = Keys((size_t)state.range(0));
    KemAllocator* a = KemAllocatorGetDefault();
    std::vector<KemString> ks(keys.size());
    for (size_t i = 0; i < keys.size(); ++i)
        KemStringConstructCStr(&ks[i], keys[i].c_str(), a);
    for (auto _ : state)
    {
        Map m(a);
        for (auto& k : ks)
            m.Insert(&k);
        for (auto& k : ks)
            benchmark::DoNotOptimize(m.Find(&k));
    }
    for (auto& k : ks)
        KemStringDestruct(&k);
    state.SetItemsProcessed(state.iterations() * keys.size());
}

template <class Map>
void BM_StdStringMap(benchmark::State& state)
{
    auto keys = Keys((size_t)state.range(0));
    for (auto _ : state)
    {
        Map m;
        for (auto& k : keys)
            m.emplace(k, k);
        for (auto& k : keys)
            benchmark::DoNotOptimize(m.find(k));
    }
    state.SetItemsProcessed(state.iterations() * keys.size());
}

// The decoder's pixels per second on one thread over a 720p stream, beside the budget the
// resource monitor grants decoding on this machine.
void BM_DecodeBudgetBesideDecoder(benchmark::State& state)
{
    Start();
    static const std::vector<uint8_t> bytes = KemH264Bench720pStream(false, 24, "--bitrate 3000 --keyint 12");
    if (bytes.empty())
        return state.SkipWithError("x264 or ffmpeg failed");
    static const std::vector<std::vector<uint8_t>> units = KemH264BenchUnits(bytes);
    static const bool decoderStarted = KemH264DecoderInitialize();
    if (!decoderStarted)
        return state.SkipWithError("decoder start-up failed");
    int64_t pictures = 0;
    {
        KemH264BenchDecoder d;
        for (auto _ : state)
            pictures += d.Pass(units);
        if (d.failed())
            return state.SkipWithError("a unit or a picture failed");
    }
    KemResourceMonitor monitor;
    KemResourceMonitorConstruct(&monitor, nullptr);
    const double budget = KemResourceMonitorGetDecodePixelBudget(&monitor);
    state.counters["decoder px/s"] =
        benchmark::Counter((double)pictures * 1280 * 720, benchmark::Counter::kIsRate);
    state.counters["budget px/s"] = budget;
    state.counters["cores"] = monitor.usableCores;
    state.counters["adjusted score"] = KemResourceMonitorGetAdjustedCpuScore(&monitor);
    state.SetLabel("ratio = budget / (decoder px/s on one thread); see counters");
}
} // namespace

BENCHMARK(BM_LogSafeForm);
BENCHMARK(BM_OpensslHmacSha1Hex);
BENCHMARK_TEMPLATE(BM_KemStringMap, KemUnorderedOps)->Arg(10)->Arg(1000)->Arg(100000);
BENCHMARK_TEMPLATE(BM_StdStringMap, std::unordered_map<std::string, std::string>)->Arg(10)->Arg(1000)->Arg(100000);
BENCHMARK_TEMPLATE(BM_KemStringMap, KemOrderedOps)->Arg(10)->Arg(1000)->Arg(100000);
BENCHMARK_TEMPLATE(BM_StdStringMap, std::map<std::string, std::string>)->Arg(10)->Arg(1000)->Arg(100000);
BENCHMARK(BM_DecodeBudgetBesideDecoder)->Unit(benchmark::kMillisecond);
