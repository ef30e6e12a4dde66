// KemYuv420ImageConvert: pictures in any accepted pixel format become KemYuv420Image values
// (optionally cropped, scaled by 25/50/75 %, rotated clockwise and cut to a final size) and
// images become packed pixels again. All pixel work goes through KemVideoKernels.
//
// Conventions: a negative height means the source rows are stored bottom-up. Pitches of the
// per-format constructors are in bytes; the driver's pitch is in pixels of the first plane.
// Planar and bi-planar buffers of an odd size keep their chroma rows and planes at the
// rounded-up chroma size (chroma pitch (pitch + 1) / 2 for "I420", (pitch + 1) rounded down
// to even for the interleaved plane of "NV12"), which is what producers write for odd sizes
// and equals pitch / 2 and pitch for even ones. Every constructor answers null and leaves
// nothing allocated on failure; the reserved allocator is carried and not used.
#pragma once

#include <cstdint>

#include "Os/KemAllocator.h"
#include "Video/KemImagePlane.h"
#include "Video/KemMediaFormat.h"
#include "Video/KemVideoColorKernels.h"
#include "Video/KemVideoFrame.h"
#include "Video/KemYuv420Image.h"

// ---- packed sources: (image, source, pitch in bytes, width, height, reserved, allocator) --
#define KEM_YUV420_PACKED_CONSTRUCTOR(name)                                                                  \
    KemYuv420Image* name(KemYuv420Image* image, const uint8_t* source, int32_t pitchBytes, int32_t width,    \
                         int32_t height, KemAllocator* reserved, KemAllocator* allocator)
KEM_YUV420_PACKED_CONSTRUCTOR(KemYuv420ImageConstructFromRaw);       // R,G,B
KEM_YUV420_PACKED_CONSTRUCTOR(KemYuv420ImageConstructFrom24BG);      // B,G,R
KEM_YUV420_PACKED_CONSTRUCTOR(KemYuv420ImageConstructFromBGRA);      // B,G,R,A
KEM_YUV420_PACKED_CONSTRUCTOR(KemYuv420ImageConstructFromBYR2);      // as "BGRA"
KEM_YUV420_PACKED_CONSTRUCTOR(KemYuv420ImageConstructFromRGBA);      // R,G,B,A
KEM_YUV420_PACKED_CONSTRUCTOR(KemYuv420ImageConstructFromARGB);      // A,R,G,B
KEM_YUV420_PACKED_CONSTRUCTOR(KemYuv420ImageConstructFromABGR);      // A,B,G,R
KEM_YUV420_PACKED_CONSTRUCTOR(KemYuv420ImageConstructFromBGRABt709); // B,G,R,A with BT.709
KEM_YUV420_PACKED_CONSTRUCTOR(KemYuv420ImageConstructFromYUYV);      // Y0,U,Y1,V
KEM_YUV420_PACKED_CONSTRUCTOR(KemYuv420ImageConstructFromYUY2);      // Y0,U,Y1,V
KEM_YUV420_PACKED_CONSTRUCTOR(KemYuv420ImageConstructFromUYVY);      // U,Y0,V,Y1
KEM_YUV420_PACKED_CONSTRUCTOR(KemYuv420ImageConstructFrom2vuy);      // U,Y0,V,Y1
KEM_YUV420_PACKED_CONSTRUCTOR(KemYuv420ImageConstructFromYuv2);      // "yuv2"/"yuvu"
// "M420": pitchBytes is the distance between groups of three lines. Bottom-up sources and
// odd heights (a group that is not whole) are refused.
KEM_YUV420_PACKED_CONSTRUCTOR(KemYuv420ImageConstructFromM420);
// "BYR1": one byte per pixel, pitchBytes between rows; bottom-up sources are refused.
KEM_YUV420_PACKED_CONSTRUCTOR(KemYuv420ImageConstructFromBYR1);

// ---- packed rotating: the same with the clockwise rotation before the allocators --------
#define KEM_YUV420_PACKED_ROTATED_CONSTRUCTOR(name)                                                          \
    KemYuv420Image* name(KemYuv420Image* image, const uint8_t* source, int32_t pitchBytes, int32_t width,    \
                         int32_t height, int32_t rotation, KemAllocator* reserved, KemAllocator* allocator)
KEM_YUV420_PACKED_ROTATED_CONSTRUCTOR(KemYuv420ImageConstructFromYUY2Rotated);
KEM_YUV420_PACKED_ROTATED_CONSTRUCTOR(KemYuv420ImageConstructFromUYVYRotated);
KEM_YUV420_PACKED_ROTATED_CONSTRUCTOR(KemYuv420ImageConstructFrom2vuyRotated);

// ---- bi-planar: (image, y, uv, pitch in bytes of both planes, width, height, ...) --------
KemYuv420Image* KemYuv420ImageConstructFromNV12(KemYuv420Image* image, const uint8_t* y, const uint8_t* uv,
                                                int32_t pitchBytes, int32_t width, int32_t height,
                                                KemAllocator* reserved, KemAllocator* allocator);
