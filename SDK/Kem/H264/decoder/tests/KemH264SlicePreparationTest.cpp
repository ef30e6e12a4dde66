// Slice preparation over a real x264 stream (IDR and P pictures of three slices, four
// references): the first slice sets the layer up from its SPS, every slice of a picture shares
// one picture to reconstruct and marks its start, a P slice's list 0 heads with the previous
// picture; then the refusals: a re-sent SPS with more reference frames on a P picture, the same
// accepted on an IDR picture, and a first macroblock at the picture's macroblock count.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "H264/decoder/KemH264Decoder.h"
#include "H264/common/KemH264Dpb.h"
#include "H264/common/KemH264Nal.h"
#include "H264/decoder/KemH264SLyrDataBuffers.h"
#include "H264/decoder/KemH264SlicePreparation.h"
#include "H264/decoder/KemH264SliceChecks.h"
#include "H264/common/KemH264SliceContext.h"
#include "H264/common/KemH264Status.h"
#include "KemH264SlicePreparationDriver.h"
#include "KemH264SyntaxStreams.h"
#include "H264/common/tests/KemH264TestBits.h"
#include "Os/testing/KemTestAllocator.h"

namespace
{
const SyntaxStreamSpec& BaselineStream()
{
    return kSyntaxStreams[0]; // x264-baseline-cavlc, 176 × 144, 4 pictures, IDR every 2
}

// The RBSP with first_mb_in_slice replaced by value.
std::vector<uint8_t> WithFirstMb(const std::vector<uint8_t>& rbsp, uint32_t value)
{
    auto bit = [&](size_t i) { return (rbsp[i / 8] >> (7 - i % 8)) & 1; };
    size_t zeros = 0;
    while (!bit(zeros))
        ++zeros;
    TestBits out;
    out.Ue(value);
    for (size_t i = 2 * zeros + 1; i < rbsp.size() * 8; ++i)
        out.Bit(bit(i));
    return out.Bytes();
}

// The stream folder of the syntax stream tests, made and removed once for the suite.
class KemH264SlicePreparation : public KemH264SyntaxStreamTest
{
};

bool IsSlice(const SyntaxUnit& u)
{
    return u.type == 1 || u.type == 5;
}
} // namespace

TEST_F(KemH264SlicePreparation, PicturesOfSeveralSlicesWithReferences)
{
    const SyntaxStream& stream = GetSyntaxStream(BaselineStream());
    ASSERT_TRUE(stream.error.empty()) << stream.error;
    Preparation p;
    KemH264SLyrData* layer = p.Layer();
    KemH264Picture* previous = nullptr;
    KemH264Picture* picture = nullptr;
    uint32_t pictures = 0, pSlices = 0, slicesInPicture = 0;
    for (const SyntaxUnit& u : SplitSyntaxUnits(stream.bytes))
    {
        if (u.type == 7 || u.type == 8)
        {
            p.ParameterSet(u);
            continue;
        }
        if (!IsSlice(u))
            continue;
        // A slice that starts at macroblock 0 begins the next picture.
        const bool startsPicture = (u.rbsp[0] & 0x80) != 0;
        if (startsPicture && picture)
        {
            p.FinishPicture();
            previous = picture;
        }
        ASSERT_EQ(0u, p.Slice(u)) << "picture " << pictures;
        ASSERT_TRUE(layer->setUp);
        EXPECT_EQ(99u, layer->mbCount);
        EXPECT_EQ(7u, layer->frameList->len); // four references and three more
        if (startsPicture)
        {
            ++pictures;
            slicesInPicture = 0;
            EXPECT_NE(previous, layer->current);
            picture = layer->current;
        }
        ++slicesInPicture;
        EXPECT_EQ(picture, layer->current);
        EXPECT_EQ(slicesInPicture, layer->sliceCount);
        const uint32_t first = p.header.first_mb_in_slice;
        EXPECT_TRUE(layer->sliceStartMap[first]);
        EXPECT_EQ(0, layer->mbFlags[first] & 15);
        if (first + 11 < 99 && first % 11 != 0)
        {
            EXPECT_EQ(8 | 4 | 2, layer->mbFlags[first + 11] & 15); // below the start: no top-left
        }
        if (p.header.slice_type == KemH264SliceTypeP)
        {
            ++pSlices;
            ASSERT_GE(p.context.refListSize[0], 1u);
            EXPECT_EQ(previous, p.context.refList[0][0]);
        }
    }
    EXPECT_EQ(4u, pictures);
    EXPECT_GT(pSlices, 0u);
}

