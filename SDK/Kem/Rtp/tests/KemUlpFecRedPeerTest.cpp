// ULP FEC and RED against independent implementations: GStreamer's rtpulpfecenc protects a
// media stream we write (CSRCs, header extensions, padding, frames of up to 45 packets,
// across the sequence wrap) and our FEC payloads over the same packets must equal its own
// byte for byte, while our receiver recovers single and double losses from its stream;
// GStreamer's rtpredenc output decodes in ours, our RED payloads decode in its rtpreddec
// (which also fills a lost packet from our redundancy), and tshark's RFC 2198 dissector
// reads our block headers from a capture. The tools run as child processes on files.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "Os/testing/KemTestAllocator.h"
#include "Os/testing/KemTestCommands.h"
#include "Os/testing/KemTestFiles.h"
#include "Rtp/KemRedRtp.h"
#include "Rtp/KemRtp.h"
#include "Rtp/KemUlpFecReceiver.h"
#include "Rtp/KemUlpFecRtp.h"
#include "Rtp/testing/KemRtpTestSupport.h"
#include "Rtp/testing/KemUlpFecTestSupport.h"

using kem_rtp_test::BufferOf;
using kem_rtp_test::BytesOf;
using kem_rtp_test::Frame;
using kem_rtp_test::Hex;
using kem_rtp_test::MediaPacket;
using kem_rtp_test::PayloadOf;
using kem_rtp_test::PtOf;
using kem_rtp_test::SeqOf;
using kem_rtp_test::ToHex;
using kem_rtp_test::TsOf;
using kem_rtp_test::Unframe;

using kem_rtp_test::Child;
using kem_rtp_test::HaveTool;

namespace
{

const uint32_t kSsrc = 0x11223344;
const uint8_t kMediaPt = 96, kFecPt = 122, kRedPt = 121;


// Runs a command to its end (stdout and stdin on /dev/null); its exit status, -1 when it
// could not start.
int Run(const std::vector<std::string>& args)
{
    Child child(args);
    const int status = child.Started() ? child.Wait() : -1;
    return status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A scratch folder removed with its files at the end.
using TempDir = KemTestTempDir;

// GStreamer reads and writes RTP as RFC 4571 framed files: file in, pipeline middle, file out.
std::vector<std::string> GstThroughFiles(const TempDir& dir, const std::vector<std::string>& packets,
                                         const std::string& caps, const std::vector<std::string>& middle)
{
    WriteWholeFile(dir / "in.rtp", Frame(packets));
    std::vector<std::string> args = {
        "gst-launch-1.0", "-q", "filesrc", "location=" + (dir / "in.rtp"), "!", "application/x-rtp-stream," + caps, "!",
        "rtpstreamdepay", "!"};
    args.insert(args.end(), middle.begin(), middle.end());
    for (const char* a : {"!", "rtpstreampay", "!", "filesink"})
        args.push_back(a);
    args.push_back("location=" + (dir / "out.rtp"));
    EXPECT_EQ(Run(args), 0);
    return Unframe(ReadWholeFile(dir / "out.rtp"));
}

std::string Rtp(uint8_t b0, uint8_t b1, uint16_t seq, uint32_t ts, uint32_t ssrc)
{
    return std::string{(char)b0,           (char)b1,           (char)(seq >> 8),  (char)seq,
                       (char)(ts >> 24),   (char)(ts >> 16),   (char)(ts >> 8),   (char)ts,
                       (char)(ssrc >> 24), (char)(ssrc >> 16), (char)(ssrc >> 8), (char)ssrc};
}

// Video-like frames: the last packet of a frame has the marker; CSRCs, extensions, padding
// and lengths vary. Sequence numbers start just before the wrap.
std::vector<std::string> MediaStream()
{
    std::mt19937 rng(5109);
    std::vector<std::string> out;
    uint16_t seq = 65480;
    const int frames[] = {3, 8, 20, 30, 45, 17};
    for (int f = 0; f < (int)(sizeof frames / sizeof frames[0]); ++f)
        for (int i = 0; i < frames[f]; ++i)
        {
            const uint32_t cc = rng() % 3;
            const bool ext = rng() % 5 < 2, pad = rng() % 5 == 0;
            std::string p = Rtp((uint8_t)(0x80 | (pad ? 0x20 : 0) | (ext ? 0x10 : 0) | cc),
                                (uint8_t)((i == frames[f] - 1 ? 0x80 : 0) | kMediaPt), seq++, 3000u * f, kSsrc);
            for (uint32_t k = 0; k < 4 * cc; ++k)
                p.push_back((char)rng());
            if (ext)
            {
                const uint32_t words = rng() % 4;
                p += Hex("BE DE") + std::string{0, (char)words};
                for (uint32_t k = 0; k < 4 * words; ++k)
                    p.push_back((char)rng());
            }
            const uint32_t n = 1 + rng() % 300;
            for (uint32_t k = 0; k < n; ++k)
                p.push_back((char)rng());
            if (pad)
                p += std::string("\0\0\3", 3);
            out.push_back(p);
        }
    return out;
}

class UlpFecRedPeerTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(KemMediaInitialize()); }
    void TearDown() override
    {
        EXPECT_EQ(alloc_.LiveBlocks(), 0u);
        KemMediaUninitialize();
    }

