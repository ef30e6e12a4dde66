/*
 * Holds what the audio codec plug-ins share, so that a codec adds little more than its own coding.
 * On the receiving side a packet passes the sequence check, its gap is counted as missing, and the
 * decoded PCM goes to the session and to an optional observer. On the sending side PCM is checked
 * against the configured format and the encoded payload is sent with its frame information.
 * Encoders get their function table here, filled with common defaults around the codec's own
 * functions. State stays with the caller, in the decoder, encoder or sequence passed in.
 */
#include "AudioPlugIn/KemAudioPlugIn.h"

#include "Audio/KemMediaFrame.h"
#include "AudioPlugIn/KemAudioPlugInLog.h"
#include "Client/KemClientReceiver.h"
#include "Os/KemLog.h"

KEM_LOG_CATEGORY(KemOpusDecoderPlugInLogCategory, "KemOpusDecoderPlugIn", "Plug-in for Opus audio decoder")
KEM_LOG_CATEGORY(KemOpusEncoderPlugInLogCategory, "KemOpusEncoderPlugIn", "Plug-in for Opus audio encoder")
KEM_LOG_CATEGORY(KemSpeexDecoderPlugInLogCategory, "KemSpeexDecoderPlugIn", "Plug-in for Speex audio decoder")
KEM_LOG_CATEGORY(KemSpeexEncoderPlugInLogCategory, "KemSpeexEncoderPlugIn", "Plug-in for Speex audio encoder")
KEM_LOG_CATEGORY(KemOpusPlugInLogCategory, "KemOpusPlugIn", "Plug-in for Opus audio")
KEM_LOG_CATEGORY(KemSpeexPlugInLogCategory, "KemSpeexPlugIn", "Plug-in for Speex audio")
KEM_LOG_CATEGORY(KemRedPlugInLogCategory, "KemRedPlugIn", "Redundant (RED) plug-in")

bool KemAudioPlugInInitialize()
{
    // The results are not needed; the calls are made only so that each category has been asked for
    // once before a plug-in logs.
    KemOpusDecoderPlugInLogCategory();
    KemOpusEncoderPlugInLogCategory();
    KemSpeexDecoderPlugInLogCategory();
    KemSpeexEncoderPlugInLogCategory();
    KemOpusPlugInLogCategory();
    KemSpeexPlugInLogCategory();
    KemRedPlugInLogCategory();
    KemRedEncoderPlugInLogCategory();
    KemRedDecoderPlugInLogCategory();
    return true;
}

// Accepts packets that move forward and stores in gap how many were skipped. On refusal neither
// gap nor the expected number changes, so a late packet does not disturb the ones that follow.
bool KemAudioPlugInSequenceAccept(KemAudioPlugInSequence* sequence, uint16_t s, uint32_t* gap)
{
    // The first packet defines the expected number, so it is accepted with gap 0 whatever its
    // value.
    if (!sequence->started)
    {
        sequence->started = 1;
        sequence->next = s;
    }
    // The cast keeps the difference modulo 65536, so wrapping needs no special case: with next
    // 65535 and s 1 the gap is 2, for 65535 and 0. A repeat of the last packet gives 65535, which
    // falls in the upper half and counts as old.
    const uint32_t g = (uint16_t)(s - sequence->next);
    if (g >= 32768)
        return false;
    sequence->next = (uint16_t)(s + 1);
    *gap = g;
    return true;
}

// The result points into the payload and is valid only as long as that is; null means no payload
// or no packet entry in it.
const KemDataBuffer* KemAudioPlugInFindPacket(const KemMediaPayload* payload)
{
    if (!payload)
        return nullptr;
    const KemKeyedDataBuffer* item = KemMediaPayloadFind(payload, KEM_MEDIA_PAYLOAD_CODE_PACKET);
    return item ? &item->data : nullptr;
}

bool KemAudioPlugInDeliver(KemDecoderPlugInBase* decoder, const KemAudioPlugInObserver* observer,
                           const KemAudioPcmBuffer* pcm, KemTime mediaTime, KemTime presentationTime)
{
    KemMediaFrame frame;
    if (!KemMediaFrameConstructPcm(&frame, pcm, mediaTime, presentationTime, decoder->allocator))
        return false;
    // The frame carries the codec's name to whoever receives it.
    KemStringAssign(&frame.name, &decoder->codec.name);
    KemDecoderPlugInDeliverFrame(decoder, &frame);
    // The observer is told after the session and gets the PCM itself, not the frame. Either of its
    // callbacks may be left null.
    if (observer && observer->frame)
        observer->frame(observer->context, pcm, mediaTime, presentationTime);
    KemMediaFrameDestruct(&frame);
    return true;
}

