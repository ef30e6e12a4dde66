/*
 * Turns the state kept per RTP source into the fields of RTCP reports, and turns report figures
 * that come back into round-trip times. A local member extrapolates from its latest NTP/RTP
 * association, both to stamp a sender report and to date "now" when a report block returns. A
 * remote member turns running packet counts into per-interval loss, so each block it fills also
 * moves the baseline for the next one. Construct must come before any other call on a record and
 * Destruct ends it; the copy functions build their allocations aside first, so running out of
 * memory leaves the target unchanged.
 */
#include "Rtp/KemRtcpMemberData.h"

#include <cstring>

#include "Os/KemLog.h"
#include "Os/KemTime.h"
#include "RateShaper/KemNtpTime.h"
#include "Rtp/KemRtcpPacket.h"
#include "Rtp/KemRtp.h"

namespace
{

// Held away from the largest values, so that the smoothed estimate (x 8) cannot overflow:
// no real round trip comes near 18 years.
constexpr KemTime kRttSampleLimit = INT64_MAX / 16;

inline long long Seconds(KemTime t)
{
    return (long long)(t / KEM_TIME_NS_PER_S);
}
inline long Nanoseconds(KemTime t)
{
    return (long)(t % KEM_TIME_NS_PER_S);
}

// An empty text clears the string without reading bytes, which may then be null, and counts as
// success.
bool SetText(KemString* s, const char* bytes, uint32_t n)
{
    if (n == 0)
    {
        KemStringClear(s);
        return true;
    }
    return KemStringAssignCStrLen(s, bytes, n) != nullptr;
}

// A chunk record that borrows the member's items, for the in-place chunk copy.
KemRtcpSdesChunk BorrowChunk(uint32_t ssrc, const KemRtcpSdesItem* first, const KemRtcpSdesItem* last,
                             KemAllocator* allocator)
{
    // The view owns nothing: it must not be destructed and is good only as the source of an
    // assignment, which is why casting away const is acceptable. It also lives no longer than the
    // member's item vector stays unchanged.
    KemRtcpSdesChunk view;
    view.ssrc = ssrc;
    view.items.allocator = allocator;
    view.items.begin = const_cast<KemRtcpSdesItem*>(first);
    view.items.end = view.items.capacityEnd = const_cast<KemRtcpSdesItem*>(last);
    return view;
}

// Wall-clock NTP time as the debug records show it: nanoseconds since 1970 and local time.
void NtpText(uint64_t ntp, KemTime* time, char* text, size_t size)
{
    *time = KemNtpTimeToTime(ntp);
    KemLocalTime local;
    if (!KemTimeToLocalSystemTime(*time, &local) || !KemTimeFormatLocal(&local, text, size))
        KemCStrLCopy(text, "?", size);
}

} // namespace

// Since 10^9 = 2^9 x 5^9, the fraction r x 2^32 / 10^9 reduces to r x 2^23 / 1953125 with no loss
// of precision. For 1.5 s, q = 1 and r = 500000000, giving 256 x 2^23 = 0x80000000, so the result
// is 0x1_80000000. A negative ns would break the unsigned casts; callers clamp elapsed time to 0
// first.
uint64_t KemRtcpNanosecondsToNtp(KemTime ns)
{
    // ns = q s + r: q whole seconds are q << 32 exactly, and r << 23 < 2^53.
    const uint64_t q = (uint64_t)(ns / KEM_TIME_NS_PER_S);
    const uint64_t r = (uint64_t)(ns % KEM_TIME_NS_PER_S);
    return (q << 32) + (r << 23) / 1953125u;
}

// Splitting by shift rather than division keeps l non-negative for negative input, which is what
// makes the result round down. For ntp = -1, h = -1 and l = 2^32 - 1, so the sum is -1000000000 +
// 999999999 = -1 ns.
KemTime KemRtcpNtpToNanoseconds(int64_t ntp)
{
    // ntp = h 2^32 + l with 0 <= l < 2^32: h x 10^9 fits (|h| <= 2^31), l x 10^9 < 2^62.
    const int64_t h = ntp >> 32;
    const uint64_t l = (uint32_t)ntp;
    return h * KEM_TIME_NS_PER_S + (KemTime)((l * (uint64_t)KEM_TIME_NS_PER_S) >> 32);
}

