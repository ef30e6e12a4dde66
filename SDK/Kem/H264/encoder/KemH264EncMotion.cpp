/*
 * Finds a motion vector and its cost for each partition of a P macroblock, and measures P_Skip and
 * the pre-analysis vectors with the same SAD kernels. Set-up fills the search context once per
 * picture; a partition search then points it at the source and reference blocks, picks the
 * cheapest start vector, bounds a window around it, runs the integer search and stores the result
 * by partition type and index. The context is the shared state: each SAD reads the block pointers
 * last set in it, so those must be set before a start point is chosen. Vectors arrive and are
 * stored in quarter samples but are searched in full samples.
 */
#include "H264/encoder/KemH264EncMotion.h"

#include <cstring>

#include "H264/encoder/KemH264EncoderKernels.h"
#include "H264/common/KemH264InterpolationKernels.h"
#include "H264/common/KemH264MbRecord.h"
#include "H264/common/KemH264Picture.h"
#include "Video/KemVideoKernelTable.h"

namespace
{

int32_t Clamp(int32_t v, int32_t lo, int32_t hi)
{
    return v < lo ? lo : v > hi ? hi : v;
}

// Offset inside the macroblock of partition `index` of a type, and its size.
void PartitionGeometry(uint32_t type, uint32_t index, uint32_t* ox, uint32_t* oy)
{
    // Indices count the 8 × 8 blocks first and the pieces inside a block second, so for the small
    // types the upper bits choose the block. 8 × 4 index 5 is block 2, lower half, at (0, 12); 4 ×
    // 8 index 3 is block 1, right half, at (12, 0); 4 × 4 index 6 is block 1, position 2, at (8,
    // 4). Other types start at the macroblock's origin.
    switch (type)
    {
    case KemH264Partition16x8:
        *ox = 0;
        *oy = 8 * index;
        return;
    case KemH264Partition8x16:
        *ox = 8 * index;
        *oy = 0;
        return;
    case KemH264Partition8x8:
        *ox = 8 * (index % 2);
        *oy = 8 * (index / 2);
        return;
    case KemH264Partition8x4:
        *ox = 8 * ((index / 2) % 2);
        *oy = 8 * (index / 4) + 4 * (index % 2);
        return;
    case KemH264Partition4x8:
        *ox = 8 * ((index / 2) % 2) + 4 * (index % 2);
        *oy = 8 * (index / 4);
        return;
    case KemH264Partition4x4:
        *ox = 8 * ((index / 4) % 2) + 4 * (index % 2);
        *oy = 8 * (index / 8) + 4 * ((index / 2) % 2);
        return;
    default:
        *ox = 0;
        *oy = 0;
        return;
    }
}

// SAD of the partition at a full-sample vector.
uint32_t SadAt(const KemH264MotionSearchContext* context, uint32_t partition, int32_t x, int32_t y)
{
    // The vector is relative to the block the state already points at, so source and reference
    // must have been set to this same partition. No limit is checked here: callers pass vectors
    // that were clamped beforehand.
    const KemH264MeState& s = context->state;
    return s.table->sad[partition](s.source, s.sourceStride, s.planes[0] + y * s.refStride + x, s.refStride);
}

} // namespace

// The view in limits holds raw pointers into this object's own vectors. They stay valid only while
// those vectors are neither resized nor destroyed, and a copied table would still view the
// original's storage.
void KemH264MotionLimitTablesBuild(KemH264MotionLimitTables* t, uint32_t widthMbs, uint32_t heightMbs,
                                   uint32_t width, uint32_t height)
{
    // The sizes must be final before data() is taken below, because a later resize could move the
    // storage under the view.
    t->minX.resize(widthMbs), t->maxX.resize(widthMbs), t->lowX.resize(widthMbs), t->highX.resize(widthMbs);
    t->minY.resize(heightMbs), t->maxY.resize(heightMbs), t->lowY.resize(heightMbs), t->highY.resize(heightMbs);
    KemH264MotionLimitsCompute(t->minX.data(), t->maxX.data(), t->lowX.data(), t->highX.data(), widthMbs, width, 16);
    KemH264MotionLimitsCompute(t->minY.data(), t->maxY.data(), t->lowY.data(), t->highY.data(), heightMbs, height, 16);
    t->limits = KemH264MotionLimits{t->minX.data(), t->maxX.data(), t->minY.data(), t->maxY.data(),
                                    t->lowX.data(),  t->highX.data(), t->lowY.data(), t->highY.data()};
}

