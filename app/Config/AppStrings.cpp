#include "app/Config/AppStrings.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "Os/KemLog.h"
#include "Os/KemString.h"
#include "app/Config/AppLog.h"
#include "app/Config/AppRegistryUtils.h"

namespace
{
uint32_t g_count = 0;
const char** g_table = nullptr;
} // namespace

void AppStringsSetCount(uint32_t count)
{
    g_count = count;
}

void AppStringsSetTable(const char** table)
{
    g_table = table;
}

void AppStringsConstruct(const AppStringsDescription* description)
{
    AppStringsSetCount(description ? description->slotCount : 0);
    AppStringsSetTable(description ? description->masterTable : nullptr);
}

uint32_t AppStringsGetCount()
{
    return g_count;
}

const char* AppStringsGetString(uint32_t index)
{
    if (!g_table || index > g_count || !g_table[index])
        return KemStringGetEmptyText();
    return g_table[index];
}

void AppStringsSetString(uint32_t index, const char* text)
{
    if (g_table)
        g_table[index] = text;
}

// ---- language tables ----

namespace
{

#define APP_STRINGS_LOG(level, ...)                                                                                    \
    (KemLogMayWant((level), AppLogCategory())                                                                          \
         ? KemLog((level), AppLogCategory(), __FILE__, __LINE__, "AppStrings", __VA_ARGS__)                            \
         : (void)0)

bool IsLineEnd(uint16_t u)
{
    return u == '\r' || u == '\n';
}

} // namespace

void AppStringsTableDestruct(AppStringsTable* table, KemAllocator* allocator)
{
    if (!table || !table->entries)
        return;
    for (uint32_t i = 0; i < table->count; ++i)
        if (table->entries[i])
            KemAllocatorDeallocate(allocator, table->entries[i], (uint32_t)strlen(table->entries[i]) + 1);
    KemAllocatorDeallocate(allocator, table->entries, table->count * (uint32_t)sizeof(char*));
    table->entries = nullptr;
    table->count = 0;
}

bool AppStringsParseLanguageFile(const uint8_t* bytes, size_t length, uint32_t expected, KemAllocator* allocator,
                                 AppStringsTable* table, uint32_t* found)
{
    table->entries = nullptr;
    table->count = 0;
    if (found)
        *found = 0;
    if (!allocator || (length && !bytes) || length % 2 || length > 0x3FFFFFFEu)
        return false;
    const uint32_t units = (uint32_t)(length / 2);
    auto unit = [&](uint32_t i) { return (uint16_t)(bytes[2 * i] | bytes[2 * i + 1] << 8); };
    // Count the texts: runs of anything but CR and LF.
    uint32_t count = 0;
    for (uint32_t i = 0; i < units; ++i)
        if (!IsLineEnd(unit(i)) && (i == 0 || IsLineEnd(unit(i - 1))))
            ++count;
    if (found)
        *found = count;
    if (count != expected || count == 0)
        return count == expected; // an empty file matches an empty master table
    table->entries = static_cast<char**>(KemAllocatorAllocate(allocator, count * (uint32_t)sizeof(char*)));
    if (!table->entries)
        return false;
    memset(table->entries, 0, count * sizeof(char*));
    table->count = count;
    uint16_t* run = static_cast<uint16_t*>(KemAllocatorAllocate(allocator, units * 2 + 2));
    if (!run)
    {
        AppStringsTableDestruct(table, allocator);
        return false;
    }
    uint32_t n = 0, i = 0;
    bool ok = true;
    while (ok && i < units)
    {
        if (IsLineEnd(unit(i)))
        {
            ++i;
            continue;
        }
        uint32_t len = 0;
        while (i < units && !IsLineEnd(unit(i)))
            run[len++] = unit(i++);
        char* text = static_cast<char*>(KemAllocatorAllocate(allocator, 3 * len + 1));
        bool converted = false;
        const uint32_t size = text ? AppUtf16RunToUtf8(run, len, text, allocator, &converted) : 0;
        if (!text || !converted)
        {
            if (text)
                KemAllocatorDeallocate(allocator, text, 3 * len + 1);
            ok = false;
            break;
        }
        text[size] = 0;
        // Keep exactly the bytes used, so the entry's size is its length + 1.
        char* exact = static_cast<char*>(KemAllocatorAllocate(allocator, (uint32_t)strlen(text) + 1));
        if (exact)
            memcpy(exact, text, strlen(text) + 1);
        KemAllocatorDeallocate(allocator, text, 3 * len + 1);
        if (!exact)
        {
            ok = false;
            break;
        }
        table->entries[n++] = exact;
    }
    KemAllocatorDeallocate(allocator, run, units * 2 + 2);
    if (!ok)
        AppStringsTableDestruct(table, allocator);
    return ok;
}

