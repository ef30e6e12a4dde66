/*
 * Builds, frees, crops and pads the sample buffers of a picture. An 8-bit picture rests on an
 * image whose plane storage also supplies the direct y, u and v pointers, while a 16-bit picture
 * has separately allocated buffers and leaves the image zeroed. Cropping changes only the window
 * the image shows; the direct pointers stay on the first decoded sample, and border extension
 * works from them. Whatever replaces the image storage therefore has to refresh those pointers as
 * well. Allocation either completes or gives back what it had obtained, and isWide later selects
 * how the buffers are freed.
 */
#include "H264/common/KemH264Picture.h"

#include <cstddef>
#include <cstring>

#include "H264/common/KemH264Bitstream.h"

namespace
{
const uint32_t kLumaBorder = KEM_H264_PICTURE_LUMA_BORDER;
const uint32_t kChromaBorder = KEM_H264_PICTURE_CHROMA_BORDER;

// Every buffer keeps a few readable bytes after its last sample, like the bitstream buffers,
// so that word-wide kernels may look past the end.
const uint64_t kSpareBytes = KEM_H264_BITSTREAM_SPARE_BYTES;

// The sum is formed in 64 bits because the allocator takes a 32-bit size; a request that would not
// fit, spare bytes included, fails like an exhausted allocator instead of being truncated.
void* AllocateBytes(KemAlignedAllocator* allocator, uint64_t size)
{
    if (size + kSpareBytes > 0xFFFFFFFFull)
        return nullptr;
    return KemAllocatorAllocate(&allocator->base, (uint32_t)(size + kSpareBytes));
}

// Accepts null, which lets KemH264PictureBufferFree pass the unused entries of a 16-bit picture
// with one luma buffer.
void FreeBytes(KemAlignedAllocator* allocator, void* block)
{
    if (block)
        KemAllocatorDeallocate(&allocator->base, block, 0);
}

// A plane without storage counts as having border 0, so the border extension functions turn down
// wrapped and 16-bit pictures.
int32_t PlaneBorder(const KemImagePlane* plane)
{
    return plane->storage ? plane->storage->border : 0;
}

// The plane's first decoded sample, whatever window its value shows.
uint8_t* PlaneOrigin(const KemImagePlane* plane)
{
    uint8_t* storage = KemImagePlaneGetStorage(plane);
    const int32_t border = PlaneBorder(plane);
    return storage ? storage + (ptrdiff_t)border * KemImagePlaneGetPitch(plane) + border : nullptr;
}

// Fills n bytes with one value, four at a time.
inline void FillRun(uint8_t* p, uint8_t value, uint32_t n)
{
    // The multiplication repeats the byte in all four positions: 0x80 becomes 0x80808080. Since
    // the bytes are equal, byte order does not matter, and memcpy allows p to have any alignment.
    uint32_t word = value * 0x01010101u;
    uint32_t i = 0;
    for (; i + 4 <= n; i += 4)
        memcpy(p + i, &word, 4);
    for (; i < n; ++i)
        p[i] = value;
}
} // namespace

