// Hierarchical motion estimation: level set-up and its failure paths, the search on testsrc2
// pictures shifted by known amounts, and slice threads searching their ranges at once.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "H264/encoder/KemH264Hme.h"
#include "H264/common/tests/KemH264TraceHeaders.h"
#include "Os/testing/KemTestAllocator.h"
#include "Video/KemVideoKernelTable.h"

namespace
{
// Checks motion search over a pyramid of halved pictures by giving it a current picture that is
// the reference moved by a known shift. The fixture's Build makes both pyramids from one large
// source plane, and Frame bundles them with the macroblock records and flags. A level chain is
// then constructed and given its QPs, KemH264HmeSearch runs over inclusive macroblock ranges, and
// KemH264HmeFinish turns the found vectors into records. Finish needs the results of Search, so it
// comes second for the whole picture. Allocations go through a test allocator that can be made to
// fail, and the teardown expects no block left.
constexpr uint32_t kW = 352, kH = 288, kMbW = kW / 16, kMbH = kH / 16, kMargin = 32;
// The margin bounds the shifts: a crop moved by up to 31 samples, plus the one extra sample
// FlatQuadrant reads, stays inside the 416 x 352 plane.
constexpr uint32_t kBigW = kW + 2 * kMargin, kBigH = kH + 2 * kMargin;

// One testsrc2 luma plane larger than the picture, so shifted crops have real content.
const std::vector<uint8_t>& Source()
{
    // Filled on first use and kept for later tests. If ffmpeg fails the plane stays empty, which
    // the size check in Build reports, and the next call tries again. The filling has no lock, so
    // it belongs on the test thread and not in workers.
    static std::vector<uint8_t> plane;
    if (plane.empty())
    {
        // The process id keeps test processes that run at the same time from sharing a file.
        std::string file = ::testing::TempDir() + "kem-h264-hme-" + std::to_string(getpid()) + ".gray";
        if (kemtrace::Run("ffmpeg -v error -nostdin -y -f lavfi -i testsrc2=size=" + std::to_string(kBigW) + "x" +
                          std::to_string(kBigH) + ":rate=30 -frames:v 1 -pix_fmt gray -f rawvideo " + file) == 0)
        {
            std::string bytes = kemtrace::ReadFile(file);
            plane.assign(bytes.begin(), bytes.end());
        }
        unlink(file.c_str());
    }
    return plane;
}

// Owns the pictures and the allocator they come from. A test that frees pictures itself must reset
// current and store, or TearDown would free them a second time.
struct KemH264Hme : ::testing::Test
{
    KemTestAllocator parent;
    KemAlignedAllocator aligned{};
    KemH264Dpb store{};
    KemH264Picture* current = nullptr;
    std::vector<KemH264MbRecord> records = std::vector<KemH264MbRecord>(kMbW * kMbH);
    std::vector<uint8_t> flags = std::vector<uint8_t>(kMbW * kMbH);
    uint32_t levels = 1;

    void SetUp() override { ASSERT_TRUE(KemAlignedAllocatorConstruct(&aligned, 16, parent.get())); }
    // Frees in reverse order of creation: the pyramids hang from the store's pictures, so they go
    // before the store, and the aligned allocator goes last because the frees pass through it.
    // Tests that build no pictures leave current and store.pictures null.
    void TearDown() override
    {
        KemH264PictureChainFree(current, &aligned);
        if (store.pictures)
        {
            KemH264DpbFreePyramids(&store);
            KemH264DpbDestruct(&store);
        }
        KemAlignedAllocatorDestruct(&aligned);
        EXPECT_EQ(parent.LiveBlocks(), 0u);
    }

    // The destination sets the size, so the source must hold twice its width and height.
    static void Downscale(const uint8_t* src, int32_t srcStride, KemH264Picture* dst)
    {
        KemVideoKernels.downscale2Box(src, srcStride, dst->y, dst->lumaStride, (int32_t)dst->width,
                                      (int32_t)dst->height);
    }

