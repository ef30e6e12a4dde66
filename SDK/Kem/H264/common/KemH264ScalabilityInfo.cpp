/*
 * Parses, writes, copies and queries the table of scalability layers, and derives from it the
 * sorted DQId lists by temporal level. Parsing and writing run through two small wrappers around
 * the bitstream, which remember a failed Exp-Golomb value so that long runs of fields need no
 * check after each one. The per-layer reader and writer are mirror images: a change of field order
 * or condition in one has to be made in the other. A table owns its layer entries through its
 * allocator, keeps them for reuse and gives them back only on destruction or when a growth step is
 * rolled back. The DQId lists hold no pointer into the layer table, so they have to be rebuilt
 * when it changes.
 */
#include "H264/common/KemH264ScalabilityInfo.h"

#include <cstring>

#include "H264/common/KemH264BitReader.h"
#include "H264/common/KemH264BitWriter.h"
#include "H264/common/KemH264HeaderWriter.h"

namespace
{
// Returns a zeroed entry, or null when the allocator's maxSize is below the entry size or the
// allocation fails. The zeroing matters because parsing fills only the fields whose presence flags
// are set.
KemH264ScalabilityLayer* NewLayer(KemAllocator* a)
{
    if (a->maxSize < sizeof(KemH264ScalabilityLayer))
        return nullptr;
    auto* l = (KemH264ScalabilityLayer*)KemAllocatorAllocate(a, sizeof(KemH264ScalabilityLayer));
    if (l)
        memset(l, 0, sizeof(*l));
    return l;
}

// Accepts null, so cleanup loops can pass slots that were not filled. The size given back has to
// be the one NewLayer asked for.
void FreeLayer(KemAllocator* a, KemH264ScalabilityLayer* l)
{
    if (l)
        KemAllocatorDeallocate(a, l, sizeof(KemH264ScalabilityLayer));
}

// Copies a whole entry except dependentLayerId, which the destination keeps: zeros in a new entry,
// the earlier ids in a reused one. The ids are saved first because the struct assignment
// overwrites them.
void CopyLayer(KemH264ScalabilityLayer* to, const KemH264ScalabilityLayer* from)
{
    uint16_t derived[24];
    memcpy(derived, to->dependentLayerId, sizeof(derived));
    *to = *from;
    memcpy(to->dependentLayerId, derived, sizeof(derived));
}

// Copies the fields that belong to the message itself. The allocator, the entry pointers and
// numAllocated are left out because they describe what the destination owns; a plain struct
// assignment would leave two tables freeing the same entries.
void CopyTableFields(KemH264ScalabilityInfo* to, const KemH264ScalabilityInfo* from)
{
    to->temporal_id_nesting_flag = from->temporal_id_nesting_flag;
    to->priority_layer_info_present_flag = from->priority_layer_info_present_flag;
    to->priority_id_setting_flag = from->priority_id_setting_flag;
    to->num_layers_minus1 = from->num_layers_minus1;
    to->pr_num_dIds_minus1 = from->pr_num_dIds_minus1;
    memcpy(to->pr_dependency_id, from->pr_dependency_id, sizeof(to->pr_dependency_id));
    memcpy(to->pr_num_minus1, from->pr_num_minus1, sizeof(to->pr_num_minus1));
    memcpy(to->pr_id, from->pr_id, sizeof(to->pr_id));
    memcpy(to->pr_profile_level_idc, from->pr_profile_level_idc, sizeof(to->pr_profile_level_idc));
    memcpy(to->pr_avg_bitrate, from->pr_avg_bitrate, sizeof(to->pr_avg_bitrate));
    memcpy(to->pr_max_bitrate, from->pr_max_bitrate, sizeof(to->pr_max_bitrate));
    memcpy(to->priority_id_setting_uri, from->priority_id_setting_uri, sizeof(to->priority_id_setting_uri));
}

// Reader helpers: every value read is checked against its field's width.
struct Reader
{
    KemH264Bitstream* bs;
    bool ok = true;
    // Does not touch ok. Running past the data shows up only in KemH264BitReaderOverrun, which the
    // callers test after a group of fields.
    uint32_t U(uint32_t n) { return KemH264BitReaderReadBits(bs, n); }
    // Reads an Exp-Golomb value of at most max. A failed or larger value clears ok, which stays
    // cleared, and yields 0: Ue(23) on a coded 24 returns 0 with ok false. The default limit makes
    // the cast to 16 bits lossless, and tighter limits keep counts within their arrays.
    uint16_t Ue(uint32_t max = 0xFFFF)
    {
        uint32_t v = 0;
        if (!KemH264BitstreamReadUe32(bs, &v) || v > max)
        {
            ok = false;
            return 0;
        }
        return (uint16_t)v;
    }
};

// Writer helpers: a value the syntax cannot carry fails the write.
struct Writer
{
    KemH264Bitstream* bs;
    bool ok = true;
    // Reports nothing by itself; lack of room is found by the overflow test at the end of
    // KemH264ScalabilityInfoWrite.
    void U(uint32_t v, uint32_t n) { KemH264BitstreamPutBits(bs, v, n); }
    void Ue(uint32_t v)
    {
        if (!KemH264BitstreamPutUe(bs, v))
            ok = false;
    }
};

// Parses one layer into table->layers[index], which must be allocated, as must the entries before
// it, since a layer may refer back to them. Fields behind a cleared flag are not touched, so a
// reused entry can still hold values from an earlier message there: look at the presence flag
// before using such a field.
bool ReadLayer(Reader& r, KemH264ScalabilityInfo* table, uint32_t index)
{
    KemH264ScalabilityLayer* l = table->layers[index];
    l->layer_id = r.Ue();
    l->priority_id = (uint8_t)r.U(6);
    l->discardable_flag = (uint8_t)r.U(1);
    l->dependency_id = (uint8_t)r.U(3);
    l->quality_id = (uint8_t)r.U(4);
    l->temporal_id = (uint8_t)r.U(3);
    l->sub_pic_layer_flag = (uint8_t)r.U(1);
    l->sub_region_layer_flag = (uint8_t)r.U(1);
    l->iroi_division_info_present_flag = (uint8_t)r.U(1);
    l->profile_level_info_present_flag = (uint8_t)r.U(1);
    l->bitrate_info_present_flag = (uint8_t)r.U(1);
    l->frm_rate_info_present_flag = (uint8_t)r.U(1);
    l->frm_size_info_present_flag = (uint8_t)r.U(1);
    l->layer_dependency_info_present_flag = (uint8_t)r.U(1);
    l->parameter_sets_info_present_flag = (uint8_t)r.U(1);
    l->bitstream_restriction_info_present_flag = (uint8_t)r.U(1);
    l->exact_inter_layer_pred_flag = (uint8_t)r.U(1);
    // This condition decides whether a bit is present in the stream at all. If it differed from
    // the one in WriteLayer, every later field would be read from the wrong position.
    if (l->sub_pic_layer_flag || l->iroi_division_info_present_flag)
        l->exact_sample_value_match_flag = (uint8_t)r.U(1);
    l->layer_conversion_flag = (uint8_t)r.U(1);
    l->layer_output_flag = (uint8_t)r.U(1);
    if (l->profile_level_info_present_flag)
        l->layer_level = (uint8_t)r.U(24);
    if (l->bitrate_info_present_flag)
    {
        l->avg_bitrate = (uint16_t)r.U(16);
        l->max_bitrate_layer = (uint16_t)r.U(16);
        l->max_bitrate_layer_representation = (uint16_t)r.U(16);
        l->max_bitrate_calc_window = (uint16_t)r.U(16);
    }
    if (l->frm_rate_info_present_flag)
    {
        l->constant_frm_rate_idc = (uint8_t)r.U(2);
        l->avg_frm_rate = (uint16_t)r.U(16);
    }
    // Either flag brings the size into the stream, so the width and height can be filled while
    // frm_size_info_present_flag is 0.
    if (l->frm_size_info_present_flag || l->iroi_division_info_present_flag)
    {
        l->frm_width_in_mbs_minus1 = r.Ue();
        l->frm_height_in_mbs_minus1 = r.Ue();
    }
    if (l->sub_region_layer_flag)
    {
        l->base_region_layer_id = r.Ue();
        l->dynamic_rect_flag = (uint8_t)r.U(1);
        if (!l->dynamic_rect_flag)
        {
            l->horizontal_offset = (uint16_t)r.U(16);
            l->vertical_offset = (uint16_t)r.U(16);
            l->region_width = (uint16_t)r.U(16);
            l->region_height = (uint16_t)r.U(16);
        }
    }
    if (l->sub_pic_layer_flag)
        l->roi_id = r.Ue();
    if (l->iroi_division_info_present_flag)
    {
        l->iroi_grid_flag = (uint8_t)r.U(1);
        if (l->iroi_grid_flag)
        {
            l->grid_width_in_mbs_minus1 = r.Ue();
            l->grid_height_in_mbs_minus1 = r.Ue();
        }
        else
        {
            // A limit of 0 refuses more than one region, because the entry has room for the
            // position and size of just one.
            l->num_rois_minus1 = r.Ue(0);
            l->first_mb_in_roi = r.Ue();
            l->roi_width_in_mbs_minus1 = r.Ue();
            l->roi_height_in_mbs_minus1 = r.Ue();
        }
    }
    // Stops before the dependency part, which calculates with layer_id; a failed read would have
    // left 0 there.
    if (!r.ok)
        return false;
    if (l->layer_dependency_info_present_flag)
    {
        l->num_directly_dependent_layers = r.Ue(24);
        for (uint32_t j = 0; r.ok && j < l->num_directly_dependent_layers; ++j)
        {
            l->directly_dependent_layer_id_delta_minus1[j] = r.Ue();
            // With layer_id 5 and a coded delta of 1, the layer depends on layer 3. The extra 1 is
            // there because a layer cannot name itself in this list.
            l->dependentLayerId[j] = (uint16_t)(l->layer_id - l->directly_dependent_layer_id_delta_minus1[j] - 1);
        }
    }
    else
    {
        // Without a list of its own, the layer names another one by distance: layer_id 6 with
        // delta 2 means layer 4. A distance larger than layer_id would go below zero and is
        // refused.
        uint16_t delta = r.Ue(23);
        if (!r.ok || delta > l->layer_id)
            return false;
        l->layer_dependency_info_src_layer_id_delta = delta;
        const KemH264ScalabilityLayer* source = nullptr;
        // Searches only the entries parsed so far, this one included, so a delta of 0 finds a
        // match and a layer that is listed later does not. With duplicate ids the first entry
        // wins.
        for (uint32_t k = 0; k <= index && !source; ++k)
            if (table->layers[k]->layer_id == l->layer_id - delta)
                source = table->layers[k];
        if (!source)
            return false;
        if (source != l)
        {
            // The layer has the dependencies of the layer it names.
            l->num_directly_dependent_layers = source->num_directly_dependent_layers;
            // Only the count and the resolved ids are taken over. The coded deltas are relative to
            // the source's own layer_id and would give other layers if applied to this one.
            memcpy(l->dependentLayerId, source->dependentLayerId, sizeof(l->dependentLayerId));
        }
    }
    // The limits 31, 31 and 255 are the last indexes of the three arrays, as each count is stored
    // minus one and the loops include it. Testing r.ok in the loops ends them at the first bad
    // value.
    if (l->parameter_sets_info_present_flag)
    {
        l->num_seq_parameter_set_minus1 = r.Ue(31);
        for (uint32_t j = 0; r.ok && j <= l->num_seq_parameter_set_minus1; ++j)
            l->seq_parameter_set_id_delta[j] = r.Ue();
        l->num_subset_seq_parameter_set_minus1 = r.Ue(31);
        for (uint32_t j = 0; r.ok && j <= l->num_subset_seq_parameter_set_minus1; ++j)
            l->subset_seq_parameter_set_id_delta[j] = r.Ue();
        l->num_pic_parameter_set_minus1 = r.Ue(255);
        for (uint32_t j = 0; r.ok && j <= l->num_pic_parameter_set_minus1; ++j)
            l->pic_parameter_set_id_delta[j] = r.Ue();
    }
    else
        l->parameter_sets_info_src_layer_id_delta = r.Ue();
    if (l->bitstream_restriction_info_present_flag)
    {
        l->motion_vectors_over_pic_boundaries_flag = (uint8_t)r.U(1);
        l->max_bytes_per_pic_denom = r.Ue();
        l->max_bits_per_mb_denom = r.Ue();
        l->log2_max_mv_length_horizontal = r.Ue();
        l->log2_max_mv_length_vertical = r.Ue();
        l->max_num_reorder_frames = r.Ue();
        l->max_dec_frame_buffering = r.Ue();
    }
    if (l->layer_conversion_flag)
    {
        l->conversion_type_idc = r.Ue();
        for (int j = 0; j < 2; ++j)
        {
            l->rewriting_info_flag[j] = (uint8_t)r.U(1);
            if (l->rewriting_info_flag[j])
            {
                l->rewriting_profile_level_idc[j] = (uint16_t)r.U(24);
                l->rewriting_avg_bitrate[j] = (uint16_t)r.U(16);
                l->rewriting_max_bitrate[j] = (uint16_t)r.U(16);
            }
        }
    }
    // Fixed-width reads do not clear ok, so the overrun test is needed to refuse a layer that ends
    // beyond the data.
    return r.ok && !KemH264BitReaderOverrun(r.bs);
}

// Writes one layer in the order ReadLayer expects. It returns false for counts beyond the entry's
// arrays, before they are used as loop bounds, and for a value that could not be coded. Bits
// already written stay in the stream.
bool WriteLayer(Writer& w, const KemH264ScalabilityLayer* l)
{
    w.Ue(l->layer_id);
    w.U(l->priority_id, 6);
    w.U(l->discardable_flag, 1);
    w.U(l->dependency_id, 3);
    w.U(l->quality_id, 4);
    w.U(l->temporal_id, 3);
    w.U(l->sub_pic_layer_flag, 1);
    w.U(l->sub_region_layer_flag, 1);
    w.U(l->iroi_division_info_present_flag, 1);
    w.U(l->profile_level_info_present_flag, 1);
    w.U(l->bitrate_info_present_flag, 1);
    w.U(l->frm_rate_info_present_flag, 1);
    w.U(l->frm_size_info_present_flag, 1);
    w.U(l->layer_dependency_info_present_flag, 1);
    w.U(l->parameter_sets_info_present_flag, 1);
    w.U(l->bitstream_restriction_info_present_flag, 1);
    w.U(l->exact_inter_layer_pred_flag, 1);
    if (l->sub_pic_layer_flag || l->iroi_division_info_present_flag)
        w.U(l->exact_sample_value_match_flag, 1);
    w.U(l->layer_conversion_flag, 1);
    w.U(l->layer_output_flag, 1);
    if (l->profile_level_info_present_flag)
        w.U(l->layer_level, 24); // profile and constraint bytes 0, then the level
    if (l->bitrate_info_present_flag)
    {
        w.U(l->avg_bitrate, 16);
        w.U(l->max_bitrate_layer, 16);
        w.U(l->max_bitrate_layer_representation, 16);
        w.U(l->max_bitrate_calc_window, 16);
    }
    if (l->frm_rate_info_present_flag)
    {
        w.U(l->constant_frm_rate_idc, 2);
        w.U(l->avg_frm_rate, 16);
    }
    if (l->frm_size_info_present_flag || l->iroi_division_info_present_flag)
    {
        w.Ue(l->frm_width_in_mbs_minus1);
        w.Ue(l->frm_height_in_mbs_minus1);
    }
    if (l->sub_region_layer_flag)
    {
        w.Ue(l->base_region_layer_id);
        w.U(l->dynamic_rect_flag, 1);
        if (!l->dynamic_rect_flag)
        {
            w.U(l->horizontal_offset, 16);
            w.U(l->vertical_offset, 16);
            w.U(l->region_width, 16);
            w.U(l->region_height, 16);
        }
    }
    if (l->sub_pic_layer_flag)
        w.Ue(l->roi_id);
    if (l->iroi_division_info_present_flag)
    {
        w.U(l->iroi_grid_flag, 1);
        if (l->iroi_grid_flag)
        {
            w.Ue(l->grid_width_in_mbs_minus1);
            w.Ue(l->grid_height_in_mbs_minus1);
        }
        else
        {
            // Checked by hand because the value is written as a constant 0; another count would
            // otherwise be dropped silently.
            if (l->num_rois_minus1 != 0)
                return false;
            w.Ue(0);
            w.Ue(l->first_mb_in_roi);
            w.Ue(l->roi_width_in_mbs_minus1);
            w.Ue(l->roi_height_in_mbs_minus1);
        }
    }
    if (l->layer_dependency_info_present_flag)
    {
        if (l->num_directly_dependent_layers > 24)
            return false;
        w.Ue(l->num_directly_dependent_layers);
        for (uint32_t j = 0; j < l->num_directly_dependent_layers; ++j)
            w.Ue(l->directly_dependent_layer_id_delta_minus1[j]);
    }
    else
        w.Ue(l->layer_dependency_info_src_layer_id_delta);
    if (l->parameter_sets_info_present_flag)
    {
        if (l->num_seq_parameter_set_minus1 > 31 || l->num_subset_seq_parameter_set_minus1 > 31 ||
            l->num_pic_parameter_set_minus1 > 255)
            return false;
        w.Ue(l->num_seq_parameter_set_minus1);
        for (uint32_t j = 0; j <= l->num_seq_parameter_set_minus1; ++j)
            w.Ue(l->seq_parameter_set_id_delta[j]);
        w.Ue(l->num_subset_seq_parameter_set_minus1);
        for (uint32_t j = 0; j <= l->num_subset_seq_parameter_set_minus1; ++j)
            w.Ue(l->subset_seq_parameter_set_id_delta[j]);
        w.Ue(l->num_pic_parameter_set_minus1);
        for (uint32_t j = 0; j <= l->num_pic_parameter_set_minus1; ++j)
            w.Ue(l->pic_parameter_set_id_delta[j]);
    }
    else
        w.Ue(l->parameter_sets_info_src_layer_id_delta);
    if (l->bitstream_restriction_info_present_flag)
    {
        w.U(l->motion_vectors_over_pic_boundaries_flag, 1);
        w.Ue(l->max_bytes_per_pic_denom);
        w.Ue(l->max_bits_per_mb_denom);
        w.Ue(l->log2_max_mv_length_horizontal);
        w.Ue(l->log2_max_mv_length_vertical);
        w.Ue(l->max_num_reorder_frames);
        w.Ue(l->max_dec_frame_buffering);
    }
    if (l->layer_conversion_flag)
    {
        w.Ue(l->conversion_type_idc);
        for (int j = 0; j < 2; ++j)
        {
            w.U(l->rewriting_info_flag[j], 1);
            if (l->rewriting_info_flag[j])
            {
                w.U(l->rewriting_profile_level_idc[j], 24);
                w.U(l->rewriting_avg_bitrate[j], 16);
                w.U(l->rewriting_max_bitrate[j], 16);
            }
        }
    }
    return w.ok;
}
} // namespace