// Keeps the decoder's own statistics and the observer in step; counting on the decoder directly
// would leave the observer behind.
void KemAudioPlugInAddMissing(KemDecoderPlugInBase* decoder, const KemAudioPlugInObserver* observer, uint32_t count)
{
    KemDecoderPlugInAddMissingPackets(decoder, count);
    if (observer && observer->missing)
        observer->missing(observer->context, count);
}

void KemAudioPlugInAddConcealed(KemDecoderPlugInBase* decoder, const KemAudioPlugInObserver* observer, uint32_t count)
{
    KemDecoderPlugInAddConcealedPackets(decoder, count);
    if (observer && observer->concealed)
        observer->concealed(observer->context, count);
}

uint32_t KemAudioPlugInSend(KemEncoderPlugInBase* encoder, const KemDataBuffer* payload, uint32_t increment,
                            bool marker, KemTime captureTime, void* word)
{
    KemClientSenderFrameInfo info = {};
    info.timestampIncrement = increment;
    info.marker = marker ? 1 : 0;
    info.sendTime = captureTime;
    info.packetClass = 1; // the priority word; every flag byte stays 0
    // word is a number carried in a pointer-sized argument, not an address to follow; only its low
    // 32 bits are used.
    return KemEncoderPlugInSendEncodedFrame(encoder, payload, &info, (uint32_t)(uintptr_t)word, false);
}

const KemAudioPcmBuffer* KemAudioPlugInFramePcm(const KemMediaFrame* frame)
{
    // The kind is tested before the PCM query, so a frame of another kind is turned away by its
    // base part alone.
    if (!frame || frame->base.kind != KemMediaFrameKindMedia || !KemMediaFrameIsPcm(frame))
        return nullptr;
    return KemMediaFrameGetPcmBuffer(frame);
}

bool KemAudioPlugInPreferredFormat(const KemEncoderPlugIn*, KemMediaFormat* format)
{
    return KemMediaFormatConstruct(format, KemMediaFormatCode("*PCM")) != nullptr;
}

bool KemAudioPlugInInputFormats(const KemEncoderPlugIn*, KemVector_KemMediaFormat* formats)
{
    KemMediaFormat pcm;
    KemMediaFormatConstruct(&pcm, KemMediaFormatCode("*PCM"));
    const bool ok = KemVector_KemMediaFormatPushBack(formats, &pcm);
    // The local format is destructed whether or not the push worked, which is why the result is
    // held in ok until after it.
    KemMediaFormatDestruct(&pcm);
    return ok;
}

// The functions from here to KemAudioPlugInDecoderAction are fixed answers for table slots in
// which these audio codecs have nothing to do. They ignore their arguments, so one function can
// fill several slots of the same type.
void KemAudioPlugInSetDimensions(KemEncoderPlugInBase*, const uint32_t*) {}
void KemAudioPlugInSetValue(KemEncoderPlugInBase*, uint32_t) {}
uint32_t KemAudioPlugInZero(KemEncoderPlugInBase*)
{
    return 0;
}
uint32_t KemAudioPlugInOne(KemEncoderPlugInBase*)
{
    return 1;
}
bool KemAudioPlugInNoRetransmission(KemEncoderPlugInBase*, uint16_t)
{
    return false;
}
void KemAudioPlugInAction(KemEncoderPlugInBase*) {}
void KemAudioPlugInReceiverReport(KemEncoderPlugInBase*, uint32_t, const KemRtcpReportBlock*) {}
void KemAudioPlugInCongestion(KemEncoderPlugInBase*, bool) {}
bool KemAudioPlugInNoRtx(const KemMedia*)
{
    return false;
}
void KemAudioPlugInSetPace(KemEncoderPlugInBase*, const uint32_t*) {}
uint32_t KemAudioPlugInDecoderOne(KemDecoderPlugInBase*)
{
    return 1;
}
void KemAudioPlugInDecoderAction(KemDecoderPlugInBase*) {}

// Gets pcm ready for count samples over all channels. A reused buffer still holds its old samples,
// so the caller must write all of them.
bool KemAudioPlugInPrepareOutput(KemAudioPcmBuffer* pcm, uint32_t rate, uint32_t channels, uint32_t count)
{
    // Reuse needs the exact format and size and no other holder; without the uniqueness test, new
    // audio would overwrite samples somebody else is still reading.
    if (pcm->bitsPerSample == 16 && pcm->samplingRate == rate && pcm->channels == channels &&
        pcm->sampleCount == count && count != 0 && KemAudioPcmBufferIsUnique(pcm))
        return true;
    // Read before the destruct, since the buffer is rebuilt with the same allocator.
    KemAllocator* allocator = pcm->allocator;
    KemAudioPcmBufferDestruct(pcm);
    KemAudioPcmBufferConstruct(pcm, 16, rate, channels, allocator);
    return KemAudioPcmBufferAllocate(pcm, count, nullptr);
}