KemH264Picture* KemH264PictureBufferAlloc(KemH264Picture* picture, uint32_t width, uint32_t height,
                                          bool wantHalfSamplePlanes, bool bordered, KemAlignedAllocator* allocator)
{
    if (!picture || !allocator)
        return nullptr;
    memset(picture, 0, sizeof(*picture));
    picture->allocator = allocator;
    picture->width = width;
    picture->height = height;
    picture->hasHalfSamplePlanes = wantHalfSamplePlanes ? 1 : 0;
    // Has to follow the memset, because it sets outputFlag to 1.
    KemH264PictureClearReferenceState(picture);

    int32_t lumaBorder = bordered ? (int32_t)kLumaBorder : 0;
    int32_t chromaBorder = bordered ? (int32_t)kChromaBorder : 0;
    if (!KemYuv420ImageConstructWithBorder(&picture->image, width, height, lumaBorder, chromaBorder, nullptr,
                                           allocator->parent))
    {
        // The image is zeroed again so that nothing a failed construction may have written stays
        // in the record.
        memset(&picture->image, 0, sizeof(picture->image));
        return nullptr;
    }
    picture->lumaBase = KemImagePlaneGetStorage(&picture->image.planes[0]);
    if (!picture->lumaBase)
    {
        KemYuv420ImageDestruct(&picture->image);
        return nullptr;
    }
    picture->uBase = KemImagePlaneGetStorage(&picture->image.planes[1]);
    picture->vBase = KemImagePlaneGetStorage(&picture->image.planes[2]);
    picture->y = KemYuv420ImageGetY(&picture->image);
    picture->u = KemYuv420ImageGetU(&picture->image);
    picture->v = KemYuv420ImageGetV(&picture->image);
    picture->lumaStride = KemYuv420ImageGetYStride(&picture->image);
    picture->chromaStride = KemYuv420ImageGetUStride(&picture->image);

    if (wantHalfSamplePlanes)
    {
        // The half-sample planes share the luma stride, so one offset computed for y also
        // addresses them.
        uint64_t size = (uint64_t)picture->lumaStride * (height + 2 * kLumaBorder);
        // Skips 32 rows and then 32 samples: with a stride of 128 the first sample is at 129 * 32
        // = 4128. The offset uses the border width whether or not the picture is bordered, so it
        // matches y's position only in a bordered picture.
        uint64_t offset = ((uint64_t)picture->lumaStride + 1) * kLumaBorder;
        for (int i = 0; i < 3; ++i)
        {
            picture->halfSampleBase[i] = (uint8_t*)AllocateBytes(allocator, size);
            if (!picture->halfSampleBase[i])
            {
                // Entry i itself is null, so only the planes before it are given back, followed by
                // the image.
                for (int j = 0; j < i; ++j)
                    FreeBytes(allocator, picture->halfSampleBase[j]);
                KemYuv420ImageDestruct(&picture->image);
                memset(picture->halfSampleBase, 0, sizeof(picture->halfSampleBase));
                picture->lumaBase = picture->uBase = picture->vBase = nullptr;
                return nullptr;
            }
            picture->halfSample[i] = picture->halfSampleBase[i] + offset;
        }
    }
    return picture;
}

