// The output of a test peer program: one line at a time on standard output, flushed at once,
// so that the test reading it sees each line as soon as it is printed. Lines may come from
// several threads (the stack's loop thread and the command reader); each is written whole.
#pragma once

#include <cstdio>
#include <functional>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>

inline void KemPeerPrint(const std::string& line)
{
    static std::mutex m;
    std::lock_guard<std::mutex> g(m);
    fputs(line.c_str(), stdout);
    fputc('\n', stdout);
    fflush(stdout);
}

// The command loop of the node peers: "run TAG COMMAND..." lines on standard input are run and
// answered "done TAG RESULT"; "quit" or the end of input ends it.
inline void KemPeerRunCommands(const std::function<std::string(const std::string&)>& run)
{
    std::string line;
    while (std::getline(std::cin, line))
    {
        std::istringstream in(line);
        std::string word, tag;
        in >> word;
        if (word == "quit")
            break;
        if (word != "run")
            continue;
        in >> tag;
        std::string rest;
        std::getline(in, rest);
        KemPeerPrint("done " + tag + " " + run(rest));
    }
}
