// The records the RTCP session keeps per source: KemRtcpLocalMember for every source this
// side sends, KemRtcpRemoteMember for every source heard from the far end, and the arithmetic
// done on them: the association between wall-clock (NTP) time and RTP timestamps that goes
// into sender reports, the reception statistics of RFC 3550 (sequence tracking with wrap
// counting and without probation, loss, interarrival jitter) that go into report blocks, LSR
// and DLSR, and the round-trip time from report blocks about local sources, smoothed by 1/8
// per reporting member.
//
// Records are plain values kept in the session's hash tables and protected by its lock.
// "now" is always the session's monotonic clock, passed in by the caller. Every time
// computation is done so that it cannot overflow, whatever the length of the call or the
// figures a peer reports; where the plain 64-bit formulas fit, the results are the same.
#pragma once

#include <cstdint>

#include "Os/KemAllocator.h"
#include "Os/KemOsTypes.h"
#include "Os/KemString.h"
#include "Os/KemUnordered.h"
#include "Rtp/KemNackTracker.h"
#include "Rtp/KemRtcpForms.h"

struct KemRtpHeader;

// The largest KemTime, "not set".
#define KEM_RTCP_TIME_NOT_SET ((KemTime)0x7FFFFFFFFFFFFFFFll)
// Seconds between the NTP era (1900) and 1970.
#define KEM_RTCP_NTP_OFFSET 2208988800ull

struct KemRtcpLocalMember
{
    uint32_t ssrc;
    uint32_t clockRate;                  // Hz
    uint32_t packetCount;                // RTP packets sent
    uint32_t octetCount;                 // payload octets sent
    uint64_t recentNtp;                  // NTP time of the latest association
    uint32_t recentRtp;                  // RTP timestamp of the latest association (or latest packet)
    KemTime associationTime;             // monotonic; not set = never associated
    KemVector_KemRtcpSdesItem sdesItems; // at most one per type
    KemString byeReason;
    KemString extension; // profile-specific extension for the next SR or RR
    bool sentSinceReport;
    bool leaving;
    bool sentInReport; // produced an SR in the compound being built
};

struct KemRtcpRemoteMember
{
    uint32_t ssrc;
    uint32_t clockRate;
    uint64_t lastSrNtp;
    KemTime lastSrArrival; // monotonic; not set = no SR yet
    KemTime creationTime;  // origin of the arrival clock of the jitter
    KemTime rttEstimate8;  // smoothed round-trip time x 8; not set = no sample
    uint32_t cycles;       // wraps x 65536
    uint32_t baseSequence;
    uint32_t badSequence; // 65537 = none
    uint32_t received;
    uint32_t expectedPrior;
    uint32_t receivedPrior;
    int32_t transit; // RTP units
    uint32_t jitter; // RTP units x 16
    uint16_t highestSequence;
    KemString cname;
    KemNackTracker nackTracker; // valid while hasNackTracker
    bool hasNackTracker;
    bool receivedSinceReport;
    bool firPending;
    uint8_t firSequenceNumber; // 255 initially: the first FIR carries 0
    uint32_t lossFraction;     // of the last report interval, x 2^32
};

// ---- Local member ---------------------------------------------------------------------------

// Counts and times 0 or not set, no items, empty strings, flags false. Cannot fail.
KemRtcpLocalMember* KemRtcpLocalMemberConstruct(KemRtcpLocalMember* member, uint32_t ssrc, uint32_t clockRate,
                                                KemAllocator* allocator);
// Deep copies; null / false (target left empty / unchanged) when memory runs out.
KemRtcpLocalMember* KemRtcpLocalMemberConstructCopy(KemRtcpLocalMember* member, const KemRtcpLocalMember* source);
bool KemRtcpLocalMemberAssign(KemRtcpLocalMember* member, const KemRtcpLocalMember* source);
void KemRtcpLocalMemberDestruct(KemRtcpLocalMember* member);

// Fills an SR (SSRC, counts, NTP and RTP time now, the pending extension) and clears the
// sent-since-report flag. False (nothing done) when nothing was sent since the last SR, or
// when the extension cannot be stored. Report blocks are not touched.
bool KemRtcpLocalMemberPopulateSr(KemRtcpLocalMember* member, KemRtcpSr* sr, KemTime now);
// Fills an RR's SSRC and moves the pending extension into it. False when it cannot be stored.
bool KemRtcpLocalMemberPopulateRr(KemRtcpLocalMember* member, KemRtcpRr* rr);
// A chunk with the SSRC and all items (false without items) or the CNAME only (false
// without CNAME); the chunk's storage is reused. False also when memory runs out.
bool KemRtcpLocalMemberGetSdesChunk(const KemRtcpLocalMember* member, KemRtcpSdesChunk* chunk);
bool KemRtcpLocalMemberGetCnameChunk(const KemRtcpLocalMember* member, KemRtcpSdesChunk* chunk);
// The text of the item of that type ("" for an empty text); null when there is none.
const KemString* KemRtcpLocalMemberGetSdesItem(const KemRtcpLocalMember* member, uint32_t type);
// Sets (non-empty text) or removes (null or empty) the item of a type; changed tells whether
// the items changed. False for a text longer than 255 bytes or when memory runs out.
bool KemRtcpLocalMemberSetSdesItem(KemRtcpLocalMember* member, uint32_t type, const KemString* text, bool* changed);
// Assigns (append false) or appends the extension; false unless the length given is a
// multiple of 4, or when memory runs out.
bool KemRtcpLocalMemberSetExtension(KemRtcpLocalMember* member, const KemString* extension, bool append);
bool KemRtcpLocalMemberSetExtensionBytes(KemRtcpLocalMember* member, const void* bytes, uint32_t length, bool append);
void KemRtcpLocalMemberAssociateTimestamps(KemRtcpLocalMember* member, uint32_t rtpTimestamp, uint64_t ntpTimestamp,
                                           KemTime now);
