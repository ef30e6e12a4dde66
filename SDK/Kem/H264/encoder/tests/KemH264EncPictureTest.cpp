// The picture driver end to end: streams coded on one to eight slice threads, cut into many
// slices by small buffers, in every temporal layering mode and with intra refresh, decode in
// ffmpeg to the encoder's reconstruction frame for frame; every slice fits its limit; a job
// without an output buffer fails the picture while the other jobs finish their ranges; the
// ranges move towards the faster thread.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <set>
#include <thread>

#include "H264/decoder/tests/KemH264DecodeRun.h"
#include "KemH264EncStreamHarness.h"

#include "H264/common/KemH264CodecKernels.h"
#include "H264/decoder/KemH264DecoderKernels.h"
#include "H264/encoder/KemH264EncoderSei.h"
#include "H264/common/KemH264Status.h"
#include "Os/testing/KemTestAllocator.h"

namespace
{

using kemenc::EncStreamHarness;
using kemenc::HarnessConfig;

// Slices cut at `limit` bytes on `threads` slice threads, coded by the encoder's macroblock
// coder or the stand-in.
HarnessConfig CoderConfig(uint32_t width, uint32_t height, uint32_t threads, uint32_t limit, bool standIn = false)
{
    HarnessConfig config;
    config.width = width;
    config.height = height;
    config.threads = threads;
    config.sliceLimit = limit;
    config.standIn = standIn;
    return config;
}

struct StreamCase
{
    const char* name;
    const char* source;
    uint32_t width, height;
    bool cabac;
    uint32_t threads;
    uint32_t sliceLimit;
    int32_t temporalMode;
    uint32_t refreshStep;
    uint32_t intraPeriod;
    bool twoStage;
    uint32_t frames;
    bool standIn = false;
    uint32_t transformMode = 0;
    bool staticSkip = false;
    bool deblockAllEdges = false;
};

std::string Describe(const StreamCase& c)
{
    return std::string(c.name) + " " + c.source + " " + std::to_string(c.width) + "x" + std::to_string(c.height) +
           (c.cabac ? " CABAC" : " CAVLC") + (c.standIn ? " stand-in" : "") + " transform " +
           std::to_string(c.transformMode) + " threads " + std::to_string(c.threads) + " limit " +
           std::to_string(c.sliceLimit) + " mode " + std::to_string(c.temporalMode);
}

// Codes the case and checks ffmpeg's frames against the reconstruction and every slice's size.
void ExpectStreamDecodes(const StreamCase& c)
{
    SCOPED_TRACE(Describe(c));
    kemenc::TempDir dir;
    ASSERT_FALSE(dir.path.empty());
    const std::vector<uint8_t> frames = kemenc::SourceFrames(dir.path, c.source, c.width, c.height, c.frames);
    ASSERT_EQ(frames.size(), size_t(c.width) * c.height * 3 / 2 * c.frames);
    HarnessConfig config = CoderConfig(c.width, c.height, c.threads, c.sliceLimit);
    config.cabac = c.cabac;
    config.temporalMode = c.temporalMode;
    config.refreshStep = c.refreshStep;
    config.intraPeriod = c.intraPeriod;
    config.twoStageDeblocking = c.twoStage;
    config.deblockingOffsets = c.twoStage;
    config.standIn = c.standIn;
    config.transformMode = c.transformMode;
    config.staticSkip = c.staticSkip;
    config.deblockAllEdges = c.deblockAllEdges;
    KemTestAllocator allocator;
    EncStreamHarness h(config, allocator.get());
    ASSERT_TRUE(h.Open());
    ASSERT_TRUE(h.EncodeFrames(frames, c.frames));
    EXPECT_EQ(h.overlongDeliveries, 0u);
    EXPECT_EQ(h.availabilityErrors, 0u);

    for (size_t i = 0; i < h.nalSizes.size(); ++i)
    {
        if (h.nalMbs[i] > 1)
        {
            EXPECT_LE(h.nalSizes[i], c.sliceLimit + 16) << "slice " << i << " of " << h.nalMbs[i] << " macroblocks";
        }
    }
    EXPECT_GE(h.slicesPerPicture[0], c.threads);
    if (c.deblockAllEdges)
        for (uint32_t mb = 0; mb < h.layer.numMbs; ++mb)
        {
            EXPECT_EQ(0u, h.layer.mbRecords[mb].deblockingFilterIdc) << "macroblock " << mb;
        }
    if (c.staticSkip && !c.standIn && c.frames > 1)
    {
        EXPECT_GT(h.layers[0]->staticMbs, 0u);
    }
    if (!c.standIn && c.frames > 1)
    {
        // The pictures hold what the coder decides: motion, skips and intra of both sizes.
        EXPECT_GT(h.counts.inter, 0u);
        EXPECT_GT(h.counts.intra4x4, 0u);
        EXPECT_GT(h.counts.intra16x16, 0u);
        if (c.refreshStep)
        {
            EXPECT_GT(h.counts.forcedIntra, 0u);
        }
    }

    const std::vector<std::string> decoded = h.FfmpegMd5s(dir.path);
    const std::vector<std::string> expected = h.ReconMd5s(dir.path);
    ASSERT_EQ(expected.size(), c.frames);
    ASSERT_EQ(decoded.size(), expected.size());
    for (size_t f = 0; f < expected.size(); ++f)
        EXPECT_EQ(decoded[f], expected[f]) << "picture " << f;
}

TEST(KemH264EncPictureStream, SlicesOfOneThreadDecodeInFfmpegToTheReconstruction)
{
    std::vector<StreamCase> cases = {
        {"intra refresh", "testsrc2", 352, 288, false, 1, 300, 0, 10, 0, false, 4},
        {"static skipping", "testsrc2", 352, 288, true, 1, 600, 0, 0, 0, false, 4, false, 0, true},
        {"cabac mode 2", "mandelbrot", 352, 288, true, 1, 500, 2, 0, 0, false, 4, false, 3},
        {"720p", "testsrc2", 1280, 720, false, 1, 1400, 0, 0, 0, false, 2, false, 1},
        {"cropped 1366x768", "mandelbrot", 1366, 768, true, 1, 1200, 1, 0, 0, true, 2, false, 2},
        {"stand-in", "testsrc2", 352, 288, false, 1, 300, 0, 10, 7, false, 3, true},
    };
    if (kemenc::LongTests())
        for (const bool cabac : {false, true})
            for (const int32_t mode : {0, 1, 2, 3, 4})
                for (const char* source : {"testsrc2", "mandelbrot"})
                {
                    const uint32_t transform = uint32_t(mode) % 4;
                    cases.push_back({"long", source, 352, 288, cabac, 1, 400, mode, 7, 0, mode % 2 == 1, 9, false,
                                     transform, true});
                    cases.push_back(
                        {"long", source, 1280, 720, cabac, 1, 1400, mode, 0, 0, false, 3, false, 3 - transform});
                    cases.push_back({"long", source, 1366, 768, cabac, 1, 1400, mode, 0, 0, true, 3, false, transform});
                    cases.push_back({"long stand-in", source, 352, 288, cabac, 1, 300, mode, 9, 5, false, 5, true});
                }
    for (const StreamCase& c : cases)
        ExpectStreamDecodes(c);
}

// Runs with ThreadSanitizer as well (scripts/threaded-suites).
TEST(KemH264EncPictureThreads, RangesOnSeveralThreadsDecodeInFfmpegToTheReconstruction)
{
    std::vector<StreamCase> cases = {
        {"two", "testsrc2", 352, 288, false, 2, 250, 0, 10, 0, false, 3},
        {"four cabac", "mandelbrot", 352, 288, true, 4, 400, 3, 0, 0, true, 3, false, 1},
        {"eight", "testsrc2", 352, 288, false, 8, 150, 4, 0, 0, false, 3},
        {"eight stand-in", "testsrc2", 352, 288, false, 8, 150, 4, 0, 5, false, 3, true},
        // The degradation asks for slice edges filtered: every slice of every range says idc 0.
        {"three all edges", "testsrc2", 352, 288, true, 3, 300, 0, 0, 0, false, 3, false, 0, false, true},
    };
    if (kemenc::LongTests())
        for (const uint32_t threads : {2u, 4u, 8u})
            for (const bool cabac : {false, true})
                for (const int32_t mode : {0, 1, 2, 3, 4})
                {
                    const uint32_t transform = (threads + uint32_t(mode)) % 4;
                    cases.push_back({"long", "testsrc2", 352, 288, cabac, threads, 300, mode, 10, 0, mode == 1, 9,
                                     false, transform, mode % 2 == 0});
                    cases.push_back(
                        {"long", "mandelbrot", 1280, 720, cabac, threads, 1400, mode, 0, 0, true, 3, false, transform});
                    cases.push_back(
                        {"long", "testsrc2", 1366, 768, cabac, threads, 1400, mode, 0, 0, false, 2, false, transform});
                }
    for (const StreamCase& c : cases)
        ExpectStreamDecodes(c);
}

// The second decoder: libopenh264 shows the CAVLC streams of the 4 × 4 transform alike.
TEST(KemH264EncPictureThreads, OpenH264DecodesCavlcStreamsToTheReconstruction)
{
    struct Case
    {
        uint32_t width, height, threads, limit, frames;
        int32_t mode;
    };
    std::vector<Case> cases = {{352, 288, 2, 300, 4, 0}, {1366, 768, 4, 1400, 2, 2}};
    if (kemenc::LongTests())
        for (const int32_t mode : {0, 1, 2, 3, 4})
            cases.push_back({1280, 720, 8, 1200, 5, mode});
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " mode " + std::to_string(c.mode));
        kemenc::TempDir dir;
        const std::vector<uint8_t> source = kemenc::SourceFrames(dir.path, "mandelbrot", c.width, c.height, c.frames);
        ASSERT_FALSE(source.empty());
        HarnessConfig config = CoderConfig(c.width, c.height, c.threads, c.limit);
        config.temporalMode = c.mode;
        config.refreshStep = 9;
        KemTestAllocator allocator;
        EncStreamHarness h(config, allocator.get());
        ASSERT_TRUE(h.Open());
        ASSERT_TRUE(h.EncodeFrames(source, c.frames));
        const std::vector<std::string> expected = h.ReconMd5s(dir.path);
        ASSERT_EQ(expected.size(), c.frames);
        EXPECT_EQ(h.OpenH264Md5s(dir.path), expected);
    }
}

