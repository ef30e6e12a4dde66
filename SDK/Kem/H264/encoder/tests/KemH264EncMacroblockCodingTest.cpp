// The encoder's macroblock residual coding and reconstruction: reconstruction of random levels of
// every macroblock kind at every QP against the standard's inverse process written out here
// (clauses 8.5.10 to 8.5.12 for flat scaling; the 8 × 8 path through the decoder's kernels),
// the coefficient cost and decimation cases, the chroma DC drop at luma QP 17 against 18, and the
// quality-layer accumulation.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "H264/common/KemH264CodecKernels.h"
#include "H264/encoder/KemH264EncMacroblock.h"
#include "H264/encoder/KemH264EncReconstruction.h"
#include "H264/encoder/KemH264EncResidual.h"
#include "H264/encoder/KemH264EncoderKernels.h"
#include "H264/common/KemH264MbRecord.h"
#include "H264/common/KemH264Reconstruction.h"

namespace
{
// ===== the standard's inverse process, written out ============================================

const int32_t kNorm4[6][3] = {{10, 16, 13}, {11, 18, 14}, {13, 20, 16}, {14, 23, 18}, {16, 25, 20}, {18, 29, 23}};

int32_t LevelScale4x4(int32_t m, int32_t i, int32_t j)
{
    const int32_t cls = (i % 2 == 0 && j % 2 == 0) ? 0 : (i % 2 == 1 && j % 2 == 1) ? 1 : 2;
    return 16 * kNorm4[m][cls];
}

// Clause 8.5.12.1 for positions other than a separately coded DC.
int32_t Scale4x4(int32_t c, int32_t qp, int32_t i, int32_t j)
{
    const int32_t ls = LevelScale4x4(qp % 6, i, j);
    return qp >= 24 ? c * ls * (1 << (qp / 6 - 4)) : (c * ls + (1 << (3 - qp / 6))) >> (4 - qp / 6);
}

// Clause 8.5.12.2 with (x + 32) >> 6.
void Inverse4x4(const int32_t d[16], int32_t r[16])
{
    int32_t f[16];
    for (int i = 0; i < 4; ++i)
    {
        const int32_t* x = d + 4 * i;
        const int32_t e0 = x[0] + x[2], e1 = x[0] - x[2], e2 = (x[1] >> 1) - x[3], e3 = x[1] + (x[3] >> 1);
        f[4 * i] = e0 + e3, f[4 * i + 1] = e1 + e2, f[4 * i + 2] = e1 - e2, f[4 * i + 3] = e0 - e3;
    }
    for (int j = 0; j < 4; ++j)
    {
        const int32_t g0 = f[j] + f[8 + j], g1 = f[j] - f[8 + j], g2 = (f[4 + j] >> 1) - f[12 + j],
                      g3 = f[4 + j] + (f[12 + j] >> 1);
        const int32_t h[4] = {g0 + g3, g1 + g2, g1 - g2, g0 - g3};
        for (int i = 0; i < 4; ++i)
            r[4 * i + j] = (h[i] + 32) >> 6;
    }
}

uint8_t Clip1(int32_t v)
{
    return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v);
}

// One 4 × 4 block: levels (raster, stride `ls`), the DC given separately when dc != nullptr.
void DecodeBlock4x4(const int16_t* levels, int32_t ls, const int32_t* dc, int32_t qp, int32_t r[16])
{
    int32_t d[16];
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            d[4 * i + j] = Scale4x4(levels[i * ls + j], qp, i, j);
    if (dc)
        d[0] = *dc;
    Inverse4x4(d, r);
}

// Clause 8.5.11: the chroma DC of one plane from its four levels.
void DecodeChromaDc(const int16_t* c, int32_t qp, int32_t dc[4])
{
    const int32_t f[4] = {c[0] + c[1] + c[2] + c[3], c[0] - c[1] + c[2] - c[3], c[0] + c[1] - c[2] - c[3],
                          c[0] - c[1] - c[2] + c[3]};
    for (int k = 0; k < 4; ++k)
        dc[k] = (f[k] * LevelScale4x4(qp % 6, 0, 0) * (1 << (qp / 6))) >> 5;
}

// A reconstructed 16 × 16 luma and two 8 × 8 chroma planes.
struct Picture
{
    uint8_t y[256], cb[64], cr[64];
};

// Decodes luma levels in the work record's quadrant layout (4 × 4 or 8 × 8 transform) with
// optional base residual and prediction.
void DecodeLuma(const int16_t* levels, bool t8, int32_t qp, const uint8_t* prediction, const int16_t* base,
                uint8_t* out)
{
    int32_t residual[256];
    if (t8)
    {
        const KemH264CodecKernelTable* k = KemH264CodecKernelTablePortable();
        for (int q = 0; q < 4; ++q)
        {
            int16_t scaled[64], res[64];
            k->dequantize8x8(levels + 64 * q, 8, scaled, 8, qp);
            k->inverseTransform8x8(scaled, 8, res, 8);
            for (int i = 0; i < 64; ++i)
                residual[(8 * (q / 2) + i / 8) * 16 + 8 * (q % 2) + i % 8] = res[i];
        }
    }
    else
        for (uint32_t b = 0; b < 16; ++b)
        {
            int32_t r[16];
            DecodeBlock4x4(levels + KemH264EncLumaBlockOffset(b), 8, nullptr, qp, r);
            const int32_t x = 8 * int32_t(b / 4 % 2) + 4 * int32_t(b % 2),
                          y = 8 * int32_t(b / 8) + 4 * int32_t(b / 2 % 2);
            for (int i = 0; i < 16; ++i)
                residual[(y + i / 4) * 16 + x + i % 4] = r[i];
        }
    for (int i = 0; i < 256; ++i)
        out[i] = Clip1(prediction[i] + residual[i] + (base ? base[i] : 0));
}

