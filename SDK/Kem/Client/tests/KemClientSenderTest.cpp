// The client sender on its own, in virtual time: packet numbering, caching, NACK answers (RTX,
// intra requests, pacing by the round-trip time, the shaper's queued mark), FIR pacing, FEC on
// the secondary stream, the first-send bandwidth raise, receiver reports, the retransmission
// payload and audio-level element writers, and construction under a failing allocator.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <cstring>

#include "Client/KemClientSender.h"
#include "Client/tests/KemClientSenderTestSupport.h"
#include "Os/KemRandom.h"
#include "Os/testing/KemTestAllocator.h"
#include "Rtp/KemUlpFecRtp.h"
#include "Rtp/testing/KemRtpTestSupport.h"

namespace
{
using namespace kem_sender_test;
using kem_rtp_test::LogCapture;

::testing::Environment* const g_env = ::testing::AddGlobalTestEnvironment(new Env);

const KemTime kMs = 1000000;

std::vector<uint8_t> Bytes(std::initializer_list<uint8_t> list)
{
    return std::vector<uint8_t>(list);
}

TEST(KemClientSenderRtpState, StartsRandomWithinHalfTheSequenceSpaceAndMasksTheSsrc)
{
    bool sawDifferentStarts = false;
    uint16_t firstSequence = 0;
    for (int i = 0; i < 16; ++i)
    {
        KemClientSenderRtpState state;
        ASSERT_NE(KemClientSenderRtpStateConstruct(&state, KemAllocatorGetDefault()), nullptr);
        EXPECT_LT(state.initialSequence, 32768u);
        EXPECT_EQ(state.header.sequenceNumber, state.initialSequence);
        EXPECT_EQ(state.header.timestamp, state.initialTimestamp);
        if (i == 0)
            firstSequence = state.initialSequence;
        else if (state.initialSequence != firstSequence)
            sawDifferentStarts = true;

        const struct
        {
            uint32_t value, mask;
        } cases[] = {{0xDEADBEEF, 0xFFFFFFFF}, {0x12345678, 0xFFFF0000}, {0xCAFEF00D, 0x0000FF00}};
        for (const auto& c : cases)
        {
            ASSERT_TRUE(KemClientSenderRtpStateSetSsrc(&state, c.value, c.mask));
            EXPECT_EQ(state.header.ssrc & c.mask, c.value & c.mask);
        }
        KemClientSenderRtpStateDestruct(&state);
    }
    EXPECT_TRUE(sawDifferentStarts);
}

TEST(KemClientSenderWriters, AudioLevelElementAndRetransmissionPayload)
{
    KemAllocator* allocator = KemAllocatorGetDefault();
    // Voice at -30 dBov is 0x9E; the element is id 6, length 1, padded to four bytes.
    KemDataBuffer extension;
    KemDataBufferConstruct(&extension, 0, allocator);
    KemClientSenderAudioLevel level = {30, 1};
    ASSERT_TRUE(KemClientSenderAddAudioLevel(&level, &extension, 6, allocator));
    ASSERT_EQ(extension.length, 4u);
    EXPECT_EQ(std::vector<uint8_t>(extension.data, extension.data + 4), Bytes({0x60, 0x9E, 0, 0}));
    // Silence at -127 dBov; identifiers outside 1..14 write nothing.
    level = {127, 0};
    KemDataBuffer silent;
    KemDataBufferConstruct(&silent, 0, allocator);
    ASSERT_TRUE(KemClientSenderAddAudioLevel(&level, &silent, 14, allocator));
    EXPECT_EQ(std::vector<uint8_t>(silent.data, silent.data + 2), Bytes({0xE0, 0x7F}));
    for (uint32_t id : {0u, 15u})
        EXPECT_FALSE(KemClientSenderAddAudioLevel(&level, &extension, id, allocator));
    KemDataBufferDestruct(&silent);
    KemDataBufferDestruct(&extension);

    // The retransmission payload: original sequence number big-endian, then the payload.
    KemRtpPacketCacheEntry entry;
    KemRtpPacketCacheEntryConstruct(&entry, allocator);
    entry.header.sequenceNumber = 0xABCD;
    KemMediaPayload map;
    ASSERT_TRUE(KemMediaPayloadConstruct(&map, allocator));
    const uint8_t original[] = {1, 2, 3};
    KemKeyedDataBuffer item;
    ASSERT_TRUE(KemKeyedDataBufferConstructBytes(&item, KEM_MEDIA_PAYLOAD_CODE_PACKET, original, 3, allocator));
    ASSERT_TRUE(KemMediaPayloadInsert(&map, &item));
    KemKeyedDataBufferDestruct(&item);
    KemDataBuffer rtx;
    KemDataBufferConstruct(&rtx, 0, allocator);
    EXPECT_FALSE(KemRtxPayloadWrite(&entry, &rtx, allocator)); // no payload stored
    entry.payload = &map;
    ASSERT_TRUE(KemRtxPayloadWrite(&entry, &rtx, allocator));
    EXPECT_EQ(std::vector<uint8_t>(rtx.data, rtx.data + rtx.length), Bytes({0xAB, 0xCD, 1, 2, 3}));
    entry.payload = nullptr;
    KemDataBufferDestruct(&rtx);
    KemMediaPayloadDestruct(&map);
    KemRtpPacketCacheEntryDestruct(&entry);
}

TEST(KemClientSenderConstruct, EveryFailingAllocationUndoesWhatWasBuilt)
{
    KemMediaSource source;
    KemMediaSourceConstruct(&source, KemMediaTypeVideo, kSsrc, KemAllocatorGetDefault());
    source.secondaryId = kSecondarySsrc;
    source.hasSecondaryId = 1;
    bool built = false;
    for (uint64_t n = 1; n < 64 && !built; ++n)
    {
        KemTestAllocator allocator;
        allocator.FailAt(n);
        KemClientSender* sender = KemClientSenderCreate(&source, nullptr, nullptr, allocator.get());
        if (sender)
        {
            built = true;
            EXPECT_EQ(sender->primaryHeader.header.ssrc, kSsrc);
            EXPECT_EQ(sender->secondaryHeader.header.ssrc, kSecondarySsrc);
            EXPECT_EQ(sender->payloadType, KEM_CLIENT_SENDER_NO_PAYLOAD_TYPE);
            EXPECT_EQ(sender->maxBitRateOverride, -1);
            EXPECT_TRUE(KemClientSenderRelease(sender));
        }
        EXPECT_EQ(allocator.LiveBlocks(), 0u) << "after failing allocation " << n;
        EXPECT_EQ(allocator.BadFrees(), 0u);
    }
    EXPECT_TRUE(built);
    KemMediaSourceDestruct(&source);
}

class KemClientSenderTest : public SenderFixture
{
protected:
    // Sends frames of packets packets each; returns the packets captured by this call.
    std::vector<SentPacket> SendFrames(uint32_t frames, uint32_t packets, uint32_t size = 100)
    {
        const size_t before = capture_.packets().size();
        for (uint32_t f = 0; f < frames; ++f)
            EXPECT_GT(KemClientTestEncoderSendFrame(encoder(), packets, size), 0u);
        return std::vector<SentPacket>(capture_.packets().begin() + before, capture_.packets().end());
    }
    size_t Sent() { return capture_.packets().size(); }
};

TEST_F(KemClientSenderTest, NumbersCachesAndCountsThePrimaryStream)
{
    const std::vector<SentPacket> sent = SendFrames(2, 3);
    ASSERT_EQ(sent.size(), 6u);
    for (size_t i = 0; i < sent.size(); ++i)
    {
        EXPECT_EQ(sent[i].ssrc, kSsrc);
        EXPECT_EQ(sent[i].payloadType, kPayloadType);
        EXPECT_EQ((uint16_t)(sent[i].sequenceNumber - sent[0].sequenceNumber), i);
        EXPECT_EQ(sent[i].timestamp - sent[0].timestamp, i < 3 ? 0u : 3000u);
        EXPECT_EQ(sent[i].marker, i % 3 == 2);
        EXPECT_EQ(sent[i].intra, i < 3); // the first frame is an intra picture
        EXPECT_EQ(sent[i].realSequence, sent[i].sequenceNumber);
        EXPECT_EQ(KemClientTestPayloadNumber(sent[i].payload.data(), sent[i].payload.size()), i);
        const KemRtpPacketCacheEntry* entry = KemRtpPacketCacheGetEntry(&sender_->packetCache, sent[i].sequenceNumber);
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(entry->state, (uint32_t)KemRtpPacketCacheHeaderAndPayload);
        EXPECT_EQ(entry->streamStart, i == 0);
        EXPECT_EQ(entry->firstSendTime, clock_.Now());
    }
    EXPECT_EQ(sender_->statistics.packetsSent, 6u);
    EXPECT_EQ(sender_->statistics.packetsCached, 6u);
    EXPECT_EQ(sender_->statistics.intraStartPackets, 1u);
    EXPECT_EQ(sender_->statistics.payloadBytesSent, 600u);
    EXPECT_TRUE(KemClientSenderIsActive(sender_));
    KemClientSenderSetPaused(sender_, true);
    EXPECT_FALSE(KemClientSenderIsActive(sender_));
}

// A packet the session takes no byte of is counted as refused, not as sent.
TEST_F(KemClientSenderTest, PacketsTheSessionRefusesAreCountedApart)
{
    SendFrames(1, 2);
    KemClientSenderSetTransmit(
        sender_,
        [](void*, uint32_t, const KemRtpHeader*, const KemDataBuffer*, const KemDataBuffer*,
           const KemVector_KemUlpFecPacketRef*, KemTime, bool, uint32_t, uint32_t, uint16_t) -> uint32_t { return 0; },
        nullptr);
    EXPECT_EQ(KemClientTestEncoderSendFrame(encoder(), 3, 100), 0u);
    EXPECT_EQ(sender_->statistics.packetsSent, 2u);
    EXPECT_EQ(sender_->statistics.packetsRefused, 3u);
    EXPECT_EQ(sender_->statistics.packetsDropped, 0u);
}

// A new encoder is told its settings outside the sender lock: an encoder may hold its own
// locks while it hands packets to the sender, which takes that lock.
TEST_F(KemClientSenderTest, NewEncoderIsSetUpOutsideTheSenderLock)
{
    std::atomic<uint32_t> asked{0}, locked{0};
    config_.onQuery = [&] {
        ++asked;
        if (!KemClientTestLockFreeForOthers(&sender_->lock))
            ++locked;
    };
    KemClientSenderSetTargetBitRate(sender_, 300000);
    InstallEncoder();
    config_.onQuery = nullptr;
    EXPECT_GT(asked.load(), 0u);
    EXPECT_EQ(0u, locked.load());
    EXPECT_EQ(encoder()->targetBitRate.load(), 300000u);
}

// A source without a separate RTX SSRC: with RTX negotiated it still resends the original
// packet on the primary SSRC (an RTX packet would have no SSRC of its own to go out with, and went
// out with 0), and the originals sent after one are still kept and answered.
class KemClientSenderWithoutSecondary : public KemClientSenderTest
{
protected:
    void SetUp() override
    {
        withSecondary_ = false;
        KemClientSenderTest::SetUp();
    }
};

TEST_F(KemClientSenderWithoutSecondary, OriginalsAfterARetransmissionStayCached)
{
    UseRtx();
    SetRtt(100000);
    const std::vector<SentPacket> first = SendFrames(1, 4, 60);
    // The RTX numbers run apart from the primary ones, as their random starts make them.
    sender_->secondaryHeader.header.sequenceNumber = (uint16_t)(first[0].sequenceNumber + 10000);
    clock_.Advance(200 * kMs);
    KemClientSenderProcessNack(sender_, first[1].sequenceNumber);
    ASSERT_EQ(Sent(), 5u);
    const SentPacket again = capture_.packets().back();
    EXPECT_EQ(again.ssrc, kSsrc);
    EXPECT_EQ(again.payloadType, kPayloadType);
    EXPECT_EQ(again.sequenceNumber, first[1].sequenceNumber);
    EXPECT_EQ(again.payload, first[1].payload);
    const std::vector<SentPacket> next = SendFrames(1, 3, 60);
    for (const SentPacket& p : next)
    {
        const KemRtpPacketCacheEntry* entry = KemRtpPacketCacheGetEntry(&sender_->packetCache, p.sequenceNumber);
        ASSERT_NE(entry, nullptr) << p.sequenceNumber;
        EXPECT_EQ(entry->state, (uint32_t)KemRtpPacketCacheHeaderAndPayload);
    }
    const uint32_t firs = encoder()->firCount;
    clock_.Advance(200 * kMs);
    KemClientSenderProcessNack(sender_, next[2].sequenceNumber);
    ASSERT_EQ(Sent(), 9u);
    EXPECT_EQ(capture_.packets().back().realSequence, next[2].sequenceNumber);
    EXPECT_EQ(encoder()->firCount, firs);
}

TEST_F(KemClientSenderTest, NackAnswersFollowAgeRoundTripTimeAndTheShaperQueue)
{
    UseRtx();
    SetRtt(100000); // 100 ms
    const std::vector<SentPacket> sent = SendFrames(1, 4, 60);
    const uint16_t first = sent[0].sequenceNumber;
    const uint32_t firs = encoder()->firCount;

    // Resent over RTX on the secondary SSRC, the original number in front.
    clock_.Advance(1000 * kMs);
    KemClientSenderProcessNack(sender_, first);
    ASSERT_EQ(Sent(), 5u);
    const SentPacket rtx = capture_.packets().back();
    EXPECT_EQ(rtx.ssrc, kSecondarySsrc);
    EXPECT_EQ(rtx.payloadType, kRtxPayloadType);
    EXPECT_EQ(rtx.timestamp, sent[0].timestamp);
    EXPECT_EQ(rtx.sendTime, INT64_MAX);
    EXPECT_EQ(rtx.packetClass, KEM_CLIENT_SENDER_RETRANSMISSION_CLASS);
    EXPECT_EQ(rtx.realSequence, first);
    ASSERT_EQ(rtx.payload.size(), sent[0].payload.size() + 2);
    EXPECT_EQ(rtx.payload[0] << 8 | rtx.payload[1], first);
    EXPECT_TRUE(std::equal(sent[0].payload.begin(), sent[0].payload.end(), rtx.payload.begin() + 2));

    // A repeat within one round trip is ignored; after it the packet goes again, numbered on.
    clock_.Advance(60 * kMs);
    KemClientSenderProcessNack(sender_, first);
    EXPECT_EQ(Sent(), 5u);
    clock_.Advance(50 * kMs);
    KemClientSenderProcessNack(sender_, first);
    ASSERT_EQ(Sent(), 6u);
    EXPECT_EQ((uint16_t)(capture_.packets().back().sequenceNumber - rtx.sequenceNumber), 1);

    // While a copy waits in the rate shaper the NACK is not answered.
    KemClientSenderNoteQueued(sender_, (uint16_t)(first + 1), false, false);
    KemClientSenderProcessNack(sender_, (uint16_t)(first + 1));
    EXPECT_EQ(Sent(), 6u);
    KemClientSenderNoteDequeued(sender_, (uint16_t)(first + 1), false, false, 0);
    KemClientSenderProcessNack(sender_, (uint16_t)(first + 1));
    EXPECT_EQ(Sent(), 7u);

    // 4.9 s after the first send it is still resent; 5.1 s after, the encoder sends an intra picture.
    clock_.Set(sent[0].sendTime + 4900 * kMs);
    KemClientSenderProcessNack(sender_, (uint16_t)(first + 2));
    EXPECT_EQ(Sent(), 8u);
    EXPECT_EQ(encoder()->firCount, firs);
    clock_.Set(sent[0].sendTime + 5100 * kMs);
    KemClientSenderProcessNack(sender_, (uint16_t)(first + 3));
    EXPECT_EQ(Sent(), 8u);
    EXPECT_EQ(encoder()->firCount, firs + 1);

    EXPECT_EQ(sender_->statistics.nacksReceived, 7u);
    EXPECT_EQ(sender_->statistics.packetsNacked, 4u);
    EXPECT_EQ(sender_->statistics.packetsRetransmitted, 3u);
}

// The send path marks a packet's cache entry as queued while it feeds it to the rate shaper, in
// the middle of the hand-over: the entry must already exist then, or the mark is lost and the
// NACK answered with a duplicate of a packet still waiting.
TEST_F(KemClientSenderTest, TheQueuedMarkSetDuringTheHandOverHoldsOffNacks)
{
    struct Feed
    {
        Capture* capture;
        KemClientSender* sender;
        static uint32_t Transmit(void* context, uint32_t type, const KemRtpHeader* header,
                                 const KemDataBuffer* extension, const KemDataBuffer* payload,
                                 const KemVector_KemUlpFecPacketRef* fecList, KemTime sendTime, bool intra,
                                 uint32_t packetClass, uint32_t priority, uint16_t realSequence)
        {
            auto* self = static_cast<Feed*>(context);
            KemClientSenderNoteQueued(self->sender, realSequence, intra, false);
            return Capture::Transmit(self->capture, type, header, extension, payload, fecList, sendTime, intra,
                                     packetClass, priority, realSequence);
        }
    } feed = {&capture_, sender_};
    KemClientSenderSetTransmit(sender_, &Feed::Transmit, &feed);
    const std::vector<SentPacket> sent = SendFrames(1, 2);
    KemClientSenderSetTransmit(sender_, &Capture::Transmit, &capture_);
    KemClientSenderProcessNack(sender_, sent[1].sequenceNumber);
    EXPECT_EQ(Sent(), 2u);
    EXPECT_EQ(sender_->intraPacketsQueued, 2u);
    KemClientSenderNoteDequeued(sender_, sent[1].sequenceNumber, true, false, clock_.Now());
    KemClientSenderProcessNack(sender_, sent[1].sequenceNumber);
    EXPECT_EQ(Sent(), 3u);
}

TEST_F(KemClientSenderTest, NackWithoutRtxResendsTheOriginalAndHonoursTheEncoder)
{
    const std::vector<SentPacket> sent = SendFrames(1, 2);
    KemClientSenderProcessNack(sender_, sent[1].sequenceNumber);
    ASSERT_EQ(Sent(), 3u);
    const SentPacket again = capture_.packets().back();
    EXPECT_EQ(again.ssrc, kSsrc);
    EXPECT_EQ(again.sequenceNumber, sent[1].sequenceNumber);
    EXPECT_EQ(again.payloadType, kPayloadType);
    EXPECT_EQ(again.payload, sent[1].payload);

    config_.retransmissionWanted = false;
    clock_.Advance(2000 * kMs);
    LogCapture logs;
    KemClientSenderProcessNack(sender_, sent[0].sequenceNumber);
    EXPECT_EQ(Sent(), 3u);
    EXPECT_TRUE(logs.Contains("encoder plug-in indicated NACK not necessary"));
}

TEST_F(KemClientSenderTest, NackForUncachedPacketsIgnoresThoseBeforeAStreamStart)
{
    const std::vector<SentPacket> first = SendFrames(2, 2);
    KemClientSenderProcessFir(sender_, 1); // the next frame starts a new stream
    const std::vector<SentPacket> second = SendFrames(1, 2);
    ASSERT_TRUE(second[0].intra);
    const uint32_t firs = encoder()->firCount;
    LogCapture logs;
    // Sent before the newest stream start: dropped from the window, ignored.
    KemClientSenderProcessNack(sender_, first[0].sequenceNumber);
    EXPECT_TRUE(logs.Contains("before most recent stream start packet"));
    EXPECT_EQ(encoder()->firCount, firs);
    // Never sent at all: the encoder is asked for an intra picture.
    KemClientSenderProcessNack(sender_, (uint16_t)(second[1].sequenceNumber + 100));
    EXPECT_TRUE(logs.Contains("not tracked in sender cache.  Telling encoder to send Intra."));
    EXPECT_EQ(encoder()->firCount, firs + 1);
    EXPECT_EQ(Sent(), 6u);
}

TEST_F(KemClientSenderTest, FirsRepeatingOneNumberWithinTwoRoundTripsReachTheEncoderOnce)
{
    SetRtt(200000); // 200 ms: repeats of one number are ignored for 400 ms
    const uint32_t base = encoder()->firCount;
    const struct
    {
        KemTime advance;
        uint8_t seq;
        uint32_t firs; // total accepted after the call
    } steps[] = {
        {0, 7, 1},            // accepted
        {100 * kMs, 7, 1},    // a repeat within 2 x rtt
        {290 * kMs, 7, 1},    // 390 ms after the first: still a repeat
        {0, 8, 2},            // a new number at once
        {300 * kMs, 8, 2},    // a repeat of 8
        {101 * kMs, 8, 3},    // 401 ms after the accepted 8: a new request
    };
    for (const auto& s : steps)
    {
        clock_.Advance(s.advance);
        KemClientSenderProcessFir(sender_, s.seq);
        EXPECT_EQ(encoder()->firCount - base, s.firs) << "seq " << (int)s.seq;
    }
    EXPECT_EQ(sender_->statistics.firsAccepted, 3u);
}

TEST_F(KemClientSenderTest, FirsAreIgnoredWhileIntraPacketsWaitOrTheSourceIsDisabled)
{
    const uint32_t base = encoder()->firCount;
    KemClientSenderNoteQueued(sender_, 1, true, false);
    KemClientSenderProcessFir(sender_, 1);
    EXPECT_EQ(encoder()->firCount, base);
    KemClientSenderNoteDequeued(sender_, 1, true, false, clock_.Now());
    KemClientSenderSetEnabled(sender_, false);
    KemClientSenderProcessFir(sender_, 2);
    EXPECT_EQ(encoder()->firCount, base);
    KemClientSenderSetEnabled(sender_, true);
    KemClientSenderProcessFir(sender_, 3);
    EXPECT_EQ(encoder()->firCount, base + 1);
}

TEST_F(KemClientSenderTest, FecPacketsProtectAFrameOnTheSecondaryStreamAndRecoverALoss)
{
    UseFec();
    const std::vector<SentPacket> sent = SendFrames(1, 3, 80);
    ASSERT_EQ(sent.size(), 4u);
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_EQ(sent[i].ssrc, kSsrc);
        ASSERT_EQ(sent[i].fec.size(), 1u) << "media packets carry the FEC packet protecting them";
    }
    const SentPacket& fec = sent[3];
    EXPECT_EQ(fec.ssrc, kSecondarySsrc);
    EXPECT_EQ(fec.payloadType, kFecPayloadType);
    EXPECT_FALSE(fec.marker);
    EXPECT_TRUE(fec.payload.empty()); // encoded when it leaves the shaper
    ASSERT_EQ(fec.fec.size(), 1u);
    EXPECT_EQ(fec.fec[0].object, sent[0].fec[0].object);
    EXPECT_EQ(KemRtpPacketCacheGetEntry(&sender_->packetCache, fec.sequenceNumber), nullptr);