// Works on one direction at a time, so the same code serves columns and rows. The int16_t results
// hold quarter samples, which with reach 16 limits size to 8191.
void KemH264MotionLimitsCompute(int16_t* minVector, int16_t* maxVector, int32_t* lowest, int32_t* highest,
                                uint32_t mbCount, uint32_t size, uint32_t reach)
{
    for (uint32_t i = 0; i < mbCount; ++i)
    {
        // Positions count from the macroblock's own first sample, so the range slides down by 16
        // per macroblock. For size 64 and reach 16, macroblock 0 gets -16 to 80 and macroblock 3
        // gets -64 to 32.
        lowest[i] = -int32_t(16 * i + reach);
        highest[i] = int32_t(size) - int32_t(16 * i) + int32_t(reach);
        minVector[i] = int16_t(4 * lowest[i]);
        // highest bounds the end of a block, so its 16 samples come off to bound the start.
        // Macroblock 3 in the example above gets vectors from -256 to 64, that is 4 × (32 - 16).
        maxVector[i] = int16_t(4 * (highest[i] - 16));
    }
}

KemH264Mv KemH264MotionClamp(const KemH264MotionLimits* limits, uint32_t column, uint32_t row, KemH264Mv v)
{
    return KemH264Mv{int16_t(Clamp(v.x, limits->minX[column], limits->maxX[column])),
                     int16_t(Clamp(v.y, limits->minY[row], limits->maxY[row]))};
}

void KemH264MotionSearchSetUp(KemH264MotionSearchContext* context, const KemH264EncLayerSettings* settings)
{
    // The clear must come first, since it also wipes the table, the candidate count and all stored
    // results. Zero is the starting state for whatever the lines below leave unset.
    std::memset(context, 0, sizeof(*context));
    // Any method other than full search, including an unknown value, falls back to diamond.
    context->method = settings->meMethod == KemH264MeMethodFull ? KemH264MeMethodFull : KemH264MeMethodDiamond;
    KemH264EncSliceSearchInit(&context->table, context->method);
    // The state points into the context that contains it. A context copied by value would keep
    // using the original's table, so set up each context in place.
    context->state.table = &context->table;
    context->state.diamondSteps = 8;
    context->rangeX = int32_t(settings->searchRangeX);
    context->rangeY = int32_t(settings->searchRangeY);
    context->averageRange = (context->rangeX + context->rangeY + 1) / 2;
    // One non-zero range is enough to count as searching: 0 by 8 still refines, 0 by 0 does not.
    // Accuracy 2 switches on both refinements, as the quarter-sample test implies the half-sample
    // one.
    const bool searching = settings->searchRangeX != 0 || settings->searchRangeY != 0;
    context->halfSampleRefine = searching && settings->meAccuracy >= 1;
    context->quarterSampleRefine = searching && settings->meAccuracy >= 2;
    context->state.halfSample = context->halfSampleRefine;
    context->state.quarterSample = context->quarterSampleRefine;
}

void KemH264MotionSearchSetSource(KemH264MotionSearchContext* context, const KemH264Picture* source,
                                  const KemH264MbRecord* record, uint32_t x, uint32_t y)
{
    context->state.source = source->y + record->sourceLumaOffset + int32_t(y) * source->lumaStride + int32_t(x);
    context->state.sourceStride = source->lumaStride;
}

void KemH264MotionSearchSetReference(KemH264MotionSearchContext* context, const KemH264Picture* reference,
                                     const KemH264MbRecord* record, uint32_t x, uint32_t y)
{
    // One offset and one stride serve all four planes, so the half-sample planes must share the
    // luma plane's layout. A plane the reference lacks becomes null instead of null plus an
    // offset.
    const int32_t offset = record->reconLumaOffset + int32_t(y) * reference->lumaStride + int32_t(x);
    context->state.planes[0] = reference->y + offset;
    for (int32_t i = 0; i < 3; ++i)
    {
        context->state.planes[i + 1] =
            reference->halfSample[i] != nullptr ? reference->halfSample[i] + offset : nullptr;
    }
    context->state.refStride = reference->lumaStride;
}

