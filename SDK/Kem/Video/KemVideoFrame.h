// KemVideoFrame: a picture in transit with its geometry, aspect ratio, times, rotation and
// producer information. A "*420" frame carries its own KemYuv420Image record (sharing the
// planes of the image it was made from; the base is marked borrowed with size 0); any
// other format carries a byte payload, owned or borrowed as its constructor says.
#pragma once

#include <cstdint>

#include "Os/KemOsTypes.h"
#include "Os/KemString.h"
#include "Video/KemMediaFrameBase.h"
#include "Video/KemYuv420Image.h"

struct KemVideoFrame
{
    KemMediaFrameBase base;
    int32_t width;
    int32_t height; // negative when the payload rows run bottom-up
    int32_t aspectNumerator;
    int32_t aspectDenominator;
    KemTime time;          // media time
    KemTime wallClockTime; // nanoseconds since 1970-01-01 UTC
    int32_t rotation;      // clockwise degrees still to apply
    uint8_t reservedFlag;
    uint8_t interpolated;
    int32_t quality;
    KemString name;
    void* info; // producer's frame information; not owned
};

// A "*420" frame whose image record shares the image's planes. Null on failure.
KemVideoFrame* KemVideoFrameConstruct(KemVideoFrame* frame, const KemYuv420Image* image,
                                      int32_t aspectNumerator, int32_t aspectDenominator, KemTime time,
                                      KemTime wallClockTime, KemAllocator* allocator);
// Any format; a byte payload is borrowed; for "*420" data is a KemYuv420Image.
KemVideoFrame* KemVideoFrameConstructFromImage(KemVideoFrame* frame, const void* data, uint32_t size,
                                               const KemMediaFormat* format, int32_t width, int32_t height,
                                               int32_t aspectNumerator, int32_t aspectDenominator,
                                               KemTime time, KemTime wallClockTime, KemAllocator* allocator);
// The same, copying a byte payload into an owned buffer.
KemVideoFrame* KemVideoFrameConstructCopyingData(KemVideoFrame* frame, const void* data, uint32_t size,
                                                 const KemMediaFormat* format, int32_t width, int32_t height,
                                                 int32_t aspectNumerator, int32_t aspectDenominator,
                                                 KemTime time, KemTime wallClockTime,
                                                 KemAllocator* allocator);
// A "*420" frame over an empty image, every number 0.
KemVideoFrame* KemVideoFrameConstructDefault(KemVideoFrame* frame, KemAllocator* allocator);
// Copies every field; a "*420" payload becomes a new image record sharing the planes.
KemVideoFrame* KemVideoFrameConstructCopy(KemVideoFrame* frame, const KemVideoFrame* source);
// Makes the frame a copy of the source; null, with the frame unchanged, on failure.
KemVideoFrame* KemVideoFrameAssign(KemVideoFrame* frame, const KemVideoFrame* source);
// Destroys the "*420" image record, the base and the name.
void KemVideoFrameDestruct(KemVideoFrame* frame);
// The payload: the image record for "*420", else the bytes.
void* KemVideoFrameGetData(const KemVideoFrame* frame);
// True for a "*420" frame.
bool KemVideoFrameIsImage(const KemVideoFrame* frame);
