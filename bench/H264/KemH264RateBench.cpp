// Whether the scalable encoder holds the rate it is given, and what quality it gives for it.
//
// Rate table: 10 s of 1280 × 720 at 30 pictures per second from three ffmpeg sources
// (testsrc2; mandelbrot; "pan", a zooming, panning crop of a large testsrc2, softened and with
// a little temporal noise, as a camera pans), coded in one spatial layer and in three
// (320 × 180, 640 × 360, 1280 × 720) at 600, 1000, 2000 and 4000 kbps through the encoder's
// per-picture entry and the packetiser, in the operating modes layer selection recommends for
// one and three layers at a normal rate ((High, Med, Low) and (High, High, High)), graceful
// degradation on as in a call. Per run: the payload rate over each 2-s window against the
// target ("w0".."w4", per cent over or under), the worst window after the first ("worst") and
// whether every window is within 15 % of the target (25 % the first) ("in_15"), the pictures
// graceful degradation dropped ("dropped_pct"), and the luma PSNR of the top layer over the
// whole timeline as a viewer sees it (a dropped picture shows the one before).
//
// Quality rows: the same runs beside libopenh264 (real-time camera mode, the same layers and
// target rates, layer rates 1 : 2 : 4, no frame skipping), its top layer decoded by its own
// decoder. Its PSNR is interpolated over the logarithm of its rate at each rate ours reached
// ("dpsnrN": ours minus libopenh264's where its points span that rate; "dpsnr_mean" over
// those), as the layered encode benchmark does.
//
// Reference rows: each rate-table row also prints libopenh264 in the same real-time camera mode
// with its own frame skipping on, as a real-time encoder holds a rate it cannot reach at its
// highest QP ("ref_dropped_pct", "ref_pct", "ref_worst", "ref_in_15", "ref_psnr_y"): where it
// drops pictures at a target too, the source at that rate asks more than the highest QP gives.
//
// Each run codes once per program run, on two slice threads; KEM_RATE_SOURCES picks sources by
// name (comma-separated, default all three).
#include <benchmark/benchmark.h>

#include <wels/codec_api.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "H264/encoder/KemH264EncCfg.h"
#include "KemH264BenchOpenH264.h"
#include "KemH264EncStreamHarness.h"
#include "KemH264EncoderRun.h"
#include "Os/KemRandom.h"

