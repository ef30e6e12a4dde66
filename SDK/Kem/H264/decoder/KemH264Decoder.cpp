/*
 * Creates, configures and destroys the decoder object and answers queries about its layers.
 * Construction builds the parameter-set tables, one slice context, the layer lists and the helper
 * tables in a fixed order, and a failure unwinds the steps already done. Everything inside is
 * allocated through an aligned allocator embedded in the decoder, so that allocator is set up
 * first and torn down last. The current list and the DR sets hold parallel chains of layer
 * records, which KemH264DecoderSetNumSLyrsToDecode relinks together when the number of decoded
 * layers changes. The size, crop and aspect ratio queries read the SPS that a layer of the current
 * list holds and report failure until it has one.
 */
#include "H264/decoder/KemH264Decoder.h"

#include <cstring>
#include <new>

#include "H264/decoder/KemH264FrameInterpolator.h"
#include "H264/common/KemH264MbRecord.h"
#include "H264/decoder/KemH264SLyrDataBuffers.h"
#include "H264/common/KemH264SliceContext.h"
#include "H264/common/KemH264Status.h"
#include "Os/KemLog.h"
#include "Os/KemThread.h"

namespace
{
#define DEC_LOG(...) KEM_LOG_DEBUG(KemH264DecoderGetLogCategory(), __VA_ARGS__)

// Allocation and construction succeed or fail as one: when the constructor refuses, the raw block
// goes back to the allocator, so a caller that gets null has nothing to release. The result must
// be given to DeleteSliceContext with the same allocator.
KemH264SliceContext* NewSliceContext(KemAllocator* allocator)
{
    void* block = KemAllocatorAllocate(allocator, (uint32_t)sizeof(KemH264SliceContext));
    if (!block)
        return nullptr;
    KemH264SliceContext* context = static_cast<KemH264SliceContext*>(block);
    if (!KemH264SliceContextConstruct(context, allocator))
    {
        KemAllocatorDeallocate(allocator, block, (uint32_t)sizeof(KemH264SliceContext));
        return nullptr;
    }
    return context;
}

// Accepts null, which lets the destructor walk all context slots although construction fills just
// slot 0.
void DeleteSliceContext(KemAllocator* allocator, KemH264SliceContext* context)
{
    if (!context)
        return;
    KemH264SliceContextDestruct(context);
    KemAllocatorDeallocate(allocator, context, (uint32_t)sizeof(KemH264SliceContext));
}

// Releases what the layer owns before its record, since the record holds the pointers to it. Null
// is accepted because list slots past the layer count stay null.
void FreeLayer(KemAllocator* allocator, KemH264SLyrData* layer)
{
    if (!layer)
        return;
    KemH264SLyrDataRelease(layer);
    KemAllocatorDeallocate(allocator, layer, (uint32_t)sizeof(KemH264SLyrData));
}

// count zeroed layer records linked lower/upper; slots beyond them null. False (nothing left)
// when one cannot be allocated.
bool MakeList(KemAllocator* allocator, KemH264SLyrData** list, uint32_t count)
{
    for (uint32_t i = 0; i < KemH264DecoderMaxLayers; ++i)
        list[i] = nullptr;
    for (uint32_t i = 0; i < count; ++i)
    {
        void* block = KemAllocatorAllocate(allocator, (uint32_t)sizeof(KemH264SLyrData));
        if (!block)
        {
            for (uint32_t j = 0; j < i; ++j)
                FreeLayer(allocator, list[j]);
            for (uint32_t j = 0; j < KemH264DecoderMaxLayers; ++j)
                list[j] = nullptr;
            return false;
        }
        // A record may be freed before any slice has touched it, so KemH264SLyrDataRelease has to
        // find null pointers in it rather than leftover memory.
        memset(block, 0, sizeof(KemH264SLyrData));
        list[i] = static_cast<KemH264SLyrData*>(block);
    }
    // Linking waits for a second pass because a record's upper neighbour does not exist while the
    // record itself is being allocated. With count 3, record 0 gets lower null and upper 1, record
    // 1 gets 0 and 2, and record 2 gets 1 and null.
    for (uint32_t i = 0; i < count; ++i)
    {
        list[i]->lower = i ? list[i - 1] : nullptr;
        list[i]->upper = i + 1 < count ? list[i + 1] : nullptr;
        // This points into the neighbour's record, so records must stay at their address for as
        // long as the list lives.
        list[i]->syntax.lower = i ? &list[i - 1]->syntax : nullptr;
    }
    return true;
}

// Walks every slot, not just the used ones, and nulls each, so a second call on the same list does
// nothing.
void FreeList(KemAllocator* allocator, KemH264SLyrData** list)
{
    for (uint32_t i = 0; i < KemH264DecoderMaxLayers; ++i)
    {
        FreeLayer(allocator, list[i]);
        list[i] = nullptr;
    }
}

// The pool itself starts with the first skipped slice (KemH264DecoderStartPool).
uint32_t ConstructThreadPool(KemH264Decoder* d)
{
    d->poolStarted = 0;
    if (!KemSemaphoreConstruct(&d->semThread, 0))
    {
        KEM_LOG_ERROR(KemH264DecoderGetLogCategory(), "Error constructing semThread");
        return KEM_H264_STATUS_NO_MEMORY;
    }
    return 0;
}

void DestructThreadPool(KemH264Decoder* d)
{
    // The pool is constructed on demand, so its storage is still plain zeroes unless poolStarted
    // is set. The semaphore exists in either case and is destroyed unconditionally.
    if (d->poolStarted)
        KemThreadPoolDestruct(&d->pool);
    d->poolStarted = 0;
    KemSemaphoreDestruct(&d->semThread);
}

// The SPS of a layer of the current list: null for an index at or past the layers to decode
// (logged, *status 6) or before the layer's SPS (logged, *status 10).
const KemH264Sps* LayerSps(const KemH264Decoder* d, uint32_t index, uint32_t* status)
{
    // layersToDecode is at least 1 after construction, so the subtraction in the log message
    // cannot wrap. With 2 layers to decode, index 2 is refused and the message names 1 as the
    // highest.
    if (index >= d->layersToDecode)
    {
        DEC_LOG("DQ layer (%u) is greater than that is supported by the decoder (%u)", index, d->layersToDecode - 1);
        *status = KEM_H264_STATUS_INVALID_SPATIAL_LAYER;
        return nullptr;
    }
    const KemH264SLyrData* layer = d->currentList ? d->currentList[index] : nullptr;
    // Layer records start zeroed, so sps is null until a slice header reader activates a parameter
    // set for the layer.
    if (!layer || !layer->syntax.sps)
    {
        DEC_LOG("No SPS is available for the dependency layer (%u)", index);
        *status = KEM_H264_STATUS_SPS_NOT_ASSIGNED;
        return nullptr;
    }
    *status = 0;
    return layer->syntax.sps;
}
} // namespace

