// Sources and the send path under real threads (also run under ThreadSanitizer): encoder
// threads send video while the application thread starts, stops,
// registers and unregisters sources and divides bit rates, the shaper and reallocation timers
// run on a thread of their own and the socket thread receives; the started counts come out
// right, and once stopped nothing waits in the shapers and no sender counts a queued intra
// packet.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "Client/KemClientMediaSessionBitRate.h"
#include "KemClientMediaSessionSourcesTestSupport.h"

namespace
{

using namespace kem_session_sources_test;
using kem_client_session_test::ClientSessionNetwork;

constexpr uint32_t V = KEM_CLIENT_MEDIA_TYPE_VIDEO;

class KemClientMediaSessionSourcesThreads : public ClientSessionNetwork
{
};

// Sends frames through one sender until told to stop, holding the sender and its encoder so
// that an unregistration meanwhile only makes the session refuse the packets.
std::thread Encoding(KemClientSender* sender, std::atomic<bool>* stop)
{
    KemClientSenderAddReference(sender);
    KemEncoderPlugInBase* encoder = KemClientSenderGetEncoder(sender);
    return std::thread([sender, encoder, stop] {
        while (!stop->load())
        {
            if (encoder)
                KemClientTestEncoderSendFrame(reinterpret_cast<KemClientTestEncoder*>(encoder), 3, 300);
            std::this_thread::yield();
        }
        if (encoder)
            KemClientSenderReleaseEncoder(sender, encoder);
        KemClientSenderRelease(sender);
    });
}

TEST_F(KemClientMediaSessionSourcesThreads, StartStopAndUnregisterWhileEncodersSend)
{
    Side* a = NewSide(false);
    Side* b = NewSide(false);
    ASSERT_TRUE(AddConnections(a, {V}, false) && AddConnections(b, {V}, false));
    ASSERT_TRUE(Connect(a, b));
    KemClientMediaSession* s = &a->session;
    // A steady allowance keeps the shaper's sleeps short: no ABA feedback, a known estimate.
    KemAbaSetEnabled(&b->session.aba, false);
    KemClientMediaSessionSetInitialSendBandwidth(s, 20000000);
    KemClientSender* steady = AddLocalSource(a, V, 9001);
    KemClientSender* second = AddLocalSource(a, V, 9002);
    ASSERT_TRUE(steady && second);

    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    threads.push_back(Encoding(steady, &stop));
    threads.push_back(Encoding(second, &stop));
    threads.emplace_back([&] {
        while (!stop.load())
            Run(kMs);
    });
    for (uint32_t i = 0; i < 40; ++i)
    {
        const uint32_t id = 9100 + i;
        KemClientSender* passing = AddLocalSource(a, V, id);
        ASSERT_NE(passing, nullptr);
        threads.push_back(Encoding(passing, &stop));
        KemClientMediaSessionStopLocalSource(s, 9001);
        KemClientMediaSessionSetTargetEncodeBitRate(s, V, 300000 + 10000 * i);
        KemClientMediaSessionStartLocalSource(s, 9001, nullptr, nullptr);
        KemBandwidthReallocation(s);
        std::this_thread::yield();
        KemClientMediaSessionUnregisterLocalSource(s, id);
    }
    stop = true;
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(Started(s, V), 2u);

    // Stopping hands whatever still waits to the drop callback, which gives the bookkeeping back.
    KemClientMediaSessionStopAllLocalSources(s);
    Run(10 * kMs);
    EXPECT_EQ(Queued(s, V), 0u);
    EXPECT_EQ(IntraQueued(steady), 0u);
    EXPECT_EQ(IntraQueued(second), 0u);
}

} // namespace