// Builds a table of default entries. The struct is cleared without freeing anything, so a table
// that already owns entries has to be destructed first. The ids come from the bits of the index:
// entry 10 gets temporal_id 2 and dependency_id 1. With at most 24 entries, dependency_id reaches
// 2 and quality_id stays 0.
KemH264ScalabilityInfo* KemH264ScalabilityInfoConstruct(KemH264ScalabilityInfo* table, uint32_t count,
                                                        KemAllocator* allocator)
{
    if (!table || !allocator || count < 1 || count > KEM_H264_SSEI_MAX_LAYERS)
        return nullptr;
    memset(table, 0, sizeof(*table));
    table->allocator = allocator;
    for (uint32_t i = 0; i < count; ++i)
    {
        KemH264ScalabilityLayer* l = NewLayer(allocator);
        if (!l)
        {
            KemH264ScalabilityInfoDestruct(table);
            return nullptr;
        }
        l->layer_id = (uint16_t)i;
        l->temporal_id = (uint8_t)(i & 7);
        l->dependency_id = (uint8_t)((i >> 3) & 7);
        l->quality_id = (uint8_t)((i >> 6) & 15);
        table->layers[i] = l;
        // Raised after each entry rather than once at the end, so that the destruct call on a
        // failed allocation frees exactly the entries made so far.
        table->numAllocated = (uint16_t)(i + 1);
    }
    table->num_layers_minus1 = (uint16_t)(count - 1);
    return table;
}

