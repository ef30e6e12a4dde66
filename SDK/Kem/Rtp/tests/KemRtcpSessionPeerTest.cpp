// The RTCP session against real RTP stacks on loopback, on real timers: ffmpeg's receiver
// reports about a stream we send through the lossy relay, tshark's stream analysis of a
// stream ffmpeg sends us, and GStreamer's rtpbin (AVPF) retransmitting what we NACK and
// NACKing what it missed.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Os/KemByteOrder.h"
#include "Os/KemOs.h"
#include "Os/testing/KemTestCommands.h"
#include "Os/KemTime.h"
#include "Os/testing/KemTestWait.h"
#include "Os/testing/KemVirtualClock.h"
#include "Rtp/KemRtcpSession.h"
#include "Rtp/KemRtp.h"
#include "Rtp/KemRtpHeader.h"
#include "Rtp/testing/KemRtcpSessionTestSupport.h"
#include "Rtp/testing/KemRtpTestSupport.h"
#include "Transport/KemTimerLoop.h"
#include "tests/peers/KemPeerProcess.h"
#include "tests/peers/KemTestPath.h"

using kem_rtcp_test::Bytes;
using kem_rtcp_test::Header;

using kem_rtp_test::Child;
using kem_rtp_test::HaveTool;

namespace
{

constexpr KemTime kMs = KEM_TIME_NS_PER_MS;



sockaddr_in Loopback(uint16_t port)
{
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

int BoundSocket(uint16_t* port)
{
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a = Loopback(*port);
    if (bind(fd, (sockaddr*)&a, sizeof a) != 0)
    {
        close(fd);
        return -1;
    }
    socklen_t n = sizeof a;
    getsockname(fd, (sockaddr*)&a, &n);
    *port = ntohs(a.sin_port);
    const int size = 4 << 20;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    return fd;
}

// Two consecutive free ports, the first even, for a peer that binds them itself.
uint16_t FreePortPair()
{
    for (int attempt = 0; attempt < 200; ++attempt)
    {
        uint16_t p = 0;
        int fd = BoundSocket(&p);
        close(fd);
        p &= (uint16_t)~1u;
        uint16_t a = p, b = (uint16_t)(p + 1);
        int fa = BoundSocket(&a), fb = fa >= 0 ? BoundSocket(&b) : -1;
        if (fa >= 0)
            close(fa);
        if (fb >= 0)
            close(fb);
        if (fa >= 0 && fb >= 0)
            return p;
    }
    return 0;
}

struct ReportBlock
{
    uint32_t reporter;
    KemRtcpReportBlock block;
    KemTime rttEstimate8; // the session's smoothed estimate x 8 for the reporter after the compound
    KemTime arrival;      // when the compound arrived (monotonic)
    KemTime srSent;       // when the SR its LSR names left (monotonic), 0 when unknown
};

// One RTCP session on real timers whose network packets go to a UDP destination and whose
// received RTCP is read from a socket by a thread of its own.
class LiveSession
{
public:
    LiveSession(uint32_t profile, KemTime interval, uint32_t clockRate, int rtcpFd, uint16_t rtcpTo)
        : fd_(rtcpFd), to_(Loopback(rtcpTo))
    {
        KemAllocator* a = KemAllocatorGetDefault();
        ok_ = KemTimerLoopConstruct(&loop_, "RtcpPeerTimers", 0, 1, a) && KemMutexConstruct(&lock_);
        ok_ = ok_ && KemRtcpSessionConstruct(&s, profile, 1, &OnSend, &OnReceived, nullptr, nullptr,
                                             KemTimerLoopGetTimerManager(&loop_), interval, clockRate, 256000, this,
                                             &lock_, a);
    }
    ~LiveSession()
    {
        stop_ = true;
        if (reader_.joinable())
            reader_.join();
        if (ok_)
        {
            KemRtcpSessionStopRtcp(&s);
            KemRtcpSessionDestruct(&s);
        }
        KemMutexDestruct(&lock_);
        KemTimerLoopStop(&loop_);
        KemTimerLoopDestruct(&loop_);
    }
    bool ok() const { return ok_; }
    // Reads RTCP from the socket into the session; raw sees every datagram first.
    void StartReading(std::function<void(const std::string&)> raw = nullptr)
    {
        raw_ = std::move(raw);
        reader_ = std::thread(
            [this]
            {
                char buf[2048];
                while (!stop_)
                {
                    pollfd p = {fd_, POLLIN, 0};
                    if (poll(&p, 1, 20) != 1)
                        continue;
                    const ssize_t n = recv(fd_, buf, sizeof buf, 0);
                    if (n <= 0)
                        continue;
                    const std::string bytes(buf, (size_t)n);
                    {
                        std::lock_guard<std::mutex> g(m_);
                        arrival_ = KemTimeGetCurrentMonotonicTime();
                    }
                    if (raw_)
                        raw_(bytes);
                    Bytes b(bytes);
                    KemRtcpSessionRtcpReceived(&s, &b.b);
                }
            });
    }
    std::vector<ReportBlock> Blocks()
    {
        std::lock_guard<std::mutex> g(m_);
        return blocks_;
    }
    // Sequence numbers named by received generic NACKs about a media source.
    std::set<uint16_t> Nacked(uint32_t media)
    {
        std::lock_guard<std::mutex> g(m_);
        std::set<uint16_t> out;
        for (const auto& n : nacks_)
            if (n.first == media)
                out.insert(n.second);
        return out;
    }
    uint64_t sent() const { return sent_; }
    // Ends the reading thread, so that what was read stays as it is.
    void StopReadingForTest()
    {
        stop_ = true;
        if (reader_.joinable())
            reader_.join();
    }

    KemRtcpSession s;

private:
    static LiveSession* Self(KemRtcpSession* s) { return static_cast<LiveSession*>(s->userData); }
    static void OnSend(KemRtcpSession* s, const KemString* p)
    {
        LiveSession* self = Self(s);
        const uint8_t* bytes = reinterpret_cast<const uint8_t*>(KemStringGetCStr(p));
        if (KemStringGetLength(p) >= 28 && bytes[1] == KemRtcpTypeSr)
        {
            // When the SR that a report's LSR names left: the middle 32 bits of its NTP time.
            const uint32_t lsr = KemReadBe32(bytes + 10);
            std::lock_guard<std::mutex> g(self->m_);
            self->srSent_[lsr] = KemTimeGetCurrentMonotonicTime();
        }
        sendto(self->fd_, KemStringGetCStr(p), KemStringGetLength(p), 0, (const sockaddr*)&self->to_, sizeof self->to_);
        ++self->sent_;
    }
    static bool OnReceived(KemRtcpSession* s, const KemRtcpSubpacket* r)
    {
        LiveSession* self = Self(s);
        if (r->packetType == KemRtcpTypeSr || r->packetType == KemRtcpTypeRr)
        {
            const uint32_t reporter = r->packetType == KemRtcpTypeSr ? r->sr.ssrc : r->rr.ssrc;
            const KemVector_KemRtcpReportBlock* v =
                r->packetType == KemRtcpTypeSr ? &r->sr.reportBlocks : &r->rr.reportBlocks;
            KemTime estimate8 = KEM_RTCP_TIME_NOT_SET;
            {
                KemMutexGuard g(s->lock);
                const KemUint key = reporter;
                auto* n = KemUnordered_KemUint__KemRtcpRemoteMemberFind(&s->remoteMembers, &key);
                if (n != KemUnordered_KemUint__KemRtcpRemoteMemberEnd(&s->remoteMembers))
                    estimate8 = n->value.second.rttEstimate8;
            }
            std::lock_guard<std::mutex> g(self->m_);
            for (const KemRtcpReportBlock* b = v->begin; b != v->end; ++b)
            {
                const auto sent = self->srSent_.find(b->lastSr);
                self->blocks_.push_back(
                    {reporter, *b, estimate8, self->arrival_, sent == self->srSent_.end() ? 0 : sent->second});
            }
        }
        else if (r->packetType == KemRtcpTypeRtpfb && r->feedback.fmt == KemRtcpRtpfbFmtGenericNack)
        {
            std::lock_guard<std::mutex> g(self->m_);
            self->nacks_.emplace_back(r->nack.mediaSsrc, r->nack.pid);
            for (int bit = 0; bit < 16; ++bit)
                if (r->nack.blp & (1 << bit))
                    self->nacks_.emplace_back(r->nack.mediaSsrc, (uint16_t)(r->nack.pid + bit + 1));
        }
        return true;
    }

    int fd_;
    sockaddr_in to_;
    bool ok_ = false;
    KemTimerLoop loop_;
    KemMutex lock_;
    std::atomic<bool> stop_{false};
    std::atomic<uint64_t> sent_{0};
    std::thread reader_;
    std::function<void(const std::string&)> raw_;
    std::mutex m_;
    std::vector<ReportBlock> blocks_;
    std::vector<std::pair<uint32_t, uint16_t>> nacks_;
    std::map<uint32_t, KemTime> srSent_;
    KemTime arrival_ = 0;
};

// An RTP packet written by our header writer.
std::string RtpPacket(uint32_t ssrc, uint16_t seq, uint32_t ts, uint8_t pt, const std::string& payload, KemRtpHeader* h)
{
    h->ssrc = ssrc;
    h->sequenceNumber = seq;
    h->timestamp = ts;
    h->payloadType = pt;
    std::string out(KemRtpHeaderGetSize(h), '\0');
    KemRtpHeaderWrite(h, (uint8_t*)&out[0]);
    return out + payload;
}

class RtcpSessionPeerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(KemOsInitialize());
        ASSERT_TRUE(KemRtpInitialize());
    }
    void TearDown() override { KemOsUninitialize(); }
    static void SetCname(KemRtcpSession* s, uint32_t ssrc, const char* text)
    {
        KemString cname;
        KemStringConstructCStr(&cname, text, KemAllocatorGetDefault());
        KemRtcpSessionSetLocalMemberSdesItem(s, ssrc, KemRtcpSdesItemCname, &cname);
        KemStringDestruct(&cname);
    }
};