// ---- Local member ------------------------------------------------------------------------------

KemRtcpLocalMember* KemRtcpLocalMemberConstruct(KemRtcpLocalMember* m, uint32_t ssrc, uint32_t clockRate,
                                                KemAllocator* allocator)
{
    m->ssrc = ssrc;
    m->clockRate = clockRate;
    m->packetCount = m->octetCount = 0;
    m->recentNtp = 0;
    m->recentRtp = 0;
    // The time value itself is the marker for "never associated"; recentNtp and recentRtp mean
    // nothing as a pair until it is set.
    m->associationTime = KEM_RTCP_TIME_NOT_SET;
    KemVector_KemRtcpSdesItemConstructDefault(&m->sdesItems, allocator);
    KemStringConstructDefault(&m->byeReason, allocator);
    KemStringConstructDefault(&m->extension, allocator);
    m->sentSinceReport = m->leaving = m->sentInReport = false;
    return m;
}

KemRtcpLocalMember* KemRtcpLocalMemberConstructCopy(KemRtcpLocalMember* m, const KemRtcpLocalMember* s)
{
    // Assign destructs the target's old contents, so the target has to be a valid empty member
    // before it is called. The source's item allocator serves for the strings as well.
    KemRtcpLocalMemberConstruct(m, s->ssrc, s->clockRate, s->sdesItems.allocator);
    if (!KemRtcpLocalMemberAssign(m, s))
    {
        KemRtcpLocalMemberDestruct(m);
        return nullptr;
    }
    return m;
}

bool KemRtcpLocalMemberAssign(KemRtcpLocalMember* m, const KemRtcpLocalMember* s)
{
    if (m == s)
        return true;
    // The three allocating copies are made before m is touched; each failure path releases those
    // already made.
    KemVector_KemRtcpSdesItem items;
    if (!KemVector_KemRtcpSdesItemConstructCopy(&items, &s->sdesItems))
        return false;
    KemString reason, extension;
    if (!KemStringConstructCopy(&reason, &s->byeReason))
    {
        KemVector_KemRtcpSdesItemDestruct(&items);
        return false;
    }
    if (!KemStringConstructCopy(&extension, &s->extension))
    {
        KemStringDestruct(&reason);
        KemVector_KemRtcpSdesItemDestruct(&items);
        return false;
    }
    KemVector_KemRtcpSdesItemDestruct(&m->sdesItems);
    KemStringDestruct(&m->byeReason);
    KemStringDestruct(&m->extension);
    // Ownership of the copies passes to m by plain struct assignment, so the temporaries must not
    // be destructed afterwards.
    m->sdesItems = items;
    m->byeReason = reason;
    m->extension = extension;
    m->ssrc = s->ssrc;
    m->clockRate = s->clockRate;
    m->packetCount = s->packetCount;
    m->octetCount = s->octetCount;
    m->recentNtp = s->recentNtp;
    m->recentRtp = s->recentRtp;
    m->associationTime = s->associationTime;
    m->sentSinceReport = s->sentSinceReport;
    m->leaving = s->leaving;
    m->sentInReport = s->sentInReport;
    return true;
}

void KemRtcpLocalMemberDestruct(KemRtcpLocalMember* m)
{
    KemVector_KemRtcpSdesItemDestruct(&m->sdesItems);
    KemStringDestruct(&m->byeReason);
    KemStringDestruct(&m->extension);
}

