// The plug-in behind a real sender and a lossy network: an x264 stream sent by ffmpeg's RTP
// muxer (single NAL units, STAP-A and FU-A) is captured on loopback and replayed through the
// seeded relay (random delay, so reordering within a picture, duplicates, and chosen losses)
// into a plug-in negotiated as "H264", which the receiving thread feeds as it reads. The
// pictures it delivers are compared with libavcodec's decode of the file.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <set>
#include <thread>

#include "KemH264EncStreamHarness.h"
#include "KemH264EncoderRun.h"
#include "KemH264SvcDecoderPlugInTestSupport.h"
#include "KemH264SvcEncoderPlugInTestSupport.h"
#include "Os/KemByteOrder.h"
#include "Os/testing/KemTestFiles.h"
#include "Rtp/testing/KemRtpTestSupport.h"
#include "tests/peers/KemPeerProcess.h"
#include "tests/peers/KemTestPath.h"

using namespace svc_plugin_test;
using svc_decoder_test::X264Stream;

namespace
{
::testing::Environment* const g_env = ::testing::AddGlobalTestEnvironment(new Environment);

int UdpSocket(uint16_t* port)
{
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int size = 4 << 20;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    if (fd < 0 || bind(fd, (sockaddr*)&a, sizeof a) != 0)
        return -1;
    socklen_t n = sizeof a;
    getsockname(fd, (sockaddr*)&a, &n);
    *port = ntohs(a.sin_port);
    return fd;
}

// One datagram, or false when none came within ms.
bool ReceiveOne(int fd, int ms, std::string* out)
{
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, ms) <= 0)
        return false;
    char buf[65536];
    const ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n < 0)
        return false;
    out->assign(buf, (size_t)n);
    return true;
}

struct RtpDatagram
{
    uint16_t seq;
    uint32_t timestamp;
    Bytes payload;
};

// The fixed header, CSRCs, extension and padding taken off.
bool ParseRtp(const std::string& d, RtpDatagram* out)
{
    const uint8_t* b = (const uint8_t*)d.data();
    size_t size = d.size();
    if (size < 12 || (b[0] >> 6) != 2)
        return false;
    size_t at = 12 + 4 * (b[0] & 0x0F);
    if ((b[0] & 0x10) && at + 4 <= size)
        at += 4 + 4 * (size_t)KemReadBe16(b + at + 2);
    if (at >= size)
        return false;
    if (b[0] & 0x20)
    {
        // A padding count of 0, or one that reaches into the header, is not a datagram to read.
        const size_t padding = b[size - 1];
        if (padding == 0 || padding >= size - at)
            return false;
        size -= padding;
    }
    out->seq = KemReadBe16(b + 2);
    out->timestamp = KemReadBe32(b + 4);
    out->payload.assign(b + at, b + size);
    return true;
}

// What ffmpeg's RTP muxer sends for the file, in order, paced in real time so that nothing is
// lost on the way in.
std::vector<std::string> CaptureFfmpegRtp(const std::string& file, int packetSize)
{
    uint16_t port = 0;
    const int fd = UdpSocket(&port);
    if (fd < 0)
        return {};
    std::vector<std::string> got;
    std::atomic<bool> ended{false};
    std::thread reader([&] {
        std::string d;
        for (;;)
        {
            const bool done = ended.load();
            if (ReceiveOne(fd, done ? 0 : 50, &d))
                got.push_back(d);
            else if (done)
                break;
        }
    });
    kem_rtp_test::Child ffmpeg({"ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-re", "-framerate", "30",
                                "-f", "h264", "-i", file, "-c", "copy", "-f", "rtp", "-payload_type", "96",
                                "rtp://127.0.0.1:" + std::to_string(port) + "?pkt_size=" + std::to_string(packetSize)});
    const bool ok = ffmpeg.WaitSucceeded();
    ended = true;
    reader.join();
    close(fd);
    return ok ? got : std::vector<std::string>{};
}

