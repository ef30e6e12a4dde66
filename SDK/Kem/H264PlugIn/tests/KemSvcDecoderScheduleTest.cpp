// SVC decoder scheduling and output: packet ages by temporal level, fragment reassembly, the
// reactions to decode failures, the display checks (frame age, share concealment, clock
// rate) in virtual time, and an x264 stream packetised as single NAL units, STAP-A and FU-A
// decoded to libavcodec's pictures, with and without a lost packet.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <set>

#include "H264/decoder/KemH264DecoderConfig.h"
#include "H264/rtp/KemH264Rtp.h"
#include "H264/common/KemH264Status.h"
#include "H264PlugIn/KemSvcDecoderSettings.h"
#include "KemSvcDecoderTestSupport.h"

using namespace svc_decoder_test;

namespace
{
::testing::Environment* const g_env = ::testing::AddGlobalTestEnvironment(new Environment);

const KemTime kMs = KEM_TIME_NS_PER_MS;

uint32_t Word(const Bytes& b, size_t at)
{
    uint32_t w = 0;
    memcpy(&w, b.data() + at, 4);
    return w;
}

// The NAL units the recorder saw handed to the H.264 decoder.
std::vector<Bytes> DecodedUnits(DecoderFixture& f)
{
    std::vector<Bytes> units;
    for (const Bytes& r : f.Records())
        if (r.size() >= 8 && Word(r, 0) == KemSvcDecoderRecordNalUnit)
            units.emplace_back(r.begin() + 8, r.begin() + 8 + Word(r, 4));
    return units;
}
} // namespace

// A packet of temporal level 1, 2 or 3 waiting longer than 70, 50 or 30 ms is dropped; exactly
// the limit is not; a TL0 packet never ages out.
TEST(KemSvcDecoderSchedule, PacketAgeByTemporalLevel)
{
    const struct
    {
        uint8_t tId;
        KemTime age;
        bool dropped;
    } cases[] = {{1, 70 * kMs, false}, {1, 70 * kMs + 1, true}, {2, 50 * kMs, false},
                 {2, 50 * kMs + 1, true}, {3, 30 * kMs, false}, {3, 30 * kMs + 1, true},
                 {0, 10000 * kMs, false}};
    for (const auto& c : cases)
    {
        LogRecorder log;
        DecoderFixture f;
        ASSERT_TRUE(f.built);
        ASSERT_EQ(10, f.SendAndWait(10, 9000, SvcPacket(c.tId, 0, false, false, false)).seq);
        f.clock.Advance(c.age);
        KemMutexLock(&f.decoder.lock);
        KemSvcDecoderProcessCachedPackets(&f.decoder, 10, true, KemSvcDecoderFindEntry(&f.decoder, 10));
        const KemSvcDecoderCacheEntry* e = KemSvcDecoderFindEntry(&f.decoder, 10);
        const bool hasData = e && e->payload.storage;
        KemMutexUnlock(&f.decoder.lock);
        const std::string label = "L" + std::to_string(c.tId);
        EXPECT_EQ(c.dropped, log.Has("INFO:Not decoding " + label + " packet seq 10 ts 9000 length 19 from source 7: "
                                     "too long since received (" + std::to_string(c.age / kMs) + " ms).")) << label;
        // Past the age check the packet meets the need for an intra picture: a TL0 packet stays.
        EXPECT_EQ(c.tId == 0, hasData) << label;
        if (!c.dropped)
        {
            EXPECT_TRUE(log.Has(c.tId ? "tLayer I is needed.  Discarding." : "tLayer I is needed.  Preserving in buffer."))
                << label;
        }
    }
}

