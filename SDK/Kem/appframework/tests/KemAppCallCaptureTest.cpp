// What a call between two application participants (both in the test process, or the test's
// and kem-participant-peer's) puts on the wire, seen by dumpcap and tshark: the call runs in a
// network namespace of the test's own, so the capture of its loopback holds the call's
// packets alone. Every RTP packet is SRTP (its payload is not the
// plaintext the receiver decrypted, and it carries the 10-byte tag of
// AES_CM_128_HMAC_SHA1_80), every RTCP packet is SRTCP, and each medium's packets, and the
// signalling's, carry the DSCP the participants were given for them.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "AudioDevice/testing/KemPulseServer.h"
#include "AudioPlugIn/KemRedPlugIn.h"
#include "AudioPlugIn/KemSpeexPlugIn.h"
#include "AudioPlugIn/tests/KemAudioPlugInTestSupport.h"
#include "Client/KemClientMediaSession.h"
#include "Client/KemClientMediaSessionSources.h"
#include "Client/KemMediaConnection.h"
#include "ClientConference/KemRemoteParticipant.h"
#include "KemAppCallTestSupport.h"
#include "KemAppLoopbackCall.h"
#include "appframework/call/tests/KemNamespaceChild.h"
#include "KemPacketCapture.h"
#include "Os/testing/KemTestCommands.h"
#include "Os/testing/KemTestWait.h"
#include "Rtp/KemRtpHeader.h"
#include "Rtp/KemSrtp.h"
#include "Video/KemVideoFrame.h"
#include "Video/KemYuv420Image.h"
#include "appframework/KemAppParticipant.h"
#include "appframework/call/KemClientUtils.h"
#include "appframework/call/KemLocalSource.h"

namespace
{
using kem_capture_test::CapturedDatagram;

// Distinct values, so that one medium's value on another's packets shows.
const KemAppDscpValues kDscp = {46, 34, 18, 10, 12, 0, 24};
const uint32_t kAuthTagBytes = 10;
// E flag and SRTCP index, then the tag, end every SRTCP packet.
const uint32_t kSrtcpTrailerBytes = 4 + kAuthTagBytes;

int DscpOf(uint32_t mediaType)
{
    switch (mediaType)
    {
    case KemMediaTypeAudio:
        return kDscp.audio;
    case KemMediaTypeVideo:
        return kDscp.video;
    default:
        return kDscp.application;
    }
}

// Which medium each media port carries, as the participants' own connections say.
struct Wire
{
    std::map<uint16_t, uint32_t> mediumOfPort;
    std::set<uint16_t> rtpPorts, rtcpPorts;

