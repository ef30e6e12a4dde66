// Slice decoding over the x264 corpus: every slice prepared and decoded through the slice loop,
// the picture deblocked and its border extended as finishing a picture does, and each picture,
// cropped, equal byte for byte to libavcodec's decode of the same stream (CAVLC and CABAC,
// 4 × 4 and 8 × 8 transforms, intra 8 × 8, weighted prediction, several references and slices,
// deblocking offsets, sizes not a multiple of 16). A second copy of a slice gives 25 and
// changes nothing.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "H264/KemH264BitReader.h"
#include "H264/KemH264Deblock.h"
#include "H264/KemH264MbRecord.h"
#include "H264/KemH264Picture.h"
#include "H264/KemH264SliceDecode.h"
#include "H264/KemH264Status.h"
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
