// The call test peer: the sending side of a video call in a process of its own (KemCallSide.h),
// so that the call tests and the call benchmark run the two media sessions in two processes.
//
//   kem-call-peer [--layers N] [--bandwidth BPS] [--threads N] [--pace] [--fec]
//
// With --fec the call side offers and sends FEC (KemCallSide.h).
// With --pace the application capturer's adaptation drives the encoder: VEZO on with the
// capturer's callback (its recommendations change the operating mode, so the layer count, and
// the encode size, to which the frames are scaled before they are handed over).
//
// Prints the port its SCIP stack listens on (127.0.0.1) as the first line. Commands on stdin,
// one per line:
//   answer                        waits for a call, answers and accepts it: "answered" or
//                                 "fail answer"
//   send SOURCE W H SECONDS       ffmpeg's lavfi SOURCE (testsrc2, mandelbrot) at W x H, 30 frames
//                                 per second, piped as raw I420; each frame stamped with its
//                                 number and handed to the media session in real time. Prints
//                                 "captured N T R ABA Q TOP" per frame handed over (T wall clock
//                                 in ns, R the session's result, ABA its send estimate in bit/s,
//                                 Q packets in the video shaper, TOP bytes sent so far of the
//                                 top layer; with --pace then the encode height), then
//                                 "sent FRAMES PICTURES", "shed FIRST2S ALL" (packets the
//                                 video shaper shed in the first 2 s and in all),
//                                 "target LOW HIGH" (the encoder's target in kbps, sampled
//                                 each second),
//                                 "layer DID BYTES" per layer,
//                                 "out TS FIRST LAST" per RTP timestamp of the pictures sent
//                                 (wall clock in ns of the first and last packet the encoder
//                                 handed to the sender) and
//                                 "cpu SECONDS" (this process since the first frame)
//   terminate                     ends the call (SCIP terminate): "terminating"
//   die                           ends the process at once, as a kill would (nothing sent)
//   quit                          ends (so does the end of input)
// When the call ends, from either side or by the watchdog, it prints "ended REASON".
// KEM_CALL_PEER_LOG (a log listener configuration) with KEM_CALL_PEER_LOG_FILE writes the
// selected records, each after its wall clock in ns, to that file: VEZO's, the encoder's
// graceful degradation and ABA's decisions during a long call.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <iostream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include "Os/KemMutex.h"
#include "Os/KemLogListener.h"
#include "Os/testing/KemLogCapture.h"
#include "Client/KemAbaAlgorithm.h"
#include "H264/encoder/KemH264EncoderKernels.h"
#include "H264PlugIn/KemPace.h"
#include "appframework/KemAppCapturerVideo.h"
#include "tests/peers/KemPeerOutput.h"
#include "tests/peers/callpeer/KemCallLogTap.h"
#include "tests/peers/callpeer/KemCallSide.h"

