// RTP sessions on loopback: RTP and RTCP over UDP (RTCP on port + 1) and over TCP with the
// 16-bit length prefix (outgoing and accepted connections), without SRTP and under each
// SRTP policy; BYE on stop; refused destinations; address latching only after a datagram
// unprotected and parsed; accepted connections only from the peer's signalled address;
// outgoing headers larger than the fixed area.
#include <gtest/gtest.h>

#include <algorithm>

#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>

#include <arpa/inet.h>
#include <dirent.h>
#include <errno.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "Transport/KemBase64.h"
#include "Os/testing/KemTestFiles.h"

#include "Ice/tests/KemIceTestSupport.h"
#include "Rtp/KemRtpSessionInternal.h"
#include "Rtp/testing/KemRtpSessionTestSupport.h"
#include "Rtp/testing/KemRtpTestSupport.h"
#include "tests/peers/KemPeerProcess.h"
#include "tests/peers/KemTestPath.h"

using namespace kem_rtp_session_test;
using kem_rtp_test::LogCapture;

namespace
{

std::string Payload(uint16_t seq, size_t n = 40)
{
    std::string p;
    for (size_t i = 0; i < n; ++i)
        p.push_back((char)(seq * 13 + i));
    return p;
}

// Both ways: RTP arrives whole and in order, and each side hears the other's RTCP.
void ExpectTraffic(KemRtpSessionNetwork* net, Peer* a, Peer* b)
{
    for (uint16_t seq = 1; seq <= 3; ++seq)
        ASSERT_TRUE(net->SendRtp(a, seq, Payload(seq), 0xA)) << seq;
    ASSERT_TRUE(net->SendRtp(b, 100, Payload(100), 0xB));
    ASSERT_TRUE(WaitUntil([&] { return b->RtpCount() == 3 && a->RtpCount() == 1; }))
        << b->RtpCount() << " " << a->RtpCount();
    {
        std::lock_guard<std::mutex> g(b->m);
        for (uint16_t i = 0; i < 3; ++i)
        {
            EXPECT_EQ(b->rtp[i].seq, i + 1);
            EXPECT_EQ(b->rtp[i].ssrc, 0xAu);
            EXPECT_EQ(b->rtp[i].payload, Payload(i + 1));
        }
    }
    EXPECT_EQ(a->rtp[0].payload, Payload(100));
    EXPECT_TRUE(
        net->RunTimersUntil([&] { return a->RtcpCount(KemRtcpTypeSr) > 0 && b->RtcpCount(KemRtcpTypeSr) > 0; }));
    EXPECT_TRUE(a->events.empty());
    EXPECT_TRUE(b->events.empty());
}

TEST_F(KemRtpSessionNetwork, UdpCarriesRtpAndRtcpOnPortPlusOneUnderEveryPolicy)
{
    for (const Policy& policy : Policies())
    {
        SCOPED_TRACE(policy.name);
        Params pa(policy, 1), pb(policy, 50);
        Peer* a = NewPeer(Udp(), pa.Get());
        Peer* b = NewPeer(Udp(), pb.Get());
        ASSERT_TRUE(a->built && b->built);
        EXPECT_EQ(PortOf(a->session.rtcpSocket), PortOf(a->session.rtpSocket) + 1);
        EXPECT_EQ(a->session.srtpSession != nullptr, policy.cipher || policy.auth);
        bool ready = false;
        // Without a signalled RTCP address RTCP goes to the RTP port + 1.
        ASSERT_TRUE(Point(a, b, pb.Get(), false, &ready));
        EXPECT_TRUE(ready);
        ASSERT_TRUE(Point(b, a, pa.Get(), false));
        ExpectTraffic(this, a, b);
        peers.clear();
    }
}

TEST_F(KemRtpSessionNetwork, TcpFramesRtpAndRtcpOnOutgoingAndAcceptedConnectionsUnderEveryPolicy)
{
    for (const Policy& policy : Policies())
    {
        SCOPED_TRACE(policy.name);
        Params pa(policy, 7), pb(policy, 90);
        Peer* a = NewPeer(Tcp(), pa.Get());
        Peer* b = NewPeer(Tcp(), pb.Get());
        ASSERT_TRUE(a->built && b->built);
        ASSERT_TRUE(a->session.framing);
        // a connects; b waits for a's connections and adopts them with a's description.
        ASSERT_TRUE(Point(a, b, pb.Get(), true));
        ASSERT_TRUE(WaitUntil(
            [&]
            {
                KemMutexGuard g(&b->session.lock);
                return b->session.pendingRtp.connection && b->session.pendingRtcp.connection;
            }));
        ASSERT_TRUE(WaitUntil(
            [&]
            {
                std::lock_guard<std::mutex> g(a->m);
                return !a->connectivity.empty();
            }));
        EXPECT_TRUE(a->connectivity[0]);
        ASSERT_TRUE(Point(b, a, pa.Get(), true));
        EXPECT_TRUE(b->session.accepted);
        ExpectTraffic(this, a, b);
        peers.clear();
    }
}

TEST_F(KemRtpSessionNetwork, StopSendsByeOnlyWhenRtcpReachedThePeer)
{
    const Policy& plain = Policies()[0];
    Params pa(plain, 1), pb(plain, 2);
    Peer* a = NewPeer(Udp(), pa.Get());
    Peer* b = NewPeer(Udp(), pb.Get());
    Peer* lone = NewPeer(Udp(), pa.Get());
    ASSERT_TRUE(Point(a, b, pb.Get(), true));
    ASSERT_TRUE(Point(b, a, pa.Get(), true));
    ASSERT_TRUE(SendRtp(a, 1, Payload(1)));
    ASSERT_TRUE(WaitUntil([&] { return b->RtpCount() == 1; }));
    KemRtpSessionStop(&a->session, "done");
    ASSERT_TRUE(WaitUntil([&] { return b->RtcpCount(KemRtcpTypeBye) == 1; }));

    // A session that never had destinations sends nothing (and tries nothing) on stop.
    EXPECT_FALSE(SendRtp(lone, 1, Payload(1)));
    LogCapture log;
    KemRtpSessionStop(&lone->session, "done");
    EXPECT_FALSE(log.Contains("SendRtcp invoked when RTCP destination is unspecified."));
    // Stopped sessions can start again.
    EXPECT_TRUE(KemRtpSessionStart(&lone->session, nullptr));
}

// One RTCP packet as the session's RTCP session sends it (with the session's lock held).
void SendRtcp(Peer* p, const std::string& bytes)
{
    KemString packet;
    KemStringConstructDefault(&packet, Alloc());
    KemStringAppendCStrLen(&packet, bytes.data(), (uint32_t)bytes.size());
    {
        KemMutexGuard g(&p->session.lock);
        KemRtpSessionSendRtcpPacket(&p->session.rtcp, &packet);
    }
    KemStringDestruct(&packet);
}

// An SRTP session without its SRTP session (as a stop leaves it between freeing the SRTP
// session and taking an ICE stream down, while a sender thread still sends) sends no RTP or
// RTCP in the clear. A plain listener would take clear packets: it hears only the plain sender
// after it.
TEST_F(KemRtpSessionNetwork, SrtpSessionWithoutItsSrtpSessionSendsNothingInTheClear)
{
    const Policy& plain = Policies()[0];
    const Policy& srtp = Policies()[1];
    Params pa(srtp, 1), pb(srtp, 2), pl(plain, 3), pd(plain, 4);
    Peer* a = NewPeer(Udp(), pa.Get());
    Peer* listener = NewPeer(Udp(), pl.Get());
    Peer* other = NewPeer(Udp(), pd.Get());
    ASSERT_TRUE(a->built && listener->built && other->built);
    ASSERT_TRUE(Point(a, listener, pb.Get(), true));
    SrtpSession* saved = nullptr;
    {
        KemMutexGuard g(&a->session.lock);
        saved = a->session.srtpSession;
        a->session.srtpSession = nullptr;
    }
    ASSERT_NE(saved, nullptr);
    LogCapture log;
    EXPECT_FALSE(SendRtp(a, 2, Payload(2), 0xA));
    EXPECT_TRUE(log.Contains("no SRTP session"));
    // A receiver report from the stopped session, then a sender report from the plain one, on
    // the listener's RTCP socket in that order.
    SendRtcp(a, std::string("\x80\xc9\x00\x01\x00\x00\x00\x0a", 8));
    {
        KemMutexGuard g(&a->session.lock);
        a->session.srtpSession = saved;
    }
    ASSERT_TRUE(Point(other, listener, pl.Get(), true));
    std::string senderReport("\x80\xc8\x00\x06\x00\x00\x00\x0d", 8);
    senderReport.append(20, '\0');
    SendRtcp(other, senderReport);
    ASSERT_TRUE(SendRtp(other, 7, Payload(7), 0xD));
    ASSERT_TRUE(WaitUntil([&] { return listener->RtpCount() == 1 && listener->RtcpCount(KemRtcpTypeSr) == 1; }));
    EXPECT_EQ(listener->RtcpCount(KemRtcpTypeRr), 0u);
    std::lock_guard<std::mutex> g(listener->m);
    EXPECT_EQ(listener->rtp[0].ssrc, 0xDu);
}

TEST_F(KemRtpSessionNetwork, SetDestinationsRefusals)
{
    const Policy& plain = Policies()[0];
    Params p(plain, 1);
    Peer* a = NewPeer(Udp(), p.Get());
    Peer* b = NewPeer(Udp(), p.Get());
    {
        Addresses none(Udp(), {});
        EXPECT_FALSE(KemRtpSessionSetDestinations(&a->session, none.Get(), none.Get(), p.Get(), nullptr));
    }
    KemRtpSessionStop(&a->session, "");
    LogCapture log;
    EXPECT_FALSE(Point(a, b, p.Get(), true));
    EXPECT_TRUE(log.Contains("SetDestinations called for stopped RTP session"));

    // An ICE session refuses destinations until the remote ICE state is set.
    KemIceMultimediaSession ice;
    ASSERT_NE(KemIceMultimediaSessionConstruct(&ice, &timers, Alloc()), nullptr);
    {
        Peer* i = NewPeer(Udp(), p.Get(), "127.0.0.1:0", &ice);
        ASSERT_TRUE(i->built);
        Addresses rtp(Udp(), {"127.0.0.1:4000"});
        EXPECT_FALSE(KemRtpSessionSetDestinations(&i->session, rtp.Get(), rtp.Get(), p.Get(), nullptr));
        peers.pop_back();
    }
    KemIceMultimediaSessionDestruct(&ice);

    // Remote keys that do not fit the policy are refused.
    const Policy& srtp = Policies()[1];
    Policy shortKey = srtp;
    shortKey.keyBytes = 5;
    Params ps(srtp, 3), wrong(shortKey, 4);
    Peer* s = NewPeer(Udp(), ps.Get());
    EXPECT_FALSE(Point(s, b, wrong.Get(), true));
}

TEST_F(KemRtpSessionNetwork, ConstructionAndAccessors)
{
    const Policy& plain = Policies()[0];
    Params p(plain, 1);
    // No local address and no ICE session: nothing is built.
    Addresses none(Udp(), {});
    KemRtpSession s;
    EXPECT_EQ(KemRtpSessionConstructFull(&s, KEM_RTCP_PROFILE_AVP, 1, &Peer::OnRtp, &Peer::OnRtcp, nullptr, nullptr,
                                         nullptr, &timers, KEM_RTCP_AVP_REGULAR_INTERVAL, 8000, &factory, 25000,
                                         none.Get(), nullptr, nullptr, p.Get(), nullptr, nullptr, Alloc()),
              nullptr);
    // Parameters without SRTP settings make no SRTP session, even with a factory.
    Peer* a = NewPeer(Udp(), p.Get());
    EXPECT_EQ(a->session.srtpSession, nullptr);
    // Start on a started session only takes the parameters.
    EXPECT_TRUE(KemRtpSessionStart(&a->session, p.Get()));
    EXPECT_TRUE(KemRtpSessionSetRtpPrecedence(&a->session, -1));
    EXPECT_TRUE(KemRtpSessionSetRtcpPrecedence(&a->session, -1));
    // SO_RCVBUF reads back doubled on Linux: what is set is at most half of what is read.
    ASSERT_TRUE(KemRtpSessionSetRtpReceiveBufferSize(&a->session, 200000));
    uint32_t size = 0;
    ASSERT_TRUE(KemRtpSessionGetRtpReceiveBufferSize(&a->session, &size));
    EXPECT_GE(size, 200000u);
}

TEST_F(KemRtpSessionNetwork, HeadersLargerThanTheFixedAreaAreSentWhole)
{
    const Policy& plain = Policies()[0];
    Params p(plain, 1);
    Peer* a = NewPeer(Udp(), p.Get());
    Peer* b = NewPeer(Udp(), p.Get());
    ASSERT_TRUE(Point(a, b, p.Get(), true));
    KemRtpHeader h;
    KemRtpHeaderConstruct(&h, Alloc());
    h.sequenceNumber = 9;
    h.ssrc = 77;
    for (uint32_t i = 0; i < 15; ++i)
        ASSERT_TRUE(KemRtpHeaderAddCsrc(&h, 1000 + i));
    KemDataBuffer ext;
    KemDataBufferConstruct(&ext, 200, Alloc());
    const std::string extBytes(200, '\x5A');
    KemDataBufferWriteBytes(&ext, extBytes.data(), 200);
    ASSERT_TRUE(KemRtpHeaderSetExtension(&h, 0xBEDE, &ext));
    ASSERT_GT(KemRtpHeaderGetSize(&h), KEM_RTP_SESSION_HEADER_AREA);
    const std::string payload = Payload(9);
    ASSERT_TRUE(KemRtpSessionSendRtp(&a->session, &h, payload.data(), (uint32_t)payload.size(), INT64_MAX));
    KemDataBufferDestruct(&ext);
    KemRtpHeaderDestruct(&h);
    ASSERT_TRUE(WaitUntil([&] { return b->RtpCount() == 1; }));
    EXPECT_EQ(b->rtp[0].csrcCount, 15u);
    EXPECT_EQ(b->rtp[0].extensionLength, 200u);
    EXPECT_EQ(b->rtp[0].payload, payload);
}

// A plain UDP sender from the test: a socket and a connection of the transport.
struct Sender
{
    KemTransport* t;
    KemTransportSocket* socket = nullptr;
    KemTransportConnection* connection = nullptr;
    Sender(KemTransport* transport, const std::string& to) : t(transport)
    {
        Addresses local(t, {"127.0.0.1:0"}), remote(t, {to});
        socket = KemTransportCreateSocket(t, KemVector_KemTransportAddressAt(local.Get(), 0));
        connection = KemTransportSocketCreateConnection(socket, KemVector_KemTransportAddressAt(remote.Get(), 0),
                                                        nullptr, nullptr);
    }
    ~Sender()
    {
        KemTransportSocketDestroyConnection(socket, connection);
        KemTransportDestroySocket(t, socket);
    }
    bool Send(const std::string& bytes)
    {
        return KemTransportConnectionSend(connection, bytes.data(), (uint32_t)bytes.size());
    }
};

// The remote address of the session's RTP or RTCP connection, read under the session's lock
// (latching changes it under that lock).
std::string RemoteOf(KemRtpSession* s, bool rtcp)
{
    KemMutexGuard g(&s->lock);
    KemTransportConnection* c = rtcp ? s->rtcpConnection : s->rtpConnection;
    KemTransportAddress a;
    if (!KemTransportConnectionGetRemoteAddress(c, &a))
        return "";
    char text[128] = {};
    KemSocketAddressToStringWithPort(&a.socketAddress, text, sizeof text);
    KemTransportAddressDestruct(&a);
    return text;
}

TEST_F(KemRtpSessionNetwork, LatchingFollowsOnlyDatagramsThatUnprotectAndParse)
{
    for (int withSrtp = 0; withSrtp < 2; ++withSrtp)
    {
        SCOPED_TRACE(withSrtp ? "SRTP" : "plain");
        const Policy& policy = Policies()[withSrtp ? 1 : 0];
        Params pa(policy, 1), pb(policy, 2);
        Peer* a = NewPeer(Udp(), pa.Get());
        Peer* b = NewPeer(Udp(), pb.Get());
        // a was told b's private address (b behind a NAT); b's packets come from 127.0.0.1.
        const uint16_t bRtp = PortOf(b->session.rtpSocket), bRtcp = PortOf(b->session.rtcpSocket);
        Addresses rtp(Udp(), {"192.168.1.5:" + std::to_string(bRtp)});
        Addresses rtcp(Udp(), {"192.168.1.5:" + std::to_string(bRtcp)});
        ASSERT_TRUE(KemRtpSessionSetDestinations(&a->session, rtp.Get(), rtcp.Get(), pb.Get(), nullptr));
        ASSERT_TRUE(Point(b, a, pa.Get(), true));
        const std::string privateRtp = "192.168.1.5:" + std::to_string(bRtp);

        // Garbage and (with SRTP) an unprotected but well-formed RTP packet from a stranger
        // change nothing; nor does RTCP that does not parse.
        {
            Sender stranger(Udp(), LocalOf(a->session.rtpSocket));
            Sender strangerRtcp(Udp(), LocalOf(a->session.rtcpSocket));
            ASSERT_TRUE(stranger.Send("\x01\x02garbage"));
            if (withSrtp)
            {
                ASSERT_TRUE(stranger.Send(kem_rtp_test::Hex("80 00 00 01 00 00 00 10 00 00 00 05 01 02 03 04")));
            }
            ASSERT_TRUE(strangerRtcp.Send("\x81\xC9\xFF\xFF"));
            // A marker packet behind them shows they were all handled.
            ASSERT_TRUE(SendRtp(b, 1, Payload(1)));
            ASSERT_TRUE(WaitUntil([&] { return a->RtpCount() == 1; }));
        }
        // b's real packet latched the RTP destination to where it came from.
        EXPECT_EQ(RemoteOf(&a->session, false), LocalOf(b->session.rtpSocket));
        EXPECT_EQ(a->RtpCount(), 1u);
        ASSERT_TRUE(SendRtp(a, 2, Payload(2)));
        ASSERT_TRUE(WaitUntil([&] { return b->RtpCount() == 1; }));
        // RTCP latches too, once b's compound parsed (the stranger's did not parse: had it
        // latched, the public address would have stayed).
        ASSERT_TRUE(RunTimersUntil([&] { return a->RtcpCount(KemRtcpTypeSr) > 0; }));
        EXPECT_EQ(RemoteOf(&a->session, true), LocalOf(b->session.rtcpSocket));
        (void)privateRtp;
        peers.clear();
    }
}

TEST_F(KemRtpSessionNetwork, AcceptedConnectionsOnlyFromTheSignalledAddress)
{
    const Policy& plain = Policies()[0];
    Params pa(plain, 1), pb(plain, 2);
    Peer* a = NewPeer(Tcp(), pa.Get());
    Peer* b = NewPeer(Tcp(), pb.Get());
    LogCapture log;
    // A stranger from 127.0.0.2 connects to b's RTP socket before b knows its peer and sends
    // a framed RTP packet: it is held unchecked and nothing reaches the owner.
    Addresses strangerLocal(Tcp(), {"127.0.0.2:0"}, KemTransportAddressConnectionModeActive);
    KemTransportSocket* ss = KemTransportCreateSocket(Tcp(), KemVector_KemTransportAddressAt(strangerLocal.Get(), 0));
    ASSERT_NE(ss, nullptr);
    Addresses target(Tcp(), {LocalOf(b->session.rtpSocket)});
    KemTransportConnection* sc =
        KemTransportSocketCreateConnection(ss, KemVector_KemTransportAddressAt(target.Get(), 0), nullptr, nullptr);
    ASSERT_NE(sc, nullptr);
    ASSERT_TRUE(WaitUntil(
        [&]
        {
            KemMutexGuard g(&b->session.lock);
            return b->session.pendingRtp.connection != nullptr;
        }));
    const std::string rtp = kem_rtp_test::Hex("00 10 80 00 00 01 00 00 00 10 00 00 00 05 01 02 03 04");
    ASSERT_TRUE(WaitUntil([&] { return KemTransportConnectionSend(sc, rtp.data(), (uint32_t)rtp.size()); }));

    // b learns a's address (127.0.0.1): the stranger is closed, b connects to a itself.
    ASSERT_TRUE(Point(b, a, pa.Get(), true));
    EXPECT_TRUE(log.Contains("not the peer's signalled address"));
    EXPECT_FALSE(b->session.accepted);
    ASSERT_TRUE(WaitUntil(
        [&]
        {
            KemMutexGuard g(&a->session.lock);
            return a->session.pendingRtp.connection && a->session.pendingRtcp.connection;
        }));
    ASSERT_TRUE(Point(a, b, pb.Get(), true));
    EXPECT_TRUE(a->session.accepted);
    ExpectTraffic(this, b, a);
    EXPECT_EQ(b->RtpCount(), 1u); // only a's packet, never the stranger's
    KemTransportSocketDestroyConnection(ss, sc);
    KemTransportDestroySocket(Tcp(), ss);
}

TEST_F(KemRtpSessionNetwork, DatagramsOnTheRtcpSocketAreNeverRtp)
{
    const Policy& plain = Policies()[0];
    Params p(plain, 1);
    Peer* a = NewPeer(Udp(), p.Get());
    Sender toRtcp(Udp(), LocalOf(a->session.rtcpSocket));
    Sender toRtp(Udp(), LocalOf(a->session.rtpSocket));
    const std::string rtpPacket = kem_rtp_test::Hex("80 00 00 01 00 00 00 10 00 00 00 05 01 02 03 04");
    ASSERT_TRUE(toRtcp.Send(rtpPacket));
    // An RTCP receiver report on the RTP socket: its first byte 0x81 makes it parse as RTP
    // (one CSRC, sequence number 7).
    ASSERT_TRUE(toRtp.Send(kem_rtp_test::Hex("81 C9 00 07 CA FE BA BE 00 00 00 01 00 00 00 02 00 00 00 03 "
                                             "00 00 00 04 00 00 00 05 00 00 00 06")));
    ASSERT_TRUE(WaitUntil([&] { return a->RtpCount() == 1; }));
    ASSERT_TRUE(toRtp.Send(rtpPacket));
    ASSERT_TRUE(WaitUntil([&] { return a->RtpCount() == 2; }));
    std::lock_guard<std::mutex> g(a->m);
    EXPECT_EQ(a->rtp[0].seq, 7u);
    EXPECT_EQ(a->rtp[1].seq, 1u);
}

std::string Base64(const std::string& bytes)
{
    std::string out(KemBase64EncodedSize((uint32_t)bytes.size()), '\0');
    KemBase64Encode(bytes.data(), (uint32_t)bytes.size(), &out[0]);
    out.resize(strlen(out.c_str()));
    return out;
}

// ffmpeg's own SRTP (not libsrtp) sends one second of PCMU to the session: every RTP packet
// unprotects (no gap in the sequence numbers, no decryption failure) and its SRTCP sender
// report arrives.
TEST_F(KemRtpSessionNetwork, FfmpegSrtpReachesTheSessionUnprotected)
{
    if (system("command -v ffmpeg >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "ffmpeg not installed";
    for (int policyIndex : {1, 2})
    {
        const Policy& policy = Policies()[policyIndex];
        SCOPED_TRACE(policy.name);
        Params ours(policy, 40), theirs(policy, 80);
        Peer* a = NewPeer(Udp(), ours.Get());
        Addresses nowhere(Udp(), {"127.0.0.1:9"});
        ASSERT_TRUE(KemRtpSessionSetDestinations(&a->session, nowhere.Get(), nowhere.Get(), theirs.Get(), nullptr));
        std::string key, salt;
        for (uint32_t i = 0; i < 16; ++i)
            key.push_back((char)(80 + i));
        for (uint32_t i = 0; i < 14; ++i)
            salt.push_back((char)(80 * 3 + i));
        LogCapture log;
        const std::string command =
            "ffmpeg -nostdin -hide_banner -loglevel error -f lavfi -i sine=frequency=440:duration=1:sample_rate=8000 "
            "-c:a pcm_mulaw -payload_type 0 -ssrc 305419896 -f rtp -srtp_out_suite " +
            std::string(policy.name) + " -srtp_out_params " + Base64(key + salt) + " srtp://" +
            LocalOf(a->session.rtpSocket) + " >/dev/null 2>&1";
        ASSERT_EQ(system(command.c_str()), 0);
        ASSERT_TRUE(WaitUntil([&] { return a->RtcpCount(KemRtcpTypeSr) > 0 && a->RtpCount() >= 4; }));
        {
            std::lock_guard<std::mutex> g(a->m);
            for (size_t i = 1; i < a->rtp.size(); ++i)
                EXPECT_EQ((uint16_t)(a->rtp[i].seq - a->rtp[i - 1].seq), 1u) << i;
            EXPECT_EQ(a->rtp[0].ssrc, 305419896u);
        }
        EXPECT_FALSE(log.Contains("Failure decrypting"));
        peers.clear();
    }
}

// GStreamer's srtpenc (libsrtp2 with its own ciphers, in another process) protects PCMU
// under the AES-256 and one-sided policies; every packet reaches the session unprotected.
// GStreamer authenticates RTCP always, so the one-sided RTP policies pair with AES-128 and
// the 80-bit tag for RTCP.
TEST_F(KemRtpSessionNetwork, GstreamerSrtpencReachesTheSessionUnprotected)
{
    if (system("gst-inspect-1.0 srtpenc >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "GStreamer's srtp elements not installed";
    const struct
    {
        int rtp, rtcp; // indexes into Policies()
        const char *cipher, *auth, *rtcpCipher, *rtcpAuth;
    } cases[] = {
        {3, 3, "aes-256-icm", "hmac-sha1-80", "aes-256-icm", "hmac-sha1-80"},
        {4, 3, "aes-256-icm", "hmac-sha1-32", "aes-256-icm", "hmac-sha1-80"},
        {5, 1, "aes-128-icm", "null", "aes-128-icm", "hmac-sha1-80"},
        {6, 1, "null", "hmac-sha1-80", "aes-128-icm", "hmac-sha1-80"},
    };
    for (const auto& c : cases)
    {
        const Policy& rtp = Policies()[c.rtp];
        SCOPED_TRACE(rtp.name);
        Params ours(rtp, Policies()[c.rtcp], 40), theirs(rtp, Policies()[c.rtcp], 90);
        Peer* a = NewPeer(Udp(), ours.Get());
        Addresses nowhere(Udp(), {"127.0.0.1:9"});
        ASSERT_TRUE(KemRtpSessionSetDestinations(&a->session, nowhere.Get(), nowhere.Get(), theirs.Get(), nullptr));
        std::string keyHex;
        char hex[3];
        for (uint32_t i = 0; i < rtp.keyBytes; ++i)
        {
            snprintf(hex, sizeof hex, "%02X", (unsigned)(uint8_t)(90 + i));
            keyHex += hex;
        }
        for (uint32_t i = 0; i < 14; ++i)
        {
            snprintf(hex, sizeof hex, "%02X", (unsigned)(uint8_t)(90 * 3 + i));
            keyHex += hex;
        }
        const uint16_t port = PortOf(a->session.rtpSocket);
        const std::string command =
            "gst-launch-1.0 -q audiotestsrc num-buffers=20 samplesperbuffer=160 ! audio/x-raw,rate=8000,channels=1 "
            "! mulawenc ! rtppcmupay ssrc=305419896 ! srtpenc key=" +
            keyHex + " rtp-cipher=" + c.cipher + " rtp-auth=" + c.auth + " rtcp-cipher=" + c.rtcpCipher +
            " rtcp-auth=" + c.rtcpAuth + " ! udpsink host=127.0.0.1 port=" + std::to_string(port) + " >/dev/null 2>&1";
        ASSERT_EQ(system(command.c_str()), 0);
        // Only GStreamer's stream counts: a datagram another test sent to a port it no longer
        // holds may reach this session's freshly bound port.
        const auto fromGstreamer = [&] {
            std::lock_guard<std::mutex> g(a->m);
            return std::count_if(a->rtp.begin(), a->rtp.end(), [](const Received& r) { return r.ssrc == 305419896u; });
        };
        ASSERT_TRUE(WaitUntil([&] { return fromGstreamer() == 20; })) << fromGstreamer() << " of " << a->RtpCount();
        {
            std::lock_guard<std::mutex> g(a->m);
            for (const Received& r : a->rtp)
            {
                if (r.ssrc == 305419896u)
                {
                    EXPECT_EQ(r.payload.size(), 160u);
                }
            }
        }
        peers.clear();
    }
}

// The other way: the session protects, GStreamer's srtpdec unprotects and forwards the plain
// RTP to a second session without SRTP, which must see the packets as they were sent.
TEST_F(KemRtpSessionNetwork, GstreamerSrtpdecReadsTheSessionsSrtp)
{
    if (system("gst-inspect-1.0 srtpdec >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "GStreamer's srtp elements not installed";
    const struct
    {
        int rtp, rtcp;
        const char *cipher, *auth, *rtcpCipher, *rtcpAuth;
    } cases[] = {
        {3, 3, "aes-256-icm", "hmac-sha1-80", "aes-256-icm", "hmac-sha1-80"},
        {4, 3, "aes-256-icm", "hmac-sha1-32", "aes-256-icm", "hmac-sha1-80"},
        {5, 1, "aes-128-icm", "null", "aes-128-icm", "hmac-sha1-80"},
        {6, 1, "null", "hmac-sha1-80", "aes-128-icm", "hmac-sha1-80"},
    };
    for (const auto& c : cases)
    {
        const Policy& rtp = Policies()[c.rtp];
        SCOPED_TRACE(rtp.name);
        Params ours(rtp, Policies()[c.rtcp], 60), plain(Policies()[0], 1);
        Peer* a = NewPeer(Udp(), ours.Get());
        Peer* b = NewPeer(Udp(), plain.Get());
        std::string keyHex;
        char hex[3];
        for (uint32_t i = 0; i < rtp.keyBytes + 14; ++i)
        {
            snprintf(hex, sizeof hex, "%02X", (unsigned)(uint8_t)(i < rtp.keyBytes ? 60 + i : 180 + i - rtp.keyBytes));
            keyHex += hex;
        }
        const uint16_t gstPort = FreeUdpPort(Udp());
        const std::string caps = std::string("caps=application/x-srtp,media=(string)audio,clock-rate=(int)8000,"
                                             "encoding-name=(string)PCMU,payload=(int)0,ssrc=(uint)48879,") +
                                 "srtp-key=(buffer)" + keyHex + ",srtp-cipher=(string)" + c.cipher +
                                 ",srtp-auth=(string)" + c.auth + ",srtcp-cipher=(string)" + c.rtcpCipher +
                                 ",srtcp-auth=(string)" + c.rtcpAuth + ",roc=(uint)0";
        const std::string port = "port=" + std::to_string(gstPort);
        const std::string back = "port=" + std::to_string(PortOf(b->session.rtpSocket));
        KemPeerProcess gst;
        ASSERT_TRUE(gst.Start("gst-launch-1.0",
                              {"-q", "udpsrc", "address=127.0.0.1", port, caps, "!", "srtpdec", "!", "udpsink",
                               "host=127.0.0.1", back},
                              KemPeerProcessOptions{}));
        Addresses to(Udp(), {"127.0.0.1:" + std::to_string(gstPort)});
        ASSERT_TRUE(KemRtpSessionSetDestinations(&a->session, to.Get(), nullptr, ours.Get(), nullptr));
        // Until GStreamer listens, packets are lost: send until one comes back.
        uint16_t seq = 0;
        const bool through = WaitUntil(
            [&]
            {
                SendRtp(a, seq++, Payload(1, 160), 48879);
                return b->RtpCount() > 0;
            });
        if (through)
        {
            // Probes still on the way may arrive among them: the packets are found by number.
            // They follow the probes (a loaded machine may need a thousand of those), so
            // SRTP takes none of them for a replay.
            const uint16_t first = seq;
            for (uint16_t i = 0; i < 20; ++i)
                EXPECT_TRUE(SendRtp(a, (uint16_t)(first + i), Payload(i, 160), 48879));
            const auto found = [&]
            {
                std::lock_guard<std::mutex> g(b->m);
                size_t n = 0;
                for (const Received& r : b->rtp)
                    if ((uint16_t)(r.seq - first) < 20)
                    {
                        EXPECT_EQ(r.payload, Payload((uint16_t)(r.seq - first), 160)) << r.seq;
                        ++n;
                    }
                return n;
            };
            EXPECT_TRUE(WaitUntil([&] { return found() == 20; })) << found();
        }
        gst.Terminate();
        ASSERT_TRUE(through);
        peers.clear();
    }
}

std::string LowerHex(const std::string& bytes)
{
    std::string out;
    char two[3];
    for (char c : bytes)
    {
        snprintf(two, sizeof two, "%02x", (unsigned)(uint8_t)c);
        out += two;
    }
    return out;
}

// True once the process pid itself holds a UDP socket bound to the port: the port's sockets in
// the kernel's tables, matched against the process's descriptors (a port merely taken may be
// another program's that took it between the search and the peer's bind).
bool PortHeldBy(pid_t pid, uint16_t port)
{
    std::set<std::string> sockets;
    for (const char* table : {"/proc/net/udp", "/proc/net/udp6"})
    {
        std::ifstream in(table);
        std::string line;
        std::getline(in, line); // the heading
        while (std::getline(in, line))
        {
            std::istringstream fields(line);
            std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
            if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode))
                continue;
            const size_t colon = local.rfind(':');
            if (colon != std::string::npos && std::strtoul(local.c_str() + colon + 1, nullptr, 16) == port)
                sockets.insert("socket:[" + inode + "]");
        }
    }
    if (sockets.empty() || pid <= 0)
        return false;
    const std::string folder = "/proc/" + std::to_string(pid) + "/fd";
    DIR* d = opendir(folder.c_str());
    if (!d)
        return false;
    bool held = false;
    while (dirent* e = readdir(d))
    {
        char target[64];
        const ssize_t n = readlink((folder + "/" + e->d_name).c_str(), target, sizeof target - 1);
        if (n > 0 && sockets.count(std::string(target, (size_t)n)))
        {
            held = true;
            break;
        }
    }
    closedir(d);
    return held;
}

// ffmpeg's own SRTP (not libsrtp) reads the session's SRTP stream from an SDP with a=crypto
// and writes out the PCMU payloads it took from it: they must be the samples the session sent.
TEST_F(KemRtpSessionNetwork, FfmpegReadsTheSessionsSrtpFromAnSdpWithCrypto)
{
    if (system("command -v ffmpeg >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "ffmpeg not installed";
    for (int policyIndex : {1, 2})
    {
        const Policy& policy = Policies()[policyIndex];
        SCOPED_TRACE(policy.name);
        const uint8_t seed = 70;
        Params ours(policy, seed);
        Peer* a = NewPeer(Udp(), ours.Get());
        std::string key, salt;
        for (uint32_t i = 0; i < 16; ++i)
            key.push_back((char)(seed + i));
        for (uint32_t i = 0; i < 14; ++i)
            salt.push_back((char)(seed * 3 + i));

        KemTestTempDir dir("kem-rtp-session-ffmpeg");
        ASSERT_TRUE(dir.Ok());
        const std::string sdpPath = dir.path + "/in.sdp", outPath = dir.path + "/out.ul";
        const int kPackets = 50;
        // The port pair is found free, then bound by ffmpeg: another process may take one of the
        // two in between, and ffmpeg then ends at once. A new pair is tried then.
        uint16_t port = 0;
        std::unique_ptr<kem_rtp_test::Child> ffmpeg;
        for (int attempt = 0; attempt < 5 && !ffmpeg; ++attempt)
        {
            port = FreeUdpPort(Udp());
            FILE* f = fopen(sdpPath.c_str(), "w");
            ASSERT_NE(f, nullptr);
            fprintf(f,
                    "v=0\r\no=- 0 0 IN IP4 127.0.0.1\r\ns=SRTP\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
                    "m=audio %u RTP/SAVP 0\r\na=rtpmap:0 PCMU/8000\r\na=crypto:1 %s inline:%s\r\n",
                    port, policy.name, Base64(key + salt).c_str());
            fclose(f);
            auto child = std::make_unique<kem_rtp_test::Child>(std::vector<std::string>{
                "ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-protocol_whitelist",
                "file,udp,rtp,srtp,crypto", "-i", sdpPath, "-c:a", "copy", "-frames:a", std::to_string(kPackets),
                "-f", "mulaw", "-y", outPath});
            ASSERT_TRUE(child->Started());
            const bool bound = WaitUntil(
                [&] { return !child->Running() || (PortHeldBy(child->Pid(), port) && PortHeldBy(child->Pid(), (uint16_t)(port + 1))); });
            if (bound && child->Running())
                ffmpeg = std::move(child);
        }
        ASSERT_TRUE(ffmpeg) << "ffmpeg never bound a port pair";
        Addresses rtp(Udp(), {"127.0.0.1:" + std::to_string(port)}),
            rtcp(Udp(), {"127.0.0.1:" + std::to_string(port + 1)});
        ASSERT_TRUE(KemRtpSessionSetDestinations(&a->session, rtp.Get(), rtcp.Get(), ours.Get(), nullptr));
        std::string samples;
        for (uint16_t i = 0; i < kPackets + 10; ++i) // a few more: ffmpeg may stop reading at its count
        {
            const std::string payload = Payload((uint16_t)(i * 7 + 1), 160);
            if (i < kPackets)
                samples += payload;
            ASSERT_TRUE(SendRtp(a, (uint16_t)(1000 + i), payload, 0x12345678)) << i;
        }
        RunRtcp(); // an SRTCP sender report on the way too: ffmpeg must not trip over it
        bool succeeded = false;
        EXPECT_TRUE(ffmpeg->WaitExit(20, &succeeded) && succeeded);
        std::string decoded;
        if (FILE* f = fopen(outPath.c_str(), "rb"))
        {
            char buf[4096];
            size_t n;
            while ((n = fread(buf, 1, sizeof buf, f)) > 0)
                decoded.append(buf, n);
            fclose(f);
        }
        EXPECT_EQ(decoded.size(), samples.size());
        EXPECT_TRUE(decoded == samples);
        unlink(sdpPath.c_str());
        unlink(outPath.c_str());
        peers.clear();
    }
}

// The local candidates of one ICE component.
class Candidates
{
public:
    Candidates(KemIceMediaStream* s, uint32_t component)
    {
        KemVector_KemTransportAddressConstructDefault(&v_, Alloc());
        EXPECT_TRUE(KemIceMediaStreamGetLocalCandidates(s, component, &v_, true));
    }
    ~Candidates() { KemVector_KemTransportAddressDestruct(&v_); }
    const KemVector_KemTransportAddress* Get() const { return &v_; }

private:
    KemVector_KemTransportAddress v_;
};

bool GiveIceState(Peer* from, Peer* to)
{
    KemString f, p;
    KemStringConstructDefault(&f, Alloc());
    KemStringConstructDefault(&p, Alloc());
    bool ok = KemIceMediaStreamGetLocalIceState(&from->session.ice, &f, &p, nullptr) &&
              KemRtpSessionSetRemoteIceState(&to->session, KemStringGetCStr(&f), KemStringGetCStr(&p), false);
    KemStringDestruct(&f);
    KemStringDestruct(&p);
    return ok;
}

bool GiveCandidates(Peer* from, Peer* to, const KemConnection* remote, bool* ready = nullptr)
{
    Candidates rtp(&from->session.ice, 1), rtcp(&from->session.ice, 2);
    return KemRtpSessionSetDestinations(&to->session, rtp.Get(), rtcp.Get(), remote, ready);
}

TEST_F(KemRtpSessionNetwork, IceCarriesRtpAndRtcpOnItsTwoComponentsUnderEveryPolicy)
{
    for (const Policy& policy : Policies())
    {
        SCOPED_TRACE(policy.name);
        KemIceMultimediaSession iceA, iceB;
        ASSERT_NE(KemIceMultimediaSessionConstruct(&iceA, &timers, Alloc()), nullptr);
        ASSERT_NE(KemIceMultimediaSessionConstruct(&iceB, &timers, Alloc()), nullptr);
        for (auto* ice : {&iceA, &iceB})
        {
            KemMutexGuard g(&ice->lock);
            ice->localOfferer = ice == &iceA;
            ice->offerAnswerKnown = true;
        }
        {
            // The sessions go before their ICE sessions, also when an assertion ends the case.
            struct DropPeers
            {
                std::vector<std::unique_ptr<Peer>>* peers;
                ~DropPeers() { peers->clear(); }
            } dropPeers{&peers};
            Params pa(policy, 11), pb(policy, 22);
            Peer* a = NewPeer(Udp(), pa.Get(), "127.0.0.1:0", &iceA);
            Peer* b = NewPeer(Udp(), pb.Get(), "127.0.0.1:0", &iceB);
            ASSERT_TRUE(a->built && b->built);
            ASSERT_TRUE(WaitUntil([&] { return a->Gathered() && b->Gathered(); }));
            EXPECT_TRUE(a->gathered[0] && b->gathered[0]);
            // Without the remote ICE state destinations are refused.
            EXPECT_FALSE(GiveCandidates(b, a, pb.Get()));
            ASSERT_TRUE(GiveIceState(b, a));
            ASSERT_TRUE(GiveIceState(a, b));
            // No pair can be selected before the candidates are known: nothing goes out, and
            // the send says so.
            EXPECT_FALSE(SendRtp(a, 50, Payload(50), 0xA));
            EXPECT_FALSE(SendRtp(b, 51, Payload(51), 0xB));
            for (Peer* p : {a, b})
            {
                std::lock_guard<std::mutex> g(p->m);
                EXPECT_EQ(p->events, std::vector<uint32_t>{KEM_RTP_SESSION_SEND_FAILURE * 10});
                p->events.clear();
            }
            bool ready = true;
            ASSERT_TRUE(GiveCandidates(b, a, pb.Get(), &ready));
            EXPECT_FALSE(ready);
            ASSERT_TRUE(GiveCandidates(a, b, pa.Get()));
            std::vector<KemIceMediaStream*> streams = {&a->session.ice, &b->session.ice};
            for (int i = 0; i < 500 && !(a->Connected() && b->Connected()); ++i)
            {
                Advance(20 * icetest::kMs);
                ASSERT_TRUE(icetest::Quiet(streams));
            }
            ASSERT_TRUE(a->Connected() && b->Connected());
            EXPECT_TRUE(a->connectivity[0] && b->connectivity[0]);
            a->events.clear();
            ExpectTraffic(this, a, b);
            // a's RTCP reached b: stopping sends a BYE.
            KemRtpSessionStop(&a->session, "bye");
            EXPECT_TRUE(WaitUntil([&] { return b->RtcpCount(KemRtcpTypeBye) == 1; }));
            peers.clear();
        }
        KemIceMultimediaSessionDestruct(&iceA);
        KemIceMultimediaSessionDestruct(&iceB);
    }
}

// aioice in another process protects with pylibsrtp (libsrtp2 with its own ciphers) and
// exchanges SRTP and SRTCP with the session over ICE; we are the controlling agent.
TEST_F(KemRtpSessionNetwork, AioiceWithPylibsrtpExchangesSrtpAndSrtcpOverIce)
{
    if (system("/usr/bin/python3 -c 'import aioice, pylibsrtp' 2>/dev/null") != 0)
        GTEST_SKIP() << "python3-aioice or python3-pylibsrtp not installed";
    for (int policyIndex : {1, 2})
    {
        const Policy& policy = Policies()[policyIndex];
        SCOPED_TRACE(policy.name);
        KemIceMultimediaSession ice;
        ASSERT_NE(KemIceMultimediaSessionConstruct(&ice, &timers, Alloc()), nullptr);
        {
            KemMutexGuard g(&ice.lock);
            ice.localOfferer = true;
            ice.offerAnswerKnown = true;
        }
        {
            struct DropPeers
            {
                std::vector<std::unique_ptr<Peer>>* peers;
                ~DropPeers() { peers->clear(); }
            } dropPeers{&peers};
            const uint8_t ourSeed = 40, theirSeed = 90;
            // libsrtp's 32-bit suite keeps the 80-bit tag on SRTCP.
            Params ours(policy, Policies()[1], ourSeed), theirs(policy, Policies()[1], theirSeed);
            const auto keyOf = [](uint8_t seed)
            {
                std::string k;
                for (uint32_t i = 0; i < 16; ++i)
                    k.push_back((char)(seed + i));
                for (uint32_t i = 0; i < 14; ++i)
                    k.push_back((char)(seed * 3 + i));
                return Base64(k);
            };
            Peer* a = NewPeer(Udp(), ours.Get(), "127.0.0.1:0", &ice);
            ASSERT_TRUE(a->built);
            ASSERT_TRUE(WaitUntil([&] { return a->Gathered(); }));

            KemPeerProcess aioice;
            ASSERT_TRUE(aioice.Start("/usr/bin/python3",
                                     {std::string(KEM_ICE_PEER_DIR) + "/KemIceAioicePeer.py", "127.0.0.1", "0", "2"}, false));
            std::string line, ufrag, pwd;
            Addresses rtp(Udp(), {}), rtcp(Udp(), {});
            while (aioice.NextLine(&line) && line != "END")
            {
                std::istringstream in(line);
                std::string word, foundation, host, type;
                uint32_t component = 0, priority = 0;
                uint16_t port = 0;
                in >> word;
                if (word == "LOCAL")
                    in >> ufrag >> pwd;
                else if (word == "CAND")
                {
                    in >> component >> foundation >> priority >> host >> port >> type;
                    (component == 1 ? rtp : rtcp)
                        .AddCandidate(Udp(), host + ":" + std::to_string(port), foundation, priority);
                }
            }
            ASSERT_EQ(line, "END");
            ASSERT_TRUE(KemRtpSessionSetRemoteIceState(&a->session, ufrag.c_str(), pwd.c_str(), false));
            ASSERT_TRUE(KemRtpSessionSetDestinations(&a->session, rtp.Get(), rtcp.Get(), theirs.Get(), nullptr));
            {
                KemString f, p;
                KemStringConstructDefault(&f, Alloc());
                KemStringConstructDefault(&p, Alloc());
                ASSERT_TRUE(KemIceMediaStreamGetLocalIceState(&a->session.ice, &f, &p, nullptr));
                aioice.Command(std::string("REMOTE ") + KemStringGetCStr(&f) + " " + KemStringGetCStr(&p));
                KemStringDestruct(&f);
                KemStringDestruct(&p);
            }
            for (uint32_t c = 1; c <= 2; ++c)
            {
                Candidates mine(&a->session.ice, c);
                for (uint32_t i = 0; i < KemVector_KemTransportAddressSize(mine.Get()); ++i)
                {
                    const KemTransportAddress* m = KemVector_KemTransportAddressAt(mine.Get(), i);
                    char host[64];
                    KemSocketAddressToString(&m->socketAddress, host, sizeof host);
                    aioice.Command("CAND " + std::to_string(c) + " " + KemStringGetCStr(&m->foundation) + " " +
                                   std::to_string(m->priority) + " " + host + " " +
                                   std::to_string(m->socketAddress.port) + " host");
                }
            }
            aioice.Command(std::string("SRTP ") + policy.name + " " + keyOf(theirSeed) + " " + keyOf(ourSeed));
            aioice.Command("CONNECT");
            // Our ICE timers run in virtual time, aioice's in real time: step ours in small steps.
            ASSERT_TRUE(WaitUntil(
                [&]
                {
                    clock.AdvanceAndExecute(&timers, KEM_TIME_NS_PER_S / 200);
                    return a->Connected();
                },
                30));
            ASSERT_TRUE(a->connectivity[0]);
            ASSERT_TRUE(aioice.WaitForLine("CONNECTED controlled"));

            // Ours to aioice: RTP, unprotected by pylibsrtp, equal to what we sent.
            for (uint16_t seq = 1; seq <= 3; ++seq)
            {
                ASSERT_TRUE(SendRtp(a, seq, Payload(seq), 0xA));
                const uint32_t ts = seq * 160u;
                char header[40];
                snprintf(header, sizeof header, "8000%04x%08x0000000a", seq, ts);
                EXPECT_TRUE(aioice.WaitForLine("SRTPRECV 1 " + std::string(header) + LowerHex(Payload(seq)), 20))
                    << seq;
            }
            // aioice's SRTP and SRTCP to us.
            const std::string payload = Payload(77);
            aioice.Command("SENDHEX 1 80000063000001000000000b" + LowerHex(payload));
            aioice.Command("SENDHEX 2 80c800060000000b"
                           "0000000100000002"
                           "00000100"
                           "00000001"
                           "00000028");
            ASSERT_TRUE(WaitUntil([&] { return a->RtpCount() == 1 && a->RtcpCount(KemRtcpTypeSr) == 1; }))
                << a->RtpCount() << " " << a->RtcpCount(KemRtcpTypeSr);
            {
                std::lock_guard<std::mutex> g(a->m);
                EXPECT_EQ(a->rtp[0].seq, 99);
                EXPECT_EQ(a->rtp[0].ssrc, 0xBu);
                EXPECT_EQ(a->rtp[0].payload, payload);
            }
            // Our SRTCP sender report unprotects at aioice; nothing failed there.
            bool report = false, failed = false;
            EXPECT_TRUE(RunTimersUntil(
                [&]
                {
                    std::string l;
                    while (aioice.NextLine(&l, 0))
                    {
                        failed = failed || l.rfind("SRTPFAIL", 0) == 0;
                        report = report || (l.rfind("SRTPRECV 2 ", 0) == 0 && l.compare(13, 2, "c8") == 0);
                    }
                    return report;
                }));
            EXPECT_FALSE(failed);
            aioice.Stop();
        }
        KemIceMultimediaSessionDestruct(&ice);
    }
}

} // namespace
