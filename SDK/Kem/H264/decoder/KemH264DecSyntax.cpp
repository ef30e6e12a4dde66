/*
 * Turns the bits of parameter sets, prefix NAL units and AVC or scalable slice headers into table
 * entries, layer state and a slice header, and refuses syntax the decoder does not support.
 * Parameter sets land in tables indexed by their identifiers; a slice header picks its PPS there
 * and through it the SPS, so both must be parsed before the slice. The two slice readers share one
 * head and one tail and differ in what lies between. The caller fills layer->nal beforehand, and a
 * quality layer also needs the header of its lower layer parsed first.
 */
#include "H264/decoder/KemH264DecSyntax.h"

#include <cstring>

#include "H264/common/KemH264BitReader.h"
#include "H264/decoder/KemH264DecoderConfig.h"
#include "H264/common/KemH264SliceContext.h"
#include "H264/common/KemH264Status.h"
#include "Os/KemLog.h"

namespace
{
#define SYNTAX_LOG(...) KEM_LOG_DEBUG(KemH264DecoderGetLogCategory(), __VA_ARGS__)

// Element readers that remember a refusal of the Exp-Golomb reader or a read past the data;
// the caller checks `ok` once per structure.
struct Syntax
{
    KemH264Bitstream* bs;
    // Goes from true to false and never back, so one check after a group covers every Exp-Golomb
    // read in it.
    bool ok = true;