TEST_F(KemH264SlicePreparation, Refusals)
{
    const SyntaxStream& stream = GetSyntaxStream(BaselineStream());
    ASSERT_TRUE(stream.error.empty()) << stream.error;
    std::vector<SyntaxUnit> units = SplitSyntaxUnits(stream.bytes);
    std::vector<const SyntaxUnit*> idrSlices, pSlices;
    Preparation p;
    for (const SyntaxUnit& u : units)
        if (u.type == 7 || u.type == 8)
            p.ParameterSet(u);
        else if (u.type == 5)
            idrSlices.push_back(&u);
        else if (u.type == 1)
            pSlices.push_back(&u);
    ASSERT_GE(idrSlices.size(), 2u);
    ASSERT_FALSE(pSlices.empty());
    KemH264SLyrData* layer = p.Layer();

    ASSERT_EQ(0u, p.Slice(*idrSlices[0]));
    // first_mb_in_slice at the macroblock count.
    const std::vector<uint8_t> pastTheEnd = WithFirstMb(idrSlices[1]->rbsp, 99);
    EXPECT_EQ((uint32_t)KEM_H264_STATUS_INVALID_SLICE_HEADER, p.Slice(*idrSlices[1], &pastTheEnd));
    const std::vector<uint8_t> last = WithFirstMb(idrSlices[1]->rbsp, 98);
    EXPECT_EQ(0u, p.Slice(*idrSlices[1], &last));
    p.FinishPicture();

    // The SPS re-sent under its identifier with more reference frames: refused on a P picture,
    // taken on the next IDR picture.
    p.d->spsTable[0].max_num_ref_frames = 5;
    KemH264Dpb* before = layer->frameList;
    EXPECT_EQ((uint32_t)KEM_H264_STATUS_SPS_CHANGE_NOT_IDR, p.Slice(*pSlices[0]));
    EXPECT_EQ(before, layer->frameList);
    const SyntaxUnit* nextIdr = nullptr;
    for (const SyntaxUnit* u : idrSlices)
        if (u != idrSlices[0] && (u->rbsp[0] & 0x80))
            nextIdr = u;
    ASSERT_NE(nullptr, nextIdr);
    EXPECT_EQ(0u, p.Slice(*nextIdr));
    EXPECT_EQ(5u, layer->frameList->maxRefFrames);
    EXPECT_EQ(8u, layer->frameList->len);
}

TEST_F(KemH264SlicePreparation, QualityLayerFollowsTheRebuiltFrameListOfItsBase)
{
    const SyntaxStream& stream = GetSyntaxStream(BaselineStream());
    ASSERT_TRUE(stream.error.empty()) << stream.error;
    std::vector<SyntaxUnit> units = SplitSyntaxUnits(stream.bytes);
    Preparation p(2);
    std::vector<const SyntaxUnit*> pictureStarts;
    for (const SyntaxUnit& u : units)
        if (u.type == 7 || u.type == 8)
            p.ParameterSet(u);
        else if (u.type == 5 && (u.rbsp[0] & 0x80))
            pictureStarts.push_back(&u);
    ASSERT_GE(pictureStarts.size(), 2u);
    KemH264SLyrData* base = p.Layer();
    KemH264SLyrData* quality = p.d->sqLyrDataList[1];
    ASSERT_EQ(0u, p.Slice(*pictureStarts[0]));
    quality->syntax.widthInMbs = base->syntax.widthInMbs;
    quality->syntax.heightInMbs = base->syntax.heightInMbs;
    quality->syntax.nal.quality_id = 1;
    ASSERT_NE(nullptr, KemH264SLyrDataSetUp(quality, &p.d->alignedAllocator));
    ASSERT_EQ(base->frameList, quality->frameList);
    p.FinishPicture();

    // More reference frames on the next IDR picture: the base builds a new frame list.
    p.d->spsTable[0].max_num_ref_frames = 6;
    ASSERT_EQ(0u, p.Slice(*pictureStarts[1]));
    EXPECT_EQ(9u, base->frameList->len);
    EXPECT_EQ(base->frameList, quality->frameList);
    EXPECT_EQ(6u, quality->frameList->maxRefFrames); // read through the pointer: never a freed one
}

