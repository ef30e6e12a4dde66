// The PCMU plug-ins: 8000 Hz mono G.711 mu-law audio, one byte per sample, in RTP payloads of
// the encoding "PCMU". They check no rate or channel count, conceal nothing and log nothing;
// every failure is a false result.
#pragma once

#include <cstdint>

#include "AudioPlugIn/KemAudioPlugIn.h"
#include "AudioPlugIn/KemG711Converter.h"
#include "Video/KemMediaFormat.h"

struct KemPcmuDecoderPlugIn
{
    KemDecoderPlugInBase base;
    uint32_t sourceId;
    KemMediaFormat outputFormat; // "*PCM"
    KemClientReceiver* owner;
    void* word;
    uint32_t firstTimestamp; // of the first packet (kept for diagnostics)
    KemAudioPlugInSequence sequence;
    KemAllocator* allocator;
    KemG711Converter converter;
    KemAudioPlugInObserver observer; // none after construction
};

struct KemPcmuEncoderPlugIn
{
    KemEncoderPlugInBase base;
    KemClientSender* owner;
    uint32_t sourceId;
    uint8_t payloadType;
    KemAllocator* allocator;
    void* word;
};

const KemDecoderPlugIn* KemPcmuDecoderPlugInGetOps();
const KemEncoderPlugIn* KemPcmuEncoderPlugInGetOps();

// Slot 2 of the decoder: one RTP packet; true when a frame was delivered.
bool KemPcmuDecoderPlugInReceiveFrame(KemPcmuDecoderPlugIn* decoder, const KemRtpHeader* header,
                                      const KemMediaPayload* payload);
// Encodes every sample of the buffer into one payload and sends it (nothing for an empty
// buffer); false when the payload cannot be allocated.
bool KemPcmuEncoderPlugInProcessFrame(KemPcmuEncoderPlugIn* encoder, const KemAudioPcmBuffer* pcm, KemTime captureTime);
