// When the RTCP session sends, and the feedback requests: the regular and feedback timers,
// the randomised grid of feedback-interval steps, starting and stopping, FIR, NACK and the
// adaptive-bandwidth feedback. All interval arithmetic is integer nanoseconds.
#include <cstring>

#include "Os/KemLog.h"
#include "Rtp/KemRtcpSession.h"
#include "Rtp/KemRtcpSessionInternal.h"
#include "Rtp/KemRtp.h"

using namespace kem_rtcp_session;

// Loads the 48-bit generator state: low gives bits 0 to 31 and high gives bits 32 to 47. Higher
// bits of high are dropped, so two seeds that differ only there give the same sequence.
void KemRand48Seed(KemRand48* g, uint32_t low, uint32_t high)
{
    g->low = low;
    g->high = high & 0xFFFF;
}

// Returns the top 32 bits of the 48-bit state, then advances the state, so the first value after
// seeding comes from the seed itself. With low = 0x00010000 and high = 0 the first result is 1.
uint32_t KemRand48Next(KemRand48* g)
{
    uint64_t state = (uint64_t)g->high << 32 | g->low;
    const uint32_t value = (uint32_t)(state >> 16);
    // The linear congruential step of the drand48 family. The product wraps at 64 bits, which does
    // no harm because the mask keeps just the low 48.
    state = (state * 0x5DEECE66Dull + 11) & 0xFFFFFFFFFFFFull;
    g->low = (uint32_t)state;
    g->high = (uint32_t)(state >> 32);
    return value;
}

