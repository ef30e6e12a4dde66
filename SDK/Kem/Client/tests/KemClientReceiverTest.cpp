// The client receiver on its own: retransmission payloads, time conversions, counters and bad
// packets, over a session record that holds only what a receiver touches without a media
// connection (the callback gate and the receive energy ranker); construction under a failing
// allocator.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "Audio/KemAudioPcmBuffer.h"
#include "Audio/KemMediaFrame.h"
#include "Client/KemClientMediaSession.h"
#include "Client/KemClientReceiver.h"
#include "Client/KemDecoderPlugIn.h"
#include "Client/testing/KemClientTestPlugIns.h"
#include "Os/KemOs.h"
#include "Os/testing/KemTestAllocator.h"
#include "Os/testing/KemVirtualClock.h"
#include "RateShaper/KemRateShaperModule.h"
#include "Rtp/KemUlpFecRtp.h"
#include "Rtp/testing/KemRtpTestSupport.h"
#include "Video/KemVideoFrame.h"

namespace
{
using kem_rtp_test::LogCapture;

// googletest runs this set-up before the tests, and a fatal failure in it keeps them from running
// at all, so no test has to check that the modules are up.
class Env : public ::testing::Environment
{
public:
    void SetUp() override
    {
        ASSERT_TRUE(KemOsInitialize());
        ASSERT_TRUE(KemRateShaperInitialize());
        ASSERT_TRUE(KemClientMediaSessionInitialize());
    }
    void TearDown() override
    {
        // The rate shaper goes down before the OS layer it was started after.
        KemRateShaperUninitialize();
        KemOsUninitialize();
    }
};
::testing::Environment* const g_env = ::testing::AddGlobalTestEnvironment(new Env);

// A session record with only the gate, the receive ranker and the hooks in working order; no
// media connection, so no decoder can be looked up.
class BareSession
{
public:
    BareSession()
    {
        // Whatever is not built below reads as zero or null, hooks and connections included, so a
        // test fills in just the hooks it wants to observe.
        std::memset(static_cast<void*>(storage_), 0, sizeof storage_);
        session_ = reinterpret_cast<KemClientMediaSession*>(storage_);
        // The two flags remember which part was built: the destructor undoes just those, and ok()
        // lets a test stop before it hands a half-built session to a receiver.
        gate_ = KemSessionEntryGateConstruct(&session_->gate, true, KemAllocatorGetDefault()) != nullptr;
        ranker_ = KemEnergyRankerConstruct(&session_->remoteEnergyRanker, KemAllocatorGetDefault()) != nullptr;
    }
    ~BareSession()
    {
        // Taken down in the reverse of the order of construction. A receiver calls back into its
        // session when it is released, so it has to be gone before this runs.
        if (ranker_)
            KemEnergyRankerDestruct(&session_->remoteEnergyRanker);
        if (gate_)
            KemSessionEntryGateDestruct(&session_->gate);
    }
    bool ok() const { return gate_ && ranker_; }
    KemClientMediaSession* get() { return session_; }

private:
    // Raw bytes rather than a KemClientMediaSession member, so that the session is never
    // constructed as a whole; alignas makes the cast in the constructor valid for the type.
    alignas(KemClientMediaSession) unsigned char storage_[sizeof(KemClientMediaSession)];
    KemClientMediaSession* session_;
    bool gate_ = false;
    bool ranker_ = false;
};

// A receiver in a block of its allocator, as the session makes one.
KemClientReceiver* NewReceiver(KemClientMediaSession* session, KemAllocator* allocator, uint32_t ssrc,
                               uint32_t secondary = 0, KemMediaType type = KEM_CLIENT_MEDIA_TYPE_VIDEO,
                               void* user = nullptr)
{
    // The source description lives on the default allocator. With a failing allocator passed in,
    // the allocations under test are therefore the receiver's block and whatever its constructor
    // takes from that allocator.
    KemMediaSource source;
    KemMediaSourceConstruct(&source, type, ssrc, KemAllocatorGetDefault());
    if (secondary)
    {
        // Id and flag are set together; a secondary of 0 means that the source has none.
        source.secondaryId = secondary;
        source.hasSecondaryId = 1;
    }
    // The block has to come from the same allocator that the constructor is given, because the
    // last release hands it back there. ConstructUnderFailingAllocator relies on this when it
    // expects no live blocks after the release.
    void* block = KemAllocatorAllocate(allocator, sizeof(KemClientReceiver));
    KemClientReceiver* receiver = nullptr;
    if (block)
    {
        receiver =
            KemClientReceiverConstruct(static_cast<KemClientReceiver*>(block), &source, session, user, allocator);
        // A failed construction leaves the block with the caller. The result is null whether the
        // block or the construction failed.
        if (!receiver)
            KemAllocatorDeallocate(allocator, block, sizeof(KemClientReceiver));
    }
    // The description goes away here while the receiver lives on, so the receiver works from its
    // own source member afterwards.
    KemMediaSourceDestruct(&source);
    return receiver;
}

// One packet's header and payload map ("#PKT" unless told otherwise).
struct Packet
{
    KemRtpHeader header;
    KemMediaPayload map;

