/*
 * Chooses the inter prediction of one macroblock and writes it to the macroblock's record.
 * KemH264DecideInterMb drives the work: a static test on the pre-analysis, a skip test, then
 * integer searches from 16 × 16 down to smaller partitions, where each result decides which
 * further shapes are tried. The winner is refined to sub-sample precision, compared once more with
 * skip and stored by Finish. Search costs carry λ times the vector bits, and each mode adds a
 * fixed multiple of λ, so totals are comparable only with those multiples included. The searches
 * share the caller's context and overwrite its candidates, vectors and costs, so their order
 * matters and a context can serve only one macroblock at a time.
 */
#include "H264/encoder/KemH264EncInterDecision.h"

#include <cstring>

#include "H264/common/KemH264InterpolationKernels.h"
#include "H264/common/KemH264MbRecord.h"
#include "H264/common/KemH264Picture.h"

// Indexed directly by QP, so a caller must pass 0 to 51; nothing here checks it. The comparisons
// against it are strict: at QP 0 the limit 1 lets only a cost of 0 pass, at QP 26 the limit is 116
// and at QP 51 it is 8800.
const uint16_t KemH264SkipThreshold[52] = {1,   1,   1,   1,   1,    2,    3,    3,    5,    7,    9,    12,   16,
                                           16,  19,  23,  28,  35,   43,   52,   63,   76,   86,   97,   107,  110,
                                           116, 125, 134, 147, 167,  189,  215,  265,  310,  362,  424,  496,  563,
                                           639, 725, 756, 901, 1079, 1299, 1573, 1914, 2341, 2876, 5356, 6866, 8800};

namespace
{

// Bit count of coding v as a difference from predictor p, not yet scaled: callers multiply it by λ
// before mixing it with costs.
uint32_t Bits(KemH264Mv v, KemH264Mv p)
{
    return KemH264MvdBits(v.x - p.x) + KemH264MvdBits(v.y - p.y);
}

bool Equal(KemH264Mv a, KemH264Mv b)
{
    return a.x == b.x && a.y == b.y;
}

// Sets the vectors of the 4 × 4 blocks (x0 … x0 + w − 1, y0 … y0 + h − 1) of a record.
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

} // namespace

// Spreads pictures over classes by the divisibility of typeWord. With layeringMode above 2, the
// words 0 to 8 give 0, 3, 2, 3, 1, 3, 2, 3, 1: odd words get the highest class and multiples of 4
// the lowest non-zero one. With layeringMode up to 2 every non-zero word gets class 2. The test
// for 0 must come first, because 0 is also a multiple of 4.
uint32_t KemH264SetTemporalClass(uint32_t typeWord, uint32_t layeringMode)
{
    if (typeWord == 0)
    {
        return 0;
    }
    if (layeringMode <= 2)
    {
        return 2;
    }
    if (typeWord % 4 == 0)
    {
        return 1;
    }
    return typeWord % 2 != 0 ? 3 : 2;
}

// Decides from the pre-analysis alone, without a search. The cost is set only for the outcomes
// that stand for a zero vector with a coded difference; for skip and for no decision it stays 0,
// so the caller must look at the outcome before using it.
KemH264StaticOutcome KemH264EvaluateStaticMb(const KemH264MbAnalysis* analysis, uint32_t qp, uint32_t lambda,
                                             bool skipForbidden, KemH264Mv skipVector, KemH264Mv predictor,
                                             KemH264Mv predictorRef1, bool continueAfterStatic, uint32_t* cost)
{
    *cost = 0;
    if ((analysis->staticBits & KemH264AnalysisStaticAll) == KemH264AnalysisStaticAll)
    {
        // A skipped macroblock sends no vector and takes the derived one, so skip stands for zero
        // motion only when skipVector is zero. Otherwise the zero vector has to be coded as 16 ×
        // 16, which costs its difference from the predictor: the zero vector against (x, y) is
        // priced by the components x and y themselves.
        if (analysis->zeroSad >= KemH264SkipThreshold[qp] || skipForbidden || skipVector.x != 0 || skipVector.y != 0)
        {
            *cost = analysis->zeroSad + KemH264MvCost(lambda, predictor.x, predictor.y);
            return continueAfterStatic ? KemH264StaticZeroContinue : KemH264StaticZero16x16;
        }
        return KemH264StaticSkip;
    }
    // Reached only when not all static bits are set. The vector is zero here too, but it points
    // into the second reference, so it is priced against the predictor derived for reference index
    // 1.
    if (analysis->zeroMotionSecondRef)
    {
        *cost = analysis->zeroSad + KemH264MvCost(lambda, predictorRef1.x, predictorRef1.y);
        return KemH264StaticSecondRef;
    }
    return KemH264StaticNone;
}

