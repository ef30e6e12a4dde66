// The macroblock coder's intra gating: fast intra scan, intra 16 × 16 restriction, intra-check
// thresholds and the weighing of inter against intra.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>

#include "H264/KemH264EncMbCoding.h"

namespace
{

// A 16 × 16 block whose every 4 × 4 block follows f(x, y) of the block-local position.
void Fill(uint8_t* mb, const std::function<int32_t(int32_t, int32_t)>& f)
{
    // The position is taken modulo 4, so all sixteen 4 × 4 blocks are alike: the first and last
    // masks agree and each count is either 0 or 16.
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
        // Bit n allows Intra 4 × 4 mode n: 0 vertical, 1 horizontal, 2 DC, 3 to 8 the diagonal
        // ones. DC stays allowed in each case, and 511 is all nine modes.
        uint16_t mask;
        // Numbers of 4 × 4 blocks out of 16. A flat block has constant columns and constant rows
        // alike, so it counts in all three.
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

TEST(KemH264EncMbCoding, FlatMacroblockGoesStraightTo16x16Dc)
{
    uint8_t mb[256];
    Fill(mb, [](int32_t, int32_t) { return 128; });
    KemH264FastIntraScan scan;
    KemH264ScanFastIntra(mb, 16, &scan);
    // The first argument switches the gating: with 0, Intra 4 × 4 is evaluated even for a wholly
    // flat macroblock.
    EXPECT_FALSE(KemH264Intra4x4Evaluated(1, &scan));
    EXPECT_TRUE(KemH264Intra4x4Evaluated(0, &scan));
    uint32_t penalty = 0;
    EXPECT_EQ(KemH264RestrictIntra16x16(&scan, &penalty), 1u << 2);
    EXPECT_EQ(penalty, 1u);

    // Mostly vertical structure: vertical and DC; otherwise horizontal and DC.
    scan.flatBoth = 11;
    // flatHorizontal still holds 16 from the scan, yet vertical wins, so 12 vertical blocks are
    // enough whatever the horizontal count. Only when the vertical count drops to 11 does the
    // horizontal one decide.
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
    // Intra is wanted when the inter cost, or twice the chroma SAD, exceeds the threshold of the
    // row. In row 1, 2 × 233 = 466 is not above 466, while 2 × 234 = 468 is.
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
    // The cost is 100 + 4 × bits + 10. The code of value v takes 2n − 1 bits, where n is the bit
    // length of v + 1: 8 + 1 = 9 has 4 bits, giving 7.
    EXPECT_EQ(KemH264IntraMbCost(false, 2, 100, 10, 4), 100u + 4 * 7 + 10);

    // Any one condition is enough for intra. A tie on cost goes to intra, while the forced-intra
    // threshold and the chroma test override even an intra cost of 1000000. The chroma test is
    // strict: 4 × 20 = 80 does not beat a SAD of 80.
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

} // namespace
