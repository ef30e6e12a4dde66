// kem: own-translation-unit (its file-local names meet those of another file of the module)
#include "H264/encoder/KemH264EncSqLyrData.h"

#include <cstring>

#include "H264/encoder/KemH264EncMotion.h"

namespace
{
// A count of zero and a size above the allocator's limit both come back as null, so one null test
// in the caller covers every refusal. The product is taken in 64 bits because a 32-bit one could
// wrap and pass for a small block.
template <typename T> T* AllocZeroed(KemAllocator* a, uint64_t count)
{
    uint64_t bytes = count * sizeof(T);
    if (bytes == 0 || bytes > a->maxSize)
        return nullptr;
    T* p = (T*)KemAllocatorAllocate(a, (uint32_t)bytes);
    if (p)
        memset(p, 0, (size_t)bytes);
    return p;
}

// Takes the pointer by reference and clears it, so a second call does nothing. The count must
// equal the one used for the allocation, since the size handed back to the allocator is worked out
// from it.
template <typename T> void FreeArray(KemAllocator* a, T*& p, uint64_t count)
{
    if (p)
        KemAllocatorDeallocate(a, p, (uint32_t)(count * sizeof(T)));
    p = nullptr;
}

// False only for a lowest layer that has another above it. A single layer gets A and B; of three
// layers the lowest gets C and D, the middle A, C and D, and the top A and B.
bool HasA(const KemH264EncSqLyrData* l)
{
    return l->lower || !l->upper;
}

// Euclid's remainders: for 50 and 99 the pairs run (99, 50), (50, 49), (49, 1), (1, 0), and the
// result is 1. With b zero it returns a.
uint32_t Gcd(uint32_t a, uint32_t b)
{
    while (b)
    {
        uint32_t t = a % b;
        a = b;
        b = t;
    }
    return a;
}

// Starts from all six bits and takes away those that would point outside the picture; clearing a
// bit twice at a corner does no harm. The top-left macroblock of a larger picture goes from 0x3F
// to 0x38 to 0x30 (right and lower), and a picture of one macroblock ends at 0.
void FillAvailability(KemH264EncSqLyrData* l)
{
    uint32_t w = l->widthMbs, h = l->heightMbs;
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x)
        {
            uint8_t b = 0x3F;
            if (y == 0)
                b &= (uint8_t)~(KemH264LayerNeighbourUpperLeft | KemH264LayerNeighbourUpperRight |
                                KemH264LayerNeighbourUpper);
            if (y == h - 1)
                b &= (uint8_t)~KemH264LayerNeighbourLower;
            if (x == 0)
                b &= (uint8_t)~(KemH264LayerNeighbourUpperLeft | KemH264LayerNeighbourLeft);
            if (x == w - 1)
                b &= (uint8_t)~(KemH264LayerNeighbourUpperRight | KemH264LayerNeighbourRight);
            l->availability[y * w + x] = b;
        }
}

// Each limit is relative to the macroblock's own position, hence the 16 samples (64 quarter
// samples) taken off per column or row. For a width of 640, column 3 starts at sample 48: the
// quarter limits -264 and 2376 reach samples -18 and 642, the full-sample limits -56 and 600 reach
// -8 and 648.
void FillLimits(KemH264EncSqLyrData* l)
{
    for (uint32_t b = 0; b < l->widthMbs; ++b)
    {
        l->minXQuarter[b] = (int16_t)(-64 * (int32_t)b - 72);
        l->maxXQuarter[b] = (int16_t)(4 * (int32_t)l->width - 64 * (int32_t)b + 8);
        l->minXFull[b] = (int16_t)(-16 * (int32_t)b - 8);
        l->maxXFull[b] = (int16_t)((int32_t)l->width - 16 * (int32_t)b + 8);
    }
    for (uint32_t b = 0; b < l->heightMbs; ++b)
    {
        l->minYQuarter[b] = (int16_t)(-64 * (int32_t)b - 72);
        l->maxYQuarter[b] = (int16_t)(4 * (int32_t)l->height - 64 * (int32_t)b + 8);
        l->minYFull[b] = (int16_t)(-16 * (int32_t)b - 8);
        l->maxYFull[b] = (int16_t)((int32_t)l->height - 16 * (int32_t)b + 8);
    }
}
} // namespace

