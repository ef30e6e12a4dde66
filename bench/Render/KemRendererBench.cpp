// One frame submitted to a 1280 x 720 window: the renderer's scale, conversion and put of a
// 1280 x 720 or 1920 x 1080 picture (a frame returns once the server has shown it, so the
// time per frame is also the submission-to-screen latency), beside GStreamer's
// videotestsrc ! videoconvert ! videoscale ! ximagesink showing the same sizes on the same
// Xvfb (its time per frame from the difference of a long and a short run, so start-up cancels;
// its test source included). Compare the times of the same run.
#include <benchmark/benchmark.h>

#include <X11/Xlib.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "Capture/testing/KemX11TestSupport.h"
#include "Os/KemOs.h"
#include "Render/KemDirectXRenderer.h"
#include "Video/KemVideoCommon.h"
#include "Video/KemYuv420Image.h"
#include "x11/PlatformX11.h"

namespace
{
const int kWindowWidth = 1280, kWindowHeight = 720;

struct Screen
{
    KemX11TestServer server;
    ::Display* display = nullptr;
    Window window = 0;
    bool ready = false;

    Screen()
    {
        if (!KemVideoCommonInitialize() || !server.Start(1920, 1080, false))
            return;
        PlatformX11SetDisplayName(server.Display().c_str());
        display = XOpenDisplay(server.Display().c_str());
        if (!display || !KemDirectXRendererInitialize())
            return;
        KemDirectXRendererSetCreationDelay(0);
        window = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, kWindowWidth, kWindowHeight, 0, 0, 0);
        XMapWindow(display, window);
        XSync(display, False);
        ready = true;
    }
};

Screen& TheScreen()
{
    static Screen screen;
    return screen;
}

// A picture with some detail (a moving ramp), so the scaler works on real values.
void Fill(KemYuv420Image* image, int w, int h)
{
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++)
            KemYuv420ImageGetY(image)[(size_t)y * KemYuv420ImageGetYStride(image) + x] = (uint8_t)(16 + (x ^ y) % 220);
    for (int y = 0; y < h / 2; y++)
        for (int x = 0; x < w / 2; x++)
        {
            KemYuv420ImageGetU(image)[(size_t)y * KemYuv420ImageGetUStride(image) + x] = (uint8_t)(64 + x % 128);
            KemYuv420ImageGetV(image)[(size_t)y * KemYuv420ImageGetVStride(image) + x] = (uint8_t)(64 + y % 128);
        }
}

void BM_Renderer(benchmark::State& state)
{
    Screen& screen = TheScreen();
    if (!screen.ready)
    {
        state.SkipWithError("no Xvfb");
        return;
    }
    int w = (int)state.range(0), h = (int)state.range(1);
    KemYuv420Image picture;
    KemYuv420ImageConstruct(&picture, w, h, nullptr, KemAllocatorGetDefault());
    Fill(&picture, w, h);
    uint32_t hwnd = (uint32_t)screen.window;
    uint8_t background[3] = {0, 0, 0};
    uint32_t mode = 0;
    KemDirectXWindowView view{&hwnd, nullptr, background, &mode, nullptr, nullptr};
    KemDirectXRenderer renderer;
    KemDirectXRendererConstruct(&renderer, &view, KemAllocatorGetDefault());
    KemDirectXRendererShow(&renderer);
    KemRect dest{0, 0, kWindowWidth, kWindowHeight};
    if (KemDirectXRendererRenderImage(&renderer, &view, &dest, &picture) != KemDirectXRenderDrawn)
        state.SkipWithError("not drawn");
    for (auto _ : state)
        benchmark::DoNotOptimize(KemDirectXRendererRenderImage(&renderer, &view, &dest, &picture));
    state.counters["ms/frame (latency)"] =
        benchmark::Counter((double)state.iterations(), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    KemDirectXRendererDestruct(&renderer);
    KemYuv420ImageDestruct(&picture);
}
BENCHMARK(BM_Renderer)->Args({1280, 720})->Args({1920, 1080})->Unit(benchmark::kMillisecond)->UseRealTime();

double GstSeconds(const std::string& display, int w, int h, int frames)
{
    char command[1024];
    std::snprintf(command, sizeof command,
                  "DISPLAY=%s gst-launch-1.0 -q videotestsrc num-buffers=%d ! "
                  "video/x-raw,format=I420,width=%d,height=%d,framerate=1000/1 ! videoconvert ! videoscale ! "
                  "video/x-raw,width=%d,height=%d ! ximagesink sync=false >/dev/null 2>&1",
                  display.c_str(), frames, w, h, kWindowWidth, kWindowHeight);
    auto start = std::chrono::steady_clock::now();
    int status = std::system(command);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return status == 0 ? seconds : -1;
}

// Each iteration is one pair of runs (40 and 240 frames); the manual time is that of the 200
// frames between them, so the reported time is per 200 frames and the counter per frame.
void BM_GStreamer(benchmark::State& state)
{
    Screen& screen = TheScreen();
    if (!screen.ready)
    {
        state.SkipWithError("no Xvfb");
        return;
    }
    int w = (int)state.range(0), h = (int)state.range(1);
    double total = 0;
    for (auto _ : state)
    {
        double shortRun = GstSeconds(screen.server.Display(), w, h, 40);
        double longRun = GstSeconds(screen.server.Display(), w, h, 240);
        if (shortRun < 0 || longRun < 0)
        {
            state.SkipWithError("gst-launch-1.0 with ximagesink failed (gstreamer1.0-x)");
            return;
        }
        double perFrames = std::max(0.0, longRun - shortRun);
        total += perFrames;
        state.SetIterationTime(perFrames / 200);
    }
    state.counters["ms/frame (latency)"] = total / 200 / (double)state.iterations() * 1000;
}
BENCHMARK(BM_GStreamer)->Args({1280, 720})->Args({1920, 1080})->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
} // namespace
