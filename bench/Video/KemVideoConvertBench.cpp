// Frame conversions and 4:2:0 scaling at 1280 × 720 and 1920 × 1080: the kernel table at the
// SSSE3 tier beside libyuv limited to the same instructions, on the same buffers. Each pair of
// results shares a name with "/Kem" or "/Libyuv" at the end of the family; the VsReference
// rows run both sides interleaved at one tier and print the ratio.
#include <benchmark/benchmark.h>

#include <vector>

#include "bench/common/KemBenchTiming.h"
#include "libyuv.h"
extern "C" {
#include <libswscale/swscale.h>
}
#include "Os/KemAllocator.h"
#include "Video/KemVideoKernelTable.h"
#include "Video/KemVideoScaler.h"
#include "Video/KemYuv420Scale.h"

namespace
{
// Measures conversion, rotation and scaling kernels against libyuv and libswscale by having each
// benchmark build one Frame, run a single call or group of calls on its buffers in the timed loop,
// and then report pixels and a size label. Frame supplies synthetic input and one output buffer,
// and its constructor also sets two process-wide switches: the kernel table's tier and libyuv's
// CPU mask. Code that wants another tier must therefore set it after building the Frame, as
// VsReference does. The paired functions time one side each, while VsReference holds both sides as
// lambdas, selects them by Path and times them alternately. The registrations at the end bind
// names, ratios, filters and size arguments.
struct Frame
{
    // These are declared ahead of the vectors because members are initialized in declaration order
    // and the vector sizes are computed from them. Both frame sizes are even, so halving for
    // chroma loses nothing: 1920 x 1080 gives 960 x 540.
    int w, h, cw, ch;
    std::vector<uint8_t> y, u, v, packed, out;
    explicit Frame(int index)
        : w(index ? 1920 : 1280), h(index ? 1080 : 720), cw(w / 2), ch(h / 2), y(size_t(w) * h),
          u(size_t(cw) * ch), v(size_t(cw) * ch), packed(size_t(w) * h * 4), out(size_t(w) * (h + 2) * 4)
    {
        // Deterministic fill: the product's bits 11 to 18 become the sample, so every run sees the
        // same varied bytes rather than a flat plane.
        for (size_t i = 0; i < y.size(); ++i)
            y[i] = uint8_t((i * 2654435761u) >> 11);
        // The comma operator keeps both assignments in the loop body. The values wrap modulo 256,
        // so each chroma plane repeats every 256 bytes.
        for (size_t i = 0; i < u.size(); ++i)
            u[i] = uint8_t(i * 7), v[i] = uint8_t(i * 13);
        // The buffer is filled for four bytes per pixel, the widest packed layout used here. The
        // 3, 2 and 1.5 byte layouts read only a leading part of it.
        for (size_t i = 0; i < packed.size(); ++i)
            packed[i] = uint8_t((i * 40503u) >> 5);
        // This changes global state, not something held by the Frame, so it stays in force after
        // the Frame is gone and overrides any tier forced earlier.
        KemVideoKernelTableForceTier(KemVideoKernelTierSsse3);
        // libyuv limited to the same instruction sets as the kernel table, for a fair pairing.
        libyuv::MaskCpuFlags(libyuv::kCpuHasX86 | libyuv::kCpuHasSSE2 | libyuv::kCpuHasSSSE3);
    }
    // The three output pointers lay full-size I420 planes end to end in out. At 1280 x 720 luma
    // starts at 0, U at 921,600 and V at 1,152,000, ending at 1,382,400, well inside a buffer
    // sized for four bytes per pixel plus two rows.
    uint8_t* oy() { return out.data(); }
    // The offset comes from the full frame size even when a smaller picture is written, so scaled
    // planes leave gaps between them but cannot overlap.
    uint8_t* ou() { return out.data() + size_t(w) * h; }
    uint8_t* ov() { return ou() + size_t(cw) * ch; }
    // Items are source pixels, so the scaling rows that use this report input pixels per second
    // whatever their output size. The polyphase rows count output pixels instead, so the two rates
    // are not comparable.
    void Count(benchmark::State& state) const
    {
        state.SetItemsProcessed(int64_t(state.iterations()) * w * h);
        state.SetLabel(std::to_string(w) + "x" + std::to_string(h));
    }
};

void BgraToI420_Kem(benchmark::State& state)
{
    // Allocation and filling happen before the loop over state, so they stay out of the measured
    // time.
    Frame f(int(state.range(0)));
    for (auto _ : state)
        KemVideoKernels.bgraToI420(f.oy(), f.w, f.ou(), f.cw, f.ov(), f.cw, f.packed.data(), 4 * f.w, f.w,
                                   f.h);
    f.Count(state);
}
// libyuv names ARGB after the little-endian 32-bit word, so the bytes in memory run B, G, R, A,
// which is the order the kernel on the other side of the pair takes.
void BgraToI420_Libyuv(benchmark::State& state)
{
    Frame f(int(state.range(0)));
    for (auto _ : state)
        libyuv::ARGBToI420(f.packed.data(), 4 * f.w, f.oy(), f.w, f.ou(), f.cw, f.ov(), f.cw, f.w, f.h);
    f.Count(state);
}
// The kernel is the bgr24 one because libyuv's RGB24 is stored B, G, R in memory. With three bytes
// per pixel the row stride is 3 * w, for example 3,840 bytes at width 1280.
void Rgb24ToI420_Kem(benchmark::State& state)
{
    Frame f(int(state.range(0)));
    for (auto _ : state)
        KemVideoKernels.bgr24ToI420(f.oy(), f.w, f.ou(), f.cw, f.ov(), f.cw, f.packed.data(), 3 * f.w, f.w,
                                    f.h);
    f.Count(state);
}
void Rgb24ToI420_Libyuv(benchmark::State& state)
{
    Frame f(int(state.range(0)));
    for (auto _ : state)
        libyuv::RGB24ToI420(f.packed.data(), 3 * f.w, f.oy(), f.w, f.ou(), f.cw, f.ov(), f.cw, f.w, f.h);
    f.Count(state);
}
// YUY2 and YUYV are two names for the same packing, two bytes per pixel, so both sides read 2 * w
// bytes per row.
void Yuy2ToI420_Kem(benchmark::State& state)
{
    Frame f(int(state.range(0)));
    for (auto _ : state)
        KemVideoKernels.yuyvToI420(f.oy(), f.w, f.ou(), f.cw, f.ov(), f.cw, f.packed.data(), 2 * f.w, f.w,
                                   f.h);
    f.Count(state);
}
void Yuy2ToI420_Libyuv(benchmark::State& state)
{
    Frame f(int(state.range(0)));
    for (auto _ : state)
        libyuv::YUY2ToI420(f.packed.data(), 2 * f.w, f.oy(), f.w, f.ou(), f.cw, f.ov(), f.cw, f.w, f.h);
    f.Count(state);
}
void UyvyToI420_Kem(benchmark::State& state)
{
    Frame f(int(state.range(0)));
    for (auto _ : state)
        KemVideoKernels.uyvyToI420(f.oy(), f.w, f.ou(), f.cw, f.ov(), f.cw, f.packed.data(), 2 * f.w, f.w,
                                   f.h);
    f.Count(state);
}
void UyvyToI420_Libyuv(benchmark::State& state)
{
    Frame f(int(state.range(0)));
    for (auto _ : state)
        libyuv::UYVYToI420(f.packed.data(), 2 * f.w, f.oy(), f.w, f.ou(), f.cw, f.ov(), f.cw, f.w, f.h);
    f.Count(state);
}
// Built from two kernels, since NV12 luma is already planar and only the interleaved chroma has to
// be separated. Both calls sit inside the loop, so their sum is what compares with libyuv's single
// call.
void Nv12ToI420_Kem(benchmark::State& state)
{
    Frame f(int(state.range(0)));
    for (auto _ : state)
    {
        KemVideoKernels.copyPlane(f.packed.data(), f.w, f.oy(), f.w, f.w, f.h);
        // Chroma follows the luma at w * h. Its stride is w bytes because each row holds cw pairs
        // of U and V, and the width passed counts pairs: 640 for a 1280-pixel row.
        KemVideoKernels.splitUv(f.packed.data() + size_t(f.w) * f.h, f.w, f.ou(), f.cw, f.ov(), f.cw, f.cw,
                                f.ch);
    }
    f.Count(state);
}
void Nv12ToI420_Libyuv(benchmark::State& state)
{
    Frame f(int(state.range(0)));
    for (auto _ : state)
        libyuv::NV12ToI420(f.packed.data(), f.w, f.packed.data() + size_t(f.w) * f.h, f.w, f.oy(), f.w,
                           f.ou(), f.cw, f.ov(), f.cw, f.w, f.h);
    f.Count(state);
}
// The planar input comes first and the packed output last, the reverse of the conversions to I420.
// The output takes 4 * w * h bytes, so it fills out from its start and the plane pointers are not
// used.
void I420ToBgra_Kem(benchmark::State& state)
{
    Frame f(int(state.range(0)));
    for (auto _ : state)
        KemVideoKernels.i420ToBgra(f.y.data(), f.w, f.u.data(), f.cw, f.v.data(), f.cw, f.out.data(), 4 * f.w,
                                   f.w, f.h, 0);
    f.Count(state);
}
void I420ToBgra_Libyuv(benchmark::State& state)
{
    Frame f(int(state.range(0)));
    for (auto _ : state)
        libyuv::I420ToARGB(f.y.data(), f.w, f.u.data(), f.cw, f.v.data(), f.cw, f.out.data(), 4 * f.w, f.w,
                           f.h);
    f.Count(state);
}
// A quarter turn swaps the dimensions, so the output stride is the source height: 1280 x 720 luma
// becomes rows of 720 bytes, 1280 of them, and chroma rows of 360. Each plane keeps its byte
// count, so the usual plane offsets still fit.
void I420Rotate90_Kem(benchmark::State& state)
{
    Frame f(int(state.range(0)));
    for (auto _ : state)
    {
        KemVideoKernels.rotatePlane(f.y.data(), f.w, f.oy(), f.h, f.w, f.h, 90);
        KemVideoKernels.rotatePlane(f.u.data(), f.cw, f.ou(), f.ch, f.cw, f.ch, 90);
        KemVideoKernels.rotatePlane(f.v.data(), f.cw, f.ov(), f.ch, f.cw, f.ch, 90);
    }
    f.Count(state);
}
void I420Rotate90_Libyuv(benchmark::State& state)
{
    Frame f(int(state.range(0)));
    for (auto _ : state)
        libyuv::I420Rotate(f.y.data(), f.w, f.u.data(), f.cw, f.v.data(), f.cw, f.oy(), f.h, f.ou(), f.ch,
                           f.ov(), f.ch, f.w, f.h, libyuv::kRotate90);
    f.Count(state);
}

// Scaling to a fraction num / den of the size. Each row names the filter it really runs, so that
// a pair compares like with like or says where it does not. libyuv turns a box filter into its
// bilinear one at 1/2 and larger (kFilterBox and kFilterBilinear give the same bytes there), so
// its rows at 1/2 and 3/4 ask for bilinear and are named by what each output pixel reads:
//   1/2  ours: 2 x 2 mean (HalfBox)                libyuv: 2 x 2 mean      like for like
//        ours: 4 x 4 taps (1 2 2 1 / 2 11 11 2)    libyuv has no 4 x 4 filter at 1/2: no pair
//   3/4  ours: 2 x 2 weighted taps per output      libyuv: 2 x 2 weighted  like for like
//   1/4  ours: 4 x 4 taps 1 3 3 1                  libyuv: 4 x 4 mean (box) like in footprint
//   5/8  ours: bilinear                            libyuv: bilinear        like for like
// The vs_reference rows of the like pairs at 1/2 and 3/4 (Half2x2Mean, ThreeQuarters2x2Taps)
// run both interleaved.
void Scale_Kem(benchmark::State& state, int num, int den)
{
    Frame f(int(state.range(0)));
    // Multiplying before dividing keeps the ratio exact in integers: 1280 x 720 at 5/8 gives 800 x
    // 450. At 1920 x 1080 it gives 1200 x 675, an odd height, so chroma there has no exact half.
    const int dw = f.w * num / den, dh = f.h * num / den;
    KemAllocator* allocator = KemAllocatorGetDefault();
    KemDefaultAllocatorInitialize();
    // The allocator goes into each call, so whatever the scaler allocates from it counts as part
    // of the measured time.
    for (auto _ : state)
        KemYuv420ScaleBilinear(f.y.data(), f.w, f.u.data(), f.cw, f.v.data(), f.cw, f.w, f.h, f.oy(), dw,
                               f.ou(), dw / 2, f.ov(), dw / 2, dw, dh, allocator);
    KemDefaultAllocatorUninitialize();
    f.Count(state);
}
// Ours 2:1 with the box filter (the rounded mean of each 2 x 2), as libyuv's filter at 1/2.
void ScaleHalfBox_Kem(benchmark::State& state)
{
    // Calls the kernel directly because KemYuv420ScaleBilinear at 1/2 runs the 4 x 4 taps, which
    // would not pair with libyuv's 2 x 2 mean.
    Frame f(int(state.range(0)));
    const int dw = f.w / 2, dh = f.h / 2;
    for (auto _ : state)
    {
        KemVideoKernels.downscale2Box(f.y.data(), f.w, f.oy(), dw, dw, dh);
        // Chroma is halved from its own plane, so its output is a quarter of the frame's width and
        // height: 320 x 180 for a 1280 x 720 frame.
        KemVideoKernels.downscale2Box(f.u.data(), f.cw, f.ou(), dw / 2, dw / 2, dh / 2);
        KemVideoKernels.downscale2Box(f.v.data(), f.cw, f.ov(), dw / 2, dw / 2, dh / 2);
    }
    f.Count(state);
}
// The filter mode is a parameter because the like-for-like choice depends on the ratio: the 1/4
// row passes the box filter and the larger ratios pass bilinear.
void Scale_Libyuv(benchmark::State& state, int num, int den, libyuv::FilterMode mode)
{
    Frame f(int(state.range(0)));
    const int dw = f.w * num / den, dh = f.h * num / den;
    for (auto _ : state)
        libyuv::I420Scale(f.y.data(), f.w, f.u.data(), f.cw, f.v.data(), f.cw, f.w, f.h, f.oy(), dw, f.ou(),
                          dw / 2, f.ov(), dw / 2, dw, dh, mode);
    f.Count(state);
}

// The polyphase scaler (8-tap banks) on the luma plane beside libswscale's Lanczos on the same
// plane: 1280 × 720 → 800 × 450 (arg 0) and 640 × 360 → 1280 × 720 (arg 1).
struct PolyphaseCase
{
    int sw, sh, dw, dh;
};
// Indexed by the benchmark argument in the polyphase pair and by Path in VsReference, so the
// down-scaling case must stay first and the up-scaling case second.
const PolyphaseCase kPolyphase[2] = {{1280, 720, 800, 450}, {640, 360, 1280, 720}};

void Polyphase_Kem(benchmark::State& state)
{
    const PolyphaseCase c = kPolyphase[state.range(0)];
    // The Frame is the 1280 x 720 one for both cases because the argument picks the case here, not
    // the frame size. Its 921,600 luma bytes cover either source, and the 640 x 360 case reads the
    // first 230,400 of them as a tightly packed plane.
    Frame f(0);
    KemDefaultAllocatorInitialize();
    KemVideoScaler scaler;
    // Construction is kept out of the timed loop, so only the scaling is measured. A null result
    // means there is no scaler to destroy, so that path only releases the allocator setup and
    // leaves.
    if (KemVideoScalerConstruct(&scaler, uint32_t(c.sw), uint32_t(c.sh), uint32_t(c.dw), uint32_t(c.dh), 4,
                                KemAllocatorGetDefault()) == nullptr)
    {
        state.SkipWithError("scaler not built");
        KemDefaultAllocatorUninitialize();
        return;
    }
    for (auto _ : state)
        KemVideoScalerScalePlane(&scaler, f.y.data(), c.sw, uint32_t(c.sw), uint32_t(c.sh), f.out.data(), c.dw,
                                 uint32_t(c.dw), uint32_t(c.dh));
    // The scaler was built with the default allocator, so it has to go before that allocator is
    // shut down.
    KemVideoScalerDestruct(&scaler);
    KemDefaultAllocatorUninitialize();
    // Counts output pixels, 360,000 per iteration for the first case and 921,600 for the second.
    // Frame's Count would report the frame size instead of the case's.
    state.SetItemsProcessed(int64_t(state.iterations()) * c.dw * c.dh);
    state.SetLabel(std::to_string(c.sw) + "x" + std::to_string(c.sh) + "->" + std::to_string(c.dw) + "x" +
                   std::to_string(c.dh));
}
void Polyphase_Swscale(benchmark::State& state)
{
    const PolyphaseCase c = kPolyphase[state.range(0)];
    Frame f(0);
    // The source and destination formats are the same, so the context scales without converting
    // colour.
    SwsContext* sws = sws_getContext(c.sw, c.sh, AV_PIX_FMT_GRAY8, c.dw, c.dh, AV_PIX_FMT_GRAY8, SWS_LANCZOS,
                                     nullptr, nullptr, nullptr);
    // sws_scale takes arrays of plane pointers and strides. Grey has a single plane, so only the
    // first entry of each is filled.
    const uint8_t* src[4] = {f.y.data(), nullptr, nullptr, nullptr};
    const int srcStride[4] = {c.sw, 0, 0, 0};
    uint8_t* dst[4] = {f.out.data(), nullptr, nullptr, nullptr};
    const int dstStride[4] = {c.dw, 0, 0, 0};
    for (auto _ : state)
        sws_scale(sws, src, srcStride, 0, c.sh, dst, dstStride);
    sws_freeContext(sws);
    state.SetItemsProcessed(int64_t(state.iterations()) * c.dw * c.dh);
    state.SetLabel(std::to_string(c.sw) + "x" + std::to_string(c.sh) + "->" + std::to_string(c.dw) + "x" +
                   std::to_string(c.dh));
}

// vs_reference: ours' throughput as a share of the reference's (above 1: ours is faster), from
// 15 rounds of interleaved batches on the same buffers, with the median and quartiles. Both
// sides run at the same instruction-set tier (the reference limited by its CPU mask).
enum class Path
{
    // Each value must select matching work in both lambdas of VsReference. The two polyphase
    // values have no case of their own and share the default branch, so a new value without a case
    // would land there too, with no scaler built for it.
    BgraToI420,
    Rgb24ToI420,
    Half2x2Mean,
    ThreeQuarters2x2Taps,
    Bilinear5of8,
    PolyphaseDown,
    PolyphaseUp,
};

// Translates a kernel tier into libyuv's flags so both sides may use the same instructions. The
// comparison relies on tier values rising with capability: a tier below Avx2 gets the SSSE3 set
// alone.
int LibyuvMaskFor(KemVideoKernelTier tier)
{
    int mask = libyuv::kCpuHasX86 | libyuv::kCpuHasSSE2 | libyuv::kCpuHasSSSE3;
    if (tier >= KemVideoKernelTierAvx2)
        mask |= libyuv::kCpuHasSSE41 | libyuv::kCpuHasSSE42 | libyuv::kCpuHasAVX | libyuv::kCpuHasAVX2;
    return mask;
}

void VsReference(benchmark::State& state, Path path, KemVideoKernelTier tier)
{
    // Checked before anything global is changed or allocated, so a processor without the tier
    // reports the row as skipped and nothing needs undoing.
    if (!KemVideoKernelTierAvailable(tier))
        return state.SkipWithError("this processor lacks this tier");
    Frame f(int(state.range(0)));
    // Must follow the Frame, whose constructor forces SSSE3 on both sides. In the opposite order
    // the Avx2 rows would silently measure SSSE3.
    KemVideoKernelTableForceTier(tier);
    libyuv::MaskCpuFlags(LibyuvMaskFor(tier));
    KemDefaultAllocatorInitialize();
    KemAllocator* allocator = KemAllocatorGetDefault();
    // For the paths that are not polyphase this falls back to the first case, which only fills the
    // swscale arrays that those paths never use.
    const PolyphaseCase pc = kPolyphase[path == Path::PolyphaseUp ? 1 : 0];
    KemVideoScaler scaler;
    SwsContext* sws = nullptr;
    // This flag guards both the construction and the destruction of the scaler and the swscale
    // context, since on the other paths the scaler is left unconstructed.
    const bool polyphase = path == Path::PolyphaseDown || path == Path::PolyphaseUp;
    if (polyphase)
    {
        if (KemVideoScalerConstruct(&scaler, uint32_t(pc.sw), uint32_t(pc.sh), uint32_t(pc.dw), uint32_t(pc.dh), 4,
                                    allocator) == nullptr)
        {
            KemDefaultAllocatorUninitialize();
            return state.SkipWithError("scaler not built");
        }
        sws = sws_getContext(pc.sw, pc.sh, AV_PIX_FMT_GRAY8, pc.dw, pc.dh, AV_PIX_FMT_GRAY8, SWS_LANCZOS, nullptr,
                             nullptr, nullptr);
    }
    // The ratio is in eighths so one formula serves all: 4 is 1/2, 6 is 3/4 and 5 is 5/8, giving
    // widths of 640, 960 and 800 from 1280. The conversion paths also get 5 but do not use dw and
    // dh.
    const int num = path == Path::Half2x2Mean ? 4 : path == Path::ThreeQuarters2x2Taps ? 6 : 5;
    const int dw = f.w * num / 8, dh = f.h * num / 8;
    // Captures by reference, so the lambda works on the one Frame and scaler above instead of
    // copying them, and both sides touch the same memory.
    const auto ours = [&]
    {
        switch (path)
        {
        case Path::BgraToI420:
            KemVideoKernels.bgraToI420(f.oy(), f.w, f.ou(), f.cw, f.ov(), f.cw, f.packed.data(), 4 * f.w, f.w, f.h);
            break;
        case Path::Rgb24ToI420:
            KemVideoKernels.bgr24ToI420(f.oy(), f.w, f.ou(), f.cw, f.ov(), f.cw, f.packed.data(), 3 * f.w, f.w,
                                        f.h);
            break;
        case Path::Half2x2Mean:
            KemVideoKernels.downscale2Box(f.y.data(), f.w, f.oy(), dw, dw, dh);
            KemVideoKernels.downscale2Box(f.u.data(), f.cw, f.ou(), dw / 2, dw / 2, dh / 2);
            KemVideoKernels.downscale2Box(f.v.data(), f.cw, f.ov(), dw / 2, dw / 2, dh / 2);
            break;
        // Both ratios go through the same call, and dw and dh alone tell it which one is wanted.
        case Path::ThreeQuarters2x2Taps:
        case Path::Bilinear5of8:
            KemYuv420ScaleBilinear(f.y.data(), f.w, f.u.data(), f.cw, f.v.data(), f.cw, f.w, f.h, f.oy(), dw, f.ou(),
                                   dw / 2, f.ov(), dw / 2, dw, dh, allocator);
            break;
        default:
            KemVideoScalerScalePlane(&scaler, f.y.data(), pc.sw, uint32_t(pc.sw), uint32_t(pc.sh), f.out.data(),
                                     pc.dw, uint32_t(pc.dw), uint32_t(pc.dh));
        }
    };
    const uint8_t* src[4] = {f.y.data(), nullptr, nullptr, nullptr};
    const int srcStride[4] = {pc.sw, 0, 0, 0};
    uint8_t* dst[4] = {f.out.data(), nullptr, nullptr, nullptr};
    const int dstStride[4] = {pc.dw, 0, 0, 0};
    const auto theirs = [&]
    {
        switch (path)
        {
        case Path::BgraToI420:
            libyuv::ARGBToI420(f.packed.data(), 4 * f.w, f.oy(), f.w, f.ou(), f.cw, f.ov(), f.cw, f.w, f.h);
            break;
        case Path::Rgb24ToI420:
            libyuv::RGB24ToI420(f.packed.data(), 3 * f.w, f.oy(), f.w, f.ou(), f.cw, f.ov(), f.cw, f.w, f.h);
            break;
        case Path::Half2x2Mean:
        case Path::ThreeQuarters2x2Taps:
        case Path::Bilinear5of8:
            libyuv::I420Scale(f.y.data(), f.w, f.u.data(), f.cw, f.v.data(), f.cw, f.w, f.h, f.oy(), dw, f.ou(),
                              dw / 2, f.ov(), dw / 2, dw, dh, libyuv::kFilterBilinear);
            break;
        default:
            sws_scale(sws, src, srcStride, 0, pc.sh, dst, dstStride);
        }
    };
    // A generic lambda, so each side is called through its own type without a type-erased wrapper
    // adding cost to the measurement.
    const auto batch = [](const auto& side)
    {
        return KemBenchSeconds(
            [&]
            {
                // Ten runs share one timing, which spreads the cost of reading the clock and makes
                // short kernels less sensitive to jitter.
                for (int i = 0; i < 10; ++i)
                    side();
            });
    };
    KemBenchRatio ratio;
    // The registrations fix one iteration, because all the rounds happen inside it. The reference
    // goes first and ours second, so the ratio is reference time over our time: 3 ms against 2 ms
    // reads as 1.5.
    for (auto _ : state)
        ratio = KemBenchInterleavedRatio(15, [&] { return batch(theirs); }, [&] { return batch(ours); });
    KemBenchReportRatio(state, "vs_reference", ratio, true);
    if (polyphase)
    {
        KemVideoScalerDestruct(&scaler);
        sws_freeContext(sws);
        state.SetLabel(std::to_string(pc.sw) + "x" + std::to_string(pc.sh) + "->" + std::to_string(pc.dw) + "x" +
                       std::to_string(pc.dh));
    }
    else
        state.SetLabel(std::to_string(f.w) + "x" + std::to_string(f.h));
    KemDefaultAllocatorUninitialize();
    // Puts the process-wide tier and mask back to the SSSE3 pairing that the other benchmarks use,
    // so an Avx2 row does not leave its setting behind.
    KemVideoKernelTableForceTier(KemVideoKernelTierSsse3);
    libyuv::MaskCpuFlags(LibyuvMaskFor(KemVideoKernelTierSsse3));
}
} // namespace

