// KemImagePlane: one 8-bit plane of a picture, as a small value (storage record, first
// visible pixel, visible size) whose pixel storage is shared by reference count between
// every plane value that refers to it. Values are copied with the operations below, never
// by plain assignment. Sharing is read-only by convention: a holder that wants to write
// makes its plane writable first (a private copy when shared).
//
// Geometry of a plane of w × h with border b and alignment a (0: no rounding): the size is
// rounded up to multiples of a, pitch = rounded w + 2b, storageSize = pitch × (rounded h +
// 2b), the first visible pixel at row b, column b. Kernels may write one column and one row
// past an odd visible size; the rounding (a ≥ 2) or the border (b ≥ 1) leaves room for it.
//
// The visible window (size and origin) belongs to the plane value, so cropping one holder
// never changes what another holder of the same storage sees.
#pragma once

#include <atomic>
#include <cstdint>

#include "Os/KemAllocator.h"
#include "Video/KemAlignedAllocator.h"

struct KemImagePlaneStorage
{
    std::atomic<int32_t> referenceCount; // plane values referring to the record
    KemAllocator* allocator;             // of the record; parent of the storage allocator
    KemAllocator* storageAllocator;      // the embedded aligned allocator below
    KemAlignedAllocator alignedAllocator;
    int32_t width; // size the storage was built for
    int32_t height;
    int32_t bitsPerSample; // always 8
    int32_t pitch;
    int32_t border;
    uint8_t* storage; // 16-byte aligned; null for an empty plane
    uint32_t storageSize;
    uint8_t ownsStorage;
};

struct KemImagePlane
{
    KemImagePlaneStorage* storage; // null after release
    uint8_t* data;                 // first visible pixel
    int32_t width;                 // visible size of this value
    int32_t height;
};

// New record and storage by the geometry above. Null, with nothing allocated, when bits is
// not 8, the border is negative, the sizes do not fit 32 bits or an allocation fails. The
// reserved allocator is not used.
KemImagePlane* KemImagePlaneConstruct(KemImagePlane* plane, uint32_t width, uint32_t height, int32_t bits,
                                      int32_t border, uint32_t alignment, KemAllocator* reserved,
                                      KemAllocator* allocator);
// The same with alignment 0.
KemImagePlane* KemImagePlaneConstructWithBorder(KemImagePlane* plane, uint32_t width, uint32_t height,
                                                int32_t bits, int32_t border, KemAllocator* reserved,
                                                KemAllocator* allocator);
// A record without storage: sizes, pitch and border 0, data null. Null when the record
// cannot be allocated.
KemImagePlane* KemImagePlaneConstructEmpty(KemImagePlane* plane, KemAllocator* allocator);
// Shares the source's record (count + 1) and copies its window. Never fails.
KemImagePlane* KemImagePlaneConstructCopy(KemImagePlane* plane, const KemImagePlane* source);
// Takes the source's record and window, releasing the plane's own record when it differs.
KemImagePlane* KemImagePlaneAssign(KemImagePlane* plane, const KemImagePlane* source);
// Drops the plane's reference (the last one frees storage and record) and clears the value.
void KemImagePlaneRelease(KemImagePlane* plane);

// True when the plane has no record or is the only holder of it.
bool KemImagePlaneIsWritable(const KemImagePlane* plane);
// Gives a shared plane a private record of the same geometry, keeping its window where it
// was; the pixels are not copied (for callers that overwrite every visible pixel). False,
// with the plane still shared and unchanged, when there is no record or allocation fails.
bool KemImagePlaneMakeWritable(KemImagePlane* plane);
// The same, copying the pixels.
bool KemImagePlaneMakeWritableCopy(KemImagePlane* plane);
// Narrows this value's visible window to w × h starting x columns and y rows into the
// current one. Returns true (the image operations check the bounds).
bool KemImagePlaneCrop(KemImagePlane* plane, int32_t w, int32_t h, int32_t x, int32_t y);

uint8_t* KemImagePlaneGetData(const KemImagePlane* plane);
int32_t KemImagePlaneGetWidth(const KemImagePlane* plane);
int32_t KemImagePlaneGetHeight(const KemImagePlane* plane);
// 0 for a plane without a record.
int32_t KemImagePlaneGetPitch(const KemImagePlane* plane);
// Start of the storage (with a border, before the first visible pixel); null when none.
uint8_t* KemImagePlaneGetStorage(const KemImagePlane* plane);