void DecodeChroma(const int16_t* levels128, const int16_t* dcLevels8, int32_t qp, const uint8_t (*prediction)[64],
                  const int16_t (*base)[64], uint8_t* cb, uint8_t* cr)
{
    uint8_t* outs[2] = {cb, cr};
    for (int p = 0; p < 2; ++p)
    {
        int32_t dc[4];
        DecodeChromaDc(dcLevels8 + 4 * p, qp, dc);
        for (int j = 0; j < 4; ++j)
        {
            int32_t r[16];
            DecodeBlock4x4(levels128 + 64 * p + 16 * j, 4, &dc[j], qp, r);
            for (int i = 0; i < 16; ++i)
            {
                const int at = (4 * (j / 2) + i / 4) * 8 + 4 * (j % 2) + i % 4;
                outs[p][at] = Clip1(prediction[p][at] + r[i] + (base ? base[p][at] : 0));
            }
        }
    }
}

struct Random
{
    uint32_t s;
    uint32_t Next() { return s = s * 1664525u + 1013904223u; }
    int32_t Range(int32_t lo, int32_t hi) { return lo + int32_t((Next() >> 8) % uint32_t(hi - lo + 1)); }
};

// Sparse levels small enough that every scaled value stays well inside 16 bits.
void FillLevels(Random& r, int16_t* levels, int n, int32_t qp, int32_t scale)
{
    const int32_t bound = std::max(1, 1500 / (scale << (qp / 6)));
    for (int i = 0; i < n; ++i)
        levels[i] = int16_t(r.Range(0, 3) == 0 ? r.Range(-bound, bound) : 0);
}

// Sample offset of luma block k (quadrant order) in a 16-wide macroblock.
int32_t BlockAt(uint32_t k)
{
    return int32_t(8 * (k / 4 % 2) + 4 * (k % 2)) + 16 * int32_t(8 * (k / 8) + 4 * (k / 2 % 2));
}

std::string Where(const char* kind, int32_t qp)
{
    return std::string(kind) + " qp " + std::to_string(qp);
}
} // namespace

