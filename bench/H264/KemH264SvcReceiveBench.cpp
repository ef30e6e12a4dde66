// The SVC receive path's own work per packet over a three-layer 720p-like stream (dyadic
// temporal layers T0 T2 T1 T2, spatial layers of 1, 2 and 4 packets, an IDR every 64
// pictures), without loss and with 5 % loss (fixed seed): the packet tracker alone, and the
// receive cache end to end (copy and queue on the calling thread, validation and caching on the
// source's worker, every packet marked decoded as decoding would). The worst case of the
// tracker is timed apart: the first non-intra packet after a reset, with its 1023 requests.
// The decode of the same packets is timed beside these once the decoder is in.
#include <benchmark/benchmark.h>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <random>
#include <vector>

#include "H264/KemH264SvcDecoderPlugInCommon.h"
#include "H264/KemH264SvcPacketTracker.h"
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
} // namespace
