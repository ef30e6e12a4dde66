// Refresh and watchdog of SCIP sessions in virtual time, between two tunnel-joined stacks:
// refreshes leave on the 7.5 s ticks only while the peer shows no sign of life, a peer that
// falls silent is given up with "session expired" between 30 and 60 s after its last sign
// of life, answered refreshes alone keep a session alive, a refused refresh ends the
// session at once.
#include <gtest/gtest.h>

#include <functional>

#include "KemScipSessionTestSupport.h"

using namespace scip_session_test;

namespace
{
constexpr KemTime kSecond = KEM_TIME_NS_PER_S;
constexpr KemTime kRefreshPeriod = 7500 * KEM_TIME_NS_PER_MS;

class KemScipSessionTiming : public testing::Test
{
  protected:
    void SetUp() override
    {
        la_.clock = &pair_.clock();
        lb_.clock = &pair_.clock();
        KemScipSessionHostSetDefaultListener(&pair_.b().host, &lb_.base);
        a_ = pair_.Create(&pair_.a(), &la_);
        ASSERT_NE(a_, nullptr);
        Caps ca(1), cb(2);
        KemScipSessionSetLocalCapabilities(a_, &ca.c);
        ASSERT_TRUE(KemScipSessionInitiate_(a_, nullptr));
        pair_.Settle();
        ASSERT_NE(lb_.session, nullptr);
        ASSERT_TRUE(KemScipSessionSetLocalCapabilities(lb_.session, &cb.c));
        ASSERT_TRUE(KemScipSessionAccept_(lb_.session));
        pair_.Settle();
        ASSERT_EQ(KemScipSessionGetState(a_), KemScipSessionStateActive);
        ASSERT_EQ(KemScipSessionGetState(lb_.session), KemScipSessionStateActive);
        start_ = pair_.clock().Now(); // both refreshers started at this instant
    }
    void TearDown() override
    {
        KemScipSessionStop(a_);
        KemScipSessionStop(lb_.session);
        KemScipSessionRelease(a_);
    }
    uint32_t Refreshes(KemScipSessionHandle* s)
    {
        return KemScipDialogGetRefreshesSent(KemScipSessionGetDialog(s));
    }

    // Steps through [now, now + span) in quarter periods and returns the times (relative to
    // the start) at which s sent refreshes.
    std::vector<KemTime> RefreshTimes(KemScipSessionHandle* s, KemTime span,
                                      const std::function<void(KemTime)>& each = nullptr)
    {
        std::vector<KemTime> times;
        const KemTime end = pair_.clock().Now() + span;
        while (pair_.clock().Now() < end)
        {
            const uint32_t before = Refreshes(s);
            // To the next quarter period counted from the start, so ticks land on steps.
            const KemTime quarter = kRefreshPeriod / 4;
            const KemTime since = pair_.clock().Now() - start_;
            pair_.Advance(quarter - since % quarter);
            for (uint32_t n = before; n < Refreshes(s); ++n)
                times.push_back(pair_.clock().Now() - start_);
            if (each)
                each(pair_.clock().Now() - start_);
        }
        return times;
    }