// Elapsed times the test sets: each read of a context's clock advances it by its step.
struct StepClock
{
    KemTime now = 0;
    KemTime step = 1;
    static KemTime Now(void* self)
    {
        StepClock* c = static_cast<StepClock*>(self);
        return c->now += c->step;
    }
};

TEST(KemH264EncPictureThreads, RangesMoveHalfARowTowardsTheFasterThread)
{
    kemenc::TempDir dir;
    const uint32_t frames = 3;
    const std::vector<uint8_t> source = kemenc::SourceFrames(dir.path, "testsrc2", 640, 480, frames);
    ASSERT_FALSE(source.empty());
    HarnessConfig config = CoderConfig(640, 480, 2, 800, true);
    config.intraPeriod = 5;
    KemTestAllocator allocator;
    EncStreamHarness h(config, allocator.get());
    ASSERT_TRUE(h.Open());
    StepClock clocks[2];
    clocks[0].step = 9; // thread 0 is the slower one
    clocks[1].step = 4;
    KemH264EncPictureLayer* sl = &h.state->layers[0];
    for (uint32_t t = 0; t < 2; ++t)
    {
        KemClock clock;
        KemClockConstruct(&clock, StepClock::Now, &clocks[t]);
        KemH264SliceContextSetClock(sl->contexts[t], &clock);
    }
    ASSERT_EQ(sl->contexts[0]->lastMb, 599u);
    for (uint32_t f = 0; f < frames; ++f)
    {
        ASSERT_EQ(h.EncodeFrame(source.data() + f * 640 * 480 * 3 / 2, f == 0 ? 3 : 0), 0u);
        EXPECT_EQ(sl->movedMbs, 20u);
        EXPECT_EQ(sl->contexts[0]->firstMb, 0u);
        EXPECT_EQ(sl->contexts[0]->lastMb, 599u - 20 * (f + 1));
        EXPECT_EQ(sl->contexts[1]->firstMb, 600u - 20 * (f + 1));
        EXPECT_EQ(sl->contexts[1]->lastMb, 1199u);
    }
    // The moved boundaries still make a stream the decoder shows as the encoder reconstructed it.
    EXPECT_EQ(h.FfmpegMd5s(dir.path), h.ReconMd5s(dir.path));
}

// Output buffers for two slice threads where thread 1's first buffer waits until thread 0's
// range has delivered its last slice and then twice as long again as that range took (a thread
// kept waiting, as one held off its processor is: its range ends well after thread 0's).
struct WaitingOutput
{
    struct Buffer
    {
        KemH264EncOutputBuffer record; // first, so that the record's address is the buffer's
        std::vector<uint8_t> storage;
    };
    std::mutex lock;
    std::condition_variable changed;
    bool rangeZeroDelivered = false;
    bool rangeZeroStarted = false;
    std::chrono::steady_clock::time_point rangeZeroStart, rangeZeroEnd;

