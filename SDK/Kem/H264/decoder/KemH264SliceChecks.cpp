/*
 * Stateless checks on a parsed slice header: each compares plain numbers and returns a status, or
 * for the new-picture test a bool, leaving the layer itself unchanged. The last function also
 * copies the reference-list and marking syntax into the caller's structure, narrowing each operand
 * only after its range check. A caller must use that structure only when the status is OK, since a
 * refusal returns midway and leaves it partly filled.
 */
#include "H264/decoder/KemH264SliceChecks.h"

#include "H264/decoder/KemH264DecSyntax.h"
#include "H264/decoder/KemH264DecoderConfig.h"
#include "H264/common/KemH264Dpb.h"
#include "H264/common/KemH264Status.h"
#include "Os/KemLog.h"

#include <cstring>

#define DEC_LOG(...) KEM_LOG_DEBUG(KemH264DecoderGetLogCategory(), __VA_ARGS__)

namespace
{
uint32_t Refuse(uint32_t status)
{
    DEC_LOG("%s", KemH264StatusToString(status));
    return status;
}
} // namespace

// The modulo folds the two numberings of slice types together: 7 % 5 is 2 and passes, 5 % 5 is 0
// and is refused on an IDR picture.
uint32_t KemH264SliceCheckIdrType(bool idr, uint32_t sliceType)
{
    // slice_type modulo 5: 2 is I (and EI in the scalable numbering).
    if (idr && sliceType % 5 != 2)
    {
        DEC_LOG("%s: an IDR frame consists of unsupported slice type %u",
                KemH264StatusToString(KEM_H264_STATUS_UNSUPPORTED_SLICE_TYPE), sliceType);
        return KEM_H264_STATUS_UNSUPPORTED_SLICE_TYPE;
    }
    return KEM_H264_STATUS_OK;
}

uint32_t KemH264SliceCheckSpsChange(bool idr, uint32_t widthInMbs, uint32_t heightInMbs)
{
    if (!idr)
        return Refuse(KEM_H264_STATUS_SPS_CHANGE_NOT_IDR);
    // The product is taken in 64 bits because 65536 x 65536 would wrap to 0 in 32 bits and pass
    // the limit.
    if (uint64_t(widthInMbs) * heightInMbs > KemH264DecoderMaxPictureMbs)
        return Refuse(KEM_H264_STATUS_UNSUPPORTED_RESOLUTION);
    return KEM_H264_STATUS_OK;
}

uint32_t KemH264SliceCheckDyadic(const KemH264DecSliceHeader* h, uint32_t width, uint32_t height, uint32_t baseWidth,
                                 uint32_t baseHeight)
{
    // 64-bit signed arithmetic keeps a negative offset or result meaningful. With width 1296 and
    // offsets 8 and 8, 1296 - 2 * 16 = 1264, so the base must be 632 wide.
    const int64_t scaledWidth =
        int64_t(width) - 2 * (int64_t(h->scaled_ref_layer_left_offset) + h->scaled_ref_layer_right_offset);
    const int64_t scaledHeight =
        int64_t(height) - 2 * (int64_t(h->scaled_ref_layer_top_offset) + h->scaled_ref_layer_bottom_offset);
    // A zero base needs its own test: offsets that cancel the whole width would give 0 == 2 * 0
    // and pass.
    if (baseWidth == 0 || baseHeight == 0 || scaledWidth != 2 * int64_t(baseWidth) ||
        scaledHeight != 2 * int64_t(baseHeight))
        return Refuse(KEM_H264_STATUS_UNSUPPORTED_SPATIAL_SCALABILITY);
    return KEM_H264_STATUS_OK;
}

uint32_t KemH264SliceCheckFirstMb(uint32_t firstMb, uint32_t mbCount)
{
    if (firstMb >= mbCount)
    {
        DEC_LOG("%s: first_mb_in_slice is greater than total number of MBs",
                KemH264StatusToString(KEM_H264_STATUS_INVALID_SLICE_HEADER));
        return KEM_H264_STATUS_INVALID_SLICE_HEADER;
    }
    return KEM_H264_STATUS_OK;
}

bool KemH264SliceStartsNewPicture(bool previousComplete, uint32_t layerFrameNum, uint32_t frameNum)
{
    return previousComplete || layerFrameNum != frameNum;
}

