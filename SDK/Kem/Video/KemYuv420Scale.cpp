/*
 * Resizes the three planes of a 4:2:0 picture by trying the exact ratios 2:1, 4:1 and 4:3 in turn
 * and falling back to bilinear interpolation. The ratio is judged on the luma sizes alone, and the
 * path it selects then serves all three planes. The bilinear path builds its position tables once
 * from the luma sizes and reuses them for chroma, which has the same ratio and reads only the
 * first half of each table. The image constructor at the end allocates the destination first and
 * destroys it again if scaling fails.
 */
#include "Video/KemYuv420Scale.h"

#include <algorithm>

#include "Video/KemVideoBilinearKernels.h"
#include "Video/KemVideoKernelTable.h"

namespace
{
// A view of one plane with its source and destination; it owns nothing. Sizes are in samples,
// already halved for chroma.
struct Plane
{
    const uint8_t* src;
    int32_t srcStride;
    uint8_t* dst;
    int32_t dstStride;
    int32_t srcWidth, srcHeight, dstWidth, dstHeight;
};

// Bilinear with the luma's per-index tables (position × step in 8.8 fixed point); each
// plane clamps the neighbours to its own last column and row. Each source row is
// interpolated across once into one of two row buffers (consecutive output rows share their
// source rows), and each output row blends its two interpolated rows.
void Bilinear(const Plane& p, const int32_t* xs, const int32_t* ys, uint8_t* rows[2])
{
    const KemVideoBilinearKernelTable& k = KemVideoBilinearKernels;
    // Source row held by each of the two buffers. It starts at -1, which no real row matches, so a
    // plane never reuses rows left by the previous one.
    int32_t held[2] = {-1, -1};
    // The interpolated source row `row`, computed into the buffer that does not hold `keep`.
    const auto fetch = [&](int32_t row, int32_t keep) -> const uint8_t*
    {
        for (int i = 0; i < 2; ++i)
            if (held[i] == row)
                return rows[i];
        // The row still needed for this output row must survive. With rows 0 and 1 held and the
        // output moving to rows 1 and 2, row 2 replaces row 0 and row 1 is reused.
        const int i = held[0] == keep ? 1 : 0;
        k.interpolateColumns(p.src + intptr_t(row) * p.srcStride, p.srcWidth, xs, rows[i], p.dstWidth);
        held[i] = row;
        return rows[i];
    };
    for (int32_t y = 0; y < p.dstHeight; ++y)
    {
        // The clamp matters when luma positions run past a rounded-down chroma plane: height 3 to
        // 8 gives a step of 96, so ys[3] = 288 means row 1, but chroma has only row 0.
        const int32_t cy = std::min(ys[y] >> 8, p.srcHeight - 1);
        const int32_t cy1 = std::min(cy + 1, p.srcHeight - 1);
        const int32_t fy = ys[y] & 255;
        const uint8_t* h0 = fetch(cy, cy1);
        // With no weight on the row below, the blend is the row itself.
        const uint8_t* h1 = fy == 0 ? h0 : fetch(cy1, cy);
        k.interpolateRows(h0, h1, fy, p.dst + intptr_t(y) * p.dstStride, p.dstWidth);
    }
}
} // namespace

