/*
 * Builds the encoder's SEI messages from a KemH264EncSeiState and wraps them in one NAL unit.
 * KemH264EncoderWriteSei passes the state and payload type through KemH264SeiWriteNal to the
 * callback WriteMessages, which writes the type byte and hands the body to the matching writer.
 * Scalability information is first laid out as a table, codec-version data as a temporary record,
 * and both are released before the callback returns. The state is only read here, so it must be up
 * to date before the call.
 */
#include "H264/encoder/KemH264EncoderSei.h"

#include <cstring>

#include "H264/common/KemH264BitWriter.h"
#include "H264/encoder/KemH264EncoderKernels.h"
#include "H264/common/KemH264ScalabilityInfo.h"
#include "H264/common/KemH264Status.h"
#include "Os/KemLog.h"
#include "Os/KemUtils.h"

uint32_t KemH264EncSeiTemporalLevels(uint32_t temporalMode)
{
    // Every mode above 2 gives 4 and none gives 0, so the frame-rate divisions by this count are
    // always defined.
    return temporalMode <= 1 ? 1 : temporalMode == 2 ? 3 : 4;
}

// Works in two passes: the first counts the entries so that the table can be constructed at its
// final size, the second fills them layer by layer with temporal levels ascending. After true the
// caller owns the table and must destruct it.
bool KemH264EncSeiFillScalabilityInfo(const KemH264EncSeiState* encoder, KemH264ScalabilityInfo* table)
{
    // Also keeps k inside the fixed layers array in both loops.
    if (encoder->numLayers == 0 || encoder->numLayers > KEM_H264_ENC_SEI_MAX_LAYERS)
        return false;
    uint32_t count = 0;
    for (uint32_t k = 0; k < encoder->numLayers; ++k)
        count += KemH264EncSeiTemporalLevels(encoder->layers[k].temporalMode);
    if (count > KEM_H264_SSEI_MAX_LAYERS || !KemH264ScalabilityInfoConstruct(table, count, encoder->allocator))
        return false;

    uint32_t entry = 0;
    for (uint32_t k = 0; k < encoder->numLayers; ++k)
    {
        const KemH264EncSeiLayer* layer = &encoder->layers[k];
        uint32_t dq = 16u * layer->dependencyId + layer->qualityId;
        uint32_t nT = KemH264EncSeiTemporalLevels(layer->temporalMode);
        uint32_t divisor = layer->frameRateDivisor ? layer->frameRateDivisor : 1;
        uint32_t f = encoder->frameRate;
        for (uint32_t j = 0; j < nT; ++j, ++entry)
        {
            KemH264ScalabilityLayer* e = table->layers[entry];
            // The temporal level takes the low 3 bits and the layer's DQ value the bits above:
            // dependency 1, quality 0, level 2 gives dq 16 and id 130.
            e->layer_id = (uint16_t)((dq << 3) | j);
            e->dependency_id = layer->dependencyId;
            e->quality_id = layer->qualityId;
            e->temporal_id = (uint8_t)j;
            e->frm_rate_info_present_flag = 1;
            e->frm_size_info_present_flag = 1;
            e->layer_dependency_info_present_flag = 1;
            e->parameter_sets_info_present_flag = 1;
            e->constant_frm_rate_idc = 1;
            // Rates count in 1/256 picture per second: a layer with a single level at 30 pictures
            // per second and divisor 1 gets 7680.
            uint32_t rate = j == 0   ? f * 256 / (nT * divisor)
                            : j == 1 ? f * 256 / (nT == 4 ? 4 : 1)
                            : j == 2 ? f * 512 / nT
                                     : f * 256;
            // The field has 16 bits; without the cap a rate of 256 pictures per second (65536)
            // would wrap to 0.
            e->avg_frm_rate = (uint16_t)(rate > 0xFFFF ? 0xFFFF : rate);
            uint32_t n = 0;
            if (j >= 1)
                e->directly_dependent_layer_id_delta_minus1[n++] = 0; // temporal level j - 1
            if (k > 0)
            {
                // The layer below at the same temporal level: its layer_id differs by the DQ
                // difference times 8.
                const KemH264EncSeiLayer* below = &encoder->layers[k - 1];
                uint32_t dqBelow = 16u * below->dependencyId + below->qualityId;
                // Needs the layers in ascending DQ order, since the subtraction is unsigned. For
                // dq 16 above dq 0 the stored value is 16 * 8 - 1 = 127.
                e->directly_dependent_layer_id_delta_minus1[n++] = (uint16_t)(((dq - dqBelow) << 3) - 1);
            }
            e->num_directly_dependent_layers = (uint16_t)n;
            // Turns the stored differences back into absolute ids: layer_id 130 with values 0 and
            // 127 depends on ids 129 and 2.
            for (uint32_t i = 0; i < n; ++i)
                e->dependentLayerId[i] = (uint16_t)(e->layer_id - e->directly_dependent_layer_id_delta_minus1[i] - 1);
            // An unset size of 0 stays 0 instead of wrapping to 65535.
            e->frm_width_in_mbs_minus1 = (uint16_t)(layer->widthMbs ? layer->widthMbs - 1 : 0);
            e->frm_height_in_mbs_minus1 = (uint16_t)(layer->heightMbs ? layer->heightMbs - 1 : 0);
            // A minus1 count of 0 stands for one set, so each entry names one SPS, one subset SPS
            // with the same id and one PPS.
            e->num_seq_parameter_set_minus1 = 0;
            e->seq_parameter_set_id_delta[0] = layer->spsId;
            e->num_subset_seq_parameter_set_minus1 = 0;
            e->subset_seq_parameter_set_id_delta[0] = layer->spsId;
            e->num_pic_parameter_set_minus1 = 0;
            e->pic_parameter_set_id_delta[0] = layer->ppsId;
        }
    }
    return true;
}

