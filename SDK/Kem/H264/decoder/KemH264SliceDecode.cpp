// kem: own-translation-unit (its file-local names meet those of another file of the module)
#include "H264/decoder/KemH264SliceDecode.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <type_traits>

#include "H264/common/KemH264CodecKernels.h"
#include "H264/common/KemH264Dpb.h"
#include "H264/common/KemH264InterPrediction.h"
#include "H264/common/KemH264IntraPrediction.h"
#include "H264/common/KemH264MbRecord.h"
#include "H264/common/KemH264Reconstruction.h"
#include "H264/common/KemH264SliceContext.h"
#include "H264/common/KemH264Status.h"
#include "H264/common/KemH264SvcResample.h"
#include "H264/common/KemH264SvcResidualPred.h"
#include "H264/common/KemH264TransformKernels.h"
#include "H264/decoder/KemH264Decoder.h"
#include "H264/decoder/KemH264DecoderKernels.h"
#include "H264/decoder/KemH264MbParse.h"
#include "H264/decoder/KemH264SLyrDataBuffers.h"
#include "H264/decoder/KemH264SlicePreparation.h"
#include "H264/decoder/KemH264SliceReferences.h"
#include "Os/KemLog.h"
#include "Video/KemVideoKernelTable.h"

namespace
{
#define SLICE_LOG(...) KEM_LOG_DEBUG(KemH264DecoderGetLogCategory(), __VA_ARGS__)

uint32_t Fail(uint32_t status)
{
    SLICE_LOG("%s", KemH264StatusToString(status));
    return status;
}

inline uint8_t Clip255(int32_t v)
{
    return (uint8_t)(v < 0 ? 0 : v > 255 ? 255 : v);
}

// prediction + residual into the picture, a w × h block; the square sizes of the transforms go
// to the block kernels.
void AddResidual(uint8_t* out, int32_t outStride, const uint8_t* prediction, int32_t predictionStride,
                 const int16_t* residual, int32_t residualStride, int32_t w, int32_t h)
{
    const KemVideoKernelTable& k = KemVideoKernels;
    const KemVideoAddClipFunc add = w != h    ? nullptr
                                    : w == 16 ? k.addClip16x16
                                    : w == 8  ? k.addClip8x8
                                    : w == 4  ? k.addClip4x4
                                              : nullptr;
    if (add)
        return add(prediction, predictionStride, residual, residualStride, out, outStride);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            out[y * outStride + x] = Clip255(prediction[y * predictionStride + x] + residual[y * residualStride + x]);
}

// A chroma plane's four DC values: scaled, then the 2 x 2 inverse transform.
void ChromaDc(const int16_t* levels, int32_t qpc, int16_t dc[4])
{
    int16_t scaled[4];
    KemH264ScaleChromaDc(levels, scaled, qpc);
    KemH264InverseChromaDcTransform(scaled, dc);
}

bool AnyNonZero(const int16_t* block, int32_t stride, int32_t w, int32_t h)
{
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            if (block[y * stride + x])
                return true;
    return false;
}

// The residual of one macroblock from its coefficient levels (flat scaling), raster order:
// luma stride 16, each chroma plane stride 8.
struct MbResidual
{
    int16_t luma[256];
    int16_t chroma[2][64];
};

void LumaResidual(const KemH264MbParseContext* parsed, const KemH264MbRecord* rec, KemH264SliceContext* context,
                  MbResidual* out)
{
    const int32_t qp = rec->qp;
    const int16_t* levels = parsed->luma;
    const int32_t stride = (int32_t)parsed->lumaStride;
    if (rec->transform8x8)
    {
        for (uint32_t q = 0; q < 4; ++q)
        {
            const int32_t x = 8 * (q % 2), y = 8 * (q / 2);
            int16_t* dst = out->luma + y * 16 + x;
            if (!AnyNonZero(levels + y * stride + x, stride, 8, 8))
            {
                for (int32_t r = 0; r < 8; ++r)
                    memset(dst + r * 16, 0, 8 * sizeof(int16_t));
                continue;
            }
            int16_t scaled[64];
            KemH264CodecKernels.dequantize8x8(levels + y * stride + x, stride, scaled, 8, qp);
            KemH264CodecKernels.inverseTransform8x8(scaled, 8, dst, 16);
        }
        return;
    }
    const bool i16 = rec->kind == KemH264MbKindIntra16x16;
    int16_t dc[16] = {};
    if (i16)
    {
        KemH264InverseLumaDcTransform(parsed->lumaDc, 4, dc, 4);
        KemH264ScaleLumaDc(dc, 4, dc, 4, qp);
    }
    for (uint32_t b = 0; b < 16; ++b)
    {
        const int32_t x = 4 * (b % 4), y = 4 * (b / 4);
        const int16_t* src = levels + y * stride + x;
        int16_t* dst = out->luma + y * 16 + x;
        const bool any = AnyNonZero(src, stride, 4, 4);
        if (!any && (!i16 || dc[b] == 0))
        {
            for (int32_t r = 0; r < 4; ++r)
                memset(dst + r * 16, 0, 4 * sizeof(int16_t));
            continue;
        }
        int16_t scaled[16];
        KemH264CodecKernels.dequantize4x4(src, stride, scaled, 4, qp);
        if (i16)
            scaled[0] = dc[b];
        context->inverseTransform4x4(scaled, 4, dst, 16);
    }
}

void ChromaResidual(const KemH264MbParseContext* parsed, const KemH264MbRecord* rec, KemH264SliceContext* context,
                    MbResidual* out)
{
    const int32_t qpc = rec->qpChroma;
    const int32_t stride = (int32_t)parsed->chromaStride;
    for (uint32_t p = 0; p < 2; ++p)
    {
        int16_t dc[4];
        ChromaDc(parsed->chromaDc[p], qpc, dc);
        for (uint32_t b = 0; b < 4; ++b)
        {
            const int32_t x = 4 * (b % 2), y = 4 * (b / 2);
            const int16_t* src = parsed->chroma[p] + y * stride + x;
            int16_t* dst = out->chroma[p] + y * 8 + x;
            if (dc[b] == 0 && !AnyNonZero(src, stride, 4, 4))
            {
                for (int32_t r = 0; r < 4; ++r)
                    memset(dst + r * 8, 0, 4 * sizeof(int16_t));
                continue;
            }
            int16_t scaled[16];
            KemH264CodecKernels.dequantize4x4(src, stride, scaled, 4, qpc);
            scaled[0] = dc[b];
            context->inverseTransform4x4(scaled, 4, dst, 8);
        }
    }
}

// Whether a 4 × 4 block of levels (row stride in values) holds a non-zero level: its rows as
// four 64-bit words.
inline bool BlockHasLevels(const int16_t* block, int32_t stride)
{
    uint64_t rows[4];
    for (int32_t r = 0; r < 4; ++r)
        memcpy(&rows[r], block + r * stride, sizeof rows[r]);
    return (rows[0] | rows[1] | rows[2] | rows[3]) != 0;
}

// Whether a 4 × 4 block of levels holds a non-zero level, in bit 1 of the result, and whether
// one outside its first (DC) position, in bit 0: its rows as four 64-bit words, the first
// value the low 16 bits of the first (the processor is little-endian).
inline uint32_t BlockLevels(const int16_t* block, int32_t stride)
{
    uint64_t rows[4];
    for (int32_t r = 0; r < 4; ++r)
        memcpy(&rows[r], block + r * stride, sizeof rows[r]);
    const uint64_t ac = (rows[0] >> 16) | rows[1] | rows[2] | rows[3];
    return (ac != 0 ? 1u : 0u) | ((ac | rows[0]) != 0 ? 2u : 0u);
}

inline bool BlockHasAcLevels(const int16_t* block, int32_t stride)
{
    return (BlockLevels(block, stride) & 1) != 0;
}

// A block whose scaled coefficients are its DC `scaled` alone has (scaled + 32) >> 6 as its
// residual at every position, whichever form of the inverse transform runs; far from the
// 16-bit limits, so that every form gives that sum, it is added as one value.
inline bool AddDcOnly(KemH264AddDcFunc add, uint8_t* at, int32_t stride, int32_t scaled)
{
    if (scaled < -8192 || scaled > 8192)
        return false;
    if (scaled != 0)
        add(at, stride, (scaled + 32) >> 6);
    return true;
}

// The residual of a macroblock added block by block to the picture, which holds the
// prediction already: the same sums as LumaResidual / ChromaResidual and AddResidual, without
// the whole macroblock's residual buffer, and blocks without levels (and, for Intra_16x16 and
// chroma, without DC) left as predicted; a block with a DC alone gets it as one value.
//
// One 4 × 4 luma block at raster position b (dc: its Intra_16x16 DC, null outside Intra_16x16).
inline void AddLuma4x4InPlace(const KemH264MbParseContext* parsed, int32_t qp, const int16_t* dc, uint32_t b,
                              KemH264SliceContext* context, uint8_t* y, int32_t ls)
{
    const int32_t stride = (int32_t)parsed->lumaStride;
    const int32_t x = 4 * (b % 4), r = 4 * (b / 4);
    const int16_t* src = parsed->luma + r * stride + x;
    const uint32_t levels = BlockLevels(src, stride);
    if (levels == 0 && (!dc || dc[b] == 0))
        return;
    if ((levels & 1) == 0)
    {
        const int32_t scaled = dc ? dc[b] : int16_t(int32_t(src[0]) * KemH264Dequant4x4(qp)[0]);
        if (AddDcOnly(KemH264DecoderKernels.addDc4x4, y + r * ls + x, ls, scaled))
            return;
    }
    int16_t scaled[16], residual[16];
    KemH264CodecKernels.dequantize4x4(src, stride, scaled, 4, qp);
    if (dc)
        scaled[0] = dc[b];
    context->inverseTransform4x4(scaled, 4, residual, 4);
    uint8_t* at = y + r * ls + x;
    KemVideoKernels.addClip4x4(at, ls, residual, 4, at, ls);
}

// One 8 × 8 luma quadrant q (raster order).
inline void AddLuma8x8InPlace(const KemH264MbParseContext* parsed, int32_t qp, uint32_t q, uint8_t* y, int32_t ls)
{
    const int32_t stride = (int32_t)parsed->lumaStride;
    const int32_t x = 8 * (q % 2), r = 8 * (q / 2);
    const int16_t* src = parsed->luma + r * stride + x;
    if (!BlockHasAcLevels(src, stride) && !BlockHasLevels(src + 4, stride) &&
        !BlockHasLevels(src + 4 * stride, stride) && !BlockHasLevels(src + 4 * stride + 4, stride))
    {
        const int32_t scaled =
            int16_t((int32_t(src[0]) * (int32_t(KemH264NormAdjust8x8(qp % 6)[0]) << (qp / 6)) + 2) >> 2);
        if (AddDcOnly(KemH264DecoderKernels.addDc8x8, y + r * ls + x, ls, scaled))
            return;
    }
    int16_t scaled[64], residual[64];
    KemH264CodecKernels.dequantize8x8(src, stride, scaled, 8, qp);
    KemH264CodecKernels.inverseTransform8x8(scaled, 8, residual, 8);
    uint8_t* at = y + r * ls + x;
    KemVideoKernels.addClip8x8(at, ls, residual, 8, at, ls);
}

void AddLumaResidualInPlace(const KemH264MbParseContext* parsed, const KemH264MbRecord* rec,
                            KemH264SliceContext* context, uint8_t* y, int32_t ls)
{
    const bool i16 = rec->kind == KemH264MbKindIntra16x16;
    if ((rec->codedBlockPattern & 15) == 0 && !i16)
        return;
    const int32_t qp = rec->qp;
    if (rec->transform8x8)
    {
        for (uint32_t q = 0; q < 4; ++q)
            AddLuma8x8InPlace(parsed, qp, q, y, ls);
        return;
    }
    int16_t dc[16] = {};
    if (i16)
    {
        KemH264InverseLumaDcTransform(parsed->lumaDc, 4, dc, 4);
        KemH264ScaleLumaDc(dc, 4, dc, 4, qp);
    }
    for (uint32_t b = 0; b < 16; ++b)
        AddLuma4x4InPlace(parsed, qp, i16 ? dc : nullptr, b, context, y, ls);
}

void AddChromaResidualInPlace(const KemH264MbParseContext* parsed, const KemH264MbRecord* rec,
                              KemH264SliceContext* context, uint8_t* const planes[2], int32_t cs)
{
    if ((rec->codedBlockPattern >> 4) == 0)
        return;
    const int32_t qpc = rec->qpChroma;
    const int32_t stride = (int32_t)parsed->chromaStride;
    const KemVideoAddClipFunc add = KemVideoKernels.addClip4x4;
    for (uint32_t p = 0; p < 2; ++p)
    {
        int16_t dc[4];
        ChromaDc(parsed->chromaDc[p], qpc, dc);
        for (uint32_t b = 0; b < 4; ++b)
        {
            const int32_t x = 4 * (b % 2), r = 4 * (b / 2);
            const int16_t* src = parsed->chroma[p] + r * stride + x;
            if (!BlockHasAcLevels(src, stride) &&
                AddDcOnly(KemH264DecoderKernels.addDc4x4, planes[p] + r * cs + x, cs, dc[b]))
                continue;
            int16_t scaled[16], residual[16];
            KemH264CodecKernels.dequantize4x4(src, stride, scaled, 4, qpc);
            scaled[0] = dc[b];
            context->inverseTransform4x4(scaled, 4, residual, 4);
            uint8_t* at = planes[p] + r * cs + x;
            add(at, cs, residual, 4, at, cs);
        }
    }
}

// Whether explicit weighting leaves the samples predicted from reference index r as they are
// (an index outside the table is not weighted either).
inline bool IdentityWeights(const KemH264WeightTable& w, uint32_t r)
{
    if (r >= 16)
        return true;
    const int32_t one = 1 << w.lumaLog2Denominator, oneChroma = 1 << w.chromaLog2Denominator;
    return w.lumaWeight[r] == one && w.lumaOffset[r] == 0 && w.chromaWeight[r][0] == oneChroma &&
           w.chromaWeight[r][1] == oneChroma && w.chromaOffset[r][0] == 0 && w.chromaOffset[r][1] == 0;
}

// Whether KemH264WeightInterMacroblock would change any sample of a macroblock with these
// quadrant references: most macroblocks name one reference, most references are unweighted.
inline bool Weighted(const KemH264WeightTable& w, const uint8_t refIdx[4])
{
    uint32_t word;
    memcpy(&word, refIdx, sizeof word);
    if (word == refIdx[0] * 0x01010101u)
        return !IdentityWeights(w, refIdx[0]);
    for (uint32_t q = 0; q < 4; ++q)
        if (!IdentityWeights(w, refIdx[q]))
            return true;
    return false;
}

// Availability of the 8 × 8 quadrants of a macroblock from its neighbours' bits.
uint8_t QuadrantAvailability(uint32_t q, uint8_t mb)
{
    const uint8_t l = mb & KemH264AvailableLeft, t = mb & KemH264AvailableTop;
    switch (q)
    {
    case 0:
        return uint8_t(l | t | (t ? KemH264AvailableTopRight : 0) | (mb & KemH264AvailableTopLeft));
    case 1:
        return uint8_t(KemH264AvailableLeft | t | ((mb & KemH264AvailableTopRight) ? KemH264AvailableTopRight : 0) |
                       (t ? KemH264AvailableTopLeft : 0));
    case 2:
        return uint8_t(l | KemH264AvailableTop | KemH264AvailableTopRight | (l ? KemH264AvailableTopLeft : 0));
    default:
        return uint8_t(KemH264AvailableLeft | KemH264AvailableTop | KemH264AvailableTopLeft);
    }
}

// Intra_4x4_PredMode / Intra_8x8_PredMode from the coded prev flag (128) or rem value.
uint8_t ResolveIntraMode(uint8_t coded, uint8_t predicted)
{
    if (coded & 128)
        return predicted;
    return uint8_t(coded < predicted ? coded : coded + 1);
}

// Predicts the macroblock's luma block by block in decoding order, handing each block's
// prediction to place(at, prediction, size, x, y, block) (block: the 8 × 8 quadrant or the 4 × 4
// index), which writes it with its residual before the next block is predicted from the picture.
template <typename Place>
uint32_t PredictIntraLumaBlocks(KemH264SliceContext* context, KemH264MbRecord* rec, uint32_t widthInMbs,
                                uint8_t mbFlags, uint8_t* y, int32_t stride, Place place)
{
    uint8_t prediction[256];
    if (rec->kind == KemH264MbKindIntra16x16)
    {
        if (KemH264PredictIntra16x16(y, stride, prediction, 16, mbFlags, rec->intraModes[0] & 0x0F))
            return KEM_H264_STATUS_INVALID_BITSTREAM;
        place(y, prediction, 16, 0, 0, 0u);
        return 0;
    }
    if (rec->kind == KemH264MbKindIntra8x8)
    {
        uint8_t coded[4];
        memcpy(coded, rec->intraModes, 4);
        for (uint32_t q = 0; q < 4; ++q)
        {
            const uint8_t mode = ResolveIntraMode(
                coded[q], KemH264PredictIntra4x4Mode(rec, 4 * q, widthInMbs, context->blockAvailability[4 * q]));
            memset(rec->intraModes + 4 * q, mode, 4);
            const int32_t x = 8 * (q % 2), yy = 8 * (q / 2);
            uint8_t* at = y + yy * stride + x;
            if (KemH264PredictIntra8x8(at, stride, prediction, 8, QuadrantAvailability(q, mbFlags), mode))
                return KEM_H264_STATUS_INVALID_BITSTREAM;
            place(at, prediction, 8, x, yy, q);
        }
        return 0;
    }
    for (uint32_t k = 0; k < 16; ++k)
    {
        const uint8_t mode = ResolveIntraMode(
            rec->intraModes[k], KemH264PredictIntra4x4Mode(rec, k, widthInMbs, context->blockAvailability[k]));
        rec->intraModes[k] = mode;
        const uint32_t q = k / 4, p = k % 4;
        const int32_t x = 8 * (q % 2) + 4 * (p % 2), yy = 8 * (q / 2) + 4 * (p / 2);
        uint8_t* at = y + yy * stride + x;
        if (KemH264PredictIntra4x4(at, stride, prediction, 4, context->blockAvailability[k], mode))
            return KEM_H264_STATUS_INVALID_BITSTREAM;
        place(at, prediction, 4, x, yy, k);
    }
    return 0;
}

uint32_t PredictIntraLuma(KemH264SliceContext* context, KemH264MbRecord* rec, uint32_t widthInMbs, uint8_t mbFlags,
                          uint8_t* y, int32_t stride, const MbResidual& residual)
{
    return PredictIntraLumaBlocks(
        context, rec, widthInMbs, mbFlags, y, stride,
        [&](uint8_t* at, const uint8_t* prediction, int32_t size, int32_t x, int32_t yy, uint32_t)
        { AddResidual(at, stride, prediction, size, residual.luma + yy * 16 + x, 16, size, size); });
}

// PredictIntraLuma with the residual added in place (AddLumaResidualInPlace's blocks).
uint32_t PredictIntraLumaInPlace(KemH264SliceContext* context, KemH264MbRecord* rec, uint32_t widthInMbs,
                                 uint8_t mbFlags, uint8_t* y, int32_t stride, const KemH264MbParseContext* parsed)
{
    const bool lumaCoded = (rec->codedBlockPattern & 15) != 0;
    const int32_t qp = rec->qp;
    return PredictIntraLumaBlocks(
        context, rec, widthInMbs, mbFlags, y, stride,
        [&](uint8_t* at, const uint8_t* prediction, int32_t size, int32_t x, int32_t yy, uint32_t block)
        {
            if (size == 16)
            {
                KemVideoKernels.copy16x16(prediction, 16, y, stride);
                AddLumaResidualInPlace(parsed, rec, context, y, stride);
            }
            else if (size == 8)
            {
                KemVideoKernels.copy8x8(prediction, 8, at, stride);
                if (lumaCoded)
                    AddLuma8x8InPlace(parsed, qp, block, y, stride); // Intra_8x8 always has the 8 × 8 transform
            }
            else
            {
                KemVideoKernels.copy4x4(prediction, 4, at, stride);
                if (lumaCoded) // Intra_4x4 never has the 8 × 8 transform
                    AddLuma4x4InPlace(parsed, qp, nullptr, uint32_t(yy / 4) * 4 + uint32_t(x / 4), context, y, stride);
            }
        });
}

// The layer below can be read at this layer's macroblock positions: same size, or at least
// half the size with up-sampling (a lower layer that is not a whole number of macroblocks
// overhangs once scaled). Anything else would read the base picture out of its bounds.
bool BaseUsable(const KemH264SLyrData* layer)
{
    const KemH264SLyrData* base = layer->lower;
    if (!base || !base->mbs)
        return false;
    if (layer->resampling)
        return 2 * base->allocWidth >= layer->allocWidth && 2 * base->allocHeight >= layer->allocHeight;
    return base->allocWidth == layer->allocWidth && base->allocHeight == layer->allocHeight;
}

// The picture's samples of the layer below at the macroblock (same size) or its up-sampling
// (dyadic), as the prediction of an I_BL macroblock.
bool PredictFromBase(KemH264SliceContext* context, const KemH264SLyrData* layer, const KemH264MbRecord* rec,
                     uint8_t* luma, uint8_t* cb, uint8_t* cr)
{
    const KemH264SLyrData* base = layer->lower;
    const KemH264Picture* basePicture = layer->interLayerBase;
    if (!basePicture || !BaseUsable(layer))
        return false;
    if (layer->resampling)
    {
        if (!KemH264SvcUpsampleIntraMb(basePicture, base->mbs, base->allocWidth / 16, base->allocHeight / 16, context,
                                       false))
            return false;
        memcpy(luma, context->intraUpsample.luma, 256);
        memcpy(cb, context->intraUpsample.u, 64);
        memcpy(cr, context->intraUpsample.v, 64);
        return true;
    }
    KemH264CopyBlock(basePicture->y + rec->reconLumaOffset, basePicture->lumaStride, luma, 16, 16, 16);
    KemH264CopyBlock(basePicture->u + rec->reconChromaOffset, basePicture->chromaStride, cb, 8, 8, 8);
    KemH264CopyBlock(basePicture->v + rec->reconChromaOffset, basePicture->chromaStride, cr, 8, 8, 8);
    return true;
}

// Adds the layer below's residual at the macroblock (same size: its 16-bit planes; dyadic: the
// up-sampled quadrant) to the macroblock's residual.
void AddBaseResidual(KemH264SliceContext* context, const KemH264SLyrData* layer, const KemH264MbRecord* rec,
                     MbResidual* residual)
{
    const KemH264SLyrData* base = layer->lower;
    if (!BaseUsable(layer) || !base->hasInterLayerPictures)
        return;
    const KemH264Picture* planes = &base->interLayerResidual[0];
    if (layer->resampling)
    {
        // The layer below keeps its final residual in the spatial domain: only up-sampled here,
        // read and never changed, as both halves of a skipped slice may read one base row.
        KemH264SvcUpsampleResidualMb(context, planes, base->mbs, base->allocWidth / 16);
        for (int i = 0; i < 256; ++i)
            residual->luma[i] = int16_t(residual->luma[i] + context->residualPrediction[i]);
        for (int p = 0; p < 2; ++p)
            for (int i = 0; i < 64; ++i)
                residual->chroma[p][i] = int16_t(residual->chroma[p][i] + context->chromaResidualPrediction[p][i]);
        return;
    }
    const int16_t* y = planes->wideY[0] + rec->reconLumaOffset;
    for (int r = 0; r < 16; ++r)
        for (int x = 0; x < 16; ++x)
            residual->luma[r * 16 + x] = int16_t(residual->luma[r * 16 + x] + y[r * planes->lumaStride + x]);
    const int16_t* uv[2] = {planes->wideU + rec->reconChromaOffset, planes->wideV + rec->reconChromaOffset};
    for (int p = 0; p < 2; ++p)
        for (int r = 0; r < 8; ++r)
            for (int x = 0; x < 8; ++x)
                residual->chroma[p][r * 8 + x] =
                    int16_t(residual->chroma[p][r * 8 + x] + uv[p][r * planes->chromaStride + x]);
}

// The macroblock's final residual into the layer's 16-bit planes for the layer above.
void StoreResidualForUpper(KemH264SLyrData* layer, const KemH264MbRecord* rec, const MbResidual& residual)
{
    if (!layer->upper || !layer->hasInterLayerPictures)
        return;
    KemH264Picture* planes = &layer->interLayerResidual[0];
    int16_t* y = planes->wideY[0] + rec->reconLumaOffset;
    for (int r = 0; r < 16; ++r)
        memcpy(y + r * planes->lumaStride, residual.luma + r * 16, 16 * sizeof(int16_t));
    int16_t* uv[2] = {planes->wideU + rec->reconChromaOffset, planes->wideV + rec->reconChromaOffset};
    for (int p = 0; p < 2; ++p)
        for (int r = 0; r < 8; ++r)
            memcpy(uv[p] + r * planes->chromaStride, residual.chroma[p] + r * 8, 8 * sizeof(int16_t));
}

void ClearResidualForUpper(KemH264SLyrData* layer, const KemH264MbRecord* rec)
{
    if (!layer->upper || !layer->hasInterLayerPictures)
        return;
    KemH264Picture* planes = &layer->interLayerResidual[0];
    KemH264DecoderKernels.clearResidualBuffers(
        planes->wideY[0] + rec->reconLumaOffset, planes->wideU + rec->reconChromaOffset,
        planes->wideV + rec->reconChromaOffset, planes->lumaStride, planes->chromaStride);
}

// The slice's facts as its preparation fixed them, or (a context not prepared: concealment,
// single-threaded callers) as the layer holds them now.
void TakeSliceFacts(KemH264SliceContext* context, const KemH264SLyrData* layer)
{
    if (context->pps)
        return;
    context->pps = layer->syntax.pps;
    context->sliceNumber = layer->sliceCount;
    context->enhancement = layer->syntax.nal.dependency_id != 0 || layer->syntax.nal.quality_id != 0;
    context->interLayerPrediction = layer->lower && !layer->syntax.nal.no_inter_layer_pred_flag;
    context->storeRefBasePic = layer->syntax.store_ref_base_pic_flag;
}

bool IsInter(const KemH264MbRecord* rec)
{
    return rec->kind > KemH264MbKindIntraBaseLayer;
}

// The picture's cache lines the macroblocks a line further on will write (four macroblocks share
// a luma line, eight a chroma one): a quarter of their rows per macroblock. Written from far
// away in memory (the picture was last a reference pictures ago), each row's first store would
// otherwise wait for its line and the stores behind it fill up. A hint only: past the picture's
// right border lies its margin or the next row, never read as such.
inline void PrefetchPictureAhead(const KemH264Picture* picture, const uint8_t* y, const uint8_t* cb,
                                 const uint8_t* cr, uint32_t column)
{
    const intptr_t ls = picture->lumaStride, cs = picture->chromaStride, band = intptr_t(column & 3);
    for (intptr_t r = 4 * band; r < 4 * band + 4; ++r)
        __builtin_prefetch(y + 64 + r * ls, 1);
    for (intptr_t r = 2 * band; r < 2 * band + 2; ++r)
    {
        __builtin_prefetch(cb + 64 + r * cs, 1);
        __builtin_prefetch(cr + 64 + r * cs, 1);
    }
}

uint32_t Reconstruct(KemH264SliceContext* context, KemH264SLyrData* layer, const KemH264DecSliceHeader* header,
                     const KemH264MbParseContext* parsed, uint32_t mbAddr, uint8_t available, bool singleLoop)
{
    KemH264MbRecord* rec = &layer->mbs[mbAddr];
    KemH264Picture* picture = layer->current;
    const KemH264DecPps* pps = context->pps ? context->pps : layer->syntax.pps;
    if (!picture || !pps)
        return Fail(KEM_H264_STATUS_GENERAL_ERROR);
    const uint32_t width = layer->allocWidth / 16;
    uint8_t* y = picture->y + rec->reconLumaOffset;
    uint8_t* cb = picture->u + rec->reconChromaOffset;
    uint8_t* cr = picture->v + rec->reconChromaOffset;
    const int32_t ls = picture->lumaStride, cs = picture->chromaStride;
    PrefetchPictureAhead(picture, y, cb, cr, mbAddr % width);

    uint8_t mbFlags = available;
    if (pps->constrained_intra_pred_flag && rec->kind < KemH264MbKindInter)
        mbFlags = (uint8_t)KemH264ConstrainedIntraNeighbours(rec, width, mbFlags);
    KemH264SliceContextStartMb(context, mbAddr, mbFlags, width);

    rec->qpChroma = KemH264ChromaQp(rec->qp + pps->chroma_qp_index_offset);
    ClearResidualForUpper(layer, rec);

    if (rec->kind == KemH264MbKindIntraPcm)
    {
        if (!parsed)
            return Fail(KEM_H264_STATUS_UNSUPPORTED_MB_MODE);
        for (int r = 0; r < 16; ++r)
            for (int x = 0; x < 16; ++x)
                y[r * ls + x] = (uint8_t)parsed->ownLuma[r * 16 + x];
        for (int r = 0; r < 8; ++r)
            for (int x = 0; x < 8; ++x)
            {
                cb[r * cs + x] = (uint8_t)parsed->ownChroma[0][r * 8 + x];
                cr[r * cs + x] = (uint8_t)parsed->ownChroma[1][r * 8 + x];
            }
        // Deblocking treats an I_PCM macroblock as QP 0.
        rec->qp = 0;
        rec->qpChroma = KemH264ChromaQp(pps->chroma_qp_index_offset);
        return 0;
    }

    MbResidual residual;
    const bool coded = rec->kind != KemH264MbKindSkip && parsed;
    // A coded inter macroblock of a layer with no layer below or above (no residual predicted
    // from or kept for another layer) adds its residual to the picture block by block.
    // So does an intra one, its blocks predicted in place as well (Intra_4x4 has the 4 × 4
    // transform, Intra_8x8 the 8 × 8 one, as the parser sets them).
    const bool inPlace = coded && !layer->lower && !layer->upper && rec->kind != KemH264MbKindIntraBaseLayer &&
                         !(rec->kind == KemH264MbKindIntra4x4 && rec->transform8x8) &&
                         !(rec->kind == KemH264MbKindIntra8x8 && !rec->transform8x8);
    if (coded && !inPlace)
    {
        // A pattern without luma (outside Intra_16x16, whose DC is always coded) or without
        // chroma leaves those levels zero: the residual is zero without looking at them.
        if ((rec->codedBlockPattern & 15) == 0 && rec->kind != KemH264MbKindIntra16x16)
            memset(residual.luma, 0, sizeof residual.luma);
        else
            LumaResidual(parsed, rec, context, &residual);
        if ((rec->codedBlockPattern >> 4) == 0)
            memset(residual.chroma, 0, sizeof residual.chroma);
        else
            ChromaResidual(parsed, rec, context, &residual);
    }
    else if (!inPlace && (rec->kind != KemH264MbKindSkip || layer->lower))
        memset(&residual, 0, sizeof residual);
    // else a P_Skip with no layer below: predicted straight into the picture, its residual never read.

    // Over a base, deblocking sees a 4 × 4 block as coded when its own residual or the residual
    // predicted from the layer below is non-zero (not their sum, which may cancel out).
    const bool overBase = layer->lower && context->interLayerPrediction;
    uint8_t nonZero[16] = {0};
    if (overBase)
        KemH264CodecKernels.nonZeroBlocks4x4(residual.luma, 16, nonZero);
    if (rec->residualPredictionFlag && layer->lower && IsInter(rec))
    {
        int16_t own[256];
        if (overBase)
            memcpy(own, residual.luma, sizeof own);
        AddBaseResidual(context, layer, rec, &residual);
        if (overBase)
        {
            int16_t predicted[256];
            for (int i = 0; i < 256; ++i)
                predicted[i] = int16_t(residual.luma[i] - own[i]);
            uint8_t fromBase[16];
            KemH264CodecKernels.nonZeroBlocks4x4(predicted, 16, fromBase);
            for (int r = 0; r < 16; ++r)
                nonZero[r] = uint8_t(nonZero[r] | fromBase[r]);
        }
    }

    const bool intra = rec->kind <= KemH264MbKindIntraBaseLayer;
    if (intra)
    {
        uint8_t chromaPrediction[2][64];
        if (rec->kind == KemH264MbKindIntraBaseLayer)
        {
            uint8_t luma[256];
            if (!PredictFromBase(context, layer, rec, luma, chromaPrediction[0], chromaPrediction[1]))
                return Fail(KEM_H264_STATUS_UNSUPPORTED_MB_MODE);
            AddResidual(y, ls, luma, 16, residual.luma, 16, 16, 16);
        }
        else if (rec->kind <= KemH264MbKindIntra16x16)
        {
            if (uint32_t status = inPlace ? PredictIntraLumaInPlace(context, rec, width, mbFlags, y, ls, parsed)
                                          : PredictIntraLuma(context, rec, width, mbFlags, y, ls, residual))
                return Fail(status);
            if (KemH264PredictIntraChroma(cb, cs, chromaPrediction[0], 8, mbFlags, rec->chromaPredMode) ||
                KemH264PredictIntraChroma(cr, cs, chromaPrediction[1], 8, mbFlags, rec->chromaPredMode))
                return Fail(KEM_H264_STATUS_INVALID_BITSTREAM);
            if (inPlace)
            {
                KemVideoKernels.copy8x8(chromaPrediction[0], 8, cb, cs);
                KemVideoKernels.copy8x8(chromaPrediction[1], 8, cr, cs);
                uint8_t* const planes[2] = {cb, cr};
                AddChromaResidualInPlace(parsed, rec, context, planes, cs);
                return 0; // no layer above to keep the residual for
            }
        }
        else
            return Fail(KEM_H264_STATUS_UNSUPPORTED_MB_MODE);
        AddResidual(cb, cs, chromaPrediction[0], 8, residual.chroma[0], 8, 8, 8);
        AddResidual(cr, cs, chromaPrediction[1], 8, residual.chroma[1], 8, 8, 8);
    }
    else
    {
        const uint8_t sliceType = header->slice_type;
        if (sliceType != KemH264SliceTypeP && sliceType != KemH264SliceTypeEP)
            return Fail(KEM_H264_STATUS_UNSUPPORTED_MB_MODE);
        // Single-loop decoding keeps only the residual of an inter macroblock of a lower layer.
        if (!(singleLoop && layer->upper))
        {
            KemH264InterPredLayer view;
            KemH264SLyrDataInterPredLayer(layer, picture, &view);
            // A P_Skip is predicted straight into the picture, and so is a macroblock whose
            // residual is added there.
            const bool direct = rec->kind == KemH264MbKindSkip;
            uint32_t status;
            if (rec->kind == KemH264MbKindInterBaseMode)
            {
                // Motion taken from the layer below may differ in every 4 × 4 block: predicted
                // block by block, which gives the samples of any coarser partitioning.
                KemH264MbRecord blocks = *rec;
                blocks.mbTypeCode = KemH264PMbType8x8;
                memset(blocks.subMbTypes, 3, sizeof blocks.subMbTypes);
                status = KemH264PredictInterMacroblock(&view, context, &blocks);
            }
            else if (inPlace)
                status = KemH264PredictInterMacroblockInPicture(&view, context, rec);
            else
                status = KemH264PredictInterMacroblock(&view, context, rec);
            if (status)
                return Fail(status);
            if (direct || inPlace)
            {
                if (pps->weighted_pred_flag && Weighted(context->weights, rec->refIdx))
                    KemH264WeightInterMacroblock(&context->weights, rec->refIdx, y, ls, cb, cr, cs);
                if (inPlace)
                {
                    AddLumaResidualInPlace(parsed, rec, context, y, ls);
                    uint8_t* const planes[2] = {cb, cr};
                    AddChromaResidualInPlace(parsed, rec, context, planes, cs);
                }
            }
            else
            {
                if (pps->weighted_pred_flag && Weighted(context->weights, rec->refIdx))
                    KemH264WeightInterMacroblock(&context->weights, rec->refIdx, context->prediction, 16,
                                                 context->chromaPrediction[0], context->chromaPrediction[1], 8);
                AddResidual(y, ls, context->prediction, 16, residual.luma, 16, 16, 16);
                AddResidual(cb, cs, context->chromaPrediction[0], 8, residual.chroma[0], 8, 8, 8);
                AddResidual(cr, cs, context->chromaPrediction[1], 8, residual.chroma[1], 8, 8, 8);
            }
        }
    }
    if (overBase)
    {
        // 8 × 8-transform macroblocks of codec version 3 on: per 8 × 8 block.
        uint8_t blocks[16];
        for (int r = 0; r < 16; ++r)
            blocks[KemH264RasterToBlock[r]] = nonZero[r];
        if (rec->transform8x8 && context->codecVersion >= 3)
            KemH264MergeNonZeroFlags8x8(blocks, blocks, true);
        memcpy(rec->deblockNonZero, blocks, sizeof blocks);
    }
    if (rec->kind != KemH264MbKindSkip)
        StoreResidualForUpper(layer, rec, residual);
    return 0;
}

void MarkDecoded(KemH264MbRecord* rec, const KemH264DecSliceHeader* header, uint8_t sliceIndex)
{
    rec->deblockingFilterIdc = header->disable_deblocking_filter_idc;
    rec->alphaOffset2 = header->FilterOffsetA;
    rec->betaOffset2 = header->FilterOffsetB;
    rec->sliceIndex = sliceIndex;
    rec->decoded = 1;
}

// Deblocking tells references apart by index, the standard by picture: where the list holds a
// picture twice (weighted duplicates), the slice's macroblocks, once decoded, name each
// reference by its first index. Motion prediction inside the slice compares indices as coded:
// a macroblock is renamed once no later macroblock of the slice reads it as a neighbour, a row
// and one behind the one decoded (its own prediction and weights are done by then), and the
// slice's last ones when the slice ends.
struct CanonicalReferences
{
    uint8_t canonical[16];
    uint32_t size = 0;
    bool duplicates = false;
    uint32_t next = 0; // the next macroblock to rename
    uint32_t end = 0;  // the layer's macroblock count

