/*
 * Runs small X11 windows, each on a thread and display connection of its own, and draws their
 * contents in software. The owner supplies a table of functions; the window thread calls them to
 * set up, paint, tick once a second, take clicks and end. Painting fills a pixel canvas through
 * the drawing helpers, and Present copies it to the window whole. Show and Close may come from
 * other threads: one lock puts them in sequence, a second guards the state shared with the window
 * thread, and a pipe interrupts that thread's wait.
 */
#include "Render/KemDiagnosticWindow.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include <poll.h>
#include <unistd.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cstring>

#include "Os/KemLog.h"
#include "Os/KemString.h"
#include "Os/KemTime.h"
#include "Render/KemLabelFont.h"
#include "Render/KemUi.h"

namespace
{
// The file of the face fontconfig prefers for sans-serif text; empty when none.
std::string SansFile(int* index)
{
    std::string file;
    FcConfig* config = FcInitLoadConfigAndFonts();
    FcPattern* pattern = config ? FcNameParse(reinterpret_cast<const FcChar8*>("sans")) : nullptr;
    if (pattern)
    {
        // Fontconfig expects both substitutions before a match: the first applies the configured
        // rules, the second fills in what is still unset.
        FcConfigSubstitute(config, pattern, FcMatchPattern);
        FcDefaultSubstitute(pattern);
        FcResult result;
        FcPattern* match = FcFontMatch(config, pattern, &result);
        FcChar8* path = nullptr;
        if (match && FcPatternGetString(match, FC_FILE, 0, &path) == FcResultMatch && path)
        {
            // The path belongs to the match, so it is copied before the match is destroyed.
            file = reinterpret_cast<const char*>(path);
            if (FcPatternGetInteger(match, FC_INDEX, 0, index) != FcResultMatch)
                *index = 0;
        }
        if (match)
            FcPatternDestroy(match);
        FcPatternDestroy(pattern);
    }
    if (config)
        FcConfigDestroy(config);
    return file;
}

// Mixes the three low bytes one by one; alpha 0 gives under, 255 gives over, and the top byte
// comes out as 0. Adding 127 rounds to nearest: 100 under 200 at alpha 64 is (19100 + 12800 + 127)
// / 255 = 125.
uint32_t Blend(uint32_t under, uint32_t over, unsigned alpha)
{
    uint32_t out = 0;
    for (int shift = 0; shift < 24; shift += 8)
    {
        unsigned a = (under >> shift) & 0xFF, b = (over >> shift) & 0xFF;
        out |= ((a * (255 - alpha) + b * alpha + 127) / 255) << shift;
    }
    return out;
}

// Pen advance of one code point in pixels (26.6 fixed point).
long Advance(KemDiagFont* font, uint32_t codePoint)
{
    // The shared label font decides the width when it has the glyph, and the FreeType face only
    // otherwise. Its advance is a fraction of the font size: 0.5 at 11 pixels gives 352, which is
    // 5.5 pixels in 64ths.
    if (font->labelFont.object)
    {
        const KemLabelGlyph* g = KemLabelFontGetGlyph((const KemLabelFont*)font->labelFont.object, codePoint);
        if (g)
            return (long)(g->advance * font->pixelSize * 64.0f + 0.5f);
    }
    // FT_Load_Char returns 0 on success. It replaces the glyph held in the face, so a caller that
    // needs a rendered glyph must load it after asking for the advance.
    if (font->face && !FT_Load_Char(font->face, codePoint, FT_LOAD_DEFAULT))
        return font->face->glyph->advance.x;
    return 0;
}

// Next code point of a UTF-8 text of 1- to 3-byte sequences; a malformed byte counts as
// U+FFFD and is skipped alone.
uint32_t NextCodePoint(const char** cursor)
{
    const unsigned char* p = reinterpret_cast<const unsigned char*>(*cursor);
    // A lead byte of a 4-byte sequence gets length 0, as a stray continuation byte does, so such a
    // character comes out as four U+FFFD. The cursor must not stand at the end of the text, or it
    // would step past the terminator.
    int length = p[0] < 0x80 ? 1 : (p[0] & 0xE0) == 0xC0 ? 2 : (p[0] & 0xF0) == 0xE0 ? 3 : 0;
    uint32_t cp = length == 1 ? p[0] : length == 2 ? (p[0] & 0x1Fu) : (p[0] & 0x0Fu);
    for (int i = 1; i < length; i++)
    {
        // The terminating zero fails this test as well, so a sequence cut short at the end of the
        // text is not read beyond it. The bytes E2 82 AC pass and build 0x2, 0x82 and then 0x20AC.
        if ((p[i] & 0xC0) != 0x80)
        {
            length = 0;
            break;
        }
        cp = cp << 6 | (p[i] & 0x3Fu);
    }
    if (!length)
    {
        *cursor += 1;
        return 0xFFFD;
    }
    *cursor += length;
    return cp;
}
} // namespace

