#include "H264/common/KemH264MvPrediction.h"

#include <cstring>

#include "H264/common/KemH264MbRecord.h"
#include "H264/common/KemH264MvPred.h"

// The encoder names its neighbours by pointer and keeps the current macroblock's vectors in its
// record; the decoder's neighbour caches and predictors do the prediction, so the vectors the
// encoder writes are predicted by the very code that reads them back.

namespace
{

// The caches as the decoder holds them when it reaches block `before` (8 × 8-quadrant order) of
// the current macroblock: the neighbours' part loaded once, and the current macroblock's blocks
// before it.
void Load(const KemH264MvPredictor* p, const KemH264MbRecord* current, uint32_t before, KemH264NeighbourCaches* k)
{
    std::memcpy(k->mv, p->caches.mv, sizeof(k->mv));
    std::memcpy(k->ref, p->caches.ref, sizeof(k->ref));
    // One 4 × 4 block at a time, as KemH264StorePartition stores it (a block's reference entry is
    // its quadrant's), written directly: this runs for every partition the search predicts.
    for (uint32_t b = 0; b < before && b < 16; ++b)
    {
        k->mv[KemH264MvCachePosition[b]] = current->vectors[b];
        k->ref[KemH264RefCachePosition[b / 4]] = int16_t(current->refIdx[b / 4]);
    }
}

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
    // Before the first block nothing of the current macroblock is stored: the neighbours' caches
    // serve as they are, without the copy.
    const KemH264NeighbourCaches* use = &predictor->caches;
    KemH264NeighbourCaches caches;
    if (block != 0)
    {
        Load(predictor, current, block, &caches);
        use = &caches;
    }
    KemH264Mv out{0, 0};
    if (shape == KemH264MvPred16x8)
    {
        KemH264PredictPartitionMotionVector(use, 1, refIdx, partition ? 2 : 0, 0, WidthClass(width), &out);
    }
    else if (shape == KemH264MvPred8x16)
    {
        KemH264PredictPartitionMotionVector(use, 2, refIdx, partition ? 1 : 0, 0, WidthClass(width), &out);
    }
    else
    {
        KemH264PredictPartitionMotionVector(use, 3, refIdx, block / 4, block % 4, WidthClass(width), &out);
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

KemH264Mv KemH264PredictSkipMv(const KemH264MbRecord* current, const KemH264MvNeighbours* neighbours)
{
    (void)current;
    KemH264MvPredictor predictor;
    KemH264MvPredictorLoad(&predictor, neighbours);
    return KemH264MvPredictorSkip(&predictor);
}
