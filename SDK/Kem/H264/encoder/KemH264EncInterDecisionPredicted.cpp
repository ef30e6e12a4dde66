// The inter decision of a layer whose motion is inherited from the layer below.
#include <cstdlib>
#include <cstring>

#include "H264/encoder/KemH264EncInterDecision.h"
#include "H264/common/KemH264MbRecord.h"
#include "H264/common/KemH264Picture.h"

namespace
{

// Measured in quarter samples, so vectors count as different once their horizontal and vertical
// distances add up to 2.5 samples.
constexpr int32_t kMaskThreshold = 10;

// The limit itself counts as different: (6, -4) against (0, 0) sums to 10 and returns true, (6,
// -3) sums to 9 and returns false.
bool Differs(KemH264Mv a, KemH264Mv b)
{
    return std::abs(a.x - b.x) + std::abs(a.y - b.y) >= kMaskThreshold;
}

bool Equal(KemH264Mv a, KemH264Mv b)
{
    return a.x == b.x && a.y == b.y;
}

// Coordinates and sizes are in 4 × 4 blocks, not samples, so an 8 × 8 quadrant has w = h = 2, and
// x0 + w and y0 + h must stay within 4. Vectors are not stored in raster order (index / 4 is the 8
// × 8 block), hence the mapping for each position.
void SetBlocks(KemH264MbRecord* r, uint32_t x0, uint32_t y0, uint32_t w, uint32_t h, KemH264Mv v)
{
    for (uint32_t y = y0; y < y0 + h; ++y)
    {
        for (uint32_t x = x0; x < x0 + w; ++x)
        {
            r->vectors[KemH264BlockIndex(x, y)] = v;
        }
    }
}

// Facing edge of each side: the neighbour's two 4 × 4 blocks per half (x, y of the first block
// of each half and the step to the second), the bits it sets and the bits it passes on.
struct Side
{
    uint32_t x[2], y[2];
    uint32_t dx, dy;
    uint8_t bits[2];
    uint8_t passed[2];
};
// Indexed like the records and analyses arrays: left, right, top, bottom. The passed bits of a
// side are the own bits of the opposite side, because the neighbour sees the shared edge from its
// other side. A change of the bit layout has to keep these pairs and the decision's bitOf table in
// step.
constexpr Side kSides[4] = {
    {{3, 3}, {0, 2}, 0, 1, {1, 2}, {4, 8}},      // left: its column 3; its bits 2, 3 face us
    {{0, 0}, {0, 2}, 0, 1, {4, 8}, {1, 2}},      // right: its column 0; its bits 0, 1
    {{0, 2}, {3, 3}, 1, 0, {16, 32}, {64, 128}}, // top: its row 3; its bits 6, 7
    {{0, 2}, {0, 0}, 1, 0, {64, 128}, {16, 32}}, // bottom: its row 0; its bits 4, 5
};

// Searches one 8 × 8 block of a predicted layer from the truncated start point.
uint32_t Search8x8Predicted(KemH264MotionSearchContext* context, const KemH264InterMbInput* in, uint32_t k,
                            KemH264Mv predictor, KemH264Mv* vector)
{
    // k counts the quadrants in raster order, so k = 3 gives the sample offset (8, 8).
    const uint32_t ox = 8 * (k % 2);
    const uint32_t oy = 8 * (k / 2);
    // Source, reference, predictor and λ all live in the context's state, which the search kernels
    // read through its pointer, so they are set for this block before the first cost is taken.
    KemH264MotionSearchSetSource(context, in->source, in->record, ox, oy);
    KemH264MotionSearchSetReference(context, in->references[0], in->record, ox, oy);
    context->state.predictor = predictor;
    context->state.lambda = in->lambda;
    KemH264Mv start{0, 0};
    // Picks the start among the candidates in the context, so the caller has to clear and refill
    // that list for each block. From here to the multiplication by 4, start and best are in whole
    // samples.
    const uint32_t startCost = KemH264MotionSearchStartPointTruncated(
        context, in->limits, in->column, in->row, predictor, &start, KemH264Partition8x8, in->lambda);
    int32_t window[4];
    KemH264MotionSearchWindow(context, in->limits, in->column, in->row, ox, oy, 8, 8, start, window);
    KemH264Mv best = start;
    uint32_t cost = startCost;
    // An empty window (minimum above maximum) leaves no position to search; the start point and
    // its cost then stand as the result.
    if (window[0] <= window[1] && window[2] <= window[3])
    {
        cost = context->table.integerSearch(&context->state, predictor, &best, KemH264Partition8x8, in->lambda, start,
                                            startCost, window[0], window[1], window[2], window[3]);
    }
    KemH264Mv v{int16_t(4 * best.x), int16_t(4 * best.y)};
    // Sub-sample refinement needs the reference's interpolated planes; without them the
    // whole-sample vector is final.
    if (context->halfSampleRefine && in->references[0]->halfSample[0] != nullptr)
    {
        KemH264Mv out = v;
        cost = context->table.subPelRefine(&context->state, v, predictor, KemH264Partition8x8, in->lambda, cost, &out);
        // The refinement can step past the vector limits from a start at their edge, so its result
        // is clamped again before it is stored.
        v = KemH264MotionClamp(in->limits, in->column, in->row, out);
    }
    *vector = v;
    context->vectors[KemH264Partition8x8][k] = v;
    context->costs[KemH264Partition8x8][k] = cost;
    context->referenceChoices[KemH264Partition8x8][k] = 0;
    return cost;
}

// The median vector prediction of this macroblock's blocks, the neighbours' caches loaded once
// on first use: between the predictions only the macroblock's own blocks change, and those are
// read from its record at each call.
class MedianPredictor
{
  public:
    // Only the pointer is kept, so the neighbours have to outlive this object. Loading waits for
    // the first prediction, which spares macroblocks that need none.
    explicit MedianPredictor(const KemH264MvNeighbours* n) : neighbours(n), ready(false) {}
    KemH264Mv At(const KemH264MbRecord* current, uint32_t x, uint32_t y, uint32_t width, int32_t refIdx)
    {
        if (!ready)
        {
            KemH264MvPredictorLoad(&loaded, neighbours);
            ready = true;
        }
        // Position and width are in 4 × 4 blocks. The record is passed anew at each call, so
        // vectors stored for earlier blocks of the macroblock take part in the prediction of later
        // ones.
        return KemH264MvPredictorPredict(&loaded, current, x, y, width, refIdx, KemH264MvPredMedian, 0);
    }

