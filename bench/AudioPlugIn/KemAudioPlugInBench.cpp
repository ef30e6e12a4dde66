// Encoding and decoding 20 and 40 ms frames through the Opus and Speex plug-ins, next to the
// libraries called directly with the same settings on the same frames. Compare each plug-in
// figure with its direct twin of the same run.
#include <benchmark/benchmark.h>

#include <opus/opus.h>

#include <cmath>
#include <vector>

#include "Audio/KemMediaFrame.h"
#include "AudioPlugIn/KemOpusPlugIn.h"
#include "AudioPlugIn/KemSpeexPlugIn.h"

namespace
{

// One allocator serves the media, PCM buffers, frames, plug-ins and payload maps alike.
KemAllocator* Alloc()
{
    return KemAllocatorGetDefault();
}

// Returns count samples per channel, interleaved: five harmonics of 140 Hz, each weaker by its
// number, under a 3 Hz swell between silence and full level. The harmonics add up to at most 1 +
// 1/2 + 1/3 + 1/4 + 1/5 = 2.28, so the peak stays below 6000 * 2.28 = 13700 and the cast to
// int16_t can't overflow. All the frequencies are whole numbers of Hz, so one second of it can be
// repeated without a jump at the seam.
std::vector<int16_t> Voice(uint32_t rate, uint32_t channels, uint32_t count)
{
    std::vector<int16_t> s(count * channels);
    for (uint32_t i = 0; i < count; ++i)
    {
        const double t = (double)i / rate;
        double v = 0;
        for (int h = 1; h <= 5; ++h)
            v += std::sin(2 * M_PI * 140 * h * t) / h;
        for (uint32_t c = 0; c < channels; ++c)
            s[i * channels + c] = (int16_t)(6000 * (0.5 + 0.5 * std::sin(2 * M_PI * 3 * t)) * v);
    }
    return s;
}

// Installed as sendOverride while encoding is timed: it reports the whole payload as sent but
// copies nothing, so that no copying here adds to the encoder's figure.
uint32_t Drop(KemEncoderPlugInBase*, const KemDataBuffer* payload, const KemClientSenderFrameInfo*, uint32_t)
{
    return payload->length;
}

// Filled by Keep and emptied by Payloads before each use. It is global because Keep is a plain
// function that is handed no place of its own to store into.
std::vector<std::vector<uint8_t>> g_payloads;
// Copies the bytes, so they outlive both the call and the encoder that made them.
uint32_t Keep(KemEncoderPlugInBase*, const KemDataBuffer* payload, const KemClientSenderFrameInfo*, uint32_t)
{
    g_payloads.emplace_back(payload->data, payload->data + payload->length);
    return payload->length;
}

// What the shared plug-in benchmarks need to know of a codec. The rate serves both as the sampling
// rate of the signal and as the clock of the RTP timestamps.
struct Codec
{
    const KemEncoderPlugIn* encoder;
    const KemDecoderPlugIn* decoder;
    const char* name;
    uint32_t rate;
    uint32_t channels;
};

// The direct Opus benchmarks repeat this rate and channel count as literals (48000, 2, and 48
// samples per ms), so a change here must be made there too.
const Codec kOpus = {KemOpusEncoderPlugInGetOps(), KemOpusDecoderPlugInGetOps(), "OPUS", 48000, 2};
const Codec kSpeex = {KemSpeexEncoderPlugInGetOps(), KemSpeexDecoderPlugInGetOps(), "SPEEX", 16000, 1};

// One second of the voice signal as frames of ms milliseconds.
struct Frames
{
    std::vector<KemMediaFrame> frames;
    std::vector<std::vector<int16_t>> samples;
    Frames(const Codec& c, uint32_t ms)
    {
        // Samples per channel in one frame: 48000 * 20 / 1000 = 960 for Opus, 16000 * 40 / 1000 =
        // 640 for Speex.
        const uint32_t per = c.rate * ms / 1000;
        std::vector<int16_t> all = Voice(c.rate, c.channels, c.rate);
        // Only whole frames are taken: 20 ms gives 50 and 40 ms gives 25, both filling the second
        // exactly. A length that doesn't divide 1000 would lose the tail.
        for (uint32_t at = 0; at + per <= c.rate; at += per)
        {
            // Positions count samples per channel and are scaled to interleaved values: the second
            // 20 ms Opus frame starts at 960 and covers values 1920 to 3839. The entry has the
            // same index as its frame below, so the direct encoders get the same audio as the
            // plug-ins.
            samples.emplace_back(all.begin() + at * c.channels, all.begin() + (at + per) * c.channels);
            KemAudioPcmBuffer pcm;
            KemAudioPcmBufferConstruct(&pcm, 16, c.rate, c.channels, Alloc());
            KemAudioPcmBufferAllocate(&pcm, per * c.channels, samples.back().data());
            frames.emplace_back();
            KemMediaFrameConstructPcm(&frames.back(), &pcm, 0, 0, Alloc());
            KemAudioPcmBufferDestruct(&pcm);
        }
    }
    ~Frames()
    {
        for (KemMediaFrame& f : frames)
            KemMediaFrameDestruct(&f);
    }
};

// The caller owns the result and must call KemMediaDestruct on it.
KemMedia Media(const Codec& c)
{
    KemMedia m;
    KemMediaConstruct(&m, 96, c.name, Alloc());
    m.clockRate = c.rate;
    m.channels = c.channels;
    return m;
}

void EncodePlugIn(benchmark::State& state, const Codec& c)
{
    Frames frames(c, (uint32_t)state.range(0));
    KemMedia media = Media(c);
    KemMediaSource source{};
    KemEncoderPlugInBase* e = c.encoder->construct(&source, &media, nullptr, nullptr, Alloc());
    // Set before the first processFrame, so that every payload ends in Drop.
    e->sendOverride = Drop;
    size_t k = 0;
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(c.encoder->processFrame(e, &frames.frames[k]));
        k = (k + 1) % frames.frames.size();
    }
    KemEncoderPlugInRelease(e);
    KemMediaDestruct(&media);
}

