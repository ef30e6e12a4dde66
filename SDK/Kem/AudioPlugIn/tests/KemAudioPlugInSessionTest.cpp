// Audio through two whole client media sessions on loopback: frames of a local source go
// through the registered encoder plug-in, the sender, RTP session and connection to the other
// session's receiver and decoder plug-in. What it delivers must be what the codec library
// decodes of the packets that arrived, and follow the input signal. A RED packet dropped on
// the way (lossy relay) comes back from the next packet's redundant block.
#include <gtest/gtest.h>

#include <opus/opus.h>
#include <speex/speex.h>

#include <mutex>
#include <string>

#include "AudioPlugIn/KemOpusPlugIn.h"
#include "AudioPlugIn/KemPcmuPlugIn.h"
#include "AudioPlugIn/KemRedPlugIn.h"
#include "AudioPlugIn/KemSpeexPlugIn.h"
#include "Client/KemClientMediaSessionPlugIn.h"
#include "Client/KemClientMediaSessionSources.h"
#include "Client/KemClientReceiver.h"
#include "Client/KemMediaConnection.h"
#include "Client/testing/KemClientSessionTestSupport.h"
#include "KemAudioPlugInTestSupport.h"
#include "tests/peers/KemPeerProcess.h"
#include "tests/peers/KemTestPath.h"

using namespace kem_audio_plugin_test;
using kem_client_session_test::ClientSessionNetwork;
using kem_client_session_test::kMs;
using kem_client_session_test::Side;

namespace
{

constexpr uint32_t kSource = 0x4A00;
constexpr uint32_t kRedPayloadType = 100;
constexpr uint32_t kSpeexPayloadType = 97;

struct Codec
{
    const char* name;
    uint32_t payloadType;
    uint32_t rate;
    uint32_t channels;
};

// A packet as the receiving session saw it.
struct Arrived
{
    uint16_t sequence;
    uint8_t payloadType;
    std::vector<uint8_t> payload;
};

// The codec library's own decoding of payloads, one decoder state across the stream.
std::vector<int16_t> LibraryDecode(const Codec& codec, const std::vector<std::vector<uint8_t>>& payloads)
{
    std::vector<int16_t> out;
    const std::string name = codec.name;
    if (name == "OPUS")
    {
        int error = 0;
        OpusDecoder* d = opus_decoder_create((opus_int32)codec.rate, (int)codec.channels, &error);
        std::vector<int16_t> pcm(5760 * codec.channels);
        for (const auto& p : payloads)
        {
            const int n = opus_decode(d, p.data(), (opus_int32)p.size(), pcm.data(), 5760, 0);
            if (n > 0)
                out.insert(out.end(), pcm.begin(), pcm.begin() + n * codec.channels);
        }
        opus_decoder_destroy(d);
    }
    else if (name == "SPEEX")
    {
        const SpeexMode* mode = codec.rate == 8000 ? &speex_nb_mode : codec.rate == 16000 ? &speex_wb_mode
                                                                                          : &speex_uwb_mode;
        void* d = speex_decoder_init(mode);
        int frame = 0;
        speex_decoder_ctl(d, SPEEX_GET_FRAME_SIZE, &frame);
        SpeexBits bits;
        speex_bits_init(&bits);
        std::vector<int16_t> pcm(frame);
        for (const auto& p : payloads)
        {
            speex_bits_read_from(&bits, reinterpret_cast<const char*>(p.data()), (int)p.size());
            while (speex_decode_int(d, &bits, pcm.data()) == 0)
                out.insert(out.end(), pcm.begin(), pcm.end());
        }
        speex_bits_destroy(&bits);
        speex_decoder_destroy(d);
    }
    else // PCMU
    {
        for (const auto& p : payloads)
            for (uint8_t code : p)
                out.push_back(KemClientTestMuLawDecode(code));
    }
    return out;
}

class KemAudioPlugInSession : public ClientSessionNetwork
{
protected:
    void SetUp() override
    {
        ClientSessionNetwork::SetUp();
        ASSERT_TRUE(KemAudioPlugInInitialize());
    }
    void TearDown() override
    {
        Reset();
        ClientSessionNetwork::TearDown();
    }

