/*
 * Tests the log listeners that write to files and to a stream, by logging through them and reading
 * the files back. A rotating listener asks a callback for a new name once a file passes its limit,
 * while a fixed one goes back to the start of the same file. The tests follow one order: construct
 * the listener, apply its configuration, add it to the log, write records, remove it, then
 * destruct it. The end marker is written by the destruct, so files are read only after that.
 */
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "Os/KemAllocator.h"
#include "Os/KemConsoleLogListener.h"
#include "Os/KemFileLogListener.h"
#include "Os/KemLog.h"
#include "Os/KemOs.h"
#include "Os/testing/KemTestFiles.h"

namespace
{
// The size is compared first, because the subtraction would wrap for a text shorter than the tail.
bool EndsWith(const std::string& text, const std::string& tail)
{
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// Each test gets its own scratch directory, so Files sees only what that test has created.
class KemFileLogListenerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Initialization comes before the category is registered and is undone in TearDown. The
        // ASSERT stops the test from running if it fails.
        ASSERT_TRUE(KemOsInitialize());
        ASSERT_TRUE(scratch_.Ok());
        dir_ = scratch_.path;
        category_ = KemLogRegisterCategory("KemLogFileTest", "File listener test");
    }
    void TearDown() override
    {
        KemOsUninitialize();
    }
    std::vector<std::string> Files()
    {
        std::vector<std::string> files;
        if (DIR* d = opendir(dir_.c_str()))
        {
            while (dirent* e = readdir(d))
                if (e->d_name[0] != '.')
                    files.push_back(dir_ + "/" + e->d_name);
            closedir(d);
        }
        // readdir gives no fixed order. Sorted by name, the counted files come out in the order
        // they were created.
        std::sort(files.begin(), files.end());
        return files;
    }

    KemTestTempDir scratch_{"kemlog"};
    std::string dir_;
    int category_ = -1;
};

// Names files by a counter so that their order is known; attempt 0 on an existing name
// must never happen here.
struct Counter
{
    std::string dir;
    int next = 0;
};

bool CountedName(void* context, unsigned attempt, char* path, size_t size)
{
    auto* counter = static_cast<Counter*>(context);
    // The counter is padded to three digits, so sorting by name matches creation order for up to
    // 1000 files: log000_0.log, log001_0.log and so on.
    snprintf(path, size, "%s/log%03d_%u.log", counter->dir.c_str(), counter->next++, attempt);
    return true;
}
} // namespace

TEST_F(KemFileLogListenerTest, RotationLosesNothingAndMarksEveryFile)
{
    Counter counter{dir_};
    KemFileLogListener listener;
    ASSERT_NE(KemFileLogListenerConstructRotating(&listener, CountedName, &counter, 200, KemAllocatorGetDefault()),
              nullptr);
    ASSERT_TRUE(KemLogListenerApplyConfig(&listener.base, "info", false));
    ASSERT_TRUE(KemLogAddListener(&listener.base));
    const int kRecords = 40;
    for (int i = 0; i < kRecords; ++i)
        KEM_LOG_INFO(category_, "record %03d", i);
    KemLogRemoveListener(&listener.base);
    KemFileLogListenerDestruct(&listener);

    std::vector<std::string> files = Files();
    ASSERT_GT(files.size(), 2u);
    std::string all;
    for (size_t f = 0; f < files.size(); ++f)
    {
        std::string text = ReadWholeFile(files[f]);
        // Only the last file was closed by the destruct; the earlier ones end with the marker for
        // a move to a new file.
        const char* marker = f + 1 < files.size() ? "### MOVED TO NEW LOG ###" : "### END ###";
        EXPECT_TRUE(EndsWith(text, marker)) << files[f];
        // The marker has no newline after it. With it cut off, the files join into one unbroken
        // run of records.
        text.resize(text.size() - strlen(marker));
        // The record that crossed the limit stays in the old file.
        if (f + 1 < files.size())
        {
            EXPECT_GT(text.size(), 200u) << files[f];
        }
        all += text;
    }
    std::istringstream lines(all);
    std::string line;
    int expected = 0;
    // The number is expected to rise by one per line, so a lost, repeated or reordered record
    // shows up as a mismatch, also across a change of files.
    while (std::getline(lines, line))
    {
        char tail[32];
        snprintf(tail, sizeof tail, "|record %03d", expected);
        EXPECT_TRUE(EndsWith(line, tail)) << line;
        ++expected;
    }
    EXPECT_EQ(expected, kRecords);
}