namespace
{
void CheckReconstructionAtEveryQp()
{
    Random r{2024};
    for (int32_t qp = 0; qp <= 51; ++qp)
    {
        const int32_t qpc = KemH264ChromaQp(qp);
        for (int kind = 0; kind < 4; ++kind) // 4 × 4, 8 × 8, each without and with residual prediction
        {
            const bool t8 = kind & 1, rp = kind & 2;
            KemH264EncMacroblock mb;
            KemH264EncMacroblockInit(&mb);
            for (uint8_t& v : mb.interLumaPrediction)
                v = uint8_t(r.Next() >> 24);
            for (auto& plane : mb.interChromaPrediction)
                for (uint8_t& v : plane)
                    v = uint8_t(r.Next() >> 24);
            for (int16_t& v : mb.baseLumaResidual)
                v = int16_t(r.Range(-40, 40));
            for (auto& plane : mb.baseChromaResidual)
                for (int16_t& v : plane)
                    v = int16_t(r.Range(-40, 40));
            FillLevels(r, mb.interLuma, 256, qp, t8 ? 32 : 25);
            FillLevels(r, mb.interChroma, 128, qpc, 25);
            FillLevels(r, mb.interChromaDc, 8, qpc, 100);
            for (int b = 0; b < 8; ++b)
                mb.interChroma[16 * b] = 0; // the DC of a chroma block is coded apart

            int16_t scratch[3][256], residual[3][256];
            Picture got, want;
            KemH264EncReconstructMacroblock(scratch[0], scratch[1], scratch[2], 16, 8, residual[0], residual[1],
                                            residual[2], 16, 8, got.y, got.cb, got.cr, 16, 8, &mb, qp, qpc, t8, rp);
            DecodeLuma(mb.interLuma, t8, qp, mb.interLumaPrediction, rp ? mb.baseLumaResidual : nullptr, want.y);
            DecodeChroma(mb.interChroma, mb.interChromaDc, qpc, mb.interChromaPrediction,
                         rp ? mb.baseChromaResidual : nullptr, want.cb, want.cr);
            const std::string where =
                Where(t8 ? (rp ? "inter 8x8 + base" : "inter 8x8") : (rp ? "inter 4x4 + base" : "inter 4x4"), qp);
            ASSERT_EQ(0, std::memcmp(got.y, want.y, 256)) << where;
            ASSERT_EQ(0, std::memcmp(got.cb, want.cb, 64)) << where;
            ASSERT_EQ(0, std::memcmp(got.cr, want.cr, 64)) << where;
        }

        // Intra 4 × 4, 16 × 16 and chroma coded from random sources: the reconstruction equals the
        // decoding of the levels they produced.
        KemH264EncMacroblock mb;
        KemH264EncMacroblockInit(&mb);
        uint8_t source[256], sourceC[2][64];
        for (uint8_t& v : source)
            v = uint8_t(r.Next() >> 24);
        for (auto& plane : sourceC)
            for (uint8_t& v : plane)
                v = uint8_t(r.Next() >> 24);
        for (auto& block : mb.intra4x4Prediction)
            for (uint8_t& v : block)
                v = uint8_t(r.Next() >> 24);
        for (uint8_t& v : mb.intra16x16Prediction)
            v = uint8_t(r.Next() >> 24);
        for (auto& plane : mb.intraChromaPrediction)
            for (uint8_t& v : plane)
                v = uint8_t(r.Next() >> 24);

        for (uint32_t k = 0; k < 16; ++k)
        {
            const int32_t at = BlockAt(k);
            int16_t res[16];
            uint8_t out[16], want[16];
            KemH264EncCodeIntra4x4Block(source + at, 16, res, 4, out, 4, &mb, qp, k);
            int32_t rr[16];
            DecodeBlock4x4(mb.intraLuma + KemH264EncLumaBlockOffset(k), 8, nullptr, qp, rr);
            for (int i = 0; i < 16; ++i)
                want[i] = Clip1(mb.intra4x4Prediction[k][i] + rr[i]);
            ASSERT_EQ(0, std::memcmp(out, want, 16)) << Where("intra 4x4", qp) << " block " << k;
        }

        {
            int16_t res[256];
            uint8_t out[256];
            KemH264EncCodeIntra16x16(source, 16, res, 16, out, 16, &mb, qp);
            // Clause 8.5.10: the DC levels through H c H and the DC scaling.
            int32_t f[16], dc[16];
            KemH264Hadamard4x4(mb.lumaDc, 4, f);
            for (int i = 0; i < 16; ++i)
            {
                const int32_t ls = LevelScale4x4(qp % 6, 0, 0);
                dc[i] = qp >= 36 ? f[i] * ls * (1 << (qp / 6 - 6)) : (f[i] * ls + (1 << (5 - qp / 6))) >> (6 - qp / 6);
            }
            for (uint32_t k = 0; k < 16; ++k)
            {
                int32_t rr[16];
                DecodeBlock4x4(mb.intraLuma + KemH264EncLumaBlockOffset(k), 8, &dc[KemH264RasterToBlock[k]], qp, rr);
                const int32_t at = BlockAt(k);
                for (int i = 0; i < 16; ++i)
                {
                    const int32_t p = at + (i / 4) * 16 + i % 4;
                    ASSERT_EQ(out[p], Clip1(mb.intra16x16Prediction[p] + rr[i]))
                        << Where("intra 16x16", qp) << " block " << k;
                }
            }
        }

        {
            int16_t res[2][64];
            Picture got, want;
            KemH264EncCodeIntraChroma(sourceC[0], sourceC[1], 8, res[0], res[1], 8, got.cb, got.cr, 8, &mb, qpc);
            int16_t ac[128];
            std::memcpy(ac, mb.intraChroma, sizeof(ac));
            DecodeChroma(ac, mb.intraChromaDc, qpc, mb.intraChromaPrediction, nullptr, want.cb, want.cr);
            ASSERT_EQ(0, std::memcmp(got.cb, want.cb, 64)) << Where("intra chroma", qpc);
            ASSERT_EQ(0, std::memcmp(got.cr, want.cr, 64)) << Where("intra chroma", qpc);
        }

        // An inter macroblock coded from a random source and reconstructed at once.
        for (int t8 = 0; t8 < 2; ++t8)
        {
            KemH264EncMacroblock inter;
            KemH264EncMacroblockInit(&inter);
            std::memcpy(inter.interLumaPrediction, mb.intra16x16Prediction, 256);
            std::memcpy(inter.interChromaPrediction, mb.intraChromaPrediction, sizeof(inter.interChromaPrediction));
            int16_t scratch[3][256], residual[3][256];
            Picture got, want;
            const uint8_t flag = uint8_t(t8);
            KemH264EncCodeInterMacroblock(source, sourceC[0], sourceC[1], 16, 8, scratch[0], scratch[1], scratch[2], 16,
                                          8, residual[0], residual[1], residual[2], 16, 8, got.y, got.cb, got.cr, 16, 8,
                                          &inter, qp, qpc, 0, &flag, 1, 1);
            DecodeLuma(inter.interLuma, t8, qp, inter.interLumaPrediction, nullptr, want.y);
            int16_t ac[128];
            std::memcpy(ac, inter.interChroma, sizeof(ac));
            DecodeChroma(ac, inter.interChromaDc, qpc, inter.interChromaPrediction, nullptr, want.cb, want.cr);
            ASSERT_EQ(0, std::memcmp(got.y, want.y, 256)) << Where("coded inter", qp) << " t8 " << t8;
            ASSERT_EQ(0, std::memcmp(got.cb, want.cb, 64)) << Where("coded inter", qp);
            ASSERT_EQ(0, std::memcmp(got.cr, want.cr, 64)) << Where("coded inter", qp);
        }
    }
}
} // namespace