std::string RtpDatagramBytes(uint16_t seq, uint32_t timestamp, const Bytes& payload)
{
    std::string d(12, '\0');
    d[0] = (char)0x80, d[1] = 96;
    d[2] = (char)(seq >> 8), d[3] = (char)seq;
    for (int k = 0; k < 4; ++k)
        d[4 + k] = (char)(timestamp >> (24 - 8 * k));
    d.append(payload.begin(), payload.end());
    return d;
}

// The seeded relay (duplicates, random delay) between a sending socket and the receiving
// thread, which feeds each datagram to the plug-in as it arrives, the virtual clock following
// the newest timestamp once the worker has run what it had; Finish waits until the relay has
// been quiet for a while, then drains the plug-in's worker.
class RelayLink
{
public:
    RelayLink(PlugInFixture& f, uint32_t firstTimestamp, int delayMs, const std::vector<std::string>& extra = {})
        : f_(f)
    {
        uint16_t inPort = 0, outPort = 0;
        in_ = UdpSocket(&inPort);
        out_ = UdpSocket(&outPort);
        std::vector<std::string> args = {"--target", std::to_string(inPort), "--seed", "38", "--dup", "10",
                                         "--delay-ms", std::to_string(delayMs)};
        args.insert(args.end(), extra.begin(), extra.end());
        started_ = in_ >= 0 && out_ >= 0 && relay_.Start(KEM_LOSSY_RELAY, args);
        if (!started_)
            return;
        to_.sin_family = AF_INET;
        to_.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        to_.sin_port = htons(relay_.port());
        receiving_ = std::thread([this, firstTimestamp] {
            const KemTime start = f_.clock.Now();
            std::string d;
            for (;;)
            {
                const bool finishing = finishing_.load();
                if (!ReceiveOne(in_, finishing ? 300 : 50, &d))
                {
                    if (finishing)
                        break;
                    continue;
                }
                RtpDatagram p;
                if (!ParseRtp(d, &p))
                    continue;
                arrivals_.emplace_back(p.seq, p.timestamp);
                const KemTime at = start + (KemTime)(int32_t)(p.timestamp - firstTimestamp) * 1000000000 / 90000;
                if (at > f_.clock.Now())
                {
                    // The worker keeps up with the pictures, however slow the build: what it
                    // has queued runs before time moves on.
                    f_.Drain();
                    f_.clock.Advance(at - f_.clock.Now());
                }
                EXPECT_TRUE(f_.Send(p.seq, p.timestamp, p.payload));
            }
        });
    }
    ~RelayLink() { Finish(); }
    bool started() const { return started_; }
    // Sequence number and timestamp of every datagram in the order it came (after Finish).
    const std::vector<std::pair<uint16_t, uint32_t>>& Arrivals() const { return arrivals_; }
    void Send(const std::string& datagram)
    {
        sendto(out_, datagram.data(), datagram.size(), 0, (const sockaddr*)&to_, sizeof to_);
    }
    void Finish()
    {
        if (receiving_.joinable())
        {
            finishing_ = true;
            receiving_.join();
            f_.Drain();
        }
        relay_.Stop();
        if (in_ >= 0)
            close(in_);
        if (out_ >= 0)
            close(out_);
        in_ = out_ = -1;
    }

private:
    PlugInFixture& f_;
    KemPeerProcess relay_;
    int in_ = -1, out_ = -1;
    sockaddr_in to_{};
    bool started_ = false;
    std::atomic<bool> finishing_{false};
    std::thread receiving_;
    std::vector<std::pair<uint16_t, uint32_t>> arrivals_;
};