// The flag is tested and set under the decoder mutex, so callers racing here start one pool
// between them. Later calls return true at once. After a failure the flag stays 0 and a later call
// tries again.
bool KemH264DecoderStartPool(KemH264Decoder* d)
{
    KemMutexGuard g(&d->mutex);
    if (d->poolStarted)
        return true;
    // Takes the middle of the platform's priority range: limits of 1 and 99 give 50.
    int32_t priority = (KemThreadGetMinPriority() + KemThreadGetMaxPriority()) / 2;
    if (!KemThreadPoolConstruct(&d->pool, "decoder thread", priority, 0, 2, 256, d->allocator))
    {
        KEM_LOG_ERROR(KemH264DecoderGetLogCategory(), "Error constructing Threadpool");
        return false;
    }
    d->poolStarted = 1;
    return true;
}

// Builds the decoder in memory the caller provides and returns d, or null with everything undone.
// After null the mutex is already destroyed, so KemH264DecoderDestruct must not be called on that
// memory.
KemH264Decoder* KemH264DecoderConstruct(KemH264Decoder* d, const KemH264DecCfg* cfg, KemAllocator* allocator)
{
    if (!d)
    {
        DEC_LOG("Decoder construct: invalid decoder pointer");
        return nullptr;
    }
    // The cleanup paths depend on this: they walk whole arrays of contexts and lists and skip the
    // null entries that were never filled.
    memset(d, 0, sizeof *d);
    if (!KemMutexConstruct(&d->mutex))
    {
        DEC_LOG("Decoder construct: constructing decoder mutex");
        return nullptr;
    }
    KemMutexLock(&d->mutex);
    // The step guarded by "stage > k" is undone when the argument exceeds k. fail(8), for example,
    // frees the DR sets, the current list, the slice context, the SPS tables and the allocator,
    // but leaves the DQ table alone because it has not been built. A new construction step needs
    // its own number here, in build order. Each failure exit after the mutex is locked must go
    // through this lambda, which also unlocks and destroys the mutex.
    auto fail = [&](int stage) -> KemH264Decoder* {
        // Undoes the steps done before `stage`, in reverse order.
        if (stage > 10)
            DestructThreadPool(d);
        if (stage > 9 && d->fi)
        {
            KemH264FrameInterpolatorDestruct(d->fi);
            KemAllocatorDeallocate(d->allocator, d->fi, (uint32_t)sizeof(KemH264FrameInterpolator));
            d->fi = nullptr;
        }
        if (stage > 8)
        {
            KemH264ScalabilityInfoDestruct(&d->scalabilityInfo);
            KemH264DqIdTableDestruct(&d->dqTable);
        }
        if (stage > 7)
            for (uint32_t s = 0; s < KemH264DecoderMaxDrFrames; ++s)
                FreeList(d->allocator, d->sqLyrDataRListBuff[s]);
        if (stage > 6)
            FreeList(d->allocator, d->sqLyrDataList);
        if (stage > 5)
            DeleteSliceContext(d->allocator, d->sliceContexts[0]);
        if (stage > 4)
        {
            for (uint32_t i = 0; i < KemH264SpsTableSize; ++i)
            {
                // The SPS entries were constructed with the aligned allocator, so they are
                // destructed before it.
                KemH264SpsDestruct(&d->spsTable[i]);
                KemH264SpsDestruct(&d->subsetSpsTable[i]);
            }
            KemAlignedAllocatorDestruct(&d->alignedAllocator);
        }
        KemMutexUnlock(&d->mutex);
        KemMutexDestruct(&d->mutex);
        return nullptr;
    };
    if (!cfg || cfg->MaxThreads == 0 || cfg->MaxThreads > KemH264DecoderMaxThreads)
    {
        DEC_LOG("Decoder construct: invalid number of threads (%u)", cfg ? cfg->MaxThreads : 0u);
        return fail(0);
    }
    if (cfg->MaxSLyrs == 0 || cfg->MaxSLyrs > KemH264DecoderMaxLayers)
    {
        DEC_LOG("Decoder construct: invalid number of DQ layers (%u)", cfg->MaxSLyrs);
        return fail(0);
    }
    d->maxThreads = cfg->MaxThreads;
    d->maxLayers = cfg->MaxSLyrs;
    // With a single layer the configured loop mode is ignored and 2 is stored.
    d->decLoopMode = cfg->MaxSLyrs >= 2 ? (int32_t)cfg->DecLoopMode : 2;
    d->annexB = cfg->AnnexB;
    d->interpolationType = cfg->InterpolationType;
    // An IDR access unit always decodes into DR set 0, so at least that set exists.
    d->maxDrFrames = cfg->MaxDRFrames > KemH264DecoderMaxDrFrames ? KemH264DecoderMaxDrFrames
                     : cfg->MaxDRFrames == 0                      ? 1u
                                                                  : cfg->MaxDRFrames;
    d->layersToDecode = cfg->MaxSLyrs;
    d->codecVersion = KemH264DecoderDefaultCodecVersion;
    d->parentAllocator = allocator;

    if (!allocator || !KemAlignedAllocatorConstruct(&d->alignedAllocator, 16, allocator))
    {
        DEC_LOG("Decoder construct: constructing aligned allocator");
        return fail(0);
    }
    // This points into the decoder itself, so a constructed decoder must not be copied or moved to
    // another address.
    d->allocator = &d->alignedAllocator.base;
    for (uint32_t i = 0; i < KemH264SpsTableSize; ++i)
    {
        KemH264SpsConstruct(&d->spsTable[i], d->allocator);
        KemH264SpsConstruct(&d->subsetSpsTable[i], d->allocator);
    }

    // Just slot 0 is filled, whatever maxThreads says. The other slots remain null, and code that
    // walks them has to check.
    d->sliceContexts[0] = NewSliceContext(d->allocator);
    if (!d->sliceContexts[0])
    {
        DEC_LOG("Decoder construct: allocating memory");
        return fail(5);
    }
    if (!MakeList(d->allocator, d->sqLyrDataList, d->maxLayers))
    {
        DEC_LOG("Decoder construct: allocating memory");
        return fail(6);
    }
    d->drCount = 0;
    // Sets past maxDrFrames keep the null slots from the memset. If a later set fails, MakeList
    // leaves its own slots null and fail(8) frees the sets completed before it.
    for (uint32_t s = 0; s < d->maxDrFrames; ++s)
    {
        if (!MakeList(d->allocator, d->sqLyrDataRListBuff[s], d->maxLayers))
        {
            DEC_LOG("Decoder construct: allocating memory");
            return fail(8);
        }
    }
    d->dqTableFromSei = 0;
    if (!KemH264DqIdTableInit(&d->dqTable))
    {
        DEC_LOG("Decoder construct: constructing DQ table");
        return fail(8);
    }
    // The scalability information starts empty: its entries come with the first message.
    d->scalabilityInfo.allocator = d->allocator;
    d->currentList = d->sqLyrDataList;
    KemH264DecodedImageInfoConstructDefault(&d->di);

    if (d->interpolationType != 0)
    {
        void* block = KemAllocatorAllocate(d->allocator, (uint32_t)sizeof(KemH264FrameInterpolator));
        if (!block)
        {
            DEC_LOG("Decoder construct: allocating memory for frame interpolation");
            return fail(9);
        }
        d->fi = static_cast<KemH264FrameInterpolator*>(block);
        if (!KemH264FrameInterpolatorConstruct(d->fi, d->allocator))
        {
            // The block is returned here because fail(9) does not reach the interpolator step,
            // which runs for higher stages only.
            KemAllocatorDeallocate(d->allocator, block, (uint32_t)sizeof(KemH264FrameInterpolator));
            d->fi = nullptr;
            DEC_LOG("Decoder construct: constructing frame interpolation");
            return fail(9);
        }
    }
    d->prefixSeen = 0;
    d->interpolatedFramePending = 0;
    if (ConstructThreadPool(d) != 0)
    {
        DEC_LOG("Decoder construct: constructing thread pool");
        return fail(10);
    }
    d->skippedSliceJob.decoder = d;
    // The skipped-slice job has a context of its own, apart from the sliceContexts slots. It is
    // the last thing built, so fail(11) has nothing of it to free.
    d->skippedSliceJob.context = NewSliceContext(d->allocator);
    if (!d->skippedSliceJob.context)
    {
        DEC_LOG("Decoder construct: allocating memory");
        return fail(11);
    }
    KemMutexUnlock(&d->mutex);
    return d;
}

