// Fuzz target of the decoder's entry: a two-layer decoder fed an Annex B byte stream one NAL
// unit per call (or the whole buffer in one call), asking for pictures and giving up the rest
// of a picture between access units as the display logic does. The first byte sets the run:
// bit 0 decodes both layers (else the base only), bits 1-2 the loop mode (0 … 2), bit 3 sets
// the DR flag on every call, bit 4 feeds the whole buffer at once, bit 5 switches interpolation
// on, bits 6-7 the thread count − 1 of the slice contexts. Every call must return a status of
// the decoder's table and nothing may read or write outside its buffers.
//
// An input whose SPS or subset SPS declares a picture larger than CIF (396 macroblocks, the
// largest of the seeds) is left out: a mutated width or height makes the decoder allocate,
// conceal and deblock pictures of thousands of macroblocks, many times the work of the
// pictures the syntax is reached with (the SPS parser has a target of its own). scripts/fuzz
// keeps inputs to a kilobyte (see CMakeLists.txt); with both, and the decoder's pool threads
// started only for a skipped slice, the target runs over a thousand inputs a second.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "H264/common/KemH264Bitstream.h"
#include "H264/common/KemH264CodecCommon.h"
#include "H264/common/KemH264Nal.h"
#include "H264/common/KemH264Sps.h"
#include "H264/decoder/KemH264Decoder.h"
#include "H264/decoder/KemH264DecoderDecode.h"
#include "H264/decoder/KemH264DecoderKernels.h"
#include "Os/KemAllocator.h"

namespace
{
bool Allowed(uint32_t status)
{
    static const uint8_t codes[] = {0,  2,  3,  6,  11, 15, 16, 18, 19, 20, 21, 22, 24, 25, 26, 27, 28, 29, 30, 31,
                                    33, 34, 35, 42, 43, 44, 45, 47, 49, 50, 51, 52, 53, 54, 55, 56, 57, 58, 59};
    for (uint8_t c : codes)
        if (status == c)
            return true;
    return false;
}

void Check(uint32_t status)
{
    if (!Allowed(status))
    {
        fprintf(stderr, "status %u is not one of the decoder's\n", status);
        abort();
    }
}

// The exact bytes of one call in a block of their size.
uint32_t Decode(KemH264Decoder* d, const uint8_t* data, size_t size, uint8_t dr, uint32_t timestamp)
{
    std::vector<uint8_t> exact(data, data + size);
    KemDataBuffer buffer{};
    buffer.data = exact.data();
    buffer.length = uint32_t(size);
    uint32_t completed = 0;
    return KemH264DecoderDecode(d, &buffer, dr, timestamp, &completed);
}

const uint32_t kMaxPictureMbs = 396;

// True when no SPS or subset SPS among the NAL units (starts[k] to starts[k + 1]) declares a
// picture of more than kMaxPictureMbs macroblocks.
bool SmallPictures(const uint8_t* data, const std::vector<size_t>& starts, KemAllocator* allocator)
{
    bool small = true;
    for (size_t k = 0; small && k + 1 < starts.size(); ++k)
    {
        const size_t length = starts[k + 1] - starts[k];
        if (length < 5 || ((data[starts[k] + 3] & 0x1F) != 7 && (data[starts[k] + 3] & 0x1F) != 15))
            continue;
        std::vector<uint8_t> unit(data + starts[k], data + starts[k + 1]), payload(length);
        KemH264Bitstream bs, rbsp;
        KemH264BitstreamInit(&bs, unit.data(), (uint32_t)length);
        KemH264BitstreamInit(&rbsp, payload.data(), (uint32_t)length);
        uint8_t refIdc = 0, type = 0;
        bool next = false;
        if (KemH264ReadNalUnit(&bs, &rbsp, &refIdc, &type, &next, true) != 0)
            continue;
        KemH264BitstreamInit(&rbsp, payload.data(), rbsp.size);
        KemH264Sps sps;
        KemH264SpsConstruct(&sps, allocator);
        uint32_t bits = 0;
        if (KemH264ParseSps(&rbsp, &sps, type == 15, &bits) == 0)
            small = (uint32_t)(sps.pic_width_in_mbs_minus1 + 1) * (sps.pic_height_in_map_units_minus1 + 1u) <=
                    kMaxPictureMbs;
        KemH264SpsDestruct(&sps);
    }
    return small;
}

void Output(KemH264Decoder* d, uint32_t layer, KemAllocator* allocator)
{
    KemYuv420Image image;
    KemYuv420ImageConstructDefault(&image, allocator);
    KemH264DecodedImageInfo info;
    KemH264DecodedImageInfoConstructDefault(&info);
    uint8_t interpolated = 0;
    for (int i = 0; i < 3; ++i)
    {
        const uint32_t status = KemH264DecoderGetYuv420Image(d, layer, &image, &info, &interpolated);
        Check(status);
        if (status)
            break;
        // Touch the corners of what was handed out.
        const uint32_t w = KemYuv420ImageGetWidth(&image), h = KemYuv420ImageGetHeight(&image);
        if (w && h)
        {
            volatile uint8_t sink = KemYuv420ImageGetY(&image)[0];
            sink = KemYuv420ImageGetY(&image)[(size_t)(h - 1) * KemYuv420ImageGetYStride(&image) + w - 1];
            (void)sink;
        }
    }
    KemYuv420ImageDestruct(&image);
    Check(KemH264DecoderFlushFrame(d));
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool ready = []
    {
        KemH264CodecCommonInitializeKernels();
        KemH264DecoderSelectKernels();
        return true;
    }();
    (void)ready;
    if (size < 1 || size > 200000)
        return 0;
    const uint8_t flags = data[0];
    ++data, --size;

    std::vector<size_t> starts;
    for (size_t i = 0; i + 3 <= size; ++i)
        if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1)
            starts.push_back(i);
    if (starts.empty() || starts[0] != 0)
        starts.insert(starts.begin(), 0);
    starts.push_back(size);

