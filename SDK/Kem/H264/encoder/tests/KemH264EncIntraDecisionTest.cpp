// The encoder's intra mode choices (candidate order, availability, strictly-smaller ties, mode
// costs) and its macroblock cost.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "H264/encoder/KemH264EncIntraDecision.h"
#include "H264/encoder/KemH264EncMacroblock.h"
#include "H264/common/KemH264IntraPrediction.h"
#include "H264/common/KemH264SliceContext.h"

namespace
{
// A reconstructed area with the block at (16, 16); its neighbours a texture, the block itself
// (and everything the choices must not read) 0.
struct Area
{
    static constexpr int32_t kStride = 48;
    std::vector<uint8_t> s = std::vector<uint8_t>(kStride * 40, 0);
    Area()
    {
        for (int32_t x = 15; x < 40; ++x)
            s[15 * kStride + x] = uint8_t(30 + 7 * x % 50);
        for (int32_t y = 16; y < 32; ++y)
            s[y * kStride + 15] = uint8_t(200 - 5 * y);
    }
    const uint8_t* at() const { return &s[16 * kStride + 16]; }
};

constexpr uint32_t kAll = 15;
} // namespace

TEST(KemH264EncIntraDecision, FourByFourChoice)
{
    const Area area;
    struct Case
    {
        const char* what;
        uint32_t flags, lambda, allowed;
        uint8_t predicted;
        int32_t sourceMode; // the source is this mode's prediction (-1: all 77)
        uint8_t mode;
        int32_t extraCost; // cost beyond the SAD of the chosen prediction
    };
    const Case cases[] = {
        // No neighbours: DC 128, with the mode cost unless DC is the predicted mode.
        {"none, predicted DC", 0, 3, 0x1FF, 2, -1, 2, 0},
        {"none, predicted 5", 0, 3, 0x1FF, 5, -1, 2, 12},
        // A source equal to one mode's prediction is found, at its mode cost.
        {"diagonal down right", kAll, 2, 0x1FF, 2, 4, 4, 8},
        {"horizontal up, predicted", kAll, 2, 0x1FF, 8, 8, 8, 0},
        // The predicted mode is tried though its mask bit is clear; others of the mask are not.
        {"predicted outside the mask", kAll, 2, 0x001, 6, 6, 6, 0},
        {"masked out: only vertical and the predicted DC", kAll, 2, 0x001, 2, 6, 2, 0},
        // Only left: vertical is never tried even where the source matches it.
        {"left only", KemH264AvailableLeft, 1, 0x1FF, 2, 0, 255, -1},
    };
    for (const Case& c : cases)
    {
        uint8_t source[16];
        if (c.sourceMode < 0)
            std::memset(source, 77, 16);
        else
            KemH264PredictIntra4x4(area.at(), Area::kStride, source, 4, c.flags, uint32_t(c.sourceMode));
        uint32_t cost = 0;
        uint8_t mode = 99, prediction[16];
        ASSERT_EQ(KemH264EncChooseIntra4x4Mode(source, 4, area.at(), Area::kStride, c.flags, c.lambda, &cost, &mode,
                                               prediction, c.predicted, c.allowed),
                  0u);
        uint8_t expected[16];
        KemH264PredictIntra4x4(area.at(), Area::kStride, expected, 4, c.flags, mode);
        EXPECT_EQ(0, std::memcmp(prediction, expected, 16)) << c.what;
        if (c.mode != 255)
        {
            EXPECT_EQ(mode, c.mode) << c.what;
            uint32_t sad = 0;
            for (int i = 0; i < 16; ++i)
                sad += uint32_t(std::abs(source[i] - expected[i]));
            EXPECT_EQ(cost, sad + uint32_t(c.extraCost)) << c.what;
        }
        else
            EXPECT_TRUE(mode != c.sourceMode && mode != 0 && mode != 3 && mode != 7) << c.what << " " << int(mode);
    }

    // Only left, a flat left column: horizontal (tried first, mask bit clear) and DC tie;
    // horizontal stays.
    Area flat;
    for (int32_t y = 16; y < 32; ++y)
        flat.s[y * Area::kStride + 15] = 90;
    uint8_t source[16], prediction[16], mode = 99;
    std::memset(source, 60, 16);
    uint32_t cost = 0;
    KemH264EncChooseIntra4x4Mode(source, 4, flat.at(), Area::kStride, KemH264AvailableLeft, 0, &cost, &mode, prediction,
                                 2, 0x104);
    EXPECT_EQ(mode, 1);
    EXPECT_EQ(cost, 16u * 30);
}

