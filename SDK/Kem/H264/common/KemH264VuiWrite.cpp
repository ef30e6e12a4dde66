/*
 * Turns filled VUI, HRD and SVC VUI records into H.264 syntax at the writer's cursor, field by
 * field, adding up the bits put. The VUI and entry writers share WriteHrdPart, and the extension
 * writer runs the entry writer over its list. WriteHrdPart just adds what the HRD writer returns
 * and does not notice a refusal, so each outer writer has to test HrdWritable before its first
 * bit. The order of fields and conditions is the format itself: nothing in the stream marks where
 * a field starts.
 */
#include "H264/common/KemH264BitWriter.h"
#include "H264/common/KemH264Vui.h"

namespace
{
uint32_t Flag(KemH264Bitstream* bs, uint8_t flag)
{
    // Any nonzero byte goes out as 1, so a flag stored as 2 still agrees with the tests that
    // decide whether its optional part follows.
    return KemH264BitstreamPutBits(bs, flag ? 1 : 0, 1);
}

// Whether the HRD records a structure carries can be written. Checked before anything is
// written, so that a refused structure leaves no partial syntax behind.
template <typename T> bool HrdWritable(const T* s)
{
    // A count is tested only when its flag is set, since an absent record is not written and may
    // hold any value.
    return (!s->nal_hrd_parameters_present_flag || s->nalHrd.cpb_cnt_minus1 < KEM_H264_HRD_MAX_CPB) &&
           (!s->vcl_hrd_parameters_present_flag || s->vclHrd.cpb_cnt_minus1 < KEM_H264_HRD_MAX_CPB);
}

// The HRD flags and records, low_delay_hrd_flag and pic_struct_present_flag, shared by the VUI
// and the SVC VUI entry.
void WriteHrdPart(KemH264Bitstream* bs, uint8_t nalPresent, const KemH264HrdParameters* nal, uint8_t vclPresent,
                  const KemH264HrdParameters* vcl, uint8_t lowDelay, uint8_t picStruct, uint32_t* bits)
{
    *bits += Flag(bs, nalPresent);
    if (nalPresent)
        *bits += KemH264HrdParametersWrite(nal, bs);
    *bits += Flag(bs, vclPresent);
    if (vclPresent)
        *bits += KemH264HrdParametersWrite(vcl, bs);
    // low_delay_hrd_flag comes once for both records, and only if at least one was written;
    // pic_struct_present_flag follows in either case.
    if (nalPresent || vclPresent)
        *bits += Flag(bs, lowDelay);
    *bits += Flag(bs, picStruct);
}
} // namespace

uint32_t KemH264BitstreamPutUe32(KemH264Bitstream* bs, uint32_t value)
{
    // value + 1 would wrap to 0 here, which has no leading 1 bit to end the zero prefix.
    if (value == 0xFFFFFFFFu)
        return 0;
    const uint32_t code = value + 1;
    uint32_t n = 0;
    // Finds the index of the highest set bit of code. For value 5 code is 6, binary 110, so n is 2
    // and the output is 00 110, five bits. The bound keeps the shift at 31 or less, as shifting a
    // 32-bit value by 32 is undefined; value 0xFFFFFFFE reaches n = 31 and takes 63 bits.
    while (n < 31 && (code >> (n + 1)) != 0)
        ++n;
    if (n > 0)
        KemH264BitstreamPutBits(bs, 0, n);
    KemH264BitstreamPutBits(bs, code, n + 1);
    return 2 * n + 1;
}

uint32_t KemH264HrdParametersWrite(const KemH264HrdParameters* hrd, KemH264Bitstream* bs)
{
    // Needed for direct callers too: the loop below indexes the arrays up to and including
    // cpb_cnt_minus1, so 31 is the last usable value.
    if (hrd->cpb_cnt_minus1 >= KEM_H264_HRD_MAX_CPB)
        return 0;
    uint32_t bits = KemH264BitstreamPutUe32(bs, hrd->cpb_cnt_minus1);
    bits += KemH264BitstreamPutBits(bs, hrd->bit_rate_scale, 4);
    bits += KemH264BitstreamPutBits(bs, hrd->cpb_size_scale, 4);
    for (uint32_t i = 0; i <= hrd->cpb_cnt_minus1; ++i)
    {
        bits += KemH264BitstreamPutUe32(bs, hrd->bit_rate_value_minus1[i]);
        bits += KemH264BitstreamPutUe32(bs, hrd->cpb_size_value_minus1[i]);
        bits += Flag(bs, hrd->cbr_flag[i]);
    }
    // Five bits each, so 0 to 31. With one CPB and both its values 0 the whole structure is 1 + 8
    // + 3 + 20 = 32 bits.
    bits += KemH264BitstreamPutBits(bs, hrd->initial_cpb_removal_delay_length_minus1, 5);
    bits += KemH264BitstreamPutBits(bs, hrd->cpb_removal_delay_length_minus1, 5);
    bits += KemH264BitstreamPutBits(bs, hrd->dpb_output_delay_length_minus1, 5);
    bits += KemH264BitstreamPutBits(bs, hrd->time_offset_length, 5);
    return bits;
}

