/*
 * Times the project's resampler, real FFT and mixer beside speexdsp, soxr, FFTW and a plain
 * clamped sum on synthetic signals. The resampler rows push one second of a two-tone signal
 * through in 10-ms blocks, with filter state carried from block to block. Kernel tiers are chosen
 * by overwriting the global g_kemAudioKernels, so the order in which KemSecond objects are made
 * and destroyed decides which kernels run.
 */
#include <benchmark/benchmark.h>
#include <fftw3.h>
#include <soxr.h>
#include <speex/speex_resampler.h>

#include <cmath>
#include <memory>
#include <vector>

#include "Audio/KemAudioKernels.h"
#include "Audio/KemAudioMixer.h"
#include "Audio/KemAudioRFFT.h"
#include "Audio/KemAudioResampler.h"
#include "bench/common/KemBenchTiming.h"

namespace
{
// Sample rates in Hz. Both must be multiples of 100 so that a 10-ms block is a whole number of
// samples, such as 441 at 44100.
struct Conversion
{
    uint32_t from, to;
};
// Benchmark arguments index this table, so a new entry is measured only once the registrations
// below include its index.
const Conversion kConversions[] = {{48000, 16000}, {16000, 48000}, {44100, 48000}};

constexpr int kRatioRounds = 15;  // interleaved rounds behind an x_ ratio
constexpr int kSecondsPerBatch = 4;

// A full second holds whole cycles of both tones (440 and 3100), so replaying the buffer joins end
// to start without a jump. The peaks add up to at most 15000, which keeps the cast to 16 bits in
// range.
std::vector<int16_t> Tone(uint32_t rate, uint32_t frames)
{
    std::vector<int16_t> s(frames);
    for (uint32_t i = 0; i < frames; ++i)
        s[i] = (int16_t)(12000 * std::sin(2 * M_PI * 440.0 * i / rate) + 3000 * std::sin(2 * M_PI * 3100.0 * i / rate));
    return s;
}

// One second of mono audio in 10-ms blocks through speexdsp at quality 5, the reference.
class SpeexSecond
{
public:
    explicit SpeexSecond(const Conversion& c) : c_(c), in_(Tone(c.from, c.from)), out_(c.to / 100 + 8)
    {
        int err = 0;
        s_ = speex_resampler_init(1, c.from, c.to, 5, &err);
    }
    ~SpeexSecond() { speex_resampler_destroy(s_); }
    void Run()
    {
        for (uint32_t at = 0; at + c_.from / 100 <= c_.from; at += c_.from / 100)
        {
            // speexdsp overwrites both lengths with the samples it consumed and produced, so they
            // are set anew for each block.
            spx_uint32_t inLen = c_.from / 100, outLen = (spx_uint32_t)out_.size();
            speex_resampler_process_int(s_, 0, in_.data() + at, &inLen, out_.data(), &outLen);
            benchmark::DoNotOptimize(out_.data());
        }
    }

private:
    Conversion c_;
    std::vector<int16_t> in_, out_;
    SpeexResamplerState* s_;
};

// The same second through our resampler with the kernels of one tier (restored after).
class KemSecond
{
public:
    // saved_ copies the whole table before the body overwrites it, and the tier goes in before the
    // resampler is constructed, so construction and processing see the same kernels.
    KemSecond(const Conversion& c, int tier)
        : c_(c), tier_(KemAudioKernelTier(tier)), saved_(g_kemAudioKernels), in_(Tone(c.from, c.from)),
          out_(c.to / 100 + 8)
    {
        if (tier_)
            g_kemAudioKernels = *tier_;
        KemAudioResamplerConstructWithQuality(&r_, 15, KemAllocatorGetDefault());
    }
    ~KemSecond()
    {
        // The resampler goes first, while its tier is still installed; only then is the earlier
        // table put back.
        KemAudioResamplerDestruct(&r_);
        g_kemAudioKernels = saved_;
    }
    // False when the tier lookup gave null. The table is then left alone, and Run would time
    // whichever kernels were already installed.
    bool Ok() const { return tier_ != nullptr; }
    void Run()
    {
        for (uint32_t at = 0; at + c_.from / 100 <= c_.from; at += c_.from / 100)
        {
            uint32_t bytes = 0;
            KemAudioResamplerProcess(&r_, in_.data() + at, c_.from, out_.data(), c_.to, &bytes, c_.from / 100, 2, 1);
            benchmark::DoNotOptimize(out_.data());
        }
    }

private:
    Conversion c_;
    const KemAudioKernelSlots* tier_;
    const KemAudioKernelSlots saved_;
    std::vector<int16_t> in_, out_;
    KemAudioResampler r_;
};

void BM_SpeexResamplerQ5(benchmark::State& state)
{
    SpeexSecond speex(kConversions[state.range(0)]);
    for (auto _ : state)
        speex.Run();
}
BENCHMARK(BM_SpeexResamplerQ5)->DenseRange(0, 2);

// 10-ms blocks of mono audio, one second per iteration. Arg 0: conversion, arg 1: tier.
void BM_KemResampler(benchmark::State& state)
{
    KemSecond kem(kConversions[state.range(0)], (int)state.range(1));
    if (!kem.Ok())
    {
        state.SkipWithError("tier not available");
        return;
    }
    for (auto _ : state)
        kem.Run();
}
BENCHMARK(BM_KemResampler)->ArgsProduct({{0, 1, 2}, {0, 1}});

// x_speex: our time over speexdsp's on the same seconds, from interleaved batches (target
// at most 1.5). Arg 0: conversion, arg 1: tier.
void BM_KemResamplerVsSpeex(benchmark::State& state)
{
    const Conversion c = kConversions[state.range(0)];
    const int tier = (int)state.range(1);
    // Checked before a KemSecond exists, since the batches below do not ask Ok().
    if (!KemAudioKernelTier(tier))
    {
        state.SkipWithError("tier not available");
        return;
    }
    std::unique_ptr<SpeexSecond> speex;
    std::unique_ptr<KemSecond> kem;
    // The old KemSecond must be gone before the new one is built. A plain reset to a new object
    // would construct first, saving the old object's tier as the table to restore, and the old
    // destructor would then put the earlier kernels back under the new object. Both pointers start
    // null, so this has to run before the first batch.
    auto fresh = [&] {
        kem.reset();
        speex.reset(new SpeexSecond(c));
        kem.reset(new KemSecond(c, tier));
    };
    auto batch = [](auto& side) {
        return KemBenchSeconds([&] {
            for (int i = 0; i < kSecondsPerBatch; ++i)
                side->Run();
        });
    };
    KemBenchRatio ratio;
    for (auto _ : state)
        ratio = KemBenchInterleavedRatio(
            kRatioRounds, [&] { return batch(speex); }, [&] { return batch(kem); }, 3, fresh);
    KemBenchReportRatio(state, "x_speex", ratio);
}
// One iteration already contains the interleaved rounds, and a further one would only overwrite
// ratio.
BENCHMARK(BM_KemResamplerVsSpeex)->ArgsProduct({{0, 1, 2}, {0, 1}})->Iterations(1)->Unit(benchmark::kMillisecond);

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
        // The spectrum fits in n floats, and the inverse writes back into x, so each iteration
        // transforms the result of the one before.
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
    // FFTW_MEASURE overwrites both arrays while planning, so the input is filled only after both
    // plans exist.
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
    // With peaks of 2000, 8 streams stay within 16000 and cannot clip, but 49 add up to about
    // 71000 at i = 5, so that row needs saturation.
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
            // Clamping once, after the last stream is added, makes the result independent of
            // stream order. Even 49 full-scale samples reach only about 1.6 million, well inside
            // 32 bits.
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
