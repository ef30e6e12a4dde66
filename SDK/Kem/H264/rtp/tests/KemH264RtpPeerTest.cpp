// RTP payloads from a real packetiser: x264 streams (CAVLC and CABAC, with SPS, PPS and SEI) sent
// by ffmpeg's RTP muxer with a small packet size to a loopback UDP socket of this test, so that
// single NAL units, STAP-A and FU-A all occur. Classifying, splitting and reassembling them must
// give exactly the NAL units of the file; packets built here from the file come out of ffmpeg's
// depacketiser as the same units.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "H264/rtp/KemH264Rtp.h"
#include "H264/rtp/KemH264SvcRtp.h"
#include "KemH264RtpPcap.h"
#include "Os/testing/KemTestCommands.h"
#include "Os/testing/KemTestFiles.h"
#include "Os/testing/KemTestWait.h"
#include "tests/peers/KemTestPath.h"

namespace
{
typedef std::vector<uint8_t> Bytes;


// NAL units of an Annex B stream, split at start codes, trailing zero bytes dropped.
std::vector<Bytes> SplitAnnexB(const Bytes& b)
{
    std::vector<Bytes> units;
    size_t i = 0, start = std::string::npos;
    auto close = [&](size_t end) {
        while (end > start && b[end - 1] == 0)
            --end;
        units.emplace_back(b.begin() + start, b.begin() + end);
    };
    while (i + 3 <= b.size())
    {
        if (b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 1)
        {
            if (start != std::string::npos)
                close(i);
            start = i + 3;
            i += 3;
        }
        else
            ++i;
    }
    if (start != std::string::npos)
        close(b.size());
    return units;
}

struct Kinds
{
    int single = 0, stapA = 0, fuA = 0;
};

// Depacketises RTP packets (header, CSRCs and extension skipped) into NAL units.
std::vector<Bytes> Depacketise(const std::vector<Bytes>& packets, Kinds* kinds)
{
    std::vector<Bytes> units;
    Bytes pending;
    for (const Bytes& p : packets)
    {
        EXPECT_GE(p.size(), 12u);
        size_t offset = 12 + 4 * (p[0] & 0x0F);
        if (p[0] & 0x10)
            offset += 4 + 4 * ((p[offset + 2] << 8) | p[offset + 3]);
        KemDataBuffer payload;
        KemDataBufferConstruct(&payload, (uint32_t)(p.size() - offset), KemAllocatorGetDefault());
        KemDataBufferWriteBytes(&payload, p.data() + offset, (uint32_t)(p.size() - offset));
        payload.bitPos = 0;
        switch (KemH264RtpPacketGetType(&payload))
        {
        case KEM_H264_RTP_PACKET_TYPE_SINGLE_VCL:
        case KEM_H264_RTP_PACKET_TYPE_SINGLE_NON_VCL:
            ++kinds->single;
            units.emplace_back(payload.data, payload.data + payload.length);
            break;
        case KEM_H264_RTP_PACKET_TYPE_STAP_A:
        {
            ++kinds->stapA;
            KemVector_KemH264NalUnit v;
            KemVector_KemH264NalUnitConstructDefault(&v, KemAllocatorGetDefault());
            EXPECT_TRUE(KemH264RtpPacketParseStapA(&payload, &v));
            for (uint32_t i = 0; i < KemVector_KemH264NalUnitSize(&v); ++i)
            {
                const KemDataBuffer* n = KemVector_KemH264NalUnitAt(&v, i);
                units.emplace_back(n->data, n->data + n->length);
            }
            KemVector_KemH264NalUnitDestruct(&v);
            break;
        }
        case KEM_H264_RTP_PACKET_TYPE_FU_A:
        {
            ++kinds->fuA;
            KemDataBuffer fragment;
            KemDataBufferConstruct(&fragment, 0, nullptr);
            bool s = false, e = false;
            uint8_t header = 0;
            EXPECT_TRUE(KemH264RtpPacketParseFuA(&payload, &fragment, &s, &e, &header));
            if (s)
                pending.assign(1, header);
            EXPECT_FALSE(pending.empty());
            pending.insert(pending.end(), fragment.data, fragment.data + fragment.length);
            if (e)
            {
                units.push_back(pending);
                pending.clear();
            }
            KemDataBufferDestruct(&fragment);
            break;
        }
        default:
            ADD_FAILURE() << "unexpected payload kind " << KemH264RtpPacketGetType(&payload);
        }
        KemDataBufferDestruct(&payload);
    }
    EXPECT_TRUE(pending.empty());
    return units;
}

class KemH264RtpPeer : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(scratch_.Ok());
        dir_ = scratch_.path;
        ASSERT_EQ(0, RunCommand("ffmpeg -v error -nostdin -y -f lavfi -i testsrc2=size=176x144:rate=30 -frames:v 12 "
                         "-pix_fmt yuv420p -f rawvideo " +
                         dir_ + "/in.yuv"));
    }

    // Runs a sender given the loopback port of a socket of this test and returns what it sent.
    std::vector<Bytes> Receive(const std::string& senderBefore, const std::string& senderAfter)
    {
        int fd = socket(AF_INET, SOCK_DGRAM, 0);
        EXPECT_GE(fd, 0);
        int size = 8 << 20;
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof(size));
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(0, bind(fd, (sockaddr*)&addr, sizeof(addr)));
        socklen_t len = sizeof(addr);
        getsockname(fd, (sockaddr*)&addr, &len);
        EXPECT_EQ(0, RunCommand(senderBefore + std::to_string(ntohs(addr.sin_port)) + senderAfter + " > /dev/null"));
        // The sender has exited: every datagram it sent is queued on the socket.
        std::vector<Bytes> packets;
        Bytes buffer(65536);
        for (;;)
        {
            ssize_t n = recv(fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
            if (n < 0)
                break;
            packets.emplace_back(buffer.begin(), buffer.begin() + n);
        }
        close(fd);
        return packets;
    }

    KemTestTempDir scratch_{"kem-h264-rtp"};
    std::string dir_;
};
} // namespace

