/*
 * Arranges n tiles by scoring the qualifying table candidates upright and transposed, then scaling
 * the winner's grid units to pixels. From the same candidates it derives the ranges of width to
 * height that a layout can cover entirely, and moves a requested window size into them. Those
 * ranges are cached in the context by tile counts alone, so cell size, tolerances and
 * matchBigTiles must stay as constructed. Aspects are kept as width and height pairs and compared
 * by cross products.
 */
#include "Render/KemLayout.h"

#include <cstring>

namespace
{
typedef __int128 Wide;

// n must be at least 1. A count of 0 or above n makes all tiles big: with n = 5, a bigCount of 2
// gives index 1, while 0 and 9 give 4.
uint32_t LastBigIndex(uint32_t n, uint32_t bigCount)
{
    return (bigCount == 0 || bigCount > n) ? n - 1 : bigCount - 1;
}

// With matching on, tiles 0 to lastBig must share one size and the remaining tiles another. For n
// = 3 and one big tile, sizes 2, 1, 1 pass and 1, 1, 1 do not. Two tiles may be equal, since the
// last test needs more than two.
bool Qualifies(const KemLayoutContext* c, const KemLayoutCandidate* cand, uint32_t n, uint32_t lastBig)
{
    if (!c->matchBigTiles)
        return true;
    const KemLayoutTile* t = cand->tiles;
    for (uint32_t i = 0; i <= lastBig; ++i)
        if (t[i].size != t[0].size)
            return false;
    for (uint32_t i = lastBig + 1; i < n; ++i)
        if (t[i].size != t[n - 1].size)
            return false;
    if (n > 2 && lastBig + 1 < n && t[lastBig].size == t[lastBig + 1].size)
        return false;
    return true;
}

struct Trial
{
    bool fills;
    int64_t score;
    int64_t total;
    KemRect area; // in the orientation's own axes
};

// One candidate in one orientation; the area, cell and tolerances are already exchanged for
// the transposed try.
Trial Try(const KemLayoutCandidate* cand, uint32_t n, uint32_t lastBig, int32_t aw, int32_t ah, int64_t cw,
          int64_t ch, int64_t tx, int64_t ty, bool preferFill)
{
    Trial r;
    r.area = KemRect{0, 0, aw, ah};
    // F : G is the aspect at which grid cells have exactly the wanted shape; tx and ty are
    // percentages that widen it to a range. With F : G = 4 : 3 and both at 90, the range runs from
    // 360 : 300 to 400 : 270, about 1.2 to 1.48. An area outside it is fitted to the bound it
    // passed and cannot count as filling.
    int64_t F = (int64_t)cand->gridWidth * cw;
    int64_t G = (int64_t)cand->gridHeight * ch;
    r.fills = false;
    if ((Wide)G * 100 * aw < (Wide)F * tx * ah)
        KemRectFitAspect(&r.area, (uint32_t)(F * tx), (uint32_t)(G * 100), true);
    else if ((Wide)F * 100 * ah < (Wide)G * ty * aw)
        KemRectFitAspect(&r.area, (uint32_t)(F * 100), (uint32_t)(G * ty), true);
    else
        r.fills = preferFill && cand->fillFlag == 1;
    int64_t w = r.area.right - r.area.left;
    int64_t h = r.area.bottom - r.area.top;
    int64_t big = cand->tiles[lastBig].size;
    // The score is the pixel area of one big tile plus a tenth of a small one. An area of 1200 x
    // 900 on a 3 x 3 grid with sizes 2 and 1 scores 800 x 600 + 400 x 300 / 10 = 492000.
    r.score = (w * big / cand->gridWidth) * (big * h / cand->gridHeight);
    if (lastBig + 1 < n)
    {
        int64_t small = cand->tiles[n - 1].size;
        r.score += (w * small / cand->gridWidth) * (small * h / cand->gridHeight) / 10;
    }
    r.total = w * h;
    return r;
}

// Filling outranks any score, and the covered area only breaks score ties. Full equality returns
// false, so the trial made earlier is kept.
bool Better(const Trial& t, const Trial& best)
{
    if (t.fills != best.fills)
        return t.fills;
    return t.score > best.score || (t.score == best.score && t.total > best.total);
}

KemLayoutAspectEnd End(int64_t w, int64_t h)
{
    return KemLayoutAspectEnd{w, h, (uint64_t)(w * w + h * h)};
}

// a : b < c : d
bool AspectLess(int64_t a, int64_t b, int64_t c, int64_t d)
{
    // Cross products avoid rounding and allow a zero height: 4 : 3 against 16 : 9 compares 36 <
    // 48, and a positive width over 0 ranks above any aspect with a height.
    return (Wide)a * d < (Wide)c * b;
}

// How close (w, h) points to an end: (dot product)^2 / squared length, compared exactly.
bool Closer(const KemLayoutAspectEnd& x, const KemLayoutAspectEnd& y, int64_t w, int64_t h)
{
    // The squared length of (w, h) is common to both sides and left out. For (2, 1), the ends (1,
    // 1) and (1, 0) give 9 x 1 against 4 x 2, so (1, 1) is closer.
    Wide dx = (Wide)w * x.width + (Wide)h * x.height;
    Wide dy = (Wide)w * y.width + (Wide)h * y.height;
    // dx^2 / lx > dy^2 / ly, with long double for the products that pass 128 bits.
    long double lx = (long double)dx * (long double)dx * (long double)y.lengthSquared;
    long double ly = (long double)dy * (long double)dy * (long double)x.lengthSquared;
    return lx > ly;
}

// Rounds up for a >= 0 and b > 0: 7 / 2 gives 4.
int64_t DivUp(int64_t a, int64_t b)
{
    return (a + b - 1) / b;
}
} // namespace