// Frees what the decoder owns but not the memory of d, which stays with the caller. The mutex is
// destroyed at the end, so no other thread may be using or waiting on the decoder by then.
void KemH264DecoderDestruct(KemH264Decoder* d)
{
    if (!d)
    {
        DEC_LOG("Decoder destruct: invalid decoder pointer");
        return;
    }
    KemMutexLock(&d->mutex);
    for (uint32_t i = 0; i < KemH264DecoderMaxThreads; ++i)
    {
        DeleteSliceContext(d->allocator, d->sliceContexts[i]);
        d->sliceContexts[i] = nullptr;
    }
    FreeList(d->allocator, d->sqLyrDataList);
    for (uint32_t s = 0; s < KemH264DecoderMaxDrFrames; ++s)
        FreeList(d->allocator, d->sqLyrDataRListBuff[s]);
    KemH264DqIdTableDestruct(&d->dqTable);
    KemH264ScalabilityInfoDestruct(&d->scalabilityInfo);
    KemH264SeiLayersNotPresentDestruct(&d->layersNotPresent);
    KemH264DecodedImageInfoConstructDefault(&d->di);
    if (d->fi)
    {
        KemH264FrameInterpolatorDestruct(d->fi);
        KemAllocatorDeallocate(d->allocator, d->fi, (uint32_t)sizeof(KemH264FrameInterpolator));
        d->fi = nullptr;
    }
    // The pool goes before the skipped-slice context, since its threads may work with that
    // context.
    DestructThreadPool(d);
    DeleteSliceContext(d->allocator, d->skippedSliceJob.context);
    d->skippedSliceJob.context = nullptr;
    for (uint32_t i = 0; i < KemH264SpsTableSize; ++i)
    {
        KemH264SpsDestruct(&d->spsTable[i]);
        KemH264SpsDestruct(&d->subsetSpsTable[i]);
    }
    // Has to follow every deallocation above, because d->allocator is the base of this object.
    KemAlignedAllocatorDestruct(&d->alignedAllocator);
    KemMutexUnlock(&d->mutex);
    KemMutexDestruct(&d->mutex);
}

