#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "H264/common/KemH264IntraPrediction.h"

// The 4 × 4 predictions the encoder's mode decision forms from a prepared edge are the
// predictor's own, for every mode under every combination of neighbours (the missing ones hold
// whatever the picture holds there), on random samples and on the extremes the filters round.
TEST(KemH264IntraPrediction, PreparedEdgeGivesThePredictorsFourByFourPredictions)
{
    constexpr int32_t kStride = 16;
    std::mt19937 random(82);
    std::vector<uint8_t> area(kStride * 6);
    for (int32_t round = 0; round < 300; ++round)
    {
        // All white, all black, alternating extremes, then random samples.
        for (size_t i = 0; i < area.size(); ++i)
            area[i] = round == 0 ? 255 : round == 1 ? 0 : round == 2 ? uint8_t((i & 1) ? 255 : 0) : uint8_t(random());
        const uint8_t* block = area.data() + kStride + 4;
        for (uint32_t flags = 0; flags < 16; ++flags)
        {
            KemH264Intra4x4Edge edge;
            KemH264PrepareIntra4x4Edge(block, kStride, flags, &edge);
            for (uint32_t mode = 0; mode < 9; ++mode)
            {
                uint8_t expected[16], got[16];
                ASSERT_EQ(KemH264PredictIntra4x4(block, kStride, expected, 4, flags, mode), 0u);
                KemH264PredictIntra4x4FromEdge(&edge, mode, got);
                ASSERT_EQ(0, std::memcmp(expected, got, 16)) << "round " << round << " flags " << flags << " mode " << mode;
            }
        }
    }
}
