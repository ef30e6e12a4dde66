// Known values of the portable kernels: the coefficient sets' fixed points, the odd-size
// rules, the dither noise's distribution, the block kernels' extremes, rotation and the
// fixed-ratio choice of the 4:2:0 scaler.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "Os/testing/KemTestAllocator.h"
#include "Video/KemVideoBlockKernels.h"
#include "Video/KemVideoColorKernels.h"
#include "Video/KemVideoKernelTable.h"
#include "Video/KemYuv420Scale.h"

namespace
{
struct Yuv
{
    int y, u, v;
};

// One 2 × 2 block of a single colour through a 4-byte forward kernel.
Yuv Forward(KemVideoToI420Func f, const uint8_t pixel[4])
{
    // The four source pixels are equal, so the block has one luma value and its chroma average is
    // that same colour; the first sample of each plane therefore stands for the block. Strides are
    // 8 bytes for the two 4-byte pixels of a row and 8 for luma, which is why y holds 16 bytes for
    // two rows.
    uint8_t src[16], y[8 * 2] = {}, u[4] = {}, v[4] = {};
    for (int i = 0; i < 4; ++i)
        std::memcpy(src + 4 * i, pixel, 4);
    f(y, 8, u, 4, v, 4, src, 8, 2, 2);
    return {y[0], u[0], v[0]};
}
} // namespace

TEST(KemVideoKernelVectors, Bt601ForwardFixedPoints)
{
    // The values pin the rounding as well as the coefficients. The products are shifted down
    // without a rounding term: red gives 16 + (66 · 255 >> 8) = 16 + 65 = 81 and V = 128 + (112 ·
    // 255 >> 8) = 239. Adding 128 before the shift would give 82 and 240.
    const struct
    {
        uint8_t bgra[4];
        Yuv expected;
    } cases[] = {
        {{255, 255, 255, 0}, {235, 128, 128}},
        {{0, 0, 0, 0}, {16, 128, 128}},
        {{0, 0, 255, 0}, {81, 90, 239}}, // pure red
    };
    for (const auto& c : cases)
    {
        const Yuv got = Forward(KemVideoKernels.bgraToI420, c.bgra);
        EXPECT_EQ(got.y, c.expected.y);
        EXPECT_EQ(got.u, c.expected.u);
        EXPECT_EQ(got.v, c.expected.v);
        // The same colour in the other byte orders gives the same values.
        const uint8_t rgba[4] = {c.bgra[2], c.bgra[1], c.bgra[0], 0};
        // V is enough to show a swapped channel order. Red weighs 112 in V and blue -18, so
        // reading pure red as blue gives 128 - 18 = 110 instead of 239. Black and white can't show
        // such a swap, but white with its zero alpha byte shows alpha being read as a colour.
        const uint8_t argb[4] = {0, c.bgra[2], c.bgra[1], c.bgra[0]};
        const uint8_t abgr[4] = {0, c.bgra[0], c.bgra[1], c.bgra[2]};
        EXPECT_EQ(Forward(KemVideoKernels.rgbaToI420, rgba).v, c.expected.v);
        EXPECT_EQ(Forward(KemVideoKernels.argbToI420, argb).v, c.expected.v);
        EXPECT_EQ(Forward(KemVideoKernels.abgrToI420, abgr).v, c.expected.v);
    }
}

TEST(KemVideoKernelVectors, Bt601InverseOfStudioBlackAndWhite)
{
    // White comes back as 254, not 255, because the inverse also truncates: 298 · (235 - 16) =
    // 65262, and 65262 >> 8 = 254.
    const struct
    {
        uint8_t y;
        uint8_t rgb;
    } cases[] = {{16, 0}, {235, 254}};
    for (const auto& c : cases)
    {
        uint8_t y[4] = {c.y, c.y, c.y, c.y}, u = 128, v = 128, out[16];
        // Chroma of 128 is neutral, so B, G and R must be equal. The last argument 0 asks for no
        // dither, which exact values need.
        KemVideoKernels.i420ToBgra(y, 2, &u, 1, &v, 1, out, 8, 2, 2, 0);
        for (int p = 0; p < 4; ++p)
        {
            EXPECT_EQ(out[4 * p + 0], c.rgb);
            EXPECT_EQ(out[4 * p + 1], c.rgb);
            EXPECT_EQ(out[4 * p + 2], c.rgb);
            EXPECT_EQ(out[4 * p + 3], 255);
        }
    }
}

