// The encoder's macroblock coder: its decisions seen in the macroblocks it codes (static and
// skipped macroblocks, flat intra, the intra check, forced intra, vectors a decoder would not
// clamp), a round trip of whole pictures through the slice loops into ffmpeg, which must decode
// the coder's reconstruction, and a dyadic enhancement layer whose macroblocks use the
// inter-layer tools, read back by the decoder's macroblock parser.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "H264/common/KemH264BitWriter.h"
#include "H264/encoder/KemH264EncMbCoder.h"
#include "H264/encoder/KemH264EncMbWrite.h"
#include "H264/encoder/KemH264EncMbWriteCabac.h"
#include "H264/encoder/KemH264EncSliceLoop.h"
#include "H264/encoder/KemH264EncSliceLoopCabac.h"
#include "H264/encoder/KemH264EncSqLyrData.h"
#include "H264/encoder/KemH264EncoderKernels.h"
#include "H264/common/KemH264HeaderWriter.h"
#include "H264/common/KemH264MbRecord.h"
#include "H264/common/KemH264Nal.h"
#include "H264/common/KemH264Picture.h"
#include "H264/common/KemH264SliceContext.h"
#include "H264/common/KemH264Sps.h"
#include "KemH264EncStreamHarness.h"
#include "KemH264MbLayerReader.h"
#include "KemH264RandomMacroblocks.h"
#include "Os/testing/KemTestAllocator.h"
#include "Os/testing/KemTestFiles.h"

namespace
{

using kemenc::ReadFile;
using kemenc::RunQuiet;

// Raw yuv420p frames of an ffmpeg test source; empty when ffmpeg fails.
std::vector<uint8_t> SourceFrames(const std::string& lavfi, uint32_t frames)
{
    KemTestTempDir name("kem-h264-mbcoder");
    if (!name.Ok())
        return {};
    const std::string path = name.path + "/src.yuv";
    std::vector<uint8_t> out;
    if (RunQuiet("ffmpeg -v error -nostdin -y -f lavfi -i " + lavfi + " -frames:v " + std::to_string(frames) +
                 " -pix_fmt yuv420p -f rawvideo " + path))
        out = ReadFile(path);
    std::remove(path.c_str());
    return out;
}

// One layer: its records and maps, an unbordered source, two bordered reconstructions with
// half-sample planes (each the other's reference), vector limits, and the coder of one slice
// thread over them.
struct CoderLayer
{
    int32_t width, height, mbW, mbH, mbs;
    KemTestAllocator parent;
    KemAlignedAllocator aligned{};
    KemH264Picture pictures[2]{};
    std::vector<uint8_t> sourceSamples;
    KemH264Picture source{};
    KemH264Pps pps{};
    KemH264EncSqLyrData layer{};
    std::vector<KemH264MbRecord> records;
    std::vector<uint8_t> availability;
    std::vector<int16_t> minX, maxX, minY, maxY;
    std::vector<int32_t> lowX, highX, lowY, highY;
    KemH264MotionLimits limits{};
    KemH264EncLayerSettings search{};
    KemH264MotionSearchContext searchContext{};
    std::unique_ptr<KemH264SliceContext> slice = std::make_unique<KemH264SliceContext>();
    std::unique_ptr<KemH264EncMbCoder> coder = std::make_unique<KemH264EncMbCoder>();

    CoderLayer(int32_t w, int32_t h) : width(w), height(h), mbW(w / 16), mbH(h / 16), mbs(w / 16 * (h / 16))
    {
        EXPECT_TRUE(KemH264EncoderInitialize());
        EXPECT_TRUE(KemAlignedAllocatorConstruct(&aligned, 16, parent.get()));
        for (KemH264Picture& p : pictures)
        {
            EXPECT_TRUE(KemH264PictureBufferAlloc(&p, uint32_t(w), uint32_t(h), true, true, &aligned));
            std::memset(p.y - 32 * p.lumaStride - 32, 0, size_t(p.lumaStride) * size_t(h + 64));
            std::memset(p.u - 16 * p.chromaStride - 16, 128, size_t(p.chromaStride) * size_t(h / 2 + 32));
            std::memset(p.v - 16 * p.chromaStride - 16, 128, size_t(p.chromaStride) * size_t(h / 2 + 32));
        }
        sourceSamples.assign(size_t(w * h * 3 / 2), 128);
        KemH264PictureWrapUnpadded(&source, uint32_t(w), uint32_t(h));
        SetSource(sourceSamples.data());
        records.resize(size_t(mbs));
        availability.resize(size_t(mbs));
        KemH264MbRecordsReset(records.data(), uint32_t(mbs));
        for (int32_t m = 0; m < mbs; ++m)
        {
            KemH264MbRecord& r = records[size_t(m)];
            const int32_t x = m % mbW, y = m / mbW;
            r.sourceLumaOffset = 16 * x + 16 * y * w;
            r.sourceChromaOffset = 8 * x + 8 * y * (w / 2);
            r.reconLumaOffset = 16 * x + 16 * y * pictures[0].lumaStride;
            r.reconChromaOffset = 8 * x + 8 * y * pictures[0].chromaStride;
        }
        layer.pps = &pps;
        layer.mbRecords = records.data();
        layer.availability = availability.data();
        layer.width = uint32_t(w);
        layer.height = uint32_t(h);
        layer.widthMbs = uint16_t(mbW);
        layer.heightMbs = uint16_t(mbH);
        layer.numMbs = uint32_t(mbs);
        ResetAvailability();
        minX.resize(size_t(mbW)), maxX.resize(size_t(mbW)), lowX.resize(size_t(mbW)), highX.resize(size_t(mbW));
        minY.resize(size_t(mbH)), maxY.resize(size_t(mbH)), lowY.resize(size_t(mbH)), highY.resize(size_t(mbH));
        KemH264MotionLimitsCompute(minX.data(), maxX.data(), lowX.data(), highX.data(), uint32_t(mbW), uint32_t(w), 16);
        KemH264MotionLimitsCompute(minY.data(), maxY.data(), lowY.data(), highY.data(), uint32_t(mbH), uint32_t(h), 16);
        limits = KemH264MotionLimits{minX.data(), maxX.data(),  minY.data(), maxY.data(),
                                     lowX.data(), highX.data(), lowY.data(), highY.data()};
        search.meMethod = KemH264MeMethodFull;
        search.searchRangeX = search.searchRangeY = 8;
        search.meAccuracy = 2;
        search.nonSquareMode = 1;
        KemH264SliceContextSelectInverseTransform(slice.get(), false);
        slice->lastMb = uint32_t(mbs) - 1;

        KemH264EncMbCoderInit(coder.get());
        KemH264EncMbCoder& c = *coder;
        c.layer = &layer;
        c.slice = slice.get();
        c.search = &searchContext;
        c.searchSettings = &search;
        c.limits = &limits;
        c.source = &source;
    }
    ~CoderLayer()
    {
        for (KemH264Picture& p : pictures)
            KemH264PictureBufferFree(&p);
        KemAlignedAllocatorDestruct(&aligned);
        EXPECT_EQ(parent.LiveBlocks(), 0u);
    }

