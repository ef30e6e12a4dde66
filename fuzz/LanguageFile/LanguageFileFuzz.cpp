// Fuzz target of the language-file reader: any bytes, against a master table whose size the
// first byte chooses, split into texts or refused, without reading outside them.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "Os/KemAllocator.h"
#include "app/Config/AppStrings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > (1 << 16))
        return 0;
    KemAllocator a;
    KemAllocatorConstruct(
        &a, [](KemAllocator*, uint32_t n) -> void* { return malloc(n); },
        [](KemAllocator*, void* block, uint32_t) { free(block); }, UINT32_MAX, nullptr);
    AppStringsTable table;
    uint32_t found = 0;
    if (AppStringsParseLanguageFile(data + 1, size - 1, data[0] % 8, &a, &table, &found))
    {
        for (uint32_t i = 0; i < table.count; ++i)
            if (strlen(table.entries[i]) > 3 * size)
                abort();
        AppStringsTableDestruct(&table, &a);
    }
    return 0;
}
