// Shutdown of a client media session while encoder threads send through it, its shaper timer
// releases packets and its socket thread receives: the gate closes, every queued packet is
// handed back and freed once (the sanitizers see leaks and double frees), no hook runs once
// the gate is no longer open, and the session is destroyed cleanly afterwards.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "Client/KemClientMediaSession.h"
#include "Client/KemClientMediaSessionSend.h"
#include "Client/KemClientMediaSessionSources.h"
#include "Client/KemClientSender.h"
#include "Client/testing/KemClientSessionTestSupport.h"
#include "RateShaper/KemRateShaper.h"

using namespace kem_client_session_test;

namespace
{

class KemClientMediaSessionThreads : public ClientSessionNetwork
{
public:
    // The shaper's watch may re-arm its timer for the very instant it runs at; in virtual time
    // that instant never passes. A millisecond of timer jitter lets the clock move on.
    void SetUp() override
    {
        ClientSessionNetwork::SetUp();
        KemRateShaperSetTimerJitter(1, 1);
    }
    void TearDown() override
    {
        ClientSessionNetwork::TearDown();
        KemRateShaperSetTimerJitter(0, 0);
    }
};

// Sends frames through the sender's current encoder until told to stop or the encoder is gone.
void SendLoop(KemClientSender* sender, std::atomic<bool>* running, std::atomic<uint32_t>* frames)
{
    while (running->load())
    {
        KemEncoderPlugInBase* encoder = KemClientSenderGetEncoder(sender);
        if (!encoder)
            break;
        KemClientTestEncoderSendFrame(reinterpret_cast<KemClientTestEncoder*>(encoder), 3, 600);
        KemEncoderPlugInRelease(encoder);
        frames->fetch_add(1);
        std::this_thread::yield();
    }
}

TEST_F(KemClientMediaSessionThreads, ShutdownWhileEncodersSendAndSocketsReceive)
{
    Side* a = NewSide(false);
    Side* b = NewSide(false);
    ASSERT_TRUE(a->built && b->built);
    ASSERT_TRUE(AddConnections(a, {KemMediaTypeVideo, KemMediaTypeApplication}, false));
    ASSERT_TRUE(AddConnections(b, {KemMediaTypeVideo, KemMediaTypeApplication}, false));
    ASSERT_TRUE(Connect(a, b));
    // Both directions carry media; a's shaper is slow so that packets wait in it.
    ASSERT_NE(AddRemoteSource(b, KemMediaTypeVideo, 0x10), nullptr);
    ASSERT_NE(AddRemoteSource(a, KemMediaTypeVideo, 0x20), nullptr);
    KemClientSender* senders[] = {AddLocalSource(a, KemMediaTypeVideo, 0x10),
                                  AddLocalSource(a, KemMediaTypeApplication, 0x11),
                                  AddLocalSource(b, KemMediaTypeVideo, 0x20)};
    for (KemClientSender* s : senders)
    {
        ASSERT_NE(s, nullptr);
        KemClientSenderAddReference(s); // the threads' own
    }
    KemClientMediaSessionSetMaxSendBandwidth(&a->session, 200000);
    Run(200 * kMs);

    std::atomic<bool> sending{true}, ticking{true};
    std::atomic<uint32_t> frames{0};
    std::vector<std::thread> threads;
    for (KemClientSender* s : senders)
        threads.emplace_back(SendLoop, s, &sending, &frames);
    std::thread timer([&] {
        while (ticking.load())
        {
            Run(kMs);
            std::this_thread::yield();
        }
    });
    ASSERT_TRUE(WaitUntil([&] {
        return frames.load() > 30 && !b->ObservedSsrcs().empty() && !a->ObservedSsrcs().empty();
    }));
    // The shutdown races the encoder threads, the shaper timer and a's socket thread.
    KemClientMediaSessionShutdown(&a->session);
    EXPECT_TRUE(a->session.slotsStopped.load());
    for (uint32_t t : {KemMediaTypeVideo, KemMediaTypeApplication})
        EXPECT_EQ(KemRateShaperGetQueuePacketCount(&a->session.slots[t].shaper, 1), 0u) << t;
    const size_t observed = a->ObservedSsrcs().size();
    ticking = false;
    timer.join();
    sending = false;
    for (auto& t : threads)
        t.join();
    for (KemClientSender* s : senders)
        KemClientSenderRelease(s);
    // b still sends to a for a while: nothing reaches a's hooks any more.
    Run(100 * kMs);
    EXPECT_EQ(a->ObservedSsrcs().size(), observed);
    EXPECT_EQ(a->hooksAfterClose.load(), 0u);
    EXPECT_EQ(KemClientMediaSessionGetSendBitRate(&a->session, KEM_CLIENT_MEDIA_TYPE_ALL), 0u);
    sides.clear();
}

} // namespace
