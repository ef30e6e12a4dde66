/*
 * Tests the registry in both forms: value semantics in memory, and for the file form naming,
 * permissions, rewriting, batches, several processes, damage and listing. The fixture gives each
 * file test a temporary config folder through XDG_CONFIG_HOME, selects the file form and collects
 * reports in a global list. Tests select the memory form and then the file again to drop what the
 * process holds, so that the next read comes from disk. A changed inode number is their sign that
 * the file was replaced.
 */
#include "registry/PlatformRegistry.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <filesystem>
#include <functional>
#include <memory>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <thread>
#include <vector>

#include "tests/peers/KemPeerProcess.h"
#include "tests/peers/KemTestTempDir.h"

namespace
{

// The report hook is a plain function pointer without a context argument, so the lines have to be
// gathered in a global.
std::vector<std::string> g_reports;
void Collect(const char* line)
{
    g_reports.push_back(line);
}

// Gives each test its own config folder, removed afterwards.
class PlatformRegistryFileTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        scratch_ = std::make_unique<KemTestTempDir>("platform-registry");
        ASSERT_TRUE(scratch_->Ok());
        folder_ = scratch_->path;
        const char* old = getenv("XDG_CONFIG_HOME");
        hadOld_ = old != nullptr;
        // Copied, because the pointer from getenv may no longer be valid after the setenv below.
        if (old)
            old_ = old;
        // Must come before the selection, which reads the variable once and keeps the resulting
        // path.
        setenv("XDG_CONFIG_HOME", folder_.c_str(), 1);
        // The slash, the dots and the trailing separator are there to exercise the making of the
        // file name.
        ASSERT_TRUE(PlatformRegistryUseFile("SOFTWARE\\Maker\\Product/..\\"));
        g_reports.clear();
        PlatformRegistrySetReport(&Collect);
    }
    void TearDown() override
    {
        // The hook and the file path are dropped while the folder still exists, so that no later
        // operation writes into it.
        PlatformRegistrySetReport(nullptr);
        PlatformRegistryUseMemory();
        if (hadOld_)
            setenv("XDG_CONFIG_HOME", old_.c_str(), 1);
        else
            unsetenv("XDG_CONFIG_HOME");
        scratch_.reset();
        // The removal is part of the test: something left that keeps the folder in place fails
        // here.
        ASSERT_FALSE(std::filesystem::exists(folder_)) << folder_;
    }
    std::string FilePath()
    {
        char buffer[512];
        PlatformRegistryGetFilePath(buffer, sizeof(buffer));
        return buffer;
    }
    std::unique_ptr<KemTestTempDir> scratch_;
    std::string folder_;
    std::string old_;
    bool hadOld_ = false;
};

// Reads through the current user's root and ignores the type. *out keeps the caller's number when
// the value is missing, so the tests check the result code as well.
uint32_t Dword(const char* name, uint32_t* out)
{
    uint32_t size = 4;
    return PlatformRegistryQueryValue(1, "Software\\Maker\\Product\\2.0", name, nullptr, out, &size);
}

