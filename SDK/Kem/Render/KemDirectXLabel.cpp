// kem: own-translation-unit (its file-local names meet those of another file of the module)
// The labels over a video window: images built once per label and device, blended per frame.
#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Os/KemLog.h"
#include "Os/KemMemory.h"
#include "Os/KemString.h"
#include "Render/KemDirectXRendererInternal.h"
#include "Render/KemLabelFont.h"

namespace
{
// The limit is applied to both sides before anything is allocated, so a four-byte-per-pixel layer
// takes at most 16384 * 16384 * 4 bytes, which is 1 GiB.
const int32_t kMaxLabelSide = 16384; // larger rectangles are cut to this (a back buffer is smaller)

// Callers need the block zero-filled. A new image or font holder goes into a list without its next
// pointer being set, its old resources are released before the first build, and a text layer
// counts as empty where its alpha is 0.
void* Allocate(KemAllocator* allocator, uint64_t bytes) { return KemDirectXAllocate(allocator, bytes); }

// Drops the built layers but keeps the image record, its allocator and its place in the list.
// Setting dirty makes the next draw rebuild the image instead of blending layers that are gone.
void FreeImageResources(KemDirectXLabelImage* image)
{
    KemDirectXFree(image->allocator, image->picture);
    KemDirectXFree(image->allocator, image->text);
    image->picture = nullptr;
    image->text = nullptr;
    image->dirty = 1;
}

void FreeFontFace(KemDirectXLabelFont* font)
{
    // The face goes before the library, because FT_Done_FreeType also destroys the faces that
    // belong to it and a later FT_Done_Face would then touch freed memory.
    if (font->face)
        FT_Done_Face((FT_Face)font->face);
    if (font->library)
        FT_Done_FreeType((FT_Library)font->library);
    font->face = nullptr;
    font->library = nullptr;
    font->height = 0;
}

// Frees whole nodes, calling release first for what each one holds. The caller's head pointer is
// left as it was, so it must be reset or go out of use afterwards.
template <typename T> void FreeList(T* head, void (*release)(T*))
{
    while (head)
    {
        // The link is read before the node is freed; release must leave the node's allocator
        // usable because the next call still needs it.
        T* next = head->next;
        release(head);
        KemDirectXFree(head->allocator, head);
        head = next;
    }
}

// Takes item out of *list when it is there (compared by address only: a label may still point
// at an image that is gone).
template <typename T> bool Unlink(T** list, T* item)
{
    // Walking the links themselves rather than the nodes lets the head be removed like any other
    // entry. Until a match proves that item is alive, nothing is read through it.
    for (T** p = list; *p; p = &(*p)->next)
        if (*p == item)
        {
            *p = item->next;
            // Append relies on this reset: with the old link left in place, the item would pull
            // the rest of its former list along, and those nodes would then be in two lists and be
            // freed twice.
            item->next = nullptr;
            return true;
        }
    return false;
}

// Adds at the tail, so the list keeps the order in which labels are drawn. The item's next pointer
// must already be null.
template <typename T> void Append(T** list, T* item)
{
    T** p = list;
    while (*p)
        p = &(*p)->next;
    *p = item;
}

// One round of FNV-1a hashing per byte. The running value is passed in and returned, so calls can
// be chained over several fields; a size of 0 leaves it unchanged.
uint64_t Mix(uint64_t h, const void* data, size_t size)
{
    const uint8_t* b = (const uint8_t*)data;
    for (size_t i = 0; i < size; i++)
        h = (h ^ b[i]) * 1099511628211ull;
    return h;
}

// Condenses everything about a label that affects its built image into one number, which the draw
// compares with the number stored at the last build. The picture and the fonts enter by address,
// while the text enters by content.
uint64_t Signature(KemVideoLabel* label)
{
    uint64_t h = 14695981039346656037ull;
    int32_t fields[] = {label->x,
                        label->y,
                        (int32_t)label->width,
                        (int32_t)label->height,
                        label->red | label->green << 8 | label->blue << 16 | label->alpha << 24,
                        (int32_t)label->pictureWidth,
                        (int32_t)label->pictureHeight,
                        (int32_t)label->pictureAlignment,
                        (int32_t)label->textAlignment};
    h = Mix(h, fields, sizeof fields);
    h = Mix(h, &label->pixels, sizeof label->pixels);
    for (uint32_t i = 0; i < (uint32_t)(label->segments.end - label->segments.begin); i++)
    {
        KemLabelTextSegment* s = &label->segments.begin[i];
        const uint16_t* text = KemLabelTextSegmentGetWideText(s);
        h = Mix(h, text, KemLabelTextSegmentGetWideLength(s) * sizeof(uint16_t));
        uint8_t colour[3] = {s->red, s->green, s->blue};
        h = Mix(h, colour, sizeof colour);
        h = Mix(h, &s->font.object, sizeof s->font.object);
        // Marks where a segment ends, so the same text divided differently among segments feeds
        // different bytes into the hash.
        h = Mix(h, "|", 1);
    }
    return h;
}

// The code points of a UTF-16 text; an unpaired surrogate stands for itself (no glyph).
template <typename F> void ForEachCodePoint(const uint16_t* text, uint32_t length, F f)
{
    for (uint32_t i = 0; i < length; i++)
    {
        uint32_t c = text[i];
        // The next unit is looked at only when there is one, and ++i consumes it as part of the
        // pair. For example, 0xD83D 0xDE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < length && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000)
            c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
        f(c);
    }
}

// The segment's font, or the default one; out is left empty when neither exists.
void SegmentFont(KemLabelTextSegment* segment, KemSharedPtr* out, KemAllocator* allocator)
{
    // A segment without a font of its own still gets a reference here, so the caller releases out
    // in the same way in both cases.
    if (segment->font.object)
        KemSharedPtrAssign(out, &segment->font);
    else
        KemLabelFontGetShared(out, nullptr, 0, allocator);
}

// Replaces whatever the holder had open with the font's file at the given cell height. Each holder
// has its own FreeType library, so closing one never affects another. After a failure the holder
// is empty.
bool OpenFace(KemDirectXLabelFont* holder, const KemLabelFont* font, int32_t height)
{
    FreeFontFace(holder);
    KemString file;
    int index = 0;
    if (!KemLabelFontGetFile(font, &file, &index, holder->allocator))
        return false;
    FT_Library library = nullptr;
    FT_Face face = nullptr;
    // FreeType calls return 0 on success, hence the negations. The chain stops at the first
    // failure, so a face is never requested from a library that did not start.
    bool ok = !FT_Init_FreeType(&library) && !FT_New_Face(library, KemStringGetCStr(&file), index, &face);
    KemStringDestruct(&file);
    if (ok)
    {
        // The height is the cell's, ascent and descent together, as the layout measured it.
        FT_Size_RequestRec request{};
        request.type = FT_SIZE_REQUEST_TYPE_CELL;
        // FreeType takes sizes in 1/64 pixel, so a height of 20 is requested as 1280.
        request.height = (FT_Long)height * 64;
        ok = !FT_Request_Size(face, &request);
    }
    // The handles are stored even after a failure, so that FreeFontFace can release whichever of
    // them was opened.
    holder->library = library;
    holder->face = face;
    holder->height = height;
    if (!ok)
        FreeFontFace(holder);
    return ok;
}

// Bilinear scale of RGBA rows into BGRA of the quad's size (the texture's linear filter).
void ScalePicture(const uint8_t* rgba, int32_t sw, int32_t sh, uint8_t* bgra, int32_t dw, int32_t dh)
{
    for (int32_t y = 0; y < dh; y++)
    {
        // Pixel centres are matched, not corners. Scaling 2 rows to 4 gives fy = 0 (clamped from
        // -0.25), 0.25, 0.75 and 1.25, so the result is row 0, a 75/25 mix, a 25/75 mix and row 1.
        // Clamping y1 makes the last row blend with itself instead of reading past the picture.
        double fy = std::max(0.0, (y + 0.5) * sh / dh - 0.5);
        int32_t y0 = std::min((int32_t)fy, sh - 1), y1 = std::min(y0 + 1, sh - 1);
        double wy = fy - y0;
        for (int32_t x = 0; x < dw; x++)
        {
            double fx = std::max(0.0, (x + 0.5) * sw / dw - 0.5);
            int32_t x0 = std::min((int32_t)fx, sw - 1), x1 = std::min(x0 + 1, sw - 1);
            double wx = fx - x0;
            const uint8_t* p00 = rgba + ((size_t)y0 * sw + x0) * 4;
            const uint8_t* p01 = rgba + ((size_t)y0 * sw + x1) * 4;
            const uint8_t* p10 = rgba + ((size_t)y1 * sw + x0) * 4;
            const uint8_t* p11 = rgba + ((size_t)y1 * sw + x1) * 4;
            uint8_t* out = bgra + ((size_t)y * dw + x) * 4;
            static const int order[4] = {2, 1, 0, 3}; // RGBA in, BGRA out
            for (int c = 0; c < 4; c++)
            {
                int k = order[c];
                double v = (p00[k] * (1 - wx) + p01[k] * wx) * (1 - wy) + (p10[k] * (1 - wx) + p11[k] * wx) * wy;
                // The four weights add up to 1, so the value stays within 0 to 255 and the rounded
                // result fits a byte.
                out[c] = (uint8_t)std::lround(v);
            }
        }
    }
}

bool BuildPicture(KemDirectXLabelImage* image, const KemVideoLabel* label)
{
    // A label without a picture, or with an empty rectangle, is a success with nothing to draw;
    // returning false would make the whole label fail.
    if (!label->pictureWidth || !label->pictureHeight || !label->pixels || image->width <= 0 || image->height <= 0)
        return true;
    int64_t pw = label->pictureWidth, ph = label->pictureHeight, rw = image->width, rh = image->height;
    int32_t w, h, x, y;
    // Compares the two aspect ratios by cross-multiplying in 64 bits, which avoids both division
    // and overflow. A 100x200 picture in a 400x200 rectangle gives 20000 < 80000, so it fills the
    // height, becomes 100 wide and moves right by 0, 150 or 300 for alignment 0, 1 or 2.
    if (pw * rh < ph * rw)
    {
        h = (int32_t)rh;
        w = (int32_t)(pw * rh / ph);
        x = image->x + (label->pictureAlignment == 0 ? 0 : label->pictureAlignment == 1 ? (int32_t)(rw - w) / 2
                                                                                          : (int32_t)(rw - w));
        y = image->y;
    }
    else
    {
        w = (int32_t)rw;
        // A 400x100 picture in a 200x200 rectangle becomes 200x50. Here alignment 0 places it at
        // the bottom (150 down), 1 in the middle (75 down) and other values at the top.
        h = (int32_t)(ph * rw / pw);
        x = image->x;
        y = image->y + (label->pictureAlignment == 0 ? (int32_t)(rh - h)
                                                      : label->pictureAlignment == 1 ? (int32_t)(rh - h) / 2 : 0);
    }
    // Integer division can reduce a very thin picture to nothing: 1x1000 in a rectangle 100 high
    // has a width of 0. That is not treated as an error.
    if (w <= 0 || h <= 0)
        return true;
    image->picture = (uint8_t*)Allocate(image->allocator, (size_t)w * h * 4);
    if (!image->picture)
        return false;
    ScalePicture(label->pixels, (int32_t)pw, (int32_t)ph, image->picture, w, h);
    image->pictureX = x;
    image->pictureY = y;
    image->pictureWidth = w;
    image->pictureHeight = h;
    return true;
}

// Measures the segments at the label's pixel height, lowering it until the text is narrower
// than the rectangle (never below 1), opens each segment's face at that height and composes
// the text into the image's coverage layer.
bool BuildText(KemDirectXLabelImage* image, KemVideoLabel* label, KemDirectXLabelFont** fonts, const char* name)
{
    uint32_t count = (uint32_t)(label->segments.end - label->segments.begin);
    if (count == 0 || image->height <= 0 || image->width <= 0)
        return true;
    KemSharedPtr shared[8];
    // Only the first eight segments are measured and drawn, matching the eight font holders that
    // the draw passes in.
    uint32_t used = std::min<uint32_t>(count, 8);
    // The release loop at the end runs over all eight entries, including those no font was put
    // into, so they must start out empty.
    memset(shared, 0, sizeof shared);
    bool ok = true;
    for (uint32_t i = 0; i < used && ok; i++)
    {
        SegmentFont(&label->segments.begin[i], &shared[i], image->allocator);
        if (!shared[i].object)
        {
            KEM_LOG_WARNING(KemDirectXRendererGetLogCategory(), "Could not create font for label (%s)", name);
            ok = false;
        }
    }
    int32_t height = image->height;
    double width = 0;
    // Advances are fractions of the height, so the width is recomputed for each height. With
    // advances totalling 10 and a rectangle 96 wide and 20 high, heights 20 down to 10 give 200 to
    // 100, and 9 gives 90, which fits. The test for 1 stops the loop before the height could
    // become 0.
    for (; ok && height > 0; height--)
    {
        width = 0;
        for (uint32_t i = 0; i < used; i++)
        {
            KemLabelTextSegment* s = &label->segments.begin[i];
            const KemLabelFont* font = (const KemLabelFont*)shared[i].object;
            ForEachCodePoint(KemLabelTextSegmentGetWideText(s), KemLabelTextSegmentGetWideLength(s),
                             [&](uint32_t c) { width += KemLabelFontGetGlyph(font, c)->advance * height; });
        }
        if (width < image->width || height == 1)
            break;
    }
    int32_t textWidth = (int32_t)std::lround(width);
    for (uint32_t i = 0; i < used && ok; i++)
    {
        KemDirectXLabelFont* holder = fonts[i];
        // The holder is null when the draw could not allocate one for this segment.
        if (!holder)
        {
            KEM_LOG_WARNING(KemDirectXRendererGetLogCategory(), "Unable to find directX text data on (%s)", name);
            ok = false;
        }
        else if (!OpenFace(holder, (const KemLabelFont*)shared[i].object, height))
        {
            KEM_LOG_WARNING(KemDirectXRendererGetLogCategory(), "Could not create font for label (%s)", name);
            ok = false;
        }
    }
    image->textWidth = textWidth;
    image->textHeight = height;
    // Text alignment is numbered differently from picture alignment: 0 is centred, 1 is left and
    // anything else is right. Text that is too wide even at height 1 may start left of the
    // rectangle; the pixel loop clips it.
    image->textX = label->textAlignment == 0   ? image->x + (image->width - textWidth) / 2
                   : label->textAlignment == 1 ? image->x
                                               : image->x + image->width - textWidth;
    image->textY = image->y + (image->height - height) / 2;
    if (ok)
    {
        // The layer covers the whole label rectangle, not just the text, which is why it is later
        // blended at the image's own position.
        image->text = (uint8_t*)Allocate(image->allocator, (size_t)image->width * image->height * 4);
        ok = image->text != nullptr;
    }
    // Segments follow one another from the text origin, on one baseline.
    FT_Pos pen = (FT_Pos)(image->textX - image->x) * 64;
    for (uint32_t i = 0; i < used && ok; i++)
    {
        KemLabelTextSegment* s = &label->segments.begin[i];
        FT_Face face = (FT_Face)fonts[i]->face;
        // Adding 32 before the shift rounds 1/64 pixels to the nearest whole pixel: an ascender of
        // 1000 (15.6 pixels) becomes 16.
        int32_t baseline = image->textY - image->y + (int32_t)((face->size->metrics.ascender + 32) >> 6);
        ForEachCodePoint(KemLabelTextSegmentGetWideText(s), KemLabelTextSegmentGetWideLength(s), [&](uint32_t c) {
            // The return leaves only this code point: a glyph that cannot be loaded draws nothing
            // and does not move the pen. Hinting is off so that advances stay proportional to the
            // height, as the measuring loop assumes.
            if (FT_Load_Char(face, c, FT_LOAD_RENDER | FT_LOAD_NO_HINTING))
                return;
            FT_GlyphSlot g = face->glyph;
            const FT_Bitmap& b = g->bitmap;
            // The pen keeps its 1/64 fraction across glyphs and segments and is rounded only for
            // placing a bitmap, so rounding errors do not add up along the line.
            int32_t left = (int32_t)((pen + 32) >> 6) + g->bitmap_left;
            int32_t top = baseline - g->bitmap_top;
            // Only 8-bit grey bitmaps are copied, since each byte is used as a coverage value.
            // Glyphs in another format still advance the pen.
            for (uint32_t r = 0; r < b.rows && b.pixel_mode == FT_PIXEL_MODE_GRAY; r++)
            {
                int32_t ty = top + (int32_t)r;
                if (ty < 0 || ty >= image->height)
                    continue;
                for (uint32_t col = 0; col < b.width; col++)
                {
                    int32_t tx = left + (int32_t)col;
                    uint8_t coverage = b.buffer[(int64_t)r * b.pitch + col];
                    if (tx < 0 || tx >= image->width || !coverage)
                        continue;
                    uint8_t* t = image->text + ((size_t)ty * image->width + tx) * 4;
                    // Colour is stored in the back buffer's blue, green, red order with coverage
                    // as alpha, so BlendLayer handles text and pictures alike.
                    t[0] = s->blue;
                    t[1] = s->green;
                    t[2] = s->red;
                    // Where neighbouring glyphs overlap, the stronger coverage is kept, so the
                    // faint edge of one does not thin out the other.
                    t[3] = std::max(t[3], coverage);
                }
            }
            pen += g->advance.x;
        });
    }
    for (KemSharedPtr& p : shared)
        KemSharedPtrDestruct(&p);
    return ok;
}

// Rebuilds all layers for a back buffer of w x h. On failure nothing half-built remains and dirty
// stays set, so the next draw tries again.
bool BuildImage(KemDirectXLabelImage* image, KemVideoLabel* label, KemDirectXLabelFont** fonts, int32_t w, int32_t h,
                const char* name)
{
    FreeImageResources(image);
    // Label positions and sizes are percentages of the back buffer, so x = 10 on a width of 1920
    // is pixel 192.
    image->x = (int32_t)std::trunc(label->x / 100.0 * w);
    image->y = (int32_t)std::trunc(label->y / 100.0 * h);
    // Clearing the lowest bit makes the side even: 35 percent of 1290 is 451.5, which is cut to
    // 451 and then to 450.
    image->width = std::min((int32_t)std::trunc(label->width / 100.0 * w), kMaxLabelSide) & ~1;
    image->height = std::min((int32_t)std::trunc(label->height / 100.0 * h), kMaxLabelSide) & ~1;
    image->background[0] = label->red;
    image->background[1] = label->green;
    image->background[2] = label->blue;
    image->background[3] = label->alpha;
    if (!BuildPicture(image, label) || !BuildText(image, label, fonts, name))
    {
        FreeImageResources(image);
        return false;
    }
    image->dirty = 0;
    return true;
}

inline uint8_t Blend(uint32_t src, uint32_t dst, uint32_t alpha)
{
    // Adding 127 rounds to nearest: 200 over 100 at alpha 128 gives 38427 / 255 = 150. Alpha 255
    // returns src exactly and alpha 0 returns dst.
    return (uint8_t)((src * alpha + dst * (255 - alpha) + 127) / 255);
}

// Blends rows of BGRA-with-alpha (w x h at x, y) into the back buffer, clipped to it.
void BlendLayer(const uint8_t* layer, int32_t x, int32_t y, int32_t w, int32_t h, uint8_t* pixels, uint32_t pitch,
                int32_t width, int32_t height)
{
    // The clipped edges also shift the start within the layer: at x = -10 each row begins 10
    // pixels into the source. A layer wholly outside gives an empty range, so neither loop does
    // any work.
    int32_t x0 = std::max(x, 0), y0 = std::max(y, 0);
    int32_t x1 = std::min(x + w, width), y1 = std::min(y + h, height);
    for (int32_t row = y0; row < y1; row++)
    {
        const uint8_t* s = layer + ((size_t)(row - y) * w + (x0 - x)) * 4;
        uint8_t* d = pixels + (size_t)row * pitch + (size_t)x0 * 4;
        for (int32_t col = x0; col < x1; col++, s += 4, d += 4)
        {
            uint32_t a = s[3];
            if (a == 0)
                continue;
            d[0] = Blend(s[0], d[0], a);
            d[1] = Blend(s[1], d[1], a);
            d[2] = Blend(s[2], d[2], a);
        }
    }
}

// Layers go bottom to top: background, picture, then text. The background needs no stored pixels,
// because it is one colour over the rectangle.
void DrawImage(const KemDirectXLabelImage* image, uint8_t* pixels, uint32_t pitch, int32_t width, int32_t height)
{
    const uint8_t* bg = image->background;
    if (bg[3])
    {
        int32_t x0 = std::max(image->x, 0), y0 = std::max(image->y, 0);
        int32_t x1 = std::min(image->x + image->width, width), y1 = std::min(image->y + image->height, height);
        for (int32_t row = y0; row < y1; row++)
        {
            uint8_t* d = pixels + (size_t)row * pitch + (size_t)x0 * 4;
            for (int32_t col = x0; col < x1; col++, d += 4)
            {
                // The background is kept as red, green, blue, alpha while the target starts with
                // blue, hence the crossed indexes.
                d[0] = Blend(bg[2], d[0], bg[3]);
                d[1] = Blend(bg[1], d[1], bg[3]);
                d[2] = Blend(bg[0], d[2], bg[3]);
            }
        }
    }
    if (image->picture)
        BlendLayer(image->picture, image->pictureX, image->pictureY, image->pictureWidth, image->pictureHeight, pixels,
                   pitch, width, height);
    if (image->text)
        BlendLayer(image->text, image->x, image->y, image->width, image->height, pixels, pitch, width, height);
}
} // namespace

