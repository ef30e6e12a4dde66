/*
 * Predicts the motion vector of a partition from the blocks to its left (a), above (b) and above
 * right (c), working in units of 4x4 blocks. Each neighbour is fetched either from an adjacent
 * macroblock's record or from the part of the current one already filled in, so partitions must be
 * predicted in decoding order with their vectors stored as they go. Skipped macroblocks add a
 * zero-vector test before the same prediction.
 */
#include "H264/KemH264MvPrediction.h"

#include "H264/KemH264MbRecord.h"

namespace
{

struct Neighbour
{
    bool available;
    int32_t refIdx; // −1 for an intra or missing block
    KemH264Mv mv;
};

Neighbour FromRecord(const KemH264MbRecord* r, uint32_t x, uint32_t y)
{
    if (r == nullptr)
    {
        return Neighbour{false, -1, {0, 0}};
    }
    // Intra blocks count as available but match no reference and contribute a zero vector, unlike
    // missing ones, which can trigger the substitutions in KemH264PredictMv.
    if (r->kind < KemH264MbKindInter)
    {
        return Neighbour{true, -1, {0, 0}};
    }
    const uint32_t k = KemH264BlockIndex(x, y);
    return Neighbour{true, r->kind == KemH264MbKindSkip ? 0 : int32_t(r->refIdx[k / 4]), r->vectors[k]};
}

// The block at (x, y) relative to the current macroblock, x and y from −1 to 4. Blocks inside
// the current macroblock are available when they precede `before` in decoding order.
Neighbour At(const KemH264MbRecord* current, const KemH264MvNeighbours* n, int32_t x, int32_t y, uint32_t before)
{
    if (y < 0)
    {
        if (x < 0)
        {
            return FromRecord(n->topLeft, 3, 3);
        }
        if (x > 3)
        {
            return FromRecord(n->topRight, 0, 3);
        }
        return FromRecord(n->top, uint32_t(x), 3);
    }
    if (x < 0)
    {
        return FromRecord(n->left, 3, uint32_t(y));
    }
    // Blocks to the right lie in a macroblock not decoded yet. Inside the current one, the block
    // at (1, 1) cannot use (2, 0), which comes later in decoding order.
    if (x > 3 || KemH264BlockIndex(uint32_t(x), uint32_t(y)) >= before)
    {
        return Neighbour{false, -1, {0, 0}};
    }
    const uint32_t k = KemH264BlockIndex(uint32_t(x), uint32_t(y));
    return Neighbour{true, int32_t(current->refIdx[k / 4]), current->vectors[k]};
}

int16_t Median(int16_t a, int16_t b, int16_t c)
{
    const int16_t lo = a < b ? a : b;
    const int16_t hi = a < b ? b : a;
    return c < lo ? lo : c > hi ? hi : c;
}

} // namespace

KemH264Mv KemH264PredictMv(const KemH264MbRecord* current, const KemH264MvNeighbours* neighbours, uint32_t x,
                           uint32_t y, uint32_t width, int32_t refIdx, KemH264MvPredShape shape, uint32_t partition,
                           bool noAboveRight)
{
    const uint32_t self = KemH264BlockIndex(x, y);
    const Neighbour a = At(current, neighbours, int32_t(x) - 1, int32_t(y), self);
    Neighbour b = At(current, neighbours, int32_t(x), int32_t(y) - 1, self);
    Neighbour c =
        noAboveRight ? Neighbour{false, -1, {0, 0}} : At(current, neighbours, int32_t(x + width), int32_t(y) - 1, self);
    // The above-left block stands in for c, also when noAboveRight has ruled c out.
    if (!c.available)
    {
        c = At(current, neighbours, int32_t(x) - 1, int32_t(y) - 1, self);
    }
    // Two-part shapes take one preferred neighbour if it uses the same reference: above then left
    // for 16x8, left then c for 8x16. Otherwise they fall through to the general rule.
    if (shape == KemH264MvPred16x8)
    {
        if (partition == 0 && b.refIdx == refIdx)
        {
            return b.mv;
        }
        if (partition == 1 && a.refIdx == refIdx)
        {
            return a.mv;
        }
    }
    else if (shape == KemH264MvPred8x16)
    {
        if (partition == 0 && a.refIdx == refIdx)
        {
            return a.mv;
        }
        if (partition == 1 && c.refIdx == refIdx)
        {
            return c.mv;
        }
    }
    // With only the left block available, copying it makes the result its vector, whether or not
    // its reference matches.
    if (!b.available && !c.available && a.available)
    {
        b = a;
        c = a;
    }
    const int32_t matches = (a.refIdx == refIdx) + (b.refIdx == refIdx) + (c.refIdx == refIdx);
    // A single neighbour with the wanted reference wins outright. Otherwise the median is taken
    // per component, missing blocks counting as zero: x values 4, 8 and 0 give 4. refIdx must not
    // be negative, since −1 would match missing blocks.
    if (matches == 1)
    {
        return a.refIdx == refIdx ? a.mv : b.refIdx == refIdx ? b.mv : c.mv;
    }
    return KemH264Mv{Median(a.mv.x, b.mv.x, c.mv.x), Median(a.mv.y, b.mv.y, c.mv.y)};
}

KemH264Mv KemH264PredictSkipMv(const KemH264MbRecord* current, const KemH264MvNeighbours* neighbours)
{
    const Neighbour a = At(current, neighbours, -1, 0, 0);
    const Neighbour b = At(current, neighbours, 0, -1, 0);
    if (!a.available || !b.available || (a.refIdx == 0 && a.mv.x == 0 && a.mv.y == 0) ||
        (b.refIdx == 0 && b.mv.x == 0 && b.mv.y == 0))
    {
        return KemH264Mv{0, 0};
    }
    return KemH264PredictMv(current, neighbours, 0, 0, 4, 0, KemH264MvPredMedian, 0, false);
}
