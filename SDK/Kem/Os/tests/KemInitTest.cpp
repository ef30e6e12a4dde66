/*
 * Runs tables of init and uninit functions through the counted and uncounted table calls, then
 * starts and stops the whole OS layer. The table functions write short marks to a shared trace, so
 * one string comparison checks both which entries ran and their order. The fixture clears the
 * trace and the failure switch before each table test; the OS test uses neither and balances its
 * own starts and stops.
 */
#include <gtest/gtest.h>

#include <string>

#include "Os/KemInit.h"

namespace
{
// Calls are recorded in order so a test can check which entries ran and in what order.
std::string g_trace;
// Makes Init3 report failure after it has written its mark, so a failed entry still shows in the
// trace.
bool g_failThird = false;

bool Init1() { g_trace += "i1 "; return true; }
bool Init2() { g_trace += "i2 "; return true; }
bool Init3() { g_trace += "i3 "; return !g_failThird; }
void Uninit1() { g_trace += "u1 "; }
void Uninit2() { g_trace += "u2 "; }
void Uninit3() { g_trace += "u3 "; }

const KemInitTableEntry kTable[] = {{Init1, Uninit1}, {Init2, Uninit2}, {Init3, Uninit3}};

class KemInitTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        g_trace.clear();
        g_failThird = false;
    }
};
} // namespace

TEST_F(KemInitTest, FailingEntryUndoesEarlierEntriesInReverse)
{
    g_failThird = true;
    int counter = 0;
    EXPECT_FALSE(KemInitTableInitializeCounted(kTable, 3, &counter));
    // The entry that failed gets no u3: just the two that had succeeded are undone.
    EXPECT_EQ(g_trace, "i1 i2 i3 u2 u1 ");
    EXPECT_EQ(counter, 0);

    // A later call starts again from scratch.
    g_failThird = false;
    g_trace.clear();
    EXPECT_TRUE(KemInitTableInitializeCounted(kTable, 3, &counter));
    EXPECT_EQ(g_trace, "i1 i2 i3 ");
    EXPECT_EQ(counter, 1);
}

TEST_F(KemInitTest, CountedTableRunsOnFirstInitAndLastUninit)
{
    int counter = 0;
    EXPECT_TRUE(KemInitTableInitializeCounted(kTable, 3, &counter));
    EXPECT_TRUE(KemInitTableInitializeCounted(kTable, 3, &counter));
    EXPECT_EQ(g_trace, "i1 i2 i3 ");
    EXPECT_EQ(counter, 2);

    KemInitTableUninitializeCounted(kTable, 3, &counter);
    // This stop lowers the counter from 2 to 1, so the trace must not grow yet.
    EXPECT_EQ(g_trace, "i1 i2 i3 ");
    KemInitTableUninitializeCounted(kTable, 3, &counter);
    EXPECT_EQ(g_trace, "i1 i2 i3 u3 u2 u1 ");
    EXPECT_EQ(counter, 0);

    // An unbalanced extra stop neither runs the table nor drives the counter negative.
    KemInitTableUninitializeCounted(kTable, 3, &counter);
    EXPECT_EQ(g_trace, "i1 i2 i3 u3 u2 u1 ");
    EXPECT_EQ(counter, 0);
}

TEST_F(KemInitTest, NullEntriesCountAsSuccessAndAreSkipped)
{
    const KemInitTableEntry table[] = {{Init1, nullptr}, {nullptr, Uninit2}, {Init3, Uninit3}};
    EXPECT_TRUE(KemInitTableInitialize(table, 3));
    KemInitTableUninitialize(table, 3);
    // Entry 2 has no init but its uninit still runs, and entry 1 leaves no mark when undone.
    EXPECT_EQ(g_trace, "i1 i3 u3 u2 ");

    g_trace.clear();
    g_failThird = true;
    EXPECT_FALSE(KemInitTableInitialize(table, 3));
    // The null init of entry 2 counted as success, so the rollback calls its u2.
    EXPECT_EQ(g_trace, "i1 i3 u2 ");
}

#include "Os/KemLog.h"
#include "Os/KemOs.h"
#include "Os/KemRandom.h"

TEST(KemOsTest, StartsOnceAndRegistersItsCategories)
{
    ASSERT_TRUE(KemOsInitialize());
    // Two starts make two users, so two stops are needed before the layer goes down.
    ASSERT_TRUE(KemOsInitialize());
    const struct
    {
        const char* name;
        int index;
    } categories[] = {{"KemMutex", KemOsGetMutexCategory()},
                      {"KemTimer", KemOsGetTimerCategory()},
                      {"KemQueue", KemOsGetQueueCategory()},
                      {"KemUnknown", KemLogGetUnknownCategory()}};
    for (const auto& c : categories)
    {
        EXPECT_GE(c.index, 0) << c.name;
        EXPECT_EQ(KemLogGetCategoryByName(c.name), c.index) << c.name;
    }
    EXPECT_STREQ(KemLogGetCategoryDescription(KemOsGetTimerCategory()), "Timer management");
    uint8_t bytes[16];
    EXPECT_TRUE(KemRandomGetBytes(bytes, sizeof bytes));

    KemOsUninitialize();
    EXPECT_TRUE(KemRandomGetBytes(bytes, sizeof bytes)); // still up: one user left
    KemOsUninitialize();
    EXPECT_FALSE(KemRandomGetBytes(bytes, sizeof bytes));

    // A later start works again from scratch and finds the same categories.
    int mutex = KemOsGetMutexCategory();
    ASSERT_TRUE(KemOsInitialize());
    EXPECT_EQ(KemOsGetMutexCategory(), mutex);
    KemOsUninitialize();
}
