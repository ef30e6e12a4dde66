// The rate shaper in virtual time: the test thread executes the timer manager, so every
// wake-up happens at a known time. Pacing, polling at bandwidth 0, drop levels, thinning,
// capacity, stop and flush, the congestion lines, the delay histograms, watched thresholds
// and a send callback that destroys the shaper.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "KemRateShaperTestSupport.h"
#include "Os/testing/KemTestAllocator.h"
#include "RateShaper/KemRateShaper.h"
#include "RateShaper/KemRateShaperInternal.h"

namespace
{
using namespace rate_shaper_test;
const KemTime kMs = KEM_TIME_NS_PER_MS;
const KemTime kUs = KEM_TIME_NS_PER_US;

// One delay threshold in milliseconds per drop category, falling from 200 for category 2 to 60 for
// category 7, so the highest category is shed first. Categories 0 and 1 have no limit.
KemRateShaperConfig VideoConfig(uint32_t capacity = 2000)
{
    return {capacity, {KEM_RATE_SHAPER_NEVER, KEM_RATE_SHAPER_NEVER, 200, 150, 120, 100, 80, 60}, 0, 2, 2000, 1};
}
// Data tolerates longer waits than video, 2500 ms down to 800 ms, and packets at or above the drop
// level are refused at the feed already.
KemRateShaperConfig DataConfig()
{
    return {4000, {KEM_RATE_SHAPER_NEVER, KEM_RATE_SHAPER_NEVER, 2500, 2000, 1800, 1600, 1200, 800}, 1, 2, 10000, 1};
}

// Counts lines, not occurrences: a line that holds the text twice adds 1.
size_t Containing(LogRecorder& log, const std::string& text)
{
    size_t n = 0;
    for (auto& l : log.Lines())
        n += l.find(text) != std::string::npos;
    return n;
}

// Holds a shaper together with its timer manager and virtual clock and records what the callbacks
// report. Packets are small integer ids disguised as owner pointers. The shaper keeps the address
// of this object as its callback context, so the object must stay where it was built.
class Shaper
{
public:
    explicit Shaper(const KemRateShaperConfig& config, KemAllocator* allocator = nullptr)
    {
        // The virtual clock is installed before the shaper is constructed, so no time of the real
        // clock gets into its state.
        KemRateShaperSetClock(clock.clock());
        EXPECT_TRUE(KemTimerManagerConstruct(&mgr, 16, 1, KemAllocatorGetDefault()));
        KemTimerManagerSetClock(&mgr, clock.clock());
        // With a failing allocator the construction may return null; alive then keeps the
        // destructor from touching s.
        alive = KemRateShaperConstruct(&s, &config, &mgr, this, &OnSend, &OnDrop, allocator) != nullptr;
        if (alive)
            KemRateShaperSetName(&s, "Video", 0);
        t0 = clock.Now();
    }
    ~Shaper()
    {
        // The shaper goes before the manager that runs its timer, and the clock is reset last
        // because the clock object dies with this fixture.
        if (alive)
            KemRateShaperDestruct(&s);
        KemTimerManagerDestruct(&mgr);
        KemRateShaperSetClock(nullptr);
    }
    bool Feed(int id, uint32_t bytes, uint32_t prio = 1, uint32_t category = 0, uint32_t stamp = 0)
    {
        // Noted before the feed, so the category is known even when the packet is refused or
        // dropped at once. Without a stamp each packet gets id + 1 and is a frame of its own; the
        // sequence number is the id and the source is 7.
        categories[id] = category;
        return KemRateShaperFeedPacket(&s, Owner(id), bytes, stamp ? stamp : (uint32_t)id + 1, (uint16_t)id, prio,
                                       category, 7);
    }
    // Executes every due wake-up, stepping the clock from expiry to expiry.
    KemTime Run(KemTime d) { return clock.AdvanceAndExecute(&mgr, d); }
    // A wake-up that comes at an exact time, however late.
    void WakeAt(KemTime t)
    {
        // Jumps in one step, so a wake-up that fell due on the way is executed late, at t. Run
        // would execute it at its own expiry.
        clock.Set(t);
        KemVirtualClock::ExecuteAll(&mgr);
    }
    KemTime Since() { return clock.Now() - t0; }