namespace
{
bool PlainName(const std::string& s)
{
    if (s.empty())
        return false;
    for (char c : s)
        if (!isalnum((unsigned char)c))
            return false;
    return true;
}

// The capturer's adaptation of the camera's encoder, for a source of the started size.
class PaceAdaptation
{
public:
    PaceAdaptation()
    {
        KemMutexConstruct(&lock_);
        KemAppVideoAdaptationInit(&a_, nullptr);
    }
    ~PaceAdaptation()
    {
        KemAppVideoAdaptationDestruct(&a_);
        KemMutexDestruct(&lock_);
    }
    void Attach(kem_call::CallSide* side)
    {
        side->onConfigured = [this, side](KemH264SvcEncoderPlugIn* e, uint32_t w, uint32_t h) {
            Configure(e, w, h, side->encodeThreads, side->spatialLayers);
        };
        side->transform = [this](const uint8_t* i420, uint32_t w, uint32_t h, KemYuv420Image* out) {
            return Scale(i420, w, h, out);
        };
    }
    // The encode height in force.
    uint32_t EncodeHeight()
    {
        KemMutexGuard g(&lock_);
        uint32_t w, h, r;
        KemAppVideoAdaptationEncodeSize(&a_, &w, &h, &r);
        return h;
    }

private:
    void Configure(KemH264SvcEncoderPlugIn* e, uint32_t w, uint32_t h, uint32_t threads, uint32_t layers)
    {
        KemMutexGuard g(&lock_);
        KemAppCameraChoice c{};
        c.cropWidth = w;
        c.cropHeight = h;
        c.captureRate = c.encodeRate = 30;
        c.cpuRateLimit = 300;
        c.encodePeriod = c.previewPeriod = 1;
        KemAppVideoAdaptationDestruct(&a_);
        KemAppVideoAdaptationInit(&a_, &c);
        a_.running = a_.hasEncoder = 1;
        a_.encoder = e;
        a_.lock = &lock_;
        KemAppVideoEncoderSettings s;
        KemAppVideoEncoderSettingsInit(&s, threads ? threads : 3);
        // The layers asked for: scalability Low, Medium, High is one, two, three layers.
        s.operatingMode[0] = 2;
        s.operatingMode[1] = 2;
        s.operatingMode[2] = std::min(2u, std::max(1u, layers) - 1);
        ConfigureVideoEncoder(&s, &a_, e, 0, w * h);
        // No conference server: the far end takes any resolution and pixel rate down to the
        // smallest, so VEZO chooses from the target bit rate alone.
        const uint32_t limits[8] = {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu,
                                    1,           0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu};
        KemH264SvcEncoderPlugInSetVezoServerParams(e, limits);
    }
    bool Scale(const uint8_t* i420, uint32_t w, uint32_t h, KemYuv420Image* out)
    {
        KemAppVideoApplyPendingPace(&a_);
        uint32_t num, den;
        {
            KemMutexGuard g(&lock_);
            num = a_.userNum * a_.appliedNum;
            den = a_.userDen * a_.appliedDen;
        }
        if (num == den)
            return false;
        KemMediaFormat format;
        KemMediaFormatConstructFromString(&format, "I420");
        return KemAppCapturerFrameIntake(&format, i420, (size_t)w * h * 3 / 2, (int32_t)w, (int32_t)w, (int32_t)h, w, h,
                                         num, den, out, KemAllocatorGetDefault()) == KemAppFrameIntakeOk;
    }

    KemMutex lock_;
    KemAppVideoAdaptation a_;
};

PaceAdaptation* g_pace = nullptr;

void Send(kem_call::CallSide* side, const std::string& source, uint32_t w, uint32_t h, uint32_t seconds)
{
    if (!PlainName(source) || w < kem_call::kStampBits * kem_call::kStampBlock || h < kem_call::kStampBlock ||
        w % 16 || h % 4 || seconds == 0 || seconds > 600)
    {
        KemPeerPrint("fail send");
        return;
    }
    const std::string command = "ffmpeg -v error -nostdin -f lavfi -i " + source + "=size=" + std::to_string(w) + "x" +
                                std::to_string(h) + ":rate=30 -t " + std::to_string(seconds) +
                                " -f rawvideo -pix_fmt yuv420p -";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe || !side->StartSending(w, h))
    {
        if (pipe)
            pclose(pipe);
        KemPeerPrint("fail send");
        return;
    }
    const size_t bytes = (size_t)w * h * 3 / 2;
    std::vector<uint8_t> frame(bytes);
    const double cpu0 = kem_call::CpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    uint32_t n = 0;
    // Packets the shaper shed in the first 2 s and in all (its count restarts when the shaper is
    // reset, so the increases are summed).
    uint32_t shedEarly = 0, shed = 0, shedCount = 0;
    const auto countShed = [&]
    {
        const uint32_t now = side->ShaperDropped();
        shed += now >= shedCount ? now - shedCount : now;
        shedCount = now;
    };
    uint32_t targetLow = UINT32_MAX, targetHigh = 0; // the encoder's target, sampled each second
    while (fread(frame.data(), 1, bytes, pipe) == bytes)
    {
        countShed();
        if (n % 30 == 15)
        {
            const uint32_t target = side->EncoderTargetKbps();
            if (target)
            {
                targetLow = std::min(targetLow, target);
                targetHigh = std::max(targetHigh, target);
            }
        }
        if (n == 60)
            shedEarly = shed;
        // Real time: frame n is captured 33.3 ms after frame n - 1.
        std::this_thread::sleep_until(start + std::chrono::microseconds((int64_t)n * 1000000 / 30));
        kem_call::Stamp(frame.data(), w, n);
        const int64_t at = kem_call::WallNs();
        const KemTime sampleTime = (KemTime)(std::chrono::steady_clock::now().time_since_epoch().count());
        const uint32_t result = side->SendFrame(frame.data(), sampleTime);
        uint64_t top = 0;
        {
            kem_call::LayerBytes& sent = side->Sent();
            std::lock_guard<std::mutex> g(sent.m);
            const auto it = sent.bytes.find(side->spatialLayers - 1);
            if (it != sent.bytes.end())
                top = it->second;
        }
        KemPeerPrint("captured " + std::to_string(n) + " " + std::to_string(at) + " " + std::to_string(result) + " " +
                     std::to_string(side->AvailableSendBandwidth()) + " " + std::to_string(side->ShaperPackets()) +
                     " " + std::to_string(top) + (g_pace ? " " + std::to_string(g_pace->EncodeHeight()) : ""));
        ++n;
    }
    pclose(pipe);
    countShed();
    side->StopSending();
    kem_call::LayerBytes& sent = side->Sent();
    std::lock_guard<std::mutex> g(sent.m);
    KemPeerPrint("sent " + std::to_string(n) + " " + std::to_string(sent.pictures));
    KemPeerPrint("shed " + std::to_string(n > 60 ? shedEarly : shed) + " " + std::to_string(shed));
    if (targetHigh)
        KemPeerPrint("target " + std::to_string(targetLow) + " " + std::to_string(targetHigh));
    for (const auto& l : sent.bytes)
        KemPeerPrint("layer " + std::to_string(l.first) + " " + std::to_string(l.second));
    for (const auto& t : sent.sendTimes)
        KemPeerPrint("out " + std::to_string(t.first) + " " + std::to_string(t.second.first) + " " +
                     std::to_string(t.second.last));
    char cpu[64];
    snprintf(cpu, sizeof cpu, "cpu %.3f", kem_call::CpuSeconds() - cpu0);
    KemPeerPrint(cpu);
}
} // namespace

