/*
 * Checks the drawing helpers of the diagnostic windows on an in-memory canvas of 120 x 60 pixels.
 * The fixture brings up the OS layer, the label font module and an 11-high font before each test
 * and takes them down in reverse. The tests draw text, controls and bars, then mostly judge the
 * result by counting matching pixels in a rectangle.
 */
#include <gtest/gtest.h>

#include "Os/KemOs.h"
#include "Render/KemDiagnosticWindow.h"
#include "Render/KemLabelFont.h"

namespace
{
class KemDiagnosticCanvas : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Drawing needs the label font only, not a display.
        ASSERT_TRUE(KemOsInitialize());
        ASSERT_TRUE(KemLabelFontInitialize());
        ASSERT_TRUE(KemDiagFontConstruct(&font, 11));
        // The canvas holds a pointer to the fixture's font, so the font has to stay constructed
        // until the last drawing call.
        canvas.font = &font;
        KemDiagCanvasResize(&canvas, 120, 60);
    }
    void TearDown() override
    {
        KemDiagFontDestruct(&font);
        KemLabelFontUninitialize();
        KemOsUninitialize();
    }
    // The rectangle is half-open: x 40 with w 80 covers columns 40 to 119, the canvas's last.
    int Count(int x, int y, int w, int h, bool (*match)(uint32_t))
    {
        int n = 0;
        for (int row = y; row < y + h; row++)
            for (int col = x; col < x + w; col++)
                n += match(KemDiagCanvasPixel(&canvas, col, row)) ? 1 : 0;
        return n;
    }
    KemDiagFont font;
    KemDiagCanvas canvas;
};

// Only the low byte decides, so a strong colour whose low byte is small counts as dark too.
bool Dark(uint32_t p) { return (p & 0xFF) < 0x80; }

TEST_F(KemDiagnosticCanvas, TextStaysInItsBoxAndTheLabelFontLaysItOut)
{
    EXPECT_GT(KemDiagFontMeasure(&font, "Bandwidth"), KemDiagFontMeasure(&font, "TX"));
    EXPECT_EQ(KemDiagFontMeasure(&font, ""), 0);
    KemDiagText(&canvas, 10, 10, 30, 16, "a text much wider than its box", KemDiagAlignLeft);
    // Without this lower bound, the zero counts below would also pass if nothing were drawn. The
    // box covers columns 10 to 39 and rows 10 to 25, so they start at column 40 and row 26.
    EXPECT_GT(Count(10, 10, 30, 16, Dark), 20);
    EXPECT_EQ(Count(40, 0, 80, 60, Dark), 0) << "cut at the box";
    EXPECT_EQ(Count(0, 26, 120, 34, Dark), 0);
    // Malformed UTF-8 is drawn as replacement glyphs, never read past.
    KemDiagText(&canvas, 0, 40, 120, 16, "\xE2\x82", KemDiagAlignRight);
}

TEST_F(KemDiagnosticCanvas, ControlsPartlyOutsideTheCanvasAreCut)
{
    // Everything here reaches past some edge; the sanitizer catches a write outside.
    KemDiagFill(&canvas, -50, -50, 500, 500, KemDiagColourFace);
    KemDiagSunken(&canvas, 100, 50, 80, 30, "12345", KemDiagAlignRight);
    KemDiagGroupBox(&canvas, -20, -5, 300, 300, "Bandwidth");
    KemDiagButton(&canvas, 110, -10, 40, 30, "OK", true);
    KemDiagCheckBox(&canvas, -5, 55, 60, 13, "Verbose ", true);
    const KemDiagListColumn columns[] = {{"Name", 70, KemDiagAlignLeft, 1}, {"Value", 90, KemDiagAlignCentre, 0}};
    KemDiagList(&canvas, 60, 20, 200, 100, columns, 2, 50, {3, 20},
                [](void*, int row, int) { return KemDiagListCell{row % 2 ? "odd" : "even", row % 3}; }, nullptr);
    KemDiagList(&canvas, -30, -30, 50, 50, columns, 2, 5, {0, 0},
                [](void*, int, int) { return KemDiagListCell{"x", 0}; }, nullptr);
    // An origin of 200 lies beyond the 120-pixel width.
    canvas.originX = 200;
    KemDiagBar(&canvas, 0, 0, 50, 10, 100, 50, KemDiagColourRed);
    canvas.originX = 0;
    // No pixel is compared in this test; reaching this point is its result.
    SUCCEED();
}

TEST_F(KemDiagnosticCanvas, BarFillsItsShareOfTheRange)
{
    struct Case
    {
        int range, position, filled; // filled: inner pixels of the 102-pixel bar
    } cases[] = {{200, 100, 50}, {200, 250, 100}, {200, -3, 0}, {0, 5, 0}, {1, 0, 0}};
    for (const Case& c : cases)
    {
        KemDiagCanvasResize(&canvas, 120, 60);
        KemDiagBar(&canvas, 0, 0, 102, 10, c.range, c.position, KemDiagColourRed);
        // Columns 1 to 100 leave out one border pixel at each end. Position 100 of 200 fills 50 of
        // them; 250 is held to the range and fills 100; -3 and a range of 0 fill none.
        EXPECT_EQ(Count(1, 5, 100, 1, [](uint32_t p) { return p == KemDiagColourRed; }), c.filled)
            << c.position << " of " << c.range;
    }
}
} // namespace
