// The stretch of a picture into the back buffer: separable bicubic filters (B = 0, C = 0.6,
// widened by the ratio when shrinking) with sample centres aligned, so a picture drawn at a
// destination rectangle looks as common video scalers make it. The filters are built for the
// visible part of the destination only: a panned or cropped picture is read at exactly the
// positions its whole would be.
#include <emmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "Render/KemDirectXRendererInternal.h"

namespace
{
const int kBits = 14;

double Cubic(double x)
{
    const double B = 0.0, C = 0.6;
    x = std::fabs(x);
    if (x < 1)
        return ((12 - 9 * B - 6 * C) * x * x * x + (-18 + 12 * B + 6 * C) * x * x + (6 - 2 * B)) / 6;
    if (x < 2)
        return ((-B - 6 * C) * x * x * x + (6 * B + 30 * C) * x * x + (-12 * B - 48 * C) * x + (8 * B + 24 * C)) / 6;
    return 0;
}

void FreeFilter(KemAllocator* allocator, KemDirectXScaleFilter* f)
{
    KemDirectXFree(allocator, f->start);
    KemDirectXFree(allocator, f->coefficients);
    memset(f, 0, sizeof *f);
}

// Outputs first .. first + count - 1 of a srcSize -> dstSize scale: for each, the first source
// sample and taps coefficients summing to 1 << 14; sources outside 0 .. srcSize - 1 are folded
// onto the edge samples.
bool BuildFilter(KemAllocator* allocator, KemDirectXScaleFilter* f, int32_t srcSize, int32_t dstSize, int32_t first,
                 int32_t count)
{
    if (f->start && f->srcSize == srcSize && f->dstSize == dstSize && f->first == first && f->count == count)
        return true;
    FreeFilter(allocator, f);
    // Chroma (dstSize negative: the luma size) keeps the luma's ratio, also for odd sizes.
    double ratio = dstSize > 0 ? (double)srcSize / dstSize : (double)srcSize * 2 / -dstSize;
    double scale = std::max(1.0, ratio);
    int32_t window = (int32_t)std::ceil(2 * scale) * 2;
    // A plane narrower than the window is read whole.
    int32_t taps = std::min(window, srcSize);
    // Up to 8 taps a row is 8 values wide: one vector multiply per output.
    int32_t stride = std::max(taps, 8);
    f->start = (int32_t*)KemDirectXAllocate(allocator, (uint64_t)count * sizeof(int32_t));
    f->coefficients = (int16_t*)KemDirectXAllocate(allocator, (uint64_t)count * stride * sizeof(int16_t));
    if (!f->start || !f->coefficients)
    {
        FreeFilter(allocator, f);
        return false;
    }
    std::vector<double> folded((size_t)taps);
    for (int32_t i = 0; i < count; i++)
    {
        double centre = (first + i + 0.5) * ratio - 0.5;
        int32_t left = (int32_t)std::floor(centre) - window / 2 + 1;
        // Taps past an edge add to the edge sample, so the filter reads inside the plane.
        int32_t start = std::clamp(left, 0, srcSize - taps);
        std::fill(folded.begin(), folded.end(), 0.0);
        double sum = 0;
        for (int32_t k = 0; k < window; k++)
        {
            double w = Cubic((left + k - centre) / scale);
            int32_t s = std::clamp(std::clamp(left + k, 0, srcSize - 1) - start, 0, taps - 1);
            folded[(size_t)s] += w;
            sum += w;
        }
        int16_t* c = f->coefficients + (size_t)i * stride;
        int32_t total = 0, largest = 0;
        for (int32_t k = 0; k < taps; k++)
        {
            c[k] = (int16_t)std::lround(folded[(size_t)k] / sum * (1 << kBits));
            total += c[k];
            if (std::abs(c[k]) > std::abs(c[largest]))
                largest = k;
        }
        c[largest] = (int16_t)(c[largest] + (1 << kBits) - total);
        f->start[i] = start;
    }
    f->taps = taps;
    f->stride = stride;
    f->srcSize = srcSize;
    f->dstSize = dstSize;
    f->first = first;
    f->count = count;
    return true;
}

inline uint8_t Clip(int32_t v)
{
    v = (v + (1 << (kBits - 1))) >> kBits;
    return (uint8_t)(v < 0 ? 0 : v > 255 ? 255 : v);
}

// Rows of the vertical filter's outputs over columns [x0, x1) of the source: 16 columns a
// step, taps taken in pairs (two rows interleaved against two coefficients), the rest of a
// row by the plain sum.
void Vertical(const KemDirectXScaleFilter* f, const uint8_t* src, int32_t srcPitch, int32_t x0, int32_t x1,
              uint8_t* dst, int32_t dstPitch)
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i round = _mm_set1_epi32(1 << (kBits - 1));
    int32_t n = x1 - x0;
    for (int32_t i = 0; i < f->count; i++)
    {
        const int16_t* c = f->coefficients + (size_t)i * f->stride;
        const uint8_t* row = src + (size_t)f->start[i] * srcPitch + x0;
        uint8_t* out = dst + (size_t)i * dstPitch;
        int32_t x = 0;
        for (; x + 16 <= n; x += 16)
        {
            __m128i acc[4] = {round, round, round, round};
            int32_t k = 0;
            for (; k + 2 <= f->taps; k += 2)
            {
                __m128i a = _mm_loadu_si128((const __m128i*)(row + (size_t)k * srcPitch + x));
                __m128i b = _mm_loadu_si128((const __m128i*)(row + (size_t)(k + 1) * srcPitch + x));
                __m128i pair = _mm_set1_epi32((int32_t)(uint16_t)c[k] | (int32_t)((uint32_t)(uint16_t)c[k + 1] << 16));
                __m128i alo = _mm_unpacklo_epi8(a, zero), ahi = _mm_unpackhi_epi8(a, zero);
                __m128i blo = _mm_unpacklo_epi8(b, zero), bhi = _mm_unpackhi_epi8(b, zero);
                acc[0] = _mm_add_epi32(acc[0], _mm_madd_epi16(_mm_unpacklo_epi16(alo, blo), pair));
                acc[1] = _mm_add_epi32(acc[1], _mm_madd_epi16(_mm_unpackhi_epi16(alo, blo), pair));
                acc[2] = _mm_add_epi32(acc[2], _mm_madd_epi16(_mm_unpacklo_epi16(ahi, bhi), pair));
                acc[3] = _mm_add_epi32(acc[3], _mm_madd_epi16(_mm_unpackhi_epi16(ahi, bhi), pair));
            }
            if (k < f->taps)
            {
                __m128i a = _mm_loadu_si128((const __m128i*)(row + (size_t)k * srcPitch + x));
                __m128i pair = _mm_set1_epi32((int32_t)(uint16_t)c[k]);
                __m128i alo = _mm_unpacklo_epi8(a, zero), ahi = _mm_unpackhi_epi8(a, zero);
                acc[0] = _mm_add_epi32(acc[0], _mm_madd_epi16(_mm_unpacklo_epi16(alo, zero), pair));
                acc[1] = _mm_add_epi32(acc[1], _mm_madd_epi16(_mm_unpackhi_epi16(alo, zero), pair));
                acc[2] = _mm_add_epi32(acc[2], _mm_madd_epi16(_mm_unpacklo_epi16(ahi, zero), pair));
                acc[3] = _mm_add_epi32(acc[3], _mm_madd_epi16(_mm_unpackhi_epi16(ahi, zero), pair));
            }
            for (__m128i& v : acc)
                v = _mm_srai_epi32(v, kBits);
            __m128i lo = _mm_packs_epi32(acc[0], acc[1]), hi = _mm_packs_epi32(acc[2], acc[3]);
            _mm_storeu_si128((__m128i*)(out + x), _mm_packus_epi16(lo, hi));
        }
        for (; x < n; x++)
        {
            int32_t sum = 0;
            for (int32_t k = 0; k < f->taps; k++)
                sum += c[k] * row[(size_t)k * srcPitch + x];
            out[x] = Clip(sum);
        }
    }
}

