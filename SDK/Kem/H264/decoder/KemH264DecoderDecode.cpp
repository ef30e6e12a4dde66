/*
 * Decodes H.264 NAL units into layered pictures and hands finished pictures out.
 * KemH264DecoderDecode walks the units of a buffer: DecodeUnit stores parameter sets or picks a
 * layer record, DecodeSliceUnit decodes the slice, and completing the last wanted layer leads to
 * KemH264DecoderFinishPicture for deblocking and reference marking. KemDecoderGetImageInline later
 * conceals missing layers, feeds the interpolator and gives out the result. Both sides share the
 * current list, its completed-layer counter and outputPrepared under d->mutex, which is released
 * while macroblocks are decoded. Layers must arrive from index 0 upwards, since one is refused
 * until those below it are complete.
 */
#include "H264/decoder/KemH264DecoderDecode.h"

#include <cstring>

#include "H264/common/KemH264Deblock.h"
#include "H264/decoder/KemH264DecoderDeblock.h"
#include "H264/decoder/KemH264DecSyntax.h"
#include "H264/decoder/KemH264Decoder.h"
#include "H264/decoder/KemH264DecoderNalUnits.h"
#include "H264/common/KemH264Dpb.h"
#include "H264/decoder/KemH264DrFrameTable.h"
#include "H264/decoder/KemH264FrameInterpolator.h"
#include "H264/common/KemH264MbRecord.h"
#include "H264/common/KemH264Reconstruction.h"
#include "H264/decoder/KemH264SliceChecks.h"
#include "H264/common/KemH264SliceContext.h"
#include "H264/decoder/KemH264SliceDecode.h"
#include "H264/decoder/KemH264SlicePreparation.h"
#include "H264/common/KemH264Status.h"
#include "Os/KemLog.h"

