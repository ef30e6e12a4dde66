// KemDelayDiffTracker: how much the one-way delay of received RTP packets grows or shrinks.
// For every packet that carries the sender's send time ("#TFR"), the bandwidth estimator
// passes that time (µs, wrapping 32-bit) and the local arrival time; the tracker keeps a
// one-second window of such pairs (at least 10 ms apart), measures each packet against the
// oldest pair and keeps three smoothed figures: the delay difference, the same clamped to a
// band, and the arrival difference. A head-of-line-blocking state decides which of the two
// delay figures the estimator reports (reportClamped).
// No lock: the estimator calls it under its own; SetLevel writes four words without one.
#pragma once

#include <cstdint>

#include "Os/KemAllocator.h"
#include "Os/KemDeque.h"
#include "Os/KemOsTypes.h"
#include "Transport/KemSocketEngine.h"

struct KemDelayDiffTrackerSample
{
    KemTime arrival;   // local arrival time
    uint32_t sendTime; // sender's send time, µs, wraps
};

KEM_DEQUE_DEFINE(KemDelayDiffTrackerSample, KemDelayDiffTrackerSample);

struct KemDelayDiffTracker
{
    KemDeque_KemDelayDiffTrackerSample samples; // the window, oldest first
    uint32_t window;                            // ns; 1 s
    uint32_t minSpacing;                        // ns; 10 ms between stored arrivals
    KemTime referenceArrival;                   // the oldest sample of the window
    uint32_t referenceSendTime;
    KemTime lastArrival; // newest stored sample
    int64_t avgDelayDiff;
    int64_t avgClampedDelayDiff;
    int64_t avgArrivalDiff;
    int64_t clampCeiling;
    int64_t clampFloor;
    int64_t holbTrigger;
    int64_t holbRecovery;
    int64_t holbHold;
    KemTime holbSince; // 0: not running
    bool reportClamped;
};

// Registers "KemDelayDiffTracker"; false when the log has no room (module start-up).
bool KemDelayDiffTrackerCategoriesInitialize();
int KemDelayDiffTrackerGetLogCategory();

// Initial values and 101 reserved window slots; null (nothing allocated) when they cannot be had.
KemDelayDiffTracker* KemDelayDiffTrackerConstruct(KemDelayDiffTracker* tracker, KemAllocator* allocator);
// Frees the window; the other fields return to their initial values.
void KemDelayDiffTrackerDestruct(KemDelayDiffTracker* tracker);
// A new measurement: figures, band (widened to ±1 s) and HOLB state back to their start;
// the window, the reference and the HOLB thresholds stay.
void KemDelayDiffTrackerReset(KemDelayDiffTracker* tracker);
// HOLB thresholds by sensitivity level: 0 → 20/10 ms, 2 → 80/40 ms, any other → 50/25 ms.
void KemDelayDiffTrackerSetLevel(KemDelayDiffTracker* tracker, int level);
// The process-wide threshold pair (ns), logged; the trackers keep their own.
void KemDelayDiffTrackerSetHolbThreshold(int64_t trigger, int64_t recovery);
void KemDelayDiffTrackerGetHolbThreshold(int64_t* trigger, int64_t* recovery);

// One packet: send time (µs), the estimator's name for the log (may be null), arrival time
// and the socket engine's packet information (null when unknown; its firstSeen is the
// readable-since time). True when new figures were computed.
bool KemDelayDiffTrackerCalculateDelayDiff(KemDelayDiffTracker* tracker, uint32_t sendTime, const char* name,
                                           KemTime arrival, const KemSocketListenerPacketInfo* receiveInfo);
// The window step alone: true when the window is ready for a computation.
bool KemDelayDiffTrackerAddPacket_(const KemSocketListenerPacketInfo* receiveInfo, KemDelayDiffTracker* tracker,
                                   uint32_t sendTime, KemTime arrival);
