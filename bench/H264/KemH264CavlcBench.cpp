// The CAVLC and CABAC residual writers over the levels of a 720p intra picture (every 4 × 4 block
// of intra 16 × 16 luma DC and AC and of chroma DC and AC, coded at QP 26 from a synthetic
// textured picture by the encoder's macroblock routines), one picture per iteration, each beside
// the decoder's residual reader of the same coder reading those levels back.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "H264/KemH264BitWriter.h"
#include "H264/KemH264Bitstream.h"
#include "H264/KemH264Cabac.h"
#include "H264/KemH264CabacEncoder.h"
#include "H264/KemH264EncCavlc.h"
#include "H264/KemH264EncMacroblock.h"
#include "H264/KemH264EncReconstruction.h"
#include "H264/KemH264IntraPrediction.h"
#include "H264/KemH264MbParse.h"
#include "H264/KemH264MbRecord.h"

namespace
{
struct Block
{
    int16_t levels[16];
    int32_t stride;
    uint32_t first, last, tokenClass, category; // category: the CABAC block category
};

// The residual blocks of one picture, in coding order.
std::vector<Block> PictureBlocks()
{
    constexpr int32_t kW = 1280, kH = 720, kQp = 26;
    std::vector<uint8_t> source(size_t(kW * kH)), recon(size_t(kW * kH)), sourceC(size_t(kW * kH / 2)),
        reconC(size_t(kW * kH / 2));
    uint32_t s = 12345;
    for (int32_t y = 0; y < kH; ++y)
        for (int32_t x = 0; x < kW; ++x)
        {
            s = s * 1664525u + 1013904223u;
            source[size_t(y * kW + x)] = uint8_t(128 + 60 * ((x / 9 + y / 7) % 3 - 1) + int32_t(s >> 28));
        }
    for (size_t i = 0; i < sourceC.size(); ++i)
        sourceC[i] = uint8_t(100 + (i * 7 % 50));
    std::vector<Block> blocks;
    KemH264EncMacroblock mb;
    auto add = [&blocks](const int16_t* levels, int32_t stride, uint32_t first, uint32_t last, uint32_t cls,
                         int32_t rows, int32_t columns, uint32_t category)
    {
        Block b{};
        for (int32_t y = 0; y < rows; ++y)
            for (int32_t x = 0; x < columns; ++x)
                b.levels[y * columns + x] = levels[y * stride + x];
        b.stride = columns;
        b.first = first, b.last = last, b.tokenClass = cls, b.category = category;
        blocks.push_back(b);
    };
    const int32_t cw = kW / 2;
    for (int32_t my = 0; my < kH / 16; ++my)
        for (int32_t mx = 0; mx < kW / 16; ++mx)
        {
            KemH264EncMacroblockInit(&mb);
            const uint32_t flags = (mx ? 8u : 0u) | (my ? 4u : 0u) | (mx && my ? 1u : 0u);
            const int32_t at = 16 * my * kW + 16 * mx, atC = 8 * my * cw + 8 * mx;
            int16_t residual[256], residualC[2][64];
            KemH264PredictIntra16x16(recon.data() + at, kW, mb.intra16x16Prediction, 16, flags, 2);
            KemH264EncCodeIntra16x16(source.data() + at, kW, residual, 16, recon.data() + at, kW, &mb, kQp);
            uint8_t* cb = reconC.data() + atC;
            uint8_t* cr = reconC.data() + kW * kH / 4 + atC;
            KemH264PredictIntraChroma(cb, cw, mb.intraChromaPrediction[0], 8, flags, 0);
            KemH264PredictIntraChroma(cr, cw, mb.intraChromaPrediction[1], 8, flags, 0);
            KemH264EncCodeIntraChroma(sourceC.data() + atC, sourceC.data() + kW * kH / 4 + atC, cw, residualC[0],
                                      residualC[1], 8, cb, cr, cw, &mb, KemH264ChromaQp(kQp));
            add(mb.lumaDc, 4, 0, 15, 0, 4, 4, 0);
            if (mb.intraLumaPattern)
                for (uint32_t k = 0; k < 16; ++k)
                    add(mb.intraLuma + KemH264EncLumaBlockOffset(k), 8, 1, 15, 1, 4, 4, 1);
            if (mb.intraChromaPattern)
                for (int p = 0; p < 2; ++p)
                    add(mb.intraChromaDc + 4 * p, 2, 0, 3, 4, 2, 2, 3);
            if (mb.intraChromaPattern == 2)
                for (int b = 0; b < 8; ++b)
                    add(mb.intraChroma + 16 * b, 4, 1, 15, 0, 4, 4, 4);
        }
    return blocks;
}

void CavlcWrite720pIntra(benchmark::State& state)
{
    const std::vector<Block> blocks = PictureBlocks();
    std::vector<uint8_t> buffer(4 << 20);
    KemH264Bitstream bs;
    uint64_t bits = 0;
    for (auto _ : state)
    {
        KemH264BitstreamInit(&bs, buffer.data(), uint32_t(buffer.size()));
        KemH264BitstreamReset(&bs);
        uint8_t total = 0;
        for (const Block& b : blocks)
            KemH264EncWriteResidualCavlc(&bs, b.levels, b.stride, b.first, b.last, b.tokenClass, &total, false, 0);
        bits = bs.bitPosition;
        benchmark::DoNotOptimize(buffer.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations() * blocks.size()));
    state.counters["bits"] = double(bits);
    state.counters["blocks"] = double(blocks.size());
}
BENCHMARK(CavlcWrite720pIntra)->Unit(benchmark::kMicrosecond);

void CavlcRead720pIntra(benchmark::State& state)
{
    const std::vector<Block> blocks = PictureBlocks();
    std::vector<uint8_t> buffer(4 << 20);
    KemH264Bitstream bs;
    KemH264BitstreamInit(&bs, buffer.data(), uint32_t(buffer.size()));
    KemH264BitstreamReset(&bs);
    uint8_t total = 0;
    for (const Block& b : blocks)
        KemH264EncWriteResidualCavlc(&bs, b.levels, b.stride, b.first, b.last, b.tokenClass, &total, false, 0);
    const uint32_t size = (bs.bitPosition + 7) / 8;
    int16_t levels[16];
    for (auto _ : state)
    {
        KemH264BitstreamInit(&bs, buffer.data(), size);
        uint32_t longest = 0;
        for (const Block& b : blocks)
            KemH264ResidualBlockCavlc(&bs, levels, uint32_t(b.stride), b.first, b.last, b.tokenClass, &total, false, 0,
                                      &longest);
        benchmark::DoNotOptimize(levels);
    }
    state.SetItemsProcessed(int64_t(state.iterations() * blocks.size()));
}
BENCHMARK(CavlcRead720pIntra)->Unit(benchmark::kMicrosecond);

// CABAC: one slice of the picture's blocks, contexts initialised per picture as a slice does.
void CabacWriteBlocks(const std::vector<Block>& blocks, KemH264Bitstream* bs, KemH264CabacContext* contexts)
{
    KemH264CabacInitContexts(contexts, KemH264SliceTypeI, 26, 0);
    KemH264CabacEncoder engine;
    KemH264CabacEncoderInit(&engine);
    uint8_t total = 0;
    for (const Block& b : blocks)
        KemH264CabacWriteResidualBlock(
            &engine, bs, contexts + KemH264CabacCtxCodedBlockFlag + 4 * b.category, 0,
            contexts + KemH264CabacSignificantBase[b.category], contexts + KemH264CabacLastBase[b.category],
            contexts + KemH264CabacLevelBase[b.category], b.levels, uint32_t(b.stride), b.first, b.last, &total);
    KemH264CabacEncodeTerminate(&engine, bs, 1);
    KemH264CabacEncoderFlush(&engine, bs);
}

void CabacWrite720pIntra(benchmark::State& state)
{
    const std::vector<Block> blocks = PictureBlocks();
    std::vector<uint8_t> buffer(4 << 20);
    KemH264Bitstream bs;
    KemH264CabacContext contexts[KemH264CabacContextCount];
    uint64_t bits = 0;
    for (auto _ : state)
    {
        KemH264BitstreamInit(&bs, buffer.data(), uint32_t(buffer.size()));
        KemH264BitstreamReset(&bs);
        CabacWriteBlocks(blocks, &bs, contexts);
        bits = bs.bitPosition;
        benchmark::DoNotOptimize(buffer.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations() * blocks.size()));
    state.counters["bits"] = double(bits);
}
BENCHMARK(CabacWrite720pIntra)->Unit(benchmark::kMicrosecond);

void CabacRead720pIntra(benchmark::State& state)
{
    const std::vector<Block> blocks = PictureBlocks();
    std::vector<uint8_t> buffer(4 << 20);
    KemH264Bitstream bs;
    KemH264CabacContext contexts[KemH264CabacContextCount];
    KemH264BitstreamInit(&bs, buffer.data(), uint32_t(buffer.size()));
    KemH264BitstreamReset(&bs);
    CabacWriteBlocks(blocks, &bs, contexts);
    const uint32_t size = bs.bitPosition / 8;
    int16_t levels[16];
    for (auto _ : state)
    {
        KemH264BitstreamInit(&bs, buffer.data(), size);
        KemH264CabacInitContexts(contexts, KemH264SliceTypeI, 26, 0);
        KemH264CabacEngine engine;
        KemH264CabacInitEngine(&engine, &bs);
        uint32_t count = 0;
        for (const Block& b : blocks)
            KemH264ResidualBlockCabac(&engine, &bs, contexts, b.category, 0, levels, uint32_t(b.stride), b.first,
                                      b.last, &count);
        benchmark::DoNotOptimize(levels);
    }
    state.SetItemsProcessed(int64_t(state.iterations() * blocks.size()));
}
BENCHMARK(CabacRead720pIntra)->Unit(benchmark::kMicrosecond);
} // namespace