    void Keep(const char* folder, const std::string& name, const std::string& bytes)
    {
        // Real packets seed the fuzz corpora (written under fuzz/ when KEM_RTP_CAPTURE_DIR names it).
        const char* dir = getenv("KEM_RTP_CAPTURE_DIR");
        if (dir)
            WriteWholeFile(std::string(dir) + "/" + folder + "/corpus/" + name, bytes);
    }

    KemTestAllocator alloc_;
};

// ---- ULP FEC ------------------------------------------------------------------------------------

// GStreamer's protected stream: media by sequence number, FEC payloads, in the order sent.
struct FecStream
{
    std::vector<std::string> packets;      // as sent
    std::map<uint16_t, std::string> media; // by sequence number
    std::vector<std::string> fec;          // FEC payloads (after the 12-byte RTP header)
};

FecStream Protect(int percentage)
{
    FecStream s;
    TempDir dir;
    s.packets = GstThroughFiles(dir, MediaStream(), "media=video,clock-rate=90000,encoding-name=VP8,payload=96",
                                {"rtpulpfecenc", "percentage=" + std::to_string(percentage),
                                 "pt=" + std::to_string(kFecPt), "multipacket=true"});
    for (const std::string& p : s.packets)
    {
        if (PtOf(p) == kFecPt)
            s.fec.push_back(p.substr(12));
        else
            s.media[SeqOf(p)] = p;
    }
    return s;
}

struct Received
{
    std::vector<std::string> recovered;
    static void On(KemUlpFecReceiver*, void* self, const KemRtpHeader* h, const KemDataBuffer* p)
    {
        MediaPacket m(h, p);
        static_cast<Received*>(self)->recovered.push_back(m.Bytes());
    }
};

TEST_F(UlpFecRedPeerTest, GstreamerUlpFecEncAndOursWriteTheSameFec)
{
    if (!HaveTool("gst-launch-1.0"))
        GTEST_SKIP() << "gst-launch-1.0 not installed";
    bool longMask = false, wrap = false;
    size_t compared = 0;
    for (int percentage : {5, 50, 100})
    {
        SCOPED_TRACE(percentage);
        const FecStream s = Protect(percentage);
        ASSERT_EQ(s.media.size(), MediaStream().size());
        ASSERT_FALSE(s.fec.empty());
        for (size_t i = 0; i < s.fec.size(); ++i)
        {
            const std::string& theirs = s.fec[i];
            KemDataBuffer b = BufferOf(theirs, alloc_.get());
            KemUlpFecPacket read;
            ASSERT_TRUE(KemUlpFecPacketConstructFromPayload(&read, &b, alloc_.get())) << ToHex(theirs);
            // Ours over the packets their mask names, added in order.
            KemUlpFecPacket ours;
            KemUlpFecPacketConstruct(&ours, alloc_.get());
            for (uint32_t bit = 0; bit < KEM_ULP_FEC_MASK_BITS; ++bit)
            {
                const uint16_t seq = (uint16_t)(read.snBase + bit);
                if (!KemUlpFecPacketIsProtected(&read, seq))
                    continue;
                ASSERT_TRUE(s.media.count(seq)) << seq;
                MediaPacket m(s.media.at(seq), alloc_.get());
                ASSERT_TRUE(m.ok);
                ASSERT_TRUE(KemUlpFecPacketAddMediaPacket(&ours, &m.header, &m.payload));
            }
            longMask |= (theirs[0] & 0x40) != 0;
            wrap |= KemUlpFecPacketLastSeq(&read) < KemUlpFecPacketFirstSeq(&read);
            KemDataBuffer out;
            KemDataBufferConstruct(&out, 0, nullptr);
            ASSERT_TRUE(KemUlpFecPacketEncode(&ours, &out, alloc_.get()));
            EXPECT_EQ(ToHex(BytesOf(&out)), ToHex(theirs)) << "FEC packet " << i;
            ++compared;
            KemDataBufferDestruct(&out);
            KemUlpFecPacketDestruct(&ours);
            KemUlpFecPacketDestruct(&read);
            KemDataBufferDestruct(&b);
        }
    }
    EXPECT_TRUE(longMask) << "no FEC packet with a 48-bit mask";
    EXPECT_TRUE(wrap) << "no FEC packet across the sequence wrap";
    EXPECT_GT(compared, 50u);
}

