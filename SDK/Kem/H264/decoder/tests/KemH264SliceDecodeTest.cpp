// Slice decoding over the x264 corpus: every slice prepared and decoded through the slice loop,
// the picture deblocked and its border extended as finishing a picture does, and each picture,
// cropped, equal byte for byte to libavcodec's decode of the same stream (CAVLC and CABAC,
// 4 × 4 and 8 × 8 transforms, intra 8 × 8, weighted prediction, several references and slices,
// deblocking offsets, sizes not a multiple of 16). A second copy of a slice gives 25 and
// changes nothing.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "H264/common/KemH264BitReader.h"
#include "H264/common/KemH264Deblock.h"
#include "H264/decoder/KemH264DecoderDecode.h"
#include "H264/common/KemH264MbRecord.h"
#include "H264/common/KemH264Picture.h"
#include "H264/decoder/KemH264SliceDecode.h"
#include "H264/common/KemH264Status.h"
#include "KemH264SlicePreparationDriver.h"
#include "KemH264SyntaxStreams.h"

namespace
{
// libavcodec's pictures of a stream, yuv420p at the cropped size, in output order.
std::vector<std::vector<uint8_t>> ReferencePictures(const SyntaxStreamSpec& spec, const std::vector<uint8_t>& bytes,
                                                    size_t pictureBytes, std::string* error)
{
    // Streams are kept across suites, their folders are not: the bytes are written again.
    const std::string base = SyntaxStreamDir() + "/" + spec.name + "-decoded";
    std::ofstream(base + ".264", std::ios::binary).write((const char*)bytes.data(), (std::streamsize)bytes.size());
    if (RunCommand("ffmpeg -v error -nostdin -y -threads 1 -i " + base + ".264 -f rawvideo -pix_fmt yuv420p " + base +
                   ".yuv 2> /dev/null") != 0)
    {
        *error = "ffmpeg decode failed";
        return {};
    }
    const std::string all = ReadWholeFile(base + ".yuv");
    std::vector<std::vector<uint8_t>> pictures;
    for (size_t at = 0; pictureBytes && at + pictureBytes <= all.size(); at += pictureBytes)
        pictures.emplace_back(all.begin() + (long)at, all.begin() + (long)(at + pictureBytes));
    return pictures;
}

// The picture's cropped planes, as ffmpeg writes them.
std::vector<uint8_t> CroppedPicture(const KemH264Picture* picture, const KemH264Sps* sps)
{
    const uint32_t left = sps->frame_cropping_flag ? 2u * sps->frame_crop_left_offset : 0;
    const uint32_t right = sps->frame_cropping_flag ? 2u * sps->frame_crop_right_offset : 0;
    const uint32_t top = sps->frame_cropping_flag ? 2u * sps->frame_crop_top_offset : 0;
    const uint32_t bottom = sps->frame_cropping_flag ? 2u * sps->frame_crop_bottom_offset : 0;
    const uint32_t w = picture->width - left - right, h = picture->height - top - bottom;
    std::vector<uint8_t> out;
    for (uint32_t y = 0; y < h; ++y)
        out.insert(out.end(), picture->y + (top + y) * picture->lumaStride + left,
                   picture->y + (top + y) * picture->lumaStride + left + w);
    for (const uint8_t* plane : {picture->u, picture->v})
        for (uint32_t y = 0; y < h / 2; ++y)
            out.insert(out.end(), plane + (top / 2 + y) * picture->chromaStride + left / 2,
                       plane + (top / 2 + y) * picture->chromaStride + left / 2 + w / 2);
    return out;
}

uint32_t FirstMbInSlice(const SyntaxUnit& u)
{
    ExactBytes rbsp(u.rbsp);
    uint32_t first = 0;
    KemH264BitstreamReadUe32(&rbsp.bs, &first);
    return first;
}

// What finishing a picture does before it serves as a reference: deblocking, border extension.
void FilterPicture(KemH264SLyrData* layer)
{
    KemH264DeblockMacroblocks(layer->current, layer->mbs, layer->mbFlags, layer->allocWidth / 16, 0, layer->mbCount - 1,
                              0);
    KemH264DeblockSliceBoundaries(layer->current, layer->mbs, layer->mbFlags, layer->allocWidth / 16, layer->mbCount,
                                  0);
    KemH264PictureExtendBorders(layer->current);
}

class KemH264SliceDecode : public KemH264SyntaxStreamTest
{
};
} // namespace

