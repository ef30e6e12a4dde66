// The client sender on real threads: racing encoder installs, and encoder threads sending while
// the loop thread answers NACKs, FIRs and report blocks and an application thread swaps codecs.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "Client/KemClientMediaSessionSources.h"
#include "Client/tests/KemClientSenderTestSupport.h"
#include "Client/testing/KemClientSessionTestSupport.h"

namespace
{
using namespace kem_sender_test;

::testing::Environment* const g_env = ::testing::AddGlobalTestEnvironment(new Env);

class KemClientSenderThreads : public SenderFixture
{
};

TEST_F(KemClientSenderThreads, RacingInstallsLeaveOneEncoderAndReleaseEveryOther)
{
    const int kThreads = 4;
    const int kRounds = 25;
    std::vector<std::thread> threads;
    std::atomic<bool> go{false};
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&] {
            while (!go.load())
                std::this_thread::yield();
            for (int i = 0; i < kRounds; ++i)
            {
                KemEncoderPlugInBase* encoder =
                    KemClientTestEncoderPlugIn()->construct(&source_, &codec_, sender_, &config_, allocator_);
                ASSERT_NE(encoder, nullptr);
                EXPECT_TRUE(KemClientSenderInstallEncoder(sender_, encoder));
                if (KemEncoderPlugInBase* held = KemClientSenderGetEncoder(sender_))
                    KemClientSenderReleaseEncoder(sender_, held);
            }
        });
    go = true;
    for (auto& t : threads)
        t.join();

    KemEncoderPlugInBase* installed = KemClientSenderGetEncoder(sender_);
    ASSERT_NE(installed, nullptr);
    KemClientSenderReleaseEncoder(sender_, installed);
    EXPECT_EQ(sender_->pendingEncoder, nullptr);
    EXPECT_EQ(sender_->selecting, 0);
    // The fixture's encoder plus every raced one were built; all but the installed one are gone.
    EXPECT_EQ(config_.constructed, 1u + kThreads * kRounds);
    EXPECT_EQ(config_.destructed, (uint32_t)kThreads * kRounds);
}

TEST_F(KemClientSenderThreads, EncoderThreadsSendWhileTheLoopAnswersFeedback)
{
    UseRtx();
    SetRtt(20000);
    std::atomic<bool> stop{false};
    std::atomic<uint32_t> framesSent{0};
    std::vector<std::thread> encoders;
    for (int t = 0; t < 2; ++t)
        encoders.emplace_back([&] {
            while (!stop.load())
            {
                KemEncoderPlugInBase* encoder = KemClientSenderGetEncoder(sender_);
                if (!encoder)
                    continue;
                KemClientTestEncoderSendFrame(reinterpret_cast<KemClientTestEncoder*>(encoder), 3, 200);
                KemClientSenderReleaseEncoder(sender_, encoder);
                framesSent.fetch_add(1);
            }
        });
    std::thread application([&] {
        for (int i = 0; i < 20 && !stop.load(); ++i)
        {
            InstallEncoder();
            KemClientSenderSetTargetBitRate(sender_, 100000 + i);
        }
    });
    // The loop thread: NACKs for recent numbers, FIRs, report blocks, shaper departures.
    KemRtcpReportBlock block = {};
    for (int i = 0; i < 400; ++i)
    {
        // Keep the encoder threads in the race: feedback never runs far ahead of the sends.
        while (framesSent.load() < (uint32_t)i / 8)
            std::this_thread::yield();
        uint16_t newest;
        {
            KemMutexGuard g(&sender_->lock);
            newest = sender_->primaryHeader.header.sequenceNumber;
        }
        KemClientSenderProcessNack(sender_, (uint16_t)(newest - (i % 7)));
        KemClientSenderProcessFir(sender_, (uint8_t)(i / 10));
        KemClientSenderProcessReceiverReport(sender_, 0, &block);
        KemClientSenderMarkRetransmitted(sender_, (uint16_t)(newest - 1), clock_.Now());
        clock_.Advance(5000000);
    }
    stop = true;
    application.join();
    for (auto& t : encoders)
        t.join();
    EXPECT_GT(framesSent.load(), 0u);
    KemMutexGuard g(&sender_->lock);
    EXPECT_EQ(sender_->statistics.packetsSent, capture_.size());
    // NACKs that meet an install in progress find no encoder and are not counted.
    EXPECT_GT(sender_->statistics.nacksReceived, 0u);
    EXPECT_LE(sender_->statistics.nacksReceived, 400u);
}
} // namespace

namespace
{
class KemClientSenderThreadsSession : public kem_client_session_test::ClientSessionNetwork
{
};

// Codec selections by name through a session, racing on application threads: each builds its
// encoder from the registry and reports it through the session's hooks; one stays installed.
TEST_F(KemClientSenderThreadsSession, RacingCodecSelectionsThroughTheSession)
{
    using namespace kem_client_session_test;
    Side* side = NewSide(false);
    ASSERT_TRUE(side->built);
    ASSERT_TRUE(AddConnections(side, {KemMediaTypeVideo}, false));
    KemClientSender* sender = AddLocalSource(side, KemMediaTypeVideo, 0x7000);
    ASSERT_NE(sender, nullptr);
    const uint32_t kRounds = 30;
    std::vector<std::thread> threads;
    for (uint32_t payloadType : {kVideoPayloadType, 120u})
        threads.emplace_back([&, payloadType] {
            KemMedia codec;
            ASSERT_TRUE(KemMediaConstruct(&codec, payloadType, kVideoCodec, Alloc()));
            codec.clockRate = 90000;
            for (uint32_t i = 0; i < kRounds; ++i)
                EXPECT_TRUE(KemClientSenderSelectCodec(sender, &codec));
            KemMediaDestruct(&codec);
        });
    for (auto& t : threads)
        t.join();
    KemEncoderPlugInBase* installed = KemClientSenderGetEncoder(sender);
    ASSERT_NE(installed, nullptr);
    EXPECT_EQ(sender->payloadType, KemEncoderPlugInGetPayloadType(installed));
    KemClientSenderReleaseEncoder(sender, installed);
    EXPECT_EQ(side->videoEncoder.constructed - side->videoEncoder.destructed, 1u);
}
} // namespace
