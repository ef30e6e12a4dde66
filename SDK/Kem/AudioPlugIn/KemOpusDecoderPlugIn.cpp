/*
 * Turns received Opus packets into PCM frames for the owning receiver. Each accepted packet is
 * measured first, then short losses before it are filled, and then it is decoded itself; all of
 * these go through DecodeInto, which delivers the result. The Opus decoder carries state from
 * frame to frame, so the calls must follow timestamp order. nextTimestamp links the steps: it
 * marks where the audio produced so far ends, and the distance from there to a new packet tells
 * how many frames are missing.
 */
#include <opus/opus.h>

#include "AudioPlugIn/KemAudioPlugInLog.h"
#include "AudioPlugIn/KemOpusPlugIn.h"
#include "Os/KemLog.h"

namespace
{

int Category()
{
    return KemOpusDecoderPlugInLogCategory();
}

const char* Name(const KemOpusDecoderPlugIn* d)
{
    return KemStringGetCStr(&d->name);
}

// Also cleans up after a Construct that fails halfway, hence the test for a missing decoder. The
// plug-in's block goes last because the other members live in it.
void Destroy(KemOpusDecoderPlugIn* d)
{
    if (d->decoder)
        opus_decoder_destroy(d->decoder);
    KemAudioPcmBufferDestruct(&d->output);
    KemAudioPcmBufferDestruct(&d->concealment);
    KemMediaFormatDestruct(&d->outputFormat);
    KemAudioPlugInFreeDecoder(d);
}

KemDecoderPlugInBase* Construct(const KemMediaSource*, const KemMedia* codec, KemClientReceiver* owner, void* word,
                                KemAllocator* allocator)
{
    KemOpusDecoderPlugIn* d = KemAudioPlugInNewCodecDecoder<KemOpusDecoderPlugIn>(KemOpusDecoderPlugInGetOps(), codec,
                                                                                  owner, word, allocator);
    if (!d)
        return nullptr;
    // 20 ms per channel: 960 samples at 48000 Hz.
    d->frameLength = d->rate * 20 / 1000;
    // These members are set up before anything that can fail below, because Destroy destructs them
    // unconditionally.
    KemMediaFormatConstruct(&d->outputFormat, KemMediaFormatCode("*PCM"));
    KemAudioPcmBufferConstructDefault(&d->output, allocator);
    KemAudioPcmBufferConstructDefault(&d->concealment, allocator);
    int error = OPUS_OK;
    // Larger values would not survive the casts to signed types.
    if (d->rate > INT32_MAX || d->channels > INT32_MAX)
        error = OPUS_BAD_ARG;
    else
        d->decoder = opus_decoder_create((opus_int32)d->rate, (int)d->channels, &error);
    if (!d->decoder || error != OPUS_OK)
    {
        KEM_LOG_ERROR(Category(), "Unable to create Opus with error %d", error);
        Destroy(d);
        return nullptr;
    }
    // Computed after the decoder exists, so Opus has already accepted the rate and channel count
    // and the product stays small: 960 * 2 = 1920 for stereo.
    d->frameSamples = d->frameLength * d->channels;
    if (!KemAudioPlugInPrepareOutput(&d->concealment, d->rate, d->channels, d->frameSamples))
    {
        KEM_LOG_ERROR(Category(), "Unable to construct data buffer for conceiled PCM Frame");
        Destroy(d);
        return nullptr;
    }
    return &d->base;
}

// Decodes into target and delivers at timestamp t: the payload itself, its FEC data (fec set) or,
// without data, plain loss concealment; samples is the duration per channel to produce.
bool DecodeInto(KemOpusDecoderPlugIn* d, KemAudioPcmBuffer* target, const uint8_t* data, uint32_t length,
                uint32_t samples, uint32_t t, bool fec)
{
    // Stays at t if decoding fails, so a later loss recovery counts this stretch as missing too.
    d->nextTimestamp = t;
    if (!KemAudioPlugInPrepareOutput(target, d->rate, d->channels, samples * d->channels))
    {
        KEM_LOG_ERROR(Category(), "Unable to construct PCM Frame");
        return false;
    }
    // For concealment and FEC, samples must be the exact missing duration, as there is no payload
    // of that frame to define it.
    const int result = opus_decode(d->decoder, data, (opus_int32)length, KemAudioPcmBufferGetSamples(target),
                                   (int)samples, fec ? 1 : 0);
    if (result < 0)
    {
        KEM_LOG_ERROR(Category(), "Unable to decode stream stream for %s with error %d", Name(d), result);
        return false;
    }
    // The 64-bit product cannot overflow for a 32-bit timestamp. At 48000 Hz, t = 96000 gives
    // 2000000000; the value starts over when the timestamp wraps.
    const KemTime mediaTime = d->rate ? (KemTime)((uint64_t)t * 1000000000ull / d->rate) : 0;
    KemAudioPlugInDeliver(&d->base, &d->observer, target, mediaTime, KemDecoderPlugInTimestampToTime(&d->base, t));
    d->nextTimestamp = t + samples;
    return true;
}

// Fills up to three missing frames of duration frame before the packet at t. Only the frame
// just before the packet is in the packet's FEC data; earlier ones get plain concealment.
void RecoverMissingFrames(KemOpusDecoderPlugIn* d, const KemDataBuffer* packet, uint32_t t, uint32_t frame)
{
    // Assumes the lost packets lasted as long as this one. With 1920 expected, t = 4800 and frame
    // = 960, three are missing: 1920 and 2880 get plain concealment, 3840 the FEC data. The
    // unsigned difference survives timestamp wrap, and a timestamp behind the expected one gives a
    // huge count, which is skipped like any loss above three. The caller ensures frame is not
    // zero.
    const uint32_t missing = (uint32_t)(t - d->nextTimestamp) / frame;
    if (missing < 1 || missing > KEM_AUDIO_PLUGIN_MAX_CONCEALED)
        return;
    for (uint32_t n = missing; n >= 1; --n)
    {
        const uint32_t c = t - n * frame;
        KEM_LOG_INFO(Category(), "%s Concealing %d samples with timestamp:%u", Name(d), (int)frame, (unsigned)c);
        const bool fec = n == 1;
        if (DecodeInto(d, &d->concealment, fec ? packet->data : nullptr, fec ? packet->length : 0, frame, c, fec))
            KemAudioPlugInAddConcealed(&d->base, &d->observer, 1);
        else
            KEM_LOG_INFO(Category(), "Unable to conceal packet for %s", Name(d));
    }
}

} // namespace

