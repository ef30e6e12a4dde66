// Image pre-processing on real video (ffmpeg's testsrc2 held still, then a cut to mandelbrot):
// padding into the encoder's own copy (the caller's planes untouched), background
// classification and refinement, the scene change of window sharing, the adaptive threshold,
// and identical results for any thread count.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "H264/encoder/KemH264EncPreprocess.h"
#include "H264/encoder/KemH264Encoder.h"
#include "H264/encoder/KemH264EncoderKernels.h"
#include "H264/encoder/KemH264GracefulDegradation_.h"
#include "H264/common/KemH264Dpb.h"
#include "H264/encoder/KemH264Hme.h"
#include "H264/common/KemH264InterpolationKernels.h"
#include "H264/common/KemH264Status.h"
#include "H264/decoder/tests/KemH264SyntaxStreams.h"
#include "Os/KemAllocator.h"
#include "Os/testing/KemTestAllocator.h"
#include "Os/testing/KemTestFiles.h"
#include "Video/KemVideoFilterKernels.h"
#include "Video/KemYuv420Image.h"

namespace
{
// Raw I420 frames of w × h: `still` copies of testsrc2's first frame, then `moving` frames of
// mandelbrot. Made once per size by ffmpeg.
const std::vector<std::vector<uint8_t>>& Video(uint32_t w, uint32_t h, int still, int moving)
{
    static std::map<std::string, std::vector<std::vector<uint8_t>>> cache;
    const std::string size = std::to_string(w) + "x" + std::to_string(h);
    const std::string key = size + "-" + std::to_string(still) + "-" + std::to_string(moving);
    auto it = cache.find(key);
    if (it != cache.end())
        return it->second;
    KemTestTempDir dir("kem-preprocess");
    std::vector<std::vector<uint8_t>>& frames = cache[key];
    if (!dir.Ok())
        return frames;
    const std::string out = dir.path + "/v.yuv";
    const std::string stillPart =
        "testsrc2=s=" + size + ":r=30,trim=end_frame=1,loop=loop=" + std::to_string(still - 1) + ":size=1";
    const std::string graph =
        moving == 0 ? stillPart + ",format=yuv420p"
                    : stillPart + ",setpts=N/30/TB[a];mandelbrot=s=" + size + ":r=30,trim=end_frame=" +
                          std::to_string(moving) + ",setpts=N/30/TB[b];[a][b]concat=n=2:v=1,format=yuv420p";
    const std::string cmd = "ffmpeg -v error -nostdin -y -filter_complex \"" + graph + "\" -f rawvideo " + out;
    if (RunCommand(cmd) == 0)
    {
        const std::string bytes = ReadWholeFile(out);
        const size_t frameBytes = (size_t)w * h * 3 / 2;
        for (size_t off = 0; off + frameBytes <= bytes.size(); off += frameBytes)
            frames.emplace_back(bytes.begin() + off, bytes.begin() + off + frameBytes);
    }
    return frames;
}

// The frame in an image of exactly its size (luma pitch rounded to 64, rows not).
struct Image
{
    KemYuv420Image image;
    // exact: planes of exactly the visible size, without room for the macroblock margin.
    Image(const std::vector<uint8_t>& frame, uint32_t w, uint32_t h, bool exact = false)
    {
        if (exact)
        {
            KemImagePlane planes[3];
            for (int p = 0; p < 3; ++p)
                EXPECT_NE(KemImagePlaneConstructWithBorder(&planes[p], p ? w / 2 : w, p ? h / 2 : h, 8, 0, nullptr,
                                                           KemAllocatorGetDefault()),
                          nullptr);
            KemYuv420ImageConstructFromPlanes(&image, &planes[0], &planes[1], &planes[2]);
            for (KemImagePlane& p : planes)
                KemImagePlaneRelease(&p);
        }
        else
            EXPECT_NE(KemYuv420ImageConstruct(&image, w, h, nullptr, KemAllocatorGetDefault()), nullptr);
        const uint8_t* src = frame.data();
        for (int p = 0; p < 3; ++p)
        {
            KemImagePlane& plane = image.planes[p];
            const uint32_t pw = p == 0 ? w : w / 2, ph = p == 0 ? h : h / 2;
            for (uint32_t y = 0; y < ph; ++y, src += pw)
                memcpy(plane.data + (ptrdiff_t)y * plane.storage->pitch, src, pw);
        }
    }
    ~Image()
    {
        KemYuv420ImageDestruct(&image);
    }
};

// The encoder's default configuration, in camera or window-sharing mode (with AFR).
KemH264PpSettings Settings(uint8_t windowSharing)
{
    KemH264EncCfg cfg;
    KemH264EncCfgConstructDefault(&cfg);
    cfg.windowSharingMode = windowSharing;
    cfg.afrEnable = windowSharing;
    cfg.lumaGain = 0;
    KemH264PpSettings s{};
    KemH264PpSettingsFromConfig(&s, &cfg, nullptr);
    KemH264EncCfgDestruct(&cfg);
    return s;
}

KemH264PpPicture PictureAt(uint32_t i)
{
    KemH264PpPicture p{};
    p.baseKind = 0;
    p.idr = i == 0;
    p.picturesSinceIdr = i;
    p.layerPictureCount = i;
    p.keyPicturesSinceIdr = i;
    p.baseLayerCoded = i > 0;
    p.frameRate = 30;
    return p;
}

// Everything a run leaves per picture, for comparing thread counts.
struct Snapshot
{
    std::vector<uint8_t> samples;
    std::vector<uint8_t> flags;
    std::vector<int32_t> ages;
    std::vector<int16_t> timers;
    uint32_t backgroundBlocks;
    uint32_t maxSad;
    uint32_t sceneChange;
    uint32_t threshold;
    bool operator==(const Snapshot& o) const
    {
        return samples == o.samples && flags == o.flags && ages == o.ages && timers == o.timers &&
               backgroundBlocks == o.backgroundBlocks && maxSad == o.maxSad && sceneChange == o.sceneChange &&
               threshold == o.threshold;
    }
};

void AppendPicture(std::vector<uint8_t>* out, const KemH264Picture& p, uint32_t w, uint32_t h)
{
    for (uint32_t y = 0; y < h; ++y)
        out->insert(out->end(), p.y + (ptrdiff_t)y * p.lumaStride, p.y + (ptrdiff_t)y * p.lumaStride + w);
    for (const uint8_t* c : {p.u, p.v})
        for (uint32_t y = 0; y < h / 2; ++y)
            out->insert(out->end(), c + (ptrdiff_t)y * p.chromaStride, c + (ptrdiff_t)y * p.chromaStride + w / 2);
}

Snapshot Take(const KemH264Preprocessor& pp)
{
    Snapshot s{};
    for (uint32_t l = 0; l < pp.numLayers; ++l)
    {
        const KemH264PpLayer& layer = pp.layers[l];
        const uint32_t n = layer.widthMbs * layer.heightMbs;
        AppendPicture(&s.samples, l == 0 ? *pp.topPicture : layer.picture, layer.widthMbs * 16, layer.heightMbs * 16);
        s.flags.insert(s.flags.end(), layer.flags, layer.flags + n);
        s.ages.insert(s.ages.end(), layer.backgroundAge, layer.backgroundAge + n);
        s.timers.insert(s.timers.end(), layer.refreshTimer, layer.refreshTimer + n);
    }
    s.backgroundBlocks = pp.numBkgPpBlks;
    s.maxSad = pp.maxSad;
    s.sceneChange = pp.sceneChange;
    s.threshold = pp.settings.preprocess.bkgDetectionLumaBlkThresh;
    return s;
}

uint32_t CountBackground(const KemH264Preprocessor& pp)
{
    const uint32_t n = pp.layers[0].widthMbs * pp.layers[0].heightMbs;
    uint32_t c = 0;
    for (uint32_t i = 0; i < n; ++i)
        c += (pp.mbInfo[i].flags & KemPpBackground) == KemPpBackground;
    return c;
}

constexpr int kStill = 9, kMoving = 3;
} // namespace

