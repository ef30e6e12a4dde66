// KemVideoLabel: a label drawn over a video window - a rectangle in percent of the window's
// drawing area with a background colour and opacity, an optional RGBA picture shared by
// reference count, and text segments. KemLabelTextSegment keeps its text in UTF-8 and UTF-16
// and converts to the form asked for on first read; each segment holds its font by shared
// reference. Labels are copied into a window's list; a label and its segments are used by one
// thread at a time.
#pragma once

#include <cstdarg>
#include <cstdint>

#include "Os/KemAllocator.h"
#include "Os/KemDataBuffer.h"
#include "Os/KemSharedPtr.h"
#include "Os/KemString.h"
#include "Os/KemVector.h"
#include "Render/KemRect.h"

typedef uint16_t KemUint16;
KEM_VECTOR_DECLARE(KemUint16, KemUint16, KemPlainOps<KemUint16>);

struct KemLabelTextSegment
{
    KemString text;              // UTF-8
    KemVector_KemUint16 wideText; // UTF-16 with a terminating 0
    uint8_t textValid;           // text is current
    uint8_t wideValid;           // wideText is current
    KemSharedPtr font;           // a KemLabelFont
    uint8_t red;
    uint8_t green;
    uint8_t blue;
    uint8_t alpha; // 255
    uint32_t reserved;
    void* cachedFont; // the renderer's font holder of this segment; never copied
    KemAllocator* allocator;
};

// The text (UTF-8), the font (null: the default font) and the colour. Null when the text cannot
// be stored.
KemLabelTextSegment* KemLabelTextSegmentConstruct(KemLabelTextSegment* segment, const char* text,
                                                  const KemSharedPtr* font, uint8_t red, uint8_t green, uint8_t blue,
                                                  KemAllocator* allocator);
// Copies only the valid forms of the text; the font is shared, the renderer's cache is not copied.
KemLabelTextSegment* KemLabelTextSegmentConstructCopy(KemLabelTextSegment* segment,
                                                      const KemLabelTextSegment* source);
bool KemLabelTextSegmentAssign(KemLabelTextSegment* segment, const KemLabelTextSegment* source);
void KemLabelTextSegmentDestruct(KemLabelTextSegment* segment);
// printf-formatted UTF-8 text; the UTF-16 form becomes stale. False (segment unchanged) on failure.
bool KemLabelTextSegmentSetText(KemLabelTextSegment* segment, const char* format, ...) __attribute__((format(printf, 2, 3)));
// A zero-terminated UTF-16 text; the UTF-8 form becomes stale. False (unchanged) on failure.
bool KemLabelTextSegmentSetWideText(KemLabelTextSegment* segment, const uint16_t* text);
// The same from a vector of units (without terminator).
bool KemLabelTextSegmentSetWideTextVector(KemLabelTextSegment* segment, const KemVector_KemUint16* units);
// Replaces the font (null: the default font).
void KemLabelTextSegmentSetFont(KemLabelTextSegment* segment, const KemSharedPtr* font);
// The UTF-8 text and its length in bytes, converted first when only UTF-16 is current
// (empty when the conversion cannot be stored).
const char* KemLabelTextSegmentGetText(KemLabelTextSegment* segment);
uint32_t KemLabelTextSegmentGetTextLength(KemLabelTextSegment* segment);
// The zero-terminated UTF-16 text and its length in units, converted first when only UTF-8 is
// current; a malformed UTF-8 text gives an empty UTF-16 text.
const uint16_t* KemLabelTextSegmentGetWideText(KemLabelTextSegment* segment);
uint32_t KemLabelTextSegmentGetWideLength(KemLabelTextSegment* segment);

typedef KemElementOps<KemLabelTextSegment, KemLabelTextSegmentConstructCopy, KemLabelTextSegmentDestruct,
                      KemLabelTextSegmentAssign, nullptr, nullptr>
    KemLabelTextSegmentOps;
KEM_VECTOR_DECLARE(KemLabelTextSegment, KemLabelTextSegment, KemLabelTextSegmentOps);

struct KemVideoLabel
{
    int32_t x; // percent of the area
    int32_t y;
    uint32_t width;
    uint32_t height;
    uint8_t red; // background colour
    uint8_t green;
    uint8_t blue;
    KemDataBuffer pictureData; // RGBA pixels, shared by reference count
    const uint8_t* pixels;     // first pixel in pictureData, or null
    uint32_t reserved1;
    uint32_t reserved2;
    uint32_t pictureWidth; // 0: no picture
    uint32_t pictureHeight;
    uint32_t pictureParameter; // stored with the picture
    uint32_t pictureAlignment; // 0, 1 or 2
    uint32_t secondAlignment;  // stored only
    uint8_t alpha;             // background opacity, 0 transparent .. 255 opaque
    uint32_t textAlignment;    // 0 centred, 1 left, 2 right
    KemVector_KemLabelTextSegment segments;
    uint32_t reserved3;
    void* cachedImage; // the renderer's image of this label; copied with it
    KemAllocator* allocator;
};

// Colour 0, no picture, picture and second alignment 2, alpha 0, text left-aligned, no segments.
KemVideoLabel* KemVideoLabelConstruct(KemVideoLabel* label, int32_t x, int32_t y, uint32_t width, uint32_t height,
                                      KemAllocator* allocator);
// Member-wise; the picture is shared, the segments copied. Null / false when a segment cannot be.
KemVideoLabel* KemVideoLabelConstructCopy(KemVideoLabel* label, const KemVideoLabel* source);
bool KemVideoLabelAssign(KemVideoLabel* label, const KemVideoLabel* source);
void KemVideoLabelDestruct(KemVideoLabel* label);
// Copies width x height x 4 bytes of RGBA into a new buffer the label keeps (a zero size keeps
// no picture). False, label unchanged, when the size overflows or the buffer cannot be had.
bool KemVideoLabelSetPicture(KemVideoLabel* label, const uint8_t* rgba, uint32_t width, uint32_t height,
                             uint32_t parameter);
// The label's rectangle in pixels over an area of areaWidth x areaHeight: the percentages
// truncated, width and height made even.
void KemVideoLabelGetPixelRect(const KemVideoLabel* label, int32_t areaWidth, int32_t areaHeight, KemRect* rect);

typedef KemElementOps<KemVideoLabel, KemVideoLabelConstructCopy, KemVideoLabelDestruct, KemVideoLabelAssign,
                      nullptr, nullptr>
    KemVideoLabelOps;
KEM_VECTOR_DECLARE(KemVideoLabel, KemVideoLabel, KemVideoLabelOps);
