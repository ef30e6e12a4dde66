/*
 * Builds, edits, compares and searches counted byte strings whose storage comes from a
 * caller-given allocator. The string, substring, pointer-range and NUL-terminated variants mostly
 * just turn their arguments into a byte pointer and a length. Constructors then go through
 * ConstructBytes, whole-text assignments through KemStringAssignCStrLen, and insertions and
 * replacements through KemStringReplace, so growth and overlap are handled in few places. A new
 * buffer is filled first and only then passed to InstallBuffer, which retires the old one, so a
 * failed allocation leaves the text as it was. Code that writes needs a real buffer, which
 * KemStringHasBuffer tells apart from the shared empty text.
 */
#include "Os/KemString.h"

#include <cstring>

#include "Os/KemMemory.h"
#include "Os/KemStringInternal.h"

namespace
{
// Recognised by its address, not its content: it is constant and came from no allocator, so it
// must never be written, wiped or deallocated.
const char g_emptyText[1] = {0};

// Largest capacity the allocator can serve: the buffer is capacity + 1 bytes.
bool MaxCapacity(const KemString* s, uint64_t* maxCapacity)
{
    // A maxSize of 0 has to be refused here, because 0 - 1 would wrap to the largest 64-bit value
    // and every request would then seem to fit.
    if (!s->allocator || !s->allocator->allocate || s->allocator->maxSize == 0)
        return false;
    *maxCapacity = (uint64_t)s->allocator->maxSize - 1;
    return true;
}

// Growth rule: max(2 x capacity, needed) when the capacity is short, else exactly
// needed; never more than the allocator accepts.
bool NewCapacity(const KemString* s, uint64_t needed, uint32_t* capacity)
{
    uint64_t maxCapacity;
    if (!MaxCapacity(s, &maxCapacity) || needed > maxCapacity)
        return false;
    // With a limit of 99: capacity 10 and needed 12 give 20, capacity 10 and needed 25 give 25,
    // capacity 60 and needed 61 give 120 cut to 99. A fresh string has capacity 0, so it gets
    // exactly what it needs.
    uint64_t target = needed;
    if (s->capacity < needed && 2 * (uint64_t)s->capacity > needed)
        target = 2 * (uint64_t)s->capacity;
    if (target > maxCapacity)
        target = maxCapacity;
    *capacity = (uint32_t)target;
    return true;
}

// The extra byte holds the terminator. The capacity must come from a checked source such as
// NewCapacity, which keeps capacity + 1 within the allocator's maximum.
char* AllocateBuffer(const KemString* s, uint32_t capacity)
{
    return static_cast<char*>(KemAllocatorAllocate(s->allocator, capacity + 1));
}

// Gives the buffer back without wiping it and leaves the fields stale, so the caller must reset
// them. The size passed has to equal the one allocated, which is why capacity may never drift from
// the real block size.
void ReleaseBuffer(KemString* s)
{
    if (KemStringHasBuffer(s))
        KemAllocatorDeallocate(s->allocator, s->data, s->capacity + 1);
}

// Replaces the buffer by buffer (already holding length bytes) and terminates it; the old
// one is wiped before it goes back.
void InstallBuffer(KemString* s, char* buffer, uint32_t capacity, uint32_t length)
{
    // The release comes first because it reads the old data and capacity, which the next lines
    // overwrite. Bytes taken from the old text must already have been copied by now.
    KemStringReleaseReplacedBuffer(s);
    s->data = buffer;
    s->capacity = capacity;
    s->length = length;
    buffer[length] = 0;
}

// Clears the allocator too, so a failed construct differs from a valid empty string and a later
// destruct finds nothing to release. It frees nothing, so it may only run before the record owns a
// buffer.
KemString* FailConstruct(KemString* s)
{
    s->allocator = nullptr;
    s->data = nullptr;
    s->length = 0;
    s->capacity = 0;
    return nullptr;
}

KemString* ConstructBytes(KemString* s, const char* bytes, uint32_t length, KemAllocator* allocator)
{
    // Sets the fields first, since NewCapacity reads allocator and capacity and InstallBuffer
    // would otherwise try to release whatever garbage the raw record holds.
    KemStringConstructDefault(s, allocator);
    // An empty text succeeds before the bytes or the allocator are looked at, so null bytes with
    // length 0 are accepted.
    if (length == 0)
        return s;
    uint32_t capacity;
    if (!bytes || !NewCapacity(s, length, &capacity))
        return FailConstruct(s);
    char* buffer = AllocateBuffer(s, capacity);
    if (!buffer)
        return FailConstruct(s);
    memcpy(buffer, bytes, length);
    InstallBuffer(s, buffer, capacity, length);
    return s;
}

// (position, count) of source as bytes; false when position is past its end.
bool SubstringOf(const KemString* source, uint32_t position, uint32_t count, const char** bytes,
                 uint32_t* length)
{
    // A position equal to the length is valid and yields an empty piece.
    if (!source || position > source->length)
        return false;
    // Subtracting first avoids the overflow that position + count could give: for length 10,
    // position 7 and count 0xFFFFFFFF, rest is 3 and so is the result.
    const uint32_t rest = source->length - position;
    *bytes = KemStringText(source) + position;
    *length = count < rest ? count : rest;
    return true;
}

bool RangeOf(const char* begin, const char* end, uint32_t* length)
{
    // Equal pointers mean an empty range, two nulls included, so this test has to precede the null
    // check below.
    if (begin == end)
    {
        *length = 0;
        return true;
    }
    // The upper limit leaves room for the terminator: 0xFFFFFFFE + 1 still fits in 32 bits.
    if (!begin || !end || end < begin || (uint64_t)(end - begin) > 0xFFFFFFFEu)
        return false;
    *length = (uint32_t)(end - begin);
    return true;
}

// Position of a pointer into the text, the end included; false when it is outside.
bool PositionOf(const KemString* s, const char* at, uint32_t* position)
{
    // Compares addresses as integers because ordering pointers into unrelated objects is
    // unspecified in C++. For a string without a buffer, only the address of the shared empty text
    // is accepted, as position 0.
    const uintptr_t text = (uintptr_t)KemStringText(s);
    const uintptr_t p = (uintptr_t)at;
    if (!at || p < text || p > text + s->length)
        return false;
    *position = (uint32_t)(p - text);
    return true;
}

// Tells whether a source starts within the current text, so that KemStringReplace can follow it
// when the tail moves. The terminator does not count as inside.
bool InsideText(const KemString* s, const char* bytes)
{
    const uintptr_t p = (uintptr_t)bytes;
    return KemStringHasBuffer(s) && p >= (uintptr_t)s->data && p < (uintptr_t)s->data + s->length;
}

int32_t AsIndex(uint32_t i)
{
    return (int32_t)i;
}

// The length test keeps a null set with length 0 away from memchr. As the set is counted, a 0 byte
// can be a member of it.
bool InSet(char c, const char* set, uint32_t setLength)
{
    return setLength && memchr(set, c, setLength) != nullptr;
}

int CompareBytes(const char* a, uint32_t aLength, const char* b, uint32_t bLength)
{
    const uint32_t n = aLength < bLength ? aLength : bLength;
    const int r = n ? memcmp(a, b, n) : 0;
    if (r != 0)
        return r;
    // On a common prefix the shorter text sorts first: "ab" against "abcd" gives -2. The
    // difference is taken in 64 bits and clamped, since two 32-bit lengths can differ by more than
    // an int holds.
    const int64_t d = (int64_t)aLength - (int64_t)bLength;
    return d > 0x7FFFFFFF ? 0x7FFFFFFF : d < -0x7FFFFFFF ? -0x7FFFFFFF : (int)d;
}
} // namespace

