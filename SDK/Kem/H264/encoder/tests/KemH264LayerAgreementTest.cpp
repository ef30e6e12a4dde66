// Every layer the codec's own decoder shows equals the encoder's reconstruction of that layer,
// picture for picture and byte for byte, in each operating mode the product chooses for its
// layers, on one slice thread and on two. The source pans at a speed of no whole pixel, so that
// the layers above the base predict from moving, interpolated and upsampled pictures for many
// pictures without a key picture: a drift between the two sides grows until it shows.
#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "H264/common/KemH264CodecCommon.h"
#include "H264/decoder/KemH264DecoderKernels.h"
#include "H264/decoder/tests/KemH264DecodeRun.h"
#include "H264/encoder/KemH264EncoderEncode.h"
#include "KemH264EncStreamHarness.h"
#include "KemH264EncoderRun.h"
#include "Os/KemRandom.h"
#include "Os/testing/KemTestAllocator.h"

namespace
{

// Picture f of a pan over a textured scene (sines of several periods and a few sharp-edged
// blocks), 1.37 px right and 0.61 px down per picture; I420 of width × height.
std::vector<uint8_t> PanFrame(uint32_t width, uint32_t height, uint32_t f)
{
    const double dx = 1.37 * f, dy = 0.61 * f;
    auto scene = [](double x, double y, int plane)
    {
        const double base = plane == 0 ? 128 + 50 * std::sin(x / 6.1) * std::cos(y / 4.3) +
                                             30 * std::sin((x + 2 * y) / 17.0) + 20 * std::cos(x * y / 900.0)
                                       : 128 + 40 * std::sin((plane == 1 ? x : y) / 9.7 + plane) +
                                             20 * std::cos((x - y) / 13.0);
        const bool block = (int(std::floor(x / 23)) + int(std::floor(y / 19))) % 5 == 0;
        return block ? 255 - base : base;
    };
    std::vector<uint8_t> out;
    out.reserve(size_t(width) * height * 3 / 2);
    for (int plane = 0; plane < 3; ++plane)
    {
        const uint32_t w = plane ? width / 2 : width, h = plane ? height / 2 : height;
        const double scale = plane ? 2 : 1;
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x)
            {
                const double v = scene(scale * x + dx, scale * y + dy, plane);
                out.push_back(uint8_t(std::lround(std::fmin(255.0, std::fmax(0.0, v)))));
            }
    }
    return out;
}

struct ModeCase
{
    uint32_t complexity, rate, scalability;
    uint32_t kbps; // total target of the layers at 320 × 192, in proportion to the area at other sizes
    const char* name;
};

void PrintTo(const ModeCase& m, std::ostream* os)
{
    *os << m.name;
}

// The modes the layer selection recommends (by layer count, normal and low rate), those with the
// capturer's complexity in place of it, and the call's Med mode at its usual and a low rate.
const ModeCase kModes[] = {
    {2, 2, 2, 300, "ThreeLayersCabacHighAboveTheBase"},
    {1, 2, 2, 300, "ThreeLayersCavlcAboveTheBase"},
    {2, 0, 2, 120, "TwoLayersAtALowRate"},
    {2, 2, 1, 300, "TwoLayersHighOnTop"},
    {2, 1, 1, 300, "TwoLayersMedRate"},
    {1, 1, 1, 300, "MedMode"},
    {1, 1, 1, 45, "MedModeAtALowRate"},
    {2, 1, 0, 300, "OneLayer"},
};

// kbps 0: the mode's own rate in proportion to the area.
void ExpectLayersAgree(const ModeCase& m, uint32_t threads, uint32_t width, uint32_t height, uint32_t frames,
                       uint32_t kbps = 0)
{
    if (kbps == 0)
        kbps = uint32_t(uint64_t(m.kbps) * width * height / (320 * 192));
    SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height) + " at " + std::to_string(kbps) + " kbit/s, " +
                 std::to_string(frames) + " pictures, " + std::to_string(threads) + " slice threads");
    KemH264EncOperatingMode mode;
    KemH264EncOperatingModeConstruct(&mode, m.complexity, m.rate, m.scalability);
    const uint32_t layers = KemH264EncOperatingModeLayerCount(&mode);
    KemTestAllocator allocator; // outlives the encoder
    kemenc::EncoderRun run(width, height, layers, threads);
    ASSERT_TRUE(KemH264EncCfgSetOperatingMode(&run.cfg, run.layers, &mode));
    run.numSLyr = layers;
    // The first idr_pic_id is random and moves the rate control's later choices.
    static const uint8_t kSeed[16] = {'l', 'a', 'y', 'e', 'r', 's', ' ', 'a', 'g', 'r', 'e', 'e'};
    KemRandomInstantiateTest(kSeed, sizeof kSeed, nullptr, 0);
    ASSERT_TRUE(run.Open(allocator.get()));
    ASSERT_EQ(run.encoder.numLayers, layers);
    KemH264EncoderSetTargetBitrate(&run.encoder, kbps);
    KemH264EncoderSetFrameRate(&run.encoder, 30);
    for (uint32_t f = 0; f < frames; ++f)
        ASSERT_EQ(run.Encode(PanFrame(width, height, f).data()), 0u) << "picture " << f;
    const std::vector<kemdec::Unit> units = kemdec::Units(kemenc::Depacketise(run.sent));
    for (uint32_t k = 0; k < layers; ++k)
    {
        kemdec::Decoder dec(kemdec::Config(1, layers, 2));
        const kemdec::RunResult r = kemdec::DecodeStream(dec, units, k);
        EXPECT_EQ(r.statuses, (std::set<uint32_t>{0})) << "layer " << k;
        ASSERT_EQ(r.pictures.size(), run.recons[k].size()) << "layer " << k;
        size_t differing = 0, first = r.pictures.size();
        for (size_t i = 0; i < r.pictures.size(); ++i)
            if (r.pictures[i].second != run.recons[k][i])
            {
                first = std::min(first, i);
                ++differing;
            }
        EXPECT_EQ(differing, 0u) << "layer " << k << " of " << layers << ": pictures differ from picture " << first
                                 << " on";
    }
}

class KemH264LayerAgreement : public ::testing::TestWithParam<ModeCase>
{
protected:
    static void SetUpTestSuite()
    {
        KemH264CodecCommonInitializeKernels();
        KemH264DecoderSelectKernels();
    }
};

} // namespace

// A few pictures at a small size on one and two slice threads; for three layers also the size,
// rate and number of pictures where a drift of the top layer showed (from picture 16 on: at a
// high rate a level of an 8 × 8 block often inverse-transforms to nothing in one of its 4 × 4
// parts). The long form codes 150 pictures at that size in every mode, and at 4 Mbit/s too.
TEST_P(KemH264LayerAgreement, EveryLayerDecodesToTheEncodersReconstruction)
{
    const ModeCase& m = GetParam();
    for (uint32_t threads : {1u, 2u})
    {
        if (kemenc::LongTests())
        {
            ExpectLayersAgree(m, threads, 640, 368, 150);
            ExpectLayersAgree(m, threads, 640, 368, 150, 4000);
        }
        else
            ExpectLayersAgree(m, threads, 320, 192, 8);
    }
    if (!kemenc::LongTests() && m.scalability == 2 && m.rate != 0)
        ExpectLayersAgree(m, m.complexity == 2 ? 1 : 2, 640, 368, 20, 4000);
}

INSTANTIATE_TEST_SUITE_P(Modes, KemH264LayerAgreement, ::testing::ValuesIn(kModes),
                         [](const ::testing::TestParamInfo<ModeCase>& info) { return std::string(info.param.name); });
