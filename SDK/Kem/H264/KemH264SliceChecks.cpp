/*
 * Tests slice properties against what the decoder accepts, returning an OK status or a specific
 * refusal that is also written to the debug log. The checks are independent and keep no state; the
 * last routine only decides whether a slice begins a new picture.
 */
#include "H264/KemH264SliceChecks.h"

#include "H264/KemH264DecSyntax.h"
#include "H264/KemH264DecoderConfig.h"
#include "H264/KemH264Status.h"
#include "Os/KemLog.h"

#define DEC_LOG(...) KEM_LOG_DEBUG(KemH264DecoderGetLogCategory(), __VA_ARGS__)

namespace
{
// Returns the status it logs, so a check can refuse in one statement.
uint32_t Refuse(uint32_t status)
{
    DEC_LOG("%s", KemH264StatusToString(status));
    return status;
}
} // namespace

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
    // Multiplied in 64 bits so that large dimensions cannot wrap to a small product and pass.
    if (uint64_t(widthInMbs) * heightInMbs > KemH264DecoderMaxPictureMbs)
        return Refuse(KEM_H264_STATUS_UNSUPPORTED_RESOLUTION);
    return KEM_H264_STATUS_OK;
}

uint32_t KemH264SliceCheckDyadic(const KemH264SliceHeader* h, uint32_t width, uint32_t height, uint32_t baseWidth,
                                 uint32_t baseHeight)
{
    // Offsets count in units of two samples, hence the factor 2: a height of 1088 with a bottom
    // offset of 4 scales to 1080 and needs a base height of 540.
    const int64_t scaledWidth =
        int64_t(width) - 2 * (int64_t(h->scaled_ref_layer_left_offset) + h->scaled_ref_layer_right_offset);
    const int64_t scaledHeight =
        int64_t(height) - 2 * (int64_t(h->scaled_ref_layer_top_offset) + h->scaled_ref_layer_bottom_offset);
    // Zero base sizes are refused explicitly, because offsets that cancel the whole picture would
    // otherwise satisfy 0 = 2 × 0.
    if (baseWidth == 0 || baseHeight == 0 || scaledWidth != 2 * int64_t(baseWidth) ||
        scaledHeight != 2 * int64_t(baseHeight))
        return Refuse(KEM_H264_STATUS_UNSUPPORTED_SPATIAL_SCALABILITY);
    return KEM_H264_STATUS_OK;
}

uint32_t KemH264SliceCheckFirstMb(uint32_t firstMb, uint32_t mbCount)
{
    // Valid addresses run from 0 to mbCount − 1, so a value equal to mbCount is refused too.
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
