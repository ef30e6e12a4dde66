// The deblocking driver over one 1280 × 720 picture (3600 macroblocks), with the portable codec
// kernels (arg 0) and with the kernels the processor gets (arg 1), so the vector forms of the
// strength and edge-filter slots are measured beside the portable ones in one run. The picture
// is blocky, its macroblocks a mix of intra, 16 × 16 inter and 8 × 8 inter with coefficients and
// vectors, so every strength occurs. Each pass starts from the same samples and cleared filtered
// marks; "RestoreOnly" times that restoring alone.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "H264/common/KemH264CodecKernels.h"
#include "H264/common/KemH264Deblock.h"
#include "H264/common/KemH264MbRecord.h"
#include "H264/common/KemH264Picture.h"
#include "H264/common/KemH264SliceContext.h"

namespace
{
constexpr uint32_t kWidthMbs = 80, kHeightMbs = 45, kMbs = kWidthMbs * kHeightMbs;

struct Frame
{
    std::vector<uint8_t> original[3], planes[3];
    KemH264Picture pic;
    std::vector<KemH264MbRecord> mbs;
    std::vector<uint8_t> availability;

    Frame()
    {
        KemH264PictureWrapUnpadded(&pic, 16 * kWidthMbs, 16 * kHeightMbs);
        uint32_t s = 0x2468ACE;
        const auto next = [&]() { return s = s * 1664525u + 1013904223u; };
        for (int p = 0; p < 3; ++p)
        {
            const uint32_t w = p ? 8 * kWidthMbs : 16 * kWidthMbs, h = p ? 8 * kHeightMbs : 16 * kHeightMbs;
            original[p].resize(size_t(w) * h);
            for (uint32_t y = 0; y < h; ++y)
                for (uint32_t x = 0; x < w; ++x)
                    original[p][size_t(y) * w + x] = uint8_t(90 + ((x / 4 * 131 + y / 4 * 977) % 23) + (next() >> 30));
            planes[p] = original[p];
        }
        pic.y = planes[0].data();
        pic.u = planes[1].data();
        pic.v = planes[2].data();
        mbs.resize(kMbs);
        KemH264MbRecordsReset(mbs.data(), kMbs);
        availability.resize(kMbs);
        for (uint32_t i = 0; i < kMbs; ++i)
        {
            const uint32_t x = i % kWidthMbs, y = i / kWidthMbs;
            KemH264MbRecord& m = mbs[i];
            m.reconLumaOffset = int32_t(16 * x + 16 * y * uint32_t(pic.lumaStride));
            m.reconChromaOffset = int32_t(8 * x + 8 * y * uint32_t(pic.chromaStride));
            m.qp = uint8_t(26 + next() % 12);
            m.qpChroma = m.qp;
            m.decoded = 1;
            const uint32_t kind = next() % 4;
            m.kind = kind == 0 ? KemH264MbKindIntra16x16 : KemH264MbKindInter;
            m.mbTypeCode = kind == 3 ? KemH264PMbType8x8 : KemH264PMbType16x16;
            for (int b = 0; b < 16; ++b)
            {
                m.deblockNonZero[b] = uint8_t(next() % 3 == 0);
                m.vectors[b] = {int16_t(int32_t(next() % 9) - 4), int16_t(int32_t(next() % 9) - 4)};
                if (m.mbTypeCode == KemH264PMbType16x16)
                    m.vectors[b] = m.vectors[0];
            }
            availability[i] = uint8_t((x ? KemH264AvailableLeft : 0) | (y ? KemH264AvailableTop : 0));
        }
    }
    void Restore()
    {
        for (int p = 0; p < 3; ++p)
            std::memcpy(planes[p].data(), original[p].data(), original[p].size());
        for (KemH264MbRecord& m : mbs)
            m.filtered = 0;
    }
};

void Deblock720p(benchmark::State& state)
{
    KemH264CodecKernelTableForceTier(state.range(0) ? KemH264CodecKernelTierSse2 : KemH264CodecKernelTierPortable);
    Frame f;
    for (auto _ : state)
    {
        f.Restore();
        KemH264DeblockMacroblocks(&f.pic, f.mbs.data(), f.availability.data(), kWidthMbs, 0, kMbs - 1, 0);
        benchmark::DoNotOptimize(f.planes[0].data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
    state.SetLabel(state.range(0) ? "installed" : "portable");
    KemH264CodecKernelTableForceTier(KemH264CodecKernelTierSse2);
}
BENCHMARK(Deblock720p)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void Deblock720pRestoreOnly(benchmark::State& state)
{
    Frame f;
    for (auto _ : state)
    {
        f.Restore();
        benchmark::DoNotOptimize(f.planes[0].data());
    }
}
BENCHMARK(Deblock720pRestoreOnly)->Unit(benchmark::kMicrosecond);
} // namespace