void HorizontalRowAny(const KemDirectXScaleFilter* f, const uint8_t* row, uint8_t* out, int32_t from)
{
    for (int32_t i = from; i < f->count; i++)
    {
        const int16_t* c = f->coefficients + (size_t)i * f->stride;
        const uint8_t* s = row + f->start[i];
        int32_t acc = 0;
        for (int k = 0; k < f->taps; k++)
            acc += c[k] * s[k];
        out[i] = Clip(acc);
    }
}

// Filters of at most 8 taps, four outputs a step: eight samples times eight coefficients each,
// the four partial sums of each output added across. Reads 8 bytes from every start.
void HorizontalRow8(const KemDirectXScaleFilter* f, const uint8_t* row, uint8_t* out)
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i round = _mm_set1_epi32(1 << (kBits - 1));
    int32_t i = 0;
    for (; i + 4 <= f->count; i += 4)
    {
        __m128i s[4];
        for (int k = 0; k < 4; k++)
        {
            __m128i px = _mm_unpacklo_epi8(_mm_loadl_epi64((const __m128i*)(row + f->start[i + k])), zero);
            __m128i c = _mm_loadu_si128((const __m128i*)(f->coefficients + (size_t)(i + k) * 8));
            s[k] = _mm_madd_epi16(px, c);
        }
        __m128i t0 = _mm_add_epi32(_mm_unpacklo_epi32(s[0], s[1]), _mm_unpackhi_epi32(s[0], s[1]));
        __m128i t1 = _mm_add_epi32(_mm_unpacklo_epi32(s[2], s[3]), _mm_unpackhi_epi32(s[2], s[3]));
        __m128i sum = _mm_add_epi32(_mm_unpacklo_epi64(t0, t1), _mm_unpackhi_epi64(t0, t1));
        sum = _mm_srai_epi32(_mm_add_epi32(sum, round), kBits);
        __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(sum, sum), zero);
        int32_t four = _mm_cvtsi128_si32(bytes);
        memcpy(out + i, &four, 4);
    }
    HorizontalRowAny(f, row, out, i);
}

