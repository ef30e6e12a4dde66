#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "Os/testing/KemTestAllocator.h"
#include "Transport/KemSocketTimerLoop.h"
#include "Transport/KemUdpTransport.h"
#include "Transport/testing/KemTransportTestPeer.h"
#include "tests/peers/KemPeerProcess.h"

namespace
{

class KemUdpTransportTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_NE(KemSocketTimerLoopConstructAndStart(&loop, "Test Socket/Timer loop", 0, KemAllocatorGetDefault()),
                  nullptr);
        ASSERT_NE(KemUdpTransportConstruct(&udp, KemSocketTimerLoopGetSocketEngine(&loop), alloc.get()), nullptr);
        t = KemUdpTransportGetTransport(&udp);
    }
    void TearDown() override
    {
        KemUdpTransportDestruct(&udp);
        KemSocketTimerLoopDestruct(&loop);
        EXPECT_EQ(alloc.LiveBlocks(), 0u);
        EXPECT_EQ(alloc.BadFrees(), 0u);
    }

    // "127.0.0.1:port" as an address of the transport, optionally with a port range.
    void Address(KemTransportAddress* a, uint16_t port, uint16_t low = 0, uint16_t high = 65535)
    {
        std::string text = "127.0.0.1:" + std::to_string(port);
        ASSERT_NE(KemTransportAddressConstructFromString(a, t, text.c_str(), (uint32_t)text.size()), nullptr);
        a->portRangeLow = low;
        a->portRangeHigh = high;
    }
    uint16_t PortOf(KemTransportSocket* s)
    {
        KemTransportAddress a;
        EXPECT_TRUE(KemTransportSocketGetLocalAddress(s, &a));
        uint16_t port = a.socketAddress.port;
        KemTransportAddressDestruct(&a);
        return port;
    }
    bool Pair(KemTransportAddress* first, KemTransportSocket** a, KemTransportSocket** b)
    {
        return KemTransportCreateSocketPair(t, first, nullptr, a, b);
    }

    KemTestAllocator alloc;
    KemSocketTimerLoop loop;
    KemUdpTransport udp;
    KemTransport* t = nullptr;
};

TEST_F(KemUdpTransportTest, PairIsAnEvenPortAndTheNextOddOne)
{
    EXPECT_TRUE(KemUdpTransportIsUdp(t));
    EXPECT_FALSE(KemTransportIsReliable(t));
    EXPECT_TRUE(KemTransportIsConnectionless(t));
    EXPECT_TRUE(KemTransportIsMessageOriented(t));
    KemTransportAddress any;
    Address(&any, 0);
    for (int i = 0; i < 4; ++i)
    {
        KemTransportSocket *rtp, *rtcp;
        ASSERT_TRUE(Pair(&any, &rtp, &rtcp));
        uint16_t p = PortOf(rtp);
        EXPECT_EQ(p % 2, 0);
        EXPECT_EQ(PortOf(rtcp), p + 1);
        KemTransportDestroySocket(t, rtp);
        KemTransportDestroySocket(t, rtcp);
    }
    KemTransportAddressDestruct(&any);
}

TEST_F(KemUdpTransportTest, ExplicitAndRangedPairsFailWhenTaken)
{
    KemTransportAddress any;
    Address(&any, 0);
    KemTransportSocket *rtp, *rtcp;
    ASSERT_TRUE(Pair(&any, &rtp, &rtcp));
    uint16_t p = PortOf(rtp);

    // An explicit first port binds exactly that port and the next: both are taken here.
    KemTransportAddress exact;
    Address(&exact, p);
    KemTransportSocket *x = nullptr, *y = nullptr;
    EXPECT_FALSE(Pair(&exact, &x, &y));
    EXPECT_EQ(x, nullptr);
    // A range holding only this pair has nothing else to try.
    KemTransportAddress ranged;
    Address(&ranged, 0, p, (uint16_t)(p + 1));
    EXPECT_FALSE(Pair(&ranged, &x, &y));

    // Freed, the same explicit pair opens on exactly those ports.
    KemTransportDestroySocket(t, rtp);
    KemTransportDestroySocket(t, rtcp);
    ASSERT_TRUE(Pair(&exact, &x, &y));
    EXPECT_EQ(PortOf(x), p);
    EXPECT_EQ(PortOf(y), p + 1);
    KemTransportDestroySocket(t, x);
    KemTransportDestroySocket(t, y);
    for (KemTransportAddress* a : {&any, &exact, &ranged})
        KemTransportAddressDestruct(a);
}

