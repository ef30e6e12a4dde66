// ULP FEC per media packet: a sender protecting groups of ten 1,200-byte packets (add each,
// then write the FEC payload) and a receiver recovering one lost packet of each group, next
// to the bare data work the same bytes need (the XOR kernel over them and a copy of the
// written payload), so the bookkeeping's share shows.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "Os/KemAllocator.h"
#include "Rtp/KemRtp.h"
#include "Rtp/KemRtpHeader.h"
#include "Rtp/KemUlpFecReceiver.h"
#include "Rtp/KemUlpFecRtp.h"
#include "Rtp/KemXorKernel.h"

namespace
{

const int kGroup = 10;
const uint32_t kPayload = 1200;

struct Media
{
    KemRtpHeader header[kGroup];
    KemDataBuffer payload[kGroup];
    explicit Media(KemAllocator* a)
    {
        KemMediaInitialize();
        for (int i = 0; i < kGroup; ++i)
        {
            KemRtpHeaderConstruct(&header[i], a);
            header[i].payloadType = 96;
            header[i].sequenceNumber = (uint16_t)(1000 + i);
            header[i].timestamp = 90000;
            header[i].ssrc = 0x11223344;
            header[i].marker = i == kGroup - 1;
            KemDataBufferConstruct(&payload[i], kPayload, a);
            for (uint32_t k = 0; k < kPayload; ++k)
                payload[i].data[k] = (uint8_t)(i * 31 + k);
            payload[i].length = kPayload;
        }
    }
    ~Media()
    {
        for (int i = 0; i < kGroup; ++i)
        {
            KemDataBufferDestruct(&payload[i]);
            KemRtpHeaderDestruct(&header[i]);
        }
        KemMediaUninitialize();
    }
};

void BM_UlpFecProtect_Kem(benchmark::State& state)
{
    KemAllocator* a = KemAllocatorGetDefault();
    Media m(a);
    KemDataBuffer out;
    KemDataBufferConstruct(&out, 0, nullptr);
    for (auto _ : state)
    {
        KemUlpFecPacket f;
        KemUlpFecPacketConstruct(&f, a);
        for (int i = 0; i < kGroup; ++i)
            KemUlpFecPacketAddMediaPacket(&f, &m.header[i], &m.payload[i]);
        KemUlpFecPacketEncode(&f, &out, a);
        benchmark::DoNotOptimize(out.data);
        KemUlpFecPacketDestruct(&f);
    }
    KemDataBufferDestruct(&out);
    state.SetItemsProcessed(state.iterations() * kGroup);
}
BENCHMARK(BM_UlpFecProtect_Kem);

void BM_UlpFecProtect_XorAndCopy(benchmark::State& state)
{
    KemAllocator* a = KemAllocatorGetDefault();
    Media m(a);
    std::vector<uint8_t> acc(kPayload), out(kPayload + 18);
    for (auto _ : state)
    {
        memset(acc.data(), 0, kPayload);
        for (int i = 0; i < kGroup; ++i)
            KemXorKernel(acc.data(), m.payload[i].data, kPayload);
        memcpy(out.data() + 18, acc.data(), kPayload);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(state.iterations() * kGroup);
}
BENCHMARK(BM_UlpFecProtect_XorAndCopy);

void BM_UlpFecRecover_Kem(benchmark::State& state)
{
    KemAllocator* a = KemAllocatorGetDefault();
    Media m(a);
    KemUlpFecPacket f;
    KemUlpFecPacketConstruct(&f, a);
    for (int i = 0; i < kGroup; ++i)
        KemUlpFecPacketAddMediaPacket(&f, &m.header[i], &m.payload[i]);
    KemDataBuffer fec;
    KemDataBufferConstruct(&fec, 0, nullptr);
    KemUlpFecPacketEncode(&f, &fec, a);
    KemUlpFecPacketDestruct(&f);
    uint32_t recovered = 0;
    KemUlpFecReceiver r;
    KemUlpFecReceiverConstruct(
        &r, 0x11223344, 256,
        [](KemUlpFecReceiver*, void* n, const KemRtpHeader*, const KemDataBuffer*) { ++*static_cast<uint32_t*>(n); },
        &recovered, a);
    uint16_t base = 0;
    for (auto _ : state)
    {
        // Each round a new group of numbers: the last packet is lost and comes back.
        for (int i = 0; i < kGroup - 1; ++i)
        {
            m.header[i].sequenceNumber = (uint16_t)(base + i);
            KemUlpFecReceiverMediaPacketReceived(&r, &m.header[i], &m.payload[i]);
        }
        fec.data[2] = (uint8_t)(base >> 8);
        fec.data[3] = (uint8_t)base;
        KemUlpFecReceiverFecPacketReceived(&r, &fec);
        base = (uint16_t)(base + kGroup);
    }
    KemUlpFecReceiverDestruct(&r);
    KemDataBufferDestruct(&fec);
    if (recovered != state.iterations())
        state.SkipWithError("a loss was not recovered");
    state.SetItemsProcessed(state.iterations() * kGroup);
}
BENCHMARK(BM_UlpFecRecover_Kem);

void BM_UlpFecRecover_XorAndCopy(benchmark::State& state)
{
    KemAllocator* a = KemAllocatorGetDefault();
    Media m(a);
    std::vector<uint8_t> acc(kPayload), slots(kGroup * kPayload);
    for (auto _ : state)
    {
        // Store nine packets, XOR them out of a copy of the FEC payload.
        for (int i = 0; i < kGroup - 1; ++i)
            memcpy(slots.data() + i * kPayload, m.payload[i].data, kPayload);
        memcpy(acc.data(), m.payload[kGroup - 1].data, kPayload);
        for (int i = 0; i < kGroup - 1; ++i)
            KemXorKernel(acc.data(), slots.data() + i * kPayload, kPayload);
        benchmark::DoNotOptimize(acc.data());
    }
    state.SetItemsProcessed(state.iterations() * kGroup);
}
BENCHMARK(BM_UlpFecRecover_XorAndCopy);

} // namespace