    KemVirtualClock clock;
    KemTimerManager mgr;
    KemRateShaper s;
    bool alive = false;
    KemTime t0 = 0;
    std::vector<std::pair<int, KemTime>> sent;
    std::vector<std::pair<int, KemTime>> dropped;
    std::map<int, uint32_t> categories;
    // Ids start at 0, so -1 matches no packet.
    int destroyOnSend = -1;
    std::function<void(int)> onSend; // after the pop, before the release's statistics

private:
    // The offset of 1 keeps packet 0 from becoming a null owner.
    static void* Owner(int id) { return reinterpret_cast<void*>((intptr_t)id + 1); }
    static int Id(void* owner) { return (int)(reinterpret_cast<intptr_t>(owner) - 1); }
    static bool OnSend(void* context, void* owner, uint32_t, uint32_t)
    {
        auto* self = static_cast<Shaper*>(context);
        self->sent.emplace_back(Id(owner), self->clock.Now());
        if (self->onSend)
            self->onSend(Id(owner));
        if (Id(owner) == self->destroyOnSend)
        {
            // Destroys the shaper from inside its own callback. Afterwards only members of the
            // fixture are touched, and clearing alive prevents a second destruct.
            KemRateShaperDestruct(&self->s);
            self->alive = false;
        }
        return true;
    }
    static void OnDrop(void* context, void* owner)
    {
        auto* self = static_cast<Shaper*>(context);
        self->dropped.emplace_back(Id(owner), self->clock.Now());
    }
};

TEST(KemRateShaperTest, TenPacketsLeaveOnePerTurn)
{
    Shaper sh(VideoConfig());
    // 1250 bytes are 10,000 bits, which take 10 ms at 1,000,000 bits per second.
    KemRateShaperSetAvailableBandwidth(&sh.s, 1000000);
    for (int i = 0; i < 10; ++i)
        ASSERT_TRUE(sh.Feed(i, 1250));
    sh.Run(200 * kMs);
    ASSERT_EQ(sh.sent.size(), 10u);
    // An idle shaper sends the first packet at once; only the following ones wait for their turn.
    EXPECT_EQ(sh.sent[0].second, sh.t0);
    for (size_t i = 1; i < 10; ++i)
    {
        // Each turn is 10 ms of bandwidth; the timer is set 50 µs before it, never earlier.
        EXPECT_EQ(sh.sent[i].second, sh.t0 + (KemTime)i * 10 * kMs - 50 * kUs) << i;
        EXPECT_EQ(sh.sent[i].first, (int)i);
    }
    EXPECT_TRUE(sh.dropped.empty());
}

TEST(KemRateShaperTest, LateWakeUpCatchesUp)
{
    Shaper sh(VideoConfig());
    KemRateShaperSetAvailableBandwidth(&sh.s, 1000000);
    for (int i = 0; i < 6; ++i)
        sh.Feed(i, 1250);
    // Executes what is due now without moving the clock, which sends packet 0.
    sh.Run(0);
    ASSERT_EQ(sh.sent.size(), 1u);
    sh.WakeAt(sh.t0 + 30 * kMs); // the turn of packet 1 was at 10 ms
    // By 30 ms the turns at 10, 20 and 30 ms have all come, so packets 1 to 3 leave in a single
    // wake-up.
    ASSERT_EQ(sh.sent.size(), 4u);
    for (size_t i = 1; i < 4; ++i)
        EXPECT_EQ(sh.sent[i].second, sh.t0 + 30 * kMs);
    sh.Run(100 * kMs);
    ASSERT_EQ(sh.sent.size(), 6u);
    // The late wake-up does not shift the schedule: packet 4 keeps its turn at 40 ms counted from
    // t0, not from the delayed sends.
    EXPECT_EQ(sh.sent[4].second, sh.t0 + 40 * kMs - 50 * kUs);
    EXPECT_EQ(sh.sent[5].second, sh.t0 + 50 * kMs - 50 * kUs);
}

// A long sleep is watched in 10 ms polls; a poll that lands exactly on the packet's turn
// sends it instead of arming the timer for the same instant again (which never ends in
// virtual time).
TEST(KemRateShaperTest, WatchedSleepEndsOnAPollAtTheTurn)
{
    Shaper sh(VideoConfig());
    KemRateShaperSetAvailableBandwidth(&sh.s, 50000); // 1,250 bytes take 200 ms
    for (int i = 0; i < 3; ++i)
        sh.Feed(i, 1250);
    sh.Run(1000 * kMs);
    ASSERT_EQ(sh.sent.size(), 3u);
    for (size_t i = 1; i < 3; ++i)
    {
        // The gap may differ from 200 ms by one poll of 10 ms either way.
        KemTime gap = sh.sent[i].second - sh.sent[i - 1].second;
        EXPECT_GE(gap, 190 * kMs) << i;
        EXPECT_LE(gap, 210 * kMs) << i;
    }
}

TEST(KemRateShaperTest, BandwidthZeroPollsUntilRaised)
{
    LogRecorder log("KemRateShaperTimer");
    Shaper sh(VideoConfig());
    KemRateShaperSetAvailableBandwidth(&sh.s, 0);
    sh.Feed(0, 1250);
    KemTime next = sh.Run(0);
    // With no bandwidth there is no turn to compute, so the shaper looks again after a 10 ms poll,
    // less the usual 50 µs.
    EXPECT_EQ(next, sh.t0 + 10 * kMs - 50 * kUs);
    // Leaves out the wake-up at t0, so that only the polls are counted. The first comes at 9.95
    // ms, and ten of them fit into the next 100 ms.
    log.Clear();
    sh.Run(100 * kMs);
    EXPECT_TRUE(sh.sent.empty());
    EXPECT_EQ(Containing(log, "Timer wake-up"), 10u);
    KemTime raised = sh.clock.Now();
    KemRateShaperSetAvailableBandwidth(&sh.s, 1000000);
    // Nothing is fed after the raise; the packet leaves because the next poll, at most 10 ms away,
    // sees the new bandwidth.
    sh.Run(20 * kMs);
    ASSERT_EQ(sh.sent.size(), 1u);
    EXPECT_LE(sh.sent[0].second - raised, 10 * kMs);
}

TEST(KemRateShaperTest, DropLevelFallsAndRises)
{
    LogRecorder log("KemRateShaperDrop");
    Shaper sh(VideoConfig());
    KemRateShaperSetAvailableBandwidth(&sh.s, 100000); // one 125-byte packet per 10 ms
    int id = 0;
    KemTime lowered = 0;
    // Each step feeds 375 bytes while only 125 can leave, so the queue and its delay keep growing.
    for (int step = 0; step < 100 && !lowered; ++step)
    {
        sh.Feed(id++, 125, 1, 0);
        sh.Feed(id++, 125, 1, 0);
        sh.Feed(id++, 125, 1, 7);
        sh.Run(10 * kMs);
        // The level is the lowest category being shed: 8 sheds nothing, 7 sheds category 7 only.
        if (KemRateShaperGetDropLevel(&sh.s) == 7)
            lowered = sh.clock.Now();
    }
    ASSERT_NE(lowered, 0);
    KemTime firstShed = 0;
    // Drops are recorded in time order, so the first match is the earliest. Single packets over
    // their threshold are shed before the level falls, which happens only after the delay has
    // stayed too high for a while.
    for (auto& d : sh.dropped)
        if (sh.categories[d.first] == 7)
        {
            firstShed = d.second;
            break;
        }
    ASSERT_NE(firstShed, 0);
    // The 60 ms threshold of category 7 was exceeded from the first shed on.
    EXPECT_GT(lowered - firstShed, 250 * kMs);
    // The loop looks at the level once per 10 ms step, so the change can be noticed somewhat after
    // the 250 ms.
    EXPECT_LE(lowered - firstShed, 270 * kMs);
    EXPECT_EQ(Containing(log, "Drop level set to 7, "), 1u);
    EXPECT_EQ(Containing(log, "packets erased from queue 1"), 1u);
    // Lowering the level must have found category-7 packets to erase; a count of 0 would mean that
    // the queue was not searched properly.
    EXPECT_EQ(Containing(log, "Drop level set to 7, 0 packets"), 0u);
    // Every category-7 packet still queued was erased: none is sent from now on.
    size_t sentBefore = sh.sent.size();

    // Only category-2 packets now, one per 20 ms: the queue drains, the delay falls below 60 ms
    // and after 250 ms more the level rises again.
    KemTime below = 0, raised = 0;
    for (int step = 0; step < 300 && !raised; ++step)
    {
        // Measures how long the oldest packet has waited and keeps only the first moment below 60
        // ms, where the 250 ms for raising the level start.
        if (!below && KemRateShaperGetQueueDelay(&sh.s, 1, 1, 0, sh.clock.Now()) < 60)
            below = sh.clock.Now();
        // 125 bytes per 20 ms use half of the bandwidth, so the backlog shrinks by one packet
        // every other step. Category 2 has a limit of 200 ms and is not touched by drop level 7.
        if (step % 2 == 0)
            sh.Feed(id++, 125, 1, 2);
        sh.Run(10 * kMs);
        if (KemRateShaperGetDropLevel(&sh.s) == 8)
            raised = sh.clock.Now();
    }
    ASSERT_NE(below, 0);
    ASSERT_NE(raised, 0);
    EXPECT_GT(raised - below, 250 * kMs);
    EXPECT_LE(raised - below, 290 * kMs);
    // Only the packets sent after the level fell are checked; category 7 could still leave before
    // that.
    for (size_t i = sentBefore; i < sh.sent.size(); ++i)
        EXPECT_NE(sh.categories[sh.sent[i].first], 7u);
    // Categories 0 and 1 are never shed.
    for (auto& d : sh.dropped)
        EXPECT_GE(sh.categories[d.first], 2u);
}

TEST(KemRateShaperTest, OverfullQueueIsThinnedOfCategoriesTwoAndUp)
{
    for (uint32_t prio : {0u, 1u, 2u})
    {
        SCOPED_TRACE(prio);
        LogRecorder log("KemRateShaperClean");
        // A capacity of 10 lets a single packet move the fill by 10 %.
        Shaper sh(VideoConfig(10));
        // With bandwidth 0 and no Run no packet leaves, so the fill depends on the feeds alone.
        KemRateShaperSetAvailableBandwidth(&sh.s, 0);
        // Nine packets of categories 2 to 7, all of them open to thinning.
        for (int i = 0; i < 9; ++i)
            ASSERT_TRUE(sh.Feed(i, 100, prio, 2 + i % 6));
        EXPECT_TRUE(sh.Feed(9, 100, prio, 0)); // fill 90 % > 80 %: NORM and HIGH are thinned first
        EXPECT_FALSE(sh.Feed(10, 100, prio, 0)); // erased records keep their slots
        uint32_t packets = 0, bytes = 0, perMille = 0;
        // The packet count includes erased records until they are popped, while the byte count
        // covers only live packets. After thinning that is 10 records but just the 100 bytes of
        // packet 9; queue 0 still has all 1000 bytes.
        EXPECT_EQ(KemRateShaperGetQueueFill(&sh.s, prio, &perMille, &packets, &bytes), 100u);
        EXPECT_EQ(packets, 10u);
        bool thinned = prio != 0;
        EXPECT_EQ(bytes, thinned ? 100u : 1000u);
        EXPECT_EQ(Containing(log, "Queue " + std::to_string(prio) + " thinned, 9 packets removed"), thinned ? 1u : 0u);
        KemRateShaperSetAvailableBandwidth(&sh.s, 1000000);
        sh.Run(200 * kMs);
        // The erased records are skipped when their slots are popped, so only packet 9 is sent;
        // the other nine went to the drop callback.
        EXPECT_EQ(sh.sent.size(), thinned ? 1u : 10u);
        EXPECT_EQ(sh.dropped.size(), thinned ? 9u : 0u);
        if (thinned && !sh.sent.empty())
        {
            EXPECT_EQ(sh.sent[0].first, 9);
        }
    }
}

TEST(KemRateShaperTest, FeedRefusals)
{
    LogRecorder drop("KemRateShaperDrop");
    LogRecorder feed("KemRateShaperFeed");
    {
        Shaper sh(VideoConfig());
        KemRateShaperSetAvailableBandwidth(&sh.s, 0);
        // Fills the queue exactly to its capacity with category 0, which thinning may not remove,
        // so the next feed overflows.
        for (int i = 0; i < 2000; ++i)
            ASSERT_TRUE(sh.Feed(i, 1200)) << i;
        EXPECT_FALSE(sh.Feed(2000, 1200));
        EXPECT_EQ(Containing(drop, "[Video] Video :  Drop (overflow): len 1200, seq# 2000, srcId 7, prio 1"), 1u);
        // Valid categories are 0 to 7.
        EXPECT_FALSE(sh.Feed(2001, 100, 2, 8));
        EXPECT_EQ(Containing(feed, "ERROR:[Video] Video :  Invalid drop category 8"), 1u);
    }
    {
        // Drop at feed (the data configuration): a NORM packet at or above the drop level is
        // refused, one below it is queued; without it (video) the same packet is queued.
        for (bool data : {true, false})
        {
            Shaper sh(data ? DataConfig() : VideoConfig());
            KemRateShaperSetAvailableBandwidth(&sh.s, 0);
            // Sets the level directly instead of building up 250 ms of excess delay.
            sh.s.dropLevel.store(5);
            EXPECT_EQ(sh.Feed(1, 100, 1, 5), !data);
            EXPECT_TRUE(sh.Feed(2, 100, 1, 4));
            EXPECT_TRUE(sh.Feed(3, 100, 2, 7)); // HIGH has no feed-time rule
        }
    }
}

TEST(KemRateShaperTest, StopAndFlushHandEveryPacketToDrop)
{
    for (bool flush : {false, true})
    {
        SCOPED_TRACE(flush);
        Shaper sh(VideoConfig());
        KemRateShaperSetAvailableBandwidth(&sh.s, 0);
        // Spreads the packets over all three queues.
        for (int i = 0; i < 5; ++i)
            sh.Feed(i, 100, i % 3, i % 2);
        sh.Run(0);
        if (flush)
            KemRateShaperFlush(&sh.s);
        else
            KemRateShaperStop(&sh.s);
        // Both calls make the shaper refuse packets until it is started again.
        EXPECT_FALSE(sh.Feed(10, 100));
        // Flush hands the queued packets over before it returns; Stop leaves them to the next
        // wake-up.
        EXPECT_EQ(sh.dropped.size(), flush ? 5u : 0u);
        sh.Run(20 * kMs);
        // Still 5 after a further wake-up: the refused packet 10 never reaches the drop callback,
        // so on a refusal the feeder has to deal with its packet itself.
        EXPECT_EQ(sh.dropped.size(), 5u);
        EXPECT_TRUE(sh.sent.empty());
        KemRateShaperStart(&sh.s);
        KemRateShaperSetAvailableBandwidth(&sh.s, 1000000);
        EXPECT_TRUE(sh.Feed(11, 100));
        sh.Run(20 * kMs);
        ASSERT_EQ(sh.sent.size(), 1u);
        EXPECT_EQ(sh.sent[0].first, 11);
    }
}

TEST(KemRateShaperTest, CongestionWarnedOnceEachWay)
{
    LogRecorder log("KemRateShaper");
    Shaper sh(VideoConfig());
    KemRateShaperSetAvailableBandwidth(&sh.s, 0);
    sh.Feed(0, 100);
    // The delay keeps growing through many polls, but the warning is written only when the state
    // changes.
    sh.Run(1200 * kMs);
    EXPECT_EQ(Containing(log, "WARNING:[Video] Video :   Congestion: delay "), 1u);
    KemRateShaperSetAvailableBandwidth(&sh.s, 1000000);
    for (int i = 1; i < 80; ++i)
    {
        // 100 bytes take 0.8 ms at this bandwidth, so each packet leaves within its own 10 ms step
        // and no new backlog arises.
        sh.Feed(i, 100);
        sh.Run(10 * kMs);
    }
    // Packet 0 from the congested phase and the 79 fed here.
    EXPECT_EQ(sh.sent.size(), 80u);
    EXPECT_EQ(Containing(log, "WARNING:[Video] Video :   Congestion: delay "), 1u);
    EXPECT_EQ(Containing(log, "WARNING:[Video] Video :   Congestion cleared: delay 0 ms"), 1u);
}

TEST(KemRateShaperTest, DelayHistograms)
{
    // A bucket starts at a power of two from 4 upwards; 0 to 3 share the first one and the last
    // has no upper end. 4095 therefore belongs to 2048 and 5000 to 4096.
    const struct
    {
        uint32_t ms, start;
    } buckets[] = {{0, 0}, {3, 0}, {4, 4}, {7, 4}, {8, 8}, {4095, 2048}, {4096, 4096}, {5000, 4096}};
    for (auto& b : buckets)
        EXPECT_EQ(KemRateShaperDelayBucketStart(b.ms), b.start) << b.ms;

    LogRecorder stats("KemRateShaperDelayStats");
    LogRecorder timer("KemRateShaperTimer");
    KemRateShaperDelayStats ds;
    EXPECT_FALSE(KemRateShaperGetDelayStats(&ds));
    KemRateShaperEnableDelayStats(true);
    // The statistics are shared by all shapers, so what earlier ones left is cleared first.
    KemRateShaperClearDelayStats();
    {
        Shaper sh(VideoConfig());
        KemRateShaperSetAvailableBandwidth(&sh.s, 1000000);
        sh.Feed(0, 1250);
        sh.Feed(1, 1250);
        sh.Run(0); // the first packet is sent: the table is printed and cleared
        EXPECT_EQ(Containing(stats, "txQueue"), 1u);
        // Packet 1 was due at 9.95 ms and is woken 5000 ms after that, which gives a skew of 5000.
        sh.WakeAt(sh.t0 + 10 * kMs - 50 * kUs + 5000 * kMs); // 5 s late
        ASSERT_TRUE(KemRateShaperGetDelayStats(&ds));
        // Starts run 0, 4, 8 and so on, doubling up to 4096, so index 11 is the open last bucket.
        // The first packet's values were cleared with the printed table, which leaves one entry.
        EXPECT_EQ(ds.timerSkew.buckets[11], 1u);
        EXPECT_EQ(ds.timerSkew.max, 5000u);
        // Packet 1 waited 5009.95 ms, again beyond 4096.
        EXPECT_EQ(ds.queueDelay.buckets[11], 1u);
        EXPECT_EQ(KemRateShaperGetMaxTimerSkew(), 5000u);
        EXPECT_EQ(Containing(timer, "WARNING:[Video] Video :  Timer delay: scheduled"), 1u);
    }
    // The switch is not tied to a shaper and would stay on for the tests that follow.
    KemRateShaperEnableDelayStats(false);
    EXPECT_EQ(KemRateShaperGetMaxTimerSkew(), 0u);
}

TEST(KemRateShaperTest, WatchedFramesThreshold)
{
    Shaper sh(VideoConfig());
    std::vector<std::pair<uint32_t, bool>> calls;
    // Asks for a call when queue 1 holds two frames. The callback has no captures, so the vector
    // reaches it through the data pointer.
    KemRateShaperRegisterThreshold(
        &sh.s, 1, 2,
        [](void* data, uint32_t type, bool crossed) {
            static_cast<std::vector<std::pair<uint32_t, bool>>*>(data)->emplace_back(type, crossed);
        },
        &calls);
    KemRateShaperSetAvailableBandwidth(&sh.s, 0);
    // Packets with the same stamp form one frame, so these two do not reach the threshold.
    sh.Feed(0, 100, 1, 0, 5);
    sh.Feed(1, 100, 1, 0, 5);
    EXPECT_TRUE(calls.empty());
    sh.Feed(2, 100, 1, 0, 6); // a second frame
    EXPECT_TRUE(KemRateShaperIsThresholdReached(&sh.s, 1, 2));
    // The callback runs inside the feed, before any wake-up.
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0], std::make_pair(1u, true));
    KemRateShaperSetAvailableBandwidth(&sh.s, 100000000);
    sh.Run(10 * kMs);
    // Down to one frame, then the emptied queue notifies "not crossed" once more.
    EXPECT_EQ(calls, (std::vector<std::pair<uint32_t, bool>>{{1, true}, {1, false}, {1, false}}));
    KemRateShaperResetThreshold(&sh.s, 3);
    // Emptying the queue caused a call above; after the reset the same event must add none.
    sh.Feed(3, 100, 1, 0, 7);
    sh.Run(10 * kMs);
    EXPECT_EQ(calls.size(), 3u);
}

