// SEI messages: header values, the scan and the parse of an SEI NAL unit with their limits,
// the readers of types 5, 28, 30 and 34 inside their payloads, the codec-version message as
// ffmpeg's trace_headers reads it, and the encoder's SEI NAL units read back by both.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "H264/common/KemH264BitReader.h"
#include "H264/common/KemH264BitWriter.h"
#include "H264/decoder/KemH264Decoder.h"
#include "H264/encoder/KemH264EncoderSei.h"
#include "H264/common/KemH264HeaderWriter.h"
#include "H264/common/KemH264ScalabilityInfo.h"
#include "H264/common/KemH264Sei.h"
#include "KemH264TraceHeaders.h"
#include "Os/KemUtils.h"
#include "Os/testing/KemTestAllocator.h"

namespace
{
// An RBSP in a storage block of exactly its size, read from its first byte.
struct Rbsp
{
    // Declared before the buffer and released by the compiler after the destructor's body, so the
    // allocator is there when the buffer is given back.
    KemTestAllocator alloc;
    KemDataBuffer buffer{};
    explicit Rbsp(const std::vector<uint8_t>& bytes)
    {
        // The size is passed without slack, which lets a memory checker notice a read of even one
        // byte past the end.
        KemDataBufferConstruct(&buffer, (uint32_t)bytes.size(), alloc.get());
        // An empty vector may have a null data pointer, which memcpy must not be given even for
        // zero bytes.
        if (!bytes.empty())
            memcpy(buffer.data, bytes.data(), bytes.size());
        KemDataBufferSetLength(&buffer, (uint32_t)bytes.size());
    }
    ~Rbsp() { KemDataBufferDestruct(&buffer); }
};

// One message: type, size byte(s) and payload.
void AddMessage(std::vector<uint8_t>& out, uint32_t type, const std::vector<uint8_t>& payload, int sizeAdjust = 0)
{
    // Type and size are written as one byte each, so this helper is for values below 255.
    // sizeAdjust makes the size disagree with the payload: with +1, one payload byte is announced
    // as two.
    out.push_back((uint8_t)type);
    out.push_back((uint8_t)(payload.size() + sizeAdjust));
    out.insert(out.end(), payload.begin(), payload.end());
}

std::vector<uint8_t> WithStop(std::vector<uint8_t> v)
{
    // The stop bit followed by zero bits. The vector is taken by value, so the caller's message
    // can be used again without it.
    v.push_back(0x80);
    return v;
}
} // namespace

TEST(KemH264Sei, HeaderValues)
{
    struct Case
    {
        std::vector<uint8_t> bytes;
        uint32_t value;
        uint32_t bits;
    };
    // Bytes of 255 are added up until a smaller one ends the value: 255 + 255 + 4 = 514 in 24
    // bits. The value 255 itself therefore needs a second byte of 0, while 254 fits in one.
    const Case cases[] = {{{0xFF, 0xFF, 0x04}, 514, 24}, {{0x00}, 0, 8}, {{0xFE}, 254, 8}, {{0xFF, 0x00}, 255, 16}};
    for (const Case& c : cases)
    {
        // A copy that can be changed, since the bitstream wants a writable pointer and the cases
        // are const.
        std::vector<uint8_t> bytes = c.bytes;
        KemH264Bitstream bs;
        KemH264BitstreamInit(&bs, bytes.data(), (uint32_t)bytes.size());
        // Not a possible result of the cases, so the case with value 0 shows that the output is
        // really written.
        uint32_t v = 99;
        EXPECT_EQ(KemH264SeiReadPayloadType(&bs, &v), c.bits);
        EXPECT_EQ(v, c.value);
        // Back to the start, as the first read moved the cursor. Type and size use the same
        // coding.
        KemH264BitstreamInit(&bs, bytes.data(), (uint32_t)bytes.size());
        EXPECT_EQ(KemH264SeiReadPayloadSize(&bs, &v), c.bits);
        EXPECT_EQ(v, c.value);
    }
    uint8_t b = 7;
    KemH264Bitstream bs;
    KemH264BitstreamInit(&bs, &b, 1);
    // Without a place for the result nothing is consumed: the cursor stays at bit 0 and the return
    // value is 0.
    EXPECT_EQ(KemH264SeiReadPayloadType(&bs, nullptr), 0u);
    EXPECT_EQ(KemH264SeiReadPayloadSize(&bs, nullptr), 0u);
    EXPECT_EQ(bs.bitPosition, 0u);
}

TEST(KemH264Sei, ScanCountsMessagesUpToOneHundred)
{
    // One message, the last count that is accepted, and the first one that is not.
    for (uint32_t n : {1u, 100u, 101u})
    {
        std::vector<uint8_t> bytes;
        // Alternates messages with an empty payload and with one byte, so the scan has to step by
        // the announced size and cope with a step of zero.
        for (uint32_t i = 0; i < n; ++i)
            AddMessage(bytes, i % 2 ? 34 : 5, i % 2 ? std::vector<uint8_t>{1} : std::vector<uint8_t>{});
        Rbsp r(WithStop(bytes));
        KemH264SeiTypeList types{};
        uint32_t st = KemH264SeiScanPayloadTypes(&r.buffer, &types);
        if (n <= 100)
        {
            EXPECT_EQ(st, 0u) << n;
            EXPECT_EQ(types.count, n);
        }
        else
        {
            // The status reports the overflow, but the list stays usable and holds the first
            // hundred types.
            EXPECT_EQ(st, (uint32_t)KEM_H264_STATUS_SEI_NUM_TOO_LARGE);
            EXPECT_EQ(types.count, 100u);
        }
    }
}

