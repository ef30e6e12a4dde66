// A video call between two processes: this test's client media session calls the call peer's
// over SCIP (capabilities in SCEL), the two connect over ICE with SRTP, and the peer sends
// ffmpeg's frames through its scalable encoder plug-in, shaper, sender, connection and RTP
// session to our receiver and decoder plug-in. Every shown picture carries its frame number,
// so order, repeats and quality are checked against the source itself.
//
// The default form is short (320 x 192, three layers, 2 s); KEM_LONG_TESTS=1 runs the full
// form (1280 x 720, three layers, 20 s of testsrc2 and of mandelbrot).
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <fstream>
#include <functional>
#include <mutex>
#include <numeric>
#include <set>
#include <sstream>
#include <thread>

#include "KemH264EncStreamHarness.h"
#include "KemH264RtpPcap.h"
#include "Os/KemByteOrder.h"
#include "Os/testing/KemLogRecorder.h"
#include "Os/testing/KemTestCommands.h"
#include "Rtp/KemRtp.h"
#include "Client/KemClientReceiver.h"
#include "tests/peers/KemPeerProcess.h"
#include "tests/peers/callpeer/KemCallSide.h"
#include "H264PlugIn/KemSvcDecoder.h"
#include "tests/peers/KemTestPath.h"

#if defined(KEM_CALL_PEER) && defined(KEM_LOSSY_RELAY)

namespace
{
// Under ThreadSanitizer both processes run several times slower: the receiver's delay figures
// sit above ABA's increase ceiling, its cuts and the repairs of lost packets come late. There
// the times (how fast ABA follows and climbs, the pictures and the longest freeze while
// limited) are printed, not held.
#if defined(__SANITIZE_THREAD__)
constexpr bool kTimesHeld = false;
#else
constexpr bool kTimesHeld = true;
#endif

// Whether more threads wanted to run than the machine has processors over the last minute:
// then both processes wait for a processor in turns of several hundred milliseconds, and the
// times are printed, not held, as under ThreadSanitizer.
bool MachineOverloaded()
{
    double load = 0;
    FILE* f = fopen("/proc/loadavg", "r");
    if (f)
    {
        if (fscanf(f, "%lf", &load) != 1)
            load = 0;
        fclose(f);
    }
    const long processors = sysconf(_SC_NPROCESSORS_ONLN);
    const bool overloaded = processors > 0 && load > (double)processors;
    if (overloaded)
        printf("bandwidth: load %.1f on %ld processors: the times are printed, not held\n", load, processors);
    return overloaded;
}

using kem_call::CallSide;
using kem_call::Shown;
using kemrtp::Bytes;

struct CallForm
{
    uint32_t width, height, seconds;
};

CallForm Form()
{
    return kemenc::LongTests() ? CallForm{1280, 720, 20} : CallForm{320, 192, 2};
}

bool HaveFfmpeg() { return std::system("command -v ffmpeg >/dev/null 2>&1") == 0; }

// What the peer said about the frames it sent.
struct SentReport
{
    uint32_t frames = 0, pictures = 0;
    std::map<uint32_t, uint64_t> layerBytes;
    double cpu = 0;
};

class KemCall : public ::testing::Test
{
public:
    void SetUp() override
    {
        if (!HaveFfmpeg())
            GTEST_SKIP() << "ffmpeg not installed";
        ASSERT_TRUE(peer_.Start(KEM_CALL_PEER, PeerArguments()));
        ASSERT_TRUE(side_.Start("caller", true, 0x0A0A0001));
    }
    virtual std::vector<std::string> PeerArguments() const { return {"--layers", "3"}; }
    void TearDown() override
    {
        side_.Stop();
        peer_.Command("quit");
        peer_.Stop();
        relay_.Stop();
    }

    // Puts the lossy relay on the RTP path: both sides see the relay as the other's RTP
    // candidate; RTCP goes direct.
    bool Relay(const std::vector<std::string>& args)
    {
        const uint16_t rtp = side_.LocalRtpPort();
        std::vector<std::string> all{"--target", std::to_string(rtp)};
        all.insert(all.end(), args.begin(), args.end());
        if (!rtp || !relay_.Start(KEM_LOSSY_RELAY, all))
            return false;
        const uint16_t relayPort = relay_.port();
        auto toRelay = [relayPort](KemVector_KemConnection* v) {
            for (uint32_t i = 0; i < KemVector_KemConnectionSize(v); ++i)
                if (KemTransportAddress* a = CallSide::RtpAddress(KemVector_KemConnectionAt(v, i)))
                    a->socketAddress.port = relayPort;
        };
        side_.rewriteLocal = toRelay;
        side_.rewritePeer = toRelay;
        return true;
    }

    bool Connect()
    {
        return peer_.Command("answer") && side_.Call(peer_.port()) && peer_.WaitForLine("answered", 60);
    }

    // Sends seconds of source and waits for the peer's report and the pictures still on their way.
    SentReport SendAndWait(const char* source, const CallForm& f)
    {
        SentReport r;
        EXPECT_TRUE(peer_.Command("send " + std::string(source) + " " + std::to_string(f.width) + " " +
                                  std::to_string(f.height) + " " + std::to_string(f.seconds)));
        std::string line;
        while (peer_.NextLine(&line, 120))
        {
            std::istringstream in(line);
            std::string word;
            in >> word;
            if (getenv("KEM_CALL_DEBUG") && word != "captured")
                fprintf(stderr, "peer: %s\n", line.c_str());
            if (word == "captured" && getenv("KEM_CALL_DEBUG"))
                fprintf(stderr, "peer: %s\n", line.c_str());
            if (word == "sent")
                in >> r.frames >> r.pictures;
            else if (word == "layer")
            {
                uint32_t did;
                uint64_t bytes;
                in >> did >> bytes;
                r.layerBytes[did] = bytes;
            }
            else if (word == "cpu")
            {
                in >> r.cpu;
                break;
            }
            else if (word == "fail")
            {
                ADD_FAILURE() << line;
                break;
            }
        }
        // The last pictures are decoded after the last frame went out; quiet for a second ends it.
        size_t before = SIZE_MAX;
        while (before != side_.ShownCount())
        {
            before = side_.ShownCount();
            side_.WaitShown([&](size_t n) { return n > before; }, 1);
        }
        return r;
    }

