// Pictures per second of the encoder at 1280 × 720 (one layer, P pictures, a fixed QP chosen
// at start-up as the one nearest to 1.5 Mbit/s at 30 pictures per second) on 1 and 2 slice
// threads, beside libopenh264's encoder in real-time camera mode at the same size and bit rate
// on as many threads, in one run. The source is 30 frames of ffmpeg's testsrc2, coded in a
// loop after an untimed IDR picture. The layer settings are those of the encoder's default
// spatial layer at temporal level 0, as a camera stream starts: intra checked in P pictures
// only above the first row of the per-QP thresholds, intra 4 × 4 modes chosen by the fast
// source scan. Counters: kbps at 30 pictures per second, the share of the encoder's time spent
// in pre-analysis, motion search, mode decision, residual (prediction, transform,
// reconstruction) and entropy coding against the rest of the picture (headers, deblocking,
// references), from the encoder's stage clocks, and whether the vector kernels are installed
// (the figures mean little with the portable ones).
//
// SkipTestAtFixedQp/source:S — what a P_Skip test before any search (a macroblock whose skip
// prediction is within a per-QP threshold is skipped unsearched) costs in quality: 30 pictures of
// testsrc2 (S 0), mandelbrot (S 1) or a panning camera's view (S 2) at QPs 24 … 44, one slice thread, the layer settings of
// KemEncodePPictures, without the test ("off"), with the encoder's fast skip test ("fast", half
// the thresholds) and with early exit ("early", the whole thresholds); per QP the rate and luma
// PSNR of each, and the mean PSNR difference against "off" at the same rate, interpolated on
// the logarithm of the rate ("dpsnr_fast", "dpsnr_early").
#include <benchmark/benchmark.h>

#include <wels/codec_api.h>

#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "H264/common/KemH264CodecKernels.h"
#include "KemH264BenchOpenH264.h"
#include "KemH264BenchSource.h"
#include "KemH264EncStreamHarness.h"
#include "Os/KemAllocator.h"
#include "Video/KemVideoKernelTable.h"

namespace
{
constexpr uint32_t kWidth = kKemH264BenchSourceWidth, kHeight = kKemH264BenchSourceHeight,
                   kFrames = kKemH264BenchSourceFrames, kFrameBytes = kWidth * kHeight * 3 / 2;
constexpr double kTargetKbps = 1500;

// The vector kernels are in both tables the encoder calls through (the harness's start-up
// installs them unless KEM_H264_PORTABLE_KERNELS asks for the portable ones).
bool VectorKernelsInstalled()
{
    KemVideoKernelTable portableVideo;
    KemVideoKernelTableLoad(&portableVideo, KemVideoKernelTierPortable);
    return KemVideoKernels.sad16x16 != portableVideo.sad16x16 && KemVideoKernels.sad4x4 != portableVideo.sad4x4 &&
           KemH264CodecKernels.halfSamplePlanes != KemH264CodecKernelTablePortable()->halfSamplePlanes;
}

uint64_t NowNs()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return uint64_t(t.tv_sec) * 1000000000u + uint64_t(t.tv_nsec);
}

struct OurEncoder
{
    kemenc::EncStreamHarness harness;
    KemH264EncStageTimes times[KemH264MaxSliceThreads] = {}; // per slice thread; [0] also the pre-analysis
    uint32_t next = 1;
    size_t bytesBefore = 0;

