#include "H264/encoder/KemH264EncMbCoder.h"

#include <xmmintrin.h>
#include <emmintrin.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "H264/encoder/KemH264EncIntraDecision.h"
#include "H264/encoder/KemH264EncMbCoding.h"
#include "H264/encoder/KemH264EncMotionFinal.h"
#include "H264/encoder/KemH264EncReconstruction.h"
#include "H264/encoder/KemH264EncResidual.h"
#include "H264/encoder/KemH264EncSqLyrData.h"
#include "H264/common/KemH264CodecKernels.h"
#include "H264/common/KemH264IntraPrediction.h"
#include "H264/common/KemH264MbRecord.h"
#include "H264/common/KemH264Picture.h"
#include "H264/common/KemH264Reconstruction.h"
#include "H264/common/KemH264SliceContext.h"
#include "H264/common/KemH264SvcResample.h"
#include "Video/KemVideoKernelTable.h"

namespace
{

// The macroblock's samples in the source and the reconstruction.
struct MbPlanes
{
    const uint8_t* src[3];
    int32_t srcStride;
    int32_t srcChromaStride;
    uint8_t* rec[3];
    int32_t recStride;
    int32_t recChromaStride;
};

MbPlanes PlanesOf(const KemH264EncMbCoder* c, const KemH264MbRecord* r)
{
    MbPlanes p;
    p.src[0] = c->source->y + r->sourceLumaOffset;
    p.src[1] = c->source->u + r->sourceChromaOffset;
    p.src[2] = c->source->v + r->sourceChromaOffset;
    p.srcStride = c->source->lumaStride;
    p.srcChromaStride = c->source->chromaStride;
    p.rec[0] = c->recon->y + r->reconLumaOffset;
    p.rec[1] = c->recon->u + r->reconChromaOffset;
    p.rec[2] = c->recon->v + r->reconChromaOffset;
    p.recStride = c->recon->lumaStride;
    p.recChromaStride = c->recon->chromaStride;
    return p;
}

// Where the residual of the reconstruction goes: the layer's 16-bit planes when a layer above
// predicts from it, else the coder's scratch.
struct ResidualTarget
{
    int16_t* planes[3];
    int32_t stride;
    int32_t chromaStride;
};

struct Scratch
{
    int16_t coeffY[256];
    int16_t coeffC[2][64];
    int16_t resY[256];
    int16_t resC[2][64];
};

ResidualTarget ResidualOf(const KemH264EncMbCoder* c, const KemH264MbRecord* r, Scratch* s)
{
    if (c->residualOut != nullptr)
    {
        KemH264Picture* p = c->residualOut;
        return ResidualTarget{
            {p->wideY[0] + r->reconLumaOffset, p->wideU + r->reconChromaOffset, p->wideV + r->reconChromaOffset},
            p->lumaStride,
            p->chromaStride};
    }
    return ResidualTarget{{s->resY, s->resC[0], s->resC[1]}, 16, 8};
}

KemH264MvNeighbours NeighboursOf(const KemH264EncSqLyrData* layer, uint32_t mb)
{
    const uint8_t flags = layer->availability[mb];
    const uint32_t w = layer->widthMbs;
    KemH264MbRecord* r = layer->mbRecords;
    KemH264MvNeighbours n;
    n.left = (flags & KemH264AvailableLeft) ? r + mb - 1 : nullptr;
    n.top = (flags & KemH264AvailableTop) ? r + mb - w : nullptr;
    n.topRight = (flags & KemH264AvailableTopRight) ? r + mb - w + 1 : nullptr;
    n.topLeft = (flags & KemH264AvailableTopLeft) ? r + mb - w - 1 : nullptr;
    return n;
}

bool SameMv(KemH264Mv a, KemH264Mv b)
{
    return a.x == b.x && a.y == b.y;
}

int32_t QpOf(const KemH264EncMbCoder* c, uint32_t mb)
{
    int32_t qp = c->mbQp != nullptr ? c->mbQp(c->mbQpContext, mb) : c->sliceQp;
    return qp < 0 ? 0 : qp > 51 ? 51 : qp;
}

// Sets the record's QPs and adds the QP to the slice's sum.
void TakeQp(KemH264EncMbCoder* c, KemH264MbRecord* r, int32_t qp)
{
    r->qp = uint8_t(qp);
    r->qpChroma = KemH264ChromaQp(qp + (c->layer->pps != nullptr ? c->layer->pps->chroma_qp_index_offset : 0));
    c->slice->qpSum += uint32_t(qp);
}

// The levels the writers read, from the work record's intra or inter areas. A quadrant row of
// the work record holds a row of each of two side-by-side 4 × 4 blocks: two quadrant rows make
// two rows of each block, moved 16 bytes at a time. pattern: the coded block pattern the writers
// follow (luma quadrants in bits 0 … 3, the chroma pattern above): the levels of a quadrant it
// leaves out, and the chroma AC levels below pattern 2, are never read and not moved (most
// blocks of a P picture; a caller that reads the levels itself passes 0x2F).
void LevelsToSlice(KemH264SliceContext* s, const KemH264EncMacroblock* w, bool intra, bool transform8x8,
                   uint32_t pattern)
{
    const int16_t* luma = intra ? w->intraLuma : w->interLuma;
    if (transform8x8)
    {
        for (uint32_t q = 0; q < 4; ++q)
            if (pattern & (1u << q))
                std::memcpy(&s->lumaCoefficients[0][0] + 64 * q, luma + 64 * q, 64 * sizeof(int16_t));
    }
    else
    {
        for (uint32_t k = 0; k < 16; k += 2)
        {
            if ((pattern & (1u << (k / 4))) == 0)
                continue;
            const int16_t* b = luma + KemH264EncLumaBlockOffset(k);
            for (uint32_t row = 0; row < 4; row += 2)
            {
                const __m128i upper = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + 8 * row));
                const __m128i lower = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + 8 * row + 8));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(s->lumaCoefficients[k] + 4 * row),
                                 _mm_unpacklo_epi64(upper, lower));
                _mm_storeu_si128(reinterpret_cast<__m128i*>(s->lumaCoefficients[k + 1] + 4 * row),
                                 _mm_unpackhi_epi64(upper, lower));
            }
        }
    }
    std::memcpy(s->lumaDc, w->lumaDc, sizeof(s->lumaDc));
    // Both planes' blocks (and DC values) lie one after another on both sides.
    static_assert(sizeof(s->chromaCoefficients) == sizeof(w->interChroma) &&
                      sizeof(s->chromaCoefficients) == sizeof(w->intraChroma) &&
                      sizeof(s->chromaDc) == sizeof(w->interChromaDc) && sizeof(s->chromaDc) == sizeof(w->intraChromaDc),
                  "the slice context's chroma levels are laid out as the work record's");
    std::memcpy(s->chromaDc, intra ? w->intraChromaDc : w->interChromaDc, sizeof(s->chromaDc));
    if ((pattern >> 4) >= 2)
        std::memcpy(s->chromaCoefficients, intra ? w->intraChroma : w->interChroma, sizeof(s->chromaCoefficients));
}

// Availability of the macroblock for intra prediction: with constrained intra prediction the
// neighbours that are not intra (kind above 9) are dropped.
uint8_t IntraFlags(const KemH264EncMbCoder* c, uint32_t mb)
{
    const KemH264EncSqLyrData* layer = c->layer;
    uint8_t flags = uint8_t(layer->availability[mb] & 15);
    if (layer->pps == nullptr || !layer->pps->constrained_intra_pred_flag)
    {
        return flags;
    }
    const uint32_t w = layer->widthMbs;
    const KemH264MbRecord* r = layer->mbRecords;
    const struct
    {
        uint8_t bit;
        int64_t at;
    } sides[4] = {{KemH264AvailableLeft, int64_t(mb) - 1},
                  {KemH264AvailableTop, int64_t(mb) - w},
                  {KemH264AvailableTopRight, int64_t(mb) - w + 1},
                  {KemH264AvailableTopLeft, int64_t(mb) - w - 1}};
    for (const auto& side : sides)
    {
        if ((flags & side.bit) && r[side.at].kind > KemH264MbKindIntraBaseLayer - 1)
        {
            flags = uint8_t(flags & ~side.bit);
        }
    }
    return flags;
}