TEST_F(KemH264SlicePreparation, UnfinishedPictureBeforeAnSpsChangeLeavesNoStalePicture)
{
    const SyntaxStream& stream = GetSyntaxStream(BaselineStream());
    ASSERT_TRUE(stream.error.empty()) << stream.error;
    std::vector<SyntaxUnit> units = SplitSyntaxUnits(stream.bytes);
    Preparation p;
    std::vector<const SyntaxUnit*> pictureStarts;
    for (const SyntaxUnit& u : units)
        if (u.type == 7 || u.type == 8)
            p.ParameterSet(u);
        else if (u.type == 5 && (u.rbsp[0] & 0x80))
            pictureStarts.push_back(&u);
    ASSERT_GE(pictureStarts.size(), 2u);
    KemH264SLyrData* layer = p.Layer();
    ASSERT_EQ(0u, p.Slice(*pictureStarts[0]));
    // The picture is lost unfinished; the next IDR picture (frame_num 0 again) brings a new
    // frame list, and its picture must come from that list.
    p.d->spsTable[0].max_num_ref_frames = 6;
    ASSERT_EQ(0u, p.Slice(*pictureStarts[1]));
    bool inList = false;
    for (uint32_t i = 0; i < layer->frameList->len; ++i)
        inList = inList || layer->frameList->pictures[i] == layer->current;
    EXPECT_TRUE(inList);
}

// The first access unit of a two-layer stream whose enhancement layer doubles its base but is
// coded without inter-layer prediction: both layers set up, the base keeping inter-layer
// pictures for its upper layer, no resampling and no inter-layer base.
TEST_F(KemH264SlicePreparation, TwoLayersWithoutInterLayerPrediction)
{
    const SyntaxStream& stream = GetSyntaxStream(kSyntaxStreams[6]); // openh264, two spatial layers
    ASSERT_TRUE(stream.error.empty()) << stream.error;
    Preparation p(2);
    KemH264SLyrData* base = p.d->sqLyrDataList[0];
    KemH264SLyrData* top = p.d->sqLyrDataList[1];
    uint32_t topSlices = 0;
    for (const SyntaxUnit& u : SplitSyntaxUnits(stream.bytes))
    {
        if (u.type == 7 || u.type == 8)
        {
            p.ParameterSet(u);
            continue;
        }
        if (u.type == 15)
        {
            ExactBytes rbsp(u.rbsp);
            uint32_t entry = 0;
            ASSERT_GT(KemGetSpsRbspToTheList(&rbsp.bs, p.d->subsetSpsTable, &entry, true), 0);
            continue;
        }
        if (u.type == 1)
            break; // the first access unit is over
        if (u.type == 5)
        {
            ASSERT_EQ(0u, p.Slice(u));
            continue;
        }
        if (u.type != 20)
            continue;
        ExactBytes rbsp(u.rbsp);
        KemH264NalHeader nal;
        ASSERT_EQ(0u, KemH264ParseNalHeaderSvcExtension(&rbsp.bs, &nal));
        ASSERT_EQ(1u, nal.dependency_id);
        nal.nal_ref_idc = u.refIdc;
        nal.nal_unit_type = u.type;
        top->syntax.nal = nal;
        const KemH264Bitstream own = p.context.bitstream;
        p.context.bitstream = rbsp.bs;
        KemMutexLock(&p.d->mutex);
        const uint32_t status = KemGetReadyToDecodeSlice(p.d, top, 1, &p.context, &p.header, false);
        KemMutexUnlock(&p.d->mutex);
        p.context.bitstream = own;
        ASSERT_EQ(0u, status) << KemH264StatusToString(status);
        ++topSlices;
        EXPECT_TRUE(nal.no_inter_layer_pred_flag);
    }
    ASSERT_GT(topSlices, 0u);
    EXPECT_EQ(2 * base->allocWidth, top->allocWidth);
    EXPECT_EQ(2 * base->allocHeight, top->allocHeight);
    EXPECT_NE(base->frameList, top->frameList);
    EXPECT_TRUE(base->hasInterLayerPictures);
    EXPECT_FALSE(top->hasInterLayerPictures);
    EXPECT_FALSE(top->resampling);
    EXPECT_EQ(nullptr, top->interLayerBase);
    EXPECT_NE(nullptr, top->current);
}