    OurEncoder(uint32_t threads, int32_t qp) : harness(Config(threads, qp), KemAllocatorGetDefault())
    {
        if (!harness.Open() || KemH264BenchSourceFrames().size() != size_t(kFrameBytes) * kFrames)
            return;
        harness.EncodeFrame(KemH264BenchSourceFrames().data(), 3);
        bytesBefore = harness.stream.size();
    }
    // The split is taken over P pictures only.
    void StartTiming()
    {
        harness.stageTimes = &times[0];
        for (uint32_t t = 0; t < harness.config.threads; ++t)
        {
            harness.layers[0]->mbCoders[t].stageTimes = &times[t];
            harness.state->layers[0].writers[t].stageTimes = &times[t];
        }
    }
    static kemenc::HarnessConfig Config(uint32_t threads, int32_t qp)
    {
        kemenc::HarnessConfig c;
        c.width = kWidth;
        c.height = kHeight;
        c.threads = threads;
        c.sliceLimit = 1400;
        c.qp = qp;
        c.standIn = false;
        c.keepReconstructions = false;
        c.intraSkipMode = 1;
        c.intraCodingMode = 1;
        return c;
    }
    bool Ok() const { return bytesBefore != 0; }
    uint32_t EncodeNext()
    {
        const uint32_t status = harness.EncodeFrame(KemH264BenchSourceFrames().data() + size_t(next) * kFrameBytes, 0);
        next = (next + 1) % kFrames;
        return status;
    }
    uint64_t StageNs(KemH264EncStage stage) const
    {
        uint64_t ns = 0;
        for (const KemH264EncStageTimes& t : times)
            ns += t.ns[stage];
        return ns;
    }
};

// The QP whose P pictures come nearest to the target rate.
int32_t ChosenQp()
{
    static const int32_t qp = []
    {
        int32_t best = 30;
        double bestDistance = 1e30;
        for (int32_t qp = 24; qp <= 44; ++qp)
        {
            OurEncoder e(2, qp);
            if (!e.Ok())
                return best;
            const uint32_t pictures = 10;
            for (uint32_t i = 0; i < pictures; ++i)
                e.EncodeNext();
            const double kbps = double(e.harness.stream.size() - e.bytesBefore) * 8 * 30 / pictures / 1000;
            if (std::fabs(kbps - kTargetKbps) < bestDistance)
                bestDistance = std::fabs(kbps - kTargetKbps), best = qp;
        }
        return best;
    }();
    return qp;
}