TEST(KemH264EncPreprocess, SceneChangeDetection)
{
    struct Case
    {
        uint32_t background, total;
        uint64_t sadSum;
        uint32_t base;
        uint8_t windowSharing;
        uint32_t expected;
    } cases[] = {
        {0, 396, 8192ull * 99 + 1, 99, 0, 2},  // strong just above 8192 per base block
        {0, 396, 8192ull * 99, 99, 0, 1},      // at it: normal
        {0, 396, 2048ull * 99 + 1, 99, 0, 1},
        {0, 396, 2048ull * 99, 99, 0, 0},
        {79, 396, 8192ull * 99 + 1, 99, 0, 1}, // 10 × 79 ≥ 396 but 5 × 79 < 396
        {80, 396, 8192ull * 99 + 1, 99, 0, 0},
        {316, 396, 0, 99, 1, 1},               // window sharing: under 80 % background
        {317, 396, 0, 99, 1, 0},
        {316, 396, 0, 99, 0, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.background << "/" << c.total << " sad " << c.sadSum << " ws "
                                        << (int)c.windowSharing);
        EXPECT_EQ(KemVideoSceneChangeDetection(c.background, c.total, c.sadSum, c.base, c.windowSharing), c.expected);
    }
}

TEST(KemH264EncPreprocess, ThresholdFromHistogram)
{
    struct Case
    {
        std::vector<std::pair<uint32_t, uint32_t>> sads; // (SAD, blocks)
        uint32_t expected;
    } cases[] = {
        {{{100, 10}}, 124},                        // peak at bin 22, the next bin empty
        {{{100, 10}, {104, 5}, {108, 1}}, 128},    // 50 % continues the walk, 10 % stops it
        {{{100, 10}, {104, 2}, {108, 2}}, 132},    // exactly 20 % continues
        {{{16, 10}}, 40},                          // the lowest threshold
        {{{0, 10}, {5000, 10}}, 320},              // nothing between: capped
        {{{400, 10}, {420, 10}, {440, 10}, {460, 10}, {480, 10}}, 320},
    };
    for (const Case& c : cases)
    {
        std::vector<KemH264PpMbInfo> blocks;
        for (auto [sad, n] : c.sads)
            for (uint32_t i = 0; i < n; ++i)
                blocks.push_back(KemH264PpMbInfo{0, 0, 0, sad, 0});
        uint32_t histogram[KEM_H264_PREPROCESS_HISTOGRAM_BINS] = {};
        const uint32_t t = KemBkgThresholdFromHistogram(blocks.data(), (uint32_t)blocks.size(), histogram, 20);
        EXPECT_EQ(t, c.expected) << "first SAD " << c.sads[0].first;
    }
    // The histogram persists and is quartered once its peak passes twice the block count.
    std::vector<KemH264PpMbInfo> blocks(10, KemH264PpMbInfo{0, 0, 0, 100, 0});
    uint32_t histogram[KEM_H264_PREPROCESS_HISTOGRAM_BINS] = {};
    KemBkgThresholdFromHistogram(blocks.data(), 10, histogram, 20);
    KemBkgThresholdFromHistogram(blocks.data(), 10, histogram, 20);
    EXPECT_EQ(histogram[22], 20u);
    KemBkgThresholdFromHistogram(blocks.data(), 10, histogram, 20);
    EXPECT_EQ(histogram[22], 7u);
}

