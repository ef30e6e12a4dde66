// The decoder's entry over 720p streams made by x264, CAVLC and CABAC, one NAL unit per call
// and every picture handed out, on one thread, with the portable kernels and with the
// installed ones, beside libavcodec decoding the same streams with one thread. Both run in one
// program run; the counter "s/picture" compares them (the aim is at most twice libavcodec's).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

extern "C"
{
#include <libavcodec/avcodec.h>
}

#include "H264/common/KemH264CodecKernels.h"
#include "H264/decoder/KemH264Decoder.h"
#include "H264/decoder/KemH264DecoderDecode.h"
#include "H264/decoder/KemH264DecoderKernels.h"
#include "KemH264BenchStreams.h"
#include "Os/KemAllocator.h"

namespace
{
// One x264 stream cut in two ways, for the two decoders, so that both work on the same bytes.
struct Stream
{
    std::vector<uint8_t> bytes;
    std::vector<std::vector<uint8_t>> units;   // start code and unit
    std::vector<std::vector<uint8_t>> packets; // access units for libavcodec
    bool ok = false;
};

const Stream& GetStream(bool cabac)
{
    return KemH264BenchCachedStream<Stream>(
        cabac,
        [cabac](Stream& s)
        {
            s.bytes = KemH264Bench720pStream(cabac, 24, "--bitrate 3000 --keyint 12");
            const std::vector<uint8_t>& b = s.bytes;
            s.units = KemH264BenchUnits(b);
            s.packets = KemH264BenchAccessUnits(b);
            // A stream that could not be made yields no units, and the benchmarks then skip with
            // an error.
            s.ok = !s.units.empty();
        });
}

void BM_KemDecode(benchmark::State& state)
{
    const bool cabac = state.range(0) != 0, installed = state.range(1) != 0;
    const Stream& stream = GetStream(cabac);
    if (!stream.ok)
        return state.SkipWithError("x264 or ffmpeg failed");
    // Being static, the start-up runs once, at the first call, and its result serves the later
    // argument pairs too.
    static const bool started = KemH264DecoderInitialize();
    if (!started)
        return state.SkipWithError("decoder start-up failed");
    const KemH264CodecKernelTier tier = installed ? KemH264CodecKernelTierSse2 : KemH264CodecKernelTierPortable;
    // The kernels sit in two global tables, the shared codec ones and the decoder's own. Both must
    // be set to the same tier, or the pass would time a mixture.
    KemH264CodecKernelTableForceTier(tier);
    KemH264DecoderKernelTableLoad(&KemH264DecoderKernels, tier);
    int64_t pictures = 0;
    bool failed = false;
    {
        // One decoder serves all passes, so making it is not timed. The block ends its life before
        // the kernel tables are changed again below, and `failed` is copied out while it still
        // exists.
        KemH264BenchDecoder d;
        for (auto _ : state)
            pictures += d.Pass(stream.units);
        failed = d.failed();
    }
    // The tables outlive this function, so they are put back before any return below; otherwise a
    // portable run would slow whatever runs next.
    KemH264CodecKernelTableForceTier(KemH264CodecKernelTierSse2);
    KemH264DecoderKernelTableLoad(&KemH264DecoderKernels, KemH264CodecKernelTierSse2);
    if (failed)
        return state.SkipWithError("a unit or a picture failed");
    state.counters["pictures"] = (double)pictures / (double)state.iterations();
    // A rate turned upside down, time divided by pictures: 240 pictures in 1.2 seconds show as
    // 0.005 seconds each.
    state.counters["s/picture"] =
        benchmark::Counter((double)pictures, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.SetLabel(std::string(cabac ? "CABAC" : "CAVLC") + (installed ? " installed kernels" : " portable kernels"));
}

void BM_AvcodecDecode(benchmark::State& state)
{
    const bool cabac = state.range(0) != 0;
    const Stream& stream = GetStream(cabac);
    if (!stream.ok)
        return state.SkipWithError("x264 or ffmpeg failed");
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    // Has to be set before avcodec_open2, which sets up the threading.
    ctx->thread_count = 1;
    if (avcodec_open2(ctx, codec, nullptr) < 0)
        return state.SkipWithError("avcodec_open2 failed");
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    int64_t pictures = 0;
    // The context, packet and frame are used again in each pass, so their allocation stays out of
    // the timing.
    for (auto _ : state)
        pictures += KemH264BenchAvcodecPass(ctx, packet, frame, stream.packets);
    state.counters["pictures"] = (double)pictures / (double)state.iterations();
    state.counters["s/picture"] =
        benchmark::Counter((double)pictures, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.SetLabel(cabac ? "CABAC libavcodec" : "CAVLC libavcodec");
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&ctx);
}
} // namespace

// The first argument picks the coder, the second the kernels: {1, 0} is CABAC with the portable
// ones.
BENCHMARK(BM_KemDecode)->Args({0, 0})->Args({0, 1})->Args({1, 0})->Args({1, 1})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AvcodecDecode)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