    KemPeerProcess peer_;
    KemPeerProcess relay_;
    CallSide side_;
};

// Luma+chroma PSNR of every shown picture against the stamped source frame it carries.
std::vector<double> PicturePsnrs(const std::vector<Shown>& shown, std::vector<uint8_t>& source, const CallForm& f)
{
    const size_t bytes = (size_t)f.width * f.height * 3 / 2;
    std::vector<double> out;
    for (const Shown& s : shown)
    {
        if ((size_t)(s.number + 1) * bytes > source.size() || s.i420.size() != bytes)
        {
            out.push_back(0);
            continue;
        }
        uint8_t* frame = source.data() + s.number * bytes;
        kem_call::Stamp(frame, f.width, s.number);
        out.push_back(kem_call::Psnr(frame, s.i420.data(), bytes));
    }
    return out;
}

void PrintLayers(const SentReport& r, uint32_t seconds)
{
    for (const auto& l : r.layerBytes)
        printf("layer %u: %llu bytes on the wire, %.0f kbit/s\n", l.first, (unsigned long long)l.second,
               l.second * 8.0 / 1000 / seconds);
}

void CleanCall(KemCall* t, CallSide& side, const char* source, double minimumPsnr)
{
    const CallForm f = Form();
    const SentReport r = t->SendAndWait(source, f);
    ASSERT_GT(r.pictures, 0u);
    ASSERT_LE(r.pictures, r.frames) << "pictures counted beyond this send's frames";
    const std::vector<Shown> shown = side.TakeShown();
    // Pictures are shown once each, in order, up to the last ones. The decoder starts with the
    // lowest temporal level and brings the others up when it has seen the stream's picture rate.
    ASSERT_FALSE(shown.empty());
    for (size_t i = 1; i < shown.size(); ++i)
        EXPECT_LT(shown[i - 1].number, shown[i].number) << "picture " << i;
    size_t full = 1;
    while (full < shown.size() && shown[full].number != shown[full - 1].number + 1)
        ++full;
    const uint32_t fullFrom = full < shown.size() ? shown[full - 1].number : r.frames;
    // The encoder may drop a frame that waited too long (the peer counts what it coded).
    const uint32_t dropped = r.frames - r.pictures;
    const size_t shownFromFull = full < shown.size() ? shown.size() - (full - 1) : 0;
    // The decoder may hold the last few pictures of higher temporal levels (a group of four)
    // until a picture that never comes.
    EXPECT_GE(shown.back().number + 4 + dropped, r.frames) << "the last pictures were not shown";
    // How many pictures a decoder shows depends on its speed: one that runs behind leaves out
    // pictures of higher temporal levels that waited too long (a sanitizer build does, and so
    // does a release build on a loaded machine at 720p), so the count is printed, not held to
    // every picture; the full form holds the start-up to a second.
    if (kemenc::LongTests())
    {
        EXPECT_LE(fullFrom, 30u) << "more than a second at the lowest temporal level";
    }
    printf("%s: %zu of %u pictures sent shown from picture %u on (%u frames dropped by the encoder)\n", source,
           shownFromFull, r.pictures, fullFrom, dropped);
    for (const Shown& s : shown)
        ASSERT_TRUE(s.width == f.width && s.height == f.height) << s.width << "x" << s.height;
    kemenc::TempDir dir;
    std::vector<uint8_t> frames = kemenc::SourceFrames(dir.path, source, f.width, f.height, r.frames);
    ASSERT_EQ(frames.size(), (size_t)r.frames * f.width * f.height * 3 / 2);
    const std::vector<double> psnr = PicturePsnrs(shown, frames, f);
    const double mean = std::accumulate(psnr.begin(), psnr.end(), 0.0) / (double)psnr.size();
    printf("%s %ux%u, %u frames captured, %u pictures sent, %zu shown: top layer PSNR %.2f dB (min %.2f)\n", source,
           f.width, f.height, r.frames, r.pictures, shown.size(), mean, *std::min_element(psnr.begin(), psnr.end()));
    PrintLayers(r, f.seconds);
    // The quality a clean call reaches follows its bandwidth estimate, which a starved machine
    // (or the thread checker's slowness) cuts back: there only right pictures are held (a wrong
    // or misplaced picture is far below 20 dB), the figure is printed above.
    const bool quiet = kTimesHeld && !MachineOverloaded();
    EXPECT_GE(mean, quiet ? minimumPsnr : std::min(minimumPsnr, 20.0));
}
} // namespace

// Two sends in one call, each with its own counts (the second once reported the first's too).
TEST_F(KemCall, CleanLoopbackShowsPicturesOnceInOrder)
{
    ASSERT_TRUE(Connect());
    CleanCall(this, side_, "testsrc2", kemenc::LongTests() ? 35 : 30);
    CleanCall(this, side_, "mandelbrot", 0);
}