namespace
{
#define DEC_LOG(...) KEM_LOG_DEBUG(KemH264DecoderGetLogCategory(), __VA_ARGS__)

// Passes the status through unchanged, so a return statement can log and return in one expression;
// 0 logs nothing.
uint32_t Logged(uint32_t status)
{
    if (status)
        DEC_LOG("%s", KemH264StatusToString(status));
    return status;
}

// Returns a reference, because callers also reset and advance the counter through it. The value is
// the number of finished layers counted from 0, so it is also the index of the next layer to
// decode.
int32_t& CompletedCounter(KemH264Decoder* d, bool drMode)
{
    return drMode ? d->layersCompletedDr : d->layersCompleted;
}

// The counter of the list the current picture lives in.
int32_t& CurrentCompleted(KemH264Decoder* d)
{
    return CompletedCounter(d, d->currentListIsDr != 0);
}

// Slices of non-IDR (1) and IDR (5) pictures, the prefix unit (14) and the scalable extension
// slice (20). The prefix unit has no macroblocks but counts here because it also needs a layer
// record to write to.
bool IsSliceType(uint32_t type)
{
    return type == 1 || type == 5 || type == 14 || type == 20;
}

// Sets the flag and the macroblock count together, so that tests on either one agree; later slices
// then find pictureComplete set and DecodeSliceUnit does not finish the layer again.
void MarkLayerComplete(KemH264SLyrData* layer)
{
    layer->pictureComplete = 1;
    layer->decodedMbs = layer->mbCount;
}

// Forgets a layer's unfinished picture: out of the reference lists and free for reuse. A
// quality layer without a base representation shares its lower layer's picture, which stays.
void ReleaseCurrent(KemH264SLyrData* layer)
{
    KemH264Picture* picture = layer->current;
    // Cleared before the tests below, so the layer lets go of the picture even when the picture
    // itself has to stay in the list.
    layer->current = nullptr;
    if (!picture || !layer->frameList || (layer->lower && layer->lower->current == picture))
        return;
    KemH264DpbDropPicture(layer->frameList, picture);
}

// The record of the same dependency layer with quality_id 0 (layer itself for quality 0).
KemH264SLyrData* QualityBase(KemH264SLyrData* layer)
{
    // Stops at the lowest record if no quality 0 record is found on the way down, so the result is
    // non-null for a non-null layer.
    while (layer->syntax.nal.quality_id > 0 && layer->lower)
        layer = layer->lower;
    return layer;
}

// Deblocking and border extension of one layer picture, the second deblocking stage once.
void ReconstructPicture(KemH264SLyrData* layer, bool drSet)
{
    KemH264Picture* picture = layer->current;
    // The zero count must be caught here: the last macroblock is passed as mbCount - 1, which
    // would wrap to a huge unsigned index.
    if (!picture || !layer->mbs || layer->mbCount == 0)
        return;
    const uint32_t widthInMbs = layer->allocWidth / 16;
    const int32_t strengthMode = layer->resampling ? 1 : 0;
    KemH264DecoderDeblockMacroblocks(picture, layer->mbs, layer->mbFlags, widthInMbs, 0, layer->mbCount - 1,
                                     strengthMode);
    // The slice-boundary stage belongs to filter mode 3 and is chosen from the first macroblock's
    // setting. Unlike the first stage, which skips macroblocks already marked filtered, it needs
    // secondStageDone to keep a repeated call from filtering the same edges twice.
    if (!drSet && !layer->secondStageDone && layer->mbs[0].deblockingFilterIdc == 3)
    {
        KemH264DeblockSliceBoundaries(picture, layer->mbs, layer->mbFlags, widthInMbs, layer->mbCount, strengthMode);
        layer->secondStageDone = 1;
    }
    // Must come last, so that the extended borders repeat the deblocked edge samples.
    KemH264PictureExtendBorders(picture);
}

// Builds the marking syntax from the layer's stored NAL and slice syntax and applies it to the
// layer's frame list. baseMarking tells the marking of a base representation from that of the
// layer's own picture.
uint32_t MarkPicture(KemH264SLyrData* layer, KemH264Picture* picture, bool drSet, bool baseMarking)
{
    // No slice header is at hand at this point, so a zeroed one is passed and the layer's stored
    // syntax supplies the content.
    KemH264DecSliceHeader none;
    std::memset(&none, 0, sizeof none);
    KemH264RefPicSyntax syntax;
    if (uint32_t status = KemH264SliceRefPicSyntax(&layer->syntax, &none, &syntax))
        return status;
    return Logged(KemH264DpbMarkReferences(layer->frameList, &syntax, picture, true, drSet, baseMarking));
}

// Finishes one layer in a fixed order: inter-layer copy, deblocking, then reference marking.
// Without full, a layer that has an upper one skips the first two steps and goes straight to
// marking.
uint32_t FinishOneLayer(KemH264SLyrData* layer, bool full, bool baseOnly, bool drSet)
{
    // A lower layer decoded in multi-loop even though the loop mode asks for single-loop (its
    // stream does not allow it) was motion-compensated from its own references: its picture is
    // one of them in turn, finished like the top layer's.
    full = full || !KemH264SliceStreamAllowsSingleLoop(layer);
    if (!layer->upper || full)
    {
        // The copy has to precede ReconstructPicture, because deblocking changes the samples of
        // layer->current in place. interLayerBasePrepared keeps it from running again once those
        // samples are filtered.
        if (baseOnly && layer->upper && !layer->interLayerBasePrepared && layer->hasInterLayerPictures &&
            layer->current && layer->mbs)
        {
            KemH264CopyIntraMacroblocks(&layer->interLayerPicture, layer->current, layer->mbs, layer->mbCount);
            layer->interLayerBasePrepared = 1;
        }
        // A lower layer with part of its macroblocks decoded is left unfiltered. With mbCount 99,
        // counts of 99 and 0 go on, while 40 is skipped; the top layer goes on in any case.
        if (!layer->upper || layer->decodedMbs >= layer->mbCount || layer->decodedMbs == 0)
            ReconstructPicture(layer, drSet);
    }
    // Non-reference pictures (nal_ref_idc 0) need no marking, and baseOnly asks for the samples
    // without touching the reference lists.
    if (!layer->current || !layer->frameList || layer->syntax.nal.nal_ref_idc == 0 || baseOnly)
        return 0;
    if (layer->syntax.store_ref_base_pic_flag)
    {
        KemH264SLyrData* base = QualityBase(layer);
        // When base is the layer itself, the step above has already dealt with its reconstruction.
        if (base != layer && (!base->upper || full))
            ReconstructPicture(base, drSet);
        if (base->current)
        {
            // The base representation is marked before the layer's own picture; a failure here
            // leaves the latter unmarked.
            if (uint32_t status = MarkPicture(layer, base->current, drSet, true))
                return status;
        }
    }
    return MarkPicture(layer, layer->current, drSet, false);
}

// Takes a slice context for work done under the mutex outside Decode (concealment).
struct ScopedContext
{
    KemH264Decoder* decoder;
    // Stays out of the index range when no context could be taken; a null context is the sign of
    // failure, as a constructor returns no status.
    uint32_t index = KemH264DecoderMaxThreads;
    KemH264SliceContext* context = nullptr;
    explicit ScopedContext(KemH264Decoder* d) : decoder(d)
    {
        if (KemH264DecoderTakeSliceContext(d, &index) == KEM_H264_STATUS_OK)
            context = d->sliceContexts[index];
    }
    ~ScopedContext()
    {
        // Releases just what the constructor took. The owner must still hold the mutex here, so
        // the object has to go out of scope before the lock does.
        if (context)
            KemH264DecoderReleaseSliceContext(decoder, index);
    }
};

// Gives the interpolator the output picture (made on first need; if it cannot be made the
// output goes on without interpolation).
void FeedInterpolator(KemH264Decoder* d, KemH264SLyrData* layer)
{
    if (d->interpolationType == 0)
    {
        // The interpolator is kept, but its previous picture is dropped, so that turning
        // interpolation on again does not blend with a picture from before the pause.
        if (d->fi)
            KemH264FrameInterpolatorClearPrevious(d->fi);
        return;
    }
    if (!d->fi)
    {
        void* block = KemAllocatorAllocate(d->allocator, (uint32_t)sizeof(KemH264FrameInterpolator));
        KemH264FrameInterpolator* fi = static_cast<KemH264FrameInterpolator*>(block);
        if (fi && !KemH264FrameInterpolatorConstruct(fi, d->allocator))
        {
            // Construction failed, so the raw block goes back to the allocator with the size it
            // was requested with, and d->fi stays null for another try at the next output.
            KemAllocatorDeallocate(d->allocator, block, (uint32_t)sizeof(KemH264FrameInterpolator));
            fi = nullptr;
        }
        if (!fi)
        {
            DEC_LOG("%s: frame interpolation; output goes on without it",
                    KemH264StatusToString(KEM_H264_STATUS_NO_MEMORY));
            return;
        }
        d->fi = fi;
    }
    // A picture that is not meant for output breaks the sequence: the previous picture is cleared
    // instead of being paired with a later one across the gap.
    if (layer->current && layer->current->outputFlag)
        KemH264FrameInterpolatorAddFrame(d->fi, &layer->current->image, &d->di);
    else
        KemH264FrameInterpolatorClearPrevious(d->fi);
}

// Fills in layers from the first unfinished one up to target, each from the one below, then
// finishes the result. With 2 layers completed and target 3, records 2 and 3 are concealed and the
// counter ends at 4. Needs the mutex held and a free slice context.
uint32_t ConcealMissingLayers(KemH264Decoder* d, uint32_t target)
{
    KemH264SLyrData** list = d->currentList;
    if (d->simulcast)
        return Logged(KEM_H264_STATUS_CANNOT_CONCEAL_SIMULCAST);
    if (list[0]->syntax.nal.idr_flag)
        return Logged(KEM_H264_STATUS_CANNOT_CONCEAL_IDR);
    ScopedContext scoped(d);
    if (!scoped.context)
        return KEM_H264_STATUS_NO_FREE_THREAD;
    int32_t& completed = CurrentCompleted(d);
    // Layer 0 has nothing below it to be concealed from, so the start is at least 1. The value is
    // copied before the loop because completed changes inside it.
    const uint32_t first = completed < 1 ? 1u : uint32_t(completed);
    for (uint32_t i = first; i <= target; ++i)
    {
        KemH264SLyrData* layer = list[i];
        // Takes over the reference status of the layer below, so FinishOneLayer marks the
        // concealed picture as a reference only if that layer was one.
        layer->syntax.nal.nal_ref_idc = list[i - 1]->syntax.nal.nal_ref_idc;
        if (uint32_t status = KemConcealSlice(scoped.context, d, layer, d->currentListIsDr != 0))
            return Logged(status);
        // In the DR list the layer is neither marked complete nor counted, so the counter there
        // keeps showing what was really decoded.
        if (!d->currentListIsDr)
        {
            MarkLayerComplete(layer);
            completed = int32_t(i + 1);
        }
    }
    return KemH264DecoderFinishPicture(list[target], d->decLoopMode == 2 || d->drMode, false, d->currentListIsDr != 0);
}

// Hands out one picture (steps after the output is prepared).
uint32_t HandOut(KemH264Decoder* d, uint32_t layerIndex, KemYuv420Image* image, KemH264DecodedImageInfo* info,
                 uint8_t* interpolated)
{
    KemH264SLyrData* layer = d->currentList[layerIndex];
    // A pending interpolated frame goes out before the real picture. It sets
    // interpolatedFramePending, which lets the next call past the outputPrepared test to fetch the
    // real one.
    if (d->interpolationType != 0 && d->fi && KemH264FrameInterpolatorGetPending(d->fi))
    {
        KemH264FrameInterpolatorGetFrame(d->fi, image, info);
        info->concealed = d->di.concealed;
        info->display = 1;
        info->interpolated = 1;
        *interpolated = 1;
        d->interpolatedFramePending = 1;
        return 0;
    }
    // With interpolation on, the real picture comes from the interpolator's stored copy and
    // carries the info stored with it, so the timestamp is compared with the current one.
    if (d->interpolationType != 0 && d->fi && d->fi->hasPrevious)
    {
        KemYuv420ImageAssign(image, &d->fi->previousImage);
        *info = d->fi->previousInfo;
        if (info->timestamp != d->di.timestamp)
            KEM_LOG_WARNING(KemH264DecoderGetLogCategory(), "output prev image x->di ts = %d, x->fi->prevFrame ts = %d",
                            (int)d->di.timestamp, (int)info->timestamp);
        info->display = 1;
    }
    else
    {
        // The picture may have been released since it was decoded, for example by
        // KemH264DecoderAbortLayer.
        if (!layer->current)
            return KEM_H264_STATUS_DPB_RESET;
        KemYuv420ImageAssign(image, &layer->current->image);
        *info = d->di;
        info->display = layer->current->outputFlag;
    }
    info->interpolated = 0;
    *interpolated = 0;
    // Ends the sequence for this picture: further requests get NO_OUTPUT_PICTURE until a new
    // picture has been decoded.
    d->interpolatedFramePending = 0;
    // A concealed picture over a coarse base is not worth showing.
    if (info->concealed && layerIndex > 0 && d->currentList[layerIndex - 1]->syntax.sliceQp > 39)
        info->display = 0;
    return 0;
}
} // namespace

