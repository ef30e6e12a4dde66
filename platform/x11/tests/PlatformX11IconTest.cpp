// The _NET_WM_ICON decoder: which entry it takes and where it stops, over values built as Xlib
// hands them over (format-32 items as C longs).
#include <gtest/gtest.h>

#include <vector>

#include "x11/PlatformX11Property.h"

namespace
{

// Builds one icon as the property stores it: width, height, then w * h pixels. A different fill
// per entry shows which one the decoder took.
std::vector<long> Entry(uint32_t w, uint32_t h, uint32_t fill)
{
    std::vector<long> items = {(long)w, (long)h};
    items.insert(items.end(), (size_t)w * h, (long)fill);
    return items;
}

std::vector<long> Join(std::initializer_list<std::vector<long>> parts)
{
    std::vector<long> all;
    for (const auto& p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

struct IconCase
{
    const char* what;
    std::vector<long> items;
    // The size of the output buffer in pixels; an entry with more than this cannot be chosen.
    size_t maxPixels;
    bool found;
    uint32_t width, height, fill;
};

} // namespace

TEST(PlatformX11DecodeIcon, ChoosesTheSmallestOfAtLeast16ElseTheLargest)
{
    // In the first case 48, 16 and 32 all reach 16 and 16 is the smallest, so fill 2 is expected.
    // In the truncated case the last header promises 32 * 32 = 1024 pixels but two follow, so the
    // 16 x 16 entry before it must win.
    const IconCase cases[] = {
        {"smallest of 16 or more", Join({Entry(48, 48, 3), Entry(8, 8, 1), Entry(16, 16, 2), Entry(32, 32, 4)}),
         4096, true, 16, 16, 2},
        {"all small: the largest", Join({Entry(4, 4, 1), Entry(12, 12, 2), Entry(8, 8, 3)}), 4096, true, 12, 12, 2},
        {"16 wide but 8 high is small", Join({Entry(16, 8, 1), Entry(20, 20, 2)}), 4096, true, 20, 20, 2},
        {"too large for the buffer is passed over", Join({Entry(64, 64, 1), Entry(8, 8, 2)}), 1024, true, 8, 8, 2},
        {"truncated last entry ends the walk", Join({Entry(16, 16, 1), {32, 32, 5, 5}}), 4096, true, 16, 16, 1},
        {"oversized sides end the walk", Join({Entry(2, 2, 7), {0xffffffffL, 0xffffffffL, 1}}), 4096, true, 2, 2, 7},
        {"zero side ends the walk", Join({{0, 4}, Entry(16, 16, 1)}), 4096, false, 0, 0, 0},
        {"only a header", {16}, 4096, false, 0, 0, 0},
        {"empty", {}, 4096, false, 0, 0, 0},
    };
    for (const IconCase& c : cases)
    {
        SCOPED_TRACE(c.what);
        // The value in an allocation of exactly its size (the sanitizer catches a read past it).
        std::vector<long> items = c.items;
        PlatformX11Property property = {0, 32, items.empty() ? nullptr : (const uint8_t*)items.data(), items.size()};
        // The filler differs from each fill used above, so pixels the decoder did not write can be
        // recognised.
        std::vector<uint32_t> pixels(c.maxPixels, 0xdeadbeef);
        uint32_t w = 0, h = 0;
        ASSERT_EQ(PlatformX11DecodeIcon(&property, 16, pixels.data(), pixels.size(), &w, &h), c.found);
        if (!c.found)
            continue;
        EXPECT_EQ(w, c.width);
        EXPECT_EQ(h, c.height);
        for (size_t i = 0; i < (size_t)w * h; ++i)
            ASSERT_EQ(pixels[i], c.fill);
        // The pixel just after the icon must still hold the filler, which shows the decoder wrote
        // no further. An icon that fills the buffer has no such pixel.
        if ((size_t)w * h < pixels.size())
        {
            EXPECT_EQ(pixels[(size_t)w * h], 0xdeadbeefu);
        }
    }
}

TEST(PlatformX11DecodeIcon, TakesTheLow32BitsOfEachLongAndOnlyFormat32)
{
    // ARGB with alpha set: a long whose upper half the server never fills.
    std::vector<long> items = {1, 1, (long)0x80ff0000u};
    PlatformX11Property property = {0, 32, (const uint8_t*)items.data(), items.size()};
    uint32_t pixel = 0, w = 0, h = 0;
    // The 1 x 1 icon is below 16 but is the only entry, so it is taken as the largest, and it fits
    // the one-pixel buffer exactly.
    ASSERT_TRUE(PlatformX11DecodeIcon(&property, 16, &pixel, 1, &w, &h));
    EXPECT_EQ(pixel, 0x80ff0000u);
    // The same data under another item format must be refused.
    property.format = 8;
    EXPECT_FALSE(PlatformX11DecodeIcon(&property, 16, &pixel, 1, &w, &h));
}
