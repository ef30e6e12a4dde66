/*
 * Keeps a pool of pictures and decides which of them serve as H.264 references, for decoding and
 * for encoding in temporal layers. Pictures belong to the pool array; the short-term, long-term
 * and refList0 arrays and the pattern slots only point into it, so a picture is released by
 * clearing its marks and its memory stays until destruction. A picture is taken first, its
 * references are selected next, and only then is it marked (decoder) or stored (encoder), because
 * that last step moves the state the selection reads. Modes 0 and 1 build the standard list, while
 * modes 2 to 4 choose from fixed slots by pattern position.
 */
#include "H264/common/KemH264Dpb.h"

#include <cstring>
#include <initializer_list>

namespace
{
// Picture records and the pointer array come from the parent allocator, while the aligned
// allocator itself is handed to KemH264PictureBufferAlloc. Both kinds of memory have to go back
// where they came from, so allocation and release here go through this helper.
KemAllocator* RecordAllocator(KemH264Dpb* store)
{
    return store->allocator->parent;
}

KemH264Picture* NewPicture(KemH264Dpb* store, bool halfSamplePlanes)
{
    KemAllocator* a = RecordAllocator(store);
    if (a->maxSize < sizeof(KemH264Picture))
        return nullptr;
    auto* picture = (KemH264Picture*)KemAllocatorAllocate(a, sizeof(KemH264Picture));
    if (!picture)
        return nullptr;
    // The record exists before its buffers, so a failure here has to give the record back; the
    // caller sees either a complete picture or null.
    if (!KemH264PictureBufferAlloc(picture, store->width, store->height, halfSamplePlanes, true, store->allocator))
    {
        KemAllocatorDeallocate(a, picture, sizeof(KemH264Picture));
        return nullptr;
    }
    return picture;
}

void DeletePicture(KemH264Dpb* store, KemH264Picture* picture)
{
    if (!picture)
        return;
    KemH264PictureBufferFree(picture);
    KemAllocatorDeallocate(RecordAllocator(store), picture, sizeof(KemH264Picture));
}

// A picture carries two independent reference marks, one for its base representation and one for
// the normal one. Returning a reference lets the same code test and set whichever mark the caller
// works on.
uint8_t& Flag(KemH264Picture* p, bool base)
{
    return base ? p->usedForBaseReference : p->usedForReference;
}

// Gives up one representation of a reference: the held picture stays as it is, a picture whose
// other representation is still a reference only loses this one, any other is freed.
void Release(KemH264Dpb* store, KemH264Picture* p, bool base)
{
    // The held picture keeps its marks even though callers go on to remove its list entry;
    // KemH264DpbReleaseHeld clears them later.
    if (p == store->heldPicture)
        return;
    uint8_t other = base ? p->usedForReference : p->usedForBaseReference;
    if (other)
        Flag(p, base) = 0;
    else
        KemH264PictureClearReferenceState(p);
}

// Closes the gap without reordering, which matters because the short-term list is kept in the
// order of marking, oldest first. Requires i < *count, as the byte count would wrap otherwise. The
// next entry moves into position i, so a forward loop must not advance after a removal.
void RemoveAt(KemH264Picture** list, uint32_t* count, uint32_t i)
{
    memmove(&list[i], &list[i + 1], (*count - i - 1) * sizeof(list[0]));
    --*count;
    list[*count] = nullptr;
}

// The lists hold maxRefFrames (at most 16) entries plus the one being marked; a stream that
// keeps more references than it declared is refused rather than overrunning them.
bool Append(KemH264Picture** list, uint32_t* count, KemH264Picture* p)
{
    if (*count >= 17)
        return false;
    list[(*count)++] = p;
    return true;
}

// Turns a coded difference into the frame number it refers to, wrapping once below zero. With
// maxFrameNum 16, current frame number 2 and differenceMinus1 4 the result is 2 - 5 = -3, then 13.
// The 64-bit arithmetic keeps the intermediate value signed.
uint32_t PicNumX(const KemH264Dpb* store, const KemH264Picture* current, uint32_t differenceMinus1)
{
    int64_t x = (int64_t)current->frameNum - ((int64_t)differenceMinus1 + 1);
    if (x < 0)
        x += store->maxFrameNum;
    return (uint32_t)x;
}

// Removes one list entry for one representation. A picture marked for both can be listed twice, so
// the search tests the mark as well as the frame number and stops at the first match.
uint32_t UnmarkShortTerm(KemH264Dpb* store, uint32_t picNumX, bool base)
{
    for (uint32_t i = 0; i < store->numShortTerm; ++i)
    {
        KemH264Picture* p = store->shortTerm[i];
        if (p->frameNum == picNumX && Flag(p, base))
        {
            Release(store, p, base);
            RemoveAt(store->shortTerm, &store->numShortTerm, i);
            // With the base representation gone, the remaining entries of that frame number must
            // not point to it any more. Qualifies reads a null basePicture as "use the picture
            // itself".
            if (base)
                for (uint32_t j = 0; j < store->numShortTerm; ++j)
                    if (store->shortTerm[j]->frameNum == picNumX)
                        store->shortTerm[j]->basePicture = nullptr;
            return 0;
        }
    }
    return KEM_H264_STATUS_MISSING_REFERENCE;
}

// Works like UnmarkShortTerm with the long-term index as the key. The index arrives by value, so
// the comparison below still holds after Release has cleared the picture's state.
uint32_t UnmarkLongTerm(KemH264Dpb* store, uint32_t index, bool base)
{
    for (uint32_t i = 0; i < store->numLongTerm; ++i)
    {
        KemH264Picture* p = store->longTerm[i];
        if (p->longTermFrameIdx == index && Flag(p, base))
        {
            Release(store, p, base);
            RemoveAt(store->longTerm, &store->numLongTerm, i);
            if (base)
                for (uint32_t j = 0; j < store->numLongTerm; ++j)
                    if (store->longTerm[j]->longTermFrameIdx == index)
                        store->longTerm[j]->basePicture = nullptr;
            return 0;
        }
    }
    return KEM_H264_STATUS_MISSING_REFERENCE;
}

// Puts p into the long-term list under index for one representation, replacing (and
// releasing) the picture that held that index for it.
bool PutLongTerm(KemH264Dpb* store, KemH264Picture* p, uint32_t index, bool base)
{
    for (uint32_t i = 0; i < store->numLongTerm; ++i)
    {
        KemH264Picture* q = store->longTerm[i];
        // Skipping p itself keeps a picture that already holds this index for its other
        // representation from being released; it then gets a second entry through Append.
        if (q != p && q->longTermFrameIdx == index && Flag(q, base))
        {
            Release(store, q, base);
            // The new picture takes over the entry in place, so the count does not change and a
            // full list can still accept a replacement.
            store->longTerm[i] = p;
            return true;
        }
    }
    return Append(store->longTerm, &store->numLongTerm, p);
}

// Moves the frame picNumX from the short-term to the long-term list in two stages: first its
// entries are taken out and their marks cleared, then they are put back under index. Taking them
// out first leaves room for the insertion that follows.
uint32_t ShortToLongTerm(KemH264Dpb* store, uint32_t picNumX, uint32_t index)
{
    if (store->numShortTerm == 0)
        return KEM_H264_STATUS_MISSING_REFERENCE;
    KemH264Picture* layer = nullptr;
    KemH264Picture* base = nullptr;
    for (uint32_t i = 0; i < store->numShortTerm;)
    {
        KemH264Picture* p = store->shortTerm[i];
        if (p->frameNum != picNumX)
        {
            ++i;
            continue;
        }
        // One picture listed twice is handled by clearing the mark: the first entry becomes layer,
        // and the second, which no longer shows usedForReference, becomes base. Both pointers may
        // therefore name the same picture, which ends up with two long-term entries.
        if (p->usedForReference)
        {
            p->usedForReference = 0;
            layer = p;
        }
        else
        {
            p->usedForBaseReference = 0;
            base = p;
        }
        RemoveAt(store->shortTerm, &store->numShortTerm, i);
    }
    if (base)
    {
        base->isLongTerm = 1;
        base->longTermFrameIdx = index;
        base->usedForBaseReference = 1;
        if (!PutLongTerm(store, base, index, true))
            return KEM_H264_STATUS_MISSING_REFERENCE;
    }
    if (layer)
    {
        layer->isLongTerm = 1;
        layer->longTermFrameIdx = index;
        layer->usedForReference = 1;
        if (!PutLongTerm(store, layer, index, false))
            return KEM_H264_STATUS_MISSING_REFERENCE;
    }
    return (base || layer) ? 0u : (uint32_t)KEM_H264_STATUS_MISSING_REFERENCE;
}

// Sets the highest long-term index allowed and releases what lies above it. With value 0 index 0
// stays and index 1 goes; with -1 the long-term list becomes empty.
void SetMaxLongTermIndex(KemH264Dpb* store, int32_t value)
{
    store->maxLongTermFrameIdx = value;
    for (uint32_t i = 0; i < store->numLongTerm;)
    {
        KemH264Picture* p = store->longTerm[i];
        // The sign test must come first, because -1 cast to unsigned would exceed any index and
        // keep everything.
        if (value < 0 || p->longTermFrameIdx > (uint32_t)value)
        {
            // The normal mark is given up first when both are set, so a picture listed twice loses
            // one mark with each entry and is cleared with the last one.
            Release(store, p, p->usedForBaseReference && !p->usedForReference);
            RemoveAt(store->longTerm, &store->numLongTerm, i);
        }
        else
            ++i;
    }
}

// Pictures are cleared before the lists are wiped, since the lists are what finds them. The held
// picture is cleared separately because it may no longer be in either list.
void UnmarkAll(KemH264Dpb* store)
{
    for (uint32_t i = 0; i < store->numLongTerm; ++i)
        KemH264PictureClearReferenceState(store->longTerm[i]);
    for (uint32_t i = 0; i < store->numShortTerm; ++i)
        KemH264PictureClearReferenceState(store->shortTerm[i]);
    if (store->heldPicture)
        KemH264PictureClearReferenceState(store->heldPicture);
    memset(store->longTerm, 0, sizeof(store->longTerm));
    memset(store->shortTerm, 0, sizeof(store->shortTerm));
    store->numLongTerm = store->numShortTerm = 0;
    store->heldPicture = nullptr;
}

// The long-term attributes are set before the insertion and the mark after it. Only another
// picture holding the same index is released by PutLongTerm, so the current picture keeps its
// state.
void CurrentToLongTerm(KemH264Dpb* store, KemH264Picture* current, uint32_t index, bool base)
{
    current->inUse = 1;
    current->isLongTerm = 1;
    current->longTermFrameIdx = index;
    PutLongTerm(store, current, index, base);
    Flag(current, base) = 1;
}

// Marks the picture only after it has been listed, so a refusal leaves its marks untouched.
bool AppendShortTerm(KemH264Dpb* store, KemH264Picture* current, bool base)
{
    if (!Append(store->shortTerm, &store->numShortTerm, current))
        return false;
    current->inUse = 1;
    Flag(current, base) = 1;
    return true;
}

bool Qualifies(const KemH264Picture* p, bool useBase)
{
    // When base representations are wanted, a normally marked picture also counts if it has no
    // separate base picture, because it then stands for both.
    if (useBase)
        return p->usedForBaseReference || (p->usedForReference && !p->basePicture);
    return p->usedForReference != 0;
}

// Returns the pattern to its starting point for modes 2 to 4. Base index 1 makes baseSlot[0] the
// next base slot, and long-term index 2 makes longTermSlot[0] the first candidate for the next key
// picture. A highest long-term index of 1 allows the indices 0 and 1.
void ResetModeState(KemH264Dpb* store)
{
    if (store->mode < 2 || store->mode > 4)
        return;
    if (store->baseSlot[0])
        store->baseSlot[0]->temporalPosition = 4;
    if (store->baseSlot[1])
        store->baseSlot[1]->temporalPosition = 8;
    store->baseIndex = 1;
    store->longTermIndex = 2;
    store->maxLongTermFrameIdx = 1;
    store->patternCount = 0;
}

// Does nothing until a window has been set, so it can be applied to a picture at any time.
void ApplyCrop(KemH264Dpb* store, KemH264Picture* p)
{
    if (store->hasCropWindow)
        KemH264PictureCropView(p, store->cropTop, store->cropBottom, store->cropLeft, store->cropRight);
}
} // namespace

