// Shared set-up of the configuration tests: a private config folder (settings file, user
// secret) and machine identity, the registry in memory or in that folder, raw value reads.
#pragma once

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "Os/KemOs.h"
#include "Os/testing/KemTestAllocator.h"
#include "Os/testing/KemTestFiles.h"
#include "app/Config/AppConfiguration.h"
#include "app/Config/AppConfigurationProtected.h"
#include "app/Config/AppLog.h"
#include "app/Config/AppLogicServices.h"
#include "registry/PlatformRegistry.h"
#include "tests/peers/KemPeerProcess.h"

namespace app_config_test
{

// The key of the present layout. kProduct is its parent, which holds the older layout's values and
// the installer's language; it also names the file form of the registry.
const char* const kCurrent = "SOFTWARE\\Zivra\\Zivra Desktop\\2.0";
const char* const kProduct = "SOFTWARE\\Zivra\\Zivra Desktop\\";

// Asks twice: first with no buffer, to learn size and type, then for the bytes. A missing value
// and an empty one both give an empty vector; use Exists where the difference matters.
inline std::vector<uint8_t> Raw(const char* path, const char* name, uint32_t* type = nullptr)
{
    uint32_t size = 0;
    if (PlatformRegistryQueryValue(1, path, name, type, nullptr, &size) != 0)
        return {};
    std::vector<uint8_t> bytes(size);
    if (size)
        PlatformRegistryQueryValue(1, path, name, type, bytes.data(), &size);
    return bytes;
}

inline bool Exists(const char* path, const char* name)
{
    uint32_t size = 0;
    return PlatformRegistryQueryValue(1, path, name, nullptr, nullptr, &size) == 0;
}

inline void PlantDword(const char* path, const char* name, uint32_t v)
{
    // ASSERT needs a function returning void, and on failure it leaves this helper, not the test
    // that called it.
    ASSERT_EQ(PlatformRegistrySetValue(1, path, name, PlatformRegistryTypeDword, &v, 4), 0u);
}

// Widens each character to two bytes, low byte first, and adds a terminator: "12" becomes 31 00 32
// 00 00 00. Only ASCII comes out right this way.
inline void PlantText(const char* path, const char* name, const std::string& ascii)
{
    std::vector<uint8_t> bytes;
    for (char c : ascii)
    {
        bytes.push_back((uint8_t)c);
        bytes.push_back(0);
    }
    bytes.push_back(0);
    bytes.push_back(0);
    ASSERT_EQ(PlatformRegistrySetValue(1, path, name, PlatformRegistryTypeString, bytes.data(), (uint32_t)bytes.size()),
              0u);
}

// Everything a shell command prints; the command must succeed.
inline std::string CommandOutput(const std::string& command)
{
    FILE* p = popen(command.c_str(), "r");
    std::string out;
    char buffer[4096];
    size_t n;
    while (p && (n = fread(buffer, 1, sizeof(buffer), p)) > 0)
        out.append(buffer, n);
    // A pipe that couldn't be opened counts as -1 and so fails the same check as a command with a
    // non-zero status.
    EXPECT_EQ(p ? pclose(p) : -1, 0) << command;
    return out;
}

// Runs one test of this binary in a new process with the current environment; its exit
// status (-1 when it could not run or did not exit).
inline int RunThisTestAlone(const char* name)
{
    char self[4096];
    // readlink writes no terminator, so one byte is kept free for the one added below.
    const ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
    if (n <= 0)
        return -1;
    self[n] = 0;
    KemPeerProcessOptions options;
    options.output = "/dev/null"; // its gtest report
    KemPeerProcess test;
    if (!test.Start(self, {std::string("--gtest_filter=") + name}, options) ||
        !test.WaitExit(std::chrono::minutes(5)) || !WIFEXITED(test.exitStatus()))
        return -1;
    return WEXITSTATUS(test.exitStatus());
}

// Fixture that gives each test its own config folder, identity file and counting allocator. The
// environment and the registry mode belong to the whole process, so TearDown has to put them back.
class ConfigurationTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        KemOsInitialize();
        AppLogCategory();
        scratch_ = std::make_unique<KemTestTempDir>("app-config");
        ASSERT_TRUE(scratch_->Ok());
        folder_ = scratch_->path;
        const char* old = getenv("XDG_CONFIG_HOME");
        // Remembers whether the variable existed at all, because an unset one must be removed
        // again and not restored as an empty text.
        hadOld_ = old != nullptr;
        if (old)
            old_ = old;
        SetConfigFolder(folder_ + "/user");
        machineId_ = folder_ + "/machine-id";
        std::ofstream(machineId_) << "0123456789abcdef0123456789abcdef\n";
        AppConfigurationSetMachineIdPath(machineId_.c_str());
        AppLogicServicesSet(nullptr);
        PlatformRegistryUseMemory();
    }
    void TearDown() override
    {
        // The registry leaves the settings file before the folder holding it is deleted.
        PlatformRegistryUseMemory();
        AppConfigurationSetMachineIdPath(nullptr);
        if (hadOld_)
            setenv("XDG_CONFIG_HOME", old_.c_str(), 1);
        else
            unsetenv("XDG_CONFIG_HOME");
        scratch_.reset();
        EXPECT_FALSE(std::filesystem::exists(folder_)) << folder_;
        // Records built with alloc_ must be destructed inside the test body; one that is still
        // alive here is reported as a leak.
        EXPECT_EQ(alloc_.LiveBlocks(), 0u);
        EXPECT_EQ(alloc_.BadFrees(), 0u);
        KemOsUninitialize();
    }
    // The identity is reset after the variable has changed, so that nothing determined for the
    // former folder is used with the new one.
    void SetConfigFolder(const std::string& folder)
    {
        mkdir(folder.c_str(), 0700);
        setenv("XDG_CONFIG_HOME", folder.c_str(), 1);
        AppConfigurationResetIdentity();
    }
    // The file form of the registry in the current config folder.
    std::string UseFile()
    {
        // Returns the path so that a test can compare or damage the bytes behind the registry.
        // Being EXPECT, a failure here is reported but doesn't stop the caller.
        EXPECT_TRUE(PlatformRegistryUseFile(kProduct));
        char path[512];
        PlatformRegistryGetFilePath(path, sizeof(path));
        return path;
    }
    std::unique_ptr<KemTestTempDir> scratch_;
    std::string folder_, machineId_, old_;
    bool hadOld_ = false;
    KemTestAllocator alloc_;
};

} // namespace app_config_test
