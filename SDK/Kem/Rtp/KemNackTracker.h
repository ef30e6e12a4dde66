// KemNackTracker: which of the most recent RTP sequence numbers of one remote source arrived
// and which ones the receiver asked to have sent again. The state is a ring of n slots
// addressed by sequence number modulo n; the window is the n numbers ending at the latest
// number received or requested. Every compound the RTCP session builds turns the outstanding
// requests into generic NACK subpackets (one PID/BLP pair each); a request is repeated in
// every compound until its packet arrives, it is cleared or the window moves past it.
// Sequence numbers compare in serial arithmetic (a is before b when (int16)(a - b) < 0).
// The tracker has no lock: its owner (the remote member record) is used under the RTCP
// session's lock.
#pragma once

#include <cstdint>

#include "Os/KemAllocator.h"
#include "Os/KemVector.h"

struct KemRtcpPacket;

// Slot states.
enum : uint32_t
{
    KemNackSlotUnknown = 0,
    KemNackSlotReceived = 1,
    KemNackSlotRequested = 2, // not yet sent in a NACK
    KemNackSlotNacked = 3     // sent in a NACK at least once
};

// The largest window: beyond half the sequence space serial comparisons lose their meaning.
#define KEM_NACK_TRACKER_MAX_SIZE 32768u

struct KemNackTracker
{
    KemVector_KemUint slots; // n states
    uint32_t needed;         // slots requested or NACKed
    uint32_t received;       // slots received
    uint32_t nackCount;      // numbers NACKed for the first time
    uint16_t earliest;       // first number of the loss window
    uint16_t latest;         // latest number received or requested
    bool started;            // latest is valid
    bool hasEarliest;        // earliest is valid and a packet was received
};

// n slots (1..32768) in state 0; null (nothing kept) for another n or when memory runs out.
KemNackTracker* KemNackTrackerConstruct(KemNackTracker* tracker, uint32_t n, KemAllocator* allocator);
// Copies every field; null, nothing kept, when memory runs out.
KemNackTracker* KemNackTrackerConstructCopy(KemNackTracker* tracker, const KemNackTracker* source);
// False, tracker unchanged, when memory runs out.
bool KemNackTrackerAssign(KemNackTracker* tracker, const KemNackTracker* source);
void KemNackTrackerDestruct(KemNackTracker* tracker);
// Every slot to 0, counts 0, not started.
void KemNackTrackerReset(KemNackTracker* tracker);
inline uint32_t KemNackTrackerGetSize(const KemNackTracker* tracker)
{
    return KemVector_KemUintSize(&tracker->slots);
}
// Started and something to NACK: the RTCP session counts such trackers.
inline bool KemNackTrackerIsActive(const KemNackTracker* tracker)
{
    return tracker->started && tracker->needed != 0;
}

// A packet arrived. False when it is older than the window.
bool KemNackTrackerPacketReceived(KemNackTracker* tracker, uint16_t sequenceNumber);
// Asks for a packet. False when it is older than the window; true when it already arrived
// or is already asked for.
bool KemNackTrackerSendNack(KemNackTracker* tracker, uint16_t sequenceNumber);
// True when the number is in the window and asked for.
bool KemNackTrackerIsPending(const KemNackTracker* tracker, uint16_t sequenceNumber);
// Withdraw requests: one number, the half-open range [first, end) cut to the window, every
// number of the window before sequenceNumber. True (numbers outside the window are ignored).
bool KemNackTrackerClearNack(KemNackTracker* tracker, uint16_t sequenceNumber);
bool KemNackTrackerClearRange(KemNackTracker* tracker, uint16_t first, uint16_t end);
bool KemNackTrackerClearBefore(KemNackTracker* tracker, uint16_t sequenceNumber);
// Appends one generic NACK subpacket per run of requested numbers (a PID and the 16 numbers
// after it) to output, marking them NACKed. False when a subpacket cannot be appended.
bool KemNackTrackerAppendNackPackets(KemNackTracker* tracker, uint32_t senderSsrc, uint32_t mediaSsrc,
                                     KemRtcpPacket* output);
// Share of the numbers from earliest to latest not received, times 2^32 (0xFFFFFFFF for all);
// 0 before the first packet.
uint32_t KemNackTrackerGetLossFraction(const KemNackTracker* tracker);
// Changes the window to n slots (1..32768), keeping the states of the most recent numbers.
// False, tracker unchanged, for another n or when memory runs out.
bool KemNackTrackerSetSize(KemNackTracker* tracker, uint32_t n);