// Sends the datagrams through the relay a millisecond apart and each picture after the relay's
// longest delay (2 ms): packets of a picture overtake at most a couple of others, within the
// reordering a plain AVC stream tolerates (a packet more than 4 behind the newest counts as
// lost); the relay drops the datagrams of the given indexes. True when the arrivals kept to
// that: no packet more than 4 behind the newest, none after a later picture's.
bool ReplayThroughRelay(PlugInFixture& f, const std::vector<RtpDatagram>& packets, const std::set<size_t>& drop)
{
    std::string dropList;
    for (size_t i : drop)
        dropList += (dropList.empty() ? "" : ",") + std::to_string(i);
    RelayLink link(f, packets.front().timestamp, 2,
                   dropList.empty() ? std::vector<std::string>{} : std::vector<std::string>{"--drop", dropList});
    EXPECT_TRUE(link.started());
    if (!link.started())
        return false;
    for (size_t i = 0; i < packets.size(); ++i)
    {
        link.Send(RtpDatagramBytes(packets[i].seq, packets[i].timestamp, packets[i].payload));
        const bool pictureEnds = i + 1 < packets.size() && packets[i + 1].timestamp != packets[i].timestamp;
        std::this_thread::sleep_for(std::chrono::milliseconds(pictureEnds ? 4 : 1));
    }
    link.Finish();
    int32_t newest = -1;
    uint32_t newestTimestamp = 0;
    std::set<uint16_t> seen; // duplicates do no harm
    for (const auto& a : link.Arrivals())
    {
        if (!seen.insert(a.first).second)
            continue;
        const int32_t at = (int32_t)(uint16_t)(a.first - packets.front().seq);
        if (newest >= 0 && (newest - at > 4 || (int32_t)(newestTimestamp - a.second) > 0))
            return false;
        if (at > newest)
            newest = at, newestTimestamp = a.second;
    }
    return true;
}

// The stream, libavcodec's pictures and ffmpeg's datagrams, made once for the suite.
struct Captured
{
    std::unique_ptr<X264Stream> stream;
    std::vector<RtpDatagram> packets;
    std::set<uint32_t> timestamps; // one short stream: no wrap within it
    std::string error;
};

class KemH264SvcDecoderPlugInPeer : public ::testing::Test
{
protected:
    static constexpr int kFrames = 30;

    static void SetUpTestSuite()
    {
        captured_ = new Captured;
        if (!kem_rtp_test::HaveTool("ffmpeg") || !kem_rtp_test::HaveTool("x264"))
            return;
        Captured& c = *captured_;
        c.stream = std::make_unique<X264Stream>(176, 144, kFrames, "--keyint 10 --min-keyint 10 --no-scenecut");
        if (!c.stream->error.empty())
        {
            c.error = c.stream->error;
            return;
        }
        KemTestTempDir dir("kem-svc-plugin");
        if (!dir.Ok())
        {
            c.error = "no temporary folder";
            return;
        }
        const std::string file = dir.path + "/in.264";
        FILE* out = fopen(file.c_str(), "wb");
        if (out)
        {
            fwrite(c.stream->bytes.data(), 1, c.stream->bytes.size(), out);
            fclose(out);
        }
        // Big enough for P pictures alone, small enough to cut I pictures into FU-A.
        for (const std::string& d : CaptureFfmpegRtp(file, 1000))
        {
            RtpDatagram p;
            if (ParseRtp(d, &p))
            {
                c.packets.push_back(p);
                c.timestamps.insert(p.timestamp);
            }
        }
    }
    static void TearDownTestSuite()
    {
        delete captured_;
        captured_ = nullptr;
    }
    void SetUp() override
    {
        if (!captured_->stream)
            GTEST_SKIP() << "ffmpeg or x264 not installed";
        ASSERT_TRUE(captured_->error.empty()) << captured_->error;
        ASSERT_EQ((size_t)kFrames, captured_->stream->reference.size());
        ASSERT_EQ((size_t)kFrames, captured_->timestamps.size());
    }
    const std::vector<RtpDatagram>& Packets() const { return captured_->packets; }
    const Bytes& Reference(int k) const { return captured_->stream->reference[k]; }
    // The picture index of a timestamp (no B pictures: decoding order is display order).
    int IndexOf(uint32_t timestamp) const
    {
        int k = 0;
        for (uint32_t t : captured_->timestamps)
        {
            if (t == timestamp)
                return k;
            ++k;
        }
        return -1;
    }