KemYuv420Image* KemYuv420ImageConstructFromNV21(KemYuv420Image* image, const uint8_t* y, const uint8_t* vu,
                                                int32_t pitchBytes, int32_t width, int32_t height,
                                                KemAllocator* reserved, KemAllocator* allocator);
KemYuv420Image* KemYuv420ImageConstructFromNV12Rotated(KemYuv420Image* image, const uint8_t* y,
                                                       const uint8_t* uv, int32_t pitchBytes, int32_t width,
                                                       int32_t height, int32_t rotation,
                                                       KemAllocator* reserved, KemAllocator* allocator);
KemYuv420Image* KemYuv420ImageConstructFromNV21Rotated(KemYuv420Image* image, const uint8_t* y,
                                                       const uint8_t* vu, int32_t pitchBytes, int32_t width,
                                                       int32_t height, int32_t rotation,
                                                       KemAllocator* reserved, KemAllocator* allocator);
// Mirrored left to right.
KemYuv420Image* KemYuv420ImageConstructFromNV12Mirrored(KemYuv420Image* image, const uint8_t* y,
                                                        const uint8_t* uv, int32_t pitchBytes, int32_t width,
                                                        int32_t height, KemAllocator* reserved,
                                                        KemAllocator* allocator);
KemYuv420Image* KemYuv420ImageConstructFromNV21Mirrored(KemYuv420Image* image, const uint8_t* y,
                                                        const uint8_t* vu, int32_t pitchBytes, int32_t width,
                                                        int32_t height, KemAllocator* reserved,
                                                        KemAllocator* allocator);

// ---- planar: each plane with its own pitch ------------------------------------------------
KemYuv420Image* KemYuv420ImageConstructFromI420Planes(KemYuv420Image* image, const uint8_t* y, int32_t yPitch,
                                                      const uint8_t* u, int32_t uPitch, const uint8_t* v,
                                                      int32_t vPitch, int32_t width, int32_t height,
                                                      KemAllocator* reserved, KemAllocator* allocator);
// Rotation of a bottom-up source is refused.
KemYuv420Image* KemYuv420ImageConstructFromI420PlanesRotated(KemYuv420Image* image, const uint8_t* y,
                                                             int32_t yPitch, const uint8_t* u, int32_t uPitch,
                                                             const uint8_t* v, int32_t vPitch, int32_t width,
                                                             int32_t height, int32_t rotation,
                                                             KemAllocator* reserved, KemAllocator* allocator);
KemYuv420Image* KemYuv420ImageConstructMirrored(KemYuv420Image* image, const uint8_t* y, int32_t yPitch,
                                                const uint8_t* u, int32_t uPitch, const uint8_t* v,
                                                int32_t vPitch, int32_t width, int32_t height,
                                                KemAllocator* reserved, KemAllocator* allocator);
// One contiguous "I420" buffer (Y, then U, then V).
KemYuv420Image* KemYuv420ImageConstructFromI420Buffer(KemYuv420Image* image, const uint8_t* buffer,
                                                      int32_t pitch, int32_t width, int32_t height,
                                                      KemAllocator* reserved, KemAllocator* allocator);
// Planar 4:2:2 (full-height chroma): chroma rows averaged in pairs, an odd last row copied.
KemYuv420Image* KemYuv420ImageConstructFromI422Buffer(KemYuv420Image* image, const uint8_t* buffer,
                                                      int32_t pitch, int32_t width, int32_t height,
                                                      KemAllocator* reserved, KemAllocator* allocator);
KemYuv420Image* KemYuv420ImageConstructFromI422Planes(KemYuv420Image* image, const uint8_t* y, int32_t yPitch,
                                                      const uint8_t* u, int32_t uPitch, const uint8_t* v,
                                                      int32_t vPitch, int32_t width, int32_t height,
                                                      KemAllocator* reserved, KemAllocator* allocator);

// ---- the conversion driver ----------------------------------------------------------------
// Converts source (format, pitch in pixels of the first plane, width, signed height) cropped
// to cropWidth × cropHeight at (cropX, cropY) (negative: centred; for a bottom-up source y
// counts from the picture's top), scaled by scalePercent (25, 50, 75 or 100; when not 100 the
// scaled picture is cut, centred, to finalWidth × finalHeight, swapped for 90 and 270) and
// rotated clockwise by rotation (0, 90, 180, 270). A "*420" source (source is a
// KemYuv420Image) without crop, scale or rotation shares its planes. "yuv2", "yuvu" and
// formats outside the table are refused.
KemYuv420Image* KemYuv420ImageConstructUsingMediaFormatEx(KemYuv420Image* image, const KemMediaFormat* format,
                                                          const void* source, int32_t pitchPixels,
                                                          int32_t width, int32_t height, int32_t cropWidth,
                                                          int32_t cropHeight, int32_t cropX, int32_t cropY,
                                                          int32_t scalePercent, int32_t finalWidth,
                                                          int32_t finalHeight, int32_t rotation,
                                                          KemAllocator* reserved, KemAllocator* allocator);
