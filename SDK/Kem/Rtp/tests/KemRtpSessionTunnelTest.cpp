// RTP sessions through the conference-proxy tunnels of the test peer: over the UDP tunnel
// (proxy-side socket pairs, RTCP on port + 1) and over the TCP tunnel (framed outgoing
// connections that the far session accepts), without SRTP and under each SRTP policy; and
// GStreamer's srtpenc and srtpdec exchanging SRTP with a session through the UDP tunnel, and
// srtpdec reading it framed through the TCP tunnel.
#include <gtest/gtest.h>

#include "Cs/transport/KemCsZivraProxyTcpTransport.h"
#include "Cs/transport/KemCsZivraProxyUdpTransport.h"
#include "Cs/transport/tests/KemCsZivraProxyTestSupport.h"
#include "Rtp/testing/KemRtpSessionTestSupport.h"
#include "Rtp/testing/KemRtpTestSupport.h"

using namespace kem_rtp_session_test;

namespace
{

class KemRtpSessionTunnel : public KemRtpSessionNetwork
{
public:
    static void SetUpTestSuite() { ASSERT_TRUE(KemCsZivraProxyInitialize()); }
    static void TearDownTestSuite() { KemCsZivraProxyUninitialize(); }

    // A session on the tunnel's transport t, its sockets on the proxy's side. The pair's RTCP
    // socket asks the proxy for the port after the RTP socket's: on a busy machine another
    // program may hold it, and the session is then built anew (at most five times).
    Peer* TunnelPeer(KemTransport* t, const KemConnection* params)
    {
        Peer* p = TunnelPeerOnce(t, params);
        for (int tries = 1; !p->built && tries < 5; ++tries)
            p = TunnelPeerOnce(t, params);
        return p;
    }

