/*
 * Parses HRD and VUI records, and the SVC list of VUI entries, from a bit reader, and manages the
 * storage of these records. Each read function stores its fields in bitstream order and returns
 * the number of bits consumed, with 0 for failure; after a 0 the record may be partly filled. The
 * plain records are zeroed and copied as raw bytes. The SVC list instead owns an array from its
 * allocator, so it has to be constructed before it is read and destructed at the end. VUI and SVC
 * entries share one routine for their HRD part.
 */
#include "H264/common/KemH264Vui.h"

#include <cstring>

#include "H264/common/KemH264BitReader.h"

namespace
{
// A null record is passed back as null. Suitable only for types whose all-zero bytes are a valid
// empty state.
template <typename T> T* Zero(T* record)
{
    if (record)
        memset(record, 0, sizeof(*record));
    return record;
}

// A byte copy: a type that owned memory would leave both records pointing at it. Copying a record
// onto itself is skipped, since memcpy requires objects that do not overlap.
template <typename T> T* Copy(T* record, const T* source)
{
    if (record != source)
        memcpy(record, source, sizeof(*record));
    return record;
}

uint8_t Flag(KemH264Bitstream* bs)
{
    return (uint8_t)KemH264BitReaderReadBit(bs);
}

// The bits consumed since start, or 0 once the reader has passed the end of its data.
uint32_t Consumed(const KemH264Bitstream* bs, uint32_t start)
{
    return KemH264BitReaderOverrun(bs) ? 0 : bs->bitPosition - start;
}

// Reads the timing and HRD part shared by vui_parameters() and an SVC VUI entry, from
// nal_hrd_parameters_present_flag to pic_struct_present_flag.
bool ReadHrdPart(KemH264Bitstream* bs, uint8_t* nalPresent, KemH264HrdParameters* nal, uint8_t* vclPresent,
                 KemH264HrdParameters* vcl, uint8_t* lowDelay, uint8_t* picStruct)
{
    *nalPresent = Flag(bs);
    // Without the flag *nal keeps its former content, so readers of the record have to look at the
    // flag first.
    if (*nalPresent && !KemH264HrdParametersRead(nal, bs))
        return false;
    *vclPresent = Flag(bs);
    if (*vclPresent && !KemH264HrdParametersRead(vcl, bs))
        return false;
    // This bit is present only after at least one HRD. Reading it without one would shift each
    // later field by a bit; *lowDelay is then left as it was.
    if (*nalPresent || *vclPresent)
        *lowDelay = Flag(bs);
    *picStruct = Flag(bs);
    // An overrun in the last flags still returns true here. Both callers finish with Consumed,
    // which turns it into 0.
    return true;
}
} // namespace

KemH264HrdParameters* KemH264HrdParametersConstruct(KemH264HrdParameters* hrd)
{
    return Zero(hrd);
}
KemH264HrdParameters* KemH264HrdParametersConstructCopy(KemH264HrdParameters* hrd, const KemH264HrdParameters* source)
{
    return Copy(hrd, source);
}
KemH264HrdParameters* KemH264HrdParametersAssign(KemH264HrdParameters* hrd, const KemH264HrdParameters* source)
{
    return Copy(hrd, source);
}
void KemH264HrdParametersDestruct(KemH264HrdParameters*) {}

KemH264VuiParameters* KemH264VuiParametersConstruct(KemH264VuiParameters* vui)
{
    return Zero(vui);
}
KemH264VuiParameters* KemH264VuiParametersConstructCopy(KemH264VuiParameters* vui, const KemH264VuiParameters* source)
{
    return Copy(vui, source);
}
KemH264VuiParameters* KemH264VuiParametersAssign(KemH264VuiParameters* vui, const KemH264VuiParameters* source)
{
    return Copy(vui, source);
}
void KemH264VuiParametersDestruct(KemH264VuiParameters*) {}

KemH264SvcVuiEntry* KemH264SvcVuiEntryConstruct(KemH264SvcVuiEntry* entry)
{
    return Zero(entry);
}
KemH264SvcVuiEntry* KemH264SvcVuiEntryConstructCopy(KemH264SvcVuiEntry* entry, const KemH264SvcVuiEntry* source)
{
    return Copy(entry, source);
}
KemH264SvcVuiEntry* KemH264SvcVuiEntryAssign(KemH264SvcVuiEntry* entry, const KemH264SvcVuiEntry* source)
{
    return Copy(entry, source);
}
void KemH264SvcVuiEntryDestruct(KemH264SvcVuiEntry*) {}

