// The packetiser: what goes in front of a slice, aggregation of the threads' last slices, the
// send information of every payload, in-order delivery across slice threads, the payload limit,
// payloads that cannot be built, and a coded stream through it back into a decoder.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "H264/rtp/KemH264SvcPacketizer.h"
#include "H264/rtp/KemH264SvcRtp.h"
#include "H264/encoder/tests/KemH264EncStreamHarness.h"
#include "H264/encoder/tests/KemH264EncoderRun.h"
#include "KemH264RtpPcap.h"
#include "Os/testing/KemTestAllocator.h"

namespace
{
using kemrtp::Bytes;

struct Sent
{
    Bytes payload;
    KemH264PacketInfo info;
};

Bytes SvcHeader(uint8_t type, uint8_t nri, uint8_t idr, uint8_t d, uint8_t q, uint8_t t)
{
    KemH264SvcNalHeader h;
    KemH264SvcNalHeaderConstruct(&h);
    h.nri = nri;
    h.nalUnitType = type;
    h.idrFlag = idr;
    h.dependencyId = d;
    h.qualityId = q;
    h.temporalId = t;
    h.outputFlag = 1;
    KemDataBuffer out;
    KemDataBufferConstruct(&out, 4, KemAllocatorGetDefault());
    EXPECT_TRUE(KemH264SvcNalHeaderWrite(&h, &out, KemAllocatorGetDefault()));
    Bytes bytes(out.data, out.data + out.length);
    KemDataBufferDestruct(&out);
    return bytes;
}

// A slice NAL unit of size bytes whose body bytes carry tag (to tell slices apart).
Bytes Slice(uint32_t layer, bool idr, uint8_t t, uint32_t size, uint8_t tag = 0x5A)
{
    Bytes b = layer == 0 ? Bytes{uint8_t(idr ? 0x65 : 0x61)} : SvcHeader(20, 3, idr, uint8_t(layer), 0, t);
    b.resize(size, tag);
    return b;
}

Bytes Fill(uint8_t first, uint32_t size)
{
    Bytes b(size, 0x11);
    b[0] = first;
    return b;
}

void Set(KemDataBuffer* b, const Bytes& bytes)
{
    KemDataBufferDestruct(b);
    KemDataBufferConstruct(b, uint32_t(bytes.size()), KemAllocatorGetDefault());
    KemDataBufferWriteBytes(b, bytes.data(), uint32_t(bytes.size()));
    b->bitPos = 0;
}

// The NAL units of a payload: a STAP-A's units or the payload itself.
std::vector<Bytes> Units(const Bytes& payload)
{
    return kemenc::PayloadUnits(payload);
}

std::vector<int> Types(const Bytes& payload)
{
    std::vector<int> types;
    for (const Bytes& u : Units(payload))
        types.push_back(u.empty() ? -1 : u[0] & 0x1F);
    return types;
}

// Records what the packetiser sends and answers its hooks; failures on request.
struct Sink
{
    std::vector<Sent> sent;
    uint32_t intraRequests = 0;
    bool failPrefix = false, failSei = false;
    uint8_t prefixIdr = 1, prefixT = 0;
    KemH264SvcPacketizer p;
    KemH264PacketizerLayer layers[KemH264PacketizerMaxLayers];

