// coeff_token codes: each class's table is a prefix code that leaves only the codes the
// standard leaves unused, within the lengths the parsers peek, and the writer puts exactly
// the code and refuses combinations without one.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "H264/KemH264BitWriter.h"
#include "H264/KemH264CoeffToken.h"

namespace
{
std::string BitString(uint32_t code, uint32_t length)
{
    std::string s;
    for (uint32_t i = length; i-- > 0;)
        s += (code >> i) & 1 ? '1' : '0';
    return s;
}

TEST(KemH264CoeffToken, EveryClassIsAPrefixCodeMissingOnlyItsUnusedCodes)
{
    struct ClassCase
    {
        uint32_t tableClass, maxTotal, maxLength, codes;
        uint64_t unusedAtMaxLength; // the Kraft sum falls short of 1 by this many codes of maxLength bits
    };
    const ClassCase cases[] = {
        {0, 16, 16, 62, 2}, {1, 16, 14, 62, 2}, {2, 16, 10, 62, 1}, {3, 16, 6, 62, 2}, {4, 4, 8, 14, 0},
    };
    for (const ClassCase& c : cases)
    {
        SCOPED_TRACE(c.tableClass);
        std::vector<std::string> codes;
        uint64_t kraft = 0; // in units of 2^-maxLength
        for (uint32_t total = 0; total <= 16; ++total)
            for (uint32_t ones = 0; ones <= 3; ++ones)
            {
                uint32_t code = 0;
                uint32_t length = KemH264CoeffTokenCode(c.tableClass, total, ones, &code);
                bool exists = ones <= total && total <= c.maxTotal;
                ASSERT_EQ(length != 0, exists) << total << " " << ones;
                if (!length)
                    continue;
                ASSERT_LE(length, c.maxLength);
                codes.push_back(BitString(code, length));
                kraft += 1ull << (c.maxLength - length);
            }
        EXPECT_EQ(codes.size(), c.codes);
        EXPECT_EQ(kraft + c.unusedAtMaxLength, 1ull << c.maxLength);
        for (size_t i = 0; i < codes.size(); ++i)
            for (size_t j = 0; j < codes.size(); ++j)
            {
                if (i != j)
                {
                    ASSERT_NE(codes[j].rfind(codes[i], 0), 0u) << codes[i] << " prefixes " << codes[j];
                }
            }
    }
}

TEST(KemH264CoeffToken, WriterPutsTheCodeOrRefuses)
{
    struct Case
    {
        uint32_t tableClass, totalCoeff, trailingOnes;
        const char* bits; // nullptr: refused
    };
    const Case cases[] = {
        {0, 0, 0, "1"}, // an all-zero block in the commonest class
        {0, 1, 1, "01"},
        {0, 3, 3, "00011"},
        {0, 16, 3, "0000000000001000"},
        {1, 0, 0, "11"},
        {2, 0, 0, "1111"},
        {3, 0, 0, "000011"},
        {3, 1, 0, "000000"},
        {3, 16, 3, "111111"},
        {4, 0, 0, "01"},
        {4, 1, 1, "1"},
        {4, 4, 3, "0000000"},
        {0, 1, 2, nullptr},
        {0, 17, 0, nullptr},
        {1, 5, 4, nullptr},
        {4, 5, 0, nullptr},
        {5, 0, 0, nullptr},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.tableClass) + " " + std::to_string(c.totalCoeff) + " " +
                     std::to_string(c.trailingOnes));
        uint8_t storage[8] = {};
        KemH264Bitstream bs;
        KemH264BitstreamReset(KemH264BitstreamInit(&bs, storage, sizeof(storage)));
        KemH264BitstreamPutBits(&bs, 5, 3); // off the byte boundary
        uint32_t bits = KemH264BitstreamPutCoeffToken(c.tableClass, c.trailingOnes, &bs, c.totalCoeff);
        if (!c.bits)
        {
            EXPECT_EQ(bits, 0u);
            EXPECT_EQ(bs.bitPosition, 3u);
            continue;
        }
        std::string written;
        for (uint32_t i = 3; i < bs.bitPosition; ++i)
            written += (storage[i / 8] >> (7 - i % 8)) & 1 ? '1' : '0';
        EXPECT_EQ(written, c.bits);
        EXPECT_EQ(bits, written.size());
        EXPECT_EQ(storage[0] >> 5, 5); // the bits before kept
    }
}
} // namespace
