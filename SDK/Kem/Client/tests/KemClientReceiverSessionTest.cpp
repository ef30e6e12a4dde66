// The client receiver between two client media sessions on loopback UDP, timers in virtual
// time: the decoder is built on the source's first packet, a packet the network lost comes
// back over RTX on the secondary SSRC after our NACK and the NACK is cleared, FEC rebuilds the
// one loss of a group and clears its NACK, and intra requests reach the far encoder or the
// application's hook.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "Client/KemClientReceiver.h"
#include "Client/KemClientSender.h"
#include "Client/KemDecoderPlugIn.h"
#include "Client/KemMediaConnection.h"
#include "Client/testing/KemClientSessionTestSupport.h"
#include "Client/testing/KemClientTestPlugIns.h"
#include "RateShaper/KemRateShaperModule.h"
#include "Rtp/testing/KemRtpTestSupport.h"
#include "tests/peers/KemPeerProcess.h"
#include "tests/peers/KemTestPath.h"

namespace
{
using namespace kem_client_session_test;

constexpr uint32_t kSource = 100;
constexpr uint32_t kSecondary = 101;

// A decoder as a real one behaves towards its receiver: it records every packet and, when a
// primary packet shows a gap, asks for the missing ones at once.
struct NackingDecoderConfig
{
    std::mutex m;
    std::vector<KemClientTestDecodedPacket> packets;
    std::set<uint16_t> nacked;        // NACKs the receiver accepted
    std::set<uint16_t> pendingAtSend; // NACKs pending right after they were asked for
    std::atomic<uint32_t> constructed{0}, destructed{0};

