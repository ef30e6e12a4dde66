// The RTCP session in virtual time: the timers run on a manager the test executes, so every
// compound's send time is exact.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "Os/KemOs.h"
#include "Os/testing/KemTestAllocator.h"
#include "Os/testing/KemVirtualClock.h"
#include "Rtp/KemRtcpSession.h"
#include "Rtp/KemRtp.h"
#include "Rtp/testing/KemRtcpSessionTestSupport.h"
#include "Rtp/testing/KemRtpTestSupport.h"

using kem_rtcp_test::Bytes;
using kem_rtcp_test::Describe;
using kem_rtcp_test::Header;
using kem_rtp_test::Hex;
using kem_rtp_test::Of;

namespace
{

// Times are whole nanoseconds, so a test can stop one tick short of a deadline, as 5 * kMs - 1
// does.
constexpr KemTime kMs = KEM_TIME_NS_PER_MS;
constexpr KemTime kS = KEM_TIME_NS_PER_S;
constexpr KemTime kNotSet = KEM_RTCP_TIME_NOT_SET;
constexpr uint32_t kLocal = 0x1000;
constexpr uint32_t kPeer = 0xAAAA;

// One packet as OnSend received it. A compound that outgrows a packet shows up as several entries.
struct Sent
{
    KemTime at;
    std::string bytes;
};

// Timers fire only inside Run, so sent_ grows there or inside a call that sends by itself, such as
// KemRtcpSessionRemoveLocalMember or KemRtcpSessionByeAll. The callbacks find the fixture through
// the session's userData.
class RtcpSessionTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(KemOsInitialize());
        ASSERT_TRUE(KemRtpInitialize());
        ASSERT_TRUE(KemTimerManagerConstruct(&manager_, 4, 1, KemAllocatorGetDefault()));
        // The timer manager and the feedback code take their clocks separately. Both must get the
        // virtual one, or send times and feedback deadlines would run on different clocks.
        KemTimerManagerSetClock(&manager_, clock_.clock());
        KemRtcpFeedbackSetClock(clock_.clock());
        ASSERT_TRUE(KemMutexConstruct(&lock_));
        t0_ = clock_.Now();
    }
    // The session goes first, because it was given pointers to manager_ and lock_. The allocator
    // is checked only after that, since blocks of a live session would count as leaks.
    void TearDown() override
    {
        // False when a test never called Make or destructs its session itself, as the allocation
        // walk does.
        if (built_)
        {
            KemRtcpSessionStopRtcp(&s_);
            KemRtcpSessionDestruct(&s_);
        }
        KemMutexDestruct(&lock_);
        // This setter takes no session, so the clock would stay set after clock_ is gone with the
        // fixture.
        KemRtcpFeedbackSetClock(nullptr);
        KemTimerManagerDestruct(&manager_);
        EXPECT_EQ(alloc_.LiveBlocks(), 0u);
        EXPECT_EQ(alloc_.BadFrees(), 0u);
        KemOsUninitialize();
    }

    // The last argument but two is `this`, which Self casts back. A test that calls Make twice
    // must destruct the first session in between.
    void Make(uint32_t profile, uint64_t bandwidth = 25000, KemTime interval = kS)
    {
        ASSERT_TRUE(KemRtcpSessionConstruct(&s_, profile, 1, &OnSend, &OnReceived, &OnLocalGone, &OnRemoteGone,
                                            &manager_, interval, 90000, bandwidth, this, &lock_, alloc_.get()));
        built_ = true;
        // Seeded after construction and before any timer runs, so the first draw already comes
        // from this state. TimingModel gets the same two numbers in the timing test.
        KemRand48Seed(&s_.generator, 0x1234ABCD, 0x5678);
    }
    // The local receiver with a CNAME of n bytes.
    void Cname(uint32_t ssrc, size_t n)
    {
        // The text comes from alloc_, so it counts among the live blocks and has to be destructed
        // here. Setting an item for an unknown SSRC also adds it as a local member, which the
        // tests use to create members.
        KemString text;
        KemStringConstructCStrLen(&text, std::string(n, 'c').c_str(), (uint32_t)n, alloc_.get());
        ASSERT_TRUE(KemRtcpSessionSetLocalMemberSdesItem(&s_, ssrc, KemRtcpSdesItemCname, &text));
        KemStringDestruct(&text);
    }
    // Run(0) moves no time and executes just what is already due, which is how the tests collect
    // the compound that goes at once on start.
    void Run(KemTime delta) { clock_.AdvanceAndExecute(&manager_, delta); }
    // Returns false when the session refuses the packet's source, for example beyond the member
    // limit.
    bool Rtp(uint32_t ssrc, uint16_t seq, uint32_t ts = 0)
    {
        Header h(ssrc, seq, ts);
        return KemRtcpSessionRtpReceived(&s_, &h.h, nullptr);
    }
    void SendRtp(uint32_t ssrc, uint16_t seq, KemTime capture = kNotSet)
    {
        // 3000 ticks of the 90000 Hz clock given in Make are 33.3 ms a packet.
        Header h(ssrc, seq, seq * 3000u);
        KemRtcpSessionRtpSent(&s_, &h.h, nullptr, 100, capture);
    }
    void Receive(const std::string& bytes)
    {
        Bytes b(bytes);
        KemRtcpSessionRtcpReceived(&s_, &b.b);
    }
    // Descriptions of the network packets sent since the last call, one a line, with the
    // time since t0 in ms.
    std::string Take()
    {
        std::string out;
        // The division drops fractions of a millisecond, so tests that need an exact time read
        // sent_[i].at. Entries stay in sent_ after being taken, which keeps absolute indices
        // valid.
        for (size_t i = taken_; i < sent_.size(); ++i)
            out += std::to_string((sent_[i].at - t0_) / kMs) + ": " + Describe(sent_[i].bytes) + "\n";
        taken_ = sent_.size();
        return out;
    }

    static RtcpSessionTest* Self(KemRtcpSession* s) { return static_cast<RtcpSessionTest*>(s->userData); }
    static void OnSend(KemRtcpSession* s, const KemString* p)
    {
        Self(s)->sent_.push_back({Self(s)->clock_.Now(), Of(p)});
    }
    static bool OnReceived(KemRtcpSession* s, const KemRtcpSubpacket* r)
    {
        Self(s)->received_.push_back(Describe(r));
        return true;
    }
    static void OnLocalGone(KemRtcpSession* s, uint32_t ssrc)
    {
        // The SSRC is printed in decimal: 0x0B0B appears as "remote 2827".
        Self(s)->gone_.push_back("local " + std::to_string(ssrc));
    }
    static void OnRemoteGone(KemRtcpSession* s, uint32_t ssrc)
    {
        Self(s)->gone_.push_back("remote " + std::to_string(ssrc));
    }

    KemTestAllocator alloc_;
    KemVirtualClock clock_;
    KemTimerManager manager_;
    KemMutex lock_;
    KemRtcpSession s_;
    bool built_ = false;
    KemTime t0_ = 0;
    std::vector<Sent> sent_;
    // Index of the first packet Take has not yet returned; sent_.size() - taken_ is the number
    // still waiting.
    size_t taken_ = 0;
    std::vector<std::string> received_;
    std::vector<std::string> gone_;
};

