// The audio of a call between two application participants with SRTP: the caller's capturer
// takes espeak-ng speech from a PulseAudio null sink's monitor (a private server), runs it
// through its chain and sends it; the callee keeps the decrypted RTP of the audio it receives.
// The participants register their own audio coders. ffmpeg's libopus plays PT 121 (in an Ogg
// file written here); with Opus off the call carries RED over Speex 32 kHz (PT 96 around PT 99),
// which libspeex decodes here. The result must correlate with the speech after alignment.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <algorithm>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include <speex/speex.h>
#include "AudioDevice/KemCoreAudio.h"
#include "Client/KemClientMediaSessionPlugIn.h"
#include "AudioDevice/tests/KemPulseServer.h"
#include "KemAppCallTestSupport.h"
#include "Client/KemClientMediaSession.h"
#include "Os/KemOs.h"
#include "Os/testing/KemTestCommands.h"
#include "Os/testing/KemTestWait.h"
#include "Rtp/KemSrtp.h"
#include "appframework/KemAppCapturer.h"
#include "appframework/KemClientUtils.h"
#include "audio/PlatformAudio.h"

namespace
{
struct Packet
{
    uint16_t sequence;
    uint32_t timestamp;
    std::vector<uint8_t> payload;
};

// The audio packets of one payload type the callee received, in arrival order (through the
// local participant's tap on decrypted RTP).
struct Received
{
    std::mutex lock;
    uint32_t payloadType = 0;
    std::vector<Packet> packets;
    size_t Count()
    {
        std::lock_guard<std::mutex> g(lock);
        return packets.size();
    }
    static void Tap(void* context, const KemRtpHeader* h, const uint8_t* payload, uint32_t length)
    {
        auto* r = static_cast<Received*>(context);
        std::lock_guard<std::mutex> g(r->lock);
        if (h->payloadType == r->payloadType)
            r->packets.push_back({h->sequenceNumber, h->timestamp, std::vector<uint8_t>(payload, payload + length)});
    }
};

// The primary block of an RFC 2198 payload: 4-byte headers while the F bit is set, then a
// 1-byte header, the redundant blocks and the primary at the end.
bool RedPrimary(const std::vector<uint8_t>& p, uint8_t* pt, size_t* offset)
{
    size_t h = 0, skip = 0;
    while (h < p.size() && (p[h] & 0x80))
    {
        if (h + 4 > p.size())
            return false;
        skip += ((size_t)(p[h + 2] & 0x03) << 8) | p[h + 3];
        h += 4;
    }
    if (h >= p.size() || h + 1 + skip > p.size())
        return false;
    *pt = p[h] & 0x7f;
    *offset = h + 1 + skip;
    return true;
}

std::vector<int16_t> DecodeRedSpeex(const std::vector<Packet>& packets)
{
    std::vector<int16_t> out;
    void* state = speex_decoder_init(&speex_uwb_mode);
    spx_int32_t frame = 0;
    speex_decoder_ctl(state, SPEEX_GET_FRAME_SIZE, &frame);
    SpeexBits bits;
    speex_bits_init(&bits);
    std::vector<spx_int16_t> pcm((size_t)frame);
    for (const Packet& p : packets)
    {
        uint8_t pt = 0;
        size_t at = 0;
        if (!RedPrimary(p.payload, &pt, &at))
        {
            ADD_FAILURE() << "malformed RED payload";
            break;
        }
        EXPECT_EQ(pt, 99u) << "primary block not Speex 32 kHz";
        speex_bits_read_from(&bits, reinterpret_cast<const char*>(p.payload.data() + at), (int)(p.payload.size() - at));
        while (speex_bits_remaining(&bits) >= 5 && speex_decode_int(state, &bits, pcm.data()) == 0)
            out.insert(out.end(), pcm.begin(), pcm.end());
    }
    speex_bits_destroy(&bits);
    speex_decoder_destroy(state);
    return out;
}

// Ogg pages (CRC of the Ogg framing) around Opus packets, one packet per page.
uint32_t OggCrc(const std::vector<uint8_t>& page)
{
    uint32_t crc = 0;
    for (uint8_t b : page)
    {
        crc ^= (uint32_t)b << 24;
        for (int i = 0; i < 8; ++i)
            crc = crc & 0x80000000u ? (crc << 1) ^ 0x04c11db7u : crc << 1;
    }
    return crc;
}

void OggPage(std::ofstream& out, const std::vector<uint8_t>& packet, uint8_t flags, uint64_t granule, uint32_t seq)
{
    std::vector<uint8_t> page = {'O', 'g', 'g', 'S', 0, flags};
    for (int i = 0; i < 8; ++i)
        page.push_back((uint8_t)(granule >> (8 * i)));
    const uint32_t serial = 0x4b454d31, zero = 0;
    for (uint32_t v : {serial, seq, zero})
        for (int i = 0; i < 4; ++i)
            page.push_back((uint8_t)(v >> (8 * i)));
    const size_t segments = packet.size() / 255 + 1;
    page.push_back((uint8_t)segments);
    for (size_t i = 0; i + 1 < segments; ++i)
        page.push_back(255);
    page.push_back((uint8_t)(packet.size() % 255));
    page.insert(page.end(), packet.begin(), packet.end());
    const uint32_t crc = OggCrc(page);
    for (int i = 0; i < 4; ++i)
        page[22 + i] = (uint8_t)(crc >> (8 * i));
    out.write(reinterpret_cast<const char*>(page.data()), (std::streamsize)page.size());
}

void WriteOggOpus(const std::string& path, const std::vector<Packet>& packets)
{
    std::ofstream out(path, std::ios::binary);
    std::vector<uint8_t> head = {'O', 'p', 'u', 's', 'H', 'e', 'a', 'd', 1, 1, 0x38, 0x01, 0x80, 0xbb, 0, 0, 0, 0, 0};
    OggPage(out, head, 2, 0, 0);
    std::vector<uint8_t> tags = {'O', 'p', 'u', 's', 'T', 'a', 'g', 's', 3, 0, 0, 0, 'k', 'e', 'm', 0, 0, 0, 0};
    OggPage(out, tags, 0, 0, 1);
    uint64_t granule = 0;
    for (size_t i = 0; i < packets.size(); ++i)
    {
        // RTP time of Opus runs at 48 kHz: the next packet's timestamp tells this one's length.
        const uint32_t length = i + 1 < packets.size() ? packets[i + 1].timestamp - packets[i].timestamp : 960;
        granule += length;
        OggPage(out, packets[i].payload, i + 1 == packets.size() ? 4 : 0, granule, (uint32_t)i + 2);
    }
}

std::vector<int16_t> ReadRaw(const std::string& path)
{
    std::vector<uint8_t> b = ReadFileBytes(path);
    std::vector<int16_t> s(b.size() / 2);
    std::memcpy(s.data(), b.data(), s.size() * 2);
    return s;
}

double Normalised(const std::vector<double>& a, const std::vector<double>& b, size_t lag)
{
    const size_t n = std::min(a.size(), b.size() - lag);
    double ab = 0, aa = 0, bb = 0;
    for (size_t i = 0; i < n; ++i)
    {
        ab += a[i] * b[i + lag];
        aa += a[i] * a[i];
        bb += b[i + lag] * b[i + lag];
    }
    return aa > 0 && bb > 0 ? ab / std::sqrt(aa * bb) : 0;
}

// The best normalised correlation of b shifted against a: the lag found on 4 ms energy
// envelopes, then refined sample by sample around it.
double BestCorrelation(const std::vector<int16_t>& a, const std::vector<int16_t>& b)
{
    const size_t step = 32; // 4 ms at 8 kHz
    auto envelope = [&](const std::vector<int16_t>& v) {
        std::vector<double> e(v.size() / step);
        for (size_t i = 0; i < e.size(); ++i)
            for (size_t k = 0; k < step; ++k)
                e[i] += std::abs((double)v[i * step + k]);
        return e;
    };
    const std::vector<double> ea = envelope(a), eb = envelope(b);
    size_t coarse = 0;
    double bestEnvelope = -1;
    // Only lags where most of the speech lies inside the decoded stream: a short overlap
    // correlates well by chance.
    for (size_t lag = 0; lag < eb.size() && eb.size() - lag >= ea.size() * 9 / 10; ++lag)
    {
        const double r = Normalised(ea, eb, lag);
        if (r > bestEnvelope)
            bestEnvelope = r, coarse = lag;
    }
    const std::vector<double> da(a.begin(), a.end()), db(b.begin(), b.end());
    double best = 0;
    // The envelope's lag is good to a few of its steps.
    const size_t from = coarse * step > 8 * step ? coarse * step - 8 * step : 0;
    for (size_t lag = from; lag < coarse * step + 8 * step && lag < db.size(); ++lag)
        best = std::max(best, Normalised(da, db, lag));
    return best;
}

class KemAppCapturerCall : public ::testing::Test
{
  protected:
    static void SetUpTestSuite()
    {
        server_.Start({"load-module module-null-sink sink_name=feed rate=32000 channels=1 format=s16le",
                       "load-module module-remap-source source_name=mic master=feed.monitor rate=32000 channels=1 "
                       "format=s16le"});
    }
    static void TearDownTestSuite() { server_.Stop(); }
    void SetUp() override
    {
        if (!RunQuiet("command -v ffmpeg espeak-ng sox paplay >/dev/null"))
            GTEST_SKIP() << "ffmpeg, espeak-ng, sox or paplay missing";
        ASSERT_TRUE(KemOsInitialize());
        PlatformAudioUseServer();
        KemCoreAudioForgetDecision();
        ASSERT_TRUE(KemCoreAudioIsSupported());
        ASSERT_TRUE(KemAudioCapturerInitialize());
        ASSERT_TRUE(SrtpPlugInInitialize());
        ASSERT_NE(SrtpFactoryConstruct(&factory_, KemAllocatorGetDefault()), nullptr);
        ASSERT_TRUE(KemScipSignalingInitialize());
        ASSERT_TRUE(KemTransportDefaultLoopInitialize());
        (void)KemAppFrameworkGetLogCategory();
        ready_ = true;
    }
    void TearDown() override
    {
        if (!ready_)
            return;
        KemAppParticipantDestruct(&alice_);
        KemAppParticipantDestruct(&bob_);
        KemTransportDefaultLoopUninitialize();
        KemScipSignalingUninitialize();
        SrtpFactoryDestruct(&factory_);
        SrtpPlugInUninitialize();
        KemAudioCapturerUninitialize();
        KemCoreAudioForgetDecision();
        KemOsUninitialize();
    }
    uint32_t Build(KemAppParticipantHandle* h, const char* user, bool opus)
    {
        return kem_app_call_test::BuildLoopbackParticipant(h, user, &factory_, opus);
    }