TEST(KemH264EncIntraDecision, SixteenBySixteenAndChromaChoices)
{
    const Area area;
    uint8_t source[256], prediction[256], mode = 99;
    uint32_t cost = 0;
    // The plane prediction as source: found at cost 0, but not without the above-left sample.
    KemH264PredictIntra16x16(area.at(), Area::kStride, source, 16, kAll, 3);
    KemH264EncChooseIntra16x16Mode(source, 16, area.at(), Area::kStride, kAll, 50, &cost, &mode, prediction, 0xF);
    EXPECT_EQ(mode, 3);
    EXPECT_EQ(cost, 0u);
    EXPECT_EQ(0, std::memcmp(prediction, source, 256));
    KemH264EncChooseIntra16x16Mode(source, 16, area.at(), Area::kStride, kAll & ~KemH264AvailableTopLeft, 50, &cost,
                                   &mode, prediction, 0xF);
    EXPECT_NE(mode, 3);
    // Flat neighbours make every mode equal: vertical, tried first, stays.
    Area flat;
    for (uint8_t& v : flat.s)
        v = 100;
    std::memset(source, 90, 256);
    KemH264EncChooseIntra16x16Mode(source, 16, flat.at(), Area::kStride, kAll, 0, &cost, &mode, prediction, 0xF);
    EXPECT_EQ(mode, 0);
    EXPECT_EQ(cost, 2560u);
    KemH264EncChooseIntra16x16Mode(source, 16, flat.at(), Area::kStride, 0, 0, &cost, &mode, prediction, 0xF);
    EXPECT_EQ(mode, 2);
    EXPECT_EQ(prediction[255], 128);

    // Chroma: plane found with its mode cost 5λ when the above-left sample exists, else not tried;
    // with no neighbours DC 128 with λ.
    uint8_t cb[64], cr[64], pcb[64], pcr[64];
    KemH264PredictIntraChroma(area.at(), Area::kStride, cb, 8, kAll, 3);
    KemH264PredictIntraChroma(area.at(), Area::kStride, cr, 8, kAll, 3);
    KemH264EncChooseChromaIntraMode(cb, cr, 8, area.at(), area.at(), Area::kStride, kAll, 2, &cost, &mode, pcb, pcr);
    EXPECT_EQ(mode, 3);
    EXPECT_EQ(cost, 10u);
    KemH264EncChooseChromaIntraMode(cb, cr, 8, area.at(), area.at(), Area::kStride, kAll & ~KemH264AvailableTopLeft, 2,
                                    &cost, &mode, pcb, pcr);
    EXPECT_NE(mode, 3);
    std::memset(cb, 128, 64);
    std::memset(cr, 130, 64);
    KemH264EncChooseChromaIntraMode(cb, cr, 8, area.at(), area.at(), Area::kStride, 0, 2, &cost, &mode, pcb, pcr);
    EXPECT_EQ(mode, 0);
    EXPECT_EQ(cost, 128u + 2);
    EXPECT_EQ(pcr[63], 128);
}

TEST(KemH264EncIntraDecision, MacroblockCost)
{
    KemH264EncMacroblock mb;
    KemH264EncMacroblockInit(&mb);
    std::vector<uint8_t> source(16 * 16, 50), recon(16 * 16, 50);
    recon[17] = 53;
    recon[200] = 40;
    // Levels present but the pattern 0: the distortion alone.
    mb.interLuma[0] = 7;
    EXPECT_DOUBLE_EQ(KemH264EncMacroblockCost(&mb, 0, 30, source.data(), 16, recon.data(), 16), 13.0);
    // Quadrant 0: 7 at zig-zag position 0; quadrant 2: -2 at its last zig-zag position, after 63
    // zeros. N = 2, L = 9, Z = 63; λ(30) = 7.
    mb.interLumaPattern = 5;
    mb.interLuma[2 * 64 + 63] = -2;
    const double rate = 0.125 * 63 + 3.802 * 2 + 1.228 * 9;
    EXPECT_DOUBLE_EQ(KemH264EncMacroblockCost(&mb, 1, 30, source.data(), 16, recon.data(), 16), 13.0 + rate * 7);
    EXPECT_EQ(KemH264EncLambda[17], 1);
    EXPECT_EQ(KemH264EncLambda[18], 2);
    EXPECT_EQ(KemH264EncLambda[51], 58);
}