struct IntraDecision
{
    uint16_t kind;
    uint32_t lumaCost;
    uint32_t chromaCost;
    uint8_t chromaMode;
    uint8_t flags;
    bool interKept; // the chroma decision alone kept inter: no luma decision was made
};

// What the intra check of an inter macroblock weighs intra against.
struct InterSide
{
    uint32_t cost;
    uint32_t chromaSad;
};

// The chroma and luma decisions (in the full mode intra 4 × 4 blocks are coded on the way). With
// the inter side given, the luma decision is left out when the chroma one already keeps inter
// (interKept): the two are independent (chroma reads only the neighbours' samples).
IntraDecision DecideIntra(KemH264EncMbCoder* c, uint32_t mb, const MbPlanes& p, int32_t qp, uint32_t intraCodingMode,
                          const InterSide* inter = nullptr)
{
    KemH264SliceContext* s = c->slice;
    KemH264MbRecord* r = c->layer->mbRecords + mb;
    IntraDecision d{};
    d.flags = IntraFlags(c, mb);
    if (d.flags != (c->layer->availability[mb] & 15))
    {
        KemH264SliceContextStartMb(s, mb, d.flags, c->layer->widthMbs);
    }
    c->work.intraLumaPattern = 0;
    // The mode predictor of a block reads the blocks decided before it in this macroblock only
    // when the macroblock counts as intra 4 × 4.
    r->kind = KemH264MbKindIntra4x4;
    d.chromaCost = 0;
    KemH264EncChooseChromaIntraMode(p.src[1], p.src[2], p.srcChromaStride, p.rec[1], p.rec[2], p.recChromaStride,
                                    d.flags, KemH264EncLambda[qp], &d.chromaCost, &d.chromaMode,
                                    c->work.intraChromaPrediction[0], c->work.intraChromaPrediction[1]);
    if (inter != nullptr && KemH264InterWinsWithoutLuma(inter->cost, inter->chromaSad, d.chromaCost, uint32_t(qp),
                                                        KemH264EncLambda[qp]))
    {
        d.interKept = true;
        return d;
    }
    KemH264DecideIntraLuma(s, &c->work, p.src[0], p.srcStride, p.rec[0], p.recStride, r, c->layer->widthMbs, d.flags,
                           intraCodingMode, uint32_t(qp), &d.lumaCost, &d.kind);
    return d;
}

void CopyToInterLayer(const KemH264EncMbCoder* c, const KemH264MbRecord* r, const MbPlanes& p)
{
    KemH264Picture* out = c->interLayerOut;
    if (out == nullptr)
    {
        return;
    }
    for (int32_t y = 0; y < 16; ++y)
    {
        std::memcpy(out->y + r->reconLumaOffset + y * out->lumaStride, p.rec[0] + y * p.recStride, 16);
    }
    for (int32_t y = 0; y < 8; ++y)
    {
        std::memcpy(out->u + r->reconChromaOffset + y * out->chromaStride, p.rec[1] + y * p.recChromaStride, 8);
        std::memcpy(out->v + r->reconChromaOffset + y * out->chromaStride, p.rec[2] + y * p.recChromaStride, 8);
    }
}

// Codes the decided intra macroblock: chroma, then luma (intra 4 × 4 of the fast mode now from
// the reconstruction); record fields and levels for the writers.
void CodeIntra(KemH264EncMbCoder* c, uint32_t mb, const MbPlanes& p, int32_t qp, const IntraDecision& d,
               uint32_t intraCodingMode)
{
    KemH264MbRecord* r = c->layer->mbRecords + mb;
    KemH264EncMacroblock* w = &c->work;
    Scratch s;
    KemH264EncCodeIntraChroma(p.src[1], p.src[2], p.srcChromaStride, s.resC[0], s.resC[1], 8, p.rec[1], p.rec[2],
                              p.recChromaStride, w, r->qpChroma);
    const bool pSlice = c->sliceType == 0;
    if (d.kind == KemH264MbKindIntra16x16)
    {
        KemH264EncCodeIntra16x16(p.src[0], p.srcStride, s.resY, 16, p.rec[0], p.recStride, w, qp);
        const uint32_t luma = w->intraLumaPattern ? 15 : 0;
        r->mbTypeCode =
            uint8_t(1 + (r->intraModes[0] & 15) + 4 * w->intraChromaPattern + (luma ? 12 : 0) + (pSlice ? 5 : 0));
        r->codedBlockPattern = uint8_t(luma | w->intraChromaPattern << 4);
        ++c->counts.intra16x16;
    }
    else
    {
        if (intraCodingMode != 0)
        {
            w->intraLumaPattern = 0;
            for (uint32_t k = 0; k < 16; ++k)
            {
                const int32_t bx = 8 * int32_t((k / 4) % 2) + 4 * int32_t(k % 2);
                const int32_t by = 8 * int32_t(k / 8) + 4 * int32_t((k / 2) % 2);
                uint8_t* rec = p.rec[0] + by * p.recStride + bx;
                KemH264PredictIntra4x4(rec, p.recStride, w->intra4x4Prediction[k], 4, c->slice->blockAvailability[k],
                                       r->intraModes[k] & 15);
                KemH264EncCodeIntra4x4Block(p.src[0] + by * p.srcStride + bx, p.srcStride, s.resY, 4, rec, p.recStride,
                                            w, qp, k);
            }
        }
        r->mbTypeCode = pSlice ? 5 : 0;
        r->codedBlockPattern = uint8_t(w->intraLumaPattern | w->intraChromaPattern << 4);
        ++c->counts.intra4x4;
    }
    r->kind = d.kind;
    r->chromaPredMode = d.chromaMode;
    r->transform8x8 = 0;
    r->baseModeFlag = 0;
    r->residualPredictionFlag = 0;
    std::memset(r->vectors, 0, sizeof(r->vectors));
    std::memset(r->vectorDiffs, 0, sizeof(r->vectorDiffs));
    std::memset(r->refIdx, 0, sizeof(r->refIdx));
    LevelsToSlice(c->slice, w, true, false, r->codedBlockPattern);
    CopyToInterLayer(c, r, p);
}

// A layer above of this layer's size refines its residual in the transform domain: the 16-bit
// planes then keep the scaled coefficients (chroma blocks with their scaled DC value at position
// 0) instead of the residual.
bool CoefficientsForUpper(const KemH264EncMbCoder* c)
{
    const KemH264EncSqLyrData* up = c->layer->upper;
    return c->residualOut != nullptr && up != nullptr && up->widthMbs == c->layer->widthMbs &&
           up->heightMbs == c->layer->heightMbs;
}

// Where the reconstruction puts the scaled coefficients and the residual: one of them goes to
// the layer's planes when a layer above reads it, the other to the scratch.
struct ReconstructionTargets
{
    ResidualTarget scaled;
    ResidualTarget residual;
};

ReconstructionTargets TargetsOf(const KemH264EncMbCoder* c, const KemH264MbRecord* r, Scratch* s)
{
    const ResidualTarget kept = ResidualOf(c, r, s);
    const ResidualTarget coefficients{{s->coeffY, s->coeffC[0], s->coeffC[1]}, 16, 8};
    const ResidualTarget residual{{s->resY, s->resC[0], s->resC[1]}, 16, 8};
    if (CoefficientsForUpper(c))
    {
        return ReconstructionTargets{kept, residual};
    }
    return ReconstructionTargets{coefficients, kept};
}

