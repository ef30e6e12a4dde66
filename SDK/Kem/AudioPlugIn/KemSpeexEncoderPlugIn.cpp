// kem: own-translation-unit (its file-local names meet those of another file of the module)
#include <cstring>

#include "Audio/KemMediaFrame.h"
#include "AudioPlugIn/KemAudioPlugInLog.h"
#include "AudioPlugIn/KemSpeexPlugIn.h"
#include "Os/KemLog.h"

// Picks the narrowest band that covers the rate: 8000 gives narrowband with quality 6, 11025
// wideband with 5 and 44100 ultra-wideband with 8. Both plug-ins call it, so encoder and decoder
// agree on the mode for a given rate.
const SpeexMode* KemSpeexPlugInModeForRate(uint32_t rate, int* quality)
{
    struct Band
    {
        uint32_t upTo;
        int mode;
        int quality;
    };
    // Must stay in ascending order, since the first bound that is not below the rate wins; the
    // last one takes everything above 16000.
    static constexpr Band kBands[] = {
        {8000, SPEEX_MODEID_NB, 6}, {16000, SPEEX_MODEID_WB, 5}, {UINT32_MAX, SPEEX_MODEID_UWB, 8}};
    *quality = 0;
    if (rate == 0)
        return nullptr;
    for (const Band& b : kBands)
        if (rate <= b.upTo)
        {
            *quality = b.quality;
            return speex_lib_get_mode(b.mode);
        }
    return nullptr;
}

namespace
{

int Category()
{
    return KemSpeexEncoderPlugInLogCategory();
}

// The cast holds only while base is the first member of the struct.
KemSpeexEncoderPlugIn* Self(KemEncoderPlugInBase* base)
{
    return reinterpret_cast<KemSpeexEncoderPlugIn*>(base);
}

// Also serves the failure paths of Construct, once the base exists. The allocator is copied out
// first because it is needed after the members are gone.
void Destroy(KemSpeexEncoderPlugIn* e)
{
    KemAllocator* allocator = e->allocator;
    // A state implies initialised bits, because Construct sets up the bits directly after the
    // state with no exit in between.
    if (e->state)
    {
        speex_encoder_destroy(e->state);
        speex_bits_destroy(&e->bits);
    }
    KemDataBufferDestruct(&e->output);
    KemEncoderPlugInBaseDestruct(&e->base);
    KemAudioPlugInFreeObject(e, allocator);
}

KemEncoderPlugInBase* Construct(const KemMediaSource*, const KemMedia* codec, KemClientSender* owner, void* word,
                                KemAllocator* allocator)
{
    KemSpeexEncoderPlugIn* e = KemAudioPlugInNewObject<KemSpeexEncoderPlugIn>(allocator);
    if (!e)
        return nullptr;
    if (!KemEncoderPlugInBaseConstruct(&e->base, KemSpeexEncoderPlugInGetOps(), codec, owner, allocator))
    {
        // The base was not constructed, so Destroy, which destructs it, must not be used here;
        // only the memory is returned.
        KemAudioPlugInFreeObject(e, allocator);
        return nullptr;
    }
    e->owner = owner;
    e->allocator = allocator;
    // Starts at 1 so that BitRate gives an estimate before the first frame instead of 0.
    e->sent = 1;
    e->word = word;
    e->rate = codec->clockRate;
    e->channels = codec->channels;
    e->mode = KemSpeexPlugInModeForRate(e->rate, &e->quality);
    // The buffer comes first in the condition, so its construction has been attempted on each path
    // that leads to Destroy, even when the mode is null.
    if (!KemDataBufferConstruct(&e->output, KEM_SPEEX_MAX_PAYLOAD, allocator) || !e->mode ||
        (e->channels != 1 && e->channels != 2))
    {
        Destroy(e);
        return nullptr;
    }
    e->state = speex_encoder_init(e->mode);
    if (!e->state)
    {
        Destroy(e);
        return nullptr;
    }
    speex_bits_init(&e->bits);
    int frameLength = 0;
    // The last test protects scratch, which holds 1280 samples: a 640-sample ultra-wideband frame
    // in stereo just fits.
    if (speex_encoder_ctl(e->state, SPEEX_SET_QUALITY, &e->quality) != 0 ||
        speex_encoder_ctl(e->state, SPEEX_GET_FRAME_SIZE, &frameLength) != 0 || frameLength <= 0 ||
        (uint32_t)frameLength * e->channels > sizeof e->scratch / sizeof e->scratch[0])
    {
        Destroy(e);
        return nullptr;
    }
    e->frameLength = (uint32_t)frameLength;
    int tuning = 20;
    // The result is not checked, so an encoder that refuses the setting is still used.
    speex_encoder_ctl(e->state, SPEEX_SET_PLC_TUNING, &tuning);
    return &e->base;
}

uint32_t BitRate(KemEncoderPlugInBase* base)
{
    return Self(base)->sent ? KemSpeexEncoderPlugInEstimatedBitRate(Self(base)) : 0;
}

// One reading serves both bounds, so they stay equal even if the encoder thread changes the values
// meanwhile.
void BitRateRange(KemEncoderPlugInBase* base, uint32_t* minimum, uint32_t* maximum)
{
    *minimum = *maximum = BitRate(base);
}

} // namespace

