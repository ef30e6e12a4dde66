// SVC NAL unit header, PACSI and layer identifiers of H.264 RTP payloads.
#include <gtest/gtest.h>

#include <vector>

#include "H264/rtp/KemH264SvcRtp.h"

namespace
{
typedef std::vector<uint8_t> Bytes;

// Owns one KemDataBuffer for the length of a scope, so a test that leaves early through an ASSERT
// still destructs it. With no bytes given it starts empty and serves as an output.
struct Buffer
{
    explicit Buffer(const Bytes& bytes = Bytes())
    {
        KemDataBufferConstruct(&b, (uint32_t)bytes.size(), KemAllocatorGetDefault());
        if (!bytes.empty())
        {
            EXPECT_TRUE(KemDataBufferWriteBytes(&b, bytes.data(), (uint32_t)bytes.size()));
        }
        // Parsing starts at bitPos, which counts bits from the start of the data, so it has to be
        // 0 before a reader gets the buffer.
        b.bitPos = 0;
    }
    ~Buffer() { KemDataBufferDestruct(&b); }
    Bytes bytes() const { return Bytes(b.data, b.data + b.length); }
    KemDataBuffer b;
};

// Ties construct and destruct of a PACSI to a scope. The tests set only some header fields after
// this, so the rest, such as NAL unit type 30, come from KemH264SvcPacsiConstruct.
struct Pacsi
{
    Pacsi() { KemH264SvcPacsiConstruct(&p, KemAllocatorGetDefault()); }
    ~Pacsi() { KemH264SvcPacsiDestruct(&p); }
    KemH264SvcPacsi p;
};
} // namespace

TEST(KemH264SvcRtp, HeaderRoundTripsAndChecksFixedBits)
{
    KemH264SvcNalHeader h;
    KemH264SvcNalHeaderConstruct(&h);
    h.forbiddenZeroBit = 1;
    h.nalUnitType = 20;
    h.idrFlag = 1;
    h.noInterLayerPredFlag = 1;
    h.useRefBasePicFlag = 1;
    h.outputFlag = 1;
    EXPECT_TRUE(KemH264SvcNalHeaderSetNri(&h, 3));
    EXPECT_TRUE(KemH264SvcNalHeaderSetPriorityId(&h, 63));
    EXPECT_TRUE(KemH264SvcNalHeaderSetDependencyId(&h, 5));
    EXPECT_TRUE(KemH264SvcNalHeaderSetQualityId(&h, 15));
    EXPECT_TRUE(KemH264SvcNalHeaderSetTemporalId(&h, 6));
    // Each value here is one more than its field can hold: 2 bits for nri, 6 for the priority, 3
    // for dependency and temporal id, 4 for the quality id. A refused setter leaves the old value,
    // as the nri check shows.
    EXPECT_FALSE(KemH264SvcNalHeaderSetNri(&h, 4));
    EXPECT_FALSE(KemH264SvcNalHeaderSetPriorityId(&h, 64));
    EXPECT_FALSE(KemH264SvcNalHeaderSetDependencyId(&h, 8));
    EXPECT_FALSE(KemH264SvcNalHeaderSetQualityId(&h, 16));
    EXPECT_FALSE(KemH264SvcNalHeaderSetTemporalId(&h, 8));
    EXPECT_EQ(3, h.nri);

    Buffer out;
    ASSERT_TRUE(KemH264SvcNalHeaderWrite(&h, &out.b, KemAllocatorGetDefault()));
    // 0xF4 is forbidden bit 1, nri 3, type 20; 0xFF is the reserved one bit, the IDR flag and
    // priority 63; 0xDF is the no-inter-layer flag, dependency 5 and quality 15; 0xD7 is temporal
    // 6, the use-ref-base and output flags and two reserved ones.
    EXPECT_EQ((Bytes{0xF4, 0xFF, 0xDF, 0xD7}), out.bytes());
    KemH264SvcNalHeader back;
    KemH264SvcNalHeaderConstruct(&back);
    ASSERT_TRUE(KemH264SvcNalHeaderReadFromBuffer(&back, &out.b));
    EXPECT_EQ(0, memcmp(&h, &back, sizeof(h)));
    EXPECT_EQ(32u, out.b.bitPos);

    // In order: the reserved bit ahead of the IDR flag is 0, the last two reserved bits are 01,
    // the header is one byte short, and the last two bits are 10. A forbidden bit of 1 is no
    // reason to refuse, as the round trip above reads it back.
    for (const Bytes& bad : {Bytes{0x74, 0x7F, 0xDF, 0xD7}, Bytes{0x74, 0xFF, 0xDF, 0xD5}, Bytes{0x74, 0xFF, 0xDF},
                             Bytes{0x74, 0xFF, 0xDF, 0xD6}})
    {
        Buffer in(bad);
        EXPECT_EQ(nullptr, KemH264SvcNalHeaderReadFromBuffer(&back, &in.b));
    }
}

