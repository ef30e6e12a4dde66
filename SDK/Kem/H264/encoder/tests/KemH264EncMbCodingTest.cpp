// The macroblock coder's intra gating: fast intra scan, intra 16 × 16 restriction, intra-check
// thresholds and the weighing of inter against intra.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>

#include "H264/encoder/KemH264EncMacroblock.h"
#include "H264/encoder/KemH264EncMbCoding.h"

namespace
{

// A 16 × 16 block whose every 4 × 4 block follows f(x, y) of the block-local position.
void Fill(uint8_t* mb, const std::function<int32_t(int32_t, int32_t)>& f)
{
    for (int32_t y = 0; y < 16; ++y)
        for (int32_t x = 0; x < 16; ++x)
            mb[y * 16 + x] = uint8_t(f(x % 4, y % 4));
}

TEST(KemH264EncMbCoding, FastScanRestrictsModesOfFlatBlocks)
{
    struct Case
    {
        const char* name;
        std::function<int32_t(int32_t, int32_t)> f;
        uint16_t mask;
        uint32_t both, vertical, horizontal;
    };
    const Case cases[] = {
        {"flat", [](int32_t, int32_t) { return 90; }, 1 << 2, 16, 16, 16},
        {"constant columns", [](int32_t x, int32_t) { return 40 + 30 * x; }, (1 << 0) | (1 << 2), 0, 16, 0},
        {"constant rows", [](int32_t, int32_t y) { return 40 + 30 * y; }, (1 << 1) | (1 << 2), 0, 0, 16},
        {"down-left diagonals", [](int32_t x, int32_t y) { return 20 + 25 * (x + y); },
         (1 << 3) | (1 << 7) | (1 << 8) | (1 << 2), 0, 0, 0},
        {"down-right diagonals", [](int32_t x, int32_t y) { return 100 + 25 * (x - y); },
         (1 << 4) | (1 << 5) | (1 << 6) | (1 << 2), 0, 0, 0},
        {"texture", [](int32_t x, int32_t y) { return (x * 73 + y * 151 + x * y * 37) % 256; }, 511, 0, 0, 0},
    };
    for (const Case& c : cases)
    {
        uint8_t mb[256];
        Fill(mb, c.f);
        KemH264FastIntraScan scan;
        KemH264ScanFastIntra(mb, 16, &scan);
        EXPECT_EQ(scan.modeMasks[0], c.mask) << c.name;
        EXPECT_EQ(scan.modeMasks[15], c.mask) << c.name;
        EXPECT_EQ(scan.flatBoth, c.both) << c.name;
        EXPECT_EQ(scan.flatVertical, c.vertical) << c.name;
        EXPECT_EQ(scan.flatHorizontal, c.horizontal) << c.name;
    }
}

TEST(KemH264EncMbCoding, FlatCountsRestrictThe16x16Modes)
{
    uint8_t mb[256];
    Fill(mb, [](int32_t, int32_t) { return 128; });
    KemH264FastIntraScan scan;
    KemH264ScanFastIntra(mb, 16, &scan);
    EXPECT_FALSE(KemH264Intra4x4Evaluated(1, &scan));
    EXPECT_TRUE(KemH264Intra4x4Evaluated(0, &scan));
    uint32_t penalty = 0;
    EXPECT_EQ(KemH264RestrictIntra16x16(&scan, &penalty), 1u << 2);
    EXPECT_EQ(penalty, 1u);

    // Mostly vertical structure: vertical and DC; otherwise horizontal and DC.
    scan.flatBoth = 11;
    scan.flatVertical = 12;
    EXPECT_EQ(KemH264RestrictIntra16x16(&scan, &penalty), (1u << 0) | (1u << 2));
    scan.flatVertical = 11;
    scan.flatHorizontal = 12;
    EXPECT_EQ(KemH264RestrictIntra16x16(&scan, &penalty), (1u << 1) | (1u << 2));
    EXPECT_FALSE(KemH264Intra4x4Evaluated(1, &scan));
    EXPECT_FALSE(KemH264Intra4x4Evaluated(2, &scan));
}

TEST(KemH264EncMbCoding, IntraCheckAndWeighing)
{
    struct Gate
    {
        uint32_t skipMode, inter, chromaSad;
        bool wanted;
    };
    // QP 26: row 1 466, row 3 1865, row 4 never.
    const Gate gates[] = {{0, 0, 0, false},  {0, 1, 0, true},       {1, 466, 233, false},        {1, 467, 0, true},
                          {1, 0, 234, true}, {3, 1865, 932, false}, {4, 4000000, 4000000, false}};
    for (const Gate& g : gates)
        EXPECT_EQ(KemH264IntraCheckWanted(g.skipMode, 26, g.inter, g.chromaSad), g.wanted)
            << g.skipMode << " " << g.inter << " " << g.chromaSad;

    // mb_type ue(v) lengths: 5 → 5 bits, 6 + 2 = 8 → 7 bits.
    EXPECT_EQ(KemH264IntraMbCost(true, 0, 100, 10, 4), 100u + 4 * 5 + 10);
    EXPECT_EQ(KemH264IntraMbCost(false, 2, 100, 10, 4), 100u + 4 * 7 + 10);

    struct Weigh
    {
        uint32_t inter, chromaSad, chromaIntra, intra;
        bool intraWins;
    };
    // QP 26: forced-intra threshold 2729.
    const Weigh weighs[] = {
        {500, 100, 40, 600, true},                                  // 500 + 100 ≥ 600
        {500, 99, 40, 600, false},     {2730, 0, 0, 1000000, true}, // above the forced-intra threshold
        {100, 81, 20, 1000000, true},                               // 4 × 20 < 81: the inter chroma is far off
        {100, 80, 20, 1000000, false},
    };
    for (const Weigh& w : weighs)
        EXPECT_EQ(KemH264PreferIntra(w.inter, w.chromaSad, w.chromaIntra, w.intra, 26), w.intraWins)
            << w.inter << " " << w.chromaSad;
}

// The chroma decision alone keeps inter only where no luma decision could make intra win: for
// every case it claims, intra loses at any luma cost of either kind and 16 × 16 mode; at its
// boundaries (one unit more chroma SAD, the forced-intra threshold, the far-off inter chroma) it
// claims nothing.
TEST(KemH264EncMbCoding, ChromaAloneKeepsInterOnlyWhereLumaCannotChangeIt)
{
    struct Case
    {
        uint32_t qp, inter, chromaSad, chromaIntra;
        bool kept;
    };
    // QP 26: λ 5, forced-intra threshold 2729; the least intra cost is chromaIntra + 25.
    const Case cases[] = {
        {26, 500, 100, 576, true},  {26, 500, 100, 575, false}, // 600 < 576 + 25, not < 575 + 25
        {26, 2729, 0, 2705, true},  {26, 2730, 0, 1000000, false}, // above the threshold: intra always
        {26, 100, 80, 20, false},   {26, 100, 81, 20, false}, // 4 × 20 < 81: intra whatever it costs
        {0, 10, 10, 100, true},     {51, 0, 0, 0, true},
    };
    uint32_t state = 3;
    for (const Case& c : cases)
    {
        const uint32_t lambda = KemH264EncLambda[c.qp];
        const bool kept = KemH264InterWinsWithoutLuma(c.inter, c.chromaSad, c.chromaIntra, c.qp, lambda);
        EXPECT_EQ(kept, c.kept) << c.qp << " " << c.inter << " " << c.chromaSad << " " << c.chromaIntra;
        if (!kept)
            continue;
        for (uint32_t i = 0; i < 200; ++i)
        {
            state = state * 1664525u + 1013904223u;
            const uint32_t luma = i < 4 ? i : state >> 12;
            for (uint32_t mode = 0; mode < 4; ++mode)
                for (const bool intra4x4 : {true, false})
                    ASSERT_FALSE(KemH264PreferIntra(c.inter, c.chromaSad, c.chromaIntra,
                                                    KemH264IntraMbCost(intra4x4, mode, luma, c.chromaIntra, lambda),
                                                    c.qp))
                        << c.qp << " " << c.inter << " luma " << luma;
        }
    }
}

} // namespace

