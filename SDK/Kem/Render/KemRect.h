// KemRect: the rectangle of the rendering code (left, top, right, bottom; right and bottom
// exclusive) and the two operations windows, renderer and layouts share on it.
#pragma once

#include <cstdint>

struct KemRect
{
    int32_t left;
    int32_t top;
    int32_t right;
    int32_t bottom;
};

// Sets all four coordinates to 0.
void KemRectSetZero(KemRect* rect);
// Copies source into rect.
void KemRectCopy(KemRect* rect, const KemRect* source);
// The overlap of a and b; never inverted: disjoint rectangles give an empty rectangle at the
// larger left and top. out may be a or b.
void KemRectIntersect(const KemRect* a, const KemRect* b, KemRect* out);
// Centres a rectangle of aspect aspectWidth : aspectHeight on rect. With fit set it lies inside
// rect (letterbox or pillarbox), otherwise it covers rect and reaches past two opposite sides
// (crop). Nothing happens when either aspect value is 0.
void KemRectFitAspect(KemRect* rect, uint32_t aspectWidth, uint32_t aspectHeight, bool fit);
