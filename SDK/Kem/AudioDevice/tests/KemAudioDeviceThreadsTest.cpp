// Devices driven from several threads at once, as the application drives them: frames
// queued from receive threads while the render thread mixes, streams made and destroyed,
// virtual switches, starts and stops against a capture thread.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "AudioDevice/KemAudioCapturer.h"
#include "AudioDevice/KemAudioPlaybackDevice.h"
#include "KemAudioDeviceTesting.h"
#include "Os/testing/KemTestWait.h"

namespace
{
// Each test builds devices on the in-memory backend and runs threads against them, with a helper
// thread standing in for the hardware by taking rendered blocks or pushing packets. What is
// checked is mostly that calls succeed, stream counts balance and all threads can be joined, not
// the sound itself. Worker threads are joined before the devices they use are destructed, and the
// helper outlasts the stop so the device side keeps moving until then.
class KemAudioDeviceThreads : public kem_test::MemoryAudio
{
protected:
    // The base runs first because the capturer and playback modules are initialized on top of the
    // backend it selects; TearDown undoes the steps in reverse.
    void SetUp() override
    {
        MemoryAudio::SetUp();
        ASSERT_TRUE(KemAudioCapturerInitialize());
        ASSERT_TRUE(KemAudioPlaybackDeviceInitialize());
    }
    void TearDown() override
    {
        KemAudioPlaybackDeviceUninitialize();
        KemAudioCapturerUninitialize();
        MemoryAudio::TearDown();
    }
    KemTestAllocator alloc_;
};

// Queues count frames of constant samples without pacing. 640 mono samples at 32000 Hz last 20 ms,
// so timestamps advance by 20 ms and frame 3 is stamped 60 ms.
void PlayFrames(KemAudioPlaybackStream* s, KemAllocator* a, int count)
{
    std::vector<int16_t> samples(640, 500);
    for (int i = 0; i < count; ++i)
    {
        KemAudioPcmBuffer pcm;
        KemAudioPcmBufferConstruct(&pcm, 16, 32000, 1, a);
        KemAudioPcmBufferAllocate(&pcm, 640, samples.data());
        KemMediaFrame frame;
        // The frame is destructed only if its construction succeeded, and before the PCM buffer it
        // was built from; the buffer is destructed either way.
        if (KemMediaFrameConstructPcm(&frame, &pcm, (KemTime)i * 20 * KEM_TIME_NS_PER_MS, 0, a))
        {
            KemAudioPlaybackStreamPlayAudioFrame(s, &frame);
            KemMediaFrameDestruct(&frame);
        }
        KemAudioPcmBufferDestruct(&pcm);
    }
}
} // namespace

TEST_F(KemAudioDeviceThreads, PlaybackStreamsSwitchesAndRendering)
{
    KemAudioPlaybackDevice v, speaker, other;
    ASSERT_TRUE(KemAudioPlaybackDeviceConstruct(&v, "Same as system", "0", "Default OS device", nullptr, true,
                                                alloc_.get()));
    ASSERT_TRUE(KemAudioPlaybackDeviceConstruct(&speaker, "speaker", "speaker", "", nullptr, false, alloc_.get()));
    ASSERT_TRUE(KemAudioPlaybackDeviceConstruct(&other, "speakerFloat", "speakerFloat", "", nullptr, false,
                                                alloc_.get()));
    // Gives the virtual device a real one behind it before it is started.
    ASSERT_TRUE(KemAudioPlaybackDeviceSwitchVirtualDevice(&v, &speaker));
    std::vector<KemAudioPlaybackStream*> streams;
    for (int i = 0; i < 3; ++i)
        streams.push_back(KemAudioPlaybackDeviceAddStream(&v, nullptr));
    ASSERT_TRUE(KemAudioPlaybackDeviceStart(&v, 32000, 1, 16, nullptr));

    std::atomic<bool> done{false};
    std::thread taker([&] {
        // Both outputs use 4 bytes per frame, two 16-bit channels or one 32-bit float, so 2560
        // bytes hold 640 frames of either. Both are drained because the switches move playback
        // between them.
        std::vector<uint8_t> block(640 * 4);
        while (!done.load())
            for (const char* id : {"speaker", "speakerFloat"})
                PlatformAudioMemoryTake(memory_, id, block.data(), 640);
    });
    std::vector<std::thread> workers;
    for (KemAudioPlaybackStream* s : streams)
        workers.emplace_back([&, s] { PlayFrames(s, alloc_.get(), 60); });
    // Adds and destroys streams while the other three are being fed. Each stream stays local to
    // this thread, so nothing else is queuing to it when it is destroyed.
    workers.emplace_back([&] {
        for (int i = 0; i < 20; ++i)
        {
            KemAudioPlaybackStream* s = KemAudioPlaybackDeviceAddStream(&v, nullptr);
            KemAudioPlaybackStreamStart(s);
            PlayFrames(s, alloc_.get(), 2);
            EXPECT_TRUE(KemAudioPlaybackDeviceDestroyStream(&v, s));
        }
    });
    workers.emplace_back([&] {
        // Even steps pick other and odd ones speaker, so the first switch really changes the
        // device and the fourth ends back on speaker.
        for (int i = 0; i < 4; ++i)
            EXPECT_TRUE(KemAudioPlaybackDeviceSwitchVirtualDevice(&v, i % 2 ? &speaker : &other));
    });
    for (auto& w : workers)
        w.join();
    // The taker is still running here, so rendered data continues to be consumed while the device
    // stops.
    KemAudioPlaybackDeviceStop(&v);
    done.store(true);
    taker.join();
    // The 20 temporary streams were all destroyed, leaving the three added at the start.
    EXPECT_EQ(KemAudioPlaybackDeviceGetNumStreams(&v), 3u);
    KemAudioPlaybackDeviceDestroyAllStreams(&v);
    for (KemAudioPlaybackDevice* d : {&v, &speaker, &other})
        KemAudioPlaybackDeviceDestruct(d);
}