// The timing rules written out once more as a plain scheduler over the POSIX rand48 generator
// (libc's jrand48): the regular compound times that a session seeded alike must produce.
class TimingModel
{
public:
    // Splits the seed into the three 16-bit words jrand48 works on, lowest first. Seeds 0x1234ABCD
    // and 0x5678 give ABCD, 1234, 5678, and first_ becomes 0x56781234, the upper 32 bits of the
    // unstepped state.
    TimingModel(uint32_t low, uint32_t high, uint64_t bandwidth, KemTime regular)
        : bandwidth_(bandwidth), regular_(regular)
    {
        x_[0] = (unsigned short)low;
        x_[1] = (unsigned short)(low >> 16);
        x_[2] = (unsigned short)high;
        first_ = (uint32_t)(high & 0xFFFF) << 16 | low >> 16;
    }
    // Regular compound times from start, every compound of `bytes` bytes with overhead.
    std::vector<KemTime> Times(KemTime start, uint32_t bytes, int count)
    {
        std::vector<KemTime> out;
        next_ = start;
        for (int i = 0; i < count; ++i)
        {
            const KemTime now = next_;
            out.push_back(now);
            // The average is kept times 16, and each sample replaces a sixteenth of it. A first
            // compound of 200 bytes gives 3200; another of 200 gives 3200 - 200 + 200, so equal
            // sizes leave it unchanged.
            average_ = average_ == 0 ? bytes * 16 : average_ - ((average_ + 8) >> 4) + bytes;
            // Must run before previous_ is overwritten, as it reads the old value, and it may
            // itself push next_ one step on. CalcNext then starts from that moved time, while
            // `now` keeps the time actually sent.
            UpdateFeedback();
            previous_ = next_;
            CalcNext(now);
        }
        return out;
    }
    // The draws for the regular interval are left out, because they have a different range.
    std::vector<KemTime> steps; // every grid step drawn

private:
    // jrand48 steps the state before it returns a value, so it would skip the seed itself. The
    // first call hands out first_ instead, and later calls step. The cast keeps the low 32 bits of
    // the signed result.
    uint32_t Next()
    {
        if (haveFirst_)
        {
            haveFirst_ = false;
            return first_;
        }
        return (uint32_t)jrand48(x_);
    }
    // Spreads x evenly over [x/2, 3x/2), using the top 16 bits of a draw. With x = 64 ms and a
    // first draw of 0x56781234, r is 22136 and the result is 21.6 + 32 = 53.6 ms.
    KemTime R(KemTime x, bool step)
    {
        const KemTime r = (KemTime)(Next() >> 16);
        const KemTime v = r * x / 65536 + x / 2;
        if (step)
            steps.push_back(v);
        return v;
    }
    // Time the average compound takes at the bandwidth, in nanoseconds: 3200 rounds to 200 bytes,
    // 1600 bits, and at 25,000 that is 64 ms. The product is about 1.6 x 10^12 there, hence the
    // widening before the multiplication.
    KemTime T() const { return (KemTime)(((uint64_t)((average_ + 8) >> 4) * 8 * kS) / bandwidth_); }
    void UpdateFeedback()
    {
        // Taken on the first compound, when no grid slot exists yet, and whenever the feedback
        // time has reached the last slot before the regular compound. It returns before previous_
        // is read, so the first pass never uses its unset value.
        if (slot_ == kNotSet || feedback_ >= slot_)
        {
            slot_ = next_;
            next_ += R(T(), true);
            feedback_ = next_;
            return;
        }
        // Walks the grid again from at most two T before the old feedback time, but never from
        // before the previous compound.
        KemTime t = std::max(previous_, feedback_ - 2 * T());
        do
            t += R(T(), true);
        while (t < feedback_);
        // One step past the old feedback time, capped so that feedback never falls after the
        // regular compound. The number and order of draws matter as much as the values: one draw
        // more or less shifts every later time.
        feedback_ = std::min(t + R(T(), true), next_);
    }
    void CalcNext(KemTime now)
    {
        // The interval is drawn before any grid step, and that order has to match the session's.
        // The result is the earliest time at which the next regular compound may go.
        const KemTime cutoff = std::max(now, previous_ + R(regular_, false));
        KemTime t = std::max(previous_, cutoff - 2 * T());
        do
        {
            // Remembers the point each step starts from. On exit slot_ is the last grid point
            // before the cutoff and next_ the first one at or after it. Since a step is at least
            // T/2, starting 2T back needs at most four.
            slot_ = t;
            t += R(T(), true);
        } while (t < cutoff);
        next_ = t;
    }

