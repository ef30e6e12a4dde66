// The media connection against independent tools: ffmpeg receives a PCMU stream from a
// connection, plain and protected with the SRTP master key and salt the connection
// generated, and decodes exactly the samples sent (its SRTP is not libsrtp); tshark reads a
// capture of a connection's packets and finds the system's header-extension elements.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "Client/tests/KemMediaConnectionTestSupport.h"
#include "Rtp/testing/KemRtpTestSupport.h"
#include "Transport/KemBase64.h"

using namespace kem_media_connection_test;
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

std::string RunCommand(const std::string& command)
{
    std::string out;
    if (FILE* p = popen(command.c_str(), "r"))
    {
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0)
            out.append(buf, n);
        pclose(p);
    }
    return out;
}

std::string ReadFile(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

std::string Base64(const std::string& bytes)
{
    std::string out(KemBase64EncodedSize((uint32_t)bytes.size()), '\0');
    KemBase64Encode(bytes.data(), (uint32_t)bytes.size(), &out[0]);
    out.resize(strlen(out.c_str()));
    return out;
}

// A remote description naming the given RTP and RTCP ports, the system's extensions with
// the identifiers we offer, and (when given) the peer's SRTP key.
void RemoteFor(KemConnection* c, KemTransport* udp, uint16_t rtpPort, uint16_t rtcpPort,
               const std::string& key = "", const std::string& salt = "")
{
    KemConnectionConstruct(c, 1, KemMediaTypeAudio, KemConnectionProfileAvpf, Alloc());
    const uint16_t ports[2] = {rtpPort, rtcpPort};
    for (uint32_t id : {KemComponentRtp, KemComponentRtcp})
    {
        Addresses a(udp, {"127.0.0.1:" + std::to_string(ports[id])});
        KemComponent k;
        KemComponentConstruct(&k, id, a.Get(), Alloc());
        if (!key.empty())
        {
            KemComponentSetEncryption(&k, "AES", "CM", 128);
            KemComponentSetAuthentication(&k, "SHA-1", "HMAC", 160, 80);
        }
        KemConnectionAddComponent(c, &k);
        KemComponentDestruct(&k);
    }
    if (!key.empty())
    {
        KemSrtp srtp;
        KemSrtpConstruct(&srtp, Alloc());
        KemMasterKey k;
        KemMasterKeyConstruct(&k, salt.data(), (uint32_t)salt.size(), key.data(), (uint32_t)key.size(), Alloc());
        KemSrtpAddMasterKey(&srtp, &k);
        KemMasterKeyDestruct(&k);
        KemConnectionSetSrtp(c, &srtp);
        KemSrtpDestruct(&srtp);
    }
    KemMediaConnectionParametersAddLocalExtensionHeaders(c, Alloc());
    c->hasExtHeaders = 1;
}

std::string RandomBytes(size_t n)
{
    std::string s(n, '\0');
    KemRandomGetBytes(&s[0], n);
    return s;
}

} // namespace

class MediaConnectionPeerTest : public MediaConnectionNetwork, public ::testing::WithParamInterface<bool>
{
};

