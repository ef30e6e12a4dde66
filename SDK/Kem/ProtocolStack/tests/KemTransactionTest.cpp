// Transactions in virtual time: the retransmission schedule of requests, the end of every
// client transaction (once), the server side's resends, holds and acknowledgements, and
// the round-trip statistics that set the timeouts.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <thread>

#include "ProtocolStack/KemTransactionStatistics.h"
#include "KemRemoteEntityTestHarness.h"
#include "Os/testing/KemTestWait.h"

using namespace kem_remote_test;

namespace
{

KemProtocolStackParams Unreliable()
{
    KemProtocolStackParams p;
    KemProtocolStackUnreliableParamsConstructDefault(&p);
    return p;
}

// ---- Round-trip statistics -----------------------------------------------------------------

TEST(KemTransactionStatisticsTest, SamplesGiveAverageDeviationAndFirstSendTimeout)
{
    struct Case
    {
        std::vector<KemTime> samples;
        KemTime average, deviation, timeout;
    } cases[] = {
        {{}, 2 * kS, 0, 2 * kS},                                   // no history: initialRtt
        {{100 * kMs}, 100 * kMs, 50 * kMs, 300 * kMs},              // first sample
        {{100 * kMs, 200 * kMs}, 112500000, 54687500, 331250000},   // (7a + r) / 8, then |a - r|
        {{100 * kMs, 100 * kMs, 100 * kMs}, 100 * kMs, 38281250, 253125000},
        {{3 * kS}, 3 * kS, 1500 * kMs, 5 * kS},                     // above 5 s: cut
        {{1 * kMs}, 1 * kMs, 500000, 20 * kMs},                     // below 20 ms: raised
    };
    const KemProtocolStackParams p = Unreliable();
    for (const Case& c : cases)
    {
        KemTransactionStatistics s{};
        for (KemTime r : c.samples)
            KemTransactionStatisticsResponseReceived(&s, true, r);
        KemTime timeout = KemTransactionStatisticsGetRetransTimeout(&s, &p, true);
        if (!c.samples.empty())
        {
            EXPECT_EQ(s.rttAverage, c.average);
            EXPECT_EQ(s.rttDeviation, c.deviation);
        }
        EXPECT_EQ(timeout, c.timeout) << c.samples.size() << " samples";
        EXPECT_EQ(s.responsesReceived, c.samples.size());
    }
}

TEST(KemTransactionStatisticsTest, InvalidSampleOnlyCountsTheResponse)
{
    KemTransactionStatistics s{};
    KemTransactionStatisticsResponseReceived(&s, false, 700 * kMs);
    EXPECT_EQ(s.responsesReceived, 1u);
    EXPECT_FALSE(s.rttInitialized);
    EXPECT_EQ(s.rttAverage, 0);
}

TEST(KemTransactionStatisticsTest, ExpiriesDoubleTheEstimateUpTo60sAndDrawBetweenOldAndNew)
{
    const KemProtocolStackParams p = Unreliable();
    KemTransactionStatistics s{};
    KemTransactionStatisticsGetRetransTimeout(&s, &p, true); // initialised to 2 s
    const KemTime expected[] = {4 * kS, 8 * kS, 16 * kS, 32 * kS, 60 * kS, 60 * kS};
    for (KemTime avg : expected)
    {
        EXPECT_LE(KemTransactionStatisticsGetRetransTimeout(&s, &p, false), 5 * kS);
        EXPECT_EQ(s.rttAverage, avg);
    }
    // After a sample of 100 ms (deviation 50 ms) a retransmission draws its base between
    // 100 and 200 ms: the timeout lies between 300 and 400 ms.
    for (int i = 0; i < 20; ++i)
    {
        KemTransactionStatistics t{};
        KemTransactionStatisticsResponseReceived(&t, true, 100 * kMs);
        KemTime rto = KemTransactionStatisticsGetRetransTimeout(&t, &p, false);
        EXPECT_GE(rto, 300 * kMs);
        EXPECT_LE(rto, 400 * kMs);
        EXPECT_EQ(t.rttAverage, 200 * kMs);
    }
}

// ---- Client transactions -------------------------------------------------------------------

TEST(KemTransactionTest, UnreliableRequestIsSentAtMostFourTimesWithin20sAndEndsAt30s)
{
    Harness h(false);
    const KemTime created = h.Now();
    ASSERT_NE(h.SendRequest(), nullptr);
    h.Advance(29 * kS);
    EXPECT_TRUE(h.Outcomes().empty());
    h.Advance(2 * kS);

    auto sends = h.SentItems(KemContentTypeRequest);
    ASSERT_EQ(sends.size(), 4u);
    EXPECT_EQ(sends[0].first, created + 20 * kMs);                 // the batching delay
    EXPECT_EQ(sends[1].first - sends[0].first, 2 * kS + 20 * kMs); // initial estimate of 2 s
    for (size_t i = 1; i < sends.size(); ++i)
    {
        EXPECT_EQ(sends[i].second, 1u);
        EXPECT_GT(sends[i].first, sends[i - 1].first);
        EXPECT_LE(sends[i].first - sends[i - 1].first, 5 * kS + 20 * kMs); // at most 5 s apart
        EXPECT_LE(sends[i].first, sends[0].first + 20 * kS);
    }
    auto outcomes = h.Outcomes();
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_FALSE(outcomes[0].hasResponse);
    EXPECT_EQ(outcomes[0].at, created + 30 * kS);

    KemTransactionStatistics s = h.Statistics();
    EXPECT_EQ(s.requestsSent, 1u);
    EXPECT_EQ(s.requestsResent, 1u);
    EXPECT_EQ(s.requestResends, 3u);
    EXPECT_EQ(s.requestsTimedOut, 1u);
    EXPECT_EQ(KemTransactionManagerGetCount(&h.Remote()->transactions, true), 0u);
}

TEST(KemTransactionTest, ReliableRequestIsSentOnceAndEndsAt30s)
{
    Harness h(true);
    const KemTime created = h.Now();
    ASSERT_NE(h.SendRequest(), nullptr);
    h.Advance(40 * kS);
    EXPECT_EQ(h.SentItems(KemContentTypeRequest).size(), 1u);
    auto outcomes = h.Outcomes();
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_FALSE(outcomes[0].hasResponse);
    EXPECT_EQ(outcomes[0].at, created + 30 * kS);
}

TEST(KemTransactionTest, FirstSampleSetsTheNextTimeoutAndTheAckRidesInTheNextPacket)
{
    Harness h(false);
    ASSERT_NE(h.SendRequest("<a/>"), nullptr);
    h.Advance(20 * kMs + 100 * kMs);
    h.Deliver(Harness::ResponseItem(1, "<ok>1</ok>"));
    auto outcomes = h.Outcomes();
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_TRUE(outcomes[0].hasResponse);
    EXPECT_EQ(outcomes[0].body, "<ok>1</ok>");
    KemTransactionStatistics s = h.Statistics();
    EXPECT_EQ(s.rttAverage, 100 * kMs);
    EXPECT_EQ(s.rttDeviation, 50 * kMs);

    // The acknowledgement waits for a packet with a transaction in it.
    h.Advance(1 * kS);
    EXPECT_EQ(h.Sent().size(), 1u);

    ASSERT_NE(h.SendRequest("<b/>"), nullptr);
    h.Advance(20 * kMs);
    auto sent = h.Sent();
    ASSERT_EQ(sent.size(), 2u);
    ASSERT_EQ(sent[1].items.size(), 2u);
    EXPECT_EQ(sent[1].items[0].type, (uint32_t)KemContentTypeAck);
    EXPECT_EQ(sent[1].items[0].id, 1u);
    EXPECT_EQ(sent[1].items[1].type, (uint32_t)KemContentTypeRequest);
    EXPECT_EQ(sent[1].items[1].id, 2u);

    // 100 ms + 4 x 50 ms: resent 300 ms after its first send (plus the batching delay).
    h.Advance(300 * kMs - 1);
    EXPECT_EQ(h.SentItems(KemContentTypeRequest).size(), 2u);
    h.Advance(1 + 20 * kMs);
    auto requests = h.SentItems(KemContentTypeRequest);
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[2].first - requests[1].first, 320 * kMs);
}