// The member changes only after the extension is stored: a failure there leaves the flag and the
// extension pending for another attempt, although sr's other fields are already written.
bool KemRtcpLocalMemberPopulateSr(KemRtcpLocalMember* m, KemRtcpSr* sr, KemTime now)
{
    if (!m->sentSinceReport)
        return false;
    sr->ssrc = m->ssrc;
    sr->packetCount = m->packetCount;
    sr->octetCount = m->octetCount;
    if (m->associationTime == KEM_RTCP_TIME_NOT_SET)
    {
        // Without an association there is no wall clock to extrapolate from, so NTP 0 goes out
        // with the last known RTP timestamp as it stands.
        sr->ntpTimestamp = 0;
        sr->rtpTimestamp = m->recentRtp;
        KEM_LOG_DEBUG(KemRtcpLogCategory(),
                      "Sending SR for source %lu: never associated timestamps.  NTP=%llu, RTP=%lu.",
                      (unsigned long)m->ssrc, 0ull, (unsigned long)sr->rtpTimestamp);
    }
    else
    {
        // A now earlier than the association counts as no time passed, because the conversions
        // need a non-negative duration.
        const KemTime elapsed = now > m->associationTime ? now - m->associationTime : 0;
        const uint64_t ntpDelta = KemRtcpNanosecondsToNtp(elapsed);
        const uint32_t rtpDelta = KemRtcpNanosecondsToRtpUnits(elapsed, m->clockRate);
        // Both timestamps advance by the same elapsed time, so they describe one instant. At 90000
        // Hz and 2.5 s, NTP moves by 0x2_80000000 and RTP by 225000; the RTP sum wraps modulo
        // 2^32, as RTP timestamps do.
        sr->ntpTimestamp = m->recentNtp + ntpDelta;
        sr->rtpTimestamp = m->recentRtp + rtpDelta;
        // The check spares the two local-time conversions when debug records are off.
        if (KemLogIsEnabled(KemLogLevelDebug, KemRtcpLogCategory()))
        {
            KemTime ntpTime, recentTime;
            char ntpText[64], recentText[64];
            NtpText(sr->ntpTimestamp, &ntpTime, ntpText, sizeof ntpText);
            NtpText(m->recentNtp, &recentTime, recentText, sizeof recentText);
            KEM_LOG_DEBUG(
                KemRtcpLogCategory(),
                "Sending SR for source %lu, NTP=%llu [%lld / \"%s\"], RTP=%lu, recent NTP=%llu [%lld / \"%s\"], "
                "recent RTP=%lu, elapsed = %lld.%09ld, ntpDelta=%llu / %lx:%08lx, rtpDelta=%lu, sampleRate=%lu",
                (unsigned long)m->ssrc, (unsigned long long)sr->ntpTimestamp, (long long)ntpTime, ntpText,
                (unsigned long)sr->rtpTimestamp, (unsigned long long)m->recentNtp, (long long)recentTime, recentText,
                (unsigned long)m->recentRtp, Seconds(elapsed), Nanoseconds(elapsed), (unsigned long long)ntpDelta,
                (unsigned long)(ntpDelta >> 32), (unsigned long)(uint32_t)ntpDelta, (unsigned long)rtpDelta,
                (unsigned long)m->clockRate);
        }
    }
    if (!KemRtcpSrSetProfileExtension(sr, &m->extension))
        return false;
    // The extension goes out once, in whichever SR or RR is filled first; clearing it keeps it out
    // of the next report.
    KemStringClear(&m->extension);
    m->sentSinceReport = false;
    return true;
}

// Leaves sentSinceReport alone, so filling an RR does not use up a pending SR.
bool KemRtcpLocalMemberPopulateRr(KemRtcpLocalMember* m, KemRtcpRr* rr)
{
    rr->ssrc = m->ssrc;
    if (!KemRtcpRrSetProfileExtension(rr, &m->extension))
        return false;
    KemStringClear(&m->extension);
    return true;
}

bool KemRtcpLocalMemberGetSdesChunk(const KemRtcpLocalMember* m, KemRtcpSdesChunk* chunk)
{
    if (m->sdesItems.begin == m->sdesItems.end)
        return false;
    const KemRtcpSdesChunk view = BorrowChunk(m->ssrc, m->sdesItems.begin, m->sdesItems.end, m->sdesItems.allocator);
    return KemRtcpSdesChunkAssign(chunk, &view);
}