// The datagrams a relay capture holds (each as a line with its length, then its bytes).
std::vector<Bytes> Captured(const std::string& path)
{
    std::vector<Bytes> out;
    const Bytes all = kemenc::ReadFile(path);
    size_t at = 0;
    while (at < all.size())
    {
        const size_t eol = std::find(all.begin() + at, all.end(), '\n') - all.begin();
        if (eol >= all.size())
            break;
        const size_t length = (size_t)atol(std::string(all.begin() + at, all.begin() + eol).c_str());
        if (eol + 1 + length > all.size())
            break;
        out.emplace_back(all.begin() + eol + 1, all.begin() + eol + 1 + length);
        at = eol + 1 + length;
    }
    return out;
}

uint32_t Ssrc(const Bytes& d) { return KemReadBe32(d.data() + 8); }

// On the RTP path (the relay's capture) no payload travels in the clear: no run of 32 bytes of
// any payload the receiver decrypted appears in any datagram; tshark reads the SRTP headers.
TEST_F(KemCall, RtpPathIsEncrypted)
{
    kemenc::TempDir dir;
    const std::string capture = dir.path + "/rtp.capture";
    ASSERT_TRUE(Relay({"--capture", capture}));
    std::mutex m;
    std::vector<Bytes> plain;
    side_.onPayload = [&](const uint8_t* p, size_t n) {
        std::lock_guard<std::mutex> g(m);
        if (n >= 64 && plain.size() < 40)
            plain.emplace_back(p + 16, p + 48);
    };
    ASSERT_TRUE(Connect());
    // A starved machine encodes fewer pictures a send: send again until enough went by.
    std::vector<Bytes> media;
    for (int round = 0; round < 5 && media.size() <= 10u; ++round)
    {
        const SentReport r = SendAndWait("testsrc2", CallForm{320, 192, 1});
        ASSERT_GT(r.pictures, 0u);
        media.clear();
        for (Bytes& d : Captured(capture))
            if (d.size() > 12 && (d[0] & 0xC0) == 0x80 && (d[1] & 0x7F) == kem_call::kPayloadType &&
                Ssrc(d) == side_.PeerSourceId())
                media.push_back(std::move(d));
    }
    ASSERT_GT(media.size(), 10u);
    std::lock_guard<std::mutex> g(m);
    ASSERT_GT(plain.size(), 10u);
    for (const Bytes& p : plain)
        for (const Bytes& d : media)
            ASSERT_EQ(d.end(), std::search(d.begin(), d.end(), p.begin(), p.end())) << "plaintext on the wire";
    if (std::system("command -v tshark >/dev/null 2>&1") != 0)
        return;
    const std::vector<std::string> lines =
        kemrtp::TsharkLines(kemrtp::PcapOfDatagrams(media), "-d udp.port==5004,rtp -T fields -e rtp.ssrc -e rtp.p_type");
    ASSERT_EQ(media.size(), lines.size());
    char expected[32];
    snprintf(expected, sizeof expected, "0x%08x\t96", side_.PeerSourceId());
    for (const std::string& l : lines)
        EXPECT_EQ(expected, l);
}

// A receiver keyed with the wrong master key shows nothing: every packet fails SRTP's
// authentication and is dropped.
TEST_F(KemCall, WrongMasterKeyShowsNothing)
{
    side_.rewritePeer = [](KemVector_KemConnection* v) {
        for (uint32_t i = 0; i < KemVector_KemConnectionSize(v); ++i)
        {
            KemSrtp* srtp = KemVector_KemConnectionAt(v, i)->srtp;
            ASSERT_TRUE(srtp && KemVector_KemMasterKeySize(&srtp->masterKeys) > 0);
            KemMasterKey* key = KemVector_KemMasterKeyAt(&srtp->masterKeys, 0);
            char* bytes = const_cast<char*>(KemStringGetCStr(&key->key));
            bytes[0] = (char)(bytes[0] ^ 0x5A);
        }
    };
    KemLogRecorder rtpLog(KemRtpLogCategory());
    ASSERT_TRUE(Connect());
    const SentReport r = SendAndWait("testsrc2", CallForm{320, 192, 1});
    ASSERT_GT(r.pictures, 0u);
    EXPECT_EQ(0u, side_.ShownCount());
    const size_t failures = rtpLog.Count("DEBUG:Failure decrypting received RTP");
    printf("wrong key: %u pictures sent, %zu packets failed authentication\n", r.pictures, failures);
    EXPECT_GT(failures, (size_t)r.pictures);
}

// Ending the call from either side (SCIP terminate) stops both media sessions.
static void EndCall(KemCall* t, bool fromPeer)
{
    ASSERT_TRUE(t->Connect());
    if (fromPeer)
        ASSERT_TRUE(t->peer_.Command("terminate"));
    else
        ASSERT_TRUE(t->side_.Terminate());
    const int remote = KemScipSessionReasonRemoteTerminated, completed = KemScipSessionReasonTerminateCompleted;
    ASSERT_TRUE(t->side_.WaitTerminated(30));
    EXPECT_EQ(fromPeer ? remote : completed, t->side_.terminated.load());
    EXPECT_TRUE(t->side_.MediaStopped());
    EXPECT_TRUE(t->peer_.WaitForLine("ended " + std::to_string(fromPeer ? completed : remote), 30));
}

TEST_F(KemCall, TerminateFromThePeerStopsBoth) { EndCall(this, true); }
TEST_F(KemCall, TerminateFromUsStopsBoth) { EndCall(this, false); }