const char* KemStringGetEmptyText()
{
    return g_emptyText;
}

// The test to make before writing to data or releasing it; null and the shared empty text both
// count as no buffer.
bool KemStringHasBuffer(const KemString* s)
{
    return s->data && s->data != g_emptyText;
}

// Wipes the whole block, spare capacity included, and returns it. The fields keep their old
// values, so the caller must replace or clear data and capacity right after.
void KemStringReleaseReplacedBuffer(KemString* s)
{
    if (!KemStringHasBuffer(s))
        return;
    // The cast comes before the addition so that the sum is formed in size_t.
    KemMemoryWipe(s->data, (size_t)s->capacity + 1);
    KemAllocatorDeallocate(s->allocator, s->data, s->capacity + 1);
}

const char* KemStringText(const KemString* s)
{
    return s->data ? s->data : g_emptyText;
}

bool KemStringEnsureCapacity(KemString* s, uint64_t needed)
{
    // A string without a buffer goes on to allocate even when needed is 0, so success guarantees a
    // writable data pointer.
    if (KemStringHasBuffer(s) && needed <= s->capacity)
        return true;
    uint32_t capacity;
    if (!NewCapacity(s, needed, &capacity))
        return false;
    char* buffer = AllocateBuffer(s, capacity);
    if (!buffer)
        return false;
    // Copies only the bytes in use; InstallBuffer adds the terminator. The length stays as it is,
    // so callers such as KemStringAppendChars raise it themselves.
    if (s->length)
        memcpy(buffer, s->data, s->length);
    InstallBuffer(s, buffer, capacity, s->length);
    return true;
}