    // A read past the data does not clear ok here; Good() finds it by asking the stream, so ok
    // alone is not enough after plain bit fields.
    uint32_t U(uint32_t n) { return KemH264BitReaderReadBits(bs, n); }
    uint32_t Ue()
    {
        uint32_t v = 0;
        // The reader returns the code's length in bits, at least 1, so 0 means it refused.
        if (!KemH264BitstreamReadUe32(bs, &v))
            ok = false;
        return v;
    }
    // ue(v) that must not exceed max.
    uint32_t UeMax(uint32_t max)
    {
        // An out-of-range value is replaced by 0 as well as flagged, so casts and shifts done
        // before the caller's check stay in range: ReadPredWeightTable shifts by the result.
        uint32_t v = Ue();
        if (v > max)
        {
            ok = false;
            v = 0;
        }
        return v;
    }
    int32_t Se()
    {
        int32_t v = 0;
        if (!KemH264BitstreamReadSe32(bs, &v))
            ok = false;
        return v;
    }
    int32_t SeRange(int32_t min, int32_t max)
    {
        int32_t v = Se();
        if (v < min || v > max)
        {
            ok = false;
            v = 0;
        }
        return v;
    }
    bool Good() const { return ok && !KemH264BitReaderOverrun(bs); }
};

uint32_t Refuse(uint32_t status, const char* what)
{
    SYNTAX_LOG("%s: %s", KemH264StatusToString(status), what);
    return status;
}

// ref_pic_list_modification() for list 0.
bool ReadListModification(Syntax& s, KemH264LayerSyntax* layer)
{
    layer->ref_pic_list_modification_flag_l0 = (uint8_t)s.U(1);
    layer->modificationCount = 0;
    if (!layer->ref_pic_list_modification_flag_l0)
        return s.Good();
    for (;;)
    {
        uint32_t idc = s.Ue();
        // Values 0 to 2 are followed by one operand and 3 ends the list. Checking Good() on every
        // pass stops at the end of the data and also catches a failed operand from the pass
        // before.
        if (!s.Good() || idc > 3)
            return false;
        if (idc == 3)
            return true;
        // Tested after the end code and before an entry is taken, so a full list of 16 followed by
        // 3 is accepted and a seventeenth entry is refused.
        if (layer->modificationCount >= KemH264MaxRefListEntries)
            return false;
        KemH264RefListModification& m = layer->modifications[layer->modificationCount++];
        m.idc = (uint8_t)idc;
        m.value = s.Ue();
    }
}

// pred_weight_table() for list 0 into weights; ranges of clause 7.4.3.2.
bool ReadPredWeightTable(Syntax& s, uint32_t refCount, KemH264WeightTable* w)
{
    memset(w, 0, sizeof *w);
    w->lumaLog2Denominator = (uint16_t)s.UeMax(7);
    w->chromaLog2Denominator = (uint16_t)s.UeMax(7);
    // Every entry first gets the neutral weight, 1 shifted by the denominator, with offset 0 from
    // the memset; a denominator of 5 gives 32. A reference whose flag is 0 keeps it, and so do the
    // entries beyond refCount.
    for (uint32_t i = 0; i < KemH264MaxRefListEntries; ++i)
    {
        w->lumaWeight[i] = (int16_t)(1 << w->lumaLog2Denominator);
        w->chromaWeight[i][0] = w->chromaWeight[i][1] = (int16_t)(1 << w->chromaLog2Denominator);
    }
    for (uint32_t i = 0; i < refCount && s.Good(); ++i)
    {
        if (s.U(1))
        {
            w->lumaWeight[i] = (int16_t)s.SeRange(-128, 127);
            w->lumaOffset[i] = (int16_t)s.SeRange(-128, 127);
        }
        if (s.U(1))
        {
            for (int j = 0; j < 2; ++j)
            {
                w->chromaWeight[i][j] = (int16_t)s.SeRange(-128, 127);
                w->chromaOffset[i][j] = (int16_t)s.SeRange(-128, 127);
            }
        }
    }
    return s.Good();
}

// dec_ref_pic_marking().
bool ReadMarking(Syntax& s, KemH264LayerSyntax* layer, bool idr)
{
    // Reset up front because the layer is reused from slice to slice, and the IDR and the non-IDR
    // branch each read only part of these fields.
    layer->markingCount = 0;
    layer->no_output_of_prior_pics_flag = 0;
    layer->long_term_reference_flag = 0;
    layer->adaptive_ref_pic_marking_mode_flag = 0;
    if (idr)
    {
        layer->no_output_of_prior_pics_flag = (uint8_t)s.U(1);
        layer->long_term_reference_flag = (uint8_t)s.U(1);
        return s.Good();
    }
    layer->adaptive_ref_pic_marking_mode_flag = (uint8_t)s.U(1);
    if (!layer->adaptive_ref_pic_marking_mode_flag)
        return s.Good();
    for (;;)
    {
        uint32_t op = s.Ue();
        if (!s.Good() || op > 6)
            return false;
        if (op == 0)
            return true;
        if (layer->markingCount >= KemH264MaxRefListEntries)
            return false;
        KemH264MarkingOperation& m = layer->marking[layer->markingCount++];
        memset(&m, 0, sizeof m);
        m.operation = (uint8_t)op;
        // Operands by operation: 1 reads the difference, 2 the long-term picture number, 3 the
        // difference and then the frame index, 4 the index limit, 5 nothing, 6 the frame index.
        // The order of the tests matters for 3, which sends two values.
        if (op == 1 || op == 3)
            m.difference_of_pic_nums_minus1 = s.Ue();
        if (op == 2)
            m.long_term_pic_num = s.Ue();
        if (op == 3 || op == 6)
            m.long_term_frame_idx = s.Ue();
        if (op == 4)
            m.max_long_term_frame_idx_plus1 = s.Ue();
    }
}

// dec_ref_base_pic_marking().
bool ReadBaseMarking(Syntax& s, KemH264LayerSyntax* layer)
{
    layer->baseMarkingCount = 0;
    layer->adaptive_ref_base_pic_marking_mode_flag = (uint8_t)s.U(1);
    if (!layer->adaptive_ref_base_pic_marking_mode_flag)
        return s.Good();
    for (;;)
    {
        uint32_t op = s.Ue();
        if (!s.Good() || op > 2)
            return false;
        if (op == 0)
            return true;
        if (layer->baseMarkingCount >= KemH264MaxRefListEntries)
            return false;
        KemH264MarkingOperation& m = layer->baseMarking[layer->baseMarkingCount++];
        memset(&m, 0, sizeof m);
        m.operation = (uint8_t)op;
        if (op == 1)
            m.difference_of_pic_nums_minus1 = s.Ue();
        else
            m.long_term_pic_num = s.Ue();
    }
}

enum class HeaderKind
{
    Avc,
    Svc
};

// The parts both slice headers share up to redundant_pic_cnt, with the parameter-set choice
// and the change detection. Returns 0, 17 or a refusal.
uint32_t ReadHeaderStart(Syntax& s, HeaderKind kind, const KemH264Sps* spsTable, const KemH264DecPps* ppsTable,
                         KemH264LayerSyntax* layer, KemH264DecSliceHeader* h, bool* changed)
{
    uint32_t first = s.Ue();
    uint32_t type = s.Ue();
    if (!s.Good())
        return Refuse(KEM_H264_STATUS_INVALID_SLICE_HEADER, "first_mb_in_slice or slice_type");
    // Types 5 to 9 mean the same as 0 to 4. Scalable types then move up by 10, so a coded 7
    // becomes 2 in an AVC header and 12 in a scalable one, and both kinds fit one field.
    if (type > 4)
        type -= 5;
    if (kind == HeaderKind::Svc)
        type += 10;
    bool supported = kind == HeaderKind::Avc ? (type == KemH264SliceTypeP || type == KemH264SliceTypeI)
                                             : (type == KemH264SliceTypeEP || type == KemH264SliceTypeEI);
    if (!supported || type > 255)
    {
        SYNTAX_LOG("%s: %u", KemH264StatusToString(KEM_H264_STATUS_UNSUPPORTED_SLICE_TYPE), type);
        return KEM_H264_STATUS_UNSUPPORTED_SLICE_TYPE;
    }
    h->slice_type = (uint8_t)type;

    uint32_t ppsId = s.Ue();
    // The order of the tests counts: the bound comes before the table access, and reserved is set
    // only once KemGetPpsRbsp has accepted the whole set.
    if (!s.Good() || ppsId >= KemH264PpsTableSize || !ppsTable[ppsId].reserved)
        return Refuse(KEM_H264_STATUS_INVALID_PPS_ID, "no such picture parameter set");
    const KemH264DecPps* pps = &ppsTable[ppsId];
    uint32_t spsId = pps->seq_parameter_set_id & 31;
    const KemH264Sps* sps = &spsTable[spsId];
    // A table entry with profile_idc 0 counts as empty. KemGetPpsRbsp does not look at the SPS
    // table, so the link between the two sets is first resolved here, at the slice.
    if (sps->profile_idc == 0)
        return Refuse(KEM_H264_STATUS_INVALID_SPS_ID, "no such sequence parameter set");
    h->pic_parameter_set_id = (uint8_t)ppsId;
    if (kind == HeaderKind::Avc)
    {
        if (sps->profile_idc != 66 || sps->level_idc > 50)
            SYNTAX_LOG("Not fully supported profile_idc (%u) or level_idc (%u), decoding might have problems",
                       sps->profile_idc, sps->level_idc);
    }
    else if (sps->profile_idc != 83 || sps->level_idc > 50)
    {
        SYNTAX_LOG("Unsupported profile_idc (%u) or level_idc (%u)", sps->profile_idc, sps->level_idc);
        return KEM_H264_STATUS_UNSUPPORTED_SPS;
    }

    // The SPS reader keeps these as read: outside the standard's ranges they would make the
    // picture order count fields wider than any read.
    if (sps->pic_order_cnt_type > 2 || sps->log2_max_pic_order_cnt_lsb_minus4 > 12)
        return Refuse(KEM_H264_STATUS_INVALID_SLICE_HEADER, "picture order count type or size");

    uint32_t width = sps->pic_width_in_mbs_minus1 + 1u;
    uint32_t height = sps->pic_height_in_map_units_minus1 + 1u;
    // A picture of 40 by 30 macroblocks has 1200 of them, so 1199 is the last valid
    // first_mb_in_slice. With first below the product, mbsAvailable is at least 1.
    if (first >= width * height)
        return Refuse(KEM_H264_STATUS_INVALID_SLICE_HEADER, "first_mb_in_slice outside the picture");
    h->first_mb_in_slice = (uint16_t)first;
    h->mbsAvailable = width * height - first;

    // The pointer alone cannot tell a new SPS from the old one, because a set resent under the
    // same identifier is parsed into the same table slot. The layer's own copies of the size,
    // reference count and frame number width are compared too.
    uint8_t fromSubset = kind == HeaderKind::Svc;
    *changed = layer->sps != sps || layer->spsFromSubsetTable != fromSubset || layer->spsId != spsId ||
               layer->maxNumRefFrames != sps->max_num_ref_frames ||
               layer->log2MaxFrameNumMinus4 != sps->log2_max_frame_num_minus4 || layer->widthInMbs != width ||
               layer->heightInMbs != height;
    if (*changed)
    {
        layer->sps = sps;
        layer->spsId = (uint8_t)spsId;
        layer->spsFromSubsetTable = fromSubset;
        layer->maxNumRefFrames = sps->max_num_ref_frames;
        layer->log2MaxFrameNumMinus4 = sps->log2_max_frame_num_minus4;
        layer->widthInMbs = (uint16_t)width;
        layer->heightInMbs = (uint16_t)height;
    }
    layer->pps = pps;

    h->frame_num = (uint16_t)s.U(sps->log2_max_frame_num_minus4 + 4u);
    // AVC signals IDR by nal_unit_type 5, the scalable extension by a flag in its NAL header. The
    // AVC result is stored in nal.idr_flag, where the marking step looks for it.
    bool idr = kind == HeaderKind::Avc ? layer->nal.nal_unit_type == 5 : layer->nal.idr_flag != 0;
    if (kind == HeaderKind::Avc)
        layer->nal.idr_flag = idr;
    if (idr)
        layer->idr_pic_id = (uint16_t)s.UeMax(65535);
    // Cleared first since the type decides what is sent: type 0 sends the lsb, type 1 the deltas
    // unless the SPS fixes them at zero, type 2 nothing.
    layer->pic_order_cnt_lsb = 0;
    layer->delta_pic_order_cnt_bottom = 0;
    layer->delta_pic_order_cnt[0] = layer->delta_pic_order_cnt[1] = 0;
    if (sps->pic_order_cnt_type == 0)
    {
        // The check on the SPS above limits this width to 12 + 4 = 16 bits.
        layer->pic_order_cnt_lsb = s.U(sps->log2_max_pic_order_cnt_lsb_minus4 + 4u);
        if (pps->bottom_field_pic_order_in_frame_present_flag)
            layer->delta_pic_order_cnt_bottom = s.Se();
    }
    else if (sps->pic_order_cnt_type == 1 && !sps->delta_pic_order_always_zero_flag)
    {
        layer->delta_pic_order_cnt[0] = s.Se();
        if (pps->bottom_field_pic_order_in_frame_present_flag)
            layer->delta_pic_order_cnt[1] = s.Se();
    }
    if (pps->redundant_pic_cnt_present_flag)
        s.Ue();
    if (!s.Good())
        return Refuse(KEM_H264_STATUS_INVALID_SLICE_HEADER, "picture order count");
    return 0;
}

// num_ref_idx_active_override_flag and the count, defaulting to the PPS's.
bool ReadRefCount(Syntax& s, const KemH264DecPps* pps, KemH264DecSliceHeader* h)
{
    h->num_ref_idx_active_override_flag = (uint8_t)s.U(1);
    // The coded number is one less than the count, so 15 is the largest that fits 16 entries. The
    // default is checked as well, because KemGetPpsRbsp accepts up to 31.
    uint32_t count = pps->num_ref_idx_l0_default_active_minus1;
    if (h->num_ref_idx_active_override_flag)
        count = s.Ue();
    // The reference lists and weight tables hold 16 entries (frames allow 16 references).
    if (!s.Good() || count >= KemH264MaxRefListEntries)
        return false;
    h->num_ref_idx_l0_active_minus1 = (uint8_t)count;
    return true;
}

// cabac_init_idc, slice_qp_delta and the deblocking fields.
// A scalable slice may also ask for slice edges filtered in a second stage (idc 3); the chroma
// variants 4 to 6 are not decoded here and are refused.
uint32_t ReadHeaderEnd(Syntax& s, const KemH264DecPps* pps, KemH264LayerSyntax* layer, KemH264SliceContext* context,
                       KemH264DecSliceHeader* h, bool intra, bool scalable)
{
    // Sent only for CABAC inter slices; otherwise the field keeps the 0 from the memset in the
    // caller.
    if (pps->entropy_coding_mode_flag && !intra)
        h->cabac_init_idc = (uint8_t)s.UeMax(2);
    int32_t delta = s.Se();
    if (!s.Good() || delta < -128 || delta > 127)
        return Refuse(KEM_H264_STATUS_INVALID_SLICE_HEADER, "cabac_init_idc or slice_qp_delta");
    h->slice_qp_delta = (int8_t)delta;
    uint8_t qp = (uint8_t)(26 + pps->pic_init_qp_minus26 + delta);
    if (qp > 51)
    {
        SYNTAX_LOG("Invalid slice_qp_delta (%d) resulting in invalid QP value of %u", delta, qp);
        return KEM_H264_STATUS_INVALID_QP;
    }
    h->sliceQp = qp;
    layer->sliceQp = qp;
    if (context)
    {
        context->sliceQp = qp;
        context->sliceQpDelta = delta;
    }
    if (pps->deblocking_filter_control_present_flag)
    {
        h->disable_deblocking_filter_idc = (uint8_t)s.UeMax(scalable ? 3 : 2);
        // The offsets are sent halved, so a coded -6 to 6 becomes -12 to 12. With idc 1 the filter
        // is off and no offsets are sent; both stay 0.
        if (h->disable_deblocking_filter_idc != 1)
        {
            h->FilterOffsetA = (int8_t)(2 * s.SeRange(-6, 6));
            h->FilterOffsetB = (int8_t)(2 * s.SeRange(-6, 6));
        }
    }
    if (!s.Good())
        return Refuse(KEM_H264_STATUS_INVALID_SLICE_HEADER, "deblocking filter fields");
    return 0;
}

// A skipped slice (slice_skip_flag) ends with its header: no slice data follows.
uint32_t Finish(Syntax& s, KemH264SliceContext* context, const KemH264LayerSyntax* layer, uint32_t start,
                uint32_t* bits, bool changed, bool skipped = false)
{
    if (!skipped && !KemH264BitReaderMoreRbspData(s.bs))
    {
        SYNTAX_LOG("Invalid bitstream: no more bits to read after the slice header");
        return KEM_H264_STATUS_INVALID_BITSTREAM;
    }
    // The context gets its weights only once the header has been accepted, so a refusal before
    // this point leaves its weights as they were.
    if (context)
        context->weights = layer->weights;
    *bits = s.bs->bitPosition - start;
    // SPS_CHANGED is the one non-zero status that comes with a complete header and a valid bit
    // count; with a refusal *bits stays 0.
    return changed ? (uint32_t)KEM_H264_STATUS_SPS_CHANGED : 0u;
}
} // namespace