void KemH264MotionSearchClearCandidates(KemH264MotionSearchContext* context)
{
    context->candidateCount = 0;
}

void KemH264MotionSearchAddCandidate(KemH264MotionSearchContext* context, const KemH264MotionLimits* limits,
                                     KemH264Mv predictor, KemH264Mv vector, uint32_t column, uint32_t row)
{
    // This test sees the vector before clamping and conversion, so (2, 1) passes and is held as
    // (0, 0).
    if ((vector.x == 0 && vector.y == 0) || (vector.x == predictor.x && vector.y == predictor.y))
    {
        return;
    }
    const KemH264Mv clamped = KemH264MotionClamp(limits, column, row, vector);
    // The shift rounds towards minus infinity: -5 becomes -2. Comparing after it merges vectors
    // that differ only in their fraction, such as (5, 0) and (6, 0), which both become (1, 0).
    const KemH264Mv full{int16_t(clamped.x >> 2), int16_t(clamped.y >> 2)};
    for (uint32_t i = 0; i < context->candidateCount; ++i)
    {
        if (context->candidates[i].x == full.x && context->candidates[i].y == full.y)
        {
            return;
        }
    }
    // Once the five places are taken, further vectors are dropped silently, so the order of adding
    // decides which ones are tried.
    if (context->candidateCount < 5)
    {
        context->candidates[context->candidateCount++] = full;
    }
}

namespace
{

// The start point over a given zero cost and an optional predictor start.
uint32_t ChooseStart(KemH264MotionSearchContext* context, KemH264Mv predictor, KemH264Mv* result, uint32_t partition,
                     uint32_t lambda, uint32_t zeroCost, bool tryPredictor, KemH264Mv predictorFull,
                     uint32_t predictorCost)
{
    // The zero vector is the baseline and the comparisons below are strict, so equal costs keep
    // the earlier start. The cost in best always belongs to the vector in *result.
    uint32_t best = zeroCost;
    *result = KemH264Mv{0, 0};
    if (tryPredictor && predictorCost < best)
    {
        best = predictorCost;
        *result = predictorFull;
    }
    for (uint32_t i = 0; i < context->candidateCount; ++i)
    {
        const KemH264Mv c = context->candidates[i];
        // A candidate whose bits alone reach the best is not taken, whatever its SAD.
        const uint32_t bits = KemH264MvCost(lambda, predictor.x - 4 * c.x, predictor.y - 4 * c.y);
        // A SAD cannot be negative, so such a candidate could not win; leaving here saves the SAD.
        // The difference is passed as predictor minus vector, which costs the same as the reverse
        // because se(v) lengths ignore the sign: 3 and -3 both take 5 bits.
        if (bits >= best)
            continue;
        const uint32_t cost = SadAt(context, partition, c.x, c.y) + bits;
        if (cost < best)
        {
            best = cost;
            *result = c;
        }
    }
    return best;
}

} // namespace

uint32_t KemH264MotionSearchStartPoint(KemH264MotionSearchContext* context, const KemH264MotionLimits* limits,
                                       uint32_t column, uint32_t row, KemH264Mv predictor, KemH264Mv* result,
                                       uint32_t partition, uint32_t lambda)
{
    const uint32_t zeroCost = SadAt(context, partition, 0, 0) + KemH264MvCost(lambda, predictor.x, predictor.y);
    // The threshold looks at the predictor before it is clamped. If both components lie within -3
    // to 3, only the zero vector and the candidates compete.
    const bool tryPredictor = predictor.x > 3 || predictor.x < -3 || predictor.y > 3 || predictor.y < -3;
    KemH264Mv full{0, 0};
    uint32_t cost = 0;
    if (tryPredictor)
    {
        const KemH264Mv p = KemH264MotionClamp(limits, column, row, predictor);
        full = KemH264Mv{int16_t((p.x + 2) >> 2), int16_t((p.y + 2) >> 2)};
        cost = SadAt(context, partition, full.x, full.y) + KemH264MvCost(lambda, predictor.x & 3, predictor.y & 3);
    }
    return ChooseStart(context, predictor, result, partition, lambda, zeroCost, tryPredictor, full, cost);
}

