#include "H264/common/KemH264UpsampleKernels.h"

namespace
{
inline uint8_t Clip1(int32_t v)
{
    return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v);
}

// N × N to 2N × 2N. Horizontally each source row gives H(2k) = x(k−1) + 3x(k) and H(2k + 1) =
// 3x(k) + x(k+1), the edge sample repeated outside the block (four times the interpolated value);
// vertically the same weights, with the rounding of the combined weight 16.
template <int N> void UpsampleResidual(const int16_t* src, int32_t srcStride, int16_t* dst, int32_t dstStride)
{
    int32_t h[N][2 * N];
    for (int r = 0; r < N; ++r)
    {
        const int16_t* x = src + r * srcStride;
        for (int k = 0; k < N; ++k)
        {
            const int32_t left = x[k > 0 ? k - 1 : 0], right = x[k < N - 1 ? k + 1 : N - 1];
            h[r][2 * k] = left + 3 * x[k];
            h[r][2 * k + 1] = 3 * x[k] + right;
        }
    }
    for (int c = 0; c < 2 * N; ++c)
        for (int k = 0; k < N; ++k)
        {
            const int32_t above = h[k > 0 ? k - 1 : 0][c], below = h[k < N - 1 ? k + 1 : N - 1][c];
            dst[(2 * k) * dstStride + c] = int16_t((above + 3 * h[k][c] + 8) >> 4);
            dst[(2 * k + 1) * dstStride + c] = int16_t((3 * h[k][c] + below + 8) >> 4);
        }
}
} // namespace

void KemH264UpscaleMotionVectorsC(KemH264Mv* out16, const KemH264Mv* in4)
{
    for (int i = 0; i < 4; ++i)
    {
        const KemH264Mv doubled = {int16_t(2 * in4[i].x), int16_t(2 * in4[i].y)};
        for (int k = 0; k < 4; ++k)
            out16[4 * i + k] = doubled;
    }
}

void KemH264UpsampleResidual8C(const int16_t* src, int32_t srcStride, int16_t* dst, int32_t dstStride)
{
    UpsampleResidual<4>(src, srcStride, dst, dstStride);
}

void KemH264UpsampleResidual16C(const int16_t* src, int32_t srcStride, int16_t* dst, int32_t dstStride)
{
    UpsampleResidual<8>(src, srcStride, dst, dstStride);
}

void KemH264UpsampleIntraDyadicC(KemH264IntraUpsample* out, const uint8_t* luma, const uint8_t* u, const uint8_t* v)
{
    // Luma, vertical pass: intermediate row 2k lies a quarter before lower row k, row 2k + 1 a
    // quarter after it; all 12 columns of the area.
    int16_t* t = out->intermediate;
    for (int k = 0; k < 8; ++k)
    {
        const uint8_t* r = luma + (k + 2) * 16;
        for (int c = 0; c < 12; ++c)
        {
            t[(2 * k) * 12 + c] = int16_t(-r[c - 32] + 8 * r[c - 16] + 28 * r[c] - 3 * r[c + 16]);
            t[(2 * k + 1) * 12 + c] = int16_t(-3 * r[c - 16] + 28 * r[c] + 8 * r[c + 16] - r[c + 32]);
        }
    }
    for (int row = 0; row < 16; ++row)
    {
        const int16_t* i = t + row * 12 + 2;
        for (int k = 0; k < 8; ++k)
        {
            const int32_t even = -i[k - 2] + 8 * i[k - 1] + 28 * i[k] - 3 * i[k + 1];
            const int32_t odd = -3 * i[k - 1] + 28 * i[k] + 8 * i[k + 1] - i[k + 2];
            out->luma[row * 16 + 2 * k] = Clip1((even + 512) >> 10);
            out->luma[row * 16 + 2 * k + 1] = Clip1((odd + 512) >> 10);
        }
    }
    // Chroma: weights (1, 3) and (3, 1) in each direction, total 16.
    const uint8_t* planes[2] = {u, v};
    uint8_t* outs[2] = {out->u, out->v};
    for (int p = 0; p < 2; ++p)
    {
        int32_t ti[8][6];
        for (int k = 0; k < 4; ++k)
        {
            const uint8_t* r = planes[p] + (k + 1) * 8;
            for (int c = 0; c < 6; ++c)
            {
                ti[2 * k][c] = r[c - 8] + 3 * r[c];
                ti[2 * k + 1][c] = 3 * r[c] + r[c + 8];
            }
        }
        for (int row = 0; row < 8; ++row)
            for (int k = 0; k < 4; ++k)
            {
                const int32_t* i = ti[row] + 1;
                outs[p][row * 8 + 2 * k] = uint8_t((i[k - 1] + 3 * i[k] + 8) >> 4);
                outs[p][row * 8 + 2 * k + 1] = uint8_t((3 * i[k] + i[k + 1] + 8) >> 4);
            }
    }
}
