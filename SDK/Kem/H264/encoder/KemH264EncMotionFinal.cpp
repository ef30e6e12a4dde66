// kem: own-translation-unit (its file-local names meet those of another file of the module)
#include "H264/encoder/KemH264EncMotionFinal.h"

#include <initializer_list>

#include "H264/common/KemH264InterpolationKernels.h"
#include "H264/common/KemH264MbRecord.h"
#include "H264/common/KemH264Picture.h"

namespace
{

// One partition: its first 4 × 4 block, size in blocks, search partition type, predictor shape.
struct Part
{
    uint32_t x, y, w, h;
    uint32_t type;
    KemH264MvPredShape shape;
    uint32_t index; // 0 or 1 for the directional shapes
    bool noAboveRight;
};

// The partitions of a record's mode in decoding order → count.
uint32_t Partitions(const KemH264MbRecord* r, Part out[16])
{
    switch (r->mbTypeCode)
    {
    case KemH264PMbType16x16:
    case KemH264PMbTypeSkip:
        out[0] = Part{0, 0, 4, 4, KemH264Partition16x16, KemH264MvPredMedian, 0, false};
        return 1;
    case KemH264PMbType16x8:
        out[0] = Part{0, 0, 4, 2, KemH264Partition16x8, KemH264MvPred16x8, 0, false};
        out[1] = Part{0, 2, 4, 2, KemH264Partition16x8, KemH264MvPred16x8, 1, false};
        return 2;
    case KemH264PMbType8x16:
        out[0] = Part{0, 0, 2, 4, KemH264Partition8x16, KemH264MvPred8x16, 0, false};
        out[1] = Part{2, 0, 2, 4, KemH264Partition8x16, KemH264MvPred8x16, 1, false};
        return 2;
    default:
        break;
    }
    uint32_t n = 0;
    for (uint32_t k = 0; k < 4; ++k)
    {
        // Quadrants run left to right, then top to bottom: k = 3 gives bx = 2, by = 2, in units of
        // 4 × 4 blocks.
        const uint32_t bx = 2 * (k % 2);
        const uint32_t by = 2 * (k / 2);
        switch (r->subMbTypes[k])
        {
        case 1:
            out[n++] = Part{bx, by, 2, 1, KemH264Partition8x4, KemH264MvPredMedian, 0, false};
            out[n++] = Part{bx, by + 1, 2, 1, KemH264Partition8x4, KemH264MvPredMedian, 0, true};
            break;
        case 2:
            out[n++] = Part{bx, by, 1, 2, KemH264Partition4x8, KemH264MvPredMedian, 0, false};
            out[n++] = Part{bx + 1, by, 1, 2, KemH264Partition4x8, KemH264MvPredMedian, 0, false};
            break;
        case 3:
            // Same raster order inside the quadrant: for k = 1 (bx = 2, by = 0), s = 2 lands on
            // block (2, 1).
            for (uint32_t s = 0; s < 4; ++s)
            {
                out[n++] = Part{bx + s % 2, by + s / 2, 1, 1, KemH264Partition4x4, KemH264MvPredMedian, 0, false};
            }
            break;
        // A sub-type other than 1 to 3 counts as an unsplit 8 × 8 block.
        default:
            out[n++] = Part{bx, by, 2, 2, KemH264Partition8x8, KemH264MvPredMedian, 0, false};
            break;
        }
    }
    return n;
}

int32_t Clamp(int32_t v, int32_t lo, int32_t hi)
{
    return v < lo ? lo : v > hi ? hi : v;
}

// The vector clamped for a block at 4 × 4 offset (x, y) of the macroblock.
KemH264Mv ClampAt(const KemH264MotionLimits* limits, uint32_t column, uint32_t row, uint32_t x, uint32_t y, KemH264Mv v)
{
    // A block further right or down reaches that much further with the same vector, so only the
    // upper limits shrink. With maxX 200 and x = 2 the bound is 168: 42 samples plus the block's
    // own offset of 8 is again 50, the macroblock's own reach. The lower limits stay as they are,
    // since the offset only moves the block inward.
    const int32_t maxX = limits->maxX[column] - 16 * int32_t(x);
    const int32_t maxY = limits->maxY[row] - 16 * int32_t(y);
    // The casts drop the high bits, so the narrowed limits have to fit 16 bits.
    return KemH264Mv{int16_t(Clamp(v.x, limits->minX[column], maxX)), int16_t(Clamp(v.y, limits->minY[row], maxY))};
}

// Every covered block gets the values, not just the first, because prediction of later partitions
// and of neighbouring macroblocks may look at any of them.
void Fill(KemH264MbRecord* r, const Part& p, KemH264Mv v, KemH264Mv d)
{
    for (uint32_t y = p.y; y < p.y + p.h; ++y)
    {
        for (uint32_t x = p.x; x < p.x + p.w; ++x)
        {
            const uint32_t k = KemH264BlockIndex(x, y);
            r->vectors[k] = v;
            r->vectorDiffs[k] = d;
        }
    }
}

} // namespace

