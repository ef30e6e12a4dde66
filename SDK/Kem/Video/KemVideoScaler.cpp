/*
 * Resizes 4:2:0 pictures plane by plane with separable polyphase filters. A scaler holds one
 * coefficient bank per direction, plus an intermediate plane when both dimensions change; the
 * filter loops themselves are reached through KemVideoKernels. Construction computes the banks
 * from the luma sizes, and the chroma planes reuse them because halving both sizes leaves the
 * ratio unchanged. KemYuv420ScalePolyphase takes direct paths for exact halving and equal sizes,
 * and otherwise builds a scaler, runs it over Y, U and V and destroys it. The image and rectangle
 * entry points validate their input, work out plane addresses and forward to it.
 */
#include "Video/KemVideoScaler.h"

#include <cstddef>
#include <cstring>

#include "Video/KemVideoKernelTable.h"
#include "Video/KemYuv420Image.h"

namespace
{
// Bounds a coefficient bank at 1024 rows, which is 8192 bytes with 8 taps.
constexpr uint32_t kMaxPhases = 1024;

// Uses memcpy, so source and destination rows must not overlap.
void CopyPlane(const uint8_t* src, int32_t srcPitch, uint8_t* dst, int32_t dstPitch, uint32_t width, uint32_t height)
{
    for (uint32_t y = 0; y < height; ++y)
        memcpy(dst + (ptrdiff_t)y * dstPitch, src + (ptrdiff_t)y * srcPitch, width);
}

// Euclid's algorithm: 1920 and 1080 leave 840, 240, 120 and then 0, so the result is 120.
uint32_t GreatestCommonDivisor(uint32_t a, uint32_t b)
{
    while (b != 0)
    {
        const uint32_t r = a % b;
        a = b;
        b = r;
    }
    return a;
}
} // namespace

// Builds one row of 2 · halfTaps signed bytes per phase, each row summing to 64, which fits the
// rounding of 32 and shift of 6 used when scaling. On failure the filter stays zeroed, so
// KemVideoScalerFilterFree can still be called on it.
KemVideoScalerFilter* KemVideoScalerFilterBuild(KemVideoScalerFilter* filter, uint32_t srcSize, uint32_t dstSize,
                                                uint32_t halfTaps, KemAllocator* allocator)
{
    memset(filter, 0, sizeof(*filter));
    // A zero size has no phases (and would divide by zero).
    if (srcSize == 0 || dstSize == 0 || (halfTaps != 2 && halfTaps != 4))
        return nullptr;
    const uint64_t a = srcSize;
    const uint64_t b = dstSize;
    // The dst/src ratio in 16.16 fixed point, capped at 1. When shrinking, source samples lie
    // closer together on the kernel, which widens its reach over the source; when enlarging, the
    // kernel keeps its natural width.
    uint64_t scale = (b << 16) / a;
    if (scale > 65536)
        scale = 65536;
    const uint64_t m = scale << 10; // table distance of one source sample
    // lcm(a, b) / a, taken without the 32-bit product so that large sizes cannot wrap.
    const uint64_t phases = b / GreatestCommonDivisor(srcSize, dstSize);
    // Sizes with little in common need many phases. 1920 to 1080 takes 1080 / 120 = 9, while 1919
    // to 1080 shares no factor, would take 1080 and is refused.
    if (phases > kMaxPhases)
        return nullptr;
    const uint32_t taps = 2 * halfTaps;
    int8_t* rows = (int8_t*)KemAllocatorAllocate(allocator, (uint32_t)phases * taps);
    if (!rows)
        return nullptr;

    // h is the phase's source position in units of 1/b, kept in 1..b so that b − h is the distance
    // up to the centre sample, the ceiling the kernels compute. For 640 to 480, h runs 480, 160,
    // 320, giving distances of 0, 2/3 and 1/3 of a sample.
    uint64_t h = b;
    for (uint32_t r = 0; r < phases; ++r)
    {
        if (r > 0)
        {
            h += a;
            h = (h - 1) % b + 1; // kept within 1..b
        }
        const uint64_t frac = ((b - h) << 16) / b;
        // frac stays below 65536, so t cannot exceed m and the unsigned subtraction below cannot
        // wrap.
        const uint64_t t = (frac * m) >> 16;
        int32_t c[8];
        int32_t sum = 0;
        for (uint32_t j = 0; j < taps; ++j)
        {
            // Tap halfTaps is the centre sample, at distance t. The tap before it lies at m − t on
            // the other side, and each further tap adds another m.
            const uint64_t position = j < halfTaps ? m * (halfTaps - j) - t : t + m * (j - halfTaps);
            c[j] = position > 0xFFFFFFFFull ? 0 : KemVideoScalerKernelLookup((uint32_t)position);
            sum += c[j];
        }
        int8_t* row = rows + (size_t)r * taps;
        if (sum <= 0)
        {
            // Cannot happen for the window's kernel; keeps the division defined: a plain
            // nearest-sample row.
            memset(row, 0, taps);
            row[halfTaps - 1] = 64;
            continue;
        }
        int32_t normalised = 0;
        for (uint32_t j = 0; j < taps; ++j)
        {
            // Scales the weights to a total of 64, rounding each one separately, so the total may
            // come out slightly off.
            c[j] = (c[j] * 64 + (sum >> 1)) / sum;
            normalised += c[j];
        }
        // Puts the rounding error into one tap so that flat areas keep their exact level. Raw
        // weights 1, 1, 1, 0 become 21, 21, 21, 0, a total of 63, and the second tap is raised to
        // 22.
        c[halfTaps - 1] += 64 - normalised;
        for (uint32_t j = 0; j < taps; ++j)
            row[j] = (int8_t)c[j];
    }
    filter->allocator = allocator;
    filter->phases = (uint32_t)phases;
    filter->coefficients = rows;
    return filter;
}