// The image is left zeroed in this form, and isWide is set before anything is allocated. Strides
// count 16-bit samples, not bytes, so only the buffer sizes carry the factor 2.
KemH264Picture* KemH264PictureBuffer16Alloc(KemH264Picture* picture, uint32_t width, uint32_t height,
                                            bool fourLumaBuffers, KemAlignedAllocator* allocator)
{
    if (!picture || !allocator)
        return nullptr;
    memset(picture, 0, sizeof(*picture));
    picture->allocator = allocator;
    picture->width = width;
    picture->height = height;
    picture->isWide = 1;
    picture->hasHalfSamplePlanes = fourLumaBuffers ? 1 : 0;
    KemH264PictureClearReferenceState(picture);

    uint64_t lumaStride = (uint64_t)width + 2 * kLumaBorder;
    uint64_t chromaStride = (uint64_t)width / 2 + 2 * kChromaBorder;
    // The strides are stored as int32_t. The chroma stride is at most half the luma stride, so
    // testing the luma stride covers both.
    if (lumaStride > 0x7FFFFFFF)
        return nullptr;
    picture->lumaStride = (int32_t)lumaStride;
    picture->chromaStride = (int32_t)chromaStride;
    uint64_t lumaBytes = lumaStride * ((uint64_t)height + 2 * kLumaBorder) * 2;
    uint64_t chromaBytes = chromaStride * ((uint64_t)height / 2 + 2 * kChromaBorder) * 2;

    int lumaCount = fourLumaBuffers ? 4 : 1;
    for (int i = 0; i < lumaCount; ++i)
    {
        picture->wideBase[i] = (int16_t*)AllocateBytes(allocator, lumaBytes);
        if (!picture->wideBase[i])
        {
            for (int j = 0; j < i; ++j)
                FreeBytes(allocator, picture->wideBase[j]);
            memset(picture->wideBase, 0, sizeof(picture->wideBase));
            return nullptr;
        }
        // Pointer arithmetic on int16_t already steps by whole samples: a width of 64 gives a
        // stride of 128 and a first sample at 32 * 128 + 32 = 4128, with no factor 2.
        picture->wideY[i] = picture->wideBase[i] + kLumaBorder * lumaStride + kLumaBorder;
    }
    // Chroma always uses entries 4 and 5, even with a single luma buffer; entries 1 to 3 then stay
    // null from the memset.
    for (int i = 4; i < 6; ++i)
    {
        picture->wideBase[i] = (int16_t*)AllocateBytes(allocator, chromaBytes);
        if (!picture->wideBase[i])
        {
            for (int j = 4; j < i; ++j)
                FreeBytes(allocator, picture->wideBase[j]);
            // All luma buffers exist by now, so a chroma failure has to release them along with
            // any earlier chroma buffer.
            for (int j = 0; j < lumaCount; ++j)
                FreeBytes(allocator, picture->wideBase[j]);
            memset(picture->wideBase, 0, sizeof(picture->wideBase));
            memset(picture->wideY, 0, sizeof(picture->wideY));
            return nullptr;
        }
    }
    picture->wideU = picture->wideBase[4] + kChromaBorder * chromaStride + kChromaBorder;
    picture->wideV = picture->wideBase[5] + kChromaBorder * chromaStride + kChromaBorder;
    return picture;
}

void KemH264PictureBufferFree(KemH264Picture* picture)
{
    if (!picture)
        return;
    // The wide form returns before the image code because its image was never constructed. isWide
    // is left set, and the cleared bases make a repeated call find nothing to free.
    if (picture->isWide)
    {
        for (int16_t*& base : picture->wideBase)
        {
            FreeBytes(picture->allocator, base);
            base = nullptr;
        }
        memset(picture->wideY, 0, sizeof(picture->wideY));
        picture->wideU = picture->wideV = nullptr;
        return;
    }
    KemYuv420ImageDestruct(&picture->image);
    picture->lumaBase = picture->uBase = picture->vBase = nullptr;
    picture->y = picture->u = picture->v = nullptr;
    for (int i = 0; i < 3; ++i)
    {
        if (picture->halfSampleBase[i])
            FreeBytes(picture->allocator, picture->halfSampleBase[i]);
        picture->halfSampleBase[i] = nullptr;
        picture->halfSample[i] = nullptr;
    }
}

// The zeroed record has neither allocator nor plane storage, so the samples it will point to
// remain the caller's. KemH264PictureExtendBorders leaves such a picture alone even once y is set.
void KemH264PictureWrapUnpadded(KemH264Picture* picture, uint32_t width, uint32_t height)
{
    memset(picture, 0, sizeof(*picture));
    picture->width = width;
    picture->height = height;
    picture->lumaStride = (int32_t)width;
    picture->chromaStride = (int32_t)(width / 2);
}

// The destination only borrows the samples: its allocator, image and base pointers are untouched,
// and the copied pointers are valid no longer than the source's storage.
void KemH264PictureCopyGeometry(KemH264Picture* destination, const KemH264Picture* source)
{
    destination->y = source->y;
    destination->u = source->u;
    destination->v = source->v;
    destination->width = source->width;
    destination->height = source->height;
    destination->lumaStride = source->lumaStride;
    destination->chromaStride = source->chromaStride;
}

