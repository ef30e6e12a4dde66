/*
 * Exercises the process-wide string accessors on small tables: reading around the count, writing,
 * and reading with no table bound. Empty results are compared by pointer, so they must be the one
 * shared empty text and not just some empty string. The tables are local arrays, which is why
 * teardown unbinds them.
 */
#include <gtest/gtest.h>

#include "Os/KemString.h"
#include "app/Config/AppStrings.h"

namespace
{
// The accessors are process-wide: every test starts from "no table".
class AppStringsTest : public ::testing::Test
{
  protected:
    void TearDown() override { AppStringsConstruct(nullptr); }
};
} // namespace

TEST_F(AppStringsTest, ReadsUpToAndIncludingTheCount)
{
    const char* table[] = {"zero", "one", "two", "three (slot at the count)", "beyond"};
    const AppStringsDescription description = {table, 3, 0, nullptr, nullptr, 0};
    AppStringsConstruct(&description);
    EXPECT_EQ(AppStringsGetCount(), 3u);
    EXPECT_STREQ(AppStringsGetString(0), "zero");
    EXPECT_STREQ(AppStringsGetString(3), "three (slot at the count)");
    // With a count of 3, index 3 is still readable and 4 is the first refused. The largest index
    // must be refused too, where a check on index + 1 would wrap to 0.
    EXPECT_EQ(AppStringsGetString(4), KemStringGetEmptyText());
    EXPECT_EQ(AppStringsGetString(0xFFFFFFFFu), KemStringGetEmptyText());

    AppStringsSetString(1, "uno");
    EXPECT_STREQ(AppStringsGetString(1), "uno");
    // The accessors work on the caller's array itself, so a write shows up there.
    EXPECT_STREQ(table[1], "uno");
    AppStringsSetString(2, nullptr);
    EXPECT_EQ(AppStringsGetString(2), KemStringGetEmptyText());
}

TEST_F(AppStringsTest, WithoutTableEverythingReadsEmpty)
{
    AppStringsConstruct(nullptr);
    EXPECT_EQ(AppStringsGetCount(), 0u);
    EXPECT_EQ(AppStringsGetString(0), KemStringGetEmptyText());
    AppStringsSetString(0, "ignored"); // no table: nothing to write into

    // A count set without a table must not make readers touch memory.
    AppStringsSetCount(5);
    EXPECT_EQ(AppStringsGetString(3), KemStringGetEmptyText());

    const char* table[] = {"a", "b"};
    AppStringsSetTable(table);
    AppStringsSetCount(1);
    EXPECT_STREQ(AppStringsGetString(1), "b");
    EXPECT_EQ(AppStringsGetString(2), KemStringGetEmptyText());
}