uint32_t KemH264TemporalLayerCount(uint32_t mode)
{
    switch (mode)
    {
    case 0:
    case 1:
        return 1;
    case 3:
        return 3;
    case 4:
        return 4;
    // Mode 2 lands here, and so does any value outside 0 to 4.
    default:
        return 2;
    }
}

// Expects the caller to have filled in mode and maxFrameNum in the store beforehand; the other
// fields are reset. Returns the same store, or null with no pool left allocated. A maxFrameNum of
// zero is refused because it is the modulus of the frame number arithmetic.
KemH264Dpb* KemH264DpbConstruct(KemH264Dpb* store, uint32_t maxRefFrames, uint32_t width, uint32_t height,
                                bool halfSamplePlanes, KemAlignedAllocator* allocator)
{
    if (!store || !allocator || maxRefFrames > KEM_H264_DPB_MAX_REF_FRAMES || store->maxFrameNum == 0)
        return nullptr;
    // The slots of modes 3 and 4 are fixed pool indices.
    if ((store->mode == 3 && maxRefFrames < 1) || (store->mode == 4 && maxRefFrames < 4))
        return nullptr;
    // These two inputs live inside the structure about to be zeroed, so they are carried across
    // the memset.
    uint32_t mode = store->mode;
    uint32_t maxFrameNum = store->maxFrameNum;
    memset(store, 0, sizeof(*store));
    store->mode = mode;
    store->maxFrameNum = maxFrameNum;
    store->allocator = allocator;
    store->maxRefFrames = maxRefFrames;
    store->width = width;
    store->height = height;
    store->halfSamplePlanes = halfSamplePlanes;

    // Three pictures beyond the references leave room for the fixed slots. Mode 4 with 4
    // references gets 7 pictures: two base slots, three long-term slots, the middle slot and the
    // spare at index 6. Mode 3 with 1 reference gets 4, with the spare at index 3.
    uint32_t len = maxRefFrames + 3;
    KemAllocator* a = RecordAllocator(store);
    uint32_t arrayBytes = len * sizeof(KemH264Picture*);
    if (a->maxSize < arrayBytes)
        return nullptr;
    store->pictures = (KemH264Picture**)KemAllocatorAllocate(a, arrayBytes);
    if (!store->pictures)
        return nullptr;
    // The array is zeroed and len is set before any picture exists, so that KemH264DpbDestruct can
    // clean up a half-built pool: it passes over the null entries and returns the array with its
    // full size.
    memset(store->pictures, 0, arrayBytes);
    store->len = len;
    for (uint32_t i = 0; i < len; ++i)
    {
        // The last picture, which becomes the spare, is created without half-sample planes.
        store->pictures[i] = NewPicture(store, halfSamplePlanes && i + 1 < len);
        if (!store->pictures[i])
        {
            KemH264DpbDestruct(store);
            return nullptr;
        }
    }
    store->sparePicture = store->pictures[len - 1];
    // The value just before 0 makes a first picture with frame number 0 follow on directly. With
    // maxFrameNum 16 the gap is (0 + 16 - 15 - 1) % 16 = 0.
    store->prevRefFrameNum = maxFrameNum - 1;
    store->modeAlias = mode == 4 ? 3 : mode;

    KemH264Picture** p = store->pictures;
    switch (mode)
    {
    case 4:
        store->baseSlot[0] = p[0];
        store->baseSlot[1] = p[1];
        p[0]->temporalPosition = 4;
        p[1]->temporalPosition = 8;
        for (int i = 0; i < 3; ++i)
        {
            store->longTermSlot[i] = p[2 + i];
            p[2 + i]->temporalPosition = 0;
        }
        store->middleSlot = p[5];
        p[5]->temporalPosition = 1;
        store->topSlot = store->sparePicture;
        store->sparePicture->temporalPosition = 2;
        store->longTermIndex = 2;
        store->maxLongTermFrameIdx = 1;
        break;
    case 3:
        store->baseSlot[0] = p[0];
        store->baseSlot[1] = p[1];
        store->middleSlot = p[2];
        p[2]->temporalPosition = 1;
        store->topSlot = store->sparePicture;
        store->sparePicture->temporalPosition = 2;
        break;
    case 2:
        store->baseSlot[0] = p[0];
        store->baseSlot[1] = p[1];
        store->middleSlot = store->sparePicture;
        store->sparePicture->temporalPosition = 1;
        break;
    default:
        break;
    }
    // The encoder writes into baseSlot[1 - baseIndex], so starting at 1 sends the first base
    // picture to slot 0.
    if (mode >= 2 && mode <= 4)
        store->baseIndex = 1;
    return store;
}