// Three FU-A packets of 100, 100 and 50 bytes make one NAL unit of 1 + 98 + 98 + 48 bytes, decoded
// once when its middle fragment arrives last; a start fragment alone is kept, not decoded.
TEST(KemSvcDecoderSchedule, FragmentsReassembled)
{
    Bytes nal(245);
    nal[0] = 0x65; // an IDR slice
    for (size_t k = 1; k < nal.size(); ++k)
        nal[k] = (uint8_t)(k * 7 + 1);
    const Bytes fragments[3] = {FuA(0x65, true, false, &nal[1], 98), FuA(0x65, false, false, &nal[99], 98),
                                FuA(0x65, false, true, &nal[197], 48)};
    ASSERT_EQ(100u, fragments[0].size());
    ASSERT_EQ(50u, fragments[2].size());
    for (const char* codec : {"H264-SVC", "H264"})
    {
        LogRecorder log;
        DecoderFixture f(codec);
        f.schedule = true;
        f.SendAndWait(20, 9000, fragments[0]);
        f.SendAndWait(22, 9000, fragments[2]);
        f.Drain();
        EXPECT_TRUE(DecodedUnits(f).empty()) << codec;
        f.SendAndWait(21, 9000, fragments[1]);
        f.Drain();
        const std::vector<Bytes> units = DecodedUnits(f);
        ASSERT_EQ(1u, units.size()) << codec;
        EXPECT_EQ(nal, units[0]) << codec;
        EXPECT_TRUE(log.Has("DEBUG:Decoding fragmented LI NAL unit in RTP packets 20 - 22 ts 9000 from source 7."));
        // Every fragment was released once decoded.
        KemMutexLock(&f.decoder.lock);
        for (uint16_t s = 20; s <= 22; ++s)
            EXPECT_EQ(nullptr, KemSvcDecoderFindEntry(&f.decoder, s)->payload.storage) << s;
        KemMutexUnlock(&f.decoder.lock);
    }
    // An end fragment of another picture does not continue the base-layer unit: an intra request.
    LogRecorder log;
    DecoderFixture f("H264");
    f.schedule = true;
    f.SendAndWait(30, 9000, fragments[0]);
    f.SendAndWait(31, 12000, fragments[2]);
    f.Drain();
    EXPECT_TRUE(DecodedUnits(f).empty());
    EXPECT_TRUE(log.Has("INFO:Error searching for first fragment of LI slice ts=12000 from source 7 before seq 31; "
                        "requesting Intra."));
    EXPECT_EQ(1u, f.IntraRequests());
}

// What a failed decode changes: status 47 nothing; a missing reference in a temporal level
// above 0 narrows the levels decoded; any other failure asks for an intra picture.
TEST(KemSvcDecoderSchedule, DecodeFailures)
{
    const struct
    {
        uint8_t tId;
        bool intra;
        uint32_t status;
        const char* level;
        int32_t needed;
        uint32_t requests;
    } cases[] = {
        {0, false, KEM_H264_STATUS_UNSUPPORTED_SEI, "INFO", KEM_SVC_DECODER_NEED_ANY, 0},
        {2, false, KEM_H264_STATUS_UNSUPPORTED_SEI, "INFO", KEM_SVC_DECODER_NEED_ANY, 0},
        {2, false, KEM_H264_STATUS_MISSING_REFERENCE, "INFO", 1, 0},
        {3, false, 20, "ERROR", 2, 0},
        {0, false, KEM_H264_STATUS_MISSING_REFERENCE, "ERROR", KEM_SVC_DECODER_NEED_INTRA, 1},
        {0, true, 20, "ERROR", KEM_SVC_DECODER_NEED_INTRA, 1},
    };
    for (const auto& c : cases)
    {
        LogRecorder log;
        DecoderFixture f;
        KemSvcDecoderCacheEntry e{};
        e.seq = 500;
        e.timestamp = 6000;
        e.tId = c.tId;
        e.intra = c.intra;
        e.kind = KEM_H264_RTP_PACKET_TYPE_FU_A;
        const uint8_t unit[3] = {0x41, 0x9A, 0x00};
        KemDataBuffer nal{};
        nal.data = const_cast<uint8_t*>(unit);
        nal.length = sizeof unit;
        KemMutexLock(&f.decoder.lock);
        f.decoder.tLayerNeeded = KEM_SVC_DECODER_NEED_ANY;
        f.decoder.decodedAny = 1;
        f.decoder.activeLayers = 2;
        EXPECT_TRUE(KemSvcDecoderHandleDecodeFailure(&f.decoder, &nal, &e, c.status));
        const int32_t needed = f.decoder.tLayerNeeded;
        KemMutexUnlock(&f.decoder.lock);
        const std::string what = std::to_string(c.tId) + "/" + std::to_string(c.status);
        EXPECT_EQ(c.needed, needed) << what;
        EXPECT_EQ(c.requests, f.IntraRequests()) << what;
        char label[2];
        KemSvcDecoderLayerLabel(0, c.tId, c.intra, label);
        const std::string head = std::string(c.level) + ":Decode " + label[0] + label[1] +
                                 " source 7 length 3 RTP seq 500+ ts 6000 type 1 failed: " +
                                 KemH264StatusToString(c.status) + " (Err #" + std::to_string(c.status) + ").";
        EXPECT_TRUE(log.Has(c.status == KEM_H264_STATUS_UNSUPPORTED_SEI ? head + "  (Ignored.)" : head)) << what;
        EXPECT_EQ(c.status == KEM_H264_STATUS_UNSUPPORTED_SEI, log.Lines().size() == 1) << what;
    }
}