    // Reference = the source at the margin, current = the source moved by (sx, sy), so that
    // the current picture at x shows the reference at x + s.
    void Build(uint32_t count, int32_t sx, int32_t sy)
    {
        levels = count;
        const std::vector<uint8_t>& src = Source();
        // Fails here when the source picture could not be made, before anything reads from it.
        ASSERT_EQ(src.size(), (size_t)kBigW * kBigH);
        store.mode = 0;
        store.maxFrameNum = 16;
        ASSERT_TRUE(KemH264DpbConstruct(&store, 1, kW, kH, true, &aligned));
        ASSERT_EQ(KemH264DpbAllocPyramids(&store, count, &aligned), 0u);
        KemH264Picture* ref = store.pictures[0];
        // Origin of the unshifted crop, 32 rows down and 32 samples in. The reference's own
        // full-size plane is never filled here; the pyramid is made straight from the source.
        const uint8_t* refOrigin = src.data() + kMargin * kBigW + kMargin;
        KemH264Picture* level = ref->links[KEM_H264_PYRAMID_LOWER];
        Downscale(refOrigin, kBigW, level);
        // Runs from the largest level to the smallest because each is scaled from the one above
        // it, which must be complete by then.
        for (KemH264Picture* p = level; p; p = p->links[KEM_H264_PYRAMID_LOWER])
        {
            if (p != level)
                Downscale(p->links[KEM_H264_PYRAMID_HIGHER]->y, p->links[KEM_H264_PYRAMID_HIGHER]->lumaStride, p);
            // Vectors may point beyond the picture edge, so the samples there must be filled once
            // the level has its content.
            KemH264PictureExtendBorders(p);
        }
        // This chain starts at half size, so its head is already the first searched level. The
        // reference chain has the full-size picture in front of the same number of levels.
        current = KemH264PyramidAlloc(count, kW / 2, kH / 2, &aligned);
        ASSERT_NE(current, nullptr);
        // The cast keeps the product signed: for a shift of (8, -4) the offset is -4 * 416 + 8 =
        // -1656, where unsigned arithmetic would give a huge positive one.
        Downscale(refOrigin + sy * (int32_t)kBigW + sx, kBigW, current);
        for (KemH264Picture* p = current->links[KEM_H264_PYRAMID_LOWER]; p; p = p->links[KEM_H264_PYRAMID_LOWER])
            Downscale(p->links[KEM_H264_PYRAMID_HIGHER]->y, p->links[KEM_H264_PYRAMID_HIGHER]->lumaStride, p);
    }

    // Holds pointers into the fixture, so records and flags must not be resized while a frame is
    // in use.
    KemH264HmeFrame Frame()
    {
        return KemH264HmeFrame{current, store.pictures[0], records.data(), flags.data(), 1, kMbW};
    }
};

// Macroblocks whose content gives no unique match: flat ones, and those whose shifted
// source lies partly outside the reference picture.
void MarkStatic(std::vector<uint8_t>& flags, int32_t sx, int32_t sy)
{
    const std::vector<uint8_t>& src = Source();
    for (uint32_t my = 0; my < kMbH; ++my)
        for (uint32_t mx = 0; mx < kMbW; ++mx)
        {
            int32_t x0 = (int32_t)mx * 16 + sx, y0 = (int32_t)my * 16 + sy;
            // Asks for 8 samples of room inside the reference. With sx = 8 the last column starts
            // at 336 + 8 = 344 and ends at 360, beyond 344, so it is marked.
            bool outside = x0 < 8 || y0 < 8 || x0 + 16 > (int32_t)kW - 8 || y0 + 16 > (int32_t)kH - 8;
            uint8_t lo = 255, hi = 0;
            for (int y = 0; y < 16; ++y)
                for (int x = 0; x < 16; ++x)
                {
                    // x0 and y0 can be negative. Added to the unsigned margin they wrap back to a
                    // valid index, for example 32 - 16 = 16.
                    uint8_t v = src[(kMargin + y0 + y) * kBigW + kMargin + x0 + x];
                    lo = v < lo ? v : lo;
                    hi = v > hi ? v : hi;
                }
            // Reads as (outside or low contrast) ? 7 : 0. A macroblock flagged 7 is expected to
            // come out as 16x16 with zero vectors.
            flags[my * kMbW + mx] = outside || hi - lo < 48 ? 7 : 0;
        }
}

// A quadrant whose content does not change along one direction (flat, or bars) fits a
// vector moved along it as well as the shift.
bool FlatQuadrant(uint32_t mb, int q, int32_t sx, int32_t sy)
{
    const std::vector<uint8_t>& src = Source();
    // Quadrants count row by row: macroblock 23 is column 1 of row 1, and its quadrant 2 starts at
    // (16, 24) before the shift.
    int32_t x0 = (int32_t)(mb % kMbW) * 16 + 8 * (q % 2) + sx, y0 = (int32_t)(mb / kMbW) * 16 + 8 * (q / 2) + sy;
    auto at = [&](int x, int y) { return (int)src[(kMargin + y0 + y) * kBigW + kMargin + x0 + x]; };
    int across = 0, down = 0;
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
        {
            across += abs(at(x + 1, y) - at(x, y));
            down += abs(at(x, y + 1) - at(x, y));
        }
    // Both sums run over 64 neighbour differences, so 200 is about 3 per sample. Vertical bars
    // give a large sum across but 0 down, and count as flat.
    return across < 200 || down < 200;
}
} // namespace