// halfTaps must be the value the filter was built with, because the size handed back to the
// allocator is recomputed from it.
void KemVideoScalerFilterFree(KemVideoScalerFilter* filter, uint32_t halfTaps)
{
    if (filter->coefficients)
        KemAllocatorDeallocate(filter->allocator, filter->coefficients, filter->phases * 2 * halfTaps);
    memset(filter, 0, sizeof(*filter));
}

// The intermediate plane is needed only when both dimensions change, as a single pass writes
// straight to the destination. Its size follows the pass order in KemVideoScalerScalePlane and the
// two must change together: 640 × 480 to 320 × 240 filters rows first and needs 320 · 480 = 153600
// bytes.
bool KemVideoScalerAllocateBuffer(KemVideoScaler* scaler)
{
    scaler->buffer = nullptr;
    scaler->bufferSize = 0;
    if (scaler->srcWidth == scaler->dstWidth || scaler->srcHeight == scaler->dstHeight)
        return true;
    const uint64_t size = scaler->dstHeight < scaler->srcHeight ? (uint64_t)scaler->dstWidth * scaler->srcHeight
                                                                 : (uint64_t)scaler->srcWidth * scaler->dstHeight;
    // Checked in 64 bits, before the size is narrowed for the allocator.
    if (size > scaler->allocator->maxSize)
        return false;
    scaler->buffer = (uint8_t*)KemAllocatorAllocate(scaler->allocator, (uint32_t)size);
    if (!scaler->buffer)
        return false;
    scaler->bufferSize = (uint32_t)size;
    return true;
}

void KemVideoScalerFreeBuffer(KemVideoScaler* scaler)
{
    if (scaler->buffer)
        KemAllocatorDeallocate(scaler->allocator, scaler->buffer, scaler->bufferSize);
    scaler->buffer = nullptr;
    scaler->bufferSize = 0;
}