TEST_F(KemUdpTransportTest, DatagramsReachTheReceiverWholeWithTheirSource)
{
    TestPeer peer;
    KemTransportAddress any;
    Address(&any, 0);
    KemTransportSocket* a = KemTransportCreateSocket(t, &any);
    KemTransportSocket* b = KemTransportCreateSocket(t, &any);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    ASSERT_TRUE(KemTransportSocketStart(b, peer.receiver()));
    KemTransportAddress to, from;
    ASSERT_TRUE(KemTransportSocketGetLocalAddress(b, &to));
    ASSERT_TRUE(KemTransportSocketGetLocalAddress(a, &from));

    uint32_t status = 0;
    KemTransportConnection* c = KemTransportSocketCreateConnection(a, &to, nullptr, &status);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(status, (uint32_t)KemTransportConnectionConnected);
    EXPECT_EQ(KemTransportConnectionGetStatus(c), (uint32_t)KemTransportConnectionConnected);

    ASSERT_TRUE(KemTransportConnectionSend(c, "one", 3));
    KemTransportBuffer parts[] = {{"t", 1}, {"w", 1}, {"o", 1}};
    ASSERT_TRUE(KemTransportConnectionSendMsg(c, parts, 3));
    std::string big(65507, 'z'); // the largest UDP payload IPv4 carries
    big[0] = 'A';
    big.back() = 'Z';
    ASSERT_TRUE(KemTransportConnectionSend(c, big.data(), (uint32_t)big.size()));
    std::vector<KemTransportBuffer> eleven(11, KemTransportBuffer{"x", 1});
    EXPECT_FALSE(KemTransportConnectionSendMsg(c, eleven.data(), 11)); // more than one datagram can gather

    ASSERT_TRUE(peer.WaitFor([&] { return peer.packets.size() == 3; }));
    EXPECT_EQ(peer.packets[0].bytes, "one");
    EXPECT_EQ(peer.packets[1].bytes, "two");
    EXPECT_EQ(peer.packets[2].bytes, big);
    for (auto& p : peer.packets)
    {
        EXPECT_EQ(p.socket, b);
        EXPECT_TRUE(p.terminated);
        EXPECT_TRUE(KemSocketAddressEqual(&p.source, &from.socketAddress));
    }

    KemTransportAddress remote;
    ASSERT_TRUE(KemTransportConnectionGetRemoteAddress(c, &remote));
    EXPECT_TRUE(KemSocketAddressEqual(&remote.socketAddress, &to.socketAddress));
    KemTransportSocketDestroyConnection(a, c);
    KemTransportSocketStop(b);
    KemTransportDestroySocket(t, a);
    KemTransportDestroySocket(t, b);
    for (KemTransportAddress* x : {&any, &to, &from, &remote})
        KemTransportAddressDestruct(x);
}