    explicit Sink(uint8_t streamKind = KemH264StreamSvc, uint8_t mode = 1)
    {
        KemH264PacketizerHooks hooks{};
        hooks.context = this;
        hooks.send = [](void* c, const KemDataBuffer* payload, const KemH264PacketInfo* info, uint8_t) -> uint32_t {
            static_cast<Sink*>(c)->sent.push_back({Bytes(payload->data, payload->data + payload->length), *info});
            return payload->length + 12;
        };
        hooks.writePrefix = [](void* c, KemDataBuffer* out) -> uint32_t {
            Sink* s = static_cast<Sink*>(c);
            if (s->failPrefix)
                return 11;
            Bytes prefix = SvcHeader(14, 3, s->prefixIdr, 0, 0, s->prefixT);
            prefix.push_back(0x20);
            return KemDataBufferWriteBytes(out, prefix.data(), uint32_t(prefix.size())) ? 0 : 11;
        };
        hooks.writeScalabilitySei = [](void* c, KemDataBuffer* out) -> uint32_t {
            const Bytes sei = Fill(0x06, 40);
            return static_cast<Sink*>(c)->failSei || !KemDataBufferWriteBytes(out, sei.data(), 40) ? 11 : 0;
        };
        hooks.writeCodecVersionSei = [](void*, KemDataBuffer* out) -> uint32_t {
            const Bytes sei = Fill(0x06, 26);
            return KemDataBufferWriteBytes(out, sei.data(), 26) ? 0 : 11;
        };
        hooks.requestIntra = [](void* c) { ++static_cast<Sink*>(c)->intraRequests; };
        KemH264SvcPacketizerConstruct(&p, &hooks, KemAllocatorGetDefault());
        p.streamKind = streamKind;
        p.packetizationMode = mode;
        for (auto& l : layers)
        {
            l = KemH264PacketizerLayer{};
            KemDataBufferConstruct(&l.sps, 0, nullptr);
            for (auto& pps : l.pps)
                KemDataBufferConstruct(&pps, 0, nullptr);
        }
    }
    ~Sink()
    {
        KemH264SvcPacketizerDestruct(&p);
        for (auto& l : layers)
        {
            KemDataBufferDestruct(&l.sps);
            for (auto& pps : l.pps)
                KemDataBufferDestruct(&pps);
        }
    }
    // numLayers dyadic layers, all intra (with their parameter sets) or all at temporal id t.
    void Begin(uint32_t numLayers, uint32_t threads, bool intra, uint8_t t = 0)
    {
        for (uint32_t i = 0; i < numLayers; ++i)
        {
            KemH264PacketizerLayer& l = layers[i];
            l.temporalId = t;
            l.dependencyId = uint8_t(i);
            l.intra = intra;
            l.tl0PicIdx = 7;
            l.idrPicId = 300;
            Set(&l.sps, intra ? Fill(i ? 0x6F : 0x67, 20) : Bytes());
            Set(&l.pps[0], Fill(0x68, 6));
            l.numPps = intra ? 1 : 0;
        }
        prefixIdr = intra, prefixT = t;
        ASSERT_TRUE(KemH264SvcPacketizerBeginPicture(&p, layers, numLayers, threads, 1000));
    }
    void Deliver(uint32_t thread, uint32_t layer, bool endOfBand, const Bytes& slice)
    {
        KemDataBuffer b{};
        Set(&b, slice);
        KemH264SvcPacketizerProcessEncodedSlice(&p, thread, layer, endOfBand, &b);
        KemDataBufferDestruct(&b);
    }
    size_t MaxPayload() const
    {
        size_t m = 0;
        for (const Sent& s : sent)
            m = std::max(m, s.payload.size());
        return m;
    }
};

// PACSI fields S, E, TL0PICIDX and IDRPICID of a payload's leading PACSI.
std::vector<int> PacsiFields(const Bytes& payload)
{
    const std::vector<Bytes> units = Units(payload);
    if (units.empty() || units[0].size() < 8 || (units[0][0] & 0x1F) != 30)
        return {};
    const Bytes& u = units[0];
    return {(u[4] >> 1) & 1, u[4] & 1, u[5], u[6] << 8 | u[7]};
}
} // namespace

