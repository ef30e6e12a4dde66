// The bandwidth estimator record in virtual time: when feedback is sent (warm-up, once per
// sender round-trip time, at most 500 ms apart, at once on a loss event), the rates it
// starts from, received feedback of both forms with the round-trip time and its 24-bit
// limit, the session sequence wrap, threshold levels across a reset, jitter, bad input and
// construction under a failing allocator.
#include <gtest/gtest.h>

#include <cstdint>
#include <thread>
#include <vector>

#include "Client/KemAba.h"
#include "KemAbaTestSupport.h"
#include "Os/testing/KemTestAllocator.h"
#include "Os/testing/KemVirtualClock.h"

namespace
{
using aba_test::LogRecorder;

// KemTime counts nanoseconds, so a millisecond is 1,000,000; NowUs divides by 1,000 to get the
// microseconds that packets and feedback carry.
constexpr KemTime kMs = 1000000;

// One call of the feedback callback. Only at is in nanoseconds, counted from start_; the other
// fields are stored exactly as the estimator passed them.
struct Sent
{
    KemTime at;
    uint32_t echoed, hold, receiveRate, lossRate, abaRate;
    int32_t dd;
    uint32_t ad, version;
};

// Runs one estimator on a virtual clock, so time moves only when a test advances it and every
// interval can be compared exactly. Tests feed packets or feedback in and read the results from
// sent_, the getters or the record's own fields.
class AbaTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The fixture itself is the callback context; Record casts it back to reach sent_ and the
        // clock.
        ASSERT_TRUE(KemAbaConstruct(&aba_, &Record, "conn", this, KemAllocatorGetDefault()));
        // The virtual clock has to be in place before any packet or feedback, because expected
        // round-trip times are computed from NowUs on this same clock.
        KemAbaSetClock(&aba_, clock_.clock());
        start_ = clock_.Now();
    }
    void TearDown() override { KemAbaDestruct(&aba_); }

    static bool Record(void* ctx, uint32_t echoed, uint32_t hold, uint32_t receiveRate, uint32_t lossRate,
                       uint32_t abaRate, int32_t dd, uint32_t ad, uint32_t version)
    {
        auto* self = static_cast<AbaTest*>(ctx);
        self->sent_.push_back(
            {self->clock_.Now() - self->start_, echoed, hold, receiveRate, lossRate, abaRate, dd, ad, version});
        return true;
    }
    // Wraps every 2^32 µs, about 71.6 minutes. Ages are therefore formed by unsigned subtraction,
    // which stays right across a wrap.
    uint32_t NowUs() const { return (uint32_t)(clock_.Now() / 1000); }
    // One packet arriving now, sent 30 ms (+ extra µs) earlier by the sender's clock.
    void Packet(uint32_t rtt, const uint32_t* ssq = nullptr, uint32_t extraTransitUs = 0,
                uint32_t receiveRate = 1000000)
    {
        // A larger extraTransitUs moves the send time back while the arrival stays at now, so the
        // packet looks delayed by that much.
        KemAbaTfr tfr{rtt, NowUs() - 30000 - extraTransitUs};
        KemAbaRtpPacketReceived(&aba_, &tfr, ssq, clock_.Now(), receiveRate, nullptr, 0);
    }
    // Packets every spacing ms for span ms from now; the session sequence counts from *seq.
    void Stream(uint32_t rtt, KemTime spacingMs, KemTime spanMs, uint32_t* seq = nullptr)
    {
        // The packet goes out before the clock moves, so the last one arrives before the span ends
        // and the clock stops at the span rounded up to the spacing: 1010 ms at 20 ms gives
        // packets at 0 to 1000 ms and leaves the clock at 1020 ms.
        for (KemTime t = 0; t < spanMs; t += spacingMs)
        {
            Packet(rtt, seq);
            // *seq is left at the next number to use, so consecutive calls continue without a gap
            // and a caller can fake a loss by adding to it.
            if (seq)
                *seq = (*seq + 1) & 0xFFFFFF;
            clock_.Advance(spacingMs * kMs);
        }
    }
    // Builds new-form feedback with a loss rate of 0. ageUs includes the hold time, so the
    // round-trip time it should yield is ageUs - hold.
    KemAbaFeedback Feedback(uint32_t ageUs, uint32_t hold, uint32_t receiveRate, int32_t dd, uint32_t ad,
                            uint32_t abaRate = 2000000)
    {
        return KemAbaFeedback{NowUs() - ageUs, hold, receiveRate, 0, abaRate, dd, ad};
    }

    KemVirtualClock clock_;
    KemAba aba_;
    KemTime start_ = 0;
    std::vector<Sent> sent_;
};

