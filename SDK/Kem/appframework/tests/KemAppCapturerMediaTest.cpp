// The capturer's camera, preview and microphone on the in-memory camera nodes and sound
// system: one device start shared by camera and preview, mute without a device restart,
// DTMF, the level meter, capture blocks at 44.1 kHz, the microphone chain's steps, audio
// samples shared on their way to the encoder thread, the system volume, and starts and stops from several threads while frames
// arrive and the encoder thread is held.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "Audio/KemAudioAES.h"
#include "Audio/KemAudioActivityDetector.h"
#include "Audio/KemAudioOldAgc.h"
#include "Audio/KemAudioSpectralProcessor.h"
#include "AudioDevice/tests/KemAudioDeviceTesting.h"
#include "Capture/tests/KemCameraTesting.h"
#include "Client/KemClientMediaSession.h"
#include "Os/testing/KemLogCapture.h"
#include "Os/testing/KemTestWait.h"
#include "Os/testing/KemVirtualClock.h"
#include "appframework/KemAppCapturer.h"
#include "appframework/call/KemClientUtils.h"

namespace
{
// Counts the blocks of at least a given size, to tell sample copies from small records.
struct CountingAllocator
{
    KemAllocator alloc;
    std::atomic<uint32_t> threshold{UINT32_MAX};
    std::atomic<uint32_t> large{0};
    CountingAllocator()
    {
        KemAllocatorConstruct(
            &alloc,
            [](KemAllocator* a, uint32_t size) -> void* {
                auto* self = static_cast<CountingAllocator*>(a->context);
                if (size >= self->threshold)
                    ++self->large;
                return KemAllocatorAllocate(KemAllocatorGetDefault(), size);
            },
            [](KemAllocator*, void* block, uint32_t size) {
                KemAllocatorDeallocate(KemAllocatorGetDefault(), block, size);
            },
            UINT32_MAX, this);
    }
};

class KemAppCapturerMediaTest : public kem_test::MemoryAudio
{
  protected:
    void SetUp() override
    {
        MemoryAudio::SetUp();
        Add(PlatformAudioCapture, "mic44", kem_test::Format(PlatformAudioS16, 44100, 1), true);
        ASSERT_TRUE(KemAudioCapturerInitialize());
        ASSERT_TRUE(KemVideoCommonInitialize());
        ASSERT_TRUE(KemVideoCapturerManagerInitialize());
        PlatformV4l2MemoryReset();
        PlatformV4l2Use(PlatformV4l2Memory());
        node_ = AddCameraNode("Cam", "usb-1");
        ASSERT_NE(KemVideoCapturerConstruct(&camera_, "Cam", "usb-1", "vivid", KemAllocatorGetDefault()), nullptr);
        cameraBuilt_ = true;
        (void)KemAppFrameworkGetLogCategory();
        ASSERT_TRUE(KemScipSignalingInitialize());
        ASSERT_TRUE(KemTransportDefaultLoopInitialize());
        KemAppListenAddress listen = {"scip:capturer@127.0.0.1;transport=UDP", "127.0.0.1:0"};
        ASSERT_EQ(KemAppParticipantConstructEx(&participant_, "capturer", KemAppGetDefaultUdpTransport(), &listen, 1,
                                               nullptr, 0, nullptr, 0, 0, nullptr, nullptr, 1, nullptr),
                  0u);
        ASSERT_TRUE(KemAppCapturerConstruct(&capturer_, &counting_.alloc));
        built_ = true;
        KemAppCapturerSetEventCallback(
            &capturer_,
            [](KemAppCapturer*, int32_t e, const void* record, void* ud) {
                auto* self = static_cast<KemAppCapturerMediaTest*>(ud);
                if (e == KemAppCapturerEventCaptureConfigured)
                    self->configured_.push_back(*static_cast<const KemAppCaptureConfiguration*>(record));
                else if (e == KemAppCapturerEventEncodeParameters)
                    self->encode_.push_back(*static_cast<const KemAppEncodeParameters*>(record));
            },
            this);
    }
    void TearDown() override
    {
        if (built_)
            KemAppCapturerDestruct(&capturer_);
        for (auto& m : microphones_)
            KemAudioCapturerDestruct(m.get());
        if (participant_)
            KemAppParticipantDestruct(&participant_);
        KemTransportDefaultLoopUninitialize();
        KemScipSignalingUninitialize();
        if (cameraBuilt_)
            KemVideoCapturerDestruct(&camera_);
        PlatformV4l2Use(nullptr);
        PlatformV4l2MemoryReset();
        KemVideoCapturerManagerUninitialize();
        KemVideoCommonUninitialize();
        KemAudioCapturerUninitialize();
        MemoryAudio::TearDown();
    }
    // A YUY2 640x480 camera node of the in-memory V4L2.
    static PlatformV4l2MemoryDevice* AddCameraNode(const char* card, const char* bus)
    {
        PlatformV4l2MemoryDescription d;
        d.card = card;
        d.busInfo = bus;
        PlatformV4l2MemoryFormat f;
        f.pixelformat = V4L2_PIX_FMT_YUYV;
        f.sizes.push_back(kem_camera_test::Discrete(640, 480));
        d.formats.push_back(f);
        return PlatformV4l2MemoryAdd(d);
    }
    KemAudioCapturer* Microphone(const char* id, KemAllocator* allocator = KemAllocatorGetDefault())
    {
        microphones_.emplace_back(new KemAudioCapturer());
        KemAudioCapturer* m = microphones_.back().get();
        if (!KemAudioCapturerConstruct(m, id, id, "Maker", nullptr, false, false, allocator))
        {
            microphones_.pop_back();
            return nullptr;
        }
        return m;
    }
    // One 40 ms packet of a 440 Hz tone at the rate.
    static std::vector<int16_t> Packet(uint32_t rate)
    {
        std::vector<int16_t> p(rate / 1000 * 40);
        for (size_t i = 0; i < p.size(); ++i)
            p[i] = (int16_t)(8000 * std::sin(2 * M_PI * 440.0 * (double)i / rate));
        return p;
    }
    bool Streaming() { return PlatformV4l2MemoryIsStreaming(node_); }