const KemDataBuffer* KemAudioPlugInReceiveStart(KemDecoderPlugInBase* decoder, const KemAudioPlugInObserver* observer,
                                                KemAudioPlugInSequence* sequence, int category, const char* name,
                                                const KemRtpHeader* header, const KemMediaPayload* payload,
                                                uint32_t* gap)
{
    // The sequence advances before the payload is looked at, so a packet without data still counts
    // as arrived and the next one sees no gap for it.
    if (!KemAudioPlugInSequenceAccept(sequence, header->sequenceNumber, gap))
    {
        KEM_LOG_WARNING(category, "%s Dropping an out of order packet", name);
        return nullptr;
    }
    const KemDataBuffer* packet = KemAudioPlugInFindPacket(payload);
    if (!packet)
        return nullptr;
    // A jump of the maximum or more is not added to the missing count, but the packet is still
    // returned and gap keeps its value for the caller.
    if (*gap > 0 && *gap < KEM_AUDIO_PLUGIN_MAX_COUNTED_GAP)
    {
        KEM_LOG_DEBUG(category, "%s Missing %u packets", name, (unsigned)*gap);
        KemAudioPlugInAddMissing(decoder, observer, *gap);
    }
    return packet;
}

// Without an owner the name is still constructed, as a default string, so the caller can destruct
// it the same way in both cases.
bool KemAudioPlugInCopyReceiverName(KemString* name, KemClientReceiver* owner, KemAllocator* allocator)
{
    if (owner)
        return KemStringConstructCopy(name, &owner->name) != nullptr;
    return KemStringConstructDefault(name, allocator) != nullptr;
}

// Checks rate, then size, then channels, and logs only the first mismatch. size is left unwritten
// when the rate is wrong, but is set when a later check fails.
bool KemAudioPlugInCheckFrame(int category, const char* codecName, const KemAudioPcmBuffer* pcm, uint32_t rate,
                              uint32_t channels, uint32_t minimum, uint32_t* size)
{
    const uint32_t frameRate = KemAudioPcmBufferGetSamplingRate(pcm);
    if (frameRate != rate)
    {
        KEM_LOG_ERROR(category, "Pcm Sample Rate of %u was sent to %u encoder", (unsigned)frameRate, (unsigned)rate);
        return false;
    }
    const uint32_t frameChannels = KemAudioPcmBufferGetChannels(pcm);
    *size = frameChannels ? KemAudioPcmBufferGetSampleCount(pcm) / frameChannels : 0;
    // Size is counted per channel: 1920 stereo samples give 960. A buffer with no channels gives 0
    // rather than a division by zero, and any minimum above 0 turns it away here.
    if (*size < minimum)
    {
        KEM_LOG_ERROR(category, "Pcm Frame size  %d is smaller then %d that is allowed by %s", (int)*size, (int)minimum,
                      codecName);
        return false;
    }
    if (frameChannels != channels)
    {
        KEM_LOG_ERROR(category, "Number of Audio Channels %d does not match %d that is configured by %s",
                      (int)frameChannels, (int)channels, codecName);
        return false;
    }
    return true;
}

// Only construction, frame processing and bit-rate handling differ between codecs. The arguments
// go by position, and neighbours such as the minimum and maximum getters share a type, so the
// compiler will not notice if they are swapped.
KemEncoderPlugIn KemAudioPlugInEncoderTable(KemEncoderPlugInConstructFunc construct,
                                            KemEncoderPlugInDestructFunc destruct,
                                            KemEncoderPlugInProcessFrameFunc processFrame,
                                            KemEncoderPlugInSetTargetBitRateFunc setTargetBitRate,
                                            KemEncoderPlugInGetValueFunc getMinimumBitRate,
                                            KemEncoderPlugInGetValueFunc getMaximumBitRate,
                                            KemEncoderPlugInGetBitRateRangeFunc getBitRateRange)
{
    KemEncoderPlugIn t;
    // The session calls slots 24 and 25 without checking them, so they are never empty.
    KemEncoderPlugInConstruct(&t, construct, destruct, processFrame, KemAudioPlugInPreferredFormat,
                              KemAudioPlugInInputFormats, KemAudioPlugInSetDimensions, KemAudioPlugInSetValue,
                              setTargetBitRate, KemAudioPlugInZero, getMinimumBitRate, getMaximumBitRate,
                              getBitRateRange, KemAudioPlugInZero, KemAudioPlugInNoRetransmission, KemAudioPlugInAction,
                              KemAudioPlugInReceiverReport, KemAudioPlugInAction, nullptr, KemAudioPlugInCongestion,
                              KemAudioPlugInOne, KemAudioPlugInAction, KemAudioPlugInAction, KemAudioPlugInAction,
                              KemAudioPlugInNoRtx, KemAudioPlugInSetPace, KemAudioPlugInZero);
    return t;
}