    unsigned short x_[3];
    uint32_t first_;
    bool haveFirst_ = true;
    uint64_t bandwidth_;
    KemTime regular_;
    uint32_t average_ = 0;
    KemTime previous_ = kNotSet, next_ = kNotSet, slot_ = kNotSet, feedback_ = kNotSet;
};

TEST_F(RtcpSessionTest, RegularCompoundsGoAtOnceAndThenOnTheRandomisedGrid)
{
    Make(KEM_RTCP_PROFILE_AVP);
    // RR (8) + SDES with a 153-byte CNAME (164) + 28 of overhead: 200 bytes a compound.
    Cname(kLocal, 153);
    ASSERT_TRUE(KemRtcpSessionStartRtcp(&s_));
    Run(0);
    ASSERT_EQ(sent_.size(), 1u);
    EXPECT_EQ(sent_[0].at, t0_);
    EXPECT_EQ(sent_[0].bytes.size(), 172u);
    // 200 bytes times 16; the 28 bytes of overhead count towards the average though they are not
    // in the 172 bytes sent.
    EXPECT_EQ(s_.averageRtcpSize, 3200u);
    Run(60 * kS);
    // The regular interval is 5 s here although Make passes 1 s: the AVP profile does not go below
    // five seconds in this setup.
    TimingModel model(0x1234ABCD, 0x5678, 25000, 5 * kS);
    const std::vector<KemTime> expected = model.Times(t0_, 200, (int)sent_.size());
    // Even at the widest spacing accepted below, 7,692 ms, seven gaps take 53.8 s. With the
    // compound at time zero, 60 s therefore holds at least eight.
    ASSERT_GE(sent_.size(), 8u);
    for (size_t i = 0; i < sent_.size(); ++i)
    {
        EXPECT_EQ(sent_[i].at - t0_, expected[i] - t0_) << "compound " << i;
        EXPECT_EQ(Describe(sent_[i].bytes), "RR0 SDES1");
        if (i > 0)
        {
            // The randomised regular interval (2.5 to 7.5 s) and at most two grid steps around it.
            EXPECT_GE(sent_[i].at - sent_[i - 1].at, 2500 * kMs - 2 * 96 * kMs);
            EXPECT_LE(sent_[i].at - sent_[i - 1].at, 7500 * kMs + 2 * 96 * kMs);
        }
    }
    // T = 1600 x 10^9 / 25,000 = 64 ms: every grid step lies in [32, 96) ms.
    ASSERT_FALSE(model.steps.empty());
    for (KemTime step : model.steps)
    {
        EXPECT_GE(step, 32 * kMs);
        EXPECT_LT(step, 96 * kMs);
    }
}