// With the portable kernels and with every tier the processor offers (codec and encoder tables).
TEST(KemH264EncMacroblockCoding, ReconstructionIsTheStandardInverseAtEveryQp)
{
    const KemH264CodecKernelTable codec = KemH264CodecKernels;
    const KemH264EncoderKernelTable encoder = KemH264EncoderKernels;
    for (const KemH264CodecKernelTier tier :
         {KemH264CodecKernelTierPortable, KemH264CodecKernelTierSse2, KemH264CodecKernelTierAvx2})
    {
        SCOPED_TRACE(testing::Message() << "tier " << int(tier));
        KemH264CodecKernelTableLoad(&KemH264CodecKernels, tier);
        KemH264EncoderKernelTableLoad(&KemH264EncoderKernels, tier);
        CheckReconstructionAtEveryQp();
    }
    KemH264CodecKernels = codec;
    KemH264EncoderKernels = encoder;
}

TEST(KemH264EncMacroblockCoding, CoefficientCostRuns)
{
    struct Case
    {
        const char* what;
        std::vector<std::pair<int, int>> levels; // (zig-zag position, level) in block 0
        uint32_t cost;
    };
    const Case cases[] = {
        {"nothing", {}, 0},
        {"run 0", {{0, 1}}, 3},
        {"runs 1 and 2", {{1, -1}, {4, 1}}, 2 + 2},
        {"runs 3, 4, 5", {{3, 1}, {8, -1}, {14, 1}}, 1 + 1 + 1},
        {"run 6 and more is free", {{6, 1}, {15, 1}}, 0},
        {"a magnitude of 2", {{0, 1}, {9, 2}}, 255},
    };
    for (const Case& c : cases)
    {
        int16_t block[16] = {};
        for (const auto& l : c.levels)
            block[KemH264ZigZag4x4[l.first]] = int16_t(l.second);
        EXPECT_EQ(KemH264EncCoefficientCost(block, 1, 4), c.cost) << c.what;
    }
    // Four blocks of a quadrant read at 0, 4, 32, 36 with stride 8; runs restart per block.
    int16_t quadrant[64] = {};
    quadrant[0] = 1;      // block 0, run 0: 3
    quadrant[36 + 8] = 1; // block 3, raster 4 = zig-zag 2: 2
    EXPECT_EQ(KemH264EncCoefficientCost(quadrant, 4, 8), 5u);
}

namespace
{
// A residual in the work record's luma layout that, at QP 28 (inter), quantises to one level:
// +-1 per block as asked, at zig-zag position 0 (flat block of value a) or 3 (rows a, -a, -a, a).
void PutLumaResidual(KemH264EncMacroblock& mb, uint32_t block, int32_t zigzag, int32_t a)
{
    int16_t* b = mb.interLuma + KemH264EncLumaBlockOffset(block);
    static const int32_t kRows[4] = {1, -1, -1, 1};
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            b[8 * y + x] = int16_t(zigzag == 0 ? a : a * kRows[y]);
}
} // namespace

TEST(KemH264EncMacroblockCoding, DecimationOfSparseSmallLevels)
{
    const uint8_t t4 = 0, t8 = 1;
    struct Case
    {
        const char* what;
        std::vector<std::vector<int32_t>> luma; // (block, zig-zag position 0 or 3, residual amplitude)
        uint32_t intra, decimate;
        const uint8_t* transform;
        uint8_t pattern;
    };
    const Case cases[] = {
        {"one +1 at position 0: cost 3", {{5, 0, 4}}, 0, 1, &t4, 0},
        {"one +1 at position 0, 8x8 transform", {{5, 0, 4}}, 0, 1, &t8, 0},
        {"two quadrants with a -1 at position 3", {{0, 3, -4}, {12, 3, -4}}, 0, 1, &t4, 0},
        {"a level 2 survives and keeps the -1s", {{0, 3, -4}, {12, 3, -4}, {6, 0, 8}}, 0, 1, &t4, 0x2},
        {"intra: nothing dropped", {{5, 0, 4}}, 1, 1, &t4, 0x2},
        {"decimation off: nothing dropped", {{0, 3, -4}, {12, 3, -4}}, 0, 0, &t4, 0x9},
    };
    for (const Case& c : cases)
    {
        KemH264EncMacroblock mb;
        KemH264EncMacroblockInit(&mb);
        for (const auto& l : c.luma)
            PutLumaResidual(mb, uint32_t(l[0]), l[1], l[2]);
        KemH264EncTransformQuantizeResidual(&mb, 28, 28, c.intra, c.transform, c.decimate);
        EXPECT_EQ(mb.interLumaPattern, c.pattern) << c.what;
        for (uint32_t q = 0; q < 4; ++q)
        {
            bool any = false;
            for (int i = 0; i < 64; ++i)
                any = any || mb.interLuma[64 * q + i] != 0;
            EXPECT_EQ(any, (c.pattern >> q & 1) != 0) << c.what << " quadrant " << q;
        }
    }
    {
        // The level-2 case: the quadrant with the 2 survives though the -1 quadrants cost 1 each
        // (their per-quadrant cost is at most 4, so they go), the total being above 5.
        KemH264EncMacroblock mb;
        KemH264EncMacroblockInit(&mb);
        PutLumaResidual(mb, 6, 0, 8);
        KemH264EncTransformQuantizeResidual(&mb, 28, 28, 0, &t4, 1);
        EXPECT_EQ(mb.interLuma[KemH264EncLumaBlockOffset(6)], 2);
    }

    // Chroma: Cb holds a +1 at zig-zag 1 (cost 2) and one at zig-zag 3 (cost 1) of two blocks,
    // total 3: its AC levels go, its DC level stays and the pattern becomes 1.
    KemH264EncMacroblock mb;
    KemH264EncMacroblockInit(&mb);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
        {
            mb.interChroma[4 * y + x] = int16_t(x < 2 ? 4 : -4);
            mb.interChroma[16 + 4 * y + x] = int16_t(y == 0 || y == 3 ? 4 : -4);
        }
    mb.interChromaDc[0] = 200;
    KemH264EncTransformQuantizeResidual(&mb, 28, 28, 0, &t4, 1);
    for (int i = 0; i < 64; ++i)
        ASSERT_EQ(mb.interChroma[i], 0) << i;
    EXPECT_NE(mb.interChromaDc[0], 0);
    EXPECT_EQ(mb.chromaPattern, 1);
    // Without decimation the same plane keeps its AC levels.
    KemH264EncMacroblockInit(&mb);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            mb.interChroma[4 * y + x] = int16_t(x < 2 ? 4 : -4);
    KemH264EncTransformQuantizeResidual(&mb, 28, 28, 0, &t4, 0);
    EXPECT_EQ(mb.interChroma[1], 1);
    EXPECT_EQ(mb.chromaPattern, 2);
}