// Treats list as raw memory, so an array it still owned would be lost. On failure entries is null
// and capacity 0, a state that KemH264SvcVuiExtensionDestruct accepts.
KemH264SvcVuiExtension* KemH264SvcVuiExtensionConstruct(KemH264SvcVuiExtension* list, uint16_t capacity,
                                                        KemAllocator* allocator)
{
    memset(list, 0, sizeof(*list));
    if (capacity >= KEM_H264_SVC_VUI_CAPACITY_LIMIT)
        return nullptr;
    // Kept even for an empty list, so that KemH264SvcVuiExtensionRead can allocate an array later.
    list->allocator = allocator;
    if (capacity == 0)
        return list;
    if (!allocator)
        return nullptr;
    uint32_t bytes = (uint32_t)capacity * sizeof(KemH264SvcVuiEntry);
    // A request above the allocator's maxSize is turned down without calling it.
    if (bytes > allocator->maxSize)
        return nullptr;
    list->entries = (KemH264SvcVuiEntry*)KemAllocatorAllocate(allocator, bytes);
    if (!list->entries)
        return nullptr;
    memset(list->entries, 0, bytes);
    // Set only once the array exists, so that a non-zero capacity goes with an array of that many
    // entries.
    list->capacity = capacity;
    return list;
}

// Takes its memory from the source's allocator and copies the whole capacity, not just the entries
// in use. list must not own an array yet.
KemH264SvcVuiExtension* KemH264SvcVuiExtensionConstructCopy(KemH264SvcVuiExtension* list,
                                                            const KemH264SvcVuiExtension* source)
{
    if (!KemH264SvcVuiExtensionConstruct(list, source->capacity, source->allocator))
        return nullptr;
    // With capacity 0 there is no array on either side, and memcpy may not be given null pointers
    // even for 0 bytes.
    if (source->capacity)
        memcpy(list->entries, source->entries, source->capacity * sizeof(KemH264SvcVuiEntry));
    list->vui_ext_num_entries_minus1 = source->vui_ext_num_entries_minus1;
    return list;
}

// Does not reallocate: list has to be large enough already and is left unchanged on failure.
// Entries beyond the copied ones keep their old content.
bool KemH264SvcVuiExtensionAssign(KemH264SvcVuiExtension* list, const KemH264SvcVuiExtension* source)
{
    if (list == source)
        return true;
    // The entries in use are one more than the stored value, so 3 needs a capacity of at least 4
    // on both sides. A source of capacity 0 fails here as well.
    if (list->capacity <= source->vui_ext_num_entries_minus1 || source->capacity <= source->vui_ext_num_entries_minus1)
        return false;
    memcpy(list->entries, source->entries, (source->vui_ext_num_entries_minus1 + 1u) * sizeof(KemH264SvcVuiEntry));
    list->vui_ext_num_entries_minus1 = source->vui_ext_num_entries_minus1;
    return true;
}

void KemH264SvcVuiExtensionClear(KemH264SvcVuiExtension* list)
{
    if (list->entries)
        memset(list->entries, 0, list->capacity * sizeof(KemH264SvcVuiEntry));
    // In minus-one form 0 stands for one entry. The array and its capacity stay for reuse.
    list->vui_ext_num_entries_minus1 = 0;
}

void KemH264SvcVuiExtensionDestruct(KemH264SvcVuiExtension* list)
{
    // The size given back has to equal the size allocated, so capacity must not change while the
    // array exists.
    if (list->entries)
        KemAllocatorDeallocate(list->allocator, list->entries, list->capacity * sizeof(KemH264SvcVuiEntry));
    // With entries null a second call frees nothing. The allocator pointer is kept.
    list->entries = nullptr;
    list->capacity = 0;
    list->vui_ext_num_entries_minus1 = 0;
}