// ---- Construction ----

KemString* KemStringConstructDefault(KemString* string, KemAllocator* allocator)
{
    string->allocator = allocator;
    string->data = nullptr;
    string->length = 0;
    string->capacity = 0;
    return string;
}

KemString* KemStringConstructCStr(KemString* string, const char* text, KemAllocator* allocator)
{
    // Null is an error here, not an empty text. The record is still filled in before returning, so
    // it can be destructed.
    if (!text)
    {
        KemStringConstructDefault(string, allocator);
        return FailConstruct(string);
    }
    const size_t length = strlen(text);
    if (length > 0xFFFFFFFEu)
    {
        KemStringConstructDefault(string, allocator);
        return FailConstruct(string);
    }
    return ConstructBytes(string, text, (uint32_t)length, allocator);
}

KemString* KemStringConstructCStrLen(KemString* string, const char* bytes, uint32_t length,
                                     KemAllocator* allocator)
{
    return ConstructBytes(string, bytes, length, allocator);
}

KemString* KemStringConstructSubstring(KemString* string, const KemString* source, uint32_t position,
                                       uint32_t count, KemAllocator* allocator)
{
    const char* bytes;
    uint32_t length;
    if (!SubstringOf(source, position, count, &bytes, &length))
    {
        KemStringConstructDefault(string, allocator);
        return FailConstruct(string);
    }
    return ConstructBytes(string, bytes, length, allocator);
}

KemString* KemStringConstructRange(KemString* string, const char* begin, const char* end,
                                   KemAllocator* allocator)
{
    uint32_t length;
    if (!RangeOf(begin, end, &length))
    {
        KemStringConstructDefault(string, allocator);
        return FailConstruct(string);
    }
    return ConstructBytes(string, begin, length, allocator);
}

KemString* KemStringConstructCopy(KemString* string, const KemString* source)
{
    // The copy has no spare room even if the source has: a source of length 5 and capacity 20
    // gives a copy of capacity 5.
    return ConstructBytes(string, KemStringText(source), source->length, source->allocator);
}

KemString* KemStringConstructAdopt(KemString* string, char* buffer, uint32_t length, uint32_t size,
                                   KemAllocator* allocator)
{
    KemStringConstructDefault(string, allocator);
    // The length must be below size because the terminator is written at data[length]. On failure
    // the buffer still belongs to the caller.
    if (!buffer || !allocator || size == 0 || length >= size)
        return FailConstruct(string);
    // From here the string owns the block. A size of 16 gives capacity 15, and the later release
    // passes 15 + 1 = 16 again.
    string->data = buffer;
    string->capacity = size - 1;
    string->length = length;
    if (buffer[length] != 0)
        buffer[length] = 0;
    return string;
}

void KemStringDestruct(KemString* string)
{
    // Has to run before the fields are cleared, as it needs allocator, data and capacity. Once
    // they are cleared, a second destruct finds no buffer and does nothing.
    ReleaseBuffer(string);
    string->allocator = nullptr;
    string->data = nullptr;
    string->length = 0;
    string->capacity = 0;
}

void KemStringDestructWiped(KemString* string)
{
    // The wipe must precede KemStringDestruct, which returns the buffer with its content
    // unchanged.
    if (KemStringHasBuffer(string))
        KemMemoryWipe(string->data, (size_t)string->capacity + 1);
    KemStringDestruct(string);
}

// ---- Reading ----

const char* KemStringGetCStr(const KemString* string)
{
    return KemStringText(string);
}

uint32_t KemStringGetLength(const KemString* string)
{
    return string->length;
}