// False means that no text can be drawn, yet widths may still come from the label font. The font
// needs its destruct either way, as the label font is fetched before anything can fail.
bool KemDiagFontConstruct(KemDiagFont* font, int pixelSize)
{
    *font = KemDiagFont();
    font->pixelSize = pixelSize;
    KemLabelFontGetShared(&font->labelFont, nullptr, 0, KemAllocatorGetDefault());
    int index = 0;
    std::string file = SansFile(&index);
    if (file.empty() || FT_Init_FreeType(&font->library))
        return false;
    if (FT_New_Face(font->library, file.c_str(), index, &font->face) ||
        FT_Set_Pixel_Sizes(font->face, 0, (FT_UInt)pixelSize))
    {
        if (font->face)
            FT_Done_Face(font->face);
        font->face = nullptr;
        return false;
    }
    return true;
}

void KemDiagFontDestruct(KemDiagFont* font)
{
    // The face goes before the library it was opened from. The tests matter: the window thread
    // also comes here when the display did not open and the font was never constructed.
    if (font->face)
        FT_Done_Face(font->face);
    if (font->library)
        FT_Done_FreeType(font->library);
    KemSharedPtrDestruct(&font->labelFont);
    *font = KemDiagFont();
}

int KemDiagFontMeasure(KemDiagFont* font, const char* text)
{
    long width = 0;
    for (const char* p = text; p && *p;)
        width += Advance(font, NextCodePoint(&p));
    // Rounds once, over the whole text. Two advances of 5.5 pixels sum to 704 / 64 = 11, where
    // rounding each would give 12. Null text measures 0.
    return (int)((width + 32) >> 6);
}

void KemDiagCanvasResize(KemDiagCanvas* canvas, int width, int height)
{
    canvas->width = std::max(width, 0);
    canvas->height = std::max(height, 0);
    // Resets every pixel, even when the size is unchanged, so each paint starts from a blank face.
    // The origin is not touched.
    canvas->pixels.assign((size_t)canvas->width * canvas->height, KemDiagColourFace);
}

uint32_t KemDiagCanvasPixel(const KemDiagCanvas* canvas, int x, int y)
{
    // Takes canvas coordinates, without the origin. The 0 returned outside the canvas cannot be
    // told from a pixel whose value is 0.
    if (x < 0 || y < 0 || x >= canvas->width || y >= canvas->height)
        return 0;
    return canvas->pixels[(size_t)y * canvas->width + x];
}

void KemDiagFill(KemDiagCanvas* c, int x, int y, int w, int h, uint32_t colour)
{
    x += c->originX;
    y += c->originY;
    // Clips to the canvas: x = -5 with a width of 20 fills columns 0 to 14. A zero or negative
    // size draws nothing, which the frame helpers below count on when they shrink a small
    // rectangle by their borders.
    int x0 = std::max(x, 0), y0 = std::max(y, 0);
    int x1 = std::min(x + w, c->width), y1 = std::min(y + h, c->height);
    if (x0 >= x1 || y0 >= y1)
        return;
    for (int row = y0; row < y1; row++)
        std::fill(c->pixels.begin() + (ptrdiff_t)row * c->width + x0, c->pixels.begin() + (ptrdiff_t)row * c->width + x1,
                  colour);
}