TEST(KemRateShaperTest, SendCallbackDestroysTheShaper)
{
    Shaper sh(VideoConfig());
    KemRateShaperSetAvailableBandwidth(&sh.s, 100000000);
    for (int i = 0; i < 5; ++i)
        sh.Feed(i, 100);
    // Packet 0 leaves normally, and the shaper is destroyed while packet 1 is being sent. The
    // destruct then has to hand packets 2 to 4 to the drop callback, and the send loop must not
    // touch the shaper once the callback returns.
    sh.destroyOnSend = 1;
    sh.Run(50 * kMs);
    EXPECT_FALSE(sh.alive);
    ASSERT_EQ(sh.sent.size(), 2u);
    ASSERT_EQ(sh.dropped.size(), 3u);
}

TEST(KemRateShaperTest, RemoveSourceAndDuplicates)
{
    const struct
    {
        const char* name;
        uint32_t protectedStamp;
        uint16_t seqLimit;
        uint32_t category;
        std::vector<int> erased;
    } cases[] = {
        {"all of the source above category 0", 0, 0, 0, {1, 2, 3, 4, 5}},
        {"the protected frame and newer numbers stay", 3, 4, 1, {2, 3}},
    };
    for (auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        Shaper sh(VideoConfig());
        KemRateShaperSetAvailableBandwidth(&sh.s, 0);
        const uint32_t categories[] = {0, 1, 2, 3, 2, 5};
        // Alternates between queues 1 and 2 and puts two packets in each frame, so the stamps are
        // 1, 1, 2, 2, 3, 3.
        for (int i = 0; i < 6; ++i)
            sh.Feed(i, 100, 1 + i % 2, categories[i], 1 + i / 2);
        // Owner 101 is id 100. Its category 7 would qualify for removal, so only its source 8
        // protects it.
        KemRateShaperFeedPacket(&sh.s, reinterpret_cast<void*>(100 + 1), 100, 9, 9, 1, 7, 8); // another source
        sh.categories[100] = 7;
        EXPECT_EQ(KemRateShaperRemoveSource(&sh.s, 3, 7, c.protectedStamp, c.seqLimit, c.category), c.erased.size());
        KemRateShaperSetAvailableBandwidth(&sh.s, 100000000);
        sh.Run(50 * kMs);
        std::vector<int> dropped;
        for (auto& d : sh.dropped)
            dropped.push_back(d.first);
        // Drops arrive queue by queue, so they are sorted before comparing.
        std::sort(dropped.begin(), dropped.end());
        EXPECT_EQ(dropped, c.erased);
        // The six packets and the foreign one each end up either sent or dropped, none lost.
        EXPECT_EQ(sh.sent.size() + sh.dropped.size(), 7u);
    }
    Shaper sh(VideoConfig());
    KemRateShaperSetAvailableBandwidth(&sh.s, 0);
    for (int i = 0; i < 4; ++i)
        sh.Feed(i, 100, 1, 0);
    sh.Feed(2, 100, 1, 0); // a resent copy of 2
    // Both records with number 2 are counted, the first and the resent copy.
    EXPECT_EQ(KemRateShaperRemoveDuplicates(&sh.s, 1, 2), 2u);
    // Number 3 is in queue 1, and only the given queue is searched.
    EXPECT_EQ(KemRateShaperRemoveDuplicates(&sh.s, 2, 3), 0u);
}