    Packet(uint32_t ssrc, uint8_t payloadType, uint16_t sequence, const std::string& payload, bool withPacket = true)
    {
        KemRtpHeaderConstruct(&header, KemAllocatorGetDefault());
        header.ssrc = ssrc;
        header.payloadType = payloadType;
        header.sequenceNumber = sequence;
        // The timestamp follows from the sequence number, which lets tests predict it: sequence
        // 7000 gives 63,000,000, the value expected in the RTX log message further down.
        header.timestamp = 9000u * sequence;
        KemMediaPayloadConstruct(&map, KemAllocatorGetDefault());
        // Without the packet item the map stays empty, which is how the "no payload entry" case is
        // made.
        if (withPacket)
        {
            KemKeyedDataBuffer item;
            KemKeyedDataBufferConstructBytes(&item, KEM_MEDIA_PAYLOAD_CODE_PACKET, payload.data(),
                                             (uint32_t)payload.size(), KemAllocatorGetDefault());
            KemMediaPayloadInsert(&map, &item);
            KemKeyedDataBufferDestruct(&item);
        }
    }
    ~Packet()
    {
        KemMediaPayloadDestruct(&map);
        KemRtpHeaderDestruct(&header);
    }
    // Puts a further item beside the packet, such as the audio-level element that the decoding
    // tests send along.
    void Add(uint32_t code, const std::string& bytes)
    {
        KemKeyedDataBuffer item;
        KemKeyedDataBufferConstructBytes(&item, code, bytes.data(), (uint32_t)bytes.size(), KemAllocatorGetDefault());
        KemMediaPayloadInsert(&map, &item);
        KemKeyedDataBufferDestruct(&item);
    }
};

// An RTX payload starts with the original sequence number in two bytes, high byte first, and the
// rest is the original payload. Fewer than two bytes fail to parse; exactly two are valid and give
// an empty original, so AB CD is sequence 0xABCD with nothing after it.
TEST(KemClientReceiverRtx, PayloadParse)
{
    struct Case
    {
        // A std::string built with an explicit length, since a payload may hold zero bytes that
        // would end a C string: 00 07 "xyz" is five bytes long.
        std::string bytes;
        bool ok;
        uint16_t sequence;
        std::string original;
    } cases[] = {
        {"", false, 0, ""},
        {std::string("\x12", 1), false, 0, ""},
        {std::string("\xAB\xCD", 2), true, 0xABCD, ""},
        {std::string("\x00\x07xyz", 5), true, 7, "xyz"},
    };
    for (const auto& c : cases)
    {
        KemDataBuffer data;
        // One byte more than the case needs, so that the empty case still asks for a size above
        // zero.
        KemDataBufferConstruct(&data, (uint32_t)c.bytes.size() + 1, KemAllocatorGetDefault());
        KemDataBufferWriteBytes(&data, c.bytes.data(), (uint32_t)c.bytes.size());
        KemRtxPayload rtx;
        KemRtxPayload* parsed = KemRtxPayloadParse(&rtx, &data);
        EXPECT_EQ(c.ok, parsed != nullptr) << c.bytes.size() << " bytes";
        if (parsed)
        {
            EXPECT_EQ(c.sequence, rtx.sequenceNumber);
            EXPECT_EQ(c.original, std::string((const char*)rtx.payload.data, rtx.payload.length));
            // Destructed just after a successful parse; a failed one leaves nothing to destruct.
            KemRtxPayloadDestruct(&rtx);
        }
        KemDataBufferDestruct(&data);
    }
}

// A receiver for primary SSRC 1000 and secondary 2000 without a decoder or any negotiated payload
// types. It shows what the receiver does before a packet can be decoded.
class KemClientReceiverBare : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The virtual clock goes in before the receiver exists. No test here moves it, so events
        // counted within a test fall at the same instant and the rates come out exact.
        KemRateShaperSetClock(clock_.clock());
        ASSERT_TRUE(session_.ok());
        receiver_ = NewReceiver(session_.get(), KemAllocatorGetDefault(), 1000, 2000);
        ASSERT_NE(nullptr, receiver_);
    }
    void TearDown() override
    {
        // googletest calls TearDown even when SetUp stopped at an ASSERT, and then there may be no
        // receiver.
        if (receiver_)
        {
            // True means that the last reference went, so this also catches a test that leaves a
            // reference behind.
            EXPECT_TRUE(KemClientReceiverRelease(receiver_));
        }
        // The rate shaper's clock is global and points into this fixture, so it has to be reset
        // before clock_ is destroyed.
        KemRateShaperSetClock(nullptr);
    }
    KemClientReceiverStatistics Statistics()
    {
        KemClientReceiverStatistics s;
        KemClientReceiverGetStatistics(receiver_, &s);
        return s;
    }

    KemVirtualClock clock_;
    BareSession session_;
    KemClientReceiver* receiver_ = nullptr;
};