void KemDiagText(KemDiagCanvas* c, int x, int y, int w, int h, const char* text, KemDiagAlign align, uint32_t colour)
{
    KemDiagFont* font = c->font;
    if (!font || !font->face || !text || !*text)
        return;
    int width = KemDiagFontMeasure(font, text);
    // The pen runs in 64ths of a pixel, so fractions of advances add up instead of being lost at
    // each glyph. In a field 40 wide, a 12-pixel text starts at 26 when right-aligned and at 14
    // when centred. A right-aligned text too long for its field starts left of it and loses its
    // beginning to the clip.
    long pen = (long)(align == KemDiagAlignRight ? x + w - 2 - width : align == KemDiagAlignCentre ? x + (w - width) / 2 : x) * 64;
    FT_Face face = font->face;
    // FreeType gives the descender as a negative number; negated, it adds to the ascender to form
    // the line height that is centred in the field.
    int ascender = (int)(face->size->metrics.ascender >> 6), descender = (int)(-face->size->metrics.descender >> 6);
    int baseline = y + (h - (ascender + descender)) / 2 + ascender;
    int clipX0 = std::max(x + c->originX, 0), clipX1 = std::min(x + w + c->originX, c->width);
    int clipY0 = std::max(y + c->originY, 0), clipY1 = std::min(y + h + c->originY, c->height);
    for (const char* p = text; *p;)
    {
        uint32_t cp = NextCodePoint(&p);
        // Fetched before the glyph is rendered, because Advance may load the same face and
        // overwrite its glyph.
        long advance = Advance(font, cp);
        if (!FT_Load_Char(face, cp, FT_LOAD_RENDER))
        {
            const FT_Bitmap& bitmap = face->glyph->bitmap;
            int left = (int)(pen >> 6) + face->glyph->bitmap_left + c->originX;
            int top = baseline - face->glyph->bitmap_top + c->originY;
            for (unsigned row = 0; row < bitmap.rows; row++)
                for (unsigned col = 0; col < bitmap.width; col++)
                {
                    int px = left + (int)col, py = top + (int)row;
                    unsigned alpha = bitmap.buffer[row * bitmap.pitch + col];
                    if (alpha && px >= clipX0 && px < clipX1 && py >= clipY0 && py < clipY1)
                    {
                        uint32_t& pixel = c->pixels[(size_t)py * c->width + px];
                        pixel = Blend(pixel, colour, alpha);
                    }
                }
        }
        // Also done when the glyph did not load, so the text keeps the width that
        // KemDiagFontMeasure gave it.
        pen += advance;
    }
}

void KemDiagSunken(KemDiagCanvas* c, int x, int y, int w, int h, const char* text, KemDiagAlign align)
{
    // Each fill covers part of the one before: shadow remains along the top and left, light along
    // the right and bottom, and the face inside.
    KemDiagFill(c, x, y, w, h, KemDiagColourShadow);
    KemDiagFill(c, x + 1, y + 1, w - 1, h - 1, KemDiagColourLight);
    KemDiagFill(c, x + 1, y + 1, w - 2, h - 2, KemDiagColourFace);
    KemDiagText(c, x + 2, y, w - 3, h, text, align);
}

void KemDiagGroupBox(KemDiagCanvas* c, int x, int y, int w, int h, const char* title)
{
    // The top line runs 7 pixels below y, half the height of the title, so that the title sits
    // across it. The face-coloured strip drawn later opens a gap in the line for the text.
    const int top = y + 7;
    KemDiagFill(c, x, top, w, 1, KemDiagColourShadow);
    KemDiagFill(c, x, y + h - 1, w, 1, KemDiagColourShadow);
    KemDiagFill(c, x, top, 1, h - 7, KemDiagColourShadow);
    KemDiagFill(c, x + w - 1, top, 1, h - 7, KemDiagColourShadow);
    if (title && *title && c->font)
    {
        int width = KemDiagFontMeasure(c->font, title) + 4;
        KemDiagFill(c, x + 6, top, width, 1, KemDiagColourFace);
        KemDiagText(c, x + 8, y, width, 14, title, KemDiagAlignLeft);
    }
}

void KemDiagButton(KemDiagCanvas* c, int x, int y, int w, int h, const char* text, bool isDefault)
{
    KemDiagFill(c, x, y, w, h, isDefault ? KemDiagColourText : KemDiagColourDark);
    KemDiagFill(c, x + 1, y + 1, w - 2, h - 2, KemDiagColourLight);
    KemDiagFill(c, x + 2, y + 2, w - 4, h - 4, KemDiagColourFace);
    KemDiagText(c, x, y, w, h, text, KemDiagAlignCentre);
}

void KemDiagCheckBox(KemDiagCanvas* c, int x, int y, int w, int h, const char* text, bool checked)
{
    // At most 13 pixels square and centred in the row: a height of 22 puts it 4 pixels down. The
    // label takes what is left after a gap of 4.
    int box = std::min(h, 13);
    int top = y + (h - box) / 2;
    KemDiagFill(c, x, top, box, box, KemDiagColourDark);
    KemDiagFill(c, x + 1, top + 1, box - 2, box - 2, KemDiagColourWindow);
    if (checked)
        KemDiagFill(c, x + 3, top + 3, box - 6, box - 6, KemDiagColourText);
    KemDiagText(c, x + box + 4, y, w - box - 4, h, text, KemDiagAlignLeft);
}