TEST(KemRateShaperTest, StatisticsAndNames)
{
    Shaper sh(VideoConfig());
    EXPECT_STREQ(KemRateShaperGetLogPrefix(&sh.s), "[Video] Video : ");
    EXPECT_TRUE(KemRateShaperIsNamed(&sh.s));
    // Starts from 9 so that the zeros below must have been written by the call.
    uint32_t value = 9, packets = 9, dropped = 9;
    int32_t level = 0;
    KemRateShaperGetQueueStats(&sh.s, 1, 1, 0, &value, &packets, &dropped, &level);
    EXPECT_EQ(value, 0u);
    EXPECT_EQ(packets, 0u);
    EXPECT_EQ(dropped, 0u);
    KemRateShaperSetAvailableBandwidth(&sh.s, 80000); // 10 bytes per ms
    sh.Feed(0, 1000, 1);
    sh.Feed(1, 1000, 2);
    // Moves time without executing the timer, so both packets remain queued.
    sh.clock.Advance(30 * kMs);
    // The predicted delay covers the bytes that leave first: 2000 bytes at 10 per ms give 200 ms
    // for NORM, and 1000 give 100 ms for HIGH. With 1 as the third argument the call returns the
    // age of the oldest packet instead, here 30 ms.
    EXPECT_EQ(KemRateShaperGetQueueDelay(&sh.s, 1, 0, 0, sh.clock.Now()), 200u); // NORM waits behind HIGH
    EXPECT_EQ(KemRateShaperGetQueueDelay(&sh.s, 2, 0, 0, sh.clock.Now()), 100u);
    EXPECT_EQ(KemRateShaperGetQueueDelay(&sh.s, 1, 1, 0, sh.clock.Now()), 30u);
    KemRateShaperGetQueueStats(&sh.s, 1, 0, 0, &value, &packets, &dropped, &level);
    EXPECT_EQ(value, 200u);
    EXPECT_EQ(packets, 1u);
    EXPECT_EQ(level, 8);
    // Scales the thresholds so that category 7 gets 120, twice its 60; the others grow by about
    // the same factor and NEVER is left alone. The expected 399 and 159 are one below the exact
    // doubles, so the rounding is part of what is checked.
    KemRateShaperScaleThresholds(&sh.s, 120);
    const uint32_t scaled[8] = {KEM_RATE_SHAPER_NEVER, KEM_RATE_SHAPER_NEVER, 399, 300, 240, 200, 159, 120};
    for (uint32_t k = 0; k < 8; ++k)
        EXPECT_EQ(KemRateShaperGetThreshold(&sh.s, k), scaled[k]) << k;

    // Capacity 0 still gives a constructed shaper, but one that refuses each packet and reports no
    // delay. It works without callbacks and must be destructed like any other.
    KemRateShaper disabled;
    KemRateShaperConfig none = VideoConfig(0);
    ASSERT_EQ(KemRateShaperConstruct(&disabled, &none, &sh.mgr, nullptr, nullptr, nullptr, nullptr), &disabled);
    EXPECT_FALSE(KemRateShaperFeedPacket(&disabled, nullptr, 1, 1, 1, 1, 0, 0));
    EXPECT_EQ(KemRateShaperGetQueueDelay(&disabled, 1, 0, 0, sh.clock.Now()), 0u);
    KemRateShaperDestruct(&disabled);
}