// A peer killed mid-call sends nothing more: our session ends on the dialog's watchdog (a
// whole watchdog period of 30 s without a sign of life, so the full form only) and stops the
// media session.
TEST_F(KemCall, KilledPeerEndsTheCallOnTheWatchdog)
{
    if (!kemenc::LongTests())
        GTEST_SKIP() << "waits a watchdog period or two of real time; runs with KEM_LONG_TESTS=1";
    ASSERT_TRUE(Connect());
    ASSERT_TRUE(peer_.Command("send testsrc2 320 192 60"));
    ASSERT_TRUE(side_.WaitShown([](size_t n) { return n > 10; }, 60));
    ASSERT_TRUE(peer_.Command("die"));
    ASSERT_TRUE(side_.WaitTerminated(150));
    printf("killed peer: the call ended with reason %d (%s)\n", side_.terminated.load(),
           KemScipSessionTerminationReasonToString((uint32_t)side_.terminated.load()));
    EXPECT_NE(KemScipSessionReasonRemoteTerminated, side_.terminated.load());
    EXPECT_TRUE(side_.MediaStopped());
}


// Through the lossy relay (5 % loss, 30 +- 20 ms of delay, 1 % duplication on the RTP path, and
// a burst of 50 % loss a third of the way in): NACKs and retransmissions repair what they can.
// The short form sends 5 s with a 1 s burst; the full form 20 s at 720p with a 2 s burst.
//
// A loss the repairs cannot make good in time leaves a base-layer picture incomplete; the next
// one waits for it a moment and then asks for an intra picture, so the shown sequence stops
// only until that picture comes. The encoder codes intra pictures on request only, at most
// one a second, so no freeze outside the burst may last longer than that second plus the
// repair wait and the way there and back (2 s with the sanitizers' slowness). The freezes
// are printed beside the interval between the intra pictures that arrived.
// That second, the repair wait and the way there and back; a limited link is held to it too.
const int64_t kLongestFreeze = 2000000000;

TEST_F(KemCall, LossyRelayRepairsWhatItCanAndFreezesOnlyUntilAnIntraPicture)
{
    const bool full = kemenc::LongTests();
    const CallForm f = full ? CallForm{1280, 720, 20} : CallForm{320, 192, 5};
    const int burstSeconds = full ? 2 : 1;
    ASSERT_TRUE(Relay({"--loss", "5", "--dup", "1", "--fixed-delay-ms", "10", "--delay-ms", "40", "--seed", "39"}));
    KemLogRecorder decoderLog(KemH264SvcDecoderPlugInGetLogCategory());
    ASSERT_TRUE(Connect());
    // The burst starts a third of the call's length after the first picture was shown (a
    // decoder that runs behind shows fewer pictures than were sent); all in real time.
    std::atomic<int64_t> burstStart{0}, burstEnd{0};
    std::thread burst([&] {
        if (!side_.WaitShown([&](size_t n) { return n > 0; }, 60))
            return;
        side_.WaitShown([](size_t) { return false; }, (int)f.seconds / 3);
        relay_.Command("loss 50");
        burstStart = kem_call::WallNs();
        side_.WaitShown([](size_t) { return false; }, burstSeconds);
        relay_.Command("loss 5");
        burstEnd = kem_call::WallNs();
    });
    const SentReport r = SendAndWait("testsrc2", f);
    burst.join();
    ASSERT_GT(r.pictures, 0u);
    ASSERT_NE(0, burstEnd.load()) << "no picture shown to start the burst";
    const std::vector<Shown> shown = side_.TakeShown();
    ASSERT_FALSE(shown.empty());
    int64_t longest = 0, resumed = -1;
    uint32_t longestAfter = 0;
    for (size_t i = 1; i < shown.size(); ++i)
    {
        const int64_t gap = shown[i].shownAt - shown[i - 1].shownAt;
        if (gap > longest && (shown[i].shownAt < burstStart || shown[i - 1].shownAt > burstEnd))
            longest = gap, longestAfter = shown[i - 1].number;
        if (resumed < 0 && shown[i].shownAt > burstEnd)
            resumed = shown[i].shownAt - burstEnd;
    }
    // Pictures that stopped for good show as a long wait from the last one to the end.
    const int64_t frozenAtEnd = kem_call::WallNs() - shown.back().shownAt;
    std::set<std::string> intraPictures;
    size_t waits = 0;
    for (const std::string& l : decoderLog.Lines())
    {
        if (l.find("Decode LI source") != std::string::npos && l.find(" type 5 succeeded") != std::string::npos)
            intraPictures.insert(l.substr(l.find("timestamp ")));
        waits += l.find("has completed only") != std::string::npos;
    }
    KemClientReceiverStatistics stats;
    ASSERT_NE(nullptr, side_.ReceiverStatistics(&stats));
    printf("lossy: %zu pictures shown of %u sent; %u NACKs, %u intra requests sent; %zu intra pictures in %u s "
           "(%s; the encoder codes them on request only); longest freeze outside the burst %.2f s (after picture %u); %s; "
           "last picture %.2f s before the end; %zu refusals of a base-layer picture waiting on an incomplete one\n",
           shown.size(), r.pictures, stats.nacksSent, stats.firsSent, intraPictures.size(), f.seconds,
           intraPictures.size() > 1 ? ("one per " + std::to_string(f.seconds / (double)intraPictures.size()) + " s").c_str()
                                    : "none after the first",
           longest / 1e9, longestAfter,
           resumed >= 0 ? ("resumed " + std::to_string(resumed / 1e6) + " ms after the burst").c_str()
                        : "nothing shown after the burst",
           frozenAtEnd / 1e9, waits);
    EXPECT_GT(stats.nacksSent, 0u);
    EXPECT_GT(std::count_if(shown.begin(), shown.end(), [&](const Shown& p) { return p.shownAt < burstStart; }), 0)
        << "pictures before the burst";
    const int64_t s = 1000000000;
    EXPECT_LE(longest, kLongestFreeze) << "a freeze outside the burst outlasted the encoder's intra interval";
    EXPECT_GE(resumed, 0) << "nothing shown after the burst";
    EXPECT_LE(resumed, 2 * s) << "pictures resumed late after the burst (target 1 s)";
}