void KemDiagBar(KemDiagCanvas* c, int x, int y, int w, int h, int range, int position, uint32_t colour)
{
    KemDiagFill(c, x, y, w, h, KemDiagColourShadow);
    KemDiagFill(c, x + 1, y + 1, w - 2, h - 2, KemDiagColourWindow);
    if (range > 0)
    {
        // The position is held within the range and the product is taken in 64 bits, so large
        // values cannot overflow. With w = 102, position 50 of 200 fills 100 * 50 / 200 = 25
        // pixels. A range of 0 or less leaves the bar empty.
        int p = std::min(std::max(position, 0), range);
        KemDiagFill(c, x + 1, y + 1, (int)((int64_t)(w - 2) * p / range), h - 2, colour);
    }
}

namespace
{
// Image numbers other than 1 and 2 get the shadow colour. KemDiagList takes 0 as no image and does
// not come here for it.
uint32_t ImageColour(int image)
{
    return image == 1 ? KemDiagColourGreen : image == 2 ? KemDiagColourRed : KemDiagColourShadow;
}

void Image(KemDiagCanvas* c, int x, int y, int image)
{
    KemDiagFill(c, x, y, 10, 10, KemDiagColourDark);
    KemDiagFill(c, x + 1, y + 1, 8, 8, ImageColour(image));
}
} // namespace

void KemDiagList(KemDiagCanvas* c, int x, int y, int w, int h, const KemDiagListColumn* columns, int columnCount,
                 int rowCount, KemDiagListScroll scroll, KemDiagListCellFunc cell, void* context)
{
    KemDiagFill(c, x, y, w, h, KemDiagColourDark);
    KemDiagFill(c, x + 1, y + 1, w - 2, h - 2, KemDiagColourWindow);
    // Everything inside is drawn on a canvas view clipped to the list's inside.
    KemDiagCanvas inner;
    inner.font = c->font;
    // KemDiagFill clips to the canvas only, so a scrolled column drawn directly would run over the
    // list's border. The inside is therefore copied to a canvas of its own, drawn there and copied
    // back.
    inner.width = std::max(std::min(w - 2, c->width - (x + c->originX + 1)), 0);
    inner.height = std::max(std::min(h - 2, c->height - (y + c->originY + 1)), 0);
    // A list whose inside starts left of or above the canvas keeps its frame and empty background
    // but gets no contents; the copies below need a start within the canvas.
    if (!inner.width || !inner.height || x + c->originX + 1 < 0 || y + c->originY + 1 < 0)
        return;
    inner.pixels.resize((size_t)inner.width * inner.height);
    for (int row = 0; row < inner.height; row++)
        std::memcpy(&inner.pixels[(size_t)row * inner.width],
                    &c->pixels[(size_t)(row + y + c->originY + 1) * c->width + x + c->originX + 1],
                    inner.width * sizeof(uint32_t));
    const int firstRow = scroll.firstRow;
    int left = -scroll.scrollX;
    for (int col = 0; col < columnCount; col++)
    {
        KemDiagFill(&inner, left, 0, columns[col].width, KemDiagListHeaderHeight, KemDiagColourFace);
        KemDiagFill(&inner, left + columns[col].width - 1, 0, 1, KemDiagListHeaderHeight, KemDiagColourShadow);
        int textLeft = left + 3;
        if (columns[col].image)
        {
            Image(&inner, left + 3, 4, columns[col].image);
            // The image is 10 wide and 3 more pixels separate it from the text; cells use the same
            // step.
            textLeft += 13;
        }
        KemDiagText(&inner, textLeft, 0, columns[col].width - (textLeft - left) - 2, KemDiagListHeaderHeight,
                    columns[col].title, KemDiagAlignLeft);
        for (int row = firstRow; row < rowCount; row++)
        {
            int top = KemDiagListHeaderHeight + (row - firstRow) * KemDiagListRowHeight;
            // Stops at the first row wholly below the list, so the cell function is asked for
            // visible rows only, the last of them perhaps cut off.
            if (top >= inner.height)
                break;
            KemDiagListCell value = cell(context, row, col);
            int cellLeft = left + 3;
            if (value.image)
            {
                // In a centred column the image itself is centred; in the others it stands at the
                // left, with the text after it.
                Image(&inner, columns[col].align == KemDiagAlignCentre ? left + (columns[col].width - 10) / 2 : cellLeft,
                      top + 3, value.image);
                cellLeft += 13;
            }
            KemDiagText(&inner, cellLeft, top, columns[col].width - (cellLeft - left) - 3, KemDiagListRowHeight,
                        value.text, value.image ? KemDiagAlignLeft : columns[col].align);
            KemDiagFill(&inner, left, top + KemDiagListRowHeight - 1, columns[col].width, 1, KemDiagColourFace);
        }
        left += columns[col].width;
    }
    // left is now the right end of the last column as scrolled, so the header line stops there.
    KemDiagFill(&inner, 0, KemDiagListHeaderHeight - 1, left, 1, KemDiagColourShadow);
    for (int row = 0; row < inner.height; row++)
        std::memcpy(&c->pixels[(size_t)(row + y + c->originY + 1) * c->width + x + c->originX + 1],
                    &inner.pixels[(size_t)row * inner.width], inner.width * sizeof(uint32_t));
}

