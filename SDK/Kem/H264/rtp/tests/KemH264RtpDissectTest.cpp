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

#include "H264/rtp/KemH264SvcRtp.h"
#include "KemH264RtpPcap.h"

namespace
{
using kemrtp::Bytes;
using kemrtp::Dissect;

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
    pacsi.x = 1, pacsi.y = 1, pacsi.a = 1, pacsi.c = 1, pacsi.s = 1;
    pacsi.tl0PicIdx = 42;
    pacsi.idrPicId = 258;
    Buffer pacsiBytes;
    ASSERT_TRUE(KemH264SvcPacsiWrite(&pacsi, &pacsiBytes.b, KemAllocatorGetDefault()));
    KemH264SvcPacsiDestruct(&pacsi);
    const Bytes prefix = SvcUnit(Svc(14, 0, 6, 1, 0, 2), 2);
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