void KemEncodePPictures(benchmark::State& state)
{
    const uint32_t threads = uint32_t(state.range(0));
    const int32_t qp = ChosenQp();
    OurEncoder e(threads, qp);
    if (!e.Ok())
    {
        state.SkipWithError("encoder set-up or source frames failed");
        return;
    }
    const bool split = state.range(1) != 0;
    if (split)
        e.StartTiming();
    uint64_t total = 0;
    for (auto _ : state)
    {
        const uint64_t start = NowNs();
        if (e.EncodeNext() != 0)
        {
            state.SkipWithError("picture failed");
            break;
        }
        total += NowNs() - start;
    }
    const double pictures = double(state.iterations());
    state.counters["pictures/s"] = benchmark::Counter(pictures, benchmark::Counter::kIsRate);
    state.counters["kbps@30"] = double(e.harness.stream.size() - e.bytesBefore) * 8 * 30 / pictures / 1000;
    state.counters["qp"] = qp;
    state.counters["vectorKernels"] = VectorKernelsInstalled() ? 1 : 0;
    // Each stage summed over the threads, as a share of the threads' time; "other%" is the rest
    // (slice headers, deblocking, references, waiting for the slowest thread).
    static const char* const names[KemH264EncStageCount] = {"analysis%", "motion%", "mode%", "residual%", "entropy%"};
    double timed = 0;
    for (uint32_t s = 0; split && s < KemH264EncStageCount; ++s)
    {
        const double share = total ? 100.0 * double(e.StageNs(KemH264EncStage(s))) / double(total * threads) : 0;
        state.counters[names[s]] = share;
        timed += share;
    }
    if (split)
        state.counters["other%"] = total ? 100.0 - timed : 0;
}
// The stage clocks cost a few percent of the picture time (two clock reads per stage change and
// macroblock): pictures per second are those of the runs without them (split 0); the runs with
// them (split 1) give the shares.
BENCHMARK(KemEncodePPictures)
    ->ArgNames({"threads", "split"})
    ->Args({1, 0})
    ->Args({1, 1})
    ->Args({2, 0})
    ->Args({2, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(3);

void OpenH264EncodePPictures(benchmark::State& state)
{
    const int threads = int(state.range(0));
    ISVCEncoder* encoder = nullptr;
    if (WelsCreateSVCEncoder(&encoder) != 0 || !encoder ||
        KemH264BenchSourceFrames().size() != size_t(kFrameBytes) * kFrames)
    {
        state.SkipWithError("libopenh264 or source frames unavailable");
        return;
    }
    SEncParamExt param;
    KemH264BenchOpenH264Params(encoder, &param, kWidth, kHeight, uint32_t(kTargetKbps), 1, threads);
    param.sSpatialLayers[0].iVideoWidth = kWidth;
    param.sSpatialLayers[0].iVideoHeight = kHeight;
    param.sSpatialLayers[0].iSpatialBitrate = int(kTargetKbps * 1000);
    if (encoder->InitializeExt(&param) != 0)
    {
        WelsDestroySVCEncoder(encoder);
        state.SkipWithError("libopenh264 InitializeExt failed");
        return;
    }
    SSourcePicture pic;
    KemH264BenchOpenH264Source(&pic, kWidth, kHeight);
    SFrameBSInfo info;
    uint32_t frame = 0;
    auto encode = [&]() -> uint64_t
    {
        KemH264BenchOpenH264SetFrame(
            &pic, const_cast<uint8_t*>(KemH264BenchSourceFrames().data()) + size_t(frame) * kFrameBytes, frame);
        frame = (frame + 1) % kFrames;
        std::memset(&info, 0, sizeof info);
        encoder->EncodeFrame(&pic, &info);
        uint64_t bytes = 0;
        for (int l = 0; l < info.iLayerNum; ++l)
            bytes += KemH264BenchOpenH264LayerBytes(info.sLayerInfo[l]);
        return bytes;
    };
    encode(); // the IDR picture, untimed
    uint64_t bytes = 0;
    for (auto _ : state)
        bytes += encode();
    const double pictures = double(state.iterations());
    state.counters["pictures/s"] = benchmark::Counter(pictures, benchmark::Counter::kIsRate);
    state.counters["kbps@30"] = double(bytes) * 8 * 30 / pictures / 1000;
    encoder->Uninitialize();
    WelsDestroySVCEncoder(encoder);
}
BENCHMARK(OpenH264EncodePPictures)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

// Rate (kbps at 30 pictures per second) and luma PSNR of 30 pictures at a fixed QP.
struct FixedQpPoint
{
    bool ok = false;
    double kbps = 0, psnr = 0;
};

// skipTest: 0 none, 1 the fast skip test, 2 early exit.
FixedQpPoint CodeAtFixedQp(const std::vector<uint8_t>& frames, int32_t qp, uint32_t skipTest)
{
    FixedQpPoint point;
    kemenc::HarnessConfig c = OurEncoder::Config(1, qp);
    c.keepReconstructions = true;
    kemenc::EncStreamHarness h(c, KemAllocatorGetDefault());
    if (!h.Open())
        return point;
    h.searchSettings.nonSquareMode = 0;
    h.searchSettings.fastSkip = skipTest == 1 ? 1 : 0;
    h.searchSettings.earlyExit = skipTest == 2 ? 1 : 0;
    const size_t before = h.stream.size();
    double sse = 0;
    for (uint32_t f = 0; f < kFrames; ++f)
    {
        const uint8_t* frame = frames.data() + size_t(f) * kFrameBytes;
        if (h.EncodeFrame(frame, f == 0 ? 3 : 0) != 0 || h.recons.size() != f + 1)
            return point;
        for (size_t k = 0; k < size_t(kWidth) * kHeight; ++k)
        {
            const double d = double(h.recons[f][k]) - double(frame[k]);
            sse += d * d;
        }
    }
    point.kbps = double(h.stream.size() - before) * 8 * 30 / kFrames / 1000;
    point.psnr = 10 * std::log10(255.0 * 255.0 * double(kFrames) * kWidth * kHeight / sse);
    point.ok = true;
    return point;
}

// PSNR of a curve (sorted by rate) at a rate, linear in the logarithm of the rate; NaN outside.
double PsnrAtRate(const std::vector<FixedQpPoint>& curve, double kbps)
{
    for (size_t i = 0; i + 1 < curve.size(); ++i)
    {
        const double r0 = std::log(curve[i].kbps), r1 = std::log(curve[i + 1].kbps), r = std::log(kbps);
        if (r >= r0 && r <= r1 && r1 > r0)
            return curve[i].psnr + (curve[i + 1].psnr - curve[i].psnr) * (r - r0) / (r1 - r0);
    }
    return std::nan("");
}

void SkipTestAtFixedQp(benchmark::State& state)
{
    // The third is a zooming, panning crop of a large testsrc2, softened, with a little temporal
    // noise, as a camera pans (the rate benchmark's "pan").
    static const char* const kNames[] = {"testsrc2", "mandelbrot", "pan"};
    static const char* const kPanGraph =
        "testsrc2=size=1920x1080:rate=30,zoompan=z='1.25+0.2*sin(on/45)':x='(iw-iw/zoom)/2+(iw-iw/zoom)/2*sin(on/"
        "80)':y='(ih-ih/zoom)/2+(ih-ih/zoom)/2*cos(on/110)':d=1:s=1280x720:fps=30,gblur=sigma=0.8,noise=alls=3:allf=t";
    const char* name = kNames[state.range(0)];
    for (auto _ : state)
    {
        state.SetLabel(name);
        kemenc::TempDir dir;
        std::vector<uint8_t> frames;
        if (state.range(0) == 0)
            frames = KemH264BenchSourceFrames();
        else if (state.range(0) == 1)
            frames = kemenc::SourceFrames(dir.path, name, kWidth, kHeight, kFrames);
        else if (kemenc::RunQuiet(std::string("ffmpeg -v error -nostdin -y -f lavfi -i \"") + kPanGraph + "\" -frames:v " +
                                  std::to_string(kFrames) + " -pix_fmt yuv420p -f rawvideo " + dir.path + "/pan.yuv"))
            frames = kemenc::ReadFile(dir.path + "/pan.yuv");
        if (frames.size() != size_t(kFrameBytes) * kFrames)
            return state.SkipWithError("source frames unavailable");
        static const char* const kTests[] = {"off", "fast", "early"};
        std::vector<FixedQpPoint> curves[3];
        for (int32_t qp = 44; qp >= 24; qp -= 4)
            for (uint32_t t = 0; t < 3; ++t)
            {
                curves[t].push_back(CodeAtFixedQp(frames, qp, t));
                if (!curves[t].back().ok)
                    return state.SkipWithError("encoder set-up or a picture failed");
                const std::string n = std::string("_") + kTests[t] + std::to_string(qp);
                state.counters["kbps" + n] = curves[t].back().kbps;
                state.counters["psnr" + n] = curves[t].back().psnr;
            }
        // A higher QP does not always give a lower rate (the noisy source at QP 40 and 44): each
        // curve by rate, as the interpolation needs it.
        for (std::vector<FixedQpPoint>& curve : curves)
            std::sort(curve.begin(), curve.end(),
                      [](const FixedQpPoint& a, const FixedQpPoint& b) { return a.kbps < b.kbps; });
        for (uint32_t t = 1; t < 3; ++t)
        {
            double sum = 0;
            int count = 0;
            for (const FixedQpPoint& p : curves[t])
            {
                const double ref = PsnrAtRate(curves[0], p.kbps);
                if (!std::isnan(ref))
                    sum += p.psnr - ref, ++count;
            }
            if (count)
                state.counters[std::string("dpsnr_") + kTests[t]] = sum / count;
        }
    }
}
BENCHMARK(SkipTestAtFixedQp)->ArgName("source")->DenseRange(0, 2)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace
