// The encoder's motion search and kernels: the se(v) vector cost over any difference, the order
// and tie rules of the searches on a cost surface of our own, the sub-sample plane pairs, the
// searches on ffmpeg's testsrc2 and mandelbrot pictures shifted by known whole- and
// quarter-sample vectors, and the encoder kernel table in the kernel checker.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "H264/common/KemH264CodecCommon.h"
#include "H264/common/KemH264CodecKernels.h"
#include "H264/encoder/KemH264EncMacroblock.h"
#include "H264/encoder/KemH264EncMbCoding.h"
#include "H264/encoder/KemH264EncoderKernels.h"
#include "H264/common/KemH264InterpolationKernels.h"
#include "H264/common/KemH264IntraPrediction.h"
#include "H264/common/KemH264MbRecord.h"
#include "H264/encoder/KemH264MotionSearch.h"
#include "H264/common/KemH264TransformKernels.h"
#include "Os/KemLog.h"
#include "Os/testing/KemTestFiles.h"
#include "Video/testing/KemVideoKernelChecker.h"

namespace
{
// ===== the encoder kernel table in the checker =================================================

const char* const kTierNames[] = {"portable", "sse", "sse2", "avx2"};
bool TierAvailable(int tier)
{
    return KemH264CodecKernelTierAvailable(KemH264CodecKernelTier(tier));
}
void LoadTable(void* table, int maxTier)
{
    KemH264EncoderKernelTableLoad(static_cast<KemH264EncoderKernelTable*>(table), KemH264CodecKernelTier(maxTier));
}
const KemVideoCheckedTable kEncoderTable = {"KemH264EncoderKernels",
                                            KemH264EncoderKernelSlotCount,
                                            KemH264CodecKernelTierCount,
                                            kTierNames,
                                            TierAvailable,
                                            LoadTable};

void TAverage(const uint8_t* a, const uint8_t* b, int32_t srcStride, uint8_t* dst, int32_t dstStride, int32_t width,
              int32_t height)
{
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x)
            dst[y * dstStride + x] = uint8_t((a[y * srcStride + x] + b[y * srcStride + x] + 1) / 2);
}

// Every partition size and two odd ones.
const int32_t kBlockSizes[][2] = {{16, 16}, {16, 8}, {8, 16}, {8, 8}, {8, 4}, {4, 8}, {4, 4}, {5, 3}, {23, 2}};

void CheckAverage(KemVideoKernelFn r, KemVideoKernelFn t, KemVideoCheckContext& c)
{
    for (int i = 0; i < c.Iterations(); ++i)
    {
        const auto& size = kBlockSizes[c.random.Range(0, 8)];
        const int32_t w = size[0], h = size[1], srcStride = w + c.random.Range(0, 20),
                      dstStride = w + c.random.Range(0, 20);
        std::vector<uint8_t> a(size_t(srcStride * h)), b(size_t(srcStride * h));
        c.random.FillEdgy(a.data(), a.size());
        c.random.FillEdgy(b.data(), b.size());
        const uint64_t seed = c.random.Next();
        KemVideoCheckBuffer ref(size_t(dstStride * h), seed), got(size_t(dstStride * h), seed);
        KemVideoCheckContext::As<KemH264AverageBlocksFunc>(r)(a.data(), b.data(), srcStride, ref.data(), dstStride, w,
                                                              h);
        KemVideoCheckContext::As<KemH264AverageBlocksFunc>(t)(a.data(), b.data(), srcStride, got.data(), dstStride, w,
                                                              h);
        c.SetCase("w=" + std::to_string(w) + " h=" + std::to_string(h));
        if (!c.CompareBuffers("average", ref, got, dstStride, h, dstStride))
            return;
    }
}

uint32_t TQuarterSad(const uint8_t* src, int32_t srcStride, const uint8_t* a, const uint8_t* b, int32_t stride,
                     int32_t width, int32_t height)
{
    uint8_t average[32 * 32];
    TAverage(a, b, stride, average, width, width, height);
    uint32_t sad = 0;
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x)
            sad += uint32_t(std::abs(int32_t(src[y * srcStride + x]) - int32_t(average[y * width + x])));
    return sad;
}

// Extreme samples included (255 against 0 everywhere).
void CheckQuarterSad(KemVideoKernelFn r, KemVideoKernelFn t, KemVideoCheckContext& c)
{
    for (int i = 0; i < c.Iterations(); ++i)
    {
        const auto& size = kBlockSizes[c.random.Range(0, 8)];
        const int32_t w = size[0], h = size[1], stride = w + c.random.Range(0, 20),
                      srcStride = w + c.random.Range(0, 20);
        std::vector<uint8_t> src(size_t(srcStride * h)), a(size_t(stride * h)), b(size_t(stride * h));
        c.random.FillEdgy(src.data(), src.size());
        c.random.FillEdgy(a.data(), a.size());
        c.random.FillEdgy(b.data(), b.size());
        const auto call = [&](KemVideoKernelFn f) {
            return KemVideoCheckContext::As<KemH264AverageSadFunc>(f)(src.data(), srcStride, a.data(), b.data(), stride,
                                                                      w, h);
        };
        c.SetCase("w=" + std::to_string(w) + " h=" + std::to_string(h));
        if (!c.CompareValues("sad", call(r), call(t)))
            return;
    }
}

// Clause 8.5.12.2 as written: rows, then columns, then (x + 32) >> 6, in 32 bits.
void TInverse4x4(const int16_t* src, int32_t srcStride, int16_t* dst, int32_t dstStride)
{
    int32_t f[4][4], h[4][4];
    for (int i = 0; i < 4; ++i)
    {
        const int16_t* d = src + i * srcStride;
        const int32_t e0 = d[0] + d[2], e1 = d[0] - d[2], e2 = (d[1] >> 1) - d[3], e3 = d[1] + (d[3] >> 1);
        f[i][0] = e0 + e3, f[i][1] = e1 + e2, f[i][2] = e1 - e2, f[i][3] = e0 - e3;
    }
    for (int j = 0; j < 4; ++j)
    {
        const int32_t g0 = f[0][j] + f[2][j], g1 = f[0][j] - f[2][j], g2 = (f[1][j] >> 1) - f[3][j],
                      g3 = f[1][j] + (f[3][j] >> 1);
        h[0][j] = g0 + g3, h[1][j] = g1 + g2, h[2][j] = g1 - g2, h[3][j] = g0 - g3;
    }
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            dst[i * dstStride + j] = int16_t((h[i][j] + 32) >> 6);
}