    void StartPicture()
    {
        rangeZeroDelivered = rangeZeroStarted = false;
    }
    static KemH264EncOutputBuffer* Get(void* context, uint32_t, uint32_t thread)
    {
        WaitingOutput* w = static_cast<WaitingOutput*>(context);
        if (thread == 1)
        {
            std::chrono::steady_clock::duration took;
            {
                std::unique_lock<std::mutex> guard(w->lock);
                w->changed.wait(guard, [w] { return w->rangeZeroDelivered; });
                took = w->rangeZeroEnd - w->rangeZeroStart;
            }
            std::this_thread::sleep_for(2 * took + std::chrono::milliseconds(5));
        }
        else
        {
            std::lock_guard<std::mutex> guard(w->lock);
            if (!w->rangeZeroStarted)
                w->rangeZeroStart = std::chrono::steady_clock::now();
            w->rangeZeroStarted = true;
        }
        Buffer* b = new Buffer;
        b->storage.resize(200000);
        b->record = KemH264EncOutputBuffer{};
        b->record.size = uint32_t(b->storage.size());
        b->record.data = b->storage.data();
        return &b->record;
    }
    static void Deliver(void* context, KemH264EncOutputBuffer* buffer, uint32_t)
    {
        WaitingOutput* w = static_cast<WaitingOutput*>(context);
        if (buffer->thread == 0 && buffer->endOfBand)
        {
            std::lock_guard<std::mutex> guard(w->lock);
            w->rangeZeroEnd = std::chrono::steady_clock::now();
            w->rangeZeroDelivered = true;
            w->changed.notify_all();
        }
        delete reinterpret_cast<Buffer*>(buffer);
    }
};

// A range's time for the balancing is what coding it cost its thread: thread 1, kept waiting
// for its first buffer until thread 0's range is done, but with the cheap half of the P
// pictures (flat grey below changing noise), is the faster one and gains half a row per
// picture. (The intra picture before them is left out: a thread's first picture pays for the
// first touch of its buffers.)
TEST(KemH264EncPictureThreads, RangesMoveByTheirCodingCostNotByTheirWaits)
{
    const uint32_t width = 640, height = 480, frames = 3;
    const size_t frameBytes = size_t(width) * height * 3 / 2;
    std::vector<uint8_t> source(frameBytes * frames, 128);
    uint32_t seed = 12345;
    for (uint32_t f = 0; f < frames; ++f)
    {
        uint8_t* y = source.data() + f * frameBytes;
        uint8_t* chroma = y + size_t(width) * height;
        for (size_t i = 0; i < size_t(width) * height / 2; ++i)
            y[i] = uint8_t((seed = seed * 1664525u + 1013904223u) >> 24);
        for (uint32_t plane = 0; plane < 2; ++plane)
            for (size_t i = 0; i < size_t(width / 2) * height / 4; ++i)
                chroma[plane * size_t(width / 2) * (height / 2) + i] = uint8_t((seed = seed * 1664525u + 1013904223u) >> 24);
    }
    KemTestAllocator allocator;
    EncStreamHarness h(CoderConfig(width, height, 2, 60000), allocator.get());
    ASSERT_TRUE(h.Open());
    WaitingOutput output;
    h.getBuffer = WaitingOutput::Get;
    h.deliverBuffer = WaitingOutput::Deliver;
    h.callbackContext = &output;
    const KemH264EncPictureLayer* sl = &h.state->layers[0];
    for (uint32_t f = 0; f < frames; ++f)
    {
        const uint32_t before = sl->contexts[1]->firstMb;
        output.StartPicture();
        ASSERT_EQ(h.EncodeFrame(source.data() + f * frameBytes, f == 0 ? 3 : 0), 0u);
        if (f == 0)
            continue;
        EXPECT_EQ(sl->movedMbs, 20u) << "picture " << f;
        EXPECT_EQ(sl->contexts[1]->firstMb, before - 20) << "picture " << f;
        EXPECT_EQ(sl->contexts[0]->lastMb + 1, sl->contexts[1]->firstMb) << "picture " << f;
    }
}

// A range that ends one macroblock row after a slice start inside a row: the row-run's last
// macroblock keeps the slice's first one as its top-right neighbour, as a decoder sees it.
TEST(KemH264EncPictureThreads, NeighbourBitsFollowTheSlicesAtRangeEnds)
{
    kemenc::TempDir dir;
    const std::vector<uint8_t> source = kemenc::SourceFrames(dir.path, "testsrc2", 352, 288, 2);
    ASSERT_FALSE(source.empty());
    KemTestAllocator allocator;
    EncStreamHarness h(CoderConfig(352, 288, 3, 60000), allocator.get());
    ASSERT_TRUE(h.Open());
    KemH264EncPictureLayer* sl = &h.state->layers[0];
    const uint32_t ranges[3][2] = {{0, 4}, {5, 26}, {27, 395}};
    for (uint32_t f = 0; f < 2; ++f)
    {
        for (uint32_t t = 0; t < 3; ++t)
            sl->contexts[t]->firstMb = ranges[t][0], sl->contexts[t]->lastMb = ranges[t][1];
        ASSERT_EQ(h.EncodeFrame(source.data() + f * 352 * 288 * 3 / 2, f == 0 ? 3 : 0), 0u);
        EXPECT_EQ(h.availabilityErrors, 0u) << "picture " << f;
    }
    EXPECT_EQ(h.FfmpegMd5s(dir.path), h.ReconMd5s(dir.path));
}

TEST(KemH264EncPictureThreads, AJobWithoutAnOutputBufferFailsThePictureWhileTheOthersFinish)
{
    kemenc::TempDir dir;
    const std::vector<uint8_t> source = kemenc::SourceFrames(dir.path, "testsrc2", 352, 288, 1);
    ASSERT_FALSE(source.empty());
    struct Case
    {
        const char* name;
        uint32_t threads;
        bool tiny; // a buffer too small for any slice instead of none
    };
    for (const Case& c : {Case{"one thread, no buffer", 1, false}, Case{"four threads, no buffer", 4, false},
                          Case{"four threads, tiny buffer", 4, true}})
    {
        SCOPED_TRACE(c.name);
        const HarnessConfig config = CoderConfig(352, 288, c.threads, 600, true);
        KemTestAllocator allocator;
        EncStreamHarness h(config, allocator.get());
        ASSERT_TRUE(h.Open());
        (c.tiny ? h.tinyBufferCalls : h.failBufferCalls) = 1;
        EXPECT_EQ(h.EncodeFrame(source.data(), 3), uint32_t(KEM_H264_STATUS_OUTPUT_CALLBACK_NO_MEMORY));
        EXPECT_EQ(h.emptyDeliveries, c.tiny ? 1u : 0u);
        // Exactly one range is short; every other job coded its whole range.
        uint32_t shortRanges = 0;
        const KemH264EncPictureLayer* sl = &h.state->layers[0];
        for (uint32_t t = 0; t < c.threads; ++t)
        {
            const KemH264SliceContext* ctx = sl->contexts[t];
            if (ctx->mbsCoded != ctx->lastMb - ctx->firstMb + 1)
                ++shortRanges;
        }
        EXPECT_EQ(shortRanges, 1u);
        // The next picture with buffers again codes completely.
        EXPECT_EQ(h.EncodeFrame(source.data(), 3), 0u);
    }
}