    PlatformV4l2MemoryDevice* node_ = nullptr;
    KemVideoCapturer camera_{};
    bool cameraBuilt_ = false;
    KemAppParticipantHandle participant_ = nullptr;
    CountingAllocator counting_;
    KemAppCapturer capturer_;
    bool built_ = false;
    std::vector<std::unique_ptr<KemAudioCapturer>> microphones_;
    std::vector<KemAppCaptureConfiguration> configured_;
    std::vector<KemAppEncodeParameters> encode_;
};
} // namespace

TEST_F(KemAppCapturerMediaTest, CameraAndPreviewShareOneDeviceStart)
{
    ASSERT_TRUE(KemAppCapturerSetCamera(&capturer_, &camera_, nullptr, 0, false));
    ASSERT_EQ(configured_.size(), 1u);
    EXPECT_EQ(configured_[0].width, 640u);
    EXPECT_EQ(configured_[0].height, 480u);
    EXPECT_EQ(configured_[0].rate, 30u);
    ASSERT_EQ(encode_.size(), 1u);
    EXPECT_EQ(encode_[0].width, 640u);
    EXPECT_EQ(encode_[0].height, 360u);
    // The getters agree with the events: capture 640x480 uncropped, encode 640x360 at the rate.
    uint32_t captureWidth = 0, captureHeight = 0;
    ASSERT_TRUE(KemAppCapturerGetCaptureSize(&capturer_, &captureWidth, &captureHeight));
    EXPECT_EQ(captureWidth, 640u);
    EXPECT_EQ(captureHeight, 480u);
    KemAppEncodeParameters encode{};
    ASSERT_TRUE(KemAppCapturerGetEncodeParameters(&capturer_, &encode));
    EXPECT_EQ(encode.rate, encode_[0].rate);
    // The same camera again changes nothing.
    EXPECT_TRUE(KemAppCapturerSetCamera(&capturer_, &camera_, nullptr, 0, false));
    EXPECT_EQ(configured_.size(), 1u);

    // Without a call there is no source to send from.
    EXPECT_FALSE(KemAppCapturerStartCamera(&capturer_));
    EXPECT_EQ(KemAppCapturerGetCameraState(&capturer_), 0);
    EXPECT_FALSE(Streaming());
    ASSERT_TRUE(KemAppCapturerAttachParticipant(&capturer_, &participant_));
    EXPECT_FALSE(KemAppCapturerAttachParticipant(&capturer_, &participant_));

    // Preview first: the camera joins the running device; the device runs until both stopped.
    ASSERT_TRUE(KemAppCapturerStartPreview(&capturer_, nullptr));
    EXPECT_TRUE(Streaming());
    ASSERT_TRUE(KemAppCapturerStartCamera(&capturer_));
    EXPECT_TRUE(KemAppCapturerStartCamera(&capturer_));
    EXPECT_EQ(capturer_.deviceStarts, 1u);
    EXPECT_EQ(KemAppCapturerGetCameraState(&capturer_), 2);
    KemAppCameraStatistics stats;
    EXPECT_TRUE(KemAppCapturerGetCameraStatistics(&capturer_, &stats)); // no encoder yet: zeros
    EXPECT_EQ(stats.frames, 0u);
    KemAppCapturerStopCamera(&capturer_);
    EXPECT_EQ(KemAppCapturerGetCameraState(&capturer_), 0);
    EXPECT_TRUE(Streaming());
    KemAppCapturerStopPreview(&capturer_);
    EXPECT_EQ(KemAppCapturerGetPreviewState(&capturer_), 0);
    EXPECT_FALSE(Streaming());
    EXPECT_FALSE(KemAppCapturerGetCameraStatistics(&capturer_, &stats));

    // Camera first, preview stopped first.
    ASSERT_TRUE(KemAppCapturerStartCamera(&capturer_));
    ASSERT_TRUE(KemAppCapturerStartPreview(&capturer_, nullptr));
    EXPECT_FALSE(KemAppCapturerStartPreview(&capturer_, nullptr));
    EXPECT_EQ(capturer_.deviceStarts, 2u);
    KemAppCapturerStopPreview(&capturer_);
    EXPECT_TRUE(Streaming());
    KemAppCapturerStopCamera(&capturer_);
    EXPECT_FALSE(Streaming());

    // A running camera follows the selection: none stops it.
    ASSERT_TRUE(KemAppCapturerStartCamera(&capturer_));
    ASSERT_TRUE(KemAppCapturerSetCamera(&capturer_, nullptr, nullptr, 0, false));
    EXPECT_FALSE(Streaming());
    EXPECT_FALSE(KemAppCapturerGetCaptureSize(&capturer_, &captureWidth, &captureHeight));
    EXPECT_EQ(captureWidth, 0u);
    EXPECT_EQ(KemAppCapturerGetCamera(&capturer_), nullptr);
    EXPECT_EQ(KemAppCapturerGetCameraState(&capturer_), 0);
    EXPECT_TRUE(KemAppCapturerAttachParticipant(&capturer_, nullptr));
    EXPECT_FALSE(KemAppCapturerAttachParticipant(&capturer_, nullptr));
    // The client's own virtual camera is never selected.
    AddCameraNode("ZivraCamera", "usb-2");
    KemVideoCapturer own{};
    ASSERT_NE(KemVideoCapturerConstruct(&own, "ZivraCamera", "usb-2", "vivid", KemAllocatorGetDefault()), nullptr);
    kem_test::KemLogCapture log("info@KemAppFramework");
    EXPECT_FALSE(KemAppCapturerSetCamera(&capturer_, &own, nullptr, 0, false));
    EXPECT_EQ(KemAppCapturerGetCamera(&capturer_), nullptr);
    EXPECT_EQ(log.Count("ZivraCamera is not supported as a capturer"), 1u);
    KemVideoCapturerDestruct(&own);
}