uint32_t KemH264MotionSearchStartPointTruncated(KemH264MotionSearchContext* context, const KemH264MotionLimits* limits,
                                                uint32_t column, uint32_t row, KemH264Mv predictor, KemH264Mv* result,
                                                uint32_t partition, uint32_t lambda)
{
    const uint32_t zeroCost = SadAt(context, partition, 0, 0) + KemH264MvCost(lambda, predictor.x, predictor.y);
    // Components 0 to 3 truncate to 0 and would only repeat the zero vector, while -1 truncates to
    // -1 and is a different start.
    const bool tryPredictor = predictor.x < 0 || predictor.x > 3 || predictor.y < 0 || predictor.y > 3;
    KemH264Mv full{0, 0};
    uint32_t cost = 0;
    if (tryPredictor)
    {
        const KemH264Mv p = KemH264MotionClamp(limits, column, row, predictor);
        full = KemH264Mv{int16_t(p.x >> 2), int16_t(p.y >> 2)};
        // When clamping changes nothing, the low two bits are exactly the predictor minus the
        // truncated vector: -5 gives vector -2 and remainder 3, as -5 + 8 = 3.
        cost = SadAt(context, partition, full.x, full.y) + KemH264MvCost(lambda, predictor.x & 3, predictor.y & 3);
    }
    return ChooseStart(context, predictor, result, partition, lambda, zeroCost, tryPredictor, full, cost);
}

uint32_t KemH264MotionSearchStartPointFromAnalysis(KemH264MotionSearchContext* context,
                                                   const KemH264MotionLimits* limits, uint32_t column, uint32_t row,
                                                   const KemH264MbAnalysis* analysis, KemH264Mv predictor,
                                                   KemH264Mv* result, uint32_t lambda)
{
    (void)limits;
    (void)column;
    (void)row;
    // The limits go unused because no predictor is clamped here: both SADs come from the record.
    // Candidates are still measured through the context, so it must point at the macroblock's
    // origin in source and reference.
    const uint32_t zeroCost = analysis->zeroSad + KemH264MvCost(lambda, predictor.x, predictor.y);
    // A null vector means the analysis found nothing better than zero motion, so there is no
    // second start to try.
    const bool haveBest = analysis->bestVector != nullptr;
    KemH264Mv full = haveBest ? *analysis->bestVector : KemH264Mv{0, 0};
    const uint32_t cost =
        haveBest ? analysis->bestSad + KemH264MvCost(lambda, predictor.x - 4 * full.x, predictor.y - 4 * full.y) : 0;
    return ChooseStart(context, predictor, result, KemH264Partition16x16, lambda, zeroCost, haveBest, full, cost);
}

void KemH264MotionSearchWindow(const KemH264MotionSearchContext* context, const KemH264MotionLimits* limits,
                               uint32_t column, uint32_t row, uint32_t ox, uint32_t oy, uint32_t w, uint32_t h,
                               KemH264Mv start, int32_t window[4])
{
    window[0] = -context->rangeX;
    window[1] = context->rangeX;
    window[2] = -context->rangeY;
    window[3] = context->rangeY;
    if (context->method != KemH264MeMethodFull)
    {
        return;
    }
    // The lower bounds restrict the vector itself, the upper ones the far edge of the block. With
    // highestX 64, ox 8, w 8 and start.x 40, the largest offset is 64 - 8 - 40 - 8 = 8, so a range
    // of 16 shrinks to 8 on that side.
    const int32_t lx = limits->lowestX[column] - start.x;
    const int32_t hx = limits->highestX[column] - int32_t(ox) - start.x - int32_t(w);
    const int32_t ly = limits->lowestY[row] - start.y;
    const int32_t hy = limits->highestY[row] - int32_t(oy) - start.y - int32_t(h);
    window[0] = window[0] > lx ? window[0] : lx;
    window[1] = window[1] < hx ? window[1] : hx;
    window[2] = window[2] > ly ? window[2] : ly;
    window[3] = window[3] < hy ? window[3] : hy;
}