#ifdef KEM_LOSSY_RELAY

// The least of an RTSP server that ffmpeg's RTSP client plays a stream from over UDP: its
// receiver reports go to the server's RTCP port, which the SDP and file paths never write to.
// setup(client RTP port, client RTCP port) returns the server's RTP port (RTCP: the next one).
class MiniRtspServer
{
public:
    explicit MiniRtspServer(std::function<uint16_t(uint16_t, uint16_t)> setup) : setup_(std::move(setup))
    {
        listener_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a = Loopback(0);
        bind(listener_, (sockaddr*)&a, sizeof a);
        socklen_t n = sizeof a;
        getsockname(listener_, (sockaddr*)&a, &n);
        port_ = ntohs(a.sin_port);
        listen(listener_, 1);
        thread_ = std::thread([this] { Run(); });
    }
    ~MiniRtspServer()
    {
        stop_ = true;
        thread_.join();
        close(listener_);
    }
    uint16_t port() const { return port_; }
    bool WaitPlaying() { return playing_.Wait(); }

private:
    void Run()
    {
        int c = -1;
        while (!stop_ && c < 0)
        {
            pollfd p = {listener_, POLLIN, 0};
            if (poll(&p, 1, 50) == 1)
                c = accept(listener_, nullptr, nullptr);
        }
        std::string in;
        char buf[4096];
        while (!stop_ && c >= 0)
        {
            pollfd p = {c, POLLIN, 0};
            if (poll(&p, 1, 50) != 1)
                continue;
            const ssize_t n = recv(c, buf, sizeof buf, 0);
            if (n <= 0)
                break;
            in.append(buf, (size_t)n);
            for (size_t end; (end = in.find("\r\n\r\n")) != std::string::npos;)
            {
                const std::string request = in.substr(0, end + 4);
                in.erase(0, end + 4);
                const std::string reply = Answer(request);
                send(c, reply.data(), reply.size(), MSG_NOSIGNAL);
            }
        }
        if (c >= 0)
            close(c);
    }
    static std::string Header(const std::string& request, const std::string& name)
    {
        const size_t at = request.find("\r\n" + name + ":");
        if (at == std::string::npos)
            return "";
        size_t from = at + 3 + name.size();
        while (request[from] == ' ')
            ++from;
        return request.substr(from, request.find("\r\n", from) - from);
    }
    std::string Answer(const std::string& request)
    {
        const std::string method = request.substr(0, request.find(' '));
        std::string reply = "RTSP/1.0 200 OK\r\nCSeq: " + Header(request, "CSeq") + "\r\n";
        if (method == "DESCRIBE")
        {
            const std::string sdp = "v=0\r\no=- 0 0 IN IP4 127.0.0.1\r\ns=rtcp\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
                                    "m=audio 0 RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\na=control:track1\r\n";
            reply += "Content-Base: rtsp://127.0.0.1:" + std::to_string(port_) +
                     "/stream/\r\nContent-Type: application/sdp\r\nContent-Length: " + std::to_string(sdp.size()) +
                     "\r\n\r\n" + sdp;
            return reply;
        }
        if (method == "SETUP")
        {
            const std::string transport = Header(request, "Transport");
            const size_t at = transport.find("client_port=");
            const uint16_t rtp = at == std::string::npos ? 0 : (uint16_t)atoi(transport.c_str() + at + 12);
            const size_t dash = transport.find('-', at);
            const uint16_t rtcp = dash == std::string::npos ? 0 : (uint16_t)atoi(transport.c_str() + dash + 1);
            const uint16_t server = rtp && rtcp ? setup_(rtp, rtcp) : 0;
            if (!server)
                return "RTSP/1.0 461 Unsupported Transport\r\nCSeq: " + Header(request, "CSeq") + "\r\n\r\n";
            reply += "Session: 4242;timeout=60\r\nTransport: RTP/AVP/UDP;unicast;client_port=" + std::to_string(rtp) +
                     "-" + std::to_string(rtcp) + ";server_port=" + std::to_string(server) + "-" +
                     std::to_string(server + 1) + "\r\n\r\n";
            return reply;
        }
        if (method == "PLAY")
        {
            reply += "Session: 4242\r\nRange: npt=0.000-\r\n\r\n";
            playing_.Set();
            return reply;
        }
        if (method == "OPTIONS")
            return reply + "Public: DESCRIBE, SETUP, TEARDOWN, PLAY, OPTIONS, GET_PARAMETER\r\n\r\n";
        return reply + "Session: 4242\r\n\r\n";
    }