    // Encode it as the send path would and recover the middle packet from the other two.
    KemAllocator* allocator = KemAllocatorGetDefault();
    const auto* packet = static_cast<const KemUlpFecPacket*>(fec.fec[0].object);
    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(KemUlpFecPacketIsProtected(packet, sent[i].sequenceNumber));
    KemDataBuffer encoded;
    KemDataBufferConstruct(&encoded, 0, allocator);
    ASSERT_TRUE(KemUlpFecPacketEncode(packet, &encoded, allocator));
    KemUlpFecPacket received;
    ASSERT_NE(KemUlpFecPacketConstructFromPayload(&received, &encoded, allocator), nullptr);
    for (int i : {0, 2})
    {
        KemRtpHeader header;
        KemRtpHeaderConstruct(&header, allocator);
        header.sequenceNumber = sent[i].sequenceNumber;
        header.timestamp = sent[i].timestamp;
        header.payloadType = sent[i].payloadType;
        header.marker = sent[i].marker;
        header.ssrc = kSsrc;
        KemDataBuffer payload;
        KemDataBufferConstruct(&payload, (uint32_t)sent[i].payload.size(), allocator);
        KemDataBufferWriteBytes(&payload, sent[i].payload.data(), (uint32_t)sent[i].payload.size());
        ASSERT_TRUE(KemUlpFecPacketSubtractMediaPacket(&received, &header, &payload));
        KemDataBufferDestruct(&payload);
        KemRtpHeaderDestruct(&header);
    }
    KemRtpHeader recovered;
    KemRtpHeaderConstruct(&recovered, allocator);
    KemDataBuffer recoveredPayload;
    KemDataBufferConstruct(&recoveredPayload, 0, allocator);
    ASSERT_TRUE(KemUlpFecPacketRecover(&received, kSsrc, &recovered, &recoveredPayload));
    EXPECT_EQ(recovered.sequenceNumber, sent[1].sequenceNumber);
    EXPECT_EQ(recovered.payloadType, kPayloadType);
    EXPECT_EQ(std::vector<uint8_t>(recoveredPayload.data, recoveredPayload.data + recoveredPayload.length),
              sent[1].payload);
    KemDataBufferDestruct(&recoveredPayload);
    KemRtpHeaderDestruct(&recovered);
    KemUlpFecPacketDestruct(&received);
    KemDataBufferDestruct(&encoded);

