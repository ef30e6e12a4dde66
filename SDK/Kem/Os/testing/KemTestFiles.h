// Files in tests and benchmarks: whole-file reads and writes, and a scratch folder of a
// test's own that is removed with everything in it (KemTestTempDir, which tests below the
// client library reach too).
#pragma once

#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

#include "tests/peers/KemTestTempDir.h"

// A file's bytes, empty when it cannot be read.
inline std::string ReadWholeFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline std::vector<uint8_t> ReadFileBytes(const std::string& path)
{
    const std::string bytes = ReadWholeFile(path);
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

// Replaces the file with the bytes; false when it could not be written completely.
inline bool WriteFileBytes(const std::string& path, const void* data, size_t size)
{
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(static_cast<const char*>(data), (std::streamsize)size);
    f.close();
    return !f.fail();
}

inline bool WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes)
{
    return WriteFileBytes(path, bytes.data(), bytes.size());
}

inline bool WriteWholeFile(const std::string& path, const std::string& bytes)
{
    return WriteFileBytes(path, bytes.data(), bytes.size());
}