// The interval must be exceeded, not just reached, and is tested only when a packet arrives. At
// 100 ms the packet exactly 100 ms later is too early and the one at 120 ms triggers; 499 ms is
// passed at 500 ms, and the 500 ms cap only at 520 ms.
TEST_F(AbaTest, FeedbackCadence)
{
    struct Case
    {
        uint32_t rtt; // µs, as carried in "#TFR"
        KemTime gapMs;
    } cases[] = {
        {100000, 120},  // after more than one round-trip time, at the next 20 ms packet
        {499000, 500},  //
        {2000000, 520}, // never longer than 500 ms apart
        {0, 20},        // no round-trip time yet: every packet after the warm-up
    };
    for (const Case& c : cases)
    {
        // Each case needs its own warm-up: the reset restarts it, and moving start_ along makes
        // the recorded times count from the case's first packet.
        KemAbaReset(&aba_);
        sent_.clear();
        start_ = clock_.Now();
        Stream(c.rtt, 20, 3000);
        ASSERT_GE(sent_.size(), 2u) << c.rtt;
        EXPECT_EQ(sent_[0].at, 1000 * kMs) << "no feedback in the first second; rtt " << c.rtt;
        for (size_t i = 1; i < sent_.size(); ++i)
            EXPECT_EQ(sent_[i].at - sent_[i - 1].at, c.gapMs * kMs) << "rtt " << c.rtt << " feedback " << i;
    }
}

TEST_F(AbaTest, FirstFeedbackStartsFromOneHundredMegabits)
{
    LogRecorder log(KemAbaGetLogCategory());
    // Packets run from 0 to 1120 ms, so feedback leaves at 1000 ms and, one 100 ms round trip
    // later, at 1120 ms.
    Stream(100000, 20, 1130);
    ASSERT_EQ(sent_.size(), 2u);
    const auto lines = log.Lines();
    EXPECT_EQ(log.Count("INFO:[conn]: ABA Feedback sent with delayDifference 0 us, arrivalDifference "), 2u);
    // Marked updated though the number is the same: a probe is limited to 120 % of the measured 1
    // Mbit/s but never goes below the old rate, so 100 Mbit/s stays and still counts as a change
    // that starts the 0.5 s hold.
    EXPECT_TRUE(log.Has("recv data rate 1000000 bps, prev ABA data rate 100000000 bps, new ABA data rate 100000000 "
                        "bps (updated)"));
    // The next one starts from the rate last reported; within 0.5 s of that change it holds.
    EXPECT_TRUE(log.Has("prev ABA data rate 100000000 bps, new ABA data rate 100000000 bps (unchanged)"));
    EXPECT_EQ(sent_[0].abaRate, 100000000u);
    EXPECT_EQ(sent_[0].receiveRate, 1000000u);
    EXPECT_EQ(sent_[0].version, 1u);
    // The feedback leaves within the call that takes the packet, so the packet was not held at
    // all.
    EXPECT_EQ(sent_[0].hold, 0u);
    EXPECT_EQ(sent_[0].echoed, (uint32_t)((start_ + 1000 * kMs) / 1000) - 30000) << "the triggering packet's send time";

    // After a reset the first feedback again starts from 100 Mbit/s, with the form set.
    KemAbaReset(&aba_);
    KemAbaSetFeedbackVersion(&aba_, 2);
    sent_.clear();
    log.Clear();
    start_ = clock_.Now();
    Stream(100000, 20, 1010);
    ASSERT_EQ(sent_.size(), 1u);
    EXPECT_EQ(sent_[0].version, 2u);
    EXPECT_TRUE(log.Has("prev ABA data rate 100000000 bps"));
}