// Returns the bits consumed, at least 1, or 0 when the set was refused, or -1 when no usable
// identifier could be read, in which case *entry is not touched.
int32_t KemGetSpsRbspToTheList(KemH264Bitstream* bs, KemH264Sps* table, uint32_t* entry, bool subset)
{
    // Look the identifier up without consuming it: a bad one must not clear an entry.
    KemH264Bitstream peek = *bs;
    // The identifier follows three fixed bytes: profile, constraint flags and level. peek is a
    // copy of the stream state, so skipping in it does not move bs.
    KemH264BitReaderSkipBits(&peek, 24);
    uint32_t id = 0;
    if (!KemH264BitstreamReadUe32(&peek, &id) || KemH264BitReaderOverrun(&peek) || id >= KemH264SpsTableSize)
    {
        SYNTAX_LOG("Invalid SPS ID");
        return -1;
    }
    *entry = id;
    uint32_t start = bs->bitPosition;
    uint32_t bitsRead = 0;
    uint32_t result = KemH264ParseSps(bs, &table[id], subset, &bitsRead);
    if (result != KEM_H264_SPS_OK)
    {
        SYNTAX_LOG("%s", KemH264SpsStatusToString(result));
        return 0;
    }
    uint32_t consumed = bs->bitPosition - start;
    return (int32_t)(consumed ? consumed : 1);
}

