/*
 * Drives the log dialog's list through its functions, with a real listener as the filter behind
 * it. A fill turns the filter's levels into rows of cells, clicks change only those cells, and
 * Apply writes them back, so the filter has to be asked separately to see what was stored. The
 * verbose flag takes a shorter path and reaches the filter at once. The fixture registers three
 * categories whose names sort differently by byte than by letter, and gives a level to two of
 * them. The caption test needs none of this and stands alone.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Os/KemLog.h"
#include "Os/KemLogListener.h"
#include "Os/KemOs.h"
#include "Render/KemLogDialog.h"

namespace
{
// The tests look at the listener's filter and not at its output, so records that reach it are
// dropped.
void Ignore(KemLogListener*, const KemLogRecord*) {}

class KemLogDialogModel : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(KemOsInitialize());
        zeta = KemLogRegisterCategory("ZetaDialogTest", "last by name");
        lower = KemLogRegisterCategory("aDialogTest", "lower case sorts after capitals");
        upper = KemLogRegisterCategory("ADialogTest", "capital first");
        ASSERT_GE(zeta, 0);
        KemLogListenerConstruct(&filter, Ignore, nullptr, KemAllocatorGetDefault());
        // ADialogTest gets no entry here, which is why its row is expected to be off at each
        // level.
        ASSERT_TRUE(KemLogListenerApplyConfig(&filter, "error@ZetaDialogTest info@aDialogTest", false));
    }
    void TearDown() override
    {
        KemLogDialogListFree(&list);
        KemLogListenerDestruct(&filter);
        KemOsUninitialize();
    }
    // Tests find rows by category because the row number depends on the sort. -1 means no row;
    // callers use the result as an index, so the list must be filled after the registration.
    int RowOf(int category)
    {
        for (uint32_t r = 0; r < list.count; r++)
            if (list.rows[r].category == category)
                return (int)r;
        return -1;
    }
    std::string Cells(int category)
    {
        // One digit per cell, most severe level first: 1 is on and 2 is off, so "112222222" means
        // on for the first two levels only.
        std::string s;
        for (uint8_t c : list.rows[RowOf(category)].cells)
            s += (char)('0' + c);
        return s;
    }
    KemLogListener filter;
    // TearDown frees the list even when a test stops at a failed ASSERT before the fill, so it
    // must start zeroed.
    KemLogDialogList list = {};
    int zeta = -1, lower = -1, upper = -1;
};

TEST_F(KemLogDialogModel, RowsFollowTheRegisteredCategoriesInByteOrderAndTheFilter)
{
    filter.header = 0;
    ASSERT_TRUE(KemLogDialogListFill(&list, &filter, KemAllocatorGetDefault()));
    EXPECT_EQ((int)list.count, KemLogGetNumCategories());
    // Strictly less also rules out a category that is listed twice.
    for (uint32_t r = 1; r < list.count; r++)
        EXPECT_LT(std::string(KemLogGetCategoryName(list.rows[r - 1].category)),
                  std::string(KemLogGetCategoryName(list.rows[r].category)));
    EXPECT_LT(RowOf(upper), RowOf(lower)) << "the capital comes first";
    // 'Z' is 0x5A and 'a' is 0x61; an order that ignored case would put them the other way round.
    EXPECT_LT(RowOf(zeta), RowOf(lower)) << "byte order, not case-folded";
    EXPECT_EQ(Cells(zeta), "112222222") << "a level selects the levels up to it";
    EXPECT_EQ(Cells(lower), "111122222");
    EXPECT_EQ(Cells(upper), "222222222");
    EXPECT_FALSE(list.verbose);
    for (uint8_t h : list.header)
        EXPECT_EQ(h, KemLogDialogImageOff);
}

TEST_F(KemLogDialogModel, ClicksToggleCellsRowsAndColumns)
{
    ASSERT_TRUE(KemLogDialogListFill(&list, &filter, KemAllocatorGetDefault()));
    const uint32_t row = (uint32_t)RowOf(zeta);
    struct Step
    {
        const char* what;
        int column; // 0 name, 1-9 level, negative: header -column
        const char* zetaAfter;
    } steps[] = {
        {"a level cell flips", 3, "111222222"},
        {"and back", 3, "112222222"},
        {"the name cell: all on, toggle set", 0, "111111111"},
        {"the name cell again: all off", 0, "222222222"},
        {"the name cell a third time: on", 0, "111111111"},
        {"a level header: on in every row", -5, "111111111"},
        {"the same header again: off in every row", -5, "111121111"},
    };
    for (const Step& s : steps)
    {
        SCOPED_TRACE(s.what);
        // A header keeps its own state and does not look at the cells. It starts off, so the first
        // click sets level 5 on, which it already is in this row, and the second sets it off.
        if (s.column < 0)
            KemLogDialogListClickHeader(&list, (uint32_t)-s.column);
        else
            KemLogDialogListClick(&list, row, (uint32_t)s.column);
        EXPECT_EQ(Cells(zeta), s.zetaAfter);
    }
    // Cells count from 0 and columns from 1, so index 4 is level 5.
    EXPECT_EQ(Cells(upper)[4], '2') << "the header's last state reached every row";
    // Out of range clicks change nothing.
    KemLogDialogListClick(&list, list.count, 1);
    KemLogDialogListClick(&list, row, 10);
    KemLogDialogListClickHeader(&list, 0);
    EXPECT_EQ(Cells(zeta), "111121111");
}

TEST_F(KemLogDialogModel, ApplyWritesOnAndOffAndLeavesUnsetCellsAlone)
{
    ASSERT_TRUE(KemLogDialogListFill(&list, &filter, KemAllocatorGetDefault()));
    KemLogDialogListClick(&list, (uint32_t)RowOf(zeta), 2); // error off
    KemLogDialogListClick(&list, (uint32_t)RowOf(upper), 5); // debug on
    EXPECT_TRUE(KemLogListenerIsEnabled(&filter, KemLogLevelError, zeta)) << "nothing written before Apply";
    // Neither the fill nor the clicks in these tests leave a cell unset, so it is set by hand. The
    // level was on before and must stay on.
    list.rows[RowOf(lower)].cells[KemLogLevelInfo] = KemLogDialogImageUnset;
    KemLogDialogListApply(&list, &filter);
    EXPECT_FALSE(KemLogListenerIsEnabled(&filter, KemLogLevelError, zeta));
    EXPECT_TRUE(KemLogListenerIsEnabled(&filter, KemLogLevelDebug, upper));
    EXPECT_TRUE(KemLogListenerIsEnabled(&filter, KemLogLevelInfo, lower)) << "an unset cell changes nothing";
}

TEST_F(KemLogDialogModel, VerboseIsWrittenAtOnce)
{
    filter.header = 1;
    ASSERT_TRUE(KemLogDialogListFill(&list, &filter, KemAllocatorGetDefault()));
    EXPECT_TRUE(list.verbose);
    KemLogDialogSetVerbose(&list, &filter, false);
    EXPECT_EQ(filter.header, 0);
    KemLogDialogSetVerbose(&list, &filter, true);
    EXPECT_EQ(filter.header, 1);
}

TEST(KemLogDialogCaption, TitleIsCutOrPaddedTo31)
{
    struct Case
    {
        const char* title;
        std::string caption;
    } cases[] = {
        {"Logging", "Logging" + std::string(24, ' ')},
        {"", std::string(31, ' ')},
        {"0123456789012345678901234567890", "0123456789012345678901234567890"},
        {"0123456789012345678901234567890123", "0123456789012345678901234567890"},
    };
    for (const Case& c : cases)
    {
        // One more than the caption's width for the terminating zero, which the comparison below
        // relies on.
        char out[KEM_LOG_DIALOG_CAPTION + 1];
        KemLogDialogCaption(c.title, out);
        EXPECT_EQ(out, c.caption) << c.title;
    }
}
} // namespace
