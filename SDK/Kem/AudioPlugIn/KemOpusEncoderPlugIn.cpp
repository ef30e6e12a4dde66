// kem: own-translation-unit (its file-local names meet those of another file of the module)
#include <opus/opus.h>

#include "Audio/KemMediaFrame.h"
#include "AudioPlugIn/KemAudioPlugInLog.h"
#include "AudioPlugIn/KemOpusPlugIn.h"
#include "Os/KemLog.h"

namespace
{

int Category()
{
    return KemOpusEncoderPlugInLogCategory();
}

// Valid because base sits at the start of the plug-in object.
KemOpusEncoderPlugIn* Self(KemEncoderPlugInBase* base)
{
    return reinterpret_cast<KemOpusEncoderPlugIn*>(base);
}

// Each failure path undoes exactly the steps completed so far, in reverse order, since Destruct
// expects a fully built object.
KemEncoderPlugInBase* Construct(const KemMediaSource*, const KemMedia* codec, KemClientSender* owner, void* word,
                                KemAllocator* allocator)
{
    KemOpusEncoderPlugIn* e = KemAudioPlugInNewObject<KemOpusEncoderPlugIn>(allocator);
    if (!e)
        return nullptr;
    if (!KemEncoderPlugInBaseConstruct(&e->base, KemOpusEncoderPlugInGetOps(), codec, owner, allocator))
    {
        KemAudioPlugInFreeObject(e, allocator);
        return nullptr;
    }
    e->owner = owner;
    e->allocator = allocator;
    // Counts as a success before the first frame, so that BitRate reports the configured rate from
    // the start.
    e->sent = 1;
    e->complexity = 5;
    e->word = word;
    if (!KemDataBufferConstruct(&e->output, KEM_OPUS_MAX_PAYLOAD, allocator))
    {
        KemEncoderPlugInBaseDestruct(&e->base);
        KemAudioPlugInFreeObject(e, allocator);
        return nullptr;
    }
    e->channels = codec->channels;
    e->rate = codec->clockRate;
    // At 48000 Hz stereo this gives 960 samples per channel for 20 ms and a starting bit rate of
    // 144000.
    e->frameLength = e->rate * 20 / 1000;
    e->bitRate = e->channels * 72000;
    // Preset so that a rate or channel count rejected by the next test, which skips the creation,
    // still ends in the error branch with a meaningful code.
    int error = OPUS_BAD_ARG;
    if (e->rate <= INT32_MAX && e->channels <= 2)
        e->encoder = opus_encoder_create((opus_int32)e->rate, (int)e->channels, OPUS_APPLICATION_VOIP, &error);
    if (!e->encoder || error != OPUS_OK)
    {
        KEM_LOG_ERROR(Category(), "Unable to create Opus encoder with error %d", error);
        KemDataBufferDestruct(&e->output);
        KemEncoderPlugInBaseDestruct(&e->base);
        KemAudioPlugInFreeObject(e, allocator);
        return nullptr;
    }
    struct Request
    {
        int result;
        const char* text;
    };
    // The requests run while this array is being initialised, in the order written; the loop
    // afterwards merely looks at their results.
    const Request requests[] = {
        {opus_encoder_ctl(e->encoder, OPUS_SET_SIGNAL(OPUS_SIGNAL_VOICE)), "OPUS_SET_SIGNAL request failed"},
        {opus_encoder_ctl(e->encoder, OPUS_SET_BITRATE((opus_int32)e->bitRate)), "OPUS_SET_BITRATE request failed"},
        {opus_encoder_ctl(e->encoder, OPUS_SET_VBR(1)), "OPUS_SET_VBR request failed"},
        {opus_encoder_ctl(e->encoder, OPUS_SET_INBAND_FEC(1)), "OPUS_SET_INBAND_FEC request failed"},
        {opus_encoder_ctl(e->encoder, OPUS_SET_COMPLEXITY(5)), "OPUS_SET_COMPLEXITY request failed"},
        {opus_encoder_ctl(e->encoder, OPUS_SET_PACKET_LOSS_PERC(0)), "OPUS_PACKET_LOSS_PERC request failed"},
        {opus_encoder_ctl(e->encoder, OPUS_SET_VBR_CONSTRAINT(1)), "OPUS_VBR_CONSTRAINT request failed"},
        {opus_encoder_ctl(e->encoder, OPUS_SET_DTX(1)), "OPUS_SET_DTX request failed"},
    };
    // A refused setting is logged and otherwise ignored: the encoder then works with the library's
    // current value for it.
    for (const Request& r : requests)
        if (r.result != OPUS_OK)
            KEM_LOG_WARNING(Category(), "%s", r.text);
    return &e->base;
}

void Destruct(KemEncoderPlugInBase* base)
{
    KemOpusEncoderPlugIn* e = Self(base);
    KemAllocator* allocator = e->allocator;
    opus_encoder_destroy(e->encoder);
    KemDataBufferDestruct(&e->output);
    KemEncoderPlugInBaseDestruct(&e->base);
    KemAudioPlugInFreeObject(e, allocator);
}

// Gives 0 after a frame that passed the common checks but produced no payload, until a later frame
// succeeds.
uint32_t BitRate(KemEncoderPlugInBase* base)
{
    return Self(base)->sent ? Self(base)->bitRate.load() : 0;
}

// Both ends are the current rate, so the range is always a single point.
void BitRateRange(KemEncoderPlugInBase* base, uint32_t* minimum, uint32_t* maximum)
{
    *minimum = *maximum = BitRate(base);
}

} // namespace

