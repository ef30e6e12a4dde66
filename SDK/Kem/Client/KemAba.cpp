/*
 * Keeps two bandwidth estimates for a session: one for what arrives here, reported to the peer,
 * and one for what may be sent, driven by the peer's feedback. An arriving packet updates the
 * loss, jitter and delay trackers. After a warm-up, a loss event or an elapsed interval turns them
 * into a new receive rate and a feedback callback. The public functions hold the object's mutex
 * while they use its state, except for construction, destruction and the jitter update, and the
 * callback runs after the mutex is released.
 */
#include "Client/KemAba.h"

#include <algorithm>

#include "Os/KemLog.h"

namespace
{
constexpr KemTime kWarmUp = 1000000000;         // no feedback in the first second of packets
// In nanoseconds, so half a second. It caps the gap between two feedbacks, which otherwise follows
// the round-trip time.
constexpr KemTime kMaxFeedbackInterval = 500000000;
constexpr uint32_t kRttLimit = 1u << 24;        // what the 24-bit "#TFR" field can carry
constexpr uint32_t kSequenceMask = 0xFFFFFF;

// Holds the mutex for a scope, so the early returns below release it too. A copy would unlock it
// twice, hence no copying.
class Locked
{
public:
    explicit Locked(KemAba* aba) : m_(&aba->lock) { KemMutexLock(m_); }
    ~Locked() { KemMutexUnlock(m_); }
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;

private:
    KemMutex* m_;
};

// A null clock means the monotonic one. The callers hold the lock, as KemAbaSetClock may change
// the pointer.
KemTime Now(const KemAba* aba)
{
    return KemClockNow(aba->clock ? aba->clock : KemClockGetMonotonic());
}

// Takes no lock, so it is only for an object that no other thread uses. KemAbaReset does not call
// it, because it would also overwrite enabled, feedbackVersion and followPeerRate.
void InitialScalars(KemAba* aba)
{
    aba->sendRate = KEM_ABA_RATE_UNKNOWN;
    aba->receiveRate = KEM_ABA_RATE_UNKNOWN;
    aba->sendRateValid = 1;
    aba->enabled = 1;
    aba->lastFeedbackTime = 0;
    aba->peerLossRate = 0;
    aba->peerDelayDifference = 0;
    aba->roundTripTime = 0;
    aba->sessionSequence = 0;
    aba->feedbackSent = 0;
    aba->feedbackReceived = 0;
    aba->lastTransit = 0;
    aba->jitter = 0;
    aba->firstPacketTime = 0;
    aba->warmingUp = 1;
    aba->feedbackVersion = 1;
    aba->followPeerRate = 0;
}

// Round-trip time from an echoed send time and the hold delay; the wire carries 24 bits, so
// a longer time is stored as unknown.
void TakeRoundTripTime(KemAba* aba, uint32_t echoedSendTime, uint32_t holdDelay)
{
    const uint32_t nowUs = (uint32_t)(Now(aba) / 1000);
    // Unsigned arithmetic keeps the result right when the 32-bit microsecond count wraps. With now
    // at 5000000, an echo of 4900000 and a hold of 20000, the result is 80000 us. A hold longer
    // than the elapsed time gives a huge number, which the limit below turns into 0.
    const uint32_t rtt = nowUs - (echoedSendTime + holdDelay);
    aba->roundTripTime = rtt < kRttLimit ? rtt : 0;
}

// Converts to microseconds and clamps instead of wrapping: 3000 s would be 3000000000 us and
// becomes 2147483647. Division cuts towards zero, so -1500 ns gives -1.
int32_t SaturateUs32(KemTime ns)
{
    const KemTime us = ns / 1000;
    return (int32_t)std::min<KemTime>(std::max<KemTime>(us, INT32_MIN), INT32_MAX);
}
} // namespace

// Returns null if the name or the delay tracker cannot be built, and leaves neither of them
// behind. A null name counts as empty.
KemAba* KemAbaConstruct(KemAba* aba, KemAbaSendFeedback sendFeedback, const char* name, void* feedbackContext,
                        KemAllocator* allocator)
{
    aba->allocator = allocator;
    InitialScalars(aba);
    aba->sendFeedback = sendFeedback;
    aba->feedbackContext = feedbackContext;
    aba->clock = nullptr;
    if (!KemStringConstructCStr(&aba->name, name ? name : "", allocator))
        return nullptr;
    if (!KemDelayDiffTrackerConstruct(&aba->delayTracker, allocator))
    {
        KemStringDestruct(&aba->name);
        return nullptr;
    }
    // The mutex and the remaining parts come after the steps that can fail, so the failure paths
    // above need not undo them.
    KemMutexConstruct(&aba->lock);
    KemAbaAlgorithmConstruct(&aba->receiveAlgorithm);
    KemAbaAlgorithmConstruct(&aba->sendAlgorithm);
    KemLossEventTrackerConstruct(&aba->lossTracker);
    return aba;
}

