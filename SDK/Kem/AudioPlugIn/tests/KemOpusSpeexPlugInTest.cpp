/*
 * Runs the Opus and Speex plug-ins through their tables and checks what they accept, send, log,
 * count and decode. Synthetic PCM goes into an encoder, whose send override collects the payloads
 * in Sent(); these are wrapped as packets with chosen sequence numbers and timestamps and given to
 * a decoder, whose observer fills a Recorder. Two tests decode the same bytes with libopus or
 * libspeex directly and demand identical samples. The override must be set before the first frame
 * and the observer before the first packet. Sent() is shared, so it is cleared between encoder
 * runs.
 */
#include <gtest/gtest.h>

#include <opus/opus.h>

#include <atomic>
#include <thread>

#include "AudioPlugIn/KemAudioPlugInLog.h"
#include "AudioPlugIn/KemOpusPlugIn.h"
#include "AudioPlugIn/KemSpeexPlugIn.h"
#include "KemAudioPlugInTestSupport.h"
#include "Os/testing/KemLogCapture.h"

using namespace kem_audio_plugin_test;

namespace
{

// Initialisation runs before each test of the fixture, so it has to tolerate being repeated.
// Clearing Sent() here matters to tests that drive an encoder themselves without clearing it, such
// as the silence test.
class AudioPlugIn : public ::testing::Test
{
protected:
    void SetUp() override
    {
        KemAudioPlugInInitialize();
        Sent().clear();
    }
};

// Encodes frames of the voice signal through an encoder table and returns the payloads.
std::vector<SentPayload> Encode(const KemEncoderPlugIn* ops, uint32_t rate, uint32_t channels, uint32_t frame,
                                uint32_t frames)
{
    BuiltEncoder e(ops, "X", 96, rate, channels);
    // An ASSERT would need a function returning void, so a refused encoder is reported here and
    // then yields an empty list, which callers catch by checking the count.
    EXPECT_NE(e.object, nullptr);
    if (!e.object)
        return {};
    e.object->sendOverride = RecordSend;
    Sent().clear();
    for (uint32_t k = 0; k < frames; ++k)
    {
        // Frame k starts at sample k * frame, so the encoder hears one unbroken signal.
        std::vector<int16_t> s = Voice(rate, channels, frame, k * frame);
        PcmFrame f(s.data(), frame * channels, rate, channels);
        EXPECT_TRUE(ops->processFrame(e.object, &f.frame)) << k;
    }
    // Returned as a copy, so a later run that clears Sent() leaves the caller's payloads intact.
    return Sent();
}

TEST_F(AudioPlugIn, DescriptionsChooseFrameLengthsModesAndQualities)
{
    struct Case
    {
        uint32_t rate;
        uint32_t opusFrame;
        int speexMode;
        int speexQuality;
    };
    // The expected Opus frame is 20 ms at each rate: 48000 / 50 = 960, 16000 / 50 = 320, 8000 / 50
    // = 160.
    for (const Case& c : {Case{48000, 960, SPEEX_MODEID_UWB, 8}, Case{16000, 320, SPEEX_MODEID_WB, 5},
                          Case{8000, 160, SPEEX_MODEID_NB, 6}})
    {
        SCOPED_TRACE(c.rate);
        BuiltDecoder od(KemOpusDecoderPlugInGetOps(), "OPUS", 111, c.rate, 1);
        ASSERT_NE(od.object, nullptr);
        // The casts from the base pointer to the concrete type work only while the base is the
        // first thing in the plug-in's struct.
        EXPECT_EQ(reinterpret_cast<KemOpusDecoderPlugIn*>(od.object)->frameLength, c.opusFrame);
        BuiltEncoder oe(KemOpusEncoderPlugInGetOps(), "OPUS", 111, c.rate, 1);
        ASSERT_NE(oe.object, nullptr);
        EXPECT_EQ(reinterpret_cast<KemOpusEncoderPlugIn*>(oe.object)->frameLength, c.opusFrame);
        BuiltEncoder se(KemSpeexEncoderPlugInGetOps(), "SPEEX", 97, c.rate, 1);
        ASSERT_NE(se.object, nullptr);
        auto* speex = reinterpret_cast<KemSpeexEncoderPlugIn*>(se.object);
        // libspeex hands out pointers to its fixed mode tables, so comparing addresses is enough
        // to identify the mode.
        EXPECT_EQ(speex->mode, speex_lib_get_mode(c.speexMode));
        EXPECT_EQ(speex->quality, c.speexQuality);
    }
    kem_test::KemLogCapture log("info@KemSpeexDecoderPlugIn");
    BuiltDecoder none(KemSpeexDecoderPlugInGetOps(), "SPEEX", 97, 0, 1);
    // A clock rate of 0 leaves Speex no mode to choose, so construction must return null, for the
    // decoder with a logged reason.
    EXPECT_EQ(none.object, nullptr);
    EXPECT_EQ(log.Count("Unable to find sample Rate from SPEEX"), 1u);
    BuiltEncoder noneEncoder(KemSpeexEncoderPlugInGetOps(), "SPEEX", 97, 0, 1);
    EXPECT_EQ(noneEncoder.object, nullptr);
    // 44100 is not among the sampling rates libopus supports (8000, 12000, 16000, 24000 and
    // 48000).
    BuiltEncoder badOpus(KemOpusEncoderPlugInGetOps(), "OPUS", 111, 44100, 2);
    EXPECT_EQ(badOpus.object, nullptr);
}

TEST_F(AudioPlugIn, EncodersAcceptWholeFramesOfTheirRateAndRefuseOthersWithTheirTexts)
{
    kem_test::KemLogCapture log("error@KemOpusEncoderPlugIn,error@KemSpeexEncoderPlugIn");
    struct Case
    {
        const char* name;
        const KemEncoderPlugIn* ops;
        uint32_t rate;
        uint32_t frameRate; // of the frame handed in
        uint32_t channels;  // of the frame handed in
        uint32_t samples;   // per channel
        bool accepted;
        const char* text;
    };
    // Each refused row departs in one respect from the accepted 20 ms row of its codec: the
    // length, the rate or the channel count. The "opus 44.1 kHz" row, for instance, keeps 960
    // samples and one channel, so only the rate can be the cause of the refusal. Accepted rows
    // have no text.
    const Case cases[] = {
        {"opus 20 ms", KemOpusEncoderPlugInGetOps(), 48000, 48000, 1, 960, true, nullptr},
        {"opus 40 ms", KemOpusEncoderPlugInGetOps(), 48000, 48000, 1, 1920, true, nullptr},
        {"opus 60 ms", KemOpusEncoderPlugInGetOps(), 48000, 48000, 1, 2880, true, nullptr},
        {"opus 80 ms", KemOpusEncoderPlugInGetOps(), 48000, 48000, 1, 3840, false, "Error -1 while encoding."},
        {"opus 30 ms", KemOpusEncoderPlugInGetOps(), 48000, 48000, 1, 1440, false, "Error -1 while encoding."},
        {"opus 10 ms", KemOpusEncoderPlugInGetOps(), 48000, 48000, 1, 480, false,
         "Pcm Frame size  480 is smaller then 960 that is allowed by Opus"},
        {"opus 44.1 kHz", KemOpusEncoderPlugInGetOps(), 48000, 44100, 1, 960, false,
         "Pcm Sample Rate of 44100 was sent to 48000 encoder"},
        {"opus stereo", KemOpusEncoderPlugInGetOps(), 48000, 48000, 2, 960, false,
         "Number of Audio Channels 2 does not match 1 that is configured by Opus"},
        {"speex 20 ms", KemSpeexEncoderPlugInGetOps(), 16000, 16000, 1, 320, true, nullptr},
        {"speex 40 ms", KemSpeexEncoderPlugInGetOps(), 16000, 16000, 1, 640, true, nullptr},
        {"speex 30 ms", KemSpeexEncoderPlugInGetOps(), 16000, 16000, 1, 480, false,
         "Pcm Frame size  480 is not a whole number of 320 sample Speex frames"},
        {"speex 10 ms", KemSpeexEncoderPlugInGetOps(), 16000, 16000, 1, 160, false,
         "Pcm Frame size  160 is smaller then 320 that is allowed by Speex"},
        {"speex rate", KemSpeexEncoderPlugInGetOps(), 16000, 8000, 1, 320, false,
         "Pcm Sample Rate of 8000 was sent to 16000 encoder"},
        {"speex stereo", KemSpeexEncoderPlugInGetOps(), 16000, 16000, 2, 320, false,
         "Number of Audio Channels 2 does not match 1 that is configured by Speex"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The encoder is built with one channel whatever the row says; c.channels describes only
        // the frame handed in, which is what makes the stereo rows mismatch.
        BuiltEncoder e(c.ops, "X", 96, c.rate, 1);
        ASSERT_NE(e.object, nullptr);
        e.object->sendOverride = RecordSend;
        // Both records outlive a single row, so they are emptied before the frame goes in;
        // otherwise the counts below would include earlier rows.
        Sent().clear();
        log.Clear();
        std::vector<int16_t> s = Voice(c.frameRate, c.channels, c.samples);
        PcmFrame f(s.data(), c.samples * c.channels, c.frameRate, c.channels);
        EXPECT_EQ(c.ops->processFrame(e.object, &f.frame), c.accepted);
        if (c.accepted)
        {
            // A longer frame still leaves as one payload, and its timestamp increment covers all
            // of it: 2880 for Opus at 60 ms, 640 for the two Speex frames of 40 ms. As the encoder
            // is new in each row, the marker checked is that of its first payload.
            ASSERT_EQ(Sent().size(), 1u);
            EXPECT_EQ(Sent()[0].increment, c.samples);
            EXPECT_EQ(Sent()[0].marker, 1);
            EXPECT_GT(c.ops->getMinimumBitRate(e.object), 0u);
        }
        else
        {
            EXPECT_TRUE(Sent().empty());
            // The text is read only for refused rows, where it is never null. The first captured
            // line is printed on failure to show what was logged instead.
            EXPECT_EQ(log.Count(c.text), 1u) << (log.Lines().empty() ? "" : log.Lines()[0]);
        }
    }
}

TEST_F(AudioPlugIn, OpusSilenceIsSentAsOneBytePayloads)
{
    BuiltEncoder e(KemOpusEncoderPlugInGetOps(), "OPUS", 111, 48000, 2);
    ASSERT_NE(e.object, nullptr);
    e.object->sendOverride = RecordSend;
    std::vector<int16_t> silence(960 * 2, 0);
    for (int k = 0; k < 50; ++k)
    {
        PcmFrame f(silence.data(), (uint32_t)silence.size(), 48000, 2);
        EXPECT_TRUE(KemOpusEncoderPlugInGetOps()->processFrame(e.object, &f.frame));
    }
    // Silence does not stop the sending: 50 frames give 50 payloads. Only the last one has to be a
    // single byte, which leaves the encoder time to settle into silence. In Opus such a payload is
    // the table-of-contents byte alone, with no coded audio.
    ASSERT_EQ(Sent().size(), 50u);
    EXPECT_EQ(Sent().back().bytes.size(), 1u);
    // Decoded, every payload is silence.
    BuiltDecoder d(KemOpusDecoderPlugInGetOps(), "OPUS", 111, 48000, 2);
    Recorder rec;
    reinterpret_cast<KemOpusDecoderPlugIn*>(d.object)->observer = rec.observer;
    for (size_t k = 0; k < Sent().size(); ++k)
    {
        // Sequence numbers and timestamps advance without a gap, so the 50 frames expected below
        // come from the payloads themselves and not from concealment.
        Packet p((uint16_t)k, (uint32_t)k * 960, Sent()[k].bytes);
        EXPECT_TRUE(
            KemOpusDecoderPlugInReceiveFrame(reinterpret_cast<KemOpusDecoderPlugIn*>(d.object), &p.header, &p.map));
    }
    ASSERT_EQ(rec.frames.size(), 50u);
    for (int16_t v : rec.AllSamples())
        ASSERT_LE(std::abs(v), 8); // -78 dBFS at most
}

// A 48000 Hz mono Opus decoder wired to its own recorder. The member order matters: d is
// initialised from built.object, so built has to be declared first.
struct OpusReceiver
{
    BuiltDecoder built{KemOpusDecoderPlugInGetOps(), "OPUS", 111, 48000, 1};
    KemOpusDecoderPlugIn* d = reinterpret_cast<KemOpusDecoderPlugIn*>(built.object);
    Recorder rec;
    OpusReceiver() { d->observer = rec.observer; }
    bool Receive(uint16_t sequence, uint32_t timestamp, const std::vector<uint8_t>& bytes, bool present = true)
    {
        Packet p(sequence, timestamp, bytes, present);
        return KemOpusDecoderPlugInReceiveFrame(d, &p.header, &p.map);
    }
};

TEST_F(AudioPlugIn, OpusDecoderDropsPacketsWithoutFramesBeforeRecovery)
{
    std::vector<SentPayload> sent = Encode(KemOpusEncoderPlugInGetOps(), 48000, 1, 960, 3);
    ASSERT_EQ(sent.size(), 3u);
    struct Case
    {
        const char* name;
        std::vector<uint8_t> bytes;
    };
    // The low two bits of an Opus payload's first byte are its frame count code. Code 3 (0x03)
    // says that a second byte holds the count, so 03 00 announces zero frames and a lone 03 lacks
    // the count.
    const Case cases[] = {
        {"empty", {}},
        {"code 3 with no frames", {0x03, 0x00}},
        {"code 3 without its count byte", {0x03}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        kem_test::KemLogCapture log("all");
        // A new decoder for each case, so that sequence tracking starts again at packet 10.
        OpusReceiver r;
        ASSERT_TRUE(r.Receive(10, 0, sent[0].bytes));
        // Sequence 12 after 10 opens a gap of one packet, which would normally be concealed. The
        // payload is examined first, so the drop leaves 11 counted as missing but nothing
        // concealed, and the recorder still holds one frame.
        EXPECT_FALSE(r.Receive(12, 1920, c.bytes));
        EXPECT_EQ(log.Count("without Opus frames"), 1u);
        EXPECT_EQ(r.rec.frames.size(), 1u);
        // Packet 11 was counted missing; the dropped packet moved the sequence on, so the next
        // one is in order and plainly decoded.
        EXPECT_EQ(r.rec.missing, 1u);
        EXPECT_TRUE(r.Receive(13, 2880, sent[1].bytes));
        EXPECT_EQ(r.rec.concealed, 0u);
        EXPECT_EQ(r.rec.frames.size(), 2u);
    }
}

TEST_F(AudioPlugIn, OpusConcealmentUsesFecOnlyForTheFrameJustBeforeThePacket)
{
    std::vector<SentPayload> sent = Encode(KemOpusEncoderPlugInGetOps(), 48000, 1, 960, 8);
    ASSERT_EQ(sent.size(), 8u);
    kem_test::KemLogCapture log("all");
    OpusReceiver r;
    // What a decoder fed the same way by hand gives: plain concealment, then FEC, then the packet.
    int error;
    // Opus decoding depends on everything decoded before, so the reference has to receive the same
    // calls in the same order as the plug-in for the samples to match.
    OpusDecoder* reference = opus_decoder_create(48000, 1, &error);
    std::vector<int16_t> expected, pcm(960);
    // Appends one frame of 960 samples to the expected output. Null data asks libopus to conceal
    // that many samples; fec set to 1 asks for the previous frame's redundant copy carried inside
    // the given packet.
    auto decode = [&](const uint8_t* data, int length, int fec)
    {
        ASSERT_EQ(opus_decode(reference, data, length, pcm.data(), 960, fec), 960);
        expected.insert(expected.end(), pcm.begin(), pcm.end());
    };
    for (int k = 0; k < 5; ++k)
    {
        // The sequence numbers wrap on the way: 65533, 65534, 65535, 0, 1. The lost packets would
        // be 2 and 3, and the late one is 4, so the gap must be computed modulo 65536 to come out
        // as two.
        ASSERT_TRUE(r.Receive((uint16_t)(65533 + k), 1000 + k * 960, sent[k].bytes));
        decode(sent[k].bytes.data(), (int)sent[k].bytes.size(), 0);
    }
    // Packets 5 and 6 are lost; 7 arrives.
    ASSERT_TRUE(r.Receive((uint16_t)(65533 + 7), 1000 + 7 * 960, sent[7].bytes));
    // A packet's FEC data describes only the frame directly before it. Frame 5 is therefore
    // concealed from decoder state alone, frame 6 is taken from packet 7's redundancy, and then
    // packet 7 is decoded normally.
    decode(nullptr, 0, 0);
    decode(sent[7].bytes.data(), (int)sent[7].bytes.size(), 1);
    decode(sent[7].bytes.data(), (int)sent[7].bytes.size(), 0);
    opus_decoder_destroy(reference);

    EXPECT_EQ(log.Count(" Missing 2 packets"), 1u);
    EXPECT_EQ(log.Count(" Concealing 960 samples with timestamp:" + std::to_string(1000 + 5 * 960)), 1u);
    EXPECT_EQ(log.Count(" Concealing 960 samples with timestamp:" + std::to_string(1000 + 6 * 960)), 1u);
    EXPECT_EQ(r.rec.missing, 2u);
    // The frame rebuilt by FEC counts as concealed too, so the total is 5 received + 2 concealed +
    // 1 received = 8 frames.
    EXPECT_EQ(r.rec.concealed, 2u);
    ASSERT_EQ(r.rec.frames.size(), 8u);
    // The first concealed frame has timestamp 1000 + 4800 = 5800, which is 120833333 ns at 48000
    // Hz. The cast comes before the multiplication because 5800 * 1000000000 does not fit in an
    // int.
    EXPECT_EQ(r.rec.frames[5].mediaTime, (KemTime)(1000 + 5 * 960) * 1000000000 / 48000);
    EXPECT_EQ(r.rec.AllSamples(), expected);
}

TEST_F(AudioPlugIn, DecodersCountConcealAndDropByTheGap)
{
    struct Case
    {
        const char* name;
        // Added modulo 65536, so 65535 means one step back.
        uint16_t sequenceStep; // of the packet after the first
        uint32_t frames;       // timestamp step in frame durations
        bool result;
        uint32_t missing;
        uint32_t concealed;
        bool warned;
    };
    // The rows mark the limits of recovery. Three lost packets are counted and concealed, four are
    // counted but not concealed, and a gap of 25 is neither, though its packet is still decoded. A
    // repeated or older packet delivers nothing and logs a warning.
    const Case cases[] = {
        {"next", 1, 1, true, 0, 0, false},           {"three lost", 4, 4, true, 3, 3, false},
        {"four durations", 5, 5, true, 4, 0, false}, {"gap of 25", 26, 26, true, 0, 0, false},
        {"repeated", 0, 0, false, 0, 0, true},       {"older", 65535, 1, false, 0, 0, true},
    };
    struct Codec
    {
        const KemEncoderPlugIn* encoder;
        const KemDecoderPlugIn* decoder;
        uint32_t rate;
        uint32_t frame;
        int category;
    };
    const Codec codecs[] = {
        {KemOpusEncoderPlugInGetOps(), KemOpusDecoderPlugInGetOps(), 48000, 960, KemOpusDecoderPlugInLogCategory()},
        {KemSpeexEncoderPlugInGetOps(), KemSpeexDecoderPlugInGetOps(), 16000, 320, KemSpeexDecoderPlugInLogCategory()},
    };
    for (const Codec& codec : codecs)
        for (const Case& c : cases)
        {
            SCOPED_TRACE(std::string(KemLogGetCategoryName(codec.category)) + " " + c.name);
            std::vector<SentPayload> sent = Encode(codec.encoder, codec.rate, 1, codec.frame, 2);
            ASSERT_EQ(sent.size(), 2u);
            // Opened after the encoding and limited to the decoder's category, so that only this
            // decoder's lines are counted.
            kem_test::KemLogCapture log((std::string("all@") + KemLogGetCategoryName(codec.category)).c_str());
            BuiltDecoder d(codec.decoder, "X", 96, codec.rate, 1);
            Recorder rec;
            // The observer sits in each codec's own struct, not in the common base, so the right
            // type is needed to reach it; in this table a rate of 48000 identifies Opus.
            KemAudioPlugInObserver* observer = codec.rate == 48000
                                                   ? &reinterpret_cast<KemOpusDecoderPlugIn*>(d.object)->observer
                                                   : &reinterpret_cast<KemSpeexDecoderPlugIn*>(d.object)->observer;
            *observer = rec.observer;
            Packet first(65530, 7000, sent[0].bytes);
            d.object->operations->decodePacket(d.object, &first.header, &first.map);
            ASSERT_EQ(rec.frames.size(), 1u);
            const size_t before = rec.frames.size();
            // The first packet is 65530, so a step of 4 gives 65534 and a step of 26 wraps to 20.
            // The second payload is used whatever the gap, since only the counts matter here, not
            // the sound.
            Packet next((uint16_t)(65530 + c.sequenceStep), 7000 + c.frames * codec.frame, sent[1].bytes);
            d.object->operations->decodePacket(d.object, &next.header, &next.map);
            EXPECT_EQ(rec.frames.size() > before, c.result);
            EXPECT_EQ(rec.missing, c.missing);
            EXPECT_EQ(rec.concealed, c.concealed);
            // Concealed frames reach the observer as ordinary frames: three lost packets give 3 +
            // 1 = 4 new ones, a dropped packet none.
            EXPECT_EQ(rec.frames.size() - before, c.result ? 1 + c.concealed : 0);
            EXPECT_EQ(log.Count("Dropping an out of order packet"), c.warned ? 1u : 0u);
        }
}

TEST_F(AudioPlugIn, SpeexDecodesOurPayloadsAsTheLibraryDoes)
{
    struct Case
    {
        uint32_t rate;
        uint32_t channels;
        uint32_t frame; // per capture frame
    };
    // The 16000 Hz case captures 40 ms at a time, which puts two Speex frames of 320 samples in
    // each payload; the 32000 Hz case covers stereo.
    for (const Case& c : {Case{8000, 1, 160}, Case{16000, 1, 640}, Case{32000, 2, 640}})
    {
        SCOPED_TRACE(std::to_string(c.rate) + "/" + std::to_string(c.channels));
        std::vector<SentPayload> sent = Encode(KemSpeexEncoderPlugInGetOps(), c.rate, c.channels, c.frame, 10);
        ASSERT_EQ(sent.size(), 10u);
        BuiltDecoder d(KemSpeexDecoderPlugInGetOps(), "SPEEX", 97, c.rate, c.channels);
        ASSERT_NE(d.object, nullptr);
        auto* speex = reinterpret_cast<KemSpeexDecoderPlugIn*>(d.object);
        Recorder rec;
        speex->observer = rec.observer;
        for (size_t k = 0; k < sent.size(); ++k)
        {
            Packet p((uint16_t)k, (uint32_t)(k * c.frame), sent[k].bytes);
            EXPECT_TRUE(KemSpeexDecoderPlugInReceiveFrame(speex, &p.header, &p.map));
        }
        // Each Speex frame of a payload is a frame of its own.
        const uint32_t perPayload = c.frame / speex->frameLength;
        // For the 16000 Hz case 640 / 320 = 2 frames per payload, so 10 payloads must give 20
        // frames.
        ASSERT_EQ(rec.frames.size(), sent.size() * perPayload);

        void* state = speex_decoder_init(speex->mode);
        SpeexBits bits;
        speex_bits_init(&bits);
        SpeexStereoState* stereo = speex_stereo_state_init();
        SpeexCallback callback = {};
        // Speex codes stereo as mono plus an in-band message with the balance. The handler stores
        // that message in the stereo state, so it has to be registered before the first frame is
        // decoded.
        callback.callback_id = SPEEX_INBAND_STEREO;
        callback.func = speex_std_stereo_request_handler;
        callback.data = stereo;
        if (c.channels == 2)
            speex_decoder_ctl(state, SPEEX_SET_HANDLER, &callback);
        std::vector<int16_t> expected, out(speex->frameSamples);
        for (const SentPayload& p : sent)
        {
            // The bits are loaded once per payload and the frames are then decoded one after
            // another from the same reader, which keeps its position between calls.
            speex_bits_read_from(&bits, (const char*)p.bytes.data(), (int)p.bytes.size());
            for (uint32_t f = 0; f < perPayload; ++f)
            {
                ASSERT_EQ(speex_decode_int(state, &bits, out.data()), 0);
                // Expands the mono frame to two channels in place, so the buffer is sized by
                // frameSamples and not by the frame length of one channel.
                if (c.channels == 2)
                    speex_decode_stereo_int(out.data(), (int)speex->frameLength, stereo);
                expected.insert(expected.end(), out.begin(), out.end());
            }
        }
        speex_stereo_state_destroy(stereo);
        speex_bits_destroy(&bits);
        speex_decoder_destroy(state);
        EXPECT_EQ(rec.AllSamples(), expected);
        EXPECT_EQ(rec.frames[1].channels, c.channels);
    }
}

TEST_F(AudioPlugIn, SpeexDecoderSurvivesCorruptPayloads)
{
    BuiltDecoder d(KemSpeexDecoderPlugInGetOps(), "SPEEX", 97, 32000, 2);
    auto* speex = reinterpret_cast<KemSpeexDecoderPlugIn*>(d.object);
    Recorder rec;
    speex->observer = rec.observer;
    // A fixed seed gives the same byte sequence on each run, so a failure can be repeated.
    uint32_t seed = 12345;
    for (uint16_t k = 0; k < 60; ++k)
    {
        std::vector<uint8_t> bytes(1 + k % 97);
        for (uint8_t& b : bytes)
            b = (uint8_t)((seed = seed * 1103515245 + 12345) >> 16);
        // The sequence numbers and timestamps are in order, so these packets are not turned away
        // as out of order before their content is looked at.
        Packet p(k, k * 640u, bytes);
        KemSpeexDecoderPlugInReceiveFrame(speex, &p.header, &p.map);
    }
    // Whether random bytes happen to decode is not fixed, so the results are ignored; getting here
    // without a crash is the whole check.
    SUCCEED();
}

// The RTCP thread asks an encoder for its bit rate while the audio thread encodes: the values it
// reads are whole (ThreadSanitizer reports a plain read of what the encoder writes).
TEST(KemAudioEncoderBitRateThreads, BitRateIsReadWhileTheEncoderThreadEncodes)
{
    // This test does not use the fixture, so it has to initialise the plug-ins itself.
    KemAudioPlugInInitialize();
    struct Case
    {
        const char* name;
        const KemEncoderPlugIn* ops;
        uint32_t rate;
        uint32_t frame;
    };
    const Case cases[] = {
        {"opus", KemOpusEncoderPlugInGetOps(), 48000, 960},
        {"speex", KemSpeexEncoderPlugInGetOps(), 16000, 320},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        BuiltEncoder e(c.ops, "X", 96, c.rate, 1);
        ASSERT_NE(e.object, nullptr);
        // The payloads do not matter here, so the override keeps nothing and just returns a
        // nonzero count.
        e.object->sendOverride = [](KemEncoderPlugInBase*, const KemDataBuffer*, const KemClientSenderFrameInfo*,
                                    uint32_t) -> uint32_t { return 1; };
        std::atomic<bool> done{false};
        std::atomic<uint32_t> reads{0}, outOfRange{0};
        std::thread rtcp(
            [&]
            {
                // The second condition guarantees at least one read even if all 50 frames are
                // encoded before this thread gets to run.
                while (!done.load() || reads.load() == 0)
                {
                    uint32_t lo = 0, hi = 0;
                    c.ops->getBitRateRange(e.object, &lo, &hi);
                    const uint32_t rate = c.ops->getMinimumBitRate(e.object);
                    // Bad values are only counted here, in an atomic, and checked on the main
                    // thread after the join.
                    if (rate > 600000 || hi > 600000 || lo > hi)
                        outOfRange++;
                    reads++;
                }
            });
        for (uint32_t k = 0; k < 50; ++k)
        {
            std::vector<int16_t> s = Voice(c.rate, 1, c.frame, k * c.frame);
            PcmFrame f(s.data(), c.frame, c.rate, 1);
            // EXPECT and not ASSERT: returning early from the test with the reader still running
            // would destroy a joinable std::thread, which terminates the process.
            EXPECT_TRUE(c.ops->processFrame(e.object, &f.frame)) << k;
        }
        // The flag has to be set before the join or the reader would loop forever, and the join
        // has to come before the encoder goes out of scope because the reader still calls into it.
        done = true;
        rtcp.join();
        EXPECT_EQ(outOfRange.load(), 0u);
        EXPECT_GT(c.ops->getMaximumBitRate(e.object), 0u);
    }
}

} // namespace
