// Portable block kernels: sums of absolute and squared differences, byte and 16-bit block
// copies, residual differences and additions.
#include "Video/KemVideoBlockKernels.h"

#include <cstring>

#include "Video/KemVideoPortableKernels.h"

namespace
{
// The larger sample is always the minuend, so no term is negative. The largest block, 16 × 16,
// sums to at most 256 · 255 = 65,280.
template <int W, int H> uint32_t Sad(const uint8_t* a, int32_t aStride, const uint8_t* b, int32_t bStride)
{
    uint32_t sum = 0;
    for (int y = 0; y < H; ++y, a += aStride, b += bStride)
        for (int x = 0; x < W; ++x)
            sum += uint32_t(a[x] > b[x] ? a[x] - b[x] : b[x] - a[x]);
    return sum;
}

// Even a 16 × 16 block of full differences gives 256 · 65,025 = 16,646,400, far inside 32 bits.
template <int W, int H> uint32_t Ssd(const uint8_t* a, int32_t aStride, const uint8_t* b, int32_t bStride)
{
    uint32_t sum = 0;
    for (int y = 0; y < H; ++y, a += aStride, b += bStride)
        for (int x = 0; x < W; ++x)
        {
            const int32_t d = int32_t(a[x]) - int32_t(b[x]);
            sum += uint32_t(d * d);
        }
    return sum;
}

// The prediction plus residual is not clipped before the difference is taken.
uint32_t SadWithResidual16x16(const uint8_t* cur, int32_t curStride, const uint8_t* pred, int32_t predStride,
                              const int16_t* residual, int32_t residualStride)
{
    uint32_t sum = 0;
    for (int y = 0; y < 16; ++y, cur += curStride, pred += predStride, residual += residualStride)
        for (int x = 0; x < 16; ++x)
        {
            // With pred 250, residual 20 and cur 255 the term is 15; clipping the sum to 255 first
            // would make it 0.
            const int32_t d = int32_t(pred[x]) + residual[x] - int32_t(cur[x]);
            sum += uint32_t(d < 0 ? -d : d);
        }
    return sum;
}

// Strides may exceed W, and bytes between the rows are left alone. Source and destination rows
// must not overlap, as memcpy requires.
template <int W, int H> void Copy(const uint8_t* src, int32_t srcStride, uint8_t* dst, int32_t dstStride)
{
    for (int y = 0; y < H; ++y, src += srcStride, dst += dstStride)
        std::memcpy(dst, src, W);
}

// Strides count 16-bit elements, not bytes; only the memcpy length is in bytes.
template <int W, int H> void CopyCoeff(const int16_t* src, int32_t srcStride, int16_t* dst, int32_t dstStride)
{
    for (int y = 0; y < H; ++y, src += srcStride, dst += dstStride)
        std::memcpy(dst, src, W * sizeof(int16_t));
}

// Results lie in −255 … 255, so the narrowing to 16 bits loses nothing.
template <int W, int H>
void Diff(const uint8_t* a, int32_t aStride, const uint8_t* b, int32_t bStride, int16_t* out,
          int32_t outStride)
{
    for (int y = 0; y < H; ++y, a += aStride, b += bStride, out += outStride)
        for (int x = 0; x < W; ++x)
            out[x] = int16_t(int32_t(a[x]) - int32_t(b[x]));
}

// Here the residual may be any 16-bit value, so the result can leave the 16-bit range; it is kept
// modulo 65,536 through uint16_t.
void DiffMinusResidual4x4(const uint8_t* a, int32_t aStride, const uint8_t* b, int32_t bStride,
                          const int16_t* r, int32_t rStride, int16_t* out, int32_t outStride)
{
    for (int y = 0; y < 4; ++y, a += aStride, b += bStride, r += rStride, out += outStride)
        for (int x = 0; x < 4; ++x)
            out[x] = int16_t(uint16_t(int32_t(a[x]) - int32_t(b[x]) - int32_t(r[x])));
}

template <int W, int H>
void AddClip(const uint8_t* pred, int32_t predStride, const int16_t* residual, int32_t residualStride,
             uint8_t* out, int32_t outStride)
{
    for (int y = 0; y < H; ++y, pred += predStride, residual += residualStride, out += outStride)
        for (int x = 0; x < W; ++x)
        {
            // The sum is formed in 32 bits and then limited: 250 + 20 stores 255 and 5 − 9 stores
            // 0.
            const int32_t v = int32_t(pred[x]) + residual[x];
            out[x] = uint8_t(v < 0 ? 0 : (v > 255 ? 255 : v));
        }
}

// Sums wrap to 16 bits.
template <int W, int H>
void AddCoeff(const int16_t* a, int32_t aStride, const int16_t* b, int32_t bStride, int16_t* out,
              int32_t outStride)
{
    for (int y = 0; y < H; ++y, a += aStride, b += bStride, out += outStride)
        for (int x = 0; x < W; ++x)
            out[x] = int16_t(uint16_t(uint16_t(a[x]) + uint16_t(b[x])));
}
} // namespace