bool KemOpusDecoderPlugInReceiveFrame(KemOpusDecoderPlugIn* d, const KemRtpHeader* header,
                                      const KemMediaPayload* payload)
{
    uint32_t gap = 0;
    const KemDataBuffer* packet = KemAudioPlugInTimedReceiveStart(d, Category(), header, payload, &gap);
    if (!packet)
        return false;
    // The duration divides the timestamp gap below, and a payload without one cannot be decoded.
    const int samples =
        packet->length ? opus_packet_get_nb_samples(packet->data, (opus_int32)packet->length, (opus_int32)d->rate) : 0;
    // Negative values are Opus error codes. The sequence check has already accepted the packet, so
    // its direct successor sees no gap and nothing is concealed for the one dropped here.
    if (samples <= 0)
    {
        KEM_LOG_WARNING(Category(), "%s Dropping a packet of %u bytes without Opus frames (%d)", Name(d),
                        (unsigned)packet->length, samples);
        return false;
    }
    // Must precede the packet's own decoding, which would move the decoder state past the lost
    // frames. A timestamp jump without a sequence gap is not treated as loss.
    if (gap > 0)
        RecoverMissingFrames(d, packet, header->timestamp, (uint32_t)samples);
    return DecodeInto(d, &d->output, packet->data, packet->length, (uint32_t)samples, header->timestamp, false);
}

// The adapters in the table cast the head to the plug-in type, which relies on base being its
// first member. The receive adapter discards the bool result, so callers going through the table
// do not learn of a dropped packet.
const KemDecoderPlugIn* KemOpusDecoderPlugInGetOps()
{
    static const KemDecoderPlugIn table = {
        Construct,
        KemAudioPlugInDestructDecoder<KemOpusDecoderPlugIn, Destroy>,
        KemAudioPlugInReceivePacket<KemOpusDecoderPlugIn, KemOpusDecoderPlugInReceiveFrame>,
        nullptr,
        KemAudioPlugInDecoderOne,
        KemAudioPlugInDecoderAction,
        nullptr};
    return &table;
}