// What is queued on a socket is taken in batches: every datagram still arrives whole, once,
// in order, each in its own terminated buffer. A receiver that stops or destroys its socket
// in the middle of a batch gets nothing more of that batch (the rest is dropped, never
// delivered late or twice); a stopped socket started again gets what the system still holds
// for it, from the next batch on. Stopped in its callback, a socket may be destroyed by
// another thread while that callback still runs.
TEST_F(KemUdpTransportTest, QueuedDatagramsArriveInOrderAcrossBatches)
{
    enum Mode
    {
        Drain,
        DestroyInCallback,
        StopInCallbackThenRestart,
        StopInCallbackDestroyElsewhere
    };
    KemTransportAddress any;
    Address(&any, 0);
    KemTransportSocket* a = KemTransportCreateSocket(t, &any);
    ASSERT_NE(a, nullptr);
    uint32_t status = 0;
    // A datagram through another socket of the engine: once it arrived, the engine has left
    // every earlier callback.
    auto engineSettled = [&] {
        TestPeer marker;
        KemTransportSocket* m = KemTransportCreateSocket(t, &any);
        ASSERT_NE(m, nullptr);
        ASSERT_TRUE(KemTransportSocketStart(m, marker.receiver()));
        KemTransportAddress mt;
        ASSERT_TRUE(KemTransportSocketGetLocalAddress(m, &mt));
        KemTransportConnection* mc = KemTransportSocketCreateConnection(a, &mt, nullptr, &status);
        ASSERT_NE(mc, nullptr);
        ASSERT_TRUE(KemTransportConnectionSend(mc, "m", 1));
        EXPECT_TRUE(marker.WaitFor([&] { return marker.packets.size() == 1; }));
        KemTransportSocketDestroyConnection(a, mc);
        KemTransportSocketStop(m);
        KemTransportDestroySocket(t, m);
        KemTransportAddressDestruct(&mt);
    };
    const size_t stopAt = KEM_UDP_RECEIVE_BATCH + 2; // inside the second batch
    for (Mode mode : {Drain, DestroyInCallback, StopInCallbackThenRestart, StopInCallbackDestroyElsewhere})
    {
        SCOPED_TRACE(mode);
        TestPeer peer;
        KemTransportSocket* b = KemTransportCreateSocket(t, &any);
        ASSERT_NE(b, nullptr);
        ASSERT_TRUE(KemTransportSocketSetReceiveBufferSize(b, 1 << 20));
        KemTransportAddress to;
        ASSERT_TRUE(KemTransportSocketGetLocalAddress(b, &to));
        KemTransportConnection* c = KemTransportSocketCreateConnection(a, &to, nullptr, &status);
        ASSERT_NE(c, nullptr);
        // Queued before the socket is watched: more than three batches, a large datagram in
        // each of the first three (few enough to fit a system's default receive buffer).
        const int count = 3 * KEM_UDP_RECEIVE_BATCH + 5;
        std::vector<std::string> sent;
        for (int i = 0; i < count; ++i)
        {
            std::string d = std::to_string(i) + ":" + std::string(i % 17 == 3 ? 60000 : i, (char)('a' + i % 26));
            ASSERT_TRUE(KemTransportConnectionSend(c, d.data(), (uint32_t)d.size()));
            sent.push_back(d);
        }
        KemTestEvent stopped, destroyed;
        if (mode != Drain)
            peer.onPacket = [&, mode](KemTransportSocket* s) {
                if (peer.packets.size() != stopAt)
                    return;
                if (mode == DestroyInCallback)
                {
                    KemTransportDestroySocket(t, s);
                    return;
                }
                KemTransportSocketStop(s);
                if (mode == StopInCallbackDestroyElsewhere)
                {
                    stopped.Set();
                    EXPECT_TRUE(destroyed.Wait());
                }
            };
        ASSERT_TRUE(KemTransportSocketStart(b, peer.receiver()));
        std::vector<size_t> expected; // indexes into sent
        switch (mode)
        {
        case Drain:
            ASSERT_TRUE(peer.WaitFor([&] { return peer.packets.size() == (size_t)count; }));
            for (int i = 0; i < count; ++i)
                expected.push_back(i);
            break;
        case StopInCallbackDestroyElsewhere:
            ASSERT_TRUE(stopped.Wait());
            KemTransportDestroySocket(t, b); // the callback is still running
            destroyed.Set();
            [[fallthrough]];
        case DestroyInCallback:
            ASSERT_TRUE(peer.WaitFor([&] { return peer.packets.size() >= stopAt; }));
            engineSettled();
            for (size_t i = 0; i < stopAt; ++i)
                expected.push_back(i);
            break;
        case StopInCallbackThenRestart:
            ASSERT_TRUE(peer.WaitFor([&] { return peer.packets.size() >= stopAt; }));
            engineSettled();
            ASSERT_TRUE(KemTransportSocketStart(b, peer.receiver()));
            for (size_t i = 0; i < stopAt; ++i)
                expected.push_back(i);
            for (size_t i = 2 * KEM_UDP_RECEIVE_BATCH; i < (size_t)count; ++i)
                expected.push_back(i);
            ASSERT_TRUE(peer.WaitFor([&] { return peer.packets.size() >= expected.size(); }));
            engineSettled();
            break;
        }
        {
            std::lock_guard<std::mutex> g(peer.cv.mutex());
            ASSERT_EQ(peer.packets.size(), expected.size());
            for (size_t i = 0; i < expected.size(); ++i)
            {
                EXPECT_EQ(peer.packets[i].bytes, sent[expected[i]]) << i;
                EXPECT_TRUE(peer.packets[i].terminated);
            }
        }
        KemTransportSocketDestroyConnection(a, c);
        if (mode == Drain || mode == StopInCallbackThenRestart)
        {
            KemTransportSocketStop(b);
            KemTransportDestroySocket(t, b);
        }
        KemTransportAddressDestruct(&to);
    }
    KemTransportDestroySocket(t, a);
    KemTransportAddressDestruct(&any);
}