TEST(PlatformRegistryMemoryTest, ValuesKeepTypeAndBytesAndNamesIgnoreCase)
{
    // The store is global and may hold keys of an earlier test; this selection empties it.
    PlatformRegistryUseMemory();
    EXPECT_EQ(PlatformRegistryOpenKey(1, "SOFTWARE\\A"), PLATFORM_REGISTRY_NOT_FOUND);
    const uint8_t bytes[3] = {1, 0, 2};
    ASSERT_EQ(PlatformRegistrySetValue(1, "SOFTWARE\\A\\B", "Value", PlatformRegistryTypeBinary, bytes, 3), 0u);
    // Parents exist, separators and case do not matter, the root does.
    EXPECT_EQ(PlatformRegistryOpenKey(1, "software\\a"), 0u);
    EXPECT_EQ(PlatformRegistryOpenKey(1, "\\SOFTWARE\\\\A\\b\\"), 0u);
    EXPECT_EQ(PlatformRegistryOpenKey(2, "SOFTWARE\\A"), PLATFORM_REGISTRY_NOT_FOUND);
    EXPECT_EQ(PlatformRegistryOpenKey(9, "SOFTWARE\\A"), 0u); // unknown root: current user

    uint32_t type = 0, size = 0;
    ASSERT_EQ(PlatformRegistryQueryValue(1, "SOFTWARE\\A\\B", "VALUE", &type, nullptr, &size), 0u);
    EXPECT_EQ(type, (uint32_t)PlatformRegistryTypeBinary);
    EXPECT_EQ(size, 3u);
    uint8_t out[3] = {9, 9, 9};
    // One byte less than the value needs.
    size = 2;
    EXPECT_EQ(PlatformRegistryQueryValue(1, "SOFTWARE\\A\\B", "value", &type, out, &size), PLATFORM_REGISTRY_MORE_DATA);
    EXPECT_EQ(size, 3u);
    EXPECT_EQ(out[0], 9); // nothing copied
    size = 3;
    ASSERT_EQ(PlatformRegistryQueryValue(1, "SOFTWARE\\A\\B", "value", &type, out, &size), 0u);
    EXPECT_EQ(memcmp(out, bytes, 3), 0);

    // An empty value is a value; a replaced value takes its new type and size.
    ASSERT_EQ(PlatformRegistrySetValue(1, "SOFTWARE\\A\\B", "value", PlatformRegistryTypeDword, nullptr, 0), 0u);
    ASSERT_EQ(PlatformRegistryQueryValue(1, "SOFTWARE\\A\\B", "Value", &type, nullptr, &size), 0u);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(type, (uint32_t)PlatformRegistryTypeDword);
    EXPECT_EQ(PlatformRegistryDeleteValue(1, "SOFTWARE\\A\\B", "Value"), 0u);
    EXPECT_EQ(PlatformRegistryQueryValue(1, "SOFTWARE\\A\\B", "Value", &type, nullptr, &size),
              PLATFORM_REGISTRY_NOT_FOUND);
    // The size is refused before the data is read, so the 3-byte array is enough for this call.
    EXPECT_EQ(PlatformRegistrySetValue(1, "K", "big", 3, bytes, PLATFORM_REGISTRY_MAX_VALUE_SIZE + 1),
              PLATFORM_REGISTRY_INVALID_PARAMETER);
    EXPECT_EQ(PlatformRegistrySetValue(1, "K", nullptr, 3, bytes, 1), PLATFORM_REGISTRY_INVALID_PARAMETER);
}

TEST_F(PlatformRegistryFileTest, FileIsPrivateNamedFromThePathAndReadByANewSelection)
{
    // The slash and the two dots of "Product/.." give the three underscores; the trailing
    // separator adds nothing.
    EXPECT_EQ(FilePath(), folder_ + "/SOFTWARE.Maker.Product___.registry");
    const uint32_t seven = 7;
    ASSERT_EQ(PlatformRegistrySetValue(1, "Software\\Maker\\Product\\2.0", "Count", 4, &seven, 4), 0u);
    struct stat st;
    ASSERT_EQ(stat(FilePath().c_str(), &st), 0);
    // The mask keeps the permission bits and drops the file type that st_mode also holds.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // A fresh selection (as a new process would) reads what was written.
    PlatformRegistryUseMemory();
    ASSERT_TRUE(PlatformRegistryUseFile("SOFTWARE\\Maker\\Product/..\\"));
    uint32_t v = 0;
    ASSERT_EQ(Dword("count", &v), 0u);
    EXPECT_EQ(v, 7u);
    EXPECT_TRUE(g_reports.empty());
    // Nothing but the settings file and its lock file is left in the folder.
    std::string cmd = "test $(ls -A '" + folder_ + "' | wc -l) -eq 2";
    // A temporary file left over from a save would make the count 3.
    EXPECT_EQ(system(cmd.c_str()), 0);
}