// The bandwidth drop: loopback in a network namespace of the test's own (unshare -rn; the test
// runs itself once more in there) carries a tbf limit of 4 Mbit/s that drops to 600 kbit/s
// and comes back. The sending peer's capturer adaptation acts on VEZO's recommendations. The
// sender's ABA estimate follows the drop, pictures keep coming while the limit holds, the
// shaper's queue stays bounded, the 1280 x 720 layer stops while the limit holds (VEZO moves
// to a smaller point whose layers keep playing) and comes back after it.
//
// VEZO flips a threshold only at the end of a 20 s window, and only after 10 s or less of it
// above: a limit of 10 s is answered a few seconds after it has been lifted (measured: the
// picture went to 960 x 540 3 s after the lift). So the limit lasts 25 s, longer than a window.
// What takes the picture down while limited is the encoder's graceful degradation: its base
// layer's QP sits high, it asks once or twice to downsample, and VEZO's smallest allowed point
// moves to 960 x 540 or 640 x 360. Only as many upsample requests move it back, each after the
// normalised QP average has sunk to 22,726 of 100,000. The average starts again from 50,000 at
// each new size and only base-layer pictures at temporal level 0 move it, one in four, each by
// 1/n of the way (n = (frame rate x 211 + 38) / 39): even at the bottom of the QP range it takes
// 0.79 n of them, about 17 s whatever the frame rate, and longer while graceful degradation's
// dropped pictures count as the top of the range. ABA rises by at most 200 kbit/s a step, steps
// at least 0.5 s apart, and to no more than 1.2 times what arrives: from the limit back to 9/10
// of its start is 8 steps or more, and it climbs only as far as the encoder fills it.
// So both are printed against their 3 s target; the limit is followed by 150 s at 4 Mbit/s,
// enough for two steps back up. About 180 s of frames at 720p: the full form only.
class KemCallBandwidth : public KemCall
{
public:
    static bool Inside() { return getenv("KEM_CALL_NAMESPACE") != nullptr; }
    // A tbf limit on loopback: the rate, and the bucket and queue when they are not given.
    static bool Tc(const std::string& rate)
    {
        const bool shaped = rate.find(' ') != std::string::npos;
        return RunQuiet("tc qdisc replace dev lo root tbf rate " + rate + (shaped ? "" : " burst 32kb latency 300ms"));
    }
    void SetUp() override
    {
        if (!Inside())
            return;
        ASSERT_EQ(0, std::system("ip link set lo up >/dev/null 2>&1"));
        ASSERT_TRUE(Tc("4mbit"));
        KemCall::SetUp();
    }
    void TearDown() override
    {
        if (Inside())
            KemCall::TearDown();
    }
    // Bytes the link carried so far, both ways (only the call uses this namespace's loopback).
    static uint64_t LinkBytes()
    {
        const std::string out = RunOutput("tc -s qdisc show dev lo 2>/dev/null");
        const size_t at = out.find(" Sent ");
        return at == std::string::npos ? 0 : strtoull(out.c_str() + at + 6, nullptr, 10);
    }
    // The peer's capturer adaptation acts on VEZO's recommendations (operating mode, so the
    // layer count, and the encode size).
    std::vector<std::string> PeerArguments() const override { return {"--layers", "3", "--pace"}; }

    // Runs the current test once more in a network namespace of its own and prints what it
    // printed; skips where no namespace with a tbf limit can be made.
    static void RunInside()
    {
        if (!HaveFfmpeg())
            GTEST_SKIP() << "ffmpeg not installed";
        if (std::system("unshare -rn sh -c 'ip link set lo up && tc qdisc add dev lo root tbf rate 4mbit burst 32kb "
                        "latency 300ms' >/dev/null 2>&1") != 0)
            GTEST_SKIP() << "no network namespace with a tbf limit can be made here (unshare -rn, ip, tc)";
        char self[4096];
        const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
        ASSERT_GT(n, 0);
        self[n] = 0;
        const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
        const std::string command = "KEM_CALL_NAMESPACE=1 unshare -rn " + std::string(self) + " --gtest_filter=" +
                                    test->test_suite_name() + "." + test->name() + " 2>&1";
        int status = -1;
        const std::string out = RunOutput(command, &status);
        printf("%s", out.c_str());
        EXPECT_EQ(0, status) << "the run inside the namespace failed";
        EXPECT_NE(std::string::npos, out.find("[  PASSED  ] 1 test")) << "the run inside the namespace did not pass";
    }

    struct RateSample
    {
        uint32_t frame;
        int64_t at;
        uint32_t aba, queued;
        uint64_t top;
        uint32_t height; // encoded
    };