// The payloads of one second through the plug-in encoder, for the decoders.
std::vector<std::vector<uint8_t>> Payloads(const Codec& c, uint32_t ms)
{
    Frames frames(c, ms);
    KemMedia media = Media(c);
    KemMediaSource source{};
    KemEncoderPlugInBase* e = c.encoder->construct(&source, &media, nullptr, nullptr, Alloc());
    e->sendOverride = Keep;
    g_payloads.clear();
    for (KemMediaFrame& f : frames.frames)
        c.encoder->processFrame(e, &f);
    KemEncoderPlugInRelease(e);
    KemMediaDestruct(&media);
    // Returns a copy, so a later call that clears the global list leaves the caller's payloads
    // alone.
    return g_payloads;
}

void DecodePlugIn(benchmark::State& state, const Codec& c)
{
    const uint32_t ms = (uint32_t)state.range(0);
    std::vector<std::vector<uint8_t>> payloads = Payloads(c, ms);
    KemMedia media = Media(c);
    KemMediaSource source{};
    KemDecoderPlugInBase* d = c.decoder->construct(&source, &media, nullptr, nullptr, Alloc());
    KemRtpHeader header{};
    // Sequence number and timestamp run on when the payload list starts over, so the decoder sees
    // one continuous stream and not old packets again. The 16-bit sequence wraps from 65535 to 0,
    // as in RTP.
    uint16_t sequence = 0;
    uint32_t timestamp = 0;
    size_t k = 0;
    for (auto _ : state)
    {
        // The map is built and destroyed inside the timed loop, so its cost is part of the plug-in
        // figure; the direct decoders have no counterpart to it.
        KemMediaPayload map;
        KemMediaPayloadConstruct(&map, Alloc());
        KemKeyedDataBuffer item;
        KemKeyedDataBufferConstructBytes(&item, KEM_MEDIA_PAYLOAD_CODE_PACKET, payloads[k].data(),
                                         (uint32_t)payloads[k].size(), Alloc());
        KemMediaPayloadInsert(&map, &item);
        KemKeyedDataBufferDestruct(&item);
        header.sequenceNumber = sequence++;
        header.timestamp = timestamp;
        // Advances by one packet in samples per channel, 960 for 20 ms of Opus, whatever the
        // channel count.
        timestamp += c.rate * ms / 1000;
        c.decoder->decodePacket(d, &header, &map);
        KemMediaPayloadDestruct(&map);
        k = (k + 1) % payloads.size();
    }
    KemDecoderPlugInRelease(d);
    KemMediaDestruct(&media);
}

void OpusEncodeDirect(benchmark::State& state)
{
    Frames frames(kOpus, (uint32_t)state.range(0));
    int error;
    OpusEncoder* e = opus_encoder_create(48000, 2, OPUS_APPLICATION_VOIP, &error);
    // These settings decide how much work the encoder does. Changing them here alone would make
    // the pair compare different work.
    opus_encoder_ctl(e, OPUS_SET_SIGNAL(OPUS_SIGNAL_VOICE));
    opus_encoder_ctl(e, OPUS_SET_BITRATE(144000));
    opus_encoder_ctl(e, OPUS_SET_VBR(1));
    opus_encoder_ctl(e, OPUS_SET_INBAND_FEC(1));
    opus_encoder_ctl(e, OPUS_SET_COMPLEXITY(5));
    opus_encoder_ctl(e, OPUS_SET_PACKET_LOSS_PERC(0));
    opus_encoder_ctl(e, OPUS_SET_VBR_CONSTRAINT(1));
    opus_encoder_ctl(e, OPUS_SET_DTX(1));
    std::vector<uint8_t> out(KEM_OPUS_MAX_PAYLOAD);
    // Opus counts frame sizes per channel: 960 for 20 ms, while the stereo vector holds 1920
    // values.
    const int per = 48 * (int)state.range(0);
    size_t k = 0;
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(
            opus_encode(e, frames.samples[k].data(), per, out.data(), (opus_int32)KEM_OPUS_MAX_PAYLOAD));
        k = (k + 1) % frames.samples.size();
    }
    opus_encoder_destroy(e);
}

