// The RED plug-ins: redundant audio (RFC 2198). A RED description lists bindings (payload
// types); the RED encoder builds the encoder registered for each binding and sends, in every
// payload, the current frame coded by the last binding and the frames before it coded by the
// earlier ones, reusing a block of the previous payload when the same codec coded the same
// frame. The RED decoder builds the decoder of each binding and hands every block newer than
// what it already played to the decoder of the block's payload type, so a lost packet is
// recovered from the next one's redundant block.
#pragma once

#include <cstdint>

#include "AudioPlugIn/KemAudioPlugIn.h"
#include "Os/KemString.h"
#include "Rtp/KemRedRtp.h"
#include "Video/KemMediaFormat.h"

// Finds the encoder (decoder) table of a binding's payload type: fills media with a copy of that
// payload type's description (constructed; the caller destructs it) and data with its
// registration word. Null, media unconstructed, when there is none.
typedef const KemEncoderPlugIn* (*KemRedEncoderResolve)(void* context, uint32_t payloadType, KemMedia* media,
                                                        void** data);
typedef const KemDecoderPlugIn* (*KemRedDecoderResolve)(void* context, uint32_t payloadType, KemMedia* media,
                                                        void** data);

struct KemRedEncoderPlugIn
{
    KemEncoderPlugInBase base;
    KemAllocator* allocator;
    uint32_t bufferedFrames;
    KemAudioPcmBuffer* frames;       // encoderCount + 1 entries, oldest first
    KemEncoderPlugInBase** encoders; // in binding order
    uint32_t clockRate;
    uint32_t targetBitRate; // kept for diagnostics
    uint32_t encoderCount;
    uint32_t capacity; // bindings the arrays were sized for
    KemRedRtpPacket current;
    KemRedRtpPacket previous;
    KemClientSender* owner;
    void* word;
};

struct KemRedDecoderPlugIn
{
    KemDecoderPlugInBase base;
    KemAllocator* allocator;
    uint32_t clockRate;
    KemMediaFormat outputFormat; // "*PCM"
    uint16_t lastSequence;
    uint32_t lastTimestamp;
    uint8_t started;
    uint32_t decoderCount;
    uint32_t capacity;
    KemRedRtpPacket packet;
    KemClientReceiver* owner;
    KemString name;
    void* word;
    KemDecoderPlugInBase** decoders; // in binding order
    KemAudioPlugInObserver observer; // recovered-packet counts; none after construction
};

const KemEncoderPlugIn* KemRedEncoderPlugInGetOps();
const KemDecoderPlugIn* KemRedDecoderPlugInGetOps();

// Slot 0 with the inner plug-ins found by resolve instead of the owner's media session.
KemEncoderPlugInBase* KemRedEncoderPlugInConstructWith(const KemMediaSource* source, const KemMedia* codec,
                                                       KemClientSender* owner, void* word, KemAllocator* allocator,
                                                       KemRedEncoderResolve resolve, void* context);
KemDecoderPlugInBase* KemRedDecoderPlugInConstructWith(const KemMediaSource* source, const KemMedia* codec,
                                                       KemClientReceiver* owner, void* word, KemAllocator* allocator,
                                                       KemRedDecoderResolve resolve, void* context);

// Encodes one frame at every position and sends the RED payload; true when sent or buffered.
bool KemRedEncoderPlugInProcessFrame(KemRedEncoderPlugIn* encoder, const KemAudioPcmBuffer* pcm, KemTime captureTime);
// Slot 2 of the decoder; true when the payload's blocks were processed.
bool KemRedDecoderPlugInReceiveFrame(KemRedDecoderPlugIn* decoder, const KemRtpHeader* header,
                                     const KemMediaPayload* payload);
