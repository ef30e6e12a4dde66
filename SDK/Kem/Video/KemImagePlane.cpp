/*
 * Creates, shares, crops and frees pixel storage behind small plane values. A constructor obtains
 * a record with a count of 1, copying and assigning raise the count, and the release that takes it
 * to zero frees the pixels and then the record. Before writing, a holder asks for a private
 * record, which replaces the shared one only when the count is above 1. The count is atomic but
 * the fields of a plane value are not, so threads sharing pixels each need their own value.
 */
#include "Video/KemImagePlane.h"

#include <cstddef>
#include <cstring>
#include <new>

namespace
{
KemImagePlaneStorage* NewRecord(KemAllocator* allocator)
{
    void* p = KemAllocatorAllocate(allocator, sizeof(KemImagePlaneStorage));
    if (p == nullptr)
        return nullptr;
    std::memset(p, 0, sizeof(KemImagePlaneStorage));
    KemImagePlaneStorage* r = new (p) KemImagePlaneStorage;
    r->referenceCount.store(1, std::memory_order_relaxed);
    r->allocator = allocator;
    KemAlignedAllocatorConstruct(&r->alignedAllocator, 0, allocator);
    // Points into the record itself, so a record must stay at its address and cannot be duplicated
    // bytewise.
    r->storageAllocator = &r->alignedAllocator.base;
    r->bitsPerSample = 8;
    return r;
}

void FreeRecord(KemImagePlaneStorage* r)
{
    // Read out first, because the record no longer exists when its memory is handed back.
    KemAllocator* allocator = r->allocator;
    KemAlignedAllocatorDestruct(&r->alignedAllocator);
    r->~KemImagePlaneStorage();
    KemAllocatorDeallocate(allocator, r, sizeof(KemImagePlaneStorage));
}

// Allocates the record's storage of storageSize bytes (none for 0).
bool AllocateStorage(KemImagePlaneStorage* r)
{
    // An empty plane succeeds with storage null and ownsStorage 0, which makes the release skip
    // the pixel deallocation.
    if (r->storageSize == 0)
        return true;
    r->storage = static_cast<uint8_t*>(KemAllocatorAllocate(r->storageAllocator, r->storageSize));
    if (r->storage == nullptr)
        return false;
    r->ownsStorage = 1;
    return true;
}

// Does not touch the reference count; a caller that still holds a reference must save the record
// pointer first.
void Clear(KemImagePlane* plane)
{
    plane->storage = nullptr;
    plane->data = nullptr;
    plane->width = 0;
    plane->height = 0;
}

bool MakeWritable(KemImagePlane* plane, bool copy)
{
    KemImagePlaneStorage* old = plane->storage;
    if (old == nullptr)
        return false;
    // A count of 1 means this plane is the sole holder. The acquire load pairs with the decrement
    // in KemImagePlaneRelease, so accesses by former holders are finished before this one writes.
    if (old->referenceCount.load(std::memory_order_acquire) == 1)
        return true;
    KemImagePlaneStorage* r = NewRecord(old->allocator);
    if (r == nullptr)
        return false;
    r->storageSize = old->storageSize;
    if (!AllocateStorage(r))
    {
        FreeRecord(r);
        return false;
    }
    // Copies the whole storage, border and pixels outside the window included.
    if (copy && r->storageSize != 0)
        std::memcpy(r->storage, old->storage, r->storageSize);
    r->pitch = old->pitch;
    r->width = old->width;
    r->height = old->height;
    r->border = old->border;
    r->bitsPerSample = old->bitsPerSample;
    // The window stays where it was inside the storage.
    const ptrdiff_t offset =
        old->storage != nullptr && plane->data != nullptr ? plane->data - old->storage : 0;
    plane->data = r->storage != nullptr ? r->storage + offset : nullptr;
    // The old reference is dropped only after the copy, through a temporary, so that the release
    // clears the temporary and not the plane. If the other holders have let go meanwhile, this
    // frees the old record.
    KemImagePlane previous = {old, nullptr, 0, 0};
    KemImagePlaneRelease(&previous);
    plane->storage = r;
    return true;
}
} // namespace