// Sets how many layers are decoded, from 1 up to the number allocated at construction; records are
// neither created nor freed. Refusing 0 also keeps the layersToDecode - 1 computations from
// wrapping.
uint32_t KemH264DecoderSetNumSLyrsToDecode(KemH264Decoder* d, uint32_t n, int32_t loopMode)
{
    KemMutexLock(&d->mutex);
    if (n == 0 || n > d->maxLayers)
    {
        DEC_LOG("%s (%u)", KemH264StatusToString(KEM_H264_STATUS_INVALID_SPATIAL_LAYER), n);
        KemMutexUnlock(&d->mutex);
        return KEM_H264_STATUS_INVALID_SPATIAL_LAYER;
    }
    d->decLoopMode = loopMode;
    // The current list and all DR sets in use are changed together, so the chains have the same
    // length whichever list a picture decodes into.
    KemH264SLyrData** lists[1 + KemH264DecoderMaxDrFrames];
    uint32_t listCount = 0;
    lists[listCount++] = d->sqLyrDataList;
    for (uint32_t s = 0; s < d->maxDrFrames; ++s)
        lists[listCount++] = d->sqLyrDataRListBuff[s];
    if (n > d->layersToDecode)
    {
        // Layers that now get an upper layer need their inter-layer pictures (once set up;
        // slice preparation builds them otherwise).
        for (uint32_t l = 0; l < listCount; ++l)
            for (uint32_t i = d->layersToDecode - 1; i + 1 < n; ++i)
            {
                KemH264SLyrData* layer = lists[l][i];
                layer->upper = lists[l][i + 1];
                if (!KemH264SLyrDataEnsureInterLayerPictures(layer))
                {
                    // Restores the upper links in the lists handled so far, the failing one
                    // included. Every j here is at or above the old top, so each link becomes null
                    // and the old top ends its chain again. layersToDecode has not been changed
                    // yet.
                    for (uint32_t m = 0; m <= l; ++m)
                        for (uint32_t j = d->layersToDecode - 1; j + 1 < n; ++j)
                            lists[m][j]->upper = j + 1 < d->layersToDecode ? lists[m][j + 1] : nullptr;
                    KemMutexUnlock(&d->mutex);
                    return KEM_H264_STATUS_NO_MEMORY;
                }
            }
    }
    // Also serves shrinking: going from 3 layers to 1 sets layer 0's upper link to null, so a walk
    // upwards stops there. Records at n and above are kept for a later increase.
    for (uint32_t l = 0; l < listCount; ++l)
        for (uint32_t i = 0; i < n; ++i)
            lists[l][i]->upper = i + 1 < n ? lists[l][i + 1] : nullptr;
    d->layersToDecode = n;
    KemMutexUnlock(&d->mutex);
    return 0;
}

