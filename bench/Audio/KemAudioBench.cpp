#include <benchmark/benchmark.h>
#include <fftw3.h>
#include <soxr.h>
#include <speex/speex_resampler.h>

#include <chrono>
#include <cmath>
#include <vector>

#include "Audio/KemAudioKernels.h"
#include "Audio/KemAudioMixer.h"
#include "Audio/KemAudioRFFT.h"
#include "Audio/KemAudioResampler.h"

namespace
{
struct Conversion
{
    uint32_t from, to;
};
const Conversion kConversions[] = {{48000, 16000}, {16000, 48000}, {44100, 48000}};

// Seconds of audio per second of time, per conversion, of the last speexdsp run: the resampler
// rows report their time as a multiple of it ("x_speex", target at most 1.5).
double g_speexSeconds[3] = {0, 0, 0};

double Elapsed(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::vector<int16_t> Tone(uint32_t rate, uint32_t frames)
{
    std::vector<int16_t> s(frames);
    for (uint32_t i = 0; i < frames; ++i)
        s[i] = (int16_t)(12000 * std::sin(2 * M_PI * 440.0 * i / rate) + 3000 * std::sin(2 * M_PI * 3100.0 * i / rate));
    return s;
}

void BM_SpeexResamplerQ5(benchmark::State& state)
{
    const Conversion c = kConversions[state.range(0)];
    const auto in = Tone(c.from, c.from);
    std::vector<int16_t> out(c.to / 100 + 8);
    int err = 0;
    SpeexResamplerState* s = speex_resampler_init(1, c.from, c.to, 5, &err);
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state)
        for (uint32_t at = 0; at + c.from / 100 <= c.from; at += c.from / 100)
        {
            spx_uint32_t inLen = c.from / 100, outLen = (spx_uint32_t)out.size();
            speex_resampler_process_int(s, 0, in.data() + at, &inLen, out.data(), &outLen);
            benchmark::DoNotOptimize(out.data());
        }
    g_speexSeconds[state.range(0)] = state.iterations() ? Elapsed(start) / (double)state.iterations() : 0;
    speex_resampler_destroy(s);
}
BENCHMARK(BM_SpeexResamplerQ5)->DenseRange(0, 2);

// 10-ms blocks of mono audio, one second per iteration. Arg 0: conversion, arg 1: tier.
void BM_KemResampler(benchmark::State& state)
{
    const Conversion c = kConversions[state.range(0)];
    const KemAudioKernelSlots* tier = KemAudioKernelTier((int)state.range(1));
    if (!tier)
    {
        state.SkipWithError("tier not available");
        return;
    }
    const KemAudioKernelSlots saved = g_kemAudioKernels;
    g_kemAudioKernels = *tier;
    const auto in = Tone(c.from, c.from);
    std::vector<int16_t> out(c.to / 100 + 8);
    KemAudioResampler r;
    KemAudioResamplerConstructWithQuality(&r, 15, KemAllocatorGetDefault());
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state)
        for (uint32_t at = 0; at + c.from / 100 <= c.from; at += c.from / 100)
        {
            uint32_t bytes = 0;
            KemAudioResamplerProcess(&r, in.data() + at, c.from, out.data(), c.to, &bytes, c.from / 100, 2, 1);
            benchmark::DoNotOptimize(out.data());
        }
    const double seconds = state.iterations() ? Elapsed(start) / (double)state.iterations() : 0;
    if (g_speexSeconds[state.range(0)] > 0)
        state.counters["x_speex"] = seconds / g_speexSeconds[state.range(0)];
    KemAudioResamplerDestruct(&r);
    g_kemAudioKernels = saved;
}
BENCHMARK(BM_KemResampler)->ArgsProduct({{0, 1, 2}, {0, 1}});