namespace
{

// A threshold for logging, not a limit: subpackets beyond it are still queued.
constexpr uint32_t kPendingFeedbackWarning = 100;

inline bool IsSet(KemTime t)
{
    return t != KEM_RTCP_TIME_NOT_SET;
}
inline KemTime Later(KemTime a, KemTime b)
{
    return a > b ? a : b;
}
inline KemTime Earlier(KemTime a, KemTime b)
{
    return a < b ? a : b;
}
// a + b for b >= 0, held at "not set".
inline KemTime AddTime(KemTime a, KemTime b)
{
    // The test subtracts instead of adding, so it can't overflow itself. A sum that would pass
    // "not set" becomes "not set", which later comparisons treat as infinitely late.
    return a > KEM_RTCP_TIME_NOT_SET - b ? KEM_RTCP_TIME_NOT_SET : a + b;
}

// The feedback interval: the rounded average compound size in bits over the whole session
// bandwidth; 0 before anything was sent.
KemTime GetRtcpInterval(KemRtcpSession* s)
{
    // averageRtcpSize is held in sixteenths of a byte, and the 8 rounds to the nearest whole byte.
    // A stored 1600 gives 1608 >> 4 = 100 bytes, or 800 bits; at a bandwidth of 8000 the interval
    // is 800 * 1e9 / 8000 = 100,000,000 ns.
    const uint64_t bits = (((uint64_t)s->averageRtcpSize + 8) >> 4) * 8;
    if (s->sessionBandwidth == 0)
        return 0;
    const uint64_t t = bits * (uint64_t)KEM_TIME_NS_PER_S / s->sessionBandwidth;
    // The quotient is unsigned, so it is capped before the cast; otherwise a huge value would turn
    // into a negative interval.
    const KemTime interval = t > (uint64_t)INT64_MAX ? INT64_MAX : (KemTime)t;
    // Only reported: the long interval is still returned and used for scheduling.
    if (interval > s->regularInterval)
        KEM_LOG_WARNING(KemRtcpFeedbackLogCategory(),
                        "Session %p: RTCP feedback interval %lld.%09ld is greater than regular interval %lld.%09ld, "
                        "avgRtcpBits=%lu, bw=%lu",
                        (void*)s, Sec(interval), Nsec(interval), Sec(s->regularInterval), Nsec(s->regularInterval),
                        (unsigned long)bits, (unsigned long)s->sessionBandwidth);
    return interval;
}

// x times a random factor in [0.5, 1.5): one generator step.
KemTime Randomize(KemRtcpSession* s, KemTime x)
{
    // Keeps the upper 16 bits, so r runs from 0 to 65535. For x = 1,000,000,000 and r = 32768 the
    // terms below are 499,974,144 + 25,856 + 500,000,000, which is x again. The generator moves on
    // even when x is 0.
    const uint32_t r = KemRand48Next(&s->generator) >> 16;
    if (x <= 0)
        return 0;
    // (r x) / 65536 without the 64-bit product.
    return (x / 65536) * r + ((x % 65536) * r) / 65536 + x / 2;
}

// The first point of the grid from t on that is not before end; a grid step of 0 (nothing
// sent yet, or an interval of a nanosecond) collapses it to end.
KemTime StepUntil(KemRtcpSession* s, KemTime t, KemTime end, KemTime interval, KemTime* slot)
{
    // The body runs before the test, so with a positive interval at least one step is taken even
    // if t is already at or past end. Each step is about half an interval or more, so callers that
    // start at most two intervals before end need only a few rounds.
    do
    {
        // Rewritten on every round, so on return it holds the grid point just before the result.
        if (slot)
            *slot = t;
        const KemTime step = Randomize(s, interval);
        // Without this exit a zero step would leave t unchanged and the loop would never end.
        if (step <= 0)
            return Later(t, end);
        t = AddTime(t, step);
    } while (t < end);
    return t;
}

const char* IsText(bool pending)
{
    return pending ? "is" : "is not";
}

// Tells whether a feedback compound would have anything to carry: queued subpackets, sources with
// an FIR pending, or members with active NACKs.
bool FeedbackWaiting(KemRtcpSession* s)
{
    return KemRtcpPacketGetCount(&s->pendingFeedback) != 0 || s->outstandingFirCount != 0 || s->nackMemberCount != 0;
}

// Queues a copy of a feedback subpacket for the next compound and arms the feedback timer
// when early feedback is allowed.
bool DoSendFeedbackPacket(KemRtcpSession* s, const KemRtcpSubpacket* subpacket)
{
    const uint32_t pending = KemRtcpPacketGetCount(&s->pendingFeedback);
    if (pending > kPendingFeedbackWarning)
        KEM_LOG_WARNING(KemRtcpFeedbackLogCategory(),
                        "Session %p: %lu pending RTCP feedback packets.  RTCP feedback stuck?", (void*)s,
                        (unsigned long)pending);
    // Read for the log line below; the scheduling takes its own reading of the clock.
    const KemTime now = Now(s);
    KEM_LOG_DEBUG(KemRtcpFeedbackLogCategory(),
                  "Session %p: feedback timer %s pending, %lu pending feedback packets, %lu outstanding FIR requests, "
                  "%lu members with outstanding NACK requests, now=%lld.%09ld, nextFeedback=%lld.%09ld, "
                  "nextRegular=%lld.%09ld",
                  (void*)s, IsText(KemTimerPending(&s->feedbackTimer)), (unsigned long)pending,
                  (unsigned long)s->outstandingFirCount, (unsigned long)s->nackMemberCount, Sec(now), Nsec(now),
                  Sec(s->nextFeedbackTime), Nsec(s->nextFeedbackTime), Sec(s->nextRegularTime),
                  Nsec(s->nextRegularTime));
    if (!KemRtcpPacketAppendSubpacket(&s->pendingFeedback, subpacket))
        return false;
    // The subpacket is already queued here, so a false from a failed timer start does not mean
    // that it was dropped.
    return ArmFeedbackIfIdle(s);
}

// The pending application-layer feedback of a subtype, if any.
KemRtcpSubpacket* FindPendingAfb(KemRtcpSession* s, uint32_t subtype)
{
    const uint32_t n = KemRtcpPacketGetCount(&s->pendingFeedback);
    for (uint32_t i = 0; i < n; ++i)
    {
        // The pointer leads into the pending packet itself, so callers may use it only while they
        // hold the lock and before the packet changes.
        KemRtcpSubpacket* r = KemRtcpPacketAt(&s->pendingFeedback, i);
        if (r->packetType == KemRtcpTypePsfb && r->feedback.fmt == KemRtcpPsfbFmtAfb && r->afb.afbSubtype == subtype)
            return r;
    }
    return nullptr;
}

// NACK activity before and after a change of a member's tracker, into the count.
void CountNackChange(KemRtcpSession* s, bool before, bool after)
{
    // Only a change of state moves the count, because it counts members and not packets. Two NACKs
    // for one source leave it at 1, and it falls when the last of them is gone.
    if (after && !before)
        ++s->nackMemberCount;
    else if (before && !after)
        --s->nackMemberCount;
}

} // namespace