// The stage clocks a benchmark turns on only read the clock: the stream is the same with and
// without them, and each stage of P pictures (pre-analysis with static skipping) gets its time,
// also through the CABAC writer, which takes its own copy of the slice writer.
TEST(KemH264EncPictureStream, StageClocksLeaveTheStreamAsItIs)
{
    kemenc::TempDir dir;
    const std::vector<uint8_t> source = kemenc::SourceFrames(dir.path, "testsrc2", 176, 144, 3);
    ASSERT_FALSE(source.empty());
    KemTestAllocator allocator;
    for (const bool cabac : {false, true})
    {
        SCOPED_TRACE(cabac ? "CABAC" : "CAVLC");
        std::vector<uint8_t> streams[2];
        KemH264EncStageTimes times{};
        for (uint32_t timed = 0; timed < 2; ++timed)
        {
            HarnessConfig config = CoderConfig(176, 144, 1, 300);
            config.cabac = cabac;
            config.staticSkip = true;
            config.intraCodingMode = 1;
            config.intraSkipMode = 1;
            EncStreamHarness h(config, allocator.get());
            ASSERT_TRUE(h.Open());
            ASSERT_EQ(h.EncodeFrame(source.data(), 3), 0u);
            if (timed)
            {
                h.stageTimes = &times;
                h.layers[0]->mbCoders[0].stageTimes = &times;
                h.state->layers[0].writers[0].stageTimes = &times;
            }
            for (uint32_t f = 1; f < 3; ++f)
                ASSERT_EQ(h.EncodeFrame(source.data() + f * 176 * 144 * 3 / 2, 0), 0u);
            streams[timed] = h.stream;
        }
        EXPECT_EQ(streams[0], streams[1]);
        for (uint32_t s = 0; s < KemH264EncStageCount; ++s)
            EXPECT_GT(times.ns[s], 0u) << "stage " << s;
    }
}