TEST(KemH264Sei, ParseRunsTheReaderOfEachType)
{
    // One call of the parser: index picks the message in the unit, and type is what the caller
    // expects to find there.
    struct Case
    {
        const char* name;
        std::vector<uint8_t> rbsp;
        uint32_t index;
        uint32_t type;
        uint32_t status;
    };
    // layers_not_present: 23 layers with ids 0..22, then 24.
    auto layers = [](uint32_t n) {
        // Builds the payload with the codec's own writer: first the count, then the identifiers 0
        // to n - 1.
        KemH264Bitstream bs;
        std::vector<uint8_t> v(64 + KEM_H264_BITSTREAM_SPARE_BYTES);
        KemH264BitstreamInit(&bs, v.data(), 64);
        KemH264BitstreamReset(&bs);
        KemH264BitstreamPutUe(&bs, n);
        for (uint32_t i = 0; i < n; ++i)
            KemH264BitstreamPutUe(&bs, i);
        // Padding with ones instead of zeros makes a reader that insists on zero alignment bits
        // fail.
        while (bs.bitPosition & 7)
            KemH264BitstreamPutBits(&bs, 1, 1); // alignment bits are not looked at
        // Cuts the vector to what was written. bytePosition is exact here because the loop above
        // ended on a byte boundary.
        v.resize(bs.bytePosition);
        return v;
    };
    std::vector<uint8_t> lnp23, lnp24, lnp0, tl0, tl0Wide, nesting, nestingBad, twoMessages, oversize;
    AddMessage(lnp23, 28, layers(23));
    AddMessage(lnp24, 28, layers(24));
    // A single 1 bit is the code for 0, so 0x80 is an empty list followed by padding.
    AddMessage(lnp0, 28, {0x80});
    AddMessage(tl0, 34, {0x2A});
    AddMessage(tl0Wide, 34, {0, 0, 0x2A});
    // 0x49 0x20 splits into 0, 1, 001, 0010, 010 and four bits of padding, which gives the values
    // in the note on the right.
    AddMessage(nesting, 30, {0x49, 0x20}); // flag 0, ue 0, d 1, q 2, t 2, alignment
    AddMessage(nestingBad, 30, {0x00, 0x00, 0x00, 0x00}); // long run of zeros: refused count
    AddMessage(twoMessages, 34, {0x07});
    AddMessage(twoMessages, 28, {0x80});
    // Used without WithStop below. A stop byte would fill the announced two bytes, and the message
    // would no longer run past the end.
    AddMessage(oversize, 34, {0x2A}, +1);
    // Asking for a type that differs from the one at the index is an error, but an index past the
    // last message is not: that call reports success and reads nothing. A caller cannot conclude
    // from status 0 alone that the record was filled.
    const Case cases[] = {
        {"23 layers not present", WithStop(lnp23), 0, 28, 0},
        {"24 layers not present", WithStop(lnp24), 0, 28, KEM_H264_STATUS_INVALID_SEI_BITSTREAM},
        {"no layers: one byte", WithStop(lnp0), 0, 28, 0},
        {"TL0 index", WithStop(tl0), 0, 34, 0},
        {"TL0 index in three bytes", WithStop(tl0Wide), 0, 34, KEM_H264_STATUS_INVALID_SEI_BITSTREAM},
        {"scalable nesting", WithStop(nesting), 0, 30, 0},
        {"scalable nesting with a refused count", WithStop(nestingBad), 0, 30, KEM_H264_STATUS_INVALID_SEI_BITSTREAM},
        {"second message", WithStop(twoMessages), 1, 28, 0},
        {"type asked differs", WithStop(twoMessages), 0, 28, KEM_H264_STATUS_INVALID_SEI_BITSTREAM},
        {"index past the last message", WithStop(twoMessages), 2, 28, 0},
        {"other types are not read", WithStop(twoMessages), 0, 34 + 0, 0},
        {"payloadSize past the RBSP", oversize, 0, 34, KEM_H264_STATUS_INVALID_SEI_BITSTREAM},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Rbsp r(c.rbsp);
        // The parser gets an untyped pointer and the type decides which record it writes, so one
        // piece of storage serves the three. The member that matches the requested type is the one
        // to read afterwards.
        union
        {
            KemH264SeiLayersNotPresent lnp;
            KemH264SeiScalableNesting nesting;
            KemH264SeiTl0PicIdx tl0;
        } record;
        // Zeroed before the parse, as some cases succeed without filling the record.
        memset(&record, 0, sizeof(record));
        EXPECT_EQ(KemH264SeiParseMessage(&r.buffer, c.index, c.type, &record), c.status);
        if (c.status == 0 && std::string(c.name) == "23 layers not present")
        {
            // 23 identifiers occupy the indices 0 to 22; index 23 has none and gives 255.
            EXPECT_EQ(KemH264SeiLayersNotPresentGetNumLayers(&record.lnp), 23);
            EXPECT_EQ(KemH264SeiLayersNotPresentGetLayerId(&record.lnp, 22), 22);
            EXPECT_EQ(KemH264SeiLayersNotPresentGetLayerId(&record.lnp, 23), 255);
        }
        if (c.status == 0 && std::string(c.name) == "TL0 index")
        {
            EXPECT_EQ(record.tl0.tl0PicIdx, 0x2A);
        }
        if (c.status == 0 && std::string(c.name) == "scalable nesting")
        {
            EXPECT_EQ(record.nesting.allLayerRepresentationsInAuFlag, 0);
            EXPECT_EQ(record.nesting.numLayerRepresentationsMinus1, 0);
            EXPECT_EQ(record.nesting.seiDependencyId[0], 1);
            EXPECT_EQ(record.nesting.seiQualityId[0], 2);
            EXPECT_EQ(record.nesting.seiTemporalId, 2);
        }
    }
}