int main(int argc, char** argv)
{
    signal(SIGPIPE, SIG_IGN);
    std::unique_ptr<kem_call::LogTap> tap;
    if (getenv("KEM_CALL_PEER_LOG") && getenv("KEM_CALL_PEER_LOG_FILE"))
        tap.reset(new kem_call::LogTap(getenv("KEM_CALL_PEER_LOG"), getenv("KEM_CALL_PEER_LOG_FILE")));
    kem_call::CallSide side;
    for (int i = 1; i < argc; ++i)
    {
        const std::string a = argv[i];
        if (a == "--layers" && i + 1 < argc)
            side.spatialLayers = (uint32_t)atoi(argv[++i]);
        else if (a == "--bandwidth" && i + 1 < argc)
            side.bandwidth = (uint32_t)atoi(argv[++i]);
        else if (a == "--threads" && i + 1 < argc)
            side.encodeThreads = (uint32_t)atoi(argv[++i]);
        else if (a == "--fec")
            side.fec = true;
        else if (a == "--pace" && !g_pace)
        {
            g_pace = new PaceAdaptation;
            g_pace->Attach(&side);
        }
        else
        {
            fprintf(stderr, "unknown argument %s\n", a.c_str());
            return 2;
        }
    }
    if (!side.Start("callee", false, 0x0B0B0001))
    {
        fprintf(stderr, "the call side did not start\n");
        return 1;
    }
    KemPeerPrint(std::to_string(side.ScipPort()));
    std::atomic<bool> done{false};
    std::thread watch([&] {
        while (!side.WaitTerminated(1))
            if (done.load())
                return;
        KemPeerPrint("ended " + std::to_string(side.terminated.load()));
    });
    std::thread sender;
    std::string line;
    while (std::getline(std::cin, line))
    {
        std::istringstream in(line);
        std::string command;
        in >> command;
        if (command == "answer")
            KemPeerPrint(side.Answer() ? "answered" : "fail answer");
        else if (command == "send")
        {
            std::string source;
            uint32_t w = 0, h = 0, seconds = 0;
            in >> source >> w >> h >> seconds;
            if (sender.joinable())
                sender.join();
            sender = std::thread(Send, &side, source, w, h, seconds);
        }
        else if (command == "terminate")
            KemPeerPrint(side.Terminate() ? "terminating" : "fail terminate");
        else if (command == "die")
            _exit(9);
        else if (command == "quit")
            break;
        else
            KemPeerPrint("error");
    }
    if (sender.joinable())
        sender.join();
    done = true;
    watch.join();
    side.Stop();
    delete g_pace;
    return 0;
}