namespace kem_rtcp_session
{

// Sets nextRegularTime and, except before the first packet, previousSlot, the grid point just
// before it. The caller holds the lock and starts the timer itself.
void CalcNextRegularRtcpTime(KemRtcpSession* s)
{
    const KemTime now = Now(s);
    if (!IsSet(s->previousRegularTime))
    {
        s->nextRegularTime = now;
        KEM_LOG_DEBUG(KemRtcpLogCategory(),
                      "Session %p: never sent RTCP, scheduling regular packet immediately, currentTime=%lld.%09ld",
                      (void*)s, Sec(now), Nsec(now));
        return;
    }
    const KemTime interval = GetRtcpInterval(s);
    const KemTime randomizedRegular = Randomize(s, s->regularInterval);
    // The earliest time allowed for the next regular packet: one randomised regular interval after
    // the previous one, but never in the past. With the previous at 10 s, an interval of 5 s and a
    // factor of 1.0 it is 15 s.
    const KemTime cutoff = Later(now, AddTime(s->previousRegularTime, randomizedRegular));
    // The grid starts two feedback intervals before the cutoff, but not before the last regular
    // packet. With a cutoff of 15 s and an interval of 0.1 s it starts at 14.8 s. Limiting the
    // interval to a quarter of the range keeps the doubling from overflowing.
    const KemTime t = Later(s->previousRegularTime, cutoff - 2 * Earlier(interval, INT64_MAX / 4));
    KemTime slot = t;
    s->nextRegularTime = StepUntil(s, t, cutoff, interval, &slot);
    // With factors of 1.0 the steps from 14.8 s are 14.9 and 15.0, so the regular time is 15.0 s
    // and this slot is 14.9 s. UpdateNextFeedbackTime uses it to see whether feedback has reached
    // the last place before the regular packet.
    s->previousSlot = slot;
    KEM_LOG_DEBUG(KemRtcpLogCategory(),
                  "Session=%p: avgRtcpSize=%lu, bw=%lu, interval=%lld.%09ld, randomized=%lld.%09ld, "
                  "regularInterval=%lld.%09ld, randomizedRegular=%lld.%09ld, previousTime=%lld.%09ld, "
                  "currentTime=%lld.%09ld, cutoffTime=%lld.%09ld, nextTime=%lld.%09ld",
                  (void*)s, (unsigned long)((s->averageRtcpSize + 8) >> 4), (unsigned long)s->sessionBandwidth,
                  Sec(interval), Nsec(interval), Sec(s->nextRegularTime - slot), Nsec(s->nextRegularTime - slot),
                  Sec(s->regularInterval), Nsec(s->regularInterval), Sec(randomizedRegular), Nsec(randomizedRegular),
                  Sec(s->previousRegularTime), Nsec(s->previousRegularTime), Sec(now), Nsec(now), Sec(cutoff),
                  Nsec(cutoff), Sec(s->nextRegularTime), Nsec(s->nextRegularTime));
}

// Moves the feedback time on by one randomised step after a compound went out. It changes times
// and the reschedule flag but no timer, so callers must start the timers.
void UpdateNextFeedbackTime(KemRtcpSession* s)
{
    const KemTime interval = GetRtcpInterval(s);
    // Feedback has reached the last slot before the regular packet, so the regular packet gives
    // way by one step. With slot and feedback at 14.9 s, the regular time at 15.0 s and a step of
    // 0.1 s, the slot becomes 15.0 s and both times become 15.1 s. An unset feedback time also
    // lands here, since it compares as later than a slot that is set.
    if (!IsSet(s->previousSlot) || s->nextFeedbackTime >= s->previousSlot)
    {
        s->previousSlot = s->nextRegularTime;
        s->nextRegularTime = AddTime(s->nextRegularTime, Randomize(s, interval));
        // Equal times make ScheduleEarlyFeedback refuse, so no early feedback is armed until a new
        // regular time has been worked out.
        s->nextFeedbackTime = s->nextRegularTime;
        // The regular timer is still armed for the old time. The flag makes SendRegularRtcp start
        // it again for the new one instead of sending.
        s->regularReschedule = true;
        return;
    }
    const KemTime base = s->nextFeedbackTime - 2 * Earlier(interval, INT64_MAX / 4);
    // An unset previousRegularTime has to be tested separately, because Later would pick it as the
    // larger value and push the start of the grid out of reach.
    const KemTime from = IsSet(s->previousRegularTime) ? Later(s->previousRegularTime, base) : base;
    const KemTime t = StepUntil(s, from, s->nextFeedbackTime, interval, nullptr);
    // One more step past the grid point at or after the old time, but not past the regular packet.
    // From 12.0 s with an interval of 0.1 s and factors of 1.0, the grid runs 11.8, 11.9, 12.0 and
    // the result is 12.1 s. If the cap applies, feedback waits for the regular packet.
    s->nextFeedbackTime = Earlier(AddTime(t, Randomize(s, interval)), s->nextRegularTime);
}

// Decides whether feedback may go out ahead of the regular packet and, if so, makes sure that
// nextFeedbackTime can be used for a timer. A false means wait for the regular timer; it is not an
// error.
bool ScheduleEarlyFeedback(KemRtcpSession* s)
{
    if (IsSet(s->nextFeedbackTime) && s->nextFeedbackTime >= s->nextRegularTime)
        return false;
    const KemTime now = Now(s);
    // A time that is missing or already past is replaced by one a short delay ahead, while a
    // future time is kept because it spaces this compound from the one before.
    if (!IsSet(s->nextFeedbackTime) || s->nextFeedbackTime < now)
        s->nextFeedbackTime = now + KEM_RTCP_EARLY_FEEDBACK_DELAY;
    return true;
}

// Returns false only when starting the timer fails. Feedback that must wait for the regular packet
// counts as success. A timer that is already pending is left alone, so requests made before it
// fires share one compound.
bool ArmFeedbackIfIdle(KemRtcpSession* s)
{
    if (KemTimerPending(&s->feedbackTimer) || !ScheduleEarlyFeedback(s))
        return true;
    return KemTimerStartAbsolute(&s->feedbackTimer, s->nextFeedbackTime);
}

// Must be entered with the lock held and returns with it released, so callers must not unlock
// again or touch session state afterwards.
void StopRtcp(KemRtcpSession* s)
{
    // Cleared before the lock is released, together with regularReschedule, so that a callback
    // which then gets the lock returns without sending or starting a timer.
    s->started = false;
    KemUnordered_KemUint__KemRtcpRemoteMemberClear(&s->remoteMembers);
    // With previousRegularTime unset, the next start schedules its first regular packet at once.
    s->previousRegularTime = s->nextRegularTime = s->previousSlot = s->nextFeedbackTime = KEM_RTCP_TIME_NOT_SET;
    // Both counts describe the members just cleared, so they must go to 0 with them. Subpackets in
    // pendingFeedback are not touched here.
    s->outstandingFirCount = 0;
    s->nackMemberCount = 0;
    s->averageRtcpSize = 0;
    s->regularReschedule = false;
    KemMutexUnlock(s->lock);
    // Stopping waits for a running callback, which may be waiting for the lock.
    KemTimerStop(&s->feedbackTimer);
    KemTimerStop(&s->regularTimer);
}

// Callback of the regular timer: sends a regular compound, then works out the next feedback time
// and the next regular time and starts the timer again. A failed build is logged and the schedule
// goes on, so one failure does not end regular RTCP.
void SendRegularRtcp(KemTimer*, void* data)
{
    KemRtcpSession* s = static_cast<KemRtcpSession*>(data);
    KemMutexGuard g(s->lock);
    // The regular time moved after the timer was armed, so this firing sends nothing and only
    // starts the timer for the new time.
    if (s->regularReschedule)
    {
        if (!KemTimerStartAbsolute(&s->regularTimer, s->nextRegularTime))
            KEM_LOG_ERROR(KemRtcpLogCategory(), "Timer reset failed");
        s->regularReschedule = false;
        return;
    }
    if (!s->started)
        return;
    if (BuildRegularRtcpPacket(s))
        SendRtcpPacket(s);
    else
        KEM_LOG_ERROR(KemRtcpLogCategory(), "Couldn't build RTCP packet");
    // Must come before CalcNextRegularRtcpTime, because it compares the feedback time with the
    // slot and regular time of the packet just handled, and that call overwrites both.
    UpdateNextFeedbackTime(s);
    if ((s->outstandingFirCount != 0 || s->nackMemberCount != 0) && !KemTimerPending(&s->feedbackTimer) &&
        ScheduleEarlyFeedback(s) && !KemTimerStartAbsolute(&s->feedbackTimer, s->nextFeedbackTime))
        KEM_LOG_ERROR(KemRtcpFeedbackLogCategory(), "Timer reset failed for feedback");
    // Taken from the schedule and not from the clock, so a callback that runs late does not shift
    // the base of the next interval.
    s->previousRegularTime = s->nextRegularTime;
    CalcNextRegularRtcpTime(s);
    if (!KemTimerStartAbsolute(&s->regularTimer, s->nextRegularTime))
        KEM_LOG_ERROR(KemRtcpLogCategory(), "Timer reset failed");
}

// Callback of the feedback timer: adds outstanding FIRs and NACKs, builds the compound and sends
// it. If any of these steps fails, nothing is sent and the feedback time stays as it was.
void SendRtcpFeedback(KemTimer*, void* data)
{
    KemRtcpSession* s = static_cast<KemRtcpSession*>(data);
    KemMutexGuard g(s->lock);
    // The requests may have been cleared, or RTCP stopped, between arming the timer and this
    // point; then there is nothing to send.
    if (!s->started || !FeedbackWaiting(s))
        return;
    if (!AddOutstandingFirPackets(s))
        KEM_LOG_ERROR(KemRtcpFeedbackLogCategory(), "Couldn't add outstanding FIR packets");
    else if (!AddOutstandingNackPackets(s))
        KEM_LOG_ERROR(KemRtcpFeedbackLogCategory(), "Couldn't add outstanding NACK packets");
    else if (!BuildRtcpFeedbackPacket(s))
        KEM_LOG_ERROR(KemRtcpFeedbackLogCategory(), "Couldn't build RTCP packet");
    else
    {
        SendRtcpPacket(s);
        UpdateNextFeedbackTime(s);
        // FIR and NACK requests that still count as outstanding after the send get a further
        // timer, so they are repeated for as long as the counts stay above 0. Other queued
        // feedback does not arm it here.
        if ((s->outstandingFirCount != 0 || s->nackMemberCount != 0) && ScheduleEarlyFeedback(s) &&
            !KemTimerStartAbsolute(&s->feedbackTimer, s->nextFeedbackTime))
            KEM_LOG_ERROR(KemRtcpFeedbackLogCategory(), "Timer reset failed for feedback");
    }
}

} // namespace kem_rtcp_session

