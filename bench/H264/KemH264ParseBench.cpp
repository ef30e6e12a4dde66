// The decoder's parse walk (slice headers and every macroblock of every slice) over 720p
// streams made by x264, CAVLC and CABAC, beside libavcodec decoding the same streams with one
// thread and the loop filter and inverse transforms skipped. Both sides run in one program
// run; parsing alone should take no longer than libavcodec's decode.
#include <benchmark/benchmark.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

extern "C"
{
#include <libavcodec/avcodec.h>
}

#include "H264/KemH264BitReader.h"
#include "H264/KemH264DecSyntax.h"
#include "H264/KemH264MbParse.h"
#include "H264/KemH264MbRecord.h"
#include "H264/KemH264Status.h"
#include "KemH264BenchStreams.h"
#include "Os/KemAllocator.h"

namespace
{
struct Unit
{
    uint8_t refIdc, type;
    std::vector<uint8_t> rbsp;
};

struct Stream
{
    std::vector<uint8_t> bytes;
    std::vector<Unit> units;
    bool ok = false;
};

std::vector<Unit> Split(const std::vector<uint8_t>& b)
{
    std::vector<size_t> starts;
    for (size_t i = 0; i + 2 < b.size(); ++i)
        if (b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 1)
            starts.push_back(i + 3);
    std::vector<Unit> units;
    for (size_t k = 0; k < starts.size(); ++k)
    {
        size_t end = k + 1 < starts.size() ? starts[k + 1] - 3 : b.size();
        Unit u{(uint8_t)((b[starts[k]] >> 5) & 3), (uint8_t)(b[starts[k]] & 0x1F), {}};
        int zeros = 0;
        for (size_t i = starts[k] + 1; i < end; ++i)
        {
            if (zeros >= 2 && b[i] == 3)
            {
                zeros = 0;
                continue;
            }
            u.rbsp.push_back(b[i]);
            zeros = b[i] == 0 ? zeros + 1 : 0;
        }
        while (!u.rbsp.empty() && u.rbsp.back() == 0)
            u.rbsp.pop_back();
        units.push_back(std::move(u));
    }
    return units;
}

const Stream& GetStream(bool cabac)
{
    return KemH264BenchCachedStream<Stream>(cabac,
                                            [cabac](Stream& s)
                                            {
                                                s.bytes = KemH264Bench720pStream(cabac, 12, "--bitrate 3000");
                                                s.units = Split(s.bytes);
                                                s.ok = !s.units.empty();
                                            });
}

struct Parser
{
    KemAllocator allocator;
    KemH264Sps sps[KemH264SpsTableSize];
    KemH264DecPps pps[KemH264PpsTableSize];
    KemH264LayerSyntax layer;
    std::vector<KemH264MbRecord> records;
    KemH264MbParseContext context;

    Parser()
    {
        KemDefaultAllocatorConstruct(&allocator);
        for (auto& s : sps)
            KemH264SpsConstruct(&s, &allocator);
        memset(pps, 0, sizeof pps);
        memset(&layer, 0, sizeof layer);
    }
    ~Parser()
    {
        for (auto& s : sps)
            KemH264SpsDestruct(&s);
    }
    // Parses every unit; false on any failure.
    bool Run(const Stream& stream, uint64_t* macroblocks)
    {
        for (const Unit& u : stream.units)
        {
            KemH264Bitstream bs;
            KemH264BitstreamInit(&bs, const_cast<uint8_t*>(u.rbsp.data()), (uint32_t)u.rbsp.size());
            uint32_t entry = 0;
            if (u.type == 7 && KemGetSpsRbspToTheList(&bs, sps, &entry, false) <= 0)
                return false;
            if (u.type == 8 && !KemGetPpsRbsp(&bs, pps, &entry))
                return false;
            if (u.type != 1 && u.type != 5)
                continue;
            layer.nal.nal_ref_idc = u.refIdc;
            layer.nal.nal_unit_type = u.type;
            KemH264DecSliceHeader h;
            uint32_t bits = 0;
            uint32_t status = KemGetSliceHeaderAvc(&bs, sps, pps, &layer, nullptr, &h, &bits);
            if (status != 0 && status != KEM_H264_STATUS_SPS_CHANGED)
                return false;
            uint32_t count = (uint32_t)layer.widthInMbs * layer.heightInMbs;
            if (records.size() != count)
                records.assign(count, KemH264MbRecord{});
            if (h.first_mb_in_slice == 0)
                KemH264MbRecordsReset(records.data(), count);
            KemH264MbParseContextInit(&context);
            context.bs = &bs;
            context.header = &h;
            context.pps = layer.pps;
            context.records = records.data();
            context.widthInMbs = layer.widthInMbs;
            context.heightInMbs = layer.heightInMbs;
            uint32_t mbs = 0;
            if (KemH264ParseSliceData(&context, &mbs) != 0)
                return false;
            *macroblocks += mbs;
        }
        return true;
    }
};

void BM_ParseWalk(benchmark::State& state)
{
    const Stream& stream = GetStream(state.range(0) != 0);
    if (!stream.ok)
        return state.SkipWithError("x264 or ffmpeg failed");
    Parser* parser = new Parser;
    uint64_t macroblocks = 0;
    for (auto _ : state)
        if (!parser->Run(stream, &macroblocks))
            return state.SkipWithError("a slice failed to parse");
    state.counters["mb/s"] = benchmark::Counter((double)macroblocks, benchmark::Counter::kIsRate);
    state.SetLabel(state.range(0) ? "CABAC" : "CAVLC");
    delete parser;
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
    const std::vector<std::vector<uint8_t>> packets = KemH264BenchAccessUnits(stream.bytes);
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    int64_t frames = 0;
    for (auto _ : state)
        frames += KemH264BenchAvcodecPass(ctx, packet, frame, packets);
    state.counters["frames"] = (double)frames / (double)state.iterations();
    state.SetLabel(state.range(0) ? "CABAC" : "CAVLC");
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&ctx);
}
} // namespace

BENCHMARK(BM_ParseWalk)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AvcodecDecode)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