// Which 4 × 4 blocks of the macroblock just reconstructed have an own residual that is not all
// zero, from the residual samples as a decoder has them: levels may inverse-transform to nothing
// in a block (most often in a part of an 8 × 8 block), and a decoder's deblocking of a layer over
// a base looks at the samples. With a predicted residual the area holds the sum; the predicted
// part comes off again (16-bit wrap, as the decoder adds it).
// Whether all 256 luma levels are zero: the levels ORed sixteen bytes at a time (the library's
// search for a non-zero one compared and branched level by level).
bool LumaLevelsZero(const int16_t* levels)
{
    const __m128i* at = reinterpret_cast<const __m128i*>(levels);
    __m128i any = _mm_setzero_si128();
    for (int32_t i = 0; i < 32; i += 4)
    {
        any = _mm_or_si128(any, _mm_or_si128(_mm_or_si128(_mm_loadu_si128(at + i), _mm_loadu_si128(at + i + 1)),
                                             _mm_or_si128(_mm_loadu_si128(at + i + 2), _mm_loadu_si128(at + i + 3))));
    }
    return _mm_movemask_epi8(_mm_cmpeq_epi8(any, _mm_setzero_si128())) == 0xFFFF;
}

void KeepOwnResidualFlags(KemH264EncMacroblock* w, const int16_t* residual, int32_t stride, bool withBase)
{
    if (LumaLevelsZero(w->interLuma))
    {
        std::memset(w->ownResidualNonZero, 0, sizeof(w->ownResidualNonZero));
        return;
    }
    int16_t own[256];
    for (int32_t y = 0; y < 16; ++y)
    {
        for (int32_t x = 0; x < 16; ++x)
        {
            const int16_t base = withBase ? w->baseLumaResidual[16 * y + x] : int16_t(0);
            own[16 * y + x] = int16_t(residual[y * stride + x] - base);
        }
    }
    KemH264CodecKernels.nonZeroBlocks4x4(own, 16, w->ownResidualNonZero);
}

// Residual, transform, quantisation and reconstruction of the inter prediction in the work
// record, with the transform chosen by the transform mode.
uint8_t CodeInterResidual(KemH264EncMbCoder* c, const KemH264MbRecord* r, const MbPlanes& p, int32_t qp,
                          bool residualPrediction, bool allow8x8)
{
    KemH264EncMacroblock* w = &c->work;
    Scratch s;
    const ReconstructionTargets t = TargetsOf(c, r, &s);
    // The scratch areas are read by nobody after the reconstruction.
    uint32_t reconstruct = residualPrediction ? uint32_t(KemH264EncReconstructResidualPrediction) : 0u;
    if (t.scaled.planes[0] == s.coeffY)
        reconstruct |= KemH264EncReconstructScaledUnread;
    if (t.residual.planes[0] == s.resY)
        reconstruct |= KemH264EncReconstructResidualUnread;
    const uint32_t mode = allow8x8 ? c->settings.transformMode : 0;
    auto quantize = [&](uint8_t t8)
    {
        KemH264EncComputeResidual(p.src[0], p.src[1], p.src[2], p.srcStride, p.srcChromaStride, w,
                                  residualPrediction ? 1 : 0);
        KemH264EncTransformQuantizeResidual(w, qp, r->qpChroma, 0, &t8, c->settings.decimate);
    };
    auto reconstructWith = [&](uint8_t t8)
    {
        KemH264EncReconstructMacroblock(t.scaled.planes[0], t.scaled.planes[1], t.scaled.planes[2], t.scaled.stride,
                                        t.scaled.chromaStride, t.residual.planes[0], t.residual.planes[1],
                                        t.residual.planes[2], t.residual.stride, t.residual.chromaStride, p.rec[0],
                                        p.rec[1], p.rec[2], p.recStride, p.recChromaStride, w, qp, r->qpChroma, t8,
                                        reconstruct);
    };
    auto code = [&](uint8_t t8)
    {
        quantize(t8);
        reconstructWith(t8);
    };
    uint8_t t8 = 0;
    switch (mode)
    {
    case 0:
        code(0);
        break;
    case 1:
        code(1);
        t8 = 1;
        break;
    case 2:
        // The choice reads the 8 × 8 levels alone: the macroblock is reconstructed once, with the
        // transform it keeps (the 4 × 4 coding starts again from the samples and writes every
        // level and output itself).
        quantize(1);
        if (!KemH264EncKeeps8x8Transform(w))
        {
            code(0);
            break;
        }
        reconstructWith(1);
        t8 = 1;
        break;
    default:
    {
        code(1);
        const double cost8 = KemH264EncMacroblockCost(w, 1, qp, p.src[0], p.srcStride, p.rec[0], p.recStride);
        code(0);
        const double cost4 = KemH264EncMacroblockCost(w, 0, qp, p.src[0], p.srcStride, p.rec[0], p.recStride);
        if (cost8 < cost4)
        {
            code(1);
            t8 = 1;
        }
        break;
    }
    }
    if (c->lower != nullptr)
    {
        KeepOwnResidualFlags(w, t.residual.planes[0], t.residual.stride, residualPrediction);
    }
    return t8;
}

// An intra macroblock: intra slices decide intra 4 × 4 on the reconstruction (the full mode), P
// slices with the layer's intra coding mode. Returns the luma and chroma cost.
uint32_t IntraMb(KemH264EncMbCoder* c, uint32_t mb, const MbPlanes& p, int32_t qp, bool forced,
                 KemH264EncStageClock& clock)
{
    const uint32_t mode = c->sliceType != 0 ? 0 : c->settings.intraCodingMode;
    const IntraDecision d = DecideIntra(c, mb, p, qp, mode);
    clock.Switch(KemH264EncStageResidual);
    CodeIntra(c, mb, p, qp, d, mode);
    c->counts.forcedIntra += forced && c->sliceType == 0 ? 1 : 0;
    return d.lumaCost + d.chromaCost;
}

// What the inter decisions read of the macroblock.
KemH264InterMbInput InterInput(const KemH264EncMbCoder* c, uint32_t mb, const KemH264MvNeighbours* n, int32_t qp)
{
    KemH264InterMbInput in{};
    in.settings = c->searchSettings;
    in.limits = c->limits;
    in.source = c->source;
    in.references[0] = c->references[0];
    in.references[1] = c->references[1] != nullptr ? c->references[1] : c->references[0];
    in.record = c->layer->mbRecords + mb;
    in.neighbours = n;
    in.analysis = c->analysis != nullptr ? c->analysis + mb : nullptr;
    in.column = mb % c->layer->widthMbs;
    in.row = mb / c->layer->widthMbs;
    in.qp = uint32_t(qp);
    in.lambda = KemH264EncLambda[qp];
    in.skipForbidden = c->settings.skipForbidden != 0;
    return in;
}

// Inter prediction of the record's motion, into the work record or straight into the
// reconstruction. Returns whether the 8 × 8 transform may be used.
bool PredictInter(KemH264EncMbCoder* c, const KemH264MbRecord* r, uint32_t mb, const MbPlanes& p, bool direct)
{
    const uint32_t column = mb % c->layer->widthMbs, row = mb / c->layer->widthMbs;
    // An inherited second reference index of a picture with one reference reads the first
    // rather than nothing.
    const KemH264Picture* const references[2] = {c->references[0],
                                                 c->references[1] != nullptr ? c->references[1] : c->references[0]};
    uint8_t allow8x8 = 1;
    KemH264PredictInterMb(c->limits, column, row, references, r, direct ? p.rec[0] : c->work.interLumaPrediction,
                          direct ? p.recStride : 16, direct ? p.rec[1] : c->work.interChromaPrediction[0],
                          direct ? p.rec[2] : c->work.interChromaPrediction[1], direct ? p.recChromaStride : 8, false,
                          &allow8x8);
    return allow8x8 != 0;
}