    static Captured* captured_;
};
Captured* KemH264SvcDecoderPlugInPeer::captured_ = nullptr;
} // namespace

// ffmpeg sends every kind the receive path takes; with duplicates and reordering but no loss,
// every picture comes out once and equals libavcodec's.
TEST_F(KemH264SvcDecoderPlugInPeer, FfmpegStreamThroughRelayEqualsLibavcodec)
{
    std::set<int> kinds;
    for (const RtpDatagram& p : Packets())
        kinds.insert(p.payload[0] & 0x1F);
    EXPECT_TRUE(kinds.count(24)) << "no STAP-A";
    EXPECT_TRUE(kinds.count(28)) << "no FU-A";
    EXPECT_TRUE(kinds.count(1) || kinds.count(5)) << "no single NAL unit " << ::testing::PrintToString(kinds);

    PlugInFixture f("H264", true);
    ASSERT_NE(nullptr, f.plugIn);
    const bool mild = ReplayThroughRelay(f, Packets(), {});
    const std::vector<svc_decoder_test::DeliveredFrame> frames = f.Frames();
    std::set<int> delivered;
    for (const auto& d : frames)
    {
        const int k = IndexOf(d.timestamp);
        ASSERT_GE(k, 0);
        EXPECT_TRUE(delivered.insert(k).second) << "picture " << k << " delivered twice";
        EXPECT_TRUE(d.samples == Reference(k)) << "picture " << k;
    }
    // Unless the loaded machine let the relay reorder more than a plain AVC stream tolerates,
    // every picture comes out (the newest may still wait for what follows it) and nothing asks
    // for an intra picture.
    if (mild)
    {
        EXPECT_GE(delivered.size(), (size_t)kFrames - 1);
        EXPECT_EQ(0u, f.IntraRequests());
    }
}

// A packet of picture 4 lost: once packets more than 4 newer are in, an intra picture is asked
// for; the pictures before the loss match, none is delivered twice, and from the next IDR
// picture (10) on they match again.
TEST_F(KemH264SvcDecoderPlugInPeer, LossAsksForIntraAndRecoversAtTheNextIdr)
{
    size_t lost = Packets().size();
    for (size_t i = 0; i < Packets().size(); ++i)
        if (IndexOf(Packets()[i].timestamp) == 4)
        {
            lost = i;
            break;
        }
    ASSERT_LT(lost, Packets().size());
    PlugInFixture f("H264", true);
    ASSERT_NE(nullptr, f.plugIn);
    const bool mild = ReplayThroughRelay(f, Packets(), {lost});
    EXPECT_GE(f.IntraRequests(), 1u);
    std::set<int> delivered;
    for (const auto& d : f.Frames())
    {
        const int k = IndexOf(d.timestamp);
        ASSERT_GE(k, 0);
        EXPECT_TRUE(delivered.insert(k).second) << "picture " << k << " delivered twice";
        if (k < 4 || k >= 10)
        {
            EXPECT_TRUE(d.samples == Reference(k)) << "picture " << k;
        }
    }
    if (!mild)
        return;
    for (int k = 0; k < 4; ++k)
        EXPECT_TRUE(delivered.count(k)) << "picture " << k;
    for (int k = 10; k < kFrames - 1; ++k)
        EXPECT_TRUE(delivered.count(k)) << "picture " << k;
}

