// Resampler quality measured on its output: tones made by sox, spectra by FFTW.
#include <gtest/gtest.h>
#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "Audio/KemAudioResampler.h"
#include "Os/testing/KemTestAllocator.h"
#include "Os/testing/KemTestCommands.h"
#include "Os/testing/KemTestFiles.h"

namespace
{
std::vector<int16_t> SoxTone(uint32_t rate, double hz)
{
    char cmd[256];
    // The -D option turns off sox's dither, whose noise would raise the floor that the spectra
    // measure. With vol 0.5 the peaks come to about 16383, the level of the ideal tones below.
    snprintf(cmd, sizeof(cmd), "sox -D -n -r %u -e signed -b 16 -c 1 -t raw - synth 1 sine %.3f vol 0.5 2>/dev/null",
             rate, hz);
    // The tone lasts one second, which is rate samples; a shorter read shrinks the result.
    std::vector<int16_t> samples(rate);
    FILE* p = popen(cmd, "r");
    if (!p)
        return {};
    const size_t got = fread(samples.data(), 2, samples.size(), p);
    pclose(p);
    samples.resize(got);
    return samples;
}

// Feeds the signal in blocks of 10 ms: from 48000 to 16000 Hz that is 480 samples in and about 160
// out. One resampler takes the blocks in order, so a seam between them would show as stray energy
// in the spectrum. A remainder shorter than a block is dropped.
std::vector<int16_t> Convert(const std::vector<int16_t>& in, uint32_t from, uint32_t to)
{
    KemTestAllocator alloc;
    KemAudioResampler r;
    EXPECT_NE(KemAudioResamplerConstruct(&r, alloc.get()), nullptr);
    std::vector<int16_t> out;
    const uint32_t block = from / 100;
    std::vector<int16_t> buf(to / 100 + 8);
    for (size_t at = 0; at + block <= in.size(); at += block)
    {
        uint32_t bytes = 0;
        EXPECT_TRUE(KemAudioResamplerProcess(&r, in.data() + at, from, buf.data(), to, &bytes, block, 2, 1));
        // The output size comes back in bytes, so half of it is the number of 16-bit samples to
        // keep before buf is reused.
        out.insert(out.end(), buf.begin(), buf.begin() + bytes / 2);
    }
    KemAudioResamplerDestruct(&r);
    return out;
}

// Sets the resolution: a bin is rate / 8192 wide, about 1.95 Hz at 16000 Hz and 5.86 Hz at 48000
// Hz.
constexpr int kN = 8192;

// Blackman-Harris windowed power spectrum of kN samples starting at skip.
std::vector<double> Spectrum(const std::vector<int16_t>& s, size_t skip)
{
    // s must hold at least skip + kN samples. With a skip of 2000 that is 10192, which one second
    // at 16000 Hz covers.
    float* in = fftwf_alloc_real(kN);
    fftwf_complex* out = fftwf_alloc_complex(kN / 2 + 1);
    fftwf_plan plan = fftwf_plan_dft_r2c_1d(kN, in, out, FFTW_ESTIMATE);
    for (int i = 0; i < kN; ++i)
    {
        const double t = 2 * M_PI * i / kN;
        // A tone that falls between two bins leaks into the others. This window keeps the leakage
        // about 92 dB below the peak, under the -70 and -60 dB limits tested below, at the price
        // of a main lobe reaching four bins to either side.
        const double w = 0.35875 - 0.48829 * cos(t) + 0.14128 * cos(2 * t) - 0.01168 * cos(3 * t);
        in[i] = (float)(s[skip + i] * w);
    }
    fftwf_execute(plan);
    std::vector<double> power(kN / 2 + 1);
    for (int k = 0; k <= kN / 2; ++k)
        power[k] = (double)out[k][0] * out[k][0] + (double)out[k][1] * out[k][1];
    fftwf_destroy_plan(plan);
    fftwf_free(in);
    fftwf_free(out);
    return power;
}

// Energy of the main lobe around hz, and the strongest bin outside it, both in dB relative
// to the lobe energy of the reference tone.
struct Measure
{
    double toneDb;
    double strayDb;
};

Measure MeasureTone(const std::vector<int16_t>& s, uint32_t rate, double hz, double referenceLobe)
{
    // Skipping 2000 samples, about 42 ms at 48000 Hz, keeps the resampler's start out of the
    // measurement.
    const auto p = Spectrum(s, 2000);
    // The nearest bin: 800 Hz at 16000 Hz gives 800 * 8192 / 16000 = 409.6, so 410.
    const int centre = (int)std::lround(hz * kN / rate);
    double lobe = 0, stray = 0;
    for (int k = 0; k <= kN / 2; ++k)
    {
        // Six bins to either side hold the whole main lobe even when rounding puts the centre half
        // a bin off.
        if (std::abs(k - centre) <= 6)
            lobe += p[k];
        else if (k > 6) // leave DC out
            stray = std::max(stray, p[k]);
    }
    // The values are powers, so the factor is 10 and not 20. The floor of 1e-30 avoids the
    // logarithm of zero when nothing stray is found.
    return {10 * log10(lobe / referenceLobe), 10 * log10(std::max(stray, 1e-30) / referenceLobe)};
}

std::vector<double> IdealSpectrum(uint32_t rate, double hz)
{
    std::vector<int16_t> ideal(rate);
    // 16383.5 is half of 32767, matching sox's vol 0.5, and rounding to 16 bits gives the
    // reference the same kind of quantisation error as the real signal.
    for (uint32_t i = 0; i < rate; ++i)
        ideal[i] = (int16_t)std::lround(16383.5 * sin(2 * M_PI * hz * i / rate));
    return Spectrum(ideal, 2000);
}

// The reference goes through the same window, skip and lobe width as the measured tone, so the
// window's gain cancels in the ratio. The bin range is not clipped, so the tone must lie at least
// six bins from either end of the spectrum.
double LobeOf(uint32_t rate, double hz)
{
    std::vector<int16_t> ideal(rate);
    for (uint32_t i = 0; i < rate; ++i)
        ideal[i] = (int16_t)std::lround(16383.5 * sin(2 * M_PI * hz * i / rate));
    const auto p = Spectrum(ideal, 2000);
    const int centre = (int)std::lround(hz * kN / rate);
    double lobe = 0;
    for (int k = centre - 6; k <= centre + 6; ++k)
        lobe += p[k];
    return lobe;
}

TEST(KemAudioResamplerQuality, PassbandAliasesAndImages)
{
    if (system("sox --version >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "sox is not installed";
    const std::pair<uint32_t, uint32_t> conversions[] = {{48000, 16000}, {16000, 48000}, {44100, 48000}};
    for (auto [from, to] : conversions)
    {
        // The lower rate limits what can pass: between 48000 and 16000 Hz it is 8000 Hz in either
        // direction, giving tones at 800, 2400, 4000 and 5600 Hz.
        const double nyquist = std::min(from, to) / 2.0;
        double worstPass = 0, worstStray = -200;
        for (double f : {0.1, 0.3, 0.5, 0.7})
        {
            const double hz = f * nyquist;
            const Measure m = MeasureTone(Convert(SoxTone(from, hz), from, to), to, hz, LobeOf(to, hz));
            worstPass = std::max(worstPass, std::fabs(m.toneDb));
            worstStray = std::max(worstStray, m.strayDb);
            EXPECT_LT(std::fabs(m.toneDb), 0.1) << from << "->" << to << " tone " << hz;
            // Raising the rate can leave images around multiples of the old one: 800 Hz at 16000
            // Hz would reappear at 15200 and 16800 Hz. When the rate falls, the stray level is
            // printed but not limited here.
            if (to > from)
            {
                EXPECT_LT(m.strayDb, -70) << from << "->" << to << " image of " << hz;
            }
        }
        printf("%u->%u: passband within %.3f dB, strongest image or spur %.1f dB\n", from, to, worstPass, worstStray);
        if (to < from)
        {
            double worstAlias = -200;
            // These tones lie above the new Nyquist frequency and should vanish. From 48000 to
            // 16000 Hz they are 8800, 10400, 12000, 13600 and 15600 Hz, which would fold to 7200,
            // 5600, 4000, 2400 and 400 Hz.
            for (double f : {1.1, 1.3, 1.5, 1.7, 1.95})
            {
                const double hz = f * to / 2.0;
                const double alias = std::fabs(to - hz);
                const auto p = Spectrum(Convert(SoxTone(from, hz), from, to), 2000);
                double peak = 0;
                // Starts at bin 7 to leave DC out, as MeasureTone does. The rest of the band is
                // searched, so any residue counts and not just the expected alias.
                for (int k = 7; k <= kN / 2; ++k)
                    peak = std::max(peak, p[k]);
                // Against the strongest bin of a tone of the input's level at the alias frequency.
                const auto ideal = IdealSpectrum(to, alias);
                const double reference = *std::max_element(ideal.begin() + 7, ideal.end());
                const double db = 10 * log10(std::max(peak, 1e-30) / reference);
                worstAlias = std::max(worstAlias, db);
                EXPECT_LT(db, -60) << from << "->" << to << " tone " << hz;
            }
            printf("%u->%u: aliases at most %.1f dB\n", from, to, worstAlias);
        }
    }
    fftwf_cleanup();
}
} // namespace

namespace
{
TEST(KemAudioLevelQuality, AgreesWithSoxOnSpeech)
{
    if (system("sox --version >/dev/null 2>&1 && espeak-ng --version >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "sox or espeak-ng is not installed";
    KemTestTempDir dir("kemaudiolevel");
    ASSERT_TRUE(dir.Ok());
    const std::string wav = dir.path + "/speech.wav";
    const std::string raw = dir.path + "/speech.raw";
    // The effects spread the levels: vol 0.05 lowers the speech by 26 dB, vol 0.003 by about 50
    // dB, and gain -n -1 brings its peak to 1 dB below full scale.
    struct Case
    {
        const char* text;
        const char* effect; // applied by sox to vary the level
    } cases[] = {{"The quick brown fox jumps over the lazy dog.", "vol 1"},
                 {"Audio levels are measured in decibels.", "vol 0.05"},
                 {"Testing one two three.", "vol 0.003"},
                 {"Loud and clear.", "gain -n -1"}};
    for (const Case& c : cases)
    {
        ASSERT_EQ(system(("espeak-ng -w " + wav + " \"" + c.text + "\" 2>/dev/null").c_str()), 0);
        ASSERT_EQ(system(("sox -D " + wav + " -e signed -b 16 -t raw " + raw + " " + c.effect + " 2>/dev/null").c_str()), 0);
        // A raw file has no header, so its format is spelled out again. sox prints its stats to
        // stderr, which is why 2>&1 is needed to catch them.
        const std::string stats = RunOutput("sox -t raw -r 22050 -e signed -b 16 -c 1 " + raw + " -n stats 2>&1");
        const size_t at = stats.find("RMS lev dB");
        ASSERT_NE(at, std::string::npos) << stats;
        // The label found above is 10 characters long; atof skips the blanks after it and reads
        // the first number.
        const double rmsDb = atof(stats.c_str() + at + 10);
        FILE* f = fopen(raw.c_str(), "rb");
        ASSERT_NE(f, nullptr);
        // Room for 1048576 samples, about 47 seconds at 22050 Hz, cut down to what was read.
        std::vector<int16_t> s(1 << 20);
        s.resize(fread(s.data(), 2, s.size(), f));
        fclose(f);
        const int32_t ours = KemAudioCalculateEnergy(s.data(), (uint32_t)s.size(), 1, true);
        // sox gives the level relative to full scale, and 90.31 is 20 * log10(32768), which makes
        // it relative to a sample value of 1. For -20 dB that is floor(70.31) - 96 = -26, and
        // results from -27 to -25 pass.
        EXPECT_NEAR(ours, std::floor(rmsDb + 90.31) - 96, 1) << c.text << " " << c.effect << " sox " << rmsDb;
    }
}
} // namespace
