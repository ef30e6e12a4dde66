// Lip sync through a loopback call. ffmpeg's lavfi sources make a clip that beeps (1 kHz) and
// flashes white for 100 ms at irregular moments 1.1 to 1.7 s apart. The caller sends it as a camera and a
// microphone of an application participant over loopback UDP; the callee's renderer shows the
// camera on a private Xvfb and plays the audio on a private PulseAudio null sink. The sound goes
// as a normal call sends it, a 20 ms packet every 20 ms; the callee's jitter buffers are set to
// hold at least 200 ms, so they settle at about 300 ms of audio and lip sync holds the pictures
// back by its rule. parec records the sink's
// monitor and a thread reads the window's centre pixel from the X framebuffer; both are put on
// the monotonic clock, and each flash's offset against its beep is printed (positive: the
// picture is late). ITU-R BT.1359 accepts +90 to -185 ms (sound ahead by at most 90 ms, behind
// by at most 185 ms). The renderer re-reads the buffered audio every 3 s, so the bar applies to the
// beeps after the first 3.5 s (all are printed), with the delays in force at the end. Run by
// hand; KEM_LIPSYNC_SECONDS sets the clip length (default 12).
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "Audio/KemAudioBuffer.h"
#include "AudioDevice/KemAudioPlaybackDevice.h"
#include "AudioDevice/KemCoreAudio.h"
#include "AudioDevice/testing/KemPulseServer.h"
#include "Client/KemClientMediaSession.h"
#include "Client/KemClientMediaSessionSources.h"
#include "Os/KemOs.h"
#include "Os/KemTime.h"
#include "Os/testing/KemTestCommands.h"
#include "Os/testing/KemTestWait.h"
#include "appframework/KemAppParticipant.h"
#include "appframework/KemAppRenderer.h"
#include "appframework/call/KemLocalParticipant.h"
#include "appframework/testing/KemAppRendererTesting.h"
#include "Signaling/KemScipSignalingStack.h"
#include "Transport/KemTransportManagerDefaultLoop.h"
#include "audio/PlatformAudio.h"