// Drops the layer being worked on, which is the one at the completed count: with maxLayers 3 and a
// count of 1, record 1 alone. A count of 3 means no layer is unfinished, and records 0 to 2 are
// dropped. Called with the mutex held.
void KemH264DecoderAbortLayer(KemH264Decoder* d)
{
    KemH264SLyrData** list = d->currentList;
    const int32_t completed = CurrentCompleted(d);
    uint32_t first = completed < 0 ? 0u : uint32_t(completed), last = first;
    if (first >= d->maxLayers)
    {
        first = 0;
        last = d->maxLayers - 1;
    }
    for (uint32_t i = first; i <= last && i < KemH264DecoderMaxLayers; ++i)
    {
        KemH264SLyrData* layer = list[i];
        if (!layer)
            continue;
        // Marked complete although it failed, so that slices still being decoded for this layer
        // cannot finish it when they come back.
        layer->pictureComplete = 1;
        layer->syntax.store_ref_base_pic_flag = 0;
        ReleaseCurrent(layer);
    }
}

// Walks from the given layer down to the lowest, one step per dependency layer. With records
// (dependency 0, quality 0), (1, 0) and (1, 1), a start at the last one visits it and then the
// first; the middle one is reached through QualityBase in FinishOneLayer. The first failure ends
// the walk.
uint32_t KemH264DecoderFinishPicture(KemH264SLyrData* layer, bool full, bool baseOnly, bool drSet)
{
    while (layer)
    {
        if (uint32_t status = FinishOneLayer(layer, full, baseOnly, drSet))
            return status;
        layer = QualityBase(layer)->lower;
    }
    return 0;
}

