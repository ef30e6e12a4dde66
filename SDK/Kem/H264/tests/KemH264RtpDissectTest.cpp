// Payloads built here, written as RTP in a pcap and dissected by tshark: NAL types, STAP-A unit
// sizes, FU-A S and E bits, the SVC header fields and every PACSI field must read back as written.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "H264/KemH264SvcRtp.h"

namespace
{
// Wraps RTP payloads in a pcap, has tshark dissect it and compares the printed fields with fixed
// strings. The test fills header structures, the library's writers turn them into bytes held in a
// Buffer, Pcap adds the RTP, UDP and IPv4 headers, and Dissect returns one text line per frame.
// The order of the payloads sets the order of the expected lines. A run needs tshark on the path
// and a writable /tmp.
typedef std::vector<uint8_t> Bytes;

// Owns a KemDataBuffer for one scope, filled from bytes as input or left empty as a writer's
// output. The destructor destructs b, so no pointer to it may be used after that.
struct Buffer
{
    explicit Buffer(const Bytes& bytes = Bytes())
    {
        KemDataBufferConstruct(&b, (uint32_t)bytes.size(), KemAllocatorGetDefault());
        if (!bytes.empty())
        {
            EXPECT_TRUE(KemDataBufferWriteBytes(&b, bytes.data(), (uint32_t)bytes.size()));
        }
        b.bitPos = 0;
    }
    ~Buffer() { KemDataBufferDestruct(&b); }
    Bytes bytes() const { return Bytes(b.data, b.data + b.length); }
    KemDataBuffer b;
};

void Put16(Bytes* out, uint32_t v)
{
    out->push_back((uint8_t)(v >> 8));
    out->push_back((uint8_t)v);
}
void Put32(Bytes* out, uint32_t v)
{
    Put16(out, v >> 16);
    Put16(out, v);
}
void PutLe32(Bytes* out, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out->push_back((uint8_t)(v >> (8 * i)));
}

// A pcap of raw IPv4 packets (link type 101), one RTP packet (PT 96) per payload to port 5004.
Bytes Pcap(const std::vector<Bytes>& payloads)
{
    Bytes f;
    // The magic, written low byte first, tells readers that the file's own headers are
    // little-endian, so the fields after it must be too. The packets inside stay in network order.
    PutLe32(&f, 0xA1B2C3D4);
    f.push_back(2), f.push_back(0), f.push_back(4), f.push_back(0);
    PutLe32(&f, 0), PutLe32(&f, 0), PutLe32(&f, 65535), PutLe32(&f, 101);
    uint16_t seq = 1;
    for (const Bytes& payload : payloads)
    {
        Bytes rtp = {0x80, 96};
        Put16(&rtp, seq++);
        Put32(&rtp, 90000), Put32(&rtp, 0x12345678);
        rtp.insert(rtp.end(), payload.begin(), payload.end());
        Bytes ip = {0x45, 0};
        Put16(&ip, (uint32_t)(20 + 8 + rtp.size()));
        Put32(&ip, 0), ip.push_back(64), ip.push_back(17), Put16(&ip, 0);
        Put32(&ip, 0x7F000001), Put32(&ip, 0x7F000001);
        uint32_t sum = 0;
        for (size_t i = 0; i < 20; i += 2)
            sum += (ip[i] << 8) | ip[i + 1];
        // Folds the carries back into 16 bits. For a 40 byte payload the total length is 80, the
        // sum 0x18363 folds to 0x8364, and the complement stored is 0x7C9B.
        while (sum >> 16)
            sum = (sum & 0xFFFF) + (sum >> 16);
        ip[10] = (uint8_t)(~sum >> 8), ip[11] = (uint8_t)~sum;
        Put16(&ip, 40000), Put16(&ip, 5004), Put16(&ip, (uint32_t)(8 + rtp.size())), Put16(&ip, 0);
        ip.insert(ip.end(), rtp.begin(), rtp.end());
        // seq has already moved on, so the first record is stamped 2 seconds and the next 3.
        // Captured and original lengths are equal because no packet is cut.
        PutLe32(&f, seq), PutLe32(&f, 0), PutLe32(&f, (uint32_t)ip.size()), PutLe32(&f, (uint32_t)ip.size());
        f.insert(f.end(), ip.begin(), ip.end());
    }
    return f;
}

// tshark's fields of each frame, one line per frame.
std::vector<std::string> Dissect(const std::vector<Bytes>& payloads, const std::string& fields)
{
    char dir[] = "/tmp/kem-h264-dissect-XXXXXX";
    EXPECT_NE(nullptr, mkdtemp(dir));
    const std::string pcap = std::string(dir) + "/rtp.pcap", text = std::string(dir) + "/out.txt";
    Bytes f = Pcap(payloads);
    FILE* out = fopen(pcap.c_str(), "wb");
    EXPECT_NE(nullptr, out);
    fwrite(f.data(), 1, f.size(), out);
    fclose(out);
    const std::string command = "tshark -n -r " + pcap +
                                " -d udp.port==5004,rtp -d rtp.pt==96,h264 -T fields -E separator=: -E aggregator=, " +
                                fields + " > " + text + " 2> /dev/null";
    // tshark's messages are discarded, so the exit status is what reveals a failure; a shell that
    // can't find the program gives 127. The check isn't fatal, so the folder is still removed.
    int status = std::system(command.c_str());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << command;
    std::vector<std::string> lines;
    FILE* in = fopen(text.c_str(), "r");
    char line[4096];
    while (in && fgets(line, sizeof(line), in))
    {
        std::string l(line);
        while (!l.empty() && (l.back() == '\n' || l.back() == '\r'))
            l.pop_back();
        lines.push_back(l);
    }
    if (in)
        fclose(in);
    std::system(("rm -rf " + std::string(dir)).c_str());
    return lines;
}

KemH264SvcNalHeader Svc(uint8_t type, uint8_t idr, uint8_t prid, uint8_t did, uint8_t qid, uint8_t tid)
{
    KemH264SvcNalHeader h;
    KemH264SvcNalHeaderConstruct(&h);
    h.nri = 3;
    h.nalUnitType = type;
    h.idrFlag = idr;
    h.priorityId = prid;
    h.dependencyId = did;
    h.qualityId = qid;
    h.temporalId = tid;
    h.outputFlag = 1;
    return h;
}

// Builds a header followed by filler. The header takes 4 bytes, so a bodySize of 2 gives a 6 byte
// unit and 10 gives 14, the sizes expected for the STAP-A.
Bytes SvcUnit(const KemH264SvcNalHeader& h, size_t bodySize)
{
    Buffer out;
    EXPECT_TRUE(KemH264SvcNalHeaderWrite(&h, &out.b, KemAllocatorGetDefault()));
    Bytes unit = out.bytes();
    unit.resize(4 + bodySize, 0x5A);
    return unit;
}
} // namespace

