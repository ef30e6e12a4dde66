// SVC receive path across threads: a receiving thread queuing packets while the source's
// worker caches (and decodes) them, and destruction while packets are still queued.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "KemSvcDecoderTestSupport.h"

using namespace svc_decoder_test;

namespace
{
::testing::Environment* const g_env = ::testing::AddGlobalTestEnvironment(new Environment);
}

TEST(KemSvcDecoderThreads, ReceivingThreadAndWorker)
{
    DecoderFixture f;
    // The test thread reads the cache under the decoder lock while packets go in.
    std::thread receiver([&] {
        for (uint16_t s = 0; s < 600; ++s)
            ASSERT_TRUE(f.Send(s, 3000u * (s / 4), s % 4 ? kPSlice : kIdrSlice));
    });
    for (int k = 0; k < 200; ++k)
    {
        KemMutexLock(&f.decoder.lock);
        if (f.decoder.haveLatest)
            (void)KemSvcDecoderFindEntry(&f.decoder, f.decoder.latestSeq);
        KemMutexUnlock(&f.decoder.lock);
        std::this_thread::yield();
    }
    receiver.join();
    f.WaitAll();
    auto handled = f.HandledPackets();
    ASSERT_EQ(600u, handled.size());
    // One worker: the packets entered the cache in arrival order.
    for (size_t k = 0; k < handled.size(); ++k)
        EXPECT_EQ((int)k, handled[k].seq);
    KemMutexLock(&f.decoder.lock);
    EXPECT_EQ(599, f.decoder.latestSeq);
    KemMutexUnlock(&f.decoder.lock);
}

TEST(KemSvcDecoderThreads, DestructionWaitsForQueuedPackets)
{
    auto f = std::make_unique<DecoderFixture>();
    std::promise<void> gate;
    std::shared_future<void> open = gate.get_future().share();
    std::atomic<int> seen{0};
    f->onPacket = [&](KemSvcDecoder*, KemSvcDecoderCacheEntry*) { ++seen; };
    // A job ahead of the packets holds the worker (outside the decoder lock) until the
    // destruction has begun.
    ASSERT_TRUE(KemThreadPoolSetNumThreads(&f->decoder.localPool, 1));
    ASSERT_TRUE(KemThreadPoolExecute(
        &f->decoder.localPool, [](void* a) { static_cast<std::shared_future<void>*>(a)->wait(); }, &open));
    const int queued = 200; // within the pool's queue of 256
    for (int s = 0; s < queued; ++s)
        ASSERT_TRUE(f->Send((uint16_t)s, 0, kPSlice));
    std::thread destroyer([&] {
        KemSvcDecoderDestruct(&f->decoder);
        f->built = false;
    });
    // Open the gate once the destroying thread is committed to waiting.
    for (;;)
    {
        KemMutexLock(&f->decoder.lock);
        bool down = f->decoder.shuttingDown;
        KemMutexUnlock(&f->decoder.lock);
        if (down)
            break;
        std::this_thread::yield();
    }
    gate.set_value();
    destroyer.join();
    EXPECT_EQ(queued, seen.load());
}

// The receiving thread sends a whole x264 stream while the worker decodes it and the test
// thread reads the decoder's state: every picture arrives, equal to libavcodec's.
TEST(KemSvcDecoderThreads, ReceivingThreadAndDecodingWorker)
{
    X264Stream stream(128, 96, 12, "--keyint 6 --min-keyint 6 --slices 2");
    ASSERT_TRUE(stream.error.empty()) << stream.error;
    const std::vector<RtpPacket> packets = Packetise(stream.bytes, 500);
    DecoderFixture f("H264");
    f.schedule = true;
    std::thread receiver([&] {
        for (size_t i = 0; i < packets.size(); ++i)
            ASSERT_TRUE(f.Send((uint16_t)(65500 + i), packets[i].timestamp, packets[i].payload));
    });
    for (int k = 0; k < 200; ++k)
    {
        KemMutexLock(&f.decoder.lock);
        volatile int32_t ts = f.decoder.frameTimestamp;
        (void)ts;
        KemMutexUnlock(&f.decoder.lock);
        std::this_thread::yield();
    }
    receiver.join();
    f.Drain();
    const std::vector<DeliveredFrame> frames = f.Frames();
    ASSERT_EQ(stream.reference.size(), frames.size());
    for (size_t k = 0; k < frames.size(); ++k)
    {
        EXPECT_EQ(3000u * k, frames[k].timestamp);
        EXPECT_TRUE(frames[k].samples == stream.reference[k]) << "picture " << k;
    }
}

// Destruction while the worker still has packets to decode returns, having decoded or
// released every one of them.
TEST(KemSvcDecoderThreads, DestructionWhileDecoding)
{
    X264Stream stream(128, 96, 8, "--keyint 4 --min-keyint 4");
    ASSERT_TRUE(stream.error.empty()) << stream.error;
    const std::vector<RtpPacket> packets = Packetise(stream.bytes, 500);
    ASSERT_LT(packets.size(), 256u); // within the worker's queue
    auto f = std::make_unique<DecoderFixture>("H264");
    f->schedule = true;
    for (size_t i = 0; i < packets.size(); ++i)
        ASSERT_TRUE(f->Send((uint16_t)i, packets[i].timestamp, packets[i].payload));
    KemSvcDecoderDestruct(&f->decoder);
    f->built = false;
    EXPECT_LE(f->Frames().size(), stream.reference.size());
}
