// KemH264HeaderWriter: the encoder's writers of everything in a NAL unit before the macroblock
// layer: Exp-Golomb codes, the SVC NAL header extension, the default SPS and PPS of a layer and
// their writers, the prefix NAL unit, the AVC and SVC slice headers, the end of slice data, and
// emulation prevention.
//
// The writers cover what the encoder uses: frames only, pic_order_cnt_type 2, one slice group,
// no scaling matrices, no weighted prediction, no B slices. Every writer returns the bits it
// wrote; the bit writer never stores past the buffer's capacity, so a caller compares the count
// (or KemH264BitstreamWriteOverflowed) with its buffer once, after the whole structure.
// Emulation prevention is applied in batches: after a NAL unit's syntax, or a run of
// macroblocks, KemH264BitstreamInsertEmulationPrevention escapes what was written since its
// last call.
#pragma once

#include <cstdint>

#include "H264/common/KemH264Bitstream.h"
#include "H264/common/KemH264Dpb.h"
#include "H264/common/KemH264Nal.h"
#include "H264/common/KemH264Sps.h"

struct KemH264Pps
{
    uint8_t pic_parameter_set_id;
    uint8_t seq_parameter_set_id;
    uint8_t entropy_coding_mode_flag;
    uint8_t bottom_field_pic_order_in_frame_present_flag;
    uint8_t num_slice_groups_minus1;
    uint8_t num_ref_idx_l0_default_active_minus1;
    uint8_t num_ref_idx_l1_default_active_minus1;
    int8_t pic_init_qp_minus26;
    int8_t chroma_qp_index_offset;
    uint8_t deblocking_filter_control_present_flag;
    uint8_t constrained_intra_pred_flag;
    uint8_t redundant_pic_cnt_present_flag;
    uint8_t transform_8x8_mode_flag;
    uint8_t pic_scaling_matrix_present_flag;
    uint8_t spare;
    int8_t second_chroma_qp_index_offset;
    uint8_t weighted_bipred_idc;
    uint8_t weighted_pred_flag;
};

// Slice header values the encoder's slice writers and the decoder's slice parser share.
struct KemH264SliceHeader
{
    uint16_t first_mb_in_slice;
    uint16_t frame_num;
    uint8_t slice_type; // SVC slices keep 10, 11, 12 for EP, EB, EI
    uint8_t num_ref_idx_active_override_flag;
    uint8_t num_ref_idx_l0_active_minus1;
    uint8_t cabac_init_idc;
    int8_t slice_qp_delta;
    uint8_t disable_deblocking_filter_idc;
    int8_t slice_alpha_c0_offset_div2;
    int8_t slice_beta_offset_div2;
    uint8_t base_pred_weight_table_flag;
    uint8_t slice_skip_flag;
    uint16_t num_mbs_in_slice_minus1;
    uint8_t adaptive_base_mode_flag;
    uint8_t default_base_mode_flag;
    uint8_t adaptive_motion_prediction_flag;
    uint8_t default_motion_prediction_flag;
    uint8_t adaptive_residual_prediction_flag;
    uint8_t default_residual_prediction_flag;
    uint8_t scan_idx_start;
    uint8_t scan_idx_end;
};

// What the slice-header and prefix writers read of an encoder layer.
struct KemH264LayerHeaderState
{
    KemH264NalHeader nal;
    const KemH264Sps* sps;
    const KemH264Pps* pps;
    int32_t temporalLayeringMode;
    uint16_t idrPicId;
    uint16_t frameCounter;
    KemH264RefPicSyntax refPic; // list modification and marking, as the picture store wrote it
    uint8_t noOutputOfPriorPicsFlag;
    uint8_t storeRefBasePicFlag;
    uint8_t disableInterLayerDeblockingFilterIdc;
    int8_t interLayerSliceAlphaC0OffsetDiv2;
    int8_t interLayerSliceBetaOffsetDiv2;
    uint8_t constrainedIntraResamplingFlag;
    uint8_t refLayerDqId;
    uint8_t seqTcoeffLevelPredictionFlag;
};