// Feeds GStreamer's stream in its order without the lost media packets; what our receiver
// recovers, in order.
std::vector<std::string> ReceiveWithout(KemAllocator* a, const FecStream& s, const std::set<uint16_t>& lost)
{
    Received got;
    KemUlpFecReceiver r;
    if (!KemUlpFecReceiverConstruct(&r, kSsrc, 256, &Received::On, &got, a))
        return {};
    for (const std::string& p : s.packets)
    {
        if (PtOf(p) == kFecPt)
        {
            KemDataBuffer b = BufferOf(p.substr(12), a);
            EXPECT_TRUE(KemUlpFecReceiverFecPacketReceived(&r, &b));
            KemDataBufferDestruct(&b);
        }
        else if (!lost.count(SeqOf(p)))
        {
            MediaPacket m(p, a);
            EXPECT_TRUE(KemUlpFecReceiverMediaPacketReceived(&r, &m.header, &m.payload));
        }
    }
    KemUlpFecReceiverDestruct(&r);
    return got.recovered;
}

typedef std::vector<std::set<uint16_t>> Groups;

// The sequence numbers each FEC packet of the stream protects.
Groups GroupsOf(KemAllocator* a, const FecStream& s)
{
    Groups groups;
    for (const std::string& f : s.fec)
    {
        KemDataBuffer b = BufferOf(f, a);
        KemUlpFecPacket p;
        if (KemUlpFecPacketConstructFromPayload(&p, &b, a))
        {
            std::set<uint16_t> g;
            for (uint32_t bit = 0; bit < KEM_ULP_FEC_MASK_BITS; ++bit)
                if (KemUlpFecPacketIsProtected(&p, (uint16_t)(p.snBase + bit)))
                    g.insert((uint16_t)(p.snBase + bit));
            groups.push_back(g);
            KemUlpFecPacketDestruct(&p);
        }
        KemDataBufferDestruct(&b);
    }
    return groups;
}

// Which of the lost packets the groups give back, peeling one at a time.
std::set<uint16_t> Recoverable(const Groups& groups, std::set<uint16_t> lost)
{
    std::set<uint16_t> back;
    for (bool progress = true; progress;)
    {
        progress = false;
        for (const auto& g : groups)
        {
            std::vector<uint16_t> missing;
            for (uint16_t seq : g)
                if (lost.count(seq))
                    missing.push_back(seq);
            if (missing.size() == 1)
            {
                lost.erase(missing[0]);
                back.insert(missing[0]);
                progress = true;
            }
        }
    }
    return back;
}

// Every group that protects x also protects y: x can only come back after y.
bool OnlyWith(const Groups& groups, uint16_t x, uint16_t y)
{
    for (const auto& g : groups)
        if (g.count(x) && !g.count(y))
            return false;
    return true;
}

// The stream as the receiver fuzz target reads it: window size, then per packet its kind
// (0 media, 1 FEC payload), 16-bit length and bytes.
std::string FuzzSeed(const FecStream& s, const std::set<uint16_t>& lost)
{
    std::string out(1, (char)64);
    for (const std::string& p : s.packets)
    {
        const bool fec = PtOf(p) == kFecPt;
        if (!fec && lost.count(SeqOf(p)))
            continue;
        const std::string bytes = fec ? p.substr(12) : p;
        out += std::string{(char)(fec ? 1 : 0), (char)(bytes.size() >> 8), (char)bytes.size()} + bytes;
    }
    return out;
}

