#include "Os/KemStringTokenizer.h"

#include <cstring>

namespace
{
bool IsDelimiter(char c, const char* delimiters)
{
    return c != 0 && delimiters && strchr(delimiters, c) != nullptr;
}
} // namespace

char* KemStrTokenize(char** cursor, const char* delimiters, bool skipLeading, bool unescape)
{
    if (!cursor || !*cursor)
        return nullptr;
    char* p = *cursor;
    if (skipLeading)
    {
        while (IsDelimiter(*p, delimiters))
            ++p;
        if (*p == 0)
        {
            *cursor = nullptr;
            return nullptr;
        }
    }
    char* token = p;
    while (*p)
    {
        if (unescape && *p == '\\')
        {
            // Drop the backslash; the character moved into its place is kept as is.
            memmove(p, p + 1, strlen(p + 1) + 1);
            if (*p == 0)
                break;
            ++p;
            continue;
        }
        if (IsDelimiter(*p, delimiters))
        {
            *p = 0;
            *cursor = p + 1;
            return token;
        }
        ++p;
    }
    *cursor = nullptr;
    return token;
}
