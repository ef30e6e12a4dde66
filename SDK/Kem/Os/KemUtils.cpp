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
