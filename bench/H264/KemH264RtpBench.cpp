// H.264 RTP payload handling of a 1200-byte payload beside a plain copy of the same bytes: the
// receive path classifies, splits, reads layer identifiers and runs the intra test without
// copying the payload. Classification and the layer identifiers of a PACSI-led packet read a
// few bytes; the intra test walks all 22 units in place (a chain of dependent size reads); the
// split also takes one storage reference per unit for its views.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "H264/rtp/KemH264SvcRtp.h"

namespace
{
const uint32_t kPayloadSize = 1200;

// A STAP-A led by a PACSI, then prefix NAL units and type-20 slices of 100 bytes each.
struct Payload
{
    Payload()
    {
        std::vector<uint8_t> bytes = {0x78, 0x00, 0x05, 0x7E, 0x80, 0x10, 0x03, 0x00};
        while (bytes.size() + 6 + 102 <= kPayloadSize)
        {
            const uint8_t prefix[] = {0x00, 0x04, 0x6E, 0x80, 0x10, 0x03};
            bytes.insert(bytes.end(), prefix, prefix + 6);
            bytes.push_back(0x00);
            bytes.push_back(100);
            const uint8_t slice[] = {0x74, 0x80, 0x10, 0x03};
            bytes.insert(bytes.end(), slice, slice + 4);
            bytes.resize(bytes.size() + 96, 0x5A);
        }
        // Fill with one last unit to the exact size.
        const uint32_t rest = kPayloadSize - (uint32_t)bytes.size() - 2;
        bytes.push_back((uint8_t)(rest >> 8));
        bytes.push_back((uint8_t)rest);
        bytes.push_back(0x74);
        bytes.push_back(0x80);
        bytes.push_back(0x20);
        bytes.push_back(0x03);
        bytes.resize(kPayloadSize, 0x5A);
        KemDataBufferConstruct(&b, kPayloadSize, KemAllocatorGetDefault());
        KemDataBufferWriteBytes(&b, bytes.data(), kPayloadSize);
        b.bitPos = 0;
    }
    ~Payload() { KemDataBufferDestruct(&b); }
    KemDataBuffer b;
};

void PlainCopy(benchmark::State& state)
{
    Payload p;
    std::vector<uint8_t> out(kPayloadSize);
    for (auto _ : state)
    {
        memcpy(out.data(), p.b.data, kPayloadSize);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(PlainCopy);

void Classify(benchmark::State& state)
{
    Payload p;
    for (auto _ : state)
        benchmark::DoNotOptimize(KemH264RtpPacketGetType(&p.b));
}
BENCHMARK(Classify);

void SplitStapA(benchmark::State& state)
{
    Payload p;
    KemVector_KemH264NalUnit units;
    KemVector_KemH264NalUnitConstructDefault(&units, KemAllocatorGetDefault());
    for (auto _ : state)
        benchmark::DoNotOptimize(KemH264RtpPacketParseStapA(&p.b, &units));
    KemVector_KemH264NalUnitDestruct(&units);
}
BENCHMARK(SplitStapA);

void LayerInfo(benchmark::State& state)
{
    Payload p;
    uint8_t t, d, q;
    for (auto _ : state)
        benchmark::DoNotOptimize(KemH264SvcRtpPacketGetLayerInfo(&p.b, &t, &d, &q));
}
BENCHMARK(LayerInfo);

void IntraTest(benchmark::State& state)
{
    Payload p;
    for (auto _ : state)
        benchmark::DoNotOptimize(KemH264RtpPacketContainsIntraOrParameterSet(&p.b));
}
BENCHMARK(IntraTest);
} // namespace
