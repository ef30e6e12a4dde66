// The plug-in behind a real sender and a lossy network: an x264 stream sent by ffmpeg's RTP
// muxer (single NAL units, STAP-A and FU-A) is captured on loopback and replayed through the
// seeded relay (random delay, so reordering within a picture, duplicates, and chosen losses)
// into a plug-in negotiated as "H264", which the receiving thread feeds as it reads. The
// pictures it delivers are compared with libavcodec's decode of the file.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <set>
#include <thread>

#include "KemH264SvcDecoderPlugInTestSupport.h"
#include "Rtp/testing/KemRtpTestSupport.h"
#include "tests/peers/KemPeerProcess.h"

using namespace svc_plugin_test;
using svc_decoder_test::X264Stream;

namespace
{
::testing::Environment* const g_env = ::testing::AddGlobalTestEnvironment(new Environment);

int UdpSocket(uint16_t* port)
{
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int size = 4 << 20;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    if (fd < 0 || bind(fd, (sockaddr*)&a, sizeof a) != 0)
        return -1;
    socklen_t n = sizeof a;
    getsockname(fd, (sockaddr*)&a, &n);
    *port = ntohs(a.sin_port);
    return fd;
}

// One datagram, or false when none came within ms.
bool ReceiveOne(int fd, int ms, std::string* out)
{
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, ms) <= 0)
        return false;
    char buf[65536];
    const ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n < 0)
        return false;
    out->assign(buf, (size_t)n);
    return true;
}

struct RtpDatagram
{
    uint16_t seq;
    uint32_t timestamp;
    Bytes payload;
};

// The fixed header, CSRCs, extension and padding taken off.
bool ParseRtp(const std::string& d, RtpDatagram* out)
{
    const uint8_t* b = (const uint8_t*)d.data();
    size_t size = d.size();
    if (size < 12 || (b[0] >> 6) != 2)
        return false;
    size_t at = 12 + 4 * (b[0] & 0x0F);
    if ((b[0] & 0x10) && at + 4 <= size)
        at += 4 + 4 * (size_t)((b[at + 2] << 8) | b[at + 3]);
    if ((b[0] & 0x20) && size > 0)
        size -= b[size - 1];
    if (at >= size)
        return false;
    out->seq = (uint16_t)((b[2] << 8) | b[3]);
    out->timestamp = (uint32_t)b[4] << 24 | (uint32_t)b[5] << 16 | (uint32_t)b[6] << 8 | b[7];
    out->payload.assign(b + at, b + size);
    return true;
}

// What ffmpeg's RTP muxer sends for the file, in order, paced in real time so that nothing is
// lost on the way in.
std::vector<std::string> CaptureFfmpegRtp(const std::string& file, int packetSize)
{
    uint16_t port = 0;
    const int fd = UdpSocket(&port);
    if (fd < 0)
        return {};
    std::vector<std::string> got;
    std::atomic<bool> ended{false};
    std::thread reader([&] {
        std::string d;
        for (;;)
        {
            const bool done = ended.load();
            if (ReceiveOne(fd, done ? 0 : 50, &d))
                got.push_back(d);
            else if (done)
                break;
        }
    });
    kem_rtp_test::Child ffmpeg({"ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-re", "-framerate", "30",
                                "-f", "h264", "-i", file, "-c", "copy", "-f", "rtp", "-payload_type", "96",
                                "rtp://127.0.0.1:" + std::to_string(port) + "?pkt_size=" + std::to_string(packetSize)});
    const bool ok = ffmpeg.WaitSucceeded();
    ended = true;
    reader.join();
    close(fd);
    return ok ? got : std::vector<std::string>{};
}