bool KemH264EarlySkip(uint32_t skipCost, uint32_t chromaCost, uint32_t qp, bool skipForbidden)
{
    const uint32_t threshold = KemH264SkipThreshold[qp];
    // The chroma limit is a quarter of the luma limit plus 1. At QP 26 luma must be below 116 and
    // chroma below 116 / 4 + 1 = 30. The added 1 keeps a chroma cost of 0 acceptable where the
    // division gives 0, as at QP 0.
    return !skipForbidden && skipCost < threshold && chromaCost < threshold / 4 + 1;
}

bool KemH264FastSkip(uint32_t skipCost, uint32_t chromaCost, uint32_t qp, bool skipForbidden)
{
    // Half the limit of KemH264EarlySkip, rounded down: at QP 26 luma must be below 58 and chroma
    // below 15. For QP 0 to 4 the table holds 1, the half is 0 and no cost can be below it, so
    // this test does not skip there.
    const uint32_t threshold = KemH264SkipThreshold[qp] / 2;
    return !skipForbidden && skipCost < threshold && chromaCost < threshold / 4 + 1;
}

// Estimates larger partitions from the 8 × 8 results without a new search: where neighbouring
// blocks found the same vector, the larger shape has the same prediction and needs fewer bits. It
// needs mv8, pred8, ref8, cost8 and total8 filled and best holding the cost to beat; the choice
// changes only when an estimate is strictly lower.
void KemH264MergeEqual8x8Partitions(KemH264InterChoice* c, uint32_t lambda)
{
    const KemH264Mv* mv = c->mv8;
    const KemH264Mv* pred = c->pred8;
    const bool refsEqual = c->ref8[0] == c->ref8[1] && c->ref8[0] == c->ref8[2] && c->ref8[0] == c->ref8[3];
    if (refsEqual && Equal(mv[0], mv[1]) && Equal(mv[0], mv[2]) && Equal(mv[0], mv[3]))
    {
        // The 16 × 16 search already found this vector, so the merged shape would only repeat that
        // candidate.
        if (Equal(mv[0], c->mv16))
        {
            return;
        }
        // For unsplit blocks total8 holds 9λ of overhead, 5λ for the mode and one for each block,
        // while a 16 × 16 cost holds one; that is the 8 taken off here. With λ 4, differences of 6
        // bits in blocks 1 to 3 and total8 1000, saved is 4 × (18 + 8) = 104 and the estimate 896.
        // The test before the subtraction keeps the unsigned result from wrapping.
        const uint32_t saved = lambda * (Bits(mv[1], pred[1]) + Bits(mv[2], pred[2]) + Bits(mv[3], pred[3]) + 8);
        const uint32_t estimate = c->total8 > saved ? c->total8 - saved : 0;
        c->cost16 = estimate;
        if (estimate < c->best)
        {
            c->best = estimate;
            c->mode = KemH264PMbType16x16;
            c->mv16 = mv[0];
            c->ref16 = c->ref8[0];
        }
        return;
    }
    // Tests one way of pairing the four blocks, a0 with a1 and b0 with b1. The result tells
    // whether the pairs match, not whether the estimate won.
    auto pairs = [&](uint32_t a0, uint32_t a1, uint32_t b0, uint32_t b1, uint32_t mode) -> bool
    {
        if (!(Equal(mv[a0], mv[a1]) && c->ref8[a0] == c->ref8[a1] && Equal(mv[b0], mv[b1]) &&
              c->ref8[b0] == c->ref8[b1]))
        {
            return false;
        }
        const uint32_t bitsA = lambda * Bits(mv[a0], pred[a0]);
        const uint32_t bitsB = lambda * Bits(mv[b0], pred[b0]);
        // Removing 6λ from the 9λ of an unsplit 8 × 8 total leaves 3λ, the overhead the searched
        // 16 × 8 and 8 × 16 shapes also start from.
        const uint32_t saved = bitsA + bitsB + 6 * lambda;
        const uint32_t estimate = c->total8 > saved ? c->total8 - saved : 0;
        if (estimate < c->best)
        {
            c->best = estimate;
            c->mode = mode;
            c->mvRect[0] = mv[a0];
            c->mvRect[1] = mv[b0];
            c->refRect[0] = c->ref8[a0];
            c->refRect[1] = c->ref8[b0];
            const uint32_t partA = c->cost8[a0] + c->cost8[a1];
            const uint32_t partB = c->cost8[b0] + c->cost8[b1];
            // costRect must hold bare search costs, because RefineChosen adds the 3λ of the mode
            // itself. The 2λ removed here are the ones included in the two cost8 values.
            c->costRect[0] = partA > bitsA + 2 * lambda ? partA - bitsA - 2 * lambda : 0;
            c->costRect[1] = partB > bitsB + 2 * lambda ? partB - bitsB - 2 * lambda : 0;
        }
        return true;
    };
    // Blocks 0 and 1 form the upper half, 0 and 2 the left half. Stopping after a match loses
    // nothing: if both pairings matched, all four blocks would be equal, and that case has
    // returned above.
    if (!pairs(0, 1, 2, 3, KemH264PMbType16x8))
    {
        pairs(0, 2, 1, 3, KemH264PMbType8x16);
    }
}

