#include "H264/common/KemH264SvcResample.h"

#include <cstring>

#include "H264/common/KemH264CodecKernels.h"
#include "H264/common/KemH264MbRecord.h"
#include "H264/common/KemH264Picture.h"
#include "H264/common/KemH264SliceContext.h"
#include "Video/KemVideoKernelTable.h"

namespace
{

uint32_t SignificantBits(uint32_t v)
{
    uint32_t n = 0;
    while (v != 0)
    {
        ++n;
        v >>= 1;
    }
    return n;
}

int32_t Shift(uint32_t levelIdc, uint32_t refSize)
{
    return levelIdc <= 30 ? 16 : int32_t(31 - SignificantBits(refSize));
}

// One direction of the variables: scale, add, chroma add.
void Direction(uint32_t scaled, uint32_t ref, int32_t shift, int32_t refPhase, int32_t* scale, int32_t* add,
               int32_t* addChroma)
{
    const uint32_t s = uint32_t(shift);
    *scale = int32_t(((ref << s) + scaled / 2) / scaled);
    *add = int32_t((scaled / 2 + (ref << (s - 1))) / scaled + (1u << (s - 5)));
    const uint32_t phaseFactor = uint32_t(refPhase + 2);
    *addChroma = int32_t((scaled / 2 + ((ref * phaseFactor) << (s - 2))) / scaled + (1u << (s - 5)));
}

// The quadrant's neighbourhood seen as that of a top-left quadrant: oriented (x, y), x and y
// from −m, maps to the work array through the mirrors.
struct Oriented
{
    uint8_t* work;
    int32_t stride;
    int32_t qx0;
    int32_t qy0;
    int32_t n;
    bool mirrorX;
    bool mirrorY;

    uint8_t& at(int32_t x, int32_t y) const
    {
        const int32_t col = mirrorX ? qx0 + n - 1 - x : qx0 + x;
        const int32_t row = mirrorY ? qy0 + n - 1 - y : qy0 + y;
        return work[row * stride + col];
    }
};

uint8_t Filter121(int32_t a, int32_t b, int32_t c)
{
    return uint8_t((a + 2 * b + c + 2) >> 2);
}

// Fills the side margin (x < 0, rows 0 … n + m − 1) of an oriented view whose side neighbour is
// unusable. transpose swaps the roles of x and y, so that the same code fills the vertical
// margin. The rows beside the quadrant take the 45-degree projection onto L's first column bent
// along the vertical neighbour's last row (when that neighbour is usable) and the rows beyond
// the quadrant the projection from below (when the far neighbour is usable); otherwise L's edge
// sample is repeated across the margin.
void FillSide(const Oriented& o, int32_t n, int32_t m, bool transpose, bool verticalUsable, bool farUsable)
{
    auto p = [&](int32_t x, int32_t y) -> uint8_t& { return transpose ? o.at(y, x) : o.at(x, y); };
    // Q(k): L's first column for k ≥ −1 (k = −1 is the vertical neighbour's last row), then the
    // corner row going outwards.
    auto q = [&](int32_t k) -> int32_t { return k >= -1 ? p(0, k) : p(-(-k - 1), -1); };
    auto f = [&](int32_t k) -> uint8_t { return Filter121(q(k - 1), q(k), q(k + 1)); };
    for (int32_t y = 0; y < n; ++y)
    {
        for (int32_t d = 1; d <= m; ++d)
        {
            p(-d, y) = verticalUsable ? f(y - d) : p(0, y);
        }
    }
    for (int32_t y = n; y < n + m; ++y)
    {
        for (int32_t d = 1; d <= m; ++d)
        {
            p(-d, y) = farUsable ? f(y + d) : p(0, y);
        }
    }
}

} // namespace

