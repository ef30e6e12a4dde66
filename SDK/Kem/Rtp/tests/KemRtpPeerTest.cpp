// Real RTP stacks on loopback: ffmpeg and GStreamer send, we read every packet and write it
// back; tshark decodes a capture of what we write; GStreamer's RFC 4571 elements exchange
// framed streams with our framer over TCP in both directions.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Os/KemOs.h"
#include "Os/testing/KemTestCommands.h"
#include "Os/testing/KemTestFiles.h"
#include "Rtp/KemRtcpPacket.h"
#include "Rtp/KemRtpExtensionHeader.h"
#include "Rtp/KemRtpHeader.h"
#include "Rtp/testing/KemRtpTestSupport.h"
#include "RtpStream/KemRtpStreamFramer.h"

extern char** environ;

using kem_rtp_test::Hex;
using kem_rtp_test::Of;
using kem_rtp_test::ToHex;

using kem_rtp_test::Child;
using kem_rtp_test::HaveTool;

namespace
{



// Takes the port in host order and stores port and address in network order. Port 0 asks the
// kernel to choose one at bind.
sockaddr_in Loopback(uint16_t port)
{
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

// Binds to a port the kernel picks and returns the descriptor, or -1 if the bind fails. The caller
// closes it.
int BoundSocket(int type, uint16_t* port)
{
    int fd = socket(AF_INET, type, 0);
    sockaddr_in a = Loopback(0);
    if (bind(fd, (sockaddr*)&a, sizeof a) != 0)
        return -1;
    socklen_t n = sizeof a;
    // The address passed to bind said port 0; only this call tells which number was assigned.
    getsockname(fd, (sockaddr*)&a, &n);
    *port = ntohs(a.sin_port);
    return fd;
}

// A port nobody holds right now, for a peer that must bind it itself.
uint16_t FreePort(int type)
{
    uint16_t port = 0;
    int fd = BoundSocket(type, &port);
    close(fd);
    return port;
}

// Receives datagrams until done() or the deadline.
template <class Done>
std::vector<std::string> ReceiveUntil(int fd, Done done, int seconds)
{
    std::vector<std::string> got;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    char buf[65536];
    // The predicate is tested before each wait, so a condition that already holds returns at once.
    // The 100 ms poll limits how late the deadline can be noticed, and empty datagrams are
    // dropped.
    while (!done(got) && std::chrono::steady_clock::now() < deadline)
    {
        pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, 100) == 1)
        {
            ssize_t n = recv(fd, buf, sizeof buf, 0);
            if (n > 0)
                got.emplace_back(buf, (size_t)n);
        }
    }
    return got;
}

// Holds one RTCP packet and one output string for the whole test. Every compound is read into the
// same packet, so leftovers from the one before would appear as wrong bytes in the round trip.
class RtpPeerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(KemOsInitialize());
        a_ = KemAllocatorGetDefault();
        KemRtcpPacketConstruct(&packet_, a_);
        KemStringConstructDefault(&out_, a_);
    }
    void TearDown() override
    {
        KemStringDestruct(&out_);
        KemRtcpPacketDestruct(&packet_);
        KemOsUninitialize();
    }

    // Reads an RTP packet and writes header and payload back: the same bytes.
    void RtpRoundTrip(const std::string& bytes)
    {
        KemDataBuffer b, payload;
        KemDataBufferConstruct(&b, (uint32_t)bytes.size(), a_);
        memcpy(b.data, bytes.data(), bytes.size());
        b.length = (uint32_t)bytes.size();
        KemDataBufferConstruct(&payload, 0, nullptr);
        KemRtpHeader h;
        KemRtpHeaderConstruct(&h, a_);
        ASSERT_TRUE(KemRtpHeaderParse(&h, &b, &payload)) << ToHex(bytes.substr(0, 16));
        // The size is asked for first because the writer fills memory the caller provides and
        // takes no length.
        std::string out(KemRtpHeaderGetSize(&h), '\0');
        KemRtpHeaderWrite(&h, (uint8_t*)&out[0]);
        out.append((const char*)payload.data, payload.length);
        // Parsing takes the padding off the payload, so a padded packet comes back shorter and is
        // compared only up to that point: a 12-byte header and 10 bytes with 4 of padding give 18
        // of the 22 bytes.
        EXPECT_EQ(ToHex(out), ToHex(h.padding ? bytes.substr(0, out.size()) : bytes));
        KemRtpHeaderDestruct(&h);
        KemDataBufferDestruct(&payload);
        KemDataBufferDestruct(&b);
    }

    // Reads an RTCP compound into the long-lived packet; written back it gives the same bytes.
    void RtcpRoundTrip(const std::string& bytes)
    {
        ASSERT_TRUE(KemRtcpPacketAssignFromBytes(&packet_, (const uint8_t*)bytes.data(), (uint32_t)bytes.size()))
            << ToHex(bytes);
        ASSERT_TRUE(KemRtcpPacketGetNetworkPacket(&packet_, &out_));
        EXPECT_EQ(ToHex(Of(&out_)), ToHex(bytes));
    }

    // Does nothing unless the environment variable is set. The corpus folders are not created
    // here, and a file of the same name is replaced.
    void Keep(const char* folder, const std::string& name, const std::string& bytes)
    {
        // The captured real packets seed the fuzz corpora (written under fuzz/ when KEM_RTP_CAPTURE_DIR names it).
        const char* dir = getenv("KEM_RTP_CAPTURE_DIR");
        if (!dir)
            return;
        std::ofstream(std::string(dir) + "/" + folder + "/corpus/" + name, std::ios::binary) << bytes;
    }

    KemAllocator* a_ = nullptr;
    KemRtcpPacket packet_;
    KemString out_;
};