// Any 16-bit coefficients (the exact 32-bit result's low 16 bits are kept), often extremes.
void CheckInverse4x4(KemVideoKernelFn r, KemVideoKernelFn t, KemVideoCheckContext& c)
{
    for (int i = 0; i < c.Iterations(); ++i)
    {
        const int32_t srcStride = 4 + c.random.Range(0, 12), dstStride = 4 + c.random.Range(0, 12);
        std::vector<int16_t> src(size_t(4 * srcStride));
        for (int16_t& v : src)
        {
            const int32_t kind = c.random.Range(0, 3);
            v = int16_t(kind == 0   ? (c.random.Coin() ? 32767 : -32768)
                        : kind == 1 ? c.random.Range(-2048, 2047)
                                    : int32_t(c.random.Next() & 0xFFFF) - 32768);
        }
        const uint64_t seed = c.random.Next();
        KemVideoCheckBuffer ref(size_t(8 * dstStride), seed), got(size_t(8 * dstStride), seed);
        KemVideoCheckContext::As<KemH264CoeffBlockFunc>(r)(src.data(), srcStride, ref.data16(), dstStride);
        KemVideoCheckContext::As<KemH264CoeffBlockFunc>(t)(src.data(), srcStride, got.data16(), dstStride);
        c.SetCase("srcStride=" + std::to_string(srcStride) + " dstStride=" + std::to_string(dstStride));
        if (!c.CompareBuffers("residual", ref, got, 8, 4, 2 * dstStride))
            return;
    }
}

KEM_VIDEO_TABLE_SLOT_CHECK(KemH264EncoderKernelTable, &kEncoderTable, quarterPelAverage, CheckAverage, TAverage);
KEM_VIDEO_TABLE_SLOT_CHECK(KemH264EncoderKernelTable, &kEncoderTable, quarterPelSad, CheckQuarterSad, TQuarterSad);
// Columns first: the transposed block's rows-first transform, transposed back.
void TInverse4x4ColumnsFirst(const int16_t* src, int32_t srcStride, int16_t* dst, int32_t dstStride)
{
    int16_t t[16], r[16];
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            t[4 * j + i] = src[i * srcStride + j];
    TInverse4x4(t, 4, r, 4);
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            dst[i * dstStride + j] = r[4 * j + i];
}

KEM_VIDEO_TABLE_SLOT_CHECK(KemH264EncoderKernelTable, &kEncoderTable, inverseTransform4x4, CheckInverse4x4,
                           TInverse4x4);
KEM_VIDEO_TABLE_SLOT_CHECK(KemH264EncoderKernelTable, &kEncoderTable, inverseTransform4x4ColumnsFirst, CheckInverse4x4,
                           TInverse4x4ColumnsFirst);

// Each 4 × 4 block of the 8 × 8 difference, then its sum, written from the definition.
void TChromaResidual(const uint8_t* source, int32_t sourceStride, const uint8_t* prediction, int32_t predictionStride,
                     int16_t* blocks, int16_t* dc)
{
    for (int32_t j = 0; j < 4; ++j)
    {
        dc[j] = 0;
        for (int32_t i = 0; i < 16; ++i)
        {
            const int32_t y = 4 * (j / 2) + i / 4, x = 4 * (j % 2) + i % 4;
            blocks[16 * j + i] = int16_t(source[y * sourceStride + x] - prediction[y * predictionStride + x]);
            dc[j] = int16_t(dc[j] + blocks[16 * j + i]);
        }
    }
}

// Edgy samples (whole blocks of 255 against 0 give the largest sums of either sign), any strides.
void CheckChromaResidual(KemVideoKernelFn r, KemVideoKernelFn t, KemVideoCheckContext& c)
{
    for (int i = 0; i < c.Iterations(); ++i)
    {
        const int32_t sourceStride = 8 + c.random.Range(0, 24), predictionStride = 8 + c.random.Range(0, 24);
        std::vector<uint8_t> source(size_t(8 * sourceStride)), prediction(size_t(8 * predictionStride));
        c.random.FillEdgy(source.data(), source.size());
        c.random.FillEdgy(prediction.data(), prediction.size());
        if (i % 8 == 0)
        {
            std::memset(source.data(), i % 16 ? 255 : 0, source.size());
            std::memset(prediction.data(), i % 16 ? 0 : 255, prediction.size());
        }
        const uint64_t seed = c.random.Next();
        KemVideoCheckBuffer ref(2 * 68, seed), got(2 * 68, seed);
        KemVideoCheckContext::As<KemH264ChromaResidualFunc>(r)(source.data(), sourceStride, prediction.data(),
                                                               predictionStride, ref.data16(), ref.data16() + 64);
        KemVideoCheckContext::As<KemH264ChromaResidualFunc>(t)(source.data(), sourceStride, prediction.data(),
                                                               predictionStride, got.data16(), got.data16() + 64);
        c.SetCase("sourceStride=" + std::to_string(sourceStride) +
                  " predictionStride=" + std::to_string(predictionStride));
        if (!c.CompareBuffers("blocks and sums", ref, got, 2 * 68, 1, 2 * 68))
            return;
    }
}

KEM_VIDEO_TABLE_SLOT_CHECK(KemH264EncoderKernelTable, &kEncoderTable, chromaResidual, CheckChromaResidual,
                           TChromaResidual);

