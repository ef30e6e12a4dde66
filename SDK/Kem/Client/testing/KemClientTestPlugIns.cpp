#include "Client/testing/KemClientTestPlugIns.h"

#include <new>

#include "Audio/KemMediaFrame.h"
#include "Os/KemByteOrder.h"
#include "Os/KemDataBuffer.h"

namespace
{
template <class T> T* AllocateObject(KemAllocator* allocator)
{
    void* block = KemAllocatorAllocate(allocator, sizeof(T));
    return block ? new (block) T() : nullptr;
}

template <class T> void FreeObject(T* object, KemAllocator* allocator)
{
    object->~T();
    KemAllocatorDeallocate(allocator, object, sizeof(T));
}

KemTime NowOf(const KemClock* clock)
{
    return KemClockNow(clock ? clock : KemClockGetMonotonic());
}

// ---- Packet encoder slots ----

KemClientTestEncoder* AsTest(KemEncoderPlugInBase* base)
{
    return reinterpret_cast<KemClientTestEncoder*>(base);
}

KemEncoderPlugInBase* TestConstruct(const KemMediaSource*, const KemMedia* codec, KemClientSender* owner, void* data,
                                    KemAllocator* allocator)
{
    auto* config = static_cast<KemClientTestEncoderConfig*>(data);
    if (!config || config->failConstruct)
        return nullptr;
    KemClientTestEncoder* encoder = AllocateObject<KemClientTestEncoder>(allocator);
    if (!encoder)
        return nullptr;
    if (!KemEncoderPlugInBaseConstruct(&encoder->base, KemClientTestEncoderPlugIn(), codec, owner, allocator))
    {
        FreeObject(encoder, allocator);
        return nullptr;
    }
    encoder->config = config;
    config->constructed.fetch_add(1);
    config->last.store(encoder);
    return &encoder->base;
}

void TestDestruct(KemEncoderPlugInBase* base)
{
    KemClientTestEncoder* encoder = AsTest(base);
    KemClientTestEncoderConfig* config = encoder->config;
    KemClientTestEncoder* self = encoder;
    config->last.compare_exchange_strong(self, nullptr);
    KemAllocator* allocator = base->allocator;
    KemEncoderPlugInBaseDestruct(base);
    FreeObject(encoder, allocator);
    config->destructed.fetch_add(1);
}

bool TestProcessFrame(KemEncoderPlugInBase* base, const KemMediaFrame* frame)
{
    if (AsTest(base)->config->onFrame)
        AsTest(base)->config->onFrame(frame);
    return KemClientTestEncoderSendFrame(AsTest(base), 1, 100) > 0;
}

bool TestPreferredFormat(const KemEncoderPlugIn*, KemMediaFormat* format)
{
    return KemMediaFormatConstruct(format, KemMediaFormatCode("*420")) != nullptr;
}

bool TestInputFormats(const KemEncoderPlugIn*, KemVector_KemMediaFormat*)
{
    return true;
}

void TestSetDimensions(KemEncoderPlugInBase* base, const uint32_t dimensions[2])
{
    AsTest(base)->width = dimensions[0];
    AsTest(base)->height = dimensions[1];
}

void TestSetFrameRate(KemEncoderPlugInBase* base, uint32_t frameRate)
{
    AsTest(base)->frameRate = frameRate;
}

void Queried(KemEncoderPlugInBase* base)
{
    if (AsTest(base)->config->onQuery)
        AsTest(base)->config->onQuery();
}

void TestSetTarget(KemEncoderPlugInBase* base, uint32_t bitRate)
{
    Queried(base);
    AsTest(base)->targetBitRate = bitRate;
}

uint32_t TestValue(KemEncoderPlugInBase*)
{
    return 0;
}

uint32_t TestMinimum(KemEncoderPlugInBase* base)
{
    Queried(base);
    return AsTest(base)->config->minimumBitRate;
}

uint32_t TestMaximum(KemEncoderPlugInBase* base)
{
    Queried(base);
    return AsTest(base)->config->maximumBitRate;
}

void TestRange(KemEncoderPlugInBase* base, uint32_t* minimum, uint32_t* maximum)
{
    *minimum = TestMinimum(base);
    *maximum = TestMaximum(base);
}

uint32_t TestCacheSize(KemEncoderPlugInBase* base)
{
    return AsTest(base)->config->packetCacheSize;
}

bool TestRetransmissionWanted(KemEncoderPlugInBase* base, uint16_t)
{
    return AsTest(base)->config->retransmissionWanted;
}

void TestFir(KemEncoderPlugInBase* base)
{
    AsTest(base)->firCount.fetch_add(1);
    AsTest(base)->intraPending = true;
}

void TestReport(KemEncoderPlugInBase* base, uint32_t, const KemRtcpReportBlock*)
{
    AsTest(base)->reportCount.fetch_add(1);
}

void TestReset(KemEncoderPlugInBase* base)
{
    AsTest(base)->resetCount.fetch_add(1);
    AsTest(base)->intraPending = true;
}

void TestStop(KemEncoderPlugInBase* base)
{
    AsTest(base)->stopCount.fetch_add(1);
    AsTest(base)->config->stopped.fetch_add(1);
}

void TestCongestion(KemEncoderPlugInBase* base, bool)
{
    AsTest(base)->congestionCount.fetch_add(1);
}

uint32_t TestConstant(KemEncoderPlugInBase*)
{
    return 3;
}

void TestNothing(KemEncoderPlugInBase*) {}

void TestPause(KemEncoderPlugInBase* base)
{
    Queried(base);
    AsTest(base)->pauseCount.fetch_add(1);
}

void TestResume(KemEncoderPlugInBase* base)
{
    AsTest(base)->resumeCount.fetch_add(1);
}

bool TestWantsRtx(const KemMedia*)
{
    return true;
}

void TestPace(KemEncoderPlugInBase*, const uint32_t[8]) {}

// ---- PCMU slots ----

KemEncoderPlugInBase* PcmuConstruct(const KemMediaSource*, const KemMedia* codec, KemClientSender* owner, void* data,
                                    KemAllocator* allocator)
{
    auto* config = static_cast<KemClientTestEncoderConfig*>(data);
    if (config && config->failConstruct)
        return nullptr;
    KemClientTestPcmuEncoder* encoder = AllocateObject<KemClientTestPcmuEncoder>(allocator);
    if (!encoder)
        return nullptr;
    if (!KemEncoderPlugInBaseConstruct(&encoder->base, KemClientTestPcmuEncoderPlugIn(), codec, owner, allocator))
    {
        FreeObject(encoder, allocator);
        return nullptr;
    }
    encoder->config = config;
    if (config)
        config->constructed.fetch_add(1);
    return &encoder->base;
}

void PcmuDestruct(KemEncoderPlugInBase* base)
{
    auto* encoder = reinterpret_cast<KemClientTestPcmuEncoder*>(base);
    KemClientTestEncoderConfig* config = encoder->config;
    KemAllocator* allocator = base->allocator;
    KemEncoderPlugInBaseDestruct(base);
    FreeObject(encoder, allocator);
    if (config)
        config->destructed.fetch_add(1);
}

bool PcmuProcessFrame(KemEncoderPlugInBase* base, const KemMediaFrame* frame)
{
    const KemAudioPcmBuffer* pcm = KemMediaFrameGetPcmBuffer(frame);
    if (!pcm || KemAudioPcmBufferGetBitsPerSample(pcm) != 16)
        return false;
    return KemClientTestPcmuEncoderSend(reinterpret_cast<KemClientTestPcmuEncoder*>(base),
                                        KemAudioPcmBufferGetSamples(pcm), KemAudioPcmBufferGetSampleCount(pcm)) > 0;
}

uint32_t PcmuMinimum(KemEncoderPlugInBase*)
{
    return 64000;
}

uint32_t PcmuCacheSize(KemEncoderPlugInBase*)
{
    return 0;
}

bool PcmuRetransmissionWanted(KemEncoderPlugInBase*, uint16_t)
{
    return false;
}

void PcmuReport(KemEncoderPlugInBase*, uint32_t, const KemRtcpReportBlock*) {}
void PcmuCongestion(KemEncoderPlugInBase*, bool) {}

uint32_t PcmuConstant(KemEncoderPlugInBase*)
{
    return 1;
}

void PcmuRange(KemEncoderPlugInBase*, uint32_t* minimum, uint32_t* maximum)
{
    *minimum = 64000;
    *maximum = 64000;
}

bool PcmuWantsRtx(const KemMedia*)
{
    return false;
}

void PcmuSetDimensions(KemEncoderPlugInBase*, const uint32_t[2]) {}
void PcmuSetRate(KemEncoderPlugInBase*, uint32_t) {}

// ---- Recording decoder slots ----

KemDecoderPlugInBase* DecoderConstruct(const KemMediaSource*, const KemMedia* codec, KemClientReceiver* owner,
                                       void* data, KemAllocator* allocator)
{
    auto* config = static_cast<KemClientTestDecoderConfig*>(data);
    if (!config || config->failConstruct)
        return nullptr;
    KemClientTestDecoder* decoder = AllocateObject<KemClientTestDecoder>(allocator);
    if (!decoder)
        return nullptr;
    if (!KemDecoderPlugInBaseConstruct(&decoder->base, KemClientTestDecoderPlugIn(), codec, owner, allocator))
    {
        FreeObject(decoder, allocator);
        return nullptr;
    }
    decoder->config = config;
    config->constructed.fetch_add(1);
    return &decoder->base;
}

void DecoderDestruct(KemDecoderPlugInBase* base)
{
    auto* decoder = reinterpret_cast<KemClientTestDecoder*>(base);
    KemClientTestDecoderConfig* config = decoder->config;
    KemAllocator* allocator = base->allocator;
    KemDecoderPlugInBaseDestruct(base);
    FreeObject(decoder, allocator);
    config->destructed.fetch_add(1);
}

void DecoderDecode(KemDecoderPlugInBase* base, const KemRtpHeader* header, const KemMediaPayload* payload)
{
    auto* decoder = reinterpret_cast<KemClientTestDecoder*>(base);
    KemClientTestDecodedPacket packet;
    packet.ssrc = header->ssrc;
    packet.sequenceNumber = header->sequenceNumber;
    packet.timestamp = header->timestamp;
    packet.payloadType = header->payloadType;
    packet.marker = header->marker;
    if (payload)
    {
        if (const KemKeyedDataBuffer* item = KemMediaPayloadFind(payload, KEM_MEDIA_PAYLOAD_CODE_PACKET))
            packet.payload.assign(item->data.data, item->data.data + item->data.length);
        for (uint32_t code : {KEM_MEDIA_PAYLOAD_CODE_PACKET, KEM_MEDIA_PAYLOAD_CODE_ENERGY,
                              KEM_MEDIA_PAYLOAD_CODE_SESSION_SEQUENCE, KEM_MEDIA_PAYLOAD_CODE_TFRC})
            if (KemMediaPayloadFind(payload, code))
                packet.codes.push_back(code);
    }
    std::lock_guard<std::mutex> g(decoder->config->lock);
    decoder->config->packets.push_back(std::move(packet));
}

uint32_t DecoderConstant(KemDecoderPlugInBase*)
{
    return 1;
}

void DecoderNothing(KemDecoderPlugInBase*) {}

uint32_t DecoderWindow(KemDecoderPlugInBase* base)
{
    return reinterpret_cast<KemClientTestDecoder*>(base)->config->packetWindow;
}

struct Tables
{
    KemEncoderPlugIn packet;
    KemEncoderPlugIn pcmu;
    KemDecoderPlugIn decoder;
    Tables()
    {
        KemEncoderPlugInConstruct(&packet, TestConstruct, TestDestruct, TestProcessFrame, TestPreferredFormat,
                                  TestInputFormats, TestSetDimensions, TestSetFrameRate, TestSetTarget, TestValue,
                                  TestMinimum, TestMaximum, TestRange, TestCacheSize, TestRetransmissionWanted, TestFir,
                                  TestReport, TestReset, TestStop, TestCongestion, TestConstant, TestNothing, TestPause,
                                  TestResume, TestWantsRtx, TestPace, TestValue);
        KemEncoderPlugInConstruct(&pcmu, PcmuConstruct, PcmuDestruct, PcmuProcessFrame, nullptr, nullptr,
                                  PcmuSetDimensions, PcmuSetRate, PcmuSetRate, TestValue, PcmuMinimum, PcmuMinimum,
                                  PcmuRange, PcmuCacheSize, PcmuRetransmissionWanted, TestNothing, PcmuReport,
                                  TestNothing, nullptr, PcmuCongestion, PcmuConstant, TestNothing, TestNothing,
                                  TestNothing, PcmuWantsRtx, TestPace, TestValue);
        KemDecoderPlugInConstruct(&decoder, DecoderConstruct, DecoderDestruct, DecoderDecode, nullptr, DecoderConstant,
                                  DecoderNothing, DecoderWindow);
    }
};

const Tables& TheTables()
{
    static const Tables tables;
    return tables;
}
} // namespace