uint32_t KemH264DecoderGetMaxSLyrs(const KemH264Decoder* d)
{
    if (!d)
    {
        DEC_LOG("Invalid decoder");
        return 0;
    }
    return d->maxLayers;
}

// Changes the stored type only; the interpolator object is neither created nor freed here.
uint32_t KemH264DecoderSetInterpolationType(KemH264Decoder* d, uint32_t type)
{
    KemMutexLock(&d->mutex);
    d->interpolationType = type;
    KemMutexUnlock(&d->mutex);
    return 0;
}

uint32_t KemH264DecoderGetInterpolationType(KemH264Decoder* d)
{
    KemMutexLock(&d->mutex);
    uint32_t type = d->interpolationType;
    KemMutexUnlock(&d->mutex);
    return type;
}

// A version above the maximum returns false and leaves the current one in force.
bool KemH264DecoderSetCodecVersion(KemH264Decoder* d, uint32_t version)
{
    if (version > KemH264DecoderMaxCodecVersion)
        return false;
    d->codecVersion = version;
    return true;
}

uint32_t KemH264DecoderGetCodecVersion(const KemH264Decoder* d)
{
    return d->codecVersion;
}

bool KemH264DecoderIsBusy(const KemH264Decoder* d)
{
    for (uint32_t i = 0; i < KemH264DecoderMaxThreads; ++i)
        if (d->sliceContextBusy[i])
            return true;
    return false;
}

