// AppStrings accessors: the current table of localised display texts, kept in two
// process-wide variables (a count and a table of text pointers) that the application
// logic reads by index. They are set once at client start and read without a lock.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Os/KemAllocator.h"

// What the client start is given for its localised texts: the master table of text
// slots and its slot count (one more than the number of texts of each language).
struct AppStringsDescription
{
    const char** masterTable;
    uint32_t slotCount;
    // The language files (UTF-16LE, one text a line), index 0 English, each read from
    // folder + name; loadedMask receives bit i for each file read whole.
    uint32_t languageCount;
    const char* const* fileNames;
    const char* folder;
    uint32_t loadedMask;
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

// ---- language tables ----

// The texts of one language, UTF-8, from the caller's allocator.
struct AppStringsTable
{
    char** entries;
    uint32_t count;
};

struct AppStrings
{
    KemAllocator* allocator;
    uint32_t languageCount;
    int32_t currentLanguage; // -1 until one is chosen
    uint32_t stringCount;    // the master table's slots less one
    AppStringsTable* tables;
};

// Reads the language files of the description (none: no languages) and checks each against
// the master table's number of texts; a missing or malformed file leaves its language empty
// (a WARNING line). Also installs the master table for the accessors above. Null only when
// storage cannot be had.
AppStrings* AppStringsConstruct(AppStrings* strings, AppStringsDescription* description, KemAllocator* allocator);
void AppStringsDestruct(AppStrings* strings);
// Puts the texts of the language (an index out of range means English) into the master
// table; false when the language has no texts.
bool AppStringsSetCurrentLanguage(AppStrings* strings, uint32_t index);
// Splits one language file's bytes (UTF-16LE; CR and LF runs separate texts) into table
// when it holds exactly expected texts. False for an odd length, another count (*found gets
// the count) or missing storage; the table is then empty.
bool AppStringsParseLanguageFile(const uint8_t* bytes, size_t length, uint32_t expected, KemAllocator* allocator,
                                 AppStringsTable* table, uint32_t* found);
void AppStringsTableDestruct(AppStringsTable* table, KemAllocator* allocator);
