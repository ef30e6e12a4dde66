// A reference picture of 4 × 4 macroblocks with its border and half-sample planes, and a source
// picture that is the reference moved by a whole-sample displacement, for the motion tests.
#pragma once

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "H264/common/KemH264CodecKernels.h"
#include "H264/encoder/KemH264EncMotion.h"
#include "H264/common/KemH264MbRecord.h"
#include "H264/common/KemH264Picture.h"

// Builds repeatable motion-search input in its constructor: it synthesises luma and chroma,
// filters the luma into three further planes, copies the shifted luma into the source, then lays
// picture views, macroblock records and vector limits over that storage. The views and limits
// point into this object's own vectors and arrays, so the planes must not be resized and the
// object must stay in place while they are used.
struct KemH264MotionTestPictures
{
    static constexpr uint32_t kMbs = 4;
    static constexpr int32_t kSize = 64;
    static constexpr int32_t kStride = kSize + 64;
    static constexpr int32_t kChromaStride = kSize / 2 + 32;
    std::vector<uint8_t> refPlanes[4];
    std::vector<uint8_t> refU, refV, srcY, srcU, srcV;
    KemH264Picture reference;
    KemH264Picture source;
    KemH264MbRecord records[kMbs * kMbs];
    int16_t minX[kMbs], maxX[kMbs], minY[kMbs], maxY[kMbs];
    int32_t lowX[kMbs], highX[kMbs], lowY[kMbs], highY[kMbs];
    KemH264MotionLimits limits;

    // The source shows the reference moved by (dx, dy): source(x, y) = reference(x + dx, y + dy).
    explicit KemH264MotionTestPictures(int32_t dx = 0, int32_t dy = 0)
    {
        std::mt19937 rng(17);
        const size_t lumaSize = size_t(kStride) * size_t(kSize + 64);
        const size_t chromaSize = size_t(kChromaStride) * size_t(kSize / 2 + 32);
        for (auto& p : refPlanes)
            p.assign(lumaSize, 0);
        refU.assign(chromaSize, 0);
        refV.assign(chromaSize, 0);
        // The sum stays between 58 and 204 (128 ± 70, plus noise of 0 to 6), so the conversion to
        // uint8_t never wraps.
        for (int32_t y = 0; y < kSize + 64; ++y)
            for (int32_t x = 0; x < kStride; ++x)
                refPlanes[0][size_t(y * kStride + x)] = uint8_t(128 + 50 * std::sin(x * 0.37) * std::cos(y * 0.29) +
                                                                20 * std::sin((x + 2 * y) * 0.11) + int32_t(rng() % 7));
        for (int32_t i = 0; i < int32_t(chromaSize); ++i)
        {
            refU[size_t(i)] = uint8_t(100 + (i * 7) % 50);
            refV[size_t(i)] = uint8_t(90 + (i * 13) % 60);
        }
        std::vector<int16_t> rows(size_t(2 * kStride) + 8);
        // The six-tap half-sample filter reads up to three samples beyond a position, so filtering
        // starts at (3, 3) and covers 122 × 122 samples; the outer three on each side stay 0 in
        // planes 1 to 3.
        const int32_t at = 3 * kStride + 3;
        KemH264CodecKernels.halfSamplePlanes(refPlanes[0].data() + at, refPlanes[1].data() + at,
                                             refPlanes[2].data() + at, refPlanes[3].data() + at, kStride, kStride - 6,
                                             kSize + 64 - 6, rows.data() + 2);
        srcY.assign(lumaSize, 0);
        // Chroma is not displaced: it equals the reference at the same position whatever dx and dy
        // are.
        srcU = refU;
        srcV = refV;
        for (int32_t y = 0; y < kSize + 64; ++y)
            for (int32_t x = 0; x < kStride; ++x)
            {
                // Positions that fall outside the reference stay 0. With dx and dy within ±32 the
                // border supplies every sample of the 64 × 64 picture itself.
                const int32_t sx = x + dx, sy = y + dy;
                if (sx >= 0 && sy >= 0 && sx < kStride && sy < kSize + 64)
                    srcY[size_t(y * kStride + x)] = refPlanes[0][size_t(sy * kStride + sx)];
            }
        Wrap(&reference, refPlanes[0].data(), refU.data(), refV.data());
        for (int32_t i = 0; i < 3; ++i)
            reference.halfSample[i] = refPlanes[i + 1].data() + 32 * kStride + 32;
        Wrap(&source, srcY.data(), srcU.data(), srcV.data());
        std::memset(records, 0, sizeof(records));
        for (uint32_t i = 0; i < kMbs * kMbs; ++i)
        {
            KemH264MbRecord& r = records[i];
            r.kind = KemH264MbKindInter;
            // Offsets count from the picture's first sample, not from the plane's. Record 5
            // (column 1, row 1) gets luma 16 + 16 · 128 = 2064 and chroma 8 + 8 · 64 = 520.
            r.sourceLumaOffset = r.reconLumaOffset = int32_t(16 * (i % kMbs)) + int32_t(16 * (i / kMbs)) * kStride;
            r.sourceChromaOffset = r.reconChromaOffset =
                int32_t(8 * (i % kMbs)) + int32_t(8 * (i / kMbs)) * kChromaStride;
        }
        KemH264MotionLimitsCompute(minX, maxX, lowX, highX, kMbs, kSize, 16);
        KemH264MotionLimitsCompute(minY, maxY, lowY, highY, kMbs, kSize, 16);
        limits = KemH264MotionLimits{minX, maxX, minY, maxY, lowX, highX, lowY, highY};
    }

    static void Wrap(KemH264Picture* p, uint8_t* y, uint8_t* u, uint8_t* v)
    {
        KemH264PictureWrapUnpadded(p, kSize, kSize);
        // Skips the border, 32 luma and 16 chroma samples on each side, so negative coordinates
        // down to that depth remain inside the plane.
        p->y = y + 32 * kStride + 32;
        p->u = u + 16 * kChromaStride + 16;
        p->v = v + 16 * kChromaStride + 16;
        p->lumaStride = kStride;
        p->chromaStride = kChromaStride;
    }
};
