#include "Client/KemDecoderPlugIn.h"

#include "Client/KemClientReceiver.h"

KemDecoderPlugIn* KemDecoderPlugInConstruct(KemDecoderPlugIn* table, KemDecoderPlugInConstructFunc construct,
                                            KemDecoderPlugInDestructFunc destruct,
                                            KemDecoderPlugInDecodePacketFunc decodePacket,
                                            KemDecoderPlugInControlFunc control,
                                            KemDecoderPlugInGetValueFunc getConstant,
                                            KemDecoderPlugInActionFunc reserved5,
                                            KemDecoderPlugInGetValueFunc getPacketWindow)
{
    table->construct = construct;
    table->destruct = destruct;
    table->decodePacket = decodePacket;
    table->control = control;
    table->getConstant = getConstant;
    table->reserved5 = reserved5;
    table->getPacketWindow = getPacketWindow;
    return table;
}

KemDecoderPlugInBase* KemDecoderPlugInBaseConstruct(KemDecoderPlugInBase* decoder, const KemDecoderPlugIn* operations,
                                                    const KemMedia* codec, KemClientReceiver* owner,
                                                    KemAllocator* allocator)
{
    if (!KemMediaConstructCopy(&decoder->codec, codec))
        return nullptr;
    if (!KemMutexConstruct(&decoder->lock))
    {
        KemMediaDestruct(&decoder->codec);
        return nullptr;
    }
    decoder->referenceCount = 1;
    decoder->operations = operations;
    decoder->owner = owner;
    decoder->allocator = allocator;
    return decoder;
}

void KemDecoderPlugInBaseDestruct(KemDecoderPlugInBase* decoder)
{
    KemMutexDestruct(&decoder->lock);
    KemMediaDestruct(&decoder->codec);
}

void KemDecoderPlugInAddReference(KemDecoderPlugInBase* decoder)
{
    KemMutexGuard guard(&decoder->lock);
    ++decoder->referenceCount;
}

bool KemDecoderPlugInRelease(KemDecoderPlugInBase* decoder)
{
    int32_t count;
    {
        KemMutexGuard guard(&decoder->lock);
        count = --decoder->referenceCount;
    }
    if (count != 0)
        return false;
    decoder->operations->destruct(decoder);
    return true;
}

bool KemDecoderPlugInDeliverFrame(KemDecoderPlugInBase* decoder, const KemMediaFrame* frame)
{
    if (!decoder->owner)
        return false;
    KemClientReceiverProcessMedia(decoder->owner, frame);
    return true;
}

void KemDecoderPlugInFrameDecoded(KemDecoderPlugInBase* decoder, bool interpolated)
{
    if (decoder->owner)
        KemClientReceiverFrameDecoded(decoder->owner, interpolated);
}

void KemDecoderPlugInAddCounter(KemDecoderPlugInBase* decoder, uint32_t index, uint32_t amount)
{
    if (decoder->owner)
        KemClientReceiverAddDecoderCounter(decoder->owner, index, amount);
}

KemThreadPool* KemDecoderPlugInGetThreadPool(KemDecoderPlugInBase* decoder)
{
    return decoder->owner ? KemClientReceiverGetDecoderThreadPool(decoder->owner) : nullptr;
}

void KemDecoderPlugInRequestFir(KemDecoderPlugInBase* decoder)
{
    if (decoder->owner)
        KemClientReceiverSendFir(decoder->owner);
}

void KemDecoderPlugInClearFir(KemDecoderPlugInBase* decoder)
{
    if (decoder->owner)
        KemClientReceiverClearFir(decoder->owner);
}

bool KemDecoderPlugInSendNack(KemDecoderPlugInBase* decoder, uint16_t sequenceNumber)
{
    return decoder->owner && KemClientReceiverSendNack(decoder->owner, sequenceNumber);
}

bool KemDecoderPlugInClearNack(KemDecoderPlugInBase* decoder, uint16_t sequenceNumber)
{
    return decoder->owner && KemClientReceiverClearNack(decoder->owner, sequenceNumber);
}

bool KemDecoderPlugInIsNackPending(KemDecoderPlugInBase* decoder, uint16_t sequenceNumber)
{
    return decoder->owner && KemClientReceiverIsNackPending(decoder->owner, sequenceNumber);
}

KemTime KemDecoderPlugInTimestampToTime(KemDecoderPlugInBase* decoder, uint32_t timestamp)
{
    return decoder->owner ? KemClientReceiverTimestampToTime(decoder->owner, timestamp) : INT64_MAX;
}

KemTime KemDecoderPlugInGetElapsedTime(KemDecoderPlugInBase* decoder, uint32_t timestamp)
{
    return decoder->owner ? KemClientReceiverGetElapsedTime(decoder->owner, timestamp, decoder->codec.clockRate)
                          : INT64_MAX;
}

void KemDecoderPlugInAddMissingPackets(KemDecoderPlugInBase* decoder, uint32_t count)
{
    if (decoder->owner)
        KemClientReceiverAddMissingPackets(decoder->owner, count);
}

void KemDecoderPlugInAddConcealedPackets(KemDecoderPlugInBase* decoder, uint32_t count)
{
    if (decoder->owner)
        KemClientReceiverAddConcealedPackets(decoder->owner, count);
}
