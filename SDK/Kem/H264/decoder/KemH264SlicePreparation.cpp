// kem: own-translation-unit (its file-local names meet those of another file of the module)
#include "H264/decoder/KemH264SlicePreparation.h"

#include <cstring>

#include "H264/common/KemH264Deblock.h"
#include "H264/decoder/KemH264Decoder.h"
#include "H264/common/KemH264Dpb.h"
#include "H264/common/KemH264MbRecord.h"
#include "H264/common/KemH264Reconstruction.h"
#include "H264/decoder/KemH264SLyrDataBuffers.h"
#include "H264/decoder/KemH264SliceChecks.h"
#include "H264/common/KemH264SliceContext.h"
#include "H264/decoder/KemH264SliceReferences.h"
#include "H264/common/KemH264Status.h"
#include "Os/KemLog.h"

namespace
{
#define PREP_LOG(...) KEM_LOG_DEBUG(KemH264DecoderGetLogCategory(), __VA_ARGS__)

// Hands the status back after logging its text, so that an error path can log and return in one
// statement.
uint32_t Fail(uint32_t status)
{
    PREP_LOG("%s", KemH264StatusToString(status));
    return status;
}

// Every list of the decoder: the main list, then the DR sets.
template <typename F> void ForEachList(KemH264Decoder* d, F f)
{
    // The main list is passed with set number -1, which lets a callback tell it from DR set 0.
    f(d->sqLyrDataList, (int32_t)-1);
    for (uint32_t s = 0; s < d->maxDrFrames; ++s)
        f(d->sqLyrDataRListBuff[s], (int32_t)s);
}

// The records of index n in the other lists take layer's new buffers, sharing its frame list
// and clamp tables. 3 when one cannot be built.
uint32_t SpreadSetUp(KemH264Decoder* d, KemH264SLyrData* layer, uint32_t n)
{
    // ForEachList cannot stop early, so the captured status makes the callback skip the remaining
    // lists after the first failure. Records visited before that failure keep the buffers they
    // were given.
    uint32_t status = 0;
    ForEachList(d, [&](KemH264SLyrData** list, int32_t set) {
        KemH264SLyrData* other = list[n];
        if (status || !other || other == layer)
            return;
        if (!KemH264SLyrDataSetUpFrom(other, layer))
        {
            if (set < 0)
                PREP_LOG("%s: x->sqLyrDataList[%u]", KemH264StatusToString(KEM_H264_STATUS_NO_MEMORY), n);
            else
                PREP_LOG("%s: x->sqLyrDataRListBuff[%d][%u]", KemH264StatusToString(KEM_H264_STATUS_NO_MEMORY), set,
                         n);
            status = KEM_H264_STATUS_NO_MEMORY;
        }
    });
    return status;
}

// The layer's buffers rebuilt for its SPS and given to its records in every list.
uint32_t SetUpLayer(KemH264Decoder* d, KemH264SLyrData* layer, uint32_t n)
{
    // After the rebuild this pointer may refer to freed memory. From then on it is only compared
    // with the pointers held by other records, never dereferenced.
    const KemH264Dpb* old = layer->frameList;
    // The rebuild frees the old frame list only when the layer built it (a quality layer's is
    // its base's).
    const bool freesOld = old && layer->ownsSharedParts && !layer->frameListBorrowed;
    uint32_t status = 0;
    // Two outcomes are told apart: a false return is reported as lack of memory, while a true
    // return that leaves setUp at 0 means the layer still has no usable parameters.
    if (!KemH264SLyrDataSetUp(layer, &d->alignedAllocator))
    {
        PREP_LOG("%s: sLyrData", KemH264StatusToString(KEM_H264_STATUS_NO_MEMORY));
        status = KEM_H264_STATUS_NO_MEMORY;
    }
    else if (!layer->setUp)
        status = Fail(KEM_H264_STATUS_NO_INITIAL_PARAMETER);
    else
    {
        // Quality layers above borrow this layer's frame list: they follow it to the new one
        // rather than keep the freed one.
        if (old && old != layer->frameList)
            ForEachList(d, [&](KemH264SLyrData** list, int32_t) {
                // The walk goes upward from the next layer and ends at the first empty slot.
                for (uint32_t i = n + 1; i < KemH264DecoderMaxLayers && list[i]; ++i)
                    if (list[i]->frameList == old)
                    {
                        list[i]->frameList = layer->frameList;
                        // The old current belonged to the previous frame list. With it null,
                        // KemGetReadyToDecodeSlice starts a new picture at this layer's next
                        // slice.
                        list[i]->current = nullptr;
                    }
            });
        status = SpreadSetUp(d, layer, n);
    }
    // A record still holding the freed frame list (the layer's records in the other lists and
    // the quality layers above it, when the rebuild or its spreading failed) is released with
    // it: it would read the freed list and clamp tables at its next slice.
    if (freesOld && old != layer->frameList)
        ForEachList(d, [&](KemH264SLyrData** list, int32_t) {
            // Records that moved to the new frame list no longer match, so this catches only those
            // left behind. Unlike the walk above it covers every index and does not stop at a gap.
            for (uint32_t i = 0; i < KemH264DecoderMaxLayers; ++i)
                if (list[i] && list[i] != layer && list[i]->frameList == old)
                    KemH264SLyrDataRelease(list[i]);
        });
    return status;
}

void MarkUpperLayersComplete(KemH264Decoder* d)
{
    // Index 0 is left out. The flag feeds the new-picture test in KemGetReadyToDecodeSlice. The
    // layer whose slice is being prepared can itself be among the marked ones when its index is 1
    // or more.
    ForEachList(d, [](KemH264SLyrData** list, int32_t) {
        for (uint32_t i = 1; i < KemH264DecoderMaxLayers; ++i)
            if (list[i])
                list[i]->pictureComplete = 1;
    });
}

// Also the guard for SetUpInterLayerBase, which dereferences layer->lower without a check of its
// own.
bool InterLayerPrediction(const KemH264SLyrData* layer)
{
    return layer->lower && !layer->syntax.nal.no_inter_layer_pred_flag;
}

// The inter-layer base and the base layer's macroblocks mapped onto the layer's.
uint32_t SetUpInterLayerBase(KemH264SLyrData* layer, const KemH264DecSliceHeader* header)
{
    KemH264SLyrData* base = layer->lower;
    // With resampling, prediction reads the base's separate interLayerPicture, so the filtering
    // below never touches the picture the base itself decodes into. Without it, the base's current
    // picture is used directly and nothing is copied.
    layer->interLayerBase = layer->resampling ? &base->interLayerPicture : base->current;
    if (!base->mbs)
        return Fail(KEM_H264_STATUS_GENERAL_ERROR);
    if (layer->resampling && base->hasInterLayerPictures && base->current)
    {
        // The up-sampling input, once per base picture: its intra macroblocks with the border
        // the up-sampling margins read, deblocked for inter-layer use unless switched off.
        const uint32_t baseWidth = base->allocWidth / 16;
        // KemH264StartLayerPicture clears this flag when the base begins a picture. A second call
        // for the same base picture therefore does not copy again, which would overwrite samples
        // already deblocked.
        if (!base->interLayerBasePrepared)
        {
            KemH264CopyIntraMacroblocks(&base->interLayerPicture, base->current, base->mbs, base->mbCount);
            base->interLayerBasePrepared = 1;
        }
        // Value 1 switches the filter off. The flag interLayerBaseDeblocked keeps a later call
        // from filtering the same samples twice.
        const uint32_t idc = layer->syntax.disable_inter_layer_deblocking_filter_idc;
        if (idc != 1 && !base->interLayerBaseDeblocked)
        {
            KemH264DeblockInterLayer(&base->interLayerPicture, base->mbs, baseWidth, base->mbFlags, 0,
                                     base->mbCount - 1, (int32_t)idc, layer->syntax.interLayerFilterOffsetA,
                                     layer->syntax.interLayerFilterOffsetB, 0);
            base->interLayerBaseDeblocked = 1;
        }
        // Comes after the copy and the filter because the border repeats the edge samples, which
        // must have their final values by then.
        KemH264PictureExtendBorders(&base->interLayerPicture);
    }
    // Macroblock columns and rows at the right and bottom that the scaled base does not cover
    // (scaled offsets count pairs of luma samples).
    const int32_t cropRight = 2 * header->scaled_ref_layer_right_offset / 16;
    // The product is formed before the integer division, so only whole macroblocks count: an
    // offset of 8 gives 16 / 16 = 1 row, an offset of 4 gives 8 / 16 = 0.
    const int32_t cropBottom = 2 * header->scaled_ref_layer_bottom_offset / 16;
    const uint32_t w = layer->allocWidth / 16, h = layer->allocHeight / 16;
    // Fills the records of the whole picture, 0 up to mbCount. Picture sizes are passed in
    // macroblocks, and the base's own width is needed because its rows have a different length
    // when resampling.
    const uint32_t status = KemH264DeriveMbFromLower(layer->resampling ? 1 : 0, layer->mbs, base->mbs, 0,
                                                     layer->mbCount, cropRight, cropBottom, w, h,
                                                     base->allocWidth / 16);
    return status ? Fail(status) : 0;
}

void ClearInterLayerResidual(KemH264SLyrData* layer)
{
    // Each row is cleared separately, since the stride may be larger than the width. Samples take
    // 16 bits and chroma has half the width and height: at width 320, 640 bytes are cleared per
    // luma row and 320 per row of U and of V.
    for (KemH264Picture& p : layer->interLayerResidual)
    {
        for (uint32_t y = 0; y < p.height; ++y)
            memset(p.wideY[0] + (size_t)y * p.lumaStride, 0, p.width * sizeof(int16_t));
        for (uint32_t y = 0; y < p.height / 2; ++y)
        {
            memset(p.wideU + (size_t)y * p.chromaStride, 0, p.width / 2 * sizeof(int16_t));
            memset(p.wideV + (size_t)y * p.chromaStride, 0, p.width / 2 * sizeof(int16_t));
        }
    }
}

// Null means either that no picture was available or that a shared one could not be given its own
// memory. The caller reports both as no free picture.
KemH264Picture* TakePicture(KemH264Dpb* store, const KemH264SLyrData* layer, const KemH264DecSliceHeader* header,
                            bool storeBase)
{
    const uint32_t before = store->len;
    KemH264Picture* p = KemH264DpbGetDecodePicture(store, header->frame_num, layer->syntax.nal.nal_ref_idc != 0,
                                                   storeBase, layer->syntax.nal.output_flag);
    if (store->len != before)
        PREP_LOG("Image buffer size changed from %u to %u", before, store->len);
    // A picture whose memory is still shared must not be decoded into, as that would change the
    // samples seen by its other holder.
    if (p && !KemH264PictureIsWritable(p))
    {
        KEM_LOG_WARNING(KemH264DecoderGetLogCategory(),
                        "Image buffer is not exclusive; memory being reallocated for reconstructed image");
        if (!KemH264PictureMakeWritable(p))
            return nullptr;
    }
    return p;
}

} // namespace

