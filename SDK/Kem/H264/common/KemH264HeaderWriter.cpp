/*
 * Serialises H.264 parameter sets, prefix NAL units, and AVC and SVC slice headers into a bit
 * buffer. Callers fill the parameter sets and slice header with the default initialisers, adjust
 * them, and pass them to the writers, which emit fields in the order a decoder parses them and
 * return a bit count. A field is left out when an earlier one makes a decoder infer it, so the
 * structures must agree with those inferences. The writers share the buffer and the layer state,
 * and some store back values they wrote. Emulation prevention is a separate pass that keeps its
 * position and zero run in the buffer, so it can resume as a NAL unit grows.
 */
#include "H264/common/KemH264HeaderWriter.h"

#include <cstring>

#include "H264/common/KemH264BitWriter.h"
#include "H264/common/KemH264Vui.h"

namespace
{
uint32_t PutFlag(KemH264Bitstream* bs, uint32_t v)
{
    return KemH264BitstreamPutBits(bs, v ? 1 : 0, 1);
}

// Position of the highest set bit, counted from 1: 5 (binary 101) gives 3 and 0 gives 0. PutUeAny
// passes value + 1, so its result is at least 1 there and subtracting 1 cannot wrap.
uint32_t BitLength(uint32_t v)
{
    uint32_t n = 0;
    while (v)
    {
        ++n;
        v >>= 1;
    }
    return n;
}

// Exp-Golomb code without a range check: value + 1 in binary, preceded by one zero fewer than its
// length. For value 4, code is 5 (101) and m is 2, so 00101 goes out and 5 is returned. The public
// wrappers bound the value first, which keeps code from wrapping to 0.
uint32_t PutUeAny(KemH264Bitstream* bs, uint32_t value)
{
    uint32_t code = value + 1;
    uint32_t m = BitLength(code) - 1;
    uint32_t bits = 0;
    // Value 0 has no prefix: code is 1 and the single bit 1 is the whole codeword.
    if (m > 0)
        bits += KemH264BitstreamPutBits(bs, 0, m);
    return bits + KemH264BitstreamPutBits(bs, code, m + 1);
}

uint32_t PutNalStart(KemH264Bitstream* bs, bool startCode, uint32_t nalRefIdc, uint32_t nalUnitType)
{
    uint32_t bits = startCode ? KemH264BitstreamPutStartCode(bs) : 0;
    return bits + KemH264BitstreamPutNalHeader(bs, nalRefIdc, nalUnitType);
}

// Writes the list 0 modification loop. Each idc goes out before it is tested, so the closing 3 is
// written by the same statement as the operations and is not added again on return.
uint32_t PutModification(KemH264Bitstream* bs, const KemH264RefPicSyntax* r)
{
    uint32_t bits = PutFlag(bs, r->modificationFlag);
    if (!r->modificationFlag)
        return bits;
    for (uint32_t i = 0; i < 16; ++i)
    {
        uint8_t idc = r->modificationIdc[i];
        bits += KemH264BitstreamPutUe(bs, idc);
        if (idc == 0 || idc == 1)
            bits += KemH264BitstreamPutUe(bs, r->absDiffPicNumMinus1[i]);
        else if (idc == 2)
            bits += KemH264BitstreamPutUe(bs, r->longTermPicNum[i]);
        else
            return bits;
    }
    // Sixteen operations without the closing 3: close the list so the header stays parsable.
    return bits + KemH264BitstreamPutUe(bs, 3);
}

// An IDR picture carries two flags in place of marking operations, because it empties the
// reference store anyway. The choice must match what a decoder derives from the NAL header, or it
// reads the wrong syntax from here on.
uint32_t PutMarking(KemH264Bitstream* bs, const KemH264LayerHeaderState* layer, bool idr)
{
    const KemH264RefPicSyntax* r = &layer->refPic;
    if (idr)
        return PutFlag(bs, layer->noOutputOfPriorPicsFlag) + PutFlag(bs, r->longTermReferenceFlag);
    uint32_t bits = PutFlag(bs, r->adaptiveMarkingFlag);
    if (!r->adaptiveMarkingFlag)
        return bits;
    for (uint32_t i = 0; i < 16; ++i)
    {
        uint8_t op = r->mmco[i];
        bits += KemH264BitstreamPutUe(bs, op);
        if (op == 0)
            return bits;
        // Operands follow the operation in a fixed order. Operation 3 takes two, the picture
        // number difference and then the long-term index, so it passes both this test and the one
        // for 3 or 6. Operation 5 has no operand and matches none of the tests.
        if (op == 1 || op == 3)
            bits += KemH264BitstreamPutUe(bs, r->differenceOfPicNumsMinus1[i]);
        if (op == 2)
            bits += KemH264BitstreamPutUe(bs, r->markingLongTermPicNum[i]);
        if (op == 3 || op == 6)
            bits += KemH264BitstreamPutUe(bs, r->longTermFrameIdx[i]);
        if (op == 4)
            bits += KemH264BitstreamPutUe(bs, r->maxLongTermFrameIdxPlus1[i]);
    }
    return bits + KemH264BitstreamPutUe(bs, 0);
}

// The first fields shared by both slice header forms, up to idr_pic_id and redundant_pic_cnt.
uint32_t PutSliceStart(KemH264Bitstream* bs, const KemH264LayerHeaderState* layer, const KemH264SliceHeader* h,
                       uint32_t sliceType, bool idr)
{
    uint32_t bits = KemH264BitstreamPutUe(bs, h->first_mb_in_slice);
    bits += KemH264BitstreamPutUe(bs, sliceType);
    bits += KemH264BitstreamPutUe(bs, layer->pps->pic_parameter_set_id);
    // frame_num has a fixed width taken from the SPS: with log2_max_frame_num_minus4 at 4 it is 8
    // bits, values 0 to 255. No picture order count follows it, which is correct only for
    // pic_order_cnt_type 2, the type KemH264SpsInitDefaults sets.
    bits += KemH264BitstreamPutBits(bs, h->frame_num, layer->sps->log2_max_frame_num_minus4 + 4u);
    if (idr)
        bits += KemH264BitstreamPutUe(bs, layer->idrPicId);
    // redundant_pic_cnt is 0 because the slices written here belong to the primary coded picture.
    if (layer->pps->redundant_pic_cnt_present_flag)
        bits += KemH264BitstreamPutUe(bs, 0);
    return bits;
}

// slice_qp_delta and the deblocking fields; returns true when the header ends here (AVC form
// with filtering off).
uint32_t PutQpAndDeblocking(KemH264Bitstream* bs, const KemH264LayerHeaderState* layer, KemH264SliceHeader* h,
                            uint32_t sliceQp, bool idc1Ends, bool* ended)
{
    *ended = false;
    // The slice QP is sent relative to the PPS value: with an initial QP of 28,
    // pic_init_qp_minus26 is 2, and a slice QP of 30 gives 30 - 28 = 2. The difference is stored
    // in the header too, so h reflects what was written.
    int32_t delta = (int32_t)sliceQp - (layer->pps->pic_init_qp_minus26 + 26);
    h->slice_qp_delta = (int8_t)delta;
    uint32_t bits = KemH264BitstreamPutSe(bs, delta);
    // Without this PPS flag a decoder reads no deblocking fields and infers filtering on with zero
    // offsets, so nothing may be written.
    if (!layer->pps->deblocking_filter_control_present_flag)
        return bits;
    uint32_t idc = h->disable_deblocking_filter_idc;
    // With filtering off the two offsets are absent from the syntax, whichever header form is
    // being written. Only the value reported through ended differs between the forms.
    if (idc == 1)
    {
        bits += KemH264BitstreamPutUe(bs, 1);
        *ended = idc1Ends;
        return bits;
    }
    // Pictures of the upper temporal layers are filtered across slice edges as well.
    if (layer->temporalLayeringMode >= 3 && layer->nal.temporal_id >= 2)
        idc = 0;
    bits += KemH264BitstreamPutUe(bs, idc);
    bits += KemH264BitstreamPutSe(bs, h->slice_alpha_c0_offset_div2);
    bits += KemH264BitstreamPutSe(bs, h->slice_beta_offset_div2);
    return bits;
}
} // namespace