// The receiver carries the last timestamp and the accumulated time from call to call, so the calls
// below depend on their order. The first one sets the origin and returns 0.
TEST_F(KemClientReceiverBare, ElapsedTimeAcrossWrapsAndJumps)
{
    // The wrap from 4,294,960,000 to 10,000 is 17,296 ticks forward.
    EXPECT_EQ(0, KemClientReceiverGetElapsedTime(receiver_, 4294960000u, 90000));
    // 17,296 ticks at 90 kHz are 192,177,777 ns, with the fraction cut off.
    EXPECT_EQ(17296ll * 1000000000 / 90000, KemClientReceiverGetElapsedTime(receiver_, 10000u, 90000));
    KemTime base = KemClientReceiverGetElapsedTime(receiver_, 10000u, 90000);
    // From 10,000 to 100,000 are 90,000 ticks, exactly one second.
    EXPECT_EQ(base + 1000000000, KemClientReceiverGetElapsedTime(receiver_, 100000u, 90000));
    // Three seconds backwards counts as a step forward across the wrap.
    base += 1000000000;
    // The unsigned subtraction wraps to 4,294,797,296. A full turn of the 32-bit timestamp lasts
    // about 47,721.86 s at 90 kHz, so going back 3 s comes out as roughly 47,718.86 s forward.
    const KemTime jump = KemClientReceiverGetElapsedTime(receiver_, 100000u - 270000u, 90000);
    EXPECT_EQ(base - 3000000000ll + (int64_t)((((uint64_t)1 << 32) * 1000000000ull) / 90000), jump);
    // One second backwards is taken as it is.
    EXPECT_EQ(jump - 1000000000, KemClientReceiverGetElapsedTime(receiver_, 100000u - 270000u - 90000u, 90000));
}

// A rate of 0 would otherwise be a division by zero. The step from 5 to 90,005 is 90,000 ticks and
// must come out as one second, and the message has to name the timestamp and the source.
TEST_F(KemClientReceiverBare, ElapsedTimeWithClockRateZeroUsesNinetyKilohertz)
{
    LogCapture log;
    EXPECT_EQ(0, KemClientReceiverGetElapsedTime(receiver_, 5, 0));
    EXPECT_EQ(1000000000, KemClientReceiverGetElapsedTime(receiver_, 90005, 0));
    EXPECT_TRUE(log.Contains("Clock rate is 0 in calculation of elapsed time for RTP timestamp 90005 for source 1000"));
}

TEST_F(KemClientReceiverBare, TimestampToTimeNeedsReportAndDecoder)
{
    // Neither a sender report nor a decoder so far: the conversion needs the first for its
    // reference point and the second for the clock rate.
    EXPECT_EQ(KEM_CLIENT_RECEIVER_TIME_INFINITE, KemClientReceiverTimestampToTime(receiver_, 1234));
    KemRtcpSr report{};
    // NTP time has whole seconds since 1900 in the upper 32 bits and a binary fraction in the
    // lower. 2,208,988,800 s is the start of 1970 and 0x80000000 is half a second, hence an srTime
    // of 500,000,000 ns.
    report.ntpTimestamp = (uint64_t)2208988800u << 32 | 0x80000000u;
    report.rtpTimestamp = 1000;
    KemClientReceiverProcessSenderReport(receiver_, &report);
    EXPECT_EQ(500000000, receiver_->srTime);
    // Still no decoder: no clock rate to convert with.
    EXPECT_EQ(KEM_CLIENT_RECEIVER_TIME_INFINITE, KemClientReceiverTimestampToTime(receiver_, 1234));
    // Seconds before 1970 give a time before 1970; an NTP time of 0 forgets the report.
    report.ntpTimestamp = (uint64_t)2208988799u << 32;
    // One second short of 1970 with no fraction gives -1,000,000,000 ns, so srTime has to be
    // signed and a negative value is a valid time.
    KemClientReceiverProcessSenderReport(receiver_, &report);
    EXPECT_EQ(-1000000000, receiver_->srTime);
    report.ntpTimestamp = 0;
    KemClientReceiverProcessSenderReport(receiver_, &report);
    EXPECT_EQ(KEM_CLIENT_RECEIVER_TIME_INFINITE, receiver_->srTime);
}

// Bad packets are logged and counted, and cost nothing beyond themselves.
TEST_F(KemClientReceiverBare, BadPacketsAreLoggedAndCounted)
{
    struct Case
    {
        const char* name;
        uint32_t ssrc;
        uint8_t payloadType;
        bool withPacket;
        const char* logged;
    } cases[] = {
        {"no payload entry", 1000, 96, false, "No packet payload entry in media payload."},
        {"secondary before primary", 2000, 97, true,
         "Received secondary packets before primary packets (payload type 97 from source 1000)"},
        {"unsupported secondary type", 2000, 99, true,
         "has unsupported payload type 99 for secondary source 2000 (primary source 1000)"},
        {"no decoder for the type", 1000, 96, true, "Received unexpected payload type 96 from source 1000"},
    };
    // One receiver serves all the cases and its counters keep growing, so the expected values are
    // running totals: four packets and 48 bytes at the end.
    uint32_t packets = 0, bytes = 0;
    for (const auto& c : cases)
    {
        // A new capture for each case, so that a message left by an earlier packet cannot satisfy
        // the check.
        LogCapture log;
        // The cases all use sequence number 7; a repeated number does not keep a packet from being
        // counted.
        Packet p(c.ssrc, c.payloadType, 7, "abcd", c.withPacket);
        EXPECT_FALSE(KemClientReceiverReceivePacket(receiver_, &p.header, &p.map)) << c.name;
        EXPECT_TRUE(log.Contains(c.logged)) << c.name;
        ++packets;
        // A 12-byte RTP header and the 4 bytes of "abcd". A packet without the payload entry
        // raises the packet count and leaves the byte count alone.
        if (c.withPacket)
            bytes += 12 + 4;
        const KemClientReceiverStatistics s = Statistics();
        EXPECT_EQ(packets, s.packetsReceived) << c.name;
        EXPECT_EQ(bytes, s.bytesReceived) << c.name;
    }
    // A rejected packet must not leave a decoder behind either.
    EXPECT_EQ(nullptr, receiver_->decoder);
}

