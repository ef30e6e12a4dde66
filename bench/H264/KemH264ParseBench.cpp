// The decoder's parse walk (slice headers and every macroblock of every slice) over 720p
// streams made by x264, CAVLC and CABAC, beside libavcodec decoding the same streams with one
// thread and the loop filter and inverse transforms skipped. Both sides run in one program
// run; parsing alone should take no longer than libavcodec's decode.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

// The libavcodec header has no C++ linkage guard of its own, so without this wrapper the calls
// would link against mangled names.
extern "C"
{
#include <libavcodec/avcodec.h>
}

#include "H264/common/KemH264BitReader.h"
#include "H264/decoder/KemH264DecSyntax.h"
#include "H264/decoder/KemH264MbParse.h"
#include "H264/common/KemH264MbRecord.h"
#include "H264/common/KemH264Status.h"
#include "H264/common/testing/KemH264StreamCorpus.h"
#include "KemH264BenchStreams.h"
#include "Os/KemAllocator.h"

namespace
{
// One coded stream in two forms: the parse walk takes units, while the libavcodec side cuts its
// packets from bytes. ok stays false when the split finds no unit, and both benchmarks then skip.
struct Stream
{
    std::vector<uint8_t> bytes;
    std::vector<SyntaxUnit> units;
    bool ok = false;
};

const Stream& GetStream(bool cabac)
{
    return KemH264BenchCachedStream<Stream>(cabac,
                                            [cabac](Stream& s)
                                            {
                                                s.bytes = KemH264Bench720pStream(cabac, 12, "--bitrate 3000");
                                                s.units = SplitSyntaxUnits(s.bytes);
                                                s.ok = !s.units.empty();
                                            });
}

// Parses every unit; false on any failure.
bool ParseAll(AvcSlices* walk, const Stream& stream)
{
    // Units go in stream order because a slice header refers to parameter sets sent before it. The
    // first failure ends the pass, so the units after it are not parsed.
    for (const SyntaxUnit& u : stream.units)
    {
        // The call needs both outputs, but nothing here reads them.
        bool slice = false, cabac = false;
        if (!walk->Unit(u.rbsp, u.type, u.refIdc, &slice, &cabac))
            return false;
    }
    return true;
}

void BM_ParseWalk(benchmark::State& state)
{
    const Stream& stream = GetStream(state.range(0) != 0);
    if (!stream.ok)
        return state.SkipWithError("x264 or ffmpeg failed");
    // Declared before the walk that is given its address, so it is destroyed after it.
    KemAllocator allocator;
    KemDefaultAllocatorConstruct(&allocator);
    // Built once outside the timed loop, so its construction is not timed and its state carries
    // over from pass to pass.
    std::unique_ptr<AvcSlices> walk(new AvcSlices(&allocator));
    for (auto _ : state)
        if (!ParseAll(walk.get(), stream))
            return state.SkipWithError("a slice failed to parse");
    state.counters["mb/s"] = benchmark::Counter((double)walk->macroblocks, benchmark::Counter::kIsRate);
    state.SetLabel(state.range(0) ? "CABAC" : "CAVLC");
}

void BM_AvcodecDecode(benchmark::State& state)
{
    const Stream& stream = GetStream(state.range(0) != 0);
    if (!stream.ok)
        return state.SkipWithError("x264 or ffmpeg failed");
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    // The thread count has to be set before avcodec_open2, which sets up the decoder's threading.
    ctx->thread_count = 1;
    ctx->skip_loop_filter = AVDISCARD_ALL;
    ctx->skip_idct = AVDISCARD_ALL;
    if (avcodec_open2(ctx, codec, nullptr) < 0)
        return state.SkipWithError("avcodec_open2 failed");
    // Cut into packets before the loop, so that the splitting is not timed.
    const std::vector<std::vector<uint8_t>> packets = KemH264BenchAccessUnits(stream.bytes);
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    int64_t frames = 0;
    for (auto _ : state)
        frames += KemH264BenchAvcodecPass(ctx, packet, frame, packets);
    // The sum runs over all passes, so three passes that return 12 frames each give 36 / 3 = 12.
    state.counters["frames"] = (double)frames / (double)state.iterations();
    state.SetLabel(state.range(0) ? "CABAC" : "CAVLC");
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&ctx);
}
} // namespace

// Argument 0 selects the CAVLC stream and 1 the CABAC one, in both benchmarks.
BENCHMARK(BM_ParseWalk)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AvcodecDecode)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