// Returns l itself on success. A layer that still holds buffers must be destructed first, because
// the struct is cleared here and its old pointers would be lost.
KemH264EncSqLyrData* KemH264EncSqLyrDataConstruct(KemH264EncSqLyrData* l, uint32_t maxFrameNum,
                                                  KemAllocator* allocator)
{
    // These refusals come before the struct is touched. The size may be smaller than the
    // macroblock grid but never larger: 40 macroblocks allow a width up to 640.
    if (!l || !allocator || !l->sps || l->widthMbs == 0 || l->heightMbs == 0 || l->width == 0 || l->height == 0 ||
        l->width > 16u * l->widthMbs || l->height > 16u * l->heightMbs)
        return nullptr;
    // Keep what the encoder set; clear everything the construction owns.
    KemH264EncSqLyrData keep = *l;
    // Zeroed pointers and flags are what let KemH264EncSqLyrDataDestruct run after a failure at
    // any later step.
    memset(l, 0, sizeof(*l));
    l->sps = keep.sps;
    l->pps = keep.pps;
    l->rateControl = keep.rateControl;
    l->temporalLayeringMode = keep.temporalLayeringMode;
    l->width = keep.width;
    l->height = keep.height;
    l->widthMbs = keep.widthMbs;
    l->heightMbs = keep.heightMbs;
    l->numMbs = (uint32_t)keep.widthMbs * keep.heightMbs;
    l->lower = keep.lower;
    l->upper = keep.upper;
    l->motionTest = keep.motionTest;
    l->motionThreshold = keep.motionThreshold;
    // A non-null allocator also marks the layer as one with something to free; the destruct
    // returns at once without it.
    l->allocator = allocator;
    l->header.sps = l->sps;
    l->header.pps = l->pps;
    l->header.temporalLayeringMode = l->temporalLayeringMode;
    if (!l->lower)
        l->header.nal.no_inter_layer_pred_flag = 1;
    l->header.nal.output_flag = 1;
    KemAlignedAllocatorConstruct(&l->sampleAllocator, 16, allocator);
    KemAlignedAllocator* samples = &l->sampleAllocator;

    bool ok = true;
    if (HasA(l))
        ok = KemH264PictureBufferAlloc(&l->pictureA, l->width, l->height, false, false, samples) != nullptr;
    if (ok && !l->upper)
        ok = KemH264PictureBufferAlloc(&l->pictureB, l->width, l->height, false, false, samples) != nullptr;
    if (ok && l->upper)
        ok = KemH264PictureBuffer16Alloc(&l->pictureC, l->width, l->height, false, samples) &&
             KemH264PictureBufferAlloc(&l->pictureD, l->width, l->height, false, true, samples);
    if (ok)
    {
        // The five results are tested together, so some may be set when one has failed. The
        // destruct frees each array by its own pointer.
        l->mbRecords = AllocZeroed<KemH264MbRecord>(allocator, l->numMbs);
        l->mbAnalysis = AllocZeroed<uint8_t>(allocator, (uint64_t)l->numMbs * KEM_H264_MB_ANALYSIS_BYTES);
        l->availability = AllocZeroed<uint8_t>(allocator, l->numMbs);
        l->encoderMap1 = AllocZeroed<uint8_t>(allocator, l->numMbs);
        l->encoderMap2 = AllocZeroed<uint8_t>(allocator, l->numMbs);
        ok = l->mbRecords && l->mbAnalysis && l->availability && l->encoderMap1 && l->encoderMap2;
    }
    if (ok)
    {
        FillAvailability(l);
        // Sample offsets of each macroblock in the bordered planes.
        for (uint32_t mb = 0; mb < l->numMbs; ++mb)
        {
            uint32_t col = mb % l->widthMbs, row = mb / l->widthMbs;
            // A row of the bordered planes is 64 luma or 32 chroma samples longer than the
            // picture. With width 640, macroblock 41 is column 1, row 1: luma 16 + 16 * 704 =
            // 11280, chroma 8 + 8 * 352 = 2824.
            l->mbRecords[mb].reconLumaOffset = (int32_t)(16 * col + 16 * row * (l->width + 64));
            l->mbRecords[mb].reconChromaOffset = (int32_t)(8 * col + 8 * row * (l->width / 2 + 32));
        }
        l->dpb.mode = (uint32_t)l->temporalLayeringMode;
        l->dpb.maxFrameNum = maxFrameNum;
        ok = KemH264DpbConstruct(&l->dpb, l->sps->max_num_ref_frames, l->width, l->height, true, samples) != nullptr;
    }
    if (ok)
    {
        l->minXQuarter = AllocZeroed<int16_t>(allocator, l->widthMbs);
        l->maxXQuarter = AllocZeroed<int16_t>(allocator, l->widthMbs);
        l->minXFull = AllocZeroed<int16_t>(allocator, l->widthMbs);
        l->maxXFull = AllocZeroed<int16_t>(allocator, l->widthMbs);
        l->minYQuarter = AllocZeroed<int16_t>(allocator, l->heightMbs);
        l->maxYQuarter = AllocZeroed<int16_t>(allocator, l->heightMbs);
        l->minYFull = AllocZeroed<int16_t>(allocator, l->heightMbs);
        l->maxYFull = AllocZeroed<int16_t>(allocator, l->heightMbs);
        ok = l->minXQuarter && l->maxXQuarter && l->minXFull && l->maxXFull && l->minYQuarter && l->maxYQuarter &&
             l->minYFull && l->maxYFull;
    }
    if (ok)
    {
        FillLimits(l);
        l->motionDiscontinuity = AllocZeroed<uint8_t>(allocator, l->numMbs);
        ok = l->motionDiscontinuity != nullptr;
        // Stays null in a layer that has one below, so a reader must look at lower or at the
        // pointer first.
        if (ok && !l->lower)
            ok = (l->baseMap = AllocZeroed<uint8_t>(allocator, l->numMbs)) != nullptr;
    }
    // The destruct returns null, which makes it the single exit for every failed step above.
    if (!ok)
        return KemH264EncSqLyrDataDestruct(l);
    return l;
}