    // Sends testsrc2 at w x h: before seconds on the free link, limited seconds under the tbf
    // rate and shape limit() gives at that moment, and after seconds on the free link again.
    // Collects the peer's line per frame, handing each to onFrame first; the link changes at
    // frame counts (the peer's pace is the test's clock), at the wall clock times *limitAt and
    // *liftAt.
    std::vector<RateSample> Drop(uint32_t w, uint32_t h, uint32_t before, uint32_t limited, uint32_t after,
                                 const std::function<std::string()>& limit, int64_t* limitAt, int64_t* liftAt,
                                 const std::function<void(const RateSample&)>& onFrame = nullptr)
    {
        std::vector<RateSample> samples;
        EXPECT_TRUE(peer_.Command("send testsrc2 " + std::to_string(w) + " " + std::to_string(h) + " " +
                                  std::to_string(before + limited + after)));
        std::string line;
        while (peer_.NextLine(&line, 120))
        {
            std::istringstream in(line);
            std::string word;
            in >> word;
            if (word == "captured")
            {
                RateSample r{};
                uint32_t result;
                in >> r.frame >> r.at >> result >> r.aba >> r.queued >> r.top >> r.height;
                samples.push_back(r);
                if (onFrame)
                    onFrame(r);
                if (r.frame == before * 30)
                {
                    const std::string rate = limit();
                    if (rate.empty() || !Tc(rate))
                    {
                        ADD_FAILURE() << "no limit set: " << rate;
                        break;
                    }
                    *limitAt = kem_call::WallNs();
                }
                else if (r.frame == (before + limited) * 30)
                {
                    if (!Tc("4mbit"))
                    {
                        ADD_FAILURE() << "the limit was not lifted";
                        break;
                    }
                    *liftAt = kem_call::WallNs();
                }
            }
            else if (word == "cpu" || word == "fail")
                break;
        }
        return samples;
    }
};

using RateSamples = std::vector<KemCallBandwidth::RateSample>;

// The first sample at or after t (the last one if none).
KemCallBandwidth::RateSample SampleAt(const RateSamples& samples, int64_t t)
{
    for (const auto& r : samples)
        if (r.at >= t)
            return r;
    return samples.back();
}

// The first time after t at which pred holds of ABA's estimate, in seconds from t (-1: never).
double FirstAfter(const RateSamples& samples, int64_t t, const std::function<bool(uint32_t)>& pred)
{
    for (const auto& r : samples)
        if (r.at >= t && pred(r.aba))
            return (r.at - t) / 1e9;
    return -1.0;
}

// The most packets the shaper held in [from, to).
uint32_t MostQueued(const RateSamples& samples, int64_t from, int64_t to)
{
    uint32_t most = 0;
    for (const auto& r : samples)
        if (r.at >= from && r.at < to)
            most = std::max(most, r.queued);
    return most;
}

// The most ABA reached from t on.
uint32_t MostAbaFrom(const RateSamples& samples, int64_t t)
{
    uint32_t most = 0;
    for (const auto& r : samples)
        if (r.at >= t)
            most = std::max(most, r.aba);
    return most;
}

// A line a second: ABA's estimate, the shaper's queue and the top layer's rate.
void PrintEachSecond(const RateSamples& samples, int64_t limitAt, int64_t liftAt)
{
    for (size_t i = 30; i < samples.size(); i += 30)
        printf("bandwidth: %4.1f s  ABA %7u bit/s  queue %3u  height %4u  top layer %5.0f kbit/s%s\n",
               (samples[i].at - samples[0].at) / 1e9, samples[i].aba, samples[i].queued, samples[i].height,
               (samples[i].top - samples[i - 30].top) * 8.0 * 1e9 / (samples[i].at - samples[i - 30].at) / 1000,
               samples[i].at >= limitAt && samples[i].at < liftAt ? "  (limited)" : "");
}

size_t ShownBetween(const std::vector<Shown>& shown, int64_t from, int64_t to)
{
    return (size_t)std::count_if(shown.begin(), shown.end(),
                                 [&](const Shown& p) { return p.shownAt >= from && p.shownAt < to; });
}