// Clause 8.3.4 for one 4:2:0 plane, sample by sample: p(x, y) is the reconstructed sample at x, y
// from the block's top-left one (−1 for the row above or the column to the left).
uint32_t TIntraChroma(const uint8_t* s, int32_t stride, uint8_t* out, int32_t outStride, uint32_t flags, uint32_t mode)
{
    if (mode > 3)
        return 32;
    const auto p = [&](int32_t x, int32_t y) { return int32_t(s[y * stride + x]); };
    const bool top = (flags & 4) != 0, left = (flags & 8) != 0;
    int32_t h = 0, v = 0;
    for (int32_t i = 0; i < 4; ++i)
    {
        h += (i + 1) * (p(4 + i, -1) - p(2 - i, -1));
        v += (i + 1) * (p(-1, 4 + i) - p(-1, 2 - i));
    }
    const int32_t a = 16 * (p(-1, 7) + p(7, -1)), b = (34 * h + 32) >> 6, c = (34 * v + 32) >> 6;
    for (int32_t y = 0; y < 8; ++y)
        for (int32_t x = 0; x < 8; ++x)
        {
            int32_t value = 0;
            if (mode == 0)
            {
                const int32_t xO = x & 4, yO = y & 4;
                int32_t sumTop = 0, sumLeft = 0;
                for (int32_t i = 0; i < 4; ++i)
                    sumTop += p(xO + i, -1), sumLeft += p(-1, yO + i);
                const int32_t both = (sumTop + sumLeft + 4) >> 3, t = (sumTop + 2) >> 2, l = (sumLeft + 2) >> 2;
                if (xO == yO)
                    value = top && left ? both : left ? l : top ? t : 128;
                else if (yO == 0)
                    value = top ? t : left ? l : 128;
                else
                    value = left ? l : top ? t : 128;
            }
            else if (mode == 1)
                value = p(-1, y);
            else if (mode == 2)
                value = p(x, -1);
            else
                value = std::min(255, std::max(0, (a + b * (x - 3) + c * (y - 3) + 16) >> 5));
            out[y * outStride + x] = uint8_t(value);
        }
    return 0;
}

// Edgy neighbours (the plane mode's extreme slopes come from 0 against 255), any availability,
// the four modes and an unknown one.
void CheckIntraChroma(KemVideoKernelFn r, KemVideoKernelFn t, KemVideoCheckContext& c)
{
    for (int i = 0; i < c.Iterations(); ++i)
    {
        const int32_t stride = 9 + c.random.Range(0, 24), outStride = 8 + c.random.Range(0, 24);
        std::vector<uint8_t> area(size_t(9 * stride));
        c.random.FillEdgy(area.data(), area.size());
        if (i % 8 == 0)
            for (int32_t k = 0; k < 9; ++k)
            {
                area[size_t(k)] = (k < 5) == (i % 16 == 0) ? 255 : 0;
                area[size_t(k * stride)] = (k < 5) == (i % 16 == 0) ? 0 : 255;
            }
        const uint8_t* block = area.data() + stride + 1;
        const uint32_t flags = uint32_t(c.random.Range(0, 15)), mode = uint32_t(c.random.Range(0, 4));
        const uint64_t seed = c.random.Next();
        KemVideoCheckBuffer ref(size_t(8 * outStride), seed), got(size_t(8 * outStride), seed);
        const auto call = [&](KemVideoKernelFn f, KemVideoCheckBuffer& out) {
            return KemVideoCheckContext::As<KemH264IntraChromaFunc>(f)(block, stride, out.data(), outStride, flags,
                                                                       mode);
        };
        c.SetCase("flags=" + std::to_string(flags) + " mode=" + std::to_string(mode) +
                  " stride=" + std::to_string(stride));
        if (!c.CompareValues("result", call(r, ref), call(t, got)) ||
            !c.CompareBuffers("prediction", ref, got, 8, 8, outStride))
            return;
    }
}

KEM_VIDEO_TABLE_SLOT_CHECK(KemH264EncoderKernelTable, &kEncoderTable, predictIntraChroma, CheckIntraChroma,
                           TIntraChroma);

// The fast intra scan as its header states it, block by block in raster order: a direction is
// flat when |3 p0 − p1 − p2 − p3| along it is below the threshold (vertically in columns 0 and 2,
// horizontally in rows 0 and 2; the diagonals from the top corners).
void TScanFastIntra(const uint8_t* source, int32_t stride, KemH264FastIntraScan* scan)
{
    *scan = KemH264FastIntraScan{};
    for (int32_t by = 0; by < 4; ++by)
        for (int32_t bx = 0; bx < 4; ++bx)
        {
            const auto p = [&](int32_t x, int32_t y) { return int32_t(source[(4 * by + y) * stride + 4 * bx + x]); };
            const auto low = [](int32_t a, int32_t b, int32_t c, int32_t d) {
                return std::abs(3 * a - b - c - d) < KemH264FlatnessThreshold;
            };
            const bool v = low(p(0, 0), p(0, 1), p(0, 2), p(0, 3)) && low(p(2, 0), p(2, 1), p(2, 2), p(2, 3));
            const bool h = low(p(0, 0), p(1, 0), p(2, 0), p(3, 0)) && low(p(0, 2), p(1, 2), p(2, 2), p(3, 2));
            const bool downRight = low(p(0, 0), p(1, 1), p(2, 2), p(3, 3));
            const bool downLeft = low(p(3, 0), p(2, 1), p(1, 2), p(0, 3));
            uint16_t mask = v && h ? 4 : v ? 1 | 4 : h ? 2 | 4 : 0;
            if (!v && !h)
                mask = uint16_t((downLeft ? (1 << 3) | (1 << 7) | (1 << 8) | 4 : 0) |
                                (downRight ? (1 << 4) | (1 << 5) | (1 << 6) | 4 : 0));
            scan->modeMasks[8 * (by / 2) + 4 * (bx / 2) + 2 * (by % 2) + bx % 2] = mask ? mask : 511;
            scan->flatBoth += v && h;
            scan->flatVertical += v;
            scan->flatHorizontal += h;
        }
}

// Random blocks, and blocks built flat along a direction with a small random disturbance, so
// that every measure falls on both sides of the threshold.
void CheckScanFastIntra(KemVideoKernelFn r, KemVideoKernelFn t, KemVideoCheckContext& c)
{
    for (int i = 0; i < c.Iterations(); ++i)
    {
        const int32_t stride = 16 + c.random.Range(0, 24);
        std::vector<uint8_t> source(size_t(16 * stride));
        c.random.FillEdgy(source.data(), source.size());
        for (int32_t block = 0; block < 16; ++block)
        {
            const int32_t kind = c.random.Range(0, 5), base = c.random.Range(0, 255), step = c.random.Range(-40, 40);
            if (kind == 5)
                continue; // as filled
            for (int32_t y = 0; y < 4; ++y)
                for (int32_t x = 0; x < 4; ++x)
                {
                    const int32_t along = kind == 0 ? 0 : kind == 1 ? x : kind == 2 ? y : kind == 3 ? x + y : x - y;
                    const int32_t v = base + step * along + c.random.Range(-4, 4);
                    source[size_t((4 * (block / 4) + y) * stride + 4 * (block % 4) + x)] =
                        uint8_t(std::min(255, std::max(0, v)));
                }
        }
        const uint64_t seed = c.random.Next();
        KemVideoCheckBuffer ref(sizeof(KemH264FastIntraScan), seed), got(sizeof(KemH264FastIntraScan), seed);
        KemVideoCheckContext::As<KemH264ScanFastIntraFunc>(r)(source.data(), stride,
                                                              reinterpret_cast<KemH264FastIntraScan*>(ref.data()));
        KemVideoCheckContext::As<KemH264ScanFastIntraFunc>(t)(source.data(), stride,
                                                              reinterpret_cast<KemH264FastIntraScan*>(got.data()));
        c.SetCase("stride=" + std::to_string(stride));
        if (!c.CompareBuffers("scan", ref, got, int32_t(sizeof(KemH264FastIntraScan)), 1,
                              int32_t(sizeof(KemH264FastIntraScan))))
            return;
    }
}