KemLayoutContext* KemLayoutContextConstruct(KemLayoutContext* context, int32_t cellWidth, int32_t cellHeight,
                                            int32_t deviationX, int32_t deviationY, bool matchBigTiles,
                                            bool useOrientationFlags, bool preferFill, KemAllocator* allocator)
{
    memset(context, 0, sizeof *context);
    context->cellWidth = cellWidth;
    context->cellHeight = cellHeight;
    // Stored as the percentage that remains: a deviation of 10 becomes 90, and 100 or more becomes
    // 0, which switches that bound off in Try.
    context->toleranceX = deviationX >= 100 ? 0 : 100 - deviationX;
    context->toleranceY = deviationY >= 100 ? 0 : 100 - deviationY;
    context->matchBigTiles = matchBigTiles;
    context->useOrientationFlags = useOrientationFlags;
    context->preferFill = preferFill;
    context->allocator = allocator ? allocator : KemAllocatorGetDefault();
    return context;
}

void KemLayoutContextDestruct(KemLayoutContext* context)
{
    for (uint32_t i = 0; i < KEM_LAYOUT_CACHE_SLOTS; ++i)
    {
        // An interval is two ends, and the size has to match what KemLayoutGetIntervals allocated.
        if (context->intervalCache[i])
            KemAllocatorDeallocate(context->allocator, context->intervalCache[i],
                                   (uint32_t)(2 * sizeof(KemLayoutAspectEnd) * context->intervalCount[i]));
        context->intervalCache[i] = nullptr;
        context->intervalCount[i] = 0;
    }
}

bool KemLayoutChoose(KemLayoutContext* context, uint32_t n, uint32_t bigCount, int32_t areaWidth,
                     int32_t areaHeight, KemRect* rects, uint32_t* groups)
{
    if (n == 0 || n > KEM_LAYOUT_MAX_TILES || !rects || areaWidth < 0 || areaHeight < 0)
        return false;
    const KemLayoutCandidateList& list = KemLayoutTable[n];
    uint32_t lastBig = LastBigIndex(n, bigCount);
    const KemLayoutCandidate* bestCand = nullptr;
    bool bestTransposed = false;
    Trial best{};
    for (uint32_t i = 0; i < list.count; ++i)
    {
        const KemLayoutCandidate* cand = &list.candidates[i];
        if (!Qualifies(context, cand, n, lastBig))
            continue;
        for (int transposed = 0; transposed < 2; ++transposed)
        {
            if (context->useOrientationFlags && !(transposed ? cand->transposedAllowed : cand->normalAllowed))
                continue;
            Trial t = transposed ? Try(cand, n, lastBig, areaHeight, areaWidth, context->cellHeight,
                                       context->cellWidth, context->toleranceY, context->toleranceX,
                                       context->preferFill)
                                 : Try(cand, n, lastBig, areaWidth, areaHeight, context->cellWidth,
                                       context->cellHeight, context->toleranceX, context->toleranceY,
                                       context->preferFill);
            // The first trial is taken unconditionally, as best holds nothing to compare with yet.
            if (!bestCand || Better(t, best))
            {
                best = t;
                bestCand = cand;
                bestTransposed = transposed;
            }
        }
    }
    if (!bestCand)
        return false;
    int64_t l = best.area.left, tp = best.area.top;
    int64_t w = best.area.right - best.area.left, h = best.area.bottom - best.area.top;
    uint32_t group = 0;
    for (uint32_t i = 0; i < n; ++i)
    {
        const KemLayoutTile& tile = bestCand->tiles[i];
        KemRect r;
        // Each edge is scaled from its own grid line instead of adding a rounded width, so
        // neighbours meet exactly: a width of 100 over 3 columns puts the lines at 0, 33, 66 and
        // 100.
        r.left = (int32_t)(l + tile.x * w / bestCand->gridWidth);
        r.top = (int32_t)(tp + tile.y * h / bestCand->gridHeight);
        r.right = (int32_t)(l + (tile.x + tile.size) * w / bestCand->gridWidth);
        r.bottom = (int32_t)(tp + (tile.y + tile.size) * h / bestCand->gridHeight);
        // A transposed trial worked with exchanged axes, so its rectangles are exchanged back.
        rects[i] = bestTransposed ? KemRect{r.top, r.left, r.bottom, r.right} : r;
        // Sizes 2, 2, 1, 1 give groups 0, 0, 1, 1.
        if (i > 0 && tile.size != bestCand->tiles[i - 1].size)
            ++group;
        if (groups)
            groups[i] = group;
    }
    return true;
}

