// The SVC receive path's own work per packet over a three-layer 720p-like stream (dyadic
// temporal layers T0 T2 T1 T2, spatial layers of 1, 2 and 4 packets, an IDR every 64
// pictures), without loss and with 5 % loss (fixed seed): the packet tracker alone, and the
// receive cache end to end (copy and queue on the calling thread, validation and caching on the
// source's worker, every packet marked decoded as decoding would). The worst case of the
// tracker is timed apart: the first non-intra packet after a reset, with its 1023 requests.
//
// Then a real three-layer 1280x720 stream of the encoder (dyadic temporal layers, slices packed
// as STAP-A led by a PACSI, the scalability information and parameter sets in front of the
// IDR picture) through the whole receive path with decoding and picture output, beside the
// H.264 decoder alone replaying the same decodes (taken from the decoder's input recorder) in
// the same iteration: the receive path's share is the difference, per packet and as a share
// of the decode time.
#include <benchmark/benchmark.h>

#include <ctime>
#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <future>
#include <mutex>
#include <random>
#include <vector>

#include "H264/decoder/KemH264DecoderDecode.h"
#include "H264/common/KemH264CodecCommon.h"
#include "H264/decoder/KemH264DecoderKernels.h"
#include "H264/rtp/KemH264SvcDecoderPlugInCommon.h"
#include "H264PlugIn/testing/KemSvcEncodedStream.h"
#include "H264/rtp/KemH264SvcPacketTracker.h"
#include "H264PlugIn/KemSvcDecoder.h"
#include "Os/KemOs.h"

