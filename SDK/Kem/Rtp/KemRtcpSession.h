// KemRtcpSession: the RTCP half of one RTP session. It keeps the local members (the sources
// this side sends) and the remote members (the sources heard from the far end), accounts
// every RTP packet sent and received, builds the outgoing compounds (regular reports, early
// feedback, BYE), cuts them into network packets of at most 1,300 bytes with the IP and UDP
// overhead and hands them to its owner, and reads received RTCP, updating the members and
// handing every subpacket to its owner.
//
// Timing is this system's own: a regular timer sends the regular compound at a randomised
// regular interval (5 s for profile 1), a feedback timer sends early feedback (empty RR,
// minimal SDES, feedback) on a randomised grid whose step comes from the average compound
// size over the whole session bandwidth; there is no member count and no minimum interval.
// Feedback requests (FIR, generic NACK through the per-source NACK trackers, the
// adaptive-bandwidth feedback) need profile 2 (AVPF).
//
// Locking: the session uses its owner's recursive mutex for every operation and for both
// timer callbacks. sendRtcp, localMemberGone and remoteMemberGone are called with it held;
// rtcpReceived is called without it, so the owner may call back into the session. Timers are
// stopped only after the lock is released (stopping waits for a running callback, which may
// be waiting for the lock), and threads other than the timers' own arm the feedback timer only
// while it is not pending.
//
// Remote members are bounded (KemRtcpSessionSetMaxRemoteMembers, 1,024 by default): a source
// beyond the bound is not added, its packets still reach the owner, and the refusal is logged
// at most once a second. Steady reporting allocates nothing: the compounds, strings and
// follow-on prefixes are reused.
#pragma once

#include <cstdint>

#include "Os/KemAllocator.h"
#include "Os/KemDataBuffer.h"
#include "Os/KemMutex.h"
#include "Os/KemString.h"
#include "Os/KemTimer.h"
#include "Rtp/KemRtcpMemberData.h"
#include "Rtp/KemRtcpPacket.h"

struct KemRtpHeader;

#define KEM_RTCP_PROFILE_AVP 1u
#define KEM_RTCP_PROFILE_AVPF 2u
#define KEM_RTCP_DEFAULT_MAX_REMOTE_MEMBERS 1024u
// Regular interval of profile 1, and the delay of early feedback.
#define KEM_RTCP_AVP_REGULAR_INTERVAL ((KemTime)5000000000ll)
#define KEM_RTCP_EARLY_FEEDBACK_DELAY ((KemTime)5000000ll)

// The 48-bit linear congruential generator of the POSIX rand48 family.
struct KemRand48
{
    uint32_t low;  // state bits 0-31
    uint32_t high; // state bits 32-47
};
// Keeps the low word and the low 16 bits of the high word.
void KemRand48Seed(KemRand48* generator, uint32_t low, uint32_t high);
// Bits 16-47 of the state, then one step (state x 0x5DEECE66D + 11 modulo 2^48).
uint32_t KemRand48Next(KemRand48* generator);

struct KemRtcpSession;

// One finished network packet for protection and transmission (lock held).
typedef void (*KemRtcpSessionSendRtcp)(KemRtcpSession* session, const KemString* packet);
// Every subpacket of every received compound, in order (lock not held). The result is the
// owner's; the session does not use it.
typedef bool (*KemRtcpSessionRtcpReceivedCallback)(KemRtcpSession* session, const KemRtcpSubpacket* subpacket);
// A local member left with a BYE, or a remote member was removed (lock held).
typedef void (*KemRtcpSessionMemberGone)(KemRtcpSession* session, uint32_t ssrc);

struct KemRtcpSession
{
    KemMutex* lock; // the owner's recursive mutex
    KemRtcpSessionSendRtcp sendRtcp;
    KemRtcpSessionRtcpReceivedCallback rtcpReceived;
    KemRtcpSessionMemberGone localMemberGone;
    KemRtcpSessionMemberGone remoteMemberGone;
    KemTimerManager* timerManager; // both timers, and the clock of every time here
    uint32_t defaultClockRate;
    void* userData;             // the owner
    uint32_t localReceiverSsrc; // the local member that reports on the remote senders
    KemTimer regularTimer;
    KemTimer feedbackTimer;
    uint64_t sessionBandwidth; // bits per second; 0 keeps RTCP stopped
    uint32_t averageRtcpSize;  // bytes x 16
    KemTime regularInterval;
    KemRand48 generator;
    KemTime previousRegularTime, nextRegularTime, previousSlot, nextFeedbackTime; // not set = INT64_MAX
    KemRtcpPacket outgoing; // the compound being built, kept between sends
    KemRtcpPacket received; // the parse target of received RTCP
    KemString packetBytes;  // the network packet written or read
    uint32_t overhead;      // IP and UDP bytes per network packet (28, 48 over IPv6)
    KemRtcpPacket pendingFeedback;
    KemUnordered_KemUint__KemRtcpLocalMember localMembers;
    KemUnordered_KemUint__KemRtcpRemoteMember remoteMembers;
    uint32_t profile;
    bool started;
    bool localReceiverChosen;
    bool regularReschedule;
    uint32_t outstandingFirCount;
    uint32_t nackMemberCount; // remote members whose NACK tracker is active
    // Beyond the records above.
    KemAllocator* allocator;
    KemVector_KemRtcpSubpacket followonPrefix; // reused while its shape fits
    uint32_t followonPrefixShape;              // 0 none, 1 RR, 2 RR and SDES
    KemRtcpSubpacket firScratch;               // the FIR record the session fills
    uint32_t maxRemoteMembers;
    KemTime lastRemoteMemberError; // of the rate-limited refusal line
    KemMutex receiveLock;          // one received compound at a time
    bool receiveLockBuilt;
    bool timersBuilt;
};