const char* KemStringGetEnd(const KemString* string)
{
    return KemStringText(string) + string->length;
}

// ---- Primitives ----

KemString* KemStringAssignCStrLen(KemString* string, const char* bytes, uint32_t length)
{
    // Emptying keeps the buffer and its capacity for reuse, needs no storage and ignores bytes,
    // which may be null.
    if (length == 0)
    {
        if (KemStringHasBuffer(string))
            string->data[0] = 0;
        string->length = 0;
        return string;
    }
    if (!bytes)
        return nullptr;
    if (KemStringHasBuffer(string) && length <= string->capacity)
    {
        // memmove is needed since bytes may be a part of this same text, as when a string is
        // assigned its own substring.
        memmove(string->data, bytes, length);
        string->data[length] = 0;
        string->length = length;
        return string;
    }
    uint32_t capacity;
    if (!NewCapacity(string, length, &capacity))
        return nullptr;
    char* buffer = AllocateBuffer(string, capacity);
    if (!buffer)
        return nullptr;
    memcpy(buffer, bytes, length); // bytes may lie in the old buffer, still alive here
    InstallBuffer(string, buffer, capacity, length);
    return string;
}

KemString* KemStringReplace(KemString* string, uint32_t position, uint32_t count, const char* bytes,
                            uint32_t length)
{
    if (position > string->length)
        return nullptr;
    // Clips count to what follows position without ever forming position + count, which could
    // wrap.
    const uint32_t removed = count < string->length - position ? count : string->length - position;
    if (length && !bytes)
        return nullptr;
    // Returning here also keeps a string without a buffer from allocating one for an empty edit.
    if (length == 0 && removed == 0)
        return string;
    const uint32_t tailStart = position + removed;
    const uint32_t tailLength = string->length - tailStart;
    // Added in 64 bits so that an oversized result is seen as too large rather than wrapping to a
    // small length. For length 10, position 3, count 4 and 2 new bytes: tailStart 7, tailLength 3,
    // newLength 8.
    const uint64_t newLength = (uint64_t)string->length - removed + length;

    if (KemStringHasBuffer(string) && newLength <= string->capacity)
    {
        char* d = string->data;
        // When the text shrinks or keeps its size, the new bytes end at or before tailStart, so
        // writing them cannot damage the tail.
        if (length <= removed)
        {
            // The source is read before the tail moves over it.
            if (length)
                memmove(d + position, bytes, length);
            memmove(d + position + length, d + tailStart, tailLength);
        }
        else
        {
            const uint32_t delta = length - removed;
            // Must be decided before the tail moves, because part of the source may move along
            // with it.
            const bool inside = InsideText(string, bytes);
            const uint32_t offset = inside ? (uint32_t)(bytes - d) : 0;
            // The tail makes room first, otherwise the new bytes would overwrite it.
            memmove(d + tailStart + delta, d + tailStart, tailLength);
            if (!inside)
            {
                memcpy(d + position, bytes, length);
            }
            else
            {
                // The part of the source before the tail stayed; the rest moved by delta.
                const uint32_t before =
                    offset < tailStart ? (tailStart - offset < length ? tailStart - offset : length) : 0;
                // Example: "abcdef" with its own "bcd" (offset 1) inserted at 2. The tail "cdef"
                // moves from 2 to 5, so delta is 3 and before is 1. One byte, 'b', is copied from
                // 1 to 2, then "cd" from 1 + 1 + 3 = 5 to 3, giving "abbcdcdef".
                memmove(d + position, d + offset, before);
                if (length > before)
                    memmove(d + position + before, d + offset + before + delta, length - before);
            }
        }
        d[newLength] = 0;
        string->length = (uint32_t)newLength;
        return string;
    }

    uint32_t capacity;
    if (!NewCapacity(string, newLength, &capacity))
        return nullptr;
    char* buffer = AllocateBuffer(string, capacity);
    if (!buffer)
        return nullptr;
    // A string without a buffer may have null data, which memcpy must not be given even for zero
    // bytes.
    const char* text = KemStringText(string);
    memcpy(buffer, text, position);
    if (length)
        memcpy(buffer + position, bytes, length);
    memcpy(buffer + position + length, text + tailStart, tailLength);
    // Only now may the old buffer go, since text, and perhaps bytes, pointed into it during the
    // three copies.
    InstallBuffer(string, buffer, capacity, (uint32_t)newLength);
    return string;
}