TEST_F(UlpFecRedPeerTest, OurReceiverRecoversFromGstreamerFec)
{
    if (!HaveTool("gst-launch-1.0"))
        GTEST_SKIP() << "gst-launch-1.0 not installed";
    size_t singles = 0, cascades = 0;
    for (int percentage : {5, 50})
    {
        SCOPED_TRACE(percentage);
        const FecStream s = Protect(percentage);
        ASSERT_FALSE(s.fec.empty());
        const Groups groups = GroupsOf(alloc_.get(), s);
        // Every single loss: recovered whole exactly when a FEC packet protects it.
        for (const auto& m : s.media)
        {
            const std::set<uint16_t> lost = {m.first};
            const std::vector<std::string> got = ReceiveWithout(alloc_.get(), s, lost);
            if (Recoverable(groups, lost).count(m.first))
            {
                ASSERT_EQ(got.size(), 1u) << m.first;
                EXPECT_EQ(ToHex(got[0]), ToHex(m.second)) << m.first;
                ++singles;
            }
            else
                EXPECT_TRUE(got.empty()) << m.first;
        }
        // Two losses close together: what peeling recovers, including the cascades where
        // one packet comes back only through the other.
        for (auto a = s.media.begin(); a != s.media.end(); ++a)
        {
            auto b = a;
            for (int d = 1; d <= 2 && ++b != s.media.end(); ++d)
            {
                const std::set<uint16_t> lost = {a->first, b->first};
                const std::set<uint16_t> expected = Recoverable(groups, lost);
                const std::vector<std::string> got = ReceiveWithout(alloc_.get(), s, lost);
                ASSERT_EQ(got.size(), expected.size()) << a->first << " " << b->first;
                for (const std::string& g : got)
                {
                    EXPECT_TRUE(expected.count(SeqOf(g)));
                    EXPECT_EQ(ToHex(g), ToHex(s.media.at(SeqOf(g))));
                }
                if (expected.size() == 2 &&
                    (OnlyWith(groups, a->first, b->first) || OnlyWith(groups, b->first, a->first)))
                {
                    if (!cascades++)
                        Keep("UlpFecReceiver", "gst-cascade-" + std::to_string(percentage), FuzzSeed(s, lost));
                }
            }
        }
        Keep("UlpFecReceiver", "gst-stream-" + std::to_string(percentage), FuzzSeed(s, {}));
    }
    EXPECT_GT(singles, 100u);
    EXPECT_GT(cascades, 0u);
}

// ---- RED ----------------------------------------------------------------------------------------

// Audio-like packets of payload type 0, 20 ms of 8 kHz apart, of varying length.
std::vector<std::string> AudioStream(int count)
{
    std::vector<std::string> out;
    for (int i = 0; i < count; ++i)
    {
        std::string p = Rtp(0x80, i == 0 ? 0x80 : 0x00, (uint16_t)(7000 + i), 160000u + 160u * i, kSsrc);
        for (int k = 0; k < 20 + (i * 37) % 200; ++k)
            p.push_back((char)(i * 11 + k));
        out.push_back(p);
    }
    return out;
}