// A margin of 8 or more is filled with 128, a smaller one repeats the last sample or row;
// chroma follows the luma decision. The padding always goes into the encoder's own copy: the
// caller's planes may be shared with the capturer and are never written, not even where they
// have room for the margin (the sanitizer build shows no write outside them either).
TEST(KemH264EncPreprocess, PaddingInsideThePlanes)
{
    struct Case
    {
        uint32_t w, h;
        bool room; // the caller's planes have room for the margin
    } cases[] = {
        {1366, 32, true},   // right margin 10: 128
        {1912, 32, true},   // right margin exactly 8: 128
        {1916, 32, true},   // right margin 4: repeated
        {1916, 40, false},  // planes end at the image: bottom margin 8 through the copy
        {1366, 44, false},  // bottom margin 4: repeated rows
        {1912, 48, false},  // right margin only, through the copy
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
        // The top rows of one 48-row frame per width.
        const auto& tall = Video(c.w, 48, 1, 0);
        ASSERT_EQ(tall.size(), 1u);
        std::vector<std::vector<uint8_t>> frames(1);
        const uint8_t* t = tall[0].data();
        frames[0].assign(t, t + (size_t)c.w * c.h);
        for (int plane = 0; plane < 2; ++plane)
        {
            const uint8_t* src = t + (size_t)c.w * 48 + (size_t)plane * (c.w / 2) * 24;
            frames[0].insert(frames[0].end(), src, src + (size_t)(c.w / 2) * (c.h / 2));
        }
        Image img(frames[0], c.w, c.h, !c.room);
        std::vector<std::vector<uint8_t>> before;
        for (const KemImagePlane& plane : img.image.planes)
            before.emplace_back(plane.storage->storage, plane.storage->storage + plane.storage->storageSize);
        const KemH264PpSettings s = Settings(0);
        KemH264Preprocessor pp;
        ASSERT_NE(KemH264PreprocessorConstruct(&pp, c.w, c.h, 1, 2, &s, KemAllocatorGetDefault()), nullptr);
        const KemH264PpPicture pic = PictureAt(0);
        ASSERT_EQ(KemImagePreprocess_(&pp, &img.image, &pic), (uint32_t)KEM_H264_STATUS_OK);
        const KemH264Picture& out = *pp.topPicture;
        const uint32_t pw = (c.w + 15) / 16 * 16, ph = (c.h + 15) / 16 * 16;
        const bool fillRight = pw - c.w >= 8, fillBottom = ph - c.h >= 8;
        const uint8_t* y0 = frames[0].data();
        for (uint32_t y = 0; y < ph; ++y)
        {
            const uint32_t sy = std::min(y, c.h - 1);
            for (uint32_t x = 0; x < pw; ++x)
            {
                uint8_t want;
                if (y >= c.h && fillBottom)
                    want = 128;
                else if (x >= c.w)
                    want = fillRight ? 128 : y0[(size_t)sy * c.w + c.w - 1];
                else
                    want = y0[(size_t)sy * c.w + x];
                ASSERT_EQ(out.y[(ptrdiff_t)y * out.lumaStride + x], want) << x << "," << y;
            }
        }
        const uint8_t* u0 = y0 + (size_t)c.w * c.h;
        for (uint32_t y = 0; y < ph / 2; ++y)
            for (uint32_t x = c.w / 2; x < pw / 2; ++x)
            {
                if (y < c.h / 2)
                {
                    ASSERT_EQ(out.u[(ptrdiff_t)y * out.chromaStride + x],
                              fillRight ? 128 : u0[(size_t)y * (c.w / 2) + c.w / 2 - 1]);
                }
            }
        EXPECT_NE(pp.srcY, img.image.planes[0].data);
        for (int plane = 0; plane < 3; ++plane)
        {
            const KemImagePlaneStorage* st = img.image.planes[plane].storage;
            EXPECT_TRUE(std::equal(before[plane].begin(), before[plane].end(), st->storage)) << "plane " << plane;
        }
        KemH264PreprocessorDestruct(&pp);
    }
}

TEST(KemH264EncPreprocess, RefusesOtherSizesAndBadConstruction)
{
    const KemH264PpSettings s = Settings(0);
    KemH264Preprocessor pp;
    EXPECT_EQ(KemH264PreprocessorConstruct(&pp, 64, 64, 4, 1, &s, KemAllocatorGetDefault()), nullptr);
    EXPECT_EQ(KemH264PreprocessorConstruct(&pp, 40, 40, 3, 1, &s, KemAllocatorGetDefault()), nullptr);
    EXPECT_EQ(KemH264PreprocessorConstruct(&pp, 64, 64, 1, 0, &s, KemAllocatorGetDefault()), nullptr);
    ASSERT_NE(KemH264PreprocessorConstruct(&pp, 64, 48, 2, 1, &s, KemAllocatorGetDefault()), nullptr);
    KemYuv420Image image;
    ASSERT_NE(KemYuv420ImageConstruct(&image, 64, 32, nullptr, KemAllocatorGetDefault()), nullptr);
    const KemH264PpPicture pic = PictureAt(0);
    EXPECT_EQ(KemImagePreprocess_(&pp, &image, &pic), (uint32_t)KEM_H264_STATUS_INVALID_SIZE);
    KemYuv420ImageDestruct(&image);
    KemH264PreprocessorDestruct(&pp);

    // Each allocation failing in turn: null, nothing left behind.
    KemTestAllocator test;
    for (uint64_t n = 1;; ++n)
    {
        test.FailAt(n);
        KemH264Preprocessor q;
        const bool built = KemH264PreprocessorConstruct(&q, 96, 64, 3, 2, &s, test.get()) != nullptr;
        if (built)
            KemH264PreprocessorDestruct(&q);
        EXPECT_EQ(test.LiveBlocks(), 0u) << "failing allocation " << n;
        EXPECT_EQ(test.BadFrees(), 0u);
        if (built)
        {
            EXPECT_GT(n, 10u);
            break;
        }
    }
}