bool KemRtcpLocalMemberGetCnameChunk(const KemRtcpLocalMember* m, KemRtcpSdesChunk* chunk)
{
    for (const KemRtcpSdesItem* i = m->sdesItems.begin; i != m->sdesItems.end; ++i)
        if (i->type == KemRtcpSdesItemCname)
        {
            // A one-item range: the chunk gets the CNAME item alone, through the same copy as the
            // full chunk.
            const KemRtcpSdesChunk view = BorrowChunk(m->ssrc, i, i + 1, m->sdesItems.allocator);
            return KemRtcpSdesChunkAssign(chunk, &view);
        }
    return false;
}

// The pointer leads into sdesItems, so a later set, removal or assignment on this member can
// invalidate it.
const KemString* KemRtcpLocalMemberGetSdesItem(const KemRtcpLocalMember* m, uint32_t type)
{
    for (const KemRtcpSdesItem* i = m->sdesItems.begin; i != m->sdesItems.end; ++i)
        if (i->type == type)
            return &i->value;
    return nullptr;
}

bool KemRtcpLocalMemberSetSdesItem(KemRtcpLocalMember* m, uint32_t type, const KemString* text, bool* changed)
{
    *changed = false;
    // Type 0 ends a chunk on the wire and cannot be an item.
    if (type == 0 || type > 255)
        return false;
    // At most one item can match, because new items are appended only when this search finds none.
    KemRtcpSdesItem* item = nullptr;
    for (KemRtcpSdesItem* i = m->sdesItems.begin; i != m->sdesItems.end; ++i)
        if (i->type == type)
            item = i;
    // Removing an item that is not there succeeds with changed left false.
    if (!text || KemStringGetLength(text) == 0)
    {
        if (item)
        {
            KemVector_KemRtcpSdesItemErase(&m->sdesItems, item);
            *changed = true;
        }
        return true;
    }
    // An SDES item carries its length in one octet.
    if (KemStringGetLength(text) > 255)
        return false;
    if (item)
    {
        // Setting the same text again succeeds without reporting a change.
        if (KemStringEqual(&item->value, text))
            return true;
        if (!KemStringAssign(&item->value, text))
            return false;
        *changed = true;
        return true;
    }
    KemRtcpSdesItem fresh;
    fresh.type = type;
    // The item takes the member's allocator, whatever the text was built with.
    if (!KemStringConstructCStrLen(&fresh.value, KemStringGetCStr(text), KemStringGetLength(text),
                                   m->sdesItems.allocator))
        return false;
    const bool ok = KemVector_KemRtcpSdesItemPushBack(&m->sdesItems, &fresh);
    // The vector holds its own copy, so the temporary text is released whether or not the push
    // succeeded.
    KemStringDestruct(&fresh.value);
    *changed = ok;
    return ok;
}

bool KemRtcpLocalMemberSetExtensionBytes(KemRtcpLocalMember* m, const void* bytes, uint32_t length, bool append)
{
    // RTCP packet lengths count 32-bit words. Since each piece is checked, appended pieces also
    // add up to a multiple of 4.
    if (length % 4 != 0)
        return false;
    if (append)
        return length == 0 || KemStringAppendCStrLen(&m->extension, (const char*)bytes, length) != nullptr;
    return SetText(&m->extension, (const char*)bytes, length);
}

bool KemRtcpLocalMemberSetExtension(KemRtcpLocalMember* m, const KemString* extension, bool append)
{
    // The length is passed explicitly, so extension data may contain zero bytes.
    return KemRtcpLocalMemberSetExtensionBytes(m, KemStringGetCStr(extension), KemStringGetLength(extension), append);
}

// The three values must describe one instant and be replaced together: sender reports and
// round-trip times both extrapolate from them.
void KemRtcpLocalMemberAssociateTimestamps(KemRtcpLocalMember* m, uint32_t rtpTimestamp, uint64_t ntpTimestamp,
                                           KemTime now)
{
    m->recentRtp = rtpTimestamp;
    m->recentNtp = ntpTimestamp;
    m->associationTime = now;
}