// Clears the table, then lets the assignment allocate every entry, since numAllocated is 0. As
// with KemH264ScalabilityInfoConstruct, entries the table held before are not freed. Both pointers
// must be valid.
KemH264ScalabilityInfo* KemH264ScalabilityInfoConstructCopy(KemH264ScalabilityInfo* table,
                                                            const KemH264ScalabilityInfo* source)
{
    memset(table, 0, sizeof(*table));
    table->allocator = source->allocator;
    return KemH264ScalabilityInfoAssign(table, source);
}

// Allocates first and copies afterwards, so a failed allocation leaves the earlier contents of a
// filled table as they were. When the source has fewer layers, the surplus entries stay allocated
// for later growth and num_layers_minus1 hides them.
KemH264ScalabilityInfo* KemH264ScalabilityInfoAssign(KemH264ScalabilityInfo* table,
                                                     const KemH264ScalabilityInfo* source)
{
    uint32_t count = (uint32_t)source->num_layers_minus1 + 1;
    if (count > KEM_H264_SSEI_MAX_LAYERS || !table->allocator)
        return nullptr;
    uint32_t had = table->numAllocated;
    for (uint32_t i = had; i < count; ++i)
    {
        table->layers[i] = NewLayer(table->allocator);
        if (!table->layers[i])
        {
            // Gives back only what this call added. numAllocated has not been raised yet, so it
            // still matches the entries that remain.
            for (uint32_t k = had; k < i; ++k)
            {
                FreeLayer(table->allocator, table->layers[k]);
                table->layers[k] = nullptr;
            }
            if (had == 0)
                KemH264ScalabilityInfoDestruct(table);
            return nullptr;
        }
    }
    if (count > had)
        table->numAllocated = (uint16_t)count;
    CopyTableFields(table, source);
    // A null source entry is skipped, and the destination's entry keeps its contents.
    for (uint32_t i = 0; i < count; ++i)
        if (source->layers[i])
            CopyLayer(table->layers[i], source->layers[i]);
    return table;
}

