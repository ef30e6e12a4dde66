// Inter prediction of P macroblocks: every partition shape against the standard's interpolation
// over a picture padded far beyond any vector (so the clamp must not change a sample), reference
// and type errors, P_Skip into the picture, and explicit weighting per quadrant.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "H264/common/KemH264InterPrediction.h"
#include "H264/common/KemH264MbRecord.h"
#include "H264/common/KemH264Picture.h"
#include "H264/common/KemH264SliceContext.h"
#include "H264/common/KemH264Status.h"
#include "H264/common/tests/KemH264KernelTranscriptions.h"

namespace
{

// Two macroblocks each way give a 32 × 32 luma plane and 16 × 16 chroma planes, so each macroblock
// a test picks, at column and row 0 or 1, touches picture edges and its vectors soon leave the
// picture.
constexpr int32_t kMbs = 2;
constexpr int32_t kSize = 16 * kMbs;

// A plane of kSize-derived size with its edges replicated `border` samples out.
struct PaddedPlane
{
    std::vector<uint8_t> data;
    // Samples per row including both borders: a 32-sample plane with a border of 32 has a stride
    // of 96.
    int32_t stride = 0;
    int32_t border = 0;
    // Sample (0, 0) of the picture inside data, so negative coordinates down to -border are valid.
    // It points into this object's own vector; a copied plane would still point at the source's
    // buffer.
    uint8_t* origin = nullptr;

    PaddedPlane(const std::vector<uint8_t>& interior, int32_t size, int32_t b)
        : data(size_t((size + 2 * b) * (size + 2 * b))), stride(size + 2 * b), border(b)
    {
        // With size 32 and border 32 this is 32 × 96 + 32 = 3104 samples into the buffer.
        origin = data.data() + b * stride + b;
        for (int32_t y = -b; y < size + b; ++y)
            for (int32_t x = -b; x < size + b; ++x)
            {
                // Replication is coordinate clipping done ahead of time: x = -5 reads column 0 and
                // x = 40 reads column 31 of a 32-sample plane. Unclipped reads inside the border
                // thus give what the standard's clipped reads give.
                const int32_t cx = x < 0 ? 0 : (x >= size ? size - 1 : x);
                const int32_t cy = y < 0 ? 0 : (y >= size ? size - 1 : y);
                origin[y * stride + x] = interior[size_t(cy * size + cx)];
            }
    }
};

// One reference picture: a 32-sample bordered copy (what the decoder holds) and a copy padded
// by 160 samples, enough for the standard's clipped coordinates of any vector the tests use.
struct Reference
{
    // The narrow planes feed the code under test and the wide ones feed only the expectation.
    // Chroma borders are half the luma ones because its planes have half the size. The longest
    // vector component, 500 quarter samples, moves a block 125 samples, which stays within 160
    // even with the filter's extra taps.
    PaddedPlane y, u, v, yWide, uWide, vWide;
    KemH264Picture picture{};

