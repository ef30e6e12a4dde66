// The checks of the 30 slots of KemH264CodecKernels, registered with the kernel checker of the
// video module, and the walks over them: every slot at every tier the processor offers against
// its portable kernel, and every portable kernel against its transcription of the standard's
// process (KemH264KernelTranscriptions.h) on random blocks with extreme coefficients and samples
// 0 and 255. A check body generates the inputs a conforming stream or the encoder can give the
// slot (the bounds a vector form may rely on); the full 16-bit range is run against the
// transcriptions separately where the two differ.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "H264/common/KemH264CodecCommon.h"
#include "H264/common/KemH264CodecKernels.h"
#include "H264/common/KemH264DeblockKernels.h"
#include "H264/x86/KemH264KernelsAvx2.h"
#include "H264/x86/KemH264DeblockKernelsSse2.h"
#include "H264/x86/KemH264KernelsSse2.h"
#include "H264/common/KemH264MbRecord.h"
#include "KemH264KernelTranscriptions.h"
#include "Video/KemVideoKernelTable.h"
#include "Video/testing/KemVideoKernelChecker.h"

namespace
{
typedef KemVideoCheckContext Ctx;

// ===== the table as the checker sees it ======================================================

const char* const kTierNames[] = {"portable", "sse", "sse2", "avx2"};
bool TierAvailable(int tier)
{
    return KemH264CodecKernelTierAvailable(KemH264CodecKernelTier(tier));
}
void LoadTable(void* table, int maxTier)
{
    KemH264CodecKernelTableLoad(static_cast<KemH264CodecKernelTable*>(table), KemH264CodecKernelTier(maxTier));
}
const KemVideoCheckedTable kCodecTable = {"KemH264CodecKernels",
                                          KemH264CodecKernelSlotCount,
                                          KemH264CodecKernelTierCount,
                                          kTierNames,
                                          TierAvailable,
                                          LoadTable};

std::string Describe(const char* fmt, int a = 0, int b = 0, int c = 0, int d = 0, int e = 0)
{
    char text[200];
    std::snprintf(text, sizeof(text), fmt, a, b, c, d, e);
    return text;
}

// ===== inputs ==================================================================================

// Samples: random with many extremes, or all 0, all 255, or only 0 and 255.
void FillSamples(Ctx& c, uint8_t* p, size_t n)
{
    switch (c.random.Range(0, 7))
    {
    case 0:
        std::memset(p, 0, n);
        break;
    case 1:
        std::memset(p, 255, n);
        break;
    case 2:
        for (size_t i = 0; i < n; ++i)
            p[i] = c.random.Coin() ? 255 : 0;
        break;
    default:
        c.random.FillEdgy(p, n, 64);
        break;
    }
}

// Coefficients in [-limit, limit]: the limits themselves often, zeros often, the rest uniform.
void FillCoefficients(Ctx& c, int16_t* p, size_t n, int32_t limit)
{
    const int mode = c.random.Range(0, 4);
    for (size_t i = 0; i < n; ++i)
    {
        const int32_t pick = c.random.Range(0, 9);
        int32_t v;
        if (mode == 0) // every value an extreme
            v = c.random.Coin() ? limit : -limit;
        else if (mode == 1 && pick < 7) // sparse
            v = 0;
        else if (pick == 0)
            v = limit;
        else if (pick == 1)
            v = -limit;
        else if (pick == 2)
            v = c.random.Range(-1, 1);
        else
            v = c.random.Range(-limit, limit);
        p[i] = int16_t(v);
    }
}

constexpr int32_t kFullRange = 32767; // the extremes of a 16-bit value (−32767 … 32767, and −32768 below)

// An input area of bytes: `before` samples readable before the block and `after` after it in
// each direction, at a random misalignment.
struct SampleArea
{
    KemVideoCheckBuffer buffer;
    int32_t stride = 0;
    uint8_t* origin = nullptr;
    void Make(Ctx& c, int32_t w, int32_t h, int32_t before, int32_t after)
    {
        stride = w + before + after + c.random.Range(0, 9);
        const int32_t offset = c.random.Range(0, 15);
        buffer.Reset(size_t(offset + stride * (h + before + after)), c.random.Next());
        FillSamples(c, buffer.data(), buffer.size());
        origin = buffer.data() + offset + before * stride + before;
    }
};

// An output area written by the reference and by the candidate, starting identical.
struct OutArea
{
    KemVideoCheckBuffer ref, got;
    int32_t stride = 0; // in elements
    int32_t offset = 0; // in elements
    int32_t elementSize = 1;
    void Make(Ctx& c, int32_t w, int32_t h, int32_t element = 1)
    {
        elementSize = element;
        stride = w + c.random.Range(0, 6);
        offset = c.random.Range(0, 7);
        const uint64_t seed = c.random.Next();
        ref.Reset(size_t((offset + stride * h) * element), seed);
        got.Reset(size_t((offset + stride * h) * element), seed);
    }
    uint8_t* At(KemVideoCheckBuffer& b) { return b.data() + offset * elementSize; }
    int16_t* At16(KemVideoCheckBuffer& b) { return reinterpret_cast<int16_t*>(b.data()) + offset; }
    bool Compare(Ctx& c, const char* what, int32_t w, int32_t h)
    {
        // The grid of the report counts bytes; a 16-bit row is twice as long.
        return c.CompareBuffers(what, ref, got, w * elementSize, h, stride * elementSize);
    }
};

// A 16-bit input block at a random stride.
struct CoeffArea
{
    KemVideoCheckBuffer buffer;
    int32_t stride = 0;
    int16_t* origin = nullptr;
    void Make(Ctx& c, int32_t w, int32_t h, int32_t limit)
    {
        stride = w + c.random.Range(0, 6);
        const int32_t offset = c.random.Range(0, 7);
        buffer.Reset(size_t(2 * (offset + stride * h)), c.random.Next());
        origin = buffer.data16() + offset;
        for (int32_t y = 0; y < h; ++y)
            FillCoefficients(c, origin + y * stride, size_t(w), limit);
    }
};

// ===== check bodies ================================================================================

void CheckNonZero(KemVideoKernelFn r, KemVideoKernelFn t, Ctx& c)
{
    for (int i = 0; i < c.Iterations(); ++i)
    {
        CoeffArea in;
        in.Make(c, 16, 16, kFullRange);
        // Clear some whole blocks, and leave single values (among them -1, 1 and the extremes)
        // in others.
        for (int b = 0; b < 16; ++b)
        {
            const int mode = c.random.Range(0, 3);
            if (mode == 3)
                continue;
            for (int y = 0; y < 4; ++y)
                std::memset(in.origin + (4 * (b / 4) + y) * in.stride + 4 * (b % 4), 0, 8);
            if (mode == 1)
                in.origin[(4 * (b / 4) + c.random.Range(0, 3)) * in.stride + 4 * (b % 4) + c.random.Range(0, 3)] =
                    int16_t(c.random.Coin() ? -1 : c.random.Range(-32768, 32767) | 1);
        }
        OutArea o;
        o.Make(c, 16, 1);
        c.SetCase(Describe("stride=%d", in.stride));
        Ctx::As<KemH264NonZeroBlocksFunc>(r)(in.origin, in.stride, o.At(o.ref));
        Ctx::As<KemH264NonZeroBlocksFunc>(t)(in.origin, in.stride, o.At(o.got));
        if (!o.Compare(c, "flags", 16, 1))
            return;
    }
}

void CheckHalfSamplePlanes(KemVideoKernelFn r, KemVideoKernelFn t, Ctx& c)
{
    for (int i = 0; i < c.Iterations(); ++i)
    {
        const int32_t w = 8 * c.random.Range(1, 12), h = c.random.Range(1, 9);
        SampleArea src;
        src.Make(c, w, h, 3, 4);
        const int32_t stride = src.stride;
        // Three planes of the source's geometry, each written by both.
        const auto makePlane = [&](OutArea& p)
        {
            const uint64_t seed = c.random.Next();
            p.stride = stride;
            p.offset = 0;
            p.ref.Reset(size_t(stride * h), seed);
            p.got.Reset(size_t(stride * h), seed);
        };
        OutArea ph, pv, pc;
        makePlane(ph);
        makePlane(pv);
        makePlane(pc);
        std::vector<int16_t> rowsRef(size_t(2 * stride + 8)), rowsGot(size_t(2 * stride + 8));
        c.SetCase(Describe("w=%d h=%d stride=%d", w, h, stride));
        Ctx::As<KemH264HalfSamplePlanesFunc>(r)(src.origin, ph.ref.data(), pv.ref.data(), pc.ref.data(), stride, w, h,
                                                rowsRef.data() + 2);
        Ctx::As<KemH264HalfSamplePlanesFunc>(t)(src.origin, ph.got.data(), pv.got.data(), pc.got.data(), stride, w, h,
                                                rowsGot.data() + 2);
        // The centre plane is meaningful from the third to the fourth-last column of a region
        // (a vector form may leave the others to scratch values); the codec never reads them.
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x : {0, 1, w - 3, w - 2, w - 1})
                pc.ref.data()[y * stride + x] = pc.got.data()[y * stride + x] = 0x5A;
        if (!ph.Compare(c, "H", w, h) || !pv.Compare(c, "V", w, h) || !pc.Compare(c, "C", w, h))
            return;
    }
}