// Leaves the allocator pointer in place, so the table can be filled again by an assignment or a
// read. A second call finds numAllocated 0 and frees nothing.
void KemH264ScalabilityInfoDestruct(KemH264ScalabilityInfo* table)
{
    if (!table)
        return;
    for (uint32_t i = 0; i < table->numAllocated && i < KEM_H264_SSEI_MAX_LAYERS; ++i)
    {
        FreeLayer(table->allocator, table->layers[i]);
        table->layers[i] = nullptr;
    }
    table->numAllocated = 0;
    table->num_layers_minus1 = 0;
}

// Writes the payload behind one reserved size byte and fixes the size afterwards. The start must
// be byte-aligned, because that byte is later patched directly in the buffer. The result counts
// the size bytes too: a payload of 40 bytes returns 328 bits. A refusal after writing has begun
// returns 0 without moving the stream back, so the caller has to deal with the partial output.
uint32_t KemH264ScalabilityInfoWrite(const KemH264ScalabilityInfo* table, KemH264Bitstream* bs)
{
    if (bs->bitPosition & 7)
        return 0;
    uint32_t count = (uint32_t)table->num_layers_minus1 + 1;
    // Comparing with numAllocated keeps WriteLayer from being handed an entry that was not
    // allocated.
    if (count > KEM_H264_SSEI_MAX_LAYERS || count > table->numAllocated)
        return 0;
    uint32_t startBit = bs->bitPosition;
    uint32_t startByte = bs->bytePosition;
    Writer w{bs};
    w.U(0, 8); // payloadSize, set below
    w.U(table->temporal_id_nesting_flag, 1);
    w.U(table->priority_layer_info_present_flag, 1);
    w.U(table->priority_id_setting_flag, 1);
    w.Ue(table->num_layers_minus1);
    for (uint32_t i = 0; i < count; ++i)
        if (!WriteLayer(w, table->layers[i]))
            return 0;
    if (table->priority_layer_info_present_flag)
    {
        // The limits here and on pr_num_minus1 follow the 3 × 2 arrays that the loops index.
        if (table->pr_num_dIds_minus1 > 2)
            return 0;
        w.Ue(table->pr_num_dIds_minus1);
        for (uint32_t i = 0; i <= table->pr_num_dIds_minus1; ++i)
        {
            if (table->pr_num_minus1[i] > 1)
                return 0;
            w.U(table->pr_dependency_id[i], 3);
            w.Ue(table->pr_num_minus1[i]);
            for (uint32_t j = 0; j <= table->pr_num_minus1[i]; ++j)
            {
                w.Ue(table->pr_id[i][j]);
                w.U(table->pr_profile_level_idc[i][j], 24);
                w.U(table->pr_avg_bitrate[i][j], 16);
                w.U(table->pr_max_bitrate[i][j], 16);
            }
        }
    }
    if (table->priority_id_setting_flag)
    {
        const char* uri = table->priority_id_setting_uri;
        // A result equal to the buffer size means that no terminator was found. Otherwise the loop
        // below runs up to and including n, so the terminator is written as well; the reader needs
        // it to find the end.
        size_t n = strnlen(uri, KEM_H264_SSEI_URI_BYTES);
        if (n == KEM_H264_SSEI_URI_BYTES)
            return 0;
        for (size_t i = 0; i <= n; ++i)
            w.U((uint8_t)uri[i], 8);
    }
    // Padding is added only when the payload ends inside a byte; the size is counted in whole
    // bytes.
    if (bs->bitPosition & 7)
        KemH264BitstreamPutTrailingBits(bs);
    // Has to come before the size is patched and the payload moved, as both work on the buffer
    // directly and rely on everything having been written.
    if (!w.ok || KemH264BitstreamWriteOverflowed(bs))
        return 0;
    uint32_t payloadSize = bs->bytePosition - startByte - 1;
    // The size is coded as one 0xFF for each full 255 and a last byte with the rest. A payload of
    // 600 bytes has extra = 2 and a last byte of 90; one of 255 bytes has extra = 1 and a last
    // byte of 0.
    uint32_t extra = payloadSize / 255;
    if (extra)
    {
        uint32_t end = bs->bytePosition;
        if ((uint64_t)end + extra > bs->capacity)
            return 0;
        // Only one size byte was reserved, so the payload moves up by extra bytes. Source and
        // destination can overlap, which is why this is memmove. The sum in the test above is
        // 64-bit so that it cannot wrap.
        memmove(bs->data + startByte + 1 + extra, bs->data + startByte + 1, end - startByte - 1);
        memset(bs->data + startByte, 0xFF, extra);
        bs->bitPosition += 8 * extra;
        bs->bytePosition = bs->bitPosition >> 3;
        bs->size = bs->bytePosition;
    }
    bs->data[startByte + extra] = (uint8_t)(payloadSize % 255);
    return bs->bitPosition - startBit;
}

