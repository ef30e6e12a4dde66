// Running peer programs (ffmpeg, x264, tshark, decoder drivers, servers) from tests and
// benchmarks; the files they exchange are read and written with KemTestFiles.h.
#pragma once

#include <sys/wait.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "Os/testing/KemTestFiles.h"

// The command's exit status through the shell, -1 when it did not exit normally.
inline int RunCommand(const std::string& command)
{
    int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// True when the command succeeded; its output is discarded.
inline bool RunQuiet(const std::string& command)
{
    return RunCommand(command + " >/dev/null 2>&1") == 0;
}

// What the command wrote to its standard output; its exit status as RunCommand gives it in
// *status when asked.
inline std::string RunOutput(const std::string& command, int* status = nullptr)
{
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (!p)
        return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    const int rc = pclose(p);
    if (status)
        *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    return out;
}
