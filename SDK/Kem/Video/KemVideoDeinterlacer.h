// KemVideoDeinterlacer: the motion-adaptive deinterlacer of one capture source. Each frame's
// luma plane is compared with the previous (already filtered) frame in 16 × 16 blocks;
// blocks that changed get their even lines replaced by the mean of the lines above and below
// and their odd lines smoothed vertically, unchanged blocks stay as captured. Chroma is never
// touched. One record per source, used from the thread that handles that source's frames.
#pragma once

#include <cstdint>

#include "Os/KemAllocator.h"
#include "Video/KemYuv420Image.h"

struct KemVideoDeinterlacer
{
    int32_t referenceIndex;     // -1 without a reference, else the entry of images holding it
    KemYuv420Image images[2];   // the reference and the spare that receives the next one
    uint8_t maxChangedPixels;   // a block is unchanged with at most this many changed pixels
    uint16_t sumDifferenceLimit; // block-sum difference above which the high threshold applies
    uint8_t pixelThresholdLow;  // a pixel differing by more has changed (small sum difference)
    uint8_t pixelThresholdHigh; // the same above sumDifferenceLimit
    uint32_t maxDifferenceSum;  // and the block's absolute differences sum to at most this
    uint8_t lineBuffer[256];    // the filtered lines of the block being rewritten
};

// Two empty images and the default thresholds (4, 256, 10, 2, 1024); the record, or null
// when an image cannot be constructed (nothing left allocated).
KemVideoDeinterlacer* KemVideoDeinterlacerConstruct(KemVideoDeinterlacer* deinterlacer, KemAllocator* allocator);
// Releases both images; no reference afterwards.
void KemVideoDeinterlacerDestruct(KemVideoDeinterlacer* deinterlacer);

// Filters the frame's luma in place against the reference when the reference has the frame's
// size, then keeps the filtered frame as the next reference. The first frame, and the first
// after a size change, pass unchanged and become the reference. A frame whose luma is shared
// with other holders is first given luma of its own, so they never see the rewrite. Always
// true; a reference that cannot be stored is dropped and the next frame starts again.
bool KemVideoDeinterlacerProcess(KemVideoDeinterlacer* deinterlacer, KemYuv420Image* frame);

// The block filter over the top-left (height / 16) × (width / 16) blocks of a luma plane;
// the reference is read with its own pitch.
void KemVideoDeinterlacerFilterPlane(int32_t height, int32_t width, KemVideoDeinterlacer* deinterlacer,
                                     uint8_t* luma, int32_t pitch, const uint8_t* referenceLuma,
                                     int32_t referencePitch);