// The 2 s round-trip time puts regular feedback at the 500 ms cap, so after the one at 1000 ms
// none is due before 1520 ms and anything sooner must come from the loss.
TEST_F(AbaTest, LossEventTriggersFeedbackAtOnce)
{
    uint32_t seq = 1;
    Stream(2000000, 20, 1100, &seq);
    ASSERT_EQ(sent_.size(), 1u);
    seq += 1; // one packet lost
    Stream(2000000, 20, 100, &seq);
    ASSERT_EQ(sent_.size(), 2u) << "the loss event's feedback, long before the 500 ms interval";
    EXPECT_LT(sent_[1].at, 1200 * kMs);
    EXPECT_NE(sent_[1].lossRate, 0u);
    // The cadence goes on from that feedback.
    Stream(2000000, 20, 600, &seq);
    ASSERT_EQ(sent_.size(), 3u);
    // The early feedback restarts the interval. Had the timer still run from 1000 ms, the next one
    // would have come at 1520 ms, less than 520 ms after the loss feedback.
    EXPECT_EQ(sent_[2].at - sent_[1].at, 520 * kMs);
}

TEST_F(AbaTest, DisabledReceiveSideSendsNothing)
{
    KemAbaSetEnabled(&aba_, false);
    // With a round-trip time of 0 an enabled estimator would answer every packet of the last
    // second, so an empty list shows that the switch works.
    Stream(0, 20, 2000);
    EXPECT_TRUE(sent_.empty());
}

TEST_F(AbaTest, SessionSequenceWrapsAt24Bits)
{
    EXPECT_EQ(KemAbaNextSessionSequence(&aba_), 1u);
    EXPECT_EQ(KemAbaNextSessionSequence(&aba_), 2u);
    // The counter holds the last number handed out. From 0xFFFFFE the next is 0xFFFFFF, then 0,
    // which is an ordinary number after a wrap although a fresh record starts at 1.
    aba_.sessionSequence = 0xFFFFFE;
    EXPECT_EQ(KemAbaNextSessionSequence(&aba_), 0xFFFFFFu);
    EXPECT_EQ(KemAbaNextSessionSequence(&aba_), 0u);
    EXPECT_EQ(KemAbaNextSessionSequence(&aba_), 1u);
    KemAbaReset(&aba_);
    EXPECT_EQ(KemAbaNextSessionSequence(&aba_), 1u);
}

// The round-trip time is now minus the echoed time minus the hold: 50000 - 10000 = 40000 µs. A
// result above 24 bits (16777215) is stored as 0; the limit applies after the hold is taken off,
// so 16782216 - 4999 = 16777217 is also too large.
TEST_F(AbaTest, RoundTripTimeFromBothFeedbackForms)
{
    struct Case
    {
        int64_t ageUs; // how long ago the echoed send time was, hold included
        uint32_t hold;
        uint32_t expected;
    } cases[] = {
        {50000, 10000, 40000},
        {16777215, 0, 16777215},
        {16777216, 0, 0},
        {16777216 + 5000, 4999, 0},
        {-5, 0, 0}, // an echoed time in the future
    };
    for (const Case& c : cases)
    {
        for (int form = 0; form < 2; ++form)
        {
            // A value no case expects, so a result of 0 proves that the feedback overwrote the old
            // time rather than leaving it.
            aba_.roundTripTime = 12345;
            // An age of -5 puts the echoed time 5 µs ahead of now. The unsigned difference then
            // becomes 4294967291, which is over the 24-bit limit and gives 0.
            const uint32_t echoed = NowUs() - (uint32_t)c.ageUs;
            if (form == 0)
            {
                KemAbaFeedback fb{echoed, c.hold, 1000000, 0, 2000000, 0, 20000};
                EXPECT_TRUE(KemAbaFeedbackReceived(&aba_, &fb));
            }
            else
            {
                KemAbaOldFeedback fb{echoed, c.hold, 3000000};
                EXPECT_TRUE(KemAbaOldFeedbackReceived(&aba_, &fb));
                EXPECT_EQ(KemAbaGetAvailableSendBandwidth(&aba_), 3000000u);
            }
            EXPECT_EQ(KemAbaGetRoundTripTime(&aba_), c.expected) << "age " << c.ageUs << " form " << form;
        }
    }
}