// ---- Assignment ----

KemString* KemStringAssign(KemString* string, const KemString* source)
{
    if (string == source)
        return string;
    // Only the bytes are taken over; the target keeps its own allocator and, when large enough,
    // its own buffer.
    return KemStringAssignCStrLen(string, KemStringText(source), source->length);
}

KemString* KemStringAssignCStr(KemString* string, const char* text)
{
    // A null text fails and leaves the old value in place; it does not empty the string.
    if (!text)
        return nullptr;
    const size_t length = strlen(text);
    if (length > 0xFFFFFFFEu)
        return nullptr;
    return KemStringAssignCStrLen(string, text, (uint32_t)length);
}

KemString* KemStringAssignChar(KemString* string, char c)
{
    return KemStringAssignCStrLen(string, &c, 1);
}

KemString* KemStringAssignSubstring(KemString* string, const KemString* source, uint32_t position,
                                    uint32_t count)
{
    const char* bytes;
    uint32_t length;
    if (!SubstringOf(source, position, count, &bytes, &length))
        return nullptr;
    return KemStringAssignCStrLen(string, bytes, length);
}

KemString* KemStringAssignRange(KemString* string, const char* begin, const char* end)
{
    uint32_t length;
    if (!RangeOf(begin, end, &length))
        return nullptr;
    return KemStringAssignCStrLen(string, begin, length);
}

// ---- Appending ----

KemString* KemStringAppendCStrLen(KemString* string, const char* bytes, uint32_t length)
{
    // Appending is replacing nothing at the end, so the tail is empty. A string appended to itself
    // works because KemStringReplace copes with a source inside its own text.
    return KemStringReplace(string, string->length, 0, bytes, length);
}

KemString* KemStringAppend(KemString* string, const KemString* source)
{
    return KemStringAppendCStrLen(string, KemStringText(source), source->length);
}

KemString* KemStringAppendChar(KemString* string, char c)
{
    // With length below capacity there is room for both the character and the terminator, as the
    // buffer has capacity + 1 bytes. When full, the slower path grows the buffer, normally
    // doubling it, so repeated single appends seldom reallocate.
    if (KemStringHasBuffer(string) && string->length < string->capacity)
    {
        string->data[string->length++] = c;
        string->data[string->length] = 0;
        return string;
    }
    return KemStringAppendCStrLen(string, &c, 1);
}

KemString* KemStringAppendSubstring(KemString* string, const KemString* source, uint32_t position,
                                    uint32_t count)
{
    const char* bytes;
    uint32_t length;
    if (!SubstringOf(source, position, count, &bytes, &length))
        return nullptr;
    return KemStringAppendCStrLen(string, bytes, length);
}

KemString* KemStringAppendCStr(KemString* string, const char* text)
{
    if (!text)
        return nullptr;
    const size_t length = strlen(text);
    if (length > 0xFFFFFFFEu)
        return nullptr;
    return KemStringAppendCStrLen(string, text, (uint32_t)length);
}

KemString* KemStringAppendRange(KemString* string, const char* begin, const char* end)
{
    uint32_t length;
    if (!RangeOf(begin, end, &length))
        return nullptr;
    return KemStringAppendCStrLen(string, begin, length);
}

KemString* KemStringAppendChars(KemString* string, uint32_t count, char c)
{
    if (count == 0)
        return string;
    // The sum is taken in 64 bits so that it cannot wrap. After success data is a real buffer,
    // even if the string had none before.
    if (!KemStringEnsureCapacity(string, (uint64_t)string->length + count))
        return nullptr;
    memset(string->data + string->length, c, count);
    string->length += count;
    string->data[string->length] = 0;
    return string;
}

// ---- Insertion ----

KemString* KemStringInsert(KemString* string, uint32_t position, const KemString* source)
{
    return KemStringReplace(string, position, 0, KemStringText(source), source->length);
}

KemString* KemStringInsertSubstring(KemString* string, uint32_t position, const KemString* source,
                                    uint32_t sourcePosition, uint32_t count)
{
    const char* bytes;
    uint32_t length;
    if (!SubstringOf(source, sourcePosition, count, &bytes, &length))
        return nullptr;
    return KemStringReplace(string, position, 0, bytes, length);
}