// The display checks of a decoded picture: the display flag, a share picture short of its
// target layers, the frame age by media type (350 ms of video is 31,500 samples, 1 s of share
// 90,000) and the interpolated picture's rate.
TEST(KemSvcDecoderOutput, DisplayChecks)
{
    const struct
    {
        const char* name;
        KemMediaType type;
        uint32_t behind;
        int32_t decoded, target;
        bool display, interpolated;
        bool shown;
        const char* why;
    } cases[] = {
        {"video at the age limit", KemMediaTypeVideo, 31500, 1, 2, true, false, true, nullptr},
        {"video past the age limit", KemMediaTypeVideo, 31501, 2, 2, true, false, false,
         "frame is 31501 samples older than latest received (100000 vs. 131501), threshold for video is 0.350000000 s "
         "(31500 samples at 90000 samples per sec )."},
        {"share at the age limit", KemMediaTypeApplication, 90000, 2, 2, true, false, true, nullptr},
        {"share past the age limit", KemMediaTypeApplication, 90001, 2, 2, true, false, false,
         "threshold for application is 1.000000000 s (90000 samples at 90000 samples per sec )."},
        {"share missing a target layer", KemMediaTypeApplication, 0, 1, 2, true, false, false,
         "application frame has concealment (frame has completed 1 layers of 2)"},
        {"not to display", KemMediaTypeVideo, 0, 2, 2, false, false, false,
         "decoded image info has display == false"},
        {"interpolated", KemMediaTypeVideo, 0, 2, 2, true, true, true, nullptr},
    };
    for (const auto& c : cases)
    {
        LogRecorder log;
        DecoderFixture f("H264-SVC", 90000, KemAllocatorGetDefault(), c.type);
        KemH264DecodedImageInfo info;
        KemH264DecodedImageInfoConstruct(&info, 100000, c.interpolated, 0, c.display);
        KemMutexLock(&f.decoder.lock);
        f.decoder.latestTimestamp = 100000 + c.behind;
        f.decoder.frameLayersDecoded = c.decoded;
        f.decoder.targetLayers = (int8_t)c.target;
        f.decoder.activeLayers = (int8_t)c.target;
        uint32_t rate = 1;
        const bool shown = KemSvcDecoderDisplayCurrentFrame(&f.decoder, &info, f.clock.Now(), &rate);
        KemMutexUnlock(&f.decoder.lock);
        EXPECT_EQ(c.shown, shown) << c.name;
        if (c.why)
        {
            EXPECT_TRUE(log.Has(c.why)) << c.name;
        }
        if (shown)
        {
            EXPECT_EQ(c.interpolated ? 0xFFFFFFFFu : 0u, rate) << c.name;
        }
    }
}