// Sends the datagrams through the relay, a picture at a time, each picture after the relay's
// longest delay so that reordering stays within a picture; the receiving thread feeds each
// datagram to the plug-in as it arrives, the virtual clock following the newest timestamp, until
// every datagram not dropped has come and the relay has been quiet for a while.
void ReplayThroughRelay(PlugInFixture& f, const std::vector<RtpDatagram>& packets, const std::set<size_t>& drop)
{
    uint16_t inPort = 0, outPort = 0;
    const int in = UdpSocket(&inPort), out = UdpSocket(&outPort);
    ASSERT_GE(in, 0);
    ASSERT_GE(out, 0);
    std::string dropList;
    for (size_t i : drop)
        dropList += (dropList.empty() ? "" : ",") + std::to_string(i);
    std::vector<std::string> args = {"--target", std::to_string(inPort), "--seed", "38", "--dup", "10",
                                     "--delay-ms", "6"};
    if (!dropList.empty())
        args.insert(args.end(), {"--drop", dropList});
    KemPeerProcess relay;
    ASSERT_TRUE(relay.Start(KEM_LOSSY_RELAY, args));
    std::set<uint16_t> expected;
    for (size_t i = 0; i < packets.size(); ++i)
        if (!drop.count(i))
            expected.insert(packets[i].seq);

    std::thread receiving([&] {
        const uint32_t first = packets.front().timestamp;
        const KemTime start = f.clock.Now();
        std::set<uint16_t> seen;
        std::string d;
        // Done when all came and 300 ms passed without a datagram (late duplicates).
        while (ReceiveOne(in, seen.size() == expected.size() ? 300 : 10000, &d))
        {
            RtpDatagram p;
            if (!ParseRtp(d, &p))
                continue;
            seen.insert(p.seq);
            const KemTime at = start + (KemTime)(int32_t)(p.timestamp - first) * 1000000000 / 90000;
            f.clock.Advance(at - f.clock.Now());
            EXPECT_TRUE(f.Send(p.seq, p.timestamp, p.payload));
        }
        EXPECT_EQ(expected.size(), seen.size());
    });
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(relay.port());
    for (size_t i = 0; i < packets.size(); ++i)
    {
        std::string d(12, '\0');
        d[0] = (char)0x80, d[1] = 96;
        d[2] = (char)(packets[i].seq >> 8), d[3] = (char)packets[i].seq;
        for (int k = 0; k < 4; ++k)
            d[4 + k] = (char)(packets[i].timestamp >> (24 - 8 * k));
        d.append(packets[i].payload.begin(), packets[i].payload.end());
        sendto(out, d.data(), d.size(), 0, (const sockaddr*)&to, sizeof to);
        if (i + 1 < packets.size() && packets[i + 1].timestamp != packets[i].timestamp)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    receiving.join();
    relay.Stop();
    close(in);
    close(out);
    f.Drain();
}

// The stream, libavcodec's pictures and ffmpeg's datagrams, made once for the suite.
struct Captured
{
    std::unique_ptr<X264Stream> stream;
    std::vector<RtpDatagram> packets;
    std::set<uint32_t> timestamps; // one short stream: no wrap within it
    std::string error;
};

class KemH264SvcDecoderPlugInPeer : public ::testing::Test
{
protected:
    static constexpr int kFrames = 30;

    static void SetUpTestSuite()
    {
        captured_ = new Captured;
        if (!kem_rtp_test::HaveTool("ffmpeg") || !kem_rtp_test::HaveTool("x264"))
            return;
        Captured& c = *captured_;
        c.stream = std::make_unique<X264Stream>(176, 144, kFrames, "--keyint 10 --min-keyint 10 --no-scenecut");
        if (!c.stream->error.empty())
        {
            c.error = c.stream->error;
            return;
        }
        char dir[] = "/tmp/kem-svc-plugin-XXXXXX";
        if (!mkdtemp(dir))
        {
            c.error = "mkdtemp failed";
            return;
        }
        const std::string file = std::string(dir) + "/in.264";
        FILE* out = fopen(file.c_str(), "wb");
        if (out)
        {
            fwrite(c.stream->bytes.data(), 1, c.stream->bytes.size(), out);
            fclose(out);
        }
        // Big enough for P pictures alone, small enough to cut I pictures into FU-A.
        for (const std::string& d : CaptureFfmpegRtp(file, 1000))
        {
            RtpDatagram p;
            if (ParseRtp(d, &p))
            {
                c.packets.push_back(p);
                c.timestamps.insert(p.timestamp);
            }
        }
        RunCommand(std::string("rm -rf ") + dir);
    }
    static void TearDownTestSuite()
    {
        delete captured_;
        captured_ = nullptr;
    }
    void SetUp() override
    {
        if (!captured_->stream)
            GTEST_SKIP() << "ffmpeg or x264 not installed";
        ASSERT_TRUE(captured_->error.empty()) << captured_->error;
        ASSERT_EQ((size_t)kFrames, captured_->stream->reference.size());
        ASSERT_EQ((size_t)kFrames, captured_->timestamps.size());
    }
    const std::vector<RtpDatagram>& Packets() const { return captured_->packets; }
    const Bytes& Reference(int k) const { return captured_->stream->reference[k]; }
    // The picture index of a timestamp (no B pictures: decoding order is display order).
    int IndexOf(uint32_t timestamp) const
    {
        int k = 0;
        for (uint32_t t : captured_->timestamps)
        {
            if (t == timestamp)
                return k;
            ++k;
        }
        return -1;
    }

    static Captured* captured_;
};
Captured* KemH264SvcDecoderPlugInPeer::captured_ = nullptr;
} // namespace

