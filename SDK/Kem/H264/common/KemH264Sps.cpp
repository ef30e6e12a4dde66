/*
 * Parses a sequence parameter set, refusing at the first field the codec cannot handle.
 * KemH264ParseSps runs ParseSpsInto on a scratch record and replaces the caller's record only on
 * KEM_H264_SPS_OK. The fields are read strictly in bitstream order, because each one's position
 * depends on those before it, so the first refusal met decides the result. The SVC VUI list is the
 * part that needs care: it owns allocated storage, which must end up with exactly one of the two
 * records before the scratch is destroyed.
 */
#include "H264/common/KemH264Sps.h"

#include <cstring>

#include "H264/common/KemH264BitReader.h"
#include "H264/common/KemH264Status.h"

namespace
{
// Profiles whose seq_parameter_set_data() carries chroma_format_idc, the bit depths, the
// transform-bypass flag and the scaling matrices (7.3.2.1.1). The codec writes 83 and 100;
// the others are read so that their refusal names the real reason instead of misreading the
// rest of the set.
bool HasChromaFormat(uint8_t profile)
{
    switch (profile)
    {
    case 100:
    case 110:
    case 122:
    case 244:
    case 44:
    case 83:
    case 86:
    case 118:
    case 128:
    case 138:
    case 139:
    case 134:
    case 135:
        return true;
    default:
        return false;
    }
}

const uint8_t kScalableBaseline = 83;
} // namespace

KemH264Sps* KemH264SpsConstruct(KemH264Sps* sps, KemAllocator* allocator)
{
    memset(sps, 0, sizeof(*sps));
    KemH264SvcVuiExtensionConstruct(&sps->svcVui, 0, allocator);
    return sps;
}

void KemH264SpsDestruct(KemH264Sps* sps)
{
    KemH264SvcVuiExtensionDestruct(&sps->svcVui);
}