// The scalable loop: the encoder plug-in codes two dependency layers of 320 x 192 from frames
// handed to its frame slot (15 a second, on a virtual clock) and its payloads go, as RTP
// packets, through the relay to a plug-in for "H264-SVC". The sender answers the plug-in's NACKs
// from its cache of sent packets and takes its intra requests to the encoder's FIR slot. Three
// packets are lost on their first way: the first base packet of a picture at the top temporal
// level, which nothing else needs (never asked for), and the first base and the first
// enhancement packet of two level-0 pictures (asked for, sent again, the requests withdrawn as
// they come in). A picture whose last packet is lost is shown concealed when the next picture
// starts before it is back; the late layer still repairs it for the level-0 pictures after it.
// Then, more than a second after the first intra picture (the encoder takes one FIR a second),
// the TL0PICIDX of a level-0 picture jumps by two with nothing lost, as from a sender that
// skipped an index: the plug-in asks for an intra picture, which the encoder codes next.
namespace
{
class SvcSender
{
public:
    static constexpr uint32_t kFrameRate = 15;

    SvcSender(uint32_t width, uint32_t height, uint32_t layers) : width(width), height(height), layers(layers) {}
    bool Open(const std::string& dir, uint32_t frames)
    {
        source_ = kemenc::SourceFrames(dir, "testsrc2", width, height, frames);
        if (source_.empty() || !plugIn_.base)
            return false;
        KemH264EncCfg cfg;
        KemH264EncCfgConstructDefault(&cfg);
        KemH264EncCfgSetSize(&cfg, width, height);
        KemH264EncCfgSetMaxNumThreads(&cfg, 1);
        // Every frame coded: graceful degradation would drop pictures.
        KemH264EncCfgSetGdEnable(&cfg, 0);
        KemH264EncSLyrCfg slyr[KEM_H264_ENC_MAX_SPATIAL_LAYERS];
        const KemH264EncSLyrCfg* list[KEM_H264_ENC_MAX_SPATIAL_LAYERS + 1] = {};
        for (uint32_t i = 0; i < layers; ++i)
        {
            KemH264EncSLyrCfgConstructDefault(&slyr[i]);
            KemH264EncSLyrCfgSetNumQLyr(&slyr[i], 1);
            KemH264EncSLyrCfgSetTemporalMode(&slyr[i], 2);
            list[i] = &slyr[i];
        }
        const bool ok = KemH264SvcEncoderPlugInSetParams(plugIn_.p, &cfg, list);
        for (uint32_t i = 0; i < layers; ++i)
            KemH264EncSLyrCfgDestruct(&slyr[i]);
        KemH264EncCfgDestruct(&cfg);
        return ok;
    }
    // Hands frame f to the frame slot, after an intra request to the FIR slot when fir is set,
    // and keeps the picture's payloads and every layer's reconstruction.
    bool Encode(uint32_t f, bool fir)
    {
        const KemTime t = start_ + (KemTime)f * KEM_TIME_NS_PER_S / kFrameRate;
        plugIn_.clock.Set(t);
        if (fir)
            plugIn_.ops()->processFir(plugIn_.base);
        const size_t frameBytes = (size_t)width * height * 3 / 2;
        svc_encoder_test::Picture image(width, height, f, source_.data() + f * frameBytes);
        svc_encoder_test::Frame frame(image, t);
        if (!plugIn_.ops()->processFrame(plugIn_.base, reinterpret_cast<const KemMediaFrame*>(&frame.frame)))
            return false;
        KemH264SvcEncoderPlugInWaitUntilIdle(plugIn_.p);
        {
            KemMutexGuard g(&plugIn_.p->encoder.lock);
            KemH264Encoder* e = &plugIn_.p->encoder;
            if (e->numLayers != layers)
                return false;
            recons.resize(layers);
            for (uint32_t k = 0; k < layers; ++k)
                recons[k].push_back(kemenc::LayerReconstruction(e, k));
            baseWidth = e->sLyrCfg[e->layers[0]->spatialId].layerWidth;
            baseHeight = e->sLyrCfg[e->layers[0]->spatialId].layerHeight;
        }
        picture = plugIn_.Take();
        // One access unit: its first payload carries the timestamp increment.
        if (picture.empty() || picture[0].info.timestampIncrement == 0)
            return false;
        for (const auto& s : picture)
            timestamp += s.info.timestampIncrement;
        timestamps.push_back(timestamp);
        levels.push_back((uint8_t)LayerOf(picture[0].payload).second);
        if (picture[0].info.isIntra)
            idrPictures.push_back(f);
        return !recons.back().back().empty();
    }
    // The picture a timestamp belongs to, or -1.
    int IndexOf(uint32_t ts) const
    {
        const auto at = std::find(timestamps.begin(), timestamps.end(), ts);
        return at == timestamps.end() ? -1 : (int)(at - timestamps.begin());
    }

