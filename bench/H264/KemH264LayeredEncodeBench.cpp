// Time per picture of the scalable encoder's per-picture entry (through the packetiser) for three
// spatial layers of 320 × 180, 640 × 360 and 1280 × 720 in operating mode (Med, Med, Med) at a
// total of 1200 kbps, on 1, 2 and 4 slice threads, beside libopenh264's encoder coding the same
// input to the same three spatial layers at the same total rate (its layer rates split as ours:
// 1 : 2 : 4) on as many threads, in one run. Graceful degradation is off and libopenh264's frame
// skipping too, so that both code every picture. The source is 30 frames of ffmpeg's testsrc2,
// coded in a loop after an untimed IDR picture.
//
// The quality runs code the 30 frames once and give, per layer, the bit rate and the luma PSNR
// against the source scaled to the layer's size by ffmpeg (area averaging) for both encoders:
// ours from its reconstructions, libopenh264's from its own decoder fed the units of the layers
// up to that one. Each encoder runs at four target rates; the encoders reach different rates
// from the same target, so the comparison at the same rate interpolates libopenh264's top-layer
// PSNR over the logarithm of its total rate at each rate ours reached ("dpsnrN", ours minus
// libopenh264's, where libopenh264's points span that rate) and averages the difference of the
// two curves over the span of rates both cover ("bdpsnr", in the manner of a Bjøntegaard delta).
// Over 30 pictures both stay above the lowest target (the IDR picture and the QP's climb take
// most of that second): ours reached 1143, 1293, 2309 and 4207 kbps at 600, 1200, 2400 and 4800,
// libopenh264 1099, 1411, 2428 and 4804. (While the range's maximum of 37 held whatever the
// rate, ours stayed near 2.7 Mbit/s at the two lower targets.)
#include <benchmark/benchmark.h>

#include <wels/codec_api.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "H264/encoder/KemH264EncCfg.h"
#include "KemH264BenchOpenH264.h"
#include "KemH264EncStreamHarness.h"
#include "KemH264EncoderRun.h"
#include "Os/KemRandom.h"