bool KemH264SvcComputeResampleParams(KemH264ResampleParams* params, uint32_t levelIdc, uint32_t scaledWidth,
                                     uint32_t scaledHeight, uint32_t refWidth, uint32_t refHeight, int32_t refPhaseX,
                                     int32_t refPhaseY, int32_t phaseX, int32_t phaseY)
{
    std::memset(params, 0, sizeof(*params));
    if (scaledWidth == 0 || scaledHeight == 0)
    {
        return false;
    }
    params->shiftX = Shift(levelIdc, refWidth);
    params->shiftY = Shift(levelIdc, refHeight);
    Direction(scaledWidth, refWidth, params->shiftX, refPhaseX, &params->scaleX, &params->addX, &params->addXChroma);
    Direction(scaledHeight, refHeight, params->shiftY, refPhaseY, &params->scaleY, &params->addY, &params->addYChroma);
    params->deltaX = 8;
    params->deltaY = 8;
    params->deltaXChroma = 4 * phaseX + 8;
    params->deltaYChroma = 4 * phaseY + 8;
    return true;
}

void KemH264SvcConstructUnavailable(uint8_t* work, int32_t stride, int32_t qx0, int32_t qy0, int32_t n, int32_t m,
                                    bool mirrorX, bool mirrorY, uint32_t usable)
{
    const Oriented o{work, stride, qx0, qy0, n, mirrorX, mirrorY};
    const bool side = (usable & KemH264ResampleSide) != 0;
    const bool vertical = (usable & KemH264ResampleVertical) != 0;
    const bool corner = (usable & KemH264ResampleCorner) != 0;
    const bool farVertical = (usable & KemH264ResampleFarVertical) != 0;
    const bool farSide = (usable & KemH264ResampleFarSide) != 0;

    // The corner first: the side fills project onto it.
    if (!corner)
    {
        if (side && vertical)
        {
            // Both edges exist: the corner point is the mean of the two samples meeting there;
            // the rest of the corner follows the 45-degree diagonals through the edges.
            const int32_t c = (o.at(0, -1) + o.at(-1, 0) + 1) >> 1;
            auto edge = [&](int32_t t) -> int32_t { return t == 0 ? c : t > 0 ? o.at(t - 1, -1) : o.at(-1, -t - 1); };
            for (int32_t y = -m; y < 0; ++y)
            {
                for (int32_t x = -m; x < 0; ++x)
                {
                    const int32_t t = x - y;
                    o.at(x, y) = t == 0 ? uint8_t(c) : Filter121(edge(t - 1), edge(t), edge(t + 1));
                }
            }
        }
        else if (vertical || side)
        {
            // One edge exists: the corner point is the mean of that neighbour's sample and L's
            // sample meeting at the corner; farther rows (columns) repeat the neighbour's edge.
            const bool fromVertical = vertical;
            for (int32_t a = -m; a < 0; ++a)
            {
                for (int32_t b = -m; b < 0; ++b)
                {
                    // a runs away from L across the existing neighbour, b along the missing one.
                    const int32_t v = a == -1 ? (fromVertical ? (o.at(0, -1) + o.at(0, 0) + 1) >> 1
                                                              : (o.at(-1, 0) + o.at(0, 0) + 1) >> 1)
                                              : (fromVertical ? o.at(0, a) : o.at(a, 0));
                    if (fromVertical)
                    {
                        o.at(b, a) = uint8_t(v);
                    }
                    else
                    {
                        o.at(a, b) = uint8_t(v);
                    }
                }
            }
        }
        else
        {
            for (int32_t y = -m; y < 0; ++y)
            {
                for (int32_t x = -m; x < 0; ++x)
                {
                    o.at(x, y) = o.at(0, 0);
                }
            }
        }
    }
    if (!side)
    {
        FillSide(o, n, m, false, vertical, farSide);
    }
    if (!vertical)
    {
        FillSide(o, n, m, true, side, farVertical);
    }
}