// x counts from where the first column starts when unscrolled. With widths 70 and 75 and a scroll
// of 75, x = 10 becomes 85 and gives column 1. Past the last column the result is -1.
int KemDiagListColumnAt(const KemDiagListColumn* columns, int columnCount, KemDiagListScroll scroll, int x)
{
    x += scroll.scrollX;
    int left = 0;
    for (int col = 0; col < columnCount; col++)
    {
        if (x >= left && x < left + columns[col].width)
            return col;
        left += columns[col].width;
    }
    return -1;
}

int KemDiagListRowAt(KemDiagListScroll scroll, int y)
{
    if (y < KemDiagListHeaderHeight)
        return -1;
    // May name a row beyond the last one, as the row count is not known here; the caller has to
    // compare.
    return scroll.firstRow + (y - KemDiagListHeaderHeight) / KemDiagListRowHeight;
}

bool KemDiagListWheel(KemDiagListScroll* scroll, int button, const KemDiagListColumn* columns, int columnCount,
                      int rowCount, int w, int h)
{
    const int step = 25;
    // The rows that fit whole below the header, with the 2 border pixels taken off. At least 1 is
    // assumed, so a very low list can still be scrolled to its last row.
    int visible = std::max((h - 2 - KemDiagListHeaderHeight) / KemDiagListRowHeight, 1);
    int width = 0;
    for (int col = 0; col < columnCount; col++)
        width += columns[col].width;
    // The furthest offsets, which keep the end of the contents at the edge of the list: 20 rows
    // with 6 visible allow a first row of 14. Contents that fit give 0 and do not move.
    int lastRow = std::max(rowCount - visible, 0), lastX = std::max(width - (w - 2), 0);
    switch (button)
    {
    case 4:
        scroll->firstRow = std::max(scroll->firstRow - 1, 0);
        return true;
    case 5:
        scroll->firstRow = std::min(scroll->firstRow + 1, lastRow);
        return true;
    case 6:
        scroll->scrollX = std::max(scroll->scrollX - step, 0);
        return true;
    case 7:
        scroll->scrollX = std::min(scroll->scrollX + step, lastX);
        return true;
    default:
        // The result tells whether the button was a wheel button, not whether anything moved; a
        // wheel turn at the end of the list still returns true.
        return false;
    }
}

// ---------------------------------------------------------------------------------------
// The window thread