KemH264WeightTable RandomWeights(Ctx& c)
{
    KemH264WeightTable w{};
    w.lumaLog2Denominator = uint16_t(c.random.Range(0, 7));
    w.chromaLog2Denominator = uint16_t(c.random.Range(0, 7));
    const auto value = [&]()
    { return int16_t(c.random.Coin() ? (c.random.Coin() ? -128 : 127) : c.random.Range(-128, 127)); };
    for (int k = 0; k < 16; ++k)
    {
        w.lumaWeight[k] = value();
        w.lumaOffset[k] = value();
        for (int p = 0; p < 2; ++p)
        {
            w.chromaWeight[k][p] = value();
            w.chromaOffset[k][p] = value();
        }
    }
    if (c.random.Range(0, 3) == 0) // the default weight of each denominator
    {
        const int refIdxWeight = 1 << w.lumaLog2Denominator;
        for (int k = 0; k < 16; ++k)
            w.lumaWeight[k] = int16_t(refIdxWeight);
    }
    return w;
}

void CheckWeightLuma(KemVideoKernelFn r, KemVideoKernelFn t, Ctx& c)
{
    for (int i = 0; i < c.Iterations(); ++i)
    {
        const KemH264WeightTable w = RandomWeights(c);
        const int32_t refIdx = c.random.Range(0, 15);
        OutArea o;
        o.Make(c, 8, 8);
        FillSamples(c, o.ref.data(), o.ref.size());
        std::memcpy(o.got.data(), o.ref.data(), o.ref.size());
        c.SetCase(Describe("logWD=%d w=%d o=%d ref=%d", w.lumaLog2Denominator, w.lumaWeight[refIdx],
                           w.lumaOffset[refIdx], refIdx));
        Ctx::As<KemH264WeightLumaFunc>(r)(&w, refIdx, o.At(o.ref), o.stride);
        Ctx::As<KemH264WeightLumaFunc>(t)(&w, refIdx, o.At(o.got), o.stride);
        if (!o.Compare(c, "block", 8, 8))
            return;
    }
}

void CheckWeightChroma(KemVideoKernelFn r, KemVideoKernelFn t, Ctx& c)
{
    for (int i = 0; i < c.Iterations(); ++i)
    {
        const KemH264WeightTable w = RandomWeights(c);
        const int32_t refIdx = c.random.Range(0, 15);
        OutArea cb, cr;
        cb.Make(c, 4, 4);
        // The two blocks share one stride.
        cr.stride = cb.stride;
        cr.offset = cb.offset;
        cr.ref.Reset(cb.ref.size(), 1);
        cr.got.Reset(cb.ref.size(), 1);
        for (OutArea* a : {&cb, &cr})
        {
            FillSamples(c, a->ref.data(), a->ref.size());
            std::memcpy(a->got.data(), a->ref.data(), a->ref.size());
        }
        c.SetCase(Describe("logWD=%d wCb=%d wCr=%d ref=%d", w.chromaLog2Denominator, w.chromaWeight[refIdx][0],
                           w.chromaWeight[refIdx][1], refIdx));
        Ctx::As<KemH264WeightChromaFunc>(r)(&w, refIdx, cb.At(cb.ref), cr.At(cr.ref), cb.stride);
        Ctx::As<KemH264WeightChromaFunc>(t)(&w, refIdx, cb.At(cb.got), cr.At(cr.got), cb.stride);
        if (!cb.Compare(c, "Cb", 4, 4) || !cr.Compare(c, "Cr", 4, 4))
            return;
    }
}

void CheckUpscaleMv(KemVideoKernelFn r, KemVideoKernelFn t, Ctx& c)
{
    for (int i = 0; i < c.Iterations(); ++i)
    {
        KemH264Mv in[4];
        FillCoefficients(c, &in[0].x, 8, kFullRange);
        OutArea o;
        o.Make(c, 32, 1, 2);
        o.offset &= ~1; // vectors are 4-byte records
        Ctx::As<KemH264UpscaleMvFunc>(r)(reinterpret_cast<KemH264Mv*>(o.At16(o.ref)), in);
        Ctx::As<KemH264UpscaleMvFunc>(t)(reinterpret_cast<KemH264Mv*>(o.At16(o.got)), in);
        c.SetCase(Describe("in[0]=(%d,%d)", in[0].x, in[0].y));
        if (!o.Compare(c, "vectors", 32, 1))
            return;
    }
}

// Residual up-sampling: the residuals a layer carries stay within ±2047, which keeps the
// vector forms' 16-bit sums exact.
constexpr int32_t kResidualRange = 2047;

template <int N, int32_t Limit> void CheckUpsampleResidual(KemVideoKernelFn r, KemVideoKernelFn t, Ctx& c)
{
    for (int i = 0; i < c.Iterations(); ++i)
    {
        CoeffArea in;
        in.Make(c, N, N, c.random.Coin() ? Limit : 64);
        OutArea o;
        o.Make(c, 2 * N, 2 * N, 2);
        c.SetCase(Describe("srcStride=%d dstStride=%d", in.stride, o.stride));
        Ctx::As<KemH264CoeffBlockFunc>(r)(in.origin, in.stride, o.At16(o.ref), o.stride);
        Ctx::As<KemH264CoeffBlockFunc>(t)(in.origin, in.stride, o.At16(o.got), o.stride);
        if (!o.Compare(c, "residual", 2 * N, 2 * N))
            return;
    }
}

void CheckUpsampleIntra(KemVideoKernelFn r, KemVideoKernelFn t, Ctx& c)
{
    for (int i = 0; i < c.Iterations(); ++i)
    {
        KemVideoCheckBuffer luma(16 * 12, c.random.Next()), u(8 * 6, c.random.Next()), v(8 * 6, c.random.Next());
        FillSamples(c, luma.data(), luma.size());
        FillSamples(c, u.data(), u.size());
        FillSamples(c, v.data(), v.size());
        const uint64_t seed = c.random.Next();
        KemVideoCheckBuffer ref(sizeof(KemH264IntraUpsample), seed), got(sizeof(KemH264IntraUpsample), seed);
        KemH264IntraUpsample* a = reinterpret_cast<KemH264IntraUpsample*>(ref.data());
        KemH264IntraUpsample* b = reinterpret_cast<KemH264IntraUpsample*>(got.data());
        Ctx::As<KemH264UpsampleIntraFunc>(r)(a, luma.data(), u.data(), v.data());
        Ctx::As<KemH264UpsampleIntraFunc>(t)(b, luma.data(), u.data(), v.data());
        // The intermediates are the kernel's scratch.
        std::memset(a->intermediate, 0, sizeof(a->intermediate));
        std::memset(b->intermediate, 0, sizeof(b->intermediate));
        c.SetCase(Describe("case %d", i));
        if (!c.CompareBuffers("prediction (luma rows 0-15, then U and V)", ref, got, 16, 24, 16))
            return;
    }
}

template <int N, int32_t Limit> void CheckCoeffBlock(KemVideoKernelFn r, KemVideoKernelFn t, Ctx& c)
{
    for (int i = 0; i < c.Iterations(); ++i)
    {
        CoeffArea in;
        in.Make(c, N, N, Limit);
        OutArea o;
        o.Make(c, N, N, 2);
        const bool inPlace = c.random.Range(0, 3) == 0;
        c.SetCase(Describe("srcStride=%d dstStride=%d inPlace=%d", in.stride, o.stride, inPlace));
        if (inPlace)
        {
            // Source and destination the same array.
            for (KemVideoCheckBuffer* b : {&o.ref, &o.got})
            {
                int16_t* d = reinterpret_cast<int16_t*>(b->data()) + o.offset;
                for (int y = 0; y < N; ++y)
                    std::memcpy(d + y * o.stride, in.origin + y * in.stride, size_t(2 * N));
            }
            Ctx::As<KemH264CoeffBlockFunc>(r)(o.At16(o.ref), o.stride, o.At16(o.ref), o.stride);
            Ctx::As<KemH264CoeffBlockFunc>(t)(o.At16(o.got), o.stride, o.At16(o.got), o.stride);
        }
        else
        {
            Ctx::As<KemH264CoeffBlockFunc>(r)(in.origin, in.stride, o.At16(o.ref), o.stride);
            Ctx::As<KemH264CoeffBlockFunc>(t)(in.origin, in.stride, o.At16(o.got), o.stride);
        }
        if (!o.Compare(c, "block", N, N))
            return;
    }
}

// QP 0, 5, 6, 51 often, otherwise any.
int32_t RandomQp(Ctx& c)
{
    static const int32_t kEdges[] = {0, 5, 6, 11, 12, 50, 51};
    return c.random.Coin() ? kEdges[c.random.Range(0, 6)] : c.random.Range(0, 51);
}

