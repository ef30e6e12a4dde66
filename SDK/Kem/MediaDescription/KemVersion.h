// Release version tags: a module keeps the release of its code as a version-control keyword
// text such as "$Name: RELEASE_2_1_5_16 $" and needs it as a packed 32-bit number (major,
// minor, build, patch from the most significant byte down) and as dotted text. Also the
// bounded append of formatted text to a fixed buffer that the conference client's URI
// texts use.
#pragma once

#include <cstdint>

#include "Os/KemString.h"

// Parses the tag: the text up to the first "_" is skipped, then four numbers separated by
// any of "_", "$" and blank are read (leading digits; anything else reads 0) and packed as
// ((((a << 8) | b) << 8 | c) << 8) | d, unmasked. Missing numbers are 0; a tag without "_"
// or a null tag gives 0. Returns version.
uint32_t* KemVersionFromReleaseTag(uint32_t* version, const char* tag);
// Nothing to release.
void KemVersionRelease(uint32_t* version);
// Replaces the string's text with "%u.%u.%u.%u" of the four bytes, most significant first;
// the string, or null when the text cannot be written.
KemString* KemVersionToString(uint32_t version, KemString* string);

// A fixed output buffer and how much of it is used; used may exceed capacity once output
// has been cut, and every later append then gets no room.
struct KemTextCursor
{
    char* buffer;
    uint32_t capacity;
    uint32_t used;
};

// Formats into the free part of the buffer (always terminated within it when there is room)
// and advances used by the length the complete output needs; returns that length (negative
// on a formatting error, used unchanged then).
int KemTextCursorAppendFormatted(KemTextCursor* cursor, const char* format, ...) KEM_PRINTF_FORMAT(2, 3);