TEST_F(KemAppCapturerMediaTest, CameraFrameIntervals)
{
    struct Case
    {
        uint32_t captureRate, optionHeight, optionRate;
        KemTime interval;
    } cases[] = {{30, 480, 30, 33333333}, {15, 480, 30, 66666666}, {30, 1080, 60, 33366700},
                 {60, 720, 60, 16666600}, {59, 720, 59, 16683300}, {60, 1080, 30, 16666666}};
    for (const Case& c : cases)
        EXPECT_EQ(KemAppCapturerCameraFrameInterval(c.captureRate, c.optionHeight, c.optionRate), c.interval)
            << c.captureRate << " " << c.optionHeight << " " << c.optionRate;
}

TEST_F(KemAppCapturerMediaTest, MuteStopsOnlyTheSending)
{
    KemAudioCapturer* mic = Microphone("mic");
    ASSERT_NE(mic, nullptr);
    ASSERT_TRUE(KemAppCapturerSetMicrophone(&capturer_, mic, false));
    EXPECT_TRUE(KemAppCapturerSetMicrophone(&capturer_, mic, false));
    // No call: nothing to capture for.
    EXPECT_TRUE(KemAppCapturerStartAudio(&capturer_));
    EXPECT_EQ(KemAppCapturerGetMicrophoneState(&capturer_), 0);
    EXPECT_EQ(PlatformAudioMemoryOpenCount(memory_, PlatformAudioCapture, "mic"), 0u);

    ASSERT_TRUE(KemAppCapturerAttachParticipant(&capturer_, &participant_));
    ASSERT_TRUE(KemAppCapturerStartAudio(&capturer_));
    EXPECT_EQ(KemAppCapturerGetMicrophoneState(&capturer_), 2);
    EXPECT_EQ(KemAppCapturerGetMicrophoneSendState(&capturer_), 2);
    EXPECT_EQ(PlatformAudioMemoryOpenCount(memory_, PlatformAudioCapture, "mic"), 1u);
    const std::vector<int16_t> p = Packet(32000);
    ASSERT_TRUE(PlatformAudioMemoryPush(memory_, "mic", p.data(), (uint32_t)p.size()));
    ASSERT_TRUE(PlatformAudioMemoryWaitDrained(memory_, "mic"));
    EXPECT_GT(KemAppCapturerGetMicrophoneLevel(&capturer_), -100);

    EXPECT_TRUE(KemAppCapturerMuteMicrophone(&capturer_));
    EXPECT_EQ(KemAppCapturerGetMicrophoneSendState(&capturer_), 0);
    EXPECT_EQ(KemAppCapturerGetMicrophoneState(&capturer_), 2);
    EXPECT_TRUE(KemAudioCapturerIsStarted(mic));
    ASSERT_TRUE(PlatformAudioMemoryPush(memory_, "mic", p.data(), (uint32_t)p.size()));
    ASSERT_TRUE(PlatformAudioMemoryWaitDrained(memory_, "mic"));
    EXPECT_TRUE(KemAppCapturerUnmuteMicrophone(&capturer_));
    EXPECT_EQ(KemAppCapturerGetMicrophoneSendState(&capturer_), 2);
    EXPECT_EQ(PlatformAudioMemoryOpenCount(memory_, PlatformAudioCapture, "mic"), 1u);

    KemAppCapturerStopMicrophone(&capturer_, false);
    EXPECT_EQ(KemAppCapturerGetMicrophoneState(&capturer_), 0);
    EXPECT_FALSE(KemAudioCapturerIsStarted(mic));
    // Stopped, a mute asked for is forgotten and the next start sends.
    EXPECT_TRUE(KemAppCapturerMuteMicrophone(&capturer_));
    KemAppCapturerStopMicrophone(&capturer_, false);
    EXPECT_EQ(capturer_.muteRequest, 0);
}