template <int N> void CheckQuantize(KemVideoKernelFn r, KemVideoKernelFn t, Ctx& c)
{
    for (int i = 0; i < c.Iterations(); ++i)
    {
        CoeffArea in;
        in.Make(c, N, N, c.random.Coin() ? kFullRange : 400);
        OutArea o;
        o.Make(c, N, N, 2);
        const int32_t qP = RandomQp(c), intra = c.random.Range(0, 1);
        uint32_t wordRef = 0xDEAD, wordGot = 0xBEEF;
        c.SetCase(Describe("qP=%d intra=%d", qP, intra));
        Ctx::As<KemH264QuantizeFunc>(r)(in.origin, in.stride, o.At16(o.ref), o.stride, qP, intra, &wordRef);
        Ctx::As<KemH264QuantizeFunc>(t)(in.origin, in.stride, o.At16(o.got), o.stride, qP, intra, &wordGot);
        if (!o.Compare(c, "levels", N, N) || !c.CompareValues("result word", wordRef, wordGot))
            return;
    }
}

void CheckQuantizeLumaDc(KemVideoKernelFn r, KemVideoKernelFn t, Ctx& c)
{
    for (int i = 0; i < c.Iterations(); ++i)
    {
        CoeffArea in;
        in.Make(c, 4, 4, c.random.Coin() ? kFullRange : 4000);
        OutArea o;
        o.Make(c, 4, 4, 2);
        const int32_t qP = RandomQp(c);
        uint32_t wordRef = 1, wordGot = 2;
        c.SetCase(Describe("qP=%d", qP));
        Ctx::As<KemH264QuantizeLumaDcFunc>(r)(in.origin, in.stride, o.At16(o.ref), o.stride, qP, &wordRef);
        Ctx::As<KemH264QuantizeLumaDcFunc>(t)(in.origin, in.stride, o.At16(o.got), o.stride, qP, &wordGot);
        if (!o.Compare(c, "levels", 4, 4) || !c.CompareValues("result word", wordRef, wordGot))
            return;
    }
}

void CheckQuantizeChromaDc(KemVideoKernelFn r, KemVideoKernelFn t, Ctx& c)
{
    for (int i = 0; i < c.Iterations(); ++i)
    {
        int16_t in[4];
        FillCoefficients(c, in, 4, c.random.Coin() ? kFullRange : 2000);
        OutArea o;
        o.Make(c, 4, 1, 2);
        const int32_t qP = RandomQp(c), intra = c.random.Range(0, 1);
        uint32_t wordRef = 1, wordGot = 2;
        c.SetCase(Describe("qP=%d intra=%d in=%d,%d,...", qP, intra, in[0], in[1]));
        Ctx::As<KemH264QuantizeChromaDcFunc>(r)(in, o.At16(o.ref), qP, intra, &wordRef);
        Ctx::As<KemH264QuantizeChromaDcFunc>(t)(in, o.At16(o.got), qP, intra, &wordGot);
        if (!o.Compare(c, "levels", 4, 1) || !c.CompareValues("result word", wordRef, wordGot))
            return;
    }
}

// Levels whose scaled value fits 16 bits (the limit of conforming streams) unless Full.
template <int N, bool Full> void CheckDequantize(KemVideoKernelFn r, KemVideoKernelFn t, Ctx& c)
{
    for (int i = 0; i < c.Iterations(); ++i)
    {
        const int32_t qP = RandomQp(c);
        int32_t limit = kFullRange;
        if (!Full)
        {
            // The largest level whose product with the largest factor of the QP, normAdjust ×
            // 2^(qP / 6), still fits 16 bits (after the rounding and the division by 4 for 8 × 8).
            limit = N == 4 ? 32767 / (25 << (qP / 6)) : (4 * 32767) / (58 << (qP / 6));
        }
        CoeffArea in;
        in.Make(c, N, N, limit);
        OutArea o;
        o.Make(c, N, N, 2);
        c.SetCase(Describe("qP=%d limit=%d", qP, limit));
        Ctx::As<KemH264DequantizeFunc>(r)(in.origin, in.stride, o.At16(o.ref), o.stride, qP);
        Ctx::As<KemH264DequantizeFunc>(t)(in.origin, in.stride, o.At16(o.got), o.stride, qP);
        if (!o.Compare(c, "coefficients", N, N))
            return;
    }
}

// A macroblock record as a decoder or encoder leaves it: one motion for the single-partition
// types, vectors near the threshold of 4 quarter samples.
void RandomRecord(Ctx& c, KemH264MbRecord* mb)
{
    std::memset(mb, 0, sizeof(*mb));
    static const uint16_t kKinds[] = {0, 1, 2, 3, 10, 100, 101, 110};
    static const uint8_t kTypes[] = {0, 1, 2, 3, 4, 9};
    mb->kind = kKinds[c.random.Range(0, 7)];
    mb->mbTypeCode = mb->kind == KemH264MbKindSkip ? 9 : kTypes[c.random.Range(0, 5)];
    const bool oneMotion = mb->mbTypeCode == 0 || mb->mbTypeCode == 9;
    const KemH264Mv shared = {int16_t(c.random.Range(-9, 9)), int16_t(c.random.Range(-9, 9))};
    const uint8_t sharedRef = uint8_t(c.random.Range(0, 2));
    for (int k = 0; k < 16; ++k)
    {
        mb->vectors[k] = oneMotion ? shared
                                   : KemH264Mv{int16_t(shared.x + c.random.Range(-5, 5) * c.random.Range(0, 1)),
                                               int16_t(shared.y + c.random.Range(-5, 5) * c.random.Range(0, 1))};
        mb->deblockNonZero[k] = uint8_t(c.random.Range(0, 5) == 0);
    }
    for (int q = 0; q < 4; ++q)
        mb->refIdx[q] = oneMotion || c.random.Coin() ? sharedRef : uint8_t(c.random.Range(0, 2));
    if (c.random.Range(0, 4) == 0)
        std::memset(mb->deblockNonZero, 0, sizeof(mb->deblockNonZero));
}

void CheckInnerStrengths(KemVideoKernelFn r, KemVideoKernelFn t, Ctx& c)
{
    for (int i = 0; i < c.Iterations() * 4; ++i)
    {
        KemH264MbRecord mb;
        RandomRecord(c, &mb);
        const int32_t direction = c.random.Range(0, 1), mode = c.random.Range(0, 1);
        OutArea o;
        o.Make(c, 12, 1);
        c.SetCase(Describe("kind=%d type=%d direction=%d mode=%d", mb.kind, mb.mbTypeCode, direction, mode));
        Ctx::As<KemH264InnerStrengthsFunc>(r)(&mb, KemH264InnerEdgeBlocks[direction],
                                              KemH264InnerEdgePartitions[direction],
                                              KemH264InnerEdgeSubBlocks[direction], direction, mode, o.At(o.ref));
        Ctx::As<KemH264InnerStrengthsFunc>(t)(&mb, KemH264InnerEdgeBlocks[direction],
                                              KemH264InnerEdgePartitions[direction],
                                              KemH264InnerEdgeSubBlocks[direction], direction, mode, o.At(o.got));
        if (!o.Compare(c, "strengths", 12, 1))
            return;
    }
}

// The standard's threshold tables by indexA (α', tC0 for bS 1, 2, 3) and indexB (β').
const uint8_t kAlpha[52] = {0,  0,  0,  0,  0,  0,  0,   0,   0,   0,   0,   0,   0,   0,   0,   0,  4,  4,
                            5,  6,  7,  8,  9,  10, 12,  13,  15,  17,  20,  22,  25,  28,  32,  36, 40, 45,
                            50, 56, 63, 71, 80, 90, 101, 113, 127, 144, 162, 182, 203, 226, 255, 255};
const uint8_t kBeta[52] = {0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0,  0, 2,  2,
                           2,  3,  3,  3,  3,  4,  4,  4,  6,  6,  7,  7,  8,  8,  9,  9, 10, 10,
                           11, 11, 12, 12, 13, 13, 14, 14, 15, 15, 16, 16, 17, 17, 18, 18};
const uint8_t kTc0[52][3] = {
    {0, 0, 0},  {0, 0, 0},   {0, 0, 0},   {0, 0, 0},   {0, 0, 0},    {0, 0, 0},    {0, 0, 0},   {0, 0, 0},  {0, 0, 0},
    {0, 0, 0},  {0, 0, 0},   {0, 0, 0},   {0, 0, 0},   {0, 0, 0},    {0, 0, 0},    {0, 0, 0},   {0, 0, 0},  {0, 0, 1},
    {0, 0, 1},  {0, 0, 1},   {0, 0, 1},   {0, 1, 1},   {0, 1, 1},    {1, 1, 1},    {1, 1, 1},   {1, 1, 1},  {1, 1, 1},
    {1, 1, 2},  {1, 1, 2},   {1, 1, 2},   {1, 1, 2},   {1, 2, 3},    {1, 2, 3},    {2, 2, 3},   {2, 2, 4},  {2, 3, 4},
    {2, 3, 4},  {3, 3, 5},   {3, 4, 6},   {3, 4, 6},   {4, 5, 7},    {4, 5, 8},    {4, 6, 9},   {5, 7, 10}, {6, 8, 11},
    {6, 8, 13}, {7, 10, 14}, {8, 11, 16}, {9, 12, 18}, {10, 13, 20}, {11, 15, 23}, {13, 17, 25}};

