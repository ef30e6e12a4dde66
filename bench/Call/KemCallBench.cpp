// The clean call at 720p30 with three spatial layers between this process and the call peer
// (tests/peers/callpeer): the peer pipes ffmpeg's testsrc2, then its mandelbrot, into its media
// session, sends over ICE and SRTP, and this side's decoder plug-in shows the pictures. Each
// picture carries its frame number, so glass-to-glass latency is its showing time less the
// peer's capture time of that frame (one machine, one wall clock). The latency is split at the
// first and last packet of the picture that the peer's encoder handed to its sender and the
// last one arriving here: capture to first packet (encoder queue and the base layer's coding),
// first to last packet (the upper layers' coding), last packet to its arrival (shaper, SRTP,
// sockets) and arrival to shown (decoder queue, decoding and display checks). Beside them: the
// packets the sender's shaper shed in the first 2 s and after, the receiver's loss (sequence
// numbers that never arrived, of those from the first to the highest), and whether the clean
// link's goals are met ("goals_met"). Run by hand; KEM_CALL_SECONDS changes the call's length
// (default 60), KEM_CALL_SOURCE runs one lavfi source alone, KEM_CALL_THREADS the sender's
// encoder slice threads (default: the encoder's own default).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "Os/testing/KemTestCommands.h"
#include "tests/peers/KemPeerProcess.h"
#include "tests/peers/callpeer/KemCallSide.h"