void KemH264FinalizeMbMotion(const KemH264MotionLimits* limits, uint32_t column, uint32_t row,
                             const KemH264MvNeighbours* neighbours, KemH264MbRecord* record, bool alreadyClamped)
{
    KemH264MvPredictor predictor;
    KemH264MvPredictorLoad(&predictor, neighbours);
    KemH264FinalizeMbMotionWith(limits, column, row, &predictor, record, alreadyClamped);
}

// Partitions are finished strictly in decoding order: the predictor of one may depend on the final
// vectors of those before it, so each Fill must be done before the next prediction.
void KemH264FinalizeMbMotionWith(const KemH264MotionLimits* limits, uint32_t column, uint32_t row,
                                 const KemH264MvPredictor* loaded, KemH264MbRecord* record, bool alreadyClamped)
{
    const KemH264MvPredictor& predictor = *loaded;
    // The skip vector is stored unclamped, as derived, since the stream carries no vector for it;
    // KemH264PredictInterMb clamps its own copy when it predicts.
    if (record->kind == KemH264MbKindSkip || record->mbTypeCode == KemH264PMbTypeSkip)
    {
        const KemH264Mv skip = KemH264MvPredictorSkip(&predictor);
        Fill(record, Part{0, 0, 4, 4, KemH264Partition16x16, KemH264MvPredMedian, 0, false}, skip, KemH264Mv{0, 0});
        return;
    }
    Part parts[16];
    const uint32_t count = Partitions(record, parts);
    for (uint32_t i = 0; i < count; ++i)
    {
        const Part& p = parts[i];
        const uint32_t k = KemH264BlockIndex(p.x, p.y);
        KemH264Mv v = record->vectors[k];
        // Taken before the clamp and before Fill overwrites both operands. With vector 40 and
        // difference 6 the predictor is 34; if the clamp then brings the vector to 36, the new
        // difference is 2 and the decoder still arrives at 36.
        const KemH264Mv storedPredictor{int16_t(v.x - record->vectorDiffs[k].x),
                                        int16_t(v.y - record->vectorDiffs[k].y)};
        if (!alreadyClamped)
        {
            v = ClampAt(limits, column, row, p.x, p.y, v);
        }
        // k / 4 is the quadrant of the partition's first block; flags and reference indices are
        // kept per quadrant, not per 4 × 4 block.
        const KemH264Mv mvp =
            record->motionPredictionFlags[k / 4]
                ? storedPredictor
                : KemH264MvPredictorPredict(&predictor, record, p.x, p.y, p.w, record->refIdx[k / 4], p.shape, p.index);
        Fill(record, p, v, KemH264Mv{int16_t(v.x - mvp.x), int16_t(v.y - mvp.y)});
    }
}

// The record is read only: a clamped vector is used for the samples and not written back.
// *allow8x8Transform is only ever cleared here, so the caller sets its starting value. The
// record's plane offsets are applied to either reference, so both must share the layout those
// offsets were computed for.
void KemH264PredictInterMb(const KemH264MotionLimits* limits, uint32_t column, uint32_t row,
                           const KemH264Picture* const references[2], const KemH264MbRecord* record, uint8_t* lumaDst,
                           int32_t lumaStride, uint8_t* uDst, uint8_t* vDst, int32_t chromaStride, bool clampVectors,
                           uint8_t* allow8x8Transform)
{
    const bool skip = record->kind == KemH264MbKindSkip || record->mbTypeCode == KemH264PMbTypeSkip;
    Part parts[16];
    const uint32_t count = Partitions(record, parts);
    for (uint32_t i = 0; i < count; ++i)
    {
        const Part& p = parts[i];
        // Area in 4 × 4 blocks: 8 × 8 gives 4 and passes, while 8 × 4 and 4 × 8 give 2 and 4 × 4
        // gives 1.
        if (p.w * p.h < 4)
        {
            *allow8x8Transform = 0;
        }
        const uint32_t k = KemH264BlockIndex(p.x, p.y);
        const KemH264Picture* ref = references[record->refIdx[k / 4] != 0 ? 1 : 0];
        KemH264Mv mv = record->vectors[k];
        if (clampVectors || skip)
        {
            mv = ClampAt(limits, column, row, p.x, p.y, mv);
        }
        // The planes at the co-located block: the prediction adds the vector itself.
        const int32_t lumaAt = record->reconLumaOffset + int32_t(4 * p.y) * ref->lumaStride + int32_t(4 * p.x);
        // A missing plane must stay null; adding the offset would turn it into a bad pointer that
        // no longer tests as null.
        auto at = [&](const uint8_t* plane) { return plane != nullptr ? plane + lumaAt : nullptr; };
        const uint8_t* planes[4] = {ref->y + lumaAt, at(ref->halfSample[0]), at(ref->halfSample[1]),
                                    at(ref->halfSample[2])};
        uint8_t* lumaOut = lumaDst + int32_t(4 * p.y) * lumaStride + int32_t(4 * p.x);
        // The first plane stands for all three. In the direct branch the shift floors and the mask
        // keeps the rest, which also holds for negative vectors: -5 becomes -2 whole samples plus
        // 3 quarters.
        if (ref->halfSample[0] != nullptr)
        {
            KemH264PredictLumaFromHalfSamplePlanes(planes, ref->lumaStride, mv, lumaOut, lumaStride, int32_t(p.type));
        }
        else
        {
            // A reference without half-sample planes is interpolated directly (same samples).
            KemH264CodecKernels.interpolateLuma(ref->y + lumaAt + (mv.y >> 2) * ref->lumaStride + (mv.x >> 2),
                                                ref->lumaStride, lumaOut, lumaStride, mv.x & 3, mv.y & 3,
                                                int32_t(4 * p.w), int32_t(4 * p.h));
        }
        // A 4 × 4 luma block covers 2 × 2 chroma samples. The vector is passed unscaled: 10 means
        // 2.5 luma samples and 1.25 chroma samples.
        const int32_t chromaAt = record->reconChromaOffset + int32_t(2 * p.y) * ref->chromaStride + int32_t(2 * p.x);
        const int32_t dstAt = int32_t(2 * p.y) * chromaStride + int32_t(2 * p.x);
        KemH264PredictChromaBlock(ref->u + chromaAt, ref->chromaStride, uDst + dstAt, chromaStride, mv.x, mv.y,
                                  int32_t(2 * p.w), int32_t(2 * p.h));
        KemH264PredictChromaBlock(ref->v + chromaAt, ref->chromaStride, vDst + dstAt, chromaStride, mv.x, mv.y,
                                  int32_t(2 * p.w), int32_t(2 * p.h));
    }
}