// Frees the pictures and the array but not the store itself. A second call, or a call after a
// failed construction, returns early because pictures is null.
void KemH264DpbDestruct(KemH264Dpb* store)
{
    if (!store || !store->pictures)
        return;
    for (uint32_t i = 0; i < store->len; ++i)
        DeletePicture(store, store->pictures[i]);
    // len gives the size of the block being returned, so it may be reset only after this call.
    KemAllocatorDeallocate(RecordAllocator(store), store->pictures, store->len * sizeof(KemH264Picture*));
    store->pictures = nullptr;
    store->len = 0;
    store->sparePicture = nullptr;
    store->numShortTerm = store->numLongTerm = store->numRefIdxL0 = 0;
    store->heldPicture = nullptr;
}

// Adds one picture to the pool. At the size limit it returns 0 without growing, so a caller has to
// compare len before and after. Picture pointers stay valid, but a saved copy of store->pictures
// does not, because the array moves.
uint32_t KemH264DpbGrowPool(KemH264Dpb* store)
{
    if (store->len > KEM_H264_DPB_MAX_POOL - 1)
        return 0;
    KemAllocator* a = RecordAllocator(store);
    uint32_t newBytes = (store->len + 1) * sizeof(KemH264Picture*);
    if (a->maxSize < newBytes)
        return KEM_H264_STATUS_NO_MEMORY;
    auto** array = (KemH264Picture**)KemAllocatorAllocate(a, newBytes);
    if (!array)
        return KEM_H264_STATUS_NO_MEMORY;
    // The new picture is made before the old array is touched, so a failure leaves the store
    // exactly as it was.
    KemH264Picture* added = NewPicture(store, false);
    if (!added)
    {
        KemAllocatorDeallocate(a, array, newBytes);
        return KEM_H264_STATUS_NO_MEMORY;
    }
    // Gives the new picture the crop window that the rest of the pool received earlier.
    ApplyCrop(store, added);
    memcpy(array, store->pictures, store->len * sizeof(KemH264Picture*));
    array[store->len] = added;
    KemAllocatorDeallocate(a, store->pictures, store->len * sizeof(KemH264Picture*));
    store->pictures = array;
    ++store->len;
    return 0;
}

// Finds a free picture in order of preference: one that is unused and writable, then a newly added
// one, and finally any unused one even if it is not writable. Returns null when every picture is
// in use. The picture is not marked in use here; that happens in the marking step.
KemH264Picture* KemH264DpbGetDecodePicture(KemH264Dpb* store, uint32_t frameNum, bool isReference,
                                           bool storeBasePicture, uint8_t value)
{
    int32_t found = -1;
    for (int pass = 0; pass < 2 && found < 0; ++pass)
    {
        for (uint32_t i = 0; i < store->len; ++i)
            if (!store->pictures[i]->inUse && KemH264PictureIsWritable(store->pictures[i]))
            {
                found = (int32_t)i;
                break;
            }
        if (found < 0 && pass == 0)
        {
            uint32_t before = store->len;
            // Stops when growing fails and also when the pool is at its limit, which is reported
            // as success with an unchanged length.
            if (KemH264DpbGrowPool(store) != 0 || store->len == before)
                break;
        }
    }
    if (found < 0)
        for (uint32_t i = 0; i < store->len; ++i)
            if (!store->pictures[i]->inUse)
            {
                found = (int32_t)i;
                break;
            }
    if (found < 0)
        return nullptr;
    KemH264Picture* p = store->pictures[found];
    store->lastTaken = found;
    KemH264PictureClearReferenceState(p);
    p->isReference = isReference;
    p->frameNum = frameNum;
    // A picture that stores its own base representation points to itself, which makes basePicture
    // non-null for the tests in Qualifies and in KemH264DpbMarkReferences.
    p->basePicture = storeBasePicture ? p : nullptr;
    p->outputFlag = value;
    return p;
}

