// KemH264DecSyntax: the decoder's readers of the NAL units that set up decoding: SPS and
// subset SPS into the decoder's tables, picture parameter sets, the prefix NAL unit, and the
// slice headers of H.264 base-layer slices and of SVC slices in scalable extension, in the
// subset the decoder supports (progressive 4:2:0 8-bit; P, I, EP and EI slices; CAVLC or
// CABAC; one slice group; no scaling matrices; dyadic or same-size spatial scalability).
// Refusals log at DEBUG in "KemH264Decoder" and return a codec status (KemH264Status.h).
//
// Every list a header carries is bounded by the arrays that hold it and every value the later
// stages index tables with is checked against its syntax range, so that no header, however
// damaged, leads a later stage out of its tables.
#pragma once

#include <cstdint>

#include "H264/common/KemH264Bitstream.h"
#include "H264/common/KemH264Cabac.h" // slice type codes
#include "H264/common/KemH264CodecKernels.h"
#include "H264/common/KemH264Nal.h"
#include "H264/common/KemH264Sps.h"

struct KemH264SliceContext;

enum : uint32_t
{
    KemH264SpsTableSize = 32,
    KemH264PpsTableSize = 256,
    KemH264MaxRefListEntries = 16, // frames allow 16 references; every list below holds 16
};

struct KemH264DecPps
{
    uint8_t pic_parameter_set_id;
    uint8_t seq_parameter_set_id;
    uint8_t entropy_coding_mode_flag;
    uint8_t bottom_field_pic_order_in_frame_present_flag;
    uint8_t num_slice_groups_minus1;
    uint8_t num_ref_idx_l0_default_active_minus1;
    uint8_t num_ref_idx_l1_default_active_minus1;
    int8_t pic_init_qp_minus26;
    int8_t chroma_qp_index_offset; // limited to −12 … 12
    uint8_t deblocking_filter_control_present_flag;
    uint8_t constrained_intra_pred_flag;
    uint8_t redundant_pic_cnt_present_flag;
    uint8_t transform_8x8_mode_flag;
    uint8_t pic_scaling_matrix_present_flag;
    uint8_t reserved;
    int8_t second_chroma_qp_index_offset; // chroma_qp_index_offset unless present
    uint8_t weighted_bipred_idc;
    uint8_t weighted_pred_flag;
};

// One entry of ref_pic_list_modification(): modification_of_pic_nums_idc 0 or 1 with
// abs_diff_pic_num_minus1, 2 with long_term_pic_num.
struct KemH264RefListModification
{
    uint8_t idc;
    uint32_t value;
};

// One memory_management_control_operation (1 … 6) with its operands, or a base operation of
// dec_ref_base_pic_marking (1 with difference_of_base_pic_nums_minus1, 2 with
// long_term_base_pic_num).
struct KemH264MarkingOperation
{
    uint8_t operation;
    uint32_t difference_of_pic_nums_minus1;
    uint32_t long_term_pic_num;
    uint32_t long_term_frame_idx;
    uint32_t max_long_term_frame_idx_plus1;
};

// The syntax a layer keeps from the slice headers of its current picture, and what the
// readers compare a new header with. The caller fills `nal` (with the SVC extension fields
// for types 14 and 20; idr_flag is taken from nal_unit_type 5 for AVC slices) and `lower`.
struct KemH264LayerSyntax
{
    KemH264NalHeader nal;
    const KemH264LayerSyntax* lower; // the layer below in the same list, or null

    // The active parameter sets and the SPS values a change is detected by.
    const KemH264Sps* sps;
    const KemH264DecPps* pps;
    uint8_t spsId;
    uint8_t spsFromSubsetTable;
    uint8_t maxNumRefFrames;
    uint8_t log2MaxFrameNumMinus4;
    uint16_t widthInMbs;
    uint16_t heightInMbs;

    uint16_t idr_pic_id;
    uint32_t pic_order_cnt_lsb;
    int32_t delta_pic_order_cnt_bottom;
    int32_t delta_pic_order_cnt[2];

    uint8_t ref_pic_list_modification_flag_l0;
    uint8_t modificationCount;
    KemH264RefListModification modifications[KemH264MaxRefListEntries];

    KemH264WeightTable weights;

    uint8_t no_output_of_prior_pics_flag;
    uint8_t long_term_reference_flag;
    uint8_t adaptive_ref_pic_marking_mode_flag;
    uint8_t markingCount;
    KemH264MarkingOperation marking[KemH264MaxRefListEntries];

