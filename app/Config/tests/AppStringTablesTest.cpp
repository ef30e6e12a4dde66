/*
 * Loads UTF-16LE language files from a scratch folder into string tables, switches between them
 * and checks the texts, the return values and the logged messages. The fixture writes the files
 * through iconv and supplies an allocator that counts blocks and can be told to fail. The
 * accessors read one process-wide current table, so teardown unbinds it before the next test.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "Os/KemOs.h"
#include "Os/testing/KemLogCapture.h"
#include "Os/testing/KemTestAllocator.h"
#include "Os/testing/KemTestFiles.h"
#include "app/Config/AppLog.h"
#include "app/Config/AppStrings.h"

using kem_test::KemLogCapture;

namespace
{

class AppStringTablesTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        KemOsInitialize();
        AppLogCategory();
        ASSERT_TRUE(scratch_.Ok());
        folder_ = scratch_.path + "/";
    }
    void TearDown() override
    {
        AppStringsConstruct(nullptr);
        EXPECT_EQ(alloc_.LiveBlocks(), 0u);
        KemOsUninitialize();
    }
    // A UTF-16LE language file made by iconv from UTF-8 text.
    void Write(const std::string& name, const std::string& utf8)
    {
        // The unnamed stream is destroyed at the end of this statement, which flushes and closes
        // the file before iconv reads it.
        std::ofstream(folder_ + name + ".utf8", std::ios::binary) << utf8;
        const std::string cmd = "iconv -f UTF-8 -t UTF-16LE '" + folder_ + name + ".utf8' > '" + folder_ + name + "'";
        ASSERT_EQ(system(cmd.c_str()), 0);
    }
    KemTestTempDir scratch_{"app-strings"};
    std::string folder_;
    KemTestAllocator alloc_;
};

TEST_F(AppStringTablesTest, LanguageFilesLoadAndMismatchesStayUnavailable)
{
    Write("en", "Yes\r\nNo\r\nCancel");
    // Blank lines give no entries, whether they end in CR LF or LF alone, so this file still
    // counts three texts, like "en".
    Write("de", "Ja\r\n\r\n\nNein\r\n\r\nAbbrechen \xC3\xA4\r\n");
    Write("fr", "Oui\nNon\nAnnuler\nEncore");
    // Three bytes cannot be whole UTF-16 units, so this file is refused for its length.
    std::ofstream(folder_ + "odd", std::ios::binary) << "abc";
    const char* master[4] = {"", "", "", ""};
    const char* files[5] = {"en", "de", "fr", "odd", "missing"};
    AppStringsDescription d{master, 4, 5, files, folder_.c_str(), 0};
    KemLogCapture log("all@App");
    AppStrings s;
    ASSERT_NE(AppStringsConstruct(&s, &d, alloc_.get()), nullptr);
    // Bits 0 to 2 stand for en, de and fr. The mask tells which files were read, not which can be
    // selected: fr has its bit although its four entries make it unavailable below.
    EXPECT_EQ(d.loadedMask, 0x7u);
    EXPECT_EQ(log.Count("Table 2 with 4 entries does not match master table with 3 entries!"), 1u);
    EXPECT_EQ(log.Count("length of file " + folder_ + "odd incorrrect!"), 1u);
    EXPECT_EQ(log.Count("fopen() returned error for file " + folder_ + "missing! with error No such file or directory"), 1u);
    ASSERT_TRUE(AppStringsSetCurrentLanguage(&s, 1));
    EXPECT_STREQ(AppStringsGetString(0), "Ja");
    EXPECT_STREQ(AppStringsGetString(2), "Abbrechen \xC3\xA4");
    EXPECT_FALSE(AppStringsSetCurrentLanguage(&s, 2));
    EXPECT_EQ(log.Count("Table for language index 2 unavailable!"), 1u);
    EXPECT_STREQ(AppStringsGetString(1), "Nein"); // the previous texts stay
    // An index past the five languages falls back to index 0 and succeeds, unlike index 2, which
    // is in range but has no usable table and fails.
    ASSERT_TRUE(AppStringsSetCurrentLanguage(&s, 7));
    EXPECT_EQ(log.Count("Language index 7 invalid, only 5 languages supported. Setting to default (English)!"), 1u);
    EXPECT_STREQ(AppStringsGetString(2), "Cancel");
    AppStringsDestruct(&s);

    AppStrings none;
    ASSERT_NE(AppStringsConstruct(&none, nullptr, alloc_.get()), nullptr);
    EXPECT_FALSE(AppStringsSetCurrentLanguage(&none, 0));
    EXPECT_EQ(log.Count("Table for language is empty!"), 1u);
    AppStringsDestruct(&none);
}

TEST_F(AppStringTablesTest, ParsingFailsCleanlyWhenStorageRunsOut)
{
    // Four little-endian units: 'a', a line feed, 'b' and U+20AC, whose UTF-8 form is the three
    // bytes E2 82 AC expected below.
    const uint8_t bytes[] = {'a', 0, '\n', 0, 'b', 0, 0xAC, 0x20};
    bool done = false;
    // Each round makes a later allocation fail, until the parse needs fewer than n and succeeds.
    // The bound of 20 stops the loop if it never does.
    for (uint64_t n = 1; !done && n < 20; ++n)
    {
        alloc_.FailAt(n);
        AppStringsTable t;
        uint32_t found = 0;
        done = AppStringsParseLanguageFile(bytes, sizeof(bytes), 2, alloc_.get(), &t, &found);
        alloc_.FailAt(0);
        EXPECT_EQ(found, 2u);
        if (done)
        {
            EXPECT_STREQ(t.entries[1], "b\xE2\x82\xAC");
            AppStringsTableDestruct(&t, alloc_.get());
        }
        // A failed parse must have released its partial table itself, since only a successful one
        // is destructed here.
        ASSERT_EQ(alloc_.LiveBlocks(), 0u);
    }
    EXPECT_TRUE(done);
}

} // namespace