// The returned array belongs to the context and lasts until its destruct. Null comes with a count
// of 0 when n is out of range, no candidate qualifies or the allocation fails; none of these is
// cached.
const KemLayoutAspectEnd* KemLayoutGetIntervals(KemLayoutContext* context, uint32_t n, uint32_t bigCount,
                                                uint32_t* count)
{
    *count = 0;
    if (n == 0 || n > KEM_LAYOUT_MAX_TILES)
        return nullptr;
    uint32_t lastBig = LastBigIndex(n, bigCount);
    // Triangular numbering gives n tiles n slots of their own: n = 1 uses slot 0, n = 2 slots 1
    // and 2, and n = 4 with two big tiles slot 7.
    uint32_t slot = lastBig + n * (n - 1) / 2;
    if (context->intervalCache[slot])
    {
        *count = context->intervalCount[slot];
        return context->intervalCache[slot];
    }
    const KemLayoutCandidateList& list = KemLayoutTable[n];
    // At most two intervals per candidate; the list is trimmed to its use below.
    KemLayoutAspectEnd ends[2 * 2 * 64];
    uint32_t used = 0; // ends
    int64_t cw = context->cellWidth, ch = context->cellHeight;
    int64_t tx = context->toleranceX, ty = context->toleranceY;
    auto add = [&](KemLayoutAspectEnd low, KemLayoutAspectEnd high) {
        // An interval that touches or overlaps the previous one extends it: 1.0 to 1.3 followed by
        // 1.2 to 1.5 becomes 1.0 to 1.5. The high end is replaced without a comparison, so
        // intervals must arrive in rising order.
        if (used > 0 && !AspectLess(ends[used - 1].width, ends[used - 1].height, low.width, low.height))
        {
            ends[used - 1] = high;
            return;
        }
        ends[used++] = low;
        ends[used++] = high;
    };
    // Transposed layouts have the grid aspect gh : gw, so a list with rising gw : gh is walked
    // backwards to keep the aspects rising.
    for (uint32_t i = list.count; i-- > 0;)
    {
        const KemLayoutCandidate* c = &list.candidates[i];
        if (!Qualifies(context, c, n, lastBig))
            continue;
        int64_t gw = c->gridWidth, gh = c->gridHeight;
        add(End(tx * cw * gh, ch * gw * 100), End(gh * cw * 100, ty * ch * gw));
    }
    for (uint32_t i = 0; i < list.count; ++i)
    {
        const KemLayoutCandidate* c = &list.candidates[i];
        if (!Qualifies(context, c, n, lastBig))
            continue;
        int64_t gw = c->gridWidth, gh = c->gridHeight;
        // The same bounds as in Try. A 3 x 2 grid of 16 : 9 cells with tolerances of 90 gives 4320
        // : 1800 to 4800 : 1620, or 2.4 to about 2.96.
        add(End(tx * cw * gw, gh * ch * 100), End(cw * gw * 100, ty * gh * ch));
    }
    if (used == 0)
        return nullptr;
    auto* stored = static_cast<KemLayoutAspectEnd*>(
        KemAllocatorAllocate(context->allocator, (uint32_t)(used * sizeof(KemLayoutAspectEnd))));
    if (!stored)
        return nullptr;
    memcpy(stored, ends, used * sizeof(KemLayoutAspectEnd));
    context->intervalCache[slot] = stored;
    context->intervalCount[slot] = used / 2;
    *count = used / 2;
    return stored;
}