    void SetSource(const uint8_t* frame)
    {
        std::memcpy(sourceSamples.data(), frame, sourceSamples.size());
        source.y = sourceSamples.data();
        source.u = source.y + width * height;
        source.v = source.u + width * height / 4;
    }
    void ResetAvailability()
    {
        for (int32_t m = 0; m < mbs; ++m)
        {
            const int32_t x = m % mbW, y = m / mbW;
            availability[size_t(m)] = uint8_t((x ? 8 : 0) | (y ? 4 : 0) | (y && x + 1 < mbW ? 2 : 0) |
                                              (x && y ? 1 : 0) | (x + 1 < mbW ? 16 : 0) | (y + 1 < mbH ? 32 : 0));
        }
    }
    // Reference `index` ready for motion compensation: border and half-sample planes.
    void MakeReference(uint32_t index)
    {
        KemH264Picture& p = pictures[index];
        KemH264PictureExtendBorders(&p);
        std::vector<int16_t> rows(size_t(2 * p.lumaStride) + 8);
        const int32_t at = -29 * p.lumaStride - 29;
        KemH264CodecKernels.halfSamplePlanes(p.y + at, p.halfSample[0] + at, p.halfSample[1] + at, p.halfSample[2] + at,
                                             p.lumaStride, p.lumaStride - 6, height + 64 - 6, rows.data() + 2);
    }
    // Picture `reconIndex` is coded; a P picture predicts from the other one.
    void StartPicture(uint32_t sliceType, int32_t qp, uint32_t reconIndex)
    {
        coder->recon = &pictures[reconIndex];
        coder->references[0] = sliceType == 0 ? &pictures[1 - reconIndex] : nullptr;
        coder->references[1] = nullptr;
        KemH264EncMbCoderStartPicture(coder.get());
        KemH264EncMbCoderStartSlice(coder.get(), sliceType, qp);
    }
    // Codes macroblock m as the slice loop would (the layer's coder).
    uint32_t Code(uint32_t m)
    {
        KemH264SliceContextStartMb(slice.get(), m, availability[m], uint32_t(mbW));
        return KemH264EncMbCoderCode(coder.get(), m);
    }
    // Macroblock m as an inter 16 × 16 one already coded with vector v.
    void Moved(uint32_t m, KemH264Mv v)
    {
        KemH264MbRecord& r = records[m];
        r.kind = KemH264MbKindInter;
        r.mbTypeCode = KemH264PMbType16x16;
        for (KemH264Mv& b : r.vectors)
            b = v;
    }
    // Codes macroblock m of a layer coded on its own and returns its record.
    const KemH264MbRecord& CodeOwn(uint32_t m)
    {
        KemH264SliceContextStartMb(slice.get(), m, availability[m], uint32_t(mbW));
        KemH264EncodeMb(coder.get(), m, false);
        return records[m];
    }
    const uint8_t* Recon(uint32_t index, int32_t plane) const
    {
        const KemH264Picture& p = pictures[index];
        return plane == 0 ? p.y : plane == 1 ? p.u : p.v;
    }
    int32_t Stride(uint32_t index, int32_t plane) const
    {
        return plane == 0 ? pictures[index].lumaStride : pictures[index].chromaStride;
    }
};

// --- decisions ------------------------------------------------------------------------------

struct Fill
{
    uint8_t base;
    int32_t amplitude; // of a texture added to the macroblock
};

void FillMb(uint8_t* y, int32_t stride, const Fill& f, uint32_t seed)
{
    for (int32_t r = 0; r < 16; ++r)
        for (int32_t x = 0; x < 16; ++x)
        {
            const int32_t t = f.amplitude ? int32_t((seed * 2654435761u + uint32_t(r * 31 + x * 17) * 40503u) >> 24) %
                                                    (2 * f.amplitude + 1) -
                                                f.amplitude
                                          : 0;
            const int32_t v = f.base + t;
            y[r * stride + x] = uint8_t(v < 0 ? 0 : v > 255 ? 255 : v);
        }
}

// A flat picture is coded intra 16 × 16 without residual. Intra pictures decide in the full
// mode, which keeps the first of the equal modes (vertical); in P pictures (here forced intra)
// the fast mode, where every 4 × 4 block is flat both ways, tries DC alone.
TEST(KemH264EncMbCoder, FlatMacroblockIsIntra16x16)
{
    const struct
    {
        uint32_t sliceType;
        uint32_t intraMode;
        uint8_t mode16x16;
    } rows[] = {{2, 1, 0}, {0, 0, 0}, {0, 1, 2}, {0, 2, 0}};
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.sliceType * 10 + row.intraMode);
        CoderLayer t(48, 48);
        t.MakeReference(1);
        std::vector<uint8_t> refresh(9, 1);
        t.coder->refreshMap = refresh.data();
        t.coder->settings.intraCodingMode = row.intraMode;
        t.StartPicture(row.sliceType, 26, 0);
        // Everything flat: the centre macroblock has all four neighbours.
        for (uint32_t m = 0; m < 9; ++m)
            t.Code(m);
        const KemH264MbRecord& r = t.records[4];
        EXPECT_EQ(r.kind, KemH264MbKindIntra16x16);
        EXPECT_EQ(r.intraModes[0] & 15, row.mode16x16);
        EXPECT_EQ(r.codedBlockPattern, 0);
        EXPECT_EQ(r.mbTypeCode, 1 + row.mode16x16 + (row.sliceType == 0 ? 5 : 0));
        EXPECT_EQ(t.Recon(0, 0)[16 * t.Stride(0, 0) + 16], 128);
        EXPECT_EQ(t.coder->counts.intra16x16, 9u);
    }
}