TEST_F(RtpPeerTest, FfmpegRtpAndSenderReportsReadAndWriteBack)
{
    if (!HaveTool("ffmpeg"))
        GTEST_SKIP() << "ffmpeg not installed";
    uint16_t rtpPort = 0, rtcpPort = 0;
    // Both sockets are bound before the sender starts, so its datagrams wait in the kernel's
    // buffers while the test waits for the process to finish.
    int rtp = BoundSocket(SOCK_DGRAM, &rtpPort), rtcp = BoundSocket(SOCK_DGRAM, &rtcpPort);
    char url[128];
    snprintf(url, sizeof url, "rtp://127.0.0.1:%u?rtcpport=%u&pkt_size=300", rtpPort, rtcpPort);
    // One second at 8000 samples a second is 8000 bytes of mu-law. With at most 300 bytes a packet
    // that makes at least 27 packets, so the 25 expected below leave a little room.
    Child ffmpeg({"ffmpeg", "-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i", "sine=duration=1:sample_rate=8000",
                  "-c:a", "pcm_mulaw", "-ar", "8000", "-f", "rtp", "-cname", "zivra@127.0.0.1", "-rtpflags",
                  "send_bye", url});
    ASSERT_TRUE(ffmpeg.Started());
    ffmpeg.Wait();
    auto packets = ReceiveUntil(rtp, [](const std::vector<std::string>& g) { return g.size() >= 25; }, 10);
    auto reports = ReceiveUntil(rtcp, [](const std::vector<std::string>& g) { return g.size() >= 2; }, 10);
    close(rtp);
    close(rtcp);
    ASSERT_GE(packets.size(), 25u);
    ASSERT_GE(reports.size(), 1u);
    for (const auto& p : packets)
        RtpRoundTrip(p);
    // The flags collect over all reports, since sender report, CNAME and BYE need not arrive in
    // the same compound.
    bool sawSr = false, sawCname = false, sawBye = false;
    for (size_t i = 0; i < reports.size(); ++i)
    {
        RtcpRoundTrip(reports[i]);
        Keep("RtcpPacket", "ffmpeg-" + std::to_string(i), reports[i]);
        for (uint32_t k = 0; k < KemRtcpPacketGetCount(&packet_); ++k)
        {
            const KemRtcpSubpacket* r = KemRtcpPacketAt(&packet_, k);
            sawSr |= r->packetType == KemRtcpTypeSr;
            sawBye |= r->packetType == KemRtcpTypeBye;
            if (r->packetType == KemRtcpTypeSdes)
                sawCname |= KemRtcpSdesItemsGetText(&r->sdes.chunks.begin[0].items, KemRtcpSdesItemCname) != nullptr;
        }
    }
    Keep("RtpHeader", "ffmpeg-pcmu", packets[0]);
    EXPECT_TRUE(sawSr);
    EXPECT_TRUE(sawCname) << ToHex(reports[0]);
    EXPECT_TRUE(sawBye);
}

