#include "app/Config/AppStrings.h"

#include "Os/KemString.h"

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