// Frame conversions and the bilinear scale at both frame sizes; the polyphase cases carry
// their own sizes.
#define KEM_VS_REFERENCE(name, path, tier)                                                                             \
    BENCHMARK_CAPTURE(VsReference, name, path, tier)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond)
// Registers argument 0 alone, since the argument would only change the Frame while the sizes come
// from the path. The 1280 x 720 Frame is large enough for both polyphase cases.
#define KEM_VS_REFERENCE_POLYPHASE(name, path, tier)                                                                   \
    BENCHMARK_CAPTURE(VsReference, name, path, tier)->Arg(0)->Iterations(1)->Unit(benchmark::kMillisecond)
KEM_VS_REFERENCE(BgraToI420_Ssse3, Path::BgraToI420, KemVideoKernelTierSsse3);
// On a processor without AVX2 the Avx2 rows appear as errors with a message, while the rest of the
// run goes on.
KEM_VS_REFERENCE(BgraToI420_Avx2, Path::BgraToI420, KemVideoKernelTierAvx2);
KEM_VS_REFERENCE(Rgb24ToI420_Ssse3, Path::Rgb24ToI420, KemVideoKernelTierSsse3);
KEM_VS_REFERENCE(Rgb24ToI420_Avx2, Path::Rgb24ToI420, KemVideoKernelTierAvx2);
KEM_VS_REFERENCE(Half2x2Mean_Ssse3, Path::Half2x2Mean, KemVideoKernelTierSsse3);
KEM_VS_REFERENCE(Half2x2Mean_Avx2, Path::Half2x2Mean, KemVideoKernelTierAvx2);
KEM_VS_REFERENCE(ThreeQuarters2x2Taps_Ssse3, Path::ThreeQuarters2x2Taps, KemVideoKernelTierSsse3);
KEM_VS_REFERENCE(ThreeQuarters2x2Taps_Avx2, Path::ThreeQuarters2x2Taps, KemVideoKernelTierAvx2);
KEM_VS_REFERENCE(Bilinear5of8_Ssse3, Path::Bilinear5of8, KemVideoKernelTierSsse3);
KEM_VS_REFERENCE(Bilinear5of8_Avx2, Path::Bilinear5of8, KemVideoKernelTierAvx2);
KEM_VS_REFERENCE_POLYPHASE(PolyphaseDown_Ssse3, Path::PolyphaseDown, KemVideoKernelTierSsse3);
KEM_VS_REFERENCE_POLYPHASE(PolyphaseDown_Avx2, Path::PolyphaseDown, KemVideoKernelTierAvx2);
KEM_VS_REFERENCE_POLYPHASE(PolyphaseUp_Ssse3, Path::PolyphaseUp, KemVideoKernelTierSsse3);
KEM_VS_REFERENCE_POLYPHASE(PolyphaseUp_Avx2, Path::PolyphaseUp, KemVideoKernelTierAvx2);