// A 16 × 16 macroblock on reference 0 at the P_Skip vector without coefficients is P_Skip.
void SkipIfSame(KemH264EncMbCoder* c, KemH264MbRecord* r, uint32_t mb, const KemH264MvPredictor* loaded)
{
    // A skipped macroblock cannot carry a predicted residual.
    if (c->settings.skipForbidden || r->codedBlockPattern != 0 || r->mbTypeCode != KemH264PMbType16x16 ||
        r->refIdx[0] != 0 || r->residualPredictionFlag != 0)
    {
        return;
    }
    KemH264Mv skip;
    if (loaded != nullptr)
    {
        skip = KemH264MvPredictorSkip(loaded);
    }
    else
    {
        const KemH264MvNeighbours n = NeighboursOf(c->layer, mb);
        skip = KemH264PredictSkipMv(r, &n);
    }
    if (SameMv(r->vectors[0], skip))
    {
        r->kind = KemH264MbKindSkip;
        r->mbTypeCode = KemH264PMbTypeSkip;
        r->baseModeFlag = 0;
        std::memset(r->vectorDiffs, 0, sizeof(r->vectorDiffs));
    }
}

// A P_Skip decision whose vector lies outside the vector limits would be predicted from the
// clamped vector here but from the unclamped one by a decoder: such a macroblock becomes 16 × 16
// at the clamped vector, which its vector difference carries.
void KeepSkipInsideLimits(KemH264EncMbCoder* c, KemH264MbRecord* r, uint32_t mb)
{
    if (r->kind != KemH264MbKindSkip)
    {
        return;
    }
    const uint32_t column = mb % c->layer->widthMbs, row = mb / c->layer->widthMbs;
    const KemH264Mv v = r->vectors[0];
    if (SameMv(KemH264MotionClamp(c->limits, column, row, v), v))
    {
        return;
    }
    r->kind = KemH264MbKindInter;
    r->mbTypeCode = KemH264PMbType16x16;
    std::memset(r->refIdx, 0, sizeof(r->refIdx));
    std::memset(r->motionPredictionFlags, 0, sizeof(r->motionPredictionFlags));
    const KemH264MvNeighbours n = NeighboursOf(c->layer, mb);
    KemH264FinalizeMbMotion(c->limits, column, row, &n, r, false);
}

// Record fields of a coded inter macroblock; counts it.
// loaded: the neighbours' predictor when the caller has it loaded for this macroblock, else null.
void FinishInter(KemH264EncMbCoder* c, KemH264MbRecord* r, uint32_t mb, uint8_t transform8x8,
                 const KemH264MvPredictor* loaded = nullptr)
{
    const KemH264EncMacroblock* w = &c->work;
    r->transform8x8 = transform8x8;
    r->codedBlockPattern = uint8_t(w->interLumaPattern | w->chromaPattern << 4);
    if (r->kind != KemH264MbKindSkip)
    {
        SkipIfSame(c, r, mb, loaded);
    }
    LevelsToSlice(c->slice, w, false, transform8x8 != 0, r->codedBlockPattern);
    if (r->kind == KemH264MbKindSkip)
    {
        ++c->counts.skip;
    }
    else
    {
        ++c->counts.inter;
    }
}

// Non-zero chroma levels per 4 × 4 block, for the deblocking of a macroblock whose residual is
// partly predicted.
// A block's sixteen levels become one byte each, 1 where non-zero, summed by the byte SAD (the
// compiler's own vector form of the count widened every level to 32 bits).
void ChromaDeblockCounts(const KemH264EncMacroblock* w, KemH264MbRecord* r)
{
    const __m128i zero = _mm_setzero_si128(), one = _mm_set1_epi8(1);
    for (uint32_t i = 0; i < 8; ++i)
    {
        const __m128i* b = reinterpret_cast<const __m128i*>(w->interChroma + 16 * i);
        const __m128i zeros = _mm_packs_epi16(_mm_cmpeq_epi16(_mm_loadu_si128(b), zero),
                                              _mm_cmpeq_epi16(_mm_loadu_si128(b + 1), zero));
        const __m128i sums = _mm_sad_epu8(_mm_add_epi8(zeros, one), zero);
        r->deblockNonZero[16 + i] = uint8_t(_mm_cvtsi128_si32(sums) + _mm_extract_epi16(sums, 4));
    }
}

// The luma deblocking flags of a macroblock of a layer over a base as a decoder derives them: a
// 4 × 4 block counts as coded when its own residual (ownNonZero, raster; null: none) or the
// residual predicted from the layer below is not zero, not their sum, which may cancel out. From
// codec version 3 on an 8 × 8-transform macroblock's flags are merged per quadrant.
void DeblockFlagsAsDecoded(const KemH264EncMbCoder* c, KemH264MbRecord* r, const uint8_t* ownNonZero,
                           uint8_t transform8x8)
{
    const KemH264EncMacroblock* w = &c->work;
    uint8_t predicted[16];
    KemH264CodecKernels.nonZeroBlocks4x4(w->baseLumaResidual, 16, predicted);
    uint8_t blocks[16];
    for (uint32_t i = 0; i < 16; ++i)
    {
        const bool own = ownNonZero != nullptr && ownNonZero[i] != 0;
        blocks[KemH264RasterToBlock[i]] = own || predicted[i] != 0 ? 1 : 0;
    }
    // The 8 × 8 transform is signalled only with coded luma.
    if (transform8x8 && (r->codedBlockPattern & 15) != 0 && w->flagLayout >= 3)
    {
        KemH264MergeNonZeroFlags8x8(blocks, blocks, true);
    }
    std::memcpy(r->deblockNonZero, blocks, sizeof(blocks));
    ChromaDeblockCounts(w, r);
}

void ClearWork(KemH264EncMacroblock* w)
{
    w->interLumaPattern = 0;
    w->chromaPattern = 0;
    w->intraLumaPattern = 0;
    w->intraChromaPattern = 0;
    std::memset(w->lumaDc, 0, sizeof(w->lumaDc));
}

} // namespace

bool KemH264EncKeeps8x8Transform(const KemH264EncMacroblock* mb)
{
    if (mb->interLumaPattern == 0)
    {
        return true;
    }
    uint32_t sum = 0;
    for (uint32_t q = 0; q < 4; ++q)
    {
        for (uint32_t i = 16; i < 64; ++i)
        {
            sum += uint32_t(std::abs(mb->interLuma[64 * q + KemH264ZigZag8x8[i]]));
        }
    }
    return sum <= 1;
}

void KemH264EncMbCoderInit(KemH264EncMbCoder* coder)
{
    std::memset(coder, 0, sizeof(*coder));
    KemH264EncMacroblockInit(&coder->work);
}

void KemH264EncMbCoderStartPicture(KemH264EncMbCoder* coder)
{
    std::memset(&coder->counts, 0, sizeof(coder->counts));
}

void KemH264EncMbCoderStartSlice(void* coderContext, uint32_t sliceType, int32_t sliceQp)
{
    KemH264EncMbCoder* coder = static_cast<KemH264EncMbCoder*>(coderContext);
    coder->sliceType = sliceType % 5;
    coder->sliceQp = sliceQp;
    if (coder->sliceType == 0 && coder->search != nullptr && coder->searchSettings != nullptr)
    {
        KemH264MotionSearchSetUp(coder->search, coder->searchSettings);
    }
}

