// Send path of the client media session over loopback, timers in virtual time: the sender's
// pending-intra count, packet-cache marks and sent/dropped counts follow its packets through the
// shaper whichever way they leave, a FEC packet is encoded when it leaves and never marks a media packet, a
// packet whose connection was disabled meanwhile is freed unsent, and bandwidth reallocation
// runs every 100 ms once the connections are updated.
#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <string>

#include "Client/KemClientMediaSessionBitRate.h"
#include "KemClientMediaSessionSourcesTestSupport.h"
#include "Rtp/KemUlpFecRtp.h"

namespace
{

using namespace kem_session_sources_test;
using kem_client_session_test::ClientSessionNetwork;
using kem_client_session_test::kFecPayloadType;

constexpr uint32_t V = KEM_CLIENT_MEDIA_TYPE_VIDEO;

// RTP packets a session saw before dispatch, by its rtpObserver hook.
struct Seen
{
    uint32_t ssrc;
    uint8_t payloadType;
    uint16_t sequenceNumber;
    std::string payload;
};
std::mutex g_seenLock;
std::vector<Seen> g_seen;

bool Observe(KemClientMediaSession*, const KemRtpHeader* h, const KemDataBuffer* payload, bool, void*)
{
    std::lock_guard<std::mutex> g(g_seenLock);
    g_seen.push_back({h->ssrc, h->payloadType, h->sequenceNumber, std::string((const char*)payload->data, payload->length)});
    return false;
}

std::vector<Seen> SeenFrom(uint32_t ssrc)
{
    std::lock_guard<std::mutex> g(g_seenLock);
    std::vector<Seen> out;
    for (const Seen& s : g_seen)
        if (s.ssrc == ssrc)
            out.push_back(s);
    return out;
}

class KemClientMediaSessionSend : public ClientSessionNetwork
{
public:
    void SetUp() override
    {
        ClientSessionNetwork::SetUp();
        std::lock_guard<std::mutex> g(g_seenLock);
        g_seen.clear();
    }
    // Two connected sessions with video; a's source id started.
    bool Pair(uint32_t id, uint32_t secondaryId = 0)
    {
        a = NewSide(false);
        b = NewSide(false);
        if (!AddConnections(a, {V}, false) || !AddConnections(b, {V}, false) || !Connect(a, b))
            return false;
        b->session.hooks.rtpObserver = &Observe;
        sender = AddLocalSource(a, V, id, secondaryId);
        return sender != nullptr;
    }
    uint32_t SentRate() { return KemClientMediaSessionGetTrackerRate(&a->session, V, 2, clock.Now()); }
    KemClientSenderStatistics SenderStatistics()
    {
        KemMutexGuard g(&sender->lock);
        return sender->statistics;
    }

