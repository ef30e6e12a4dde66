// SVC receive cache on its worker: construction, the refused payload kinds, the cache window,
// huge timestamp jumps, retransmissions, skipped slots, temporal-level rules, intra-start
// tracking and the release of decoded packets.
#include <gtest/gtest.h>

#include "H264PlugIn/KemSvcDecoderSettings.h"
#include "KemSvcDecoderTestSupport.h"
#include "Os/testing/KemTestAllocator.h"

using namespace svc_decoder_test;

namespace
{
::testing::Environment* const g_env = ::testing::AddGlobalTestEnvironment(new Environment);
}

TEST(KemSvcDecoder, ConstructionByCodec)
{
    LogRecorder log;
    {
        DecoderFixture f("H264-SVC", 8000);
        EXPECT_FALSE(f.built);
        EXPECT_TRUE(log.Has("ERROR:Unsupported clock rate 8000 for H.264 decoder, should be 90000"));
    }
    const struct
    {
        const char* name;
        bool avc;
    } cases[] = {{"H264-SVC", false}, {"H264", true}, {"h264", true}};
    for (const auto& c : cases)
    {
        DecoderFixture f(c.name);
        ASSERT_TRUE(f.built) << c.name;
        EXPECT_EQ(c.avc, f.decoder.isAvc != 0) << c.name;
        EXPECT_EQ(c.avc ? 1 : 6, f.decoder.maxSLayers) << c.name;
        EXPECT_EQ(KEM_SVC_DECODER_NEED_INTRA, f.decoder.tLayerNeeded);
    }
    // Every failing allocation of construction unwinds without a leak.
    for (uint64_t n = 1;; ++n)
    {
        KemTestAllocator alloc;
        alloc.FailAt(n);
        bool built;
        {
            DecoderFixture f("H264-SVC", 90000, alloc.get());
            built = f.built;
            if (built)
            {
                alloc.FailAt(0);
                EXPECT_EQ(1, f.SendAndWait(1, 0, kIdrSlice).seq);
            }
        }
        EXPECT_EQ(0u, alloc.LiveBlocks()) << n;
        if (built)
            break;
        ASSERT_LT(n, 100u);
    }
}