// Inserts placeholder references for frame numbers that were skipped, so that the sliding window
// moves as if those frames had arrived. On success prevRefFrameNum is advanced, so a second call
// for the same picture finds no gap.
uint32_t KemH264DpbFillFrameNumGap(KemH264Dpb* store, KemH264Picture* current)
{
    // frame_num equal to PrevRefFrameNum is no gap (a picture after a non-reference one that
    // repeats it); only frame numbers beyond the next one are missing.
    if (current->frameNum == store->prevRefFrameNum)
        return 0;
    // Counts the frame numbers strictly between the previous reference and the current picture.
    // With maxFrameNum 16, previous 14 and current 1 this is (1 + 16 - 14 - 1) % 16 = 2, namely
    // frames 15 and 0. The remainder keeps the sign of the dividend, so a previous number that is
    // out of range gives a negative count.
    int64_t missing = ((int64_t)current->frameNum + store->maxFrameNum - store->prevRefFrameNum - 1) %
                      (int64_t)store->maxFrameNum;
    if (missing < 0)
        return KEM_H264_STATUS_MISSING_REFERENCE;
    if (missing == 0)
        return 0;
    // A gap this long would push out all short-term references anyway, so they are dropped at once
    // and no placeholders are made.
    if ((uint64_t)missing >= store->maxRefFrames)
    {
        for (uint32_t i = 0; i < store->numShortTerm; ++i)
            KemH264PictureClearReferenceState(store->shortTerm[i]);
        memset(store->shortTerm, 0, sizeof(store->shortTerm));
        store->numShortTerm = 0;
        store->prevRefFrameNum = current->frameNum;
        return 0;
    }
    uint32_t last = store->prevRefFrameNum;
    for (int64_t i = 0; i < missing; ++i)
    {
        KemH264Picture* gap = nullptr;
        for (uint32_t j = 0; j < store->len; ++j)
            if (!store->pictures[j]->inUse && store->pictures[j] != current)
            {
                gap = store->pictures[j];
                break;
            }
        if (!gap)
            return KEM_H264_STATUS_MISSING_REFERENCE;
        KemH264PictureClearReferenceState(gap);
        gap->isReference = 1;
        gap->inUse = 1;
        gap->usedForReference = 1;
        // Lets the placeholder occupy a place in the list while FirstEntryUsable still refuses it
        // as the first reference.
        gap->nonExisting = 1;
        gap->temporalPosition = 0;
        gap->frameNum = (uint32_t)((store->prevRefFrameNum + 1 + i) % store->maxFrameNum);
        last = gap->frameNum;
        if (!Append(store->shortTerm, &store->numShortTerm, gap))
        {
            KemH264PictureClearReferenceState(gap);
            return KEM_H264_STATUS_MISSING_REFERENCE;
        }
        // Running the window after each placeholder releases older references, which frees pool
        // pictures for the next turn of the loop.
        KemH264DpbSlidingWindow(store);
    }
    store->prevRefFrameNum = last;
    return 0;
}

// Fills refList0 with the short-term pictures from the last marked to the oldest, followed by the
// long-term ones by rising index. Short-term frames 4, 5, 6 and long-term indices 0 and 1 give 6,
// 5, 4, L0, L1. At most 16 entries are used; the 17th word is kept null as working space for
// Modify.
void KemH264DpbBuildInitialList(KemH264Dpb* store, bool useBaseRepresentations)
{
    uint32_t n = 0;
    for (uint32_t i = store->numShortTerm; i-- > 0 && n < 16;)
        if (Qualifies(store->shortTerm[i], useBaseRepresentations))
            store->refList0[n++] = store->shortTerm[i];
    // A maxLongTermFrameIdx of -1 skips this loop, so no long-term picture is listed then.
    for (int64_t idx = 0; idx <= store->maxLongTermFrameIdx && n < 16; ++idx)
        for (uint32_t i = 0; i < store->numLongTerm && n < 16; ++i)
            if (store->longTerm[i]->longTermFrameIdx == (uint32_t)idx &&
                Qualifies(store->longTerm[i], useBaseRepresentations))
                store->refList0[n++] = store->longTerm[i];
    for (uint32_t i = n; i < 17; ++i)
        store->refList0[i] = nullptr;
    store->numRefIdxL0 = n;
}

