// KemH264ScalabilityInfo: the scalability information SEI message ("SSEI", payload type 24) that
// describes the layers of an SVC stream, one entry per spatial layer and temporal level, and
// KemH264DqIdTable, which lists for each temporal level the DQIds (16 × dependency_id +
// quality_id) present at it, sorted. The position of a DQId in the list of its temporal level
// is the layer index the decoder decodes into; a DQId missing from the list is an invalid layer.
//
// The encoder fills and writes the table; the decoder and the packet tracker read it from
// received SEI messages (outside input: the reader stays inside its data) and keep copies.
#pragma once

#include <cstdint>

#include "H264/common/KemH264Bitstream.h"
#include "H264/common/KemH264Sei.h"
#include "Os/KemAllocator.h"

#define KEM_H264_SSEI_MAX_LAYERS 24
#define KEM_H264_SSEI_URI_BYTES 100
#define KEM_H264_DQID_LEVELS 8

struct KemH264ScalabilityLayer
{
    uint16_t layer_id;
    uint8_t priority_id; // 6 bits
    uint8_t discardable_flag;
    uint8_t temporal_id;
    uint8_t dependency_id;
    uint8_t quality_id;
    uint8_t sub_pic_layer_flag;
    uint8_t sub_region_layer_flag;
    uint8_t iroi_division_info_present_flag;
    uint8_t profile_level_info_present_flag;
    uint8_t bitrate_info_present_flag;
    uint8_t frm_rate_info_present_flag;
    uint8_t frm_size_info_present_flag;
    uint8_t layer_dependency_info_present_flag;
    uint8_t parameter_sets_info_present_flag;
    uint8_t bitstream_restriction_info_present_flag;
    uint8_t exact_inter_layer_pred_flag;
    uint8_t exact_sample_value_match_flag;
    uint8_t layer_conversion_flag;
    uint8_t layer_output_flag;
    uint8_t layer_level; // last 8 bits of layer_profile_level_idc
    uint16_t avg_bitrate;
    uint16_t max_bitrate_layer;
    uint16_t max_bitrate_layer_representation;
    uint16_t max_bitrate_calc_window;
    uint8_t constant_frm_rate_idc;
    uint16_t avg_frm_rate; // frames per 256 seconds
    uint16_t frm_width_in_mbs_minus1;
    uint16_t frm_height_in_mbs_minus1;
    uint16_t base_region_layer_id;
    uint8_t dynamic_rect_flag;
    uint16_t horizontal_offset;
    uint16_t vertical_offset;
    uint16_t region_width;
    uint16_t region_height;
    uint16_t roi_id;
    uint8_t iroi_grid_flag;
    uint16_t grid_width_in_mbs_minus1;
    uint16_t grid_height_in_mbs_minus1;
    uint16_t num_rois_minus1; // only 0 is supported
    uint16_t first_mb_in_roi;
    uint16_t roi_width_in_mbs_minus1;
    uint16_t roi_height_in_mbs_minus1;
    uint16_t num_directly_dependent_layers; // at most 24
    uint16_t directly_dependent_layer_id_delta_minus1[24];
    uint16_t dependentLayerId[24]; // derived: layer_id - delta - 1
    uint16_t layer_dependency_info_src_layer_id_delta;
    uint16_t num_seq_parameter_set_minus1; // at most 31
    uint16_t seq_parameter_set_id_delta[32];
    uint16_t num_subset_seq_parameter_set_minus1; // at most 31
    uint16_t subset_seq_parameter_set_id_delta[32];
    uint16_t num_pic_parameter_set_minus1; // at most 255
    uint16_t pic_parameter_set_id_delta[256];
    uint16_t parameter_sets_info_src_layer_id_delta;
    uint8_t motion_vectors_over_pic_boundaries_flag;
    uint16_t max_bytes_per_pic_denom;
    uint16_t max_bits_per_mb_denom;
    uint16_t log2_max_mv_length_horizontal;
    uint16_t log2_max_mv_length_vertical;
    uint16_t max_num_reorder_frames;
    uint16_t max_dec_frame_buffering;
    uint16_t conversion_type_idc;
    uint8_t rewriting_info_flag[2];
    uint16_t rewriting_profile_level_idc[2]; // the 24-bit element kept in 16 bits
    uint16_t rewriting_avg_bitrate[2];
    uint16_t rewriting_max_bitrate[2];
};

