// The Speex plug-ins over libspeex: narrowband up to 8000 Hz, wideband up to 16000 Hz and
// ultra-wideband above, mono or stereo (in-band stereo). The decoder delivers every Speex frame
// of a payload as one "*PCM" frame and conceals up to three missing frames with the library's
// loss concealment; the encoder codes every frame of a capture frame into one payload.
#pragma once

#include <atomic>
#include <cstdint>

#include <speex/speex.h>
#include <speex/speex_callbacks.h>
#include <speex/speex_stereo.h>

#include "AudioPlugIn/KemAudioPlugIn.h"
#include "Os/KemString.h"
#include "Video/KemMediaFormat.h"

// The largest payload the encoder writes.
#define KEM_SPEEX_MAX_PAYLOAD 1280u

// The Speex mode for a clock rate, and the encoder quality that goes with it; null and 0 for 0.
const SpeexMode* KemSpeexPlugInModeForRate(uint32_t rate, int* quality);

struct KemSpeexDecoderPlugIn
{
    KemDecoderPlugInBase base;
    KemAllocator* allocator;
    uint32_t rate;
    uint32_t channels;
    const SpeexMode* mode;
    SpeexBits bits;
    void* state;
    uint32_t frameLength;  // samples per channel per Speex frame
    uint32_t frameSamples; // frameLength * channels
    KemAudioPcmBuffer output;
    uint32_t nextTimestamp;
    KemAudioPlugInSequence sequence;
    KemClientReceiver* owner;
    void* word;
    KemString name;
    SpeexStereoState* stereo; // two channels only
    uint8_t built;            // how far construction got
    KemAudioPlugInObserver observer;
};

struct KemSpeexEncoderPlugIn
{
    KemEncoderPlugInBase base;
    KemClientSender* owner;
    KemAllocator* allocator;
    const SpeexMode* mode;
    SpeexBits bits;
    void* state;
    // The encoder thread writes these three and the RTCP thread reads them for the bit rate.
    std::atomic<uint8_t> sent;
    uint32_t frameLength;
    KemDataBuffer output;
    uint32_t rate;
    uint32_t channels;
    std::atomic<uint32_t> libraryBitRate;
    uint32_t targetBitRate; // kept for diagnostics
    int quality;
    std::atomic<uint32_t> lastFrameSize;
    void* word;
    int16_t scratch[2 * 640]; // one stereo frame, which the stereo coder mixes in place
};

const KemDecoderPlugIn* KemSpeexDecoderPlugInGetOps();
const KemEncoderPlugIn* KemSpeexEncoderPlugInGetOps();

bool KemSpeexDecoderPlugInReceiveFrame(KemSpeexDecoderPlugIn* decoder, const KemRtpHeader* header,
                                       const KemMediaPayload* payload);
bool KemSpeexEncoderPlugInProcessFrame(KemSpeexEncoderPlugIn* encoder, const KemAudioPcmBuffer* pcm,
                                       KemTime captureTime);
// The encoder's bit-rate estimate: the library's rate plus 488 bits per packet per second.
uint32_t KemSpeexEncoderPlugInEstimatedBitRate(const KemSpeexEncoderPlugIn* encoder);