// The queue statistics' window averages and maxima count the sample of every feed and every
// release, in order, however many of them wait for the trackers when a reader comes. Reference:
// four trackers given the same samples one by one.
TEST(KemRateShaperTest, WindowedStatisticsCountEverySample)
{
    Shaper sh(VideoConfig());
    const uint32_t bw = 800000; // 100 bytes per ms
    KemRateShaperSetAvailableBandwidth(&sh.s, bw);
    KemRateTracker ref[4]; // NORM p-delay, a-delay, packets, frames
    for (auto& t : ref)
        KemRateTrackerConstruct(&t, KEM_TIME_NS_PER_S, nullptr);
    std::deque<std::pair<KemTime, uint32_t>> queued; // feed time and stamp of each NORM packet
    const uint32_t size = 700;
    // 700 bytes at 100 bytes per ms add 7 ms for each queued packet.
    auto pDelay = [&] { return (uint32_t)((uint64_t)queued.size() * size * 8000 / bw); };
    auto aDelay = [&](KemTime now) { return queued.empty() ? 0u : (uint32_t)((now - queued.front().first) / kMs); };
    // Counts changes of the stamp along the queue. Stamps start at 1, so the initial 0 makes the
    // first packet count as a frame.
    auto frames = [&] {
        uint32_t n = 0, last = 0;
        for (auto& q : queued)
            if (q.second != last)
                ++n, last = q.second;
        return n;
    };
    auto record = [&](KemTime now) {
        const uint32_t v[4] = {pDelay(), aDelay(now), (uint32_t)queued.size(), frames()};
        for (int i = 0; i < 4; ++i)
            KemRateTrackerUpdate(&ref[i], v[i], now);
    };
    // The hook runs after the shaper's pop and before its own sample, so the model also pops first
    // and then records the state without the sent packet.
    sh.onSend = [&](int) {
        queued.pop_front();
        record(sh.clock.Now());
    };
    // A fixed seed repeats the same sequence in each run, so a failing round can be replayed.
    std::mt19937 rng(23);
    int id = 0, reads = 0;
    for (int round = 0; round < 40; ++round)
    {
        for (int k = (int)(rng() % 9); k > 0; --k, ++id)
        {
            const uint32_t stamp = 1 + id / 3; // three packets a frame
            ASSERT_TRUE(sh.Feed(id, size, 1, 0, stamp));
            queued.emplace_back(sh.clock.Now(), stamp);
            record(sh.clock.Now());
        }
        sh.Run((KemTime)(rng() % 40) * kMs);
        // Reads only in rounds 6, 13, 20, 27 and 34, so that many samples pile up in between.
        if (round % 7 != 6 || queued.empty())
            continue;
        // Readers add their own samples, as the reference does.
        const KemTime now = sh.clock.Now();
        // Alternates between the window average (1) and the window maximum (2).
        const uint32_t mode = 1 + round % 2;
        auto window = [&](KemRateTracker* t) {
            return mode == 1 ? KemRateTrackerGetAverageSample(t, now) : KemRateTrackerGetMaxSample(t, now);
        };
        const uint32_t p = pDelay(), a = aDelay(now);
        // The order matters: each reference tracker receives the reader's own sample before its
        // window is read, just as the shaper does inside the query.
        KemRateTrackerUpdate(&ref[0], p, now);
        EXPECT_EQ(KemRateShaperGetQueueDelay(&sh.s, 1, 0, mode, now), window(&ref[0])) << "round " << round;
        uint32_t value = 0, packets = 0, dropped = 0;
        int32_t level = 0;
        KemRateShaperGetQueueStats(&sh.s, 1, 1, mode, &value, &packets, &dropped, &level);
        KemRateTrackerUpdate(&ref[1], a, now);
        KemRateTrackerUpdate(&ref[2], (uint32_t)queued.size(), now);
        KemRateTrackerUpdate(&ref[3], frames(), now);
        EXPECT_EQ(value, window(&ref[1])) << "round " << round;
        EXPECT_EQ(packets, window(&ref[2])) << "round " << round;
        ++reads;
    }
    EXPECT_GE(reads, 4);
    // Makes sure that the run was long enough to fill the pending batch more than once.
    EXPECT_GT(sh.sent.size(), 2u * KEM_RATE_SHAPER_STAT_BATCH);
    for (auto& t : ref)
        KemRateTrackerDestruct(&t);
}

