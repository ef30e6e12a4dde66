// KemString: the library's one text type, a growable byte string that is always
// NUL-terminated and owns its buffer through the allocator it was built with. It may
// hold any byte value, 0 included. A string that never held text has no buffer and
// reads as the shared empty text, so the text of a string is never null. Copies are
// deep; a string is used by one thread at a time.
//
// Every operation that needs more room grows the buffer to max(2 x capacity, needed)
// (never above what the allocator accepts) and fails - returning null or false and
// leaving the string as it was - when the allocator's maximum size is too small or the
// allocation fails. A buffer given up because the text moved to another one is wiped
// (KemMemoryWipe) before it goes back, so a password or key that grows leaves no copy on
// the heap; only the last buffer is left to KemStringDestructWiped. Operations taking a position fail with null when it lies past the
// end; a count larger than what remains is clipped to the end.
//
// Beside the object this header declares the helpers on NUL-terminated texts the whole
// library uses and the UTF-8 / UTF-16 converters.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include "Os/KemAllocator.h"

struct KemString
{
    KemAllocator* allocator; // where the buffer comes from; kept for the string's life
    char* data;              // the buffer (capacity + 1 bytes), null, or the shared empty text
    uint32_t length;         // bytes in use, not counting the terminator
    uint32_t capacity;       // bytes the buffer holds, not counting the terminator
};

// Position argument of the find-last operations that means "from the end".
#define KEM_STRING_END ((uint32_t)0xFFFFFFFFu)

#define KEM_PRINTF_FORMAT(f, a) __attribute__((format(printf, f, a)))

// The shared, constant, zero-length text that stands for a string without buffer.
const char* KemStringGetEmptyText();

// ---- Construction and destruction -------------------------------------------------
// Each construct fills the caller's record and returns it; on failure it returns null
// and leaves the record empty with a null allocator (destructing it is harmless).

// Empty string without buffer; never fails.
KemString* KemStringConstructDefault(KemString* string, KemAllocator* allocator);
// Copy of a NUL-terminated text; null text fails.
KemString* KemStringConstructCStr(KemString* string, const char* text, KemAllocator* allocator);
// Copy of length bytes (capacity = length); length 0 gives no buffer; fails when the
// bytes are null with a length, when length + 1 exceeds the allocator's maximum or
// when the allocation fails.
KemString* KemStringConstructCStrLen(KemString* string, const char* bytes, uint32_t length,
                                     KemAllocator* allocator);
// Copy of (position, count) of source; fails when position is past its end.
KemString* KemStringConstructSubstring(KemString* string, const KemString* source, uint32_t position,
                                       uint32_t count, KemAllocator* allocator);
// Copy of the bytes [begin, end); fails when end lies before begin.
KemString* KemStringConstructRange(KemString* string, const char* begin, const char* end,
                                   KemAllocator* allocator);
// Deep copy on the source's allocator, exactly the source's length + 1 bytes.
KemString* KemStringConstructCopy(KemString* string, const KemString* source);
// printf-formatted text, exactly length + 1 bytes; an empty result has no buffer;
// fails on a format error or when storage cannot be obtained.
KemString* KemStringConstructFormatted(KemString* string, KemAllocator* allocator, const char* format, ...)
    KEM_PRINTF_FORMAT(3, 4);
KemString* KemStringConstructFormattedV(KemString* string, KemAllocator* allocator, const char* format,
                                        va_list args);
// Takes over buffer, a block of size bytes from allocator holding length bytes of text:
// capacity = size - 1 and data[length] is set to 0. Fails (and takes nothing over) when
// buffer is null, size is 0 or length >= size.
KemString* KemStringConstructAdopt(KemString* string, char* buffer, uint32_t length, uint32_t size,
                                   KemAllocator* allocator);
// Gives the buffer back (capacity + 1 bytes) and zeroes all four fields; never fails.
void KemStringDestruct(KemString* string);
// KemStringDestruct for a string that held a secret: the whole buffer, spare capacity
// included (an earlier, longer value may linger there), is wiped with KemMemoryWipe first.
void KemStringDestructWiped(KemString* string);

// ---- Reading -------------------------------------------------------------------------

// The text, or the shared empty text when the string has no buffer; never null.
const char* KemStringGetCStr(const KemString* string);
uint32_t KemStringGetLength(const KemString* string);
// Pointer one past the last character of the text (at the terminator).
const char* KemStringGetEnd(const KemString* string);

// ---- Assignment: replace the whole text ----------------------------------------------
// Each returns the string, or null (string unchanged) when storage cannot be obtained.

// Assigning a string to itself does nothing.
KemString* KemStringAssign(KemString* string, const KemString* source);
KemString* KemStringAssignCStr(KemString* string, const char* text);
// bytes may lie inside the string's own text.
KemString* KemStringAssignCStrLen(KemString* string, const char* bytes, uint32_t length);
KemString* KemStringAssignChar(KemString* string, char c);
// Null when position is past the source's end.
KemString* KemStringAssignSubstring(KemString* string, const KemString* source, uint32_t position,
                                    uint32_t count);