    std::function<uint16_t(uint16_t, uint16_t)> setup_;
    int listener_ = -1;
    uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    KemTestEvent playing_;
    std::thread thread_;
};

// The kernel's count of datagrams it dropped for a full receive buffer, all UDP sockets of this
// network namespace (/proc/net/snmp "Udp: ... RcvbufErrors"); 0 when unreadable.
static uint64_t UdpReceiveBufferErrors()
{
    std::ifstream in("/proc/net/snmp");
    std::string names, values, line;
    while (std::getline(in, line))
        if (line.rfind("Udp: ", 0) == 0)
        {
            if (names.empty())
                names = line;
            else
            {
                values = line;
                break;
            }
        }
    std::istringstream n(names), v(values);
    std::string name, value;
    while (n >> name && v >> value)
        if (name == "RcvbufErrors")
            return std::stoull(value);
    return 0;
}

// We send a stream through the relay, which drops some of its datagrams and delays every
// datagram 40 ms each way; ffmpeg plays it over RTSP and answers with receiver reports of its
// own code. Its figures match the drops, and our round trip from its LSR and DLSR is the one
// measured on the wire (but for the time between stamping and sending our SR), never below
// the relay's 80 ms.
TEST_F(RtcpSessionPeerTest, FfmpegReceiverReportsMatchTheRelayDropsAndDelay)
{
    if (!HaveTool("ffmpeg"))
        GTEST_SKIP() << "ffmpeg not installed";
    const std::vector<int> drops = {150, 151, 300, 420, 421, 422, 700};
    std::string dropList;
    for (int d : drops)
        dropList += (dropList.empty() ? "" : ",") + std::to_string(d);
    KemPeerProcess rtpRelay, rtcpRelay;
    MiniRtspServer rtsp(
        [&](uint16_t clientRtp, uint16_t clientRtcp) -> uint16_t
        {
            // The relays take the server's ports: RTP, and RTCP on the next one (where ffmpeg reports).
            const uint16_t pair = FreePortPair();
            if (!pair ||
                !rtpRelay.Start(KEM_LOSSY_RELAY, {"--target", std::to_string(clientRtp), "--port", std::to_string(pair),
                                                  "--drop", dropList, "--fixed-delay-ms", "40"}) ||
                !rtcpRelay.Start(KEM_LOSSY_RELAY, {"--target", std::to_string(clientRtcp), "--port",
                                                   std::to_string(pair + 1), "--fixed-delay-ms", "40"}))
                return 0;
            return pair;
        });
    char url[64];
    snprintf(url, sizeof url, "rtsp://127.0.0.1:%u/stream", rtsp.port());
    Child ffmpeg(
        {"ffmpeg", "-hide_banner", "-loglevel", "error", "-rtsp_transport", "udp", "-i", url, "-f", "null", "-"});
    ASSERT_TRUE(ffmpeg.Started());
    ASSERT_TRUE(rtsp.WaitPlaying());

    uint16_t rtpPort = 0, rtcpPort = 0;
    const int rtpFd = BoundSocket(&rtpPort), rtcpFd = BoundSocket(&rtcpPort);
    ASSERT_GE(rtpFd, 0);
    ASSERT_GE(rtcpFd, 0);
    const uint32_t ssrc = 0x5EED0000;
    {
        LiveSession live(KEM_RTCP_PROFILE_AVPF, 500 * kMs, 8000, rtcpFd, rtcpRelay.port());
        ASSERT_TRUE(live.ok());
        SetCname(&live.s, ssrc, "sender@127.0.0.1");
        live.StartReading();
        KemRtpHeader h;
        KemRtpHeaderConstruct(&h, KemAllocatorGetDefault());
        const sockaddr_in to = Loopback(rtpRelay.port());
        const std::string payload(1400, '\x55');
        const uint16_t first = 1000;
        const int kSpacingMs = getenv("KEM_SP") ? atoi(getenv("KEM_SP")) : 5;
        const int count = getenv("KEM_N") ? atoi(getenv("KEM_N")) : 1000;
        const uint64_t kernelDropsBefore = UdpReceiveBufferErrors();
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < count; ++i)
        {
            const std::string pkt = RtpPacket(ssrc, (uint16_t)(first + i), (uint32_t)i * 1400, 0, payload, &h);
            // One association of RTP and NTP time, at the first packet: the NTP clock of our SRs then
            // runs on the monotonic clock alone, as the wire figures below do.
            KemRtcpSessionRtpSent(&live.s, &h, payload.data(), (uint32_t)payload.size(),
                                  i == 0 ? KemTimeGetCurrentWallClockTime() : KEM_RTCP_TIME_NOT_SET);
            sendto(rtpFd, pkt.data(), pkt.size(), 0, (const sockaddr*)&to, sizeof to);
            if (i == 0)
            {
                ASSERT_TRUE(KemRtcpSessionStartRtcp(&live.s)); // the first compound is an SR
            }
            // Media pacing, 5 ms a packet: ffmpeg reads its RTCP socket only while its RTP socket
            // is empty, so a backlog of RTP would hold our SR back and lengthen the round trip.
            std::this_thread::sleep_until(start + std::chrono::milliseconds(kSpacingMs * (i + 1)));
        }
        KemRtpHeaderDestruct(&h);
        auto reports = [&]
        {
            std::vector<ReportBlock> out;
            for (const ReportBlock& b : live.Blocks())
                if (b.block.ssrc == ssrc && b.block.lastSr != 0)
                    out.push_back(b);
            return out;
        };
        ASSERT_TRUE(KemTestWaitUntil([&] { return reports().size() >= 3; }, std::chrono::seconds(20),
                                     std::chrono::milliseconds(20)))
            << live.Blocks().size() << " blocks";
        const std::vector<ReportBlock> got = reports();
        // A starved receiver (ffmpeg or the relay on a loaded machine) loses datagrams of its own
        // to a full receive buffer: ffmpeg rightly counts them too, and the kernel counts them.
        const uint64_t kernelDrops = UdpReceiveBufferErrors() - kernelDropsBefore;
        // ffmpeg counts from its first packet (the one its probation takes as the base).
        uint32_t prevHighest = first, prevLost = 0, prevReported = 0;
        KemTime prevEstimate8 = KEM_RTCP_TIME_NOT_SET, least = INT64_MAX;
        std::string samples;
        for (const ReportBlock& r : got)
        {
            const uint32_t highest = r.block.extendedHighestSequence;
            ASSERT_GT(highest, first);
            ASSERT_LT(highest, (uint32_t)first + count);
            uint32_t lost = 0;
            for (int d : drops)
                lost += first + (uint32_t)d <= highest;
            if (kernelDrops == 0)
            {
                EXPECT_EQ(r.block.cumulativeLost, lost) << "highest " << highest;
            }
            else
            {
                EXPECT_GE(r.block.cumulativeLost, lost) << "highest " << highest;
                EXPECT_LE(r.block.cumulativeLost, lost + kernelDrops) << "highest " << highest;
            }
            const uint32_t expectedInterval = highest - prevHighest, lostInterval = lost - prevLost;
            if (expectedInterval && r.block.cumulativeLost == lost && prevReported == prevLost)
            {
                EXPECT_EQ(r.block.fractionLost, (lostInterval << 8) / expectedInterval) << "highest " << highest;
            }
            prevHighest = highest;
            prevLost = lost;
            prevReported = r.block.cumulativeLost;
            EXPECT_EQ(r.reporter, ssrc + 1);
            // The sample this report gave, out of the smoothed estimate before and after it.
            ASSERT_NE(r.rttEstimate8, KEM_RTCP_TIME_NOT_SET);
            const KemTime sample = prevEstimate8 == KEM_RTCP_TIME_NOT_SET
                                       ? r.rttEstimate8 / 8
                                       : r.rttEstimate8 - prevEstimate8 + prevEstimate8 / 8;
            prevEstimate8 = r.rttEstimate8;
            // The same round trip measured on the wire: our SR left, ffmpeg held it DLSR, its
            // report arrived.
            ASSERT_NE(r.srSent, 0);
            const KemTime wire =
                r.arrival - r.srSent - (KemTime)(((uint64_t)r.block.delaySinceLastSr * 1000000000) >> 16);
            // The SR is stamped before it leaves, so the sample exceeds the wire figure by the
            // time between the two, which a loaded machine stretches to milliseconds; the
            // session takes its arrival time from its own clock read, which a loaded machine may
            // put a few milliseconds before this thread's stamp after recv (1.7 ms seen). Reading
            // LSR or DLSR wrong would be off by a report interval or more.
            EXPECT_GE(sample, wire - 5 * kMs) << "report about " << highest;
            EXPECT_LE(sample, wire + (getenv("KEM_RTCP_STRICT_RTT") ? 1 : 20) * kMs) << "report about " << highest;
            // Never below the relay's delay; above it by the wake-up latency of the three
            // processes on the path, which a loaded machine stretches without limit.
            EXPECT_GE(sample, 80 * kMs - 100000) << "report about " << highest;
            least = std::min(least, sample);
            samples += std::to_string((double)sample / kMs) + " ms ";
        }
        // How close the best sample comes to the relay's delay measures the machine, not the
        // session (the wire figures above check the session): only on request, on a quiet one.
        if (getenv("KEM_RTCP_STRICT_RTT"))
        {
            EXPECT_LE(least, 81 * kMs) << samples;
        }
        printf("round trips through the 80 ms relay: %s\n", samples.c_str());
        EXPECT_GT(prevLost, 0u);
    }
    close(rtpFd);
    close(rtcpFd);
    ffmpeg.Stop();
}

