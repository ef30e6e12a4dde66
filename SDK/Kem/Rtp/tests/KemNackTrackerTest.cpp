/*
 * Tests the tracker that keeps a sliding window of 16-bit RTP sequence numbers and notes which
 * arrived and which were asked for again. Tests feed it through Receive and Request, then Build
 * turns the open requests into NACK subpackets and returns them as text: the first number, then a
 * hex mask of the 16 numbers after it. The tracker and the packet draw on one counting allocator,
 * so a block left behind shows up in TearDown.
 */
#include <gtest/gtest.h>

#include <string>

#include "Os/KemOs.h"
#include "Os/testing/KemTestAllocator.h"
#include "Rtp/KemNackTracker.h"
#include "Rtp/KemRtcpPacket.h"
#include "Rtp/KemRtp.h"
#include "Rtp/testing/KemRtcpSessionTestSupport.h"

namespace
{

class NackTrackerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(KemOsInitialize());
        ASSERT_TRUE(KemRtpInitialize());
        ASSERT_TRUE(KemNackTrackerConstruct(&t_, 64, alloc_.get()));
        KemRtcpPacketConstruct(&out_, alloc_.get());
    }
    void TearDown() override
    {
        // Both objects must go before the counters are read, because their blocks come from alloc_
        // and would still count as live.
        KemRtcpPacketDestruct(&out_);
        KemNackTrackerDestruct(&t_);
        EXPECT_EQ(alloc_.LiveBlocks(), 0u);
        EXPECT_EQ(alloc_.BadFrees(), 0u);
        KemOsUninitialize();
    }
    // Drops the tracker's result, so a test that expects a refusal calls the tracker directly.
    void Receive(std::initializer_list<int> seqs)
    {
        for (int s : seqs)
            KemNackTrackerPacketReceived(&t_, (uint16_t)s);
    }
    void Request(std::initializer_list<int> seqs)
    {
        for (int s : seqs)
            EXPECT_TRUE(KemNackTrackerSendNack(&t_, (uint16_t)s)) << s;
    }
    // The NACK subpackets one build emits.
    std::string Build()
    {
        // out_ lives as long as the test and subpackets are appended to it, so without this a
        // second build would also show those of the first.
        KemRtcpPacketClear(&out_);
        EXPECT_TRUE(KemNackTrackerAppendNackPackets(&t_, 1, 2, &out_));
        std::string s;
        for (uint32_t i = 0; i < KemRtcpPacketGetCount(&out_); ++i)
        {
            const KemRtcpSubpacket* r = KemRtcpPacketAt(&out_, i);
            EXPECT_EQ(r->nack.senderSsrc, 1u);
            EXPECT_EQ(r->nack.mediaSsrc, 2u);
            s += (i ? " " : "") + kem_rtcp_test::Describe(r);
        }
        return s;
    }

    KemTestAllocator alloc_;
    KemNackTracker t_;
    KemRtcpPacket out_;
};

TEST_F(NackTrackerTest, RequestsAreRepeatedUntilTheyArriveAndCountedOnce)
{
    Receive({100, 101, 104});
    Request({102, 103});
    EXPECT_EQ(t_.needed, 2u);
    EXPECT_TRUE(KemNackTrackerIsActive(&t_));
    // Mask bit 0 is the number right after the first, so 103 rides along with 102 as 0001.
    // Building does not settle a request: the next build repeats it, and nackCount stays at 2
    // because it counts numbers, not sendings.
    EXPECT_EQ(Build(), "NACK102+0001");
    EXPECT_EQ(t_.nackCount, 2u);
    EXPECT_EQ(Build(), "NACK102+0001");
    EXPECT_EQ(t_.nackCount, 2u);
    // Already received, already asked for: nothing changes.
    EXPECT_TRUE(KemNackTrackerSendNack(&t_, 101));
    EXPECT_TRUE(KemNackTrackerSendNack(&t_, 103));
    EXPECT_EQ(t_.needed, 2u);
    Receive({102});
    EXPECT_EQ(Build(), "NACK103+0000");
    EXPECT_FALSE(KemNackTrackerIsPending(&t_, 102));
    EXPECT_TRUE(KemNackTrackerIsPending(&t_, 103));
    EXPECT_TRUE(KemNackTrackerClearNack(&t_, 103));
    EXPECT_EQ(Build(), "");
    EXPECT_FALSE(KemNackTrackerIsActive(&t_));
}

TEST_F(NackTrackerTest, RunsOfSixteenShareOneSubpacket)
{
    Receive({199});
    Request({200, 216, 217, 230});
    // 216 is 200 + 16, the last number the mask reaches (bit 15, 8000). 217 has to open a new
    // subpacket, where 230 is 13 further on (bit 12, 1000).
    EXPECT_EQ(Build(), "NACK200+8000 NACK217+1000");
    KemNackTrackerReset(&t_);
    Request({200, 230});
    EXPECT_EQ(Build(), "NACK200+0000 NACK230+0000");
}

