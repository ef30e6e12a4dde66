#include "app/Config/AppRegistryUtils.h"

#include <cstring>

bool ListOfStringToReg(const KemVector_KemString* vector, char* buffer, uint32_t* size)
{
    if (!size || !vector)
        return false;
    const KemString* strings = vector->begin;
    const uint32_t count = KemVector_KemStringSize(vector);
    uint64_t needed = 1;
    for (uint32_t i = 0; i < count; ++i)
        needed += (uint64_t)strings[i].length + 1;
    if (needed > 0xFFFFFFFFu)
    {
        *size = 0xFFFFFFFFu;
        return false;
    }
    const uint32_t given = *size;
    *size = (uint32_t)needed;
    if (!buffer || given < needed)
        return false;
    char* p = buffer;
    for (uint32_t i = 0; i < count; ++i)
    {
        if (strings[i].length)
            memcpy(p, KemStringGetCStr(&strings[i]), strings[i].length);
        p += strings[i].length;
        *p++ = 0;
    }
    *p = 0;
    return true;
}