// Still blocks become background by the refinement rules: at once without the refinement
// shift, after more than six still key pictures with it; the cut to mandelbrot ends it.
TEST(KemH264EncPreprocess, StillBlocksBecomeBackground)
{
    const uint32_t w = 352, h = 288;
    const auto& frames = Video(w, h, kStill, kMoving);
    ASSERT_EQ(frames.size(), (size_t)(kStill + kMoving));
    for (uint8_t shift : {0, 1})
    {
        SCOPED_TRACE((int)shift);
        KemH264PpSettings s = Settings(0);
        s.bkgRefineShift = shift;
        KemH264Preprocessor pp;
        ASSERT_NE(KemH264PreprocessorConstruct(&pp, w, h, 3, 1, &s, KemAllocatorGetDefault()), nullptr);
        const uint32_t total = pp.layers[0].widthMbs * pp.layers[0].heightMbs;
        std::vector<uint32_t> background;
        for (size_t i = 0; i < frames.size(); ++i)
        {
            Image img(frames[i], w, h);
            KemH264PpPicture pic = PictureAt((uint32_t)i);
            pic.layerPictureCount = 24 + (uint32_t)i; // past the start-up rules
            ASSERT_EQ(KemImagePreprocess_(&pp, &img.image, &pic), (uint32_t)KEM_H264_STATUS_OK);
            background.push_back(CountBackground(pp));
            const uint32_t t = pp.settings.preprocess.bkgDetectionLumaBlkThresh;
            EXPECT_GE(t, 40u);
            EXPECT_LE(t, 320u);
        }
        EXPECT_EQ(background[0], 0u) << "nothing to compare the first picture with";
        const size_t firstFull = shift ? 7 : 1;
        for (size_t i = 1; i < (size_t)kStill; ++i)
            EXPECT_EQ(background[i], i >= firstFull ? total : 0u) << "picture " << i;
        EXPECT_LT(background[kStill], total / 10) << "the cut";
        // Every lower-layer block over four background blocks is background.
        const KemH264PpLayer& base = pp.layers[2];
        EXPECT_EQ(base.widthMbs, 6u);
        EXPECT_EQ(base.heightMbs, 5u);
        KemH264PreprocessorDestruct(&pp);
    }
}

// Window sharing reports a scene change at the cut and none on the still part; the adaptive
// frame rate is fed with the same statistics.
TEST(KemH264EncPreprocess, WindowSharingSceneChangeAtTheCut)
{
    const uint32_t w = 352, h = 288;
    const auto& frames = Video(w, h, kStill, kMoving);
    ASSERT_EQ(frames.size(), (size_t)(kStill + kMoving));
    const KemH264PpSettings s = Settings(1);
    KemH264Preprocessor pp;
    ASSERT_NE(KemH264PreprocessorConstruct(&pp, w, h, 2, 2, &s, KemAllocatorGetDefault()), nullptr);
    KemH264AfrState afr;
    KemAfrConstruct(&afr);
    afr.mode = 1;
    pp.afr = &afr;
    std::string changes;
    for (size_t i = 0; i < frames.size(); ++i)
    {
        Image img(frames[i], w, h);
        KemH264PpPicture pic = PictureAt((uint32_t)i);
        pic.baseKind = i % 2 == 0 ? 0 : 2;
        ASSERT_EQ(KemImagePreprocess_(&pp, &img.image, &pic), (uint32_t)KEM_H264_STATUS_OK);
        changes += (char)('0' + pp.sceneChange);
        if (i == (size_t)kStill)
        {
            EXPECT_EQ(pp.convertToKey, 1) << "a non-key picture after more than five key pictures";
        }
    }
    // The first picture has nothing to compare with; the still part reports none, the cut a
    // normal change (no motion cost without HME, so never a strong one).
    EXPECT_EQ(changes.substr(0, kStill + 1), "1" + std::string(kStill - 1, '0') + "1") << changes;
    EXPECT_EQ(afr.switchPending, 0) << "eight still pictures are not enough for the low rate";
    KemH264PreprocessorDestruct(&pp);
}

// Slice threads split the picture into bands; 1, 2 and 8 threads give the same pictures, flags,
// ages and statistics.
TEST(KemH264EncPreprocessThreads, SameResultForAnyThreadCount)
{
    struct Size
    {
        uint32_t w, h, layers;
        int still, moving;
        uint32_t preFilterValue; // 3: strong spatial pre-filter
        size_t first; // frames from here on
    } sizes[] = {{352, 288, 3, kStill, kMoving, 0, 0},
                 {352, 288, 2, kStill, kMoving, 3, kStill - 2},
                 {1916, 40, 1, 2, 1, 0, 0}};
    // The short form starts a few pictures before the cut; KEM_LONG_TESTS=1 runs every picture.
    const char* longTests = getenv("KEM_LONG_TESTS");
    const bool full = longTests != nullptr && strcmp(longTests, "1") == 0;
    for (const Size& size : sizes)
    {
        const auto& all = Video(size.w, size.h, size.still, size.moving);
        ASSERT_EQ(all.size(), (size_t)(size.still + size.moving));
        const size_t first = full ? 0 : std::max<size_t>(size.first, size.still > 3 ? (size_t)size.still - 3 : 0);
        const std::vector<std::vector<uint8_t>> frames(all.begin() + (ptrdiff_t)first, all.end());
        std::vector<std::vector<Snapshot>> runs;
        for (uint32_t threads : {1u, 2u, 8u})
        {
            SCOPED_TRACE(testing::Message() << size.w << "x" << size.h << " threads " << threads);
            KemH264PpSettings s = Settings(0);
            s.bkgRefineShift = 1;
            KemH264Preprocessor pp;
            ASSERT_NE(KemH264PreprocessorConstruct(&pp, size.w, size.h, size.layers, threads, &s,
                                                   KemAllocatorGetDefault()),
                      nullptr);
            std::vector<Snapshot> run;
            for (size_t i = 0; i < frames.size(); ++i)
            {
                Image img(frames[i], size.w, size.h);
                KemH264PpPicture pic = PictureAt((uint32_t)i);
                pic.baseKind = i % 4 == 0 ? 0 : (uint32_t)(i % 4);
                pic.preFilterValue = size.preFilterValue;
                ASSERT_EQ(KemImagePreprocess_(&pp, &img.image, &pic), (uint32_t)KEM_H264_STATUS_OK);
                run.push_back(Take(pp));
            }
            runs.push_back(run);
            KemH264PreprocessorDestruct(&pp);
        }
        for (size_t r = 1; r < runs.size(); ++r)
            for (size_t i = 0; i < runs[0].size(); ++i)
                EXPECT_TRUE(runs[r][i] == runs[0][i]) << size.w << " run " << r << " picture " << i;
    }
}