// Parses straight into the table, so a refused message can leave it partly overwritten; a caller
// that needs the earlier contents on failure should read into a second table. The bits returned
// include the padding up to the next byte boundary.
uint32_t KemH264ScalabilityInfoRead(KemH264ScalabilityInfo* table, KemH264Bitstream* bs)
{
    if (!table || !table->allocator)
        return 0; // entries come from the table's allocator
    uint32_t start = bs->bitPosition;
    Reader r{bs};
    table->temporal_id_nesting_flag = (uint8_t)r.U(1);
    table->priority_layer_info_present_flag = (uint8_t)r.U(1);
    table->priority_id_setting_flag = (uint8_t)r.U(1);
    uint16_t n = r.Ue(KEM_H264_SSEI_MAX_LAYERS - 1);
    if (!r.ok || KemH264BitReaderOverrun(bs))
        return 0;
    table->num_layers_minus1 = n;
    uint32_t had = table->numAllocated;
    for (uint32_t i = 0; i <= n; ++i)
    {
        // Ends the loop before another entry is allocated once the data is used up, so a short
        // message that announces 24 layers does not allocate them all. num_layers_minus1 then
        // keeps the announced value, which can exceed the entries that exist.
        if (bs->bytePosition >= bs->size)
            return 0;
        // Existing entries are parsed over and only the missing ones allocated: with 3 present and
        // 5 announced, entries 3 and 4 are new.
        if (i >= table->numAllocated)
        {
            table->layers[i] = NewLayer(table->allocator);
            if (!table->layers[i])
            {
                // Frees the entries added by this call and sets both counts back to the earlier
                // allocation. Entries that existed before stay, with whatever has been parsed into
                // them.
                for (uint32_t k = had; k < i; ++k)
                {
                    FreeLayer(table->allocator, table->layers[k]);
                    table->layers[k] = nullptr;
                }
                table->numAllocated = (uint16_t)had;
                table->num_layers_minus1 = had ? (uint16_t)(had - 1) : 0;
                return 0;
            }
            table->numAllocated = (uint16_t)(i + 1);
        }
        if (!ReadLayer(r, table, i))
            return 0;
    }
    if (table->priority_layer_info_present_flag)
    {
        table->pr_num_dIds_minus1 = r.Ue(2);
        for (uint32_t i = 0; r.ok && i <= table->pr_num_dIds_minus1; ++i)
        {
            table->pr_dependency_id[i] = (uint8_t)r.U(3);
            table->pr_num_minus1[i] = r.Ue(1);
            for (uint32_t j = 0; r.ok && j <= table->pr_num_minus1[i]; ++j)
            {
                table->pr_id[i][j] = r.Ue();
                table->pr_profile_level_idc[i][j] = r.U(24);
                table->pr_avg_bitrate[i][j] = (uint16_t)r.U(16);
                table->pr_max_bitrate[i][j] = (uint16_t)r.U(16);
            }
        }
        if (!r.ok)
            return 0;
    }
    if (table->priority_id_setting_flag)
    {
        uint32_t i = 0;
        for (; i < KEM_H264_SSEI_URI_BYTES; ++i)
        {
            table->priority_id_setting_uri[i] = (char)r.U(8);
            if (table->priority_id_setting_uri[i] == 0)
                break;
        }
        // The buffer filled up without a terminator. The last byte is overwritten so that the
        // stored string is still terminated, although the message is refused.
        if (i == KEM_H264_SSEI_URI_BYTES)
        {
            table->priority_id_setting_uri[KEM_H264_SSEI_URI_BYTES - 1] = 0;
            return 0;
        }
    }
    // Skips to the next byte boundary without looking at the bits: from position 13 it skips 3,
    // from position 16 none, thanks to the outer mask.
    KemH264BitReaderSkipBits(bs, (8 - (bs->bitPosition & 7)) & 7);
    if (KemH264BitReaderOverrun(bs))
        return 0;
    return bs->bitPosition - start;
}