TEST(KemH264SvcPacketizer, IntraAccessUnitCarriesParameterSetsSeiAndPrefix)
{
    Sink s;
    s.Begin(2, 1, true);
    s.Deliver(0, 0, true, Slice(0, true, 0, 200));
    s.Deliver(0, 1, true, Slice(1, true, 0, 300));
    ASSERT_EQ(s.sent.size(), 2u);
    EXPECT_EQ(Types(s.sent[0].payload), (std::vector<int>{30, 7, 8, 15, 8, 6, 6, 14, 5}));
    EXPECT_EQ(PacsiFields(s.sent[0].payload), (std::vector<int>{1, 1, 7, 300}));
    EXPECT_EQ(Types(s.sent[1].payload), (std::vector<int>{30, 20}));
    EXPECT_EQ(PacsiFields(s.sent[1].payload), (std::vector<int>{1, 1, 7, 300}));
    const KemH264PacketInfo& a = s.sent[0].info;
    const KemH264PacketInfo& b = s.sent[1].info;
    EXPECT_EQ(a.marker, 0);
    EXPECT_EQ(b.marker, 1);
    EXPECT_EQ(a.intraStart, 1);
    EXPECT_EQ(b.intraStart, 0);
    EXPECT_EQ(a.isIntra, 1);
    EXPECT_EQ(b.isIntra, 1);
    EXPECT_EQ(a.priority, 0);
    EXPECT_EQ(b.priority, 1);
    EXPECT_EQ(a.fecProtect, 1);
    EXPECT_EQ(a.fecGroupEnd, 1);
    EXPECT_EQ(b.fecProtect, 0);
    EXPECT_EQ(a.cache, 1);
    EXPECT_EQ(b.cache, 1);
    EXPECT_EQ(a.sendTime, 1000);

    // A later picture at temporal id 2: PACSI, prefix and slice only, nothing cached.
    s.sent.clear();
    s.Begin(2, 1, false, 2);
    s.Deliver(0, 0, true, Slice(0, false, 2, 200));
    s.Deliver(0, 1, true, Slice(1, false, 2, 200));
    ASSERT_EQ(s.sent.size(), 2u);
    EXPECT_EQ(Types(s.sent[0].payload), (std::vector<int>{30, 14, 1}));
    EXPECT_EQ(PacsiFields(s.sent[0].payload), (std::vector<int>{1, 1, 7, 300}));
    EXPECT_EQ(s.sent[0].info.cache, 0);
    EXPECT_EQ(s.sent[0].info.priority, 3);
    EXPECT_EQ(s.sent[0].info.packetClass, 1u);
    EXPECT_EQ(s.sent[1].info.priority, 4);
    EXPECT_EQ(s.sent[1].info.packetClass, 0u);
}

TEST(KemH264SvcPacketizer, AvcSingleNalUnitModeSendsEachUnitAlone)
{
    Sink s(KemH264StreamAvc, 0);
    s.Begin(1, 1, true);
    s.Deliver(0, 0, true, Slice(0, true, 0, 200));
    ASSERT_EQ(s.sent.size(), 3u);
    const int types[] = {7, 8, 5};
    for (size_t i = 0; i < 3; ++i)
    {
        SCOPED_TRACE(i);
        EXPECT_EQ(Types(s.sent[i].payload), std::vector<int>{types[i]});
        EXPECT_EQ(s.sent[i].info.marker, i == 2);
        EXPECT_EQ(s.sent[i].info.intraStart, i == 0);
        EXPECT_EQ(s.sent[i].info.isIntra, 1);
        EXPECT_EQ(s.sent[i].info.cache, 0);
    }
}