KEM_VIDEO_TABLE_SLOT_CHECK(KemH264EncoderKernelTable, &kEncoderTable, scanFastIntra, CheckScanFastIntra,
                           TScanFastIntra);

// The magnitude sums block by block from the areas' layouts, in 64-bit sums clamped at the end.
void TBlockAbsSums(const int16_t* luma, const int16_t* chroma, uint16_t* sums)
{
    const auto sum = [](const int16_t* block, int32_t stride)
    {
        int64_t total = 0;
        for (int32_t y = 0; y < 4; ++y)
            for (int32_t x = 0; x < 4; ++x)
                total += std::min<int64_t>(std::llabs(block[y * stride + x]), 32767);
        return uint16_t(std::min<int64_t>(total, 65535));
    };
    for (uint32_t q = 0; q < 4; ++q)
        for (uint32_t b = 0; b < 4; ++b)
            sums[4 * q + b] = sum(luma + 64 * q + 32 * (b / 2) + 4 * (b % 2), 8);
    for (uint32_t j = 0; j < 8; ++j)
        sums[16 + j] = sum(chroma + 16 * j, 4);
}

// Residual-sized values, full-range ones (the sums saturate), and lone extremes.
void CheckBlockAbsSums(KemVideoKernelFn r, KemVideoKernelFn t, KemVideoCheckContext& c)
{
    for (int i = 0; i < c.Iterations(); ++i)
    {
        std::vector<int16_t> luma(256), chroma(128);
        const int kind = i % 4;
        for (int16_t* v : {luma.data(), chroma.data()})
        {
            const size_t n = v == luma.data() ? 256 : 128;
            if (kind == 1)
                c.random.FillEdgy(v, n * sizeof(int16_t));
            else
                for (size_t k = 0; k < n; ++k)
                    v[k] = int16_t(kind == 0 ? c.random.Range(-3, 3) : c.random.Range(-255, 255));
            if (kind == 3)
                v[c.random.Range(0, int32_t(n) - 1)] = c.random.Coin() ? INT16_MIN : INT16_MAX;
        }
        uint16_t ref[24], got[24];
        KemVideoCheckContext::As<KemH264BlockAbsSumsFunc>(r)(luma.data(), chroma.data(), ref);
        KemVideoCheckContext::As<KemH264BlockAbsSumsFunc>(t)(luma.data(), chroma.data(), got);
        for (int k = 0; k < 24; ++k)
        {
            c.SetCase(std::string("values=") + (kind == 0 ? "small" : kind == 1 ? "full range" : kind == 2 ? "residual" : "extreme") +
                      " block=" + std::to_string(k));
            if (!c.CompareValues("sum", ref[k], got[k]))
                return;
        }
    }
}

KEM_VIDEO_TABLE_SLOT_CHECK(KemH264EncoderKernelTable, &kEncoderTable, blockAbsSums, CheckBlockAbsSums,
                           TBlockAbsSums);

// Each asked-for mode's prediction formed whole, then its SAD.
void TIntra4x4Sads(const KemH264Intra4x4Edge* edge, const uint8_t* source, int32_t sourceStride, uint32_t modes,
                   uint16_t* sads)
{
    for (uint32_t m = 0; m < 9; ++m)
        if (modes & (1u << m))
        {
            uint8_t prediction[16];
            KemH264PredictIntra4x4FromEdge(edge, m, prediction);
            int32_t sad = 0;
            for (int32_t i = 0; i < 16; ++i)
                sad += std::abs(int32_t(source[(i / 4) * sourceStride + i % 4]) - int32_t(prediction[i]));
            sads[m] = uint16_t(sad);
        }
}

// Edges prepared from random neighbourhoods under every availability, and edges of random bytes
// (every one of the 40 values reachable), with random mode sets: the entries not asked for must
// stay as they were.
void CheckIntra4x4Sads(KemVideoKernelFn r, KemVideoKernelFn t, KemVideoCheckContext& c)
{
    for (int i = 0; i < c.Iterations(); ++i)
    {
        const int32_t stride = 8 + c.random.Range(0, 24);
        std::vector<uint8_t> area(size_t(5 * stride + 8));
        c.random.FillEdgy(area.data(), area.size());
        const uint8_t* block = area.data() + stride + 1;
        KemH264Intra4x4Edge edge;
        if (i % 2 == 0)
            KemH264PrepareIntra4x4Edge(block, stride, uint32_t(c.random.Range(0, 15)), &edge);
        else
            c.random.FillEdgy(edge.values, sizeof edge.values);
        const uint32_t modes = uint32_t(c.random.Range(0, 511));
        uint16_t ref[9], got[9];
        for (int m = 0; m < 9; ++m)
            ref[m] = got[m] = uint16_t(c.random.Next());
        KemVideoCheckContext::As<KemH264Intra4x4SadsFunc>(r)(&edge, block, stride, modes, ref);
        KemVideoCheckContext::As<KemH264Intra4x4SadsFunc>(t)(&edge, block, stride, modes, got);
        for (int m = 0; m < 9; ++m)
        {
            c.SetCase(std::string(i % 2 == 0 ? "prepared" : "random") + " edge, modes=" + std::to_string(modes) +
                      " mode=" + std::to_string(m));
            if (!c.CompareValues("sad", ref[m], got[m]))
                return;
        }
    }
}

KEM_VIDEO_TABLE_SLOT_CHECK(KemH264EncoderKernelTable, &kEncoderTable, intra4x4Sads, CheckIntra4x4Sads,
                           TIntra4x4Sads);

// ===== a cost surface of our own ==============================================================