// 100 ms at 32 kHz is 3200 samples over three 1280-sample frames, then silence.
TEST_F(KemAppCapturerMediaTest, DtmfToneSpansItsLength)
{
    KemAudioCapturer* mic = Microphone("mic");
    ASSERT_NE(mic, nullptr);
    ASSERT_TRUE(KemAppCapturerSetMicrophone(&capturer_, mic, false));
    ASSERT_TRUE(KemAppCapturerStartMicrophoneForTest(&capturer_));
    ASSERT_TRUE(KemAppCapturerSendDtmfTone(&capturer_, '5', 100));

    KemAudioDtmfGenerator reference;
    ASSERT_NE(KemAudioDtmfGeneratorConstruct(&reference, KemAllocatorGetDefault()), nullptr);
    ASSERT_TRUE(KemAudioDtmfGeneratorAddTone(&reference, '5', 100, 32000));
    std::vector<int16_t> expected(4 * 1280, 0);
    ASSERT_TRUE(KemAudioDtmfGeneratorGenerate(&reference, expected.data(), 3200, 32000, 1));
    KemAudioDtmfGeneratorDestruct(&reference);

    std::vector<int16_t> got;
    for (int i = 0; i < 4; ++i)
    {
        KemAudioPcmBuffer pcm;
        ASSERT_NE(KemAudioPcmBufferConstruct(&pcm, 16, 32000, 1, KemAllocatorGetDefault()), nullptr);
        std::vector<int16_t> silence(1280, 0);
        ASSERT_TRUE(KemAudioPcmBufferAllocate(&pcm, 1280, silence.data()));
        KemMediaFrame frame;
        ASSERT_NE(KemMediaFrameConstructPcm(&frame, &pcm, 0, 0, KemAllocatorGetDefault()), nullptr);
        KemAudioPcmBufferDestruct(&pcm);
        KemAppCapturerProcessAudio(mic, &frame, &capturer_);
        const int16_t* s = KemAudioPcmBufferGetSamples(KemMediaFrameGetPcmBuffer(&frame));
        got.insert(got.end(), s, s + 1280);
        KemMediaFrameDestruct(&frame);
    }
    EXPECT_TRUE(got == expected);
    EXPECT_NE(got[3199], 0);
    EXPECT_FALSE(KemAudioDtmfGeneratorIsActive(&capturer_.dtmf));
    KemAppCapturerStopMicrophone(&capturer_, false);
}

TEST_F(KemAppCapturerMediaTest, LevelFallsSlowlyAndRisesAtOnce)
{
    struct Case
    {
        int32_t level, x, next;
    } cases[] = {{-96, -120, -96}, {-100, -120, -100}, {-20, -80, -21}, {-20, -21, -20},
                 {-60, -10, -10},  {-10, -10, -10},    {-95, -120, -96}};
    for (const Case& c : cases)
        EXPECT_EQ(KemAppCapturerSmoothLevel(c.level, c.x), c.next) << c.level << " " << c.x;
}