// Every reference's borders and half-sample planes equal one pass over the picture: the
// borders (and those of the picture inter-layer intra prediction reads) extended in bands of
// rows, the planes made in bands on the crew, and a lower layer's left to the slice jobs of the
// layer above, which take their chunks once their own ranges are coded (nothing waits after
// the picture).
TEST(KemH264EncPictureThreads, HalfSamplePlanesInBandsEqualOnePass)
{
    struct Case
    {
        const char* name;
        uint32_t width, height, enhancementLayers, threads, bandSamples;
    } cases[] = {
        {"bands", 176, 144, 0, 3, 4096},
        {"base layer's planes made by the layer above's jobs", 352, 288, 1, 3, 0},
        {"two lower layers, four threads", 352, 288, 2, 4, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        kemenc::TempDir dir;
        const uint32_t frames = 3;
        const std::vector<uint8_t> source = kemenc::SourceFrames(dir.path, "testsrc2", c.width, c.height, frames);
        ASSERT_FALSE(source.empty());
        KemTestAllocator allocator;
        EncStreamHarness h(CoderConfig(c.width, c.height, c.threads, 60000), allocator.get(), c.enhancementLayers);
        ASSERT_TRUE(h.Open());
        h.state->halfSampleBandSamples = c.bandSamples;
        for (uint32_t f = 0; f < frames; ++f)
        {
            ASSERT_EQ(h.EncodeFrame(source.data() + f * c.width * c.height * 3 / 2, f == 0 ? 3 : 0), 0u);
            EXPECT_EQ(h.state->pendingPlanes, nullptr);
            for (uint32_t layer = 0; layer <= c.enhancementLayers; ++layer)
            {
                // Extending again in one pass changes no sample of the bordered planes.
                for (KemH264Picture* q : {h.state->layers[layer].reconstruction, h.state->layers[layer].interLayerIntra})
                {
                    if (!q)
                        continue;
                    std::vector<uint8_t> before[3];
                    const auto bordered = [q](uint32_t k, std::vector<uint8_t>* out)
                    {
                        const int32_t stride = k ? q->chromaStride : q->lumaStride;
                        const int32_t border = k ? KEM_H264_PICTURE_CHROMA_BORDER : KEM_H264_PICTURE_LUMA_BORDER;
                        const uint8_t* plane = k == 0 ? q->y : k == 1 ? q->u : q->v;
                        const uint32_t rows = (k ? q->height / 2 : q->height) + 2 * uint32_t(border);
                        out->clear();
                        for (uint32_t r = 0; r < rows; ++r)
                        {
                            const uint8_t* row = plane + (int32_t(r) - border) * stride - border;
                            out->insert(out->end(), row, row + (k ? q->width / 2 : q->width) + 2 * uint32_t(border));
                        }
                    };
                    for (uint32_t k = 0; k < 3; ++k)
                        bordered(k, &before[k]);
                    KemH264PictureExtendBorders(q);
                    for (uint32_t k = 0; k < 3; ++k)
                    {
                        std::vector<uint8_t> after;
                        bordered(k, &after);
                        EXPECT_EQ(before[k], after) << "picture " << f << " layer " << layer << " plane " << k;
                    }
                }
                const KemH264Picture* p = h.state->layers[layer].reconstruction;
                ASSERT_TRUE(p->halfSample[0] && p->halfSample[1] && p->halfSample[2]);
                const int32_t stride = p->lumaStride, border = KEM_H264_PICTURE_LUMA_BORDER;
                const int32_t rows = int32_t(p->height) + 2 * border - 6, at = -(border - 3) * stride - (border - 3);
                const size_t size = size_t(stride) * size_t(p->height + 2 * border);
                std::vector<uint8_t> planes[3] = {std::vector<uint8_t>(size), std::vector<uint8_t>(size),
                                                  std::vector<uint8_t>(size)};
                std::vector<int16_t> rowBuffer(size_t(2 * stride + 8));
                const int32_t origin = border * stride + border; // of sample (0, 0) in the copies
                KemH264CodecKernels.halfSamplePlanes(p->y + at, planes[0].data() + origin + at,
                                                     planes[1].data() + origin + at, planes[2].data() + origin + at,
                                                     stride, stride - 6, rows, rowBuffer.data() + 2);
                for (uint32_t k = 0; k < 3; ++k)
                    for (int32_t y = 0; y < rows; ++y)
                        ASSERT_EQ(0, std::memcmp(p->halfSample[k] + at + y * stride,
                                                 planes[k].data() + origin + at + y * stride, size_t(stride - 6)))
                            << "picture " << f << " layer " << layer << " plane " << k << " row " << y;
            }
        }
    }
}

// Jobs that wait for each other (as the pre-processor's bands do at their barriers) run all at
// once, job 0 on the caller and each other on its own crew member, whether the crew watches for
// them or sleeps; more jobs than the crew can take at once are refused with nothing run.
TEST(KemH264EncPictureThreads, JobsRunTogetherOnTheCrewOrNotAtAll)
{
    KemTestAllocator allocator;
    EncStreamHarness h(CoderConfig(176, 144, 3, 60000), allocator.get());
    ASSERT_TRUE(h.Open());
    ASSERT_EQ(h.state->crewMembers, 2u);
    struct Meeting
    {
        std::mutex lock;
        std::condition_variable all;
        uint32_t arrived = 0, stuck = 0;
        std::thread::id threads[3];
        uint32_t runs[3] = {};
    };
    const auto job = [](void* argument, uint32_t index)
    {
        Meeting* m = static_cast<Meeting*>(argument);
        std::unique_lock<std::mutex> lock(m->lock);
        m->threads[index] = std::this_thread::get_id();
        ++m->runs[index];
        ++m->arrived;
        m->all.notify_all();
        // Jobs taking turns on one thread would never all arrive: the bound only ends the test.
        if (!m->all.wait_for(lock, std::chrono::seconds(60), [m] { return m->arrived % 3 == 0; }))
            ++m->stuck;
    };
    for (const bool awake : {false, true})
        for (int round = 0; round < 20; ++round)
        {
            KemH264EncPictureStateKeepCrewAwake(h.state.get(), awake);
            Meeting m;
            ASSERT_TRUE(KemH264EncPictureStateRunTogether(h.state.get(), job, &m, 3));
            EXPECT_EQ(m.stuck, 0u);
            // Any thread may take any index, one at a time: the two members and the caller.
            EXPECT_TRUE(m.threads[0] == std::this_thread::get_id() || m.threads[1] == std::this_thread::get_id() ||
                        m.threads[2] == std::this_thread::get_id());
            EXPECT_NE(m.threads[1], m.threads[0]);
            EXPECT_NE(m.threads[2], m.threads[0]);
            EXPECT_NE(m.threads[2], m.threads[1]);
            for (uint32_t runs : m.runs)
                EXPECT_EQ(runs, 1u);
        }
    KemH264EncPictureStateKeepCrewAwake(h.state.get(), false);
    Meeting none;
    EXPECT_FALSE(KemH264EncPictureStateRunTogether(h.state.get(), job, &none, 4));
    EXPECT_EQ(none.arrived, 0u);
}

TEST(KemH264EncPictureStream, BadArgumentsAreRefused)
{
    HarnessConfig config;
    KemTestAllocator allocator;
    EncStreamHarness h(config, allocator.get());
    ASSERT_TRUE(h.Open());
    uint32_t bits = 1, overhead = 1;
    auto get = [](void*, uint32_t, uint32_t) -> KemH264EncOutputBuffer* { return nullptr; };
    auto put = [](void*, KemH264EncOutputBuffer*, uint32_t) {};
    EXPECT_EQ(KemH264EncodePicture(h.state.get(), &h.layer, nullptr, put, nullptr, 0, true, &bits, &overhead),
              uint32_t(KEM_H264_STATUS_INVALID_VALUE));
    EXPECT_EQ(bits, 0u);
    EXPECT_EQ(KemH264EncodePicture(h.state.get(), &h.layer, get, put, nullptr, 1, true, &bits, &overhead),
              uint32_t(KEM_H264_STATUS_INVALID_VALUE)); // no contexts for layer 1
    EXPECT_EQ(KemH264EncodePicture(h.state.get(), &h.layer, get, put, nullptr, 3, true, &bits, &overhead),
              uint32_t(KEM_H264_STATUS_INVALID_VALUE));
    KemH264EncPictureState other;
    EXPECT_FALSE(KemH264EncPictureStateConstruct(&other, 9, &h.pool, allocator.get()));
    EXPECT_FALSE(KemH264EncPictureStateConstruct(&other, 2, nullptr, allocator.get()));
}

} // namespace

namespace
{

double LumaPsnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, uint32_t width, uint32_t height)
{
    double sum = 0;
    for (size_t i = 0; i < size_t(width) * height; ++i)
    {
        const double d = double(a[i]) - double(b[i]);
        sum += d * d;
    }
    return sum == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 * width * height / sum);
}

// The luma of a picture twice as wide and high, each sample repeated.
std::vector<uint8_t> UpsampledLuma(const std::vector<uint8_t>& picture, uint32_t width, uint32_t height)
{
    std::vector<uint8_t> out(size_t(4) * width * height);
    for (uint32_t y = 0; y < 2 * height; ++y)
        for (uint32_t x = 0; x < 2 * width; ++x)
            out[size_t(y) * 2 * width + x] = picture[size_t(y / 2) * width + x / 2];
    return out;
}