AppStrings* AppStringsConstruct(AppStrings* strings, AppStringsDescription* description, KemAllocator* allocator)
{
    if (!strings || !allocator)
        return nullptr;
    memset(strings, 0, sizeof(*strings));
    strings->allocator = allocator;
    strings->currentLanguage = -1;
    AppStringsConstruct(description);
    if (!description || description->languageCount == 0)
        return strings;
    description->loadedMask = 0;
    strings->stringCount = description->slotCount ? description->slotCount - 1 : 0;
    const uint32_t languages = description->languageCount;
    strings->tables = static_cast<AppStringsTable*>(
        KemAllocatorAllocate(allocator, languages * (uint32_t)sizeof(AppStringsTable)));
    if (!strings->tables)
    {
        APP_STRINGS_LOG(KemLogLevelError, "KemAllocatorAllocate() returned error!");
        return nullptr;
    }
    memset(strings->tables, 0, languages * sizeof(AppStringsTable));
    strings->languageCount = languages;
    for (uint32_t l = 0; l < languages; ++l)
    {
        std::string path = std::string(description->folder ? description->folder : "") +
                           (description->fileNames && description->fileNames[l] ? description->fileNames[l] : "");
        FILE* f = fopen(path.c_str(), "rb");
        if (!f)
        {
            APP_STRINGS_LOG(KemLogLevelWarning, "fopen() returned error for file %s! with error %s", path.c_str(),
                            strerror(errno));
            continue;
        }
        std::vector<uint8_t> bytes;
        long size = -1;
        if (fseek(f, 0, SEEK_END) == 0 && (size = ftell(f)) >= 0 && size % 2 == 0 && fseek(f, 0, SEEK_SET) == 0)
        {
            bytes.resize((size_t)size);
            if (size && fread(bytes.data(), 1, bytes.size(), f) != bytes.size())
                size = -2;
        }
        fclose(f);
        if (size == -1 || size == -2)
        {
            APP_STRINGS_LOG(KemLogLevelWarning, "fread() returned error or incorrect length for file %s!", path.c_str());
            continue;
        }
        if (size % 2)
        {
            APP_STRINGS_LOG(KemLogLevelWarning, "length of file %s incorrrect!", path.c_str());
            continue;
        }
        description->loadedMask |= 1u << (l & 31);
        uint32_t found = 0;
        if (!AppStringsParseLanguageFile(bytes.data(), bytes.size(), strings->stringCount, allocator,
                                         &strings->tables[l], &found))
        {
            if (found != strings->stringCount)
                APP_STRINGS_LOG(KemLogLevelWarning, "Table %u with %u entries does not match master table with %u entries!",
                                l, found, strings->stringCount);
            else
            {
                APP_STRINGS_LOG(KemLogLevelError, "PrepareStringTables() returned error!");
                AppStringsDestruct(strings);
                return nullptr;
            }
        }
    }
    return strings;
}

void AppStringsDestruct(AppStrings* strings)
{
    if (!strings || !strings->allocator)
        return;
    for (uint32_t l = 0; l < strings->languageCount; ++l)
        AppStringsTableDestruct(&strings->tables[l], strings->allocator);
    if (strings->tables)
        KemAllocatorDeallocate(strings->allocator, strings->tables, strings->languageCount * (uint32_t)sizeof(AppStringsTable));
    strings->tables = nullptr;
    strings->languageCount = 0;
}

bool AppStringsSetCurrentLanguage(AppStrings* strings, uint32_t index)
{
    APP_STRINGS_LOG(KemLogLevelDebug, "AppStringsSetCurrentLanguage index to: %d ", (int)index);
    if (!strings || strings->languageCount == 0)
    {
        APP_STRINGS_LOG(KemLogLevelWarning, "Table for language is empty!");
        return false;
    }
    if (index >= strings->languageCount)
    {
        APP_STRINGS_LOG(KemLogLevelWarning,
                        "Language index %u invalid, only %u languages supported. Setting to default (English)!", index,
                        strings->languageCount);
        index = 0;
    }
    const AppStringsTable& table = strings->tables[index];
    if (table.count == 0)
    {
        APP_STRINGS_LOG(KemLogLevelWarning, "Table for language index %u unavailable!", index);
        return false;
    }
    for (uint32_t i = 0; i < strings->stringCount && i < table.count; ++i)
        AppStringsSetString(i, table.entries[i]);
    strings->currentLanguage = (int32_t)index;
    return true;
}
