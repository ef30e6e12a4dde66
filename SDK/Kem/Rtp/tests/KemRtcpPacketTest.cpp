/*
 * Tests reading, building, editing and writing RTCP compounds. Bytes given as hex are read into a
 * packet of typed records, and the records are checked field by field or written back and compared
 * with the input. Other tests start from constructors and setters and check what they refuse. A
 * compound has to start with a report to be written, so single forms are tested behind a short
 * receiver report. The fixture reuses one packet and one output string, and its allocator checks
 * for leaks after each test.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Os/KemOs.h"
#include "Os/testing/KemTestAllocator.h"
#include "Os/testing/KemVirtualClock.h"
#include "Rtp/KemRtcpPacket.h"
#include "Rtp/testing/KemRtpTestSupport.h"

using kem_rtp_test::Hex;
using kem_rtp_test::Of;
using kem_rtp_test::ToHex;
typedef kem_rtp_test::LogCapture KemLogCapture;

namespace
{

// The shortest report: 8 bytes, no blocks, SSRC 0x01020304. It goes in front of other forms
// because a packet that does not start with a report cannot be written.
const char* const kRr = "80 C9 00 01 01 02 03 04";

// Reads into packet_ and writes into out_. Both keep their contents between calls within a test,
// so a read also exercises the replacement of the records left by the one before.
class RtcpTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(KemOsInitialize());
        KemRtcpPacketConstruct(&packet_, alloc_.get());
        KemStringConstructDefault(&out_, alloc_.get());
    }
    void TearDown() override
    {
        KemStringDestruct(&out_);
        KemRtcpPacketDestruct(&packet_);
        EXPECT_EQ(alloc_.LiveBlocks(), 0u);
        EXPECT_EQ(alloc_.BadFrees(), 0u);
        KemOsUninitialize();
    }
    // Returns false for malformed input and does not assert, so the same helper serves the tests
    // that expect a refusal.
    bool Read(const std::string& bytes)
    {
        return KemRtcpPacketAssignFromBytes(&packet_, reinterpret_cast<const uint8_t*>(bytes.data()),
                                            (uint32_t)bytes.size());
    }
    // Also checks that the length computed in advance equals the bytes written. The two come from
    // separate calls, so a form whose size rule differs from its writer is caught in whichever
    // test uses it.
    std::string Write()
    {
        EXPECT_TRUE(KemRtcpPacketGetNetworkPacket(&packet_, &out_));
        EXPECT_EQ(KemRtcpPacketGetNetworkPacketLength(&packet_), KemStringGetLength(&out_));
        return Of(&out_);
    }
    // The caller owns the returned string and must destroy it, or the live-block check in TearDown
    // fails.
    KemString Str(const std::string& bytes)
    {
        KemString s;
        KemStringConstructCStrLen(&s, bytes.data(), (uint32_t)bytes.size(), alloc_.get());
        return s;
    }
    // Writes one record behind a receiver report.
    std::string WriteOne(const KemRtcpSubpacket* record)
    {
        // Clears first, so the result holds the report and this one record. The caller keeps
        // ownership of the record and still has to destroy it.
        KemRtcpPacketClear(&packet_);
        EXPECT_TRUE(Read(Hex(kRr)));
        EXPECT_TRUE(KemRtcpPacketAppendSubpacket(&packet_, record));
        std::string all = Write();
        // Cuts off the 8 bytes of the receiver report, so callers compare the record alone.
        return all.substr(8);
    }

    KemTestAllocator alloc_;
    KemRtcpPacket packet_;
    KemString out_;
};

// One form to read and write back. The record count includes the receiver report put in front,
// which is why a single form gives 2.
struct RoundTrip
{
    const char* name;
    const char* hex; // after a receiver report
    uint32_t records;
    uint32_t type, code; // of the last record: packet type and FMT (0 for non-feedback)
};

// Every form reads into records and writes back byte for byte.
TEST_F(RtcpTest, EveryFormReadsAndWritesBackByteForByte)
{
    // The third and fourth bytes of a subpacket give its length in 32-bit words minus one: 00 02
    // means (2 + 1) * 4 = 12 bytes. A new entry needs this to match its bytes, or the read fails
    // before the form is looked at. In the RPSI entries the first byte after the two SSRCs counts
    // padding bits: 33 hex is 51, six whole bytes and 3 bits.
    const RoundTrip cases[] = {
        {"sr with blocks and extension",
         "82 C8 00 13 11 11 11 11 E0 00 00 01 80 00 00 00 00 00 10 00 00 00 00 05 00 00 01 F4"
         " 22 22 22 22 10 FF FF FE 00 01 00 05 00 00 00 07 12 34 56 78 00 00 10 00"
         " 33 33 33 33 00 00 00 00 00 00 FF FF 00 00 00 00 00 00 00 00 00 00 00 00 AB CD EF 01",
         2, 200, 0},
        {"rr with a block", "81 C9 00 07 01 02 03 04 22 22 22 22 05 80 00 00 00 01 00 05 00 00 00 07 00 00 00 01 00 00 00 02",
         2, 201, 0},
        {"sdes example", "81 CA 00 03 01 02 03 04 01 02 61 62 00 00 00 00", 2, 202, 0},
        {"sdes two chunks", "82 CA 00 06 01 02 03 04 01 01 61 00 05 06 07 08 01 03 61 62 63 06 01 78 00 00 00 00", 2, 202, 0},
        {"sdes without chunks", "80 CA 00 00", 2, 202, 0},
        {"bye example", "81 CB 00 02 01 02 03 04 01 78 00 00", 2, 203, 0},
        {"bye without reason", "82 CB 00 02 01 02 03 04 05 06 07 08", 2, 203, 0},
        {"bye 3-byte reason", "81 CB 00 02 01 02 03 04 03 61 62 63", 2, 203, 0},
        {"bye 4-byte reason", "81 CB 00 03 01 02 03 04 04 61 62 63 64 00 00 00", 2, 203, 0},
        {"app with data", "80 CC 00 03 01 02 03 04 71 77 65 72 01 02 03 04", 2, 204, 0},
        {"unknown type 207", "85 CF 00 02 01 02 03 04 05 06 07 08", 2, 207, 0},
        {"generic nack", "81 CD 00 03 01 02 03 04 0A 0B 0C 0D 00 0A 00 01", 2, 205, 1},
        {"tmmbr", "82 CD 00 04 01 02 03 04 00 00 00 00 0A 0B 0C 0D 12 34 56 78", 2, 205, 2},
        {"tmmbr without entries", "82 CD 00 02 01 02 03 04 00 00 00 00", 2, 205, 2},
        {"message 3", "83 CD 00 03 01 02 03 04 0A 0B 0C 0D 00 00 00 2A", 2, 205, 3},
        {"older aba example",
         "9E CD 00 07 01 02 03 04 00 00 00 00 00 00 03 E8 00 00 00 FA 00 07 A1 20 00 00 00 03 00 0C 35 00", 2, 205, 30},
        {"transport fmt 31", "9F CD 00 03 01 02 03 04 0A 0B 0C 0D 01 02 03 04", 2, 205, 31},
        {"pli", "81 CE 00 02 01 02 03 04 0A 0B 0C 0D", 2, 206, 1},
        {"sli", "82 CE 00 03 01 02 03 04 0A 0B 0C 0D 00 20 04 05", 2, 206, 2},
        {"sli without entries", "82 CE 00 02 01 02 03 04 0A 0B 0C 0D", 2, 206, 2},
        {"rpsi", "83 CE 00 04 01 02 03 04 0A 0B 0C 0D 1D 60 AA BB CC 00 00 00", 2, 206, 3},
        {"rpsi empty bit string", "83 CE 00 03 01 02 03 04 0A 0B 0C 0D 15 60 00 00", 2, 206, 3},
        // Nothing but padding, more than two bytes of it: written back with all of it, or the
        // bytes would no longer hold the padding their PB names.
        {"rpsi empty bit string, 6 padding bytes", "83 CE 00 04 01 02 03 04 0A 0B 0C 0D 33 60 00 00 00 00 00 00", 2,
         206, 3},
        {"rpsi empty bit string, 30 padding bytes",
         "83 CE 00 0A 01 02 03 04 0A 0B 0C 0D F7 60 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"
         " 00 00 00 00 00 00 00",
         2, 206, 3},
        {"fir", "84 CE 00 04 01 02 03 04 00 00 00 00 0A 0B 0C 0D 07 00 00 00", 2, 206, 4},
        {"tstr", "85 CE 00 04 01 02 03 04 00 00 00 00 0A 0B 0C 0D 07 00 00 11", 2, 206, 5},
        {"tstn", "86 CE 00 04 01 02 03 04 0A 0B 0C 0D 0A 0B 0C 0D 07 00 00 11", 2, 206, 6},
        {"payload fmt 7", "87 CE 00 03 01 02 03 04 0A 0B 0C 0D 01 02 03 04", 2, 206, 7},
        {"aba example",
         "8F CE 00 0A 01 02 03 04 00 00 00 00 5A 69 00 01 00 00 03 E8 00 00 00 FA 00 07 A1 20 00 00 00 00 00 06 DD D0"
         " FF FF F8 30 00 00 4E 20",
         2, 206, 15},
        {"albr example", "8F CE 00 04 01 02 03 04 00 00 00 00 5A 69 00 02 00 0B B8 00", 2, 206, 15},
        {"afb subtype 3", "8F CE 00 03 01 02 03 04 00 00 00 00 5A 69 00 03", 2, 206, 15},
        {"afb without identifier", "8F CE 00 02 01 02 03 04 00 00 00 00", 2, 206, 15},
    };
    for (const RoundTrip& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::string bytes = Hex(kRr) + Hex(c.hex);
        ASSERT_TRUE(Read(bytes));
        ASSERT_EQ(KemRtcpPacketGetCount(&packet_), c.records);
        const KemRtcpSubpacket* last = KemRtcpPacketAt(&packet_, c.records - 1);
        EXPECT_EQ(last->packetType, c.type);
        // Only feedback records have an FMT to compare; for the other types the table holds 0 as a
        // filler.
        if (c.type == 205 || c.type == 206)
        {
            EXPECT_EQ(last->feedback.fmt, c.code);
        }
        EXPECT_EQ(ToHex(Write()), ToHex(bytes));
        // A fresh packet reads the same, and a copy writes the same.
        KemRtcpPacket copy;
        // The copy is written separately, so a record form that copies incompletely fails here
        // even though the original wrote correctly.
        ASSERT_TRUE(KemRtcpPacketConstructCopy(&copy, &packet_, alloc_.get()));
        KemString out2;
        KemStringConstructDefault(&out2, alloc_.get());
        EXPECT_TRUE(KemRtcpPacketGetNetworkPacket(&copy, &out2));
        EXPECT_EQ(ToHex(Of(&out2)), ToHex(bytes));
        KemStringDestruct(&out2);
        KemRtcpPacketDestruct(&copy);
    }
}

// Whatever is read writes bytes that read again into the same records and write the same bytes,
// even where the first bytes were not the minimal form (padding beyond the word, nonzero padding).
TEST_F(RtcpTest, WhatIsReadWritesBytesThatReadTheSame)
{
    // These inputs need not come back byte for byte, since the first write may shorten or
    // normalise them. What must hold is that the first written form is stable: reading it gives
    // the same fields, and writing it again gives the same bytes.
    const char* const cases[] = {
        // A 56-byte compound: a report with a block and an RPSI of ten padding bytes (PB 82).
        "81 C9 00 07 01 02 03 04 22 22 22 22 05 80 00 00 00 01 00 05 00 00 00 07 00 00 00 01 00 00 00 02"
        " 83 CE 00 05 01 02 03 04 0A 0B 0C 0D 52 60 00 00 00 00 00 00 00 00 00 00",
        // Nonzero padding bytes of an empty bit string.
        "80 C9 00 01 01 02 03 04 83 CE 00 04 01 02 03 04 0A 0B 0C 0D 37 E0 11 22 33 44 55 66",
        // A bit string followed by more padding than the word needs.
        "80 C9 00 01 01 02 03 04 83 CE 00 05 01 02 03 04 0A 0B 0C 0D 2B 60 AA BB CC DD 00 00 00 00 00 00",
        // PB 5 before two bytes: they are the bit string.
        "80 C9 00 01 01 02 03 04 83 CE 00 03 01 02 03 04 0A 0B 0C 0D 05 60 AA BB",
    };
    KemRtcpPacket again;
    KemRtcpPacketConstruct(&again, alloc_.get());
    KemString out2;
    KemStringConstructDefault(&out2, alloc_.get());
    for (const char* hex : cases)
    {
        SCOPED_TRACE(hex);
        const std::string bytes = Hex(hex);
        ASSERT_TRUE(Read(bytes));
        const std::string first = Write();
        // Write left its bytes in out_, so this reads exactly what was produced. It goes into a
        // second packet so that both sets of fields stay available for comparison.
        ASSERT_TRUE(KemRtcpPacketAssignFromBuffer(&again, &out_)) << ToHex(first);
        ASSERT_EQ(KemRtcpPacketGetCount(&again), KemRtcpPacketGetCount(&packet_));
        // The RPSI is record 1, behind the report. These references point into the packets and are
        // used only until the next round reads new records over them.
        const KemRtcpPsfbRpsi& a = KemRtcpPacketAt(&packet_, 1)->rpsi;
        const KemRtcpPsfbRpsi& b = KemRtcpPacketAt(&again, 1)->rpsi;
        EXPECT_EQ(a.unusedBits, b.unusedBits);
        EXPECT_EQ(a.payloadType, b.payloadType);
        EXPECT_EQ(ToHex(Of(&a.bitString)), ToHex(Of(&b.bitString)));
        ASSERT_TRUE(KemRtcpPacketGetNetworkPacket(&again, &out2));
        EXPECT_EQ(ToHex(Of(&out2)), ToHex(first));
    }
    KemStringDestruct(&out2);
    KemRtcpPacketDestruct(&again);
}

// Fields land where the forms say.
TEST_F(RtcpTest, ReadsFieldsOfReportsAndFeedback)
{
    ASSERT_TRUE(Read(Hex(kRr) +
                     Hex("81 C8 00 0C 11 11 11 11 E0 00 00 01 80 00 00 00 00 00 10 00 00 00 00 05 00 00 01 F4"
                         " 22 22 22 22 10 FF FF FE 00 01 00 05 00 00 00 07 12 34 56 78 00 00 10 00") +
                     Hex("81 CA 00 03 01 02 03 04 01 02 61 62 00 00 00 00") +
                     Hex("85 CE 00 04 01 02 03 04 00 00 00 00 0A 0B 0C 0D 07 00 00 F1") +
                     Hex("83 CE 00 04 01 02 03 04 0A 0B 0C 0D 1D 60 AA BB CC 00 00 00")));
    ASSERT_EQ(KemRtcpPacketGetCount(&packet_), 5u);
    const KemRtcpSr& sr = KemRtcpPacketAt(&packet_, 1)->sr;
    EXPECT_EQ(sr.ssrc, 0x11111111u);
    // The two 32-bit halves are joined with the seconds on top: E0000001 and 80000000 become
    // 0xE000000180000000.
    EXPECT_EQ(sr.ntpTimestamp, 0xE000000180000000ull);
    EXPECT_EQ(sr.rtpTimestamp, 0x1000u);
    EXPECT_EQ(sr.packetCount, 5u);
    EXPECT_EQ(sr.octetCount, 500u);
    ASSERT_EQ(KemVector_KemRtcpReportBlockSize(&sr.reportBlocks), 1u);
    const KemRtcpReportBlock& b = sr.reportBlocks.begin[0];
    EXPECT_EQ(b.ssrc, 0x22222222u);
    EXPECT_EQ(b.fractionLost, 0x10);
    // The loss is a signed 24-bit number kept as its raw bits, without sign extension: 0xFFFFFE
    // stands for -2. Code that needs the signed value has to extend it.
    EXPECT_EQ(b.cumulativeLost, 0xFFFFFEu);
    EXPECT_EQ(b.extendedHighestSequence, 0x00010005u);
    EXPECT_EQ(b.jitter, 7u);
    EXPECT_EQ(b.lastSr, 0x12345678u);
    EXPECT_EQ(b.delaySinceLastSr, 0x1000u);
    const KemRtcpSdes& sdes = KemRtcpPacketAt(&packet_, 2)->sdes;
    ASSERT_EQ(KemVector_KemRtcpSdesChunkSize(&sdes.chunks), 1u);
    EXPECT_STREQ(KemRtcpSdesItemsGetText(&sdes.chunks.begin[0].items, KemRtcpSdesItemCname), "ab");
    // A lookup of an item type that the chunk does not hold gives null, not an empty text.
    EXPECT_EQ(KemRtcpSdesItemsGetText(&sdes.chunks.begin[0].items, KemRtcpSdesItemName), nullptr);
    const KemRtcpPsfbTstr& tstr = KemRtcpPacketAt(&packet_, 3)->tstr;
    ASSERT_EQ(KemVector_KemRtcpPsfbTstrEntrySize(&tstr.entries), 1u);
    EXPECT_EQ(tstr.entries.begin[0].sequenceNumber, 7);
    // The last byte on the wire is F1, but the index takes only the low five bits: F1 & 1F = 11
    // hex. The upper three bits are dropped.
    EXPECT_EQ(tstr.entries.begin[0].index, 0x11);
    const KemRtcpPsfbRpsi& rpsi = KemRtcpPacketAt(&packet_, 4)->rpsi;
    // The count 1D hex is 29 bits: three whole bytes, which are cut from the end of AA BB CC 00 00
    // 00, and 5 unused bits in the last byte kept.
    EXPECT_EQ(rpsi.unusedBits, 5);
    EXPECT_EQ(rpsi.payloadType, 0x60);
    EXPECT_EQ(ToHex(Of(&rpsi.bitString)), "AA BB CC");
}

// The Parts' hex examples come out of the constructors exactly.
TEST_F(RtcpTest, ConstructorsReproduceTheExamples)
{
    // One record is used for each form in turn. Constructors write over it without releasing
    // anything, so a destruct has to come between two forms.
    KemRtcpSubpacket r;
    // The arguments can be followed into the bytes as big-endian words: 1000 is 03 E8, 250 is FA,
    // 500000 is 07 A1 20, 450000 is 06 DD D0, and -2000 is FF FF F8 30 in two's complement.
    KemRtcpPsfbAfbAbafbConstructFull(&r.abafb, 0x01020304, 1000, 250, 500000, 0, 450000, -2000, 20000, alloc_.get());
    EXPECT_EQ(ToHex(WriteOne(&r)), "8F CE 00 0A 01 02 03 04 00 00 00 00 5A 69 00 01 00 00 03 E8 00 00 00 FA 00 07 A1 "
                                   "20 00 00 00 00 00 06 DD D0 FF FF F8 30 00 00 4E 20");
    KemRtcpSubpacketDestruct(&r);
    KemRtcpPsfbAfbAlbrConstructFull(&r.albr, 0x01020304, 768000, alloc_.get());
    EXPECT_EQ(ToHex(WriteOne(&r)), "8F CE 00 04 01 02 03 04 00 00 00 00 5A 69 00 02 00 0B B8 00");
    KemRtcpSubpacketDestruct(&r);
    KemRtcpRtpfbOldAbafbConstructFull(&r.oldAbafb, 0x01020304, 1000, 250, 500000, 3, 800000, alloc_.get());
    EXPECT_EQ(ToHex(WriteOne(&r)),
              "9E CD 00 07 01 02 03 04 00 00 00 00 00 00 03 E8 00 00 00 FA 00 07 A1 20 00 00 00 03 00 0C 35 00");
    KemRtcpSubpacketDestruct(&r);

    KemRtcpRrConstruct(&r.rr, alloc_.get());
    r.rr.ssrc = 0x01020304;
    // WriteOne is not used here because it puts a receiver report in front. This record is a
    // report itself and can open the packet.
    KemRtcpPacketClear(&packet_);
    ASSERT_TRUE(KemRtcpPacketAppendSubpacket(&packet_, &r));
    EXPECT_EQ(ToHex(Write()), "80 C9 00 01 01 02 03 04");
    KemRtcpSubpacketDestruct(&r);

    KemRtcpSdesConstruct(&r.sdes, alloc_.get());
    KemRtcpSdesChunk chunk;
    chunk.ssrc = 0x01020304;
    KemVector_KemRtcpSdesItemConstructDefault(&chunk.items, alloc_.get());
    KemRtcpSdesItem item;
    item.type = KemRtcpSdesItemCname;
    KemStringConstructCStr(&item.value, "ab", alloc_.get());
    // Pushing leaves the test as owner of its own item and chunk, so both are destroyed below in
    // addition to the record that received them.
    ASSERT_TRUE(KemVector_KemRtcpSdesItemPushBack(&chunk.items, &item));
    ASSERT_TRUE(KemVector_KemRtcpSdesChunkPushBack(&r.sdes.chunks, &chunk));
    // SSRC, item header and text take 4 + 2 + 2 = 8 bytes and already end on a word. The list
    // still needs a terminating null, so a whole word of zeros follows.
    EXPECT_EQ(ToHex(WriteOne(&r)), "81 CA 00 03 01 02 03 04 01 02 61 62 00 00 00 00");
    KemRtcpSdesItemDestruct(&item);
    KemRtcpSdesChunkDestruct(&chunk);
    KemRtcpSubpacketDestruct(&r);

    KemVector_KemUint sources;
    KemVector_KemUintConstructDefault(&sources, alloc_.get());
    KemUint s = 0x01020304;
    KemVector_KemUintPushBack(&sources, &s);
    KemString reason = Str("x");
    ASSERT_TRUE(KemRtcpByeConstructFull(&r.bye, &sources, &reason, alloc_.get()));
    // Four header bytes, one source, a length byte and "x" make 10 bytes, and two zeros fill the
    // word, giving 12.
    EXPECT_EQ(ToHex(WriteOne(&r)), "81 CB 00 02 01 02 03 04 01 78 00 00");
    KemRtcpSubpacketDestruct(&r);
    KemStringDestruct(&reason);
    KemVector_KemUintDestruct(&sources);
}

// Standard peers' forms the strict layout refused: several NACK entries, RFC 3550 padding.
TEST_F(RtcpTest, AcceptsMultiEntryNackAndPaddingInsideTheLength)
{
    // The expected output is longer than the input: three entries in one 24-byte NACK become three
    // records of 16 bytes, each repeating the header and both SSRCs.
    const struct
    {
        const char* nack;
        std::vector<std::pair<uint16_t, uint16_t>> entries; // pid, blp
        const char* written;
    } cases[] = {
        {"81 CD 00 05 0A 0B 0C 0D 01 02 03 04 00 0A 00 01 00 20 80 00 FF FF 00 00",
         {{10, 1}, {32, 0x8000}, {0xFFFF, 0}},
         "81 CD 00 03 0A 0B 0C 0D 01 02 03 04 00 0A 00 01"
         "81 CD 00 03 0A 0B 0C 0D 01 02 03 04 00 20 80 00"
         "81 CD 00 03 0A 0B 0C 0D 01 02 03 04 FF FF 00 00"},
        {"81 CD 00 04 0A 0B 0C 0D 01 02 03 04 00 0A 00 01 00 20 80 00",
         {{10, 1}, {32, 0x8000}},
         "81 CD 00 03 0A 0B 0C 0D 01 02 03 04 00 0A 00 01"
         "81 CD 00 03 0A 0B 0C 0D 01 02 03 04 00 20 80 00"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.nack);
        ASSERT_TRUE(Read(Hex(kRr) + Hex(c.nack)));
        // Each NACK entry becomes a record of its own, so three entries behind the report give 1 +
        // 3 = 4 records.
        ASSERT_EQ(KemRtcpPacketGetCount(&packet_), 1 + c.entries.size());
        for (uint32_t i = 0; i < c.entries.size(); ++i)
        {
            const KemRtcpRtpfbGenericNack& n = KemRtcpPacketAt(&packet_, i + 1)->nack;
            EXPECT_EQ(n.fmt, 1u);
            EXPECT_EQ(n.senderSsrc, 0x0A0B0C0Du);
            EXPECT_EQ(n.mediaSsrc, 0x01020304u);
            EXPECT_EQ(n.pid, c.entries[i].first);
            EXPECT_EQ(n.blp, c.entries[i].second);
        }
        // Written back as one NACK per subpacket, the same entries in order.
        EXPECT_EQ(ToHex(Write()), ToHex(Hex(kRr) + Hex(c.written)));
    }

    // Padding after the subpacket, outside its length (this system's form).
    ASSERT_TRUE(Read(Hex("A0 C9 00 01 01 02 03 04 00 00 00 04")));
    ASSERT_EQ(KemRtcpPacketGetCount(&packet_), 1u);
    // Padding inside the last subpacket's length (RFC 3550): removed before the form is read.
    ASSERT_TRUE(Read(Hex("81 CA 00 03 01 02 03 04 01 02 61 62 00 00 00 00") +
                     Hex("A0 C9 00 02 01 02 03 04 00 00 00 04")));
    ASSERT_EQ(KemRtcpPacketGetCount(&packet_), 2u);
    EXPECT_EQ(KemRtcpPacketAt(&packet_, 1)->rr.ssrc, 0x01020304u);
    // The padding sits where a profile extension would be. Were it not removed first, its four
    // bytes would be read as extension data.
    EXPECT_EQ(KemStringGetLength(&KemRtcpPacketAt(&packet_, 1)->rr.profileExtension), 0u);
    // A longer padding: the last byte says 8, so 16 bytes shrink to the 8 of a bare receiver
    // report.
    ASSERT_TRUE(Read(Hex("A0 C9 00 03 01 02 03 04 00 00 00 00 00 00 00 08")));
    EXPECT_EQ(KemRtcpPacketGetCount(&packet_), 1u);
}

// Each input breaks one rule of the format, and the read has to fail. The end of the test
// separates reading from writing: some compounds are accepted as input but refused as output.
TEST_F(RtcpTest, RefusesMalformedCompounds)
{
    // Most entries fail on a length that disagrees with the content. In the RPSI entry, for
    // example, 18 hex names 24 padding bits, which is three bytes, while only two follow. In the
    // report entry the header counts 2 blocks but the body has room for 1.
    const char* const bad[] = {
        "",                                                    // empty
        "00 C9 00 01 01 02 03 04", "40 C9 00 01 01 02 03 04", "C0 C9 00 01 01 02 03 04", // versions 0, 1, 3
        "80 C9 00 02 01 02 03 04",                             // length past the input
        "80 C9 00",                                            // short header
        "80 C9 00 01 01 02 03 04 80",                          // trailing byte
        "A0 C9 00 01 01 02 03 04 00 00 00 05",                 // own padding form, wrong count
        "A0 C9 00 01 01 02 03 04 00 00 00 80",                 // padding count negative as a signed byte
        "A0 C9 00 02 01 02 03 04 00 00 00 03",                 // inner padding not whole words
        "A0 C9 00 02 01 02 03 04 00 00 00 08",                 // inner padding longer than the body
        "A0 C9 00 02 01 02 03 04 00 00 00 00",                 // inner padding count 0
        "81 CA 00 03 01 02 03 04 09 02 61 62 00 00 00 00",     // SDES item type 9
        "81 CA 00 02 01 02 03 04 01 02 61 62",                 // SDES value ends at the body end
        "81 CA 00 02 01 02 03 04 00 00 00 00",                 // SDES chunk without items
        "81 CA 00 00",                                         // SDES count 1 without a chunk
        "80 CA 00 01 01 02 03 04",                             // SDES count 0 with a body
        "80 CB 00 01 01 02 03 04",                             // BYE without sources
        "81 CB 00 02 01 02 03 04 05 78 00 00",                 // BYE reason longer than the body
        "84 CE 00 02 01 02 03 04 00 00 00 00",                 // FIR without entries
        "85 CE 00 02 01 02 03 04 00 00 00 00",                 // TSTR without entries
        "86 CE 00 02 01 02 03 04 00 00 00 00",                 // TSTN without entries
        "84 CE 00 03 01 02 03 04 00 00 00 00 01 02 03 04",     // FIR half an entry
        "82 CD 00 03 01 02 03 04 00 00 00 00 01 02 03 04",     // TMMBR half an entry
        "81 CD 00 02 01 02 03 04 00 00 00 00",                 // NACK without an entry
        "81 CE 00 03 01 02 03 04 00 00 00 00 00 00 00 00",     // PLI with an FCI
        "83 CE 00 03 01 02 03 04 00 00 00 00 18 60 00 00",     // RPSI padding beyond the body
        "82 C9 00 07 01 02 03 04 22 22 22 22 05 80 00 00 00 01 00 05 00 00 00 07 00 00 00 01 00 00 00 02", // 2 blocks, 1 present
        "81 C8 00 05 11 11 11 11 E0 00 00 01 80 00 00 00 00 00 10 00",  // SR short of its sender info
        "8F CE 00 05 01 02 03 04 00 00 00 00 5A 69 00 01 00 00 03 E8",   // ABA feedback cut short
    };
    for (const char* b : bad)
    {
        SCOPED_TRACE(b);
        EXPECT_FALSE(Read(Hex(b)));
        // Clearing must work on whatever a failed read leaves in the packet, and it gives the next
        // input an empty start.
        KemRtcpPacketClear(&packet_);
    }
    // A compound that starts with an SDES reads but cannot be written.
    ASSERT_TRUE(Read(Hex("81 CA 00 03 01 02 03 04 01 02 61 62 00 00 00 00")));
    EXPECT_FALSE(KemRtcpPacketGetNetworkPacket(&packet_, &out_));
    // A length of 0 is how the size query reports that the packet cannot be written.
    EXPECT_EQ(KemRtcpPacketGetNetworkPacketLength(&packet_), 0u);
}

// Reading a stream of similar compounds into one packet allocates nothing after the first.
TEST_F(RtcpTest, ReadingSimilarCompoundsIntoOnePacketAllocatesNothingAfterTheFirst)
{
    // Builds compounds that differ in content but have equal sizes and the same record types in
    // the same places. That is the condition under which a second read can reuse the memory of the
    // first.
    auto compound = [](uint32_t n) {
        // 15 report blocks: 28 + 15 * 24 = 388 bytes, which is (0x60 + 1) * 4.
        std::string sr = Hex("8F C8 00 60 11 11 11 11 E0 00 00 01 80 00 00 00 00 00 10 00 00 00 00 05 00 00 01 F4");
        for (int i = 0; i < 15; ++i)
            sr += Hex("22 22 22 22 10 FF FF FE 00 01 00 05 00 00 00 07 12 34 56 78 00 00 10 00");
        // Changes one byte inside the NTP timestamp, which begins at byte 8. The value is data
        // only, so the layout stays the same.
        sr[9] = (char)n;
        std::string rr = Hex("85 C9 00 1F 01 02 03 04");
        for (int i = 0; i < 5; ++i)
            rr += Hex("22 22 22 22 05 80 00 00 00 01 00 05 00 00 00 07 00 00 00 01 00 00 00 02");
        // Both names are 18 characters, matching the item length 12 hex written below. A name of
        // another length would break the fixed length fields, not just the memory reuse.
        std::string cname = n % 2 ? "host-a@example.net" : "host-b@example.org"; // same length, new bytes
        std::string sdes = Hex("81 CA 00 07 01 02 03 04 01 12") + cname + Hex("00 00 00 00");
        std::string nacks;
        for (uint32_t i = 0; i < 3; ++i)
            nacks += Hex("81 CD 00 03 0A 0B 0C 0D 01 02 03 04") + std::string{(char)0, (char)(n + i), 0, 1};
        return sr + rr + sdes + nacks;
    };
    ASSERT_TRUE(Read(compound(1)));
    ASSERT_EQ(KemRtcpPacketGetCount(&packet_), 6u);
    ASSERT_TRUE(KemRtcpPacketGetNetworkPacket(&packet_, &out_)); // the output string grows once too
    // Taken after one read and one write, when the records, their vectors and the output string
    // have reached their working size.
    const uint64_t after = alloc_.Allocations();
    for (uint32_t n = 2; n < 50; ++n)
    {
        const std::string bytes = compound(n);
        ASSERT_TRUE(Read(bytes));
        // Record 5 is the third NACK, built with i = 2, so its pid is n + 2. This shows that the
        // reused record carries new content and not what the last round left.
        EXPECT_EQ(KemRtcpPacketAt(&packet_, 5)->nack.pid, n + 2);
        ASSERT_TRUE(KemRtcpPacketGetNetworkPacket(&packet_, &out_));
        EXPECT_EQ(Of(&out_), bytes);
    }
    EXPECT_EQ(alloc_.Allocations(), after);

    // Three subpackets into a packet that held six leave three; six again append three.
    ASSERT_TRUE(Read(Hex(kRr) + Hex("80 CA 00 00") + Hex(kRr)));
    // Shrinking to three and growing back to six runs after the allocation check, so memory taken
    // here is not counted against it.
    EXPECT_EQ(KemRtcpPacketGetCount(&packet_), 3u);
    ASSERT_TRUE(Read(compound(3)));
    EXPECT_EQ(KemRtcpPacketGetCount(&packet_), 6u);
}

// A record of another layout at the same position is destroyed and rebuilt; a matching one is
// overwritten in place, also one level down in the feedback dispatchers.
TEST_F(RtcpTest, ReadingChangesTheFormOfARecordWhenTheLayoutDiffers)
{
    const std::string aba = Hex("8F CE 00 0A 01 02 03 04 00 00 00 00 5A 69 00 01 00 00 03 E8 00 00 00 FA 00 07 A1 20"
                                " 00 00 00 00 00 06 DD D0 FF FF F8 30 00 00 4E 20");
    const std::string albr = Hex("8F CE 00 04 01 02 03 04 00 00 00 00 5A 69 00 02 00 0B B8 00");
    const std::string sdes = Hex("81 CA 00 03 01 02 03 04 01 02 61 62 00 00 00 00");
    // The order is chosen for its transitions: albr to aba changes the form inside one feedback
    // family, aba to aba overwrites in place, and the later steps move to SDES, an unknown type
    // and back. Reordering the entries would lose some of these cases.
    const std::string sequence[] = {albr, aba, aba, sdes, Hex("85 CF 00 02 01 02 03 04 05 06 07 08"),
                                    Hex("87 CE 00 03 01 02 03 04 0A 0B 0C 0D 01 02 03 04"), albr};
    for (const std::string& s : sequence)
    {
        ASSERT_TRUE(Read(Hex(kRr) + s));
        EXPECT_EQ(ToHex(Write()), ToHex(Hex(kRr) + s));
    }
    // An ABA body with 4 extra bytes is read and written back as 44 bytes.
    std::string longer = aba;
    // Raises the length field from 10 to 11 words to match the 4 bytes appended below, which makes
    // 48 bytes in all.
    longer[3] = 0x0B;
    ASSERT_TRUE(Read(Hex(kRr) + longer + Hex("01 02 03 04")));
    EXPECT_EQ(ToHex(Write()), ToHex(Hex(kRr) + aba));
}

// Reading is more lenient than writing in a few forms. Here the bytes written differ from the
// bytes read, and the test pins down which difference is intended.
TEST_F(RtcpTest, WritesTheFormsThatDifferFromWhatWasRead)
{
    // Must exist before the reads below, because the warnings are logged while reading.
    KemLogCapture capture;
    // TMMBR: a media SSRC of 5 is kept with a warning and written as 0.
    ASSERT_TRUE(Read(Hex(kRr) + Hex("82 CD 00 02 01 02 03 04 00 00 00 05")));
    EXPECT_EQ(KemRtcpPacketAt(&packet_, 1)->tmmbr.mediaSsrc, 5u);
    EXPECT_TRUE(capture.Contains("Non-zero SSRC of media source in RTCP TMMBR message"));
    EXPECT_EQ(ToHex(Write()), ToHex(Hex(kRr) + Hex("82 CD 00 02 01 02 03 04 00 00 00 00")));
    // TSTR likewise.
    ASSERT_TRUE(Read(Hex(kRr) + Hex("85 CE 00 04 01 02 03 04 00 00 00 09 0A 0B 0C 0D 07 00 00 11")));
    EXPECT_TRUE(capture.Contains("Non-zero SSRC of media source in RTCP TSTR message"));
    EXPECT_EQ(ToHex(Write()), ToHex(Hex(kRr) + Hex("85 CE 00 04 01 02 03 04 00 00 00 00 0A 0B 0C 0D 07 00 00 11")));
    // APP with subtype 5 is written with subtype 0.
    ASSERT_TRUE(Read(Hex(kRr) + Hex("85 CC 00 02 01 02 03 04 71 77 65 72")));
    // The subtype lives in the low five bits of the first byte, so 85 becomes 80.
    EXPECT_EQ(ToHex(Write()), ToHex(Hex(kRr) + Hex("80 CC 00 02 01 02 03 04 71 77 65 72")));
    // An SDES padded with null octets beyond the minimum keeps its fields and is written minimal;
    // anything else after the last chunk is refused.
    ASSERT_TRUE(Read(Hex(kRr) + Hex("81 CA 00 04 01 02 03 04 01 02 61 62 00 00 00 00 00 00 00 00")));
    EXPECT_EQ(ToHex(Write()), ToHex(Hex(kRr) + Hex("81 CA 00 03 01 02 03 04 01 02 61 62 00 00 00 00")));
    // Extra bytes are accepted only if they are zero. Here the last one is 01, so the whole
    // compound is refused.
    EXPECT_FALSE(Read(Hex(kRr) + Hex("81 CA 00 04 01 02 03 04 01 02 61 62 00 00 00 00 00 00 00 01")));
}

// Constructors answer bad arguments with null and setters with false. After a null the record
// holds nothing to destroy, which is why the test goes straight on to the next constructor; only
// successful ones are paired with a destruct.
TEST_F(RtcpTest, ConstructorsAndSettersRefuseWhatCannotBeWritten)
{
    KemLogCapture capture;
    KemRtcpSubpacket r;
    KemString four = Str("abcd"), three = Str("abc"), empty = Str("");
    KemString big = Str(std::string(256, 'x'));
    EXPECT_EQ(KemRtcpUnknownConstructFull(&r.unknown, 203, 0, &four, alloc_.get()), nullptr);
    EXPECT_TRUE(capture.Contains("Type field for unknown subpacket is actually a known type"));
    EXPECT_EQ(KemRtcpUnknownConstructFull(&r.unknown, 207, 0, &three, alloc_.get()), nullptr);
    EXPECT_TRUE(capture.Contains("Length of unknown subpacket data is not a multiple of 4"));
    EXPECT_EQ(KemRtcpUnknownConstructFull(&r.unknown, 207, 32, &four, alloc_.get()), nullptr);
    EXPECT_TRUE(capture.Contains("Unknown subpacket subtype is not in the range 0 - 31"));
    EXPECT_EQ(KemRtcpAppConstructFull(&r.app, 1, &three, &empty, alloc_.get()), nullptr);
    EXPECT_TRUE(capture.Contains("Length of application name is not equal to 4"));

    KemVector_KemUint sources;
    KemVector_KemUintConstructDefault(&sources, alloc_.get());
    EXPECT_EQ(KemRtcpByeConstructFull(&r.bye, &sources, &empty, alloc_.get()), nullptr);
    EXPECT_TRUE(capture.Contains("Number of sources for bye subpacket is not in the range 1 -- 31."));
    for (KemUint s = 0; s < 32; ++s)
        KemVector_KemUintPushBack(&sources, &s);
    EXPECT_EQ(KemRtcpByeConstructFull(&r.bye, &sources, &empty, alloc_.get()), nullptr);
    // Goes from 32 sources down to 31, the largest number the five-bit count in the header can
    // hold. The cases that follow then fail or pass on the reason alone.
    KemVector_KemUintPopBack(&sources);
    EXPECT_EQ(KemRtcpByeConstructFull(&r.bye, &sources, &big, alloc_.get()), nullptr);
    EXPECT_TRUE(capture.Contains("Length of bye subpacket reason is greater than 255"));
    KemString reason = Str(std::string(255, 'r'));
    ASSERT_TRUE(KemRtcpByeConstructFull(&r.bye, &sources, &reason, alloc_.get()));
    // Both limits at once: 4 + 31 * 4 = 128 bytes of header and sources, plus a length byte and
    // 255 characters, make 384. That is a multiple of 4, so no padding is added.
    EXPECT_EQ(KemRtcpSubpacketGetPacketLength(&r), 384u);
    EXPECT_FALSE(KemRtcpByeSetReason(&r.bye, &big));
    KemRtcpSubpacketDestruct(&r);

    // FMT 2 has a record form of its own, TMMBR, so it may not be carried as unknown feedback.
    EXPECT_EQ(KemRtcpRtpfbUnknownConstructFull(&r.feedbackUnknown, 2, 1, 2, &four, alloc_.get()), nullptr);
    EXPECT_TRUE(capture.Contains("Type field for unknown feedback is actually a known type"));
    EXPECT_EQ(KemRtcpRtpfbUnknownConstructFull(&r.feedbackUnknown, 31, 1, 2, &three, alloc_.get()), nullptr);
    EXPECT_EQ(KemRtcpRtpfbUnknownConstructFull(&r.feedbackUnknown, 32, 1, 2, &four, alloc_.get()), nullptr);
    EXPECT_TRUE(capture.Contains("Unknown Transport Layer Feedback type is not in the range 0 - 31"));
    EXPECT_EQ(KemRtcpPsfbUnknownConstructFull(&r.feedbackUnknown, 15, 1, 2, &four, alloc_.get()), nullptr);
    EXPECT_EQ(KemRtcpPsfbUnknownConstructFull(&r.feedbackUnknown, 7, 1, 2, &three, alloc_.get()), nullptr);
    EXPECT_TRUE(capture.Contains("Length of Payload Specific Feedback data is not a multiple of 4"));
    EXPECT_EQ(KemRtcpPsfbAfbUnknownConstructFull(&r.afbUnknown, 1, 2, &three), nullptr);
    // These four bytes identify the ABA feedback form. If they were allowed as unknown data,
    // reading the written bytes would give a different kind of record.
    KemString zi1 = Str(Hex("5A 69 00 01"));
    EXPECT_EQ(KemRtcpPsfbAfbUnknownConstructFull(&r.afbUnknown, 1, 2, &zi1), nullptr);

    // The FMT setters refuse an FMT with a form of its own, as the constructors do.
    ASSERT_TRUE(KemRtcpRtpfbUnknownConstructFull(&r.feedbackUnknown, 31, 1, 2, &four, alloc_.get()));
    EXPECT_FALSE(KemRtcpRtpfbUnknownSetFeedbackMessageType(&r.feedbackUnknown, 1));
    EXPECT_FALSE(KemRtcpRtpfbUnknownSetFeedbackMessageType(&r.feedbackUnknown, 32));
    EXPECT_TRUE(KemRtcpRtpfbUnknownSetFeedbackMessageType(&r.feedbackUnknown, 4));
    EXPECT_FALSE(KemRtcpRtpfbUnknownSetData(&r.feedbackUnknown, &three));
    // A refused setter leaves the record as it was: the FMT is still 4 here, and the bytes below
    // still end in "abcd".
    EXPECT_EQ(r.feedbackUnknown.fmt, 4u);
    EXPECT_EQ(ToHex(WriteOne(&r)), "84 CD 00 03 00 00 00 01 00 00 00 02 61 62 63 64");
    KemRtcpSubpacketDestruct(&r);
    ASSERT_TRUE(KemRtcpPsfbUnknownConstructFull(&r.feedbackUnknown, 7, 1, 2, &four, alloc_.get()));
    EXPECT_FALSE(KemRtcpPsfbUnknownSetFeedbackMessageType(&r.feedbackUnknown, 15));
    EXPECT_FALSE(KemRtcpPsfbUnknownSetFeedbackMessageType(&r.feedbackUnknown, 4));
    KemRtcpSubpacketDestruct(&r);

    // Writers refuse counts and lengths that do not fit their fields.
    KemRtcpRrConstruct(&r.rr, alloc_.get());
    KemRtcpReportBlock block = {};
    for (int i = 0; i < 32; ++i)
        KemVector_KemRtcpReportBlockPushBack(&r.rr.reportBlocks, &block);
    // 32 blocks do not fit the five-bit count, and the size query says so with 0. The vector
    // itself accepts them, and so does appending the record to a packet; the refusal comes when
    // the length is asked for or the packet is written.
    EXPECT_EQ(KemRtcpSubpacketGetPacketLength(&r), 0u);
    KemRtcpPacketClear(&packet_);
    ASSERT_TRUE(KemRtcpPacketAppendSubpacket(&packet_, &r));
    EXPECT_FALSE(KemRtcpPacketGetNetworkPacket(&packet_, &out_));
    KemVector_KemRtcpReportBlockPopBack(&r.rr.reportBlocks);
    // Removing one block makes the record writable again: 8 + 31 * 24 = 752 bytes.
    EXPECT_EQ(KemRtcpSubpacketGetPacketLength(&r), 8u + 31 * 24);
    KemRtcpSubpacketDestruct(&r);

    KemRtcpSdesConstruct(&r.sdes, alloc_.get());
    KemRtcpSdesChunk chunk;
    chunk.ssrc = 1;
    KemVector_KemRtcpSdesItemConstructDefault(&chunk.items, alloc_.get());
    KemRtcpSdesItem item;
    item.type = KemRtcpSdesItemNote;
    KemStringConstructCopy(&item.value, &big);
    KemVector_KemRtcpSdesItemPushBack(&chunk.items, &item);
    KemVector_KemRtcpSdesChunkPushBack(&r.sdes.chunks, &chunk);
    // The text is 256 characters long, one more than the item's length byte can express. The
    // vectors accepted it, so the check has to be made here.
    EXPECT_EQ(KemRtcpSubpacketGetPacketLength(&r), 0u);
    KemRtcpSubpacketDestruct(&r);
    KemRtcpSdesConstruct(&r.sdes, alloc_.get());
    for (int i = 0; i < 32; ++i)
        KemVector_KemRtcpSdesChunkPushBack(&r.sdes.chunks, &chunk);
    EXPECT_EQ(KemRtcpSubpacketGetPacketLength(&r), 0u);
    KemRtcpSubpacketDestruct(&r);
    KemRtcpSdesItemDestruct(&item);
    KemRtcpSdesChunkDestruct(&chunk);

    KemStringDestruct(&four);
    KemStringDestruct(&three);
    KemStringDestruct(&empty);
    KemStringDestruct(&big);
    KemStringDestruct(&reason);
    KemStringDestruct(&zi1);
    KemVector_KemUintDestruct(&sources);
}

// Walks a packet in pieces: each call takes a start index and a size limit and returns the index
// to continue from. The records here are 8, 16, 12, 8 and 12 bytes long.
TEST_F(RtcpTest, PartialNetworkPacketsAreCutToTheMaximumSize)
{
    KemLogCapture capture;
    const std::string bye = Hex("81 CB 00 02 01 02 03 04 01 78 00 00");
    ASSERT_TRUE(Read(Hex(kRr) + Hex("81 CA 00 03 01 02 03 04 01 02 61 62 00 00 00 00") + bye + Hex(kRr) + bye));
    uint32_t next = 0;
    ASSERT_TRUE(KemRtcpPacketGetPartialNetworkPacket(&packet_, &out_, 0, 30, nullptr, &next));
    // 8 + 16 = 24 bytes fit into 30, but the 12 of the next record would make 36. Records are not
    // split, so the next call starts at record 2.
    EXPECT_EQ(next, 2u);
    EXPECT_EQ(KemStringGetLength(&out_), 24u);
    // Not a report at start and no prefix: refused.
    EXPECT_FALSE(KemRtcpPacketGetPartialNetworkPacket(&packet_, &out_, 2, 100, nullptr, &next));
    // With a prefix of the first report.
    KemVector_KemRtcpSubpacket prefix;
    KemVector_KemRtcpSubpacketConstructDefault(&prefix, alloc_.get());
    // A piece that starts in the middle needs a report in front to be a compound that can be
    // written. The prefix supplies it and counts toward the size limit.
    KemVector_KemRtcpSubpacketPushBack(&prefix, KemRtcpPacketAt(&packet_, 0));
    ASSERT_TRUE(KemRtcpPacketGetPartialNetworkPacket(&packet_, &out_, 2, 100, &prefix, &next));
    // 8 bytes of prefix and 12 + 8 + 12 of records are 40, under the limit of 100. The returned
    // index then equals the record count, which means that nothing is left.
    EXPECT_EQ(next, 5u);
    EXPECT_EQ(ToHex(Of(&out_)), ToHex(Hex(kRr) + bye + Hex(kRr) + bye));
    // A record that does not fit even alone is written alone with the warning.
    ASSERT_TRUE(KemRtcpPacketGetPartialNetworkPacket(&packet_, &out_, 1, 10, &prefix, &next));
    // The index moves on even though 8 + 16 = 24 bytes exceed the limit of 10. A caller that loops
    // until the end would otherwise never get past this record.
    EXPECT_EQ(next, 2u);
    EXPECT_EQ(KemStringGetLength(&out_), 24u);
    EXPECT_TRUE(capture.Contains("Partial network packet must violate maxSize 10: first subpacket 1 (type 202) is 16 "
                                 "bytes (after 8 byte prefix)"));
    // A prefix starting with a BYE is refused.
    KemVector_KemRtcpSubpacketClear(&prefix);
    KemVector_KemRtcpSubpacketPushBack(&prefix, KemRtcpPacketAt(&packet_, 2));
    EXPECT_FALSE(KemRtcpPacketGetPartialNetworkPacket(&packet_, &out_, 3, 100, &prefix, &next));
    // Index 5 equals the record count, so there is nothing to write. A loop must stop there and
    // not ask once more.
    EXPECT_FALSE(KemRtcpPacketGetPartialNetworkPacket(&packet_, &out_, 5, 100, nullptr, &next));
    KemVector_KemRtcpSubpacketDestruct(&prefix);
}

// A record built with a base time has no fixed delay; it is worked out from the feedback clock
// when it is asked for or written. The virtual clock makes the result exact.
TEST_F(RtcpTest, MeasuredDelayIsTheTimeSinceTheBaseTimeOnTheReplaceableClock)
{
    KemVirtualClock clock;
    KemRtcpFeedbackSetClock(clock.clock());
    // The feedback clock is global: the next test must not find this one, gone.
    KemStopFirst restore([] { KemRtcpFeedbackSetClock(nullptr); });
    const uint64_t base = (uint64_t)clock.Now();
    KemRtcpSubpacket r;
    // The 64-bit base time is passed as two halves, the low 32 bits first.
    KemRtcpPsfbAfbAbafbConstructFullWithBaseTime(&r.abafb, 1, 1000, (uint32_t)base, (uint32_t)(base >> 32), 1, 0, 2, 0,
                                                 20000, alloc_.get());
    clock.Advance(3500 * KEM_TIME_NS_PER_US + 999);
    // The delay is in whole microseconds: the extra 999 ns are cut off and do not round up to
    // 3501.
    EXPECT_EQ(KemRtcpPsfbAfbAbafbGetDelay(&r.abafb), 3500u);
    const std::string bytes = WriteOne(&r);
    // Bytes 20 to 23 hold the delay, and 0DAC hex is 3500. The clock has not moved since the check
    // above, so both values agree.
    EXPECT_EQ(ToHex(bytes.substr(20, 4)), "00 00 0D AC");
    KemRtcpRtpfbOldAbafbConstructFullWithBaseTime(&r.oldAbafb, 1, 1000, (uint32_t)base, (uint32_t)(base >> 32), 1, 0, 2,
                                                  alloc_.get());
    EXPECT_EQ(KemRtcpRtpfbOldAbafbGetDelay(&r.oldAbafb), 3500u);
    // Reading always gives a fixed delay.
    ASSERT_TRUE(Read(Hex(kRr) + bytes));
    // The wire carries only the delay, not the base time it came from. A record that was read must
    // not go on counting.
    EXPECT_FALSE(KemRtcpPacketAt(&packet_, 1)->abafb.measuredDelay);
    EXPECT_EQ(KemRtcpPacketAt(&packet_, 1)->abafb.delay, 3500u);
    KemRtcpFeedbackSetClock(nullptr);

    KemLogCapture capture;
    KemRtcpPsfbAfbAbafbSetAverageArrivalDifference(&r.abafb, 0);
    KemRtcpPsfbAfbAbafbConstructFull(&r.abafb, 1, 1, 1, 1, 1, 1, 1, 0, alloc_.get());
    // An average arrival difference of 0 is logged but not refused, and the full 44 bytes are
    // still written.
    EXPECT_EQ(WriteOne(&r).size(), 44u);
    EXPECT_TRUE(capture.Contains("Average arrival difference is 0 when encoding a PSFB AFB ABAFB packet."));
}

TEST_F(RtcpTest, ReportBlockLossClampsAndPrivItemsSplit)
{
    KemRtcpReportBlock b = {};
    // The field is a signed 24-bit number, so values are held to the range -8388608 to 8388607
    // before being cut to 24 bits. Without the clamp, -9000000 would turn into a positive loss.
    const struct
    {
        int32_t in;
        uint32_t out;
    } cases[] = {{-1, 0xFFFFFF}, {-9000000, 0x800000}, {9000000, 0x7FFFFF}, {5, 5}, {-8388608, 0x800000}};
    for (auto c : cases)
    {
        KemRtcpReportBlockSetCumulativeLost(&b, c.in);
        EXPECT_EQ(b.cumulativeLost, c.out) << c.in;
    }
    KemRtcpSdesItem item;
    item.type = KemRtcpSdesItemPriv;
    // The first byte gives the prefix length: 3 takes "abc", and the rest is the value. The
    // literal is split because "a" is a hex digit and would be taken into the escape.
    KemStringConstructCStrLen(&item.value, "\x03" "abcvalue", 9, alloc_.get());
    KemRtcpSdesPriv priv;
    ASSERT_TRUE(KemRtcpSdesPrivConstructFromItem(&priv, &item));
    EXPECT_EQ(Of(&priv.prefix), "abc");
    EXPECT_EQ(Of(&priv.value), "value");
    // Empties the item so that the text checked below can only come from the prefix and value.
    KemStringAssignCStr(&item.value, "");
    ASSERT_TRUE(KemRtcpSdesPrivToItem(&priv, &item));
    EXPECT_EQ(Of(&item.value), std::string("\x03" "abcvalue", 9));
    KemRtcpSdesPrivDestruct(&priv);
    // The prefix claims 9 bytes while 2 follow, so the split is refused. The priv record was
    // destroyed just above and is not destroyed again after the refusal.
    KemStringAssignCStrLen(&item.value, "\x09" "ab", 3);
    EXPECT_FALSE(KemRtcpSdesPrivConstructFromItem(&priv, &item));
    KemRtcpSdesItemDestruct(&item);
}

// Assigning packets and records across forms: records present in both are assigned (rebuilt
// when the layout differs), extra ones destroyed; a packet not starting with a report is refused.
TEST_F(RtcpTest, AssignReplacesRecordsAcrossForms)
{
    // The lengths matter below: the report and the SDES take 8 + 16 = 24 bytes, so a.substr(24) is
    // the NACK alone.
    const std::string a = Hex(kRr) + Hex("81 CA 00 03 01 02 03 04 01 02 61 62 00 00 00 00") +
                          Hex("81 CD 00 03 0A 0B 0C 0D 00 0A 00 01 00 0A 00 01");
    const std::string b = Hex("80 C8 00 06 11 11 11 11 E0 00 00 01 80 00 00 00 00 00 10 00 00 00 00 05 00 00 01 F4") +
                          Hex("8F CE 00 04 01 02 03 04 00 00 00 00 5A 69 00 02 00 0B B8 00");
    // The source lives in a second allocator, so the records have to be rebuilt in the packet's
    // own one. A block returned to the wrong allocator would upset the counts.
    KemTestAllocator other;
    KemRtcpPacket source;
    KemRtcpPacketConstruct(&source, other.get());
    ASSERT_TRUE(KemRtcpPacketAssignFromBytes(&source, (const uint8_t*)b.data(), (uint32_t)b.size()));
    ASSERT_TRUE(Read(a));
    ASSERT_TRUE(KemRtcpPacketAssign(&packet_, &source));
    EXPECT_EQ(ToHex(Write()), ToHex(b));
    ASSERT_TRUE(Read(a));
    ASSERT_TRUE(KemRtcpPacketSetSubpacket(&packet_, 1, KemRtcpPacketAt(&source, 1)));
    ASSERT_TRUE(KemRtcpPacketSetSubpacket(&packet_, 0, KemRtcpPacketAt(&source, 0)));
    // The packet holds three records here, and setting index 4 does not extend it.
    EXPECT_FALSE(KemRtcpPacketSetSubpacket(&packet_, 4, KemRtcpPacketAt(&source, 0)));
    // Records 0 and 1 now come from the source, both with a different form from before, while the
    // untouched NACK remains behind them.
    EXPECT_EQ(ToHex(Write()), ToHex(b + a.substr(24)));
    KemRtcpPacketResize(&packet_, 2);
    EXPECT_EQ(ToHex(Write()), ToHex(b));
    // Source and destination are the same packet, so its two records must be read correctly while
    // the array that holds them grows.
    ASSERT_TRUE(KemRtcpPacketAppendPacket(&packet_, &packet_));
    EXPECT_EQ(ToHex(Write()), ToHex(b + b));
    KemRtcpPacket copy;
    ASSERT_TRUE(KemRtcpPacketConstructCopy(&copy, &source, alloc_.get()));
    EXPECT_EQ(KemRtcpPacketGetCount(&copy), 2u);
    KemRtcpPacketDestruct(&copy);
    // Starting with an SDES: neither assigned nor copied with another allocator.
    const std::string sdes = Hex("81 CA 00 03 01 02 03 04 01 02 61 62 00 00 00 00");
    ASSERT_TRUE(KemRtcpPacketAssignFromBytes(&source, (const uint8_t*)sdes.data(), (uint32_t)sdes.size()));
    EXPECT_FALSE(KemRtcpPacketAssign(&packet_, &source));
    // Reading an SDES-first compound into the source worked, but copying it is refused. The null
    // result means that there is no copy to destroy.
    EXPECT_EQ(KemRtcpPacketConstructCopy(&copy, &source, alloc_.get()), nullptr);
    KemRtcpPacketDestruct(&source);
    // Checked here because TearDown knows only the fixture's allocator. The source has to be
    // destroyed first.
    EXPECT_EQ(other.LiveBlocks(), 0u);
}

// Every allocation of a read and a copy may fail: nothing leaks, the packet stays destructible.
TEST_F(RtcpTest, AllocationFailuresLeaveNothingBehind)
{
    // Combines forms with nested contents: an SDES chunk with two items, a TMMBR entry list, and a
    // BYE with a source and a reason. Failures can thus strike at different depths of a half-built
    // record.
    const std::string bytes = Hex(kRr) + Hex("81 CA 00 03 01 02 03 04 01 01 61 02 01 62 00 00") +
                              Hex("82 CD 00 04 01 02 03 04 00 00 00 00 0A 0B 0C 0D 12 34 56 78") +
                              Hex("81 CB 00 02 01 02 03 04 01 78 00 00");
    // Built before any failure is armed, so the countdown applies to the packet alone.
    KemString in = Str(bytes);
    for (uint64_t n = 1;; ++n)
    {
        alloc_.FailAt(n);
        KemRtcpPacket p;
        // On failure the constructor returns null and p is not destroyed here, so the constructor
        // itself must have released what it took.
        if (KemRtcpPacketConstructFromBuffer(&p, &in, alloc_.get()))
        {
            // Turned off before writing, since the output string needs memory of its own and this
            // part is meant to succeed.
            alloc_.FailAt(0);
            KemString out;
            KemStringConstructDefault(&out, alloc_.get());
            EXPECT_TRUE(KemRtcpPacketGetNetworkPacket(&p, &out));
            EXPECT_EQ(Of(&out), bytes);
            KemStringDestruct(&out);
            KemRtcpPacketDestruct(&p);
            break;
        }
        // Ends the test if reading still fails after 100 allocations, where it would otherwise
        // loop forever.
        ASSERT_LT(n, 100u);
    }
    alloc_.FailAt(0);
    KemStringDestruct(&in);
}

} // namespace