TEST_F(UlpFecRedPeerTest, GstreamerRedEncDecodesInOurs)
{
    if (!HaveTool("gst-launch-1.0"))
        GTEST_SKIP() << "gst-launch-1.0 not installed";
    const std::vector<std::string> audio = AudioStream(30);
    for (int distance : {1, 2})
    {
        SCOPED_TRACE(distance);
        TempDir dir;
        const std::vector<std::string> red =
            GstThroughFiles(dir, audio, "media=audio,clock-rate=8000,encoding-name=PCMU,payload=0",
                            {"rtpredenc", "pt=" + std::to_string(kRedPt), "distance=" + std::to_string(distance)});
        ASSERT_EQ(red.size(), audio.size());
        size_t redundant = 0;
        for (size_t i = 0; i < red.size(); ++i)
        {
            EXPECT_EQ(PtOf(red[i]), kRedPt);
            EXPECT_EQ(TsOf(red[i]), TsOf(audio[i]));
            KemRedRtpPacket packet;
            KemRedRtpPacketConstruct(&packet, alloc_.get());
            KemDataBuffer b = BufferOf(PayloadOf(red[i]), alloc_.get());
            ASSERT_TRUE(KemRedRtpDecodeFromBuf(&packet, &b)) << i;
            const uint32_t n = KemVector_KemRedRtpBlockSize(&packet.blocks);
            ASSERT_GE(n, 1u);
            // Redundant blocks first (the packet the distance back), the primary last.
            const KemRedRtpBlock* primary = packet.blocks.end - 1;
            EXPECT_EQ(primary->payloadType, 0);
            EXPECT_EQ(BytesOf(&primary->data), PayloadOf(audio[i]));
            if (i >= (size_t)distance)
            {
                ASSERT_EQ(n, 2u) << i;
                const KemRedRtpBlock* r = packet.blocks.begin;
                EXPECT_EQ(r->payloadType, 0);
                EXPECT_EQ(r->timestampOffset, 160 * distance);
                EXPECT_EQ(BytesOf(&r->data), PayloadOf(audio[i - distance]));
                ++redundant;
            }
            if (distance == 1 && i < 3)
                Keep("RedRtp", "gst-rtpredenc-" + std::to_string(i), PayloadOf(red[i]));
            KemDataBufferDestruct(&b);
            KemRedRtpPacketDestruct(&packet);
        }
        EXPECT_EQ(redundant, audio.size() - distance);
    }
}

// Our RED payloads: the previous packet as the redundant block, the current one as primary.
std::vector<std::string> OurRed(KemAllocator* a, const std::vector<std::string>& audio)
{
    std::vector<std::string> out;
    KemRedRtpPacket packet;
    KemRedRtpPacketConstruct(&packet, a);
    for (size_t i = 0; i < audio.size(); ++i)
    {
        KemRedRtpPacketClearBlocks(&packet);
        for (size_t k = i ? i - 1 : 0; k <= i; ++k)
        {
            KemDataBuffer d = BufferOf(PayloadOf(audio[k]), a);
            EXPECT_TRUE(
                KemRedRtpPacketAddBlock(&packet, PtOf(audio[k]), (uint16_t)(TsOf(audio[i]) - TsOf(audio[k])), &d));
            KemDataBufferDestruct(&d);
        }
        const KemDataBuffer* payload = KemRedRtpEncodeToBuf(&packet, 2);
        EXPECT_NE(payload, nullptr);
        out.push_back(Rtp(0x80, kRedPt, SeqOf(audio[i]), TsOf(audio[i]), kSsrc) + BytesOf(payload));
    }
    KemRedRtpPacketDestruct(&packet);
    return out;
}

TEST_F(UlpFecRedPeerTest, OurRedDecodesInGstreamerRedDec)
{
    if (!HaveTool("gst-launch-1.0"))
        GTEST_SKIP() << "gst-launch-1.0 not installed";
    const std::vector<std::string> audio = AudioStream(30);
    std::vector<std::string> red = OurRed(alloc_.get(), audio);
    Keep("RedRtp", "kem-red", PayloadOf(red[5]));
    // Packet 10 is lost on the way: the decoder fills it from packet 11's redundant block.
    red.erase(red.begin() + 10);
    TempDir dir;
    const std::vector<std::string> decoded =
        GstThroughFiles(dir, red, "media=audio,clock-rate=8000,encoding-name=PCMU,payload=121",
                        {"rtpreddec", "pt=" + std::to_string(kRedPt)});
    ASSERT_EQ(decoded.size(), audio.size());
    for (size_t i = 0; i < audio.size(); ++i)
    {
        SCOPED_TRACE(i);
        EXPECT_EQ(PtOf(decoded[i]), 0);
        EXPECT_EQ(SeqOf(decoded[i]), SeqOf(audio[i]));
        EXPECT_EQ(TsOf(decoded[i]), TsOf(audio[i]));
        EXPECT_EQ(ToHex(PayloadOf(decoded[i])), ToHex(PayloadOf(audio[i])));
    }
}

void PutLe32(std::string* s, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        s->push_back((char)(v >> (8 * i)));
}

