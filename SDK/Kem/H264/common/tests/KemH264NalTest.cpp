// NAL unit header, RBSP extraction and the SVC NAL header extension: the Part's cases as
// tables, each input in an exact-size heap block so that AddressSanitizer sees any read past it.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "H264/common/KemH264Nal.h"
#include "H264/common/KemH264Status.h"
#include "KemH264TestBits.h"

namespace
{
struct Input
{
    explicit Input(const std::vector<uint8_t>& bytes) : data(new uint8_t[bytes.size() ? bytes.size() : 1])
    {
        std::copy(bytes.begin(), bytes.end(), data.get());
        KemH264BitstreamInit(&bs, data.get(), (uint32_t)bytes.size());
    }
    std::unique_ptr<uint8_t[]> data;
    KemH264Bitstream bs;
};

struct Output
{
    explicit Output(uint32_t capacity) : data(new uint8_t[capacity ? capacity : 1])
    {
        KemH264BitstreamInit(&bs, data.get(), capacity);
        KemH264BitstreamReset(&bs);
    }
    std::vector<uint8_t> Bytes() const { return std::vector<uint8_t>(bs.data, bs.data + bs.size); }
    std::unique_ptr<uint8_t[]> data;
    KemH264Bitstream bs;
};

struct NalCase
{
    const char* name;
    std::vector<uint8_t> input;
    bool annexB;
    uint32_t status;
    uint8_t refIdc;
    uint8_t type;
    std::vector<uint8_t> rbsp;
    bool next;
    uint32_t endPosition; // where the input reader stops on success
};

TEST(KemH264NalTest, ReadNalUnitCases)
{
    const NalCase cases[] = {
        {"leading zeros, header only", {0, 0, 0, 0, 1, 0x67}, true, 0, 3, 7, {}, false, 6},
        {"start code without header", {0, 0, 1}, true, 20, 0, 0, {}, false, 0},
        {"shorter than four bytes", {0, 1, 0x65}, true, 20, 0, 0, {}, false, 0},
        {"empty", {}, true, 20, 0, 0, {}, false, 0},
        {"empty without start code", {}, false, 20, 0, 0, {}, false, 0},
        {"only zeros", {0, 0, 0, 0, 0, 0}, true, 20, 0, 0, {}, false, 0},
        {"00 00 02 as start code", {0, 0, 2, 0x45}, true, 21, 0, 0, {}, false, 0},
        {"no start code", {1, 2, 3, 4, 5}, true, 21, 0, 0, {}, false, 0},
        {"forbidden bit", {0, 0, 1, 0x85, 1}, true, 21, 0, 0, {}, false, 0},
        {"plain payload", {0, 0, 1, 0x65, 0x88, 0x84}, true, 0, 3, 5, {0x88, 0x84}, false, 6},
        {"one payload byte", {0, 0, 1, 0x06, 0x05}, true, 0, 0, 6, {0x05}, false, 5},
        {"escape before 00", {0, 0, 1, 0x06, 0x11, 0, 0, 3, 0, 0x80}, true, 0, 0, 6, {0x11, 0, 0, 0, 0x80}, false, 10},
        {"escape before 03", {0, 0, 1, 0x06, 0, 0, 3, 3, 0x80}, true, 0, 0, 6, {0, 0, 3, 0x80}, false, 9},
        {"escape at the end", {0, 0, 1, 0x06, 0x22, 0, 0, 3}, true, 0, 0, 6, {0x22}, false, 8},
        {"00 00 02 in the payload", {0, 0, 1, 0x06, 0x22, 0, 0, 2, 0x80}, true, 21, 0, 6, {}, false, 0},
        {"trailing zeros dropped", {0, 0, 1, 0x41, 0x9A, 0x80, 0, 0, 0}, true, 0, 2, 1, {0x9A, 0x80}, false, 9},
        {"payload of zeros", {0, 0, 1, 0x41, 0, 0}, true, 20, 2, 1, {}, false, 0},
        {"next start code and two bytes",
         {0, 0, 1, 0x68, 0xCE, 0x38, 0x80, 0, 0, 1, 0x65, 0x88},
         true,
         0,
         3,
         8,
         {0xCE, 0x38, 0x80},
         true,
         7},
        {"four-byte next start code", {0, 0, 1, 0x68, 0xCE, 0, 0, 0, 1, 0x65, 0x88}, true, 0, 3, 8, {0xCE}, true, 6},
        {"next start code with header only", {0, 0, 1, 0x68, 0xCE, 0, 0, 1, 0x65}, true, 0, 3, 8, {0xCE}, false, 5},
        {"header then start code", {0, 0, 1, 0x09, 0, 0, 1, 0x65, 0x88}, true, 20, 0, 9, {}, false, 0},
        {"without annex B", {0x67, 0x42, 0, 0, 3, 1}, false, 0, 3, 7, {0x42, 0, 0, 1}, false, 6},
    };
    for (const NalCase& c : cases)
    {
        Input in(c.input);
        Output out(64);
        uint8_t refIdc = 0xFF, type = 0xFF;
        bool next = true;
        uint32_t status = KemH264ReadNalUnit(&in.bs, &out.bs, &refIdc, &type, &next, c.annexB);
        EXPECT_EQ(status, c.status) << c.name << ": " << KemH264StatusToString(status);
        if (status != 0)
            continue;
        EXPECT_EQ(refIdc, c.refIdc) << c.name;
        EXPECT_EQ(type, c.type) << c.name;
        EXPECT_EQ(out.Bytes(), c.rbsp) << c.name;
        EXPECT_EQ(out.bs.bitPosition, 0u) << c.name;
        EXPECT_EQ(next, c.next) << c.name;
        EXPECT_EQ(in.bs.bytePosition, c.endPosition) << c.name;
        EXPECT_EQ(in.bs.bitPosition, c.endPosition * 8) << c.name;
    }
}

TEST(KemH264NalTest, HeaderNeedsAnAlignedReader)
{
    Input in({0, 0, 1, 0x67, 0x42});
    in.bs.bitPosition = 1;
    in.bs.bitOffset = 1;
    uint8_t r, t;
    EXPECT_EQ(KemH264ParseNalHeader(&in.bs, &r, &t, true), 21u);
    Output out(8);
    bool next;
    EXPECT_EQ(KemH264ExtractRbsp(&in.bs, &out.bs, &next), 21u);
}

TEST(KemH264NalTest, ForbiddenBitHasMovedTheReaderOneBit)
{
    Input in({0x80, 0x11});
    uint8_t r = 9, t = 9;
    EXPECT_EQ(KemH264ParseNalHeader(&in.bs, &r, &t, false), 21u);
    EXPECT_EQ(in.bs.bitPosition, 1u);
}

// A stream of several units read one after the other, as the decoder's entry does.
TEST(KemH264NalTest, ConsecutiveUnitsAreReadInTurn)
{
    std::vector<uint8_t> stream = {0,    0,    0, 1, 0x67, 0x42, 0xC0, 0x1E, 0, 0, 1, 0x68, 0xCE,
                                   0x3C, 0x80, 0, 0, 1,    0x65, 0x88, 0x80, 0, 0, 3, 1,    0x10};
    Input in(stream);
    Output out(64);
    struct Expected
    {
        uint8_t type;
        std::vector<uint8_t> rbsp;
        bool next;
    };
    const Expected expected[] = {
        {7, {0x42, 0xC0, 0x1E}, true}, {8, {0xCE, 0x3C, 0x80}, true}, {5, {0x88, 0x80, 0, 0, 1, 0x10}, false}};
    for (const Expected& e : expected)
    {
        uint8_t r, t;
        bool next;
        ASSERT_EQ(KemH264ReadNalUnit(&in.bs, &out.bs, &r, &t, &next, true), 0u);
        EXPECT_EQ(r, 3);
        EXPECT_EQ(t, e.type);
        EXPECT_EQ(out.Bytes(), e.rbsp);
        EXPECT_EQ(next, e.next);
    }
    EXPECT_EQ(in.bs.bytePosition, stream.size());
}

TEST(KemH264NalTest, RbspThatDoesNotFitItsBufferIsRefused)
{
    Input in({0, 0, 1, 0x65, 1, 2, 3, 4, 5, 6});
    Output small(5);
    uint8_t r, t;
    bool next;
    EXPECT_EQ(KemH264ReadNalUnit(&in.bs, &small.bs, &r, &t, &next, true), 34u);
    Input exact({0, 0, 1, 0x65, 1, 2, 0, 0, 3, 4, 5});
    Output six(6);
    EXPECT_EQ(KemH264ReadNalUnit(&exact.bs, &six.bs, &r, &t, &next, true), 0u);
    EXPECT_EQ(six.Bytes(), (std::vector<uint8_t>{1, 2, 0, 0, 4, 5}));
    Input escaped({0, 0, 1, 0x65, 1, 0, 0, 3, 4});
    Output two(2);
    EXPECT_EQ(KemH264ReadNalUnit(&escaped.bs, &two.bs, &r, &t, &next, true), 34u);
}

// Long zero runs: the start-code search of the header and the payload copy stay inside the
// data whatever its length.
TEST(KemH264NalTest, LongZeroRuns)
{
    for (size_t zeros : {3u, 4u, 100u, 4099u})
    {
        std::vector<uint8_t> onlyZeros(zeros, 0);
        Input a(onlyZeros);
        Output out(8192);
        uint8_t r, t;
        bool next;
        EXPECT_EQ(KemH264ReadNalUnit(&a.bs, &out.bs, &r, &t, &next, true), 20u) << zeros;

        std::vector<uint8_t> unit = {0, 0, 1, 0x06, 0x05};
        unit.insert(unit.end(), zeros, 0);
        Input b(unit);
        EXPECT_EQ(KemH264ReadNalUnit(&b.bs, &out.bs, &r, &t, &next, true), 0u) << zeros;
        EXPECT_EQ(out.bs.size, 1u);

        std::vector<uint8_t> leading(zeros, 0);
        leading.insert(leading.end(), {0, 0, 1, 0x06, 0x05, 0x80});
        Input c(leading);
        EXPECT_EQ(KemH264ReadNalUnit(&c.bs, &out.bs, &r, &t, &next, true), 0u) << zeros;
        EXPECT_EQ(out.bs.size, 2u);
    }
}

struct SvcCase
{
    std::vector<uint8_t> bytes;
    uint32_t status;
    KemH264NalHeader expected;
};

TEST(KemH264NalTest, SvcHeaderExtension)
{
    // svc_extension_flag 1, idr 1, priority 0x2A, no_inter_layer_pred 0, dependency 5, quality 9,
    // temporal 6, use_ref_base 1, discardable 0, output 1, reserved 11.
    TestBits t;
    t.Bit(1).Bit(1).Bits(0x2A, 6).Bit(0).Bits(5, 3).Bits(9, 4).Bits(6, 3).Bit(1).Bit(0).Bit(1).Bits(3, 2);
    TestBits u; // all zero, reserved bits 00 and svc_extension_flag 0 are not tested
    u.Bits(0, 24);
    const SvcCase cases[] = {
        {t.Bytes(), 0, {0, 0, 1, 0x2A, 0, 5, 9, 6, 1, 0, 1}},
        {u.Bytes(), 0, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {{0xC0, 0x00}, 33, {}},
        {{}, 33, {}},
    };
    for (const SvcCase& c : cases)
    {
        Input in(c.bytes);
        KemH264NalHeader h;
        memset(&h, 0, sizeof(h));
        h.nal_ref_idc = 0;
        EXPECT_EQ(KemH264ParseNalHeaderSvcExtension(&in.bs, &h), c.status);
        if (c.status)
            continue;
        EXPECT_EQ(memcmp(&h, &c.expected, sizeof(h)), 0);
        EXPECT_EQ(in.bs.bitPosition, 24u);
    }
    // Two bytes left after a partial read are too few.
    Input in(t.Bytes());
    in.bs.bitPosition = 8;
    in.bs.bytePosition = 1;
    KemH264NalHeader h;
    EXPECT_EQ(KemH264ParseNalHeaderSvcExtension(&in.bs, &h), 33u);
}
} // namespace