TEST_F(KemH264Hme, LevelsGridAndLimits)
{
    KemH264HmeLevel l0;
    // 44 x 36 blocks are the 8x8 quadrants of a 352 x 288 picture. A block is 4x4 samples on its
    // own level, and the coarser level has half as many each way.
    ASSERT_EQ(KemH264HmeConstruct(&l0, 44, 36, 2, 3, 8, 4, 2, parent.get()), 0u);
    ASSERT_NE(l0.coarser, nullptr);
    KemH264HmeLevel* l1 = l0.coarser;
    EXPECT_EQ(l1->width, 22u);
    EXPECT_EQ(l1->height, 18u);
    EXPECT_EQ(l1->scale, 4);
    EXPECT_EQ(l0.scale, 2);
    EXPECT_EQ(l0.stepX, 1u) << "steps and ranges only on the last level";
    EXPECT_EQ(l0.rangeX, 0);
    EXPECT_EQ(l1->stepY, 3u);
    EXPECT_EQ(l1->rangeX, 8);
    // A block is on the grid when its column divides by the X step 2 and its row by the Y step 3.
    // Index 22 is row 1, column 0, and so is off it.
    EXPECT_EQ(l1->onGrid[0], 1);
    EXPECT_EQ(l1->onGrid[1], 0);
    EXPECT_EQ(l1->onGrid[2], 1);
    EXPECT_EQ(l1->onGrid[22], 0);
    EXPECT_EQ(l1->onGrid[3 * 22 + 4], 1);
    uint32_t i = 5 * 22 + 21; // column 21, row 5
    // Limits are in samples of the level and let a block go 16 beyond the edge. Column 21 starts
    // at sample 84, so it may move from -100 to +20, and row 5 from -36 to +68.
    EXPECT_EQ(l1->minX[i], -4 * 21 - 16);
    EXPECT_EQ(l1->maxX[i], 4 * (22 - 21) + 16);
    EXPECT_EQ(l1->minY[i], -4 * 5 - 16);
    EXPECT_EQ(l1->maxY[i], 4 * (18 - 5) + 16);

    // Back to one level and forward to two: the level is rebuilt, level 0 keeps its arrays.
    KemH264Mv* keep = l0.vectors;
    // With one level left, level 0 is itself the last one and takes the range that the coarser
    // level had.
    ASSERT_EQ(KemH264HmeReconfigure(&l0, 1, 1, 4, 4, 1), 0u);
    EXPECT_EQ(l0.coarser, nullptr);
    EXPECT_EQ(l0.rangeX, 4);
    ASSERT_EQ(KemH264HmeReconfigure(&l0, 2, 2, 4, 4, 2), 0u);
    EXPECT_EQ(l0.vectors, keep);
    int32_t qps[4] = {20, 30, 40, 50};
    // Called on level 0 but checked on the coarser one: the setting passes down the chain.
    KemH264HmeSetQp(&l0, qps, 1);
    EXPECT_EQ(l0.coarser->qp, 50) << "kind 1 takes the QP of kind 3";
    EXPECT_EQ(l0.coarser->lambda, KemH264LambdaForQp(50));
    EXPECT_EQ(KemH264LambdaForQp(17), 1u);
    EXPECT_EQ(KemH264LambdaForQp(51), 58u);
    KemH264HmeDestruct(&l0);

    KemH264HmeLevel bad;
    // A step of 0 and a level count of 0 are refused. Neither failed level is destructed, and the
    // teardown still expects no live block.
    EXPECT_EQ(KemH264HmeConstruct(&bad, 4, 4, 0, 1, 0, 0, 1, parent.get()),
              (uint32_t)KEM_H264_STATUS_INVALID_HME_PARAMETERS);
    EXPECT_EQ(KemH264HmeConstruct(&bad, 4, 4, 1, 1, 0, 0, 0, parent.get()),
              (uint32_t)KEM_H264_STATUS_INVALID_HME_PARAMETERS);
    for (uint64_t n = 1; n <= 15; ++n)
    {
        // Makes the n-th allocation fail, so every n checks the clean-up of a different half-built
        // chain. The 0 afterwards switches the failing off.
        parent.FailAt(n);
        KemH264HmeLevel f;
        uint32_t st = KemH264HmeConstruct(&f, 8, 8, 1, 1, 2, 2, 2, parent.get());
        parent.FailAt(0);
        EXPECT_EQ(st, (uint32_t)KEM_H264_STATUS_NO_MEMORY) << n;
        EXPECT_EQ(parent.LiveBlocks(), 0u) << n;
    }
}

