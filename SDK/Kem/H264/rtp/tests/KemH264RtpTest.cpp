// RTP payload format: classification, STAP-A build and split, FU-A build and parse, the intra
// test. Payloads sit in exact-size blocks so that AddressSanitizer sees any read past them.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "H264/rtp/KemH264Rtp.h"
#include "H264/common/tests/KemH264TestLog.h"

namespace
{
// The tests compare by value on this type, so a failed expectation concerns contents, and where
// sharing matters they compare data pointers separately.
typedef std::vector<uint8_t> Bytes;

// Owns one KemDataBuffer for the length of a scope. Views that a parse hands out point into its
// block, so the tests keep the source alive while they look at them.
struct Buffer
{
    explicit Buffer(const Bytes& bytes = Bytes())
    {
        KemDataBufferConstruct(&b, (uint32_t)bytes.size(), KemAllocatorGetDefault());
        // An empty vector may return null from data(), so nothing is written and b stays at length
        // 0.
        if (!bytes.empty())
        {
            EXPECT_TRUE(KemDataBufferWriteBytes(&b, bytes.data(), (uint32_t)bytes.size()));
        }
        // Back to the first bit, because the parsers read from the current position and the
        // payload was only just written.
        b.bitPos = 0;
    }
    ~Buffer() { KemDataBufferDestruct(&b); }
    // Copies the whole length whatever bitPos is, so it works equally on a buffer that has been
    // parsed to its end.
    Bytes bytes() const { return Bytes(b.data, b.data + b.length); }
    KemDataBuffer b;
};

struct NalList
{
    explicit NalList(const std::vector<Bytes>& units = {})
    {
        KemVector_KemH264NalUnitConstructDefault(&v, KemAllocatorGetDefault());
        for (const Bytes& u : units)
        {
            // This buffer is destroyed at the end of each pass, so the vector must keep its own
            // hold on the bytes after the push.
            Buffer nal(u);
            EXPECT_TRUE(KemVector_KemH264NalUnitPushBack(&v, &nal.b));
        }
    }
    ~NalList() { KemVector_KemH264NalUnitDestruct(&v); }
    std::vector<Bytes> units() const
    {
        std::vector<Bytes> out;
        for (uint32_t i = 0; i < KemVector_KemH264NalUnitSize(&v); ++i)
        {
            const KemDataBuffer* n = KemVector_KemH264NalUnitAt(&v, i);
            out.emplace_back(n->data, n->data + n->length);
        }
        return out;
    }
    KemVector_KemH264NalUnit v;
};
} // namespace

TEST(KemH264Rtp, ClassifiesByFirstByteType)
{
    // The low five bits of the first byte decide: 0x74 & 0x1F is 20, a VCL type, while 0x77 & 0x1F
    // is 23, a non-VCL one. The F and NRI bits above them play no part. Types 0 and 31 and an
    // empty payload all yield NONE.
    const struct
    {
        Bytes payload;
        KemH264RtpPacketType kind;
        const char* name;
    } cases[] = {
        {{}, KEM_H264_RTP_PACKET_TYPE_NONE, "unknown H.264 packet type"},
        {{0x00}, KEM_H264_RTP_PACKET_TYPE_NONE, "unknown H.264 packet type"},
        {{0x1F}, KEM_H264_RTP_PACKET_TYPE_NONE, "unknown H.264 packet type"},
        {{0x65, 0x88}, KEM_H264_RTP_PACKET_TYPE_SINGLE_VCL, "single VCL NAL unit"},
        {{0x74}, KEM_H264_RTP_PACKET_TYPE_SINGLE_VCL, "single VCL NAL unit"},
        {{0x6E}, KEM_H264_RTP_PACKET_TYPE_SINGLE_NON_VCL, "single non-VCL NAL unit"},
        {{0x67}, KEM_H264_RTP_PACKET_TYPE_SINGLE_NON_VCL, "single non-VCL NAL unit"},
        {{0x77}, KEM_H264_RTP_PACKET_TYPE_SINGLE_NON_VCL, "single non-VCL NAL unit"},
        {{0x78}, KEM_H264_RTP_PACKET_TYPE_STAP_A, "STAP-A"},
        {{0x19}, KEM_H264_RTP_PACKET_TYPE_STAP_B, "STAP-B"},
        {{0x1A}, KEM_H264_RTP_PACKET_TYPE_MTAP16, "MTAP16"},
        {{0x1B}, KEM_H264_RTP_PACKET_TYPE_MTAP24, "MTAP24"},
        {{0x7C}, KEM_H264_RTP_PACKET_TYPE_FU_A, "FU-A"},
        {{0x1D}, KEM_H264_RTP_PACKET_TYPE_FU_B, "FU-B"},
        {{0x7E}, KEM_H264_RTP_PACKET_TYPE_PACSI, "PACSI"},
    };
    for (const auto& c : cases)
    {
        Buffer p(c.payload);
        // The conditional yields an int, so the byte prints as a number and not as a character; -1
        // marks the empty payload, which has no first byte to index.
        EXPECT_EQ(c.kind, KemH264RtpPacketGetType(&p.b)) << (c.payload.empty() ? -1 : c.payload[0]);
        EXPECT_STREQ(c.name, KemH264RtpPacketTypeGetName(KemH264RtpPacketGetType(&p.b)));
    }
    // A value that is no packet kind still gets the fallback name.
    EXPECT_STREQ("unknown H.264 packet type", KemH264RtpPacketTypeGetName(3));
}