// A SAD that reads the candidate's position from the reference pointer and looks its cost up,
// counting the calls: the searches' order and tie rules become visible.
struct Surface
{
    static constexpr int32_t kStride = 64;
    uint8_t plane[kStride * kStride] = {};
    std::map<std::pair<int, int>, uint32_t> costs;
    uint32_t otherwise = 1000;
    int calls = 0;
    const uint8_t* Origin() const { return plane + 32 * kStride + 32; }
};
Surface* g_surface = nullptr;

uint32_t SurfaceSad(const uint8_t*, int32_t, const uint8_t* ref, int32_t)
{
    ++g_surface->calls;
    const ptrdiff_t d = ref - g_surface->Origin();
    const int x = int((d + 32 * Surface::kStride + 32) % Surface::kStride) - 32;
    const int y = int((d - x) / Surface::kStride);
    const auto it = g_surface->costs.find({x, y});
    return it == g_surface->costs.end() ? g_surface->otherwise : it->second;
}

struct SurfaceSearch
{
    Surface surface;
    KemH264SearchTable table{};
    KemH264MeState state{};
    SurfaceSearch()
    {
        g_surface = &surface;
        KemH264EncSliceSearchInit(&table, KemH264MeMethodDiamond);
        for (auto& f : table.sad)
            f = SurfaceSad;
        state.table = &table;
        state.source = surface.plane;
        state.sourceStride = 16;
        state.planes[0] = surface.Origin();
        state.refStride = Surface::kStride;
        state.diamondSteps = 8;
    }
    ~SurfaceSearch() { g_surface = nullptr; }
};

std::string Text(KemH264Mv v)
{
    return "(" + std::to_string(v.x) + "," + std::to_string(v.y) + ")";
}

// ===== pictures from ffmpeg ====================================================================

