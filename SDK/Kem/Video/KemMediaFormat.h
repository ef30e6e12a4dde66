// KemMediaFormat: the format of a media frame, capture capability, codec input or renderer
// surface, as one 32-bit value: either a small number (1 to 39) or up to four ASCII
// characters with the first in the lowest byte ("I420", "raw ", "*PCM"). Values of 40 and
// more are shown as characters. The video-format table lists the 23 pixel formats the
// conversion code knows, in the order formats are advertised.
#pragma once

#include <cstdint>

#include "Os/KemVector.h"

struct KemMediaFormat
{
    uint32_t value;
};

// The value of a four-character code given as text ("I420" → 808,596,553).
constexpr uint32_t KemMediaFormatCode(const char (&text)[5])
{
    return uint32_t(uint8_t(text[0])) | uint32_t(uint8_t(text[1])) << 8 | uint32_t(uint8_t(text[2])) << 16 |
           uint32_t(uint8_t(text[3])) << 24;
}

// Stores the value; never fails.
KemMediaFormat* KemMediaFormatConstruct(KemMediaFormat* format, uint32_t value);
// A decimal number 1..39 written in at most two characters gives that number; any other
// text gives the code of its first four characters (empty text gives 0). Null text gives 0.
KemMediaFormat* KemMediaFormatConstructFromString(KemMediaFormat* format, const char* text);
KemMediaFormat* KemMediaFormatConstructCopy(KemMediaFormat* format, const KemMediaFormat* source);
KemMediaFormat* KemMediaFormatAssign(KemMediaFormat* format, const KemMediaFormat* source);
// Nothing to release; exists for uniformity.
void KemMediaFormatDestruct(KemMediaFormat* format);
uint32_t KemMediaFormatGetValue(const KemMediaFormat* format);
bool KemMediaFormatEqual(const KemMediaFormat* a, const KemMediaFormat* b);
// Strict order of the 32-bit values.
bool KemMediaFormatLess(const KemMediaFormat* a, const KemMediaFormat* b);
// Writes the text form into buffer (5 bytes): a value below 40 as a decimal number, any
// other as its four bytes lowest first and a NUL. Returns buffer.
char* KemMediaFormatToString(const KemMediaFormat* format, char* buffer);

typedef KemElementOps<KemMediaFormat, nullptr, nullptr, nullptr, KemMediaFormatEqual, KemMediaFormatLess>
    KemMediaFormatOps;
KEM_VECTOR_DECLARE(KemMediaFormat, KemMediaFormat, KemMediaFormatOps);

enum : uint32_t
{
    KemVideoFormatCount = 23
};
// The 23 video formats back to back as one 92-byte character array (no terminator).
extern const char KemVideoFormatTable[KemVideoFormatCount * 4];

// True when the format is one of the 23 table entries.
bool KemVideoFormatIsSupported(const KemMediaFormat* format);
// Inserts the 23 table entries, in table order, before the vector's existing elements;
// false when the vector cannot grow (the vector is then unchanged).
bool KemVideoFormatsInsertAll(KemVector_KemMediaFormat* formats);