TEST(KemSvcDecoder, RefusedPayloadKinds)
{
    const struct
    {
        const char* name;
        Bytes payload;
        const char* message;
    } cases[] = {
        {"empty", {}, "INFO:Discarding RTP packet seq=300 ts=9000 from source 7: packet has zero-length payload."},
        {"FU-A with start and end",
         {0x7C, 0xC5, 0x88},
         "INFO:Discarding FU-A packet seq=300 ts=9000 from source 7: had both start and end set."},
        {"FU-A of type 24",
         {0x7C, 0x98, 0x00, 0x01},
         "INFO:Discarding FU-A RTP packet seq=300 ts=9000 from source 7: packet is fragmentation of unsupported SVC "
         "packet type 24 (nalHeader=0x78)."},
        {"FU-A too short", {0x7C}, "INFO:Discarding FU-A RTP packet seq=300 ts=9000 from source 7: did not parse."},
        {"PACSI at a later STAP-A position",
         StapA({kPSlice, Pacsi(0, 0, 0, false, true, true, 0, 0)}),
         "INFO:Discarding STAP-A RTP packet seq=300 ts=9000 from source 7: NAL 1 is unsupported SVC packet type 30 "
         "(nal[0]=0x7e)."},
        {"FU-A inside a STAP-A",
         StapA({{0x7C, 0x85, 0x00}}),
         "INFO:Discarding STAP-A RTP packet seq=300 ts=9000 from source 7: NAL 0 is unsupported SVC packet type 28 "
         "(nal[0]=0x7c)."},
        {"STAP-A without units", {0x78}, "INFO:Discarding STAP-A RTP packet seq=300 ts=9000 from source 7: did not parse."},
        {"STAP-A running past its end",
         {0x78, 0x00, 0x09, 0x41, 0x9A},
         "INFO:Discarding STAP-A RTP packet seq=300 ts=9000 from source 7: did not parse."},
        {"PACSI that does not parse",
         StapA({{0x7E, 0x80, 0x00}, kPSlice}),
         "INFO:Discarding STAP-A RTP packet seq=300 ts=9000 from source 7: PACSI in NAL 0 did not parse."},
        {"lone MTAP16",
         {0x7A, 0x00, 0x01},
         "INFO:Discarding RTP packet seq=300 ts=9000 from source 7: packet has unsupported SVC packet type MTAP16 (26) "
         "(payload[0]=0x7a)."},
        {"lone PACSI",
         Pacsi(0, 0, 0, false, true, true, 0, 0),
         "INFO:Discarding RTP packet seq=300 ts=9000 from source 7: packet has unsupported SVC packet type PACSI (30) "
         "(payload[0]=0x7e)."},
    };
    for (const auto& c : cases)
    {
        LogRecorder log;
        DecoderFixture f;
        Handled h = f.SendAndWait(300, 9000, c.payload);
        EXPECT_EQ(-1, h.seq) << c.name;
        EXPECT_TRUE(log.Has(c.message)) << c.name;
        // Each is a base-layer packet as far as anything tells: an intra picture is asked for.
        EXPECT_EQ(1u, f.IntraRequests()) << c.name;
        EXPECT_EQ(1u, log.Count("INFO:Discarded L0 packet 300 from source 7 due to validation failure: "
                                      "requesting Intra."))
            << c.name;
        EXPECT_FALSE(f.decoder.cache[300 % KEM_SVC_DECODER_CACHE_SIZE].valid) << c.name;
    }
    // Accepted kinds, with what the entry records.
    DecoderFixture f;
    Handled h = f.SendAndWait(10, 0, {0x7C, 0x85, 0x88});
    EXPECT_EQ(28u, h.entry.kind);
    EXPECT_TRUE(h.entry.fuStart && !h.entry.fuEnd);
    h = f.SendAndWait(11, 0, SvcPacket(0, 1, false, true, false, 3, 12));
    EXPECT_EQ(24u, h.entry.kind);
    EXPECT_TRUE(h.entry.hasTl0Info && h.entry.layerStart && !h.entry.layerEnd);
    EXPECT_EQ(1, h.entry.dId);
    EXPECT_EQ(3, h.entry.tl0PicIdx);
    EXPECT_EQ(12, h.entry.idrPicId);
    h = f.SendAndWait(12, 0, {0x06, 0x05, 0x01, 0x80});
    EXPECT_EQ(2u, h.entry.kind);
    EXPECT_EQ(255, h.entry.tl0PicIdx);
    EXPECT_EQ(65535, h.entry.idrPicId);
    EXPECT_EQ(0u, f.IntraRequests());
}

TEST(KemSvcDecoder, CacheWindowAndTimestampJumps)
{
    const uint16_t latest = 2000;
    const struct
    {
        const char* name;
        uint16_t seq;
        uint32_t ts;
        bool cached;
        bool reset;
        uint32_t intraRequests;
    } cases[] = {
        {"1023 older", latest - 1023, 90000, true, false, 0},
        {"1024 older", latest - 1024, 90000, false, false, 1},
        {"far older", (uint16_t)(latest - 30000), 90000, false, false, 1},
        {"timestamp 5,400,000 ahead", latest + 1, 90000 + 5400000, true, false, 0},
        {"timestamp 5,400,000 behind", latest + 1, 90000u - 5400000u, true, false, 0},
        {"timestamp 5,400,001 ahead", latest + 1, 90000 + 5400001, true, true, 1},
        {"timestamp 5,400,001 behind", latest + 1, 90000u - 5400001u, true, true, 1},
    };
    for (const auto& c : cases)
    {
        LogRecorder log;
        DecoderFixture f;
        ASSERT_EQ(latest, f.SendAndWait(latest, 90000, kPSlice).seq);
        Handled h = f.SendAndWait(c.seq, c.ts, kPSlice);
        EXPECT_EQ(c.cached, h.seq == c.seq) << c.name;
        EXPECT_EQ(c.reset, log.Has("INFO:Reset decoder for source 7.")) << c.name;
        EXPECT_EQ(c.intraRequests, f.IntraRequests()) << c.name;
        if (c.reset)
        {
            // Nothing older survives a reset; the new packet starts the cache again.
            EXPECT_EQ(nullptr, KemSvcDecoderFindEntry(&f.decoder, latest));
            char text[200];
            snprintf(text, sizeof(text),
                     "WARNING:Huge timestamp jump for source 7: RTP seq %d has timestamp %lu, latest received "
                     "timestamp is 90000.  Resetting decoder and requesting Intra.",
                     (int)c.seq, (unsigned long)c.ts);
            EXPECT_TRUE(log.Has(text)) << c.name;
        }
        if (!c.cached)
        {
            char text[200];
            snprintf(text, sizeof(text),
                     "INFO:Discarding RTP packet seq=%d ts=90000 from source 7: sequence number is too old for receive "
                     "cache (latest seq=2000, cache size=1024).",
                     (int)c.seq);
            EXPECT_TRUE(log.Has(text)) << c.name;
        }
    }
    // An intra packet after a jump resets without asking for intra.
    LogRecorder log;
    DecoderFixture f;
    f.SendAndWait(1, 0, kPSlice);
    EXPECT_EQ(2, f.SendAndWait(2, 6000000, kIdrSlice).seq);
    EXPECT_TRUE(log.Has("INFO:Reset decoder for source 7."));
    EXPECT_EQ(0u, f.IntraRequests());
    EXPECT_TRUE(f.decoder.intraStartSet);
    EXPECT_EQ(2, f.decoder.intraStartSeq);
}