// One or two dyadic enhancement layers above the base layer: ffmpeg shows the base layer (it
// drops the scalable NAL units) as the encoder reconstructed it; the enhancement layers use
// base mode, inter-layer intra and residual prediction, and come closer to their source than
// the base layer's pictures up-sampled.
TEST(KemH264EncPictureThreads, DyadicEnhancementLayersPredictFromTheBaseLayer)
{
    struct Case
    {
        uint32_t width, height, layers, threads, frames;
        bool cabac;
        int32_t temporalMode;
        uint32_t sliceLimit = 1000;
    };
    // Mode 3 on four threads: the base layer's upper temporal pictures, filtered for the layer
    // above, filter across every slice edge, those to other threads' ranges included.
    // 640 × 360 over 320 × 180: the base layer's last macroblock row covers one row and a half.
    // 352 × 288 over 176 × 144 over 88 × 72: the base layer is padded to 96 samples, so the
    // middle layer is less than twice as wide, and later slices of a range start from the
    // layer below.
    std::vector<Case> cases = {{352, 288, 1, 2, 3, false, 0},
                               {352, 288, 2, 3, 2, true, 0, 500},
                               {704, 576, 2, 1, 2, true, 0},
                               {352, 288, 1, 4, 4, false, 3},
                               {640, 360, 1, 2, 2, false, 0}};
    if (kemenc::LongTests())
        cases.push_back({1280, 720, 2, 4, 6, false, 4});
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.layers) + " enhancement layers at " + std::to_string(c.width) + "x" +
                     std::to_string(c.height) + " mode " + std::to_string(c.temporalMode));
        kemenc::TempDir dir;
        const std::vector<uint8_t> source = kemenc::SourceFrames(dir.path, "testsrc2", c.width, c.height, c.frames);
        ASSERT_FALSE(source.empty());
        HarnessConfig config = CoderConfig(c.width, c.height, c.threads, c.sliceLimit);
        config.cabac = c.cabac;
        config.temporalMode = c.temporalMode;
        KemTestAllocator allocator;
        EncStreamHarness h(config, allocator.get(), c.layers);
        ASSERT_TRUE(h.Open());
        ASSERT_TRUE(h.EncodeFrames(source, c.frames));

        const std::vector<std::string> expected = h.ReconMd5s(dir.path);
        ASSERT_EQ(expected.size(), c.frames);
        EXPECT_EQ(h.FfmpegMd5s(dir.path), expected);
        for (uint32_t i = 1; i <= c.layers; ++i)
        {
            const kemenc::HarnessLayer& upper = *h.layers[i];
            const kemenc::HarnessLayer& lower = *h.layers[i - 1];
            SCOPED_TRACE("layer " + std::to_string(i));
            EXPECT_GT(upper.counts.baseMode, 0u);
            EXPECT_GT(upper.counts.interLayerIntra, 0u);
            EXPECT_GT(upper.counts.residualPrediction, 0u);
            for (uint32_t f = 0; f < c.frames; ++f)
            {
                const double own = LumaPsnr(upper.recons[f], upper.sources[f], upper.width, upper.height);
                const double fromBase = LumaPsnr(UpsampledLuma(lower.recons[f], lower.width, lower.height),
                                                 upper.sources[f], upper.width, upper.height);
                EXPECT_GT(own, fromBase) << "picture " << f;
            }
        }
    }
}

} // namespace

namespace
{

// A quality layer over the base layer at its size, 4 QP finer: its macroblocks that code no
// levels of their own but take the lower layer's (intra from the layer below) carry the lower
// macroblock's QPs, as a decoder scales and filters them; every other macroblock keeps its
// own. On one and on several threads, where later slices of a range start in the layer.
TEST(KemH264EncPictureThreads, SameSizeLayerMacroblocksWithoutLevelsTakeTheLowerQp)
{
    struct Case
    {
        uint32_t threads;
        bool cabac;
        uint32_t sliceLimit;
    };
    for (const Case& c : {Case{1, false, 0}, Case{3, true, 300}})
    {
        SCOPED_TRACE(std::to_string(c.threads) + " threads" + (c.cabac ? " CABAC" : " CAVLC"));
        kemenc::TempDir dir;
        const uint32_t frames = 2;
        const std::vector<uint8_t> source = kemenc::SourceFrames(dir.path, "testsrc2", 176, 144, frames);
        ASSERT_FALSE(source.empty());
        HarnessConfig config = CoderConfig(176, 144, c.threads, c.sliceLimit);
        config.cabac = c.cabac;
        config.sameSize = true;
        config.layerQpStep = 4;
        KemTestAllocator allocator;
        EncStreamHarness h(config, allocator.get(), 1);
        ASSERT_TRUE(h.Open());
        const size_t frameBytes = size_t(176) * 144 * 3 / 2;
        uint32_t taken = 0, kept = 0;
        for (uint32_t f = 0; f < frames; ++f)
        {
            ASSERT_EQ(0u, h.EncodeFrame(source.data() + f * frameBytes, f == 0 ? 3 : 0));
            const KemH264EncSqLyrData& upper = h.layers[1]->layer;
            const KemH264EncSqLyrData& lower = h.layers[0]->layer;
            for (uint32_t mb = 0; mb < upper.numMbs; ++mb)
            {
                const KemH264MbRecord& r = upper.mbRecords[mb];
                const KemH264MbRecord& l = lower.mbRecords[mb];
                const bool inherits = (r.kind >= KemH264MbKindInter && r.residualPredictionFlag) ||
                                      (r.kind == KemH264MbKindIntraBaseLayer && r.baseModeFlag);
                if (inherits && r.codedBlockPattern == 0)
                {
                    EXPECT_EQ(l.qp, r.qp) << "picture " << f << " macroblock " << mb;
                    EXPECT_EQ(l.qpChroma, r.qpChroma) << "picture " << f << " macroblock " << mb;
                    ++taken;
                }
                else if (r.codedBlockPattern != 0)
                {
                    EXPECT_EQ(config.qp - 4, int32_t(r.qp)) << "picture " << f << " macroblock " << mb;
                    ++kept;
                }
            }
        }
        EXPECT_GT(taken, 0u);
        EXPECT_GT(kept, 0u);
    }
}

} // namespace