    std::set<uint16_t> Sequences()
    {
        std::lock_guard<std::mutex> g(m);
        std::set<uint16_t> out;
        for (const auto& p : packets)
            out.insert(p.sequenceNumber);
        return out;
    }
    size_t Count()
    {
        std::lock_guard<std::mutex> g(m);
        return packets.size();
    }
};

struct NackingDecoder
{
    KemDecoderPlugInBase base;
    NackingDecoderConfig* config;
    bool started;
    uint16_t highest;
};

KemDecoderPlugInBase* NackingConstruct(const KemMediaSource*, const KemMedia* codec, KemClientReceiver* owner,
                                       void* data, KemAllocator* allocator);
void NackingDestruct(KemDecoderPlugInBase* base)
{
    NackingDecoder* d = reinterpret_cast<NackingDecoder*>(base);
    d->config->destructed++;
    KemAllocator* allocator = base->allocator;
    KemDecoderPlugInBaseDestruct(base);
    KemAllocatorDeallocate(allocator, d, sizeof *d);
}
void NackingDecode(KemDecoderPlugInBase* base, const KemRtpHeader* header, const KemMediaPayload* map)
{
    NackingDecoder* d = reinterpret_cast<NackingDecoder*>(base);
    KemClientTestDecodedPacket p;
    p.ssrc = header->ssrc;
    p.sequenceNumber = header->sequenceNumber;
    p.timestamp = header->timestamp;
    p.payloadType = header->payloadType;
    p.marker = header->marker;
    const KemKeyedDataBuffer* item = KemMediaPayloadFind(map, KEM_MEDIA_PAYLOAD_CODE_PACKET);
    if (item)
        p.payload.assign(item->data.data, item->data.data + item->data.length);
    std::vector<uint16_t> missing;
    if (!d->started)
    {
        d->started = true;
        d->highest = header->sequenceNumber;
    }
    else if ((int16_t)(header->sequenceNumber - d->highest) > 0)
    {
        for (uint16_t s = (uint16_t)(d->highest + 1); s != header->sequenceNumber; ++s)
            missing.push_back(s);
        d->highest = header->sequenceNumber;
    }
    {
        std::lock_guard<std::mutex> g(d->config->m);
        d->config->packets.push_back(std::move(p));
    }
    for (uint16_t s : missing)
    {
        const bool sent = KemDecoderPlugInSendNack(base, s);
        const bool pending = KemDecoderPlugInIsNackPending(base, s);
        std::lock_guard<std::mutex> g(d->config->m);
        if (sent)
            d->config->nacked.insert(s);
        if (pending)
            d->config->pendingAtSend.insert(s);
    }
}
uint32_t NackingWindow(KemDecoderPlugInBase*)
{
    return 1024;
}

const KemDecoderPlugIn* NackingDecoderPlugIn()
{
    static KemDecoderPlugIn table;
    static bool built = KemDecoderPlugInConstruct(
                            &table, &NackingConstruct, &NackingDestruct, &NackingDecode, nullptr,
                            [](KemDecoderPlugInBase*) -> uint32_t { return 3; }, [](KemDecoderPlugInBase*) {},
                            &NackingWindow) != nullptr;
    return built ? &table : nullptr;
}

KemDecoderPlugInBase* NackingConstruct(const KemMediaSource*, const KemMedia* codec, KemClientReceiver* owner,
                                       void* data, KemAllocator* allocator)
{
    NackingDecoder* d = static_cast<NackingDecoder*>(KemAllocatorAllocate(allocator, sizeof(NackingDecoder)));
    if (!d)
        return nullptr;
    if (!KemDecoderPlugInBaseConstruct(&d->base, NackingDecoderPlugIn(), codec, owner, allocator))
    {
        KemAllocatorDeallocate(allocator, d, sizeof *d);
        return nullptr;
    }
    d->config = static_cast<NackingDecoderConfig*>(data);
    d->started = false;
    d->highest = 0;
    d->config->constructed++;
    return &d->base;
}

// The port of a connection description's component, and the same address on another port.
uint16_t PortOf(const KemConnection* d, uint32_t component)
{
    for (uint32_t i = 0; i < KemVector_KemComponentSize(&d->components); ++i)
    {
        const KemComponent* c = KemVector_KemComponentAt(&d->components, i);
        if (c->id != component || KemVector_KemTransportAddressSize(&c->addresses) == 0)
            continue;
        char text[128];
        KemTransportAddressGetAddressAsStr(KemVector_KemTransportAddressAt(&c->addresses, 0), text, sizeof text);
        const char* colon = strrchr(text, ':');
        return colon ? (uint16_t)atoi(colon + 1) : 0;
    }
    return 0;
}

bool SetPort(KemConnection* d, uint32_t component, KemTransport* udp, uint16_t port)
{
    for (uint32_t i = 0; i < KemVector_KemComponentSize(&d->components); ++i)
    {
        KemComponent* c = KemVector_KemComponentAt(&d->components, i);
        if (c->id != component)
            continue;
        const std::string text = "127.0.0.1:" + std::to_string(port);
        KemTransportAddress a;
        if (!KemTransportAddressConstructFromString(&a, udp, text.c_str(), (uint32_t)text.size()))
            return false;
        KemVector_KemTransportAddress addresses;
        KemVector_KemTransportAddressConstructDefault(&addresses, Alloc());
        bool ok = KemVector_KemTransportAddressPushBack(&addresses, &a) && KemComponentSetAddresses(c, &addresses);
        KemVector_KemTransportAddressDestruct(&addresses);
        KemTransportAddressDestruct(&a);
        return ok;
    }
    return false;
}

class KemClientReceiverSession : public ClientSessionNetwork
{
protected:
    // Two sessions; a sends source 100 (secondary 101) to b's receiver through the lossy relay,
    // which drops a's datagrams of the given indexes; RTCP goes straight both ways.
    void Pair(bool fec, const std::string& drop)
    {
        a_ = NewSide(false);
        b_ = NewSide(false);
        ASSERT_TRUE(a_->built && b_->built);
        a_->videoEncoder.fec = fec;
        KemClientMediaSessionRegisterDecoderPlugIn(&b_->session, kVideoCodec, NackingDecoderPlugIn(), &decoder_);
        ASSERT_TRUE(AddConnections(a_, {KEM_CLIENT_MEDIA_TYPE_VIDEO}, false));
        ASSERT_TRUE(AddConnections(b_, {KEM_CLIENT_MEDIA_TYPE_VIDEO}, false));
        KemVector_KemConnection da, db;
        KemVector_KemConnectionConstructDefault(&da, Alloc());
        KemVector_KemConnectionConstructDefault(&db, Alloc());
        ASSERT_TRUE(KemClientMediaSessionGetConnections(&a_->session, &da));
        ASSERT_TRUE(KemClientMediaSessionGetConnections(&b_->session, &db));
        KemConnection* toB = KemVector_KemConnectionAt(&db, 0);
        ASSERT_TRUE(
            relay_.Start(KEM_LOSSY_RELAY, {"--target", std::to_string(PortOf(toB, KemComponentRtp)), "--drop", drop}));
        ASSERT_TRUE(SetPort(toB, KemComponentRtp, Udp(), relay_.port()));
        KemClientMediaSessionUpdateConnections(&a_->session, &db, true);
        KemClientMediaSessionUpdateConnections(&b_->session, &da, true);
        KemVector_KemConnectionDestruct(&da);
        KemVector_KemConnectionDestruct(&db);
        ASSERT_TRUE(RunUntil(
            [&]
            {
                return KemMediaConnectionIsReady(a_->session.connections[KEM_CLIENT_MEDIA_TYPE_VIDEO]) &&
                       KemMediaConnectionIsReady(b_->session.connections[KEM_CLIENT_MEDIA_TYPE_VIDEO]);
            }));
        receiver_ = AddRemoteSource(b_, KEM_CLIENT_MEDIA_TYPE_VIDEO, kSource, kSecondary);
        ASSERT_NE(nullptr, receiver_);
        KemClientSender* sender = AddLocalSource(a_, KEM_CLIENT_MEDIA_TYPE_VIDEO, kSource, kSecondary);
        ASSERT_NE(nullptr, sender);
        KemClientSenderSetFecEnabled(sender, fec);
        ASSERT_NE(nullptr, VideoEncoder(a_));
    }
    void SendFrames(uint32_t frames, uint32_t packets)
    {
        for (uint32_t i = 0; i < frames; ++i)
        {
            KemClientTestEncoderSendFrame(VideoEncoder(a_), packets, 300);
            Run(33 * kMs);
        }
    }
    // Every packet the decoder got is the source's, whole, under its own payload type.
    void ExpectIntact()
    {
        std::lock_guard<std::mutex> g(decoder_.m);
        for (const auto& p : decoder_.packets)
        {
            EXPECT_EQ(kSource, p.ssrc);
            EXPECT_EQ(kVideoPayloadType, p.payloadType);
            EXPECT_TRUE(KemClientTestPayloadIsIntact(p.payload.data(), (uint32_t)p.payload.size()));
        }
    }
    KemClientReceiverStatistics Statistics()
    {
        KemClientReceiverStatistics s;
        KemClientReceiverGetStatistics(receiver_, &s);
        return s;
    }
    void TearDown() override
    {
        relay_.Stop();
        ClientSessionNetwork::TearDown();
    }