TEST_P(KemH264SliceDecode, PicturesEqualLibavcodec)
{
    const SyntaxStreamSpec& spec = GetParam();
    const SyntaxStream& stream = GetSyntaxStream(spec);
    ASSERT_TRUE(stream.error.empty()) << stream.error;
    Preparation p;
    KemH264SLyrData* layer = p.Layer();
    std::vector<std::vector<uint8_t>> reference;
    std::string error;
    uint32_t pictures = 0, slices = 0, duplicates = 0;
    bool open = false;
    auto finish = [&]
    {
        FilterPicture(layer);
        const std::vector<uint8_t> mine = CroppedPicture(layer->current, layer->syntax.sps);
        if (reference.empty())
            reference = ReferencePictures(spec, stream.bytes, mine.size(), &error);
        ASSERT_TRUE(error.empty()) << error;
        ASSERT_LT(pictures, reference.size());
        const std::vector<uint8_t>& expected = reference[pictures];
        ASSERT_EQ(expected.size(), mine.size());
        size_t first = 0;
        while (first < mine.size() && mine[first] == expected[first])
            ++first;
        EXPECT_EQ(first, mine.size()) << spec.name << ": picture " << pictures << " differs first at byte " << first;
        p.FinishPicture();
        ++pictures;
        open = false;
    };
    for (const SyntaxUnit& u : SplitSyntaxUnits(stream.bytes))
    {
        if (u.type == 7 || u.type == 8)
        {
            p.ParameterSet(u);
            continue;
        }
        if (u.type != 1 && u.type != 5)
            continue;
        if (open && FirstMbInSlice(u) == 0)
            finish();
        const uint32_t status = p.Slice(u, nullptr, [&] { return KemDecodeSlice(p.d, &p.context, layer, &p.header); });
        ASSERT_EQ(0u, status) << spec.name << ": slice " << slices << " of picture " << pictures;
        EXPECT_GT(p.context.mbsCoded, 0u);
        open = true;
        ++slices;

        if (FirstMbInSlice(u) != 0 && duplicates == 0)
        {
            // The same slice again: its first macroblock is decoded already.
            const std::vector<uint8_t> before = CroppedPicture(layer->current, layer->syntax.sps);
            const uint32_t again =
                p.Slice(u, nullptr, [&] { return KemDecodeSlice(p.d, &p.context, layer, &p.header); });
            EXPECT_EQ(KEM_H264_STATUS_DUPLICATE_SLICE, again);
            EXPECT_EQ(0u, p.context.mbsCoded);
            EXPECT_TRUE(before == CroppedPicture(layer->current, layer->syntax.sps));
            ++duplicates;
        }
    }
    if (open)
        finish();
    EXPECT_EQ(reference.size(), pictures);
}

INSTANTIATE_TEST_SUITE_P(X264, KemH264SliceDecode,
                         ::testing::Values(kSyntaxStreams[0], kSyntaxStreams[1], kSyntaxStreams[2], kSyntaxStreams[3],
                                           kSyntaxStreams[4]),
                         [](const ::testing::TestParamInfo<SyntaxStreamSpec>& info)
                         {
                             std::string name = info.param.name;
                             for (char& c : name)
                                 if (!isalnum((unsigned char)c))
                                     c = '_';
                             return name;
                         });

// Two-layer libopenh264 streams (a dyadic enhancement over the base) fed to the decoder one
// NAL unit per call; the enhancement layer's picture is then decoded again as a skipped slice
// inferred from the base, or concealed.
namespace
{
struct TwoLayerDecoder
{
    KemTestAllocator allocator;
    KemH264Decoder* d = new KemH264Decoder;
    KemH264SliceContext context;
    std::vector<SyntaxUnit> units;
    std::vector<uint32_t> accessUnit; // of each unit: a prefix unit starts the next one

