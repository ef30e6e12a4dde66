#include "Client/KemDecoderPlugIn.h"

#include "Client/KemClientReceiver.h"

namespace
{
// The receiver the decoder works for, or null once it let go: the receiver clears it while
// the decoder's threads may still be reading it.
KemClientReceiver* Owner(const KemDecoderPlugInBase* decoder)
{
    return __atomic_load_n(&decoder->owner, __ATOMIC_ACQUIRE);
}
} // namespace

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
    KemClientReceiver* owner = Owner(decoder);
    if (!owner)
        return false;
    KemClientReceiverProcessMedia(owner, frame);
    return true;
}

void KemDecoderPlugInFrameDecoded(KemDecoderPlugInBase* decoder, bool interpolated)
{
    if (KemClientReceiver* owner = Owner(decoder))
        KemClientReceiverFrameDecoded(owner, interpolated);
}

void KemDecoderPlugInAddCounter(KemDecoderPlugInBase* decoder, uint32_t index, uint32_t amount)
{
    if (KemClientReceiver* owner = Owner(decoder))
        KemClientReceiverAddDecoderCounter(owner, index, amount);
}

KemThreadPool* KemDecoderPlugInGetThreadPool(KemDecoderPlugInBase* decoder)
{
    KemClientReceiver* owner = Owner(decoder);
    return owner ? KemClientReceiverGetDecoderThreadPool(owner) : nullptr;
}

void KemDecoderPlugInRequestFir(KemDecoderPlugInBase* decoder)
{
    if (KemClientReceiver* owner = Owner(decoder))
        KemClientReceiverSendFir(owner);
}

void KemDecoderPlugInClearFir(KemDecoderPlugInBase* decoder)
{
    if (KemClientReceiver* owner = Owner(decoder))
        KemClientReceiverClearFir(owner);
}

bool KemDecoderPlugInSendNack(KemDecoderPlugInBase* decoder, uint16_t sequenceNumber)
{
    KemClientReceiver* owner = Owner(decoder);
    return owner && KemClientReceiverSendNack(owner, sequenceNumber);
}

bool KemDecoderPlugInClearNack(KemDecoderPlugInBase* decoder, uint16_t sequenceNumber)
{
    KemClientReceiver* owner = Owner(decoder);
    return owner && KemClientReceiverClearNack(owner, sequenceNumber);
}

bool KemDecoderPlugInIsNackPending(KemDecoderPlugInBase* decoder, uint16_t sequenceNumber)
{
    KemClientReceiver* owner = Owner(decoder);
    return owner && KemClientReceiverIsNackPending(owner, sequenceNumber);
}

KemTime KemDecoderPlugInTimestampToTime(KemDecoderPlugInBase* decoder, uint32_t timestamp)
{
    KemClientReceiver* owner = Owner(decoder);
    return owner ? KemClientReceiverTimestampToTime(owner, timestamp) : INT64_MAX;
}

KemTime KemDecoderPlugInGetElapsedTime(KemDecoderPlugInBase* decoder, uint32_t timestamp)
{
    KemClientReceiver* owner = Owner(decoder);
    return owner ? KemClientReceiverGetElapsedTime(owner, timestamp, decoder->codec.clockRate)
                          : INT64_MAX;
}

void KemDecoderPlugInAddMissingPackets(KemDecoderPlugInBase* decoder, uint32_t count)
{
    if (KemClientReceiver* owner = Owner(decoder))
        KemClientReceiverAddMissingPackets(owner, count);
}

void KemDecoderPlugInAddConcealedPackets(KemDecoderPlugInBase* decoder, uint32_t count)
{
    if (KemClientReceiver* owner = Owner(decoder))
        KemClientReceiverAddConcealedPackets(owner, count);
}