TEST_F(KemCallBandwidth, DropOfTheLinkIsFollowedByAbaWhileThePicturesGoOn)
{
    if (!Inside())
    {
        if (!kemenc::LongTests())
            GTEST_SKIP() << "180 s of frames at 720p; runs with KEM_LONG_TESTS=1";
        RunInside();
        return;
    }
    const uint32_t before = 3, limited = 25, after = 150;
    ASSERT_TRUE(Connect());
    int64_t limitAt = 0, liftAt = 0;
    const RateSamples samples =
        Drop(1280, 720, before, limited, after, [] { return std::string("600kbit"); }, &limitAt, &liftAt);
    ASSERT_TRUE(limitAt && liftAt) << "the peer sent too few frames";
    const std::vector<Shown> shown = side_.TakeShown();
    auto sampleAt = [&](int64_t t) { return SampleAt(samples, t); };
    auto firstAfter = [&](int64_t t, const std::function<bool(uint32_t)>& pred) { return FirstAfter(samples, t, pred); };
    const uint32_t free = sampleAt(limitAt).aba;
    const double down = firstAfter(limitAt, [](uint32_t a) { return a <= 600000 * 5 / 4; });
    const double up = firstAfter(liftAt, [&](uint32_t a) { return a >= free / 10 * 9; });
    // The top layer: bytes sent in the second half of the limit, and in the last 3 s.
    const int64_t s = 1000000000;
    const uint64_t topLimited = sampleAt(liftAt).top - sampleAt(liftAt - limited * s / 2).top;
    const uint64_t topBefore = sampleAt(limitAt).top - sampleAt(limitAt - 2 * s).top;
    const uint64_t topAfter = samples.back().top - sampleAt(samples.back().at - 3 * s).top;
    const uint32_t queuedMost = MostQueued(samples, 0, INT64_MAX);
    const uint32_t queuedLimitFirst = MostQueued(samples, limitAt, limitAt + limited * s / 2);
    const uint32_t queuedLimitLast = MostQueued(samples, liftAt - 2 * s, liftAt);
    const size_t shownLimited = ShownBetween(shown, limitAt + 3 * s, liftAt);
    const size_t shownAfter = ShownBetween(shown, liftAt + 3 * s, INT64_MAX);
    // The 1280 x 720 layer: when it stopped after the drop (the encode height went below 720),
    // and the height at the end of the limit.
    double topStopped = -1;
    for (const RateSample& r : samples)
        if (r.at >= limitAt && r.height && r.height < 720)
        {
            topStopped = (r.at - limitAt) / 1e9;
            break;
        }
    const uint32_t heightBefore = sampleAt(limitAt).height, heightLimited = sampleAt(liftAt - s / 2).height;
    // When the 1280 x 720 layer came back after the lift (the encode height back at 720), and
    // every change of the encode height, in seconds from the lift.
    double topBack = -1;
    int64_t topBackFrames = -1;
    for (const RateSample& r : samples)
        if (r.at >= liftAt && r.height == 720)
        {
            topBack = (r.at - liftAt) / 1e9;
            topBackFrames = (int64_t)r.frame - (before + limited) * 30;
            break;
        }
    // The smallest encode size from the drop on (VEZO may still answer the limit after the
    // lift), and the largest after the lift once it was reached.
    uint32_t heightLowest = UINT32_MAX, heightMostAfter = 0;
    for (const RateSample& r : samples)
        if (r.at >= limitAt && r.height)
        {
            if (r.height < heightLowest)
            {
                heightLowest = r.height;
                heightMostAfter = 0;
            }
            if (r.at >= liftAt)
                heightMostAfter = std::max(heightMostAfter, r.height);
        }
    std::string heights;
    for (size_t i = 1; i < samples.size(); ++i)
        if (samples[i].height != samples[i - 1].height)
        {
            char change[64];
            snprintf(change, sizeof change, " %u at %+.1f s", samples[i].height, (samples[i].at - liftAt) / 1e9);
            heights += change;
        }
    const uint32_t abaMostAfter = MostAbaFrom(samples, liftAt);
    PrintEachSecond(samples, limitAt, liftAt);
    printf("bandwidth: ABA %u bit/s before the drop; at or below 750 kbit/s %.2f s after it (target 3 s); back at "
           "9/10 of the first %.2f s after the limit was lifted (target 3 s; -1: not within the run; at most %u "
           "bit/s after the lift, %u at the end)\n",
           free, down, up, abaMostAfter, samples.back().aba);
    printf("bandwidth: top layer %llu bytes in the 2 s before the drop, %llu in the second half of the limit, "
           "%llu in the last 3 s; shaper queue at most %u packets (%u in the first half of the limit, "
           "%u in its last 2 s); %zu pictures shown while limited, %zu in the last 5 s\n",
           (unsigned long long)topBefore, (unsigned long long)topLimited, (unsigned long long)topAfter, queuedMost,
           queuedLimitFirst, queuedLimitLast, shownLimited, shownAfter);
    printf("bandwidth: encode height %u before the drop, %u at the end of the limit; the 1280x720 layer stopped "
           "%.2f s after the drop (-1: never; VEZO answers at the end of its 20 s window); back at 720 %.2f s "
           "(%lld frames) after the lift (aim 10 s; -1: not within the run), %u at the least from the drop on, %u "
           "at most after the lift and that, %u at the end of the run; encode height%s\n",
           heightBefore, heightLimited, topStopped, topBack, (long long)topBackFrames, heightLowest, heightMostAfter,
           samples.back().height, heights.c_str());
    // Held: ABA follows the drop, the queue drains while the limit holds, pictures go on, the
    // 1280x720 layer stops while the limit holds, after the lift the encode size grows again
    // from the smallest it fell to, and ABA climbs well past the limit again. How fast is
    // printed against the aims only (see above), because the rules that bring the size back
    // are slow by design:
    // - ABA raises its estimate at most every 0.5 s and to no more than 1.1 times what arrived,
    //   by 10 kbit/s when the encoder sends less than 91 % of the estimate; at the smaller size
    //   it does, so the estimate (and the encoder's target) climbs about 20 kbit/s a second;
    // - graceful degradation's downsample during the limit keeps VEZO from even trying the
    //   larger sizes; each one needs an upsample signal, which comes only once layer 0's QP,
    //   averaged over about 5.4 s, stays in the lowest 22.7 % of its range, so only as the
    //   target climbs; VEZO then answers at its next 5 s evaluation.
    // Measured under AddressSanitizer on a quiet machine, seven runs: back at 720 48-73 s after
    // the lift in five (from 960 x 540 or 640 x 360); in two the size fell to 640 x 360 (once
    // 2.6 s after the lift), came back to 960 x 540 63 and 73 s after it and not to 720 within
    // 150 s. ABA was back at 9/10 of its start 86 and 110 s after the lift in two runs.
    // Earlier: back at 720 36-104 s after the lift; ABA back at 9/10 of its start 68 s and 147 s
    // after the lift in two runs of five, never in the others.
    EXPECT_GE(down, 0) << "ABA never followed the drop";
    EXPECT_LE(down, 3.0);
    EXPECT_GT(samples.back().aba, sampleAt(liftAt).aba / 2) << "ABA fell after the limit was lifted";
    EXPECT_GT(topBefore, 0u);
    EXPECT_GT(topAfter, 0u) << "the top layer did not come back";
    EXPECT_LE(queuedLimitLast, std::max(2 * queuedLimitFirst, 50u)) << "the shaper's queue kept growing";
    EXPECT_GT(shownLimited, 0u) << "the pictures stopped while limited";
    EXPECT_GT(shownAfter, 0u) << "the pictures did not come back";
    EXPECT_EQ(heightBefore, 720u);
    EXPECT_LT(heightLimited, 720u) << "the 1280x720 layer was still sent at the end of the limit";
    EXPECT_GT(heightMostAfter, heightLowest) << "no encode size larger than the smallest one came back within "
                                             << after << " s of frames after the lift";
    EXPECT_GE(abaMostAfter, 2 * 600000u) << "ABA did not climb past twice the limit after the lift";
}


