// KemLabelFont: a font of video-window labels with the glyph metrics the renderer lays text
// out by. The face is found by fontconfig (none or an empty name: the system's default face)
// and read with FreeType at a cell height of 1,000 units; every glyph of the basic
// multilingual plane the face covers gets a record, built at construction, so a font is
// read-only afterwards and may be shared by any threads. Label text segments hold fonts by
// shared reference; the process-wide default font is installed by the module initialisation.
#pragma once

#include <cstdint>

#include "Os/KemAllocator.h"
#include "Os/KemSharedPtr.h"
#include "Os/KemString.h"

enum : uint32_t
{
    KemLabelFontBold = 1,
    KemLabelFontItalic = 2,
    KemLabelFontUnderline = 4,
    KemLabelFontStrikeOut = 8,
};

// One glyph, each value divided by the font's cell height: left (origin x), bottom (origin y
// minus the ink height), right (origin x plus the ink width), top (origin y), advance.
struct KemLabelGlyph
{
    float left;
    float bottom;
    float right;
    float top;
    float advance;
};

struct KemLabelGlyphBlock; // 128 glyphs of consecutive code points

#define KEM_LABEL_FONT_BLOCKS 512

struct KemLabelFont
{
    KemString faceName; // UTF-8; empty = the default face
    uint32_t style;     // KemLabelFontBold | ...
    float maxTop;       // the highest glyph top; -32 before any glyph
    float minBottom;    // the lowest glyph bottom; 32 before any glyph
    KemLabelGlyphBlock* glyphs[KEM_LABEL_FONT_BLOCKS]; // block b: code points b x 128 ...
    KemLabelGlyph defaultGlyph;                        // what a missing code point is drawn as
    KemAllocator* allocator;
};

// Builds the font of faceName (null or empty: the default face) in the style bits. False, with
// nothing kept, when no face is found, the face cannot be read or a glyph fails.
bool KemLabelFontConstruct(KemLabelFont* font, const char* faceName, uint32_t style, KemAllocator* allocator);
// Frees the glyph records and the face name.
void KemLabelFontDestruct(KemLabelFont* font);

// With a face name (an empty one included): a new font in a new shared reference (its last
// reference destructs and frees it). Without one: a copy of the default font reference, taken
// under its lock. False (out left empty) when the font cannot be built or no default is set.
bool KemLabelFontGetShared(KemSharedPtr* out, const char* faceName, uint32_t style, KemAllocator* allocator);
// Replaces the default font reference (an empty reference clears it).
void KemLabelFontSetDefault(const KemSharedPtr* font);
// Module start-up: the default font of the default face in style 0; false when it cannot be
// built. The shutdown drops the default reference (the font goes with its last holder).
bool KemLabelFontInitialize();
void KemLabelFontUninitialize();

// The face name, null when empty.
const char* KemLabelFontGetFaceName(const KemLabelFont* font);
uint32_t KemLabelFontGetStyle(const KemLabelFont* font);
float KemLabelFontGetMaxTop(const KemLabelFont* font);
float KemLabelFontGetMinBottom(const KemLabelFont* font);
// The record of a code point; the default glyph when the face has none for it.
const KemLabelGlyph* KemLabelFontGetGlyph(const KemLabelFont* font, uint32_t codePoint);
bool KemLabelFontHasGlyph(const KemLabelFont* font, uint32_t codePoint);
// True when every code point of the text has a glyph; false for a malformed UTF-8 text.
bool KemLabelFontHasGlyphs(const KemLabelFont* font, const char* utf8);
// The same for a zero-terminated UTF-16 text (a surrogate has no glyph).
bool KemLabelFontHasGlyphsWide(const KemLabelFont* font, const uint16_t* utf16);
// The file and face index fontconfig picks for the font's face and style, for a rasteriser to
// open. False when none is found or the name cannot be stored.
bool KemLabelFontGetFile(const KemLabelFont* font, KemString* file, int* index, KemAllocator* allocator);