namespace
{
const long kDoubleClickMs = 500;

// Everything the window thread alone uses. It lives on that thread's stack, so no lock covers it,
// while the KemDiagnosticWindow it points to is shared with the owner.
struct Loop
{
    KemDiagnosticWindow* w;
    Display* display = nullptr;
    Window window = 0;
    Atom deleteAtom = 0;
    XImage* image = nullptr;
    KemDiagCanvas canvas;
    KemDiagFont font;
    Time lastPress = 0;
    unsigned lastButton = 0;
    int lastX = -100, lastY = -100;
};

void SetTitle(Loop* l)
{
    const std::string& title = l->w->title;
    // Two names are set: the older property for window managers that know only that one, and
    // _NET_WM_NAME, which is defined as UTF-8.
    XStoreName(l->display, l->window, title.c_str());
    Atom utf8 = XInternAtom(l->display, "UTF8_STRING", False);
    XChangeProperty(l->display, l->window, XInternAtom(l->display, "_NET_WM_NAME", False), utf8, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(title.data()), (int)title.size());
}

void Present(Loop* l)
{
    KemDiagnosticWindow* w = l->w;
    KemDiagCanvasResize(&l->canvas, w->width, w->height);
    if (w->ops->paint)
        w->ops->paint(w->owner, &l->canvas);
    if (l->image)
    {
        // XDestroyImage frees the data it finds, but these pixels belong to the canvas vector. The
        // pointer is cleared first, here and at the end of WindowThread.
        l->image->data = nullptr;
        XDestroyImage(l->image);
        l->image = nullptr;
    }
    int screen = DefaultScreen(l->display);
    l->image = XCreateImage(l->display, DefaultVisual(l->display, screen), DefaultDepth(l->display, screen), ZPixmap, 0,
                            reinterpret_cast<char*>(l->canvas.pixels.data()), l->canvas.width, l->canvas.height, 32, 0);
    // The canvas holds 32 bits a pixel. On a screen with another layout nothing is copied and the
    // window keeps its background colour.
    if (l->image && l->image->bits_per_pixel == 32)
        XPutImage(l->display, l->window, DefaultGC(l->display, screen), l->image, 0, 0, 0, 0, l->canvas.width,
                  l->canvas.height);
    XFlush(l->display);
    w->dirty = false;
}

// Handles one event; true when the window is to end (byUser tells how).
bool Handle(Loop* l, XEvent* e, bool* byUser)
{
    KemDiagnosticWindow* w = l->w;
    switch (e->type)
    {
    case Expose:
        // The count tells how many expose events still follow; one repaint after the last covers
        // them all.
        if (e->xexpose.count == 0)
            w->dirty = true;
        break;
    case ConfigureNotify:
        // Moving the window sends this event too; only a new size calls for a layout and a
        // repaint.
        if (e->xconfigure.width != w->width || e->xconfigure.height != w->height)
        {
            w->width = e->xconfigure.width;
            w->height = e->xconfigure.height;
            if (w->ops->resized)
                w->ops->resized(w->owner, w->width, w->height);
            w->dirty = true;
        }
        break;
    case ButtonPress:
    {
        const XButtonEvent& b = e->xbutton;
        int button = (int)b.button;
        // Shift turns the vertical wheel, buttons 4 and 5, into the horizontal one, 6 and 7, as
        // KemDiagListWheel expects them.
        if ((button == 4 || button == 5) && (b.state & ShiftMask))
            button += 2;
        int clicks = 1;
        if (b.button == l->lastButton && b.time - l->lastPress < (Time)kDoubleClickMs && std::abs(b.x - l->lastX) < 4 &&
            std::abs(b.y - l->lastY) < 4)
        {
            clicks = 2;
            // Forgets the press, so a quick third one counts as a new single click and not as a
            // second double click.
            l->lastButton = 0;
        }
        else
        {
            l->lastButton = b.button;
            l->lastPress = b.time;
            l->lastX = b.x;
            l->lastY = b.y;
        }
        if (w->ops->click && w->ops->click(w->owner, b.x, b.y, button, clicks))
        {
            *byUser = false;
            return true;
        }
        w->dirty = true;
        break;
    }
    case ClientMessage:
        if ((Atom)e->xclient.data.l[0] == l->deleteAtom)
        {
            *byUser = true;
            return true;
        }
        break;
    default:
        break;
    }
    return false;
}

bool CreateWindow(Loop* l)
{
    KemDiagnosticWindow* w = l->w;
    l->display = XOpenDisplay(nullptr);
    if (!l->display)
    {
        KEM_LOG_ERROR(KemUiGetLogCategory(), "Cannot open the display for the window \"%s\"", w->title.c_str());
        return false;
    }
    int screen = DefaultScreen(l->display);
    // Done before the created function runs, so the owner finds the size the window really starts
    // with.
    w->width = std::max(w->width, w->minWidth);
    w->height = std::max(w->height, w->minHeight);
    XSetWindowAttributes attributes = {};
    attributes.background_pixel = KemDiagColourFace;
    attributes.event_mask = ExposureMask | ButtonPressMask | StructureNotifyMask;
    l->window = XCreateWindow(l->display, RootWindow(l->display, screen), w->x, w->y, (unsigned)w->width,
                              (unsigned)w->height, 0, CopyFromParent, InputOutput, CopyFromParent,
                              CWBackPixel | CWEventMask, &attributes);
    l->deleteAtom = XInternAtom(l->display, "WM_DELETE_WINDOW", False);
    XSetWMProtocols(l->display, l->window, &l->deleteAtom, 1);
    XSizeHints* hints = XAllocSizeHints();
    if (hints)
    {
        hints->flags = PPosition | (w->minWidth ? PMinSize : 0);
        hints->x = w->x;
        hints->y = w->y;
        hints->min_width = w->minWidth;
        hints->min_height = w->minHeight;
        XSetWMNormalHints(l->display, l->window, hints);
        XFree(hints);
    }
    SetTitle(l);
    KemDiagFontConstruct(&l->font, 11);
    l->canvas.font = &l->font;
    // The owner prepares its state before the window is mapped and before any paint. The handle is
    // published only afterwards, so KemDiagnosticWindowGetId still gives 0 during this call.
    if (w->ops->created)
        w->ops->created(w->owner);
    XMapWindow(l->display, l->window);
    XFlush(l->display);
    std::lock_guard<std::mutex> guard(w->stateLock);
    w->handle = l->window;
    w->windows++;
    return true;
}

int32_t WindowThread(KemThread*, void* userData)
{
    Loop l;
    l.w = (KemDiagnosticWindow*)userData;
    KemDiagnosticWindow* w = l.w;
    bool byUser = false, created = false;
    // A request meant for an earlier window must not end this one.
    char drain[16];
    while (read(w->wake[0], drain, sizeof(drain)) > 0)
    {
    }
    if (CreateWindow(&l))
    {
        created = true;
        w->dirty = true;
        // Ticks are counted from the creation on the monotonic clock, so setting the system time
        // does not disturb them.
        KemTime nextTick = KemTimeGetCurrentMonotonicTime() + 1000000000;
        bool end = false;
        while (!end)
        {
            while (!end && XPending(l.display))
            {
                XEvent e;
                XNextEvent(l.display, &e);
                end = Handle(&l, &e, &byUser);
            }
            if (end)
                break;
            // Drawing talks to the server and may queue events inside Xlib, where poll does not
            // see them: look at the queue again before waiting.
            if (w->dirty)
            {
                Present(&l);
                continue;
            }
            KemTime now = KemTimeGetCurrentMonotonicTime();
            if (w->timer && now >= nextTick)
            {
                // Counted from now and not from the missed time: after a slow tick or paint the
                // lost ticks are not made up in a burst.
                nextTick = now + 1000000000;
                if (w->ops->tick)
                    w->ops->tick(w->owner);
                Present(&l);
                continue;
            }
            pollfd fds[2] = {{ConnectionNumber(l.display), POLLIN, 0}, {w->wake[0], POLLIN, 0}};
            // Nanoseconds to milliseconds: 250000000 left makes a wait of 250. Without a timer the
            // wait has no limit and ends with an X event or a byte in the pipe.
            int timeout = w->timer ? (int)std::max<KemTime>((nextTick - now) / 1000000, 0) : -1;
            poll(fds, 2, timeout);
            if (fds[1].revents & POLLIN)
            {
                while (read(w->wake[0], drain, sizeof(drain)) > 0)
                {
                }
                byUser = false;
                end = true;
            }
        }
    }
    {
        std::lock_guard<std::mutex> guard(w->stateLock);
        // Cleared before the window is destroyed, so other threads no longer get an id that is
        // about to become invalid.
        w->handle = 0;
    }
    // Not called when the window could not be created. During the call KemDiagnosticWindowIsOpen
    // is still true, so a KemDiagnosticWindowShow made from it would open nothing.
    if (created && w->ops->ended)
        w->ops->ended(w->owner, byUser);
    if (l.image)
    {
        l.image->data = nullptr;
        XDestroyImage(l.image);
    }
    if (l.display)
    {
        if (l.window)
            XDestroyWindow(l.display, l.window);
        XCloseDisplay(l.display);
    }
    KemDiagFontDestruct(&l.font);
    std::lock_guard<std::mutex> guard(w->stateLock);
    // Set last, once the window, the connection and the font are released.
    w->open = false;
    return 0;
}

void JoinThread(KemDiagnosticWindow* w)
{
    // The caller holds the control lock. threadLive stays true after the thread function has
    // returned, for instance when the user closed the window, until the thread object is
    // destructed here.
    if (w->threadLive)
    {
        KemThreadDestruct(&w->thread);
        w->threadLive = false;
    }
}
} // namespace

