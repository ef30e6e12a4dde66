// The media connection against independent tools, fed by a client sender of a media session:
// ffmpeg receives a PCMU stream, plain and protected with the SRTP master key and salt the
// connection generated, and decodes exactly the samples sent (its SRTP is not libsrtp);
// tshark reads a capture of the packets and finds the system's header-extension elements,
// the session sequence rising by one per packet and retransmissions on the secondary SSRC.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "Client/KemClientSender.h"
#include "Os/testing/KemTestCommands.h"
#include "Client/testing/KemClientSessionTestSupport.h"
#include "Client/tests/KemMediaConnectionTestSupport.h"
#include "Os/testing/KemTestFiles.h"
#include "Rtp/testing/KemRtpTestSupport.h"
#include "Transport/KemBase64.h"

using namespace kem_media_connection_test;
using kem_client_session_test::ClientSessionNetwork;
using kem_client_session_test::kMs;
using kem_client_session_test::Side;
using kem_rtp_test::Child;
using kem_rtp_test::HaveTool;

namespace
{

// A plain UDP socket on loopback.
class RawUdp
{
public:
    explicit RawUdp(uint16_t port = 0)
    {
        fd_ = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(port);
        bound_ = bind(fd_, (sockaddr*)&a, sizeof a) == 0;
        socklen_t n = sizeof a;
        getsockname(fd_, (sockaddr*)&a, &n);
        port_ = ntohs(a.sin_port);
        timeval tv = {5, 0};
        setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    }
    ~RawUdp() { close(fd_); }
    bool Bound() const { return bound_; }
    uint16_t Port() const { return port_; }
    // One datagram when one waits, else empty.
    std::string TryReceive()
    {
        char buf[2048];
        const ssize_t n = recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
        return n > 0 ? std::string(buf, (size_t)n) : std::string();
    }
    // One datagram, or empty after the receive timeout.
    std::string Receive()
    {
        char buf[2048];
        const ssize_t n = recv(fd_, buf, sizeof buf, 0);
        return n > 0 ? std::string(buf, (size_t)n) : std::string();
    }

private:
    int fd_ = -1;
    bool bound_ = false;
    uint16_t port_ = 0;
};

// Two free consecutive ports (RTP on the even one), released again for a peer to bind.
uint16_t FreePortPair()
{
    for (int attempt = 0; attempt < 50; ++attempt)
    {
        const uint16_t p = (uint16_t)(RawUdp().Port() & ~1u);
        if (p < 1024)
            continue;
        RawUdp a(p), b((uint16_t)(p + 1));
        if (a.Bound() && b.Bound())
            return p;
    }
    return 0;
}

// True once another process holds the UDP port.
bool WaitUntilBound(uint16_t port)
{
    return WaitUntil([&] { return !RawUdp(port).Bound(); }, 20);
}

std::string Base64(const std::string& bytes)
{
    std::string out(KemBase64EncodedSize((uint32_t)bytes.size()), '\0');
    KemBase64Encode(bytes.data(), (uint32_t)bytes.size(), &out[0]);
    out.resize(strlen(out.c_str()));
    return out;
}

// The description of a peer for one media type of a session: the session's own description
// of the type (codecs, extensions, feedback) with the peer's RTP and RTCP ports and, when
// given, the SRTP key the peer uses (ffmpeg sends with the key it receives with).
bool PeerDescriptions(Side* side, KemMediaType type, KemTransport* udp, uint16_t rtpPort, uint16_t rtcpPort,
                      const KemMasterKey* key, KemVector_KemConnection* out)
{
    KemMediaConnection* c = KemClientMediaSessionGetMediaConnection(&side->session, type);
    KemConnection d;
    if (!c || !KemMediaConnectionCopyLocalParameters(c, &d))
        return false;
    const uint16_t ports[2] = {rtpPort, rtcpPort};
    for (uint32_t i = 0; i < KemVector_KemComponentSize(&d.components); ++i)
    {
        KemComponent* k = KemVector_KemComponentAt(&d.components, i);
        Addresses a(udp, {"127.0.0.1:" + std::to_string(ports[k->id == KemComponentRtcp ? 1 : 0])});
        KemComponentSetAddresses(k, a.Get());
    }
    if (key)
    {
        KemSrtp srtp;
        KemSrtpConstruct(&srtp, Alloc());
        KemSrtpAddMasterKey(&srtp, key);
        KemConnectionSetSrtp(&d, &srtp);
        KemSrtpDestruct(&srtp);
    }
    KemVector_KemConnectionConstructDefault(out, Alloc());
    const bool ok = KemVector_KemConnectionPushBack(out, &d);
    KemConnectionDestruct(&d);
    return ok;
}

// Applies a peer's descriptions as the negotiated ones.
bool ConnectToPeer(Side* side, KemMediaType type, KemTransport* udp, uint16_t rtpPort, uint16_t rtcpPort,
                   const KemMasterKey* key)
{
    KemVector_KemConnection v;
    if (!PeerDescriptions(side, type, udp, rtpPort, rtcpPort, key, &v))
        return false;
    KemClientMediaSessionUpdateConnections(&side->session, &v, true);
    KemVector_KemConnectionDestruct(&v);
    return KemMediaConnectionHasRemoteParameters(KemClientMediaSessionGetMediaConnection(&side->session, type));
}

std::string RandomBytes(size_t n)
{
    std::string s(n, '\0');
    KemRandomGetBytes(&s[0], n);
    return s;
}

} // namespace