BENCHMARK(BgraToI420_Kem)->Arg(0)->Arg(1);
BENCHMARK(BgraToI420_Libyuv)->Arg(0)->Arg(1);
BENCHMARK(Rgb24ToI420_Kem)->Arg(0)->Arg(1);
BENCHMARK(Rgb24ToI420_Libyuv)->Arg(0)->Arg(1);
BENCHMARK(Yuy2ToI420_Kem)->Arg(0)->Arg(1);
BENCHMARK(Yuy2ToI420_Libyuv)->Arg(0)->Arg(1);
BENCHMARK(UyvyToI420_Kem)->Arg(0)->Arg(1);
BENCHMARK(UyvyToI420_Libyuv)->Arg(0)->Arg(1);
BENCHMARK(Nv12ToI420_Kem)->Arg(0)->Arg(1);
BENCHMARK(Nv12ToI420_Libyuv)->Arg(0)->Arg(1);
BENCHMARK(I420ToBgra_Kem)->Arg(0)->Arg(1);
BENCHMARK(I420ToBgra_Libyuv)->Arg(0)->Arg(1);
BENCHMARK(I420Rotate90_Kem)->Arg(0)->Arg(1);
BENCHMARK(I420Rotate90_Libyuv)->Arg(0)->Arg(1);
// The captured numbers are num and den, and the argument picks the frame size, so this row scales
// to 640 x 360 and to 960 x 540.
BENCHMARK_CAPTURE(Scale_Kem, Half4x4Taps, 1, 2)->Arg(0)->Arg(1);
// The explicit name files this function under the Scale_Kem family, where it lines up with the
// Half2x2Mean row of Scale_Libyuv.
BENCHMARK(ScaleHalfBox_Kem)->Name("Scale_Kem/Half2x2Mean")->Arg(0)->Arg(1);
BENCHMARK_CAPTURE(Scale_Libyuv, Half2x2Mean, 1, 2, libyuv::kFilterBilinear)->Arg(0)->Arg(1);
BENCHMARK_CAPTURE(Scale_Kem, ThreeQuarters2x2Taps, 3, 4)->Arg(0)->Arg(1);
BENCHMARK_CAPTURE(Scale_Libyuv, ThreeQuarters2x2Taps, 3, 4, libyuv::kFilterBilinear)->Arg(0)->Arg(1);
// The two 1/4 rows carry different suffixes on purpose: they read the same 4 x 4 footprint but
// weight it differently, so their outputs are not equivalent.
BENCHMARK_CAPTURE(Scale_Kem, Quarter1331Taps, 1, 4)->Arg(0)->Arg(1);
BENCHMARK_CAPTURE(Scale_Libyuv, QuarterBox, 1, 4, libyuv::kFilterBox)->Arg(0)->Arg(1);
BENCHMARK_CAPTURE(Scale_Kem, FiveEighthsBilinear, 5, 8)->Arg(0)->Arg(1);
BENCHMARK_CAPTURE(Scale_Libyuv, FiveEighthsBilinear, 5, 8, libyuv::kFilterBilinear)->Arg(0)->Arg(1);
// The arguments index kPolyphase, so 0 and 1 are the only valid values until the table grows.
BENCHMARK(Polyphase_Kem)->Arg(0)->Arg(1);
BENCHMARK(Polyphase_Swscale)->Arg(0)->Arg(1);