bool RunQuiet(const std::string& command)
{
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

// One grey picture of a lavfi source, w × h, through an optional filter.
std::vector<uint8_t> LavfiPicture(const std::string& source, int32_t w, int32_t h, const std::string& filter)
{
    KemTestTempDir dir("kem-h264-me");
    if (!dir.Ok())
        return {};
    const std::string file = dir.path + "/p.gray";
    const std::string size = std::to_string(w) + "x" + std::to_string(h);
    std::vector<uint8_t> bytes;
    if (RunQuiet("ffmpeg -v error -nostdin -y -f lavfi -i " + source + "=size=" + size +
                 (filter.empty() ? "" : " -vf " + filter) + " -frames:v 1 -pix_fmt gray -f rawvideo " + file))
    {
        std::ifstream in(file, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    std::remove(file.c_str());
    if (bytes.size() != size_t(w) * size_t(h))
        bytes.clear();
    return bytes;
}

// A reference picture with its half-sample planes over the inner area (8 samples in from each
// side), and searches of 16 × 16 blocks of a current picture made from it.
struct RealReference
{
    static constexpr int32_t kW = 256, kH = 224;
    std::vector<uint8_t> planes[4];
    KemH264SearchTable table{};

    bool Load(const std::string& source, const std::string& filter)
    {
        planes[0] = LavfiPicture(source, kW, kH, filter);
        if (planes[0].empty())
            return false;
        for (int p = 1; p < 4; ++p)
            planes[p].assign(planes[0].size(), 0);
        std::vector<int16_t> rows(2 * kW);
        const int32_t at = 8 * kW + 8;
        KemH264CodecKernels.halfSamplePlanes(planes[0].data() + at, planes[1].data() + at, planes[2].data() + at,
                                             planes[3].data() + at, kW, kW - 16, kH - 16, rows.data() + 2);
        return true;
    }
    // The state for the block at (bx, by) of `current` (a kW-wide picture).
    KemH264MeState State(const uint8_t* current, int32_t bx, int32_t by)
    {
        KemH264MeState s{};
        s.table = &table;
        s.source = current + by * kW + bx;
        s.sourceStride = kW;
        for (int p = 0; p < 4; ++p)
            s.planes[p] = planes[p].data() + by * kW + bx;
        s.refStride = kW;
        s.diamondSteps = 16;
        s.halfSample = s.quarterSample = 1;
        return s;
    }
    // Whether a descent from `start` can only end at `best`: a search moves only to positions of
    // strictly lower cost than the start's, so it is enough that none of them lies in the band
    // beyond `radius` (as wide as the longest step, so no step jumps over it) and that each of
    // them inside, but for best and the positions `near` it, has a neighbour of strictly lower
    // cost among `steps`. Real blocks along an edge or in fine texture have other minima, where a
    // descent rightly stops.
    template <typename Cost>
    static bool Descendable(Cost cost, KemH264Mv start, KemH264Mv best, int32_t radius, int32_t band,
                            const int8_t (*steps)[2], int32_t stepCount, int32_t near)
    {
        const uint32_t startCost = cost(start.x, start.y);
        for (int32_t dy = -radius - band; dy <= radius + band; ++dy)
            for (int32_t dx = -radius - band; dx <= radius + band; ++dx)
            {
                const int32_t x = start.x + dx, y = start.y + dy;
                const uint32_t c = cost(x, y);
                if (c >= startCost || std::abs(x - best.x) + std::abs(y - best.y) <= near)
                    continue;
                if (std::abs(dx) > radius || std::abs(dy) > radius)
                    return false;
                bool lower = false;
                for (int32_t k = 0; k < stepCount; ++k)
                    lower = lower || cost(x + steps[k][0], y + steps[k][1]) < c;
                if (!lower)
                    return false;
            }
        return true;
    }
    static bool IntegerDescendable(KemH264MeState* s, KemH264Mv best)
    {
        static const int8_t kLargeDiamond[8][2] = {{0, -2}, {-1, -1}, {1, -1}, {-2, 0},
                                                   {2, 0},  {-1, 1},  {1, 1},  {0, 2}};
        auto cost = [s](int32_t x, int32_t y)
        {
            return s->table->sad[0](s->source, s->sourceStride, s->planes[0] + y * s->refStride + x, s->refStride) +
                   KemH264MvCost(1, 4 * x, 4 * y);
        };
        return Descendable(cost, KemH264Mv{0, 0}, best, 8, 2, kLargeDiamond, 8, 1);
    }
    static bool QuarterDescendable(KemH264MeState* s, KemH264Mv start, KemH264Mv best)
    {
        static const int8_t kCross[4][2] = {{-1, 0}, {1, 0}, {0, -1}, {0, 1}};
        auto cost = [s](int32_t x, int32_t y) {
            return KemH264MeSubPelSad(s, 0, KemH264Mv{int16_t(x), int16_t(y)}) + KemH264MvCost(1, x, y);
        };
        return Descendable(cost, start, best, 6, 2, kCross, 4, 0);
    }
    // Whether a block is textured enough that a one-sample shift costs more than the vector
    // cost can make up.
    bool Textured(int32_t bx, int32_t by) const
    {
        const uint8_t* b = planes[0].data() + by * kW + bx;
        return KemVideoKernels.sad16x16(b, kW, b + 1, kW) > 300 && KemVideoKernels.sad16x16(b, kW, b + kW, kW) > 300;
    }
};
} // namespace

TEST(KemH264MotionSearch, VectorCostIsTheSeLengthOfAnyDifference)
{
    const struct
    {
        int32_t v;
        uint32_t bits;
    } cases[] = {{0, 1},     {1, 3},      {-1, 3},     {2, 5},       {-2, 5},         {3, 5},         {-3, 5},
                 {4, 7},     {-4, 7},     {1535, 23},  {-1535, 23},  {1536, 23},  {-1536, 23}, {1023, 21}, {-1023, 21}, {-1024, 23},  {2047, 23},      {2048, 25},     {-2048, 25},
                 {5000, 27}, {-7000, 27}, {32767, 31}, {-32768, 33}, {INT32_MAX, 63}, {INT32_MIN, 65}};
    for (const auto& c : cases)
        EXPECT_EQ(KemH264MvdBits(c.v), c.bits) << c.v;
    EXPECT_EQ(KemH264MvCost(4, 1, -2), 4u * (3 + 5));
}

TEST(KemH264MotionSearch, DiamondAndFullSearchOrderAndTies)
{
    const KemH264Mv zero = {0, 0};
    KemH264Mv best{};
    {
        // No steps: the start and the incoming cost, nothing measured.
        SurfaceSearch s;
        s.state.diamondSteps = 0;
        s.surface.costs[{1, 0}] = 1;
        EXPECT_EQ(KemH264MeDiamondSearch(&s.state, zero, &best, 0, 0, KemH264Mv{3, 4}, 77), 77u);
        EXPECT_EQ(Text(best), "(3,4)");
        EXPECT_EQ(s.surface.calls, 0);
    }
    {
        // The first step finds nothing better: only the small diamond moves; left and right tie,
        // left wins.
        SurfaceSearch s;
        s.surface.costs[{-1, 0}] = 50;
        s.surface.costs[{1, 0}] = 50;
        EXPECT_EQ(KemH264MeDiamondSearch(&s.state, zero, &best, 0, 0, zero, 100), 50u);
        EXPECT_EQ(Text(best), "(-1,0)");
        EXPECT_EQ(s.surface.calls, 8 + 4);
    }
    {
        // A small-diamond position as good as the centre leaves the centre.
        SurfaceSearch s;
        s.surface.costs[{0, 1}] = 100;
        EXPECT_EQ(KemH264MeDiamondSearch(&s.state, zero, &best, 0, 0, zero, 100), 100u);
        EXPECT_EQ(Text(best), "(0,0)");
    }
    {
        // Up and down tie: up (first in the order) wins; the next step tests only the five
        // positions a move up makes new, finds nothing and the small diamond ends it.
        SurfaceSearch s;
        s.surface.costs[{0, -2}] = 40;
        s.surface.costs[{0, 2}] = 40;
        EXPECT_EQ(KemH264MeDiamondSearch(&s.state, zero, &best, 0, 0, zero, 100), 40u);
        EXPECT_EQ(Text(best), "(0,-2)");
        EXPECT_EQ(s.surface.calls, 8 + 5 + 4);
    }
    {
        // A path of moves: right, right, down-right; the vector cost of λ = 1 counts.
        SurfaceSearch s;
        s.surface.otherwise = 500;
        s.surface.costs[{2, 0}] = 300;
        s.surface.costs[{4, 0}] = 200;
        s.surface.costs[{5, 1}] = 100;
        EXPECT_EQ(KemH264MeDiamondSearch(&s.state, zero, &best, 0, 1, zero, 1000), 100u + KemH264MvCost(1, 20, 4));
        EXPECT_EQ(Text(best), "(5,1)");
    }
    {
        // Full search: a one-position window gives the start and its cost when that is below
        // the incoming cost, else the incoming cost; among equal costs the first x, then y.
        SurfaceSearch s;
        s.surface.costs[{2, 3}] = 60;
        EXPECT_EQ(KemH264MeFullSearch(&s.state, zero, &best, 0, 0, KemH264Mv{2, 3}, 100, 0, 0, 0, 0), 60u);
        EXPECT_EQ(Text(best), "(2,3)");
        EXPECT_EQ(KemH264MeFullSearch(&s.state, zero, &best, 0, 0, KemH264Mv{2, 3}, 50, 0, 0, 0, 0), 50u);
        EXPECT_EQ(Text(best), "(2,3)");
        s.surface.costs[{-1, 2}] = 10;
        s.surface.costs[{-1, -2}] = 10;
        s.surface.costs[{1, -3}] = 10;
        s.surface.calls = 0;
        EXPECT_EQ(KemH264MeFullSearch(&s.state, zero, &best, 0, 0, zero, 1000, -3, 3, -3, 3), 10u);
        EXPECT_EQ(Text(best), "(-1,-2)");
        EXPECT_EQ(s.surface.calls, 49);
    }
}

// A search whose cheapest possible vector bits already reach the incoming cost can find nothing
// strictly cheaper: it keeps its start and measures nothing; one cost unit more and it searches.
TEST(KemH264MotionSearch, SearchesEndAtOnceWhenNoVectorCanBeCheaper)
{
    const struct
    {
        KemH264Mv predictor;         // quarter samples
        uint32_t lambda, fewestBits; // the cheapest whole-sample vector's bits: L(nearest 4x − p) per component
        KemH264Mv cheapest;          // a whole-sample vector with those bits
    } cases[] = {{{0, 0}, 10, 1 + 1, {0, 0}},
                 {{2, -5}, 10, 5 + 3, {0, -1}},
                 {{-7, 13}, 3, 3 + 3, {-2, 3}},
                 {{6, 4}, 1, 5 + 1, {2, 1}}};
    for (const auto& c : cases)
        for (const uint32_t extra : {0u, 1u})
        {
            // The search starts beside the cheapest vector, which its first step reaches (up-left).
            SurfaceSearch s;
            s.surface.otherwise = 0;
            const uint32_t bound = c.lambda * c.fewestBits + extra;
            const KemH264Mv start{int16_t(c.cheapest.x + 1), int16_t(c.cheapest.y + 1)};
            KemH264Mv best{};
            const uint32_t cost = KemH264MeDiamondSearch(&s.state, c.predictor, &best, 0, c.lambda, start, bound);
            if (extra == 0)
            {
                EXPECT_EQ(cost, bound);
                EXPECT_EQ(Text(best), Text(start));
                EXPECT_EQ(s.surface.calls, 0) << Text(c.predictor);
            }
            else
            {
                // Measured and taken: its cost is its bits alone on this surface.
                EXPECT_EQ(cost, c.lambda * c.fewestBits) << Text(c.predictor);
                EXPECT_GT(s.surface.calls, 0);
            }
        }
    // Sub-sample refinement: no vector takes fewer bits than the predictor's own, two per λ.
    SurfaceSearch s;
    s.state.halfSample = 1;
    s.state.quarterSample = 1;
    KemH264Mv out{};
    EXPECT_EQ(KemH264MeSubPelPattern(&s.state, KemH264Mv{8, 4}, KemH264Mv{9, 3}, 0, 20, 40, &out), 40u);
    EXPECT_EQ(Text(out), "(8,4)");
    KemH264Mv start{8, 4};
    EXPECT_EQ(KemH264MeQuarterPelDiamond(&s.state, &start, 40, 0, 20), 40u);
    EXPECT_EQ(Text(start), "(8,4)");
    EXPECT_EQ(s.surface.calls, 0);
}

TEST(KemH264MotionSearch, SubSamplePositionsReadTheirPlanePairs)
{
    // Constant planes: full 10, horizontal half 20, vertical half 40, centre 80; the source is 0,
    // so the SAD of a 16 × 16 block is 256 times the predicted value.
    constexpr int32_t kStride = 48;
    std::vector<uint8_t> planes[4];
    const uint8_t values[4] = {10, 20, 40, 80};
    KemH264MeState s{};
    KemH264SearchTable table{};
    KemH264EncSliceSearchInit(&table, KemH264MeMethodFull);
    std::vector<uint8_t> source(16 * 16, 0);
    for (int p = 0; p < 4; ++p)
    {
        planes[p].assign(kStride * kStride, values[p]);
        s.planes[p] = planes[p].data() + 8 * kStride + 8;
    }
    s.table = &table;
    s.source = source.data();
    s.sourceStride = 16;
    s.refStride = kStride;
    const uint32_t expected[4][4] = {
        // y fraction: 0, 1, 2, 3
        {10, 25, 40, 25}, // x fraction 0: full, d (full + V), V, n
        {15, 30, 60, 30}, // 1: a (full + H), e (H + V), i (V + centre), p
        {20, 50, 80, 50}, // 2: H, f (H + centre), centre, q
        {15, 30, 60, 30}, // 3: c, g, k, r
    };
    for (int fx = 0; fx < 4; ++fx)
        for (int fy = 0; fy < 4; ++fy)
            EXPECT_EQ(KemH264MeSubPelSad(&s, KemH264Partition16x16, KemH264Mv{int16_t(4 + fx), int16_t(-4 + fy)}),
                      256u * expected[fx][fy])
                << fx << "," << fy;
    // An 8 × 4 partition measures 32 samples.
    EXPECT_EQ(KemH264MeSubPelSad(&s, KemH264Partition8x4, KemH264Mv{1, 0}), 32u * 15);
    // A candidate costs its SAD and its vector bits; only a lower cost replaces the best.
    uint32_t best = 256 * 15 + KemH264MvCost(2, 1, 0);
    int32_t x = 99, y = 99;
    EXPECT_EQ(KemH264MeCostQuarterPel(&s, &best, 0, 2, KemH264Mv{0, 0}, KemH264Mv{1, 0}, &x, &y), 0u);
    ++best;
    EXPECT_EQ(KemH264MeCostHalfPel(&s, &best, 0, 2, KemH264Mv{0, 0}, KemH264Mv{1, 0}, &x, &y), 1u);
    EXPECT_EQ(best, 256u * 15 + KemH264MvCost(2, 1, 0));
    EXPECT_EQ(x, 1);
    EXPECT_EQ(y, 0);
}

TEST(KemH264MotionSearch, FindsKnownShiftsOfRealPictures)
{
    ASSERT_TRUE(RunQuiet("ffmpeg -version")) << "ffmpeg (scripts/install-deps) is needed";
    // The exhaustive searches (full search, grid refinement) run on the sharp pictures; the
    // descents (diamond search, pattern refinement, quarter-sample diamond) on blurred ones, whose
    // cost falls towards the true vector from a few samples away (fine texture has local minima
    // a descent rightly stops in).
    for (const char* source : {"testsrc2", "mandelbrot"})
        for (const bool blurred : {false, true})
        {
            RealReference ref;
            ASSERT_TRUE(ref.Load(source, blurred ? "gblur=sigma=1.5" : "")) << source;
            const int32_t kW = RealReference::kW;
            struct Shift
            {
                int32_t x, y; // quarter samples
            };
            // Whole-sample shifts for the integer searches, then quarter-sample ones.
            const Shift shifts[] = {{0, 0}, {12, -8}, {-20, 4}, {24, 24}, {-8, -16},
                                    {5, 0}, {-3, 6},  {10, -7}, {1, 1},   {-6, -2}};
            int blocks = 0, descents = 0;
            for (const Shift& v : shifts)
            {
                for (int32_t by = 48; by + 16 <= RealReference::kH - 48; by += 32)
                    for (int32_t bx = 48; bx + 16 <= kW - 48; bx += 40)
                    {
                        if (!ref.Textured(bx + (v.x >> 2), by + (v.y >> 2)))
                            continue;
                        // The current block is the reference predicted at the shift (six-tap planes).
                        std::vector<uint8_t> current(size_t(kW) * RealReference::kH, 0);
                        const uint8_t* at[4];
                        for (int p = 0; p < 4; ++p)
                            at[p] = ref.planes[p].data() + by * kW + bx;
                        KemH264PredictLumaFromHalfSamplePlanes(at, kW, KemH264Mv{int16_t(v.x), int16_t(v.y)},
                                                               current.data() + by * kW + bx, kW, 0);
                        const std::string where = std::string(source) + (blurred ? " blurred" : "") + " block " +
                                                  std::to_string(bx) + "," + std::to_string(by) + " shift " +
                                                  std::to_string(v.x) + "," + std::to_string(v.y);
                        const KemH264Mv zero = {0, 0};
                        const bool whole = (v.x & 3) == 0 && (v.y & 3) == 0;
                        ++blocks;

                        // Whole-sample shifts: the full search over ±8 samples and the diamond search,
                        // both from zero. Quarter-sample shifts: each refinement from the nearest whole
                        // sample.
                        const KemH264Mv nearest = {int16_t((v.x + 2) >> 2), int16_t((v.y + 2) >> 2)};
                        KemH264Mv integer{}, fine{};
                        uint32_t cost = 0;
                        KemH264EncSliceSearchInit(&ref.table, KemH264MeMethodFull);
                        KemH264MeState s = ref.State(current.data(), bx, by);
                        const KemH264Mv startQ = {int16_t(4 * nearest.x), int16_t(4 * nearest.y)};
                        const uint32_t startCost =
                            s.table->sad[0](s.source, kW, s.planes[0] + nearest.y * kW + nearest.x, kW) +
                            KemH264MvCost(1, startQ.x, startQ.y);
                        if (!blurred)
                        {
                            if (whole)
                            {
                                cost = s.table->integerSearch(&s, zero, &integer, 0, 1, zero, UINT32_MAX, -8, 8, -8, 8);
                                EXPECT_EQ(Text(integer), Text(nearest)) << where << " (full)";
                                EXPECT_EQ(cost, KemH264MvCost(1, v.x, v.y)) << where;
                            }
                            s.halfSample = 1;
                            s.quarterSample = 2;
                            cost = s.table->subPelRefine(&s, startQ, zero, 0, 1, startCost, &fine);
                            EXPECT_EQ(Text(fine), Text(KemH264Mv{int16_t(v.x), int16_t(v.y)})) << where << " (grid)";
                            EXPECT_EQ(cost, KemH264MvCost(1, v.x, v.y)) << where << " (grid)";
                            continue;
                        }

                        KemH264EncSliceSearchInit(&ref.table, KemH264MeMethodDiamond);
                        s = ref.State(current.data(), bx, by);
                        if (whole && RealReference::IntegerDescendable(&s, nearest))
                        {
                            ++descents;
                            const uint32_t zeroCost =
                                s.table->sad[0](s.source, kW, s.planes[0], kW) + KemH264MvCost(1, 0, 0);
                            cost = s.table->integerSearch(&s, zero, &integer, 0, 1, zero, zeroCost, 0, 0, 0, 0);
                            EXPECT_EQ(Text(integer), Text(nearest)) << where << " (diamond)";
                        }
                        if (!RealReference::QuarterDescendable(&s, startQ, KemH264Mv{int16_t(v.x), int16_t(v.y)}))
                            continue;
                        ++descents;
                        cost = s.table->subPelRefine(&s, startQ, zero, 0, 1, startCost, &fine);
                        cost = s.table->quarterPelDiamond(&s, &fine, cost, 0, 1);
                        EXPECT_EQ(Text(fine), Text(KemH264Mv{int16_t(v.x), int16_t(v.y)})) << where << " (pattern)";
                        EXPECT_EQ(cost, KemH264MvCost(1, v.x, v.y)) << where << " (pattern)";
                    }
            }
            EXPECT_GT(blocks, 40) << source;
            if (blurred)
            {
                EXPECT_GT(descents, 20) << source;
            }
        }
}

TEST(KemH264EncoderKernelCheck, KernelsMatchPortableAtEveryTierAndTheFormulas)
{
    const KemVideoCheckResult tiers = KemVideoCheckTableTiers(&kEncoderTable);
    EXPECT_EQ(tiers.failures, 0) << tiers.report;
    const KemVideoCheckResult formulas = KemVideoCheckTableTranscriptions(&kEncoderTable, 200);
    EXPECT_EQ(formulas.checksRun, KemH264EncoderKernelSlotCount);
    EXPECT_EQ(formulas.failures, 0) << formulas.report;

    // A lone DC of 64 gives 1 everywhere.
    int16_t dc[16] = {64}, out[16];
    KemH264InvTransform4x4Sse2(dc, 4, out, 4);
    for (int16_t v : out)
        EXPECT_EQ(v, 1);
}

TEST(KemH264EncoderKernelCheck, StartUpRegistersTheCategoriesAndInstallsTheKernels)
{
    ASSERT_TRUE(KemH264EncoderInitialize());
    ASSERT_TRUE(KemH264EncoderInitialize());
    for (const char* name :
         {"KemH264EncoderSts", "KemH264S0RateControl", "KemH264EncoderSettings", "KemH264EncoderAppSharing"})
        EXPECT_GE(KemLogGetCategoryByName(name), 0) << name;
    EXPECT_EQ(KemH264QuarterPelAverage, KemH264EncoderKernels.quarterPelAverage);
    // The tier the start-up chose: the portable forms when they are forced or the tier is capped
    // below SSE2 (KEM_H264_KERNEL_TIER=portable or sse).
    if (KemH264CodecCommonKernelTier() >= KemH264CodecKernelTierSse2 &&
        KemH264CodecKernelTierAvailable(KemH264CodecKernelTierSse2))
    {
        EXPECT_EQ(KemH264EncoderKernels.inverseTransform4x4, KemH264InvTransform4x4Sse2);
    }
    KemH264EncoderUninitialize();
    KemH264EncoderUninitialize();

    // The address table: macroblock (2, 1) of a 3 × 2 picture.
    KemH264EncMacroblock work;
    KemH264EncSelectInverseTransform(&work, true);
    EXPECT_EQ(work.inverseTransform4x4, KemH264EncoderKernels.inverseTransform4x4ColumnsFirst);
    KemH264EncSelectInverseTransform(&work, false);
    EXPECT_EQ(work.inverseTransform4x4, KemH264EncoderKernels.inverseTransform4x4);

    KemH264MbRecord mbs[6];
    KemH264MbAddressTableInit(3, 2, mbs, 100, 60);
    EXPECT_EQ(mbs[5].reconLumaOffset, 32 + 16 * 100);
    EXPECT_EQ(mbs[5].reconChromaOffset, 16 + 8 * 60);
    EXPECT_EQ(KemH264Clip3(0, 51, -3), 0);
    EXPECT_EQ(KemH264Clip3(0, 51, 60), 51);
}
