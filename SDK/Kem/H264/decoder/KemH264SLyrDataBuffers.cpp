/*
 * Builds and tears down the per-layer storage of the H.264 decoder: macroblock records, byte
 * arrays, optional inter-layer pictures, motion vector clamp tables and the frame list.
 * KemH264SLyrDataSetUp sizes it from the record's syntax, which must be filled in beforehand,
 * while KemH264SLyrDataSetUpFrom gives a second record its own macroblock arrays but shares the
 * frame list and clamp tables of the first. The flags ownsSharedParts and frameListBorrowed record
 * who must free what. Both set-up paths start by releasing the old state and end a failed build
 * the same way, so KemH264SLyrDataRelease has to cope with a partly built record.
 */
#include "H264/decoder/KemH264SLyrDataBuffers.h"

#include <cstring>

#include "H264/common/KemH264Dpb.h"
#include "H264/common/KemH264InterPrediction.h"
#include "H264/common/KemH264MbRecord.h"
#include "H264/decoder/KemH264SliceChecks.h"

namespace
{
// Returns null for a size of zero, above the allocator's limit or beyond 32 bits, the last because
// the size is narrowed for the allocator call. Callers multiply in 64 bits so that an oversized
// product reaches this check unwrapped.
void* AllocZeroed(KemAlignedAllocator* allocator, uint64_t bytes)
{
    if (bytes == 0 || bytes > allocator->base.maxSize || bytes > UINT32_MAX)
        return nullptr;
    void* p = KemAllocatorAllocate(&allocator->base, (uint32_t)bytes);
    if (p)
        memset(p, 0, (size_t)bytes);
    return p;
}

// The deallocator is given the byte size, so count must equal the one used for the allocation.
// Null is skipped and the pointer is reset, which makes a repeated call harmless.
template <typename T> void FreeArray(KemAlignedAllocator* allocator, T*& p, uint64_t count)
{
    if (p)
        KemAllocatorDeallocate(&allocator->base, p, (uint32_t)(count * sizeof(T)));
    p = nullptr;
}

uint32_t WidthInMbs(const KemH264SLyrData* r)
{
    return r->allocWidth / 16;
}

uint32_t HeightInMbs(const KemH264SLyrData* r)
{
    return r->allocHeight / 16;
}

void FreeInterLayerPictures(KemH264SLyrData* r)
{
    if (!r->hasInterLayerPictures)
        return;
    KemH264PictureBufferFree(&r->interLayerResidual[0]);
    KemH264PictureBufferFree(&r->interLayerResidual[1]);
    KemH264PictureBufferFree(&r->interLayerPicture);
    memset(r->interLayerResidual, 0, sizeof(r->interLayerResidual));
    memset(&r->interLayerPicture, 0, sizeof(r->interLayerPicture));
    r->hasInterLayerPictures = 0;
}

bool MakeInterLayerPictures(KemH264SLyrData* r)
{
    if (KemH264PictureBuffer16Alloc(&r->interLayerResidual[0], r->allocWidth, r->allocHeight, false, r->allocator) &&
        KemH264PictureBuffer16Alloc(&r->interLayerResidual[1], r->allocWidth, r->allocHeight, false, r->allocator) &&
        KemH264PictureBufferAlloc(&r->interLayerPicture, r->allocWidth, r->allocHeight, false, true, r->allocator))
    {
        r->hasInterLayerPictures = 1;
        return true;
    }
    // Every form leaves nothing allocated when it fails; free the ones built before it.
    r->hasInterLayerPictures = 1;
    // The flag is raised first because FreeInterLayerPictures returns at once while it is 0; the
    // call clears it again.
    FreeInterLayerPictures(r);
    return false;
}

// The layer's own per-picture buffers: inter-layer pictures, macroblock records, byte arrays.
bool MakeOwnBuffers(KemH264SLyrData* r)
{
    if (r->upper && !MakeInterLayerPictures(r))
        return false;
    r->mbs = (KemH264MbRecord*)AllocZeroed(r->allocator, (uint64_t)r->mbCount * sizeof(KemH264MbRecord));
    r->availabilityTemplate = (uint8_t*)AllocZeroed(r->allocator, r->mbCount);
    r->mbFlags = (uint8_t*)AllocZeroed(r->allocator, r->mbCount);
    r->sliceStartMap = (uint8_t*)AllocZeroed(r->allocator, r->mbCount);
    // Arrays that did get built stay in the record on failure; the caller's KemH264SLyrDataRelease
    // frees them.
    if (!r->mbs || !r->availabilityTemplate || !r->mbFlags || !r->sliceStartMap)
        return false;

    const uint32_t w = WidthInMbs(r), h = HeightInMbs(r);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x)
        {
            // Bits are 8 left, 4 up, 2 up-right, 1 up-left, judged by picture borders alone, not
            // by slices. In a picture 3 macroblocks wide, the second row gets 6, 15 and 13, and
            // the top-left macroblock gets 0.
            uint8_t flags = 0;
            if (x > 0)
                flags |= 8;
            if (y > 0)
            {
                flags |= 4;
                if (x + 1 < w)
                    flags |= 2;
                if (x > 0)
                    flags |= 1;
            }
            r->availabilityTemplate[y * w + x] = flags;
        }
    return true;
}