// Values above 65534 write nothing and return 0, which no valid code does, since the shortest is
// one bit. The largest accepted value gives a 16-bit code after 15 zeros, 31 bits in all.
uint32_t KemH264BitstreamPutUe(KemH264Bitstream* bs, uint32_t value)
{
    if (value > 65534)
        return 0;
    return PutUeAny(bs, value);
}

// The same code for small values: 254 is the limit, giving at most 7 zeros and an 8-bit code.
// Larger values write nothing and return 0.
uint32_t KemH264BitstreamPutUe8(KemH264Bitstream* bs, uint32_t value)
{
    if (value > 254)
        return 0;
    return PutUeAny(bs, value);
}

// Signed values are folded onto unsigned ones, positives to odd and the rest to even numbers: 0,
// 1, -1, 2, -2 become 0, 1, 2, 3, 4. Outside -127 to 127 nothing is written and 0 is returned.
uint32_t KemH264BitstreamPutSe(KemH264Bitstream* bs, int32_t value)
{
    if (value < -127 || value > 127)
        return 0;
    return PutUeAny(bs, value > 0 ? (uint32_t)(2 * value - 1) : (uint32_t)(-2 * value));
}

// The same folding over a wider range. The limits are symmetric so that -32767 maps to 65534, the
// largest value KemH264BitstreamPutUe accepts.
uint32_t KemH264BitstreamPutSe16(KemH264Bitstream* bs, int32_t value)
{
    if (value < -32767 || value > 32767)
        return 0;
    return KemH264BitstreamPutUe(bs, value > 0 ? (uint32_t)(2 * value - 1) : (uint32_t)(-2 * value));
}