TEST_F(NackTrackerTest, TheWindowDropsOldRequestsAndResetsOnAJumpPastIt)
{
    Receive({1000});
    // With 1000 as the latest, a window of 64 covers 937..1000, so 900 is refused as an arrival
    // and as a request.
    EXPECT_FALSE(KemNackTrackerPacketReceived(&t_, 900));
    EXPECT_FALSE(KemNackTrackerSendNack(&t_, 900));
    Request({1020, 1036, 1037});
    // A request ahead of the latest number moves the window as an arrival does: 1100 - 63 = 1037,
    // so 1020 and 1036 fall out and 1037 just stays.
    Request({1100}); // window 1037..1100
    EXPECT_EQ(t_.needed, 2u);
    EXPECT_EQ(Build(), "NACK1037+0000 NACK1100+0000");
    // A packet after the whole window empties the tracker.
    Receive({3000});
    EXPECT_EQ(t_.needed, 0u);
    EXPECT_EQ(t_.nackCount, 0u);
    EXPECT_EQ(t_.received, 1u);
    EXPECT_EQ(t_.latest, 3000);
}

TEST_F(NackTrackerTest, ClearsCutToTheWindow)
{
    Receive({1000});
    Request({990, 995, 999});
    Receive({1001});
    Request({1003});
    EXPECT_TRUE(KemNackTrackerClearRange(&t_, 990, 1005)); // clears 990..1003 as far as asked for
    EXPECT_EQ(t_.needed, 0u);
    Request({950, 960, 970});
    // The bound itself is kept: 950 goes, 960 stays, and 970 is mask bit 9 (0200).
    EXPECT_TRUE(KemNackTrackerClearBefore(&t_, 960));
    EXPECT_EQ(Build(), "NACK960+0200");
    EXPECT_TRUE(KemNackTrackerClearNack(&t_, 5)); // outside the window: ignored
}

TEST_F(NackTrackerTest, LossFractionAcrossTheWrap)
{
    // 65530 to 3 spans ten numbers across the wrap and only 65534 is absent. The fraction is
    // scaled to 32 bits and cut: 2^32 / 10 = 429496729.6. No request is needed for a number to
    // count as lost.
    for (int s : {65530, 65531, 65532, 65533, 65535, 0, 1, 2, 3})
        Receive({s});
    EXPECT_EQ(KemNackTrackerGetLossFraction(&t_), 429496729u); // 1 of 10
}

TEST_F(NackTrackerTest, ResizingKeepsTheMostRecentNumbersAndTheirCounts)
{
    KemNackTracker fresh;
    ASSERT_TRUE(KemNackTrackerConstruct(&fresh, 8, alloc_.get()));
    EXPECT_TRUE(KemNackTrackerSetSize(&fresh, 16));
    EXPECT_EQ(KemNackTrackerGetSize(&fresh), 16u);
    KemNackTrackerDestruct(&fresh);

    Receive({10, 11});
    Request({12});
    Receive({13});
    Request({14, 15});
    // Shrinking to 3 keeps 13, 14, 15: one received, two asked for.
    ASSERT_TRUE(KemNackTrackerSetSize(&t_, 3));
    EXPECT_EQ(t_.needed, 2u);
    EXPECT_EQ(t_.received, 1u);
    EXPECT_EQ(t_.earliest, 13);
    EXPECT_EQ(Build(), "NACK14+0001");
    // Growing keeps all three and invents nothing before them.
    ASSERT_TRUE(KemNackTrackerSetSize(&t_, 64));
    EXPECT_EQ(t_.needed, 2u);
    EXPECT_EQ(t_.received, 1u);
    // 12 was still open before the shrink to 3 dropped it, so growing again must not bring it
    // back.
    EXPECT_FALSE(KemNackTrackerIsPending(&t_, 12));
    EXPECT_EQ(Build(), "NACK14+0001");
    Receive({14, 15});
    EXPECT_FALSE(KemNackTrackerIsActive(&t_));
    EXPECT_FALSE(KemNackTrackerSetSize(&t_, 0));
    EXPECT_FALSE(KemNackTrackerSetSize(&t_, KEM_NACK_TRACKER_MAX_SIZE + 1));
}

TEST_F(NackTrackerTest, ConstructionWalksEveryAllocationFailure)
{
    for (uint64_t n = 1;; ++n)
    {
        // Makes the n-th allocation fail, with n rising until construction succeeds. A failed
        // construction is not destructed here, so it must free what it took, or TearDown finds
        // live blocks.
        alloc_.FailAt(n);
        KemNackTracker t;
        const bool built = KemNackTrackerConstruct(&t, 100, alloc_.get()) != nullptr;
        if (built)
        {
            KemNackTracker copy;
            alloc_.FailAt(1);
            EXPECT_EQ(KemNackTrackerConstructCopy(&copy, &t), nullptr);
            alloc_.FailAt(1);
            // A failed resize must leave the tracker usable at its old size.
            EXPECT_FALSE(KemNackTrackerSetSize(&t, 200));
            EXPECT_EQ(KemNackTrackerGetSize(&t), 100u);
            alloc_.FailAt(0);
            KemNackTrackerDestruct(&t);
            break;
        }
        // Bounds the loop, so a constructor that keeps failing ends the test.
        ASSERT_LT(n, 10u);
    }
}

} // namespace