TEST(KemTransactionTest, ResponseToARetransmittedRequestIsDeliveredWithoutSample)
{
    Harness h(false);
    ASSERT_NE(h.SendRequest(), nullptr);
    h.Advance(2 * kS + 100 * kMs); // sent twice
    ASSERT_EQ(h.SentItems(KemContentTypeRequest).size(), 2u);
    h.Deliver(Harness::ResponseItem(1));
    ASSERT_EQ(h.Outcomes().size(), 1u);
    EXPECT_TRUE(h.Outcomes()[0].hasResponse);
    KemTransactionStatistics s = h.Statistics();
    EXPECT_EQ(s.responsesReceived, 1u);
    EXPECT_FALSE(s.rttInitialized);
    // A second copy of the response finds no transaction.
    h.Deliver(Harness::ResponseItem(1));
    EXPECT_EQ(h.Outcomes().size(), 1u);
}

TEST(KemTransactionTest, SendFailureEndsTheRequestOnce)
{
    Harness h(false);
    h.sendSucceeds = false;
    ASSERT_NE(h.SendRequest(), nullptr); // queued: the failure comes with the packet
    h.Advance(31 * kS);
    auto outcomes = h.Outcomes();
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_FALSE(outcomes[0].hasResponse);
    EXPECT_EQ(h.Statistics().requestSendFailures, 1u);
}

