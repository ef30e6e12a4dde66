// The counted start-up of the schema-bound message modules: its dependencies in their order,
// the unwinding when one fails, and the use count.
#include <gtest/gtest.h>

#include <string>

#include "Cmcp/KemSchemaMessages.h"
#include "Os/KemLog.h"
#include "Os/KemOs.h"
#include "Xml/KemXmlParser.h"

namespace
{

std::string g_trace;
bool g_failThird = false;

template <int N> bool Start()
{
    g_trace += "i" + std::to_string(N) + " ";
    return !(N == 3 && g_failThird);
}
template <int N> void Stop()
{
    g_trace += "u" + std::to_string(N) + " ";
}

// Replaces the table by recording entries for the test's duration.
class KemSchemaMessages : public ::testing::Test
{
protected:
    void SetUp() override
    {
        KemInitTableEntry* table = KemSchemaMessagesTable();
        for (unsigned i = 0; i < KEM_SCHEMA_MESSAGES_DEPENDENCIES; ++i)
            saved_[i] = table[i];
        table[0] = {Start<1>, Stop<1>};
        table[1] = {Start<2>, Stop<2>};
        table[2] = {Start<3>, Stop<3>};
        table[3] = {Start<4>, Stop<4>};
        g_trace.clear();
        g_failThird = false;
    }
    void TearDown() override
    {
        while (KemSchemaMessagesUses() > 0)
            KemSchemaMessagesUninitialize();
        for (unsigned i = 0; i < KEM_SCHEMA_MESSAGES_DEPENDENCIES; ++i)
            KemSchemaMessagesTable()[i] = saved_[i];
    }
    KemInitTableEntry saved_[KEM_SCHEMA_MESSAGES_DEPENDENCIES];
};

TEST(KemSchemaMessagesTable, StartsTheOsLayerThenTheXmlParserThenTheSchemaParser)
{
    const KemInitTableEntry* table = KemSchemaMessagesTable();
    EXPECT_EQ(table[1].initialize, KemOsInitialize);
    EXPECT_EQ(table[1].uninitialize, KemOsUninitialize);
    EXPECT_EQ(table[2].initialize, KemXmlParserCategoriesInitialize);
    ASSERT_NE(table[3].initialize, nullptr);

    // The real start-up registers both log categories and is undone on the last use.
    ASSERT_TRUE(KemSchemaMessagesInitialize());
    EXPECT_GE(KemLogGetCategoryByName("KemXmlParser"), 0);
    EXPECT_EQ(KemSchemaMessagesUses(), 1);
    KemSchemaMessagesUninitialize();
    EXPECT_EQ(KemSchemaMessagesUses(), 0);
}

TEST_F(KemSchemaMessages, RunsInOrderOnceAndStopsInReverseOnTheLastUse)
{
    ASSERT_TRUE(KemSchemaMessagesInitialize());
    ASSERT_TRUE(KemSchemaMessagesInitialize());
    EXPECT_EQ(g_trace, "i1 i2 i3 i4 ");
    EXPECT_EQ(KemSchemaMessagesUses(), 2);
    KemSchemaMessagesUninitialize();
    EXPECT_EQ(g_trace, "i1 i2 i3 i4 ");
    KemSchemaMessagesUninitialize();
    EXPECT_EQ(g_trace, "i1 i2 i3 i4 u4 u3 u2 u1 ");
    EXPECT_EQ(KemSchemaMessagesUses(), 0);
    KemSchemaMessagesUninitialize(); // unbalanced: nothing runs
    EXPECT_EQ(g_trace, "i1 i2 i3 i4 u4 u3 u2 u1 ");
}

TEST_F(KemSchemaMessages, AFailingThirdDependencyUndoesTheFirstTwoAndCountsNothing)
{
    g_failThird = true;
    EXPECT_FALSE(KemSchemaMessagesInitialize());
    EXPECT_EQ(g_trace, "i1 i2 i3 u2 u1 ");
    EXPECT_EQ(KemSchemaMessagesUses(), 0);
    // A later attempt starts from the beginning.
    g_failThird = false;
    g_trace.clear();
    EXPECT_TRUE(KemSchemaMessagesInitialize());
    EXPECT_EQ(g_trace, "i1 i2 i3 i4 ");
}

} // namespace
