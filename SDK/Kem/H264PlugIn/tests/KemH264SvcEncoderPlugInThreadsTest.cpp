// The encoder plug-in under concurrent use: frames coded on eight slice threads while the
// application configures the plug-in and the sender's threads bring FIRs, NACKs, resets and
// rate changes. Run under ThreadSanitizer by scripts/test.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "KemH264SvcEncoderPlugInTestSupport.h"

using namespace svc_encoder_test;

namespace
{
::testing::Environment* const g_env = ::testing::AddGlobalTestEnvironment(new Environment);
} // namespace

TEST(KemH264SvcEncoderPlugInThreads, EightSliceThreadsWhileConfigurationAndFeedbackArrive)
{
    const uint32_t frames = LongTests() ? 60 : 8;
    PlugIn plugIn;
    ASSERT_NE(plugIn.base, nullptr);
    KemLogRecorder drops(KemH264SvcEncoderPlugInFrameDropGetLogCategory());
    const KemEncoderPlugIn* ops = plugIn.ops();
    ASSERT_TRUE(KemH264SvcEncoderPlugInSetNumThreads(plugIn.p, 8));
    KemH264SvcEncoderPlugInEnableVezo(plugIn.p, true);
    KemH264SvcEncoderPlugInSetVezoMaxInput(plugIn.p, 352, 288, 30);

    std::atomic<bool> done{false};
    std::thread application([&] {
        KemH264EncOperatingMode med;
        KemH264EncOperatingModeConstruct(&med, 1, 1, 1);
        for (uint32_t i = 0; !done.load(); ++i)
        {
            EXPECT_TRUE(KemH264SvcEncoderPlugInSetNumThreads(plugIn.p, 8));
            KemH264SvcEncoderPlugInSetBackgroundDetection(plugIn.p, uint8_t(i & 1));
            EXPECT_TRUE(KemH264SvcEncoderPlugInSetOperatingMode(plugIn.p, &med));
            KemH264SvcEncoderPlugInSetVezoThreshLevel(plugIn.p, i % 3);
            KemH264SvcEncoderPlugInSetSingleResolutionVezo(plugIn.p, (i & 2) != 0);
            KemH264SvcEncoderPlugInGetOutputFrameRate(plugIn.p);
            std::this_thread::yield();
        }
    });
    std::thread sender([&] {
        const uint32_t server[8] = {176u << 16 | 144u, 352u << 16 | 288u, 15, 30, 0xFFFFFFFFu,
                                    0xFFFFFFFFu,       0xFFFFFFFFu,       0xFFFFFFFFu};
        for (uint32_t i = 0; !done.load(); ++i)
        {
            ops->processFir(plugIn.base);
            ops->isRetransmissionWanted(plugIn.base, uint16_t(i));
            ops->setTargetBitRate(plugIn.base, 300000 + (i % 4) * 100000);
            ops->getQualityLevel(plugIn.base);
            ops->getMinimumBitRate(plugIn.base);
            ops->setPaceParameters(plugIn.base, server);
            if (i % 16 == 0)
                ops->reset(plugIn.base);
            std::this_thread::yield();
        }
    });
    std::vector<Picture*> pictures;
    for (uint32_t i = 0; i < frames; ++i)
    {
        pictures.push_back(new Picture(352, 288, i));
        Frame frame(*pictures.back(), KEM_TIME_NS_PER_S + KemTime(i) * KEM_TIME_NS_PER_S / 30);
        EXPECT_TRUE(ops->processFrame(plugIn.base, reinterpret_cast<const KemMediaFrame*>(&frame.frame)));
        // The first frame resizes the encoder, which drops the frames queued behind it.
        if (i == 0)
            KemH264SvcEncoderPlugInWaitUntilIdle(plugIn.p);
    }
    KemH264SvcEncoderPlugInWaitUntilIdle(plugIn.p);
    done = true;
    application.join();
    sender.join();
    for (Picture* p : pictures)
        delete p;

    const std::vector<Sent> sent = plugIn.Take();
    // The clock stands still: no frame is too old. Each is coded and sent, or dropped by graceful
    // degradation when the intra pictures asked for took the budget; every access unit sent (its
    // first payload carries the frame's timestamp increment) ends with the marker bit.
    EXPECT_EQ(AccessUnits(sent) + drops.Count("INFO:source 0. frame dropped in the encoder due to GD"),
              size_t(frames));
    EXPECT_EQ(Pictures(sent), AccessUnits(sent));
    for (const Sent& s : sent)
        EXPECT_LE(s.payload.size(), size_t(KemH264MaxPayloadSize));
    uint32_t threads;
    {
        KemMutexGuard g(&plugIn.p->encoder.lock);
        threads = plugIn.p->encoder.numThreads;
    }
    EXPECT_EQ(threads, 8u);
}

// The sender asks the bit-rate models (slots 9 and 10) inside its first send, on whichever slice
// thread delivers the payload, while the picture holds the encoder's lock on the encoder thread:
// they answer from the configuration without waiting for the picture (a call with a
// multi-threaded encoder hung on its first picture), with the figures they give outside one.
TEST(KemH264SvcEncoderPlugInThreads, BitRateModelsAnswerFromInsideAPicture)
{
    PlugIn plugIn;
    ASSERT_NE(plugIn.base, nullptr);
    const KemEncoderPlugIn* ops = plugIn.ops();
    ASSERT_TRUE(KemH264SvcEncoderPlugInSetNumThreads(plugIn.p, 4));
    std::mutex m;
    std::set<std::pair<uint32_t, uint32_t>> answers;
    plugIn.onSend = [&] {
        const std::pair<uint32_t, uint32_t> a{ops->getMinimumBitRate(plugIn.base), ops->getMaximumBitRate(plugIn.base)};
        std::lock_guard<std::mutex> g(m);
        answers.insert(a);
    };
    std::vector<Picture*> pictures;
    for (uint32_t i = 0; i < 4; ++i)
    {
        pictures.push_back(new Picture(352, 288, i));
        Frame frame(*pictures.back(), KEM_TIME_NS_PER_S + KemTime(i) * KEM_TIME_NS_PER_S / 30);
        EXPECT_TRUE(ops->processFrame(plugIn.base, reinterpret_cast<const KemMediaFrame*>(&frame.frame)));
        KemH264SvcEncoderPlugInWaitUntilIdle(plugIn.p);
    }
    for (Picture* p : pictures)
        delete p;
    plugIn.onSend = nullptr;
    EXPECT_GT(Pictures(plugIn.Take()), 0u);
    const std::pair<uint32_t, uint32_t> outside{ops->getMinimumBitRate(plugIn.base),
                                                ops->getMaximumBitRate(plugIn.base)};
    ASSERT_FALSE(answers.empty());
    EXPECT_EQ(*answers.rbegin(), outside);
    EXPECT_GT(outside.first, 0u);
    EXPECT_GT(outside.second, outside.first);
}