    void Add(KemLocalParticipant* lp)
    {
        for (uint32_t type : {KemMediaTypeVideo, KemMediaTypeAudio, KemMediaTypeApplication})
        {
            const kem_capture_test::MediaPorts ports = kem_capture_test::LocalMediaPorts(lp, type);
            EXPECT_NE(ports.rtp, 0) << "medium " << type;
            mediumOfPort[ports.rtp] = type;
            rtpPorts.insert(ports.rtp);
            if (ports.rtcp)
            {
                mediumOfPort[ports.rtcp] = type;
                rtcpPorts.insert(ports.rtcp);
            }
        }
    }
    // The medium of a datagram to or from a known port (the far end's ports need not be known).
    bool Medium(const CapturedDatagram& p, uint32_t* type, bool* rtcp) const
    {
        for (uint16_t port : {p.sourcePort, p.destinationPort})
        {
            const auto it = mediumOfPort.find(port);
            if (it != mediumOfPort.end())
            {
                *type = it->second;
                *rtcp = rtcpPorts.count(port) != 0;
                return true;
            }
        }
        return false;
    }
};

typedef std::map<std::pair<uint32_t, uint16_t>, std::vector<uint8_t>> DecryptedPayloads;

// Every datagram of the capture: media with its medium's DSCP, RTP encrypted and tagged (each
// packet a receiver decrypted is found), RTCP as SRTCP, the rest (signalling) with the
// signalling's DSCP; RTP of each of the media listed.
void ExpectSrtpWithDscp(const std::vector<CapturedDatagram>& packets, const Wire& wire,
                        const DecryptedPayloads& decrypted, const std::vector<uint32_t>& mediaWithRtp)
{
    ASSERT_FALSE(packets.empty());
    std::map<uint32_t, uint32_t> rtpOfMedium, rtcpOfMedium;
    uint32_t signalling = 0, matched = 0;
    // A payload of 8 bytes or more equal to its plaintext is chance once in 2^64: each such
    // payload is judged alone. Shorter ones are not (one byte matches once in 256).
    const size_t kJudgedBytes = 8;
    struct ShortPayloads
    {
        uint32_t bytes = 0, packets = 0, clear = 0;
        std::string frames;
    };
    std::map<uint32_t, ShortPayloads> shortOfSsrc;
    for (const CapturedDatagram& p : packets)
    {
        uint32_t medium = 0;
        bool rtcp = false;
        if (!wire.Medium(p, &medium, &rtcp))
        {
            // Whatever is not media is the call's signalling.
            ++signalling;
            EXPECT_EQ(p.dscp, kDscp.signaling) << "signalling frame " << p.frame << " from port " << p.sourcePort;
            continue;
        }
        EXPECT_EQ(p.dscp, DscpOf(medium)) << "medium " << medium << " frame " << p.frame;
        if (rtcp)
        {
            ++rtcpOfMedium[medium];
            // SRTCP: the E flag of the index is set (the compound packet is encrypted).
            ASSERT_GE(p.payload.size(), 8 + kSrtcpTrailerBytes) << "frame " << p.frame;
            EXPECT_TRUE(p.payload[p.payload.size() - kSrtcpTrailerBytes] & 0x80) << "frame " << p.frame;
            continue;
        }
        ASSERT_TRUE(p.rtp) << "frame " << p.frame;
        ++rtpOfMedium[medium];
        const auto plain = decrypted.find({p.ssrc, p.sequence});
        if (plain == decrypted.end())
            continue; // sent before the far end listened, or after it stopped
        ++matched;
        const std::vector<uint8_t>& clear = plain->second;
        // The payload is followed by the tag, and encrypted.
        EXPECT_EQ(p.rtpPayload.size(), clear.size() + kAuthTagBytes) << "frame " << p.frame;
        const size_t n = std::min<size_t>({16, clear.size(), p.rtpPayload.size()});
        const bool same = n > 0 && std::equal(clear.begin(), clear.begin() + n, p.rtpPayload.begin());
        if (n >= kJudgedBytes)
            EXPECT_FALSE(same) << "frame " << p.frame << " carries its payload in the clear";
        else if (n > 0)
        {
            // A silent Opus frame is one byte: its ciphertext equals it once in 256 packets.
            // Such packets are judged together, per stream.
            ShortPayloads& s = shortOfSsrc[p.ssrc];
            s.bytes += (uint32_t)n;
            s.clear += same ? 1 : 0;
            s.packets += 1;
            s.frames += " " + std::to_string(p.frame);
        }
    }
    // Sent in the clear, every one of a stream's short payloads would equal its plaintext;
    // encrypted, all of 8 bytes or more in total do by chance once in 2^64.
    for (const auto& [ssrc, s] : shortOfSsrc)
        EXPECT_FALSE(s.bytes >= kJudgedBytes && s.clear == s.packets)
            << "SSRC " << ssrc << " carries its short payloads in the clear (frames" << s.frames << ")";
    printf("capture: %zu datagrams, %u of signalling, %u RTP matched with the decrypted; RTP/RTCP video %u/%u, "
           "audio %u/%u, application %u/%u\n",
           packets.size(), signalling, matched, rtpOfMedium[KemMediaTypeVideo], rtcpOfMedium[KemMediaTypeVideo],
           rtpOfMedium[KemMediaTypeAudio], rtcpOfMedium[KemMediaTypeAudio], rtpOfMedium[KemMediaTypeApplication],
           rtcpOfMedium[KemMediaTypeApplication]);
    EXPECT_GT(signalling, 0u);
    for (uint32_t type : mediaWithRtp)
        EXPECT_GT(rtpOfMedium[type], 0u) << "no RTP of medium " << type << " in the capture";
    // Every packet the receivers decrypted went over the wire encrypted.
    EXPECT_EQ(matched, decrypted.size());
}

// The capture check itself, on made-up captures of one audio stream (port 5000) and one video
// stream (port 5002): what it must find (a payload in the clear, a packet without its tag) and
// what it must let pass (a one-byte payload whose ciphertext equals it by chance).
TEST(KemAppCallCaptureCheck, FindsClearPayloadsAndPassesChanceMatches)
{
    struct Case
    {
        const char* name;
        uint32_t videoBytes;    // the video packet's payload
        uint32_t silentFrames;  // one-byte audio payloads
        uint32_t clearFrames;   // how many of those leave in the clear
        bool videoClear;        // the video packet leaves in the clear
        bool videoWithoutTag;   // the video packet leaves without its tag
        int failures;
    };
    const Case cases[] = {
        {"all encrypted", 900, 12, 0, false, false, 0},
        {"one silent frame's ciphertext equals it by chance", 900, 12, 1, false, false, 0},
        {"too few silent frames to judge", 900, 7, 7, false, false, 0},
        {"every silent frame in the clear", 900, 12, 12, false, false, 1},
        {"the video payload in the clear", 900, 12, 0, true, false, 1},
        {"a short video payload in the clear", 8, 12, 0, true, false, 1},
        {"the video packet without its tag", 900, 12, 0, false, true, 1},
    };
    for (const Case& c : cases)
    {
        Wire wire;
        wire.mediumOfPort = {{5000, KemMediaTypeAudio}, {5002, KemMediaTypeVideo}};
        wire.rtpPorts = {5000, 5002};
        std::vector<CapturedDatagram> packets(1);
        packets[0].dscp = kDscp.signaling;
        packets[0].sourcePort = 6000;
        DecryptedPayloads decrypted;
        auto add = [&](uint16_t port, uint32_t ssrc, uint16_t sequence, std::vector<uint8_t> clear, bool inClear,
                       bool tagged)
        {
            CapturedDatagram d;
            d.frame = (uint32_t)packets.size() + 1;
            d.dscp = DscpOf(wire.mediumOfPort[port]);
            d.sourcePort = port;
            d.destinationPort = 7000;
            d.rtp = true;
            d.ssrc = ssrc;
            d.sequence = sequence;
            d.rtpPayload = clear;
            if (!inClear)
                for (size_t i = 0; i < d.rtpPayload.size(); ++i)
                    d.rtpPayload[i] ^= (uint8_t)(0x5a + i + sequence);
            if (tagged)
                d.rtpPayload.insert(d.rtpPayload.end(), kAuthTagBytes, 0xee);
            packets.push_back(d);
            decrypted[{ssrc, sequence}] = clear;
        };
        for (uint32_t i = 0; i < c.silentFrames; ++i)
            add(5000, 3, (uint16_t)(100 + i), {0x79}, i < c.clearFrames, true);
        std::vector<uint8_t> picture(c.videoBytes);
        for (uint32_t i = 0; i < c.videoBytes; ++i)
            picture[i] = (uint8_t)(i * 7);
        add(5002, 1, 40, picture, c.videoClear, !c.videoWithoutTag);

        ::testing::TestPartResultArray results;
        {
            ::testing::ScopedFakeTestPartResultReporter reporter(
                ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &results);
            ExpectSrtpWithDscp(packets, wire, decrypted, {KemMediaTypeVideo, KemMediaTypeAudio});
        }
        EXPECT_EQ(results.size(), c.failures) << c.name;
    }
}

// The decrypted RTP packets a participant received, by SSRC and sequence number.
struct Decrypted
{
    std::mutex lock;
    DecryptedPayloads payloads;