namespace
{
bool FirstEntryUsable(const KemH264Dpb* store)
{
    return store->numRefIdxL0 > 0 && store->refList0[0] && !store->refList0[0]->nonExisting;
}

// Applies the list modification commands to the initial list, so KemH264DpbBuildInitialList has to
// run first. Command i places its picture at entry i and shifts the rest back. Stops with an error
// at the first reference that cannot be found, leaving the list partly changed.
uint32_t Modify(KemH264Dpb* store, const KemH264RefPicSyntax* syntax, uint32_t currentPicNum, bool useBase)
{
    int64_t picNumPred = currentPicNum;
    uint32_t limit = (uint32_t)syntax->numRefIdxActiveMinus1 + 1;
    if (limit > 16)
        limit = 16;
    for (uint32_t i = 0, refIdx = 0; i < 16 && refIdx < limit; ++i, ++refIdx)
    {
        uint8_t idc = syntax->modificationIdc[i];
        if (idc == 3)
            break;
        KemH264Picture* found = nullptr;
        bool shortTerm = idc < 2;
        if (idc == 0 || idc == 1)
        {
            int64_t delta = (int64_t)syntax->absDiffPicNumMinus1[i] + 1;
            int64_t picNum = idc == 0 ? picNumPred - delta : picNumPred + delta;
            if (picNum < 0)
                picNum += store->maxFrameNum;
            else if (picNum >= (int64_t)store->maxFrameNum)
                picNum -= store->maxFrameNum;
            // The prediction carries over to the next command. With maxFrameNum 16 and current
            // number 2, idc 0 with value 4 gives 2 - 5 = -3, so 13; a following idc 1 with value 0
            // then gives 14.
            picNumPred = picNum;
            for (uint32_t j = 0; j < store->numShortTerm && !found; ++j)
                if (store->shortTerm[j]->frameNum == (uint32_t)picNum && Flag(store->shortTerm[j], useBase))
                    found = store->shortTerm[j];
            if (!found)
            {
                // The entry receives the oldest short-term picture in place of the one not found,
                // but the status still reports the missing reference.
                store->refList0[refIdx] = store->shortTerm[0];
                store->numRefIdxL0 = store->numShortTerm;
                return KEM_H264_STATUS_MISSING_REFERENCE;
            }
        }
        else if (idc == 2)
        {
            for (uint32_t j = 0; j < store->numLongTerm && !found; ++j)
                if (store->longTerm[j]->longTermFrameIdx == syntax->longTermPicNum[i] &&
                    Flag(store->longTerm[j], useBase))
                    found = store->longTerm[j];
            if (!found)
                return KEM_H264_STATUS_MISSING_REFERENCE;
        }
        else
            return KEM_H264_STATUS_MISSING_REFERENCE;

        // Insert at refIdx; the list is one entry longer (the spare word) until the later copy
        // of the same picture, or the last entry, drops out.
        uint32_t n = store->numRefIdxL0;
        // n is at most 16, so the shift reaches index 16 at the furthest, the last word of the
        // array.
        if (refIdx < n)
            memmove(&store->refList0[refIdx + 1], &store->refList0[refIdx], (n - refIdx) * sizeof(KemH264Picture*));
        store->refList0[refIdx] = found;
        uint32_t end = n > refIdx ? n : refIdx;
        // The list grows by the inserted entry unless a later copy of the picture drops out:
        // a picture listed twice (x264's weighted duplicates) keeps the entries after it.
        uint32_t length = end + 1;
        // With A, B, C and C requested at entry 0, the list becomes C, A, B, C; the copy at index
        // 3 drops out and the length returns to 3. With A, B and A requested at entry 1 it becomes
        // A, A, B, and no later copy exists, so the length grows to 3.
        for (uint32_t j = refIdx + 1; j <= end && j < 17; ++j)
        {
            KemH264Picture* q = store->refList0[j];
            // Short-term entries are compared by frame number rather than by pointer, so another
            // representation of the same frame drops out too. Long-term entries are compared by
            // pointer.
            bool same = q && (shortTerm ? (!q->isLongTerm && q->frameNum == found->frameNum) : q == found);
            if (same)
            {
                memmove(&store->refList0[j], &store->refList0[j + 1], (16 - j) * sizeof(KemH264Picture*));
                store->refList0[16] = nullptr;
                --length;
                break;
            }
        }
        store->refList0[16] = nullptr;
        store->numRefIdxL0 = length < 16 ? length : 16;
    }
    return FirstEntryUsable(store) ? 0u : (uint32_t)KEM_H264_STATUS_MISSING_REFERENCE;
}

void WriteNoModification(KemH264RefPicSyntax* s)
{
    s->modificationFlag = 0;
    s->modificationIdc[0] = 3;
}

// Writes one command that subtracts d + 1 from the predicted number, followed by the end marker 3.
// The marker may be overwritten when a further command is added at at + 1.
void WriteModification(KemH264RefPicSyntax* s, uint32_t at, uint16_t d)
{
    s->modificationFlag = 1;
    s->modificationIdc[at] = 0;
    s->absDiffPicNumMinus1[at] = d;
    s->modificationIdc[at + 1] = 3;
}

void WriteLongTerm(KemH264RefPicSyntax* s, uint32_t at, const KemH264Picture* slot)
{
    s->modificationFlag = 1;
    s->modificationIdc[at] = 2;
    s->longTermPicNum[at] = (uint8_t)slot->longTermFrameIdx;
    s->modificationIdc[at + 1] = 3;
}

// Compares pointers, so it tells whether this very picture is still a long-term reference,
// whatever index it carries.
bool ListedLongTerm(const KemH264Dpb* store, const KemH264Picture* p)
{
    for (uint32_t i = 0; i < store->numLongTerm; ++i)
        if (store->longTerm[i] == p)
            return true;
    return false;
}

// The older of the two long-term key pictures. Normally the slot before the latest; when a key
// picture took over the latest's index (kind 2) that slot's picture is no longer a reference
// anywhere, and the older reference is the one in the third slot.
KemH264Picture* OlderLongTerm(const KemH264Dpb* store)
{
    KemH264Picture* latest = store->longTermSlot[store->longTermIndex];
    // Step 2 is the slot before the latest and step 1 the remaining one. With longTermIndex 2 the
    // slots tried are 1 and then 0.
    for (uint32_t step : {2u, 1u})
    {
        KemH264Picture* p = store->longTermSlot[(store->longTermIndex + step) % 3];
        if (p != latest && ListedLongTerm(store, p))
            return p;
    }
    return store->longTermSlot[(store->longTermIndex + 2) % 3];
}

// The slot for the next key picture: the one after the latest unless it still holds a
// long-term reference (after a kind-2 replacement), then the remaining one.
uint32_t NextKeySlot(const KemH264Dpb* store)
{
    for (uint32_t step : {1u, 2u})
    {
        uint32_t slot = (store->longTermIndex + step) % 3;
        if (!ListedLongTerm(store, store->longTermSlot[slot]))
            return slot;
    }
    return (store->longTermIndex + 1) % 3;
}

// abs_diff_pic_num_minus1 that leads from the current picture to a short-term reference. In an
// unbroken pattern this is 1 (or 3 with every picture a reference) for a position-0 picture;
// after a restart in the middle of a pattern only the frame numbers tell.
uint16_t BackwardDistance(const KemH264Dpb* store, const KemH264Picture* current, const KemH264Picture* ref)
{
    // Adding maxFrameNum before subtracting keeps the unsigned value from going below zero when
    // ref lies before a wrap.
    return (uint16_t)(((uint64_t)current->frameNum + store->maxFrameNum - ref->frameNum - 1) % store->maxFrameNum);
}

// The pattern's reference choice of modes 2 to 4. position is the mode-3 position (0 to 3) or
// the mode-4 temporal position; syntax may be null.
uint32_t ChoosePattern(KemH264Dpb* store, KemH264RefPicSyntax* s, const KemH264Picture* current, uint32_t position,
                       bool useOlderLongTerm, bool multipleReferenceFrames, bool markAll)
{
    KemH264Picture* second = nullptr;
    KemH264Picture* first = nullptr;
    switch (store->mode)
    {
    case 2:
        first = store->baseSlot[store->baseIndex];
        if (s)
            WriteNoModification(s);
        break;
    case 3:
    {
        // Position 3 predicts from the middle picture coded at position 2; the other positions
        // predict from the latest base picture.
        uint32_t p = position % 4;
        first = p == 3 ? store->middleSlot : store->baseSlot[store->baseIndex];
        if (s)
        {
            if (p == 0)
                WriteModification(s, 0, BackwardDistance(store, current, first));
            else if (p == 2 && markAll)
                WriteModification(s, 0, BackwardDistance(store, current, first));
            else
                WriteNoModification(s);
        }
        break;
    }
    case 4:
    {
        KemH264Picture* latest = store->longTermSlot[store->longTermIndex];
        KemH264Picture* older = OlderLongTerm(store);
        // These positions predict straight from a long-term key picture. Later multiples of four,
        // such as 8, go to the other branch and predict from the preceding base picture.
        if (position == 0 || position == 1 || position == 2 || position == 4)
        {
            bool key = position == 0;
            first = key && useOlderLongTerm ? older : latest;
            if (s)
                WriteLongTerm(s, 0, first);
            // A key picture that already uses the older reference as its first entry gets no
            // second one, since that would list the same picture twice.
            if (multipleReferenceFrames && store->numLongTerm >= 2 && !(key && useOlderLongTerm))
                second = older;
        }
        else
        {
            uint32_t p = position % 4;
            first = p == 3 ? store->middleSlot : store->baseSlot[store->baseIndex];
            if (multipleReferenceFrames && store->numLongTerm >= 1)
                second = latest;
            if (s)
            {
                if (p == 0)
                    WriteModification(s, 0, BackwardDistance(store, current, first));
                else if (p == 2 && markAll)
                    WriteModification(s, 0, BackwardDistance(store, current, first));
                else if (second)
                    WriteModification(s, 0, BackwardDistance(store, current, first)); // the second entry needs the first written
                else
                    WriteNoModification(s);
            }
        }
        break;
    }
    default:
        return KEM_H264_STATUS_GENERAL_ERROR;
    }
    memset(store->refList0, 0, sizeof(store->refList0));
    store->refList0[0] = first;
    store->numRefIdxL0 = 1;
    if (second)
    {
        store->refList0[1] = second;
        store->numRefIdxL0 = 2;
        if (s)
        {
            // Overwrites the end marker left after the first command and sets a new one behind the
            // second. This works only because the first entry was written as a real command; a
            // leading 3 would end the list before this one is read.
            s->modificationIdc[1] = 2;
            s->longTermPicNum[1] = (uint8_t)second->longTermFrameIdx;
            s->modificationIdc[2] = 3;
        }
    }
    if (s)
        s->numRefIdxActiveMinus1 = (uint8_t)(store->numRefIdxL0 - 1);
    return 0;
}
} // namespace