// Pre-filter mode 2: the layers read a low-passed luma while the background reference keeps the
// picture as it came; without a reference the input is the plain copy.
TEST(KemH264EncPreprocess, SpatialPreFilterFeedsTheLayers)
{
    const uint32_t w = 352, h = 288;
    const auto& all = Video(w, h, kStill, kMoving);
    ASSERT_EQ(all.size(), (size_t)(kStill + kMoving));
    const std::vector<std::vector<uint8_t>> frames(all.begin() + kStill - 3, all.end());
    const KemH264PpSettings s = Settings(0);
    KemH264Preprocessor pp;
    ASSERT_NE(KemH264PreprocessorConstruct(&pp, w, h, 2, 2, &s, KemAllocatorGetDefault()), nullptr);
    auto activity = [&](const uint8_t* p, int32_t stride) {
        uint64_t a = 0;
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 1; x < w; ++x)
                a += (uint64_t)std::abs(p[(ptrdiff_t)y * stride + x] - p[(ptrdiff_t)y * stride + x - 1]);
        return a;
    };
    for (size_t i = 0; i < frames.size(); ++i)
    {
        Image img(frames[i], w, h);
        KemH264PpPicture pic = PictureAt((uint32_t)i);
        pic.preFilterValue = 3;
        ASSERT_EQ(KemImagePreprocess_(&pp, &img.image, &pic), (uint32_t)KEM_H264_STATUS_OK);
        EXPECT_EQ(pp.preFilterMode, 2u);
        const KemH264Picture& top = *pp.topPicture;
        const KemH264Picture& plain = pp.background[pp.reference]; // the key picture just written
        const uint64_t filtered = activity(top.y, top.lumaStride), original = activity(plain.y, plain.lumaStride);
        if (i == 0)
        {
            EXPECT_EQ(filtered, original);
            EXPECT_EQ(original, activity(img.image.planes[0].data, img.image.planes[0].storage->pitch));
        }
        else
            EXPECT_LT(filtered * 10, original * 9) << "picture " << i;
    }
    KemH264PreprocessorDestruct(&pp);
}

// The base layer's motion-estimation pyramid, built band by band with any thread count, is the
// 2:1 box reduction of the base layer, level after level.
TEST(KemH264EncPreprocessThreads, PyramidOfTheBaseLayer)
{
    const uint32_t w = 352, h = 288;
    const auto& all = Video(w, h, kStill, kMoving);
    ASSERT_EQ(all.size(), (size_t)(kStill + kMoving));
    for (uint32_t threads : {1u, 3u, 8u})
    {
        SCOPED_TRACE(threads);
        const KemH264PpSettings s = Settings(0);
        KemH264Preprocessor pp;
        ASSERT_NE(KemH264PreprocessorConstruct(&pp, w, h, 2, threads, &s, KemAllocatorGetDefault()), nullptr);
        const KemH264PpLayer& base = pp.layers[1];
        KemH264Picture* pyramid =
            KemH264PyramidAlloc(2, base.widthMbs * 8, base.heightMbs * 8, &pp.sampleAllocator);
        ASSERT_NE(pyramid, nullptr);
        KemH264PreprocessorSetHmePyramid(&pp, pyramid);
        for (size_t i = kStill - 1; i < all.size(); ++i)
        {
            Image img(all[i], w, h);
            KemH264PpPicture pic = PictureAt((uint32_t)i);
            pic.baseUsesHme = 1;
            ASSERT_EQ(KemImagePreprocess_(&pp, &img.image, &pic), (uint32_t)KEM_H264_STATUS_OK);
            const uint8_t* src = base.picture.y;
            int32_t stride = base.picture.lumaStride;
            for (KemH264Picture* level = pyramid; level != nullptr; level = level->links[KEM_H264_PYRAMID_LOWER])
            {
                std::vector<uint8_t> want((size_t)level->width * level->height);
                KemVideoDownscale2BoxC(src, stride, want.data(), (int32_t)level->width, (int32_t)level->width,
                                       (int32_t)level->height);
                for (uint32_t y = 0; y < level->height; ++y)
                    ASSERT_EQ(0, memcmp(level->y + (ptrdiff_t)y * level->lumaStride, want.data() + (size_t)y * level->width,
                                        level->width))
                        << "picture " << i << " level " << level->width << " row " << y;
                src = level->y;
                stride = level->lumaStride;
            }
        }
        KemH264PictureChainFree(pyramid, &pp.sampleAllocator);
        KemH264PreprocessorDestruct(&pp);
    }
}

