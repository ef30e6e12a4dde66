// The codec's speed beside its peers, every comparison interleaved in one run: the contenders
// take turns in rounds (the one that starts rotates from round to round), each turn coding or
// decoding a few pictures, so that a change of the machine's load falls on all of them alike.
// Each row gives the median and the quartiles over the rounds of the per-round ratio, and the
// machine's one-minute load average before and after (the machine these run on is shared).
//
// - EncoderCpuPerPicture/layers:1/complexity:1 — 720p testsrc2 at 1200 kbps, one slice thread:
//   the process CPU time per picture of our encoder (through its per-picture entry, as the
//   plug-in calls it, including its copy of the input picture) over libopenh264's (real-time
//   camera mode, no frame skipping) and over x264's through libavcodec (preset veryfast, tune
//   zerolatency, one thread).
// - EncoderCpuPerPicture/layers:3/complexity:1 — the same with three spatial layers (320 × 180 …
//   1280 × 720, operating mode (Med, Med, Med) for ours) beside libopenh264 coding the same three
//   layers at the same total rate.
// - EncoderCpuPerPicture/layers:N/complexity:2 — the same with our complexity High (what the
//   product uses for three layers; its upper layers are CABAC), libopenh264 as above.
// - SliceThreads/layers:N — our encoder's picture rate (wall clock) on 2 and 4 slice threads over
//   its rate on 1, at one and three layers.
// - DecoderAgainstLibavcodec/cabac:B — our decoder's speed as a multiple of libavcodec's (one
//   thread each) over a 720p x264 stream, CAVLC or CABAC, a whole pass over the stream per turn.
// - EncoderAlone/layers:N/threads:T/complexity:C — our encoder alone on T slice threads, 240
//   pictures, no peer beside it: the run to profile (perf record … --benchmark_filter=EncoderAlone).
// - EncoderStreamDigest/layers:N/complexity:C — 90 pictures on one slice thread, the FNV-1a digest
//   of every RTP payload as the label: a change meant to be only faster must leave it as it was.
#include <benchmark/benchmark.h>

#include <wels/codec_api.h>

#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

extern "C"
{
#include <libavcodec/avcodec.h>
#include <libavutil/dict.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
}

#include "H264/decoder/KemH264DecoderKernels.h"
#include "H264/encoder/KemH264EncCfg.h"
#include "KemH264BenchOpenH264.h"
#include "KemH264BenchSource.h"
#include "KemH264BenchStreams.h"
#include "KemH264EncStreamHarness.h"
#include "KemH264EncoderRun.h"
#include "Os/KemRandom.h"

