// Desktop capture of a 1920 x 1080 screen: one cycle of the desktop capturer (the
// shared-memory grab of the screen's rectangle in place and the frame's own copy) beside libavdevice's
// x11grab reading one frame of the same area, on a private Xvfb with a few windows shown.
// Compare the two times of the same run.
#include <benchmark/benchmark.h>

#include <X11/Xlib.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

extern "C" {
#include <libavdevice/avdevice.h>
#include <libavformat/avformat.h>
}

#include "Capture/testing/KemX11TestSupport.h"
#include "Os/KemOs.h"
#include "Video/KemMediaFormat.h"
#include "Video/KemVideoFrame.h"
#include "x11/PlatformX11.h"

namespace
{
const int kWidth = 1920, kHeight = 1080;

// One server for the whole run, with some windows so the screen is not uniform.
struct Desktop
{
    KemX11TestServer server;
    ::Display* display = nullptr;
    KemX11TestWindow windows[3];
    bool ready = false;

    Desktop()
    {
        if (!KemOsInitialize() || !server.Start(kWidth, kHeight, false))
            return;
        PlatformX11SetDisplayName(server.Display().c_str());
        display = XOpenDisplay(server.Display().c_str());
        if (!display)
            return;
        for (int i = 0; i < 3; i++)
        {
            windows[i].display = display;
            windows[i].window = XCreateSimpleWindow(display, DefaultRootWindow(display), 200 * i, 150 * i, 900, 600,
                                                    0, 0, 0x204080u * (i + 1));
            XMapWindow(display, windows[i].window);
        }
        XSync(display, False);
        ready = true;
    }
};

Desktop& TheDesktop()
{
    static Desktop desktop;
    return desktop;
}

void BM_KemDesktopCapture(benchmark::State& state)
{
    Desktop& desktop = TheDesktop();
    if (!desktop.ready)
    {
        state.SkipWithError("no Xvfb");
        return;
    }
    PlatformX11Grabber* grabber = PlatformX11GrabberCreate(PlatformX11ThreadConnection());
    PlatformX11Rect rect{0, 0, kWidth, kHeight};
    KemMediaFormat format;
    KemMediaFormatConstructFromString(&format, "BGRA");
    for (auto _ : state)
    {
        uint8_t* pixels = nullptr;
        if (!PlatformX11GrabScreenView(grabber, &rect, &pixels))
        {
            state.SkipWithError("grab failed");
            break;
        }
        KemVideoFrame frame;
        KemVideoFrameConstructCopyingData(&frame, pixels, (uint32_t)kWidth * kHeight * 4, &format, kWidth, kHeight, 1,
                                          1, 0, 0, KemAllocatorGetDefault());
        benchmark::DoNotOptimize(KemVideoFrameGetData(&frame));
        KemVideoFrameDestruct(&frame);
    }
    KemMediaFormatDestruct(&format);
    PlatformX11GrabberDestroy(grabber);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_KemDesktopCapture)->Unit(benchmark::kMillisecond)->UseRealTime();

// The shared-memory read alone, without the frame's copy: what x11grab's packets (which
// wrap the shared image itself) compare with.
void BM_KemDesktopGrabOnly(benchmark::State& state)
{
    Desktop& desktop = TheDesktop();
    if (!desktop.ready)
    {
        state.SkipWithError("no Xvfb");
        return;
    }
    PlatformX11Grabber* grabber = PlatformX11GrabberCreate(PlatformX11ThreadConnection());
    PlatformX11Rect rect{0, 0, kWidth, kHeight};
    for (auto _ : state)
    {
        uint8_t* pixels = nullptr;
        if (!PlatformX11GrabScreenView(grabber, &rect, &pixels))
        {
            state.SkipWithError("grab failed");
            break;
        }
        benchmark::DoNotOptimize(pixels);
    }
    PlatformX11GrabberDestroy(grabber);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_KemDesktopGrabOnly)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FfmpegX11grab(benchmark::State& state)
{
    Desktop& desktop = TheDesktop();
    if (!desktop.ready)
    {
        state.SkipWithError("no Xvfb");
        return;
    }
    avdevice_register_all();
    const AVInputFormat* x11grab = av_find_input_format("x11grab");
    AVDictionary* options = nullptr;
    av_dict_set(&options, "video_size", "1920x1080", 0);
    av_dict_set(&options, "draw_mouse", "0", 0);
    // A rate far above what a grab takes, so its pacing never waits.
    av_dict_set(&options, "framerate", "10000", 0);
    AVFormatContext* context = nullptr;
    std::string input = desktop.server.Display() + "+0,0";
    int opened = avformat_open_input(&context, input.c_str(), x11grab, &options);
    av_dict_free(&options);
    if (opened < 0)
    {
        state.SkipWithError("x11grab did not open");
        return;
    }
    AVPacket* packet = av_packet_alloc();
    for (auto _ : state)
    {
        if (av_read_frame(context, packet) < 0)
        {
            state.SkipWithError("x11grab read failed");
            break;
        }
        benchmark::DoNotOptimize(packet->data);
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    avformat_close_input(&context);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FfmpegX11grab)->Unit(benchmark::kMillisecond)->UseRealTime();
} // namespace