uint32_t KemGetPpsRbsp(KemH264Bitstream* bs, KemH264DecPps* table, uint32_t* entry)
{
    Syntax s{bs};
    uint32_t start = bs->bitPosition;
    *entry = KemH264PpsTableSize;
    // Until the identifier is known *entry holds the table size, an index no entry has, so a
    // caller can tell a bad identifier from a refused set.
    uint32_t id = s.Ue();
    if (!s.Good() || id >= KemH264PpsTableSize)
    {
        SYNTAX_LOG("Invalid PPS ID");
        return 0;
    }
    *entry = id;
    KemH264DecPps* pps = &table[id];
    // Clears the old set before the new one is read, so a slice cannot use a mix of both. Every
    // refusal below clears the slot again, and with reserved at 0 ReadHeaderStart treats it as
    // absent.
    memset(pps, 0, sizeof *pps);
    pps->pic_parameter_set_id = (uint8_t)id;
    uint32_t spsId = s.Ue();
    if (!s.Good() || spsId >= KemH264SpsTableSize)
    {
        SYNTAX_LOG("Invalid SPS ID");
        memset(pps, 0, sizeof *pps);
        return 0;
    }
    pps->seq_parameter_set_id = (uint8_t)spsId;
    pps->entropy_coding_mode_flag = (uint8_t)s.U(1);
    pps->bottom_field_pic_order_in_frame_present_flag = (uint8_t)s.U(1);
    uint32_t groups = s.Ue();
    // The value 0 stands for one slice group. With more groups their map syntax would follow,
    // which is not read here, so every later field would be misplaced.
    if (!s.Good() || groups != 0)
    {
        SYNTAX_LOG("Unsupported number of slice groups");
        memset(pps, 0, sizeof *pps);
        return 0;
    }
    uint32_t l0 = s.Ue();
    uint32_t l1 = s.Ue();
    if (!s.Good() || l0 > 31 || l1 > 31)
    {
        SYNTAX_LOG("Invalid default number of reference indices (%u, %u)", l0, l1);
        memset(pps, 0, sizeof *pps);
        return 0;
    }
    pps->num_ref_idx_l0_default_active_minus1 = (uint8_t)l0;
    pps->num_ref_idx_l1_default_active_minus1 = (uint8_t)l1;
    pps->weighted_pred_flag = (uint8_t)s.U(1);
    pps->weighted_bipred_idc = (uint8_t)s.U(2);
    pps->pic_init_qp_minus26 = (int8_t)s.SeRange(-128, 127);
    s.Se(); // pic_init_qs_minus26
    int32_t offset = s.Se();
    // Out-of-range offsets are clamped, not refused: a coded 20 is used as 12. The second offset
    // takes the first one's value until the optional tail below supplies its own.
    offset = offset < -12 ? -12 : (offset > 12 ? 12 : offset);
    pps->chroma_qp_index_offset = (int8_t)offset;
    pps->second_chroma_qp_index_offset = (int8_t)offset;
    pps->deblocking_filter_control_present_flag = (uint8_t)s.U(1);
    pps->constrained_intra_pred_flag = (uint8_t)s.U(1);
    pps->redundant_pic_cnt_present_flag = (uint8_t)s.U(1);
    // These fields are sent as a group at the very end or not at all, so only data left before the
    // trailing bits shows that they are there.
    if (s.Good() && KemH264BitReaderMoreRbspData(bs))
    {
        pps->transform_8x8_mode_flag = (uint8_t)s.U(1);
        pps->pic_scaling_matrix_present_flag = (uint8_t)s.U(1);
        if (pps->pic_scaling_matrix_present_flag)
        {
            SYNTAX_LOG("Scaling matix not supported");
            memset(pps, 0, sizeof *pps);
            return 0;
        }
        int32_t second = s.Se();
        second = second < -12 ? -12 : (second > 12 ? 12 : second);
        pps->second_chroma_qp_index_offset = (int8_t)second;
    }
    // Collects the failures of all reads since the reference counts, which were not refused one by
    // one.
    if (!s.Good())
    {
        SYNTAX_LOG("Invalid bitstream");
        memset(pps, 0, sizeof *pps);
        return 0;
    }
    KemH264BitstreamSkipTrailingBits(bs);
    // The reserved byte marks an entry that holds a parameter set.
    pps->reserved = 1;
    uint32_t consumed = bs->bitPosition - start;
    return consumed > (uint32_t)0 ? consumed : 1;
}