    void Start(const KemH264SliceContext* context, uint32_t first, uint32_t mbCount)
    {
        size = std::min<uint32_t>(context->refListSize[0], 16);
        duplicates = false;
        next = first;
        end = mbCount;
        for (uint32_t i = 0; i < size; ++i)
        {
            canonical[i] = (uint8_t)i;
            for (uint32_t j = 0; j < i; ++j)
                if (context->refList[0][j] == context->refList[0][i])
                {
                    canonical[i] = (uint8_t)j;
                    duplicates = true;
                    break;
                }
        }
    }
    // Renames the macroblocks before `until` (and inside the layer) not renamed yet.
    void RenameBefore(KemH264MbRecord* records, uint32_t until)
    {
        if (!duplicates)
            return;
        for (; next < until && next < end; ++next)
        {
            KemH264MbRecord* rec = &records[next];
            // Index 0 is always its picture's first: a macroblock of index 0 alone (most of
            // them) keeps its indices.
            uint32_t indices;
            std::memcpy(&indices, rec->refIdx, sizeof indices);
            if (rec->kind < KemH264MbKindInter || indices == 0)
                continue;
            for (uint8_t& r : rec->refIdx)
                if (r < size)
                    r = canonical[r];
        }
    }
};

// What the slice-data loops do around the parse of each macroblock.
struct SliceRun
{
    KemH264MbParseContext parse;
    KemH264SliceContext* context;
    KemH264SLyrData* layer;
    const KemH264DecSliceHeader* header;
    bool singleLoop;
    CanonicalReferences references;
};
static_assert(std::is_trivially_copyable<SliceRun>::value, "a slice run lives in raw allocator memory");

uint32_t BeforeMb(void* user, uint32_t mbAddr)
{
    SliceRun* run = static_cast<SliceRun*>(user);
    if (run->layer->mbs[mbAddr].decoded)
        return Fail(KEM_H264_STATUS_DUPLICATE_SLICE);
    return 0;
}

uint32_t AfterMb(void* user, uint32_t mbAddr)
{
    SliceRun* run = static_cast<SliceRun*>(user);
    uint32_t status =
        Reconstruct(run->context, run->layer, run->header, &run->parse, mbAddr, run->parse.available, run->singleLoop);
    if (status == 0)
    {
        MarkDecoded(&run->layer->mbs[mbAddr], run->header, run->parse.sliceIndex);
        // The macroblocks up to and including the up-left neighbour of this one are read no more.
        const uint32_t width = run->parse.widthInMbs;
        if (mbAddr >= width + 1)
            run->references.RenameBefore(run->layer->mbs, mbAddr - width);
    }
    return status;
}

uint32_t DecodeSliceData(KemH264SLyrData* layer, KemH264SliceContext* context, const KemH264DecSliceHeader* header,
                         bool singleLoop)
{
    context->mbsCoded = 0;
    if (!layer || !layer->mbs || !layer->current)
        return Fail(KEM_H264_STATUS_GENERAL_ERROR);
    TakeSliceFacts(context, layer);
    if (!context->pps)
        return Fail(KEM_H264_STATUS_GENERAL_ERROR);
    // Large (the CABAC contexts and coefficient buffers): one per running slice.
    KemAllocator* allocator = context->allocator;
    SliceRun* run = allocator ? static_cast<SliceRun*>(KemAllocatorAllocate(allocator, sizeof(SliceRun)))
                              : new (std::nothrow) SliceRun;
    if (!run)
        return Fail(KEM_H264_STATUS_NO_MEMORY);
    KemH264MbParseContextInit(&run->parse);
    run->context = context;
    run->layer = layer;
    run->header = header;
    run->singleLoop = singleLoop;
    KemH264MbParseContext& p = run->parse;
    p.bs = &context->bitstream;
    p.header = header;
    p.pps = context->pps;
    p.records = layer->mbs;
    p.widthInMbs = layer->allocWidth / 16;
    p.heightInMbs = layer->allocHeight / 16;
    p.enhancement = context->enhancement != 0;
    p.hasBaseLayer = context->interLayerPrediction != 0;
    p.sliceIndex = (uint8_t)context->sliceNumber;
    p.beforeMb = BeforeMb;
    p.afterMb = AfterMb;
    p.mbUser = run;
    run->references.Start(context, header->first_mb_in_slice, layer->mbCount);
    uint32_t count = 0;
    const uint32_t status = KemH264ParseSliceData(&p, &count);
    context->mbsCoded = count;
    run->references.RenameBefore(layer->mbs, header->first_mb_in_slice + count);
    if (allocator)
        KemAllocatorDeallocate(allocator, run, sizeof(SliceRun));
    else
        delete run;
    return status;
}
} // namespace

