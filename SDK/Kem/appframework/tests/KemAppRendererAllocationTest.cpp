/*
 * Checks the arithmetic that turns windows, budgets and limits into renderer requests, mostly with
 * tables of inputs and hand-computed results. The stages feed one another: tiles are spread over
 * screens, a pixel budget is split over the windows, bandwidth follows the pixel rates, and the
 * finished set is compared with what was last sent. Other cases cover how many streams can be
 * decoded and shown. The show-request and viewable-count cases carry one state object through a
 * series of calls, so the order of their steps matters.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Os/testing/KemLogCapture.h"
#include "appframework/KemAppRendererAllocation.h"

namespace
{
// Both outputs start at 99, a value no case expects, so an entry the call leaves unwritten fails
// the comparison.
std::vector<uint32_t> Distribute(uint32_t tiles, uint32_t screens, uint32_t preferred, bool equal,
                                 std::vector<uint32_t>* pref = nullptr)
{
    std::vector<uint32_t> t(screens, 99), p(screens, 99);
    KemAppRendererDistributeTiles(tiles, screens, preferred, equal, t.data(), p.data());
    if (pref)
        *pref = p;
    return t;
}

TEST(KemAppRendererAllocation, TilesAreDistributedOverScreens)
{
    struct Case
    {
        uint32_t tiles, screens, preferred;
        bool equal;
        // Each expect row adds up to the tile count, or to 18 when more are asked for.
        // expectPreferred is what remains per screen: with 6 tiles, 3 screens and 4 preferred, the
        // last screen reports 2.
        std::vector<uint32_t> expect, expectPreferred;
    } cases[] = {
        {7, 3, 0, true, {3, 2, 2}, {0, 0, 0}},
        {7, 3, 0, false, {1, 4, 2}, {0, 0, 0}},
        {10, 2, 0, false, {4, 6}, {0, 0}},
        {2, 3, 0, false, {1, 1, 0}, {0, 0, 0}},
        {3, 3, 2, false, {1, 1, 1}, {0, 0, 0}},
        {6, 3, 4, true, {1, 1, 4}, {0, 0, 2}},
        {6, 3, 1, false, {1, 1, 4}, {0, 0, 0}}, // fewer preferred than screens: none left over
        {18, 2, 0, false, {9, 9}, {0, 0}},
        {25, 1, 0, false, {18}, {0}}, // at most 18 tiles are used
    };
    for (const Case& c : cases)
    {
        std::vector<uint32_t> pref;
        EXPECT_EQ(Distribute(c.tiles, c.screens, c.preferred, c.equal, &pref), c.expect)
            << c.tiles << " tiles on " << c.screens << " screens";
        EXPECT_EQ(pref, c.expectPreferred) << c.tiles << " tiles on " << c.screens << " screens";
    }
}

// Marks just size and frame rate as present. Pixel rate and bandwidth start at zero without their
// flags, so a test can see that a calculation sets both value and flag.
KemShowParameters Request(uint32_t w, uint32_t h, uint32_t fps = 30)
{
    KemShowParameters r{};
    r.presence = KemShowPresenceWindowSize | KemShowPresenceFramesPerSecond;
    r.windowWidth = w;
    r.windowHeight = h;
    r.framesPerSecond = fps;
    return r;
}

TEST(KemAppRendererAllocation, PixelRateIsSharedByRankAndArea)
{
    struct Case
    {
        std::vector<std::pair<uint32_t, uint32_t>> sizes;
        uint32_t budget;
        bool unequal, high;
        // With unequal set, the first window weighs its area ratio to the others, at most 4. For
        // 1280x720 beside two of 640x360 the weights are 4:1:1, so 30,000,000 becomes 20, 5 and 5
        // million. A smaller first window or an empty size gives an even split. The single
        // 1920x1080 window stops at 1920 * 1080 * 30 = 62,208,000 unless high is set.
        std::vector<uint32_t> expect;
    } cases[] = {
        {{{1280, 720}, {320, 180}}, 30000000, true, false, {24000000, 6000000}}, // area ratio 16, limited to 4
        {{{1280, 720}, {640, 360}, {640, 360}}, 30000000, true, false, {20000000, 5000000, 5000000}},
        {{{1280, 720}, {320, 180}}, 30000000, false, false, {15000000, 15000000}},
        // A smaller first window still gets the others' share, not nothing.
        {{{320, 180}, {1280, 720}}, 30000000, true, false, {15000000, 15000000}},
        {{{0, 180}, {1280, 720}}, 30000000, true, false, {15000000, 15000000}},
        {{{1280, 720}, {0, 0}}, 30000000, true, false, {15000000, 15000000}},
        {{{1920, 1080}}, 200000000, true, false, {62208000}},
        {{{1920, 1080}}, 200000000, true, true, {200000000}},
    };
    for (const Case& c : cases)
    {
        std::vector<KemShowParameters> r;
        for (auto& s : c.sizes)
            r.push_back(Request(s.first, s.second));
        KemAppRendererCalcPixelRate(r.data(), static_cast<uint32_t>(r.size()), c.budget, c.unequal, false, c.high);
        for (size_t k = 0; k < r.size(); ++k)
        {
            EXPECT_EQ(r[k].pixelRate, c.expect[k]) << "request " << k << " of " << c.sizes[0].first;
            EXPECT_TRUE(r[k].presence & KemShowPresencePixelRate);
        }
    }
    // With the fifth argument true the budget of 1000 plays no part: each request gets the largest
    // value.
    std::vector<KemShowParameters> r{Request(640, 360), Request(320, 180)};
    KemAppRendererCalcPixelRate(r.data(), 2, 1000, true, true, false);
    EXPECT_EQ(r[0].pixelRate, UINT32_MAX);
    EXPECT_EQ(r[1].pixelRate, UINT32_MAX);
}

TEST(KemAppRendererAllocation, BandwidthFollowsPixelRateWithAFloor)
{
    std::vector<KemShowParameters> r{Request(1280, 720), Request(320, 180)};
    r[0].pixelRate = 24000000;
    r[1].pixelRate = 6000000;
    // min(user / 10, average) less audio, by pixel rate, rounded.
    KemAppRendererCalcBandwidthForEachWindow(r.data(), 2, 30000000, 2064000, 64000, 50000);
    // 30,000,000 / 10 = 3,000,000 exceeds the average, so 2,064,000 - 64,000 = 2,000,000 is shared
    // 24:6.
    EXPECT_EQ(r[0].bandwidth, 1600000u);
    EXPECT_EQ(r[1].bandwidth, 400000u);
    KemAppRendererCalcBandwidthForEachWindow(r.data(), 2, 10000000, 100000000, 0, 50000);
    // Here the user's share is the smaller: 10,000,000 / 10 = 1,000,000, of which the first window
    // gets 24/30.
    EXPECT_EQ(r[0].bandwidth, 800000u);
    // Audio at or above the total, or no pixel rate at all: the floor.
    KemAppRendererCalcBandwidthForEachWindow(r.data(), 2, 10000000, 64000, 64000, 50000);
    EXPECT_EQ(r[0].bandwidth, 50000u);
    EXPECT_EQ(r[1].bandwidth, 50000u);
    r[0].pixelRate = r[1].pixelRate = 0;
    // The floor changes to 70,000 so that the 50,000 left by the previous call cannot pass for a
    // fresh result.
    KemAppRendererCalcBandwidthForEachWindow(r.data(), 2, 10000000, 1000000, 0, 70000);
    EXPECT_EQ(r[0].bandwidth, 70000u);
    EXPECT_TRUE(r[0].presence & KemShowPresenceBandwidth);
}

TEST(KemAppRendererAllocation, ChangeThresholdIsNinePercentOfTheMean)
{
    struct Case
    {
        uint32_t a, b;
        // The limit itself does not count as a change: 955 and 1045 differ by 90 on a mean of
        // 1000, exactly 9 %. For 0 and 5 the mean is above zero and the difference far beyond it.
        // The last row has a sum that does not fit in 32 bits.
        bool changed;
    } cases[] = {
        {950, 1050, true},   // 10 % of the mean
        {955, 1045, false},  // 9 %
        {1000, 1000, false}, {0, 0, false},
        {0, 1, true}, {1, 0, true}, // mean 0: no division, any difference counts
        {1, 1, false},       {0, 5, true},
        {UINT32_MAX, UINT32_MAX - 1, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(KemAppRendererShowValueChanged(c.a, c.b), c.changed) << c.a << " vs " << c.b;
}

// The flags are set even for a zero value, so a zero member is rejected for its value and not for
// being absent.
KemShowParameters Full(uint32_t w, uint32_t h, uint32_t fps, uint32_t pr, uint32_t bw)
{
    KemShowParameters r = Request(w, h, fps);
    r.pixelRate = pr;
    r.bandwidth = bw;
    r.presence |= KemShowPresencePixelRate | KemShowPresenceBandwidth;
    return r;
}

TEST(KemAppRendererAllocation, ShowRequestsGoOutOnForceOrASignificantChange)
{
    kem_test::KemLogCapture log;
    KemAppRendererShowState st;
    std::vector<KemShowParameters> r{Full(1280, 720, 30, 1000000, 100000)};
    // The first set only records, unless forced.
    EXPECT_FALSE(KemAppRendererIsShowParamModified(&st, r.data(), 1, false, 1000000));
    EXPECT_TRUE(st.initialised);
    EXPECT_EQ(st.lastSent[0].pixelRate, 1000000u);

    // 9 % of the mean is kept and the request set back; 10 % goes out.
    r[0].pixelRate = 1094000;
    EXPECT_FALSE(KemAppRendererIsShowParamModified(&st, r.data(), 1, false, 0));
    EXPECT_EQ(r[0].pixelRate, 1000000u);
    // 106,000 on a mean of 1,053,000 is about 10.1 %, so this value goes out and becomes the new
    // base; the repeat below then finds no change.
    r[0].pixelRate = 1106000;
    EXPECT_TRUE(KemAppRendererIsShowParamModified(&st, r.data(), 1, false, 0));
    EXPECT_EQ(st.lastSent[0].pixelRate, 1106000u);
    EXPECT_FALSE(KemAppRendererIsShowParamModified(&st, r.data(), 1, false, 0));

    // A move of the average bandwidth by 50,000 re-sends even unchanged requests.
    EXPECT_TRUE(KemAppRendererIsShowParamModified(&st, r.data(), 1, false, 50000));
    EXPECT_EQ(st.lastRequestBandwidth, 50000u);
    // 99,999 is 49,999 away from the recorded 50,000, one short of a re-send.
    EXPECT_FALSE(KemAppRendererIsShowParamModified(&st, r.data(), 1, false, 99999));

    // A zero member stops the whole set, forced or not, and is not stored.
    std::vector<KemShowParameters> two{r[0], Full(320, 180, 30, 0, 50000)};
    EXPECT_FALSE(KemAppRendererIsShowParamModified(&st, two.data(), 2, true, 50000));
    EXPECT_EQ(log.Containing("Invalid show param found. Show will not be sent to router.").size(), 1u);
    EXPECT_EQ(st.lastSent[1].pixelRate, 0u);

    // Force-send makes an unchanged set go out once.
    st.forceSend = true;
    EXPECT_TRUE(KemAppRendererIsShowParamModified(&st, r.data(), 1, false, 50000));
    // The call that sends clears the flag, so the next identical set is held back again.
    EXPECT_FALSE(st.forceSend);
    EXPECT_FALSE(KemAppRendererIsShowParamModified(&st, r.data(), 1, false, 50000));
}

TEST(KemAppRendererAllocation, ViewableCountGrowsConservativelyFromNone)
{
    std::vector<std::pair<uint32_t, uint32_t>> calls; // kind, count
    KemAppRendererDecodeLimits l;
    // The lambda captures nothing and finds the vector through callbackContext; calls is declared
    // before l and therefore outlives it.
    l.decodeLimitCallback = [](void* c, uint32_t kind, uint32_t count, uint32_t) {
        static_cast<std::vector<std::pair<uint32_t, uint32_t>>*>(c)->push_back({kind, count});
    };
    l.callbackContext = &calls;
    l.userMaxParticipants = 9;
    l.userPixelRate = 3 * 1310000 + 1000; // three user streams
    l.cpuPixelRate = 100000000;
    l.bandwidthPixelRate = 100000000;
    // Actual 3 on the first computation reports 0 streams; each forced pass adds one, up to 4.
    std::vector<uint32_t> counts;
    for (int pass = 0; pass < 6; ++pass)
    {
        EXPECT_TRUE(KemAppRendererCalcDecodeLimits(&l, true));
        counts.push_back(l.viewableCount);
    }
    EXPECT_EQ(counts, (std::vector<uint32_t>{0, 1, 2, 3, 4, 4}));
    EXPECT_EQ(l.participantLimit, 4u);
    // Unchanged limit, not forced: nothing recomputed.
    EXPECT_FALSE(KemAppRendererCalcDecodeLimits(&l, false));
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.front(), (std::pair<uint32_t, uint32_t>{1, 0}));

    // A large limit gives the actual count at once; the participant limit stays at the user maximum.
    KemAppRendererDecodeLimits big;
    big.userMaxParticipants = 9;
    big.userPixelRate = 30000000;
    big.cpuPixelRate = 100000000;
    big.bandwidthPixelRate = 100000000;
    // The first computation runs without force, unlike the repeat with an unchanged limit above.
    EXPECT_TRUE(KemAppRendererCalcDecodeLimits(&big, false));
    // Integer division: 30,000,000 / 1,310,000 gives 22 streams, well above the user maximum of 9
    // that caps the participant limit.
    EXPECT_EQ(big.viewableCount, 30000000u / 1310000u);
    EXPECT_EQ(big.participantLimit, 9u);
}

TEST(KemAppRendererAllocation, TheSmallestOfUserCpuAndBandwidthLimits)
{
    struct Case
    {
        uint32_t user, cpu, bandwidth, audio;
        // Audio is taken off at ten times its bit rate, the same factor that relates pixel rate to
        // bandwidth above: 64,000 costs 640,000, leaving 4,360,000 of 5,000,000. Where the
        // remainder would be negative, the result is 1,048,000.
        uint32_t limit;
    } cases[] = {
        {30000000, 100000000, 100000000, 0, 30000000},       // user
        {30000000, 10000000, 100000000, 0, 10000000},        // CPU
        {30000000, 100000000, 5000000, 0, 5000000},          // bandwidth
        {30000000, 100000000, 5000000, 64000, 5000000 - 640000},
        {30000000, 100000000, 100000, 64000, 1048000},       // bandwidth below audio: the per-stream floor
        {100000, 100000000, 100000000, 64000, 1048000},      // user below audio does not wrap
    };
    for (const Case& c : cases)
    {
        // A fresh object per case, because a limit kept from an earlier row could influence the
        // next.
        KemAppRendererDecodeLimits l;
        l.userPixelRate = c.user;
        l.cpuPixelRate = c.cpu;
        l.bandwidthPixelRate = c.bandwidth;
        l.audioReceiveRateBps = c.audio;
        KemAppRendererCalcDecodeLimits(&l, true);
        EXPECT_EQ(l.decodeLimit, c.limit) << c.user << " " << c.cpu << " " << c.bandwidth;
    }
}

TEST(KemAppRendererAllocation, CpuPixelRatePerStreamByEncodeRate)
{
    // The encode rate selects a step, and each lower bound belongs to the higher step: 27,648,000
    // gives 6,912,000 while one less gives 3,456,000. The second argument brings even the highest
    // encode rate down to 3,456,000.
    EXPECT_EQ(KemAppRendererCpuPixelRatePerStream(62208000, false, false, false), 13824000u);
    EXPECT_EQ(KemAppRendererCpuPixelRatePerStream(27648000, false, false, false), 6912000u);
    EXPECT_EQ(KemAppRendererCpuPixelRatePerStream(27647999, false, false, false), 3456000u);
    EXPECT_EQ(KemAppRendererCpuPixelRatePerStream(6911999, false, false, false), 2764800u);
    EXPECT_EQ(KemAppRendererCpuPixelRatePerStream(62208000, true, false, false), 3456000u);
    // The last two flags together raise the step by 1.3 and then 1.1: 3,456,000 becomes 4,492,800,
    // then 4,942,080.
    EXPECT_EQ(KemAppRendererCpuPixelRatePerStream(6912000, false, true, true), 3456000u * 13 / 10 * 11 / 10);
}

TEST(KemAppRendererAllocation, SelectedParticipantCount)
{
    struct Case
    {
        uint32_t limit, pinned, cut;
        bool selfView, docked;
        // Pinned tiles, the CPU cut, the self-view and a docked share each come off the limit: 4 -
        // 1 - 1 - 1 = 1. The result stops at 0 (9 - 5 - 6) and does not exceed the user maximum in
        // the last row, where 16 becomes 9. With a maximum of 2, a remainder of 0 is lifted to 1.
        uint32_t userMax, expect;
    } cases[] = {
        {2, 1, 0, false, false, 2, 1},
        {2, 1, 0, true, false, 2, 1}, // the self-view took the last one: the low-number rule keeps 1
        {4, 1, 0, true, true, 4, 1},
        {4, 3, 0, true, false, 4, 0}, // not for larger maxima
        {9, 0, 3, false, false, 9, 6},
        {9, 5, 6, false, false, 9, 0}, // no wrap below 0
        {16, 0, 0, false, false, 9, 9},
    };
    for (const Case& c : cases)
    {
        KemAppRendererSelectionInput in;
        in.participantLimit = c.limit;
        in.pinnedCount = c.pinned;
        in.cpuCut = c.cut;
        in.selfViewTile = c.selfView;
        in.dockedShare = c.docked;
        in.userMaxParticipants = c.userMax;
        EXPECT_EQ(KemAppRendererCalcSelectedParticipantCount(in), c.expect)
            << c.limit << "/" << c.pinned << "/" << c.cut << "/" << c.selfView << c.docked;
    }
}
} // namespace
