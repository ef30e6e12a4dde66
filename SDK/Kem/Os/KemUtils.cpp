#include "Os/KemUtils.h"

#include <cstring>

#include "Os/KemCurve.h"

namespace
{
int g_count = 0;
uint32_t g_version = 0;

bool IsSeparator(char c)
{
    return c == '.' || c == '_' || c == '$' || c == ' ';
}
} // namespace

bool KemUtilsParseVersionTag(const char* tag, uint32_t* version)
{
    if (!tag || !version)
        return false;
    const char* p = strchr(tag, '_');
    p = p ? p + 1 : tag;
    uint32_t word = 0;
    for (int i = 0; i < 4; ++i)
    {
        while (i > 0 && IsSeparator(*p))
            ++p;
        uint32_t number = 0;
        const char* start = p;
        while (*p >= '0' && *p <= '9')
        {
            number = number * 10 + (uint32_t)(*p - '0');
            if (number > 255)
                return false;
            ++p;
        }
        if (p == start && i == 0)
            return false;
        word |= number << (24 - 8 * i);
    }
    *version = word;
    return true;
}

bool KemVersionStringParse(const char* text, uint32_t length, uint32_t* first, uint32_t* second, uint32_t* third,
                           uint32_t* fourth)
{
    uint32_t* outs[4] = {first, second, third, fourth};
    for (uint32_t* out : outs)
        if (out)
            *out = 0;
    if (!text)
        return false;
    const char* p = text;
    const char* end = text + length;
    for (int i = 0; i < 4; ++i)
    {
        const char* dot = static_cast<const char*>(memchr(p, '.', size_t(end - p)));
        const char* stop = dot ? dot : end;
        if (stop == p)
            return i > 0; // an empty first number fails; a later one ends the text
        uint32_t number = 0;
        for (const char* q = p; q < stop && *q >= '0' && *q <= '9'; ++q)
            number = number > (UINT32_MAX - 9) / 10 ? UINT32_MAX : number * 10 + uint32_t(*q - '0');
        if (outs[i])
            *outs[i] = number;
        if (!dot)
            break;
        p = dot + 1;
    }
    return true;
}

bool KemUtilsInitialize()
{
    if (g_count <= 0)
    {
        // A tag that cannot be read leaves the version at 0; the start still succeeds.
        uint32_t version = 0;
        g_version = KemUtilsParseVersionTag(KEM_UTILS_BUILD_TAG, &version) ? version : 0;
        KemCurvesInitialize();
    }
    ++g_count;
    return true;
}

void KemUtilsUninitialize()
{
    if (g_count <= 0)
        return;
    if (--g_count == 0)
        KemCurvesUninitialize();
}

uint32_t KemUtilsGetVersion()
{
    return g_version;
}
