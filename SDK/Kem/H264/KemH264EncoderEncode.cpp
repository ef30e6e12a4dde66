/*
 * Checks the pointers of an encode call and answers with a status; neither callback is invoked
 * here.
 */
#include "H264/KemH264EncoderEncode.h"

#include "H264/KemH264Encoder.h"
#include "H264/KemH264Status.h"

uint32_t KemH264EncoderEncodeFromYuv420Image(KemH264Encoder* encoder, const int32_t* intraRequests,
                                             KemYuv420Image* image, KemH264EncGetBufferFunc getSliceBuffer,
                                             KemH264EncDeliverBufferFunc sliceDone, void* userData,
                                             const uint32_t* layerWords, uint64_t delayNs)
{
    (void)intraRequests;
    (void)layerWords;
    (void)delayNs;
    (void)userData;
    // Tested before the other pointers, so a call with everything null reports the codec status,
    // not the value status.
    if (!encoder)
        return KEM_H264_STATUS_INVALID_CODEC;
    if (!image || !getSliceBuffer || !sliceDone)
        return KEM_H264_STATUS_INVALID_VALUE;
    return KEM_H264_STATUS_GENERAL_ERROR;
}