    static void Tap(void* context, const KemRtpHeader* h, const uint8_t* payload, uint32_t length)
    {
        auto* d = static_cast<Decrypted*>(context);
        std::lock_guard<std::mutex> g(d->lock);
        d->payloads[{h->ssrc, h->sequenceNumber}].assign(payload, payload + length);
    }
};

// Over IPv4 (DSCP in the TOS byte) and IPv6 (in the traffic class).
class KemAppCallCapture : public ::testing::TestWithParam<const char*>
{
protected:
    void SetUp() override
    {
        if (!lp_test::InTestNamespace())
            return;
        (void)KemAppFrameworkGetLogCategory();
        ASSERT_TRUE(SrtpPlugInInitialize());
        ASSERT_NE(SrtpFactoryConstruct(&factory_, KemAllocatorGetDefault()), nullptr);
        factoryBuilt_ = true;
        ASSERT_TRUE(KemScipSignalingInitialize());
        ASSERT_TRUE(KemTransportDefaultLoopInitialize());
        ASSERT_EQ(kem_app_call_test::BuildLoopbackParticipant(&alice_, "alice", &factory_, false, nullptr, 0, &kDscp,
                                                              GetParam()),
                  0u);
        ASSERT_EQ(
            kem_app_call_test::BuildLoopbackParticipant(&bob_, "bob", &factory_, false, nullptr, 0, &kDscp, GetParam()),
            0u);
        // The audio coders the application registers without Opus: the call takes RED over
        // Speex at 32 kHz.
        for (KemAppParticipantHandle* p : {&alice_, &bob_})
        {
            ASSERT_TRUE(KemAppParticipantRegisterEncoder(p, "RED", KemRedEncoderPlugInGetOps(), nullptr));
            ASSERT_TRUE(KemAppParticipantRegisterDecoder(p, "RED", KemRedDecoderPlugInGetOps(), nullptr));
            ASSERT_TRUE(KemAppParticipantRegisterEncoder(p, "SPEEX", KemSpeexEncoderPlugInGetOps(), nullptr));
            ASSERT_TRUE(KemAppParticipantRegisterDecoder(p, "SPEEX", KemSpeexDecoderPlugInGetOps(), nullptr));
        }
    }
    void TearDown() override
    {
        if (!lp_test::InTestNamespace())
            return;
        for (KemLocalSource* s : sources_)
        {
            KemLocalParticipantRemoveLocalSource(&alice_->localParticipant, s);
            KemLocalSourceImplRemoveReference(s);
        }
        KemAppParticipantDestruct(&alice_);
        KemAppParticipantDestruct(&bob_);
        KemTransportDefaultLoopUninitialize();
        KemScipSignalingUninitialize();
        if (factoryBuilt_)
            SrtpFactoryDestruct(&factory_);
        SrtpPlugInUninitialize();
    }

