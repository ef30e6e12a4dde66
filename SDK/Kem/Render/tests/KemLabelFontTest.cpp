#include <gtest/gtest.h>

#include <ft2build.h>
#include FT_FREETYPE_H

#include <cstring>

#include "Render/KemLabelFont.h"

// fontconfig keeps a few blocks from parsing its configuration files that it never frees.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig.so\n";
}

namespace
{
const char* const kDejaVuDir = "/usr/share/fonts/truetype/dejavu/";

// The face's own metrics in font units, over its cell height (ascender - descender): what the
// font's records must equal, read on another path (unscaled) than the font takes.
struct Reference
{
    FT_Library library = nullptr;
    FT_Face face = nullptr;
    explicit Reference(const char* file)
    {
        std::string path = std::string(kDejaVuDir) + file;
        EXPECT_EQ(FT_Init_FreeType(&library), 0);
        EXPECT_EQ(FT_New_Face(library, path.c_str(), 0, &face), 0) << path;
    }
    ~Reference()
    {
        if (face)
            FT_Done_Face(face);
        FT_Done_FreeType(library);
    }
    KemLabelGlyph Glyph(FT_UInt index) const
    {
        EXPECT_EQ(FT_Load_Glyph(face, index, FT_LOAD_NO_SCALE), 0);
        const FT_Glyph_Metrics& m = face->glyph->metrics;
        float h = (float)(face->ascender - face->descender);
        return KemLabelGlyph{m.horiBearingX / h, (m.horiBearingY - m.height) / h, (m.horiBearingX + m.width) / h,
                             m.horiBearingY / h, m.horiAdvance / h};
    }
};

// Cell heights are whole units after scaling: a few thousandths of the height apart at most.
void ExpectGlyph(const KemLabelGlyph& got, const KemLabelGlyph& want, uint32_t code)
{
    const float tolerance = 3e-3f;
    EXPECT_NEAR(got.left, want.left, tolerance) << std::hex << code;
    EXPECT_NEAR(got.bottom, want.bottom, tolerance) << std::hex << code;
    EXPECT_NEAR(got.right, want.right, tolerance) << std::hex << code;
    EXPECT_NEAR(got.top, want.top, tolerance) << std::hex << code;
    EXPECT_NEAR(got.advance, want.advance, tolerance) << std::hex << code;
}
} // namespace

TEST(KemLabelFont, DejaVuSansRecordsEqualFreeTypeMetricsOverTheHeight)
{
    struct Case
    {
        uint32_t style;
        const char* file;
    } cases[] = {{0, "DejaVuSans.ttf"}, {KemLabelFontBold, "DejaVuSans-Bold.ttf"}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.file);
        Reference ref(c.file);
        ASSERT_NE(ref.face, nullptr);
        KemLabelFont font;
        ASSERT_TRUE(KemLabelFontConstruct(&font, "DejaVu Sans", c.style, nullptr));
        EXPECT_STREQ(KemLabelFontGetFaceName(&font), "DejaVu Sans");
        EXPECT_EQ(KemLabelFontGetStyle(&font), c.style);
        for (uint32_t code : {0x41u, 0x67u, 0x57u, 0x20u, 0xE9u, 0x416u, 0x2192u})
        {
            FT_UInt index = FT_Get_Char_Index(ref.face, code);
            ASSERT_NE(index, 0u);
            EXPECT_TRUE(KemLabelFontHasGlyph(&font, code));
            ExpectGlyph(*KemLabelFontGetGlyph(&font, code), ref.Glyph(index), code);
        }
        // Every mapped code point of the plane has its record, and the extremes cover them all.
        FT_UInt index = 0;
        uint32_t mapped = 0;
        for (FT_ULong code = FT_Get_First_Char(ref.face, &index); index && code < 0x10000;
             code = FT_Get_Next_Char(ref.face, code, &index), ++mapped)
        {
            ASSERT_TRUE(KemLabelFontHasGlyph(&font, (uint32_t)code)) << std::hex << code;
            const KemLabelGlyph* g = KemLabelFontGetGlyph(&font, (uint32_t)code);
            ASSERT_LE(g->top, KemLabelFontGetMaxTop(&font));
            ASSERT_GE(g->bottom, KemLabelFontGetMinBottom(&font));
        }
        EXPECT_GT(mapped, 3000u);
        // A code point the face lacks gets the face's default glyph (glyph 0).
        ASSERT_EQ(FT_Get_Char_Index(ref.face, 0x4E00), 0u);
        EXPECT_FALSE(KemLabelFontHasGlyph(&font, 0x4E00));
        EXPECT_EQ(KemLabelFontGetGlyph(&font, 0x4E00), &font.defaultGlyph);
        ExpectGlyph(font.defaultGlyph, ref.Glyph(0), 0);
        EXPECT_EQ(KemLabelFontGetGlyph(&font, 0x1F600), &font.defaultGlyph);
        KemLabelFontDestruct(&font);
    }
}