bool KemDiagnosticWindowConstruct(KemDiagnosticWindow* w, const KemDiagnosticWindowOps* ops, void* owner,
                                  const char* title, int width, int height, bool timer, const char* threadName)
{
    w->ops = ops;
    w->owner = owner;
    w->title = title ? title : "";
    w->x = 10;
    w->y = 10;
    w->width = width;
    w->height = height;
    // 0 means no minimum; an owner that wants one sets it after this call and before showing the
    // window.
    w->minWidth = 0;
    w->minHeight = 0;
    w->timer = timer;
    w->threadName = threadName;
    w->open = false;
    w->handle = 0;
    w->windows = 0;
    w->threadLive = false;
    w->dirty = false;
    // Reading must not block, because the thread empties the pipe by reading until nothing is
    // left. On failure both ends become -1, which KemDiagnosticWindowDestruct accepts.
    if (pipe2(w->wake, O_NONBLOCK | O_CLOEXEC) != 0)
    {
        w->wake[0] = w->wake[1] = -1;
        return false;
    }
    return true;
}

void KemDiagnosticWindowDestruct(KemDiagnosticWindow* w)
{
    KemDiagnosticWindowClose(w, true);
    {
        std::lock_guard<std::mutex> control(w->control);
        JoinThread(w);
    }
    // The thread polls the read end, so the pipe is closed only after the join.
    if (w->wake[0] >= 0)
    {
        close(w->wake[0]);
        close(w->wake[1]);
    }
    w->wake[0] = w->wake[1] = -1;
}

