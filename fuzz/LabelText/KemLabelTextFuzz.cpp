// Fuzz target of label text: the bytes as a UTF-8 segment text and as UTF-16 units, converted
// both ways, copied, and looked up glyph by glyph in a real font. Conversions stay inside their
// buffers and terminate, a malformed UTF-8 text reads as an empty UTF-16 one, UTF-16 survives
// the round trip through UTF-8 unit for unit, and every look-up gives a record.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Render/KemLabelFont.h"
#include "Render/KemVideoLabel.h"

// fontconfig keeps a few blocks from parsing its configuration files that it never frees.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig.so\n";
}

namespace
{
KemSharedPtr g_font;

void CheckGlyphs(const KemLabelFont* font, const uint16_t* units, uint32_t count)
{
    for (uint32_t i = 0; i < count; ++i)
    {
        const KemLabelGlyph* g = KemLabelFontGetGlyph(font, units[i]);
        if (!g || !std::isfinite(g->advance) || g->top > font->maxTop || g->bottom < font->minBottom)
            abort();
    }
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    if (!KemLabelFontGetShared(&g_font, "DejaVu Sans", 0, nullptr))
        abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const KemLabelFont* font = static_cast<const KemLabelFont*>(g_font.object);
    std::string text(reinterpret_cast<const char*>(data), size);
    text = text.c_str(); // up to the first NUL, as a C text
    KemLabelTextSegment s;
    if (!KemLabelTextSegmentConstruct(&s, text.c_str(), &g_font, 0, 0, 0, nullptr))
        return 0;
    const uint16_t* wide = KemLabelTextSegmentGetWideText(&s);
    uint32_t units = KemLabelTextSegmentGetWideLength(&s);
    if (units > text.size() || wide[units] != 0)
        abort();
    bool covered = KemLabelFontHasGlyphs(font, text.c_str());
    if (covered && units == 0 && !text.empty())
        abort(); // a text read whole converts to something
    CheckGlyphs(font, wide, units);

    // The bytes as UTF-16 units, up to the first 0 unit.
    std::vector<uint16_t> in;
    for (size_t i = 0; i + 1 < size; i += 2)
    {
        uint16_t u = (uint16_t)(data[i] | data[i + 1] << 8);
        if (!u)
            break;
        in.push_back(u);
    }
    in.push_back(0);
    if (!KemLabelTextSegmentSetWideText(&s, in.data()))
        abort();
    KemLabelTextSegment copy;
    if (!KemLabelTextSegmentConstructCopy(&copy, &s))
        abort();
    const char* utf8 = KemLabelTextSegmentGetText(&copy);
    uint32_t bytes = KemLabelTextSegmentGetTextLength(&copy);
    if (bytes > 3 * (in.size() - 1) || utf8[bytes] != 0 || strlen(utf8) != bytes)
        abort();
    KemLabelFontHasGlyphsWide(font, in.data());
    CheckGlyphs(font, in.data(), (uint32_t)in.size() - 1);
    // Back from UTF-8 in a fresh segment: the same units.
    KemLabelTextSegment back;
    if (!KemLabelTextSegmentConstruct(&back, utf8, &g_font, 0, 0, 0, nullptr))
        abort();
    if (KemLabelTextSegmentGetWideLength(&back) != in.size() - 1 ||
        memcmp(KemLabelTextSegmentGetWideText(&back), in.data(), in.size() * 2) != 0)
        abort();
    // Any 32-bit code point may be asked for.
    for (size_t i = 0; i + 3 < size; i += 4)
    {
        uint32_t cp = (uint32_t)data[i] | data[i + 1] << 8 | data[i + 2] << 16 | (uint32_t)data[i + 3] << 24;
        if (!KemLabelFontGetGlyph(font, cp))
            abort();
        KemLabelFontHasGlyph(font, cp);
    }
    if (!KemLabelTextSegmentAssign(&s, &back))
        abort();
    KemLabelTextSegmentDestruct(&back);
    KemLabelTextSegmentDestruct(&copy);
    KemLabelTextSegmentDestruct(&s);
    return 0;
}
