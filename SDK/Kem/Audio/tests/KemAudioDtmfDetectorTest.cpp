// The participant peer's DTMF detector (tests/peers) against this module's tone generator at
// the rates a decoder delivers, and against signals it must not take for a digit.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "Audio/KemAudioDtmfGenerator.h"
#include "Os/testing/KemTestAllocator.h"
#include "tests/peers/participantpeer/KemDtmfDetector.h"

namespace
{
// The generator's output for a script of (digit, ms) pairs ('-': silence), fed to a detector
// in 20 ms packets; the digits heard.
std::string HearGenerated(const std::vector<std::pair<char, uint32_t>>& script, uint32_t rate, uint32_t channels)
{
    KemTestAllocator alloc;
    KemAudioDtmfGenerator g;
    KemAudioDtmfGeneratorConstruct(&g, alloc.get());
    uint32_t total = 0;
    for (const auto& step : script)
    {
        // '-' is no keypad digit, so it is queued as a tone without sound that still keeps its
        // place and length in the script.
        EXPECT_TRUE(KemAudioDtmfGeneratorAddTone(&g, step.first, step.second, rate));
        total += step.second;
    }
    KemDtmfDetector d;
    const uint32_t packet = rate / 50;
    std::vector<int16_t> samples(packet * channels);
    // Runs 100 ms past the script so that the detector also gets the silence after the last step:
    // a script of one 30 ms step gives seven packets, starting at 0 to 120 ms.
    for (uint32_t ms = 0; ms < total + 100; ms += 20)
    {
        // Cleared on each round because an idle generator leaves the block as it is; otherwise the
        // packets after the script would repeat the last one, and a final tone would seem to go
        // on.
        std::fill(samples.begin(), samples.end(), 0);
        KemAudioDtmfGeneratorGenerate(&g, samples.data(), packet, rate, channels);
        d.Feed(samples.data(), packet, channels, rate);
    }
    KemAudioDtmfGeneratorDestruct(&g);
    return d.heard();
}

// Two sines (amplitudes a and b, 0 for none) and Gaussian noise of deviation sigma, 8 kHz.
std::string HearSynthetic(double f1, double a, double f2, double b, double sigma, uint32_t ms)
{
    std::mt19937 random(7);
    // The distribution needs a positive deviation, so 1 stands in for 0; no noise is drawn in that
    // case.
    std::normal_distribution<double> noise(0, sigma > 0 ? sigma : 1);
    std::vector<int16_t> x(8 * ms);
    for (size_t i = 0; i < x.size(); ++i)
    {
        const double t = i / 8000.0;
        double v = a * std::sin(2 * M_PI * f1 * t) + b * std::sin(2 * M_PI * f2 * t) + (sigma > 0 ? noise(random) : 0);
        // Converting a double outside the 16-bit range is undefined, and noise on top of two sines
        // can leave that range, so the sum is clipped first.
        x[i] = (int16_t)std::max(-32768.0, std::min(32767.0, v));
    }
    KemDtmfDetector d;
    d.Feed(x.data(), (uint32_t)x.size(), 1, 8000);
    return d.heard();
}
} // namespace

TEST(KemDtmfDetector, HearsEveryDigitOfTheGeneratorInOrderAtEachRate)
{
    std::vector<std::pair<char, uint32_t>> script;
    const std::string keys = "0123456789ABCD*#";
    for (char k : keys)
    {
        script.push_back({k, 120});
        script.push_back({'-', 60});
    }
    for (uint32_t rate : {8000u, 16000u, 32000u, 48000u})
        for (uint32_t channels : {1u, 2u})
            EXPECT_EQ(HearGenerated(script, rate, channels), keys) << rate << " Hz, " << channels << " channels";
}

TEST(KemDtmfDetector, SeparatesDigitsByPauseOrChange)
{
    const struct
    {
        const char* label;
        std::vector<std::pair<char, uint32_t>> script;
        const char* heard;
    } cases[] = {
        {"a change without pause", {{'1', 120}, {'#', 120}}, "1#"},
        {"the same digit after a pause", {{'5', 120}, {'-', 80}, {'5', 120}}, "55"},
        {"one long press", {{'5', 600}}, "5"},
        {"too short to count", {{'7', 30}}, ""},
        {"silence", {{'-', 300}}, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(HearGenerated(c.script, 16000, 1), c.heard) << c.label;
}

TEST(KemDtmfDetector, RefusesWhatIsNoKeypadTone)
{
    // The level cases turn on the ratio of column to row amplitude: 4000/8000 is -6 dB and
    // accepted, 2500/8000 is -10 dB and refused. The limits are not symmetric: 7000/5000 is +3 dB
    // and passes, while 8000/4000 is +6 dB and fails.
    const struct
    {
        const char* label;
        double f1, a, f2, b, sigma;
        const char* heard;
    } cases[] = {
        {"a clean pair", 697, 8000, 1209, 8000, 0, "1"},
        {"column 6 dB weaker (allowed twist)", 852, 8000, 1477, 4000, 0, "9"},
        {"column 3 dB stronger (allowed reverse twist)", 941, 5000, 1336, 7000, 0, "0"},
        {"a row tone alone", 770, 8000, 0, 0, 0, ""},
        {"a column tone alone", 0, 0, 1633, 8000, 0, ""},
        {"column 10 dB weaker", 697, 8000, 1209, 2500, 0, ""},
        {"column 6 dB stronger", 697, 4000, 1209, 8000, 0, ""},
        {"too quiet", 697, 60, 1209, 60, 0, ""},
        {"noise alone", 0, 0, 0, 0, 3000, ""},
        {"a pair drowned in noise", 697, 3000, 1209, 3000, 4000, ""},
        {"a pair beside the keypad's", 600, 8000, 1100, 8000, 0, ""},
    };
    // 300 ms is well above the 120 ms presses heard in the tests above, so an empty result comes
    // from the signal and not from its length.
    for (const auto& c : cases)
        EXPECT_EQ(HearSynthetic(c.f1, c.a, c.f2, c.b, c.sigma, 300), c.heard) << c.label;
}