// Both filters keep a pointer to the aligned allocator embedded in the scaler, so a constructed
// scaler must stay at its address and must not be copied bytewise. On failure everything acquired
// is released and the scaler is zeroed.
KemVideoScaler* KemVideoScalerConstruct(KemVideoScaler* scaler, uint32_t srcWidth, uint32_t srcHeight,
                                        uint32_t dstWidth, uint32_t dstHeight, uint32_t halfTaps,
                                        KemAllocator* allocator)
{
    memset(scaler, 0, sizeof(*scaler));
    if (halfTaps != 2 && halfTaps != 4)
        return nullptr;
    scaler->allocator = allocator;
    scaler->srcWidth = srcWidth;
    scaler->srcHeight = srcHeight;
    scaler->dstWidth = dstWidth;
    scaler->dstHeight = dstHeight;
    scaler->halfTaps = halfTaps;
    if (!KemAlignedAllocatorConstruct(&scaler->alignedAllocator, 16, allocator))
    {
        // The aligned allocator does not exist yet, so the scaler is cleared directly instead of
        // through KemVideoScalerDestruct.
        memset(scaler, 0, sizeof(*scaler));
        return nullptr;
    }
    KemAllocator* banks = &scaler->alignedAllocator.base;
    if (!KemVideoScalerFilterBuild(&scaler->horizontalFilter, srcWidth, dstWidth, halfTaps, banks))
    {
        // The vertical filter and the buffer are still zero from the initial memset, so the
        // destructor skips them.
        KemVideoScalerDestruct(scaler);
        return nullptr;
    }
    if (!KemVideoScalerFilterBuild(&scaler->verticalFilter, srcHeight, dstHeight, halfTaps, banks) ||
        !KemVideoScalerAllocateBuffer(scaler))
    {
        KemVideoScalerDestruct(scaler);
        return nullptr;
    }
    return scaler;
}

// The order matters: the coefficient banks came from the embedded aligned allocator and must go
// back before it is destroyed. The filters also need halfTaps, so the memset comes last.
void KemVideoScalerDestruct(KemVideoScaler* scaler)
{
    KemVideoScalerFilterFree(&scaler->verticalFilter, scaler->halfTaps);
    KemVideoScalerFilterFree(&scaler->horizontalFilter, scaler->halfTaps);
    if (scaler->allocator)
        KemVideoScalerFreeBuffer(scaler);
    KemAlignedAllocatorDestruct(&scaler->alignedAllocator);
    memset(scaler, 0, sizeof(*scaler));
}

// The plane sizes may differ from the constructed ones but must have the same ratios, since the
// banks are used unchecked. For a 1920 × 1080 source, chroma passes 960 × 540 and gets the same
// phases. Returns false only when both dimensions change and the intermediate plane is absent or
// too small.
bool KemVideoScalerScalePlane(KemVideoScaler* scaler, const uint8_t* src, int32_t srcPitch, uint32_t srcWidth,
                              uint32_t srcHeight, uint8_t* dst, int32_t dstPitch, uint32_t dstWidth,
                              uint32_t dstHeight)
{
    const bool eightTap = scaler->halfTaps == 4;
    const KemVideoScaleRowsFunc rows = eightTap ? KemVideoKernels.scaleRows8Tap : KemVideoKernels.scaleRows4Tap;
    const KemVideoScaleColumnsFunc columns =
        eightTap ? KemVideoKernels.scaleColumns8Tap : KemVideoKernels.scaleColumns4Tap;
    const KemVideoScalerFilter& hf = scaler->horizontalFilter;
    const KemVideoScalerFilter& vf = scaler->verticalFilter;
    const int32_t sw = (int32_t)srcWidth, sh = (int32_t)srcHeight, dw = (int32_t)dstWidth, dh = (int32_t)dstHeight;

    if (srcWidth == dstWidth && srcHeight == dstHeight)
    {
        CopyPlane(src, srcPitch, dst, dstPitch, dstWidth, dstHeight);
        return true;
    }
    if (srcWidth == dstWidth)
    {
        columns(src, srcPitch, sw, sh, dst, dstPitch, dh, vf.coefficients, (int32_t)vf.phases, 32, 6);
        return true;
    }
    if (srcHeight == dstHeight)
    {
        rows(src, srcPitch, sw, sh, dst, dstPitch, dw, hf.coefficients, (int32_t)hf.phases, 32, 6);
        return true;
    }
    // Two passes through the intermediate plane, which must hold the pass's output.
    const bool heightShrinks = dstHeight < srcHeight;
    const uint64_t needed = heightShrinks ? (uint64_t)dstWidth * srcHeight : (uint64_t)srcWidth * dstHeight;
    if (!scaler->buffer || needed > scaler->bufferSize)
        return false;
    if (heightShrinks)
    {
        // The row pass covers all source rows, because the column pass draws its taps from them.
        // The intermediate plane is packed, its pitch equal to its width.
        rows(src, srcPitch, sw, sh, scaler->buffer, dw, dw, hf.coefficients, (int32_t)hf.phases, 32, 6);
        columns(scaler->buffer, dw, dw, sh, dst, dstPitch, dh, vf.coefficients, (int32_t)vf.phases, 32, 6);
    }
    else
    {
        columns(src, srcPitch, sw, sh, scaler->buffer, sw, dh, vf.coefficients, (int32_t)vf.phases, 32, 6);
        rows(scaler->buffer, sw, sw, dh, dst, dstPitch, dw, hf.coefficients, (int32_t)hf.phases, 32, 6);
    }
    return true;
}

