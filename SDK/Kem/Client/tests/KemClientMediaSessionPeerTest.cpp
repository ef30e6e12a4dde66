// RTCP from real peers routed by the client media session: ffmpeg's sender reports reach the
// receiver of its SSRC with the report's RTP-to-NTP mapping, and the receiver reports of a
// GStreamer RTP session receiving our video reach the sender of their SSRC (and its encoder);
// the ports such peers are given come in free RTP/RTCP pairs.
#include <gtest/gtest.h>

#include <unistd.h>

#include <mutex>
#include <string>
#include <vector>

#include "Client/KemClientMediaSession.h"
#include "Client/KemClientMediaSessionSources.h"
#include "Client/KemClientReceiver.h"
#include "Client/KemClientSender.h"
#include "Client/KemMediaConnection.h"
#include "Client/testing/KemClientSessionTestSupport.h"
#include "RateShaper/KemNtpTime.h"
#include "Rtp/testing/KemRtpTestSupport.h"

namespace
{
using namespace kem_client_session_test;
using kem_rtp_test::Child;
using kem_rtp_test::HaveTool;

// Sender reports as the audio connection received them, before the session routes them.
struct Reports
{
    std::mutex m;
    std::vector<KemRtcpSr> seen; // report blocks not kept
} g_reports;

bool RecordingRtcp(KemRtpSession* rtpSession, const KemRtcpSubpacket* subpacket)
{
    if (subpacket->packetType == KemRtcpTypeSr)
    {
        KemRtcpSr copy = {};
        copy.ssrc = subpacket->sr.ssrc;
        copy.ntpTimestamp = subpacket->sr.ntpTimestamp;
        copy.rtpTimestamp = subpacket->sr.rtpTimestamp;
        std::lock_guard<std::mutex> g(g_reports.m);
        g_reports.seen.push_back(copy);
    }
    return KemClientMediaSessionOnRtcpReceived(rtpSession, subpacket);
}

class KemClientMediaSessionPeer : public ClientSessionNetwork
{
};

// The ports handed to a peer that cannot report its own: an even one whose odd neighbour (the
// peer's RTCP) is free too. Pairs held meanwhile are passed over.
TEST(KemClientPeerPorts, EachPortHandedOutIsEvenWithItsNeighbourFree)
{
    std::vector<int> held;
    for (int i = 0; i < 16; ++i)
    {
        const uint16_t port = FreeLoopbackUdpPort();
        ASSERT_NE(port, 0);
        EXPECT_EQ(port % 2, 0) << port;
        for (uint16_t p : {port, (uint16_t)(port + 1)})
        {
            uint16_t bound = 0;
            const int fd = BindLoopbackUdpPort(p, &bound);
            EXPECT_GE(fd, 0) << p << " is held";
            if (fd >= 0)
                held.push_back(fd);
        }
    }
    for (int fd : held)
        close(fd);
}

TEST_F(KemClientMediaSessionPeer, FfmpegSenderReportsReachTheReceiverOfTheirSsrc)
{
    if (!HaveTool("ffmpeg"))
        GTEST_SKIP() << "ffmpeg not installed";
    const uint32_t kSsrc = 0x12345678;
    {
        std::lock_guard<std::mutex> g(g_reports.m);
        g_reports.seen.clear();
    }
    Side* side = NewSide(false);
    ASSERT_TRUE(side->built);
    side->session.audioSettings.rtcpReceived = RecordingRtcp;
    ASSERT_TRUE(AddConnections(side, {KemMediaTypeAudio}, false));
    KemMediaConnection* c = KemClientMediaSessionGetMediaConnection(&side->session, KemMediaTypeAudio);
    KemClientReceiver* receiver = AddRemoteSource(side, KemMediaTypeAudio, kSsrc);
    ASSERT_NE(receiver, nullptr);
    const uint16_t ours = LocalPort(c, KemComponentRtp), oursRtcp = LocalPort(c, KemComponentRtcp);
    const uint16_t theirs = FreeLoopbackUdpPort();
    ASSERT_NE(theirs, 0);
    ASSERT_TRUE(ConnectToPeer(side, KemMediaTypeAudio, Udp(), theirs, (uint16_t)(theirs + 1)));

    // ffmpeg's RTP muxer sends a sender report with its first packet and every few seconds.
    const std::string url = "rtp://127.0.0.1:" + std::to_string(ours) + "?localrtpport=" + std::to_string(theirs) +
                            "&localrtcpport=" + std::to_string(theirs + 1) + "&rtcpport=" + std::to_string(oursRtcp);
    Child ffmpeg({"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-re", "-f", "lavfi", "-i",
                  "sine=frequency=440:sample_rate=8000", "-t", "3", "-c:a", "pcm_mulaw", "-ssrc",
                  std::to_string(kSsrc), "-payload_type", "0", "-f", "rtp", url});
    ASSERT_TRUE(ffmpeg.Started());
    ASSERT_TRUE(WaitUntil([&] {
        std::lock_guard<std::mutex> g(g_reports.m);
        return !g_reports.seen.empty();
    }));
    KemRtcpSr report;
    {
        std::lock_guard<std::mutex> g(g_reports.m);
        report = g_reports.seen.back();
    }
    EXPECT_EQ(report.ssrc, kSsrc);
    // The receiver took the report's mapping as its own.
    ASSERT_TRUE(WaitUntil([&] {
        KemMutexGuard g(&receiver->lock);
        return receiver->srRtpTime == report.rtpTimestamp;
    }));
    {
        KemMutexGuard g(&receiver->lock);
        EXPECT_EQ(receiver->srTime, KemNtpTimeToTime(report.ntpTimestamp));
    }
    EXPECT_TRUE(WaitUntil([&] { return side->audioDecoder.PacketCount() > 0; }));
    ffmpeg.WaitExit(20);
}

TEST_F(KemClientMediaSessionPeer, GstreamerReceiverReportsReachOurSender)
{
    if (!HaveTool("gst-launch-1.0"))
        GTEST_SKIP() << "gst-launch-1.0 not installed";
    const uint32_t kSsrc = 0x0BADCAFE;
    Side* side = NewSide(false);
    ASSERT_TRUE(side->built);
    ASSERT_TRUE(AddConnections(side, {KemMediaTypeVideo}, false));
    KemMediaConnection* c = KemClientMediaSessionGetMediaConnection(&side->session, KemMediaTypeVideo);
    const uint16_t oursRtcp = LocalPort(c, KemComponentRtcp);
    const uint16_t rtpPort = FreeLoopbackUdpPort(), rtcpPort = (uint16_t)(rtpPort + 1);
    ASSERT_NE(rtpPort, 0);
    // rtpbin's session element, receiving our RTP and reporting on it over RTCP.
    Child gst({"gst-launch-1.0", "-q", "rtpsession", "name=s", "udpsrc", "address=127.0.0.1",
               "port=" + std::to_string(rtpPort),
               "caps=application/x-rtp,media=(string)video,clock-rate=(int)90000,encoding-name=(string)KEMTESTV,"
               "payload=(int)96",
               "!", "s.recv_rtp_sink", "s.recv_rtp_src", "!", "fakesink", "sync=false", "async=false", "udpsrc",
               "address=127.0.0.1", "port=" + std::to_string(rtcpPort), "!", "s.recv_rtcp_sink", "s.send_rtcp_src",
               "!", "udpsink", "host=127.0.0.1", "port=" + std::to_string(oursRtcp), "sync=false", "async=false"});
    ASSERT_TRUE(gst.Started());
    ASSERT_TRUE(WaitUntil([&] { return UdpPortBound(rtpPort) && UdpPortBound(rtcpPort); }));
    ASSERT_TRUE(ConnectToPeer(side, KemMediaTypeVideo, Udp(), rtpPort, rtcpPort));
    ASSERT_NE(AddLocalSource(side, KemMediaTypeVideo, kSsrc), nullptr);
    KemClientTestEncoder* encoder = VideoEncoder(side);
    ASSERT_NE(encoder, nullptr);
    Run(200 * kMs);

    // rtpbin reports about every 5 s of real time; keep media flowing until one arrives.
    int step = 0;
    EXPECT_TRUE(WaitUntil(
        [&] {
            if (encoder->reportCount.load() > 0)
                return true;
            if (step++ % 20 == 0)
                KemClientTestEncoderSendFrame(encoder, 2, 500);
            Run(10 * kMs);
            return false;
        },
        30));
    KemClientSender* sender = KemClientMediaSessionFindSender(&side->session, kSsrc);
    ASSERT_NE(sender, nullptr);
    KemClientSenderRelease(sender);
}

} // namespace
