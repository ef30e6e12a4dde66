// Formatted forms of the string operations; all go through KemStringReplaceFormattedV.
#include <cstring>

#include "Os/KemString.h"
#include "Os/KemStringInternal.h"

namespace
{
int FormatInto(char* buffer, size_t size, const char* format, va_list args)
{
    va_list copy;
    va_copy(copy, args);
    const int n = KemVSnprintf(buffer, size, format, copy);
    va_end(copy);
    return n;
}
} // namespace

KemString* KemStringReplaceFormattedV(KemString* string, uint32_t position, uint32_t count,
                                      const char* format, va_list args)
{
    if (!format || position > string->length)
        return nullptr;
    const uint32_t removed = count < string->length - position ? count : string->length - position;
    int n = -1;

    // Appending with spare room: try formatting straight into it before measuring.
    if (removed == 0 && position == string->length && KemStringHasBuffer(string) &&
        string->capacity > string->length)
    {
        const size_t room = (size_t)(string->capacity - position) + 1;
        n = FormatInto(string->data + position, room, format, args);
        if (n >= 0 && (size_t)n < room)
        {
            string->length += (uint32_t)n;
            return string;
        }
        string->data[string->length] = 0;
        if (n < 0)
            return nullptr;
    }
    else
    {
        n = FormatInto(nullptr, 0, format, args);
        if (n < 0)
            return nullptr;
    }
    if (n == 0)
        return KemStringErase(string, position, removed);

    const uint32_t tailStart = position + removed;
    const uint32_t tailLength = string->length - tailStart;
    const uint64_t newLength = (uint64_t)string->length - removed + (uint32_t)n;

    if (KemStringHasBuffer(string) && newLength <= string->capacity)
    {
        char* d = string->data;
        memmove(d + position + n, d + tailStart, tailLength);
        // The formatter terminates its output; keep the tail's first byte.
        const char kept = d[position + n];
        FormatInto(d + position, (size_t)n + 1, format, args);
        d[position + n] = kept;
        d[newLength] = 0;
        string->length = (uint32_t)newLength;
        return string;
    }

    // Build the new text beside the old one, which stays intact until the end.
    // (The growth rule reads the old capacity kept in the copy of the record.)
    KemString grown = *string;
    grown.data = nullptr;
    grown.length = 0;
    if (!KemStringEnsureCapacity(&grown, newLength))
        return nullptr;
    const char* text = KemStringText(string);
    memcpy(grown.data, text, position);
    FormatInto(grown.data + position, (size_t)n + 1, format, args);
    memcpy(grown.data + position + n, text + tailStart, tailLength);
    grown.data[newLength] = 0;
    grown.length = (uint32_t)newLength;
    KemStringReleaseReplacedBuffer(string);
    *string = grown;
    return string;
}

KemString* KemStringReplaceFormatted(KemString* string, uint32_t position, uint32_t count, const char* format,
                                     ...)
{
    va_list args;
    va_start(args, format);
    KemString* r = KemStringReplaceFormattedV(string, position, count, format, args);
    va_end(args);
    return r;
}

KemString* KemStringConstructFormattedV(KemString* string, KemAllocator* allocator, const char* format,
                                        va_list args)
{
    KemStringConstructDefault(string, allocator);
    if (KemStringReplaceFormattedV(string, 0, 0, format, args))
        return string;
    KemStringDestruct(string);
    return nullptr;
}

KemString* KemStringConstructFormatted(KemString* string, KemAllocator* allocator, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    KemString* r = KemStringConstructFormattedV(string, allocator, format, args);
    va_end(args);
    return r;
}

KemString* KemStringAssignFormattedV(KemString* string, const char* format, va_list args)
{
    return KemStringReplaceFormattedV(string, 0, string->length, format, args);
}

KemString* KemStringAssignFormatted(KemString* string, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    KemString* r = KemStringAssignFormattedV(string, format, args);
    va_end(args);
    return r;
}

KemString* KemStringAppendFormattedV(KemString* string, const char* format, va_list args)
{
    return KemStringReplaceFormattedV(string, string->length, 0, format, args);
}

KemString* KemStringAppendFormatted(KemString* string, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    KemString* r = KemStringAppendFormattedV(string, format, args);
    va_end(args);
    return r;
}

KemString* KemStringInsertFormattedV(KemString* string, uint32_t position, const char* format, va_list args)
{
    return KemStringReplaceFormattedV(string, position, 0, format, args);
}

KemString* KemStringInsertFormatted(KemString* string, uint32_t position, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    KemString* r = KemStringInsertFormattedV(string, position, format, args);
    va_end(args);
    return r;
}