class MediaConnectionPeerTest : public ClientSessionNetwork, public ::testing::WithParamInterface<bool>
{
};

// ffmpeg reads our PCMU stream from an SDP (with a=crypto carrying the key and salt the
// connection generated) and writes the payloads it took out: they are the samples we sent.
TEST_P(MediaConnectionPeerTest, FfmpegDecodesThePcmuSamplesSent)
{
    if (!HaveTool("ffmpeg"))
        GTEST_SKIP() << "ffmpeg not installed";
    const bool srtp = GetParam();
    Side* side = NewSide(srtp);
    ASSERT_TRUE(side->built);
    ASSERT_TRUE(AddConnections(side, {KemMediaTypeAudio}, srtp));
    KemMediaConnection* c = KemClientMediaSessionGetMediaConnection(&side->session, KemMediaTypeAudio);
    ASSERT_NE(c, nullptr);
    std::string key, salt;
    KemMasterKey ours = {};
    if (srtp)
    {
        const KemSrtp* s = KemConnectionGetSrtp(&c->localParameters);
        ASSERT_TRUE(s && KemSrtpGetMasterKeyCount(s) == 1);
        const KemMasterKey* k = KemSrtpGetMasterKey(s, 0);
        key.assign(KemStringGetCStr(&k->key), KemStringGetLength(&k->key));
        salt.assign(KemStringGetCStr(&k->salt), KemStringGetLength(&k->salt));
        ASSERT_EQ(key.size(), 16u);
        ASSERT_EQ(salt.size(), 14u);
        KemMasterKeyConstructCopy(&ours, k);
    }

    KemTestTempDir dir("kem-mc-ffmpeg");
    ASSERT_TRUE(dir.Ok());
    const std::string sdpPath = dir.path + "/in.sdp", outPath = dir.path + "/out.ul";
    const uint16_t port = FreePortPair();
    ASSERT_NE(port, 0);
    {
        std::ofstream f(sdpPath);
        f << "v=0\r\no=- 0 0 IN IP4 127.0.0.1\r\ns=PCMU\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
          << "m=audio " << port << (srtp ? " RTP/SAVP 0\r\n" : " RTP/AVP 0\r\n") << "a=rtpmap:0 PCMU/8000\r\n";
        if (srtp)
            f << "a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:" << Base64(key + salt) << "\r\n";
    }
    const int kPackets = 50;
    Child ffmpeg({"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-protocol_whitelist",
                  "file,udp,rtp,srtp,crypto", "-i", sdpPath, "-c:a", "copy", "-frames:a", std::to_string(kPackets),
                  "-f", "mulaw", "-y", outPath});
    ASSERT_TRUE(ffmpeg.Started());
    ASSERT_TRUE(WaitUntilBound(port));
    const bool connected =
        ConnectToPeer(side, KemMediaTypeAudio, Udp(), port, (uint16_t)(port + 1), srtp ? &ours : nullptr);
    if (srtp)
        KemMasterKeyDestruct(&ours);
    ASSERT_TRUE(connected);

    KemClientSender* sender = AddLocalSource(side, KemMediaTypeAudio, 0x13572468);
    ASSERT_NE(sender, nullptr);
    KemEncoderPlugInBase* base = KemClientSenderGetEncoder(sender);
    ASSERT_NE(base, nullptr);
    auto* pcmu = reinterpret_cast<KemClientTestPcmuEncoder*>(base);
    std::string encoded;
    for (int i = 0; i < kPackets + 10; ++i) // a few more: ffmpeg may stop reading at its count
    {
        int16_t samples[160];
        const std::string noise = RandomBytes(sizeof samples);
        memcpy(samples, noise.data(), sizeof samples);
        if (i < kPackets)
            for (int16_t v : samples)
                encoded.push_back((char)KemClientTestMuLawEncode(v));
        ASSERT_GT(KemClientTestPcmuEncoderSend(pcmu, samples, 160), 0u);
    }
    KemEncoderPlugInRelease(base);
    bool succeeded = false;
    EXPECT_TRUE(ffmpeg.WaitExit(20, &succeeded) && succeeded);
    const std::string decoded = ReadWholeFile(outPath);
    EXPECT_EQ(decoded.size(), encoded.size());
    EXPECT_TRUE(decoded == encoded);
    unlink(sdpPath.c_str());
    unlink(outPath.c_str());
}

