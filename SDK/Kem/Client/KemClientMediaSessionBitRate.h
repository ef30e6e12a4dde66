// Encode bit-rate division of the client media session: bandwidth reallocation hands each
// media type a target, and the session divides it among the type's started local sources
// in proportion to their maxima weighted by how much of their last target they used. A
// source that cannot reach its encoder's minimum is paused (and resumed once it can); the
// encoders are told their new targets within their supported range.
//
// All arithmetic is done in 64 bits and every value handed out stays within 32 bits; a
// started sender that has neither an encoder nor a maximum of its own takes no share, and
// sums of maxima saturate at 0xFFFFFFFF.
//
// This file also runs bandwidth reallocation on the session: KemBandwidthReallocation
// gathers the session's figures, computes the split of KemBandwidthReallocationCalculate
// and applies it (shaper rates, encoder targets, RTCP bandwidths).
#pragma once

#include <cstdint>

struct KemClientMediaSession;
struct KemClientSender;

// "No maximum set" for a sender's maximum encode bit rate.
#define KEM_CLIENT_BIT_RATE_NONE 0xFFFFFFFFu

// One sender's part in a division. The division itself reads and writes only the numeric
// fields; sender, id and name serve the caller and the log lines.
struct KemClientMediaSessionBitRateShare
{
    KemClientSender* sender; // reference held by the caller (null in pure computations)
    uint32_t id;
    const char* name;
    uint32_t maxBr;   // the sender's maximum, else its encoder's; 0 for none at all
    uint32_t encMin;  // encoder's supported range; 0 without encoder
    uint32_t encMax;
    uint32_t actual;  // actual send rate
    uint32_t current; // current target
    uint32_t util;    // percent of the current target actually sent
    uint32_t alloc;   // the share computed
    uint8_t hasSent;  // the sender has sent media since it started
    uint8_t audio;    // audio senders are never paused
    uint8_t paused;   // in: the sender's state; out: whether it must be paused
};

// Divides target among count shares (rounds 1 to 3): fills util and alloc and decides
// paused. Pure: no sender or encoder is touched. mediaType only labels the log lines. False
// (nothing to apply) when the maxima add up to 0.
bool KemClientMediaSessionDivideBitRate(KemClientMediaSessionBitRateShare* shares, uint32_t count, uint32_t target,
                                        uint32_t mediaType);

// Divides target bits per second among the started senders of mediaType and applies the
// result (current targets, pause and resume, encoder targets). Target 0 pauses every
// started sender that is not audio and has sent media.
void KemClientMediaSessionSetTargetEncodeBitRate(KemClientMediaSession* session, uint32_t mediaType, uint32_t target);

// The sender's own maximum; the next division takes it into account.
void KemClientMediaSessionSetMaxEncodeBitRateSource(KemClientMediaSession* session, uint32_t id, uint32_t bps);
// The sender's own maximum when set, else its encoder's; 0xFFFFFFFF without sender or
// (when none is set) without encoder.
uint32_t KemClientMediaSessionGetMaxEncodeBitRateSource(KemClientMediaSession* session, uint32_t id);
// Sum of the maxima of the started primary senders of the type; 0 without any started
// source. Senders without any maximum add nothing; the sum saturates at 0xFFFFFFFF.
uint32_t KemClientMediaSessionGetSumMaxEncodeBitRate(KemClientMediaSession* session, uint32_t mediaType);
// Sum of the encoder minima of the type's primary senders that have sent media.
uint32_t KemClientMediaSessionGetSumMinEncodeBitRate(KemClientMediaSession* session, uint32_t mediaType);
// Adds each primary sender's encoder range of the type to the two sums (saturating).
void KemClientMediaSessionGetEncodeBitRateRange(KemClientMediaSession* session, uint32_t mediaType, uint32_t* sumMin,
                                                uint32_t* sumMax);
// The largest encoder quality level among the type's senders; 0 when none.
uint32_t KemClientMediaSessionGetMaxQualityLevel(KemClientMediaSession* session, uint32_t mediaType);
// Frame rate of the first started primary sender of the type; 0 without one.
uint32_t KemClientMediaSessionGetFrameRate(KemClientMediaSession* session, uint32_t mediaType);
// Pauses a started sender that is not audio and has sent media (encoder pause slot).
void KemClientMediaSessionPauseSender(KemClientSender* sender);
// The minimum of the sender's encoder; 0 without encoder.
uint32_t KemClientMediaSessionGetSenderMinEncodeBitRate(KemClientSender* sender);

// One bandwidth reallocation on the session: reads its limits, the ABA estimate, the
// senders' figures and the shapers' delays, and applies the result to the shaper slots,
// the targets of the media types and the RTCP bandwidths of the connections. Runs on the
// caller's thread, holding no session lock between the steps.
void KemBandwidthReallocation(KemClientMediaSession* session);

// The categories "KemClientBitRate" and "KemClientBitRateDebug".
int KemClientMediaSessionBitRateLogCategory();
int KemClientMediaSessionBitRateDebugLogCategory();