void KemVideoCopyRows(const uint8_t* src, int32_t srcStride, uint8_t* dst, int32_t dstStride,
                      int32_t rowBytes, int32_t rows)
{
    // A negative rowBytes would turn into a huge size_t in the memcpy below. A rows of zero or
    // less needs no test, since the loop then does not run.
    if (rowBytes <= 0)
        return;
    // The offset is multiplied in pointer width, so large pictures do not overflow 32 bits, and a
    // negative stride walks upwards.
    for (int32_t y = 0; y < rows; ++y)
        std::memcpy(dst + intptr_t(y) * dstStride, src + intptr_t(y) * srcStride, size_t(rowBytes));
}

uint32_t KemVideoBlockSumDifference(const uint8_t* a, int32_t aStride, const uint8_t* b, int32_t bStride,
                                    int32_t width, int32_t height)
{
    // Each block is summed separately in 64 bits and only the totals are compared, so opposite
    // differences cancel: samples 10, 20 against 20, 10 give 0, where a sum of absolute
    // differences gives 20.
    int64_t sa = 0;
    int64_t sb = 0;
    for (int32_t y = 0; y < height; ++y)
    {
        const uint8_t* ra = a + intptr_t(y) * aStride;
        const uint8_t* rb = b + intptr_t(y) * bStride;
        for (int32_t x = 0; x < width; ++x)
        {
            sa += ra[x];
            sb += rb[x];
        }
    }
    return uint32_t(sa > sb ? sa - sb : sb - sa);
}

// Sets only the block slots of the table; the other slots keep what they held. Kernels for a
// faster tier must be installed after this call, or it would overwrite them.
void KemVideoLoadPortableBlockKernels(KemVideoKernelTable* t)
{
    t->sad4x4 = Sad<4, 4>;
    t->sad8x4 = Sad<8, 4>;
    t->sad4x8 = Sad<4, 8>;
    t->sad8x8 = Sad<8, 8>;
    t->sad8x16 = Sad<8, 16>;
    t->sad16x8 = Sad<16, 8>;
    t->sad16x16 = Sad<16, 16>;
    t->sadWithResidual16x16 = SadWithResidual16x16;
    t->ssd4x4 = Ssd<4, 4>;
    t->ssd8x8 = Ssd<8, 8>;
    t->ssd16x16 = Ssd<16, 16>;
    t->copy4x4 = Copy<4, 4>;
    t->copy8x4 = Copy<8, 4>;
    t->copy4x8 = Copy<4, 8>;
    t->copy8x8 = Copy<8, 8>;
    t->copy16x8 = Copy<16, 8>;
    t->copy8x16 = Copy<8, 16>;
    t->copy16x16 = Copy<16, 16>;
    t->copyCoeff4x4 = CopyCoeff<4, 4>;
    t->copyCoeff8x8 = CopyCoeff<8, 8>;
    t->copyCoeff16x16 = CopyCoeff<16, 16>;
    t->diff4x4 = Diff<4, 4>;
    t->diff8x8 = Diff<8, 8>;
    t->diffMinusResidual4x4 = DiffMinusResidual4x4;
    t->addClip4x4 = AddClip<4, 4>;
    t->addClip8x8 = AddClip<8, 8>;
    t->addClip16x16 = AddClip<16, 16>;
    t->addCoeff4x4 = AddCoeff<4, 4>;
    t->addCoeff8x8 = AddCoeff<8, 8>;
    t->addCoeff16x16 = AddCoeff<16, 16>;
}
