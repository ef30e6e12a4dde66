#include "H264/common/KemH264MvPrediction.h"

#include <cstring>

#include "H264/common/KemH264MbRecord.h"
#include "H264/common/KemH264MvPred.h"

// The encoder names its neighbours by pointer and keeps the current macroblock's vectors in its
// record; the decoder's neighbour caches and predictors do the prediction, so the vectors the
// encoder writes are predicted by the very code that reads them back.

namespace
{

// The predictors' width class of a partition `width` 4 × 4 blocks wide.
uint32_t WidthClass(uint32_t width)
{
    return width >= 4 ? 3 : width >= 2 ? 1 : 0;
}

} // namespace

void KemH264MvPredictorLoad(KemH264MvPredictor* predictor, const KemH264MvNeighbours* n)
{
    KemH264NeighbourCaches* k = &predictor->caches;
    KemH264LoadNeighbourCachesFromRecords(n->left, n->top, n->topRight, n->topLeft, k);
    // A P_Skip macroblock predicts with reference 0, whatever reference a search left in the
    // encoder's record.
    auto skipped = [](const KemH264MbRecord* r) { return r != nullptr && r->kind == KemH264MbKindSkip; };
    if (skipped(n->left))
    {
        k->ref[4] = k->ref[8] = 0;
    }
    if (skipped(n->top))
    {
        k->ref[1] = k->ref[2] = 0;
    }
    if (skipped(n->topRight))
    {
        k->ref[3] = 0;
    }
    if (skipped(n->topLeft))
    {
        k->ref[0] = 0;
    }
    // A quadrant of the current macroblock is not available until one of its blocks is stored.
    for (uint32_t q = 0; q < 4; ++q)
    {
        k->ref[KemH264RefCachePosition[q]] = -2;
    }
    predictor->available = uint8_t((n->left ? 8 : 0) | (n->top ? 4 : 0) | (n->topRight ? 2 : 0) | (n->topLeft ? 1 : 0));
}

KemH264Mv KemH264MvPredictorPredict(const KemH264MvPredictor* predictor, const KemH264MbRecord* current, uint32_t x,
                                    uint32_t y, uint32_t width, int32_t refIdx, KemH264MvPredShape shape,
                                    uint32_t partition)
{
    const uint32_t block = KemH264BlockIndex(x, y);
    // The current macroblock's blocks before this one are read in place over the neighbours'
    // caches (before the first block there are none).
    const KemH264NeighbourCaches* k = &predictor->caches;
    KemH264Mv out{0, 0};
    // The whole macroblock (asked for twice per macroblock and reference by the mode decision):
    // nothing of the current macroblock lies over the caches, and C falls back on D alone when
    // the upper-right neighbour is missing, the 16 x 16 predictor itself.
    if (block == 0 && width >= 4 && shape == KemH264MvPredMedian)
    {
        KemH264PredictMotionVector(k, refIdx, &out);
        return out;
    }
    if (shape == KemH264MvPred16x8)
    {
        KemH264PredictPartitionMotionVectorOver(k, current, block, 1, refIdx, partition ? 2 : 0, 0, WidthClass(width),
                                                &out);
    }
    else if (shape == KemH264MvPred8x16)
    {
        KemH264PredictPartitionMotionVectorOver(k, current, block, 2, refIdx, partition ? 1 : 0, 0, WidthClass(width),
                                                &out);
    }
    else
    {
        KemH264PredictPartitionMotionVectorOver(k, current, block, 3, refIdx, block / 4, block % 4, WidthClass(width),
                                                &out);
    }
    return out;
}

KemH264Mv KemH264MvPredictorSkip(const KemH264MvPredictor* predictor)
{
    KemH264Mv out{0, 0};
    KemH264PredictSkipMotionVector(&predictor->caches, predictor->available, &out);
    return out;
}

KemH264Mv KemH264PredictMv(const KemH264MbRecord* current, const KemH264MvNeighbours* neighbours, uint32_t x,
                           uint32_t y, uint32_t width, int32_t refIdx, KemH264MvPredShape shape, uint32_t partition,
                           bool noAboveRight)
{
    // C of the lower half of an 8 × 4 pair lies in a later quadrant or right of the macroblock:
    // the shared predictor knows it is not available from the block's place alone.
    (void)noAboveRight;
    KemH264MvPredictor predictor;
    KemH264MvPredictorLoad(&predictor, neighbours);
    return KemH264MvPredictorPredict(&predictor, current, x, y, width, refIdx, shape, partition);
}

namespace
{
// A neighbour's reference index and vector at one of its blocks as the loaded caches hold them:
// −2 and no vector where it is missing, −1 and no vector where it is intra, 0 for P_Skip.
struct SkipNeighbour
{
    int32_t ref;
    KemH264Mv mv;
};
inline SkipNeighbour SkipNeighbourAt(const KemH264MbRecord* n, uint32_t quadrant, uint32_t block)
{
    if (n == nullptr)
        return {-2, {0, 0}};
    if (n->kind < KemH264MbKindInter)
        return {-1, {0, 0}};
    return {n->kind == KemH264MbKindSkip ? 0 : int32_t(n->refIdx[quadrant]), n->vectors[block]};
}
inline int16_t Median3(int16_t a, int16_t b, int16_t c)
{
    const int16_t mx = a > b ? a : b, mn = a < b ? a : b;
    return c > mx ? mx : (c < mn ? mn : c);
}
} // namespace

KemH264Mv KemH264PredictSkipMv(const KemH264MbRecord* current, const KemH264MvNeighbours* neighbours)
{
    // The P_Skip predictor read from the four records in place, without loading the caches (the
    // rate control asks for it for every macroblock): A is the left neighbour's block 5, B the
    // upper one's block 10, C the upper-right one's block 10 or, where that is missing, D the
    // upper-left one's block 15.
    (void)current;
    const KemH264Mv zero{0, 0};
    if (neighbours->left == nullptr || neighbours->top == nullptr)
        return zero;
    const SkipNeighbour a = SkipNeighbourAt(neighbours->left, 1, 5);
    if (a.ref == 0 && a.mv.x == 0 && a.mv.y == 0)
        return zero;
    const SkipNeighbour b = SkipNeighbourAt(neighbours->top, 2, 10);
    if (b.ref == 0 && b.mv.x == 0 && b.mv.y == 0)
        return zero;
    const SkipNeighbour c = neighbours->topRight != nullptr ? SkipNeighbourAt(neighbours->topRight, 2, 10)
                                                            : SkipNeighbourAt(neighbours->topLeft, 3, 15);
    const int matches = (a.ref == 0) + (b.ref == 0) + (c.ref == 0);
    if (matches == 1)
        return a.ref == 0 ? a.mv : (b.ref == 0 ? b.mv : c.mv);
    // B is present, so the rule for A alone does not arise.
    return KemH264Mv{Median3(a.mv.x, b.mv.x, c.mv.x), Median3(a.mv.y, b.mv.y, c.mv.y)};
}
