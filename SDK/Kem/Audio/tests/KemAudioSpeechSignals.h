// Signals for the capture-chain processing tests: speech spoken at test time by espeak-ng
// and converted by sox (empty when either is missing), deterministic white and pink noise, and
// the measures the tests judge the output by.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace kem_test
{

inline bool SpeechToolsPresent()
{
    return system("sox --version >/dev/null 2>&1 && espeak-ng --version >/dev/null 2>&1") == 0;
}

// Mono 16-bit speech of the text at the rate, scaled to the RMS (over its voiced part).
inline std::vector<int16_t> SpokenText(const std::string& text, const std::string& voice, uint32_t rate, double rms)
{
    std::vector<int16_t> speech;
    char dir[] = "/tmp/kemaudiospeechXXXXXX";
    if (!mkdtemp(dir))
        return speech;
    const std::string wav = std::string(dir) + "/s.wav", raw = std::string(dir) + "/s.raw";
    if (system(("espeak-ng -v " + voice + " -w " + wav + " \"" + text + "\" 2>/dev/null").c_str()) == 0 &&
        system(("sox -D " + wav + " -r " + std::to_string(rate) + " -e signed -b 16 -c 1 -t raw " + raw +
                " 2>/dev/null")
                   .c_str()) == 0)
    {
        if (FILE* f = fopen(raw.c_str(), "rb"))
        {
            speech.resize(rate * 20);
            speech.resize(fread(speech.data(), 2, speech.size(), f));
            fclose(f);
        }
    }
    (void)!system(("rm -rf " + std::string(dir)).c_str());
    double sum = 0;
    size_t voiced = 0;
    for (int16_t s : speech)
        if (std::abs(s) > 300)
            sum += (double)s * s, ++voiced;
    if (voiced == 0)
        return {};
    const double gain = rms / std::sqrt(sum / voiced);
    for (int16_t& s : speech)
        s = (int16_t)std::max(-32768.0, std::min(32767.0, std::round(s * gain)));
    return speech;
}

// White (uniform) or pink (white through a fixed set of first-order filters) noise of the RMS.
inline std::vector<double> Noise(size_t count, bool pink, double rms, uint32_t seed)
{
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    std::vector<double> out(count);
    double b0 = 0, b1 = 0, b2 = 0, b3 = 0, b4 = 0, b5 = 0, b6 = 0;
    for (double& v : out)
    {
        const double w = u(gen);
        if (!pink)
        {
            v = w;
            continue;
        }
        b0 = 0.99886 * b0 + w * 0.0555179;
        b1 = 0.99332 * b1 + w * 0.0750759;
        b2 = 0.96900 * b2 + w * 0.1538520;
        b3 = 0.86650 * b3 + w * 0.3104856;
        b4 = 0.55000 * b4 + w * 0.5329522;
        b5 = -0.7616 * b5 - w * 0.0168980;
        v = b0 + b1 + b2 + b3 + b4 + b5 + b6 + w * 0.5362;
        b6 = w * 0.115926;
    }
    double sum = 0;
    for (double v : out)
        sum += v * v;
    const double gain = rms / std::sqrt(sum / (double)count);
    for (double& v : out)
        v *= gain;
    return out;
}

inline int16_t Clip16(double v)
{
    return (int16_t)std::max(-32768.0, std::min(32767.0, std::round(v)));
}

// Energy of a[from, to) in dB (relative; 0 for silence is -inf-safe).
inline double EnergyDb(const std::vector<int16_t>& a, size_t from, size_t to)
{
    double sum = 1e-9;
    for (size_t i = from; i < to && i < a.size(); ++i)
        sum += (double)a[i] * a[i];
    return 10.0 * std::log10(sum);
}

// Normalised correlation of a[i + lagA] and b[i + lagB] over i in [from, to).
inline double Correlation(const std::vector<int16_t>& a, size_t lagA, const std::vector<int16_t>& b, size_t lagB,
                          size_t from, size_t to)
{
    double ab = 0, aa = 1e-9, bb = 1e-9;
    for (size_t i = from; i < to && i + lagA < a.size() && i + lagB < b.size(); ++i)
    {
        const double x = a[i + lagA], y = b[i + lagB];
        ab += x * y, aa += x * x, bb += y * y;
    }
    return ab / std::sqrt(aa * bb);
}

} // namespace kem_test
