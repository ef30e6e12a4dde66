// The export of one composed frame (LogicOnGlReadExtractedFrame with the export on, past the
// blank frames of a conference) beside sws_scale converting the same A,R,G,B frame to YUYV422
// (flipped, as the export turns the picture upright) and a copy of the result into a buffer of
// the slot's size. Per iteration: one frame; CPU time per frame is the figure to compare.
// ReadBack: the renderer's read-back step before it (the X server's B,G,R,X rows to A,R,G,B
// bottom first, KemAppRendererReadBackConvert) beside libswscale's BGR0 → ARGB of the same
// rows written bottom first.
#include <benchmark/benchmark.h>

#include <sys/mman.h>

#include <cstdint>
#include <cstring>
#include <vector>

extern "C"
{
#include <libswscale/swscale.h>
}

#include "Os/KemOs.h"
#include "app/AppLogic/AppLogic.h"
#include "app/AppLogic/AppLogicShareExport.h"
#include "appframework/KemAppRendererReadBack.h"

namespace
{

std::vector<uint8_t> Picture(int w, int h)
{
    std::vector<uint8_t> v((size_t)w * h * 4);
    uint32_t x = 12345;
    for (int y = 0; y < h; ++y)
        for (int i = 0; i < w; ++i)
        {
            uint8_t* p = &v[((size_t)y * w + i) * 4];
            x = x * 1103515245u + 12345u;
            p[0] = 255;
            p[1] = (uint8_t)(i * 255 / w + (x >> 28));
            p[2] = (uint8_t)(y * 255 / h);
            p[3] = (uint8_t)((i + y) & 0xFF);
        }
    return v;
}

void NoOut(uint32_t, void*, uint32_t, void*) {}

void Export(benchmark::State& state)
{
    const int w = (int)state.range(0), h = (int)state.range(1);
    std::vector<uint8_t> frame = Picture(w, h);
    KemOsInitialize();
    static AppLogic logic; // the record is large
    if (!AppLogicConstruct(&logic, &NoOut, nullptr, 0, nullptr, KemAllocatorGetDefault()) ||
        !AppLogicControlVideoSharedMemory(&logic, true))
    {
        state.SkipWithError("the export could not be switched on");
        return;
    }
    logic.callState = APP_STATE_JOINED;
    for (uint32_t i = 0; i < APP_LOGIC_EXPORT_BLANK_FRAMES; ++i)
        LogicOnGlReadExtractedFrame(frame.data(), w, h, &logic);
    for (auto _ : state)
        LogicOnGlReadExtractedFrame(frame.data(), w, h, &logic);
    logic.callState = APP_STATE_IDLE;
    AppLogicControlVideoSharedMemory(&logic, false);
    AppLogicDestruct(&logic);
    KemOsUninitialize();
}

void Swscale(benchmark::State& state)
{
    const int w = (int)state.range(0), h = (int)state.range(1);
    std::vector<uint8_t> frame = Picture(w, h);
    std::vector<uint8_t> packed((size_t)w * h * 2), slot(APP_LOGIC_EXPORT_SLOT_SIZE);
    SwsContext* ctx = sws_getContext(w, h, AV_PIX_FMT_ARGB, w, h, AV_PIX_FMT_YUYV422, SWS_POINT, nullptr, nullptr,
                                     nullptr);
    // Bottom row first: the read-back's rows run bottom-up.
    const uint8_t* src[4] = {frame.data() + (size_t)(h - 1) * w * 4, nullptr, nullptr, nullptr};
    const int srcStride[4] = {-w * 4, 0, 0, 0};
    uint8_t* dst[4] = {packed.data(), nullptr, nullptr, nullptr};
    const int dstStride[4] = {w * 2, 0, 0, 0};
    for (auto _ : state)
    {
        sws_scale(ctx, src, srcStride, 0, h, dst, dstStride);
        memcpy(slot.data() + 4, packed.data(), packed.size());
        benchmark::DoNotOptimize(slot.data());
    }
    sws_freeContext(ctx);
}

void ReadBack(benchmark::State& state)
{
    const int w = (int)state.range(0), h = (int)state.range(1);
    std::vector<uint8_t> grabbed = Picture(w, h), argb(grabbed.size());
    for (auto _ : state)
    {
        KemAppRendererReadBackConvert(grabbed.data(), (uint32_t)w, (uint32_t)h, argb.data());
        benchmark::DoNotOptimize(argb.data());
    }
}

void ReadBackSwscale(benchmark::State& state)
{
    const int w = (int)state.range(0), h = (int)state.range(1);
    std::vector<uint8_t> grabbed = Picture(w, h), argb(grabbed.size());
    SwsContext* ctx =
        sws_getContext(w, h, AV_PIX_FMT_BGR0, w, h, AV_PIX_FMT_ARGB, SWS_POINT, nullptr, nullptr, nullptr);
    const uint8_t* src[4] = {grabbed.data(), nullptr, nullptr, nullptr};
    const int srcStride[4] = {w * 4, 0, 0, 0};
    uint8_t* dst[4] = {argb.data() + (size_t)(h - 1) * w * 4, nullptr, nullptr, nullptr};
    const int dstStride[4] = {-w * 4, 0, 0, 0};
    for (auto _ : state)
    {
        sws_scale(ctx, src, srcStride, 0, h, dst, dstStride);
        benchmark::DoNotOptimize(argb.data());
    }
    sws_freeContext(ctx);
}

void Sizes(benchmark::internal::Benchmark* b)
{
    b->Args({1280, 720})->Args({1920, 1080})->Args({3840, 2160})->ArgNames({"w", "h"})->Unit(benchmark::kMillisecond);
}

} // namespace

BENCHMARK(Export)->Apply(Sizes)->UseRealTime();
BENCHMARK(Swscale)->Apply(Sizes)->UseRealTime();
BENCHMARK(ReadBack)->Apply(Sizes)->UseRealTime();
BENCHMARK(ReadBackSwscale)->Apply(Sizes)->UseRealTime();
