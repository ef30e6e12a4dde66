// KemH264Vui: the optional syntax structures a sequence parameter set carries, as records with
// their readers and writers: hrd_parameters() (H.264 E.1.2), vui_parameters() (E.1.1) and the
// Annex G svc_vui_parameters_extension() (G.14.1) with its list of entries; and the 32-bit
// ue(v) writer the HRD values need.
//
// Readers take the bit reader and return the number of bits read, or 0 when they fail: a value
// out of range, an Exp-Golomb code the reader refuses, or a read past the end of the data. A
// failed read leaves the fields read so far in the record and the reader where it stopped; a
// failed inner read fails the enclosing one.
//
// Writers put the syntax at the writer's cursor (KemH264BitWriter.h) and return the number of
// bits written, or 0, with nothing written, for a record they cannot express (a count beyond
// its array). Like every writer they do not test the capacity: the caller checks
// KemH264BitstreamWriteOverflowed after the whole structure.
#pragma once

#include <cstdint>

#include "H264/common/KemH264Bitstream.h"
#include "Os/KemAllocator.h"

#define KEM_H264_HRD_MAX_CPB 32
// The largest vui_ext_num_entries_minus1 the reader accepts, and the list capacity bound.
#define KEM_H264_SVC_VUI_MAX_ENTRIES_MINUS1 23
#define KEM_H264_SVC_VUI_CAPACITY_LIMIT 1024

struct KemH264HrdParameters
{
    uint8_t cpb_cnt_minus1; // 0 to 31
    uint8_t bit_rate_scale;
    uint8_t cpb_size_scale;
    uint32_t bit_rate_value_minus1[KEM_H264_HRD_MAX_CPB];
    uint32_t cpb_size_value_minus1[KEM_H264_HRD_MAX_CPB];
    uint8_t cbr_flag[KEM_H264_HRD_MAX_CPB];
    uint8_t initial_cpb_removal_delay_length_minus1;
    uint8_t cpb_removal_delay_length_minus1;
    uint8_t dpb_output_delay_length_minus1;
    uint8_t time_offset_length;
};

struct KemH264VuiParameters
{
    uint8_t aspect_ratio_info_present_flag;
    uint8_t aspect_ratio_idc;
    uint16_t sar_width;
    uint16_t sar_height;
    uint8_t overscan_info_present_flag;
    uint8_t overscan_appropriate_flag;
    uint8_t video_signal_type_present_flag;
    uint8_t video_format;
    uint8_t video_full_range_flag;
    uint8_t colour_description_present_flag;
    uint8_t colour_primaries;
    uint8_t transfer_characteristics;
    uint8_t matrix_coefficients;
    uint8_t chroma_loc_info_present_flag;
    uint8_t chroma_sample_loc_type_top_field;
    uint8_t chroma_sample_loc_type_bottom_field;
    uint8_t timing_info_present_flag;
    uint32_t num_units_in_tick;
    uint32_t time_scale;
    uint8_t fixed_frame_rate_flag;
    uint8_t nal_hrd_parameters_present_flag;
    uint8_t vcl_hrd_parameters_present_flag;
    uint8_t low_delay_hrd_flag;
    uint8_t pic_struct_present_flag;
    uint8_t bitstream_restriction_flag;
    uint8_t motion_vectors_over_pic_boundaries_flag;
    uint8_t max_bytes_per_pic_denom;
    uint8_t max_bits_per_mb_denom;
    uint8_t log2_max_mv_length_horizontal;
    uint8_t log2_max_mv_length_vertical;
    uint8_t max_num_reorder_frames;
    uint8_t max_dec_frame_buffering;
    KemH264HrdParameters nalHrd;
    KemH264HrdParameters vclHrd;
};

struct KemH264SvcVuiEntry
{
    uint8_t dependency_id;
    uint8_t temporal_id;
    uint8_t quality_id;
    uint8_t timing_info_present_flag;
    uint32_t num_units_in_tick;
    uint32_t time_scale;
    uint8_t fixed_frame_rate_flag;
    uint8_t nal_hrd_parameters_present_flag;
    uint8_t vcl_hrd_parameters_present_flag;
    uint8_t low_delay_hrd_flag;
    uint8_t pic_struct_present_flag;
    KemH264HrdParameters nalHrd;
    KemH264HrdParameters vclHrd;
};

struct KemH264SvcVuiExtension
{
    KemAllocator* allocator;
    uint16_t capacity; // entries in storage, below 1024
    uint16_t vui_ext_num_entries_minus1;
    KemH264SvcVuiEntry* entries; // null for capacity 0
};