// A static macroblock (pre-analysis) at QP 26: SAD 0 is skipped; SAD 116 is coded 16 × 16 at
// the zero vector, kept as such because its left neighbour moves (the skip vector is not zero).
TEST(KemH264EncMbCoder, StaticMacroblockIsSkippedOrCodedAtTheZeroVector)
{
    struct Row
    {
        uint32_t zeroSad;
        uint8_t staticBits;
        bool staticSkip;
        uint16_t kind;
        uint8_t mbTypeCode;
    } rows[] = {
        {0, KemH264AnalysisStaticAll, false, KemH264MbKindSkip, KemH264PMbTypeSkip},
        {116, KemH264AnalysisStaticAll, false, KemH264MbKindInter, KemH264PMbType16x16},
        {116, KemH264AnalysisStaticAll, true, KemH264MbKindInter, KemH264PMbType16x16},
        // Zero motion asked on a second reference the picture lacks: reference 0 instead.
        {116, 0, true, KemH264MbKindInter, KemH264PMbType16x16},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.zeroSad * 10 + row.staticBits);
        CoderLayer t(48, 48);
        FillMb(t.pictures[0].y + t.records[4].reconLumaOffset, t.pictures[0].lumaStride, Fill{90, 30}, 4);
        t.MakeReference(0);
        FillMb(t.sourceSamples.data() + t.records[4].sourceLumaOffset, 48, Fill{90, 30}, 4);
        std::vector<KemH264MbAnalysis> analysis(9);
        analysis[4].staticBits = row.staticBits;
        analysis[4].zeroMotionSecondRef = row.staticBits == 0;
        analysis[4].zeroSad = analysis[4].bestSad = row.zeroSad;
        t.coder->analysis = analysis.data();
        t.coder->settings.staticSkip = row.staticSkip;
        t.StartPicture(0, 26, 1);
        if (row.zeroSad != 0)
            t.Moved(3, KemH264Mv{8, 4}); // the left neighbour
        const KemH264MbRecord& r = t.CodeOwn(4);
        EXPECT_EQ(r.kind, row.kind);
        EXPECT_EQ(r.mbTypeCode, row.mbTypeCode);
        EXPECT_EQ(r.vectors[0].x, 0);
        EXPECT_EQ(r.vectors[0].y, 0);
        EXPECT_EQ(r.refIdx[0], 0);
        EXPECT_EQ(r.codedBlockPattern, 0);
        // Nothing coded: the reconstruction is the reference.
        for (int32_t y = 0; y < 16; ++y)
            ASSERT_EQ(0, std::memcmp(t.pictures[1].y + r.reconLumaOffset + y * t.pictures[1].lumaStride,
                                     t.pictures[0].y + r.reconLumaOffset + y * t.pictures[0].lumaStride, 16));
    }
}

// Intra is tried in a P picture only when the inter cost passes the intra-check threshold of the
// intra skip mode (row 4 never); a refresh-map entry codes intra without comparison.
TEST(KemH264EncMbCoder, IntraCheckAndForcedIntraInPPictures)
{
    struct Row
    {
        uint32_t intraSkipMode;
        bool forced;
        bool intra;
    } rows[] = {{0, false, true}, {3, false, true}, {4, false, false}, {4, true, true}};
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.intraSkipMode * 10 + row.forced);
        CoderLayer t(48, 48);
        // The reference is noise; the source a smooth ramp intra predicts well.
        for (int32_t y = -32; y < 80; ++y)
            for (int32_t x = -32; x < 80; ++x)
                t.pictures[0].y[y * t.pictures[0].lumaStride + x] = uint8_t((x * 7919 + y * 104729) % 251);
        t.MakeReference(0);
        for (int32_t y = 0; y < 48; ++y)
            for (int32_t x = 0; x < 48; ++x)
                t.sourceSamples[size_t(y * 48 + x)] = uint8_t(60 + x + y);
        std::vector<uint8_t> refresh(9, 0);
        refresh[4] = row.forced ? 1 : 0;
        t.coder->refreshMap = refresh.data();
        t.coder->settings.intraSkipMode = row.intraSkipMode;
        t.StartPicture(0, 26, 1);
        for (uint32_t m = 0; m < 9; ++m)
            t.Code(m);
        EXPECT_EQ(t.records[4].kind < KemH264MbKindInter, row.intra);
        EXPECT_EQ(t.coder->counts.forcedIntra, row.forced ? 1u : 0u);
        const KemH264EncMbCounts& n = t.coder->counts;
        EXPECT_EQ(n.skip + n.inter + n.intra4x4 + n.intra16x16, 9u);
    }
}

// A P slice whose reference is missing codes intra, the remainder coders too (the base-mode one
// also without a lower layer), instead of predicting from nothing.
TEST(KemH264EncMbCoder, PSliceWithoutReferenceCodesIntra)
{
    CoderLayer t(48, 48);
    t.StartPicture(0, 26, 0);
    t.coder->references[0] = nullptr;
    t.Code(0);
    KemH264SliceContextStartMb(t.slice.get(), 1, t.availability[1], 3);
    KemH264EncMbCoderCodeSkip(t.coder.get(), 1);
    t.records[2].kind = KemH264MbKindInterBaseMode;
    t.coder->lower = nullptr;
    KemH264SliceContextStartMb(t.slice.get(), 2, t.availability[2], 3);
    KemH264EncMbCoderCodeBaseMode(t.coder.get(), 2);
    for (uint32_t m = 0; m < 3; ++m)
        EXPECT_LT(t.records[m].kind, KemH264MbKindIntraBaseLayer) << m;
    EXPECT_EQ(t.slice->qpSum, 3u * 26u);
}