// ---- Construction and life -------------------------------------------------------------------

// Null (everything released) when the profile is not 1 or 2, the mode is not 1, the clock rate
// is 0, or memory or a timer cannot be had. The regular interval is used for profile 2 only.
// The generator is seeded from the current time of the timer manager's clock.
KemRtcpSession* KemRtcpSessionConstruct(KemRtcpSession* session, uint32_t profile, uint32_t mode,
                                        KemRtcpSessionSendRtcp sendRtcp,
                                        KemRtcpSessionRtcpReceivedCallback rtcpReceived,
                                        KemRtcpSessionMemberGone localMemberGone,
                                        KemRtcpSessionMemberGone remoteMemberGone, KemTimerManager* timerManager,
                                        KemTime regularInterval, uint32_t defaultClockRate, uint64_t sessionBandwidth,
                                        void* userData, KemMutex* lock, KemAllocator* allocator);
// The owner stops RTCP first.
void KemRtcpSessionDestruct(KemRtcpSession* session);
// IP and UDP bytes counted per network packet (28 by default, 48 over IPv6). True.
bool KemRtcpSessionSetPacketOverhead(KemRtcpSession* session, uint32_t bytes);
// The bound on remote members (at least 1); members beyond a lowered bound stay. False for 0.
bool KemRtcpSessionSetMaxRemoteMembers(KemRtcpSession* session, uint32_t maximum);

// ---- Accounting --------------------------------------------------------------------------------

// An RTP packet was sent (capture time: wall clock, or not set when unknown).
void KemRtcpSessionRtpSent(KemRtcpSession* session, const KemRtpHeader* header, const void* payload,
                           uint32_t payloadOctets, KemTime captureTime);
// An RTP packet arrived. False when its source cannot be added (beyond the bound) or when the
// feedback timer cannot be armed for the NACKs it lets go early.
bool KemRtcpSessionRtpReceived(KemRtcpSession* session, const KemRtpHeader* header, const KemDataBuffer* payload);
// A received RTCP packet (already unprotected): members are updated, then rtcpReceived is
// called for every subpacket. Bytes that do not parse reach no callback. Not to be called
// from the rtcpReceived callback.
void KemRtcpSessionRtcpReceived(KemRtcpSession* session, const KemDataBuffer* data);

// ---- Local members and SDES ----------------------------------------------------------------------

bool KemRtcpSessionSetLocalReceiver(KemRtcpSession* session, uint32_t ssrc);
bool KemRtcpSessionGetLocalReceiver(KemRtcpSession* session, uint32_t* ssrc);
// Sets (text) or removes (null or empty) an SDES item of a local member, adding the member.
bool KemRtcpSessionSetLocalMemberSdesItem(KemRtcpSession* session, uint32_t ssrc, uint32_t type, const KemString* text);
bool KemRtcpSessionGetLocalMemberSdesItem(KemRtcpSession* session, uint32_t ssrc, uint32_t type, KemString* out);
bool KemRtcpSessionGetRemoteMemberCname(KemRtcpSession* session, uint32_t ssrc, KemString* out);
// The profile-specific extension of the member's next SR or RR; refused unless its length is
// a multiple of 4, and for an absent member.
bool KemRtcpSessionSetLocalMemberExtension(KemRtcpSession* session, uint32_t ssrc, const KemString* extension,
                                           bool append);
bool KemRtcpSessionSetLocalMemberExtensionBytes(KemRtcpSession* session, uint32_t ssrc, const void* bytes,
                                                uint32_t length, bool append);
// The NTP time corresponds to the RTP timestamp now; adds the member.
bool KemRtcpSessionAssociateTimestamps(KemRtcpSession* session, uint32_t ssrc, uint32_t rtpTimestamp,
                                       uint64_t ntpTimestamp);