// A pcap of IPv4/UDP datagrams on loopback to one port (link type raw IPv4).
std::string Pcap(uint16_t port, const std::vector<std::string>& datagrams)
{
    std::string f;
    PutLe32(&f, 0xA1B2C3D4);
    f += std::string("\x02\x00\x04\x00", 4);
    PutLe32(&f, 0);
    PutLe32(&f, 0);
    PutLe32(&f, 65535);
    PutLe32(&f, 228); // LINKTYPE_IPV4
    uint32_t t = 1;
    for (const std::string& d : datagrams)
    {
        std::string ip = Hex("45 00 00 00 00 00 40 00 40 11 00 00 7F 00 00 01 7F 00 00 01");
        const uint16_t total = (uint16_t)(20 + 8 + d.size());
        ip[2] = (char)(total >> 8), ip[3] = (char)total;
        uint32_t sum = 0;
        for (int i = 0; i < 20; i += 2)
            sum += (uint8_t)ip[i] << 8 | (uint8_t)ip[i + 1];
        sum = (sum & 0xFFFF) + (sum >> 16);
        sum = ~sum & 0xFFFF;
        ip[10] = (char)(sum >> 8), ip[11] = (char)sum;
        const std::string udp = Hex("30 39") + std::string{(char)(port >> 8), (char)port} +
                                std::string{(char)((8 + d.size()) >> 8), (char)(8 + d.size())} + Hex("00 00");
        const std::string frame = ip + udp + d;
        PutLe32(&f, t++);
        PutLe32(&f, 0);
        PutLe32(&f, (uint32_t)frame.size());
        PutLe32(&f, (uint32_t)frame.size());
        f += frame;
    }
    return f;
}

TEST_F(UlpFecRedPeerTest, TsharkReadsOurRedBlockHeaders)
{
    if (!HaveTool("tshark"))
        GTEST_SKIP() << "tshark not installed";
    // Two redundant blocks (the largest offset and a 1023-byte block among them) and the primary.
    KemRedRtpPacket packet;
    KemRedRtpPacketConstruct(&packet, alloc_.get());
    const std::string blocks[] = {std::string(1023, 'a'), "bc", "primary"};
    const uint8_t pts[] = {0, 8, 9};
    const uint16_t offsets[] = {16383, 320, 0};
    for (int i = 0; i < 3; ++i)
    {
        KemDataBuffer d = BufferOf(blocks[i], alloc_.get());
        ASSERT_TRUE(KemRedRtpPacketAddBlock(&packet, pts[i], offsets[i], &d));
        KemDataBufferDestruct(&d);
    }
    const KemDataBuffer* payload = KemRedRtpEncodeToBuf(&packet, 3);
    ASSERT_NE(payload, nullptr);
    const std::string rtp = Rtp(0x80, kRedPt, 100, 20000, kSsrc) + BytesOf(payload);
    KemRedRtpPacketDestruct(&packet);
    ASSERT_EQ(rtp.substr(12, 9), Hex("80 FF FF FF 88 05 00 02 09"));

    TempDir dir;
    ASSERT_TRUE(dir.Ok());
    WriteWholeFile(dir / "red.pcap", Pcap(5004, {rtp}));
    const std::string fields = RunOutput(
        "tshark -n -r " + (dir / "red.pcap") + " -d udp.port==5004,rtp -d rtp.pt==" + std::to_string(kRedPt) +
        ",rtp_rfc2198 -T fields -E separator=';' -E occurrence=a -E aggregator=',' -e rtp.p_type "
        "-e rtp.follow -e rtp.timestamp-offset -e rtp.block-length -e rtp.payload 2>/dev/null");
    // The RTP header's payload type, then one per block header; the lengths of the redundant
    // blocks; the whole payload, then each block's bytes.
    auto hexOf = [](const std::string& bytes)
    {
        std::string hex;
        for (unsigned char c : bytes)
        {
            char x[3];
            snprintf(x, sizeof x, "%02x", c);
            hex += x;
        }
        return hex;
    };
    std::string hex = hexOf(rtp.substr(12));
    for (const std::string& b : blocks)
        hex += "," + hexOf(b);
    EXPECT_EQ(fields, "121,0,8,9;1,1,0;16383,320;1023,2;" + hex + "\n");
}

} // namespace