TEST_F(KemClientReceiverBare, DecoderReportsAddUp)
{
    // Counters are addressed by index. 0 to 2 exist, and a report for index 3 has to be dropped
    // without spilling into its neighbours or the other statistics.
    KemClientReceiverAddDecoderCounter(receiver_, 0, 5);
    KemClientReceiverAddDecoderCounter(receiver_, 2, 7);
    KemClientReceiverAddDecoderCounter(receiver_, 3, 100); // no such counter
    KemClientReceiverAddMissingPackets(receiver_, 4);
    KemClientReceiverAddConcealedPackets(receiver_, 2);
    // The flag tells whether the frame was a full one. Both calls count towards frameRate and just
    // the second towards fullFrameRate, hence 2 and 1.
    KemClientReceiverFrameDecoded(receiver_, false);
    KemClientReceiverFrameDecoded(receiver_, true);
    const KemClientReceiverStatistics s = Statistics();
    EXPECT_EQ(5u, s.decoderCounters[0]);
    EXPECT_EQ(0u, s.decoderCounters[1]);
    EXPECT_EQ(7u, s.decoderCounters[2]);
    EXPECT_EQ(4u, s.missingPackets);
    EXPECT_EQ(2u, s.concealedPackets);
    EXPECT_EQ(2u, s.frameRate);
    EXPECT_EQ(1u, s.fullFrameRate);
}

// Without a connection a request has nowhere to go: NACKs fail, an intra request is still
// counted (the session decides whether it leaves).
TEST_F(KemClientReceiverBare, RequestsWithoutConnection)
{
    LogCapture log;
    EXPECT_FALSE(KemClientReceiverSendNack(receiver_, 12));
    EXPECT_TRUE(log.Contains("Failure sending NACK request for packet 12 of source 1000"));
    // A NACK that could not be sent must not stay pending, or the packet would look as if it had
    // already been asked for. It is not counted in nacksSent either.
    EXPECT_FALSE(KemClientReceiverIsNackPending(receiver_, 12));
    EXPECT_TRUE(KemClientReceiverSendFir(receiver_));
    EXPECT_EQ(1u, Statistics().firsSent);
    EXPECT_EQ(0u, Statistics().nacksSent);
}

// What the hook saw: how often it ran and with which user pointer.
struct Gone
{
    int removed = 0;
    void* user = nullptr;
};

TEST(KemClientReceiverLife, ReleaseReportsTheSourceGoneOnce)
{
    BareSession session;
    ASSERT_TRUE(session.ok());
    Gone gone;
    // The hook is a plain function pointer, so its lambda can capture nothing and finds the test's
    // record through the session's userData.
    session.get()->userData = &gone;
    session.get()->hooks.remoteSourceGone = [](KemClientMediaSession* s, void* user, void*)
    {
        auto* g = static_cast<Gone*>(s->userData);
        g->removed++;
        g->user = user;
    };
    // Just its address matters: the hook must hand back the same pointer that was given at
    // construction.
    int user = 0;
    KemClientReceiver* receiver =
        NewReceiver(session.get(), KemAllocatorGetDefault(), 1, 0, KEM_CLIENT_MEDIA_TYPE_AUDIO, &user);
    ASSERT_NE(nullptr, receiver);
    // With two references the first release returns false and stays silent. The second returns
    // true, and the hook has already run by the time it returns.
    KemClientReceiverAddReference(receiver);
    EXPECT_FALSE(KemClientReceiverRelease(receiver));
    EXPECT_EQ(0, gone.removed);
    EXPECT_TRUE(KemClientReceiverRelease(receiver));
    EXPECT_EQ(1, gone.removed);
    EXPECT_EQ(&user, gone.user);
}

TEST(KemClientReceiverLife, ConstructUnderFailingAllocator)
{
    BareSession session;
    ASSERT_TRUE(session.ok());
    KemTestAllocator allocator;
    // Fails the first allocation, then the second and so on, until n lies beyond what construction
    // needs and a receiver comes back. With n at 1 the block itself is refused and the constructor
    // is not reached.
    for (uint64_t n = 1;; ++n)
    {
        allocator.FailAt(n);
        KemClientReceiver* receiver = NewReceiver(session.get(), allocator.get(), 42, 43);
        if (receiver)
        {
            // Every member is in working order: it counts a packet and goes away cleanly.
            Packet p(42, 96, 1, "x");
            // The injected failure is still armed and there is no decoder for the packet, so the
            // result is not checked. What counts is that the receiver can still be released with
            // nothing left over.
            KemClientReceiverReceivePacket(receiver, &p.header, &p.map);
            allocator.FailAt(0);
            EXPECT_TRUE(KemClientReceiverRelease(receiver));
            break;
        }
        // Wherever construction stopped, it must have given back all it had taken, the block
        // included.
        EXPECT_EQ(0u, allocator.LiveBlocks()) << "allocation " << n;
        // Ends the loop if construction never succeeds, whatever the cause.
        ASSERT_LT(n, 100u);
    }
    EXPECT_EQ(0u, allocator.LiveBlocks());
    EXPECT_EQ(0u, allocator.BadFrees());
}