// ---- Running RTCP -----------------------------------------------------------------------------------

bool KemRtcpSessionStartRtcp(KemRtcpSession* s)
{
    KemMutexLock(s->lock);
    if (s->sessionBandwidth == 0)
    {
        KEM_LOG_DEBUG(KemRtcpLogCategory(), "Session %p: session bandwidth == 0, RTCP not started", (void*)s);
        KemMutexUnlock(s->lock);
        return false;
    }
    if (s->started)
    {
        KemMutexUnlock(s->lock);
        return true;
    }
    s->started = true;
    CalcNextRegularRtcpTime(s);
    KEM_LOG_INFO(KemRtcpLogCategory(), "Session %p: RTCP started, next regular RTCP=%lld.%09ld", (void*)s,
                 Sec(s->nextRegularTime), Nsec(s->nextRegularTime));
    // Feedback can be queued while RTCP is stopped, so a start may have to arm the feedback timer
    // too. This follows CalcNextRegularRtcpTime because the early check compares against the
    // regular time.
    const bool armFeedback = FeedbackWaiting(s) && ScheduleEarlyFeedback(s);
    // Copied under the lock, because once it is released a callback or another thread may change
    // the fields.
    const KemTime nextRegular = s->nextRegularTime;
    const KemTime nextFeedback = s->nextFeedbackTime;
    KemMutexUnlock(s->lock);
    const bool regular = KemTimerStartAbsolute(&s->regularTimer, nextRegular);
    if (armFeedback && !KemTimerStartAbsolute(&s->feedbackTimer, nextFeedback))
        return false;
    return regular;
}