// Truncated Exp-Golomb: when range is 1 the value is a single inverted bit, so 0 is written as 1
// and 1 as 0. Larger ranges use the ordinary unsigned code.
uint32_t KemH264BitstreamPutTe(KemH264Bitstream* bs, uint32_t value, uint32_t range)
{
    if (range > 1)
        return KemH264BitstreamPutUe(bs, value);
    return KemH264BitstreamPutBits(bs, value ? 0 : 1, 1);
}

// Writes the four bytes 00 00 00 01. Moving escapedPosition here means the emulation prevention
// pass will not look at anything earlier, so the previous NAL unit must have been escaped before
// the next start code is written.
uint32_t KemH264BitstreamPutStartCode(KemH264Bitstream* bs)
{
    uint32_t bits = KemH264BitstreamPutBits(bs, 1, 32);
    // A start code opens a NAL unit: its zeros are never escaped and start no zero run.
    bs->escapedPosition = bs->bytePosition;
    bs->zeroRun = 0;
    return bits;
}

// Packs the three extension bytes into one 24-bit word. The masks keep an oversized field from
// spilling into its neighbour. Bit 23 is svc_extension_flag and the two lowest bits are reserved
// ones. With dependency_id 1, temporal_id 2, output_flag 1 and the other fields 0, the word is
// 0x801047.
uint32_t KemH264BitstreamPutNalHeaderSvcExtension(KemH264Bitstream* bs, const KemH264NalHeader* h)
{
    uint32_t v = 1u << 23;
    v |= (uint32_t)(h->idr_flag & 1) << 22;
    v |= (uint32_t)(h->priority_id & 63) << 16;
    v |= (uint32_t)(h->no_inter_layer_pred_flag & 1) << 15;
    v |= (uint32_t)(h->dependency_id & 7) << 12;
    v |= (uint32_t)(h->quality_id & 15) << 8;
    v |= (uint32_t)(h->temporal_id & 7) << 5;
    v |= (uint32_t)(h->use_ref_base_pic_flag & 1) << 4;
    v |= (uint32_t)(h->discardable_flag & 1) << 3;
    v |= (uint32_t)(h->output_flag & 1) << 2;
    v |= 3;
    return KemH264BitstreamPutBits(bs, v, 24);
}

void KemH264SpsInitDefaults(KemH264Sps* sps, uint8_t profileIdc, uint8_t spsId, bool cabac, uint32_t widthPixels,
                            uint32_t heightPixels, uint32_t widthMbs, uint32_t heightMbs, uint8_t maxNumRefFrames,
                            double frameRate)
{
    // The SVC VUI list keeps its allocator and storage; every value is cleared.
    KemH264SvcVuiExtension svcVui = sps->svcVui;
    memset(sps, 0, sizeof(*sps));
    sps->svcVui = svcVui;
    sps->svcVui.vui_ext_num_entries_minus1 = 0;
    sps->profile_idc = profileIdc;
    sps->seq_parameter_set_id = spsId;
    // The level follows the frame size in macroblocks; the frame rate matters only for non-CABAC
    // streams of 100 to 396 macroblocks. 640x480 is 40 x 30 = 1200 and gets 30, 1280x720 is 80 x
    // 45 = 3600 and gets 40, and 1920x1080 is 120 x 68 = 8160 and gets 50.
    uint32_t mbs = widthMbs * heightMbs;
    if (mbs <= 396)
        sps->level_idc = cabac ? 22 : mbs <= 99 ? 12 : frameRate > 15 ? 13 : 12;
    else if (mbs <= 1200)
        sps->level_idc = 30;
    else if (mbs <= 3680)
        sps->level_idc = 40;
    else
        sps->level_idc = 50;
    // Gives 8-bit frame numbers, so MaxFrameNum is 256. The slice header writer takes its field
    // width from this same value.
    sps->log2_max_frame_num_minus4 = 4;
    // Type 2 derives output order from decoding order, so neither the SPS nor the slice headers
    // carry further order count fields.
    sps->pic_order_cnt_type = 2;
    sps->max_num_ref_frames = maxNumRefFrames;
    sps->gaps_in_frame_num_value_allowed_flag = 1;
    sps->pic_width_in_mbs_minus1 = (uint16_t)(widthMbs - 1);
    sps->pic_height_in_map_units_minus1 = (uint16_t)(heightMbs - 1);
    sps->direct_8x8_inference_flag = 1;
    // Crop offsets count pairs of luma samples in 4:2:0. For 1080 rows in 68 macroblocks, (1088 -
    // 1080 + 1) / 2 = 4, which removes 8 rows. The macroblock size must cover the pixel size,
    // because the subtraction is unsigned.
    if (widthPixels != 16 * widthMbs || heightPixels != 16 * heightMbs)
    {
        sps->frame_cropping_flag = 1;
        sps->frame_crop_right_offset = (uint16_t)((16 * widthMbs - widthPixels + 1) / 2);
        sps->frame_crop_bottom_offset = (uint16_t)((16 * heightMbs - heightPixels + 1) / 2);
    }
    sps->inter_layer_deblocking_filter_control_present_flag = 1;
    sps->chroma_phase_x_plus1_flag = 1;
    sps->chroma_phase_y_plus1 = 1;
}