// Takes the label lock itself, so callers fetch the name before locking. The result belongs to the
// calling thread and is overwritten by its next call; it is an empty string when there is no
// window or name.
const char* KemDirectXWindowName(const KemDirectXWindowView* window)
{
    // A copy taken under the label lock: the owner may rename the window meanwhile.
    thread_local char copy[128];
    copy[0] = 0;
    if (!window || !window->name)
        return copy;
    if (window->labelLock)
        KemMutexLock(window->labelLock);
    KemCStrLCopy(copy, KemStringGetCStr(window->name), sizeof copy);
    if (window->labelLock)
        KemMutexUnlock(window->labelLock);
    return copy;
}

// Frees everything the device has built for labels. Labels may keep their cached pointers, because
// the next draw looks those up in the device's lists before using them.
void KemDirectXLabelsRelease(KemDirectXRendererDevice* device)
{
    FreeList(device->labelImages, FreeImageResources);
    FreeList(device->labelFonts, FreeFontFace);
    device->labelImages = nullptr;
    device->labelFonts = nullptr;
}

void KemDirectXLabelsClearCaches(KemDirectXWindowView* window)
{
    // Forgets the cached pointers without freeing anything, since the device's lists own the
    // objects. The next draw then makes new images and font holders, and those still in the
    // device's lists are freed as stale.
    if (!window || !window->labels)
        return;
    if (window->labelLock)
        KemMutexLock(window->labelLock);
    for (uint32_t i = 0; i < (uint32_t)(window->labels->end - window->labels->begin); i++)
    {
        KemVideoLabel* label = &window->labels->begin[i];
        label->cachedImage = nullptr;
        for (uint32_t k = 0; k < (uint32_t)(label->segments.end - label->segments.begin); k++)
            label->segments.begin[k].cachedFont = nullptr;
    }
    if (window->labelLock)
        KemMutexUnlock(window->labelLock);
}