TEST_F(KemAudioDeviceThreads, CaptureStartsStopsAndControlsWhilePacketsArrive)
{
    KemAudioCapturer c;
    ASSERT_TRUE(KemAudioCapturerConstruct(&c, "mic", "mic", "", nullptr, false, false, alloc_.get()));
    kem_test::CapturedFrames frames;
    std::atomic<bool> done{false};
    std::thread pusher([&] {
        // 320 mono samples at the microphone's 32000 Hz are 10 ms, so two packets fill one 20 ms
        // frame.
        std::vector<int16_t> packet(320, 100);
        // A successful push waits for the packet to be consumed before sending another; a refused
        // one yields and tries again, which keeps the loop alive across the stops.
        while (!done.load())
            if (PlatformAudioMemoryPush(memory_, "mic", packet.data(), 320))
                PlatformAudioMemoryWaitDrained(memory_, "mic");
            else
                std::this_thread::yield();
    });
    std::thread controls([&] {
        for (int i = 0; i < 200; ++i)
        {
            // The remainder keeps the volume within 0 to 100: step 100 gives 100 and step 101
            // starts again at 0. These calls are not synchronized with the start and stop loop, so
            // they can land in any state of the capturer.
            KemAudioCapturerSetVolume(&c, (uint32_t)(i % 101));
            i % 2 ? KemAudioCapturerMute(&c) : KemAudioCapturerUnmute(&c);
            KemAudioCapturerPlayDtmf(&c, '7', 5);
        }
    });
    for (int i = 0; i < 10; ++i)
    {
        ASSERT_TRUE(KemAudioCapturerStart(&c, &kem_test::CapturedFrames::OnFrame, 32000, 1, 16, 20, &frames));
        PlatformAudioMemoryWaitDrained(memory_, "mic");
        KemAudioCapturerStop(&c);
    }
    // The controls finish while packets may still be arriving, then the pusher is told to end.
    // Both threads must be gone before the capturer is destructed.
    controls.join();
    done.store(true);
    pusher.join();
    KemAudioCapturerDestruct(&c);
}

namespace
{
// Reads the count under the device's own lock, because the starting threads change it while the
// test polls.
uint32_t StopWaiters(KemMutex* lock, KemAudioDeviceStopWait* w)
{
    KemMutexGuard hold(lock);
    return w->waiters;
}
} // namespace

// A start that finds a stop under way on another thread sleeps until that stop ends, then
// starts; the stop's end wakes it, whatever time it took.
TEST_F(KemAudioDeviceThreads, AStartDuringAStopWaitsForItsEndAndThenStarts)
{
    KemAudioCapturer c;
    ASSERT_TRUE(KemAudioCapturerConstruct(&c, "mic", "mic", "", nullptr, false, false, alloc_.get()));
    KemAudioPlaybackDevice d;
    ASSERT_TRUE(KemAudioPlaybackDeviceConstruct(&d, "speaker", "speaker", "", nullptr, false, alloc_.get()));
    kem_test::CapturedFrames frames;

    // The stopping state is set by hand with no real stop running, so the test alone decides when
    // the stop ends.
    KemAudioCapturerSetState(&c, KEM_AUDIO_CAPTURER_STATE_STOPPING);
    KemAudioPlaybackDeviceSetState(&d, 1); // stopping
    std::atomic<bool> captureStarted{false}, playbackStarted{false};
    std::thread capture([&] {
        captureStarted = KemAudioCapturerStart(&c, &kem_test::CapturedFrames::OnFrame, 32000, 1, 16, 20, &frames);
    });
    std::thread playback([&] { playbackStarted = KemAudioPlaybackDeviceStart(&d, 32000, 1, 16, nullptr); });
    // Seeing one waiter on each device proves that both starts have reached the wait. Without
    // this, the false flags below could just mean that the threads had not run yet.
    ASSERT_TRUE(KemTestWaitUntil([&] {
        return StopWaiters(&c.lock, &c.stopWait) == 1 && StopWaiters(&d.lock, &d.stopWait) == 1;
    }));
    EXPECT_FALSE(captureStarted.load());
    EXPECT_FALSE(playbackStarted.load());
    // Ends both pretended stops. The joins return only once each start has woken and finished, so
    // the flags read afterwards hold the final results.
    KemAudioCapturerSetState(&c, KEM_AUDIO_CAPTURER_STATE_STOPPED);
    KemAudioPlaybackDeviceSetState(&d, 2); // stopped
    capture.join();
    playback.join();
    EXPECT_TRUE(captureStarted.load());
    EXPECT_TRUE(playbackStarted.load());
    EXPECT_TRUE(KemAudioCapturerIsStarted(&c));
    EXPECT_TRUE(KemAudioPlaybackDeviceIsStarted(&d));
    KemAudioPlaybackDeviceDestruct(&d);
    KemAudioCapturerDestruct(&c);
}
