/*
 * Carries G.711 mu-law audio between RTP payloads and 16-bit PCM buffers, through two operation
 * tables whose slots are the file-local functions. On the receive side a packet passes the
 * sequence check, is found in the payload map, adds any gap before it to the missing count, and is
 * then decoded and delivered. On the send side a media frame is unwrapped to PCM, coded into a
 * temporary payload and sent before that payload is destructed. The sequence state is what the
 * decoder carries from one packet to the next.
 */
#include "AudioPlugIn/KemPcmuPlugIn.h"

#include "Audio/KemMediaFrame.h"

namespace
{

// Runs the steps that can fail first, and each failure undoes just the steps before it in reverse
// order. The output format is constructed after the last of them, so no failure path has to
// destruct it.
KemDecoderPlugInBase* DecoderConstruct(const KemMediaSource* source, const KemMedia* codec, KemClientReceiver* owner,
                                       void* word, KemAllocator* allocator)
{
    KemPcmuDecoderPlugIn* d = KemAudioPlugInNewObject<KemPcmuDecoderPlugIn>(allocator);
    if (!d)
        return nullptr;
    if (!KemDecoderPlugInBaseConstruct(&d->base, KemPcmuDecoderPlugInGetOps(), codec, owner, allocator))
    {
        KemAudioPlugInFreeObject(d, allocator);
        return nullptr;
    }
    if (!KemG711ConverterConstruct(&d->converter, allocator))
    {
        KemDecoderPlugInBaseDestruct(&d->base);
        KemAudioPlugInFreeObject(d, allocator);
        return nullptr;
    }
    d->sourceId = source ? source->id : 0;
    KemMediaFormatConstruct(&d->outputFormat, KemMediaFormatCode("*PCM"));
    d->owner = owner;
    d->word = word;
    d->allocator = allocator;
    return &d->base;
}

void DecoderDestruct(KemDecoderPlugInBase* base)
{
    // The cast holds because base is the first member of the plug-in; moving it would break the
    // casts in this file.
    KemPcmuDecoderPlugIn* d = reinterpret_cast<KemPcmuDecoderPlugIn*>(base);
    // Read out while the object is intact, since the final call frees the memory that holds this
    // field.
    KemAllocator* allocator = d->allocator;
    KemG711ConverterDestruct(&d->converter);
    KemMediaFormatDestruct(&d->outputFormat);
    KemDecoderPlugInBaseDestruct(&d->base);
    KemAudioPlugInFreeObject(d, allocator);
}

void DecoderReceive(KemDecoderPlugInBase* base, const KemRtpHeader* header, const KemMediaPayload* payload)
{
    KemPcmuDecoderPlugInReceiveFrame(reinterpret_cast<KemPcmuDecoderPlugIn*>(base), header, payload);
}

bool Decode(KemPcmuDecoderPlugIn* d, const KemDataBuffer* packet, uint32_t timestamp)
{
    const KemTime mediaTime = KemDecoderPlugInGetElapsedTime(&d->base, timestamp);
    // An empty packet yields no frame, although the sequence check has already accepted it by now.
    if (packet->length == 0)
        return false;
    KemDataBuffer* samples = KemG711ConverterDecodeMuLaw(&d->converter, packet->data, packet->length);
    if (!samples)
        return false;
    // Always 8000 Hz mono 16-bit, whatever the description says: that is what the payload is.
    KemAudioPcmBuffer pcm;
    KemAudioPcmBufferConstruct(&pcm, 16, 8000, 1, d->allocator);
    // Mu-law has one byte per sample, so the packet length is also the sample count: 160 bytes
    // give 160 samples, or 20 ms at 8000 Hz.
    bool ok = KemAudioPcmBufferSetData(&pcm, packet->length, samples) &&
              KemAudioPlugInDeliver(&d->base, &d->observer, &pcm, mediaTime,
                                    KemDecoderPlugInTimestampToTime(&d->base, timestamp));
    KemAudioPcmBufferDestruct(&pcm);
    return ok;
}

KemEncoderPlugInBase* EncoderConstruct(const KemMediaSource* source, const KemMedia* codec, KemClientSender* owner,
                                       void* word, KemAllocator* allocator)
{
    KemPcmuEncoderPlugIn* e = KemAudioPlugInNewObject<KemPcmuEncoderPlugIn>(allocator);
    if (!e)
        return nullptr;
    if (!KemEncoderPlugInBaseConstruct(&e->base, KemPcmuEncoderPlugInGetOps(), codec, owner, allocator))
    {
        KemAudioPlugInFreeObject(e, allocator);
        return nullptr;
    }
    e->owner = owner;
    e->sourceId = source ? source->id : 0;
    e->payloadType = (uint8_t)codec->payloadType;
    e->allocator = allocator;
    e->word = word;
    return &e->base;
}

void EncoderDestruct(KemEncoderPlugInBase* base)
{
    KemPcmuEncoderPlugIn* e = reinterpret_cast<KemPcmuEncoderPlugIn*>(base);
    KemAllocator* allocator = e->allocator;
    KemEncoderPlugInBaseDestruct(&e->base);
    KemAudioPlugInFreeObject(e, allocator);
}

bool EncoderProcess(KemEncoderPlugInBase* base, const KemMediaFrame* frame)
{
    const KemAudioPcmBuffer* pcm = KemAudioPlugInFramePcm(frame);
    // A frame without PCM gives false before the encoder is touched.
    return pcm && KemPcmuEncoderPlugInProcessFrame(reinterpret_cast<KemPcmuEncoderPlugIn*>(base), pcm, frame->time1);
}

void EncoderBitRateRange(KemEncoderPlugInBase*, uint32_t* minimum, uint32_t* maximum)
{
    *minimum = 0;
    *maximum = 0;
}

} // namespace

