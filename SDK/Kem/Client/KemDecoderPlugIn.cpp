#include "Client/KemDecoderPlugIn.h"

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

// The receiver side is wired once its operations exist.
bool KemDecoderPlugInDeliverFrame(KemDecoderPlugInBase*, const KemMediaFrame*) { return false; }
void KemDecoderPlugInFrameDecoded(KemDecoderPlugInBase*, bool) {}
void KemDecoderPlugInAddCounter(KemDecoderPlugInBase*, uint32_t, uint32_t) {}
KemThreadPool* KemDecoderPlugInGetThreadPool(KemDecoderPlugInBase*) { return nullptr; }
void KemDecoderPlugInRequestFir(KemDecoderPlugInBase*) {}
void KemDecoderPlugInClearFir(KemDecoderPlugInBase*) {}
bool KemDecoderPlugInSendNack(KemDecoderPlugInBase*, uint16_t) { return false; }
bool KemDecoderPlugInClearNack(KemDecoderPlugInBase*, uint16_t) { return false; }
bool KemDecoderPlugInIsNackPending(KemDecoderPlugInBase*, uint16_t) { return false; }
KemTime KemDecoderPlugInTimestampToTime(KemDecoderPlugInBase*, uint32_t) { return INT64_MAX; }
KemTime KemDecoderPlugInGetElapsedTime(KemDecoderPlugInBase*, uint32_t) { return INT64_MAX; }
void KemDecoderPlugInAddMissingPackets(KemDecoderPlugInBase*, uint32_t) {}
void KemDecoderPlugInAddConcealedPackets(KemDecoderPlugInBase*, uint32_t) {}