// Edge filters: α, β and tC0 from the standard's tables for an indexA of the macroblock edge and
// one of the inner edges (QP 0 … 51 with the slice's offsets), strengths 0 … 4 per segment, with
// some whole edges and sometimes the whole macroblock at 0. As a driver forms them, bS 4 falls
// only on the macroblock edge and then on all four segments (the vector forms rely on it);
// AnyStrengths puts 0 … 4 anywhere, for the portable kernels against their transcriptions.
// Pair: the chroma slots of both planes, U in the area's first half and V in its second, each
// with its own samples.
template <bool Luma, bool AnyStrengths = false, bool Pair = false>
void CheckFilter(KemVideoKernelFn r, KemVideoKernelFn t, Ctx& c)
{
    const int32_t size = Luma ? 16 : 8;
    for (int i = 0; i < c.Iterations(); ++i)
    {
        OutArea o;
        o.stride = size + 8 + c.random.Range(0, 9);
        o.offset = 4 * o.stride + 4 + c.random.Range(0, 3);
        const uint64_t seed = c.random.Next();
        const size_t plane = size_t(o.offset + o.stride * (size + 4)), bytes = Pair ? 2 * plane : plane;
        o.ref.Reset(bytes, seed);
        // Samples close to each other so that the thresholds pass often, with extremes.
        const int base = c.random.Range(0, 3) == 0 ? (c.random.Coin() ? 0 : 255) : c.random.Range(0, 255);
        const int spread = c.random.Range(0, 3) == 0 ? 255 : c.random.Range(1, 24);
        for (size_t k = 0; k < bytes; ++k)
        {
            const int v = base + c.random.Range(-spread, spread);
            o.ref.data()[k] = uint8_t(v < 0 ? 0 : v > 255 ? 255 : v);
        }
        o.got = o.ref;
        uint8_t alpha[2], beta[2], tc0[16], bS[16];
        int32_t indexA[2];
        for (int k = 0; k < 2; ++k)
        {
            // Mostly the QPs where filtering happens at all.
            indexA[k] = c.random.Range(0, 3) == 0 ? c.random.Range(0, 51) : c.random.Range(16, 51);
            const int32_t indexB = indexA[k] + 2 * c.random.Range(-6, 6);
            alpha[k] = kAlpha[indexA[k]];
            beta[k] = kBeta[indexB < 0 ? 0 : indexB > 51 ? 51 : indexB];
        }
        for (int k = 0; k < 16; ++k)
            bS[k] = uint8_t(c.random.Range(0, AnyStrengths ? 4 : 3));
        if (!AnyStrengths && c.random.Range(0, 3) == 0)
            std::memset(bS, 4, 4);
        if (c.random.Range(0, 3) == 0)
            std::memset(bS + 4 * c.random.Range(0, 3), 0, 4);
        if (c.random.Range(0, 9) == 0)
            std::memset(bS, 0, sizeof(bS));
        // tC0 of each segment from its strength and its edge's indexA; bS 0 and 4 leave it unused.
        const auto tc0Of = [&](int32_t strength, int32_t edge)
        {
            if (strength == 0 || strength == 4)
                return uint8_t(c.random.Range(0, 25));
            return kTc0[indexA[edge != 0]][strength - 1];
        };
        if (Luma)
            for (int k = 0; k < 16; ++k)
                tc0[k] = tc0Of(bS[k], k / 4);
        else
            for (int k = 0; k < 8; ++k)
                tc0[k] = tc0Of(bS[8 * (k / 4) + k % 4], k / 4);
        c.SetCase(Describe("indexA=%d,%d beta=%d,%d bS0=%d", indexA[0], indexA[1], beta[0], beta[1],
                           bS[0] * 1000 + bS[1] * 100 + bS[2] * 10 + bS[3]));
        if (Pair)
        {
            Ctx::As<KemH264ChromaPairFilterFunc>(r)(o.At(o.ref), o.At(o.ref) + plane, o.stride, alpha, beta, tc0, bS);
            Ctx::As<KemH264ChromaPairFilterFunc>(t)(o.At(o.got), o.At(o.got) + plane, o.stride, alpha, beta, tc0, bS);
        }
        else
        {
            Ctx::As<KemH264EdgeFilterFunc>(r)(o.At(o.ref), o.stride, alpha, beta, tc0, bS);
            Ctx::As<KemH264EdgeFilterFunc>(t)(o.At(o.got), o.stride, alpha, beta, tc0, bS);
        }
        if (!c.CompareBuffers("samples", o.ref, o.got, o.stride, int32_t(bytes) / o.stride, o.stride))
            return;
    }
}

// Sizes of the interpolation calls: the partition sizes, with other widths now and then.
void RandomBlockSize(Ctx& c, bool luma, int32_t* w, int32_t* h)
{
    static const int32_t kLuma[7][2] = {{16, 16}, {16, 8}, {8, 16}, {8, 8}, {8, 4}, {4, 8}, {4, 4}};
    static const int32_t kChroma[7][2] = {{8, 8}, {8, 4}, {4, 8}, {4, 4}, {4, 2}, {2, 4}, {2, 2}};
    if (c.random.Range(0, 7) == 0)
    {
        *w = c.random.Range(1, 20);
        *h = c.random.Range(1, 20);
        return;
    }
    const int32_t(*sizes)[2] = luma ? kLuma : kChroma;
    const int k = c.random.Range(0, 6);
    *w = sizes[k][0];
    *h = sizes[k][1];
}

// Wide selects the slot of 16- and 8-wide luma blocks: the partitions' heights (16 and 8, or 16,
// 8 and 4), and any height from 1 to 20.
template <bool Luma, bool Wide = false> void CheckInterpolate(KemVideoKernelFn r, KemVideoKernelFn t, Ctx& c)
{
    for (int i = 0; i < c.Iterations(); ++i)
    {
        int32_t w, h;
        RandomBlockSize(c, Luma, &w, &h);
        if (Wide)
        {
            w = c.random.Coin() ? 16 : 8;
            h = c.random.Range(0, 3) == 0 ? c.random.Range(1, 20) : 16 >> c.random.Range(0, w == 16 ? 1 : 2);
        }
        int32_t xFrac, yFrac;
        do
        {
            xFrac = c.random.Range(0, Luma ? 3 : 7);
            yFrac = c.random.Range(0, Luma ? 3 : 7);
        } while (Luma && xFrac == 0 && yFrac == 0); // integer luma positions are copied by the callers
        SampleArea src;
        src.Make(c, w, h, Luma ? 2 : 0, Luma ? 3 : 1);
        OutArea o;
        o.Make(c, w, h);
        c.SetCase(Describe("w=%d h=%d frac=(%d,%d) stride=%d", w, h, xFrac, yFrac, src.stride));
        Ctx::As<KemH264InterpolateFunc>(r)(src.origin, src.stride, o.At(o.ref), o.stride, xFrac, yFrac, w, h);
        Ctx::As<KemH264InterpolateFunc>(t)(src.origin, src.stride, o.At(o.got), o.stride, xFrac, yFrac, w, h);
        if (!o.Compare(c, "prediction", w, h))
            return;
    }
}

// Makes some of the 4 × 4 blocks of a macroblock area constant (only a DC coefficient after the
// transform): blocksPerRow blocks of 4 values side by side in each band of four rows.
void FlattenBlocks(Ctx& c, int16_t* area, int32_t stride, int32_t blocks)
{
    for (int32_t b = 0; b < blocks; ++b)
    {
        if (c.random.Coin())
            continue;
        // Luma: quadrant-ordered layout of stride 8; chroma: 16 consecutive values per block.
        int16_t* block = stride == 8 ? area + 64 * (b / 4) + 32 * ((b / 2) % 2) + 4 * (b % 2) : area + 16 * b;
        const int16_t value = int16_t(c.random.Range(-255, 255));
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x)
                block[y * stride + x] = value;
    }
}

void CheckTransformQuantizeLuma(KemVideoKernelFn r, KemVideoKernelFn t, Ctx& c)
{
    for (int i = 0; i < c.Iterations(); ++i)
    {
        const int32_t qP = RandomQp(c), intra = c.random.Range(0, 1);
        OutArea o;
        o.stride = 256;
        o.offset = c.random.Range(0, 3);
        o.elementSize = 2;
        o.ref.Reset(size_t(2 * (o.offset + 256)), 1);
        FillCoefficients(c, o.At16(o.ref), 256, 255); // residuals of 8-bit samples
        if (c.random.Coin())
            FlattenBlocks(c, o.At16(o.ref), 8, 16);
        if (c.random.Range(0, 3) == 0) // some quadrants without residual
            std::memset(o.At16(o.ref) + 64 * c.random.Range(0, 3), 0, 128);
        o.got = o.ref;
        uint8_t codedRef = 0xA5, codedGot = 0x5A;
        c.SetCase(Describe("qP=%d intra=%d", qP, intra));
        Ctx::As<KemH264TransformQuantizeLumaFunc>(r)(o.At16(o.ref), qP, intra, &codedRef);
        Ctx::As<KemH264TransformQuantizeLumaFunc>(t)(o.At16(o.got), qP, intra, &codedGot);
        if (!o.Compare(c, "levels", 256, 1) || !c.CompareValues("coded quadrants", codedRef, codedGot))
            return;
    }
}