// Encodes one frame and hands the payload to the sender. A frame that fails the common checks
// leaves sent untouched, so the reported bit rate does not change; each later failure leaves sent
// at 0. True means the payload was handed over, as the result of the send call is not examined.
bool KemOpusEncoderPlugInProcessFrame(KemOpusEncoderPlugIn* e, const KemAudioPcmBuffer* pcm, KemTime captureTime)
{
    uint32_t size = 0;
    if (!KemAudioPlugInCheckFrame(Category(), "Opus", pcm, e->rate, e->channels, e->frameLength, &size))
        return false;
    e->lastFrameSize = size;
    e->sent = 0;
    // Payloads last 20, 40 or 60 ms; the library would also take longer frames.
    if (KemAudioPcmBufferGetBitsPerSample(pcm) != 16 ||
        (size != e->frameLength && size != 2 * e->frameLength && size != 3 * e->frameLength))
    {
        KEM_LOG_ERROR(Category(), "Error %d while encoding.", OPUS_BAD_ARG);
        return false;
    }
    // An earlier payload may still share this storage, and encoding in place would change it. The
    // data pointer must be read after this call, which may replace the storage.
    if (!KemDataBufferMakeUnique(&e->output))
        return false;
    const opus_int32 result = opus_encode(e->encoder, KemAudioPcmBufferGetSamples(pcm), (int)size, e->output.data,
                                          (opus_int32)KEM_OPUS_MAX_PAYLOAD);
    if (result < 0)
        KEM_LOG_ERROR(Category(), "Error %d while encoding.", (int)result);
    else
    {
        e->sent = 1;
        KemDataBufferSetLength(&e->output, (uint32_t)result);
    }
    // Read back even when encoding failed, so bitRate follows the value the library reports; a
    // failed query keeps the previous one.
    opus_int32 bitRate = 0;
    if (opus_encoder_ctl(e->encoder, OPUS_GET_BITRATE(&bitRate)) == OPUS_OK && bitRate > 0)
        e->bitRate = (uint32_t)bitRate;
    if (!e->sent)
        return false;
    // The timestamp increment is the frame's samples per channel, 960 for 20 ms at 48000 Hz,
    // whatever the channel count.
    KemAudioPlugInSend(&e->base, &e->output, size, true, captureTime, e->word);
    return true;
}

const KemEncoderPlugIn* KemOpusEncoderPlugInGetOps()
{
    // Built once, on the first call, and shared by every encoder. BitRate fills both the minimum
    // and the maximum slot.
    static const KemEncoderPlugIn table = KemAudioPlugInEncoderTable(
        Construct, Destruct, KemAudioPlugInProcessPcm<KemOpusEncoderPlugIn, KemOpusEncoderPlugInProcessFrame>,
        KemAudioPlugInSetValue, BitRate, BitRate, BitRateRange);
    return &table;
}