// Describes how the lower layer maps onto this one. An exact doubling needs no offsets and leaves
// idc 0. Call it after KemH264SpsInitDefaults, which clears these fields and sets the chroma
// phases copied here.
void KemH264SpsSetDyadicReferenceLayer(KemH264Sps* sps, uint32_t widthMbs, uint32_t heightMbs, uint32_t lowerWidthMbs,
                                       uint32_t lowerHeightMbs)
{
    sps->extended_spatial_scalability_idc = 0;
    sps->seq_scaled_ref_layer_right_offset = sps->seq_scaled_ref_layer_bottom_offset = 0;
    if (widthMbs == 2 * lowerWidthMbs && heightMbs == 2 * lowerHeightMbs)
        return;
    sps->extended_spatial_scalability_idc = 1;
    sps->seq_ref_layer_chroma_phase_x_plus1_flag = sps->chroma_phase_x_plus1_flag;
    sps->seq_ref_layer_chroma_phase_y_plus1 = sps->chroma_phase_y_plus1;
    // In pairs of luma samples (4:2:0 frames).
    sps->seq_scaled_ref_layer_left_offset = sps->seq_scaled_ref_layer_top_offset = 0;
    // One macroblock is 8 pairs of luma samples. For 80x45 macroblocks over 40x23, the right
    // offset is 0 and the bottom offset is 8 * (45 - 46) = -8: the doubled lower layer reaches 16
    // luma rows below this picture.
    sps->seq_scaled_ref_layer_right_offset = int16_t(8 * (int32_t(widthMbs) - 2 * int32_t(lowerWidthMbs)));
    sps->seq_scaled_ref_layer_bottom_offset = int16_t(8 * (int32_t(heightMbs) - 2 * int32_t(lowerHeightMbs)));
}