const KemEncoderPlugIn* KemClientTestEncoderPlugIn()
{
    return &TheTables().packet;
}

const KemEncoderPlugIn* KemClientTestPcmuEncoderPlugIn()
{
    return &TheTables().pcmu;
}

const KemDecoderPlugIn* KemClientTestDecoderPlugIn()
{
    return &TheTables().decoder;
}

uint32_t KemClientTestEncoderSendFrame(KemClientTestEncoder* encoder, uint32_t packets, uint32_t payloadSize)
{
    if (payloadSize < 4)
        payloadSize = 4;
    std::lock_guard<std::mutex> g(encoder->sendLock);
    const bool intra = encoder->intraPending.exchange(false);
    const KemTime captureTime = NowOf(encoder->config->clock);
    uint32_t total = 0;
    for (uint32_t i = 0; i < packets; ++i)
    {
        KemDataBuffer payload;
        if (!KemDataBufferConstruct(&payload, payloadSize, encoder->base.allocator))
            return total;
        const uint32_t number = encoder->nextNumber++;
        uint8_t* bytes = payload.data;
        bytes[0] = (uint8_t)(number >> 24);
        bytes[1] = (uint8_t)(number >> 16);
        bytes[2] = (uint8_t)(number >> 8);
        bytes[3] = (uint8_t)number;
        for (uint32_t k = 4; k < payloadSize; ++k)
            bytes[k] = (uint8_t)(number + k);
        KemDataBufferSetLength(&payload, payloadSize);

        KemClientSenderFrameInfo info = {};
        info.timestampIncrement = i == 0 ? encoder->config->timestampIncrement : 0;
        info.marker = i + 1 == packets;
        info.fecProtect = encoder->config->fec;
        info.fecGroupEnd = i + 1 == packets;
        info.sendTime = captureTime;
        info.cache = 1;
        info.isIntra = intra;
        info.intraStart = intra && i == 0;
        info.packetClass = 0;
        info.priority = intra ? 0 : 2;
        total += KemEncoderPlugInSendEncodedFrame(&encoder->base, &payload, &info, 0, false);
        KemDataBufferDestruct(&payload);
    }
    return total;
}