// The feed rate counts every fed packet (queued, shed or refused) and the send rates every sent
// one, however many wait for the trackers when a reader comes; reference trackers get each at
// once.
TEST(KemRateShaperTest, RatesCountEveryPacket)
{
    Shaper sh(DataConfig());
    KemRateShaperSetAvailableBandwidth(&sh.s, 2000000);
    KemRateTracker rx, tx, txInst;
    // The reference windows must match those of the shaper: 2 s for the feed rate, 1 s for the
    // send rate and 60 ms for the short-term send rate.
    KemRateTrackerConstruct(&rx, 2 * KEM_TIME_NS_PER_S, nullptr);
    KemRateTrackerConstruct(&tx, KEM_TIME_NS_PER_S, nullptr);
    KemRateTrackerConstruct(&txInst, 60 * kMs, nullptr);
    std::map<int, uint32_t> sizes;
    sh.onSend = [&](int id) {
        KemRateTrackerUpdate(&tx, sizes[id] * 8, sh.clock.Now());
        KemRateTrackerUpdate(&txInst, sizes[id] * 8, sh.clock.Now());
    };
    std::mt19937 rng(40);
    int id = 0, checks = 0;
    for (int round = 0; round < 100; ++round)
    {
        for (int k = (int)(rng() % 6); k > 0; --k, ++id)
        {
            // Stored before the feed because the send hook looks the size up by id.
            sizes[id] = 200 + rng() % 1000;
            // Every queue, and now and then a category the data shaper sheds or one it refuses.
            const uint32_t prio = rng() % 3, category = rng() % 10 == 0 ? 8 + rng() % 2 : rng() % 8;
            sh.Feed(id, sizes[id], prio, category);
            // Updated whatever the feed returned, since refused packets count towards the feed
            // rate too.
            KemRateTrackerUpdate(&rx, sizes[id] * 8, sh.clock.Now());
        }
        sh.Run((KemTime)(rng() % 12) * kMs);
        if (round % 5 == 4)
        {
            // Index 2 is the feed rate, 0 the send rate and 1 the short-term send rate.
            EXPECT_EQ(KemRateShaperGetRate(&sh.s, 2), KemRateTrackerGetRateAtTime(&rx, sh.clock.Now())) << round;
            EXPECT_EQ(KemRateShaperGetRate(&sh.s, 0), KemRateTrackerGetRateAtTime(&tx, sh.clock.Now())) << round;
            EXPECT_EQ(KemRateShaperGetRate(&sh.s, 1), KemRateTrackerGetRateAtTime(&txInst, sh.clock.Now())) << round;
            ++checks;
        }
    }
    EXPECT_EQ(checks, 20);
    EXPECT_GT(sh.sent.size(), 2u * KEM_RATE_SHAPER_SENT_BATCH);
    EXPECT_GT((size_t)id, 2u * KEM_RATE_SHAPER_STAT_BATCH);
    KemRateTrackerDestruct(&rx);
    KemRateTrackerDestruct(&tx);
    KemRateTrackerDestruct(&txInst);
}

