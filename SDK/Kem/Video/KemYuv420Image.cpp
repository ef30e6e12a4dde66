/*
 * Builds, shares, crops and releases a picture of three planes by applying the plane functions to
 * Y, U and V in turn. The allocating constructors first empty all three planes, so a failure part
 * way can go through the common destructor. Size queries read the luma plane, while pitches and
 * pointers come from the plane concerned. Since planes may share storage, a caller about to write
 * pixels first makes the image writable.
 */
#include "Video/KemYuv420Image.h"

namespace
{
void Clear(KemYuv420Image* image)
{
    // The failure paths count on this state, because they release all three planes, including
    // those not built yet. Old pointers are overwritten without a release, so an image that still
    // holds planes must be destructed first.
    for (KemImagePlane& p : image->planes)
        p = KemImagePlane{nullptr, nullptr, 0, 0};
}
} // namespace

KemYuv420Image* KemYuv420ImageConstruct(KemYuv420Image* image, uint32_t width, uint32_t height,
                                        KemAllocator* reserved, KemAllocator* allocator)
{
    Clear(image);
    // Keeps both sizes within int32_t even after the + 1 of the chroma rounding.
    if (width > 0x7FFFFFFEu || height > 0x7FFFFFFEu)
        return nullptr;
    if (!KemImagePlaneConstruct(&image->planes[0], width, height, 8, 0, 64, reserved, allocator))
        return nullptr;
    for (int i = 1; i < 3; ++i)
    {
        // Chroma is allocated rounded up and then narrowed to the rounded-down size. A 5 × 3
        // picture gets chroma storage of 3 × 2 samples, of which 2 × 1 are visible.
        if (!KemImagePlaneConstruct(&image->planes[i], (width + 1) / 2, (height + 1) / 2, 8, 0, 32, reserved,
                                    allocator))
        {
            KemYuv420ImageDestruct(image);
            return nullptr;
        }
        image->planes[i].width = int32_t(width / 2);
        image->planes[i].height = int32_t(height / 2);
        // The storage's recorded size is narrowed together with the plane's, so both report the
        // visible size.
        image->planes[i].storage->width = int32_t(width / 2);
        image->planes[i].storage->height = int32_t(height / 2);
    }
    return image;
}

KemYuv420Image* KemYuv420ImageConstructWithBorder(KemYuv420Image* image, uint32_t width, uint32_t height,
                                                  int32_t lumaBorder, int32_t chromaBorder,
                                                  KemAllocator* reserved, KemAllocator* allocator)
{
    Clear(image);
    // The chain stops at the first plane that fails. Chroma is rounded down here with no spare
    // column or row: a width of 5 allocates 2 samples plus the border.
    if (!KemImagePlaneConstructWithBorder(&image->planes[0], width, height, 8, lumaBorder, reserved,
                                          allocator) ||
        !KemImagePlaneConstructWithBorder(&image->planes[1], width / 2, height / 2, 8, chromaBorder, reserved,
                                          allocator) ||
        !KemImagePlaneConstructWithBorder(&image->planes[2], width / 2, height / 2, 8, chromaBorder, reserved,
                                          allocator))
    {
        KemYuv420ImageDestruct(image);
        return nullptr;
    }
    return image;
}

KemYuv420Image* KemYuv420ImageConstructDefault(KemYuv420Image* image, KemAllocator* allocator)
{
    Clear(image);
    for (KemImagePlane& p : image->planes)
        if (!KemImagePlaneConstructEmpty(&p, allocator))
        {
            KemYuv420ImageDestruct(image);
            return nullptr;
        }
    return image;
}

KemYuv420Image* KemYuv420ImageConstructFromPlanes(KemYuv420Image* image, const KemImagePlane* y,
                                                  const KemImagePlane* u, const KemImagePlane* v)
{
    // Each plane comes from its own source, so the three may differ in size and pitch; nothing
    // here checks that they fit together.
    KemImagePlaneConstructCopy(&image->planes[0], y);
    KemImagePlaneConstructCopy(&image->planes[1], u);
    KemImagePlaneConstructCopy(&image->planes[2], v);
    return image;
}

KemYuv420Image* KemYuv420ImageConstructCopy(KemYuv420Image* image, const KemYuv420Image* source)
{
    for (int i = 0; i < 3; ++i)
        KemImagePlaneConstructCopy(&image->planes[i], &source->planes[i]);
    return image;
}