TEST(KemH264SvcPacketizer, InfoFollowsLayerAndTemporalId)
{
    Sink s;
    struct Case
    {
        uint8_t source;
        uint32_t layer, t;
        uint8_t priority;
        uint32_t packetClass;
        uint8_t fec;
    } cases[] = {
        {0, 0, 0, 1, 2, 1}, {0, 0, 1, 2, 1, 1}, {0, 0, 2, 3, 1, 0}, {0, 0, 3, 5, 0, 0},
        {0, 1, 0, 1, 2, 0}, {0, 1, 1, 3, 1, 0}, {0, 1, 2, 4, 0, 0}, {0, 1, 3, 6, 0, 0},
        {1, 1, 1, 2, 1, 0}, {1, 1, 2, 3, 0, 0}, {1, 1, 3, 5, 0, 0},
        {0, 2, 0, 1, 2, 0}, {0, 2, 1, 7, 0, 0}, {0, 2, 3, 7, 0, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.source) + "/" + std::to_string(c.layer) + "/" + std::to_string(c.t));
        s.p.sourceType = c.source;
        KemH264PacketInfo info;
        KemH264SvcPacketizerFillInfo(&s.p, c.layer, c.t, false, false, false, true, &info);
        EXPECT_EQ(info.priority, c.priority);
        EXPECT_EQ(info.packetClass, c.packetClass);
        EXPECT_EQ(info.fecProtect, c.fec);
        EXPECT_EQ(info.fecGroupEnd, c.fec);
        KemH264SvcPacketizerFillInfo(&s.p, c.layer, c.t, false, true, true, false, &info);
        EXPECT_EQ(info.priority, 0);
        EXPECT_EQ(info.fecGroupEnd, 0);
    }
}

TEST(KemH264SvcPacketizer, TailSlicesAggregateUpToTheBudget)
{
    struct Case
    {
        uint32_t last;
        std::vector<std::vector<int>> payloads; // unit types per payload
        std::vector<int> markers;
    } cases[] = {
        {500, {{30, 20, 20, 20}}, {1}},
        {700, {{30, 20, 20}, {30, 20}}, {0, 1}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.last);
        Sink s;
        s.Begin(2, 3, false, 1);
        s.Deliver(0, 1, true, Slice(1, false, 1, 300));
        s.Deliver(1, 1, true, Slice(1, false, 1, 300));
        EXPECT_TRUE(s.sent.empty());
        EXPECT_EQ(s.p.pendingBytes, 604u);
        s.Deliver(2, 1, true, Slice(1, false, 1, c.last));
        ASSERT_EQ(s.sent.size(), c.payloads.size());
        for (size_t i = 0; i < s.sent.size(); ++i)
        {
            EXPECT_EQ(Types(s.sent[i].payload), c.payloads[i]);
            EXPECT_EQ(s.sent[i].info.marker, c.markers[i]);
        }
        // The PACSI of the first payload starts the layer's picture; the last one ends it.
        EXPECT_EQ(PacsiFields(s.sent.front().payload)[0], 1);
        EXPECT_EQ(PacsiFields(s.sent.back().payload)[1], 1);
        EXPECT_EQ(s.p.pendingBytes, 0u);
    }
}

// Slices as large as the limit the packetiser gave for them, in every position, still fit.
TEST(KemH264SvcPacketizer, NoPayloadExceedsTheMaximum)
{
    for (const uint8_t kind : {KemH264StreamSvc, KemH264StreamAvc})
    {
        SCOPED_TRACE(int(kind));
        Sink s(kind, 1);
        s.Begin(kind == KemH264StreamSvc ? 2 : 1, 2, true);
        for (uint32_t layer = 0; layer < s.p.numLayers; ++layer)
            for (uint32_t thread = 0; thread < 2; ++thread)
            {
                const uint32_t limit = KemH264SvcPacketizerSliceLimit(&s.p, thread, layer);
                ASSERT_GT(limit, 900u);
                s.Deliver(thread, layer, false, Slice(layer, true, 0, limit));
                s.Deliver(thread, layer, true, Slice(layer, true, 0, 560));
            }
        EXPECT_EQ(s.intraRequests, 0u);
        // Per layer: the first thread's tail slice waits and goes with the next thread's (ordered
        // base layer: flushed before it; unordered layer 1: sent with the last one).
        EXPECT_EQ(s.sent.size(), kind == KemH264StreamSvc ? 7u : 4u);
        EXPECT_LE(s.MaxPayload(), size_t(KemH264MaxPayloadSize));
        EXPECT_EQ(s.sent.back().info.marker, 1);
    }
}