// Returns true whether or not RTCP was running. The branches differ in who unlocks: StopRtcp
// releases the lock itself.
bool KemRtcpSessionStopRtcp(KemRtcpSession* s)
{
    KemMutexLock(s->lock);
    if (s->started)
        StopRtcp(s);
    else
        KemMutexUnlock(s->lock);
    return true;
}

// A change from 0 starts RTCP and a change to 0 stops it. A change between two non-zero values
// only stores the number: the next interval calculation uses it, timers already armed keep their
// times, and a session stopped by hand stays stopped.
bool KemRtcpSessionSetSessionBandwidth(KemRtcpSession* s, uint64_t bandwidth)
{
    KemMutexLock(s->lock);
    const uint64_t old = s->sessionBandwidth;
    if (old == bandwidth)
    {
        KemMutexUnlock(s->lock);
        return true;
    }
    s->sessionBandwidth = bandwidth;
    if (old == 0)
    {
        KEM_LOG_INFO(KemRtcpLogCategory(), "Starting RTCP session %p due to bandwidth change, old bw=%lu, new bw=%lu",
                     (void*)s, (unsigned long)old, (unsigned long)bandwidth);
        // KemRtcpSessionStartRtcp takes the lock itself and reads the bandwidth again, so the new
        // value must be stored and the lock released first.
        KemMutexUnlock(s->lock);
        return KemRtcpSessionStartRtcp(s);
    }
    if (bandwidth == 0 && s->started)
    {
        KEM_LOG_INFO(KemRtcpLogCategory(), "Stopping RTCP session %p due to bandwidth change, old bw=%lu, new bw=%lu",
                     (void*)s, (unsigned long)old, (unsigned long)bandwidth);
        StopRtcp(s);
        return true;
    }
    KemMutexUnlock(s->lock);
    return true;
}

// ---- Feedback subpackets ------------------------------------------------------------------------------

bool KemRtcpSessionSendFeedbackPacket(KemRtcpSession* s, const KemRtcpSubpacket* subpacket)
{
    if (s->profile != KEM_RTCP_PROFILE_AVPF)
        return false;
    KemMutexGuard g(s->lock);
    return DoSendFeedbackPacket(s, subpacket);
}