    explicit TwoLayerDecoder(const SyntaxStream& stream)
    {
        KemH264DecCfg cfg;
        KemH264DecCfgConstruct(&cfg);
        cfg.MaxThreads = 1;
        cfg.MaxSLyrs = 2;
        cfg.AnnexB = 1;
        cfg.MaxDRFrames = 0;
        EXPECT_NE(nullptr, KemH264DecoderConstruct(d, &cfg, allocator.get()));
        EXPECT_NE(nullptr, KemH264SliceContextConstruct(&context, allocator.get()));
        units = SplitSyntaxUnits(stream.bytes);
        uint32_t au = 0;
        bool seenSlice = false;
        for (const SyntaxUnit& u : units)
        {
            if (u.type == 14 && seenSlice)
                ++au;
            seenSlice = seenSlice || u.type == 14;
            accessUnit.push_back(au);
        }
    }
    ~TwoLayerDecoder()
    {
        KemH264SliceContextDestruct(&context);
        KemH264DecoderDestruct(d);
        delete d;
        EXPECT_EQ(0u, allocator.LiveBlocks());
    }
    // Feeds the units of access units before `end`; of access unit end − 1 only the base
    // layer's when baseOnly.
    void Feed(uint32_t end, bool baseOnly)
    {
        for (size_t i = 0; i < units.size(); ++i)
        {
            if (accessUnit[i] >= end || (baseOnly && accessUnit[i] == end - 1 && units[i].type == 20))
                continue;
            std::vector<uint8_t> bytes = {0, 0, 0, 1};
            bytes.insert(bytes.end(), units[i].escaped.begin(), units[i].escaped.end());
            KemDataBuffer buffer{};
            buffer.data = bytes.data();
            buffer.length = (uint32_t)bytes.size();
            uint32_t completed = 0;
            ASSERT_EQ(0u, KemH264DecoderDecode(d, &buffer, 0, 3000u * accessUnit[i], &completed))
                << "unit " << i << " type " << int(units[i].type);
        }
    }
    KemH264SLyrData* Top() { return d->sqLyrDataList[1]; }

    // The top layer's macroblocks undecoded and mapped again from the base, the context's list
    // that of the layer's last P slice: a skipped slice of the picture can be decoded again.
    void MapFromBase(KemH264DecSliceHeader* header)
    {
        KemH264SLyrData* top = Top();
        for (uint32_t n = 0; n < top->mbCount; ++n)
            top->mbs[n].decoded = 0;
        // As a picture's first slice leaves a dyadic layer predicted from its base (the
        // stream's own enhancement slices do without inter-layer prediction).
        top->resampling = 1;
        top->interLayerBase = &top->lower->interLayerPicture;
        ASSERT_EQ(0u,
                  KemH264DeriveMbFromLower(1, top->mbs, top->lower->mbs, 0, top->mbCount, 0, 0, top->allocWidth / 16,
                                           top->allocHeight / 16, top->lower->allocWidth / 16));
        for (uint32_t i = 0; i < top->frameList->numRefIdxL0 && i < 16; ++i)
            context.refList[0][i] = top->frameList->refList0[i];
        context.refListSize[0] = top->frameList->numRefIdxL0;
        memset(header, 0, sizeof *header);
        header->slice_type = KemH264SliceTypeEP;
        header->slice_skip_flag = 1;
        header->num_mbs_in_slice_minus1 = (uint16_t)(top->mbCount - 1);
        header->sliceQp = 26;
    }
};

const SyntaxStreamSpec& TwoLayerStream()
{
    return kSyntaxStreams[6]; // openh264-t4-s2: 352 × 288 over 176 × 144
}

class KemH264SliceDecodeLayers : public KemH264SyntaxStreamTest
{
};

// Suites whose slices or skipped-slice halves run on several threads.
class KemH264SliceDecodeThreads : public KemH264SyntaxStreamTest
{
};
} // namespace