TEST_F(RtcpSessionTest, AveragesSizesAndCutsLongCompoundsWithPrefixes)
{
    Make(KEM_RTCP_PROFILE_AVPF);
    Cname(kLocal, 60); // RR 8 + SDES 4 + chunk 4+2+60+1 -> 68 = 80 bytes
    ASSERT_TRUE(KemRtcpSessionStartRtcp(&s_));
    Run(0);
    ASSERT_EQ(sent_.size(), 1u);
    EXPECT_EQ(sent_[0].bytes.size(), 80u);
    EXPECT_EQ(s_.averageRtcpSize, (80u + 28u) * 16u);
    const uint32_t a = s_.averageRtcpSize;
    // The next compound, with a shorter CNAME: one sample more of the running average.
    Cname(kLocal, 32); // 8 + 4 + 40 = 52 bytes
    // Advances exactly to the regular deadline, so that compound is sent and nothing after it.
    Run(s_.nextRegularTime - clock_.Now());
    ASSERT_EQ(sent_.size(), 2u);
    EXPECT_EQ(sent_[1].bytes.size(), 52u);
    // In numbers: 108 x 16 = 1728 after the first compound, then 1728 - 108 + 80 = 1700.
    EXPECT_EQ(s_.averageRtcpSize, a - ((a + 8) >> 4) + 80u);
    Take();

    // 30 local members with 255-byte NAMEs: SDES subpackets of at most 1264 bytes, so that the
    // empty RR in front of a follow-on packet still fits its 1272 bytes.
    for (uint32_t i = 1; i <= 30; ++i)
    {
        KemString text;
        KemStringConstructCStrLen(&text, std::string(255, 'n').c_str(), 255, alloc_.get());
        // Each call adds a member whose chunk takes 4+2+255+1, padded to 264 bytes. At most four
        // such chunks fit a subpacket, so the thirty need several packets.
        ASSERT_TRUE(KemRtcpSessionSetLocalMemberSdesItem(&s_, kLocal + i, KemRtcpSdesItemName, &text));
        KemStringDestruct(&text);
    }
    // Gives the regular report one block to carry, so its first packet starts with RR1 and the
    // follow-on ones with RR0.
    ASSERT_TRUE(Rtp(kPeer, 1));
    size_t before = sent_.size();
    Run(s_.nextRegularTime - clock_.Now());
    ASSERT_GT(sent_.size(), before + 1);
    size_t chunks = 0;
    for (size_t i = before; i < sent_.size(); ++i)
    {
        const std::string d = Describe(sent_[i].bytes);
        EXPECT_LE(sent_[i].bytes.size(), 1272u) << d;
        EXPECT_EQ(d.substr(0, i == before ? 4 : 8), i == before ? "RR1 " : "RR0 SDES") << d;
        // atoi reads the count right behind each "SDES" and stops at the space. The sum must be
        // the 30 new members plus kLocal, so no chunk is lost or sent twice where packets split.
        for (size_t p = d.find("SDES"); p != std::string::npos; p = d.find("SDES", p + 1))
            chunks += (size_t)atoi(d.c_str() + p + 4);
    }
    EXPECT_EQ(chunks, 31u);

    // 80 NACKs do not fit one packet: the follow-on starts with an RR and the minimal SDES.
    ASSERT_TRUE(KemRtcpSessionSetNackWindow(&s_, kPeer, 2048));
    std::vector<uint16_t> asked;
    // Numbers 20 apart never share a NACK entry, which covers one number and the 16 after it. All
    // 80 therefore show up separately.
    for (uint16_t q = 20; q <= 1600; q += 20)
    {
        ASSERT_TRUE(KemRtcpSessionSendNack(&s_, kPeer, q));
        asked.push_back(q);
    }
    // Requests wait for the source's next packet; this one arms the early feedback that goes 5 ms
    // later.
    ASSERT_TRUE(Rtp(kPeer, 2));
    before = sent_.size();
    Run(5 * kMs);
    ASSERT_EQ(sent_.size(), before + 2) << Take();
    std::vector<uint16_t> nacked;
    for (size_t i = before; i < sent_.size(); ++i)
    {
        const std::string d = Describe(sent_[i].bytes);
        EXPECT_LE(sent_[i].bytes.size(), 1272u);
        EXPECT_EQ(d.substr(0, 14), "RR0 SDES1 NACK") << d;
        for (size_t p = d.find("NACK"); p != std::string::npos; p = d.find("NACK", p + 1))
            nacked.push_back((uint16_t)atoi(d.c_str() + p + 4));
    }
    // Compares order as well as content across the packet boundary.
    EXPECT_EQ(nacked, asked);
}

TEST_F(RtcpSessionTest, TwentyRemoteSendersGiveFifteenBlocksAndFive)
{
    Make(KEM_RTCP_PROFILE_AVP);
    Cname(kLocal, 10);
    ASSERT_TRUE(KemRtcpSessionStartRtcp(&s_));
    Run(0);
    Take();
    for (uint32_t i = 0; i < 20; ++i)
        ASSERT_TRUE(Rtp(kPeer + i, 1));
    // Having sent RTP turns the local report into an SR. A report takes 15 blocks here, so the 20
    // senders become SR15 and a further RR5.
    SendRtp(kLocal, 1, 1700000000 * kS);
    Run(s_.nextRegularTime - clock_.Now());
    EXPECT_EQ(Describe(sent_.back().bytes), "SR15 RR5 SDES1");
    // Nobody sent since: an RR without blocks.
    Run(s_.nextRegularTime - clock_.Now());
    EXPECT_EQ(Describe(sent_.back().bytes), "RR0 SDES1");
}

TEST_F(RtcpSessionTest, EarlyFeedbackFirRepetitionAndDrop)
{
    Make(KEM_RTCP_PROFILE_AVPF);
    Cname(kLocal, 10);
    ASSERT_TRUE(KemRtcpSessionStartRtcp(&s_));
    Run(0);
    EXPECT_EQ(Take(), "0: RR0 SDES1\n");
    // The peer sends every 20 ms; a FIR asked for after the next feedback time has passed goes
    // 5 ms later.
    uint16_t seq = 0;
    // seq is captured by reference, so numbering continues from one call to the next. A span of
    // 200 ms is ten packets, the last of them 20 ms before the return.
    auto media = [&](KemTime span)
    {
        for (KemTime t = 0; t < span; t += 20 * kMs)
        {
            Rtp(kPeer, seq++);
            Run(20 * kMs);
        }
    };
    media(200 * kMs);
    // Precondition for the 5 ms delay checked below: with the next feedback time still ahead, the
    // request would have to wait for it.
    ASSERT_LT(s_.nextFeedbackTime, clock_.Now());
    const KemTime asked = clock_.Now();
    ASSERT_TRUE(KemRtcpSessionSendFir(&s_, kPeer));
    EXPECT_TRUE(KemRtcpSessionIsFirPending(&s_, kPeer));
    Run(5 * kMs - 1);
    EXPECT_EQ(Take(), "");
    Run(1);
    ASSERT_EQ(sent_.size(), 2u);
    EXPECT_EQ(sent_[1].at, asked + 5 * kMs);
    EXPECT_EQ(Describe(sent_[1].bytes), "RR0 SDES1 FIRAAAA:0");
    // Repeated, with the same number, in every compound until cleared, the regular one too.
    media(1500 * kMs);
    const std::string log = Take();
    int firs = 0;
    bool regularWithFir = false;
    // Starts at 2, past the first compound and the early FIR already checked.
    for (size_t i = 2; i < sent_.size(); ++i)
    {
        const std::string d = Describe(sent_[i].bytes);
        EXPECT_NE(d.find("FIRAAAA:0"), std::string::npos) << log;
        // A report block marks a regular compound, since early ones start with RR0 even while the
        // peer is sending.
        regularWithFir |= d.find("RR1") == 0;
        ++firs;
    }
    EXPECT_GE(firs, 2);
    EXPECT_TRUE(regularWithFir) << log;
    EXPECT_TRUE(KemRtcpSessionClearFir(&s_, kPeer));
    media(1500 * kMs);
    EXPECT_EQ(Take().find("FIR"), std::string::npos);
    // The next request carries the next number; with the peer silent the regular report drops it.
    ASSERT_TRUE(KemRtcpSessionSendFir(&s_, kPeer));
    // The first request of the test used number 0, these two take 1 and 2, so the loop below waits
    // for 2.
    ASSERT_TRUE(KemRtcpSessionSendFir(&s_, kPeer)); // counted once, numbered twice
    EXPECT_EQ(s_.outstandingFirCount, 1u);
    // It goes early, or with the regular compound when the grid leaves no room before it.
    std::string firs2;
    for (int i = 0; i < 100 && firs2.find("FIRAAAA:2") == std::string::npos; ++i)
    {
        media(20 * kMs);
        firs2 += Take();
    }
    EXPECT_NE(firs2.find("FIRAAAA:2"), std::string::npos) << firs2;
    // With the peer silent, the next regular report drops the request.
    Run(5 * kS);
    EXPECT_FALSE(KemRtcpSessionIsFirPending(&s_, kPeer));
    EXPECT_EQ(s_.outstandingFirCount, 0u);
    const std::string tail = Take();
    // The last compound with a FIR must come before a later plain one. If no FIR were in the log
    // at all, rfind would return the largest size_t and the check would fail as well.
    EXPECT_LT(tail.rfind("FIR"), tail.rfind("RR0 SDES1\n")) << tail;
    Take();
    Run(3 * kS);
    EXPECT_EQ(Take().find("FIR"), std::string::npos);
}