struct KemH264ScalabilityInfo
{
    KemAllocator* allocator;
    uint8_t temporal_id_nesting_flag;
    uint8_t priority_layer_info_present_flag;
    uint8_t priority_id_setting_flag;
    uint16_t num_layers_minus1; // at most 23
    KemH264ScalabilityLayer* layers[KEM_H264_SSEI_MAX_LAYERS];
    uint16_t numAllocated; // entries stay allocated and are reused when a table shrinks
    uint16_t pr_num_dIds_minus1; // at most 2
    uint8_t pr_dependency_id[3];
    uint16_t pr_num_minus1[3]; // at most 1
    uint16_t pr_id[3][2];
    uint32_t pr_profile_level_idc[3][2]; // 24 bits
    uint16_t pr_avg_bitrate[3][2];
    uint16_t pr_max_bitrate[3][2];
    char priority_id_setting_uri[KEM_H264_SSEI_URI_BYTES]; // terminated
};

// count >= 1 entries; entry i has layer_id i, temporal_id = bits 0-2 of i, dependency_id =
// bits 3-5, quality_id = bits 6-9, all else 0. Null, nothing left allocated, on failure.
KemH264ScalabilityInfo* KemH264ScalabilityInfoConstruct(KemH264ScalabilityInfo* table, uint32_t count,
                                                        KemAllocator* allocator);
// A copy of source's num_layers_minus1 + 1 entries, with source's allocator. Null on failure.
KemH264ScalabilityInfo* KemH264ScalabilityInfoConstructCopy(KemH264ScalabilityInfo* table,
                                                            const KemH264ScalabilityInfo* source);
// Copies into an existing table, allocating only entries beyond those it has. Null on failure.
KemH264ScalabilityInfo* KemH264ScalabilityInfoAssign(KemH264ScalabilityInfo* table,
                                                     const KemH264ScalabilityInfo* source);
void KemH264ScalabilityInfoDestruct(KemH264ScalabilityInfo* table);
// The whole message body: payloadSize (ff-coded) and payload. Bits written, 0 on a refused
// value (num_rois_minus1 not 0, a URI without terminator, more than 24 layers) or when the
// output does not hold it.
uint32_t KemH264ScalabilityInfoWrite(const KemH264ScalabilityInfo* table, KemH264Bitstream* bs);
// One payload (without its payloadSize) into the table, growing it from the table's allocator
// (a table without one reads nothing); bits consumed, 0 on a refused value or when the syntax
// runs past the data.
uint32_t KemH264ScalabilityInfoRead(KemH264ScalabilityInfo* table, KemH264Bitstream* bs);

uint32_t KemH264ScalabilityInfoGetNumLayers(const KemH264ScalabilityInfo* table);
const KemH264ScalabilityLayer* KemH264ScalabilityInfoGetLayer(const KemH264ScalabilityInfo* table, uint32_t index);
uint16_t KemH264ScalabilityLayerGetLayerId(const KemH264ScalabilityLayer* layer);
uint8_t KemH264ScalabilityLayerGetTemporalId(const KemH264ScalabilityLayer* layer);
uint8_t KemH264ScalabilityLayerGetDependencyId(const KemH264ScalabilityLayer* layer);
uint8_t KemH264ScalabilityLayerGetQualityId(const KemH264ScalabilityLayer* layer);
bool KemH264ScalabilityLayerHasFrameRate(const KemH264ScalabilityLayer* layer);
double KemH264ScalabilityLayerGetFrameRate(const KemH264ScalabilityLayer* layer);
bool KemH264ScalabilityLayerHasFrameSize(const KemH264ScalabilityLayer* layer);
uint32_t KemH264ScalabilityLayerGetWidthInMbs(const KemH264ScalabilityLayer* layer);
uint32_t KemH264ScalabilityLayerGetHeightInMbs(const KemH264ScalabilityLayer* layer);

struct KemH264DqIdLevel
{
    uint8_t listLength;
    uint8_t dqIds[128]; // a presence map by DQId while building, then the sorted list
    uint8_t numDependencyIds;
    uint8_t numQualityIds;
};

struct KemH264DqIdTable
{
    uint8_t numLevels; // highest temporal_id present + 1
    KemH264DqIdLevel levels[KEM_H264_DQID_LEVELS];
};

// 8 levels with list length 1, empty map, dependency and quality counts 1; null for null.
KemH264DqIdTable* KemH264DqIdTableInit(KemH264DqIdTable* table);
// Builds the lists from info, skipping the layers named in notPresent (may be null).
void KemH264DqIdTableBuild(KemH264DqIdTable* table, const KemH264ScalabilityInfo* info,
                           const KemH264SeiLayersNotPresent* notPresent);
// 0 for a null table or a temporal_id at or above the levels in use.
uint32_t KemH264DqIdTableGetListLength(const KemH264DqIdTable* table, uint32_t temporalId);
// 255 when out of range.
uint32_t KemH264DqIdTableGetDqId(const KemH264DqIdTable* table, uint32_t temporalId, uint32_t position);
// Position of dqId in the list of temporalId; 255 when absent or out of range.
uint32_t KemH264DqIdTableFindPosition(const KemH264DqIdTable* table, uint32_t temporalId, uint32_t dqId);
void KemH264DqIdTableDestruct(KemH264DqIdTable* table);