    Peer* TunnelPeerOnce(KemTransport* t, const KemConnection* params)
    {
        KemTransportAddress none;
        KemTransportAddressConstructDefault(&none, t);
        Addresses local(t, {});
        KemVector_KemTransportAddressPushBack(const_cast<KemVector_KemTransportAddress*>(local.Get()), &none);
        KemTransportAddressDestruct(&none);
        peers.emplace_back(new Peer);
        Peer* p = peers.back().get();
        p->built = KemRtpSessionConstructFull(&p->session, KEM_RTCP_PROFILE_AVP, 1, &Peer::OnRtp, &Peer::OnRtcp,
                                              &Peer::OnEvent, nullptr, &Peer::OnConnectivity, &timers,
                                              KEM_RTCP_AVP_REGULAR_INTERVAL, 8000, &factory, 25000, local.Get(),
                                              nullptr, nullptr, params, nullptr, p, Alloc()) != nullptr;
        return p;
    }
};

std::string Payload(uint16_t seq)
{
    std::string p;
    for (size_t i = 0; i < 60; ++i)
        p.push_back((char)(seq * 31 + i));
    return p;
}

// RTP both ways and RTCP heard on both sides.
void Exchange(KemRtpSessionNetwork* net, Peer* a, Peer* b)
{
    ASSERT_TRUE(net->SendRtp(a, 1, Payload(1), 0xA));
    ASSERT_TRUE(net->SendRtp(a, 2, Payload(2), 0xA));
    ASSERT_TRUE(net->SendRtp(b, 7, Payload(7), 0xB));
    ASSERT_TRUE(WaitUntil([&] { return b->RtpCount() == 2 && a->RtpCount() == 1; }))
        << b->RtpCount() << " " << a->RtpCount() << " b got " << (b->rtp.empty() ? -1 : b->rtp.back().seq);
    EXPECT_EQ(b->rtp[1].payload, Payload(2));
    EXPECT_EQ(a->rtp[0].payload, Payload(7));
    EXPECT_TRUE(
        net->RunTimersUntil([&] { return a->RtcpCount(KemRtcpTypeSr) > 0 && b->RtcpCount(KemRtcpTypeSr) > 0; }));
}

TEST_F(KemRtpSessionTunnel, UdpTunnelUnderEveryPolicy)
{
    ZPROXY_PEER_OR_SKIP();
    KemPeerProcess proxy;
    ASSERT_TRUE(proxy.Start(peerProgram));
    // The tunnel's pings run on timers of their own that stay still: the RTCP timers' jumps in
    // virtual time would otherwise declare the proxy silent.
    KemVirtualClock tunnelClock;
    KemTimerManager tunnelTimers;
    ASSERT_NE(KemTimerManagerConstruct(&tunnelTimers, 8, 1, Alloc()), nullptr);
    KemStopFirst dropTimers([&] { KemTimerManagerDestruct(&tunnelTimers); });
    KemTimerManagerSetClock(&tunnelTimers, tunnelClock.clock());
    KemCsZivraProxyUdpTransport tunnel;
    KemString address;
    const std::string text = "127.0.0.1:" + std::to_string(proxy.port());
    KemStringConstructCStr(&address, text.c_str(), Alloc());
    ASSERT_NE(KemCsZivraProxyUdpTransportConstruct(&tunnel, nullptr, Tcp(), false, false, nullptr, &address,
                                                   &tunnelTimers, Alloc()),
              nullptr);
    KemStringDestruct(&address);
    // The sessions on the tunnel read it, and it reads its timers and their clock: the sessions
    // and the tunnel go first, also when an assertion returns early.
    KemStopFirst closeTunnel([&] {
        peers.clear();
        KemCsZivraProxyUdpTransportDestruct(&tunnel);
    });
    KemTransport* t = KemCsZivraProxyUdpTransportGetTransport(&tunnel);
    for (const Policy& policy : Policies())
    {
        SCOPED_TRACE(policy.name);
        Params pa(policy, 3), pb(policy, 4);
        Peer* a = TunnelPeer(t, pa.Get());
        ASSERT_TRUE(a->built);
        // The proxy-side pair: RTCP on the RTP port + 1.
        EXPECT_EQ(PortOf(a->session.rtcpSocket), PortOf(a->session.rtpSocket) + 1);
        // Datagrams reach the proxy-side sockets once the proxy started them.
        ASSERT_TRUE(proxy.WaitForLine("udp-started " + std::to_string(PortOf(a->session.rtpSocket))));
        ASSERT_TRUE(proxy.WaitForLine("udp-started " + std::to_string(PortOf(a->session.rtcpSocket))));
        Peer* b = NewPeer(Udp(), pb.Get());
        ASSERT_TRUE(Point(a, b, pb.Get(), false));
        // b answers to a's proxy-side addresses.
        ASSERT_TRUE(Point(b, a, pa.Get(), false));
        Exchange(this, a, b);
        peers.clear();
    }
}

TEST_F(KemRtpSessionTunnel, TcpTunnelUnderEveryPolicy)
{
    ZPROXY_PEER_OR_SKIP();
    KemPeerProcess proxy;
    ASSERT_TRUE(proxy.Start(peerProgram));
    KemCsZivraProxyTcpTransport tunnel;
    KemString address;
    const std::string text = "127.0.0.1:" + std::to_string(proxy.port());
    KemStringConstructCStr(&address, text.c_str(), Alloc());
    ASSERT_NE(KemCsZivraProxyTcpTransportConstruct(&tunnel, nullptr, Tcp(), false, false, nullptr, &address, Alloc()),
              nullptr);
    KemStringDestruct(&address);
    // The sessions on the tunnel read it: they go first, also when an assertion returns early.
    KemStopFirst closeTunnel([&] {
        peers.clear();
        KemCsZivraProxyTcpTransportDestruct(&tunnel);
    });
    KemTransport* t = KemCsZivraProxyTcpTransportGetTransport(&tunnel);
    for (const Policy& policy : Policies())
    {
        SCOPED_TRACE(policy.name);
        Params pa(policy, 5), pb(policy, 6);
        Peer* a = TunnelPeer(t, pa.Get());
        ASSERT_TRUE(a->built);
        EXPECT_TRUE(a->session.framing);
        // b listens on plain TCP; the tunnel's connections reach it from the proxy.
        Peer* b = NewPeer(Tcp(), pb.Get());
        ASSERT_TRUE(Point(a, b, pb.Get(), true));
        ASSERT_TRUE(WaitUntil(
            [&]
            {
                KemMutexGuard g(&b->session.lock);
                return b->session.pendingRtp.connection && b->session.pendingRtcp.connection;
            }));
        ASSERT_TRUE(WaitUntil([&] { return a->Connected(); }));
        EXPECT_TRUE(a->connectivity[0]);
        // b is told the proxy's address as a's (the port is not checked).
        Addresses aAt(Tcp(), {"127.0.0.1:9"});
        ASSERT_TRUE(KemRtpSessionSetDestinations(&b->session, aAt.Get(), aAt.Get(), pa.Get(), nullptr));
        EXPECT_TRUE(b->session.accepted);
        Exchange(this, a, b);
        peers.clear();
    }
}

// GStreamer's SRTP settings for our policies. GStreamer authenticates RTCP always: the
// one-sided RTP policy pairs with AES-128 and the 80-bit tag for RTCP.
struct GstCase
{
    int rtp, rtcp; // indexes into Policies()
    const char *cipher, *auth, *rtcpCipher, *rtcpAuth;
};
const GstCase kGstCases[] = {
    {3, 3, "aes-256-icm", "hmac-sha1-80", "aes-256-icm", "hmac-sha1-80"},
    {6, 1, "null", "hmac-sha1-80", "aes-128-icm", "hmac-sha1-80"},
};

// A TCP port on loopback that was free a moment ago.
uint16_t FreeTcpPort()
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    const bool ok =
        fd >= 0 && bind(fd, (const sockaddr*)&a, sizeof a) == 0 && getsockname(fd, (sockaddr*)&a, &length) == 0;
    if (fd >= 0)
        close(fd);
    return ok ? ntohs(a.sin_port) : 0;
}

