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

bool RegToListOfString(KemAllocator* allocator, const char* multiString, uint32_t length, KemVector_KemString* list)
{
    if (!allocator || !list || (!multiString && length))
        return false;
    KemVector_KemString fresh;
    if (!KemVector_KemStringConstructDefault(&fresh, allocator))
        return false;
    uint32_t position = 0;
    // A NUL as the last byte closes the list rather than starting one more empty text.
    while (position < length && !(position == length - 1 && multiString[position] == 0))
    {
        const char* start = multiString + position;
        const void* nul = memchr(start, 0, length - position);
        const uint32_t n = nul ? (uint32_t)((const char*)nul - start) : length - position;
        KemString entry;
        if (!KemStringConstructCStrLen(&entry, start, n, allocator))
        {
            KemVector_KemStringDestruct(&fresh);
            return false;
        }
        const bool pushed = KemVector_KemStringPushBack(&fresh, &entry);
        KemStringDestruct(&entry);
        if (!pushed)
        {
            KemVector_KemStringDestruct(&fresh);
            return false;
        }
        position += n + 1;
    }
    KemVector_KemStringSwap(list, &fresh);
    KemVector_KemStringDestruct(&fresh);
    return true;
}

namespace
{

// A copy of count elements followed by a zero element, from the allocator.
template <typename T> T* TerminatedCopy(const T* run, uint32_t count, KemAllocator* allocator)
{
    if ((uint64_t)count + 1 > 0xFFFFFFFFu / sizeof(T))
        return nullptr;
    T* copy = static_cast<T*>(KemAllocatorAllocate(allocator, (count + 1) * (uint32_t)sizeof(T)));
    if (!copy)
        return nullptr;
    if (count)
        memcpy(copy, run, count * sizeof(T));
    copy[count] = 0;
    return copy;
}

template <typename T> uint32_t TextLength(const T* text)
{
    uint32_t n = 0;
    while (text[n])
        ++n;
    return n;
}

// Converts the texts of a run one by one with a converter of terminated texts that
// returns what it wrote, terminator included; a final text without NUL gets none.
template <typename From, typename To, typename Convert>
uint32_t ConvertRun(const From* run, uint32_t count, To* destination, uint32_t room, KemAllocator* allocator, bool* ok,
                    Convert convert)
{
    *ok = false;
    From* copy = TerminatedCopy(run, count, allocator);
    if (!copy)
        return 0;
    uint32_t in = 0, out = 0;
    while (in < count)
    {
        const uint32_t n = TextLength(copy + in);
        const uint32_t written = convert(copy + in, destination + out, room - out);
        if (!written)
        {
            KemAllocatorDeallocate(allocator, copy, (count + 1) * (uint32_t)sizeof(From));
            return 0;
        }
        out += written;
        in += n + 1;
        if (in > count) // the terminator came from the copy, not from the run
            --out;
    }
    KemAllocatorDeallocate(allocator, copy, (count + 1) * (uint32_t)sizeof(From));
    *ok = true;
    return out;
}

} // namespace

uint32_t AppUtf8RunToUtf16(const char* bytes, uint32_t count, uint16_t* destination, KemAllocator* allocator, bool* ok)
{
    return ConvertRun(bytes, count, destination, count + 1, allocator, ok,
                      [](const char* text, uint16_t* to, uint32_t units) {
                          return KemUtf8ToUtf16Win32(text, to, units * 2);
                      });
}

uint32_t AppUtf16RunToUtf8(const uint16_t* units, uint32_t count, char* destination, KemAllocator* allocator, bool* ok)
{
    if (count > 0x50000000u)
    {
        *ok = false;
        return 0;
    }
    return ConvertRun(units, count, destination, 3 * count + 1, allocator, ok,
                      [](const uint16_t* text, char* to, uint32_t room) { return KemUtf16ToUtf8Win32(text, to, room); });
}