    // Drops the sessions (before the codec descriptions they borrow) and what they recorded.
    void Reset()
    {
        sides.clear();
        for (KemMedia& m : codecs)
            KemMediaDestruct(&m);
        codecs.clear();
        arrived.clear();
        delivered.clear();
        deliveredFormats.clear();
    }

    // The descriptions' audio codecs: the given one first, and under RED its Speex binding.
    void Describe(const Codec& c, bool red)
    {
        codecs.reserve(2);
        codecs.emplace_back();
        KemMediaConstruct(&codecs.back(), c.payloadType, c.name, Alloc());
        codecs.back().clockRate = c.rate;
        codecs.back().channels = c.channels;
        if (red)
        {
            // Both blocks coded by the same Speex binding: each frame is encoded once.
            codecs.back().hasBindings = 1;
            for (uint32_t b : {kSpeexPayloadType, kSpeexPayloadType})
                KemVector_KemUintPushBack(&codecs.back().bindings, &b);
            codecs.emplace_back();
            KemMediaConstruct(&codecs.back(), kSpeexPayloadType, "SPEEX", Alloc());
            codecs.back().clockRate = c.rate;
            codecs.back().channels = 1;
        }
    }

    // A session with the audio plug-ins registered under their names, recording on the way in.
    Side* AudioSide()
    {
        Side* s = NewSide(false);
        for (const KemMedia& m : codecs)
            s->audioCodecs.push_back(&m);
        KemClientMediaSession* session = &s->session;
        KemClientMediaSessionRegisterEncoderPlugIn(session, "OPUS", KemOpusEncoderPlugInGetOps(), nullptr);
        KemClientMediaSessionRegisterDecoderPlugIn(session, "OPUS", KemOpusDecoderPlugInGetOps(), nullptr);
        KemClientMediaSessionRegisterEncoderPlugIn(session, "SPEEX", KemSpeexEncoderPlugInGetOps(), nullptr);
        KemClientMediaSessionRegisterDecoderPlugIn(session, "SPEEX", KemSpeexDecoderPlugInGetOps(), nullptr);
        KemClientMediaSessionRegisterEncoderPlugIn(session, "RED", KemRedEncoderPlugInGetOps(), nullptr);
        KemClientMediaSessionRegisterDecoderPlugIn(session, "RED", KemRedDecoderPlugInGetOps(), nullptr);
        KemClientMediaSessionRegisterEncoderPlugIn(session, "PCMU", KemPcmuEncoderPlugInGetOps(), nullptr);
        KemClientMediaSessionRegisterDecoderPlugIn(session, "PCMU", KemPcmuDecoderPlugInGetOps(), nullptr);
        s->onRtp = [this](const KemRtpHeader* h, const KemDataBuffer* p)
        {
            std::lock_guard<std::mutex> g(lock);
            arrived.push_back({h->sequenceNumber, h->payloadType, std::vector<uint8_t>(p->data, p->data + p->length)});
        };
        s->onMedia = [this](uint32_t id, uint32_t, const KemMediaFrame* f)
        {
            const KemAudioPcmBuffer* pcm = KemMediaFrameIsPcm(f) ? KemMediaFrameGetPcmBuffer(f) : nullptr;
            std::lock_guard<std::mutex> g(lock);
            if (id != kSource || !pcm)
                return;
            const int16_t* s = KemAudioPcmBufferGetSamples(pcm);
            delivered.insert(delivered.end(), s, s + KemAudioPcmBufferGetSampleCount(pcm));
            deliveredFormats.push_back(pcm->samplingRate * 10 + pcm->channels);
        };
        return s;
    }