// Pictures shown faster than 180,000 samples per second stop display from the third such
// picture in a row until one comes at or below the limit.
TEST(KemSvcDecoderOutput, ClockRateCutoff)
{
    DecoderFixture f;
    LogRecorder log;
    // Timestamp step, time step: 3000 in 33.3 ms is 90,000 per second, 3000 in 10 ms 300,000.
    const struct
    {
        uint32_t step;
        KemTime time;
        bool shown;
    } pictures[] = {
        {3000, 33333334, true}, {3000, 33333333, true},  {3000, 10 * kMs, true}, {3000, 10 * kMs, true},
        {3000, 10 * kMs, false}, {3000, 10 * kMs, false}, {3000, 1000 * kMs, true}, {3000, 10 * kMs, true},
    };
    uint32_t ts = 3000;
    KemTime now = f.clock.Now();
    int k = 0;
    for (const auto& p : pictures)
    {
        ts += p.step;
        now += p.time;
        KemH264DecodedImageInfo info;
        KemH264DecodedImageInfoConstruct(&info, ts, 0, 0, 1);
        KemMutexLock(&f.decoder.lock);
        f.decoder.latestTimestamp = ts;
        uint32_t rate = 0;
        const bool shown = KemSvcDecoderDisplayCurrentFrame(&f.decoder, &info, now, &rate);
        KemMutexUnlock(&f.decoder.lock);
        EXPECT_EQ(p.shown, shown) << "picture " << k << " at rate " << rate;
        ++k;
    }
    EXPECT_TRUE(log.Has("has been more than 180000 for 3 frames (cutoff is 3)."));
}

// An x264 stream (key frame every 8 pictures, two slices a picture) sent as single NAL units,
// STAP-A and FU-A, in order, is delivered picture by picture as libavcodec decodes it. With a
// packet lost, the pictures before it match, the stream asks for an intra picture, the
// pictures match again from the next IDR picture, and no picture is delivered twice.
TEST(KemSvcDecoderSchedule, AvcStreamMatchesLibavcodec)
{
    const int frames = LongTests() ? 60 : 20;
    X264Stream stream(176, 144, frames, "--keyint 8 --min-keyint 8 --slices 2 --qp 24");
    ASSERT_TRUE(stream.error.empty()) << stream.error;
    ASSERT_EQ((size_t)frames, stream.reference.size());
    const std::vector<RtpPacket> packets = Packetise(stream.bytes, 700);
    std::set<uint32_t> kinds;
    for (const RtpPacket& p : packets)
        kinds.insert(p.payload[0] & 0x1F);
    EXPECT_TRUE(kinds.count(24) && kinds.count(28) && (kinds.count(1) || kinds.count(5))) << "packet kinds";

    // The first packet of picture 10's second slice is lost.
    size_t lost = 0;
    for (size_t i = 0, slices = 0; i < packets.size(); ++i)
        if (packets[i].au == 10 && (packets[i].payload[0] & 0x1F) != 24 &&
            ((packets[i].payload[0] & 0x1F) != 28 || (packets[i].payload[1] & 0x80)) && ++slices == 2)
            lost = i;
    ASSERT_NE(0u, lost);
    for (bool loss : {false, true})
    {
        DecoderFixture f("H264");
        f.schedule = true;
        f.Feed(packets, 65000, [&](size_t i) { return loss && i == lost; });
        const std::vector<DeliveredFrame> delivered = f.Frames();
        std::set<uint32_t> seen;
        for (const DeliveredFrame& d : delivered)
        {
            const uint32_t au = d.timestamp / 3000;
            ASSERT_LT(au, stream.reference.size());
            EXPECT_TRUE(seen.insert(au).second) << "picture " << au << " delivered twice";
            if (!loss || au < 10 || au >= 16)
            {
                EXPECT_TRUE(d.samples == stream.reference[au]) << "picture " << au << (loss ? " with loss" : "");
            }
        }
        for (uint32_t au = 0; au < (uint32_t)frames; ++au)
            if (!loss || au < 10 || au >= 16)
            {
                EXPECT_TRUE(seen.count(au)) << "picture " << au << " missing" << (loss ? " with loss" : "");
            }
        EXPECT_EQ(loss, f.IntraRequests() > 0);
        EXPECT_EQ(0u, f.NotShown());
    }
}