// Takes no lock, since the mutex itself is destroyed. The caller must make sure that no other
// thread still uses the object.
void KemAbaDestruct(KemAba* aba)
{
    KemMutexDestruct(&aba->lock);
    KemLossEventTrackerDestruct(&aba->lossTracker);
    KemDelayDiffTrackerDestruct(&aba->delayTracker);
    KemAbaAlgorithmDestruct(&aba->receiveAlgorithm);
    KemAbaAlgorithmDestruct(&aba->sendAlgorithm);
    KemStringDestruct(&aba->name);
    InitialScalars(aba);
    aba->sendFeedback = nullptr;
    aba->feedbackContext = nullptr;
}

// Forgets the measurements but keeps the settings: enabled, the clock, the callback,
// feedbackVersion and followPeerRate stay. With firstPacketTime at 0 the next packet begins a new
// warm-up.
void KemAbaReset(KemAba* aba)
{
    Locked g(aba);
    aba->firstPacketTime = 0;
    aba->lastFeedbackTime = 0;
    aba->peerLossRate = 0;
    aba->peerDelayDifference = 0;
    aba->roundTripTime = 0;
    aba->sessionSequence = 0;
    aba->lastTransit = 0;
    aba->jitter = 0;
    aba->feedbackSent = 0;
    aba->feedbackReceived = 0;
    aba->warmingUp = 1;
    aba->sendRate = KEM_ABA_RATE_UNKNOWN;
    aba->receiveRate = KEM_ABA_RATE_UNKNOWN;
    KemAbaAlgorithmReset(&aba->receiveAlgorithm);
    KemAbaAlgorithmReset(&aba->sendAlgorithm);
    KemDelayDiffTrackerReset(&aba->delayTracker);
    KemLossEventTrackerReset(&aba->lossTracker);
}

// The clock is not owned and must outlive its use here. Times already stored are not converted, so
// set it before the first packet.
void KemAbaSetClock(KemAba* aba, const KemClock* clock)
{
    Locked g(aba);
    aba->clock = clock;
}

// Takes no lock. KemAbaRtpPacketReceived calls it with the mutex held, and another caller has to
// guard the fields itself.
void KemAbaUpdateJitter(KemAba* aba, uint32_t sendTimeUs, KemTime arrivalTime)
{
    // The two clocks need not agree: their constant offset is part of the transit time and cancels
    // when two transits are subtracted.
    const int32_t transit = (int32_t)((uint32_t)(arrivalTime / 1000) - sendTimeUs);
    // The first packet has no earlier transit to compare with. As firstPacketTime stays 0 while
    // the object is disabled, packets before it is first enabled only refresh lastTransit.
    if (!(aba->warmingUp && aba->firstPacketTime == 0))
    {
        const int64_t d = (int64_t)transit - aba->lastTransit;
        // jitter is kept at 16 times its value, so the running average needs no fractions. From 0,
        // a change of 160 us gives 160, which stands for 10 us. An unchanged transit then gives
        // 160 - (168 >> 4) = 150. The 64-bit type holds the difference of two extreme 32-bit
        // transits.
        const int64_t j = (int64_t)aba->jitter + (d < 0 ? -d : d) - (((int64_t)aba->jitter + 8) >> 4);
        aba->jitter = (uint32_t)std::min<int64_t>(std::max<int64_t>(j, 0), UINT32_MAX);
    }
    aba->lastTransit = transit;
}