namespace
{
constexpr uint32_t kWidth = 1280, kHeight = 720, kFps = 30, kFrames = 300, kWindow = 60;
constexpr uint32_t kWindows = kFrames / kWindow;
constexpr uint32_t kThreads = 2;
constexpr uint32_t kTargets[] = {600, 1000, 2000, 4000};
constexpr size_t kTargetCount = sizeof kTargets / sizeof kTargets[0];
constexpr size_t kFrameBytes = size_t(kWidth) * kHeight * 3 / 2;

struct Source
{
    const char* name;
    const char* graph; // the lavfi filter graph
};
const Source kSources[] = {
    {"testsrc2", "testsrc2=size=1280x720:rate=30"},
    {"mandelbrot", "mandelbrot=size=1280x720:rate=30"},
    {"pan",
     "testsrc2=size=1920x1080:rate=30,zoompan=z='1.25+0.2*sin(on/45)':x='(iw-iw/zoom)/2+(iw-iw/zoom)/2*sin(on/"
     "80)':y='(ih-ih/zoom)/2+(ih-ih/zoom)/2*cos(on/110)':d=1:s=1280x720:fps=30,gblur=sigma=0.8,noise=alls=3:allf=t"},
};
constexpr size_t kSourceCount = sizeof kSources / sizeof kSources[0];

bool Selected(size_t source)
{
    const char* list = std::getenv("KEM_RATE_SOURCES");
    if (!list)
        return true;
    const std::string names = std::string(",") + list + ",";
    return names.find(std::string(",") + kSources[source].name + ",") != std::string::npos;
}

// The raw I420 file of a source, made by ffmpeg on first use (empty when it failed).
std::string SourceFile(size_t source)
{
    static kemenc::TempDir dir;
    static std::map<size_t, std::string> made;
    const auto it = made.find(source);
    if (it != made.end())
        return it->second;
    const std::string path = dir.path + "/" + kSources[source].name + ".yuv";
    const bool ok =
        kemenc::RunQuiet(std::string("ffmpeg -v error -nostdin -y -f lavfi -i \"") + kSources[source].graph +
                         "\" -frames:v " + std::to_string(kFrames) + " -pix_fmt yuv420p -f rawvideo " + path);
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    const bool whole = ok && in && size_t(in.tellg()) == kFrameBytes * kFrames;
    return made[source] = whole ? path : std::string();
}

// Squared luma error of a picture against a source frame.
double LumaSse(const std::vector<uint8_t>& picture, const uint8_t* source)
{
    double sse = 0;
    for (size_t k = 0; k < size_t(kWidth) * kHeight; ++k)
    {
        const double d = double(picture[k]) - double(source[k]);
        sse += d * d;
    }
    return sse;
}

double PsnrOf(double sse, uint32_t pictures)
{
    const double samples = double(pictures) * kWidth * kHeight;
    return sse > 0 ? 10 * std::log10(255.0 * 255.0 * samples / sse) : 99;
}

struct Run
{
    bool ok = false;
    double kbps = 0;                  // over the 10 s
    double windowKbps[kWindows] = {}; // per 2-s window
    uint32_t dropped = 0;             // pictures graceful degradation skipped whole
    double psnr = 0;                  // top layer's luma over the timeline
    double qp = 0;                    // top layer's mean picture QP over its coded pictures
};

// Our encoder over a source in `layers` spatial layers at a target rate.
Run Ours(size_t source, uint32_t layers, uint32_t kbps)
{
    Run r;
    const std::string file = SourceFile(source);
    if (file.empty())
        return r;
    kemenc::EncoderRun run(kWidth, kHeight, layers, kThreads);
    KemH264EncOperatingMode mode;
    if (layers == 1)
        KemH264EncOperatingModeConstruct(&mode, 2, 1, 0);
    else
        KemH264EncOperatingModeConstruct(&mode, 2, 2, 2);
    if (!KemH264EncCfgSetOperatingMode(&run.cfg, run.layers, &mode))
        return r;
    run.numSLyr = layers;
    run.keepReconstructions = false;
    static const uint8_t kSeed[16] = {'r', 'a', 't', 'e', ' ', 't', 'a', 'b', 'l', 'e'};
    KemRandomInstantiateTest(kSeed, sizeof kSeed, nullptr, 0);
    if (!run.Open(KemAllocatorGetDefault()) || run.encoder.numLayers != layers)
        return r;
    KemH264EncoderSetTargetBitrate(&run.encoder, kbps);
    KemH264EncoderSetFrameRate(&run.encoder, kFps);
    std::ifstream in(file, std::ios::binary);
    std::vector<uint8_t> frame(kFrameBytes), shown;
    double sse = 0, qpSum = 0;
    uint64_t bytes = 0;
    for (uint32_t f = 0; f < kFrames; ++f)
    {
        if (!in.read(reinterpret_cast<char*>(frame.data()), long(kFrameBytes)))
            return r;
        const size_t sentBefore = run.sent.size();
        const uint32_t skippedBefore = run.skipped;
        if (run.Encode(frame.data()) != 0)
            return r;
        uint64_t pictureBytes = 0;
        for (size_t i = sentBefore; i < run.sent.size(); ++i)
            pictureBytes += run.sent[i].payload.size();
        run.sent.clear();
        bytes += pictureBytes;
        r.windowKbps[f / kWindow] += double(pictureBytes) * 8 / 1000 / (double(kWindow) / kFps);
        if (run.skipped != skippedBefore)
            ++r.dropped;
        else
        {
            qpSum += KemH264EncoderGetLayerQp(&run.encoder, layers - 1);
            std::vector<uint8_t> recon = kemenc::LayerReconstruction(&run.encoder, layers - 1);
            if (recon.size() == kFrameBytes)
                shown = std::move(recon);
        }
        if (shown.size() != kFrameBytes)
            return r;
        sse += LumaSse(shown, frame.data());
    }
    r.kbps = double(bytes) * 8 / 1000 / (double(kFrames) / kFps);
    r.psnr = PsnrOf(sse, kFrames);
    r.qp = r.dropped < kFrames ? qpSum / (kFrames - r.dropped) : 0;
    r.ok = true;
    return r;
}

// libopenh264 over the same source, layers and target; its top layer through its own decoder.
// With `frameSkip` its rate control may skip pictures (counted in `dropped`; a skipped picture
// shows the one before).
Run OpenH264(size_t source, uint32_t layers, uint32_t kbps, bool frameSkip)
{
    Run r;
    const std::string file = SourceFile(source);
    ISVCEncoder* encoder = nullptr;
    if (file.empty() || WelsCreateSVCEncoder(&encoder) != 0 || !encoder)
        return r;
    SEncParamExt param;
    KemH264BenchOpenH264Params(encoder, &param, kWidth, kHeight, kbps, int(layers), int(kThreads));
    param.bEnableFrameSkip = frameSkip;
    for (uint32_t l = 0; l < layers; ++l)
    {
        const uint32_t shift = layers - 1 - l;
        SSpatialLayerConfig& s = param.sSpatialLayers[l];
        s.iVideoWidth = int(kWidth >> shift);
        s.iVideoHeight = int(kHeight >> shift);
        // Layer rates 1 : 2 : 4 with three layers, as ours splits them.
        const uint32_t weight = 1u << l, sum = (1u << layers) - 1;
        s.iSpatialBitrate = int(uint64_t(kbps) * 1000 * weight / sum);
        s.iMaxSpatialBitrate = UNSPECIFIED_BIT_RATE;
    }
    KemH264BenchOpenH264Decoder decoder;
    if (encoder->InitializeExt(&param) == 0 && decoder.Ok())
    {
        SSourcePicture pic;
        KemH264BenchOpenH264Source(&pic, kWidth, kHeight);
        std::ifstream in(file, std::ios::binary);
        std::vector<uint8_t> frame(kFrameBytes), shown;
        double sse = 0;
        uint64_t bytes = 0;
        bool ok = true;
        for (uint32_t f = 0; f < kFrames && ok; ++f)
        {
            ok = bool(in.read(reinterpret_cast<char*>(frame.data()), long(kFrameBytes)));
            if (!ok)
                break;
            KemH264BenchOpenH264SetFrame(&pic, frame.data(), f);
            SFrameBSInfo info;
            std::memset(&info, 0, sizeof info);
            encoder->EncodeFrame(&pic, &info);
            if (info.eFrameType == videoFrameTypeSkip)
                ++r.dropped;
            std::vector<uint8_t> au;
            for (int l = 0; l < info.iLayerNum; ++l)
            {
                const SLayerBSInfo& li = info.sLayerInfo[l];
                const size_t n = size_t(KemH264BenchOpenH264LayerBytes(li));
                au.insert(au.end(), li.pBsBuf, li.pBsBuf + n);
            }
            bytes += au.size();
            r.windowKbps[f / kWindow] += double(au.size()) * 8 / 1000 / (double(kWindow) / kFps);
            std::vector<uint8_t> picture = au.empty() ? std::vector<uint8_t>() : decoder.Decode(au);
            if (picture.size() == kFrameBytes)
                shown = std::move(picture);
            ok = shown.size() == kFrameBytes;
            if (ok)
                sse += LumaSse(shown, frame.data());
        }
        if (ok)
        {
            r.kbps = double(bytes) * 8 / 1000 / (double(kFrames) / kFps);
            r.psnr = PsnrOf(sse, kFrames);
            r.ok = true;
        }
    }
    encoder->Uninitialize();
    WelsDestroySVCEncoder(encoder);
    return r;
}

enum class Coder
{
    ours,
    openh264,          // no frame skipping: the quality rows' reference
    openh264FrameSkip, // its rate control's frame skipping on: the rate table's reference
};

// Each run once per program run, by whichever benchmark needs it first.
const Run& Cached(Coder coder, size_t source, uint32_t layers, uint32_t kbps)
{
    static std::map<std::tuple<Coder, size_t, uint32_t, uint32_t>, Run> runs;
    const auto key = std::make_tuple(coder, source, layers, kbps);
    const auto it = runs.find(key);
    if (it != runs.end())
        return it->second;
    return runs[key] = coder == Coder::ours ? Ours(source, layers, kbps)
                                            : OpenH264(source, layers, kbps, coder == Coder::openh264FrameSkip);
}

// A rate as per cent over (or under) the target.
double PercentOff(double rateKbps, uint32_t targetKbps)
{
    return 100 * (rateKbps / targetKbps - 1);
}

// The worst 2-s window after the first, per cent off the target, and whether every window is
// within 15 % of it (25 % the first).
void Windows(const Run& r, uint32_t kbps, double* worst, bool* within)
{
    *worst = 0;
    *within = true;
    for (uint32_t w = 0; w < kWindows; ++w)
    {
        const double d = PercentOff(r.windowKbps[w], kbps);
        *within = *within && std::fabs(d) <= (w == 0 ? 25 : 15);
        if (w > 0)
            *worst = std::fabs(d) > std::fabs(*worst) ? d : *worst;
    }
}

// Arguments: source index, layers, target kbps.
void RateTable(benchmark::State& state)
{
    const size_t source = size_t(state.range(0));
    const uint32_t layers = uint32_t(state.range(1)), kbps = uint32_t(state.range(2));
    for (auto _ : state)
    {
        state.SetLabel(kSources[source].name);
        if (!Selected(source))
        {
            state.SkipWithError("source not selected");
            return;
        }
        const Run& r = Cached(Coder::ours, source, layers, kbps);
        if (!r.ok)
        {
            state.SkipWithError("encoder set-up, a picture or the source frames failed");
            return;
        }
        state.counters["kbps"] = r.kbps;
        state.counters["pct"] = PercentOff(r.kbps, kbps);
        for (uint32_t w = 0; w < kWindows; ++w)
            state.counters["w" + std::to_string(w)] = PercentOff(r.windowKbps[w], kbps);
        double worst = 0;
        bool within = true;
        Windows(r, kbps, &worst, &within);
        state.counters["worst"] = worst;
        state.counters["in_15"] = within ? 1 : 0;
        state.counters["dropped_pct"] = 100.0 * r.dropped / kFrames;
        state.counters["psnr_y"] = r.psnr;
        state.counters["qp_top"] = r.qp;
        const Run& ref = Cached(Coder::openh264FrameSkip, source, layers, kbps);
        if (ref.ok)
        {
            Windows(ref, kbps, &worst, &within);
            state.counters["ref_pct"] = PercentOff(ref.kbps, kbps);
            state.counters["ref_worst"] = worst;
            state.counters["ref_in_15"] = within ? 1 : 0;
            state.counters["ref_dropped_pct"] = 100.0 * ref.dropped / kFrames;
            state.counters["ref_psnr_y"] = ref.psnr;
        }
    }
}

void RateTableArguments(benchmark::internal::Benchmark* b)
{
    b->ArgNames({"source", "layers", "kbps"});
    for (size_t s = 0; s < kSourceCount; ++s)
        for (const int64_t layers : {1, 3})
            for (const uint32_t kbps : kTargets)
                b->Args({int64_t(s), layers, int64_t(kbps)});
}
BENCHMARK(RateTable)->Apply(RateTableArguments)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// Top-layer PSNR of a curve (points sorted by rate) at a rate, linear in the logarithm of the
// rate between neighbouring points; NaN outside the curve's span.
double PsnrAt(const std::vector<const Run*>& curve, double kbps)
{
    for (size_t i = 0; i + 1 < curve.size(); ++i)
    {
        const double r0 = std::log(curve[i]->kbps), r1 = std::log(curve[i + 1]->kbps), r = std::log(kbps);
        if (r >= r0 && r <= r1 && r1 > r0)
            return curve[i]->psnr + (curve[i + 1]->psnr - curve[i]->psnr) * (r - r0) / (r1 - r0);
    }
    return std::nan("");
}

// Arguments: source index, layers.
void QualityAtTheSameRate(benchmark::State& state)
{
    const size_t source = size_t(state.range(0));
    const uint32_t layers = uint32_t(state.range(1));
    for (auto _ : state)
    {
        state.SetLabel(kSources[source].name);
        if (!Selected(source))
        {
            state.SkipWithError("source not selected");
            return;
        }
        std::vector<const Run*> ours, theirs;
        for (const uint32_t kbps : kTargets)
        {
            ours.push_back(&Cached(Coder::ours, source, layers, kbps));
            theirs.push_back(&Cached(Coder::openh264, source, layers, kbps));
            if (!ours.back()->ok || !theirs.back()->ok)
            {
                state.SkipWithError("an encoder, libopenh264's decoder or the source frames failed");
                return;
            }
        }
        const auto byRate = [](const Run* a, const Run* b) { return a->kbps < b->kbps; };
        std::sort(ours.begin(), ours.end(), byRate);
        std::sort(theirs.begin(), theirs.end(), byRate);
        double sum = 0;
        int count = 0;
        for (size_t i = 0; i < kTargetCount; ++i)
        {
            const std::string n = std::to_string(i);
            state.counters["ours_kbps" + n] = ours[i]->kbps;
            state.counters["ours_psnr" + n] = ours[i]->psnr;
            state.counters["ref_kbps" + n] = theirs[i]->kbps;
            state.counters["ref_psnr" + n] = theirs[i]->psnr;
            const double ref = PsnrAt(theirs, ours[i]->kbps);
            if (!std::isnan(ref))
            {
                state.counters["dpsnr" + n] = ours[i]->psnr - ref;
                sum += ours[i]->psnr - ref;
                ++count;
            }
        }
        if (count)
            state.counters["dpsnr_mean"] = sum / count;
    }
}
BENCHMARK(QualityAtTheSameRate)
    ->ArgNames({"source", "layers"})
    ->ArgsProduct({{0, 1, 2}, {1, 3}})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

} // namespace
