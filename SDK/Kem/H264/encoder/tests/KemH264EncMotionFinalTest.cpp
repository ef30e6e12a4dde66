// Final motion coding of a macroblock, its inter prediction and the recorded prediction SADs.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "H264/encoder/KemH264EncMotionFinal.h"
#include "H264/common/KemH264InterpolationKernels.h"
#include "H264/encoder/tests/KemH264MotionTestPictures.h"

namespace
{

void SetAll(KemH264MbRecord* r, KemH264Mv v)
{
    for (KemH264Mv& b : r->vectors)
        b = v;
}

TEST(KemH264EncMotionFinal, ClampsPredictsAndWritesDifferences)
{
    KemH264MotionTestPictures p;
    const KemH264MvNeighbours none{};

    // 16 × 8 whose lower half points 40 samples below the picture: clamped to the row's highest
    // vertical vector minus 32 quarter samples; its predictor is the upper half's vector.
    KemH264MbRecord r = p.records[5];
    r.mbTypeCode = KemH264PMbType16x8;
    SetAll(&r, KemH264Mv{4, 8});
    for (uint32_t k = 8; k < 16; ++k)
        r.vectors[k] = KemH264Mv{0, int16_t(4 * (40 + 64))};
    KemH264FinalizeMbMotion(&p.limits, 1, 1, &none, &r, false);
    EXPECT_EQ(r.vectors[15].y, p.maxY[1] - 32);
    EXPECT_EQ(r.vectorDiffs[15].y, p.maxY[1] - 32 - 8);
    EXPECT_EQ(r.vectorDiffs[15].x, -4);
    EXPECT_EQ(r.vectorDiffs[0].x, 4); // no neighbours: predictor (0, 0)
    EXPECT_EQ(r.vectorDiffs[3].y, 8);

    // Already clamped: vectors are kept as they are.
    KemH264MbRecord kept = p.records[5];
    kept.mbTypeCode = KemH264PMbType16x16;
    SetAll(&kept, KemH264Mv{0, 4000});
    KemH264FinalizeMbMotion(&p.limits, 1, 1, &none, &kept, true);
    EXPECT_EQ(kept.vectors[9].y, 4000);

    // P_Skip: the skip vector everywhere, no differences.
    KemH264MbRecord left = p.records[4];
    KemH264MbRecord top = p.records[1];
    SetAll(&left, KemH264Mv{8, -4});
    SetAll(&top, KemH264Mv{12, 4});
    const KemH264MvNeighbours some{&left, &top, nullptr, nullptr};
    KemH264MbRecord skip = p.records[5];
    skip.kind = KemH264MbKindSkip;
    skip.mbTypeCode = KemH264PMbTypeSkip;
    for (KemH264Mv& d : skip.vectorDiffs)
        d = KemH264Mv{7, 7};
    KemH264FinalizeMbMotion(&p.limits, 1, 1, &some, &skip, false);
    const KemH264Mv skipVector = KemH264PredictSkipMv(&skip, &some);
    for (uint32_t k = 0; k < 16; ++k)
    {
        EXPECT_EQ(skip.vectors[k].x, skipVector.x) << k;
        EXPECT_EQ(skip.vectorDiffs[k].x, 0) << k;
        EXPECT_EQ(skip.vectorDiffs[k].y, 0) << k;
    }

    // Inter-layer motion prediction keeps the stored predictor (vector − difference).
    KemH264MbRecord predicted = p.records[5];
    predicted.mbTypeCode = KemH264PMbType16x16;
    SetAll(&predicted, KemH264Mv{20, 4});
    for (KemH264Mv& d : predicted.vectorDiffs)
        d = KemH264Mv{4, 0};
    std::memset(predicted.motionPredictionFlags, 1, 4);
    KemH264FinalizeMbMotion(&p.limits, 1, 1, &some, &predicted, false);
    EXPECT_EQ(predicted.vectorDiffs[0].x, 4);
    EXPECT_EQ(predicted.vectorDiffs[15].y, 0);
}

TEST(KemH264EncMotionFinal, PredictionFollowsVectorsAndSplits)
{
    KemH264MotionTestPictures p(3, 2);
    const KemH264Picture* refs[2] = {&p.reference, &p.reference};
    KemH264MbRecord r = p.records[5];
    r.mbTypeCode = KemH264PMbType16x16;
    SetAll(&r, KemH264Mv{12, 8});
    uint8_t luma[256], u[64], v[64];
    uint8_t allow8x8 = 1;
    KemH264PredictInterMb(&p.limits, 1, 1, refs, &r, luma, 16, u, v, 8, false, &allow8x8);
    for (int32_t y = 0; y < 16; ++y)
        ASSERT_EQ(0, std::memcmp(luma + 16 * y, p.source.y + r.sourceLumaOffset + y * p.kStride, 16)) << y;
    uint8_t wantU[64];
    KemH264PredictChromaBlock(p.reference.u + r.reconChromaOffset, p.kChromaStride, wantU, 8, 12, 8, 8, 8);
    EXPECT_EQ(0, std::memcmp(u, wantU, 64));
    EXPECT_EQ(allow8x8, 1);

    // Block 3 split into 4 × 4: each quarter predicted at its own vector, 8 × 8 transform off.
    r.mbTypeCode = KemH264PMbType8x8;
    r.subMbTypes[3] = 3;
    r.vectors[KemH264BlockIndex(3, 3)] = KemH264Mv{0, 0};
    KemH264PredictInterMb(&p.limits, 1, 1, refs, &r, luma, 16, u, v, 8, false, &allow8x8);
    EXPECT_EQ(allow8x8, 0);
    EXPECT_EQ(0, std::memcmp(luma, p.source.y + r.sourceLumaOffset, 16));
    EXPECT_EQ(0, std::memcmp(luma + 16 * 12 + 12, p.reference.y + r.reconLumaOffset + 12 * p.kStride + 12, 4));

    // A reference without half-sample planes predicts the same samples by interpolation.
    KemH264Picture plain = p.reference;
    plain.halfSample[0] = plain.halfSample[1] = plain.halfSample[2] = nullptr;
    const KemH264Picture* plainRefs[2] = {&plain, &plain};
    for (const KemH264Mv quarter : {KemH264Mv{13, 9}, KemH264Mv{-6, 3}, KemH264Mv{2, -7}})
    {
        SetAll(&r, quarter);
        uint8_t withPlanes[256], interpolated[256];
        KemH264PredictInterMb(&p.limits, 1, 1, refs, &r, withPlanes, 16, u, v, 8, false, &allow8x8);
        KemH264PredictInterMb(&p.limits, 1, 1, plainRefs, &r, interpolated, 16, u, v, 8, false, &allow8x8);
        EXPECT_EQ(0, std::memcmp(withPlanes, interpolated, sizeof(withPlanes))) << quarter.x << "," << quarter.y;
        uint32_t chroma = 0;
        EXPECT_EQ(KemH264SkipCost(&p.limits, 1, 1, &p.source, &p.reference, &r, quarter, false, &chroma),
                  KemH264SkipCost(&p.limits, 1, 1, &p.source, &plain, &r, quarter, false, &chroma));
    }

    // With clamping asked, an out-of-range vector is pulled into the limits first.
    r.mbTypeCode = KemH264PMbType16x16;
    r.subMbTypes[3] = 0;
    SetAll(&r, KemH264Mv{4000, 0});
    KemH264PredictInterMb(&p.limits, 1, 1, refs, &r, luma, 16, u, v, 8, true, &allow8x8);
    const int32_t shift = p.maxX[1] / 4;
    EXPECT_EQ(0, std::memcmp(luma, p.reference.y + r.reconLumaOffset + shift, 16));
}

TEST(KemH264EncMotionFinal, RecordsSadsOfCodedMacroblocksOnly)
{
    KemH264MotionTestPictures p(3, 2);
    KemH264MotionSearchContext context;
    KemH264EncLayerSettings settings{};
    KemH264MotionSearchSetUp(&context, &settings);
    for (KemH264MbRecord& r : p.records)
    {
        r.mbTypeCode = KemH264PMbType16x16;
        SetAll(&r, KemH264Mv{13, 9}); // quarter bits dropped: (12, 8)
    }
    p.records[5].mbTypeCode = KemH264PMbType8x16;
    KemH264MbAnalysis analysis[16] = {};
    for (KemH264MbAnalysis& a : analysis)
        a.totalSad = 0xDEAD;

    std::atomic<uint32_t> progress{6};
    uint32_t next = KemH264RecordCodedMbSads(&progress, 4, 16, 4, analysis, &context, &p.limits, &p.source,
                                             &p.reference, p.records);
    EXPECT_EQ(next, 6u);
    EXPECT_EQ(analysis[4].totalSad, 0u);
    EXPECT_EQ(analysis[5].totalSad, 0u);
    EXPECT_EQ(analysis[5].partitionSads[1], 0u);
    EXPECT_EQ(analysis[6].totalSad, 0xDEADu);
    EXPECT_EQ(analysis[3].totalSad, 0xDEADu);

    // The zero vector misses the motion; progress beyond the picture stops at its end.
    SetAll(&p.records[6], KemH264Mv{0, 0});
    progress.store(99);
    next = KemH264RecordCodedMbSads(&progress, next, 16, 4, analysis, &context, &p.limits, &p.source, &p.reference,
                                    p.records);
    EXPECT_EQ(next, 16u);
    EXPECT_GT(analysis[6].totalSad, 0u);
    EXPECT_EQ(analysis[15].totalSad, 0u);
}

} // namespace