KemString* KemStringAssignRange(KemString* string, const char* begin, const char* end);
// Formatted forms: the format and its arguments must not point into this string's own
// buffer (the text may be formatted in place). Null also on a format error.
KemString* KemStringAssignFormatted(KemString* string, const char* format, ...) KEM_PRINTF_FORMAT(2, 3);
KemString* KemStringAssignFormattedV(KemString* string, const char* format, va_list args);

// ---- Appending -------------------------------------------------------------------------
// Appending a part of the string to itself works (not for the formatted forms).

KemString* KemStringAppend(KemString* string, const KemString* source);
KemString* KemStringAppendChar(KemString* string, char c);
// Null when position is past the source's end.
KemString* KemStringAppendSubstring(KemString* string, const KemString* source, uint32_t position,
                                    uint32_t count);
KemString* KemStringAppendCStr(KemString* string, const char* text);
KemString* KemStringAppendCStrLen(KemString* string, const char* bytes, uint32_t length);
KemString* KemStringAppendRange(KemString* string, const char* begin, const char* end);
// Appends count copies of c.
KemString* KemStringAppendChars(KemString* string, uint32_t count, char c);
KemString* KemStringAppendFormatted(KemString* string, const char* format, ...) KEM_PRINTF_FORMAT(2, 3);
KemString* KemStringAppendFormattedV(KemString* string, const char* format, va_list args);

// ---- Insertion ---------------------------------------------------------------------------
// Null when position is past the end.

KemString* KemStringInsert(KemString* string, uint32_t position, const KemString* source);
KemString* KemStringInsertSubstring(KemString* string, uint32_t position, const KemString* source,
                                    uint32_t sourcePosition, uint32_t count);
KemString* KemStringInsertCStr(KemString* string, uint32_t position, const char* text);
KemString* KemStringInsertCStrLen(KemString* string, uint32_t position, const char* bytes, uint32_t length);
KemString* KemStringInsertFormatted(KemString* string, uint32_t position, const char* format, ...)
    KEM_PRINTF_FORMAT(3, 4);
KemString* KemStringInsertFormattedV(KemString* string, uint32_t position, const char* format, va_list args);
// Inserts c before at (a pointer into the text, the end included); returns the pointer
// to the inserted character in the possibly moved buffer, null on failure.
char* KemStringInsertCharAt(KemString* string, const char* at, char c);
// Inserts the bytes [begin, end) before at; false on failure.
bool KemStringInsertRangeAt(KemString* string, const char* at, const char* begin, const char* end);

// ---- Replacement of (position, count) -----------------------------------------------------
// Null when position is past the end. The bytes may lie inside the string's own text:
// the result is as if they had been copied before the call.

KemString* KemStringReplace(KemString* string, uint32_t position, uint32_t count, const char* bytes,
                            uint32_t length);
KemString* KemStringReplaceWithString(KemString* string, uint32_t position, uint32_t count,
                                      const KemString* source);
KemString* KemStringReplaceWithSubstring(KemString* string, uint32_t position, uint32_t count,
                                         const KemString* source, uint32_t sourcePosition,
                                         uint32_t sourceCount);
KemString* KemStringReplaceWithCStr(KemString* string, uint32_t position, uint32_t count, const char* text);
KemString* KemStringReplaceWithCStrLen(KemString* string, uint32_t position, uint32_t count,
                                       const char* bytes, uint32_t length);
// Replaces the text range [first, last) by the bytes [begin, end).
KemString* KemStringReplaceRange(KemString* string, const char* first, const char* last, const char* begin,
                                 const char* end);
KemString* KemStringReplaceFormatted(KemString* string, uint32_t position, uint32_t count, const char* format,
                                     ...) KEM_PRINTF_FORMAT(4, 5);
KemString* KemStringReplaceFormattedV(KemString* string, uint32_t position, uint32_t count,
                                      const char* format, va_list args);

// ---- Removal (never allocates) ---------------------------------------------------------------

// Removes (position, count); null when position is past the end.
KemString* KemStringErase(KemString* string, uint32_t position, uint32_t count);
// Removes the character at at; returns the pointer to the character now standing there,
// null when at is not a character of the text.
char* KemStringEraseAt(KemString* string, const char* at);
// Removes [first, last); returns the pointer to the first character after the removed
// range, null when the range is not inside the text.
char* KemStringEraseRange(KemString* string, const char* first, const char* last);
// Length 0, keeping the buffer; returns data (null when there is no buffer).
char* KemStringClear(KemString* string);

// ---- Size and capacity ----------------------------------------------------------------------

// Reallocates to max(n, length), raised to at least 2 x length when above the length;
// 0 gives the buffer back; n <= length shrinks to fit. False on failure.
bool KemStringReserve(KemString* string, uint32_t n);
// Truncates to n, or appends n - length copies of fill. False on failure.
bool KemStringResize(KemString* string, uint32_t n, char fill);
// Adds n to the length after the caller wrote n bytes into the reserved room, and
// terminates; false (nothing changed) when the room holds fewer than n bytes.
bool KemStringGrowLength(KemString* string, uint32_t n);

// ---- Comparison and search --------------------------------------------------------------------