// A receiver whose decoder for payload type 96 is installed, with RTX on 97 and FEC on 98,
// all on the secondary SSRC: the paths a packet takes once its decoder exists.
class KemClientReceiverDecoding : public ::testing::Test
{
protected:
    static constexpr uint32_t kSsrc = 1000;
    static constexpr uint32_t kSecondary = 2000;

    void SetUp() override
    {
        // Rates are read at the time they were counted.
        KemRateShaperSetClock(clock_.clock());
        ASSERT_TRUE(session_.ok());
        // The hooks below reach the fixture through userData, so it is set before anything can
        // call them.
        session_.get()->userData = this;
        // Records the SSRC of each decoder reported as destroyed; the tests use the length of the
        // list to tell one report from two.
        session_.get()->hooks.decoderDestroyed =
            [](KemClientMediaSession* s, uint32_t ssrc, KemDecoderPlugInBase*, void*, void*)
        { static_cast<KemClientReceiverDecoding*>(s->userData)->removed_.push_back(ssrc); };
        session_.get()->hooks.mediaDelivered =
            [](KemClientMediaSession* s, uint32_t ssrc, void*, void*, uint32_t payloadType, const KemMediaFrame*)
        {
            auto* self = static_cast<KemClientReceiverDecoding*>(s->userData);
            self->delivered_.push_back(ssrc);
            self->deliveredType_ = payloadType;
        };
        receiver_ = NewReceiver(session_.get(), KemAllocatorGetDefault(), kSsrc, kSecondary);
        ASSERT_NE(nullptr, receiver_);
        KemMedia codec;
        ASSERT_TRUE(KemMediaConstruct(&codec, 96, "TEST", KemAllocatorGetDefault()));
        // The decoder's clock rate is what later turns RTP timestamps into time, so it is set
        // before the decoder is built from the codec.
        codec.clockRate = 90000;
        KemDecoderPlugInBase* decoder = KemClientTestDecoderPlugIn()->construct(&receiver_->source, &codec, receiver_,
                                                                                &config_, KemAllocatorGetDefault());
        // Destructed ahead of the ASSERT, so that a failed construction does not leak the codec.
        KemMediaDestruct(&codec);
        ASSERT_NE(nullptr, decoder);
        // Installed by hand, since this session has no connection to look a decoder up in. From
        // here on the receiver owns the decoder and destroys it on removal or with its last
        // release. No lock is taken because no other thread knows the receiver yet.
        receiver_->decoder = decoder;
        receiver_->decoderPayloadType = 96;
        // These types sort the packets of the secondary SSRC: 97 is unwrapped as a retransmission,
        // 98 goes to FEC recovery.
        receiver_->rtxPayloadType = 97;
        receiver_->fecPayloadType = 98;
    }
    void TearDown() override
    {
        // Null as well after a test that released the receiver itself.
        if (receiver_)
        {
            EXPECT_TRUE(KemClientReceiverRelease(receiver_));
        }
        // Compared after the release, since the decoder may live as long as the receiver. The
        // check also holds when SetUp failed before building one: both counts are then 0.
        EXPECT_EQ(config_.constructed.load(), config_.destructed.load());
        KemRateShaperSetClock(nullptr);
    }
    bool Receive(uint32_t ssrc, uint8_t payloadType, uint16_t sequence, const std::string& payload)
    {
        Packet p(ssrc, payloadType, sequence, payload);
        return KemClientReceiverReceivePacket(receiver_, &p.header, &p.map);
    }
    std::string PayloadOf(const KemClientTestDecodedPacket& p)
    {
        return std::string(p.payload.begin(), p.payload.end());
    }

    KemVirtualClock clock_;
    BareSession session_;
    // Collects the packets the test decoder is given and counts its constructions and
    // destructions.
    KemClientTestDecoderConfig config_;
    KemClientReceiver* receiver_ = nullptr;
    std::vector<uint32_t> removed_;
    std::vector<uint32_t> delivered_;
    uint32_t deliveredType_ = 0;
};

TEST_F(KemClientReceiverDecoding, RetransmissionsAreUnwrappedAndBadOnesCostOnlyThemselves)
{
    struct Case
    {
        const char* name;
        std::string rtx; // the secondary packet's payload
        bool decoded;
        uint16_t sequence;
        std::string original;
    } cases[] = {
        {"empty", "", false, 0, ""},
        {"one byte", std::string("\x01", 1), false, 0, ""},
        {"empty original", std::string("\x00\x05", 2), true, 5, ""},
        {"original payload", std::string("\xFF\xFEhello", 7), true, 0xFFFE, "hello"},
    };
    // Primary numbers run from 100 to 103, far from the recovered 5 and 65,534: a recovered packet
    // reaches the decoder under its own number however far it lies from the stream's.
    uint16_t primary = 100;
    for (const auto& c : cases)
    {
        LogCapture log;
        const size_t before = config_.PacketCount();
        // 7000 is the retransmission stream's own number. It shows up in the log when parsing
        // fails, while the decoder has to see the number carried inside the payload.
        Packet p(kSecondary, 97, 7000, c.rtx);
        p.Add(KEM_MEDIA_PAYLOAD_CODE_ENERGY, std::string("\x1E\x01", 2));
        EXPECT_EQ(c.decoded, KemClientReceiverReceivePacket(receiver_, &p.header, &p.map)) << c.name;
        auto packets = config_.Packets();
        if (c.decoded)
        {
            // Has to be fatal: back() on an empty list would be undefined.
            ASSERT_EQ(before + 1, packets.size()) << c.name;
            const auto& got = packets.back();
            // The recovered packet looks like a primary one, with SSRC 1000 and type 96 in place
            // of 2000 and 97.
            EXPECT_EQ(kSsrc, got.ssrc) << c.name;
            EXPECT_EQ(96, got.payloadType) << c.name;
            EXPECT_EQ(c.sequence, got.sequenceNumber) << c.name;
            EXPECT_EQ(c.original, PayloadOf(got)) << c.name;
            // The other items of the packet travel with the recovered one.
            EXPECT_NE(got.codes.end(), std::find(got.codes.begin(), got.codes.end(), KEM_MEDIA_PAYLOAD_CODE_ENERGY));
        }
        else
        {
            EXPECT_EQ(before, packets.size()) << c.name;
            EXPECT_TRUE(log.Contains("Unable to parse RTX packet seq 7000 ts 63000000 length " +
                                     std::to_string(c.rtx.size()) + " pt 97 from source 2000."))
                << c.name;
        }
        // The next primary packet is decoded as ever.
        EXPECT_TRUE(Receive(kSsrc, 96, primary, "next")) << c.name;
        EXPECT_EQ(primary, config_.Packets().back().sequenceNumber) << c.name;
        ++primary;
    }
}