// Half-sample planes of a layer's reference are computed band by band over the picture and its
// 28-sample margin, the same as one pass over the whole region.
TEST(KemH264EncPreprocessThreads, ReferenceInterpolationOverTheBands)
{
    const uint32_t w = 352, h = 288;
    const auto& all = Video(w, h, kStill, kMoving);
    ASSERT_EQ(all.size(), (size_t)(kStill + kMoving));
    std::vector<std::vector<uint8_t>> planes;
    for (uint32_t threads : {1u, 3u, 8u})
    {
        SCOPED_TRACE(threads);
        const KemH264PpSettings s = Settings(0);
        KemH264Preprocessor pp;
        ASSERT_NE(KemH264PreprocessorConstruct(&pp, w, h, 2, threads, &s, KemAllocatorGetDefault()), nullptr);
        KemH264Picture ref[2] = {};
        for (uint32_t l = 0; l < 2; ++l)
        {
            ASSERT_NE(KemH264PictureBufferAlloc(&ref[l], pp.layers[l].widthMbs * 16, pp.layers[l].heightMbs * 16, true,
                                                true, &pp.sampleAllocator),
                      nullptr);
            // A real picture as the reference: the mandelbrot frame's luma, borders extended.
            for (uint32_t y = 0; y < ref[l].height; ++y)
                for (uint32_t x = 0; x < ref[l].width; ++x)
                    ref[l].y[(ptrdiff_t)y * ref[l].lumaStride + x] = all[kStill][(size_t)(y << l) * w + (x << l)];
            KemH264PictureExtendBorders(&ref[l]);
        }
        Image img(all[kStill + 1], w, h);
        KemH264PpPicture pic = PictureAt(1);
        pic.interpolate[0] = &ref[0];
        pic.interpolate[1] = &ref[1];
        ASSERT_EQ(KemImagePreprocess_(&pp, &img.image, &pic), (uint32_t)KEM_H264_STATUS_OK);
        for (uint32_t l = 0; l < 2; ++l)
        {
            const KemH264Picture& r = ref[l];
            const int32_t m = 28, rw = (int32_t)r.width + 2 * m, rh = (int32_t)r.height + 2 * m;
            const ptrdiff_t origin = -(ptrdiff_t)m * r.lumaStride - m;
            std::vector<uint8_t> want[3];
            for (auto& p : want)
                p.assign((size_t)r.lumaStride * rh, 0);
            std::vector<int16_t> row((size_t)rw + 8);
            KemH264HalfSamplePlanesC(r.y + origin, want[0].data(), want[1].data(), want[2].data(), r.lumaStride, rw, rh,
                                     row.data() + 2);
            for (int k = 0; k < 3; ++k)
                for (int32_t y = 0; y < rh; ++y)
                    ASSERT_EQ(0, memcmp(r.halfSample[k] + origin + (ptrdiff_t)y * r.lumaStride,
                                        want[k].data() + (size_t)y * r.lumaStride, (size_t)rw))
                        << "layer " << l << " plane " << k << " row " << y - m;
            KemH264PictureBufferFree(&ref[l]);
        }
        KemH264PreprocessorDestruct(&pp);
    }
}

namespace
{
// The base layer's search state the pre-processing drives: a bordered reference (the previous
// base picture) with its levels, the search levels and the macroblock records.
struct BaseSearch
{
    KemAlignedAllocator aligned{};
    KemH264Dpb store{};
    KemH264HmeLevel hme{};
    KemH264Picture* current = nullptr; // the current picture's levels
    std::vector<KemH264MbRecord> records;
    uint32_t widthMbs, heightMbs;

    explicit BaseSearch(const KemH264PpLayer& base) : widthMbs(base.widthMbs), heightMbs(base.heightMbs)
    {
        EXPECT_TRUE(KemAlignedAllocatorConstruct(&aligned, 16, KemAllocatorGetDefault()));
        store.maxFrameNum = 16;
        EXPECT_NE(KemH264DpbConstruct(&store, 1, widthMbs * 16, heightMbs * 16, true, &aligned), nullptr);
        EXPECT_EQ(KemH264DpbAllocPyramids(&store, 2, &aligned), 0u);
        EXPECT_EQ(KemH264HmeConstruct(&hme, 2 * widthMbs, 2 * heightMbs, 2, 2, 8, 8, 2, KemAllocatorGetDefault()), 0u);
        const int32_t qps[4] = {28, 28, 28, 28};
        KemH264HmeSetQp(&hme, qps, 0);
        current = KemH264PyramidAlloc(2, widthMbs * 8, heightMbs * 8, &aligned);
        EXPECT_NE(current, nullptr);
        records.resize((size_t)widthMbs * heightMbs);
    }
    ~BaseSearch()
    {
        KemH264PictureChainFree(current, &aligned);
        KemH264HmeDestruct(&hme);
        KemH264DpbFreePyramids(&store);
        KemH264DpbDestruct(&store);
        KemAlignedAllocatorDestruct(&aligned);
    }
    KemH264Picture* Reference() { return store.pictures[0]; }
    // The picture just pre-processed becomes the next one's reference.
    void Keep(const KemH264Picture& base)
    {
        KemH264Picture* r = Reference();
        for (uint32_t y = 0; y < heightMbs * 16; ++y)
            memcpy(r->y + (ptrdiff_t)y * r->lumaStride, base.y + (ptrdiff_t)y * base.lumaStride, widthMbs * 16);
        KemH264PictureExtendBorders(r);
    }
    // The reference's levels: each the 2:1 box reduction of the one above, with the border.
    void ExpectLevelsBuilt()
    {
        const KemH264Picture* above = Reference();
        for (const KemH264Picture* l = above->links[KEM_H264_PYRAMID_LOWER]; l; l = l->links[KEM_H264_PYRAMID_LOWER])
        {
            std::vector<uint8_t> want((size_t)l->width * l->height);
            KemVideoDownscale2BoxC(above->y, above->lumaStride, want.data(), (int32_t)l->width, (int32_t)l->width,
                                   (int32_t)l->height);
            for (uint32_t y = 0; y < l->height; ++y)
            {
                const uint8_t* row = l->y + (ptrdiff_t)y * l->lumaStride;
                ASSERT_EQ(0, memcmp(row, want.data() + (size_t)y * l->width, l->width)) << l->width << " row " << y;
                ASSERT_EQ(row[-KEM_H264_PICTURE_LUMA_BORDER], row[0]);
                ASSERT_EQ(row[l->width + KEM_H264_PICTURE_LUMA_BORDER - 1], row[l->width - 1]);
            }
            const uint8_t* last = l->y + (ptrdiff_t)(l->height - 1) * l->lumaStride;
            ASSERT_EQ(0, memcmp(last + (ptrdiff_t)KEM_H264_PICTURE_LUMA_BORDER * l->lumaStride, last, l->width));
            ASSERT_EQ(0, memcmp(l->y - (ptrdiff_t)KEM_H264_PICTURE_LUMA_BORDER * l->lumaStride, l->y, l->width));
            above = l;
        }
    }
    void Attach(KemH264PpPicture* pic, uint32_t rcMethod)
    {
        pic->baseUsesHme = 1;
        pic->baseReference = pic->idr ? nullptr : Reference();
        pic->buildReferencePyramid = 1;
        pic->hme = &hme;
        pic->baseRecords = records.data();
        pic->baseRateControlMethod = rcMethod;
    }
};

// The frame with its luma inverted: nothing in it matches the frame anywhere.
std::vector<uint8_t> Negative(const std::vector<uint8_t>& f, uint32_t w, uint32_t h)
{
    std::vector<uint8_t> out = f;
    for (size_t k = 0; k < (size_t)w * h; ++k)
        out[k] = (uint8_t)(255 - out[k]);
    return out;
}

// A frame moved left by dx luma samples (the right edge repeated).
std::vector<uint8_t> Panned(const std::vector<uint8_t>& f, uint32_t w, uint32_t h, uint32_t dx)
{
    std::vector<uint8_t> out(f.size());
    size_t off = 0;
    for (int p = 0; p < 3; ++p)
    {
        const uint32_t pw = p ? w / 2 : w, ph = p ? h / 2 : h, d = p ? dx / 2 : dx;
        for (uint32_t y = 0; y < ph; ++y, off += pw)
            for (uint32_t x = 0; x < pw; ++x)
                out[off + x] = f[off + std::min(x + d, pw - 1)];
    }
    return out;
}
} // namespace

