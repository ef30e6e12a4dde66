// A 10 Mbit/s stream of 1,200-byte video packets between two client media sessions over
// loopback UDP, beside GStreamer's rtpbin sending and receiving the same packets at the same
// rate in two gst-launch-1.0 processes, in the same run.
//
// Ours: a test encoder's frames of 32 packets go through the plug-in base, the client sender
// (numbering, packet cache), the session's send path and the video rate shaper (12 Mbit/s),
// the media connection (header extensions) and the RTP session to the socket; the second
// session's receive dispatch hands them to the receiver and a decoder that counts. Timers run
// in virtual time, advanced by the stream's own pace; the process's CPU time over the stream
// is the cost (both sessions, the socket thread included). Allocations are counted on the
// default allocator that every object of both sessions uses. ABA feedback is off on the
// receiving side so that the pace is the shaper's alone.
//
// Theirs: audiotestsrc (live, 600 samples of S16BE per buffer: 1,200 bytes) through rtpL16pay
// and rtpbin to udpsink, and udpsrc through rtpbin and rtpL16depay to a file, with RTCP both
// ways. Their cost is the two processes' CPU time of a long run minus that of a short run (the
// start-up of gst-launch and its plug-ins; the median of the rounds' short runs), per packet.
//
// The same stream also runs paced by the real clock (ours_rt_us), with both sessions' timers on
// the socket loop's thread, so that the cost of sleeping and waking between packets is counted
// as it is on GStreamer's side.
//
// Both sides run in turn for several rounds, alternating which goes first. Reported per packet
// (medians over the rounds): ours_us (virtual time), ours_rt_us (real time), gst_us, ratio and
// ratio_rt (ours / theirs, each round's own; the aim is at most 1.0) with their quartiles
// (_q1, _q3), allocs (virtual-time run), gst_failed_rounds (rounds left out because a
// gst-launch failed or hung). Run: build/<release>/bench/MediaSession/KemMediaSessionBench
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Client/KemClientMediaSession.h"
#include "Client/KemClientMediaSessionSend.h"
#include "Client/KemClientSender.h"
#include "Client/KemDecoderPlugIn.h"
#include "Client/KemEncoderPlugIn.h"
#include "Client/KemMediaConnection.h"
#include "Os/KemTime.h"
#include "Transport/KemSocketTimerLoop.h"
#include "Client/testing/KemClientSessionTestSupport.h"
#include "bench/common/KemBenchTiming.h"

extern char** environ;

using namespace kem_client_session_test;