// Makes the asked layer ready for HandOut: finished if it was decoded, concealed if it was not,
// then offered to the interpolator. Needs the mutex held.
uint32_t KemDecoderPrepareOutput(KemH264Decoder* d, uint32_t layerIndex)
{
    if (layerIndex >= d->layersToDecode)
    {
        DEC_LOG("%s (%u)", KemH264StatusToString(KEM_H264_STATUS_INVALID_SPATIAL_LAYER), layerIndex);
        return KEM_H264_STATUS_INVALID_SPATIAL_LAYER;
    }
    // A layer below the top one has a fully reconstructed picture only when multi-loop decoding is
    // on for it: loop mode 2, or mode 1 while the current list is the DR one.
    if (layerIndex + 1 < d->layersToDecode && !(d->decLoopMode == 2 || (d->decLoopMode == 1 && d->currentListIsDr)))
        return KEM_H264_STATUS_NO_BASE_IMAGE;
    const int32_t completed = CurrentCompleted(d);
    if (completed <= 0)
        return Logged(KEM_H264_STATUS_MISSING_BASE_LAYER);
    KemH264SLyrData* layer = d->currentList[layerIndex];
    const bool full = d->decLoopMode == 2 || d->drMode;
    if (uint32_t(completed) > layerIndex)
    {
        // When the count has reached layersToDecode, DecodeSliceUnit already finished the picture.
        // With layersToDecode 3 and 2 completed, a request for layer 1 has to finish it here.
        if (uint32_t(completed) < d->layersToDecode)
        {
            if (uint32_t status = KemH264DecoderFinishPicture(layer, full, false, false))
                return status;
        }
    }
    else if (uint32_t status = ConcealMissingLayers(d, layerIndex))
        return status;
    d->di.concealed = layer->concealed;
    FeedInterpolator(d, layer);
    return 0;
}

