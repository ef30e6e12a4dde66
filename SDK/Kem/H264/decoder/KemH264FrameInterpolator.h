// KemH264FrameInterpolator: doubles the displayed frame rate of a roughly 30 frames per second
// stream. Between two consecutive output pictures 26 to 39 ms apart (2340 to 3599 ticks of
// 90 kHz) it makes one extra picture, the sample-by-sample average of the two, stamped with
// the midpoint timestamp and flagged as interpolated. The decoder owns one when interpolation
// is on and uses it under its own lock. Interpolated pictures live in up to 10 slot images
// shared with consumers through reference-counted planes; a slot still held elsewhere is
// reused only after copy-on-write.
#pragma once

#include <cstdint>

#include "H264/decoder/KemH264DecoderConfig.h"
#include "Os/KemAllocator.h"
#include "Video/KemYuv420Image.h"

#define KEM_H264_INTERPOLATOR_SLOTS 10u

struct KemH264InterpolatorSlot
{
    KemH264DecodedImageInfo info;
    KemYuv420Image image;
    uint32_t built; // 1 once the slot image exists
};

struct KemH264FrameInterpolator
{
    KemH264InterpolatorSlot* slots; // KEM_H264_INTERPOLATOR_SLOTS entries
    uint32_t currentSlot;           // slot of the newest interpolated picture
    KemH264DecodedImageInfo previousInfo;
    KemYuv420Image previousImage;   // shares the previous output picture's planes
    bool hasPrevious;
    uint32_t slotWidth;
    uint32_t slotHeight;
    uint32_t slotCount;             // slots whose image is built, 0..10
    uint32_t pending;               // interpolated pictures not yet collected, 0 or 1
    KemAllocator* allocator;
};

// Null, with nothing left allocated, when the slot array or the previous image cannot be built.
KemH264FrameInterpolator* KemH264FrameInterpolatorConstruct(KemH264FrameInterpolator* interpolator,
                                                            KemAllocator* allocator);
void KemH264FrameInterpolatorDestruct(KemH264FrameInterpolator* interpolator);

// Records an output picture as the previous one, first making the interpolated picture
// between it and the previous one when their timestamps call for it. Returns 0; a slot
// image that cannot be built only means no interpolated picture this time.
uint32_t KemH264FrameInterpolatorAddFrame(KemH264FrameInterpolator* interpolator, const KemYuv420Image* picture,
                                          const KemH264DecodedImageInfo* info);
// When a picture is pending, makes `picture` share its slot's planes, copies its information
// and drops the pending count; otherwise changes nothing. Returns 0.
uint32_t KemH264FrameInterpolatorGetFrame(KemH264FrameInterpolator* interpolator, KemYuv420Image* picture,
                                          KemH264DecodedImageInfo* info);
uint32_t KemH264FrameInterpolatorGetPending(const KemH264FrameInterpolator* interpolator);
// Forgets the previous picture (the next one is not interpolated against it).
void KemH264FrameInterpolatorClearPrevious(KemH264FrameInterpolator* interpolator);
// Builds one more slot image of the current size: 0 done, 1 all 10 exist, 3 out of memory.
uint32_t KemH264FrameInterpolatorAddSlot(KemH264FrameInterpolator* interpolator);