void KemAbaRtpPacketReceived(KemAba* aba, const KemAbaTfr* tfr, const uint32_t* ssq, KemTime arrivalTime,
                             uint32_t receiveBitRate, const KemSocketListenerPacketInfo* packetInfo,
                             uint32_t /*mediaType*/)
{
    // The round-trip time comes in microseconds. Feedback is sent about once per round trip.
    KemTime intervalNs = (KemTime)tfr->roundTripTime * 1000;
    uint32_t lossRate = 0;
    KemTime delayDifference = 0;
    KemTime arrivalDifference = 0;
    uint32_t reportRate = 0;
    uint32_t version = 0;
    void* context = nullptr;
    KemAbaSendFeedback send = nullptr;
    {
        Locked g(aba);
        const KemTime now = Now(aba);
        bool lossEvent = false;
        // Loss and jitter are updated before the check of enabled, so they stay current while
        // feedback is switched off. ssq is null when there is no sequence number to track.
        if (ssq)
            KemLossEventTrackerUpdate(&aba->lossTracker, *ssq, tfr->roundTripTime, arrivalTime, &lossEvent);
        KemAbaUpdateJitter(aba, tfr->sendTime, arrivalTime);
        if (!aba->enabled)
            return;
        if (aba->warmingUp)
        {
            // Zero marks that no packet has been seen. The packet that completes the full second
            // ends the warm-up and can itself trigger feedback.
            if (aba->firstPacketTime == 0)
                aba->firstPacketTime = now;
            else if (now - aba->firstPacketTime >= kWarmUp)
                aba->warmingUp = 0;
        }
        const char* name = KemStringGetCStr(&aba->name);
        KemDelayDiffTrackerCalculateDelayDiff(&aba->delayTracker, tfr->sendTime, name, arrivalTime, packetInfo);
        delayDifference =
            aba->delayTracker.reportClamped ? aba->delayTracker.avgClampedDelayDiff : aba->delayTracker.avgDelayDiff;
        arrivalDifference = aba->delayTracker.avgArrivalDiff;
        intervalNs = std::min(intervalNs, kMaxFeedbackInterval);
        if (aba->warmingUp)
            return;
        // A loss event is reported at once, without waiting for the interval.
        if (!lossEvent)
        {
            // Should the clock step back, the elapsed time counts as 0 and not as negative.
            const KemTime elapsed = std::max<KemTime>(now - aba->lastFeedbackTime, 0);
            if (elapsed <= intervalNs)
                return;
        }
        lossRate = KemLossEventTrackerGetLossEventRate(&aba->lossTracker);
        if (aba->receiveRate == KEM_ABA_RATE_UNKNOWN)
            aba->receiveRate = KEM_ABA_START_RATE;
        // The first feedback starts from the fixed start rate, later ones from the last estimate.
        const uint32_t oldRate = aba->feedbackSent ? aba->receiveRate : KEM_ABA_START_RATE;
        aba->lastFeedbackTime = now;
        uint32_t out = 0;
        const bool updated = KemAbaAlgorithmCalculateBandwidth(&aba->receiveAlgorithm, receiveBitRate, oldRate, name,
                                                               &out, nullptr, arrivalTime, 0, delayDifference,
                                                               arrivalDifference, lossRate);
        aba->feedbackSent = 1;
        KEM_LOG_INFO(KemAbaGetLogCategory(),
                     "[%s]: ABA Feedback sent with delayDifference %d us, arrivalDifference %u us, recv data rate %u "
                     "bps, prev ABA data rate %u bps, new ABA data rate %u bps (%s)",
                     name, (int)SaturateUs32(delayDifference), (unsigned)SaturateUs32(arrivalDifference),
                     receiveBitRate, oldRate, updated ? out : aba->receiveRate, updated ? "updated" : "unchanged");
        if (updated)
            aba->receiveRate = out;
        reportRate = aba->receiveRate;
        version = aba->feedbackVersion;
        // Copied under the lock but called after it is released, so the callback can use this
        // object's functions without waiting on its own lock.
        send = aba->sendFeedback;
        context = aba->feedbackContext;
    }
    // Less than 1000 ns is sent as 0 us, and KemAbaFeedbackReceived makes no estimate from such a
    // value. The message still goes out.
    if (arrivalDifference < 1000)
        KEM_LOG_ERROR(KemAbaGetLogCategory(), "arrivalDifference is < 1 us (%lld ns) in the feedback message being sent",
                      (long long)arrivalDifference);
    if (send)
        send(context, tfr->sendTime, 0, receiveBitRate, lossRate, reportRate, SaturateUs32(delayDifference),
             (uint32_t)std::max<int32_t>(SaturateUs32(arrivalDifference), 0), version);
}