TEST(KemH264Sei, NoReaderOrSkipGoesPastTheRbsp)
{
    // Every message type with a payloadSize beyond the RBSP: refused before anything is read.
    // The RBSP sits in a block of its own size, so a read past it is a sanitizer report.
    for (uint32_t type : {5u, 24u, 28u, 30u, 34u, 99u})
    {
        SCOPED_TRACE(type);
        // The size says 200 while one byte follows.
        std::vector<uint8_t> bytes{(uint8_t)type, 200, 0x80};
        Rbsp r(bytes);
        KemH264SeiTypeList types{};
        // The scan skips payloads without reading them, so it needs the same limit check as the
        // parser.
        EXPECT_EQ(KemH264SeiScanPayloadTypes(&r.buffer, &types), (uint32_t)KEM_H264_STATUS_INVALID_SEI_BITSTREAM);
        KemTestAllocator a;
        // Handed over as the record for each type. This works because the refusal comes before a
        // reader runs; the allocator is what the reader of type 24 would need.
        KemH264ScalabilityInfo info{};
        info.allocator = a.get();
        EXPECT_EQ(KemH264SeiParseMessage(&r.buffer, 0, type, &info), (uint32_t)KEM_H264_STATUS_INVALID_SEI_BITSTREAM);
        KemH264ScalabilityInfoDestruct(&info);
    }
    // The user-data reader takes only what its bitstream holds.
    std::vector<uint8_t> bytes(20, 0x41);
    // Twenty bytes: a 16-byte identifier and 4 bytes of user data.
    KemH264Bitstream bs;
    KemH264BitstreamInit(&bs, bytes.data(), (uint32_t)bytes.size());
    KemTestAllocator a;
    KemH264SeiPayload p;
    KemH264SeiPayloadInit(&p, a.get());
    // Refused, as 21 bytes are asked of 20. Together with the next call it must leave the cursor
    // at the start, so that the valid read further down finds the message whole.
    EXPECT_EQ(KemH264SeiPayloadRead(&p, &bs, 21), 0u);
    EXPECT_EQ(KemH264SeiPayloadRead(&p, &bs, 15), 0u) << "shorter than the identifier";
    EXPECT_EQ(bs.bitPosition, 0u);
    EXPECT_EQ(KemH264SeiPayloadRead(&p, &bs, 20), 160u);
    // The returned 160 bits include the identifier, while length counts the user data behind it:
    // 20 - 16 = 4.
    EXPECT_EQ(p.length, 4u);
    KemH264SeiPayloadFree(&p);
    EXPECT_EQ(a.LiveBlocks(), 0u);
}