  private:
    const KemH264MvNeighbours* neighbours;
    KemH264MvPredictor loaded; // filled by the first prediction
    bool ready;
};
} // namespace

uint8_t KemH264NeighbourMotionMask(KemH264Mv own, const KemH264MbRecord* const records[4],
                                   const KemH264MbAnalysis* const analyses[4])
{
    uint8_t mask = 0;
    for (uint32_t s = 0; s < 4; ++s)
    {
        const KemH264MbRecord* r = records[s];
        // A missing neighbour or one below the inter kinds sets no bits, so it never counts as
        // moving differently.
        if (r == nullptr || r->kind < KemH264MbKindInter)
        {
            continue;
        }
        const Side& side = kSides[s];
        const KemH264MbAnalysis* a = analyses[s];
        for (uint32_t h = 0; h < 2; ++h)
        {
            // A stored mask replaces the vector comparison. The decision below stores its mask
            // before it rewrites any vectors, so the answer still refers to the inherited motion
            // even if the neighbour has since been searched. Example: a left neighbour with mask
            // 12 (its bits 2 and 3) gives bits 0 and 1 here, mask 3.
            if (a != nullptr && a->neighbourMaskValid)
            {
                mask |= (a->neighbourMask & side.passed[h]) != 0 ? side.bits[h] : 0;
                continue;
            }
            const KemH264Mv first = r->vectors[KemH264BlockIndex(side.x[h], side.y[h])];
            const KemH264Mv second = r->vectors[KemH264BlockIndex(side.x[h] + side.dx, side.y[h] + side.dy)];
            // One differing 4 × 4 block of the two is enough to mark the half edge.
            if (Differs(first, own) || Differs(second, own))
            {
                mask |= side.bits[h];
            }
        }
    }
    return mask;
}