namespace
{

// The working record of the searches: the predictors read only its vectors and reference
// indices (the macroblock's own blocks before a partition), so only those are set, as the
// record's (cleared when the decision starts), and copied between trials.
struct WorkRecord
{
    KemH264MbRecord record;
    // Only vectors and reference indices are given values; the rest of the record stays
    // uninitialized. A predictor that came to read another field would need that field set here
    // and copied in TakeMotion.
    void Reset()
    {
        std::memset(record.vectors, 0, sizeof(record.vectors));
        std::memset(record.refIdx, 0, sizeof(record.refIdx));
    }
    void TakeMotion(const WorkRecord& other)
    {
        std::memcpy(record.vectors, other.record.vectors, sizeof(record.vectors));
        std::memcpy(record.refIdx, other.record.refIdx, sizeof(record.refIdx));
    }
};

// Searches one partition with the predictor derived from the working record.
uint32_t Search(KemH264MotionSearchContext* context, const KemH264InterMbInput* in, const KemH264MvPredictor* mvp,
                KemH264MbRecord* work, uint32_t type, uint32_t index, uint32_t bx, uint32_t by, uint32_t bw,
                uint32_t bh, KemH264MvPredShape shape, uint32_t part, bool noAboveRight, KemH264Mv* predictorOut,
                const KemH264MbAnalysis* fromAnalysis = nullptr)
{
    (void)noAboveRight; // the predictor knows C's availability from the block's place
    const KemH264Mv predictor = KemH264MvPredictorPredict(mvp, work, bx, by, bw, 0, shape, part);
    const uint32_t cost =
        KemH264MotionSearchPartition(context, in->limits, in->source, in->references[0], in->record, in->column,
                                     in->row, type, index, predictor, in->lambda, fromAnalysis);
    SetBlocks(work, bx, by, bw, bh, context->vectors[type][index]);
    *predictorOut = predictor;
    return cost;
}

// Sub-sample refinement of one partition from its integer vector.
KemH264Mv Refine(KemH264MotionSearchContext* context, const KemH264InterMbInput* in, uint32_t type, uint32_t ox,
                 uint32_t oy, KemH264Mv vector, KemH264Mv predictor, uint32_t* cost)
{
    if (!context->halfSampleRefine || in->references[0]->halfSample[0] == nullptr)
    {
        return vector;
    }
    // Source, reference, predictor and λ describe the partition to the refinement routine, so they
    // are set again for each call; values left from another partition would price the vectors
    // wrongly.
    KemH264MotionSearchSetSource(context, in->source, in->record, ox, oy);
    KemH264MotionSearchSetReference(context, in->references[0], in->record, ox, oy);
    context->state.predictor = predictor;
    context->state.lambda = in->lambda;
    KemH264Mv out = vector;
    *cost = context->table.subPelRefine(&context->state, vector, predictor, type, in->lambda, *cost, &out);
    return KemH264MotionClamp(in->limits, in->column, in->row, out);
}

// Fills the record from the choice. Vectors go to all sixteen 4 × 4 blocks and reference indices
// to all four 8 × 8 blocks whatever the mode, so that later prediction can read them without
// knowing the partition.
void Finish(const KemH264InterChoice* c, KemH264MbRecord* r, KemH264Mv skipVector)
{
    std::memset(r->subMbTypes, 0, sizeof(r->subMbTypes));
    std::memset(r->refIdx, 0, sizeof(r->refIdx));
    r->kind = KemH264MbKindInter;
    r->mbTypeCode = uint8_t(c->mode);
    switch (c->mode)
    {
    case KemH264PMbTypeSkip:
        r->kind = KemH264MbKindSkip;
        SetBlocks(r, 0, 0, 4, 4, skipVector);
        break;
    case KemH264PMbType16x16:
        SetBlocks(r, 0, 0, 4, 4, c->mv16);
        std::memset(r->refIdx, c->ref16, sizeof(r->refIdx));
        break;
    case KemH264PMbType16x8:
    case KemH264PMbType8x16:
        // Each half covers two 8 × 8 blocks, so its reference index is stored twice: the lower
        // half of 16 × 8 fills indices 2 and 3, the right half of 8 × 16 fills 1 and 3.
        for (uint32_t p = 0; p < 2; ++p)
        {
            if (c->mode == KemH264PMbType16x8)
            {
                SetBlocks(r, 0, 2 * p, 4, 2, c->mvRect[p]);
                r->refIdx[2 * p] = r->refIdx[2 * p + 1] = c->refRect[p];
            }
            else
            {
                SetBlocks(r, 2 * p, 0, 2, 4, c->mvRect[p]);
                r->refIdx[p] = r->refIdx[p + 2] = c->refRect[p];
            }
        }
        break;
    default: // 8 × 8
    {
        bool allZero = true;
        for (uint32_t k = 0; k < 4; ++k)
        {
            const uint32_t bx = 2 * (k % 2);
            const uint32_t by = 2 * (k / 2);
            r->subMbTypes[k] = c->subModes[k];
            r->refIdx[k] = c->ref8[k];
            allZero = allZero && c->ref8[k] == 0;
            // Sub-mode 1 is two 8 × 4 halves, 2 is two 4 × 8 halves, 3 is four 4 × 4 blocks, and 0
            // is the unsplit block, which takes its vector from mv8 instead of sub.
            switch (c->subModes[k])
            {
            case 1:
                SetBlocks(r, bx, by, 2, 1, c->sub[k][0]);
                SetBlocks(r, bx, by + 1, 2, 1, c->sub[k][1]);
                break;
            case 2:
                SetBlocks(r, bx, by, 1, 2, c->sub[k][0]);
                SetBlocks(r, bx + 1, by, 1, 2, c->sub[k][1]);
                break;
            case 3:
                for (uint32_t s = 0; s < 4; ++s)
                {
                    SetBlocks(r, bx + s % 2, by + s / 2, 1, 1, c->sub[k][s]);
                }
                break;
            default:
                SetBlocks(r, bx, by, 2, 2, c->mv8[k]);
                break;
            }
        }
        // The Ref0 type implies index 0 for all four blocks, so it may be used only if none of
        // them refers to another picture.
        r->mbTypeCode = allZero ? KemH264PMbType8x8Ref0 : KemH264PMbType8x8;
        break;
    }
    }
}

// Refinement of the chosen mode, then the final comparison with the skip cost.
void RefineChosen(KemH264MotionSearchContext* context, const KemH264InterMbInput* in, KemH264InterChoice* c,
                  const KemH264Mv* rectPred, const KemH264Mv sub4Pred[4][4], const uint32_t sub4Cost[4][4],
                  KemH264Mv pred16)
{
    uint32_t total = 0;
    switch (c->mode)
    {
    case KemH264PMbType16x16:
        // The refinement compares search costs; the mode's λ is added back after it.
        total = c->cost16 > in->lambda ? c->cost16 - in->lambda : 0;
        c->mv16 = Refine(context, in, KemH264Partition16x16, 0, 0, c->mv16, pred16, &total);
        total += in->lambda;
        break;
    case KemH264PMbType16x8:
    case KemH264PMbType8x16:
        for (uint32_t p = 0; p < 2; ++p)
        {
            const bool h = c->mode == KemH264PMbType16x8;
            uint32_t cost = c->costRect[p];
            c->mvRect[p] = Refine(context, in, h ? KemH264Partition16x8 : KemH264Partition8x16, h ? 0 : 8 * p,
                                  h ? 8 * p : 0, c->mvRect[p], rectPred[p], &cost);
            total += cost;
        }
        total += 3 * in->lambda;
        break;
    default:
        total = 5 * in->lambda;
        for (uint32_t k = 0; k < 4; ++k)
        {
            const uint32_t ox = 8 * (k % 2);
            const uint32_t oy = 8 * (k / 2);
            if (c->subModes[k] == 1 || c->subModes[k] == 2)
            {
                const bool rows = c->subModes[k] == 1;
                uint32_t blockCost = 3 * in->lambda;
                for (uint32_t h = 0; h < 2; ++h)
                {
                    uint32_t cost = sub4Cost[k][h];
                    c->sub[k][h] =
                        Refine(context, in, rows ? KemH264Partition8x4 : KemH264Partition4x8, rows ? ox : ox + 4 * h,
                               rows ? oy + 4 * h : oy, c->sub[k][h], sub4Pred[k][h], &cost);
                    blockCost += cost;
                }
                total += blockCost;
            }
            else if (c->subModes[k] == 3)
            {
                uint32_t blockCost = 5 * in->lambda;
                for (uint32_t s = 0; s < 4; ++s)
                {
                    uint32_t cost = sub4Cost[k][s];
                    c->sub[k][s] = Refine(context, in, KemH264Partition4x4, ox + 4 * (s % 2), oy + 4 * (s / 2),
                                          c->sub[k][s], sub4Pred[k][s], &cost);
                    blockCost += cost;
                }
                const KemH264Mv* v = c->sub[k];
                // Refinement can bring four different vectors together. The 4λ come from the
                // overhead falling from 5λ to the single λ of an unsplit block. With λ 5 and
                // differences of 3, 3 and 4 bits, 5 × (10 + 4) = 70 is saved. mv8 must be set
                // along with the sub-mode, as Finish reads it for sub-mode 0.
                if (Equal(v[0], v[1]) && Equal(v[0], v[2]) && Equal(v[0], v[3]))
                {
                    // Back to one vector: three vector differences and the split's overhead saved.
                    const uint32_t saved = in->lambda * (Bits(v[1], sub4Pred[k][1]) + Bits(v[2], sub4Pred[k][2]) +
                                                         Bits(v[3], sub4Pred[k][3]) + 4);
                    blockCost = blockCost > saved ? blockCost - saved : 0;
                    c->subModes[k] = 0;
                    c->mv8[k] = v[0];
                }
                total += blockCost;
            }
            else
            {
                // cost8 already includes the block's λ, unlike sub4Cost, so it is taken off for
                // the refinement and put back after it.
                uint32_t cost = c->cost8[k] > in->lambda ? c->cost8[k] - in->lambda : 0;
                c->mv8[k] = Refine(context, in, KemH264Partition8x8, ox, oy, c->mv8[k], c->pred8[k], &cost);
                total += cost + in->lambda;
            }
        }
        break;
    }
    c->best = total;
}

} // namespace

