// The decoder object: construction walked with an allocator that fails each allocation in turn,
// the configuration limits, the layer count, the layer getters; and SEI decoding: the
// codec-version message, other user data, unsupported and damaged messages, scalability
// information and the DQ table, and x264's own user-data message in a real stream.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "H264/common/KemH264BitReader.h"
#include "H264/common/KemH264BitWriter.h"
#include "H264/decoder/KemH264Decoder.h"
#include "H264/decoder/KemH264SLyrDataBuffers.h"
#include "H264/common/KemH264Status.h"
#include "H264/common/tests/KemH264TestBits.h"
#include "H264/common/tests/KemH264TestSei.h"
#include "Os/testing/KemTestAllocator.h"
#include "Os/testing/KemTestFiles.h"

namespace
{
// Starts from the library's defaults and overrides five fields. The arguments are threads, layers,
// interpolation and DR frames in that order, so Config(4, 3, 1, 2) asks for four threads, three
// layers, interpolation on and two DR frames.
KemH264DecCfg Config(uint32_t threads, uint32_t layers, uint32_t interpolation = 0, uint32_t dr = 0)
{
    KemH264DecCfg cfg;
    KemH264DecCfgConstruct(&cfg);
    cfg.MaxThreads = threads;
    cfg.MaxSLyrs = layers;
    cfg.DecLoopMode = 0;
    cfg.InterpolationType = interpolation;
    cfg.MaxDRFrames = dr;
    return cfg;
}

// Owns a decoder and the allocator it draws from, so a test that ends early still destructs the
// decoder and checks for leaks.
struct Decoder
{
    KemTestAllocator allocator;
    KemH264Decoder* d = new KemH264Decoder;
    // EXPECT rather than ASSERT, because gtest's fatal assertions return from the function and
    // cannot be used in a constructor. A test goes on after a failed construction here.
    explicit Decoder(const KemH264DecCfg& cfg) { EXPECT_NE(nullptr, KemH264DecoderConstruct(d, &cfg, allocator.get())); }
    ~Decoder()
    {
        // Destruct hands the decoder's blocks back to the allocator, and delete then frees the
        // object itself, which came from new and is not counted. LiveBlocks can be 0 only after
        // the first step.
        KemH264DecoderDestruct(d);
        delete d;
        EXPECT_EQ(0u, allocator.LiveBlocks());
    }
    // Feeds bytes straight to the SEI parser, so the caller passes an RBSP: no start code, no NAL
    // header and no emulation prevention bytes. The decoder's mutex is held for the length of the
    // call, and the status is kept in a local so that the lock is released before returning.
    uint32_t Sei(const std::vector<uint8_t>& rbsp)
    {
        // A heap copy of just the message's length, so that a read past the end leaves the block
        // and a memory checker can report it.
        std::vector<uint8_t> exact(rbsp);
        KemH264Bitstream bs;
        KemH264BitstreamInit(&bs, exact.data(), (uint32_t)exact.size());
        KemMutexLock(&d->mutex);
        uint32_t status = KemDecodeSei(d, &bs);
        KemMutexUnlock(&d->mutex);
        return status;
    }
};

TEST(KemH264Decoder, ConstructionFailsCleanlyAtEveryAllocation)
{
    // Interpolation and DR frames are both on, so the allocations for these optional parts are
    // among those made to fail.
    KemH264DecCfg cfg = Config(4, 3, 1, 2);
    // If construction needs 40 allocations, n = 1 to 40 each fail one of them, and at n = 41 the
    // failure point is never reached, so the decoder is built and the loop ends.
    for (uint64_t n = 1;; ++n)
    {
        KemTestAllocator allocator;
        allocator.FailAt(n);
        KemH264Decoder* d = new KemH264Decoder;
        KemH264Decoder* built = KemH264DecoderConstruct(d, &cfg, allocator.get());
        if (built)
        {
            EXPECT_NE(nullptr, d->fi);
            EXPECT_NE(nullptr, d->sqLyrDataRListBuff[1][2]);
            KemH264DecoderDestruct(d);
            delete d;
            EXPECT_EQ(0u, allocator.LiveBlocks());
            // Proves that failures were really injected: a decoder built at n = 1 would mean that
            // no allocation had gone through this allocator.
            EXPECT_GT(n, 5u);
            break;
        }
        // No destruct call comes before this check. A constructor that returns null must already
        // have given back whatever it took, and the caller only frees the object's own memory.
        EXPECT_EQ(0u, allocator.LiveBlocks()) << "failing allocation " << n;
        delete d;
        // Stops the loop if construction never succeeds.
        ASSERT_LT(n, 2000u);
    }
}

TEST(KemH264Decoder, ConfigurationLimitsAndLayers)
{
    // Each entry breaks one limit and keeps the other value at 1: too many threads, no threads,
    // too many layers, no layers. The refusal can then only come from that one value.
    for (auto cfg : {Config(33, 1), Config(0, 1), Config(1, 7), Config(1, 0)})
    {
        KemTestAllocator allocator;
        KemH264Decoder d;
        EXPECT_EQ(nullptr, KemH264DecoderConstruct(&d, &cfg, allocator.get()));
        EXPECT_EQ(0u, allocator.LiveBlocks());
    }
    {
        KemH264DecCfg cfg = Config(2, 1);
        cfg.DecLoopMode = 0;
        Decoder one(cfg);
        // A DecLoopMode of 0 does not stay 0: with two threads the constructed decoder holds 2.
        EXPECT_EQ(2, one.d->decLoopMode);
        EXPECT_EQ(KemH264DecoderDefaultCodecVersion, KemH264DecoderGetCodecVersion(one.d));
        // The refused 4 is followed by an accepted 3, so the getter below shows the setter's last
        // valid value.
        EXPECT_FALSE(KemH264DecoderSetCodecVersion(one.d, 4));
        EXPECT_TRUE(KemH264DecoderSetCodecVersion(one.d, 3));
        EXPECT_EQ(3u, KemH264DecoderGetCodecVersion(one.d));
        EXPECT_FALSE(KemH264DecoderIsBusy(one.d));
        // The interpolator exists only when it is configured. Config leaves InterpolationType at 0
        // here, while the allocation test passes 1 and expects a pointer.
        EXPECT_EQ(nullptr, one.d->fi);
    }
    Decoder three(Config(2, 3));
    KemH264Decoder* d = three.d;
    EXPECT_EQ(3u, KemH264DecoderGetMaxSLyrs(d));
    EXPECT_EQ(0u, KemH264DecoderGetMaxSLyrs(nullptr));
    // The layers form a doubly linked list through lower and upper, and the top layer's upper is
    // null.
    EXPECT_EQ(d->sqLyrDataList[1], d->sqLyrDataList[2]->lower);
    EXPECT_EQ(nullptr, d->sqLyrDataList[2]->upper);
    // With three layers the valid range is 1 to 3. The values just outside it are refused and
    // leave the earlier setting alone.
    for (uint32_t n : {0u, 4u})
    {
        EXPECT_EQ((uint32_t)KEM_H264_STATUS_INVALID_SPATIAL_LAYER, KemH264DecoderSetNumSLyrsToDecode(d, n, 1));
        EXPECT_EQ(3u, d->layersToDecode);
    }
    // Decoding two layers cuts the list above layer 1. Layer 2 stays allocated, which lets the
    // later call with 3 link it in again.
    EXPECT_EQ(0u, KemH264DecoderSetNumSLyrsToDecode(d, 2, 1));
    EXPECT_EQ(nullptr, d->sqLyrDataList[1]->upper);
    EXPECT_EQ(d->sqLyrDataList[1], d->sqLyrDataList[0]->upper);
    // Growing again gives the set-up layers below the top their inter-layer pictures.
    d->sqLyrDataList[1]->syntax.widthInMbs = 4;
    d->sqLyrDataList[1]->syntax.heightInMbs = 3;
    // Layer 1 is the top layer at this moment, so its set-up makes no inter-layer pictures. The
    // growth to three layers has to add them afterwards.
    ASSERT_NE(nullptr, KemH264SLyrDataSetUp(d->sqLyrDataList[1], &d->alignedAllocator));
    EXPECT_FALSE(d->sqLyrDataList[1]->hasInterLayerPictures);
    EXPECT_EQ(0u, KemH264DecoderSetNumSLyrsToDecode(d, 3, 1));
    EXPECT_TRUE(d->sqLyrDataList[1]->hasInterLayerPictures);
    // Four macroblocks are 4 * 16 = 64 luma samples, and the stride is 64 more than that, 128 in
    // all.
    EXPECT_EQ(64 + 64, d->sqLyrDataList[1]->interLayerResidual[1].lumaStride);
    EXPECT_EQ(d->sqLyrDataList[2], d->sqLyrDataList[1]->upper);
}

TEST(KemH264Decoder, LayerGetters)
{
    Decoder dec(Config(1, 2));
    KemH264Decoder* d = dec.d;
    // Starting at 9 shows whether the successful call further down really writes the zero offsets.
    uint16_t l = 9, r = 9, t = 9, b = 9;
    // Layer 0 exists but has no SPS yet, while layer 2 is past the two configured layers. The two
    // cases give different statuses; the width getter has no status to return and answers 0.
    EXPECT_EQ((uint32_t)KEM_H264_STATUS_SPS_NOT_ASSIGNED, KemH264DecoderGetSLyrCropOffsets(d, 0, &l, &r, &t, &b));
    EXPECT_EQ((uint32_t)KEM_H264_STATUS_INVALID_SPATIAL_LAYER, KemH264DecoderGetSLyrCropOffsets(d, 2, &l, &r, &t, &b));
    EXPECT_EQ(0u, KemH264DecoderGetSLyrWidth(d, 5));
    KemH264Sps& sps = d->spsTable[0];
    sps.profile_idc = 100;
    // (79 + 1) * 16 = 1280 and (44 + 1) * 16 = 720. The crop offset of 4 counts pairs of luma
    // rows, so the getter reports 8, and the height stays 720 because cropping is not taken off
    // it.
    sps.pic_width_in_mbs_minus1 = 79;
    sps.pic_height_in_map_units_minus1 = 44;
    sps.frame_crop_bottom_offset = 4;
    // Only layer 0 gets the SPS. Layer 1 stays without one for the last check of this test.
    d->sqLyrDataList[0]->syntax.sps = &sps;
    EXPECT_EQ(1280u, KemH264DecoderGetSLyrWidth(d, 0));
    EXPECT_EQ(720u, KemH264DecoderGetSLyrHeight(d, 0));
    EXPECT_EQ(0u, KemH264DecoderGetSLyrCropOffsets(d, 0, &l, &r, &t, &b));
    EXPECT_EQ(8, b);
    EXPECT_EQ(0, l);
    struct Case
    {
        uint8_t idc;
        uint16_t w, h;
        int16_t sw, sh;
    } cases[] = {{2, 0, 0, 12, 11}, {13, 0, 0, 160, 99}, {255, 7, 5, 7, 5}, {17, 7, 5, 0, 0}, {0, 0, 0, 0, 0}};
    // Values 2 and 13 come from the standard's table, 255 takes the explicit width and height, and
    // 0 (unspecified) gives 0:0. The reserved value 17 also gives 0:0, although 7 and 5 are filled
    // in.
    for (const Case& c : cases)
    {
        sps.vui.aspect_ratio_idc = c.idc;
        sps.vui.sar_width = c.w;
        sps.vui.sar_height = c.h;
        int16_t sw = -1, sh = -1;
        EXPECT_EQ(0u, KemH264DecoderVuiGetSampleAspectRatio(d, 0, &sw, &sh));
        EXPECT_EQ(c.sw, sw) << (int)c.idc;
        EXPECT_EQ(c.sh, sh) << (int)c.idc;
    }
    int16_t sw = -1, sh = -1;
    EXPECT_EQ((uint32_t)KEM_H264_STATUS_SPS_NOT_ASSIGNED, KemH264DecoderVuiGetSampleAspectRatio(d, 1, &sw, &sh));
    // The failing call still overwrites the output: it was -1 before.
    EXPECT_EQ(0, sw);
}

// An SEI RBSP of messages given as (type, payload bytes), with the trailing bits.
std::vector<uint8_t> SeiRbsp(const std::vector<std::pair<uint32_t, std::vector<uint8_t>>>& messages)
{
    std::vector<uint8_t> out;
    for (const auto& m : messages)
    {
        uint32_t type = m.first, size = (uint32_t)m.second.size();
        // Type and size are each coded as 0xFF bytes worth 255 apiece and one last byte below 255.
        // A size of 300 becomes FF 2D, and 255 becomes FF 00, which is why the test is >= and not
        // >.
        for (; type >= 255; type -= 255)
            out.push_back(0xFF);
        out.push_back((uint8_t)type);
        for (; size >= 255; size -= 255)
            out.push_back(0xFF);
        out.push_back((uint8_t)size);
        out.insert(out.end(), m.second.begin(), m.second.end());
    }
    // The payloads are whole bytes, so the stop bit and its alignment zeros make up one byte of
    // their own.
    out.push_back(0x80);
    return out;
}

// The identifier must have at least 16 readable bytes. The text is added without a terminating
// zero, so the parser can find its end only through payloadSize.
std::vector<uint8_t> UserData(const char* uuid, const std::string& text)
{
    std::vector<uint8_t> p(uuid, uuid + 16);
    p.insert(p.end(), text.begin(), text.end());
    return p;
}

TEST(KemH264DecoderSei, CodecVersionMessages)
{
    const char* id = KEM_H264_SEI_CODEC_VERSION_UUID;
    struct Case
    {
        std::string text;
        uint32_t status;
        uint32_t version; // after the message, starting from 1
    } cases[] = {
        {"3:1.2.3.4", 0, 3},
        {"0:1.2.3.4", 0, 2},
        {"4:1.2.3.4", KEM_H264_STATUS_UNSUPPORTED_CODEC_VERSION, 1},
        {"3", 0, 1},             // no colon: nothing changes
        {"0x3:hex", 0, 3},       // strtoul with base 0
        {"03:octal", 0, 3},
        {"99999999999999999999999:", KEM_H264_STATUS_UNSUPPORTED_CODEC_VERSION, 1},
        {"2\x01\x1b:bell", 0, 2}, // conversion stops at the first character that does not fit
    };
    for (const Case& c : cases)
    {
        // A new decoder for each case, so no version carries over from the case before.
        Decoder dec(Config(1, 1));
        // Starting at 1 separates a message that changes nothing from one that selects 2 or 3. A
        // text of "0:" moves the version to 2, not to 0, and a refused number leaves it at 1.
        KemH264DecoderSetCodecVersion(dec.d, 1);
        EXPECT_EQ(c.status, dec.Sei(SeiRbsp({{5, UserData(id, c.text)}}))) << c.text;
        EXPECT_EQ(c.version, KemH264DecoderGetCodecVersion(dec.d)) << c.text;
    }
    // Another user-data message is skipped and the next message read.
    Decoder dec(Config(1, 1));
    // The first message is 16 + 7 = 23 bytes long, and the parser must step over exactly that many
    // to find the second.
    EXPECT_EQ(0u, dec.Sei(SeiRbsp({{5, UserData("0123456789abcdef", "3:other")}, {5, UserData(id, "3:x")}})));
    EXPECT_EQ(3u, KemH264DecoderGetCodecVersion(dec.d));
}

TEST(KemH264DecoderSei, TextForTheLogIsEscapedAndBounded)
{
    std::string text = "3:\x01\x1b[31m\\" + std::string(100, 'a');
    char out[400];
    KemH264SeiTextForLog((const uint8_t*)text.data(), (uint32_t)text.size(), out, sizeof out);
    std::string shown(out);
    // The backslash is escaped as well, so a backslash in the output always begins an escape and
    // the text cannot imitate one.
    EXPECT_EQ(0u, shown.find("3:\\x01\\x1b[31m\\x5c"));
    EXPECT_EQ(std::string::npos, shown.find('\x1b'));
    // The limit is 64 characters of at most four output characters each and the three dots: 64 * 4
    // + 3 = 259.
    EXPECT_LT(shown.size(), 64u * 4 + 4);
    EXPECT_EQ("...", shown.substr(shown.size() - 3));
    // Five bytes hold one whole escape and the terminator. The second escape does not fit and is
    // left out entirely, not cut in the middle.
    char tiny[5];
    KemH264SeiTextForLog((const uint8_t*)"\x01\x02", 2, tiny, sizeof tiny);
    EXPECT_STREQ("\\x01", tiny);
}

TEST(KemH264DecoderSei, RefusedMessages)
{
    // One decoder takes all these messages in turn, so a refused message must not stop the next
    // good one from being read.
    Decoder dec(Config(1, 1));
    // A recovery point message is not supported.
    EXPECT_EQ((uint32_t)KEM_H264_STATUS_UNSUPPORTED_SEI, dec.Sei(SeiRbsp({{6, {0x80}}})));
    // A nesting message that carries a nested message.
    EXPECT_EQ((uint32_t)KEM_H264_STATUS_INVALID_SEI_BITSTREAM, dec.Sei(SeiRbsp({{30, {0x80, 0x05, 0x02, 0x11, 0x22}}})));
    // The nesting header alone is fine: all_layer_representations_in_au_flag 1, alignment.
    EXPECT_EQ(0u, dec.Sei(SeiRbsp({{30, {0x80}}})));
    // A TL0 index must be exactly one byte.
    EXPECT_EQ(0u, dec.Sei(SeiRbsp({{34, {0x2A}}})));
    EXPECT_EQ(0x2A, dec.d->tl0PicIdx.tl0PicIdx);
    EXPECT_EQ((uint32_t)KEM_H264_STATUS_INVALID_SEI_BITSTREAM, dec.Sei(SeiRbsp({{34, {0x2A, 0}}})));
    // A payloadSize past the RBSP is refused without reading past it.
    std::vector<uint8_t> cut = {5, 40, 'Z', 'i'};
    // The header claims 40 payload bytes and only two follow.
    EXPECT_EQ((uint32_t)KEM_H264_STATUS_INVALID_SEI_BITSTREAM, dec.Sei(cut));
}

TEST(KemH264DecoderSei, ScalabilityInformationBuildsTheDqTable)
{
    Decoder dec(Config(1, 3));
    const std::vector<uint8_t> rbsp = ScalabilityInfoSeiRbsp(3, dec.allocator.get());
    ASSERT_FALSE(rbsp.empty());
    EXPECT_EQ(0u, dec.Sei(rbsp));
    EXPECT_EQ(1, dec.d->dqTableFromSei);
    // 32 is 2 * 16 + 0, dependency layer 2 with quality 0, found at position 2. A lookup that
    // matches no entry answers 255.
    EXPECT_EQ(2u, KemH264DqIdTableFindPosition(&dec.d->dqTable, 0, 32));
    EXPECT_EQ(255u, KemH264DqIdTableFindPosition(&dec.d->dqTable, 1, 32));
    // A damaged copy (one byte short) is refused and clears the record.
    std::vector<uint8_t> damaged(rbsp);
    // Byte 0 is the payload type and payloadSize begins at byte 1, so the payload stays the same
    // while its stated length shrinks.
    damaged[1] = (uint8_t)(damaged[1] - 1);
    EXPECT_EQ((uint32_t)KEM_H264_STATUS_INVALID_SEI_BITSTREAM, dec.Sei(damaged));
}

// x264 writes its own user-data message (another identifier) into every stream: skipped.
TEST(KemH264DecoderSei, X264UserDataIsSkipped)
{
    KemTestTempDir dir("kem-h264-sei");
    ASSERT_TRUE(dir.Ok());
    std::string yuv = dir.path + "/a.yuv", out = dir.path + "/a.264";
    // Needs ffmpeg and x264 on the path. Without them the test fails; it is not skipped.
    ASSERT_EQ(0, std::system(("ffmpeg -v error -nostdin -y -f lavfi -i testsrc2=size=64x48:rate=30 -frames:v 1 "
                              "-pix_fmt yuv420p -f rawvideo " + yuv).c_str()));
    ASSERT_EQ(0, std::system(("x264 --quiet --threads 1 --input-res 64x48 -o " + out + " " + yuv + " 2> /dev/null").c_str()));
    std::ifstream f(out, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    std::string bytes = ss.str();
    // The SEI unit: from its start code to the next, emulation prevention removed.
    size_t start = std::string::npos;
    // The low five bits of the byte after the start code are the unit type, and 6 is SEI. The
    // payload begins four bytes on, past 00 00 01 and the header byte. A four-byte start code is
    // matched from its second zero.
    for (size_t i = 0; i + 3 < bytes.size(); ++i)
        if (bytes[i] == 0 && bytes[i + 1] == 0 && bytes[i + 2] == 1 && (bytes[i + 3] & 0x1F) == 6)
        {
            start = i + 4;
            break;
        }
    ASSERT_NE(std::string::npos, start);
    std::vector<uint8_t> rbsp;
    int zeros = 0;
    for (size_t i = start; i + 2 < bytes.size() && !(bytes[i] == 0 && bytes[i + 1] == 0 && bytes[i + 2] == 1); ++i)
    {
        uint8_t b = (uint8_t)bytes[i];
        // After two zeros a 3 is only there to prevent a false start code: 00 00 03 01 stands for
        // 00 00 01. The count restarts, because the dropped byte breaks the run of zeros.
        if (zeros >= 2 && b == 3)
        {
            zeros = 0;
            continue;
        }
        rbsp.push_back(b);
        zeros = b == 0 ? zeros + 1 : 0;
    }
    // Zeros left at the end belong to the next unit's longer start code. The RBSP's own last byte
    // holds the stop bit and is never 0, so no message data is lost.
    while (!rbsp.empty() && rbsp.back() == 0)
        rbsp.pop_back();
    Decoder dec(Config(1, 1));
    EXPECT_EQ(0u, dec.Sei(rbsp));
    EXPECT_EQ(KemH264DecoderDefaultCodecVersion, KemH264DecoderGetCodecVersion(dec.d));
}
} // namespace