// True means that a thread was started or a window is open already, not that a new window has
// appeared: the display is opened later, on the thread, and a failure there only sets open back to
// false.
bool KemDiagnosticWindowShow(KemDiagnosticWindow* w)
{
    std::lock_guard<std::mutex> control(w->control);
    {
        std::lock_guard<std::mutex> guard(w->stateLock);
        if (w->open)
            return true;
    }
    // A window that ended by itself leaves its thread object behind; it must go before a new one
    // is constructed in its place.
    JoinThread(w);
    {
        std::lock_guard<std::mutex> guard(w->stateLock);
        // Set before the thread starts. The thread clears the flag when it ends, and setting it
        // afterwards could hide the end of one that failed at once.
        w->open = true;
    }
    int32_t priority = (KemThreadGetMinPriority() + KemThreadGetMaxPriority()) / 2;
    if (!KemThreadConstruct(&w->thread, w->threadName, priority, 0, WindowThread, w))
    {
        std::lock_guard<std::mutex> guard(w->stateLock);
        w->open = false;
        return false;
    }
    w->threadLive = true;
    if (!KemThreadStart(&w->thread))
    {
        JoinThread(w);
        std::lock_guard<std::mutex> guard(w->stateLock);
        w->open = false;
        return false;
    }
    return true;
}

void KemDiagnosticWindowClose(KemDiagnosticWindow* w, bool wait)
{
    // The control lock is held through the join, so Show and other Close calls wait until the
    // thread is gone. The thread function itself takes only the state lock, which is free during
    // the join, so it can finish.
    std::lock_guard<std::mutex> control(w->control);
    {
        std::lock_guard<std::mutex> guard(w->stateLock);
        if (w->open && w->wake[1] >= 0)
        {
            char byte = 'c';
            (void)!write(w->wake[1], &byte, 1);
        }
    }
    // Must be false when the call comes from the window thread, which cannot wait for its own end.
    if (wait)
        JoinThread(w);
}

bool KemDiagnosticWindowIsOpen(KemDiagnosticWindow* w)
{
    std::lock_guard<std::mutex> guard(w->stateLock);
    return w->open;
}

uint32_t KemDiagnosticWindowGetId(KemDiagnosticWindow* w)
{
    std::lock_guard<std::mutex> guard(w->stateLock);
    // 0 while no window exists, which includes the time between a Show and the creation of the
    // window.
    return (uint32_t)w->handle;
}

uint64_t KemDiagnosticWindowGetCount(KemDiagnosticWindow* w)
{
    std::lock_guard<std::mutex> guard(w->stateLock);
    // Counts the windows created since construction; closing one does not lower it, and a failed
    // opening does not raise it.
    return w->windows;
}

// Sets the flag without writing to the pipe. The window thread looks at it on its next pass
// through the loop, before it waits again.
void KemDiagnosticWindowInvalidate(KemDiagnosticWindow* w) { w->dirty = true; }