namespace
{
constexpr uint32_t kWidth = 1280, kHeight = 720, kFrames = 30, kLayers = 3, kTotalKbps = 1200;
constexpr uint32_t kLayerWidth[kLayers] = {320, 640, 1280}, kLayerHeight[kLayers] = {180, 360, 720};
constexpr uint32_t kLayerKbps[kLayers] = {kTotalKbps / 7, 2 * kTotalKbps / 7, 4 * kTotalKbps / 7};

size_t FrameBytes(uint32_t layer)
{
    return size_t(kLayerWidth[layer]) * kLayerHeight[layer] * 3 / 2;
}

// The source frames at each layer's size (the top one as ffmpeg makes it, the others scaled
// from it).
const std::vector<std::vector<uint8_t>>& Sources()
{
    static const std::vector<std::vector<uint8_t>> sources = []
    {
        std::vector<std::vector<uint8_t>> out(kLayers);
        kemenc::TempDir dir;
        out[kLayers - 1] = kemenc::SourceFrames(dir.path, "testsrc2", kWidth, kHeight, kFrames);
        const std::string raw = dir.path + "/top.yuv";
        kemenc::WriteFile(raw, out[kLayers - 1]);
        for (uint32_t l = 0; l + 1 < kLayers; ++l)
        {
            const std::string scaled = dir.path + "/scaled.yuv";
            kemenc::RunQuiet("ffmpeg -v error -nostdin -y -f rawvideo -pix_fmt yuv420p -s 1280x720 -i " + raw +
                             " -vf scale=" + std::to_string(kLayerWidth[l]) + ":" + std::to_string(kLayerHeight[l]) +
                             ":flags=area -f rawvideo -pix_fmt yuv420p " + scaled);
            out[l] = kemenc::ReadFile(scaled);
        }
        return out;
    }();
    return sources;
}

bool SourcesReady()
{
    for (uint32_t l = 0; l < kLayers; ++l)
        if (Sources()[l].size() != FrameBytes(l) * kFrames)
            return false;
    return true;
}

// Luma PSNR over all pictures (from the summed squared error) of I420 pictures against the
// layer's source frames in order.
double LumaPsnr(const std::vector<std::vector<uint8_t>>& pictures, uint32_t layer)
{
    const size_t luma = size_t(kLayerWidth[layer]) * kLayerHeight[layer];
    double sse = 0;
    size_t samples = 0;
    for (size_t i = 0; i < pictures.size(); ++i)
    {
        const uint8_t* src = Sources()[layer].data() + (i % kFrames) * FrameBytes(layer);
        if (pictures[i].size() < luma)
            return 0;
        for (size_t k = 0; k < luma; ++k)
        {
            const double d = double(pictures[i][k]) - double(src[k]);
            sse += d * d;
        }
        samples += luma;
    }
    return samples && sse > 0 ? 10 * std::log10(255.0 * 255.0 * double(samples) / sse) : 0;
}

// Our encoder in operating mode (Med, Med, Med) with three spatial layers.
struct Ours
{
    kemenc::EncoderRun run;
    bool ok = false;
    uint32_t next = 1;
    Ours(uint32_t threads, bool keep, uint32_t totalKbps = kTotalKbps) : run(kWidth, kHeight, kLayers, threads)
    {
        KemH264EncOperatingMode mode;
        KemH264EncOperatingModeConstruct(&mode, 1, 1, 1);
        KemH264EncCfgSetOperatingMode(&run.cfg, run.layers, &mode);
        run.numSLyr = kLayers;
        run.cfg.gdEnable = 0;
        run.packetise = false;
        run.keepReconstructions = keep;
        // The first idr_pic_id is random, and its length in every slice header moves the rate
        // control's later choices: a fixed seed makes one run's stream the next run's.
        static const uint8_t kSeed[16] = {'l', 'a', 'y', 'e', 'r', 'e', 'd', ' ', 'b', 'e', 'n', 'c', 'h'};
        KemRandomInstantiateTest(kSeed, sizeof kSeed, nullptr, 0);
        if (!SourcesReady() || !run.Open(KemAllocatorGetDefault()))
            return;
        KemH264EncoderSetTargetBitrate(&run.encoder, totalKbps);
        KemH264EncoderSetFrameRate(&run.encoder, 30);
        ok = run.Encode(Sources()[kLayers - 1].data(), 3) == 0;
    }
    uint32_t EncodeNext()
    {
        const uint32_t status = run.Encode(Sources()[kLayers - 1].data() + next * FrameBytes(kLayers - 1));
        next = (next + 1) % kFrames;
        return status;
    }
};

void KemEncodeThreeLayers(benchmark::State& state)
{
    Ours e(uint32_t(state.range(0)), false);
    if (!e.ok)
    {
        state.SkipWithError("encoder set-up or source frames failed");
        return;
    }
    std::vector<uint64_t> before(e.run.layerBytes);
    for (auto _ : state)
        if (e.EncodeNext() != 0)
        {
            state.SkipWithError("picture failed");
            break;
        }
    const double pictures = double(state.iterations());
    uint64_t bytes = 0;
    for (uint32_t l = 0; l < kLayers; ++l)
        bytes += e.run.layerBytes[l] - before[l];
    state.counters["pictures/s"] = benchmark::Counter(pictures, benchmark::Counter::kIsRate);
    state.counters["kbps@30"] = double(bytes) * 8 * 30 / pictures / 1000;
}
BENCHMARK(KemEncodeThreeLayers)->ArgName("threads")->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

// The target rates of the rate-distortion curves.
constexpr uint32_t kCurveKbps[] = {600, 1200, 2400, 4800};
// One slice thread for the curves: with more, our slice ranges follow measured times and the
// stream changes from run to run.
constexpr uint32_t kCurveThreads = 1;
constexpr size_t kCurvePoints = sizeof kCurveKbps / sizeof kCurveKbps[0];

// One encoder's bit rate and luma PSNR per layer after the 30 frames; ok false when it could
// not run.
struct RdPoint
{
    bool ok = false;
    double kbps[kLayers] = {};
    double psnr[kLayers] = {};
    double TotalKbps() const { return kbps[0] + kbps[1] + kbps[2]; }
};

void SetRdCounters(benchmark::State& state, const RdPoint& point)
{
    for (uint32_t l = 0; l < kLayers; ++l)
    {
        const std::string n = std::to_string(l);
        state.counters["kbps" + n] = point.kbps[l];
        state.counters["psnr" + n] = point.psnr[l];
    }
}

RdPoint OursAt(uint32_t totalKbps)
{
    RdPoint point;
    Ours e(kCurveThreads, true, totalKbps);
    if (!e.ok)
        return point;
    for (uint32_t f = 1; f < kFrames; ++f)
        e.EncodeNext();
    for (uint32_t l = 0; l < kLayers; ++l)
    {
        point.kbps[l] = double(e.run.layerBytes[l]) * 8 * 30 / kFrames / 1000;
        point.psnr[l] = LumaPsnr(e.run.recons[l], l);
    }
    point.ok = true;
    return point;
}

// One encoder's points at the curve's target rates.
std::vector<RdPoint> Curve(RdPoint (*at)(uint32_t))
{
    std::vector<RdPoint> out;
    for (const uint32_t kbps : kCurveKbps)
        out.push_back(at(kbps));
    return out;
}

// A point of a curve as a benchmark's counters.
void QualityPoint(benchmark::State& state, const std::vector<RdPoint>& curve, const char* failure)
{
    for (auto _ : state)
    {
        const RdPoint& point = curve[size_t(state.range(0))];
        state.SetLabel(std::to_string(kCurveKbps[state.range(0)]) + " kbps target");
        if (!point.ok)
        {
            state.SkipWithError(failure);
            return;
        }
        SetRdCounters(state, point);
    }
}

// Each curve is coded once per run, by whichever benchmark needs it first.
const std::vector<RdPoint>& OurCurve()
{
    static const std::vector<RdPoint> curve = Curve(OursAt);
    return curve;
}

void KemEncodeThreeLayersQuality(benchmark::State& state)
{
    QualityPoint(state, OurCurve(), "encoder set-up or source frames failed");
}

// libopenh264 with the same three spatial layers.
struct OpenH264
{
    ISVCEncoder* encoder = nullptr;
    SSourcePicture pic{};
    SFrameBSInfo info{};
    uint32_t frame = 0;
    bool ok = false;
    explicit OpenH264(int threads, uint32_t totalKbps = kTotalKbps)
    {
        if (!SourcesReady() || WelsCreateSVCEncoder(&encoder) != 0 || !encoder)
            return;
        SEncParamExt param;
        KemH264BenchOpenH264Params(encoder, &param, kWidth, kHeight, totalKbps, int(kLayers), threads);
        for (uint32_t l = 0; l < kLayers; ++l)
        {
            SSpatialLayerConfig& s = param.sSpatialLayers[l];
            s.iVideoWidth = int(kLayerWidth[l]);
            s.iVideoHeight = int(kLayerHeight[l]);
            s.iSpatialBitrate = int(uint64_t(kLayerKbps[l]) * totalKbps / kTotalKbps * 1000);
            s.iMaxSpatialBitrate = UNSPECIFIED_BIT_RATE;
        }
        if (encoder->InitializeExt(&param) != 0)
            return;
        KemH264BenchOpenH264Source(&pic, kWidth, kHeight);
        ok = true;
    }
    ~OpenH264()
    {
        if (encoder)
        {
            encoder->Uninitialize();
            WelsDestroySVCEncoder(encoder);
        }
    }
    // Codes the next frame; the units of each spatial layer are appended to units[layer] when
    // given.
    void Encode(std::vector<uint8_t>* units = nullptr, uint64_t* layerBytes = nullptr)
    {
        KemH264BenchOpenH264SetFrame(
            &pic, const_cast<uint8_t*>(Sources()[kLayers - 1].data()) + frame * FrameBytes(kLayers - 1), frame);
        frame = (frame + 1) % kFrames;
        std::memset(&info, 0, sizeof info);
        encoder->EncodeFrame(&pic, &info);
        for (int l = 0; l < info.iLayerNum; ++l)
        {
            const SLayerBSInfo& li = info.sLayerInfo[l];
            const size_t bytes = size_t(KemH264BenchOpenH264LayerBytes(li));
            const uint32_t d = li.uiSpatialId < kLayers ? li.uiSpatialId : 0;
            if (layerBytes)
                layerBytes[d] += bytes;
            if (units)
                units[d].insert(units[d].end(), li.pBsBuf, li.pBsBuf + bytes);
        }
    }
};

// libopenh264's own decoder over the units of the layers up to `layer`, one access unit after
// another; its pictures as I420 rows.
std::vector<std::vector<uint8_t>> DecodeOpenH264(const std::vector<std::vector<std::vector<uint8_t>>>& accessUnits,
                                                 uint32_t layer)
{
    std::vector<std::vector<uint8_t>> pictures;
    KemH264BenchOpenH264Decoder decoder;
    if (!decoder.Ok())
        return pictures;
    for (const auto& au : accessUnits)
    {
        std::vector<uint8_t> bytes;
        for (uint32_t l = 0; l <= layer; ++l)
            bytes.insert(bytes.end(), au[l].begin(), au[l].end());
        std::vector<uint8_t> picture = decoder.Decode(bytes);
        if (!picture.empty())
            pictures.push_back(std::move(picture));
    }
    return pictures;
}

void OpenH264EncodeThreeLayers(benchmark::State& state)
{
    OpenH264 e(int(state.range(0)));
    if (!e.ok)
    {
        state.SkipWithError("libopenh264 or source frames unavailable");
        return;
    }
    e.Encode(); // the IDR picture, untimed
    uint64_t bytes[kLayers] = {};
    for (auto _ : state)
        e.Encode(nullptr, bytes);
    const double pictures = double(state.iterations());
    state.counters["pictures/s"] = benchmark::Counter(pictures, benchmark::Counter::kIsRate);
    state.counters["kbps@30"] = double(bytes[0] + bytes[1] + bytes[2]) * 8 * 30 / pictures / 1000;
}
BENCHMARK(OpenH264EncodeThreeLayers)->ArgName("threads")->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

RdPoint OpenH264At(uint32_t totalKbps)
{
    RdPoint point;
    OpenH264 e(int(kCurveThreads), totalKbps);
    if (!e.ok)
        return point;
    std::vector<std::vector<std::vector<uint8_t>>> accessUnits(kFrames, std::vector<std::vector<uint8_t>>(kLayers));
    uint64_t bytes[kLayers] = {};
    for (uint32_t f = 0; f < kFrames; ++f)
        e.Encode(accessUnits[f].data(), bytes);
    for (uint32_t l = 0; l < kLayers; ++l)
    {
        point.kbps[l] = double(bytes[l]) * 8 * 30 / kFrames / 1000;
        const std::vector<std::vector<uint8_t>> pictures = DecodeOpenH264(accessUnits, l);
        // A layer its own decoder did not give whole counts as failed.
        if (pictures.size() != kFrames)
            return point;
        point.psnr[l] = LumaPsnr(pictures, l);
    }
    point.ok = true;
    return point;
}

const std::vector<RdPoint>& OpenH264Curve()
{
    static const std::vector<RdPoint> curve = Curve(OpenH264At);
    return curve;
}

void OpenH264EncodeThreeLayersQuality(benchmark::State& state)
{
    QualityPoint(state, OpenH264Curve(), "libopenh264, its decoder or the source frames failed");
}

BENCHMARK(KemEncodeThreeLayersQuality)->ArgName("point")->DenseRange(0, kCurvePoints - 1)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(OpenH264EncodeThreeLayersQuality)->ArgName("point")->DenseRange(0, kCurvePoints - 1)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Top-layer PSNR of a curve (points sorted by total rate) at a total rate, linear in the
// logarithm of the rate between neighbouring points; NaN outside the curve's span.
double PsnrAt(const std::vector<RdPoint>& curve, double kbps)
{
    for (size_t i = 0; i + 1 < curve.size(); ++i)
    {
        const double r0 = std::log(curve[i].TotalKbps()), r1 = std::log(curve[i + 1].TotalKbps());
        const double r = std::log(kbps);
        if (r >= r0 && r <= r1 && r1 > r0)
            return curve[i].psnr[kLayers - 1] +
                   (curve[i + 1].psnr[kLayers - 1] - curve[i].psnr[kLayers - 1]) * (r - r0) / (r1 - r0);
    }
    return std::nan("");
}

// Both curves from the same run; ours minus libopenh264's top-layer PSNR at the rates ours
// reached and averaged over the rates both span.
void TopLayerPsnrAtTheSameRate(benchmark::State& state)
{
    for (auto _ : state)
    {
        std::vector<RdPoint> ours = OurCurve(), theirs = OpenH264Curve();
        for (size_t i = 0; i < kCurvePoints; ++i)
            if (!ours[i].ok || !theirs[i].ok)
            {
                state.SkipWithError("an encoder, libopenh264's decoder or the source frames failed");
                return;
            }
        const auto byRate = [](const RdPoint& a, const RdPoint& b) { return a.TotalKbps() < b.TotalKbps(); };
        std::sort(ours.begin(), ours.end(), byRate);
        std::sort(theirs.begin(), theirs.end(), byRate);
        for (size_t i = 0; i < ours.size(); ++i)
        {
            const std::string n = std::to_string(i);
            state.counters["ours_kbps" + n] = ours[i].TotalKbps();
            state.counters["ours_psnr" + n] = ours[i].psnr[kLayers - 1];
            state.counters["ref_kbps" + n] = theirs[i].TotalKbps();
            state.counters["ref_psnr" + n] = theirs[i].psnr[kLayers - 1];
            const double ref = PsnrAt(theirs, ours[i].TotalKbps());
            if (!std::isnan(ref))
                state.counters["dpsnr" + n] = ours[i].psnr[kLayers - 1] - ref;
        }
        const double low = std::log(std::max(ours.front().TotalKbps(), theirs.front().TotalKbps()));
        const double high = std::log(std::min(ours.back().TotalKbps(), theirs.back().TotalKbps()));
        if (high > low)
        {
            constexpr int kSteps = 256;
            double sum = 0;
            for (int k = 0; k <= kSteps; ++k)
            {
                const double kbps = std::exp(low + (high - low) * k / kSteps);
                sum += PsnrAt(ours, kbps) - PsnrAt(theirs, kbps);
            }
            state.counters["bdpsnr"] = sum / (kSteps + 1);
        }
    }
}
BENCHMARK(TopLayerPsnrAtTheSameRate)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