bool KemH264SvcUpsampleIntraMb(const KemH264Picture* lowerPicture, const KemH264MbRecord* lowerRecords,
                               uint32_t lowerWidthInMbs, uint32_t lowerHeightInMbs, KemH264SliceContext* sliceContext,
                               bool constrained)
{
    const uint32_t lx = sliceContext->mbColumn / 2;
    const uint32_t ly = sliceContext->mbRow / 2;
    if (lx >= lowerWidthInMbs || ly >= lowerHeightInMbs ||
        lowerPicture->lumaStride < int32_t(lowerPicture->width) + 2 * KEM_H264_PICTURE_LUMA_BORDER)
    {
        return false;
    }
    const bool mirrorX = (sliceContext->mbColumn & 1) != 0;
    const bool mirrorY = (sliceContext->mbRow & 1) != 0;
    const KemH264MbRecord& l = lowerRecords[ly * lowerWidthInMbs + lx];

    // Gather: 2 (luma) or 1 (chroma) samples before L's first sample for a first-half quadrant,
    // as many after it for a second-half one.
    const int32_t lumaX = mirrorX ? 2 : -2;
    const int32_t lumaY = mirrorY ? 2 : -2;
    const int32_t chromaX = mirrorX ? 1 : -1;
    const int32_t chromaY = mirrorY ? 1 : -1;
    const KemVideoKernelTable& k = KemVideoKernels;
    k.copy16x16(lowerPicture->y + l.reconLumaOffset + lumaY * lowerPicture->lumaStride + lumaX,
                lowerPicture->lumaStride, sliceContext->intraResampleLuma, 16);
    const int32_t chromaStart = l.reconChromaOffset + chromaY * lowerPicture->chromaStride + chromaX;
    k.copy8x8(lowerPicture->u + chromaStart, lowerPicture->chromaStride, sliceContext->intraResampleChroma[0], 8);
    k.copy8x8(lowerPicture->v + chromaStart, lowerPicture->chromaStride, sliceContext->intraResampleChroma[1], 8);

    // Usability of the neighbours in the quadrant's own orientation.
    const int32_t sx = mirrorX ? 1 : -1;
    const int32_t sy = mirrorY ? 1 : -1;
    auto usableAt = [&](int32_t dx, int32_t dy) -> bool
    {
        const int32_t x = int32_t(lx) + dx;
        const int32_t y = int32_t(ly) + dy;
        if (x < 0 || y < 0 || x >= int32_t(lowerWidthInMbs) || y >= int32_t(lowerHeightInMbs))
        {
            return false;
        }
        const KemH264MbRecord& r = lowerRecords[uint32_t(y) * lowerWidthInMbs + uint32_t(x)];
        return r.kind < KemH264MbKindInter && (!constrained || r.sliceIndex == l.sliceIndex);
    };
    uint32_t usable = 0;
    usable |= usableAt(sx, 0) ? uint32_t(KemH264ResampleSide) : 0u;
    usable |= usableAt(0, sy) ? uint32_t(KemH264ResampleVertical) : 0u;
    usable |= usableAt(sx, sy) ? uint32_t(KemH264ResampleCorner) : 0u;
    usable |= usableAt(-sx, sy) ? uint32_t(KemH264ResampleFarVertical) : 0u;
    usable |= usableAt(sx, -sy) ? uint32_t(KemH264ResampleFarSide) : 0u;

    // The quadrant's first sample inside the work arrays.
    const int32_t lumaQx = mirrorX ? 6 : 2;
    const int32_t lumaQy = mirrorY ? 6 : 2;
    const int32_t chromaQx = mirrorX ? 3 : 1;
    const int32_t chromaQy = mirrorY ? 3 : 1;
    const uint32_t all = KemH264ResampleSide | KemH264ResampleVertical | KemH264ResampleCorner |
                         KemH264ResampleFarVertical | KemH264ResampleFarSide;
    if (usable != all)
    {
        KemH264SvcConstructUnavailable(sliceContext->intraResampleLuma, 16, lumaQx, lumaQy, 8, 2, mirrorX, mirrorY,
                                       usable);
        for (int32_t c = 0; c < 2; ++c)
        {
            KemH264SvcConstructUnavailable(sliceContext->intraResampleChroma[c], 8, chromaQx, chromaQy, 4, 1, mirrorX,
                                           mirrorY, usable);
        }
    }
    // The kernel reads from the margin's first sample.
    KemH264CodecKernels.upsampleIntraDyadic(&sliceContext->intraUpsample,
                                            sliceContext->intraResampleLuma + (lumaQy - 2) * 16 + (lumaQx - 2),
                                            sliceContext->intraResampleChroma[0] + (chromaQy - 1) * 8 + (chromaQx - 1),
                                            sliceContext->intraResampleChroma[1] + (chromaQy - 1) * 8 + (chromaQx - 1));
    return true;
}