// Writes the SPS body with its trailing bits. A return of 0 means the set was refused, but the
// fields before the VUI are already in the buffer, so the caller has to discard them.
uint32_t KemH264WriteSpsRbsp(KemH264Bitstream* bs, const KemH264Sps* sps)
{
    uint32_t bits = KemH264BitstreamPutBits(bs, sps->profile_idc, 8);
    bits += KemH264BitstreamPutBits(bs, sps->profile_idc == 66 ? 0xE0 : 0x80, 8);
    bits += KemH264BitstreamPutBits(bs, sps->level_idc, 8);
    bits += KemH264BitstreamPutUe(bs, sps->seq_parameter_set_id);
    // The chroma format and bit depth fields exist only in the syntax of certain profiles, of
    // which 83 and 100 are handled here. A decoder of another profile would read them as the frame
    // number fields.
    if (sps->profile_idc == 83 || sps->profile_idc == 100)
    {
        bits += KemH264BitstreamPutUe(bs, 1); // chroma_format_idc 4:2:0
        bits += KemH264BitstreamPutUe(bs, 0); // bit_depth_luma_minus8
        bits += KemH264BitstreamPutUe(bs, 0); // bit_depth_chroma_minus8
        bits += PutFlag(bs, 0);               // qpprime_y_zero_transform_bypass_flag
        bits += PutFlag(bs, sps->seq_scaling_matrix_present_flag);
    }
    bits += KemH264BitstreamPutUe(bs, sps->log2_max_frame_num_minus4);
    bits += KemH264BitstreamPutUe(bs, sps->pic_order_cnt_type);
    bits += KemH264BitstreamPutUe(bs, sps->max_num_ref_frames);
    bits += PutFlag(bs, sps->gaps_in_frame_num_value_allowed_flag);
    bits += KemH264BitstreamPutUe(bs, sps->pic_width_in_mbs_minus1);
    bits += KemH264BitstreamPutUe(bs, sps->pic_height_in_map_units_minus1);
    // Since only frames are coded, no macroblock-adaptive field flag follows here and the slice
    // headers carry no field flags.
    bits += PutFlag(bs, 1); // frame_mbs_only_flag
    bits += PutFlag(bs, sps->direct_8x8_inference_flag);
    bits += PutFlag(bs, sps->frame_cropping_flag);
    if (sps->frame_cropping_flag)
    {
        bits += KemH264BitstreamPutUe(bs, sps->frame_crop_left_offset);
        bits += KemH264BitstreamPutUe(bs, sps->frame_crop_right_offset);
        bits += KemH264BitstreamPutUe(bs, sps->frame_crop_top_offset);
        bits += KemH264BitstreamPutUe(bs, sps->frame_crop_bottom_offset);
    }
    bits += PutFlag(bs, sps->vui_parameters_present_flag);
    if (sps->vui_parameters_present_flag)
    {
        // A VUI the writer refuses (0 bits) refuses the whole set rather than leaving it out.
        uint32_t vuiBits = KemH264VuiParametersWrite(&sps->vui, bs);
        if (vuiBits == 0)
            return 0;
        bits += vuiBits;
    }
    // Profile 83 makes this a subset SPS, whose scalable extension comes after the ordinary fields
    // and before the trailing bits.
    if (sps->profile_idc == 83)
    {
        bits += PutFlag(bs, sps->inter_layer_deblocking_filter_control_present_flag);
        bits += KemH264BitstreamPutBits(bs, sps->extended_spatial_scalability_idc, 2);
        bits += PutFlag(bs, sps->chroma_phase_x_plus1_flag);
        bits += KemH264BitstreamPutBits(bs, sps->chroma_phase_y_plus1, 2);
        if (sps->extended_spatial_scalability_idc == 1)
        {
            bits += PutFlag(bs, sps->seq_ref_layer_chroma_phase_x_plus1_flag);
            bits += KemH264BitstreamPutBits(bs, sps->seq_ref_layer_chroma_phase_y_plus1, 2);
            bits += KemH264BitstreamPutSe(bs, sps->seq_scaled_ref_layer_left_offset);
            bits += KemH264BitstreamPutSe(bs, sps->seq_scaled_ref_layer_top_offset);
            bits += KemH264BitstreamPutSe(bs, sps->seq_scaled_ref_layer_right_offset);
            bits += KemH264BitstreamPutSe(bs, sps->seq_scaled_ref_layer_bottom_offset);
        }
        bits += PutFlag(bs, 0); // seq_tcoeff_level_prediction_flag
        bits += PutFlag(bs, sps->slice_header_restriction_flag);
        bits += PutFlag(bs, sps->svc_vui_parameters_present_flag);
        bits += PutFlag(bs, 0); // additional_extension2_flag
    }
    return bits + KemH264BitstreamPutTrailingBits(bs);
}

// Profile 83 goes out as NAL type 15 (subset SPS) and others as type 7, so a decoder that knows
// only AVC can ignore the scalable set. A refused body makes the whole result 0, even though the
// NAL start was written.
uint32_t KemH264WriteSpsNal(KemH264Bitstream* bs, const KemH264Sps* sps, bool startCode)
{
    uint32_t bits = PutNalStart(bs, startCode, 3, sps->profile_idc == 83 ? 15 : 7);
    uint32_t rbsp = KemH264WriteSpsRbsp(bs, sps);
    return rbsp ? bits + rbsp : 0;
}

void KemH264PpsInitDefaults(KemH264Pps* pps, uint8_t ppsId, uint8_t spsId, bool cabac, uint32_t initialQp,
                            bool constrainedIntraPred)
{
    memset(pps, 0, sizeof(*pps));
    pps->pic_parameter_set_id = ppsId;
    pps->seq_parameter_set_id = spsId;
    pps->entropy_coding_mode_flag = cabac;
    pps->pic_init_qp_minus26 = (int8_t)((int32_t)initialQp - 26);
    pps->constrained_intra_pred_flag = constrainedIntraPred;
    // Lets each slice carry its own filter idc and offsets; PutQpAndDeblocking leaves them out
    // when this is 0.
    pps->deblocking_filter_control_present_flag = 1;
}