// What cannot be built is not sent: no empty prefix, no payload without its SEI or PACSI. The
// receiver is asked to recover with an intra picture instead.
TEST(KemH264SvcPacketizer, UnbuildablePayloadIsDroppedWithIntraRequest)
{
    struct Case
    {
        const char* name;
        bool failPrefix, failSei;
        Bytes layer1Slice;
    } cases[] = {
        {"prefix", true, false, Slice(1, true, 0, 100)},
        {"SEI", false, true, Slice(1, true, 0, 100)},
        {"PACSI of a unit without SVC header", false, false, Slice(0, true, 0, 100)},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Sink s;
        s.failPrefix = c.failPrefix;
        s.failSei = c.failSei;
        s.Begin(2, 1, true);
        s.Deliver(0, 0, true, Slice(0, true, 0, 100));
        s.Deliver(0, 1, true, c.layer1Slice);
        EXPECT_EQ(s.intraRequests, 1u);
        // Only the other layer's payload, whole.
        ASSERT_EQ(s.sent.size(), 1u);
        for (const Bytes& u : Units(s.sent[0].payload))
            EXPECT_FALSE(u.empty());
    }
    // A list the STAP-A builder refuses (a unit of type 0) leaves nothing on the wire either.
    Sink avc(KemH264StreamAvc, 1);
    avc.Begin(1, 1, true);
    avc.Deliver(0, 0, true, Fill(0x00, 100));
    EXPECT_TRUE(avc.sent.empty());
    EXPECT_EQ(avc.intraRequests, 1u);
}

TEST(KemH264SvcPacketizer, UnfinishedPictureDropsHeldSlices)
{
    Sink s(KemH264StreamAvc, 0);
    s.Begin(1, 2, false);
    s.Deliver(1, 0, true, Slice(0, false, 0, 100));
    s.Deliver(0, 0, false, Slice(0, false, 0, 100));
    ASSERT_EQ(s.sent.size(), 1u);
    KemH264SvcPacketizerEndPicture(&s.p);
    EXPECT_EQ(s.sent.size(), 1u);
    EXPECT_EQ(s.intraRequests, 1u);
    // The next picture starts clean with thread 0.
    s.Begin(1, 2, false);
    s.Deliver(0, 0, true, Slice(0, false, 0, 100, 1));
    s.Deliver(1, 0, true, Slice(0, false, 0, 100, 2));
    ASSERT_EQ(s.sent.size(), 3u);
    EXPECT_EQ(s.sent[1].payload[1], 1);
    EXPECT_EQ(s.sent[2].payload[1], 2);
    EXPECT_EQ(s.sent[2].info.marker, 1);
}

TEST(KemH264SvcPacketizer, EncodingNameIgnoresCase)
{
    for (const char* name : {"H264", "h264", "h264"})
        EXPECT_TRUE(KemH264IsAvcEncodingName(name));
    for (const char* name : {"H264-SVC", "H26", ""})
        EXPECT_FALSE(KemH264IsAvcEncodingName(name));
    EXPECT_FALSE(KemH264IsAvcEncodingName(nullptr));
}

namespace
{
// Slices tagged (thread, index) in their second byte, delivered by real threads.
void DeliverBand(Sink* s, uint32_t thread, uint32_t slices)
{
    for (uint32_t i = 0; i < slices; ++i)
        s->Deliver(thread, 0, i + 1 == slices, Slice(0, false, 0, 50, uint8_t(thread * 16 + i)));
}

std::vector<int> Tags(const Sink& s)
{
    std::vector<int> tags;
    for (const Sent& sent : s.sent)
        tags.push_back(sent.payload[1]);
    return tags;
}
} // namespace

