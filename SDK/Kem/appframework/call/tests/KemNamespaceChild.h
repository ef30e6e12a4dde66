// Runs this test program again inside a new user and network namespace of its own
// (unshare -rn), after shell set-up commands: either with an environment variable that makes
// the child do one thing, print "KEY=value" and leave, or to run the current test case in
// there (its traffic alone on the namespace's loopback). Header-only.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "Os/testing/KemTestCommands.h"

namespace lp_test
{
// The shell command that runs this program in a new namespace after the set-up commands, with
// the variable set to 1 and the arguments given; "" when the program's path is unknown.
inline std::string NamespaceCommand(const std::string& setup, const char* variable, const std::string& arguments)
{
    char self[512];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0)
        return "";
    self[n] = 0;
    return "unshare -rn sh -c '" + setup + " " + variable + "=1 exec \"" + self + "\" " + arguments + "'";
}

// The value the child printed after "KEY=", or "" when the namespace or the set-up could
// not be made.
inline std::string ChildValueInNamespace(const std::string& setup, const char* childVariable, const char* key)
{
    const std::string cmd = NamespaceCommand(setup, childVariable, "");
    if (cmd.empty())
        return "";
    FILE* p = popen((cmd + " 2>/dev/null").c_str(), "r");
    if (!p)
        return "";
    const std::string prefix = std::string(key) + "=";
    char line[256];
    std::string value;
    while (fgets(line, sizeof line, p))
        if (strncmp(line, prefix.c_str(), prefix.size()) == 0)
            value.assign(line + prefix.size(), strcspn(line + prefix.size(), "\n"));
    pclose(p);
    return value;
}

// True in the run RunTestInNamespace starts.
inline bool InTestNamespace()
{
    return getenv("KEM_TEST_NAMESPACE") != nullptr;
}

// Runs the current test case once more in a namespace of its own with loopback up, prints
// what it wrote and expects it to pass. False, with the reason in *why, when a program it
// needs is missing or no such namespace can be made here (the caller skips).
inline bool RunTestInNamespace(const std::vector<std::string>& programs, std::string* why)
{
    for (const std::string& program : programs)
        if (!RunQuiet("command -v " + program))
        {
            *why = program + " is not installed (scripts/install-deps)";
            return false;
        }
    if (!RunQuiet("unshare -rn ip link set lo up"))
    {
        *why = "cannot create a network namespace here (unshare -rn, ip link)";
        return false;
    }
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string cmd =
        NamespaceCommand("ip link set lo up &&", "KEM_TEST_NAMESPACE",
                         std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name());
    if (cmd.empty())
    {
        *why = "the test program's path is unknown";
        return false;
    }
    int status = -1;
    const std::string out = RunOutput(cmd + " 2>&1", &status);
    printf("%s", out.c_str());
    EXPECT_EQ(status, 0) << "the run inside the namespace failed";
    EXPECT_NE(out.find("[  PASSED  ] 1 test"), std::string::npos) << "the run inside the namespace did not pass";
    return true;
}
} // namespace lp_test