// Computes now - DLSR - LSR on this member's NTP clock. If the SR left 5.25 s ago and the peer
// held it for 5 s (dlsr = 327680), the remainder is 0x40000000, or 250000000 ns.
KemTime KemRtcpLocalMemberCalculateRoundTripTime(const KemRtcpLocalMember* m, uint32_t lsr, uint32_t dlsr, KemTime now)
{
    // LSR 0 is how a receiver says that it has had no SR yet; such a block gives no sample rather
    // than a huge one.
    if (lsr == 0 || dlsr == 0 || m->associationTime == KEM_RTCP_TIME_NOT_SET)
        return KEM_RTCP_TIME_NOT_SET;
    // The SR's full NTP time: LSR holds the low 16 bits of its seconds, the high ones are
    // those of our latest association, taken from the neighbouring 65536-second era when
    // that is nearer.
    const int64_t recentSeconds = (int64_t)(m->recentNtp >> 32);
    // Example: with recent seconds 0x12340005 and LSR seconds 0xFFF0, the first guess 0x1234FFF0
    // lies 65515 s ahead, so one era is taken off and 0x1233FFF0 remains, 21 s before the
    // association.
    int64_t seconds = (recentSeconds & 0xFFFF0000) | (lsr >> 16);
    if (seconds - recentSeconds > 0x7FFF)
        seconds -= 65536;
    else if (recentSeconds - seconds > 0x8000)
        seconds += 65536;
    // LSR keeps only the top 16 bits of the fraction; the lower 16 are taken as zero, an error
    // below 1/65536 s.
    const uint64_t lastSrFull = (uint64_t)seconds << 32 | (uint64_t)(lsr & 0xFFFF) << 16;
    const KemTime elapsed = now > m->associationTime ? now - m->associationTime : 0;
    // The same extrapolation as in the sender report, so the SR's own time and "now" are on one
    // clock.
    const uint64_t nowNtp = m->recentNtp + KemRtcpNanosecondsToNtp(elapsed);
    // Modulo 2^64 and read as signed: a block from before our clock's origin gives a negative time.
    const uint64_t rttNtp = nowNtp - ((uint64_t)dlsr << 16) - lastSrFull;
    const KemTime rtt = KemRtcpNtpToNanoseconds((int64_t)rttNtp);
    KEM_LOG_DEBUG(KemRtcpLogCategory(),
                  "Calculated RTT for stream from member %p: lsr = %lx, dlsr = %lx, lastSrFull=%lx:%08lx, "
                  "recentNtp=%lx:%08lx, nowNtp=%lx:%08lx, rttNtp=%lx:%08lx, rtt=%lld.%09ld",
                  (const void*)m, (unsigned long)lsr, (unsigned long)dlsr, (unsigned long)(lastSrFull >> 32),
                  (unsigned long)(uint32_t)lastSrFull, (unsigned long)(m->recentNtp >> 32),
                  (unsigned long)(uint32_t)m->recentNtp, (unsigned long)(nowNtp >> 32), (unsigned long)(uint32_t)nowNtp,
                  (unsigned long)(rttNtp >> 32), (unsigned long)(uint32_t)rttNtp, Seconds(rtt), Nanoseconds(rtt));
    return rtt;
}

// ---- Remote member -----------------------------------------------------------------------------

KemRtcpRemoteMember* KemRtcpRemoteMemberConstruct(KemRtcpRemoteMember* m, uint32_t ssrc, uint32_t clockRate,
                                                  KemAllocator* allocator, KemTime now)
{
    memset((void*)m, 0, sizeof *m);
    m->ssrc = ssrc;
    m->clockRate = clockRate;
    m->lastSrArrival = KEM_RTCP_TIME_NOT_SET;
    m->creationTime = now;
    m->rttEstimate8 = KEM_RTCP_TIME_NOT_SET;
    // No 16-bit sequence number can equal this value, so the first packets cannot match it by
    // accident.
    m->badSequence = 65537;
    KemStringConstructDefault(&m->cname, allocator);
    m->hasNackTracker = false;
    m->firSequenceNumber = 255;
    return m;
}