    // Hands seconds of the voice signal to the local source in 20-ms frames; false when a frame
    // is not accepted.
    bool Send(Side* a, const Codec& c, uint32_t frames)
    {
        const uint32_t frame = c.rate / 50;
        input = Voice(c.rate, c.channels, frame * frames);
        for (uint32_t i = 0; i < frames; ++i)
        {
            PcmFrame f(&input[i * frame * c.channels], frame * c.channels, c.rate, c.channels, i * 20 * kMs);
            const uint32_t result = KemClientMediaSessionProcessFrame(&a->session, kSource, &f.frame);
            EXPECT_EQ(result, (uint32_t)KemClientMediaSessionFrameAccepted) << "frame " << i;
            if (result != KemClientMediaSessionFrameAccepted)
                return false;
        }
        return true;
    }

    size_t DeliveredCount()
    {
        std::lock_guard<std::mutex> g(lock);
        return delivered.size();
    }

    std::vector<KemMedia> codecs;
    std::mutex lock; // guards what the receiving thread records
    std::vector<Arrived> arrived;
    std::vector<int16_t> delivered;
    std::vector<uint32_t> deliveredFormats; // rate * 10 + channels of every delivered frame
    std::vector<int16_t> input;
};

// Sessions connected directly, one audio source from a to b.
TEST_F(KemAudioPlugInSession, EachCodecDeliversWhatItsLibraryDecodesOfThePacketsThatArrived)
{
    struct Case
    {
        Codec codec;
        bool red;
        double bar; // correlation of the delivered signal with the input
    };
    const Case cases[] = {
        {{"OPUS", 111, 48000, 2}, false, 0.9},
        {{"SPEEX", 98, 16000, 1}, false, 0.8},

        {{"RED", kRedPayloadType, 16000, 1}, true, 0.8},
        {{"PCMU", 0, 8000, 1}, false, 0.99},
    };
    constexpr uint32_t kFrames = 50; // a second
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.codec.name);
        Reset();

        Describe(c.codec, c.red);
        Side* a = AudioSide();
        Side* b = AudioSide();
        ASSERT_TRUE(AddConnections(a, {KemMediaTypeAudio}, false) && AddConnections(b, {KemMediaTypeAudio}, false));
        ASSERT_TRUE(Connect(a, b));
        ASSERT_NE(AddRemoteSource(b, KemMediaTypeAudio, kSource), nullptr);
        ASSERT_NE(AddLocalSource(a, KemMediaTypeAudio, kSource), nullptr);
        Run(200 * kMs); // reallocation gives the source its rate
        ASSERT_TRUE(Send(a, c.codec, kFrames));

        // Every frame comes out, but RED's first: it travels only as the first packet's redundancy,
        // which a receiver that starts there does not play.
        const uint32_t packets = c.red ? kFrames - 1 : kFrames;
        const size_t expected = (size_t)packets * c.codec.rate / 50 * c.codec.channels;
        ASSERT_TRUE(RunUntil([&] { return DeliveredCount() >= expected; }));
        std::lock_guard<std::mutex> g(lock);
        EXPECT_EQ(delivered.size(), expected);
        ASSERT_EQ(arrived.size(), packets);
        std::vector<std::vector<uint8_t>> payloads;
        for (const Arrived& p : arrived)
        {
            EXPECT_EQ(p.payloadType, c.codec.payloadType);
            payloads.push_back(c.red ? RedPrimary(p.payload) : p.payload);
        }
        const Codec inner = c.red ? Codec{"SPEEX", kSpeexPayloadType, c.codec.rate, 1} : c.codec;
        EXPECT_TRUE(delivered == LibraryDecode(inner, payloads));
        for (uint32_t format : deliveredFormats)
            EXPECT_EQ(format, c.codec.rate * 10 + c.codec.channels);
        std::vector<int16_t> left, sent;
        for (size_t i = 0; i < delivered.size(); i += c.codec.channels)
            left.push_back(delivered[i]);
        for (size_t i = 0; i < input.size(); i += c.codec.channels)
            sent.push_back(input[i]);
        const double correlation = BestCorrelation(sent, left, (int)c.codec.rate / 20, (int)c.codec.rate / 4000);
        printf("%s through two sessions: correlation with the input %.3f\n", c.codec.name, correlation);
        EXPECT_GE(correlation, c.bar);
    }
}