TEST_F(RtcpSessionTest, NacksRepeatUntilArrivalClearOrWindowAndWaitForTheNextPacket)
{
    Make(KEM_RTCP_PROFILE_AVPF);
    Cname(kLocal, 10);
    ASSERT_TRUE(KemRtcpSessionStartRtcp(&s_));
    Run(0);
    // Leaves 102 and 103 missing.
    for (uint16_t seq : {100, 101, 104})
        ASSERT_TRUE(Rtp(kPeer, seq));
    ASSERT_TRUE(KemRtcpSessionSetNackWindow(&s_, kPeer, 64));
    // Lets the first feedback time pass, so that early feedback is possible by the time a packet
    // asks for it.
    Run(300 * kMs);
    Take();
    // A request alone arms nothing.
    ASSERT_TRUE(KemRtcpSessionSendNack(&s_, kPeer, 102));
    ASSERT_TRUE(KemRtcpSessionSendNack(&s_, kPeer, 103));
    EXPECT_TRUE(KemRtcpSessionIsNackPending(&s_, kPeer, 102));
    EXPECT_FALSE(KemTimerPending(&s_.feedbackTimer));
    Run(100 * kMs);
    EXPECT_EQ(Take(), "");
    // The next packet schedules early feedback 5 ms later.
    ASSERT_TRUE(Rtp(kPeer, 105));
    const KemTime at = clock_.Now();
    Run(5 * kMs);
    // One entry covers both: number 102, and bit 0 of the mask for the number after it.
    ASSERT_EQ(Take(), std::to_string((at + 5 * kMs - t0_) / kMs) + ": RR0 SDES1 NACK102+0001\n");
    EXPECT_EQ(KemRtcpSessionGetNackCount(&s_, kPeer), 2u);
    // Repeated in the compounds that follow until the packet arrives.
    Run(150 * kMs);
    std::string log = Take();
    EXPECT_NE(log.find("NACK102+0001"), std::string::npos) << log;
    ASSERT_TRUE(Rtp(kPeer, 102));
    Run(150 * kMs);
    log = Take();
    EXPECT_EQ(log.find("NACK102"), std::string::npos) << log;
    // With 102 arrived, 103 becomes the base number and the mask is empty.
    EXPECT_NE(log.find("NACK103+0000"), std::string::npos) << log;
    // One request is pending now, yet the count is still 2. It counts numbers asked for, not those
    // outstanding and not the repeats sent.
    EXPECT_EQ(KemRtcpSessionGetNackCount(&s_, kPeer), 2u);
    // Cleared: nothing more, and the session no longer counts the source.
    ASSERT_TRUE(KemRtcpSessionClearNack(&s_, kPeer, 103));
    // Counts sources that have a request pending, not requests.
    EXPECT_EQ(s_.nackMemberCount, 0u);
    Rtp(kPeer, 106);
    Run(300 * kMs);
    EXPECT_EQ(Take().find("NACK"), std::string::npos);
    // Leaving the window drops a request.
    ASSERT_TRUE(KemRtcpSessionSendNack(&s_, kPeer, 110));
    // 110 is now 70 behind the highest number, outside the window of 64.
    ASSERT_TRUE(Rtp(kPeer, 180));
    EXPECT_FALSE(KemRtcpSessionIsNackPending(&s_, kPeer, 110));
    EXPECT_EQ(s_.nackMemberCount, 0u);
    Run(2 * kS);
    EXPECT_EQ(Take().find("NACK"), std::string::npos);
    EXPECT_FALSE(KemRtcpSessionSendNack(&s_, 0xBEEF, 1)); // not a member
}

