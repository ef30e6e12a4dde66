#include "appframework/call/KemClientUtils.h"

#include <cstring>

#include "Os/KemLog.h"

KEM_LOG_CATEGORY(KemAppFrameworkGetLogCategory, "KemAppFramework", "Application framework")

namespace
{
void WriteEmpty(char* buffer, size_t size)
{
    if (buffer && size)
        buffer[0] = '\0';
}

// Nothing to make log-safe: "" and false.
bool Refuse(char* buffer, size_t size)
{
    KEM_LOG_WARNING(KemAppFrameworkGetLogCategory(), "No valid string to convert to unreadable");
    WriteEmpty(buffer, size);
    return false;
}

bool Unreadable(const KemString* text, char* buffer, size_t size, KemAllocator* allocator)
{
    KemString out;
    if (!KemStringConstructDefault(&out, allocator))
    {
        KEM_LOG_WARNING(KemAppFrameworkGetLogCategory(), "KemStringConstructDefault failed");
        WriteEmpty(buffer, size);
        return false;
    }
    bool ok = KemLogObfuscate(text, &out) != nullptr;
    if (!ok)
    {
        KEM_LOG_WARNING(KemAppFrameworkGetLogCategory(), "KemLogObfuscate failed");
        WriteEmpty(buffer, size);
    }
    else if (buffer && size)
        KemCStrLCopy(buffer, KemStringGetCStr(&out), size);
    // The result is the clear text when obfuscation is off.
    KemStringDestructWiped(&out);
    return ok;
}

} // namespace

bool KemClientUtilsGetUnreadableCharInCharOut(const char* text, char* buffer, size_t size, KemAllocator* allocator)
{
    if (!text || !*text)
        return Refuse(buffer, size);
    KemString in;
    if (!KemStringConstructCStr(&in, text, allocator))
    {
        KEM_LOG_WARNING(KemAppFrameworkGetLogCategory(), "KemStringConstructDefault failed");
        WriteEmpty(buffer, size);
        return false;
    }
    bool ok = Unreadable(&in, buffer, size, allocator);
    KemStringDestructWiped(&in);
    return ok;
}

bool KemClientUtilsGetUnreadableStringInCharOut(const KemString* text, char* buffer, size_t size,
                                                KemAllocator* allocator)
{
    if (!text || KemStringGetLength(text) == 0)
        return Refuse(buffer, size);
    return Unreadable(text, buffer, size, allocator);
}