// Works as a sweep: the device's lists are set aside, each label moves its image and font holders
// back, and what nobody claimed is freed at the end. An image is rebuilt only when something it
// depends on has changed; otherwise its finished layers are just blended.
void KemDirectXLabelsDraw(KemDirectXRendererDevice* device, KemDirectXWindowView* window, uint8_t* pixels,
                          uint32_t pitch, int32_t width, int32_t height)
{
    const char* name = KemDirectXWindowName(window);
    // Held until the end, because labels, segments and their text are read in place during
    // building.
    if (window->labelLock)
        KemMutexLock(window->labelLock);
    KemDirectXLabelImage* oldImages = device->labelImages;
    KemDirectXLabelFont* oldFonts = device->labelFonts;
    device->labelImages = nullptr;
    device->labelFonts = nullptr;
    uint32_t count = window->labels ? (uint32_t)(window->labels->end - window->labels->begin) : 0;
    KemRect target{0, 0, width, height};
    for (uint32_t i = 0; i < count; i++)
    {
        KemVideoLabel* label = &window->labels->begin[i];
        KemDirectXLabelImage* image = (KemDirectXLabelImage*)label->cachedImage;
        // The cached pointer counts only if it is still in the set-aside list, so one that was
        // already freed is not followed. If two labels carry the same pointer, the first claims it
        // and the second gets an image of its own.
        if (!image || !Unlink(&oldImages, image))
        {
            image = (KemDirectXLabelImage*)Allocate(device->allocator, sizeof *image);
            if (!image)
                continue;
            image->allocator = device->allocator;
            image->dirty = 1;
            label->cachedImage = image;
        }
        // Listed before it is built, so the device owns the image even when the build fails.
        Append(&device->labelImages, image);
        KemDirectXLabelFont* fonts[8] = {};
        for (uint32_t k = 0; k < (uint32_t)(label->segments.end - label->segments.begin); k++)
        {
            KemLabelTextSegment* segment = &label->segments.begin[k];
            KemDirectXLabelFont* font = (KemDirectXLabelFont*)segment->cachedFont;
            if (!font || !Unlink(&oldFonts, font))
            {
                font = (KemDirectXLabelFont*)Allocate(device->allocator, sizeof *font);
                if (!font)
                    continue;
                font->allocator = device->allocator;
                segment->cachedFont = font;
                // A new holder means new text to measure.
                image->dirty = 1;
            }
            Append(&device->labelFonts, font);
            if (k < 8)
                fonts[k] = font;
        }
        uint64_t signature = Signature(label);
        // The same label needs a new image when the back buffer size or the adapter changes, even
        // though its signature stays the same.
        if (image->dirty || memcmp(&image->builtRect, &target, sizeof target) != 0 ||
            image->builtAdapter != device->adapter || image->builtSignature != signature)
        {
            if (!BuildImage(image, label, fonts, width, height, name))
                continue;
            // Recorded only after a successful build, so these values always describe the layers
            // the image holds.
            image->builtRect = target;
            image->builtAdapter = device->adapter;
            image->builtSignature = signature;
        }
        DrawImage(image, pixels, pitch, width, height);
    }
    // What remains belongs to labels or segments that have gone or whose cached pointers were
    // cleared.
    if (oldImages)
    {
        KEM_LOG_DEBUG(KemDirectXRendererGetLogCategory(), "Stale label Images detected for (%s)", name);
        FreeList(oldImages, FreeImageResources);
    }
    if (oldFonts)
    {
        KEM_LOG_DEBUG(KemDirectXRendererGetLogCategory(), "Stale label text detected for (%s)", name);
        FreeList(oldFonts, FreeFontFace);
    }
    if (window->labelLock)
        KemMutexUnlock(window->labelLock);
}