// Responses arrive on another thread while the test thread runs the timers: every
// callback runs exactly once, with the response or at the deadline.
TEST(KemTransactionTest, EveryCallbackRunsOnceWhileResponsesRaceTheTimers)
{
    Harness h(false);
    constexpr uint32_t kCount = 200;
    for (uint32_t i = 0; i < kCount; ++i)
        ASSERT_NE(h.SendRequest(), nullptr);
    std::atomic<bool> go{false};
    std::thread peer([&] {
        EXPECT_TRUE(KemTestWaitUntil([&] { return go.load(); }));
        for (uint32_t id = 1; id <= kCount; id += 2)
            h.Deliver(Harness::ResponseItem(id));
    });
    go = true;
    for (int step = 0; step < 400; ++step)
        h.Advance(100 * kMs);
    peer.join();
    h.Advance(1 * kS);
    std::map<KemTransaction*, int> ends;
    for (const Outcome& o : h.Outcomes())
        ++ends[o.transaction];
    EXPECT_EQ(h.Outcomes().size(), kCount);
    for (auto& kv : ends)
        EXPECT_EQ(kv.second, 1);
}

// ---- Server transactions -------------------------------------------------------------------

TEST(KemTransactionTest, DuplicateIsAnsweredAgainUntilAckedThenIgnoredUntilForgotten)
{
    Harness h(false);
    h.requestMode = Harness::OnRequestMode::Answer;
    const KemTime created = h.Now();
    h.Deliver(Harness::RequestItem(7));
    h.Advance(20 * kMs);
    EXPECT_EQ(h.Requests().size(), 1u);
    EXPECT_EQ(h.SentItems(KemContentTypeResponse).size(), 1u);

    h.Deliver(Harness::RequestItem(7)); // the peer missed the response
    h.Advance(20 * kMs);
    EXPECT_EQ(h.Requests().size(), 1u);
    EXPECT_EQ(h.SentItems(KemContentTypeResponse).size(), 2u);

    h.Deliver(Harness::AckItem(7));
    h.Deliver(Harness::RequestItem(7)); // acknowledged: ignored
    h.Advance(1 * kS);
    EXPECT_EQ(h.Requests().size(), 1u);
    EXPECT_EQ(h.SentItems(KemContentTypeResponse).size(), 2u);
    KemTransactionStatistics s = h.Statistics();
    EXPECT_EQ(s.requestsReceived, 1u);
    EXPECT_EQ(s.responsesSent, 1u);
    EXPECT_EQ(s.responsesResent, 1u);
    EXPECT_EQ(s.responsesAcked, 1u);

    // The number is remembered until 30 s after the request arrived; a timer forgets it
    // without any further packet, and with it the entity's last transaction reference.
    KemRemoteEntity* remote = h.Remote();
    EXPECT_EQ(KemTransactionManagerGetAckedCount(&remote->transactions), 1u);
    EXPECT_EQ(remote->refs, 2); // the harness's (made by it), the transaction manager's
    h.Advance(created + 30 * kS - h.Now() - 1);
    EXPECT_EQ(KemTransactionManagerGetAckedCount(&remote->transactions), 1u);
    h.Advance(1);
    EXPECT_EQ(KemTransactionManagerGetAckedCount(&remote->transactions), 0u);
    EXPECT_EQ(KemTransactionManagerGetCount(&remote->transactions, false), 0u);
    EXPECT_EQ(remote->refs, 1);

    h.Deliver(Harness::RequestItem(7)); // forgotten: a new request
    EXPECT_EQ(h.Requests().size(), 2u);
}