uint32_t KemH264EncodeMb(KemH264EncMbCoder* c, uint32_t mb, bool forceIntra)
{
    KemH264EncStageClock clock(c->stageTimes, KemH264EncStageModeDecision);
    KemH264MbRecord* r = c->layer->mbRecords + mb;
    KemH264MbRecordClearForRecode(r);
    r->baseModeFlag = 0;
    r->residualPredictionFlag = 0;
    ClearWork(&c->work);
    const MbPlanes p = PlanesOf(c, r);
    const int32_t qp = QpOf(c, mb);
    TakeQp(c, r, qp);
    const uint32_t lambda = KemH264EncLambda[qp];

    // Without a reference picture there is nothing to predict from but the picture itself.
    if (c->sliceType != 0 || forceIntra || c->references[0] == nullptr)
    {
        return IntraMb(c, mb, p, qp, forceIntra, clock);
    }

    clock.Switch(KemH264EncStageMotionSearch);
    const uint32_t column = mb % c->layer->widthMbs, row = mb / c->layer->widthMbs;
    const KemH264MvNeighbours n = NeighboursOf(c->layer, mb);
    KemH264MbAnalysis* analysis = c->analysis != nullptr ? c->analysis + mb : nullptr;
    KemH264InterMbInput in = InterInput(c, mb, &n, qp);
    // Zero motion on a second reference the picture does not have would code a reference index
    // the slice cannot carry: the first reference serves.
    KemH264MbAnalysis oneReference;
    if (analysis != nullptr && analysis->zeroMotionSecondRef && c->references[1] == nullptr)
    {
        oneReference = *analysis;
        oneReference.zeroMotionSecondRef = 0;
        in.analysis = &oneReference;
    }
    uint32_t interCost = 0;
    KemH264DecideInterMb(c->search, &in, &c->choice, &interCost);
    const bool skipDecision = r->mbTypeCode == KemH264PMbTypeSkip;
    r->kind = skipDecision ? KemH264MbKindSkip : KemH264MbKindInter;
    KemH264FinalizeMbMotionWith(c->limits, column, row, &c->search->neighbourPredictor, r, false);
    KeepSkipInsideLimits(c, r, mb);
    clock.Switch(KemH264EncStageResidual);

    const bool isStatic =
        analysis != nullptr && (analysis->staticBits & KemH264AnalysisStaticAll) == KemH264AnalysisStaticAll;
    if ((isStatic && c->settings.staticSkip) || r->kind == KemH264MbKindSkip)
    {
        // Nothing worth coding: the prediction is the reconstruction.
        PredictInter(c, r, mb, p, true);
        c->work.interLumaPattern = 0;
        c->work.chromaPattern = 0;
        FinishInter(c, r, mb, 0, &c->search->neighbourPredictor);
        return interCost;
    }

    const bool allow8x8 = PredictInter(c, r, mb, p, false);
    clock.Switch(KemH264EncStageModeDecision);
    const uint32_t chromaSad =
        KemVideoKernels.sad8x8(p.src[1], p.srcChromaStride, c->work.interChromaPrediction[0], 8) +
        KemVideoKernels.sad8x8(p.src[2], p.srcChromaStride, c->work.interChromaPrediction[1], 8);
    if (!isStatic && KemH264IntraCheckWanted(c->settings.intraSkipMode, uint32_t(qp), interCost, chromaSad))
    {
        // The inter decision's record is kept aside: the intra decision writes its modes.
        const KemH264MbRecord inter = *r;
        const InterSide side{interCost, chromaSad};
        const IntraDecision d = DecideIntra(c, mb, p, qp, c->settings.intraCodingMode, &side);
        const uint32_t intraCost =
            d.interKept ? 0
                        : KemH264IntraMbCost(d.kind == KemH264MbKindIntra4x4, r->intraModes[0] & 15, d.lumaCost,
                                             d.chromaCost, lambda);
        if (!d.interKept && KemH264PreferIntra(interCost, chromaSad, d.chromaCost, intraCost, uint32_t(qp)))
        {
            clock.Switch(KemH264EncStageResidual);
            CodeIntra(c, mb, p, qp, d, c->settings.intraCodingMode);
            return intraCost;
        }
        *r = inter;
    }
    clock.Switch(KemH264EncStageResidual);
    const uint8_t t8 = CodeInterResidual(c, r, p, qp, false, allow8x8);
    FinishInter(c, r, mb, t8, &c->search->neighbourPredictor);
    return interCost;
}

uint32_t KemH264EncodeSkipMb(KemH264EncMbCoder* c, uint32_t mb)
{
    if (c->references[0] == nullptr)
    {
        return KemH264EncodeMb(c, mb, true);
    }
    KemH264MbRecord* r = c->layer->mbRecords + mb;
    KemH264MbRecordClearForRecode(r);
    r->baseModeFlag = 0;
    r->residualPredictionFlag = 0;
    TakeQp(c, r, c->sliceQp < 0 ? 0 : c->sliceQp > 51 ? 51 : c->sliceQp);
    r->kind = KemH264MbKindSkip;
    r->mbTypeCode = KemH264PMbTypeSkip;
    // A decoder predicts a skipped macroblock at the predicted skip vector, which is zero only
    // where the neighbours make it so: the prediction follows it.
    const KemH264MvNeighbours n = NeighboursOf(c->layer, mb);
    const KemH264Mv v = KemH264PredictSkipMv(r, &n);
    for (KemH264Mv& b : r->vectors)
    {
        b = v;
    }
    const MbPlanes p = PlanesOf(c, r);
    PredictInter(c, r, mb, p, true);
    ++c->counts.skip;
    return 0;
}