TEST(KemVideoKernelVectors, OddSizesCompleteTheLastBlock)
{
    // 3 × 3 BGRA: luma at 4 × 4 positions, 2 × 2 chroma.
    uint8_t src[3 * 12];
    for (int i = 0; i < 36; ++i)
        src[i] = uint8_t(i * 7);
    // The buffers are larger than the 4 × 4 luma and 2 × 2 chroma output, and the fill value marks
    // untouched bytes. Luma can't reach 0xEE (238), since its maximum is 235. Chroma can, so new
    // source data must be checked not to produce it.
    std::vector<uint8_t> y(8 * 6, 0xEE), u(4 * 3, 0xEE), v(4 * 3, 0xEE);
    KemVideoKernels.bgraToI420(y.data(), 8, u.data(), 4, v.data(), 4, src, 12, 3, 3);
    for (int r = 0; r < 4; ++r)
    {
        for (int x = 0; x < 4; ++x)
            EXPECT_NE(y[r * 8 + x], 0xEE) << r << "," << x;
        EXPECT_EQ(y[r * 8 + 4], 0xEE); // nothing beyond the completed block
    }
    EXPECT_EQ(y[4 * 8], 0xEE);
    // Position (3, 3) lies outside the picture in both directions, so it repeats the luma of pixel
    // (2, 2), the last real one.
    EXPECT_EQ(y[3 * 8 + 3], y[2 * 8 + 2]); // the corner pixel fills its block
    for (int r = 0; r < 2; ++r)
        for (int x = 0; x < 2; ++x)
            EXPECT_NE(u[r * 4 + x], 0xEE);
    EXPECT_EQ(u[2], 0xEE);
    // 3 × 3 "raw ": the corner block takes the luma of the pixel above it.
    std::fill(y.begin(), y.end(), 0xEE);
    // The 3-byte source has 9-byte rows with no padding, so this call reads the first 27 bytes of
    // src.
    KemVideoKernels.rgb24ToI420(y.data(), 8, u.data(), 4, v.data(), 4, src, 9, 3, 3);
    EXPECT_EQ(y[2 * 8 + 2], y[1 * 8 + 2]);
    EXPECT_EQ(y[3 * 8 + 3], y[1 * 8 + 2]);
    // The corner chroma is not computed from the corner pixel. It is the average of the sample
    // above, u[1], and the one to its left, u[4] in the second row, with halves rounded up.
    EXPECT_EQ(u[4 + 1], (u[1] + u[4] + 1) >> 1);
}

TEST(KemVideoKernelVectors, RotationByNinetyOfAFourByTwoPlane)
{
    const uint8_t src[8] = {1, 2, 3, 4, 5, 6, 7, 8}; // rows {1 2 3 4}, {5 6 7 8}
    uint8_t dst[8] = {};
    // Width and height are those of the source, so the result is 2 wide and 4 high and its stride
    // is 2. The turn is clockwise: the first output row is the left source column read from the
    // bottom up, {5, 1}.
    KemVideoKernels.rotatePlane(src, 4, dst, 2, 4, 2, 90);
    const uint8_t expected[8] = {5, 1, 6, 2, 7, 3, 8, 4};
    EXPECT_EQ(0, std::memcmp(dst, expected, 8));
}