TEST(KemH264SvcRtp, PacsiWritesAndReadsBack)
{
    Pacsi w;
    w.p.header.nri = 3;
    w.p.header.dependencyId = 1;
    w.p.x = 1;
    w.p.y = 1;
    w.p.a = 1;
    w.p.e = 1;
    w.p.tl0PicIdx = 0xAB;
    w.p.idrPicId = 0x1234;
    Buffer header;
    ASSERT_TRUE(KemH264SvcPacsiWriteHeader(&w.p, &header.b, KemAllocatorGetDefault()));
    // 0xD1 is 1101 0001, that is X, Y, A and E set with T, P, C and S clear. As Y is set, the
    // one-byte tl0PicIdx and the two-byte idrPicId follow.
    EXPECT_EQ((Bytes{0x7E, 0x80, 0x10, 0x03, 0xD1, 0xAB, 0x12, 0x34}), header.bytes());
    w.p.y = 0;
    Buffer shortHeader;
    ASSERT_TRUE(KemH264SvcPacsiWriteHeader(&w.p, &shortHeader.b, KemAllocatorGetDefault()));
    EXPECT_EQ(5u, shortHeader.b.length);
    w.p.y = 1;

    Buffer sei({0x06, 0x05, 0x01, 0x80});
    Buffer sei2({0x06, 0x07});
    // Index -1 appends and index 0 puts sei2 in front of sei. With two units held, index 2 is
    // already out of range, and an empty unit is refused at any place.
    EXPECT_TRUE(KemH264SvcPacsiInsertNal(&w.p, &sei.b, -1));
    EXPECT_TRUE(KemH264SvcPacsiInsertNal(&w.p, &sei2.b, 0));
    EXPECT_FALSE(KemH264SvcPacsiInsertNal(&w.p, &sei.b, 2));
    Buffer empty;
    EXPECT_FALSE(KemH264SvcPacsiInsertNal(&w.p, &empty.b, -1));
    Buffer full;
    ASSERT_TRUE(KemH264SvcPacsiWrite(&w.p, &full.b, KemAllocatorGetDefault()));
    EXPECT_EQ((Bytes{0x7E, 0x80, 0x10, 0x03, 0xD1, 0xAB, 0x12, 0x34, 0x00, 0x02, 0x06, 0x07, 0x00, 0x04, 0x06, 0x05,
                     0x01, 0x80}),
              full.bytes());

    Pacsi r;
    ASSERT_TRUE(KemH264SvcPacsiReadFromBuffer(&r.p, &full.b, KemAllocatorGetDefault()));
    EXPECT_EQ(0, memcmp(&w.p.header, &r.p.header, sizeof(w.p.header)));
    EXPECT_EQ((std::vector<int>{1, 1, 1, 0, 0, 0, 1, 0xAB, 0x1234}),
              (std::vector<int>{r.p.x, r.p.y, r.p.a, r.p.p, r.p.c, r.p.s, r.p.e, r.p.tl0PicIdx, r.p.idrPicId}));
    ASSERT_EQ(2u, KemVector_KemH264NalUnitSize(&r.p.nalUnits));
    // The units read are views into the source buffer, not copies, so full must outlive r. The
    // second starts at 8 header bytes + 2 size + 2 data + 2 size = 14.
    EXPECT_EQ(full.b.data + 14, KemVector_KemH264NalUnitAt(&r.p.nalUnits, 1)->data);

    Pacsi copy;
    ASSERT_TRUE(KemH264SvcPacsiAssign(&copy.p, &r.p));
    // Removing an index past the end changes nothing; removing index 0 then leaves the former
    // second unit, equal to sei.
    KemH264SvcPacsiRemoveNal(&copy.p, 5);
    KemH264SvcPacsiRemoveNal(&copy.p, 0);
    ASSERT_EQ(1u, KemVector_KemH264NalUnitSize(&copy.p.nalUnits));
    EXPECT_TRUE(KemDataBufferEqual(&sei.b, KemVector_KemH264NalUnitAt(&copy.p.nalUnits, 0)));
}

