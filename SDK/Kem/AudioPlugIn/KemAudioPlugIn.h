// KemAudioPlugIn: what the audio codec plug-ins (Opus, Speex, PCMU) share: the module's start-up
// (its log categories), the sequence check every audio decoder applies to received packets, the
// delivery of decoded PCM to the owning receiver, the constant slots of the encoder tables, and
// an observer through which a decoder without a receiver (tests, tools) reports what it would
// hand over.
#pragma once

#include <cstdint>
#include <new>

#include "Audio/KemAudioPcmBuffer.h"
#include "Audio/KemMediaFrame.h"
#include "Client/KemDecoderPlugIn.h"
#include "Client/KemEncoderPlugIn.h"
#include "Os/KemOsTypes.h"
#include "Os/KemString.h"
#include "Rtp/KemMediaPayload.h"

// Gaps of this many packets or more are not counted as lost.
#define KEM_AUDIO_PLUGIN_MAX_COUNTED_GAP 20u
// At most this many frames are concealed before a received packet.
#define KEM_AUDIO_PLUGIN_MAX_CONCEALED 3u

// Registers the plug-ins' log categories; true. Safe to call more than once.
bool KemAudioPlugInInitialize();

// Called besides the owning receiver; every member may be null.
struct KemAudioPlugInObserver
{
    // A frame as delivered: its samples (all channels), media and presentation times.
    void (*frame)(void* context, const KemAudioPcmBuffer* pcm, KemTime mediaTime, KemTime presentationTime);
    void (*missing)(void* context, uint32_t count);
    void (*concealed)(void* context, uint32_t count);
    void* context;
};

// The receive state every audio decoder keeps.
struct KemAudioPlugInSequence
{
    uint8_t started;
    uint16_t next; // sequence number expected next
};

// Applies a packet's sequence number s: the first packet starts the state (gap 0); a packet at or
// before the last one (gap of 32768 or more modulo 65536) leaves the state alone and gives false;
// otherwise next = s + 1, *gap = s - the expected number, true.
bool KemAudioPlugInSequenceAccept(KemAudioPlugInSequence* sequence, uint16_t s, uint32_t* gap);

// The "#PKT" item of a received packet's map; null when absent.
const KemDataBuffer* KemAudioPlugInFindPacket(const KemMediaPayload* payload);

// Builds a "*PCM" frame of the samples with the times, names it after the decoder's codec, hands
// it to the owning receiver and the observer, and destroys it. False when the frame cannot be
// built.
bool KemAudioPlugInDeliver(KemDecoderPlugInBase* decoder, const KemAudioPlugInObserver* observer,
                           const KemAudioPcmBuffer* pcm, KemTime mediaTime, KemTime presentationTime);
// Loss and concealment counts to the receiver and the observer.
void KemAudioPlugInAddMissing(KemDecoderPlugInBase* decoder, const KemAudioPlugInObserver* observer, uint32_t count);
void KemAudioPlugInAddConcealed(KemDecoderPlugInBase* decoder, const KemAudioPlugInObserver* observer, uint32_t count);

// Hands an encoded payload to the sender: timestamp increment, marker, capture time, priority
// 1, no flags, the encoder's registration word.
uint32_t KemAudioPlugInSend(KemEncoderPlugInBase* encoder, const KemDataBuffer* payload, uint32_t increment,
                            bool marker, KemTime captureTime, void* word);

// The PCM buffer of a raw frame that an audio encoder takes ("*PCM" of kind audio); null otherwise.
const KemAudioPcmBuffer* KemAudioPlugInFramePcm(const KemMediaFrame* frame);

