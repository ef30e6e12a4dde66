// The Opus plug-ins over libopus. The decoder turns each RTP payload into one "*PCM" frame,
// counts the packets missing before it and conceals up to three missing frames (in-band FEC of
// the received packet for the frame just before it, plain loss concealment for earlier ones).
// The encoder codes each 20, 40 or 60 ms frame into one payload (VOIP, voice, 72 kbit/s per
// channel, VBR, in-band FEC, complexity 5, DTX).
#pragma once

#include <atomic>
#include <cstdint>

#include "AudioPlugIn/KemAudioPlugIn.h"
#include "Os/KemString.h"
#include "Video/KemMediaFormat.h"

struct OpusDecoder;
struct OpusEncoder;

// The largest payload the encoder writes.
#define KEM_OPUS_MAX_PAYLOAD 5100u

struct KemOpusDecoderPlugIn
{
    KemDecoderPlugInBase base;
    KemAllocator* allocator;
    uint32_t rate;
    uint32_t channels;
    OpusDecoder* decoder;
    KemMediaFormat outputFormat; // "*PCM"
    uint32_t frameLength;        // samples per channel in 20 ms
    uint32_t frameSamples;       // frameLength * channels
    KemAudioPcmBuffer output;    // normally decoded packets
    KemAudioPcmBuffer concealment;
    uint32_t nextTimestamp;
    KemAudioPlugInSequence sequence;
    KemClientReceiver* owner;
    void* word;
    KemString name;                  // the receiver's, for log lines
    KemAudioPlugInObserver observer; // none after construction
};

struct KemOpusEncoderPlugIn
{
    KemEncoderPlugInBase base;
    KemClientSender* owner;
    KemAllocator* allocator;
    OpusEncoder* encoder;
    // The encoder thread writes these and the RTCP thread reads them for the bit rate.
    std::atomic<uint8_t> sent; // the last encoding produced a payload
    uint32_t frameLength; // samples per channel in 20 ms
    KemDataBuffer output;
    uint32_t rate;
    uint32_t channels;
    std::atomic<uint32_t> bitRate; // as the library last reported it
    uint32_t complexity;
    uint32_t lastFrameSize; // samples per channel of the last accepted frame
    void* word;
};

const KemDecoderPlugIn* KemOpusDecoderPlugInGetOps();
const KemEncoderPlugIn* KemOpusEncoderPlugInGetOps();

// Slot 2 of the decoder; true when the packet was decoded and delivered.
bool KemOpusDecoderPlugInReceiveFrame(KemOpusDecoderPlugIn* decoder, const KemRtpHeader* header,
                                      const KemMediaPayload* payload);
// Encodes one frame and sends it; false when the frame is refused or nothing was sent.
bool KemOpusEncoderPlugInProcessFrame(KemOpusEncoderPlugIn* encoder, const KemAudioPcmBuffer* pcm, KemTime captureTime);