    // A source of alice's of the media type; its id.
    uint32_t AddSource(uint32_t mediaType, const char* name)
    {
        KemLocalSource* s = nullptr;
        EXPECT_NE(
            KemLocalSourceConstruct(&s, mediaType, name, nullptr, &alice_->localParticipant, KemAllocatorGetDefault()),
            nullptr);
        if (!s)
            return 0;
        EXPECT_EQ(KemLocalParticipantAddLocalSource(&alice_->localParticipant, s), 0u);
        sources_.push_back(s);
        return s->description.id;
    }

    // Alice calls bob; true when both are in the call.
    bool Call()
    {
        KemVector_KemUri uris;
        KemVector_KemUriConstructDefault(&uris, KemAllocatorGetDefault());
        const bool listed =
            KemScipSignalingStackGetListenerAddresses(&bob_->stack, &uris) && KemVector_KemUriSize(&uris) == 1;
        const bool joined = listed && KemAppParticipantJoin(&alice_, KemVector_KemUriAt(&uris, 0));
        KemVector_KemUriDestruct(&uris);
        return joined &&
               KemTestWaitUntil(
                   [&]
                   {
                       return KemLocalParticipantGetState(&alice_->localParticipant) == KemLocalParticipantConnected &&
                              KemLocalParticipantGetState(&bob_->localParticipant) == KemLocalParticipantConnected;
                   });
    }