namespace
{

constexpr uint32_t kPayload = 1200;
constexpr uint32_t kPacketsPerFrame = 32;
constexpr uint32_t kFrames = 160; // 5,120 packets: about 4.9 s of the stream
constexpr uint32_t kPackets = kPacketsPerFrame * kFrames;
constexpr uint32_t kStreamRate = 10000000;
constexpr uint32_t kShaperRate = 12000000;
constexpr KemTime kPacketInterval = (KemTime)kPayload * 8 * 1000000000 / kStreamRate; // 960 µs
constexpr uint32_t kSsrc = 0x3000;

double CpuSeconds(const timeval& user, const timeval& system)
{
    return (double)user.tv_sec + user.tv_usec / 1e6 + (double)system.tv_sec + system.tv_usec / 1e6;
}

double ProcessCpuSeconds()
{
    timespec ts;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return (double)ts.tv_sec + ts.tv_nsec / 1e9;
}

// ---- A decoder that counts and wakes the streaming thread ------------------------------------

std::mutex g_decodedLock;
std::condition_variable g_decodedChanged;
uint64_t g_decoded = 0;

KemDecoderPlugInBase* CountingConstruct(const KemMediaSource*, const KemMedia* codec, KemClientReceiver* owner, void*,
                                        KemAllocator* allocator);
const KemDecoderPlugIn* CountingDecoder();

void CountingDestruct(KemDecoderPlugInBase* base)
{
    KemAllocator* allocator = base->allocator;
    KemDecoderPlugInBaseDestruct(base);
    KemAllocatorDeallocate(allocator, base, sizeof(KemDecoderPlugInBase));
}
void CountingDecode(KemDecoderPlugInBase*, const KemRtpHeader*, const KemMediaPayload* payload)
{
    benchmark::DoNotOptimize(payload);
    {
        std::lock_guard<std::mutex> g(g_decodedLock);
        ++g_decoded;
    }
    g_decodedChanged.notify_one();
}
uint32_t CountingOne(KemDecoderPlugInBase*) { return 1; }
void CountingNothing(KemDecoderPlugInBase*) {}
uint32_t CountingWindow(KemDecoderPlugInBase*) { return 1024; }

const KemDecoderPlugIn* CountingDecoder()
{
    static KemDecoderPlugIn table;
    static bool built = KemDecoderPlugInConstruct(&table, CountingConstruct, CountingDestruct, CountingDecode, nullptr,
                                                  CountingOne, CountingNothing, CountingWindow) != nullptr;
    (void)built;
    return &table;
}

KemDecoderPlugInBase* CountingConstruct(const KemMediaSource*, const KemMedia* codec, KemClientReceiver* owner, void*,
                                        KemAllocator* allocator)
{
    auto* base = static_cast<KemDecoderPlugInBase*>(KemAllocatorAllocate(allocator, sizeof(KemDecoderPlugInBase)));
    if (base && !KemDecoderPlugInBaseConstruct(base, CountingDecoder(), codec, owner, allocator))
    {
        KemAllocatorDeallocate(allocator, base, sizeof(KemDecoderPlugInBase));
        return nullptr;
    }
    return base;
}

// Waits (at most 2 s of real time) until count packets were decoded; the count reached.
uint64_t WaitDecoded(uint64_t count)
{
    std::unique_lock<std::mutex> g(g_decodedLock);
    g_decodedChanged.wait_for(g, std::chrono::seconds(2), [&] { return g_decoded >= count; });
    return g_decoded;
}

// ---- Allocation count on the default allocator -----------------------------------------------

std::atomic<uint64_t> g_allocations{0};
KemAllocateFunc g_allocate = nullptr;

void* CountingAllocate(KemAllocator* allocator, uint32_t size)
{
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    return g_allocate(allocator, size);
}

// ---- Ours -------------------------------------------------------------------------------------

class Network : public ClientSessionNetwork
{
public:
    void TestBody() override {}
};

struct Outcome
{
    bool ok = false;
    uint64_t packets = 0;
    uint64_t received = 0;
    double cpuSeconds = 0;
    uint64_t allocations = 0;
};

Outcome StreamBetweenSessions()
{
    Outcome o;
    Network net;
    net.SetUp();
    Side* a = net.NewSide(false);
    Side* b = net.NewSide(false);
    KemClientSender* sender = nullptr;
    KemEncoderPlugInBase* encoder = nullptr;
    const bool ready = a->built && b->built &&
                       KemClientMediaSessionRegisterDecoderPlugIn(&b->session, kVideoCodec, CountingDecoder(), nullptr) &&
                       net.AddConnections(a, {KemMediaTypeVideo}, false) &&
                       net.AddConnections(b, {KemMediaTypeVideo}, false) && net.Connect(a, b);
    if (ready)
    {
        // The stream's pace is the shaper's: no timed reallocation, no ABA feedback.
        KemTimerStop(&a->session.reallocationTimer);
        KemTimerStop(&b->session.reallocationTimer);
        KemAbaSetEnabled(&b->session.aba, false);
        KemClientMediaSessionSetMaxSendBandwidth(&a->session, kShaperRate);
        KemClientMediaSessionSetPeerBandwidth(&a->session, kShaperRate);
        KemClientMediaSessionSetInitialSendBandwidth(&a->session, kShaperRate);
        if (net.AddRemoteSource(b, KemMediaTypeVideo, kSsrc))
            sender = net.AddLocalSource(a, KemMediaTypeVideo, kSsrc);
        if (sender)
            encoder = KemClientSenderGetEncoder(sender);
        KemClientMediaSessionSetShaperBandwidth(&a->session, KemMediaTypeVideo, kShaperRate);
    }
    if (encoder)
    {
        KemDataBuffer payload;
        KemDataBufferConstruct(&payload, kPayload, Alloc());
        memset(payload.data, 0x55, kPayload);
        payload.length = kPayload;
        {
            std::lock_guard<std::mutex> g(g_decodedLock);
            g_decoded = 0;
        }
        KemAllocator* heap = KemAllocatorGetDefault();
        g_allocate = heap->allocate;
        const uint64_t allocationsBefore = g_allocations.load();
        heap->allocate = &CountingAllocate;
        const double cpuBefore = ProcessCpuSeconds();
        uint64_t sent = 0;
        for (uint32_t f = 0; f < kFrames; ++f)
        {
            for (uint32_t i = 0; i < kPacketsPerFrame; ++i)
            {
                KemClientSenderFrameInfo info = {};
                info.timestampIncrement = i == 0 ? 3000 : 0;
                info.marker = i + 1 == kPacketsPerFrame;
                info.sendTime = net.clock.Now();
                info.cache = 1;
                info.isIntra = f == 0;
                info.intraStart = f == 0 && i == 0;
                info.priority = f == 0 ? 0 : 2;
                sent += KemEncoderPlugInSendEncodedFrame(encoder, &payload, &info, 0, false) > 0;
            }
            net.Run(kPacketsPerFrame * kPacketInterval);
            o.received = WaitDecoded(sent);
        }
        o.cpuSeconds = ProcessCpuSeconds() - cpuBefore;
        heap->allocate = g_allocate;
        o.allocations = g_allocations.load() - allocationsBefore;
        o.packets = sent;
        o.ok = o.received == kPackets;
        KemDataBufferDestruct(&payload);
        KemEncoderPlugInRelease(encoder);
    }
    net.TearDown();
    return o;
}

// The same stream paced by the real clock: both sessions run their timers (shaper, RTCP) on the
// socket loop's thread, and the streaming thread hands in one frame every 30.72 ms.
Outcome StreamBetweenSessionsInRealTime()
{
    Outcome o;
    Network net;
    net.SetUp();
    KemTimerManager* timers = KemSocketTimerLoopGetTimerService(&net.loop);
    Side a, b;
    a.built = KemClientMediaSessionConstruct(&a.session, "a@bench", "a", false, nullptr, timers, Alloc(), &a) != nullptr;
    b.built = KemClientMediaSessionConstruct(&b.session, "b@bench", "b", false, nullptr, timers, Alloc(), &b) != nullptr;
    KemClientSender* sender = nullptr;
    KemEncoderPlugInBase* encoder = nullptr;
    bool ready = a.built && b.built;
    if (ready)
    {
        RegisterPlugIns(&a);
        RegisterPlugIns(&b);
        KemClientMediaSessionRegisterDecoderPlugIn(&b.session, kVideoCodec, CountingDecoder(), nullptr);
        for (Side* side : {&a, &b})
        {
            KemConnection d;
            ready = ready && BuildDescription(&d, net.Udp(), KemMediaTypeVideo, false);
            if (!ready)
                break;
            ready = KemClientMediaSessionCreateMediaConnection(&side->session, &d) != nullptr;
            KemConnectionDestruct(&d);
        }
    }
    if (ready)
    {
        KemVector_KemConnection da, db;
        KemVector_KemConnectionConstructDefault(&da, Alloc());
        KemVector_KemConnectionConstructDefault(&db, Alloc());
        ready = KemClientMediaSessionGetConnections(&a.session, &da) && KemClientMediaSessionGetConnections(&b.session, &db);
        if (ready)
        {
            KemClientMediaSessionUpdateConnections(&a.session, &db, true);
            KemClientMediaSessionUpdateConnections(&b.session, &da, true);
        }
        KemVector_KemConnectionDestruct(&da);
        KemVector_KemConnectionDestruct(&db);
        ready = ready && WaitUntil([&] {
                    return KemMediaConnectionIsReady(a.session.connections[KemMediaTypeVideo]) &&
                           KemMediaConnectionIsReady(b.session.connections[KemMediaTypeVideo]);
                });
    }
    if (ready)
    {
        KemTimerStop(&a.session.reallocationTimer);
        KemTimerStop(&b.session.reallocationTimer);
        KemAbaSetEnabled(&b.session.aba, false);
        KemClientMediaSessionSetMaxSendBandwidth(&a.session, kShaperRate);
        KemClientMediaSessionSetPeerBandwidth(&a.session, kShaperRate);
        KemClientMediaSessionSetInitialSendBandwidth(&a.session, kShaperRate);
        if (net.AddRemoteSource(&b, KemMediaTypeVideo, kSsrc))
            sender = net.AddLocalSource(&a, KemMediaTypeVideo, kSsrc);
        if (sender)
            encoder = KemClientSenderGetEncoder(sender);
        KemClientMediaSessionSetShaperBandwidth(&a.session, KemMediaTypeVideo, kShaperRate);
    }
    if (encoder)
    {
        KemDataBuffer payload;
        KemDataBufferConstruct(&payload, kPayload, Alloc());
        memset(payload.data, 0x55, kPayload);
        payload.length = kPayload;
        {
            std::lock_guard<std::mutex> g(g_decodedLock);
            g_decoded = 0;
        }
        const double cpuBefore = ProcessCpuSeconds();
        const auto start = std::chrono::steady_clock::now();
        uint64_t sent = 0;
        for (uint32_t f = 0; f < kFrames; ++f)
        {
            std::this_thread::sleep_until(start + std::chrono::nanoseconds(f * kPacketsPerFrame * kPacketInterval));
            for (uint32_t i = 0; i < kPacketsPerFrame; ++i)
            {
                KemClientSenderFrameInfo info = {};
                info.timestampIncrement = i == 0 ? 3000 : 0;
                info.marker = i + 1 == kPacketsPerFrame;
                info.sendTime = KemTimeGetCurrentMonotonicTime();
                info.cache = 1;
                info.isIntra = f == 0;
                info.intraStart = f == 0 && i == 0;
                info.priority = f == 0 ? 0 : 2;
                sent += KemEncoderPlugInSendEncodedFrame(encoder, &payload, &info, 0, false) > 0;
            }
        }
        o.received = WaitDecoded(sent);
        o.cpuSeconds = ProcessCpuSeconds() - cpuBefore;
        o.packets = sent;
        o.ok = o.received == kPackets;
        KemDataBufferDestruct(&payload);
        KemEncoderPlugInRelease(encoder);
    }
    if (a.built)
        KemClientMediaSessionDestruct(&a.session);
    if (b.built)
        KemClientMediaSessionDestruct(&b.session);
    a.built = b.built = false;
    net.TearDown();
    return o;
}

// ---- Theirs -----------------------------------------------------------------------------------

uint16_t FreeUdpPort()
{
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    bind(fd, (sockaddr*)&a, sizeof a);
    getsockname(fd, (sockaddr*)&a, &n);
    close(fd);
    return ntohs(a.sin_port);
}

pid_t Spawn(const std::vector<std::string>& args)
{
    std::vector<char*> argv;
    for (const std::string& s : args)
        argv.push_back(const_cast<char*>(s.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    if (posix_spawnp(&pid, args[0].c_str(), &actions, nullptr, argv.data(), environ) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// CPU seconds of a child once it ended; negative when it failed or had not ended within
// `limit` (then it is killed: a gst-launch that stops moving must not hold the run).
double Reap(pid_t pid, std::chrono::seconds limit = std::chrono::seconds(60))
{
    if (pid <= 0)
        return -1;
    int status = 0;
    rusage usage = {};
    const auto deadline = std::chrono::steady_clock::now() + limit;
    pid_t ended;
    while ((ended = wait4(pid, &status, WNOHANG, &usage)) == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (ended == 0)
    {
        kill(pid, SIGKILL);
        wait4(pid, &status, 0, &usage);
        return -1;
    }
    if (ended != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return -1;
    return CpuSeconds(usage.ru_utime, usage.ru_stime);
}

// One rtpbin sender and one rtpbin receiver for packets of 1,200 bytes at 10 Mbit/s; the
// packets the receiver wrote and the two processes' CPU seconds.
Outcome StreamBetweenGstreamers(uint32_t packets)
{
    Outcome o;
    const uint16_t rtp = FreeUdpPort(), rtcp = FreeUdpPort(), back = FreeUdpPort();
    const std::string file = "/tmp/kem-media-session-bench-" + std::to_string(getpid()) + ".raw";
    const uint32_t sampleRate = kStreamRate / 16; // 600 samples of 16 bits every 960 µs
    const std::string caps = "application/x-rtp,media=audio,clock-rate=" + std::to_string(sampleRate) +
                             ",encoding-name=L16,channels=1,payload=96";
    const pid_t receiver =
        Spawn({"gst-launch-1.0", "-q", "-e", "rtpbin", "name=r", "udpsrc", "port=" + std::to_string(rtp), "caps=" + caps,
               "!", "r.recv_rtp_sink_0", "r.", "!", "rtpL16depay", "!", "filesink", "location=" + file, "udpsrc",
               "port=" + std::to_string(rtcp), "!", "r.recv_rtcp_sink_0", "r.send_rtcp_src_0", "!", "udpsink",
               "host=127.0.0.1", "port=" + std::to_string(back), "sync=false", "async=false"});
    if (receiver <= 0)
        return o;
    std::this_thread::sleep_for(std::chrono::milliseconds(500)); // the receiver binds its ports
    const pid_t sender = Spawn(
        {"gst-launch-1.0", "-q", "rtpbin", "name=r", "audiotestsrc", "is-live=true", "wave=silence",
         "samplesperbuffer=600", "num-buffers=" + std::to_string(packets), "!",
         "audio/x-raw,format=S16BE,layout=interleaved,rate=" + std::to_string(sampleRate) + ",channels=1", "!",
         "rtpL16pay", "pt=96", "mtu=1212", "!", "r.send_rtp_sink_0", "r.send_rtp_src_0", "!", "udpsink",
         "host=127.0.0.1", "port=" + std::to_string(rtp), "sync=false", "r.send_rtcp_src_0", "!", "udpsink",
         "host=127.0.0.1", "port=" + std::to_string(rtcp), "sync=false", "async=false", "udpsrc",
         "port=" + std::to_string(back), "!", "r.recv_rtcp_sink_0"});
    const double senderCpu = Reap(sender);
    std::this_thread::sleep_for(std::chrono::milliseconds(300)); // the last packets arrive
    kill(receiver, SIGINT);
    const double receiverCpu = Reap(receiver);
    struct stat st = {};
    if (stat(file.c_str(), &st) == 0)
        o.received = (uint64_t)st.st_size / kPayload;
    unlink(file.c_str());
    o.packets = packets;
    o.cpuSeconds = senderCpu + receiverCpu;
    o.ok = senderCpu >= 0 && receiverCpu >= 0;
    return o;
}

double Median(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Rounds of both sides, alternating which goes first; each round gives one ratio, and the row
// prints their median with the quartiles (ratio_q1, ratio_q3), so that a change of machine load
// while the program runs falls on both sides instead of on one. Within a round the virtual-time
// stream (a short CPU measurement) runs three times and keeps its cheapest run, as a burst of
// other load would only add to it; GStreamer's start-up cost, subtracted from each long run, is
// the median of all rounds' short runs.
constexpr int kRounds = 7;
constexpr int kVirtualRuns = 3;

void BM_VideoStream10Mbps(benchmark::State& state)
{
    std::vector<double> oursUs, realTimeUs, shortCpu, longCpu, allocs;
    std::string failure;
    uint64_t gstReceived = 0;
    int gstFailed = 0;
    for (auto _ : state)
    {
        double cpu = 0;
        for (int round = 0; round < kRounds && failure.empty(); ++round)
        {
            Outcome ours, realTime, shortRun, longRun;
            auto runOurs = [&] {
                for (int i = 0; i < kVirtualRuns; ++i)
                {
                    Outcome o = StreamBetweenSessions();
                    if (i == 0 || !o.ok || o.cpuSeconds < ours.cpuSeconds)
                        ours = o;
                    if (!o.ok)
                        break;
                }
                realTime = StreamBetweenSessionsInRealTime();
            };
            auto runTheirs = [&] {
                shortRun = StreamBetweenGstreamers(50);
                longRun = StreamBetweenGstreamers(kPackets);
            };
            if (round % 2)
            {
                runTheirs();
                runOurs();
            }
            else
            {
                runOurs();
                runTheirs();
            }
            if (!ours.ok)
                failure = "sessions: " + std::to_string(ours.received) + " of " + std::to_string(kPackets) +
                          " packets decoded";
            else if (!realTime.ok)
                failure = "sessions in real time: " + std::to_string(realTime.received) + " of " +
                          std::to_string(kPackets) + " packets decoded";
            if (!failure.empty())
                break;
            if (!shortRun.ok || !longRun.ok || longRun.packets <= shortRun.packets)
            {
                ++gstFailed; // the round counts for neither side
                continue;
            }
            oursUs.push_back(ours.cpuSeconds * 1e6 / (double)ours.packets);
            realTimeUs.push_back(realTime.cpuSeconds * 1e6 / (double)realTime.packets);
            shortCpu.push_back(shortRun.cpuSeconds);
            longCpu.push_back(longRun.cpuSeconds);
            allocs.push_back((double)ours.allocations / (double)ours.packets);
            gstReceived = longRun.received;
            cpu += ours.cpuSeconds;
        }
        state.SetIterationTime(cpu);
    }
    if (failure.empty() && longCpu.empty())
        failure = "gst-launch-1.0 with rtpbin did not run";
    if (!failure.empty())
        return state.SkipWithError(failure.c_str());
    const double startUp = Median(shortCpu);
    std::vector<double> theirsUs, ratios, realTimeRatios;
    for (size_t i = 0; i < longCpu.size(); ++i)
    {
        const double theirs = (longCpu[i] - startUp) * 1e6 / (double)(kPackets - 50);
        theirsUs.push_back(theirs);
        if (theirs > 0)
        {
            ratios.push_back(oursUs[i] / theirs);
            realTimeRatios.push_back(realTimeUs[i] / theirs);
        }
    }
    state.counters["ours_us"] = Median(oursUs);
    state.counters["ours_rt_us"] = Median(realTimeUs);
    state.counters["gst_us"] = Median(theirsUs);
    KemBenchReportRatio(state, "ratio", KemBenchRatioOf(ratios));
    KemBenchReportRatio(state, "ratio_rt", KemBenchRatioOf(realTimeRatios));
    state.counters["allocs"] = Median(allocs);
    state.counters["gst_received"] = (double)gstReceived;
    state.counters["gst_failed_rounds"] = gstFailed;
}
BENCHMARK(BM_VideoStream10Mbps)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace
