// The client sender against GStreamer as the far end: a session sends numbered packets from the
// test encoder through the seeded lossy relay to an AVPF rtpsession with rtprtxreceive
// (SSRC-multiplexed, the negotiated "rtx" type in its payload-type map) and a retransmitting
// jitter buffer. GStreamer's generic NACKs come back over RTCP to the sender, which answers over
// RTX, and the depayloaded output holds every packet in order.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <chrono>
#include <functional>
#include <iterator>
#include <thread>
#include <sstream>
#include <string>
#include <vector>

#include "Client/KemClientMediaSessionSources.h"
#include "Client/KemClientReceiver.h"
#include "Client/KemClientSender.h"
#include "Client/KemMediaConnection.h"
#include "Client/testing/KemClientSessionTestSupport.h"
#include "Rtp/testing/KemRtpTestSupport.h"
#include "tests/peers/KemPeerProcess.h"
#include "tests/peers/KemTestPath.h"

namespace
{
using namespace kem_client_session_test;
using kem_rtp_test::Child;
using kem_rtp_test::HaveTool;

const uint32_t kSsrc = 0x0A0B0C0D;
const uint32_t kRtxSsrc = 0x0A0B0C0E;
const uint32_t kRtxPayloadType = 98;

// GStreamer's side as our connection sees it: RTP to the relay, RTCP straight to GStreamer, the
// test codec with an "rtx" payload for it, AVPF feedback.
bool FarEndDescription(KemConnection* out, KemTransport* udp, uint16_t rtpPort, uint16_t rtcpPort)
{
    if (!KemConnectionConstruct(out, 1, KemMediaTypeVideo, KemConnectionProfileAvpf, Alloc()))
        return false;
    bool ok = true;
    const std::pair<uint32_t, uint16_t> components[] = {{KemComponentRtp, rtpPort}, {KemComponentRtcp, rtcpPort}};
    for (const auto& c : components)
    {
        KemVector_KemTransportAddress addresses;
        KemVector_KemTransportAddressConstructDefault(&addresses, Alloc());
        const std::string text = "127.0.0.1:" + std::to_string(c.second);
        KemTransportAddress a;
        KemTransportAddressConstructFromString(&a, udp, text.c_str(), (uint32_t)text.size());
        ok = ok && KemVector_KemTransportAddressPushBack(&addresses, &a);
        KemTransportAddressDestruct(&a);
        KemComponent k;
        KemComponentConstruct(&k, c.first, &addresses, Alloc());
        ok = ok && KemConnectionAddComponent(out, &k);
        KemComponentDestruct(&k);
        KemVector_KemTransportAddressDestruct(&addresses);
    }
    ok = ok && KemMediaConnectionParametersAddFeedback(out, Alloc());
    KemMedia codec, rtx;
    ok = ok && KemMediaConstruct(&codec, kVideoPayloadType, kVideoCodec, Alloc());
    if (ok)
    {
        codec.clockRate = 90000;
        ok = KemVector_KemMediaPushBack(&out->receiveMedia, &codec);
        KemMediaDestruct(&codec);
    }
    ok = ok && KemMediaConstructRtx(&rtx, kRtxPayloadType, 90000, kVideoPayloadType, Alloc());
    if (ok)
    {
        ok = KemVector_KemMediaPushBack(&out->receiveMedia, &rtx);
        KemMediaDestruct(&rtx);
    }
    out->hasReceiveMedia = 1;
    return ok;
}

class KemClientSenderPeer : public ClientSessionNetwork
{
protected:
    // GStreamer runs in real time: the session's virtual time follows the real time elapsed
    // since the first call (so its cache ages and round trips match the peer's), until pred
    // holds or 20 s have passed.
    bool FollowRealTimeUntil(const std::function<bool()>& pred)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!pred())
        {
            if (std::chrono::steady_clock::now() > end)
                return false;
            FollowRealTime();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }
    void FollowRealTime()
    {
        const auto now = std::chrono::steady_clock::now();
        if (!started_)
        {
            started_ = true;
            realStart_ = now;
            virtualStart_ = clock.Now();
        }
        const KemTime target =
            virtualStart_ + std::chrono::duration_cast<std::chrono::nanoseconds>(now - realStart_).count();
        if (target > clock.Now())
            Run(target - clock.Now());
    }

    bool started_ = false;
    std::chrono::steady_clock::time_point realStart_;
    KemTime virtualStart_ = 0;
};

TEST_F(KemClientSenderPeer, GstreamerNacksAreAnsweredOverRtxAndEveryPacketIsDepayloaded)
{
    if (!HaveTool("gst-launch-1.0") || !kem_rtp_test::CommandSucceeds("gst-inspect-1.0 rtprtxreceive"))
        GTEST_SKIP() << "gst-launch-1.0 with rtprtxreceive not installed";
    const uint32_t kPackets = 150;
    const uint32_t kSize = 1000;
    const std::string output = ::testing::TempDir() + "kem-sender-gst-" + std::to_string(getpid()) + ".raw";
    unlink(output.c_str());

    Side* side = NewSide(false);
    ASSERT_TRUE(side->built);
    // Enough rate that the shaper never sheds: the first send raises the send rate to this minimum.
    side->videoEncoder.minimumBitRate = 4000000;
    side->videoEncoder.maximumBitRate = 8000000;
    side->videoEncoder.timestampIncrement = kSize;
    ASSERT_TRUE(AddConnections(side, {KemMediaTypeVideo}, false));
    KemMediaConnection* connection = side->session.connections[KemMediaTypeVideo];
    const uint16_t ourRtcp = LocalPort(connection, KemComponentRtcp);
    ASSERT_NE(ourRtcp, 0);

    const uint16_t gstRtp = FreeLoopbackUdpPort(), gstRtcp = (uint16_t)(gstRtp + 1);
    ASSERT_NE(gstRtp, 0);
    // Five media packets, two of them back to back, never reach GStreamer the first time.
    KemPeerProcess relay;
    ASSERT_TRUE(relay.Start(KEM_LOSSY_RELAY, {"--target", std::to_string(gstRtp), "--seed", "7", "--drop",
                                              "9,30,31,64,120"}));
    Child gst({"gst-launch-1.0",
               "-q",
               "rtpsession",
               "name=s",
               "rtp-profile=avpf",
               "rtprtxreceive",
               "name=r",
               "payload-type-map=application/x-rtp-pt-map,96=(uint)" + std::to_string(kRtxPayloadType),
               "udpsrc",
               "address=127.0.0.1",
               "port=" + std::to_string(gstRtp),
               "caps=application/x-rtp,media=audio,clock-rate=90000,encoding-name=L8,channels=1,payload=96",
               "!",
               "s.recv_rtp_sink",
               "s.recv_rtp_src",
               "!",
               "r.",
               "r.",
               "!",
               "rtpssrcdemux", // its pads carry the SSRC the retransmission requests name
               "!",
               "rtpjitterbuffer",
               "do-retransmission=true",
               "rtx-next-seqnum=false", // ask only for packets known to be missing
               "latency=3000",
               "!",
               "rtpL8depay",
               "!",
               "filesink",
               "location=" + output,
               "buffer-mode=unbuffered",
               "udpsrc",
               "address=127.0.0.1",
               "port=" + std::to_string(gstRtcp),
               "!",
               "s.recv_rtcp_sink",
               "s.send_rtcp_src",
               "!",
               "udpsink",
               "host=127.0.0.1",
               "port=" + std::to_string(ourRtcp),
               "sync=false",
               "async=false"});
    ASSERT_TRUE(gst.Started());

    KemConnection far;
    ASSERT_TRUE(FarEndDescription(&far, Udp(), relay.port(), gstRtcp));
    KemVector_KemConnection descriptions;
    KemVector_KemConnectionConstructDefault(&descriptions, Alloc());
    ASSERT_TRUE(KemVector_KemConnectionPushBack(&descriptions, &far));
    KemConnectionDestruct(&far);
    KemClientMediaSessionUpdateConnections(&side->session, &descriptions, true);
    KemVector_KemConnectionDestruct(&descriptions);
    ASSERT_TRUE(RunUntil([&] { return KemMediaConnectionIsReady(connection); }));

    KemClientSender* sender = AddLocalSource(side, KemMediaTypeVideo, kSsrc, kRtxSsrc);
    ASSERT_NE(sender, nullptr);
    KemClientTestEncoder* encoder = VideoEncoder(side);
    ASSERT_NE(encoder, nullptr);
    ASSERT_NE(sender->rtxMedia, nullptr) << "the far end's rtx payload is known to the sender";
    EXPECT_EQ(sender->rtxMedia->payloadType, kRtxPayloadType);

    // Let GStreamer's sockets come up before the first packet (it has no way to tell us).
    ASSERT_TRUE(KemTestWaitUntil([&] { return UdpPortBound(gstRtp) && UdpPortBound(gstRtcp); },
                                 std::chrono::seconds(20), std::chrono::milliseconds(20)));
    // A packet every 5 ms, the session's time kept with the real time.
    for (uint32_t i = 0; i < kPackets; ++i)
    {
        ASSERT_GT(KemClientTestEncoderSendFrame(encoder, 1, kSize), 0u);
        const KemTime due = clock.Now() + 5 * kMs;
        ASSERT_TRUE(FollowRealTimeUntil([&] { return clock.Now() >= due; }));
    }
    auto fileSize = [&] {
        std::ifstream f(output, std::ios::binary | std::ios::ate);
        return f ? (uint64_t)f.tellg() : 0;
    };
    // Packets after the last drop let GStreamer see every gap; wait for the whole stream.
    EXPECT_TRUE(FollowRealTimeUntil([&] { return fileSize() >= (uint64_t)kPackets * kSize; }));
    gst.Stop();

    std::ifstream f(output, std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    {
        KemMutexGuard g(&sender->lock);
        // A drop may hit a retransmission instead of a first copy, so fewer than five distinct
        // packets may have needed one.
        EXPECT_GE(sender->statistics.packetsRetransmitted, 3u);
        EXPECT_GE(sender->statistics.nacksReceived, sender->statistics.packetsRetransmitted);
    }
    std::string missing;
    for (uint32_t i = 0, k = 0; i < kPackets; ++i)
        if (k + kSize <= bytes.size() && KemClientTestPayloadNumber(bytes.data() + k, kSize) == i)
            k += kSize;
        else
            missing += " " + std::to_string(i);
    ASSERT_EQ(bytes.size(), (size_t)kPackets * kSize) << "missing:" << missing;
    for (uint32_t i = 0; i < kPackets; ++i)
    {
        const uint8_t* p = bytes.data() + (size_t)i * kSize;
        EXPECT_EQ(KemClientTestPayloadNumber(p, kSize), i);
        EXPECT_TRUE(KemClientTestPayloadIsIntact(p, kSize)) << "packet " << i;
    }
    unlink(output.c_str());
}
} // namespace