    SrtpFactory factory_{};
    bool factoryBuilt_ = false;
    KemAppParticipantHandle alice_ = nullptr, bob_ = nullptr;
    std::vector<KemLocalSource*> sources_;
};

// One picture of a moving pattern (the encoder has something to send in every one).
uint32_t SendPicture(KemClientMediaSession* m, uint32_t id, uint32_t index, KemTime time)
{
    const uint32_t w = 320, h = 180;
    KemYuv420Image image;
    KemYuv420ImageConstruct(&image, w, h, nullptr, KemAllocatorGetDefault());
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x)
            KemYuv420ImageGetY(&image)[y * KemYuv420ImageGetYStride(&image) + x] = (uint8_t)(x + y * 3 + index * 7);
    memset(KemYuv420ImageGetU(&image), 100, (size_t)KemYuv420ImageGetUStride(&image) * h / 2);
    memset(KemYuv420ImageGetV(&image), 160, (size_t)KemYuv420ImageGetVStride(&image) * h / 2);
    KemVideoFrame frame;
    KemVideoFrameConstruct(&frame, &image, 1, 1, time, KemTimeGetCurrentWallClockTime(), KemAllocatorGetDefault());
    const uint32_t result = KemClientMediaSessionProcessFrame(m, id, reinterpret_cast<KemMediaFrame*>(&frame));
    KemVideoFrameDestruct(&frame);
    KemYuv420ImageDestruct(&image);
    return result;
}

// 20 ms of a tone at 32 kHz.
uint32_t SendTone(KemClientMediaSession* m, uint32_t id, uint32_t index, KemTime time)
{
    int16_t samples[640];
    for (uint32_t i = 0; i < 640; ++i)
        samples[i] = (int16_t)(8000 * sin(2 * M_PI * 440 * (index * 640 + i) / 32000.0));
    kem_audio_plugin_test::PcmFrame f(samples, 640, 32000, 1, time);
    return KemClientMediaSessionProcessFrame(m, id, &f.frame);
}
} // namespace

TEST_P(KemAppCallCapture, MediaLeavesAsSrtpWithEachMediumsDscp)
{
    std::string why;
    if (!lp_test::InTestNamespace())
    {
        if (!lp_test::RunTestInNamespace({"dumpcap", "tshark"}, &why))
            GTEST_SKIP() << why;
        return;
    }
    Decrypted atAlice, atBob;
    alice_->localParticipant.rtpTap = bob_->localParticipant.rtpTap = &Decrypted::Tap;
    alice_->localParticipant.rtpTapContext = &atAlice;
    bob_->localParticipant.rtpTapContext = &atBob;
    const uint32_t camera = AddSource(KemMediaTypeVideo, "Camera");
    const uint32_t microphone = AddSource(KemMediaTypeAudio, "Microphone");
    const uint32_t share = AddSource(KemMediaTypeApplication, "Screen");
    ASSERT_FALSE(HasFailure());

    kem_capture_test::PacketCapture capture;
    ASSERT_TRUE(capture.Start()) << capture.Errors();

    ASSERT_TRUE(Call());
    // Bob asks for each of alice's sources, as his renderer would.
    for (uint32_t type : {KemMediaTypeVideo, KemMediaTypeAudio, KemMediaTypeApplication})
        ASSERT_TRUE(
            KemTestWaitUntil([&] { return kem_app_call_test::RequestPeerSource(&bob_->localParticipant, type); }))
            << "bob sees no source of type " << type;
    KemClientMediaSession* m = KemLocalParticipantGetMediaSession(&alice_->localParticipant);
    // Until bob has received a few packets of each medium.
    KemClientMediaSession* atBobSession = KemLocalParticipantGetMediaSession(&bob_->localParticipant);
    uint32_t index = 0;
    EXPECT_TRUE(KemTestWaitUntil(
        [&]
        {
            const KemTime now = KemTimeGetCurrentMonotonicTime();
            SendPicture(m, camera, index, now);
            SendPicture(m, share, index, now);
            SendTone(m, microphone, index, now);
            ++index;
            for (uint32_t type : {KemMediaTypeVideo, KemMediaTypeAudio, KemMediaTypeApplication})
            {
                KemMediaConnection* c = KemClientMediaSessionGetMediaConnection(atBobSession, type);
                if (!c || c->statistics.packetsReceived < 3)
                    return false;
            }
            return true;
        },
        kKemTestWaitLimit, std::chrono::milliseconds(20)));

    // The ports of each medium at both ends, while the call lasts.
    Wire wire;
    wire.Add(&alice_->localParticipant);
    wire.Add(&bob_->localParticipant);
    ASSERT_FALSE(HasFailure());
    ASSERT_TRUE(KemAppParticipantLeave(&alice_));
    EXPECT_TRUE(KemTestWaitUntil(
        [&]
        {
            return KemLocalParticipantGetState(&alice_->localParticipant) == KemLocalParticipantIdle &&
                   KemLocalParticipantGetState(&bob_->localParticipant) == KemLocalParticipantIdle;
        }));
    ASSERT_TRUE(capture.Stop()) << capture.Errors();
    alice_->localParticipant.rtpTap = bob_->localParticipant.rtpTap = nullptr;

    const std::vector<CapturedDatagram> packets = capture.Datagrams(wire.rtpPorts);
    ASSERT_FALSE(packets.empty());
    DecryptedPayloads decrypted;
    for (Decrypted* d : {&atAlice, &atBob})
    {
        std::lock_guard<std::mutex> g(d->lock);
        decrypted.insert(d->payloads.begin(), d->payloads.end());
    }
    ExpectSrtpWithDscp(packets, wire, decrypted, {KemMediaTypeVideo, KemMediaTypeAudio, KemMediaTypeApplication});
    for (const CapturedDatagram& p : packets)
        EXPECT_EQ(p.ipv6, GetParam()[0] == '[') << "frame " << p.frame;
}