// Entry point for choosing the references of a picture already taken from the pool. In modes 0 and
// 1 syntax must not be null, and a failure clears the reference state of current; the pattern
// modes accept a null syntax and skip the gap handling.
uint32_t KemH264DpbSelectReferences(KemH264Dpb* store, KemH264RefPicSyntax* syntax, KemH264Picture* current,
                                    uint32_t currentPicNum, bool useOlderLongTerm, bool repeatPass, bool gapsAllowed,
                                    bool multipleReferenceFrames, bool markAllAsReference,
                                    bool useBaseRepresentations)
{
    if (store->mode >= 2)
    {
        // Mode 4 needs the full position counted since the last key picture, which is kept in the
        // picture; the other pattern modes take the number passed in.
        uint32_t position = store->mode == 4 ? current->temporalPosition : currentPicNum;
        return ChoosePattern(store, syntax, current, position, useOlderLongTerm, multipleReferenceFrames, markAllAsReference);
    }
    uint32_t status = 0;
    if (!(repeatPass && gapsAllowed))
        status = KemH264DpbFillFrameNumGap(store, current);
    if (status == 0)
    {
        KemH264DpbBuildInitialList(store, useBaseRepresentations);
        if (!syntax->modificationFlag)
            status = FirstEntryUsable(store) ? 0u : (uint32_t)KEM_H264_STATUS_MISSING_REFERENCE;
        else
            status = Modify(store, syntax, currentPicNum, useBaseRepresentations);
    }
    if (status != 0)
        KemH264PictureClearReferenceState(current);
    return status;
}

// Brings the number of references down to maxRefFrames, oldest short-term entries first. Long-term
// entries above the allowed index go beforehand, so they do not cost a short-term picture its
// place. With 4 allowed, 4 short-term and 1 long-term entries lose one short-term picture.
uint32_t KemH264DpbSlidingWindow(KemH264Dpb* store)
{
    for (uint32_t i = 0; i < store->numLongTerm;)
    {
        KemH264Picture* p = store->longTerm[i];
        if (p->longTermFrameIdx > (uint32_t)store->maxLongTermFrameIdx)
        {
            Release(store, p, p->usedForBaseReference && !p->usedForReference);
            RemoveAt(store->longTerm, &store->numLongTerm, i);
        }
        else
            ++i;
    }
    while (store->numShortTerm + store->numLongTerm > store->maxRefFrames)
    {
        if (store->numShortTerm > 0)
        {
            KemH264Picture* p = store->shortTerm[0];
            // The held picture loses its list entry, so the loop still makes progress, but it
            // keeps its marks and stays out of the free pictures.
            if (p != store->heldPicture)
            {
                // The same picture in the next entry means it is listed for both representations.
                // Only its base mark goes with this entry; clearing everything would leave the
                // second entry pointing to a picture without marks.
                if (store->numShortTerm > 1 && store->shortTerm[1] == p)
                    p->usedForBaseReference = 0;
                else
                    KemH264PictureClearReferenceState(p);
            }
            RemoveAt(store->shortTerm, &store->numShortTerm, 0);
        }
        else
        {
            // Reached only when no short-term entry is left and the long-term entries alone exceed
            // the limit.
            KemH264PictureClearReferenceState(store->longTerm[0]);
            RemoveAt(store->longTerm, &store->numLongTerm, 0);
        }
    }
    return 0;
}

// Updates the lists after a picture has been decoded, either by explicit commands or by the
// sliding window, and adds the picture itself. baseMarking selects which of the two marks is
// changed. Returns an error if the lists exceed maxRefFrames at the end, which can happen with
// explicit commands because no window runs after them.
uint32_t KemH264DpbMarkReferences(KemH264Dpb* store, const KemH264RefPicSyntax* syntax, KemH264Picture* current,
                                  bool updatePrevRefFrameNum, bool holdFirstReference, bool baseMarking)
{
    if (baseMarking)
    {
        if (syntax->adaptiveBaseMarkingFlag)
        {
            // Command 0 ends the list and 16 entries bound it. A command naming a picture that is
            // not listed changes nothing, and the loop goes on.
            for (uint32_t i = 0; i < 16 && syntax->baseMmco[i] != 0; ++i)
            {
                if (syntax->baseMmco[i] == 1)
                    UnmarkShortTerm(store, PicNumX(store, current, syntax->differenceOfBasePicNumsMinus1[i]), true);
                else if (syntax->baseMmco[i] == 2)
                    UnmarkLongTerm(store, syntax->longTermBasePicNum[i], true);
            }
        }
        else
            KemH264DpbSlidingWindow(store);
    }

    if (syntax->adaptiveMarkingFlag)
    {
        // Must be set before the commands run, because Release spares only the picture already
        // recorded as held.
        if (holdFirstReference)
            store->heldPicture = store->refList0[0];
        bool currentIsLongTerm = false;
        for (uint32_t i = 0; i < 16 && syntax->mmco[i] != 0; ++i)
        {
            uint8_t op = syntax->mmco[i];
            switch (op)
            {
            case 1:
                UnmarkShortTerm(store, PicNumX(store, current, syntax->differenceOfPicNumsMinus1[i]), baseMarking);
                break;
            case 2:
                UnmarkLongTerm(store, syntax->markingLongTermPicNum[i], baseMarking);
                break;
            case 3:
            {
                uint32_t status = ShortToLongTerm(store, PicNumX(store, current, syntax->differenceOfPicNumsMinus1[i]),
                                                  syntax->longTermFrameIdx[i]);
                if (status != 0)
                    return status;
                break;
            }
            case 4:
                // The coded value is one above the index, so 0 becomes -1 and removes all
                // long-term pictures.
                SetMaxLongTermIndex(store, (int32_t)syntax->maxLongTermFrameIdxPlus1[i] - 1);
                break;
            case 5:
                UnmarkAll(store);
                // After operation 5 the picture counts as frame number 0 for what follows.
                current->frameNum = 0;
                break;
            default:
                CurrentToLongTerm(store, current, syntax->longTermFrameIdx[i], baseMarking);
                currentIsLongTerm = true;
                break;
            }
        }
        // A picture made long-term by a command must not enter the short-term list as well.
        if (!currentIsLongTerm && !AppendShortTerm(store, current, baseMarking))
            return KEM_H264_STATUS_MISSING_REFERENCE;
    }
    else
    {
        if (syntax->longTermReferenceFlag)
        {
            // A picture without a base representation starts afresh and drops all other
            // references. With one, the lists are kept, because the picture may already be listed
            // for its base mark.
            if ((store->numShortTerm + store->numLongTerm) > 0 && !current->basePicture)
                KemH264DpbFlush(store, current);
            current->inUse = 1;
            current->isLongTerm = 1;
            current->longTermFrameIdx = 0;
            Flag(current, baseMarking) = 1;
            // Avoids a second entry when the picture is already in the long-term list.
            bool listed = false;
            for (uint32_t i = 0; i < store->numLongTerm; ++i)
                listed |= store->longTerm[i] == current;
            if (!listed && !PutLongTerm(store, current, 0, baseMarking))
                return KEM_H264_STATUS_MISSING_REFERENCE;
            // Has to follow the flush, which in modes 2 to 4 sets this limit to 1, and precede the
            // sliding window, which releases entries above it.
            store->maxLongTermFrameIdx = 0;
        }
        else
        {
            if (holdFirstReference)
                store->heldPicture = store->refList0[0];
            if (!AppendShortTerm(store, current, baseMarking))
                return KEM_H264_STATUS_MISSING_REFERENCE;
        }
        KemH264DpbSlidingWindow(store);
    }
    if (updatePrevRefFrameNum)
        store->prevRefFrameNum = current->frameNum;
    return store->numShortTerm + store->numLongTerm > store->maxRefFrames ? (uint32_t)KEM_H264_STATUS_MISSING_REFERENCE : 0u;
}