namespace
{
// Our sender to our receiver with the relay dropping one media packet of three FEC groups: the
// receiver rebuilds each from its group's FEC packet, its NACK for it is withdrawn, and the
// decoder sees every packet once.
TEST_F(KemClientSenderPeer, FecThroughTheRelayRecoversOneLossPerGroup)
{
    Side* a = NewSide(false);
    Side* b = NewSide(false);
    ASSERT_TRUE(a->built && b->built);
    a->videoEncoder.fec = true;
    a->videoEncoder.minimumBitRate = 4000000;
    a->videoEncoder.maximumBitRate = 8000000;
    ASSERT_TRUE(AddConnections(a, {KemMediaTypeVideo}, false));
    ASSERT_TRUE(AddConnections(b, {KemMediaTypeVideo}, false));
    KemMediaConnection* toB = b->session.connections[KemMediaTypeVideo];
    const uint16_t bRtp = LocalPort(toB, KemComponentRtp);
    ASSERT_NE(bRtp, 0);
    // A frame is three media packets and one FEC packet: drop the second packet of frame 1,
    // the first of frame 3 and the third of frame 5.
    KemPeerProcess relay;
    ASSERT_TRUE(relay.Start(KEM_LOSSY_RELAY, {"--target", std::to_string(bRtp), "--drop", "5,12,22"}));

    KemVector_KemConnection da, db;
    KemVector_KemConnectionConstructDefault(&da, Alloc());
    KemVector_KemConnectionConstructDefault(&db, Alloc());
    ASSERT_TRUE(KemClientMediaSessionGetConnections(&a->session, &da));
    ASSERT_TRUE(KemClientMediaSessionGetConnections(&b->session, &db));
    // A sends B's RTP to the relay; everything else goes straight.
    KemConnection* bDescription = KemVector_KemConnectionAt(&db, 0);
    for (uint32_t k = 0; k < KemVector_KemComponentSize(&bDescription->components); ++k)
    {
        KemComponent* c = KemVector_KemComponentAt(&bDescription->components, k);
        if (c->id == KemComponentRtp)
            KemVector_KemTransportAddressAt(&c->addresses, 0)->socketAddress.port = relay.port();
    }
    KemClientMediaSessionUpdateConnections(&a->session, &db, true);
    KemClientMediaSessionUpdateConnections(&b->session, &da, true);
    KemVector_KemConnectionDestruct(&da);
    KemVector_KemConnectionDestruct(&db);
    ASSERT_TRUE(RunUntil([&] {
        return KemMediaConnectionIsReady(a->session.connections[KemMediaTypeVideo]) && KemMediaConnectionIsReady(toB);
    }));

    KemClientReceiver* receiver = AddRemoteSource(b, KemMediaTypeVideo, 0x4000, 0x4001);
    ASSERT_NE(receiver, nullptr);
    KemClientSender* sender = AddLocalSource(a, KemMediaTypeVideo, 0x4000, 0x4001);
    ASSERT_NE(sender, nullptr);
    ASSERT_NE(sender->fecMedia, nullptr);
    KemClientSenderSetFecEnabled(sender, true);
    KemClientTestEncoder* encoder = VideoEncoder(a);
    ASSERT_NE(encoder, nullptr);
    const uint32_t kFrames = 8;
    for (uint32_t f = 0; f < kFrames; ++f)
    {
        ASSERT_GT(KemClientTestEncoderSendFrame(encoder, 3, 700), 0u);
        Run(30 * kMs);
    }
    ASSERT_TRUE(RunUntil([&] { return b->videoDecoder.PacketCount() >= kFrames * 3; }));
    Run(500 * kMs);

    std::vector<bool> seen(kFrames * 3, false);
    for (const auto& p : b->videoDecoder.Packets())
    {
        const uint32_t n = KemClientTestPayloadNumber(p.payload.data(), (uint32_t)p.payload.size());
        ASSERT_LT(n, seen.size());
        EXPECT_FALSE(seen[n]) << "packet " << n << " decoded twice";
        seen[n] = true;
        EXPECT_TRUE(KemClientTestPayloadIsIntact(p.payload.data(), (uint32_t)p.payload.size()));
    }
    KemClientReceiverStatistics statistics;
    KemClientReceiverGetStatistics(receiver, &statistics);
    EXPECT_EQ(statistics.fecRecovered, 3u);
    KemMutexGuard g(&sender->lock);
    EXPECT_EQ(sender->statistics.packetsRetransmitted, 0u) << "FEC, not retransmission, filled the gaps";
}
} // namespace