// The halves of a skipped slice: on the pool and, when the pool refuses the job, both on the
// calling thread, to the same picture; a slice of half the picture gives 2.
TEST_F(KemH264SliceDecodeThreads, SkippedSliceSplitOverThePool)
{
    const SyntaxStream& stream = GetSyntaxStream(TwoLayerStream());
    ASSERT_TRUE(stream.error.empty()) << stream.error;
    TwoLayerDecoder t(stream);
    t.Feed(2, false);
    KemH264SLyrData* top = t.Top();
    ASSERT_TRUE(top && top->current && top->lower);
    const uint32_t total = top->mbCount;
    ASSERT_EQ(4 * top->lower->mbCount, total);

    KemH264DecSliceHeader header;
    t.MapFromBase(&header);
    ASSERT_EQ(0u, KemDecodeSlice(t.d, &t.context, top, &header));
    EXPECT_EQ(total, t.context.mbsCoded);
    for (uint32_t n = 0; n < total; ++n)
        ASSERT_TRUE(top->mbs[n].decoded) << n;
    const std::vector<uint8_t> pooled = CroppedPicture(top->current, top->syntax.sps);

    // A pool without threads never runs the job: the caller decodes the second half itself.
    ASSERT_TRUE(KemThreadPoolSetNumThreads(&t.d->pool, 0));
    t.MapFromBase(&header);
    ASSERT_EQ(0u, KemDecodeSlice(t.d, &t.context, top, &header));
    EXPECT_EQ(total, t.context.mbsCoded);
    EXPECT_TRUE(pooled == CroppedPicture(top->current, top->syntax.sps));
    ASSERT_TRUE(KemThreadPoolSetNumThreads(&t.d->pool, 2));

    // The top half only: the halves do not add up to the picture.
    t.MapFromBase(&header);
    header.num_mbs_in_slice_minus1 = (uint16_t)(total / 2 - 1);
    EXPECT_EQ(KEM_H264_STATUS_GENERAL_ERROR, KemDecodeSlice(t.d, &t.context, top, &header));
    EXPECT_EQ(total / 2, t.context.mbsCoded);
    EXPECT_FALSE(top->mbs[total / 2].decoded);

    // Again over macroblocks decoded already: 25, nothing counted.
    header.num_mbs_in_slice_minus1 = (uint16_t)(total - 1);
    EXPECT_EQ(KEM_H264_STATUS_GENERAL_ERROR, KemDecodeSlice(t.d, &t.context, top, &header));
    EXPECT_EQ(total / 2, t.context.mbsCoded); // the second half only

    // A layer twice its base's size taken as same-size would read the base picture out of its
    // bounds: refused before any macroblock.
    t.MapFromBase(&header);
    top->resampling = 0;
    EXPECT_EQ(KEM_H264_STATUS_UNSUPPORTED_SPATIAL_SCALABILITY, KemDecodeSlice(t.d, &t.context, top, &header));
    EXPECT_FALSE(top->mbs[0].decoded);
}

// A missing enhancement picture is rebuilt from the base (the layer has four times the base's
// macroblocks); a layer of more than four times cannot be; a base without a reference
// picture gives 15; no layer record 42.
TEST_F(KemH264SliceDecodeLayers, ConcealmentFromTheBase)
{
    const SyntaxStream& stream = GetSyntaxStream(TwoLayerStream());
    ASSERT_TRUE(stream.error.empty()) << stream.error;
    TwoLayerDecoder t(stream);
    t.Feed(3, true);
    KemH264SLyrData* top = t.Top();
    ASSERT_TRUE(top && top->lower && top->lower->frameList);
    KemMutexLock(&t.d->mutex);
    EXPECT_EQ(KEM_H264_STATUS_UNSUPPORTED_SPATIAL_SCALABILITY, KemConcealSlice(&t.context, t.d, nullptr, false));
    const uint32_t mbs = top->mbCount;
    top->mbCount = 5 * top->lower->mbCount;
    EXPECT_EQ(KEM_H264_STATUS_CANNOT_CONCEAL, KemConcealSlice(&t.context, t.d, top, false));
    top->mbCount = mbs;
    const uint32_t references = top->lower->frameList->numRefIdxL0;
    top->lower->frameList->numRefIdxL0 = 0;
    EXPECT_EQ(KEM_H264_STATUS_MISSING_REFERENCE, KemConcealSlice(&t.context, t.d, top, false));
    top->lower->frameList->numRefIdxL0 = references;
    EXPECT_EQ(0u, KemConcealSlice(&t.context, t.d, top, false));
    KemMutexUnlock(&t.d->mutex);
    EXPECT_TRUE(top->concealed);
    EXPECT_EQ(top->mbCount, top->decodedMbs);
    EXPECT_EQ(top->lower->frameNum, top->frameNum);
    for (uint32_t n = 0; n < top->mbCount; ++n)
        ASSERT_TRUE(top->mbs[n].decoded) << n;
}

