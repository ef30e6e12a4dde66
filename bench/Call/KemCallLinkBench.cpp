// The 720p30 call with three spatial layers (tests/peers/callpeer sends ffmpeg's testsrc2, this
// process receives and shows) through the lossy relay (tests/peers/lossyrelay) on the RTP path,
// beside a reference through the same relay with the same arguments in the same run:
// GStreamer's RTP H.264 sender (openh264enc at the call's 2.5 Mbit/s, an intra picture each
// second, rtph264pay, udpsink) fed the same stamped frames in real time, and ffmpeg's RTP
// receiver (libavcodec's decoder, which conceals what is lost and shows every picture it
// decodes). gst-launch cannot attach a retransmission sender and ffmpeg's receiver waits for
// none, so the reference repairs nothing and adapts to nothing: it shows what the link does to
// a plain RTP stream. Its shown pictures include concealed (damaged) ones, the call's do not.
//
// Rows ("link"):
// 0 limited: 10 s at 4 Mbit/s, 30 s at 600 kbit/s, 20 s at 4 Mbit/s (the relay's queue holds
//   300 ms, a longer wait is a drop). While limited: pictures shown a second, glass-to-glass
//   latency at the 95th percentile (showing time less capture time of the picture's stamped
//   frame number, pictures captured in the limited span), and for the call the time from the
//   drop until the sender's estimate is at most 1.1 times the limit. After the lift: the time
//   until 29 or more pictures were shown in the last second.
// 1 loss: 5 % random loss (seed 41) on the RTP path; 2 the same with 10-50 ms of delay (so
//   packets reorder) and 1 % duplication. Share of the frames sent that were shown, the longest
//   time between two shown pictures, latency at the 95th percentile and, for the call, the share
//   of RTP sequence numbers never received, retransmissions counted (of those from the first to
//   the highest, less those FEC rebuilt). 3 is row 1 with FEC: both sides offer "ulpfec" and the video source sends its
//   FEC packets (the encoder protects the base layer's two lowest temporal levels) under a
//   secondary id; the product itself does not switch FEC on. Beside them the packets the sender's shaper shed (they count as missing too).
// Aims are printed beside as aim_*. Run by hand; KEM_CALL_SECONDS sets the loss rows' length
// (default 30); KEM_CALL_LOG (a log listener configuration) with KEM_CALL_LOG_FILE writes this
// side's selected records to that file. RTCP goes around the relay: the loss and the limit hold for RTP alone.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/peers/KemPeerProcess.h"
#include "tests/peers/callpeer/KemCallLogTap.h"
#include "tests/peers/callpeer/KemCallSide.h"

