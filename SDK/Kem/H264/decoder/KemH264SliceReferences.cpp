#include "H264/decoder/KemH264SliceReferences.h"

#include "H264/decoder/KemH264DecSyntax.h"
#include "H264/decoder/KemH264DecoderConfig.h"
#include "H264/common/KemH264Dpb.h"
#include "H264/decoder/KemH264SliceChecks.h"
#include "H264/common/KemH264SliceContext.h"
#include "H264/common/KemH264Status.h"
#include "Os/KemLog.h"

#define DEC_LOG(...) KEM_LOG_DEBUG(KemH264DecoderGetLogCategory(), __VA_ARGS__)

uint32_t KemH264SliceSetUpReferences(KemH264Dpb* store, const KemH264LayerSyntax* layer,
                                     const KemH264DecSliceHeader* header, KemH264Picture* current, bool drMode,
                                     bool delayed, bool gapsAllowed, KemH264SliceContext* context)
{
    const bool predicted = header->slice_type % 5 == 0;
    if (layer->nal.quality_id == 0)
    {
        if (predicted)
        {
            KemH264RefPicSyntax syntax;
            uint32_t status = KemH264SliceRefPicSyntax(layer, header, &syntax);
            if (status == KEM_H264_STATUS_OK)
                status = KemH264DpbSelectReferences(store, &syntax, current, header->frame_num, false, drMode,
                                                    gapsAllowed, false, false, layer->nal.use_ref_base_pic_flag != 0);
            if (status != KEM_H264_STATUS_OK)
            {
                DEC_LOG("%s", KemH264StatusToString(status));
                return status;
            }
            // The picture kept aside must still be there to head the list (a list of one
            // already holds it).
            if (delayed && ((store->numRefIdxL0 != 1 && !store->heldPicture) ||
                            KemH264DpbHoldFirstReference(store) != KEM_H264_STATUS_OK))
            {
                DEC_LOG("In delayed SR decoding, frame list is corrupt");
                return KEM_H264_STATUS_GENERAL_ERROR;
            }
            // A list of one that holds the concealed stand-in of this very picture (a stream of one
            // reference frame): the picture it was predicted from is the one kept aside.
            if (delayed && store->heldPicture && store->refList0[0] == current)
                store->refList0[0] = store->heldPicture;
        }
        else if (!layer->nal.idr_flag)
        {
            // An IDR picture starts the numbering afresh: the gap process applies only after it.
            const uint32_t status = KemH264DpbFillFrameNumGap(store, current);
            if (status != KEM_H264_STATUS_OK)
            {
                DEC_LOG("%s", KemH264StatusToString(status));
                return status;
            }
        }
    }
    // The list has num_ref_idx_l0_active entries; those past the store's references name no
    // picture, which inter prediction refuses when a macroblock uses one.
    const uint32_t count = predicted ? header->num_ref_idx_l0_active_minus1 + 1u : 0u;
    const uint32_t available = store->numRefIdxL0 < 16 ? store->numRefIdxL0 : 16;
    for (uint32_t i = 0; i < 16; ++i)
    {
        context->refList[0][i] = i < count && i < available ? store->refList0[i] : nullptr;
        context->refList[1][i] = nullptr;
    }
    context->refListSize[0] = count;
    context->refListSize[1] = 0;
    return KEM_H264_STATUS_OK;
}