// Returns 0 on every path; the result is in c, in bestCost and in the record. in->analysis may be
// null, which leaves out the static test and the hierarchical start. The choice and the record's
// motion are cleared first, and later steps rely on that: reference indices, sub-modes and vectors
// not set explicitly count as 0.
uint32_t KemH264DecideInterMb(KemH264MotionSearchContext* context, const KemH264InterMbInput* in, KemH264InterChoice* c,
                              uint32_t* bestCost)
{
    std::memset(c, 0, sizeof(*c));
    const uint32_t lambda = in->lambda;
    const KemH264EncLayerSettings* settings = in->settings;
    KemH264MbRecord* record = in->record;
    std::memset(record->vectors, 0, sizeof(record->vectors));
    std::memset(record->refIdx, 0, sizeof(record->refIdx));

    KemH264MvPredictor& mvp = context->neighbourPredictor;
    KemH264MvPredictorLoad(&mvp, in->neighbours);
    const KemH264Mv skipVector = KemH264MvPredictorSkip(&mvp);
    const KemH264Mv pred16 = KemH264MvPredictorPredict(&mvp, record, 0, 0, 4, 0, KemH264MvPredMedian, 0);
    context->skipVector = skipVector;

    bool continuing = false;
    if (in->analysis != nullptr)
    {
        const KemH264Mv pred16Ref1 = KemH264MvPredictorPredict(&mvp, record, 0, 0, 4, 1, KemH264MvPredMedian, 0);
        uint32_t staticCost = 0;
        const KemH264StaticOutcome outcome =
            KemH264EvaluateStaticMb(in->analysis, in->qp, lambda, in->skipForbidden, skipVector, pred16, pred16Ref1,
                                    settings->continueAfterStatic != 0, &staticCost);
        // This outcome requires a zero skip vector, so the zero passed to Finish is the derived
        // vector as well.
        if (outcome == KemH264StaticSkip)
        {
            c->mode = KemH264PMbTypeSkip;
            c->best = 0;
            Finish(c, record, KemH264Mv{0, 0});
            *bestCost = 0;
            return 0;
        }
        if (outcome == KemH264StaticZero16x16 || outcome == KemH264StaticSecondRef)
        {
            // mv16 is not set because it is still zero from the clearing above, which is the
            // vector both outcomes mean.
            c->mode = KemH264PMbType16x16;
            c->ref16 = outcome == KemH264StaticSecondRef ? 1 : 0;
            c->best = staticCost;
            Finish(c, record, skipVector);
            *bestCost = staticCost;
            return 0;
        }
        // The macroblock was static but could not simply be skipped. Its static cost is dropped
        // and the full search runs; the flag only blocks the early skip exit below.
        continuing = outcome == KemH264StaticZeroContinue;
    }

    // Skip cost and early exit.
    uint32_t chromaCost = 0;
    const uint32_t skipCost = KemH264SkipCost(in->limits, in->column, in->row, in->source, in->references[0], record,
                                              skipVector, true, &chromaCost);
    c->best = skipCost;
    c->mode = KemH264PMbTypeSkip;
    // earlyExit selects the full threshold and takes precedence; the halved one is used only when
    // earlyExit is off and fastSkip is on.
    const bool skipNow = settings->earlyExit ? KemH264EarlySkip(skipCost, chromaCost, in->qp, in->skipForbidden)
                                             : settings->fastSkip && KemH264FastSkip(skipCost, chromaCost, in->qp,
                                                                                     in->skipForbidden);
    if (!continuing && skipNow)
    {
        Finish(c, record, skipVector);
        *bestCost = skipCost;
        return 0;
    }

    // 16 × 16.
    KemH264MotionSearchClearCandidates(context);
    // The hierarchical method starts from its own results: the pre-analysis' best vector when the
    // rate control uses those costs, else the four vectors it left.
    const bool hme = settings->meMethod == KemH264MeMethodHme && in->analysis != nullptr;
    // With rate control method 2 or 3 the analysis record itself goes to the 16 × 16 search;
    // otherwise its hierarchical vectors, if present, become ordinary candidates. The smaller
    // partitions do not receive the record.
    const bool fromAnalysis = hme && (settings->rateControlMethod == 2 || settings->rateControlMethod == 3);
    if (hme && !fromAnalysis && in->analysis->hasHierarchical)
    {
        for (const KemH264Mv& v : in->analysis->hierarchical)
        {
            KemH264MotionSearchAddCandidate(context, in->limits, pred16, v, in->column, in->row);
        }
    }
    WorkRecord workRecord;
    workRecord.Reset();
    KemH264MbRecord& work = workRecord.record;
    KemH264Mv unused{};
    c->cost16 = lambda + Search(context, in, &mvp, &work, KemH264Partition16x16, 0, 0, 0, 4, 4, KemH264MvPredMedian, 0,
                                false, &unused, fromAnalysis ? in->analysis : nullptr);
    c->mv16 = context->vectors[KemH264Partition16x16][0];
    // Replaces the skip cost even when that is lower. Skip stays in skipCost and competes again
    // only after refinement, so that the searched modes are compared among themselves first.
    c->best = c->cost16;
    c->mode = KemH264PMbType16x16;

    // 8 × 8.
    KemH264MotionSearchAddCandidate(context, in->limits, pred16, c->mv16, in->column, in->row);
    workRecord.Reset();
    c->total8 = 5 * lambda;
    for (uint32_t k = 0; k < 4; ++k)
    {
        c->cost8[k] = lambda + Search(context, in, &mvp, &work, KemH264Partition8x8, k, 2 * (k % 2), 2 * (k / 2), 2, 2,
                                      KemH264MvPredMedian, 0, false, &c->pred8[k]);
        c->mv8[k] = context->vectors[KemH264Partition8x8][k];
        c->total8 += c->cost8[k];
    }

    KemH264Mv rectPred[2] = {};
    KemH264Mv sub4Pred[4][4] = {};
    uint32_t sub4Cost[4][4] = {};
    // When splitting into four does not pay, smaller and rectangular shapes are not searched.
    // Merging can still win: with λ 4, cost16 1000 and total8 1010, equal vectors that save 104
    // give 906.
    if (c->cost16 < c->total8)
    {
        KemH264MergeEqual8x8Partitions(c, lambda);
    }
    else
    {
        if (c->total8 < c->best)
        {
            c->best = c->total8;
            c->mode = KemH264PMbType8x8;
        }
        bool mergeDone = false;
        if (settings->search4x4)
        {
            // Each block split into four 4 × 4 blocks, searched with the block's other results in
            // place so that their predictors follow decoding order.
            const uint32_t total8Before = c->total8;
            uint32_t all4 = 5 * lambda;
            uint32_t blockCost[4] = {};
            for (uint32_t k = 0; k < 4; ++k)
            {
                const uint32_t bx = 2 * (k % 2);
                const uint32_t by = 2 * (k / 2);
                uint32_t d = 5 * lambda;
                for (uint32_t s = 0; s < 4; ++s)
                {
                    const uint32_t cost = Search(context, in, &mvp, &work, KemH264Partition4x4, 4 * k + s, bx + s % 2,
                                                 by + s / 2, 1, 1, KemH264MvPredMedian, 0, false, &sub4Pred[k][s]);
                    sub4Cost[k][s] = cost;
                    c->sub[k][s] = context->vectors[KemH264Partition4x4][4 * k + s];
                    d += cost;
                }
                all4 += d;
                blockCost[k] = c->cost8[k];
                // The split replaces the block only when strictly cheaper. With total8 900, cost8
                // 240 and d 210, total8 becomes 870. Otherwise the 8 × 8 vector is written back
                // over the four trial vectors, so that the predictors of later blocks follow the
                // choice that was kept.
                if (d < c->cost8[k])
                {
                    c->subModes[k] = 3;
                    c->total8 = c->total8 - c->cost8[k] + d;
                    blockCost[k] = d;
                }
                else
                {
                    SetBlocks(&work, bx, by, 2, 2, c->mv8[k]);
                }
            }
            const uint32_t t8 = settings->nonSquareMode >= 2 ? total8Before : c->total8;
            // True when the 8 × 8 total lies strictly between the 16 × 16 and the all-4 × 4
            // totals, so that cost moves one way with partition size. With cost16 1000 and t8 900,
            // all4 850 qualifies and 920 does not.
            const bool t8Middle = (t8 > c->cost16 && t8 < all4) || (t8 < c->cost16 && t8 > all4);
            if (settings->nonSquareMode >= 2 && t8Middle)
            {
                // Each block also as two 8 × 4 halves, then as two 4 × 8 halves; a split replaces
                // the block's choice when its total is lower.
                for (uint32_t k = 0; k < 4; ++k)
                {
                    const uint32_t bx = 2 * (k % 2);
                    const uint32_t by = 2 * (k / 2);
                    for (uint32_t split = 1; split <= 2; ++split)
                    {
                        WorkRecord trialRecord;
                        // The trial works on a copy, so a losing split leaves the working record
                        // untouched; a winning one is copied back and feeds the predictors of the
                        // following blocks.
                        trialRecord.TakeMotion(workRecord);
                        KemH264MbRecord& trial = trialRecord.record;
                        const uint32_t type = split == 1 ? KemH264Partition8x4 : KemH264Partition4x8;
                        uint32_t total = 3 * lambda;
                        KemH264Mv pred[2];
                        uint32_t costs[2];
                        for (uint32_t h = 0; h < 2; ++h)
                        {
                            costs[h] = Search(context, in, &mvp, &trial, type, 2 * k + h, split == 1 ? bx : bx + h,
                                              split == 1 ? by + h : by, split == 1 ? 2 : 1, split == 1 ? 1 : 2,
                                              KemH264MvPredMedian, 0, split == 1 && h == 1, &pred[h]);
                            total += costs[h];
                        }
                        if (total < blockCost[k])
                        {
                            // blockCost follows the best choice so far, so the second split has to
                            // beat the first one and not the original block. The first two entries
                            // of sub, sub4Pred and sub4Cost replace those of a 4 × 4 split;
                            // subModes tells how many are valid.
                            c->total8 = c->total8 - blockCost[k] + total;
                            blockCost[k] = total;
                            c->subModes[k] = uint8_t(split);
                            for (uint32_t h = 0; h < 2; ++h)
                            {
                                c->sub[k][h] = context->vectors[type][2 * k + h];
                                sub4Pred[k][h] = pred[h];
                                sub4Cost[k][h] = costs[h];
                            }
                            workRecord.TakeMotion(trialRecord);
                        }
                    }
                }
            }
            if (c->total8 < c->best)
            {
                c->best = c->total8;
                c->mode = KemH264PMbType8x8;
            }
            const bool all4NotLargest = all4 < c->cost16 || all4 < t8;
            if (t8Middle && all4NotLargest)
            {
                // With cost moving one way over the sizes, the rectangular shapes are only
                // estimated, and mergeDone suppresses their search.
                KemH264MergeEqual8x8Partitions(c, lambda);
                mergeDone = true;
            }
        }
        if (!mergeDone)
        {
            if (settings->nonSquareMode == 0)
            {
                KemH264MergeEqual8x8Partitions(c, lambda);
            }
            else
            {
                const uint32_t types[2] = {KemH264Partition16x8, KemH264Partition8x16};
                for (uint32_t t = 0; t < 2; ++t)
                {
                    // Clears the motion of the previous shape, so that 8 × 16 is predicted only
                    // from its own halves and the neighbours.
                    workRecord.Reset();
                    uint32_t total = 3 * lambda;
                    KemH264Mv pred[2];
                    for (uint32_t p = 0; p < 2; ++p)
                    {
                        const bool h = t == 0;
                        total += Search(context, in, &mvp, &work, types[t], p, h ? 0 : 2 * p, h ? 2 * p : 0, h ? 4 : 2,
                                        h ? 2 : 4, h ? KemH264MvPred16x8 : KemH264MvPred8x16, p, false, &pred[p]);
                    }
                    if (total < c->best)
                    {
                        c->best = total;
                        c->mode = t == 0 ? KemH264PMbType16x8 : KemH264PMbType8x16;
                        for (uint32_t p = 0; p < 2; ++p)
                        {
                            c->mvRect[p] = context->vectors[types[t]][p];
                            // context->costs gives the bare cost of each half, as RefineChosen
                            // expects, while total already includes the 3λ.
                            c->costRect[p] = context->costs[types[t]][p];
                            c->refRect[p] = 0;
                            rectPred[p] = pred[p];
                        }
                    }
                }
            }
        }
    }

    // The merge estimates carry no predictors of their own halves: derive them.
    if ((c->mode == KemH264PMbType16x8 || c->mode == KemH264PMbType8x16) && rectPred[0].x == 0 && rectPred[0].y == 0 &&
        rectPred[1].x == 0 && rectPred[1].y == 0)
    {
        workRecord.Reset();
        for (uint32_t p = 0; p < 2; ++p)
        {
            const bool h = c->mode == KemH264PMbType16x8;
            rectPred[p] = KemH264MvPredictorPredict(&mvp, &work, h ? 0 : 2 * p, h ? 2 * p : 0, h ? 4 : 2, 0,
                                                    h ? KemH264MvPred16x8 : KemH264MvPred8x16, p);
            SetBlocks(&work, h ? 0 : 2 * p, h ? 2 * p : 0, h ? 4 : 2, h ? 2 : 4, c->mvRect[p]);
        }
    }
    if (c->mode != KemH264PMbTypeSkip)
    {
        RefineChosen(context, in, c, rectPred, sub4Pred, sub4Cost, pred16);
    }
    // Skip wins as a 16 × 16 partition with the skip vector, not as the skip type, so this is
    // valid even when skipping is forbidden. On a tie the searched mode stays.
    if (skipCost < c->best)
    {
        c->mode = KemH264PMbType16x16;
        c->mv16 = skipVector;
        c->ref16 = 0;
        c->best = skipCost;
    }
    Finish(c, record, skipVector);
    *bestCost = c->best;
    return 0;
}