// Candidates are used as they stand and are not cleared here, so the caller fills or empties the
// list beforehand. The context still points at this partition on return.
uint32_t KemH264MotionSearchPartition(KemH264MotionSearchContext* context, const KemH264MotionLimits* limits,
                                      const KemH264Picture* source, const KemH264Picture* reference,
                                      const KemH264MbRecord* record, uint32_t column, uint32_t row,
                                      uint32_t partitionType, uint32_t index, KemH264Mv predictor, uint32_t lambda,
                                      const KemH264MbAnalysis* analysis)
{
    uint32_t ox = 0;
    uint32_t oy = 0;
    PartitionGeometry(partitionType, index, &ox, &oy);
    KemH264MotionSearchSetSource(context, source, record, ox, oy);
    KemH264MotionSearchSetReference(context, reference, record, ox, oy);
    context->predictor = predictor;
    context->state.predictor = predictor;
    context->state.lambda = lambda;

    KemH264Mv start{0, 0};
    // A pre-analysis record describes the whole macroblock, so for smaller partitions it is
    // ignored and the start point is computed.
    const uint32_t startCost =
        analysis != nullptr && partitionType == KemH264Partition16x16
            ? KemH264MotionSearchStartPointFromAnalysis(context, limits, column, row, analysis, predictor, &start,
                                                        lambda)
            : KemH264MotionSearchStartPoint(context, limits, column, row, predictor, &start, partitionType, lambda);
    int32_t window[4];
    KemH264MotionSearchWindow(context, limits, column, row, ox, oy, KemH264PartitionWidth[partitionType],
                              KemH264PartitionHeight[partitionType], start, window);
    KemH264Mv best = start;
    uint32_t cost = startCost;
    // best and cost already hold the start point, so an empty window simply returns that result
    // without a search.
    if (window[0] <= window[1] && window[2] <= window[3])
    {
        cost = context->table.integerSearch(&context->state, predictor, &best, partitionType, lambda, start, startCost,
                                            window[0], window[1], window[2], window[3]);
    }
    // The integer search works in full samples, so what is stored is a multiple of 4: (-3, 2)
    // becomes (-12, 8).
    context->vectors[partitionType][index] = KemH264Mv{int16_t(4 * best.x), int16_t(4 * best.y)};
    context->costs[partitionType][index] = cost;
    context->referenceChoices[partitionType][index] = 0;
    return cost;
}