uint32_t KemH264VuiParametersWrite(const KemH264VuiParameters* vui, KemH264Bitstream* bs)
{
    if (!HrdWritable(vui))
        return 0;
    uint32_t bits = Flag(bs, vui->aspect_ratio_info_present_flag);
    if (vui->aspect_ratio_info_present_flag)
    {
        bits += KemH264BitstreamPutBits(bs, vui->aspect_ratio_idc, 8);
        if (vui->aspect_ratio_idc == 255) // Extended_SAR
        {
            bits += KemH264BitstreamPutBits(bs, vui->sar_width, 16);
            bits += KemH264BitstreamPutBits(bs, vui->sar_height, 16);
        }
    }
    bits += Flag(bs, vui->overscan_info_present_flag);
    if (vui->overscan_info_present_flag)
        bits += Flag(bs, vui->overscan_appropriate_flag);
    bits += Flag(bs, vui->video_signal_type_present_flag);
    if (vui->video_signal_type_present_flag)
    {
        bits += KemH264BitstreamPutBits(bs, vui->video_format, 3);
        bits += Flag(bs, vui->video_full_range_flag);
        bits += Flag(bs, vui->colour_description_present_flag);
        if (vui->colour_description_present_flag)
        {
            bits += KemH264BitstreamPutBits(bs, vui->colour_primaries, 8);
            bits += KemH264BitstreamPutBits(bs, vui->transfer_characteristics, 8);
            bits += KemH264BitstreamPutBits(bs, vui->matrix_coefficients, 8);
        }
    }
    bits += Flag(bs, vui->chroma_loc_info_present_flag);
    if (vui->chroma_loc_info_present_flag)
    {
        bits += KemH264BitstreamPutUe32(bs, vui->chroma_sample_loc_type_top_field);
        bits += KemH264BitstreamPutUe32(bs, vui->chroma_sample_loc_type_bottom_field);
    }
    bits += Flag(bs, vui->timing_info_present_flag);
    if (vui->timing_info_present_flag)
    {
        bits += KemH264BitstreamPutBits(bs, vui->num_units_in_tick, 32);
        bits += KemH264BitstreamPutBits(bs, vui->time_scale, 32);
        bits += Flag(bs, vui->fixed_frame_rate_flag);
    }
    WriteHrdPart(bs, vui->nal_hrd_parameters_present_flag, &vui->nalHrd, vui->vcl_hrd_parameters_present_flag,
                 &vui->vclHrd, vui->low_delay_hrd_flag, vui->pic_struct_present_flag, &bits);
    bits += Flag(bs, vui->bitstream_restriction_flag);
    if (vui->bitstream_restriction_flag)
    {
        bits += Flag(bs, vui->motion_vectors_over_pic_boundaries_flag);
        bits += KemH264BitstreamPutUe32(bs, vui->max_bytes_per_pic_denom);
        bits += KemH264BitstreamPutUe32(bs, vui->max_bits_per_mb_denom);
        bits += KemH264BitstreamPutUe32(bs, vui->log2_max_mv_length_horizontal);
        bits += KemH264BitstreamPutUe32(bs, vui->log2_max_mv_length_vertical);
        bits += KemH264BitstreamPutUe32(bs, vui->max_num_reorder_frames);
        bits += KemH264BitstreamPutUe32(bs, vui->max_dec_frame_buffering);
    }
    // With every flag off nine bits remain: five flags before the HRD part, three in it and one
    // after it.
    return bits;
}

uint32_t KemH264SvcVuiEntryWrite(const KemH264SvcVuiEntry* entry, KemH264Bitstream* bs)
{
    if (!HrdWritable(entry))
        return 0;
    uint32_t bits = KemH264BitstreamPutBits(bs, entry->dependency_id, 3);
    bits += KemH264BitstreamPutBits(bs, entry->temporal_id, 3);
    bits += KemH264BitstreamPutBits(bs, entry->quality_id, 4);
    bits += Flag(bs, entry->timing_info_present_flag);
    if (entry->timing_info_present_flag)
    {
        bits += KemH264BitstreamPutBits(bs, entry->num_units_in_tick, 32);
        bits += KemH264BitstreamPutBits(bs, entry->time_scale, 32);
        bits += Flag(bs, entry->fixed_frame_rate_flag);
    }
    WriteHrdPart(bs, entry->nal_hrd_parameters_present_flag, &entry->nalHrd, entry->vcl_hrd_parameters_present_flag,
                 &entry->vclHrd, entry->low_delay_hrd_flag, entry->pic_struct_present_flag, &bits);
    // Ten bits of ids and four flags make 14 bits the shortest entry.
    return bits;
}

uint32_t KemH264SvcVuiExtensionWrite(const KemH264SvcVuiExtension* list, KemH264Bitstream* bs)
{
    // The field holds the count minus one, so a value equal to the capacity is already one entry
    // too many; capacity 0 fails here too.
    if (list->vui_ext_num_entries_minus1 >= list->capacity || !list->entries)
        return 0;
    // Every entry is checked first, so that a refused list leaves nothing written.
    for (uint32_t i = 0; i <= list->vui_ext_num_entries_minus1; ++i)
        if (!HrdWritable(&list->entries[i]))
            return 0;
    uint32_t bits = KemH264BitstreamPutUe32(bs, list->vui_ext_num_entries_minus1);
    // No entry can be refused at this point, so the sum covers them all. One entry with its flags
    // off gives 1 + 14 = 15 bits.
    for (uint32_t i = 0; i <= list->vui_ext_num_entries_minus1; ++i)
        bits += KemH264SvcVuiEntryWrite(&list->entries[i], bs);
    return bits;
}
