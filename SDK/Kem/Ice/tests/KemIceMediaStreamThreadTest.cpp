// Stop, reset and destruction of ICE media streams while checks, nominations, keep-alives,
// releases, NAT64 look-ups and media run on the socket, timer and resolver threads (real
// time, shortened intervals). Runs under ThreadSanitizer too.
#include <gtest/gtest.h>

#include <atomic>
#include <random>

#include "Ice/tests/KemIceTestSupport.h"
#include "netif/PlatformNetif.h"

using namespace icetest;

namespace
{

class KemIceThreadTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_NE(KemSocketTimerLoopConstructAndStart(&loop, "Ice thread loop", 0, Alloc()), nullptr);
        ASSERT_NE(KemUdpTransportConstruct(&udp, KemSocketTimerLoopGetSocketEngine(&loop), Alloc()), nullptr);
        ASSERT_NE(KemTcpTransportConstruct(&tcp, KemSocketTimerLoopGetSocketEngine(&loop), Alloc()), nullptr);
        // ipv4only.arpa answers after a hold, so look-ups are pending when streams stop.
        PlatformNetifSetBackend(PlatformNetifBackendMemory);
        PlatformNetifMemoryReset();
        PlatformNetifAddress host{PLATFORM_NETIF_FAMILY_INET6,
                                  {0x00, 0x64, 0xff, 0x9b, 0, 0, 0, 0, 0, 0, 0, 0, 192, 0, 0, 170}, 0, 0};
        PlatformNetifMemoryAddHost("ipv4only.arpa.", &host);
    }
    void TearDown() override
    {
        KemTcpTransportDestruct(&tcp);
        KemUdpTransportDestruct(&udp);
        KemSocketTimerLoopDestruct(&loop);
        PlatformNetifMemoryReset();
        PlatformNetifSetBackend(PlatformNetifBackendSystem);
    }
    void Shorten(Agent* a)
    {
        KemMutexGuard g(&a->session.lock);
        a->session.keepAliveInterval = 15 * kMs;
        a->session.releaseDelay = 40 * kMs;
    }

    KemSocketTimerLoop loop;
    KemUdpTransport udp;
    KemTcpTransport tcp;
};

TEST_F(KemIceThreadTest, StopResetAndDestroyWhileEverythingRuns)
{
    std::mt19937 random(7);
    KemTimerManager* timers = KemSocketTimerLoopGetTimerService(&loop);
    for (int round = 0; round < 24; ++round)
    {
        const int variant = round % 3; // 0 stop, 1 reset, 2 destroy at once
        auto a = std::make_unique<Agent>(timers, true);
        auto b = std::make_unique<Agent>(timers, false);
        Shorten(a.get());
        Shorten(b.get());
        KemTransport* t = round % 4 == 3 ? KemTcpTransportGetTransport(&tcp) : KemUdpTransportGetTransport(&udp);
        std::vector<std::string> locals = {"127.0.0.1:0"};
        if (t == KemUdpTransportGetTransport(&udp))
            locals.push_back("[::]:0"); // starts a NAT64 look-up
        KemIceMediaStream* sa = a->AddStream(t, locals);
        KemIceMediaStream* sb = b->AddStream(t, {"127.0.0.1:0"});
        ASSERT_TRUE(KemIceMediaStreamStartAddressGathering(sa, &OnGathered, nullptr));
        ASSERT_TRUE(KemIceMediaStreamStartAddressGathering(sb, &OnGathered, nullptr));
        Exchange(sa, sb);
        Exchange(sb, sa);
        ASSERT_TRUE(KemIceMediaStreamStartConnectivityChecking(sb, &OnChecked, nullptr));
        ASSERT_TRUE(KemIceMediaStreamStartConnectivityChecking(sa, &OnChecked, nullptr));
        std::atomic<bool> stop{false};
        std::atomic<int> sent{0};
        std::thread media([&] {
            while (!stop.load())
            {
                for (uint32_t c = 1; c <= 2; ++c)
                    if (KemIceMediaStreamGetConnection(sa, c) && KemIceMediaStreamSend(sa, c, "media", 5))
                        ++sent;
                std::this_thread::yield();
            }
        });
        // Let the checks, nominations, keep-alives and perhaps the release run for a while.
        std::this_thread::sleep_for(std::chrono::milliseconds(random() % 120));
        KemIceMediaStream* victim = round % 2 ? sa : sb;
        if (variant == 0)
            KemIceMediaStreamStop(victim);
        else if (variant == 1)
        {
            ASSERT_TRUE(KemIceMediaStreamReset(victim));
            // A reset stream gathers again on new sockets.
            EXPECT_TRUE(KemIceMediaStreamStartAddressGathering(victim, &OnGathered, nullptr));
        }
        else
        {
            // The owner stops using a stream before destroying it.
            if (victim == sa)
            {
                stop = true;
                media.join();
            }
            for (auto& box : (victim == sa ? a : b)->streams)
            {
                KemIceMediaStreamDestruct(&box->stream);
                box->built = false;
            }
        }
        stop = true;
        if (media.joinable())
            media.join();
        EXPECT_TRUE(variant == 2 || KemIceMediaStreamCountersConsistent(victim));
        b.reset();
        a.reset();
    }
}

} // namespace