// The array sizes are worked out again from numMbs, widthMbs and heightMbs, so these must not
// change between construction and this call.
KemH264EncSqLyrData* KemH264EncSqLyrDataDestruct(KemH264EncSqLyrData* l)
{
    if (!l || !l->allocator)
        return nullptr;
    KemAllocator* a = l->allocator;
    KemH264PictureBufferFree(&l->pictureA);
    KemH264PictureBufferFree(&l->pictureB);
    KemH264PictureBufferFree(&l->pictureC);
    KemH264PictureBufferFree(&l->pictureD);
    if (l->extraPictureState == 2)
        KemH264PictureBufferFree(&l->extraPicture);
    l->extraPictureState = 0;
    KemH264PictureChainFree(l->halfResChain, &l->sampleAllocator);
    l->halfResChain = nullptr;
    if (l->hasPyramid)
        KemH264HmeDestruct(&l->pyramid);
    l->hasPyramid = 0;
    // A null picture list means the store was never built. The chains go first, while the store
    // they belong to still exists.
    if (l->dpb.pictures)
    {
        KemH264DpbFreePyramids(&l->dpb);
        KemH264DpbDestruct(&l->dpb);
    }
    FreeArray(a, l->mbRecords, l->numMbs);
    FreeArray(a, l->mbAnalysis, (uint64_t)l->numMbs * KEM_H264_MB_ANALYSIS_BYTES);
    FreeArray(a, l->availability, l->numMbs);
    FreeArray(a, l->encoderMap1, l->numMbs);
    FreeArray(a, l->encoderMap2, l->numMbs);
    FreeArray(a, l->motionDiscontinuity, l->numMbs);
    FreeArray(a, l->baseMap, l->numMbs);
    FreeArray(a, l->minXQuarter, l->widthMbs);
    FreeArray(a, l->maxXQuarter, l->widthMbs);
    FreeArray(a, l->minXFull, l->widthMbs);
    FreeArray(a, l->maxXFull, l->widthMbs);
    FreeArray(a, l->minYQuarter, l->heightMbs);
    FreeArray(a, l->maxYQuarter, l->heightMbs);
    FreeArray(a, l->minYFull, l->heightMbs);
    FreeArray(a, l->maxYFull, l->heightMbs);
    // Pictures, chains and store came from this allocator, so it goes only after all of them have
    // been returned.
    KemAlignedAllocatorDestruct(&l->sampleAllocator);
    l->allocator = nullptr;
    return nullptr;
}

// A repeated call keeps the picture it has. The state moves to 2 only after success, and the
// destruct frees the picture on that value alone.
bool KemH264EncSqLyrDataAllocExtraPicture(KemH264EncSqLyrData* l)
{
    if (l->extraPictureState == 2)
        return true;
    if (!KemH264PictureBufferAlloc(&l->extraPicture, l->width, l->height, false, false, &l->sampleAllocator))
        return false;
    l->extraPictureState = 2;
    return true;
}