// ffmpeg sends every kind the receive path takes; with duplicates and reordering but no loss,
// every picture comes out once and equals libavcodec's.
TEST_F(KemH264SvcDecoderPlugInPeer, FfmpegStreamThroughRelayEqualsLibavcodec)
{
    std::set<int> kinds;
    for (const RtpDatagram& p : Packets())
        kinds.insert(p.payload[0] & 0x1F);
    EXPECT_TRUE(kinds.count(24)) << "no STAP-A";
    EXPECT_TRUE(kinds.count(28)) << "no FU-A";
    EXPECT_TRUE(kinds.count(1) || kinds.count(5)) << "no single NAL unit " << ::testing::PrintToString(kinds);

    PlugInFixture f("H264", true);
    ASSERT_NE(nullptr, f.plugIn);
    ReplayThroughRelay(f, Packets(), {});
    const std::vector<svc_decoder_test::DeliveredFrame> frames = f.Frames();
    std::set<int> delivered;
    for (const auto& d : frames)
    {
        const int k = IndexOf(d.timestamp);
        ASSERT_GE(k, 0);
        EXPECT_TRUE(delivered.insert(k).second) << "picture " << k << " delivered twice";
        EXPECT_TRUE(d.samples == Reference(k)) << "picture " << k;
    }
    // The newest picture may still wait for what follows it.
    EXPECT_GE(delivered.size(), (size_t)kFrames - 1);
    EXPECT_EQ(0u, f.IntraRequests());
}

// A packet of picture 4 lost: once packets more than 4 newer are in, an intra picture is asked
// for; the pictures before the loss match, none is delivered twice, and from the next IDR
// picture (10) on they match again.
TEST_F(KemH264SvcDecoderPlugInPeer, LossAsksForIntraAndRecoversAtTheNextIdr)
{
    size_t lost = Packets().size();
    for (size_t i = 0; i < Packets().size(); ++i)
        if (IndexOf(Packets()[i].timestamp) == 4)
        {
            lost = i;
            break;
        }
    ASSERT_LT(lost, Packets().size());
    PlugInFixture f("H264", true);
    ASSERT_NE(nullptr, f.plugIn);
    ReplayThroughRelay(f, Packets(), {lost});
    EXPECT_GE(f.IntraRequests(), 1u);
    std::set<int> delivered;
    for (const auto& d : f.Frames())
    {
        const int k = IndexOf(d.timestamp);
        ASSERT_GE(k, 0);
        EXPECT_TRUE(delivered.insert(k).second) << "picture " << k << " delivered twice";
        if (k < 4 || k >= 10)
        {
            EXPECT_TRUE(d.samples == Reference(k)) << "picture " << k;
        }
    }
    for (int k = 0; k < 4; ++k)
        EXPECT_TRUE(delivered.count(k)) << "picture " << k;
    for (int k = 10; k < kFrames - 1; ++k)
        EXPECT_TRUE(delivered.count(k)) << "picture " << k;
}