void BM_SoxrHQ(benchmark::State& state)
{
    const Conversion c = kConversions[state.range(0)];
    const auto in = Tone(c.from, c.from);
    std::vector<int16_t> out(c.to / 100 + 64);
    soxr_io_spec_t io = soxr_io_spec(SOXR_INT16_I, SOXR_INT16_I);
    soxr_quality_spec_t q = soxr_quality_spec(SOXR_HQ, 0);
    soxr_error_t err;
    soxr_t s = soxr_create(c.from, c.to, 1, &err, &io, &q, nullptr);
    for (auto _ : state)
        for (uint32_t at = 0; at + c.from / 100 <= c.from; at += c.from / 100)
        {
            size_t done = 0, produced = 0;
            soxr_process(s, in.data() + at, c.from / 100, &done, out.data(), out.size(), &produced);
            benchmark::DoNotOptimize(out.data());
        }
    soxr_delete(s);
}
BENCHMARK(BM_SoxrHQ)->DenseRange(0, 2);

// Forward plus inverse of one frame.
void BM_KemRfft(benchmark::State& state)
{
    const uint32_t n = (uint32_t)state.range(0);
    KemAudioRFFT fft;
    KemAudioRFFTConstruct(&fft, n, KemAllocatorGetDefault());
    std::vector<float> x(n), y(n);
    for (uint32_t i = 0; i < n; ++i)
        x[i] = std::sin(i * 0.1f);
    for (auto _ : state)
    {
        KemAudioRFFTForwardTransform(&fft, x.data(), n, y.data());
        KemAudioRFFTInverseTransform(&fft, y.data(), n, x.data());
        benchmark::DoNotOptimize(x.data());
    }
    KemAudioRFFTDestruct(&fft);
}
BENCHMARK(BM_KemRfft)->RangeMultiplier(2)->Range(256, 4096);

void BM_FftwRfft(benchmark::State& state)
{
    const int n = (int)state.range(0);
    float* x = fftwf_alloc_real(n);
    fftwf_complex* y = fftwf_alloc_complex(n / 2 + 1);
    fftwf_plan fwd = fftwf_plan_dft_r2c_1d(n, x, y, FFTW_MEASURE);
    fftwf_plan inv = fftwf_plan_dft_c2r_1d(n, y, x, FFTW_MEASURE);
    for (int i = 0; i < n; ++i)
        x[i] = std::sin(i * 0.1f);
    for (auto _ : state)
    {
        fftwf_execute(fwd);
        fftwf_execute(inv);
        benchmark::DoNotOptimize(x);
    }
    fftwf_destroy_plan(fwd);
    fftwf_destroy_plan(inv);
    fftwf_free(x);
    fftwf_free(y);
}
BENCHMARK(BM_FftwRfft)->RangeMultiplier(2)->Range(256, 4096);

// 20 ms of stereo 48 kHz from k streams.
std::vector<std::vector<int16_t>> Streams(int k)
{
    std::vector<std::vector<int16_t>> s(k, std::vector<int16_t>(1920));
    for (int j = 0; j < k; ++j)
        for (int i = 0; i < 1920; ++i)
            s[j][i] = (int16_t)(2000 * std::sin(i * 0.01 * (j + 1)));
    return s;
}

void BM_KemMixer(benchmark::State& state)
{
    const auto s = Streams((int)state.range(0));
    std::vector<const int16_t*> p;
    for (const auto& v : s)
        p.push_back(v.data());
    std::vector<int16_t> out(1920);
    KemAudioMixer m;
    KemAudioMixerConstruct(&m, 48000, 2);
    for (auto _ : state)
    {
        KemAudioMixerMix(&m, p.data(), out.data(), 1920, (uint32_t)p.size(), 2, 48000);
        benchmark::DoNotOptimize(out.data());
    }
    KemAudioMixerDestruct(&m);
}
BENCHMARK(BM_KemMixer)->Arg(1)->Arg(8)->Arg(49);

void BM_PlainSaturatingSum(benchmark::State& state)
{
    const auto s = Streams((int)state.range(0));
    std::vector<int16_t> out(1920);
    for (auto _ : state)
    {
        for (int i = 0; i < 1920; ++i)
        {
            int32_t sum = 0;
            for (const auto& v : s)
                sum += v[i];
            out[i] = (int16_t)(sum > 32767 ? 32767 : (sum < -32768 ? -32768 : sum));
        }
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(BM_PlainSaturatingSum)->Arg(1)->Arg(8)->Arg(49);
} // namespace