// The layer map from the scalability information: the layers of each temporal level in stream
// order, a layer marked not present left out of its level but kept in the TL0 list, and the
// layer counts a picture of each level is expected to have.
TEST(KemSvcDecoderOutput, LayerMapFromScalabilityInformation)
{
    DecoderFixture f;
    // 17 layers: layer i has temporal id i % 8, dependency id i / 8.
    KemH264ScalabilityInfo table;
    ASSERT_NE(nullptr, KemH264ScalabilityInfoConstruct(&table, 17, KemAllocatorGetDefault()));
    KemMutexLock(&f.decoder.lock);
    ASSERT_NE(nullptr, KemH264ScalabilityInfoAssign(&f.decoder.h264.scalabilityInfo, &table));
    f.decoder.h264.layersNotPresent.numLayers = 1;
    f.decoder.h264.layersNotPresent.layerId[0] = 8; // temporal 0, dependency 1
    KemSvcDecoderUpdateLayerInfo(&f.decoder);
    EXPECT_EQ(8u, f.decoder.temporalLayerCount);
    EXPECT_EQ(3u, f.decoder.tl0SLayerCount);
    EXPECT_EQ(2u, f.decoder.levelLayerCount[0]);
    EXPECT_EQ(0, KemSvcDecoderLayerIndex(&f.decoder, 0, 0, 0));
    EXPECT_EQ(-1, KemSvcDecoderLayerIndex(&f.decoder, 0, 1, 0));
    EXPECT_EQ(1, KemSvcDecoderLayerIndex(&f.decoder, 0, 2, 0));
    EXPECT_EQ(1, KemSvcDecoderLayerIndex(&f.decoder, 5, 1, 0));
    EXPECT_EQ(-1, KemSvcDecoderLayerIndex(&f.decoder, 5, 2, 0));
    EXPECT_EQ(2, KemSvcDecoderExpectedLayers(&f.decoder, 0));
    EXPECT_EQ(2, KemSvcDecoderExpectedLayers(&f.decoder, 7));
    // Without scalability information nothing is known.
    KemH264ScalabilityInfoDestruct(&f.decoder.h264.scalabilityInfo);
    memset(&f.decoder.h264.scalabilityInfo, 0, sizeof f.decoder.h264.scalabilityInfo);
    f.decoder.h264.scalabilityInfo.allocator = f.decoder.h264.allocator;
    KemSvcDecoderUpdateLayerInfo(&f.decoder);
    EXPECT_EQ(0u, f.decoder.temporalLayerCount);
    EXPECT_EQ(-1, KemSvcDecoderLayerIndex(&f.decoder, 0, 0, 0));
    EXPECT_EQ(-1, KemSvcDecoderExpectedLayers(&f.decoder, 0));
    KemMutexUnlock(&f.decoder.lock);
    KemH264ScalabilityInfoDestruct(&table);
}