// A base-mode macroblock inheriting reference index 1 in a picture with one reference is
// predicted from the reference there is.
TEST(KemH264EncMbCoder, InheritedSecondReferenceWithoutOneReadsTheFirst)
{
    CoderLayer t(48, 48);
    FillMb(t.pictures[0].y + t.records[4].reconLumaOffset, t.pictures[0].lumaStride, Fill{90, 30}, 4);
    t.MakeReference(0);
    t.StartPicture(0, 26, 1);
    ASSERT_EQ(t.coder->references[1], nullptr);
    KemH264MbRecord& r = t.records[4];
    r.kind = KemH264MbKindInterBaseMode;
    r.mbTypeCode = KemH264PMbType16x16;
    std::memset(r.refIdx, 1, sizeof r.refIdx);
    KemH264SliceContextStartMb(t.slice.get(), 4, t.availability[4], 3);
    KemH264EncMbCoderCodeBaseMode(t.coder.get(), 4);
    for (int32_t y = 0; y < 16; ++y)
        ASSERT_EQ(0, std::memcmp(t.pictures[1].y + r.reconLumaOffset + y * t.pictures[1].lumaStride,
                                 t.pictures[0].y + r.reconLumaOffset + y * t.pictures[0].lumaStride, 16));
}

// A decoder predicts P_Skip at the predicted vector as it is, while the coder predicts at vectors
// clamped into the picture's limits: a skip decision whose vector lies outside them is coded
// 16 × 16 at the clamped vector instead.
TEST(KemH264EncMbCoder, SkipVectorOutsideTheLimitsIsCodedAsAVector)
{
    CoderLayer t(48, 48);
    for (int32_t y = -32; y < 80; ++y)
        std::memset(t.pictures[0].y + y * t.pictures[0].lumaStride - 32, 100, 112);
    t.MakeReference(0);
    std::memset(t.sourceSamples.data(), 100, 48 * 48);
    t.search.earlyExit = 1;
    t.StartPicture(0, 26, 1);
    // Macroblock 5 (last column, second row): the left neighbour moved 50 samples to the right,
    // the upper one is intra, so the skip vector is the left one's.
    t.Moved(4, KemH264Mv{200, 0});
    const KemH264MbRecord& r = t.CodeOwn(5);
    const KemH264Mv clamped = KemH264MotionClamp(&t.limits, 2, 1, KemH264Mv{200, 0});
    ASSERT_LT(clamped.x, 200);
    EXPECT_EQ(r.kind, KemH264MbKindInter);
    EXPECT_EQ(r.mbTypeCode, KemH264PMbType16x16);
    EXPECT_EQ(r.vectors[0].x, clamped.x);
    EXPECT_EQ(r.vectors[15].x, clamped.x);
    EXPECT_EQ(r.vectorDiffs[0].x, clamped.x - 200);
}

// Transform mode 2 keeps the 8 × 8 transform unless the levels at zig-zag positions 16 and up
// add up to more than 1.
TEST(KemH264EncMbCoder, HighFrequencyLevelsUndoThe8x8Transform)
{
    const struct
    {
        uint32_t quadrant;
        uint32_t scanPosition;
        int16_t level;
        bool keeps;
    } rows[] = {{0, 20, 1, true}, {0, 20, 2, false}, {3, 20, -2, false}, {1, 15, 9, true}, {2, 63, 1, true}};
    for (const auto& row : rows)
    {
        SCOPED_TRACE(::testing::Message() << row.scanPosition << " " << row.level);
        KemH264EncMacroblock mb;
        KemH264EncMacroblockInit(&mb);
        mb.interLuma[64 * row.quadrant + KemH264ZigZag8x8[row.scanPosition]] = row.level;
        mb.interLumaPattern = uint8_t(1u << row.quadrant);
        EXPECT_EQ(KemH264EncKeeps8x8Transform(&mb), row.keeps);
    }
    // Two small levels in different quadrants add up.
    KemH264EncMacroblock mb;
    KemH264EncMacroblockInit(&mb);
    mb.interLuma[KemH264ZigZag8x8[16]] = 1;
    mb.interLuma[64 + KemH264ZigZag8x8[40]] = -1;
    mb.interLumaPattern = 3;
    EXPECT_FALSE(KemH264EncKeeps8x8Transform(&mb));
}

// --- round trip through the slice loops into ffmpeg -------------------------------------------

// An Annex B stream: parameter sets, and hand-written slice headers (no deblocking) around
// slices from the slice loops.
struct Stream
{
    std::vector<uint8_t> out;
    KemH264SliceHeader header{};
    KemH264EncSliceWriter writer{};
    std::unique_ptr<KemH264EncCabacWriter> cabacWriter = std::make_unique<KemH264EncCabacWriter>();
    std::vector<std::vector<uint8_t>> reconstructions; // each picture's, cropped, as ffmpeg writes it

    void Nal(uint32_t refIdc, uint32_t type, const std::vector<uint8_t>& escapedPayload)
    {
        const uint8_t start[4] = {0, 0, 0, 1};
        out.insert(out.end(), start, start + 4);
        out.push_back(uint8_t(refIdc << 5 | type));
        out.insert(out.end(), escapedPayload.begin(), escapedPayload.end());
    }
    // High profile, frame_num of 4 bits, POC type 2, one reference, pic_init_qp 26.
    void ParameterSets(CoderLayer& t)
    {
        KemH264Sps sps{};
        KemH264SpsConstruct(&sps, nullptr);
        KemH264SpsInitDefaults(&sps, 100, 0, t.pps.entropy_coding_mode_flag != 0, uint32_t(t.width), uint32_t(t.height),
                               uint32_t(t.mbW), uint32_t(t.mbH), 1, 30);
        sps.log2_max_frame_num_minus4 = 0;
        sps.pic_order_cnt_type = 2;
        KemH264Pps& pps = t.pps;
        pps.pic_init_qp_minus26 = 0;
        pps.num_ref_idx_l0_default_active_minus1 = 0;
        pps.deblocking_filter_control_present_flag = 1;
        pps.second_chroma_qp_index_offset = pps.chroma_qp_index_offset;
        std::vector<uint8_t> bytes(1024 + KEM_H264_BITSTREAM_SPARE_BYTES);
        KemH264Bitstream bs;
        KemH264BitstreamInit(&bs, bytes.data(), 1024);
        KemH264BitstreamReset(&bs);
        KemH264WriteSpsNal(&bs, &sps, true);
        KemH264BitstreamInsertEmulationPrevention(&bs);
        KemH264WritePpsNal(&bs, &pps, true);
        KemH264BitstreamInsertEmulationPrevention(&bs);
        out.insert(out.end(), bytes.begin(), bytes.begin() + bs.bytePosition);
        KemH264SpsDestruct(&sps);
    }