TEST(KemSvcDecoder, RetransmissionsSkippedSlotsAndTemporalLevels)
{
    LogRecorder log;
    DecoderFixture f;
    ASSERT_EQ(100, f.SendAndWait(100, 0, kPSlice).seq);
    // A second copy, also one of a packet already decoded, is ignored without an intra request.
    EXPECT_EQ(-1, f.SendAndWait(100, 0, kPSlice).seq);
    KemMutexLock(&f.decoder.lock);
    KemSvcDecoderMarkPacketDecoded(&f.decoder, 100);
    EXPECT_EQ(nullptr, f.decoder.cache[100].payload.storage);
    KemMutexUnlock(&f.decoder.lock);
    EXPECT_EQ(-1, f.SendAndWait(100, 0, kPSlice).seq);
    EXPECT_EQ(2u, log.Count("DEBUG:Received retransmission of RTP seq 100 from source 7; ignoring."));

    // 105 after 100 invalidates 101 to 104; a late 102 is still taken.
    ASSERT_EQ(105, f.SendAndWait(105, 0, kPSlice).seq);
    for (uint16_t s = 101; s <= 104; ++s)
        EXPECT_EQ(nullptr, KemSvcDecoderFindEntry(&f.decoder, s)) << s;
    EXPECT_EQ(102, f.SendAndWait(102, 0, kPSlice).seq);
    EXPECT_EQ(0u, f.IntraRequests());

    const struct
    {
        const char* name;
        Bytes payload;
        bool cached;
        uint32_t intraRequests;
    } levels[] = {
        {"intra at temporal level 1", SvcPacket(1, 0, true, true, true), false, 1},
        {"temporal level 7", SvcPacket(7, 0, false, true, true), true, 0},
    };
    uint16_t seq = 200;
    for (const auto& c : levels)
    {
        DecoderFixture g;
        Handled h = g.SendAndWait(seq, 0, c.payload);
        EXPECT_EQ(c.cached, h.seq == seq) << c.name;
        EXPECT_EQ(c.intraRequests, g.IntraRequests()) << c.name;
    }
    // A packet without layer identity is cached as L0.
    LogRecorder log2;
    Handled h = f.SendAndWait(106, 0, kPSlice);
    EXPECT_EQ(0, h.entry.tId);
    EXPECT_EQ(0, h.entry.dId);
    EXPECT_FALSE(h.entry.hasLayerInfo);
    EXPECT_TRUE(log2.Has("INFO:RTP packet seq=106 ts=0 from source 7: no layer information, assuming L0."));
}

