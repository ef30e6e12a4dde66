// Real speech for the capture-chain tests, made at test time: sentences spoken by espeak-ng in
// two voices, trimmed and resampled by sox, laid end to end with pauses of 0.5 to 1 s.
// Pink noise comes from sox in repeatable mode, so every run sees the same samples.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "Os/testing/KemTestFiles.h"

struct KemTestSpeech
{
    uint32_t rate = 0;
    std::vector<int16_t> samples;
    std::vector<std::pair<size_t, size_t>> utterances; // [begin, end) in samples
};

// The long forms (more rates) run under KEM_LONG_TESTS=1.
inline bool KemTestLongForm()
{
    const char* v = getenv("KEM_LONG_TESTS");
    return v && v[0] == '1';
}

// The rates a speech case runs at: 16 kHz, and 44.1 kHz in the long form.
inline std::vector<uint32_t> KemTestSpeechRates()
{
    if (KemTestLongForm())
        return {16000, 44100};
    return {16000};
}

inline bool KemTestHaveSpeechTools()
{
    return system("sox --version >/dev/null 2>&1 && espeak-ng --version >/dev/null 2>&1") == 0;
}

inline std::vector<int16_t> KemTestReadRaw(const std::string& path)
{
    std::vector<int16_t> v;
    if (FILE* f = fopen(path.c_str(), "rb"))
    {
        int16_t buffer[4096];
        size_t n;
        while ((n = fread(buffer, 2, 4096, f)) > 0)
            v.insert(v.end(), buffer, buffer + n);
        fclose(f);
    }
    return v;
}

inline double KemTestRms(const int16_t* x, size_t n)
{
    double s = 0;
    for (size_t i = 0; i < n; ++i)
        s += (double)x[i] * x[i];
    return n ? std::sqrt(s / n) : 0;
}

// Sentences alternating between two voices, each trimmed of its leading and trailing
// silence, scaled to rmsDbfs over the utterances, with pauses of 0.5 .. 1 s between them
// (and one before the first). Empty on failure.
inline KemTestSpeech KemTestMakeSpeech(uint32_t rate, double rmsDbfs = -20.0, int sentences = 6)
{
    static const char* const kSentences[] = {
        "The quick brown fox jumps over the lazy dog.",
        "Please call me back when you have a moment to talk.",
        "We will meet again tomorrow morning at the station.",
        "Every capture block is measured before it is sent.",
        "Speech should rise and fall while the noise stays low.",
        "Thank you all for joining the meeting today.",
        "A quiet room makes the conversation easier to follow.",
        "Send the slides before the end of the week.",
    };
    static const char* const kVoices[] = {"en-us", "en-gb+f3"};
    KemTestSpeech speech;
    speech.rate = rate;
    KemTestTempDir dir("kemaudiospeech");
    if (!dir.Ok())
        return speech;
    const std::string wav = dir.path + "/s.wav", raw = dir.path + "/s.raw";
    std::vector<std::vector<int16_t>> parts;
    for (int i = 0; i < sentences; ++i)
    {
        const std::string say = "espeak-ng -v " + std::string(kVoices[i % 2]) + " -w " + wav + " \"" +
                                kSentences[i % 8] + "\" 2>/dev/null";
        const std::string convert = "sox -D " + wav + " -r " + std::to_string(rate) +
                                    " -e signed -b 16 -c 1 -t raw " + raw +
                                    " silence 1 0.02 0.5% reverse silence 1 0.02 0.5% reverse 2>/dev/null";
        if (system(say.c_str()) != 0 || system(convert.c_str()) != 0)
        {
            parts.clear();
            break;
        }
        parts.push_back(KemTestReadRaw(raw));
    }
    if (parts.empty())
        return speech;
    double energy = 0;
    size_t count = 0;
    for (auto& p : parts)
    {
        for (int16_t s : p)
            energy += (double)s * s;
        count += p.size();
    }
    const double scale = 32768.0 * std::pow(10.0, rmsDbfs / 20.0) / std::sqrt(energy / (double)count);
    const size_t pauses[] = {500, 800, 650, 1000, 550, 900, 700, 600};
    for (size_t i = 0; i < parts.size(); ++i)
    {
        speech.samples.resize(speech.samples.size() + pauses[i % 8] * rate / 1000, 0);
        const size_t begin = speech.samples.size();
        for (int16_t s : parts[i])
        {
            const double v = std::round(s * scale);
            speech.samples.push_back((int16_t)(v > 32767 ? 32767 : (v < -32768 ? -32768 : v)));
        }
        speech.utterances.push_back({begin, speech.samples.size()});
    }
    speech.samples.resize(speech.samples.size() + 700 * rate / 1000, 0);
    return speech;
}

// Pink noise of the given length scaled to rmsDbfs (repeatable).
inline std::vector<int16_t> KemTestPinkNoise(uint32_t rate, size_t samples, double rmsDbfs)
{
    KemTestTempDir dir("kemaudionoise");
    std::vector<int16_t> noise;
    if (!dir.Ok())
        return noise;
    const std::string raw = dir.path + "/n.raw";
    const double seconds = (double)samples / rate + 0.1;
    if (system(("sox -R -n -r " + std::to_string(rate) + " -e signed -b 16 -c 1 -t raw " + raw + " synth " +
                std::to_string(seconds) + " pinknoise 2>/dev/null")
                   .c_str()) == 0)
        noise = KemTestReadRaw(raw);
    if (noise.size() < samples)
        return {};
    noise.resize(samples);
    const double scale = 32768.0 * std::pow(10.0, rmsDbfs / 20.0) / KemTestRms(noise.data(), noise.size());
    for (int16_t& s : noise)
        s = (int16_t)std::lround(s * scale);
    return noise;
}
