// The 720p x264 streams the decoder benchmarks read (ffmpeg's testsrc2 frames encoded by x264
// with one thread, high profile, no B pictures, CAVLC or CABAC, in a temporary folder removed
// afterwards), and libavcodec's pass over them, the benchmarks' reference.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "H264/decoder/KemH264Decoder.h"
#include "H264/decoder/KemH264DecoderDecode.h"
#include "H264/common/testing/KemH264StreamCorpus.h"
#include "Os/KemAllocator.h"

extern "C"
{
#include <libavcodec/avcodec.h>
}

// The Annex B bytes of `frames` pictures (extraArgs added to x264's), empty when ffmpeg or
// x264 failed.
inline std::vector<uint8_t> KemH264Bench720pStream(bool cabac, int frames, const std::string& extraArgs)
{
    std::vector<uint8_t> bytes;
    char dir[] = "/tmp/kem-h264-bench-XXXXXX";
    if (!mkdtemp(dir))
        return bytes;
    const std::string yuv = std::string(dir) + "/in.yuv", out = std::string(dir) + "/out.264";
    if (MakeTestsrc2Yuv(yuv, 1280, 720, frames, "") &&
        RunCommand(X264Command(yuv, out, 1280, 720,
                               "--profile high --bframes 0 " + extraArgs + (cabac ? "" : " --no-cabac"))) == 0)
    {
        const std::string s = ReadWholeFile(out);
        bytes.assign(s.begin(), s.end());
    }
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
    return bytes;
}

// The stream's access units as packets: x264 writes one slice per picture here, so each slice
// NAL unit closes a packet that holds it and the parameter sets and SEI before it.
inline std::vector<std::vector<uint8_t>> KemH264BenchAccessUnits(const std::vector<uint8_t>& b)
{
    std::vector<std::vector<uint8_t>> packets;
    std::vector<size_t> starts;
    for (size_t i = 0; i + 3 < b.size(); ++i)
        if (b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 1)
            starts.push_back(i);
    size_t packetStart = 0;
    for (size_t k = 0; k < starts.size(); ++k)
    {
        const uint8_t type = b[starts[k] + 3] & 0x1F;
        const size_t end = k + 1 < starts.size() ? starts[k + 1] : b.size();
        if (type == 1 || type == 5)
        {
            packets.emplace_back(b.begin() + packetStart, b.begin() + end);
            packetStart = end;
        }
    }
    return packets;
}

// One libavcodec pass over the packets, drained and flushed for the next; the pictures it gave.
// onPicture(frame) sees each picture as it comes.
template <typename OnPicture>
int64_t KemH264BenchAvcodecPass(AVCodecContext* ctx, AVPacket* packet, AVFrame* frame,
                                const std::vector<std::vector<uint8_t>>& packets, OnPicture&& onPicture)
{
    int64_t pictures = 0;
    auto drain = [&]() {
        while (avcodec_receive_frame(ctx, frame) == 0)
        {
            onPicture(static_cast<const AVFrame*>(frame));
            ++pictures;
        }
    };
    for (const std::vector<uint8_t>& data : packets)
    {
        packet->data = const_cast<uint8_t*>(data.data());
        packet->size = (int)data.size();
        avcodec_send_packet(ctx, packet);
        drain();
    }
    avcodec_send_packet(ctx, nullptr);
    drain();
    avcodec_flush_buffers(ctx);
    return pictures;
}

inline int64_t KemH264BenchAvcodecPass(AVCodecContext* ctx, AVPacket* packet, AVFrame* frame,
                                       const std::vector<std::vector<uint8_t>>& packets)
{
    return KemH264BenchAvcodecPass(ctx, packet, frame, packets, [](const AVFrame*) {});
}

// The stream record of a benchmark for CAVLC or CABAC, made by make(record) on first use and
// kept for the program's run.
template <typename Stream, typename Make> const Stream& KemH264BenchCachedStream(bool cabac, Make make)
{
    static std::map<bool, Stream> streams;
    auto found = streams.find(cabac);
    if (found != streams.end())
        return found->second;
    Stream& s = streams[cabac];
    make(s);
    return s;
}

// The stream's NAL units, each with its start code, in order.
inline std::vector<std::vector<uint8_t>> KemH264BenchUnits(const std::vector<uint8_t>& b)
{
    std::vector<std::vector<uint8_t>> units;
    std::vector<size_t> starts;
    for (size_t i = 0; i + 3 < b.size(); ++i)
        if (b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 1)
            starts.push_back(i);
    for (size_t k = 0; k < starts.size(); ++k)
        units.emplace_back(b.begin() + starts[k], b.begin() + (k + 1 < starts.size() ? starts[k + 1] : b.size()));
    return units;
}

// One single-threaded decoder for a benchmark run, as a call keeps one: each pass starts again
// at the stream's parameter sets and IDR, on the pictures and buffers the first pass made.
class KemH264BenchDecoder
{
  public:
    KemH264BenchDecoder()
    {
        KemDefaultAllocatorConstruct(&allocator_);
        KemH264DecCfg cfg;
        KemH264DecCfgConstruct(&cfg);
        cfg.MaxThreads = 1;
        cfg.MaxSLyrs = 1;
        cfg.AnnexB = 1;
        KemYuv420ImageConstructDefault(&image_, &allocator_);
        decoder_ = new KemH264Decoder;
        KemH264DecoderConstruct(decoder_, &cfg, &allocator_);
    }
    ~KemH264BenchDecoder()
    {
        KemH264DecoderDestruct(decoder_);
        delete decoder_;
        KemYuv420ImageDestruct(&image_);
        KemDefaultAllocatorDestruct(&allocator_);
    }
    KemH264BenchDecoder(const KemH264BenchDecoder&) = delete;
    KemH264BenchDecoder& operator=(const KemH264BenchDecoder&) = delete;

    // Decodes every unit and takes every finished picture; the pictures handed out.
    // onPicture(image) sees each picture as it is taken.
    int64_t Pass(const std::vector<std::vector<uint8_t>>& units)
    {
        return Pass(units, [](const KemYuv420Image&) {});
    }
    template <typename OnPicture> int64_t Pass(const std::vector<std::vector<uint8_t>>& units, OnPicture&& onPicture)
    {
        int64_t pictures = 0;
        for (const std::vector<uint8_t>& u : units)
        {
            KemDataBuffer buffer{};
            buffer.data = const_cast<uint8_t*>(u.data());
            buffer.length = uint32_t(u.size());
            uint32_t completed = 0;
            failed_ |= KemH264DecoderDecode(decoder_, &buffer, 0, timestamp_, &completed) != 0;
            if (completed == 1)
            {
                failed_ |= KemH264DecoderGetYuv420Image(decoder_, 0, &image_, &info_, &interpolated_) != 0;
                onPicture(static_cast<const KemYuv420Image&>(image_));
                ++pictures;
                timestamp_ += 3000;
            }
        }
        return pictures;
    }
    // A unit or a picture failed in some pass.
    bool failed() const { return failed_; }

  private:
    KemAllocator allocator_;
    KemYuv420Image image_;
    KemH264DecodedImageInfo info_;
    uint8_t interpolated_ = 0;
    KemH264Decoder* decoder_;
    uint32_t timestamp_ = 0;
    bool failed_ = false;
};
