/*
 * Makes a picture halfway between two consecutive output pictures and holds it until it is
 * collected. AddFrame sizes the slot images to the picture, picks a slot no consumer holds,
 * averages the previous picture and the new one into it, and then keeps the new picture as the
 * previous one. GetFrame hands out the slot named by currentSlot and lowers pending, so a caller
 * asks GetPending first and collects before the next AddFrame. The slots, the size they were built
 * for and the previous picture are shared by these calls and carry no lock of their own.
 */
#include "H264/decoder/KemH264FrameInterpolator.h"

#include <cstring>

#include "H264/decoder/KemH264DecoderKernels.h"
#include "H264/common/KemH264Status.h"

namespace
{
// Four images are built for the first picture and after each change of size; ChooseSlot adds more
// one at a time while consumers hold on to the earlier ones.
const uint32_t kSlotsWhenAdding = 4;

// Overwrites the image without releasing its planes, so it is meant for a slot that has no image
// or whose image was just destructed.
void ClearSlot(KemH264InterpolatorSlot* slot)
{
    KemH264DecodedImageInfoConstructDefault(&slot->info);
    std::memset(&slot->image, 0, sizeof(slot->image));
    slot->built = 0;
}

void DestroySlot(KemH264InterpolatorSlot* slot)
{
    if (slot->built)
        KemYuv420ImageDestruct(&slot->image);
    ClearSlot(slot);
}

// The slot at index must not hold an image, as it is cleared first. On failure built stays 0,
// which keeps DestroySlot from destructing an image that was not constructed.
bool BuildSlot(KemH264FrameInterpolator* it, uint32_t index)
{
    KemH264InterpolatorSlot* slot = &it->slots[index];
    ClearSlot(slot);
    if (!KemYuv420ImageConstruct(&slot->image, it->slotWidth, it->slotHeight, nullptr, it->allocator))
        return false;
    slot->built = 1;
    return true;
}

void DestroySlots(KemH264FrameInterpolator* it)
{
    // Goes through the whole array and not just slotCount entries: when PrepareSlots fails
    // halfway, some slots are built while slotCount is still 0.
    for (uint32_t i = 0; i < KEM_H264_INTERPOLATOR_SLOTS; ++i)
        DestroySlot(&it->slots[i]);
    it->slotCount = 0;
}

// Slots for pictures of width × height, n of them built when the size changed.
bool PrepareSlots(KemH264FrameInterpolator* it, uint32_t width, uint32_t height, uint32_t n)
{
    // A count of 0 means nothing is built, so a failed attempt is tried again with the next
    // picture even when the size is the same.
    if (it->slotCount != 0 && it->slotWidth == width && it->slotHeight == height)
        return true;
    DestroySlots(it);
    it->hasPrevious = false;
    it->slotWidth = width;
    it->slotHeight = height;
    it->currentSlot = 0;
    it->pending = 0; // a picture of the old size is not handed out after the change
    for (uint32_t i = 0; i < n; ++i)
        if (!BuildSlot(it, i))
        {
            DestroySlots(it);
            return false;
        }
    it->slotCount = n;
    return true;
}

// A slot whose image only this interpolator holds, or -1 when none can be had.
int32_t ChooseSlot(KemH264FrameInterpolator* it)
{
    // A writable slot costs no allocation. Growing the set comes next, and the copy-on-write of a
    // shared slot is left for when all 10 slots are in use or a new one cannot be built.
    for (uint32_t i = 0; i < it->slotCount; ++i)
        if (KemYuv420ImageIsWritable(&it->slots[i].image))
            return int32_t(i);
    if (it->slotCount < KEM_H264_INTERPOLATOR_SLOTS && BuildSlot(it, it->slotCount))
        return int32_t(it->slotCount++);
    if (it->slotCount == 0)
        return -1;
    uint32_t oldest = 0;
    for (uint32_t i = 1; i < it->slotCount; ++i)
        if (it->slots[i].info.timestamp < it->slots[oldest].info.timestamp)
            oldest = i;
    // Consumers keep the planes they hold; this slot gets fresh ones.
    if (!KemYuv420ImageMakeWritable(&it->slots[oldest].image))
        return -1;
    return int32_t(oldest);
}

// The kernel gets the size of out alone, so a and b must be as large; AddFrame checks this against
// the slot size before it calls.
void Average(KemYuv420Image* out, const KemYuv420Image* a, const KemYuv420Image* b)
{
    uint8_t* const dst[3] = {KemYuv420ImageGetY(out), KemYuv420ImageGetU(out), KemYuv420ImageGetV(out)};
    const int32_t dstStride[3] = {KemYuv420ImageGetYStride(out), KemYuv420ImageGetUStride(out),
                                  KemYuv420ImageGetVStride(out)};
    const uint8_t* const pa[3] = {KemYuv420ImageGetY(a), KemYuv420ImageGetU(a), KemYuv420ImageGetV(a)};
    const int32_t aStride[3] = {KemYuv420ImageGetYStride(a), KemYuv420ImageGetUStride(a),
                                KemYuv420ImageGetVStride(a)};
    const uint8_t* const pb[3] = {KemYuv420ImageGetY(b), KemYuv420ImageGetU(b), KemYuv420ImageGetV(b)};
    const int32_t bStride[3] = {KemYuv420ImageGetYStride(b), KemYuv420ImageGetUStride(b),
                                KemYuv420ImageGetVStride(b)};
    KemH264DecoderKernels.averagePicture(dst, dstStride, pa, aStride, pb, bStride,
                                         int32_t(KemYuv420ImageGetWidth(out)), int32_t(KemYuv420ImageGetHeight(out)));
}
} // namespace