// Sample offsets of every macroblock in the frame list's pictures (the reconstruction target).
void FillOffsets(KemH264SLyrData* r)
{
    // The strides come from the first picture, so the frame list and the macroblock records must
    // exist before this runs. With a luma stride of 64, macroblock x = 2, y = 1 gets luma offset
    // 32 + 16 × 64 = 1056.
    const KemH264Picture* p = r->frameList->pictures[0];
    const uint32_t w = WidthInMbs(r), h = HeightInMbs(r);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x)
        {
            KemH264MbRecord* mb = &r->mbs[y * w + x];
            mb->reconLumaOffset = (int32_t)(16 * x) + (int32_t)(16 * y) * p->lumaStride;
            mb->reconChromaOffset = (int32_t)(8 * x) + (int32_t)(8 * y) * p->chromaStride;
        }
}

// The X tables hold one entry per macroblock column and the Y tables one per row, so
// KemH264SLyrDataRelease must free them with the same width and height.
bool MakeClampTables(KemH264SLyrData* r)
{
    const uint32_t w = WidthInMbs(r), h = HeightInMbs(r);
    r->mvMinX = (int32_t*)AllocZeroed(r->allocator, (uint64_t)w * sizeof(int32_t));
    r->mvMaxX = (int32_t*)AllocZeroed(r->allocator, (uint64_t)w * sizeof(int32_t));
    r->mvMinY = (int32_t*)AllocZeroed(r->allocator, (uint64_t)h * sizeof(int32_t));
    r->mvMaxY = (int32_t*)AllocZeroed(r->allocator, (uint64_t)h * sizeof(int32_t));
    if (!r->mvMinX || !r->mvMaxX || !r->mvMinY || !r->mvMaxY)
        return false;
    KemH264MvClampTableCompute(r->mvMinX, r->mvMaxX, w, r->allocWidth);
    KemH264MvClampTableCompute(r->mvMinY, r->mvMaxY, h, r->allocHeight);
    return true;
}

bool MakeFrameList(KemH264SLyrData* r)
{
    KemH264Dpb* store = (KemH264Dpb*)AllocZeroed(r->allocator, sizeof(KemH264Dpb));
    if (!store)
        return false;
    store->mode = 0;
    // A syntax value of 0 gives 16, a value of 4 gives 256.
    store->maxFrameNum = 1u << (r->syntax.log2MaxFrameNumMinus4 + 4);
    if (!KemH264DpbConstruct(store, r->syntax.maxNumRefFrames, r->allocWidth, r->allocHeight, false, r->allocator))
    {
        KemAllocatorDeallocate(&r->allocator->base, store, (uint32_t)sizeof(KemH264Dpb));
        return false;
    }
    // Stored only after construction succeeded, so a release never destructs a store that was not
    // constructed.
    r->frameList = store;
    return true;
}

void DestroyFrameList(KemH264SLyrData* r)
{
    KemH264DpbDestruct(r->frameList);
    KemAllocatorDeallocate(&r->allocator->base, r->frameList, (uint32_t)sizeof(KemH264Dpb));
    r->frameList = nullptr;
}
} // namespace

// Does nothing for a record that never received an allocator. The allocator, the syntax and the
// links to other layers are kept, so the record can be set up again.
void KemH264SLyrDataRelease(KemH264SLyrData* r)
{
    if (!r || !r->allocator)
        return;
    // Read before the sizes are zeroed below, since they give the lengths of the clamp tables.
    const uint32_t w = WidthInMbs(r), h = HeightInMbs(r);
    FreeInterLayerPictures(r);
    FreeArray(r->allocator, r->mbs, r->mbCount);
    FreeArray(r->allocator, r->availabilityTemplate, r->mbCount);
    FreeArray(r->allocator, r->mbFlags, r->mbCount);
    FreeArray(r->allocator, r->sliceStartMap, r->mbCount);
    // A record filled by KemH264SLyrDataSetUpFrom skips this and merely drops its pointers. There
    // is no count of sharers, so shared parts are valid only until their owner is released.
    if (r->ownsSharedParts)
    {
        // By what was built, not by the NAL header the record holds now: later units may
        // carry another quality_id.
        if (r->frameList && !r->frameListBorrowed)
            DestroyFrameList(r);
        FreeArray(r->allocator, r->mvMinX, w);
        FreeArray(r->allocator, r->mvMaxX, w);
        FreeArray(r->allocator, r->mvMinY, h);
        FreeArray(r->allocator, r->mvMaxY, h);
    }
    r->frameList = nullptr;
    // Both may point into the frame list or the pictures just given back.
    r->current = nullptr;
    r->interLayerBase = nullptr;
    r->mvMinX = r->mvMaxX = r->mvMinY = r->mvMaxY = nullptr;
    r->mbCount = 0;
    r->allocWidth = r->allocHeight = 0;
    r->ownsSharedParts = 0;
    r->frameListBorrowed = 0;
    r->setUp = 0;
}