    KemH264DecCfg cfg;
    KemH264DecCfgConstruct(&cfg);
    cfg.MaxThreads = 1u + (flags >> 6);
    cfg.MaxSLyrs = 2;
    cfg.DecLoopMode = (flags >> 1) & 3;
    if (cfg.DecLoopMode > 2)
        cfg.DecLoopMode = 2;
    cfg.AnnexB = 1;
    cfg.InterpolationType = (flags >> 5) & 1;
    cfg.MaxDRFrames = 2;
    KemAllocator allocator;
    KemDefaultAllocatorConstruct(&allocator);
    if (!SmallPictures(data, starts, &allocator))
    {
        KemDefaultAllocatorDestruct(&allocator);
        return -1; // not added to the corpus
    }
    KemH264Decoder* d = new KemH264Decoder;
    if (!KemH264DecoderConstruct(d, &cfg, &allocator))
    {
        delete d;
        return 0;
    }
    const uint32_t layers = (flags & 1) ? 2 : 1;
    Check(KemH264DecoderSetNumSLyrsToDecode(d, layers, int32_t(cfg.DecLoopMode)));
    const uint8_t dr = (flags >> 3) & 1;

    if ((flags >> 4) & 1)
    {
        Check(Decode(d, data, size, dr, 0));
        Output(d, layers - 1, &allocator);
    }
    else
    {
        // A base-layer slice with first_mb_in_slice 0 (its first bit set), or the prefix right
        // before one, opens the next access unit.
        auto type = [&](size_t k) { return starts[k + 1] - starts[k] > 3 ? data[starts[k] + 3] & 0x1F : 0; };
        auto opens = [&](size_t k)
        {
            const int t = type(k);
            return (t == 1 || t == 5) && starts[k + 1] - starts[k] > 4 && (data[starts[k] + 4] & 0x80);
        };
        uint32_t timestamp = 0;
        for (size_t k = 0; k + 1 < starts.size(); ++k)
        {
            const bool prefixOfOpening = type(k) == 14 && k + 2 < starts.size() && opens(k + 1);
            const bool opening = prefixOfOpening || (opens(k) && !(k > 0 && type(k - 1) == 14));
            if (opening && k > 0)
            {
                Output(d, layers - 1, &allocator);
                timestamp += 3000;
            }
            Check(Decode(d, data + starts[k], starts[k + 1] - starts[k], dr, timestamp));
        }
        Output(d, layers - 1, &allocator);
        if (layers == 2)
            Output(d, 0, &allocator);
    }
    KemH264DecoderDestruct(d);
    delete d;
    KemDefaultAllocatorDestruct(&allocator);
    return 0;
}