// The capture path is built for the blocks the device delivers at 44.1 kHz (1,760 samples);
// the suppressor borrowed from the call is made for them before capture starts.
TEST_F(KemAppCapturerMediaTest, CaptureBlocksAt44kHz)
{
    EXPECT_EQ(KemAppCapturerAudioBlockSamples(44100), 1760u);
    EXPECT_EQ(KemAppCapturerAudioBlockSamples(22050), 880u);
    EXPECT_EQ(KemAppCapturerAudioBlockSamples(11025), 440u);
    EXPECT_EQ(KemAppCapturerAudioBlockSamples(32000), 1280u);
    KemAudioCapturer* mic = Microphone("mic44");
    ASSERT_NE(mic, nullptr);
    ASSERT_TRUE(KemAppCapturerAttachParticipant(&capturer_, &participant_));
    KemAppParticipantEchoSuppressorOn(&participant_);
    // The device delivers what it is asked for: 44.1 kHz in 40 ms packets.
    ASSERT_TRUE(KemAudioCapturerStart(mic, nullptr, 44100, 1, 16, 40, nullptr));
    KemAudioCapturerStop(mic);
    ASSERT_TRUE(KemAppCapturerSetMicrophone(&capturer_, mic, false));
    EXPECT_EQ(capturer_.agcFrameLength, 1760u);
    ASSERT_TRUE(KemAppCapturerStartAudio(&capturer_));
    KemAudioAES* aes = KemAppParticipantGetEchoSuppressor(&participant_);
    ASSERT_NE(aes, nullptr);
    EXPECT_EQ(aes->rate, 44100u);
    EXPECT_EQ(aes->B, 1760u);
    EXPECT_TRUE(KemAudioAesIsAesOn(aes));
    const std::vector<int16_t> p = Packet(44100);
    for (int i = 0; i < 4; ++i)
        ASSERT_TRUE(PlatformAudioMemoryPush(memory_, "mic44", p.data(), (uint32_t)p.size()));
    ASSERT_TRUE(PlatformAudioMemoryWaitDrained(memory_, "mic44"));
    EXPECT_GT(KemAppCapturerGetMicrophoneLevel(&capturer_), -100);
    KemAppCapturerStopMicrophone(&capturer_, false);
}

// Frames reach the encoder thread as copies sharing the device's samples: no block of a
// packet's size is allocated between the device and the thread.
TEST_F(KemAppCapturerMediaTest, AudioFramesShareTheirSamples)
{
    KemAudioCapturer* mic = Microphone("mic", &counting_.alloc);
    ASSERT_NE(mic, nullptr);
    ASSERT_TRUE(KemAppCapturerAttachParticipant(&capturer_, &participant_));
    ASSERT_TRUE(KemAppCapturerSetMicrophone(&capturer_, mic, false));
    ASSERT_TRUE(KemAppCapturerStartAudio(&capturer_));
    // The first packet lets the device's thread make its read buffer.
    const std::vector<int16_t> p = Packet(32000);
    ASSERT_TRUE(PlatformAudioMemoryPush(memory_, "mic", p.data(), (uint32_t)p.size()));
    ASSERT_TRUE(PlatformAudioMemoryWaitDrained(memory_, "mic"));
    counting_.threshold = 1280 * sizeof(int16_t);
    // Fewer packets than the device's ring holds: the ring never comes back to a frame the
    // thread may still hold.
    for (int i = 0; i < 2; ++i)
    {
        ASSERT_TRUE(PlatformAudioMemoryPush(memory_, "mic", p.data(), (uint32_t)p.size()));
        ASSERT_TRUE(PlatformAudioMemoryWaitDrained(memory_, "mic"));
    }
    KemAppCapturerStopMicrophone(&capturer_, false);
    EXPECT_EQ(counting_.large.load(), 0u);
}

TEST_F(KemAppCapturerMediaTest, MasterVolume)
{
    kem_test::KemLogCapture log("all@KemAppFramework");
    uint32_t v = 7;
    EXPECT_FALSE(KemAppGetMicrophoneMasterVolume(nullptr, &v));
    EXPECT_EQ(v, 0u);
    EXPECT_FALSE(KemAppSetMicrophoneMasterVolume(nullptr, 50));
    EXPECT_EQ(log.Count("Invalid audio capturer - cann't set master volume"), 2u);

    KemAudioCapturer* mic = Microphone("mic");
    ASSERT_NE(mic, nullptr);
    ASSERT_TRUE(KemAppGetMicrophoneMasterVolume(mic, &v));
    EXPECT_FALSE(KemAppSetMicrophoneMasterVolume(mic, v)); // unchanged: the device is not touched
    const uint32_t other = v == 40 ? 60 : 40;
    EXPECT_TRUE(KemAppSetMicrophoneMasterVolume(mic, other));
    ASSERT_TRUE(KemAppGetMicrophoneMasterVolume(mic, &v));
    EXPECT_EQ(v, other);

    KemAudioCapturer* fixed = Microphone("micWide");
    ASSERT_NE(fixed, nullptr);
    EXPECT_FALSE(KemAppSetMicrophoneMasterVolume(fixed, 30));
    EXPECT_EQ(log.Count("Master volume change is not supported"), 1u);
}