TEST(KemTransactionTest, DuplicateBeforeTheApplicationAnswersIsNotDeliveredAgain)
{
    Harness h(false);
    h.Deliver(Harness::RequestItem(5));
    h.Deliver(Harness::RequestItem(5));
    ASSERT_EQ(h.Requests().size(), 1u);
    EXPECT_TRUE(h.Answer(h.Requests()[0]));
    h.Advance(20 * kMs);
    EXPECT_EQ(h.SentItems(KemContentTypeResponse).size(), 1u);
}

TEST(KemTransactionTest, UnacknowledgedResponseEndsAtTheHold)
{
    Harness h(false);
    h.requestMode = Harness::OnRequestMode::Answer;
    h.Deliver(Harness::RequestItem(9));
    h.Advance(30 * kS);
    KemTransactionStatistics s = h.Statistics();
    EXPECT_EQ(s.responsesNotAcked, 1u);
    EXPECT_EQ(KemTransactionManagerGetCount(&h.Remote()->transactions, false), 0u);
}

TEST(KemTransactionTest, LateAnswerAfterTheApplicationTimeoutIsNotSent)
{
    Harness h(false);
    h.Deliver(Harness::RequestItem(4));
    ASSERT_EQ(h.Requests().size(), 1u);
    h.Advance(29 * kS);
    EXPECT_EQ(h.Statistics().noAppResponse, 1u);
    EXPECT_FALSE(h.Answer(h.Requests()[0]));
    h.Advance(1 * kS);
    EXPECT_TRUE(h.Sent().empty());
}

TEST(KemTransactionTest, DeclinedRequestEndsWithoutResponse)
{
    Harness h(false);
    h.requestMode = Harness::OnRequestMode::Decline;
    h.Deliver(Harness::RequestItem(3));
    h.Advance(1 * kS);
    EXPECT_TRUE(h.Sent().empty());
    EXPECT_EQ(h.Statistics().requestsIgnored, 1u);
    EXPECT_EQ(KemTransactionManagerGetCount(&h.Remote()->transactions, false), 0u);
}

TEST(KemTransactionTest, ReliableResponseEndsOnceSentAndARepetitionIsANewRequest)
{
    Harness h(true);
    h.requestMode = Harness::OnRequestMode::Answer;
    h.Deliver(Harness::RequestItem(3));
    h.Advance(20 * kMs);
    EXPECT_EQ(h.SentItems(KemContentTypeResponse).size(), 1u);
    EXPECT_EQ(KemTransactionManagerGetCount(&h.Remote()->transactions, false), 0u);
    h.Deliver(Harness::RequestItem(3));
    EXPECT_EQ(h.Requests().size(), 2u);
}

} // namespace