KemYuv420Image* KemYuv420ImageAssign(KemYuv420Image* image, const KemYuv420Image* source)
{
    // Meant for an image that is already constructed, unlike KemYuv420ImageConstructCopy, which
    // builds the planes anew.
    for (int i = 0; i < 3; ++i)
        KemImagePlaneAssign(&image->planes[i], &source->planes[i]);
    return image;
}

void KemYuv420ImageDestruct(KemYuv420Image* image)
{
    for (KemImagePlane& p : image->planes)
        KemImagePlaneRelease(&p);
}

uint32_t KemYuv420ImageGetWidth(const KemYuv420Image* image)
{
    return uint32_t(image->planes[0].width);
}
uint32_t KemYuv420ImageGetHeight(const KemYuv420Image* image)
{
    return uint32_t(image->planes[0].height);
}
int32_t KemYuv420ImageGetYStride(const KemYuv420Image* image)
{
    return KemImagePlaneGetPitch(&image->planes[0]);
}
int32_t KemYuv420ImageGetUStride(const KemYuv420Image* image)
{
    // U and V are asked separately, because an image put together from given planes can have
    // different pitches for them.
    return KemImagePlaneGetPitch(&image->planes[1]);
}
int32_t KemYuv420ImageGetVStride(const KemYuv420Image* image)
{
    return KemImagePlaneGetPitch(&image->planes[2]);
}
uint8_t* KemYuv420ImageGetY(const KemYuv420Image* image)
{
    return image->planes[0].data;
}
uint8_t* KemYuv420ImageGetU(const KemYuv420Image* image)
{
    return image->planes[1].data;
}
uint8_t* KemYuv420ImageGetV(const KemYuv420Image* image)
{
    return image->planes[2].data;
}
KemImagePlane* KemYuv420ImageGetYPlane(KemYuv420Image* image)
{
    return &image->planes[0];
}
KemImagePlane* KemYuv420ImageGetUPlane(KemYuv420Image* image)
{
    return &image->planes[1];
}
KemImagePlane* KemYuv420ImageGetVPlane(KemYuv420Image* image)
{
    return &image->planes[2];
}

bool KemYuv420ImageIsWritable(const KemYuv420Image* image)
{
    return KemImagePlaneIsWritable(&image->planes[0]) && KemImagePlaneIsWritable(&image->planes[1]) &&
           KemImagePlaneIsWritable(&image->planes[2]);
}

bool KemYuv420ImageMakeWritable(KemYuv420Image* image)
{
    // There is no rollback: if V fails, Y and U have already been processed.
    for (KemImagePlane& p : image->planes)
        if (!KemImagePlaneMakeWritable(&p))
            return false;
    return true;
}

bool KemYuv420ImageMakeWritableCopy(KemYuv420Image* image)
{
    for (KemImagePlane& p : image->planes)
        if (!KemImagePlaneMakeWritableCopy(&p))
            return false;
    return true;
}

bool KemYuv420ImageCrop(KemYuv420Image* image, int32_t w, int32_t h, int32_t x, int32_t y)
{
    const int32_t width = image->planes[0].width;
    const int32_t height = image->planes[0].height;
    // All checks come before the first plane is touched, which is what leaves the image unchanged
    // on failure.
    if (w < 0 || h < 0 || width < w || height < h)
        return false;
    // Centring a width of 320 in 640 gives x = 160. For a given x, the sum is formed in 64 bits so
    // that a large offset cannot overflow past the test.
    if (x < 0)
        x = (width - w) / 2;
    else if (int64_t(width) < int64_t(x) + w)
        return false;
    if (y < 0)
        y = (height - h) / 2;
    else if (int64_t(height) < int64_t(y) + h)
        return false;
    // Luma is moved to an even position so that it stays over its chroma sample: x = 5 starts luma
    // at 4 and chroma at 2. Rounding down only moves the window inwards, so it still fits.
    KemImagePlaneCrop(&image->planes[0], w, h, x & ~1, y & ~1);
    KemImagePlaneCrop(&image->planes[1], w / 2, h / 2, x / 2, y / 2);
    KemImagePlaneCrop(&image->planes[2], w / 2, h / 2, x / 2, y / 2);
    return true;
}