// The order matters: the macroblock records are reset before the base is mapped onto them, and the
// base layer must already have been prepared, because its records and current picture are read
// here.
uint32_t KemH264StartLayerPicture(KemH264Decoder* d, KemH264SLyrData* layer, const KemH264DecSliceHeader* header,
                                  bool idr, int32_t completed)
{
    const KemH264Sps* sps = layer->syntax.sps;
    layer->frameNum = header->frame_num;
    layer->decodedMbs = 0;
    layer->concealed = 0;
    layer->sliceCount = 0;
    layer->pictureComplete = 0;
    layer->interLayerBasePrepared = layer->interLayerBaseDeblocked = layer->secondStageDone = 0;
    layer->newPicture = 1;
    if (idr)
    {
        // The window is set at IDR pictures only. Without cropping, explicit zeros replace a
        // window left by an earlier SPS.
        if (sps->frame_cropping_flag)
            KemH264DpbSetCropWindow(layer->frameList, sps->frame_crop_top_offset, sps->frame_crop_bottom_offset,
                                    sps->frame_crop_left_offset, sps->frame_crop_right_offset);
        else
            KemH264DpbSetCropWindow(layer->frameList, 0, 0, 0, 0);
    }
    // A picture of the normal list leaves the DR sets alone: a late layer of the picture pending
    // there (shown concealed meanwhile) is still decoded into it, so that the picture predicted
    // from is repaired.
    if (completed == 0 && d->currentListIsDr)
        MarkUpperLayersComplete(d);
    // Cleared a second time because MarkUpperLayersComplete may just have set it on this very
    // layer. Left set, it would keep telling the new-picture test that this picture is finished.
    layer->pictureComplete = 0;
    KemH264MbRecordsReset(layer->mbs, layer->mbCount);
    if (InterLayerPrediction(layer))
    {
        if (uint32_t status = SetUpInterLayerBase(layer, header))
            return status;
    }

    // Quality 0 takes a picture of its own. Quality 1 takes a second one only when the base
    // representation is stored, and links it to the lower layer's picture. Otherwise the layer
    // refines the lower layer's picture in place: with quality 2 above quality 1, both write into
    // the same picture.
    const uint32_t quality = layer->syntax.nal.quality_id;
    if (quality == 0)
        layer->current = TakePicture(layer->frameList, layer, header, layer->syntax.store_ref_base_pic_flag != 0);
    else if (quality == 1 && layer->syntax.store_ref_base_pic_flag)
    {
        layer->current = TakePicture(layer->frameList, layer, header, false);
        if (layer->current)
            layer->current->basePicture = layer->lower->current;
    }
    else
        layer->current = layer->lower ? layer->lower->current : nullptr;
    // Also reached by a quality layer that has no lower layer, or whose lower layer has no current
    // picture.
    if (!layer->current)
        return Fail(KEM_H264_STATUS_NO_FREE_PICTURE);

    // Only a layer above reads these buffers. Clearing them keeps the previous picture's residual
    // from showing through at macroblocks that store none.
    if (layer->upper && layer->hasInterLayerPictures)
        ClearInterLayerResidual(layer);
    // Each picture starts again from the layer's template, one byte per macroblock.
    // KemH264MarkSliceStart then adjusts the flags for each slice.
    memcpy(layer->mbFlags, layer->availabilityTemplate, layer->mbCount);
    memset(layer->sliceStartMap, 0, layer->mbCount);
    return 0;
}