// All dimensions must be even and nonzero, so that the chroma planes are exactly half of luma. The
// allocator is needed only when neither direct path applies.
bool KemYuv420ScalePolyphase(const uint8_t* srcY, int32_t srcYStride, const uint8_t* srcU, int32_t srcUStride,
                             const uint8_t* srcV, int32_t srcVStride, uint32_t srcWidth, uint32_t srcHeight,
                             uint8_t* dstY, int32_t dstYStride, uint8_t* dstU, int32_t dstUStride, uint8_t* dstV,
                             int32_t dstVStride, uint32_t dstWidth, uint32_t dstHeight, KemAllocator* allocator)
{
    if (srcWidth == 0 || srcHeight == 0 || dstWidth == 0 || dstHeight == 0 || (srcWidth | srcHeight) & 1 ||
        (dstWidth | dstHeight) & 1)
        return false;
    const uint32_t cw = dstWidth / 2, ch = dstHeight / 2;
    // Exact halving goes to a dedicated kernel and needs no coefficients or scratch memory. The
    // two trailing zeros tell it that no rows exist above or below the plane.
    if (srcWidth == 2 * dstWidth && srcHeight == 2 * dstHeight)
    {
        KemVideoKernels.downscale2Filtered(srcY, srcYStride, dstY, dstYStride, (int32_t)dstWidth, (int32_t)dstHeight, 0,
                                           0);
        KemVideoKernels.downscale2Filtered(srcU, srcUStride, dstU, dstUStride, (int32_t)cw, (int32_t)ch, 0, 0);
        KemVideoKernels.downscale2Filtered(srcV, srcVStride, dstV, dstVStride, (int32_t)cw, (int32_t)ch, 0, 0);
        return true;
    }
    if (srcWidth == dstWidth && srcHeight == dstHeight)
    {
        CopyPlane(srcY, srcYStride, dstY, dstYStride, dstWidth, dstHeight);
        CopyPlane(srcU, srcUStride, dstU, dstUStride, cw, ch);
        CopyPlane(srcV, srcVStride, dstV, dstVStride, cw, ch);
        return true;
    }
    // Lives for this one call, so the coefficients are recomputed each time. A halfTaps of 4
    // selects the 8-tap kernels.
    KemVideoScaler scaler;
    if (!KemVideoScalerConstruct(&scaler, srcWidth, srcHeight, dstWidth, dstHeight, 4, allocator))
        return false;
    // Stops at the first plane that fails, and the result is kept so that the scaler is destroyed
    // either way.
    const bool ok =
        KemVideoScalerScalePlane(&scaler, srcY, srcYStride, srcWidth, srcHeight, dstY, dstYStride, dstWidth,
                                 dstHeight) &&
        KemVideoScalerScalePlane(&scaler, srcU, srcUStride, srcWidth / 2, srcHeight / 2, dstU, dstUStride, cw, ch) &&
        KemVideoScalerScalePlane(&scaler, srcV, srcVStride, srcWidth / 2, srcHeight / 2, dstV, dstVStride, cw, ch);
    KemVideoScalerDestruct(&scaler);
    return ok;
}