namespace
{
bool SingleLoop(const KemH264Decoder* decoder, const KemH264SLyrData* layer, const KemH264DecPps* basePps,
                bool storeRefBasePic)
{
    bool single = decoder->decLoopMode == 0 || (decoder->decLoopMode == 1 && !decoder->currentListIsDr);
    if (!basePps || !basePps->constrained_intra_pred_flag || storeRefBasePic)
        single = false;
    (void)layer;
    return single;
}
} // namespace

bool KemH264SliceSingleLoop(const KemH264Decoder* decoder, const KemH264SLyrData* layer)
{
    const KemH264SLyrData* base = layer->lower ? layer->lower : layer;
    return SingleLoop(decoder, layer, base->syntax.pps, layer->syntax.store_ref_base_pic_flag != 0);
}

bool KemH264SliceStreamAllowsSingleLoop(const KemH264SLyrData* layer)
{
    const KemH264SLyrData* base = layer->lower ? layer->lower : layer;
    return base->syntax.pps && base->syntax.pps->constrained_intra_pred_flag && !layer->syntax.store_ref_base_pic_flag;
}

uint32_t KemDecodeSliceCavlc(KemH264SLyrData* layer, KemH264SliceContext* context, const KemH264DecSliceHeader* header,
                             bool singleLoop)
{
    return DecodeSliceData(layer, context, header, singleLoop);
}

