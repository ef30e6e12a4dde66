/*
 * Checks reading, writing and copying of RTP headers, the elements inside a one-byte header
 * extension, and the XOR kernels. The fixture owns a counting allocator, one header and one
 * payload buffer; tests turn hex text into packets, parse them into these members and compare
 * fields or hex text. A header copy shares its extension storage with the source, so every header
 * and buffer a test makes must be destructed before TearDown expects zero live blocks. The
 * extension tests work on the element bytes directly and look for their results in a media payload
 * map.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Os/KemOs.h"
#include "Os/testing/KemTestAllocator.h"
#include "Rtp/KemRtp.h"
#include "Rtp/KemRtpExtensionHeader.h"
#include "Rtp/KemRtpHeader.h"
#include "Rtp/KemXorKernel.h"
#include "Video/KemBufferXor.h"
#include "Rtp/testing/KemRtpTestSupport.h"

using kem_rtp_test::Hex;
using kem_rtp_test::ToHex;

namespace
{

class RtpTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(KemMediaInitialize());
        KemRtpHeaderConstruct(&header_, alloc_.get());
        KemDataBufferConstruct(&payload_, 0, nullptr);
    }
    void TearDown() override
    {
        KemDataBufferDestruct(&payload_);
        KemRtpHeaderDestruct(&header_);
        // Header and payload can still hold storage from the last parse, so both are released
        // before this count; a block left here is a leak.
        EXPECT_EQ(alloc_.LiveBlocks(), 0u);
        KemMediaUninitialize();
    }
    KemDataBuffer Buffer(const std::string& bytes)
    {
        KemDataBuffer b;
        // The extra byte keeps the request above zero for an empty string. The length set below
        // excludes it, so the parser still sees exactly the bytes given. The caller owns the
        // returned buffer and must destruct it.
        KemDataBufferConstruct(&b, (uint32_t)bytes.size() + 1, alloc_.get());
        memcpy(b.data, bytes.data(), bytes.size());
        b.length = (uint32_t)bytes.size();
        return b;
    }
    bool Parse(const std::string& bytes)
    {
        KemDataBuffer b = Buffer(bytes);
        const bool ok = KemRtpHeaderParse(&header_, &b, &payload_);
        // Tests read header_ and payload_ after this release, so they rely on the parsed results
        // keeping the packet's storage alive by themselves.
        KemDataBufferDestruct(&b);
        return ok;
    }
    std::string Payload() const { return std::string(reinterpret_cast<const char*>(payload_.data), payload_.length); }

    KemTestAllocator alloc_;
    KemRtpHeader header_;
    KemDataBuffer payload_;
};

// Each length field is tried at its exact fit and one step short. The top two bits of the first
// byte are the version, 0x20 is padding, 0x10 extension and the low four bits the CSRC count.
TEST_F(RtpTest, ParsesOnlyWhatThePacketHolds)
{
    const std::string fixed = Hex("80 60 12 34 00 00 00 10 0A 0B 0C 0D");
    // 0x8F asks for 15 CSRCs, so 12 + 15 * 4 = 72 bytes are needed; the next case drops the last
    // of them.
    std::string csrcs15 = Hex("8F 60 12 34 00 00 00 10 0A 0B 0C 0D") + std::string(60, '\x01');
    // 0xBF sets padding, extension and 15 CSRCs: 12 + 60 + 4 bytes of header leave "x" as payload.
    // Its value 120, read as a padding count, exceeds the one byte present, so the payload stays
    // whole. Padding is taken off only when it is above 0 and below the payload size: 4 of 10
    // leaves 6, while 0, 10 and 200 leave 10.
    const struct
    {
        const char* name;
        std::string bytes;
        bool ok;
        uint32_t payload;
    } cases[] = {
        {"fixed header only", fixed, true, 0},
        {"11 bytes", fixed.substr(0, 11), false, 0},
        {"version 1", Hex("40") + fixed.substr(1), false, 0},
        {"version 3", Hex("C0") + fixed.substr(1), false, 0},
        {"version 2 with flags", Hex("BF") + fixed.substr(1) + std::string(60, 'c') + Hex("00 00 00 00") + "x", true, 1},
        {"15 CSRCs present", csrcs15, true, 0},
        {"15 CSRCs, one byte short", csrcs15.substr(0, csrcs15.size() - 1), false, 0},
        {"2 CSRCs, one word present", Hex("82") + fixed.substr(1) + Hex("00 00 00 01"), false, 0},
        {"extension of 3 words", Hex("90") + fixed.substr(1) + Hex("BE DE 00 03") + std::string(12, 'e'), true, 0},
        {"extension one byte short", Hex("90") + fixed.substr(1) + Hex("BE DE 00 03") + std::string(11, 'e'), false, 0},
        {"extension header cut", Hex("90") + fixed.substr(1) + Hex("BE DE 00"), false, 0},
        {"padding 4 of 10", Hex("A0") + fixed.substr(1) + Hex("01 02 03 04 05 06 00 00 00 04"), true, 6},
        {"padding equal to payload", Hex("A0") + fixed.substr(1) + Hex("01 02 03 04 05 06 00 00 00 0A"), true, 10},
        {"padding 200", Hex("A0") + fixed.substr(1) + Hex("01 02 03 04 05 06 00 00 00 C8"), true, 10},
        {"padding 0", Hex("A0") + fixed.substr(1) + Hex("01 02 03 04 05 06 00 00 00 00"), true, 10},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // header_ and payload_ are reused from case to case, so a parse must also replace whatever
        // the case before it left behind.
        ASSERT_EQ(Parse(c.bytes), c.ok);
        if (c.ok)
        {
            EXPECT_EQ(payload_.length, c.payload);
        }
    }
    // A source count one word past the packet reads no source from beyond its end.
    ASSERT_FALSE(Parse(Hex("82") + fixed.substr(1) + Hex("00 00 00 01")));
    EXPECT_EQ(header_.csrcCount, 0u);
    // 0x92 means version 2, an extension and two CSRCs; 0xE1 is the marker bit plus type 0x61. The
    // header takes 12 + 8 + 4 + 4 = 28 bytes, which leaves FF as the payload.
    ASSERT_TRUE(Parse(Hex("92 E1 12 34 00 00 00 10 0A 0B 0C 0D 00 00 00 01 00 00 00 02 BE DE 00 01 10 2A 00 00 FF")));
    EXPECT_TRUE(header_.marker);
    EXPECT_EQ(header_.payloadType, 0x61);
    EXPECT_EQ(header_.sequenceNumber, 0x1234);
    EXPECT_EQ(header_.timestamp, 0x10u);
    EXPECT_EQ(header_.ssrc, 0x0A0B0C0Du);
    ASSERT_EQ(header_.csrcCount, 2u);
    EXPECT_EQ(header_.csrcs[1], 2u);
    EXPECT_EQ(header_.extensionProfile, 0xBEDE);
    EXPECT_EQ(ToHex(std::string((const char*)header_.extensionData.data, header_.extensionData.length)), "10 2A 00 00");
    EXPECT_EQ(Payload(), "\xFF");
}

TEST_F(RtpTest, WritesWhatItParsedAndSizesTheHeader)
{
    const std::string bytes = Hex("92 E1 12 34 00 00 00 10 0A 0B 0C 0D 00 00 00 01 00 00 00 02 BE DE 00 02 10 2A 22 01 02 03 00 00");
    ASSERT_TRUE(Parse(bytes));
    // 12 fixed bytes, 8 for two CSRCs, 4 for the extension header and 8 of extension data make 32.
    EXPECT_EQ(KemRtpHeaderGetSize(&header_), 32u);
    uint8_t out[64];
    // The writer returns the position after its last byte, so a caller can put the payload right
    // there.
    EXPECT_EQ(KemRtpHeaderWrite(&header_, out), out + 32);
    EXPECT_EQ(ToHex(std::string((char*)out, 32)), ToHex(bytes));

    KemRtpHeader copy;
    ASSERT_TRUE(KemRtpHeaderConstructCopy(&copy, &header_));
    // The copy refers to the same extension storage instead of duplicating it, and so needs its
    // own destruct, as does the header assigned from it.
    EXPECT_EQ(copy.extensionData.storage, header_.extensionData.storage);
    KemRtpHeader other;
    KemRtpHeaderConstruct(&other, alloc_.get());
    ASSERT_TRUE(KemRtpHeaderAssign(&other, &copy));
    uint8_t out2[64];
    KemRtpHeaderWrite(&other, out2);
    EXPECT_EQ(0, memcmp(out, out2, 32));
    KemRtpHeaderDestruct(&other);
    KemRtpHeaderDestruct(&copy);

    // Two CSRCs came from the packet, so 13 more reach 15, the largest number the four-bit count
    // can carry; the next one must be refused.
    for (int i = 0; i < 13; ++i)
        EXPECT_TRUE(KemRtpHeaderAddCsrc(&header_, (uint32_t)i));
    EXPECT_FALSE(KemRtpHeaderAddCsrc(&header_, 99));
}

TEST_F(RtpTest, SetExtensionPadsToWholeWords)
{
    KemDataBuffer five = Buffer(Hex("01 02 03 04 05"));
    // The extension length on the wire counts 32-bit words, so 5 bytes are filled with zeros up to
    // 8.
    ASSERT_TRUE(KemRtpHeaderSetExtension(&header_, 0xBEDE, &five));
    EXPECT_EQ(ToHex(std::string((char*)header_.extensionData.data, header_.extensionData.length)),
              "01 02 03 04 05 00 00 00");
    KemDataBuffer eight = Buffer(Hex("01 02 03 04 05 06 07 08"));
    ASSERT_TRUE(KemRtpHeaderSetExtension(&header_, 0xBEDE, &eight));
    // Eight bytes are already two whole words, so the header takes the caller's storage as it is,
    // without a copy.
    EXPECT_EQ(header_.extensionData.storage, eight.storage);
    EXPECT_EQ(header_.extensionData.length, 8u);
    KemDataBufferDestruct(&five);
    KemDataBufferDestruct(&eight);
    KemRtpHeader h;
    KemRtpHeaderConstruct(&h, alloc_.get());
    KemRtpHeaderAddCsrc(&h, 7);
    KemRtpHeaderAddCsrc(&h, 8);
    KemDataBuffer ext = Buffer(Hex("10 2A 00 00 00 00 00 00"));
    KemRtpHeaderSetExtension(&h, 0xBEDE, &ext);
    h.padding = false;
    uint8_t out[40];
    EXPECT_EQ(KemRtpHeaderGetSize(&h), 32u);
    EXPECT_EQ(KemRtpHeaderWrite(&h, out) - out, 32);
    // 0x80 for version 2, 0x10 for the extension and 2 for the CSRC count; with padding off, 0x20
    // stays clear.
    EXPECT_EQ(out[0], 0x92);
    KemDataBufferDestruct(&ext);
    KemRtpHeaderDestruct(&h);
}

struct Seen
{
    std::vector<std::pair<uint32_t, std::string>> calls;
};

// Copies the element's bytes, since the test looks at them after the walk and after the parser
// callback has returned. Returning true reports the element as handled.
bool Record(KemRtpExtensionHeaderParser*, const KemDataBuffer* data, KemMediaPayload*, void* user)
{
    auto* seen = static_cast<Seen*>(user);
    seen->calls.emplace_back(0, std::string((const char*)data->data, data->length));
    return true;
}

TEST_F(RtpTest, ElementWalkStopsWhereTheDataEnds)
{
    // An element's first byte holds the ID in its high half and the data length minus one in its
    // low half: 0x10 is ID 1 with 1 byte, 0x22 is ID 2 with 3, 0x31 is ID 3 with 2. In "05 10 2A
    // 00" the 05 is not taken for a single padding byte, or the element after it would be found.
    // The result is true in exactly the cases where an element was handled.
    const struct
    {
        const char* data;
        size_t handled;
        bool result;
    } cases[] = {
        {"10 2A 00 00", 1, true},
        {"00 00 00 00", 0, false},
        {"05 10 2A 00", 0, false},
        {"F0 10 2A 00", 0, false},
        {"10 2A 22 01 02", 1, true},     // second element needs 3 bytes, 2 remain
        {"31 AA BB 10 2A 00 00 00", 1, true}, // ID 3 not registered, skipped with its data
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.data);
        KemRtpExtensionHeaderParser parser;
        // Zeroed entries mean no handler, so IDs other than 1 count as unregistered. The entry
        // index is the ID minus one.
        memset(&parser, 0, sizeof parser);
        Seen seen;
        parser.entries[0] = {&Record, &seen};
        KemMediaPayload map;
        ASSERT_TRUE(KemMediaPayloadConstruct(&map, alloc_.get()));
        KemDataBuffer b = Buffer(Hex(c.data));
        EXPECT_EQ(KemRtpExtensionHeaderParserParseExtension(&parser, &b, &map), c.result);
        EXPECT_EQ(seen.calls.size(), c.handled);
        if (c.handled)
        {
            EXPECT_EQ(ToHex(seen.calls[0].second), "2A");
        }
        KemDataBufferDestruct(&b);
        KemMediaPayloadDestruct(&map);
    }
}

TEST_F(RtpTest, TheThreeExtensionsRoundTripThroughTheMap)
{
    KemDataBuffer ext;
    KemDataBufferConstruct(&ext, 0, nullptr);
    uint8_t eng[1], ssq[3], tfr[7];
    // Level 5 with the flag set becomes 0x85: the flag is the top bit, the level the lower seven.
    KemRtpExtensionHeaderEncodeEnergy(eng, 5, true);
    KemRtpExtensionHeaderEncodeTfrc(tfr, 0x10, 0x10000);
    KemRtpExtensionHeaderEncodeSessionSequence(ssq, 0x010203);
    ASSERT_TRUE(KemRtpExtensionHeaderAddElement(&ext, 1, eng, 1, alloc_.get()));
    ASSERT_TRUE(KemRtpExtensionHeaderAddElement(&ext, 3, tfr, 7, alloc_.get()));
    ASSERT_TRUE(KemRtpExtensionHeaderAddElement(&ext, 2, ssq, 3, alloc_.get()));
    ASSERT_TRUE(KemRtpExtensionHeaderAddElement(&ext, 2, ssq, 3, alloc_.get())); // second SSQ: refused by the reader
    // The elements take 2 + 8 + 4 + 4 = 18 bytes, so two zero bytes complete the fifth word.
    ASSERT_TRUE(KemRtpExtensionHeaderPad(&ext));
    EXPECT_EQ(ToHex(std::string((char*)ext.data, ext.length)),
              "10 85 36 00 00 10 00 01 00 00 22 01 02 03 22 01 02 03 00 00");
    // Accepted IDs run from 1 to 14 and data sizes go up to 16, as the length half-byte stores the
    // size minus one; 17 bytes would need the value 16.
    EXPECT_FALSE(KemRtpExtensionHeaderAddElement(&ext, 15, eng, 1, alloc_.get()));
    EXPECT_FALSE(KemRtpExtensionHeaderAddElement(&ext, 0, eng, 1, alloc_.get()));
    uint8_t sixteen[17] = {};
    EXPECT_FALSE(KemRtpExtensionHeaderAddElement(&ext, 4, sixteen, 17, alloc_.get()));

    KemRtpExtensionHeaderParser parser;
    memset(&parser, 0, sizeof parser);
    // The readers get their allocator through the user pointer. Their places follow the IDs (1, 2,
    // 3), not the order in which the elements were added.
    parser.entries[0] = {&KemRtpExtensionHeaderReadEnergy, alloc_.get()};
    parser.entries[1] = {&KemRtpExtensionHeaderReadSessionSequence, alloc_.get()};
    parser.entries[2] = {&KemRtpExtensionHeaderReadTfrc, alloc_.get()};
    KemMediaPayload map;
    ASSERT_TRUE(KemMediaPayloadConstruct(&map, alloc_.get()));
    EXPECT_TRUE(KemRtpExtensionHeaderParserParseExtension(&parser, &ext, &map));
    const KemKeyedDataBuffer* e = KemMediaPayloadFind(&map, KEM_MEDIA_PAYLOAD_CODE_ENERGY);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(ToHex(std::string((char*)e->data.data, e->data.length)), "05 01");
    const KemKeyedDataBuffer* s = KemMediaPayloadFind(&map, KEM_MEDIA_PAYLOAD_CODE_SESSION_SEQUENCE);
    ASSERT_NE(s, nullptr);
    uint32_t v[2];
    // Only the first word of v is filled here; the second is not read until the TFRC copy below
    // has set it.
    memcpy(v, s->data.data, 4);
    EXPECT_EQ(v[0], 0x00010203u);
    const KemKeyedDataBuffer* t = KemMediaPayloadFind(&map, KEM_MEDIA_PAYLOAD_CODE_TFRC);
    ASSERT_NE(t, nullptr);
    memcpy(v, t->data.data, 8);
    EXPECT_EQ(v[0], 0x10u);
    EXPECT_EQ(v[1], 0x10000u);
    // Four elements were written but three are stored, since the repeated session sequence is
    // refused without failing the whole parse.
    EXPECT_EQ(KemUnordered_KemUint__KemKeyedDataBufferSize(&map), 3u);
    // Memory order of a code reads its characters; the hash is the weighted byte sum.
    const uint32_t code = KEM_MEDIA_PAYLOAD_CODE_ENERGY;
    EXPECT_EQ(0, memcmp(&code, "#ENG", 4));
    // For "#ENG" this is 35 + 138 + 234 + 284 = 691.
    EXPECT_EQ(KemMediaPayloadHashCode(&code), 0x23u + 2 * 0x45 + 3 * 0x4E + 4 * 0x47);

    // Element lengths other than the reader's own are refused.
    KemMediaPayloadClear(&map);
    // 0x11 declares ID 1 with two data bytes, while the energy reader takes exactly one. The map
    // was cleared first, so the lookup cannot find the earlier entry.
    KemDataBuffer wrong = Buffer(Hex("11 85 00 00"));
    EXPECT_FALSE(KemRtpExtensionHeaderParserParseExtension(&parser, &wrong, &map));
    EXPECT_EQ(KemMediaPayloadFind(&map, KEM_MEDIA_PAYLOAD_CODE_ENERGY), nullptr);
    KemDataBufferDestruct(&wrong);
    KemDataBuffer eng7f = Buffer(Hex("10 7F 00 00"));
    EXPECT_TRUE(KemRtpExtensionHeaderParserParseExtension(&parser, &eng7f, &map));
    e = KemMediaPayloadFind(&map, KEM_MEDIA_PAYLOAD_CODE_ENERGY);
    EXPECT_EQ(ToHex(std::string((char*)e->data.data, e->data.length)), "7F 00");
    KemDataBufferDestruct(&eng7f);

    KemDataBuffer only;
    KemDataBufferConstruct(&only, 0, nullptr);
    ASSERT_TRUE(KemRtpExtensionHeaderAddElement(&only, 14, sixteen, 16, alloc_.get()));
    // ID 14 in the high half and 16 - 1 = 15 in the low half give 0xEF, the largest header byte a
    // writer can produce here.
    EXPECT_EQ(only.data[0], 0xEF);
    EXPECT_EQ(only.length, 17u);
    KemDataBufferDestruct(&only);
    KemMediaPayloadDestruct(&map);
    KemDataBufferDestruct(&ext);
    EXPECT_STREQ(KEM_RTP_EXTENSION_URI_SESSION_SEQUENCE,
                 "http://zivradesktop.example.net/022009/extheaders.htm#session-seq");
}

// Every XOR form this processor can run, and the installed one, agree with the byte-wise
// result on random inputs at every alignment and on the edges.
TEST_F(RtpTest, XorKernelsMatchTheBytewiseResult)
{
    std::vector<std::pair<const char*, KemXorKernelFunc>> forms = {{"portable", &KemXorBytes},
                                                                    {"installed", KemXorKernel},
                                                                    {"sse2", &KemBufferXorSse2}};
    // The AVX2 form is listed only if the processor reports support, as running it elsewhere would
    // stop the test with an illegal instruction.
    if (__builtin_cpu_supports("avx2"))
        forms.emplace_back("avx2", &KemXorBytesAvx2);
    // A fixed seed makes each run use the same bytes, so a failure can be repeated. The generator
    // hands out bits 16 to 23 because the low bits of such a sequence repeat after short periods.
    uint32_t seed = 12345;
    auto next = [&] { return seed = seed * 1103515245u + 12345u, (uint8_t)(seed >> 16); };
    std::vector<uint8_t> src(1700), dst(1700), ref(1700);
    // The lengths lie on and around 8, 16, 32 and 64 bytes, where a kernel passes from wide blocks
    // to its tail.
    const uint32_t lengths[] = {0, 1, 7, 8, 15, 16, 17, 31, 32, 63, 64, 65, 1200, 1500};
    for (const auto& form : forms)
        for (uint32_t n : lengths)
            for (uint32_t dOff = 0; dOff < 4; ++dOff)
                for (uint32_t sOff : {0u, 3u, 7u})
                {
                    for (size_t i = 0; i < src.size(); ++i)
                    {
                        src[i] = next();
                        dst[i] = ref[i] = next();
                    }
                    for (uint32_t i = 0; i < n; ++i)
                        ref[dOff + i] ^= src[sOff + i];
                    form.second(dst.data() + dOff, src.data() + sOff, n);
                    // Comparing the whole vectors, not just n bytes, also catches a write before
                    // the offset or past the end; 1700 bytes leave room after the longest run.
                    ASSERT_EQ(dst, ref) << form.first << " n=" << n << " destination offset " << dOff
                                        << " source offset " << sOff;
                }
    for (const auto& form : forms)
    {
        // Source and destination may be the same memory; each byte XORed with itself must give 0.
        form.second(dst.data(), dst.data(), 1500);
        for (uint32_t i = 0; i < 1500; ++i)
            ASSERT_EQ(dst[i], 0) << form.first;
    }
}

} // namespace