// The skipped-slice context is switched along with the others, so skipped slices use the same
// inverse transform variant as decoded ones. A context created after this call is not affected by
// it.
void KemH264DecoderSetSliceKernelVariant(KemH264Decoder* d, bool first)
{
    for (uint32_t i = 0; i < KemH264DecoderMaxThreads; ++i)
        if (d->sliceContexts[i])
            KemH264SliceContextSelectInverseTransform(d->sliceContexts[i], first);
    if (d->skippedSliceJob.context)
        KemH264SliceContextSelectInverseTransform(d->skippedSliceJob.context, first);
}

// Returns the coded width in luma samples, before cropping, or 0 when LayerSps finds no SPS. A
// pic_width_in_mbs_minus1 of 119 gives 120 × 16 = 1920.
uint32_t KemH264DecoderGetSLyrWidth(const KemH264Decoder* d, uint32_t layer)
{
    uint32_t status = 0;
    const KemH264Sps* sps = LayerSps(d, layer, &status);
    return sps ? (sps->pic_width_in_mbs_minus1 + 1u) * 16u : 0;
}

// Map units equal macroblock rows here because the supported streams are progressive. A value of
// 67 gives 68 × 16 = 1088 rows, which may include rows that the crop offsets remove.
uint32_t KemH264DecoderGetSLyrHeight(const KemH264Decoder* d, uint32_t layer)
{
    uint32_t status = 0;
    const KemH264Sps* sps = LayerSps(d, layer, &status);
    return sps ? (sps->pic_height_in_map_units_minus1 + 1u) * 16u : 0;
}

// Gives the offsets in luma samples. The SPS counts them in chroma samples, which for progressive
// 4:2:0 are 2 luma samples in both directions: a bottom offset of 4 becomes 8 and trims 1088 rows
// to 1080. On failure the outputs are left unwritten and the status from LayerSps is returned.
uint32_t KemH264DecoderGetSLyrCropOffsets(const KemH264Decoder* d, uint32_t layer, uint16_t* left, uint16_t* right,
                                          uint16_t* top, uint16_t* bottom)
{
    uint32_t status = 0;
    const KemH264Sps* sps = LayerSps(d, layer, &status);
    if (!sps)
        return status;
    *left = (uint16_t)(sps->frame_crop_left_offset * 2);
    *right = (uint16_t)(sps->frame_crop_right_offset * 2);
    *top = (uint16_t)(sps->frame_crop_top_offset * 2);
    *bottom = (uint16_t)(sps->frame_crop_bottom_offset * 2);
    return 0;
}

uint32_t KemH264DecoderVuiGetSampleAspectRatio(const KemH264Decoder* d, uint32_t layer, int16_t* sarWidth,
                                               int16_t* sarHeight)
{
    // Indexed directly by aspect_ratio_idc, so the order of the entries matters: 2 gives 12:11 and
    // 14 gives 4:3.
    static const int16_t kSar[17][2] = {{0, 0},   {1, 1},   {12, 11}, {10, 11}, {16, 11}, {40, 33},
                                        {24, 11}, {20, 11}, {32, 11}, {80, 33}, {18, 11}, {15, 11},
                                        {64, 33}, {160, 99}, {4, 3},   {3, 2},   {2, 1}};
    *sarWidth = *sarHeight = 0;
    uint32_t status = 0;
    const KemH264Sps* sps = LayerSps(d, layer, &status);
    if (!sps)
        return status;
    // The value 255 means the ratio is written out in the VUI itself. For 0 and for 17 to 254 the
    // outputs stay 0:0 and the call still returns 0, so callers must treat 0:0 as unspecified
    // rather than divide by it.
    uint32_t idc = sps->vui.aspect_ratio_idc;
    if (idc >= 1 && idc <= 16)
    {
        *sarWidth = kSar[idc][0];
        *sarHeight = kSar[idc][1];
    }
    else if (idc == 255)
    {
        *sarWidth = (int16_t)sps->vui.sar_width;
        *sarHeight = (int16_t)sps->vui.sar_height;
    }
    return 0;
}