INSTANTIATE_TEST_SUITE_P(PlainAndSrtp, MediaConnectionPeerTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& i) { return i.param ? "Srtp" : "Plain"; });

namespace
{

// A classic pcap file of raw IPv4 datagrams from 127.0.0.1:from to 127.0.0.1:to.
void WritePcap(const std::string& path, const std::vector<std::string>& datagrams, uint16_t from, uint16_t to)
{
    std::ofstream f(path, std::ios::binary);
    auto u32 = [&](uint32_t v) { f.write((const char*)&v, 4); };
    auto u16 = [&](uint16_t v) { f.write((const char*)&v, 2); };
    u32(0xa1b2c3d4);
    u16(2);
    u16(4);
    u32(0);
    u32(0);
    u32(65535);
    u32(101); // raw IP
    uint32_t seconds = 1;
    for (const std::string& d : datagrams)
    {
        const uint16_t udpLength = (uint16_t)(8 + d.size()), ipLength = (uint16_t)(20 + udpLength);
        uint8_t ip[20] = {0x45, 0, (uint8_t)(ipLength >> 8), (uint8_t)ipLength, 0, 0, 0, 0, 64, 17, 0, 0,
                          127,  0, 0,                         1,               127, 0, 0, 1};
        uint32_t sum = 0;
        for (int i = 0; i < 20; i += 2)
            sum += (uint32_t)(ip[i] << 8 | ip[i + 1]);
        while (sum >> 16)
            sum = (sum & 0xFFFF) + (sum >> 16);
        ip[10] = (uint8_t)(~sum >> 8);
        ip[11] = (uint8_t)~sum;
        const uint8_t udp[8] = {(uint8_t)(from >> 8), (uint8_t)from, (uint8_t)(to >> 8), (uint8_t)to,
                                (uint8_t)(udpLength >> 8), (uint8_t)udpLength, 0, 0};
        u32(seconds++);
        u32(0);
        u32(ipLength);
        u32(ipLength);
        f.write((const char*)ip, sizeof ip);
        f.write((const char*)udp, sizeof udp);
        f.write(d.data(), (std::streamsize)d.size());
    }
}

std::vector<std::string> Split(const std::string& s, char c)
{
    std::vector<std::string> out;
    std::string part;
    std::istringstream in(s);
    while (std::getline(in, part, c))
        out.push_back(part);
    return out;
}

} // namespace

namespace
{

uint16_t SeqOf(const std::string& packet)
{
    return (uint16_t)((uint8_t)packet[2] << 8 | (uint8_t)packet[3]);
}

std::string Unseparated(std::string hex)
{
    hex.erase(std::remove(hex.begin(), hex.end(), ':'), hex.end());
    return hex;
}

} // namespace