// ffmpeg reads our PCMU stream from an SDP (with a=crypto carrying the key and salt the
// connection generated) and writes the payloads it took out: they are the samples we sent.
TEST_P(MediaConnectionPeerTest, FfmpegDecodesThePcmuSamplesSent)
{
    if (!HaveTool("ffmpeg"))
        GTEST_SKIP() << "ffmpeg not installed";
    const bool srtp = GetParam();
    LocalParams local(Udp(), KemMediaTypeAudio, srtp);
    Endpoint* a = NewEndpoint(local.Get());
    ASSERT_TRUE(a->built);
    std::string key, salt;
    if (srtp)
    {
        const KemSrtp* s = KemConnectionGetSrtp(&a->connection.localParameters);
        ASSERT_TRUE(s && KemSrtpGetMasterKeyCount(s) == 1);
        const KemMasterKey* k = KemSrtpGetMasterKey(s, 0);
        key.assign(KemStringGetCStr(&k->key), KemStringGetLength(&k->key));
        salt.assign(KemStringGetCStr(&k->salt), KemStringGetLength(&k->salt));
        ASSERT_EQ(key.size(), 16u);
        ASSERT_EQ(salt.size(), 14u);
    }

    char dir[] = "/tmp/kem-mc-ffmpeg-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string sdpPath = std::string(dir) + "/in.sdp", outPath = std::string(dir) + "/out.ul";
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

    // ffmpeg keeps no SRTP key of its own for what it sends back: give it ours.
    KemConnection remote;
    RemoteFor(&remote, Udp(), port, (uint16_t)(port + 1), key, salt);
    const bool applied = KemMediaConnectionSetRemoteParameters(&a->connection, &remote, true);
    KemConnectionDestruct(&remote);
    ASSERT_TRUE(applied);

    std::string samples;
    for (uint16_t i = 0; i < kPackets + 10; ++i) // a few more: ffmpeg may stop reading at its count
    {
        const std::string payload = RandomBytes(160);
        if (i < kPackets)
            samples += payload;
        ASSERT_GT(Send(a, (uint16_t)(4000 + i), payload, nullptr, 0x13572468, 0), 0u);
    }
    bool succeeded = false;
    EXPECT_TRUE(ffmpeg.WaitExit(20, &succeeded) && succeeded);
    const std::string decoded = ReadFile(outPath);
    EXPECT_EQ(decoded.size(), samples.size());
    EXPECT_TRUE(decoded == samples);
    unlink(sdpPath.c_str());
    unlink(outPath.c_str());
    rmdir(dir);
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

// tshark finds the one-byte elements 8 (audio level), 6 (TFRC) and 7 (session sequence) with
// their lengths under profile 0xBEDE in packets a connection sent.
TEST_F(MediaConnectionNetwork, TsharkReadsTheExtensionElements)
{
    if (!HaveTool("tshark"))
        GTEST_SKIP() << "tshark not installed";
    LocalParams local(Udp(), KemMediaTypeAudio, false);
    Endpoint* a = NewEndpoint(local.Get());
    ASSERT_TRUE(a->built);
    RawUdp rtp, rtcp;
    KemConnection remote;
    RemoteFor(&remote, Udp(), rtp.Port(), rtcp.Port());
    const bool applied = KemMediaConnectionSetRemoteParameters(&a->connection, &remote, true);
    KemConnectionDestruct(&remote);
    ASSERT_TRUE(applied);

    KemAbaReset(&aba);
    KemDataBuffer level;
    KemDataBufferConstruct(&level, 0, Alloc());
    uint8_t byte;
    KemRtpExtensionHeaderEncodeEnergy(&byte, 30, true);
    ASSERT_TRUE(KemRtpExtensionHeaderAddElement(&level, 8, &byte, 1, Alloc()));
    ASSERT_TRUE(KemRtpExtensionHeaderPad(&level));
    const int kPackets = 5;
    std::vector<std::string> wire;
    for (int i = 0; i < kPackets; ++i)
    {
        ASSERT_GT(Send(a, (uint16_t)(700 + i), std::string(160, (char)0xFF), &level, 0x2468ACE0, 0), 0u);
        wire.push_back(rtp.Receive());
        ASSERT_FALSE(wire.back().empty());
    }
    KemDataBufferDestruct(&level);

    char dir[] = "/tmp/kem-mc-tshark-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string pcap = std::string(dir) + "/rtp.pcap";
    WritePcap(pcap, wire, 40000, rtp.Port());
    const std::string out =
        RunCommand("tshark -r " + pcap + " -d udp.port==" + std::to_string(rtp.Port()) +
            ",rtp -T fields -E separator='|' -e rtp.seq -e rtp.ext.profile -e rtp.ext.rfc5285.id "
            "-e rtp.ext.rfc5285.len -e rtp.ext.rfc5285.data 2>/dev/null");
    const std::vector<std::string> lines = Split(out, '\n');
    ASSERT_EQ(lines.size(), (size_t)kPackets) << out;
    for (int i = 0; i < kPackets; ++i)
    {
        SCOPED_TRACE(lines[i]);
        const std::vector<std::string> f = Split(lines[i], '|');
        ASSERT_EQ(f.size(), 5u);
        EXPECT_EQ(f[0], std::to_string(700 + i));
        EXPECT_EQ(f[1], "0xbede");
        EXPECT_EQ(f[2], "8,6,7");
        EXPECT_EQ(f[3], "1,7,3");
        const std::vector<std::string> data = Split(f[4], ',');
        ASSERT_EQ(data.size(), 3u);
        EXPECT_EQ(data[0], "9e");
        char ssq[8];
        snprintf(ssq, sizeof ssq, "%06x", i + 1);
        EXPECT_EQ(data[2], ssq);
    }
    unlink(pcap.c_str());
    rmdir(dir);
}