void OpusDecodeDirect(benchmark::State& state)
{
    std::vector<std::vector<uint8_t>> payloads = Payloads(kOpus, (uint32_t)state.range(0));
    int error;
    OpusDecoder* d = opus_decoder_create(48000, 2, &error);
    // Room for 60 ms of stereo, which bounds the frame length that can be registered for this
    // benchmark.
    std::vector<int16_t> out(48 * 60 * 2);
    size_t k = 0;
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(opus_decode(d, payloads[k].data(), (opus_int32)payloads[k].size(), out.data(),
                                             48 * (int)state.range(0), 0));
        k = (k + 1) % payloads.size();
    }
    opus_decoder_destroy(d);
}

void SpeexEncodeDirect(benchmark::State& state)
{
    Frames frames(kSpeex, (uint32_t)state.range(0));
    void* e = speex_encoder_init(speex_lib_get_mode(SPEEX_MODEID_WB));
    int quality = 5, tuning = 20, frameLength = 0;
    speex_encoder_ctl(e, SPEEX_SET_QUALITY, &quality);
    speex_encoder_ctl(e, SPEEX_GET_FRAME_SIZE, &frameLength);
    speex_encoder_ctl(e, SPEEX_SET_PLC_TUNING, &tuning);
    SpeexBits bits;
    speex_bits_init(&bits);
    std::vector<char> out(KEM_SPEEX_MAX_PAYLOAD);
    std::vector<int16_t> scratch(frameLength);
    size_t k = 0;
    for (auto _ : state)
    {
        // Reset once per payload, not per codec frame, so that all the Speex frames of a 40 ms
        // block go into the same packet.
        speex_bits_reset(&bits);
        const std::vector<int16_t>& s = frames.samples[k];
        for (size_t at = 0; at + frameLength <= s.size(); at += frameLength)
        {
            // The encoder may overwrite its input, and these samples are used again on the next
            // pass through the second, so it gets a copy.
            std::copy(s.begin() + at, s.begin() + at + frameLength, scratch.begin());
            speex_encode_int(e, scratch.data(), &bits);
        }
        benchmark::DoNotOptimize(speex_bits_write(&bits, out.data(), (int)out.size()));
        k = (k + 1) % frames.samples.size();
    }
    speex_bits_destroy(&bits);
    speex_encoder_destroy(e);
}

void SpeexDecodeDirect(benchmark::State& state)
{
    std::vector<std::vector<uint8_t>> payloads = Payloads(kSpeex, (uint32_t)state.range(0));
    void* d = speex_decoder_init(speex_lib_get_mode(SPEEX_MODEID_WB));
    SpeexBits bits;
    speex_bits_init(&bits);
    // One wideband frame, 20 ms at 16 kHz; each decoding call overwrites it.
    std::vector<int16_t> out(320);
    size_t k = 0;
    for (auto _ : state)
    {
        speex_bits_read_from(&bits, (const char*)payloads[k].data(), (int)payloads[k].size());
        // A payload doesn't say how many frames it holds, so decoding goes on until the library
        // returns nonzero at the end of the bits. Two frames in a 40 ms payload take two turns.
        while (speex_decode_int(d, &bits, out.data()) == 0)
            benchmark::DoNotOptimize(out.data());
        k = (k + 1) % payloads.size();
    }
    speex_bits_destroy(&bits);
    speex_decoder_destroy(d);
}

void OpusEncodePlugIn(benchmark::State& state)
{
    EncodePlugIn(state, kOpus);
}
void OpusDecodePlugIn(benchmark::State& state)
{
    DecodePlugIn(state, kOpus);
}
void SpeexEncodePlugIn(benchmark::State& state)
{
    EncodePlugIn(state, kSpeex);
}
void SpeexDecodePlugIn(benchmark::State& state)
{
    DecodePlugIn(state, kSpeex);
}

} // namespace

// The argument is the frame length in ms, read through state.range(0). Each plug-in row has a
// direct twin with the same arguments, which must stay equal for the two to be comparable. For
// Speex use multiples of 20, since the direct encoder skips a partial codec frame.
BENCHMARK(OpusEncodePlugIn)->Arg(20)->Arg(40);
BENCHMARK(OpusEncodeDirect)->Arg(20)->Arg(40);
BENCHMARK(OpusDecodePlugIn)->Arg(20)->Arg(40);
BENCHMARK(OpusDecodeDirect)->Arg(20)->Arg(40);
BENCHMARK(SpeexEncodePlugIn)->Arg(20)->Arg(40);
BENCHMARK(SpeexEncodeDirect)->Arg(20)->Arg(40);
BENCHMARK(SpeexDecodePlugIn)->Arg(20)->Arg(40);
BENCHMARK(SpeexDecodeDirect)->Arg(20)->Arg(40);