uint32_t KemH264SliceRefPicSyntax(const KemH264LayerSyntax* layer, const KemH264DecSliceHeader* header,
                                  KemH264RefPicSyntax* out)
{
    // Zeroing also ends both marking lists, as the entries past their counts keep operation 0.
    std::memset(out, 0, sizeof *out);
    // A syntax value of 0 gives 16 and the standard's maximum of 12 gives 65536, so a value below
    // this bound fits the 16-bit fields.
    const uint32_t maxFrameNum = 1u << (layer->log2MaxFrameNumMinus4 + 4);
    const auto bad = [](const char* what)
    {
        DEC_LOG("%s: %s", KemH264StatusToString(KEM_H264_STATUS_INVALID_SLICE_HEADER), what);
        return uint32_t(KEM_H264_STATUS_INVALID_SLICE_HEADER);
    };
    out->numRefIdxActiveMinus1 = header->num_ref_idx_l0_active_minus1;
    out->modificationFlag = layer->ref_pic_list_modification_flag_l0;
    // Entries past the sixteenth are dropped. They are copied whatever the modification flag says.
    const uint32_t modifications = layer->modificationCount < 16 ? layer->modificationCount : 16;
    for (uint32_t i = 0; i < modifications; ++i)
    {
        const KemH264RefListModification& m = layer->modifications[i];
        out->modificationIdc[i] = m.idc;
        // The idc selects the meaning of the value: 2 is a long-term number, any other idc is
        // checked as a picture number difference.
        if (m.idc == 2)
        {
            if (m.value >= 16)
                return bad("long_term_pic_num");
            out->longTermPicNum[i] = uint8_t(m.value);
        }
        else
        {
            if (m.value >= maxFrameNum)
                return bad("abs_diff_pic_num_minus1");
            out->absDiffPicNumMinus1[i] = uint16_t(m.value);
        }
    }
    // The zero fill cannot end this list, because idc 0 is itself a modification. A full list of
    // 16 has no room for the end mark.
    if (modifications < 16)
        out->modificationIdc[modifications] = 3;

    out->longTermReferenceFlag = layer->long_term_reference_flag;
    out->adaptiveMarkingFlag = layer->adaptive_ref_pic_marking_mode_flag;
    const uint32_t marking = layer->markingCount < 16 ? layer->markingCount : 16;
    for (uint32_t i = 0; i < marking; ++i)
    {
        const KemH264MarkingOperation& m = layer->marking[i];
        // Every operand is checked whatever the operation, so those an operation does not use must
        // still hold in-range values such as 0.
        if (m.difference_of_pic_nums_minus1 >= maxFrameNum)
            return bad("difference_of_pic_nums_minus1");
        // The last operand is an index plus one, so 16 is valid there while the indices stop at
        // 15.
        if (m.long_term_pic_num >= 16 || m.long_term_frame_idx >= 16 || m.max_long_term_frame_idx_plus1 > 16)
            return bad("long-term marking operand");
        out->mmco[i] = m.operation;
        out->differenceOfPicNumsMinus1[i] = uint16_t(m.difference_of_pic_nums_minus1);
        out->markingLongTermPicNum[i] = uint8_t(m.long_term_pic_num);
        out->longTermFrameIdx[i] = uint8_t(m.long_term_frame_idx);
        out->maxLongTermFrameIdxPlus1[i] = uint8_t(m.max_long_term_frame_idx_plus1);
    }

    out->adaptiveBaseMarkingFlag = layer->adaptive_ref_base_pic_marking_mode_flag;
    const uint32_t baseMarking = layer->baseMarkingCount < 16 ? layer->baseMarkingCount : 16;
    for (uint32_t i = 0; i < baseMarking; ++i)
    {
        const KemH264MarkingOperation& m = layer->baseMarking[i];
        if (m.difference_of_pic_nums_minus1 >= maxFrameNum)
            return bad("difference_of_base_pic_nums_minus1");
        if (m.long_term_pic_num >= 16)
            return bad("long_term_base_pic_num");
        out->baseMmco[i] = m.operation;
        out->differenceOfBasePicNumsMinus1[i] = uint16_t(m.difference_of_pic_nums_minus1);
        out->longTermBasePicNum[i] = uint8_t(m.long_term_pic_num);
    }
    return KEM_H264_STATUS_OK;
}