TEST_F(KemH264RtpPeer, FfmpegPacketsGiveBackTheNalUnitsOfTheFile)
{
    const char* encodings[] = {"--profile baseline --preset veryfast --slice-max-size 250",
                                 "--profile main --preset veryfast --slice-max-size 250"};
    for (const char* args : encodings)
    {
        const std::string out = dir_ + "/out.264";
        ASSERT_EQ(0, RunCommand(std::string("x264 --quiet --threads 1 --input-res 176x144 --fps 30 ") + args + " -o " + out +
                         " " + dir_ + "/in.yuv 2> /dev/null"));
        const std::vector<Bytes> expected = SplitAnnexB(ReadFileBytes(out));
        ASSERT_GE(expected.size(), 4u);
        Kinds kinds;
        const std::vector<Bytes> got = Depacketise(
            Receive("ffmpeg -v error -nostdin -f h264 -i " + out + " -c copy -f rtp 'rtp://127.0.0.1:", "?pkt_size=300'"),
            &kinds);
        EXPECT_GT(kinds.single, 0) << args;
        EXPECT_GT(kinds.stapA, 0) << args;
        EXPECT_GT(kinds.fuA, 0) << args;
        EXPECT_TRUE(expected == got) << args << ": " << expected.size() << " units in the file, " << got.size()
                                     << " depacketised";
    }
}

// GStreamer's payloader aggregating as much as fits (slices included) gives the same result.
TEST_F(KemH264RtpPeer, GstreamerPacketsGiveBackTheNalUnitsOfTheFile)
{
    const std::string out = dir_ + "/out.264";
    ASSERT_EQ(0, RunCommand("x264 --quiet --threads 1 --input-res 176x144 --fps 30 --profile main --preset veryfast "
                            "--slice-max-size 120 -o " +
                            out + " " + dir_ + "/in.yuv 2> /dev/null"));
    const std::vector<Bytes> expected = SplitAnnexB(ReadFileBytes(out));
    Kinds kinds;
    const std::vector<Bytes> got = Depacketise(
        Receive("gst-launch-1.0 -q filesrc location=" + out +
                    " ! h264parse ! rtph264pay aggregate-mode=max-stap mtu=300 ! udpsink host=127.0.0.1 port=",
                ""),
        &kinds);
    EXPECT_GT(kinds.stapA, 0);
    EXPECT_GT(kinds.fuA, 0);
    EXPECT_TRUE(expected == got) << expected.size() << " units in the file, " << got.size() << " depacketised";
}