void CheckTransformQuantizeChroma(KemVideoKernelFn r, KemVideoKernelFn t, Ctx& c)
{
    for (int i = 0; i < c.Iterations(); ++i)
    {
        const int32_t qP = RandomQp(c), intra = c.random.Range(0, 1);
        OutArea o;
        o.stride = 128;
        o.offset = c.random.Range(0, 3);
        o.elementSize = 2;
        o.ref.Reset(size_t(2 * (o.offset + 128)), 1);
        FillCoefficients(c, o.At16(o.ref), 128, c.random.Coin() ? 255 : 6);
        if (c.random.Coin())
            FlattenBlocks(c, o.At16(o.ref), 4, 8);
        o.got = o.ref;
        // Stale flags must not survive.
        const uint8_t stale = uint8_t(c.random.Range(0, 2));
        uint8_t uRef = stale, vRef = stale, uGot = stale, vGot = stale;
        c.SetCase(Describe("qP=%d intra=%d", qP, intra));
        Ctx::As<KemH264TransformQuantizeChromaFunc>(r)(o.At16(o.ref), qP, intra, &uRef, &vRef);
        Ctx::As<KemH264TransformQuantizeChromaFunc>(t)(o.At16(o.got), qP, intra, &uGot, &vGot);
        if (!o.Compare(c, "levels", 128, 1) || !c.CompareValues("U AC flag", uRef, uGot) ||
            !c.CompareValues("V AC flag", vRef, vGot))
            return;
    }
}

void CheckDropSmallChromaDc(KemVideoKernelFn r, KemVideoKernelFn t, Ctx& c)
{
    for (int i = 0; i < c.Iterations() * 4; ++i)
    {
        int16_t ref[8], got[8];
        for (int k = 0; k < 8; ++k)
            ref[k] = int16_t(c.random.Range(0, 3) == 0 ? c.random.Range(-2, 2)
                                                       : c.random.Range(-1, 1) * c.random.Range(0, 1));
        if (c.random.Range(0, 7) == 0)
            ref[c.random.Range(0, 7)] = int16_t(c.random.Coin() ? 32767 : -32768);
        std::memcpy(got, ref, sizeof(ref));
        uint8_t flagRef = uint8_t(c.random.Range(0, 2)), flagGot = flagRef;
        c.SetCase(Describe("U=%d,%d,%d,%d", ref[0], ref[1], ref[2], ref[3]));
        Ctx::As<KemH264DropSmallChromaDcFunc>(r)(ref, &flagRef);
        Ctx::As<KemH264DropSmallChromaDcFunc>(t)(got, &flagGot);
        if (!c.CompareValues("flag", flagRef, flagGot))
            return;
        for (int k = 0; k < 8; ++k)
            if (!c.CompareValues("level", ref[k], got[k]))
                return;
    }
}

// The transcribed chroma edges on the U plane, then the V plane.
template <void (*Plane)(uint8_t*, int32_t, const uint8_t*, const uint8_t*, const uint8_t*, const uint8_t*)>
void TFilterChromaPair(uint8_t* u, uint8_t* v, int32_t stride, const uint8_t* alpha, const uint8_t* beta,
                       const uint8_t* tc0, const uint8_t* bS)
{
    Plane(u, stride, alpha, beta, tc0, bS);
    Plane(v, stride, alpha, beta, tc0, bS);
}
constexpr auto TFilterChromaVPair = TFilterChromaPair<TFilterChromaV>;
constexpr auto TFilterChromaHPair = TFilterChromaPair<TFilterChromaH>;

#define KEM_H264_SLOT_CHECK(field, body, transcription)                                                                \
    KEM_VIDEO_TABLE_SLOT_CHECK(KemH264CodecKernelTable, &kCodecTable, field, body, transcription)

KEM_H264_SLOT_CHECK(nonZeroBlocks4x4, CheckNonZero, TNonZeroBlocks);
KEM_H264_SLOT_CHECK(halfSamplePlanes, CheckHalfSamplePlanes, THalfSamplePlanes);
KEM_H264_SLOT_CHECK(weightLuma8x8, CheckWeightLuma, TWeightLuma);
KEM_H264_SLOT_CHECK(weightChroma4x4, CheckWeightChroma, TWeightChroma);
KEM_H264_SLOT_CHECK(upscaleMotionVectors, CheckUpscaleMv, TUpscaleMv);
KEM_H264_SLOT_CHECK(upsampleResidual8, (CheckUpsampleResidual<4, kResidualRange>), TUpsampleResidual8);
KEM_H264_SLOT_CHECK(upsampleResidual16, (CheckUpsampleResidual<8, kResidualRange>), TUpsampleResidual16);
KEM_H264_SLOT_CHECK(upsampleIntraDyadic, CheckUpsampleIntra, TUpsampleIntra);
KEM_H264_SLOT_CHECK(forwardTransform4x4, (CheckCoeffBlock<4, kFullRange>), TForward4x4);
KEM_H264_SLOT_CHECK(quantize4x4, CheckQuantize<4>, TQuantize4x4);
KEM_H264_SLOT_CHECK(forwardTransform8x8, (CheckCoeffBlock<8, 255>), TForward8x8);
KEM_H264_SLOT_CHECK(quantize8x8, CheckQuantize<8>, TQuantize8x8);
KEM_H264_SLOT_CHECK(quantizeLumaDc4x4, CheckQuantizeLumaDc, TQuantizeLumaDc);
KEM_H264_SLOT_CHECK(quantizeChromaDc2x2, CheckQuantizeChromaDc, TQuantizeChromaDc);
KEM_H264_SLOT_CHECK(dequantize4x4, (CheckDequantize<4, false>), TDequantize4x4);
KEM_H264_SLOT_CHECK(inverseTransform8x8, (CheckCoeffBlock<8, 400>), TInverse8x8);
KEM_H264_SLOT_CHECK(dequantize8x8, (CheckDequantize<8, false>), TDequantize8x8);
KEM_H264_SLOT_CHECK(innerEdgeStrengths, CheckInnerStrengths, TInnerStrengths);
KEM_H264_SLOT_CHECK(filterLumaVerticalEdges, CheckFilter<true>, TFilterLumaV);
KEM_H264_SLOT_CHECK(filterChromaVerticalEdges, CheckFilter<false>, TFilterChromaV);
KEM_H264_SLOT_CHECK(filterLumaHorizontalEdges, CheckFilter<true>, TFilterLumaH);
KEM_H264_SLOT_CHECK(filterChromaHorizontalEdges, CheckFilter<false>, TFilterChromaH);
KEM_H264_SLOT_CHECK(interpolateLuma, CheckInterpolate<true>, TInterpolateLuma);
KEM_H264_SLOT_CHECK(interpolateChroma, CheckInterpolate<false>, TInterpolateChroma);
KEM_H264_SLOT_CHECK(transformQuantizeLuma16x16, CheckTransformQuantizeLuma, TTransformQuantizeLuma);
KEM_H264_SLOT_CHECK(transformQuantizeChroma, CheckTransformQuantizeChroma, TTransformQuantizeChroma);
KEM_H264_SLOT_CHECK(dropSmallChromaDc, CheckDropSmallChromaDc, TDropSmallChromaDc);
KEM_H264_SLOT_CHECK(interpolateLumaWide, (CheckInterpolate<true, true>), TInterpolateLuma);
KEM_H264_SLOT_CHECK(filterChromaVerticalEdgePairs, (CheckFilter<false, false, true>), TFilterChromaVPair);
KEM_H264_SLOT_CHECK(filterChromaHorizontalEdgePairs, (CheckFilter<false, false, true>), TFilterChromaHPair);

const KemVideoSlotCheck* FindCheck(const char* name)
{
    for (const KemVideoSlotCheck& check : KemVideoSlotChecks(&kCodecTable))
        if (std::string(check.name) == name)
            return &check;
    return nullptr;
}

// The named slot's check with another body, over `count` random cases seeded with seed + the
// slot's number: the two forms (the portable kernel where one is null) must agree on every one.
void ExpectFormsAgreeUnder(const char* name, KemVideoSlotCheckBody body, KemVideoKernelFn reference,
                           KemVideoKernelFn candidate, int count, uint32_t seed)
{
    const KemVideoSlotCheck* slot = FindCheck(name);
    ASSERT_NE(slot, nullptr) << name;
    KemVideoSlotCheck check = *slot;
    check.body = body;
    const KemVideoKernelFn portable =
        reinterpret_cast<const KemVideoKernelFn*>(KemH264CodecKernelTablePortable())[check.slot];
    const KemVideoCheckResult result =
        KemVideoCheckPair(check, reference ? reference : portable, candidate ? candidate : portable, count,
                          seed + uint32_t(check.slot));
    EXPECT_EQ(result.failures, 0) << name << ": " << result.report;
}
} // namespace