// GStreamer's rtpbin in the AVPF profile receives a stream with gaps from us and answers with
// receiver reports, SDES and generic NACKs (several entries per NACK).
TEST_F(RtpPeerTest, GstreamerRtpbinFeedbackReadsAndWritesBack)
{
    if (!HaveTool("gst-launch-1.0"))
        GTEST_SKIP() << "gst-launch-1.0 not installed";
    uint16_t feedbackPort = 0;
    // This port is ours and must be known before the pipeline starts, as it goes into the command
    // line. The other two are only looked up here, because GStreamer binds them itself.
    int feedback = BoundSocket(SOCK_DGRAM, &feedbackPort);
    const uint16_t rtpPort = FreePort(SOCK_DGRAM), rtcpPort = FreePort(SOCK_DGRAM);
    const std::string caps = "application/x-rtp,media=audio,clock-rate=8000,encoding-name=PCMU,payload=0";
    Child gst({"gst-launch-1.0", "-q", "rtpbin", "name=b", "rtp-profile=avpf", "do-retransmission=true", "latency=200",
               "udpsrc", "address=127.0.0.1", "port=" + std::to_string(rtpPort), "caps=" + caps, "!",
               "b.recv_rtp_sink_0", "b.", "!", "rtppcmudepay", "!", "fakesink", "sync=false", "udpsrc",
               "address=127.0.0.1", "port=" + std::to_string(rtcpPort), "!", "b.recv_rtcp_sink_0",
               "b.send_rtcp_src_0", "!", "udpsink", "host=127.0.0.1", "port=" + std::to_string(feedbackPort),
               "sync=false", "async=false"});
    ASSERT_TRUE(gst.Started());
    int sender = socket(AF_INET, SOCK_DGRAM, 0);
    const sockaddr_in to = Loopback(rtpPort);
    std::vector<std::string> got;
    bool multiNack = false, rr = false, sdes = false;
    std::set<uint16_t> nacked;
    // Shared between the two threads: the test sets it and the sending thread checks it before
    // each packet. The RTCP packet and the result flags stay with the test's own thread.
    std::atomic<bool> done{false};
    bool ourGapAsked = false;
    auto all = [&] { return multiNack && rr && sdes && ourGapAsked; };
    // The first 40 packets all go out, so the receiver has a stream before the first gap. After
    // that 45 and 70 are missing, then 85 and 110, and so on. One NACK entry covers its PID and
    // the 16 numbers after it, up to 61 for a PID of 45, so 70 needs a second entry.
    auto isLost = [](uint16_t seq) { return seq >= 40 && (seq % 40 == 5 || seq % 40 == 30); };
    std::thread pump([&] {
        // Bursts of 40 packets (800 ms of media) every 800 ms, each with two losses 25 apart:
        // the receiver finds both gaps at once and asks for them in one NACK of two entries.
        uint8_t pkt[172];
        for (uint16_t seq = 0; seq < 40 * 20 && !done; ++seq)
        {
            // 172 bytes are a 12-byte header and 160 bytes of 0xFF, which is silence in mu-law.
            memset(pkt, 0xFF, sizeof pkt);
            pkt[0] = 0x80;
            pkt[1] = 0;
            pkt[2] = (uint8_t)(seq >> 8);
            pkt[3] = (uint8_t)seq;
            // 160 samples at 8000 a second are 20 ms, so 40 packets make the 800 ms of a burst.
            const uint32_t ts = seq * 160u;
            pkt[4] = (uint8_t)(ts >> 24), pkt[5] = (uint8_t)(ts >> 16), pkt[6] = (uint8_t)(ts >> 8), pkt[7] = (uint8_t)ts;
            // This SSRC comes back as the media source in each NACK and is checked there.
            pkt[8] = 0x11, pkt[9] = 0x22, pkt[10] = 0x33, pkt[11] = 0x44;
            // A lost packet is simply not sent, while its number and timestamp still advance; this
            // is what makes the gap visible to the receiver.
            if (!isLost(seq))
                sendto(sender, pkt, sizeof pkt, 0, (const sockaddr*)&to, sizeof to);
            if (seq % 40 == 39)
                std::this_thread::sleep_for(std::chrono::milliseconds(800)); // media pacing, not ordering
        }
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    char buf[2048];
    while (!all() && std::chrono::steady_clock::now() < deadline)
    {
        pollfd p = {feedback, POLLIN, 0};
        if (poll(&p, 1, 100) != 1)
            continue;
        ssize_t n = recv(feedback, buf, sizeof buf, 0);
        if (n <= 0)
            continue;
        const std::string bytes(buf, (size_t)n);
        got.push_back(bytes);
        ASSERT_TRUE(KemRtcpPacketAssignFromBytes(&packet_, (const uint8_t*)buf, (uint32_t)n)) << ToHex(bytes);
        // Count NACK entries on the wire to tell a multi-entry NACK.
        for (size_t pos = 0; pos + 4 <= bytes.size();)
        {
            // The length field counts 32-bit words minus one, so 00 04 means 4 * 5 = 20 bytes.
            const size_t len = 4 * (((uint8_t)bytes[pos + 2] << 8 | (uint8_t)bytes[pos + 3]) + 1);
            // Type 205 with format 1 is a generic NACK. Its header and two SSRCs take 12 bytes and
            // each entry 4, so 16 bytes hold one entry and anything longer holds several.
            if ((uint8_t)bytes[pos + 1] == 205 && (bytes[pos] & 0x1F) == 1 && len > 16)
                multiNack = true;
            pos += len;
        }
        for (uint32_t k = 0; k < KemRtcpPacketGetCount(&packet_); ++k)
        {
            const KemRtcpSubpacket* r = KemRtcpPacketAt(&packet_, k);
            rr |= r->packetType == KemRtcpTypeRr;
            sdes |= r->packetType == KemRtcpTypeSdes;
            if (r->packetType == KemRtcpTypeRtpfb && r->feedback.fmt == 1)
            {
                EXPECT_EQ(r->nack.mediaSsrc, 0x11223344u);
                nacked.insert(r->nack.pid);
                // Bit 0 of the mask stands for the number after the PID: with PID 45, bit 0 means
                // 46 and bit 15 means 61. The cast lets the sum wrap past 65535.
                for (int bit = 0; bit < 16; ++bit)
                    if (r->nack.blp & (1 << bit))
                        nacked.insert((uint16_t)(r->nack.pid + bit + 1));
                for (uint16_t n : nacked)
                    ourGapAsked |= isLost(n);
            }
        }
    }
    // Set before the join, or the sending thread would go on through its remaining bursts. Even so
    // the join can take up to one 800 ms pause. The sending socket is closed only after that, as
    // the thread uses it.
    done = true;
    pump.join();
    close(sender);
    close(feedback);
    gst.Stop();
    EXPECT_TRUE(rr);
    EXPECT_TRUE(sdes);
    EXPECT_TRUE(multiNack) << [&] { std::string s; for (auto& g : got) s += ToHex(g) + "\n"; return s; }();
    EXPECT_TRUE(ourGapAsked);
    // The compounds are parsed a second time, because the receive loop overwrote the packet with
    // each new one and checked only its contents, not its written form.
    for (size_t i = 0; i < got.size(); ++i)
    {
        const std::string& bytes = got[i];
        Keep("RtcpPacket", "gst-rtpbin-" + std::to_string(i), bytes);
        ASSERT_TRUE(KemRtcpPacketAssignFromBytes(&packet_, (const uint8_t*)bytes.data(), (uint32_t)bytes.size()));
        ASSERT_TRUE(KemRtcpPacketGetNetworkPacket(&packet_, &out_));
        // Written back: the same bytes, except that a NACK of several entries comes back as
        // one NACK per entry (the same entries in order).
        std::string expected;
        for (size_t pos = 0; pos + 4 <= bytes.size();)
        {
            // Two entries arrive as one 20-byte NACK and leave as two of 16 bytes. Each repeats
            // the first two header bytes, gets the length 00 03 (16 / 4 - 1) and both SSRCs, and
            // carries one entry; other subpackets pass through unchanged.
            const size_t len = 4 * (((uint8_t)bytes[pos + 2] << 8 | (uint8_t)bytes[pos + 3]) + 1);
            if ((uint8_t)bytes[pos + 1] == 205 && (bytes[pos] & 0x1F) == 1)
                for (size_t e = pos + 12; e < pos + len; e += 4)
                    expected += bytes.substr(pos, 2) + Hex("00 03") + bytes.substr(pos + 4, 8) + bytes.substr(e, 4);
            else
                expected += bytes.substr(pos, len);
            pos += len;
        }
        EXPECT_EQ(ToHex(Of(&out_)), ToHex(expected));
    }
}

// ---- tshark ------------------------------------------------------------------------------------

void PutLe32(std::string* s, uint32_t v)
{
    // Shifting out the low byte first gives little-endian output whatever the byte order of the
    // machine.
    for (int i = 0; i < 4; ++i)
        s->push_back((char)(v >> (8 * i)));
}

// A pcap of IPv4/UDP datagrams on loopback (link type raw IPv4).
std::string Pcap(const std::vector<std::pair<uint16_t, std::string>>& datagrams)
{
    std::string f;
    // Written in little-endian order, this magic number tells the reader the byte order of the
    // other fields and that timestamps count microseconds.
    PutLe32(&f, 0xA1B2C3D4);
    // The format version, 2.4, as two 16-bit numbers. The explicit length keeps the zero bytes.
    f += std::string("\x02\x00\x04\x00", 4);
    PutLe32(&f, 0);
    PutLe32(&f, 0);
    PutLe32(&f, 65535);
    PutLe32(&f, 228); // LINKTYPE_IPV4
    uint32_t t = 1;
    for (const auto& d : datagrams)
    {
        // An IPv4 header template with length and checksum at zero; both are filled in below, the
        // rest is the same for each datagram.
        std::string ip = Hex("45 00 00 00 00 00 40 00 40 11 00 00 7F 00 00 01 7F 00 00 01");
        // IP header, UDP header and data: a payload of 8 bytes gives 36.
        const uint16_t total = (uint16_t)(20 + 8 + d.second.size());
        ip[2] = (char)(total >> 8), ip[3] = (char)total;
        // The checksum adds the header as 16-bit words while its own field is still zero, so it
        // must come after the length is set. For a total of 36 the sum is 0x1C337; adding the
        // carry gives 0xC338, and its complement 0x3CC7 is stored.
        uint32_t sum = 0;
        for (int i = 0; i < 20; i += 2)
            sum += (uint8_t)ip[i] << 8 | (uint8_t)ip[i + 1];
        sum = (sum & 0xFFFF) + (sum >> 16);
        sum = ~sum & 0xFFFF;
        ip[10] = (char)(sum >> 8), ip[11] = (char)sum;
        // Source port 12345, the given destination port and the length including these 8 bytes. A
        // checksum of zero means none was computed, which UDP over IPv4 allows.
        std::string udp = Hex("30 39") + std::string{(char)(d.first >> 8), (char)d.first} +
                          std::string{(char)((8 + d.second.size()) >> 8), (char)(8 + d.second.size())} + Hex("00 00");
        const std::string frame = ip + udp + d.second;
        // Packets lie one second apart in list order. Captured and original length are equal
        // because nothing is cut off.
        PutLe32(&f, t++);
        PutLe32(&f, 0);
        PutLe32(&f, (uint32_t)frame.size());
        PutLe32(&f, (uint32_t)frame.size());
        f += frame;
    }
    return f;
}

TEST_F(RtpPeerTest, TsharkDecodesWhatWeWrite)
{
    if (!HaveTool("tshark"))
        GTEST_SKIP() << "tshark not installed";
    // One compound of every form Wireshark decodes, one of this system's own forms, one RTP packet.
    const std::string compound =
        Hex("81 C8 00 0C 11 11 11 11 E0 00 00 01 80 00 00 00 00 00 10 00 00 00 00 05 00 00 01 F4"
            " 22 22 22 22 10 00 00 03 00 01 00 05 00 00 00 07 12 34 56 78 00 00 10 00") +
        Hex("81 C9 00 07 01 02 03 04 33 33 33 33 05 00 00 02 00 02 00 09 00 00 00 08 00 00 00 01 00 00 00 02") +
        Hex("81 CA 00 06 11 11 11 11 01 08 75 73 65 72 40 68 6F 73 06 04 7A 69 76 72 00 00 00 00") +
        Hex("81 CB 00 03 11 11 11 11 05 6C 65 61 76 65 00 00") +
        Hex("80 CC 00 03 11 11 11 11 71 77 65 72 01 02 03 04") +
        Hex("81 CD 00 03 11 11 11 11 22 22 22 22 00 2A 80 01") +
        Hex("81 CE 00 02 11 11 11 11 22 22 22 22") +
        Hex("84 CE 00 04 11 11 11 11 00 00 00 00 22 22 22 22 09 00 00 00");
    // Begins with a receiver report without blocks, since a compound has to start with a sender or
    // receiver report.
    const std::string own = Hex("80 C9 00 01 11 11 11 11") +
                            Hex("8F CE 00 04 11 11 11 11 00 00 00 00 5A 69 00 02 00 0B B8 00") +
                            Hex("82 CD 00 04 11 11 11 11 00 00 00 00 22 22 22 22 12 34 56 78");
    std::vector<std::pair<uint16_t, std::string>> datagrams;
    // What goes into the capture is the writer's output, not the literal, so tshark judges our
    // bytes. The order of the list gives the frame numbers 1, 2 and 3 used in the filters below.
    for (const std::string* c : {&compound, &own})
    {
        ASSERT_TRUE(KemRtcpPacketAssignFromBytes(&packet_, (const uint8_t*)c->data(), (uint32_t)c->size()));
        ASSERT_TRUE(KemRtcpPacketGetNetworkPacket(&packet_, &out_));
        ASSERT_EQ(Of(&out_), *c);
        datagrams.emplace_back(5005, Of(&out_));
    }
    // RTP with "#ENG", "#TFR" and "#SSQ" elements written by our writers.
    KemDataBuffer ext;
    KemDataBufferConstruct(&ext, 0, nullptr);
    uint8_t eng[1], tfr[7], ssq[3];
    // 42 with the flag becomes 0x2A | 0x80 = 0xAA, the first value tshark must list.
    KemRtpExtensionHeaderEncodeEnergy(eng, 42, true);
    KemRtpExtensionHeaderEncodeTfrc(tfr, 0x123456, 0x89ABCDEF);
    KemRtpExtensionHeaderEncodeSessionSequence(ssq, 0xABCDEF);
    KemRtpExtensionHeaderAddElement(&ext, 1, eng, 1, a_);
    KemRtpExtensionHeaderAddElement(&ext, 3, tfr, 7, a_);
    KemRtpExtensionHeaderAddElement(&ext, 2, ssq, 3, a_);
    // 2 + 8 + 4 = 14 bytes of elements are filled up to 16, as the extension must consist of whole
    // words.
    KemRtpExtensionHeaderPad(&ext);
    KemRtpHeader h;
    KemRtpHeaderConstruct(&h, a_);
    h.payloadType = 96;
    h.sequenceNumber = 7;
    h.timestamp = 1000;
    h.ssrc = 0x11111111;
    KemRtpHeaderSetExtension(&h, KEM_RTP_EXTENSION_PROFILE_ONE_BYTE, &ext);
    std::string rtp(KemRtpHeaderGetSize(&h), '\0');
    KemRtpHeaderWrite(&h, (uint8_t*)&rtp[0]);
    rtp += "payload!";
    datagrams.emplace_back(5004, rtp);
    KemRtpHeaderDestruct(&h);
    KemDataBufferDestruct(&ext);

    char path[] = "/tmp/kem-rtp-XXXXXX.pcap";
    // The 5 is the length of ".pcap", which stays in place while the X characters before it are
    // replaced.
    int fd = mkstemps(path, 5);
    ASSERT_GE(fd, 0);
    const std::string pcap = Pcap(datagrams);
    ASSERT_EQ(write(fd, pcap.data(), pcap.size()), (ssize_t)pcap.size());
    close(fd);
    // The ports carry no fixed meaning for tshark, so the -d options assign RTP to 5004 and RTCP
    // to 5005. Fields are separated by semicolons, and repeated values of one field by commas.
    const std::string base = std::string("tshark -n -r ") + path +
                             " -d udp.port==5004,rtp -d udp.port==5005,rtcp -T fields -E separator=';' -E occurrence=a"
                             " -E aggregator=',' ";
    // Some of the expected numbers: 305419896 is 0x12345678, the LSR of the first report block.
    // NACK PID 0x002A is 42, and its mask 0x8001 has bits 0 and 15 set, which name 42 + 0 + 1 = 43
    // and 42 + 15 + 1 = 58. SDES types 1 and 6 are followed by the 0 that ends the list.
    const std::string rtcp = RunOutput(base + "-Y 'frame.number==1' -e rtcp.senderssrc -e rtcp.timestamp.rtp "
                                        "-e rtcp.sender.packetcount -e rtcp.sender.octetcount -e rtcp.ssrc.identifier "
                                        "-e rtcp.ssrc.fraction -e rtcp.ssrc.cum_nr -e rtcp.ssrc.high_seq "
                                        "-e rtcp.ssrc.jitter -e rtcp.ssrc.lsr -e rtcp.ssrc.dlsr -e rtcp.sdes.type "
                                        "-e rtcp.sdes.text -e rtcp.bye_reason_not_padded -e rtcp.app.name "
                                        "-e rtcp.rtpfb.nack_pid -e rtcp.rtpfb.nack_blp -e rtcp.psfb.fmt "
                                        "-e rtcp.psfb.fir.fci.ssrc -e rtcp.psfb.fir.fci.csn 2>/dev/null");
    // Wireshark lists a field once per subpacket that has it: sender SSRCs of SR, RR and the
    // feedback, report SSRCs of the blocks, SDES chunk, BYE and APP; the BYE reason among the
    // SDES texts; the sequence part of the extended highest sequence; the NACK's PID with the
    // packets its BLP names.
    EXPECT_EQ(rtcp, "0x11111111,0x01020304,0x11111111,0x11111111,0x11111111;4096;5;500;"
                    "0x22222222,0x33333333,0x11111111,0x11111111,0x11111111;16,5;3,2;5,9;7,8;305419896,1;4096,2;"
                    "1,6,0;user@hos,zivr,leave;;qwer;42,43,58;0x8001;1,4;0x22222222;9\n");
    // Frame 2 is compared as raw payload instead of decoded fields. The newline tshark adds is cut
    // off, and the expected text is the literal in lower-case hex.
    const std::string ownRaw = RunOutput(base + "-Y 'frame.number==2' -e udp.payload 2>/dev/null");
    EXPECT_EQ(ownRaw.substr(0, ownRaw.size() - 1), [&] {
        std::string hex;
        for (unsigned char c : own)
        {
            char b[3];
            snprintf(b, sizeof b, "%02x", c);
            hex += b;
        }
        return hex;
    }());
    const std::string ext5285 =
        RunOutput(base + "-Y 'frame.number==3' -e rtp.ext.rfc5285.id -e rtp.ext.rfc5285.len -e rtp.ext.rfc5285.data "
                   "2>/dev/null");
    EXPECT_EQ(ext5285, "1,3,2;1,7,3;aa,12345689abcdef,abcdef\n");
    unlink(path);
}

// ---- RFC 4571 framing against GStreamer ----------------------------------------------------------

void CollectPacket(KemStreamFramer*, const uint8_t* data, uint32_t length, bool, uintptr_t, void* ctx)
{
    // Copies the bytes, so the list stays valid after the framer has moved on to its next packet.
    static_cast<std::vector<std::string>*>(ctx)->emplace_back((const char*)data, length);
}

// Gathers the pieces into one writev and reports success only if every byte went out; a partial
// write counts as failure. The context points to the socket descriptor.
bool SendAll(void*, const KemStreamFramerBuffer* b, uint32_t count, void* ctx)
{
    const int fd = *static_cast<int*>(ctx);
    std::vector<iovec> iov(count);
    size_t total = 0;
    for (uint32_t i = 0; i < count; ++i)
    {
        iov[i] = {const_cast<void*>(b[i].data), b[i].length};
        total += b[i].length;
    }
    return writev(fd, iov.data(), (int)count) == (ssize_t)total;
}

TEST_F(RtpPeerTest, GstreamerStreamFramingInBothDirections)
{
    if (!HaveTool("gst-launch-1.0"))
        GTEST_SKIP() << "gst-launch-1.0 not installed";
    // GStreamer frames, we read: rtpstreampay into our listening socket.
    uint16_t port = 0;
    int listener = BoundSocket(SOCK_STREAM, &port);
    // Listening starts before the child does, so that its first connection attempt finds a server.
    ASSERT_EQ(listen(listener, 1), 0);
    Child pay({"gst-launch-1.0", "-q", "audiotestsrc", "num-buffers=40", "samplesperbuffer=160", "!",
               "audio/x-raw,rate=8000,channels=1", "!", "mulawenc", "!", "rtppcmupay", "!", "rtpstreampay", "!",
               "tcpclientsink", "host=127.0.0.1", "port=" + std::to_string(port)});
    ASSERT_TRUE(pay.Started());
    pollfd p = {listener, POLLIN, 0};
    // A bounded wait before accept makes a peer that never connects fail the test instead of
    // blocking it.
    ASSERT_EQ(poll(&p, 1, 20000), 1);
    int conn = accept(listener, nullptr, nullptr);
    std::string stream;
    char buf[4096];
    ssize_t n;
    // The pipeline ends after 40 buffers and closes the connection, which ends this loop. It is
    // read out before the Wait below, so the child cannot get stuck on a full connection.
    while ((n = read(conn, buf, sizeof buf)) > 0)
        stream.append(buf, (size_t)n);
    close(conn);
    close(listener);
    pay.Wait();
    ASSERT_GT(stream.size(), 1000u);
    std::vector<std::string> whole;
    // One-byte pieces split even the two-byte length prefix. A framed packet takes 2 + 12 + 160 =
    // 174 bytes, so pieces of 173 shift by one byte against the packet boundaries each time. The
    // last size delivers the whole stream at once.
    for (size_t cut : {(size_t)1, (size_t)2, (size_t)3, (size_t)7, (size_t)173, stream.size()})
    {
        KemRtpStreamFramer f;
        KemRtpStreamFramerConstruct(&f, a_);
        std::vector<std::string> packets;
        for (size_t pos = 0; pos < stream.size(); pos += cut)
        {
            // The piece is gone after each round, so the framer has to keep its own copy of a
            // packet that is not complete yet.
            const std::string piece = stream.substr(pos, cut);
            ASSERT_TRUE(f.base.dataReceived(&f.base, &f, (const uint8_t*)piece.data(), (uint32_t)piece.size(), 0,
                                            &CollectPacket, &packets));
        }
        // Zero here shows that the stream ended on a packet boundary, with no started packet
        // waiting for more bytes.
        EXPECT_EQ(f.packetLength, 0u);
        KemRtpStreamFramerDestruct(&f);
        // The result of the first cut, one byte at a time, becomes the reference for the other
        // cuts.
        if (whole.empty())
            whole = packets;
        EXPECT_EQ(packets, whole) << cut;
    }
    ASSERT_EQ(whole.size(), 40u);
    for (size_t i = 0; i < whole.size(); ++i)
    {
        RtpRoundTrip(whole[i]);
        if (i)
        {
            // Bytes 2 and 3 hold the sequence number. Both sides are cut to 16 bits, so a step
            // from 65535 to 0 also counts as consecutive.
            EXPECT_EQ((uint16_t)((uint8_t)whole[i][2] << 8 | (uint8_t)whole[i][3]),
                      (uint16_t)(((uint8_t)whole[i - 1][2] << 8 | (uint8_t)whole[i - 1][3]) + 1));
        }
    }
    Keep("RtpStreamFramer", "gst-rtpstreampay", std::string(1, '\x05') + stream.substr(0, 2000));
    Keep("RtpHeader", "gst-rtppcmupay", whole[0]);

    // We frame, GStreamer reads: every packet it takes out of the stream becomes one file.
    KemTestTempDir dir("kem-rtp-depay");
    ASSERT_TRUE(dir.Ok());
    const uint16_t serverPort = FreePort(SOCK_STREAM);
    Child depay({"gst-launch-1.0", "-q", "tcpserversrc", "host=127.0.0.1", "port=" + std::to_string(serverPort), "!",
                 "application/x-rtp-stream", "!", "rtpstreamdepay", "!", "multifilesink",
                 std::string("location=") + dir.path + "/%05d"});
    ASSERT_TRUE(depay.Started());
    int out = -1;
    const sockaddr_in to = Loopback(serverPort);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // The child needs some time before it listens. Each attempt uses a new socket, since one whose
    // connect has failed cannot be relied on for another try.
    while (std::chrono::steady_clock::now() < deadline)
    {
        out = socket(AF_INET, SOCK_STREAM, 0);
        if (connect(out, (const sockaddr*)&to, sizeof to) == 0)
            break;
        close(out);
        out = -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(50)); // until the server listens
    }
    ASSERT_GE(out, 0);
    KemRtpStreamFramer f;
    KemRtpStreamFramerConstruct(&f, a_);
    for (size_t i = 0; i < whole.size(); ++i)
    {
        // Alternately in one piece and in two pieces (the first kept until the last).
        const std::string& pk = whole[i];
        // Even packets go out whole, odd ones as 5 bytes and the rest, for a 172-byte packet 5 and
        // 167. The length prefix needs the total, so nothing can be framed until the call marked
        // as last. Both pieces point into whole, which outlives the calls.
        KemStreamFramerBuffer first = {pk.data(), (uint32_t)(i % 2 ? 5 : pk.size())};
        if (i % 2)
        {
            ASSERT_TRUE(f.base.sendData(&f.base, &f, &first, 1, false, &SendAll, &out));
            KemStreamFramerBuffer rest = {pk.data() + 5, (uint32_t)pk.size() - 5};
            ASSERT_TRUE(f.base.sendData(&f.base, &f, &rest, 1, true, &SendAll, &out));
        }
        else
            ASSERT_TRUE(f.base.sendData(&f.base, &f, &first, 1, true, &SendAll, &out));
    }
    KemRtpStreamFramerDestruct(&f);
    // Closing the connection tells the pipeline that the stream is over. It must happen before the
    // Wait, which would otherwise have no end to wait for.
    close(out);
    depay.Wait();
    for (size_t i = 0; i < whole.size(); ++i)
    {
        char name[64];
        // Files are numbered from 0 with five digits, matching the pattern given to multifilesink,
        // so file i must hold packet i.
        snprintf(name, sizeof name, "/%05zu", i);
        std::ifstream in(dir.path + name, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        EXPECT_EQ(ToHex(ss.str()), ToHex(whole[i])) << i;
        unlink((dir.path + name).c_str());
    }
}

} // namespace