namespace
{
constexpr uint32_t kWidth = kKemH264BenchSourceWidth, kHeight = kKemH264BenchSourceHeight,
                   kFrames = kKemH264BenchSourceFrames, kKbps = 1200;
constexpr size_t kFrameBytes = size_t(kWidth) * kHeight * 3 / 2;
constexpr int kRounds = 21;
constexpr int kPicturesPerTurn = 6;

bool FramesReady()
{
    return KemH264BenchSourceFrames().size() == kFrameBytes * kFrames;
}
uint8_t* Frame(uint32_t i)
{
    return const_cast<uint8_t*>(KemH264BenchSourceFrames().data()) + size_t(i % kFrames) * kFrameBytes;
}

double Load()
{
    double load[1] = {-1};
    return getloadavg(load, 1) == 1 ? load[0] : -1;
}
uint64_t Now(clockid_t clock)
{
    timespec t;
    clock_gettime(clock, &t);
    return uint64_t(t.tv_sec) * 1000000000u + uint64_t(t.tv_nsec);
}

// First quartile, median and third quartile (linear interpolation between ranks).
struct Quartiles
{
    double q1 = 0, median = 0, q3 = 0;
};
Quartiles QuartilesOf(std::vector<double> v)
{
    Quartiles q;
    if (v.empty())
        return q;
    std::sort(v.begin(), v.end());
    const auto at = [&](double f)
    {
        const double pos = f * double(v.size() - 1);
        const size_t lo = size_t(pos);
        const size_t hi = std::min(lo + 1, v.size() - 1);
        return v[lo] + (v[hi] - v[lo]) * (pos - double(lo));
    };
    q.q1 = at(0.25);
    q.median = at(0.5);
    q.q3 = at(0.75);
    return q;
}
void SetQuartiles(benchmark::State& state, const std::string& name, const Quartiles& q)
{
    state.counters[name] = q.median;
    state.counters[name + "_q1"] = q.q1;
    state.counters[name + "_q3"] = q.q3;
}

// One contender: codes (or decodes) `pictures` pictures per turn; false when it failed.
using Turn = std::function<bool(int pictures)>;

// Runs the contenders in turns over kRounds rounds and gives, per contender and round, the time
// per picture in ms on `clock`. Empty when a turn failed.
std::vector<std::vector<double>> Interleave(const std::vector<Turn>& turns, clockid_t clock, int pictures)
{
    const size_t n = turns.size();
    std::vector<std::vector<double>> ms(n);
    for (int round = 0; round < kRounds; ++round)
        for (size_t k = 0; k < n; ++k)
        {
            const size_t who = (size_t(round) + k) % n;
            const uint64_t start = Now(clock);
            if (!turns[who](pictures))
                return {};
            ms[who].push_back(double(Now(clock) - start) / 1e6 / pictures);
        }
    return ms;
}

// Per round, a[r] / b[r].
std::vector<double> Ratios(const std::vector<double>& a, const std::vector<double>& b)
{
    std::vector<double> r;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i)
        r.push_back(b[i] > 0 ? a[i] / b[i] : 0);
    return r;
}

// ===== the encoders ============================================================================

struct Ours
{
    kemenc::EncoderRun run;
    bool ok = false;
    uint32_t next = 1;
    // complexity: 1 Med (the call's mode), 2 High (what the product uses for three layers).
    Ours(uint32_t layers, uint32_t threads, uint32_t complexity = 1) : run(kWidth, kHeight, layers, threads)
    {
        // As the layered encode benchmark sets it up: (Med, Med, Med) for three layers, (Med,
        // Med, Low) for one, the complexity as asked. Open builds what the destructor takes
        // apart, so it runs whatever.
        KemH264EncOperatingMode mode;
        KemH264EncOperatingModeConstruct(&mode, complexity, 1, layers > 1 ? 1 : 0);
        const bool configured = KemH264EncCfgSetOperatingMode(&run.cfg, run.layers, &mode);
        run.numSLyr = layers;
        run.cfg.gdEnable = 0;
        run.packetise = false;
        run.keepReconstructions = false;
        static const uint8_t kSeed[16] = {'s', 'p', 'e', 'e', 'd', ' ', 'b', 'e', 'n', 'c', 'h'};
        KemRandomInstantiateTest(kSeed, sizeof kSeed, nullptr, 0);
        if (!run.Open(KemAllocatorGetDefault()) || !configured || !FramesReady() || run.encoder.numLayers != layers)
            return;
        KemH264EncoderSetTargetBitrate(&run.encoder, kKbps);
        KemH264EncoderSetFrameRate(&run.encoder, 30);
        ok = run.Encode(Frame(0), 3) == 0;
    }
    bool Code(int pictures)
    {
        for (int i = 0; i < pictures; ++i)
            if (run.Encode(Frame(next++)) != 0)
                return false;
        return true;
    }
};

