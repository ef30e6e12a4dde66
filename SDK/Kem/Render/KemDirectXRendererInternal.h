// What the renderer's files share: the labels' images and fonts on a device.
#pragma once

#include <cstdint>

#include "Render/KemDirectXRenderer.h"

int KemDirectXRendererGetLogCategory();

// Zeroed blocks that remember their size (the allocator wants it back); null when the size
// does not fit 32 bits or the allocation fails.
void* KemDirectXAllocate(KemAllocator* allocator, uint64_t bytes);
void KemDirectXFree(KemAllocator* allocator, void* block);

// A label drawn on one device: its rectangle in back-buffer pixels, its background, its
// picture scaled to the picture's place and its text composed once, so a frame only blends.
struct KemDirectXLabelImage
{
    int32_t x, y, width, height;
    int32_t textX, textY, textWidth, textHeight;
    KemRect builtRect; // the back-buffer rectangle it was built for
    uint32_t builtAdapter;
    uint64_t builtSignature; // the label's content it was built from
    uint8_t background[4];   // red, green, blue, alpha
    uint8_t* picture;        // BGRA with alpha, pictureWidth x pictureHeight
    int32_t pictureX, pictureY, pictureWidth, pictureHeight;
    uint8_t* text; // width x height of (blue, green, red, coverage), clipped to the rectangle
    uint8_t dirty;
    KemAllocator* allocator;
    KemDirectXLabelImage* next;
};

// A text segment's face at the height the label's text was fitted to.
struct KemDirectXLabelFont
{
    void* library; // FT_Library
    void* face;    // FT_Face
    int32_t height;
    KemAllocator* allocator;
    KemDirectXLabelFont* next;
};

// Draws the window's labels over the back buffer (pixels, rows of pitch bytes, W x H), under
// the window's label lock, rebuilding images that are new, changed or built for another size
// or monitor, and freeing those no label uses any more.
void KemDirectXLabelsDraw(KemDirectXRendererDevice* device, KemDirectXWindowView* window, uint8_t* pixels,
                          uint32_t pitch, int32_t width, int32_t height);
// Frees the device's label images and fonts.
void KemDirectXLabelsRelease(KemDirectXRendererDevice* device);
// Forgets the window labels' links to the images and fonts of the device in use.
void KemDirectXLabelsClearCaches(KemDirectXWindowView* window);
// Scales src as if whole to destWidth x destHeight and keeps the outputs of columns x0 ..
// x0 + width - 1 and rows y0 .. y0 + height - 1 (chroma: their pairs) in dst, whose planes
// must hold them. False when a filter cannot be built or a size is empty.
bool KemDirectXScaleYuv420(KemDirectXScaler* scaler, KemAllocator* allocator, const KemYuv420Image* src,
                           int32_t destWidth, int32_t destHeight, int32_t x0, int32_t y0, int32_t width,
                           int32_t height, KemYuv420Image* dst);
void KemDirectXScalerRelease(KemDirectXScaler* scaler, KemAllocator* allocator);
// The window's name for log lines and labels: a copy taken under its label lock, good on this
// thread until the next call.
const char* KemDirectXWindowName(const KemDirectXWindowView* window);