    // The dependency identifier and temporal level a payload's PACSI gives (255 without one).
    static std::pair<int, int> LayerOf(const Bytes& payload)
    {
        if (payload.size() < 7 || (payload[0] & 0x1F) != 24 || (payload[3] & 0x1F) != 30)
            return {255, 255};
        return {(payload[5] >> 4) & 7, payload[6] >> 5};
    }

    std::vector<svc_encoder_test::Sent> picture; // payloads of the picture just coded
    const uint32_t width, height, layers;
    std::vector<std::vector<Bytes>> recons; // per layer, per picture
    uint32_t baseWidth = 0, baseHeight = 0;
    std::vector<uint32_t> timestamps; // RTP timestamp of every picture
    std::vector<uint8_t> levels;      // temporal level of every picture
    std::vector<uint32_t> idrPictures;
    uint32_t timestamp = 90000;

private:
    svc_encoder_test::PlugIn plugIn_;
    const KemTime start_ = plugIn_.clock.Now();
    std::vector<uint8_t> source_;
};

const ::testing::Environment* const g_encoderEnv =
    ::testing::AddGlobalTestEnvironment(new svc_encoder_test::Environment);

// The tracker's withdrawals on their way to the plug-in's hook, which passes every reason but
// 3 (received) on to the receiver.
struct NotNeededTap
{
    static void Install(KemH264SvcDecoderPlugIn* p)
    {
        {
            std::lock_guard<std::mutex> g(m);
            calls.clear();
        }
        KemMutexGuard g(&p->decoder.lock);
        next = p->tracker.packetNotNeeded;
        p->tracker.packetNotNeeded = &Hook;
    }
    static std::vector<std::pair<uint16_t, uint32_t>> Calls()
    {
        std::lock_guard<std::mutex> g(m);
        return calls;
    }
    static void Hook(KemH264SvcPacketTracker* t, uint16_t seq, uint32_t reason)
    {
        {
            std::lock_guard<std::mutex> g(m);
            calls.emplace_back(seq, reason);
        }
        next(t, seq, reason);
    }
    static inline std::mutex m;
    static inline std::vector<std::pair<uint16_t, uint32_t>> calls;
    static inline KemH264SvcPacketNotNeededFunc next = nullptr;
};
} // namespace