// The old chain is freed before the new one is requested, so a failed call leaves the layer with
// no chain even if it had one.
bool KemH264EncSqLyrDataAllocHalfResChain(KemH264EncSqLyrData* l, uint32_t count)
{
    KemH264PictureChainFree(l->halfResChain, &l->sampleAllocator);
    // Macroblock-aligned: the search reads whole 4 × 4 blocks of a cropped picture's last
    // macroblock column and row, and these pictures have no border.
    l->halfResChain = KemH264PyramidAlloc(count, 8u * l->widthMbs, 8u * l->heightMbs, &l->sampleAllocator);
    return l->halfResChain != nullptr;
}

// The grid counts 4 x 4 blocks of the half-size picture: 40 macroblocks are 320 samples there, or
// 80 blocks, twice the macroblock count. hasPyramid is set only when both the levels and the
// store's chains exist, so the destruct never meets half of the pair.
bool KemH264EncSqLyrDataAllocPyramid(KemH264EncSqLyrData* l, uint32_t stepX, uint32_t stepY, int32_t rangeX,
                                     int32_t rangeY, uint32_t count)
{
    if (l->hasPyramid)
    {
        KemH264HmeDestruct(&l->pyramid);
        l->hasPyramid = 0;
    }
    KemH264DpbFreePyramids(&l->dpb);
    if (KemH264HmeConstruct(&l->pyramid, 2u * l->widthMbs, 2u * l->heightMbs, stepX, stepY, rangeX, rangeY, count,
                            l->allocator) != 0)
        return false;
    if (KemH264DpbAllocPyramids(&l->dpb, count, &l->sampleAllocator) != 0)
    {
        KemH264HmeDestruct(&l->pyramid);
        return false;
    }
    l->hasPyramid = 1;
    return true;
}

// A step coprime with the count, taken modulo the count, visits each macroblock once before it
// repeats. For 3600 macroblocks and a request of 50, the candidates 50, 51 and 52 share the
// factors 50, 3 and 4 with the count, and 53 is returned.
uint32_t KemH264IntraRefreshStep(uint32_t macroblocks, uint32_t requested)
{
    if (requested == 0)
        return 0;
    for (uint32_t n = requested;; ++n)
    {
        if (Gcd(n, macroblocks) == 1)
            return n;
        // Tested after the candidate, so a coprime request above 617 is still returned as it is.
        // The test also ends the loop when no candidate fits.
        if (n + 1 >= 617)
            return 617;
    }
}

// A null rate control skips straight to the map. An unsupported method returns before anything is
// stored, while method 0 records the flags and neither calls back nor counts.
uint32_t KemH264EncSqLyrDataAfterPicture(KemH264LayerRateControl* rc, KemH264EncSqLyrData* l, uint32_t pictureFlags,
                                         uint32_t bits, uint32_t headerBits, const KemH264LayerCallbacks* callbacks)
{
    if (rc)
    {
        if (rc->method > 3)
            return KEM_H264_STATUS_UNSUPPORTED_RATE_CONTROL;
        rc->pictureFlags = pictureFlags;
        if (rc->method != 0)
        {
            if (callbacks && callbacks->updateRateControl)
                callbacks->updateRateControl(rc->state, pictureFlags, bits, headerBits);
            // Stops at 8, so the counter tells the first pictures apart and cannot wrap.
            if (rc->codedPictures < 8)
                ++rc->codedPictures;
        }
    }
    // A picture with either of the two low flag bits set keeps the map of the picture before it.
    // Without the test or its callback the map is cleared, so no stale marks remain.
    if (!l->lower && (pictureFlags & 3) == 0 && l->motionDiscontinuity)
    {
        if (!l->motionTest || !callbacks || !callbacks->neighbourMotion)
            memset(l->motionDiscontinuity, 0, l->numMbs);
        else
            for (uint32_t mb = 0; mb < l->numMbs; ++mb)
                l->motionDiscontinuity[mb] = callbacks->neighbourMotion(callbacks->context, l, mb, l->motionThreshold);
    }
    return 0;
}

// Makes no range test: the caller must keep x and y where the reference plane has samples. The row
// offset is a 64-bit product, so a negative y steps back above the reference position.
uint32_t KemH264SearchCandidateCost(const KemH264MotionSearchContext* context, int32_t x, int32_t y, uint32_t kernel)
{
    const KemH264MeState& s = context->state;
    return context->table.sad[kernel](s.source, s.sourceStride, s.planes[0] + (int64_t)y * s.refStride + x,
                                      s.refStride);
}