TEST_F(KemFileLogListenerTest, RotationNeverOverwritesAnExistingFile)
{
    // A name function that always proposes the same name for attempt 0.
    struct Fixed
    {
        // The context is the directory string, and the attempt number is the only part of the name
        // that changes. A name already taken is passed over by asking again with the next attempt.
        static bool Name(void* context, unsigned attempt, char* path, size_t size)
        {
            snprintf(path, size, "%s/same_%u.log", static_cast<std::string*>(context)->c_str(), attempt);
            return true;
        }
    };
    KemFileLogListener listener;
    ASSERT_NE(KemFileLogListenerConstructRotating(&listener, Fixed::Name, &dir_, 10, KemAllocatorGetDefault()),
              nullptr);
    ASSERT_TRUE(KemLogListenerApplyConfig(&listener.base, "info", false));
    ASSERT_TRUE(KemLogAddListener(&listener.base));
    // Each record alone exceeds the limit of 10 bytes, so the listener moves on after each one:
    // same_0 gets the first, same_1 the second, and same_2 is opened with nothing in it yet.
    KEM_LOG_INFO(category_, "first file");
    KEM_LOG_INFO(category_, "second file");
    KemLogRemoveListener(&listener.base);
    char name[KEM_FILE_LOG_PATH_SIZE];
    KemFileLogListenerGetFileName(&listener, name, sizeof name);
    EXPECT_EQ(std::string(name), dir_ + "/same_2.log");
    KemFileLogListenerDestruct(&listener);

    std::vector<std::string> files = Files();
    ASSERT_EQ(files.size(), 3u);
    EXPECT_NE(ReadWholeFile(files[0]).find("first file"), std::string::npos);
    EXPECT_NE(ReadWholeFile(files[1]).find("second file"), std::string::npos);
    // No record followed the second move, so the last file holds just the end marker.
    EXPECT_EQ(ReadWholeFile(files[2]), "### END ###");
}

TEST_F(KemFileLogListenerTest, FixedFileWrapsAtTheLimit)
{
    std::string path = dir_ + "/fixed.log";
    KemFileLogListener listener;
    ASSERT_NE(KemFileLogListenerConstruct(&listener, path.c_str(), 150, KemAllocatorGetDefault()), nullptr);
    listener.base.header = 0; // bare messages keep the sizes exact
    ASSERT_TRUE(KemLogListenerApplyConfig(&listener.base, "info", false));
    ASSERT_TRUE(KemLogAddListener(&listener.base));
    std::string a(99, 'a'), b(99, 'b'), c(9, 'c');
    KEM_LOG_INFO(category_, "%s", a.c_str()); // 100 bytes
    // The limit of 150 is checked after a record is written: at 100 bytes the file goes on, at 200
    // the next record starts at offset 0.
    KEM_LOG_INFO(category_, "%s", b.c_str()); // 200 bytes: past the limit, back to the start
    KEM_LOG_INFO(category_, "%s", c.c_str()); // overwrites the oldest text
    KemLogRemoveListener(&listener.base);
    KemFileLogListenerDestruct(&listener);

    std::string text = ReadWholeFile(path);
    // Going back to the start does not truncate the file. The 10 bytes of c and the 11-byte end
    // marker cover the first 21 bytes, the rest of a stays up to offset 100, and b follows
    // untouched.
    EXPECT_EQ(text.size(), 200u);
    EXPECT_EQ(text.substr(0, 10), c + "\n");
    EXPECT_EQ(text.substr(10, 11), "### END ###");
    EXPECT_EQ(text.substr(100), b + "\n");
}