// One plane: the vertical pass first (over the columns the horizontal filter reads), then the
// horizontal one.
bool ScalePlane(KemAllocator* allocator, KemDirectXScaleFilter* h, KemDirectXScaleFilter* v, uint8_t** scratch,
                uint64_t* scratchSize, const uint8_t* src, int32_t srcPitch, uint8_t* dst, int32_t dstPitch)
{
    int32_t x0 = h->start[0], x1 = h->start[h->count - 1] + h->taps;
    for (int32_t i = 0; i < h->count; i++)
        x0 = std::min(x0, h->start[i]);
    // Rows keep 8 bytes spare for the vector loads at their end.
    int32_t rowPitch = x1 - x0 + 8;
    uint64_t need = (uint64_t)rowPitch * v->count;
    if (need > *scratchSize)
    {
        KemDirectXFree(allocator, *scratch);
        *scratch = (uint8_t*)KemDirectXAllocate(allocator, need);
        *scratchSize = *scratch ? need : 0;
        if (!*scratch)
            return false;
    }
    Vertical(v, src, srcPitch, x0, x1, *scratch, rowPitch);
    for (int32_t y = 0; y < v->count; y++)
    {
        const uint8_t* row = *scratch + (size_t)y * rowPitch - x0;
        uint8_t* out = dst + (size_t)y * dstPitch;
        if (h->stride == 8)
            HorizontalRow8(h, row, out);
        else
            HorizontalRowAny(h, row, out, 0);
    }
    return true;
}
} // namespace

void KemDirectXScalerRelease(KemDirectXScaler* scaler, KemAllocator* allocator)
{
    for (KemDirectXScaleFilter& f : scaler->filters)
        FreeFilter(allocator, &f);
    KemDirectXFree(allocator, scaler->scratch);
    memset(scaler, 0, sizeof *scaler);
}

bool KemDirectXScaleYuv420(KemDirectXScaler* scaler, KemAllocator* allocator, const KemYuv420Image* src,
                           int32_t destWidth, int32_t destHeight, int32_t x0, int32_t y0, int32_t width,
                           int32_t height, KemYuv420Image* dst)
{
    int32_t sw = (int32_t)KemYuv420ImageGetWidth(src), sh = (int32_t)KemYuv420ImageGetHeight(src);
    if (sw < 2 || sh < 2 || destWidth <= 0 || destHeight <= 0 || width <= 0 || height <= 0)
        return false;
    // Chroma of output pixels 2j and 2j + 1 of the visible part.
    int32_t cx0 = x0 / 2, cy0 = y0 / 2;
    int32_t cw = (width + 1) / 2, ch = (height + 1) / 2;
    int32_t cdw = (destWidth + 1) / 2, cdh = (destHeight + 1) / 2;
    cx0 = std::min(cx0, cdw - cw);
    cy0 = std::min(cy0, cdh - ch);
    KemDirectXScaleFilter* f = scaler->filters;
    if (!BuildFilter(allocator, &f[0], sw, destWidth, x0, width) ||
        !BuildFilter(allocator, &f[1], sh, destHeight, y0, height) ||
        !BuildFilter(allocator, &f[2], sw / 2, -destWidth, std::max(0, cx0), cw) ||
        !BuildFilter(allocator, &f[3], sh / 2, -destHeight, std::max(0, cy0), ch))
        return false;
    return ScalePlane(allocator, &f[0], &f[1], &scaler->scratch, &scaler->scratchSize, KemYuv420ImageGetY(src),
                      KemYuv420ImageGetYStride(src), KemYuv420ImageGetY(dst), KemYuv420ImageGetYStride(dst)) &&
           ScalePlane(allocator, &f[2], &f[3], &scaler->scratch, &scaler->scratchSize, KemYuv420ImageGetU(src),
                      KemYuv420ImageGetUStride(src), KemYuv420ImageGetU(dst), KemYuv420ImageGetUStride(dst)) &&
           ScalePlane(allocator, &f[2], &f[3], &scaler->scratch, &scaler->scratchSize, KemYuv420ImageGetV(src),
                      KemYuv420ImageGetVStride(src), KemYuv420ImageGetV(dst), KemYuv420ImageGetVStride(dst));
}