// The caller must hold the mutex and have checked that no slice is being decoded. The first call
// for a picture prepares it, and a later one can fetch just the picture that follows an
// interpolated frame.
uint32_t KemDecoderGetImageInline(KemH264Decoder* d, uint32_t layer, KemYuv420Image* image,
                                  KemH264DecodedImageInfo* info, uint8_t* interpolated)
{
    uint32_t status = 0;
    if (layer >= d->layersToDecode)
        status = KEM_H264_STATUS_INVALID_SPATIAL_LAYER;
    else if (CurrentCompleted(d) > 0 && !d->outputPrepared)
    {
        status = KemDecoderPrepareOutput(d, layer);
        // Set whatever the status, so preparation, with its concealment and interpolator input,
        // runs once per picture.
        d->outputPrepared = 1;
    }
    else if (!d->interpolatedFramePending)
        return KEM_H264_STATUS_NO_OUTPUT_PICTURE;
    if (status == 0)
        status = HandOut(d, layer, image, info, interpolated);
    // NO_BASE_IMAGE means the loop mode does not offer this layer, not that decoding went wrong,
    // so the pictures are kept. Other failures that get here give up the current layer.
    if (status != 0 && status != KEM_H264_STATUS_NO_BASE_IMAGE)
    {
        DEC_LOG("%s", KemH264StatusToString(status));
        KemH264DecoderAbortLayer(d);
    }
    return status;
}

uint32_t KemH264DecoderGetYuv420Image(KemH264Decoder* d, uint32_t layer, KemYuv420Image* image,
                                      KemH264DecodedImageInfo* info, uint8_t* interpolated)
{
    KemMutexGuard guard(&d->mutex);
    // Holding the mutex is not enough, since DecodeSliceUnit gives it up during macroblock
    // decoding; a slice may still be writing to the picture asked for.
    if (KemH264DecoderIsBusy(d))
        return Logged(KEM_H264_STATUS_NO_FREE_THREAD);
    return KemDecoderGetImageInline(d, layer, image, info, interpolated);
}

// Gives out the layer's picture from the newest DR record as it stands: no concealment, no
// interpolation and no change to the output state.
uint32_t KemH264DecoderGetRYuv420Image(KemH264Decoder* d, uint32_t layer, KemYuv420Image* image)
{
    KemMutexGuard guard(&d->mutex);
    if (layer >= d->layersToDecode)
    {
        DEC_LOG("%s (%u)", KemH264StatusToString(KEM_H264_STATUS_INVALID_SPATIAL_LAYER), layer);
        return KEM_H264_STATUS_INVALID_SPATIAL_LAYER;
    }
    if (KemH264DecoderIsBusy(d))
        return Logged(KEM_H264_STATUS_NO_FREE_THREAD);
    const int32_t newest = KemH264DrTableNewest(d);
    if (newest < 0)
        return Logged(KEM_H264_STATUS_NO_OUTPUT_PICTURE);
    const KemH264SLyrData* record = d->sqLyrDataRListBuff[newest][layer];
    if (!record || !record->current)
        return Logged(KEM_H264_STATUS_DPB_RESET);
    KemYuv420ImageAssign(image, &record->current->image);
    return 0;
}