TEST(KemVideoKernelVectors, BlockKernelExtremes)
{
    uint8_t zeros[16 * 16] = {}, full[16 * 16];
    std::memset(full, 255, sizeof(full));
    const KemVideoKernelTable& k = KemVideoKernels;
    // Largest possible sums for 256 samples: 256 · 255 = 65280 and 256 · 255² = 16646400. The
    // second doesn't fit in 16 bits, so the accumulator has to be wider.
    EXPECT_EQ(k.sad16x16(zeros, 16, full, 16), 65280u);
    EXPECT_EQ(k.ssd16x16(zeros, 16, full, 16), 16646400u);
    EXPECT_EQ(k.sad8x8(full, 16, full, 16), 0u);
    EXPECT_EQ(k.ssd4x4(full, 16, full, 16), 0u);

    uint8_t pred[16 * 16], cur[16 * 16];
    int16_t residual[16 * 16];
    std::memset(pred, 250, sizeof(pred));
    std::memset(cur, 255, sizeof(cur));
    for (int16_t& r : residual)
        r = 10;
    // The prediction plus residual is 250 + 10 = 260, and |255 - 260| = 5 per sample. Clipping to
    // 255 first would make the sum 0.
    EXPECT_EQ(k.sadWithResidual16x16(cur, 16, pred, 16, residual, 16), 5u * 256); // not clipped first

    uint8_t out[16];
    // Here the sum is clipped to the byte range, at both ends: 260 becomes 255, and below 3 - 10 =
    // -7 becomes 0.
    k.addClip4x4(pred, 16, residual, 16, out, 4);
    EXPECT_EQ(out[0], 255);
    uint8_t three[16];
    std::memset(three, 3, sizeof(three));
    int16_t minusTen[16];
    for (int16_t& r : minusTen)
        r = -10;
    k.addClip4x4(three, 4, minusTen, 4, out, 4);
    EXPECT_EQ(out[15], 0);

    int16_t diff[16];
    // The sign follows the argument order, first block minus second: 0 - 255 = -255.
    k.diff4x4(zeros, 16, full, 16, diff, 4);
    EXPECT_EQ(diff[5], -255);
    int16_t a[16], b[16], sum[16];
    for (int i = 0; i < 16; ++i)
        a[i] = 32767, b[i] = 1;
    // Coefficient addition wraps in 16 bits and does not saturate, so 32767 + 1 is -32768. A
    // saturating add would give 32767.
    k.addCoeff4x4(a, 4, b, 4, sum, 4);
    EXPECT_EQ(sum[0], -32768);

    uint8_t left[4 * 3], right[4 * 3];
    std::memset(left, 10, sizeof(left));
    std::memset(right, 13, sizeof(right));
    // 4 × 3 samples that differ by 3 give 36. Both argument orders are tried because an unsigned
    // subtraction without an absolute value would be right in one direction and wrap in the other.
    EXPECT_EQ(KemVideoBlockSumDifference(left, 4, right, 4, 4, 3), 36u);
    EXPECT_EQ(KemVideoBlockSumDifference(right, 4, left, 4, 4, 3), 36u);
    uint8_t rows[3 * 5] = {};
    KemVideoCopyRows(full, 16, rows, 5, 4, 3);
    EXPECT_EQ(rows[3], 255);
    EXPECT_EQ(rows[4], 0); // nothing past the row bytes
}

TEST(KemVideoKernelVectors, DitherNoiseHasTheGivenStartAndDistribution)
{
    const int16_t* n = KemVideoDitherNoise();
    const int16_t head[16] = {-2, -1, 1, -2, -6, -4, 0, 2, 2, 2, -5, -5, 1, 3, -1, 0};
    EXPECT_EQ(0, std::memcmp(n, head, sizeof(head)));
    // The table runs on past its nominal size and repeats its first 16 entries there, so a short
    // run that begins near the end can be read without wrapping the index.
    EXPECT_EQ(0, std::memcmp(n + KemVideoDitherNoiseSize, head, sizeof(head)));
    int64_t sum = 0, squares = 0;
    int counts[32] = {};
    for (int i = 0; i < KemVideoDitherNoiseSize; ++i)
    {
        // These are ASSERT and not EXPECT because the value indexes counts below: -16 maps to slot
        // 0 and 15 to slot 31, and anything else would write outside the array.
        ASSERT_GE(n[i], -16);
        ASSERT_LE(n[i], 15);
        sum += n[i];
        squares += n[i] * n[i];
        ++counts[n[i] + 16];
    }
    EXPECT_EQ(sum, 0);
    // With a sum of 0 the mean is 0, so the root of the mean square is the standard deviation.
    const double sd = std::sqrt(double(squares) / KemVideoDitherNoiseSize);
    EXPECT_NEAR(sd, 4.0, 0.25);
    EXPECT_NEAR(counts[16], 1600, 80); // value 0
    EXPECT_LT(counts[16 + 15], 10);    // single digits at the ends
    EXPECT_LT(counts[16 - 15], 10);
}