namespace
{
constexpr uint32_t kW = 1280, kH = 720;

std::vector<uint8_t> SourceFrames(const std::string& source, uint32_t frames)
{
    const std::string bytes = RunOutput("ffmpeg -v error -nostdin -f lavfi -i " + source +
                                        "=size=1280x720:rate=30 -frames:v " + std::to_string(frames) +
                                        " -f rawvideo -pix_fmt yuv420p -");
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

void Call(benchmark::State& state)
{
    const char* secondsText = getenv("KEM_CALL_SECONDS");
    const char* sourceText = getenv("KEM_CALL_SOURCE");
    const uint32_t seconds = secondsText ? (uint32_t)atoi(secondsText) : 60;
    // testsrc2, then mandelbrot beside it; KEM_CALL_SOURCE runs that source alone.
    if (sourceText && state.range(0) > 0)
    {
        state.SkipWithError("one source given (KEM_CALL_SOURCE)");
        return;
    }
    const std::string source = sourceText ? sourceText : state.range(0) == 0 ? "testsrc2" : "mandelbrot";
    state.SetLabel(source);
    for (auto _ : state)
    {
        KemPeerProcess peer;
        kem_call::CallSide side;
        const char* threads = getenv("KEM_CALL_THREADS");
        std::vector<std::string> args{"--layers", "3"};
        if (threads)
            args.insert(args.end(), {"--threads", threads});
        if (!peer.Start(KEM_CALL_PEER, args) || !side.Start("caller", true, 0x0A0A0001))
        {
            state.SkipWithError("the call sides did not start");
            return;
        }
        if (!peer.Command("answer") || !side.Call(peer.port()) || !peer.WaitForLine("answered", 60))
        {
            state.SkipWithError("no call");
            return;
        }
        const double cpu0 = kem_call::CpuSeconds();
        peer.Command("send " + source + " 1280 720 " + std::to_string(seconds));
        std::map<uint32_t, int64_t> captured;
        std::map<uint32_t, std::pair<int64_t, int64_t>> out; // by RTP timestamp
        std::map<uint32_t, uint64_t> layers;
        uint32_t frames = 0, pictures = 0, shedEarly = 0, shed = 0, targetLow = 0, targetHigh = 0;
        double peerCpu = 0;
        std::string line;
        while (peer.NextLine(&line, 120))
        {
            std::istringstream in(line);
            std::string word;
            in >> word;
            if (word == "captured")
            {
                uint32_t n;
                int64_t at;
                in >> n >> at;
                captured[n] = at;
            }
            else if (word == "out")
            {
                uint32_t ts;
                int64_t first, last;
                in >> ts >> first >> last;
                out[ts] = {first, last};
            }
            else if (word == "sent")
                in >> frames >> pictures;
            else if (word == "shed")
                in >> shedEarly >> shed;
            else if (word == "target")
                in >> targetLow >> targetHigh;
            else if (word == "layer")
            {
                uint32_t did;
                uint64_t bytes;
                in >> did >> bytes;
                layers[did] = bytes;
            }
            else if (word == "cpu")
            {
                in >> peerCpu;
                break;
            }
        }
        size_t before = SIZE_MAX;
        while (before != side.ShownCount())
        {
            before = side.ShownCount();
            side.WaitShown([&](size_t n) { return n > before; }, 1);
        }
        const double ownCpu = kem_call::CpuSeconds() - cpu0;
        uint64_t distinct = 0, span = 0;
        side.ReceivedSequences(&distinct, &span);
        const std::vector<kem_call::Shown> shown = side.TakeShown();
        std::vector<double> latencies;
        // The four parts, for the pictures whose packets were all seen on both sides.
        std::vector<double> parts[4];
        for (const kem_call::Shown& s : shown)
        {
            if (!captured.count(s.number))
                continue;
            latencies.push_back((double)(s.shownAt - captured[s.number]) / 1e6);
            const auto o = out.find(s.timestamp);
            if (o == out.end() || !s.lastArrival)
                continue;
            const int64_t points[5] = {captured[s.number], o->second.first, o->second.second, s.lastArrival,
                                       s.shownAt};
            for (int k = 0; k < 4; ++k)
                parts[k].push_back((double)(points[k + 1] - points[k]) / 1e6);
        }
        const auto meanOf = [](const std::vector<double>& v) {
            double sum = 0;
            for (double x : v)
                sum += x;
            return v.empty() ? 0 : sum / (double)v.size();
        };
        const auto p95Of = [](std::vector<double> v) {
            std::sort(v.begin(), v.end());
            return v.empty() ? 0 : v[(size_t)(0.95 * (double)(v.size() - 1))];
        };
        const double mean = meanOf(latencies);
        const double p95 = p95Of(latencies);
        const char* partNames[4] = {"encode", "upper", "path", "decode"};
        for (int k = 0; k < 4; ++k)
        {
            state.counters[std::string("ms_") + partNames[k] + "_mean"] = meanOf(parts[k]);
            state.counters[std::string("ms_") + partNames[k] + "_p95"] = p95Of(parts[k]);
        }
        const std::vector<uint8_t> frameBytes = SourceFrames(source, frames);
        const size_t bytes = (size_t)kW * kH * 3 / 2;
        double psnrSum = 0;
        size_t psnrCount = 0;
        for (const kem_call::Shown& s : shown)
        {
            if ((size_t)(s.number + 1) * bytes > frameBytes.size() || s.i420.size() != bytes)
                continue;
            std::vector<uint8_t> reference(frameBytes.begin() + s.number * bytes,
                                           frameBytes.begin() + (s.number + 1) * bytes);
            kem_call::Stamp(reference.data(), kW, s.number);
            psnrSum += kem_call::Psnr(reference.data(), s.i420.data(), bytes);
            ++psnrCount;
        }
        state.counters["frames"] = frames;
        state.counters["sent"] = pictures;
        state.counters["shown"] = (double)shown.size();
        state.counters["target_kbps_low"] = targetLow;
        state.counters["target_kbps_high"] = targetHigh;
        state.counters["shed_first_2s"] = shedEarly;
        state.counters["shed_after_2s"] = shed - shedEarly;
        // A clean link's goals: nothing shed after the first 2 s, under 0.5 % lost, latency under
        // 100 ms on average and 150 ms for 95 %, and (on testsrc2) a PSNR of 36 dB.
        const double loss = span ? 100.0 * (double)(span - distinct) / (double)span : 0;
        const double psnr = psnrCount ? psnrSum / (double)psnrCount : 0;
        state.counters["goals_met"] =
            shed == shedEarly && loss < 0.5 && mean < 100 && p95 < 150 && (source != "testsrc2" || psnr >= 36);
        state.counters["loss_pct"] = loss;
        state.counters["latency_mean_ms"] = mean;
        state.counters["latency_p95_ms"] = p95;
        state.counters["cpu_sender_per_s"] = peerCpu / seconds;
        state.counters["cpu_receiver_per_s"] = ownCpu / seconds;
        state.counters["psnr_top"] = psnr;
        for (const auto& l : layers)
            state.counters["kbps_layer" + std::to_string(l.first)] = l.second * 8.0 / 1000 / seconds;
        peer.Command("quit");
        side.Stop();
        peer.Stop();
    }
}
BENCHMARK(Call)->ArgName("source")->DenseRange(0, 1)->Iterations(1)->Unit(benchmark::kSecond);
} // namespace
