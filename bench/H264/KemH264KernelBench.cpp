// Each portable kernel of KemH264CodecKernels timed per call on one block (per macroblock for
// the macroblock-wide slots), through the portable table so that the numbers stay the baseline
// whatever tier the processor would get; a slot with a vector form runs a second time (arg 1)
// through the table of the SSE2 tier, and the slots with an AVX2 form a third time (arg 2)
// through the table the processor gets (every tier it offers). Inputs are random samples and residuals of the sizes the
// codec passes. Kernels that filter in place get their block back before each call; the
// "RestoreOnly" entries time that copy alone.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "H264/common/KemH264CodecKernels.h"
#include "H264/common/KemH264DeblockKernels.h"
#include "H264/common/KemH264InterpolationKernels.h"
#include "H264/common/KemH264MbRecord.h"
#include "H264/common/KemH264TransformKernels.h"

namespace
{
// Portable table behind a short name; KAt falls back to it for a tier other than 1 or 2.
const KemH264CodecKernelTable& K()
{
    return *KemH264CodecKernelTablePortable();
}

// Arg 0: the portable table; arg 1: the SSE2 tier's; arg 2: the table the processor gets (every
// tier it offers), so a slot's vector forms run beside its portable form.
const KemH264CodecKernelTable& KAt(int64_t tier)
{
    // Both loaded tables are function-local statics, filled once on the first call to KAt,
    // whatever tier it asks for. Benchmarks call KAt before their timing loop, so the load is not
    // measured, and the returned reference stays valid between runs.
    static const KemH264CodecKernelTable sse2 = []
    {
        KemH264CodecKernelTable t;
        KemH264CodecKernelTableLoad(&t, KemH264CodecKernelTierSse2);
        return t;
    }();
    static const KemH264CodecKernelTable highest = []
    {
        KemH264CodecKernelTable t;
        KemH264CodecKernelTableLoad(&t, KemH264CodecKernelTierHighest);
        return t;
    }();
    return tier == 2 ? highest : tier == 1 ? sse2 : K();
}
// Must map tiers to tables exactly as KAt does, otherwise a result carries the label of another
// table.
const char* TableName(int64_t tier)
{
    return tier == 2 ? "installed" : tier == 1 ? "sse2" : "portable";
}

// Input and output buffers shared by the kernel benchmarks. The generator starts from a fixed
// seed, so the portable and vector runs of a slot work on identical data and their times can be
// compared.
struct Data
{
    static constexpr int32_t kStride = 64;
    std::vector<uint8_t> samples, scratch[3];
    std::vector<int16_t> residual, levels, out, rows;
    // 64 rows of 64 samples give blocks a margin on all sides; 256 coefficients are one 16 × 16
    // block. The rows buffer holds 2 * 64 + 8 = 136 intermediates, of which HalfSamplePlanes skips
    // the first two.
    Data() : samples(kStride * 64), residual(256), levels(256), out(256), rows(2 * kStride + 8)
    {
        uint32_t s = 0x1234567;
        // A linear congruential generator modulo 2^32. Its low bits repeat after short periods,
        // which is why the users below shift down and keep only the top bits.
        const auto next = [&]() { return s = s * 1664525u + 1013904223u; };
        for (uint8_t& v : samples)
            v = uint8_t(next() >> 24);
        for (std::vector<uint8_t>& p : scratch)
            p.assign(kStride * 64, 0);
        // The top 9 bits give 0 … 511, so residuals lie in -256 … 255, close to the -255 … 255
        // that a difference of 8-bit samples can take.
        for (int16_t& v : residual)
            v = int16_t(int32_t(next() >> 23) - 256);
        // Sparse like quantised coefficients: only indices 0, 7, 14 … 252 get a value, 37 of 256,
        // drawn from -16 … 15 (the top 5 bits minus 16), so a few of those may be zero too. The
        // generator advances only for these indices.
        for (size_t k = 0; k < levels.size(); ++k)
            levels[k] = int16_t(k % 7 == 0 ? int32_t(next() >> 27) - 16 : 0);
    }
    // No bounds check: the caller has to leave room for the samples a filter reads around the
    // block. At(8, 8) with a 48-wide strip ends at column 56, which leaves 8 columns on either
    // side.
    uint8_t* At(int x, int y) { return samples.data() + y * kStride + x; }
};

// One item is one kernel call, so items per second reads as calls per second. HalfSamplePlanes
// does its own count because its calls cover different widths.
void Count(benchmark::State& state, const char* unit)
{
    state.SetItemsProcessed(int64_t(state.iterations()));
    state.SetLabel(unit);
}

// --- 0, 17-21: deblocking ---------------------------------------------------------------------
void NonZeroBlocks4x4(benchmark::State& state)
{
    Data d;
    uint8_t flags[16];
    // The slot is read once, ahead of the loop, so that neither the table choice nor the filling
    // of Data is timed.
    const KemH264NonZeroBlocksFunc f = KAt(state.range(0)).nonZeroBlocks4x4;
    for (auto _ : state)
    {
        f(d.levels.data(), 16, flags);
        benchmark::DoNotOptimize(flags);
    }
    Count(state, TableName(state.range(0)));
}

void InnerEdgeStrengths(benchmark::State& state)
{
    // Value-initialised, so the fields not set below are zero.
    KemH264MbRecord mb{};
    mb.kind = KemH264MbKindInter;
    mb.mbTypeCode = KemH264PMbType8x8;
    // The vectors differ from block to block by (3, -1), for example (15, -5) at block 5, so the
    // strengths cannot all be settled by equal motion.
    for (int k = 0; k < 16; ++k)
        mb.vectors[k] = KemH264Mv{int16_t(k * 3), int16_t(-k)};
    // One block with coefficients among fifteen without, so the coefficient test meets both
    // outcomes.
    mb.deblockNonZero[5] = 1;
    uint8_t out[12];
    const KemH264InnerStrengthsFunc f = KAt(state.range(0)).innerEdgeStrengths;
    for (auto _ : state)
    {
        // The three tables are indexed by the direction that is also passed as an argument; the
        // two must agree. The 12 results are four strengths for each of the three inner edges.
        f(&mb, KemH264InnerEdgeBlocks[1], KemH264InnerEdgePartitions[1], KemH264InnerEdgeSubBlocks[1], 1, 0, out);
        benchmark::DoNotOptimize(out);
    }
    Count(state, state.range(0) ? "installed, macroblock, one direction" : "portable, macroblock, one direction");
}

// Samples that pass the filter thresholds on most lines.
struct DeblockData
{
    // The filters write into the work buffer only; the pristine copy is what Restore brings back.
    std::vector<uint8_t> pristine, work;
    uint8_t alpha[2] = {40, 30}, beta[2] = {12, 10}, tc0[16], bS[16];
    explicit DeblockData(bool strong) : pristine(Data::kStride * 24), work(Data::kStride * 24)
    {
        uint32_t s = 77;
        // The top 4 bits add 0 … 15 to 100, so two samples differ by at most 15. That is under
        // both alpha values (40 and 30) but may exceed beta (12 and 10), so some lines are left
        // unfiltered.
        for (uint8_t& v : pristine)
            v = uint8_t(100 + ((s = s * 1103515245u + 12345u) >> 28));
        // 16 entries are four edges of four strengths, the macroblock edge first. With strong set,
        // entries 0 … 3 are 4 and the other twelve 2; otherwise all are 2.
        for (int k = 0; k < 16; ++k)
        {
            tc0[k] = 4;
            bS[k] = uint8_t(k < 4 && strong ? 4 : 2);
        }
    }
    // Starts at row 4, column 4, because filtering the left and top macroblock edges reads up to
    // four samples on the far side. With 24 rows, four also remain below the block.
    uint8_t* Mb() { return work.data() + 4 * Data::kStride + 4; }
    // Copies the whole buffer rather than the macroblock alone, since edge filters also change
    // samples to the left of it and above it.
    void Restore() { std::memcpy(work.data(), pristine.data(), work.size()); }
};

// Arg 0: bS 4 on the macroblock edge (1) or bS 2 everywhere (0); arg 1: portable (0) or
// installed (1) table.
void FilterEdges(benchmark::State& state, KemH264EdgeFilterFunc KemH264CodecKernelTable::*slot)
{
    // The slot comes in as a pointer to member, so one body serves the four edge filters and the
    // table is still chosen by argument.
    DeblockData d(state.range(0) != 0);
    const KemH264EdgeFilterFunc f = KAt(state.range(1)).*slot;
    for (auto _ : state)
    {
        // Without this the second iteration would filter samples already smoothed by the first,
        // and the threshold tests would go another way.
        d.Restore();
        f(d.Mb(), Data::kStride, d.alpha, d.beta, d.tc0, d.bS);
        benchmark::ClobberMemory();
    }
    std::string label = state.range(0) ? "macroblock, bS 4 at its edge, " : "macroblock, bS 2, ";
    Count(state, (label + TableName(state.range(1))).c_str());
}
void FilterLumaVertical(benchmark::State& state)
{
    FilterEdges(state, &KemH264CodecKernelTable::filterLumaVerticalEdges);
}
void FilterLumaHorizontal(benchmark::State& state)
{
    FilterEdges(state, &KemH264CodecKernelTable::filterLumaHorizontalEdges);
}
void FilterChromaVertical(benchmark::State& state)
{
    FilterEdges(state, &KemH264CodecKernelTable::filterChromaVerticalEdges);
}
void FilterChromaHorizontal(benchmark::State& state)
{
    FilterEdges(state, &KemH264CodecKernelTable::filterChromaHorizontalEdges);
}
// The luma deblocking of a macroblock as the driver runs it: its inner strengths of both
// directions, the vertical edges, then the horizontal ones (the copy that restores the samples
// included; DeblockRestoreOnly times it alone).
void DeblockLumaMacroblock(benchmark::State& state)
{
    DeblockData d(state.range(0) != 0);
    const KemH264CodecKernelTable& k = KAt(state.range(1));
    KemH264MbRecord mb{};
    mb.kind = KemH264MbKindInter;
    mb.mbTypeCode = KemH264PMbType8x8;
    // Blocks 0, 3, 6, 9, 12 and 15 count as having coefficients, so strengths come from both
    // coefficients and vectors.
    for (int b = 0; b < 16; ++b)
    {
        mb.vectors[b] = KemH264Mv{int16_t(b * 3), int16_t(-b)};
        mb.deblockNonZero[b] = uint8_t(b % 3 == 0);
    }
    uint8_t bS[2][16];
    // Only the four macroblock-edge strengths are copied, the same for both directions. Entries 4
    // … 15 stay unset here, as innerEdgeStrengths writes them in the loop before the filter reads
    // them.
    std::memcpy(bS[0], d.bS, 4);
    std::memcpy(bS[1], d.bS, 4);
    for (auto _ : state)
    {
        d.Restore();
        // Direction 1 is the vertical edges and has to run first: H.264 filters them before the
        // horizontal ones, which take the already filtered samples as input.
        for (int direction = 1; direction >= 0; --direction)
        {
            k.innerEdgeStrengths(&mb, KemH264InnerEdgeBlocks[direction], KemH264InnerEdgePartitions[direction],
                                 KemH264InnerEdgeSubBlocks[direction], direction, 0, bS[direction] + 4);
            (direction ? k.filterLumaVerticalEdges : k.filterLumaHorizontalEdges)(d.Mb(), Data::kStride, d.alpha,
                                                                                  d.beta, d.tc0, bS[direction]);
        }
        benchmark::ClobberMemory();
    }
    std::string label = state.range(0) ? "bS 4 at its edges, " : "bS 2 at its edges, ";
    Count(state, (label + TableName(state.range(1))).c_str());
}
// Subtract this time from that of a filter entry to get the filter alone. The strengths do not
// affect the copy, so either constructor argument would do.
void DeblockRestoreOnly(benchmark::State& state)
{
    DeblockData d(false);
    for (auto _ : state)
    {
        d.Restore();
        benchmark::ClobberMemory();
    }
    Count(state, "the copy the filter entries include");
}

// --- 1, 2, 3, 22, 23: prediction ------------------------------------------------------------
void HalfSamplePlanes(benchmark::State& state)
{
    Data d;
    // 8 * 64 + 8 = 520, the same position as At(8, 8), so the three output planes line up with the
    // source.
    const int32_t off = 8 * Data::kStride + 8;
    const KemH264HalfSamplePlanesFunc f = KAt(state.range(0)).halfSamplePlanes;
    // A macroblock alone, or a 48 × 16 strip (the reference store makes whole rows at once).
    const int32_t width = int32_t(state.range(1));
    for (auto _ : state)
    {
        f(d.At(8, 8), d.scratch[0].data() + off, d.scratch[1].data() + off, d.scratch[2].data() + off, Data::kStride,
          width, 16, d.rows.data() + 2);
        benchmark::ClobberMemory();
    }
    // Items are macroblocks here: a 48-wide strip counts as 48 / 16 = 3 per call, which makes the
    // two widths comparable.
    state.SetItemsProcessed(int64_t(state.iterations()) * width / 16);
    state.SetLabel(TableName(state.range(0)));
}

void InterpolateLuma(benchmark::State& state)
{
    Data d;
    const int32_t size = int32_t(state.range(0)), xFrac = int32_t(state.range(1)), yFrac = int32_t(state.range(2));
    uint8_t dst[16 * 16];
    const KemH264InterpolateFunc f = KAt(state.range(3)).interpolateLuma;
    for (auto _ : state)
    {
        // The six-tap filter reads two samples before and three after the block; for size 16 that
        // is columns 6 … 26, well inside the buffer.
        f(d.At(8, 8), Data::kStride, dst, 16, xFrac, yFrac, size, size);
        benchmark::DoNotOptimize(dst);
    }
    Count(state, TableName(state.range(3)));
}

void InterpolateChroma(benchmark::State& state)
{
    Data d;
    const int32_t size = int32_t(state.range(0));
    uint8_t dst[8 * 8];
    const KemH264InterpolateFunc f = KAt(state.range(1)).interpolateChroma;
    for (auto _ : state)
    {
        // With eighth-sample fractions 3 and 5 all four neighbours take part, with weights 15, 9,
        // 25 and 15 (sum 64), so no shortcut for a zero fraction applies.
        f(d.At(8, 8), Data::kStride, dst, 8, 3, 5, size, size);
        benchmark::DoNotOptimize(dst);
    }
    Count(state, TableName(state.range(1)));
}

void PredictLumaFromHalfSamplePlanes(benchmark::State& state)
{
    Data d;
    // The sample plane and the three half-sample planes must be addressed at the same position.
    // The latter are left at zero, so the predicted values mean nothing here, only the time.
    const uint8_t* planes[4] = {d.At(16, 16), d.scratch[0].data() + 16 * Data::kStride + 16,
                                d.scratch[1].data() + 16 * Data::kStride + 16,
                                d.scratch[2].data() + 16 * Data::kStride + 16};
    // In quarter samples, y 6 is one row and a half. With x 8 (two whole columns) that falls on a
    // half-sample position held in one plane; x 5 leaves a quarter over, which needs an average.
    const KemH264Mv mv = {int16_t(state.range(1)), 6};
    uint8_t dst[16 * 16];
    for (auto _ : state)
    {
        // Called directly and not through a table, so there is no tier argument.
        KemH264PredictLumaFromHalfSamplePlanes(planes, Data::kStride, mv, dst, 16, int32_t(state.range(0)));
        benchmark::DoNotOptimize(dst);
    }
    Count(state, "partition");
}

void WeightLuma8x8(benchmark::State& state)
{
    Data d;
    KemH264WeightTable w{};
    // A weight of 40 over 2^5 scales by 1.25. By H.264's explicit weighting a sample of 100
    // becomes (100 * 40 + 16) >> 5 = 125, then 122 with the offset.
    w.lumaLog2Denominator = 5;
    w.lumaWeight[0] = 40;
    w.lumaOffset[0] = -3;
    const KemH264WeightLumaFunc f = KAt(state.range(0)).weightLuma8x8;
    for (auto _ : state)
    {
        f(&w, 0, d.At(8, 8), Data::kStride);
        benchmark::ClobberMemory();
    }
    Count(state, TableName(state.range(0)));
}

void WeightChroma4x4(benchmark::State& state)
{
    Data d;
    KemH264WeightTable w{};
    w.chromaLog2Denominator = 5;
    w.chromaWeight[0][0] = w.chromaWeight[0][1] = 33;
    const KemH264WeightChromaFunc f = KAt(state.range(0)).weightChroma4x4;
    for (auto _ : state)
    {
        // The two chroma blocks share one buffer and stride but start 16 columns apart, so they do
        // not overlap.
        f(&w, 0, d.At(8, 8), d.At(24, 8), Data::kStride);
        benchmark::ClobberMemory();
    }
    Count(state, TableName(state.range(0)));
}

// --- 4-7: up-sampling ---------------------------------------------------------------------------
void UpscaleMotionVectors(benchmark::State& state)
{
    const KemH264Mv in[4] = {{3, -4}, {5, 6}, {-7, 8}, {9, 10}};
    KemH264Mv out[16];
    const KemH264UpscaleMvFunc f = KAt(state.range(0)).upscaleMotionVectors;
    for (auto _ : state)
    {
        f(out, in);
        benchmark::DoNotOptimize(out);
    }
    Count(state, TableName(state.range(0)));
}

void UpsampleResidual(benchmark::State& state)
{
    Data d;
    const KemH264CodecKernelTable& k = KAt(state.range(1));
    // Both slots have the same function type. Size 8 picks the first, and other values fall
    // through to the 16 form.
    const KemH264CoeffBlockFunc f = state.range(0) == 8 ? k.upsampleResidual8 : k.upsampleResidual16;
    for (auto _ : state)
    {
        f(d.residual.data(), 16, d.out.data(), 16);
        benchmark::ClobberMemory();
    }
    Count(state, TableName(state.range(1)));
}

void UpsampleIntraDyadic(benchmark::State& state)
{
    Data d;
    KemH264IntraUpsample out;
    const KemH264UpsampleIntraFunc f = KAt(state.range(0)).upsampleIntraDyadic;
    for (auto _ : state)
    {
        f(&out, d.samples.data(), d.samples.data() + 512, d.samples.data() + 1024);
        benchmark::DoNotOptimize(out.luma);
    }
    Count(state, TableName(state.range(0)));
}

// --- 8-16, 24-26: transforms and quantisation -------------------------------------------------
void CoeffBlock(benchmark::State& state, KemH264CoeffBlockFunc f, const char* unit, bool levels)
{
    Data d;
    for (auto _ : state)
    {
        f(levels ? d.levels.data() : d.residual.data(), 16, d.out.data(), 16);
        benchmark::ClobberMemory();
    }
    Count(state, unit);
}
void ForwardTransform4x4(benchmark::State& state)
{
    CoeffBlock(state, KAt(state.range(0)).forwardTransform4x4, TableName(state.range(0)), false);
}
void ForwardTransform8x8(benchmark::State& state)
{
    CoeffBlock(state, KAt(state.range(0)).forwardTransform8x8, TableName(state.range(0)), false);
}
void InverseTransform8x8(benchmark::State& state)
{
    CoeffBlock(state, KAt(state.range(0)).inverseTransform8x8, TableName(state.range(0)), true);
}
// Takes no tier, so it is registered without arguments and must not read state.range.
void InvTransform4x4(benchmark::State& state)
{
    CoeffBlock(state, KemH264InvTransform4x4, "4x4 (slice context routine)", true);
}

void Quantize(benchmark::State& state, KemH264QuantizeFunc f, const char* unit)
{
    Data d;
    uint32_t result;
    for (auto _ : state)
    {
        f(d.residual.data(), 16, d.out.data(), 16, 28, 0, &result);
        benchmark::DoNotOptimize(result);
    }
    Count(state, unit);
}
void Quantize4x4(benchmark::State& state)
{
    Quantize(state, KAt(state.range(0)).quantize4x4, TableName(state.range(0)));
}
void Quantize8x8(benchmark::State& state)
{
    Quantize(state, KAt(state.range(0)).quantize8x8, TableName(state.range(0)));
}
void QuantizeLumaDc4x4(benchmark::State& state)
{
    Data d;
    uint32_t result;
    const KemH264QuantizeLumaDcFunc f = KAt(state.range(0)).quantizeLumaDc4x4;
    for (auto _ : state)
    {
        // Stride 4 on both sides: the DC block is the first 16 values, tightly packed, unlike the
        // stride 16 of the other quantisers.
        f(d.residual.data(), 4, d.out.data(), 4, 28, &result);
        benchmark::DoNotOptimize(result);
    }
    Count(state, TableName(state.range(0)));
}
void QuantizeChromaDc2x2(benchmark::State& state)
{
    Data d;
    uint32_t result;
    const KemH264QuantizeChromaDcFunc f = KAt(state.range(0)).quantizeChromaDc2x2;
    for (auto _ : state)
    {
        f(d.residual.data(), d.out.data(), 28, 1, &result);
        benchmark::DoNotOptimize(result);
    }
    Count(state, TableName(state.range(0)));
}

void Dequantize(benchmark::State& state, KemH264DequantizeFunc f, const char* unit)
{
    Data d;
    for (auto _ : state)
    {
        f(d.levels.data(), 16, d.out.data(), 16, 28);
        benchmark::ClobberMemory();
    }
    Count(state, unit);
}
void Dequantize4x4(benchmark::State& state)
{
    Dequantize(state, KAt(state.range(0)).dequantize4x4, TableName(state.range(0)));
}
void Dequantize8x8(benchmark::State& state)
{
    Dequantize(state, KAt(state.range(0)).dequantize8x8, TableName(state.range(0)));
}

void TransformQuantizeLuma16x16(benchmark::State& state)
{
    Data d;
    uint8_t coded;
    const KemH264TransformQuantizeLumaFunc f = KAt(state.range(0)).transformQuantizeLuma16x16;
    for (auto _ : state)
    {
        // The kernel works in place, so the residual is copied back first; otherwise the next call
        // would transform its own output. 512 bytes are the 256 coefficients of the block, and the
        // copy is part of the time.
        std::memcpy(d.out.data(), d.residual.data(), 512);
        f(d.out.data(), 28, 0, &coded);
        benchmark::DoNotOptimize(coded);
    }
    Count(state, TableName(state.range(0)));
}
void TransformQuantizeChroma(benchmark::State& state)
{
    Data d;
    uint8_t u, v;
    const KemH264TransformQuantizeChromaFunc f = KAt(state.range(0)).transformQuantizeChroma;
    for (auto _ : state)
    {
        // 256 bytes are 128 coefficients, two 8 × 8 chroma planes one after the other, restored
        // because this kernel too overwrites its input.
        std::memcpy(d.out.data(), d.residual.data(), 256);
        f(d.out.data(), 28, 0, &u, &v);
        benchmark::DoNotOptimize(u);
        benchmark::DoNotOptimize(v);
    }
    Count(state, TableName(state.range(0)));
}
void DropSmallChromaDc(benchmark::State& state)
{
    // The levels come back whole before each call, as the chroma DC quantiser writes them; four
    // patterns in turn: one plane cleared, both cleared (the flag too), nothing, nothing to clear.
    static const int16_t kDc[4][8] = {
        {1, 0, 0, 0, 0, -1, 1, 0}, {0, 0, -1, 0, 0, 0, 0, 0}, {3, -2, 0, 1, 0, 0, 5, 0}, {0, 0, 0, 0, 0, 0, 0, 0}};
    int16_t dc[8];
    uint8_t flag = 1;
    size_t pattern = 0;
    const KemH264DropSmallChromaDcFunc f = KAt(state.range(0)).dropSmallChromaDc;
    for (auto _ : state)
    {
        std::memcpy(dc, kDc[pattern], sizeof(dc));
        // The mask wraps 3 back to 0 and relies on kDc having exactly four rows. The reported time
        // is thus a mean over the patterns.
        pattern = (pattern + 1) & 3;
        // Set again for each call, because the kernel may have cleared it on the previous pattern.
        flag = 1;
        f(dc, &flag);
        benchmark::DoNotOptimize(dc);
        benchmark::DoNotOptimize(flag);
    }
    Count(state, TableName(state.range(0)));
}
} // namespace