// ffmpeg sends a stream to us through the relay, which drops some datagrams; we account what
// arrives and write a pcap of it with the arrival times our session used. tshark's RTP stream
// analysis finds the same loss exactly and the same jitter within the rounding of RTP units.
TEST_F(RtcpSessionPeerTest, TsharkStreamAnalysisAgreesWithOurReportBlocks)
{
    if (!HaveTool("ffmpeg") || !HaveTool("tshark"))
        GTEST_SKIP() << "ffmpeg or tshark not installed";
    uint16_t rtpPort = 0, junkPort = 0;
    const int rtpFd = BoundSocket(&rtpPort), junkFd = BoundSocket(&junkPort);
    ASSERT_GE(rtpFd, 0);
    KemPeerProcess relay;
    ASSERT_TRUE(relay.Start(KEM_LOSSY_RELAY, {"--target", std::to_string(rtpPort), "--drop", "30,31,77,150,151,152"}));
    char url[160];
    snprintf(url, sizeof url, "rtp://127.0.0.1:%u?pkt_size=172&rtcpport=%u", relay.port(), junkPort);
    Child ffmpeg({"ffmpeg", "-hide_banner", "-loglevel", "error", "-re", "-f", "lavfi", "-i",
                  "sine=frequency=440:duration=5", "-c:a", "pcm_mulaw", "-ar", "8000", "-ac", "1", "-f", "rtp", url});
    ASSERT_TRUE(ffmpeg.Started());

    // The session's clock is set to each arrival, rounded to the microseconds a pcap keeps.
    KemVirtualClock clock{KemVirtualClock::RealNow()}; // packets arrive through real sockets
    KemTimerManager manager;
    ASSERT_TRUE(KemTimerManagerConstruct(&manager, 4, 1, KemAllocatorGetDefault()));
    KemTimerManagerSetClock(&manager, clock.clock());
    KemMutex lock;
    ASSERT_TRUE(KemMutexConstruct(&lock));
    KemRtcpSession s;
    static std::vector<std::string> sent;
    sent.clear();
    ASSERT_TRUE(KemRtcpSessionConstruct(
        &s, KEM_RTCP_PROFILE_AVP, 1, [](KemRtcpSession*, const KemString* p) { sent.push_back(kem_rtp_test::Of(p)); },
        nullptr, nullptr, nullptr, &manager, 0, 8000, 64000, nullptr, &lock, KemAllocatorGetDefault()));
    SetCname(&s, 0x1000, "receiver@127.0.0.1");
    std::vector<std::pair<KemTime, std::string>> arrivals;
    std::vector<double> jitters; // ms, after each packet
    uint32_t source = 0;
    KemRtpHeader h;
    KemRtpHeaderConstruct(&h, KemAllocatorGetDefault());
    char buf[2048];
    for (bool ended = false;;)
    {
        pollfd p = {rtpFd, POLLIN, 0};
        if (poll(&p, 1, 300) != 1)
        {
            if (ended)
                break;
            ended = ffmpeg.WaitExit(0);
            ASSERT_LT(arrivals.size(), 100000u);
            continue;
        }
        const ssize_t n = recv(rtpFd, buf, sizeof buf, 0);
        if (n <= 0)
            continue;
        const KemTime at = KemTimeGetCurrentMonotonicTime() / 1000 * 1000;
        clock.Set(at);
        KemDataBuffer packet, payload;
        KemDataBufferConstruct(&packet, (uint32_t)n, KemAllocatorGetDefault());
        memcpy(packet.data, buf, (size_t)n);
        packet.length = (uint32_t)n;
        KemDataBufferConstruct(&payload, 0, nullptr);
        const bool parsed = KemRtpHeaderParseNoTime(&h, &packet, &payload);
        KemDataBufferDestruct(&payload);
        KemDataBufferDestruct(&packet);
        if (!parsed)
            continue;
        source = h.ssrc;
        KemRtcpSessionRtpReceived(&s, &h, nullptr);
        arrivals.emplace_back(at, std::string(buf, (size_t)n));
        KemMutexLock(&lock);
        const KemRtcpRemoteMember* m =
            &KemUnordered_KemUint__KemRtcpRemoteMemberFind(&s.remoteMembers, &source)->value.second;
        jitters.push_back((double)(m->jitter >> 4) / 8.0);
        KemMutexUnlock(&lock);
    }
    KemRtpHeaderDestruct(&h);
    ASSERT_GT(arrivals.size(), 150u);
    // Our report block about the stream.
    ASSERT_TRUE(KemRtcpSessionStartRtcp(&s));
    clock.AdvanceAndExecute(&manager, 0);
    ASSERT_EQ(sent.size(), 1u);
    KemRtcpPacket compound;
    KemRtcpPacketConstruct(&compound, KemAllocatorGetDefault());
    ASSERT_TRUE(KemRtcpPacketAssignFromBytes(&compound, (const uint8_t*)sent[0].data(), (uint32_t)sent[0].size()));
    const KemRtcpSubpacket* rr = KemRtcpPacketAt(&compound, 0);
    ASSERT_EQ(rr->packetType, KemRtcpTypeRr);
    ASSERT_EQ(KemVector_KemRtcpReportBlockSize(&rr->rr.reportBlocks), 1u);
    const KemRtcpReportBlock block = rr->rr.reportBlocks.begin[0];
    KemRtcpPacketDestruct(&compound);
    KemRtcpSessionStopRtcp(&s);
    KemRtcpSessionDestruct(&s);
    KemMutexDestruct(&lock);
    KemTimerManagerDestruct(&manager);
    close(rtpFd);
    close(junkFd);
    EXPECT_EQ(block.ssrc, source);
    EXPECT_EQ(block.cumulativeLost, 6u);

    // A pcap (raw IPv4) of what arrived, with the arrival times.
    std::string pcap;
    auto le32 = [&](uint32_t v)
    {
        for (int i = 0; i < 4; ++i)
            pcap.push_back((char)(v >> (8 * i)));
    };
    le32(0xA1B2C3D4);
    pcap += std::string("\x02\x00\x04\x00", 4);
    le32(0);
    le32(0);
    le32(65535);
    le32(228);
    for (const auto& a : arrivals)
    {
        std::string ip = kem_rtp_test::Hex("45 00 00 00 00 00 40 00 40 11 00 00 7F 00 00 01 7F 00 00 01");
        const uint16_t total = (uint16_t)(28 + a.second.size());
        ip[2] = (char)(total >> 8), ip[3] = (char)total;
        uint32_t sum = 0;
        for (int i = 0; i < 20; i += 2)
            sum += (uint8_t)ip[i] << 8 | (uint8_t)ip[i + 1];
        sum = (sum & 0xFFFF) + (sum >> 16);
        sum = ~sum & 0xFFFF;
        ip[10] = (char)(sum >> 8), ip[11] = (char)sum;
        const uint16_t udpLength = (uint16_t)(8 + a.second.size());
        const std::string udp = kem_rtp_test::Hex("30 39 13 8C") +
                                std::string{(char)(udpLength >> 8), (char)udpLength} + kem_rtp_test::Hex("00 00");
        const std::string frame = ip + udp + a.second;
        const KemTime us = a.first / 1000;
        le32((uint32_t)(us / 1000000));
        le32((uint32_t)(us % 1000000));
        le32((uint32_t)frame.size());
        le32((uint32_t)frame.size());
        pcap += frame;
    }
    char path[] = "/tmp/kem-rtcp-XXXXXX.pcap";
    const int fd = mkstemps(path, 5);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, pcap.data(), pcap.size()), (ssize_t)pcap.size());
    close(fd);
    const std::string out =
        RunOutput(std::string("tshark -q -n -r ") + path + " -d udp.port==5004,rtp -z rtp,streams 2>/dev/null");
    unlink(path);
    // "127.0.0.1 12345 127.0.0.1 5004 0x... g711U 246 6 (2.4%) min mean max delta, min mean max jitter ..."
    char ssrcText[16];
    snprintf(ssrcText, sizeof ssrcText, "0x%08X", source);
    const size_t at = out.find(ssrcText);
    ASSERT_NE(at, std::string::npos) << ssrcText << "\n" << out;
    std::istringstream line(out.substr(at, out.find('\n', at) - at));
    std::string ssrcField, payloadName, lossPercent;
    long packets = 0, lost = -1;
    double minDelta, meanDelta, maxDelta, minJitter, meanJitter, maxJitter;
    line >> ssrcField >> payloadName >> packets >> lost >> lossPercent >> minDelta >> meanDelta >> maxDelta >>
        minJitter >> meanJitter >> maxJitter;
    ASSERT_TRUE(line) << out;
    EXPECT_EQ(packets, (long)arrivals.size());
    EXPECT_EQ(lost, (long)block.cumulativeLost) << out;
    // Jitter in ms; ours counts whole RTP units of 1/8000 s, so it may differ by a unit or two.
    double ourMax = 0, ourSum = 0;
    for (double j : jitters)
    {
        ourMax = std::max(ourMax, j);
        ourSum += j;
    }
    EXPECT_NEAR(ourMax, maxJitter, 0.25) << out;
    EXPECT_NEAR(ourSum / (double)jitters.size(), meanJitter, 0.25) << out;
    EXPECT_NEAR((double)block.jitter / 8.0, jitters.back(), 1e-9);
}