    // The next frame starts a new FEC packet; its timestamp advances with the time between them.
    clock_.Advance(100 * kMs);
    const std::vector<SentPacket> next = SendFrames(1, 2, 80);
    ASSERT_EQ(next.size(), 3u);
    EXPECT_NE(next[2].fec[0].object, fec.fec[0].object);
    EXPECT_EQ((uint16_t)(next[2].sequenceNumber - fec.sequenceNumber), 1);
    EXPECT_EQ(next[2].timestamp - fec.timestamp, 9000u);
}

TEST_F(KemClientSenderTest, FirstSendRaisesAnUnknownSendRateToTheEncoderMinimum)
{
    const struct
    {
        uint32_t before;
        uint32_t after;
    } cases[] = {{KEM_ABA_RATE_UNKNOWN, 50000}, {300000, 300000}, {20000, 50000}};
    for (const auto& c : cases)
    {
        {
            KemMutexGuard g(&aba_.lock);
            aba_.sendRate = c.before;
        }
        KemClientSenderResetSent(sender_);
        SendFrames(1, 1);
        EXPECT_EQ(KemAbaGetAvailableSendBandwidth(&aba_), c.after);
        // Only the first packet after a reset raises.
        {
            KemMutexGuard g(&aba_.lock);
            aba_.sendRate = 1;
        }
        SendFrames(1, 1);
        EXPECT_EQ(KemAbaGetAvailableSendBandwidth(&aba_), 1u);
    }
}