    NackingDecoderConfig decoder_;
    KemPeerProcess relay_;
    Side* a_ = nullptr;
    Side* b_ = nullptr;
    KemClientReceiver* receiver_ = nullptr;
};

TEST_F(KemClientReceiverSession, NackedLossComesBackOverRtx)
{
    Pair(false, "5");
    SendFrames(5, 2);
    ASSERT_TRUE(RunUntil([&] { return decoder_.Count() >= 10; }));
    // The decoder was built for the source's first packet, and the payload types of its
    // retransmissions and FEC were found in the offer.
    EXPECT_EQ(1u, decoder_.constructed.load());
    EXPECT_NE(KEM_CLIENT_RECEIVER_PAYLOAD_TYPE_UNKNOWN, receiver_->rtxPayloadType);
    EXPECT_EQ(kFecPayloadType, receiver_->fecPayloadType);

    std::set<uint16_t> nacked, pendingAtSend;
    {
        std::lock_guard<std::mutex> g(decoder_.m);
        nacked = decoder_.nacked;
        pendingAtSend = decoder_.pendingAtSend;
    }
    ASSERT_EQ(1u, nacked.size());
    const uint16_t lost = *nacked.begin();
    EXPECT_EQ(nacked, pendingAtSend);
    const std::set<uint16_t> seen = decoder_.Sequences();
    EXPECT_EQ(10u, seen.size());
    EXPECT_EQ(1u, seen.count(lost));
    EXPECT_FALSE(KemClientReceiverIsNackPending(receiver_, lost));
    ExpectIntact();
    const KemClientReceiverStatistics s = Statistics();
    EXPECT_EQ(1u, s.newNacksSent);
    EXPECT_GE(s.nacksSent, 1u);
    EXPECT_GE(s.nackTrackerValueA, 1u); // the RTCP session's count of the source's NACKs
}

TEST_F(KemClientReceiverSession, FecRebuildsTheLossOfAGroupAndClearsItsNack)
{
    // Frames of three packets and their FEC packet: datagram 5 is the second frame's second.
    Pair(true, "5");
    SendFrames(3, 3);
    ASSERT_TRUE(RunUntil([&] { return decoder_.Count() >= 9; }));
    std::set<uint16_t> nacked, pendingAtSend;
    {
        std::lock_guard<std::mutex> g(decoder_.m);
        nacked = decoder_.nacked;
        pendingAtSend = decoder_.pendingAtSend;
    }
    ASSERT_EQ(1u, nacked.size());
    const uint16_t lost = *nacked.begin();
    EXPECT_EQ(nacked, pendingAtSend);
    EXPECT_EQ(9u, decoder_.Sequences().size());
    EXPECT_FALSE(KemClientReceiverIsNackPending(receiver_, lost));
    EXPECT_EQ(1u, Statistics().fecRecovered);
    ExpectIntact();
}

TEST_F(KemClientReceiverSession, IntraRequestsReachTheEncoderOrTheHook)
{
    Pair(false, "1000000");
    SendFrames(2, 1);
    ASSERT_TRUE(RunUntil([&] { return decoder_.Count() >= 2; }));
    KemClientTestEncoder* encoder = VideoEncoder(a_);
    const uint32_t before = encoder->firCount.load();
    EXPECT_TRUE(KemClientReceiverSendFir(receiver_));
    SendFrames(1, 1);
    ASSERT_TRUE(RunUntil([&] { return encoder->firCount.load() > before; }));
    EXPECT_TRUE(KemClientReceiverClearFir(receiver_));

    // With the application's hook the request goes to it instead, and only to it.
    static std::atomic<int> hookCalls{0};
    hookCalls = 0;
    b_->session.hooks.sendFir = [](KemClientMediaSession*, uint32_t ssrc)
    {
        EXPECT_EQ(kSource, ssrc);
        hookCalls++;
        return true;
    };
    EXPECT_TRUE(KemClientReceiverSendFir(receiver_));
    EXPECT_EQ(1, hookCalls.load());
    EXPECT_EQ(2u, Statistics().firsSent);
    EXPECT_TRUE(KemClientMediaSessionSendFir(&b_->session, KEM_CLIENT_MEDIA_TYPE_VIDEO, kSource));
    EXPECT_EQ(2, hookCalls.load());
    // A media type without connection asks nobody.
    EXPECT_FALSE(KemClientMediaSessionSendFir(&b_->session, KEM_CLIENT_MEDIA_TYPE_AUDIO, kSource));
    EXPECT_EQ(2, hookCalls.load());
}

// A port nobody listens on right now (the kernel's choice for a socket bound to port 0).
uint16_t FreeUdpPort()
{
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    uint16_t port = 0;
    if (fd >= 0 && bind(fd, (sockaddr*)&a, sizeof a) == 0 && getsockname(fd, (sockaddr*)&a, &n) == 0)
        port = ntohs(a.sin_port);
    if (fd >= 0)
        close(fd);
    return port;
}

// GStreamer sends a stream through rtprtxsend (AVPF, RTX on its own SSRC) through the lossy
// relay, which drops two packets; our decoder's NACKs make it retransmit them, the receiver
// unwraps the retransmissions of the secondary SSRC and clears the NACKs, and the decoder sees
// every packet of the stream.
TEST_F(KemClientReceiverSession, GstreamerRetransmitsWhatWeNack)
{
    if (!kem_rtp_test::HaveTool("gst-launch-1.0") || !kem_rtp_test::CommandSucceeds("gst-inspect-1.0 rtprtxsend"))
        GTEST_SKIP() << "gst-launch-1.0 with rtprtxsend not installed";
    constexpr uint32_t kMedia = 0x12345678, kRtx = 0x0BADCAFE;
    b_ = NewSide(false);
    ASSERT_TRUE(b_->built);
    KemClientMediaSessionRegisterDecoderPlugIn(&b_->session, kVideoCodec, NackingDecoderPlugIn(), &decoder_);
    ASSERT_TRUE(AddConnections(b_, {KEM_CLIENT_MEDIA_TYPE_VIDEO}, false));
    KemMedia rtx;
    ASSERT_TRUE(
        KemClientReceiverFindRtxPayloadType(&b_->session, KEM_CLIENT_MEDIA_TYPE_VIDEO, kVideoPayloadType, &rtx));
    const uint32_t rtxPayloadType = rtx.payloadType;
    KemMediaDestruct(&rtx);

    KemVector_KemConnection local;
    KemVector_KemConnectionConstructDefault(&local, Alloc());
    ASSERT_TRUE(KemClientMediaSessionGetConnections(&b_->session, &local));
    const uint16_t ourRtp = PortOf(KemVector_KemConnectionAt(&local, 0), KemComponentRtp);
    const uint16_t ourRtcp = PortOf(KemVector_KemConnectionAt(&local, 0), KemComponentRtcp);
    KemVector_KemConnectionDestruct(&local);
    ASSERT_TRUE(ourRtp && ourRtcp);
    ASSERT_TRUE(relay_.Start(KEM_LOSSY_RELAY, {"--target", std::to_string(ourRtp), "--drop", "20,21"}));

    // GStreamer's side as our session sees it: RTCP to its receiving port.
    const uint16_t gstRtcp = FreeUdpPort();
    KemVector_KemConnection remote;
    KemVector_KemConnectionConstructDefault(&remote, Alloc());
    KemConnection d;
    ASSERT_TRUE(BuildDescription(&d, Udp(), KEM_CLIENT_MEDIA_TYPE_VIDEO, false));
    ASSERT_TRUE(SetPort(&d, KemComponentRtp, Udp(), FreeUdpPort()));
    ASSERT_TRUE(SetPort(&d, KemComponentRtcp, Udp(), gstRtcp));
    ASSERT_TRUE(KemVector_KemConnectionPushBack(&remote, &d));
    KemConnectionDestruct(&d);
    KemClientMediaSessionUpdateConnections(&b_->session, &remote, true);
    KemVector_KemConnectionDestruct(&remote);
    ASSERT_TRUE(RunUntil([&] { return KemMediaConnectionIsReady(b_->session.connections[0]); }));
    receiver_ = AddRemoteSource(b_, KEM_CLIENT_MEDIA_TYPE_VIDEO, kMedia, kRtx);
    ASSERT_NE(nullptr, receiver_);

    kem_rtp_test::Child gst(
        {"gst-launch-1.0",
         "-q",
         "rtpbin",
         "name=b",
         "rtp-profile=avpf",
         "audiotestsrc",
         "is-live=true",
         "samplesperbuffer=160",
         "!",
         "mulawenc",
         "!",
         "rtppcmupay",
         "pt=96",
         "ssrc=" + std::to_string(kMedia),
         "!",
         "rtprtxsend",
         "payload-type-map=application/x-rtp-pt-map,96=(uint)" + std::to_string(rtxPayloadType),
         "ssrc-map=application/x-rtp-ssrc-map," + std::to_string(kMedia) + "=(uint)" + std::to_string(kRtx),
         "max-size-packets=1000",
         "!",
         "b.send_rtp_sink_0",
         "b.send_rtp_src_0",
         "!",
         "udpsink",
         "host=127.0.0.1",
         "port=" + std::to_string(relay_.port()),
         "sync=false",
         "async=false",
         "b.send_rtcp_src_0",
         "!",
         "udpsink",
         "host=127.0.0.1",
         "port=" + std::to_string(ourRtcp),
         "sync=false",
         "async=false",
         "udpsrc",
         "address=127.0.0.1",
         "port=" + std::to_string(gstRtcp),
         "!",
         "b.recv_rtcp_sink_0"});
    ASSERT_TRUE(gst.Started());

    // Until both losses are back and the stream has gone well past them.
    auto done = [&]
    {
        std::lock_guard<std::mutex> g(decoder_.m);
        if (decoder_.nacked.size() < 2 || decoder_.packets.size() < 60)
            return false;
        std::set<uint16_t> seen;
        for (const auto& p : decoder_.packets)
            seen.insert(p.sequenceNumber);
        for (uint16_t s : decoder_.nacked)
            if (!seen.count(s))
                return false;
        return true;
    };
    ASSERT_TRUE(RunUntil(done, kMs));
    gst.Stop();

    std::set<uint16_t> nacked;
    std::vector<KemClientTestDecodedPacket> packets;
    {
        std::lock_guard<std::mutex> g(decoder_.m);
        nacked = decoder_.nacked;
        packets = decoder_.packets;
    }
    EXPECT_EQ(2u, nacked.size());
    // Every number from the first packet on (offsets from the first, across a wrap). Each packet
    // the relay let through comes exactly once. A NACKed number may come more than once: the RTCP
    // session repeats a NACK that is still pending after its interval, and on a starved machine
    // GStreamer answers both before its first answer has cleared ours; the receiver hands every
    // retransmission on and it is the decoder that drops a number it already has.
    ASSERT_FALSE(packets.empty());
    const uint16_t first = packets.front().sequenceNumber;
    std::map<uint16_t, size_t> copies;
    std::string order;
    for (const auto& p : packets)
    {
        EXPECT_EQ(kMedia, p.ssrc);
        EXPECT_EQ(kVideoPayloadType, p.payloadType);
        EXPECT_EQ(160u, p.payload.size());
        const uint16_t offset = (uint16_t)(p.sequenceNumber - first);
        copies[offset]++;
        order += std::to_string(offset) + " ";
    }
    EXPECT_EQ((size_t)copies.rbegin()->first + 1, copies.size()) << "the decoder saw " << order;
    for (const auto& [offset, count] : copies)
    {
        if (!nacked.count((uint16_t)(first + offset)))
        {
            EXPECT_EQ(count, 1u) << "packet " << offset << " was not NACKed; the decoder saw " << order;
        }
    }
    for (uint16_t s : nacked)
    {
        EXPECT_FALSE(KemClientReceiverIsNackPending(receiver_, s));
    }
    EXPECT_EQ(2u, Statistics().newNacksSent);
}

// The rate shaper's clock (its "now") on a virtual clock while the record lives.
struct RateClock
{
    KemVirtualClock clock;
    RateClock() { KemRateShaperSetClock(clock.clock()); }
    ~RateClock() { KemRateShaperSetClock(nullptr); }
};

struct DecoderEvents
{
    std::mutex m;
    std::vector<std::pair<bool, KemDecoderPlugInBase*>> events; // added (true) or removed
};
DecoderEvents* g_events = nullptr;

// Hands one packet to the receiver as the session's dispatch does.
bool Feed(KemClientReceiver* receiver, uint32_t ssrc, uint8_t payloadType, uint16_t sequence,
          const std::string& payload)
{
    KemRtpHeader header;
    KemRtpHeaderConstruct(&header, Alloc());
    header.ssrc = ssrc;
    header.payloadType = payloadType;
    header.sequenceNumber = sequence;
    KemMediaPayload map;
    KemMediaPayloadConstruct(&map, Alloc());
    KemKeyedDataBuffer item;
    KemKeyedDataBufferConstructBytes(&item, KEM_MEDIA_PAYLOAD_CODE_PACKET, payload.data(), (uint32_t)payload.size(),
                                     Alloc());
    KemMediaPayloadInsert(&map, &item);
    KemKeyedDataBufferDestruct(&item);
    const bool decoded = KemClientReceiverReceivePacket(receiver, &header, &map);
    KemMediaPayloadDestruct(&map);
    KemRtpHeaderDestruct(&header);
    return decoded;
}

// The decoder follows the primary payload type: a packet of another type that the offer
// holds replaces it (reported removed, then the new one added) and the retransmission and FEC
// types are looked up again for it; a type the offer lacks leaves the decoder as it is.
TEST_F(KemClientReceiverSession, DecoderFollowsThePayloadType)
{
    DecoderEvents events;
    g_events = &events;
    RateClock rate;
    // The session's hooks write to events and its threads read the rate clock: the session goes
    // before they do, also when an assertion returns early.
    KemStopFirst closeFirst([&] {
        receiver_ = nullptr;
        b_ = nullptr;
        sides.clear();
        g_events = nullptr;
    });
    b_ = NewSide(false);
    ASSERT_TRUE(b_->built);
    b_->session.hooks.decoderCreated = [](KemClientMediaSession*, uint32_t ssrc, KemDecoderPlugInBase* d, void*, void*)
    {
        EXPECT_EQ(kSource, ssrc);
        std::lock_guard<std::mutex> g(g_events->m);
        g_events->events.emplace_back(true, d);
    };
    b_->session.hooks.decoderDestroyed = [](KemClientMediaSession*, uint32_t, KemDecoderPlugInBase* d, void*, void*)
    {
        std::lock_guard<std::mutex> g(g_events->m);
        g_events->events.emplace_back(false, d);
    };
    ASSERT_TRUE(AddConnections(b_, {KEM_CLIENT_MEDIA_TYPE_VIDEO}, false));
    KemMedia pcmu;
    ASSERT_TRUE(KemMediaConstruct(&pcmu, 0, "PCMU", Alloc()));
    pcmu.clockRate = 8000;
    ASSERT_TRUE(KemMediaConnectionAddMediaDescription(b_->session.connections[0], &pcmu));
    KemMediaDestruct(&pcmu);
    receiver_ = AddRemoteSource(b_, KEM_CLIENT_MEDIA_TYPE_VIDEO, kSource, kSecondary);
    ASSERT_NE(nullptr, receiver_);

    EXPECT_TRUE(Feed(receiver_, kSource, kVideoPayloadType, 1, "first"));
    EXPECT_EQ(1u, b_->videoDecoder.constructed.load());
    const uint32_t rtxPayloadType = receiver_->rtxPayloadType;
    EXPECT_NE(KEM_CLIENT_RECEIVER_PAYLOAD_TYPE_UNKNOWN, rtxPayloadType);
    EXPECT_EQ(kFecPayloadType, receiver_->fecPayloadType);
    EXPECT_TRUE(Feed(receiver_, kSecondary, (uint8_t)rtxPayloadType, 50, std::string("\x00\x02second", 8)));
    EXPECT_EQ(2u, b_->videoDecoder.PacketCount());

    EXPECT_TRUE(Feed(receiver_, kSource, 0, 3, "audio"));
    EXPECT_EQ(1u, b_->videoDecoder.destructed.load());
    EXPECT_EQ(1u, b_->audioDecoder.constructed.load());
    EXPECT_EQ(1u, b_->audioDecoder.PacketCount());
    EXPECT_EQ(0u, receiver_->decoderPayloadType);
    EXPECT_EQ(KEM_CLIENT_RECEIVER_PAYLOAD_TYPE_UNKNOWN, receiver_->rtxPayloadType); // none offered for PCMU
    EXPECT_EQ(kFecPayloadType, receiver_->fecPayloadType);

    {
        kem_rtp_test::LogCapture log;
        EXPECT_FALSE(Feed(receiver_, kSource, 111, 4, "unknown"));
        EXPECT_TRUE(log.Contains("Received unexpected payload type 111 from source 100"));
    }
    EXPECT_EQ(0u, b_->audioDecoder.destructed.load());
    EXPECT_TRUE(Feed(receiver_, kSource, 0, 5, "audio again"));
    EXPECT_EQ(2u, b_->audioDecoder.PacketCount());

    // A retransmission type offered later is found within a second, not on every packet.
    KemMedia added;
    ASSERT_TRUE(KemMediaConstructRtx(&added, 120, 8000, 0, Alloc()));
    ASSERT_TRUE(KemMediaConnectionAddMediaDescription(b_->session.connections[0], &added));
    KemMediaDestruct(&added);
    KemMedia offered;
    ASSERT_TRUE(KemClientReceiverFindRtxPayloadType(&b_->session, KEM_CLIENT_MEDIA_TYPE_VIDEO, 0, &offered));
    const uint32_t offeredType = offered.payloadType;
    KemMediaDestruct(&offered);
    EXPECT_TRUE(Feed(receiver_, kSource, 0, 6, "soon after"));
    EXPECT_EQ(KEM_CLIENT_RECEIVER_PAYLOAD_TYPE_UNKNOWN, receiver_->rtxPayloadType);
    rate.clock.Advance(KEM_TIME_NS_PER_S);
    EXPECT_TRUE(Feed(receiver_, kSource, 0, 7, "a second later"));
    EXPECT_EQ(offeredType, receiver_->rtxPayloadType);
    EXPECT_EQ(4u, b_->audioDecoder.PacketCount());
    {
        std::lock_guard<std::mutex> g(events.m);
        ASSERT_EQ(3u, events.events.size());
        EXPECT_TRUE(events.events[0].first);
        EXPECT_FALSE(events.events[1].first); // the old one goes before the new one comes
        EXPECT_EQ(events.events[0].second, events.events[1].second);
        EXPECT_TRUE(events.events[2].first);
        EXPECT_NE(events.events[0].second, events.events[2].second);
    }
}

// Without feedback (plain AVP) and without the application's hook an intra request has no way
// out: nothing is sent, the session says so, and the receiver still counts its request.
TEST_F(KemClientReceiverSession, IntraRequestWithoutFeedbackGoesNowhere)
{
    b_ = NewSide(false);
    ASSERT_TRUE(b_->built);
    KemConnection d;
    ASSERT_TRUE(BuildDescription(&d, Udp(), KEM_CLIENT_MEDIA_TYPE_VIDEO, false));
    d.profile = KemConnectionProfileAvp;
    KemMediaConnection* connection = KemClientMediaSessionCreateMediaConnection(&b_->session, &d);
    KemConnectionDestruct(&d);
    ASSERT_NE(nullptr, connection);
    ASSERT_EQ(1u, KemMediaConnectionGetFeedbackMode(connection));
    receiver_ = AddRemoteSource(b_, KEM_CLIENT_MEDIA_TYPE_VIDEO, kSource, kSecondary);
    ASSERT_NE(nullptr, receiver_);
    EXPECT_FALSE(KemClientMediaSessionSendFir(&b_->session, KEM_CLIENT_MEDIA_TYPE_VIDEO, kSource));
    EXPECT_TRUE(KemClientReceiverSendFir(receiver_));
    EXPECT_FALSE(KemMediaConnectionIsFirPending(connection, kSource));
    EXPECT_EQ(1u, Statistics().firsSent);
}

} // namespace