TEST_F(KemH264Hme, PictureChainsAndTheirFailures)
{
    KemH264Picture* chain = KemH264PyramidAlloc(3, 176, 144, &aligned);
    ASSERT_NE(chain, nullptr);
    KemH264Picture* last = chain->links[KEM_H264_PYRAMID_LOWER]->links[KEM_H264_PYRAMID_LOWER];
    EXPECT_EQ(last->width, 44u);
    EXPECT_EQ(last->height, 36u);
    // Freeing starts at the smallest picture, so it has to find its way up to the head as well.
    KemH264PictureChainFree(last, &aligned); // from any member
    EXPECT_EQ(parent.LiveBlocks(), 0u);
    for (uint64_t n = 1; n <= 12; ++n)
    {
        parent.FailAt(n);
        EXPECT_EQ(KemH264PyramidAlloc(3, 64, 64, &aligned), nullptr) << n;
        parent.FailAt(0);
        EXPECT_EQ(parent.LiveBlocks(), 0u) << n;
    }

    store.mode = 0;
    store.maxFrameNum = 16;
    ASSERT_TRUE(KemH264DpbConstruct(&store, 2, 64, 64, true, &aligned));
    // The store itself stays allocated here, so leaks are measured against this count and not
    // against 0.
    size_t before = parent.LiveBlocks();
    uint64_t start = parent.Allocations();
    ASSERT_EQ(KemH264DpbAllocPyramids(&store, 2, &aligned), 0u);
    // The measured number bounds the failure loop below, which therefore follows any change in how
    // much is allocated.
    uint64_t total = parent.Allocations() - start;
    EXPECT_EQ(store.sparePicture->links[KEM_H264_PYRAMID_LOWER], nullptr);
    KemH264DpbFreePyramids(&store);
    EXPECT_EQ(parent.LiveBlocks(), before);
    for (uint64_t n = 1; n <= total; n += 3)
    {
        parent.FailAt(n);
        EXPECT_EQ(KemH264DpbAllocPyramids(&store, 2, &aligned), (uint32_t)KEM_H264_STATUS_NO_MEMORY) << n;
        parent.FailAt(0);
        // A failed call must leave the store as it was, since the next round allocates on it
        // again.
        EXPECT_EQ(parent.LiveBlocks(), before) << n;
    }
}