// Encoder table slots every audio encoder fills alike.
bool KemAudioPlugInPreferredFormat(const KemEncoderPlugIn* table, KemMediaFormat* format);
bool KemAudioPlugInInputFormats(const KemEncoderPlugIn* table, KemVector_KemMediaFormat* formats);
void KemAudioPlugInSetDimensions(KemEncoderPlugInBase* encoder, const uint32_t dimensions[2]);
void KemAudioPlugInSetValue(KemEncoderPlugInBase* encoder, uint32_t value);
uint32_t KemAudioPlugInZero(KemEncoderPlugInBase* encoder);
uint32_t KemAudioPlugInOne(KemEncoderPlugInBase* encoder);
bool KemAudioPlugInNoRetransmission(KemEncoderPlugInBase* encoder, uint16_t sequenceNumber);
void KemAudioPlugInAction(KemEncoderPlugInBase* encoder);
void KemAudioPlugInReceiverReport(KemEncoderPlugInBase* encoder, uint32_t index, const KemRtcpReportBlock* block);
void KemAudioPlugInCongestion(KemEncoderPlugInBase* encoder, bool crossed);
bool KemAudioPlugInNoRtx(const KemMedia* codec);
void KemAudioPlugInSetPace(KemEncoderPlugInBase* encoder, const uint32_t parameters[8]);
// Decoder slots 4 (returns 1) and 5 (no-op).
uint32_t KemAudioPlugInDecoderOne(KemDecoderPlugInBase* decoder);
void KemAudioPlugInDecoderAction(KemDecoderPlugInBase* decoder);

// A plug-in object in a block of the allocator (value-initialised), and its release.
template <class T> T* KemAudioPlugInNewObject(KemAllocator* allocator)
{
    void* block = KemAllocatorAllocate(allocator, sizeof(T));
    return block ? new (block) T() : nullptr;
}
template <class T> void KemAudioPlugInFreeObject(T* object, KemAllocator* allocator)
{
    object->~T();
    KemAllocatorDeallocate(allocator, object, sizeof(T));
}

// Makes pcm a 16-bit buffer of rate and channels holding count samples (all channels) in a
// block of its own, reusing the present block when it has that size and no frame shares it.
// False when a new block cannot be allocated.
bool KemAudioPlugInPrepareOutput(KemAudioPcmBuffer* pcm, uint32_t rate, uint32_t channels, uint32_t count);

// The first steps of a logging decoder's receive: the sequence check (a packet at or before the
// last one is dropped with a WARNING in category), the "#PKT" look-up, and, for a gap below 20
// packets, a DEBUG line and the loss count. The payload, or null when the packet goes no further.
const KemDataBuffer* KemAudioPlugInReceiveStart(KemDecoderPlugInBase* decoder, const KemAudioPlugInObserver* observer,
                                                KemAudioPlugInSequence* sequence, int category, const char* name,
                                                const KemRtpHeader* header, const KemMediaPayload* payload,
                                                uint32_t* gap);
// Copies the owning receiver's name (empty without one); false when the copy fails.
bool KemAudioPlugInCopyReceiverName(KemString* name, KemClientReceiver* owner, KemAllocator* allocator);

// A new decoder object of type T (which has a KemString name after its head): the owning
// receiver's name copied and the head filled. Null, nothing kept, on failure.
template <class T>
T* KemAudioPlugInNewDecoder(const KemDecoderPlugIn* operations, const KemMedia* codec, KemClientReceiver* owner,
                            KemAllocator* allocator)
{
    T* d = KemAudioPlugInNewObject<T>(allocator);
    if (!d)
        return nullptr;
    if (!KemAudioPlugInCopyReceiverName(&d->name, owner, allocator))
    {
        KemAudioPlugInFreeObject(d, allocator);
        return nullptr;
    }
    if (!KemDecoderPlugInBaseConstruct(&d->base, operations, codec, owner, allocator))
    {
        KemStringDestruct(&d->name);
        KemAudioPlugInFreeObject(d, allocator);
        return nullptr;
    }
    return d;
}

