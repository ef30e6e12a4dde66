/*
 * Checks labels, their text segments and the sharing between copies. A label holds a picture in a
 * counted buffer and a vector of segments; a segment holds a counted font and its text as UTF-8,
 * UTF-16 or both, converting on the first request for the form that is not valid. The tests follow
 * the use counts through copy, assignment and destruction, so an extra or a lost reference shows
 * as a wrong number.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "Render/KemLabelFont.h"
#include "Render/KemVideoLabel.h"

namespace
{
// Compares by the reported length and not up to a zero, so a wrong length fails as well.
std::vector<uint16_t> Units(const uint16_t* text, uint32_t length)
{
    return std::vector<uint16_t>(text, text + length);
}

// The default font for the segments that take none.
struct DefaultFont
{
    DefaultFont() { EXPECT_TRUE(KemLabelFontInitialize()); }
    ~DefaultFont() { KemLabelFontUninitialize(); }
};
} // namespace

TEST(KemVideoLabel, ConstructPictureAndPixelRect)
{
    KemVideoLabel label;
    KemVideoLabelConstruct(&label, 10, 90, 80, 8, nullptr);
    EXPECT_EQ(label.pictureAlignment, 2u);
    EXPECT_EQ(label.secondAlignment, 2u);
    EXPECT_EQ(label.textAlignment, 1u);
    EXPECT_EQ(label.alpha, 0);
    EXPECT_EQ(label.pictureWidth, 0u);
    KemRect r;
    // Position and size are percentages of the frame: 10% of 1280 is 128 and 90% of 720 is 648.
    // The height of 8% would be 57.6, yet 56 is expected, so the result is not simply cut to whole
    // pixels.
    KemVideoLabelGetPixelRect(&label, 1280, 720, &r);
    EXPECT_EQ(std::vector<int32_t>({r.left, r.top, r.right - r.left, r.bottom - r.top}),
              std::vector<int32_t>({128, 648, 1024, 56}));

    // 3 x 2 pixels of 4 bytes make 24 bytes, each equal to its index, so pixels[23] checks the
    // last one.
    std::vector<uint8_t> rgba(3 * 2 * 4);
    for (size_t i = 0; i < rgba.size(); ++i)
        rgba[i] = (uint8_t)i;
    ASSERT_TRUE(KemVideoLabelSetPicture(&label, rgba.data(), 3, 2, 77));
    rgba[0] = 0xFF; // the label keeps its own copy
    EXPECT_EQ(label.pixels[0], 0);
    EXPECT_EQ(label.pixels[23], 23);
    EXPECT_EQ(label.pictureParameter, 77u);

    KemVideoLabel copy;
    ASSERT_NE(KemVideoLabelConstructCopy(&copy, &label), nullptr);
    EXPECT_EQ(copy.pixels, label.pixels); // shared by reference count
    EXPECT_FALSE(KemDataBufferIsUnique(&label.pictureData));
    // A size whose byte count passes 32 bits is refused and the picture stays.
    EXPECT_FALSE(KemVideoLabelSetPicture(&label, rgba.data(), 0x10000, 0x10000, 0));
    // 0x10000 x 0x10000 x 4 is 2^34, which wraps to 0 in 32 bits; a check of the wrapped number
    // would let it pass.
    EXPECT_EQ(label.pictureWidth, 3u);
    // A width of 0 removes the picture and the height of 5 is not kept. The copy becomes the only
    // owner of the buffer.
    ASSERT_TRUE(KemVideoLabelSetPicture(&label, nullptr, 0, 5, 0));
    EXPECT_EQ(label.pixels, nullptr);
    EXPECT_EQ(label.pictureHeight, 0u);
    EXPECT_TRUE(KemDataBufferIsUnique(&copy.pictureData));
    EXPECT_EQ(copy.pixels[5], 5);
    KemVideoLabelDestruct(&copy);
    KemVideoLabelDestruct(&label);
}

TEST(KemVideoLabel, SegmentTextConvertsLazily)
{
    DefaultFont defaultFont;
    KemLabelTextSegment s;
    // The 8 bytes give 5 UTF-16 units: C3 AB is U+00EB and E2 86 92 is U+2192.
    ASSERT_NE(KemLabelTextSegmentConstruct(&s, "Zo\xC3\xAB \xE2\x86\x92", nullptr, 1, 2, 3, nullptr), nullptr);
    EXPECT_NE(s.font.object, nullptr); // the default font
    EXPECT_EQ(s.alpha, 255);
    EXPECT_FALSE(s.wideValid);
    EXPECT_EQ(Units(KemLabelTextSegmentGetWideText(&s), KemLabelTextSegmentGetWideLength(&s)),
              (std::vector<uint16_t>{'Z', 'o', 0xEB, ' ', 0x2192}));
    EXPECT_TRUE(s.wideValid && s.textValid);

    const uint16_t wide[] = {'A', 0x416, 0x20AC, 0};
    ASSERT_TRUE(KemLabelTextSegmentSetWideText(&s, wide));
    // Setting one form makes the other invalid. Reading it converts again: 1 + 2 + 3 bytes for the
    // three characters.
    EXPECT_FALSE(s.textValid);
    EXPECT_EQ(KemLabelTextSegmentGetWideLength(&s), 3u);
    EXPECT_STREQ(KemLabelTextSegmentGetText(&s), "A\xD0\x96\xE2\x82\xAC");
    EXPECT_EQ(KemLabelTextSegmentGetTextLength(&s), 6u);

    ASSERT_TRUE(KemLabelTextSegmentSetText(&s, "%s %d", "Room", 42));
    EXPECT_FALSE(s.wideValid);
    EXPECT_EQ(Units(KemLabelTextSegmentGetWideText(&s), KemLabelTextSegmentGetWideLength(&s)),
              (std::vector<uint16_t>{'R', 'o', 'o', 'm', ' ', '4', '2'}));

    // Malformed UTF-8 gives an empty UTF-16 text.
    for (const char* bad : {"ab\xC3", "\x80xyz", "a\xF0\x9F\x98\x80", "\xE2\x28\xA1"})
    {
        // The text is a printf format, so outside strings go through "%s".
        ASSERT_TRUE(KemLabelTextSegmentSetText(&s, "%s", bad));
        // One bad sequence empties the whole text, including the good letters around it. The third
        // string, a four-byte character past U+FFFF, is treated the same way.
        EXPECT_EQ(KemLabelTextSegmentGetWideLength(&s), 0u) << bad;
        EXPECT_EQ(KemLabelTextSegmentGetWideText(&s)[0], 0);
    }
    KemLabelTextSegmentDestruct(&s);
}

TEST(KemVideoLabel, CopiesShareFontsAndCopyValidText)
{
    DefaultFont defaultFont;
    KemSharedPtr font;
    ASSERT_TRUE(KemLabelFontGetShared(&font, "DejaVu Sans", KemLabelFontBold, nullptr));
    KemVideoLabel label;
    KemVideoLabelConstruct(&label, 0, 0, 100, 10, nullptr);
    KemLabelTextSegment s;
    ASSERT_NE(KemLabelTextSegmentConstruct(&s, "Alice", &font, 255, 255, 255, nullptr), nullptr);
    const uint16_t wide[] = {'B', 'o', 'b', 0};
    ASSERT_TRUE(KemLabelTextSegmentSetWideText(&s, wide));
    // Any non-null value will do; it lets the check below show that a copy does not take the
    // cached font along.
    s.cachedFont = &s;
    ASSERT_TRUE(KemVector_KemLabelTextSegmentPushBack(&label.segments, &s));
    KemLabelTextSegmentDestruct(&s);
    // One use is held by the test's own pointer and one by the segment in the label; the segment s
    // has given its use back.
    EXPECT_EQ(font.counts->useCount.load(), 2);

    KemVector_KemVideoLabel labels;
    KemVector_KemVideoLabelConstructDefault(&labels, KemAllocatorGetDefault());
    ASSERT_TRUE(KemVector_KemVideoLabelPushBack(&labels, &label));
    ASSERT_TRUE(KemVector_KemVideoLabelPushBack(&labels, &label));
    // Each of the two pushed labels brings a segment with its own use of the font.
    EXPECT_EQ(font.counts->useCount.load(), 4);
    KemLabelTextSegment* copied = labels.begin[1].segments.begin;
    EXPECT_EQ(copied->cachedFont, nullptr);
    EXPECT_FALSE(copied->textValid);
    EXPECT_STREQ(KemLabelTextSegmentGetText(copied), "Bob");
    EXPECT_EQ(copied->font.object, font.object);

    // Assigning over a label with other segments replaces them.
    ASSERT_TRUE(KemLabelTextSegmentSetText(copied, "Carol"));
    ASSERT_TRUE(KemVideoLabelAssign(&label, &labels.begin[1]));
    EXPECT_STREQ(KemLabelTextSegmentGetText(label.segments.begin), "Carol");
    KemLabelTextSegmentSetFont(label.segments.begin, nullptr);
    EXPECT_NE(label.segments.begin->font.object, font.object);
    // The assignment replaced one use by another. Only the switch to the default font released
    // one, leaving the test's pointer and the two labels in the vector.
    EXPECT_EQ(font.counts->useCount.load(), 3);

    KemVector_KemVideoLabelDestruct(&labels);
    KemVideoLabelDestruct(&label);
    EXPECT_EQ(font.counts->useCount.load(), 1);
    KemSharedPtrDestruct(&font);
}