TEST_F(KemFileLogListenerTest, UnopenableFileFailsConstruction)
{
    KemFileLogListener listener;
    std::string path = dir_ + "/missing/dir/x.log";
    // Missing directories are not created. Construction returns null, and the listener is not
    // destructed afterwards.
    EXPECT_EQ(KemFileLogListenerConstruct(&listener, path.c_str(), -1, KemAllocatorGetDefault()), nullptr);
}

// Log files are the user's alone whatever the process's umask, an existing fixed file
// included, and a symbolic link planted in a log file's place is not followed.
TEST_F(KemFileLogListenerTest, FilesAreReadableByTheirOwnerOnly)
{
    // With this umask a plainly created file would be readable by others (0644). The umask holds
    // for the whole process, so the old value is put back at the end.
    const mode_t saved = umask(022);
    auto Mode = [](const std::string& path)
    {
        struct stat st;
        // lstat looks at the path itself and does not follow a link. A failed call gives 0, which
        // cannot pass for 0600.
        return lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0u;
    };
    Counter counter{dir_};
    KemFileLogListener rotating;
    ASSERT_NE(KemFileLogListenerConstructRotating(&rotating, CountedName, &counter, -1, KemAllocatorGetDefault()),
              nullptr);
    EXPECT_EQ(Mode(rotating.path), 0600u) << rotating.path;
    KemFileLogListenerDestruct(&rotating);

    const std::string fixed = dir_ + "/fixed.log";
    { std::ofstream(fixed) << "old"; }
    // Sets the wider mode explicitly, so the check below shows that opening an existing file
    // narrows its mode too.
    chmod(fixed.c_str(), 0644);
    KemFileLogListener listener;
    ASSERT_NE(KemFileLogListenerConstruct(&listener, fixed.c_str(), -1, KemAllocatorGetDefault()), nullptr);
    EXPECT_EQ(Mode(fixed), 0600u);
    KemFileLogListenerDestruct(&listener);

    const std::string target = dir_ + "/target", link = dir_ + "/link.log";
    { std::ofstream(target) << "keep"; }
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    // The link is refused instead of opened, and the next check shows that its target was neither
    // truncated nor written to.
    EXPECT_EQ(KemFileLogListenerConstruct(&listener, link.c_str(), -1, KemAllocatorGetDefault()), nullptr);
    EXPECT_EQ(ReadWholeFile(target), "keep");
    umask(saved);
}

TEST_F(KemFileLogListenerTest, ConsoleListenerWritesOneLinePerRecord)
{
    std::string path = dir_ + "/console.txt";
    FILE* stream = fopen(path.c_str(), "w");
    ASSERT_NE(stream, nullptr);
    KemConsoleLogListener console;
    KemConsoleLogListenerConstruct(&console, stream, KemAllocatorGetDefault());
    ASSERT_TRUE(KemLogListenerApplyConfig(&console.base, "warning", false));
    ASSERT_TRUE(KemLogAddListener(&console.base));
    KEM_LOG_WARNING(category_, "to the console");
    KEM_LOG_INFO(category_, "filtered out");
    KemLogRemoveListener(&console.base);
    KemConsoleLogListenerDestruct(&console);
    // Closing flushes the stream, so the text is in the file before it is read. The listener is
    // destructed first, while its stream is still open.
    fclose(stream);
    std::string text = ReadWholeFile(path);
    // Guards the next line: substr throws when its start lies beyond the end of the text.
    ASSERT_GT(text.size(), 23u);
    // The first 23 characters are left out of the comparison. The rest must match to the end, so
    // the info record, which is below the "warning" level, cannot have been written after it.
    EXPECT_EQ(text.substr(23), "|WARNING |KemLogFileTest |[System thread]|to the console\n");
}