bool KemLayoutSnapSize(KemLayoutContext* context, uint32_t n, uint32_t bigCount, int32_t* width, int32_t* height,
                       int32_t currentWidth, int32_t currentHeight, int32_t minWidth, int32_t minHeight,
                       int32_t maxWidth, int32_t maxHeight, bool widthGiven, bool heightGiven)
{
    if (*width <= 0 || *height <= 0)
        return false;
    uint32_t count = 0;
    const KemLayoutAspectEnd* ends = KemLayoutGetIntervals(context, n, bigCount, &count);
    if (!ends)
        return false;
    uint32_t endCount = 2 * count;
    int64_t w = *width, h = *height;
    if (widthGiven || heightGiven)
    {
        // The end nearest to the current size, not the requested one, starts the allowed range,
        // and the end after it closes the range. If both dimensions are given, the width wins.
        uint32_t chosen = 0;
        for (uint32_t i = 1; i < endCount; ++i)
            if (Closer(ends[i], ends[chosen], currentWidth, currentHeight))
                chosen = i;
        const KemLayoutAspectEnd& e = ends[chosen];
        // The last end has no follower: the range shrinks to that one aspect.
        const KemLayoutAspectEnd& next = ends[chosen + 1 < endCount ? chosen + 1 : chosen];
        // An end of aspect 0 or without height (any deviation accepted) bounds nothing on its side.
        if (widthGiven)
        {
            // Rounding goes toward the inside of the range: down at the narrow bound, up at the
            // wide one. For a width of 100 and a wide bound of 16 : 9, a height of 50 becomes 57,
            // as 56 would still be too wide.
            if (AspectLess(w, h, e.width, e.height) && e.width)
                h = w * e.height / e.width;
            else if (AspectLess(next.width, next.height, w, h) && next.width)
                h = DivUp(w * next.height, next.width);
            // A height limit overrides the given width, which is recomputed only as far as the
            // bound on that side demands.
            if (h < minHeight)
            {
                h = minHeight;
                if (e.height)
                    w = DivUp(minHeight * e.width, e.height);
            }
            else if (h > maxHeight)
            {
                h = maxHeight;
                if (next.height)
                    w = maxHeight * next.width / next.height;
            }
        }
        else
        {
            // The mirror of the case above: here the width follows the height, so the narrow bound
            // rounds up and the wide one down.
            if (AspectLess(w, h, e.width, e.height) && e.height)
                w = DivUp(h * e.width, e.height);
            else if (AspectLess(next.width, next.height, w, h) && next.height)
                w = h * next.width / next.height;
            if (w < minWidth)
            {
                w = minWidth;
                if (next.width)
                    h = DivUp(minWidth * next.height, next.width);
            }
            else if (w > maxWidth)
            {
                w = maxWidth;
                if (e.width)
                    h = maxWidth * e.height / e.width;
            }
        }
        *width = (int32_t)w;
        *height = (int32_t)h;
        return true;
    }

    // Corner drag: inside an interval nothing changes; otherwise project onto the nearest end.
    const KemLayoutAspectEnd* target = &ends[endCount - 1];
    bool highTarget = true;
    // The intervals rise, so the first low end above the size shows that it lies in the gap before
    // it. If none is found, the size is wider than all of them and the last high end stays the
    // target.
    for (uint32_t i = 0; i < count; ++i)
    {
        const KemLayoutAspectEnd& low = ends[2 * i];
        const KemLayoutAspectEnd& high = ends[2 * i + 1];
        if (!AspectLess(w, h, low.width, low.height))
        {
            if (!AspectLess(high.width, high.height, w, h))
                return true;
            continue;
        }
        target = &low;
        highTarget = false;
        if (i > 0 && Closer(ends[2 * i - 1], low, w, h))
        {
            target = &ends[2 * i - 1];
            highTarget = true;
        }
        break;
    }
    int64_t a = target->width, b = target->height;
    Wide d = (Wide)a * a + (Wide)b * b;
    if (d == 0)
        return true;
    // Perpendicular projection onto the line through (a, b). For 100 x 100 and a target of 4 : 3,
    // p is -100 and d is 25, which gives 112 x 84.
    Wide p = (Wide)b * w - (Wide)a * h;
    w -= (int64_t)((Wide)b * p / d);
    h += (int64_t)((Wide)a * p / d);
    // The smaller aspect decides which minimum binds. With a minimum of 200 x 100 and a target of
    // 4 : 3 it is the width, and 200 x 150 then meets both.
    if (AspectLess(w, h, minWidth, minHeight))
    {
        if (w < minWidth && a)
        {
            w = minWidth;
            h = b * w / a;
        }
    }
    else if (h < minHeight && b)
    {
        h = minHeight;
        w = a * h / b;
    }
    // Integer division can leave the size just outside the interval. One dimension grows until it
    // is inside, which cannot undo the minimum: 100 x 56 against a high end of 16 : 9 becomes 100
    // x 57.
    if (highTarget)
    {
        while (AspectLess(a, b, w, h))
            ++h;
    }
    else
    {
        while (AspectLess(w, h, a, b))
            ++w;
    }
    *width = (int32_t)w;
    *height = (int32_t)h;
    return true;
}