// ===== the walks ===================================================================================

TEST(KemH264KernelCheck, EverySlotAtEveryOfferedTierMatchesThePortableKernel)
{
    const KemVideoCheckResult result = KemVideoCheckTableTiers(&kCodecTable);
    std::printf("%s", result.report.c_str());
    EXPECT_GT(result.checksRun, 0);
    EXPECT_EQ(result.failures, 0) << result.report;
}

TEST(KemH264KernelCheck, PortableKernelsMatchTheTranscribedProcesses)
{
    const KemVideoCheckResult result = KemVideoCheckTableTranscriptions(&kCodecTable, 200);
    EXPECT_EQ(result.checksRun, KemH264CodecKernelSlotCount);
    EXPECT_EQ(result.failures, 0) << result.report;
}

// Beyond what a conforming stream carries, the portable kernels keep the low 16 bits of the
// standard's exact results; a vector form may saturate there instead.
TEST(KemH264KernelCheck, PortableKernelsKeepTheLow16BitsOfTheExactResultForAnyCoefficients)
{
    struct FullRange
    {
        const char* slot;
        KemVideoSlotCheckBody body;
        KemVideoKernelFn transcription;
    };
    const FullRange cases[] = {
        {"dequantize8x8", CheckDequantize<8, true>, KemVideoToKernelFn(TDequantize8x8)},
        {"dequantize4x4", CheckDequantize<4, true>, KemVideoToKernelFn(TDequantize4x4)},
        {"inverseTransform8x8", CheckCoeffBlock<8, kFullRange>, KemVideoToKernelFn(TInverse8x8)},
        {"forwardTransform8x8", CheckCoeffBlock<8, kFullRange>, KemVideoToKernelFn(TForward8x8)},
        {"upsampleResidual8", CheckUpsampleResidual<4, kFullRange>, KemVideoToKernelFn(TUpsampleResidual8)},
        {"upsampleResidual16", CheckUpsampleResidual<8, kFullRange>, KemVideoToKernelFn(TUpsampleResidual16)},
    };
    for (const FullRange& fr : cases)
        ExpectFormsAgreeUnder(fr.slot, fr.body, fr.transcription, nullptr, 300, 0x1234);
}

// Beyond the conforming range the vector forms go their own way: the 4 × 4 scaling keeps the
// low 16 bits like the portable kernel, the 8 × 8 inverse transform and the residual up-sampling
// work in 32 bits throughout and so still equal it, and the 8 × 8 scaling saturates where the
// portable kernel wraps.
TEST(KemH264KernelCheck, VectorResidualKernelsBeyondTheConformingRange)
{
    if (!KemH264CodecKernelTierAvailable(KemH264CodecKernelTierSse2))
        GTEST_SKIP() << "no SSE2";
    struct FullRange
    {
        const char* slot;
        KemVideoSlotCheckBody body;
        KemVideoKernelFn vector;
    };
    const FullRange cases[] = {
        {"dequantize4x4", CheckDequantize<4, true>, KemVideoToKernelFn(KemH264Dequantize4x4Sse2)},
        {"inverseTransform8x8", CheckCoeffBlock<8, kFullRange>, KemVideoToKernelFn(KemH264InverseTransform8x8Sse2)},
        {"upsampleResidual8", CheckUpsampleResidual<4, kFullRange>, KemVideoToKernelFn(KemH264UpsampleResidual8Sse2)},
        {"upsampleResidual16", CheckUpsampleResidual<8, kFullRange>,
         KemVideoToKernelFn(KemH264UpsampleResidual16Sse2)},
    };
    for (const FullRange& fr : cases)
        ExpectFormsAgreeUnder(fr.slot, fr.body, nullptr, fr.vector, 300, 0x5678);

    // QP 51, position (0, 0): factor 7168, so ±100 leaves the 16-bit range.
    struct Saturation
    {
        int16_t level, portable, vector;
    };
    for (const Saturation& tc : {Saturation{100, -17408, 32767}, Saturation{-100, 17408, -32768},
                                 Saturation{4, 7168, 7168}, Saturation{32767, -1792, 32767}})
    {
        int16_t block[64] = {}, wrapped[64], saturated[64];
        block[0] = tc.level;
        KemH264CodecKernelTablePortable()->dequantize8x8(block, 8, wrapped, 8, 51);
        KemH264Dequantize8x8Sse2(block, 8, saturated, 8, 51);
        EXPECT_EQ(wrapped[0], tc.portable) << tc.level;
        EXPECT_EQ(saturated[0], tc.vector) << tc.level;
        EXPECT_EQ(wrapped[1], 0);
        EXPECT_EQ(saturated[1], 0);
    }
}

// The portable edge filters decide each segment on its own strength, bS 4 anywhere included.
TEST(KemH264KernelCheck, PortableEdgeFiltersFollowEachSegmentsStrength)
{
    struct AnyStrengths
    {
        const char* slot;
        KemVideoSlotCheckBody body;
        KemVideoKernelFn transcription;
    };
    const AnyStrengths cases[] = {
        {"filterLumaVerticalEdges", CheckFilter<true, true>, KemVideoToKernelFn(TFilterLumaV)},
        {"filterLumaHorizontalEdges", CheckFilter<true, true>, KemVideoToKernelFn(TFilterLumaH)},
        {"filterChromaVerticalEdges", CheckFilter<false, true>, KemVideoToKernelFn(TFilterChromaV)},
        {"filterChromaHorizontalEdges", CheckFilter<false, true>, KemVideoToKernelFn(TFilterChromaH)},
    };
    for (const AnyStrengths& as : cases)
        ExpectFormsAgreeUnder(as.slot, as.body, as.transcription, nullptr, 200, 0x9ABC);
}

namespace
{
// The portable filter on the strengths a vector form acts on when it decides per edge: the
// macroblock edge keeps bS 4 only when all four segments have it, every other 4 becomes 3.
template <KemH264EdgeFilterFunc Portable>
void PerEdgeStrengths(uint8_t* s, int32_t stride, const uint8_t* alpha, const uint8_t* beta, const uint8_t* tc0,
                      const uint8_t* bS)
{
    uint8_t perEdge[16];
    std::memcpy(perEdge, bS, sizeof(perEdge));
    const bool strongEdge = bS[0] == 4 && bS[1] == 4 && bS[2] == 4 && bS[3] == 4;
    for (int k = strongEdge ? 4 : 0; k < 16; ++k)
        if (perEdge[k] == 4)
            perEdge[k] = 3;
    Portable(s, stride, alpha, beta, tc0, perEdge);
}
} // namespace

// Strengths no driver forms (bS 4 on an inner edge, or on some segments of the macroblock edge
// only): the vector forms use the strong filter only on a macroblock edge of four 4s and the
// normal filter with the array's tC0 everywhere else.
TEST(KemH264KernelCheck, VectorEdgeFiltersUseTheStrongFilterOnlyOnAMacroblockEdgeOfFourFours)
{
    if (!KemH264CodecKernelTierAvailable(KemH264CodecKernelTierSse2))
        GTEST_SKIP() << "no SSE2";
    // Each vector tier the processor offers: the AVX2 luma edges decide per edge as the SSE2 ones.
    for (const KemH264CodecKernelTier tier : {KemH264CodecKernelTierSse2, KemH264CodecKernelTierAvx2})
    {
        if (!KemH264CodecKernelTierAvailable(tier))
            continue;
        SCOPED_TRACE(Describe("tier %d", int(tier)));
        KemH264CodecKernelTable vector;
        KemH264CodecKernelTableLoad(&vector, tier);
        struct PerEdge
        {
            const char* slot;
            KemVideoSlotCheckBody body;
            KemVideoKernelFn reference, candidate;
        };
        const PerEdge cases[] = {
            {"filterLumaVerticalEdges", CheckFilter<true, true>,
             KemVideoToKernelFn(PerEdgeStrengths<KemH264FilterLumaVerticalEdgesC>),
             KemVideoToKernelFn(vector.filterLumaVerticalEdges)},
            {"filterLumaHorizontalEdges", CheckFilter<true, true>,
             KemVideoToKernelFn(PerEdgeStrengths<KemH264FilterLumaHorizontalEdgesC>),
             KemVideoToKernelFn(vector.filterLumaHorizontalEdges)},
            {"filterChromaVerticalEdges", CheckFilter<false, true>,
             KemVideoToKernelFn(PerEdgeStrengths<KemH264FilterChromaVerticalEdgesC>),
             KemVideoToKernelFn(vector.filterChromaVerticalEdges)},
            {"filterChromaHorizontalEdges", CheckFilter<false, true>,
             KemVideoToKernelFn(PerEdgeStrengths<KemH264FilterChromaHorizontalEdgesC>),
             KemVideoToKernelFn(vector.filterChromaHorizontalEdges)},
        };
        for (const PerEdge& pe : cases)
            ExpectFormsAgreeUnder(pe.slot, pe.body, pe.reference, pe.candidate, 200, 0xDEF0);
    }
}

