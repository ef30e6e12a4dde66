// Instruction counts of the decoder beside libavcodec's: one decoder (ours or libavcodec on one
// thread, chosen by argument) decodes the decode bench's 720p x264 streams, and only the passes
// after a first one are counted. Meant to run under callgrind with collection off at the start:
//
//   valgrind --tool=callgrind --collect-atstart=no KemH264DecodeCount kem cavlc
//   KemH264DecodeCount {kem|avcodec} {cavlc|cabac} [passes=1] [portable|sse2|avx2]
//
// The first pass (not counted) makes the pictures and buffers later passes reuse, as a call's
// decoder would have them, and prints a digest of every picture it hands out: ours and
// libavcodec's are equal when the decoder is exact. The stream's making (ffmpeg and x264) and
// the start-ups stay outside the counted part. The last argument caps our kernel tier (the
// default is the highest the processor offers).
#include <valgrind/callgrind.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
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
#include "Video/KemYuv420Image.h"

namespace
{
// FNV-1a over the visible rows of one plane.
uint64_t Digest(uint64_t h, const uint8_t* p, int stride, int width, int height)
{
    for (int y = 0; y < height; ++y, p += stride)
        for (int x = 0; x < width; ++x)
            h = (h ^ p[x]) * 0x100000001b3ull;
    return h;
}

// Our decoder, a digest of its pictures when asked.
struct KemSide
{
    KemH264BenchDecoder decoder;
    bool failed() const { return decoder.failed(); }
    int64_t Pass(const std::vector<std::vector<uint8_t>>& units, uint64_t* digest)
    {
        if (!digest)
            return decoder.Pass(units);
        return decoder.Pass(units, [&](const KemYuv420Image& image) {
            const uint8_t* planes[3] = {KemYuv420ImageGetY(&image), KemYuv420ImageGetU(&image),
                                        KemYuv420ImageGetV(&image)};
            const int32_t strides[3] = {KemYuv420ImageGetYStride(&image), KemYuv420ImageGetUStride(&image),
                                        KemYuv420ImageGetVStride(&image)};
            for (int p = 0; p < 3; ++p)
                *digest = Digest(*digest, planes[p], strides[p], p ? 640 : 1280, p ? 360 : 720);
        });
    }
};

// libavcodec on one thread, a digest of its pictures when asked.
struct AvcodecSide
{
    AVCodecContext* ctx = nullptr;
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    bool opened = false;

    AvcodecSide()
    {
        const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
        ctx = avcodec_alloc_context3(codec);
        ctx->thread_count = 1;
        opened = avcodec_open2(ctx, codec, nullptr) >= 0;
    }
    ~AvcodecSide()
    {
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&ctx);
    }
    bool failed() const { return !opened; }
    int64_t Pass(const std::vector<std::vector<uint8_t>>& packets, uint64_t* digest)
    {
        if (!digest)
            return KemH264BenchAvcodecPass(ctx, packet, frame, packets);
        return KemH264BenchAvcodecPass(ctx, packet, frame, packets, [&](const AVFrame* f) {
            for (int p = 0; p < 3; ++p)
                *digest = Digest(*digest, f->data[p], f->linesize[p], p ? 640 : 1280, p ? 360 : 720);
        });
    }
};

// Counted passes, apart so that a profile shows them under one name.
template <typename Side, typename Input>
__attribute__((noinline)) int64_t CountedPasses(Side& side, const Input& input, int passes)
{
    int64_t pictures = 0;
    CALLGRIND_TOGGLE_COLLECT;
    for (int i = 0; i < passes; ++i)
        pictures += side.Pass(input, nullptr);
    CALLGRIND_TOGGLE_COLLECT;
    return pictures;
}

int Usage()
{
    std::fprintf(stderr, "usage: KemH264DecodeCount {kem|avcodec} {cavlc|cabac} [passes] [portable|sse2|avx2]\n");
    return 2;
}
} // namespace

int main(int argc, char** argv)
{
    if (argc < 3)
        return Usage();
    const std::string who = argv[1], entropy = argv[2];
    const int passes = argc > 3 ? std::atoi(argv[3]) : 1;
    if ((who != "kem" && who != "avcodec") || (entropy != "cavlc" && entropy != "cabac") || passes < 1)
        return Usage();
    KemH264CodecKernelTier tier = KemH264CodecKernelTierHighest;
    if (argc > 4)
    {
        const std::string t = argv[4];
        if (t == "portable")
            tier = KemH264CodecKernelTierPortable;
        else if (t == "sse2")
            tier = KemH264CodecKernelTierSse2;
        else if (t != "avx2")
            return Usage();
    }
    const bool cabac = entropy == "cabac";
    const std::vector<uint8_t> bytes = KemH264Bench720pStream(cabac, 24, "--bitrate 3000 --keyint 12");
    if (bytes.empty())
    {
        std::fprintf(stderr, "x264 or ffmpeg failed\n");
        return 1;
    }
    uint64_t digest = 0xcbf29ce484222325ull;
    int64_t first = 0, counted = 0;
    bool failed = false;
    if (who == "kem")
    {
        if (!KemH264DecoderInitialize())
        {
            std::fprintf(stderr, "decoder start-up failed\n");
            return 1;
        }
        KemH264CodecKernelTableForceTier(tier);
        KemH264DecoderKernelTableLoad(&KemH264DecoderKernels, tier);
        const std::vector<std::vector<uint8_t>> units = KemH264BenchUnits(bytes);
        KemSide side;
        first = side.Pass(units, &digest);
        counted = CountedPasses(side, units, passes);
        failed = side.failed();
    }
    else
    {
        const std::vector<std::vector<uint8_t>> packets = KemH264BenchAccessUnits(bytes);
        AvcodecSide side;
        first = side.Pass(packets, &digest);
        counted = CountedPasses(side, packets, passes);
        failed = side.failed();
    }
    std::printf("%s %s: %lld pictures in the first pass, digest %016llx; %d counted passes, %lld pictures\n",
                who.c_str(), entropy.c_str(), (long long)first, (unsigned long long)digest, passes,
                (long long)counted);
    return failed ? 1 : 0;
}