// Window sharing with the base layer's hierarchical search: the motion cost of the cut to new
// content is a normal scene change (the search finds partial matches), that of the negative
// picture a strong one; a pan is followed by the search; without motion-cost rate control the
// SAD sum is 0 so only the background rule reports the cut. The co-located SADs are the base
// blocks' SADs against the reference. 1, 2 and 8 threads give the same decisions (the sums
// differ a little: like the slices the bands are coded in, the search takes no predictor from
// another band).
TEST(KemH264EncPreprocessThreads, MotionCostSceneChange)
{
    const uint32_t w = 352, h = 288;
    const auto& all = Video(w, h, kStill, kMoving);
    ASSERT_EQ(all.size(), (size_t)(kStill + kMoving));
    const std::vector<uint8_t> negative = Negative(all[0], w, h);
    enum Cut
    {
        NewContent,
        Inverted,
        Pan
    };
    struct Case
    {
        const char* name;
        Cut cut;
        uint32_t rcMethod;
        const char* changes; // per picture: 3 still ones, then the cut
    } cases[] = {{"new content", NewContent, 2, "1001"},
                 {"negative", Inverted, 2, "1002"},
                 {"pan", Pan, 3, "1001"},
                 {"new content without motion cost", NewContent, 1, "1001"}};
    for (const Case& c : cases)
    {
        std::vector<std::vector<uint8_t>> frames(all.begin() + kStill - 3, all.begin() + kStill);
        frames.push_back(c.cut == Pan ? Panned(all[0], w, h, 8) : c.cut == Inverted ? negative : all[kStill]);
        std::vector<std::string> runs;
        for (uint32_t threads : {1u, 2u, 8u})
        {
            SCOPED_TRACE(testing::Message() << c.name << ", threads " << threads);
            const KemH264PpSettings s = Settings(1);
            KemH264Preprocessor pp;
            ASSERT_NE(KemH264PreprocessorConstruct(&pp, w, h, 2, threads, &s, KemAllocatorGetDefault()), nullptr);
            const KemH264PpLayer& base = pp.layers[1];
            const uint64_t baseMbs = base.widthMbs * base.heightMbs;
            {
                BaseSearch search(base);
                KemH264PreprocessorSetHmePyramid(&pp, search.current);
                std::string changes;
                uint64_t colocated = 0;
                for (size_t i = 0; i < frames.size(); ++i)
                {
                    Image img(frames[i], w, h);
                    KemH264PpPicture pic = PictureAt((uint32_t)i);
                    search.Attach(&pic, c.rcMethod);
                    ASSERT_EQ(KemImagePreprocess_(&pp, &img.image, &pic), (uint32_t)KEM_H264_STATUS_OK);
                    changes += (char)('0' + pp.sceneChange);
                    if (i > 0)
                        search.ExpectLevelsBuilt();
                    colocated = 0;
                    const KemH264Picture* ref = search.Reference();
                    for (uint32_t mb = 0; mb < baseMbs; ++mb)
                    {
                        const uint32_t x = mb % base.widthMbs * 16, y = mb / base.widthMbs * 16;
                        uint32_t want = 0;
                        for (uint32_t k = 0; i > 0 && k < 256; ++k)
                            want += (uint32_t)std::abs(
                                base.picture.y[(ptrdiff_t)(y + k / 16) * base.picture.lumaStride + x + k % 16] -
                                ref->y[(ptrdiff_t)(y + k / 16) * ref->lumaStride + x + k % 16]);
                        ASSERT_EQ(pp.colocatedSad[mb], want) << "picture " << i << " block " << mb;
                        colocated += want;
                    }
                    if (c.rcMethod < 2 || i == 0)
                    {
                        EXPECT_EQ(pp.sadSum, 0u) << "picture " << i;
                    }
                    else
                    {
                        EXPECT_LE(pp.sadSum, colocated) << "picture " << i;
                    }
                    if (i + 1 < frames.size())
                    {
                        EXPECT_LT(pp.sadSum, 2048 * baseMbs) << "still picture " << i;
                    }
                    search.Keep(base.picture);
                }
                if (c.cut == Pan)
                {
                    EXPECT_LT(pp.sadSum * 3, colocated) << "the search follows the pan";
                }
                else if (c.cut == NewContent && c.rcMethod >= 2)
                {
                    EXPECT_TRUE(pp.sadSum > 2048 * baseMbs && pp.sadSum <= 8192 * baseMbs) << pp.sadSum;
                }
                else if (c.cut == Inverted)
                {
                    EXPECT_GT(pp.sadSum, 8192 * baseMbs);
                }
                EXPECT_EQ(changes, c.changes);
                runs.push_back(changes);
            }
            KemH264PreprocessorDestruct(&pp);
        }
        for (size_t r = 1; r < runs.size(); ++r)
            EXPECT_EQ(runs[r], runs[0]) << c.name << " run " << r;
    }
}