// Gives up the current picture and resets the count, so the next picture has to start at layer 0
// again.
uint32_t KemH264DecoderFlushFrame(KemH264Decoder* d)
{
    KemMutexGuard guard(&d->mutex);
    if (KemH264DecoderIsBusy(d))
        return Logged(KEM_H264_STATUS_NO_FREE_THREAD);
    KemH264SLyrData** list = d->currentList;
    int32_t& completed = CurrentCompleted(d);
    // Only unfinished pictures are given up: a complete one may already be a reference.
    KemH264SLyrData* base = list[0];
    if (base && base->setUp)
    {
        if (!base->pictureComplete)
        {
            MarkLayerComplete(base);
            ReleaseCurrent(base);
        }
        // The bound includes the layer at the completed count, which is the one that may be half
        // decoded: with a count of 1, record 1 is examined and record 2 is not.
        for (uint32_t i = 1; i < d->maxLayers && int32_t(i) <= completed; ++i)
        {
            KemH264SLyrData* layer = list[i];
            // A frame number different from the layer below means the record still belongs to an
            // earlier picture, so it is left alone.
            if (!layer->setUp || layer->pictureComplete || layer->frameNum != list[i - 1]->frameNum)
                continue;
            MarkLayerComplete(layer);
            ReleaseCurrent(layer);
        }
    }
    completed = 0;
    d->outputPrepared = 0;
    return 0;
}

