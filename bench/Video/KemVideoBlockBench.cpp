// Down-scaling kernels, the plane SSD from the 16 × 16 block kernel, and the buffer XOR of FEC
// parity at the best tier this processor offers, beside libyuv (limited to SSSE3, as in the
// conversion benchmarks) and memcpy. Pairs share a family name ending in "_Kem", "_Libyuv"
// or "_Memcpy"; the argument 0 is 1280 × 720, 1 is 1920 × 1080. The scaling pairs, by what each
// output pixel reads (libyuv turns its box filter into bilinear at 1/2 and larger):
//   Box2           ours: 2 x 2 mean                libyuv (box asked): 2 x 2 mean
//   ThreeQuarters  ours: 2 x 2 weighted taps       libyuv (bilinear): 2 x 2 weighted taps
//   Quarter        ours: 4 x 4 taps 1 3 3 1        libyuv (box): 4 x 4 mean
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "libyuv.h"
#include "Video/KemBufferXor.h"
#include "Video/KemVideoKernelTable.h"

namespace
{
struct Plane
{
    int w, h;
    std::vector<uint8_t> src, other, dst, scratch;
    explicit Plane(int index)
        : w(index ? 1920 : 1280), h(index ? 1080 : 720), src(size_t(w) * h), other(size_t(w) * h),
          dst(size_t(w) * h), scratch(size_t(w) * h)
    {
        for (size_t i = 0; i < src.size(); ++i)
        {
            src[i] = uint8_t((i * 2654435761u) >> 11);
            other[i] = uint8_t(src[i] + ((i * 40503u) >> 13) % 9);
        }
        KemVideoKernelTableForceTier(KemVideoKernelTierSsse3);
        libyuv::MaskCpuFlags(libyuv::kCpuHasX86 | libyuv::kCpuHasSSE2 | libyuv::kCpuHasSSSE3);
    }
    void Count(benchmark::State& state) const
    {
        state.SetBytesProcessed(int64_t(state.iterations()) * w * h);
        state.SetLabel(std::to_string(w) + "x" + std::to_string(h));
    }
};

void Box2_Kem(benchmark::State& state)
{
    Plane p(int(state.range(0)));
    for (auto _ : state)
        KemVideoKernels.downscale2Box(p.src.data(), p.w, p.dst.data(), p.w / 2, p.w / 2, p.h / 2);
    p.Count(state);
}
void Box2_Libyuv(benchmark::State& state)
{
    Plane p(int(state.range(0)));
    for (auto _ : state)
        libyuv::ScalePlane(p.src.data(), p.w, p.w, p.h, p.dst.data(), p.w / 2, p.w / 2, p.h / 2, libyuv::kFilterBox);
    p.Count(state);
}
void Quarter_Kem(benchmark::State& state)
{
    Plane p(int(state.range(0)));
    for (auto _ : state)
        KemVideoKernels.downscale4(p.src.data(), p.w, p.dst.data(), p.w / 4, p.scratch.data(), p.w / 4, p.h / 4);
    p.Count(state);
}
void Quarter_Libyuv(benchmark::State& state)
{
    Plane p(int(state.range(0)));
    for (auto _ : state)
        libyuv::ScalePlane(p.src.data(), p.w, p.w, p.h, p.dst.data(), p.w / 4, p.w / 4, p.h / 4, libyuv::kFilterBox);
    p.Count(state);
}
void ThreeQuarters_Kem(benchmark::State& state)
{
    Plane p(int(state.range(0)));
    for (auto _ : state)
        KemVideoKernels.downscale4To3(p.src.data(), p.w, p.dst.data(), p.w * 3 / 4, p.w * 3 / 4, p.h * 3 / 4);
    p.Count(state);
}
void ThreeQuarters_Libyuv(benchmark::State& state)
{
    Plane p(int(state.range(0)));
    for (auto _ : state)
        libyuv::ScalePlane(p.src.data(), p.w, p.w, p.h, p.dst.data(), p.w * 3 / 4, p.w * 3 / 4, p.h * 3 / 4,
                           libyuv::kFilterBilinear);
    p.Count(state);
}
// The plane's sum of squared differences from ssd16x16 over its 16 × 16 blocks (720 rows
// are whole blocks; 1080 leaves 8 rows, summed with ssd8x8).
void PlaneSsd_Kem(benchmark::State& state)
{
    Plane p(int(state.range(0)));
    for (auto _ : state)
    {
        uint64_t sum = 0;
        int y = 0;
        for (; y + 16 <= p.h; y += 16)
            for (int x = 0; x < p.w; x += 16)
                sum += KemVideoKernels.ssd16x16(&p.src[size_t(y) * p.w + x], p.w, &p.other[size_t(y) * p.w + x], p.w);
        for (; y + 8 <= p.h; y += 8)
            for (int x = 0; x < p.w; x += 8)
                sum += KemVideoKernels.ssd8x8(&p.src[size_t(y) * p.w + x], p.w, &p.other[size_t(y) * p.w + x], p.w);
        benchmark::DoNotOptimize(sum);
    }
    p.Count(state);
}
void PlaneSsd_Libyuv(benchmark::State& state)
{
    Plane p(int(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(libyuv::ComputeSumSquareErrorPlane(p.src.data(), p.w, p.other.data(), p.w, p.w, p.h));
    p.Count(state);
}

// 1,500-byte packets at odd offsets, 64 of them so the working set stays in the cache.
struct Packets
{
    static constexpr int kCount = 64;
    static constexpr uint32_t kLength = 1500;
    std::vector<uint8_t> parity, data;
    Packets() : parity(kCount * 1536 + 16), data(kCount * 1536 + 16)
    {
        for (size_t i = 0; i < data.size(); ++i)
            data[i] = uint8_t(i * 31), parity[i] = uint8_t(i * 17);
    }
    uint8_t* Dst(int i) { return parity.data() + 1536 * i + 3; }
    const uint8_t* Src(int i) { return data.data() + 1536 * i + 7; }
    void Count(benchmark::State& state) const
    {
        state.SetBytesProcessed(int64_t(state.iterations()) * kCount * kLength);
    }
};
void Xor1500_Kem(benchmark::State& state)
{
    Packets p;
    for (auto _ : state)
    {
        for (int i = 0; i < Packets::kCount; ++i)
            KemBufferXorSse2(p.Dst(i), p.Src(i), Packets::kLength);
        benchmark::ClobberMemory();
    }
    p.Count(state);
}
void Xor1500_Memcpy(benchmark::State& state)
{
    Packets p;
    for (auto _ : state)
    {
        for (int i = 0; i < Packets::kCount; ++i)
            std::memcpy(p.Dst(i), p.Src(i), Packets::kLength);
        benchmark::ClobberMemory();
    }
    p.Count(state);
}
} // namespace

BENCHMARK(Box2_Kem)->Arg(0)->Arg(1);
BENCHMARK(Box2_Libyuv)->Arg(0)->Arg(1);
BENCHMARK(Quarter_Kem)->Arg(0)->Arg(1);
BENCHMARK(Quarter_Libyuv)->Arg(0)->Arg(1);
BENCHMARK(ThreeQuarters_Kem)->Arg(0)->Arg(1);
BENCHMARK(ThreeQuarters_Libyuv)->Arg(0)->Arg(1);
BENCHMARK(PlaneSsd_Kem)->Arg(0)->Arg(1);
BENCHMARK(PlaneSsd_Libyuv)->Arg(0)->Arg(1);
BENCHMARK(Xor1500_Kem);
BENCHMARK(Xor1500_Memcpy);