// Writing what the file already holds (the same type and bytes, a key that exists with its
// parents) leaves the file as it is: a new image replaces it (a new inode) only for a change.
TEST_F(PlatformRegistryFileTest, OnlyAChangeRewritesTheFile)
{
    const char* key = "Software\\Maker\\Product\\2.0";
    const uint32_t seven = 7, eight = 8;
    ASSERT_EQ(PlatformRegistrySetValue(1, key, "Count", 4, &seven, 4), 0u);
    // Two zero bytes are an empty UTF-16 text with its terminator, so the value has size 2 and not
    // 0.
    ASSERT_EQ(PlatformRegistrySetValue(1, key, "Empty", 1, "\0\0", 2), 0u);
    // Gives 0 when the file cannot be read, which the assertion below rules out at the start. A
    // save creates its temporary file while the old one still exists, so the two cannot share an
    // inode number and each rewrite shows.
    auto inode = [&] {
        struct stat st;
        return stat(FilePath().c_str(), &st) == 0 ? st.st_ino : ino_t(0);
    };
    const ino_t first = inode();
    ASSERT_NE(first, ino_t(0));
    struct Step
    {
        const char* what;
        std::function<uint32_t()> run;
        bool rewrites;
    };
    // The order matters, since each step compares with what the ones before it left: "same bytes,
    // other type" rewrites only because "Count" already holds 8, and "shorter" because it already
    // has type 3.
    const Step steps[] = {
        {"same dword, other letter case", [&] { return PlatformRegistrySetValue(1, key, "COUNT", 4, &seven, 4); }, false},
        {"same empty text", [&] { return PlatformRegistrySetValue(1, key, "empty", 1, "\0\0", 2); }, false},
        {"existing key", [&] { return PlatformRegistryCreateKey(1, "software\\maker"); }, false},
        {"existing key, whole path", [&] { return PlatformRegistryCreateKey(1, key); }, false},
        {"other value", [&] { return PlatformRegistrySetValue(1, key, "Count", 4, &eight, 4); }, true},
        {"same bytes, other type", [&] { return PlatformRegistrySetValue(1, key, "Count", 3, &eight, 4); }, true},
        {"shorter", [&] { return PlatformRegistrySetValue(1, key, "Count", 3, &eight, 2); }, true},
        {"new key", [&] { return PlatformRegistryCreateKey(1, "Software\\Maker\\Other"); }, true},
        {"new value", [&] { return PlatformRegistrySetValue(1, key, "Fresh", 4, &seven, 4); }, true},
    };
    ino_t before = first;
    for (const Step& step : steps)
    {
        ASSERT_EQ(step.run(), 0u) << step.what;
        const ino_t after = inode();
        EXPECT_EQ(after != before, step.rewrites) << step.what;
        // Each step is measured against the file as the previous one left it, not against the
        // first image.
        before = after;
    }
    uint32_t type = 0, v = 0, size = 4;
    ASSERT_EQ(PlatformRegistryQueryValue(1, key, "count", &type, &v, &size), 0u);
    EXPECT_EQ(type, 3u);
    EXPECT_EQ(size, 2u);
    // Only the two stored bytes, 08 00, are copied; the upper half of v is still the 0 it started
    // with.
    EXPECT_EQ(v, 8u);
    EXPECT_TRUE(g_reports.empty());
}

// A batch reads the file once and writes it once, at its end; meanwhile the file is locked
// against other processes (a lock of another open file description is refused), and what the
// batch changed reads back inside it and from a fresh selection after it.
TEST_F(PlatformRegistryFileTest, ABatchWritesTheFileOnceAtItsEndAndLocksItMeanwhile)
{
    const char* key = "Software\\Maker\\Product\\2.0";
    const uint32_t seven = 7;
    ASSERT_EQ(PlatformRegistrySetValue(1, key, "Before", 4, &seven, 4), 0u);
    auto inode = [&] {
        struct stat st;
        return stat(FilePath().c_str(), &st) == 0 ? st.st_ino : ino_t(0);
    };
    // flock belongs to the open file description, so opening the lock file again in this process
    // meets the batch's lock just as another process would. LOCK_NB makes the call fail at once
    // where it would otherwise wait for ever, as this thread is the one that has to end the batch.
    auto othersMayLock = [&] {
        const int fd = open((FilePath() + ".lock").c_str(), O_RDWR | O_CLOEXEC);
        const bool free = fd >= 0 && flock(fd, LOCK_SH | LOCK_NB) == 0;
        if (fd >= 0)
            close(fd);
        return free;
    };
    const ino_t before = inode();
    // Also shows that the write above let go of its lock.
    EXPECT_TRUE(othersMayLock());
    PlatformRegistryBeginBatch();
    EXPECT_FALSE(othersMayLock());
    for (uint32_t i = 0; i < 50; ++i)
        ASSERT_EQ(PlatformRegistrySetValue(1, key, ("v" + std::to_string(i)).c_str(), 4, &i, 4), 0u);
    PlatformRegistryBeginBatch(); // nested: its end writes nothing yet
    ASSERT_EQ(PlatformRegistrySetValue(1, key, "Nested", 4, &seven, 4), 0u);
    EXPECT_EQ(PlatformRegistryEndBatch(), 0u);
    uint32_t v = 0;
    // Answered from the batch's own image; the unchanged inode below shows that the file does not
    // hold the value yet.
    ASSERT_EQ(Dword("v49", &v), 0u);
    EXPECT_EQ(v, 49u);
    EXPECT_EQ(inode(), before);
    EXPECT_EQ(PlatformRegistryEndBatch(), 0u);
    EXPECT_NE(inode(), before);
    EXPECT_TRUE(othersMayLock());
    // Both begins have been ended, so there is no batch left to end.
    EXPECT_EQ(PlatformRegistryEndBatch(), (uint32_t)PLATFORM_REGISTRY_INVALID_PARAMETER);
    // A batch that changes nothing leaves the file as it is.
    const ino_t written = inode();
    PlatformRegistryBeginBatch();
    ASSERT_EQ(PlatformRegistrySetValue(1, key, "Nested", 4, &seven, 4), 0u);
    EXPECT_EQ(PlatformRegistryEndBatch(), 0u);
    EXPECT_EQ(inode(), written);
    PlatformRegistryUseMemory();
    ASSERT_TRUE(PlatformRegistryUseFile("SOFTWARE\\Maker\\Product/..\\"));
    for (const char* name : {"before", "v0", "v49", "nested"})
        EXPECT_EQ(Dword(name, &v), 0u) << name;
    EXPECT_TRUE(g_reports.empty());
}