#endif

// GStreamer's rtpbin sends a stream with rtprtxsend (AVPF); we withhold three packets from our
// session, NACK them, and rtprtxsend retransmits exactly those.
TEST_F(RtcpSessionPeerTest, GstreamerRetransmitsExactlyWhatWeNack)
{
    if (!HaveTool("gst-launch-1.0"))
        GTEST_SKIP() << "gst-launch-1.0 not installed";
    uint16_t rtpPort = 0, rtcpPort = 0;
    const int rtpFd = BoundSocket(&rtpPort), rtcpFd = BoundSocket(&rtcpPort);
    ASSERT_GE(rtpFd, 0);
    ASSERT_GE(rtcpFd, 0);
    const uint16_t gstRtcp = FreePortPair();
    const uint32_t media = 0x12345678;
    Child gst({"gst-launch-1.0",
               "-q",
               "rtpbin",
               "name=b",
               "rtp-profile=avpf",
               "audiotestsrc",
               "is-live=true",
               "samplesperbuffer=160",
               "!",
               "mulawenc",
               "!",
               "rtppcmupay",
               "pt=0",
               "ssrc=" + std::to_string(media),
               "!",
               "rtprtxsend",
               "payload-type-map=application/x-rtp-pt-map,0=(uint)97",
               "max-size-packets=1000",
               "!",
               "b.send_rtp_sink_0",
               "b.send_rtp_src_0",
               "!",
               "udpsink",
               "host=127.0.0.1",
               "port=" + std::to_string(rtpPort),
               "sync=false",
               "async=false",
               "b.send_rtcp_src_0",
               "!",
               "udpsink",
               "host=127.0.0.1",
               "port=" + std::to_string(rtcpPort),
               "sync=false",
               "async=false",
               "udpsrc",
               "address=127.0.0.1",
               "port=" + std::to_string(gstRtcp),
               "!",
               "b.recv_rtcp_sink_0"});
    ASSERT_TRUE(gst.Started());
    LiveSession live(KEM_RTCP_PROFILE_AVPF, 1000 * kMs, 8000, rtcpFd, gstRtcp);
    ASSERT_TRUE(live.ok());
    SetCname(&live.s, 0x1000, "receiver@127.0.0.1");
    live.StartReading();
    ASSERT_TRUE(KemRtcpSessionStartRtcp(&live.s));

    std::set<uint16_t> withheld, retransmitted;
    bool haveBase = false, windowSet = false;
    uint16_t base = 0, expectedNext = 0;
    KemRtpHeader h;
    KemRtpHeaderConstruct(&h, KemAllocatorGetDefault());
    char buf[2048];
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline &&
           !(withheld.size() == 3 && retransmitted == withheld && (uint16_t)(expectedNext - base) > 120))
    {
        pollfd p = {rtpFd, POLLIN, 0};
        if (poll(&p, 1, 50) != 1)
            continue;
        const ssize_t n = recv(rtpFd, buf, sizeof buf, 0);
        KemDataBuffer packet, payload;
        KemDataBufferConstruct(&packet, (uint32_t)n, KemAllocatorGetDefault());
        memcpy(packet.data, buf, (size_t)n);
        packet.length = (uint32_t)n;
        KemDataBufferConstruct(&payload, 0, nullptr);
        if (KemRtpHeaderParse(&h, &packet, &payload))
        {
            if (h.payloadType == 97 && payload.length >= 2)
            {
                // RTX (RFC 4588): the original sequence number leads the payload.
                const uint16_t osn = (uint16_t)(payload.data[0] << 8 | payload.data[1]);
                retransmitted.insert(osn);
                KemRtcpSessionClearNack(&live.s, media, osn);
            }
            else if (h.payloadType == 0 && h.ssrc == media)
            {
                const uint16_t seq = h.sequenceNumber;
                if (!haveBase)
                {
                    haveBase = true;
                    base = expectedNext = seq;
                }
                const uint16_t offset = (uint16_t)(seq - base);
                if ((offset == 30 || offset == 31 || offset == 60) && !withheld.count(seq))
                    withheld.insert(seq); // the test keeps it from the session
                else
                {
                    // NACKs for a gap first: the packet that shows it lets them go early.
                    if (windowSet)
                        for (uint16_t missing = expectedNext; (int16_t)(seq - missing) > 0; ++missing)
                        {
                            EXPECT_TRUE(KemRtcpSessionSendNack(&live.s, media, missing));
                        }
                    KemRtcpSessionRtpReceived(&live.s, &h, &payload);
                    if (!windowSet)
                        windowSet = KemRtcpSessionSetNackWindow(&live.s, media, 128);
                    if ((int16_t)(seq + 1 - expectedNext) > 0)
                        expectedNext = (uint16_t)(seq + 1);
                }
            }
        }
        KemDataBufferDestruct(&payload);
        KemDataBufferDestruct(&packet);
    }
    KemRtpHeaderDestruct(&h);
    gst.Stop();
    EXPECT_EQ(withheld.size(), 3u);
    EXPECT_EQ(retransmitted, withheld);
    EXPECT_GT(KemRtcpSessionGetNackCount(&live.s, media), 0u);
    close(rtpFd);
    close(rtcpFd);
}