namespace
{
// What one NAL unit of a Decode call leaves for the loop.
struct UnitResult
{
    // A status of 0 with more set lets the loop go on, also for units that were ignored or
    // dropped.
    uint32_t status = 0;
    bool more = false;
};

// The layer index n and its record, the DR table, the new picture. Returns the record, or
// null with *status (0 for a unit dropped as too old).
KemH264SLyrData* SelectLayer(KemH264Decoder* d, const KemH264NalHeader& h, uint32_t n, bool idr, bool dr,
                             uint32_t timestamp, uint32_t* status)
{
    *status = 0;
    if (idr && n == 0)
        KemH264DrTableRestart(d, timestamp);
    else if (dr)
    {
        KemH264DrOutcome outcome;
        // The comma expression logs the failure and still returns null; the status has already
        // been stored for the caller.
        if ((*status = KemH264DrTableSelect(d, timestamp, &outcome)) != 0)
            return Logged(*status), nullptr;
        if (outcome == KemH264DrDropUnit)
            return nullptr;
        // A reused record may hold layers that were never finished. Marking them complete lets the
        // next slice start a new picture in them.
        if (outcome == KemH264DrRecycled)
            for (KemH264SLyrData* layer : d->sqLyrDataRListBuff[d->drCurrent])
                if (layer)
                    MarkLayerComplete(layer);
    }
    KemH264SLyrData* layer;
    if (n > 0)
    {
        KemH264SLyrData** list = dr ? d->sqLyrDataRListBuff[d->drCurrent] : d->sqLyrDataList;
        layer = list[n];
        // Layer n needs layers 0 to n - 1 finished: for n = 2 the count must be at least 2. The
        // count is that of the unit's own list, which need not be the current one.
        if (CompletedCounter(d, dr) < int32_t(n))
        {
            *status = Logged(KEM_H264_STATUS_MISSING_BASE_LAYER);
            return nullptr;
        }
        // A DR unit for a list that is not the current one must not change the timestamp of the
        // picture waiting for output.
        if (!dr || d->currentListIsDr)
            d->di.timestamp = timestamp;
    }
    else
    {
        // Layer 0 opens a picture: it decides which list is current, restarts that list's count
        // and allows output to be prepared again.
        d->di.timestamp = timestamp;
        if (dr)
        {
            d->currentList = d->sqLyrDataRListBuff[d->drCurrent];
            d->currentListIsDr = 1;
            d->layersCompletedDr = 0;
        }
        else
        {
            d->currentList = d->sqLyrDataList;
            d->currentListIsDr = 0;
            d->layersCompleted = 0;
        }
        d->outputPrepared = 0;
        layer = d->currentList[0];
        // The upper records may still point to pictures of the previous access unit. The pointers
        // are just cleared, and the pictures stay with their frame lists.
        for (uint32_t i = 1; i < KemH264DecoderMaxLayers; ++i)
            if (d->currentList[i])
                d->currentList[i]->current = nullptr;
    }
    if ((h.dependency_id != 0 || h.quality_id != 0) && !layer->lower)
    {
        *status = Logged(KEM_H264_STATUS_MISSING_BASE_LAYER);
        return nullptr;
    }
    return layer;
}

// The slice steps: preparation under the mutex, macroblocks outside it, completion under it.
uint32_t DecodeSliceUnit(KemH264Decoder* d, KemH264SLyrData* layer, uint32_t n, bool idr, bool dr,
                         KemH264SliceContext* ctx, uint32_t* completedLayers)
{
    layer->syntax.nal.idr_flag = idr ? 1 : 0;
    // pictureComplete still being set shows that this slice opens a new IDR picture. Later slices
    // of the same picture find it unset and do not flush the list under it.
    if (idr && layer->syntax.nal.quality_id == 0 && layer->setUp && layer->pictureComplete && layer->frameList)
        KemH264DpbFlush(layer->frameList, nullptr);

    KemH264DecSliceHeader header;
    uint32_t status = KemGetReadyToDecodeSlice(d, layer, n, ctx, &header, dr);
    // A repeated slice leaves the picture intact, so the layer is not aborted as it is for other
    // failures.
    if (status == KEM_H264_STATUS_DUPLICATE_SLICE)
        return status;
    if (status)
    {
        KemH264DecoderAbortLayer(d);
        return status;
    }

    // Lets other calls in while the macroblocks are decoded. The mutex must be taken again before
    // any return, because the guard in KemH264DecoderDecode unlocks it at the end.
    KemMutexUnlock(&d->mutex);
    ctx->mbsCoded = 0;
    status = KemDecodeSlice(d, ctx, layer, &header);
    KemMutexLock(&d->mutex);
    if (status == KEM_H264_STATUS_DUPLICATE_SLICE)
        return Logged(status);
    if (status)
    {
        DEC_LOG("%s", KemH264StatusToString(status));
        KemH264DecoderAbortLayer(d);
        return status;
    }

    // Added under the mutex, as slices of one layer may be decoded by several calls at once. With
    // mbCount 99, a slice of 50 returns early below and one of 49 then completes the layer.
    layer->decodedMbs += ctx->mbsCoded;
    if (layer->decodedMbs < layer->mbCount || layer->pictureComplete)
        return 0;
    layer->pictureComplete = 1;
    if (layer->mbs && n < KEM_H264_DEC_MAX_DQ_LAYERS)
        d->di.QP[n] = layer->mbs[0].qp;
    *completedLayers = n + 1;
    d->interpolatedFramePending = 0;
    layer->concealed = 0;
    CompletedCounter(d, dr) = int32_t(n + 1);
    const bool target = n + 1 == d->layersToDecode;
    // Besides the target layer, a DR layer outside the current list is finished at once, since
    // preparing output works on the current list and would not reach it.
    if (target || (dr && !d->currentListIsDr))
    {
        // Outside an IDR picture, such a layer has its samples prepared but is not marked as a
        // reference.
        const bool baseOnly = dr && !d->currentListIsDr && !idr;
        status = KemH264DecoderFinishPicture(layer, d->decLoopMode == 2 || dr, baseOnly, false);
        if (dr && target)
            KemH264DrTableReleaseCurrent(d);
    }
    return status;
}

// Stores a picture parameter set (8), a sequence parameter set (7) or a subset one (15). Each
// entry index starts at the table size, which stands for no entry touched; on failure a smaller
// value names the one to clear.
uint32_t ReadParameterSet(KemH264Decoder* d, KemH264Bitstream* rbsp, uint32_t type)
{
    if (type == 8)
    {
        uint32_t entry = KemH264PpsTableSize;
        if (KemGetPpsRbsp(rbsp, d->ppsTable, &entry) != 0)
            return 0;
        // The partly written entry is zeroed, so later slices do not read a mix of old and new
        // fields.
        if (entry < KemH264PpsTableSize)
            std::memset(&d->ppsTable[entry], 0, sizeof d->ppsTable[entry]);
        return Logged(KEM_H264_STATUS_UNSUPPORTED_PPS);
    }
    KemH264Sps* table = type == 15 ? d->subsetSpsTable : d->spsTable;
    uint32_t entry = KemH264SpsTableSize;
    const int32_t bits = KemGetSpsRbspToTheList(rbsp, table, &entry, type == 15);
    if (bits > 0)
        return 0;
    // A negative result leaves the table as it is. Zero with a valid entry means parsing broke off
    // inside it, so it is destroyed and built anew with the decoder's allocator.
    if (bits == 0 && entry < KemH264SpsTableSize)
    {
        // A half-read SPS must not pass for a valid one.
        KemH264SpsDestruct(&table[entry]);
        KemH264SpsConstruct(&table[entry], d->allocator);
    }
    return Logged(KEM_H264_STATUS_UNSUPPORTED_SPS);
}

// One NAL unit, the mutex held and a slice context taken.
UnitResult DecodeUnit(KemH264Decoder* d, KemH264SliceContext* ctx, KemH264Bitstream* input, uint32_t inputLength,
                      uint32_t timestamp, bool* drMode, uint32_t* completedLayers)
{
    UnitResult result;
    KemH264DecoderNalUnit unit;
    // The unit is read before its type is known, and more is kept even on failure, although the
    // calling loop stops at a non-zero status.
    result.status = KemH264DecoderReadNalUnit(d, ctx, input, inputLength, &unit);
    result.more = unit.more;
    if (result.status)
        return result.status = Logged(result.status), result;
    const KemH264NalHeader& h = unit.header;
    const uint32_t type = h.nal_unit_type;
    *completedLayers = 0;

    if (!IsSliceType(type))
    {
        switch (type)
        {
        // Types 2 to 4 are data partitions and 0 is unspecified; they are reported as errors,
        // while the types under default are skipped with status 0.
        case 0:
        case 2:
        case 3:
        case 4:
            result.status = Logged(KEM_H264_STATUS_UNSUPPORTED_NAL_TYPE);
            break;
        case 6:
            result.status = KemDecodeSei(d, &unit.rbsp);
            break;
        case 7:
        case 8:
        case 15:
            result.status = ReadParameterSet(d, &unit.rbsp, type);
            break;
        default:
            break;
        }
        return result;
    }

    // Type 5 is IDR by definition, while types 14 and 20 say so in their header extension. DR mode
    // then stays on for the remaining units of the call.
    const bool idr = type == 5 || ((type == 14 || type == 20) && h.idr_flag);
    // The call's own DR mode: other calls may run meanwhile with theirs.
    if (idr)
        *drMode = true;
    d->drMode = *drMode ? 1 : 0;
    // The number of layers below this one is reported first; DecodeSliceUnit raises it to n + 1
    // when the slice completes the layer.
    const uint32_t n = KemH264DecoderLayerIndex(d, &h, *drMode);
    *completedLayers = n;
    if (n >= d->layersToDecode)
    {
        DEC_LOG("%s (%u)", KemH264StatusToString(KEM_H264_STATUS_INVALID_SPATIAL_LAYER), n);
        result.status = KEM_H264_STATUS_INVALID_SPATIAL_LAYER;
        return result;
    }
    KemH264SLyrData* layer = SelectLayer(d, h, n, idr, *drMode, timestamp, &result.status);
    if (!layer)
        return result;

    // The prefix unit describes the base layer slice that follows it, so its header and syntax are
    // left in the record for that slice to use.
    if (type == 14)
    {
        layer->syntax.nal = h;
        result.status = KemGetPrefixNalUnitRbsp(&unit.rbsp, &layer->syntax);
        d->prefixSeen = 1;
        return result;
    }
    if (type == 20)
        layer->syntax.nal = h;
    else
    {
        // Plain slices carry just these header fields. The scalable ones keep what the prefix unit
        // stored; without a prefix, output_flag is set to 1 so that an old value cannot hide the
        // picture.
        layer->syntax.nal.nal_ref_idc = h.nal_ref_idc;
        layer->syntax.nal.nal_unit_type = h.nal_unit_type;
        if (!d->prefixSeen)
            layer->syntax.nal.output_flag = 1;
        d->prefixSeen = 0;
    }
    result.status = DecodeSliceUnit(d, layer, n, idr, *drMode, ctx, completedLayers);
    return result;
}
} // namespace