// Each write loads the whole image, adds one value and saves the whole image. If the exclusive
// lock did not span load and save, a process could write back an image that lacks a value another
// had just added, and some of the 3 * 40 = 120 values would be missing.
TEST_F(PlatformRegistryFileTest, ProcessesWritingAtOnceLoseNothing)
{
    const int kChildren = 3, kValues = 40;
    // One thread per child process, so that the processes write at once.
    std::vector<int> statuses(kChildren, -1);
    std::vector<std::thread> starters;
    for (int c = 0; c < kChildren; ++c)
        starters.emplace_back([c, &statuses] {
            // Each thread writes its own element only, so the vector needs no lock. An element
            // still at -1 counts as a failure below.
            statuses[c] = KemPeerRunForked([c](std::string*) {
                for (uint32_t i = 0; i < kValues; ++i)
                {
                    // The child's number is in the name, so no two processes write the same value
                    // and each loss can be seen.
                    const std::string name = "v" + std::to_string(c) + "_" + std::to_string(i);
                    if (PlatformRegistrySetValue(1, "Software\\Maker\\Product\\2.0", name.c_str(), 4, &i, 4) != 0)
                        return 1;
                }
                return 0;
            });
        });
    for (std::thread& t : starters)
        t.join();
    for (int status : statuses)
        EXPECT_TRUE(status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0);
    for (int c = 0; c < kChildren; ++c)
        for (uint32_t i = 0; i < kValues; ++i)
        {
            // 99 lies outside the written range of 0 to 39, so it cannot pass for a stored number.
            // The capital V in the name makes the lookup depend on case folding.
            uint32_t v = 99;
            const std::string name = "V" + std::to_string(c) + "_" + std::to_string(i);
            ASSERT_EQ(Dword(name.c_str(), &v), 0u) << name;
            EXPECT_EQ(v, i);
        }
}

TEST_F(PlatformRegistryFileTest, DamagedFileReadsEmptyIsReportedAndReplacedByTheNextWrite)
{
    const uint32_t one = 1;
    ASSERT_EQ(PlatformRegistrySetValue(1, "Software\\Maker\\Product\\2.0", "A", 4, &one, 4), 0u);
    std::vector<char> good;
    {
        std::ifstream in(FilePath(), std::ios::binary);
        good.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // The undamaged image has to pass first; otherwise the refusals below would prove nothing
    // about the damage.
    ASSERT_TRUE(PlatformRegistryCheckImage((const uint8_t*)good.data(), good.size()));
    struct Case
    {
        const char* what;
        std::vector<char> bytes;
    };
    // Each case meets a different check: a last value one byte short, a byte left over after the
    // last value, a wrong magic, and a length one above the limit.
    std::vector<Case> cases = {
        {"truncated", std::vector<char>(good.begin(), good.end() - 1)},
        {"trailing bytes", good},
        {"garbage", std::vector<char>(200, 'x')},
        {"oversized", std::vector<char>(PLATFORM_REGISTRY_MAX_FILE_SIZE + 1, 0)},
    };
    // Completes the "trailing bytes" case, which was copied from the good image; the index must
    // follow that entry if the list is reordered.
    cases[1].bytes.push_back(0);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        {
            // The inner block closes the stream, so all bytes are in the file before the registry
            // reads it.
            std::ofstream out(FilePath(), std::ios::binary | std::ios::trunc);
            out.write(c.bytes.data(), (std::streamsize)c.bytes.size());
        }
        EXPECT_FALSE(PlatformRegistryCheckImage((const uint8_t*)c.bytes.data(), c.bytes.size()));
        // Needed in each round: the write further down loads the damaged file again before
        // replacing it and so adds a second report.
        g_reports.clear();
        uint32_t v = 0;
        EXPECT_EQ(Dword("A", &v), PLATFORM_REGISTRY_NOT_FOUND);
        // One query loads the file once and so reports once.
        ASSERT_EQ(g_reports.size(), 1u);
        EXPECT_NE(g_reports[0].find(FilePath()), std::string::npos);
        ASSERT_EQ(PlatformRegistrySetValue(1, "Software\\Maker\\Product\\2.0", "A", 4, &one, 4), 0u);
        // Succeeds only if the write replaced the damaged image with a good one.
        ASSERT_EQ(Dword("A", &v), 0u);
        EXPECT_EQ(v, 1u);
    }
}