// Application threads start and stop the camera, preview, microphone and a share while camera
// frames and microphone packets arrive; for a while the encoder thread is held (its queue
// fills and sends are dropped after two tries).
TEST_F(KemAppCapturerMediaTest, StartsAndStopsFromThreadsWhileFramesArrive)
{
    KemAudioCapturer* mic = Microphone("mic");
    ASSERT_NE(mic, nullptr);
    ASSERT_TRUE(KemAppCapturerAttachParticipant(&capturer_, &participant_));
    ASSERT_TRUE(KemAppCapturerSetCamera(&capturer_, &camera_, nullptr, 0, false));
    ASSERT_TRUE(KemAppCapturerSetMicrophone(&capturer_, mic, false));
    ASSERT_TRUE(KemAppCapturerStartAudio(&capturer_));

    kem_camera_test::TempDir dir;
    const std::vector<uint8_t> yuyv = kem_camera_test::Testsrc2(dir, 640, 480, 1, "yuyv422");
    ASSERT_EQ(yuyv.size(), 640u * 480 * 2);
    const std::vector<int16_t> packet = Packet(32000);

    std::atomic<bool> stop{false};
    std::thread feeder([&] {
        while (!stop)
        {
            if (PlatformV4l2MemoryPendingFrames(node_) < 2)
                PlatformV4l2MemoryPushFrame(node_, yuyv.data(), yuyv.size());
            PlatformAudioMemoryPush(memory_, "mic", packet.data(), (uint32_t)packet.size());
            std::this_thread::yield();
        }
    });
    // Each loop runs at least its rounds and on until the microphone's loop is done.
    const int rounds = 10;
    std::atomic<bool> done{false};
    auto loop = [&](const std::function<void(int)>& step) {
        return std::thread([&, step] {
            for (int i = 0; i < rounds || !done; ++i)
                step(i);
        });
    };
    std::thread camera = loop([&](int i) {
        KemAppCapturerStartCamera(&capturer_);
        KemAppCapturerSetFreezeImage(&capturer_, i % 2 == 0);
        KemAppCapturerStopCamera(&capturer_);
    });
    std::thread preview = loop([&](int) {
        KemAppCapturerStartPreview(&capturer_, nullptr);
        KemAppCapturerStopPreview(&capturer_);
    });
    // CPU actions from the application's event thread while the camera is switched away and back.
    std::thread cpu = loop([&](int i) {
        KemAppCapturerSetCpuChangeEncodeRecommendation(&capturer_, i % 2 ? 5 : 3);
        if (i % 4 == 3)
        {
            KemAppCapturerSetCamera(&capturer_, nullptr, nullptr, 0, false);
            KemAppCapturerSetCamera(&capturer_, &camera_, nullptr, 0, false);
        }
    });
    std::thread share = loop([&](int) {
        // No display here: the share fails after its state went through 1.
        KemAppCapturerStartWindowShare(&capturer_, 0x100, "w");
        KemAppCapturerStopWindowShare(&capturer_);
    });

    // Hold the encoder thread at the media session until its queue is full.
    KemClientMediaSession* session =
        KemLocalParticipantGetMediaSession(KemAppParticipantGetLocalParticipant(&participant_));
    ASSERT_NE(session, nullptr);
    {
        KemMutexGuard hold(&session->senderLock);
        EXPECT_TRUE(KemTestWaitUntil([&] {
            KemMutexGuard g(&capturer_.stateLock);
            return capturer_.audioThread && KemQueueGetCount(&capturer_.audioThread->queue) == 10;
        }));
    }
    for (int i = 0; i < rounds; ++i)
    {
        KemAppCapturerMuteMicrophone(&capturer_);
        KemAppCapturerUnmuteMicrophone(&capturer_);
        if (i % 3 == 2)
        {
            KemAppCapturerStopMicrophone(&capturer_, false);
            KemAppCapturerStartAudio(&capturer_);
        }
    }
    done = true;
    camera.join();
    preview.join();
    cpu.join();
    share.join();
    stop = true;
    feeder.join();
    KemAppCapturerStopCamera(&capturer_);
    KemAppCapturerStopPreview(&capturer_);
    KemAppCapturerStopMicrophone(&capturer_, false);
    EXPECT_FALSE(Streaming());
    EXPECT_EQ(KemAppCapturerGetCameraState(&capturer_), 0);
    EXPECT_EQ(KemAppCapturerGetPreviewState(&capturer_), 0);
    EXPECT_EQ(KemAppCapturerGetMicrophoneState(&capturer_), 0);
    EXPECT_EQ(KemAppCapturerGetWindowShareState(&capturer_), 0);
}