TEST_F(KemClientReceiverDecoding, FecRecoversOneLossPerGroup)
{
    // Packets 10 to 12 protected by one FEC packet; 11 is lost. Then 13 to 15, 15 lost.
    for (uint16_t first : {10, 13})
    {
        KemUlpFecPacket fec;
        KemUlpFecPacketConstruct(&fec, KemAllocatorGetDefault());
        const uint16_t lost = first == 10 ? 11 : 15;
        for (uint16_t seq = first; seq < first + 3; ++seq)
        {
            // The payload grows with the sequence number, 20 bytes for packet 10 and 21 for packet
            // 11, so recovery has to restore the length as well as the content.
            Packet p(kSsrc, 96, seq, "payload " + std::to_string(seq) + std::string(seq, 'x'));
            const KemKeyedDataBuffer* item = KemMediaPayloadFind(&p.map, KEM_MEDIA_PAYLOAD_CODE_PACKET);
            // The lost packet goes into the FEC group like the others; it is just not handed to
            // the receiver.
            ASSERT_TRUE(KemUlpFecPacketAddMediaPacket(&fec, &p.header, &item->data));
            if (seq != lost)
            {
                EXPECT_TRUE(KemClientReceiverReceivePacket(receiver_, &p.header, &p.map));
            }
        }
        KemDataBuffer encoded;
        // Starts out empty; the encoder makes the room it needs.
        KemDataBufferConstruct(&encoded, 0, KemAllocatorGetDefault());
        ASSERT_TRUE(KemUlpFecPacketEncode(&fec, &encoded, KemAllocatorGetDefault()));
        Packet f(kSecondary, 98, 900, std::string((const char*)encoded.data, encoded.length));
        EXPECT_TRUE(KemClientReceiverReceivePacket(receiver_, &f.header, &f.map));
        KemDataBufferDestruct(&encoded);
        KemUlpFecPacketDestruct(&fec);

        const auto packets = config_.Packets();
        // The rebuilt packet is decoded as soon as the FEC packet arrives, so it is the last in
        // the list: 10, 12, 11 for the first group.
        ASSERT_FALSE(packets.empty());
        EXPECT_EQ(lost, packets.back().sequenceNumber);
        EXPECT_EQ(kSsrc, packets.back().ssrc);
        EXPECT_EQ("payload " + std::to_string(lost) + std::string(lost, 'x'), PayloadOf(packets.back()));
    }
    EXPECT_EQ(6u, config_.PacketCount());
    KemClientReceiverStatistics s;
    KemClientReceiverGetStatistics(receiver_, &s);
    EXPECT_EQ(2u, s.fecRecovered);
    // A recovered packet counts in fecRecovered and not as received, so six packets decoded and
    // six received are different sets.
    EXPECT_EQ(4u + 2u, s.packetsReceived); // four media, two FEC
}

// Packet and bit rates are those of the primary stream (28 bytes of IP and UDP counted per
// packet); the byte counts take every packet.
TEST_F(KemClientReceiverDecoding, RatesCountThePrimaryStream)
{
    EXPECT_TRUE(Receive(kSsrc, 96, 1, "abcd"));
    EXPECT_TRUE(Receive(kSecondary, 97, 2, std::string("\x00\x05xy", 4)));
    KemClientReceiverStatistics s;
    KemClientReceiverGetStatistics(receiver_, &s);
    EXPECT_EQ(2u, s.packetsReceived);
    EXPECT_EQ(1u, s.packetRate);
    // (12 + 4 + 28) × 8 = 352 bits from the primary packet alone; the retransmission adds nothing
    // to the rate.
    EXPECT_EQ((12u + 4u + 28u) * 8u, s.bitRate);
    EXPECT_EQ(12u + 4u + 12u + 4u, s.bytesReceived);
    // Four bytes from each packet: the two-byte original sequence number of the retransmission
    // counts as payload.
    EXPECT_EQ(8u, s.payloadBytesReceived);
    EXPECT_EQ(1u, s.frameRateNow);
}