#include <cstring>
#include <memory>
#include <vector>

#include "H264/encoder/KemH264EncMacroblock.h"
#include "H264/common/KemH264MbRecord.h"
#include "H264/common/KemH264SliceContext.h"

namespace
{

// The centre macroblock of a 3 × 3 picture with every neighbour available.
struct IntraRun
{
    std::vector<uint8_t> source = std::vector<uint8_t>(48 * 48);
    std::vector<uint8_t> recon = std::vector<uint8_t>(48 * 48);
    KemH264MbRecord records[9];
    std::unique_ptr<KemH264SliceContext> context = std::make_unique<KemH264SliceContext>();
    KemH264EncMacroblock mb;
    uint32_t cost = 0;
    uint16_t kind = 99;

    IntraRun(uint8_t sourceValue, uint8_t reconValue)
    {
        std::memset(source.data(), sourceValue, source.size());
        std::memset(recon.data(), reconValue, recon.size());
        std::memset(records, 0, sizeof(records));
        KemH264MbRecordsReset(records, 9);
        KemH264EncMacroblockInit(&mb);
        KemH264SliceContextStartMb(context.get(), 4, 15, 3);
    }
    void Run(uint32_t intraCodingMode)
    {
        std::memset(mb.intra4x4Prediction, 0xEE, sizeof(mb.intra4x4Prediction));
        KemH264DecideIntraLuma(context.get(), &mb, source.data() + 16 * 48 + 16, 48, recon.data() + 16 * 48 + 16, 48,
                               &records[4], 3, 15, intraCodingMode, 26, &cost, &kind);
    }
};

TEST(KemH264EncMbCoding, FlatMacroblockIsCodedIntra16x16Dc)
{
    // Fast mode: every block is flat, intra 4 × 4 is never tried and 16 × 16 is limited to DC.
    IntraRun fast(128, 120);
    fast.Run(1);
    EXPECT_EQ(fast.kind, KemH264MbKindIntra16x16);
    EXPECT_EQ(fast.records[4].intraModes[0], 2);
    EXPECT_EQ(fast.mb.intra4x4Prediction[0][0], 0xEE);
    EXPECT_EQ(fast.cost, 256u * 8 - (256u * 8 / 4)); // SAD of 8 per sample, one penalty step

    // Full mode: intra 4 × 4 is tried, but all sixteen blocks choose one mode, so 16 × 16 wins.
    IntraRun full(128, 128);
    full.Run(0);
    EXPECT_NE(full.mb.intra4x4Prediction[0][0], 0xEE);
    EXPECT_EQ(full.kind, KemH264MbKindIntra16x16);
    EXPECT_EQ(full.cost, 0u);

    // Mode 2: no intra 4 × 4 at all.
    IntraRun none(128, 128);
    none.Run(2);
    EXPECT_EQ(none.mb.intra4x4Prediction[0][0], 0xEE);
    EXPECT_EQ(none.kind, KemH264MbKindIntra16x16);
}

} // namespace