TEST_F(KemClientSenderTest, ReceiverReportsKeepSignExtendedLossAndReachTheEncoder)
{
    SetRtt(123456);
    KemRtcpReportBlock block = {};
    block.ssrc = kSsrc;
    block.fractionLost = 25;
    block.cumulativeLost = 0xFFFFFE; // -2
    KemClientSenderProcessReceiverReport(sender_, 0, &block);
    EXPECT_EQ(sender_->statistics.cumulativeLost, -2);
    EXPECT_EQ(sender_->statistics.fractionLost, 25u);
    EXPECT_EQ(sender_->statistics.roundTripTime, 123456000);
    EXPECT_EQ(encoder()->reportCount, 1u);
}

TEST_F(KemClientSenderTest, InstallingReplacesStopsAndReleasesTheOldEncoder)
{
    KemClientTestEncoder* old = encoder();
    const uint32_t destructed = config_.destructed;
    KemClientSenderSetInputFormat(sender_, 640, 360);
    KemClientSenderSetTargetBitRate(sender_, 750000);
    KemClientTestEncoder* next = InstallEncoder();
    ASSERT_NE(next, old);
    EXPECT_EQ(config_.stopped, 1u);
    EXPECT_EQ(config_.destructed, destructed + 1);
    EXPECT_EQ(next->width, 640u);
    EXPECT_EQ(next->targetBitRate, 750000u);
    EXPECT_EQ(KemRtpPacketCacheGetSize(&sender_->packetCache), config_.packetCacheSize);
    KemEncoderPlugInBase* held = KemClientSenderGetEncoder(sender_);
    EXPECT_EQ(held, &next->base);
    KemClientSenderReleaseEncoder(sender_, held);

    // Without a session no plug-in can be looked up by name.
    LogCapture logs;
    KemMedia other;
    ASSERT_TRUE(KemMediaConstruct(&other, 99, "OTHER", allocator_));
    EXPECT_FALSE(KemClientSenderSelectCodec(sender_, &other));
    EXPECT_TRUE(logs.Contains("No encoder plug-in registered for codec OTHER"));
    // Selecting the codec in use creates nothing.
    const uint32_t constructed = config_.constructed;
    EXPECT_TRUE(KemClientSenderSelectCodec(sender_, &codec_));
    EXPECT_EQ(config_.constructed, constructed);
    KemMediaDestruct(&other);

    KemClientSenderRemoveEncoder(sender_);
    EXPECT_EQ(KemClientSenderGetEncoder(sender_), nullptr);
    EXPECT_EQ(config_.stopped, 2u);
    LogCapture noEncoder;
    KemClientSenderProcessNack(sender_, 1);
    KemClientSenderProcessFir(sender_, 1);
    EXPECT_TRUE(noEncoder.Contains("Received NACK prior to encoder selection"));
    EXPECT_TRUE(noEncoder.Contains("Received FIR Request prior to encoder selection"));
}
} // namespace