KemH264SLyrData* KemH264SLyrDataSetUp(KemH264SLyrData* r, KemAlignedAllocator* allocator)
{
    if (!r || !allocator)
        return nullptr;
    // Must come before the new sizes are stored, because the old arrays are freed by the old
    // counts.
    KemH264SLyrDataRelease(r);
    const uint32_t w = r->syntax.widthInMbs, h = r->syntax.heightInMbs;
    const bool quality = r->syntax.nal.quality_id > 0;
    if (w == 0 || h == 0 || (uint64_t)w * h > KemH264DecoderMaxPictureMbs)
        return nullptr;
    // A quality layer uses the frame list of the layer below, which therefore has to be set up
    // first.
    if (quality && (!r->lower || !r->lower->frameList))
        return nullptr;
    r->allocator = allocator;
    r->allocWidth = 16 * w;
    r->allocHeight = 16 * h;
    r->mbCount = w * h;
    // Owner from here on, so that a failure below releases whatever was built.
    r->ownsSharedParts = 1;
    bool ok = MakeOwnBuffers(r);
    if (ok)
    {
        if (quality)
        {
            r->frameList = r->lower->frameList;
            r->frameListBorrowed = 1;
        }
        else
            ok = MakeFrameList(r);
    }
    ok = ok && MakeClampTables(r);
    if (!ok)
    {
        KemH264SLyrDataRelease(r);
        return nullptr;
    }
    // Waits until the frame list is in place, whether built here or borrowed.
    FillOffsets(r);
    r->setUp = 1;
    return r;
}

// Refuses a source that is not set up, and the record itself, whose release would destroy what is
// to be shared.
KemH264SLyrData* KemH264SLyrDataSetUpFrom(KemH264SLyrData* r, const KemH264SLyrData* other)
{
    if (!r || !other || !other->setUp || r == other)
        return nullptr;
    KemH264SLyrDataRelease(r);
    r->allocator = other->allocator;
    r->syntax.nal = other->syntax.nal;
    r->syntax.sps = other->syntax.sps;
    r->syntax.pps = other->syntax.pps;
    r->syntax.spsId = other->syntax.spsId;
    r->syntax.spsFromSubsetTable = other->syntax.spsFromSubsetTable;
    r->syntax.maxNumRefFrames = other->syntax.maxNumRefFrames;
    r->syntax.log2MaxFrameNumMinus4 = other->syntax.log2MaxFrameNumMinus4;
    r->syntax.widthInMbs = other->syntax.widthInMbs;
    r->syntax.heightInMbs = other->syntax.heightInMbs;
    r->allocWidth = other->allocWidth;
    r->allocHeight = other->allocHeight;
    r->mbCount = other->mbCount;
    // Settled before anything is built, so that the release after a failure leaves the other
    // record's parts alone.
    r->ownsSharedParts = 0;
    // Whether inter-layer pictures are built depends on this record's own upper link, which is not
    // copied from the other.
    if (!MakeOwnBuffers(r))
    {
        KemH264SLyrDataRelease(r);
        return nullptr;
    }
    r->frameList = other->frameList;
    r->mvMinX = other->mvMinX;
    r->mvMaxX = other->mvMaxX;
    r->mvMinY = other->mvMinY;
    r->mvMaxY = other->mvMaxY;
    FillOffsets(r);
    r->setUp = 1;
    return r;
}

// Serves a layer that gains an upper layer after its set-up. True does not prove the pictures
// exist: a record not yet set up also returns true, as its later set-up builds them if upper is
// set.
bool KemH264SLyrDataEnsureInterLayerPictures(KemH264SLyrData* r)
{
    if (!r->setUp || r->hasInterLayerPictures)
        return true;
    return MakeInterLayerPictures(r);
}

// The tables are lent, not copied, so the result must not be used after the owner of the tables is
// released.
void KemH264SLyrDataInterPredLayer(const KemH264SLyrData* r, KemH264Picture* current, KemH264InterPredLayer* out)
{
    out->picture = current;
    out->mvMinX = r->mvMinX;
    out->mvMaxX = r->mvMaxX;
    out->mvMinY = r->mvMinY;
    out->mvMaxY = r->mvMaxY;
}