// Decodes the units of one buffer in order and stops at the first failure, leaving the rest
// unread. A null buffer counts as length 0, and completedLayers may be null.
uint32_t KemH264DecoderDecode(KemH264Decoder* d, const KemDataBuffer* buffer, uint8_t drFlag, uint32_t timestamp,
                              uint32_t* completedLayers)
{
    uint32_t ignored = 0;
    if (!completedLayers)
        completedLayers = &ignored;
    *completedLayers = 0;
    const uint32_t length = buffer ? buffer->length : 0;
    if (length > KemH264DecoderMaxInput)
        return Logged(KEM_H264_STATUS_BITSTREAM_TOO_LARGE);
    KemH264Bitstream input;
    KemH264BitstreamInit(&input, length ? buffer->data : nullptr, length);

    KemMutexGuard guard(&d->mutex);
    bool drMode = drFlag != 0;
    uint32_t status = 0;
    bool more = true;
    while (more)
    {
        uint32_t index = 0;
        // A context is taken and released for each unit, so other calls can get one in between. If
        // none is free, the rest of the buffer is left undecoded.
        if ((status = KemH264DecoderTakeSliceContext(d, &index)) != 0)
            return status;
        UnitResult result = DecodeUnit(d, d->sliceContexts[index], &input, length, timestamp, &drMode, completedLayers);
        KemH264DecoderReleaseSliceContext(d, index);
        status = result.status;
        more = result.more;
        if (status)
            break;
    }
    return status;
}
