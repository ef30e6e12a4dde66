#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "Os/testing/KemLogCapture.h"
#include "appframework/KemAppRendererCpu.h"

namespace
{
// The ladder with an application that takes or refuses encode actions, and requests that go
// through the cuts as the renderer's allocation would send them.
struct Sim
{
    KemAppRendererLadder ladder;
    std::vector<KemShowParameters> base;
    std::vector<KemAppRendererShowSent> sent;
    std::vector<uint32_t> actions;
    bool refuse = false;
    uint32_t userMax = 16;

    Sim(uint32_t n, uint32_t fps, uint32_t w = 1280, uint32_t h = 720)
    {
        ladder.resourceCallback = [](void* c, const KemAppRendererCpuRecord* r) -> uint32_t {
            Sim* s = static_cast<Sim*>(c);
            s->actions.push_back(r->action);
            return s->refuse && r->action <= 6 ? 0 : r->action;
        };
        ladder.callbackContext = this;
        KemAppRendererLadderSetThresholds(&ladder, true);
        for (uint32_t k = 0; k < n; ++k)
        {
            KemShowParameters r{};
            r.windowWidth = w;
            r.windowHeight = h;
            r.framesPerSecond = fps;
            r.pixelRate = 1000000;
            r.bandwidth = 100000;
            base.push_back(r);
        }
        Send();
    }
    void Send()
    {
        std::vector<KemShowParameters> r = base;
        KemAppRendererLadderApplyCuts(&ladder, r.data(), static_cast<uint32_t>(r.size()), false);
        sent.clear();
        for (auto& q : r)
            sent.push_back({q.windowWidth, q.windowHeight, q.framesPerSecond, q.pixelRate, q.bandwidth});
    }
    bool Eval(uint32_t cpu)
    {
        ladder.averageCpu = cpu;
        bool changed = KemAppRendererLadderApply(&ladder, static_cast<uint32_t>(base.size()), sent.data(), userMax);
        Send();
        return changed;
    }
};

TEST(KemAppRendererCpu, ThresholdsByCoresAndScore)
{
    struct Case
    {
        uint32_t cores, score, high, low;
    } cases[] = {{2, 50000, 85, 75}, {3, 50000, 85, 75}, {4, 9999, 85, 75}, {4, 10000, 90, 85}, {8, 20000, 90, 85}};
    for (const Case& c : cases)
    {
        KemAppRendererLadder l;
        l.cores = c.cores;
        l.cpuScore = c.score;
        EXPECT_EQ(KemAppRendererLadderSetThresholds(&l, false), c.high);
        EXPECT_EQ(l.low, c.low) << c.cores << " cores, score " << c.score;
    }
    // Exactly at the high threshold is high; exactly at the low one is optimal.
    Sim s(2, 60);
    s.Eval(85);
    EXPECT_EQ(s.ladder.highCount, 1u);
    s.Eval(75);
    EXPECT_EQ(s.ladder.state, KemAppRendererCpuStateOptimal);
    EXPECT_EQ(s.ladder.highCount, 0u);

    KemAppRendererLadder avg;
    std::vector<uint32_t> seen;
    for (uint32_t sample : {80u, 40u, 40u, 100u})
    {
        KemAppRendererLadderUpdateCpuUsage(&avg, sample);
        seen.push_back(avg.averageCpu);
    }
    EXPECT_EQ(seen, (std::vector<uint32_t>{80, 70, 62, 71}));
}

TEST(KemAppRendererCpu, LadderReducesThenUndoesInReverseWithHysteresis)
{
    kem_test::KemLogCapture log;
    Sim s(9, 60);
    s.userMax = 9;
    std::vector<uint32_t> steps;
    s.Eval(99); // one high reading is not enough
    EXPECT_EQ(s.ladder.step, 1u);
    EXPECT_EQ(s.sent[0].framesPerSecond, 60u);
    for (int i = 0; i < 21; ++i)
    {
        EXPECT_TRUE(s.Eval(99)) << "evaluation " << i;
        steps.push_back(s.ladder.step);
    }
    // The last encode step acted; the next evaluation finds nothing left.
    EXPECT_FALSE(s.Eval(99));
    EXPECT_EQ(s.ladder.step, 12u);
    EXPECT_FALSE(s.Eval(99));
    EXPECT_EQ(log.Containing("High CPU usage all possible defined actions are completed").size(), 1u);
    // One action per evaluation. At 99 % the decode cuts grow 8 then 1 (15 fps) or 4, 4, 1 of
    // nine streams; streams-to-four by 2, 2 and the 1 the user maximum of 9 leaves; streams-to-one three times.
    EXPECT_EQ(steps, (std::vector<uint32_t>{2, 3, 3, 4, 4, 4, 5, 5, 5, 6, 6, 6, 7, 7, 7, 8, 9, 9, 9, 10, 11}));
    EXPECT_EQ(s.ladder.cuts[KemAppRendererCutStreamsToFour], 5u);
    EXPECT_EQ(KemAppRendererLadderSelectionCut(&s.ladder, 16), 8u);
    EXPECT_EQ(KemAppRendererLadderSelectionCut(&s.ladder, 6), 6u);
    for (auto& q : s.sent)
    {
        EXPECT_EQ(q.framesPerSecond, 7u);
        EXPECT_EQ(q.width, 640u);
    }
    std::vector<uint32_t> encode;
    for (uint32_t a : s.actions)
        if (a <= 6)
            encode.push_back(a);
    EXPECT_EQ(encode, (std::vector<uint32_t>{1, 2, 3}));

    // Leaving the high state takes four low readings, then two per undo.
    s.actions.clear();
    for (int i = 0; i < 3; ++i)
        EXPECT_FALSE(s.Eval(10));
    std::vector<uint32_t> back;
    int evaluations = 0;
    while (s.ladder.state != KemAppRendererCpuStateNormal && evaluations < 200)
    {
        bool changed = s.Eval(10);
        ++evaluations;
        if (evaluations % 2 == 1)
        {
            EXPECT_TRUE(changed) << "undo " << evaluations;
            back.push_back(s.ladder.step);
        }
        else
            EXPECT_FALSE(changed);
    }
    // Newest first: encode 1/2, encode 3/4, streams-to-one (3), encode fps, streams-to-four (two
    // at a time up, one at a time down), the resolutions, then the frame rates.
    // One undo per two evaluations, newest first, each cut shrinking by one.
    EXPECT_EQ(back.size(), 1u + 1 + 3 + 1 + 5 + 5 * 9);
    EXPECT_EQ(back.front(), 10u);
    EXPECT_TRUE(std::is_sorted(back.rbegin(), back.rend()));
    encode.clear();
    for (uint32_t a : s.actions)
        if (a <= 6)
            encode.push_back(a);
    EXPECT_EQ(encode, (std::vector<uint32_t>{6, 5, 4}));
    ASSERT_FALSE(s.actions.empty());
    EXPECT_EQ(s.actions.back(), KemAppRendererActionReductionsUndone) << "the last undo tells the application";
    EXPECT_EQ(std::count(s.actions.begin(), s.actions.end(), KemAppRendererActionReductionsUndone), 1);
    EXPECT_EQ(s.ladder.step, 1u);
    for (uint32_t c : s.ladder.cuts)
        EXPECT_EQ(c, 0u);
    EXPECT_EQ(s.sent[0].framesPerSecond, 60u);
    EXPECT_EQ(s.sent[0].width, 1280u);
}

TEST(KemAppRendererCpu, StepsThatCannotActArePassed)
{
    // Two streams at 30 fps: step 2 has nothing to do and step 3 acts at once.
    Sim s(2, 30);
    s.Eval(92);
    s.Eval(92);
    EXPECT_EQ(s.ladder.step, 3u);
    EXPECT_EQ(s.ladder.cuts[KemAppRendererCutFps15], 2u); // 4 at 90-94 %, at most n
    EXPECT_EQ(s.sent[0].framesPerSecond, 15u);
    // Four streams: step 7 never acts. One stream: step 9 never acts.
    for (uint32_t n : {4u, 1u})
    {
        Sim t(n, 30, 320, 180);
        for (int i = 0; i < 20; ++i)
            t.Eval(99);
        EXPECT_EQ(t.ladder.cuts[KemAppRendererCutStreamsToFour], 0u) << n;
        if (n == 1)
            EXPECT_EQ(t.ladder.cuts[KemAppRendererCutStreamsToOne], 0u);
        else
            EXPECT_EQ(t.ladder.cuts[KemAppRendererCutStreamsToOne], 3u);
        EXPECT_EQ(t.ladder.step, 12u);
    }
}

TEST(KemAppRendererCpu, RefusedEncodeActionIsSkippedUpAndBlocksDown)
{
    Sim s(2, 30, 320, 180);
    s.refuse = true;
    for (int i = 0; i < 20; ++i)
        s.Eval(99);
    EXPECT_EQ(s.ladder.step, 12u);
    EXPECT_EQ(s.ladder.cuts[KemAppRendererCutEncodeFps], 0u);
    EXPECT_EQ(s.ladder.cuts[KemAppRendererCutStreamsToOne], 3u);

    // Accepted going up, refused going down: the undo stays where it is until accepted.
    Sim d(2, 30, 320, 180);
    for (int i = 0; i < 20; ++i)
        d.Eval(99);
    EXPECT_EQ(d.ladder.cuts[KemAppRendererCutEncodeHalf], 1u);
    d.refuse = true;
    for (int i = 0; i < 10; ++i)
        EXPECT_FALSE(d.Eval(10));
    EXPECT_EQ(d.ladder.step, 12u);
    EXPECT_EQ(d.ladder.cuts[KemAppRendererCutEncodeHalf], 1u);
    d.refuse = false;
    d.Eval(10);
    d.Eval(10);
    EXPECT_EQ(d.ladder.cuts[KemAppRendererCutEncodeHalf], 0u);
    EXPECT_EQ(d.ladder.step, 10u);

    // No callback at all: encode steps fail, decode steps still act.
    Sim none(6, 60);
    none.ladder.resourceCallback = nullptr;
    for (int i = 0; i < 30; ++i)
        none.Eval(99);
    EXPECT_EQ(none.ladder.step, 12u);
    EXPECT_EQ(none.ladder.cuts[KemAppRendererCutEncodeFps], 0u);
    EXPECT_EQ(none.ladder.cuts[KemAppRendererCutStreamsToOne], 3u);
}

TEST(KemAppRendererCpu, StreamsToFourClampsWhenTheUserMaximumFalls)
{
    Sim s(9, 30, 320, 180);
    s.ladder.step = 7;
    s.ladder.state = KemAppRendererCpuStateHigh;
    s.ladder.cuts[KemAppRendererCutStreamsToFour] = 3;
    s.userMax = 6; // lowered after three cuts: no room, the step passes instead of wrapping
    s.Eval(99);
    EXPECT_EQ(s.ladder.cuts[KemAppRendererCutStreamsToFour], 3u);
    EXPECT_EQ(s.ladder.step, 8u);

    Sim t(9, 30, 320, 180);
    t.ladder.step = 7;
    t.ladder.state = KemAppRendererCpuStateHigh;
    t.userMax = 9;
    t.ladder.cuts[KemAppRendererCutStreamsToFour] = 4;
    t.Eval(99); // room for one more: 9 - 4 - 4
    EXPECT_EQ(t.ladder.cuts[KemAppRendererCutStreamsToFour], 5u);
}

TEST(KemAppRendererCpu, CutsReachTheRequestsFromTheLastStream)
{
    struct Case
    {
        uint32_t step;
        KemAppRendererCut cut;
        uint32_t value;
        std::vector<uint32_t> fps;
        std::vector<uint32_t> widths;
    } cases[] = {
        {2, KemAppRendererCutFps30, 2, {60, 30, 30}, {1280, 1280, 1280}},
        {3, KemAppRendererCutFps15, 1, {30, 30, 15}, {1280, 1280, 1280}},
        {4, KemAppRendererCutFps7, 2, {15, 7, 7}, {1280, 1280, 1280}},
        {5, KemAppRendererCutResolutionThreeFourth, 1, {7, 7, 7}, {1280, 1280, 960}},
        {6, KemAppRendererCutResolutionHalf, 1, {7, 7, 7}, {960, 960, 640}},
        {9, KemAppRendererCutStreamsToOne, 1, {7, 7, 7}, {640, 640, 640}},
    };
    for (const Case& c : cases)
    {
        KemAppRendererLadder l;
        l.step = c.step;
        l.cuts[c.cut] = c.value;
        std::vector<KemShowParameters> r(3);
        for (auto& q : r)
        {
            q.windowWidth = 1280;
            q.windowHeight = 720;
            q.framesPerSecond = 60;
        }
        KemAppRendererLadderApplyCuts(&l, r.data(), 3, false);
        for (size_t k = 0; k < 3; ++k)
        {
            EXPECT_EQ(r[k].framesPerSecond, c.fps[k]) << "step " << c.step << " stream " << k;
            EXPECT_EQ(r[k].windowWidth, c.widths[k]) << "step " << c.step << " stream " << k;
        }
    }
    // Small requests are left alone; scaling to or below 240x135 gives 240x135.
    KemAppRendererLadder l;
    l.step = 7;
    std::vector<KemShowParameters> r(2);
    r[0].windowWidth = 240, r[0].windowHeight = 135, r[0].framesPerSecond = 30;
    r[1].windowWidth = 400, r[1].windowHeight = 226, r[1].framesPerSecond = 30;
    KemAppRendererLadderApplyCuts(&l, r.data(), 2, false);
    EXPECT_EQ(r[0].presence & KemShowPresenceWindowSize, 0u);
    EXPECT_EQ(r[1].windowWidth, 240u);
    EXPECT_EQ(r[1].windowHeight, 135u);
    EXPECT_TRUE(r[1].presence & KemShowPresenceWindowSize);
    // At rest with very-low readings, streams are raised to the maximum rate.
    KemAppRendererLadder rest;
    rest.veryLowCount = 1;
    std::vector<KemShowParameters> q(2);
    q[0].framesPerSecond = q[1].framesPerSecond = 30;
    KemAppRendererLadderApplyCuts(&rest, q.data(), 2, true);
    EXPECT_EQ(q[0].framesPerSecond, 30u);
    EXPECT_EQ(q[1].framesPerSecond, 60u);
}

TEST(KemAppRendererCpu, ReceiveBandwidthAverage)
{
    struct Case
    {
        uint32_t average;
        bool first;
        uint32_t estimate, expect;
    } cases[] = {
        {100000000, false, 2000000, 2000000},     // first estimate below the average is taken as is
        {100000000, false, 0xFFFFFFFF, 100000000}, // not reporting yet
        {100000000, true, 2000000, 20000000},     // from unlimited: ten times the estimate
        {100000000, true, 50000000, 87500000},    // ... or a quarter of the way down
        {100000000, true, 0xFFFFFFFF, 1148741823}, // no 32-bit wrap
        {2000000, true, 100000000, 26500000},     // unlimited pulls the average back up
        {2000000, true, 1000000, 1750000},
        {100000000, true, 100000000, 100000000},
    };
    for (const Case& c : cases)
    {
        KemAppRendererBandwidthAverage a;
        a.averageBps = c.average;
        a.firstEstimateTaken = c.first;
        KemAppRendererBandwidthAverageUpdate(&a, c.estimate);
        EXPECT_EQ(a.averageBps, c.expect) << c.average << " <- " << c.estimate;
        EXPECT_TRUE(a.firstEstimateTaken);
    }
}

TEST(KemAppRendererCpu, BandwidthProbe)
{
    KemAppRendererProbeInput in;
    in.audioReceiveRateBps = 64000;
    in.bandwidthPixelRate = 3000000;
    in.decodeLimit = 3000000 - 640000;
    in.viewableCount = 1;
    in.userPixelRate = 30000000;
    in.cpuPixelRate = 30000000;
    in.remoteParticipants = 3;
    in.dynamicWindowsRequested = 1;
    in.userBandwidthBps = 3000000;
    // m = 2360000 / 1310000 = 1: two streams' worth above audio.
    EXPECT_EQ(KemAppRendererBandwidthProbeTarget(in), 64000u + 2 * 131000 + 32750);
    KemAppRendererProbeInput capped = in;
    capped.userBandwidthBps = 300000;
    EXPECT_EQ(KemAppRendererBandwidthProbeTarget(capped), 0u);
    KemAppRendererProbeInput notBandwidth = in;
    notBandwidth.decodeLimit = 30000000;
    EXPECT_EQ(KemAppRendererBandwidthProbeTarget(notBandwidth), 0u);
    KemAppRendererProbeInput noNewParticipant = in;
    noNewParticipant.remoteParticipants = 2;
    EXPECT_EQ(KemAppRendererBandwidthProbeTarget(noNewParticipant), 0u);
}
} // namespace