TEST(KemH264SvcDecoderPlugInLoop, NacksOnlyWhatMattersAndEveryLayerRecovers)
{
    if (!kem_rtp_test::HaveTool("ffmpeg"))
        GTEST_SKIP() << "ffmpeg not installed";
    // The long form: three dependency layers of 640 x 384, three times as many pictures.
    const bool longForm = kemenc::LongTests();
    const uint32_t frames = longForm ? 60 : 20;
    kemenc::TempDir dir;
    ASSERT_FALSE(dir.path.empty());
    SvcSender sender(longForm ? 640 : 320, longForm ? 384 : 192, longForm ? 3 : 2);
    ASSERT_TRUE(sender.Open(dir.path, frames));
    PlugInFixture f("H264-SVC", true);
    ASSERT_NE(nullptr, f.plugIn);
    NotNeededTap::Install(f.plugIn);

    RelayLink link(f, sender.timestamp, 6);
    ASSERT_TRUE(link.started());
    std::map<uint16_t, std::string> cache; // every packet sent, by sequence number
    std::set<uint16_t> lostTop, lostLevel0;
    uint32_t lostLevel0At = UINT32_MAX;
    uint16_t seq = 4000;
    size_t answered = 0;             // NACKs answered so far
    uint32_t intraRequests = 0;      // the tracker's and the decoder's, seen so far
    uint32_t skipTl0At = UINT32_MAX; // from this picture to the next intra one, TL0PICIDX one ahead
    uint32_t idr = UINT32_MAX;       // that intra picture
    const auto answer = [&] {
        const std::vector<uint16_t> nacks = f.Sequences(KemH264SvcDecoderPlugInCallNack);
        for (; answered < nacks.size(); ++answered)
            if (cache.count(nacks[answered]))
                link.Send(cache[nacks[answered]]);
    };
    for (uint32_t p = 0; p < frames; ++p)
    {
        const uint32_t nowRequested = f.IntraRequests();
        ASSERT_TRUE(sender.Encode(p, nowRequested != intraRequests)) << "picture " << p;
        intraRequests = nowRequested;
        const uint8_t level = sender.levels.back();
        const bool intra = sender.idrPictures.back() == p;
        if (skipTl0At == UINT32_MAX && level == 0 && !intra && lostLevel0.size() == 2 &&
            (p - sender.idrPictures.back()) * KEM_TIME_NS_PER_S / SvcSender::kFrameRate > KEM_TIME_NS_PER_S)
            skipTl0At = p;
        if (intra && p > skipTl0At && idr == UINT32_MAX)
            idr = p;
        const bool skipping = skipTl0At <= p && p < idr;
        for (size_t i = 0; i < sender.picture.size(); ++i)
        {
            Bytes payload = sender.picture[i].payload;
            const auto layer = SvcSender::LayerOf(payload);
            ASSERT_NE(255, layer.first) << "picture " << p << " payload " << i << " has no PACSI";
            if (skipping && (payload[7] & 0x40))
                ++payload[8];
            const std::string d = RtpDatagramBytes(seq, sender.timestamps.back(), payload);
            cache[seq] = d;
            // Losses on the first way out: the first base packet of the first top-level picture
            // from the third on, the first base packet of the next level-0 picture and the first
            // enhancement packet of the one after.
            const bool first = i == 0 || SvcSender::LayerOf(sender.picture[i - 1].payload).first != layer.first;
            bool lose = false;
            if (first && layer.first == 0 && p >= 2 && level == 2 && lostTop.empty())
                lostTop.insert(seq), lose = true;
            if (first && p >= 3 && level == 0 && !intra && lostLevel0.size() < 2 &&
                layer.first == (int)lostLevel0.size() && p != lostLevel0At)
                lostLevel0.insert(seq), lostLevel0At = p, lose = true;
            if (!lose)
                link.Send(d);
            ++seq;
        }
        // A picture interval of real time, answering NACKs as they come.
        for (int k = 0; k < 10; ++k)
        {
            answer();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    for (int k = 0; k < 10; ++k)
    {
        answer();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    link.Finish();
    ASSERT_EQ(1u, lostTop.size()) << "no picture at temporal level 2";
    ASSERT_EQ(2u, lostLevel0.size()) << "fewer than two level-0 pictures";
    ASSERT_NE(UINT32_MAX, skipTl0At) << "no level-0 picture a second after the intra one";

    // Only what matters was asked for; what came late was withdrawn.
    const std::vector<uint16_t> asked = f.Sequences(KemH264SvcDecoderPlugInCallNack);
    EXPECT_EQ(0, std::count(asked.begin(), asked.end(), *lostTop.begin())) << ::testing::PrintToString(asked);
    // Every request the sender answered was withdrawn, most as the packet came in late, some
    // when later packets showed it held only a higher temporal level; the lost level-0 packets
    // were asked for once and came in late.
    std::map<uint16_t, uint32_t> withdrawn; // sequence number, reason
    for (const auto& c : NotNeededTap::Calls())
        withdrawn[c.first] = c.second;
    for (uint16_t s : asked)
        if (cache.count(s))
        {
            EXPECT_EQ(1u, withdrawn.count(s)) << s;
        }
    for (uint16_t s : lostLevel0)
    {
        EXPECT_EQ(1, std::count(asked.begin(), asked.end(), s)) << s;
        EXPECT_EQ(KEM_H264_SVC_PACKET_RECEIVED, withdrawn[s]) << s;
    }

    // The base layer of what was sent, as a decoder of plain H.264 sees it, is the encoder's.
    Bytes base;
    for (const auto& sent : cache)
    {
        RtpDatagram d;
        ASSERT_TRUE(ParseRtp(sent.second, &d));
        for (const Bytes& u : PayloadUnits(d.payload))
        {
            const int type = u[0] & 0x1F;
            if (type == 1 || type == 5 || type == 7 || type == 8)
            {
                base.insert(base.end(), {0, 0, 0, 1});
                base.insert(base.end(), u.begin(), u.end());
            }
        }
    }
    kemenc::WriteFile(dir.path + "/base.264", base);
    ASSERT_TRUE(kemenc::RunQuiet("ffmpeg -v error -nostdin -y -threads 1 -f h264 -i " + dir.path +
                                 "/base.264 -f rawvideo -pix_fmt yuv420p " + dir.path + "/base.yuv"));
    const Bytes decoded = kemenc::ReadFile(dir.path + "/base.yuv");
    const size_t baseBytes = (size_t)sender.baseWidth * sender.baseHeight * 3 / 2;
    ASSERT_EQ(frames * baseBytes, decoded.size());
    for (uint32_t p = 0; p < frames; ++p)
        EXPECT_TRUE(std::equal(decoded.begin() + p * baseBytes, decoded.begin() + (p + 1) * baseBytes,
                               sender.recons[0][p].begin(), sender.recons[0][p].end()))
            << "base picture " << p;

    // The inconsistency brought an intra request and the encoder's next picture is an IDR one.
    EXPECT_GE(f.IntraRequests(), 1u);
    EXPECT_LE(idr, skipTl0At + 2) << ::testing::PrintToString(sender.idrPictures);

    // Pictures come out once each and equal the encoder's reconstruction of the top layer, except
    // a picture shown concealed and the higher-level pictures that follow it; every level-0
    // picture comes out, before the TL0PICIDX jump and from the IDR picture on (pictures of
    // higher levels caught in the reordering may be skipped).
    std::set<int> delivered;
    bool concealedTl0 = false; // the latest level-0 picture was shown concealed
    for (const auto& d : f.Frames())
    {
        const int p = sender.IndexOf(d.timestamp);
        ASSERT_GE(p, 0) << d.timestamp;
        EXPECT_TRUE(delivered.insert(p).second) << "picture " << p << " delivered twice";
        bool concealed = d.layers.concealed;
        for (uint32_t l = 1; l < sender.layers; ++l)
            concealed = concealed || d.layers.missing[l];
        if (sender.levels[p] == 0)
            concealedTl0 = concealed;
        if (!concealed && !(concealedTl0 && sender.levels[p] != 0))
        {
            EXPECT_TRUE(d.samples == sender.recons.back()[p]) << "picture " << p;
        }
    }
    for (uint32_t p = 0; p + 1 < frames; ++p)
    {
        if (sender.levels[p] == 0 && (p < skipTl0At || p >= idr))
        {
            EXPECT_EQ(1u, delivered.count((int)p)) << "picture " << p;
        }
    }
}
