// KemLossEventTracker: the TCP-friendly loss-event rate (RFC 5348, section 5) of the packets
// of one receiving session, identified by their 24-bit session sequence numbers ("#SSQ").
// A missing number is lost once three higher numbers have arrived (reordering of two is
// tolerated); losses within one round-trip time of the start of the current loss event belong
// to it, later ones open a new loss interval; the last nine intervals are weighted.
// The bandwidth estimator embeds one and calls it under its own lock: the tracker has none.
// Work per packet is bounded whatever numbers a peer sends: a forward gap above 65,535 ends
// the current loss event and opens one loss interval for the whole run of missing numbers
// (all but the last two, which stay holes like any others).
#pragma once

#include <cstdint>

#include "Os/KemOsTypes.h"

struct KemLossEventTrackerPacket
{
    uint32_t seq;     // 24-bit session sequence number
    KemTime time;     // arrival time as given by the caller
    uint32_t rtt;     // round-trip time in microseconds, as given by the caller
    bool received;    // false: a hole, a number not received yet
};

struct KemLossEventTrackerInterval
{
    uint32_t start; // first number of the interval (the loss that opened it)
    uint32_t end;   // last number of the interval
    KemTime startTime;
};

#define KEM_LOSS_EVENT_TRACKER_RECENT 3
#define KEM_LOSS_EVENT_TRACKER_INTERVALS 9

struct KemLossEventTracker
{
    KemLossEventTrackerPacket recent[KEM_LOSS_EVENT_TRACKER_RECENT]; // ring while a hole is among them
    uint32_t recentCount;                                            // 0 to 3
    uint32_t latestIndex;                                            // ring index of the latest recent record
    KemLossEventTrackerPacket beforeRecent; // last received packet that left the ring; received = any packet seen
    KemLossEventTrackerInterval intervals[KEM_LOSS_EVENT_TRACKER_INTERVALS]; // ring; the current one is open
    uint32_t intervalCount;   // 0 to 9
    uint32_t currentInterval; // ring index 0 to 8
    uint32_t eventRtt;        // µs, recorded when the current loss event started
};

// Registers "KemTfrcLoss"; false when the log has no room (called by the module start-up).
bool KemLossEventTrackerCategoriesInitialize();
int KemLossEventTrackerGetLogCategory();

// An empty tracker. Construct returns the tracker; Destruct does nothing.
KemLossEventTracker* KemLossEventTrackerConstruct(KemLossEventTracker* tracker);
void KemLossEventTrackerReset(KemLossEventTracker* tracker);
void KemLossEventTrackerDestruct(KemLossEventTracker* tracker);

// Takes one received packet: session sequence number (only its low 24 bits count), the
// round-trip time in µs and the arrival time. *newLossEvent becomes true when the packet's
// arrival opened a new loss event (newLossEvent may be null).
void KemLossEventTrackerUpdate(KemLossEventTracker* tracker, uint32_t seq, uint32_t rtt, KemTime arrival,
                               bool* newLossEvent);

// The loss-event rate p as p × 2^32 (0xFFFFFFFF for 1); 0 before the first loss.
uint32_t KemLossEventTrackerGetLossEventRate(const KemLossEventTracker* tracker);
