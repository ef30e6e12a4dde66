/*
 * Turns an input buffer into NAL units, one per call, each held in a slice context borrowed from
 * the decoder. A caller takes a context, reads a unit into it and later releases it by index.
 * Reading strips emulation prevention bytes into the context's buffer, pads the end and leaves a
 * copy of the reader in the context. The input reader stops on the next start code, so the
 * following call continues from there. The parsed header then selects the layer index.
 */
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
    // Slots fill from the lowest index, so an empty slot is reached only when those before it are
    // busy. Both bounds are needed: maxThreads is the configured limit and the constant is the
    // limit ReleaseSliceContext checks too.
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
                // The slot has not been set yet, so the raw block is given back here and a later
                // call tries the same slot again.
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
    // Only the busy mark is cleared; the context stays in its slot for the next taker.
    if (index < KemH264DecoderMaxThreads)
        d->sliceContextBusy[index] = 0;
}

uint32_t KemH264DecoderReadNalUnit(KemH264Decoder* d, KemH264SliceContext* context, KemH264Bitstream* input,
                                   uint32_t inputLength, KemH264DecoderNalUnit* unit)
{
    // Done before the first return, so a failing read still leaves a zero header and no following
    // unit.
    std::memset(&unit->header, 0, sizeof unit->header);
    unit->more = false;
    // With the 500 slack bytes the longest accepted input is 99500 bytes. Subtracting from the
    // constant keeps a huge inputLength from wrapping the sum.
    if (inputLength > KemH264DecoderMaxInput - KemH264DecoderRbspSlack ||
        !KemH264SliceContextEnsureCapacity(context, inputLength))
        return KEM_H264_STATUS_BUFFER_TOO_SMALL;

    // The RBSP may take what leaves room for its slack.
    KemH264Bitstream* rbsp = &unit->rbsp;
    KemH264BitstreamInit(rbsp, context->buffer, context->bufferCapacity - KemH264DecoderRbspSlack);
    KemH264BitstreamReset(rbsp);
    uint32_t status = KemH264ParseNalHeader(input, &unit->header.nal_ref_idc, &unit->header.nal_unit_type, d->annexB);
    if (status != KEM_H264_STATUS_OK)
        return status;
    // A header that ends the input skips extraction, which would report an incomplete unit for an
    // empty payload.
    if (input->bytePosition < input->size)
        status = KemH264DecoderExtractRbsp(input, rbsp, &unit->more);
    if (status != KEM_H264_STATUS_OK)
        return status;
    const uint32_t length = rbsp->size;
    if (length + KemH264DecoderRbspSlack > context->bufferCapacity)
        return KEM_H264_STATUS_BITSTREAM_TOO_LARGE;
    std::memset(context->buffer + length, 0x01, KemH264DecoderRbspSlack);
    // The reader is set up again over length bytes only, so the padding can be read ahead but does
    // not count as payload.
    KemH264BitstreamInit(rbsp, context->buffer, length);

    // The slice readers start from the context's reader: past the extension, not on it.
    status = KEM_H264_STATUS_OK;
    // For other types the extension fields keep the zeros set above, which makes the unit count as
    // base layer.
    if (unit->header.nal_unit_type == 14 || unit->header.nal_unit_type == 20)
        status = KemH264ParseNalHeaderSvcExtension(rbsp, &unit->header);
    context->bitstream = *rbsp;
    return status;
}