uint32_t KemH264WritePpsRbsp(KemH264Bitstream* bs, const KemH264Pps* pps)
{
    uint32_t bits = KemH264BitstreamPutUe(bs, pps->pic_parameter_set_id);
    bits += KemH264BitstreamPutUe(bs, pps->seq_parameter_set_id);
    bits += PutFlag(bs, pps->entropy_coding_mode_flag);
    bits += PutFlag(bs, pps->bottom_field_pic_order_in_frame_present_flag);
    // No slice group map is written after this count, so it has to stay 0, as the defaults leave
    // it.
    bits += KemH264BitstreamPutUe(bs, pps->num_slice_groups_minus1);
    bits += KemH264BitstreamPutUe(bs, pps->num_ref_idx_l0_default_active_minus1);
    bits += KemH264BitstreamPutUe(bs, pps->num_ref_idx_l1_default_active_minus1);
    bits += PutFlag(bs, pps->weighted_pred_flag);
    bits += KemH264BitstreamPutBits(bs, pps->weighted_bipred_idc, 2);
    bits += KemH264BitstreamPutSe(bs, pps->pic_init_qp_minus26);
    bits += KemH264BitstreamPutSe(bs, 0); // pic_init_qs_minus26
    bits += KemH264BitstreamPutSe(bs, pps->chroma_qp_index_offset);
    bits += PutFlag(bs, pps->deblocking_filter_control_present_flag);
    bits += PutFlag(bs, pps->constrained_intra_pred_flag);
    bits += PutFlag(bs, pps->redundant_pic_cnt_present_flag);
    if (pps->transform_8x8_mode_flag || pps->pic_scaling_matrix_present_flag || pps->second_chroma_qp_index_offset)
    {
        bits += PutFlag(bs, pps->transform_8x8_mode_flag);
        bits += PutFlag(bs, pps->pic_scaling_matrix_present_flag);
        bits += KemH264BitstreamPutSe(bs, pps->second_chroma_qp_index_offset);
    }
    return bits + KemH264BitstreamPutTrailingBits(bs);
}

uint32_t KemH264WritePpsNal(KemH264Bitstream* bs, const KemH264Pps* pps, bool startCode)
{
    return PutNalStart(bs, startCode, 3, 8) + KemH264WritePpsRbsp(bs, pps);
}

// Gives the AVC base layer slice that follows the scalability fields its own NAL header lacks. It
// uses the nal_ref_idc held in the layer state.
uint32_t KemH264WritePrefixNal(KemH264Bitstream* bs, KemH264LayerHeaderState* layer, bool startCode)
{
    uint32_t bits = PutNalStart(bs, startCode, layer->nal.nal_ref_idc, 14);
    bits += KemH264BitstreamPutNalHeaderSvcExtension(bs, &layer->nal);
    // A non-reference picture has nothing to store or mark, so the prefix ends after its header,
    // without a body or trailing bits.
    if (layer->nal.nal_ref_idc == 0)
        return bits;
    bits += PutFlag(bs, layer->storeRefBasePicFlag);
    // A decoder expects the base marking flag under exactly this condition. Writing 0 selects
    // sliding-window marking for base representations, and the layer state is set to match, so the
    // baseMmco operations are not sent.
    if ((layer->nal.use_ref_base_pic_flag || layer->storeRefBasePicFlag) && !layer->nal.idr_flag)
    {
        layer->refPic.adaptiveBaseMarkingFlag = 0;
        bits += PutFlag(bs, 0);
    }
    bits += PutFlag(bs, 0); // additional_prefix_nal_unit_extension_flag
    return bits + KemH264BitstreamPutTrailingBits(bs);
}

// Starts a slice header from the layer state. With numReferences 0 the active count field stays 0
// instead of wrapping to 255, and the override flag makes the slice state its own count instead of
// using the PPS default.
void KemH264SliceHeaderInitDefaults(const KemH264LayerHeaderState* layer, uint32_t numReferences,
                                    KemH264SliceHeader* h)
{
    memset(h, 0, sizeof(*h));
    h->frame_num = layer->frameCounter;
    h->num_ref_idx_active_override_flag = 1;
    h->num_ref_idx_l0_active_minus1 = (uint8_t)(numReferences ? numReferences - 1 : 0);
    // Only enhancement layers predict from a layer below. The adaptive flags let each macroblock
    // signal base mode and residual prediction for itself; a base layer slice leaves all of these
    // 0.
    if (layer->nal.dependency_id || layer->nal.quality_id)
    {
        h->adaptive_base_mode_flag = 1;
        // motion_prediction_flag is not written (adaptive 0), so a decoder infers this value
        // for every inter macroblock: the coders predict vectors from the neighbours, not from
        // the layer below, and so must say 0.
        h->default_motion_prediction_flag = 0;
        h->adaptive_residual_prediction_flag = 1;
        h->default_residual_prediction_flag = 1;
    }
    // Covers all 16 transform coefficients of a block, 0 to 15.
    h->scan_idx_end = 15;
}