bool KemYuv420ScaleBilinear(const uint8_t* srcY, int32_t srcYStride, const uint8_t* srcU, int32_t srcUStride,
                            const uint8_t* srcV, int32_t srcVStride, int32_t srcWidth, int32_t srcHeight,
                            uint8_t* dstY, int32_t dstYStride, uint8_t* dstU, int32_t dstUStride,
                            uint8_t* dstV, int32_t dstVStride, int32_t dstWidth, int32_t dstHeight,
                            KemAllocator* allocator)
{
    if (srcWidth <= 0 || srcHeight <= 0 || dstWidth <= 0 || dstHeight <= 0)
        return false;
    const Plane planes[3] = {
        {srcY, srcYStride, dstY, dstYStride, srcWidth, srcHeight, dstWidth, dstHeight},
        {srcU, srcUStride, dstU, dstUStride, srcWidth / 2, srcHeight / 2, dstWidth / 2, dstHeight / 2},
        {srcV, srcVStride, dstV, dstVStride, srcWidth / 2, srcHeight / 2, dstWidth / 2, dstHeight / 2}};
    const KemVideoKernelTable& k = KemVideoKernels;
    // Both directions must match. 640 × 480 to 320 × 240 qualifies, while halving the width alone
    // goes on to the bilinear path.
    if (srcWidth == 2 * dstWidth && srcHeight == 2 * dstHeight)
    {
        for (const Plane& p : planes)
            k.downscale2Filtered(p.src, p.srcStride, p.dst, p.dstStride, p.dstWidth, p.dstHeight, 0, 0);
        return true;
    }
    if (srcWidth == 4 * dstWidth && srcHeight == 4 * dstHeight)
    {
        // One scratch buffer sized for luma serves all three planes, since chroma needs less. 1280
        // × 720 to 320 × 180 takes 1280 × 180 = 230400 bytes. The product is formed in 64 bits and
        // checked against the limit before it is narrowed.
        const uint64_t bytes = uint64_t(srcWidth) * uint64_t(dstHeight);
        if (bytes > allocator->maxSize)
            return false;
        uint8_t* scratch = static_cast<uint8_t*>(KemAllocatorAllocate(allocator, uint32_t(bytes)));
        if (scratch == nullptr)
            return false;
        for (const Plane& p : planes)
            k.downscale4(p.src, p.srcStride, p.dst, p.dstStride, scratch, p.dstWidth, p.dstHeight);
        KemAllocatorDeallocate(allocator, scratch, uint32_t(bytes));
        return true;
    }
    // Cross-multiplying keeps the test exact without division: 640 to 480 gives 1920 on both
    // sides, 641 to 480 gives 1923 against 1920.
    if (3 * srcWidth == 4 * dstWidth && 3 * srcHeight == 4 * dstHeight)
    {
        for (const Plane& p : planes)
            k.downscale4To3(p.src, p.srcStride, p.dst, p.dstStride, p.dstWidth, p.dstHeight);
        return true;
    }
    // The per-column and per-row tables, then the two interpolated rows, in one allocation.
    const uint64_t tableBytes = (uint64_t(dstWidth) + uint64_t(dstHeight)) * sizeof(int32_t) + 2 * uint64_t(dstWidth);
    if (tableBytes > allocator->maxSize)
        return false;
    int32_t* xs = static_cast<int32_t*>(KemAllocatorAllocate(allocator, uint32_t(tableBytes)));
    if (xs == nullptr)
        return false;
    // The int32_t tables come first so that they stay aligned; the byte rows behind them need no
    // alignment. For a 200 × 150 destination that is 350 × 4 + 2 × 200 = 1800 bytes.
    int32_t* ys = xs + dstWidth;
    uint8_t* rows[2] = {reinterpret_cast<uint8_t*>(ys + dstHeight), reinterpret_cast<uint8_t*>(ys + dstHeight) + dstWidth};
    // Source distance per output pixel in 1/256 units, rounded down. 300 to 200 gives 384, so
    // output column 1 lies at 384: source column 1 with fraction 128.
    const int64_t stepX = int64_t(srcWidth) * 256 / dstWidth;
    const int64_t stepY = int64_t(srcHeight) * 256 / dstHeight;
    // The product is 64 bits wide and capped, because positions from 8388608 pixels upwards, times
    // 256, no longer fit int32_t.
    for (int32_t x = 0; x < dstWidth; ++x)
        xs[x] = int32_t(std::min<int64_t>(x * stepX, int64_t(0x7FFFFFFF)));
    for (int32_t y = 0; y < dstHeight; ++y)
        ys[y] = int32_t(std::min<int64_t>(y * stepY, int64_t(0x7FFFFFFF)));
    // A source one pixel wide or high has empty chroma planes (1 / 2 = 0). They are skipped, as
    // clamping to the last row or column would give index -1.
    for (const Plane& p : planes)
        if (p.srcWidth > 0 && p.srcHeight > 0)
            Bilinear(p, xs, ys, rows);
    KemAllocatorDeallocate(allocator, xs, uint32_t(tableBytes));
    return true;
}

KemYuv420Image* KemYuv420ImageConstructScaled(KemYuv420Image* image, int32_t dstWidth, int32_t dstHeight,
                                              const uint8_t* srcY, int32_t srcYStride, const uint8_t* srcU,
                                              int32_t srcUStride, const uint8_t* srcV, int32_t srcVStride,
                                              int32_t srcWidth, int32_t srcHeight, KemAllocator* reserved,
                                              KemAllocator* allocator)
{
    // The sign test has to come first: cast to uint32_t, a size of -1 would ask for 4294967295
    // pixels.
    if (dstWidth <= 0 || dstHeight <= 0 ||
        !KemYuv420ImageConstruct(image, uint32_t(dstWidth), uint32_t(dstHeight), reserved, allocator))
        return nullptr;
    if (!KemYuv420ScaleBilinear(srcY, srcYStride, srcU, srcUStride, srcV, srcVStride, srcWidth, srcHeight,
                                KemYuv420ImageGetY(image), KemYuv420ImageGetYStride(image),
                                KemYuv420ImageGetU(image), KemYuv420ImageGetUStride(image),
                                KemYuv420ImageGetV(image), KemYuv420ImageGetVStride(image), dstWidth,
                                dstHeight, allocator))
    {
        // Source sizes are checked only inside the scaler, so a bad one is noticed after the image
        // has its planes, and they must be released here.
        KemYuv420ImageDestruct(image);
        return nullptr;
    }
    return image;
}
