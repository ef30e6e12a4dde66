// A bit writer for the tests: builds RBSPs and NAL units bit by bit so that every syntax
// element the readers refuse can be written exactly where it goes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class TestBits
{
public:
    TestBits& Bits(uint64_t value, unsigned n)
    {
        for (unsigned i = n; i-- > 0;)
            Bit((value >> i) & 1);
        return *this;
    }
    TestBits& Bit(unsigned b)
    {
        if (bits_ % 8 == 0)
            bytes_.push_back(0);
        if (b)
            bytes_.back() |= (uint8_t)(0x80 >> (bits_ % 8));
        ++bits_;
        return *this;
    }
    // ue(v) of any value up to 2^33 - 2 (codes longer than the readers accept included).
    TestBits& Ue(uint64_t value)
    {
        uint64_t v = value + 1;
        unsigned n = 0;
        while ((v >> (n + 1)) != 0)
            ++n;
        Bits(0, n);
        return Bits(v, n + 1);
    }
    TestBits& Se(int64_t value) { return Ue(value > 0 ? 2 * (uint64_t)value - 1 : 2 * (uint64_t)(-value)); }
    // A prefix of n zero bits, a 1 and n suffix bits of value.
    TestBits& Prefix(unsigned zeros, uint64_t suffix)
    {
        Bits(0, zeros);
        Bit(1);
        return Bits(suffix, zeros);
    }
    TestBits& Trailing()
    {
        Bit(1);
        while (bits_ % 8)
            Bit(0);
        return *this;
    }
    size_t BitCount() const { return bits_; }
    const std::vector<uint8_t>& Bytes() const { return bytes_; }

private:
    std::vector<uint8_t> bytes_;
    size_t bits_ = 0;
};

// Inserts emulation-prevention bytes and prefixes a start code and a NAL header byte.
inline std::vector<uint8_t> TestNalUnit(uint8_t headerByte, const std::vector<uint8_t>& rbsp, bool annexB = true)
{
    std::vector<uint8_t> out;
    if (annexB)
        out = {0, 0, 0, 1};
    out.push_back(headerByte);
    int zeros = 0;
    for (uint8_t b : rbsp)
    {
        if (zeros >= 2 && b <= 3)
        {
            out.push_back(3);
            zeros = 0;
        }
        out.push_back(b);
        zeros = b == 0 ? zeros + 1 : 0;
    }
    return out;
}