    // One picture coded by the layer's coder into slices of at most about limit bytes; from
    // macroblock skipFrom on (P pictures) the remainder coder codes P_Skip.
    void Picture(CoderLayer& t, bool idr, uint32_t frameNum, int32_t qp, uint32_t recon, uint32_t limit,
                 uint32_t* slices, uint32_t skipFrom = ~0u)
    {
        struct Coders
        {
            KemH264EncMbCoder* coder;
            uint32_t skipFrom;
            static uint32_t Code(void* self, uint32_t mb)
            {
                const Coders* c = static_cast<const Coders*>(self);
                return mb >= c->skipFrom ? KemH264EncMbCoderCodeSkip(c->coder, mb)
                                         : KemH264EncMbCoderCode(c->coder, mb);
            }
        } coders{t.coder.get(), idr ? ~0u : skipFrom};
        const bool cabac = t.pps.entropy_coding_mode_flag != 0;
        t.ResetAvailability();
        std::vector<uint8_t> sliceStarts(size_t(t.mbs), 0);
        header.slice_type = idr ? 7 : 5;
        header.scan_idx_end = 15;
        header.cabac_init_idc = idr ? 0 : 1;
        writer.context = t.slice.get();
        writer.header = &header;
        cabacWriter->slice = writer;
        t.StartPicture(idr ? 2 : 0, qp, recon);
        const uint32_t capacity = cabac ? KemH264SliceBufferCapacityCabac(limit) : KemH264SliceBufferCapacity(limit);
        std::vector<uint8_t> buffer(capacity + KEM_H264_BITSTREAM_SPARE_BYTES);
        uint32_t first = 0;
        *slices = 0;
        while (first < uint32_t(t.mbs))
        {
            KemH264MarkSliceStart(t.availability.data(), sliceStarts.data(), first, uint32_t(t.mbW), uint32_t(t.mbs));
            KemH264Bitstream* bs = &t.slice->bitstream;
            KemH264BitstreamInit(bs, buffer.data(), capacity);
            KemH264BitstreamReset(bs);
            KemH264BitstreamPutUe(bs, first);
            KemH264BitstreamPutUe(bs, header.slice_type);
            KemH264BitstreamPutUe(bs, 0);
            KemH264BitstreamPutBits(bs, frameNum, 4);
            if (idr)
                KemH264BitstreamPutUe(bs, 0), KemH264BitstreamPutBits(bs, 0, 2); // idr_pic_id, marking
            else
                KemH264BitstreamPutBits(bs, 0, 3); // no override, no list change, sliding window
            if (cabac && !idr)
                KemH264BitstreamPutUe(bs, header.cabac_init_idc);
            KemH264BitstreamPutSe(bs, qp - 26);
            KemH264BitstreamPutUe(bs, 1); // no deblocking
            KemH264EncMbCoderStartSlice(t.coder.get(), header.slice_type, qp);
            uint32_t last = 0, cost = 0;
            if (cabac)
            {
                cabacWriter->slice.previousQp = qp;
                cabacWriter->slice.previousQpChroma = KemH264ChromaQp(qp + t.pps.chroma_qp_index_offset);
                ASSERT_EQ(0u,
                          KemH264EncodeSliceMbsCabac(&t.layer, cabacWriter.get(), t.availability.data(), first,
                                                     uint32_t(t.mbs) - 1, limit, Coders::Code, &coders, &last, &cost));
            }
            else
            {
                writer.previousQp = qp;
                writer.previousQpChroma = KemH264ChromaQp(qp + t.pps.chroma_qp_index_offset);
                ASSERT_EQ(0u,
                          KemH264EncodeSliceMbsCavlc(&t.layer, &writer, t.availability.data(), first,
                                                     uint32_t(t.mbs) - 1, limit, Coders::Code, &coders, &last, &cost));
            }
            ASSERT_GE(last, first);
            ASSERT_LE(bs->bytePosition, capacity);
            Nal(3, idr ? 5 : 1, std::vector<uint8_t>(buffer.begin(), buffer.begin() + bs->bytePosition));
            first = last + 1;
            ++*slices;
        }
        std::vector<uint8_t> picture;
        for (int32_t plane = 0; plane < 3; ++plane)
        {
            const int32_t w = plane ? t.width / 2 : t.width, h = plane ? t.height / 2 : t.height;
            for (int32_t y = 0; y < h; ++y)
            {
                const uint8_t* row = t.Recon(recon, plane) + y * t.Stride(recon, plane);
                picture.insert(picture.end(), row, row + w);
            }
        }
        reconstructions.push_back(picture);
    }

    // ffmpeg's decoding of the stream, picture by picture, against the reconstructions.
    void ExpectDecodedToTheReconstructions()
    {
        KemTestTempDir name("kem-h264-mbcoder");
        ASSERT_TRUE(name.Ok());
        const std::string dir = name.path, h264 = dir + "/s.264", yuv = dir + "/out.yuv";
        std::ofstream(h264, std::ios::binary)
            .write(reinterpret_cast<const char*>(out.data()), std::streamsize(out.size()));
        const bool decoded = RunQuiet("ffmpeg -v error -nostdin -threads 1 -y -f h264 -i " + h264 +
                                      " -f rawvideo -pix_fmt yuv420p " + yuv);
        const std::vector<uint8_t> frames = ReadFile(yuv);
        std::remove(h264.c_str());
        std::remove(yuv.c_str());
        ASSERT_TRUE(decoded);
        const size_t size = reconstructions[0].size();
        ASSERT_EQ(reconstructions.size() * size, frames.size());
        for (size_t f = 0; f < reconstructions.size(); ++f)
        {
            size_t i = 0;
            while (i < size && frames[f * size + i] == reconstructions[f][i])
                ++i;
            EXPECT_EQ(size, i) << "picture " << f << " differs first at sample " << i;
        }
    }
};

int32_t VaryingQp(void*, uint32_t mb)
{
    return 26 + int32_t(mb * 7 % 13) - 6;
}