TEST(KemH264Sei, PayloadBufferGrowthAndFailure)
{
    KemTestAllocator a;
    const uint8_t uuid[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    KemH264SeiPayload p;
    // A null source reserves room without content: capacity 4, length 0.
    ASSERT_EQ(KemH264SeiPayloadConstruct(&p, uuid, nullptr, 4, a.get()), &p);
    EXPECT_EQ(p.length, 0u);
    EXPECT_EQ(p.capacity, 4u);
    std::vector<uint8_t> bytes(16 + 10, 0x33);
    KemH264Bitstream bs;
    KemH264BitstreamInit(&bs, bytes.data(), (uint32_t)bytes.size());
    // The message brings 26 - 16 = 10 bytes for a buffer of 4, so the reader has to allocate, and
    // that request is refused.
    a.FailAt(1);
    EXPECT_EQ(KemH264SeiPayloadRead(&p, &bs, 26), 0u);
    // The old buffer is gone after the failure too. Capacity 0 says so, and the next read then
    // allocates afresh instead of writing to 4 bytes that were released.
    EXPECT_EQ(p.capacity, 0u);
    a.FailAt(0);
    KemH264BitstreamInit(&bs, bytes.data(), (uint32_t)bytes.size());
    EXPECT_EQ(KemH264SeiPayloadRead(&p, &bs, 26), 208u);
    // Grown to exactly what was needed, with no reserve.
    EXPECT_EQ(p.capacity, 10u);
    KemH264SeiPayloadFree(&p);
    a.FailAt(1);
    // Here a source is given and its copy cannot be made. p is not freed afterwards, so the
    // construction must not leave a block behind.
    EXPECT_EQ(KemH264SeiPayloadConstruct(&p, uuid, bytes.data(), 5, a.get()), nullptr);
    a.FailAt(0);
    EXPECT_EQ(a.LiveBlocks(), 0u);
}

TEST(KemH264Sei, ExtractRbspLimits)
{
    KemTestAllocator a;
    KemDataBuffer nal{}, out{};
    KemDataBufferConstruct(&nal, 100001, a.get());
    KemDataBufferSetLength(&nal, 100001);
    memset(nal.data, 0x06, 100001);
    KemDataBufferConstruct(&out, 16, a.get());
    uint8_t refIdc, type;
    bool next;
    // The last argument tells whether the unit begins with a start code; this one begins with its
    // header byte. The size is refused before the content matters.
    EXPECT_EQ(KemH264SeiExtractRbsp(&nal, &out, &refIdc, &type, &next, false),
              (uint32_t)KEM_H264_STATUS_BITSTREAM_TOO_LARGE);
    // The same buffer, shortened to the header byte: with no payload at all the unit is
    // incomplete, which is a status of its own.
    KemDataBufferSetLength(&nal, 1); // header only
    EXPECT_EQ(KemH264SeiExtractRbsp(&nal, &out, &refIdc, &type, &next, false), (uint32_t)KEM_H264_STATUS_INCOMPLETE_NAL);
    KemDataBufferDestruct(&nal);
    KemDataBufferDestruct(&out);
}

// A whole stream for ffmpeg: SPS, PPS, the SEI NAL unit (without start code), an IDR slice.
std::vector<uint8_t> StreamAroundSei(const uint8_t* sei, uint32_t seiBytes)
{
    // Wraps a finished SEI unit into a stream that a parser can follow: the parameter sets the
    // slice refers to come first, and a picture comes last so that the SEI belongs to something.
    KemH264Sps sps;
    KemH264SpsConstruct(&sps, nullptr);
    KemH264SpsInitDefaults(&sps, 66, 0, false, 32, 32, 2, 2, 1, 30);
    KemH264Pps pps;
    KemH264PpsInitDefaults(&pps, 0, 0, false, 26, false);
    // 512 bytes for the other units and the SEI on top, so the length of the message cannot crowd
    // out the slice. The spare bytes are not part of the capacity passed below.
    std::vector<uint8_t> stream(512 + seiBytes + KEM_H264_BITSTREAM_SPARE_BYTES);
    KemH264Bitstream s;
    KemH264BitstreamInit(&s, stream.data(), 512 + seiBytes);
    KemH264BitstreamReset(&s);
    KemH264WriteSpsNal(&s, &sps, true);
    KemH264WritePpsNal(&s, &pps, true);
    // Escapes the parameter sets now, while they are the last thing in the buffer. The SEI that
    // follows is already escaped and must not go through this step again.
    KemH264BitstreamInsertEmulationPrevention(&s);
    KemH264BitstreamPutStartCode(&s);
    for (uint32_t i = 0; i < seiBytes; ++i)
        KemH264BitstreamPutBits(&s, sei[i], 8);
    // Marks the SEI bytes as done. Without this line the second escaping pass would start before
    // them and could insert its bytes a second time, and the test would no longer see the unit as
    // it was written.
    s.escapedPosition = s.bytePosition;
    KemH264LayerHeaderState layer{};
    // The state borrows both parameter sets, so they have to live until the slice header is
    // written; sps is destructed at the very end.
    layer.sps = &sps;
    layer.pps = &pps;
    layer.nal.nal_ref_idc = 3;
    // An IDR slice, with a non-zero reference value as such a slice requires.
    layer.nal.nal_unit_type = 5;
    KemH264SliceHeader h;
    KemH264SliceHeaderInitDefaults(&layer, 0, &h);
    h.slice_type = 7;
    KemH264WriteSliceHeaderAvc(&s, &layer, &h, 26, true);
    // Arbitrary bits in place of macroblock data. trace_headers lists header fields and does not
    // decode the picture.
    KemH264BitstreamPutBits(&s, 0xA5A5, 16);
    KemH264WriteSliceDataTrailing(&s, false);
    KemH264BitstreamInsertEmulationPrevention(&s);
    // size is the length with the escaping bytes included, which is what has to go into the file.
    std::vector<uint8_t> bytes(stream.begin(), stream.begin() + s.size);
    KemH264SpsDestruct(&sps);
    return bytes;
}

TEST(KemH264Sei, CodecVersionMessageAsFfmpegReadsIt)
{
    char text[32];
    // The release is packed one part to a byte, highest first: 2, 1, 5, 16.
    uint32_t release = (2u << 24) | (1u << 16) | (5u << 8) | 16u;
    // The codec version comes first, then a colon and the four release parts. The returned 10
    // counts the characters without the terminator.
    ASSERT_EQ(KemH264SeiFormatCodecVersion(text, sizeof(text), 3, release), 10u);
    EXPECT_STREQ(text, "3:2.1.5.16");
    KemH264SeiPayload p{};
    memcpy(p.uuid, KEM_H264_SEI_CODEC_VERSION_UUID, 16);
    // Borrowed from the stack, so this record must not be passed to KemH264SeiPayloadFree.
    p.payload = (uint8_t*)text;
    p.length = 10;
    std::vector<uint8_t> buf(64 + KEM_H264_BITSTREAM_SPARE_BYTES);
    KemH264Bitstream bs;
    KemH264BitstreamInit(&bs, buf.data(), 64);
    KemH264BitstreamReset(&bs);
    // One size byte, 16 identifier bytes and 10 characters: 27 * 8 = 216 bits. The size byte
    // itself says 26 because it does not count itself.
    EXPECT_EQ(KemH264SeiPayloadWrite(&p, &bs), 216u);
    EXPECT_EQ(buf[0], 26);

    uint8_t sei[64];
    uint32_t seiBytes = KemH264SeiWriteCodecVersionNal(sei, sizeof(sei), 3, release);
    // Unit header, type, size, 26 payload bytes and the trailing byte, 30 in total.
    ASSERT_EQ(seiBytes, 1u + 1 + 1 + 26 + 1);
    std::vector<uint8_t> bytes = StreamAroundSei(sei, seiBytes);

    // The process number keeps test programs that run at the same time out of each other's files.
    std::string dir = ::testing::TempDir() + "kem-h264-sei-" + std::to_string(getpid());
    kemtrace::Run("mkdir -p " + dir);
    std::vector<kemtrace::Structure> trace;
    std::string error;
    ASSERT_TRUE(kemtrace::Trace(dir, "codec-version", bytes, &trace, &error)) << error;
    std::vector<int64_t> uuid, data;
    // -1 means not seen, so a trace without an SEI message cannot pass.
    int64_t type = -1, size = -1;
    // Array elements carry their index in the name, hence the comparison of prefixes. The stream
    // has a single SEI message, so its values need no separation from others.
    for (const auto& st : trace)
        for (const auto& e : st.elements)
        {
            if (e.first.rfind("uuid_iso_iec_11578[", 0) == 0)
                uuid.push_back(e.second);
            else if (e.first.rfind("user_data_payload_byte[", 0) == 0)
                data.push_back(e.second);
            else if (e.first == "last_payload_type_byte")
                type = e.second;
            else if (e.first == "last_payload_size_byte")
                size = e.second;
        }
    EXPECT_EQ(type, 5);
    EXPECT_EQ(size, 26);
    EXPECT_EQ(std::string(uuid.begin(), uuid.end()), "ZivraCodecVerNum");
    EXPECT_EQ(std::string(data.begin(), data.end()), "3:2.1.5.16");

    // And as the codec reads it back.
    KemTestAllocator a;
    KemDataBuffer nal{}, rbsp{};
    KemDataBufferConstruct(&nal, seiBytes, a.get());
    memcpy(nal.data, sei, seiBytes);
    KemDataBufferSetLength(&nal, seiBytes);
    // Removing the escaping bytes cannot make the unit longer, so its own size is enough for the
    // result.
    KemDataBufferConstruct(&rbsp, seiBytes, a.get());
    uint8_t refIdc, nalType;
    bool next;
    ASSERT_EQ(KemH264SeiExtractRbsp(&nal, &rbsp, &refIdc, &nalType, &next, false), 0u);
    // Type 6 with reference value 0, as SEI units must have.
    EXPECT_EQ(nalType, 6);
    EXPECT_EQ(refIdc, 0);
    KemH264SeiTypeList types{};
    ASSERT_EQ(KemH264SeiScanPayloadTypes(&rbsp, &types), 0u);
    ASSERT_EQ(types.count, 1u);
    EXPECT_EQ(types.types[0], 5);
    KemH264Bitstream r;
    KemH264BitstreamInit(&r, rbsp.data + 3, rbsp.length - 3); // after header, type and size
    KemH264SeiPayload back;
    KemH264SeiPayloadInit(&back, a.get());
    // Length and result both include the identifier: 26 bytes, 208 bits.
    ASSERT_EQ(KemH264SeiPayloadRead(&back, &r, 26), 208u);
    uint32_t version = 0;
    EXPECT_TRUE(KemH264SeiParseCodecVersion(&back, &version));
    EXPECT_EQ(version, 3u);
    // A change of case in the first byte is enough to make it a foreign message. Other programs
    // send user data of the same type, so the identifier has to match exactly.
    back.uuid[0] = 'z';
    EXPECT_FALSE(KemH264SeiParseCodecVersion(&back, &version));
    KemH264SeiPayloadFree(&back);
    KemDataBufferDestruct(&nal);
    KemDataBufferDestruct(&rbsp);
}

namespace
{
// Three spatial layers 320x180, 640x360, 1280x720 in temporal mode 4 at 30 pictures per second.
KemH264EncSeiState ThreeLayerEncoder(KemAllocator* allocator)
{
    // Zeroed first, so start codes are off unless a test sets annexBStartCodes.
    KemH264EncSeiState e{};
    e.allocator = allocator;
    e.codecVersion = 2;
    e.frameRate = 30;
    e.numLayers = 3;
    // Sizes in macroblocks of 16, rounded up: 180 / 16 = 11.25 becomes 12 and 360 / 16 = 22.5
    // becomes 23, while 720 / 16 is exactly 45.
    const uint32_t w[3] = {20, 40, 80}, h[3] = {12, 23, 45};
    for (uint32_t k = 0; k < 3; ++k)
    {
        e.layers[k].dependencyId = (uint8_t)k;
        // This mode yields four temporal levels for each layer, which makes twelve entries in the
        // scalability message.
        e.layers[k].temporalMode = 4;
        e.layers[k].frameRateDivisor = 1;
        e.layers[k].widthMbs = w[k];
        e.layers[k].heightMbs = h[k];
        // Each layer has parameter sets of its own, numbered like the layer. The tests below
        // expect these numbers in the message.
        e.layers[k].spsId = (uint8_t)k;
        e.layers[k].ppsId = (uint8_t)k;
    }
    return e;
}

// An SEI NAL unit written by the encoder, and its RBSP as the decoder's readers see it.
struct EncoderSei
{
    // Holds the two buffers here. The encoder allocates from the allocator in its own state, so a
    // test can make the writer fail without disturbing this set-up.
    KemTestAllocator alloc;
    KemDataBuffer nal{}, rbsp{};
    uint32_t status = 0;
    EncoderSei(const KemH264EncSeiState& encoder, uint32_t payloadType, uint32_t capacity = 1024)
    {
        KemDataBufferConstruct(&nal, capacity, alloc.get());
        KemDataBufferSetLength(&nal, 0);
        // The status is kept instead of asserted, since some tests expect a refusal and look at
        // nal afterwards.
        status = KemH264EncoderWriteSei(&encoder, payloadType, &nal);
        // Constructed after a refusal as well, as the destructor releases both buffers in any
        // case.
        KemDataBufferConstruct(&rbsp, 1024, alloc.get());
        uint8_t refIdc, type;
        bool next;
        // A refused unit has nothing to extract. Otherwise the start code setting must match the
        // one used for writing, or the header would be looked for in the wrong place.
        if (status == 0)
        {
            EXPECT_EQ(KemH264SeiExtractRbsp(&nal, &rbsp, &refIdc, &type, &next, encoder.annexBStartCodes != 0), 0u);
        }
    }
    ~EncoderSei()
    {
        KemDataBufferDestruct(&nal);
        KemDataBufferDestruct(&rbsp);
    }
    std::vector<uint8_t> Bytes() const { return std::vector<uint8_t>(nal.data, nal.data + nal.length); }
    // Reads the unit with the decoder's scan, so calling this also checks that the message sizes
    // fit the RBSP.
    std::vector<int32_t> Types() const
    {
        KemH264SeiTypeList types{};
        EXPECT_EQ(KemH264SeiScanPayloadTypes(&rbsp, &types), 0u);
        return std::vector<int32_t>(types.types, types.types + types.count);
    }
};

// Runs trace_headers over a stream carrying the SEI and returns each SEI message's type and size.
std::vector<std::pair<int64_t, int64_t>> FfmpegSeiMessages(const std::vector<uint8_t>& sei, const std::string& name)
{
    // Expects a unit without start code, because the stream builder puts one in front.
    std::vector<uint8_t> bytes = StreamAroundSei(sei.data(), (uint32_t)sei.size());
    std::string dir = ::testing::TempDir() + "kem-h264-sei-" + std::to_string(getpid());
    kemtrace::Run("mkdir -p " + dir);
    std::vector<kemtrace::Structure> trace;
    std::string error;
    EXPECT_TRUE(kemtrace::Trace(dir, name, bytes, &trace, &error)) << error;
    // The trace is in memory by now, so the files can go. The next call makes the directory again
    // under the same name.
    kemtrace::Run("rm -rf " + dir);
    std::vector<std::pair<int64_t, int64_t>> out;
    // A type opens an entry with the size still at -1, and the size that follows completes it. The
    // trace names only the last byte of each value, so results are right for sizes below 255; 300
    // would come out as 45.
    for (const auto& st : trace)
        for (const auto& e : st.elements)
        {
            if (e.first == "last_payload_type_byte")
                out.emplace_back(e.second, -1);
            else if (e.first == "last_payload_size_byte" && !out.empty())
                out.back().second = e.second;
        }
    return out;
}
} // namespace

TEST(KemH264EncoderSei, CodecVersionPayload)
{
    KemTestAllocator a;
    uint8_t buf[64 + KEM_H264_BITSTREAM_SPARE_BYTES] = {};
    KemH264Bitstream bs;
    KemH264BitstreamInit(&bs, buf, 64);
    KemH264BitstreamReset(&bs);
    uint32_t release = (2u << 24) | (1u << 16) | (5u << 8) | 16u;
    // The result is the payload size in bytes, without the size byte. The cursor moves over both,
    // 27 bytes.
    ASSERT_EQ(KemH264EncoderPutCodecVersionSei(a.get(), &bs, 2, release), 26u);
    EXPECT_EQ(bs.bitPosition, 27u * 8);
    EXPECT_EQ(buf[0], 26);
    EXPECT_EQ(std::string((const char*)buf + 1, 26), "ZivraCodecVerNum2:2.1.5.16");
    EXPECT_EQ(a.LiveBlocks(), 0u);

    // The record's copy of the text cannot be made: nothing is written.
    KemTestAllocator failing;
    failing.FailAt(1);
    // Rewound so that a position of 0 after the failure means nothing was written.
    KemH264BitstreamReset(&bs);
    EXPECT_EQ(KemH264EncoderPutCodecVersionSei(failing.get(), &bs, 2, release), 0u);
    EXPECT_EQ(bs.bitPosition, 0u);
    KemTestAllocator failingEncoder;
    // This allocator belongs to the encoder state alone. The buffers of EncoderSei come from
    // another one, so the failure hits the writer and not the set-up.
    failingEncoder.FailAt(1);
    KemH264EncSeiState e = ThreeLayerEncoder(failingEncoder.get());
    EncoderSei sei(e, KEM_H264_SEI_USER_DATA_UNREGISTERED);
    EXPECT_EQ(sei.status, (uint32_t)KEM_H264_STATUS_INVALID_SEI_BITSTREAM);
    // A failed unit may not leave a partial one in the output buffer.
    EXPECT_EQ(sei.nal.length, 0u);
}

TEST(KemH264EncoderSei, CodecVersionUnitReadBack)
{
    ASSERT_TRUE(KemUtilsInitialize());
    uint32_t release = KemUtilsGetVersion();
    char expected[64];
    // The text depends on the version of the library being built, so the expected string and its
    // length are made at run time instead of being written down.
    uint32_t textLength = KemH264SeiFormatCodecVersion(expected, sizeof(expected), 2, release);
    ASSERT_GT(textLength, 0u);
    KemTestAllocator a;
    for (uint8_t annexB : {0, 1})
    {
        SCOPED_TRACE(annexB ? "with start code" : "without start code");
        KemH264EncSeiState e = ThreeLayerEncoder(a.get());
        e.annexBStartCodes = annexB;
        EncoderSei sei(e, KEM_H264_SEI_USER_DATA_UNREGISTERED);
        ASSERT_EQ(sei.status, 0u);
        std::vector<uint8_t> bytes = sei.Bytes();
        // The start code is the only difference between the two forms: four bytes in front, then
        // header 0x06 and type 5 in both.
        std::vector<uint8_t> head = annexB ? std::vector<uint8_t>{0, 0, 0, 1, 0x06, 5} : std::vector<uint8_t>{0x06, 5};
        // An ASSERT, because the comparison and the index below read this far into the vector.
        ASSERT_GE(bytes.size(), head.size() + 1);
        EXPECT_TRUE(std::equal(head.begin(), head.end(), bytes.begin()));
        EXPECT_EQ(bytes[head.size()], 16 + textLength);
        EXPECT_EQ(sei.Types(), std::vector<int32_t>{5});
        KemH264Bitstream r;
        // The extracted RBSP has no start code but keeps the header byte. Header, type and size
        // are 3 bytes in both forms.
        KemH264BitstreamInit(&r, sei.rbsp.data + 3, sei.rbsp.length - 3);
        uint32_t version = 0;
        EXPECT_EQ(KemH264DecoderGetZivraCodecVersionNumberFromSei(a.get(), 16 + textLength, &r, &version), 0u);
        EXPECT_EQ(version, 2u);
        // The text starts after those 3 bytes and the identifier: 3 + 16 = 19.
        EXPECT_EQ(std::string((const char*)sei.rbsp.data + 19, textLength), std::string(expected));
        // The stream builder adds a start code itself, so the form that already has one is left
        // out here.
        if (!annexB)
        {
            auto messages = FfmpegSeiMessages(bytes, "encoder-codec-version");
            ASSERT_EQ(messages.size(), 1u);
            EXPECT_EQ(messages[0].first, 5);
            EXPECT_EQ(messages[0].second, (int64_t)(16 + textLength));
        }
    }
    KemUtilsUninitialize();
    // A missing encoder is refused before the output buffer, null here too, would be needed.
    EXPECT_EQ(KemH264EncoderWriteSei(nullptr, 5, nullptr), (uint32_t)KEM_H264_STATUS_INVALID_CODEC);
}

TEST(KemH264EncoderSei, ScalabilityInfoReadBack)
{
    KemTestAllocator a;
    KemH264EncSeiState e = ThreeLayerEncoder(a.get());
    EncoderSei sei(e, KEM_H264_SEI_SCALABILITY_INFO);
    ASSERT_EQ(sei.status, 0u);
    EXPECT_EQ(sei.Types(), std::vector<int32_t>{24});
    KemH264ScalabilityInfo info;
    // Starts with one layer; the parse has to enlarge it to the twelve of the message, three
    // layers with four temporal levels each.
    ASSERT_NE(KemH264ScalabilityInfoConstruct(&info, 1, a.get()), nullptr);
    ASSERT_EQ(KemH264SeiParseMessage(&sei.rbsp, 0, 24, &info), 0u);
    ASSERT_EQ(KemH264ScalabilityInfoGetNumLayers(&info), 12u);
    // Pictures per second up to each temporal level. The entries for levels 0 and 1 are both
    // expected at 7.5; from there the rate doubles to the full 30.
    const double rates[4] = {7.5, 7.5, 15, 30};
    for (uint32_t i = 0; i < 12; ++i)
    {
        SCOPED_TRACE(i);
        const KemH264ScalabilityLayer* l = KemH264ScalabilityInfoGetLayer(&info, i);
        // Entries are ordered by layer and then by temporal level: entry 11 is layer 2, level 3.
        uint32_t d = i / 4, j = i % 4;
        // The identifier has the layer in its upper bits and the level in the lower three. For
        // entry 11 it is (32 << 3) | 3 = 259, so identifiers are not the entry numbers.
        EXPECT_EQ(l->layer_id, (d * 16) << 3 | j);
        EXPECT_EQ(l->dependency_id, d);
        EXPECT_EQ(l->temporal_id, j);
        EXPECT_DOUBLE_EQ(KemH264ScalabilityLayerGetFrameRate(l), rates[j]);
        EXPECT_EQ(KemH264ScalabilityLayerGetWidthInMbs(l), e.layers[d].widthMbs);
        EXPECT_EQ(KemH264ScalabilityLayerGetHeightInMbs(l), e.layers[d].heightMbs);
        // Every dependency names an entry of the message: the level below, the layer below.
        std::vector<uint16_t> deps(l->dependentLayerId, l->dependentLayerId + l->num_directly_dependent_layers);
        // The order counts as well, the temporal neighbour before the spatial one. Entry 11
        // expects 258 and then (16 << 3) | 3 = 131, while entry 0 expects an empty list.
        std::vector<uint16_t> want;
        if (j > 0)
            want.push_back((uint16_t)(l->layer_id - 1));
        if (d > 0)
            want.push_back((uint16_t)((((d - 1) * 16) << 3) | j));
        EXPECT_EQ(deps, want);
        EXPECT_EQ(l->seq_parameter_set_id_delta[0], d);
        EXPECT_EQ(l->pic_parameter_set_id_delta[0], d);
    }
    KemH264DqIdTable dq;
    KemH264DqIdTableInit(&dq);
    KemH264DqIdTableBuild(&dq, &info, nullptr);
    for (uint32_t t = 0; t < 4; ++t)
    {
        // The message also has to serve for the layer table: each level offers the three layers,
        // and the last of them has id 2 * 16 = 32.
        ASSERT_EQ(KemH264DqIdTableGetListLength(&dq, t), 3u);
        EXPECT_EQ(KemH264DqIdTableGetDqId(&dq, t, 2), 32u);
    }
    KemH264ScalabilityInfoDestruct(&info);

    auto messages = FfmpegSeiMessages(sei.Bytes(), "encoder-scalability");
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].first, 24);
    // Index 2 is the size byte. It can stand for the whole size only because the payload is
    // shorter than 255 bytes.
    EXPECT_EQ(messages[0].second, (int64_t)sei.rbsp.data[2]);
}

