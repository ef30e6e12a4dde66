// AppStrings accessors: the current table of localised display texts, kept in two
// process-wide variables (a count and a table of text pointers) that the application
// logic reads by index. They are set once at client start and read without a lock.
#pragma once

#include <cstdint>

// What the client start is given for its localised texts: the master table of text
// slots and its slot count (one more than the number of texts of each language).
struct AppStringsDescription
{
    const char** masterTable;
    uint32_t slotCount;
};

// Stores the count / the table of the current texts.
void AppStringsSetCount(uint32_t count);
void AppStringsSetTable(const char** table);
// Sets count and table from the description; without one the count is 0 and the table
// none.
void AppStringsConstruct(const AppStringsDescription* description);

// The stored count.
uint32_t AppStringsGetCount();
// The table's entry at index when index is not above the count (so the table must have
// count + 1 entries), else - and also without a table or for an unset entry - the shared
// empty text. Never null.
const char* AppStringsGetString(uint32_t index);
// Stores text at index of the table without a bound check; the caller keeps index below
// the table's size. Ignored when there is no table.
void AppStringsSetString(uint32_t index, const char* text);
