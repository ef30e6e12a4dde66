#include "H264/decoder/KemH264DecoderNalUnits.h"

#include <cstring>

#include "H264/decoder/KemH264Decoder.h"
#include "H264/decoder/KemH264DecoderConfig.h"
#include "H264/common/KemH264SliceContext.h"
#include "H264/common/KemH264Status.h"
#include "Os/KemLog.h"

#define DEC_LOG(...) KEM_LOG_DEBUG(KemH264DecoderGetLogCategory(), __VA_ARGS__)

uint32_t KemH264DecoderTakeSliceContext(KemH264Decoder* d, uint32_t* index)
{
    for (uint32_t i = 0; i < d->maxThreads && i < KemH264DecoderMaxThreads; ++i)
    {
        if (!d->sliceContexts[i])
        {
            // Made on first use; the decoder's destruction gives back every slot.
            void* block = KemAllocatorAllocate(d->allocator, (uint32_t)sizeof(KemH264SliceContext));
            if (!block)
                break;
            KemH264SliceContext* context = static_cast<KemH264SliceContext*>(block);
            if (!KemH264SliceContextConstruct(context, d->allocator))
            {
                KemAllocatorDeallocate(d->allocator, block, (uint32_t)sizeof(KemH264SliceContext));
                break;
            }
            d->sliceContexts[i] = context;
        }
        else if (d->sliceContextBusy[i])
            continue;
        d->sliceContextBusy[i] = 1;
        *index = i;
        return KEM_H264_STATUS_OK;
    }
    DEC_LOG("%s", KemH264StatusToString(KEM_H264_STATUS_NO_FREE_THREAD));
    return KEM_H264_STATUS_NO_FREE_THREAD;
}

void KemH264DecoderReleaseSliceContext(KemH264Decoder* d, uint32_t index)
{
    if (index < KemH264DecoderMaxThreads)
        d->sliceContextBusy[index] = 0;
}

uint32_t KemH264DecoderReadNalUnit(KemH264Decoder* d, KemH264SliceContext* context, KemH264Bitstream* input,
                                   uint32_t inputLength, KemH264DecoderNalUnit* unit)
{
    std::memset(&unit->header, 0, sizeof unit->header);
    unit->more = false;
    if (inputLength > KemH264DecoderMaxInput - KemH264DecoderRbspSlack ||
        !KemH264SliceContextEnsureCapacity(context, inputLength))
        return KEM_H264_STATUS_BUFFER_TOO_SMALL;

    // The RBSP may take what leaves room for its slack.
    KemH264Bitstream* rbsp = &unit->rbsp;
    KemH264BitstreamInit(rbsp, context->buffer, context->bufferCapacity - KemH264DecoderRbspSlack);
    KemH264BitstreamReset(rbsp);
    uint32_t status =
        KemH264ReadNalUnit(input, rbsp, &unit->header.nal_ref_idc, &unit->header.nal_unit_type, &unit->more, d->annexB);
    if (status != KEM_H264_STATUS_OK)
        return status;
    const uint32_t length = rbsp->size;
    if (length + KemH264DecoderRbspSlack > context->bufferCapacity)
        return KEM_H264_STATUS_BITSTREAM_TOO_LARGE;
    std::memset(context->buffer + length, 0x01, KemH264DecoderRbspSlack);
    KemH264BitstreamInit(rbsp, context->buffer, length);

    // The slice readers start from the context's reader: past the extension, not on it.
    status = KEM_H264_STATUS_OK;
    if (unit->header.nal_unit_type == 14 || unit->header.nal_unit_type == 20)
        status = KemH264ParseNalHeaderSvcExtension(rbsp, &unit->header);
    context->bitstream = *rbsp;
    return status;
}

uint32_t KemH264DecoderLayerIndex(const KemH264Decoder* d, const KemH264NalHeader* h, bool drMode)
{
    const bool base = h->dependency_id == 0 && h->quality_id == 0;
    if (!d->dqTableFromSei)
    {
        if (base)
            return 0;
        const int32_t completed = drMode ? d->layersCompletedDr : d->layersCompleted;
        return completed < 0 ? 0u : uint32_t(completed);
    }
    return KemH264DqIdTableFindPosition(&d->dqTable, h->temporal_id, 16u * h->dependency_id + h->quality_id);
}