TEST(KemH264Rtp, StapABuildsAndSplitsBackIntoSharedViews)
{
    // The header to expect combines F 0x80, NRI 0x60 and type 24 (0x18) into 0xF8. Each unit then
    // follows a two-byte big-endian size: 1 + (2+5) + (2+2) + (2+3) = 17 bytes.
    const std::vector<Bytes> units = {{0x7E, 0x81, 0x00, 0x03, 0x00}, {0x27, 0x42}, {0xA1, 0x9A, 0x01}};
    NalList in(units);
    Buffer out;
    ASSERT_TRUE(KemH264RtpPacketBuildStapA(&in.v, &out.b, KemAllocatorGetDefault()));
    // F from the third unit, NRI 3 from the first.
    EXPECT_EQ((Bytes{0xF8, 0x00, 0x05, 0x7E, 0x81, 0x00, 0x03, 0x00, 0x00, 0x02, 0x27, 0x42, 0x00, 0x03, 0xA1,
                     0x9A, 0x01}),
              out.bytes());
    // The output block is sized exactly, with no spare capacity.
    EXPECT_EQ(KemDataBufferGetCapacity(&out.b), out.b.length);

    NalList split;
    ASSERT_TRUE(KemH264RtpPacketParseStapA(&out.b, &split.v));
    EXPECT_EQ(units, split.units());
    // Offset 3 skips the header byte and the first size field. Equal pointers show that the split
    // refers to the packet's memory and copies nothing.
    EXPECT_EQ(out.b.data + 3, KemVector_KemH264NalUnitAt(&split.v, 0)->data);
    EXPECT_EQ(out.b.bitPos, out.b.length * 8u);

    // No units is valid input: the packet is the bare header with F and NRI zero, and splitting it
    // succeeds and replaces the three units split held before.
    NalList none;
    ASSERT_TRUE(KemH264RtpPacketBuildStapA(&none.v, &out.b, KemAllocatorGetDefault()));
    EXPECT_EQ(Bytes{0x18}, out.bytes());
    ASSERT_TRUE(KemH264RtpPacketParseStapA(&out.b, &split.v));
    EXPECT_TRUE(split.units().empty());
}

TEST(KemH264Rtp, StapABuildRefusesBadUnits)
{
    // The message gives the classified kind first and the raw type in parentheses. They differ for
    // 0x1F, which classifies as 0 but has raw type 31. A unit of 65535 bytes is the longest that
    // the 16-bit size field can express.
    const struct
    {
        std::vector<Bytes> units;
        const char* message; // null: built
    } cases[] = {
        {{{0x65, 1}, {0x7E, 1}}, "Bad NAL type 30 (30) for NAL unit 1 of STAP"}, // PACSI only first
        {{{0x7C, 1}}, "Bad NAL type 28 (28) for NAL unit 0 of STAP"},
        {{{0x00, 1}}, "Bad NAL type 0 (0) for NAL unit 0 of STAP"},
        {{{0x1F, 1}}, "Bad NAL type 0 (31) for NAL unit 0 of STAP"},
        {{{0x65}, {}}, "Bad NAL length 0 for NAL 1"},
        {{Bytes(65535, 0x41)}, nullptr},
        {{Bytes(65536, 0x41)}, "Bad NAL length 65536 for NAL 0"},
    };
    for (const auto& c : cases)
    {
        NalList in(c.units);
        Buffer out;
        LogCapture log(KemH264PayloadGetLogCategory());
        EXPECT_EQ(c.message == nullptr, KemH264RtpPacketBuildStapA(&in.v, &out.b, KemAllocatorGetDefault()));
        if (c.message)
        {
            // Comparing the whole list also proves that a refusal logs exactly one message.
            EXPECT_EQ(std::vector<std::string>{c.message}, log.messages);
        }
    }
}