// Plain records: construct zeroes, copy and assign copy field by field, destruct frees nothing.
KemH264HrdParameters* KemH264HrdParametersConstruct(KemH264HrdParameters* hrd);
KemH264HrdParameters* KemH264HrdParametersConstructCopy(KemH264HrdParameters* hrd, const KemH264HrdParameters* source);
KemH264HrdParameters* KemH264HrdParametersAssign(KemH264HrdParameters* hrd, const KemH264HrdParameters* source);
void KemH264HrdParametersDestruct(KemH264HrdParameters* hrd);

KemH264VuiParameters* KemH264VuiParametersConstruct(KemH264VuiParameters* vui);
KemH264VuiParameters* KemH264VuiParametersConstructCopy(KemH264VuiParameters* vui, const KemH264VuiParameters* source);
KemH264VuiParameters* KemH264VuiParametersAssign(KemH264VuiParameters* vui, const KemH264VuiParameters* source);
void KemH264VuiParametersDestruct(KemH264VuiParameters* vui);

// Construct accepts a null entry and then does nothing (returns null).
KemH264SvcVuiEntry* KemH264SvcVuiEntryConstruct(KemH264SvcVuiEntry* entry);
KemH264SvcVuiEntry* KemH264SvcVuiEntryConstructCopy(KemH264SvcVuiEntry* entry, const KemH264SvcVuiEntry* source);
KemH264SvcVuiEntry* KemH264SvcVuiEntryAssign(KemH264SvcVuiEntry* entry, const KemH264SvcVuiEntry* source);
void KemH264SvcVuiEntryDestruct(KemH264SvcVuiEntry* entry);

// A list with storage for capacity zeroed entries (capacity 0: no storage). Null, with nothing
// allocated, for a capacity of 1024 or more or when the storage cannot be had.
KemH264SvcVuiExtension* KemH264SvcVuiExtensionConstruct(KemH264SvcVuiExtension* list, uint16_t capacity,
                                                        KemAllocator* allocator);
// Storage of the source's capacity from the source's allocator, every entry and both counts
// copied. Null on failure.
KemH264SvcVuiExtension* KemH264SvcVuiExtensionConstructCopy(KemH264SvcVuiExtension* list,
                                                            const KemH264SvcVuiExtension* source);
// Copies the source's entries and count; false, with nothing changed, when the destination's
// capacity is not above the source's vui_ext_num_entries_minus1.
bool KemH264SvcVuiExtensionAssign(KemH264SvcVuiExtension* list, const KemH264SvcVuiExtension* source);
// Zeroes every entry and the count; keeps allocator and storage.
void KemH264SvcVuiExtensionClear(KemH264SvcVuiExtension* list);
// Frees the storage through the allocator.
void KemH264SvcVuiExtensionDestruct(KemH264SvcVuiExtension* list);

// hrd_parameters(); fails for cpb_cnt_minus1 of 32 or more.
uint32_t KemH264HrdParametersRead(KemH264HrdParameters* hrd, KemH264Bitstream* bs);
// vui_parameters(); fails when an HRD read fails.
uint32_t KemH264VuiParametersRead(KemH264VuiParameters* vui, KemH264Bitstream* bs);
// One entry of svc_vui_parameters_extension().
uint32_t KemH264SvcVuiEntryRead(KemH264SvcVuiEntry* entry, KemH264Bitstream* bs);
// svc_vui_parameters_extension(): fails for vui_ext_num_entries_minus1 above 23; a list too
// small for the entries is rebuilt with exactly their number (failing when the list has no
// allocator or the storage cannot be had). Entries are read until the data ends; the rest of
// the list stays zero and the read fails.
uint32_t KemH264SvcVuiExtensionRead(KemH264SvcVuiExtension* list, KemH264Bitstream* bs);

// ue(v) of value (0 to 2^32 - 2): n zero bits, then value + 1 in n + 1 bits. Returns 2n + 1,
// or 0 for 2^32 - 1, which has no code.
uint32_t KemH264BitstreamPutUe32(KemH264Bitstream* bs, uint32_t value);

// hrd_parameters(); 0 for cpb_cnt_minus1 of 32 or more.
uint32_t KemH264HrdParametersWrite(const KemH264HrdParameters* hrd, KemH264Bitstream* bs);
// vui_parameters(); each conditional part only when its flag is set. 0 when an HRD write fails.
uint32_t KemH264VuiParametersWrite(const KemH264VuiParameters* vui, KemH264Bitstream* bs);
// One entry of svc_vui_parameters_extension().
uint32_t KemH264SvcVuiEntryWrite(const KemH264SvcVuiEntry* entry, KemH264Bitstream* bs);
// svc_vui_parameters_extension(); 0 when vui_ext_num_entries_minus1 is not below the list's
// capacity.
uint32_t KemH264SvcVuiExtensionWrite(const KemH264SvcVuiExtension* list, KemH264Bitstream* bs);