TEST_F(KemH264Hme, ShiftedPicturesGiveTheShiftToEveryMovingQuadrant)
{
    struct Case
    {
        uint32_t levels, step;
        int32_t range;
        int32_t sx, sy;
    };
    // Each shift is a multiple of 2^levels, so it stays a whole number of samples on the coarsest
    // level, and lies within range * 2^levels. For 4 levels and range 2, a shift of 16 is 1 sample
    // there and the reach is 32.
    const Case cases[] = {
        {1, 1, 8, 8, -4},
        {1, 2, 8, -12, 8},
        {2, 1, 4, 4, 12},
        {2, 2, 4, -8, -8},
        {1, 3, 10, 16, 0},
        // Deeper chains: the coarsest level is searched, every level between is projected.
        {3, 1, 3, 8, -16},
        {3, 2, 3, -16, 8},
        {4, 1, 2, 16, 16},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.levels) + " levels, step " + std::to_string(c.step) + ", shift " +
                     std::to_string(c.sx) + "," + std::to_string(c.sy));
        Build(c.levels, c.sx, c.sy);
        MarkStatic(flags, c.sx, c.sy);
        KemH264HmeLevel l0;
        ASSERT_EQ(
            KemH264HmeConstruct(&l0, 2 * kMbW, 2 * kMbH, c.step, c.step, c.range, c.range, c.levels, parent.get()), 0u);
        int32_t qps[4] = {12, 12, 12, 12}; // a light rate term: the shift is found where the content allows
        KemH264HmeSetQp(&l0, qps, 0);
        KemH264HmeFrame frame = Frame();
        KemH264HmeSearch(&l0, &frame, 0, kMbW * kMbH - 1);
        // Fills in the blocks between grid points, carries vectors to the finer levels and writes
        // the records.
        KemH264HmeFinish(&l0, &frame, 0, kMbW * kMbH - 1);
        uint32_t moving = 0, wrong = 0;
        for (uint32_t mb = 0; mb < kMbW * kMbH; ++mb)
        {
            const KemH264MbRecord& r = records[mb];
            if (flags[mb] == 7)
            {
                EXPECT_EQ(r.mbTypeCode, KemH264PMbType16x16);
                for (const KemH264Mv& v : r.vectors)
                    EXPECT_TRUE(v.x == 0 && v.y == 0);
                continue;
            }
            EXPECT_EQ(r.mbTypeCode, KemH264PMbType8x8);
            for (int q = 0; q < 4; ++q)
            {
                if (FlatQuadrant(mb, q, c.sx, c.sy))
                    continue; // any vector fits it as well as the shift
                ++moving;
                // Index 4 * q is the first vector of quadrant q, and records count quarter
                // samples: a shift of 8 must read 32.
                if (r.vectors[4 * q].x != 4 * c.sx || r.vectors[4 * q].y != 4 * c.sy)
                    ++wrong;
            }
        }
        // Guards against an empty success, in which nearly everything was marked static or flat
        // and nothing was compared.
        EXPECT_GT(moving, 60u); // the pictures do show motion to find
        EXPECT_EQ(wrong, 0u) << "of " << moving;
        KemH264HmeDestruct(&l0);
        KemH264PictureChainFree(current, &aligned);
        current = nullptr;
        KemH264DpbFreePyramids(&store);
        KemH264DpbDestruct(&store);
        store = KemH264Dpb{};
        // Cleared so that a record the next case fails to write cannot pass with this case's
        // vectors.
        records.assign(records.size(), KemH264MbRecord{});
    }
}

