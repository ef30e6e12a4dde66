// A renderer in a point-to-point call whose far end has two audio sources, fed tone frames as
// a decoder hands them over: the renderer's playback tests and the level chain share it.
#pragma once

#include <cmath>
#include <vector>

#include "Audio/KemMediaFrame.h"
#include "appframework/call/tests/KemLocalParticipantTestSupport.h"
#include "Os/testing/KemTestWait.h"
#include "appframework/KemAppRenderer.h"
#include "appframework/KemAppRendererAudio.h"
#include "Render/tests/KemWindowTesting.h"

namespace kem_app_audio_call_test
{
constexpr uint32_t kRate = 32000;
constexpr uint32_t kFrame = 640;             // 20 ms
constexpr double kToneA = 500, kToneB = 1000; // whole cycles in a frame: dropped frames keep the phase
constexpr double kAmplitude = 3000;

// The X display a suite's renderer windows need: started before its first case, stopped after
// its last (one suite at a time holds it).
struct SuiteDisplay
{
    static inline KemWindowTestDisplay* display = nullptr;
    static void StartDisplay()
    {
        display = new KemWindowTestDisplay();
        display->Start(640, 480);
    }
    static void StopDisplay()
    {
        if (display)
            display->Stop();
        delete display;
        display = nullptr;
    }
};

// A renderer in a point-to-point call whose far end has two audio sources: the renderer
// gives each a player as it arrives. Needs the window modules.
struct AudioCall
{
    lp_test::SessionFactory factory{KemAllocatorGetDefault()};
    KemLocalParticipant lp{};
    bool lpBuilt = false;
    KemUri self{}, target{};
    KemAppRenderer* r = nullptr;
    KemRemoteParticipant* peer = nullptr;
    KemRemoteSource* sources[2] = {};
    KemTime frameTime = 0;

    void Start()
    {
        KemAllocator* a = KemAllocatorGetDefault();
        KemUriConstructCStr(&self, "scip:me@127.0.0.1:5070;transport=UDP", a);
        KemUriConstructCStr(&target, "scip:far@127.0.0.1:5060;transport=UDP", a);
        KemLocalParticipantSignaling sig = factory.signaling();
        uint32_t status = 99;
        lpBuilt = KemLocalParticipantConstruct(&lp, "Me", &sig, &self, nullptr, nullptr, a, &status) != nullptr;
        ASSERT_TRUE(lpBuilt);
        r = new KemAppRenderer();
        ASSERT_NE(KemAppRendererConstruct(r, 320, 180, nullptr, 16, 0, nullptr, nullptr, &lp, nullptr, nullptr, this, a),
                  nullptr);
        KemAppRendererStartMedia(r);
        factory.prepare = [](lp_test::FakeSession* s) {
            s->AddRemoteSource(3, KemMediaTypeAudio);
            s->AddRemoteSource(5, KemMediaTypeAudio);
        };
        ASSERT_EQ(KemLocalParticipantJoin(&lp, &target), 0u);
        lp_test::FakeSession* s = factory.last();
        ASSERT_NE(s, nullptr);
        s->deliver([&] { KemLocalParticipantOnEstablished(&lp, &s->handle); });
        KemScipSessionRelease(&s->handle);
        peer = KemLocalParticipantGetPeer(&lp);
        ASSERT_NE(peer, nullptr);
        ASSERT_EQ(peer->sources.end - peer->sources.begin, 2);
        for (int i = 0; i < 2; ++i)
        {
            sources[i] = static_cast<KemRemoteSource*>(peer->sources.begin[i]);
            KemRemoteSourceAddReference(sources[i]);
            ASSERT_NE(sources[i]->ownerData, nullptr) << "no player for source " << i;
        }
    }
    void Stop()
    {
        if (r)
        {
            KemAppRendererDestruct(r);
            delete r;
            r = nullptr;
        }
        for (KemRemoteSource*& s : sources)
            if (s)
                KemRemoteSourceRelease(s);
        if (peer)
            KemRemoteParticipantRelease(peer);
        if (lpBuilt)
            KemLocalParticipantDestruct(&lp);
        factory.reset();
        KemUriDestruct(&self);
        KemUriDestruct(&target);
    }
    // frames 20 ms frames at rate of a tone from each source with a non-zero amplitude, as a
    // decoder hands them over; false when one was not queued. Paced, they are stamped and
    // handed over as a network would deliver them, three frames ahead of the clock: the jitter
    // buffers then see no jitter and play them through at their normal delay.
    bool Play(uint32_t frames, double amplitudeA, double amplitudeB, uint32_t rate = kRate, bool paced = false)
    {
        KemAllocator* a = KemAllocatorGetDefault();
        const uint32_t n = rate / 50;
        bool all = true;
        const KemTime start = KemTimeGetCurrentMonotonicTime();
        if (paced)
            frameTime = start;
        for (uint32_t f = 0; f < frames; ++f, frameTime += 20 * KEM_TIME_NS_PER_MS)
            for (int i = 0; i < 2; ++i)
            {
                if (paced && i == 0 && f >= 3)
                    KemTestWaitUntil([&] { return KemTimeGetCurrentMonotonicTime() >= frameTime - 60 * KEM_TIME_NS_PER_MS; });
                double amplitude = i == 0 ? amplitudeA : amplitudeB, tone = i == 0 ? kToneA : kToneB;
                if (amplitude == 0)
                    continue;
                std::vector<int16_t> samples(n);
                for (uint32_t k = 0; k < n; ++k)
                    samples[k] = (int16_t)std::lround(amplitude * std::sin(2 * M_PI * tone * k / rate));
                KemAudioPcmBuffer pcm;
                KemAudioPcmBufferConstruct(&pcm, 16, rate, 1, a);
                KemMediaFrame frame;
                if (!KemAudioPcmBufferAllocate(&pcm, n, samples.data()) ||
                    !KemMediaFrameConstructPcm(&frame, &pcm, frameTime, 0, a))
                {
                    KemAudioPcmBufferDestruct(&pcm);
                    return false;
                }
                all &= KemAppRendererOnReceivedAudio(r, sources[i], &frame);
                KemMediaFrameDestruct(&frame);
                KemAudioPcmBufferDestruct(&pcm);
            }
        return all;
    }
    KemAudioPlaybackStream* StreamOf(int i)
    {
        KemAppAudioPlayer* p = KemAppAudioPlayerGet(r, sources[i]);
        KemAudioPlaybackStream* s = p ? p->stream : nullptr;
        ReleaseAudioPlayerSourceData(p, r);
        return s;
    }
};

} // namespace kem_app_audio_call_test