namespace
{
// Packets built here from a stream: small units aggregated into STAP-A up to 300 bytes, a lone
// small unit sent whole, larger ones cut into FU-A of at most 280 bytes. One frame per VCL unit.
std::vector<Bytes> Packetise(const std::vector<Bytes>& units)
{
    std::vector<Bytes> packets;
    uint16_t seq = 1;
    uint32_t frame = 0;
    auto send = [&](const KemDataBuffer& payload, bool marker) {
        Bytes p = {0x80, (uint8_t)(96 | (marker ? 0x80 : 0)), (uint8_t)(seq >> 8), (uint8_t)seq};
        ++seq;
        const uint32_t ts = frame * 3000;
        const uint8_t rest[] = {(uint8_t)(ts >> 24), (uint8_t)(ts >> 16), (uint8_t)(ts >> 8), (uint8_t)ts, 0, 0, 0x30, 0x39};
        p.insert(p.end(), rest, rest + 8);
        p.insert(p.end(), payload.data, payload.data + payload.length);
        packets.push_back(p);
    };
    auto isVcl = [](const Bytes& u) { return (u[0] & 0x1F) >= 1 && (u[0] & 0x1F) <= 5; };
    size_t i = 0;
    while (i < units.size())
    {
        KemDataBuffer out;
        KemDataBufferConstruct(&out, 0, nullptr);
        if (units[i].size() > 280)
        {
            const Bytes& u = units[i];
            KemDataBuffer nal;
            KemDataBufferConstruct(&nal, (uint32_t)u.size(), KemAllocatorGetDefault());
            KemDataBufferWriteBytes(&nal, u.data(), (uint32_t)u.size());
            for (uint32_t start = 0; start < u.size();)
            {
                const uint32_t end = std::min<uint32_t>((uint32_t)u.size(), start + 280);
                EXPECT_TRUE(KemH264RtpPacketBuildFuA(&nal, start, end, &out, KemAllocatorGetDefault()));
                send(out, end == u.size() && isVcl(u));
                start = end;
            }
            KemDataBufferDestruct(&nal);
            if (isVcl(u))
                ++frame;
            ++i;
        }
        else
        {
            KemVector_KemH264NalUnit v;
            KemVector_KemH264NalUnitConstructDefault(&v, KemAllocatorGetDefault());
            size_t total = 1;
            bool vcl = false;
            while (i < units.size() && units[i].size() <= 280 && total + 2 + units[i].size() <= 300 && !vcl)
            {
                KemDataBuffer nal;
                KemDataBufferConstruct(&nal, (uint32_t)units[i].size(), KemAllocatorGetDefault());
                KemDataBufferWriteBytes(&nal, units[i].data(), (uint32_t)units[i].size());
                KemVector_KemH264NalUnitPushBack(&v, &nal);
                KemDataBufferDestruct(&nal);
                total += 2 + units[i].size();
                vcl = isVcl(units[i]);
                ++i;
            }
            if (KemVector_KemH264NalUnitSize(&v) == 1)
                KemDataBufferAssign(&out, KemVector_KemH264NalUnitAt(&v, 0));
            else
                EXPECT_TRUE(KemH264RtpPacketBuildStapA(&v, &out, KemAllocatorGetDefault()));
            send(out, vcl);
            if (vcl)
                ++frame;
            KemVector_KemH264NalUnitDestruct(&v);
        }
        KemDataBufferDestruct(&out);
    }
    return packets;
}

// The NAL units ffmpeg's depacketiser writes for the RTP packets.
std::vector<Bytes> ThroughFfmpeg(const std::string& dir, const std::vector<Bytes>& packets)
{
    const std::string got = dir + "/got.264";
    kemrtp::ThroughFfmpeg(dir, packets, "-c copy -f h264 " + got);
    return SplitAnnexB(ReadFileBytes(got));
}
} // namespace

