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

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "H264/KemH264BitReader.h"
#include "H264/KemH264DecSyntax.h"
#include "H264/KemH264MbParse.h"
#include "H264/KemH264MbRecord.h"
#include "H264/KemH264Status.h"
#include "H264/testing/KemH264StreamCorpus.h"
#include "Os/KemAllocator.h"

namespace
{
struct Stream
{
    std::vector<uint8_t> bytes;
    std::vector<SyntaxUnit> units;
    bool ok = false;
};

const Stream& GetStream(bool cabac)
{
    static std::map<bool, Stream> streams;
    auto found = streams.find(cabac);
    if (found != streams.end())
        return found->second;
    Stream& s = streams[cabac];
    char dir[] = "/tmp/kem-h264-parse-bench-XXXXXX";
    if (!mkdtemp(dir))
        return s;
    std::string yuv = std::string(dir) + "/in.yuv", out = std::string(dir) + "/out.264";
    if (MakeTestsrc2Yuv(yuv, 1280, 720, 12, "") &&
        RunCommand(X264Command(yuv, out, 1280, 720,
                               std::string("--profile high --bframes 0 --bitrate 3000") +
                                   (cabac ? "" : " --no-cabac"))) == 0)
    {
        std::string bytes = ReadWholeFile(out);
        s.bytes.assign(bytes.begin(), bytes.end());
        s.units = SplitSyntaxUnits(s.bytes);
        s.ok = !s.units.empty();
    }
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
    return s;
}

// Parses every unit; false on any failure.
bool ParseAll(AvcSlices* walk, const Stream& stream)
{
    for (const SyntaxUnit& u : stream.units)
    {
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
    KemAllocator allocator;
    KemDefaultAllocatorConstruct(&allocator);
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
    ctx->thread_count = 1;
    ctx->skip_loop_filter = AVDISCARD_ALL;
    ctx->skip_idct = AVDISCARD_ALL;
    if (avcodec_open2(ctx, codec, nullptr) < 0)
        return state.SkipWithError("avcodec_open2 failed");
    // Access units as packets: x264 writes one slice per picture here, so each slice NAL unit
    // closes a packet that holds it and the parameter sets and SEI before it.
    std::vector<std::vector<uint8_t>> packets;
    {
        const std::vector<uint8_t>& b = stream.bytes;
        std::vector<size_t> starts;
        for (size_t i = 0; i + 3 < b.size(); ++i)
            if (b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 1)
                starts.push_back(i);
        size_t packetStart = 0;
        for (size_t k = 0; k < starts.size(); ++k)
        {
            uint8_t type = b[starts[k] + 3] & 0x1F;
            size_t end = k + 1 < starts.size() ? starts[k + 1] : b.size();
            if (type == 1 || type == 5)
            {
                packets.emplace_back(b.begin() + packetStart, b.begin() + end);
                packetStart = end;
            }
        }
    }
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    int64_t frames = 0;
    for (auto _ : state)
    {
        for (auto& data : packets)
        {
            packet->data = data.data();
            packet->size = (int)data.size();
            avcodec_send_packet(ctx, packet);
            while (avcodec_receive_frame(ctx, frame) == 0)
                ++frames;
        }
        avcodec_send_packet(ctx, nullptr);
        while (avcodec_receive_frame(ctx, frame) == 0)
            ++frames;
        avcodec_flush_buffers(ctx);
    }
    state.counters["frames"] = (double)frames / (double)state.iterations();
    state.SetLabel(state.range(0) ? "CABAC" : "CAVLC");
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&ctx);
}
} // namespace

BENCHMARK(BM_ParseWalk)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AvcodecDecode)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