struct OpenH264
{
    ISVCEncoder* encoder = nullptr;
    SSourcePicture pic{};
    SFrameBSInfo info{};
    uint32_t next = 0;
    bool ok = false;
    OpenH264(uint32_t layers, int threads)
    {
        if (!FramesReady() || WelsCreateSVCEncoder(&encoder) != 0 || !encoder)
            return;
        SEncParamExt param;
        KemH264BenchOpenH264Params(encoder, &param, kWidth, kHeight, kKbps, int(layers), threads);
        // The layers' shares of the rate as ours splits them (1 : 2 : 4 for three).
        const uint32_t parts = (1u << layers) - 1;
        for (uint32_t l = 0; l < layers; ++l)
        {
            SSpatialLayerConfig& s = param.sSpatialLayers[l];
            const uint32_t shift = layers - 1 - l;
            s.iVideoWidth = int(kWidth >> shift);
            s.iVideoHeight = int(kHeight >> shift);
            s.iSpatialBitrate = int(uint64_t(kKbps) * 1000 * (1u << l) / parts);
            s.iMaxSpatialBitrate = UNSPECIFIED_BIT_RATE;
        }
        if (encoder->InitializeExt(&param) != 0)
            return;
        KemH264BenchOpenH264Source(&pic, kWidth, kHeight);
        ok = Code(1);
    }
    ~OpenH264()
    {
        if (encoder)
        {
            encoder->Uninitialize();
            WelsDestroySVCEncoder(encoder);
        }
    }
    bool Code(int pictures)
    {
        for (int i = 0; i < pictures; ++i, ++next)
        {
            KemH264BenchOpenH264SetFrame(&pic, Frame(next), next);
            std::memset(&info, 0, sizeof info);
            if (encoder->EncodeFrame(&pic, &info) != 0)
                return false;
        }
        return true;
    }
};

// x264 through libavcodec, one thread, no B pictures, one IDR.
struct X264
{
    AVCodecContext* ctx = nullptr;
    AVFrame* frame = nullptr;
    AVPacket* packet = nullptr;
    int64_t next = 0;
    bool ok = false;
    X264()
    {
        av_log_set_level(AV_LOG_ERROR);
        const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
        if (!FramesReady() || !codec || !(ctx = avcodec_alloc_context3(codec)))
            return;
        ctx->width = int(kWidth);
        ctx->height = int(kHeight);
        ctx->time_base = AVRational{1, 30};
        ctx->framerate = AVRational{30, 1};
        ctx->pix_fmt = AV_PIX_FMT_YUV420P;
        ctx->bit_rate = int64_t(kKbps) * 1000;
        ctx->gop_size = 100000;
        ctx->max_b_frames = 0;
        ctx->thread_count = 1;
        AVDictionary* options = nullptr;
        av_dict_set(&options, "preset", "veryfast", 0);
        av_dict_set(&options, "tune", "zerolatency", 0);
        const int opened = avcodec_open2(ctx, codec, &options);
        av_dict_free(&options);
        frame = av_frame_alloc();
        packet = av_packet_alloc();
        if (opened < 0 || !frame || !packet)
            return;
        frame->format = AV_PIX_FMT_YUV420P;
        frame->width = int(kWidth);
        frame->height = int(kHeight);
        ok = av_frame_get_buffer(frame, 0) == 0 && Code(1);
    }
    ~X264()
    {
        av_packet_free(&packet);
        av_frame_free(&frame);
        avcodec_free_context(&ctx);
    }
    bool Code(int pictures)
    {
        for (int i = 0; i < pictures; ++i, ++next)
        {
            if (av_frame_make_writable(frame) < 0)
                return false;
            const uint8_t* src = Frame(uint32_t(next));
            for (int p = 0; p < 3; ++p)
            {
                const uint32_t w = p ? kWidth / 2 : kWidth, h = p ? kHeight / 2 : kHeight;
                for (uint32_t y = 0; y < h; ++y)
                    std::memcpy(frame->data[p] + size_t(y) * size_t(frame->linesize[p]), src + size_t(y) * w, w);
                src += size_t(w) * h;
            }
            frame->pts = next;
            if (avcodec_send_frame(ctx, frame) < 0)
                return false;
            while (avcodec_receive_packet(ctx, packet) == 0)
                av_packet_unref(packet);
        }
        return true;
    }
};