KemRtcpRemoteMember* KemRtcpRemoteMemberConstructCopy(KemRtcpRemoteMember* m, const KemRtcpRemoteMember* s)
{
    KemRtcpRemoteMemberConstruct(m, s->ssrc, s->clockRate, s->cname.allocator, s->creationTime);
    if (!KemRtcpRemoteMemberAssign(m, s))
    {
        KemRtcpRemoteMemberDestruct(m);
        return nullptr;
    }
    return m;
}

bool KemRtcpRemoteMemberAssign(KemRtcpRemoteMember* m, const KemRtcpRemoteMember* s)
{
    if (m == s)
        return true;
    KemString cname;
    if (!KemStringConstructCopy(&cname, &s->cname))
        return false;
    // Stays uninitialised when the source has no tracker, and is then not used.
    KemNackTracker tracker;
    if (s->hasNackTracker && !KemNackTrackerConstructCopy(&tracker, &s->nackTracker))
    {
        KemStringDestruct(&cname);
        return false;
    }
    KemRtcpRemoteMemberDestruct(m);
    *m = *s;
    // The struct copy made m share the source's CNAME and tracker storage. The separate copies
    // must replace both, or two members would release the same memory.
    m->cname = cname;
    if (s->hasNackTracker)
        m->nackTracker = tracker;
    return true;
}

void KemRtcpRemoteMemberDestruct(KemRtcpRemoteMember* m)
{
    KemStringDestruct(&m->cname);
    if (m->hasNackTracker)
        KemNackTrackerDestruct(&m->nackTracker);
    // Clearing the flag keeps a later assignment or destruction from destroying the tracker twice.
    m->hasNackTracker = false;
}

// Example: base 65530, highest 9 after one wrap gives extended 65545 and 16 expected. With 12
// received, 4 are lost; in a first interval that is a fraction of 4 x 256 / 16 = 64, a quarter.
bool KemRtcpRemoteMemberPopulateReportBlock(KemRtcpRemoteMember* m, KemRtcpReportBlock* block, KemTime now)
{
    if (!m->receivedSinceReport)
        return false;
    const uint32_t extendedHighest = m->highestSequence + m->cycles;
    const uint32_t expected = extendedHighest - m->baseSequence + 1;
    // Goes negative when more packets were received than the sequence range holds. The unsigned
    // subtractions work modulo 2^32, so the differences survive counter wrap.
    const int32_t lost = (int32_t)(expected - m->received);
    const uint32_t expectedInterval = expected - m->expectedPrior;
    const uint32_t receivedInterval = m->received - m->receivedPrior;
    // The new baselines may be stored only after both intervals are taken, or the next lines would
    // see empty intervals.
    m->expectedPrior = expected;
    m->receivedPrior = m->received;
    const int64_t lostInterval = (int64_t)expectedInterval - (int64_t)receivedInterval;
    uint8_t fractionLost = 0;
    m->lossFraction = 0;
    // Keeps out division by zero, and reports an interval with surplus packets as no loss.
    if (expectedInterval != 0 && lostInterval > 0)
    {
        const uint64_t fraction = ((uint64_t)lostInterval << 8) / expectedInterval;
        // Losing the whole interval gives 256, one more than the octet holds; lossFraction needs
        // the same cap at 2^32.
        fractionLost = fraction > 255 ? 255 : (uint8_t)fraction;
        const uint64_t loss = ((uint64_t)lostInterval << 32) / expectedInterval;
        m->lossFraction = loss > 0xFFFFFFFFull ? 0xFFFFFFFFu : (uint32_t)loss;
    }
    uint32_t lsr = 0, dlsr = 0;
    if (m->lastSrArrival != KEM_RTCP_TIME_NOT_SET)
    {
        // The middle 32 bits of the SR's NTP time: 16 of seconds, 16 of fraction. Without an SR
        // both LSR and DLSR stay 0.
        lsr = (uint32_t)(m->lastSrNtp >> 16);
        // In 1/65536 s, held at the largest 32-bit value after some 18 hours.
        const KemTime since = now > m->lastSrArrival ? now - m->lastSrArrival : 0;
        // Whole seconds and the remainder are scaled apart so that neither product overflows: 1.5
        // s gives 65536 + 32768 = 98304.
        const uint64_t units = (uint64_t)(since / KEM_TIME_NS_PER_S) * 65536u +
                               (uint64_t)(since % KEM_TIME_NS_PER_S) * 65536u / (uint64_t)KEM_TIME_NS_PER_S;
        dlsr = units > 0xFFFFFFFFull ? 0xFFFFFFFFu : (uint32_t)units;
    }
    block->ssrc = m->ssrc;
    block->fractionLost = fractionLost;
    KemRtcpReportBlockSetCumulativeLost(block, lost);
    block->extendedHighestSequence = extendedHighest;
    block->jitter = m->jitter >> 4;
    block->lastSr = lsr;
    block->delaySinceLastSr = dlsr;
    m->receivedSinceReport = false;
    return true;
}