// Packets built here, sent as RTP on loopback to ffmpeg reading an SDP, come out of its
// depacketiser as the same NAL units.
TEST_F(KemH264RtpPeer, FfmpegDepacketisesPacketsBuiltHere)
{
    const std::string out = dir_ + "/out.264";
    ASSERT_EQ(0, RunCommand("x264 --quiet --threads 1 --input-res 176x144 --fps 30 --profile main --preset veryfast -o " +
                            out + " " + dir_ + "/in.yuv 2> /dev/null"));
    const std::vector<Bytes> expected = SplitAnnexB(ReadFileBytes(out));
    const std::vector<Bytes> back = ThroughFfmpeg(dir_, Packetise(expected));
    EXPECT_TRUE(expected == back) << expected.size() << " units sent, " << back.size() << " from ffmpeg";
}

namespace
{

Bytes Copy(const KemDataBuffer& b)
{
    return Bytes(b.data, b.data + b.length);
}

struct Owned
{
    explicit Owned(const Bytes& bytes)
    {
        KemDataBufferConstruct(&b, (uint32_t)bytes.size(), KemAllocatorGetDefault());
        KemDataBufferWriteBytes(&b, bytes.data(), (uint32_t)bytes.size());
    }
    Owned() { KemDataBufferConstruct(&b, 0, nullptr); }
    ~Owned() { KemDataBufferDestruct(&b); }
    KemDataBuffer b;
};

Bytes StapA(const std::vector<Bytes>& units)
{
    KemVector_KemH264NalUnit v;
    KemVector_KemH264NalUnitConstructDefault(&v, KemAllocatorGetDefault());
    for (const Bytes& u : units)
    {
        Owned nal(u);
        KemVector_KemH264NalUnitPushBack(&v, &nal.b);
    }
    Owned out;
    EXPECT_TRUE(KemH264RtpPacketBuildStapA(&v, &out.b, KemAllocatorGetDefault()));
    KemVector_KemH264NalUnitDestruct(&v);
    return Copy(out.b);
}

uint8_t Type(const Bytes& u)
{
    return u[0] & 0x1F;
}

struct SvcPackets
{
    std::vector<Bytes> packets;
    std::vector<Bytes> sentUnits; // the stream's units with every PACSI where it was sent
    int pacsiStaps = 0, withNal20 = 0;
};

// An SVC stream packetised with PACSI: each prefix NAL unit goes with the AVC slice it prefixes
// and the NAL-20 slices that follow into one STAP-A led by a PACSI carrying the packet's lowest
// layer identifiers, as long as that fits 1400 bytes. Other units go whole up to 1200 bytes,
// else as FU-A. One timestamp per access unit, the marker on its last packet.
SvcPackets PacketiseSvc(const std::vector<Bytes>& units)
{
    SvcPackets out;
    uint16_t seq = 1;
    uint32_t frame = 0;
    auto isVcl = [](const Bytes& u) { return Type(u) == 1 || Type(u) == 5 || Type(u) == 20; };
    size_t i = 0;
    while (i < units.size())
    {
        size_t j = i + 1;
        if (Type(units[i]) == 14 && j < units.size() && (Type(units[j]) == 1 || Type(units[j]) == 5))
        {
            std::vector<Bytes> group = {units[i], units[j]};
            for (++j; j < units.size() && Type(units[j]) == 20; ++j)
                group.push_back(units[j]);
            size_t total = 1 + 2 + 8;
            for (const Bytes& u : group)
                total += 2 + u.size();
            if (total <= 1400)
            {
                KemH264SvcPacsi pacsi;
                KemH264SvcPacsiConstruct(&pacsi, KemAllocatorGetDefault());
                Owned prefix(units[i]);
                EXPECT_TRUE(KemH264SvcNalHeaderReadFromBuffer(&pacsi.header, &prefix.b));
                pacsi.header.nalUnitType = 30;
                for (const Bytes& u : group)
                {
                    Owned nal(u);
                    uint8_t tid = 0, did = 0, qid = 0;
                    bool isPacsi = false;
                    if (KemH264SvcRtpNalGetLayerIds(&nal.b, &tid, &did, &qid, &isPacsi))
                    {
                        pacsi.header.temporalId = std::min(pacsi.header.temporalId, tid);
                        pacsi.header.dependencyId = std::min(pacsi.header.dependencyId, did);
                        pacsi.header.qualityId = std::min(pacsi.header.qualityId, qid);
                    }
                }
                pacsi.x = 1, pacsi.y = 1, pacsi.s = 1, pacsi.e = 1;
                pacsi.tl0PicIdx = (uint8_t)frame;
                pacsi.idrPicId = 7;
                Owned pacsiBytes;
                EXPECT_TRUE(KemH264SvcPacsiWrite(&pacsi, &pacsiBytes.b, KemAllocatorGetDefault()));
                KemH264SvcPacsiDestruct(&pacsi);
                group.insert(group.begin(), Copy(pacsiBytes.b));
                const Bytes stap = StapA(group);

                // The library reads the packet back as it was built.
                Owned payload(stap);
                EXPECT_EQ(KemH264RtpPacketGetType(&payload.b), KEM_H264_RTP_PACKET_TYPE_STAP_A);
                uint8_t tid = 9, did = 9, qid = 9;
                EXPECT_TRUE(KemH264SvcRtpPacketGetLayerInfo(&payload.b, &tid, &did, &qid));
                EXPECT_EQ(did, 0);

                out.packets.push_back(kemrtp::RtpPacket(seq++, frame * 3000, true, stap));
                out.sentUnits.insert(out.sentUnits.end(), group.begin(), group.end());
                ++out.pacsiStaps;
                out.withNal20 += group.size() > 3;
                ++frame;
                i = j;
                continue;
            }
        }
        const Bytes& u = units[i];
        const bool last = isVcl(u) && (i + 1 == units.size() || !isVcl(units[i + 1]) || Type(units[i + 1]) != 20);
        if (u.size() > 1200)
        {
            Owned nal(u);
            for (uint32_t start = 0; start < u.size();)
            {
                const uint32_t end = std::min<uint32_t>((uint32_t)u.size(), start + 1100);
                Owned fu;
                EXPECT_TRUE(KemH264RtpPacketBuildFuA(&nal.b, start, end, &fu.b, KemAllocatorGetDefault()));
                out.packets.push_back(kemrtp::RtpPacket(seq++, frame * 3000, last && end == u.size(), Copy(fu.b)));
                start = end;
            }
        }
        else
            out.packets.push_back(kemrtp::RtpPacket(seq++, frame * 3000, last, u));
        out.sentUnits.push_back(u);
        if (last)
            ++frame;
        ++i;
    }
    return out;
}
} // namespace

