/*
 * Turns the numeric results of the codec and of the SPS parser into fixed English texts. The two
 * number ranges are separate: 1 is a general invalid value as a status but an invalid SPS ID as an
 * SPS result, so the caller must pick the function that matches the source of the number. The
 * returned strings are constants that must not be freed.
 */
#include "H264/common/KemH264Status.h"

namespace
{
// Shared answer for numbers without a text, so neither function returns null.
const char kUnknown[] = "Unknown error";

// Indexed by status; the gap at 60 stays null.
const char* const kStatusTexts[] = {
    "Ok",
    "General invalid value",
    "General error",
    "Memory allocation error",
    "OutputBufferCallback memory allocation error",
    "Invalid codec",
    "Invalid spatial layer",
    "Invalid quality layer",
    "Invalid temporal layer",
    "Invalid spatial+quality layer",
    "SPS not assigned yet",
    "Data buffer size too small",
    "# of PPS data buffer is too small",
    "Invalid size",
    "Base and enhancement layer temporal modes do not match",
    "Missing a reference frame",
    "No more buffer available in the frame list for the reconstructed image",
    "Sequence parameter set changed",
    "No initial parameter",
    "Missing base layer",
    "Incomplete NAL unit",
    "Invalid NAL byte",
    "Unsupported NAL type",
    "Too many start code emulations",
    "Unsupported slice type",
    "Possible duplicate slice",
    "The slice header contains an invalid value",
    "Invalid Sequence Parameter Set ID",
    "Invalid Picture Parameter Set ID",
    "Unsupported Sequence Parameter Set",
    "Unsupported Picture Parameter Set",
    "Unsupported macroblock mode",
    "Unsupported prediction type",
    "Invalid bitstream",
    "Bitstream too large",
    "Invalid quantization parameter",
    "Illegal dependency",
    "Invalid temporal layering mode",
    "Unsupported rate control method",
    "Invalid search accuracy mode for motion estimation",
    "Invalid search range for motion estimation",
    "Invalid parameters for hierarchical motion estimation",
    "Unsupported spatial scalability type",
    "Cannot conceal",
    "Cannot conceal IDR",
    "No base image for single loop",
    "Invalid intra-refresh cycle",
    "Unsupported supplemental enhancement information",
    "SEI num too large",
    "Invalid bitstream for supplemental enhancement information",
    "Prefix NAL unit extension flag not supported",
    "Decoder is currently using all of its available threads; need to wait until a thread is available",
    "Unsupported resolution",
    "SPS can only change for IDR",
    "Decoder Error at Motion compensation; likely to be bitstream error",
    "Decoded image buffer is reset (possibly due to an error)",
    "No decoded image to output from the decoder",
    "Cannot conceal anymore",
    "Unsupported codec version",
    "Cannot conceal the enhancement layer of simulcast stream",
    nullptr, // not assigned
    "Resolution in configuration does not match the input picture resolution",
};

// Indexed by SPS result, 0 to 12 without a gap. The position is the number, so a new text belongs
// at the end, and removing one would shift the meaning of those after it.
const char* const kSpsTexts[] = {
    "Ok",
    "Invalid SPS ID",
    "Unsupported chroma format",
    "Unsupported luma bit depth",
    "Unsupported chroma bit depth",
    "Transform bypass not supported",
    "Scaling matix not supported",
    "Maximum frame num is too large",
    "Field coding is not supported",
    "Unsupported profile",
    "Unsupported extended_spatial_scalability",
    "Unsupported additional_extension_2",
    "General error",
};
} // namespace

const char* KemH264StatusToString(uint32_t status)
{
    // The bound is tested first, so the table is not read past its 62 entries. Status 60 is inside
    // the bound but has a null entry, and the second test turns it into the unknown text, as the
    // first does for 62 and above.
    if (status >= sizeof(kStatusTexts) / sizeof(kStatusTexts[0]) || !kStatusTexts[status])
        return kUnknown;
    return kStatusTexts[status];
}

const char* KemH264SpsStatusToString(uint32_t result)
{
    // No null test is needed, as this table has no empty entry; 13 is the first number to give the
    // unknown text.
    if (result >= sizeof(kSpsTexts) / sizeof(kSpsTexts[0]))
        return kUnknown;
    return kSpsTexts[result];
}