bool KemRtcpRemoteMemberSetCname(KemRtcpRemoteMember* m, const char* text, uint32_t length, bool* changed,
                                 KemString* oldCname)
{
    *changed = false;
    if (KemStringGetLength(&m->cname) != 0)
    {
        if (KemStringEqualCStrLen(&m->cname, text, length))
            return true;
        // The old name is saved before it is overwritten; if saving fails, the current CNAME
        // stays.
        if (oldCname && !KemStringAssign(oldCname, &m->cname))
            return false;
        if (!SetText(&m->cname, text, length))
            return false;
        *changed = true;
        return true;
    }
    // A first CNAME is not a change, so changed remains false here.
    return SetText(&m->cname, text, length);
}

// Keeping the estimate times 8 preserves fractions that a plain average would drop. A first sample
// of 80 ms stores 640; a sample of 160 then gives 640 - 80 + 160 = 720, an estimate of 90, one
// eighth of the way to the new value.
void KemRtcpRemoteMemberUpdateRoundTripTime(KemRtcpRemoteMember* m, KemTime rtt)
{
    if (rtt == KEM_RTCP_TIME_NOT_SET)
        return;
    // Negative samples are folded in too, so the limit applies on both sides. With it the stored
    // value stays near half the 64-bit range at most and cannot collide with the "not set" marker.
    if (rtt > kRttSampleLimit)
        rtt = kRttSampleLimit;
    else if (rtt < -kRttSampleLimit)
        rtt = -kRttSampleLimit;
    if (m->rttEstimate8 == KEM_RTCP_TIME_NOT_SET)
        m->rttEstimate8 = rtt * 8;
    else
        m->rttEstimate8 = m->rttEstimate8 - m->rttEstimate8 / 8 + rtt;
    const KemTime estimate = m->rttEstimate8 / 8;
    KEM_LOG_DEBUG(KemRtcpLogCategory(), "Updating round-trip time for member %p: new = %lld.%09ld, est = %lld.%09ld",
                  (void*)m, Seconds(rtt), Nanoseconds(rtt), Seconds(estimate), Nanoseconds(estimate));
}

KemTime KemRtcpRemoteMemberGetRoundTripTime(const KemRtcpRemoteMember* m)
{
    return m->rttEstimate8 == KEM_RTCP_TIME_NOT_SET ? KEM_RTCP_TIME_NOT_SET : m->rttEstimate8 / 8;
}

bool KemRtcpRemoteMemberSetNackWindow(KemRtcpRemoteMember* m, uint32_t n)
{
    if (!m->hasNackTracker)
    {
        if (n == 0)
            return true;
        if (!KemNackTrackerConstruct(&m->nackTracker, n, m->cname.allocator))
            return false;
        // Set only once construction has succeeded, since Destruct and Assign rely on the flag to
        // know whether a tracker exists.
        m->hasNackTracker = true;
        return true;
    }
    if (n > 0)
        return KemNackTrackerSetSize(&m->nackTracker, n);
    KemNackTrackerDestruct(&m->nackTracker);
    m->hasNackTracker = false;
    return true;
}
