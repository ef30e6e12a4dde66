#include "MediaDescription/KemVersion.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#include "Os/KemStringTokenizer.h"

uint32_t* KemVersionFromReleaseTag(uint32_t* version, const char* tag)
{
    *version = 0;
    if (!tag)
        return version;
    // The tokenizer writes into its text, so it works on a copy.
    std::vector<char> copy(tag, tag + strlen(tag) + 1);
    char* cursor = copy.data();
    KemStrTokenize(&cursor, "_", false, false);
    uint32_t numbers[4] = {0, 0, 0, 0};
    for (uint32_t& n : numbers)
    {
        const char* token = KemStrTokenize(&cursor, "_$ ", false, false);
        if (!token)
            break;
        for (const char* c = token; *c >= '0' && *c <= '9'; ++c)
            n = n * 10u + (uint32_t)(*c - '0');
    }
    *version = (((((numbers[0] << 8) | numbers[1]) << 8) | numbers[2]) << 8) | numbers[3];
    return version;
}

void KemVersionRelease(uint32_t*) {}

KemString* KemVersionToString(uint32_t version, KemString* string)
{
    return KemStringAssignFormatted(string, "%u.%u.%u.%u", version >> 24, (version >> 16) & 0xFFu,
                                    (version >> 8) & 0xFFu, version & 0xFFu);
}

int KemTextCursorAppendFormatted(KemTextCursor* cursor, const char* format, ...)
{
    const uint32_t room = cursor->used < cursor->capacity ? cursor->capacity - cursor->used : 0;
    va_list args;
    va_start(args, format);
    const int n = vsnprintf(room ? cursor->buffer + cursor->used : nullptr, room, format, args);
    va_end(args);
    if (n > 0)
        cursor->used += (uint32_t)n;
    return n;
}
