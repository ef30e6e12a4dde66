/*
 * Turns a family name and style bits into a table of normalised glyph metrics: fontconfig chooses
 * the face file, FreeType reads it once, and later glyph lookups only index the table. A failed
 * construct undoes its own partial work, so only a successfully built font needs destructing. The
 * default reference is shared between threads and is read and swapped under its lock; a default
 * has to be installed before a font is requested without a face name, or that request fails.
 */
#include "Render/KemLabelFont.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>

#include "Os/KemLog.h"

KEM_LOG_CATEGORY(KemLabelFontGetLogCategory, "KemUi", "User interface library")

struct KemLabelGlyphBlock
{
    KemLabelGlyph glyph[128];
    uint8_t present[128];
};

namespace
{
std::mutex g_defaultLock;
KemSharedPtr g_default; // zeroed: empty

// One fontconfig configuration for the process, loaded on first use and kept (fontconfig's
// implicit default would be built the same way, out of our sight).
FcConfig* Config()
{
    // The static is initialised once even when threads arrive together. A null result is kept too,
    // so a failed load is not retried.
    static FcConfig* config = FcInitLoadConfigAndFonts();
    return config;
}

// The file and face index fontconfig picks for the family (none: its default) and style.
bool FindFace(const char* family, uint32_t style, KemString* file, int* index, KemAllocator* allocator)
{
    FcConfig* config = Config();
    FcPattern* pattern = config ? FcPatternCreate() : nullptr;
    if (!pattern)
        return false;
    // The name is a family, never parsed as pattern syntax.
    if (family && *family)
        FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family));
    FcPatternAddInteger(pattern, FC_WEIGHT, (style & KemLabelFontBold) ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
    FcPatternAddInteger(pattern, FC_SLANT, (style & KemLabelFontItalic) ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
    FcPatternAddBool(pattern, FC_SCALABLE, FcTrue);
    // fontconfig expects both substitutions before a match: the first applies the configured rules
    // and aliases, the second fills in properties still unset. The match is the closest face, so
    // an uninstalled family usually yields a substitute, not a failure.
    FcConfigSubstitute(config, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    FcPattern* match = FcFontMatch(config, pattern, &result);
    FcPatternDestroy(pattern);
    if (!match)
        return false;
    // path points into the match pattern, so it has to be copied to file before the pattern is
    // destroyed.
    FcChar8* path = nullptr;
    bool ok = FcPatternGetString(match, FC_FILE, 0, &path) == FcResultMatch && path;
    if (ok)
    {
        if (FcPatternGetInteger(match, FC_INDEX, 0, index) != FcResultMatch)
            *index = 0;
        ok = KemStringConstructCStr(file, reinterpret_cast<const char*>(path), allocator) != nullptr;
    }
    FcPatternDestroy(match);
    return ok;
}

// FreeType gives 26.6 fixed-point values, so dividing by 64 x height turns them into fractions of
// the cell: at a height of 1000, a horiBearingY of 44800 is 700 units and a top of 0.7. On failure
// out is left untouched.
bool ReadGlyph(FT_Face face, FT_UInt index, float height, KemLabelGlyph* out)
{
    // Unhinted, the metrics scale linearly with the size.
    if (FT_Load_Glyph(face, index, FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP))
        return false;
    const FT_Glyph_Metrics& m = face->glyph->metrics;
    float unit = 64.0f * height;
    out->left = (float)m.horiBearingX / unit;
    out->bottom = (float)(m.horiBearingY - m.height) / unit;
    out->right = (float)(m.horiBearingX + m.width) / unit;
    out->top = (float)m.horiBearingY / unit;
    out->advance = (float)m.horiAdvance / unit;
    return true;
}

// Fills the table and the extremes from one face. On failure the blocks made so far stay attached
// to the font, and the caller has to release them with FreeGlyphs.
bool BuildGlyphs(KemLabelFont* font, const char* path, int faceIndex)
{
    FT_Library library = nullptr;
    if (FT_Init_FreeType(&library))
        return false;
    FT_Face face = nullptr;
    bool ok = !FT_New_Face(library, path, faceIndex, &face) && FT_IS_SCALABLE(face);
    float height = 0;
    if (ok)
    {
        FT_Size_RequestRec request{};
        request.type = FT_SIZE_REQUEST_TYPE_CELL;
        request.height = 1000 * 64;
        ok = !FT_Request_Size(face, &request);
        // The divisor is read back from the scaled metrics, since rounding can move the height off
        // the requested 1000.
        height = (float)(face->size->metrics.ascender - face->size->metrics.descender) / 64.0f;
        ok = ok && height > 0;
    }
    FT_UInt index = 0;
    // The character map is walked in rising code order and its end is reported with index 0, so
    // the loop can stop at the first code past 0xFFFF, and code / 128 stays below 512.
    for (FT_ULong code = ok ? FT_Get_First_Char(face, &index) : 0; ok && index != 0 && code < 0x10000;
         code = FT_Get_Next_Char(face, code, &index))
    {
        // A block is allocated with the first glyph in its range. Code point 0x20AC (8364) goes to
        // block 65, entry 44.
        KemLabelGlyphBlock*& block = font->glyphs[code / 128];
        if (!block)
        {
            block = static_cast<KemLabelGlyphBlock*>(KemAllocatorAllocate(font->allocator, sizeof(KemLabelGlyphBlock)));
            if (!block)
            {
                ok = false;
                break;
            }
            memset(block, 0, sizeof *block);
        }
        KemLabelGlyph& g = block->glyph[code % 128];
        if (!ReadGlyph(face, index, height, &g))
        {
            KEM_LOG_WARNING(KemLabelFontGetLogCategory(), "Unable to read glyph %lu of \"%s\"", code, path);
            ok = false;
            break;
        }
        block->present[code % 128] = 1;
        font->maxTop = std::max(font->maxTop, g.top);
        font->minBottom = std::min(font->minBottom, g.bottom);
    }
    // The face's default character: glyph 0, drawn for anything it lacks.
    if (ok)
    {
        ok = ReadGlyph(face, 0, height, &font->defaultGlyph);
        if (ok)
        {
            font->maxTop = std::max(font->maxTop, font->defaultGlyph.top);
            font->minBottom = std::min(font->minBottom, font->defaultGlyph.bottom);
        }
    }
    if (face)
        FT_Done_Face(face);
    FT_Done_FreeType(library);
    return ok;
}

// Copes with a partly filled table and, as the pointers are cleared, can run twice without freeing
// a block again.
void FreeGlyphs(KemLabelFont* font)
{
    for (KemLabelGlyphBlock*& block : font->glyphs)
    {
        if (block)
            KemAllocatorDeallocate(font->allocator, block, sizeof(KemLabelGlyphBlock));
        block = nullptr;
    }
}

void DeleteFont(void* object, KemAllocator* allocator)
{
    KemLabelFont* font = static_cast<KemLabelFont*>(object);
    KemLabelFontDestruct(font);
    KemAllocatorDeallocate(allocator, font, sizeof(KemLabelFont));
}
} // namespace

bool KemLabelFontConstruct(KemLabelFont* font, const char* faceName, uint32_t style, KemAllocator* allocator)
{
    // Zeroed first so that FreeGlyphs finds null for the blocks never allocated.
    memset(font, 0, sizeof *font);
    font->allocator = allocator ? allocator : KemAllocatorGetDefault();
    font->style = style;
    font->maxTop = -32.0f;
    font->minBottom = 32.0f;
    if (!KemStringConstructCStr(&font->faceName, faceName ? faceName : "", font->allocator))
        return false;
    KemString file;
    int index = 0;
    if (!FindFace(faceName, style, &file, &index, font->allocator))
    {
        KEM_LOG_WARNING(KemLabelFontGetLogCategory(), "No font face found for \"%s\"", faceName ? faceName : "");
        KemStringDestruct(&font->faceName);
        return false;
    }
    bool ok = BuildGlyphs(font, KemStringGetCStr(&file), index);
    if (!ok)
        KEM_LOG_WARNING(KemLabelFontGetLogCategory(), "Unable to read the font face \"%s\"", KemStringGetCStr(&file));
    KemStringDestruct(&file);
    if (!ok)
    {
        FreeGlyphs(font);
        KemStringDestruct(&font->faceName);
    }
    return ok;
}

void KemLabelFontDestruct(KemLabelFont* font)
{
    FreeGlyphs(font);
    KemStringDestruct(&font->faceName);
}

// A null name and an empty one differ: null hands out the existing default and ignores style and
// allocator, while an empty name builds a new font of the default face.
bool KemLabelFontGetShared(KemSharedPtr* out, const char* faceName, uint32_t style, KemAllocator* allocator)
{
    memset(out, 0, sizeof *out);
    if (!faceName)
    {
        std::lock_guard<std::mutex> guard(g_defaultLock);
        if (!g_default.counts)
            return false;
        // Copied under the lock, so KemLabelFontSetDefault cannot drop the last reference between
        // the check and the copy.
        KemSharedPtrAssign(out, &g_default);
        return true;
    }
    if (!allocator)
        allocator = KemAllocatorGetDefault();
    auto* font = static_cast<KemLabelFont*>(KemAllocatorAllocate(allocator, sizeof(KemLabelFont)));
    if (!font)
        return false;
    if (!KemLabelFontConstruct(font, faceName, style, allocator))
    {
        KemAllocatorDeallocate(allocator, font, sizeof(KemLabelFont));
        return false;
    }
    // If this fails no reference owns the font yet, so it is destroyed by hand.
    if (!KemSharedPtrConstruct(out, font, allocator, DeleteFont))
    {
        DeleteFont(font, allocator);
        return false;
    }
    return true;
}

void KemLabelFontSetDefault(const KemSharedPtr* font)
{
    KemSharedPtr old;
    {
        std::lock_guard<std::mutex> guard(g_defaultLock);
        // The reference is moved bitwise into old. Zeroing g_default afterwards leaves a single
        // owner, so the count stays right.
        old = g_default;
        memset(&g_default, 0, sizeof g_default);
        if (font)
            KemSharedPtrAssign(&g_default, font);
    }
    // The old font may be destructed here, outside the lock.
    KemSharedPtrDestruct(&old);
}

bool KemLabelFontInitialize()
{
    KemSharedPtr font;
    // The name is empty, not null, as null would ask for the very default being created.
    if (!KemLabelFontGetShared(&font, "", 0, nullptr))
        return false;
    KemLabelFontSetDefault(&font);
    KemSharedPtrDestruct(&font);
    return true;
}

void KemLabelFontUninitialize()
{
    KemLabelFontSetDefault(nullptr);
}

const char* KemLabelFontGetFaceName(const KemLabelFont* font)
{
    return font->faceName.length ? KemStringGetCStr(&font->faceName) : nullptr;
}

uint32_t KemLabelFontGetStyle(const KemLabelFont* font)
{
    return font->style;
}

float KemLabelFontGetMaxTop(const KemLabelFont* font)
{
    return font->maxTop;
}

float KemLabelFontGetMinBottom(const KemLabelFont* font)
{
    return font->minBottom;
}

bool KemLabelFontHasGlyph(const KemLabelFont* font, uint32_t codePoint)
{
    // 512 blocks of 128 reach code point 65535; anything above has no block to index.
    if (codePoint >= KEM_LABEL_FONT_BLOCKS * 128)
        return false;
    const KemLabelGlyphBlock* block = font->glyphs[codePoint / 128];
    return block && block->present[codePoint % 128];
}

const KemLabelGlyph* KemLabelFontGetGlyph(const KemLabelFont* font, uint32_t codePoint)
{
    if (!KemLabelFontHasGlyph(font, codePoint))
        return &font->defaultGlyph;
    return &font->glyphs[codePoint / 128]->glyph[codePoint % 128];
}

bool KemLabelFontHasGlyphs(const KemLabelFont* font, const char* utf8)
{
    const char* cursor = utf8;
    while (*cursor)
    {
        // The loop relies on the decoder to move cursor on. An empty text counts as covered.
        uint16_t unit = 0;
        if (!KemUtf8DecodeChar(&cursor, &unit) || !KemLabelFontHasGlyph(font, unit))
            return false;
    }
    return true;
}

bool KemLabelFontHasGlyphsWide(const KemLabelFont* font, const uint16_t* utf16)
{
    for (; *utf16; ++utf16)
        if (!KemLabelFontHasGlyph(font, *utf16))
            return false;
    return true;
}

bool KemLabelFontGetFile(const KemLabelFont* font, KemString* file, int* index, KemAllocator* allocator)
{
    // Repeats the match with the stored name and style, as the font does not keep the path.
    return FindFace(KemLabelFontGetFaceName(font), font->style, file, index, allocator);
}
