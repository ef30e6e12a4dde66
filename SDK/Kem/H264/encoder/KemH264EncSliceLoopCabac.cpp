#include "H264/encoder/KemH264EncSliceLoopCabac.h"

#include <cstring>

#include "H264/common/KemH264BitWriter.h"
#include "H264/encoder/KemH264EncMbWriteCabac.h"
#include "H264/encoder/KemH264EncSqLyrData.h"
#include "H264/encoder/KemH264EncStageTimes.h"
#include "H264/common/KemH264HeaderWriter.h"
#include "H264/common/KemH264MbRecord.h"
#include "H264/common/KemH264SliceContext.h"
#include "H264/common/KemH264Status.h"

namespace
{

// Bytes the slice holds once the outstanding bits are written.
inline uint32_t FilledBytes(const KemH264EncCabacWriter* w)
{
    return KemH264EncCabacWriterBits(w) >> 3;
}

} // namespace

uint32_t KemH264SliceBufferCapacityCabac(uint32_t limitBytes)
{
    // Alignment ones (1 byte), flush and stop bit (2), alignment and cabac_zero_word with its
    // emulation prevention byte (3), escaped, plus a byte of rounding.
    return limitBytes + (KemH264LargestCabacMbBytes + 6) * 3 / 2 + 1;
}

uint32_t KemH264EncodeSliceMbsCabac(const KemH264EncSqLyrData* layer, KemH264EncCabacWriter* writer,
                                    const uint8_t* availability, uint32_t firstMb, uint32_t lastMb, uint32_t limitBytes,
                                    KemH264MbCoder coder, void* coderContext, uint32_t* lastMbOut, uint32_t* costOut)
{
    KemH264SliceContext* ctx = writer->slice.context;
    KemH264Bitstream* bs = &ctx->bitstream;
    *lastMbOut = firstMb;
    *costOut = 0;
    if (bs->capacity < KemH264SliceBufferCapacityCabac(bs->bytePosition > limitBytes ? bs->bytePosition : limitBytes))
        return KEM_H264_STATUS_BUFFER_TOO_SMALL;

    if (bs->bitPosition & 7)
        KemH264BitstreamPutBits(bs, 0xFF, 8 - (bs->bitPosition & 7)); // cabac_alignment_one_bit
    KemH264EncCabacWriterStart(writer, layer->header.nal.dependency_id != 0 || layer->header.nal.quality_id != 0);

    // What a take-back restores besides the bitstream; the caches are loaded per macroblock.
    KemH264CabacEncoder engineBefore;
    KemH264CabacContext contextsBefore[KemH264CabacContextCount];
    uint32_t kept = 0;
    uint32_t cost = 0;
    for (uint32_t mb = firstMb; mb <= lastMb; ++mb)
    {
        const KemH264Bitstream before = *bs;
        // Escaping may rewrite the partial byte at the cursor; the take-back puts it back.
        const uint8_t partial = bs->bytePosition < bs->capacity ? bs->data[bs->bytePosition] : 0;
        engineBefore = writer->engine;
        std::memcpy(contextsBefore, writer->contexts, sizeof contextsBefore);
        const uint8_t qpDeltaIncrementBefore = writer->qpDeltaIncrement;
        const int32_t qpBefore = writer->slice.previousQp;
        const uint8_t qpChromaBefore = writer->slice.previousQpChroma;
        const uint32_t qpSumBefore = ctx->qpSum;

        // end_of_slice_flag of the macroblock before: 0, since this one follows it.
        if (mb != firstMb)
            KemH264CabacEncodeTerminate(&writer->engine, bs, 0);
        KemH264SliceContextStartMb(ctx, mb, availability[mb], layer->widthMbs);
        const uint32_t mbCost = coder(coderContext, mb);
        uint32_t residualBits = 0;
        {
            KemH264EncStageClock clock(writer->slice.stageTimes, KemH264EncStageEntropy);
            KemH264WriteMbCabac(layer, writer, availability, mb, &residualBits);
            KemH264BitstreamInsertEmulationPrevention(bs);
        }

        if (FilledBytes(writer) >= limitBytes && mb != firstMb)
        {
            ctx->qpSum = qpSumBefore;
            KemH264MbRecordClearForRecode(&layer->mbRecords[mb]);
            *bs = before;
            if (before.bytePosition < bs->capacity)
                bs->data[before.bytePosition] = partial;
            writer->engine = engineBefore;
            std::memcpy(writer->contexts, contextsBefore, sizeof contextsBefore);
            writer->qpDeltaIncrement = qpDeltaIncrementBefore;
            writer->slice.previousQp = qpBefore;
            writer->slice.previousQpChroma = qpChromaBefore;
            break;
        }
        ++kept;
        cost += mbCost;
        *lastMbOut = mb;
        if (FilledBytes(writer) >= limitBytes)
            break;
    }
    KemH264CabacEncodeTerminate(&writer->engine, bs, 1);
    KemH264CabacEncoderFlush(&writer->engine, bs);
    KemH264WriteSliceDataTrailing(bs, true);
    KemH264BitstreamInsertEmulationPrevention(bs);
    // The cabac_zero_word ends the unit as 00 00 03; the escaping left it as two zero bytes
    // because nothing follows them.
    if (bs->bytePosition < bs->capacity)
    {
        bs->data[bs->bytePosition] = 3;
        bs->bitPosition += 8;
        bs->bytePosition = bs->bitPosition >> 3;
        bs->size = bs->bytePosition;
        bs->escapedPosition = bs->bytePosition;
        bs->zeroRun = 0;
    }
    else
    {
        bs->bitPosition += 8; // reported by the overflow check below
        bs->bytePosition = bs->bitPosition >> 3;
    }
    ctx->mbsCoded += kept;
    *costOut = cost;
    return KemH264BitstreamWriteOverflowed(bs) ? KEM_H264_STATUS_BUFFER_TOO_SMALL : KEM_H264_STATUS_OK;
}