void EncoderCpuPerPicture(benchmark::State& state)
{
    const uint32_t layers = uint32_t(state.range(0));
    for (auto _ : state)
    {
        const double loadBefore = Load();
        Ours ours(layers, 1, uint32_t(state.range(1)));
        OpenH264 openh264(layers, 1);
        if (!ours.ok || !openh264.ok)
            return state.SkipWithError("encoder set-up or source frames failed");
        X264 x264;
        std::vector<Turn> turns = {[&](int n) { return ours.Code(n); }, [&](int n) { return openh264.Code(n); }};
        if (layers == 1 && x264.ok)
            turns.push_back([&](int n) { return x264.Code(n); });
        const std::vector<std::vector<double>> ms = Interleave(turns, CLOCK_PROCESS_CPUTIME_ID, kPicturesPerTurn);
        if (ms.empty())
            return state.SkipWithError("a picture failed");
        state.counters["ours_ms"] = QuartilesOf(ms[0]).median;
        state.counters["openh264_ms"] = QuartilesOf(ms[1]).median;
        SetQuartiles(state, "ours/openh264", QuartilesOf(Ratios(ms[0], ms[1])));
        if (ms.size() > 2)
        {
            state.counters["x264_ms"] = QuartilesOf(ms[2]).median;
            SetQuartiles(state, "ours/x264", QuartilesOf(Ratios(ms[0], ms[2])));
        }
        state.counters["load_before"] = loadBefore;
        state.counters["load_after"] = Load();
    }
}
BENCHMARK(EncoderCpuPerPicture)
    ->ArgNames({"layers", "complexity"})
    ->ArgsProduct({{1, 3}, {1, 2}})
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

void EncoderAlone(benchmark::State& state)
{
    Ours ours(uint32_t(state.range(0)), uint32_t(state.range(1)), uint32_t(state.range(2)));
    if (!ours.ok)
        return state.SkipWithError("encoder set-up or source frames failed");
    for (auto _ : state)
        if (!ours.Code(1))
            return state.SkipWithError("a picture failed");
}
void EncoderStreamDigest(benchmark::State& state)
{
    for (auto _ : state)
    {
        Ours ours(uint32_t(state.range(0)), 1, uint32_t(state.range(1)));
        ours.run.packetise = true;
        if (!ours.ok || !ours.Code(90))
            return state.SkipWithError("encoder set-up, source frames or a picture failed");
        uint64_t digest = 14695981039346656037ull, bytes = 0;
        for (const kemenc::SentPayload& p : ours.run.sent)
            for (uint8_t b : p.payload)
            {
                digest = (digest ^ b) * 1099511628211ull;
                ++bytes;
            }
        char label[40];
        std::snprintf(label, sizeof label, "%016llx", static_cast<unsigned long long>(digest));
        state.SetLabel(label);
        state.counters["bytes"] = double(bytes);
    }
}
BENCHMARK(EncoderStreamDigest)
    ->ArgNames({"layers", "complexity"})
    ->ArgsProduct({{1, 3}, {1, 2}})
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

