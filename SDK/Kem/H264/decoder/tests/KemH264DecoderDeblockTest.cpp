// The decoder's normal deblocking pass against the shared driver on random pictures and
// records: every kind of macroblock (intra, inter of each partitioning, skip), QPs and
// offsets over the whole table, 8 × 8 transforms, coded blocks, slices with each idc, and
// macroblocks not decoded yet, in random pictures and in calm ones of mostly one motion; run at
// the tier the program runs at (the codec test programs run again with the portable and the SSE2
// kernels).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "H264/common/KemH264Deblock.h"
#include "H264/common/KemH264MbRecord.h"
#include "H264/common/KemH264Picture.h"
#include "H264/common/KemH264SliceContext.h"
#include "H264/decoder/KemH264DecoderDeblock.h"

namespace
{
struct Random
{
    uint64_t state;
    uint32_t Next()
    {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return uint32_t(state >> 33);
    }
    uint32_t Below(uint32_t n) { return Next() % n; }
};

struct Picture
{
    std::vector<uint8_t> planes[3];
    KemH264Picture pic;
};

void Fill(Picture& p, uint32_t w, uint32_t h, Random& random)
{
    KemH264PictureWrapUnpadded(&p.pic, 16 * w, 16 * h);
    for (int i = 0; i < 3; ++i)
    {
        const size_t size = i ? size_t(64) * w * h : size_t(256) * w * h;
        p.planes[i].resize(size);
        // Blocks of a level with small steps inside: edges the filters change, and some they
        // leave because a step is too large.
        uint8_t level = uint8_t(random.Below(256));
        for (size_t s = 0; s < size; ++s)
        {
            if (random.Below(16) == 0)
                level = uint8_t(random.Below(256));
            p.planes[i][s] = uint8_t(level + random.Below(6));
        }
    }
    p.pic.y = p.planes[0].data();
    p.pic.u = p.planes[1].data();
    p.pic.v = p.planes[2].data();
}

// calm: a picture of mostly one motion as a quiet inter picture has it: each inter macroblock one
// vector near a shared one, reference 0, most without coded blocks, so that whole macroblocks,
// or one of their edges, have nothing to filter and the pass's shortcuts are taken.
void RandomRecords(std::vector<KemH264MbRecord>& mbs, std::vector<uint8_t>& availability, uint32_t w, uint32_t h,
                   const KemH264Picture& pic, Random& random, bool calm)
{
    static const uint16_t kKinds[] = {KemH264MbKindIntra4x4, KemH264MbKindIntra8x8, KemH264MbKindIntra16x16,
                                      KemH264MbKindInter, KemH264MbKindInter, KemH264MbKindSkip,
                                      KemH264MbKindSkip};
    mbs.assign(w * h, KemH264MbRecord{});
    availability.assign(w * h, 0);
    uint32_t sliceStart = 0;
    uint8_t idc = 0;
    int8_t alpha = 0, beta = 0;
    for (uint32_t i = 0; i < w * h; ++i)
    {
        if (i == 0 || random.Below(40) == 0)
        {
            sliceStart = i;
            idc = uint8_t(random.Below(3)); // 0, 1 or 2
            alpha = int8_t(2 * (int(random.Below(13)) - 6));
            beta = int8_t(2 * (int(random.Below(13)) - 6));
        }
        KemH264MbRecord& r = mbs[i];
        const uint32_t x = i % w, y = i / w;
        r.reconLumaOffset = int32_t(16 * x + 16 * y * pic.lumaStride);
        r.reconChromaOffset = int32_t(8 * x + 8 * y * pic.chromaStride);
        r.kind = kKinds[random.Below(sizeof kKinds / sizeof kKinds[0])];
        const bool inter = r.kind >= KemH264MbKindInter;
        r.mbTypeCode = r.kind == KemH264MbKindSkip ? KemH264PMbTypeSkip : inter ? uint8_t(random.Below(4)) : 1;
        r.transform8x8 = r.kind == KemH264MbKindIntra8x8 || (inter && random.Below(3) == 0) ? 1 : 0;
        for (int q = 0; q < 4; ++q)
        {
            r.subMbTypes[q] = uint8_t(random.Below(4));
            r.refIdx[q] = uint8_t(random.Below(3));
        }
        for (int b = 0; b < 16; ++b)
        {
            r.vectors[b].x = int16_t(int(random.Below(13)) - 6);
            r.vectors[b].y = int16_t(int(random.Below(13)) - 6);
        }
        for (int b = 0; b < 24; ++b)
            r.deblockNonZero[b] = random.Below(3) == 0 ? 1 : 0;
        // A third of the macroblocks without a coded luma block (the inner edges of one motion unfiltered).
        if (random.Below(3) == 0)
            std::memset(r.deblockNonZero, 0, 16);
        // One in eight as a layer over a base: intra from the layer below, or inter with a
        // residual predicted from it.
        if (random.Below(8) == 0)
        {
            if (random.Below(2) == 0)
                r.kind = KemH264MbKindIntraBaseLayer;
            else if (inter)
                r.residualPredictionFlag = 1;
            for (int b = 0; b < 16; ++b)
                r.baseResidualNonZero[b] = random.Below(2) == 0 ? 1 : 0;
        }
        if (calm && inter && r.kind != KemH264MbKindIntraBaseLayer)
        {
            const KemH264Mv shared{int16_t(int(random.Below(9)) - 4), int16_t(int(random.Below(9)) - 4)};
            for (int b = 0; b < 16; ++b)
                r.vectors[b] = r.mbTypeCode == KemH264PMbType16x16 || r.kind == KemH264MbKindSkip || random.Below(4)
                                   ? shared
                                   : KemH264Mv{int16_t(shared.x + 4), shared.y};
            std::memset(r.refIdx, random.Below(4) == 0 ? 1 : 0, 4);
            if (random.Below(4) != 0)
                std::memset(r.deblockNonZero, 0, sizeof r.deblockNonZero);
            else if (random.Below(2) == 0)
                r.deblockNonZero[random.Below(16)] = 1;
        }
        r.qp = uint8_t(calm ? 24 + random.Below(28) : random.Below(52)); // calm: QPs whose bS 1 changes samples
        r.qpChroma = KemH264ChromaQp(r.qp + int(random.Below(5)) - 2);
        r.deblockingFilterIdc = idc;
        r.alphaOffset2 = alpha;
        r.betaOffset2 = beta;
        r.decoded = random.Below(20) != 0 ? 1 : 0;
        r.filtered = random.Below(30) == 0 ? 1 : 0;
        availability[i] = uint8_t((x && i - 1 >= sliceStart ? KemH264AvailableLeft : 0) |
                                  (y && i - w >= sliceStart ? KemH264AvailableTop : 0));
    }
}
} // namespace

