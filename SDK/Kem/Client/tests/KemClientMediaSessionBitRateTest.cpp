// Encode bit-rate division from tables: proportional shares by maximum and use, the cap at a
// source's maximum with its surplus handed on, minima lent and paid back, the 100 bit/s
// rounding to the minimum, pausing below the minimum (never audio, never before media was
// sent), rates and maxima above what 32-bit products hold, and senders without any maximum;
// then on a session's senders and test encoders: the targets they are told (less their packets'
// headers once they have sent), pause and resume, target 0, and the sums of maxima.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "Client/KemClientMediaSessionBitRate.h"
#include "KemClientMediaSessionSourcesTestSupport.h"

namespace
{

struct Source
{
    uint32_t maxBr;
    uint32_t encMin;
    uint32_t actual = 0;
    uint32_t current = 0;
    bool hasSent = false;
    bool audio = false;
    bool paused = false;
};

struct Outcome
{
    bool divided;
    std::vector<uint32_t> alloc;
    std::vector<bool> paused;
};

Outcome Divide(const std::vector<Source>& sources, uint32_t target)
{
    std::vector<KemClientMediaSessionBitRateShare> shares(sources.size());
    for (size_t i = 0; i < sources.size(); ++i)
    {
        KemClientMediaSessionBitRateShare& s = shares[i];
        s = KemClientMediaSessionBitRateShare();
        s.id = 100 + (uint32_t)i;
        s.name = "test";
        s.maxBr = sources[i].maxBr;
        s.encMin = sources[i].encMin;
        s.encMax = 100000000;
        s.actual = sources[i].actual;
        s.current = sources[i].current;
        s.hasSent = sources[i].hasSent;
        s.audio = sources[i].audio;
        s.paused = sources[i].paused;
    }
    Outcome o;
    o.divided = KemClientMediaSessionDivideBitRate(shares.data(), (uint32_t)shares.size(), target, 0);
    for (const auto& s : shares)
    {
        o.alloc.push_back(s.alloc);
        o.paused.push_back(s.paused != 0);
    }
    return o;
}

TEST(KemClientMediaSessionBitRate, DividesByMaximumAndUse)
{
    struct Case
    {
        const char* what;
        std::vector<Source> sources;
        uint32_t target;
        std::vector<uint32_t> alloc;
    } cases[] = {
        {"one sender below its maximum takes the whole target", {{1000000, 50000}}, 600000, {600000}},
        {"two senders at full use split 66:33, truncation leaves 6,000",
         {{1000000, 50000}, {500000, 50000}},
         600000,
         {396000, 198000}},
        {"a sender capped at its maximum hands the surplus to one that used less",
         {{1000000, 50000}, {1000000, 50000, 100000, 500000, true}},
         1500000,
         {1000000, 485000}},
        {"a sender that used half its target weighs half",
         {{1000000, 50000, 250000, 500000, true}, {1000000, 50000, 500000, 500000, true}},
         900000,
         {297000, 594000}},
        {"a shortfall of 99 bit/s is rounded up to the minimum", {{1000000, 600099}}, 600000, {600099}},
        {"a minimum lent by the others' surplus",
         {{1000000, 50000}, {1000000, 400000}},
         600000,
         {200000, 400000}},
        {"rates above 42,949,672 bit/s divide without wrapping",
         {{80000000, 50000}, {40000000, 50000}},
         90000000,
         {59400000, 29700000}},
        {"maxima that add up beyond 32 bits",
         {{4000000000u, 50000}, {4000000000u, 50000}},
         3000000000u,
         {1500000000u, 1500000000u}},
        {"a sender with no maximum at all takes no share", {{0, 0}, {1000000, 50000}}, 600000, {0, 600000}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        Outcome o = Divide(c.sources, c.target);
        EXPECT_TRUE(o.divided);
        EXPECT_EQ(o.alloc, c.alloc);
    }
}

TEST(KemClientMediaSessionBitRate, NothingToDivideWithoutMaxima)
{
    EXPECT_FALSE(Divide({{0, 0}, {0, 0}}, 600000).divided);
}

TEST(KemClientMediaSessionBitRate, PausesBelowTheMinimumAndResumes)
{
    // Not enough for the minimum and no reserve: nothing, and paused once media was sent.
    Outcome starved = Divide({{1000000, 50000, 0, 0, true}}, 40000);
    EXPECT_EQ(starved.alloc, std::vector<uint32_t>{0});
    EXPECT_EQ(starved.paused, std::vector<bool>{true});

    // The same for a source that has not sent yet or is audio: not paused.
    EXPECT_EQ(Divide({{1000000, 50000}}, 40000).paused, std::vector<bool>{false});
    Source audio{64000, 50000, 0, 0, true, true};
    Outcome a = Divide({audio}, 40000);
    EXPECT_EQ(a.alloc, std::vector<uint32_t>{0});
    EXPECT_EQ(a.paused, std::vector<bool>{false});

    // A paused source stays paused below its minimum and is resumed once it gets it.
    Source paused{1000000, 50000, 0, 0, true, false, true};
    EXPECT_EQ(Divide({paused}, 40000).paused, std::vector<bool>{true});
    Outcome resumed = Divide({paused}, 600000);
    EXPECT_EQ(resumed.alloc, std::vector<uint32_t>{600000});
    EXPECT_EQ(resumed.paused, std::vector<bool>{false});

    // The first of two starved sources gives its bits to the second.
    Outcome second = Divide({{1000000, 300000, 0, 0, true}, {1000000, 300000, 0, 0, true}}, 500000);
    EXPECT_EQ(second.alloc, (std::vector<uint32_t>{0, 500000}));
    EXPECT_EQ(second.paused, (std::vector<bool>{true, false}));
}

using namespace kem_session_sources_test;
using kem_client_session_test::ClientSessionNetwork;

constexpr uint32_t V = KEM_CLIENT_MEDIA_TYPE_VIDEO;

class KemClientMediaSessionBitRateSenders : public ClientSessionNetwork
{
public:
    // A session with a video connection (not connected) and started video sources.
    KemClientMediaSession* Session(const std::vector<uint32_t>& ids)
    {
        Side* side = NewSide(false);
        EXPECT_TRUE(AddConnections(side, {V}, false));
        for (uint32_t id : ids)
            senders.push_back(AddLocalSource(side, V, id));
        return &side->session;
    }
    KemClientTestEncoder* Encoder(size_t i) { return EncoderOf(senders[i]); }
    std::vector<KemClientSender*> senders;
};

TEST_F(KemClientMediaSessionBitRateSenders, EncodersAreToldTheirSharesPausedAndResumed)
{
    KemClientMediaSession* s = Session({1, 2});
    ASSERT_TRUE(senders[0] && senders[1]);
    KemClientMediaSessionSetMaxEncodeBitRateSource(s, 1, 1000000);
    KemClientMediaSessionSetMaxEncodeBitRateSource(s, 2, 500000);
    EXPECT_EQ(KemClientMediaSessionGetSumMaxEncodeBitRate(s, V), 1500000u);

    KemClientMediaSessionSetTargetEncodeBitRate(s, V, 600000);
    EXPECT_EQ(Encoder(0)->targetBitRate.load(), 396000u);
    EXPECT_EQ(Encoder(1)->targetBitRate.load(), 198000u);
    EXPECT_EQ(s->targetEncodeBitRate[V], 600000u);

    // Once they have sent media, too little for their minima pauses both.
    for (size_t i = 0; i < 2; ++i)
        ASSERT_GT(KemClientTestEncoderSendFrame(Encoder(i), 1, 100), 0u);
    KemClientMediaSessionSetTargetEncodeBitRate(s, V, 40000);
    for (size_t i = 0; i < 2; ++i)
    {
        EXPECT_TRUE(senders[i]->paused);
        EXPECT_EQ(Encoder(i)->pauseCount.load(), 1u);
        EXPECT_EQ(senders[i]->targetBitRate, 0u);
    }
    // A division that gives them their minima resumes them, once.
    KemClientMediaSessionSetTargetEncodeBitRate(s, V, 600000);
    KemClientMediaSessionSetTargetEncodeBitRate(s, V, 600000);
    for (size_t i = 0; i < 2; ++i)
    {
        EXPECT_FALSE(senders[i]->paused);
        EXPECT_EQ(Encoder(i)->resumeCount.load(), 1u);
    }
    // Target 0: every started sender that has sent is paused; encoders keep their targets.
    KemClientMediaSessionSetTargetEncodeBitRate(s, V, 0);
    for (size_t i = 0; i < 2; ++i)
    {
        EXPECT_TRUE(senders[i]->paused);
        EXPECT_EQ(senders[i]->targetBitRate, 0u);
        EXPECT_EQ(Encoder(i)->pauseCount.load(), 2u);
    }
    EXPECT_EQ(Encoder(0)->targetBitRate.load(), 396000u);
}

// The shaper counts every packet's RTP, UDP and IP headers against a sender's share; once a
// sender's packets have gone out, its encoder is told the share less those headers, in the
// proportion its packets carried them (here 1,000-byte RTP packets: 988 of 1,028 bytes on the
// wire are payload), and a sender that has sent nothing the whole share.
TEST_F(KemClientMediaSessionBitRateSenders, EncodersAreToldTheirSharesLessThePacketHeaders)
{
    KemClientMediaSession* s = Session({1, 2});
    ASSERT_TRUE(senders[0] && senders[1]);
    KemClientMediaSessionSetMaxEncodeBitRateSource(s, 1, 1000000);
    KemClientMediaSessionSetMaxEncodeBitRateSource(s, 2, 1000000);
    {
        KemMutexGuard guard(&senders[0]->lock);
        senders[0]->statistics.packetsSent = 100;
        senders[0]->statistics.octetsSent = 100 * 1000;
    }
    KemClientMediaSessionSetTargetEncodeBitRate(s, V, 1200000);
    EXPECT_EQ(senders[0]->targetBitRate, 600000u);
    EXPECT_EQ(Encoder(0)->targetBitRate.load(), 600000ull * 98800 / 102800);
    EXPECT_EQ(Encoder(1)->targetBitRate.load(), 600000u);
}

TEST_F(KemClientMediaSessionBitRateSenders, SenderWithoutEncoderOrMaximumTakesNoShare)
{
    KemClientMediaSession* s = Session({1, 2});
    ASSERT_TRUE(senders[0] && senders[1]);
    KemClientMediaSessionSetMaxEncodeBitRateSource(s, 1, 1000000);
    KemClientMediaSessionRemoveEncoder(s, 2);
    EXPECT_EQ(KemClientMediaSessionGetMaxEncodeBitRateSource(s, 2), KEM_CLIENT_BIT_RATE_NONE);
    EXPECT_EQ(KemClientMediaSessionGetSumMaxEncodeBitRate(s, V), 1000000u);
    KemClientMediaSessionSetTargetEncodeBitRate(s, V, 600000);
    EXPECT_EQ(Encoder(0)->targetBitRate.load(), 600000u);
    EXPECT_EQ(senders[1]->targetBitRate, 0u);

    // Maxima beyond 32 bits in sum saturate.
    KemClientMediaSessionSetMaxEncodeBitRateSource(s, 1, 3000000000u);
    KemClientMediaSessionSetMaxEncodeBitRateSource(s, 2, 3000000000u);
    EXPECT_EQ(KemClientMediaSessionGetSumMaxEncodeBitRate(s, V), 0xFFFFFFFFu);
    // Without started sources of the type the sum is 0.
    KemClientMediaSessionStopAllLocalSources(s);
    EXPECT_EQ(KemClientMediaSessionGetSumMaxEncodeBitRate(s, V), 0u);
}

// An encoder thread holds its own locks while it hands packets to the session, which takes the
// sender lock; so the session asks encoders only after leaving that lock (another thread can
// take it meanwhile), or the two would wait for each other.
TEST_F(KemClientMediaSessionBitRateSenders, EncodersAreAskedOutsideTheSenderLock)
{
    KemClientMediaSession* s = Session({1, 2});
    ASSERT_TRUE(senders[0] && senders[1]);
    for (size_t i = 0; i < 2; ++i)
        ASSERT_GT(KemClientTestEncoderSendFrame(Encoder(i), 1, 100), 0u);
    std::atomic<uint32_t> asked{0}, locked{0};
    Side::Of(s)->videoEncoder.onQuery = [&] {
        ++asked;
        if (!KemClientTestLockFreeForOthers(&s->senderLock))
            ++locked;
    };
    uint32_t lo = 0, hi = 0;
    KemClientMediaSessionGetEncodeBitRateRange(s, V, &lo, &hi);
    EXPECT_GT(KemClientMediaSessionGetSumMaxEncodeBitRate(s, V), 0u);
    EXPECT_GT(KemClientMediaSessionGetSumMinEncodeBitRate(s, V), 0u);
    KemClientMediaSessionSetTargetEncodeBitRate(s, V, 600000);
    KemClientMediaSessionSetTargetEncodeBitRate(s, V, 0); // pauses both
    Side::Of(s)->videoEncoder.onQuery = nullptr;
    EXPECT_GE(asked.load(), 10u);
    EXPECT_EQ(0u, locked.load());
}

} // namespace