uint32_t KemClientTestPayloadNumber(const uint8_t* payload, uint32_t length)
{
    if (length < 4)
        return UINT32_MAX;
    return KemReadBe32(payload);
}

bool KemClientTestPayloadIsIntact(const uint8_t* payload, uint32_t length)
{
    const uint32_t number = KemClientTestPayloadNumber(payload, length);
    if (number == UINT32_MAX)
        return false;
    for (uint32_t k = 4; k < length; ++k)
        if (payload[k] != (uint8_t)(number + k))
            return false;
    return true;
}

uint32_t KemClientTestPcmuEncoderSend(KemClientTestPcmuEncoder* encoder, const int16_t* samples, uint32_t count)
{
    if (count == 0)
        return 0;
    std::lock_guard<std::mutex> g(encoder->sendLock);
    KemDataBuffer payload;
    if (!KemDataBufferConstruct(&payload, count, encoder->base.allocator))
        return 0;
    for (uint32_t i = 0; i < count; ++i)
        payload.data[i] = KemClientTestMuLawEncode(samples[i]);
    KemDataBufferSetLength(&payload, count);
    KemClientSenderFrameInfo info = {};
    // The timestamp of a packet is that of its first sample: the first packet starts the stream.
    info.timestampIncrement = encoder->lastCount;
    encoder->lastCount = count;
    info.marker = encoder->first;
    info.sendTime = NowOf(encoder->config ? encoder->config->clock : nullptr);
    encoder->first = false;
    const uint32_t sent = KemEncoderPlugInSendEncodedFrame(&encoder->base, &payload, &info, 0, false);
    KemDataBufferDestruct(&payload);
    return sent;
}

uint8_t KemClientTestMuLawEncode(int16_t sample)
{
    const int bias = 0x84;
    const int clip = 32635;
    int value = sample;
    const int sign = value < 0 ? 0x80 : 0;
    if (value < 0)
        value = -value;
    if (value > clip)
        value = clip;
    value += bias;
    int exponent = 7;
    for (int mask = 0x4000; (value & mask) == 0 && exponent > 0; mask >>= 1)
        --exponent;
    const int mantissa = (value >> (exponent + 3)) & 0x0F;
    return (uint8_t) ~(sign | exponent << 4 | mantissa);
}

int16_t KemClientTestMuLawDecode(uint8_t code)
{
    code = (uint8_t)~code;
    const int sign = code & 0x80;
    const int exponent = (code >> 4) & 0x07;
    const int mantissa = code & 0x0F;
    const int magnitude = ((mantissa << 3) + 0x84) << exponent;
    return (int16_t)(sign ? 0x84 - magnitude : magnitude - 0x84);
}