    Reference(const std::vector<uint8_t>& luma, const std::vector<uint8_t>& cb, const std::vector<uint8_t>& cr)
        : y(luma, kSize, 32), u(cb, kSize / 2, 16), v(cr, kSize / 2, 16), yWide(luma, kSize, 160),
          uWide(cb, kSize / 2, 80), vWide(cr, kSize / 2, 80)
    {
        // The wrap comes first because the assignments below replace its planes and strides with
        // those of the bordered copies.
        KemH264PictureWrapUnpadded(&picture, kSize, kSize);
        picture.y = y.origin;
        picture.u = u.origin;
        picture.v = v.origin;
        picture.lumaStride = y.stride;
        // One stride serves both chroma planes: u and v are built with equal size and border, so
        // both have 16 + 2 × 16 = 48.
        picture.chromaStride = u.stride;
    }
};

// Fixed seeds make each run use the same samples, so a failure can be repeated.
std::vector<uint8_t> Noise(uint32_t seed, size_t n)
{
    std::mt19937 rng(seed);
    std::vector<uint8_t> out(n);
    for (uint8_t& s : out)
        s = uint8_t(rng());
    return out;
}

struct Fixture
{
    // Each plane has its own seed, so a prediction taken from the wrong plane or the wrong
    // reference shows up as different samples instead of passing by chance.
    Reference refs[2]{{Noise(1, kSize* kSize), Noise(2, kSize* kSize / 4), Noise(3, kSize* kSize / 4)},
                      {Noise(4, kSize* kSize), Noise(5, kSize* kSize / 4), Noise(6, kSize* kSize / 4)}};
    std::vector<uint8_t> outY = std::vector<uint8_t>(size_t(kSize * kSize), 0);
    std::vector<uint8_t> outU = std::vector<uint8_t>(size_t(kSize * kSize / 4), 0);
    std::vector<uint8_t> outV = std::vector<uint8_t>(size_t(kSize * kSize / 4), 0);
    KemH264Picture current{};
    // One lower and one upper vector bound per macroblock column (X) and per macroblock row (Y).
    int32_t minX[kMbs], maxX[kMbs], minY[kMbs], maxY[kMbs];
    KemH264InterPredLayer layer{};
    KemH264SliceContext context{};

    Fixture()
    {
        KemH264PictureWrapUnpadded(&current, kSize, kSize);
        current.y = outY.data();
        current.u = outU.data();
        current.v = outV.data();
        // The picture is square, so the same count and size serve for both axes; a picture that is
        // not square would need its own values in each call.
        KemH264MvClampTableCompute(minX, maxX, kMbs, kSize);
        KemH264MvClampTableCompute(minY, maxY, kMbs, kSize);
        // The layer keeps the address of current and of the bound arrays. Tests can therefore
        // re-point current's planes later without rebuilding the layer, but the fixture itself
        // must stay where it was built.
        layer = KemH264InterPredLayer{&current, minX, maxX, minY, maxY};
        context.refList[0][0] = &refs[0].picture;
        context.refList[0][1] = &refs[1].picture;
        // Valid reference indices are 0 and 1; the refusal test lowers this or uses indices at or
        // past it.
        context.refListSize[0] = 2;
    }