TEST(KemH264KernelCheck, EverySlotIsFilledAndChecked)
{
    std::vector<bool> checked(KemH264CodecKernelSlotCount, false);
    for (const KemVideoSlotCheck& check : KemVideoSlotChecks(&kCodecTable))
        checked[size_t(check.slot)] = check.transcription != nullptr;
    const KemVideoKernelFn* global = reinterpret_cast<const KemVideoKernelFn*>(&KemH264CodecKernels);
    for (int slot = 0; slot < KemH264CodecKernelSlotCount; ++slot)
    {
        EXPECT_NE(global[slot], nullptr) << "slot " << slot;
        EXPECT_TRUE(checked[size_t(slot)]) << "slot " << slot << " has no check with a transcription";
    }
}

// The checker finds a kernel that differs in one sample of one position class.
namespace
{
void InterpolateLumaOffInJ(const uint8_t* s, int32_t ss, uint8_t* d, int32_t ds, int32_t xf, int32_t yf, int32_t w,
                           int32_t h)
{
    TInterpolateLuma(s, ss, d, ds, xf, yf, w, h);
    if (xf == 2 && yf == 2 && w > 1 && h > 1)
        d[ds + 1] = uint8_t(d[ds + 1] ^ 1);
}
} // namespace

TEST(KemH264KernelCheck, TheCheckerReportsADifferentSample)
{
    const KemVideoSlotCheck* check = FindCheck("interpolateLuma");
    ASSERT_NE(check, nullptr);
    const KemVideoCheckResult r = KemVideoCheckPair(*check, KemVideoToKernelFn(TInterpolateLuma),
                                                    KemVideoToKernelFn(InterpolateLumaOffInJ), 200, 11);
    EXPECT_GT(r.failures, 0);
    EXPECT_NE(r.report.find("frac=(2,2)"), std::string::npos) << r.report;
    EXPECT_NE(r.report.find("prediction differs first at row 1"), std::string::npos) << r.report;
}

// The AVX2 form of the wide slot with one sample of one block width changed at one quarter
// position: in the first row, the second (an 8-wide block's upper half of its first register) or
// the last; in a 16-wide row's lower eight lanes or its upper ones.
namespace
{
struct PlantedFault
{
    int32_t xFrac, yFrac, width;
    int32_t row; // -1: the last
    int32_t column;
};
constexpr PlantedFault kPlantedFaults[] = {
    {2, 2, 16, -1, 15}, {3, 1, 16, 0, 12}, {0, 3, 8, -1, 0}, {1, 2, 8, 1, 7}, {2, 0, 8, 0, 3},
};
template <int Index>
void LumaWideAvx2WithFault(const uint8_t* s, int32_t ss, uint8_t* d, int32_t ds, int32_t xf, int32_t yf, int32_t w,
                           int32_t h)
{
    KemH264InterpolateLumaWideAvx2(s, ss, d, ds, xf, yf, w, h);
    const PlantedFault& f = kPlantedFaults[Index];
    const int32_t row = f.row < 0 ? h - 1 : f.row;
    if (xf == f.xFrac && yf == f.yFrac && w == f.width && row < h)
        d[row * ds + f.column] ^= 1;
}
} // namespace

TEST(KemH264KernelCheck, TheCheckerReportsAFaultPlantedInTheAvx2LumaInterpolation)
{
    if (!KemH264CodecKernelTierAvailable(KemH264CodecKernelTierAvx2))
        GTEST_SKIP() << "no AVX2";
    const KemVideoSlotCheck* check = FindCheck("interpolateLumaWide");
    ASSERT_NE(check, nullptr);
    const KemVideoKernelFn portable =
        reinterpret_cast<const KemVideoKernelFn*>(KemH264CodecKernelTablePortable())[check->slot];
    EXPECT_EQ(0, KemVideoCheckPair(*check, portable, KemVideoToKernelFn(KemH264InterpolateLumaWideAvx2), 300, 5)
                     .failures);
    const KemH264InterpolateFunc faulty[] = {LumaWideAvx2WithFault<0>, LumaWideAvx2WithFault<1>,
                                             LumaWideAvx2WithFault<2>, LumaWideAvx2WithFault<3>,
                                             LumaWideAvx2WithFault<4>};
    static_assert(sizeof faulty / sizeof faulty[0] == sizeof kPlantedFaults / sizeof kPlantedFaults[0], "one each");
    for (size_t k = 0; k < sizeof faulty / sizeof faulty[0]; ++k)
    {
        const PlantedFault& f = kPlantedFaults[k];
        const KemVideoCheckResult r = KemVideoCheckPair(*check, portable, KemVideoToKernelFn(faulty[k]), 300, 5);
        EXPECT_GT(r.failures, 0) << k;
        EXPECT_NE(r.report.find(Describe("frac=(%d,%d)", f.xFrac, f.yFrac)), std::string::npos) << r.report;
    }
}

// The AVX2 edge filters with one sample changed after filtering. The chroma edges of both
// planes: q0 of an edge-0 line of U (the last line, in the register's lower half) or of V (the first, in its upper half).
namespace
{
template <KemH264ChromaPairFilterFunc Form, bool Vertical, bool InV>
void ChromaPairWithFault(uint8_t* u, uint8_t* v, int32_t stride, const uint8_t* alpha, const uint8_t* beta,
                         const uint8_t* tc0, const uint8_t* bS)
{
    Form(u, v, stride, alpha, beta, tc0, bS);
    const int32_t line = InV ? 0 : 7;
    if (bS[line / 2] != 0)
        (InV ? v : u)[Vertical ? line * stride : line] ^= 1;
}

// The AVX2 luma edges likewise: q0 of edge 0 on line 0 (the register's lower half) or line 15
// (its upper half), where that line's segment is filtered.
template <KemH264EdgeFilterFunc Form, bool Vertical, int Line>
void LumaEdgeWithFault(uint8_t* s, int32_t stride, const uint8_t* alpha, const uint8_t* beta, const uint8_t* tc0,
                       const uint8_t* bS)
{
    Form(s, stride, alpha, beta, tc0, bS);
    if (bS[Line / 4] != 0)
        s[Vertical ? Line * stride : Line] ^= 1;
}
} // namespace

TEST(KemH264KernelCheck, TheCheckerReportsAFaultPlantedInTheAvx2EdgeFilters)
{
    if (!KemH264CodecKernelTierAvailable(KemH264CodecKernelTierAvx2))
        GTEST_SKIP() << "no AVX2";
    struct Planted
    {
        const char* slot;
        KemVideoKernelFn faulty;
    };
    const Planted cases[] = {
        {"filterChromaVerticalEdgePairs",
         KemVideoToKernelFn(ChromaPairWithFault<KemH264FilterChromaVerticalEdgePairsAvx2, true, false>)},
        {"filterChromaVerticalEdgePairs",
         KemVideoToKernelFn(ChromaPairWithFault<KemH264FilterChromaVerticalEdgePairsAvx2, true, true>)},
        {"filterChromaHorizontalEdgePairs",
         KemVideoToKernelFn(ChromaPairWithFault<KemH264FilterChromaHorizontalEdgePairsAvx2, false, false>)},
        {"filterChromaHorizontalEdgePairs",
         KemVideoToKernelFn(ChromaPairWithFault<KemH264FilterChromaHorizontalEdgePairsAvx2, false, true>)},
        {"filterLumaVerticalEdges", KemVideoToKernelFn(LumaEdgeWithFault<KemH264FilterLumaVerticalEdgesAvx2, true, 0>)},
        {"filterLumaVerticalEdges", KemVideoToKernelFn(LumaEdgeWithFault<KemH264FilterLumaVerticalEdgesAvx2, true, 15>)},
        {"filterLumaHorizontalEdges",
         KemVideoToKernelFn(LumaEdgeWithFault<KemH264FilterLumaHorizontalEdgesAvx2, false, 0>)},
        {"filterLumaHorizontalEdges",
         KemVideoToKernelFn(LumaEdgeWithFault<KemH264FilterLumaHorizontalEdgesAvx2, false, 15>)},
    };
    for (const Planted& pc : cases)
    {
        const KemVideoSlotCheck* check = FindCheck(pc.slot);
        ASSERT_NE(check, nullptr) << pc.slot;
        const KemVideoKernelFn portable =
            reinterpret_cast<const KemVideoKernelFn*>(KemH264CodecKernelTablePortable())[check->slot];
        EXPECT_GT(KemVideoCheckPair(*check, portable, pc.faulty, 200, 9).failures, 0) << pc.slot;
    }
}

