// Helpers shared by the crypto tests: hex texts, seeded random inputs, and a readable
// difference of two byte strings.
#pragma once

#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace kemtest
{
inline std::vector<uint8_t> Hex(const char* text)
{
    std::vector<uint8_t> out;
    for (const char* p = text; p[0] && p[1]; p += 2)
    {
        while (*p == ' ')
            ++p;
        unsigned v = 0;
        sscanf(p, "%2x", &v);
        out.push_back((uint8_t)v);
    }
    return out;
}

inline std::string ToHex(const uint8_t* p, size_t n)
{
    static const char* d = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i)
    {
        s += d[p[i] >> 4];
        s += d[p[i] & 15];
    }
    return s;
}

// Empty when equal; otherwise the first differing offset and both sides around it.
inline std::string Difference(const uint8_t* expected, const uint8_t* actual, size_t n)
{
    for (size_t i = 0; i < n; ++i)
    {
        if (expected[i] == actual[i])
            continue;
        size_t from = i & ~(size_t)15, len = n - from < 32 ? n - from : 32;
        return "first difference at byte " + std::to_string(i) + " of " + std::to_string(n) + "\n  expected [" +
               std::to_string(from) + "..]: " + ToHex(expected + from, len) + "\n  actual   [" +
               std::to_string(from) + "..]: " + ToHex(actual + from, len);
    }
    return "";
}

class Bytes
{
public:
    explicit Bytes(uint32_t seed) : rng_(seed) {}
    std::vector<uint8_t> Get(size_t n)
    {
        std::vector<uint8_t> v(n);
        for (auto& b : v)
            b = (uint8_t)rng_();
        return v;
    }
    size_t Below(size_t n) { return (size_t)(rng_() % n); }

private:
    std::mt19937 rng_;
};
} // namespace kemtest