TEST_F(AbaTest, ReceivedFeedbackSetsTheSendRate)
{
    LogRecorder log(KemAbaGetLogCategory());
    EXPECT_EQ(KemAbaGetAvailableSendBandwidth(&aba_), KEM_ABA_RATE_UNKNOWN);
    // Congestion: 40 ms of delay over 100 ms of arrival cuts the receiver's 1 Mbit/s by 25 %.
    KemAbaFeedback fb = Feedback(30000, 0, 1000000, 40000, 100000);
    // The cut is taken from the 1 Mbit/s the receiver measured, not from the local starting rate
    // of 100 Mbit/s, so a single message brings the rate down to 750,000.
    KemAbaFeedbackReceived(&aba_, &fb);
    EXPECT_EQ(KemAbaGetAvailableSendBandwidth(&aba_), 750000u);
    EXPECT_EQ(log.Count("INFO:[conn]: ABA Feedback received with delayDifference 40000 us, arrivalDifference 100000 "
                        "us, recv data rate 1000000 bps, recv ABA data rate 2000000 bps, prev local ABA data rate "
                        "100000000 bps, new local ABA data rate 750000 bps"),
              1u);
    EXPECT_EQ(log.Count("INFO:[conn sender]: Congestion : sample 1"), 1u);
    EXPECT_EQ(aba_.feedbackReceived, 1);

    // 300 ms is inside the 0.5 s hold after a decrease, so the same congestion report must leave
    // the rate alone.
    clock_.Advance(300 * kMs);
    fb = Feedback(30000, 0, 1000000, 40000, 100000);
    KemAbaFeedbackReceived(&aba_, &fb);
    EXPECT_EQ(KemAbaGetAvailableSendBandwidth(&aba_), 750000u);
    EXPECT_TRUE(log.Has("local ABA data rate 750000 bps (unchanged)"));

    // From here the peer's own rate is used instead of the local calculation, which could not have
    // raised the rate this soon after a decrease.
    KemAbaSetFollowPeerRate(&aba_, true);
    fb = Feedback(30000, 0, 1000000, 0, 20000, 4321000);
    KemAbaFeedbackReceived(&aba_, &fb);
    EXPECT_EQ(KemAbaGetAvailableSendBandwidth(&aba_), 4321000u);

    // Without the valid flag the getter reports the rate as unknown, even though a rate was set
    // just before.
    aba_.sendRateValid = 0;
    EXPECT_EQ(KemAbaGetAvailableSendBandwidth(&aba_), KEM_ABA_RATE_UNKNOWN);

    KemAbaOldFeedback old{NowUs() - 1000, 0, 640000};
    aba_.sendRateValid = 1;
    KemAbaOldFeedbackReceived(&aba_, &old);
    EXPECT_EQ(KemAbaGetAvailableSendBandwidth(&aba_), 640000u);
    EXPECT_EQ(log.Count("INFO:[conn]: Old ABA Feedback received with bandwidth 640000"), 1u);
}