// The encoder prepares each picture through its pre-processor (its input picture then shows the
// pre-processed top layer). In window sharing a cut on a non-key picture after more than five
// key pictures turns it into a key picture in every layer, with intra slices for a strong
// change; after five key pictures the picture stays as it is and no layer is flagged.
TEST(KemH264EncPreprocessThreads, EncoderPreparesPicturesAndConvertsAtASceneChange)
{
    ASSERT_TRUE(KemH264EncoderInitialize());
    const uint32_t w = 352, h = 288;
    const auto& all = Video(w, h, kStill, kMoving);
    ASSERT_EQ(all.size(), (size_t)(kStill + kMoving));
    const std::vector<uint8_t> negative = Negative(all[0], w, h);
    struct Case
    {
        const char* name;
        int keyPictures; // the IDR included
        bool strong;
        bool converted;
    } cases[] = {{"strong after six key pictures", 7, true, true},
                 {"normal after six key pictures", 7, false, true},
                 {"strong after five key pictures", 6, true, false}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        KemTestAllocator alloc;
        KemH264EncCfg cfg;
        KemH264EncCfgConstructDefault(&cfg);
        cfg.width = w;
        cfg.height = h;
        cfg.maxNumThreads = 2;
        cfg.windowSharingMode = 1;
        KemH264EncSLyrCfg layers[2];
        for (auto& l : layers)
            KemH264EncSLyrCfgConstructDefault(&l);
        const KemH264EncSLyrCfg* list[3] = {&layers[0], &layers[1], nullptr};
        KemH264Encoder enc;
        ASSERT_NE(KemH264EncoderConstruct(&enc, &cfg, list, alloc.get()), nullptr);
        KemH264EncLayer* base = enc.layers[0];
        ASSERT_NE(enc.preprocessor, nullptr);
        ASSERT_TRUE(base->data.hasPyramid) << "the base layer searches hierarchically by default";
        KemH264Picture* reference = base->data.dpb.pictures[0];
        const KemH264PpLayer& ppBase = enc.preprocessor->layers[enc.preprocessor->numLayers - 1];
        uint8_t tl0[2] = {};
        for (int i = 0; i <= c.keyPictures; ++i)
        {
            const bool cut = i == c.keyPictures;
            Image img(cut ? (c.strong ? negative : all[kStill]) : all[0], w, h);
            KemH264PpPicture pic{};
            pic.baseKind = cut ? 2 : 0;
            pic.temporalId = cut ? 2 : 0;
            pic.idr = i == 0;
            pic.picturesSinceIdr = pic.layerPictureCount = (uint32_t)i;
            pic.baseLayerCoded = i > 0;
            pic.baseReference = i > 0 ? reference : nullptr;
            pic.buildReferencePyramid = 1;
            for (uint32_t l = 0; l < 2; ++l)
            {
                enc.layers[l]->temporalId = (uint8_t)pic.temporalId;
                tl0[l] = enc.layers[l]->tl0PicIdx;
            }
            KemMutexLock(&enc.lock);
            const uint32_t st = KemH264EncoderPreparePicture_(&enc, &img.image, &pic);
            KemMutexUnlock(&enc.lock);
            ASSERT_EQ(st, (uint32_t)KEM_H264_STATUS_OK) << "picture " << i;
            EXPECT_EQ(enc.inputPicture.y, enc.preprocessor->topPicture->y);
            // The reconstruction of this picture is the next one's reference.
            for (uint32_t y = 0; y < ppBase.heightMbs * 16; ++y)
                memcpy(reference->y + (ptrdiff_t)y * reference->lumaStride,
                       ppBase.picture.y + (ptrdiff_t)y * ppBase.picture.lumaStride, ppBase.widthMbs * 16);
            KemH264PictureExtendBorders(reference);
            if (!cut && i > 0)
            {
                EXPECT_EQ(enc.preprocessor->sceneChange, 0u) << "still picture " << i;
            }
        }
        EXPECT_EQ(enc.preprocessor->sceneChange, c.strong ? 2u : 1u);
        for (uint32_t l = 0; l < 2; ++l)
        {
            const KemH264EncLayer* layer = enc.layers[l];
            SCOPED_TRACE(l);
            EXPECT_EQ(layer->sceneChange, c.converted ? 1 : 0);
            EXPECT_EQ(layer->temporalId, c.converted ? 0 : 2);
            EXPECT_EQ(layer->tl0PicIdx, (uint8_t)(tl0[l] + (c.converted ? 1 : 0)));
            EXPECT_EQ(layer->pictureType, c.converted ? 1 : 0);
            EXPECT_EQ(layer->sliceType, c.converted && c.strong ? (l == 0 ? 2 : 12) : 0);
            EXPECT_EQ(layer->keyPictureCount, c.converted ? 0u : (uint32_t)c.keyPictures - 1);
        }
        KemH264EncoderDestruct(&enc);
        KemH264EncCfgDestruct(&cfg);
        for (auto& l : layers)
            KemH264EncSLyrCfgDestruct(&l);
        EXPECT_EQ(alloc.LiveBlocks(), 0u);
    }
    KemH264EncoderUninitialize();
}