// The round-trip time that a report block about this member gives (its LSR and DLSR, taken
// against this member's NTP clock at now); not set for LSR 0, DLSR 0 or no association.
KemTime KemRtcpLocalMemberCalculateRoundTripTime(const KemRtcpLocalMember* member, uint32_t lsr, uint32_t dlsr,
                                                 KemTime now);

// ---- Remote member --------------------------------------------------------------------------

// Creation time now, everything else 0, not set or empty; bad sequence 65537, FIR sequence
// number 255. Cannot fail.
KemRtcpRemoteMember* KemRtcpRemoteMemberConstruct(KemRtcpRemoteMember* member, uint32_t ssrc, uint32_t clockRate,
                                                  KemAllocator* allocator, KemTime now);
KemRtcpRemoteMember* KemRtcpRemoteMemberConstructCopy(KemRtcpRemoteMember* member, const KemRtcpRemoteMember* source);
bool KemRtcpRemoteMemberAssign(KemRtcpRemoteMember* member, const KemRtcpRemoteMember* source);
void KemRtcpRemoteMemberDestruct(KemRtcpRemoteMember* member);

// Fills a report block and starts the next report interval. False (no block) when nothing
// arrived since the last block.
bool KemRtcpRemoteMemberPopulateReportBlock(KemRtcpRemoteMember* member, KemRtcpReportBlock* block, KemTime now);
// Sets the CNAME. changed is true only when a different non-empty CNAME is replaced; the old
// one is then copied into oldCname when given. False when memory runs out.
bool KemRtcpRemoteMemberSetCname(KemRtcpRemoteMember* member, const char* text, uint32_t length, bool* changed,
                                 KemString* oldCname);
// Folds a round-trip time sample (ignored when not set) into the smoothed estimate.
void KemRtcpRemoteMemberUpdateRoundTripTime(KemRtcpRemoteMember* member, KemTime roundTripTime);
// The smoothed round-trip time; not set before the first sample.
KemTime KemRtcpRemoteMemberGetRoundTripTime(const KemRtcpRemoteMember* member);
// 0 destroys the NACK tracker, n > 0 creates or resizes it. False when memory runs out or n
// is above the tracker's limit.
bool KemRtcpRemoteMemberSetNackWindow(KemRtcpRemoteMember* member, uint32_t windowSize);
inline bool KemRtcpRemoteMemberNackActive(const KemRtcpRemoteMember* member)
{
    return member->hasNackTracker && KemNackTrackerIsActive(&member->nackTracker);
}

// ---- Time arithmetic (exposed for the tests) -------------------------------------------------

// Nanoseconds to 32.32 NTP fixed point: floor(ns x 2^32 / 10^9) modulo 2^64, ns >= 0.
uint64_t KemRtcpNanosecondsToNtp(KemTime ns);
// NTP fixed point (signed difference) to nanoseconds, rounded down: floor(ntp x 10^9 / 2^32).
KemTime KemRtcpNtpToNanoseconds(int64_t ntp);

// ---- Member tables -----------------------------------------------------------------------------

struct KemRtcpLocalMemberOps
{
    static constexpr bool kPlain = false;
    static constexpr bool kHasEqual = false;
    static constexpr bool kHasLess = false;
    static bool Copy(KemRtcpLocalMember* d, const KemRtcpLocalMember* s)
    {
        return KemRtcpLocalMemberConstructCopy(d, s) != nullptr;
    }
    static void Destroy(KemRtcpLocalMember* e) { KemRtcpLocalMemberDestruct(e); }
    static bool Assign(KemRtcpLocalMember* d, const KemRtcpLocalMember* s) { return KemRtcpLocalMemberAssign(d, s); }
    static bool Equal(const KemRtcpLocalMember*, const KemRtcpLocalMember*) { return false; }
    static bool Less(const KemRtcpLocalMember*, const KemRtcpLocalMember*) { return false; }
};

struct KemRtcpRemoteMemberOps
{
    static constexpr bool kPlain = false;
    static constexpr bool kHasEqual = false;
    static constexpr bool kHasLess = false;
    static bool Copy(KemRtcpRemoteMember* d, const KemRtcpRemoteMember* s)
    {
        return KemRtcpRemoteMemberConstructCopy(d, s) != nullptr;
    }
    static void Destroy(KemRtcpRemoteMember* e) { KemRtcpRemoteMemberDestruct(e); }
    static bool Assign(KemRtcpRemoteMember* d, const KemRtcpRemoteMember* s) { return KemRtcpRemoteMemberAssign(d, s); }
    static bool Equal(const KemRtcpRemoteMember*, const KemRtcpRemoteMember*) { return false; }
    static bool Less(const KemRtcpRemoteMember*, const KemRtcpRemoteMember*) { return false; }
};

KEM_UNORDERED_DEFINE_IN(KemUint, KemUint, KemPlainOps<KemUint>, KemRtcpLocalMember, KemRtcpLocalMember,
                        KemRtcpLocalMemberOps, "KemRtcpMemberData");
KEM_UNORDERED_DEFINE_IN(KemUint, KemUint, KemPlainOps<KemUint>, KemRtcpRemoteMember, KemRtcpRemoteMember,
                        KemRtcpRemoteMemberOps, "KemRtcpMemberData");

// The per-packet paths, inline for the packet loops.
#include "Rtp/KemRtcpMemberDataInline.h"