BENCHMARK(EncoderAlone)
    ->ArgNames({"layers", "threads", "complexity"})
    ->ArgsProduct({{1, 3}, {1, 4}, {1, 2}})
    ->Iterations(240)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void SliceThreads(benchmark::State& state)
{
    const uint32_t layers = uint32_t(state.range(0));
    for (auto _ : state)
    {
        const double loadBefore = Load();
        Ours one(layers, 1), two(layers, 2), four(layers, 4);
        if (!one.ok || !two.ok || !four.ok)
            return state.SkipWithError("encoder set-up or source frames failed");
        const std::vector<std::vector<double>> ms =
            Interleave({[&](int n) { return one.Code(n); }, [&](int n) { return two.Code(n); },
                        [&](int n) { return four.Code(n); }},
                       CLOCK_MONOTONIC, kPicturesPerTurn);
        if (ms.empty())
            return state.SkipWithError("a picture failed");
        state.counters["pictures/s_1"] = 1000 / QuartilesOf(ms[0]).median;
        state.counters["pictures/s_2"] = 1000 / QuartilesOf(ms[1]).median;
        state.counters["pictures/s_4"] = 1000 / QuartilesOf(ms[2]).median;
        // The rate ratio is the inverse time ratio.
        SetQuartiles(state, "2_over_1", QuartilesOf(Ratios(ms[0], ms[1])));
        SetQuartiles(state, "4_over_1", QuartilesOf(Ratios(ms[0], ms[2])));
        state.counters["load_before"] = loadBefore;
        state.counters["load_after"] = Load();
    }
}
BENCHMARK(SliceThreads)->ArgName("layers")->Arg(1)->Arg(3)->Iterations(1)->Unit(benchmark::kSecond);

// ===== the decoder =============================================================================

struct Stream
{
    std::vector<uint8_t> bytes;
    std::vector<std::vector<uint8_t>> units;
    std::vector<std::vector<uint8_t>> packets;
    bool ok = false;
};

const Stream& GetStream(bool cabac)
{
    return KemH264BenchCachedStream<Stream>(cabac,
                                            [cabac](Stream& s)
                                            {
                                                s.bytes =
                                                    KemH264Bench720pStream(cabac, 24, "--bitrate 3000 --keyint 12");
                                                s.units = KemH264BenchUnits(s.bytes);
                                                s.packets = KemH264BenchAccessUnits(s.bytes);
                                                s.ok = !s.units.empty();
                                            });
}

void DecoderAgainstLibavcodec(benchmark::State& state)
{
    const bool cabac = state.range(0) != 0;
    for (auto _ : state)
    {
        const Stream& stream = GetStream(cabac);
        if (!stream.ok)
            return state.SkipWithError("x264 or ffmpeg failed");
        static const bool started = KemH264DecoderInitialize();
        if (!started)
            return state.SkipWithError("decoder start-up failed");
        const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
        AVCodecContext* ctx = avcodec_alloc_context3(codec);
        AVPacket* packet = av_packet_alloc();
        AVFrame* frame = av_frame_alloc();
        ctx->thread_count = 1;
        if (avcodec_open2(ctx, codec, nullptr) < 0)
        {
            av_frame_free(&frame);
            av_packet_free(&packet);
            avcodec_free_context(&ctx);
            return state.SkipWithError("avcodec_open2 failed");
        }
        const double loadBefore = Load();
        KemH264BenchDecoder ours;
        const int64_t pictures = int64_t(stream.packets.size());
        const std::vector<std::vector<double>> ms =
            Interleave({[&](int) { return ours.Pass(stream.units) > 0 && !ours.failed(); },
                        [&](int) { return KemH264BenchAvcodecPass(ctx, packet, frame, stream.packets) > 0; }},
                       CLOCK_THREAD_CPUTIME_ID, int(pictures));
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&ctx);
        if (ms.empty())
            return state.SkipWithError("a unit or a picture failed");
        state.counters["ours_ms"] = QuartilesOf(ms[0]).median;
        state.counters["libavcodec_ms"] = QuartilesOf(ms[1]).median;
        // Speed as a multiple of libavcodec's: its time over ours.
        SetQuartiles(state, "speed_x_libavcodec", QuartilesOf(Ratios(ms[1], ms[0])));
        state.counters["load_before"] = loadBefore;
        state.counters["load_after"] = Load();
        state.SetLabel(cabac ? "CABAC" : "CAVLC");
    }
}
BENCHMARK(DecoderAgainstLibavcodec)->ArgName("cabac")->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kSecond);
} // namespace