// The whole picture, scale 100, rotation 0.
KemYuv420Image* KemYuv420ImageConstructUsingMediaFormat(KemYuv420Image* image, const KemMediaFormat* format,
                                                        const void* source, int32_t pitchPixels,
                                                        int32_t width, int32_t height, KemAllocator* reserved,
                                                        KemAllocator* allocator);
// Cropped, scale 100, rotation 0.
KemYuv420Image* KemYuv420ImageConstructUsingMediaFormatCropped(
    KemYuv420Image* image, const KemMediaFormat* format, const void* source, int32_t pitchPixels,
    int32_t width, int32_t height, int32_t cropWidth, int32_t cropHeight, int32_t cropX, int32_t cropY,
    KemAllocator* reserved, KemAllocator* allocator);
// The frame's payload, format and size (pitch = |width|), whole picture, its rotation.
KemYuv420Image* KemYuv420ImageConstructFromVideoFrame(KemYuv420Image* image, const KemVideoFrame* frame,
                                                      KemAllocator* allocator);
// Fits the frame to targetWidth × targetHeight (0: the frame's; both even, positive and at
// most the frame's size) by the largest centred crop that a 25, 50 or 75 % scale brings to
// the target, else a plain centred crop; rotation adds to the frame's.
KemYuv420Image* KemYuv420ImageConstructFromVideoFrameFitted(KemYuv420Image* image, const KemVideoFrame* frame,
                                                            int32_t targetWidth, int32_t targetHeight,
                                                            int32_t rotation, KemAllocator* allocator);

// ---- back to packed pixels: destination or null (nothing written) when the pitch is short --
uint8_t* KemYuv420ImageToPacked(const KemYuv420Image* image, uint8_t* destination, uint32_t pitchBytes,
                                int32_t ditherLevel); // Y0 U Y1 V
uint8_t* KemYuv420ImageToPackedUyvy(const KemYuv420Image* image, uint8_t* destination, uint32_t pitchBytes,
                                    int32_t ditherLevel);
uint8_t* KemYuv420ImageToBgra(const KemYuv420Image* image, uint8_t* destination, uint32_t pitchBytes,
                              int32_t ditherLevel);
uint8_t* KemYuv420ImageToRgba(const KemYuv420Image* image, uint8_t* destination, uint32_t pitchBytes,
                              int32_t ditherLevel);
uint8_t* KemYuv420ImageToArgb(const KemYuv420Image* image, uint8_t* destination, uint32_t pitchBytes,
                              int32_t ditherLevel);
uint8_t* KemYuv420ImageToAbgr(const KemYuv420Image* image, uint8_t* destination, uint32_t pitchBytes,
                              int32_t ditherLevel);
uint8_t* KemYuv420ImageToBgraBt709(const KemYuv420Image* image, uint8_t* destination, uint32_t pitchBytes,
                                   int32_t ditherLevel);
uint8_t* KemYuv420ImageToRgbWithMatrix(const KemYuv420Image* image, uint8_t* destination, uint32_t pitchBytes,
                                       const KemVideoColorMatrix* matrix, int32_t ditherLevel);

// Turns the image upside down in place.
void KemYuv420ImageFlip(KemYuv420Image* image);

enum KemYuv420SharpenResult
{
    KemYuv420SharpenDone = 0,
    KemYuv420SharpenNothingToDo = 1, // level 0
    KemYuv420SharpenBadLevel = 2,    // outside 0 … 6
    KemYuv420SharpenTooSmall = 3,    // destination smaller than the source
    KemYuv420SharpenNoMemory = 4     // scratch or chroma copy could not be allocated
};
// Sharpens the source luma into the destination with strength level (1 weakest … 6), using
// the scratch plane when it is large enough, else a scratch buffer from the allocator; the
// destination's chroma becomes a private copy of the source's.
int32_t KemYuv420ImageSharpen(const KemYuv420Image* source, const KemImagePlane* scratch,
                              KemYuv420Image* destination, int32_t level, KemAllocator* allocator);

// Loads a 24-bit uncompressed BMP file (bottom-up or top-down) as an upright image. Null for
// anything else, for a header whose sizes do not fit the file, and on read errors.
KemYuv420Image* KemYuv420ImageConstructFromBmpFile(KemYuv420Image* image, const char* path,
                                                   KemAllocator* reserved, KemAllocator* allocator);
// The same over a file's bytes already in memory.
KemYuv420Image* KemYuv420ImageConstructFromBmpBytes(KemYuv420Image* image, const uint8_t* bytes, size_t size,
                                                    KemAllocator* reserved, KemAllocator* allocator);
