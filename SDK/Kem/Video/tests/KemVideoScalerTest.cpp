// Polyphase scaler: the kernel table, the filter banks, construction failures and the plane
// and 4:2:0 scaling paths.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "Os/testing/KemTestAllocator.h"
#include "Video/KemVideoScaler.h"
#include "Video/KemYuv420Image.h"

namespace
{
// Checks the polyphase scaler from the bottom up: first the kernel values, then the coefficient
// banks built from them, then whole scalers, and last the plane, 4:2:0, rectangle and image calls
// that run those banks over pixels. Tests that allocate use a KemTestAllocator of their own, so a
// live block count of 0 shows that a build, a refusal or a failed allocation left nothing behind.
// The pixel tests lean on the bank tests: since the coefficients of a row add up to 64, a flat
// input must come out with the same value, and exact results can be expected without working out a
// filter by hand.
std::vector<int> Row(const KemVideoScalerFilter& f, uint32_t phase, uint32_t taps)
{
    std::vector<int> row;
    for (uint32_t j = 0; j < taps; ++j)
        row.push_back(f.coefficients[phase * taps + j]);
    return row;
}

TEST(KemVideoScaler, KernelTableValues)
{
    // Concurrent first use builds the table once.
    std::vector<std::thread> threads;
    // Each thread writes only its own element and the vector never changes size, so no lock is
    // needed. The values are read after the joins.
    std::vector<int16_t> seen(4);
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([&seen, i] { seen[i] = KemVideoScalerKernelAt(1024); });
    for (auto& t : threads)
        t.join();
    for (int16_t v : seen)
        EXPECT_EQ(v, 5194);
    for (uint32_t k = 0; k < 4; ++k)
        EXPECT_EQ(KemVideoScalerKernelAt(k), 27197) << k;
    EXPECT_EQ(KemVideoScalerKernelAt(1024), 5194);
    EXPECT_EQ(KemVideoScalerKernelAt(2048), -4187);
    EXPECT_EQ(KemVideoScalerKernelAt(4096), -1545);
    // Lookups at whole samples: the kernel at 0, 0.5, 1.
    EXPECT_EQ(KemVideoScalerKernelLookup(0), 26);
    // The argument counts 1024 table steps to a sample, shifted left by 16, so 512u << 16 is half
    // a sample and 1024u << 16 a whole one.
    EXPECT_EQ(KemVideoScalerKernelLookup(512u << 16), 19);
    EXPECT_EQ(KemVideoScalerKernelLookup(1024u << 16), 5);
}

TEST(KemVideoScaler, FilterBanksGiveTheKnownRows)
{
    KemTestAllocator alloc;
    struct Case
    {
        // The phase count is dst divided by the greatest common divisor of src and dst. For 1280
        // -> 960 the divisor is 320, which gives 960 / 320 = 3 phases; for 640 -> 1280 it is 640,
        // which gives 2.
        uint32_t src, dst, phases;
        std::vector<std::vector<int>> rows;
    } cases[] = {
        {1280, 640, 1, {{-4, -4, 5, 17, 28, 21, 5, -4}}},
        {1280,
         960,
         3,
         {{3, -2, -7, 15, 44, 20, -7, -2}, {0, -9, 8, 38, 32, -1, -7, 3}, {3, -7, -1, 30, 40, 8, -9, 0}}},
        {640, 1280, 2, {{-4, 5, -10, 8, 59, 11, -10, 5}, {0, 0, -10, 41, 43, -10, 0, 0}}},
    };
    for (const Case& c : cases)
    {
        KemVideoScalerFilter f;
        ASSERT_EQ(KemVideoScalerFilterBuild(&f, c.src, c.dst, 4, alloc.get()), &f);
        EXPECT_EQ(f.phases, c.phases);
        for (uint32_t p = 0; p < c.phases; ++p)
            EXPECT_EQ(Row(f, p, 8), c.rows[p]) << c.src << " -> " << c.dst << " phase " << p;
        // The bank is freed with the same half tap count, 4, that it was built with.
        KemVideoScalerFilterFree(&f, 4);
    }
    EXPECT_EQ(alloc.LiveBlocks(), 0u);
}

TEST(KemVideoScaler, EveryRowSumsTo64)
{
    KemTestAllocator alloc;
    const uint32_t sizes[] = {2, 3, 17, 160, 176, 320, 352, 480, 640, 704, 720, 960, 1080, 1280, 1920};
    // The half tap counts 2 and 4 give rows of 4 and 8 coefficients. Taking every size against
    // every other covers shrinking, enlarging and the equal case.
    for (uint32_t halfTaps : {2u, 4u})
        for (uint32_t a : sizes)
            for (uint32_t b : sizes)
            {
                KemVideoScalerFilter f;
                // A refused pair is skipped without a free, because a failed build leaves the
                // caller nothing to release; the count after the loops would show a leftover
                // block.
                if (!KemVideoScalerFilterBuild(&f, a, b, halfTaps, alloc.get()))
                    continue; // too many phases
                for (uint32_t p = 0; p < f.phases; ++p)
                {
                    int sum = 0;
                    for (uint32_t j = 0; j < 2 * halfTaps; ++j)
                        sum += f.coefficients[p * 2 * halfTaps + j];
                    EXPECT_EQ(sum, 64) << a << " -> " << b << " taps " << 2 * halfTaps << " phase " << p;
                }
                KemVideoScalerFilterFree(&f, halfTaps);
            }
    EXPECT_EQ(alloc.LiveBlocks(), 0u);
}

TEST(KemVideoScaler, ConstructionRefusals)
{
    KemTestAllocator alloc;
    struct Case
    {
        // Either direction alone can refuse the scaler. In the 1280 x 1079 case the width needs
        // just 1280 / 640 = 2 phases, but 1080 and 1079 share no divisor, so the height would need
        // 1079.
        uint32_t sw, sh, dw, dh, halfTaps;
        bool ok;
    } cases[] = {
        {1920, 1080, 1081, 720, 4, false}, // 1081 phases
        {1920, 1080, 1280, 1079, 4, false},
        {1920, 1080, 1280, 720, 3, false},
        {1920, 1080, 0, 720, 4, false},
        {0, 1080, 1280, 720, 4, false},
        {1920, 1080, 1280, 720, 4, true},
        {1920, 1080, 1280, 720, 2, true},
        {640, 480, 640, 240, 4, true},
    };
    for (const Case& c : cases)
    {
        KemVideoScaler s;
        KemVideoScaler* r = KemVideoScalerConstruct(&s, c.sw, c.sh, c.dw, c.dh, c.halfTaps, alloc.get());
        EXPECT_EQ(r != nullptr, c.ok) << c.sw << "x" << c.sh << " -> " << c.dw << "x" << c.dh << " taps " << c.halfTaps;
        if (r)
            KemVideoScalerDestruct(&s);
        // Holds on both paths: after a destruct, and after a refusal, where the caller has no
        // scaler to destruct.
        EXPECT_EQ(alloc.LiveBlocks(), 0u);
    }
}

TEST(KemVideoScaler, EveryAllocationFailureLeavesNothing)
{
    KemTestAllocator alloc;
    // Moves the failure one allocation further on each round, until construction finishes before
    // reaching it. With three allocations, rounds 1 to 3 fail and round 4 is the first to succeed.
    for (uint64_t n = 1;; ++n)
    {
        alloc.FailAt(n);
        KemVideoScaler s;
        // Both width and height change here, so the intermediate buffer is allocated as well and
        // its failure is covered too.
        KemVideoScaler* r = KemVideoScalerConstruct(&s, 1280, 720, 960, 540, 4, alloc.get());
        // A construction that stops halfway may free just what it obtained; releasing a member
        // that was never allocated would be counted here.
        EXPECT_EQ(alloc.BadFrees(), 0u);
        if (r)
        {
            EXPECT_GE(n, 4u) << "two banks and the buffer";
            KemVideoScalerDestruct(&s);
            EXPECT_EQ(alloc.LiveBlocks(), 0u);
            break;
        }
        EXPECT_EQ(alloc.LiveBlocks(), 0u) << n;
        // Ends the otherwise unbounded loop if construction never succeeds.
        ASSERT_LT(n, 10u);
    }
}

TEST(KemVideoScaler, BufferOnlyWhenBothDirectionsChange)
{
    KemTestAllocator alloc;
    struct Case
    {
        // The buffer holds the output of the first pass. For 640x480 -> 320x360, width first needs
        // 320 * 480 = 153600, while height first would need 640 * 360 = 230400. For 320x240 ->
        // 640x480 both orders come to 153600.
        uint32_t sw, sh, dw, dh, bufferSize;
    } cases[] = {{640, 480, 640, 240, 0}, {640, 480, 320, 480, 0}, {640, 480, 320, 360, 320 * 480},
                 {320, 240, 640, 480, 320 * 480}};
    for (const Case& c : cases)
    {
        KemVideoScaler s;
        ASSERT_TRUE(KemVideoScalerConstruct(&s, c.sw, c.sh, c.dw, c.dh, 4, alloc.get()));
        EXPECT_EQ(s.bufferSize, c.bufferSize);
        EXPECT_EQ(s.buffer != nullptr, c.bufferSize != 0);
        KemVideoScalerDestruct(&s);
    }
    EXPECT_EQ(alloc.LiveBlocks(), 0u);
}

// A 4:2:0 picture whose strides are wider than its rows, so code that confuses width with stride
// goes wrong. The planes are filled with fill, fill + 1 and fill + 2, which makes swapped planes
// show up.
struct Image
{
    uint32_t w, h;
    int32_t stride, cstride;
    std::vector<uint8_t> y, u, v;
    Image(uint32_t w_, uint32_t h_, uint8_t fill) : w(w_), h(h_), stride(int32_t(w_ + 5)), cstride(int32_t(w_ / 2 + 3))
    {
        y.assign(size_t(stride) * h, fill);
        u.assign(size_t(cstride) * (h / 2), uint8_t(fill + 1));
        v.assign(size_t(cstride) * (h / 2), uint8_t(fill + 2));
    }
    bool ScaleTo(Image& d, KemAllocator* a) const
    {
        return KemYuv420ScalePolyphase(y.data(), stride, u.data(), cstride, v.data(), cstride, w, h, d.y.data(),
                                       d.stride, d.u.data(), d.cstride, d.v.data(), d.cstride, d.w, d.h, a);
    }
};

TEST(KemVideoScaler, Yuv420PolyphaseScaling)
{
    KemTestAllocator alloc;
    // Odd or zero sizes are refused and nothing is written.
    Image src(64, 48, 100);
    for (auto size : {std::pair<uint32_t, uint32_t>{33, 24}, {32, 25}, {0, 24}})
    {
        Image d(size.first ? size.first : 2, size.second, 7);
        // Set after construction, so the zero case passes a width of 0 while the planes still have
        // real memory to check for writes.
        d.w = size.first;
        EXPECT_FALSE(src.ScaleTo(d, alloc.get()));
        EXPECT_EQ(d.y[0], 7);
    }
    // Flat planes stay flat at every ratio (each row of a bank sums to 64).
    for (auto size : {std::pair<uint32_t, uint32_t>{64, 48}, {32, 24}, {48, 36}, {96, 72}, {64, 24}, {40, 48}})
    {
        Image d(size.first, size.second, 7);
        ASSERT_TRUE(src.ScaleTo(d, alloc.get())) << size.first << "x" << size.second;
        for (uint32_t r = 0; r < d.h; ++r)
            for (uint32_t c = 0; c < d.w; ++c)
                ASSERT_EQ(d.y[r * d.stride + c], 100) << size.first << "x" << size.second;
        EXPECT_EQ(d.u[0], 101);
        // The last visible V sample. For 48x36 the chroma stride is 27, so the index is 17 * 27 +
        // 23 = 482.
        EXPECT_EQ(d.v[(d.h / 2 - 1) * d.cstride + d.w / 2 - 1], 102);
        EXPECT_EQ(d.y[d.stride - 1], 7) << "padding untouched";
    }
    // Equal sizes copy.
    Image ramp(16, 8, 0);
    // The ramp wraps at 256 and runs on through the padding, so a row taken from the wrong offset
    // does not match.
    for (uint32_t i = 0; i < ramp.y.size(); ++i)
        ramp.y[i] = uint8_t(i * 7);
    Image same(16, 8, 0);
    ASSERT_TRUE(ramp.ScaleTo(same, alloc.get()));
    for (uint32_t r = 0; r < 8; ++r)
        EXPECT_EQ(0, memcmp(&same.y[r * same.stride], &ramp.y[r * ramp.stride], 16));
    EXPECT_EQ(alloc.LiveBlocks(), 0u);
    // A failing allocator fails the scale.
    alloc.FailFrom(1);
    // This size differs from the source in both directions, so the scale cannot be a plain copy
    // and has to allocate.
    Image d(48, 36, 7);
    EXPECT_FALSE(src.ScaleTo(d, alloc.get()));
    alloc.FailFrom(0);
    EXPECT_EQ(alloc.LiveBlocks(), 0u);
}

TEST(KemVideoScaler, ScalePlaneRefusesSizesLargerThanItsBuffer)
{
    KemTestAllocator alloc;
    KemVideoScaler s;
    ASSERT_TRUE(KemVideoScalerConstruct(&s, 64, 48, 48, 36, 4, alloc.get()));
    std::vector<uint8_t> src(128 * 96, 50), dst(96 * 72 + 16, 7);
    EXPECT_TRUE(KemVideoScalerScalePlane(&s, src.data(), 64, 64, 48, dst.data(), 48, 48, 36));
    // A smaller plane with the same 4:3 ratio can reuse the scaler, as its intermediate needs 24 *
    // 24 = 576 of the 48 * 48 = 2304 available.
    EXPECT_TRUE(KemVideoScalerScalePlane(&s, src.data(), 32, 32, 24, dst.data(), 24, 24, 18));
    std::fill(dst.begin(), dst.end(), 7);
    // The ratio is still 4:3, so the size is what gets refused: the intermediate would need 96 *
    // 96 = 9216.
    EXPECT_FALSE(KemVideoScalerScalePlane(&s, src.data(), 128, 128, 96, dst.data(), 96, 96, 72));
    EXPECT_EQ(dst[0], 7);
    KemVideoScalerDestruct(&s);
    // The 4-tap kernels in both pass orders.
    for (auto size : {std::pair<uint32_t, uint32_t>{48, 36}, {96, 72}})
    {
        ASSERT_TRUE(KemVideoScalerConstruct(&s, 64, 48, size.first, size.second, 2, alloc.get()));
        std::fill(dst.begin(), dst.end(), 7);
        EXPECT_TRUE(KemVideoScalerScalePlane(&s, src.data(), 64, 64, 48, dst.data(), int32_t(size.first), size.first,
                                             size.second));
        EXPECT_EQ(dst[0], 50);
        EXPECT_EQ(dst[size.first * size.second - 1], 50);
        // The first byte past the picture, one of the 16 spare bytes at the end of dst, must keep
        // its fill.
        EXPECT_EQ(dst[size.first * size.second], 7);
        KemVideoScalerDestruct(&s);
    }
    EXPECT_EQ(alloc.LiveBlocks(), 0u);
}

TEST(KemVideoScaler, ScaleRectAddressesTheSubRectangles)
{
    KemTestAllocator alloc;
    Image src(64, 48, 0), dst(64, 48, 7);
    // The source rectangle at (16, 8), 32 × 24, is flat 200; everything else 0.
    for (uint32_t r = 8; r < 32; ++r)
        memset(&src.y[r * src.stride + 16], 200, 32);
    ASSERT_TRUE(KemYuv420ImageScaleRect(src.y.data(), src.stride, src.u.data(), src.cstride, src.v.data(), src.cstride,
                                        16, 8, 32, 24, dst.y.data(), dst.stride, dst.u.data(), dst.cstride,
                                        dst.v.data(), dst.cstride, 8, 4, 16, 12, alloc.get()));
    // The corners of the 16 x 12 target at (8, 4) are (8, 4) and (23, 15). They reach exactly 200
    // only if the filter stays inside the source rectangle and does not mix in the zeros around
    // it.
    EXPECT_EQ(dst.y[4 * dst.stride + 8], 200);
    EXPECT_EQ(dst.y[15 * dst.stride + 23], 200);
    // One row above the target and, next, one column to its right: both must keep the old value.
    EXPECT_EQ(dst.y[3 * dst.stride + 8], 7);
    EXPECT_EQ(dst.y[4 * dst.stride + 24], 7);
    EXPECT_FALSE(KemYuv420ImageScaleRect(src.y.data(), src.stride, src.u.data(), src.cstride, src.v.data(),
                                         src.cstride, -2, 8, 32, 24, dst.y.data(), dst.stride, dst.u.data(),
                                         dst.cstride, dst.v.data(), dst.cstride, 8, 4, 16, 12, alloc.get()));
}
TEST(KemVideoScaler, ImageScaleWritesOnlyTheDestinationsOwnPlanes)
{
    KemTestAllocator alloc;
    KemYuv420Image src, dst, other;
    ASSERT_TRUE(KemYuv420ImageConstruct(&src, 64, 48, alloc.get(), alloc.get()));
    ASSERT_TRUE(KemYuv420ImageConstruct(&dst, 48, 36, alloc.get(), alloc.get()));
    for (uint32_t y = 0; y < 48; ++y)
        memset(KemYuv420ImageGetY(&src) + y * KemYuv420ImageGetYStride(&src), 180, 64);
    for (uint32_t y = 0; y < 24; ++y)
    {
        memset(KemYuv420ImageGetU(&src) + y * KemYuv420ImageGetUStride(&src), 60, 32);
        memset(KemYuv420ImageGetV(&src) + y * KemYuv420ImageGetVStride(&src), 70, 32);
    }
    for (uint32_t y = 0; y < 36; ++y)
        memset(KemYuv420ImageGetY(&dst) + y * KemYuv420ImageGetYStride(&dst), 5, 48);
    KemYuv420ImageConstructCopy(&other, &dst); // shares the destination's planes
    // Because other shares these planes, dst must get planes of its own before it is written;
    // otherwise other would read 180 below instead of 5.
    ASSERT_TRUE(KemYuv420ImageScale(&src, &dst, alloc.get()));
    EXPECT_EQ(KemYuv420ImageGetY(&dst)[35 * KemYuv420ImageGetYStride(&dst) + 47], 180);
    EXPECT_EQ(KemYuv420ImageGetU(&dst)[0], 60);
    EXPECT_EQ(KemYuv420ImageGetV(&dst)[17 * KemYuv420ImageGetVStride(&dst) + 23], 70);
    EXPECT_EQ(KemYuv420ImageGetY(&other)[0], 5);
    // Each image gives up its own hold on its planes, so the count reaches 0 only after all three
    // are destructed.
    KemYuv420ImageDestruct(&other);
    KemYuv420ImageDestruct(&dst);
    KemYuv420ImageDestruct(&src);
    EXPECT_EQ(alloc.LiveBlocks(), 0u);
}
} // namespace
