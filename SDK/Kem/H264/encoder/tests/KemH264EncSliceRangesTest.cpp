// Picture driver bookkeeping: moving slice-thread ranges towards the faster threads, the packet
// overhead estimate of large pictures, the deblocking offsets by QP and the intra-refresh cycle.
#include <gtest/gtest.h>

#include <vector>

#include "H264/encoder/KemH264EncSliceRanges.h"
#include "H264/common/KemH264MbRecord.h"

namespace
{

// The boundary between two ranges moves by half a row of 40 macroblocks, so every nonzero move is
// 20. Neighbouring ranges have to stay gapless: last[i] + 1 equals first[i + 1] before and after
// each call, and the outer ends 0 and 1199 don't move. When the slowest and the fastest thread
// aren't neighbours, every boundary between them moves. In the "shift back" case 300, 600 and 900
// become 280, 580 and 880, so the middle ranges keep their 300 macroblocks and only the two ends
// change size.
TEST(KemH264EncSliceRanges, BalancingMovesHalfARowTowardsTheFasterThread)
{
    struct Case
    {
        const char* name;
        uint32_t n;
        std::vector<uint32_t> first, last;
        std::vector<uint64_t> elapsed;
        uint32_t moved;
        std::vector<uint32_t> firstAfter, lastAfter;
    } cases[] = {
        {"thread 0 slower", 2, {0, 600}, {599, 1199}, {200, 100}, 20, {0, 580}, {579, 1199}},
        {"thread 1 slower", 2, {0, 600}, {599, 1199}, {100, 200}, 20, {0, 620}, {619, 1199}},
        {"tie", 2, {0, 600}, {599, 1199}, {100, 100}, 0, {0, 600}, {599, 1199}},
        {"faster range at its 60 % limit", 2, {0, 480}, {479, 1199}, {200, 100}, 0, {0, 480}, {479, 1199}},
        {"slowest range too short", 2, {0, 21}, {20, 1199}, {200, 100}, 0, {0, 21}, {20, 1199}},
        {"four threads, faster before",
         4,
         {0, 300, 600, 900},
         {299, 599, 899, 1199},
         {50, 90, 70, 60},
         20,
         {0, 320, 600, 900},
         {319, 599, 899, 1199}},
        {"four threads, shift back",
         4,
         {0, 300, 600, 900},
         {299, 599, 899, 1199},
         {90, 70, 60, 50},
         20,
         {0, 280, 580, 880},
         {279, 579, 879, 1199}},
    };
    // The cases are taken by non-const reference because the call rewrites first and last in
    // place.
    for (Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.moved, KemH264BalanceSliceRanges(c.first.data(), c.last.data(), c.elapsed.data(), c.n, 40, 30));
        EXPECT_EQ(c.firstAfter, c.first);
        EXPECT_EQ(c.lastAfter, c.last);
    }

    // Thread 0 staying slower: thread 1 grows picture by picture up to 720 macroblocks.
    uint32_t first[2] = {0, 600}, last[2] = {599, 1199};
    // The timings stay fixed, so only the size limit can end the loop: (600 - 480) / 20 gives six
    // moves, and the seventh call returns 0.
    const uint64_t elapsed[2] = {300, 100};
    uint32_t pictures = 0;
    while (KemH264BalanceSliceRanges(first, last, elapsed, 2, 40, 30))
        ++pictures;
    EXPECT_EQ(6u, pictures);
    EXPECT_EQ(480u, first[1]);
    EXPECT_EQ(479u, last[0]);
}

// The estimate is (slices + packets - threads) * overhead, with bytes / bufferSize + 1 packets
// when split is set: 5000 / 1200 + 1 = 5, so (6 + 5 - 2) * 20 = 180. In the last case the threads
// outnumber the slices, and the result has to be 0, not a wrapped unsigned difference.
TEST(KemH264EncSliceRanges, PacketOverheadCountsEveryPacket)
{
    struct Case
    {
        uint32_t bytes, bufferSize, n;
        bool split;
        uint32_t slices, overhead, estimate;
    } cases[] = {
        {300000, 1000, 1, true, 310, 20, (310 + 301 - 1) * 20}, // 301 packets, more than 8 bits hold
        {5000, 1200, 2, true, 6, 20, (6 + 5 - 2) * 20},
        {5000, 1200, 2, false, 5, 20, (5 + 2 - 2) * 20},
        {5000, 0, 1, true, 1, 20, 20}, // no buffer size: one packet
        {0, 1000, 4, true, 2, 20, 0},  // fewer slices than threads (a job failed): nothing
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.estimate, KemH264PacketOverheadEstimate(c.bytes, c.bufferSize, c.n, c.split, c.slices, c.overhead))
            << c.bytes << " / " << c.bufferSize;
}

TEST(KemH264EncSliceRanges, DeblockingOffsetsByQp)
{
    // The pairs sit on the edges of the curve: zero up to 19, a slow climb to the plateau of 6
    // from 35 to 45, then one less per QP until 51 is back at zero. QPs outside 0 to 51 also give
    // zero.
    const int32_t expected[][2] = {{-3, 0}, {0, 0},  {19, 0}, {20, 1}, {23, 2}, {34, 5},
                                   {35, 6}, {45, 6}, {46, 5}, {50, 1}, {51, 0}, {60, 0}};
    for (const auto& e : expected)
        EXPECT_EQ(e[1], KemH264SliceDeblockingOffset(e[0])) << e[0];
}

TEST(KemH264EncSliceRanges, IntraRefreshCycle)
{
    constexpr uint32_t kMbs = 396;
    std::vector<KemH264MbRecord> records(kMbs);
    for (KemH264MbRecord& r : records)
        r.kind = KemH264MbKindInter;
    records[16].kind = KemH264MbKindIntra4x4;
    records[30].kind = KemH264MbKindSkip;
    // All refresh flags start at 1, so a flag the update fails to clear shows up in the loop
    // below.
    std::vector<uint8_t> refresh(kMbs, 1), demand(kMbs, 0);
    demand[7] = 1;
    demand[8] = 1;
    records[8].kind = KemH264MbKindIntra16x16;
    uint32_t phase = 0;
    KemH264UpdateIntraRefresh(records.data(), kMbs, 10, &phase, refresh.data(), demand.data());
    // The phase advances before it is used: 396 mod 10 = 6, and the next call gives (6 + 396) mod
    // 10 = 2.
    EXPECT_EQ(6u, phase);
    for (uint32_t i = 0; i < kMbs; ++i)
    {
        const bool want = (i % 10 == 6 && i != 16) || i == 7; // 16 is intra already; 7 on demand
        EXPECT_EQ(want ? 1 : 0, refresh[i]) << i;
    }
    // A demand is used up once its macroblock has been flagged for refresh.
    EXPECT_EQ(0, demand[7]);
    EXPECT_EQ(1, demand[8]); // an intra macroblock keeps its demand
    // The demand map is optional. The flags of the previous phase have to go, so 6 is cleared
    // while 2 and 392 are set.
    KemH264UpdateIntraRefresh(records.data(), kMbs, 10, &phase, refresh.data(), nullptr);
    EXPECT_EQ(2u, phase);
    EXPECT_EQ(1, refresh[2]);
    EXPECT_EQ(0, refresh[6]);
    EXPECT_EQ(1, refresh[392]);
    // Step 0: refresh off, nothing touched.
    KemH264UpdateIntraRefresh(records.data(), kMbs, 0, &phase, refresh.data(), nullptr);
    EXPECT_EQ(2u, phase);
    EXPECT_EQ(1, refresh[2]);
}

} // namespace