TEST(KemH264EncoderSei, LayersNotPresentAndTl0IndexReadBack)
{
    KemTestAllocator a;
    KemH264EncSeiState e = ThreeLayerEncoder(a.get());
    // The highest layer at level 0 and at level 3: 32 << 3 = 256 and 259, identifiers as in the
    // scalability message.
    const uint16_t ids[2] = {(2 * 16) << 3, ((2 * 16) << 3) | 3};
    KemH264SeiLayersNotPresentConstruct(&e.layersNotPresent, 2, ids);
    e.baseTemporalId = 2;
    e.tl0PicIdx = 200;
    {
        // The same state serves for both units, and the payload type selects the part of it that
        // is written.
        EncoderSei sei(e, KEM_H264_SEI_LAYERS_NOT_PRESENT);
        ASSERT_EQ(sei.status, 0u);
        EXPECT_EQ(sei.Types(), std::vector<int32_t>{28});
        KemH264SeiLayersNotPresent back{};
        ASSERT_EQ(KemH264SeiParseMessage(&sei.rbsp, 0, 28, &back), 0u);
        EXPECT_EQ(back.numLayers, 2);
        EXPECT_EQ(back.layerId[0], ids[0]);
        EXPECT_EQ(back.layerId[1], ids[1]);
    }
    {
        EncoderSei sei(e, KEM_H264_SEI_TL0_PIC_IDX);
        ASSERT_EQ(sei.status, 0u);
        // Asking for the TL0 index produces two messages in one unit, nesting first, which tells
        // the layers and level the index applies to. The extra parentheses keep the macro from
        // splitting at the comma.
        EXPECT_EQ(sei.Types(), (std::vector<int32_t>{30, 34}));
        KemH264SeiScalableNesting nesting{};
        ASSERT_EQ(KemH264SeiParseMessage(&sei.rbsp, 0, 30, &nesting), 0u);
        EXPECT_EQ(nesting.allLayerRepresentationsInAuFlag, 0);
        // A count minus one for three layers. An ASSERT, since the loop reads that many entries.
        ASSERT_EQ(nesting.numLayerRepresentationsMinus1, 2);
        for (uint32_t k = 0; k < 3; ++k)
        {
            EXPECT_EQ(nesting.seiDependencyId[k], k);
            EXPECT_EQ(nesting.seiQualityId[k], 0);
        }
        EXPECT_EQ(nesting.seiTemporalId, 2);
        KemH264SeiTl0PicIdx index{};
        // The index follows the nesting message, so it is found at position 1; position 0 would be
        // refused for its type.
        ASSERT_EQ(KemH264SeiParseMessage(&sei.rbsp, 1, 34, &index), 0u);
        EXPECT_EQ(index.tl0PicIdx, 200);
    }
    // Too many layers not present, or an id that ue(v) of the writer cannot hold: refused,
    // nothing written.
    e.layersNotPresent.numLayers = KEM_H264_SEI_MAX_LAYERS;
    EncoderSei tooMany(e, KEM_H264_SEI_LAYERS_NOT_PRESENT);
    EXPECT_EQ(tooMany.status, (uint32_t)KEM_H264_STATUS_INVALID_SEI_BITSTREAM);
    EXPECT_EQ(tooMany.nal.length, 0u);
    // The code for 65535 is that of 65536: 16 zero bits, a 1 and 16 more bits. 32767, used in the
    // next test, needs 15 on each side and is accepted.
    const uint16_t big[1] = {65535};
    KemH264SeiLayersNotPresentConstruct(&e.layersNotPresent, 1, big);
    EncoderSei tooBig(e, KEM_H264_SEI_LAYERS_NOT_PRESENT);
    EXPECT_EQ(tooBig.status, (uint32_t)KEM_H264_STATUS_INVALID_SEI_BITSTREAM);
    EXPECT_EQ(tooBig.nal.length, 0u);
}

