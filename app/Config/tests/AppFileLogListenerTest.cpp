/*
 * Checks the log listeners through real files in a scratch folder: how they are named, when a new
 * one is begun, which old ones are deleted and how a record looks in each. Tests construct a
 * listener, select its records, add it to the log core and remove it again before destructing it;
 * the files are read after that, when they are complete. Clock, number of kept files and console
 * callback are shared by the whole process, so a test that changes one has to set it back. The
 * last test walks through failing allocations of the console and file listeners together.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "Os/KemLog.h"
#include "Os/KemOs.h"
#include "Os/KemTime.h"
#include "Os/testing/KemLogCapture.h"
#include "Os/testing/KemTestAllocator.h"
#include "Os/testing/KemTestFiles.h"
#include "app/Config/AppFileLogListener.h"
#include "app/Config/AppLogSettings.h"
#include "app/Config/AppLog.h"

namespace
{

// Sorted, because readdir promises no order and the results are compared as whole lists. A folder
// that can't be opened gives an empty list.
std::vector<std::string> Files(const std::string& folder)
{
    std::vector<std::string> names;
    DIR* d = opendir(folder.c_str());
    while (dirent* e = d ? readdir(d) : nullptr)
        if (e->d_name[0] != '.')
            names.push_back(e->d_name);
    if (d)
        closedir(d);
    std::sort(names.begin(), names.end());
    return names;
}

std::string Read(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class AppFileLogListenerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        KemOsInitialize();
        AppLogCategory();
        ASSERT_TRUE(scratch_.Ok());
        folder_ = scratch_.path;
    }
    void TearDown() override
    {
        // The number of kept files is set without a listener, so it outlasts the one under test
        // and would reach the next test.
        AppFileLogListenerSetMaxFiles(5);
        KemOsUninitialize();
    }
    void Touch(const std::string& name) { std::ofstream(folder_ + "/" + name) << "old"; }
    KemTestTempDir scratch_{"app-log"};
    std::string folder_;
};

TEST_F(AppFileLogListenerTest, OpeningKeepsTheNewestFilesOfThePrefixAndNothingElse)
{
    // Builds Client_20200100_000000 to _000009 and then Client_20200101_000000 and _000001, so the
    // order of the names is also their order in age.
    for (int i = 0; i < 12; ++i)
        Touch("Client_2020010" + std::to_string(i / 10) + "_00000" + std::to_string(i % 10) + ".log");
    Touch("Client_notes.log");    // no digit after the prefix
    Touch("Other_20200101.log");  // another prefix
    Touch("Client_20200101.txt"); // another extension
    // Must precede the construction, since old files are cleared out when the listener opens its
    // own.
    AppFileLogListenerSetMaxFiles(10);
    AppFileLogListener l;
    ASSERT_NE(AppFileLogListenerConstruct(&l, folder_.c_str(), "Client_", -1, KemAllocatorGetDefault()), nullptr);
    const std::vector<std::string> names = Files(folder_);
    // Twelve old files and the new one make 13; keeping 10 removes the three oldest. That is why
    // 000000 is gone below and 000003 is the oldest one left.
    EXPECT_EQ(std::count_if(names.begin(), names.end(),
                            [](const std::string& n) { return n.rfind("Client_2", 0) == 0 && n.size() > 4 &&
                                                              n.compare(n.size() - 4, 4, ".log") == 0; }),
              10);
    EXPECT_EQ(std::count(names.begin(), names.end(), "Client_20200100_000000.log"), 0); // the oldest went
    EXPECT_EQ(std::count(names.begin(), names.end(), "Client_20200100_000003.log"), 1);
    for (const char* foreign : {"Client_notes.log", "Other_20200101.log", "Client_20200101.txt"})
        EXPECT_EQ(std::count(names.begin(), names.end(), foreign), 1) << foreign;
    char folder[256];
    AppFileLogListenerGetFolder(folder, sizeof(folder));
    // The folder was passed without a final slash and is given back with one.
    EXPECT_EQ(std::string(folder), folder_ + "/");
    AppFileLogListenerDestruct(&l);
}

// A virtual clock one second further on at every reading, in UTC, so names are exact.
struct SteppingClock
{
    KemTime next;
    // Each opened file is expected to read the clock once for its name, so this count later tells
    // how many files were opened.
    int readings = 0;
    static KemTime Now(void* c)
    {
        SteppingClock* self = static_cast<SteppingClock*>(c);
        ++self->readings;
        KemTime now = self->next;
        // Advanced after the copy was taken, so the first reading is exactly the start value.
        self->next += KEM_TIME_NS_PER_S;
        return now;
    }
};

// Works out the name of a file opened so many seconds after 05:06:07. For 0 the time part is
// 050607; for 53 the seconds give 60 % 60 = 0 and the minutes 420 / 60 = 7, hence 050700.
std::string NameAt(const char* prefix, int secondsAfter)
{
    char name[64];
    snprintf(name, sizeof(name), "%s20260304_%02d%02d%02d.log", prefix, 5 + (6 * 60 + 7 + secondsAfter) / 3600,
             (6 * 60 + 7 + secondsAfter) / 60 % 60, (7 + secondsAfter) % 60);
    return name;
}

TEST_F(AppFileLogListenerTest, NamesComeFromTheClockAndRotationKeepsExactlyTheSetNumber)
{
    const char* oldTz = getenv("TZ");
    // Copied, because the pointer from getenv may no longer hold the old text once setenv has
    // replaced it.
    const std::string savedTz = oldTz ? oldTz : "";
    setenv("TZ", "UTC0", 1);
    tzset();
    SteppingClock stepping{(KemTime)1772600767 * KEM_TIME_NS_PER_S}; // 2026-03-04 05:06:07 UTC
    KemClock clock;
    // The listener code keeps using this clock, a local of the test, until it is set back to null
    // below; that has to happen before the test returns.
    AppFileLogListenerSetClock(KemClockConstruct(&clock, &SteppingClock::Now, &stepping));
    Touch("Rot_20200101_000000.txt");   // another extension
    Touch("Rot_notes.log");             // no digit after the prefix
    Touch("Other_20200101_000000.log"); // another prefix
    AppFileLogListenerSetMaxFiles(3);
    AppFileLogListener l;
    ASSERT_NE(AppFileLogListenerConstruct(&l, folder_.c_str(), "Rot_", 300, KemAllocatorGetDefault()), nullptr);
    char path[512];
    AppFileLogListenerGetFileName(path, sizeof(path));
    EXPECT_EQ(std::string(path), folder_ + "/" + NameAt("Rot_", 0));
    // The records are selected before the listener is added, so it is ready when the first one
    // arrives.
    KemLogListenerApplyConfig(&l.file.base, "all@App", false);
    KemLogAddListener(&l.file.base);
    for (int i = 0; i < 30; ++i)
        KEM_LOG_WARNING(AppLogCategory(), "record %d", i);
    // Taken out of the log core first, so that no record can reach a listener that has been
    // destructed.
    KemLogRemoveListener(&l.file.base);
    AppFileLogListenerDestruct(&l);
    AppFileLogListenerSetClock(nullptr);
    if (oldTz)
        setenv("TZ", savedTz.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();

    const int opened = stepping.readings;
    ASSERT_GE(opened, 5); // several rotations, so the oldest had to go
    std::vector<std::string> expected = {"Other_20200101_000000.log", "Rot_20200101_000000.txt", "Rot_notes.log"};
    // The last three openings survive: with 8 files opened, those at seconds 5, 6 and 7. Together
    // with the three foreign files they must be the entire content of the folder.
    for (int i = opened - 3; i < opened; ++i)
        expected.push_back(NameAt("Rot_", i));
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(Files(folder_), expected);
    EXPECT_EQ(Read(folder_ + "/Rot_notes.log"), "old");
    // The last file but one was closed by a rotation, so it ends with the 24 characters that point
    // to a successor.
    const std::string middle = Read(folder_ + "/" + NameAt("Rot_", opened - 2));
    EXPECT_EQ(middle.substr(middle.size() - 24), "### MOVED TO NEW LOG ###");
}

using AppFileLogListenerThreads = AppFileLogListenerTest;

TEST_F(AppFileLogListenerThreads, RecordsRotatePastTheSizeInTheClientsLineForm)
{
    AppFileLogListenerSetMaxFiles(3);
    AppFileLogListener l;
    ASSERT_NE(AppFileLogListenerConstruct(&l, folder_.c_str(), "Rot_", 2000, KemAllocatorGetDefault()), nullptr);
    KemLogListenerApplyConfig(&l.file.base, "all@App", false);
    KemLogAddListener(&l.file.base);
    char first[512];
    AppFileLogListenerGetFileName(first, sizeof(first));
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < 40; ++i)
                KEM_LOG_WARNING(AppLogCategory(), "thread %d record %d", t, i);
        });
    for (std::thread& t : threads)
        t.join();
    // Passes no file, line or function, to see what the line shows in their place. It is the last
    // record, so its file can't have been rotated away.
    KemLog(KemLogLevelSent, AppLogCategory(), nullptr, 0, nullptr, "sent text");
    KemLogRemoveListener(&l.file.base);
    char last[512];
    AppFileLogListenerGetFileName(last, sizeof(last));
    AppFileLogListenerDestruct(&l);

    const std::string oldest = Read(first);
    // Rotation may name two files of one second alike; the core then adds "_1".
    EXPECT_EQ(Files(folder_).size(), 3u);
    const std::string end = Read(last);
    EXPECT_EQ(end.substr(end.size() - 11), "### END ###");
    std::string all;
    for (const std::string& name : Files(folder_))
    {
        const std::string text = Read(folder_ + "/" + name);
        all += text;
        // The file still open at the end closes with "### END ###" and was checked above; only the
        // others must end with the rotation mark.
        if (folder_ + "/" + name == last)
            continue;
        EXPECT_EQ(text.substr(text.size() - 24), "### MOVED TO NEW LOG ###") << name;
        // "MM-DD hh:mm:ss.mmm WARN  App           thread ..."
        EXPECT_EQ(text.find(" WARN  App           thread "), 18u) << text.substr(0, 80);
        EXPECT_EQ(text.find('\r'), std::string::npos);
    }
    // The traffic levels put the message last; missing origins are named.
    EXPECT_NE(all.find(" SENT  App           [ "), std::string::npos);
    EXPECT_NE(all.find("<unknown func>, <unknown file>:0 ] sent text\n"), std::string::npos);
    // The first and the last occurrence coincide, so the record isn't there twice. Had its file
    // been deleted by rotation, both searches would give npos and agree as well.
    EXPECT_EQ(all.find("thread 0 record 39"), all.rfind("thread 0 record 39")); // each record once
}

} // namespace

namespace
{

// Global because the console callback receives nothing but the text.
std::vector<std::string> g_console;
void CollectConsole(const char* text)
{
    g_console.push_back(text);
}

TEST_F(AppFileLogListenerTest, SettingsSelectPerListenerAndTheConsoleNamesLevelsInFull)
{
    g_console.clear();
    // Enabled before the settings are constructed, so that the line written by the first opening
    // is caught too.
    AppLogEnableConsole(&CollectConsole);
    AppLogSettings s;
    ASSERT_NE(AppLogSettingsConstruct(&s, true, folder_.c_str(), "Set_", -1, KemAllocatorGetDefault()), nullptr);
    // Index 0 selects for the console and 1 for the file. An unknown index such as 5 is ignored
    // and still returns true.
    EXPECT_TRUE(AppLogSettingsSetLevelsAndCategories(&s, 0, "warning@App received@App"));
    EXPECT_TRUE(AppLogSettingsSetLevelsAndCategories(&s, 1, "error@App"));
    // A text that can't be parsed returns false and leaves the earlier selection in force: the
    // error record below still has to reach the file.
    EXPECT_FALSE(AppLogSettingsSetLevelsAndCategories(&s, 1, "nonsense@@"));
    EXPECT_TRUE(AppLogSettingsSetLevelsAndCategories(&s, 5, "anything"));
    KEM_LOG_WARNING(AppLogCategory(), "to the console only");
    KEM_LOG_ERROR(AppLogCategory(), "to the file only");
    KemLog(KemLogLevelReceived, AppLogCategory(), "f.cpp", 7, "Fn", "got it");
    int shown = 0;
    // The lambda captures nothing, so it converts to a plain function pointer; the counter travels
    // through the context argument.
    AppLogSettingsSetDialogHook([](void* c, KemLogListener*) { ++*static_cast<int*>(c); }, &shown);
    AppLogSettingsShowDialog(&s, 0);
    AppLogSettingsShowDialog(&s, 1);
    AppLogSettingsSetDialogHook(nullptr, nullptr);
    // Two calls, one dialog: just one of the two listeners leads to the hook.
    EXPECT_EQ(shown, 1);
    char path[512];
    AppFileLogListenerGetFileName(path, sizeof(path));
    // The name was asked for while the listener existed; the content is read after this call, once
    // the file is finished.
    AppLogSettingsDestruct(&s);
    AppLogDisableConsole();

    std::string console;
    for (const std::string& l : g_console)
        console += l;
    // The first opening finds no older file of the prefix and says so on the console.
    EXPECT_NE(console.find("getFileList() returned KEM_FALSE"), std::string::npos);
    // The console writes WARNING in full, where the file's lines have WARN padded to a fixed
    // width.
    EXPECT_NE(console.find(" WARNING App           to the console only"), std::string::npos) << console;
    EXPECT_NE(console.find(" RECEIVED App           [ "), std::string::npos) << console;
    EXPECT_NE(console.find(", Fn, f.cpp:7] got it\n"), std::string::npos) << console;
    const std::string file = Read(path);
    EXPECT_NE(file.find(" ERROR App           to the file only"), std::string::npos) << file;
    EXPECT_EQ(file.find("console only"), std::string::npos);
}

} // namespace

namespace
{

// Every allocation of building both listeners and selecting their records fails in turn:
// nothing leaks, and a failed build leaves no listener behind in the log core (a record
// after it reaches none).
TEST_F(AppFileLogListenerTest, EveryFailedAllocationOfTheListenersFailsCleanly)
{
    KemTestAllocator alloc;
    AppLogSettings s;
    // Constructs and then selects, as both steps allocate. The results of the selections are
    // ignored, because with a failing allocator they may fail while the settings object is still
    // good and has to be destructed.
    auto build = [&]() {
        if (!AppLogSettingsConstruct(&s, true, folder_.c_str(), "Walk_", 1000, alloc.get()))
            return false;
        AppLogSettingsSetLevelsAndCategories(&s, 0, "warning@App received@App");
        AppLogSettingsSetLevelsAndCategories(&s, 1, "all@App");
        return true;
    };
    const uint64_t before = alloc.Allocations();
    ASSERT_TRUE(build());
    const uint64_t allocations = alloc.Allocations() - before;
    AppLogSettingsDestruct(&s);
    // Without a counted allocation the loop below would not run at all and the test would pass
    // without having checked anything.
    ASSERT_GT(allocations, 0u);
    for (uint64_t n = 1; n <= allocations; ++n)
    {
        alloc.FailAt(n);
        const bool built = build();
        alloc.FailAt(0);
        // Sent in both outcomes. After a failed build it must find no listener, since one left
        // behind would point into an object that was never completed.
        KEM_LOG_ERROR(AppLogCategory(), "after build %d", (int)n);
        if (built)
            AppLogSettingsDestruct(&s);
        ASSERT_EQ(alloc.LiveBlocks(), 0u) << n;
        ASSERT_EQ(alloc.BadFrees(), 0u) << n;
    }
}

} // namespace