INSTANTIATE_TEST_SUITE_P(Loopback, KemAppCallCapture, ::testing::Values("127.0.0.1", "[::1]"));

// The same over the call between the test's participant and kem-participant-peer in a
// process of its own (both in the test's namespace): the peer's capturer sends its file
// camera and its sound server's microphone, and both ends mark with the same DSCP values.
TEST(KemAppLoopbackCallCapture, PeerCameraAndMicrophoneLeaveAsSrtpWithTheirDscp)
{
    std::string why;
    if (!lp_test::InTestNamespace())
    {
        if (!lp_test::RunTestInNamespace({"dumpcap", "tshark", "ffmpeg", "pulseaudio"}, &why))
            GTEST_SKIP() << why;
        return;
    }
    kem_pulse_test::KemPulseServer sound;
    sound.Start({"load-module module-null-sink sink_name=feed rate=32000 channels=1 format=s16le",
                 "load-module module-remap-source source_name=mic master=feed.monitor rate=32000 channels=1 "
                 "format=s16le"});
    ASSERT_FALSE(HasFailure());
    kem_capture_test::PacketCapture capture;
    ASSERT_TRUE(capture.Start()) << capture.Errors();

    kem_app_call_test::LoopbackCallOptions o;
    o.camera = "YUY2";
    o.frames = 5;
    o.microphone = true;
    o.dscp = true;
    o.dscpValues = kDscp;
    kem_app_call_test::LoopbackCall call;
    ASSERT_TRUE(call.Start(o));
    ASSERT_EQ(call.SendCamera(), o.frames) << "the peer sent " << call.Peer("sent video");
    // The microphone's stream (silence) runs from the start of the call: Opus, PT 121.
    ASSERT_TRUE(KemTestWaitUntil([&] { return call.Count(121) >= 10; })) << "no audio arrives";
    Wire wire;
    wire.Add(&call.receiver()->localParticipant);
    ASSERT_FALSE(HasFailure());
    DecryptedPayloads decrypted;
    for (uint32_t pt : {96u, 121u})
        for (const kemrtp::Bytes& p : call.Packets(pt))
        {
            // The harness rebuilds each packet around a 12-byte header of its own fields.
            const uint32_t ssrc = (uint32_t)p[8] << 24 | p[9] << 16 | p[10] << 8 | p[11];
            decrypted[{ssrc, kem_app_call_test::RtpSequence(p)}].assign(p.begin() + 12, p.end());
        }
    call.Stop();
    ASSERT_TRUE(capture.Stop()) << capture.Errors();

    const std::vector<CapturedDatagram> packets = capture.Datagrams(wire.rtpPorts);
    ExpectSrtpWithDscp(packets, wire, decrypted, {KemMediaTypeVideo, KemMediaTypeAudio});
}