// Takes a picture out of every marking list before clearing it, so no entry is left pointing to a
// picture that may be reused.
void KemH264DpbDropPicture(KemH264Dpb* store, KemH264Picture* picture)
{
    if (!picture)
        return;
    // Walking backwards lets the loop remove entries without skipping the one that moves down,
    // which matters when the picture is listed twice.
    for (uint32_t i = store->numShortTerm; i-- > 0;)
        if (store->shortTerm[i] == picture)
            RemoveAt(store->shortTerm, &store->numShortTerm, i);
    for (uint32_t i = store->numLongTerm; i-- > 0;)
        if (store->longTerm[i] == picture)
            RemoveAt(store->longTerm, &store->numLongTerm, i);
    if (store->heldPicture == picture)
        store->heldPicture = nullptr;
    KemH264PictureClearReferenceState(picture);
}

// Drops all references and restarts the pattern. keep retains its marks but loses its list
// entries, so a caller that wants it as a reference has to list it again. keep may be null, in
// which case nothing is spared.
void KemH264DpbFlush(KemH264Dpb* store, KemH264Picture* keep)
{
    memset(store->refList0, 0, sizeof(store->refList0));
    memset(store->refList1, 0, sizeof(store->refList1));
    for (uint32_t i = 0; i < store->numShortTerm; ++i)
        if (store->shortTerm[i] != keep)
            KemH264PictureClearReferenceState(store->shortTerm[i]);
    for (uint32_t i = 0; i < store->numLongTerm; ++i)
        if (store->longTerm[i] != keep)
            KemH264PictureClearReferenceState(store->longTerm[i]);
    memset(store->shortTerm, 0, sizeof(store->shortTerm));
    memset(store->longTerm, 0, sizeof(store->longTerm));
    store->numShortTerm = store->numLongTerm = 0;
    store->numRefIdxL0 = store->numRefIdxL1 = 0;
    // The whole pool is walked as well, because a picture can be in use without being in either
    // list.
    for (uint32_t i = 0; i < store->len; ++i)
        if (store->pictures[i] != keep)
            KemH264PictureClearReferenceState(store->pictures[i]);
    store->heldPicture = nullptr;
    ResetModeState(store);
}

// Puts the held picture back at the front of refList0. A list of exactly one entry is left alone,
// and a held picture that is no longer in use is refused without changing the list.
uint32_t KemH264DpbHoldFirstReference(KemH264Dpb* store)
{
    if (store->numRefIdxL0 == 1)
        return 0;
    if (store->heldPicture && !store->heldPicture->inUse)
        return KEM_H264_STATUS_GENERAL_ERROR;
    store->refList0[0] = store->heldPicture;
    return 0;
}

uint32_t KemH264DpbReleaseHeld(KemH264Dpb* store)
{
    if (!store || !store->heldPicture)
        return 0;
    KemH264Picture* p = store->heldPicture;
    // Must be cleared before the unmark calls, since Release returns early for the held picture.
    store->heldPicture = nullptr;
    bool base = p->usedForBaseReference != 0;
    if (p->isLongTerm)
        UnmarkLongTerm(store, p->longTermFrameIdx, base);
    else
        UnmarkShortTerm(store, p->frameNum, base);
    // The sliding window may have removed the list entry already, in which case the search above
    // finds nothing. Clearing here releases the picture in that case too.
    KemH264PictureClearReferenceState(p);
    return 0;
}

void KemH264DpbSetCropWindow(KemH264Dpb* store, uint32_t top, uint32_t bottom, uint32_t left, uint32_t right)
{
    // The window is stored as well as applied, so that pictures added later by KemH264DpbGrowPool
    // receive it.
    store->hasCropWindow = 1;
    store->cropTop = top;
    store->cropBottom = bottom;
    store->cropLeft = left;
    store->cropRight = right;
    for (uint32_t i = 0; i < store->len; ++i)
        ApplyCrop(store, store->pictures[i]);
}

// Tells the position the next picture will take without advancing the pattern, so it has to be
// asked before KemH264DpbGetEncodePicture. Kinds 1 and 3 restart the pattern and give 0.
uint32_t KemH264DpbTemporalPosition(const KemH264Dpb* store, uint32_t pictureKind)
{
    if (store->mode < 2 || store->mode > 4 || pictureKind == 1 || pictureKind == 3)
        return 0;
    return store->mode == 2 ? (uint32_t)store->patternCount % 2 : (uint32_t)store->patternCount % 4;
}