TEST_F(KemH264Hme, SliceThreadsSearchingAtOnceGiveTheSequentialResult)
{
    struct Case
    {
        uint32_t levels, threads;
        int32_t sx, sy;
    };
    // Ranges split rows anywhere, so coarse blocks straddle two ranges.
    for (const Case& c : {Case{1, 2, 6, -10}, Case{1, 4, 6, -10}, Case{3, 2, 8, -16}, Case{3, 4, -16, 8}})
    {
        uint32_t threads = c.threads;
        SCOPED_TRACE(std::to_string(c.levels) + " levels, " + std::to_string(threads) + " threads");
        Build(c.levels, c.sx, c.sy);
        MarkStatic(flags, c.sx, c.sy);
        std::vector<std::pair<uint32_t, uint32_t>> ranges;
        uint32_t total = kMbW * kMbH;
        // The ends are inclusive. Four threads over 396 macroblocks get 0-98, 99-197, 198-296 and
        // 297-395, and 99 lies in the middle of row 4.
        for (uint32_t t = 0; t < threads; ++t)
            ranges.emplace_back(total * t / threads, total * (t + 1) / threads - 1);
        int32_t qps[4] = {30, 30, 30, 30};

        KemH264HmeLevel seq, par;
        ASSERT_EQ(KemH264HmeConstruct(&seq, 2 * kMbW, 2 * kMbH, 2, 2, 6, 6, c.levels, parent.get()), 0u);
        ASSERT_EQ(KemH264HmeConstruct(&par, 2 * kMbW, 2 * kMbH, 2, 2, 6, 6, c.levels, parent.get()), 0u);
        KemH264HmeSetQp(&seq, qps, 0);
        KemH264HmeSetQp(&par, qps, 0);
        std::vector<KemH264MbRecord> seqRecords(total), parRecords(total);
        // Both frames share the pictures and flags; separate record arrays keep the two results
        // apart for comparison.
        KemH264HmeFrame seqFrame = Frame(), parFrame = Frame();
        seqFrame.records = seqRecords.data();
        parFrame.records = parRecords.data();

        for (auto& r : ranges)
            KemH264HmeSearch(&seq, &seqFrame, r.first, r.second);
        for (auto& r : ranges)
            KemH264HmeFinish(&seq, &seqFrame, r.first, r.second);

        std::vector<std::thread> workers;
        for (auto& r : ranges)
            workers.emplace_back([&, r] { KemH264HmeSearch(&par, &parFrame, r.first, r.second); });
        // A coarse block shared by two ranges is searched by one thread and used by both, so the
        // searches must all have ended before any finish starts.
        for (auto& w : workers)
            w.join();
        // The joined threads must leave the list, because joining them again in the second loop
        // would throw.
        workers.clear();
        for (auto& r : ranges)
            workers.emplace_back([&, r] { KemH264HmeFinish(&par, &parFrame, r.first, r.second); });
        for (auto& w : workers)
            w.join();

        EXPECT_EQ(0, memcmp(seq.vectors, par.vectors, seq.count * sizeof(KemH264Mv)));
        EXPECT_EQ(0, memcmp(seqRecords.data(), parRecords.data(), total * sizeof(KemH264MbRecord)));
        // Compares the coarser levels too; with a single level the loop has nothing to do.
        for (KemH264HmeLevel *a = seq.coarser, *b = par.coarser; a && b; a = a->coarser, b = b->coarser)
            EXPECT_EQ(0, memcmp(a->vectors, b->vectors, a->count * sizeof(KemH264Mv))) << "level " << a->levelIndex;
        KemH264HmeDestruct(&seq);
        KemH264HmeDestruct(&par);
        KemH264PictureChainFree(current, &aligned);
        current = nullptr;
        KemH264DpbFreePyramids(&store);
        KemH264DpbDestruct(&store);
        store = KemH264Dpb{};
    }
}

TEST_F(KemH264Hme, ExcludedBlocksAndFullGrid)
{
    Build(1, 8, 8);
    flags.assign(flags.size(), 0);
    KemH264HmeLevel l0;
    ASSERT_EQ(KemH264HmeConstruct(&l0, 2 * kMbW, 2 * kMbH, 1, 1, 8, 8, 1, parent.get()), 0u);
    int32_t qps[4] = {26, 26, 26, 26};
    KemH264HmeSetQp(&l0, qps, 0);
    uint32_t excludedBlock = 10 * l0.width + 10;
    // Set after construction and before the search, which has to see it.
    l0.excluded[excludedBlock] = 1;
    KemH264HmeFrame frame = Frame();
    KemH264HmeSearch(&l0, &frame, 0, kMbW * kMbH - 1);
    std::vector<KemH264Mv> searched(l0.vectors, l0.vectors + l0.count);
    KemH264HmeFinish(&l0, &frame, 0, kMbW * kMbH - 1);
    EXPECT_EQ(0, memcmp(searched.data(), l0.vectors, l0.count * sizeof(KemH264Mv)))
        << "with every block on the grid the fill changes nothing";
    // The neighbours' content moves by (8, 8), which is (4, 4) on this half-size level, so a zero
    // here shows that the block was left out.
    EXPECT_EQ(l0.vectors[excludedBlock].x, 0);
    EXPECT_EQ(l0.vectors[excludedBlock].y, 0);
    KemH264HmeDestruct(&l0);
}