// a's RTP goes through the relay, which drops one packet; RTCP goes directly.
TEST_F(KemAudioPlugInSession, ARedPacketDroppedOnTheWayIsRecoveredFromTheNextOne)
{
    const Codec red{"RED", kRedPayloadType, 16000, 1};
    constexpr uint32_t kFrames = 25;
    constexpr uint32_t kDropped = 10;
    std::vector<int16_t> whole; // what b delivered with nothing lost
    for (bool lose : {false, true})
    {
        SCOPED_TRACE(lose ? "packet 10 dropped" : "nothing dropped");
        Reset();
        Describe(red, true);
        Side* a = AudioSide();
        Side* b = AudioSide();
        ASSERT_TRUE(AddConnections(a, {KemMediaTypeAudio}, false) && AddConnections(b, {KemMediaTypeAudio}, false));
        KemMediaConnection* ca = KemClientMediaSessionGetMediaConnection(&a->session, KemMediaTypeAudio);
        KemMediaConnection* cb = KemClientMediaSessionGetMediaConnection(&b->session, KemMediaTypeAudio);
        KemPeerProcess relay;
        ASSERT_TRUE(relay.Start(KEM_LOSSY_RELAY,
                                {"--target", std::to_string(kem_client_session_test::LocalPort(cb, KemComponentRtp)),
                                 "--seed", "41", "--drop", lose ? std::to_string(kDropped) : "100000"}));
        ASSERT_TRUE(kem_client_session_test::ConnectToPeer(a, KemMediaTypeAudio, Udp(), relay.port(),
                                                           kem_client_session_test::LocalPort(cb, KemComponentRtcp)));
        ASSERT_TRUE(kem_client_session_test::ConnectToPeer(b, KemMediaTypeAudio, Udp(),
                                                           kem_client_session_test::LocalPort(ca, KemComponentRtp),
                                                           kem_client_session_test::LocalPort(ca, KemComponentRtcp)));
        ASSERT_TRUE(RunUntil([&] { return KemMediaConnectionIsReady(ca) && KemMediaConnectionIsReady(cb); }));
        ASSERT_NE(AddRemoteSource(b, KemMediaTypeAudio, kSource), nullptr);
        ASSERT_NE(AddLocalSource(a, KemMediaTypeAudio, kSource), nullptr);
        Run(200 * kMs);
        ASSERT_TRUE(Send(a, red, kFrames));

        const size_t expected = (size_t)(kFrames - 1) * red.rate / 50;
        ASSERT_TRUE(RunUntil([&] { return DeliveredCount() >= expected; }));
        std::lock_guard<std::mutex> g(lock);
        EXPECT_EQ(delivered.size(), expected);
        std::vector<uint16_t> sequences;
        for (const Arrived& p : arrived)
            sequences.push_back(p.sequence);
        ASSERT_EQ(sequences.size(), lose ? kFrames - 2 : kFrames - 1);
        if (lose)
        {
            EXPECT_EQ((uint16_t)(sequences[kDropped] - sequences[kDropped - 1]), 2) << "the relay dropped another";
            // The same encoder input gives the same payloads: the recovered frame is the one lost.
            EXPECT_TRUE(delivered == whole);
            KemClientReceiver* receiver = KemClientMediaSessionFindReceiver(&b->session, kSource);
            ASSERT_NE(receiver, nullptr);
            KemClientReceiverStatistics statistics;
            KemClientReceiverGetStatistics(receiver, &statistics);
            KemClientReceiverRelease(receiver);
            EXPECT_EQ(statistics.missingPackets, 1u);
        }
        else
        {
            whole = delivered;
        }
    }
}

} // namespace