uint32_t KemH264WriteSliceHeaderAvc(KemH264Bitstream* bs, KemH264LayerHeaderState* layer, KemH264SliceHeader* h,
                                    uint32_t sliceQp, bool startCode)
{
    uint32_t nalType = layer->nal.nal_unit_type;
    uint32_t bits = PutNalStart(bs, startCode, layer->nal.nal_ref_idc, nalType);
    bool idr = nalType == 5;
    bits += PutSliceStart(bs, layer, h, h->slice_type, idr);
    // Slice types 5 to 9 mean the same as 0 to 4 but promise that the whole picture uses one type.
    // The remainder picks the syntax while the stored value is what gets written.
    uint32_t type = h->slice_type % 5;
    if (type == 0 || type == 1 || type == 3)
    {
        bits += PutFlag(bs, h->num_ref_idx_active_override_flag);
        if (h->num_ref_idx_active_override_flag)
            bits += KemH264BitstreamPutUe(bs, h->num_ref_idx_l0_active_minus1);
    }
    if (type != 2 && type != 4)
        bits += PutModification(bs, &layer->refPic);
    if (layer->nal.nal_ref_idc)
        bits += PutMarking(bs, layer, idr || layer->nal.idr_flag);
    // cabac_init_idc selects among context tables used by inter slices only; types 2 and 4 are
    // intra.
    if (layer->pps->entropy_coding_mode_flag && type != 2 && type != 4)
        bits += KemH264BitstreamPutUe(bs, h->cabac_init_idc);
    bool ended;
    bits += PutQpAndDeblocking(bs, layer, h, sliceQp, true, &ended);
    return bits;
}

uint32_t KemH264WriteSliceHeaderSvc(KemH264Bitstream* bs, KemH264LayerHeaderState* layer, KemH264SliceHeader* h,
                                    uint32_t sliceQp, bool startCode)
{
    const KemH264NalHeader* nal = &layer->nal;
    uint32_t bits = PutNalStart(bs, startCode, nal->nal_ref_idc, nal->nal_unit_type);
    bits += KemH264BitstreamPutNalHeaderSvcExtension(bs, nal);
    uint32_t stored = h->slice_type;
    // Reduces the stored type to 0, 1 or 2: both 12 and 7 become 2, an intra slice. Unlike the AVC
    // form, the reduced value is the one written.
    uint32_t type = stored >= 10 ? stored - 10 : stored % 5;
    bits += PutSliceStart(bs, layer, h, type, nal->idr_flag != 0);
    // Higher quality layers share the references and marking of quality layer 0 in the same
    // dependency layer, so their headers skip this whole block.
    if (nal->quality_id == 0)
    {
        if (type == 0 || type == 1)
        {
            bits += PutFlag(bs, h->num_ref_idx_active_override_flag);
            if (h->num_ref_idx_active_override_flag)
                bits += KemH264BitstreamPutUe(bs, h->num_ref_idx_l0_active_minus1);
        }
        if (type != 2)
            bits += PutModification(bs, &layer->refPic);
        if (nal->nal_ref_idc)
        {
            bits += PutMarking(bs, layer, nal->idr_flag != 0);
            // slice_header_restriction_flag in the SPS tells a decoder that neither the base
            // picture flags here nor the scan range at the end of the header are present.
            if (!layer->sps->slice_header_restriction_flag)
            {
                bits += PutFlag(bs, layer->storeRefBasePicFlag);
                if ((nal->use_ref_base_pic_flag || layer->storeRefBasePicFlag) && !nal->idr_flag)
                {
                    layer->refPic.adaptiveBaseMarkingFlag = 0;
                    bits += PutFlag(bs, 0);
                }
            }
        }
    }
    if (layer->pps->entropy_coding_mode_flag && type != 2)
        bits += KemH264BitstreamPutUe(bs, h->cabac_init_idc);
    bool ended;
    bits += PutQpAndDeblocking(bs, layer, h, sliceQp, false, &ended);
    // Everything in this block describes prediction from a lower layer. When the NAL header rules
    // that out, a decoder infers the values and goes straight on to the scan range.
    if (!nal->no_inter_layer_pred_flag)
    {
        if (nal->quality_id == 0)
        {
            bits += KemH264BitstreamPutUe(bs, layer->refLayerDqId);
            if (layer->sps->inter_layer_deblocking_filter_control_present_flag)
            {
                bits += KemH264BitstreamPutUe(bs, layer->disableInterLayerDeblockingFilterIdc);
                // As with the in-layer filter, the offsets are absent when the filter is off.
                if (layer->disableInterLayerDeblockingFilterIdc != 1)
                {
                    bits += KemH264BitstreamPutSe(bs, layer->interLayerSliceAlphaC0OffsetDiv2);
                    bits += KemH264BitstreamPutSe(bs, layer->interLayerSliceBetaOffsetDiv2);
                }
            }
            bits += PutFlag(bs, layer->constrainedIntraResamplingFlag);
        }
        bits += PutFlag(bs, h->slice_skip_flag);
        // A skipped slice carries only its macroblock count: no mode flags, no scan range and no
        // macroblock data.
        if (h->slice_skip_flag)
            bits += KemH264BitstreamPutUe(bs, h->num_mbs_in_slice_minus1);
        else
        {
            bits += PutFlag(bs, h->adaptive_base_mode_flag);
            if (!h->adaptive_base_mode_flag)
                bits += PutFlag(bs, h->default_base_mode_flag);
            // This tests the stored flag even when it was not written. A decoder infers 0 in that
            // case, so default_base_mode_flag must be 0 whenever adaptive_base_mode_flag is 1, or
            // the motion flags it expects would be missing.
            if (!h->default_base_mode_flag)
            {
                bits += PutFlag(bs, h->adaptive_motion_prediction_flag);
                if (!h->adaptive_motion_prediction_flag)
                    bits += PutFlag(bs, h->default_motion_prediction_flag);
            }
            bits += PutFlag(bs, h->adaptive_residual_prediction_flag);
            if (!h->adaptive_residual_prediction_flag)
                bits += PutFlag(bs, h->default_residual_prediction_flag);
        }
    }
    // slice_skip_flag is also tested when the block above was left out. It must then be 0, the
    // value a decoder infers, for the scan range to be written.
    if (!layer->sps->slice_header_restriction_flag && !h->slice_skip_flag)
    {
        bits += KemH264BitstreamPutBits(bs, h->scan_idx_start, 4);
        bits += KemH264BitstreamPutBits(bs, h->scan_idx_end, 4);
    }
    return bits;
}