// Besides isReference, the frame numbers, links and pyramidInUse keep their values, so a reused
// record still carries them.
void KemH264PictureClearReferenceState(KemH264Picture* picture)
{
    picture->inUse = 0;
    picture->isLongTerm = 0;
    picture->usedForReference = 0;
    picture->usedForBaseReference = 0;
    picture->nonExisting = 0;
    picture->referenceStateSpare = 0;
    picture->basePicture = nullptr;
    picture->outputFlag = 1;
}

// For a 1920x1088 picture with bottom 4, luma becomes 1088 - 2 * 4 = 1080 rows and chroma 544 - 4
// = 540. The direct pointers y, u and v do not move, so code that uses them still sees the whole
// picture.
bool KemH264PictureCropView(KemH264Picture* picture, uint32_t top, uint32_t bottom, uint32_t left, uint32_t right)
{
    KemImagePlane* planes = picture->image.planes;
    // The window is the whole picture's, not the present view's: each IDR picture gives its
    // SPS's window again, which must leave the view as it is rather than narrow it further.
    // In 64 bits: offsets come from a sequence parameter set and may be anything up to 65535.
    int64_t lumaW = (int64_t)picture->width - 2 * ((int64_t)left + right);
    int64_t lumaH = (int64_t)picture->height - 2 * ((int64_t)top + bottom);
    int64_t chromaW = (int64_t)picture->width / 2 - ((int64_t)left + right);
    int64_t chromaH = (int64_t)picture->height / 2 - ((int64_t)top + bottom);
    // All the tests come before the first write, so a refused window leaves the three planes as
    // they were.
    if (lumaW <= 0 || lumaH <= 0 || chromaW <= 0 || chromaH <= 0 || !PlaneOrigin(&planes[0]) ||
        !PlaneOrigin(&planes[1]) || !PlaneOrigin(&planes[2]))
        return false;
    // Puts the planes back to the full decoded size first, so the crops below start from the same
    // origin on every call.
    for (int32_t p = 0; p < 3; ++p)
    {
        planes[p].data = PlaneOrigin(&planes[p]);
        planes[p].width = (int32_t)(p ? picture->width / 2 : picture->width);
        planes[p].height = (int32_t)(p ? picture->height / 2 : picture->height);
    }
    KemImagePlaneCrop(&planes[0], (int32_t)lumaW, (int32_t)lumaH, (int32_t)(2 * left), (int32_t)(2 * top));
    KemImagePlaneCrop(&planes[1], (int32_t)chromaW, (int32_t)chromaH, (int32_t)left, (int32_t)top);
    KemImagePlaneCrop(&planes[2], (int32_t)chromaW, (int32_t)chromaH, (int32_t)left, (int32_t)top);
    return true;
}

// The sides are filled before the top and bottom. The vertical copies take whole widened rows, so
// the corners receive the corner sample without a step of their own.
void KemH264PlaneExtendBorders(uint8_t* firstSample, int32_t stride, uint32_t width, uint32_t rows, bool extendTop,
                               bool extendBottom, uint32_t border)
{
    if (width == 0 || rows == 0)
        return;
    uint8_t* row = firstSample;
    for (uint32_t r = 0; r < rows; ++r, row += stride)
    {
        FillRun(row - border, row[0], border);
        FillRun(row + width, row[width - 1], border);
    }
    // A chroma row of 960 samples with border 16 is copied as 992 bytes, side borders included.
    uint32_t widened = width + 2 * border;
    if (extendTop)
    {
        const uint8_t* source = firstSample - border;
        // Starts at 1 because row 0 is the source itself. The cast makes the row offset signed and
        // pointer-sized before it is multiplied by the stride.
        for (uint32_t r = 1; r <= border; ++r)
            memcpy(firstSample - border - (ptrdiff_t)r * stride, source, widened);
    }
    if (extendBottom)
    {
        uint8_t* source = firstSample + (ptrdiff_t)(rows - 1) * stride - border;
        for (uint32_t r = 1; r <= border; ++r)
            memcpy(source + (ptrdiff_t)r * stride, source, widened);
    }
}

