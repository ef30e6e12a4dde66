// Runs this test program again inside a new user and network namespace of its own
// (unshare -rn), after shell set-up commands, with an environment variable that makes the
// child do one thing, print "KEY=value" and leave. Header-only.
#pragma once

#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

namespace lp_test
{
// The value the child printed after "KEY=", or "" when the namespace or the set-up could
// not be made.
inline std::string ChildValueInNamespace(const std::string& setup, const char* childVariable, const char* key)
{
    char self[512];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0)
        return "";
    self[n] = 0;
    std::string cmd = "unshare -rn sh -c '" + setup + " " + childVariable + "=1 exec \"" + self + "\"' 2>/dev/null";
    FILE* p = popen(cmd.c_str(), "r");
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
} // namespace lp_test
