/*
 * Times three parts of the renderer: the per-frame resource check, the mixed-audio callback and a
 * full window update. The check is followed by a bare clock-and-mutex row and the callback by a
 * Speex preprocessor row, which give a scale for reading them. These two renderer rows skip the
 * renderer's constructor and set up by hand just the locks and fields their call needs, so they
 * also take those down by hand. The update row instead starts the window modules on a private X
 * server, constructs a real renderer, feeds it participants and cameras, and undoes it all in
 * reverse.
 */
#include <benchmark/benchmark.h>

#include <pthread.h>
#include <speex/speex_preprocess.h>
#include <time.h>

#include <cmath>
#include <string>
#include <vector>

#include "Audio/KemAudioAES.h"
#include "Audio/KemAudioPcmBuffer.h"
#include "Os/KemMutex.h"
#include "Os/KemOsTypes.h"
#include "Os/KemTime.h"
#include "Capture/testing/KemX11TestSupport.h"
#include "Os/KemOs.h"
#include "Render/KemLabelFont.h"
#include "Render/KemWindow.h"
#include "appframework/KemAppRenderer.h"
#include "x11/PlatformX11.h"

namespace
{
// The check as it runs for almost every received frame: outside both evaluation windows.
void BM_CheckResourcesOutsideWindows(benchmark::State& state)
{
    auto* r = new KemAppRenderer();
    KemMutexConstruct(&r->resourceLock);
    // An hour ahead of now, so neither period can come due however long the row runs.
    KemTime later = KemTimeGetCurrentMonotonicTime() + 3600 * KEM_TIME_NS_PER_S;
    r->lastBandwidthTime = r->cpuPeriodStart = later;
    for (auto _ : state)
        KemAppRendererCheckResources(r);
    KemMutexDestruct(&r->resourceLock);
    delete r;
}
BENCHMARK(BM_CheckResourcesOutsideWindows);

// One monotonic clock reading and one uncontended lock and unlock per iteration.
void BM_ClockAndMutexPair(benchmark::State& state)
{
    pthread_mutex_t m = PTHREAD_MUTEX_INITIALIZER;
    timespec ts;
    for (auto _ : state)
    {
        clock_gettime(CLOCK_MONOTONIC, &ts);
        benchmark::DoNotOptimize(ts);
        pthread_mutex_lock(&m);
        pthread_mutex_unlock(&m);
    }
}
BENCHMARK(BM_ClockAndMutexPair);

// 960 interleaved samples are 480 per channel, which at 48 kHz is 10 ms. The sine steps 0.05 rad
// per sample, so 0.1 rad per channel sample, a tone of about 764 Hz, and its peak of 8000 leaves
// headroom in 16 bits.
std::vector<int16_t> Block()
{
    std::vector<int16_t> s(960); // 10 ms, 48 kHz stereo
    for (size_t i = 0; i < s.size(); ++i)
        s[i] = static_cast<int16_t>(8000 * std::sin(i * 0.05));
    return s;
}

// The callback as a call plays: a volume other than 100 % (the gain stage runs), the activity
// detector over every block; with range(0) set the echo suppressor takes the block as its
// far-end reference too.
void BM_MixedOutputCallback(benchmark::State& state)
{
    std::vector<int16_t> s = Block();
    auto* r = new KemAppRenderer();
    r->allocator = KemAllocatorGetDefault();
    KemMutexConstruct(&r->speakerLock);
    KemMutexConstruct(&r->audioLock);
    KemAudioPlaybackLimiterInitialize(&r->limiter);
    r->speakerVolume = 150;
    // The field is unsigned, so the negative level is stored modulo 2^32, as 4294967276.
    r->outputLevel = static_cast<uint32_t>(-20);
    r->speakerLevel = -100;
    KemAudioAES aes;
    if (state.range(0))
    {
        if (!KemAudioAESConstruct(&aes, 640, 32000, 3200, r->allocator))
        {
            state.SkipWithError("no echo suppressor");
            return;
        }
        KemAudioAesSetAesOn(&aes);
        // The renderer only borrows this stack object, which must outlive the last callback.
        r->echoSuppressor = &aes;
    }
    // A header laid by hand over the vector's memory, so it is never destructed. sampleCount
    // covers both channels (960), while length is in bytes (1920).
    KemAudioPcmBuffer block{};
    block.bitsPerSample = 16;
    block.sampleCount = static_cast<uint32_t>(s.size());
    block.samplingRate = 48000;
    block.channels = 2;
    block.samples.data = reinterpret_cast<uint8_t*>(s.data());
    block.samples.length = static_cast<uint32_t>(2 * s.size());
    for (auto _ : state) // the block grows louder each time: more of it goes through the knee
    {
        MixedDataCallback(nullptr, &block, r);
        benchmark::DoNotOptimize(s.data());
    }
    // The renderer lets go of its audio before the suppressor is destroyed, and the locks go last.
    KemAppRendererReleaseAudio(r, nullptr);
    if (r->echoSuppressor)
        KemAudioAESDestruct(&aes);
    KemMutexDestruct(&r->audioLock);
    KemMutexDestruct(&r->speakerLock);
    delete r;
}
BENCHMARK(BM_MixedOutputCallback)->Arg(0)->Arg(1);

// Gets the same 960 values as the callback, though Speex treats them as one mono frame, 20 ms at
// 48 kHz. It works in place, so each iteration starts from the previous one's output.
void BM_SpeexPreprocess(benchmark::State& state)
{
    std::vector<int16_t> s = Block();
    SpeexPreprocessState* st = speex_preprocess_state_init(static_cast<int>(s.size()), 48000);
    for (auto _ : state)
    {
        speex_preprocess_run(st, s.data());
        benchmark::DoNotOptimize(s.data());
    }
    speex_preprocess_state_destroy(st);
}
BENCHMARK(BM_SpeexPreprocess);

// 18 always-shown cameras tiled over a window group of three 512x512 monitors of a private
// Xvfb: one pass of every update step (display list, layout, window assignment, requests),
// the window requests waiting for the message loop as they do in a call.
void BM_FullUpdatePass18WindowsThreeScreens(benchmark::State& state)
{
    KemX11TestServer server;
    // Every later step is chained on this flag, so after the first failure the rest are skipped.
    bool up = KemOsInitialize() && server.Start(1536, 512, false);
    // Each is 512 pixels and 100 mm on a side; the offsets 0, 512 and 1024 fill the 1536-pixel
    // screen. Only the first names the real output, the others have none.
    const char* monitors[] = {"a 512/100x512/100+0+0 screen", "b 512/100x512/100+512+0 none",
                              "c 512/100x512/100+1024+0 none"};
    for (const char* m : monitors)
        up = up && server.Run(std::string("xrandr --setmonitor ") + m) == 0;
    if (up)
    {
        // Set before the modules start, so that they connect to the private server and not to the
        // user's display.
        PlatformX11SetDisplayName(server.Display().c_str());
        PlatformX11SetMemoryMonitors(nullptr, -1);
        up = KemLabelFontInitialize() && KemDirectXRendererInitialize() && KemWindowInitialize();
    }
    auto* r = new KemAppRenderer();
    if (!up || !KemAppRendererConstruct(r, 640, 360, nullptr, 16, 0, nullptr, nullptr, nullptr, nullptr, nullptr,
                                        nullptr, KemAllocatorGetDefault()))
    {
        delete r;
        state.SkipWithError("no private X server or window modules");
        return;
    }
    KemAppRendererOnCallEstablished(r, false);
    // These hold the creation references, which the teardown below releases.
    std::vector<KemRemoteParticipant*> participants;
    std::vector<KemRemoteSource*> cameras;
    for (uint32_t i = 0; i < KEM_APP_RENDERER_WINDOWS; ++i)
    {
        KemUri uri;
        KemUriConstructCStr(&uri, ("scip:p" + std::to_string(i) + "@x.test").c_str(), KemAllocatorGetDefault());
        KemVector_KemMediaSource none;
        KemVector_KemMediaSourceConstructDefault(&none, KemAllocatorGetDefault());
        KemRemoteParticipant* p = KemRemoteParticipantCreate(&uri, "p", &none, nullptr, KemAllocatorGetDefault());
        KemVector_KemMediaSourceDestruct(&none);
        KemUriDestruct(&uri);
        KemAppRendererOnRemoteParticipantAdded(r, p);
        KemMediaSource ms;
        // Source ids run from 1, so each camera has its own and none is 0.
        KemMediaSourceConstruct(&ms, KemAppSourceCamera, 1 + i, KemAllocatorGetDefault());
        KemRemoteSource* s = KemRemoteSourceCreate(&ms, p, KemAllocatorGetDefault());
        KemMediaSourceDestruct(&ms);
        // The participant is already known to the renderer when its camera arrives; removal goes
        // the other way round.
        OnRemoteSourceAdded(r, p, s);
        participants.push_back(p);
        cameras.push_back(s);
    }
    KemAppRendererCreateWindowGroup(r, 0, nullptr);
    // Nothing is added or removed between iterations, so each pass works on the same set of
    // cameras.
    for (auto _ : state)
        KemAppRendererUpdate(r, KemAppRendererUpdateAll);
    // Read before the teardown empties the lists; it shows how many windows the timed passes
    // really handled.
    state.counters["windows"] = r->lists.remoteWindows;
    for (size_t i = 0; i < cameras.size(); ++i)
    {
        OnRemoteSourceRemoved(r, participants[i], cameras[i]);
        KemRemoteSourceRelease(cameras[i]);
        KemAppRendererOnRemoteParticipantRemoved(r, participants[i]);
        KemRemoteParticipantRelease(participants[i]);
    }
    KemAppRendererDestruct(r);
    delete r;
    // The modules stop in the reverse of their start order. This thread's connection closes before
    // the server object goes out of scope, so the server outlives its client.
    KemWindowUninitialize();
    KemDirectXRendererUninitialize();
    KemLabelFontUninitialize();
    PlatformX11CloseThreadConnection();
    PlatformX11SetDisplayName("");
    KemOsUninitialize();
}
BENCHMARK(BM_FullUpdatePass18WindowsThreeScreens)->Unit(benchmark::kMillisecond);
} // namespace