// An intra picture and three P pictures of a moving test pattern, coded by the coder and cut
// into slices by the loops, decode in ffmpeg to the coder's reconstructions, for both entropy
// coders, every transform mode, the intra modes and intra-check rows, constrained intra
// prediction, forced intra, per-macroblock QPs and a picture's second half coded by the
// remainder coder as P_Skip (at the skip vector a decoder predicts, not at zero). The last two
// rows run with KEM_LONG_TESTS=1.
TEST(KemH264EncMbCoder, PicturesDecodeInFfmpegToTheReconstruction)
{
    const struct
    {
        bool cabac;
        uint32_t transformMode;
        uint32_t intraMode;
        uint32_t intraSkipMode;
        bool constrained;
        bool varyingQp;
        uint32_t limit;
    } rows[] = {
        {false, 0, 0, 0, false, false, 700}, {true, 1, 1, 2, false, true, 5000}, {false, 2, 0, 3, true, false, 900},
        {true, 3, 1, 1, true, true, 400},    {false, 3, 2, 0, true, false, 300}, {true, 0, 1, 4, false, true, 5000},
    };
    const std::vector<uint8_t> frames = SourceFrames("testsrc2=size=176x144:rate=8", 4);
    const size_t frameSize = 176 * 144 * 3 / 2;
    ASSERT_EQ(frames.size(), 4 * frameSize);
    const char* longTests = std::getenv("KEM_LONG_TESTS");
    const size_t rowCount = longTests && std::string(longTests) == "1" ? std::size(rows) : 4;
    for (size_t i = 0; i < rowCount; ++i)
    {
        const auto& row = rows[i];
        SCOPED_TRACE(::testing::Message() << (row.cabac ? "CABAC" : "CAVLC") << " transform " << row.transformMode
                                          << " intra " << row.intraMode << " check " << row.intraSkipMode);
        CoderLayer t(176, 144);
        KemH264EncMbCoderSettings& s = t.coder->settings;
        s.transformMode = row.transformMode;
        s.intraCodingMode = row.intraMode;
        s.intraSkipMode = row.intraSkipMode;
        s.decimate = 1;
        if (row.varyingQp)
            t.coder->mbQp = VaryingQp;
        std::vector<uint8_t> refresh(size_t(t.mbs), 0);
        for (size_t m = 3; m < refresh.size(); m += 11)
            refresh[m] = 1;
        t.coder->refreshMap = refresh.data();

        Stream stream;
        KemH264PpsInitDefaults(&t.pps, 0, 0, row.cabac, 26, row.constrained);
        t.pps.transform_8x8_mode_flag = row.transformMode != 0;
        t.pps.chroma_qp_index_offset = row.varyingQp ? -2 : 0;
        stream.ParameterSets(t);
        uint32_t slices = 0, allSlices = 0, movingSkips = 0;
        KemH264EncMbCounts used{};
        for (uint32_t f = 0; f < 4; ++f)
        {
            t.SetSource(frames.data() + f * frameSize);
            if (f > 0)
                t.MakeReference(1 - f % 2);
            stream.Picture(t, f == 0, f, 28, f % 2, row.limit, &slices, f == 2 ? uint32_t(t.mbs) / 2 : ~0u);

            allSlices += slices;
            for (int32_t m = t.mbs / 2; f == 2 && m < t.mbs; ++m)
                movingSkips += t.records[size_t(m)].vectors[0].x != 0 || t.records[size_t(m)].vectors[0].y != 0;
            const KemH264EncMbCounts& n = t.coder->counts;
            used.skip += n.skip, used.inter += n.inter, used.intra4x4 += n.intra4x4, used.intra16x16 += n.intra16x16;
            used.forcedIntra += n.forcedIntra;
        }
        EXPECT_GT(used.inter, 0u);
        EXPECT_GT(used.intra4x4 + used.intra16x16, 0u);
        EXPECT_GT(used.forcedIntra, 0u);
        EXPECT_GT(movingSkips, 0u);
        if (row.limit < 1000)
        {
            EXPECT_GT(allSlices, 8u);
        }
        stream.ExpectDecodedToTheReconstructions();
    }
}

// --- a dyadic enhancement layer -------------------------------------------------------------

double Psnr(const uint8_t* a, int32_t aStride, const uint8_t* b, int32_t bStride, int32_t w, int32_t h)
{
    double sum = 0;
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
        {
            const double d = double(a[y * aStride + x]) - double(b[y * bStride + x]);
            sum += d * d;
        }
    return sum == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 * w * h / sum);
}

// Two layers, the upper twice as wide and high, each coded by its own coder: the lower keeps
// its residual and its intra macroblocks for the upper one, which starts every macroblock from
// the records derived from the lower layer.
struct TwoLayers
{
    CoderLayer lower{64, 48};
    CoderLayer upper{128, 96};
    KemH264Picture lowerResidual{};
    KemH264Picture lowerIntra{};
    KemH264SvcLowerLayerInfo info{};
    std::vector<uint8_t> lowerFrame = std::vector<uint8_t>(64 * 48 * 3 / 2);