uint32_t KemDecodeSliceCabac(KemH264SLyrData* layer, KemH264SliceContext* context, const KemH264DecSliceHeader* header,
                             bool singleLoop)
{
    return DecodeSliceData(layer, context, header, singleLoop);
}

uint32_t KemReconstructMb(KemH264SliceContext* context, KemH264SLyrData* layer, const KemH264DecSliceHeader* header,
                          const KemH264MbParseContext* parsed, uint32_t mbAddr, uint8_t available, bool singleLoop)
{
    if (!context || !layer || !header || !layer->mbs || mbAddr >= layer->mbCount)
        return Fail(KEM_H264_STATUS_GENERAL_ERROR);
    return Reconstruct(context, layer, header, parsed, mbAddr, available, singleLoop);
}

namespace
{
// Availability bits of a macroblock from the layer's working map (slice starts applied).
uint8_t MapAvailability(const KemH264SLyrData* layer, uint32_t mbAddr)
{
    return uint8_t(layer->mbFlags[mbAddr] & 0x0F);
}

// A macroblock of a skipped slice or of concealment: mode, partitioning and motion as mapped
// from the layer below, nothing coded, the layer below's residual for an inter one.
void InferFromBase(KemH264MbRecord* rec, uint8_t qp)
{
    const uint16_t kind = rec->kind;
    KemH264Mv vectors[16];
    uint8_t refIdx[4];
    memcpy(vectors, rec->vectors, sizeof vectors);
    memcpy(refIdx, rec->refIdx, sizeof refIdx);
    KemH264MbRecordClearForRecode(rec);
    memcpy(rec->vectors, vectors, sizeof vectors);
    memcpy(rec->refIdx, refIdx, sizeof refIdx);
    rec->kind = kind;
    rec->baseModeFlag = 1;
    memset(rec->motionPredictionFlags, 1, sizeof rec->motionPredictionFlags);
    rec->residualPredictionFlag = kind > KemH264MbKindIntraBaseLayer ? 1 : 0;
    rec->qp = qp;
}

// The macroblock's reference picture: a reference of `store` with the same frame_num
// (short-term) or long-term index.
bool IsReferenceOf(const KemH264Dpb* store, const KemH264Picture* picture)
{
    if (!store || !picture)
        return false;
    if (picture->isLongTerm)
    {
        for (uint32_t i = 0; i < store->numLongTerm; ++i)
            if (store->longTerm[i] && store->longTerm[i]->longTermFrameIdx == picture->longTermFrameIdx)
                return true;
        return false;
    }
    for (uint32_t i = 0; i < store->numShortTerm; ++i)
        if (store->shortTerm[i] && !store->shortTerm[i]->nonExisting &&
            store->shortTerm[i]->frameNum == picture->frameNum)
            return true;
    return false;
}
} // namespace