uint32_t KemH264MotionBlockCost(KemH264MotionSearchContext* context, const KemH264InterMbInput* in, uint32_t type,
                                uint32_t ox, uint32_t oy, KemH264Mv vector)
{
    KemH264MotionSearchSetSource(context, in->source, in->record, ox, oy);
    KemH264MotionSearchSetReference(context, in->references[0], in->record, ox, oy);
    // Clearing the lowest bit rounds each component down to a half-sample position, negative ones
    // too: 7 becomes 6 and -3 becomes -4. The result is the plain SAD, without any vector cost.
    return KemH264MeSubPelSad(&context->state, type, KemH264Mv{int16_t(vector.x & ~1), int16_t(vector.y & ~1)});
}

uint32_t KemH264DecideInterMbPredicted(KemH264MotionSearchContext* context, const KemH264PredictedMbInput* input,
                                       uint32_t* bestCost)
{
    const KemH264InterMbInput* in = &input->base;
    KemH264MbRecord* record = in->record;
    MedianPredictor median(in->neighbours);
    const uint32_t lambda = in->lambda;
    // All bits of the static mask have to be set; a partly static macroblock, or one without
    // analysis, counts as moving.
    const bool isStatic =
        in->analysis != nullptr && (in->analysis->staticBits & KemH264AnalysisStaticAll) == KemH264AnalysisStaticAll;
    const uint8_t inheritedMode = record->mbTypeCode;
    // Only these modes have one vector for the whole macroblock, which lets vectors[0] stand for
    // it in the neighbour mask and as the inherited candidate.
    const bool wholeMb = record->kind == KemH264MbKindSkip || inheritedMode == KemH264PMbTypeSkip ||
                         inheritedMode == KemH264PMbType16x16;

    uint8_t mask = 0;
    if (wholeMb && in->settings->neighbourSearch && input->pictureAllowsNeighbourSearch)
    {
        mask = KemH264NeighbourMotionMask(record->vectors[0], input->sides, input->sideAnalyses);
        // Stored even when it is 0, so that neighbours decided later take the answer from here
        // instead of comparing vectors again.
        if (input->ownAnalysis != nullptr)
        {
            input->ownAnalysis->neighbourMask = mask;
            input->ownAnalysis->neighbourMaskValid = 1;
        }
    }

    if (mask != 0 && !isStatic)
    {
        // The neighbours move differently: search each 8 × 8 block from their vectors.
        const bool lowerInter = input->lowerColocated == nullptr || input->lowerColocated->kind >= KemH264MbKindInter;
        // Saved before the record is overwritten, both as a candidate for each block and to tell
        // at the end whether anything moved.
        const KemH264Mv inherited = record->vectors[0];
        // The search works on a copy: each found vector goes into it, so the next block's median
        // prediction sees it, while the record keeps the inherited motion until all four blocks
        // are done. Reference indices are zeroed because only reference 0 is searched.
        KemH264MbRecord work = *record;
        std::memset(work.refIdx, 0, sizeof(work.refIdx));
        KemH264Mv mv[4];
        // With the λ added per block below, the split carries 9 λ of overhead. Merging takes back
        // 8 λ for 16 × 16 and 6 λ for 16 × 8 or 8 × 16, leaving 1 λ and 3 λ. At λ = 4 that is 36
        // for the split, 4 for 16 × 16 and 12 for a pair.
        uint32_t total = 5 * lambda;
        // Per block: the sides that concern it (left/right, top/bottom) and their bits.
        const uint32_t sideOf[4][2] = {{0, 2}, {1, 2}, {0, 3}, {1, 3}};
        const uint8_t bitOf[4][2] = {{1, 16}, {4, 32}, {2, 64}, {8, 128}};
        // Position inside the neighbour of the 4 × 4 block that touches this quadrant. For k = 1
        // these are block (0, 0) of the right neighbour and block (2, 3) of the top one.
        const uint32_t edgeBlock[4][2][2] = {{{3, 0}, {0, 3}}, {{0, 0}, {2, 3}}, {{3, 2}, {0, 0}}, {{0, 2}, {2, 0}}};
        for (uint32_t k = 0; k < 4; ++k)
        {
            const KemH264Mv predictor =
                median.At(&work, 2 * (k % 2), 2 * (k / 2), 2, 0);
            KemH264MotionSearchClearCandidates(context);
            // The inherited vector is offered first for each block, so the list is filled even
            // where neither of the block's sides differs.
            KemH264MotionSearchAddCandidate(context, in->limits, predictor, inherited, in->column, in->row);
            for (uint32_t j = 0; j < 2; ++j)
            {
                const uint32_t s = sideOf[k][j];
                const KemH264MbRecord* r = input->sides[s];
                // The right and bottom neighbours serve as candidates only if the lower layer's
                // macroblock is inter or there is no lower layer; the left and top ones need just
                // their mask bit.
                if ((mask & bitOf[k][j]) == 0 || r == nullptr || ((s == 1 || s == 3) && !lowerInter))
                {
                    continue;
                }
                KemH264MotionSearchAddCandidate(context, in->limits, predictor,
                                                r->vectors[KemH264BlockIndex(edgeBlock[k][j][0], edgeBlock[k][j][1])],
                                                in->column, in->row);
            }
            total += lambda + Search8x8Predicted(context, in, k, predictor, &mv[k]);
            SetBlocks(&work, 2 * (k % 2), 2 * (k / 2), 2, 2, mv[k]);
        }
        std::memset(record->subMbTypes, 0, sizeof(record->subMbTypes));
        std::memset(record->refIdx, 0, sizeof(record->refIdx));
        record->kind = KemH264MbKindInter;
        uint8_t mode = KemH264PMbType8x8Ref0;
        // Full equality has to be tested first, since four equal vectors would also pass both pair
        // tests. Merging does not search again: the summed block costs stay and only the overhead
        // changes.
        if (Equal(mv[0], mv[1]) && Equal(mv[0], mv[2]) && Equal(mv[0], mv[3]))
        {
            mode = KemH264PMbType16x16;
            total -= 8 * lambda; // one vector and the 16 × 16 overhead instead of the split's
        }
        else if (Equal(mv[0], mv[1]) && Equal(mv[2], mv[3]))
        {
            mode = KemH264PMbType16x8;
            total -= 6 * lambda;
        }
        else if (Equal(mv[0], mv[2]) && Equal(mv[1], mv[3]))
        {
            mode = KemH264PMbType8x16;
            total -= 6 * lambda;
        }
        bool moved = false;
        for (uint32_t k = 0; k < 4; ++k)
        {
            SetBlocks(record, 2 * (k % 2), 2 * (k / 2), 2, 2, mv[k]);
            moved = moved || !Equal(mv[k], inherited);
        }
        // An inherited P_Skip that ends as 16 × 16 counts as a changed mode, so it loses
        // baseModeFlag even with the same vector.
        const bool sameMode = mode == KemH264PMbType16x16 && inheritedMode == KemH264PMbType16x16;
        if (!sameMode || moved)
        {
            record->baseModeFlag = 0;
        }
        record->mbTypeCode = mode;
        *bestCost = total;
        return 0;
    }

    // Keep the inherited motion: clamp, cost, and refine locally where the layers allow it.
    const bool rcFromAnalysis = in->settings->rateControlMethod == 2 || in->settings->rateControlMethod == 3;
    // A static macroblock keeps its inherited vectors, apart from clamping, even where the layers
    // would allow refinement.
    const bool refine = input->interLayerPrediction && input->lowerRefinesSubSamples && !isStatic;
    struct P
    {
        uint32_t x, y, w, h, type;
    };
    // Positions and sizes in 4 × 4 blocks. Sixteen entries are the maximum, reached when all four
    // 8 × 8 blocks are split.
    P parts[16];
    uint32_t count = 0;
    // The skip kind takes precedence over the mode code, so a skipped macroblock is one 16 × 16
    // partition whatever mbTypeCode holds.
    switch (record->kind == KemH264MbKindSkip ? uint8_t(KemH264PMbTypeSkip) : inheritedMode)
    {
    case KemH264PMbType16x16:
    case KemH264PMbTypeSkip:
        parts[count++] = P{0, 0, 4, 4, KemH264Partition16x16};
        break;
    case KemH264PMbType16x8:
        parts[count++] = P{0, 0, 4, 2, KemH264Partition16x8};
        parts[count++] = P{0, 2, 4, 2, KemH264Partition16x8};
        break;
    case KemH264PMbType8x16:
        parts[count++] = P{0, 0, 2, 4, KemH264Partition8x16};
        parts[count++] = P{2, 0, 2, 4, KemH264Partition8x16};
        break;
    default:
        for (uint32_t k = 0; k < 4; ++k)
        {
            const uint32_t bx = 2 * (k % 2);
            const uint32_t by = 2 * (k / 2);
            if (record->subMbTypes[k] == 0)
            {
                parts[count++] = P{bx, by, 2, 2, KemH264Partition8x8};
                continue;
            }
            // Split blocks are costed per 4 × 4 block (each carries its own inherited vector).
            for (uint32_t s = 0; s < 4; ++s)
            {
                parts[count++] = P{bx + s % 2, by + s / 2, 1, 1, KemH264Partition4x4};
            }
        }
        break;
    }
    uint32_t total = 0;
    for (uint32_t i = 0; i < count; ++i)
    {
        const P& p = parts[i];
        const uint32_t k = KemH264BlockIndex(p.x, p.y);
        const KemH264Mv before = record->vectors[k];
        KemH264Mv v = KemH264MotionClamp(in->limits, in->column, in->row, before);
        // With rate control method 2 or 3 the SAD is taken from the analysis, indexed by the
        // partition's place in the list above, not by its block index; otherwise it is measured at
        // the clamped vector.
        uint32_t cost = rcFromAnalysis && in->analysis != nullptr && i < 16
                            ? in->analysis->partitionSads[i]
                            : KemH264MotionBlockCost(context, in, p.type, 4 * p.x, 4 * p.y, v);
        if (refine && in->references[0]->halfSample[0] != nullptr)
        {
            const KemH264Mv predictor = median.At(record, p.x, p.y, p.w, record->refIdx[k / 4]);
            // Set here again because the context may still point at another block when the SAD
            // came from the analysis.
            KemH264MotionSearchSetSource(context, in->source, record, 4 * p.x, 4 * p.y);
            KemH264MotionSearchSetReference(context, in->references[0], record, 4 * p.x, 4 * p.y);
            context->state.predictor = predictor;
            context->state.lambda = lambda;
            // The vector cost is added only on this path, as the diamond compares candidates with
            // λ included. Without refinement the total is a sum of plain SADs.
            cost = context->table.quarterPelDiamond(&context->state, &v,
                                                    cost + KemH264MvCost(lambda, v.x - predictor.x, v.y - predictor.y),
                                                    p.type, lambda);
            v = KemH264MotionClamp(in->limits, in->column, in->row, v);
        }
        // Compared with the vector before clamping, so a change by the clamp alone also clears
        // baseModeFlag.
        if (!Equal(v, before))
        {
            record->baseModeFlag = 0;
        }
        // Written back inside the loop because the median prediction of the next partitions reads
        // these vectors from the record.
        SetBlocks(record, p.x, p.y, p.w, p.h, v);
        total += cost;
    }
    // The 16 × 16 vector may have changed above, so its difference is derived again from the final
    // one, and all entries get the same value: vector (9, -2) with predictor (4, 0) gives (5, -2).
    if (record->kind != KemH264MbKindSkip && inheritedMode == KemH264PMbType16x16)
    {
        std::memset(record->motionPredictionFlags, 0, sizeof(record->motionPredictionFlags));
        const KemH264Mv predictor =
            median.At(record, 0, 0, 4, record->refIdx[0]);
        context->predictor = predictor;
        for (KemH264Mv& d : record->vectorDiffs)
        {
            d = KemH264Mv{int16_t(record->vectors[0].x - predictor.x), int16_t(record->vectors[0].y - predictor.y)};
        }
    }
    *bestCost = total;
    return 0;
}
