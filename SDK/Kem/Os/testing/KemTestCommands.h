// Running peer programs (ffmpeg, x264, tshark, decoder drivers, servers) from tests and
// benchmarks, and reading and writing the files they exchange.
#pragma once

#include <sys/wait.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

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

// A file's bytes, empty when it cannot be read.
inline std::string ReadWholeFile(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

inline std::vector<uint8_t> ReadFileBytes(const std::string& path)
{
    const std::string bytes = ReadWholeFile(path);
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

inline bool WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream f(path, std::ios::binary);
    f.write((const char*)bytes.data(), (std::streamsize)bytes.size());
    return (bool)f;
}
