/*
 * Tests the per-source state behind RTCP reports: what a local sender has sent and what was heard
 * from a remote one. The tests feed RTP headers into a pair of members at chosen times, then ask
 * for a sender report or a report block and compare it with figures worked out by hand or in wider
 * integers. Time is passed in as an argument, so nothing here waits. Populating a report uses up
 * the activity since the last one, so a test has to send or receive again before it asks for
 * another.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "Os/KemOs.h"
#include "Os/testing/KemTestAllocator.h"
#include "Rtp/KemRtcpMemberData.h"
#include "Rtp/KemRtcpPacket.h"
#include "Rtp/KemRtp.h"
#include "Rtp/testing/KemRtcpSessionTestSupport.h"

using kem_rtcp_test::Header;

namespace
{

constexpr KemTime kS = KEM_TIME_NS_PER_S;
constexpr KemTime kMs = KEM_TIME_NS_PER_MS;
constexpr KemTime kT0 = 5000 * kS; // monotonic "now" of the tests

// Holds one local and one remote member, both at 90000 units per second, and one sender report
// that the tests fill repeatedly. They share one counting allocator, so a leak in any of them
// shows up in TearDown.
class RtcpMemberTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(KemOsInitialize());
        ASSERT_TRUE(KemRtpInitialize());
        KemRtcpLocalMemberConstruct(&local_, 0x1111, 90000, alloc_.get());
        KemRtcpRemoteMemberConstruct(&remote_, 0x2222, 90000, alloc_.get(), kT0);
        KemRtcpSrConstruct(&sr_, alloc_.get());
    }
    void TearDown() override
    {
        KemRtcpSubpacketDestruct(reinterpret_cast<KemRtcpSubpacket*>(&sr_));
        KemRtcpRemoteMemberDestruct(&remote_);
        KemRtcpLocalMemberDestruct(&local_);
        // The counts mean something only after the three destructs above. A test that builds its
        // own strings, chunks or members must destroy them before it ends, or this check fails.
        EXPECT_EQ(alloc_.LiveBlocks(), 0u);
        EXPECT_EQ(alloc_.BadFrees(), 0u);
        KemOsUninitialize();
    }
    // Sends one packet of 100 octets with a fixed sequence number of 1. Passing
    // KEM_RTCP_TIME_NOT_SET as capture sends it without tying the RTP timestamp to a wall-clock
    // time.
    void Sent(uint32_t ts, KemTime capture, KemTime now)
    {
        Header h(local_.ssrc, 1, ts);
        KemRtcpLocalMemberUpdateFromRtp(&local_, &h.h, 100, capture, now);
    }
    void Received(uint16_t seq, uint32_t ts, KemTime now)
    {
        Header h(remote_.ssrc, seq, ts);
        KemRtcpRemoteMemberRtpReceived(&remote_, &h.h, now);
    }
    // Expects a block to be available and returns it. This is not a plain read: it closes the
    // reporting interval, so a second request without new packets gets no block.
    KemRtcpReportBlock Block(KemTime now)
    {
        KemRtcpReportBlock b{};
        EXPECT_TRUE(KemRtcpRemoteMemberPopulateReportBlock(&remote_, &b, now));
        return b;
    }

    KemTestAllocator alloc_;
    KemRtcpLocalMember local_;
    KemRtcpRemoteMember remote_;
    KemRtcpSr sr_;
};

TEST_F(RtcpMemberTest, SenderReportsCarryTheAssociationAdvancedToNow)
{
    // Capture time 1,700,000,000.5 s after 1970.
    Sent(1000, 1700000000500000000ll, kT0);
    // NTP counts from 1900, which is 2208988800 s before 1970: 1700000000 + 2208988800 =
    // 3908988800. The half second becomes the fraction 0x80000000, half of 2^32.
    EXPECT_EQ(local_.recentNtp >> 32, 3908988800u);
    EXPECT_EQ((uint32_t)local_.recentNtp, 0x80000000u);
    ASSERT_TRUE(KemRtcpLocalMemberPopulateSr(&local_, &sr_, kT0 + 100 * kMs));
    // The report is asked for 100 ms after the packet, so both clocks move on by that much: 0.1 *
    // 90000 = 9000 RTP units, and 0.1 * 2^32 cut to 0x19999999 in the NTP fraction.
    EXPECT_EQ(sr_.rtpTimestamp, 1000u + 9000u);
    EXPECT_EQ(sr_.ntpTimestamp, local_.recentNtp + 0x19999999u);
    EXPECT_EQ(sr_.packetCount, 1u);
    EXPECT_EQ(sr_.octetCount, 100u);
    // Nothing sent since: no SR.
    EXPECT_FALSE(KemRtcpLocalMemberPopulateSr(&local_, &sr_, kT0 + 200 * kMs));
    // Never associated: NTP 0, the latest packet's timestamp.
    KemRtcpLocalMember fresh;
    KemRtcpLocalMemberConstruct(&fresh, 7, 8000, alloc_.get());
    Header h(7, 1, 4242);
    KemRtcpLocalMemberUpdateFromRtp(&fresh, &h.h, 10, KEM_RTCP_TIME_NOT_SET, kT0);
    // A full second passes, yet the timestamp stays at 4242 and does not become 4242 + 8000.
    // Without an association there is nothing to advance from.
    ASSERT_TRUE(KemRtcpLocalMemberPopulateSr(&fresh, &sr_, kT0 + kS));
    EXPECT_EQ(sr_.ntpTimestamp, 0u);
    EXPECT_EQ(sr_.rtpTimestamp, 4242u);
    KemRtcpLocalMemberDestruct(&fresh);
}

// Each case is a list of arriving sequence numbers with the state and the report block expected
// afterwards. The jitter part repeats the integer filter beside the member and requires exact
// equality.
TEST_F(RtcpMemberTest, SequenceTrackingLossAndJitter)
{
    struct Case
    {
        const char* name;
        std::vector<int> seqs;
        uint32_t extendedHighest, cumulativeLost, fraction, base, received;
    };
    // After the wrap the highest number is 65536 + 1 = 65537, and 65537 - 65534 + 1 = 4 packets
    // were expected. One lost of ten gives 1 * 256 / 10 = 25. A jump is believed only when the
    // next number follows it, so 5000 is dropped and 5001 becomes the new base with a count of 1.
    // The duplicate makes 3 received against 2 expected, a loss of -1 that reads 0xFFFFFF in 24
    // bits, while the fraction stays 0.
    const Case cases[] = {
        {"wrap", {65534, 65535, 0, 1}, 65537, 0, 0, 65534, 4},
        {"first is 0", {0}, 0, 0, 0, 0, 1},
        {"one of ten lost", {1, 2, 3, 4, 5, 7, 8, 9, 10}, 10, 1, 25, 1, 9},
        {"jump then restart", {10, 5000, 5001}, 5001, 0, 0, 5001, 1},
        {"duplicate counts", {3, 4, 4}, 4, 0xFFFFFF, 0, 3, 3},
    };
    for (const Case& c : cases)
    {
        // The member is rebuilt for each case, because the base, the counters and the reported
        // interval would otherwise carry over from the case before.
        KemRtcpRemoteMemberDestruct(&remote_);
        KemRtcpRemoteMemberConstruct(&remote_, 0x2222, 90000, alloc_.get(), kT0);
        KemTime now = kT0;
        for (int s : c.seqs)
            Received((uint16_t)s, 0, now += 20 * kMs);
        const KemRtcpReportBlock b = Block(now);
        EXPECT_EQ(b.extendedHighestSequence, c.extendedHighest) << c.name;
        EXPECT_EQ(b.cumulativeLost, c.cumulativeLost) << c.name;
        EXPECT_EQ(b.fractionLost, c.fraction) << c.name;
        EXPECT_EQ(remote_.baseSequence, c.base) << c.name;
        EXPECT_EQ(remote_.received, c.received) << c.name;
    }
    EXPECT_EQ(remote_.lossFraction, 0u);
    // Loss fraction of one in ten.
    KemRtcpRemoteMemberDestruct(&remote_);
    KemRtcpRemoteMemberConstruct(&remote_, 0x2222, 90000, alloc_.get(), kT0);
    for (int s : {1, 2, 3, 4, 5, 7, 8, 9, 10})
        Received((uint16_t)s, 0, kT0);
    Block(kT0);
    // lossFraction is the same one in ten on a 32-bit scale: 2^32 / 10 = 429496729.6, cut to a
    // whole number.
    EXPECT_EQ(remote_.lossFraction, 429496729u);
    // Nothing new: no block.
    KemRtcpReportBlock none;
    EXPECT_FALSE(KemRtcpRemoteMemberPopulateReportBlock(&remote_, &none, kT0));

    // Jitter: packets 20 ms apart whose timestamps say 10 ms: |D| = 900 each time.
    KemRtcpRemoteMemberDestruct(&remote_);
    KemRtcpRemoteMemberConstruct(&remote_, 0x2222, 90000, alloc_.get(), kT0);
    // The first packet's timestamp offset (here 123456) sets the transit and adds nothing.
    uint64_t j = 0;
    int64_t prevTransit = 0;
    for (int i = 0; i < 50; ++i)
    {
        // 20 ms at 90 kHz is 1800 units of arrival time, while the timestamp moves by 900, so the
        // transit grows by 900 per packet.
        Received((uint16_t)i, (uint32_t)(123456 + i * 900), kT0 + i * 20 * kMs);
        const int64_t transit = i * 1800 - (123456 + i * 900);
        const int64_t d = transit - prevTransit;
        prevTransit = transit;
        // j is kept at 16 times the jitter, and the added 8 rounds the division by 16. The first
        // steps are 0 + 900 - 0 = 900, then 900 + 900 - (908 >> 4) = 1744.
        if (i > 0)
            j += (uint64_t)(d < 0 ? -d : d) - ((j + 8) >> 4);
    }
    EXPECT_EQ(remote_.jitter, (uint32_t)j);
    // The member stores the scaled value; the report block carries it divided by 16, in timestamp
    // units.
    EXPECT_EQ(Block(kT0 + kS).jitter, (uint32_t)(j >> 4));
}

// Covers both directions of the exchange: a round trip computed from what a peer reports about our
// SR, and the LSR and DLSR we report about the peer's SR.
TEST_F(RtcpMemberTest, RoundTripTimeFromLsrAndDlsrAndItsSmoothing)
{
    // Our SR left at 1.05 s before now; the block says the peer held it 1 s.
    KemRtcpLocalMemberAssociateTimestamps(&local_, 0, (uint64_t)3908988800u << 32, kT0);
    const uint64_t srNtp = local_.recentNtp + KemRtcpNanosecondsToNtp(kS);
    // LSR is the middle 32 bits of the NTP time, in units of 1/65536 s. This SR falls on a whole
    // second, so the cut loses nothing.
    const uint32_t lsr = (uint32_t)(srNtp >> 16);
    const KemTime rtt = KemRtcpLocalMemberCalculateRoundTripTime(&local_, lsr, 65536, kT0 + kS + 1050 * kMs);
    // 1.05 s since the SR minus 65536/65536 = 1 s held by the peer leaves 50 ms. The tolerance of
    // 1 microsecond is finer than one LSR unit, about 15 microseconds, so the current time must
    // not be rounded to that unit.
    EXPECT_NEAR((double)rtt, 50e6, 1e3);
    // A zero in either field means that no round trip can be computed, and the marker value is
    // returned. The marker then leaves the smoothed estimate untouched.
    EXPECT_EQ(KemRtcpLocalMemberCalculateRoundTripTime(&local_, 0, 65536, kT0), KEM_RTCP_TIME_NOT_SET);
    EXPECT_EQ(KemRtcpLocalMemberCalculateRoundTripTime(&local_, lsr, 0, kT0), KEM_RTCP_TIME_NOT_SET);
    KemRtcpRemoteMemberUpdateRoundTripTime(&remote_, KEM_RTCP_TIME_NOT_SET);
    EXPECT_EQ(KemRtcpRemoteMemberGetRoundTripTime(&remote_), KEM_RTCP_TIME_NOT_SET);
    KemRtcpRemoteMemberUpdateRoundTripTime(&remote_, 100 * kMs);
    EXPECT_EQ(KemRtcpRemoteMemberGetRoundTripTime(&remote_), 100 * kMs);
    KemRtcpRemoteMemberUpdateRoundTripTime(&remote_, 20 * kMs);
    // The first sample is taken as it is. Later ones weigh one eighth: (7 * 100 + 20) / 8 = 90 ms.
    EXPECT_EQ(KemRtcpRemoteMemberGetRoundTripTime(&remote_), 90 * kMs);
    // LSR and DLSR in a report block about the peer's SR.
    remote_.lastSrNtp = 0x0001234567890000ull;
    remote_.lastSrArrival = kT0;
    Received(1, 0, kT0);
    const KemRtcpReportBlock b = Block(kT0 + 500 * kMs);
    EXPECT_EQ(b.lastSr, 0x23456789u);
    // The peer's SR arrived 500 ms ago, which is 0.5 * 65536 = 32768 units.
    EXPECT_EQ(b.delaySinceLastSr, 32768u);
}

// The arithmetic holds whatever the length of a call or the figures a peer reports, and
// equals the exact result (computed here in 128 bits).
TEST_F(RtcpMemberTest, TimeArithmeticNeverOverflows)
{
    // A plain 64-bit product of nanoseconds and 90000 leaves the signed range after about 28.5
    // hours, so the 29-hour entry is already past it. Shifting left by 32 leaves 64 bits after
    // about 4.3 seconds.
    const KemTime durations[] = {
        0, 1, 999999999, 36 * 60 * kS + 1, 29 * 3600 * kS, 40 * 3600 * kS, 400LL * 24 * 3600 * kS, INT64_MAX / 2};
    for (KemTime d : durations)
    {
        // The casts on the expected values matter: the longest duration exceeds 2^32 seconds, so
        // the NTP result is compared modulo 2^64, and RTP units are compared modulo 2^32.
        const unsigned __int128 ntp = ((unsigned __int128)d << 32) / (unsigned __int128)kS;
        EXPECT_EQ(KemRtcpNanosecondsToNtp(d), (uint64_t)ntp) << d;
        for (uint32_t rate : {8000u, 90000u, 0xFFFFFFFFu})
            EXPECT_EQ(KemRtcpNanosecondsToRtpUnits(d, rate),
                      (uint32_t)(((unsigned __int128)d * rate) / (unsigned __int128)kS))
                << d << " " << rate;
    }
    for (int64_t ntp :
         {(int64_t)0, (int64_t)1, (int64_t)-1, (int64_t)1 << 40, INT64_MAX, INT64_MIN, (int64_t)-12345678901ll})
    {
        // The input is a signed NTP difference and the result rounds down, not toward zero: -1 is
        // about -0.23 ns and must become -1.
        __int128 exact = (__int128)ntp * kS;
        // Floor division by 2^32.
        const __int128 q = exact >= 0 ? exact >> 32 : -((-exact + ((__int128)1 << 32) - 1) >> 32);
        EXPECT_EQ(KemRtcpNtpToNanoseconds(ntp), (KemTime)q) << ntp;
    }

    // Jitter of a source heard for 30 hours at 90 kHz, with timestamps that match its clock:
    // the arrival clock wraps, the jitter stays 0.
    const KemTime start = kT0;
    const KemTime late = start + 30 * 3600 * kS;
    Received(1, 0, start);
    // 30 hours at 90 kHz is 9720000000 units, which wraps a 32-bit timestamp twice and leaves
    // 1130065408. Jitter must compare both clocks modulo 2^32 to find no difference.
    const uint32_t ts = (uint32_t)(((unsigned __int128)(late - start) * 90000) / kS);
    Received(2, ts, late);
    EXPECT_EQ(remote_.jitter, 0u);
    // Timestamps as far apart as they go: the jitter is held, not wrapped.
    for (int i = 0; i < 100; ++i)
        Received((uint16_t)(3 + i), i % 2 ? 0x80000000u : 0u, late);
    // At 16 times its size, a steady difference of 2^31 would head for 2^35 and not fit in 32
    // bits. The upper half of the range shows that the value was capped.
    EXPECT_GT(remote_.jitter, 0x7FFFFFFFu);

    // An SR built from an association a day old.
    Sent(0, 1700000000000000000ll, kT0);
    const KemTime day = 24 * 3600 * kS;
    ASSERT_TRUE(KemRtcpLocalMemberPopulateSr(&local_, &sr_, kT0 + day));
    EXPECT_EQ(sr_.ntpTimestamp, local_.recentNtp + ((uint64_t)86400 << 32));
    // 86400 * 90000 = 7776000000, which wraps once to 3481032704.
    EXPECT_EQ(sr_.rtpTimestamp, (uint32_t)(86400ull * 90000));

    // Round trips from any LSR and DLSR: no overflow, and a bounded smoothed estimate.
    for (uint32_t lsr : {1u, 0xFFFFFFFFu, 0x80000000u, 0x7FFF8000u})
        for (uint32_t dlsr : {1u, 0xFFFFFFFFu, 0x80000000u})
        {
            const KemTime rtt = KemRtcpLocalMemberCalculateRoundTripTime(&local_, lsr, dlsr, kT0 + day);
            ASSERT_NE(rtt, KEM_RTCP_TIME_NOT_SET);
            KemRtcpRemoteMemberUpdateRoundTripTime(&remote_, rtt);
            // Seven times a value near INT64_MAX does not fit in 64 bits, so a plain 7:1 average
            // would overflow on this sample.
            KemRtcpRemoteMemberUpdateRoundTripTime(&remote_, INT64_MAX - 1);
            KemRtcpRemoteMemberUpdateRoundTripTime(&remote_, INT64_MIN);
        }
    // DLSR of an SR heard 40 hours ago is held at its largest value.
    remote_.lastSrArrival = kT0;
    remote_.lastSrNtp = 1;
    Received(200, 0, kT0);
    // 40 hours is 144000 s, but 32 bits of 1/65536 s end at 65536 s, about 18.2 hours. A wrapped
    // value would tell the peer a much shorter delay.
    EXPECT_EQ(Block(kT0 + 40 * 3600 * kS).delaySinceLastSr, 0xFFFFFFFFu);
}

// Follows SDES text from setter to chunk, then the remote CNAME and the extension bytes. The
// changed flag is checked separately from the return value: setting the same text again succeeds
// but reports no change.
TEST_F(RtcpMemberTest, SdesItemsAndCnames)
{
    KemString text;
    KemStringConstructCStr(&text, "alice@host", alloc_.get());
    bool changed = false;
    EXPECT_TRUE(KemRtcpLocalMemberSetSdesItem(&local_, KemRtcpSdesItemCname, &text, &changed));
    EXPECT_TRUE(changed);
    EXPECT_TRUE(KemRtcpLocalMemberSetSdesItem(&local_, KemRtcpSdesItemCname, &text, &changed));
    EXPECT_FALSE(changed);
    KemString longText;
    KemStringConstructDefault(&longText, alloc_.get());
    KemStringResize(&longText, 256, 'x');
    EXPECT_FALSE(KemRtcpLocalMemberSetSdesItem(&local_, KemRtcpSdesItemName, &longText, &changed));
    // An SDES item stores its length in one byte, so 255 is the longest text and 256 is refused.
    // Type 0 below is refused too, since a zero octet ends an item list.
    KemStringResize(&longText, 255, 'x');
    EXPECT_TRUE(KemRtcpLocalMemberSetSdesItem(&local_, KemRtcpSdesItemName, &longText, &changed));
    EXPECT_FALSE(KemRtcpLocalMemberSetSdesItem(&local_, 0, &text, &changed));
    KemRtcpSdesChunk chunk;
    chunk.ssrc = 0;
    KemVector_KemRtcpSdesItemConstructDefault(&chunk.items, alloc_.get());
    ASSERT_TRUE(KemRtcpLocalMemberGetSdesChunk(&local_, &chunk));
    EXPECT_EQ(KemVector_KemRtcpSdesItemSize(&chunk.items), 2u);
    ASSERT_TRUE(KemRtcpLocalMemberGetCnameChunk(&local_, &chunk));
    // The chunk is filled a second time without being cleared here, so the getter must replace the
    // two earlier items and not add to them.
    EXPECT_EQ(KemVector_KemRtcpSdesItemSize(&chunk.items), 1u);
    EXPECT_EQ(chunk.ssrc, 0x1111u);
    EXPECT_STREQ(KemRtcpSdesItemsGetText(&chunk.items, KemRtcpSdesItemCname), "alice@host");
    // An empty text removes the item.
    EXPECT_TRUE(KemRtcpLocalMemberSetSdesItem(&local_, KemRtcpSdesItemCname, nullptr, &changed));
    EXPECT_TRUE(changed);
    EXPECT_FALSE(KemRtcpLocalMemberGetCnameChunk(&local_, &chunk));
    KemRtcpSdesChunkDestruct(&chunk);
    KemStringDestruct(&longText);
    KemStringDestruct(&text);

    // A remote CNAME that changes reports the old one; the same one again changes nothing.
    KemString old;
    KemStringConstructDefault(&old, alloc_.get());
    EXPECT_TRUE(KemRtcpRemoteMemberSetCname(&remote_, "a", 1, &changed, &old));
    // The first CNAME replaces nothing, so it does not count as a change.
    EXPECT_FALSE(changed);
    EXPECT_TRUE(KemRtcpRemoteMemberSetCname(&remote_, "b", 1, &changed, &old));
    EXPECT_TRUE(changed);
    EXPECT_TRUE(KemStringEqualCStr(&old, "a"));
    EXPECT_TRUE(KemRtcpRemoteMemberSetCname(&remote_, "b", 1, &changed, &old));
    EXPECT_FALSE(changed);
    KemStringDestruct(&old);

    // Extensions go out with the next report and are a multiple of 4 bytes.
    EXPECT_FALSE(KemRtcpLocalMemberSetExtensionBytes(&local_, "abc", 3, false));
    EXPECT_TRUE(KemRtcpLocalMemberSetExtensionBytes(&local_, "abcd", 4, false));
    // The last argument true appends, which gives "abcdefgh". Populating the SR then takes the
    // bytes away from the member, so they go out once.
    EXPECT_TRUE(KemRtcpLocalMemberSetExtensionBytes(&local_, "efgh", 4, true));
    Sent(1, KEM_RTCP_TIME_NOT_SET, kT0);
    ASSERT_TRUE(KemRtcpLocalMemberPopulateSr(&local_, &sr_, kT0));
    EXPECT_TRUE(KemStringEqualCStr(&sr_.profileExtension, "abcdefgh"));
    EXPECT_EQ(KemStringGetLength(&local_.extension), 0u);
}

// Fails the first allocation of a copy, then the second, and so on until both copies succeed. A
// failed copy returns null and must release what it had already taken, which TearDown checks.
TEST_F(RtcpMemberTest, CopiesWalkEveryAllocationFailure)
{
    KemString text;
    KemStringConstructCStr(&text, "cname", alloc_.get());
    bool changed;
    ASSERT_TRUE(KemRtcpLocalMemberSetSdesItem(&local_, KemRtcpSdesItemCname, &text, &changed));
    ASSERT_TRUE(KemRtcpLocalMemberSetExtensionBytes(&local_, "abcd", 4, false));
    ASSERT_TRUE(KemRtcpRemoteMemberSetCname(&remote_, "peer", 4, &changed, nullptr));
    ASSERT_TRUE(KemRtcpRemoteMemberSetNackWindow(&remote_, 32));
    KemStringDestruct(&text);
    for (uint64_t n = 1;; ++n)
    {
        alloc_.FailAt(n);
        KemRtcpLocalMember l;
        KemRtcpRemoteMember r;
        const bool localOk = KemRtcpLocalMemberConstructCopy(&l, &local_) != nullptr;
        if (localOk)
            KemRtcpLocalMemberDestruct(&l);
        // Armed again because the local copy has used up part of the count; the remote copy needs
        // its own failure at position n.
        alloc_.FailAt(n);
        const bool remoteOk = KemRtcpRemoteMemberConstructCopy(&r, &remote_) != nullptr;
        if (remoteOk)
        {
            EXPECT_TRUE(r.hasNackTracker);
            KemRtcpRemoteMemberDestruct(&r);
        }
        alloc_.FailAt(0);
        if (localOk && remoteOk)
            break;
        // Keeps the loop finite if a copy never succeeds.
        ASSERT_LT(n, 20u);
    }
    // A window of 0 removes the tracker, where 32 created it.
    EXPECT_TRUE(KemRtcpRemoteMemberSetNackWindow(&remote_, 0));
    EXPECT_FALSE(remote_.hasNackTracker);
}

} // namespace