bool KemRtcpSessionSendAbaFeedback(KemRtcpSession* s, uint32_t timestamp, uint32_t delay, uint32_t rate, uint32_t loss,
                                   uint32_t abaRate, int32_t averageDelayDifference, uint32_t averageArrivalDifference)
{
    if (s->profile != KEM_RTCP_PROFILE_AVPF)
        return false;
    KemMutexGuard g(s->lock);
    KEM_LOG_DEBUG(
        KemRtcpFeedbackLogCategory(),
        "Session %p: sending ABAFB ts:%lu delay:%lu rate:%lu loss:%lu aba rate:%lu avg dd:%ld avg_arrival_diff:%lu",
        (void*)s, (unsigned long)timestamp, (unsigned long)delay, (unsigned long)rate, (unsigned long)loss,
        (unsigned long)abaRate, (long)averageDelayDifference, (unsigned long)averageArrivalDifference);
    // A delay of 0 is measured when the subpacket is written, from now on.
    const uint64_t base = (uint64_t)Now(s);
    // At most one ABAFB waits at a time: new figures overwrite the queued ones, so the next
    // compound carries the latest. No timer call is needed, since queueing the first one already
    // dealt with that.
    if (KemRtcpSubpacket* r = FindPendingAfb(s, KemRtcpAfbSubtypeAbafb))
    {
        KemRtcpPsfbAfbAbafb* f = &r->abafb;
        KemRtcpPsfbAfbAbafbSetTimestamp(f, timestamp);
        // The base time travels as two 32-bit halves: 5,000,000,000 ns is split into low
        // 705,032,704 and high 1.
        if (delay == 0)
            KemRtcpPsfbAfbAbafbSetDelayBaseTime(f, (uint32_t)base, (uint32_t)(base >> 32));
        else
            KemRtcpPsfbAfbAbafbSetDelay(f, delay);
        KemRtcpPsfbAfbAbafbSetRate(f, rate);
        KemRtcpPsfbAfbAbafbSetLoss(f, loss);
        KemRtcpPsfbAfbAbafbSetAbaRate(f, abaRate);
        KemRtcpPsfbAfbAbafbSetAverageDelayDifference(f, averageDelayDifference);
        KemRtcpPsfbAfbAbafbSetAverageArrivalDifference(f, averageArrivalDifference);
        // Refreshed with the rest, so the queued subpacket carries the current receiver SSRC and
        // not the one from when it was queued.
        f->senderSsrc = s->localReceiverSsrc;
        return true;
    }
    KemRtcpSubpacket record;
    const bool built =
        delay == 0 ? KemRtcpPsfbAfbAbafbConstructFullWithBaseTime(
                         &record.abafb, s->localReceiverSsrc, timestamp, (uint32_t)base, (uint32_t)(base >> 32), rate,
                         loss, abaRate, averageDelayDifference, averageArrivalDifference, s->allocator) != nullptr
                   : KemRtcpPsfbAfbAbafbConstructFull(&record.abafb, s->localReceiverSsrc, timestamp, delay, rate, loss,
                                                      abaRate, averageDelayDifference, averageArrivalDifference,
                                                      s->allocator) != nullptr;
    if (!built)
        return false;
    const bool ok = DoSendFeedbackPacket(s, &record);
    // The queue holds its own copy, so the local record is released whether or not queueing
    // worked.
    KemRtcpSubpacketDestruct(&record);
    return ok;
}

// Unlike the newer form, this one does not look for a queued predecessor: each successful call
// adds another subpacket.
bool KemRtcpSessionSendOldAbaFeedback(KemRtcpSession* s, uint32_t timestamp, uint32_t delay, uint32_t rate,
                                      uint32_t loss, uint32_t bandwidth)
{
    if (s->profile != KEM_RTCP_PROFILE_AVPF)
        return false;
    KemMutexGuard g(s->lock);
    KEM_LOG_DEBUG(KemRtcpFeedbackLogCategory(), "Session %p: sending Old ABAFB ts:%lu delay:%lu rate:%lu loss:%lu",
                  (void*)s, (unsigned long)timestamp, (unsigned long)delay, (unsigned long)rate, (unsigned long)loss);
    const uint64_t base = (uint64_t)Now(s);
    KemRtcpSubpacket record;
    const bool built =
        delay == 0 ? KemRtcpRtpfbOldAbafbConstructFullWithBaseTime(&record.oldAbafb, s->localReceiverSsrc, timestamp,
                                                                   (uint32_t)base, (uint32_t)(base >> 32), rate, loss,
                                                                   bandwidth, s->allocator) != nullptr
                   : KemRtcpRtpfbOldAbafbConstructFull(&record.oldAbafb, s->localReceiverSsrc, timestamp, delay, rate,
                                                       loss, bandwidth, s->allocator) != nullptr;
    if (!built)
        return false;
    const bool ok = DoSendFeedbackPacket(s, &record);
    KemRtcpSubpacketDestruct(&record);
    return ok;
}