// ue(v) of 0 to 65534; 0 for a larger value (nothing written).
uint32_t KemH264BitstreamPutUe(KemH264Bitstream* bs, uint32_t value);
// ue(v) of 0 to 254.
uint32_t KemH264BitstreamPutUe8(KemH264Bitstream* bs, uint32_t value);
// se(v) of -127 to 127.
uint32_t KemH264BitstreamPutSe(KemH264Bitstream* bs, int32_t value);
// se(v) of -32767 to 32767.
uint32_t KemH264BitstreamPutSe16(KemH264Bitstream* bs, int32_t value);
// te(v): ue(v) for a range above 1, else the single inverted bit.
uint32_t KemH264BitstreamPutTe(KemH264Bitstream* bs, uint32_t value, uint32_t range);
// 00 00 00 01.
uint32_t KemH264BitstreamPutStartCode(KemH264Bitstream* bs);

// nal_unit_header_svc_extension with svc_extension_flag 1; 24 bits.
uint32_t KemH264BitstreamPutNalHeaderSvcExtension(KemH264Bitstream* bs, const KemH264NalHeader* header);

// The SPS a layer codes with (see the .cpp for the level and cropping rules).
void KemH264SpsInitDefaults(KemH264Sps* sps, uint8_t profileIdc, uint8_t spsId, bool cabac, uint32_t widthPixels,
                            uint32_t heightPixels, uint32_t widthMbs, uint32_t heightMbs, uint8_t maxNumRefFrames,
                            double frameRate);
// The subset SPS of a layer of widthMbs × heightMbs macroblocks over a layer of lowerWidthMbs ×
// lowerHeightMbs scaled 2:1. Where twice the lower layer's macroblocks do not match the layer's
// (a lower size that is not a whole number of macroblocks), the scaled reference layer is given
// explicitly (extended_spatial_scalability_idc 1, right and bottom offsets, negative where the
// scaled lower layer overhangs), so that a decoder scales by exactly 2 as the prediction did.
void KemH264SpsSetDyadicReferenceLayer(KemH264Sps* sps, uint32_t widthMbs, uint32_t heightMbs, uint32_t lowerWidthMbs,
                                       uint32_t lowerHeightMbs);
uint32_t KemH264WriteSpsRbsp(KemH264Bitstream* bs, const KemH264Sps* sps);
// NAL type 15 (subset SPS) for profile 83, else 7; nal_ref_idc 3.
uint32_t KemH264WriteSpsNal(KemH264Bitstream* bs, const KemH264Sps* sps, bool startCode);

void KemH264PpsInitDefaults(KemH264Pps* pps, uint8_t ppsId, uint8_t spsId, bool cabac, uint32_t initialQp,
                            bool constrainedIntraPred);
uint32_t KemH264WritePpsRbsp(KemH264Bitstream* bs, const KemH264Pps* pps);
uint32_t KemH264WritePpsNal(KemH264Bitstream* bs, const KemH264Pps* pps, bool startCode);

// prefix_nal_unit_svc: NAL type 14 with the layer's nal_ref_idc and SVC extension; with
// nal_ref_idc 0 exactly those four bytes. May clear the layer's adaptive base marking flag.
uint32_t KemH264WritePrefixNal(KemH264Bitstream* bs, KemH264LayerHeaderState* layer, bool startCode);

// Slice header defaults before each picture; numReferences is what the layer's store holds.
void KemH264SliceHeaderInitDefaults(const KemH264LayerHeaderState* layer, uint32_t numReferences,
                                    KemH264SliceHeader* header);
// NAL header and slice_header(); slice_qp_delta is computed from sliceQp and stored in header.
uint32_t KemH264WriteSliceHeaderAvc(KemH264Bitstream* bs, KemH264LayerHeaderState* layer, KemH264SliceHeader* header,
                                    uint32_t sliceQp, bool startCode);
// NAL header with SVC extension and slice_header_in_scalable_extension().
uint32_t KemH264WriteSliceHeaderSvc(KemH264Bitstream* bs, KemH264LayerHeaderState* layer, KemH264SliceHeader* header,
                                    uint32_t sliceQp, bool startCode);
// rbsp_slice_trailing_bits: trailing bits, or with CABAC alignment zeros and one cabac_zero_word.
uint32_t KemH264WriteSliceDataTrailing(KemH264Bitstream* bs, bool cabac);

// Inserts 03 wherever two zero bytes are followed by 00 to 03 in the complete bytes written
// since the last call; the zero run carries over between calls. The buffer needs room for the
// inserted bytes: a byte that would go past the capacity is dropped and the cursor still moves,
// so KemH264BitstreamWriteOverflowed reports it. Returns the bytes inserted.
uint32_t KemH264BitstreamInsertEmulationPrevention(KemH264Bitstream* bs);