// A table that is not null reports at least 1, even after destruction, so the entry returned by
// KemH264ScalabilityInfoGetLayer still has to be tested for null.
uint32_t KemH264ScalabilityInfoGetNumLayers(const KemH264ScalabilityInfo* table)
{
    return table ? (uint32_t)table->num_layers_minus1 + 1 : 0;
}

const KemH264ScalabilityLayer* KemH264ScalabilityInfoGetLayer(const KemH264ScalabilityInfo* table, uint32_t index)
{
    // Both limits are needed: entries kept from a larger table lie beyond num_layers_minus1, and a
    // message that broke off can announce more layers than were allocated.
    if (!table || index > table->num_layers_minus1 || index >= table->numAllocated)
        return nullptr;
    return table->layers[index];
}

uint16_t KemH264ScalabilityLayerGetLayerId(const KemH264ScalabilityLayer* l)
{
    return l ? l->layer_id : 255;
}

uint8_t KemH264ScalabilityLayerGetTemporalId(const KemH264ScalabilityLayer* l)
{
    return l ? l->temporal_id : 255;
}

uint8_t KemH264ScalabilityLayerGetDependencyId(const KemH264ScalabilityLayer* l)
{
    return l ? l->dependency_id : 255;
}

uint8_t KemH264ScalabilityLayerGetQualityId(const KemH264ScalabilityLayer* l)
{
    return l ? l->quality_id : 255;
}