uint32_t KemGetPrefixNalUnitRbsp(KemH264Bitstream* bs, KemH264LayerSyntax* layer)
{
    Syntax s{bs};
    // KemGetSliceHeaderAvc does not touch these two, so what the prefix stores lasts through the
    // base layer's slice header and can be inherited by a quality layer above.
    layer->store_ref_base_pic_flag = 0;
    layer->baseMarkingCount = 0;
    if (layer->nal.nal_ref_idc != 0)
    {
        layer->store_ref_base_pic_flag = (uint8_t)s.U(1);
        // ReadBaseMarking consumes bits, so it must stay last in the condition: it runs only when
        // one of the flags asks for it and the picture is not IDR.
        if ((layer->nal.use_ref_base_pic_flag || layer->store_ref_base_pic_flag) && !layer->nal.idr_flag &&
            !ReadBaseMarking(s, layer))
            return Refuse(KEM_H264_STATUS_INVALID_SLICE_HEADER, "dec_ref_base_pic_marking");
        if (s.U(1))
        {
            SYNTAX_LOG("Decoding of prefix_nal_unit_additional_extension_flag is not supported");
            return KEM_H264_STATUS_PREFIX_EXTENSION_UNSUPPORTED;
        }
    }
    if (!s.Good())
        return Refuse(KEM_H264_STATUS_INVALID_SLICE_HEADER, "prefix NAL unit");
    return 0;
}