uint32_t KemDecodeSkippedSlice(KemH264SliceContext* context, KemH264SLyrData* layer,
                               const KemH264DecSliceHeader* header, bool singleLoop)
{
    context->mbsCoded = 0;
    if (!layer || !layer->mbs || !layer->current)
        return Fail(KEM_H264_STATUS_GENERAL_ERROR);
    const uint32_t last = std::min(context->lastMb, layer->mbCount - 1);
    for (uint32_t n = context->firstMb; n <= last && context->lastMb != UINT32_MAX; ++n)
    {
        KemH264MbRecord* rec = &layer->mbs[n];
        if (rec->decoded)
            return Fail(KEM_H264_STATUS_DUPLICATE_SLICE);
        InferFromBase(rec, (uint8_t)header->sliceQp);
        if (uint32_t status = Reconstruct(context, layer, header, nullptr, n, MapAvailability(layer, n), singleLoop))
            return status;
        MarkDecoded(rec, header, (uint8_t)context->sliceNumber);
        ++context->mbsCoded;
    }
    return 0;
}

void KemDecodeSkippedSliceJob(void* argument)
{
    KemH264SkippedSliceJob* job = static_cast<KemH264SkippedSliceJob*>(argument);
    job->status = KemDecodeSkippedSlice(job->context, job->layer, job->header, job->singleLoop != 0);
    KemSemaphorePost(&job->decoder->semThread);
}

