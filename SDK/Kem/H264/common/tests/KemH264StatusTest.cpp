// Codec status and SPS result texts, exactly as the Part lists them (typos included).
#include <gtest/gtest.h>

#include <cstring>

#include "H264/common/KemH264Status.h"

namespace
{
// Checks the two lookups that turn a numeric status into English text, one for the codec and one
// for SPS parsing. The two tables pair a raw number with the string expected for it, and the first
// two tests walk them. The third test passes named constants through the same lookups, which ties
// those names to the numbers in the tables. Strings are compared by content, so one changed letter
// fails.
struct TextCase
{
    // A plain 32-bit number and not an enumerator, so that a row can also hold a number that has
    // to give the fallback text.
    uint32_t code;
    const char* text;
};

// 0 to 59 and 61 have a text of their own. 60 is a hole inside the range and must give the
// fallback, as must 62, the first number past the end. The last three rows lie on both sides of
// the sign bit: a lookup that compared as signed would take 0x80000000 for a negative number and
// pass an upper-bound check.
const TextCase kStatusCases[] = {
    {0, "Ok"},
    {1, "General invalid value"},
    {2, "General error"},
    {3, "Memory allocation error"},
    {4, "OutputBufferCallback memory allocation error"},
    {5, "Invalid codec"},
    {6, "Invalid spatial layer"},
    {7, "Invalid quality layer"},
    {8, "Invalid temporal layer"},
    {9, "Invalid spatial+quality layer"},
    {10, "SPS not assigned yet"},
    {11, "Data buffer size too small"},
    {12, "# of PPS data buffer is too small"},
    {13, "Invalid size"},
    {14, "Base and enhancement layer temporal modes do not match"},
    {15, "Missing a reference frame"},
    {16, "No more buffer available in the frame list for the reconstructed image"},
    {17, "Sequence parameter set changed"},
    {18, "No initial parameter"},
    {19, "Missing base layer"},
    {20, "Incomplete NAL unit"},
    {21, "Invalid NAL byte"},
    {22, "Unsupported NAL type"},
    {23, "Too many start code emulations"},
    {24, "Unsupported slice type"},
    {25, "Possible duplicate slice"},
    {26, "The slice header contains an invalid value"},
    {27, "Invalid Sequence Parameter Set ID"},
    {28, "Invalid Picture Parameter Set ID"},
    {29, "Unsupported Sequence Parameter Set"},
    {30, "Unsupported Picture Parameter Set"},
    {31, "Unsupported macroblock mode"},
    {32, "Unsupported prediction type"},
    {33, "Invalid bitstream"},
    {34, "Bitstream too large"},
    {35, "Invalid quantization parameter"},
    {36, "Illegal dependency"},
    {37, "Invalid temporal layering mode"},
    {38, "Unsupported rate control method"},
    {39, "Invalid search accuracy mode for motion estimation"},
    {40, "Invalid search range for motion estimation"},
    {41, "Invalid parameters for hierarchical motion estimation"},
    {42, "Unsupported spatial scalability type"},
    {43, "Cannot conceal"},
    {44, "Cannot conceal IDR"},
    {45, "No base image for single loop"},
    {46, "Invalid intra-refresh cycle"},
    {47, "Unsupported supplemental enhancement information"},
    {48, "SEI num too large"},
    {49, "Invalid bitstream for supplemental enhancement information"},
    {50, "Prefix NAL unit extension flag not supported"},
    {51, "Decoder is currently using all of its available threads; need to wait until a thread is available"},
    {52, "Unsupported resolution"},
    {53, "SPS can only change for IDR"},
    {54, "Decoder Error at Motion compensation; likely to be bitstream error"},
    {55, "Decoded image buffer is reset (possibly due to an error)"},
    {56, "No decoded image to output from the decoder"},
    {57, "Cannot conceal anymore"},
    {58, "Unsupported codec version"},
    {59, "Cannot conceal the enhancement layer of simulcast stream"},
    {61, "Resolution in configuration does not match the input picture resolution"},
    {60, "Unknown error"},
    {62, "Unknown error"},
    {1000, "Unknown error"},
    {0x7FFFFFFF, "Unknown error"},
    {0x80000000u, "Unknown error"},
    {0xFFFFFFFFu, "Unknown error"}, // -1 read as signed
};

// 0 to 12 have a text and 13 is the first past the end. The numbers are independent of the codec
// table: 12 is "General error" here, but the PPS buffer text there.
const TextCase kSpsCases[] = {
    {0, "Ok"},
    {1, "Invalid SPS ID"},
    {2, "Unsupported chroma format"},
    {3, "Unsupported luma bit depth"},
    {4, "Unsupported chroma bit depth"},
    {5, "Transform bypass not supported"},
    {6, "Scaling matix not supported"},
    {7, "Maximum frame num is too large"},
    {8, "Field coding is not supported"},
    {9, "Unsupported profile"},
    {10, "Unsupported extended_spatial_scalability"},
    {11, "Unsupported additional_extension_2"},
    {12, "General error"},
    {13, "Unknown error"},
    {29, "Unknown error"},
    {0xFFFFFFFFu, "Unknown error"},
};

TEST(KemH264StatusTest, EveryStatusHasItsText)
{
    // EXPECT_STREQ carries on after a mismatch, so one run lists the wrong rows together, each
    // with its code.
    for (const TextCase& c : kStatusCases)
        EXPECT_STREQ(KemH264StatusToString(c.code), c.text) << c.code;
}

TEST(KemH264StatusTest, EverySpsResultHasItsText)
{
    for (const TextCase& c : kSpsCases)
        EXPECT_STREQ(KemH264SpsStatusToString(c.code), c.text) << c.code;
}

TEST(KemH264StatusTest, NamedValuesMatchTheirTexts)
{
    // Only row 33 of the codec table has this text, so the line also fixes the constant's value.
    // In the same way the next two constants must be 20 and 21, which the truncated-stream test
    // accepts as bare numbers.
    EXPECT_STREQ(KemH264StatusToString(KEM_H264_STATUS_INVALID_BITSTREAM), "Invalid bitstream");
    EXPECT_STREQ(KemH264StatusToString(KEM_H264_STATUS_INCOMPLETE_NAL), "Incomplete NAL unit");
    EXPECT_STREQ(KemH264StatusToString(KEM_H264_STATUS_INVALID_NAL_BYTE), "Invalid NAL byte");
    EXPECT_STREQ(KemH264StatusToString(KEM_H264_STATUS_RESOLUTION_MISMATCH),
                 "Resolution in configuration does not match the input picture resolution");
    EXPECT_STREQ(KemH264SpsStatusToString(KEM_H264_SPS_SCALING_MATRIX), "Scaling matix not supported");
    // "General error" stands in both tables, as 2 for the codec and 12 for the SPS; going through
    // the SPS lookup pins this constant to 12.
    EXPECT_STREQ(KemH264SpsStatusToString(KEM_H264_SPS_GENERAL_ERROR), "General error");
}
} // namespace
