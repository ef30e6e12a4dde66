// Bandwidth reallocation from tables: the total, audio's share, the video/data split by the
// data queue's delay, the video target against three frame times of queueing, the data
// target, RTCP bandwidths with their floor, rates above 36 Mbit/s, and the log lines.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>

#include "Client/KemBandwidthReallocation.h"
#include "KemAbaTestSupport.h"

namespace
{
using aba_test::LogRecorder;

// Checks how KemBandwidthReallocationCalculate shares a total among video, audio and data, and
// what it logs. The tests of Calculate start from Defaults, change a few inputs and compare the
// result with worked numbers; the percent curve that scales data's share is tested on its own. Two
// things carry over between calls: the data delay the caller keeps in remembered, which Calculate
// reads and may rewrite, and the time of the last status block, which no argument holds. The
// constants double as indexes into types, alloc and target, so the tables below rely on the order
// video, audio, data.
constexpr uint32_t V = KEM_BANDWIDTH_REALLOCATION_VIDEO;
constexpr uint32_t A = KEM_BANDWIDTH_REALLOCATION_AUDIO;
constexpr uint32_t D = KEM_BANDWIDTH_REALLOCATION_DATA;

// With no sources set, nothing is shared until a test gives a type one. Remote is above maxBw so
// that maxBw limits the total unless a test raises it.
KemBandwidthReallocationInput Defaults()
{
    KemBandwidthReallocationInput in{};
    in.maxBw = 10000000;
    in.remoteBw = 20000000;
    // All ones stands for no estimate, so it must not count as a limit; 0 is a real estimate and
    // stops the sharing.
    in.availBw = 0xFFFFFFFF;
    // The rows below overwrite the first three entries whole, so this loop matters for the slots
    // after them: they get no connection, which the RTCP test expects to yield 0.
    for (uint32_t i = 0; i < KEM_BANDWIDTH_REALLOCATION_TYPES; ++i)
    {
        in.types[i].hasConnection = i < 3;
        in.types[i].connectionType = i;
    }
    in.types[V] = {1, V, 0, 10000000, 200000, 10000000, 0, 0, 0};
    in.types[A] = {1, A, 0, 64000, 8000, 64000, 0, 0, 0};
    in.types[D] = {1, D, 0, 2000000, 100000, 2000000, 0, 0, 0};
    return in;
}

TEST(KemBandwidthReallocation, DelayToPercent)
{
    // Rows sit on and beside the curve's steps. Between 900 ms (75) and 1000 ms (100), 950 ms
    // falls at 87.5 and is truncated to 87; from 1000 ms on the result stays at 100, however large
    // the delay.
    struct Case
    {
        uint32_t ms, percent;
    } cases[] = {{0, 5},     {19, 5},    {20, 10},   {35, 13},   {50, 20},   {250, 28},
                 {300, 30},  {550, 55},  {900, 75},  {950, 87},  {1000, 100}, {5000, 100},
                 {0xFFFFFFFEu, 100}};
    for (const Case& c : cases)
        EXPECT_EQ(KemBandwidthReallocationDelayToPercent(c.ms), c.percent) << c.ms << " ms";
}

TEST(KemBandwidthReallocation, Shares)
{
    struct Case
    {
        const char* what;
        std::function<void(KemBandwidthReallocationInput&)> set;
        // Data delay in ms kept from the previous call; rememberedAfter is what this call must
        // leave for the next.
        uint32_t remembered;
        uint32_t alloc[3]; // video, audio, data
        uint32_t target[3];
        uint32_t rememberedAfter;
        uint32_t videoDelayThreshold;
    };
    auto video = [](KemBandwidthReallocationInput& in) { in.types[V].sources = 1; };
    // A total of 1,000,000 makes data's full 40 % exactly 400,000, and the delay percentage is
    // then taken of that.
    auto both = [](KemBandwidthReallocationInput& in) {
        in.types[V].sources = 1;
        in.types[D].sources = 1;
        in.maxBw = 1000000;
    };
    const Case cases[] = {
        {"audio range maximum fits",
         [](KemBandwidthReallocationInput& in) { in.types[A].sources = 1; }, 0, {0, 64000, 0}, {0, 64000, 0}, 0, 0},
        {"audio range maximum does not fit: its minimum",
         [](KemBandwidthReallocationInput& in) {
             in.types[A].sources = 1;
             // The 64,000 range maximum exceeds 50,000, so the allocation drops straight to 8,000
             // rather than to what is left; the encoder target stays at 64,000.
             in.maxBw = 50000;
         },
         0, {0, 8000, 0}, {0, 64000, 0}, 0, 0},
        {"audio capped by its encoders' maximum",
         [](KemBandwidthReallocationInput& in) {
             in.types[A].sources = 1;
             in.types[A].maxRate = 32000;
         },
         0, {0, 32000, 0}, {0, 32000, 0}, 0, 0},
        {"no estimate: the total is min(max, remote)",
         [&](KemBandwidthReallocationInput& in) {
             video(in);
             // Video keeps all 20,000,000 although its encoders stop at 10,000,000: without a data
             // source nobody takes the surplus, and only the target is capped.
             in.maxBw = 30000000;
         },
         0, {20000000, 0, 0}, {10000000, 0, 0}, 0, 0},
        {"the estimate limits the total",
         [&](KemBandwidthReallocationInput& in) {
             video(in);
             in.availBw = 2000000;
         },
         0, {2000000, 0, 0}, {2000000, 0, 0}, 0, 0},
        {"audio first, video the rest",
         [&](KemBandwidthReallocationInput& in) {
             video(in);
             in.types[A].sources = 1;
             in.maxBw = 2064000;
         },
         0, {2000000, 64000, 0}, {2000000, 64000, 0}, 0, 0},
        {"below the video minimum video and data split 4:1",
         [&](KemBandwidthReallocationInput& in) {
             both(in);
             // The 1,000,000 total is under this minimum, so the delay curve is bypassed: 800,000
             // and 200,000. The video target is still raised to the minimum, above its allocation.
             in.types[V].rangeMin = 2000000;
         },
         0, {800000, 0, 200000}, {2000000, 0, 200000}, 0, 0},
        {"empty data queue, nothing remembered: video all, data 1,000",
         [&](KemBandwidthReallocationInput& in) {
             both(in);
             // Data's 1,000 is not taken off video, so the two allocations add up to 1,001,000.
             // The data target is lifted to the range minimum of 100,000.
             in.dataQuality = 4;
         },
         0, {1000000, 0, 1000}, {1000000, 0, 100000}, 0, 0},
        {"data drain 250 ms at good quality: 28 % of the data share",
         [&](KemBandwidthReallocationInput& in) {
             both(in);
             in.dataQuality = 3;
             // 28 % of 400,000 is 112,000, and video gets the remaining 888,000. The measured
             // delay is also what gets remembered.
             in.dataDrainTime = 250;
         },
         0, {888000, 0, 112000}, {888000, 0, 112000}, 250, 0},
        {"poor data quality: data gets its whole 40 %",
         [&](KemBandwidthReallocationInput& in) {
             both(in);
             in.dataQuality = 2;
             in.dataDrainTime = 100;
         },
         0, {600000, 0, 400000}, {600000, 0, 400000}, 100, 0},
        {"quality 1: data aims at 40 % whatever its allocation",
         [&](KemBandwidthReallocationInput& in) {
             both(in);
             in.dataQuality = 1;
         },
         0, {1000000, 0, 1000}, {1000000, 0, 400000}, 0, 0},
        {"half the remembered delay when the queue is empty",
         [&](KemBandwidthReallocationInput& in) {
             both(in);
             // The drain time is 0, so half of the remembered 200 ms is used: 100 ms gives 22 %,
             // or 88,000 of 400,000. Storing 100 lets the share decay over calls instead of
             // collapsing as soon as the queue empties.
             in.dataQuality = 4;
         },
         200, {912000, 0, 88000}, {912000, 0, 100000}, 100, 0},
        {"data slot without rate: 100 %",
         [&](KemBandwidthReallocationInput& in) {
             both(in);
             in.dataQuality = 4;
             in.dataDrainTime = KEM_BANDWIDTH_REALLOCATION_DELAY_INFINITE;
         },
         0, {600000, 0, 400000}, {600000, 0, 400000}, KEM_BANDWIDTH_REALLOCATION_DELAY_INFINITE, 0},
        {"data waiting over a second stops its encoder",
         [&](KemBandwidthReallocationInput& in) {
             both(in);
             in.dataQuality = 3;
             in.dataDrainTime = 250;
             // Only the target falls to 0; the allocation stays, so the queued data can still
             // drain.
             in.dataHeadAge = 1100;
         },
         0, {888000, 0, 112000}, {888000, 0, 0}, 250, 0},
        {"unused video allowance goes to data",
         [&](KemBandwidthReallocationInput& in) {
             both(in);
             in.maxBw = 2000000;
             // Video may hold its encoders' maximum plus a tenth, 550,000 here. The curve alone
             // would leave it 1,776,000, so the excess moves to data and makes 1,450,000.
             in.types[V].maxRate = 500000;
             in.dataQuality = 3;
             in.dataDrainTime = 250;
         },
         0, {550000, 0, 1450000}, {500000, 0, 1450000}, 250, 0},
        {"30 fps: three frame times are 99 ms; 297 ms queued halves the target",
         [&](KemBandwidthReallocationInput& in) {
             video(in);
             in.availBw = 2000000;
             in.videoFrameRate = 30;
             // A frame at 30 fps counts as 33 ms, so the threshold is 99 and six times it is 594.
             // The target scales by what remains of that: (594 - 297) / 594 is half of 2,000,000.
             in.videoDrainTime = 297;
         },
         0, {2000000, 0, 0}, {1000000, 0, 0}, 0, 99},
        {"30 fps with a short queue: the encoders' maximum",
         [&](KemBandwidthReallocationInput& in) {
             video(in);
             in.maxBw = 20000000;
             in.videoFrameRate = 30;
             in.videoDrainTime = 99;
         },
         0, {20000000, 0, 0}, {10000000, 0, 0}, 0, 99},
        {"no usable frame rate: 250 ms stands for six times the threshold",
         [&](KemBandwidthReallocationInput& in) {
             video(in);
             in.availBw = 2000000;
             in.videoFrameRate = 120;
             // The threshold is reported as 0, and 250 ms takes the place of the sixfold value:
             // (250 - 125) / 250 is again half.
             in.videoDrainTime = 125;
         },
         0, {2000000, 0, 0}, {1000000, 0, 0}, 0, 0},
        {"a long video queue keeps the target under the minimum",
         [&](KemBandwidthReallocationInput& in) {
             video(in);
             in.availBw = 2000000;
             in.videoFrameRate = 30;
             // 600 ms is past 594, so nothing remains, and the 200,000 range minimum must not lift
             // the target back up.
             in.videoDrainTime = 600;
         },
         0, {2000000, 0, 0}, {0, 0, 0}, 0, 99},
        // Above 36 Mbit/s the products no longer fit in 32 bits.
        {"data share above 36 Mbit/s",
         [&](KemBandwidthReallocationInput& in) {
             both(in);
             in.maxBw = 100000000;
             in.remoteBw = 100000000;
             // Raised so that the tenth-over-maximum cap stays out of the way; with the default
             // 10,000,000 video would stop at 11,000,000.
             in.types[V].maxRate = 200000000;
             in.dataQuality = 4;
             in.dataDrainTime = 250;
         },
         0, {88800000, 0, 11200000}, {88800000, 0, 2000000}, 250, 0},
        {"4:1 split above 36 Mbit/s",
         [&](KemBandwidthReallocationInput& in) {
             both(in);
             in.maxBw = 2000000000;
             in.remoteBw = 2000000000;
             in.types[V].rangeMin = 3000000000u;
             in.types[V].maxRate = 4000000000u;
         },
         0, {1600000000, 0, 400000000}, {3000000000u, 0, 2000000}, 0, 0},
        {"video target under a queue above 36 Mbit/s",
         [&](KemBandwidthReallocationInput& in) {
             video(in);
             in.maxBw = 100000000;
             in.remoteBw = 100000000;
             in.types[V].maxRate = 200000000;
             in.videoFrameRate = 30;
             in.videoDrainTime = 297;
         },
         0, {100000000, 0, 0}, {50000000, 0, 0}, 0, 99},
        {"video margin above 36 Mbit/s",
         [&](KemBandwidthReallocationInput& in) {
             both(in);
             in.maxBw = 200000000;
             in.remoteBw = 200000000;
             // 110 % of this is 110,000,000, but 100,000,000 * 110 passes 4,294,967,295 on the
             // way, so the product needs 64 bits.
             in.types[V].maxRate = 100000000;
             in.dataQuality = 4;
         },
         0, {110000000, 0, 90000000}, {100000000, 0, 2000000}, 0, 0},
    };
    for (const Case& c : cases)
    {
        KemBandwidthReallocationInput in = Defaults();
        c.set(in);
        uint32_t remembered = c.remembered;
        KemBandwidthReallocationResult r;
        KemBandwidthReallocationCalculate(&in, &remembered, &r);
        EXPECT_TRUE(r.applied) << c.what;
        for (uint32_t i = 0; i < 3; ++i)
        {
            EXPECT_EQ(r.alloc[i], c.alloc[i]) << c.what << ": alloc " << i;
            EXPECT_EQ(r.target[i], c.target[i]) << c.what << ": target " << i;
        }
        EXPECT_EQ(remembered, c.rememberedAfter) << c.what;
        EXPECT_EQ(r.videoDelayThreshold, c.videoDelayThreshold) << c.what;
    }
}

TEST(KemBandwidthReallocation, NothingToShare)
{
    LogRecorder log(KemBandwidthReallocationGetLogCategory());
    struct Case
    {
        const char* what;
        std::function<void(KemBandwidthReallocationInput&)> set;
        const char* line;
    } cases[] = {
        {"maximum 0", [](KemBandwidthReallocationInput& in) { in.maxBw = 0; },
         "INFO:No bandwidth is available for reallocation: max 0, remote 20000000, avail 4294967295"},
        {"estimate 0", [](KemBandwidthReallocationInput& in) { in.availBw = 0; },
         "INFO:No bandwidth is available for reallocation: max 10000000, remote 20000000, avail 0"},
        {"no local sources", [](KemBandwidthReallocationInput& in) { in.types[V].sources = 0; }, nullptr},
    };
    for (const Case& c : cases)
    {
        // The recorder outlives the rows, so an earlier row's line would otherwise be counted
        // again.
        log.Clear();
        KemBandwidthReallocationInput in = Defaults();
        // Set before c.set, because the last row takes the source away again.
        in.types[V].sources = 1;
        c.set(in);
        // Neither 0 nor a value the call would produce by halving, so any write to it on the early
        // return shows.
        uint32_t remembered = 7;
        KemBandwidthReallocationResult r;
        KemBandwidthReallocationCalculate(&in, &remembered, &r);
        EXPECT_FALSE(r.applied) << c.what;
        EXPECT_EQ(remembered, 7u) << c.what;
        EXPECT_EQ(log.Count("INFO:No bandwidth"), c.line ? 1u : 0u) << c.what;
        if (c.line)
        {
            EXPECT_EQ(log.Count(c.line), 1u) << c.what;
        }
    }
}

TEST(KemBandwidthReallocation, RtcpBandwidthPerConnection)
{
    KemBandwidthReallocationInput in = Defaults();
    in.maxBw = 2064000;
    in.types[V].sources = 1;
    in.types[A].sources = 1;
    in.types[D].receiveBitRate = 300000; // received only, on the video connection
    // Data has no source, so only its received rate counts: 300,000 / 20 is 15,000, added to
    // video's 100,000. The sum appears in the data entry, while the video entry keeps its own
    // figure.
    in.types[D].connectionType = V;
    KemBandwidthReallocationResult r;
    uint32_t remembered = 0;
    KemBandwidthReallocationCalculate(&in, &remembered, &r);
    EXPECT_EQ(r.rtcpBandwidth[V], 100000u) << "a twentieth of 2 Mbit/s";
    EXPECT_EQ(r.rtcpBandwidth[A], 10000u) << "3,200 raised to the floor";
    EXPECT_EQ(r.rtcpBandwidth[D], 115000u) << "types sharing a connection add up";
    EXPECT_EQ(r.rtcpBandwidth[3], 0u) << "no connection";
    // The total adds the amounts before the floor: 100,000 + 3,200 + 15,000, not audio's raised
    // 10,000.
    EXPECT_EQ(r.totalRtcp, 118200u);

    // A fifth of a small allocation, still never below the floor.
    in = Defaults();
    in.types[V].sources = 1;
    in.maxBw = 20000;
    // A twentieth of the received rate would be 50,000, but a fifth of the 20,000 allocation caps
    // it at 4,000. The floor then lifts the connection's value to 10,000 and leaves the total at
    // 4,000.
    in.types[V].receiveBitRate = 1000000;
    KemBandwidthReallocationCalculate(&in, &remembered, &r);
    EXPECT_EQ(r.alloc[V], 20000u);
    EXPECT_EQ(r.rtcpBandwidth[V], 10000u);
    EXPECT_EQ(r.totalRtcp, 4000u);
}

TEST(KemBandwidthReallocation, StatusBlockAtMostEveryHalfSecond)
{
    LogRecorder log(KemBandwidthReallocationGetLogCategory());
    KemBandwidthReallocationInput in = Defaults();
    in.types[V].sources = 1;
    in.availBw = 2000000;
    in.videoFrameRate = 30;
    in.types[V].sentRate = 1500000;
    in.types[V].encodedRate = 1800000;
    // Differs from video's sent rate, so the log shows that the total line prints this input and
    // not a sum over the types.
    in.totalSentRate = 1600000;
    const KemTime t0 = (KemTime)1 << 60; // later than any time other tests give
    const KemTime ms = 1000000;
    uint32_t remembered = 0;
    KemBandwidthReallocationResult r;
    // The call at 499 ms must stay silent and the one at exactly 500 ms must print, which also
    // shows that a silent call does not restart the interval.
    for (KemTime at : {t0, t0 + 499 * ms, t0 + 500 * ms})
    {
        in.now = at;
        KemBandwidthReallocationCalculate(&in, &remembered, &r);
    }
    EXPECT_EQ(log.Count("INFO:\nAudio: tx-br "), 2u);
    // Rates are printed in kbit/s, padded to a fixed width, so the spaces are part of the match.
    EXPECT_TRUE(log.Has("\nVideo: tx-br  1500, alloc  2000, rtcpBw   100, enc-br  1800 (tar  2000, max 10000), "
                        "sources 1, delay    0, delayThresh 99, fps 30\n"));
    EXPECT_TRUE(log.Has("\nTotal: tx-br  1600, alloc  2000, rtcpBw   100, enc-br  1800, maxBw 10000, remoteBw "
                        "20000, availBw   2000"));
}
} // namespace