// A new Opus or Speex decoder object: as KemAudioPlugInNewDecoder, with its allocator, owner,
// registration word, clock rate and channel count filled from the arguments and the codec.
template <class T>
T* KemAudioPlugInNewCodecDecoder(const KemDecoderPlugIn* operations, const KemMedia* codec, KemClientReceiver* owner,
                                 void* word, KemAllocator* allocator)
{
    T* d = KemAudioPlugInNewDecoder<T>(operations, codec, owner, allocator);
    if (!d)
        return nullptr;
    d->allocator = allocator;
    d->owner = owner;
    d->word = word;
    d->rate = codec->clockRate;
    d->channels = codec->channels;
    return d;
}

// The last steps of a decoder's destruction, after its own members: its name, its head and its
// block.
template <class T> void KemAudioPlugInFreeDecoder(T* d)
{
    KemAllocator* allocator = d->allocator;
    KemStringDestruct(&d->name);
    KemDecoderPlugInBaseDestruct(&d->base);
    KemAudioPlugInFreeObject(d, allocator);
}

// KemAudioPlugInReceiveStart for a decoder that tracks the timestamp it expects next (T has
// base, observer, sequence and nextTimestamp): the first accepted packet sets that timestamp.
template <class T>
const KemDataBuffer* KemAudioPlugInTimedReceiveStart(T* d, int category, const KemRtpHeader* header,
                                                     const KemMediaPayload* payload, uint32_t* gap)
{
    const bool first = !d->sequence.started;
    const KemDataBuffer* packet = KemAudioPlugInReceiveStart(&d->base, &d->observer, &d->sequence, category,
                                                             KemStringGetCStr(&d->name), header, payload, gap);
    if (first && d->sequence.started)
        d->nextTimestamp = header->timestamp;
    return packet;
}

// Table slots that only turn the head into the plug-in of type T and call its own function.
template <class T, void (*destroy)(T*)> void KemAudioPlugInDestructEncoder(KemEncoderPlugInBase* base)
{
    destroy(reinterpret_cast<T*>(base));
}
template <class T, void (*destroy)(T*)> void KemAudioPlugInDestructDecoder(KemDecoderPlugInBase* base)
{
    destroy(reinterpret_cast<T*>(base));
}
template <class T, bool (*process)(T*, const KemAudioPcmBuffer*, KemTime)>
bool KemAudioPlugInProcessPcm(KemEncoderPlugInBase* base, const KemMediaFrame* frame)
{
    const KemAudioPcmBuffer* pcm = KemAudioPlugInFramePcm(frame);
    return pcm && process(reinterpret_cast<T*>(base), pcm, frame->time1);
}
template <class T> void KemAudioPlugInSetTargetBitRate(KemEncoderPlugInBase* base, uint32_t bitRate)
{
    reinterpret_cast<T*>(base)->targetBitRate = bitRate;
}
template <class T, bool (*receive)(T*, const KemRtpHeader*, const KemMediaPayload*)>
void KemAudioPlugInReceivePacket(KemDecoderPlugInBase* base, const KemRtpHeader* header, const KemMediaPayload* payload)
{
    receive(reinterpret_cast<T*>(base), header, payload);
}

// The checks every audio encoder applies to a frame, each failure logged in category with the
// codec's name: the frame's rate is the encoder's, it holds at least minimum samples per
// channel, and its channel count is the encoder's. *size gets the samples per channel.
bool KemAudioPlugInCheckFrame(int category, const char* codecName, const KemAudioPcmBuffer* pcm, uint32_t rate,
                              uint32_t channels, uint32_t minimum, uint32_t* size);

// An audio encoder table: the given slots, the constant ones every audio encoder shares.
KemEncoderPlugIn KemAudioPlugInEncoderTable(KemEncoderPlugInConstructFunc construct,
                                            KemEncoderPlugInDestructFunc destruct,
                                            KemEncoderPlugInProcessFrameFunc processFrame,
                                            KemEncoderPlugInSetTargetBitRateFunc setTargetBitRate,
                                            KemEncoderPlugInGetValueFunc getMinimumBitRate,
                                            KemEncoderPlugInGetValueFunc getMaximumBitRate,
                                            KemEncoderPlugInGetBitRateRangeFunc getBitRateRange);