uint32_t KemDecodeSlice(KemH264Decoder* decoder, KemH264SliceContext* context, KemH264SLyrData* layer,
                        const KemH264DecSliceHeader* header)
{
    if (!decoder || !context || !layer || !header)
        return Fail(KEM_H264_STATUS_GENERAL_ERROR);
    TakeSliceFacts(context, layer);
    if (!context->pps)
        return Fail(KEM_H264_STATUS_GENERAL_ERROR);
    context->codecVersion = decoder->codecVersion;
    const bool single = SingleLoop(decoder, layer, layer->lower ? layer->lower->syntax.pps : context->pps,
                                   context->storeRefBasePic != 0);
    context->firstMbInSlice = header->first_mb_in_slice;
    if (!header->slice_skip_flag)
        return context->pps->entropy_coding_mode_flag ? KemDecodeSliceCabac(layer, context, header, single)
                                                      : KemDecodeSliceCavlc(layer, context, header, single);

    // Every macroblock of a skipped slice comes from the layer below.
    if (!layer->lower)
        return Fail(KEM_H264_STATUS_MISSING_BASE_LAYER);
    if (!BaseUsable(layer))
        return Fail(KEM_H264_STATUS_UNSUPPORTED_SPATIAL_SCALABILITY);
    // Skipped slices cover whole enhancement pictures: their halves are decoded at once, the
    // second on the decoder's pool. Each half keeps to the slice's own macroblocks.
    const uint32_t total = layer->mbCount;
    const uint32_t half = total / 2;
    const uint32_t first = header->first_mb_in_slice;
    const uint32_t end = std::min<uint32_t>(total, first + header->num_mbs_in_slice_minus1 + 1u); // exclusive
    KemH264SkippedSliceJob* job = &decoder->skippedSliceJob;
    KemH264SliceContext* second = job->context;
    if (!second)
        return Fail(KEM_H264_STATUS_GENERAL_ERROR);
    memcpy(second->refList, context->refList, sizeof context->refList);
    memcpy(second->refListSize, context->refListSize, sizeof context->refListSize);
    second->weights = context->weights;
    second->sliceQp = context->sliceQp;
    second->sliceType = context->sliceType;
    second->firstMbInSlice = first;
    second->pps = context->pps;
    second->sliceNumber = context->sliceNumber;
    second->enhancement = context->enhancement;
    second->interLayerPrediction = context->interLayerPrediction;
    second->storeRefBasePic = context->storeRefBasePic;
    second->codecVersion = context->codecVersion;
    // An empty range is firstMb 1, lastMb UINT32_MAX.
    auto range = [](KemH264SliceContext* c, uint32_t from, uint32_t to)
    {
        c->firstMb = from;
        c->lastMb = from < to ? to - 1 : UINT32_MAX;
    };
    range(second, std::max(first, half), end);
    range(context, first, std::min(end, half));
    job->layer = layer;
    job->header = header;
    job->singleLoop = single;
    job->status = 0;
    const bool queued =
        KemH264DecoderStartPool(decoder) && KemThreadPoolExecute(&decoder->pool, KemDecodeSkippedSliceJob, job);
    const uint32_t status = KemDecodeSkippedSlice(context, layer, header, single);
    if (queued)
        KemSemaphoreWait(&decoder->semThread);
    else
    {
        // A pool without threads or with a stopped queue never signals: its half is ours.
        SLICE_LOG("Skipped slice: second half decoded on the calling thread");
        job->status = KemDecodeSkippedSlice(second, layer, header, single);
    }
    const uint32_t sum = context->mbsCoded + second->mbsCoded;
    context->mbsCoded = sum;
    if (sum == total)
        return status;
    KEM_LOG_WARNING(KemH264DecoderGetLogCategory(), "Multithreading skipped slice failed");
    return KEM_H264_STATUS_GENERAL_ERROR;
}