// The values directly in a key, by name without regard to case, as first written; a key's
// subkeys are not its values. Read from the file as a second process would.
TEST_F(PlatformRegistryFileTest, EnumValuesListsOneKeysValuesByName)
{
    const uint32_t one = 1;
    const uint8_t bytes[2] = {0xAB, 0};
    ASSERT_EQ(PlatformRegistrySetValue(1, "Software\\Maker\\Product\\2.0", "beta", 4, &one, 4), 0u);
    ASSERT_EQ(PlatformRegistrySetValue(1, "Software\\Maker\\Product\\2.0", "Alpha", 3, bytes, 2), 0u);
    // The same value as "Alpha" by name: its data shrinks from two bytes to one, and the first
    // spelling stays.
    ASSERT_EQ(PlatformRegistrySetValue(1, "Software\\Maker\\Product\\2.0", "ALPHA", 3, bytes, 1), 0u);
    ASSERT_EQ(PlatformRegistrySetValue(1, "Software\\Maker\\Product\\2.0\\Sub", "Gamma", 4, &one, 4), 0u);
    ASSERT_EQ(PlatformRegistrySetValue(1, "Software\\Maker\\Product", "Top", 4, &one, 4), 0u);
    PlatformRegistryUseMemory();
    ASSERT_TRUE(PlatformRegistryUseFile("SOFTWARE\\Maker\\Product/..\\"));

    // Starts with three entries, so that the size of 2 below shows that the list is replaced and
    // not added to.
    std::vector<PlatformRegistryValue> values(3);
    ASSERT_EQ(PlatformRegistryEnumValues(1, "software\\maker\\product\\2.0", &values), 0u);
    // "Gamma" belongs to a subkey and "Top" to the parent, so neither is listed.
    ASSERT_EQ(values.size(), 2u);
    EXPECT_EQ(values[0].name, "Alpha");
    EXPECT_EQ(values[0].type, 3u);
    EXPECT_EQ(values[0].data, std::vector<uint8_t>({0xAB}));
    EXPECT_EQ(values[1].name, "beta");
    EXPECT_EQ(values[1].data.size(), 4u);

    EXPECT_EQ(PlatformRegistryEnumValues(1, "Software\\Maker\\Nothing", &values), PLATFORM_REGISTRY_NOT_FOUND);
    // The list still held two entries before the failed call.
    EXPECT_TRUE(values.empty());
    EXPECT_EQ(PlatformRegistryEnumValues(1, "Software", nullptr), PLATFORM_REGISTRY_INVALID_PARAMETER);
}

TEST(PlatformRegistryPathTest, FileFormNeedsAFolderAndAName)
{
    const char* old = getenv("XDG_CONFIG_HOME");
    // Both variables are copied before they are changed, as this test has no fixture to restore
    // them.
    const std::string saved = old ? old : "";
    const char* home = getenv("HOME");
    const std::string savedHome = home ? home : "";
    setenv("XDG_CONFIG_HOME", "relative", 1); // ignored, as the base-directory rules say
    setenv("HOME", "/nonexistent-home", 1);
    // The parent folder does not exist, so no config folder can be made; the selection still
    // succeeds because it only works out the path.
    EXPECT_TRUE(PlatformRegistryUseFile("A\\B"));
    char buffer[256];
    PlatformRegistryGetFilePath(buffer, sizeof(buffer));
    EXPECT_STREQ(buffer, "/nonexistent-home/.config/A.B.registry");
    // Separators alone leave no component to name the file from.
    EXPECT_FALSE(PlatformRegistryUseFile("\\\\"));
    unsetenv("HOME");
    unsetenv("XDG_CONFIG_HOME");
    // With both variables unset there is no folder to put the file in, however good the name.
    EXPECT_FALSE(PlatformRegistryUseFile("A"));
    PlatformRegistryUseMemory();
    EXPECT_EQ(PlatformRegistryGetFilePath(buffer, sizeof(buffer)), 0u);
    // A variable that was not set before needs nothing here, since both were unset above.
    if (old)
        setenv("XDG_CONFIG_HOME", saved.c_str(), 1);
    if (home)
        setenv("HOME", savedHome.c_str(), 1);
}

} // namespace