namespace
{
struct Packet
{
    uint16_t seq;
    uint32_t timestamp;
    uint8_t t, d, i, s, e, tl0;
    uint16_t idr;
    std::vector<uint8_t> payload; // STAP-A: PACSI and a slice
};

std::vector<Packet> MakeStream(double loss)
{
    const int kPictures = 256;
    const int kPacketsPerLayer[3] = {1, 2, 4};
    const uint8_t kTemporal[4] = {0, 2, 1, 2};
    std::mt19937 rng(38);
    std::uniform_real_distribution<double> u(0, 1);
    std::vector<Packet> out;
    uint16_t seq = 60000; // across the wrap
    uint8_t tl0 = 0;
    uint16_t idr = 0;
    for (int p = 0; p < kPictures; ++p)
    {
        uint8_t t = kTemporal[p % 4];
        bool isIdr = p % 64 == 0;
        if (isIdr && p)
            ++idr;
        if (t == 0 && p)
            ++tl0;
        for (uint8_t d = 0; d < 3; ++d)
            for (int k = 0; k < kPacketsPerLayer[d]; ++k)
            {
                Packet x;
                x.seq = seq++;
                x.timestamp = 3000u * p;
                x.t = t;
                x.d = d;
                x.i = isIdr;
                x.s = k == 0;
                x.e = k == kPacketsPerLayer[d] - 1;
                x.tl0 = tl0;
                x.idr = idr;
                // STAP-A: a PACSI of 8 bytes, then a type-20 slice of 1000 bytes.
                const uint16_t sliceSize = 1000;
                const uint8_t idrBit = isIdr ? 0x40 : 0;
                const uint8_t head[] = {0x78,
                                        0x00,
                                        8,
                                        0x7E,
                                        (uint8_t)(0x80 | idrBit),
                                        (uint8_t)(d << 4),
                                        (uint8_t)((t << 5) | 3),
                                        (uint8_t)(0x40 | (x.s << 1) | x.e),
                                        tl0,
                                        (uint8_t)(idr >> 8),
                                        (uint8_t)idr,
                                        (uint8_t)(sliceSize >> 8),
                                        (uint8_t)(sliceSize & 0xFF),
                                        0x74,
                                        (uint8_t)(0x80 | idrBit),
                                        (uint8_t)(d << 4),
                                        (uint8_t)((t << 5) | 3)};
                x.payload.assign(sizeof(head) + sliceSize - 4, 0x5A);
                memcpy(x.payload.data(), head, sizeof(head));
                if (!isIdr && u(rng) < loss)
                    continue; // lost; the IDRs are kept so every run starts cleanly
                out.push_back(std::move(x));
            }
    }
    return out;
}

bool Started()
{
    static bool started = KemOsInitialize() && KemH264SvcDecoderPlugInInitialize();
    return started;
}

bool Needed(KemH264SvcPacketTracker*, uint16_t)
{
    return true;
}
void NotNeeded(KemH264SvcPacketTracker*, uint16_t, uint32_t) {}

void BM_Tracker(benchmark::State& state)
{
    Started();
    const std::vector<Packet> stream = MakeStream(state.range(0) / 100.0);
    KemH264ScalabilityInfo ssei;
    KemH264ScalabilityInfoConstruct(&ssei, 17, KemAllocatorGetDefault()); // TL0 DQs 0x00, 0x10, 0x20
    std::vector<KemH264SvcPacsi> pacsis(stream.size());
    for (size_t k = 0; k < stream.size(); ++k)
    {
        KemH264SvcPacsi& p = pacsis[k];
        KemH264SvcPacsiConstruct(&p, KemAllocatorGetDefault());
        p.y = 1;
        p.header.temporalId = stream[k].t;
        p.header.dependencyId = stream[k].d;
        p.header.idrFlag = stream[k].i;
        p.s = stream[k].s;
        p.e = stream[k].e;
        p.tl0PicIdx = stream[k].tl0;
        p.idrPicId = stream[k].idr;
    }
    for (auto _ : state)
    {
        KemH264SvcPacketTracker tracker;
        KemH264SvcPacketTrackerConstruct(&tracker, 1024, &Needed, &NotNeeded, nullptr, KemAllocatorGetDefault());
        for (size_t k = 0; k < stream.size(); ++k)
        {
            bool duplicate;
            bool withSsei = stream[k].i && stream[k].t == 0;
            benchmark::DoNotOptimize(KemH264SvcPacketTrackerAddPacket(&tracker, stream[k].seq, &pacsis[k],
                                                                      withSsei ? &ssei : nullptr, nullptr, &duplicate));
        }
        KemH264SvcPacketTrackerDestruct(&tracker);
    }
    state.SetItemsProcessed((int64_t)state.iterations() * (int64_t)stream.size());
    for (auto& p : pacsis)
        KemH264SvcPacsiDestruct(&p);
    KemH264ScalabilityInfoDestruct(&ssei);
}
BENCHMARK(BM_Tracker)->Arg(0)->Arg(5)->Unit(benchmark::kMicrosecond);

void BM_TrackerFirstNonIntraAfterReset(benchmark::State& state)
{
    Started();
    KemH264SvcPacketTracker tracker;
    KemH264SvcPacketTrackerConstruct(&tracker, 1024, &Needed, &NotNeeded, nullptr, KemAllocatorGetDefault());
    KemH264SvcPacsi p;
    KemH264SvcPacsiConstruct(&p, KemAllocatorGetDefault());
    p.y = 1;
    p.header.temporalId = 1;
    uint16_t seq = 0;
    for (auto _ : state)
    {
        // 2000 ahead of the last: the tracker resets (withdrawing the last run's requests) and
        // asks for the 1023 packets before this one.
        seq = (uint16_t)(seq + 2000);
        bool duplicate;
        benchmark::DoNotOptimize(KemH264SvcPacketTrackerAddPacket(&tracker, seq, &p, nullptr, nullptr, &duplicate));
    }
    KemH264SvcPacsiDestruct(&p);
    KemH264SvcPacketTrackerDestruct(&tracker);
}
BENCHMARK(BM_TrackerFirstNonIntraAfterReset)->Unit(benchmark::kMicrosecond);

struct Drain
{
    std::mutex m;
    std::condition_variable cv;
    size_t handled = 0;
};

void OnPacket(KemSvcDecoder* d, KemSvcDecoderCacheEntry* e, void* context)
{
    if (e)
        KemSvcDecoderMarkPacketDecoded(d, e->seq);
    Drain* drain = (Drain*)context;
    std::lock_guard<std::mutex> g(drain->m);
    ++drain->handled;
    drain->cv.notify_all();
}

void BM_ReceiveCache(benchmark::State& state)
{
    Started();
    const std::vector<Packet> stream = MakeStream(state.range(0) / 100.0);
    KemMediaSource source;
    KemMediaSourceConstruct(&source, KemMediaTypeVideo, 1, KemAllocatorGetDefault());
    KemMedia media;
    KemMediaConstruct(&media, 99, "H264-SVC", KemAllocatorGetDefault());
    media.clockRate = 90000;
    std::vector<KemMediaPayload> maps(stream.size());
    std::vector<KemRtpHeader> headers(stream.size());
    for (size_t k = 0; k < stream.size(); ++k)
    {
        KemRtpHeaderConstruct(&headers[k], KemAllocatorGetDefault());
        headers[k].sequenceNumber = stream[k].seq;
        headers[k].timestamp = stream[k].timestamp;
        KemMediaPayloadConstruct(&maps[k], KemAllocatorGetDefault());
        KemKeyedDataBuffer item;
        KemKeyedDataBufferConstructBytes(&item, KEM_MEDIA_PAYLOAD_CODE_PACKET, stream[k].payload.data(),
                                         (uint32_t)stream[k].payload.size(), KemAllocatorGetDefault());
        KemMediaPayloadInsert(&maps[k], &item);
        KemKeyedDataBufferDestruct(&item);
    }
    for (auto _ : state)
    {
        Drain drain;
        KemSvcDecoder decoder;
        state.PauseTiming();
        KemSvcDecoderConstruct(&decoder, &source, &media, nullptr, nullptr, nullptr, KemAllocatorGetDefault());
        KemSvcDecoderSetPacketHandler(&decoder, &OnPacket, &drain);
        state.ResumeTiming();
        for (size_t k = 0; k < stream.size(); ++k)
            KemSvcDecoderProcessPacket(&decoder, &headers[k], &maps[k]);
        {
            std::unique_lock<std::mutex> g(drain.m);
            drain.cv.wait(g, [&] { return drain.handled == stream.size(); });
        }
        state.PauseTiming();
        KemSvcDecoderDestruct(&decoder);
        state.ResumeTiming();
    }
    state.SetItemsProcessed((int64_t)state.iterations() * (int64_t)stream.size());
    for (size_t k = 0; k < stream.size(); ++k)
    {
        KemMediaPayloadDestruct(&maps[k]);
        KemRtpHeaderDestruct(&headers[k]);
    }
    KemMediaDestruct(&media);
    KemMediaSourceDestruct(&source);
}
BENCHMARK(BM_ReceiveCache)->Arg(0)->Arg(5)->Unit(benchmark::kMicrosecond)->UseRealTime();

// ---- A real three-layer stream through the whole receive path ---------------------------

typedef std::vector<uint8_t> Bytes;

// CPU seconds of the whole process: the receiving thread's and the worker's work, not the
// waits between them, so that the decode alone can be taken off.
double CpuSeconds()
{
    timespec t;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return (double)t.tv_sec + t.tv_nsec * 1e-9;
}

// 12 pictures of testsrc2 coded as 320x180, 640x360 and 1280x720 dyadic layers (the lower two
// overhang the layer above by half a macroblock row, as their subset SPS says) with temporal
// levels T0 T2 T1 T2, one slice a packet.
const std::vector<KemSvcTestPacket>& RealStream()
{
    static const std::vector<KemSvcTestPacket> stream = KemSvcEncodeTestStream(1280, 720, 3, 12, 30).packets;
    return stream;
}
// The pictures' time stands still: no packet ages and the clock-rate check sees no rate.
KemTime FrozenNow(void*)
{
    return 1000 * KEM_TIME_NS_PER_S;
}

std::mutex g_recordLock;
std::vector<Bytes>* g_records = nullptr;

void Record(KemSvcDecoder*, const uint8_t* bytes, uint32_t size)
{
    std::lock_guard<std::mutex> g(g_recordLock);
    if (g_records)
        g_records->emplace_back(bytes, bytes + size);
}

struct RealRun
{
    KemMediaSource source;
    KemMedia media;
    KemClock clock;
    std::vector<KemRtpHeader> headers;
    std::vector<KemMediaPayload> maps;
    explicit RealRun(const std::vector<KemSvcTestPacket>& packets, double loss)
    {
        KemMediaSourceConstruct(&source, KemMediaTypeVideo, 1, KemAllocatorGetDefault());
        KemMediaConstruct(&media, 96, "H264-SVC", KemAllocatorGetDefault());
        media.clockRate = 90000;
        KemClockConstruct(&clock, &FrozenNow, nullptr);
        std::mt19937 rng(38);
        std::uniform_real_distribution<double> u(0, 1);
        // The records stay where they were built.
        headers.reserve(packets.size());
        maps.reserve(packets.size());
        for (size_t k = 0; k < packets.size(); ++k)
        {
            if (!packets[k].intra && u(rng) < loss)
                continue;
            headers.emplace_back();
            KemRtpHeaderConstruct(&headers.back(), KemAllocatorGetDefault());
            headers.back().sequenceNumber = (uint16_t)(65000 + k);
            headers.back().timestamp = packets[k].timestamp;
            maps.emplace_back();
            KemMediaPayloadConstruct(&maps.back(), KemAllocatorGetDefault());
            KemKeyedDataBuffer item;
            KemKeyedDataBufferConstructBytes(&item, KEM_MEDIA_PAYLOAD_CODE_PACKET, packets[k].payload.data(),
                                             (uint32_t)packets[k].payload.size(), KemAllocatorGetDefault());
            KemMediaPayloadInsert(&maps.back(), &item);
            KemKeyedDataBufferDestruct(&item);
        }
    }
    ~RealRun()
    {
        for (auto& m : maps)
            KemMediaPayloadDestruct(&m);
        for (auto& h : headers)
            KemRtpHeaderDestruct(&h);
        KemMediaDestruct(&media);
        KemMediaSourceDestruct(&source);
    }
    // Every packet through a new decoder, returned once its worker is idle; *seconds gets the
    // CPU time from the first packet to the idle worker (construction and destruction left out).
    void Run(std::vector<Bytes>* records, double* seconds = nullptr)
    {
        KemSvcDecoder* decoder = new KemSvcDecoder;
        KemSvcDecoderConstruct(decoder, &source, &media, nullptr, nullptr, nullptr, KemAllocatorGetDefault());
        KemSvcDecoderSetClock(decoder, &clock);
        KemThreadPoolSetNumThreads(&decoder->localPool, 1);
        {
            std::lock_guard<std::mutex> g(g_recordLock);
            g_records = records;
        }
        if (records)
            KemSvcDecoderSetRecorder(decoder, &Record);
        const double start = CpuSeconds();
        for (size_t k = 0; k < maps.size(); ++k)
            KemSvcDecoderProcessPacket(decoder, &headers[k], &maps[k]);
        for (;;)
        {
            std::promise<void> done;
            KemThreadPoolExecuteBlocking(
                &decoder->localPool, [](void* a) { static_cast<std::promise<void>*>(a)->set_value(); }, &done);
            done.get_future().wait();
            KemMutexLock(&decoder->lock);
            bool idle = decoder->pendingPackets == 0;
            KemMutexUnlock(&decoder->lock);
            if (idle)
                break;
        }
        if (seconds)
            *seconds = CpuSeconds() - start;
        KemSvcDecoderDestruct(decoder);
        delete decoder;
        std::lock_guard<std::mutex> g(g_recordLock);
        g_records = nullptr;
    }
};

// The H.264 decoder alone doing what the recorded run asked of it; the CPU seconds it took
// (construction and destruction left out).
double Replay(const std::vector<Bytes>& records)
{
    KemH264DecCfg cfg;
    KemH264DecCfgConstruct(&cfg);
    KemH264DecCfgSetDecLoopMode(&cfg, 1);
    KemH264DecCfgSetMaxSLyrs(&cfg, 6);
    KemH264DecCfgSetAnnexB(&cfg, 0);
    KemH264DecCfgSetMaxThreads(&cfg, KEM_H264_DEC_MAX_THREADS);
    KemH264Decoder* decoder = new KemH264Decoder;
    KemH264DecoderConstruct(decoder, &cfg, KemAllocatorGetDefault());
    const double start = CpuSeconds();
    for (const Bytes& r : records)
    {
        uint32_t kind = 0, a = 0, b = 0;
        memcpy(&kind, r.data(), 4);
        if (r.size() >= 8)
            memcpy(&a, r.data() + 4, 4);
        if (r.size() >= 12)
            memcpy(&b, r.data() + 8, 4);
        if (kind == KemSvcDecoderRecordNalUnit)
        {
            KemDataBuffer nal{};
            nal.data = const_cast<uint8_t*>(r.data()) + 8;
            nal.length = a;
            uint32_t timestamp = 0, completed = 0;
            memcpy(&timestamp, r.data() + 8 + a + 8, 4);
            KemH264DecoderDecode(decoder, &nal, r[8 + a], timestamp, &completed);
        }
        else if (kind == KemSvcDecoderRecordFetch)
        {
            KemYuv420Image image;
            KemYuv420ImageConstructDefault(&image, KemAllocatorGetDefault());
            KemH264DecodedImageInfo info;
            KemH264DecodedImageInfoConstructDefault(&info);
            uint8_t interpolated = 0;
            KemH264DecoderGetYuv420Image(decoder, a, &image, &info, &interpolated);
            KemYuv420ImageDestruct(&image);
        }
        else if (kind == KemSvcDecoderRecordReset)
            KemH264DecoderFlushFrame(decoder);
        else if (kind == KemSvcDecoderRecordSetLayers)
            KemH264DecoderSetNumSLyrsToDecode(decoder, a, (int32_t)b);
    }
    const double seconds = CpuSeconds() - start;
    KemH264DecoderDestruct(decoder);
    delete decoder;
    return seconds;
}

void BM_ReceivePathWithDecode(benchmark::State& state)
{
    Started();
    KemH264CodecCommonInitializeKernels();
    KemH264DecoderSelectKernels();
    const std::vector<KemSvcTestPacket>& stream = RealStream();
    if (stream.empty())
    {
        state.SkipWithError("the encoder's stream could not be made");
        return;
    }
    RealRun run(stream, state.range(0) / 100.0);
    std::vector<Bytes> records;
    run.Run(&records);
    size_t decodes = 0, pictures = 0;
    for (const Bytes& r : records)
    {
        uint32_t kind;
        memcpy(&kind, r.data(), 4);
        decodes += kind == KemSvcDecoderRecordNalUnit;
        pictures += kind == KemSvcDecoderRecordDeliver;
    }
    // The fastest of the iterations on each side: on a loaded machine the slow ones say more
    // about the neighbours than about this code.
    double fastestWhole = 1e9, fastestDecode = 1e9;
    for (auto _ : state)
    {
        double whole = 0;
        run.Run(nullptr, &whole);
        const double alone = Replay(records);
        fastestWhole = std::min(fastestWhole, whole);
        fastestDecode = std::min(fastestDecode, alone);
        state.SetIterationTime(whole > alone ? whole - alone : 0);
    }
    const double packets = (double)run.maps.size();
    const double receive = fastestWhole > fastestDecode ? fastestWhole - fastestDecode : 0;
    state.counters["packets"] = packets;
    state.counters["decodes"] = (double)decodes;
    state.counters["pictures"] = (double)pictures;
    state.counters["decode_ms"] = fastestDecode * 1e3;
    state.counters["whole_ms"] = fastestWhole * 1e3;
    state.counters["receive_us_per_packet"] = receive / packets * 1e6;
    state.counters["receive_share_of_decode"] = fastestDecode > 0 ? receive / fastestDecode : 0;
    state.SetItemsProcessed((int64_t)state.iterations() * (int64_t)packets);
}
BENCHMARK(BM_ReceivePathWithDecode)->Arg(0)->Arg(5)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(20);
} // namespace