// The capturer built with the call's participant is attached at once; when the far end asks
// for the camera's source (its sender and encoder about to start), the send-bandwidth average
// starts again from that moment.
TEST_F(KemAppCapturerMediaTest, FarEndRequestRestartsTheSendBandwidthAverage)
{
    KemAppCapturerDestruct(&capturer_);
    built_ = false;
    ASSERT_TRUE(KemAppCapturerConstruct(&capturer_, 16, 9, 124416000, nullptr, false, nullptr, nullptr, &participant_,
                                        this, KemAllocatorGetDefault()));
    built_ = true;
    EXPECT_FALSE(KemAppCapturerAttachParticipant(&capturer_, &participant_));
    KemVirtualClock clock;
    capturer_.clock = clock.clock();
    // The camera's thread reads the capturer's clock: stopped, and the clock given back, before
    // this one goes, also when an assertion returns early.
    KemStopFirst restore([&] {
        KemAppCapturerStopCamera(&capturer_);
        capturer_.clock = KemClockGetMonotonic();
    });
    ASSERT_TRUE(KemAppCapturerSetCamera(&capturer_, &camera_, nullptr, 0, false));
    ASSERT_TRUE(KemAppCapturerStartCamera(&capturer_));
    KemAppVideoAdaptation& a = capturer_.cameraContext->adaptation;
    EXPECT_EQ(a.lastBandwidthSample, clock.Now());
    {
        KemMutexGuard g(&capturer_.stateLock);
        a.averageSendBandwidth = 40000;
    }
    clock.Advance(7 * KEM_TIME_NS_PER_S);
    KemLocalParticipant* lp = KemAppParticipantGetLocalParticipant(&participant_);
    KemLocalParticipantOnShowSource(lp, nullptr, capturer_.cameraContext->source->description.id, nullptr);
    {
        KemMutexGuard g(&capturer_.stateLock);
        EXPECT_EQ(a.lastBandwidthSample, clock.Now());
        EXPECT_EQ(a.averageSendBandwidth, 250000u);
    }
    // Detached, the capturer hears nothing more.
    KemAppCapturerStopCamera(&capturer_);
    ASSERT_TRUE(KemAppCapturerDetachParticipant(&capturer_));
    EXPECT_FALSE(KemAppCapturerDetachParticipant(&capturer_));
    KemAppCapturerHooks hooks;
    {
        KemMutexGuard g(&participant_->capturerLock);
        hooks = participant_->capturer;
    }
    EXPECT_EQ(hooks.encoderStarting, nullptr);
    EXPECT_EQ(hooks.capturer, nullptr);
}

// Camera frames are converted into blocks of the capture size (rounded up to 64, plus 64); a
// frame still held after the capturer is gone stays readable; a frame shorter than its format
// needs is dropped and counted.
TEST_F(KemAppCapturerMediaTest, CameraFramesFromThePool)
{
    EXPECT_EQ(KemAppCapturerFramePoolBlockSize(640, 480), 640u * 512 + 64);
    EXPECT_EQ(KemAppCapturerFramePoolBlockSize(1280, 720), 1280u * 768 + 64);
    EXPECT_EQ(KemAppCapturerFramePoolBlockSize(0, 480), 0u);
    EXPECT_EQ(KemAppCapturerFrameAllocator(&capturer_), &counting_.alloc);
    ASSERT_TRUE(KemAppCapturerSetCamera(&capturer_, &camera_, nullptr, 0, false));
    KemAllocator* pool = KemAppCapturerFrameAllocator(&capturer_);
    ASSERT_NE(pool, &counting_.alloc);

    kem_camera_test::TempDir dir;
    const std::vector<uint8_t> yuyv = kem_camera_test::Testsrc2(dir, 640, 480, 1, "yuyv422");
    ASSERT_EQ(yuyv.size(), 640u * 480 * 2);
    KemMediaFormat f;
    KemMediaFormatConstructFromString(&f, "YUY2");
    KemAppCameraContext* ctx = capturer_.cameraContext;
    auto sample = [&](uint32_t bytes) {
        KemVideoFrame frame;
        ASSERT_NE(KemVideoFrameConstructFromImage(&frame, yuyv.data(), bytes, &f, 640, 480, 1, 1, KEM_TIME_NS_PER_S,
                                                  KEM_TIME_NS_PER_S, KemAllocatorGetDefault()),
                  nullptr);
        KemAppCapturerProcessVideoSample(&camera_, &frame, ctx);
        KemVideoFrameDestruct(&frame);
    };
    sample((uint32_t)yuyv.size() - 640);
    EXPECT_EQ(ctx->droppedFrames, 1u);
    EXPECT_FALSE(ctx->hasLastImage);
    sample((uint32_t)yuyv.size());
    EXPECT_EQ(ctx->droppedFrames, 1u);
    ASSERT_TRUE(ctx->hasLastImage);
    EXPECT_EQ(KemYuv420ImageGetWidth(&ctx->lastImage), 640u);
    EXPECT_EQ(KemYuv420ImageGetHeight(&ctx->lastImage), 360u);
    EXPECT_EQ(KemYuv420ImageGetYPlane(&ctx->lastImage)->storage->allocator, pool);

    // The encoder or the preview may still hold the last picture when the capturer goes.
    KemYuv420Image held;
    KemYuv420ImageConstructCopy(&held, &ctx->lastImage);
    const uint8_t y = KemYuv420ImageGetY(&held)[0];
    KemAppCapturerDestruct(&capturer_);
    built_ = false;
    EXPECT_EQ(KemYuv420ImageGetY(&held)[0], y);
    KemYuv420ImageDestruct(&held);
}