KemString* KemStringInsertCStr(KemString* string, uint32_t position, const char* text)
{
    if (!text)
        return nullptr;
    const size_t length = strlen(text);
    if (length > 0xFFFFFFFEu)
        return nullptr;
    return KemStringReplace(string, position, 0, text, (uint32_t)length);
}

KemString* KemStringInsertCStrLen(KemString* string, uint32_t position, const char* bytes, uint32_t length)
{
    return KemStringReplace(string, position, 0, bytes, length);
}

char* KemStringInsertCharAt(KemString* string, const char* at, char c)
{
    uint32_t position;
    // The pointer is turned into an index before the edit, since growing may free the buffer that
    // at points into; the result is then formed from the new data.
    if (!PositionOf(string, at, &position) || !KemStringReplace(string, position, 0, &c, 1))
        return nullptr;
    return string->data + position;
}

bool KemStringInsertRangeAt(KemString* string, const char* at, const char* begin, const char* end)
{
    uint32_t position, length;
    // The checks run left to right, so nothing is changed unless both the place and the range are
    // valid. An empty range succeeds without changing the text.
    return PositionOf(string, at, &position) && RangeOf(begin, end, &length) &&
           KemStringReplace(string, position, 0, begin, length) != nullptr;
}

// ---- Replacement ----

KemString* KemStringReplaceWithString(KemString* string, uint32_t position, uint32_t count,
                                      const KemString* source)
{
    return KemStringReplace(string, position, count, KemStringText(source), source->length);
}

KemString* KemStringReplaceWithSubstring(KemString* string, uint32_t position, uint32_t count,
                                         const KemString* source, uint32_t sourcePosition,
                                         uint32_t sourceCount)
{
    const char* bytes;
    uint32_t length;
    if (!SubstringOf(source, sourcePosition, sourceCount, &bytes, &length))
        return nullptr;
    return KemStringReplace(string, position, count, bytes, length);
}

KemString* KemStringReplaceWithCStr(KemString* string, uint32_t position, uint32_t count, const char* text)
{
    if (!text)
        return nullptr;
    const size_t length = strlen(text);
    if (length > 0xFFFFFFFEu)
        return nullptr;
    return KemStringReplace(string, position, count, text, (uint32_t)length);
}

KemString* KemStringReplaceWithCStrLen(KemString* string, uint32_t position, uint32_t count,
                                       const char* bytes, uint32_t length)
{
    return KemStringReplace(string, position, count, bytes, length);
}

KemString* KemStringReplaceRange(KemString* string, const char* first, const char* last, const char* begin,
                                 const char* end)
{
    uint32_t position, stop, length;
    // last may equal the end of the text, and first == last makes this a pure insertion. Reversed
    // pointers are refused because stop - position would wrap.
    if (!PositionOf(string, first, &position) || !PositionOf(string, last, &stop) || stop < position ||
        !RangeOf(begin, end, &length))
        return nullptr;
    return KemStringReplace(string, position, stop - position, begin, length);
}

// ---- Removal ----

KemString* KemStringErase(KemString* string, uint32_t position, uint32_t count)
{
    if (position > string->length)
        return nullptr;
    const uint32_t removed = count < string->length - position ? count : string->length - position;
    if (removed == 0)
        return string;
    char* d = string->data;
    // The + 1 moves the terminator along. For "abcdef", position 1 and count 2, the 4 bytes "def"
    // and the terminator move down, giving "adef". Something is removed here, so the text is not
    // empty and data is a real buffer.
    memmove(d + position, d + position + removed, string->length - position - removed + 1);
    string->length -= removed;
    return string;
}

char* KemStringEraseAt(KemString* string, const char* at)
{
    uint32_t position;
    // PositionOf accepts the end of the text, but only the terminator stands there, so it is
    // excluded here.
    if (!PositionOf(string, at, &position) || position == string->length)
        return nullptr;
    KemStringErase(string, position, 1);
    return string->data + position;
}

char* KemStringEraseRange(KemString* string, const char* first, const char* last)
{
    uint32_t position, stop;
    if (!PositionOf(string, first, &position) || !PositionOf(string, last, &stop) || stop < position)
        return nullptr;
    KemStringErase(string, position, stop - position);
    // For a string without a buffer this points at the shared constant text, so the caller must
    // not write through it unless the string has a buffer.
    return const_cast<char*>(KemStringText(string)) + position;
}