    uint8_t store_ref_base_pic_flag;
    uint8_t adaptive_ref_base_pic_marking_mode_flag;
    uint8_t baseMarkingCount;
    KemH264MarkingOperation baseMarking[KemH264MaxRefListEntries];

    uint8_t dqId;
    uint8_t ref_layer_dq_id;
    uint8_t disable_inter_layer_deblocking_filter_idc;
    int8_t interLayerFilterOffsetA; // times 2
    int8_t interLayerFilterOffsetB;
    uint8_t constrained_intra_resampling_flag;
    uint8_t tcoeff_level_prediction_flag;
    uint32_t sliceQp;
};

// The slice header values the slice loops read; cleared before each header.
struct KemH264DecSliceHeader
{
    uint16_t first_mb_in_slice;
    uint16_t frame_num;
    uint8_t slice_type; // 0 P, 2 I, 10 EP, 12 EI
    uint8_t pic_parameter_set_id;
    uint8_t num_ref_idx_active_override_flag;
    uint8_t num_ref_idx_l0_active_minus1; // at most 15
    uint8_t cabac_init_idc;
    int8_t slice_qp_delta;
    uint8_t disable_deblocking_filter_idc;
    int8_t FilterOffsetA; // slice_alpha_c0_offset_div2 × 2
    int8_t FilterOffsetB;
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
    // From the subset SPS, for the inter-layer stages.
    uint8_t ref_layer_chroma_phase_x_plus1_flag;
    uint8_t ref_layer_chroma_phase_y_plus1;
    int16_t scaled_ref_layer_left_offset;
    int16_t scaled_ref_layer_top_offset;
    int16_t scaled_ref_layer_right_offset;
    int16_t scaled_ref_layer_bottom_offset;
    uint32_t sliceQp;
    uint32_t mbsAvailable; // macroblocks of the picture − first_mb_in_slice
};

// SPS or subset SPS (subset for nal_unit_type 15) into table[seq_parameter_set_id]; *entry
// gets the identifier. Returns the bits read (> 0); 0 when the SPS reader refused it (its
// reason logged; the entry chosen); −1 for an identifier of 32 or more ("Invalid SPS ID"; no
// entry, nothing consumed).
int32_t KemGetSpsRbspToTheList(KemH264Bitstream* bs, KemH264Sps* table, uint32_t* entry, bool subset);

// pic_parameter_set_rbsp() into table[pic_parameter_set_id] (cleared first); *entry gets the
// identifier (256 when it could not be read). Returns the bits read, 0 when refused: an SPS
// identifier of 32 or more, several slice groups, a default reference count above 31, scaling
// matrices, or a damaged RBSP.
uint32_t KemGetPpsRbsp(KemH264Bitstream* bs, KemH264DecPps* table, uint32_t* entry);

// prefix_nal_unit_rbsp() for layer->nal (nal_ref_idc, idr_flag, use_ref_base_pic_flag).
// 0; 50 for prefix_nal_unit_additional_extension_flag; 26 for a base marking list that runs
// past 16 operations or a damaged RBSP.
uint32_t KemGetPrefixNalUnitRbsp(KemH264Bitstream* bs, KemH264LayerSyntax* layer);

// slice_header() of an AVC slice (P and I). Writes header, the layer's fields, and the slice
// QP and explicit weights into context (which may be null). Returns 0, 17 when the SPS
// changed (the layer then holds the new one), or 24, 26, 27, 28, 33, 35.
uint32_t KemGetSliceHeaderAvc(KemH264Bitstream* bs, const KemH264Sps* spsTable, const KemH264DecPps* ppsTable,
                              KemH264LayerSyntax* layer, KemH264SliceContext* context, KemH264DecSliceHeader* header,
                              uint32_t* bits);
// slice_header_in_scalable_extension() of an SVC slice (EP and EI), with the subset SPS table.
// Also 29 for a profile other than 83 or a level above 50, and 42 for
// extended_spatial_scalability_idc 2.
uint32_t KemGetSliceHeaderSvc(KemH264Bitstream* bs, const KemH264Sps* subsetSpsTable, const KemH264DecPps* ppsTable,
                              KemH264LayerSyntax* layer, KemH264SliceContext* context, KemH264DecSliceHeader* header,
                              uint32_t* bits);