bool KemH264ScalabilityLayerHasFrameRate(const KemH264ScalabilityLayer* l)
{
    return l && l->frm_rate_info_present_flag;
}

// The field counts frames in 256 seconds, so 7680 gives 30.0. A result of 0.0 can also mean that
// no rate was sent; KemH264ScalabilityLayerHasFrameRate tells the two apart.
double KemH264ScalabilityLayerGetFrameRate(const KemH264ScalabilityLayer* l)
{
    return l ? l->avg_frm_rate / 256.0 : 0.0;
}

bool KemH264ScalabilityLayerHasFrameSize(const KemH264ScalabilityLayer* l)
{
    return l && l->frm_size_info_present_flag;
}

// In macroblocks of 16 luma samples: a stored 79 gives 80, or 1280 samples. A zeroed entry gives
// 1, so the result means something only if a size was sent.
uint32_t KemH264ScalabilityLayerGetWidthInMbs(const KemH264ScalabilityLayer* l)
{
    return l ? l->frm_width_in_mbs_minus1 + 1u : 0;
}

uint32_t KemH264ScalabilityLayerGetHeightInMbs(const KemH264ScalabilityLayer* l)
{
    return l ? l->frm_height_in_mbs_minus1 + 1u : 0;
}

// Leaves numLevels at 0, so lookups find nothing until KemH264DqIdTableBuild has run.
KemH264DqIdTable* KemH264DqIdTableInit(KemH264DqIdTable* table)
{
    if (!table)
        return nullptr;
    memset(table, 0, sizeof(*table));
    for (auto& level : table->levels)
    {
        level.listLength = 1;
        level.numDependencyIds = 1;
        level.numQualityIds = 1;
    }
    return table;
}