namespace
{
uint32_t ParseSpsInto(KemH264Bitstream* bs, KemH264Sps* sps, bool subset, uint32_t* bitsRead)
{
    const uint32_t start = bs->bitPosition;
    *bitsRead = 0;
// These macros return from ParseSpsInto directly, so nothing that needs releasing may be held
// across them. The scratch record's storage is released by KemH264ParseSps whatever the result.
#define KEM_SPS_FAIL_ON_OVERRUN()                                                                                      \
    if (KemH264BitReaderOverrun(bs))                                                                                   \
        return KEM_H264_SPS_GENERAL_ERROR;
// Used for the uint8_t fields; the uint16_t ones go through KEM_SPS_UE16 and its own reader.
#define KEM_SPS_UE(field)                                                                                              \
    if (!KemH264BitstreamReadUe(bs, &(field)) || KemH264BitReaderOverrun(bs))                                          \
        return KEM_H264_SPS_GENERAL_ERROR;
#define KEM_SPS_UE16(field)                                                                                            \
    if (!KemH264BitReaderReadUe(bs, &(field)) || KemH264BitReaderOverrun(bs))                                          \
        return KEM_H264_SPS_GENERAL_ERROR;
#define KEM_SPS_SE16(field)                                                                                            \
    if (!KemH264BitstreamReadSe16(bs, &(field)) || KemH264BitReaderOverrun(bs))                                        \
        return KEM_H264_SPS_GENERAL_ERROR;
#define KEM_SPS_SE32(field)                                                                                            \
    if (!KemH264BitstreamReadSe32(bs, &(field)) || KemH264BitReaderOverrun(bs))                                        \
        return KEM_H264_SPS_GENERAL_ERROR;
// Does not test for an overrun itself: a run of flags shares the test made by a later macro.
#define KEM_SPS_FLAG(field) (field) = (uint8_t)KemH264BitReaderReadBit(bs);

    // 1. profile, constraint and reserved bits, level, identifier.
    uint8_t profile = (uint8_t)KemH264BitReaderReadBits(bs, 8);
    KemH264BitReaderSkipBits(bs, 8);
    uint8_t level = (uint8_t)KemH264BitReaderReadBits(bs, 8);
    uint8_t id = 0;
    // The overrun test comes first, so a truncated set gives the general error. A code the reader
    // refuses counts here as an invalid identifier, unlike in later fields, and so does an
    // identifier of 32 or more.
    uint32_t idBits = KemH264BitstreamReadUe(bs, &id);
    KEM_SPS_FAIL_ON_OVERRUN()
    if (!idBits || id >= KEM_H264_MAX_SPS)
        return KEM_H264_SPS_INVALID_ID;

    // The list is set aside because the zero fill would lose its allocator and any storage
    // pointer. Clearing it afterwards drops old entries without giving up that storage.
    KemH264SvcVuiExtension svcVui = sps->svcVui;
    memset(sps, 0, sizeof(*sps));
    sps->svcVui = svcVui;
    KemH264SvcVuiExtensionClear(&sps->svcVui);
    sps->profile_idc = profile;
    sps->level_idc = level;
    sps->seq_parameter_set_id = id;

    // 2. Chroma format, bit depths, transform bypass, scaling matrices.
    if (HasChromaFormat(profile))
    {
        // Only chroma_format_idc 1 (4:2:0) and bit depths of 8 (coded as 0) pass. Refusing at once
        // also avoids the syntax that other values bring, such as the extra plane flag after
        // chroma_format_idc 3 or the lists after a set scaling flag. Profiles outside
        // HasChromaFormat skip this block, as their sets do not carry these fields.
        uint8_t value = 0;
        KEM_SPS_UE(value)
        if (value != 1)
            return KEM_H264_SPS_UNSUPPORTED_CHROMA_FORMAT;
        KEM_SPS_UE(value)
        if (value != 0)
            return KEM_H264_SPS_UNSUPPORTED_LUMA_DEPTH;
        KEM_SPS_UE(value)
        if (value != 0)
            return KEM_H264_SPS_UNSUPPORTED_CHROMA_DEPTH;
        KEM_SPS_FLAG(value)
        KEM_SPS_FAIL_ON_OVERRUN()
        if (value != 0)
            return KEM_H264_SPS_TRANSFORM_BYPASS;
        KEM_SPS_FLAG(sps->seq_scaling_matrix_present_flag)
        KEM_SPS_FAIL_ON_OVERRUN()
        if (sps->seq_scaling_matrix_present_flag)
            return KEM_H264_SPS_SCALING_MATRIX;
    }

    // 3. Frame numbers.
    KEM_SPS_UE(sps->log2_max_frame_num_minus4)
    if (sps->log2_max_frame_num_minus4 > 12)
        return KEM_H264_SPS_MAX_FRAME_NUM_TOO_LARGE;

    // 4. Picture order counts.
    KEM_SPS_UE(sps->pic_order_cnt_type)
    if (sps->pic_order_cnt_type == 0)
    {
        KEM_SPS_UE(sps->log2_max_pic_order_cnt_lsb_minus4)
    }
    else if (sps->pic_order_cnt_type == 1)
    {
        KEM_SPS_FLAG(sps->delta_pic_order_always_zero_flag)
        KEM_SPS_SE32(sps->offset_for_non_ref_pic)
        KEM_SPS_SE32(sps->offset_for_top_to_bottom_field)
        KEM_SPS_UE(sps->num_ref_frames_in_pic_order_cnt_cycle)
        for (uint32_t i = 0; i < sps->num_ref_frames_in_pic_order_cnt_cycle; ++i)
        {
            // The count is a uint8_t, so i reaches 254 at most and stays inside the 256-entry
            // array.
            KEM_SPS_SE32(sps->offset_for_ref_frame[i])
        }
    }

    // 5. References, size, frame coding, cropping.
    KEM_SPS_UE(sps->max_num_ref_frames)
    KEM_SPS_FLAG(sps->gaps_in_frame_num_value_allowed_flag)
    KEM_SPS_UE16(sps->pic_width_in_mbs_minus1)
    KEM_SPS_UE16(sps->pic_height_in_map_units_minus1)
    uint8_t frameMbsOnly = 0;
    // A clear flag would be followed by a further field-coding flag, which is not parsed. With
    // frame coding only, a map unit is one macroblock row: pic_height_in_map_units_minus1 of 67
    // means 68 rows, or 1088 lines.
    KEM_SPS_FLAG(frameMbsOnly)
    KEM_SPS_FAIL_ON_OVERRUN()
    if (!frameMbsOnly)
        return KEM_H264_SPS_FIELD_CODING;
    KEM_SPS_FLAG(sps->direct_8x8_inference_flag)
    KEM_SPS_FLAG(sps->frame_cropping_flag)
    if (sps->frame_cropping_flag)
    {
        // Stored as coded. In 4:2:0 frames one unit is two luma samples, so a bottom offset of 4
        // crops 1088 lines to 1080. Without the flag the offsets stay 0.
        KEM_SPS_UE16(sps->frame_crop_left_offset)
        KEM_SPS_UE16(sps->frame_crop_right_offset)
        KEM_SPS_UE16(sps->frame_crop_top_offset)
        KEM_SPS_UE16(sps->frame_crop_bottom_offset)
    }

    // 6. VUI.
    KEM_SPS_FLAG(sps->vui_parameters_present_flag)
    KEM_SPS_FAIL_ON_OVERRUN()
    if (sps->vui_parameters_present_flag && !KemH264VuiParametersRead(&sps->vui, bs))
        return KEM_H264_SPS_GENERAL_ERROR;

    // 7. The SVC extension of a subset SPS.
    if (subset)
    {
        // Tested only after the common part has been read, so a refusal there wins. Profile 86
        // passes HasChromaFormat but is refused here.
        if (profile != kScalableBaseline)
            return KEM_H264_SPS_UNSUPPORTED_PROFILE;
        KEM_SPS_FLAG(sps->inter_layer_deblocking_filter_control_present_flag)
        sps->extended_spatial_scalability_idc = (uint8_t)KemH264BitReaderReadBits(bs, 2);
        KEM_SPS_FLAG(sps->chroma_phase_x_plus1_flag)
        sps->chroma_phase_y_plus1 = (uint8_t)KemH264BitReaderReadBits(bs, 2);
        KEM_SPS_FAIL_ON_OVERRUN()
        if (sps->extended_spatial_scalability_idc == 1)
        {
            // The reference layer must have the same chroma phases as this layer and start at its
            // top-left corner. The right and bottom offsets are stored without a test, so a reader
            // of the record must not assume they are 0.
            KEM_SPS_FLAG(sps->seq_ref_layer_chroma_phase_x_plus1_flag)
            sps->seq_ref_layer_chroma_phase_y_plus1 = (uint8_t)KemH264BitReaderReadBits(bs, 2);
            KEM_SPS_SE16(sps->seq_scaled_ref_layer_left_offset)
            KEM_SPS_SE16(sps->seq_scaled_ref_layer_top_offset)
            KEM_SPS_SE16(sps->seq_scaled_ref_layer_right_offset)
            KEM_SPS_SE16(sps->seq_scaled_ref_layer_bottom_offset)
            if (sps->seq_ref_layer_chroma_phase_x_plus1_flag != sps->chroma_phase_x_plus1_flag ||
                sps->seq_ref_layer_chroma_phase_y_plus1 != sps->chroma_phase_y_plus1 ||
                sps->seq_scaled_ref_layer_left_offset != 0 || sps->seq_scaled_ref_layer_top_offset != 0)
                return KEM_H264_SPS_UNSUPPORTED_SPATIAL_SCALABILITY;
        }
        else if (sps->extended_spatial_scalability_idc == 0)
        {
            // These fields are not coded for idc 0; they take the layer's own phases, as the
            // standard infers them. Idc 2 and 3 are refused below.
            sps->seq_ref_layer_chroma_phase_x_plus1_flag = sps->chroma_phase_x_plus1_flag;
            sps->seq_ref_layer_chroma_phase_y_plus1 = sps->chroma_phase_y_plus1;
        }
        else
            return KEM_H264_SPS_UNSUPPORTED_SPATIAL_SCALABILITY;
        // The adaptive flag is coded only when this one is set; otherwise it keeps the 0 of the
        // zero fill.
        KEM_SPS_FLAG(sps->seq_tcoeff_level_prediction_flag)
        if (sps->seq_tcoeff_level_prediction_flag)
            KEM_SPS_FLAG(sps->adaptive_tcoeff_level_prediction_flag)
        KEM_SPS_FLAG(sps->slice_header_restriction_flag)
        KEM_SPS_FLAG(sps->svc_vui_parameters_present_flag)
        KEM_SPS_FAIL_ON_OVERRUN()
        if (sps->svc_vui_parameters_present_flag && !KemH264SvcVuiExtensionRead(&sps->svcVui, bs))
            return KEM_H264_SPS_GENERAL_ERROR;
        uint8_t additionalExtension2 = 0;
        KEM_SPS_FLAG(additionalExtension2)
        KEM_SPS_FAIL_ON_OVERRUN()
        if (additionalExtension2)
            return KEM_H264_SPS_UNSUPPORTED_EXTENSION_2;
    }

    // 8. rbsp_trailing_bits().
    KemH264BitstreamSkipTrailingBits(bs);
    // The trailing bits count towards bitsRead, which stays 0 on every refusal.
    KEM_SPS_FAIL_ON_OVERRUN()
    *bitsRead = bs->bitPosition - start;
    return KEM_H264_SPS_OK;
#undef KEM_SPS_FAIL_ON_OVERRUN
#undef KEM_SPS_UE
#undef KEM_SPS_UE16
#undef KEM_SPS_SE16
#undef KEM_SPS_SE32
#undef KEM_SPS_FLAG
}
} // namespace