namespace
{
constexpr uint32_t kW = 1280, kH = 720;
constexpr int64_t kSecond = 1000000000;
constexpr uint32_t kFastKbps = 4000, kSlowKbps = 600;
constexpr int kBeforeSeconds = 10, kLimitSeconds = 30, kAfterSeconds = 20;

// The relay's arguments of a row (the target is added).
std::vector<std::string> RelayArguments(int row)
{
    if (row == 0)
        return {"--rate-kbps", std::to_string(kFastKbps), "--queue-ms", "300"};
    std::vector<std::string> a{"--loss", "5", "--seed", "41"};
    if (row == 2)
        a.insert(a.end(), {"--fixed-delay-ms", "10", "--delay-ms", "40", "--dup", "1"});
    return a;
}

uint32_t RowSeconds(int row)
{
    const char* text = getenv("KEM_CALL_SECONDS");
    return row == 0 ? kBeforeSeconds + kLimitSeconds + kAfterSeconds : text ? (uint32_t)atoi(text) : 30;
}

// A shown picture: its stamped frame number and when it was shown (wall clock, ns).
struct Picture
{
    uint32_t number;
    int64_t at;
};

// The limit's schedule in wall clock (0 while it has not happened).
struct Schedule
{
    std::atomic<int64_t> dropAt{0}, liftAt{0};
    std::thread thread;
    // Drops the relay's rate kBeforeSeconds after now and lifts it kLimitSeconds later.
    void Run(KemPeerProcess* relay)
    {
        thread = std::thread([this, relay] {
            std::this_thread::sleep_for(std::chrono::seconds(kBeforeSeconds));
            relay->Command("rate " + std::to_string(kSlowKbps));
            dropAt = kem_call::WallNs();
            std::this_thread::sleep_for(std::chrono::seconds(kLimitSeconds));
            relay->Command("rate " + std::to_string(kFastKbps));
            liftAt = kem_call::WallNs();
        });
    }
    void Join()
    {
        if (thread.joinable())
            thread.join();
    }
};

double P95(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[(size_t)(0.95 * (double)(v.size() - 1))];
}

// The figures both sides share, from the pictures shown (in showing order) and the capture
// times of the frames sent.
void Figures(benchmark::State& state, const std::string& prefix, int row, std::vector<Picture> shown,
             const std::map<uint32_t, int64_t>& captured, const Schedule& schedule)
{
    std::set<uint32_t> distinct;
    std::vector<Picture> kept;
    for (const Picture& p : shown)
        if (captured.count(p.number) && distinct.insert(p.number).second)
            kept.push_back(p);
    std::vector<double> latencies;
    int64_t longest = 0;
    for (size_t i = 0; i < kept.size(); ++i)
    {
        const int64_t capturedAt = captured.at(kept[i].number);
        const bool inWindow = row != 0 || (capturedAt >= schedule.dropAt && capturedAt < schedule.liftAt);
        if (inWindow)
            latencies.push_back((double)(kept[i].at - capturedAt) / 1e6);
        if (i)
            longest = std::max(longest, kept[i].at - kept[i - 1].at);
    }
    state.counters[prefix + "latency_p95_ms"] = P95(latencies);
    if (row != 0)
    {
        state.counters[prefix + "shown_pct"] = captured.empty() ? 0 : 100.0 * (double)kept.size() / (double)captured.size();
        state.counters[prefix + "freeze_longest_s"] = (double)longest / 1e9;
        return;
    }
    const int64_t drop = schedule.dropAt, lift = schedule.liftAt;
    size_t limited = 0;
    for (const Picture& p : kept)
        limited += p.at >= drop && p.at < lift;
    state.counters[prefix + "fps_limited"] = (double)limited / kLimitSeconds;
    // The first showing time after the lift with 29 or more pictures in the second before it.
    double recovered = -1;
    for (size_t i = 0, first = 0; i < kept.size(); ++i)
    {
        while (kept[first].at <= kept[i].at - kSecond)
            ++first;
        if (kept[i].at >= lift + kSecond && i - first + 1 >= 29)
        {
            recovered = (double)(kept[i].at - lift) / 1e9;
            break;
        }
    }
    state.counters[prefix + "to_30fps_after_lift_s"] = recovered;
}

// ---- The call ----

void OurCall(benchmark::State& state, int row)
{
    const uint32_t seconds = RowSeconds(row);
    // This side's records (the decoder's NACKs and intra requests) when asked for; the peer
    // writes its own with KEM_CALL_PEER_LOG.
    std::unique_ptr<kem_call::LogTap> tap;
    if (getenv("KEM_CALL_LOG") && getenv("KEM_CALL_LOG_FILE"))
        tap.reset(new kem_call::LogTap(getenv("KEM_CALL_LOG"), getenv("KEM_CALL_LOG_FILE")));
    KemPeerProcess peer, relay;
    kem_call::CallSide side;
    const bool fec = row == 3;
    side.fec = fec;
    std::vector<std::string> peerArgs{"--layers", "3"};
    if (fec)
        peerArgs.push_back("--fec");
    if (!peer.Start(KEM_CALL_PEER, peerArgs) || !side.Start("caller", true, 0x0A0A0001))
    {
        state.SkipWithError("the call sides did not start");
        return;
    }
    if (tap)
        tap->Reapply();
    const uint16_t rtp = side.LocalRtpPort();
    std::vector<std::string> args{"--target", std::to_string(rtp)};
    const std::vector<std::string> rowArgs = RelayArguments(row);
    args.insert(args.end(), rowArgs.begin(), rowArgs.end());
    if (!rtp || !relay.Start(KEM_LOSSY_RELAY, args))
    {
        state.SkipWithError("no relay");
        return;
    }
    // Both sides see the relay as the other's RTP candidate.
    const uint16_t relayPort = relay.port();
    const auto toRelay = [relayPort](KemVector_KemConnection* v) {
        for (uint32_t i = 0; i < KemVector_KemConnectionSize(v); ++i)
            if (KemTransportAddress* a = kem_call::CallSide::RtpAddress(KemVector_KemConnectionAt(v, i)))
                a->socketAddress.port = relayPort;
    };
    side.rewriteLocal = toRelay;
    side.rewritePeer = toRelay;
    side.keepPixels = false;
    if (!peer.Command("answer") || !side.Call(peer.port()) || !peer.WaitForLine("answered", 60))
    {
        state.SkipWithError("no call");
        return;
    }
    Schedule schedule;
    peer.Command("send testsrc2 " + std::to_string(kW) + " " + std::to_string(kH) + " " + std::to_string(seconds));
    if (row == 0)
        schedule.Run(&relay);
    std::map<uint32_t, int64_t> captured;
    std::vector<std::pair<int64_t, uint32_t>> estimates; // (wall clock, bit/s)
    std::string line;
    while (peer.NextLine(&line, 120))
    {
        std::istringstream in(line);
        std::string word;
        in >> word;
        if (word == "captured")
        {
            uint32_t n, result, aba;
            int64_t at;
            in >> n >> at >> result >> aba;
            captured[n] = at;
            estimates.emplace_back(at, aba);
        }
        else if (word == "shed")
        {
            uint32_t early = 0, all = 0;
            in >> early >> all;
            state.counters["shed_by_sender"] = all;
        }
        else if (word == "cpu" || word == "fail")
            break;
    }
    schedule.Join();
    size_t before = SIZE_MAX;
    while (before != side.ShownCount())
    {
        before = side.ShownCount();
        side.WaitShown([&](size_t n) { return n > before; }, 1);
    }
    uint64_t distinct = 0, span = 0;
    side.ReceivedSequences(&distinct, &span);
    KemClientReceiverStatistics stats{};
    side.ReceiverStatistics(&stats);
    std::vector<Picture> shown;
    for (const kem_call::Shown& s : side.TakeShown())
        shown.push_back({s.number, s.shownAt});
    Figures(state, "", row, shown, captured, schedule);
    state.counters["nacks_sent"] = stats.nacksSent;
    state.counters["intra_requests_sent"] = stats.firsSent;
    if (fec)
        state.counters["fec_recovered"] = stats.fecRecovered;
    if (row == 0)
    {
        double follow = -1;
        for (const auto& e : estimates)
            if (e.first >= schedule.dropAt && e.second <= kSlowKbps * 1100)
            {
                follow = (double)(e.first - schedule.dropAt) / 1e9;
                break;
            }
        state.counters["estimate_follows_s"] = follow;
    }
    else
    {
        // Packets FEC rebuilt never pass the packet observer: they are repaired, not missing.
        const uint64_t missing = span - distinct > stats.fecRecovered ? span - distinct - stats.fecRecovered : 0;
        state.counters["missing_pct"] = span ? 100.0 * (double)missing / (double)span : 0;
    }
    peer.Command("quit");
    side.Stop();
    peer.Stop();
    relay.Stop();
}

// ---- The reference ----

// A child running a shell command line, its standard input or output a pipe to us.
struct Child
{
    pid_t pid = -1;
    int fd = -1;
    bool Start(const std::string& command, bool writeTo)
    {
        int p[2];
        if (pipe(p) != 0)
            return false;
        pid = fork();
        if (pid == 0)
        {
            dup2(writeTo ? p[0] : p[1], writeTo ? 0 : 1);
            close(p[0]);
            close(p[1]);
            execl("/bin/sh", "sh", "-c", ("exec " + command).c_str(), (char*)nullptr);
            _exit(127);
        }
        close(writeTo ? p[0] : p[1]);
        fd = writeTo ? p[1] : p[0];
        return pid > 0;
    }
    void Stop(bool kill)
    {
        if (fd >= 0)
            close(fd);
        fd = -1;
        if (pid > 0)
        {
            if (kill)
                ::kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
        pid = -1;
    }
};

bool ReadFull(int fd, uint8_t* out, size_t n)
{
    while (n)
    {
        const ssize_t r = read(fd, out, n);
        if (r <= 0)
            return false;
        out += r;
        n -= (size_t)r;
    }
    return true;
}

bool WriteFull(int fd, const uint8_t* data, size_t n)
{
    while (n)
    {
        const ssize_t r = write(fd, data, n);
        if (r <= 0)
            return false;
        data += r;
        n -= (size_t)r;
    }
    return true;
}

// A UDP socket bound on the loopback to port (0: any), its number in *port; -1 when it cannot be.
int BindLoopback(uint16_t* port)
{
    const int s = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(*port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (s >= 0 && bind(s, (sockaddr*)&a, sizeof a) == 0 && getsockname(s, (sockaddr*)&a, &len) == 0)
    {
        *port = ntohs(a.sin_port);
        return s;
    }
    if (s >= 0)
        close(s);
    return -1;
}

// A UDP port on the loopback that was free a moment ago, and the one above it (the reference's
// receiver takes a number, and the next for RTCP).
uint16_t FreeUdpPort()
{
    for (int attempt = 0; attempt < 20; ++attempt)
    {
        uint16_t port = 0;
        const int any = BindLoopback(&port);
        if (any < 0)
            return 0;
        close(any);
        uint16_t next = (uint16_t)(port + 1);
        const int own = port < 65535 ? BindLoopback(&port) : -1, above = own >= 0 ? BindLoopback(&next) : -1;
        if (own >= 0)
            close(own);
        if (above >= 0)
            close(above);
        if (above >= 0)
            return port;
    }
    return 0;
}

void Reference(benchmark::State& state, int row)
{
    const uint32_t seconds = RowSeconds(row);
    const uint16_t port = FreeUdpPort();
    KemPeerProcess relay;
    std::vector<std::string> args{"--target", std::to_string(port)};
    const std::vector<std::string> rowArgs = RelayArguments(row);
    args.insert(args.end(), rowArgs.begin(), rowArgs.end());
    if (!port || !relay.Start(KEM_LOSSY_RELAY, args))
    {
        state.SkipWithError("no relay for the reference");
        return;
    }
    // ffmpeg reads the stream from an SDP description (its RTP demuxer binds port and port + 1).
    const std::string sdp = "/tmp/kem-call-link-" + std::to_string(getpid()) + ".sdp";
    FILE* description = fopen(sdp.c_str(), "w");
    if (!description)
    {
        state.SkipWithError("no SDP file for the reference");
        return;
    }
    fprintf(description,
            "v=0\no=- 0 0 IN IP4 127.0.0.1\ns=reference\nc=IN IP4 127.0.0.1\nt=0 0\nm=video %u RTP/AVP 96\n"
            "a=rtpmap:96 H264/90000\na=fmtp:96 packetization-mode=1\n",
            (unsigned)port);
    fclose(description);
    Child receiver, sender, source;
    const std::string size = std::to_string(kW) + "x" + std::to_string(kH);
    const bool started =
        receiver.Start("ffmpeg -v quiet -nostdin -protocol_whitelist file,udp,rtp -fflags nobuffer -flags low_delay "
                       "-i " + sdp + " -fps_mode passthrough -f rawvideo -pix_fmt yuv420p pipe:1",
                       false) &&
        sender.Start("gst-launch-1.0 -q fdsrc fd=0 blocksize=" + std::to_string(kW * kH * 3 / 2) +
                         " ! rawvideoparse width=" + std::to_string(kW) + " height=" + std::to_string(kH) +
                         " format=i420 framerate=30/1 ! openh264enc bitrate=2500000 gop-size=30 ! "
                         "rtph264pay pt=96 mtu=1200 config-interval=-1 ! udpsink host=127.0.0.1 port=" +
                         std::to_string(relay.port()) + " 2>/dev/null",
                     true) &&
        source.Start("ffmpeg -v error -nostdin -f lavfi -i testsrc2=size=" + size + ":rate=30 -t " +
                         std::to_string(seconds) + " -f rawvideo -pix_fmt yuv420p -",
                     false);
    if (!started)
    {
        state.SkipWithError("the reference did not start");
        return;
    }
    const size_t bytes = (size_t)kW * kH * 3 / 2;
    std::vector<Picture> shown;
    std::thread reading([&] {
        std::vector<uint8_t> frame(bytes);
        while (ReadFull(receiver.fd, frame.data(), bytes))
            shown.push_back({kem_call::ReadStamp(frame.data(), (int32_t)kW), kem_call::WallNs()});
    });
    // Give the pipelines a moment to start: udpsrc must listen before the first packet.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    Schedule schedule;
    if (row == 0)
        schedule.Run(&relay);
    std::map<uint32_t, int64_t> captured;
    std::vector<uint8_t> frame(bytes);
    const auto start = std::chrono::steady_clock::now();
    for (uint32_t n = 0; ReadFull(source.fd, frame.data(), bytes); ++n)
    {
        std::this_thread::sleep_until(start + std::chrono::microseconds((int64_t)n * 1000000 / 30));
        kem_call::Stamp(frame.data(), kW, n);
        captured[n] = kem_call::WallNs();
        if (!WriteFull(sender.fd, frame.data(), bytes))
            break;
    }
    schedule.Join();
    source.Stop(false);
    sender.Stop(false); // end of input ends its pipeline
    std::this_thread::sleep_for(std::chrono::seconds(2));
    receiver.Stop(true); // udpsrc never ends by itself
    reading.join();
    relay.Stop();
    unlink(sdp.c_str());
    Figures(state, "ref_", row, shown, captured, schedule);
}

void Link(benchmark::State& state)
{
    const int row = (int)state.range(0);
    static const char* names[] = {"limited 4M>600k>4M", "loss 5%", "loss 5% jitter 10-50ms dup 1%", "loss 5% FEC"};
    state.SetLabel(names[row]);
    for (auto _ : state)
    {
        OurCall(state, row);
        if (state.error_occurred())
            return;
        Reference(state, row);
    }
    if (row == 0)
    {
        state.counters["aim_fps_limited_min"] = 10;
        state.counters["aim_latency_p95_ms_max"] = 200;
        state.counters["aim_estimate_follows_s_max"] = 2;
    }
    else
    {
        state.counters["aim_shown_pct_min"] = 95;
        state.counters["aim_missing_pct_max"] = 0.5;
    }
}
BENCHMARK(Link)->ArgName("link")->DenseRange(0, 3)->Iterations(1)->Unit(benchmark::kSecond);
} // namespace