TEST(KemSvcDecoder, IntraStartAndDecodedRelease)
{
    DecoderFixture f;
    // The first base-layer packet of an intra picture (S set, D and Q 0) becomes the start,
    // an enhancement layer's does not, a newer picture's replaces it.
    f.SendAndWait(10, 3000, SvcPacket(0, 0, true, true, false, 0, 1));
    EXPECT_TRUE(f.decoder.intraStartSet);
    EXPECT_EQ(10, f.decoder.intraStartSeq);
    f.SendAndWait(11, 3000, SvcPacket(0, 1, true, true, true, 0, 1));
    EXPECT_EQ(10, f.decoder.intraStartSeq);
    // A late packet just before the start (not a layer start) keeps it.
    f.SendAndWait(9, 3000, SvcPacket(0, 0, true, false, false, 0, 1));
    EXPECT_TRUE(f.decoder.intraStartSet);
    EXPECT_EQ(10, f.decoder.intraStartSeq);
    for (uint16_t s = 12; s < 20; ++s)
        f.SendAndWait(s, 6000, SvcPacket(1, 0, false, true, true, 0, 1));
    f.SendAndWait(20, 9000, SvcPacket(0, 0, true, true, true, 1, 2));
    EXPECT_EQ(20, f.decoder.intraStartSeq);

    // Without TL0 information the oldest packet of the same picture, or a newer picture's.
    DecoderFixture g;
    g.SendAndWait(50, 100, kIdrSlice);
    g.SendAndWait(49, 100, kIdrSlice);
    EXPECT_EQ(49, g.decoder.intraStartSeq);
    g.SendAndWait(48, 50, kIdrSlice); // an older picture
    EXPECT_EQ(49, g.decoder.intraStartSeq);
    g.SendAndWait(60, 200, kIdrSlice);
    EXPECT_EQ(60, g.decoder.intraStartSeq);

    // Decoding the intra start releases everything before it; the slots stay valid.
    KemMutexLock(&f.decoder.lock);
    for (uint16_t s = 9; s <= 20; ++s)
        EXPECT_NE(nullptr, f.decoder.cache[s].payload.storage) << s;
    KemSvcDecoderMarkPacketsDecoded(&f.decoder, 20, 20);
    for (uint16_t s = 9; s <= 20; ++s)
    {
        EXPECT_EQ(nullptr, f.decoder.cache[s].payload.storage) << s;
        EXPECT_NE(nullptr, KemSvcDecoderFindEntry(&f.decoder, s)) << s;
    }
    KemMutexUnlock(&f.decoder.lock);
    // The process-wide switch ignores every packet at entry.
    KemSvcDecoderSetIgnorePackets(true);
    EXPECT_TRUE(f.Send(30, 0, kPSlice));
    KemSvcDecoderSetIgnorePackets(false);
}

// The scalability information gives layer sizes in whole macroblocks: a 640 x 360 picture coded
// as 640 x 384 and cropped agrees with its map; a true mismatch is logged once per change, not
// once per picture.
TEST(KemSvcDecoder, LayerSizeAgainstScalabilityInformation)
{
    DecoderFixture f;
    ASSERT_TRUE(f.built);
    LogRecorder log;
    f.decoder.tl0Width[0] = 640;
    f.decoder.tl0Height[0] = 384;
    const std::string warning = "WARNING:Decoder reported source 7 layer 0 has resolution ";
    const struct
    {
        uint32_t mapWidth, mapHeight;
        int32_t codedWidth, codedHeight;
        bool agree;
        const char* logged; // the size part of the new warning line, or null for none
    } steps[] = {
        {640, 384, 640, 384, true, nullptr},
        {640, 384, 640, 368, false, "640 x 368, but SSEI reports resolution 640 x 384"},
        {640, 384, 640, 368, false, nullptr},
        {640, 384, 640, 368, false, nullptr},
        {640, 384, 656, 368, false, "656 x 368, but SSEI reports resolution 640 x 384"},
        {640, 368, 656, 368, false, "656 x 368, but SSEI reports resolution 640 x 368"},
        {640, 368, 640, 368, true, nullptr},
        {640, 384, 640, 368, false, "640 x 368, but SSEI reports resolution 640 x 384"},
        {0, 0, 640, 368, true, nullptr},
        {640, 384, 0, 0, true, nullptr},
    };
    for (size_t i = 0; i < sizeof(steps) / sizeof(steps[0]); ++i)
    {
        const auto& s = steps[i];
        log.Clear();
        f.decoder.tl0Width[0] = s.mapWidth;
        f.decoder.tl0Height[0] = s.mapHeight;
        EXPECT_EQ(s.agree, KemSvcDecoderCheckLayerSize(&f.decoder, 0, s.codedWidth, s.codedHeight)) << i;
        EXPECT_EQ(s.logged ? 1u : 0u, log.Count(warning)) << i;
        if (s.logged)
        {
            EXPECT_TRUE(log.Has(warning + s.logged)) << i;
        }
    }
    // Layers are tracked apart: layer 1's mismatch is reported although layer 0's was.
    f.decoder.tl0Width[1] = 320;
    f.decoder.tl0Height[1] = 192;
    log.Clear();
    EXPECT_FALSE(KemSvcDecoderCheckLayerSize(&f.decoder, 1, 320, 176));
    EXPECT_EQ(1u, log.Count("WARNING:Decoder reported source 7 layer 1 has resolution 320 x 176"));
}