// tshark reads a capture of what a session's senders sent: audio with the elements 8 (audio
// level: voice at -30 dBov is 0x9E), 6 (TFRC) and 7 (session sequence) of lengths 1, 7 and 3
// under profile 0xBEDE, video with 6 and 7; the session sequence rises by one per packet
// across both; a NACKed video packet comes back on the secondary SSRC, its payload beginning
// with the original sequence number.
TEST_F(ClientSessionNetwork, TsharkReadsTheExtensionElementsAndRetransmissions)
{
    if (!HaveTool("tshark"))
        GTEST_SKIP() << "tshark not installed";
    Side* side = NewSide(false);
    ASSERT_TRUE(side->built);
    ASSERT_TRUE(AddConnections(side, {KemMediaTypeVideo, KemMediaTypeAudio}, false));
    RawUdp audioRtp, audioRtcp, videoRtp, videoRtcp;
    ASSERT_TRUE(ConnectToPeer(side, KemMediaTypeAudio, Udp(), audioRtp.Port(), audioRtcp.Port(), nullptr));
    ASSERT_TRUE(ConnectToPeer(side, KemMediaTypeVideo, Udp(), videoRtp.Port(), videoRtcp.Port(), nullptr));
    KemClientSender* audioSender = AddLocalSource(side, KemMediaTypeAudio, 0x2000);
    KemClientSender* videoSender = AddLocalSource(side, KemMediaTypeVideo, 0x1000, 0x1001);
    ASSERT_TRUE(audioSender && videoSender);
    Run(200 * kMs); // reallocation gives the shapers their rates
    KemAbaReset(&side->session.aba);

    // Voice at -30 dBov, as the session measures it on captured audio.
    audioSender->voiceActive = 1;
    uint8_t changed = 0;
    KemEnergyRankerCandidateUpdate(&audioSender->energyCandidate, -30, &changed);
    KemEncoderPlugInBase* base = KemClientSenderGetEncoder(audioSender);
    ASSERT_NE(base, nullptr);
    const int kAudio = 3;
    std::vector<std::string> audio, video;
    for (int i = 0; i < kAudio; ++i)
    {
        int16_t samples[160] = {};
        ASSERT_GT(KemClientTestPcmuEncoderSend(reinterpret_cast<KemClientTestPcmuEncoder*>(base), samples, 160), 0u);
        audio.push_back(audioRtp.Receive());
        ASSERT_FALSE(audio.back().empty());
    }
    KemEncoderPlugInRelease(base);

    KemClientTestEncoder* encoder = side->videoEncoder.last.load();
    ASSERT_NE(encoder, nullptr);
    ASSERT_GT(KemClientTestEncoderSendFrame(encoder, 4, 1000), 0u);
    auto collect = [&](size_t n)
    {
        return RunUntil(
            [&]
            {
                for (std::string p = videoRtp.TryReceive(); !p.empty(); p = videoRtp.TryReceive())
                    video.push_back(p);
                return video.size() >= n;
            });
    };
    ASSERT_TRUE(collect(4));
    const uint16_t nacked = SeqOf(video[1]);
    KemClientSenderProcessNack(videoSender, nacked);
    ASSERT_TRUE(collect(5));

    std::vector<std::string> all = audio;
    all.insert(all.end(), video.begin(), video.end());
    KemTestTempDir dir("kem-mc-tshark");
    ASSERT_TRUE(dir.Ok());
    const std::string pcap = dir.path + "/rtp.pcap";
    WritePcap(pcap, all, 40000, 40002);
    const std::string out = RunOutput("tshark -r " + pcap +
                                       " -d udp.port==40002,rtp -T fields -E separator='|' -e rtp.ssrc -e rtp.seq "
                                       "-e rtp.ext.profile -e rtp.ext.rfc5285.id -e rtp.ext.rfc5285.len "
                                       "-e rtp.ext.rfc5285.data -e rtp.payload 2>/dev/null");
    unlink(pcap.c_str());
    const std::vector<std::string> lines = Split(out, '\n');
    ASSERT_EQ(lines.size(), all.size()) << out;
    for (size_t i = 0; i < lines.size(); ++i)
    {
        SCOPED_TRACE(lines[i]);
        const std::vector<std::string> f = Split(lines[i], '|');
        ASSERT_GE(f.size(), 6u);
        EXPECT_EQ(f[1], std::to_string(SeqOf(all[i])));
        EXPECT_EQ(f[2], "0xbede");
        const std::vector<std::string> data = Split(f[5], ',');
        char ssq[8];
        snprintf(ssq, sizeof ssq, "%06x", (unsigned)(i + 1));
        if (i < (size_t)kAudio)
        {
            EXPECT_EQ(f[0], "0x00002000");
            EXPECT_EQ(f[3], "8,6,7");
            EXPECT_EQ(f[4], "1,7,3");
            ASSERT_EQ(data.size(), 3u);
            EXPECT_EQ(data[0], "9e");
            EXPECT_EQ(data[2], ssq);
        }
        else
        {
            EXPECT_EQ(f[3], "6,7");
            EXPECT_EQ(f[4], "7,3");
            ASSERT_EQ(data.size(), 2u);
            EXPECT_EQ(data[1], ssq);
        }
    }
    // The retransmission: secondary SSRC, payload = original sequence number + original payload.
    const std::vector<std::string> rtx = Split(lines.back(), '|');
    ASSERT_EQ(rtx.size(), 7u);
    EXPECT_EQ(rtx[0], "0x00001001");
    char original[8];
    snprintf(original, sizeof original, "%04x", nacked);
    EXPECT_EQ(Unseparated(rtx[6]).substr(0, 4), original);
    const std::string originalPayload = video[1].substr(all[kAudio + 1].size() - 1000);
    EXPECT_EQ(video.back().substr(video.back().size() - 1000), originalPayload);
}