namespace
{

const KemH264MbRecord* LowerOf(const KemH264EncMbCoder* c, uint32_t mb)
{
    const uint32_t w = c->layer->widthMbs;
    const uint32_t column = mb % w, row = mb / w;
    const KemH264SvcLowerLayerInfo* l = c->lower;
    if (l == nullptr)
    {
        return nullptr;
    }
    if (c->scalabilityType == 0)
    {
        return column < l->widthInMbs && row < l->heightInMbs ? l->records + row * l->widthInMbs + column : nullptr;
    }
    return column / 2 < l->widthInMbs && row / 2 < l->heightInMbs ? l->records + (row / 2) * l->widthInMbs + column / 2
                                                                  : nullptr;
}

// The up-sampled lower layer under the macroblock as its prediction (I_BL). False when the
// lower layer cannot be up-sampled there.
bool UpsampleIntra(KemH264EncMbCoder* c, uint32_t mb)
{
    const KemH264MbRecord* lower = LowerOf(c, mb);
    if (!c->interLayerIntra || c->scalabilityType > 1 || c->lowerIntra == nullptr || lower == nullptr)
    {
        return false;
    }
    if (c->scalabilityType == 1)
    {
        return KemH264SvcUpsampleIntraMb(c->lowerIntra, c->lower->records, c->lower->widthInMbs, c->lower->heightInMbs,
                                         c->slice, c->constrainedIntraResampling != 0);
    }
    // The same resolution: the lower macroblock's samples as they are.
    const KemH264Picture* l = c->lowerIntra;
    KemH264IntraUpsample& u = c->slice->intraUpsample;
    for (int32_t y = 0; y < 16; ++y)
    {
        std::memcpy(u.luma + 16 * y, l->y + lower->reconLumaOffset + y * l->lumaStride, 16);
    }
    for (int32_t y = 0; y < 8; ++y)
    {
        std::memcpy(u.u + 8 * y, l->u + lower->reconChromaOffset + y * l->chromaStride, 8);
        std::memcpy(u.v + 8 * y, l->v + lower->reconChromaOffset + y * l->chromaStride, 8);
    }
    return true;
}

void UpsampledAsPrediction(KemH264EncMbCoder* c)
{
    std::memcpy(c->work.interLumaPrediction, c->slice->intraUpsample.luma, 256);
    std::memcpy(c->work.interChromaPrediction[0], c->slice->intraUpsample.u, 64);
    std::memcpy(c->work.interChromaPrediction[1], c->slice->intraUpsample.v, 64);
}

// Σ|src − prediction − base| (base absent: zero), through the video kernels.
uint32_t Sad16x16Residual(const uint8_t* src, int32_t stride, const uint8_t* prediction, const int16_t* base)
{
    const KemVideoKernelTable& k = KemVideoKernels;
    return base ? k.sadWithResidual16x16(src, stride, prediction, 16, base, 16) : k.sad16x16(src, stride, prediction, 16);
}

// The lower layer's up-sampled residual into the work record's base residual. False when the
// lower macroblock has none (P_Skip, intra, nothing coded).
bool TakeLowerResidual(KemH264EncMbCoder* c)
{
    if (c->scalabilityType != 1 || c->lower == nullptr || c->lower->residual == nullptr ||
        !KemH264SvcResidualAvailable(c->lower, c->slice))
    {
        return false;
    }
    std::memcpy(c->work.baseLumaResidual, c->slice->residualPrediction, sizeof(c->work.baseLumaResidual));
    std::memcpy(c->work.baseChromaResidual, c->slice->chromaResidualPrediction, sizeof(c->work.baseChromaResidual));
    return true;
}

// Same size: whether the lower macroblock's scaled coefficients can refine this one: inter, not
// skipped, with levels or a refined residual of its own, and on the 4 × 4 transform, which the
// refinement then keeps (a decoder accumulates coefficients of one transform size only). A lower
// macroblock that predicts its residual from a smaller layer below it has part of its residual
// in the sample domain only, which its coefficients do not carry.
bool LowerCoefficientsUsable(const KemH264EncMbCoder* c, const KemH264MbRecord* lower)
{
    if (c->scalabilityType != 0 || c->lower == nullptr || c->lower->residual == nullptr || lower == nullptr)
    {
        return false;
    }
    const KemH264SvcLowerLayerInfo* below = c->lower->below;
    const bool smallerBelow = below != nullptr && (below->widthInMbs != c->lower->widthInMbs ||
                                                   below->heightInMbs != c->lower->heightInMbs);
    return lower->kind >= KemH264MbKindInter && lower->kind != KemH264MbKindSkip &&
           (lower->codedBlockPattern != 0 || lower->residualPredictionFlag != 0) && lower->transform8x8 == 0 &&
           !(smallerBelow && lower->residualPredictionFlag != 0);
}

// The slice context's coefficient arrays back into the work record's inter areas (the inverse
// of LevelsToSlice for the 4 × 4 transform).
void SliceToInterLevels(const KemH264SliceContext* s, KemH264EncMacroblock* w)
{
    for (uint32_t k = 0; k < 16; ++k)
    {
        int16_t* b = w->interLuma + KemH264EncLumaBlockOffset(k);
        for (uint32_t row = 0; row < 4; ++row)
        {
            std::memcpy(b + 8 * row, s->lumaCoefficients[k] + 4 * row, 4 * sizeof(int16_t));
        }
    }
    for (uint32_t p = 0; p < 2; ++p)
    {
        for (uint32_t j = 0; j < 4; ++j)
        {
            w->interChromaDc[4 * p + j] = s->chromaDc[p][j];
            std::memcpy(w->interChroma + 64 * p + 16 * j, s->chromaCoefficients[p][j], 16 * sizeof(int16_t));
        }
    }
}

// This macroblock's levels (zero for one that codes none) added to the lower macroblock's scaled
// coefficients and inverse-transformed onto the inter prediction, as a decoder accumulates a
// quality layer; the deblocking sees the accumulated luma coefficients.
void AccumulateLower(KemH264EncMbCoder* c, KemH264MbRecord* r, const KemH264MbRecord* lower, const MbPlanes& p)
{
    const KemH264Picture* b = c->lower->residual;
    Scratch s;
    const ReconstructionTargets t = TargetsOf(c, r, &s);
    uint8_t flags[16];
    KemH264EncReconstructAccumulated(b->wideY[0] + lower->reconLumaOffset, b->wideU + lower->reconChromaOffset,
                                     b->wideV + lower->reconChromaOffset, b->lumaStride, b->chromaStride,
                                     t.scaled.planes[0], t.scaled.planes[1], t.scaled.planes[2], t.scaled.stride,
                                     t.scaled.chromaStride, t.residual.planes[0], t.residual.planes[1],
                                     t.residual.planes[2], t.residual.stride, t.residual.chromaStride, p.rec[0],
                                     p.rec[1], p.rec[2], p.recStride, p.recChromaStride, &c->work, r->qp,
                                     r->qpChroma, 0, flags);
    std::memcpy(r->deblockNonZero, flags, sizeof(flags));
    ChromaDeblockCounts(&c->work, r);
}

// Same size: the lower macroblock's scaled coefficients, weighted back to the forward
// transform's scale, come off this macroblock's transformed residual before quantisation; the
// reconstruction adds them back (AccumulateLower).
void RefineLowerCoefficients(KemH264EncMbCoder* c, KemH264MbRecord* r, const KemH264MbRecord* lower,
                             const MbPlanes& p)
{
    KemH264EncMacroblock* w = &c->work;
    KemH264EncComputeResidual(p.src[0], p.src[1], p.src[2], p.srcStride, p.srcChromaStride, w, 0);
    KemH264EncTransformResidual(w, 0);
    LevelsToSlice(c->slice, w, false, false, 0x2F);
    KemH264SvcSubtractLowerCoefficients(c->lower->residual, c->lower->records, c->slice);
    SliceToInterLevels(c->slice, w);
    KemH264EncQuantizeResidual(w, r->qp, r->qpChroma, 0, 0);
    AccumulateLower(c, r, lower, p);
}

void AddClip(const uint8_t* prediction, int32_t predictionStride, const int16_t* residual, int32_t residualStride,
             uint8_t* out, int32_t outStride, int32_t size)
{
    for (int32_t y = 0; y < size; ++y)
    {
        for (int32_t x = 0; x < size; ++x)
        {
            const int32_t v = prediction[y * predictionStride + x] + residual[y * residualStride + x];
            out[y * outStride + x] = uint8_t(v < 0 ? 0 : v > 255 ? 255 : v);
        }
    }
}

// Keeps the residual a layer above predicts from: the predicted residual alone (no levels of
// this macroblock's own).
void StoreResidual(const KemH264EncMbCoder* c, const KemH264MbRecord* r, const int16_t* luma, const int16_t* cb,
                   const int16_t* cr)
{
    if (c->residualOut == nullptr)
    {
        return;
    }
    Scratch s;
    const ResidualTarget t = ResidualOf(c, r, &s);
    for (int32_t y = 0; y < 16; ++y)
    {
        std::memcpy(t.planes[0] + y * t.stride, luma + 16 * y, 16 * sizeof(int16_t));
    }
    for (int32_t y = 0; y < 8; ++y)
    {
        std::memcpy(t.planes[1] + y * t.chromaStride, cb + 8 * y, 8 * sizeof(int16_t));
        std::memcpy(t.planes[2] + y * t.chromaStride, cr + 8 * y, 8 * sizeof(int16_t));
    }
}

void InheritedAsBaseMode(KemH264MbRecord* r)
{
    if (r->kind == KemH264MbKindSkip || r->kind == KemH264MbKindInter)
    {
        r->kind = KemH264MbKindInterBaseMode;
    }
    if (r->mbTypeCode == KemH264PMbTypeSkip)
    {
        r->mbTypeCode = KemH264PMbType16x16;
    }
}

void InterLayerIntraMb(KemH264EncMbCoder* c, KemH264MbRecord* r, uint32_t mb, const MbPlanes& p, int32_t qp)
{
    UpsampledAsPrediction(c);
    const uint8_t t8 = CodeInterResidual(c, r, p, qp, false, true);
    r->kind = KemH264MbKindIntraBaseLayer;
    r->baseModeFlag = 1;
    r->residualPredictionFlag = 0;
    r->transform8x8 = t8;
    r->codedBlockPattern = uint8_t(c->work.interLumaPattern | c->work.chromaPattern << 4);
    DeblockFlagsAsDecoded(c, r, c->work.ownResidualNonZero, t8);
    LevelsToSlice(c->slice, &c->work, false, t8 != 0, r->codedBlockPattern);
    CopyToInterLayer(c, r, p);
    ++c->counts.interLayerIntra;
    ++c->counts.baseMode;
    (void)mb;
}

} // namespace