// The TL0 index of a base-layer TL0 packet against the last decoded one (index 5, its picture
// complete or not): the next index is decoded once the previous picture completed its target
// layers, a jump by 2 or another IDR picture id is refused, the same index with another
// timestamp asks for an intra picture.
TEST(KemSvcDecoderSchedule, Tl0IndexContinuity)
{
    const struct
    {
        uint8_t tl0;
        uint16_t idrPicId;
        int32_t completed;
        bool decoded;
        uint32_t requests;
        const char* why;
    } cases[] = {
        {6, 3, 1, true, 1, nullptr}, // the test's slice then fails to decode: an intra request
        {6, 3, 0, false, 0, "previous TL0 frame (index 5) has completed only 0 layers (of target 1)."},
        {7, 3, 1, false, 0, "packet has TL0 index 7 when latest L TL0 index is 5."},
        {6, 4, 1, false, 0, "packet has IDR Pic Id 4 when latest L IDR Pic Id index is 3."},
        {5, 3, 1, false, 1, "Packet TL0 index 5 == current TL0 index, but current TL0 frame timestamp is 3000.  "
                            "Requesting Intra."},
    };
    KemH264ScalabilityInfo table;
    ASSERT_NE(nullptr, KemH264ScalabilityInfoConstruct(&table, 1, KemAllocatorGetDefault()));
    for (const auto& c : cases)
    {
        LogRecorder log;
        DecoderFixture f;
        ASSERT_EQ(100, f.SendAndWait(100, 6000, SvcPacket(0, 0, false, true, true, c.tl0, c.idrPicId)).seq);
        KemMutexLock(&f.decoder.lock);
        KemSvcDecoder* d = &f.decoder;
        ASSERT_NE(nullptr, KemH264ScalabilityInfoAssign(&d->h264.scalabilityInfo, &table));
        KemSvcDecoderUpdateLayerInfo(d);
        d->decodedAny = 1;
        d->lastDecodedSeq = 99;
        d->tLayerNeeded = KEM_SVC_DECODER_NEED_ANY;
        d->activeLayers = d->targetLayers = 1;
        d->tl0InfoValid[0] = 1;
        d->tl0PicIdx[0] = 5;
        d->tl0IdrPicId[0] = 3;
        d->tl0Timestamp = 3000;
        d->frameTimestamp = 3000;
        d->tl0LayersCompleted = c.completed;
        KemSvcDecoderProcessCachedPackets(d, 100, true, KemSvcDecoderFindEntry(d, 100));
        KemMutexUnlock(&f.decoder.lock);
        const std::string what = "index " + std::to_string(c.tl0) + ", completed " + std::to_string(c.completed);
        EXPECT_EQ(c.decoded, !DecodedUnits(f).empty()) << what;
        EXPECT_EQ(c.requests, f.IntraRequests()) << what;
        if (c.why)
        {
            EXPECT_TRUE(log.Has("Not decoding L0 packet seq 100 ts 6000 length 19 from source 7: " + std::string(c.why)))
                << what;
        }
    }
    KemH264ScalabilityInfoDestruct(&table);
}

// With the scalability information known before any layer is active, the intra picture's
// packets bring up its layers one after another (each the next layer of the picture), while a
// non-intra packet of a layer not active waits.
TEST(KemSvcDecoderSchedule, IntraPacketsBringUpLayers)
{
    const struct
    {
        uint8_t d;
        bool intra;
        int8_t active;
        int32_t decoded; // layers of the current picture decoded
        bool dispatched;
    } cases[] = {
        {0, true, 0, 0, true},  {1, true, 1, 1, true},  {2, true, 2, 2, true},
        {1, true, 1, 0, false}, {1, false, 1, 1, false},
    };
    KemH264ScalabilityInfo table;
    ASSERT_NE(nullptr, KemH264ScalabilityInfoConstruct(&table, 17, KemAllocatorGetDefault()));
    for (const auto& c : cases)
    {
        LogRecorder log;
        DecoderFixture f;
        const uint32_t ts = c.intra ? 0 : 3000;
        ASSERT_EQ(200, f.SendAndWait(200, ts, SvcPacket(0, c.d, c.intra, true, true, 0, 0)).seq);
        KemMutexLock(&f.decoder.lock);
        KemSvcDecoder* d = &f.decoder;
        ASSERT_NE(nullptr, KemH264ScalabilityInfoAssign(&d->h264.scalabilityInfo, &table));
        KemSvcDecoderUpdateLayerInfo(d); // dependency 0, 1, 2 at temporal level 0
        d->decodedAny = 1;
        d->lastDecodedSeq = 199;
        d->tLayerNeeded = KEM_SVC_DECODER_NEED_ANY;
        d->activeLayers = c.active;
        d->targetLayers = 3;
        d->frameTimestamp = 0;
        d->tl0Timestamp = 0;
        d->frameLayersDecoded = c.decoded;
        d->tl0LayersCompleted = c.decoded;
        KemSvcDecoderProcessCachedPackets(d, 200, true, KemSvcDecoderFindEntry(d, 200));
        KemMutexUnlock(&f.decoder.lock);
        const std::string what = "layer " + std::to_string(c.d) + (c.intra ? " intra" : "") + ", " +
                                 std::to_string(c.decoded) + " decoded";
        EXPECT_EQ(c.dispatched, !DecodedUnits(f).empty()) << what;
        EXPECT_EQ(!c.intra, log.Has("is not active (1 layers active, 3 layers target).")) << what;
    }
    KemH264ScalabilityInfoDestruct(&table);
}