namespace
{

// Calls of the upper layer's analysis preparation, from whichever slice thread makes them.
struct AnalysisCalls
{
    std::mutex lock;
    std::vector<uint32_t> times;                  // per upper macroblock, this picture
    std::set<const void*> contexts;               // the thread contexts called with
    uint32_t underived = 0;                       // macroblocks not yet derived from below
};
AnalysisCalls gAnalysisCalls;

void RecordAnalysis(void* threadContext, uint32_t firstMb, uint32_t lastMb)
{
    const KemH264EncMbCoder* c = static_cast<const KemH264EncMbCoder*>(threadContext);
    std::lock_guard<std::mutex> guard(gAnalysisCalls.lock);
    gAnalysisCalls.contexts.insert(threadContext);
    for (uint32_t mb = firstMb; mb <= lastMb; ++mb)
    {
        ++gAnalysisCalls.times.at(mb);
        const uint16_t kind = c->layer->mbRecords[mb].kind;
        if (kind != KemH264MbKindIntraBaseLayer && kind != KemH264MbKindInterBaseMode)
            ++gAnalysisCalls.underived;
    }
}

// The layer above gets its pre-analysis prepared, over every macroblock once and by the slice
// threads of the layer below right after they derived its motion, only when its rate control
// reuses it (methods 2 and 3) and the picture is below the top temporal level of its mode.
TEST(KemH264EncPictureThreads, UpperLayerAnalysisIsPreparedForItsRateControl)
{
    struct Case
    {
        int32_t temporalMode;
        uint32_t method;
        uint32_t threads;
        bool sameSize;
    };
    // Mode 2 has three levels, the harness's odd positions at the top one; mode 3 has four, of
    // which the harness uses three; mode 0 has one.
    for (const Case& c : {Case{2, 3, 2, false}, Case{2, 1, 2, false}, Case{0, 2, 1, false}, Case{3, 2, 3, true}})
    {
        SCOPED_TRACE("mode " + std::to_string(c.temporalMode) + " method " + std::to_string(c.method) + " threads " +
                     std::to_string(c.threads) + (c.sameSize ? " one size" : " dyadic"));
        kemenc::TempDir dir;
        const uint32_t frames = 4, width = 176, height = 144;
        const std::vector<uint8_t> source = kemenc::SourceFrames(dir.path, "testsrc2", width, height, frames);
        ASSERT_FALSE(source.empty());
        HarnessConfig config = CoderConfig(width, height, c.threads, 400);
        config.temporalMode = c.temporalMode;
        config.sameSize = c.sameSize;
        KemTestAllocator allocator;
        EncStreamHarness h(config, allocator.get(), 1);
        ASSERT_TRUE(h.Open());
        KemH264LayerRateControl rc{};
        rc.method = c.method;
        KemH264EncSqLyrData& upper = h.layers[1]->layer;
        upper.rateControl = &rc;
        h.state->coder[1].prepareAnalysis = RecordAnalysis;
        gAnalysisCalls.contexts.clear();
        uint32_t prepared = 0, left = 0;
        for (uint32_t f = 0; f < frames; ++f)
        {
            gAnalysisCalls.times.assign(upper.numMbs, 0);
            gAnalysisCalls.underived = 0;
            ASSERT_EQ(0u, h.EncodeFrame(source.data() + size_t(f) * width * height * 3 / 2, f == 0 ? 3 : 0));
            const uint32_t temporalId = h.layers[0]->layer.header.nal.temporal_id;
            const bool expected = (c.method == 2 || c.method == 3) &&
                                  temporalId + 1 < KemH264EncSeiTemporalLevels(uint32_t(c.temporalMode));
            EXPECT_EQ(std::vector<uint32_t>(upper.numMbs, expected ? 1u : 0u), gAnalysisCalls.times)
                << "picture " << f << " temporal level " << temporalId;
            EXPECT_EQ(0u, gAnalysisCalls.underived) << "picture " << f;
            (expected ? prepared : left) += 1;
        }
        if (c.method >= 2 && c.temporalMode == 2)
        {
            EXPECT_GT(prepared, 0u);
            EXPECT_GT(left, 0u);
        }
        if (prepared)
        {
            EXPECT_EQ(c.threads, gAnalysisCalls.contexts.size());
        }
        upper.rateControl = nullptr;
    }
}

} // namespace

namespace
{

// The degradation's skip request on one picture of an enhancement layer: its macroblocks take
// the lower layer's coding and its slices still signal filtering, so the encoder keeps the
// filtered picture as the reference, and the codec's own decoder gives the reconstruction in the
// pictures that predict from it (ffmpeg the base layer's). On one thread the picture is one
// skipped slice (the header alone); on two, a skipped slice would cover only part of the
// picture, which a decoder refuses, so the ranges are coded in base mode.
TEST(KemH264EncPictureThreads, PicturesUnderTheSkipRequestStayTheDecodersReferences)
{
    struct Case
    {
        const char* source;
        uint32_t layers, threads;
        bool cabac;
    };
    KemH264DecoderSelectKernels();
    for (const Case& c : {Case{"mandelbrot", 1, 1, false}, Case{"testsrc2", 1, 2, true}})
    {
        SCOPED_TRACE(std::string(c.source) + " " + std::to_string(c.layers) + " enhancement layers " +
                     std::to_string(c.threads) + " threads" + (c.cabac ? " CABAC" : " CAVLC"));
        kemenc::TempDir dir;
        const uint32_t frames = 4, width = 352, height = 288, skippedPicture = 1, top = c.layers;
        const std::vector<uint8_t> source = kemenc::SourceFrames(dir.path, c.source, width, height, frames);
        ASSERT_FALSE(source.empty());
        HarnessConfig config = CoderConfig(width, height, c.threads, 1000);
        config.cabac = c.cabac;
        KemTestAllocator allocator;
        EncStreamHarness h(config, allocator.get(), c.layers);
        ASSERT_TRUE(h.Open());
        size_t nalsAfterSkip = 0;
        for (uint32_t f = 0; f < frames; ++f)
        {
            h.state->layers[top].skipRest = f == skippedPicture ? 1 : 0;
            ASSERT_EQ(0u, h.EncodeFrame(source.data() + size_t(f) * width * height * 3 / 2, f == 0 ? 3 : 0));
            if (f == skippedPicture)
                nalsAfterSkip = h.nalSizes.size();
        }
        h.state->layers[top].skipRest = 0;
        EXPECT_EQ(h.FfmpegMd5s(dir.path), h.ReconMd5s(dir.path));
        if (c.threads == 1)
        {
            // The picture's last slice is the enhancement layer's one skipped slice.
            ASSERT_GT(nalsAfterSkip, 0u);
            EXPECT_EQ(h.layers[top]->layer.numMbs, h.nalMbs[nalsAfterSkip - 1]);
            EXPECT_LT(h.nalSizes[nalsAfterSkip - 1], 40u);
        }
        const std::vector<kemdec::Unit> units = kemdec::Units(h.stream);
        kemdec::Decoder dec(kemdec::Config(1, top + 1, 2));
        const kemdec::RunResult r = kemdec::DecodeStream(dec, units, top);
        EXPECT_EQ(r.statuses, (std::set<uint32_t>{0}));
        const std::vector<std::vector<uint8_t>>& recons = h.layers[top]->recons;
        ASSERT_EQ(r.pictures.size(), recons.size());
        for (size_t f = 0; f < recons.size(); ++f)
            EXPECT_TRUE(r.pictures[f].second == recons[f]) << "picture " << f;
    }
}

} // namespace

