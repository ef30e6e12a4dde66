/*
 * Turns a block's coefficient counts into variable-length codes and writes them to the bitstream.
 * Four literal tables and one computed class feed Lookup, from which Pack fills a single table of
 * 16-bit entries as a constant expression, so it is ready before any dynamic initialisation.
 * KemH264CoeffTokenCode splits an entry into length and value, and KemH264BitstreamPutCoeffToken
 * passes both to the bit writer. Throughout, a length of 0 marks a combination without a code.
 */
#include "H264/encoder/KemH264CoeffToken.h"

#include "H264/common/KemH264BitWriter.h"

namespace
{
struct Code
{
    uint8_t length; // 0: no code
    // Leading zeros are part of a code and show only in the length: {6, 5} stands for 000101.
    uint16_t value;
};

// Rows by TotalCoeff, columns by TrailingOnes 0 to 3.
typedef Code Row[4];

// clang-format off

constexpr Row kClass0[17] = {
    {{1, 1}, {0, 0}, {0, 0}, {0, 0}},
    {{6, 5}, {2, 1}, {0, 0}, {0, 0}},
    {{8, 7}, {6, 4}, {3, 1}, {0, 0}},
    {{9, 7}, {8, 6}, {7, 5}, {5, 3}},
    {{10, 7}, {9, 6}, {8, 5}, {6, 3}},
    {{11, 7}, {10, 6}, {9, 5}, {7, 4}},
    {{13, 15}, {11, 6}, {10, 5}, {8, 4}},
    {{13, 11}, {13, 14}, {11, 5}, {9, 4}},
    {{13, 8}, {13, 10}, {13, 13}, {10, 4}},
    {{14, 15}, {14, 14}, {13, 9}, {11, 4}},
    {{14, 11}, {14, 10}, {14, 13}, {13, 12}},
    {{15, 15}, {15, 14}, {14, 9}, {14, 12}},
    {{15, 11}, {15, 10}, {15, 13}, {14, 8}},
    {{16, 15}, {15, 1}, {15, 9}, {15, 12}},
    {{16, 11}, {16, 14}, {16, 13}, {15, 8}},
    {{16, 7}, {16, 10}, {16, 9}, {16, 12}},
    {{16, 4}, {16, 6}, {16, 5}, {16, 8}},
};

constexpr Row kClass1[17] = {
    {{2, 3}, {0, 0}, {0, 0}, {0, 0}},
    {{6, 11}, {2, 2}, {0, 0}, {0, 0}},
    {{6, 7}, {5, 7}, {3, 3}, {0, 0}},
    {{7, 7}, {6, 10}, {6, 9}, {4, 5}},
    {{8, 7}, {6, 6}, {6, 5}, {4, 4}},
    {{8, 4}, {7, 6}, {7, 5}, {5, 6}},
    {{9, 7}, {8, 6}, {8, 5}, {6, 8}},
    {{11, 15}, {9, 6}, {9, 5}, {6, 4}},
    {{11, 11}, {11, 14}, {11, 13}, {7, 4}},
    {{12, 15}, {11, 10}, {11, 9}, {9, 4}},
    {{12, 11}, {12, 14}, {12, 13}, {11, 12}},
    {{12, 8}, {12, 10}, {12, 9}, {11, 8}},
    {{13, 15}, {13, 14}, {13, 13}, {12, 12}},
    {{13, 11}, {13, 10}, {13, 9}, {13, 12}},
    {{13, 7}, {14, 11}, {13, 6}, {13, 8}},
    {{14, 9}, {14, 8}, {14, 10}, {13, 1}},
    {{14, 7}, {14, 6}, {14, 5}, {14, 4}},
};

constexpr Row kClass2[17] = {
    {{4, 15}, {0, 0}, {0, 0}, {0, 0}},
    {{6, 15}, {4, 14}, {0, 0}, {0, 0}},
    {{6, 11}, {5, 15}, {4, 13}, {0, 0}},
    {{6, 8}, {5, 12}, {5, 14}, {4, 12}},
    {{7, 15}, {5, 10}, {5, 11}, {4, 11}},
    {{7, 11}, {5, 8}, {5, 9}, {4, 10}},
    {{7, 9}, {6, 14}, {6, 13}, {4, 9}},
    {{7, 8}, {6, 10}, {6, 9}, {4, 8}},
    {{8, 15}, {7, 14}, {7, 13}, {5, 13}},
    {{8, 11}, {8, 14}, {7, 10}, {6, 12}},
    {{9, 15}, {8, 10}, {8, 13}, {7, 12}},
    {{9, 11}, {9, 14}, {8, 9}, {8, 12}},
    {{9, 8}, {9, 10}, {9, 13}, {8, 8}},
    {{10, 13}, {9, 7}, {9, 9}, {9, 12}},
    {{10, 9}, {10, 12}, {10, 11}, {10, 10}},
    {{10, 5}, {10, 8}, {10, 7}, {10, 6}},
    {{10, 1}, {10, 4}, {10, 3}, {10, 2}},
};

// Rows end at 4 coefficients. The entry {7, 0} is a real code of seven zero bits, so a value of 0
// does not mean that a code is missing.
constexpr Row kClass4[5] = {
    {{2, 1}, {0, 0}, {0, 0}, {0, 0}},
    {{6, 7}, {1, 1}, {0, 0}, {0, 0}},
    {{6, 4}, {6, 6}, {3, 1}, {0, 0}},
    {{6, 3}, {7, 3}, {7, 2}, {6, 5}},
    {{6, 2}, {8, 3}, {8, 2}, {7, 0}},
};
// clang-format on

constexpr Code Lookup(uint32_t tableClass, uint32_t totalCoeff, uint32_t trailingOnes)
{
    // Keeps row and column inside the tables. The test against totalCoeff also matters for class
    // 3, whose formula would give impossible pairs a 6-bit code: totalCoeff 1 with trailingOnes 3
    // would yield 3, the code for no coefficients.
    if (trailingOnes > 3 || trailingOnes > totalCoeff || totalCoeff > 16)
        return Code{0, 0};
    switch (tableClass)
    {
    case 0:
        return kClass0[totalCoeff][trailingOnes];
    case 1:
        return kClass1[totalCoeff][trailingOnes];
    case 2:
        return kClass2[totalCoeff][trailingOnes];
    case 3:
        // Six bits: 000011 for no coefficients, else TotalCoeff - 1 and TrailingOnes.
        return totalCoeff == 0 ? Code{6, 3} : Code{6, (uint16_t)(((totalCoeff - 1) << 2) | trailingOnes)};
    case 4:
        return totalCoeff <= 4 ? kClass4[totalCoeff][trailingOnes] : Code{0, 0};
    default:
        return Code{0, 0};
    }
}

constexpr KemH264CoeffTokenTable Pack()
{
    KemH264CoeffTokenTable p{};
    for (uint32_t c = 0; c < KEM_H264_COEFF_TOKEN_CLASSES; ++c)
        for (uint32_t tc = 0; tc <= 16; ++tc)
            for (uint32_t t1 = 0; t1 < 4; ++t1)
            {
                const Code code = Lookup(c, tc, t1);
                // The value has to fit in the low byte; the largest is class 3's (15 << 2) | 3 =
                // 63. In class 0, one coefficient that is a trailing one, {2, 1}, packs to 0x0201.
                p.entries[c][tc][t1] = (uint16_t)((code.length << 8) | code.value);
            }
    return p;
}
} // namespace