    // Speech through a call; the decoded audio (32 kHz) and the speech played (32 kHz).
    void RunCall(bool opus, std::vector<int16_t>* decoded, std::vector<int16_t>* speech)
    {
        kem_pulse_test::KemPulseServer& s = server_;
        const std::string dir = s.Dir();
        const std::string wav = dir + "/speech.wav", raw = dir + "/speech.raw";
        ASSERT_TRUE(RunQuiet("espeak-ng -a 160 -w '" + wav + "' 'the quick brown fox jumps over the lazy dog' && sox '" +
                             wav + "' -r 32000 -c 1 -b 16 -e signed -t raw '" + raw + "'"));
        *speech = ReadRaw(raw);
        ASSERT_GT(speech->size(), 32000u);

        ASSERT_EQ(Build(&alice_, "alice", opus), 0u);
        ASSERT_EQ(Build(&bob_, "bob", opus), 0u);
        Received& received = received_;
        received.payloadType = opus ? 121 : 96;
        bob_->localParticipant.rtpTapContext = &received;
        bob_->localParticipant.rtpTap = &Received::Tap;

        KemAudioCapturer mic{};
        ASSERT_NE(KemAudioCapturerConstruct(&mic, "mic", "mic", "Null", nullptr, false, false, KemAllocatorGetDefault()),
                  nullptr);
        KemAppCapturer capturer;
        ASSERT_TRUE(KemAppCapturerConstruct(&capturer, KemAllocatorGetDefault()));
        ASSERT_TRUE(KemAppCapturerAttachParticipant(&capturer, &alice_));
        ASSERT_TRUE(KemAppCapturerSetMicrophone(&capturer, &mic, false));
        ASSERT_TRUE(KemAppCapturerStartAudio(&capturer));

        auto finish = [&] {
            KemAppCapturerStopMicrophone(&capturer, false);
            KemAppParticipantLeave(&alice_);
            KemAppCapturerAttachParticipant(&capturer, nullptr);
            KemAppCapturerDestruct(&capturer);
            KemAudioCapturerDestruct(&mic);
        };
        KemVector_KemUri uris;
        KemVector_KemUriConstructDefault(&uris, KemAllocatorGetDefault());
        bool ok = KemScipSignalingStackGetListenerAddresses(&bob_->stack, &uris) && KemVector_KemUriSize(&uris) == 1 &&
                  KemAppParticipantJoin(&alice_, KemVector_KemUriAt(&uris, 0));
        KemVector_KemUriDestruct(&uris);
        EXPECT_TRUE(ok) << "no call";
        // Bob asks for alice's microphone, as his renderer's audio player would.
        ok = ok && KemTestWaitUntil([&] { return kem_app_call_test::RequestPeerSource(&bob_->localParticipant, KemMediaTypeAudio); });
        EXPECT_TRUE(ok) << "bob sees no microphone of alice's to ask for";
        // The stream runs (silence) before the speech starts.
        ok = ok && KemTestWaitUntil([&] { return received.Count() >= 10; }, std::chrono::seconds(20));
        EXPECT_TRUE(ok) << "no audio arrives";
        if (!ok)
            return finish();
        const size_t before = received.Count();
        int status = -1;
        RunOutput("paplay --raw --rate=32000 --channels=1 --format=s16le -d feed '" + raw + "'", &status);
        EXPECT_EQ(status, 0);
        // Packets of 20 ms (Opus) or 40 ms (RED) for the speech and half a second more.
        const size_t packetMs = opus ? 20 : 40;
        const size_t need = before + (speech->size() / 32 + 500) / packetMs;
        EXPECT_TRUE(KemTestWaitUntil([&] { return received.Count() >= need; }, std::chrono::seconds(20)));
        finish();

        std::vector<Packet> packets;
        {
            std::lock_guard<std::mutex> g(received.lock);
            packets = received.packets;
        }
        ASSERT_GT(packets.size(), 10u);
        std::sort(packets.begin(), packets.end(), [](const Packet& a, const Packet& b) {
            return (int16_t)(a.sequence - b.sequence) < 0;
        });
        const std::string out = dir + "/decoded.raw";
        std::string cmd;
        if (opus)
        {
            WriteOggOpus(dir + "/call.ogg", packets);
            cmd = "ffmpeg -nostdin -v error -y -c:a libopus -i '" + dir + "/call.ogg'";
        }
        else
        {
            // RED over ultra-wideband Speex: the primary (last) block of each payload through
            // libspeex's own decoder, straight to 32 kHz.
            *decoded = DecodeRedSpeex(packets);
            ASSERT_GT(decoded->size(), speech->size() / 2);
            return;
        }
        ASSERT_TRUE(RunQuiet(cmd + " -f s16le -ac 1 -ar 32000 '" + out + "'")) << cmd;
        *decoded = ReadRaw(out);
    }