TEST(KemVideoKernelVectors, FixedDitherStartsRepeatAndTheNoiseChangesThePicture)
{
    // A flat grey picture dithered twice from the same starts gives the same bytes, and
    // differs from the undithered picture.
    const int w = 64, h = 16;
    std::vector<uint8_t> y(w * h, 128), u(w * h / 4, 128), v(w * h / 4, 128), a(w * h * 4), b(w * h * 4);
    const uint32_t starts[3] = {100, 200, 300};
    // The starts are not an argument of the kernel; they act through state outside the call. They
    // are set once for both conversions, so equal output also shows that a conversion does not
    // carry on from where the previous one stopped.
    KemVideoDitherSetFixedStarts(starts);
    KemVideoKernels.i420ToBgra(y.data(), w, u.data(), w / 2, v.data(), w / 2, a.data(), w * 4, w, h, 2);
    KemVideoKernels.i420ToBgra(y.data(), w, u.data(), w / 2, v.data(), w / 2, b.data(), w * 4, w, h, 2);
    KemVideoDitherSetFixedStarts(nullptr);
    EXPECT_EQ(a, b);
    std::vector<uint8_t> plain(w * h * 4);
    KemVideoKernels.i420ToBgra(y.data(), w, u.data(), w / 2, v.data(), w / 2, plain.data(), w * 4, w, h, 0);
    EXPECT_NE(a, plain);
}

TEST(KemVideoKernelVectors, ScalerPicksTheFixedRatioKernels)
{
    // Each fixed ratio gives the same bytes as its kernel called on the planes directly.
    const struct
    {
        // From 1280 × 720 the first three sizes are exactly 1/2, 1/4 and 3/4. 800 × 450 is 1.6:1,
        // which matches none of them and so takes the bilinear path.
        int dw, dh;
        int kind; // 0 filtered 2:1, 1 4:1, 2 4:3, 3 bilinear
    } cases[] = {{640, 360, 0}, {320, 180, 1}, {960, 540, 2}, {800, 450, 3}};
    const int sw = 1280, sh = 720;
    std::vector<uint8_t> sy(sw * sh), su(sw * sh / 4), sv(sw * sh / 4);
    for (size_t i = 0; i < sy.size(); ++i)
        sy[i] = uint8_t((i * 2654435761u) >> 13);
    for (size_t i = 0; i < su.size(); ++i)
        su[i] = uint8_t(i * 7), sv[i] = uint8_t(i * 11);
    KemTestAllocator allocator;
    for (const auto& c : cases)
    {
        // The pitch is wider than the picture and there are two spare rows. Both buffers start as
        // zeros and are compared whole, so a stray nonzero write into the padding fails the test
        // too.
        const int pitch = c.dw + 4;
        std::vector<uint8_t> dy(size_t(pitch) * (c.dh + 2)), du(dy.size()), dv(dy.size()),
            expected(dy.size());
        ASSERT_TRUE(KemYuv420ScaleBilinear(sy.data(), sw, su.data(), sw / 2, sv.data(), sw / 2, sw, sh,
                                           dy.data(), pitch, du.data(), pitch, dv.data(), pitch, c.dw, c.dh,
                                           allocator.get()));
        std::vector<uint8_t> scratch(size_t(sw) * c.dh);
        if (c.kind == 0)
            KemVideoKernels.downscale2Filtered(sy.data(), sw, expected.data(), pitch, c.dw, c.dh, 0, 0);
        else if (c.kind == 1)
            KemVideoKernels.downscale4(sy.data(), sw, expected.data(), pitch, scratch.data(), c.dw, c.dh);
        else if (c.kind == 2)
            KemVideoKernels.downscale4To3(sy.data(), sw, expected.data(), pitch, c.dw, c.dh);
        if (c.kind < 3)
        {
            EXPECT_EQ(dy, expected) << c.dw;
        }
        else
        {
            // Bilinear: (x · 409) >> 8 for the step 1280 · 256 / 800 = 409.
            const int fx = (7 * 409) & 255, cx = (7 * 409) >> 8;
            const int h0 = ((256 - fx) * sy[cx] + fx * sy[cx + 1] + 128) >> 8;
            EXPECT_EQ(dy[7], h0);
        }
        // Checked after each size, so every path has to give back what it took from the allocator.
        EXPECT_EQ(allocator.LiveBlocks(), 0u);
    }
    // The 4:1 scratch and the bilinear tables come from the allocator; when it fails nothing
    // is written and the call says so.
    std::vector<uint8_t> d(330 * 200, 0x5A);
    // 320 × 180 selects the 4:1 path, which needs scratch memory. One buffer can serve as all
    // three destination planes because the failing call is expected to write nothing.
    allocator.FailAt(1);
    EXPECT_FALSE(KemYuv420ScaleBilinear(sy.data(), sw, su.data(), sw / 2, sv.data(), sw / 2, sw, sh, d.data(),
                                        330, d.data(), 330, d.data(), 330, 320, 180, allocator.get()));
    EXPECT_EQ(d[0], 0x5A);
}