TEST(KemH264SvcPacketizerThreads, LaterThreadsWaitForEarlierBands)
{
    std::vector<int> inOrder;
    for (uint32_t t = 0; t < 3; ++t)
        for (uint32_t i = 0; i < 3; ++i)
            inOrder.push_back(int(t * 16 + i));

    // The last thread finishes first, the first thread last.
    Sink s(KemH264StreamAvc, 0);
    s.Begin(1, 3, false);
    for (int t = 2; t >= 0; --t)
    {
        std::thread worker(DeliverBand, &s, uint32_t(t), 3u);
        worker.join();
    }
    EXPECT_EQ(Tags(s), inOrder);
    EXPECT_EQ(s.sent.back().info.marker, 1);

    // All at once, twice in a row.
    for (int picture = 0; picture < 2; ++picture)
    {
        s.sent.clear();
        s.Begin(1, 3, false);
        std::vector<std::thread> workers;
        for (uint32_t t = 0; t < 3; ++t)
            workers.emplace_back(DeliverBand, &s, t, 3u);
        for (auto& w : workers)
            w.join();
        EXPECT_EQ(Tags(s), inOrder);
        EXPECT_EQ(s.p.activeThread, 0u);
    }
    EXPECT_EQ(s.intraRequests, 0u);
}

namespace
{
// The picture driver's buffers come from the packetiser; the harness writes start codes, which
// the adaptor takes off before the slice goes on.
std::vector<Bytes> SplitAnnexB(const std::vector<uint8_t>& stream)
{
    std::vector<Bytes> units;
    size_t at = 0;
    while (at + 4 <= stream.size())
    {
        size_t next = at + 4;
        while (next + 4 <= stream.size() && !(stream[next] == 0 && stream[next + 1] == 0 && stream[next + 2] == 0 &&
                                              stream[next + 3] == 1))
            ++next;
        if (next + 4 > stream.size())
            next = stream.size();
        units.emplace_back(stream.begin() + long(at + 4), stream.begin() + long(next));
        at = next;
    }
    return units;
}

} // namespace

