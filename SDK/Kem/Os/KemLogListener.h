// KemLogListener: a receiver of log records with one category set per level. The console
// and file listeners embed it first. A listener is configured with the filter language or
// the direct mask operations, added to the log core, and removed before it is destroyed.
// Every function here takes the log core's lock unless it says otherwise.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Os/KemAllocator.h"
#include "Os/KemBitset.h"
#include "Os/KemLog.h"

struct KemLogListener;
// Called under the log core's lock, one record at a time; it must not log (a record
// logged from inside a callback is dropped).
typedef void (*KemLogListenerCallback)(KemLogListener* listener, const KemLogRecord* record);

// A listener: embedded first in the console and file listeners. Change its sets only
// through the functions below (they keep the summaries and the core's union up to date).
struct KemLogListener
{
    KemLogListenerCallback callback;
    KemBitset levels[KEM_LOG_LEVEL_COUNT]; // categories wanted at each level
    uint64_t levelMask;                    // bit i set when levels[i] is not empty
    KemBitset categories;                  // categories wanted at some level
    uint8_t header;                        // 1: records are written with time, level, category and thread
    void* context;
};

// Nine empty sets and an empty category summary on the allocator, level summary 0,
// header flag 1. Returns the listener.
KemLogListener* KemLogListenerConstruct(KemLogListener* listener, KemLogListenerCallback callback, void* context,
                                        KemAllocator* allocator);
// Destroys the sets and clears callback and context. Remove the listener first.
void KemLogListenerDestruct(KemLogListener* listener);

// Appends the listener to the core's list (records start to flow); false when the core is
// down or the list cannot grow.
bool KemLogAddListener(KemLogListener* listener);
// Removes the listener; true when it was registered.
bool KemLogRemoveListener(KemLogListener* listener);

// Applies a filter text: tokens separated by blanks, tabs or commas, each
// [prefixes]level[@category] with the prefixes "!" or "-" (remove), "+" (add) and "="
// (this level alone); level "all", "*" or "none"; category "all", "*", "none" or a
// registered name. A plain first token replaces the configuration unless keep is true.
// False at the first bad token (unknown level or category, or memory); the tokens before
// it stay applied. An empty text changes nothing.
bool KemLogListenerApplyConfig(KemLogListener* listener, const char* text, bool keep);
// Writes the configuration as filter text into the buffer (bounded, terminated when size
// is not 0) and returns the length the whole text needs.
size_t KemLogListenerGetConfig(KemLogListener* listener, char* buffer, size_t size);
// Appends the configuration to the string; false when the string cannot grow.
bool KemLogListenerGetConfigString(KemLogListener* listener, KemString* out);

// Direct changes. All refuse a level above 8 with false. A set is accepted only when it
// treats every unregistered index alike (all in it or none); a mask only when bits 9-63
// are all 0 or all 1; a single category only when it is registered. False also when a
// set cannot grow (the listener is then as before).
bool KemLogListenerSetCategoryAtLevel(KemLogListener* listener, int level, int category, bool on);
bool KemLogListenerSetLevelCategories(KemLogListener* listener, int level, const KemBitset* set);
bool KemLogListenerAddCategoriesAtLevel(KemLogListener* listener, int level, const KemBitset* set);
bool KemLogListenerRemoveCategoriesAtLevel(KemLogListener* listener, int level, const KemBitset* set);
bool KemLogListenerSetCategoryLevels(KemLogListener* listener, uint64_t levelMask, int category);
bool KemLogListenerAddCategoryLevels(KemLogListener* listener, uint64_t levelMask, int category);
bool KemLogListenerRemoveCategoryLevels(KemLogListener* listener, uint64_t levelMask, int category);
// Empties all nine sets and both summaries.
void KemLogListenerReset(KemLogListener* listener);

// Queries. GetLevelCategories copies a level's set into out (empty for a level above 8;
// false when out cannot grow). GetCategoryLevels gives the 9-bit mask of levels holding
// the category. IsEnabled takes the lock, Test does not; both false for a level above 8.
bool KemLogListenerGetLevelCategories(KemLogListener* listener, int level, KemBitset* out);
uint64_t KemLogListenerGetCategoryLevels(KemLogListener* listener, int category);
bool KemLogListenerIsEnabled(KemLogListener* listener, int level, int category);
bool KemLogListenerTest(const KemLogListener* listener, int level, int category);
uint64_t KemLogListenerGetLevelMask(KemLogListener* listener);
bool KemLogListenerGetCategories(KemLogListener* listener, KemBitset* out);

// Copies the set of all category indices (0-511, registered or not) into out; false when
// out cannot grow.
bool KemLogGetAllCategories(KemBitset* out);