// The room is checked on the unit as it goes out, emulation-prevention bytes included: a
// buffer that holds the unescaped unit but not the escaped one is refused and left as it was.
TEST(KemH264EncoderSei, RoomCountsEmulationPrevention)
{
    KemTestAllocator a;
    KemH264EncSeiState e = ThreeLayerEncoder(a.get());
    // Two ids of 15 leading and 15 trailing zero bits each: a run that needs escaping.
    const uint16_t ids[2] = {32767, 32767};
    KemH264SeiLayersNotPresentConstruct(&e.layersNotPresent, 2, ids);
    EncoderSei full(e, KEM_H264_SEI_LAYERS_NOT_PRESENT);
    ASSERT_EQ(full.status, 0u);
    uint32_t escaped = full.nal.length;
    // The difference between the two lengths is the number of escaping bytes.
    uint32_t unescaped = full.rbsp.length; // header byte, RBSP and trailing bits, unescaped
    ASSERT_LT(unescaped, escaped) << "the message must need emulation prevention for this case";
    // Room for the unescaped unit alone, one byte too few, and an exact fit. A check made before
    // escaping would let the first two through and write past the buffer.
    for (uint32_t capacity : {unescaped, escaped - 1, escaped})
    {
        SCOPED_TRACE(capacity);
        KemDataBuffer out{};
        KemDataBufferConstruct(&out, capacity, a.get());
        // The test depends on this: an allocation rounded up would give the two small buffers
        // enough room.
        ASSERT_EQ(KemDataBufferGetCapacity(&out), capacity);
        // Filler and a length of 3 mark the buffer as in use, so that a refusal which changes the
        // content or the length is noticed.
        memset(out.data, 0xEE, capacity);
        KemDataBufferSetLength(&out, 3);
        uint32_t status = KemH264EncoderWriteSei(&e, KEM_H264_SEI_LAYERS_NOT_PRESENT, &out);
        if (capacity < escaped)
        {
            EXPECT_EQ(status, (uint32_t)KEM_H264_STATUS_BUFFER_TOO_SMALL);
            EXPECT_EQ(out.length, 3u);
            // Counts the filler over the whole capacity. The unit may not even be started and then
            // given up.
            EXPECT_EQ(std::count(out.data, out.data + capacity, 0xEE), (long)capacity);
        }
        else
        {
            EXPECT_EQ(status, 0u);
            // On success the unit replaces the former content from the first byte; the old length
            // of 3 is not added to.
            EXPECT_EQ(std::vector<uint8_t>(out.data, out.data + out.length), full.Bytes());
        }
        KemDataBufferDestruct(&out);
    }
    // Another payload type: an SEI NAL unit without message.
    EncoderSei empty(e, 1);
    ASSERT_EQ(empty.status, 0u);
    // Header byte and trailing bits. A payload type without a writer is no error, so a caller has
    // to check the type itself if a message is required.
    EXPECT_EQ(empty.Bytes(), (std::vector<uint8_t>{0x06, 0x80}));
}