    // A record of the macroblock at (column, row) with the offsets of the bordered references
    // (all pictures of a layer share strides; the current picture is unpadded, so P_Skip tests
    // use offsets of its own below).
    KemH264MbRecord Record(int32_t column, int32_t row)
    {
        // Zero initialisation matters: a test that sets no reference indices or vectors gets
        // reference 0 and zero vectors.
        KemH264MbRecord mb{};
        mb.kind = KemH264MbKindInter;
        // For column 1, row 1 this is 16 × 96 + 16 = 1552 in luma and 8 × 48 + 8 = 392 in chroma.
        mb.reconLumaOffset = 16 * row * refs[0].picture.lumaStride + 16 * column;
        mb.reconChromaOffset = 8 * row * refs[0].picture.chromaStride + 8 * column;
        // The position also goes into the shared context, so call this before predicting, and
        // again whenever another macroblock is to be predicted.
        context.mbColumn = uint32_t(column);
        context.mbRow = uint32_t(row);
        return mb;
    }
};

// The standard's prediction of 4 × 4 block k (quadrant order) of the macroblock at (column,
// row) with vector mv from reference r, read from the widely padded planes.
void ExpectedBlock(const Reference& r, int32_t column, int32_t row, uint32_t k, KemH264Mv mv, uint8_t* luma,
                   uint8_t* cb, uint8_t* cr)
{
    // Bits 2 and 3 of k choose the right and lower quadrant, bits 0 and 1 the right and lower
    // block inside it. For k = 6 the block lies at (8, 4) in the macroblock, for k = 13 at (12,
    // 8).
    const int32_t bx = 16 * column + int32_t((k >> 2) & 1) * 8 + int32_t(k & 1) * 4;
    const int32_t by = 16 * row + int32_t(k >> 3) * 8 + int32_t((k >> 1) & 1) * 4;
    const int32_t ys = r.yWide.stride, cs = r.uWide.stride;
    // Luma vectors count quarter samples. The shift rounds down and the mask keeps a fraction that
    // is not negative, so -7 becomes -2 whole samples plus 1/4, which is -1.75.
    TInterpolateLuma(r.yWide.origin + (by + (mv.y >> 2)) * ys + bx + (mv.x >> 2), ys, luma, 4, mv.x & 3, mv.y & 3, 4,
                     4);
    // In the half-size chroma planes the same vector counts eighths: -7 becomes -1 plus 1/8. A 4 ×
    // 4 luma block covers 2 × 2 chroma samples.
    const int32_t at = (by / 2 + (mv.y >> 3)) * cs + bx / 2 + (mv.x >> 3);
    TInterpolateChroma(r.uWide.origin + at, cs, cb, 2, mv.x & 7, mv.y & 7, 2, 2);
    TInterpolateChroma(r.vWide.origin + at, cs, cr, 2, mv.x & 7, mv.y & 7, 2, 2);
}

// Compares block k of a destination (luma stride ls, chroma stride cs) with the expectation.
void CheckBlock(const Reference& r, int32_t column, int32_t row, uint32_t k, KemH264Mv mv, const uint8_t* luma,
                int32_t ls, const uint8_t* cb, const uint8_t* cr, int32_t cs, const char* what)
{
    uint8_t el[16], eu[4], ev[4];
    ExpectedBlock(r, column, row, k, mv, el, eu, ev);
    // Unlike in ExpectedBlock, these are relative to the macroblock, because the destination is a
    // buffer holding one macroblock.
    const int32_t x = int32_t((k >> 2) & 1) * 8 + int32_t(k & 1) * 4;
    const int32_t y = int32_t(k >> 3) * 8 + int32_t((k >> 1) & 1) * 4;
    // A failed ASSERT leaves only this function; the calling loop goes on with the next block.
    for (int32_t j = 0; j < 4; ++j)
        for (int32_t i = 0; i < 4; ++i)
            ASSERT_EQ(luma[(y + j) * ls + x + i], el[j * 4 + i])
                << what << " luma block " << k << " at " << i << "," << j;
    for (int32_t j = 0; j < 2; ++j)
        for (int32_t i = 0; i < 2; ++i)
        {
            ASSERT_EQ(cb[(y / 2 + j) * cs + x / 2 + i], eu[j * 2 + i]) << what << " Cb block " << k;
            ASSERT_EQ(cr[(y / 2 + j) * cs + x / 2 + i], ev[j * 2 + i]) << what << " Cr block " << k;
        }
}

struct PartitionCase
{
    const char* name;
    int32_t column, row;
    uint8_t mbType;
    // One per quadrant, used by the 8x8 types; the other shapes leave them zero.
    uint8_t subTypes[4];
    // One per quadrant, so a partition spanning several quadrants repeats its index.
    uint8_t refIdx[4];
    // One vector per 4 × 4 block (quadrant order); blocks of one partition share theirs.
    KemH264Mv vectors[16];
};

KemH264Mv V(int x, int y)
{
    return KemH264Mv{int16_t(x), int16_t(y)};
}

TEST(KemH264InterPrediction, PartitionsEqualTheStandardPredictionAndClampChangesNoSample)
{
    // The far vectors move blocks about 100 samples or more, past the 32-sample border, so the
    // code under test can only match by pulling them in. The expectation follows them unclamped in
    // the wide planes. The short ones mix whole and fractional positions of both signs.
    const KemH264Mv far = V(-400, 0), farDown = V(13, 500), farRight = V(461, -403), a = V(5, -7), b = V(-22, 9),
                    c = V(8, 12), d = V(-3, 30), e = V(17, -1), f = V(1, 2);
    // Quadrant order shapes the vector lists. 16x8 gives its upper half the first eight entries,
    // while 8x16 alternates groups of four, since quadrants 0 and 2 form the left half. In the
    // sub-type case, type 1 lists b, b, c, c (upper and lower pair), type 2 lists d, e, d, e (left
    // and right pair) and type 3 four separate vectors.
    const PartitionCase cases[] = {
        // A 16x16 vector 100 samples left of the first column: clamped to -72, reads the border.
        {"16x16 far left",
         0,
         0,
         KemH264PMbType16x16,
         {},
         {0, 0, 0, 0},
         {far, far, far, far, far, far, far, far, far, far, far, far, far, far, far, far}},
        {"16x16 beyond bottom right",
         1,
         1,
         KemH264PMbType16x16,
         {},
         {1, 1, 1, 1},
         {farRight, farRight, farRight, farRight, farRight, farRight, farRight, farRight, farRight, farRight, farRight,
          farRight, farRight, farRight, farRight, farRight}},
        {"16x8 two references",
         1,
         0,
         KemH264PMbType16x8,
         {},
         {0, 0, 1, 1},
         {a, a, a, a, a, a, a, a, farDown, farDown, farDown, farDown, farDown, farDown, farDown, farDown}},
        // The right half's horizontal bounds are 32 lower than the left half's.
        {"8x16 right half beyond the edge",
         1,
         1,
         KemH264PMbType8x16,
         {},
         {1, 0, 1, 0},
         {b, b, b, b, farRight, farRight, farRight, farRight, b, b, b, b, farRight, farRight, farRight, farRight}},
        {"8x8 every sub-type",
         0,
         1,
         KemH264PMbType8x8,
         {0, 1, 2, 3},
         {0, 1, 1, 0},
         {a, a, a, a, b, b, c, c, d, e, d, e, far, f, farDown, farRight}},
        {"8x8 with ref0",
         1,
         0,
         KemH264PMbType8x8Ref0,
         {3, 0, 1, 2},
         {0, 0, 0, 0},
         {a, b, c, d, e, e, e, e, f, f, far, far, farRight, farDown, farRight, farDown}},
    };
    for (const PartitionCase& pc : cases)
    {
        // A new fixture per case starts with zeroed buffers, so no samples of an earlier case can
        // satisfy a check.
        Fixture fx;
        KemH264MbRecord mb = fx.Record(pc.column, pc.row);
        mb.mbTypeCode = pc.mbType;
        std::memcpy(mb.subMbTypes, pc.subTypes, 4);
        std::memcpy(mb.refIdx, pc.refIdx, 4);
        std::memcpy(mb.vectors, pc.vectors, sizeof mb.vectors);
        ASSERT_EQ(KemH264PredictInterMacroblock(&fx.layer, &fx.context, &mb), 0u) << pc.name;
        // k >> 2 is the quadrant of block k, which selects the reference: block 9 belongs to
        // quadrant 2.
        for (uint32_t k = 0; k < 16; ++k)
            CheckBlock(fx.refs[pc.refIdx[k >> 2]], pc.column, pc.row, k, pc.vectors[k], fx.context.prediction, 16,
                       fx.context.chromaPrediction[0], fx.context.chromaPrediction[1], 8, pc.name);
        // Clamping must work on a copy of the vector; the far vectors in the cases would reveal
        // one written back to the record.
        EXPECT_EQ(std::memcmp(mb.vectors, pc.vectors, sizeof mb.vectors), 0) << pc.name << ": record vectors kept";
        EXPECT_EQ(mb.kind, KemH264MbKindInter) << pc.name;

        // Predicted straight into the picture (with the references' geometry): the same samples
        // at the macroblock's place, the record's kind kept.
        std::vector<uint8_t> y(fx.refs[0].y.data.size()), u(fx.refs[0].u.data.size()), v(fx.refs[0].v.data.size());
        // The record's offsets were computed with the references' strides, so the target must use
        // them too, or the macroblock would land elsewhere.
        fx.current.lumaStride = fx.refs[0].picture.lumaStride;
        fx.current.chromaStride = fx.refs[0].picture.chromaStride;
        // The pointer difference is the origin's distance into the bordered buffer, 3104 for luma
        // and 784 for chroma, so the target's origin sits at the same place in its own buffer.
        fx.current.y = y.data() + (fx.refs[0].picture.y - fx.refs[0].y.data.data());
        fx.current.u = u.data() + (fx.refs[0].picture.u - fx.refs[0].u.data.data());
        fx.current.v = v.data() + (fx.refs[0].picture.v - fx.refs[0].v.data.data());
        KemH264MbRecord direct = mb;
        ASSERT_EQ(KemH264PredictInterMacroblockInPicture(&fx.layer, &fx.context, &direct), 0u) << pc.name;
        EXPECT_EQ(direct.kind, KemH264MbKindInter) << pc.name;
        // The context's prediction was compared with the standard above, so it can now serve as
        // the expected result.
        for (int32_t j = 0; j < 16; ++j)
            ASSERT_EQ(std::memcmp(fx.current.y + mb.reconLumaOffset + j * fx.current.lumaStride,
                                  fx.context.prediction + 16 * j, 16),
                      0)
                << pc.name << " luma row " << j;
        for (int32_t j = 0; j < 8; ++j)
        {
            ASSERT_EQ(std::memcmp(fx.current.u + mb.reconChromaOffset + j * fx.current.chromaStride,
                                  fx.context.chromaPrediction[0] + 8 * j, 8),
                      0)
                << pc.name << " cb row " << j;
            ASSERT_EQ(std::memcmp(fx.current.v + mb.reconChromaOffset + j * fx.current.chromaStride,
                                  fx.context.chromaPrediction[1] + 8 * j, 8),
                      0)
                << pc.name << " cr row " << j;
        }
    }
}

TEST(KemH264InterPrediction, SkipWritesThePictureAndMarksTheRecord)
{
    Fixture fx;
    KemH264MbRecord mb = fx.Record(1, 0);
    // The current picture is unpadded: its offsets differ from the references'. All pictures
    // of a layer share strides in the decoder, so give the references' geometry to the target.
    std::vector<uint8_t> y(fx.refs[0].y.data.size()), u(fx.refs[0].u.data.size()), v(fx.refs[0].v.data.size());
    fx.current.lumaStride = fx.refs[0].picture.lumaStride;
    fx.current.chromaStride = fx.refs[0].picture.chromaStride;
    fx.current.y = y.data() + (fx.refs[0].picture.y - fx.refs[0].y.data.data());
    fx.current.u = u.data() + (fx.refs[0].picture.u - fx.refs[0].u.data.data());
    fx.current.v = v.data() + (fx.refs[0].picture.v - fx.refs[0].v.data.data());
    mb.mbTypeCode = KemH264PMbTypeSkip;
    // With the record's zero vectors and reference 0, the skipped macroblock must equal the
    // samples at the same place in the first reference, which the loops below compare directly.
    ASSERT_EQ(KemH264PredictInterMacroblock(&fx.layer, &fx.context, &mb), 0u);
    // Record() set the kind to inter, so this value can only come from the prediction call.
    EXPECT_EQ(mb.kind, KemH264MbKindSkip);
    const KemH264Picture& ref = fx.refs[0].picture;
    for (int32_t j = 0; j < 16; ++j)
        ASSERT_EQ(std::memcmp(fx.current.y + mb.reconLumaOffset + j * fx.current.lumaStride,
                              ref.y + mb.reconLumaOffset + j * ref.lumaStride, 16),
                  0);
    for (int32_t j = 0; j < 8; ++j)
    {
        ASSERT_EQ(std::memcmp(fx.current.u + mb.reconChromaOffset + j * fx.current.chromaStride,
                              ref.u + mb.reconChromaOffset + j * ref.chromaStride, 8),
                  0);
        ASSERT_EQ(std::memcmp(fx.current.v + mb.reconChromaOffset + j * fx.current.chromaStride,
                              ref.v + mb.reconChromaOffset + j * ref.chromaStride, 8),
                  0);
    }
    // Nothing outside the macroblock is written; the prediction buffers stay untouched.
    EXPECT_EQ(fx.current.y[mb.reconLumaOffset - 1], 0);
    // The first sample below the macroblock. The target buffers start at zero, so a row too many
    // would probably show here.
    EXPECT_EQ(fx.current.y[mb.reconLumaOffset + 16 * fx.current.lumaStride], 0);
    for (uint8_t s : fx.context.prediction)
        ASSERT_EQ(s, 0);
}

TEST(KemH264InterPrediction, RefusesMissingReferencesAndUnknownTypes)
{
    const KemH264Mv a = V(6, -5);
    struct Case
    {
        const char* name;
        uint8_t mbType;
        uint8_t subTypes[4];
        uint8_t refIdx[4];
        uint32_t listSize;
        uint32_t status;
        // Quadrants are predicted in order and a failure does not undo the earlier ones.
        uint32_t quadrantsPredicted; // quadrants whose prediction must be there after the failure
    };
    // Indices must be below the list size. In the first case quadrant 3 asks for index 2 of a list
    // of two, so quadrants 0 to 2 are already done; in the 16x8 case the upper half, quadrants 0
    // and 1, is done. An unknown mb_type leaves nothing to check.
    const Case cases[] = {
        {"ref of quadrant 3 at the list length", KemH264PMbType8x8, {0, 1, 2, 3}, {0, 1, 0, 2}, 2, 33, 3},
        {"16x16 ref past a list of one", KemH264PMbType16x16, {}, {1, 1, 1, 1}, 1, 33, 0},
        {"16x8 lower ref past the list", KemH264PMbType16x8, {}, {0, 0, 5, 5}, 2, 33, 2},
        {"mb_type 5", 5, {}, {0, 0, 0, 0}, 2, 54, 0},
        {"mb_type 8 (I macroblock kind)", 8, {}, {0, 0, 0, 0}, 2, 54, 0},
        {"sub_mb_type 4 in quadrant 2", KemH264PMbType8x8, {0, 0, 4, 0}, {0, 0, 0, 0}, 2, 54, 2},
    };
    for (const Case& c : cases)
    {
        Fixture fx;
        // Only the size changes: with a list of one, entry 1 still points at a picture, so the
        // refusal has to come from comparing the index with the size.
        fx.context.refListSize[0] = c.listSize;
        KemH264MbRecord mb = fx.Record(0, 0);
        mb.mbTypeCode = c.mbType;
        std::memcpy(mb.subMbTypes, c.subTypes, 4);
        std::memcpy(mb.refIdx, c.refIdx, 4);
        // With one vector for all blocks, the expectation does not depend on how a quadrant is
        // split.
        for (KemH264Mv& v : mb.vectors)
            v = a;
        // EXPECT lets the case continue, so the quadrants predicted before the failure are still
        // compared.
        EXPECT_EQ(KemH264PredictInterMacroblock(&fx.layer, &fx.context, &mb), c.status) << c.name;
        // Quadrants below this count have reference index 0 or 1, so indexing the fixture's two
        // references stays in range.
        for (uint32_t q = 0; q < c.quadrantsPredicted; ++q)
            for (uint32_t k = 4 * q; k < 4 * q + 4; ++k)
                CheckBlock(fx.refs[c.refIdx[q]], 0, 0, k, a, fx.context.prediction, 16, fx.context.chromaPrediction[0],
                           fx.context.chromaPrediction[1], 8, c.name);
    }
}

TEST(KemH264InterPrediction, WeightsOnlyQuadrantsOfWeightedReferences)
{
    KemH264WeightTable w{};
    // A weight of 2 to the denominator with offset 0 is the identity, hence 32 for 5 and 8 for 3
    // below: (32 × s + 16) >> 5 gives s again.
    w.lumaLog2Denominator = 5;
    w.chromaLog2Denominator = 3;
    for (int r = 0; r < 16; ++r)
    {
        w.lumaWeight[r] = 32;
        w.chromaWeight[r][0] = w.chromaWeight[r][1] = 8;
    }
    // Reference 1 has luma weights, reference 2 chroma weights only (Cr), references 0 none.
    w.lumaWeight[1] = 45;
    // With weight 45 a sample of 100 becomes (4500 + 16) >> 5 = 141, less 9 is 132; a sample of
    // 200 would reach 272 and is clipped to 255.
    w.lumaOffset[1] = -9;
    w.chromaOffset[2][1] = 7;
    // Quadrant 0 stays plain, 1 and 3 change in luma only, and 2 changes in Cr only, so a weight
    // applied to the wrong quadrant or plane is seen.
    const uint8_t refIdx[4] = {0, 1, 2, 1};

    const std::vector<uint8_t> luma0 = Noise(9, 256), cb0 = Noise(10, 64), cr0 = Noise(11, 64);
    // Weighting works in place, so the unweighted originals are kept for the expectation and the
    // final checks.
    std::vector<uint8_t> luma = luma0, cb = cb0, cr = cr0;
    KemH264WeightInterMacroblock(&w, refIdx, luma.data(), 16, cb.data(), cr.data(), 8);

    std::vector<uint8_t> el = luma0, eb = cb0, er = cr0;
    for (uint32_t q = 0; q < 4; ++q)
    {
        // The quadrant's first sample in a 16-wide luma and an 8-wide chroma block: quadrant 3
        // starts at 8 + 128 = 136 and 4 + 32 = 36.
        const int32_t lx = int32_t(q & 1) * 8 + int32_t(q >> 1) * 8 * 16;
        const int32_t cx = int32_t(q & 1) * 4 + int32_t(q >> 1) * 4 * 8;
        TWeightLuma(&w, refIdx[q], el.data() + lx, 16);
        TWeightChroma(&w, refIdx[q], eb.data() + cx, er.data() + cx, 8);
    }
    EXPECT_EQ(luma, el);
    EXPECT_EQ(cb, eb);
    EXPECT_EQ(cr, er);
    // Quadrant 0 (reference 0) is as predicted; quadrants 1 and 3 carry the luma weight.
    for (int32_t j = 0; j < 8; ++j)
        EXPECT_EQ(std::memcmp(luma.data() + j * 16, luma0.data() + j * 16, 8), 0);
    // Guards against both sides leaving the samples alone, which the comparisons above would
    // accept. Single samples may keep their value, as 22 does, so the check covers a row of eight.
    EXPECT_NE(std::memcmp(luma.data() + 8, luma0.data() + 8, 8), 0);
}

TEST(KemH264InterPrediction, CopyBlockCopiesEverySize)
{
    // The block starts at row 1, column 1 in both buffers: offset 41 with stride 40 and offset 25
    // with stride 24. The different strides expose any mix-up between them.
    const std::vector<uint8_t> src = Noise(12, 40 * 20);
    const int32_t sizes[][2] = {{4, 4}, {8, 4}, {4, 8}, {8, 8}, {16, 8}, {8, 16}, {16, 16}, {16, 2}, {2, 2}};
    for (const auto& s : sizes)
    {
        // The largest block, 16 × 16, ends at row and column 16 and leaves filled samples on all
        // sides, so writes beyond any edge of the block can be noticed.
        std::vector<uint8_t> dst(24 * 20, 0xAA);
        KemH264CopyBlock(src.data() + 41, 40, dst.data() + 25, 24, s[0], s[1]);
        for (int32_t y = 0; y < 20; ++y)
            for (int32_t x = 0; x < 24; ++x)
            {
                const int32_t dx = x - 1, dy = y - 1;
                // Each sample of the destination is checked: inside the block it must equal the
                // source, outside it must still hold the fill value.
                const bool inside = dx >= 0 && dy >= 0 && dx < s[0] && dy < s[1];
                ASSERT_EQ(dst[size_t(y * 24 + x)], inside ? src[size_t(41 + dy * 40 + dx)] : 0xAA)
                    << s[0] << "x" << s[1] << " at " << x << "," << y;
            }
    }
}

} // namespace