// Picks the picture to encode into and advances the pattern; in mode 4 it also writes the marking
// commands for key pictures. It writes only to slots that do not hold the latest reference of
// their kind. The marking flags in syntax are reset first, so nothing remains from the previous
// picture.
KemH264Picture* KemH264DpbGetEncodePicture(KemH264Dpb* store, KemH264RefPicSyntax* syntax, uint32_t counter,
                                           uint32_t frameNum, bool isReference, uint32_t pictureKind,
                                           bool markAllAsReference)
{
    (void)counter;
    syntax->spare = 0;
    syntax->longTermReferenceFlag = 0;
    syntax->adaptiveMarkingFlag = 0;
    syntax->adaptiveBaseMarkingFlag = 0;
    KemH264Picture* p = nullptr;
    bool restart = pictureKind == 1 || pictureKind == 3;
    switch (store->mode)
    {
    case 0:
    case 1:
        if (isReference)
        {
            // Takes the first unused picture, which is not marked in use until
            // KemH264DpbStorePicture; a picture that is never stored can simply be taken again.
            for (uint32_t i = 0; i < store->len && !p; ++i)
                if (!store->pictures[i]->inUse)
                    p = store->pictures[i];
            if (!p)
                return nullptr;
        }
        else
            p = store->sparePicture;
        KemH264PictureClearReferenceState(p);
        p->isReference = isReference;
        p->frameNum = frameNum;
        p->temporalPosition = 0;
        return p;
    case 2:
        if (restart)
            store->patternCount = 0;
        if (store->patternCount & 1)
        {
            p = store->middleSlot;
            p->temporalPosition = 1;
            p->isReference = 0;
        }
        else
        {
            // The two base slots alternate: baseIndex names the latest stored base picture, which
            // the new one may still predict from, so the other slot is written.
            p = store->baseSlot[1 - store->baseIndex];
            p->temporalPosition = 0;
            p->isReference = 1;
        }
        p->frameNum = frameNum;
        p->nonExisting = 0;
        store->patternCount = (store->patternCount + 1) % 8;
        return p;
    case 3:
    case 4:
        break;
    default:
        return nullptr;
    }

    if (store->mode == 4 && pictureKind != 0)
    {
        KemH264Picture* latest = store->longTermSlot[store->longTermIndex];
        p = store->longTermSlot[NextKeySlot(store)];
        // isLongTerm decides which list KemH264DpbStorePicture puts the picture into, so it is set
        // here together with the index below.
        p->isReference = p->inUse = p->isLongTerm = 1;
        p->nonExisting = 0;
        if (pictureKind == 3)
        {
            syntax->longTermReferenceFlag = 1;
            syntax->adaptiveMarkingFlag = 0;
            p->longTermFrameIdx = 0;
        }
        else
        {
            // Two indices alternate, while kind 2 keeps the index of the latest key picture and so
            // replaces it. With latest index 1, kind 1 gives (1 + 1) % 2 = 0 and kind 2 gives 1.
            // The third slot exists so that the new picture can be written while both references
            // are intact.
            uint8_t index = (uint8_t)((latest->longTermFrameIdx + (pictureKind != 2 ? 1 : 0)) % 2);
            syntax->adaptiveMarkingFlag = 1;
            syntax->mmco[0] = 4;
            // One above the highest index, so 2 allows the indices 0 and 1.
            syntax->maxLongTermFrameIdxPlus1[0] = 2;
            syntax->mmco[1] = 6;
            syntax->longTermFrameIdx[1] = index;
            syntax->mmco[2] = 0;
            uint32_t full = markAllAsReference ? 5 : 3;
            // With the short-term list full, one more command removes its oldest picture. In an
            // unbroken run at frame number 20 the three references are 17, 18 and 19, and d = 2
            // names 20 - 3 = 17; with five references d = 4 names 15. The same removal is repeated
            // for the base marks.
            if (store->numShortTerm == full)
            {
                uint16_t d = markAllAsReference ? 4 : 2;
                syntax->mmco[2] = 1;
                syntax->differenceOfPicNumsMinus1[2] = d;
                syntax->mmco[3] = 0;
                syntax->adaptiveBaseMarkingFlag = 1;
                syntax->baseMmco[0] = 1;
                syntax->differenceOfBasePicNumsMinus1[0] = d;
                syntax->baseMmco[1] = 0;
            }
            p->longTermFrameIdx = index;
        }
        p->temporalPosition = 0;
        p->frameNum = frameNum;
        // The key picture itself takes position 0, so the next picture continues at 1.
        store->patternCount = 1;
        return p;
    }

    if (restart)
        store->patternCount = 0;
    uint32_t t = (uint32_t)store->patternCount % 4;
    if (t == 0)
    {
        p = store->baseSlot[1 - store->baseIndex];
        p->isReference = p->inUse = 1;
    }
    else if (t == 2)
    {
        p = store->middleSlot;
        p->isReference = p->inUse = 1;
    }
    else
    {
        p = store->topSlot;
        // Pictures at odd positions count as references only on request; otherwise their slot is
        // free to be overwritten at the next odd position.
        p->isReference = p->inUse = markAllAsReference;
    }
    p->isLongTerm = 0;
    p->temporalPosition = (uint32_t)store->patternCount;
    p->frameNum = frameNum;
    p->nonExisting = 0;
    // Mode 3 repeats every four pictures. Mode 4 keeps counting until the next key picture,
    // because ChoosePattern treats position 4 differently from 8 and reserves 0 for key pictures.
    if (store->mode == 3)
        store->patternCount = (store->patternCount + 1) % 4;
    else
        ++store->patternCount;
    return p;
}

// Chooses references without writing syntax, which is why syntax and current can be passed as
// null.
uint32_t KemH264DpbSelectEncoderReferences(KemH264Dpb* store, bool useOlderLongTerm, bool multipleReferenceFrames,
                                           uint32_t position)
{
    if (store->mode == 0 || store->mode == 1)
    {
        KemH264DpbBuildInitialList(store, false);
        return 0;
    }
    // Without syntax to write, mode 3 distinguishes only position 3 from the rest, so the other
    // positions are folded into 1.
    if (store->mode == 3)
        position = position == 3 ? 3 : 1;
    return ChoosePattern(store, nullptr, nullptr, position, useOlderLongTerm, multipleReferenceFrames, false);
}

// Makes an encoded picture available as a reference. It moves the slot indices to this picture, so
// it must run after the references for it were selected; otherwise the picture would be chosen as
// its own reference.
uint32_t KemH264DpbStorePicture(KemH264Dpb* store, KemH264Picture* picture)
{
    // The picture and its motion-estimation levels are no longer held by a search.
    for (KemH264Picture* p = picture; p; p = p->links[KEM_H264_PYRAMID_LOWER])
        p->pyramidInUse = 0;
    uint32_t tp = picture->temporalPosition;
    switch (store->mode)
    {
    case 2:
        store->baseIndex ^= 1;
        break;
    case 3:
        if (tp % 4 == 0)
            store->baseIndex ^= 1;
        break;
    case 4:
        if (tp == 0)
        {
            store->baseIndex ^= 1;
            // Key pictures do not always use the slot after the latest, since NextKeySlot may skip
            // one. The slot is therefore looked up by pointer, with the following slot as the
            // fallback.
            uint32_t next = (store->longTermIndex + 1) % 3;
            for (uint32_t i = 0; i < 3; ++i)
                if (store->longTermSlot[i] == picture)
                    next = i;
            store->longTermIndex = next;
        }
        else if (tp % 4 == 0)
            store->baseIndex ^= 1;
        break;
    default:
        break;
    }
    picture->inUse = 1;
    picture->nonExisting = 0;
    // The stored picture is a reference: the standard list of modes 0 and 1 is built from the mark.
    picture->usedForReference = 1;
    if (picture->isLongTerm)
    {
        bool replaced = false;
        for (uint32_t i = 0; i < store->numLongTerm && !replaced; ++i)
        {
            KemH264Picture* q = store->longTerm[i];
            if (q->longTermFrameIdx == picture->longTermFrameIdx)
            {
                // The replaced picture leaves the list and becomes unused, which is how
                // NextKeySlot recognises its slot as free. The test protects a picture that is
                // stored again under its own index.
                if (q != picture)
                    q->inUse = q->isLongTerm = 0;
                store->longTerm[i] = picture;
                replaced = true;
            }
        }
        if (!replaced)
            Append(store->longTerm, &store->numLongTerm, picture);
    }
    else
        Append(store->shortTerm, &store->numShortTerm, picture);
    store->prevRefFrameNum = picture->frameNum;
    // Makes room only after the new picture is listed, so the oldest short-term entry goes first
    // and the new one stays as long as an older one can be dropped.
    if (store->numShortTerm + store->numLongTerm > store->maxRefFrames)
        KemH264DpbSlidingWindow(store);
    return 0;
}