TEST_F(RtcpSessionTest, AdaptiveBandwidthFeedbackMergesAndProfileOneRefusesFeedback)
{
    Make(KEM_RTCP_PROFILE_AVPF);
    Cname(kLocal, 10);
    ASSERT_TRUE(KemRtcpSessionStartRtcp(&s_));
    Run(300 * kMs);
    Take();
    // The later ABA feedback replaces the earlier, 222 for 111, and so does the later link
    // bitrate, 2000 for 1000. The old form is queued instead, so both 333 and 444 go out. Unlike
    // NACKs, these need no arriving packet to be scheduled.
    ASSERT_TRUE(KemRtcpSessionSendAbaFeedback(&s_, 1, 2, 111, 4, 5, -6, 7));
    ASSERT_TRUE(KemRtcpSessionSendAbaFeedback(&s_, 1, 0, 222, 4, 5, -6, 7));
    ASSERT_TRUE(KemRtcpSessionSendAvailableLinkBitrate(&s_, 1000));
    ASSERT_TRUE(KemRtcpSessionSendAvailableLinkBitrate(&s_, 2000));
    ASSERT_TRUE(KemRtcpSessionSendOldAbaFeedback(&s_, 1, 2, 333, 4, 5));
    ASSERT_TRUE(KemRtcpSessionSendOldAbaFeedback(&s_, 1, 2, 444, 4, 5));
    Run(5 * kMs);
    EXPECT_NE(Take().find("RR0 SDES1 ABAFB222 ALBR2000 OLDABA333 OLDABA444"), std::string::npos);

    KemRtcpSessionStopRtcp(&s_);
    KemRtcpSessionDestruct(&s_);
    // Cleared before Make, so that TearDown would not destruct the old session a second time if
    // the new construction failed.
    built_ = false;
    Make(KEM_RTCP_PROFILE_AVP);
    // Makes the peer a member first, so the refusals below come from the profile and not from an
    // unknown source.
    ASSERT_TRUE(Rtp(kPeer, 1));
    EXPECT_FALSE(KemRtcpSessionSendFir(&s_, kPeer));
    EXPECT_FALSE(KemRtcpSessionSendAbaFeedback(&s_, 1, 2, 3, 4, 5, 6, 7));
    EXPECT_FALSE(KemRtcpSessionSendOldAbaFeedback(&s_, 1, 2, 3, 4, 5));
    EXPECT_FALSE(KemRtcpSessionSendAvailableLinkBitrate(&s_, 1));
    EXPECT_FALSE(KemRtcpSessionSetNackWindow(&s_, kPeer, 64));
    EXPECT_FALSE(KemRtcpSessionSendNack(&s_, kPeer, 1));
}

TEST_F(RtcpSessionTest, BandwidthZeroStopsAndForgetsAndANewOneRestartsAtOnce)
{
    Make(KEM_RTCP_PROFILE_AVPF);
    Cname(kLocal, 10);
    ASSERT_TRUE(KemRtcpSessionStartRtcp(&s_));
    Run(2 * kS);
    ASSERT_TRUE(Rtp(kPeer, 1));
    ASSERT_TRUE(KemRtcpSessionSendFir(&s_, kPeer));
    EXPECT_EQ(KemRtcpSessionGetNumRemoteMembers(&s_), 1u);
    ASSERT_TRUE(KemRtcpSessionSetSessionBandwidth(&s_, 0));
    EXPECT_FALSE(s_.started);
    EXPECT_EQ(KemRtcpSessionGetNumRemoteMembers(&s_), 0u);
    EXPECT_EQ(s_.outstandingFirCount, 0u);
    // Members forgotten this way are not reported to the owner, in contrast to a BYE.
    EXPECT_TRUE(gone_.empty());
    Take();
    Run(10 * kS);
    EXPECT_EQ(Take(), "");
    // Starting is refused while the bandwidth is zero. The non-zero value set next restarts RTCP
    // by itself, without a start call.
    EXPECT_FALSE(KemRtcpSessionStartRtcp(&s_));
    const KemTime restart = clock_.Now();
    ASSERT_TRUE(KemRtcpSessionSetSessionBandwidth(&s_, 25000));
    Run(0);
    ASSERT_EQ(sent_.size() - taken_, 1u);
    EXPECT_EQ(sent_.back().at, restart);
    ASSERT_TRUE(KemRtcpSessionSetSessionBandwidth(&s_, 50000)); // enters the next interval only
    EXPECT_TRUE(s_.started);
}