// The encoder's two-layer stream with temporal levels T0 T2 T1 T2, sent in order, is delivered
// picture by picture as the encoder reconstructed its top layer, each frame describing both
// layers as decoded. Without the only packet of a T2 picture's base layer, that picture is not
// shown and every other one still is, unchanged: nothing predicts from T2 pictures.
TEST(KemSvcDecoderSchedule, EncoderStreamDeliversTopLayer)
{
    const uint32_t frames = LongTests() ? 16 : 4;
    const KemSvcTestStream stream = KemSvcEncodeTestStream(320, 192, 2, frames, 30);
    ASSERT_FALSE(stream.packets.empty());
    ASSERT_EQ(frames, stream.topLayer.size());
    size_t lostBase = stream.packets.size();
    for (size_t i = 0; i < stream.packets.size(); ++i)
        if (stream.packets[i].au == 1 && ((stream.packets[i].payload[5] >> 4) & 7) == 0)
            lostBase = i;
    ASSERT_LT(lostBase, stream.packets.size());
    for (bool loss : {false, true})
    {
        DecoderFixture f;
        f.schedule = true;
        f.Feed(stream.packets, 1000, [&](size_t i) { return loss && i == lostBase; });
        const std::vector<DeliveredFrame> delivered = f.Frames();
        std::set<uint32_t> seen;
        for (const DeliveredFrame& d : delivered)
        {
            const uint32_t au = d.timestamp / 3000;
            ASSERT_LT(au, frames);
            EXPECT_TRUE(seen.insert(au).second) << "picture " << au << " delivered twice";
            EXPECT_TRUE(d.samples == stream.topLayer[au]) << "picture " << au << (loss ? " with loss" : "");
            EXPECT_EQ(2, d.layers.activeLayers);
            EXPECT_EQ(2, d.layers.tl0SLayerCount);
            EXPECT_EQ(0, d.layers.missing[0] + d.layers.missing[1]);
            EXPECT_EQ(320, d.layers.width[1]);
            EXPECT_EQ(192, d.layers.height[1]);
        }
        for (uint32_t au = 0; au < frames; ++au)
            EXPECT_EQ(!(loss && au == 1), seen.count(au) == 1) << "picture " << au << (loss ? " with loss" : "");
        // The intra picture set the H.264 decoder to its two layers, in mode 1 once both were active.
        std::vector<std::pair<uint32_t, uint32_t>> settings;
        for (const Bytes& r : f.Records())
            if (r.size() == 12 && Word(r, 0) == KemSvcDecoderRecordSetLayers)
                settings.emplace_back(Word(r, 4), Word(r, 8));
        ASSERT_FALSE(settings.empty());
        EXPECT_EQ(std::make_pair(2u, 1u), settings.back());
    }
}

// At 128x96 a level-0 picture's enhancement layer is one packet. When it comes only after the
// next picture (level 2), that picture's start shows the level-0 one concealed, and the level-2
// picture predicts from the concealed layer; the late packet is still decoded and repairs the
// reference, so every later picture is the encoder's again, with no intra picture needed.
TEST(KemSvcDecoderSchedule, LateEnhancementPacketRepairsTheLevel0Picture)
{
    const uint32_t frames = 6;
    const KemSvcTestStream stream = KemSvcEncodeTestStream(128, 96, 2, frames, 30, 2);
    ASSERT_FALSE(stream.packets.empty());
    std::vector<size_t> enhancement2; // picture 2's enhancement packets
    size_t endOf3 = 0;                // past picture 3's last packet
    for (size_t i = 0; i < stream.packets.size(); ++i)
    {
        if (stream.packets[i].au == 2 && ((stream.packets[i].payload[5] >> 4) & 7) == 1)
            enhancement2.push_back(i);
        if (stream.packets[i].au == 3)
            endOf3 = i + 1;
    }
    ASSERT_EQ(1u, enhancement2.size());
    const size_t late = enhancement2[0];
    DecoderFixture f;
    f.schedule = true;
    const std::vector<RtpPacket> first(stream.packets.begin(), stream.packets.begin() + endOf3);
    const std::vector<RtpPacket> rest(stream.packets.begin() + endOf3, stream.packets.end());
    f.Feed(first, 1000, [&](size_t i) { return i == late; });
    EXPECT_TRUE(f.Send((uint16_t)(1000 + late), stream.packets[late].timestamp, stream.packets[late].payload));
    f.Drain();
    f.Feed(rest, (uint16_t)(1000 + endOf3));
    std::map<uint32_t, DeliveredFrame> delivered;
    for (const DeliveredFrame& d : f.Frames())
        EXPECT_TRUE(delivered.emplace(d.timestamp / 3000, d).second) << "picture " << d.timestamp / 3000;
    for (uint32_t au = 0; au < frames; ++au)
    {
        ASSERT_EQ(1u, delivered.count(au)) << "picture " << au;
        const DeliveredFrame& d = delivered[au];
        EXPECT_EQ(au == 2, d.layers.concealed || d.layers.missing[1]) << "picture " << au;
        if (au != 2 && au != 3)
        {
            EXPECT_TRUE(d.samples == stream.topLayer[au]) << "picture " << au;
        }
    }
    EXPECT_EQ(0u, f.IntraRequests());
}