uint32_t KemConcealSlice(KemH264SliceContext* context, KemH264Decoder* decoder, KemH264SLyrData* layer, bool drSet)
{
    if (!layer)
        return Fail(KEM_H264_STATUS_UNSUPPORTED_SPATIAL_SCALABILITY);
    KemH264SLyrData* base = layer->lower;
    if (!base || !base->mbs || !base->current || !layer->setUp || !layer->mbs || layer->mbCount > 4 * base->mbCount)
    {
        KEM_LOG_WARNING(KemH264DecoderGetLogCategory(), "%s", KemH264StatusToString(KEM_H264_STATUS_CANNOT_CONCEAL));
        return KEM_H264_STATUS_CANNOT_CONCEAL;
    }
    // A layer coded without inter-layer prediction is still concealed from its base: twice
    // its size is up-sampled.
    if (!layer->resampling && 2 * base->allocWidth == layer->allocWidth &&
        2 * base->allocHeight == layer->allocHeight && layer->syntax.sps)
    {
        const KemH264Sps* sps = layer->syntax.sps;
        KemH264SvcComputeResampleParams(&layer->resampleParams, sps->level_idc, layer->allocWidth, layer->allocHeight,
                                        base->allocWidth, base->allocHeight, sps->chroma_phase_x_plus1_flag - 1,
                                        sps->chroma_phase_y_plus1 - 1, sps->chroma_phase_x_plus1_flag - 1,
                                        sps->chroma_phase_y_plus1 - 1);
        layer->resampling = 1;
    }
    if (!BaseUsable(layer))
        return Fail(KEM_H264_STATUS_UNSUPPORTED_SPATIAL_SCALABILITY);
    const bool single = KemH264SliceSingleLoop(decoder, layer);
    context->pps = nullptr; // concealment is no prepared slice: the layer's facts
    TakeSliceFacts(context, layer);
    context->codecVersion = decoder->codecVersion;
    const KemH264Dpb* baseStore = base->frameList;
    const KemH264Picture* baseReference = baseStore && baseStore->numRefIdxL0 > 0 ? baseStore->refList0[0] : nullptr;
    const bool inProgress = layer->current && !layer->pictureComplete && layer->frameNum == base->frameNum;
    if (!inProgress || layer->decodedMbs == 0)
    {
        if (!IsReferenceOf(layer->frameList, baseReference))
            return Fail(KEM_H264_STATUS_MISSING_REFERENCE);
    }

    // The concealed picture stands where the missing one would: numbering and marking of the
    // base's picture.
    KemH264DecSliceHeader header;
    memset(&header, 0, sizeof header);
    header.frame_num = (uint16_t)base->frameNum;
    header.slice_type = KemH264SliceTypeEP;
    header.num_ref_idx_l0_active_minus1 =
        (uint8_t)(baseStore && baseStore->numRefIdxL0 > 0 ? std::min<uint32_t>(baseStore->numRefIdxL0, 16) - 1 : 0);
    header.disable_deblocking_filter_idc = drSet ? 2 : 0;
    header.sliceQp = base->mbs[0].qp;
    if (!inProgress)
    {
        layer->syntax.nal.nal_ref_idc = base->syntax.nal.nal_ref_idc;
        layer->syntax.nal.output_flag = base->syntax.nal.output_flag;
        layer->syntax.nal.idr_flag = 0;
        layer->syntax.adaptive_ref_pic_marking_mode_flag = base->syntax.adaptive_ref_pic_marking_mode_flag;
        layer->syntax.markingCount = base->syntax.markingCount;
        memcpy(layer->syntax.marking, base->syntax.marking, sizeof layer->syntax.marking);
        layer->syntax.long_term_reference_flag = base->syntax.long_term_reference_flag;
        layer->syntax.nal.no_inter_layer_pred_flag = 0;
        if (uint32_t status = KemH264StartLayerPicture(decoder, layer, &header, false, 1))
            return status == KEM_H264_STATUS_NO_FREE_PICTURE ? Fail(KEM_H264_STATUS_MISSING_REFERENCE) : status;
    }
    if (!layer->interLayerBase)
        layer->interLayerBase = layer->resampling ? &base->interLayerPicture : base->current;
    if (layer->syntax.nal.quality_id == 0)
    {
        if (uint32_t status = KemH264SliceSetUpReferences(layer->frameList, &layer->syntax, &header, layer->current,
                                                          false, false, true, context))
            return status;
        if (context->refListSize[0] == 0 || !context->refList[0][0])
            return Fail(KEM_H264_STATUS_MISSING_REFERENCE);
        if (baseStore && baseStore->numRefIdxL0 > 1 && context->refListSize[0] < 2)
            return Fail(KEM_H264_STATUS_MISSING_REFERENCE);
    }

    const uint32_t width = layer->allocWidth / 16;
    uint32_t status = 0;
    bool previousDecoded = false;
    for (uint32_t n = 0; n < layer->mbCount; ++n)
    {
        KemH264MbRecord* rec = &layer->mbs[n];
        if (rec->decoded)
        {
            previousDecoded = true;
            continue;
        }
        if (previousDecoded)
            KemH264MarkSliceStart(layer->mbFlags, layer->sliceStartMap, n, width, layer->mbCount);
        previousDecoded = false;
        // Mode and motion of the base macroblock under this one, whatever the picture's
        // slices mapped before.
        KemH264DeriveMbFromLower(layer->resampling ? 1 : 0, layer->mbs, base->mbs, n, n + 1, 0, 0, width,
                                 layer->allocHeight / 16, base->allocWidth / 16);
        InferFromBase(rec, rec->qp ? rec->qp : (uint8_t)header.sliceQp);
        status = Reconstruct(context, layer, &header, nullptr, n, MapAvailability(layer, n), single);
        rec->deblockingFilterIdc = header.disable_deblocking_filter_idc;
        rec->alphaOffset2 = rec->betaOffset2 = 0;
        if (!drSet)
        {
            rec->decoded = 1;
            ++layer->decodedMbs;
        }
    }
    layer->concealed = 1;
    return status;
}