TEST_F(RtcpSessionTest, ReceivedRtcpUpdatesMembersAndReachesTheOwner)
{
    Make(KEM_RTCP_PROFILE_AVPF);
    // An RR without blocks from a stranger adds nobody, an SR does; every subpacket reaches the
    // owner in order.
    Receive(Hex("80 C9 00 01 00 00 0B 0B"));
    EXPECT_EQ(KemRtcpSessionGetNumRemoteMembers(&s_), 0u);
    // One datagram with an SR, three CNAMEs (a, b, b) from the same source and a NACK for number
    // 7. The last CNAME is the one kept.
    Receive(Hex("80 C8 00 06 00 00 0B 0B 00 00 00 01 00 00 00 02 00 00 00 03 00 00 00 04 00 00 00 05") +
            Hex("81 CA 00 02 00 00 0B 0B 01 01 61 00") + Hex("81 CA 00 02 00 00 0B 0B 01 01 62 00") +
            Hex("81 CA 00 02 00 00 0B 0B 01 01 62 00") + Hex("81 CD 00 03 00 00 0B 0B 00 00 10 00 00 07 00 00"));
    EXPECT_EQ(KemRtcpSessionGetNumRemoteMembers(&s_), 1u);
    EXPECT_EQ(received_, (std::vector<std::string>{"RR0", "SR0", "SDES1", "SDES1", "SDES1", "NACK7+0000"}));
    KemString cname;
    KemStringConstructDefault(&cname, alloc_.get());
    ASSERT_TRUE(KemRtcpSessionGetRemoteMemberCname(&s_, 0x0B0B, &cname));
    EXPECT_TRUE(KemStringEqualCStr(&cname, "b"));
    KemStringDestruct(&cname);
    // Bytes that do not parse reach no callback.
    received_.clear();
    // The length field promises 24 bytes, six 32-bit words, but only 6 bytes follow.
    Receive(Hex("80 C9 00 05 00 00"));
    Receive("");
    EXPECT_TRUE(received_.empty());
    // A BYE removes the member and tells the owner.
    Receive(Hex("80 C9 00 01 00 00 0C 0C") + Hex("81 CB 00 01 00 00 0B 0B"));
    EXPECT_EQ(KemRtcpSessionGetNumRemoteMembers(&s_), 0u);
    EXPECT_EQ(gone_, (std::vector<std::string>{"remote 2827"}));

    // A report block about our source gives the round-trip time of its reporter.
    SendRtp(kLocal, 1, 1700000000 * kS);
    KemRtcpLocalMember* local = nullptr;
    {
        // The member table is read under the session's lock. recentNtp is taken below before Run,
        // so no timer can change it in between.
        KemMutexGuard g(&lock_);
        const KemUint key = kLocal;
        local = &KemUnordered_KemUint__KemRtcpLocalMemberFind(&s_.localMembers, &key)->value.second;
    }
    // The middle 32 bits of the 64-bit NTP time, the form in which a report block echoes the last
    // SR.
    const uint32_t lsr = (uint32_t)(local->recentNtp >> 16);
    Run(1050 * kMs);
    char block[128];
    snprintf(block, sizeof block,
             "81 C9 00 07 00 00 0D 0D 00 00 10 00 00 00 00 00 00 00 00 00 00 00 00 00 %02X %02X %02X %02X 00 01 00 00",
             lsr >> 24, (lsr >> 16) & 255, (lsr >> 8) & 255, lsr & 255);
    Receive(Hex(block));
    // The block claims a delay of 0x00010000 units of 1/65536 s, one second. 1050 ms passed since
    // the RTP packet, so 50 ms remain. The tolerance of 0.1 ms covers the 15 microsecond unit.
    EXPECT_NEAR((double)KemRtcpSessionGetRoundTripTime(&s_, 0x0D0D), 50e6, 1e5);
}

TEST_F(RtcpSessionTest, ByeSplitsAndRemovalMovesTheReceiverAndStopsAtTheEnd)
{
    Make(KEM_RTCP_PROFILE_AVPF);
    for (uint32_t i = 0; i < 20; ++i)
        Cname(kLocal + i, 8);
    ASSERT_TRUE(KemRtcpSessionSetLocalReceiver(&s_, kLocal + 3));
    ASSERT_TRUE(KemRtcpSessionStartRtcp(&s_));
    Run(0);
    Take();
    KemString reason;
    KemStringConstructCStr(&reason, "done", alloc_.get());
    ASSERT_TRUE(KemRtcpSessionRemoveLocalMember(&s_, kLocal + 3, &reason));
    // Sent from inside the removal call: no Run lies between it and this check.
    EXPECT_EQ(Take(), "0: RR0 SDES1 BYE1\n");
    uint32_t receiver = 0;
    ASSERT_TRUE(KemRtcpSessionGetLocalReceiver(&s_, &receiver));
    EXPECT_NE(receiver, kLocal + 3u);
    EXPECT_EQ(gone_, (std::vector<std::string>{"local " + std::to_string(kLocal + 3)}));
    EXPECT_FALSE(KemRtcpSessionRemoveLocalMember(&s_, kLocal + 3, nullptr));
    EXPECT_FALSE(KemRtcpSessionIsLocalMember(&s_, kLocal + 3));
    EXPECT_TRUE(KemRtcpSessionIsLocalMember(&s_, kLocal + 4));
    ASSERT_TRUE(KemRtcpSessionByeAll(&s_, &reason));
    // Nineteen members are left, and both the SDES and the BYE split them into 15 and 4.
    EXPECT_EQ(Take(), "0: RR0 SDES15 SDES4 BYE15 BYE4\n");
    EXPECT_FALSE(s_.started);
    EXPECT_EQ(KemRtcpSessionGetNumLocalMembers(&s_), 0u);
    EXPECT_FALSE(KemRtcpSessionByeAll(&s_, nullptr));
    KemStringDestruct(&reason);

    // The last member's removal stops RTCP.
    Cname(kLocal, 8);
    ASSERT_TRUE(KemRtcpSessionStartRtcp(&s_));
    Run(0);
    ASSERT_TRUE(KemRtcpSessionRemoveLocalMember(&s_, kLocal, nullptr));
    EXPECT_FALSE(s_.started);
}