KemImagePlane* KemImagePlaneConstruct(KemImagePlane* plane, uint32_t width, uint32_t height, int32_t bits,
                                      int32_t border, uint32_t alignment, KemAllocator* /*reserved*/,
                                      KemAllocator* allocator)
{
    // Clearing first leaves an empty value on each failure path; a record the plane already held
    // would be lost, not released.
    Clear(plane);
    if (bits != 8 || border < 0 || allocator == nullptr)
        return nullptr;
    const auto rounded = [alignment](uint64_t v) -> uint64_t
    {
        if (alignment == 0 || v == 0)
            return v;
        // With alignment 16, 17 becomes 17 + (16 - 0 - 1) = 32, and 32 becomes 32 + (16 - 15 - 1)
        // = 32. Zero returns early because v - 1 would wrap.
        return v + (alignment - ((v - 1) % alignment) - 1);
    };
    const uint64_t pitch = rounded(width) + 2 * uint64_t(border);
    const uint64_t rows = rounded(height) + 2 * uint64_t(border);
    const uint64_t size = pitch * rows;
    // The sizes are computed in 64 bits so that this test sees them before the narrowing casts
    // below.
    if (width > 0x7FFFFFFFu || height > 0x7FFFFFFFu || pitch > 0x7FFFFFFFu || size > 0xFFFFFF00u)
        return nullptr;
    KemImagePlaneStorage* r = NewRecord(allocator);
    if (r == nullptr)
        return nullptr;
    r->width = int32_t(width);
    r->height = int32_t(height);
    r->pitch = int32_t(pitch);
    r->border = border;
    r->storageSize = uint32_t(size);
    if (!AllocateStorage(r))
    {
        FreeRecord(r);
        return nullptr;
    }
    plane->storage = r;
    // Skips border rows and border columns together: a pitch of 36 and a border of 2 give 37 × 2 =
    // 74, which is row 2, column 2.
    plane->data = r->storage != nullptr ? r->storage + (pitch + 1) * uint64_t(border) : nullptr;
    plane->width = int32_t(width);
    plane->height = int32_t(height);
    return plane;
}

KemImagePlane* KemImagePlaneConstructWithBorder(KemImagePlane* plane, uint32_t width, uint32_t height,
                                                int32_t bits, int32_t border, KemAllocator* reserved,
                                                KemAllocator* allocator)
{
    return KemImagePlaneConstruct(plane, width, height, bits, border, 0, reserved, allocator);
}

KemImagePlane* KemImagePlaneConstructEmpty(KemImagePlane* plane, KemAllocator* allocator)
{
    Clear(plane);
    if (allocator == nullptr)
        return nullptr;
    KemImagePlaneStorage* r = NewRecord(allocator);
    if (r == nullptr)
        return nullptr;
    plane->storage = r;
    return plane;
}

KemImagePlane* KemImagePlaneConstructCopy(KemImagePlane* plane, const KemImagePlane* source)
{
    *plane = *source;
    // Relaxed order suffices, since the source's own reference keeps the record alive during the
    // increment.
    if (plane->storage != nullptr)
        plane->storage->referenceCount.fetch_add(1, std::memory_order_relaxed);
    return plane;
}

KemImagePlane* KemImagePlaneAssign(KemImagePlane* plane, const KemImagePlane* source)
{
    // With the same record on both sides the count stays as it is and only the window is taken
    // over, which also covers self-assignment.
    if (plane->storage != source->storage)
    {
        if (source->storage != nullptr)
            source->storage->referenceCount.fetch_add(1, std::memory_order_relaxed);
        KemImagePlane mine = *plane;
        KemImagePlaneRelease(&mine);
        plane->storage = source->storage;
    }
    plane->data = source->data;
    plane->width = source->width;
    plane->height = source->height;
    return plane;
}

void KemImagePlaneRelease(KemImagePlane* plane)
{
    KemImagePlaneStorage* r = plane->storage;
    // Emptying the value before the decrement makes a second release of it do nothing.
    Clear(plane);
    if (r == nullptr || r->referenceCount.fetch_sub(1, std::memory_order_acq_rel) != 1)
        return;
    // The pixels go first, because their allocator is embedded in the record that FreeRecord
    // destroys.
    if (r->ownsStorage && r->storage != nullptr)
        KemAllocatorDeallocate(r->storageAllocator, r->storage, r->storageSize);
    FreeRecord(r);
}

// A plane without a record counts as writable here, whereas the make-writable functions return
// false for it.
bool KemImagePlaneIsWritable(const KemImagePlane* plane)
{
    return plane->storage == nullptr || plane->storage->referenceCount.load(std::memory_order_acquire) == 1;
}

bool KemImagePlaneMakeWritable(KemImagePlane* plane)
{
    return MakeWritable(plane, false);
}

bool KemImagePlaneMakeWritableCopy(KemImagePlane* plane)
{
    return MakeWritable(plane, true);
}

bool KemImagePlaneCrop(KemImagePlane* plane, int32_t w, int32_t h, int32_t x, int32_t y)
{
    plane->width = w;
    plane->height = h;
    if (plane->data != nullptr)
        plane->data += x + intptr_t(y) * KemImagePlaneGetPitch(plane);
    return true;
}

uint8_t* KemImagePlaneGetData(const KemImagePlane* plane)
{
    return plane->data;
}

int32_t KemImagePlaneGetWidth(const KemImagePlane* plane)
{
    return plane->width;
}

int32_t KemImagePlaneGetHeight(const KemImagePlane* plane)
{
    return plane->height;
}

// Cropping does not change the pitch, so rows of a narrowed window are still this far apart.
int32_t KemImagePlaneGetPitch(const KemImagePlane* plane)
{
    return plane->storage != nullptr ? plane->storage->pitch : 0;
}

uint8_t* KemImagePlaneGetStorage(const KemImagePlane* plane)
{
    return plane->storage != nullptr ? plane->storage->storage : nullptr;
}