TEST_F(KemClientReceiverDecoding, TimestampsConvertByTheSenderReport)
{
    KemRtcpSr report{};
    // Ties RTP timestamp 90,000 to ten seconds after the start of 1970; the conversions below are
    // offsets from that pair.
    report.ntpTimestamp = (uint64_t)(2208988800u + 10) << 32;
    report.rtpTimestamp = 90000;
    KemClientReceiverProcessSenderReport(receiver_, &report);
    EXPECT_EQ(10 * KEM_TIME_NS_PER_S, KemClientReceiverTimestampToTime(receiver_, 90000));
    EXPECT_EQ(11 * KEM_TIME_NS_PER_S, KemClientReceiverTimestampToTime(receiver_, 180000));
    // Before the report's timestamp, also across the 32-bit wrap.
    EXPECT_EQ(9 * KEM_TIME_NS_PER_S, KemClientReceiverTimestampToTime(receiver_, 0));
    // 0xFFFFFFFF is taken as one tick before 0, not as 13 hours ahead. One tick is 11,111 ns, so
    // the result is 8,999,988,889 ns.
    EXPECT_EQ(9 * KEM_TIME_NS_PER_S - KEM_TIME_NS_PER_S / 90000,
              KemClientReceiverTimestampToTime(receiver_, 0xFFFFFFFFu));
}

TEST_F(KemClientReceiverDecoding, FramesReachTheApplication)
{
    uint8_t pixels[16] = {};
    KemMediaFormat format;
    KemMediaFormatConstruct(&format, KemMediaFormatCode("I420"));
    KemVideoFrame video;
    // The height is passed as -2 and the statistics report 2, so the sign must not reach them. A 4
    // by 2 I420 image takes 12 of the 16 bytes.
    ASSERT_TRUE(KemVideoFrameConstructFromImage(&video, pixels, sizeof pixels, &format, 4, -2, 1, 1, 0, 0,
                                                KemAllocatorGetDefault()));
    video.interpolated = 1;
    // The frame is destructed right after this call, so the receiver and the hook must be finished
    // with it when the call returns.
    KemClientReceiverProcessMedia(receiver_, reinterpret_cast<const KemMediaFrame*>(&video));
    KemVideoFrameDestruct(&video);

    // An audio frame without level takes the last audio-level element's.
    Packet p(kSsrc, 96, 1, "a");
    // Received before the audio frame is processed, because the receiver has to remember the
    // level: 0x1E is 30 and is expected as -30 in the frame.
    p.Add(KEM_MEDIA_PAYLOAD_CODE_ENERGY, std::string("\x1E\x01", 2));
    EXPECT_TRUE(KemClientReceiverReceivePacket(receiver_, &p.header, &p.map));
    KemAudioPcmBuffer pcm;
    ASSERT_TRUE(KemAudioPcmBufferConstruct(&pcm, 16, 8000, 1, KemAllocatorGetDefault()));
    int16_t samples[80] = {};
    ASSERT_TRUE(KemAudioPcmBufferAllocate(&pcm, 80, samples));
    KemMediaFrame audio;
    ASSERT_TRUE(KemMediaFrameConstructPcm(&audio, &pcm, 0, 0, KemAllocatorGetDefault()));
    KemClientReceiverProcessMedia(receiver_, &audio);
    // The level is filled into the caller's own frame, where the application finds it.
    EXPECT_EQ(1, audio.levelPresent);
    EXPECT_EQ(-30, audio.level);
    KemMediaFrameDestruct(&audio);
    KemAudioPcmBufferDestruct(&pcm);

    EXPECT_EQ((std::vector<uint32_t>{kSsrc, kSsrc}), delivered_);
    EXPECT_EQ(96u, deliveredType_);
    KemClientReceiverStatistics s;
    KemClientReceiverGetStatistics(receiver_, &s);
    // Still the size of the video frame: the audio frame delivered after it must not reset it.
    EXPECT_EQ(4u, s.width);
    EXPECT_EQ(2u, s.height);
    EXPECT_EQ(2u, s.deliveredFrameRate);
    EXPECT_EQ(1u, s.deliveredFullFrameRate); // the interpolated video frame is not a full one
}

TEST_F(KemClientReceiverDecoding, DecoderAccessAndRemoval)
{
    KemMedia codec;
    // On success the caller gets a codec to destruct. The failed call after the removal leaves
    // nothing to clean up.
    ASSERT_TRUE(KemClientReceiverGetCodec(receiver_, &codec));
    EXPECT_STREQ("TEST", KemStringGetCStr(&codec.name));
    KemMediaDestruct(&codec);
    EXPECT_FALSE(KemClientReceiverDecoderControl(receiver_, 1)); // the slot is empty

    KemClientReceiverRemoveDecoder(receiver_);
    EXPECT_EQ(std::vector<uint32_t>{kSsrc}, removed_);
    // Nobody else holds the decoder here, so it is destroyed before the removal returns.
    EXPECT_EQ(config_.constructed.load(), config_.destructed.load());
    EXPECT_FALSE(KemClientReceiverGetCodec(receiver_, &codec));
    // The clock rate went with the decoder, so timestamps cannot be converted any more.
    EXPECT_EQ(KEM_CLIENT_RECEIVER_TIME_INFINITE, KemClientReceiverTimestampToTime(receiver_, 0));
    KemClientReceiverRemoveDecoder(receiver_); // nothing left: no second report
    EXPECT_EQ(1u, removed_.size());
}