BENCHMARK(NonZeroBlocks4x4)->Arg(0)->Arg(1);
// Table first, width second: six runs. The order of the lists has to match the state.range indices
// in the function, and it differs between benchmarks.
BENCHMARK(HalfSamplePlanes)->ArgsProduct({{0, 1, 2}, {16, 48}});
BENCHMARK(WeightLuma8x8)->Arg(0)->Arg(1);
BENCHMARK(WeightChroma4x4)->Arg(0)->Arg(1);
BENCHMARK(UpscaleMotionVectors)->Arg(0)->Arg(1);
// Here the size comes first and the table second.
BENCHMARK(UpsampleResidual)->ArgsProduct({{8, 16}, {0, 1}});
BENCHMARK(UpsampleIntraDyadic)->Arg(0)->Arg(1);
BENCHMARK(ForwardTransform4x4)->Arg(0)->Arg(1);
BENCHMARK(Quantize4x4)->Arg(0)->Arg(1);
BENCHMARK(ForwardTransform8x8)->Arg(0)->Arg(1);
BENCHMARK(Quantize8x8)->Arg(0)->Arg(1);
BENCHMARK(QuantizeLumaDc4x4)->Arg(0)->Arg(1);
BENCHMARK(QuantizeChromaDc2x2)->Arg(0)->Arg(1);
BENCHMARK(Dequantize4x4)->Arg(0)->Arg(1);
BENCHMARK(InverseTransform8x8)->Arg(0)->Arg(1);
BENCHMARK(Dequantize8x8)->Arg(0)->Arg(1);
BENCHMARK(InnerEdgeStrengths)->Arg(0)->Arg(1);
// Edge strength first, then the table, giving four runs; the other edge filters and
// DeblockLumaMacroblock use the same order.
BENCHMARK(FilterLumaVertical)->ArgsProduct({{0, 1}, {0, 1}});
BENCHMARK(FilterChromaVertical)->ArgsProduct({{0, 1}, {0, 1}});
BENCHMARK(FilterLumaHorizontal)->ArgsProduct({{0, 1}, {0, 1}});
BENCHMARK(FilterChromaHorizontal)->ArgsProduct({{0, 1}, {0, 1}});
BENCHMARK(DeblockLumaMacroblock)->ArgsProduct({{0, 1}, {0, 1}});
BENCHMARK(DeblockRestoreOnly);
// Sizes 16, 8, 4 at the positions a (1, 0), j (2, 2) and r (3, 3).
BENCHMARK(InterpolateLuma)
    ->ArgsProduct({{16, 8, 4}, {1}, {0}, {0, 1}})
    ->ArgsProduct({{16, 8, 4}, {2}, {2}, {0, 1}})
    ->ArgsProduct({{16, 8, 4}, {3}, {3}, {0, 1}});
// Sizes 8, 4 and 2 on all three tables, nine runs.
BENCHMARK(InterpolateChroma)->ArgsProduct({{8, 4, 2}, {0, 1, 2}});
BENCHMARK(TransformQuantizeLuma16x16)->Arg(0)->Arg(1)->Arg(2);
BENCHMARK(TransformQuantizeChroma)->Arg(0)->Arg(1)->Arg(2);
BENCHMARK(DropSmallChromaDc)->Arg(0)->Arg(1);
BENCHMARK(InvTransform4x4);
// Partition types 0 (16x16), 3 (8x8), 6 (4x4); vector x 8 copies, 5 averages two planes.
BENCHMARK(PredictLumaFromHalfSamplePlanes)->ArgsProduct({{0, 3, 6}, {8, 5}});