// The microphone chain without echo suppression, as a user's default settings run it: the
// activity detector, the noise suppressor fed the detector's activity flags, and the software
// gain control (target 77) fed its voiced flags. Its output is, sample for sample, what those
// three objects built on their own give for the same input, a tone that starts and stops over a
// little noise, which keeps most of its level. (A tone that never stops is what a noise
// suppressor and a gain control take down: at -9 dBFS it leaves the chain about 30 dB lower.)
TEST_F(KemAppCapturerMediaTest, MicrophoneChainIsDetectorSuppressorAndGainControl)
{
    KemAudioCapturer* mic = Microphone("mic");
    ASSERT_NE(mic, nullptr);
    ASSERT_TRUE(KemAppCapturerSetMicrophone(&capturer_, mic, false));
    ASSERT_TRUE(KemAppCapturerStartMicrophoneForTest(&capturer_));
    constexpr uint32_t kRate = 32000, kFrame = 1280, kSub = 320;
    KemAllocator* a = KemAllocatorGetDefault();
    KemAudioActivityDetector detector;
    ASSERT_NE(KemAudioActivityDetectorConstruct(&detector, kRate, 1, kSub, a), nullptr);
    KemAudioSpectralProcessor suppressor;
    ASSERT_NE(KemAudioSpectralProcessorConstruct(&suppressor, kFrame, kRate, a), nullptr);
    KemAudioSpectralProcessorEnable(&suppressor);
    KemAudioOldAgc agc;
    ASSERT_NE(KemAudioOldAgcConstruct(&agc, kRate, 1, kFrame, 77), nullptr);
    KemAudioOldAgcEnable(&agc);

    const double amplitude = 32767.0 * std::pow(10.0, -9.0 / 20.0); // -9 dBFS peak
    uint32_t noise = 1;
    double inSquares = 0, outSquares = 0;
    for (uint32_t f = 0; f < 150; ++f)
    {
        std::vector<int16_t> in(kFrame);
        const bool on = (f / 10) % 3 != 2; // 0.8 s on, 0.4 s off
        for (uint32_t i = 0; i < kFrame; ++i)
        {
            noise = noise * 1103515245u + 12345u;
            const double n = (double)((int32_t)(noise >> 16) % 200);
            in[i] = (int16_t)std::lround(
                (on ? amplitude * std::sin(2 * M_PI * 440.0 * (double)(f * kFrame + i) / kRate) : 0.0) + n);
        }
        // The reference chain.
        std::vector<int16_t> ref = in;
        int32_t level = 0;
        uint8_t activity = 0, voiced = 0;
        const uint32_t subframes = KemAudioActivityDetectorProcess(&detector, ref.data(), kFrame, &level, &activity, &voiced);
        ASSERT_EQ(subframes, kFrame / kSub);
        int32_t f1[KEM_AEC_MAX_SUBBLOCKS] = {}, f2[KEM_AEC_MAX_SUBBLOCKS] = {};
        for (uint32_t k = 0; k < subframes; ++k)
        {
            f1[k] = detector.activityFlags[k];
            f2[k] = detector.voicedFlags[k];
        }
        KemAudioSpectralProcessorProcess(&suppressor, ref.data(), f1, ref.data());
        KemAudioOldAgcSetVoiceActivity(&agc, f2);
        KemAudioOldAgcProcess(&agc, ref.data());

        // The capturer's.
        KemAudioPcmBuffer pcm;
        ASSERT_NE(KemAudioPcmBufferConstruct(&pcm, 16, kRate, 1, a), nullptr);
        ASSERT_TRUE(KemAudioPcmBufferAllocate(&pcm, kFrame, in.data()));
        KemMediaFrame frame;
        ASSERT_NE(KemMediaFrameConstructPcm(&frame, &pcm, 0, 0, a), nullptr);
        KemAudioPcmBufferDestruct(&pcm);
        KemAppCapturerProcessAudio(mic, &frame, &capturer_);
        const int16_t* out = KemAudioPcmBufferGetSamples(KemMediaFrameGetPcmBuffer(&frame));
        ASSERT_TRUE(std::equal(ref.begin(), ref.end(), out)) << "frame " << f;
        if (f >= 120 && on)
            for (uint32_t i = 0; i < kFrame; ++i)
            {
                inSquares += (double)in[i] * in[i];
                outSquares += (double)out[i] * out[i];
            }
        KemMediaFrameDestruct(&frame);
    }
    KemAppCapturerStopMicrophone(&capturer_, false);
    EXPECT_GT(10 * std::log10(outSquares / inSquares), -12.0);
    KemAudioOldAgcDestruct(&agc);
    KemAudioSpectralProcessorDestruct(&suppressor);
    KemAudioActivityDetectorDestruct(&detector);
}