uint32_t KemGetSliceHeaderAvc(KemH264Bitstream* bs, const KemH264Sps* spsTable, const KemH264DecPps* ppsTable,
                              KemH264LayerSyntax* layer, KemH264SliceContext* context, KemH264DecSliceHeader* h,
                              uint32_t* bits)
{
    memset(h, 0, sizeof *h);
    *bits = 0;
    Syntax s{bs};
    uint32_t start = bs->bitPosition;
    bool changed = false;
    uint32_t status = ReadHeaderStart(s, HeaderKind::Avc, spsTable, ppsTable, layer, h, &changed);
    if (status)
        return status;
    const KemH264DecPps* pps = layer->pps;
    bool intra = h->slice_type == KemH264SliceTypeI;
    layer->modificationCount = 0;
    layer->ref_pic_list_modification_flag_l0 = 0;
    if (!intra)
    {
        if (!ReadRefCount(s, pps, h))
            return Refuse(KEM_H264_STATUS_INVALID_SLICE_HEADER, "num_ref_idx_l0_active_minus1");
        if (!ReadListModification(s, layer))
            return Refuse(KEM_H264_STATUS_INVALID_SLICE_HEADER, "ref_pic_list_modification");
    }
    h->scan_idx_start = 0;
    h->scan_idx_end = 15;
    memset(&layer->weights, 0, sizeof layer->weights);
    // The count from ReadRefCount must be known by now, as it sets how many entries the table has.
    // Without weighted prediction the weights stay all zero.
    if (!intra && pps->weighted_pred_flag && !ReadPredWeightTable(s, h->num_ref_idx_l0_active_minus1 + 1u, &layer->weights))
        return Refuse(KEM_H264_STATUS_INVALID_SLICE_HEADER, "pred_weight_table");
    if (layer->nal.nal_ref_idc != 0 && !ReadMarking(s, layer, layer->nal.idr_flag != 0))
        return Refuse(KEM_H264_STATUS_INVALID_SLICE_HEADER, "dec_ref_pic_marking");
    status = ReadHeaderEnd(s, pps, layer, context, h, intra, false);
    if (status)
        return status;
    return Finish(s, context, layer, start, bits, changed);
}