uint32_t KemH264EncoderPutCodecVersionSei(KemAllocator* allocator, KemH264Bitstream* bs, uint32_t codecVersion,
                                          uint32_t release)
{
    char text[64];
    uint32_t length = KemH264SeiFormatCodecVersion(text, sizeof(text), codecVersion, release);
    KEM_LOG_DEBUG(KemH264EncoderSettingsGetLogCategory(), "Putting unregistered SEI message (id %s, value: %s) into bitstream ",
                  KEM_H264_SEI_CODEC_VERSION_UUID, length ? text : "");
    // Tested after the log call, which prints an empty value when formatting failed and so does
    // not read text in that case.
    if (!length || !allocator)
        return 0;
    KemH264SeiPayload record;
    if (!KemH264SeiPayloadConstruct(&record, (const uint8_t*)KEM_H264_SEI_CODEC_VERSION_UUID, (const uint8_t*)text,
                                    length, allocator))
        return 0;
    // The result is kept so that the record is freed whether or not the write succeeded.
    uint32_t bits = KemH264SeiPayloadWrite(&record, bs);
    KemH264SeiPayloadFree(&record);
    // The bit count only tells success; the size returned is the 16 identifier bytes plus the
    // text, so 12 characters give 28.
    return bits ? 16 + length : 0;
}

uint32_t KemH264EncoderPutZivraCodecVersionNumberInSei(KemAllocator* allocator, KemH264Bitstream* bs,
                                                      uint32_t codecVersion)
{
    return KemH264EncoderPutCodecVersionSei(allocator, bs, codecVersion, KemUtilsGetVersion());
}

