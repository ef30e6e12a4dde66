// KemAba: the adaptive bandwidth estimator of one client media session. The session feeds it
// from both directions:
// - receiving: every RTP packet with the transmission-feedback element ("#TFR") goes to
//   KemAbaRtpPacketReceived, which measures delay and arrival differences, jitter and loss
//   events; one second after the first such packet, and then at most once per sender
//   round-trip time (never more than 500 ms apart, at once on a new loss event), it computes
//   the rate to report and sends a feedback message through the sendFeedback callback;
// - sending: a received feedback (KemAbaFeedbackReceived, KemAbaOldFeedbackReceived) updates
//   the round-trip time and the local send rate the session reports as its available send
//   bandwidth.
// The record also holds the 24-bit session-wide sequence counter of sent packets.
// Every field is guarded by lock; sendFeedback is called with the lock released. The lock
// order is the caller's lock (sender, connection) before this one.
#pragma once

#include <cstdint>

#include "Client/KemAbaAlgorithm.h"
#include "Os/KemAllocator.h"
#include "Os/KemClock.h"
#include "Os/KemMutex.h"
#include "Os/KemString.h"
#include "RateShaper/KemDelayDiffTracker.h"
#include "RateShaper/KemLossEventTracker.h"

#define KEM_ABA_RATE_UNKNOWN 0xFFFFFFFFu
// The rate a first feedback and an unknown send rate start from.
#define KEM_ABA_START_RATE 100000000u

// Sends one feedback message: echoed send time (µs), hold delay (µs), receive rate, loss rate
// (value / 2^32), ABA rate, delay and arrival differences (µs) and the form to send
// (0 old ABA feedback, 1 ABA feedback, 2 available link bit rate). The result is not used.
typedef bool (*KemAbaSendFeedback)(void* context, uint32_t echoedSendTimeUs, uint32_t holdDelayUs,
                                   uint32_t receiveRate, uint32_t lossRate, uint32_t abaRate,
                                   int32_t delayDifferenceUs, uint32_t arrivalDifferenceUs, uint32_t feedbackVersion);

// The two values of a received "#TFR" element.
struct KemAbaTfr
{
    uint32_t roundTripTime; // µs, the sender's current estimate (24 bits on the wire)
    uint32_t sendTime;      // µs, the sender's clock, wraps
};

// The values of a received ABA feedback.
struct KemAbaFeedback
{
    uint32_t echoedSendTime;   // µs, a send time of ours the peer echoes
    uint32_t holdDelay;        // µs the peer held it
    uint32_t receiveRate;      // bps the peer received
    uint32_t lossRate;         // value / 2^32
    uint32_t abaRate;          // bps the peer's estimator computed
    int32_t delayDifference;   // µs
    uint32_t arrivalDifference; // µs
};

// The values of a received feedback of the older form.
struct KemAbaOldFeedback
{
    uint32_t echoedSendTime; // µs
    uint32_t holdDelay;      // µs
    uint32_t bandwidth;      // bps
};

struct KemAba
{
    KemAllocator* allocator;
    KemMutex lock;
    uint32_t sendRate;       // KEM_ABA_RATE_UNKNOWN until the first feedback (or a sender's raise)
    uint32_t receiveRate;    // last rate reported in feedback; KEM_ABA_RATE_UNKNOWN before
    uint8_t sendRateValid;   // sendRate is the available send bandwidth only while set
    uint8_t enabled;         // receive-side measurement and feedback only while set
    KemTime lastFeedbackTime;
    uint32_t peerLossRate;
    int32_t peerDelayDifference; // µs
    KemDelayDiffTracker delayTracker;
    KemAbaAlgorithm receiveAlgorithm; // for the reports we send
    KemAbaAlgorithm sendAlgorithm;    // for the reports we receive
    uint32_t roundTripTime;           // µs; 0 when the last measurement was 2^24 µs or more
    uint32_t sessionSequence;         // 24 bits
    uint8_t feedbackSent;
    uint8_t feedbackReceived;
    KemLossEventTracker lossTracker;
    int32_t lastTransit; // µs
    uint32_t jitter;     // µs × 16
    KemTime firstPacketTime;
    uint8_t warmingUp;
    uint32_t feedbackVersion;
    uint8_t followPeerRate; // received feedback sets sendRate to the peer's ABA rate directly
    KemString name;
    KemAbaSendFeedback sendFeedback;
    void* feedbackContext;
    const KemClock* clock; // where "now" comes from; the monotonic clock unless a test sets one
};

// Initial values; sendFeedback(feedbackContext, ...) sends each feedback; name (null = "")
// names the connection in log lines. Null, with nothing left allocated, when a member
// cannot be built.
KemAba* KemAbaConstruct(KemAba* aba, KemAbaSendFeedback sendFeedback, const char* name, void* feedbackContext,
                        KemAllocator* allocator);
void KemAbaDestruct(KemAba* aba);
// A new measurement (a media connection (re)starts): counters, rates, both algorithm states,
// the trackers' running values back to their start; threshold levels are kept.
void KemAbaReset(KemAba* aba);
// The clock "now" is read from (null: the monotonic clock). Set before use.
void KemAbaSetClock(KemAba* aba, const KemClock* clock);

// One received packet with "#TFR": ssq is the "#SSQ" session sequence number or null,
// arrivalTime the local arrival time, receiveBitRate the session's one-second receive rate,
// packetInfo the socket engine's information (null when unknown); mediaType is for the log.
void KemAbaRtpPacketReceived(KemAba* aba, const KemAbaTfr* tfr, const uint32_t* ssq, KemTime arrivalTime,
                             uint32_t receiveBitRate, const KemSocketListenerPacketInfo* packetInfo,
                             uint32_t mediaType);
// RFC 3550 interarrival jitter (µs × 16) from one packet's send time (µs) and arrival.
void KemAbaUpdateJitter(KemAba* aba, uint32_t sendTimeUs, KemTime arrivalTime);

// A received feedback. Both return true; a feedback with a zero arrival difference only
// updates the round-trip time and the stored peer values.
bool KemAbaFeedbackReceived(KemAba* aba, const KemAbaFeedback* feedback);
bool KemAbaOldFeedbackReceived(KemAba* aba, const KemAbaOldFeedback* feedback);

// Sensitivity level for both algorithm states and the delay tracker (0, 1 or 2). Another
// level gives the algorithm states the level-1 values and the tracker level 0, with a WARNING.
void KemAbaSetThresholdLevel(KemAba* aba, uint32_t level);
// The form of the feedback sent (0, 1 or 2), from the remote side's capabilities.
void KemAbaSetFeedbackVersion(KemAba* aba, uint32_t feedbackVersion);
// Whether received feedback sets the send rate to the peer's ABA rate directly.
void KemAbaSetFollowPeerRate(KemAba* aba, bool follow);
// Whether receive-side measurement and feedback run.
void KemAbaSetEnabled(KemAba* aba, bool enabled);

// The send rate while it is valid, else KEM_ABA_RATE_UNKNOWN.
uint32_t KemAbaGetAvailableSendBandwidth(KemAba* aba);
// The round-trip time in µs (0 while unknown).
uint32_t KemAbaGetRoundTripTime(KemAba* aba);
// The next session sequence number of a sent packet: 1 after construction or reset, then
// 2, ... 16,777,215, 0, 1.
uint32_t KemAbaNextSessionSequence(KemAba* aba);