// The destination's own dimensions set the output size. It must be made writable before its plane
// pointers are read, since that step may replace the storage. A failure in the later scaling
// therefore does not bring back the destination's old pixels.
bool KemYuv420ImageScale(const KemYuv420Image* src, KemYuv420Image* dst, KemAllocator* allocator)
{
    if (!KemYuv420ImageGetY(src) || !KemYuv420ImageGetY(dst))
        return false;
    // Every visible pixel is overwritten, so a shared destination gets storage of its own
    // without a copy; the images sharing its old planes keep their pixels.
    if (!KemYuv420ImageMakeWritable(dst))
        return false;
    return KemYuv420ScalePolyphase(KemYuv420ImageGetY(src), KemYuv420ImageGetYStride(src), KemYuv420ImageGetU(src),
                                   KemYuv420ImageGetUStride(src), KemYuv420ImageGetV(src),
                                   KemYuv420ImageGetVStride(src), KemYuv420ImageGetWidth(src),
                                   KemYuv420ImageGetHeight(src), KemYuv420ImageGetY(dst), KemYuv420ImageGetYStride(dst),
                                   KemYuv420ImageGetU(dst), KemYuv420ImageGetUStride(dst), KemYuv420ImageGetV(dst),
                                   KemYuv420ImageGetVStride(dst), KemYuv420ImageGetWidth(dst),
                                   KemYuv420ImageGetHeight(dst), allocator);
}

// Scales one rectangle into another by offsetting the plane pointers. Chroma offsets are halved: x
// = 6, y = 4 starts at column 3, row 2 of U and V. Plane sizes are not passed in, so the caller
// must keep both rectangles inside their planes. The polyphase filters clamp at the rectangle's
// edges, so pixels around it do not bleed in.
bool KemYuv420ImageScaleRect(const uint8_t* srcY, int32_t srcYStride, const uint8_t* srcU, int32_t srcUStride,
                             const uint8_t* srcV, int32_t srcVStride, int32_t x, int32_t y, int32_t width,
                             int32_t height, uint8_t* dstY, int32_t dstYStride, uint8_t* dstU, int32_t dstUStride,
                             uint8_t* dstV, int32_t dstVStride, int32_t dstX, int32_t dstY0, int32_t dstWidth,
                             int32_t dstHeight, KemAllocator* allocator)
{
    if (x < 0 || y < 0 || width < 0 || height < 0 || dstX < 0 || dstY0 < 0 || dstWidth < 0 || dstHeight < 0)
        return false;
    return KemYuv420ScalePolyphase(
        srcY + x + (ptrdiff_t)y * srcYStride, srcYStride, srcU + x / 2 + (ptrdiff_t)(y / 2) * srcUStride, srcUStride,
        srcV + x / 2 + (ptrdiff_t)(y / 2) * srcVStride, srcVStride, (uint32_t)width, (uint32_t)height,
        dstY + dstX + (ptrdiff_t)dstY0 * dstYStride, dstYStride, dstU + dstX / 2 + (ptrdiff_t)(dstY0 / 2) * dstUStride,
        dstUStride, dstV + dstX / 2 + (ptrdiff_t)(dstY0 / 2) * dstVStride, dstVStride, (uint32_t)dstWidth,
        (uint32_t)dstHeight, allocator);
}