// The algorithm alone would take a zero arrival difference as one second; here the message is
// stopped before it. The round-trip time and peer values are stored first, while sampleCount and
// feedbackReceived stay 0 and no send rate appears.
TEST_F(AbaTest, FeedbackWithZeroArrivalDifferenceOnlyTakesRoundTripTimeAndPeerValues)
{
    LogRecorder log(KemAbaGetLogCategory());
    KemAbaFeedback fb{NowUs() - 40000, 0, 1000000, 77, 2000000, 90000, 0};
    EXPECT_TRUE(KemAbaFeedbackReceived(&aba_, &fb));
    EXPECT_EQ(log.Count("ERROR:average_arrival_difference is zero; not using the ABA feedback"), 1u);
    EXPECT_EQ(aba_.roundTripTime, 40000u);
    EXPECT_EQ(aba_.peerLossRate, 77u);
    EXPECT_EQ(aba_.peerDelayDifference, 90000);
    EXPECT_EQ(KemAbaGetAvailableSendBandwidth(&aba_), KEM_ABA_RATE_UNKNOWN);
    EXPECT_EQ(aba_.feedbackReceived, 0);
    EXPECT_EQ(aba_.sendAlgorithm.sampleCount, 0u);
}

// Puts extremes of rate, delay and arrival difference through the whole path. A delay of 20001 µs
// lies just above the 20 ms congestion threshold of level 0, and -9999 µs just inside its -10 ms
// limit. Whatever comes in, the rate may not fall below the 50,000 floor, even for a measured rate
// of 0.
TEST_F(AbaTest, HostileFeedbackValuesGiveRatesWithinRange)
{
    struct Case
    {
        uint32_t receiveRate;
        int32_t dd;
        uint32_t ad;
    } cases[] = {
        {0xFFFFFFFFu, INT32_MAX, 1},          {0, INT32_MAX, 0xFFFFFFFFu}, {0xFFFFFFFFu, INT32_MIN, 1},
        {0xFFFFFFFFu, 0, 0xFFFFFFFFu},        {0, 0, 1},                   {1, 20001, 1},
        {0xFFFFFFFFu, -9999, 0xFFFFFFFFu},
    };
    for (const Case& c : cases)
    {
        KemAbaFeedback fb{NowUs() - 1000, 0xFFFFFFFFu, c.receiveRate, 0xFFFFFFFFu, 0xFFFFFFFFu, c.dd, c.ad};
        EXPECT_TRUE(KemAbaFeedbackReceived(&aba_, &fb));
        const uint32_t rate = KemAbaGetAvailableSendBandwidth(&aba_);
        EXPECT_GE(rate, 50000u) << c.receiveRate << " " << c.dd << " " << c.ad;
        // Passes the 0.5 s hold, so each case can change the rate instead of being held by the one
        // before.
        clock_.Advance(600 * kMs);
    }
}

TEST_F(AbaTest, SubMicrosecondArrivalDifferenceInOutgoingFeedbackIsLoggedAndSent)
{
    LogRecorder log(KemAbaGetLogCategory());
    Stream(0, 20, 1020);
    Packet(0);
    const size_t before = sent_.size();
    ASSERT_GE(before, 1u);
    // Internal times are in nanoseconds but the message carries whole microseconds, so 500 ns is
    // sent as 0.
    aba_.delayTracker.avgArrivalDiff = 500;
    clock_.Advance(1 * kMs); // too close to the last sample to enter the window: figures stay
    Packet(0);
    ASSERT_EQ(sent_.size(), before + 1);
    EXPECT_EQ(sent_.back().ad, 0u);
    EXPECT_EQ(log.Count("ERROR:arrivalDifference is < 1 us (500 ns) in the feedback message being sent"), 1u);
}

