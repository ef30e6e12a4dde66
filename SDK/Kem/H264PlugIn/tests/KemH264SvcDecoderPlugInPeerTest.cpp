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

#include "H264/KemH264HeaderWriter.h"
#include "H264/KemH264SvcPacketizer.h"
#include "KemH264EncStreamHarness.h"
#include "KemH264SvcDecoderPlugInTestSupport.h"
#include "Rtp/testing/KemRtpTestSupport.h"
#include "tests/peers/KemPeerProcess.h"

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
        at += 4 + 4 * (size_t)((b[at + 2] << 8) | b[at + 3]);
    if ((b[0] & 0x20) && size > 0)
        size -= b[size - 1];
    if (at >= size)
        return false;
    out->seq = (uint16_t)((b[2] << 8) | b[3]);
    out->timestamp = (uint32_t)b[4] << 24 | (uint32_t)b[5] << 16 | (uint32_t)b[6] << 8 | b[7];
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
        char dir[] = "/tmp/kem-svc-plugin-XXXXXX";
        if (!mkdtemp(dir))
        {
            c.error = "mkdtemp failed";
            return;
        }
        const std::string file = std::string(dir) + "/in.264";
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
        RunCommand(std::string("rm -rf ") + dir);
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

// The scalable loop: the encoder's two dependency layers (temporal levels 0 and 2) go through
// the packetiser and, as RTP packets, through the relay to a plug-in for "H264-SVC". The sender
// answers the plug-in's NACKs from its cache of sent packets and turns its intra requests into
// an IDR picture. Three packets are lost on their first way: a base packet of a level-2
// picture, which nothing else needs (never asked for), and a base and an enhancement packet of
// level-0 pictures (asked for, sent again, decoded). At this size picture 10's enhancement layer
// is one packet: when picture 11 starts before it is back, picture 10 is shown concealed and
// picture 11 predicts from it, but the late layer still repairs picture 10 for the level-0
// pictures after it. Then picture 14's TL0PICIDX jumps by two with nothing lost: the plug-in asks
// for an intra picture, which the sender codes next.
namespace
{
class SvcSender
{
public:
    static constexpr uint32_t kWidth = 128, kHeight = 96, kLayers = 2;

    SvcSender()
    {
        kemenc::HarnessConfig config;
        config.width = kWidth;
        config.height = kHeight;
        config.standIn = false;
        config.temporalMode = 2;
        harness = std::make_unique<kemenc::EncStreamHarness>(config, KemAllocatorGetDefault(), kLayers - 1);
        KemH264PacketizerHooks hooks{};
        hooks.context = this;
        hooks.send = [](void* c, const KemDataBuffer* payload, const KemH264PacketInfo* info, uint8_t) -> uint32_t {
            auto* self = static_cast<SvcSender*>(c);
            self->picture.push_back({Bytes(payload->data, payload->data + payload->length), *info});
            return payload->length + 12;
        };
        hooks.writePrefix = [](void* c, KemDataBuffer* out) -> uint32_t {
            auto* self = static_cast<SvcSender*>(c);
            uint8_t bytes[KemH264PrefixNalCapacity + KEM_H264_BITSTREAM_SPARE_BYTES] = {};
            KemH264Bitstream bs;
            KemH264BitstreamInit(&bs, bytes, KemH264PrefixNalCapacity);
            KemH264BitstreamReset(&bs);
            KemH264WritePrefixNal(&bs, &self->harness->layers[0]->layer.header, false);
            return KemDataBufferWriteBytes(out, bytes, (bs.bitPosition + 7) / 8) ? 0 : 11;
        };
        hooks.writeScalabilitySei = [](void*, KemDataBuffer* out) -> uint32_t {
            const Bytes sei = SeiUnit({KEM_H264_SEI_SCALABILITY_INFO}, kLayers, 3);
            return KemDataBufferWriteBytes(out, sei.data(), (uint32_t)sei.size()) ? 0 : 11;
        };
        hooks.requestIntra = [](void* c) { static_cast<SvcSender*>(c)->intraPending = true; };
        KemH264SvcPacketizerConstruct(&packetizer, &hooks, KemAllocatorGetDefault());
        for (auto& l : layers)
        {
            l = KemH264PacketizerLayer{};
            KemDataBufferConstruct(&l.sps, 0, nullptr);
            for (auto& pps : l.pps)
                KemDataBufferConstruct(&pps, 0, nullptr);
        }
    }
    ~SvcSender()
    {
        KemH264SvcPacketizerDestruct(&packetizer);
        for (auto& l : layers)
        {
            KemDataBufferDestruct(&l.sps);
            for (auto& pps : l.pps)
                KemDataBufferDestruct(&pps);
        }
    }
    bool Open(const std::string& dir, uint32_t frames)
    {
        source = kemenc::SourceFrames(dir, "testsrc2", kWidth, kHeight, frames);
        if (source.empty() || !harness->Open())
            return false;
        for (const auto& u : SplitSyntaxUnits(harness->stream))
            (u.type == 8 ? pps : sps).push_back(u.escaped);
        harness->getBuffer = kemenc::PacketizerGetBuffer;
        harness->deliverBuffer = kemenc::PacketizerDeliverBuffer;
        harness->callbackContext = &packetizer;
        return sps.size() == kLayers && pps.size() == kLayers;
    }
    // Codes picture f (IDR when asked for) into payloads with their temporal level.
    bool Encode(uint32_t f)
    {
        const bool idr = f == 0 || intraPending;
        intraPending = false;
        const uint32_t kind = idr ? 3 : 0;
        const uint32_t position = KemH264DpbTemporalPosition(&harness->layers[0]->layer.dpb, kind);
        temporalId = (uint8_t)(position == 0 ? 0 : position % 2 == 0 ? 1 : 2);
        levels.push_back(temporalId);
        if (idr)
        {
            idrPicId = (uint16_t)(harness->frameIndex % 3);
            tl0PicIdx = 0;
            idrPictures.push_back(f);
        }
        else if (temporalId == 0)
            tl0PicIdx = (uint8_t)(tl0PicIdx + (f == skipTl0At ? 2 : 1));
        for (uint32_t l = 0; l < kLayers; ++l)
        {
            KemH264PacketizerLayer& layer = layers[l];
            layer.temporalId = temporalId;
            layer.dependencyId = (uint8_t)l;
            layer.intra = idr;
            layer.tl0PicIdx = tl0PicIdx;
            layer.idrPicId = idrPicId;
            Set(&layer.sps, idr ? sps[l] : Bytes());
            Set(&layer.pps[0], pps[l]);
            layer.numPps = idr ? 1 : 0;
        }
        picture.clear();
        if (!KemH264SvcPacketizerBeginPicture(&packetizer, layers, kLayers, 1, f))
            return false;
        const size_t frameBytes = (size_t)kWidth * kHeight * 3 / 2;
        const uint32_t status = harness->EncodeFrame(source.data() + (size_t)f * frameBytes, kind);
        KemH264SvcPacketizerEndPicture(&packetizer);
        return status == 0 && !picture.empty();
    }
    // The base layer's reconstructions as ffmpeg's framemd5 lists them.
    std::vector<std::string> BaseReconstructionMd5s(const std::string& dir) { return harness->ReconMd5s(dir); }
    // The top layer's reconstruction of picture f.
    const std::vector<uint8_t>& Reconstruction(uint32_t f) const { return harness->layers[kLayers - 1]->recons[f]; }