namespace
{

// A quality layer over a layer of its size refines the lower macroblocks' coefficients:
// its inter macroblocks over coded lower ones take the lower scaled coefficients off their
// transformed residual (4 × 4 transform on both), base-mode ones reconstruct from them alone.
// ffmpeg still decodes the base layer to its reconstruction; the top layer is closer to the
// source than the one below in every picture, and refining costs fewer bytes than coding the
// residual afresh (at equal QPs the refined macroblocks are nearly free).
TEST(KemH264EncPictureThreads, SameSizeLayerRefinesTheLowerCoefficients)
{
    struct Case
    {
        const char* source;
        uint32_t threads;
        bool cabac;
        int32_t qpStep;
        uint32_t transformMode;
        uint32_t layers; // enhancement layers, each over the one below
    };
    for (const Case& c : {Case{"testsrc2", 1, false, 0, 0, 1}, Case{"mandelbrot", 2, true, 4, 3, 1},
                          Case{"testsrc2", 3, false, 3, 0, 2}})
    {
        SCOPED_TRACE(std::string(c.source) + " " + std::to_string(c.layers) + " layers " + std::to_string(c.threads) + " threads" +
                     (c.cabac ? " CABAC" : " CAVLC") + " QP step " + std::to_string(c.qpStep) + " transform " +
                     std::to_string(c.transformMode));
        kemenc::TempDir dir;
        const uint32_t frames = 3, width = 176, height = 144;
        const std::vector<uint8_t> source = kemenc::SourceFrames(dir.path, c.source, width, height, frames);
        ASSERT_FALSE(source.empty());
        size_t bytes[2] = {0, 0};
        for (uint32_t refine = 0; refine < 2; ++refine)
        {
            SCOPED_TRACE(refine ? "refining" : "coding afresh");
            HarnessConfig config = CoderConfig(width, height, c.threads, 0);
            config.cabac = c.cabac;
            config.sameSize = true;
            config.layerQpStep = c.qpStep;
            config.transformMode = c.transformMode;
            KemTestAllocator allocator;
            EncStreamHarness h(config, allocator.get(), c.layers);
            ASSERT_TRUE(h.Open());
            kemenc::HarnessLayer& upper = *h.layers[c.layers];
            const kemenc::HarnessLayer& lower = *h.layers[c.layers - 1];
            for (uint32_t i = 1; i <= c.layers; ++i)
                for (uint32_t t = 0; t < c.threads; ++t)
                    h.layers[i]->mbCoders[t].residualPrediction = uint8_t(refine);
            uint32_t refined = 0, refinedWithLevels = 0;
            for (uint32_t f = 0; f < frames; ++f)
            {
                ASSERT_EQ(0u, h.EncodeFrame(source.data() + size_t(f) * width * height * 3 / 2, f == 0 ? 3 : 0));
                for (uint32_t mb = 0; mb < upper.layer.numMbs; ++mb)
                {
                    const KemH264MbRecord& r = upper.layer.mbRecords[mb];
                    const KemH264MbRecord& l = lower.layer.mbRecords[mb];
                    if (r.kind < KemH264MbKindInter || !r.residualPredictionFlag)
                        continue;
                    ++refined;
                    refinedWithLevels += r.codedBlockPattern != 0 ? 1 : 0;
                    EXPECT_TRUE(l.kind >= KemH264MbKindInter && l.kind != KemH264MbKindSkip) << "macroblock " << mb;
                    EXPECT_EQ(0u, l.transform8x8 + r.transform8x8) << "macroblock " << mb;
                }
            }
            EXPECT_EQ(h.FfmpegMd5s(dir.path), h.ReconMd5s(dir.path));
            EXPECT_EQ(refine ? upper.counts.residualPrediction : 0u, refined);
            if (refine)
            {
                EXPECT_GT(refined, 0u);
                if (c.qpStep == 0)
                {
                    EXPECT_LT(refinedWithLevels * 10, refined) << refinedWithLevels << " of " << refined;
                }
            }
            for (uint32_t f = 0; f < frames; ++f)
            {
                const double own = LumaPsnr(upper.recons[f], upper.sources[f], width, height);
                const double base = LumaPsnr(lower.recons[f], upper.sources[f], width, height);
                if (c.qpStep > 0)
                {
                    EXPECT_GT(own, base) << "picture " << f;
                }
                else
                {
                    EXPECT_GT(own, base - 0.5) << "picture " << f;
                }
            }
            bytes[refine] = h.stream.size();
        }
        EXPECT_LT(bytes[1], bytes[0]);
        std::printf("same-size layer stream: %zu bytes refining, %zu coding afresh\n", bytes[1], bytes[0]);
    }
}

} // namespace

namespace
{

// A quality layer at its lower layer's QP under the degradation's skip request: one skipped
// slice whose macroblocks over coded lower ones reconstruct from the lower coefficients, so the
// picture stays as close to the source as the lower layer's.
TEST(KemH264EncPictureStream, SameSizeLayerUnderTheSkipRequestReconstructsFromTheLowerCoefficients)
{
    kemenc::TempDir dir;
    const uint32_t frames = 3, width = 176, height = 144, skippedPicture = 2;
    const std::vector<uint8_t> source = kemenc::SourceFrames(dir.path, "mandelbrot", width, height, frames);
    ASSERT_FALSE(source.empty());
    HarnessConfig config = CoderConfig(width, height, 1, 0);
    config.sameSize = true;
    KemTestAllocator allocator;
    EncStreamHarness h(config, allocator.get(), 1);
    ASSERT_TRUE(h.Open());
    const kemenc::HarnessLayer& upper = *h.layers[1];
    const kemenc::HarnessLayer& lower = *h.layers[0];
    for (uint32_t f = 0; f < frames; ++f)
    {
        h.state->layers[1].skipRest = f == skippedPicture ? 1 : 0;
        ASSERT_EQ(0u, h.EncodeFrame(source.data() + size_t(f) * width * height * 3 / 2, f == 0 ? 3 : 0));
    }
    h.state->layers[1].skipRest = 0;
    EXPECT_EQ(upper.layer.numMbs, h.nalMbs.back());
    EXPECT_LT(h.nalSizes.back(), 40u);
    uint32_t fromLowerCoefficients = 0;
    for (uint32_t mb = 0; mb < upper.layer.numMbs; ++mb)
    {
        const KemH264MbRecord& r = upper.layer.mbRecords[mb];
        const KemH264MbRecord& l = lower.layer.mbRecords[mb];
        EXPECT_EQ(0u, r.codedBlockPattern) << "macroblock " << mb;
        const bool coded = l.kind >= KemH264MbKindInter && l.kind != KemH264MbKindSkip && l.codedBlockPattern != 0 &&
                           !l.transform8x8;
        EXPECT_EQ(coded ? 1u : 0u, r.residualPredictionFlag) << "macroblock " << mb;
        fromLowerCoefficients += r.residualPredictionFlag;
    }
    EXPECT_GT(fromLowerCoefficients, 0u);
    const double own = LumaPsnr(upper.recons[skippedPicture], upper.sources[skippedPicture], width, height);
    const double base = LumaPsnr(lower.recons[skippedPicture], upper.sources[skippedPicture], width, height);
    EXPECT_GT(own, base - 0.5) << own << " dB, lower layer " << base << " dB";
}

} // namespace