    TunnelPair pair_;
    RecordingListener la_;
    RecordingListener lb_;
    KemScipSessionHandle* a_ = nullptr;
    KemTime start_ = 0;
};

TEST_F(KemScipSessionTiming, IdleSessionRefreshesOnTicksAboutOncePerWatchdogPeriod)
{
    const std::vector<KemTime> a = RefreshTimes(a_, 150 * kSecond);
    const std::vector<KemTime> b = RefreshTimes(lb_.session, 0);
    for (KemTime t : a)
        EXPECT_EQ(t % kRefreshPeriod, 0) << t;
    // The set-up counts as a sign of life until the first watchdog tick, so nothing leaves
    // before it; afterwards each 30 s period sees one refresh per side at most.
    ASSERT_FALSE(a.empty());
    EXPECT_GT(a.front(), 30 * kSecond);
    for (size_t i = 1; i < a.size(); ++i)
        EXPECT_GE(a[i] - a[i - 1], 30 * kSecond);
    EXPECT_EQ(KemScipSessionGetState(a_), KemScipSessionStateActive);
    EXPECT_EQ(KemScipSessionGetState(lb_.session), KemScipSessionStateActive);
    EXPECT_EQ(la_.Joined(), "RemoteUpdated(answer) Accepted");
    // A refresh is an initiate without capabilities that asks for the 15 s interval.
    size_t refreshes = 0;
    for (const std::string& p : pair_.Sent())
    {
        if (p.find("<exp>") == std::string::npos)
            continue;
        ++refreshes;
        EXPECT_NE(p.find("<sInit><dt></dt><exp>15</exp></sInit>"), std::string::npos) << p;
    }
    EXPECT_EQ(refreshes, Refreshes(a_) + Refreshes(lb_.session));
}

// A peer that only answers keeps the session alive: the 200s to this side's refreshes are
// signs of life, and each one holds the refreshes back until the next watchdog tick.
TEST_F(KemScipSessionTiming, AnsweredRefreshesAloneKeepTheSessionAlive)
{
    KemScipDialogStopRefresher(KemScipSessionGetDialog(lb_.session));
    const std::vector<KemTime> a = RefreshTimes(a_, 150 * kSecond);
    ASSERT_GE(a.size(), 4u);
    for (size_t i = 1; i < a.size(); ++i)
        EXPECT_GE(a[i] - a[i - 1], 30 * kSecond);
    EXPECT_EQ(Refreshes(lb_.session), 0u);
    EXPECT_EQ(KemScipSessionGetState(a_), KemScipSessionStateActive);
    EXPECT_EQ(KemScipSessionGetState(lb_.session), KemScipSessionStateActive);
    EXPECT_EQ(la_.Joined(), "RemoteUpdated(answer) Accepted");
    EXPECT_EQ(lb_.Joined(), "Initiated(0,0)");
}

TEST_F(KemScipSessionTiming, NoRefreshWhileCommandsFlow)
{
    RefreshTimes(a_, 120 * kSecond,
                 [&](KemTime t)
                 {
                     if (t % (5 * kSecond) == 0)
                         KemScipSessionSendGenericCommand(lb_.session, "test", "tick");
                 });
    EXPECT_EQ(Refreshes(a_), 0u);
    EXPECT_EQ(Refreshes(lb_.session), 0u);
    EXPECT_EQ(KemScipSessionGetState(a_), KemScipSessionStateActive);
}

TEST_F(KemScipSessionTiming, SilentPeerExpiresBetweenThirtyAndSixtySecondsAfterItsLastSignOfLife)
{
    pair_.Advance(40 * kSecond);
    ASSERT_TRUE(KemScipSessionSendGenericCommand(lb_.session, "test", "last"));
    pair_.Settle();
    const KemTime lastSign = pair_.clock().Now();
    // Both stacks stop hearing each other: B's stack no longer answers A, and the reverse.
    pair_.a().dropIncoming = true;
    pair_.b().dropIncoming = true;
    const uint32_t before = Refreshes(a_);
    std::vector<KemTime> sent = RefreshTimes(a_, 80 * kSecond);
    const KemTime expiredA = la_.TimeOf("Terminated(session expired)");
    const KemTime expiredB = lb_.TimeOf("Terminated(session expired)");
    ASSERT_GT(expiredA, 0);
    ASSERT_GT(expiredB, 0);
    EXPECT_GT(expiredA - lastSign, 30 * kSecond);
    EXPECT_LE(expiredA - lastSign, 60 * kSecond);
    EXPECT_GT(expiredB - lastSign, 30 * kSecond);
    EXPECT_LE(expiredB - lastSign, 60 * kSecond);
    // Unanswered refreshes leave on every tick from the first unsuppressed one until the end.
    ASSERT_GE(sent.size(), 3u);
    EXPECT_EQ(Refreshes(a_) - before, sent.size());
    for (size_t i = 1; i < sent.size(); ++i)
        EXPECT_EQ(sent[i] - sent[i - 1], kRefreshPeriod);
    EXPECT_LE(sent.back(), expiredA - start_);
    EXPECT_EQ(la_.Joined(), "RemoteUpdated(answer) Accepted Generic(test,last) Terminated(session expired)");
    EXPECT_EQ(lb_.Joined(), "Initiated(0,0) Terminated(session expired)");
    EXPECT_EQ(DialogCount(&pair_.a().stack), 0u);
    EXPECT_EQ(DialogCount(&pair_.b().stack), 0u);
}

TEST_F(KemScipSessionTiming, RefusedRefreshEndsTheSessionAtOnce)
{
    // B forgets the session without a word; A's next refresh is answered "Unknown dialog".
    KemScipSessionStop(lb_.session);
    pair_.Advance(70 * kSecond);
    const KemTime expired = la_.TimeOf("Terminated(session expired)");
    ASSERT_GT(expired, 0);
    EXPECT_EQ((expired - start_) % kRefreshPeriod, 0);
    EXPECT_LT(expired - start_, 60 * kSecond); // before the watchdog would have ended it
    EXPECT_EQ(Refreshes(a_), 1u);
    EXPECT_EQ(lb_.Joined(), "Initiated(0,0)");
}

TEST_F(KemScipSessionTiming, RefresherStartsOnceAndStopsWithTheSession)
{
    KemScipDialog* d = KemScipSessionGetDialog(a_);
    EXPECT_TRUE(KemScipDialogIsRefresherRunning(d));
    EXPECT_TRUE(KemScipDialogStartRefresher(d, 99)); // already running: unchanged
    EXPECT_EQ(d->refresher.interval, KEM_SCIP_SESSION_REFRESH_INTERVAL);
    EXPECT_FALSE(KemScipDialogStartRefresher(d, 0));
    ASSERT_TRUE(KemScipSessionTerminate_(a_));
    pair_.Settle();
    EXPECT_FALSE(KemScipDialogIsRefresherRunning(d));
    EXPECT_FALSE(KemScipDialogIsRefresherRunning(KemScipSessionGetDialog(lb_.session)));
    pair_.Advance(120 * kSecond);
    EXPECT_EQ(Refreshes(a_), 0u);
    EXPECT_EQ(la_.Joined(), "RemoteUpdated(answer) Accepted TerminateCompleted");
    EXPECT_EQ(lb_.Joined(), "Initiated(0,0) Terminated(remote terminated)");
}

// A dialog's command that needs the peer's number is not sent before the number is known.
TEST_F(KemScipSessionTiming, CommandsWithoutRemoteNumberAreNotSent)
{
    RecordingListener l;
    KemScipSessionHandle* s = pair_.Create(&pair_.a(), &l);
    ASSERT_NE(s, nullptr);
    KemScipDialog* d = KemScipSessionGetDialog(s);
    KemScipSessionAnswer answer;
    KemScipSessionAnswerConstructCStr(&answer, "x", KemAllocatorGetDefault());
    KemScipCommandBody body;
    KemScipCommandBodyConstructSessionAnswer(&body, &answer, KemAllocatorGetDefault());
    const int32_t refs = KemRefCountedInitGetCount(s->ref);
    EXPECT_EQ(KemScipDialogSendCommand(d, &body, nullptr, nullptr), nullptr);
    EXPECT_EQ(KemRefCountedInitGetCount(s->ref), refs); // no reference left behind
    EXPECT_EQ(pair_.Queued(), 0u);
    KemScipCommandBodyDestruct(&body);
    KemScipSessionAnswerDestruct(&answer);
    KemScipSessionStop(s);
    KemScipSessionRelease(s);
}

} // namespace