uint32_t KemH264EncodePredictedMb(KemH264EncMbCoder* c, uint32_t mb, bool forceIntra)
{
    KemH264MbRecord* r = c->layer->mbRecords + mb;
    ClearWork(&c->work);
    std::memset(c->work.baseLumaResidual, 0, sizeof(c->work.baseLumaResidual));
    std::memset(c->work.baseChromaResidual, 0, sizeof(c->work.baseChromaResidual));
    const MbPlanes p = PlanesOf(c, r);
    const int32_t qp = QpOf(c, mb);
    TakeQp(c, r, qp);
    r->baseModeFlag = 1;
    r->residualPredictionFlag = 0;
    const KemH264MbRecord* lower = LowerOf(c, mb);

    const bool lowerIntra = r->kind == KemH264MbKindIntraBaseLayer;
    if (!forceIntra && lowerIntra && UpsampleIntra(c, mb))
    {
        InterLayerIntraMb(c, r, mb, p, qp);
        return Sad16x16Residual(p.src[0], p.srcStride, c->work.interLumaPrediction, nullptr);
    }
    if (forceIntra || lowerIntra || lower == nullptr || c->sliceType != 0 || c->references[0] == nullptr)
    {
        // Coded as in a layer of its own: intra from this layer's own neighbours.
        KemH264EncStageClock untimed(nullptr, KemH264EncStageModeDecision);
        return IntraMb(c, mb, p, qp, forceIntra, untimed);
    }

    const uint32_t column = mb % c->layer->widthMbs, row = mb / c->layer->widthMbs;
    const KemH264MvNeighbours n = NeighboursOf(c->layer, mb);
    KemH264MbAnalysis* analysis = c->analysis != nullptr ? c->analysis + mb : nullptr;
    for (uint8_t& f : r->motionPredictionFlags)
    {
        f = 1;
    }
    uint32_t interCost = 0;
    if (c->scalabilityType == 1)
    {
        KemH264PredictedMbInput in{};
        in.base = InterInput(c, mb, &n, qp);
        const uint8_t flags = c->layer->availability[mb];
        const uint32_t w = c->layer->widthMbs;
        const int64_t at[4] = {int64_t(mb) - 1, int64_t(mb) + 1, int64_t(mb) - w, int64_t(mb) + w};
        const uint8_t bits[4] = {KemH264LayerNeighbourLeft, KemH264LayerNeighbourRight, KemH264LayerNeighbourUpper,
                                 KemH264LayerNeighbourLower};
        // Only macroblocks of this thread's range: another slice thread may be coding the others.
        const KemH264SliceContext* sc = c->slice;
        for (uint32_t i = 0; i < 4; ++i)
        {
            const bool there = (flags & bits[i]) != 0 && at[i] >= int64_t(sc->firstMb) &&
                               at[i] <= int64_t(sc->lastMb) && at[i] < int64_t(c->layer->numMbs);
            in.sides[i] = there ? c->layer->mbRecords + at[i] : nullptr;
            in.sideAnalyses[i] = there && c->analysis != nullptr ? c->analysis + at[i] : nullptr;
        }
        in.lowerColocated = lower;
        in.ownAnalysis = analysis;
        in.pictureAllowsNeighbourSearch = true;
        in.interLayerPrediction = true;
        in.lowerRefinesSubSamples = c->searchSettings != nullptr && c->searchSettings->meAccuracy > 0;
        KemH264DecideInterMbPredicted(c->search, &in, &interCost);
    }
    if (r->baseModeFlag)
    {
        // The motion a decoder infers from the lower layer, unchanged. The writers take a P_Skip
        // kind for a skipped macroblock, whose motion a decoder would predict instead.
        InheritedAsBaseMode(r);
        ++c->counts.baseMode;
    }
    else
    {
        // Own motion: predicted from this layer's neighbours.
        std::memset(r->motionPredictionFlags, 0, sizeof(r->motionPredictionFlags));
        if (r->kind == KemH264MbKindSkip || r->kind == KemH264MbKindInterBaseMode)
        {
            r->kind = KemH264MbKindInter;
            if (r->mbTypeCode == KemH264PMbTypeSkip)
            {
                r->mbTypeCode = KemH264PMbType16x16;
            }
        }
        KemH264FinalizeMbMotion(c->limits, column, row, &n, r, true);
    }

    const bool isStatic =
        analysis != nullptr && (analysis->staticBits & KemH264AnalysisStaticAll) == KemH264AnalysisStaticAll;
    if (isStatic && c->settings.staticSkip)
    {
        PredictInter(c, r, mb, p, true);
        FinishInter(c, r, mb, 0);
        return interCost;
    }
    const bool allow8x8 = PredictInter(c, r, mb, p, false);
    if (c->residualPrediction && LowerCoefficientsUsable(c, lower))
    {
        RefineLowerCoefficients(c, r, lower, p);
        r->residualPredictionFlag = 1;
        FinishInter(c, r, mb, 0);
        ++c->counts.residualPrediction;
        return interCost;
    }
    bool residualPrediction = false;
    const bool baseTaken = c->residualPrediction && TakeLowerResidual(c);
    if (baseTaken)
    {
        const uint32_t without = Sad16x16Residual(p.src[0], p.srcStride, c->work.interLumaPrediction, nullptr);
        const uint32_t with =
            Sad16x16Residual(p.src[0], p.srcStride, c->work.interLumaPrediction, c->work.baseLumaResidual);
        residualPrediction = with < without;
    }
    // Still zero from the start of the macroblock unless the lower residual was taken.
    if (baseTaken && !residualPrediction)
    {
        std::memset(c->work.baseLumaResidual, 0, sizeof(c->work.baseLumaResidual));
        std::memset(c->work.baseChromaResidual, 0, sizeof(c->work.baseChromaResidual));
    }
    const uint8_t t8 = CodeInterResidual(c, r, p, qp, residualPrediction, allow8x8);
    r->residualPredictionFlag = residualPrediction ? 1 : 0;
    FinishInter(c, r, mb, t8);
    DeblockFlagsAsDecoded(c, r, c->work.ownResidualNonZero, t8);
    if (residualPrediction)
    {
        ++c->counts.residualPrediction;
    }
    return interCost;
}