bool KemRtcpSessionSendAvailableLinkBitrate(KemRtcpSession* s, uint32_t bitrate)
{
    if (s->profile != KEM_RTCP_PROFILE_AVPF)
        return false;
    KemMutexGuard g(s->lock);
    KEM_LOG_DEBUG(KemRtcpFeedbackLogCategory(), "Session %p: sending ALBR br:%lu", (void*)s, (unsigned long)bitrate);
    // Like ABAFB, a waiting ALBR is updated in place, so only the latest bitrate is sent.
    if (KemRtcpSubpacket* r = FindPendingAfb(s, KemRtcpAfbSubtypeAlbr))
    {
        KemRtcpPsfbAfbAlbrSetBitrate(&r->albr, bitrate);
        r->albr.senderSsrc = s->localReceiverSsrc;
        return true;
    }
    KemRtcpSubpacket record;
    if (!KemRtcpPsfbAfbAlbrConstructFull(&record.albr, s->localReceiverSsrc, bitrate, s->allocator))
        return false;
    const bool ok = DoSendFeedbackPacket(s, &record);
    KemRtcpSubpacketDestruct(&record);
    return ok;
}

// ---- FIR -----------------------------------------------------------------------------------------------

bool KemRtcpSessionSendFir(KemRtcpSession* s, uint32_t mediaSsrc)
{
    if (s->profile != KEM_RTCP_PROFILE_AVPF)
        return false;
    KemMutexGuard g(s->lock);
    KEM_LOG_DEBUG(KemRtcpFeedbackLogCategory(),
                  "Session %p: sending FIR for source %lu, feedback timer %s pending, %lu pending feedback packets, "
                  "%lu outstanding FIR requests, %lu members with outstanding NACK requests, nextFeedback=%lld.%09ld",
                  (void*)s, (unsigned long)mediaSsrc, IsText(KemTimerPending(&s->feedbackTimer)),
                  (unsigned long)KemRtcpPacketGetCount(&s->pendingFeedback), (unsigned long)s->outstandingFirCount,
                  (unsigned long)s->nackMemberCount, Sec(s->nextFeedbackTime), Nsec(s->nextFeedbackTime));
    // An FIR may be asked for before the source is known, so the member is created if missing. The
    // NACK calls only look one up.
    KemRtcpRemoteMember* m = GetOrAddRemoteMember(s, mediaSsrc);
    if (!m)
        return false;
    // The count is of sources with a pending FIR, so a repeated request must not raise it. The
    // sequence number still advances: two calls for one new source leave the count at 1 and the
    // number 2 higher.
    if (!m->firPending)
        ++s->outstandingFirCount;
    ++m->firSequenceNumber;
    m->firPending = true;
    return ArmFeedbackIfIdle(s);
}

bool KemRtcpSessionClearFir(KemRtcpSession* s, uint32_t mediaSsrc)
{
    KemMutexGuard g(s->lock);
    KemRtcpRemoteMember* m = FindRemote(s, mediaSsrc);
    // The firPending test keeps the count from being lowered twice for one source. Finding nothing
    // to clear is still a success.
    if (m && m->firPending)
    {
        KEM_LOG_DEBUG(KemRtcpFeedbackLogCategory(), "Session %p: Got Intra, stopping FIR for source %lu", (void*)s,
                      (unsigned long)mediaSsrc);
        m->firPending = false;
        --s->outstandingFirCount;
    }
    else
        KEM_LOG_DEBUG(KemRtcpFeedbackLogCategory(), "Session %p: Got Intra, no FIR pending for source %lu", (void*)s,
                      (unsigned long)mediaSsrc);
    return true;
}

bool KemRtcpSessionIsFirPending(KemRtcpSession* s, uint32_t mediaSsrc)
{
    KemMutexGuard g(s->lock);
    KemRtcpRemoteMember* m = FindRemote(s, mediaSsrc);
    return m && m->firPending;
}

// ---- NACK ----------------------------------------------------------------------------------------------

bool KemRtcpSessionSetNackWindow(KemRtcpSession* s, uint32_t mediaSsrc, uint32_t windowSize)
{
    if (s->profile != KEM_RTCP_PROFILE_AVPF)
        return false;
    KemMutexGuard g(s->lock);
    KemRtcpRemoteMember* m = FindRemote(s, mediaSsrc);
    if (!m)
        return false;
    // The tracker's activity is sampled on both sides of the change, and the count is adjusted
    // even if the call fails, so nackMemberCount follows the tracker's real state.
    const bool before = KemRtcpRemoteMemberNackActive(m);
    const bool ok = KemRtcpRemoteMemberSetNackWindow(m, windowSize);
    CountNackChange(s, before, KemRtcpRemoteMemberNackActive(m));
    return ok;
}

