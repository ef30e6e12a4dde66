#include "Video/KemVideoDeinterlacer.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "Video/KemVideoBlockKernels.h"
#include "Video/KemVideoKernelTable.h"

namespace
{
// Whether the 16 × 16 block differs from the reference enough to be rewritten.
bool BlockChanged(const KemVideoDeinterlacer* d, const uint8_t* block, int32_t pitch, const uint8_t* ref,
                  int32_t refPitch)
{
    const uint32_t sumDiff = KemVideoBlockSumDifference(block, pitch, ref, refPitch, 16, 16);
    const int threshold = sumDiff > d->sumDifferenceLimit ? d->pixelThresholdHigh : d->pixelThresholdLow;
    uint32_t diffSum = 0, changed = 0;
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
        {
            const int diff = abs(block[(ptrdiff_t)y * pitch + x] - ref[(ptrdiff_t)y * refPitch + x]);
            diffSum += (uint32_t)diff;
            changed += diff > threshold;
        }
    return !(changed <= d->maxChangedPixels && diffSum <= d->maxDifferenceSum);
}

// Rewrites the block line by line; each line is stored before the next is computed, so the
// line above always reads what the plane holds at that moment.
void RewriteBlock(KemVideoDeinterlacer* d, uint8_t* luma, int32_t pitch, int32_t top, int32_t left, bool lastBlockRow)
{
    for (int l = 0; l < 16; ++l)
    {
        const int32_t y = top + l;
        uint8_t* line = d->lineBuffer + 16 * l;
        uint8_t* row = luma + (ptrdiff_t)y * pitch + left;
        if (lastBlockRow && l == 15)
            continue; // the plane's last examined line stays as it is
        for (int x = 0; x < 16; ++x)
        {
            if (y == 0)
                line[x] = row[pitch + x];
            else if ((l & 1) == 0)
                line[x] = (uint8_t)((row[pitch + x] + row[x - pitch] + 1) >> 1);
            else
                line[x] = (uint8_t)((row[pitch + x] + 6 * row[x] + row[x - pitch] + 4) >> 3);
        }
        memcpy(row, line, 16);
    }
}
} // namespace

KemVideoDeinterlacer* KemVideoDeinterlacerConstruct(KemVideoDeinterlacer* d, KemAllocator* allocator)
{
    d->referenceIndex = -1;
    if (!KemYuv420ImageConstructDefault(&d->images[0], allocator))
        return nullptr;
    if (!KemYuv420ImageConstructDefault(&d->images[1], allocator))
    {
        KemYuv420ImageDestruct(&d->images[0]);
        return nullptr;
    }
    d->maxChangedPixels = 4;
    d->sumDifferenceLimit = 256;
    d->pixelThresholdLow = 10;
    d->pixelThresholdHigh = 2;
    d->maxDifferenceSum = 1024;
    memset(d->lineBuffer, 0, sizeof(d->lineBuffer));
    return d;
}

void KemVideoDeinterlacerDestruct(KemVideoDeinterlacer* d)
{
    KemYuv420ImageDestruct(&d->images[0]);
    KemYuv420ImageDestruct(&d->images[1]);
    d->referenceIndex = -1;
}

void KemVideoDeinterlacerFilterPlane(int32_t height, int32_t width, KemVideoDeinterlacer* d, uint8_t* luma,
                                     int32_t pitch, const uint8_t* referenceLuma, int32_t referencePitch)
{
    const int32_t blockRows = height / 16, blockColumns = width / 16;
    for (int32_t i = 0; i < blockRows; ++i)
        for (int32_t j = 0; j < blockColumns; ++j)
        {
            uint8_t* block = luma + (ptrdiff_t)(16 * i) * pitch + 16 * j;
            const uint8_t* ref = referenceLuma + (ptrdiff_t)(16 * i) * referencePitch + 16 * j;
            if (BlockChanged(d, block, pitch, ref, referencePitch))
                RewriteBlock(d, luma, pitch, 16 * i, 16 * j, i == blockRows - 1);
        }
}

bool KemVideoDeinterlacerProcess(KemVideoDeinterlacer* d, KemYuv420Image* frame)
{
    // A frame without pixels has nothing to filter or keep.
    if (!KemYuv420ImageGetY(frame))
        return true;
    const uint32_t width = KemYuv420ImageGetWidth(frame);
    const uint32_t height = KemYuv420ImageGetHeight(frame);
    if (d->referenceIndex != -1 && KemYuv420ImageGetWidth(&d->images[d->referenceIndex]) == width &&
        KemYuv420ImageGetHeight(&d->images[d->referenceIndex]) == height)
    {
        const KemYuv420Image* ref = &d->images[d->referenceIndex];
        // The rewrite must not reach other holders of the frame's luma; without storage of
        // its own the frame passes unfiltered.
        if (KemImagePlaneMakeWritableCopy(KemYuv420ImageGetYPlane(frame)))
            KemVideoDeinterlacerFilterPlane((int32_t)height, (int32_t)width, d, KemYuv420ImageGetY(frame),
                                            KemYuv420ImageGetYStride(frame), KemYuv420ImageGetY(ref),
                                            KemYuv420ImageGetYStride(ref));
        d->referenceIndex = 1 - d->referenceIndex;
        KemYuv420Image* next = &d->images[d->referenceIndex];
        const int32_t w = (int32_t)width, h = (int32_t)height;
        KemVideoKernels.copyPlane(KemYuv420ImageGetY(frame), KemYuv420ImageGetYStride(frame), KemYuv420ImageGetY(next),
                                  KemYuv420ImageGetYStride(next), w, h);
        KemVideoKernels.copyPlane(KemYuv420ImageGetU(frame), KemYuv420ImageGetUStride(frame), KemYuv420ImageGetU(next),
                                  KemYuv420ImageGetUStride(next), w / 2, h / 2);
        KemVideoKernels.copyPlane(KemYuv420ImageGetV(frame), KemYuv420ImageGetVStride(frame), KemYuv420ImageGetV(next),
                                  KemYuv420ImageGetVStride(next), w / 2, h / 2);
        return true;
    }
    // First frame, or a new size: it passes unfiltered and a private copy becomes the
    // reference, with a spare of the same geometry for the next one. If either cannot get
    // storage of its own the reference is dropped, so that nothing is ever copied into
    // planes still shared with the caller's frame.
    KemYuv420ImageAssign(&d->images[0], frame);
    bool stored = KemYuv420ImageMakeWritableCopy(&d->images[0]);
    KemYuv420ImageAssign(&d->images[1], frame);
    stored = KemYuv420ImageMakeWritable(&d->images[1]) && stored;
    d->referenceIndex = stored ? 0 : -1;
    return true;
}
