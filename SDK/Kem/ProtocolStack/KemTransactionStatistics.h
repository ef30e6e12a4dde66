// KemTransactionStatistics: the transaction counters and the round-trip estimate of one
// signalling peer, held by its transaction manager. Client transactions feed round-trip
// samples (only requests sent exactly once give one) and ask for the retransmission
// timeout of their next send; the remote entity prints the counters as its statistics.
// The record is guarded by its manager's statistics lock; these functions take no lock.
#pragma once

#include <cstdint>

#include "Os/KemOsTypes.h"

struct KemProtocolStackParams;

struct KemTransactionStatistics
{
    uint32_t connectionAttempts;   // connections to the peer bound or completed
    uint32_t connectionFailures;   // outbound connections that failed
    uint32_t requestsSent;         // first sends of requests
    uint32_t requestsResent;       // requests sent a second time
    uint32_t requestResends;       // all sends of requests after the first
    uint32_t requestSendFailures;  // requests whose send failed
    uint32_t responsesReceived;    // responses received
    uint32_t requestsTimedOut;     // requests ended without response
    KemTime rttAverage;            // round-trip average
    KemTime rttDeviation;          // round-trip deviation
    bool rttInitialized;           // a first sample was taken
    uint32_t requestsReceived;     // new requests received
    uint32_t responsesSent;        // first sends of responses
    uint32_t responsesResent;      // responses sent a second time
    uint32_t responseResends;      // all sends of responses after the first
    uint32_t responseSendFailures; // responses whose send failed
    uint32_t responsesAcked;       // responses acknowledged (or delivered through a tunnel)
    uint32_t responsesNotAcked;    // responses that ended unacknowledged after being sent
    uint32_t requestsIgnored;      // received requests the application declined
    uint32_t noAppResponse;        // received requests the application did not answer in time
};

// Counts one response; when valid, adds rtt (ns) as a round-trip sample: the first sets
// average = rtt and deviation = rtt / 2, later ones average = (7 avg + rtt) / 8 and
// deviation = (7 dev + |avg - rtt|) / 8 with the new average.
void KemTransactionStatisticsResponseReceived(KemTransactionStatistics* statistics, bool valid, KemTime rtt);
// The timeout of the next send of a request: base + 4 x deviation, bounded by the
// parameters' minimum and maximum. An average of 0 starts at initialRtt. For a
// retransmission (firstSend false) the average doubles (at most 60 s) and the base is
// drawn at random between the old and the doubled estimate.
KemTime KemTransactionStatisticsGetRetransTimeout(KemTransactionStatistics* statistics,
                                                  const KemProtocolStackParams* params, bool firstSend);