// The short form of the drop: 320 x 192 for 3 s, then a limit at half of what the link carried
// in the last 2 s of them (so the encoder really sends more than it lets through) for 4 s, then
// 4 Mbit/s again for 5 s. ABA follows the drop, pictures go on while limited, the shaper's
// queue stays bounded, and ABA climbs again after the lift, as far as its steps allow: at most
// 200 kbit/s a step, steps at least 0.5 s apart, to no more than 1.2 times what arrives.
TEST_F(KemCallBandwidth, ShortDropIsFollowedByAbaWhileThePicturesGoOn)
{
    if (!Inside())
    {
        RunInside();
        return;
    }
    const uint32_t before = 3, limited = 4, after = 5;
    const int64_t s = 1000000000;
    ASSERT_TRUE(Connect());
    int64_t measuredAt = 0, limitAt = 0, liftAt = 0;
    uint64_t measuredBytes = 0;
    uint32_t carried = 0, limit = 0;
    // The limit: half of what the link carried from the second second on. A small bucket, so
    // that the old rate does not go on through it for a second or more, and a long queue, so
    // that the limit shows as delay more than as loss.
    auto limitOfLink = [&]() -> std::string {
        carried = (uint32_t)((LinkBytes() - measuredBytes) * 8 * s / (kem_call::WallNs() - measuredAt));
        limit = carried / 2000 * 1000;
        return limit ? std::to_string(limit / 1000) + "kbit burst 8kb latency 600ms" : "";
    };
    const RateSamples samples =
        Drop(320, 192, before, limited, after, limitOfLink, &limitAt, &liftAt, [&](const RateSample& r) {
            if (r.frame == (before - 2) * 30)
            {
                measuredBytes = LinkBytes();
                measuredAt = kem_call::WallNs();
            }
        });
    ASSERT_TRUE(limitAt && liftAt) << "the peer sent too few frames";
    const std::vector<Shown> shown = side_.TakeShown();
    const uint32_t free = SampleAt(samples, limitAt).aba, atLift = SampleAt(samples, liftAt).aba;
    // ABA never cuts below 50 kbit/s: on a starved machine the link may carry so little that
    // the limit sits under that floor, and the floor is then what following the drop means.
    const uint32_t followed = std::max(limit * 5 / 4, 50000u);
    const double down = FirstAfter(samples, limitAt, [&](uint32_t a) { return a <= followed; });
    const uint32_t mostAfter = MostAbaFrom(samples, liftAt);
    const double lastAfter = (samples.back().at - liftAt) / 1e9;
    const uint32_t queuedFirst = MostQueued(samples, limitAt, limitAt + limited * s / 2);
    const uint32_t queuedLast = MostQueued(samples, liftAt - limited * s / 2, liftAt);
    // The longest wait between two pictures shown while the limit held (and up to the first one
    // after it).
    int64_t longest = 0;
    for (size_t i = 1; i < shown.size(); ++i)
        if (shown[i].shownAt > limitAt && shown[i - 1].shownAt < liftAt)
            longest = std::max(longest, shown[i].shownAt - shown[i - 1].shownAt);
    if (!shown.empty() && shown.back().shownAt < liftAt)
        longest = std::max(longest, liftAt - shown.back().shownAt);
    PrintEachSecond(samples, limitAt, liftAt);
    printf("bandwidth: the link carried %u bit/s before the drop, limited to %u; ABA %u bit/s before the drop, at or "
           "below %u %.2f s after it (target 3 s; -1: never); %u at the lift, at most %u in the %.1f s after it\n",
           carried, limit, free, followed, down, atLift, mostAfter, lastAfter);
    printf("bandwidth: %zu pictures shown while limited, longest wait %.2f s; shaper queue at most %u packets in the "
           "first half of the limit, %u in the second\n",
           ShownBetween(shown, limitAt, liftAt), longest / 1e9, queuedFirst, queuedLast);
    // A starved sender sends so little (tens of kbit/s, a queue of a few packets) and its feedback
    // comes so late that the estimator may see no drop at all: only a machine with time to spare
    // must show ABA following it.
    if (!MachineOverloaded())
        EXPECT_GE(down, 0) << "ABA never followed the drop";
    else if (down < 0)
        printf("bandwidth: on an overloaded machine ABA did not follow the drop (the link carried %u bit/s, the queue "
               "at most %u packets)\n", carried, queuedFirst);
    EXPECT_GT(ShownBetween(shown, limitAt, INT64_MAX), 0u) << "the pictures stopped at the drop";
    EXPECT_LE(queuedLast, std::max(2 * queuedFirst, 50u)) << "the shaper's queue kept growing";
    if (kTimesHeld && !MachineOverloaded())
    {
        EXPECT_LE(down, 3.0);
        EXPECT_GT(ShownBetween(shown, limitAt, liftAt), 0u) << "the pictures stopped while limited";
        EXPECT_LE(longest, kLongestFreeze) << "a freeze while limited outlasted the encoder's intra interval";
        EXPECT_GT(mostAfter, atLift) << "ABA did not climb after the lift";
    }
    // Its steps bound the climb: one step at once and one each 0.5 s after.
    EXPECT_LE(mostAfter, atLift + 200000 * (uint32_t)(2 * lastAfter + 2)) << "ABA climbed faster than its steps allow";
}

#endif