bool KemRtcpSessionSendNack(KemRtcpSession* s, uint32_t mediaSsrc, uint16_t sequenceNumber)
{
    KemMutexGuard g(s->lock);
    KemRtcpRemoteMember* m = FindRemote(s, mediaSsrc);
    if (!m)
        return false;
    KEM_LOG_DEBUG(KemRtpNackLogCategory(), "Session %p: Sending NACKs for source %lu packet %d", (void*)s,
                  (unsigned long)mediaSsrc, sequenceNumber);
    if (!m->hasNackTracker)
        return false;
    const bool before = KemRtcpRemoteMemberNackActive(m);
    const bool ok = KemNackTrackerSendNack(&m->nackTracker, sequenceNumber);
    CountNackChange(s, before, KemRtcpRemoteMemberNackActive(m));
    return ok;
}

bool KemRtcpSessionIsNackPending(KemRtcpSession* s, uint32_t mediaSsrc, uint16_t sequenceNumber)
{
    KemMutexGuard g(s->lock);
    KemRtcpRemoteMember* m = FindRemote(s, mediaSsrc);
    return m && m->hasNackTracker && KemNackTrackerIsPending(&m->nackTracker, sequenceNumber);
}

namespace
{

// The clear operations: on an active tracker only, adjusting the count.
template <class Clear> bool ClearNacks(KemRtcpSession* s, uint32_t mediaSsrc, Clear clear)
{
    // The lock is held while clear runs, so the callable must not call a session function that
    // takes it. An unknown source gives false, while a known one with no active NACKs gives true.
    KemMutexGuard g(s->lock);
    KemRtcpRemoteMember* m = FindRemote(s, mediaSsrc);
    if (!m)
        return false;
    if (!KemRtcpRemoteMemberNackActive(m))
    {
        KEM_LOG_DEBUG(KemRtpNackLogCategory(), "Session %p: No active NACKs for source %lu", (void*)s,
                      (unsigned long)mediaSsrc);
        return true;
    }
    const bool ok = clear(&m->nackTracker);
    // The earlier state is known to be active from the test above, so the count can only stay or
    // fall by one.
    CountNackChange(s, true, KemRtcpRemoteMemberNackActive(m));
    return ok;
}

} // namespace

bool KemRtcpSessionClearNack(KemRtcpSession* s, uint32_t mediaSsrc, uint16_t sequenceNumber)
{
    return ClearNacks(s, mediaSsrc,
                      [&](KemNackTracker* t)
                      {
                          KEM_LOG_DEBUG(KemRtpNackLogCategory(), "Session %p: Clearing NACKs for source %lu packet %d",
                                        (void*)s, (unsigned long)mediaSsrc, sequenceNumber);
                          return KemNackTrackerClearNack(t, sequenceNumber);
                      });
}

// The range is half-open: first 10 and end 13 name packets 10, 11 and 12.
bool KemRtcpSessionClearNacks(KemRtcpSession* s, uint32_t mediaSsrc, uint16_t first, uint16_t end)
{
    return ClearNacks(s, mediaSsrc,
                      [&](KemNackTracker* t)
                      {
                          KEM_LOG_DEBUG(KemRtpNackLogCategory(),
                                        "Session %p: Clearing NACKs for source %lu packets [%d-%d)", (void*)s,
                                        (unsigned long)mediaSsrc, first, end);
                          return KemNackTrackerClearRange(t, first, end);
                      });
}

bool KemRtcpSessionClearNacksBefore(KemRtcpSession* s, uint32_t mediaSsrc, uint16_t sequenceNumber)
{
    return ClearNacks(s, mediaSsrc,
                      [&](KemNackTracker* t)
                      {
                          KEM_LOG_DEBUG(KemRtpNackLogCategory(),
                                        "Session %p: Clearing NACKs for source %lu packets before %d", (void*)s,
                                        (unsigned long)mediaSsrc, sequenceNumber);
                          return KemNackTrackerClearBefore(t, sequenceNumber);
                      });
}

// An unknown source and one without a tracker both give 0, the same as a tracker that has counted
// nothing.
uint32_t KemRtcpSessionGetNackCount(KemRtcpSession* s, uint32_t mediaSsrc)
{
    KemMutexGuard g(s->lock);
    KemRtcpRemoteMember* m = FindRemote(s, mediaSsrc);
    return m && m->hasNackTracker ? m->nackTracker.nackCount : 0;
}

// The tracker's own figure takes precedence over the fraction stored in the member. 0 is also the
// answer for an unknown source.
uint32_t KemRtcpSessionGetLossFraction(KemRtcpSession* s, uint32_t mediaSsrc)
{
    KemMutexGuard g(s->lock);
    KemRtcpRemoteMember* m = FindRemote(s, mediaSsrc);
    if (!m)
        return 0;
    return m->hasNackTracker ? KemNackTrackerGetLossFraction(&m->nackTracker) : m->lossFraction;
}