bool KemStringEqual(const KemString* a, const KemString* b);
bool KemStringEqualCStr(const KemString* a, const char* text);
bool KemStringEqualCStrLen(const KemString* a, const char* bytes, uint32_t length);
// memcmp over the shorter length; when that is 0, length of a minus length of b.
int KemStringCompare(const KemString* a, const KemString* b);
int KemStringCompareCStr(const KemString* a, const char* text);
int KemStringCompareCStrLen(const KemString* a, const char* bytes, uint32_t length);
// h = h x 33 + c over all bytes taken as signed chars, from 0, in 32-bit arithmetic.
uint32_t KemStringHash(const KemString* string);

// The find operations return an index, or -1 when there is none.
// First c at or after position; -1 also when position is at or past the end.
int32_t KemStringFindChar(const KemString* string, uint32_t position, char c);
// First character at or after position that is (not) one of the set's bytes.
int32_t KemStringFindFirstOf(const KemString* string, uint32_t position, const char* set, uint32_t setLength);
int32_t KemStringFindFirstOfString(const KemString* string, uint32_t position, const KemString* set);
int32_t KemStringFindFirstNotOf(const KemString* string, uint32_t position, const char* set,
                                uint32_t setLength);
int32_t KemStringFindFirstNotOfString(const KemString* string, uint32_t position, const KemString* set);
// First character at or after position that differs from c.
int32_t KemStringFindFirstNotChar(const KemString* string, uint32_t position, char c);
// Last character at or before position (KEM_STRING_END for the end) in the set / equal to c.
int32_t KemStringFindLastOf(const KemString* string, uint32_t position, const char* set, uint32_t setLength);
int32_t KemStringFindLastChar(const KemString* string, uint32_t position, char c);

// Exchanges all four fields, allocators included; returns true.
bool KemStringSwap(KemString* a, KemString* b);

// ---- NUL-terminated texts -----------------------------------------------------------------------

// Compares with only A-Z folded to a-z; the difference of the first differing folded
// bytes taken as unsigned, 0 when equal.
int KemCStrCompareNoCase(const char* a, const char* b);
// A-Z to a-z; every other value unchanged.
int KemCharToLower(int c);
// Copies at most size - 1 bytes and terminates when size > 0; returns strlen(source).
size_t KemCStrLCopy(char* destination, const char* source, size_t size);
// Appends to the terminated text in a buffer of size bytes, keeping it terminated;
// returns the length the whole text would need. When no terminator lies within size,
// writes nothing and returns size + strlen(source).
size_t KemCStrLCat(char* destination, const char* source, size_t size);
// Formats at most size - 1 bytes and a terminator (when size > 0); returns the length
// the whole output needs (>= size means it was cut), negative on a format error. The
// size modifier 'z' is accepted.
int KemVSnprintf(char* buffer, size_t size, const char* format, va_list args);
int KemSnprintf(char* buffer, size_t size, const char* format, ...) KEM_PRINTF_FORMAT(3, 4);
// First occurrence of pattern in bytes; null when none or the pattern is longer. An
// empty pattern is found at bytes.
const void* KemMemFind(const void* bytes, size_t length, const void* pattern, size_t patternLength);
// Copies at most size - 1 UTF-16 units as bytes and terminates (size 0 writes nothing);
// a unit below 128 becomes its byte, any other unit becomes '?'. Returns the bytes
// written, terminator not counted.
size_t KemWideToAsciiCopy(char* destination, const uint16_t* wide, size_t size);

// ---- UTF-8 / UTF-16 ----------------------------------------------------------------------------
// The unit-by-unit converters handle sequences of 1 to 3 bytes (16-bit units, surrogates
// encoded one by one); the "Win32" pair are the full standard conversions.

// Converts a terminated UTF-16 text; destination must hold 3 bytes per unit plus 1.
// Writes the terminator and returns the byte length without it.
uint32_t KemUtf16ToUtf8(const uint16_t* wide, char* destination);
// Decodes one sequence of 1 to 3 bytes at *cursor into *unit and advances the cursor;
// false (nothing changed) on a lead byte of 0x80-0xBF or 0xF0 and above, or on a
// continuation byte outside 0x80-0xBF.
bool KemUtf8DecodeChar(const char** cursor, uint16_t* unit);
// Converts a terminated UTF-8 text, writes the terminating 0 unit and stores the unit
// count before it in *count (when not null); false on the first malformed sequence.
// destination must hold one unit per byte plus 1.
bool KemUtf8ToUtf16(const char* text, uint16_t* destination, uint32_t* count);
// Standard conversion of a terminated UTF-16 text (surrogate pairs become 4-byte
// sequences, a lone surrogate becomes U+FFFD); returns the bytes written including the
// terminator, 0 when capacity bytes do not suffice.
uint32_t KemUtf16ToUtf8Win32(const uint16_t* wide, char* destination, uint32_t capacity);
// Standard conversion of a terminated UTF-8 text into at most capacity / 2 units
// (malformed sequences become U+FFFD); returns the units written including the
// terminator, 0 when the room does not suffice.
uint32_t KemUtf8ToUtf16Win32(const char* text, uint16_t* destination, uint32_t capacity);
