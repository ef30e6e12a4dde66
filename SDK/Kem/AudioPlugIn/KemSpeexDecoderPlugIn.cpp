// kem: own-translation-unit (its file-local names meet those of another file of the module)
#include "AudioPlugIn/KemAudioPlugInLog.h"
#include "AudioPlugIn/KemSpeexPlugIn.h"
#include "Os/KemLog.h"

namespace
{

// How far Construct got, in the order things are built. Destroy compares with >=, so a new stage
// has to keep its place in that order.
enum : uint8_t
{
    kBuiltNone,
    kBuiltBits,
    kBuiltState,
};

int Category()
{
    return KemSpeexDecoderPlugInLogCategory();
}

const char* Name(const KemSpeexDecoderPlugIn* d)
{
    return KemStringGetCStr(&d->name);
}

// Releases a decoder at any stage of construction: Construct calls it on its failure paths and the
// ops table uses it for the finished object. It reads built and stereo even when Construct gave up
// before setting them, so a new object has to start with both at zero.
void Destroy(KemSpeexDecoderPlugIn* d)
{
    if (d->built >= kBuiltState)
        speex_decoder_destroy(d->state);
    if (d->built >= kBuiltBits)
        speex_bits_destroy(&d->bits);
    // The stereo state is tested by its own pointer because only two-channel decoders have one. It
    // goes after the decoder state, whose in-band handler holds a pointer to it.
    if (d->stereo)
        speex_stereo_state_destroy(d->stereo);
    KemAudioPcmBufferDestruct(&d->output);
    KemAudioPlugInFreeDecoder(d);
}

KemDecoderPlugInBase* Construct(const KemMediaSource*, const KemMedia* codec, KemClientReceiver* owner, void* word,
                                KemAllocator* allocator)
{
    // The code below reads rate, channels and name without setting them, so this helper must have
    // filled them in from the codec.
    KemSpeexDecoderPlugIn* d = KemAudioPlugInNewCodecDecoder<KemSpeexDecoderPlugIn>(KemSpeexDecoderPlugInGetOps(),
                                                                                    codec, owner, word, allocator);
    if (!d)
        return nullptr;
    // Has to come before the first check that can fail, because Destroy destructs the output
    // unconditionally.
    KemAudioPcmBufferConstructDefault(&d->output, allocator);
    int quality;
    // The quality only matters to the encoder; it is taken here because the shared lookup writes
    // through the pointer.
    d->mode = KemSpeexPlugInModeForRate(d->rate, &quality);
    if (!d->mode)
    {
        KEM_LOG_INFO(Category(), "Unable to find sample Rate from %s", KemStringGetCStr(&codec->name));
        Destroy(d);
        return nullptr;
    }
    if (d->channels != 1 && d->channels != 2)
    {
        KEM_LOG_ERROR(Category(), "%s Speex carries 1 or 2 channels, not %u", Name(d), (unsigned)d->channels);
        Destroy(d);
        return nullptr;
    }
    speex_bits_init(&d->bits);
    // Advanced right after each step that succeeds, so that a failure in the next one releases
    // exactly what exists.
    d->built = kBuiltBits;
    d->state = speex_decoder_init(d->mode);
    if (!d->state)
    {
        Destroy(d);
        return nullptr;
    }
    d->built = kBuiltState;
    int frameLength = 0;
    if (speex_decoder_ctl(d->state, SPEEX_GET_FRAME_SIZE, &frameLength) != 0 || frameLength <= 0)
    {
        Destroy(d);
        return nullptr;
    }
    d->frameLength = (uint32_t)frameLength;
    // A narrowband frame of 160 samples per channel gives 320 here for stereo, the number of
    // interleaved samples one output frame holds.
    d->frameSamples = d->frameLength * d->channels;
    if (d->channels == 2)
    {
        d->stereo = speex_stereo_state_init();
        // libspeex copies the function and data pointer out of this local, so only d->stereo has
        // to outlive the call. The handler stores the stereo side information it meets in the bits
        // there, and DecodeFrame uses it to spread the mono frame.
        SpeexCallback callback = {};
        callback.callback_id = SPEEX_INBAND_STEREO;
        callback.func = speex_std_stereo_request_handler;
        callback.data = d->stereo;
        if (!d->stereo || speex_decoder_ctl(d->state, SPEEX_SET_HANDLER, &callback) != 0)
        {
            Destroy(d);
            return nullptr;
        }
    }
    if (!KemAudioPlugInPrepareOutput(&d->output, d->rate, d->channels, d->frameSamples))
    {
        Destroy(d);
        return nullptr;
    }
    return &d->base;
}

// Decodes one frame (from the bits, or concealed without them) into the output; the library's
// result: 0 a frame, -1 no more frames, -2 a corrupt stream.
int DecodeFrame(KemSpeexDecoderPlugIn* d, SpeexBits* bits)
{
    // A failure here is reported as -1, like a payload that has run out, so neither caller
    // delivers the buffer.
    if (!KemAudioPlugInPrepareOutput(&d->output, d->rate, d->channels, d->frameSamples))
        return -1;
    int16_t* samples = KemAudioPcmBufferGetSamples(&d->output);
    const int result = speex_decode_int(d->state, bits, samples);
    // The decoder writes frameLength mono samples, which are then expanded in place to two
    // channels; the buffer therefore needs room for frameSamples from the start. A concealed frame
    // takes the same path.
    if (result == 0 && d->channels == 2)
        speex_decode_stereo_int(samples, (int)d->frameLength, d->stereo);
    return result;
}

void Deliver(KemSpeexDecoderPlugIn* d, uint32_t t)
{
    KemAudioPlugInDeliver(&d->base, &d->observer, &d->output, KemDecoderPlugInGetElapsedTime(&d->base, t),
                          KemDecoderPlugInTimestampToTime(&d->base, t));
}

// Fills the hole between the timestamp expected next and t. With 1000 expected, t at 1480 and
// 160-sample frames, three frames are made up at 1000, 1160 and 1320. The unsigned difference
// stays right across the timestamp wrap, and a t behind the expected one by a few frames becomes a
// huge count that the upper bound refuses.
void RecoverMissingFrames(KemSpeexDecoderPlugIn* d, uint32_t t)
{
    const uint32_t missing = (uint32_t)(t - d->nextTimestamp) / d->frameLength;
    if (missing < 1 || missing > KEM_AUDIO_PLUGIN_MAX_CONCEALED)
        return;
    for (uint32_t n = missing; n >= 1; --n)
    {
        // Counted back from t, so the last concealed frame ends where the received one begins even
        // if the hole is not a whole number of frames.
        const uint32_t c = t - n * d->frameLength;
        KEM_LOG_INFO(Category(), "%s Concealing %d samples with timestamp:%u", Name(d), (int)d->frameSamples,
                     (unsigned)c);
        d->nextTimestamp = c;
        const int result = DecodeFrame(d, nullptr);
        if (result == -2)
        {
            KEM_LOG_INFO(Category(), "%s Corrupt Stream", Name(d));
            // A corrupt result is neither delivered nor counted as concealed, whereas -1 is
            // counted without being delivered.
            continue;
        }
        if (result != -1)
            Deliver(d, c);
        KemAudioPlugInAddConcealed(&d->base, &d->observer, 1);
    }
}

} // namespace