TEST(KemH264EncMacroblockCoding, ChromaDcDropBelowLumaQp18AndTheThreeStepPath)
{
    // Cb DC values (9, 9, 9, 9) quantise to (1, 0, 0, 0) at chroma QP 17; Cr holds nothing.
    for (const int32_t lumaQp : {17, 18})
        for (const bool threeSteps : {false, true})
        {
            KemH264EncMacroblock mb;
            KemH264EncMacroblockInit(&mb);
            for (int j = 0; j < 4; ++j)
                mb.interChromaDc[j] = 9;
            const uint8_t t8 = 0;
            if (threeSteps)
            {
                KemH264EncTransformResidual(&mb, 0);
                KemH264EncQuantizeResidual(&mb, lumaQp, 17, 0, 0);
            }
            else
                KemH264EncTransformQuantizeResidual(&mb, lumaQp, 17, 0, &t8, 1);
            const std::string where = "luma QP " + std::to_string(lumaQp) + (threeSteps ? " three steps" : " combined");
            EXPECT_EQ(mb.chromaPattern, lumaQp == 17 ? 0 : 1) << where;
            EXPECT_EQ(mb.interChromaDc[0], lumaQp == 17 ? 0 : 1) << where;
        }

    // The three steps and the combined step (without decimation) give the same levels and
    // patterns; residual prediction with a zero base gives the same as without.
    uint32_t seed = 99;
    auto next = [&seed]() { return seed = seed * 1664525u + 1013904223u; };
    for (int round = 0; round < 24; ++round)
    {
        const int32_t qp = int32_t(next() % 52), qpc = KemH264ChromaQp(qp);
        const uint32_t t8 = round % 2;
        uint8_t source[256], sourceC[2][64];
        for (uint8_t& v : source)
            v = uint8_t(next() >> 24);
        for (auto& p : sourceC)
            for (uint8_t& v : p)
                v = uint8_t(next() >> 24);
        KemH264EncMacroblock a, b;
        KemH264EncMacroblockInit(&a);
        for (uint8_t& v : a.interLumaPrediction)
            v = uint8_t(next() >> 24);
        for (auto& p : a.interChromaPrediction)
            for (uint8_t& v : p)
                v = uint8_t(next() >> 24);
        b = a;
        KemH264EncComputeResidual(source, sourceC[0], sourceC[1], 16, 8, &a, 0);
        KemH264EncComputeResidual(source, sourceC[0], sourceC[1], 16, 8, &b, 1);
        KemH264EncTransformResidual(&a, t8);
        KemH264EncQuantizeResidual(&a, qp, qpc, round % 3 == 0, t8);
        const uint8_t flag = uint8_t(t8);
        KemH264EncTransformQuantizeResidual(&b, qp, qpc, round % 3 == 0, &flag, 0);
        const std::string where = "round " + std::to_string(round) + " qp " + std::to_string(qp);
        EXPECT_EQ(0, std::memcmp(a.interLuma, b.interLuma, sizeof(a.interLuma))) << where;
        EXPECT_EQ(0, std::memcmp(a.interChromaDc, b.interChromaDc, sizeof(a.interChromaDc))) << where;
        for (int blk = 0; blk < 8; ++blk) // position 0 of a chroma block is coded as DC
            EXPECT_EQ(0, std::memcmp(a.interChroma + 16 * blk + 1, b.interChroma + 16 * blk + 1, 30)) << where;
        EXPECT_EQ(a.interLumaPattern, b.interLumaPattern) << where;
        EXPECT_EQ(a.chromaPattern, b.chromaPattern) << where;
    }
}

