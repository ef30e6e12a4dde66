// MJPG 1280 x 720 to BGRA: the camera's decoder beside libavcodec's MJPEG decoder with
// libswscale's conversion (the default bicubic flags ffmpeg's own command line uses), on one
// ffmpeg-made testsrc2 picture. Compare the two times of the same run.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

#include "Capture/KemMjpegDecoder.h"

namespace
{
const int kWidth = 1280, kHeight = 720;

// Makes the JPEG once, on the first call, and keeps it for the process, so both benchmarks decode
// the same bytes. If the temporary file or the ffmpeg run fails, the vector stays empty, and
// callers must test for that.
const std::vector<uint8_t>& Picture()
{
    static std::vector<uint8_t> jpeg = [] {
        std::vector<uint8_t> bytes;
        char path[] = "/tmp/kem-mjpeg-bench-XXXXXX";
        int fd = mkstemp(path);
        if (fd < 0)
            return bytes;
        // mkstemp has already created the file, so -y is needed to let ffmpeg overwrite it; -f
        // image2 names the format because the path has no extension. The size written here must
        // match kWidth and kHeight.
        std::string cmd = std::string("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=1280x720 -frames:v 1 "
                                      "-c:v mjpeg -q:v 3 -f image2 ") + path;
        if (std::system(cmd.c_str()) == 0)
            if (FILE* f = fopen(path, "rb"))
            {
                unsigned char buffer[65536];
                size_t n;
                while ((n = fread(buffer, 1, sizeof buffer, f)) > 0)
                    bytes.insert(bytes.end(), buffer, buffer + n);
                fclose(f);
            }
        remove(path);
        return bytes;
    }();
    return jpeg;
}

void BM_KemMjpegToBgra(benchmark::State& state)
{
    const std::vector<uint8_t>& jpeg = Picture();
    if (jpeg.empty())
        return state.SkipWithError("ffmpeg did not make the picture");
    KemMjpegDecoder* d = KemMjpegDecoderCreate();
    // Four bytes per pixel: 1280 * 720 * 4 = 3,686,400 bytes, in rows of 5,120. Buffer and decoder
    // are made before the loop, so their setup is not timed.
    std::vector<uint8_t> out((size_t)kWidth * kHeight * 4);
    for (auto _ : state)
    {
        if (!KemMjpegDecoderDecodeBgra(d, jpeg.data(), jpeg.size(), out.data(), kWidth * 4, kWidth, kHeight))
            return state.SkipWithError("decode failed");
        benchmark::DoNotOptimize(out.data());
    }
    KemMjpegDecoderDestroy(d);
}
BENCHMARK(BM_KemMjpegToBgra)->Unit(benchmark::kMillisecond);

void BM_FfmpegMjpegToBgra(benchmark::State& state)
{
    const std::vector<uint8_t>& jpeg = Picture();
    if (jpeg.empty())
        return state.SkipWithError("ffmpeg did not make the picture");
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_MJPEG);
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    // One thread, so codec threading plays no part in the time.
    ctx->thread_count = 1;
    if (avcodec_open2(ctx, codec, nullptr) < 0)
        return state.SkipWithError("avcodec_open2 failed");
    AVFrame* frame = av_frame_alloc();
    AVPacket* packet = av_packet_alloc();
    std::vector<uint8_t> out((size_t)kWidth * kHeight * 4);
    SwsContext* sws = nullptr;
    for (auto _ : state)
    {
        // The packet's own buffer carries the zeroed padding libavcodec requires behind its input,
        // which the vector lacks; this allocation and copy count in each iteration's time.
        av_new_packet(packet, (int)jpeg.size());
        memcpy(packet->data, jpeg.data(), jpeg.size());
        // One packet holds one whole picture, so one receive follows each send; receiving releases
        // the frame's previous picture first.
        if (avcodec_send_packet(ctx, packet) < 0 || avcodec_receive_frame(ctx, frame) < 0)
            return state.SkipWithError("libavcodec decode failed");
        av_packet_unref(packet);
        // The source format is known only after a decode. Later iterations get the same context
        // back while size and format stay unchanged.
        sws = sws_getCachedContext(sws, frame->width, frame->height, (AVPixelFormat)frame->format, kWidth, kHeight,
                                   AV_PIX_FMT_BGRA, SWS_BICUBIC, nullptr, nullptr, nullptr);
        // BGRA is packed, so only plane 0 is used.
        uint8_t* dst[4] = {out.data(), nullptr, nullptr, nullptr};
        int stride[4] = {kWidth * 4, 0, 0, 0};
        sws_scale(sws, frame->data, frame->linesize, 0, frame->height, dst, stride);
        benchmark::DoNotOptimize(out.data());
    }
    sws_freeContext(sws);
    av_packet_free(&packet);
    av_frame_free(&frame);
    avcodec_free_context(&ctx);
}
BENCHMARK(BM_FfmpegMjpegToBgra)->Unit(benchmark::kMillisecond);
} // namespace
