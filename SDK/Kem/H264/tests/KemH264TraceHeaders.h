// Runs ffmpeg's trace_headers bitstream filter over an Annex B file and returns what it printed,
// one entry per syntax structure (NAL unit or SEI message) with its elements in order.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <utility>
#include <vector>

namespace kemtrace
{
struct Structure
{
    std::string title;
    std::vector<std::pair<std::string, int64_t>> elements;
};

inline int Run(const std::string& command)
{
    int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline std::string ReadFile(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

inline bool WriteFile(const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream f(path, std::ios::binary);
    f.write((const char*)bytes.data(), (std::streamsize)bytes.size());
    return (bool)f;
}

inline std::vector<Structure> Parse(const std::string& text)
{
    std::vector<Structure> out;
    std::istringstream lines(text);
    std::string line;
    bool inPackets = false; // what comes before is the extradata, printed once more with the packets
    while (std::getline(lines, line))
    {
        size_t tag = line.find("[trace_headers @ ");
        if (tag == std::string::npos)
            continue;
        size_t close = line.find("] ", tag);
        if (close == std::string::npos)
            continue;
        std::string rest = line.substr(close + 2);
        if (rest.rfind("Packet:", 0) == 0)
        {
            inPackets = true;
            continue;
        }
        if (!inPackets)
            continue;
        if (rest.empty() || !isdigit((unsigned char)rest[0]))
        {
            out.push_back(Structure{rest, {}});
            continue;
        }
        std::istringstream fields(rest);
        std::string position, name, bits, eq;
        int64_t value = 0;
        fields >> position >> name >> bits >> eq >> value;
        if (eq == "=" && !out.empty())
            out.back().elements.emplace_back(name, value);
    }
    return out;
}

// Writes bytes to dir/name.264 and traces it; false with the command's output in error.
inline bool Trace(const std::string& dir, const std::string& name, const std::vector<uint8_t>& bytes,
                  std::vector<Structure>* out, std::string* error)
{
    std::string file = dir + "/" + name + ".264", trace = dir + "/" + name + ".trace";
    if (!WriteFile(file, bytes))
        return *error = "cannot write " + file, false;
    if (Run("ffmpeg -hide_banner -nostats -nostdin -f h264 -i " + file +
            " -c copy -bsf:v trace_headers -f null - 2> " + trace) != 0)
        return *error = ReadFile(trace), false;
    *out = Parse(ReadFile(trace));
    return true;
}
} // namespace kemtrace