// Residual areas whose blocks sum to the zero bound, and just above it, at every QP: at the bound
// the three-step path quantises every block to nothing (the bound is sound for the quantiser
// itself), and the one-step path, which skips the transform of such areas, gives the levels and
// patterns of the three-step one on both sides of it.
TEST(KemH264EncMacroblockCoding, AreasWithinTheZeroBoundKeepTheirLevels)
{
    uint32_t state = 7;
    const auto next = [&] { return state = state * 1664525u + 1013904223u; };
    enum Shape
    {
        kOneSample, // the whole sum on one position of each block (each position in turn)
        kSpread,    // the sum split at random over the block, random signs
    };
    for (const Shape shape : {kOneSample, kSpread})
        for (uint32_t intra = 0; intra < 2; ++intra)
            for (int32_t qp = 0; qp < 52; ++qp)
                for (uint32_t above = 0; above < 2; ++above)
                    for (int32_t position = 0; position < (shape == kOneSample ? 16 : 4); ++position)
                    {
                        const int32_t sum = int32_t(KemH264EncZeroBlockBound(qp, intra) + above);
                        KemH264EncMacroblock a;
                        KemH264EncMacroblockInit(&a);
                        const auto fill = [&](int16_t* block, int32_t stride)
                        {
                            int32_t left = sum;
                            for (int32_t i = 0; i < 16; ++i)
                            {
                                int32_t v = 0;
                                if (shape == kOneSample)
                                    v = i == position ? sum : 0;
                                else
                                    v = i == 15 ? left : int32_t(next() % uint32_t(left / 4 + 1)), left -= v;
                                block[(i / 4) * stride + i % 4] = int16_t(next() % 2 ? v : -v);
                            }
                        };
                        for (uint32_t k = 0; k < 16; ++k)
                            fill(a.interLuma + KemH264EncLumaBlockOffset(k), 8);
                        for (uint32_t j = 0; j < 8; ++j)
                        {
                            fill(a.interChroma + 16 * j, 4);
                            int32_t dc = 0; // as the residual's computation gives it
                            for (int32_t i = 0; i < 16; ++i)
                                dc += a.interChroma[16 * j + i];
                            a.interChromaDc[j] = int16_t(dc);
                        }
                        KemH264EncMacroblock b = a;
                        const uint8_t t4 = 0;
                        KemH264EncTransformResidual(&a, 0);
                        KemH264EncQuantizeResidual(&a, qp, qp, intra, 0);
                        KemH264EncTransformQuantizeResidual(&b, qp, qp, intra, &t4, 0);
                        const std::string where = "shape " + std::to_string(shape) + " intra " + std::to_string(intra) +
                                                  " qp " + std::to_string(qp) + " sum " + std::to_string(sum) +
                                                  " position " + std::to_string(position);
                        if (!above)
                        {
                            EXPECT_EQ(a.interLumaPattern, 0) << where;
                            for (int32_t i = 0; i < 128; ++i)
                                ASSERT_EQ(a.interChroma[i], 0) << where << " chroma value " << i;
                        }
                        ASSERT_EQ(0, std::memcmp(a.interLuma, b.interLuma, sizeof(a.interLuma))) << where;
                        ASSERT_EQ(0, std::memcmp(a.interChroma, b.interChroma, sizeof(a.interChroma))) << where;
                        EXPECT_EQ(a.interLumaPattern, b.interLumaPattern) << where;
                        EXPECT_EQ(a.chromaPattern, b.chromaPattern) << where;
                    }
}

// Chroma planes whose four DC values' magnitudes add up to the DC bound, and one above it, at
// every QP: at the bound the DC levels are zero on the three-step path, and the one-step path,
// which skips their transform and quantisation within it, gives what the three-step one gives.
TEST(KemH264EncMacroblockCoding, ChromaPlanesWithinTheDcBoundKeepTheirDcLevels)
{
    uint32_t state = 11;
    const auto next = [&] { return state = state * 1664525u + 1013904223u; };
    for (uint32_t intra = 0; intra < 2; ++intra)
        for (int32_t qp = 0; qp < 52; ++qp)
            for (uint32_t above = 0; above < 2; ++above)
                for (const int32_t sign : {1, -1})
                {
                    const int32_t total = int32_t(KemH264EncZeroChromaDcBound(qp, intra) + above);
                    KemH264EncMacroblock a;
                    KemH264EncMacroblockInit(&a);
                    for (uint32_t p = 0; p < 2; ++p)
                    {
                        // The plane's total on one sign (the DC values at their largest), spread at
                        // random over its 64 values.
                        int32_t left = total;
                        for (int32_t i = 0; i < 64; ++i)
                        {
                            const int32_t v = i == 63 ? left : int32_t(next() % uint32_t(left / 8 + 1));
                            left -= v;
                            a.interChroma[64 * p + i] = int16_t(sign * v);
                        }
                        for (uint32_t j = 0; j < 4; ++j)
                        {
                            int32_t dc = 0;
                            for (int32_t i = 0; i < 16; ++i)
                                dc += a.interChroma[64 * p + 16 * j + i];
                            a.interChromaDc[4 * p + j] = int16_t(dc);
                        }
                    }
                    KemH264EncMacroblock b = a;
                    const uint8_t t4 = 0;
                    KemH264EncTransformResidual(&a, 0);
                    KemH264EncQuantizeResidual(&a, 28, qp, intra, 0);
                    KemH264EncTransformQuantizeResidual(&b, 28, qp, intra, &t4, 0);
                    const std::string where = "intra " + std::to_string(intra) + " qp " + std::to_string(qp) +
                                              " total " + std::to_string(sign * total);
                    if (!above)
                    {
                        for (int32_t i = 0; i < 8; ++i)
                            ASSERT_EQ(a.interChromaDc[i], 0) << where << " DC " << i;
                    }
                    ASSERT_EQ(0, std::memcmp(a.interChromaDc, b.interChromaDc, sizeof(a.interChromaDc))) << where;
                    EXPECT_EQ(a.chromaPattern, b.chromaPattern) << where;
                }
}