// Sources a peer invents are bounded: beyond the limit they are not added, their packets still
// reach the owner, and the refusal is logged at most once a second.
TEST_F(RtcpSessionTest, SpoofedSourcesStayWithinTheMemberLimit)
{
    Make(KEM_RTCP_PROFILE_AVPF);
    Cname(kLocal, 10);
    ASSERT_TRUE(KemRtcpSessionStartRtcp(&s_));
    Run(0);
    kem_rtp_test::LogCapture log;
    uint64_t refused = 0;
    size_t callbacks = 0;
    for (uint32_t i = 0; i < 100000; ++i)
    {
        // The largest value is 0x10000000 + 99999 x 7919, about 1.06 x 10^9, so nothing wraps and
        // every source is distinct. The + 1 and + 2 used below fall between two steps.
        const uint32_t ssrc = 0x10000000u + i * 7919u;
        if (!Rtp(ssrc, (uint16_t)i, i))
            ++refused;
        if (i % 100 == 0)
        {
            char sdes[64];
            snprintf(sdes, sizeof sdes, "80 C9 00 01 %08X 81 CA 00 02 %08X 01 01 78 00", ssrc + 1, ssrc + 2);
            Receive(Hex(sdes));
            // The RR and the SDES each reach the owner, whether or not their source was added.
            callbacks += 2;
        }
        if (i % 1000 == 0)
            Run(100 * kMs);
    }
    EXPECT_EQ(KemRtcpSessionGetNumRemoteMembers(&s_), KEM_RTCP_DEFAULT_MAX_REMOTE_MEMBERS);
    // A lower bound, because sources added through SDES may take places as well.
    EXPECT_GE(refused, 100000u - KEM_RTCP_DEFAULT_MAX_REMOTE_MEMBERS);
    EXPECT_EQ(received_.size(), callbacks);
    EXPECT_TRUE(log.Contains("Couldn't get/add remote member"));
    // Compounds stay bounded too: at most the blocks of the members that exist.
    for (const Sent& s : sent_)
        EXPECT_LE(s.bytes.size(), 1272u);
    ASSERT_TRUE(KemRtcpSessionSetMaxRemoteMembers(&s_, 2000));
    // Zero is refused and leaves the limit of 2000 in force, so the new source below is accepted.
    EXPECT_FALSE(KemRtcpSessionSetMaxRemoteMembers(&s_, 0));
    EXPECT_TRUE(Rtp(0xFFFFFFF0u, 1));
}

TEST_F(RtcpSessionTest, ConstructionRefusesBadArgumentsAndWalksEveryAllocationFailure)
{
    // The three calls spoil one argument each: an unknown profile, a zero after the profile, and a
    // zero clock rate.
    EXPECT_EQ(KemRtcpSessionConstruct(&s_, 3, 1, &OnSend, nullptr, nullptr, nullptr, &manager_, kS, 90000, 1, this,
                                      &lock_, alloc_.get()),
              nullptr);
    EXPECT_EQ(KemRtcpSessionConstruct(&s_, 2, 0, &OnSend, nullptr, nullptr, nullptr, &manager_, kS, 90000, 1, this,
                                      &lock_, alloc_.get()),
              nullptr);
    EXPECT_EQ(KemRtcpSessionConstruct(&s_, 2, 1, &OnSend, nullptr, nullptr, nullptr, &manager_, kS, 0, 1, this, &lock_,
                                      alloc_.get()),
              nullptr);
    // Construction, then a whole exchange (members, reports, feedback, BYE) with the n-th
    // allocation failing: every path returns cleanly and leaves nothing behind.
    KemString cname;
    // Uses the default allocator, so the string neither takes part in the injected failures nor
    // counts among the live blocks checked in each round.
    KemStringConstructCStr(&cname, "me@host", KemAllocatorGetDefault());
    for (uint64_t n = 1;; ++n)
    {
        const uint64_t start = alloc_.Allocations();
        alloc_.FailAt(n);
        // The session is built in s_ but built_ stays false, since each round destructs it here.
        // Results of the calls below are ignored: any of them may fail, depending on n.
        KemRtcpSession* s = KemRtcpSessionConstruct(&s_, 2, 1, &OnSend, &OnReceived, &OnLocalGone, &OnRemoteGone,
                                                    &manager_, kS, 90000, 25000, this, &lock_, alloc_.get());
        if (s)
        {
            KemRtcpSessionSetLocalMemberSdesItem(s, kLocal, KemRtcpSdesItemCname, &cname);
            SendRtp(kLocal, 1, 1700000000 * kS);
            KemRtcpSessionStartRtcp(s);
            for (uint16_t q = 1; q < 6; ++q)
                Rtp(kPeer, q == 3 ? 7 : q);
            KemRtcpSessionSetNackWindow(s, kPeer, 32);
            KemRtcpSessionSendNack(s, kPeer, 6);
            KemRtcpSessionSendFir(s, kPeer);
            KemRtcpSessionSendAbaFeedback(s, 1, 0, 3, 4, 5, 6, 7);
            Rtp(kPeer, 8);
            Receive(Hex("80 C8 00 06 00 00 0B 0B 00 00 00 01 00 00 00 02 00 00 00 03 00 00 00 04 00 00 00 05") +
                    Hex("81 CA 00 02 00 00 0B 0B 01 01 61 00"));
            Run(3 * kS);
            KemRtcpSessionByeAll(s, nullptr);
            KemRtcpSessionDestruct(s);
        }
        // Measured against this round's start, as the allocator's counter runs on through all
        // rounds.
        const bool reached = alloc_.Allocations() - start >= n;
        alloc_.FailAt(0);
        EXPECT_EQ(alloc_.LiveBlocks(), 0u) << n;
        if (!reached)
        {
            // The whole exchange ran without reaching the failing allocation.
            EXPECT_GT(n, 40u);
            std::printf("allocation walk: %llu allocations\n", (unsigned long long)n - 1);
            break;
        }
        // Ends the walk if the number of allocations in the exchange should ever grow without
        // bound.
        ASSERT_LT(n, 1000u);
    }
    KemStringDestruct(&cname);
}

} // namespace