// The shortest HRD takes 32 bits: 1 for a cpb_cnt_minus1 of 0, 8 for the two scales, 3 for the
// single entry and 20 for the four lengths.
uint32_t KemH264HrdParametersRead(KemH264HrdParameters* hrd, KemH264Bitstream* bs)
{
    uint32_t start = bs->bitPosition;
    // Has to be checked before the loop, which uses each index up to and including this value in
    // the record's arrays.
    if (!KemH264BitstreamReadUe(bs, &hrd->cpb_cnt_minus1) || hrd->cpb_cnt_minus1 >= KEM_H264_HRD_MAX_CPB)
        return 0;
    hrd->bit_rate_scale = (uint8_t)KemH264BitReaderReadBits(bs, 4);
    hrd->cpb_size_scale = (uint8_t)KemH264BitReaderReadBits(bs, 4);
    for (uint32_t i = 0; i <= hrd->cpb_cnt_minus1; ++i)
    {
        if (!KemH264BitstreamReadUe32(bs, &hrd->bit_rate_value_minus1[i]) ||
            !KemH264BitstreamReadUe32(bs, &hrd->cpb_size_value_minus1[i]))
            return 0;
        hrd->cbr_flag[i] = Flag(bs);
        // Stops at the end of the data instead of filling the remaining entries with meaningless
        // values.
        if (KemH264BitReaderOverrun(bs))
            return 0;
    }
    // These four are not checked one by one; Consumed reports an overrun in any of them.
    hrd->initial_cpb_removal_delay_length_minus1 = (uint8_t)KemH264BitReaderReadBits(bs, 5);
    hrd->cpb_removal_delay_length_minus1 = (uint8_t)KemH264BitReaderReadBits(bs, 5);
    hrd->dpb_output_delay_length_minus1 = (uint8_t)KemH264BitReaderReadBits(bs, 5);
    hrd->time_offset_length = (uint8_t)KemH264BitReaderReadBits(bs, 5);
    return Consumed(bs, start);
}

// Fields of an absent part are not written, so they read as 0 only if the record was zeroed
// before. With each optional part absent the VUI is 9 flag bits, and 9 is returned.
uint32_t KemH264VuiParametersRead(KemH264VuiParameters* vui, KemH264Bitstream* bs)
{
    uint32_t start = bs->bitPosition;
    vui->aspect_ratio_info_present_flag = Flag(bs);
    if (vui->aspect_ratio_info_present_flag)
    {
        vui->aspect_ratio_idc = (uint8_t)KemH264BitReaderReadBits(bs, 8);
        // Only this code is followed by an explicit width and height; for other values those 32
        // bits belong to the next fields.
        if (vui->aspect_ratio_idc == 255) // Extended_SAR
        {
            vui->sar_width = (uint16_t)KemH264BitReaderReadBits(bs, 16);
            vui->sar_height = (uint16_t)KemH264BitReaderReadBits(bs, 16);
        }
    }
    vui->overscan_info_present_flag = Flag(bs);
    if (vui->overscan_info_present_flag)
        vui->overscan_appropriate_flag = Flag(bs);
    vui->video_signal_type_present_flag = Flag(bs);
    if (vui->video_signal_type_present_flag)
    {
        vui->video_format = (uint8_t)KemH264BitReaderReadBits(bs, 3);
        vui->video_full_range_flag = Flag(bs);
        vui->colour_description_present_flag = Flag(bs);
        if (vui->colour_description_present_flag)
        {
            vui->colour_primaries = (uint8_t)KemH264BitReaderReadBits(bs, 8);
            vui->transfer_characteristics = (uint8_t)KemH264BitReaderReadBits(bs, 8);
            vui->matrix_coefficients = (uint8_t)KemH264BitReaderReadBits(bs, 8);
        }
    }
    vui->chroma_loc_info_present_flag = Flag(bs);
    if (vui->chroma_loc_info_present_flag && (!KemH264BitstreamReadUe(bs, &vui->chroma_sample_loc_type_top_field) ||
                                              !KemH264BitstreamReadUe(bs, &vui->chroma_sample_loc_type_bottom_field)))
        return 0;
    vui->timing_info_present_flag = Flag(bs);
    if (vui->timing_info_present_flag)
    {
        vui->num_units_in_tick = KemH264BitReaderReadBits(bs, 32);
        vui->time_scale = KemH264BitReaderReadBits(bs, 32);
        vui->fixed_frame_rate_flag = Flag(bs);
    }
    // Catches an overrun in the fixed-length fields above before their missing bits can steer the
    // HRD parsing.
    if (KemH264BitReaderOverrun(bs))
        return 0;
    if (!ReadHrdPart(bs, &vui->nal_hrd_parameters_present_flag, &vui->nalHrd, &vui->vcl_hrd_parameters_present_flag,
                     &vui->vclHrd, &vui->low_delay_hrd_flag, &vui->pic_struct_present_flag))
        return 0;
    vui->bitstream_restriction_flag = Flag(bs);
    if (vui->bitstream_restriction_flag)
    {
        vui->motion_vectors_over_pic_boundaries_flag = Flag(bs);
        // The order of the conditions is the bitstream order, and the chain stops at the first
        // value that cannot be read.
        if (!KemH264BitstreamReadUe(bs, &vui->max_bytes_per_pic_denom) ||
            !KemH264BitstreamReadUe(bs, &vui->max_bits_per_mb_denom) ||
            !KemH264BitstreamReadUe(bs, &vui->log2_max_mv_length_horizontal) ||
            !KemH264BitstreamReadUe(bs, &vui->log2_max_mv_length_vertical) ||
            !KemH264BitstreamReadUe(bs, &vui->max_num_reorder_frames) ||
            !KemH264BitstreamReadUe(bs, &vui->max_dec_frame_buffering))
            return 0;
    }
    return Consumed(bs, start);
}