// Returns plain SAD with no λ term, and needs no search context. *chromaCost is always written, so
// the pointer must be valid even without chroma.
uint32_t KemH264SkipCost(const KemH264MotionLimits* limits, uint32_t column, uint32_t row, const KemH264Picture* source,
                         const KemH264Picture* reference, const KemH264MbRecord* record, KemH264Mv skipVector,
                         bool withChroma, uint32_t* chromaCost)
{
    const KemH264Mv mv = KemH264MotionClamp(limits, column, row, skipVector);
    const int32_t stride = reference->lumaStride;
    // The planes at the co-located block: the prediction adds the vector itself.
    const int32_t offset = record->reconLumaOffset;
    auto at = [&](const uint8_t* plane) { return plane != nullptr ? plane + offset : nullptr; };
    const uint8_t* planes[4] = {reference->y + offset, at(reference->halfSample[0]), at(reference->halfSample[1]),
                                at(reference->halfSample[2])};
    const KemVideoKernelTable& k = KemVideoKernels;
    const uint8_t* sourceLuma = source->y + record->sourceLumaOffset;
    uint32_t cost = 0;
    const uint8_t* a = nullptr;
    const uint8_t* b = nullptr;
    // Only the first half-sample plane is tested, so a reference must have either all three planes
    // or none.
    if (reference->halfSample[0] == nullptr)
    {
        // A reference without half-sample planes is interpolated directly (same samples).
        uint8_t luma[256];
        // The shift and the mask split the vector into whole and fractional parts that also hold
        // for negatives: -5 gives -2 and 3, that is -2 + 3/4 = -1.25 samples.
        KemH264CodecKernels.interpolateLuma(reference->y + offset + (mv.y >> 2) * stride + (mv.x >> 2), stride, luma,
                                            16, mv.x & 3, mv.y & 3, 16, 16);
        cost = k.sad16x16(sourceLuma, source->lumaStride, luma, 16);
    }
    else if (KemH264HalfSamplePlanesAt(planes, stride, mv, &a, &b))
    {
        // Compared as the motion search compares it: the prediction is never stored.
        cost = KemH264EncoderKernels.quarterPelSad(sourceLuma, source->lumaStride, a, b, stride, 16, 16);
    }
    else
    {
        cost = k.sad16x16(sourceLuma, source->lumaStride, a, stride);
    }
    *chromaCost = 0;
    if (withChroma)
    {
        uint8_t chroma[64];
        const uint8_t* planesUv[2] = {reference->u, reference->v};
        const uint8_t* sourceUv[2] = {source->u, source->v};
        for (int32_t c = 0; c < 2; ++c)
        {
            // The luma vector is passed unscaled, in quarter luma samples. The one 8 × 8 buffer is
            // reused for both planes, as each SAD is taken before the next prediction.
            KemH264PredictChromaBlock(planesUv[c] + record->reconChromaOffset, reference->chromaStride, chroma, 8, mv.x,
                                      mv.y, 8, 8);
            *chromaCost += k.sad8x8(sourceUv[c] + record->sourceChromaOffset, source->chromaStride, chroma, 8);
        }
    }
    return cost;
}

// Both first and last are included, and first above last returns 0. The SADs carry no λ term. The
// search context is left pointing at the last macroblock measured, so set it again before other
// use.
uint64_t KemH264MotionAnalysisRefine(KemH264MotionSearchContext* context, const KemH264MotionLimits* limits,
                                     const KemH264Picture* source, const KemH264Picture* reference,
                                     const KemH264MbRecord* records, KemH264MbAnalysis* analysis,
                                     const KemH264Mv* predicted, KemH264Mv* refinedVectors, uint32_t widthInMbs,
                                     uint32_t first, uint32_t last)
{
    uint64_t sum = 0;
    for (uint32_t i = first; i <= last; ++i)
    {
        KemH264MbAnalysis& a = analysis[i];
        // All three static bits must be set to skip. Such a record keeps its earlier bestSad and
        // bestVector and adds nothing to the sum.
        if ((a.staticBits & KemH264AnalysisStaticAll) == KemH264AnalysisStaticAll)
        {
            continue;
        }
        // Each record is reset to zero motion first, so a result from an earlier picture cannot
        // survive when the predicted vector is not tried or not better.
        a.bestSad = a.zeroSad;
        a.bestVector = nullptr;
        const uint32_t column = i % widthInMbs;
        const uint32_t row = i / widthInMbs;
        const KemH264Mv p = KemH264MotionClamp(limits, column, row, predicted[i]);
        if (p.x < 0 || p.x > 3 || p.y < 0 || p.y > 3)
        {
            KemH264MotionSearchSetSource(context, source, &records[i], 0, 0);
            KemH264MotionSearchSetReference(context, reference, &records[i], 0, 0);
            // Rounds to the nearest full sample: (6, -5) becomes (2, -1).
            const KemH264Mv full{int16_t((p.x + 2) >> 2), int16_t((p.y + 2) >> 2)};
            const uint32_t sad = SadAt(context, KemH264Partition16x16, full.x, full.y);
            if (sad < a.bestSad)
            {
                a.bestSad = sad;
                refinedVectors[i] = full;
                // The record keeps a pointer and not a copy, so refinedVectors must live, unmoved,
                // as long as the analysis is read. Entries that bring no gain are left unwritten.
                a.bestVector = &refinedVectors[i];
            }
        }
        sum += a.bestSad;
    }
    return sum;
}