TEST(KemVideoKernelVectors, DirectConversionsWithCallerCoefficients)
{
    // With the BT.601 coefficients the matrix form is the table's B,G,R,A kernel.
    const KemVideoColorMatrix bt601 = {{66, 129, 25, -38, -74, 112, 112, -94, -18}};
    // Both sizes are odd, so the comparison covers the completed last column and row as well: 7 ×
    // 5 fills 8 × 6 luma and 4 × 3 chroma.
    const int w = 7, h = 5;
    std::vector<uint8_t> src(size_t(w) * h * 4);
    for (size_t i = 0; i < src.size(); ++i)
        src[i] = uint8_t(i * 37 + (i >> 3));
    std::vector<uint8_t> y1(8 * 6), u1(4 * 3), v1(4 * 3), y2(y1), u2(u1), v2(v1);
    KemBgraToI420WithMatrix(y1.data(), 8, u1.data(), 4, v1.data(), 4, src.data(), 4 * w, w, h, &bt601);
    KemVideoKernels.bgraToI420(y2.data(), 8, u2.data(), 4, v2.data(), 4, src.data(), 4 * w, w, h);
    EXPECT_EQ(y1, y2);
    EXPECT_EQ(u1, u2);
    EXPECT_EQ(v1, v2);

    // Inverse with k0..k8 in the studio-range form: black and white at the ends.
    const KemVideoColorMatrix inverse = {{298, 516, 0, 298, -100, -208, 298, 0, 409}};
    for (const auto& c : {std::pair<uint8_t, uint8_t>{16, 0}, {235, 254}})
    {
        uint8_t y[4] = {c.first, c.first, c.first, c.first}, u = 128, v = 128, out[16];
        KemI420ToRgbaWithMatrix(y, 2, &u, 1, &v, 1, out, 8, 2, 2, &inverse, 0);
        EXPECT_EQ(out[0], c.second);
        EXPECT_EQ(out[1], c.second);
        EXPECT_EQ(out[2], c.second);
        EXPECT_EQ(out[3], 255);
    }

    // "yuv2" out: luma unchanged, chroma signed and scaled by 145 / 128 into both rows.
    uint8_t y[4] = {10, 20, 30, 40}, u = 228, v = 28, out[8];
    KemI420ToYuv2(y, 2, &u, 1, &v, 1, out, 4, 2, 2);
    // A row is Y, U, Y, V. U is (228 - 128) · 145 / 128 = 113.28, stored as 113. V is -113.28 and
    // rounds down to -114, not towards zero, so its byte is 142.
    const uint8_t expected[8] = {10, 113, 20, uint8_t(int8_t(-114)), 30, 113, 40, uint8_t(int8_t(-114))};
    EXPECT_EQ(0, std::memcmp(out, expected, 8));
}
