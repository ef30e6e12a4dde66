// SVC decoder plug-in across threads: the receiving thread feeding the packet tracker under the
// decoder lock while the source's worker schedules and decodes, and the object destroyed while
// its worker still holds queued packets.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <set>
#include <thread>

#include "KemH264SvcDecoderPlugInTestSupport.h"

using namespace svc_plugin_test;

namespace
{
::testing::Environment* const g_env = ::testing::AddGlobalTestEnvironment(new Environment);

// Picture p of a two-level stream: one packet, temporal level p % 2, TL0PICIDX p / 2.
Bytes Picture(uint32_t p)
{
    if (p == 0)
        return IntraStart();
    return TrackedPacket((uint8_t)(p % 2), 0, false, true, true, (uint8_t)(p / 2), 0);
}
} // namespace

// Every seventh packet is lost and comes back two packets later: the tracker asks only for lost
// packets, and whatever it withdraws on arrival it does without withdrawing a NACK ("received");
// the test thread reads the decoder's state meanwhile, and the object goes while the worker may
// still have packets queued.
TEST(KemH264SvcDecoderPlugInThreads, TrackerOnTheReceivingThreadWhileTheWorkerDecodes)
{
    PlugInFixture f("H264-SVC", true);
    ASSERT_NE(nullptr, f.plugIn);
    const uint32_t pictures = 240;
    std::set<uint16_t> lost;
    std::thread receiving([&] {
        for (uint32_t p = 0; p < pictures; ++p)
        {
            const uint16_t seq = (uint16_t)(1000 + p);
            if (p % 7 == 3)
            {
                lost.insert(seq);
                continue;
            }
            ASSERT_TRUE(f.Send(seq, 3000 * p, Picture(p)));
            if (p % 7 == 5)
            {
                ASSERT_TRUE(f.Send((uint16_t)(seq - 2), 3000 * (p - 2), Picture(p - 2)));
            }
        }
    });
    for (int k = 0; k < 200; ++k)
    {
        KemMutexLock(&f.plugIn->decoder.lock);
        volatile uint32_t n = f.plugIn->decoder.intraRequestsSent;
        (void)n;
        KemMutexUnlock(&f.plugIn->decoder.lock);
        (void)f.Calls(KemH264SvcDecoderPlugInCallNack);
        std::this_thread::yield();
    }
    receiving.join();
    const std::vector<uint16_t> asked = f.Sequences(KemH264SvcDecoderPlugInCallNack);
    EXPECT_FALSE(asked.empty());
    for (uint16_t s : asked)
        EXPECT_TRUE(lost.count(s)) << s;
    for (const auto& w : f.Calls(KemH264SvcDecoderPlugInCallNackWithdrawn))
        EXPECT_NE((uint32_t)KEM_H264_SVC_PACKET_RECEIVED, w.reason);
    f.Destroy();
}

// The worker is held by a job ahead of the packets until the destruction is under way: the
// tracker goes first on the destroying thread, then the decoder waits for every queued packet.
TEST(KemH264SvcDecoderPlugInThreads, DestructionWhilePacketsAreQueued)
{
    PlugInFixture f;
    ASSERT_NE(nullptr, f.plugIn);
    KemSvcDecoder* d = &f.plugIn->decoder;
    std::promise<void> gate;
    std::shared_future<void> open = gate.get_future().share();
    // Opens the gate on every way out, so that a failed step cannot leave the worker held.
    struct Opener
    {
        std::promise<void>* gate;
        bool opened = false;
        void Open()
        {
            if (!opened)
                gate->set_value();
            opened = true;
        }
        ~Opener() { Open(); }
    } opener{&gate};
    ASSERT_TRUE(KemThreadPoolSetNumThreads(&d->localPool, 1));
    ASSERT_TRUE(KemThreadPoolExecute(
        &d->localPool, [](void* a) { static_cast<std::shared_future<void>*>(a)->wait(); }, &open));
    const uint32_t queued = 200; // within the worker's queue of 256
    ASSERT_TRUE(f.Send(500, 0, IntraStart()));
    // Every other packet lost, each of which may hold the base picture between two received.
    for (uint32_t p = 1; p < queued; ++p)
        ASSERT_TRUE(f.Send((uint16_t)(500 + 2 * p), 3000 * p, TrackedPacket(0, 0, false, true, true, (uint8_t)(2 * p), 0)));
    ASSERT_FALSE(f.Calls(KemH264SvcDecoderPlugInCallNack).empty());
    std::thread destroyer([&] { f.Destroy(); });
    for (;;)
    {
        KemMutexLock(&d->lock);
        const bool down = d->shuttingDown;
        KemMutexUnlock(&d->lock);
        if (down)
            break;
        std::this_thread::yield();
    }
    opener.Open();
    destroyer.join();
    EXPECT_EQ((size_t)queued, f.Handled().size());
    size_t destructed = 0;
    for (const auto& w : f.Calls(KemH264SvcDecoderPlugInCallNackWithdrawn))
        destructed += w.reason == KEM_H264_SVC_PACKET_TRACKER_DESTRUCTED;
    EXPECT_GT(destructed, 0u);
}