// A scalable stream of the libopenh264 peer (two spatial layers: prefix NAL units, subset SPS,
// NAL-20 slices) sent with PACSI-led STAP-A packets passes through ffmpeg's depacketiser: every
// unit sent, the PACSI included, comes out as it went in.
TEST_F(KemH264RtpPeer, FfmpegDepacketisesPacsiLedStapAWithPrefixAndNal20Units)
{
    // Still colour bars: after the first access unit every one fits a packet.
    const std::string out = dir_ + "/svc.264", bars = dir_ + "/bars.yuv";
    ASSERT_EQ(0, RunCommand("ffmpeg -v error -nostdin -y -f lavfi -i smptebars=size=176x144:rate=30 -frames:v 12 "
                            "-pix_fmt yuv420p -f rawvideo " + bars));
    ASSERT_EQ(0, RunCommand(std::string(KEM_OPENH264_PEER) + " --input " + bars +
                            " --width 176 --height 144 --frames 12 --temporal 2 --spatial 2 --prefix --output " +
                            out + " > /dev/null 2>&1"));
    const std::vector<Bytes> units = SplitAnnexB(ReadFileBytes(out));
    const SvcPackets svc = PacketiseSvc(units);
    ASSERT_GT(svc.pacsiStaps, 0);
    ASSERT_GT(svc.withNal20, 0);
    const std::vector<Bytes> back = ThroughFfmpeg(dir_, svc.packets);
    ASSERT_EQ(svc.sentUnits.size(), back.size());
    for (size_t k = 0; k < back.size(); ++k)
        EXPECT_TRUE(svc.sentUnits[k] == back[k]) << "unit " << k << " of type " << (int)Type(svc.sentUnits[k]);
}
