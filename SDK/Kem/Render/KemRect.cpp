#include "Render/KemRect.h"

#include <algorithm>

void KemRectSetZero(KemRect* rect)
{
    rect->left = rect->top = rect->right = rect->bottom = 0;
}

void KemRectCopy(KemRect* rect, const KemRect* source)
{
    *rect = *source;
}

void KemRectIntersect(const KemRect* a, const KemRect* b, KemRect* out)
{
    int32_t left = std::max(a->left, b->left);
    int32_t top = std::max(a->top, b->top);
    int32_t right = std::max(std::min(a->right, b->right), left);
    int32_t bottom = std::max(std::min(a->bottom, b->bottom), top);
    *out = KemRect{left, top, right, bottom};
}

void KemRectFitAspect(KemRect* rect, uint32_t aspectWidth, uint32_t aspectHeight, bool fit)
{
    if (aspectWidth == 0 || aspectHeight == 0)
        return;
    // 64-bit products: aspects of layout grids times pixel sizes pass 32 bits.
    uint64_t width = (uint32_t)(rect->right - rect->left);
    uint64_t height = (uint32_t)(rect->bottom - rect->top);
    uint64_t e = aspectHeight * width;
    uint64_t f = aspectWidth * height;
    if ((e < f) == fit)
    {
        int32_t h = (int32_t)(e / aspectWidth);
        rect->top = (int32_t)(((int64_t)rect->top + rect->bottom - h) / 2);
        rect->bottom = rect->top + h;
    }
    else
    {
        int32_t w = (int32_t)(f / aspectHeight);
        rect->left = (int32_t)(((int64_t)rect->left + rect->right - w) / 2);
        rect->right = rect->left + w;
    }
}