TEST(KemLabelFont, TextCoverage)
{
    KemLabelFont font;
    ASSERT_TRUE(KemLabelFontConstruct(&font, "DejaVu Sans", 0, nullptr));
    struct Case
    {
        const char* text;
        bool has;
    } cases[] = {
        {"", true},
        {"Zo\xC3\xAB \xE2\x86\x92 \xD0\x96", true}, // Zoë → Ж
        {"a\xE4\xB8\x80", false},                  // a CJK ideograph DejaVu lacks
        {"abc\xC3", false},                        // cut sequence
        {"\x80", false},                           // stray continuation byte
        {"\xF0\x9F\x98\x80", false},               // four-byte sequences are not read
    };
    for (const Case& c : cases)
        EXPECT_EQ(KemLabelFontHasGlyphs(&font, c.text), c.has) << c.text;
    const uint16_t wide[] = {'Z', 0xEB, 0x416, 0};
    const uint16_t surrogate[] = {'a', 0xD83D, 0xDE00, 0};
    EXPECT_TRUE(KemLabelFontHasGlyphsWide(&font, wide));
    EXPECT_FALSE(KemLabelFontHasGlyphsWide(&font, surrogate));
    KemLabelFontDestruct(&font);
}

TEST(KemLabelFont, SharedAndDefaultFonts)
{
    KemSharedPtr a;
    EXPECT_FALSE(KemLabelFontGetShared(&a, nullptr, 0, nullptr));
    EXPECT_EQ(a.object, nullptr);
    ASSERT_TRUE(KemLabelFontInitialize());
    ASSERT_TRUE(KemLabelFontGetShared(&a, nullptr, 0, nullptr));
    const KemLabelFont* def = static_cast<const KemLabelFont*>(a.object);
    EXPECT_EQ(KemLabelFontGetFaceName(def), nullptr);
    EXPECT_TRUE(KemLabelFontHasGlyph(def, 'A'));
    EXPECT_EQ(a.counts->useCount.load(), 2);

    KemSharedPtr b;
    ASSERT_TRUE(KemLabelFontGetShared(&b, "DejaVu Sans", KemLabelFontItalic, nullptr));
    EXPECT_NE(b.object, a.object);
    EXPECT_EQ(b.counts->useCount.load(), 1);
    KemLabelFontSetDefault(&b);
    KemSharedPtr c;
    ASSERT_TRUE(KemLabelFontGetShared(&c, nullptr, 0, nullptr));
    EXPECT_EQ(c.object, b.object);
    // The old default lives on in its remaining holder.
    EXPECT_EQ(a.counts->useCount.load(), 1);
    KemSharedPtrDestruct(&c);
    KemLabelFontUninitialize();
    EXPECT_FALSE(KemLabelFontGetShared(&c, nullptr, 0, nullptr));
    KemSharedPtrDestruct(&a);
    KemSharedPtrDestruct(&b);
}