extern const KemH264CoeffTokenTable KemH264CoeffTokenPacked = Pack();

uint32_t KemH264CoeffTokenCode(uint32_t tableClass, uint32_t totalCoeff, uint32_t trailingOnes, uint32_t* code)
{
    *code = 0;
    // Rejects only what would index outside the table. trailingOnes above totalCoeff, or class 4
    // with more than 4 coefficients, reaches a zero entry and so returns length 0 as well.
    if (tableClass >= KEM_H264_COEFF_TOKEN_CLASSES || trailingOnes > 3 || totalCoeff > 16)
        return 0;
    const uint16_t entry = KemH264CoeffTokenPacked.entries[tableClass][totalCoeff][trailingOnes];
    *code = entry & 0xFFu;
    return entry >> 8;
}

// The argument order differs from KemH264CoeffTokenCode: trailingOnes comes before totalCoeff
// here, and as both are uint32_t a swap compiles silently.
uint32_t KemH264BitstreamPutCoeffToken(uint32_t tableClass, uint32_t trailingOnes, KemH264Bitstream* bs,
                                       uint32_t totalCoeff)
{
    uint32_t code = 0;
    const uint32_t length = KemH264CoeffTokenCode(tableClass, totalCoeff, trailingOnes, &code);
    if (length)
        KemH264BitstreamPutBits(bs, code, length);
    return length;
}