uint32_t KemRtcpSessionGetNumLocalMembers(KemRtcpSession* session);
// True when the SSRC is a local member (the RTP session adds an SRTP stream for a new one).
bool KemRtcpSessionIsLocalMember(KemRtcpSession* session, uint32_t ssrc);
uint32_t KemRtcpSessionGetNumRemoteMembers(KemRtcpSession* session);
// Clock rates: getters give 0 for an absent member; setters refuse an absent member and 0.
uint32_t KemRtcpSessionGetClockRate(KemRtcpSession* session);
bool KemRtcpSessionSetClockRate(KemRtcpSession* session, uint32_t rate);
uint32_t KemRtcpSessionGetLocalMemberClockRate(KemRtcpSession* session, uint32_t ssrc);
bool KemRtcpSessionSetLocalMemberClockRate(KemRtcpSession* session, uint32_t ssrc, uint32_t rate);
uint32_t KemRtcpSessionGetRemoteMemberClockRate(KemRtcpSession* session, uint32_t ssrc);
bool KemRtcpSessionSetRemoteMemberClockRate(KemRtcpSession* session, uint32_t ssrc, uint32_t rate);
// The smoothed round-trip time measured through a remote member's reports; not set without.
KemTime KemRtcpSessionGetRoundTripTime(KemRtcpSession* session, uint32_t ssrc);

// ---- Removal -------------------------------------------------------------------------------------

// Sends a BYE for the member when RTCP runs, removes it and calls localMemberGone; the last
// member's removal stops RTCP. False for an absent member.
bool KemRtcpSessionRemoveLocalMember(KemRtcpSession* session, uint32_t ssrc, const KemString* reason);
// A BYE for every local member, which are removed without callbacks; RTCP stops. False
// without local members.
bool KemRtcpSessionByeAll(KemRtcpSession* session, const KemString* reason);
// Removes a remote member with remoteMemberGone. True.
bool KemRtcpSessionRemoveRemoteMember(KemRtcpSession* session, uint32_t ssrc);

// ---- Running RTCP -------------------------------------------------------------------------------

// Starts the timers: the first regular compound is due at once. False with bandwidth 0 or when
// a timer cannot be armed.
bool KemRtcpSessionStartRtcp(KemRtcpSession* session);
// Stops the timers and forgets the remote members and the times. True.
bool KemRtcpSessionStopRtcp(KemRtcpSession* session);
// 0 stops RTCP, a change from 0 starts it, any other change enters the next interval.
bool KemRtcpSessionSetSessionBandwidth(KemRtcpSession* session, uint64_t bandwidth);

// ---- Feedback (profile 2, else false) ------------------------------------------------------------

bool KemRtcpSessionSendFeedbackPacket(KemRtcpSession* session, const KemRtcpSubpacket* subpacket);
bool KemRtcpSessionSendAbaFeedback(KemRtcpSession* session, uint32_t timestamp, uint32_t delay, uint32_t rate,
                                   uint32_t loss, uint32_t abaRate, int32_t averageDelayDifference,
                                   uint32_t averageArrivalDifference);
bool KemRtcpSessionSendOldAbaFeedback(KemRtcpSession* session, uint32_t timestamp, uint32_t delay, uint32_t rate,
                                      uint32_t loss, uint32_t bandwidth);
bool KemRtcpSessionSendAvailableLinkBitrate(KemRtcpSession* session, uint32_t bitrate);

// FIR: repeated with the same number in every compound until cleared or until its source
// sent nothing for a whole report interval. SendFir adds the member.
bool KemRtcpSessionSendFir(KemRtcpSession* session, uint32_t mediaSsrc);
bool KemRtcpSessionClearFir(KemRtcpSession* session, uint32_t mediaSsrc);
bool KemRtcpSessionIsFirPending(KemRtcpSession* session, uint32_t mediaSsrc);

// NACK: the member must exist. A window of 0 removes the source's tracker (profile 2 only).
// A request arms no timer: it leaves with the next regular compound or with the early
// feedback that the next received RTP packet schedules, and is repeated until its packet
// arrives, it is cleared or it leaves the window.
bool KemRtcpSessionSetNackWindow(KemRtcpSession* session, uint32_t mediaSsrc, uint32_t windowSize);
bool KemRtcpSessionSendNack(KemRtcpSession* session, uint32_t mediaSsrc, uint16_t sequenceNumber);
bool KemRtcpSessionIsNackPending(KemRtcpSession* session, uint32_t mediaSsrc, uint16_t sequenceNumber);
bool KemRtcpSessionClearNack(KemRtcpSession* session, uint32_t mediaSsrc, uint16_t sequenceNumber);
// The half-open range [first, end).
bool KemRtcpSessionClearNacks(KemRtcpSession* session, uint32_t mediaSsrc, uint16_t first, uint16_t end);
bool KemRtcpSessionClearNacksBefore(KemRtcpSession* session, uint32_t mediaSsrc, uint16_t sequenceNumber);
uint32_t KemRtcpSessionGetNackCount(KemRtcpSession* session, uint32_t mediaSsrc);
// x 2^32: the NACK tracker's figure when the source has one, else that of its last report block.
uint32_t KemRtcpSessionGetLossFraction(KemRtcpSession* session, uint32_t mediaSsrc);