// The predicted delay divides without a division instruction: it must equal the quotient.
TEST(KemRateShaperTest, PredictedDelayIsTheExactQuotient)
{
    // The reference with its special cases: no bytes give 0 even without bandwidth, bytes without
    // bandwidth give the largest value, and a quotient beyond 32 bits is capped there.
    auto exact = [](uint64_t bytes, uint32_t bw) -> uint32_t {
        if (bytes == 0)
            return 0;
        if (bw == 0)
            return 0xFFFFFFFFu;
        const uint64_t ms = bytes * 8000 / bw;
        return ms > 0xFFFFFFFFull ? 0xFFFFFFFFu : (uint32_t)ms;
    };
    // Values on both sides of a boundary: at 1,000,000 bits per second 124 bytes give 0 ms, and
    // 125 and 126 give 1 ms. Two neighbours meet at 2^49.
    const uint64_t bytes[] = {0, 1, 124, 125, 126, 1250, 999999, 1ull << 32, 3ull * 0xFFFFFFFFull, 562949953421311ull,
                              562949953421312ull, 1ull << 50};
    const uint32_t bws[] = {0, 1, 3, 7, 8000, 80000, 999983, 1000000, 100000000, 0x7FFFFFFFu, 0xFFFFFFFFu};
    for (uint64_t b : bytes)
        for (uint32_t w : bws)
            EXPECT_EQ(kem_rate_shaper::DelayMs(b, w), exact(b, w)) << b << " bytes at " << w;
    std::mt19937_64 rng(8);
    for (int i = 0; i < 20000; ++i)
    {
        // The random shift spreads the values over all magnitudes; unshifted numbers would nearly
        // all be huge.
        const uint64_t b = rng() >> (rng() % 64);
        const uint32_t w = (uint32_t)(rng() >> (32 + rng() % 32));
        ASSERT_EQ(kem_rate_shaper::DelayMs(b, w), exact(b, w)) << b << " bytes at " << w;
    }
}

// Every allocation of the construction failing in turn: null, nothing leaked.
TEST(KemRateShaperTest, ConstructionFailsCleanly)
{
    KemTestAllocator alloc;
    for (uint64_t n = 1;; ++n)
    {
        alloc.FailAt(n);
        // Only the shaper uses this allocator. The fixture's timer manager has the default one, so
        // n counts the allocations of the shaper alone.
        Shaper sh(VideoConfig(), alloc.get());
        if (sh.alive)
        {
            // The first n beyond the number of allocations gives a working shaper, which is used
            // briefly before the walk ends.
            sh.Feed(0, 100);
            sh.Run(10 * kMs);
            break;
        }
        // Checked while the fixture still exists, so the failed construction itself must have
        // returned its blocks.
        EXPECT_EQ(alloc.LiveBlocks(), 0u) << n;
        ASSERT_LT(n, 50u);
    }
    alloc.FailAt(0);
}
} // namespace
