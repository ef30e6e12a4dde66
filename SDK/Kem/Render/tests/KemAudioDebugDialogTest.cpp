/*
 * Checks the data behind the audio buffer display: the bar colour rule, the filling of rows from
 * buffer statistics, and a refresh without devices. Statistics are built in time units, turned
 * into text and bar values in a view, and compared there. The fixture starts the Kem OS layer
 * before a test body and stops it afterwards, so vectors and dialog are created and destructed in
 * between.
 */
#include <gtest/gtest.h>

#include <string>

#include "Os/KemOs.h"
#include "Render/KemAudioDebugDialog.h"
#include "Render/KemDiagnosticWindow.h"

namespace
{
// KemTime units in one millisecond: a level of 60 is stored as 60000000 and shown as 60 again.
const KemTime kMs = 1000000;

// Owns the statistics vector of one test. Entries share the thresholds 40, 120 and 200 ms, so only
// name and level make their rows differ.
struct Stats
{
    KemVector_KemAudioBufferStats v;
    Stats() { KemVector_KemAudioBufferStatsConstructDefault(&v, KemAllocatorGetDefault()); }
    ~Stats() { KemVector_KemAudioBufferStatsDestruct(&v); }
    void Add(const char* name, KemTime levelMs)
    {
        KemAudioBufferStats s;
        KemAudioBufferStatsConstruct(&s, KemAllocatorGetDefault());
        KemStringAssignCStr(&s.name, name);
        s.buf = levelMs * kMs;
        s.low = 40 * kMs;
        s.high = 120 * kMs;
        s.max = 200 * kMs;
        // One unit short of 1501 ms: rounding would print 1501, truncation prints 1500.
        s.over = 1500 * kMs + 999999;
        s.under = 70 * kMs;
        ASSERT_TRUE(KemVector_KemAudioBufferStatsPushBack(&v, &s));
        // Rows are filled from the vector after this element is gone, so the tests rely on the
        // pushed element having its own name.
        KemAudioBufferStatsDestruct(&s);
    }
};

class KemAudioDebugModel : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(KemOsInitialize()); }
    void TearDown() override { KemOsUninitialize(); }
};

TEST_F(KemAudioDebugModel, BarColourFollowsTheThresholds)
{
    // Neighbouring levels pin a boundary from both sides: 40 and 120 themselves are green, and
    // 195, exactly 200 - 5, is still yellow.
    struct Case
    {
        int64_t level;
        uint32_t colour;
    } cases[] = {
        {3, KemDiagColourRed},      // nearly empty
        {4, KemDiagColourRed},      {5, KemDiagColourYellow}, // below low
        {39, KemDiagColourYellow},  {40, KemDiagColourGreen}, // low .. high
        {120, KemDiagColourGreen},  {121, KemDiagColourYellow}, // above high
        {195, KemDiagColourYellow}, {196, KemDiagColourRed},    // within 5 ms of the maximum
    };
    for (const Case& c : cases)
        EXPECT_EQ(KemAudioDebugBarColour(c.level, 40, 120, 200), c.colour) << c.level << " ms";
}

TEST_F(KemAudioDebugModel, FiveRowsOfSevenStreamsAndEmptiedRows)
{
    KemAudioDebugView view;
    KemAudioDebugViewClear(&view);
    // Two streams more than there are rows: the first five appear in vector order, stream5 and
    // stream6 in none.
    Stats seven;
    for (int i = 0; i < 7; i++)
        seven.Add(("stream" + std::to_string(i)).c_str(), 60 + i);
    KemAudioDebugFillRows(&view, &seven.v, 5);
    for (int r = 0; r < 5; r++)
        EXPECT_EQ(std::string(view.rows[r].name), "stream" + std::to_string(r));
    const KemAudioDebugRow& first = view.rows[0];
    EXPECT_STREQ(first.level, "60");
    EXPECT_STREQ(first.overrun, "1500") << "whole milliseconds, truncated";
    EXPECT_STREQ(first.underrun, "70");
    EXPECT_STREQ(first.low, "40");
    EXPECT_STREQ(first.high, "120");
    EXPECT_STREQ(first.maximum, "200");
    EXPECT_EQ(first.barRange, 200);
    EXPECT_EQ(first.barPosition, 60);
    EXPECT_EQ(first.barColour, (uint32_t)KemDiagColourGreen);

    // Filling the same view again would expose text left over from the first pass. Level 150 lies
    // above high 120 but not above 195, hence yellow.
    Stats two;
    two.Add("a", 3);
    two.Add("b", 150);
    KemAudioDebugFillRows(&view, &two.v, 5);
    EXPECT_STREQ(view.rows[0].name, "a");
    EXPECT_EQ(view.rows[0].barColour, (uint32_t)KemDiagColourRed);
    EXPECT_EQ(view.rows[1].barColour, (uint32_t)KemDiagColourYellow);
    for (int r = 2; r < 5; r++)
    {
        SCOPED_TRACE(r);
        EXPECT_STREQ(view.rows[r].name, "");
        EXPECT_STREQ(view.rows[r].level, "");
        EXPECT_STREQ(view.rows[r].maximum, "");
        // An emptied row keeps a non-zero range, with the position at its start, so the bar shows
        // nothing.
        EXPECT_EQ(view.rows[r].barRange, 1);
        EXPECT_EQ(view.rows[r].barPosition, 0);
    }
}

TEST_F(KemAudioDebugModel, WithoutDevicesTheClocksAreBlankAndTheRowsStay)
{
    KemAudioDebugDialog dialog;
    ASSERT_NE(KemAudioDebugDialogConstruct(&dialog, nullptr, nullptr, KemAllocatorGetDefault()), nullptr);
    EXPECT_EQ(dialog.rowCount, 5u);
    KemAudioDebugView view;
    KemAudioDebugViewClear(&view);
    Stats one;
    one.Add("kept", 50);
    KemAudioDebugFillRows(&view, &one.v, 5);
    // Set beforehand, so that blank clocks afterwards prove the refresh cleared them.
    KemSnprintf(view.playbackClock, sizeof(view.playbackClock), "48000");
    KemSnprintf(view.captureClock, sizeof(view.captureClock), "16000");
    KemAudioDebugDialogRefresh(&dialog, &view);
    EXPECT_STREQ(view.playbackClock, "");
    EXPECT_STREQ(view.captureClock, "");
    EXPECT_STREQ(view.rows[0].name, "kept") << "rows are not refreshed without a speaker";
    KemAudioDebugDialogDestruct(&dialog);
}
} // namespace