// We send a stream with losses to GStreamer's rtpbin (AVPF, retransmission requests on); its
// NACKs, several entries each, reach our session's rtcpReceived naming exactly the packets they
// name on the wire: every packet we withheld, and the packets GStreamer expected before the
// burst that carried them arrived.
TEST_F(RtcpSessionPeerTest, GstreamerNacksReachOurCallbackNamingWhatItMissed)
{
    if (!HaveTool("gst-launch-1.0"))
        GTEST_SKIP() << "gst-launch-1.0 not installed";
    uint16_t rtcpPort = 0;
    const int rtcpFd = BoundSocket(&rtcpPort);
    ASSERT_GE(rtcpFd, 0);
    const uint16_t gstPorts = FreePortPair();
    const std::string caps = "application/x-rtp,media=audio,clock-rate=8000,encoding-name=PCMU,payload=0";
    Child gst({"gst-launch-1.0",
               "-q",
               "rtpbin",
               "name=b",
               "rtp-profile=avpf",
               "do-retransmission=true",
               "latency=200",
               "udpsrc",
               "address=127.0.0.1",
               "port=" + std::to_string(gstPorts),
               "caps=" + caps,
               "!",
               "b.recv_rtp_sink_0",
               "b.",
               "!",
               "rtppcmudepay",
               "!",
               "fakesink",
               "sync=false",
               "udpsrc",
               "address=127.0.0.1",
               "port=" + std::to_string(gstPorts + 1),
               "!",
               "b.recv_rtcp_sink_0",
               "b.send_rtcp_src_0",
               "!",
               "udpsink",
               "host=127.0.0.1",
               "port=" + std::to_string(rtcpPort),
               "sync=false",
               "async=false"});
    ASSERT_TRUE(gst.Started());
    const uint32_t ssrc = 0x11223344;
    // Our own reports stay here: with them GStreamer's session sends each request at once in a
    // NACK of its own, without them it gathers the requests of a burst into one.
    uint16_t quietPort = 0;
    const int quietFd = BoundSocket(&quietPort);
    LiveSession live(KEM_RTCP_PROFILE_AVPF, 500 * kMs, 8000, rtcpFd, quietPort);
    ASSERT_TRUE(live.ok());
    SetCname(&live.s, ssrc, "sender@127.0.0.1");
    // The NACK entries as GStreamer wrote them, read from the bytes by the test itself.
    std::mutex wireLock;
    std::set<uint16_t> onWire;
    std::atomic<bool> multiEntry{false};
    live.StartReading(
        [&](const std::string& bytes)
        {
            for (size_t pos = 0; pos + 4 <= bytes.size();)
            {
                const size_t len = 4 * (((uint8_t)bytes[pos + 2] << 8 | (uint8_t)bytes[pos + 3]) + 1);
                if (pos + len > bytes.size())
                    break;
                const uint8_t* b = (const uint8_t*)bytes.data() + pos;
                const uint32_t media = KemReadBe32(b + 8);
                if (b[1] == 205 && (b[0] & 0x1F) == 1 && media == ssrc)
                {
                    multiEntry = multiEntry || len > 16;
                    std::lock_guard<std::mutex> g(wireLock);
                    for (size_t e = 12; e + 4 <= len; e += 4)
                    {
                        const uint16_t pid = KemReadBe16(b + e), blp = KemReadBe16(b + e + 2);
                        onWire.insert(pid);
                        for (int bit = 0; bit < 16; ++bit)
                            if (blp & (1 << bit))
                                onWire.insert((uint16_t)(pid + bit + 1));
                    }
                }
                pos += len;
            }
        });
    int sender = socket(AF_INET, SOCK_DGRAM, 0);
    const sockaddr_in to = Loopback(gstPorts);
    const uint16_t total = 40 * 8;
    // Two losses a burst, 25 apart, so that they do not share an entry.
    auto isLost = [](uint16_t seq) { return seq >= 40 && (seq % 40 == 5 || seq % 40 == 30); };
    std::set<uint16_t> lost;
    KemRtpHeader h;
    KemRtpHeaderConstruct(&h, KemAllocatorGetDefault());
    const std::string payload(160, '\xFF');
    bool started = false;
    const auto begin = std::chrono::steady_clock::now();
    for (uint16_t seq = 0; seq < total; ++seq)
    {
        const std::string pkt = RtpPacket(ssrc, seq, seq * 160u, 0, payload, &h);
        KemRtcpSessionRtpSent(&live.s, &h, payload.data(), (uint32_t)payload.size(), KemTimeGetCurrentWallClockTime());
        if (!started)
            started = KemRtcpSessionStartRtcp(&live.s);
        if (isLost(seq))
            lost.insert(seq);
        else
            sendto(sender, pkt.data(), pkt.size(), 0, (const sockaddr*)&to, sizeof to);
        // Bursts of 40 packets (800 ms of media) every 800 ms: the gaps of a burst are found at
        // once and asked for together.
        if (seq % 40 == 39)
            std::this_thread::sleep_until(begin + std::chrono::milliseconds(800 * (seq / 40 + 1)));
    }
    KemRtpHeaderDestruct(&h);
    close(sender);
    auto within = [&](const std::set<uint16_t>& all)
    {
        std::set<uint16_t> out;
        for (uint16_t n : all)
            if (n < total)
                out.insert(n);
        return out;
    };
    auto wire = [&]
    {
        std::lock_guard<std::mutex> g(wireLock);
        return onWire;
    };
    // GStreamer asks for most of what it missed (its jitter buffer gives some up); what counts
    // here is that our callback names exactly what its NACKs name on the wire.
    // Bounded wait for the last requests; what arrived is judged below.
    KemTestWaitUntil(
        [&]
        {
            const std::set<uint16_t> got = within(live.Nacked(ssrc));
            size_t asked = 0;
            for (uint16_t n : lost)
                asked += got.count(n);
            return multiEntry && asked == lost.size();
        },
        std::chrono::seconds(8), std::chrono::milliseconds(20));
    gst.Stop();
    live.StopReadingForTest();
    const std::set<uint16_t> nacked = live.Nacked(ssrc);
    EXPECT_EQ(nacked, wire());
    const std::set<uint16_t> inRange = within(nacked);
    size_t asked = 0;
    for (uint16_t n : lost)
        asked += inRange.count(n);
    EXPECT_GE(asked * 2, lost.size()) << asked << " of " << lost.size() << " withheld packets asked for";
    for (uint16_t n : inRange)
        EXPECT_TRUE(lost.count(n) || n % 40 == 0) << n << " was sent in time and not at the start of a burst";
    EXPECT_TRUE(multiEntry);
    EXPECT_GT(live.sent(), 0u);
    close(rtcpFd);
    close(quietFd);
}

} // namespace