TEST(KemH264Rtp, StapASplitRefusesMalformedAndLeavesVectorEmpty)
{
    const Bytes bad[] = {
        {},
        {0x65, 0x00, 0x01, 0x41},
        {0x18, 0x00, 0x01, 0x41, 0x00},       // stray byte after the last unit
        {0x18, 0x00, 0x02, 0x41},             // size one byte beyond the end
        {0x18, 0x00, 0x01, 0x41, 0x00, 0x00}, // zero size
    };
    for (const Bytes& payload : bad)
    {
        // The vector starts with one unit, so finding it empty afterwards shows that a failed
        // split clears old contents too.
        NalList v(std::vector<Bytes>{Bytes{0x41}});
        Buffer p(payload);
        EXPECT_FALSE(KemH264RtpPacketParseStapA(&p.b, &v.v));
        EXPECT_TRUE(v.units().empty());
    }
}

TEST(KemH264Rtp, FuAParseAndBuild)
{
    Buffer fu({0x7C, 0x85, 0xB8, 0x00});
    Buffer fragment;
    // Both flags start opposite to the expected results, so the checks pass only if the parser
    // writes them.
    bool s = false, e = true;
    uint8_t h = 0;
    ASSERT_TRUE(KemH264RtpPacketParseFuA(&fu.b, &fragment.b, &s, &e, &h));
    EXPECT_TRUE(s);
    EXPECT_FALSE(e);
    // The NAL header is rebuilt from both bytes: F and NRI from 0x7C (0x60) and the type from 0x85
    // (5) give 0x65. The top bit of 0x85 is S.
    EXPECT_EQ(0x65, h);
    EXPECT_EQ((Bytes{0xB8, 0x00}), fragment.bytes());
    EXPECT_EQ(fu.b.data + 2, fragment.b.data);

    // Two bytes are the minimum and leave an empty fragment. In 0x61, 0x40 is E and the type is 1;
    // the 0x20 bit is ignored, so the header is 0x40 | 1 = 0x41.
    Buffer two({0x5C, 0x61});
    ASSERT_TRUE(KemH264RtpPacketParseFuA(&two.b, &fragment.b, &s, &e, &h));
    EXPECT_EQ(0u, fragment.b.length);
    EXPECT_TRUE(e);
    EXPECT_EQ(0x41, h);
    for (const Bytes& bad : {Bytes{}, Bytes{0x7C}, Bytes{0x65, 0x85}})
    {
        Buffer p(bad);
        EXPECT_FALSE(KemH264RtpPacketParseFuA(&p.b, &fragment.b, &s, &e, &h));
    }

    const Bytes nal = {0x65, 1, 2, 3, 4, 5};
    Buffer n(nal);
    // start and end are a half-open range over the NAL unit, header included. Start 0 sets S and
    // drops the header byte, so 0..3 carries only bytes 1 and 2; an end equal to the length 6 sets
    // E, turning 0x05 into 0x45. Range 0..1 is refused because it holds just the header, 4..4
    // because it is empty and 4..7 because it passes the end.
    const struct
    {
        uint32_t start, end;
        Bytes out; // empty: refused
    } cases[] = {
        {0, 3, {0x7C, 0x85, 1, 2}},
        {3, 5, {0x7C, 0x05, 3, 4}},
        {3, 6, {0x7C, 0x45, 3, 4, 5}},
        {0, 6, {}}, // whole unit: one fragment with S and never E
        {0, 1, {}},
        {4, 4, {}},
        {4, 7, {}},
    };
    for (const auto& c : cases)
    {
        Buffer out;
        EXPECT_EQ(!c.out.empty(), KemH264RtpPacketBuildFuA(&n.b, c.start, c.end, &out.b, KemAllocatorGetDefault()))
            << c.start << "," << c.end;
        if (c.out.empty())
            continue;
        EXPECT_EQ(c.out, out.bytes());
        EXPECT_EQ(KemDataBufferGetCapacity(&out.b), out.b.length);
    }
}

