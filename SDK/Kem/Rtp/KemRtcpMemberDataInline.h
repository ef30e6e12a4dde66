// The per-packet work on member records: one call per RTP packet sent or received, kept
// inline because it runs on every packet of every source. Included by KemRtcpMemberData.h.
#pragma once

#include "Os/KemLog.h"
#include "Rtp/KemRtcpMemberData.h"
#include "Rtp/KemRtp.h"
#include "Rtp/KemRtpHeader.h"

// floor(ns x rate / 10^9) modulo 2^32, for any ns (truncating toward 0 for negative ns).
inline uint32_t KemRtcpNanosecondsToRtpUnits(KemTime ns, uint32_t rate)
{
    // ns = q s + r: the whole seconds contribute q x rate exactly, and r x rate < 2^63.
    const int64_t q = ns / KEM_TIME_NS_PER_S;
    const int64_t r = ns % KEM_TIME_NS_PER_S;
    return (uint32_t)((uint64_t)q * rate + (uint64_t)((r * (int64_t)rate) / KEM_TIME_NS_PER_S));
}

// An RTP packet was sent: counts it and, with a capture time (wall clock; not set when
// unknown), associates its RTP timestamp with that NTP time at now.
inline void KemRtcpLocalMemberUpdateFromRtp(KemRtcpLocalMember* member, const KemRtpHeader* header,
                                            uint32_t payloadOctets, KemTime captureTime, KemTime now)
{
    if (member->clockRate == 0 && KemLogMayWant(KemLogLevelError, KemRtpLogCategory()))
        KemLog(KemLogLevelError, KemRtpLogCategory(), "SDK/Kem/Rtp/KemRtcpMemberDataInline", __LINE__,
               "KemRtcpLocalMemberUpdateFromRtp", "Sending RTP for a packet with sample rate 0");
    if (captureTime == KEM_RTCP_TIME_NOT_SET)
    {
        if (member->associationTime == KEM_RTCP_TIME_NOT_SET)
            member->recentRtp = header->timestamp;
    }
    else
    {
        member->associationTime = now;
        member->recentRtp = header->timestamp;
        // Floor division, so that a time before 1970 still gives a fraction in [0, 1).
        int64_t seconds = captureTime / KEM_TIME_NS_PER_S;
        int64_t rest = captureTime % KEM_TIME_NS_PER_S;
        if (rest < 0)
        {
            rest += KEM_TIME_NS_PER_S;
            --seconds;
        }
        const uint32_t ntpSeconds = (uint32_t)((uint64_t)seconds + KEM_RTCP_NTP_OFFSET);
        const uint32_t fraction = (uint32_t)(((uint64_t)rest << 32) / (uint64_t)KEM_TIME_NS_PER_S);
        member->recentNtp = (uint64_t)ntpSeconds << 32 | fraction;
    }
    ++member->packetCount;
    member->octetCount += payloadOctets;
    member->sentSinceReport = true;
}

// Restarts the counting period at sequence number s (RFC 3550 A.1 without probation).
inline void KemRtcpRemoteMemberInitSequence(KemRtcpRemoteMember* member, uint16_t s)
{
    member->baseSequence = s;
    member->highestSequence = s;
    member->badSequence = 65537;
    member->cycles = 0;
    member->received = 0;
    member->receivedPrior = 0;
    member->expectedPrior = 0;
}

// An RTP packet of this source arrived at now: sequence tracking (dropout 3000, misorder
// 100), interarrival jitter and the NACK tracker.
inline void KemRtcpRemoteMemberRtpReceived(KemRtcpRemoteMember* member, const KemRtpHeader* header, KemTime now)
{
    const uint16_t s = header->sequenceNumber;
    const bool first = member->received == 0 && !member->receivedSinceReport;
    if (first)
        KemRtcpRemoteMemberInitSequence(member, s);
    else
    {
        const uint16_t delta = (uint16_t)(s - member->highestSequence);
        if (delta < 3000)
        {
            if (s < member->highestSequence)
                member->cycles += 65536;
            member->highestSequence = s;
        }
        else if (delta <= 65436)
        {
            if (s == member->badSequence)
                KemRtcpRemoteMemberInitSequence(member, s);
            else
                member->badSequence = (uint32_t)(uint16_t)(s + 1);
        }
    }
    ++member->received;
    member->receivedSinceReport = true;

    // Jitter x 16 (RFC 3550 A.8). The arrival clock and the transit wrap at 32 bits, so only
    // their differences count; the sum is held at the largest 32-bit value. The first packet
    // only sets the transit: compared with a transit of 0 it would add the whole random
    // timestamp offset of the source to the jitter of the first reports.
    const uint32_t arrival = KemRtcpNanosecondsToRtpUnits(now - member->creationTime, member->clockRate);
    const int32_t transit = (int32_t)(arrival - header->timestamp);
    if (!first)
    {
        const int32_t difference = (int32_t)((uint32_t)transit - (uint32_t)member->transit);
        const uint64_t d = difference < 0 ? (uint64_t)(-(int64_t)difference) : (uint64_t)difference;
        const uint64_t jitter = (uint64_t)member->jitter + d - (((uint64_t)member->jitter + 8) >> 4);
        member->jitter = jitter > 0xFFFFFFFFull ? 0xFFFFFFFFu : (uint32_t)jitter;
    }
    member->transit = transit;

    if (member->hasNackTracker)
        KemNackTrackerPacketReceived(&member->nackTracker, s);
}