// The level is set before the reset, so every figure checked must have outlived it. Level 0 is the
// one whose decrease floor (10 ms) differs from its congestion threshold (20 ms).
TEST_F(AbaTest, ThresholdLevelsSurviveReset)
{
    LogRecorder log(KemAbaGetLogCategory());
    struct Case
    {
        uint32_t level;
        KemTime congestion, ceiling, floor, trigger, recovery;
        bool warned;
    } cases[] = {
        {2, 80 * kMs, 40 * kMs, 80 * kMs, 80 * kMs, 40 * kMs, false},
        {1, 50 * kMs, 25 * kMs, 50 * kMs, 50 * kMs, 25 * kMs, false},
        {0, 20 * kMs, 10 * kMs, 10 * kMs, 20 * kMs, 10 * kMs, false},
        {3, 50 * kMs, 25 * kMs, 50 * kMs, 20 * kMs, 10 * kMs, true},
    };
    for (const Case& c : cases)
    {
        log.Clear();
        KemAbaSetThresholdLevel(&aba_, c.level);
        KemAbaReset(&aba_);
        for (const KemAbaAlgorithm* s : {&aba_.sendAlgorithm, &aba_.receiveAlgorithm})
        {
            EXPECT_EQ(s->congestionThreshold, c.congestion) << c.level;
            EXPECT_EQ(s->increaseCeiling, c.ceiling) << c.level;
            EXPECT_EQ(s->decreaseFloor, c.floor) << c.level;
        }
        // The tracker handles an invalid level differently from the two algorithms: level 3 gives
        // them the 50/25 ms of level 1, while the tracker shows 20/10 ms.
        EXPECT_EQ(aba_.delayTracker.holbTrigger, c.trigger) << c.level;
        EXPECT_EQ(aba_.delayTracker.holbRecovery, c.recovery) << c.level;
        // The log is cleared for each case, so this also shows that the reset does not repeat the
        // warning.
        EXPECT_EQ(log.Count("WARNING:Invalid ABA algorithm DDT leve 3"), c.warned ? 1u : 0u);
    }
}

// Both directions are used first, packets received and feedback taken, so that the fields checked
// below have something to lose.
TEST_F(AbaTest, ResetStartsAFreshMeasurement)
{
    Stream(0, 20, 1100);
    KemAbaFeedback fb = Feedback(30000, 0, 1000000, 40000, 100000);
    KemAbaFeedbackReceived(&aba_, &fb);
    KemAbaNextSessionSequence(&aba_);
    KemAbaReset(&aba_);
    EXPECT_EQ(aba_.sendRate, KEM_ABA_RATE_UNKNOWN);
    EXPECT_EQ(aba_.receiveRate, KEM_ABA_RATE_UNKNOWN);
    EXPECT_EQ(aba_.roundTripTime, 0u);
    EXPECT_EQ(aba_.sessionSequence, 0u);
    EXPECT_EQ(aba_.feedbackSent, 0);
    EXPECT_EQ(aba_.feedbackReceived, 0);
    EXPECT_EQ(aba_.warmingUp, 1);
    EXPECT_EQ(aba_.firstPacketTime, 0);
    EXPECT_EQ(aba_.jitter, 0u);
    EXPECT_EQ(aba_.sendAlgorithm.sampleCount, 0u);
    EXPECT_EQ(aba_.receiveAlgorithm.sampleCount, 0u);
    // The tracker's band is widened to ±1 s by a reset.
    EXPECT_EQ(aba_.delayTracker.clampCeiling, 1000 * kMs);
    const size_t before = sent_.size();
    // The last packet comes 960 ms after the first one since the reset, still inside the
    // one-second warm-up, although a round-trip time of 0 would otherwise allow feedback on every
    // packet.
    Stream(0, 20, 980);
    EXPECT_EQ(sent_.size(), before) << "warming up again";
}

// Each packet adds the absolute change in transit time and takes off a sixteenth of the old value,
// rounded to nearest. No change after 1600 gives 1600 - 100 = 1500; a change back of 1600 then
// gives 1500 + 1600 - 94 = 3006, where 1500 / 16 = 93.75 rounds to 94.
TEST_F(AbaTest, JitterFollowsTransitChanges)
{
    struct Step
    {
        uint32_t extraTransitUs;
        uint32_t jitter;
    } steps[] = {{0, 0}, {1600, 1600}, {1600, 1500}, {0, 1500 + 1600 - 94}};
    for (const Step& s : steps)
    {
        Packet(0, nullptr, s.extraTransitUs);
        EXPECT_EQ(aba_.jitter, s.jitter);
        clock_.Advance(20 * kMs);
    }
}