uint32_t KemH264ParseSps(KemH264Bitstream* bs, KemH264Sps* sps, bool subset, uint32_t* bitsRead)
{
    // Read into a scratch record so that a refused set never leaves a half-written entry: a
    // decoder's table keeps the last good set of each identifier.
    KemH264Sps scratch;
    // The scratch list draws on the entry's allocator, since its storage may pass to the entry.
    // sps must therefore have been constructed before the first parse.
    KemH264SpsConstruct(&scratch, sps->svcVui.allocator);
    uint32_t result = ParseSpsInto(bs, &scratch, subset, bitsRead);
    if (result == KEM_H264_SPS_OK)
    {
        // A copy of the struct, still pointing at the entry's storage. It is cleared so that a set
        // without SVC VUI leaves no old entries behind.
        KemH264SvcVuiExtension kept = sps->svcVui;
        KemH264SvcVuiExtensionClear(&kept);
        if (scratch.svc_vui_parameters_present_flag)
        {
            // Keep the entry's storage when it is large enough, else take the scratch's.
            if (kept.capacity > scratch.svcVui.vui_ext_num_entries_minus1)
                KemH264SvcVuiExtensionAssign(&kept, &scratch.svcVui);
            else
            {
                // Swaps the two lists: the entry takes over the new storage, and the old, too
                // small one goes to the scratch, to be freed with it. A capacity of 4 holds
                // num_entries_minus1 up to 3.
                KemH264SvcVuiExtension fresh = scratch.svcVui;
                scratch.svcVui = kept;
                kept = fresh;
            }
        }
        *sps = scratch;
        // The struct copy above also copied the scratch's list, storage pointer included. Without
        // this line sps would point at storage that the destruct below frees.
        sps->svcVui = kept;
    }
    KemH264SpsDestruct(&scratch);
    return result;
}