namespace
{
// Carries the arguments of KemH264EncoderWriteSei through the callback's untyped context; it
// borrows the state and owns nothing.
struct SeiJob
{
    const KemH264EncSeiState* encoder;
    uint32_t payloadType;
};

// Returning false makes the whole unit fail. The type goes out as a single byte, which suffices
// because SEI payload types below 255 need no extension bytes.
bool WriteMessages(KemH264Bitstream* bs, void* context)
{
    const SeiJob* job = (const SeiJob*)context;
    const KemH264EncSeiState* encoder = job->encoder;
    switch (job->payloadType)
    {
    case KEM_H264_SEI_USER_DATA_UNREGISTERED:
        KemH264BitstreamPutBits(bs, KEM_H264_SEI_USER_DATA_UNREGISTERED, 8);
        return KemH264EncoderPutZivraCodecVersionNumberInSei(encoder->allocator, bs, encoder->codecVersion) != 0;
    case KEM_H264_SEI_SCALABILITY_INFO:
    {
        KemH264ScalabilityInfo table;
        // The table is made before the type byte is written, so a failure here adds no bits.
        if (!KemH264EncSeiFillScalabilityInfo(encoder, &table))
            return false;
        KemH264BitstreamPutBits(bs, KEM_H264_SEI_SCALABILITY_INFO, 8);
        uint32_t bits = KemH264ScalabilityInfoWrite(&table, bs);
        KemH264ScalabilityInfoDestruct(&table);
        return bits != 0;
    }
    case KEM_H264_SEI_LAYERS_NOT_PRESENT:
        KemH264BitstreamPutBits(bs, KEM_H264_SEI_LAYERS_NOT_PRESENT, 8);
        return KemH264SeiLayersNotPresentWrite(&encoder->layersNotPresent, bs) != 0;
    case KEM_H264_SEI_TL0_PIC_IDX:
    {
        // The TL0 index applies to the base layer: a scalable nesting message names the coded
        // layers first, and the index follows as a message of its own, as the decoder reads
        // them.
        if (encoder->numLayers == 0 || encoder->numLayers > KEM_H264_ENC_SEI_MAX_LAYERS)
            return false;
        KemH264SeiScalableNesting nesting{};
        // The range check above matters here too: a count of 0 would wrap to 65535.
        nesting.numLayerRepresentationsMinus1 = (uint16_t)(encoder->numLayers - 1);
        for (uint32_t k = 0; k < encoder->numLayers; ++k)
        {
            nesting.seiDependencyId[k] = encoder->layers[k].dependencyId;
            nesting.seiQualityId[k] = encoder->layers[k].qualityId;
        }
        nesting.seiTemporalId = encoder->baseTemporalId;
        KemH264BitstreamPutBits(bs, KEM_H264_SEI_SCALABLE_NESTING, 8);
        if (!KemH264SeiScalableNestingWrite(&nesting, bs))
            return false;
        KemH264SeiTl0PicIdx index{};
        index.tl0PicIdx = encoder->tl0PicIdx;
        KemH264BitstreamPutBits(bs, KEM_H264_SEI_TL0_PIC_IDX, 8);
        return KemH264SeiTl0PicIdxWrite(&index, bs) != 0;
    }
    default:
        return true;
    }
}
} // namespace

uint32_t KemH264EncoderWriteSei(const KemH264EncSeiState* encoder, uint32_t payloadType, KemDataBuffer* buffer)
{
    if (!encoder || !buffer || !buffer->data)
        return KEM_H264_STATUS_INVALID_CODEC;
    SeiJob job{encoder, payloadType};
    uint32_t length = 0;
    // The unit is built straight into the buffer's memory, with the full capacity as its limit
    // rather than the current length.
    uint32_t status = KemH264SeiWriteNal(buffer->data, KemDataBufferGetCapacity(buffer), encoder->annexBStartCodes != 0,
                                         &WriteMessages, &job, &length);
    if (status != KEM_H264_STATUS_OK)
    {
        KEM_LOG_ERROR(KemH264EncoderStsGetLogCategory(), "%s (Err #%d)", KemH264StatusToString(status), (int)status);
        return status;
    }
    // Set only after success, so a failed call leaves the buffer's previous length in place.
    KemDataBufferSetLength(buffer, length);
    return KEM_H264_STATUS_OK;
}
