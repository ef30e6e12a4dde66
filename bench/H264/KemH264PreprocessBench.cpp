// The encoder's pre-processing of a 1280 × 720 picture for three spatial layers (classification
// against the last key picture, refinement, filter, down-sampling to 640 × 360 and 320 × 180,
// smoothing) with 1, 2 and 4 band threads, beside libswscale down-scaling the same picture to
// 640 × 360 and 320 × 180 (bilinear, I420) in the same run.
#include <benchmark/benchmark.h>

extern "C" {
#include <libswscale/swscale.h>
}

#include <cstring>
#include <vector>

#include "H264/encoder/KemH264EncPreprocess.h"
#include "Os/KemAllocator.h"
#include "Video/KemVideoKernelTable.h"
#include "Video/KemYuv420Image.h"

namespace
{
constexpr uint32_t kW = 1280, kH = 720;

// A textured picture whose pattern moves by `shift` samples (a moving camera on half of it).
void Fill(KemYuv420Image* image, uint32_t shift)
{
    // Plane 0 is luma at full size; the two chroma planes have half the width and height, as in
    // 4:2:0.
    for (int p = 0; p < 3; ++p)
    {
        KemImagePlane& plane = image->planes[p];
        const uint32_t w = p ? kW / 2 : kW, h = p ? kH / 2 : kH;
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x)
            {
                // The left half ignores the shift. With shift 2 in luma, x = 639 keeps 639 while x
                // = 640 takes the pattern at 642. The result may pass the row's end, but it feeds
                // the formula alone and never indexes memory.
                const uint32_t sx = x < w / 2 ? x : x + shift;
                // Chroma stays within 128 to 159. Luma wraps modulo 256 in the cast: sx = 100, y =
                // 10 gives (700 ^ 50) + (1000 >> 9) = 655, stored as 143.
                plane.data[(ptrdiff_t)y * plane.storage->pitch + x] =
                    (uint8_t)(p ? 128 + ((sx * 3 + y) & 31) : ((sx * 7) ^ (y * 5)) + ((sx * y) >> 9));
            }
    }
}

void Preprocess_Kem(benchmark::State& state)
{
    const uint32_t threads = (uint32_t)state.range(0);
    KemVideoCommonInitializeKernels(); // the vector kernels the processor offers, as at start-up
    // Comes before the first use of the default allocator; the matching uninitialise follows the
    // last destructor.
    KemDefaultAllocatorInitialize();
    KemYuv420Image frames[2];
    for (uint32_t i = 0; i < 2; ++i)
    {
        KemYuv420ImageConstruct(&frames[i], kW, kH, nullptr, KemAllocatorGetDefault());
        // Frame 0 has shift 0 and frame 1 shift 2, so alternating them moves the right half back
        // and forth by two samples.
        Fill(&frames[i], i * 2);
    }
    KemH264PpSettings s{};
    KemH264EncPreprocessCfgConstructDefault(&s.preprocess);
    s.lumaMax = 255;
    KemH264Preprocessor pp;
    if (KemH264PreprocessorConstruct(&pp, kW, kH, 3, threads, &s, KemAllocatorGetDefault()) == nullptr)
    {
        state.SkipWithError("pre-processor not built");
        return;
    }
    uint32_t n = 0;
    for (auto _ : state)
    {
        KemH264PpPicture pic{};
        // baseKind runs 0, 1, 1, 1 and repeats, and keyPicturesSinceIdr goes up with each 0: it is
        // 1 for n = 4 to 7.
        pic.baseKind = n % 4 == 0 ? 0 : 1;
        pic.picturesSinceIdr = n;
        pic.layerPictureCount = n;
        pic.keyPicturesSinceIdr = n / 4;
        pic.baseLayerCoded = n > 0;
        pic.frameRate = 30;
        // A picture with baseKind 0 has n divisible by 4, thus even, and always gets frame 0; the
        // shifted frame comes at odd n.
        KemImagePreprocess_(&pp, &frames[n & 1], &pic);
        ++n;
    }
    // Torn down in reverse order of construction: pre-processor, images, then the allocator they
    // were given.
    KemH264PreprocessorDestruct(&pp);
    for (auto& f : frames)
        KemYuv420ImageDestruct(&f);
    KemDefaultAllocatorUninitialize();
    state.SetItemsProcessed(int64_t(state.iterations()));
    state.SetLabel(std::to_string(threads) + " thread(s), 3 layers");
}

void Downscale_Swscale(benchmark::State& state)
{
    KemDefaultAllocatorInitialize();
    KemYuv420Image frame;
    KemYuv420ImageConstruct(&frame, kW, kH, nullptr, KemAllocatorGetDefault());
    Fill(&frame, 0);
    // swscale takes arrays of four planes; I420 fills three, and the last entry stays null with
    // stride 0.
    const uint8_t* src[4] = {frame.planes[0].data, frame.planes[1].data, frame.planes[2].data, nullptr};
    const int srcStride[4] = {frame.planes[0].storage->pitch, frame.planes[1].storage->pitch,
                              frame.planes[2].storage->pitch, 0};
    SwsContext* half = sws_getContext(kW, kH, AV_PIX_FMT_YUV420P, kW / 2, kH / 2, AV_PIX_FMT_YUV420P, SWS_BILINEAR,
                                      nullptr, nullptr, nullptr);
    // Also scales from the full picture, not from the 640 × 360 result, so the two calls are
    // independent.
    SwsContext* quarter = sws_getContext(kW, kH, AV_PIX_FMT_YUV420P, kW / 4, kH / 4, AV_PIX_FMT_YUV420P,
                                         SWS_BILINEAR, nullptr, nullptr, nullptr);
    std::vector<uint8_t> out1(kW / 2 * kH / 2 * 3 / 2), out2(kW / 4 * kH / 4 * 3 / 2);
    // The planes lie back to back: for 640 × 360, U starts at 230400 and V at 230400 * 5 / 4 =
    // 288000, in a buffer of 345600 bytes.
    uint8_t* d1[4] = {out1.data(), out1.data() + kW / 2 * kH / 2, out1.data() + kW / 2 * kH / 2 * 5 / 4, nullptr};
    const int s1[4] = {(int)kW / 2, (int)kW / 4, (int)kW / 4, 0};
    uint8_t* d2[4] = {out2.data(), out2.data() + kW / 4 * kH / 4, out2.data() + kW / 4 * kH / 4 * 5 / 4, nullptr};
    const int s2[4] = {(int)kW / 4, (int)kW / 8, (int)kW / 8, 0};
    for (auto _ : state)
    {
        sws_scale(half, src, srcStride, 0, kH, d1, s1);
        sws_scale(quarter, src, srcStride, 0, kH, d2, s2);
        benchmark::DoNotOptimize(out2.data());
    }
    sws_freeContext(half);
    sws_freeContext(quarter);
    KemYuv420ImageDestruct(&frame);
    KemDefaultAllocatorUninitialize();
    state.SetItemsProcessed(int64_t(state.iterations()));
    state.SetLabel("640x360 + 320x180, bilinear");
}
} // namespace

// Wall time is what counts here: by default the library goes by the calling thread's CPU time,
// which would leave out work done on other threads.
BENCHMARK(Preprocess_Kem)->Arg(1)->Arg(2)->Arg(4)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(Downscale_Swscale)->UseRealTime()->Unit(benchmark::kMicrosecond);