    struct Sent
    {
        Bytes payload;
        KemH264PacketInfo info;
    };
    std::vector<Sent> picture; // payloads of the picture just coded
    uint8_t temporalId = 0;
    std::vector<uint32_t> idrPictures;
    std::vector<uint8_t> levels; // temporal level of every picture coded
    std::atomic<bool> intraPending{false};
    uint32_t skipTl0At = UINT32_MAX; // this picture's TL0PICIDX jumps by 2 without a loss

private:
    static void Set(KemDataBuffer* b, const Bytes& bytes)
    {
        KemDataBufferDestruct(b);
        KemDataBufferConstruct(b, (uint32_t)bytes.size(), KemAllocatorGetDefault());
        KemDataBufferWriteBytes(b, bytes.data(), (uint32_t)bytes.size());
        b->bitPos = 0;
    }
    std::unique_ptr<kemenc::EncStreamHarness> harness;
    KemH264SvcPacketizer packetizer;
    KemH264PacketizerLayer layers[KemH264PacketizerMaxLayers];
    std::vector<Bytes> sps, pps;
    std::vector<uint8_t> source;
    uint8_t tl0PicIdx = 0;
    uint16_t idrPicId = 0;
};

// The dependency identifier and temporal level a payload's PACSI gives (255 without one).
std::pair<int, int> LayerOf(const Bytes& payload)
{
    if (payload.size() < 7 || (payload[0] & 0x1F) != 24 || (payload[3] & 0x1F) != 30)
        return {255, 255};
    return {(payload[5] >> 4) & 7, payload[6] >> 5};
}
} // namespace