// A TL0 picture whose upper layer never comes, or that never comes at all, leaves the next TL0
// picture waiting for it. Once that one has waited for a repair (the long wait only when a
// retransmission was asked for; else just what reordering needs), one intra request goes out
// and is not repeated while later pictures wait; the intra picture that answers it is shown
// and the stream goes on from there as the encoder coded it.
TEST(KemSvcDecoderSchedule, StuckTl0PictureAsksForOneIntraPictureAndResumesAtIt)
{
    const uint32_t frames = 24, intraAt = 18, lostAu = 2, nextTl0 = 4;
    const KemSvcTestStream stream = KemSvcEncodeTestStream(128, 96, 2, frames, 30, 2, intraAt);
    ASSERT_FALSE(stream.packets.empty());
    const KemTime picture = 33333333;
    for (int round = 0; round < 4; ++round)
    {
        const bool whole = (round & 1) != 0, retransmission = (round & 2) != 0;
        DecoderFixture f;
        f.schedule = true;
        std::vector<uint32_t> requests(frames);
        f.Feed(
            stream.packets, 3000,
            [&](size_t i) {
                const RtpPacket& p = stream.packets[i];
                return p.au == lostAu && (whole || ((p.payload[5] >> 4) & 7) == 1);
            },
            [&](uint32_t au) {
                // The loss seen and the packet asked for again (as the packet tracker does).
                if (retransmission && au == lostAu + 1)
                    KemSvcDecoderNoteRetransmissionAsked(&f.decoder);
                requests[au] = f.IntraRequests();
            });
        const std::string what = std::string(whole ? "whole TL0 picture lost" : "TL0 picture's upper layer lost") +
                                 (retransmission ? ", retransmission asked" : ", nothing asked");
        const KemTime wait = retransmission ? KEM_SVC_DECODER_TL0_REPAIR_WAIT : KEM_SVC_DECODER_TL0_REORDER_WAIT;
        // The next TL0 picture arrived at picture time nextTl0; the request follows the wait.
        for (uint32_t au = 0; au < intraAt; ++au)
        {
            const bool waited = (KemTime)(au - nextTl0) * picture >= wait && au > nextTl0;
            EXPECT_EQ(waited ? 1u : 0u, requests[au]) << what << ", picture " << au;
        }
        EXPECT_EQ(1u, requests[frames - 1]) << what;
        std::map<uint32_t, DeliveredFrame> delivered;
        for (const DeliveredFrame& d : f.Frames())
            delivered.emplace(d.timestamp / 3000, d);
        for (uint32_t au = nextTl0; au < intraAt; ++au)
            EXPECT_EQ(0u, delivered.count(au)) << what << ", picture " << au << " shown while waiting";
        for (uint32_t au = intraAt; au < frames; ++au)
        {
            ASSERT_EQ(1u, delivered.count(au)) << what << ", picture " << au;
            EXPECT_TRUE(delivered[au].samples == stream.topLayer[au]) << what << ", picture " << au;
        }
    }
}