bool KemSpeexDecoderPlugInReceiveFrame(KemSpeexDecoderPlugIn* d, const KemRtpHeader* header,
                                       const KemMediaPayload* payload)
{
    uint32_t gap = 0;
    const KemDataBuffer* packet = KemAudioPlugInTimedReceiveStart(d, Category(), header, payload, &gap);
    if (!packet)
        return false;
    // Must run before nextTimestamp and the bits are overwritten: the hole is measured from the
    // old nextTimestamp, and the decoder has to conceal in stream order, ahead of the new packet.
    if (gap > 0)
        RecoverMissingFrames(d, header->timestamp);
    // Takes the packet's own timestamp, so a hole too large to conceal leaves no lasting offset.
    d->nextTimestamp = header->timestamp;
    speex_bits_read_from(&d->bits, reinterpret_cast<const char*>(packet->data), (int)packet->length);
    // Every frame takes at least 5 bits, so a payload holds no more than this many; the bound
    // keeps a hostile payload from looping.
    const uint32_t limit = packet->length * 8 / 5 + 1;
    for (uint32_t k = 0; k < limit; ++k)
    {
        const int result = DecodeFrame(d, &d->bits);
        if (result == -2)
        {
            KEM_LOG_INFO(Category(), "%s Corrupt Stream", Name(d));
            // Frames decoded earlier from this payload have already been delivered.
            return false;
        }
        if (result != 0)
            break;
        Deliver(d, d->nextTimestamp);
        // Stamps the further frames of a payload, say 1000 and then 1160, and leaves behind the
        // timestamp from which the next hole is measured.
        d->nextTimestamp += d->frameLength;
    }
    return true;
}

const KemDecoderPlugIn* KemSpeexDecoderPlugInGetOps()
{
    // The entries are positional, and the templates bind this file's Destroy and receive function
    // at compile time.
    static const KemDecoderPlugIn table = {
        Construct,
        KemAudioPlugInDestructDecoder<KemSpeexDecoderPlugIn, Destroy>,
        KemAudioPlugInReceivePacket<KemSpeexDecoderPlugIn, KemSpeexDecoderPlugInReceiveFrame>,
        nullptr,
        KemAudioPlugInDecoderOne,
        KemAudioPlugInDecoderAction,
        nullptr};
    return &table;
}
