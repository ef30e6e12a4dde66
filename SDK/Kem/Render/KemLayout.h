// KemLayout: the tile-layout engine. A context holds the aspect of one grid cell (typically a
// video tile's), the accepted deviation from it and three choices; it places n tiles in an area
// by choosing one of the grid layouts of KemLayoutTable, and snaps a window size to sizes at
// which a layout fills the window. A context is used by one thread at a time.
#pragma once

#include <cstdint>

#include "Os/KemAllocator.h"
#include "Render/KemLayoutTable.h"
#include "Render/KemRect.h"

// One end of an interval of area aspects (width : height) at which a layout fills the area.
struct KemLayoutAspectEnd
{
    int64_t width;
    int64_t height;
    uint64_t lengthSquared; // width^2 + height^2
};

#define KEM_LAYOUT_CACHE_SLOTS 528 // one per (n, big index), 1 <= n <= 32, big index < n

struct KemLayoutContext
{
    int32_t cellWidth;
    int32_t cellHeight;
    int32_t toleranceX; // 100 - accepted deviation in percent; 0 from 100 percent up
    int32_t toleranceY;
    uint8_t matchBigTiles;
    uint8_t useOrientationFlags;
    uint8_t preferFill;
    KemAllocator* allocator;
    // Per (n, big index) at slot bigIndex + n (n - 1) / 2: the aspect intervals as a sequence of
    // ends (low 0, high 0, low 1, high 1, ...), built on first use.
    KemLayoutAspectEnd* intervalCache[KEM_LAYOUT_CACHE_SLOTS];
    uint32_t intervalCount[KEM_LAYOUT_CACHE_SLOTS]; // intervals, two ends each
};

// Fills the context; deviations are percentages (100 and more accept any aspect). Caches empty.
KemLayoutContext* KemLayoutContextConstruct(KemLayoutContext* context, int32_t cellWidth, int32_t cellHeight,
                                            int32_t deviationX, int32_t deviationY, bool matchBigTiles,
                                            bool useOrientationFlags, bool preferFill, KemAllocator* allocator);
// Frees every cached interval list.
void KemLayoutContextDestruct(KemLayoutContext* context);

// Places n tiles, the first bigCount of them big (0 or more than n: all), in an area of
// areaWidth x areaHeight: writes n rectangles to rects and, when groups is not null, n group
// numbers (0 for the first tile, one more at every change of tile size). False, writing
// nothing, when n has no candidates (0 or above 32), none qualifies or the area is negative.
bool KemLayoutChoose(KemLayoutContext* context, uint32_t n, uint32_t bigCount, int32_t areaWidth,
                     int32_t areaHeight, KemRect* rects, uint32_t* groups);

// Moves the proposed size (*width, *height) to the nearest size at which a layout for n tiles
// fills the area, within the minimum and maximum. currentWidth / currentHeight are the size
// before the drag. widthGiven or heightGiven: an edge is dragged and that side is kept;
// neither: a corner is dragged. False (size unchanged) when n has no layout, the proposed size
// is not positive or the interval list cannot be built.
bool KemLayoutSnapSize(KemLayoutContext* context, uint32_t n, uint32_t bigCount, int32_t* width, int32_t* height,
                       int32_t currentWidth, int32_t currentHeight, int32_t minWidth, int32_t minHeight,
                       int32_t maxWidth, int32_t maxHeight, bool widthGiven, bool heightGiven);

// The aspect intervals of (n, bigCount) as a sequence of 2 x *count ends, built and cached on
// first use; null when n has none or the list cannot be allocated.
const KemLayoutAspectEnd* KemLayoutGetIntervals(KemLayoutContext* context, uint32_t n, uint32_t bigCount,
                                                uint32_t* count);