// Works in two passes: the first marks each DQId in its level's dqIds as a map, the second turns
// every map into a sorted list in the same array. With null info there is one level that holds
// only DQId 0.
void KemH264DqIdTableBuild(KemH264DqIdTable* table, const KemH264ScalabilityInfo* info,
                           const KemH264SeiLayersNotPresent* notPresent)
{
    if (!KemH264DqIdTableInit(table))
        return;
    table->numLevels = 1;
    if (info)
        for (uint32_t i = 0; i <= info->num_layers_minus1; ++i)
        {
            const KemH264ScalabilityLayer* l = KemH264ScalabilityInfoGetLayer(info, i);
            if (!l)
                break;
            uint32_t t = l->temporal_id;
            uint32_t dq = 16u * l->dependency_id + l->quality_id;
            // 127 is the highest DQId the ids allow (16 × 7 + 15) and the last index of the map.
            // An entry beyond it ends the scan, and the layers after it are not listed.
            if (dq > 127 || t > 7)
                break;
            bool skipped = false;
            if (notPresent)
                for (uint32_t k = 0; k < notPresent->numLayers && k < KEM_H264_SEI_MAX_LAYERS; ++k)
                    skipped |= notPresent->layerId[k] == l->layer_id;
            if (skipped)
                continue;
            KemH264DqIdLevel& level = table->levels[t];
            level.dqIds[dq] = 1;
            // Counts are highest value + 1, so layers listed sparsely or out of order keep
            // every level.
            if (t + 1 > table->numLevels)
                table->numLevels = (uint8_t)(t + 1);
            if (l->dependency_id + 1u > level.numDependencyIds)
                level.numDependencyIds = (uint8_t)(l->dependency_id + 1);
            if (l->quality_id + 1u > level.numQualityIds)
                level.numQualityIds = (uint8_t)(l->quality_id + 1);
        }
    for (auto& level : table->levels)
    {
        // DQId 0 takes position 0 in every level, whether or not a layer was marked for it. The
        // list can be built in place because n does not exceed dq, so a write cannot hit a mark
        // that is still to be read. Marks at 16 and 32 become the list 0, 16, 32 with length 3;
        // the memset then removes the leftover marks.
        uint32_t n = 1;
        for (uint32_t dq = 1; dq < 128; ++dq)
            if (level.dqIds[dq])
                level.dqIds[n++] = (uint8_t)dq;
        level.dqIds[0] = 0;
        memset(level.dqIds + n, 0, 128 - n);
        level.listLength = (uint8_t)n;
    }
}

uint32_t KemH264DqIdTableGetListLength(const KemH264DqIdTable* table, uint32_t temporalId)
{
    if (!table || temporalId >= table->numLevels || temporalId >= KEM_H264_DQID_LEVELS)
        return 0;
    return table->levels[temporalId].listLength;
}

uint32_t KemH264DqIdTableGetDqId(const KemH264DqIdTable* table, uint32_t temporalId, uint32_t position)
{
    // The length is 0 for a null table or an unused level, so this one comparison covers those
    // cases as well as the position.
    if (position >= KemH264DqIdTableGetListLength(table, temporalId))
        return 255;
    return table->levels[temporalId].dqIds[position];
}

// In the list 0, 16, 32, DQId 32 is at position 2. A list has at most 128 entries, so 255 cannot
// be a real position.
uint32_t KemH264DqIdTableFindPosition(const KemH264DqIdTable* table, uint32_t temporalId, uint32_t dqId)
{
    uint32_t n = KemH264DqIdTableGetListLength(table, temporalId);
    for (uint32_t i = 0; i < n; ++i)
        if (table->levels[temporalId].dqIds[i] == dqId)
            return i;
    return 255;
}

// Nothing to free, since the levels are stored inside the table itself.
void KemH264DqIdTableDestruct(KemH264DqIdTable*)
{
}