char* KemStringClear(KemString* string)
{
    // The shared empty text is constant, so the terminator is written only into a real buffer. The
    // capacity stays available for the next text.
    if (KemStringHasBuffer(string))
        string->data[0] = 0;
    string->length = 0;
    return string->data;
}

// ---- Size and capacity ----

bool KemStringReserve(KemString* string, uint32_t n)
{
    uint64_t maxCapacity = 0;
    // An unusable allocator is not an error yet: giving back the buffer of an empty string or
    // keeping a fitting one needs no allocation. maxCapacity then stays 0.
    const bool usable = MaxCapacity(string, &maxCapacity);
    // For length 10: n = 12 gives 20, n = 50 gives 50, and n = 5 gives 10, which drops the spare
    // room. The text itself is never cut.
    uint64_t target = n > string->length ? n : string->length;
    if (target > string->length)
    {
        // Raised to twice the length, but not beyond what the allocator accepts.
        uint64_t doubled = 2 * (uint64_t)string->length;
        if (doubled > maxCapacity)
            doubled = maxCapacity;
        if (doubled > target)
            target = doubled;
    }
    // Reached only when both n and the length are 0; with text present, n = 0 shrinks to the
    // length instead.
    if (target == 0)
    {
        KemStringReleaseReplacedBuffer(string);
        string->data = nullptr;
        string->capacity = 0;
        return true;
    }
    // An equal capacity needs no work, while a larger one does go on to reallocate, because this
    // call can also shrink.
    if (KemStringHasBuffer(string) && target == string->capacity)
        return true;
    if (!usable || target > maxCapacity)
        return false;
    char* buffer = AllocateBuffer(string, (uint32_t)target);
    if (!buffer)
        return false;
    // The target is at least the length, so the text fits whether the buffer grows or shrinks.
    if (string->length)
        memcpy(buffer, string->data, string->length);
    InstallBuffer(string, buffer, (uint32_t)target, string->length);
    return true;
}

bool KemStringResize(KemString* string, uint32_t n, char fill)
{
    // n below the length implies a non-empty text, so there is a buffer to write the terminator
    // into.
    if (n < string->length)
    {
        string->data[n] = 0;
        string->length = n;
        return true;
    }
    // When n equals the length, the count is 0 and the call succeeds without touching the buffer.
    return KemStringAppendChars(string, n - string->length, fill) != nullptr;
}

bool KemStringGrowLength(KemString* string, uint32_t n)
{
    if (n == 0)
        return true;
    // Never allocates, as the caller's bytes already stand behind the text. With capacity 20 and
    // length 15, n = 5 is accepted and n = 6 is refused.
    if (!KemStringHasBuffer(string) || (uint64_t)string->length + n > string->capacity)
        return false;
    string->length += n;
    string->data[string->length] = 0;
    return true;
}

// ---- Comparison and search ----

bool KemStringEqual(const KemString* a, const KemString* b)
{
    // The length test keeps memcmp away from the null data of a string without a buffer.
    return a->length == b->length && (a->length == 0 || memcmp(a->data, b->data, a->length) == 0);
}

bool KemStringEqualCStr(const KemString* a, const char* text)
{
    // Null compares equal to an empty string. A string that contains a 0 byte matches no text
    // here, since strlen stops at the first 0.
    const size_t length = text ? strlen(text) : 0;
    return length == a->length && (length == 0 || memcmp(a->data, text, length) == 0);
}

bool KemStringEqualCStrLen(const KemString* a, const char* bytes, uint32_t length)
{
    // Null bytes match only with length 0; with any other length the result is false.
    return length == a->length && (length == 0 || (bytes && memcmp(a->data, bytes, length) == 0));
}

int KemStringCompare(const KemString* a, const KemString* b)
{
    return CompareBytes(KemStringText(a), a->length, KemStringText(b), b->length);
}

int KemStringCompareCStr(const KemString* a, const char* text)
{
    const size_t length = text ? strlen(text) : 0;
    // Clipping avoids truncation to a small 32-bit length, which could turn a very long text into
    // the shorter one.
    const uint32_t clipped = length > 0xFFFFFFFFu ? 0xFFFFFFFFu : (uint32_t)length;
    return CompareBytes(KemStringText(a), a->length, text ? text : g_emptyText, clipped);
}