TEST_F(KemUdpTransportTest, AllocationFailuresLeaveNothingBehind)
{
    KemTransportAddress any;
    Address(&any, 0);
    KemTransportSocket *x = nullptr, *y = nullptr;
    for (uint64_t n = 1; n <= 2; ++n)
    {
        alloc.FailAt(n);
        EXPECT_FALSE(Pair(&any, &x, &y));
    }
    alloc.FailAt(1);
    EXPECT_EQ(KemTransportCreateSocket(t, &any), nullptr);
    alloc.FailAt(0);
    KemTransportSocket* s = KemTransportCreateSocket(t, &any);
    ASSERT_NE(s, nullptr);
    alloc.FailAt(1);
    uint32_t status = 7;
    EXPECT_EQ(KemTransportSocketCreateConnection(s, &any, nullptr, &status), nullptr);
    EXPECT_EQ(status, 0u);
    KemTransportDestroySocket(t, s);

    KemTestAllocator other;
    for (uint64_t n = 1; n < 10; ++n)
    {
        other.FailAt(n);
        KemUdpTransport u;
        if (KemUdpTransportConstruct(&u, KemSocketTimerLoopGetSocketEngine(&loop), other.get()))
        {
            KemUdpTransportDestruct(&u);
            break;
        }
        EXPECT_EQ(other.LiveBlocks(), 0u);
    }
    EXPECT_EQ(other.LiveBlocks(), 0u);
    KemTransportAddressDestruct(&any);
}

// ---- A real RTP/RTCP sender ----

std::string FindProgram(const char* name)
{
    const char* path = getenv("PATH");
    std::string all = path ? path : "/usr/bin:/bin";
    size_t start = 0;
    while (start <= all.size())
    {
        size_t end = all.find(':', start);
        if (end == std::string::npos)
            end = all.size();
        std::string candidate = all.substr(start, end - start) + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0)
            return candidate;
        start = end + 1;
    }
    return "";
}

TEST_F(KemUdpTransportTest, RtpAndRtcpFromFfmpegArriveOnThePair)
{
    std::string ffmpeg = FindProgram("ffmpeg");
    if (ffmpeg.empty())
        GTEST_SKIP() << "ffmpeg is not installed: the RTP/RTCP stream test needs it as the sender";

    TestPeer peer;
    KemTransportAddress any;
    Address(&any, 0);
    KemTransportSocket *rtp, *rtcp;
    ASSERT_TRUE(Pair(&any, &rtp, &rtcp));
    ASSERT_TRUE(KemTransportSocketStart(rtp, peer.receiver()));
    ASSERT_TRUE(KemTransportSocketStart(rtcp, peer.receiver()));
    uint16_t p = PortOf(rtp);

    // 8 kHz mu-law: the static payload type 0; the muxer sends a sender report with the
    // first packet, to the RTCP port given.
    std::string url = "rtp://127.0.0.1:" + std::to_string(p) + "?rtcpport=" + std::to_string(p + 1);
    KemPeerProcessOptions options;
    options.output = "/dev/null";
    KemPeerProcess sender;
    ASSERT_TRUE(
        sender.Start(ffmpeg,
                     {"-nostdin", "-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i",
                      "sine=frequency=1000:sample_rate=8000:duration=0.5", "-c:a", "pcm_mulaw", "-f", "rtp", url},
                     options));

    auto count = [&](KemTransportSocket* s) {
        size_t n = 0;
        for (auto& packet : peer.packets)
            n += packet.socket == s;
        return n;
    };
    bool arrived = peer.WaitFor([&] { return count(rtp) >= 1 && count(rtcp) >= 1; });
    EXPECT_TRUE(sender.WaitSucceeded()) << "ffmpeg failed";
    ASSERT_TRUE(arrived);

    {
        // Released before the sockets stop: a stop waits for a delivery in progress, which
        // may be waiting for this lock.
        std::lock_guard<std::mutex> g(peer.cv.mutex());
        for (auto& packet : peer.packets)
        {
            ASSERT_GE(packet.bytes.size(), 8u);
            const uint8_t* b = reinterpret_cast<const uint8_t*>(packet.bytes.data());
            EXPECT_EQ(b[0] >> 6, 2) << "RTP version";
            EXPECT_TRUE(KemSocketAddressIsLoopback(&packet.source));
            if (packet.socket == rtp)
            {
                EXPECT_EQ(b[1] & 0x7F, 0) << "PCMU payload type";
                EXPECT_GT(packet.bytes.size(), 12u);
            }
            else
                EXPECT_TRUE(b[1] == 200 || b[1] == 203) << "sender report or BYE on the RTCP port";
        }
    }
    KemTransportSocketStop(rtp);
    KemTransportSocketStop(rtcp);
    KemTransportDestroySocket(t, rtp);
    KemTransportDestroySocket(t, rtcp);
    KemTransportAddressDestruct(&any);
}

} // namespace