TEST(KemH264EncMacroblockCoding, ReconstructionCases)
{
    KemH264EncMacroblock mb;
    KemH264EncMacroblockInit(&mb);
    for (int i = 0; i < 256; ++i)
        mb.interLumaPrediction[i] = uint8_t(i);
    for (int i = 0; i < 64; ++i)
        mb.interChromaPrediction[0][i] = mb.interChromaPrediction[1][i] = uint8_t(250 - i);
    for (int i = 0; i < 256; ++i)
        mb.baseLumaResidual[i] = int16_t(i % 2 ? 30 : -30);
    int16_t scratch[3][256], residual[3][256];
    uint8_t y[256], cb[64], cr[64];
    // No levels: the prediction exactly; with residual prediction the base added and clipped.
    KemH264EncReconstructMacroblock(scratch[0], scratch[1], scratch[2], 16, 8, residual[0], residual[1], residual[2],
                                    16, 8, y, cb, cr, 16, 8, &mb, 30, 29, 0, 0);
    EXPECT_EQ(0, std::memcmp(y, mb.interLumaPrediction, 256));
    EXPECT_EQ(0, std::memcmp(cr, mb.interChromaPrediction[1], 64));
    KemH264EncReconstructMacroblock(scratch[0], scratch[1], scratch[2], 16, 8, residual[0], residual[1], residual[2],
                                    16, 8, y, cb, cr, 16, 8, &mb, 30, 29, 1, 1);
    EXPECT_EQ(y[0], 0);     // 0 - 30 clipped
    EXPECT_EQ(y[255], 255); // 255 + 30 clipped
    EXPECT_EQ(y[101], 131);

    // Areas nobody reads are left alone in planes without levels (only there), and the
    // reconstruction is the same: levels in luma and none in chroma, then the reverse, both
    // transforms; a predicted residual is still added in its area.
    struct Unread
    {
        bool lumaLevels, chromaLevels;
        uint32_t t8;
    };
    for (const Unread& u : {Unread{true, false, 0}, Unread{false, true, 0}, Unread{true, false, 1}})
        for (const uint32_t prediction : {0u, 1u})
        {
            KemH264EncMacroblock m = mb;
            std::memset(m.interLuma, 0, sizeof(m.interLuma));
            std::memset(m.interChroma, 0, sizeof(m.interChroma));
            std::memset(m.interChromaDc, 0, sizeof(m.interChromaDc));
            if (u.lumaLevels)
                m.interLuma[0] = 3, m.interLuma[70] = -2;
            if (u.chromaLevels)
                m.interChromaDc[1] = 2, m.interChroma[70] = 1;
            int16_t s1[3][256], r1[3][256], s2[3][256], r2[3][256];
            for (auto* a : {&s1, &r1, &s2, &r2})
                for (auto& plane : *a)
                    for (int16_t& v : plane)
                        v = 77;
            uint8_t y1[256], cb1[64], cr1[64], yy[256], cb3[64], cr3[64];
            KemH264EncReconstructMacroblock(s1[0], s1[1], s1[2], 16, 8, r1[0], r1[1], r1[2], 16, 8, y1, cb1, cr1, 16, 8,
                                            &m, 30, 29, u.t8, prediction);
            KemH264EncReconstructMacroblock(s2[0], s2[1], s2[2], 16, 8, r2[0], r2[1], r2[2], 16, 8, yy, cb3, cr3, 16, 8,
                                            &m, 30, 29, u.t8,
                                            prediction | KemH264EncReconstructScaledUnread |
                                                KemH264EncReconstructResidualUnread);
            const std::string where = "luma levels " + std::to_string(u.lumaLevels) + " t8 " + std::to_string(u.t8) +
                                      " prediction " + std::to_string(prediction);
            EXPECT_EQ(0, std::memcmp(y1, yy, 256)) << where;
            EXPECT_EQ(0, std::memcmp(cb1, cb3, 64)) << where;
            EXPECT_EQ(0, std::memcmp(cr1, cr3, 64)) << where;
            const int zeroPlane = u.lumaLevels ? 1 : 0, codedPlane = u.lumaLevels ? 0 : 1;
            EXPECT_EQ(s2[zeroPlane][0], 77) << where;
            EXPECT_EQ(r2[zeroPlane][0], prediction ? r1[zeroPlane][0] : 77) << where;
            EXPECT_EQ(0, std::memcmp(s1[codedPlane], s2[codedPlane], codedPlane ? 128 : 512)) << where;
            EXPECT_EQ(0, std::memcmp(r1[codedPlane], r2[codedPlane], codedPlane ? 128 : 512)) << where;
        }

    // Chroma DC levels (1, 0, 0, 0) at chroma QP 0: scaled (10, 0, 0, 0), reconstructed 5 each.
    KemH264EncMacroblockInit(&mb);
    mb.interChromaDc[0] = 1;
    KemH264EncReconstructMacroblock(scratch[0], scratch[1], scratch[2], 16, 8, residual[0], residual[1], residual[2],
                                    16, 8, y, cb, cr, 16, 8, &mb, 0, 0, 0, 0);
    EXPECT_EQ(std::vector<int16_t>(mb.reconChromaDc, mb.reconChromaDc + 4), std::vector<int16_t>({5, 5, 5, 5}));
    EXPECT_EQ(scratch[1][0], 10);
    EXPECT_EQ(scratch[1][4], 0);
    EXPECT_EQ(scratch[1][4 * 8], 0);

    // Quality-layer accumulation over a zero base equals the plain reconstruction; the chroma
    // accumulation keeps d at position 0, the form with the base residual keeps r.
    uint32_t seed = 5;
    auto next = [&seed]() { return seed = seed * 1664525u + 1013904223u; };
    KemH264EncMacroblockInit(&mb);
    for (uint8_t& v : mb.interLumaPrediction)
        v = uint8_t(next() >> 24);
    for (int i = 0; i < 256; i += 7)
        mb.interLuma[i] = int16_t(int32_t(next() % 5) - 2);
    mb.interChromaDc[0] = 3;
    mb.interChromaDc[5] = -2;
    mb.interChroma[18] = 1;
    KemH264EncReconstructMacroblock(scratch[0], scratch[1], scratch[2], 16, 8, residual[0], residual[1], residual[2],
                                    16, 8, y, cb, cr, 16, 8, &mb, 20, 20, 0, 0);
    const int16_t zero[256] = {};
    int16_t acc[3][256];
    uint8_t y2[256], cb2[64], cr2[64], flags[16];
    KemH264EncReconstructAccumulated(zero, zero, zero, 16, 8, acc[0], acc[1], acc[2], 16, 8, residual[0], residual[1],
                                     residual[2], 16, 8, y2, cb2, cr2, 16, 8, &mb, 20, 20, 0, flags);
    EXPECT_EQ(0, std::memcmp(y, y2, 256));
    EXPECT_EQ(0, std::memcmp(cb, cb2, 64));
    EXPECT_EQ(0, std::memcmp(cr, cr2, 64));
    EXPECT_EQ(acc[1][0], scratch[1][0]); // d of Cb block 0
    EXPECT_EQ(acc[2][4], scratch[2][4]); // d of Cr block 1
    EXPECT_EQ(flags[0], mb.interLuma[0] != 0 || mb.interLuma[7] != 0 || mb.interLuma[14] != 0 ? 1 : flags[0]);
    KemH264EncReconstructAccumulatedWithBase(zero, zero, zero, 16, 8, acc[0], acc[1], acc[2], 16, 8, residual[0],
                                             residual[1], residual[2], 16, 8, y2, cb2, cr2, 16, 8, &mb, 20, 20, 0,
                                             flags);
    EXPECT_EQ(0, std::memcmp(y, y2, 256));
    EXPECT_EQ(acc[1][0], mb.reconChromaDc[0]);
    EXPECT_EQ(acc[2][4], mb.reconChromaDc[5]);

    // The reconstruct flag clear leaves the caller's areas alone; intra 16 × 16 with DC levels
    // only keeps pattern 0 but still carries the DC residual.
    KemH264EncMacroblockInit(&mb);
    uint8_t source[256];
    for (int i = 0; i < 256; ++i)
        source[i] = uint8_t(i);
    std::memset(y, 0xAB, sizeof(y));
    std::memset(scratch, 0x11, sizeof(scratch));
    const uint8_t t4 = 0;
    KemH264EncCodeInterMacroblock(source, source, source, 16, 8, scratch[0], scratch[1], scratch[2], 16, 8, residual[0],
                                  residual[1], residual[2], 16, 8, y, cb, cr, 16, 8, &mb, 20, 20, 0, &t4, 1, 0);
    EXPECT_EQ(y[77], 0xAB);
    EXPECT_EQ(scratch[0][0], 0x1111);
    EXPECT_NE(mb.interLumaPattern, 0);

    KemH264EncMacroblockInit(&mb);
    std::memset(source, 100, sizeof(source));
    std::memset(mb.intra16x16Prediction, 60, 256);
    KemH264EncCodeIntra16x16(source, 16, residual[0], 16, y, 16, &mb, 28);
    EXPECT_EQ(mb.intraLumaPattern, 0);
    EXPECT_NE(mb.lumaDc[0], 0);
    EXPECT_EQ(y[0], 100);
    EXPECT_EQ(y[255], 100);
}