// Below the searched level every level takes its coarser block's vector doubled, clamped to the
// block's reach beyond the picture edge; an excluded block keeps (0, 0).
TEST_F(KemH264Hme, FinerLevelsTakeTheCoarserVectorClampedAndExcludedStayZero)
{
    Build(3, 0, 0);
    flags.assign(flags.size(), 0);
    KemH264HmeLevel l0;
    // The range can be 0 because the vectors under test are put in by hand after the search.
    ASSERT_EQ(KemH264HmeConstruct(&l0, 2 * kMbW, 2 * kMbH, 1, 1, 0, 0, 3, parent.get()), 0u);
    KemH264HmeLevel *l1 = l0.coarser, *l2 = l1->coarser;
    KemH264HmeFrame frame = Frame();
    KemH264HmeSearch(&l0, &frame, 0, kMbW * kMbH - 1);
    // Vectors as a search might leave them: one far beyond the left edge, one inside.
    l2->vectors[0] = KemH264Mv{-12, 3};
    l2->vectors[1] = KemH264Mv{2, -1};
    l1->excluded[1 * l1->width + 0] = 1; // below block 0 of level 2, second row
    KemH264HmeFinish(&l0, &frame, 0, kMbW * kMbH - 1);
    struct Expect
    {
        uint32_t bx, by;
        int16_t x, y;
    };
    // Level-1 block (0, 0) may reach 16 samples left of the edge; block (1, 0) 20.
    for (const Expect& e : {Expect{0, 0, -16, 6}, Expect{1, 0, -20, 6}, Expect{0, 1, 0, 0}, Expect{1, 1, -20, 6},
                            Expect{2, 0, 4, -2}, Expect{3, 1, 4, -2}})
    {
        // The source is block (bx / 2, by / 2) of level 2. Block (1, 0) doubles -12 to -24 and is
        // held at -20, while block (2, 0) takes (2, -1) and gets (4, -2) unclamped.
        KemH264Mv v = l1->vectors[e.by * l1->width + e.bx];
        EXPECT_EQ(v.x, e.x) << e.bx << "," << e.by;
        EXPECT_EQ(v.y, e.y) << e.bx << "," << e.by;
    }
    // The -16 of level 1 becomes -32 at half size, which is -64 full-size samples or -256 quarter
    // samples.
    EXPECT_EQ(records[0].vectors[0].x, 8 * 2 * -16); // level 0 doubles level 1, records take eight times
    // Macroblock 22 is column 0 of row 1, right below the excluded level-1 block, and vector 12
    // opens its quadrant 3.
    EXPECT_EQ(records[kMbW].vectors[12].x, 0);
    KemH264HmeDestruct(&l0);
}

// Storing a picture clears the pyramid-in-use byte down its reference chain and nowhere else.
TEST_F(KemH264Hme, StoringAPictureReleasesItsPyramid)
{
    store.mode = 0;
    store.maxFrameNum = 16;
    ASSERT_TRUE(KemH264DpbConstruct(&store, 2, 64, 64, true, &aligned));
    ASSERT_EQ(KemH264DpbAllocPyramids(&store, 3, &aligned), 0u);
    // Marks the pyramids of both pictures, so that clearing too much shows as well as clearing too
    // little.
    for (uint32_t i = 0; i < 2; ++i)
        for (KemH264Picture* p = store.pictures[i]->links[KEM_H264_PYRAMID_LOWER]; p;
             p = p->links[KEM_H264_PYRAMID_LOWER])
            p->pyramidInUse = 1;
    KemH264Picture* stored = store.pictures[0];
    stored->frameNum = 0;
    EXPECT_EQ(KemH264DpbStorePicture(&store, stored), 0u);
    uint32_t levels = 0;
    for (KemH264Picture* p = stored; p; p = p->links[KEM_H264_PYRAMID_LOWER], ++levels)
        EXPECT_EQ(p->pyramidInUse, 0) << "level " << levels;
    // Three pyramid levels and the stored picture itself, which proves that the loop reached the
    // end of the chain.
    EXPECT_EQ(levels, 4u);
    for (KemH264Picture* p = store.pictures[1]->links[KEM_H264_PYRAMID_LOWER]; p; p = p->links[KEM_H264_PYRAMID_LOWER])
        EXPECT_EQ(p->pyramidInUse, 1);
}