uint32_t KemGetSliceHeaderSvc(KemH264Bitstream* bs, const KemH264Sps* subsetSpsTable, const KemH264DecPps* ppsTable,
                              KemH264LayerSyntax* layer, KemH264SliceContext* context, KemH264DecSliceHeader* h,
                              uint32_t* bits)
{
    memset(h, 0, sizeof *h);
    *bits = 0;
    Syntax s{bs};
    uint32_t start = bs->bitPosition;
    bool changed = false;
    uint32_t status = ReadHeaderStart(s, HeaderKind::Svc, subsetSpsTable, ppsTable, layer, h, &changed);
    if (status)
        return status;
    const KemH264DecPps* pps = layer->pps;
    const KemH264Sps* sps = layer->sps;
    const KemH264NalHeader& nal = layer->nal;
    bool intra = h->slice_type == KemH264SliceTypeEI;
    h->scan_idx_start = 0;
    h->scan_idx_end = 15;
    // The reference count is read only at quality_id 0. The layers above take the PPS default,
    // which can be up to 31 and so needs its own bound check.
    if (nal.quality_id == 0 && !intra)
    {
        if (!ReadRefCount(s, pps, h))
            return Refuse(KEM_H264_STATUS_INVALID_SLICE_HEADER, "num_ref_idx_l0_active_minus1");
    }
    else if (!intra)
    {
        h->num_ref_idx_l0_active_minus1 = pps->num_ref_idx_l0_default_active_minus1;
        if (h->num_ref_idx_l0_active_minus1 >= KemH264MaxRefListEntries)
            return Refuse(KEM_H264_STATUS_INVALID_SLICE_HEADER, "num_ref_idx_l0_active_minus1");
    }
    layer->store_ref_base_pic_flag = 0;
    if (nal.quality_id > 0)
    {
        // Quality layers inherit these from the layer below: they are not sent.
        if (layer->lower)
        {
            // The lower layer's header must be parsed before this one, or the lists and weights of
            // an older slice are copied. The arrays are copied whole, whatever their counts.
            const KemH264LayerSyntax* lo = layer->lower;
            layer->ref_pic_list_modification_flag_l0 = lo->ref_pic_list_modification_flag_l0;
            layer->modificationCount = lo->modificationCount;
            memcpy(layer->modifications, lo->modifications, sizeof layer->modifications);
            layer->no_output_of_prior_pics_flag = lo->no_output_of_prior_pics_flag;
            layer->long_term_reference_flag = lo->long_term_reference_flag;
            layer->adaptive_ref_pic_marking_mode_flag = lo->adaptive_ref_pic_marking_mode_flag;
            layer->markingCount = lo->markingCount;
            memcpy(layer->marking, lo->marking, sizeof layer->marking);
            layer->store_ref_base_pic_flag = lo->store_ref_base_pic_flag;
            layer->adaptive_ref_base_pic_marking_mode_flag = lo->adaptive_ref_base_pic_marking_mode_flag;
            layer->baseMarkingCount = lo->baseMarkingCount;
            memcpy(layer->baseMarking, lo->baseMarking, sizeof layer->baseMarking);
            layer->weights = lo->weights;
        }
    }
    else
    {
        layer->modificationCount = 0;
        layer->ref_pic_list_modification_flag_l0 = 0;
        if (!intra && !ReadListModification(s, layer))
            return Refuse(KEM_H264_STATUS_INVALID_SLICE_HEADER, "ref_pic_list_modification");
        memset(&layer->weights, 0, sizeof layer->weights);
        if (!intra && pps->weighted_pred_flag)
        {
            // The flag is sent only where inter-layer prediction is allowed; otherwise 0 is
            // assumed and the slice brings its own table. With the flag set, the lower layer's
            // weights are taken, or zeros when there is no lower layer.
            h->base_pred_weight_table_flag = nal.no_inter_layer_pred_flag ? 0 : (uint8_t)s.U(1);
            if (!h->base_pred_weight_table_flag)
            {
                if (!ReadPredWeightTable(s, h->num_ref_idx_l0_active_minus1 + 1u, &layer->weights))
                    return Refuse(KEM_H264_STATUS_INVALID_SLICE_HEADER, "pred_weight_table");
            }
            else if (layer->lower)
            {
                layer->weights = layer->lower->weights;
            }
        }
        if (nal.nal_ref_idc != 0)
        {
            if (!ReadMarking(s, layer, nal.idr_flag != 0))
                return Refuse(KEM_H264_STATUS_INVALID_SLICE_HEADER, "dec_ref_pic_marking");
            // An SPS that restricts slice headers promises that these fields are not sent; reading
            // them anyway would shift everything after.
            if (!sps->slice_header_restriction_flag)
            {
                layer->store_ref_base_pic_flag = (uint8_t)s.U(1);
                if ((nal.use_ref_base_pic_flag || layer->store_ref_base_pic_flag) && !nal.idr_flag &&
                    !ReadBaseMarking(s, layer))
                    return Refuse(KEM_H264_STATUS_INVALID_SLICE_HEADER, "dec_ref_base_pic_marking");
            }
        }
    }
    status = ReadHeaderEnd(s, pps, layer, context, h, intra, true);
    if (status)
        return status;

    // Dependency 1 with quality 2 gives 18. With the 3-bit and 4-bit identifiers of the NAL header
    // the largest result is 127, which is also the limit for ref_layer_dq_id below.
    layer->dqId = (uint8_t)(16 * nal.dependency_id + nal.quality_id);
    // Everything inter-layer prediction would set is first given its value for a slice without it,
    // since the layer still holds the fields of the previous slice.
    layer->ref_layer_dq_id = 0;
    layer->disable_inter_layer_deblocking_filter_idc = 0;
    layer->interLayerFilterOffsetA = layer->interLayerFilterOffsetB = 0;
    layer->constrained_intra_resampling_flag = 0;
    layer->tcoeff_level_prediction_flag = 0;
    h->default_base_mode_flag = 0;
    h->adaptive_motion_prediction_flag = 0;
    h->default_motion_prediction_flag = 0;
    h->default_residual_prediction_flag = 0;
    if (!nal.no_inter_layer_pred_flag)
    {
        // Without inter-layer prediction no macroblock carries motion_prediction_flag_l0; with it
        // the flag is adaptive unless the slice header says otherwise.
        h->adaptive_motion_prediction_flag = 1;
        if (nal.quality_id > 0)
        {
            // Refers to the quality layer directly below in the same dependency layer: 18 refers
            // to 17. quality_id is above 0 here, so the subtraction cannot step into another
            // dependency layer.
            layer->ref_layer_dq_id = (uint8_t)(layer->dqId - 1);
        }
        else
        {
            layer->ref_layer_dq_id = (uint8_t)s.UeMax(127);
            if (sps->inter_layer_deblocking_filter_control_present_flag)
            {
                layer->disable_inter_layer_deblocking_filter_idc = (uint8_t)s.UeMax(6);
                if (layer->disable_inter_layer_deblocking_filter_idc != 1)
                {
                    layer->interLayerFilterOffsetA = (int8_t)(2 * s.SeRange(-6, 6));
                    layer->interLayerFilterOffsetB = (int8_t)(2 * s.SeRange(-6, 6));
                }
            }
            layer->constrained_intra_resampling_flag = (uint8_t)s.U(1);
            // With value 2 the slice header itself would carry the geometry of the scaled
            // reference layer, which is not parsed here. In the other cases the SPS values are
            // copied.
            if (sps->extended_spatial_scalability_idc == 2)
            {
                SYNTAX_LOG("%s", KemH264StatusToString(KEM_H264_STATUS_UNSUPPORTED_SPATIAL_SCALABILITY));
                return KEM_H264_STATUS_UNSUPPORTED_SPATIAL_SCALABILITY;
            }
            h->ref_layer_chroma_phase_x_plus1_flag = sps->seq_ref_layer_chroma_phase_x_plus1_flag;
            h->ref_layer_chroma_phase_y_plus1 = sps->seq_ref_layer_chroma_phase_y_plus1;
            h->scaled_ref_layer_left_offset = sps->seq_scaled_ref_layer_left_offset;
            h->scaled_ref_layer_top_offset = sps->seq_scaled_ref_layer_top_offset;
            h->scaled_ref_layer_right_offset = sps->seq_scaled_ref_layer_right_offset;
            h->scaled_ref_layer_bottom_offset = sps->seq_scaled_ref_layer_bottom_offset;
        }
        h->slice_skip_flag = (uint8_t)s.U(1);
        if (h->slice_skip_flag)
        {
            // A skipped slice sends its macroblock count instead of macroblock data, which is why
            // Finish is told not to look for more bits.
            h->num_mbs_in_slice_minus1 = (uint16_t)s.UeMax(65535);
        }
        else
        {
            // A default flag is sent only when its adaptive flag is 0. With default_base_mode_flag
            // at 1 no motion flags are sent, and adaptive_motion_prediction_flag keeps the 1
            // assigned above, as it does for a skipped slice.
            h->adaptive_base_mode_flag = (uint8_t)s.U(1);
            if (!h->adaptive_base_mode_flag)
                h->default_base_mode_flag = (uint8_t)s.U(1);
            if (!h->default_base_mode_flag)
            {
                h->adaptive_motion_prediction_flag = (uint8_t)s.U(1);
                if (!h->adaptive_motion_prediction_flag)
                    h->default_motion_prediction_flag = (uint8_t)s.U(1);
            }
            h->adaptive_residual_prediction_flag = (uint8_t)s.U(1);
            if (!h->adaptive_residual_prediction_flag)
                h->default_residual_prediction_flag = (uint8_t)s.U(1);
        }
        layer->tcoeff_level_prediction_flag = sps->seq_tcoeff_level_prediction_flag;
        // The SPS value is the default, and the slice replaces it only if the SPS allows that.
        if (sps->adaptive_tcoeff_level_prediction_flag)
            layer->tcoeff_level_prediction_flag = (uint8_t)s.U(1);
    }
    // When the range is not sent, the full 0 to 15 assigned near the top of the method stands.
    if (!sps->slice_header_restriction_flag && !h->slice_skip_flag)
    {
        h->scan_idx_start = (uint8_t)s.U(4);
        h->scan_idx_end = (uint8_t)s.U(4);
    }
    if (!s.Good())
        return Refuse(KEM_H264_STATUS_INVALID_SLICE_HEADER, "scalable extension fields");
    return Finish(s, context, layer, start, bits, changed, h->slice_skip_flag != 0);
}