uint32_t KemSpeexEncoderPlugInEstimatedBitRate(const KemSpeexEncoderPlugIn* e)
{
    // Read once: the encoder thread may change it between the test and the division.
    const uint32_t frameSize = e->lastFrameSize;
    // Before the first accepted frame there is no size to divide by, so a fixed 15000 takes the
    // place of the per-packet part.
    if (frameSize == 0)
        return 15000 + e->libraryBitRate;
    // At 8000 Hz with 160 samples per packet there are 50 packets a second, which adds 24400 to
    // the library's rate. The division comes first and drops any fraction of a packet.
    return e->rate / frameSize * 488 + e->libraryBitRate;
}

// Returns true only when a payload was sent; refused input and a frame dropped as silence both
// give false.
bool KemSpeexEncoderPlugInProcessFrame(KemSpeexEncoderPlugIn* e, const KemAudioPcmBuffer* pcm, KemTime captureTime)
{
    uint32_t size = 0;
    if (!KemAudioPlugInCheckFrame(Category(), "Speex", pcm, e->rate, e->channels, e->frameLength, &size))
        return false;
    // The coder reads whole frames: a partial one would be read past the samples given.
    if (size % e->frameLength != 0 || KemAudioPcmBufferGetBitsPerSample(pcm) != 16)
    {
        KEM_LOG_ERROR(Category(), "Pcm Frame size  %d is not a whole number of %d sample Speex frames", (int)size,
                      (int)e->frameLength);
        return false;
    }
    e->lastFrameSize = size;
    if (!KemDataBufferMakeUnique(&e->output))
        return false;
    // Reset once per capture frame and not inside the loop, so the Speex frames pile up in one
    // payload: 480 samples at 8000 Hz become three frames of 160.
    speex_bits_reset(&e->bits);
    e->sent = 0;
    const int16_t* samples = KemAudioPcmBufferGetSamples(pcm);
    const uint32_t frameSamples = e->frameLength * e->channels;
    for (uint32_t k = 0; k * e->frameLength < size; ++k)
    {
        // Both coders take writable samples and the stereo one mixes them down in place.
        memcpy(e->scratch, samples + k * frameSamples, frameSamples * sizeof(int16_t));
        // Writes the stereo side information into the bits ahead of its frame and leaves a mono
        // mix in scratch, which speex_encode_int then reads.
        if (e->channels == 2)
            speex_encode_stereo_int(e->scratch, (int)e->frameLength, &e->bits);
        // A nonzero result means the frame is worth transmitting. One such frame is enough to send
        // the whole payload, including the silent ones around it.
        if (speex_encode_int(e->state, e->scratch, &e->bits) != 0)
            e->sent = 1;
    }
    // The limit equals the size the output was constructed with.
    const int length = speex_bits_write(&e->bits, reinterpret_cast<char*>(e->output.data), (int)KEM_SPEEX_MAX_PAYLOAD);
    KemDataBufferSetLength(&e->output, length > 0 ? (uint32_t)length : 0);
    int bitRate = 0;
    // Read before the silence test, so the estimate's library part is refreshed even when the
    // frame is dropped.
    speex_encoder_ctl(e->state, SPEEX_GET_BITRATE, &bitRate);
    e->libraryBitRate = bitRate > 0 ? (uint32_t)bitRate : 0;
    if (!e->sent)
    {
        KEM_LOG_DEBUG(Category(), "No speech detected and DTX is enabled, dropping frame.");
        return false;
    }
    KemAudioPlugInSend(&e->base, &e->output, size, true, captureTime, e->word);
    return true;
}

const KemEncoderPlugIn* KemSpeexEncoderPlugInGetOps()
{
    static const KemEncoderPlugIn table = KemAudioPlugInEncoderTable(
        Construct, KemAudioPlugInDestructEncoder<KemSpeexEncoderPlugIn, Destroy>,
        KemAudioPlugInProcessPcm<KemSpeexEncoderPlugIn, KemSpeexEncoderPlugInProcessFrame>,
        KemAudioPlugInSetTargetBitRate<KemSpeexEncoderPlugIn>, BitRate, BitRate, BitRateRange);
    return &table;
}