TEST(KemH264DecoderDeblock, NormalPassFiltersAsTheSharedDriver)
{
    Random random{20261217};
    int changed = 0; // rounds whose picture the filters changed
    for (int round = 0; round < 80; ++round)
    {
        const bool calm = round >= 40;
        const uint32_t w = 1 + random.Below(6), h = 1 + random.Below(5);
        Picture shared, ours;
        Random pictureRandom{random.Next() + 1ull};
        Fill(shared, w, h, pictureRandom);
        ours.planes[0] = shared.planes[0];
        ours.planes[1] = shared.planes[1];
        ours.planes[2] = shared.planes[2];
        ours.pic = shared.pic;
        ours.pic.y = ours.planes[0].data();
        ours.pic.u = ours.planes[1].data();
        ours.pic.v = ours.planes[2].data();
        std::vector<KemH264MbRecord> sharedMbs;
        std::vector<uint8_t> availability;
        RandomRecords(sharedMbs, availability, w, h, shared.pic, random, calm);
        std::vector<KemH264MbRecord> ourMbs = sharedMbs;
        const std::vector<uint8_t> unfiltered[3] = {shared.planes[0], shared.planes[1], shared.planes[2]};
        const int32_t strengthMode = int32_t(random.Below(2));
        // In two calls split at a random macroblock, as the early deblocking of a slice does.
        const uint32_t split = random.Below(w * h);
        KemH264DeblockMacroblocks(&shared.pic, sharedMbs.data(), availability.data(), w, 0, w * h - 1, strengthMode);
        if (split > 0)
            KemH264DecoderDeblockMacroblocks(&ours.pic, ourMbs.data(), availability.data(), w, 0, split - 1,
                                             strengthMode);
        KemH264DecoderDeblockMacroblocks(&ours.pic, ourMbs.data(), availability.data(), w, split, w * h - 1,
                                         strengthMode);
        bool any = false;
        for (int p = 0; p < 3; ++p)
        {
            ASSERT_EQ(shared.planes[p], ours.planes[p]) << "round " << round << " plane " << p;
            any = any || ours.planes[p] != unfiltered[p];
        }
        changed += any ? 1 : 0;
        for (uint32_t i = 0; i < w * h; ++i)
            ASSERT_EQ(sharedMbs[i].filtered, ourMbs[i].filtered) << "round " << round << " macroblock " << i;
    }
    EXPECT_GE(changed, 40); // the filters had edges to work on
}