    TwoLayers()
    {
        EXPECT_TRUE(KemH264PictureBuffer16Alloc(&lowerResidual, 64, 48, false, &lower.aligned));
        EXPECT_TRUE(KemH264PictureBufferAlloc(&lowerIntra, 64, 48, false, true, &lower.aligned));
        lower.coder->residualOut = &lowerResidual;
        lower.coder->interLayerOut = &lowerIntra;
        info = KemH264SvcLowerLayerInfo{lower.records.data(), 4, 3, &lowerResidual, nullptr};
        upper.layer.header.nal.dependency_id = 1;
        upper.coder->lower = &info;
        upper.coder->lowerIntra = &lowerIntra;
        upper.coder->scalabilityType = 1;
        upper.coder->interLayerIntra = 1;
        upper.coder->residualPrediction = 1;
    }
    ~TwoLayers()
    {
        KemH264PictureBufferFree(&lowerResidual);
        KemH264PictureBufferFree(&lowerIntra);
    }
    // The upper frame, and the lower one as its 2 × 2 means.
    void SetSources(const uint8_t* frame)
    {
        upper.SetSource(frame);
        const int32_t sizes[3][2] = {{128, 96}, {64, 48}, {64, 48}};
        const uint8_t* in = frame;
        uint8_t* out = lowerFrame.data();
        for (const auto& size : sizes)
        {
            for (int32_t y = 0; y < size[1] / 2; ++y)
                for (int32_t x = 0; x < size[0] / 2; ++x)
                {
                    const uint8_t* p = in + 2 * y * size[0] + 2 * x;
                    out[y * size[0] / 2 + x] = uint8_t((p[0] + p[1] + p[size[0]] + p[size[0] + 1] + 2) / 4);
                }
            in += size[0] * size[1];
            out += size[0] * size[1] / 4;
        }
        lower.SetSource(lowerFrame.data());
    }
    // Codes picture `index` of both layers (a P picture from index 1 on); the upper layer's
    // macroblocks are written into a CAVLC enhancement slice and read back by the parser.
    void Picture(uint32_t index, int32_t qp)
    {
        const uint32_t recon = index % 2;
        const uint32_t sliceType = index == 0 ? 2 : 0;
        if (index > 0)
        {
            lower.MakeReference(1 - recon);
            upper.MakeReference(1 - recon);
        }
        lower.StartPicture(sliceType, qp, recon);
        for (uint32_t m = 0; m < uint32_t(lower.mbs); ++m)
            lower.Code(m);
        KemH264PictureExtendBorders(&lowerIntra);
        ASSERT_EQ(0u, KemH264DeriveUpperFromLower(1, lower.records.data(), upper.records.data(), 4, 0, 12));

        std::vector<uint16_t> kinds(size_t(upper.mbs));
        for (int32_t m = 0; m < upper.mbs; ++m)
            kinds[size_t(m)] = upper.records[size_t(m)].kind;
        KemH264SliceHeader header{};
        header.slice_type = uint8_t(sliceType);
        header.scan_idx_end = 15;
        header.adaptive_base_mode_flag = header.adaptive_motion_prediction_flag =
            header.adaptive_residual_prediction_flag = 1;
        // The whole picture in one slice through the entropy coder's loop; each macroblock's
        // levels are kept as the coder leaves them.
        struct Capture
        {
            CoderLayer* layer;
            std::vector<Levels> levels;
            static uint32_t Code(void* self, uint32_t mb)
            {
                Capture* c = static_cast<Capture*>(self);
                const uint32_t cost = KemH264EncMbCoderCode(c->layer->coder.get(), mb);
                const KemH264SliceContext* s = c->layer->slice.get();
                Levels& lv = c->levels[mb];
                std::memcpy(lv.lumaDc, s->lumaDc, sizeof lv.lumaDc);
                std::memcpy(lv.luma, s->lumaCoefficients, sizeof lv.luma);
                std::memcpy(lv.chromaDc, s->chromaDc, sizeof lv.chromaDc);
                std::memcpy(lv.chroma, s->chromaCoefficients, sizeof lv.chroma);
                return cost;
            }
        } capture{&upper, std::vector<Levels>(size_t(upper.mbs))};
        const bool cabac = upper.pps.entropy_coding_mode_flag != 0;
        const uint32_t limit = 60000;
        const uint32_t capacity = cabac ? KemH264SliceBufferCapacityCabac(limit) : KemH264SliceBufferCapacity(limit);
        std::vector<uint8_t> buffer(capacity + KEM_H264_BITSTREAM_SPARE_BYTES);
        KemH264SliceContext* slice = upper.slice.get();
        KemH264BitstreamInit(&slice->bitstream, buffer.data(), capacity);
        KemH264BitstreamReset(&slice->bitstream);
        upper.StartPicture(sliceType, qp, recon);
        uint32_t last = 0, cost = 0;
        if (cabac)
        {
            auto writer = std::make_unique<KemH264EncCabacWriter>();
            writer->slice = KemH264EncSliceWriter{slice, &header, qp, KemH264ChromaQp(qp), nullptr};
            ASSERT_EQ(0u, KemH264EncodeSliceMbsCabac(&upper.layer, writer.get(), upper.availability.data(), 0,
                                                     uint32_t(upper.mbs) - 1, limit, Capture::Code, &capture, &last,
                                                     &cost));
        }
        else
        {
            KemH264EncSliceWriter writer{slice, &header, qp, KemH264ChromaQp(qp), nullptr};
            ASSERT_EQ(0u, KemH264EncodeSliceMbsCavlc(&upper.layer, &writer, upper.availability.data(), 0,
                                                     uint32_t(upper.mbs) - 1, limit, Capture::Code, &capture, &last,
                                                     &cost));
        }
        ASSERT_EQ(last, uint32_t(upper.mbs) - 1);
        // The slice data without its emulation prevention bytes.
        std::vector<uint8_t> escaped = {0, 0, 0, 1, 1};
        escaped.insert(escaped.end(), buffer.begin(), buffer.begin() + slice->bitstream.bytePosition);
        std::vector<uint8_t> data(escaped.size() + KEM_H264_BITSTREAM_SPARE_BYTES);
        KemH264Bitstream in, rbsp;
        KemH264BitstreamInit(&in, escaped.data(), uint32_t(escaped.size()));
        KemH264BitstreamInit(&rbsp, data.data(), uint32_t(escaped.size()));
        KemH264BitstreamReset(&rbsp);
        uint8_t refIdc = 0, type = 0;
        bool more = false;
        ASSERT_EQ(0u, KemH264ReadNalUnit(&in, &rbsp, &refIdc, &type, &more, true));
        data.resize(rbsp.size);

        MbLayerReadSettings s{};
        s.sliceType = sliceType == 0 ? 10 : 12;
        s.sliceQp = uint32_t(qp);
        s.transform8x8Mode = upper.pps.transform_8x8_mode_flag != 0;
        s.enhancement = true;
        s.scanIdxEnd = 15;
        s.widthInMbs = 8;
        s.heightInMbs = 6;
        std::vector<ReadMbLayer> read;
        uint32_t bitsRead = 0;
        if (cabac)
        {
            ASSERT_TRUE(
                ReadMbLayersCabac(s, 0, data, upper.availability.data(), kinds.data(), 0, uint32_t(upper.mbs), &read));
        }
        else
        {
            ASSERT_TRUE(ReadMbLayers(s, data, upper.availability.data(), kinds.data(), 0, uint32_t(upper.mbs), &read,
                                     &bitsRead));
        }
        for (uint32_t m = 0; m < uint32_t(upper.mbs); ++m)
        {
            SCOPED_TRACE(m);
            ExpectMacroblockReadBack(upper.records[m], capture.levels[m], read[m]);
            if (::testing::Test::HasFatalFailure())
                return;
        }
    }
    // PSNR of the upper reconstruction, and of the lower one up-sampled (bilinear), against the
    // upper source's luma.
    void Quality(uint32_t recon, double* upperPsnr, double* upsampledPsnr) const
    {
        *upperPsnr = Psnr(upper.Recon(recon, 0), upper.Stride(recon, 0), upper.sourceSamples.data(), 128, 128, 96);
        std::vector<uint8_t> up(128 * 96);
        const uint8_t* l = lower.Recon(recon, 0);
        const int32_t ls = lower.Stride(recon, 0);
        for (int32_t y = 0; y < 96; ++y)
            for (int32_t x = 0; x < 128; ++x)
            {
                // Sample centres: upper x maps to lower (x − 0.5) / 2.
                const int32_t fx = 2 * x - 1, fy = 2 * y - 1; // quarter positions
                const int32_t x0 = fx < 0 ? 0 : fx / 4, y0 = fy < 0 ? 0 : fy / 4;
                const int32_t x1 = x0 + 1 < 64 ? x0 + 1 : 63, y1 = y0 + 1 < 48 ? y0 + 1 : 47;
                const int32_t ax = fx < 0 ? 0 : fx % 4, ay = fy < 0 ? 0 : fy % 4;
                const int32_t top = l[y0 * ls + x0] * (4 - ax) + l[y0 * ls + x1] * ax;
                const int32_t bottom = l[y1 * ls + x0] * (4 - ax) + l[y1 * ls + x1] * ax;
                up[size_t(y * 128 + x)] = uint8_t((top * (4 - ay) + bottom * ay + 8) / 16);
            }
        *upsampledPsnr = Psnr(up.data(), 128, upper.sourceSamples.data(), 128, 128, 96);
    }
};

