// KemYuv420Image: the picture every part of the video path passes around: three 8-bit
// planes Y, U, V (chroma at half width and height) whose storage is shared between images
// until a holder makes its image writable. Copying an image never copies pixels.
//
// Images from KemYuv420ImageConstruct have luma pitches that are multiples of 64 and chroma
// pitches that are multiples of 32, with chroma storage for ((w + 1) / 2) × ((h + 1) / 2)
// samples of which w / 2 × h / 2 are visible: kernels may complete the last 2 × 2 block of
// an odd size without leaving the storage.
#pragma once

#include <cstdint>

#include "Video/KemImagePlane.h"

struct KemYuv420Image
{
    KemImagePlane planes[3]; // Y, U, V
};

// Planes of w × h (luma, alignment 64) and ((w + 1) / 2) × ((h + 1) / 2) (chroma, alignment
// 32, visible w / 2 × h / 2). Null, with nothing allocated, on failure. The reserved
// allocator is not used.
KemYuv420Image* KemYuv420ImageConstruct(KemYuv420Image* image, uint32_t width, uint32_t height,
                                        KemAllocator* reserved, KemAllocator* allocator);
// Planes with the given borders and no alignment rounding (the codec's picture buffers).
KemYuv420Image* KemYuv420ImageConstructWithBorder(KemYuv420Image* image, uint32_t width, uint32_t height,
                                                  int32_t lumaBorder, int32_t chromaBorder,
                                                  KemAllocator* reserved, KemAllocator* allocator);
// Three empty planes.
KemYuv420Image* KemYuv420ImageConstructDefault(KemYuv420Image* image, KemAllocator* allocator);
// Shares the three given planes.
KemYuv420Image* KemYuv420ImageConstructFromPlanes(KemYuv420Image* image, const KemImagePlane* y,
                                                  const KemImagePlane* u, const KemImagePlane* v);
// Shares the source's planes; never fails.
KemYuv420Image* KemYuv420ImageConstructCopy(KemYuv420Image* image, const KemYuv420Image* source);
KemYuv420Image* KemYuv420ImageAssign(KemYuv420Image* image, const KemYuv420Image* source);
// Releases the three planes.
void KemYuv420ImageDestruct(KemYuv420Image* image);

uint32_t KemYuv420ImageGetWidth(const KemYuv420Image* image);
uint32_t KemYuv420ImageGetHeight(const KemYuv420Image* image);
int32_t KemYuv420ImageGetYStride(const KemYuv420Image* image);
int32_t KemYuv420ImageGetUStride(const KemYuv420Image* image);
int32_t KemYuv420ImageGetVStride(const KemYuv420Image* image);
uint8_t* KemYuv420ImageGetY(const KemYuv420Image* image);
uint8_t* KemYuv420ImageGetU(const KemYuv420Image* image);
uint8_t* KemYuv420ImageGetV(const KemYuv420Image* image);
KemImagePlane* KemYuv420ImageGetYPlane(KemYuv420Image* image);
KemImagePlane* KemYuv420ImageGetUPlane(KemYuv420Image* image);
KemImagePlane* KemYuv420ImageGetVPlane(KemYuv420Image* image);

// True when all three planes are writable.
bool KemYuv420ImageIsWritable(const KemYuv420Image* image);
// KemImagePlaneMakeWritable on Y, U, V in turn, stopping at the first failure.
bool KemYuv420ImageMakeWritable(KemYuv420Image* image);
// The same, keeping the pixels.
bool KemYuv420ImageMakeWritableCopy(KemYuv420Image* image);
// Narrows this image's visible window to w × h at (x, y) of its current window; a negative
// x or y centres that direction. Luma moves by the even-rounded offsets, chroma by half the
// offsets; chroma becomes w / 2 × h / 2. False, with nothing changed, when the window does
// not fit. Images sharing the planes keep their own windows.
bool KemYuv420ImageCrop(KemYuv420Image* image, int32_t w, int32_t h, int32_t x, int32_t y);