    Side* a = nullptr;
    Side* b = nullptr;
    KemClientSender* sender = nullptr;
};

TEST_F(KemClientMediaSessionSend, ShedIntraPacketsGiveTheirBookkeepingBack)
{
    ASSERT_TRUE(Pair(8001));
    ASSERT_GT(KemClientTestEncoderSendFrame(EncoderOf(sender), 3, 400), 0u);
    const uint16_t last = LastSequence(sender);
    EXPECT_EQ(IntraQueued(sender), 3u);
    EXPECT_EQ(QueuedMarks(sender, last, 3), std::vector<bool>(3, true));

    // The shaper sheds its NORM queue at the next wake-up.
    KemRateShaperRequestQueueFlush(KemClientMediaSessionGetRateShaper(&a->session, V), KemRateShaperPriorityNorm);
    Run(kMs);
    EXPECT_EQ(Queued(&a->session, V), 0u);
    EXPECT_EQ(IntraQueued(sender), 0u);
    EXPECT_EQ(QueuedMarks(sender, last, 3), std::vector<bool>(3, false));
    EXPECT_EQ(KemMediaConnectionGetPacketsSent(a->session.connections[V]), 0u);
    EXPECT_EQ(SentRate(), 0u);
    // The source's own count shows them dropped, not sent.
    EXPECT_EQ(SenderStatistics().packetsSent, 0u);
    EXPECT_EQ(SenderStatistics().packetsDropped, 3u);

    // Sent packets give it back the same way, and are counted.
    ASSERT_GT(KemClientTestEncoderSendFrame(EncoderOf(sender), 2, 400), 0u);
    const uint16_t next = LastSequence(sender);
    ASSERT_TRUE(RunUntil([&] { return SeenFrom(8001).size() == 2; }));
    EXPECT_EQ(QueuedMarks(sender, next, 2), std::vector<bool>(2, false));
    EXPECT_GT(SentRate(), 0u);
    EXPECT_EQ(SenderStatistics().packetsSent, 2u);
    EXPECT_EQ(SenderStatistics().packetsDropped, 3u);
    EXPECT_EQ(SenderStatistics().packetsRefused, 0u);
}

TEST_F(KemClientMediaSessionSend, FecPacketLeavesEncodedAndMarksNoMediaPacket)
{
    ASSERT_TRUE(Pair(8101, 8102));
    KemClientSenderSetFecEnabled(sender, true);
    a->videoEncoder.fec = true;
    KemClientTestEncoder* encoder = EncoderOf(sender);
    ASSERT_GT(KemClientTestEncoderSendFrame(encoder, 3, 300), 0u);
    const uint16_t first = (uint16_t)(LastSequence(sender) - 2);
    ASSERT_TRUE(RunUntil([&] { return SeenFrom(8102).size() == 1 && SeenFrom(8101).size() == 3; }));

    // The FEC packet protects the three media packets of the frame.
    Seen fec = SeenFrom(8102)[0];
    EXPECT_EQ(fec.payloadType, kFecPayloadType);
    ASSERT_GT(fec.payload.size(), (size_t)KEM_ULP_FEC_HEADER_SIZE);
    KemDataBuffer bytes;
    ASSERT_NE(KemDataBufferConstruct(&bytes, (uint32_t)fec.payload.size(), Alloc()), nullptr);
    memcpy(bytes.data, fec.payload.data(), fec.payload.size());
    KemDataBufferSetLength(&bytes, (uint32_t)fec.payload.size());
    KemUlpFecPacket parsed;
    ASSERT_NE(KemUlpFecPacketConstructFromPayload(&parsed, &bytes, Alloc()), nullptr);
    EXPECT_EQ(parsed.snBase, first);
    for (uint16_t i = 0; i < 3; ++i)
        EXPECT_TRUE(KemUlpFecPacketIsProtected(&parsed, (uint16_t)(first + i)));
    KemUlpFecPacketDestruct(&parsed);
    KemDataBufferDestruct(&bytes);

    // The next FEC packet's sequence number (of the secondary stream) equals that of the first
    // media packet, whose cache entry it must leave alone while it waits.
    {
        KemMutexGuard g(&sender->lock);
        sender->secondaryHeader.header.sequenceNumber = (uint16_t)(first - 1);
    }
    ASSERT_GT(KemClientTestEncoderSendFrame(encoder, 2, 300), 0u);
    EXPECT_EQ(Queued(&a->session, V), 3u);
    EXPECT_EQ(QueuedMarks(sender, first, 1), std::vector<bool>{false});
    EXPECT_EQ(QueuedMarks(sender, LastSequence(sender), 2), std::vector<bool>(2, true));
    ASSERT_TRUE(RunUntil([&] { return SeenFrom(8102).size() == 2; }));
    EXPECT_EQ(QueuedMarks(sender, LastSequence(sender), 2), std::vector<bool>(2, false));
}

TEST_F(KemClientMediaSessionSend, PacketsOfADisabledConnectionAreFreedUnsent)
{
    ASSERT_TRUE(Pair(8201));
    KemMediaConnection* video = a->session.connections[V];
    ASSERT_GT(KemClientTestEncoderSendFrame(EncoderOf(sender), 2, 400), 0u);
    const uint16_t last = LastSequence(sender);
    KemMediaConnectionDisable(video);
    Run(50 * kMs);
    EXPECT_EQ(Queued(&a->session, V), 0u);
    EXPECT_EQ(KemMediaConnectionGetPacketsSent(video), 0u);
    EXPECT_EQ(SentRate(), 0u);
    EXPECT_EQ(SenderStatistics().packetsSent, 0u);
    EXPECT_EQ(SenderStatistics().packetsDropped, 2u);
    EXPECT_EQ(IntraQueued(sender), 0u);
    EXPECT_EQ(QueuedMarks(sender, last, 2), std::vector<bool>(2, false));
}

// A connection destroyed while its packets wait in the shaper: they go to the drop callback
// with their bookkeeping, none is sent through the freed connection, and the shaper takes
// packets again.
TEST_F(KemClientMediaSessionSend, DestroyingAConnectionDropsItsQueuedPackets)
{
    ASSERT_TRUE(Pair(8203));
    ASSERT_GT(KemClientTestEncoderSendFrame(EncoderOf(sender), 2, 400), 0u);
    const uint16_t last = LastSequence(sender);
    ASSERT_GT(Queued(&a->session, V), 0u);
    ASSERT_TRUE(KemClientMediaSessionDestroyMediaConnection(&a->session, V));
    EXPECT_EQ(Queued(&a->session, V), 0u);
    EXPECT_EQ(IntraQueued(sender), 0u);
    EXPECT_EQ(QueuedMarks(sender, last, 2), std::vector<bool>(2, false));
    Run(50 * kMs);
    EXPECT_TRUE(SeenFrom(8203).empty());
    EXPECT_FALSE(a->session.slots[V].shaper.stopped.load());
}

TEST_F(KemClientMediaSessionSend, ReallocationRunsEvery100MsOnceConnectionsAreUpdated)
{
    a = NewSide(false);
    b = NewSide(false);
    ASSERT_TRUE(AddConnections(a, {V}, false) && AddConnections(b, {V}, false));
    KemClientMediaSession* s = &a->session;
    sender = AddLocalSource(a, V, 8301);
    ASSERT_NE(sender, nullptr);
    // Starting the source divided the whole bandwidth once.
    const uint32_t atStart = KemClientMediaSessionGetShaperBandwidth(s, V);
    EXPECT_EQ(atStart, KEM_CLIENT_DEFAULT_BANDWIDTH);

    // Before the connections are updated nothing runs on its own.
    KemClientMediaSessionSetPeerBandwidth(s, 500000);
    Run(500 * kMs);
    EXPECT_EQ(KemClientMediaSessionGetShaperBandwidth(s, V), atStart);

    ASSERT_TRUE(Connect(a, b));
    struct Case
    {
        uint32_t peer;
    } cases[] = {{300000}, {700000}, {120000}};
    for (const Case& c : cases)
    {
        KemClientMediaSessionSetPeerBandwidth(s, c.peer);
        Run(100 * kMs);
        // Video alone takes the whole allowance and its encoder aims at it.
        EXPECT_EQ(KemClientMediaSessionGetShaperBandwidth(s, V), c.peer);
        EXPECT_EQ(s->targetEncodeBitRate[V], c.peer);
        EXPECT_EQ(EncoderOf(sender)->targetBitRate.load(), c.peer);
    }
}

TEST_F(KemClientMediaSessionSend, AudioGoesStraightToItsConnectionCountedByPriority)
{
    constexpr uint32_t A = KEM_CLIENT_MEDIA_TYPE_AUDIO;
    a = NewSide(false);
    b = NewSide(false);
    ASSERT_TRUE(AddConnections(a, {A}, false) && AddConnections(b, {A}, false) && Connect(a, b));
    b->session.hooks.rtpObserver = &Observe;
    sender = AddLocalSource(a, A, 8401);
    ASSERT_NE(sender, nullptr);
    KemClientMediaSession* s = &a->session;
    struct Case
    {
        const char* what;
        bool captured;
    } cases[] = {{"a packet made outside the frame flow counts as high priority", false},
                 {"a captured packet is counted as offered before it goes", true}};
    uint16_t seq = 100;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        KemRtpHeader h;
        KemRtpHeaderConstruct(&h, Alloc());
        h.ssrc = 8401;
        h.sequenceNumber = ++seq;
        KemDataBuffer p;
        KemDataBufferConstruct(&p, 160, Alloc());
        memset(p.data, 0x7F, 160);
        KemDataBufferSetLength(&p, 160);
        const uint32_t offered = (160 + KemRtpHeaderGetSize(&h) + 28) * 8;
        const uint32_t bytes = ::KemClientMediaSessionSend(s, A, &h, nullptr, &p, nullptr,
                                                         c.captured ? clock.Now() : INT64_MAX, false, 0, 0, seq);
        KemDataBufferDestruct(&p);
        KemRtpHeaderDestruct(&h);
        ASSERT_GT(bytes, 160u + 12 + 28);
        // Nothing waits in a shaper: it is on the wire already.
        ASSERT_TRUE(kem_client_session_test::WaitUntil([&] { return SeenFrom(8401).size() == (size_t)(seq - 100); }));
        const KemTime now = clock.Now();
        EXPECT_EQ(KemClientMediaSessionGetTrackerRate(s, A, KemClientMediaSessionTrackerSent, now), bytes * 8);
        EXPECT_EQ(KemClientMediaSessionGetTrackerRate(s, KEM_CLIENT_MEDIA_TYPE_ALL, 0, now), bytes * 8);
        EXPECT_EQ(KemClientMediaSessionGetTrackerRate(s, A, KemClientMediaSessionTrackerSentHigh, now),
                  c.captured ? 0u : bytes * 8);
        EXPECT_EQ(KemClientMediaSessionGetTrackerRate(s, A, KemClientMediaSessionTrackerOffered, now),
                  c.captured ? offered : 0u);
        Run(2000 * kMs); // the one-second windows empty
    }
}

} // namespace
