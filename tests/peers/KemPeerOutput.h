// The output of a test peer program: one line at a time on standard output, flushed at once,
// so that the test reading it sees each line as soon as it is printed. Lines may come from
// several threads (the stack's loop thread and the command reader); each is written whole.
#pragma once

#include <cstdio>
#include <mutex>
#include <string>

inline void KemPeerPrint(const std::string& line)
{
    static std::mutex m;
    std::lock_guard<std::mutex> g(m);
    fputs(line.c_str(), stdout);
    fputc('\n', stdout);
    fflush(stdout);
}