TEST(KemAba, ConstructUnderFailingAllocator)
{
    // Each round fails a later allocation, until n is past the last one and construction succeeds.
    // A failed construction must free what it had taken by itself, as no destruct follows it.
    for (uint64_t n = 1;; ++n)
    {
        KemTestAllocator alloc;
        alloc.FailAt(n);
        KemAba aba;
        if (KemAbaConstruct(&aba, nullptr, "a connection name that needs a buffer", nullptr, alloc.get()))
        {
            uint32_t ssq = 1;
            KemAbaTfr tfr{0, 0};
            KemAbaRtpPacketReceived(&aba, &tfr, &ssq, 1000 * kMs, 0, nullptr, 0); // no callback: nothing to call
            KemAbaDestruct(&aba);
            EXPECT_EQ(alloc.LiveBlocks(), 0u);
            // Success in the first round would mean that nothing was allocated and no failure was
            // ever tried.
            EXPECT_GT(n, 1u);
            break;
        }
        EXPECT_EQ(alloc.LiveBlocks(), 0u) << "failing allocation " << n;
        // Ends the loop if construction keeps failing for some other reason.
        ASSERT_LT(n, 20u);
    }
}
} // namespace

namespace
{
// Encoder threads number their packets and read the rates while the loop thread measures
// received packets and takes feedback: every sequence number is handed out exactly once.
TEST(KemAbaThreads, SendersAndTheLoopThreadShareTheRecord)
{
    KemVirtualClock clock;
    KemAba aba;
    ASSERT_TRUE(KemAbaConstruct(&aba, nullptr, "conn", nullptr, KemAllocatorGetDefault()));
    KemAbaSetClock(&aba, clock.clock());
    constexpr int kSenders = 4;
    constexpr uint32_t kPerSender = 5000;
    // Each sender fills only its own inner vector, so the test needs no lock and the record is the
    // only thing the threads contend for.
    std::vector<std::vector<uint32_t>> taken(kSenders);
    std::vector<std::thread> threads;
    for (int t = 0; t < kSenders; ++t)
        threads.emplace_back([&, t] {
            for (uint32_t i = 0; i < kPerSender; ++i)
            {
                taken[t].push_back(KemAbaNextSessionSequence(&aba));
                (void)KemAbaGetAvailableSendBandwidth(&aba);
                (void)KemAbaGetRoundTripTime(&aba);
            }
        });
    threads.emplace_back([&] {
        for (uint32_t i = 0; i < 2000; ++i)
        {
            // Only this thread moves the clock, so nowUs still matches it when the feedback is
            // taken and the round-trip time is exactly 40000 µs every time.
            clock.Advance(5 * kMs);
            const uint32_t nowUs = (uint32_t)(clock.Now() / 1000);
            KemAbaTfr tfr{20000, nowUs - 30000};
            KemAbaRtpPacketReceived(&aba, &tfr, &i, clock.Now(), 1000000, nullptr, 0);
            if (i % 50 == 0)
            {
                KemAbaFeedback fb{nowUs - 40000, 0, 1000000, 0, 2000000, 1000, 20000};
                KemAbaFeedbackReceived(&aba, &fb);
            }
        }
    });
    for (auto& th : threads)
        th.join();
    // Four senders taking 5000 numbers each must use up 1 to 20000 with no repeats; the extra slot
    // is for 0, which is not handed out before a wrap.
    std::vector<bool> seen(kSenders * kPerSender + 1, false);
    for (auto& v : taken)
        for (uint32_t s : v)
        {
            ASSERT_TRUE(s >= 1 && s <= kSenders * kPerSender);
            EXPECT_FALSE(seen[s]) << s;
            seen[s] = true;
        }
    EXPECT_EQ(KemAbaGetRoundTripTime(&aba), 40000u);
    KemAbaDestruct(&aba);
}
} // namespace