uint32_t KemH264EncodeBaseModeMb(KemH264EncMbCoder* c, uint32_t mb)
{
    KemH264MbRecord* r = c->layer->mbRecords + mb;
    if (r->kind != KemH264MbKindIntraBaseLayer && c->references[0] == nullptr)
    {
        return KemH264EncodePredictedMb(c, mb, true);
    }
    ClearWork(&c->work);
    // Nothing of its own is coded: the levels the deblocking counts and the writers read are
    // zero, not what this thread's coder left from its last coded macroblock.
    std::memset(c->work.interLuma, 0, sizeof(c->work.interLuma));
    std::memset(c->work.interChroma, 0, sizeof(c->work.interChroma));
    std::memset(c->work.interChromaDc, 0, sizeof(c->work.interChromaDc));
    const MbPlanes p = PlanesOf(c, r);
    TakeQp(c, r, c->sliceQp < 0 ? 0 : c->sliceQp > 51 ? 51 : c->sliceQp);
    r->baseModeFlag = 1;
    r->residualPredictionFlag = 0;
    r->codedBlockPattern = 0;
    r->transform8x8 = 0;
    std::memset(r->vectorDiffs, 0, sizeof(r->vectorDiffs));
    ++c->counts.baseMode;
    if (r->kind == KemH264MbKindIntraBaseLayer)
    {
        if (UpsampleIntra(c, mb))
        {
            const KemH264IntraUpsample& u = c->slice->intraUpsample;
            for (int32_t y = 0; y < 16; ++y)
            {
                std::memcpy(p.rec[0] + y * p.recStride, u.luma + 16 * y, 16);
            }
            for (int32_t y = 0; y < 8; ++y)
            {
                std::memcpy(p.rec[1] + y * p.recChromaStride, u.u + 8 * y, 8);
                std::memcpy(p.rec[2] + y * p.recChromaStride, u.v + 8 * y, 8);
            }
            ++c->counts.interLayerIntra;
        }
        CopyToInterLayer(c, r, p);
        LevelsToSlice(c->slice, &c->work, false, false, 0x2F);
        return 0;
    }
    for (uint8_t& f : r->motionPredictionFlags)
    {
        f = 1;
    }
    InheritedAsBaseMode(r);
    PredictInter(c, r, mb, p, false);
    const KemH264MbRecord* lower = LowerOf(c, mb);
    if (LowerCoefficientsUsable(c, lower))
    {
        // Nothing of its own: the lower macroblock's coefficients alone.
        AccumulateLower(c, r, lower, p);
        r->residualPredictionFlag = 1;
        ++c->counts.residualPrediction;
    }
    else if (lower != nullptr && TakeLowerResidual(c))
    {
        AddClip(c->work.interLumaPrediction, 16, c->work.baseLumaResidual, 16, p.rec[0], p.recStride, 16);
        AddClip(c->work.interChromaPrediction[0], 8, c->work.baseChromaResidual[0], 8, p.rec[1], p.recChromaStride, 8);
        AddClip(c->work.interChromaPrediction[1], 8, c->work.baseChromaResidual[1], 8, p.rec[2], p.recChromaStride, 8);
        StoreResidual(c, r, c->work.baseLumaResidual, c->work.baseChromaResidual[0], c->work.baseChromaResidual[1]);
        r->residualPredictionFlag = 1;
        // A decoder filters the edges of blocks whose predicted residual is not zero as coded.
        DeblockFlagsAsDecoded(c, r, nullptr, 0);
        ++c->counts.residualPrediction;
    }
    else
    {
        for (int32_t y = 0; y < 16; ++y)
        {
            std::memcpy(p.rec[0] + y * p.recStride, c->work.interLumaPrediction + 16 * y, 16);
        }
        for (int32_t y = 0; y < 8; ++y)
        {
            std::memcpy(p.rec[1] + y * p.recChromaStride, c->work.interChromaPrediction[0] + 8 * y, 8);
            std::memcpy(p.rec[2] + y * p.recChromaStride, c->work.interChromaPrediction[1] + 8 * y, 8);
        }
    }
    LevelsToSlice(c->slice, &c->work, false, false, 0x2F);
    return 0;
}

namespace
{
// Asks for the next macroblock's source rows while this one is coded: its 32 rows (16 luma, 8
// of each chroma plane) lie a picture row apart, more streams than the processor's prefetcher
// follows, and the first to read them (the intra scan, the motion search) would wait for each.
void PrefetchNextSource(const KemH264EncMbCoder* c, uint32_t mb)
{
    const KemH264EncSqLyrData* l = c->layer;
    if (c->source == nullptr || mb + 1 >= l->numMbs)
    {
        return;
    }
    // The addresses from the macroblock's position, not from its record: the next macroblock may
    // open another thread's slice, which writes that record meanwhile.
    const uint32_t next = mb + 1, x = next % l->widthMbs, row = next / l->widthMbs;
    const uint8_t* y = c->source->y + int32_t(16 * x) + int32_t(16 * row) * c->source->lumaStride;
    for (int32_t i = 0; i < 16; ++i)
    {
        _mm_prefetch(reinterpret_cast<const char*>(y + i * c->source->lumaStride), _MM_HINT_T0);
    }
    const int32_t chromaOffset = int32_t(8 * x) + int32_t(8 * row) * c->source->chromaStride;
    const uint8_t* u = c->source->u + chromaOffset;
    const uint8_t* v = c->source->v + chromaOffset;
    for (int32_t i = 0; i < 8; ++i)
    {
        _mm_prefetch(reinterpret_cast<const char*>(u + i * c->source->chromaStride), _MM_HINT_T0);
        _mm_prefetch(reinterpret_cast<const char*>(v + i * c->source->chromaStride), _MM_HINT_T0);
    }
    // And the rows of the reference's four luma planes around it, which the sub-sample searches
    // and the prediction read first: the planes are made for the whole picture before its
    // macroblocks and have left the cache by then.
    const KemH264Picture* ref = c->references[0];
    if (c->sliceType != 0 || ref == nullptr || ref->halfSample[0] == nullptr)
        return;
    const int32_t stride = ref->lumaStride, at = int32_t(16 * x + 8) + int32_t(16 * row) * stride;
    const uint8_t* const planes[4] = {ref->y, ref->halfSample[0], ref->halfSample[1], ref->halfSample[2]};
    for (const uint8_t* plane : planes)
        for (int32_t i = -2; i < 18; ++i)
            _mm_prefetch(reinterpret_cast<const char*>(plane + at + i * stride), _MM_HINT_T0);
    // The reference's chroma rows too (the skip test's chroma cost and the prediction read them
    // first; a sub-sample position reads one row more).
    const int32_t chromaStride = ref->chromaStride,
                  chromaAt = int32_t(8 * x + 4) + int32_t(8 * row) * chromaStride;
    for (int32_t i = 0; i < 9; ++i)
    {
        _mm_prefetch(reinterpret_cast<const char*>(ref->u + chromaAt + i * chromaStride), _MM_HINT_T0);
        _mm_prefetch(reinterpret_cast<const char*>(ref->v + chromaAt + i * chromaStride), _MM_HINT_T0);
    }
}
} // namespace

uint32_t KemH264EncMbCoderCode(void* coderContext, uint32_t mb)
{
    KemH264EncMbCoder* c = static_cast<KemH264EncMbCoder*>(coderContext);
    PrefetchNextSource(c, mb);
    if (c->lower != nullptr)
    {
        return KemH264EncodePredictedMb(c, mb, c->refreshMap != nullptr && c->refreshMap[mb] != 0);
    }
    return KemH264EncodeMb(c, mb, c->refreshMap != nullptr && c->refreshMap[mb] != 0);
}

uint32_t KemH264EncMbCoderCodeSkip(void* coderContext, uint32_t mb)
{
    return KemH264EncodeSkipMb(static_cast<KemH264EncMbCoder*>(coderContext), mb);
}

uint32_t KemH264EncMbCoderCodeBaseMode(void* coderContext, uint32_t mb)
{
    return KemH264EncodeBaseModeMb(static_cast<KemH264EncMbCoder*>(coderContext), mb);
}