// After the test helpers: Xlib defines names that gtest uses.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace
{
constexpr uint32_t kW = 320, kH = 180, kRate = 32000;

std::atomic<int> g_joined{0};

std::string Bytes(const std::string& command)
{
    return RunOutput("ffmpeg -v error -nostdin " + command + " -");
}

// Times (monotonic, ns) at which a sampled signal turns on: its first sample above the threshold
// after at least 300 ms below it.
std::vector<KemTime> Onsets(const std::vector<std::pair<KemTime, double>>& signal, double threshold)
{
    std::vector<KemTime> out;
    KemTime lastHigh = 0;
    for (const auto& s : signal)
        if (s.second > threshold)
        {
            if (lastHigh == 0 || s.first - lastHigh > 300 * KEM_TIME_NS_PER_MS)
                out.push_back(s.first);
            lastHigh = s.first;
        }
    return out;
}

int Run()
{
    const uint32_t seconds = getenv("KEM_LIPSYNC_SECONDS") ? (uint32_t)atoi(getenv("KEM_LIPSYNC_SECONDS")) : 12;
    const uint32_t frames = seconds * 30;
    const std::string secs = std::to_string(seconds);
    // Events 1.1 to 1.7 s apart, never evenly: each beep pairs with its own flash even when the
    // sound is a second or more behind the picture.
    std::vector<double> events;
    const double gaps[] = {1.3, 1.1, 1.6, 1.2, 1.7, 1.4};
    for (double t = 0.5, k = 0; t + 0.2 < seconds; t += gaps[(int)k % 6], ++k)
        events.push_back(t);
    std::string on;
    for (double t : events)
        on += (on.empty() ? "" : "+") + std::string("between(t\\,") + std::to_string(t) + "\\," +
              std::to_string(t + 0.1) + ")";
    const std::string video = Bytes("-f lavfi -i color=c=black:s=320x180:r=30:d=" + secs +
                                    ",drawbox=c=white:t=fill:enable='" + on + "' -f rawvideo -pix_fmt yuv420p");
    const std::string audio = Bytes("-f lavfi -i aevalsrc=exprs='(" + on + ")*0.4*sin(2*PI*1000*t)':s=32000:d=" +
                                    secs + " -f s16le -ac 1");
    if (video.size() < (size_t)frames * kW * kH * 3 / 2 || audio.size() < (size_t)seconds * kRate * 2)
    {
        fprintf(stderr, "ffmpeg did not make the clip (%zu video, %zu audio bytes)\n", video.size(), audio.size());
        return 1;
    }

    kem_pulse_test::KemPulseServer pulse;
    std::string why;
    if (!pulse.TryStart({"load-module module-null-sink sink_name=speaker rate=32000 channels=1 format=s16le"}, &why))
    {
        fprintf(stderr, "%s\n", why.c_str());
        return 1;
    }
    KemX11TestServer* x = nullptr;
    app_renderer_testing::StartWindows(&x, 1280, 720, false, {});
    if (!x || !KemScipSignalingInitialize() || !KemTransportDefaultLoopInitialize())
        return 1;
    PlatformAudioUseServer();
    KemCoreAudioForgetDecision();
    KemAudioPlaybackDeviceInitialize();
    KemAudioPlaybackDevice speaker;
    KemAudioPlaybackDeviceConstruct(&speaker, "speaker", "speaker", "Null", nullptr, false, KemAllocatorGetDefault());

    auto joined = [](KemAppParticipantHandle*, void*) { g_joined++; };
    KemAppParticipantHandle alice = app_renderer_testing::BuildParticipant("alice", joined, nullptr);
    KemAppParticipantHandle bob = app_renderer_testing::BuildParticipant("bob", joined, nullptr);
    if (!alice || !bob)
        return 1;
    auto* r = new KemAppRenderer();
    KemAppRendererConstruct(r, 640, 360, nullptr, 16, 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                            KemAllocatorGetDefault());
    KemAppRendererAttachAppParticipant(r, &bob);
    KemAppRendererStartMedia(r);
    KemAppRendererSetSpeakers(r, &speaker, false, 0);

    KemLocalParticipant* lp = &alice->localParticipant;
    KemLocalSource* camera = nullptr;
    KemLocalSource* mic = nullptr;
    KemLocalSourceConstruct(&camera, KemMediaTypeVideo, "Camera", nullptr, lp, KemAllocatorGetDefault());
    KemLocalSourceConstruct(&mic, KemMediaTypeAudio, "Microphone", nullptr, lp, KemAllocatorGetDefault());
    KemLocalParticipantAddLocalSource(lp, camera);
    KemLocalParticipantAddLocalSource(lp, mic);
    KemVector_KemUri uris;
    KemVector_KemUriConstructDefault(&uris, KemAllocatorGetDefault());
    KemScipSignalingStackGetListenerAddresses(&bob->stack, &uris);
    KemAppParticipantJoin(&alice, KemVector_KemUriAt(&uris, 0));
    KemVector_KemUriDestruct(&uris);
    if (!KemTestWaitUntil([&] { return g_joined == 2; }) || !KemTestWaitUntil([&] {
            KemMutexGuard g(&r->listsLock);
            return r->lists.remoteWindows == 1;
        }))
    {
        fprintf(stderr, "the call did not come up with the camera in a window\n");
        return 1;
    }
    // The window of the caller's camera.
    KemWindow* window = nullptr;
    KemVector_KemVoidPtr far;
    KemVector_KemVoidPtrConstructDefault(&far, KemAllocatorGetDefault());
    KemLocalParticipantGetRemoteParticipants(&bob->localParticipant, &far);
    for (void** p = far.begin; p != far.end; ++p)
    {
        auto* rp = static_cast<KemRemoteParticipant*>(*p);
        for (void** s = rp->sources.begin; s != rp->sources.end && !window; ++s)
            if (KemAppVideoSourceData* vd = KemAppRendererGetVideoSourceData(static_cast<KemRemoteSource*>(*s)))
            {
                KemMutexGuard g(&vd->lock);
                uint32_t i = vd->staticIndex < KEM_APP_RENDERER_WINDOWS ? vd->staticIndex : vd->dynamicIndex;
                if (i < KEM_APP_RENDERER_WINDOWS)
                    window = &r->windows[i];
            }
        KemRemoteParticipantRelease(rp);
    }
    KemVector_KemVoidPtrDestruct(&far);
    if (!window)
    {
        fprintf(stderr, "the caller's camera has no window\n");
        return 1;
    }

    // Recorders: the sink's monitor through parec, its file's growth on the monotonic clock;
    // the window's centre in the framebuffer.
    std::string recording = pulse.Dir() + "/speaker.raw";
    kem_pulse_test::Child parec =
        kem_pulse_test::Spawn({"parec", "--raw", "--rate=32000", "--channels=1", "--format=s16le", "--latency-msec=10",
                               "-d", "speaker.monitor"},
                              recording);
    std::vector<std::pair<KemTime, size_t>> growth;
    std::vector<std::pair<KemTime, double>> luma;
    std::atomic<bool> done{false};
    std::thread watcher([&] {
        ::Display* d = XOpenDisplay(x->Display().c_str());
        while (!done.load())
        {
            KemTime now = KemTimeGetCurrentMonotonicTime();
            std::ifstream f(recording, std::ios::binary | std::ios::ate);
            growth.emplace_back(now, f ? (size_t)f.tellg() / 2 : 0);
            KemRect client{}, outer{};
            KemWindowGetRects(window, &client, &outer);
            int cx = (outer.left + outer.right) / 2, cy = (outer.top + outer.bottom) / 2;
            XImage* img = d ? XGetImage(d, DefaultRootWindow(d), cx, cy, 1, 1, AllPlanes, ZPixmap) : nullptr;
            if (img)
            {
                unsigned long p = XGetPixel(img, 0, 0);
                luma.emplace_back(KemTimeGetCurrentMonotonicTime(),
                                  0.299 * ((p >> 16) & 255) + 0.587 * ((p >> 8) & 255) + 0.114 * (p & 255));
                XDestroyImage(img);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        if (d)
            XCloseDisplay(d);
    });

    // The clip in real time, 20 ms of audio and the picture due by then.
    KemClientMediaSession* m = KemLocalParticipantGetMediaSession(lp);
    const uint32_t cameraId = camera->description.id, micId = mic->description.id;
    const KemTime start = KemTimeGetCurrentMonotonicTime();
    uint32_t sentFrames = 0;
    auto ms = [](const char* name, int fallback) {
        return (KemTime)(getenv(name) ? atoi(getenv(name)) : fallback) * KEM_TIME_NS_PER_MS;
    };
    const KemTime lowest = ms("KEM_LIPSYNC_LOWEST_MS", 20), highest = ms("KEM_LIPSYNC_HIGHEST_MS", 200);
    bool deepened = false;
    for (uint32_t piece = 0; piece < seconds * 50; ++piece)
    {
        const KemTime due = start + (KemTime)piece * 20 * KEM_TIME_NS_PER_MS;
        while (KemTimeGetCurrentMonotonicTime() < due)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // A jitter buffer's lowest target of 200 ms puts its low mark at 300 ms, which its
        // stretching climbs to over the first seconds and then keeps.
        for (uint32_t i = 0; !deepened && i < KemAudioPlaybackDeviceGetNumStreams(&speaker); ++i)
            deepened = KemAudioBufferSetDelayLimits(&KemAudioPlaybackDeviceGetStreamAt(&speaker, i)->buffer,
                                                    lowest, std::max(lowest, highest));
        {
            KemAudioPcmBuffer pcm;
            KemAudioPcmBufferConstruct(&pcm, 16, kRate, 1, KemAllocatorGetDefault());
            KemAudioPcmBufferAllocate(&pcm, 640, reinterpret_cast<const int16_t*>(audio.data()) + piece * 640);
            KemMediaFrame frame;
            KemMediaFrameConstructPcm(&frame, &pcm, due,
                                      KemTimeGetCurrentWallClockTime(), KemAllocatorGetDefault());
            KemClientMediaSessionProcessFrame(m, micId, &frame);
            KemMediaFrameDestruct(&frame);
            KemAudioPcmBufferDestruct(&pcm);
        }
        for (; sentFrames < frames && (KemTime)sentFrames * KEM_TIME_NS_PER_S / 30 <= (KemTime)piece * 20 * KEM_TIME_NS_PER_MS;
             ++sentFrames)
        {
            KemYuv420Image image;
            KemYuv420ImageConstruct(&image, kW, kH, nullptr, KemAllocatorGetDefault());
            const uint8_t* src = reinterpret_cast<const uint8_t*>(video.data()) + (size_t)sentFrames * kW * kH * 3 / 2;
            for (uint32_t y = 0; y < kH; ++y)
                memcpy(KemYuv420ImageGetY(&image) + (size_t)y * KemYuv420ImageGetYStride(&image), src + y * kW, kW);
            for (uint32_t y = 0; y < kH / 2; ++y)
            {
                memcpy(KemYuv420ImageGetU(&image) + (size_t)y * KemYuv420ImageGetUStride(&image),
                       src + kW * kH + y * kW / 2, kW / 2);
                memcpy(KemYuv420ImageGetV(&image) + (size_t)y * KemYuv420ImageGetVStride(&image),
                       src + kW * kH * 5 / 4 + y * kW / 2, kW / 2);
            }
            KemVideoFrame vf;
            KemVideoFrameConstruct(&vf, &image, 1, 1, due, KemTimeGetCurrentWallClockTime(), KemAllocatorGetDefault());
            KemClientMediaSessionProcessFrame(m, cameraId, reinterpret_cast<KemMediaFrame*>(&vf));
            KemVideoFrameDestruct(&vf);
            KemYuv420ImageDestruct(&image);
        }
    }
    // What the renderer works from as the clip ends: the streams' buffered audio and the
    // camera window's delay.
    uint64_t bufferedMs = 0;
    const uint32_t streams = KemAudioPlaybackDeviceGetNumStreams(&speaker);
    for (uint32_t i = 0; i < streams; ++i)
        bufferedMs += KemAudioPlaybackStreamGetBufferedTime(KemAudioPlaybackDeviceGetStreamAt(&speaker, i)) /
                      KEM_TIME_NS_PER_MS;
    const uint32_t renderDelay = __atomic_load_n(&window->renderDelay, __ATOMIC_RELAXED);
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    done = true;
    watcher.join();
    kem_pulse_test::Finish(parec);

    // Recorded samples on the monotonic clock: a sample's time is the earliest poll that saw
    // the file hold it, less the samples recorded after it.
    std::ifstream f(recording, std::ios::binary);
    std::vector<char> raw((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    const int16_t* pcm = reinterpret_cast<const int16_t*>(raw.data());
    std::vector<std::pair<KemTime, double>> loudness;
    size_t g = 0;
    for (size_t i = 0; i + 160 <= raw.size() / 2; i += 160)
    {
        while (g < growth.size() && growth[g].second < i + 160)
            ++g;
        if (g == growth.size())
            break;
        double peak = 0;
        for (size_t k = i; k < i + 160; ++k)
            peak = std::max(peak, std::fabs((double)pcm[k]));
        KemTime t = growth[g].first - (KemTime)(growth[g].second - i) * KEM_TIME_NS_PER_S / kRate;
        loudness.emplace_back(t, peak);
    }
    std::vector<KemTime> beeps = Onsets(loudness, 2000), flashes = Onsets(luma, 128);
    printf("%zu beeps, %zu flashes; at the end %llu ms of audio buffered, pictures delayed %u ms\n",
           beeps.size(), flashes.size(),
           (unsigned long long)(streams ? bufferedMs / streams : 0), renderDelay);
    // Each signal's delay: the shift of the schedule that the most onsets fall on (within 40 ms);
    // then each event's beep and flash at that shift.
    auto delayOf = [&](const std::vector<KemTime>& onsets) {
        KemTime best = 0;
        size_t votes = 0;
        for (KemTime o : onsets)
            for (double e : events)
            {
                KemTime shift = o - start - (KemTime)(e * KEM_TIME_NS_PER_S);
                if (shift < 0 || shift > 4 * KEM_TIME_NS_PER_S) // nothing arrives before it is sent
                    continue;
                size_t n = 0;
                for (KemTime p : onsets)
                    for (double f : events)
                        n += std::llabs(p - start - (KemTime)(f * KEM_TIME_NS_PER_S) - shift) < 40 * KEM_TIME_NS_PER_MS;
                if (n > votes || (n == votes && shift < best))
                    votes = n, best = shift;
            }
        return best;
    };
    // Within 250 ms of that: the jitter buffer's depth, and with it the pictures' delay, moves
    // by a few hundred milliseconds over a call; events lie at least 1.1 s apart.
    auto at = [&](const std::vector<KemTime>& onsets, KemTime when) {
        for (KemTime o : onsets)
            if (std::llabs(o - when) < 250 * KEM_TIME_NS_PER_MS)
                return o;
        return (KemTime)0;
    };
    const KemTime audioDelay = delayOf(beeps), videoDelay = delayOf(flashes);
    printf("sound %.1f ms, pictures %.1f ms after the sender\n", (double)audioDelay / KEM_TIME_NS_PER_MS,
           (double)videoDelay / KEM_TIME_NS_PER_MS);
    std::vector<double> offsets, all;
    for (double e : events)
    {
        const KemTime sent = start + (KemTime)(e * KEM_TIME_NS_PER_S);
        KemTime b = at(beeps, sent + audioDelay), v = at(flashes, sent + videoDelay);
        if (!b || !v)
            continue;
        all.push_back((double)(v - b) / KEM_TIME_NS_PER_MS);
        if (e > 3.5)
            offsets.push_back(all.back());
        printf("event at %5.2f s: flash %+7.1f ms after its beep\n", e, all.back());
    }
    int status = 0;
    if (offsets.empty())
    {
        printf("no beep with its flash after 3.5 s\n");
        status = 1;
    }
    else
    {
        std::sort(offsets.begin(), offsets.end());
        std::sort(all.begin(), all.end());
        double median = offsets[offsets.size() / 2];
        bool ok = median <= 90 && median >= -185;
        printf("median offset after 3.5 s %+.1f ms (%+.1f .. %+.1f; all beeps %+.1f); picture late when positive; "
               "acceptable +90 / -185 ms: %s\n",
               median, offsets.front(), offsets.back(), all[all.size() / 2], ok ? "yes" : "NO");
        status = ok ? 0 : 2;
    }

    KemAppParticipantLeave(&alice);
    KemAppRendererDestruct(r);
    delete r;
    KemLocalParticipantRemoveLocalSource(lp, camera);
    KemLocalParticipantRemoveLocalSource(lp, mic);
    KemLocalSourceImplRemoveReference(camera);
    KemLocalSourceImplRemoveReference(mic);
    KemAppParticipantDestruct(&alice);
    KemAppParticipantDestruct(&bob);
    KemAudioPlaybackDeviceDestruct(&speaker);
    KemAudioPlaybackDeviceUninitialize();
    KemTransportDefaultLoopUninitialize();
    KemScipSignalingUninitialize();
    app_renderer_testing::StopWindows(&x);
    pulse.Stop();
    return status;
}
} // namespace

int main()
{
    return Run();
}
