// One camera frame through the capturer's frame-intake step (centred 16:9 crop, conversion to
// 4:2:0, scale 1/1, 3/4 or 1/2) beside sws_scale doing the same crop, conversion and scale.
// Sizes: 1920x1080 (already 16:9: no crop) and 1280x720; formats YUY2, NV12 and RGBA.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

extern "C"
{
#include <libswscale/swscale.h>
}

#include "Video/KemVideoCommon.h"
#include "appframework/KemAppCapturerVideo.h"

namespace
{
struct Format
{
    const char* fourcc;
    AVPixelFormat sws;
    uint32_t bytesNum, bytesDen; // bytes per pixel of the whole frame
};
const Format kFormats[] = {{"YUY2", AV_PIX_FMT_YUYV422, 2, 1}, {"NV12", AV_PIX_FMT_NV12, 3, 2},
                           {"RGBA", AV_PIX_FMT_RGBA, 4, 1}};
const uint32_t kRatios[][2] = {{1, 1}, {3, 4}, {1, 2}};

std::vector<uint8_t> Frame(const Format& f, int w, int h)
{
    std::vector<uint8_t> v((size_t)w * h * f.bytesNum / f.bytesDen);
    uint32_t x = 12345;
    for (auto& b : v)
        b = (uint8_t)((x = x * 1103515245u + 12345u) >> 24);
    return v;
}

// state.range: format index, width, height, ratio index.
void Intake(benchmark::State& state)
{
    // The video module's start-up installs the vector kernels the processor offers, as the
    // client's start-up does; without it every kernel runs its portable form.
    if (!KemVideoCommonInitialize())
    {
        state.SkipWithError("video module start-up failed");
        return;
    }
    const Format& f = kFormats[state.range(0)];
    const int w = (int)state.range(1), h = (int)state.range(2);
    const uint32_t* r = kRatios[state.range(3)];
    const std::vector<uint8_t> frame = Frame(f, w, h);
    KemMediaFormat format;
    KemMediaFormatConstructFromString(&format, f.fourcc);
    for (auto _ : state)
    {
        KemYuv420Image image;
        if (KemAppCapturerFrameIntake(&format, frame.data(), frame.size(), w, w, h, w, (w * 9 / 16) & ~1,
                                      r[0], r[1], &image, KemAllocatorGetDefault()) != 0)
        {
            state.SkipWithError("intake refused the frame");
            break;
        }
        benchmark::DoNotOptimize(KemYuv420ImageGetY(&image));
        KemYuv420ImageDestruct(&image);
    }
    KemVideoCommonUninitialize();
}

void Swscale(benchmark::State& state)
{
    const Format& f = kFormats[state.range(0)];
    const int w = (int)state.range(1), h = (int)state.range(2);
    const uint32_t* r = kRatios[state.range(3)];
    const int ch = (w * 9 / 16) & ~1, cy = ((h - ch) / 2) & ~1;
    const int dw = (int)(r[0] * ((w / 2) / r[1]) * 2), dh = (int)(r[0] * ((ch / 2) / r[1]) * 2);
    const std::vector<uint8_t> frame = Frame(f, w, h);
    SwsContext* ctx = sws_getContext(w, ch, f.sws, dw, dh, AV_PIX_FMT_YUV420P, SWS_BICUBIC, nullptr, nullptr, nullptr);
    std::vector<uint8_t> out((size_t)dw * dh * 3 / 2);
    uint8_t* dst[3] = {out.data(), out.data() + (size_t)dw * dh, out.data() + (size_t)dw * dh * 5 / 4};
    int dstStride[3] = {dw, dw / 2, dw / 2};
    const uint8_t* src[2];
    int srcStride[2];
    if (f.sws == AV_PIX_FMT_NV12)
    {
        src[0] = frame.data() + (size_t)cy * w;
        src[1] = frame.data() + (size_t)w * h + (size_t)(cy / 2) * w;
        srcStride[0] = srcStride[1] = w;
    }
    else
    {
        src[0] = frame.data() + (size_t)cy * w * f.bytesNum;
        srcStride[0] = w * (int)f.bytesNum;
        src[1] = nullptr;
        srcStride[1] = 0;
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(sws_scale(ctx, src, srcStride, 0, ch, dst, dstStride));
    sws_freeContext(ctx);
}

void Args(benchmark::internal::Benchmark* b)
{
    for (int f = 0; f < 3; ++f)
        for (auto size : {std::make_pair(1920, 1080), std::make_pair(1280, 720)})
            for (int r = 0; r < 3; ++r)
                b->Args({f, size.first, size.second, r});
    b->ArgNames({"format", "w", "h", "ratio"})->Unit(benchmark::kMillisecond);
}
} // namespace

BENCHMARK(Intake)->Apply(Args);
BENCHMARK(Swscale)->Apply(Args);