void KemH264PictureExtendBorders(KemH264Picture* picture)
{
    // The border test protects memory outside the planes, since the fills below write 32 and 16
    // samples beyond the picture whatever the planes really have.
    if (picture->isWide || !picture->y || PlaneBorder(&picture->image.planes[0]) < (int32_t)kLumaBorder ||
        PlaneBorder(&picture->image.planes[1]) < (int32_t)kChromaBorder ||
        PlaneBorder(&picture->image.planes[2]) < (int32_t)kChromaBorder)
        return;
    KemH264PlaneExtendBorders(picture->y, picture->lumaStride, picture->width, picture->height, true, true,
                              kLumaBorder);
    KemH264PlaneExtendBorders(picture->u, picture->chromaStride, picture->width / 2, picture->height / 2, true, true,
                              kChromaBorder);
    KemH264PlaneExtendBorders(picture->v, picture->chromaStride, picture->width / 2, picture->height / 2, true, true,
                              kChromaBorder);
}

// A band writes only the side borders of its own rows, and the rows above and below the picture
// belong to the bands holding row 0 and the last row. Bands that do not overlap therefore never
// write the same bytes.
bool KemH264PictureExtendBorderRows(KemH264Picture* picture, uint32_t firstRow, uint32_t endRow)
{
    if (picture->isWide || !picture->y || PlaneBorder(&picture->image.planes[0]) < (int32_t)kLumaBorder ||
        PlaneBorder(&picture->image.planes[1]) < (int32_t)kChromaBorder ||
        PlaneBorder(&picture->image.planes[2]) < (int32_t)kChromaBorder || firstRow % 2 != 0 ||
        firstRow >= endRow || endRow > picture->height)
        return false;
    const bool top = firstRow == 0, bottom = endRow == picture->height;
    KemH264PlaneExtendBorders(picture->y + (ptrdiff_t)firstRow * picture->lumaStride, picture->lumaStride,
                              picture->width, endRow - firstRow, top, bottom, kLumaBorder);
    // One chroma row serves two luma rows, which is why firstRow has to be even: luma rows 368 to
    // 719 of a 720-row picture give chroma rows 184 to 359, and a band ending at 368 stops at
    // chroma row 183.
    const uint32_t chromaFirst = firstRow / 2, chromaEnd = bottom ? picture->height / 2 : endRow / 2;
    const ptrdiff_t chromaAt = (ptrdiff_t)chromaFirst * picture->chromaStride;
    KemH264PlaneExtendBorders(picture->u + chromaAt, picture->chromaStride, picture->width / 2, chromaEnd - chromaFirst,
                              top, bottom, kChromaBorder);
    KemH264PlaneExtendBorders(picture->v + chromaAt, picture->chromaStride, picture->width / 2, chromaEnd - chromaFirst,
                              top, bottom, kChromaBorder);
    return true;
}

bool KemH264PictureIsWritable(const KemH264Picture* picture)
{
    return KemYuv420ImageIsWritable(&picture->image);
}

// On failure the pointers are left alone. After success, copies of y, u and v taken earlier, for
// example by KemH264PictureCopyGeometry, do not follow the refreshed ones.
bool KemH264PictureMakeWritable(KemH264Picture* picture)
{
    if (!KemYuv420ImageMakeWritable(&picture->image))
        return false;
    picture->lumaBase = KemImagePlaneGetStorage(&picture->image.planes[0]);
    picture->uBase = KemImagePlaneGetStorage(&picture->image.planes[1]);
    picture->vBase = KemImagePlaneGetStorage(&picture->image.planes[2]);
    // The decoded samples start where they did, whatever window the image shows.
    picture->y = PlaneOrigin(&picture->image.planes[0]);
    picture->u = PlaneOrigin(&picture->image.planes[1]);
    picture->v = PlaneOrigin(&picture->image.planes[2]);
    return true;
}