// An intra picture and P pictures of a two-layer stream: the upper layer uses inter-layer intra
// prediction, base mode and residual prediction, its macroblocks read back as written with
// either entropy coder and transform mode, and its reconstruction is closer to the source than
// the lower layer up-sampled.
TEST(KemH264EncMbCoder, DyadicEnhancementLayerUsesTheLowerLayer)
{
    const std::vector<uint8_t> frames = SourceFrames("testsrc2=size=128x96:rate=8", 3);
    const size_t frameSize = 128 * 96 * 3 / 2;
    ASSERT_EQ(frames.size(), 3 * frameSize);
    const struct
    {
        bool cabac;
        uint32_t transformMode;
    } rows[] = {{false, 0}, {true, 3}, {false, 1}, {true, 2}};
    for (const auto& row : rows)
    {
        SCOPED_TRACE(::testing::Message() << (row.cabac ? "CABAC" : "CAVLC") << " transform " << row.transformMode);
        TwoLayers t;
        t.upper.pps.entropy_coding_mode_flag = row.cabac;
        t.upper.pps.transform_8x8_mode_flag = row.transformMode != 0;
        t.upper.coder->settings.transformMode = row.transformMode;
        KemH264EncMbCounts used{};
        for (uint32_t f = 0; f < 3; ++f)
        {
            SCOPED_TRACE(f);
            t.SetSources(frames.data() + f * frameSize);
            t.Picture(f, 30);
            if (::testing::Test::HasFatalFailure())
                return;
            const KemH264EncMbCounts& n = t.upper.coder->counts;
            if (f == 0)
            {
                EXPECT_EQ(n.interLayerIntra, uint32_t(t.upper.mbs));
            }
            used.baseMode += n.baseMode, used.interLayerIntra += n.interLayerIntra;
            used.residualPrediction += n.residualPrediction;
            double upper = 0, upsampled = 0;
            t.Quality(f % 2, &upper, &upsampled);
            EXPECT_GT(upper, upsampled + 1.0) << "upper " << upper << " dB, up-sampled lower " << upsampled << " dB";
        }
        EXPECT_GT(used.baseMode, used.interLayerIntra);
        EXPECT_GT(used.residualPrediction, 0u);
    }
}

// A layer of the same size over a lower one coded coarser: its intra picture is predicted from
// the lower samples as they are (I_BL), and its finer residual brings it closer to the source.
TEST(KemH264EncMbCoder, SameResolutionLayerPredictsIntraFromTheLowerSamples)
{
    const std::vector<uint8_t> frames = SourceFrames("testsrc2=size=48x48", 1);
    ASSERT_EQ(frames.size(), size_t(48 * 48 * 3 / 2));
    CoderLayer lower(48, 48), upper(48, 48);
    KemH264Picture lowerIntra{};
    ASSERT_TRUE(KemH264PictureBufferAlloc(&lowerIntra, 48, 48, false, true, &lower.aligned));
    lower.coder->interLayerOut = &lowerIntra;
    lower.SetSource(frames.data());
    upper.SetSource(frames.data());
    lower.StartPicture(2, 40, 0);
    for (uint32_t m = 0; m < 9; ++m)
        lower.Code(m);
    ASSERT_EQ(0u, KemH264DeriveUpperFromLower(0, lower.records.data(), upper.records.data(), 3, 0, 9));
    const KemH264SvcLowerLayerInfo info{lower.records.data(), 3, 3, nullptr, nullptr};
    upper.layer.header.nal.quality_id = 1;
    upper.coder->lower = &info;
    upper.coder->lowerIntra = &lowerIntra;
    upper.coder->scalabilityType = 0;
    upper.coder->interLayerIntra = 1;
    upper.StartPicture(2, 24, 0);
    for (uint32_t m = 0; m < 9; ++m)
        upper.Code(m);
    EXPECT_EQ(upper.coder->counts.interLayerIntra, 9u);
    for (uint32_t m = 0; m < 9; ++m)
    {
        EXPECT_EQ(upper.records[m].kind, KemH264MbKindIntraBaseLayer);
        EXPECT_EQ(upper.records[m].baseModeFlag, 1);
    }
    const double upperPsnr = Psnr(upper.Recon(0, 0), upper.Stride(0, 0), frames.data(), 48, 48, 48);
    const double lowerPsnr = Psnr(lower.Recon(0, 0), lower.Stride(0, 0), frames.data(), 48, 48, 48);
    EXPECT_GT(upperPsnr, lowerPsnr + 3.0) << upperPsnr << " dB over " << lowerPsnr << " dB";
    KemH264PictureBufferFree(&lowerIntra);
}

} // namespace
