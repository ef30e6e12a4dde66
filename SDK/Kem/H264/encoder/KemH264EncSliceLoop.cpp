#include "H264/encoder/KemH264EncSliceLoop.h"

#include "H264/common/KemH264BitWriter.h"
#include "H264/encoder/KemH264EncMbWrite.h"
#include "H264/encoder/KemH264EncSqLyrData.h"
#include "H264/encoder/KemH264EncStageTimes.h"
#include "H264/common/KemH264HeaderWriter.h"
#include "H264/common/KemH264MbRecord.h"
#include "H264/common/KemH264SliceContext.h"
#include "H264/common/KemH264Status.h"

uint32_t KemH264SliceBufferCapacity(uint32_t limitBytes)
{
    // Trailing: a skip run of up to 32 bits and the stop bit, escaped, plus a byte of rounding.
    return limitBytes + (KemH264LargestCavlcMbBytes + 6) * 3 / 2 + 1;
}

uint32_t KemH264EncodeSliceMbsCavlc(const KemH264EncSqLyrData* layer, KemH264EncSliceWriter* writer,
                                    const uint8_t* availability, uint32_t firstMb, uint32_t lastMb, uint32_t limitBytes,
                                    KemH264MbCoder coder, void* coderContext, uint32_t* lastMbOut, uint32_t* costOut)
{
    KemH264SliceContext* ctx = writer->context;
    KemH264Bitstream* bs = &ctx->bitstream;
    *lastMbOut = firstMb;
    *costOut = 0;
    // The slice header may already reach past the limit: the first macroblock still has to fit.
    if (bs->capacity < KemH264SliceBufferCapacity(bs->bytePosition > limitBytes ? bs->bytePosition : limitBytes))
        return KEM_H264_STATUS_BUFFER_TOO_SMALL;

    uint32_t pending = 0;
    uint32_t kept = 0;
    uint32_t cost = 0;
    for (uint32_t mb = firstMb; mb <= lastMb; ++mb)
    {
        const KemH264Bitstream before = *bs;
        // Escaping may rewrite the partial byte at the cursor; the take-back puts it back.
        const uint8_t partial = bs->bytePosition < bs->capacity ? bs->data[bs->bytePosition] : 0;
        const uint32_t pendingBefore = pending;
        const int32_t qpBefore = writer->previousQp;
        const uint8_t qpChromaBefore = writer->previousQpChroma;
        // The coder adds the macroblock's QP; the writer may then give the record the previous
        // QP (nothing coded), so the sum is put back rather than reduced by the record's QP.
        const uint32_t qpSumBefore = ctx->qpSum;

        KemH264SliceContextStartMb(ctx, mb, availability[mb], layer->widthMbs);
        const uint32_t mbCost = coder(coderContext, mb);
        uint32_t residualBits = 0;
        {
            KemH264EncStageClock clock(writer->stageTimes, KemH264EncStageEntropy);
            KemH264Bitstream saved;
            KemH264WriteMbCavlc(layer, writer, availability, mb, &residualBits, &saved, &pending);
            KemH264BitstreamInsertEmulationPrevention(bs);
        }

        if (bs->bytePosition >= limitBytes && mb != firstMb)
        {
            KemH264MbRecord* record = &layer->mbRecords[mb];
            ctx->qpSum = qpSumBefore;
            KemH264MbRecordClearForRecode(record);
            *bs = before;
            if (before.bytePosition < bs->capacity)
                bs->data[before.bytePosition] = partial;
            pending = pendingBefore;
            writer->previousQp = qpBefore;
            writer->previousQpChroma = qpChromaBefore;
            break;
        }
        ++kept;
        cost += mbCost;
        *lastMbOut = mb;
        if (bs->bytePosition >= limitBytes)
            break;
    }
    if (pending)
        KemH264BitstreamPutUe(bs, pending);
    KemH264WriteSliceDataTrailing(bs, false);
    KemH264BitstreamInsertEmulationPrevention(bs);
    ctx->mbsCoded += kept;
    *costOut = cost;
    return KemH264BitstreamWriteOverflowed(bs) ? KEM_H264_STATUS_BUFFER_TOO_SMALL : KEM_H264_STATUS_OK;
}