uint32_t KemH264DecoderExtractRbsp(KemH264Bitstream* bs, KemH264Bitstream* rbsp, bool* nextStartCode)
{
    KemH264BitstreamReset(rbsp);
    *nextStartCode = false;
    if (bs->bitOffset != 0)
        return KEM_H264_STATUS_INVALID_NAL_BYTE;
    const uint8_t* d = bs->data;
    const uint32_t size = bs->size;
    uint32_t p = bs->bytePosition;
    uint8_t* out = rbsp->data;
    const uint32_t capacity = rbsp->capacity;
    uint32_t n = 0;
    // Copies d[p … end) and moves p there; false (what fitted copied) when it does not fit.
    auto copy = [&](uint32_t end)
    {
        // n never exceeds capacity, so room cannot wrap. On failure p and n stay put and the
        // callers return at once.
        const uint32_t count = end - p, room = capacity - n;
        if (count != 0 && room != 0)
            std::memcpy(out + n, d + p, count < room ? count : room);
        if (count > room)
            return false;
        n += count;
        p = end;
        return true;
    };
    bool atStartCode = false;
    // Only a zero byte followed by another, at least three bytes from the end, can start a
    // start code or an emulation prevention: every byte before such a pair is copied as it is.
    while (size - p > 2)
    {
        const uint32_t limit = size - 2; // pairs start below it
        uint32_t z = p;
        for (;;)
        {
            const void* found = std::memchr(d + z, 0, limit - z);
            if (!found)
            {
                z = limit;
                break;
            }
            z = uint32_t(static_cast<const uint8_t*>(found) - d);
            // z is below size - 2, so both this byte and the third one read later lie inside the
            // input.
            if (d[z + 1] == 0)
                break;
            z += 2; // d[z + 1] is not zero: no pair starts at z or z + 1
            if (z >= limit)
            {
                z = limit;
                break;
            }
        }
        if (!copy(z))
            return KEM_H264_STATUS_BITSTREAM_TOO_LARGE;
        // No pair is left; the remaining bytes, including the last two, are copied after the loop.
        if (z == limit)
            break;
        const uint8_t third = d[p + 2];
        if (third == 1)
        {
            // p stays on the first zero of the start code, where the next read has to begin.
            atStartCode = true;
            break;
        }
        if (third == 2)
        {
            bs->bytePosition = p;
            bs->bitPosition = p * 8;
            bs->bitOffset = 0;
            return KEM_H264_STATUS_INVALID_NAL_BYTE;
        }
        if (third == 3)
        {
            // Input 65 00 00 03 01 becomes 65 00 00 01: the 65 is copied as a run, the two zeros
            // are written here, p jumps past the 03 and the final copy adds the 01.
            if (capacity - n < 2)
                return KEM_H264_STATUS_BITSTREAM_TOO_LARGE;
            out[n++] = 0;
            out[n++] = 0;
            p += 3;
            continue;
        }
        if (n == capacity)
            return KEM_H264_STATUS_BITSTREAM_TOO_LARGE;
        // Only one byte moves on, because the second zero may itself open a start code, as in 00
        // 00 00 01.
        out[n++] = d[p++];
    }
    // More than a start code and one byte must remain: 00 00 01 65 at the end of the input is four
    // bytes and announces no further unit.
    if (atStartCode)
        *nextStartCode = size - p > 4;
    else if (!copy(size))
        return KEM_H264_STATUS_BITSTREAM_TOO_LARGE;
    bs->bytePosition = p;
    bs->bitPosition = p * 8;
    bs->bitOffset = 0;
    // Trailing zeros are not payload; this also removes the extra zero of a four-byte start code.
    while (n > 0 && out[n - 1] == 0)
        --n;
    rbsp->size = n;
    return n == 0 ? KEM_H264_STATUS_INCOMPLETE_NAL : KEM_H264_STATUS_OK;
}

uint32_t KemH264DecoderLayerIndex(const KemH264Decoder* d, const KemH264NalHeader* h, bool drMode)
{
    const bool base = h->dependency_id == 0 && h->quality_id == 0;
    if (!d->dqTableFromSei)
    {
        if (base)
            return 0;
        // A negative count is read as none completed, giving layer 0.
        const int32_t completed = drMode ? d->layersCompletedDr : d->layersCompleted;
        return completed < 0 ? 0u : uint32_t(completed);
    }
    // dependency_id 1 with quality_id 2 is looked up as 18.
    return KemH264DqIdTableFindPosition(&d->dqTable, h->temporal_id, 16u * h->dependency_id + h->quality_id);
}