// Updates the send rate from the peer's report. Round-trip time, loss and delay are stored first,
// so they are refreshed even if the report is then ignored. The result is true in both cases.
bool KemAbaFeedbackReceived(KemAba* aba, const KemAbaFeedback* fb)
{
    Locked g(aba);
    TakeRoundTripTime(aba, fb->echoedSendTime, fb->holdDelay);
    aba->peerLossRate = fb->lossRate;
    aba->peerDelayDifference = fb->delayDifference;
    const KemTime arrivalDifference = (KemTime)fb->arrivalDifference * 1000;
    if (arrivalDifference == 0)
    {
        KEM_LOG_ERROR(KemAbaGetLogCategory(), "average_arrival_difference is zero; not using the ABA feedback");
        return true;
    }
    // An unknown rate starts from 100 Mbit/s, but only once a feedback is used: an ignored
    // one leaves the session without an estimate.
    if (aba->sendRate == KEM_ABA_RATE_UNKNOWN)
        aba->sendRate = KEM_ABA_START_RATE;
    const uint32_t oldRate = aba->sendRate;
    const char* name = KemStringGetCStr(&aba->name);
    uint32_t out = 0;
    // The feedback carries its delays in microseconds and the algorithm takes nanoseconds, hence
    // the factor 1000.
    const bool changed = KemAbaAlgorithmCalculateBandwidth(&aba->sendAlgorithm, fb->receiveRate, oldRate, name, &out,
                                                           "sender", Now(aba), fb->holdDelay,
                                                           (KemTime)fb->delayDifference * 1000, arrivalDifference,
                                                           fb->lossRate);
    aba->feedbackReceived = 1;
    if (changed)
        KEM_LOG_INFO(KemAbaGetLogCategory(),
                     "[%s]: ABA Feedback received with delayDifference %d us, arrivalDifference %u us, recv data rate "
                     "%u bps, recv ABA data rate %u bps, prev local ABA data rate %u bps, new local ABA data rate %u "
                     "bps",
                     name, (int)fb->delayDifference, fb->arrivalDifference, fb->receiveRate, fb->abaRate, oldRate, out);
    else
        KEM_LOG_INFO(KemAbaGetLogCategory(),
                     "[%s]: ABA Feedback received with delayDifference %d us, arrivalDifference %u us, recv data rate "
                     "%u bps, recv ABA data rate %u bps, local ABA data rate %u bps (unchanged)",
                     name, (int)fb->delayDifference, fb->arrivalDifference, fb->receiveRate, fb->abaRate, oldRate);
    // The peer's own estimate replaces the local result, even an unchanged one. The algorithm has
    // run all the same, so its state is current if following is switched off later.
    if (aba->followPeerRate)
        aba->sendRate = fb->abaRate;
    else if (changed)
        aba->sendRate = out;
    return true;
}

// The old form carries a finished bandwidth, which becomes the send rate as it is. The algorithm
// is not run, and the peer's loss and delay values stay as they were.
bool KemAbaOldFeedbackReceived(KemAba* aba, const KemAbaOldFeedback* fb)
{
    Locked g(aba);
    TakeRoundTripTime(aba, fb->echoedSendTime, fb->holdDelay);
    KEM_LOG_INFO(KemAbaGetLogCategory(), "[%s]: Old ABA Feedback received with bandwidth %u",
                 KemStringGetCStr(&aba->name), fb->bandwidth);
    aba->sendRate = fb->bandwidth;
    return true;
}

void KemAbaSetThresholdLevel(KemAba* aba, uint32_t level)
{
    Locked g(aba);
    // Levels 0 to 2 are passed on. Any other level, such as 7, sets both algorithms to 1 and the
    // delay tracker to 0.
    const int algorithmLevel = level <= 2 ? (int)level : 1;
    KemAbaAlgorithmSetThresholdLevel(&aba->sendAlgorithm, algorithmLevel);
    KemAbaAlgorithmSetThresholdLevel(&aba->receiveAlgorithm, algorithmLevel);
    if (level <= 2)
    {
        KemDelayDiffTrackerSetLevel(&aba->delayTracker, (int)level);
    }
    else
    {
        KEM_LOG_WARNING(KemAbaGetLogCategory(), "Invalid ABA algorithm DDT leve %u", level);
        KemDelayDiffTrackerSetLevel(&aba->delayTracker, 0);
    }
}

// Not interpreted here: the value is handed to the callback with the next feedback.
void KemAbaSetFeedbackVersion(KemAba* aba, uint32_t feedbackVersion)
{
    Locked g(aba);
    aba->feedbackVersion = feedbackVersion;
}

// Takes effect with the next feedback received and leaves the current send rate alone.
void KemAbaSetFollowPeerRate(KemAba* aba, bool follow)
{
    Locked g(aba);
    aba->followPeerRate = follow ? 1 : 0;
}

// Switches off only the sending of feedback. Reports from the peer are still used, so the send
// rate can go on changing.
void KemAbaSetEnabled(KemAba* aba, bool enabled)
{
    Locked g(aba);
    aba->enabled = enabled ? 1 : 0;
}

// Stays at KEM_ABA_RATE_UNKNOWN until a feedback has been used, so callers must check for that
// value before they treat the result as a rate.
uint32_t KemAbaGetAvailableSendBandwidth(KemAba* aba)
{
    Locked g(aba);
    return aba->sendRateValid ? aba->sendRate : KEM_ABA_RATE_UNKNOWN;
}

// In microseconds. Zero means not yet measured, or too long for 24 bits.
uint32_t KemAbaGetRoundTripTime(KemAba* aba)
{
    Locked g(aba);
    return aba->roundTripTime;
}

uint32_t KemAbaNextSessionSequence(KemAba* aba)
{
    Locked g(aba);
    // Counts up before returning, so the first number is 1. After 0xFFFFFF the mask brings it back
    // to 0.
    aba->sessionSequence = (aba->sessionSequence + 1) & kSequenceMask;
    return aba->sessionSequence;
}