int KemStringCompareCStrLen(const KemString* a, const char* bytes, uint32_t length)
{
    // Null sorts like an empty text, whatever length was passed.
    if (!bytes)
        length = 0;
    return CompareBytes(KemStringText(a), a->length, bytes ? bytes : g_emptyText, length);
}

uint32_t KemStringHash(const KemString* string)
{
    const char* text = KemStringText(string);
    uint32_t h = 0;
    // "ab" gives 97 x 33 + 98 = 3299. The explicit signed char keeps the value the same where
    // plain char is unsigned; a byte 0xFF counts as -1. Overflow wraps, as the arithmetic is
    // unsigned.
    for (uint32_t i = 0; i < string->length; ++i)
        h = h * 33u + (uint32_t)(int32_t)(signed char)text[i];
    return h;
}

int32_t KemStringFindChar(const KemString* string, uint32_t position, char c)
{
    // Beyond this test the text is non-empty, so data can be used directly and the count given to
    // memchr is at least 1.
    if (position >= string->length)
        return -1;
    const char* text = string->data;
    const void* hit = memchr(text + position, c, string->length - position);
    return hit ? AsIndex((uint32_t)(static_cast<const char*>(hit) - text)) : -1;
}

int32_t KemStringFindFirstOf(const KemString* string, uint32_t position, const char* set, uint32_t setLength)
{
    const char* text = KemStringText(string);
    // A position at or past the end skips the loop and gives -1. An empty set matches nothing, so
    // it gives -1 too.
    for (uint32_t i = position; i < string->length; ++i)
        if (InSet(text[i], set, setLength))
            return AsIndex(i);
    return -1;
}

int32_t KemStringFindFirstOfString(const KemString* string, uint32_t position, const KemString* set)
{
    return KemStringFindFirstOf(string, position, KemStringText(set), set->length);
}

int32_t KemStringFindFirstNotOf(const KemString* string, uint32_t position, const char* set,
                                uint32_t setLength)
{
    const char* text = KemStringText(string);
    // With an empty set every character qualifies, so the result is position itself if it lies
    // within the text.
    for (uint32_t i = position; i < string->length; ++i)
        if (!InSet(text[i], set, setLength))
            return AsIndex(i);
    return -1;
}

int32_t KemStringFindFirstNotOfString(const KemString* string, uint32_t position, const KemString* set)
{
    return KemStringFindFirstNotOf(string, position, KemStringText(set), set->length);
}

int32_t KemStringFindFirstNotChar(const KemString* string, uint32_t position, char c)
{
    const char* text = KemStringText(string);
    for (uint32_t i = position; i < string->length; ++i)
        if (text[i] != c)
            return AsIndex(i);
    return -1;
}

int32_t KemStringFindLastOf(const KemString* string, uint32_t position, const char* set, uint32_t setLength)
{
    if (string->length == 0)
        return -1;
    const char* text = string->data;
    // i starts one above the first index to test, and i-- > 0 lowers it before the body runs, so
    // index 0 is tested and the unsigned counter ends cleanly. KEM_STRING_END takes the length
    // branch, which avoids position + 1 wrapping to 0. For "a/b/c", position 2 and set "/",
    // indexes 2 and 1 are tested and 1 is returned.
    for (uint32_t i = position < string->length ? position + 1 : string->length; i-- > 0;)
        if (InSet(text[i], set, setLength))
            return AsIndex(i);
    return -1;
}

int32_t KemStringFindLastChar(const KemString* string, uint32_t position, char c)
{
    if (string->length == 0)
        return -1;
    const char* text = string->data;
    // Same countdown as in KemStringFindLastOf: the character at position itself is included, and
    // a position past the end starts at the last character.
    for (uint32_t i = position < string->length ? position + 1 : string->length; i-- > 0;)
        if (text[i] == c)
            return AsIndex(i);
    return -1;
}

bool KemStringSwap(KemString* a, KemString* b)
{
    // Only the records are exchanged, so nothing is allocated and it cannot fail. Each buffer
    // travels with its allocator and so is later returned to the right one; pointers into a's text
    // now point into b's.
    const KemString t = *a;
    *a = *b;
    *b = t;
    return true;
}