// Works in dependent steps: parse the header, bring buffers and frame list in line with the SPS,
// compute the scaling, start a picture if needed, then set up references and slice marks. The
// context's slice facts are filled in last, once nothing can fail any more.
uint32_t KemGetReadyToDecodeSlice(KemH264Decoder* d, KemH264SLyrData* layer, uint32_t n, KemH264SliceContext* context,
                                  KemH264DecSliceHeader* header, bool drMode)
{
    // Syntax elements the reader does not reach stay 0, so absent scaled offsets mean no cropping
    // further down.
    memset(header, 0, sizeof(*header));
    uint32_t bits = 0;
    // A nonzero dependency or quality id selects the SVC reader, which looks up its SPS in the
    // subset table instead of the plain one.
    const bool svcSlice = layer->syntax.nal.dependency_id != 0 || layer->syntax.nal.quality_id != 0;
    uint32_t headerStatus =
        svcSlice ? KemGetSliceHeaderSvc(&context->bitstream, d->subsetSpsTable, d->ppsTable, &layer->syntax, context,
                                        header, &bits)
                 : KemGetSliceHeaderAvc(&context->bitstream, d->spsTable, d->ppsTable, &layer->syntax, context, header,
                                        &bits);
    const int32_t completed = drMode ? d->layersCompletedDr : d->layersCompleted;
    const bool idr = layer->syntax.nal.idr_flag != 0;

    if (uint32_t status = KemH264SliceCheckIdrType(idr, header->slice_type))
    {
        PREP_LOG("%s: an IDR frame consists of unsupported slice type %d", KemH264StatusToString(status),
                 header->slice_type);
        return status;
    }
    // This status is a notice rather than an error: the header names a new SPS, so the layer is
    // rebuilt here and the status is cleared to 0 afterwards.
    if (headerStatus == KEM_H264_STATUS_SPS_CHANGED)
    {
        if (uint32_t status = KemH264SliceCheckSpsChange(idr, layer->syntax.widthInMbs, layer->syntax.heightInMbs))
            return Fail(status);
        // By its use here the flag means that scaling from the base must be computed again. It
        // stays set until a slice with inter-layer prediction reaches the block below.
        d->simulcast = 1;
        if (uint32_t status = SetUpLayer(d, layer, n))
            return status;
        if (completed == 0)
            MarkUpperLayersComplete(d);
        headerStatus = 0;
    }
    else
    {
        // A layer that was never set up has no records or frame list to work on, so this is tested
        // before either is used.
        if (!layer->setUp || header->first_mb_in_slice >= layer->mbCount)
            return Fail(KEM_H264_STATUS_INVALID_SLICE_HEADER);
        // A damaged header is not prepared any further.
        if (headerStatus)
            return headerStatus;
        const KemH264Sps* sps = layer->syntax.sps;
        // Only growth forces a rebuild: a list built for 1 reference frame must be rebuilt for 4,
        // while a list built for 4 also serves an SPS asking for 1.
        if (layer->frameList->maxRefFrames < sps->max_num_ref_frames)
        {
            // The SPS was re-sent with more reference frames under the same identifier.
            if (!idr)
                return Fail(KEM_H264_STATUS_SPS_CHANGE_NOT_IDR);
            // A quality layer uses its base's frame list, so it cannot be set up alone.
            if (layer->syntax.nal.quality_id > 0 && !layer->lower)
            {
                PREP_LOG("Trying to process an MGS enhancement layer without its base layer");
                return KEM_H264_STATUS_GENERAL_ERROR;
            }
            layer->syntax.maxNumRefFrames = sps->max_num_ref_frames;
            if (uint32_t status = SetUpLayer(d, layer, n))
                return status;
            layer->newPicture = 1;
        }
        else
            layer->frameList->maxFrameNum = 1u << (sps->log2_max_frame_num_minus4 + 4);
    }

    if (d->simulcast && InterLayerPrediction(layer))
    {
        const KemH264SLyrData* base = layer->lower;
        // Checked before the parameters are computed, so an unsupported size ratio changes no
        // record.
        if (uint32_t status =
                KemH264SliceCheckDyadic(header, layer->allocWidth, layer->allocHeight, base->allocWidth, base->allocHeight))
            return status;
        const KemH264Sps* sps = layer->syntax.sps;
        KemH264ResampleParams params;
        const uint32_t scaledWidth =
            layer->allocWidth - 2 * (header->scaled_ref_layer_left_offset + header->scaled_ref_layer_right_offset);
        // Offsets count pairs of luma samples, hence the factor 2: an allocated height of 736 with
        // a bottom offset of 8 and a top offset of 0 gives 736 - 16 = 720.
        const uint32_t scaledHeight =
            layer->allocHeight - 2 * (header->scaled_ref_layer_top_offset + header->scaled_ref_layer_bottom_offset);
        // The chroma phases are coded plus one, so a coded 0 stands for phase -1 and a coded 1 for
        // phase 0.
        KemH264SvcComputeResampleParams(&params, sps->level_idc, scaledWidth, scaledHeight, base->allocWidth,
                                        base->allocHeight, header->ref_layer_chroma_phase_x_plus1_flag - 1,
                                        header->ref_layer_chroma_phase_y_plus1 - 1, sps->chroma_phase_x_plus1_flag - 1,
                                        sps->chroma_phase_y_plus1 - 1);
        // Later pictures may be decoded through another list, so the record of index n in every
        // list gets the same scaling.
        ForEachList(d, [n, &params](KemH264SLyrData** list, int32_t) {
            if (list[n])
            {
                list[n]->resampling = 1;
                list[n]->resampleParams = params;
            }
        });
        d->simulcast = 0;
    }
    // Repeated because the branch for a changed SPS skips the earlier test, and mbCount is known
    // only after that rebuild.
    if (header->first_mb_in_slice >= layer->mbCount)
    {
        PREP_LOG("%s: first_mb_in_slice is greater than total number of MBs",
                 KemH264StatusToString(KEM_H264_STATUS_INVALID_SLICE_HEADER));
        return KEM_H264_STATUS_INVALID_SLICE_HEADER;
    }

    // The last condition covers a layer without a picture to write into, such as a quality layer
    // whose borrowed frame list was just replaced.
    if (KemH264SliceStartsNewPicture(layer->pictureComplete, layer->frameNum, header->frame_num) || !layer->current)
    {
        if (uint32_t status = KemH264StartLayerPicture(d, layer, header, idr, completed))
            return status;
    }
    else if (layer->decodedMbs == 0 && layer->concealed)
    {
        // The concealed picture is kept and decoded into, as none of its macroblocks has been
        // decoded yet. Only the mapping from the base is done again, once, because the concealed
        // flag is then cleared.
        if (InterLayerPrediction(layer))
        {
            if (uint32_t status = SetUpInterLayerBase(layer, header))
                return status;
        }
        layer->concealed = 0;
    }

    const bool delayed = drMode && d->currentList == d->sqLyrDataList;
    // Needs layer->current, so it must follow the picture start above.
    if (uint32_t status = KemH264SliceSetUpReferences(layer->frameList, &layer->syntax, header, layer->current, drMode,
                                                      delayed, layer->syntax.sps->gaps_in_frame_num_value_allowed_flag,
                                                      context))
        return Fail(status);

    // Must also follow the picture start, which overwrites mbFlags and clears sliceStartMap.
    KemH264MarkSliceStart(layer->mbFlags, layer->sliceStartMap, header->first_mb_in_slice, layer->allocWidth / 16,
                          layer->mbCount);
    ++layer->sliceCount;
    context->pps = layer->syntax.pps;
    // The count was raised first, so the slices of a picture are numbered from 1. Preparing a
    // second slice moves the layer to 2 while the first slice's context keeps 1.
    context->sliceNumber = layer->sliceCount;
    context->enhancement = layer->syntax.nal.dependency_id != 0 || layer->syntax.nal.quality_id != 0;
    context->interLayerPrediction = InterLayerPrediction(layer);
    context->storeRefBasePic = layer->syntax.store_ref_base_pic_flag;
    // Always 0 at this point: other header errors returned earlier and the changed-SPS notice was
    // cleared.
    return headerStatus;
}
