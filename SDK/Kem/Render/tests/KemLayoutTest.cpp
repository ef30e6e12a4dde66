/*
 * Pins down the table of square-tile arrangements, the rectangle helpers and the functions that
 * place tiles in an area or snap a size to an accepted aspect. The table tests prove that the
 * arrangements are well formed; the layout tests then check the rectangles and sizes that come
 * out. KemRectIntersect is tested by itself and also serves as the overlap check for chosen
 * layouts. A context is constructed before use and destructed before the same variable is
 * constructed again with other deviations. Most expected sizes are exact integers, so a change of
 * rounding shows up as a failure.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <tuple>
#include <vector>

#include "Render/KemLayout.h"
#include "Render/KemLayoutTable.h"
#include "Render/KemRect.h"

namespace
{
// Entry n - 1 is the number of candidates for n tiles. The entries add up to 502, the total
// checked below, so adding or removing a candidate means changing this list, that total and the
// flag mixes together.
const uint32_t kCounts[KEM_LAYOUT_MAX_TILES] = {1,  1,  3,  5,  12, 22, 29, 35, 28, 37, 35, 46, 23, 38, 37, 31,
                                                12, 10, 9,  5,  6,  7,  10, 6,  6,  7,  6,  10, 7,  5,  6,  7};

bool SameRect(const KemRect& r, int32_t l, int32_t t, int32_t rr, int32_t b)
{
    return r.left == l && r.top == t && r.right == rr && r.bottom == b;
}

// Field order matters: the rows in DesignedRows are brace-initialised by position, with the grid
// size first, then the three flags, then the tiles.
struct Row
{
    uint32_t w, h, fill, normal, transposed;
    std::vector<uint32_t> tiles; // x, y, size triples
};

// The ASSERT returns from this helper alone, before the candidate is read, so a missing row is
// reported and the caller goes on with its next row.
void ExpectRow(uint32_t n, uint32_t index, const Row& row)
{
    SCOPED_TRACE(testing::Message() << "n " << n << " row " << index);
    ASSERT_LT(index, KemLayoutTable[n].count);
    const KemLayoutCandidate& c = KemLayoutTable[n].candidates[index];
    EXPECT_EQ(std::make_tuple(c.gridWidth, c.gridHeight, (uint32_t)c.fillFlag, (uint32_t)c.normalAllowed,
                              (uint32_t)c.transposedAllowed),
              std::make_tuple(row.w, row.h, row.fill, row.normal, row.transposed));
    // The tiles are flattened in table order and compared as a sequence, so the right tiles in
    // another order fail too.
    std::vector<uint32_t> got;
    for (uint32_t i = 0; i < n; ++i)
        got.insert(got.end(), {c.tiles[i].x, c.tiles[i].y, c.tiles[i].size});
    EXPECT_EQ(got, row.tiles);
}
} // namespace

// Every candidate: n squares inside the grid, none overlapping, largest first; the fill flag
// says exactly whether they cover the grid; the counts per tile number and flag mix hold.
TEST(KemLayoutTable, StructureOfAllCandidates)
{
    // Entry 0 is an empty list, which lets the table be indexed by the tile count itself.
    EXPECT_EQ(KemLayoutTable[0].count, 0u);
    uint32_t total = 0;
    std::map<std::tuple<int, int, int>, uint32_t> mixes;
    for (uint32_t n = 1; n <= KEM_LAYOUT_MAX_TILES; ++n)
    {
        const KemLayoutCandidateList& list = KemLayoutTable[n];
        EXPECT_EQ(list.count, kCounts[n - 1]) << "n " << n;
        // The interval builder keeps two intervals per candidate on its stack.
        EXPECT_LE(list.count, 64u);
        // Holds grid size plus tile triples of the candidates met so far for this n. A failed
        // insert means the same grid with the same tiles in the same order.
        std::set<std::vector<uint32_t>> seen;
        for (uint32_t i = 0; i < list.count; ++i)
        {
            SCOPED_TRACE(testing::Message() << "n " << n << " candidate " << i);
            const KemLayoutCandidate& c = list.candidates[i];
            ++total;
            ++mixes[{c.fillFlag, c.normalAllowed, c.transposedAllowed}];
            // Grids are stored in landscape or square form; a portrait layout comes from
            // transposing one, where its flag allows that.
            ASSERT_GE(c.gridWidth, c.gridHeight);
            ASSERT_LE(c.gridWidth * c.gridHeight, 4096u);
            std::vector<uint8_t> cells(c.gridWidth * c.gridHeight, 0);
            std::vector<uint32_t> key{c.gridWidth, c.gridHeight};
            for (uint32_t t = 0; t < n; ++t)
            {
                const KemLayoutTile& tile = c.tiles[t];
                // A tile of size 0 would mark no cell and slip through the overlap check. The two
                // bounds checks after this one must come before the marking loop, which would
                // otherwise write outside the cell array.
                ASSERT_GT(tile.size, 0u);
                ASSERT_LE(tile.x + tile.size, c.gridWidth);
                ASSERT_LE(tile.y + tile.size, c.gridHeight);
                if (t > 0)
                {
                    // Equal neighbours are fine, growth is not. With this order the big tiles are
                    // the first ones, which the group numbers of KemLayoutChoose build on.
                    ASSERT_LE(tile.size, c.tiles[t - 1].size) << "tile " << t;
                }
                // The post-increment yields the old value, so a cell that is already taken gives 1
                // and fails. In the 3x2 grid with tiles (0,0,2), (2,0,1), (2,1,1), the first marks
                // cells 0, 1, 3 and 4, the second cell 2 and the third cell 1 * 3 + 2 = 5.
                for (uint32_t y = tile.y; y < tile.y + tile.size; ++y)
                    for (uint32_t x = tile.x; x < tile.x + tile.size; ++x)
                        ASSERT_EQ(cells[y * c.gridWidth + x]++, 0) << "overlap at tile " << t;
                key.insert(key.end(), {tile.x, tile.y, tile.size});
            }
            // After the overlap check a cell holds 0 or 1, so one 0 is enough to make the grid not
            // filled. Three tiles of size 2 in a 4x4 grid cover 12 of 16 cells, hence fill flag 0.
            bool covered = std::all_of(cells.begin(), cells.end(), [](uint8_t v) { return v == 1; });
            EXPECT_EQ(c.fillFlag, covered ? 1 : 0);
            EXPECT_TRUE(c.normalAllowed);
            EXPECT_TRUE(seen.insert(key).second) << "repeated candidate";
        }
    }
    EXPECT_EQ(total, 502u);
    // Keys are (fill, normal, transposed). The whole maps are compared, so a mix that is not
    // listed fails as well as a wrong count; 462 + 29 + 10 + 1 gives the 502 above.
    std::map<std::tuple<int, int, int>, uint32_t> expected{
        {{1, 1, 1}, 462}, {{0, 1, 1}, 29}, {{0, 1, 0}, 10}, {{1, 1, 0}, 1}};
    EXPECT_EQ(mixes, expected);
}

TEST(KemLayoutTable, DesignedRows)
{
    ExpectRow(1, 0, {1, 1, 1, 1, 1, {0, 0, 1}});
    ExpectRow(2, 0, {2, 1, 1, 1, 1, {0, 0, 1, 1, 0, 1}});
    // One tile centred above two others: the half-tile gaps beside it leave the grid unfilled, and
    // this row may not be transposed.
    ExpectRow(3, 0, {4, 4, 0, 1, 0, {1, 0, 2, 0, 2, 2, 2, 2, 2}});
    ExpectRow(3, 1, {3, 2, 1, 1, 1, {0, 0, 2, 2, 0, 1, 2, 1, 1}});
    ExpectRow(3, 2, {3, 1, 1, 1, 1, {0, 0, 1, 1, 0, 1, 2, 0, 1}});
    ExpectRow(4, 0, {2, 2, 1, 1, 1, {0, 0, 1, 1, 0, 1, 0, 1, 1, 1, 1, 1}});
    ExpectRow(4, 1, {4, 3, 1, 1, 1, {0, 0, 3, 3, 0, 1, 3, 1, 1, 3, 2, 1}});
    ExpectRow(4, 2, {5, 3, 1, 1, 1, {0, 0, 3, 3, 0, 2, 3, 2, 1, 4, 2, 1}});
    ExpectRow(4, 3, {5, 2, 1, 1, 1, {0, 0, 2, 2, 0, 2, 4, 0, 1, 4, 1, 1}});
    ExpectRow(4, 4, {4, 1, 1, 1, 1, {0, 0, 1, 1, 0, 1, 2, 0, 1, 3, 0, 1}});
    // The areas add up to the grid: 16 + 9 + 9 + 4 + 4 = 42 = 7 * 6, which is what fill flag 1
    // stands for.
    ExpectRow(5, 0, {7, 6, 1, 1, 1, {0, 0, 4, 4, 0, 3, 4, 3, 3, 0, 4, 2, 2, 4, 2}});
    ExpectRow(5, 1, {5, 4, 1, 1, 1, {0, 0, 4, 4, 0, 1, 4, 1, 1, 4, 2, 1, 4, 3, 1}});
    ExpectRow(9, 0, {3, 3, 1, 1, 1, {0, 0, 1, 1, 0, 1, 2, 0, 1, 0, 1, 1, 1, 1, 1, 2, 1, 1, 0, 2, 1, 1, 2, 1, 2, 2, 1}});
    const KemLayoutCandidate& c16 = KemLayoutTable[16].candidates[0];
    EXPECT_EQ(std::make_tuple(c16.gridWidth, c16.gridHeight, c16.fillFlag), std::make_tuple(4u, 4u, (uint8_t)1));
    const KemLayoutCandidate& c32 = KemLayoutTable[32].candidates[0];
    EXPECT_EQ(std::make_tuple(c32.gridWidth, c32.gridHeight, c32.fillFlag, c32.normalAllowed, c32.transposedAllowed),
              std::make_tuple(6u, 6u, (uint8_t)0, (uint8_t)1, (uint8_t)1));
    // A 6x6 grid has 36 cells, so 32 unit tiles leave four empty, and these must be the corners.
    // The set holds the tiles' top left cells.
    std::set<std::pair<uint32_t, uint32_t>> cells;
    for (uint32_t i = 0; i < 32; ++i)
        cells.insert({c32.tiles[i].x, c32.tiles[i].y});
    for (auto corner : {std::make_pair(0u, 0u), {5u, 0u}, {0u, 5u}, {5u, 5u}})
        EXPECT_EQ(cells.count(corner), 0u);
}

TEST(KemRect, FitAspectAndIntersect)
{
    struct Case
    {
        KemRect in;
        uint32_t a, b;
        // True shrinks one side so that the result stays inside the input; false grows one side so
        // that it covers the input. For 16:9 in 1000x1000 the height becomes 562, placed at (1000
        // - 562) / 2 = 219, or the width becomes 1777, from -388 to 1389. A zero in the ratio
        // leaves the rectangle as it was.
        bool fit;
        KemRect out;
    } cases[] = {
        {{0, 0, 1000, 1000}, 16, 9, true, {0, 219, 1000, 781}},
        {{0, 0, 1000, 1000}, 16, 9, false, {-388, 0, 1389, 1000}},
        {{0, 0, 1000, 1000}, 9, 16, true, {219, 0, 781, 1000}},
        {{100, 50, 420, 290}, 4, 3, true, {100, 50, 420, 290}},
        {{0, 0, 1000, 1000}, 0, 9, true, {0, 0, 1000, 1000}},
        {{0, 0, 1000, 1000}, 16, 0, false, {0, 0, 1000, 1000}},
    };
    for (const Case& c : cases)
    {
        KemRect r = c.in;
        KemRectFitAspect(&r, c.a, c.b, c.fit);
        EXPECT_TRUE(SameRect(r, c.out.left, c.out.top, c.out.right, c.out.bottom))
            << c.a << ":" << c.b << " fit " << c.fit << " -> " << r.left << "," << r.top << "," << r.right << ","
            << r.bottom;
    }
    // Disjoint inputs give an empty rectangle at the larger left and top, not an inverted one: the
    // right edge min(100, 400) = 100 is raised to the left edge 200. The overlap test for chosen
    // layouts relies on this.
    KemRect a{0, 0, 100, 100}, b{200, 300, 400, 500}, out;
    KemRectIntersect(&a, &b, &out);
    EXPECT_TRUE(SameRect(out, 200, 300, 200, 300));
    KemRect c{50, -20, 150, 60};
    // The output may be the same object as an input.
    KemRectIntersect(&a, &c, &a);
    EXPECT_TRUE(SameRect(a, 50, 0, 100, 60));
    KemRectSetZero(&a);
    EXPECT_TRUE(SameRect(a, 0, 0, 0, 0));
}

TEST(KemLayout, ChooseOneAndTwoTiles)
{
    KemLayoutContext ctx;
    KemRect rects[KEM_LAYOUT_MAX_TILES];
    uint32_t groups[KEM_LAYOUT_MAX_TILES];
    KemLayoutContextConstruct(&ctx, 16, 9, 10, 10, false, true, true, nullptr);
    ASSERT_TRUE(KemLayoutChoose(&ctx, 1, 0, 1920, 1080, rects, groups));
    EXPECT_TRUE(SameRect(rects[0], 0, 0, 1920, 1080));
    // Two 16:9 tiles side by side are 32:9; within 10 % they are letterboxed at 2880:900.
    ASSERT_TRUE(KemLayoutChoose(&ctx, 2, 0, 1920, 1080, rects, groups));
    // 2880:900 is 3.2, so the full width of 1920 gives a height of 600, centred in 1080 from 240
    // to 840.
    EXPECT_TRUE(SameRect(rects[0], 0, 240, 960, 840));
    EXPECT_TRUE(SameRect(rects[1], 960, 240, 1920, 840));
    EXPECT_EQ(groups[0], 0u);
    EXPECT_EQ(groups[1], 0u);
    KemLayoutContextDestruct(&ctx);

    // At 50 % deviation the grid stretches over the whole area.
    KemLayoutContextConstruct(&ctx, 16, 9, 50, 50, false, true, true, nullptr);
    // Half of 32:9 is 16:9, exactly the aspect of the area, so the limit itself still counts as
    // accepted. The group array may be null.
    ASSERT_TRUE(KemLayoutChoose(&ctx, 2, 0, 1920, 1080, rects, nullptr));
    EXPECT_TRUE(SameRect(rects[0], 0, 0, 960, 1080));
    EXPECT_TRUE(SameRect(rects[1], 960, 0, 1920, 1080));
    // A tall area takes the transposed grid.
    ASSERT_TRUE(KemLayoutChoose(&ctx, 2, 0, 1080, 1920, rects, nullptr));
    // Stacked, two 16:9 tiles are 16:18, or 0.89. The area's 0.56 is within 50 % of that, so
    // nothing is letterboxed here either.
    EXPECT_TRUE(SameRect(rects[0], 0, 0, 1080, 960));
    EXPECT_TRUE(SameRect(rects[1], 0, 960, 1080, 1920));

    // The fill pattern shows that a refused call leaves the first rectangle's left edge untouched.
    memset(rects, 0x5A, sizeof rects);
    EXPECT_FALSE(KemLayoutChoose(&ctx, 33, 0, 1920, 1080, rects, nullptr));
    EXPECT_FALSE(KemLayoutChoose(&ctx, 0, 0, 1920, 1080, rects, nullptr));
    EXPECT_FALSE(KemLayoutChoose(&ctx, 2, 0, -1920, 1080, rects, nullptr));
    EXPECT_EQ(rects[0].left, 0x5A5A5A5A);
    KemLayoutContextDestruct(&ctx);
}

// For every tile count and a few areas: n rectangles inside the area that never overlap, with
// group numbers that step up at every change of size.
TEST(KemLayout, ChooseGivesDisjointTilesForEveryCount)
{
    KemLayoutContext ctx;
    KemLayoutContextConstruct(&ctx, 16, 9, 20, 20, false, true, true, nullptr);
    const int32_t areas[][2] = {{1920, 1080}, {1080, 1920}, {640, 480}, {3000, 400}};
    KemRect rects[KEM_LAYOUT_MAX_TILES];
    uint32_t groups[KEM_LAYOUT_MAX_TILES];
    for (uint32_t n = 1; n <= KEM_LAYOUT_MAX_TILES; ++n)
        for (const auto& area : areas)
        {
            SCOPED_TRACE(testing::Message() << "n " << n << " area " << area[0] << "x" << area[1]);
            ASSERT_TRUE(KemLayoutChoose(&ctx, n, 0, area[0], area[1], rects, groups));
            for (uint32_t i = 0; i < n; ++i)
            {
                const KemRect& r = rects[i];
                ASSERT_TRUE(r.left >= 0 && r.top >= 0 && r.right <= area[0] && r.bottom <= area[1]);
                // An empty tile would pass the overlap check below without proving anything.
                ASSERT_TRUE(r.left < r.right && r.top < r.bottom) << "tile " << i;
                for (uint32_t j = 0; j < i; ++j)
                {
                    // Tiles may share an edge: their intersection then has zero width or height,
                    // which counts as disjoint.
                    KemRect o;
                    KemRectIntersect(&r, &rects[j], &o);
                    ASSERT_TRUE(o.left == o.right || o.top == o.bottom) << "tiles " << j << " and " << i;
                }
                if (i > 0)
                {
                    ASSERT_TRUE(groups[i] == groups[i - 1] || groups[i] == groups[i - 1] + 1);
                }
            }
        }
    KemLayoutContextDestruct(&ctx);
}

// With big tiles matched, one big tile of four is alone in the first group and the largest.
TEST(KemLayout, ChooseMatchesBigTiles)
{
    KemLayoutContext ctx;
    KemLayoutContextConstruct(&ctx, 16, 9, 20, 20, true, true, true, nullptr);
    KemRect rects[4];
    uint32_t groups[4];
    // The third argument is the number of big tiles, here one of four. Candidate 1 for four tiles
    // has this shape: one tile of size 3, then three of size 1.
    ASSERT_TRUE(KemLayoutChoose(&ctx, 4, 1, 1920, 1080, rects, groups));
    EXPECT_EQ(std::vector<uint32_t>(groups, groups + 4), (std::vector<uint32_t>{0, 1, 1, 1}));
    auto area = [](const KemRect& r) { return (r.right - r.left) * (r.bottom - r.top); };
    for (int i = 1; i < 4; ++i)
        EXPECT_GT(area(rects[0]), area(rects[i]));
    // All four equal: the plain grid.
    ASSERT_TRUE(KemLayoutChoose(&ctx, 4, 4, 1920, 1080, rects, groups));
    EXPECT_EQ(std::vector<uint32_t>(groups, groups + 4), (std::vector<uint32_t>{0, 0, 0, 0}));
    KemLayoutContextDestruct(&ctx);
}

TEST(KemLayout, SnapEdgeDrags)
{
    KemLayoutContext ctx;
    KemLayoutContextConstruct(&ctx, 16, 9, 0, 0, false, true, true, nullptr);
    struct Case
    {
        int32_t w, h;
        // Tells which side the drag sets; the other one is computed from it. The call passes its
        // negation as the last argument, so exactly one of the two flags is true, while a corner
        // drag passes both as false.
        bool widthGiven;
        int32_t maxW, maxH;
        // Computed sides are rounded up: a height of 100 needs a width of 177.8, which becomes
        // 178.
        int32_t outW, outH;
    } cases[] = {
        {1600, 500, true, 4000, 4000, 1600, 900},   // too wide: the height follows the width
        {1600, 1500, true, 4000, 4000, 1600, 900},  // too tall
        {1000, 450, false, 4000, 4000, 800, 450},   // the width follows the height
        {3000, 100, true, 4000, 1080, 1920, 1080},  // the height capped, the width follows it
        {5000, 2000, false, 1280, 4000, 1280, 720}, // the width capped, the height follows it
        {10, 90, true, 4000, 4000, 178, 100},       // at least the minimum height, the width follows
    };
    for (const Case& c : cases)
    {
        int32_t w = c.w, h = c.h;
        ASSERT_TRUE(KemLayoutSnapSize(&ctx, 1, 0, &w, &h, 1280, 720, 100, 100, c.maxW, c.maxH, c.widthGiven,
                                      !c.widthGiven));
        EXPECT_EQ(std::make_pair(w, h), std::make_pair(c.outW, c.outH)) << c.w << "x" << c.h;
    }
    int32_t w = 100, h = 100;
    EXPECT_FALSE(KemLayoutSnapSize(&ctx, 33, 0, &w, &h, 1, 1, 1, 1, 1000, 1000, true, false));
    EXPECT_EQ(std::make_pair(w, h), std::make_pair(100, 100));
    // A negative size is refused rather than raised to the minimum, and both values stay as they
    // were.
    h = -5;
    EXPECT_FALSE(KemLayoutSnapSize(&ctx, 1, 0, &w, &h, 1, 1, 1, 1, 1000, 1000, false, false));
    EXPECT_EQ(std::make_pair(w, h), std::make_pair(100, -5));
    KemLayoutContextDestruct(&ctx);
}

TEST(KemLayout, SnapCornerDrags)
{
    KemLayoutContext ctx;
    KemLayoutContextConstruct(&ctx, 16, 9, 0, 0, false, true, true, nullptr);
    struct Case
    {
        // The input is projected at right angles onto the line w:h = 16:9. For 1000x1000 the
        // factor is 25000 / 337 = 74.18, giving about 1186.9 x 667.7; the height rounds up to 668,
        // and the width that goes with it is 1187.6, so 1188.
        int32_t w, h, outW, outH;
    } cases[] = {
        {1000, 1000, 1188, 668}, // projected onto 16:9, then widened to reach it
        {1600, 900, 1600, 900},  // already there
        {2000, 500, 1733, 975},  // projected from the wide side, then heightened
    };
    for (const Case& c : cases)
    {
        int32_t w = c.w, h = c.h;
        ASSERT_TRUE(KemLayoutSnapSize(&ctx, 1, 0, &w, &h, 1280, 720, 100, 100, 4000, 4000, false, false));
        EXPECT_EQ(std::make_pair(w, h), std::make_pair(c.outW, c.outH)) << c.w << "x" << c.h;
        // Rounding up can push the width slightly past 16:9, which the extra 16 allows for: 1188 *
        // 9 = 10692 against 668 * 16 = 10688.
        EXPECT_LE((int64_t)w * 9, (int64_t)h * 16 + 16);
    }
    KemLayoutContextDestruct(&ctx);

    // Within the accepted deviation a corner drag keeps the size.
    KemLayoutContextConstruct(&ctx, 16, 9, 30, 30, false, true, true, nullptr);
    int32_t w = 2000, h = 700;
    // 2000:700 is 2.86, above the lower limit of 0.7 * 32 / 9 = 2.49 for two tiles side by side.
    ASSERT_TRUE(KemLayoutSnapSize(&ctx, 2, 0, &w, &h, 1280, 720, 100, 100, 4000, 4000, false, false));
    EXPECT_EQ(std::make_pair(w, h), std::make_pair(2000, 700));
    // Between the portrait and the landscape intervals of two tiles it moves to one of them.
    w = 1000, h = 700;
    // 1000:700 is 1.43, in the gap between the stacked limit 16 / (18 * 0.7) = 1.27 and the
    // side-by-side limit 2.49. The stacked one is nearer, and projecting onto it gives 958x755.
    ASSERT_TRUE(KemLayoutSnapSize(&ctx, 2, 0, &w, &h, 1280, 720, 100, 100, 4000, 4000, false, false));
    EXPECT_EQ(std::make_pair(w, h), std::make_pair(958, 755));
    KemLayoutContextDestruct(&ctx);
}

// The end closest to the current size may be the last of the list, which has no follower, and
// an end of any deviation has no width or height: neither reads past the list nor divides by 0.
TEST(KemLayout, SnapAtTheLastEndAndWithoutBounds)
{
    KemLayoutContext ctx;
    KemLayoutContextConstruct(&ctx, 16, 9, 10, 10, false, true, true, nullptr);
    uint32_t count = 0;
    const KemLayoutAspectEnd* ends = KemLayoutGetIntervals(&ctx, 2, 0, &count);
    ASSERT_NE(ends, nullptr);
    ASSERT_GT(count, 0u);
    // The list holds two ends per interval, so the last valid index is 2 * count - 1.
    const KemLayoutAspectEnd& last = ends[2 * count - 1];
    int32_t w = 8000, h = 100;
    ASSERT_TRUE(KemLayoutSnapSize(&ctx, 2, 0, &w, &h, 8000, 100, 10, 10, 10000, 10000, true, false));
    EXPECT_EQ(w, 8000);
    // Adding width - 1 before the division rounds the height up, as the snapping does.
    EXPECT_EQ(h, (int32_t)((8000 * last.height + last.width - 1) / last.width));
    KemLayoutContextDestruct(&ctx);

    KemLayoutContextConstruct(&ctx, 16, 9, 100, 150, false, true, true, nullptr);
    // Deviations of 100 and of 150 both end at 0; going past 100 does not make the tolerance
    // negative.
    EXPECT_EQ(ctx.toleranceX, 0);
    EXPECT_EQ(ctx.toleranceY, 0);
    // The nearest end is (3200 : 0): the height drops to the minimum, the width stays.
    w = 3000, h = 2500;
    ASSERT_TRUE(KemLayoutSnapSize(&ctx, 2, 0, &w, &h, 1280, 720, 100, 100, 2000, 2000, true, false));
    EXPECT_EQ(std::make_pair(w, h), std::make_pair(3000, 100));
    w = 3000, h = 1500;
    ASSERT_TRUE(KemLayoutSnapSize(&ctx, 2, 0, &w, &h, 1280, 720, 100, 100, 2000, 2000, false, true));
    // An end of height 0 sets no finite width for the dragged height, so the width stops at its
    // maximum.
    EXPECT_EQ(w, 2000);
    w = 50, h = 3000;
    // For the corner drag the test asks for success and leaves the resulting size open.
    ASSERT_TRUE(KemLayoutSnapSize(&ctx, 2, 0, &w, &h, 1280, 720, 100, 100, 2000, 2000, false, false));
    KemLayoutContextDestruct(&ctx);
}