KemH264FrameInterpolator* KemH264FrameInterpolatorConstruct(KemH264FrameInterpolator* it, KemAllocator* allocator)
{
    if (it == nullptr || allocator == nullptr)
        return nullptr;
    std::memset(it, 0, sizeof(*it));
    it->allocator = allocator;
    KemH264DecodedImageInfoConstructDefault(&it->previousInfo);
    it->slots = static_cast<KemH264InterpolatorSlot*>(
        KemAllocatorAllocate(allocator, uint32_t(sizeof(KemH264InterpolatorSlot) * KEM_H264_INTERPOLATOR_SLOTS)));
    if (it->slots == nullptr)
        return nullptr;
    for (uint32_t i = 0; i < KEM_H264_INTERPOLATOR_SLOTS; ++i)
        ClearSlot(&it->slots[i]);
    // The slot array is given back on failure and slots set to null, which makes a later Destruct
    // return at once.
    if (!KemYuv420ImageConstructDefault(&it->previousImage, allocator))
    {
        KemAllocatorDeallocate(allocator, it->slots,
                               uint32_t(sizeof(KemH264InterpolatorSlot) * KEM_H264_INTERPOLATOR_SLOTS));
        it->slots = nullptr;
        return nullptr;
    }
    return it;
}

void KemH264FrameInterpolatorDestruct(KemH264FrameInterpolator* it)
{
    if (it == nullptr || it->slots == nullptr)
        return;
    // The slot images go first, since the array about to be freed holds them. The null pointer
    // left behind makes a second call harmless.
    DestroySlots(it);
    KemAllocatorDeallocate(it->allocator, it->slots,
                           uint32_t(sizeof(KemH264InterpolatorSlot) * KEM_H264_INTERPOLATOR_SLOTS));
    it->slots = nullptr;
    KemYuv420ImageDestruct(&it->previousImage);
    it->hasPrevious = false;
    it->pending = 0;
}

uint32_t KemH264FrameInterpolatorAddFrame(KemH264FrameInterpolator* it, const KemYuv420Image* picture,
                                          const KemH264DecodedImageInfo* info)
{
    if (it == nullptr || it->slots == nullptr || picture == nullptr || info == nullptr)
        return KEM_H264_STATUS_GENERAL_ERROR;
    const uint32_t width = KemYuv420ImageGetWidth(picture);
    const uint32_t height = KemYuv420ImageGetHeight(picture);
    const bool prepared = PrepareSlots(it, width, height, kSlotsWhenAdding);
    if (prepared && it->hasPrevious && KemYuv420ImageGetWidth(&it->previousImage) == width &&
        KemYuv420ImageGetHeight(&it->previousImage) == height)
    {
        // The unsigned difference stays right across a wrap of the timestamp. With 3003 ticks,
        // 3003 / 90 is 33, and 33 − 26 = 7 passes. A gap under 26 ms or a step backwards becomes a
        // huge number in the subtraction and fails the same single comparison.
        const uint32_t delta = info->timestamp - it->previousInfo.timestamp;
        if (delta / 90 - 26 <= 13)
        {
            const int32_t chosen = ChooseSlot(it);
            if (chosen >= 0)
            {
                KemH264InterpolatorSlot* slot = &it->slots[chosen];
                Average(&slot->image, &it->previousImage, picture);
                slot->info.interpolated = 1;
                slot->info.concealed = 0;
                // Half the gap, rounded up: 3003 ticks put the new picture 1502 after the previous
                // one.
                slot->info.timestamp = it->previousInfo.timestamp + ((delta + 1) >> 1);
                it->currentSlot = uint32_t(chosen);
                // Set to 1 and not counted up, because currentSlot remembers one slot: an
                // uncollected picture gives way to the newer one.
                it->pending = 1;
            }
        }
    }
    // Comes after the averaging, which still needs the old previous picture, and happens also when
    // no picture was made.
    KemYuv420ImageAssign(&it->previousImage, picture);
    it->previousInfo = *info;
    it->hasPrevious = true;
    return KEM_H264_STATUS_OK;
}

uint32_t KemH264FrameInterpolatorGetFrame(KemH264FrameInterpolator* it, KemYuv420Image* picture,
                                          KemH264DecodedImageInfo* info)
{
    if (it == nullptr || picture == nullptr || info == nullptr)
        return KEM_H264_STATUS_GENERAL_ERROR;
    // The status is the same as for a delivered picture, and picture and info are left untouched.
    if (it->pending == 0)
        return KEM_H264_STATUS_OK;
    const KemH264InterpolatorSlot* slot = &it->slots[it->currentSlot];
    KemYuv420ImageAssign(picture, &slot->image);
    *info = slot->info;
    --it->pending;
    return KEM_H264_STATUS_OK;
}

uint32_t KemH264FrameInterpolatorGetPending(const KemH264FrameInterpolator* it)
{
    return it == nullptr ? 0 : it->pending;
}

void KemH264FrameInterpolatorClearPrevious(KemH264FrameInterpolator* it)
{
    if (it != nullptr)
        it->hasPrevious = false;
}

uint32_t KemH264FrameInterpolatorAddSlot(KemH264FrameInterpolator* it)
{
    if (it == nullptr || it->slots == nullptr)
        return KEM_H264_STATUS_GENERAL_ERROR;
    if (it->slotCount >= KEM_H264_INTERPOLATOR_SLOTS)
        return KEM_H264_STATUS_INVALID_VALUE;
    if (!BuildSlot(it, it->slotCount))
        return KEM_H264_STATUS_NO_MEMORY;
    ++it->slotCount;
    return KEM_H264_STATUS_OK;
}
