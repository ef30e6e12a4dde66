// KemH264Sps: one sequence parameter set (H.264 7.3.2.1.1), or a subset SPS with the
// seq_parameter_set_svc_extension() of Annex G, and its parser. The parser accepts only what
// the codec supports (frame coding, 4:2:0 at 8 bits, no scaling matrices, dyadic spatial
// scalability) and refuses the rest with an SPS result (KemH264Status.h).
#pragma once

#include <cstdint>

#include "H264/common/KemH264Bitstream.h"
#include "H264/common/KemH264Vui.h"
#include "Os/KemAllocator.h"

#define KEM_H264_MAX_SPS 32

struct KemH264Sps
{
    uint8_t profile_idc;
    uint8_t level_idc;
    uint8_t seq_parameter_set_id;
    uint8_t seq_scaling_matrix_present_flag;
    uint8_t log2_max_frame_num_minus4;
    uint8_t pic_order_cnt_type;
    uint8_t log2_max_pic_order_cnt_lsb_minus4; // type 0
    uint8_t delta_pic_order_always_zero_flag;  // type 1 from here on
    int32_t offset_for_non_ref_pic;
    int32_t offset_for_top_to_bottom_field;
    int32_t offset_for_ref_frame[256];
    uint8_t num_ref_frames_in_pic_order_cnt_cycle;
    uint8_t max_num_ref_frames;
    uint8_t gaps_in_frame_num_value_allowed_flag;
    uint8_t direct_8x8_inference_flag;
    uint16_t pic_width_in_mbs_minus1;
    uint16_t pic_height_in_map_units_minus1;
    uint16_t frame_crop_left_offset;
    uint16_t frame_crop_right_offset;
    uint16_t frame_crop_top_offset;
    uint16_t frame_crop_bottom_offset;
    uint8_t frame_cropping_flag;
    uint8_t vui_parameters_present_flag;
    // seq_parameter_set_svc_extension() of a subset SPS.
    uint8_t inter_layer_deblocking_filter_control_present_flag;
    uint8_t extended_spatial_scalability_idc;
    uint8_t chroma_phase_x_plus1_flag;
    uint8_t chroma_phase_y_plus1;
    uint8_t seq_ref_layer_chroma_phase_x_plus1_flag;
    uint8_t seq_ref_layer_chroma_phase_y_plus1;
    int16_t seq_scaled_ref_layer_left_offset;
    int16_t seq_scaled_ref_layer_top_offset;
    int16_t seq_scaled_ref_layer_right_offset;
    int16_t seq_scaled_ref_layer_bottom_offset;
    uint8_t seq_tcoeff_level_prediction_flag;
    uint8_t adaptive_tcoeff_level_prediction_flag;
    uint8_t slice_header_restriction_flag;
    uint8_t svc_vui_parameters_present_flag;
    KemH264VuiParameters vui;
    KemH264SvcVuiExtension svcVui; // its storage comes from the allocator given at construction
};

// Zeroes the record and gives its SVC VUI list the allocator (no storage yet). Never fails.
KemH264Sps* KemH264SpsConstruct(KemH264Sps* sps, KemAllocator* allocator);
// Frees the SVC VUI list's storage.
void KemH264SpsDestruct(KemH264Sps* sps);

// Parses seq_parameter_set_rbsp() (subset_seq_parameter_set_rbsp() with subset, NAL unit type
// 15) from the reader into sps and returns an SPS result; bitsRead gets the bits consumed.
// The set is read into a scratch record and copied into sps only when accepted: on a refusal
// sps holds what it held before (the SVC VUI list keeps its storage when large enough). Besides
// the Part's refusals 1 to 11, result 12 "General error" for a read past the end of the RBSP,
// an Exp-Golomb code refused by its reader, or a failed VUI or SVC VUI read.
uint32_t KemH264ParseSps(KemH264Bitstream* bs, KemH264Sps* sps, bool subset, uint32_t* bitsRead);