// The shortest entry takes 14 bits: 10 for the three ids, 1 for the timing flag and 3 for the
// flags of the HRD part.
uint32_t KemH264SvcVuiEntryRead(KemH264SvcVuiEntry* entry, KemH264Bitstream* bs)
{
    uint32_t start = bs->bitPosition;
    entry->dependency_id = (uint8_t)KemH264BitReaderReadBits(bs, 3);
    entry->temporal_id = (uint8_t)KemH264BitReaderReadBits(bs, 3);
    entry->quality_id = (uint8_t)KemH264BitReaderReadBits(bs, 4);
    entry->timing_info_present_flag = Flag(bs);
    if (entry->timing_info_present_flag)
    {
        entry->num_units_in_tick = KemH264BitReaderReadBits(bs, 32);
        entry->time_scale = KemH264BitReaderReadBits(bs, 32);
        entry->fixed_frame_rate_flag = Flag(bs);
    }
    if (KemH264BitReaderOverrun(bs))
        return 0;
    if (!ReadHrdPart(bs, &entry->nal_hrd_parameters_present_flag, &entry->nalHrd,
                     &entry->vcl_hrd_parameters_present_flag, &entry->vclHrd, &entry->low_delay_hrd_flag,
                     &entry->pic_struct_present_flag))
        return 0;
    return Consumed(bs, start);
}

uint32_t KemH264SvcVuiExtensionRead(KemH264SvcVuiExtension* list, KemH264Bitstream* bs)
{
    uint32_t start = bs->bitPosition;
    uint16_t minus1 = 0;
    // The count is validated before the list is touched, so a failure here leaves the earlier
    // entries intact.
    if (!KemH264BitReaderReadUe(bs, &minus1) || minus1 > KEM_H264_SVC_VUI_MAX_ENTRIES_MINUS1 ||
        KemH264BitReaderOverrun(bs))
        return 0;
    uint16_t count = (uint16_t)(minus1 + 1);
    // A large enough array is zeroed and reused, so that fields absent this time do not show
    // values from an earlier read. Otherwise the old array is freed before the new one is
    // requested, and the old entries are gone even if that fails.
    if (list->capacity < count)
    {
        KemAllocator* allocator = list->allocator;
        KemH264SvcVuiExtensionDestruct(list);
        if (!KemH264SvcVuiExtensionConstruct(list, count, allocator))
        {
            // Construction can fail before it stores the allocator. Putting it back lets a later
            // read try again.
            list->allocator = allocator;
            return 0;
        }
    }
    else
        KemH264SvcVuiExtensionClear(list);
    // Set before the entries are parsed, so after a failure it also counts entries that are still
    // zero or partly filled.
    list->vui_ext_num_entries_minus1 = minus1;
    for (uint32_t i = 0; i < count; ++i)
        if (!KemH264SvcVuiEntryRead(&list->entries[i], bs))
            return 0;
    // A list with one shortest entry gives 1 + 14 = 15.
    return Consumed(bs, start);
}