TEST(KemH264SvcDecoderPlugInLoop, NacksOnlyWhatMattersAndEveryLayerRecovers)
{
    if (!kem_rtp_test::HaveTool("ffmpeg"))
        GTEST_SKIP() << "ffmpeg not installed";
    const uint32_t frames = kemenc::LongTests() ? 60 : 20;
    kemenc::TempDir dir;
    ASSERT_FALSE(dir.path.empty());
    SvcSender sender;
    ASSERT_TRUE(sender.Open(dir.path, frames));
    sender.skipTl0At = 14;
    PlugInFixture f("H264-SVC", true);
    ASSERT_NE(nullptr, f.plugIn);

    // NACKs and intra requests as the receiver would send them, read by the sender.
    std::mutex m;
    std::vector<uint16_t> nacks; // not answered yet
    std::set<uint16_t> asked;
    struct Context
    {
        std::mutex* m;
        std::vector<uint16_t>* nacks;
        std::set<uint16_t>* asked;
        SvcSender* sender;
    } context{&m, &nacks, &asked, &sender};
    KemH264SvcDecoderPlugInSetObserver(
        f.plugIn,
        [](void* c, const KemH264SvcDecoderPlugInCallInfo* info) {
            auto* ctx = static_cast<Context*>(c);
            if (info->call == KemH264SvcDecoderPlugInCallNack)
            {
                std::lock_guard<std::mutex> g(*ctx->m);
                ctx->nacks->push_back(info->seq);
                ctx->asked->insert(info->seq);
            }
            if (info->call == KemH264SvcDecoderPlugInCallIntra)
                ctx->sender->intraPending = true;
        },
        &context);

    RelayLink link(f, 0, 6);
    ASSERT_TRUE(link.started());
    std::map<uint16_t, std::string> cache; // every packet sent, by sequence number
    std::set<uint16_t> lostLevel2, lostLevel0;
    uint16_t seq = 4000;
    uint32_t intraRequests = 0;
    const auto answer = [&] {
        std::vector<uint16_t> asked;
        {
            std::lock_guard<std::mutex> g(m);
            asked.swap(nacks);
        }
        for (uint16_t s : asked)
            if (cache.count(s))
                link.Send(cache[s]);
    };
    for (uint32_t p = 0; p < frames; ++p)
    {
        // Intra requests the decoder made itself reach the sender as well.
        const uint32_t requests = f.IntraRequests();
        if (requests != intraRequests)
            sender.intraPending = true, intraRequests = requests;
        ASSERT_TRUE(sender.Encode(p)) << "picture " << p;
        for (size_t i = 0; i < sender.picture.size(); ++i)
        {
            const Bytes& payload = sender.picture[i].payload;
            const auto layer = LayerOf(payload);
            const std::string d = RtpDatagramBytes(seq, 3000 * p, payload);
            cache[seq] = d;
            // Losses on the first way out: the first base packet of picture 5 (level 2) and 8
            // (level 0), the first enhancement packet of picture 10 (level 0).
            const bool first = i == 0 || LayerOf(sender.picture[i - 1].payload).first != layer.first;
            bool lose = false;
            if (first && layer.first == 0 && p == 5 && sender.temporalId == 2)
                lostLevel2.insert(seq), lose = true;
            if (first && ((layer.first == 0 && p == 8) || (layer.first == 1 && p == 10)) && sender.temporalId == 0)
                lostLevel0.insert(seq), lose = true;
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
    ASSERT_EQ(1u, lostLevel2.size()) << "picture 5 is not at level 2";
    ASSERT_EQ(2u, lostLevel0.size()) << "pictures 8 and 10 are not at level 0";

    // Only what matters was asked for.
    EXPECT_EQ(0u, asked.count(*lostLevel2.begin())) << ::testing::PrintToString(asked);
    for (uint16_t s : lostLevel0)
        EXPECT_EQ(1u, asked.count(s)) << s;

    // The base layer of what was sent, as a decoder of plain H.264 sees it, is the encoder's.
    std::vector<uint8_t> base;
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
    EXPECT_EQ(kemenc::FrameMd5s("-threads 1 -f h264 -i " + dir.path + "/base.264 -pix_fmt yuv420p"),
              sender.BaseReconstructionMd5s(dir.path));

    // The inconsistency brought an intra request and the sender's next picture is an IDR one.
    EXPECT_GE(f.IntraRequests(), 1u);
    uint32_t idr = frames;
    for (uint32_t p : sender.idrPictures)
        if (p >= 14 && p < idr)
            idr = p;
    EXPECT_LE(idr, 16u) << ::testing::PrintToString(sender.idrPictures);

    // Pictures come out once each and equal the encoder's reconstruction of the top layer, except
    // a picture shown concealed and the level-2 picture that follows it; every level-0 picture
    // comes out, before the TL0PICIDX jump and from the IDR picture on (level-2 pictures caught in
    // the reordering may be skipped).
    std::set<uint32_t> delivered;
    bool concealedTl0 = false; // the latest level-0 picture was shown concealed
    for (const auto& d : f.Frames())
    {
        const uint32_t p = d.timestamp / 3000;
        ASSERT_LT(p, frames);
        EXPECT_TRUE(delivered.insert(p).second) << "picture " << p << " delivered twice";
        const bool concealed = d.layers.concealed || d.layers.missing[1];
        if (sender.levels[p] == 0)
            concealedTl0 = concealed;
        if (!concealed && !(concealedTl0 && sender.levels[p] == 2))
        {
            EXPECT_TRUE(d.samples == sender.Reconstruction(p)) << "picture " << p;
        }
    }
    for (uint32_t p = 0; p + 1 < frames; ++p)
    {
        if (sender.levels[p] == 0 && (p < 14 || p >= idr))
        {
            EXPECT_EQ(1u, delivered.count(p)) << "picture " << p;
        }
    }
}