// A stream coded on several slice threads, packetised as SVC payloads, taken apart again and
// decoded by ffmpeg gives the encoder's reconstruction; tshark reads every payload as a STAP-A led
// by a PACSI.
TEST(KemH264SvcPacketizerThreads, CodedStreamRoundTripsThroughPayloads)
{
    struct Case
    {
        uint32_t threads, enhancementLayers;
        bool standIn; // the stand-in coder codes the base layer only
    } cases[] = {{2, 0, true}, {4, 0, true}, {2, 1, false}};
    const uint32_t frames = kemenc::LongTests() ? 12 : 3;
    for (const Case& c : cases)
    {
        const uint32_t threads = c.threads;
        const uint32_t numLayers = c.enhancementLayers + 1;
        SCOPED_TRACE(std::to_string(threads) + " threads, " + std::to_string(numLayers) + " layers");
        kemenc::TempDir dir;
        ASSERT_FALSE(dir.path.empty());
        kemenc::HarnessConfig config;
        config.width = 352, config.height = 288, config.threads = threads, config.qp = 24;
        config.standIn = c.standIn;
        const std::vector<uint8_t> source = kemenc::SourceFrames(dir.path, "testsrc2", 352, 288, frames);
        ASSERT_EQ(source.size(), size_t(352) * 288 * 3 / 2 * frames);
        KemTestAllocator allocator;
        kemenc::EncStreamHarness h(config, allocator.get(), c.enhancementLayers);
        ASSERT_TRUE(h.Open());
        // The harness writes each layer's SPS (subset SPS above the base) and PPS.
        std::vector<Bytes> sps, pps;
        for (const Bytes& unit : SplitAnnexB(h.stream))
            ((unit[0] & 0x1F) == 8 ? pps : sps).push_back(unit);
        ASSERT_EQ(sps.size(), size_t(numLayers));
        ASSERT_EQ(pps.size(), size_t(numLayers));

        Sink s;
        h.getBuffer = kemenc::PacketizerGetBuffer;
        h.deliverBuffer = kemenc::PacketizerDeliverBuffer;
        h.callbackContext = &s.p;
        for (uint32_t f = 0; f < frames; ++f)
        {
            s.Begin(numLayers, threads, f == 0);
            for (uint32_t l = 0; l < numLayers; ++l)
            {
                Set(&s.layers[l].sps, f == 0 ? sps[l] : Bytes());
                Set(&s.layers[l].pps[0], pps[l]);
                s.layers[l].numPps = f == 0 ? 1 : 0;
            }
            ASSERT_TRUE(KemH264SvcPacketizerBeginPicture(&s.p, s.layers, numLayers, threads, f));
            ASSERT_EQ(h.EncodeFrame(source.data() + size_t(f) * 352 * 288 * 3 / 2, f == 0 ? 3 : 0), 0u);
            KemH264SvcPacketizerEndPicture(&s.p);
        }
        EXPECT_EQ(s.intraRequests, 0u);
        EXPECT_LE(s.MaxPayload(), size_t(KemH264MaxPayloadSize));

        // Depacketise: every unit but the PACSI, in order, as Annex B.
        std::vector<uint8_t> stream;
        uint32_t pictures = 0;
        int64_t lastFirstMb = -1;
        std::vector<Bytes> payloads;
        for (const Sent& sent : s.sent)
        {
            payloads.push_back(sent.payload);
            const std::vector<Bytes> units = Units(sent.payload);
            ASSERT_FALSE(units.empty());
            EXPECT_EQ(units[0][0] & 0x1F, 30);
            for (const Bytes& u : units)
            {
                const int type = u[0] & 0x1F;
                if (type == 30)
                    continue;
                if (type == 1 || type == 5)
                {
                    Bytes annexB = {0, 0, 0, 1};
                    annexB.insert(annexB.end(), u.begin(), u.end());
                    const uint32_t first = kemenc::EncStreamHarness::FirstMbOf(annexB);
                    EXPECT_GT(int64_t(first), lastFirstMb) << "slice out of picture order";
                    lastFirstMb = first;
                }
                stream.insert(stream.end(), {0, 0, 0, 1});
                stream.insert(stream.end(), u.begin(), u.end());
            }
            if (sent.info.marker)
                ++pictures, lastFirstMb = -1;
        }
        EXPECT_EQ(pictures, frames);
        kemenc::WriteFile(dir.path + "/s.264", stream);
        const std::vector<std::string> decoded =
            kemenc::FrameMd5s("-threads 1 -f h264 -i " + dir.path + "/s.264 -pix_fmt yuv420p");
        EXPECT_EQ(decoded, h.ReconMd5s(dir.path));

        if (threads == 2 && std::system("command -v tshark >/dev/null 2>&1") == 0)
        {
            // Every payload a STAP-A (24) led by a PACSI (30) whose S bit starts and E bit ends its
            // layer's picture (a layer's payloads are contiguous: the layers are coded in turn).
            const std::vector<std::string> lines =
                kemrtp::Dissect(payloads, "-e h264.nal_unit_hdr -e h264.pacsi.s -e h264.pacsi.e");
            ASSERT_EQ(lines.size(), payloads.size());
            // dependency_id in the PACSI's second extension byte, after the STAP-A and size bytes.
            const auto layerOf = [&](size_t i) { return payloads[i][5] >> 4 & 7; };
            for (size_t i = 0; i < lines.size(); ++i)
            {
                SCOPED_TRACE(lines[i]);
                EXPECT_EQ(lines[i].rfind("24,30,", 0), 0u);
                const bool first = i == 0 || s.sent[i - 1].info.marker || layerOf(i - 1) != layerOf(i);
                const bool last = s.sent[i].info.marker || (i + 1 < lines.size() && layerOf(i + 1) != layerOf(i));
                const std::string flags = std::string(":") + (first ? "1" : "0") + ":" + (last ? "1" : "0");
                EXPECT_EQ(lines[i].substr(lines[i].size() - 4), flags);
            }
        }
    }
}
