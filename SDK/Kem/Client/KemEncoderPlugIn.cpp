#include "Client/KemEncoderPlugIn.h"

#include "Client/KemClientSender.h"
#include "Os/KemLog.h"

KEM_LOG_CATEGORY(KemClientPlugInLogCategory, "KemClientPlugIn", "Codec plug-in bases")

KemEncoderPlugIn* KemEncoderPlugInConstruct(
    KemEncoderPlugIn* table, KemEncoderPlugInConstructFunc construct, KemEncoderPlugInDestructFunc destruct,
    KemEncoderPlugInProcessFrameFunc processFrame, KemEncoderPlugInGetPreferredFormatFunc getPreferredFormat,
    KemEncoderPlugInGetInputFormatsFunc getInputFormats, KemEncoderPlugInSetInputDimensionsFunc setInputDimensions,
    KemEncoderPlugInSetFrameRateFunc setFrameRate, KemEncoderPlugInSetTargetBitRateFunc setTargetBitRate,
    KemEncoderPlugInGetValueFunc getEncoderValue, KemEncoderPlugInGetValueFunc getMinimumBitRate,
    KemEncoderPlugInGetValueFunc getMaximumBitRate, KemEncoderPlugInGetBitRateRangeFunc getBitRateRange,
    KemEncoderPlugInGetValueFunc getPacketCacheSize, KemEncoderPlugInIsRetransmissionWantedFunc isRetransmissionWanted,
    KemEncoderPlugInActionFunc processFir, KemEncoderPlugInReceiverReportFunc processReceiverReport,
    KemEncoderPlugInActionFunc reset, KemEncoderPlugInActionFunc stop, KemEncoderPlugInCongestionFunc congestion,
    KemEncoderPlugInGetValueFunc getConstant, KemEncoderPlugInActionFunc reserved20, KemEncoderPlugInActionFunc pause,
    KemEncoderPlugInActionFunc resume, KemEncoderPlugInWantsRtxFunc wantsRtx,
    KemEncoderPlugInSetPaceParametersFunc setPaceParameters, KemEncoderPlugInGetValueFunc getQualityLevel)
{
    table->construct = construct;
    table->destruct = destruct;
    table->processFrame = processFrame;
    table->getPreferredFormat = getPreferredFormat;
    table->getInputFormats = getInputFormats;
    table->setInputDimensions = setInputDimensions;
    table->setFrameRate = setFrameRate;
    table->setTargetBitRate = setTargetBitRate;
    table->getEncoderValue = getEncoderValue;
    table->getMinimumBitRate = getMinimumBitRate;
    table->getMaximumBitRate = getMaximumBitRate;
    table->getBitRateRange = getBitRateRange;
    table->getPacketCacheSize = getPacketCacheSize;
    table->isRetransmissionWanted = isRetransmissionWanted;
    table->processFir = processFir;
    table->processReceiverReport = processReceiverReport;
    table->reset = reset;
    table->stop = stop;
    table->congestion = congestion;
    table->getConstant = getConstant;
    table->reserved20 = reserved20;
    table->pause = pause;
    table->resume = resume;
    table->wantsRtx = wantsRtx;
    table->setPaceParameters = setPaceParameters;
    table->getQualityLevel = getQualityLevel;
    return table;
}

KemEncoderPlugInBase* KemEncoderPlugInBaseConstruct(KemEncoderPlugInBase* encoder, const KemEncoderPlugIn* operations,
                                                    const KemMedia* codec, KemClientSender* owner,
                                                    KemAllocator* allocator)
{
    if (!KemMediaConstructCopy(&encoder->codec, codec))
        return nullptr;
    if (!KemMutexConstruct(&encoder->lock))
    {
        KemMediaDestruct(&encoder->codec);
        return nullptr;
    }
    encoder->referenceCount = 1;
    encoder->operations = operations;
    encoder->owner = owner;
    encoder->sendOverride = nullptr;
    encoder->bitRateOverride = nullptr;
    encoder->allocator = allocator;
    return encoder;
}

void KemEncoderPlugInBaseDestruct(KemEncoderPlugInBase* encoder)
{
    KemMutexDestruct(&encoder->lock);
    KemMediaDestruct(&encoder->codec);
}

void KemEncoderPlugInAddReference(KemEncoderPlugInBase* encoder)
{
    KemMutexGuard guard(&encoder->lock);
    ++encoder->referenceCount;
}

bool KemEncoderPlugInRelease(KemEncoderPlugInBase* encoder)
{
    int32_t count;
    {
        KemMutexGuard guard(&encoder->lock);
        count = --encoder->referenceCount;
    }
    if (count != 0)
        return false;
    encoder->operations->destruct(encoder);
    return true;
}

uint32_t KemEncoderPlugInSendEncodedFrame(KemEncoderPlugInBase* encoder, const KemDataBuffer* payload,
                                          const KemClientSenderFrameInfo* info, uint32_t value, bool resetBandwidth)
{
    if (encoder->sendOverride)
        return encoder->sendOverride(encoder, payload, info, value);
    if (!encoder->owner)
        return 0;
    return KemClientSenderSendEncodedFrame(encoder->owner, payload, info, value, resetBandwidth);
}

uint32_t KemEncoderPlugInGetActualBitRate(KemEncoderPlugInBase* encoder, uint32_t value)
{
    if (encoder->bitRateOverride)
        return encoder->bitRateOverride(encoder, value);
    if (!encoder->owner)
        return 0;
    return KemClientSenderGetActualBitRate(encoder->owner);
}

bool KemEncoderPlugInSetPacketCacheSize(KemEncoderPlugInBase* encoder, uint32_t entries)
{
    if (!encoder->owner)
        return false;
    return KemClientSenderSetPacketCacheSize(encoder->owner, entries);
}

uint32_t KemEncoderPlugInGetPayloadType(const KemEncoderPlugInBase* encoder)
{
    return encoder->codec.payloadType;
}