void KemH264RecordMbPredictionSad(KemH264MbAnalysis* analysis, KemH264MotionSearchContext* context,
                                  const KemH264MotionLimits* limits, uint32_t column, uint32_t row,
                                  const KemH264Picture* source, const KemH264Picture* reference,
                                  const KemH264MbRecord* record)
{
    Part parts[16];
    const uint32_t count = Partitions(record, parts);
    uint32_t total = 0;
    for (uint32_t i = 0; i < count; ++i)
    {
        const Part& p = parts[i];
        // Clamped again because a skip macroblock's stored vector may lie outside the limits.
        const KemH264Mv v = ClampAt(limits, column, row, p.x, p.y, record->vectors[KemH264BlockIndex(p.x, p.y)]);
        // Source and reference are both set for this block before the SAD is taken, as the search
        // state carries them from one partition to the next. Positions are in samples here, hence
        // the factor 4.
        KemH264MotionSearchSetSource(context, source, record, 4 * p.x, 4 * p.y);
        KemH264MotionSearchSetReference(context, reference, record, 4 * p.x, 4 * p.y);
        // Clearing the low bit rounds toward minus infinity: 7 becomes 6, -3 becomes -4.
        const KemH264Mv half{int16_t(v.x & ~1), int16_t(v.y & ~1)};
        const uint32_t sad = KemH264MeSubPelSad(&context->state, p.type, half);
        analysis->partitionSads[i] = sad;
        total += sad;
    }
    analysis->totalSad = total;
}

uint32_t KemH264RecordCodedMbSads(const std::atomic<uint32_t>* progress, uint32_t next, uint32_t mbCount,
                                  uint32_t widthInMbs, KemH264MbAnalysis* analysis, KemH264MotionSearchContext* context,
                                  const KemH264MotionLimits* limits, const KemH264Picture* source,
                                  const KemH264Picture* reference, const KemH264MbRecord* records,
                                  uint32_t lowerWidthInMbs)
{
    // Loaded once, so the whole call works on one snapshot; macroblocks completed meanwhile wait
    // for the next call. The acquire makes the records written before the count was published
    // visible here.
    const uint32_t done = progress->load(std::memory_order_acquire);
    const uint32_t end = done < mbCount ? done : mbCount;
    auto record = [&](uint32_t i)
    {
        // Other macroblocks are passed over with their analysis entry untouched, but still count
        // as handled.
        if (records[i].kind >= KemH264MbKindInter)
        {
            KemH264RecordMbPredictionSad(&analysis[i], context, limits, i % widthInMbs, i / widthInMbs, source,
                                         reference, &records[i]);
        }
    };
    if (lowerWidthInMbs == 0)
    {
        for (; next < end; ++next)
        {
            record(next);
        }
        return next;
    }
    const uint32_t lowerCount = mbCount / 4;
    for (; next < lowerCount; ++next)
    {
        const uint32_t x = 2 * (next % lowerWidthInMbs);
        const uint32_t y = 2 * (next / lowerWidthInMbs);
        // The bottom-right macroblock has the highest raster index of the four, so testing it
        // alone covers them all. With widths 8 and 4, next = 5 gives x = 2, y = 2 and last = 27;
        // macroblocks 18, 19, 26 and 27 are recorded once end is at least 28.
        const uint32_t last = (y + 1) * widthInMbs + x + 1;
        if (last >= end)
        {
            break;
        }
        for (uint32_t i : {y * widthInMbs + x, y * widthInMbs + x + 1, (y + 1) * widthInMbs + x, last})
        {
            record(i);
        }
    }
    // This index counts lower-layer macroblocks, so the next call must pass the same
    // lowerWidthInMbs.
    return next;
}