    // Both at 8 kHz, the band every codec of the call carries.
    static double Correlation(const std::string& dir, const std::vector<int16_t>& decoded,
                              const std::vector<int16_t>& speech)
    {
        auto down = [&](const std::vector<int16_t>& v, const std::string& name) {
            std::ofstream f(dir + "/" + name + ".raw", std::ios::binary);
            f.write(reinterpret_cast<const char*>(v.data()), (std::streamsize)(v.size() * 2));
            f.close();
            RunQuiet("ffmpeg -nostdin -v error -y -f s16le -ar 32000 -ac 1 -i '" + dir + "/" + name +
                     ".raw' -f s16le -ar 8000 '" + dir + "/" + name + "8.raw'");
            return ReadRaw(dir + "/" + name + "8.raw");
        };
        const std::vector<int16_t> s8 = down(speech, "speech32"), d8 = down(decoded, "decoded32");
        return BestCorrelation(s8, d8);
    }

    static kem_pulse_test::KemPulseServer server_;
    Received received_; // outlives the participants, whose receive threads tap into it
    SrtpFactory factory_{};
    KemAppParticipantHandle alice_ = nullptr, bob_ = nullptr;
    bool ready_ = false;
};
kem_pulse_test::KemPulseServer KemAppCapturerCall::server_;
} // namespace

TEST_F(KemAppCapturerCall, OpusSpeechDecodesWithLibopus)
{
    std::vector<int16_t> decoded, speech;
    RunCall(true, &decoded, &speech);
    if (HasFatalFailure())
        return;
    const double r = Correlation(server_.Dir(), decoded, speech);
    EXPECT_GE(r, 0.9) << "correlation " << r;
    std::printf("correlation %.3f\n", r);
}

TEST_F(KemAppCapturerCall, RedSpeexSpeechDecodesWithLibspeex)
{
    std::vector<int16_t> decoded, speech;
    RunCall(false, &decoded, &speech);
    if (HasFatalFailure())
        return;
    const double r = Correlation(server_.Dir(), decoded, speech);
    EXPECT_GE(r, 0.9) << "correlation " << r;
    std::printf("correlation %.3f\n", r);
}