// The slices of each picture decoded at once, one thread and slice context each (at most four,
// as MaxThreads allows), after their preparation in order under the decoder mutex: the
// pictures equal libavcodec's as with one thread.
TEST_F(KemH264SliceDecodeThreads, SlicesOfAPictureAtOnce)
{
    for (const SyntaxStreamSpec* spec : {&kSyntaxStreams[0], &kSyntaxStreams[1]})
    {
        const SyntaxStream& stream = GetSyntaxStream(*spec);
        ASSERT_TRUE(stream.error.empty()) << stream.error;
        Preparation p(1, 4);
        KemH264SLyrData* layer = p.Layer();
        struct Running
        {
            KemH264SliceContext context;
            std::unique_ptr<ExactBytes> rbsp;
            KemH264DecSliceHeader header;
            uint32_t status = 0;
            std::thread thread;
        };
        std::vector<std::unique_ptr<Running>> running;
        std::vector<std::vector<uint8_t>> reference;
        std::string error;
        uint32_t pictures = 0;
        auto finish = [&]
        {
            for (auto& r : running)
            {
                r->thread.join();
                EXPECT_EQ(0u, r->status) << spec->name << " picture " << pictures;
                KemH264SliceContextDestruct(&r->context);
            }
            running.clear();
            FilterPicture(layer);
            const std::vector<uint8_t> mine = CroppedPicture(layer->current, layer->syntax.sps);
            if (reference.empty())
                reference = ReferencePictures(*spec, stream.bytes, mine.size(), &error);
            ASSERT_TRUE(error.empty()) << error;
            ASSERT_LT(pictures, reference.size());
            EXPECT_TRUE(reference[pictures] == mine) << spec->name << " picture " << pictures;
            p.FinishPicture();
            ++pictures;
        };
        for (const SyntaxUnit& u : SplitSyntaxUnits(stream.bytes))
        {
            // Parameter sets come between pictures: the slices of the last one have ended.
            if (!running.empty() && (u.type == 7 || u.type == 8 || FirstMbInSlice(u) == 0))
                finish();
            if (u.type == 7 || u.type == 8)
            {
                p.ParameterSet(u);
                continue;
            }
            if (u.type != 1 && u.type != 5)
                continue;
            auto r = std::make_unique<Running>();
            ASSERT_NE(nullptr, KemH264SliceContextConstruct(&r->context, p.allocator.get()));
            r->rbsp = std::make_unique<ExactBytes>(u.rbsp);
            r->context.bitstream = r->rbsp->bs;
            layer->syntax.nal.nal_ref_idc = u.refIdc;
            layer->syntax.nal.nal_unit_type = u.type;
            layer->syntax.nal.idr_flag = u.type == 5;
            layer->syntax.nal.output_flag = 1;
            KemMutexLock(&p.d->mutex);
            const uint32_t prepared = KemGetReadyToDecodeSlice(p.d, layer, 0, &r->context, &r->header, false);
            KemMutexUnlock(&p.d->mutex);
            ASSERT_EQ(0u, prepared);
            p.header = r->header; // what finishing the picture marks by
            Running* mine = r.get();
            mine->thread = std::thread([mine, &p, layer]
                                       { mine->status = KemDecodeSlice(p.d, &mine->context, layer, &mine->header); });
            running.push_back(std::move(r));
        }
        if (!running.empty())
            finish();
        EXPECT_EQ(reference.size(), pictures) << spec->name;
    }
}