// The start-up installs the tiers the processor offers, never goes back to portable kernels,
// and the switch keeps every slot portable.
TEST(KemH264KernelCheck, StartUpInstallsTheOfferedTiersAndTheSwitchForcesThePortableKernels)
{
    KemH264CodecKernelTable expected;
    KemH264CodecKernelTableLoad(&expected, KemH264CodecCommonKernelTier());
    const bool forced = KemH264CodecCommonPortableKernelsForced();
    KemH264CodecKernelTableForceTier(KemH264CodecKernelTierPortable);
    EXPECT_EQ(0, std::memcmp(&KemH264CodecKernels, KemH264CodecKernelTablePortable(), sizeof(expected)));
    KemH264CodecCommonInitializeKernels();
    KemH264CodecCommonInitializeKernels(); // twice: the same values
    EXPECT_EQ(
        0, std::memcmp(&KemH264CodecKernels, forced ? KemH264CodecKernelTablePortable() : &expected, sizeof(expected)));

    const char* saved = std::getenv("KEM_H264_PORTABLE_KERNELS");
    const std::string savedValue = saved ? saved : "";
    setenv("KEM_H264_PORTABLE_KERNELS", "1", 1);
    EXPECT_TRUE(KemH264CodecCommonPortableKernelsForced());
    KemH264CodecKernelTableForceTier(KemH264CodecKernelTierPortable);
    KemH264CodecCommonInitializeKernels();
    EXPECT_EQ(0, std::memcmp(&KemH264CodecKernels, KemH264CodecKernelTablePortable(), sizeof(expected)));
    setenv("KEM_H264_PORTABLE_KERNELS", "0", 1);
    EXPECT_FALSE(KemH264CodecCommonPortableKernelsForced());
    if (saved)
        setenv("KEM_H264_PORTABLE_KERNELS", savedValue.c_str(), 1);
    else
        unsetenv("KEM_H264_PORTABLE_KERNELS");
    KemH264CodecKernelTableForceTier(KemH264CodecCommonKernelTier());

    // Tiers above the processor's are not offered; the portable tier always is.
    EXPECT_TRUE(KemH264CodecKernelTierAvailable(KemH264CodecKernelTierPortable));
    EXPECT_FALSE(KemH264CodecKernelTierAvailable(KemH264CodecKernelTierCount));
}

// The tier cap: each name caps the start-up's tier, an unknown name caps nothing, and the
// portable switch wins over any cap.
TEST(KemH264KernelCheck, TheTierCapNamesTheHighestTierInstalled)
{
    const auto saved = [](const char* name)
    {
        const char* v = std::getenv(name);
        return std::pair<bool, std::string>(v != nullptr, v ? v : "");
    };
    const auto restore = [](const char* name, const std::pair<bool, std::string>& v)
    {
        if (v.first)
            setenv(name, v.second.c_str(), 1);
        else
            unsetenv(name);
    };
    const auto cap = saved("KEM_H264_KERNEL_TIER"), portable = saved("KEM_H264_PORTABLE_KERNELS");
    unsetenv("KEM_H264_PORTABLE_KERNELS");
    struct Case
    {
        const char* value;
        KemH264CodecKernelTier tier;
    };
    for (const Case k : {Case{"portable", KemH264CodecKernelTierPortable}, Case{"sse", KemH264CodecKernelTierSse},
                         Case{"sse2", KemH264CodecKernelTierSse2}, Case{"avx2", KemH264CodecKernelTierAvx2},
                         Case{"avx512", KemH264CodecKernelTierHighest}, Case{"", KemH264CodecKernelTierHighest}})
    {
        setenv("KEM_H264_KERNEL_TIER", k.value, 1);
        EXPECT_EQ(k.tier, KemH264CodecCommonKernelTier()) << k.value;
    }
    setenv("KEM_H264_KERNEL_TIER", "sse2", 1);
    setenv("KEM_H264_PORTABLE_KERNELS", "1", 1);
    EXPECT_EQ(KemH264CodecKernelTierPortable, KemH264CodecCommonKernelTier());

    // A cap below AVX2 takes the AVX2 tier from the video kernels the encoder calls as well
    // (the "sse2" cap leaves them at SSSE3); no cap leaves them at the processor's best.
    unsetenv("KEM_H264_PORTABLE_KERNELS");
    KemVideoKernelTable video;
    KemVideoKernelTableLoad(&video, KemVideoKernelTierSsse3);
    KemH264CodecCommonInitializeKernels();
    EXPECT_EQ(0, std::memcmp(&KemVideoKernels, &video, sizeof video));
    unsetenv("KEM_H264_KERNEL_TIER");
    KemVideoKernelTableForceTier(KemVideoKernelTierAvx2);
    KemH264CodecCommonInitializeKernels();
    KemVideoKernelTableLoad(&video, KemVideoKernelTierAvx2);
    EXPECT_EQ(0, std::memcmp(&KemVideoKernels, &video, sizeof video));

    restore("KEM_H264_KERNEL_TIER", cap);
    restore("KEM_H264_PORTABLE_KERNELS", portable);
    KemH264CodecKernelTableForceTier(KemH264CodecKernelTierPortable);
    KemH264CodecCommonInitializeKernels();
}

// Selection on forced answers of the feature tests: each tier writes its own slots only (SSE
// slots 3 and 8, SSE2 the other 28, every one of them, AVX2 slots 1, 18, 20, 23, 24, 25 and 27 to
// 29 over SSE2's),
// whatever the other tiers' answers, and a second selection on the same answers changes nothing.
TEST(KemH264KernelCheck, SelectionInstallsEachTiersOwnSlotsOnly)
{
    constexpr size_t kWeightChroma = offsetof(KemH264CodecKernelTable, weightChroma4x4) / sizeof(void (*)());
    constexpr size_t kForward4x4 = offsetof(KemH264CodecKernelTable, forwardTransform4x4) / sizeof(void (*)());
    constexpr size_t kHalfSample = offsetof(KemH264CodecKernelTable, halfSamplePlanes) / sizeof(void (*)());
    constexpr size_t kLuma16x16 = offsetof(KemH264CodecKernelTable, transformQuantizeLuma16x16) / sizeof(void (*)());
    constexpr size_t kChroma = offsetof(KemH264CodecKernelTable, transformQuantizeChroma) / sizeof(void (*)());
    constexpr size_t kChromaMc = offsetof(KemH264CodecKernelTable, interpolateChroma) / sizeof(void (*)());
    constexpr size_t kLumaMcWide = offsetof(KemH264CodecKernelTable, interpolateLumaWide) / sizeof(void (*)());
    constexpr size_t kLumaEdgesV = offsetof(KemH264CodecKernelTable, filterLumaVerticalEdges) / sizeof(void (*)());
    constexpr size_t kLumaEdgesH = offsetof(KemH264CodecKernelTable, filterLumaHorizontalEdges) / sizeof(void (*)());
    constexpr size_t kChromaEdgesV = offsetof(KemH264CodecKernelTable, filterChromaVerticalEdgePairs) / sizeof(void (*)());
    constexpr size_t kChromaEdgesH =
        offsetof(KemH264CodecKernelTable, filterChromaHorizontalEdgePairs) / sizeof(void (*)());
    const auto slots = [](const KemH264CodecKernelTable& t)
    {
        std::vector<void (*)()> v(KemH264CodecKernelSlotCount);
        std::memcpy(v.data(), &t, sizeof(t));
        return v;
    };
    const std::vector<void (*)()> portable = slots(*KemH264CodecKernelTablePortable());
    KemH264CodecKernelTable sse2Only = *KemH264CodecKernelTablePortable();
    KemH264CodecKernelTableSelect(&sse2Only, false, true, false);
    const std::vector<void (*)()> sse2 = slots(sse2Only);
    for (int bits = 0; bits < 8; ++bits)
    {
        const bool hasSse = bits & 1, hasSse2 = bits & 2, hasAvx2 = bits & 4;
        SCOPED_TRACE(Describe("sse=%d sse2=%d avx2=%d", hasSse, hasSse2, hasAvx2));
        KemH264CodecKernelTable table = *KemH264CodecKernelTablePortable();
        KemH264CodecKernelTableSelect(&table, hasSse, hasSse2, hasAvx2);
        const std::vector<void (*)()> once = slots(table);
        KemH264CodecKernelTableSelect(&table, hasSse, hasSse2, hasAvx2);
        EXPECT_EQ(once, slots(table));
        for (size_t s = 0; s < portable.size(); ++s)
        {
            if (s == kWeightChroma || s == kForward4x4)
            {
                EXPECT_EQ(!hasSse, once[s] == portable[s]) << "slot " << s;
            }
            else if (s == kHalfSample || s == kLuma16x16 || s == kChroma || s == kChromaMc || s == kLumaMcWide ||
                     s == kLumaEdgesV || s == kLumaEdgesH || s == kChromaEdgesV || s == kChromaEdgesH)
            {
                EXPECT_EQ(!hasSse2 && !hasAvx2, once[s] == portable[s]) << "slot " << s;
                EXPECT_EQ(hasSse2 && !hasAvx2, once[s] == sse2[s]) << "slot " << s;
            }
            else
            {
                // Every one of the 28 slots has an SSE2 form.
                EXPECT_EQ(!hasSse2, once[s] == portable[s]) << "slot " << s;
            }
        }
    }
    // A table already holding vector kernels keeps them: no tier puts a portable kernel back.
    KemH264CodecKernelTable table = *KemH264CodecKernelTablePortable();
    KemH264CodecKernelTableSelect(&table, true, true, true);
    const std::vector<void (*)()> full = slots(table);
    KemH264CodecKernelTableSelect(&table, false, false, false);
    KemH264CodecKernelTableSelect(&table, false, false, true);
    EXPECT_EQ(full, slots(table));
}