TEST(KemH264SvcRtp, PacsiReadEdgeCases)
{
    const struct
    {
        Bytes bytes;
        bool ok;
        // In the flags byte 0x40 is Y and 0x20 is T. With both set (0x60) the indices 05 and 00 09
        // come before the two DONC bytes.
        int tl0, idr;
    } cases[] = {
        // Y = 0, T = 1: DONC skipped, indices 0, one contained unit.
        {{0x7E, 0x80, 0x00, 0x03, 0x20, 0xBE, 0xEF, 0x00, 0x01, 0x06}, true, 0, 0},
        {{0x7E, 0x80, 0x00, 0x03, 0x60, 0x05, 0x00, 0x09, 0xBE, 0xEF}, true, 5, 9},
        {{0x7E, 0x80, 0x00, 0x03, 0x20, 0xBE}, false, 0, 0},             // DONC cut short
        {{0x7E, 0x80, 0x00, 0x03, 0x40, 0x05, 0x00}, false, 0, 0},       // indices cut short
        {{0x7E, 0x80, 0x00, 0x03, 0x00, 0xFF}, false, 0, 0},             // 8 stray bits
        {{0x7E, 0x80, 0x00, 0x03, 0x00, 0x00, 0x00}, false, 0, 0},       // size 0
        {{0x7E, 0x80, 0x00, 0x03, 0x00, 0x00, 0x02, 0x06}, false, 0, 0}, // size beyond the end
        {{0x7E, 0x80, 0x00, 0x03}, false, 0, 0},
    };
    for (const auto& c : cases)
    {
        Buffer in(c.bytes);
        Pacsi r;
        KemH264SvcPacsi* got = KemH264SvcPacsiReadFromBuffer(&r.p, &in.b, KemAllocatorGetDefault());
        EXPECT_EQ(c.ok, got != nullptr) << c.bytes.size();
        if (got)
        {
            EXPECT_EQ(c.tl0, r.p.tl0PicIdx);
            EXPECT_EQ(c.idr, r.p.idrPicId);
        }
        else
            EXPECT_EQ(0u, KemVector_KemH264NalUnitSize(&r.p.nalUnits));
    }
}

TEST(KemH264SvcRtp, LayerInfoOfPayloads)
{
    // Differs from 255, so the table can tell outputs left alone from outputs that were
    // overwritten. An aggregation packet (first byte 0x78) without usable layer ids fails but
    // still leaves 255 in them.
    const int kKeep = 99;
    const struct
    {
        Bytes payload;
        bool ok;
        int t, d, q; // expected outputs (kKeep: what the caller put there)
    } cases[] = {
        {{0x74, 0x80, 0x25, 0x43}, true, 2, 2, 5},
        {{0x41, 0x9A, 0x00, 0x00}, false, kKeep, kKeep, kKeep},
        {{0x6E, 0x80, 0x10, 0x03}, false, kKeep, kKeep, kKeep},
        // PACSI (0, 1, 0) first, then a slice with higher ids: the PACSI decides.
        {{0x78, 0x00, 0x05, 0x7E, 0x80, 0x10, 0x03, 0x00, 0x00, 0x04, 0x74, 0x80, 0x25, 0x43}, true, 0, 1, 0},
        // Minimum over the slices.
        {{0x78, 0x00, 0x04, 0x74, 0x80, 0x25, 0x23, 0x00, 0x04, 0x74, 0x80, 0x13, 0x43}, true, 1, 1, 3},
        {{0x78, 0x00, 0x02, 0x41, 0x9A, 0x00, 0x02, 0x65, 0x88}, false, 255, 255, 255},
        {{0x78, 0x00, 0x09, 0x41}, false, 255, 255, 255},
        {{0x7C, 0x94, 0x80, 0x25, 0x43, 0x11}, true, 2, 2, 5}, // FU-A start of a type-20 unit
        {{0x7C, 0x14, 0x80, 0x25, 0x43}, false, kKeep, kKeep, kKeep},
        {{0x7C, 0x94, 0x80, 0x25}, false, kKeep, kKeep, kKeep},
        {{0x1A, 0x00}, false, kKeep, kKeep, kKeep},
    };
    for (const auto& c : cases)
    {
        Buffer p(c.payload);
        uint8_t t = kKeep, d = kKeep, q = kKeep;
        EXPECT_EQ(c.ok, KemH264SvcRtpPacketGetLayerInfo(&p.b, &t, &d, &q)) << (int)c.payload[0];
        EXPECT_EQ((std::vector<int>{c.t, c.d, c.q}), (std::vector<int>{t, d, q})) << (int)c.payload[0];
        // Each output pointer may be null, and the result stays the same.
        EXPECT_EQ(c.ok, KemH264SvcRtpPacketGetLayerInfo(&p.b, nullptr, nullptr, nullptr));
    }
}