TEST(KemH264Rtp, IntraOrParameterSet)
{
    // For types 14 and 20 the answer lies in bit 0x40 of the byte after the header, so 0x74 alone
    // is false. The same 0xC0 counts after 0x74 in a STAP-A but not after 0x41, whose second byte
    // is slice data. In an FU-A only the start fragment carries that extension byte, hence 0x94
    // against 0x14.
    const struct
    {
        Bytes payload;
        bool intra;
    } cases[] = {
        {{}, false},
        {{0x65}, true},
        {{0x41, 0x9A}, false},
        {{0x67, 0x42}, true},
        {{0x68}, true},
        {{0x6F}, true},
        {{0x6E, 0x40}, true}, // prefix NAL with idr_flag
        {{0x6E, 0x00}, false},
        {{0x74}, false},
        {{0x18, 0x00, 0x01, 0x06, 0x00, 0x02, 0x74, 0xC0}, true},
        {{0x18, 0x00, 0x01, 0x06, 0x00, 0x02, 0x41, 0xC0}, false},
        {{0x18, 0x00, 0x05, 0x65}, false}, // malformed
        {{0x7C, 0x05, 0x00}, true},        // continuation of an IDR slice
        {{0x7C, 0x14, 0x40}, false},       // continuation of an SVC slice, I bit in the data
        {{0x7C, 0x94, 0x40}, true},        // its start fragment
        {{0x7C, 0x94}, false},
        {{0x1A, 0x00}, false},
    };
    for (const auto& c : cases)
    {
        Buffer p(c.payload);
        EXPECT_EQ(c.intra, KemH264RtpPacketContainsIntraOrParameterSet(&p.b))
            << (c.payload.empty() ? -1 : c.payload[0]) << " size " << c.payload.size();
    }
}

namespace
{
// The in-place walker of the per-packet tests and the view iterator of the split read every
// STAP-A alike: the same units at the same places, and the same verdict on malformed ones.
TEST(KemH264RtpTest, StapAWalkerAndViewIteratorAgree)
{
    // A fixed seed makes each round repeatable, so the traced round number is enough to find a
    // failing payload again.
    std::mt19937 rng(6184);
    for (int round = 0; round < 2000; ++round)
    {
        SCOPED_TRACE(round);
        // About one round in eight takes a random first byte, so that non-STAP-A payloads are
        // compared as well.
        Bytes bytes = {(uint8_t)((rng() % 8) ? 0x78 : (rng() & 0xFF))};
        const int units = (int)(rng() % 5);
        for (int u = 0; u < units; ++u)
        {
            // Sizes run from 0 to 11; a zero size is malformed, which gives error cases even
            // without the cut below.
            uint32_t size = rng() % 12;
            bytes.push_back((uint8_t)(size >> 8));
            bytes.push_back((uint8_t)size);
            for (uint32_t k = 0; k < size; ++k)
                bytes.push_back((uint8_t)rng());
        }
        // Sometimes cut the payload, or leave a stray byte.
        if (rng() % 4 == 0 && bytes.size() > 1)
            bytes.resize(1 + rng() % (bytes.size() - 1));
        else if (rng() % 8 == 0)
            bytes.push_back(0);
        Buffer payload(bytes);

        // Pointer and length are stored, not contents, so equality means the same places in the
        // same block.
        std::vector<std::pair<const uint8_t*, uint32_t>> walked, iterated;
        KemH264StapAWalker walker;
        KemH264StapAWalkerInit(&walker, &payload.b);
        const uint8_t* unit = nullptr;
        uint32_t size = 0;
        bool walkError = false, iterError = false;
        // The loop ends both at the clean end and at a malformed unit; only walkError tells them
        // apart.
        while (KemH264StapAWalkerNext(&walker, &unit, &size, &walkError))
            walked.emplace_back(unit, size);

        KemDataBuffer reader, nal;
        // Iterating moves the reader's position, so a copy is used and payload stays at its start
        // for the split below.
        KemDataBufferConstructCopy(&reader, &payload.b);
        // It needs no storage or allocator of its own, as it only receives views of the units.
        KemDataBufferConstruct(&nal, 0, nullptr);
        while (KemH264RtpPacketGetNextNalFromStapA(&reader, &nal, &iterError))
            iterated.emplace_back(nal.data, nal.length);
        KemDataBufferDestruct(&nal);
        KemDataBufferDestruct(&reader);

        // Compared on malformed payloads too: both must deliver the same units before they stop.
        EXPECT_EQ(walked, iterated);
        EXPECT_EQ(walkError, iterError);
        NalList split;
        EXPECT_EQ(KemH264RtpPacketParseStapA(&payload.b, &split.v), !walkError);
        // The split is all or nothing: if the walker finds two good units and then a bad one,
        // walked holds two but the split vector holds none.
        EXPECT_EQ(KemVector_KemH264NalUnitSize(&split.v), walkError ? 0u : (uint32_t)walked.size());
    }
}
} // namespace