TEST_F(KemClientReceiverDecoding, ReleaseDropsTheDecoderWithAReport)
{
    EXPECT_TRUE(KemClientReceiverRelease(receiver_));
    // Keeps TearDown from releasing a receiver that no longer exists.
    receiver_ = nullptr;
    EXPECT_EQ(std::vector<uint32_t>{kSsrc}, removed_);
    EXPECT_EQ(1u, config_.destructed.load());
}

// The media loop hands packets in while a decoder thread reports frames and asks for
// retransmissions, the application reads statistics, and the session takes the decoder away
// and drops its reference to the receiver: every decoder built is destroyed once, the
// receiver goes with the last reference, nothing is touched after.
TEST(KemClientReceiverThreads, RemovalDuringDecoding)
{
    BareSession session;
    ASSERT_TRUE(session.ok());
    // Atomic because the hooks run on whichever thread drops the last reference, and that may be
    // any of the three.
    std::atomic<int> removed{0}, gone{0};
    struct Counts
    {
        std::atomic<int>* removed;
        std::atomic<int>* gone;
    } counts{&removed, &gone};
    session.get()->userData = &counts;
    session.get()->hooks.decoderDestroyed = [](KemClientMediaSession* s, uint32_t, KemDecoderPlugInBase*, void*, void*)
    { static_cast<Counts*>(s->userData)->removed->fetch_add(1); };
    session.get()->hooks.remoteSourceGone = [](KemClientMediaSession* s, void*, void*)
    { static_cast<Counts*>(s->userData)->gone->fetch_add(1); };
    KemClientTestDecoderConfig config;
    KemClientReceiver* receiver = NewReceiver(session.get(), KemAllocatorGetDefault(), 1000, 2000);
    ASSERT_NE(nullptr, receiver);
    KemMedia codec;
    ASSERT_TRUE(KemMediaConstruct(&codec, 96, "TEST", KemAllocatorGetDefault()));
    codec.clockRate = 90000;
    KemDecoderPlugInBase* decoder =
        KemClientTestDecoderPlugIn()->construct(&receiver->source, &codec, receiver, &config, KemAllocatorGetDefault());
    KemMediaDestruct(&codec);
    ASSERT_NE(nullptr, decoder);
    {
        // The receiver's lock guards these fields. The scope ends before the threads start, as
        // they need the same lock.
        KemMutexGuard guard(&receiver->lock);
        receiver->decoder = decoder;
        receiver->decoderPayloadType = 96;
        receiver->rtxPayloadType = 97;
        receiver->fecPayloadType = 98;
    }

    // The loop thread holds its own reference while it works, as the session's dispatch does.
    KemClientReceiverAddReference(receiver);
    std::atomic<bool> loopDone{false};
    std::thread loop(
        [&]
        {
            // Every fifth packet, 80 of the 400, is a retransmission carrying original sequence
            // number 1. Results are ignored, since packets fail once the decoder has been taken
            // away.
            for (uint16_t seq = 0; seq < 400; ++seq)
            {
                Packet p(seq % 5 == 4 ? 2000 : 1000, seq % 5 == 4 ? 97 : 96, seq,
                         seq % 5 == 4 ? std::string("\x00\x01rtx", 5) : std::string("media"));
                KemClientReceiverReceivePacket(receiver, &p.header, &p.map);
            }
            // Set before the reference is dropped. The decoding thread watches this flag and has a
            // reference of its own, so it does not depend on this one.
            loopDone = true;
            KemClientReceiverRelease(receiver);
        });
    // A decoder thread works for a receiver it holds a reference to.
    KemClientReceiverAddReference(receiver);
    std::thread decoding(
        [&]
        {
            while (!loopDone)
            {
                // Comes back with a reference that the release at the end of the pass drops. The
                // decoder therefore outlives a removal in the middle of the calls; after the
                // removal the result is null and the loop spins until the packets are through.
                KemDecoderPlugInBase* d = KemClientReceiverGetDecoder(receiver, 96, true);
                if (!d)
                    continue;
                KemDecoderPlugInFrameDecoded(d, false);
                KemDecoderPlugInSendNack(d, 3);
                KemDecoderPlugInAddMissingPackets(d, 1);
                KemDecoderPlugInTimestampToTime(d, 9000);
                KemDecoderPlugInGetElapsedTime(d, 9000);
                KemDecoderPlugInRequestFir(d);
                KemDecoderPlugInRelease(d);
            }
            KemClientReceiverRelease(receiver);
        });
    KemClientReceiverStatistics statistics;
    for (int i = 0; i < 50; ++i)
        KemClientReceiverGetStatistics(receiver, &statistics);
    // Races with both threads on purpose. The decoding thread may still hold the decoder, and then
    // its release is the one that destroys it.
    KemClientReceiverRemoveDecoder(receiver);
    KemClientReceiverRelease(receiver); // the session's reference
    // Both threads have to end before the counts are read, and before session, counts and config,
    // which the hooks and the decoder use, go out of scope.
    loop.join();
    decoding.join();
    EXPECT_EQ(1, removed.load());
    EXPECT_EQ(1, gone.load());
    EXPECT_EQ(1u, config.constructed.load());
    EXPECT_EQ(1u, config.destructed.load());
}

} // namespace