bool KemPcmuDecoderPlugInReceiveFrame(KemPcmuDecoderPlugIn* d, const KemRtpHeader* header,
                                      const KemMediaPayload* payload)
{
    // Must be read before the accept call, which is handed the sequence state and may mark it as
    // started.
    const bool first = !d->sequence.started;
    uint32_t gap = 0;
    if (!KemAudioPlugInSequenceAccept(&d->sequence, header->sequenceNumber, &gap))
        return false;
    if (first)
        d->firstTimestamp = header->timestamp;
    const KemDataBuffer* packet = KemAudioPlugInFindPacket(payload);
    if (!packet)
        return false;
    // A gap that reaches the limit adds nothing to the count, but the packet after it is still
    // decoded.
    if (gap > 0 && gap < KEM_AUDIO_PLUGIN_MAX_COUNTED_GAP)
        KemAudioPlugInAddMissing(&d->base, &d->observer, gap);
    return Decode(d, packet, header->timestamp);
}

bool KemPcmuEncoderPlugInProcessFrame(KemPcmuEncoderPlugIn* e, const KemAudioPcmBuffer* pcm, KemTime captureTime)
{
    const uint32_t n = KemAudioPcmBufferGetSampleCount(pcm);
    const int16_t* samples = KemAudioPcmBufferGetSamples(pcm);
    // Tested before the sample width, so an empty buffer succeeds whatever its format.
    if (n == 0 || !samples)
        return true;
    // The samples are read as int16_t, so another width would be misread.
    if (KemAudioPcmBufferGetBitsPerSample(pcm) != 16)
        return false;
    KemDataBuffer payload;
    if (!KemDataBufferConstruct(&payload, n, e->allocator))
        return false;
    // The payload was allocated with n bytes, which is enough because each sample becomes one
    // byte.
    KemDataBufferSetLength(&payload, KemG711EncodeMuLaw(samples, n, payload.data));
    KemAudioPlugInSend(&e->base, &payload, n, false, captureTime, e->word);
    KemDataBufferDestruct(&payload);
    return true;
}

const KemDecoderPlugIn* KemPcmuDecoderPlugInGetOps()
{
    // Built once on the first call; every decoder shares this table, so it must hold no
    // per-instance state.
    static const KemDecoderPlugIn table = {DecoderConstruct, DecoderDestruct,          DecoderReceive,
                                           nullptr,          KemAudioPlugInDecoderOne, KemAudioPlugInDecoderAction,
                                           nullptr};
    return &table;
}

const KemEncoderPlugIn* KemPcmuEncoderPlugInGetOps()
{
    static const KemEncoderPlugIn table =
        KemAudioPlugInEncoderTable(EncoderConstruct, EncoderDestruct, EncoderProcess, KemAudioPlugInSetValue,
                                   KemAudioPlugInZero, KemAudioPlugInZero, EncoderBitRateRange);
    return &table;
}