TEST(KemH264RtpDissect, TsharkReadsWhatWasWritten)
{
    Bytes idr = {0x65, 0x88, 0x84};
    idr.resize(40, 0x21);

    // STAP-A: PACSI, prefix NAL unit, NAL-20 slice.
    KemH264SvcPacsi pacsi;
    KemH264SvcPacsiConstruct(&pacsi, KemAllocatorGetDefault());
    pacsi.header = Svc(30, 1, 5, 1, 2, 3);
    // Y announces TL0PICIDX and IDRPICID, so it has to be set for them to be carried. With 4
    // header bytes, 1 of flags, 1 for TL0PICIDX and 2 for IDRPICID, the unit has the 8 bytes
    // expected below.
    pacsi.x = 1, pacsi.y = 1, pacsi.a = 1, pacsi.c = 1, pacsi.s = 1;
    pacsi.tl0PicIdx = 42;
    // 258 is 0x0102, two different bytes, so a swapped order would read back as 513.
    pacsi.idrPicId = 258;
    Buffer pacsiBytes;
    ASSERT_TRUE(KemH264SvcPacsiWrite(&pacsi, &pacsiBytes.b, KemAllocatorGetDefault()));
    KemH264SvcPacsiDestruct(&pacsi);
    const Bytes prefix = SvcUnit(Svc(14, 0, 6, 1, 0, 2), 2);
    // Its layer values 7, 2, 1 and 4 don't appear in the expected line, which checks this unit by
    // type 20 and size 14.
    const Bytes slice = SvcUnit(Svc(20, 0, 7, 2, 1, 4), 10);
    KemVector_KemH264NalUnit units;
    KemVector_KemH264NalUnitConstructDefault(&units, KemAllocatorGetDefault());
    Buffer a(pacsiBytes.bytes()), b(prefix), c(slice);
    KemVector_KemH264NalUnitPushBack(&units, &a.b);
    KemVector_KemH264NalUnitPushBack(&units, &b.b);
    KemVector_KemH264NalUnitPushBack(&units, &c.b);
    Buffer stap;
    ASSERT_TRUE(KemH264RtpPacketBuildStapA(&units, &stap.b, KemAllocatorGetDefault()));
    KemVector_KemH264NalUnitDestruct(&units);

    Buffer nal(idr), first, last;
    ASSERT_TRUE(KemH264RtpPacketBuildFuA(&nal.b, 0, 20, &first.b, KemAllocatorGetDefault()));
    // The idr unit is 40 bytes long, so this range reaches its end and must carry E, while the one
    // starting at 0 carries S. Both must still report type 5, taken from 0x65.
    ASSERT_TRUE(KemH264RtpPacketBuildFuA(&nal.b, 20, 40, &last.b, KemAllocatorGetDefault()));

    const std::vector<std::string> lines =
        Dissect({idr, stap.bytes(), first.bytes(), last.bytes()},
                "-e h264.nal_unit_hdr -e h264.nal_unit_type -e h264.nalu_size -e h264.start.bit -e h264.end.bit -e h264.nal_hdr_ext.prid "
                "-e h264.nal_hdr_ext.did -e h264.nal_hdr_ext.qid -e h264.nal_hdr_ext.tid -e h264.pacsi.x "
                "-e h264.pacsi.y -e h264.pacsi.t -e h264.pacsi.a -e h264.pacsi.p -e h264.pacsi.c -e h264.pacsi.s "
                "-e h264.pacsi.e -e h264.pacsi.tl0picidx -e h264.pacsi.idrpicid");
    // Per frame: NAL header types; FU-A type; STAP-A unit sizes; S; E; then PRID, DID, QID, TID
    // of the PACSI and the prefix NAL unit, and the PACSI's X, Y, T, A, P, C, S, E, TL0PICIDX,
    // IDRPICID.
    const std::vector<std::string> expected = {
        "5::::::::::::::::::",
        "24,30,14,20::8,6,14:::5,6:1,1:2,0:3,2:1:1:0:1:0:1:1:0:42:258",
        "28:5::1:0::::::::::::::",
        "28:5::0:1::::::::::::::",
    };
    EXPECT_EQ(expected, lines);
}