// Closes the slice data. CAVLC needs the stop bit and alignment. The CABAC form adds no stop bit,
// because standard CABAC flushing already leaves one as its last bit; zeros then fill the byte and
// a 16-bit zero word follows.
uint32_t KemH264WriteSliceDataTrailing(KemH264Bitstream* bs, bool cabac)
{
    if (!cabac)
        return KemH264BitstreamPutTrailingBits(bs);
    uint32_t bits = 0;
    // Bits missing from the current byte: 3 used bits need 5 more, and the outer mask turns 8 into
    // 0 when already aligned.
    uint32_t pad = (8 - (bs->bitPosition & 7)) & 7;
    if (pad)
        bits += KemH264BitstreamPutBits(bs, 0, pad);
    return bits + KemH264BitstreamPutBits(bs, 0, 16);
}

// Inserts a 3 before any byte of 0 to 3 that follows two zeros, so the payload cannot imitate a
// start code: 00 00 01 becomes 00 00 03 01. It covers whole bytes from escapedPosition on and may
// be called repeatedly. It returns inserted bytes, not bits, and the writers' bit counts do not
// include them.
uint32_t KemH264BitstreamInsertEmulationPrevention(KemH264Bitstream* bs)
{
    uint32_t inserted = 0;
    uint32_t pos = bs->escapedPosition;
    int32_t run = bs->zeroRun;
    while (pos < bs->bytePosition && pos < bs->capacity)
    {
        uint8_t b = bs->data[pos];
        if (run == 2 && b <= 3)
        {
            // Everything from this byte on, the partly written byte included, moves one on.
            uint32_t used = (bs->bitPosition + 7) >> 3;
            uint32_t end = used < bs->capacity ? used : bs->capacity;
            if (end == bs->capacity)
                --end; // the last stored byte has no room left: it is dropped
            if (end > pos)
                memmove(bs->data + pos + 1, bs->data + pos, end - pos);
            bs->data[pos] = 3;
            // The write position moves even when the buffer is full and a byte was dropped, while
            // size is capped at the capacity. The larger bytePosition also extends the loop to
            // cover the shifted data.
            bs->bitPosition += 8;
            bs->bytePosition = bs->bitPosition >> 3;
            uint32_t now = (bs->bitPosition + 7) >> 3;
            bs->size = now < bs->capacity ? now : bs->capacity;
            ++inserted;
            // The moved byte starts the next zero run when it is zero.
            run = b == 0 ? 1 : 0;
            // Steps over the inserted 3 and the moved byte, which run already accounts for. Four
            // zero bytes thus become 00 00 03 00 00, with run back at 2.
            pos += 2;
            continue;
        }
        run = b == 0 ? run + 1 : 0;
        if (run > 2)
            run = 2;
        ++pos;
    }
    // Keeps the run for the next call, so two zeros at the end of this stretch still protect the
    // first byte written after it.
    bs->zeroRun = run;
    bs->escapedPosition = bs->bytePosition;
    return inserted;
}