// True once some process listens on the TCP port (read from /proc: a probing connection
// would take the one client a server source accepts).
bool TcpListening(uint16_t port)
{
    FILE* f = fopen("/proc/net/tcp", "r");
    if (!f)
        return false;
    char line[512];
    char want[8];
    snprintf(want, sizeof want, ":%04X", port);
    bool found = false;
    while (!found && fgets(line, sizeof line, f))
    {
        unsigned localPort = 0, state = 0;
        if (sscanf(line, " %*d: %*8x:%x %*8x:%*x %x", &localPort, &state) == 2)
            found = localPort == port && state == 0x0A;
    }
    fclose(f);
    return found;
}

// The master key and salt of Params(policy, seed) in hex.
std::string KeyHex(const Policy& p, uint8_t seed)
{
    std::string out;
    char hex[3];
    for (uint32_t i = 0; i < p.keyBytes + 14; ++i)
    {
        snprintf(hex, sizeof hex, "%02X", (unsigned)(uint8_t)(i < p.keyBytes ? seed + i : seed * 3 + i - p.keyBytes));
        out += hex;
    }
    return out;
}

// GStreamer's srtpenc (libsrtp2 with its own ciphers, in another process) sends PCMU to the
// session's proxy-side RTP socket of the UDP tunnel; every packet reaches the session unprotected.
TEST_F(KemRtpSessionTunnel, GstreamerSrtpencThroughTheUdpTunnel)
{
    ZPROXY_PEER_OR_SKIP();
    if (system("gst-inspect-1.0 srtpenc >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "GStreamer's srtp elements not installed";
    KemPeerProcess proxy;
    ASSERT_TRUE(proxy.Start(peerProgram));
    KemVirtualClock tunnelClock;
    KemTimerManager tunnelTimers;
    ASSERT_NE(KemTimerManagerConstruct(&tunnelTimers, 8, 1, Alloc()), nullptr);
    KemStopFirst dropTimers([&] { KemTimerManagerDestruct(&tunnelTimers); });
    KemTimerManagerSetClock(&tunnelTimers, tunnelClock.clock());
    KemCsZivraProxyUdpTransport tunnel;
    KemString address;
    const std::string text = "127.0.0.1:" + std::to_string(proxy.port());
    KemStringConstructCStr(&address, text.c_str(), Alloc());
    ASSERT_NE(KemCsZivraProxyUdpTransportConstruct(&tunnel, nullptr, Tcp(), false, false, nullptr, &address,
                                                   &tunnelTimers, Alloc()),
              nullptr);
    KemStringDestruct(&address);
    // The sessions on the tunnel read it, and it reads its timers and their clock: the sessions
    // and the tunnel go first, also when an assertion returns early.
    KemStopFirst closeTunnel([&] {
        peers.clear();
        KemCsZivraProxyUdpTransportDestruct(&tunnel);
    });
    KemTransport* t = KemCsZivraProxyUdpTransportGetTransport(&tunnel);
    for (const GstCase& c : kGstCases)
    {
        const Policy& rtp = Policies()[c.rtp];
        SCOPED_TRACE(rtp.name);
        Params ours(rtp, Policies()[c.rtcp], 40), theirs(rtp, Policies()[c.rtcp], 90);
        Peer* a = TunnelPeer(t, ours.Get());
        ASSERT_TRUE(a->built);
        const uint16_t port = PortOf(a->session.rtpSocket);
        ASSERT_TRUE(proxy.WaitForLine("udp-started " + std::to_string(port)));
        Addresses nowhere(t, {"127.0.0.1:9"});
        ASSERT_TRUE(KemRtpSessionSetDestinations(&a->session, nowhere.Get(), nowhere.Get(), theirs.Get(), nullptr));
        const std::string keyHex = KeyHex(rtp, 90);
        const std::string command =
            "gst-launch-1.0 -q audiotestsrc num-buffers=20 samplesperbuffer=160 ! audio/x-raw,rate=8000,channels=1 "
            "! mulawenc ! rtppcmupay ssrc=305419896 ! srtpenc key=" +
            keyHex + " rtp-cipher=" + c.cipher + " rtp-auth=" + c.auth + " rtcp-cipher=" + c.rtcpCipher +
            " rtcp-auth=" + c.rtcpAuth + " ! udpsink host=127.0.0.1 port=" + std::to_string(port) + " >/dev/null 2>&1";
        ASSERT_EQ(system(command.c_str()), 0);
        ASSERT_TRUE(WaitUntil([&] { return a->RtpCount() == 20; })) << a->RtpCount();
        {
            std::lock_guard<std::mutex> g(a->m);
            for (const Received& r : a->rtp)
            {
                EXPECT_EQ(r.ssrc, 305419896u);
                EXPECT_EQ(r.payload.size(), 160u);
            }
        }
        peers.clear();
    }
}

// The other way: the session on the UDP tunnel protects, GStreamer's srtpdec unprotects and
// forwards the plain RTP to a second session without SRTP, which sees the packets as sent.
TEST_F(KemRtpSessionTunnel, GstreamerSrtpdecThroughTheUdpTunnel)
{
    ZPROXY_PEER_OR_SKIP();
    if (system("gst-inspect-1.0 srtpdec >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "GStreamer's srtp elements not installed";
    KemPeerProcess proxy;
    ASSERT_TRUE(proxy.Start(peerProgram));
    KemVirtualClock tunnelClock;
    KemTimerManager tunnelTimers;
    ASSERT_NE(KemTimerManagerConstruct(&tunnelTimers, 8, 1, Alloc()), nullptr);
    KemStopFirst dropTimers([&] { KemTimerManagerDestruct(&tunnelTimers); });
    KemTimerManagerSetClock(&tunnelTimers, tunnelClock.clock());
    KemCsZivraProxyUdpTransport tunnel;
    KemString address;
    const std::string text = "127.0.0.1:" + std::to_string(proxy.port());
    KemStringConstructCStr(&address, text.c_str(), Alloc());
    ASSERT_NE(KemCsZivraProxyUdpTransportConstruct(&tunnel, nullptr, Tcp(), false, false, nullptr, &address,
                                                   &tunnelTimers, Alloc()),
              nullptr);
    KemStringDestruct(&address);
    // The sessions on the tunnel read it, and it reads its timers and their clock: the sessions
    // and the tunnel go first, also when an assertion returns early.
    KemStopFirst closeTunnel([&] {
        peers.clear();
        KemCsZivraProxyUdpTransportDestruct(&tunnel);
    });
    KemTransport* t = KemCsZivraProxyUdpTransportGetTransport(&tunnel);
    for (const GstCase& c : kGstCases)
    {
        const Policy& rtp = Policies()[c.rtp];
        SCOPED_TRACE(rtp.name);
        Params ours(rtp, Policies()[c.rtcp], 60), plain(Policies()[0], 1);
        Peer* a = TunnelPeer(t, ours.Get());
        ASSERT_TRUE(a->built);
        ASSERT_TRUE(proxy.WaitForLine("udp-started " + std::to_string(PortOf(a->session.rtpSocket))));
        Peer* b = NewPeer(Udp(), plain.Get());
        const uint16_t gstPort = FreeUdpPort(Udp());
        const std::string caps = std::string("caps=application/x-srtp,media=(string)audio,clock-rate=(int)8000,"
                                             "encoding-name=(string)PCMU,payload=(int)0,ssrc=(uint)48879,") +
                                 "srtp-key=(buffer)" + KeyHex(rtp, 60) + ",srtp-cipher=(string)" + c.cipher +
                                 ",srtp-auth=(string)" + c.auth + ",srtcp-cipher=(string)" + c.rtcpCipher +
                                 ",srtcp-auth=(string)" + c.rtcpAuth + ",roc=(uint)0";
        kem_rtp_test::Child gst({"gst-launch-1.0", "-q", "udpsrc", "address=127.0.0.1",
                                 "port=" + std::to_string(gstPort), caps, "!", "srtpdec", "!", "udpsink",
                                 "host=127.0.0.1", "port=" + std::to_string(PortOf(b->session.rtpSocket))});
        ASSERT_TRUE(gst.Started());
        Addresses to(t, {"127.0.0.1:" + std::to_string(gstPort)});
        ASSERT_TRUE(KemRtpSessionSetDestinations(&a->session, to.Get(), nullptr, ours.Get(), nullptr));
        // Until GStreamer listens, packets are lost: send until one comes back.
        uint16_t seq = 0;
        ASSERT_TRUE(WaitUntil(
            [&]
            {
                SendRtp(a, seq++, Payload(1), 48879);
                return b->RtpCount() > 0;
            }));
        // Probes still on the way may arrive among them: the packets are found by number.
        // They follow the probes (a loaded machine may need a thousand of those), so
        // SRTP takes none of them for a replay.
        const uint16_t first = seq;
        for (uint16_t i = 0; i < 20; ++i)
            EXPECT_TRUE(SendRtp(a, (uint16_t)(first + i), Payload(i), 48879));
        const auto found = [&]
        {
            std::lock_guard<std::mutex> g(b->m);
            size_t n = 0;
            for (const Received& r : b->rtp)
                if ((uint16_t)(r.seq - first) < 20)
                {
                    EXPECT_EQ(r.payload, Payload((uint16_t)(r.seq - first))) << r.seq;
                    ++n;
                }
            return n;
        };
        EXPECT_TRUE(WaitUntil([&] { return found() == 20; })) << found();
        peers.clear();
    }
}

// Through the TCP tunnel: the session's framed outgoing connections reach GStreamer's
// tcpserversrc, whose rtpstreamdepay and srtpdec hand the plain RTP to a second session.
TEST_F(KemRtpSessionTunnel, GstreamerSrtpdecThroughTheTcpTunnel)
{
    ZPROXY_PEER_OR_SKIP();
    if (system("gst-inspect-1.0 srtpdec >/dev/null 2>&1 && gst-inspect-1.0 rtpstreamdepay >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "GStreamer's srtp or rtp stream elements not installed";
    KemPeerProcess proxy;
    ASSERT_TRUE(proxy.Start(peerProgram));
    KemCsZivraProxyTcpTransport tunnel;
    KemString address;
    const std::string text = "127.0.0.1:" + std::to_string(proxy.port());
    KemStringConstructCStr(&address, text.c_str(), Alloc());
    ASSERT_NE(KemCsZivraProxyTcpTransportConstruct(&tunnel, nullptr, Tcp(), false, false, nullptr, &address, Alloc()),
              nullptr);
    KemStringDestruct(&address);
    // The sessions on the tunnel read it: they go first, also when an assertion returns early.
    KemStopFirst closeTunnel([&] {
        peers.clear();
        KemCsZivraProxyTcpTransportDestruct(&tunnel);
    });
    KemTransport* t = KemCsZivraProxyTcpTransportGetTransport(&tunnel);
    const GstCase& c = kGstCases[0];
    const Policy& rtp = Policies()[c.rtp];
    Params ours(rtp, Policies()[c.rtcp], 60), plain(Policies()[0], 1);
    Peer* a = TunnelPeer(t, ours.Get());
    ASSERT_TRUE(a->built);
    Peer* b = NewPeer(Udp(), plain.Get());
    const std::string caps = std::string("application/x-rtp-stream,media=(string)audio,clock-rate=(int)8000,"
                                         "encoding-name=(string)PCMU");
    const std::string srtpCaps = std::string("application/x-srtp,media=(string)audio,clock-rate=(int)8000,"
                                             "encoding-name=(string)PCMU,payload=(int)0,ssrc=(uint)48879,") +
                                 "srtp-key=(buffer)" + KeyHex(rtp, 60) + ",srtp-cipher=(string)" + c.cipher +
                                 ",srtp-auth=(string)" + c.auth + ",srtcp-cipher=(string)" + c.rtcpCipher +
                                 ",srtcp-auth=(string)" + c.rtcpAuth + ",roc=(uint)0";
    // The sinks do not wait for a first buffer: RTCP comes only when our timers run.
    // Another process may take a free port before GStreamer binds it; GStreamer then ends,
    // and starts again on other ports.
    std::unique_ptr<kem_rtp_test::Child> gst;
    uint16_t rtpPort = 0, rtcpPort = 0;
    bool listening = false;
    for (int attempt = 0; attempt < 5 && !listening; ++attempt)
    {
        rtpPort = FreeTcpPort();
        rtcpPort = FreeTcpPort();
        ASSERT_TRUE(rtpPort && rtcpPort && rtpPort != rtcpPort);
        gst.reset(new kem_rtp_test::Child({"gst-launch-1.0",
                                           "-q",
                                           "tcpserversrc",
                                           "host=127.0.0.1",
                                           "port=" + std::to_string(rtpPort),
                                           "!",
                                           caps,
                                           "!",
                                           "rtpstreamdepay",
                                           "!",
                                           "capssetter",
                                           "join=false",
                                           "caps=" + srtpCaps,
                                           "!",
                                           "srtpdec",
                                           "!",
                                           "udpsink",
                                           "host=127.0.0.1",
                                           "port=" + std::to_string(PortOf(b->session.rtpSocket)),
                                           "async=false",
                                           "tcpserversrc",
                                           "host=127.0.0.1",
                                           "port=" + std::to_string(rtcpPort),
                                           "!",
                                           "fakesink",
                                           "async=false"}));
        ASSERT_TRUE(gst->Started());
        ASSERT_TRUE(WaitUntil(
            [&]
            {
                listening = TcpListening(rtpPort) && TcpListening(rtcpPort);
                return listening || gst->WaitExit(0);
            }));
    }
    ASSERT_TRUE(listening) << "GStreamer never listened on the free ports it was given";
    Addresses rtpTo(t, {"127.0.0.1:" + std::to_string(rtpPort)}), rtcpTo(t, {"127.0.0.1:" + std::to_string(rtcpPort)});
    ASSERT_TRUE(KemRtpSessionSetDestinations(&a->session, rtpTo.Get(), rtcpTo.Get(), ours.Get(), nullptr));
    ASSERT_TRUE(WaitUntil([&] { return a->Connected(); }));
    ASSERT_TRUE(a->connectivity[0]);
    for (uint16_t i = 0; i < 20; ++i)
        ASSERT_TRUE(SendRtp(a, (uint16_t)(1000 + i), Payload(i), 48879));
    ASSERT_TRUE(WaitUntil([&] { return b->RtpCount() == 20; })) << b->RtpCount();
    std::lock_guard<std::mutex> g(b->m);
    for (uint16_t i = 0; i < 20; ++i)
    {
        EXPECT_EQ(b->rtp[i].seq, 1000 + i);
        EXPECT_EQ(b->rtp[i].payload, Payload(i));
    }
}

} // namespace