namespace
{

TEST(KemH264EncMotionFinalThreads, RecordingTrailsACodingThread)
{
    // One thread "codes" the macroblocks (writes their vectors, then publishes its progress);
    // this one records behind it until the picture is done. Every macroblock is recorded from
    // its final vector: (13, 9) gives SAD 0, the zero vector the coder started from would not.
    KemH264MotionTestPictures p(3, 2);
    KemH264MotionSearchContext context;
    KemH264EncLayerSettings settings{};
    KemH264MotionSearchSetUp(&context, &settings);
    for (KemH264MbRecord& r : p.records)
        r.mbTypeCode = KemH264PMbType16x16;
    KemH264MbAnalysis analysis[16] = {};
    for (KemH264MbAnalysis& a : analysis)
        a.totalSad = 0xDEAD;
    std::atomic<uint32_t> progress{0};
    std::thread coder(
        [&]
        {
            for (uint32_t i = 0; i < 16; ++i)
            {
                SetAll(&p.records[i], KemH264Mv{13, 9});
                progress.store(i + 1, std::memory_order_release);
            }
        });
    uint32_t next = 0;
    while (next < 16)
        next = KemH264RecordCodedMbSads(&progress, next, 16, 4, analysis, &context, &p.limits, &p.source, &p.reference,
                                        p.records);
    coder.join();
    for (uint32_t i = 0; i < 16; ++i)
        EXPECT_EQ(analysis[i].totalSad, 0u) << i;
}

TEST(KemH264EncMotionFinal, InterLayerRecordingStepsOverTheLowerGrid)
{
    // A 4 × 4 layer over a 2 × 2 lower layer: lower macroblock 0 covers 0, 1, 4, 5; it is
    // recorded only once macroblock 5 is coded.
    KemH264MotionTestPictures p(3, 2);
    KemH264MotionSearchContext context;
    KemH264EncLayerSettings settings{};
    KemH264MotionSearchSetUp(&context, &settings);
    KemH264MbAnalysis analysis[16] = {};
    for (KemH264MbRecord& r : p.records)
    {
        r.mbTypeCode = KemH264PMbType16x16;
        SetAll(&r, KemH264Mv{12, 8});
    }
    for (KemH264MbAnalysis& a : analysis)
        a.totalSad = 0xDEAD;
    std::atomic<uint32_t> progress{5};
    uint32_t next = KemH264RecordCodedMbSads(&progress, 0, 16, 4, analysis, &context, &p.limits, &p.source,
                                             &p.reference, p.records, 2);
    EXPECT_EQ(next, 0u);
    EXPECT_EQ(analysis[0].totalSad, 0xDEADu);
    progress.store(8);
    next = KemH264RecordCodedMbSads(&progress, next, 16, 4, analysis, &context, &p.limits, &p.source, &p.reference,
                                    p.records, 2);
    EXPECT_EQ(next, 2u); // lower macroblocks 0 and 1 (upper 0, 1, 4, 5 and 2, 3, 6, 7)
    for (uint32_t i : {0u, 1u, 4u, 5u, 2u, 3u, 6u, 7u})
        EXPECT_EQ(analysis[i].totalSad, 0u) << i;
    EXPECT_EQ(analysis[8].totalSad, 0xDEADu);
}

} // namespace
